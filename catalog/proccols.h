// The procedure-parameter catalog: the parameters of procedures and
// functions as a result set built in client memory on the caller's
// statement. Procedure-call escapes describe their markers with it, and the
// call interface's describe and attribute operations read a procedure's
// arguments from it; they bind the columns by number, so the column order and
// the row order are fixed.
#pragma once

#include "connection/odbc.h"

// Result columns, numbered from 1 as MY_BindCol and MY_GetData take them.
enum ProcColumnsColumn : SQLUSMALLINT {
    PROCCOLS_PROCEDURE_CAT = 1,       // the connection's database name
    PROCCOLS_PROCEDURE_SCHEM = 2,     // "PROCEDUR_SCHEM"
    PROCCOLS_PROCEDURE_NAME = 3,
    PROCCOLS_COLUMN_NAME = 4,         // "RETURN_VALUE" for a function's result
    PROCCOLS_COLUMN_TYPE = 5,         // 1 in, 2 in-out, 4 out, 5 return value
    PROCCOLS_DATA_TYPE = 6,           // SQL type
    PROCCOLS_TYPE_NAME = 7,
    PROCCOLS_COLUMN_SIZE = 8,
    PROCCOLS_BUFFER_LENGTH = 9,
    PROCCOLS_DECIMAL_DIGITS = 10,
    PROCCOLS_NUM_PREC_RADIX = 11,
    PROCCOLS_NULLABLE = 12,
    PROCCOLS_REMARKS = 13,
    PROCCOLS_COLUMN_DEF = 14,
    PROCCOLS_SQL_DATA_TYPE = 15,
    PROCCOLS_SQL_DATETIME_SUB = 16,   // "SQL_DATATIME_SUB"
    PROCCOLS_CHAR_OCTET_LENGTH = 17,
    PROCCOLS_ORDINAL_POSITION = 18,   // "ORIDINAL_POSITION"; 0 for the return value
    PROCCOLS_IS_NULLABLE = 19,
    PROCCOLS_INTERVAL_PRECISION = 20, // "I_PRECESION"
    PROCCOLS_COLUMN_DBTYPE = 21,      // server type id, at the connection's id width
    PROCCOLS_CHAR_TYPE = 22,          // 1 characters, 2 bytes; NULL for other types
    PROCCOLS_NUM_COLUMNS = 22
};

// Parameter modes of COLUMN_TYPE.
#define PROCCOLS_PARAM_INPUT 1
#define PROCCOLS_PARAM_INPUT_OUTPUT 2
#define PROCCOLS_PARAM_OUTPUT 4
#define PROCCOLS_RETURN_VALUE 5

// Longest name (schema, procedure, parameter) the catalog takes, in bytes.
// A longer name is refused with an error, never cut.
#define PROCCOLS_MAX_NAME_LEN 128

// Builds on hstmt a 22-column result set: for each matching procedure (in
// schema and name order) a function's RETURN_VALUE row first, then one row
// per parameter in argument order. szProcQualifier is not used. The owner
// and procedure names and the parameter name are search patterns (a
// backslash escapes "%", "_" and itself) unless the statement's metadata-id
// attribute is set, when they are names compared without regard to case; a
// NULL or empty parameter name matches every parameter. On servers from
// 6.1.2 the owner is first matched against package names, then (when that
// finds nothing) against schema names. case_sensitive non-zero keeps the
// server-side conditions case-sensitive even when the connection is not.
// Lengths are byte counts or SQL_NTS.
// Returns 0 (also for an empty result), -1 with a diagnostic on the
// statement, -2 for a NULL hstmt.
RETCODE MY_ProcedureColumns(HSTMT hstmt, const SQLCHAR *szProcQualifier,
                            SQLSMALLINT cbProcQualifier, const SQLCHAR *szProcOwner,
                            SQLSMALLINT cbProcOwner, const SQLCHAR *szProcName,
                            SQLSMALLINT cbProcName, const SQLCHAR *szColumnName,
                            SQLSMALLINT cbColumnName, int case_sensitive);
