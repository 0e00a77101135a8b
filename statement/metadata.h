// Result column metadata: the number of result columns of a statement, the
// description of one column and any single attribute of a column, answered
// from the statement's parsed field information, from the description the
// server gave when the statement was prepared, or from the result of an
// execution for description; table, schema and updatability facts missing
// from the field information are read from the server's catalog.
//
// Results are ODBC codes; -2 for a NULL statement.
#pragma once

#include <cstdint>

#include "connection/odbc.h"

struct StatementClass;

// Column-attribute identifiers answered beyond the descriptor fields.
#define SQL_COLUMN_COUNT 0
#define SQL_COLUMN_NAME 1
#define SQL_COLUMN_LENGTH 3
#define SQL_COLUMN_PRECISION 4
#define SQL_COLUMN_SCALE 5
#define SQL_COLUMN_NULLABLE 7
#define SQL_CA_SS_COLUMN_HIDDEN 1211
#define SQL_CA_SS_COLUMN_KEY 1212
#define SQL_DESC_OCTET_LENGTH_CHARTYPE 1262

RETCODE MY_NumResultCols(HSTMT hstmt, SQLSMALLINT *pccol);
RETCODE MY_DescribeCol(HSTMT hstmt, SQLUSMALLINT icol, SQLCHAR *szColName, SQLSMALLINT cbColNameMax,
                       SQLSMALLINT *pcbColName, SQLSMALLINT *pfSqlType, SQLULEN *pcbColDef,
                       SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable);
// Text answers go to rgbDesc (cut to cbDescMax bytes with a terminating NUL;
// 01004 and 1 when cut) with their full length in *pcbDesc (saturated at
// 32767); numbers to *pfDesc. An absent text answer is the number 0.
RETCODE MY_ColAttributes(HSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                         SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc, SQLLEN *pfDesc);
// Completes the field information of column colNum (from 0) from the
// catalog: schema and table names, column name, identity and default. 0, or
// -1 when the column has no table or the catalog gives no single row.
int GetColDefInfo(StatementClass *stmt, int32_t colNum);

// Saturating narrowings of sizes and lengths.
inline int16_t SaturateI16(int64_t v) {
    return v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : (int16_t)v;
}
inline int32_t SaturateI32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}
