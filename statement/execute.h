// One execution of a statement on its connection: the transaction it may
// open, the statement savepoint, the choice between Bind/Execute and a
// simple query, server cursors, the row count of the command tag, and what
// a server error does to the transaction.
#pragma once

#include <cstdint>

#include "connection/odbc.h"

struct StatementClass;

// Length cell of an output parameter whose returned value its buffer could
// not take: the statement ran, but the buffer holds no value of it.
constexpr SQLLEN STMT_OUTPUT_REFUSED = -7;

// Sends the statement's built text (stmt_with_params) or its bind package
// and turns the answer into its results and diagnostics. Takes the
// connection's lock for the exchange; a connection already executing is
// refused at once with error 3. Returns 0, 1 (success with information),
// 100 (no row affected) or -1 (error recorded on the statement). A
// statement that ran but returned a value its output parameter cannot take
// (out of range, not a number, ...) succeeds with information: the
// parameter's length cell reads STMT_OUTPUT_REFUSED, the record names it
// with the conversion's SQLSTATE, and refused_output keeps the first such
// value of the execution.
RETCODE STMT_execute(StatementClass *self);

// Row count of a command tag for the execution's result value: the tag's
// count for UPDATE/DELETE/INSERT (also after "EXECUTE "), else 1.
int64_t STMT_tag_row_count(const char *tag, int64_t recent_processed_row_count);
