// Routing of a dispatch session's statements: which server a statement text
// may run on, and the weighted choice among the session's connections for
// a read. Both are pure: no server is contacted, nothing is allocated.
#pragma once

#include <cstddef>

#include "connection/connection.h"

enum : int { XAL_STMT_WRITE = 0, XAL_STMT_READ = 1, XAL_STMT_ALL = 2 };

// Where a statement text must run: XAL_STMT_ALL (on every server: session
// settings and transaction control), XAL_STMT_WRITE (on the master only) or
// XAL_STMT_READ (on any server). Words count only in code, as the server
// reads them (never inside a literal, quoted identifier, dollar quote or
// comment), and only whole.
//
// Each statement of the text (split at ';' in code) is read by itself:
// - led by set, reset, discard, savepoint, commit, end, rollback, abort,
//   deallocate [prepare] all, begin or start transaction: to all, except
//   commit/rollback prepared (to the master) and a begin that opens a block
//   rather than a transaction (to the master);
// - led by select, with, values, table or show (parentheses before it
//   skipped): a read, unless one of its words changes data or reaches state
//   only the master has (the write words below, FOR [KEY] SHARE, SECURITY
//   LABEL), or it calls an advisory lock function or a function of the
//   process's blacklist;
// - led by anything else: to the master.
// The text is a write when one statement is; else it goes to all when one
// statement does; else it is a read. A NULL or empty text, and one the
// scanner refuses, goes to the master.
int analysisStatement(const char *sql);                  // NUL-terminated text
int XAL_ClassifyStatement(const char *sql, size_t len);  // at most len bytes; a NUL ends it

// Smooth weighted round robin over the chain head..nextConnection: adds each
// weight to its currentWeight, returns the largest (earliest on ties),
// subtracts the total from it. `total` is the sum of the chain's weights
// (XAL_SetWeights); should it differ, the chain's own sum is subtracted, so
// the running values stay within the total and never overflow. NULL head:
// NULL.
ConnectionClass *XAL_WeightedPick(ConnectionClass *head, int total);

// Weights after a rearrange: the head gets headWeight (read as 0..100), each
// other connection floor((100 - headWeight) / (n - 1)), n counted on the
// chain; currentWeight is reset to 0 on all; *total = the sum of the
// weights (0 for a NULL head).
void XAL_SetWeights(ConnectionClass *head, int headWeight, int *total);
