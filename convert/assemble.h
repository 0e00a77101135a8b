// Assembly of the text sent for one execution (or server-side preparation)
// of a statement: the application text with its parameters resolved and its
// escapes translated, wrapped for the cursor, transaction and prepare mode.
#pragma once

struct StatementClass;
struct QueryParse;
struct QueryBuild;

// Results of copy_statement_with_parameters.
#define SC_BUILD_OK 0
#define SC_BUILD_FAILED (-1)
#define SC_BUILD_NEED_DATA 99

// Builds stmt->stmt_with_params (and, for a server-side prepare, the
// EXECUTE text in stmt->execute_statement). buildPrepareStatement non-zero
// asks for the PREPARE build (honoured for read-only statements only).
// Returns SC_BUILD_OK, SC_BUILD_FAILED (diagnostic on the statement) or
// SC_BUILD_NEED_DATA (a data-at-execution parameter has no value yet;
// nothing is stored).
int copy_statement_with_parameters(StatementClass *stmt, int buildPrepareStatement);

// The PREPARE part of the build; 0 or -1.
int Prepare_and_convert(StatementClass *stmt, QueryParse *qp, QueryBuild *qb);
