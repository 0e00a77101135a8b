// Fetch into defines, shared by XALStmtFetch/XALStmtFetch2 and the first
// fetch of XALStmtExecute.
#pragma once

#include "interface/oxal_int.h"

// Fetches up to iters rows (at least one) into the statement's defines,
// starting at rowoff for the orientations that take an offset; the caller
// holds the statement's lock. 0, -1 (diagnostics on the engine statement, or
// a NULL met by a define without indicators: see XAL_FetchMetNullWithoutIndicator),
// 99 (a piecewise define awaits its value) or 100 (no row).
sword InnerXALFetch2(XALStmt *stmtp, ub4 iters, sb4 rowoff, ub2 orientation);
// True when the last InnerXALFetch2 on stmtp failed on a NULL for a define
// without indicators.
bool XAL_FetchMetNullWithoutIndicator(const XALStmt *stmtp);
