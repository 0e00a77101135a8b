#include "interface/oxal_lo.h"

int writeLobToDB(XALLobLocator *locp, XALError *pError) {
    if (!locp->stmtp) return 0;
    InternalSetError(pError, 0, nullptr, 24801, "Writing a LOB back to its row is not available yet", "");
    return -1;
}
