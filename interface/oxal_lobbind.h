// Large-object values of data-at-execution binds (SQLT_LNG, SQLT_CLOB,
// SQLT_LBI, SQLT_BLOB): each iteration's value goes into a server large
// object, through the bind's callbacks or from its locator, and the
// statement stores only the objects' ids.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "interface/oxal_int.h"

struct ConnectionClass;

// What the large-object binds of one execute did on its connection. When no
// transaction is open the binds begin one before the first object is made
// (turning autocommit off for it), and the statement runs in it: its rows,
// the objects made and the existing objects rewritten commit or roll back
// together when the execute ends. Inside the application's transaction the
// objects join it, and those made are unlinked when the execute fails.
struct LobBindRun {
    ConnectionClass *conn = nullptr;
    bool own = false;       // the binds began the transaction the statement runs in
    bool switched = false;  // autocommit was turned off for it, and comes back at the end
    // Objects made by the binds and the locators that name them.
    std::vector<std::pair<uint64_t, XALLobLocator *>> created;
};

// Whether the bind's value is a large object supplied at execution.
bool XAL_IsLobAtExecution(const XALBind *b);

// Creates or opens one object per iteration (elements first ..
// first + iterations - 1 of the bind's arrays), writes it, reads it back to
// an output callback, and binds the ids. 0, or -1 with a record on errhp
// (what the binds did is then undone by XAL_EndLobBinds).
sword XAL_BindLobAtExecution(LobBindRun &run, XALBind *b, int16_t dir, ub4 iterations, ub4 first,
                             XALError *errhp);

// At the execute's end. ok: the statement succeeded; a transaction the
// binds began is committed (outside autocommit it is left to the
// application), false when that commit failed (the connection holds the
// reason; the objects are gone). After a failure what the binds did is
// undone: their transaction rolled back, or the objects they made unlinked,
// and the locators no longer name them. Autocommit is back as it was; the
// run is empty afterwards.
bool XAL_EndLobBinds(LobBindRun &run, bool ok);

// Frees the locators a bind made for itself (a bind without a variable).
void XAL_FreeBindLocators(XALBind *b);
