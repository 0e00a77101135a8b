// The table list and the procedure list: which tables, views and
// procedures a schema pattern and a name pattern find.
#pragma once

#include "connection/odbc.h"

// ---------------------------------------------------------------------------
// Table list.

// Builds on hstmt the list of the tables and views whose schema and name
// match, ordered by kind (tables, then views), schema and name. Owner and
// name are search patterns (a backslash escapes "%", "_" and itself), or
// names compared without regard to case when the statement's metadata-id
// attribute is set; an empty or NULL pattern matches everything.
//
// szTableType is a comma-separated list of the types wanted ("TABLE",
// "VIEW", "SYSTEM TABLE"): each entry may be quoted with apostrophes and is
// recognised by its beginning, letter case ignored ("TABLES" asks for
// tables); other entries ask for nothing. A NULL or empty list asks for
// tables and views. The list is read whole, whatever its length; a list of
// more than TABLES_MAX_TYPE_ENTRIES entries is refused (HY090), as is a
// name longer than 128 bytes.
//
// A table of the system catalog's schema is a "SYSTEM TABLE" (listed only
// when asked for). The system schemas (SYS_*, INFORMATION_SCHEMA) are left
// out unless system tables are asked for or the connection's
// ShowSystemTables setting is not 0. An owner that is the user's name and
// finds nothing is tried once more as PUBLIC when that is the current
// schema.
//
// Three calls enumerate instead (catalog, owner and name all given, name
// empty): catalog "%" with an empty owner gives one row with the database
// name; owner "%" with an empty catalog gives the schemas that hold tables
// or views; type "%" with empty catalog and owner gives the three types.
//
// Columns: see TablesColumn; HAS_PARTITON from servers 6.1.1 on,
// IS_ENCRYPTED from 6.1.3 on. Lengths: byte counts or SQL_NTS.
// Returns 0, -1 with a diagnostic on the statement, -2 for a NULL hstmt.
RETCODE MY_Tables(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                  const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                  const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                  const SQLCHAR *szTableType, SQLSMALLINT cbTableType);

// Most entries of a table-type list.
constexpr int TABLES_MAX_TYPE_ENTRIES = 32;

// Result columns of MY_Tables, counted from 0.
enum TablesColumn {
    TABLES_TABLE_CAT = 0,
    TABLES_TABLE_SCHEM = 1,
    TABLES_TABLE_NAME = 2,
    TABLES_TABLE_TYPE = 3,
    TABLES_REMARKS = 4,
    TABLES_HAS_PARTITON = 5,  // servers from 6.1.1: 1 for a partitioned table
    TABLES_IS_ENCRYPTED = 6,  // servers from 6.1.3
    TABLES_FIELD_COUNT_OLD = 5,
    TABLES_FIELD_COUNT_611 = 6,
    TABLES_FIELD_COUNT = 7
};

// ---------------------------------------------------------------------------
// Procedure list.

// The procedures and functions whose schema and name match (search
// patterns, or names under the metadata-id attribute, as for MY_Tables),
// outside the system schemas and, when the connection has a SearchPath
// setting, in that schema only; ordered by schema and name. The result is
// the server's own answer to one query, fetched like any query result:
// PROCEDURE_CAT (the database name), PROCEDURE_SCHEM, PROCEDURE_NAME,
// NUM_INPUT_PARAMS, NUM_OUTPUT_PARAMS, NUM_RESULT_SETS, REMARKS (empty
// texts), PROCEDURE_TYPE (1 for a procedure, returning void; 2 for a
// function), and from servers 6.1.3 on PROCEDURE_STATUS and IS_ENCRYPTED.
// szProcQualifier is not used. Returns 0, -1 with a diagnostic on the
// statement (65001 "MY_Procedures query error" when the server refuses),
// -2 for a NULL hstmt.
RETCODE MY_Procedures(HSTMT hstmt, const SQLCHAR *szProcQualifier, SQLSMALLINT cbProcQualifier,
                      const SQLCHAR *szProcOwner, SQLSMALLINT cbProcOwner,
                      const SQLCHAR *szProcName, SQLSMALLINT cbProcName);

// Result columns of MY_Procedures, counted from 0.
enum ProceduresColumn {
    PROCEDURES_PROCEDURE_CAT = 0,
    PROCEDURES_PROCEDURE_SCHEM = 1,
    PROCEDURES_PROCEDURE_NAME = 2,
    PROCEDURES_NUM_INPUT_PARAMS = 3,
    PROCEDURES_NUM_OUTPUT_PARAMS = 4,
    PROCEDURES_NUM_RESULT_SETS = 5,
    PROCEDURES_REMARKS = 6,
    PROCEDURES_PROCEDURE_TYPE = 7,
    PROCEDURES_PROCEDURE_STATUS = 8,  // servers from 6.1.3
    PROCEDURES_IS_ENCRYPTED = 9,      // servers from 6.1.3
    PROCEDURES_FIELD_COUNT_OLD = 8,
    PROCEDURES_FIELD_COUNT = 10
};
