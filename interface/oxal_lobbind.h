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

// What the large-object binds of one execute did on its connection. In
// autocommit each bind writes its objects in a transaction of its own,
// committed when the bind is done; a later failure of the execute unlinks
// them. Outside autocommit the objects join the statement's transaction: one
// the binds began (held) is rolled back when the execute fails, inside the
// application's own the objects are unlinked.
struct LobBindRun {
    ConnectionClass *conn = nullptr;
    bool begun = false;  // the current bind's own transaction is open
    bool held = false;   // a transaction begun outside autocommit, left to the statement
    // Objects made by the binds and the locators that name them.
    std::vector<std::pair<uint64_t, XALLobLocator *>> created;
};

// Whether the bind's value is a large object supplied at execution.
bool XAL_IsLobAtExecution(const XALBind *b);

// Creates or opens one object per iteration (elements first ..
// first + iterations - 1 of the bind's arrays), writes it, reads it back to
// an output callback, and binds the ids. 0, or -1 with a record on errhp
// (what this bind created is then removed by XAL_EndLobBinds).
sword XAL_BindLobAtExecution(LobBindRun &run, XALBind *b, int16_t dir, ub4 iterations, ub4 first,
                             XALError *errhp);

// At the execute's end: after a failure what the binds created is removed
// (their held transaction rolled back, or the objects unlinked) and the
// locators no longer name it. The run is empty afterwards.
void XAL_EndLobBinds(LobBindRun &run, bool ok);

// Frees the locators a bind made for itself (a bind without a variable).
void XAL_FreeBindLocators(XALBind *b);
