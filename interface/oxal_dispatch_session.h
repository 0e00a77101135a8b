// The session side of multi-host dispatch: which connection of a session is
// the master, putting it at the head of the chain, reconnecting lost
// connections, and choosing the connection a statement runs on.
#pragma once

#include "interface/oxal_int.h"

bool isMasterServer(ConnectionClass *hdbc);
ConnectionClass *findMasterHdbc(XALSession *usrhp);
int rearrangeHdbc(XALSession *usrhp, XALError *errhp);        // 0, -1 (65001), -2
int forceReconnectAllHdbc(XALSession *usrhp, XALError *errhp);
int reconnectAllHdbc(XALSession *usrhp, XALError *errhp);
// Chooses the connection for the statement's text and re-points its engine statement there
// (DBC_move_statement); 0, or -1 with the error on errhp.
int pickTheConnection(XALStmt *stmtp, XALError *errhp);
// Re-points an engine statement to another connection of the session (send-to-all uses it).
int XAL_MoveStatement(XALStmt *stmtp, ConnectionClass *to, XALError *errhp);
