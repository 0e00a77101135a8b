// Statement execute: operations other calls share, and the record of the
// server plan an execute may reuse.
#pragma once

#include "interface/oxal_int.h"

// 1 when record 1 of errhp says the connection is lost, the server shuts
// down or an answer timed out (codes 1014, 1034, 1092, 3114, 8901, 2800);
// else 0, and 0 for a NULL handle.
int isIOError(XALError *errhp);

// Marks conn lost when its server closed the connection while it was idle
// (seen without reading or sending), so that a call about to send knows
// nothing of it reached the server. Nothing where the platform cannot tell.
void XAL_NoticeClosedPeer(ConnectionClass *conn);

// One attempt of a catalog read on a temporary engine statement: 0, 1 or
// 100 success; -1 failure with the error on the caller's error handle.
using XALCatalogAttempt = RETCODE (*)(void *arg);

// Runs a catalog read (a procedure's arguments, a describe) on the engine
// statement T of the session's master. Outside dispatch: one attempt. In
// dispatch mode an attempt that fails because its server was lost, or that
// waits for its server to be listed again, is made again after the session
// followed the new master (T moved there), at most iRetryTimes times,
// iRetryInterval seconds apart; any other failure ends at once. A read
// changes nothing, so running it again is safe. describe: the log says so
// when the server's address changed under it.
RETCODE XAL_CatalogRetry(XALSession *sess, StatementClass *T, XALError *errhp, bool describe,
                         XALCatalogAttempt attempt, void *arg);

// Keeps a copy of a holdable ref-cursor name so that freeing the statement
// closes the cursor. 0; -1 for a NULL statement, or when the copy cannot be
// made (every kept name is then released).
int record_out_refcursor_name(XALStmt *stmtp, const char *name);

// The held ref cursors recorded for the statement are handed to its
// connection to close (DBC_give_up_held_cursor: inside the application's
// transaction under a savepoint of their own, so a cursor already gone
// leaves that transaction as it was) and their names forgotten.
void XAL_GiveUpRefCursors(XALStmt *stmtp);

// What the engine statement's server plan was made from: an execute whose
// text and announced placeholder types are the same, on the same
// connection, with no schema change made through the session since, runs
// the plan without preparing it again.
struct XALServerPlan {
    char *sql;
    ub4 *types;
    int ntypes;
    ConnectionClass *conn;
    unsigned ddl_generation;
    sb2 cCols;  // the column count the descriptions were built for
    bool query;  // the text classifies as a query (read once, at its prepare)
};

// Forgets the statement's plan record (not the server's plan).
void XAL_StmtReleasePlan(XALStmt *st);

// Element first + k of an output bind, from the bind's engine buffers into
// the application's variable. XAL_ERROR with its record on errhp, the
// variable left as it was, when the value cannot be given there (an interval
// of the other kind than the descriptor's: 1867; a number beyond XALNumber's
// range: 1426; a year a 7-byte date cannot hold: 1841). A text cut to a
// variable without indicators sets *untold (when given).
sword XAL_DeliverOutputValue(XALBind *b, XALError *errhp, ub4 first, ub4 k, bool *untold = nullptr);
