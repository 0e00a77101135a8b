// Statement prepare on the client, and the parameter and column
// descriptions the execute rebuilds after the server prepare.
#pragma once

#include "interface/oxal_int.h"

// Builds pParams and the bind array (sized from cParams) from the engine
// statement; the engine's status (0 or 1), or -1.
sb2 InnerGetParamInfo(XALStmt *stmtp);
// Builds pCols and sets cCols from the engine statement's result columns
// (after the server prepare); the engine's status, or -1.
sb2 InnerGetColInfo(XALStmt *stmtp);
