// Key catalogs: the primary key of one table, and the foreign keys between
// tables, as result sets built in client memory on the caller's statement.
#pragma once

#include "connection/odbc.h"

// The columns of one table's primary key in key order. The catalog name is
// not used. Schema and table are names compared whole: without case when
// the statement's metadata-id attribute is set, else exactly on a
// case-sensitive connection and with the upper-cased argument otherwise. An
// empty schema means the connection's current schema; a table that is not
// found there (or under the user's own schema name while the current schema
// is PUBLIC) is looked for once more in PUBLIC. Lengths: SQL_NTS or a byte
// count; a NULL name is empty, a name over 128 bytes is refused (HY090).
// 0 with the result set (possibly empty) on the statement; -1 with a
// diagnostic (an empty table name: 65000/HY000); -2 for a NULL statement.
RETCODE MY_PrimaryKeys(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                       const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                       const SQLCHAR *szTableName, SQLSMALLINT cbTableName);

// Result columns of MY_PrimaryKeys, counted from 0.
enum {
    PKEYS_TABLE_CAT = 0,    // the connection's database name
    PKEYS_TABLE_SCHEM = 1,
    PKEYS_TABLE_NAME = 2,
    PKEYS_COLUMN_NAME = 3,
    PKEYS_KEY_SEQ = 4,      // position in the key, from 1
    PKEYS_PK_NAME = 5,      // the primary-key constraint
    PKEYS_FIELD_COUNT = 6
};

// The foreign keys that refer to the table szPkTableName (in szPkTableOwner)
// and that the table szFkTableName (in szFkTableOwner) holds, one row per
// column pair of every matching key, ordered by the referencing table's
// schema, name and key name, then by position in the key. Names are
// compared exactly as the server keeps them (no case folding); an empty
// name (or a table name "%") puts no condition on its part. A key may refer
// to a primary-key or unique constraint, or to a unique index that belongs
// to no constraint (PK_NAME is then the index's name). Both catalog names
// are not used. Lengths: SQL_NTS or a byte count; a NULL name is empty, a
// name over 128 bytes is refused (HY090). 0 with the result set (possibly
// empty) on the statement; -1 with a diagnostic; -2 for a NULL statement.
RETCODE MY_ForeignKeys(HSTMT hstmt, const SQLCHAR *szPkTableQualifier, SQLSMALLINT cbPkTableQualifier,
                       const SQLCHAR *szPkTableOwner, SQLSMALLINT cbPkTableOwner,
                       const SQLCHAR *szPkTableName, SQLSMALLINT cbPkTableName,
                       const SQLCHAR *szFkTableQualifier, SQLSMALLINT cbFkTableQualifier,
                       const SQLCHAR *szFkTableOwner, SQLSMALLINT cbFkTableOwner,
                       const SQLCHAR *szFkTableName, SQLSMALLINT cbFkTableName);

// Result columns of MY_ForeignKeys, counted from 0.
enum {
    FKEYS_PKTABLE_CAT = 0,
    FKEYS_PKTABLE_SCHEM = 1,
    FKEYS_PKTABLE_NAME = 2,
    FKEYS_PKCOLUMN_NAME = 3,
    FKEYS_FKTABLE_CAT = 4,  // "FK_TABLE_CAT"
    FKEYS_FKTABLE_SCHEM = 5,
    FKEYS_FKTABLE_NAME = 6,
    FKEYS_FKCOLUMN_NAME = 7,
    FKEYS_KEY_SEQ = 8,
    FKEYS_UPDATE_RULE = 9,
    FKEYS_DELETE_RULE = 10,
    FKEYS_FK_NAME = 11,
    FKEYS_PK_NAME = 12,
    FKEYS_TRIGGER_NAME = 13,  // always NULL
    FKEYS_DEFERRABILITY = 14,
    FKEYS_FIELD_COUNT = 15
};

// Referential action codes.
constexpr int FKEYS_CASCADE = 0;
constexpr int FKEYS_SET_NULL = 2;
constexpr int FKEYS_NO_ACTION = 3;
constexpr int FKEYS_SET_DEFAULT = 4;
// Deferrability codes.
constexpr int FKEYS_INITIALLY_DEFERRED = 5;
constexpr int FKEYS_INITIALLY_IMMEDIATE = 6;
constexpr int FKEYS_NOT_DEFERRABLE = 7;

// The code of a referential action letter: "a" and "r" no action, "c"
// cascade, "n" set null, "d" set default; -1 for any other letter.
int rule_upd_del(char rule);

// Reads the column numbers of an array text such as "{2,5}" into outstr
// (room for cap numbers) and their count into *num. A number is the digits
// (with an optional sign) between "{", "," and "}", blanks around it
// allowed. False, with *num 0, for a text that is not such an array: no
// braces, an empty or non-numeric element, a value outside 1..32767, more
// than cap numbers, or anything after the closing brace.
bool func_conkey(const char *str, int *outstr, int cap, int *num);
