// Large-object column retrieval: a BLOB or CLOB column's value is the id of
// a large object held by the server; its content is read through the
// fast-path large-object calls into the application's buffer, whole for a
// bound column or in consecutive pieces under get-data.
//
// A read that needs a transaction and finds none begins one for the
// statement (StatementClass::lobj_inline_trans); STMT_end_lobj_read ends it
// with the value: after its last byte, when get-data gives the value up
// (close, free, re-execute, the next row) and when a read fails. Work the
// application runs on the connection while a value is half read runs inside
// that transaction.
#pragma once

#include "connection/odbc.h"

struct StatementClass;

// Both return FCONV_OK, FCONV_TRUNCATED or FCONV_GENERAL_ERROR (the reason
// recorded on the statement first); FCONV_OUT_OF_RANGE for a 64-bit id asked
// as SQL_C_ULONG. value is the id as decimal text. flag 1 reads under
// get-data (the column's state is the statement's current_col). A remote
// object is reached through the database-link forms of the calls.
//
// C types: SQL_C_BINARY and SQL_C_DEFAULT take the bytes; SQL_C_CHAR takes
// a BLOB as upper-case hexadecimal text (terminated) and a CLOB as its
// bytes; SQL_C_WCHAR takes a CLOB as UCS-2 (no total length: -4 while
// something is left); SQL_C_ULONG and SQL_C_UBIGINT take the id itself
// without a server call. A bound column that does not fit reports
// FCONV_TRUNCATED with the value's full length. A CLOB piece never ends
// inside a character of the client encoding; a SQL_C_CHAR piece shorter
// than the buffer is terminated.
int convert_lo(StatementClass *stmt, const void *value, SQLSMALLINT fCType, SQLPOINTER rgbValue,
               SQLLEN cbValueMax, SQLLEN *pcbValue, int flag, bool isRemoteLargeObject);
int convert_lo_clob(StatementClass *stmt, const void *value, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                    SQLLEN cbValueMax, SQLLEN *pcbValue, int flag, bool isRemoteLargeObject);
