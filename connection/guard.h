// Work of the engine's own inside the application's transaction: catalog
// look-ups and re-reads whose failure must leave that transaction as it was.
#pragma once

#include <cstdint>
#include <functional>

#include "connection/odbc.h"

struct ConnectionClass;
struct QResultClass;
struct StatementClass;

// Runs work of the engine's own (a catalog look-up, a re-read of rows: one or
// more exchanges with the server) so that its failure never disturbs the
// application's transaction: when a transaction is open the work runs under
// a savepoint of its own, rolled back to when the work reports that the
// server refused it (work returns false), so the transaction is neither left
// aborted nor rolled back. False when the transaction refused the savepoint
// (the work did not run) or the work failed.
bool DBC_run_guarded(ConnectionClass *self, const std::function<bool()> &work);
// One query run that way. flag: DBC_send_query's bits other than
// DBC_QUERY_INTERNAL. The answer comes back as the server gave it: a refusal
// is a result holding the server's error (DBC_query_failed), as is a
// savepoint the transaction refused (the query then did not run); NULL when
// nothing came back (the connection records why).
QResultClass *DBC_send_guarded_query(ConnectionClass *self, const char *sql, uint32_t flag);
// No answer, or one holding an error. A warning the server sent with its
// answer is no failure.
bool DBC_query_failed(const QResultClass *res);
// A statement's execution (MY_ExecDirect) run that way: inside a
// transaction the statement runs as the engine's own work (internal, so its
// failure is not handled as a failure of the application's statement).
RETCODE DBC_exec_guarded(StatementClass *stmt, const char *sql);
