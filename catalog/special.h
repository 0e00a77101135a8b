// Row identification and index catalogs: the columns that identify a row of
// a table (MY_SpecialColumns) and the indexes of a table, one row per index
// column (MY_Statistics). Both build their result sets in client memory on
// the caller's statement.
#pragma once

#include <string>

#include "catalog/info.h"
#include "connection/odbc.h"

struct ConnectionClass;

// ---------------------------------------------------------------------------
// Special columns.

// fColType: 1 the best row identifier (the columns of the primary key, as
// the column catalog describes them; none for a scope of 1 or 2), any other
// value the row version (the pseudo-column "ctid" when the table exists).
// Schema and table are names, never patterns (upper-cased unless the
// connection is case-sensitive, or compared upper-case with the metadata-id
// attribute). The catalog name and fNullable are not used. 0 with the
// result set on the statement; -1 with a diagnostic on the statement; -2
// for a NULL statement.
RETCODE MY_SpecialColumns(HSTMT hstmt, SQLUSMALLINT fColType, const SQLCHAR *szTableQualifier,
                          SQLSMALLINT cbTableQualifier, const SQLCHAR *szTableOwner,
                          SQLSMALLINT cbTableOwner, const SQLCHAR *szTableName,
                          SQLSMALLINT cbTableName, SQLUSMALLINT fScope, SQLUSMALLINT fNullable);

// Result columns of MY_SpecialColumns, counted from 0.
enum {
    SPECIAL_SCOPE = 0,
    SPECIAL_COLUMN_NAME = 1,
    SPECIAL_DATA_TYPE = 2,
    SPECIAL_TYPE_NAME = 3,
    SPECIAL_COLUMN_SIZE = 4,
    SPECIAL_BUFFER_LENGTH = 5,
    SPECIAL_DECIMAL_DIGITS = 6,
    SPECIAL_PSEUDO_COLUMN = 7,
    SPECIAL_FIELD_COUNT = 8
};

// ---------------------------------------------------------------------------
// Index statistics.

// The indexes of one table, one row per key column in key order, unique
// indexes first; with the connection's ShowOidColumn and FakeOidIndex
// settings both on, a made-up unique index on "oid" in front. fUnique: 0
// unique indexes only, 1 all, any other value none. Schema and table are
// names, never patterns; an empty table name is refused (65000). The
// catalog name and fAccuracy are not used. 0 with the result set on the
// statement; -1 with a diagnostic on the statement (the rows built so far
// stay); -2 for a NULL statement.
RETCODE MY_Statistics(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                      const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                      const SQLCHAR *szTableName, SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                      SQLUSMALLINT fAccuracy);

// Result columns of MY_Statistics, counted from 0.
enum {
    STATISTICS_TABLE_CAT = 0,
    STATISTICS_TABLE_SCHEM = 1,
    STATISTICS_TABLE_NAME = 2,
    STATISTICS_NON_UNIQUE = 3,
    STATISTICS_INDEX_QUALIFIER = 4,
    STATISTICS_INDEX_NAME = 5,
    STATISTICS_TYPE = 6,
    STATISTICS_ORDINAL_POSITION = 7,
    STATISTICS_COLUMN_NAME = 8,
    STATISTICS_ASC_OR_DESC = 9,
    STATISTICS_CARDINALITY = 10,
    STATISTICS_PAGES = 11,
    STATISTICS_FILTER_CONDITION = 12,
    STATISTICS_FIELD_COUNT = 13
};

// The index query of MY_Statistics for a schema (NULL or empty: any) and a
// table in a name mode (CAT_MODE_IDENTIFIER or CAT_MODE_EXACT), with the
// connection's search path and the partition condition of its server
// version.
std::string STAT_index_query(const ConnectionClass *conn, CAT_Mode mode, const char *schema,
                             size_t schema_len, const char *table, size_t table_len);
