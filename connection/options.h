// The ODBC 2 style option calls: connection options (autocommit, isolation,
// client encoding, compression, ...) and statement options, the latter
// applied to one statement or to a connection's defaults for new statements.
//
// Results are ODBC codes: 0 success, 1 success with information (a value
// was changed, "01S02"), -1 error (diagnostic recorded on the connection or
// statement), -2 invalid handle. No lock is taken here: callers hold the
// statement's and connection's locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/connection.h"
#include "connection/odbc.h"

// Connection option codes.
#define SQL_ACCESS_MODE 101
#define SQL_AUTOCOMMIT 102
#define SQL_LOGIN_TIMEOUT 103
#define SQL_OPT_TRACE 104
#define SQL_OPT_TRACEFILE 105
#define SQL_TRANSLATE_DLL 106
#define SQL_TRANSLATE_OPTION 107
#define SQL_TXN_ISOLATION 108
#define SQL_CURRENT_QUALIFIER 109
#define SQL_ODBC_CURSORS 110
#define SQL_QUIET_MODE 111
#define SQL_PACKET_SIZE 112
#define SQL_CONNECTION_TIMEOUT 113
#define SQL_ATTR_CONNECTION_DEAD 1209
#define SQL_ODB_CASE_SENSITIVE 1251
#define SQL_ODB_CLIENT_ENCODING 1252
#define SQL_ODB_ROLLBACK_LEVEL 1263
#define SQL_ODB_EXTENDED_PROTOCOL 1264
#define SQL_ODB_USE_COMPRESS 1265
#define SQL_ODB_COMPRESS_LEVEL 1266
#define SQL_ODB_USE_TRANS 1267
#define SQL_ODB_SEARCH_PATH 1268
#define SQL_ODB_OUT_REFCURSOR_HOLDABLE 1269
#define SQL_ODB_MS_JET 30002

// Statement option codes.
#define SQL_QUERY_TIMEOUT 0
#define SQL_MAX_ROWS 1
#define SQL_NOSCAN 2
#define SQL_MAX_LENGTH 3
#define SQL_ASYNC_ENABLE 4
#define SQL_BIND_TYPE 5
#define SQL_CURSOR_TYPE 6
#define SQL_CONCURRENCY 7
#define SQL_KEYSET_SIZE 8
#define SQL_ROWSET_SIZE 9
#define SQL_SIMULATE_CURSOR 10
#define SQL_RETRIEVE_DATA 11
#define SQL_USE_BOOKMARKS 12
#define SQL_GET_BOOKMARK 13
#define SQL_ROW_NUMBER 14
#define SQL_ODB_STMT_OPTION_1227 1227
#define SQL_ODB_STMT_OPTION_1228 1228
#define SQL_ODB_USE_SERVER_PREPARE 1253
#define SQL_ODB_EXECUTE_PREPARED 1254
#define SQL_ODB_USE_SERVER_CURSOR 1255

// Isolation levels (the connection's `isolation`).
#define SQL_TXN_READ_UNCOMMITTED 1
#define SQL_TXN_READ_COMMITTED 2
#define SQL_TXN_REPEATABLE_READ 4
#define SQL_TXN_SERIALIZABLE 8

// out_refcursor_holdable: the server has no such setting.
#define FeatureNotSupported ((FeatureSwitcher)-1)

// Longest search path the connection keeps (ConnInfo.search_path holds it
// with its terminator).
#define SEARCH_PATH_MAX_LEN 255

RETCODE MY_SetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLULEN vParam);
// Writes a 32-bit value to pvParam (one byte for 1265 to 1267).
RETCODE MY_GetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam);

// Applies one statement option to the statement (stmt given) or to the
// connection's defaults for new statements (conn given); exactly one of
// them is given.
RETCODE set_statement_option(ConnectionClass *conn, StatementClass *stmt, SQLUSMALLINT fOption,
                             SQLULEN vParam);
RETCODE MY_SetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLULEN vParam);
// Writes a 32-bit value to pvParam.
RETCODE MY_GetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLPOINTER pvParam);

// Sends the connection's `isolation` to the server as the session's
// isolation level. 0, or -1 with a connection diagnostic (45009 for a value
// that names no level, nothing sent; 65001 when the server refused).
int DBC_set_txn_isolation(ConnectionClass *self);
// The two halves of DBC_set_txn_isolation, for a caller that sends the text
// together with other queries: the text for the connection's isolation (NULL
// with the 45009 diagnostic for a value out of range), and the handling of
// the server's answer (0, or -1 with the 65001 diagnostic).
const char *DBC_txn_isolation_text(ConnectionClass *self);
int DBC_txn_isolation_answer(ConnectionClass *self, const QResultClass *res);

// The bytes text[0..len) as an SQL string literal for this connection,
// quotes included: every 0x27 byte doubled, and, when the server reads
// backslashes in literals as escapes (DBC_backslash_escapes), every
// backslash outside a multibyte character of the connection's character
// set doubled. Whatever the bytes, the result is one literal.
std::string DBC_quote_literal(const ConnectionClass *conn, const char *text, size_t len);
