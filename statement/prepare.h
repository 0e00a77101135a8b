// Preparing, executing and ending transactions: the engine operations the
// call interface drives (MY_Prepare, MY_Execute, MY_ExecDirect,
// MY_Transact, MY_Cancel, MY_NativeSql) and the execution of one parameter
// row that data-at-execution continues (Exec_with_parameters_resolved).
#pragma once

#include <cstdint>

#include "connection/odbc.h"

struct StatementClass;

// Stores the text (cbSqlStr characters; SQL_NTS for NUL-terminated),
// classifies it and, when it can, creates the statement's plan on the
// server and reads its parameter and row descriptions. num_statements is
// the number of statements in the text; only one is prepared on the server.
// 0, 1 (after a reconnection or a notice), -1, -2 (NULL statement).
RETCODE MY_Prepare(HSTMT hstmt, const SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr,
                   int16_t num_statements);
// Runs the prepared statement once per row of the parameter array. Result
// of the last row: 0, 1, 99 (a parameter's data is needed; the row stays
// current), 100, -1; -2 for a NULL statement. flag is not used.
RETCODE MY_Execute(HSTMT hstmt, uint16_t flag);
// Stores the text and runs it (MY_Execute).
RETCODE MY_ExecDirect(HSTMT hstmt, const SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr, uint16_t flag);
// Executes the current parameter row (exec_current_row): builds the text or
// the bind values, sends them, writes the row's status cell and moves to
// the next row. *exec_end is set when no row remains (and may be set by the
// caller when only a collected batch is left to send). 99 leaves the row
// current for the data-at-execution sequence.
RETCODE Exec_with_parameters_resolved(StatementClass *stmt, bool *exec_end);
// fType 0 commits, 1 rolls back: on hdbc, or on every connection of henv
// when hdbc is NULL. 0, -1 (diagnostic on the connection), -2.
RETCODE MY_Transact(HENV henv, HDBC hdbc, SQLUSMALLINT fType);
// Abandons a data-at-execution sequence, or asks the server to cancel the
// statement's running execution and closes the statement. 0, or -2.
RETCODE MY_Cancel(HSTMT hstmt);
// The text as the server takes it (unchanged). 0; 1 when it was cut to
// cbSqlStrMax - 1 bytes (01004 on the connection); -1 for a NULL text or a
// negative length other than SQL_NTS; -2 for a NULL connection.
// *pcbSqlStr receives the full length.
RETCODE MY_NativeSql(HDBC hdbc, const SQLCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn,
                     SQLCHAR *szSqlStr, SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr);
