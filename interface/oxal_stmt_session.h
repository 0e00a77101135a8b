// A statement's place in a session: the slot it holds among the session's
// statement slots and its engine statement on the session's connection.
// They are taken, moved and given up here alone.
//
// The rule: a statement works on the session of the service context named by
// the call that runs it (an execute, with its service context). Until it
// keeps something of an execute on its session's server (an open cursor,
// pieces awaited, rows locked FOR UPDATE behind its LOB locators, a call
// under way: XAL_StmtHoldsServerState) it follows that context: from the
// session it is on, and after that session ended, when it has none. With
// such state it stays where the state is, and is refused elsewhere.
// Allocated with no context named, it joins the session of the calling
// thread's current context (XALCurrentContext) when that thread made it,
// and stays without a session otherwise. Prepared without a session, it
// joins that of the current context for the prepare; when another thread
// made that context (the calling thread made none), it gives the session
// back before the prepare returns: a statement never stays in another
// thread's session, whose end it would refuse while this thread is inside
// a call on it.
//
// Allocation and prepare hold nothing on the server, so they never wait for
// a connection another thread's call holds (that call may itself wait for
// this thread, in a lock on a row this thread's transaction holds): they
// only try it. Found in use, the allocation and the prepare join no
// session and the statement joins one at its execute; a statement that
// holds no server state gives up the session it has (XAL_StmtLeaveBusy)
// rather than wait to be prepared or released there. The text is then read with the
// settings of the session it would have joined.
//
// Invariant: a statement with an engine statement is in the slots of the
// session it names (pSession), on one of that session's connections; one
// without is in no session's slots and names none. A session ends only
// with the lock of every statement in its slots held, and a statement's
// session is changed only under the statement's lock: so while a thread
// holds a statement's lock, the session it names stays.
//
// Locks: the statement's, then the service context's, then the session's.
// The slots are changed under the session's lock.
#pragma once

#include <optional>

#include "interface/oxal_int.h"

// Statement slots of a new session; the slots grow by as many when full.
constexpr int kXALSessionSlots = 16;

// Whether the statement keeps something of its last execute on its session's
// server. False for a statement without an engine statement.
bool XAL_StmtHoldsServerState(const XALStmt *st);

// XAL_StmtJoin's answer when another thread holds the connection.
constexpr sword kXALJoinBusy = -3123;

// Gives st, which has no session, a slot in the session of ctx and an engine
// statement on that session's first connection; st's context becomes ctx.
// XAL_INVALID_HANDLE, with nothing changed, when ctx has no session with a
// connection; else XAL_SUCCESS or the failure's code (nothing changed). The
// caller holds ctx's lock, and st's unless st is not handed out yet. With
// `held`, the connection is only tried: kXALJoinBusy, nothing changed, while
// another thread holds it; on success the connection stays locked, in
// *held, for the caller to unlock. Without, the join waits for it.
sword XAL_StmtJoin(XALStmt *st, XALSvcCtx *ctx, ConnectionClass **held = nullptr);

// st, holding no server state (XAL_StmtHoldsServerState, and no held ref
// cursors), gives up its session while another thread holds the connection
// of its engine statement: it leaves its slot and forgets its engine
// statement, which stays in the connection's slots for the session to drop
// once the connection is free (a later join there), or with the connection.
// False, nothing changed, when it holds server state or there is no room to
// keep the engine statement. The caller holds st's lock.
bool XAL_StmtLeaveBusy(XALStmt *st);

// The session's ended: the engine statements statements gave up are gone
// with its connections, and forgotten here. The caller holds the context's
// lock.
void XAL_ForgetOrphans(XALSession *sess);

// The session a prepare of st works on, for the object's life: st's own,
// or, when st has none, that of the calling thread's current context under
// st's environment (joined here, given back at the end when another thread
// made the context). Nothing is waited for that another thread's call
// holds: the connection is tried, and, for st's own session, held for the
// prepare once taken (a statement with server state there waits for it,
// without the context's lock: closing that state needs the server); an
// engine statement joined here needs none of it. joined() is
// XAL_SUCCESS when st has its engine statement; kXALPrepareAlone when st
// stays without a session for now (it joins one at its execute), with
// settings() the connection whose settings the text is read with (the
// context that has its session stays locked meanwhile, so the session
// stays); XAL_INVALID_HANDLE when there is no session at all; else the
// failure's code. The caller holds st's lock.
constexpr sword kXALPrepareAlone = -3124;

class XALPrepareSession {
public:
    explicit XALPrepareSession(XALStmt *st);
    ~XALPrepareSession();
    XALPrepareSession(const XALPrepareSession &) = delete;
    XALPrepareSession &operator=(const XALPrepareSession &) = delete;
    sword joined() const { return joined_; }
    const ConnectionClass *settings() const { return settings_; }
    // st's engine statement was made by this join: it has nothing to close.
    bool fresh() const { return fresh_; }

private:
    void JoinCurrent();

    XALStmt *st_;
    std::optional<XALCurrentContext> current_;  // locked
    StatementClass *engine_ = nullptr;          // locked, then conn_
    ConnectionClass *conn_ = nullptr;           // locked
    const ConnectionClass *settings_ = nullptr;
    bool fresh_ = false;
    bool borrowed_ = false;
    sword joined_ = XAL_SUCCESS;
};

// Before an execute with svchp: st comes to work on the session of svchp,
// joining it (no session, or its session ended) or moving to it from
// another session when it holds no server state there; st's context becomes
// svchp. XAL_SUCCESS with the session in *sessp; else XAL_ERROR with the
// reason on errhp (when given). The caller holds st's lock.
sword XAL_StmtFollowContext(XALStmt *st, XALSvcCtx *svchp, XALError *errhp, XALSession **sessp);

// The end of session sess: st, found in its slots, gives up its engine
// statement (released with the connections), what its execute left (pieces
// awaited, a large-object run, held ref cursors, its server plan) and its
// slot. The caller holds st's lock and the session's context's, and ends
// the session's connections next.
void XAL_StmtLeaveSession(XALStmt *st, XALSession *sess);

// st gives up its session, if it has one: its held ref cursors, a piecewise
// execute left waiting, its engine statement (dropped on its connection)
// and its slot; it keeps its text, binds and descriptions. The caller holds
// st's lock and that of the context st last worked with.
void XAL_StmtLeave(XALStmt *st);
