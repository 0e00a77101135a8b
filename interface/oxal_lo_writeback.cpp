#include "interface/oxal_lo.h"

#include <cstdlib>

#include "interface/oxal_fetch.h"

void XAL_LobUnlinkFromStmt(XALLobLocator *locp) {
    if (!locp) return;
    XALStmt *st = locp->stmtp;
    if (st && XALHandleIsLive(st, XAL_HTYPE_STMT)) {
        XALLockGuard lock(&st->cs);
        // The statement's own release empties its list under this lock and
        // clears the locator's link: only a link still in place is undone.
        if (locp->stmtp == st) deleteLobLocatorPtrListNode(&st->lobLocatorPtrList, locp);
    }
    free(locp->column_name);
    locp->column_name = nullptr;
    locp->stmtp = nullptr;
    locp->pCtidXminListNode = nullptr;
}

int writeLobToDB(XALLobLocator *locp, XALError *pError) {
    if (!locp->stmtp) return 0;
    InternalSetError(pError, 0, nullptr, 24801, "Writing a LOB back to its row is not available yet", "");
    return -1;
}
