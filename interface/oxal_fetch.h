// Fetch into defines, shared by XALStmtFetch/XALStmtFetch2 and the first
// fetch of XALStmtExecute.
#pragma once

#include "interface/oxal_int.h"

// Types the fetch gives the defines of a FOR UPDATE query's hidden row
// identity columns (never the application).
#define SQLT_CTID 30000
#define SQLT_XMIN 30001
#define SQLT_TABLEOID 30002

// Fetches up to iters rows (none for 0) into the statement's defines,
// starting at rowoff for the orientations that take an offset; the caller
// holds the statement's lock. 0, -1 (diagnostics on the engine statement, or
// a NULL met by a define without indicators: see XAL_FetchMetNullWithoutIndicator),
// 99 (a piecewise define awaits its value) or 100 (no row); 1 when all the
// rows asked for came and a value was cut to a define without indicators
// (each define with indicators tells its own cuts there).
sword InnerXALFetch2(XALStmt *stmtp, ub4 iters, sb4 rowoff, ub2 orientation);
// True when the last InnerXALFetch2 on stmtp failed on a NULL for a define
// without indicators.
bool XAL_FetchMetNullWithoutIndicator(const XALStmt *stmtp);
// Clears errhp and records the warning of a fetch that returned
// XAL_SUCCESS_WITH_INFO: a value cut to a define without indicators (1406,
// SQLSTATE 01004). Nothing without an error handle.
void XAL_RecordFetchCut(XALError *errhp, const XALStmt *stmtp);

// Indicator of a value of len bytes: its length, or -2 when 16 bits cannot
// tell it.
inline sb2 XAL_LengthIndicator(SQLLEN len) { return len >= 32768 ? -2 : static_cast<sb2>(len); }

// Lists a locator filled by a FOR UPDATE fetch on the statement (appended
// at the tail). 0, or -1 when memory is short. The caller holds the link
// lock (XAL_LobLinkLock).
int addLobLocatorToStmt(XALStmt *stmtp, XALLobLocator *locator);
void LobLocatorPtrListNodeAppend(XALStmt *stmtp, LobLocatorPtrListNode *node);

// Clears errhp and records on it the engine statement's newest diagnostic,
// or 65001 "The call failed without a diagnostic" when there is none.
void XAL_StmtDiagToError(XALError *errhp, StatementClass *hs);
