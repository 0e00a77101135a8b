// Locator internals shared by the locator calls, the editing calls and the
// row road (fetch into locators, locator binds, writing a value back).
#pragma once

#include "interface/oxal_int.h"

// Largest value a locator of this type may hold, in bytes.
inline int XAL_LobLimit(const XALLobLocator *locp) {
    return locp->type == lobType_CLOB ? XAL_CLOB_MAX_LEN : XAL_BLOB_MAX_LEN;
}

// Write position: makes room up to offset (counted from 1) and points `cur`
// at it; bytes between the value's end and the offset read as zeros. -1 when
// the offset is 0 or passes the type's limit, or memory runs out.
int setCLOBOffset(XALLobLocator *locp, ub4 offset);
int setBLOBOffset(XALLobLocator *locp, ub4 offset);

// Copies n bytes at `cur`, growing the value; returns n, or -1 when the
// value would pass the type's limit or memory runs out (nothing changed).
int writeToCLOB(XALLobLocator *locp, const void *bufp, ub4 n);
int writeToBLOB(XALLobLocator *locp, const void *bufp, ub4 n);

// Backup of the value at the start of a write sequence (a copy of the value,
// or a marker for a locator without one): removeBackupBuffer drops it after
// a success (retCode 0) and otherwise puts buf, len, len_in_byte and
// allocated back as they were; nothing when no backup was taken.
// setBackupBuffer drops an earlier backup left by an abandoned sequence and
// returns -1 (nothing taken) when memory runs out.
int setBackupBuffer(XALLobLocator *locp);
void removeBackupBuffer(XALLobLocator *locp, int retCode);

// The locator's value is being replaced (a fetch, an assign) or edited (a
// trim, an erase, a copy or an append into it): a write sequence in progress
// ends with it (its next piece is refused; a callback write asking for one
// ends with an error) and its backup, a copy of the old value, is dropped,
// so that nothing later puts the old value back into the new one or goes on
// writing into it. An edit works on the value as the locator holds it, the
// pieces written so far included.
void XAL_LobEndSequenceForNewValue(XALLobLocator *locp);

// Stores a locator's value back into the row it was fetched from (a FOR
// UPDATE fetch). 0 when the locator belongs to no row (nothing is sent) or
// the row took the value; -1 with a record on pError otherwise;
// XAL_LOB_ROW_CHANGED (with its record) when the UPDATE matched no row: the
// failed write keeps the locator's new value so the application can retry.
constexpr int XAL_LOB_ROW_CHANGED = -3;
int writeLobToDB(XALLobLocator *locp, XALError *pError);

// Whether the texts of a row identity have their shapes (ctid "(digits,digits)",
// xmin and tableoid digits): only such texts are written into the UPDATE.
bool XAL_IsRowIdentityText(const char *ctid, const char *xmin, const char *tableoid);

// Detaches a locator from the statement whose FOR UPDATE fetch filled it:
// its node leaves that statement's list and the locator forgets the
// statement, the row and the column. Its value then reaches no row. Nothing
// when it belongs to no statement. Only the link lock is taken: the call
// may be made under any statement's lock. The Locked form is for a caller
// that holds the link lock.
void XAL_LobUnlinkFromStmt(XALLobLocator *locp);
void XAL_LobUnlinkFromStmtLocked(XALLobLocator *locp);

// Whether a piecewise write waits on the locator for its next piece. Its
// pieces so far are in the value but may still be given up (a close puts the
// value back): any call but the write's next piece is refused meanwhile.
inline bool XAL_LobWriteWaits(const XALLobLocator *locp) {
    return locp->lobj_fd == 1 && locp->status_piece == 1 && !locp->status_offset;
}

// Whether a write is under way on the locator: waiting for its next piece,
// or asking a callback for one. Its value is then no bind value.
inline bool XAL_LobWriteUnderWay(const XALLobLocator *locp) {
    return locp->lobj_fd == 1 && locp->status_piece != 0 && !locp->status_offset;
}

// Whether the locator holds the NULL a fetch met: a length of 0 without
// bytes (an empty value has its bytes, or a byte length of 0). A bind sends
// it as NULL, so a row copied through locators keeps its NULLs.
inline bool XAL_LobHoldsNull(const XALLobLocator *locp) {
    return locp->len == 0 && locp->len_in_byte == -1 && locp->buf == nullptr;
}

// Marks a locator busy for the life of a call that may run an application
// callback (a read or write callback, a bind's input or output callback): the
// call goes on using the locator when the callback returns, so freeing it
// meanwhile is refused (XAL_LobIsBusy). Counted: a callback's own call on the
// same locator leaves it busy for the call around it.
using XALLobBusy = XALScopedUse<XALLobLocator, &XALLobLocator::busy>;

inline bool XAL_LobIsBusy(const XALLobLocator *locp) { return XALLobBusy::Held(locp); }
