// Locator internals shared by the locator calls, the editing calls and the
// row road (fetch into locators, locator binds, writing a value back).
#pragma once

#include "interface/oxal_int.h"

// Largest value a locator of this type may hold, in bytes.
inline int XAL_LobLimit(const XALLobLocator *locp) {
    return locp->type == lobType_CLOB ? XAL_CLOB_MAX_LEN : XAL_BLOB_MAX_LEN;
}

// Write position: makes room up to offset (counted from 1) and points `cur`
// at it. -1 when the offset passes the type's limit or memory runs out.
int setCLOBOffset(XALLobLocator *locp, ub4 offset);
int setBLOBOffset(XALLobLocator *locp, ub4 offset);

// Copies n bytes at `cur`, growing the value; returns n, or -1 when the
// value would pass the type's limit or memory runs out (nothing changed).
int writeToCLOB(XALLobLocator *locp, const void *bufp, ub4 n);
int writeToBLOB(XALLobLocator *locp, const void *bufp, ub4 n);

// Backup of the value at the start of a write sequence: removeBackupBuffer
// drops it after a success (retCode 0) and restores the value otherwise.
int setBackupBuffer(XALLobLocator *locp);
void removeBackupBuffer(XALLobLocator *locp, int retCode);

// Stores a locator's value back into the row it was fetched from (a FOR
// UPDATE fetch). 0 when the locator belongs to no row (nothing is sent) or
// the row took the value; -1 with a record on pError otherwise.
int writeLobToDB(XALLobLocator *locp, XALError *pError);
