// Attributes and parameter descriptions: what the other calls of the
// interface share with XALAttrGet, XALAttrSet and XALParamGet.
#pragma once

#include "interface/oxal_int.h"

// The statement type (XAL_STMT_*) of an engine statement type.
ub2 XAL_StmtTypeOf(int engine_type);
