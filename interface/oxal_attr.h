// Attributes and parameter descriptions: what the other calls of the
// interface share with XALAttrGet, XALAttrSet and XALParamGet.
#pragma once

#include "interface/oxal_int.h"

// The statement type (XAL_STMT_*) of an engine statement type.
ub2 XAL_StmtTypeOf(int engine_type);

// The argument list of the procedure or function a description names
// (parameter attribute 108): read from the catalog on the first request,
// through a statement of its own on the session of the description's
// context (else of its environment's current context), and kept as the
// description's sub-list; the description itself is written into
// attributep. XAL_ERROR with the reason on errhp when it cannot be read.
sword XAL_GetArgumentList(XALParam *p, void *attributep, ub4 *sizep, XALError *errhp);

// The lock of the lists that hang on descriptions and describe handles. An
// argument list read on the first request is hung on its description, and a
// describe puts its new list on the describe handle, under it; a list's
// count, elements and type, and a describe handle's list, are read under it,
// and a description is handed out under it. Held briefly, never across a
// server exchange; only the handle registry's lock is taken inside it.
pthread_mutex_t *XAL_ListLock();
