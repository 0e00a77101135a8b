// Large-object values of data-at-execution binds (SQLT_LNG, SQLT_CLOB,
// SQLT_LBI, SQLT_BLOB): each iteration's value goes into a server large
// object, through the bind's callbacks or from its locator, and the
// statement stores only the objects' ids. The objects a locator bind's
// values go into (convert/params.cpp) join the same run.
#pragma once

#include <cstdint>

#include "interface/oxal_int.h"

struct ConnectionClass;

// Whether the bind's value is a large object supplied at execution.
bool XAL_IsLobAtExecution(const XALBind *b);

// Creates or opens one object per iteration (elements first ..
// first + iterations - 1 of the bind's arrays), writes it, reads it back to
// an output callback, and binds the ids. 0, or -1 with a record on errhp
// (what the binds did is then undone by XAL_EndLobBinds).
sword XAL_BindLobAtExecution(LobBindRun &run, XALBind *b, int16_t dir, ub4 iterations, ub4 first,
                             XALError *errhp);

// Before a bind makes an object: a transaction begun for the run when none
// is open (autocommit turned off for it). false when it cannot be begun.
bool XAL_JoinLobBinds(LobBindRun &run, ConnectionClass *conn);

// Records an object just made for the locator, for row `row` of the
// execute (0 for the first of its iterations), before the locator names it
// (its id then is what a failure puts back). false when memory runs out:
// the object is then unlinked.
bool XAL_KeepLobBindObject(LobBindRun &run, uint64_t id, XALLobLocator *loc, size_t row);

// The words the engine writes for each row into the parameter status
// array: a row it has not run reads kParamRowUnused.
constexpr uint16_t kParamRowSucceeded = 0;
constexpr uint16_t kParamRowSucceededWithInfo = 6;
constexpr uint16_t kParamRowUnused = 7;

// The rows of `rows` that are stored: their objects stay whatever becomes
// of the execute, and their locators keep naming them. status: the
// parameter status array of the execute's rows (a row whose word says it
// succeeded is stored); NULL: rows 0 .. rows - 1 all are (a piecewise
// execute's rows that ran before the one whose pieces are awaited).
void XAL_KeepLobBindRows(LobBindRun &run, const uint16_t *status, size_t rows);

// A piecewise execute about to wait for its pieces: other statements may
// run on the session meanwhile, and must neither join this execute's work
// nor be undone with it. A transaction the binds began in autocommit is
// committed now (autocommit back on); one begun with autocommit off is the
// application's from now on. The objects made stay listed, so that a
// piecewise execute that fails or is given up removes them (one whose
// connection is lost cannot). An array's rows run one at a time as their
// pieces come, and each is kept as it runs (XAL_KeepLobBindRows). False
// when the commit failed: the objects are gone and the run is empty.
bool XAL_SettleLobBindsForPieces(LobBindRun &run);

// At the execute's end. ok: the statement succeeded; a transaction the
// binds began is committed (outside autocommit it is left to the
// application), false when that commit failed (the connection holds the
// reason; the objects are gone). After a failure what the binds did is
// undone: their transaction rolled back, or the objects they made unlinked,
// and the locators name what they named before; inside the application's
// transaction only the objects of rows that were not stored go (a server
// that keeps the transaction after a failed statement keeps the rows an
// array stored before its failing row). A transaction of the binds' own
// that cannot be rolled back cannot be left to a later commit: the
// connection is given up. Autocommit is back as it was; the run is empty
// afterwards. A piecewise execute given up (its statement freed, prepared
// again or executed anew, its session ended or its connection lost) ends
// its run as failed.
bool XAL_EndLobBinds(LobBindRun &run, bool ok);

// Frees the locators a bind made for itself (a bind without a variable).
void XAL_FreeBindLocators(XALBind *b);
