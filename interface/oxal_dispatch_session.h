// The session side of multi-host dispatch: which connection of a session is
// the master, putting it at the head of the chain, reconnecting lost
// connections, and choosing the connection a statement runs on.
//
// Locks: statement handle, then service context, then the session's cs,
// then a connection's. rearrangeHdbc takes the context's lock (of the
// session's context) and then the session's: call it holding the statement's
// lock or the context's, never the session's alone. The others take the
// session's lock and connection locks only.
#pragma once

#include "interface/oxal_int.h"

// True when the connection is connected and its server answers "f" to
// sys_is_in_recovery() (asked under a savepoint inside a transaction).
bool isMasterServer(ConnectionClass *hdbc);
// The first connected connection of the session whose server is the master.
ConnectionClass *findMasterHdbc(XALSession *usrhp);
// Moves the master to the head of the chain (every connection's `master`
// set to it) and sets the read weights: the head the service's share
// (HOSTLOADRATE, carried by the head), the others the rest in equal parts.
// With UseVIP only the weights are set. 0; -1 with 65001 "All servers are
// not master." on errhp when no connected server is the master (the chain
// stays); -2 for a session without connections.
int rearrangeHdbc(XALSession *usrhp, XALError *errhp);        // 0, -1 (65001), -2
// Both connect again the session's lost connections (neither connected nor
// executing), each under its own lock, skipping one another thread is in
// and one whose host the monitor does not list. The forced one also
// connects again a connection whose host the monitor no longer lists as
// when it was made (its serial number changed: gone, failed over,
// restarted), its former session ending as a lost one; a healthy
// connection whose host is listed as before keeps its session and its
// transaction. 0 when every connection is connected afterwards, -1 when one
// is not, -2 without connections. errhp is not used.
int forceReconnectAllHdbc(XALSession *usrhp, XALError *errhp);
int reconnectAllHdbc(XALSession *usrhp, XALError *errhp);
// Chooses the connection for the statement's text and re-points its engine statement there
// (DBC_move_statement); 0, or -1 with the error on errhp.
// Inside a transaction that wrote: the master (and, for a statement for
// every server, isSendToAll set too). A read: the weighted choice,
// and the session is no longer in a write transaction. A statement for
// every server: the master, with isSendToAll and the statement's
// send_to_all set (the statement's flag is the one to read: another thread
// of the session may pick before the session's is seen). A write: the master, and
// the session is in a write transaction when the write runs in one (the
// master's transaction is open, or autocommit is off and the write opens
// it).
int pickTheConnection(XALStmt *stmtp, XALError *errhp);
// Re-points an engine statement to another connection: of its session (dispatch,
// send-to-all), or of the session it moves to (oxal_stmt_session.h, which
// moves its slot along). Nothing of the statement stays open on the
// connection it leaves: the held
// ref cursors of its last execute, its result and cursor, its server plan;
// its kept plan record is forgotten.
int XAL_MoveStatement(XALStmt *stmtp, ConnectionClass *to, XALError *errhp);
