// A statement's place in a session: its slot and its engine statement,
// joined, moved and given up (the rule is in oxal_stmt_session.h).
#include "interface/oxal_stmt_session.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "connection/misc.h"
#include "interface/oxal_dispatch_session.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_lobbind.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr int kErrNotConnected = 3114;
constexpr char kNotConnected[] = "Not connected to OmbrixDB";
constexpr int kErrNoMemory = 1019;
constexpr char kNoMemory[] = " unable to allocate memory in the user side";
constexpr int kErrGeneral = 65001;
constexpr char kOtherSession[] =
    "The statement belongs to another session: its cursor, pieces or locked rows are open there; execute it "
    "with that session's service context until they are done";

void Report(XALError *errhp, int code, const char *msg, const char *state) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, code, msg, state);
}

// The session of ctx when it has a connection. The caller holds ctx's lock.
XALSession *ConnectedSession(XALSvcCtx *ctx) {
    XALSession *sess = ctx->pSession;
    return XALHandleIsLive(sess, XAL_HTYPE_SESSION) && sess->hdbc ? sess : nullptr;
}

// Takes the first free slot of the session, growing the slots when none is
// free: false when they cannot grow.
bool TakeSlot(XALSession *sess, XALStmt *st) {
    XALLockGuard lock(&sess->cs);
    for (int i = 0; i < sess->xal_num_stmts; i++) {
        if (!sess->pStmt[i]) {
            sess->pStmt[i] = st;
            return true;
        }
    }
    const int old = sess->xal_num_stmts;
    if (old > INT_MAX - kXALSessionSlots) return false;
    const int grown = old + kXALSessionSlots;
    auto *slots = static_cast<XALStmt **>(realloc(sess->pStmt, static_cast<size_t>(grown) * sizeof(XALStmt *)));
    if (!slots) return false;
    memset(slots + old, 0, kXALSessionSlots * sizeof(XALStmt *));
    sess->pStmt = slots;
    sess->xal_num_stmts = grown;
    slots[old] = st;
    return true;
}

void LeaveSlotOf(XALSession *sess, const XALStmt *st) {
    XALLockGuard lock(&sess->cs);
    for (int i = 0; sess->pStmt && i < sess->xal_num_stmts; i++)
        if (sess->pStmt[i] == st) sess->pStmt[i] = nullptr;
}

// The engine statements given up on conn (XAL_StmtLeaveBusy), taken out
// of the session's list under its lock, for the caller to drop once it
// holds the connection (ReturnOrphans puts back what it could not).
std::vector<StatementClass *> TakeOrphans(XALSession *sess, const ConnectionClass *conn) {
    std::vector<StatementClass *> taken;
    XALLockGuard lock(&sess->cs);
    int kept = 0;
    for (int i = 0; i < sess->num_orphans; i++) {
        StatementClass *o = sess->orphans[i];
        bool moved = false;
        if (o->hdbc == conn) {
            try {
                taken.push_back(o);
                moved = true;
            } catch (const std::bad_alloc &) {
            }
        }
        if (!moved) sess->orphans[kept++] = o;
    }
    sess->num_orphans = kept;
    return taken;
}

// Keeps an engine statement given up on one of the session's connections;
// false when there is no room for it.
bool KeepOrphan(XALSession *sess, StatementClass *o) {
    XALLockGuard lock(&sess->cs);
    if (sess->num_orphans == sess->cap_orphans) {
        if (sess->cap_orphans > INT_MAX / 2 - kXALSessionSlots) return false;
        const int grown = sess->cap_orphans * 2 + kXALSessionSlots;
        auto *room = static_cast<StatementClass **>(
            realloc(sess->orphans, static_cast<size_t>(grown) * sizeof(StatementClass *)));
        if (!room) return false;
        sess->orphans = room;
        sess->cap_orphans = grown;
    }
    sess->orphans[sess->num_orphans++] = o;
    return true;
}

// Drops the engine statements given up on conn; the caller holds conn's
// lock (not the session's).
void DropOrphans(const std::vector<StatementClass *> &orphans) {
    for (StatementClass *o : orphans)
        if (MY_FreeStmt(o, SQL_DROP) != SQL_SUCCESS && MY_FreeStmt(o, SQL_DROP) != SQL_SUCCESS)
            QLOG(ERROR, "%s: MY_FreeStmt(%p) failed\n", "XAL_StmtLeave", (void *)o);
}

void ReturnOrphans(XALSession *sess, const std::vector<StatementClass *> &orphans) {
    for (StatementClass *o : orphans)
        if (!KeepOrphan(sess, o))
            QLOG(ERROR, "%s: statement %p is left to its connection's end\n", "XAL_StmtJoin", (void *)o);
}

// A statement that joined another thread's session for its prepare gives
// it back: its slot, and its engine statement, dropped at once when the
// connection is free, else left for the session to drop (an engine
// statement just made holds nothing of an execute). The session's lock is
// never awaited with the connection's held.
void GiveBack(XALStmt *st) {
    XALSession *sess = st->pSession;
    StatementClass *hstmt = st->hstmt;
    LeaveSlotOf(sess, st);
    st->pSession = nullptr;
    st->hstmt = nullptr;
    st->pSvcCtx = nullptr;
    ConnectionClass *conn = hstmt->hdbc;
    const bool free = pthread_mutex_trylock(&conn->cs) == 0;
    if (!free && KeepOrphan(sess, hstmt)) return;
    if (!free) pthread_mutex_lock(&conn->cs);
    DropOrphans({hstmt});
    pthread_mutex_unlock(&conn->cs);
}

// Whether the statement's engine statement is on one of the session's
// connections.
bool OnSession(const XALStmt *st, XALSession *sess) {
    XALLockGuard lock(&sess->cs);
    for (const ConnectionClass *c = sess->hdbc; c; c = c->nextConnection)
        if (c == st->hstmt->hdbc) return true;
    return false;
}

// Whether no other thread holds the connection (none: true).
bool Free(ConnectionClass *conn) { return !conn || !DBC_held_elsewhere(conn); }

// Moves a statement holding no server state from its session to sess (of
// ctx): its engine statement to sess's first connection, its slot along.
// The caller holds st's lock and ctx's.
sword Move(XALStmt *st, XALSvcCtx *ctx, XALSession *sess, XALError *errhp) {
    XALSession *old = st->pSession;
    if (!TakeSlot(sess, st)) {
        Report(errhp, kErrNoMemory, kNoMemory, "");
        return XAL_ERROR;
    }
    if (XAL_MoveStatement(st, sess->hdbc, errhp) != 0) {
        LeaveSlotOf(sess, st);
        return XAL_ERROR;
    }
    // The session it left stays while the caller holds the statement's lock
    // (its end would need that lock).
    if (old) LeaveSlotOf(old, st);
    st->pSession = sess;
    st->pSvcCtx = ctx;
    return XAL_SUCCESS;
}

}  // namespace

bool XAL_StmtHoldsServerState(const XALStmt *st) {
    const StatementClass *hstmt = st->hstmt;
    if (!hstmt) return false;
    if (hstmt->status == STMT_EXECUTING || st->when_to_need_data != NONE) return true;
    for (const QResultClass *r = hstmt->result; r; r = r->next)
        if (QR_cursor_open(r)) return true;
    if (!st->hasForUpdate) return false;
    // Another statement's fetch takes over locators this one filled under
    // the link lock alone.
    XALLockGuard link(XAL_LobLinkLock());
    return st->lobLocatorPtrList.count > 0;
}

sword XAL_StmtJoin(XALStmt *st, XALSvcCtx *ctx, ConnectionClass **held) {
    XALSession *sess = ConnectedSession(ctx);
    if (!sess) return XAL_INVALID_HANDLE;
    if (!TakeSlot(sess, st)) return XAL_ERROR;
    ConnectionClass *conn = sess->hdbc;
    std::vector<StatementClass *> orphans;
    if (held) {
        // The slot first: the session's lock is never awaited with the
        // connection's held.
        orphans = TakeOrphans(sess, conn);
        if (pthread_mutex_trylock(&conn->cs) != 0) {
            LeaveSlotOf(sess, st);
            ReturnOrphans(sess, orphans);
            return kXALJoinBusy;
        }
        DropOrphans(orphans);
    }
    HSTMT hstmt = nullptr;
    const RETCODE rc = MY_AllocStmt(conn, &hstmt);
    if (rc != SQL_SUCCESS || !hstmt) {
        if (held) pthread_mutex_unlock(&conn->cs);
        QLOG(ERROR, "%s: MY_AllocStmt failed, rc=%d\n", "XAL_StmtJoin", rc);
        LeaveSlotOf(sess, st);
        return rc != SQL_SUCCESS ? rc : XAL_ERROR;
    }
    if (held) *held = conn;
    st->hstmt = static_cast<StatementClass *>(hstmt);
    st->pSession = sess;
    st->pSvcCtx = ctx;
    if (sess->pEnv) st->pEnv = sess->pEnv;
    st->session_ended = 0;
    return XAL_SUCCESS;
}

bool XAL_StmtLeaveBusy(XALStmt *st) {
    XALSession *sess = st->pSession;
    if (!sess || !st->hstmt || XAL_StmtHoldsServerState(st) || st->lob_run.conn || st->lob_run.count > 0 ||
        st->total_refcursor_holdable > 0 || st->refcursor_txn != REFCURSOR_TXN_NONE)
        return false;
    if (!KeepOrphan(sess, st->hstmt)) return false;
    QLOG(DEBUG3, "%s: statement %p leaves its session, whose connection another call holds\n", "XALStmtPrepare",
         (void *)st);
    LeaveSlotOf(sess, st);
    XAL_StmtReleasePlan(st);
    st->hstmt = nullptr;
    st->pSession = nullptr;
    st->pSvcCtx = nullptr;
    return true;
}

void XAL_ForgetOrphans(XALSession *sess) {
    XALLockGuard lock(&sess->cs);
    free(sess->orphans);
    sess->orphans = nullptr;
    sess->num_orphans = 0;
    sess->cap_orphans = 0;
}

XALPrepareSession::XALPrepareSession(XALStmt *st) : st_(st) {
    if (st->hstmt) {
        // Its own session: a close of what its execute left there goes
        // through the connection, held for the prepare once taken (after the
        // engine statement's lock, as an execute takes them).
        StatementClass *hstmt = st->hstmt;
        ConnectionClass *conn = hstmt->hdbc;
        pthread_mutex_lock(&hstmt->cs);
        if (!conn || pthread_mutex_trylock(&conn->cs) == 0) {
            engine_ = hstmt;
            conn_ = conn;
            return;
        }
        pthread_mutex_unlock(&hstmt->cs);
        // Another thread's call holds it. Without server state the
        // statement needs nothing of the session: it leaves it, and is
        // prepared as one without a session. With it, the prepare waits
        // (nothing else is held meanwhile but the statement).
        if (!XAL_StmtLeaveBusy(st)) {
            pthread_mutex_lock(&hstmt->cs);
            pthread_mutex_lock(&conn->cs);
            engine_ = hstmt;
            conn_ = conn;
            return;
        }
    }
    JoinCurrent();
}

void XALPrepareSession::JoinCurrent() {
    // Chosen, joined and given back under one hold of the context's lock
    // (the current context comes locked, not waiting for its connection):
    // the session is there to join, and its end finds the statement in its
    // slots only while the prepare holds that lock, so never while this
    // thread is inside a call on it.
    XALEnv *env = XALHandleIsLive(st_->pEnv, XAL_HTYPE_ENV) ? st_->pEnv : nullptr;
    if (env) current_.emplace(env, true, true, false);
    XALSvcCtx *ctx = current_ ? current_->get() : nullptr;
    XALSession *sess = ctx ? ConnectedSession(ctx) : nullptr;
    if (!sess) {
        joined_ = XAL_INVALID_HANDLE;
        return;
    }
    ConnectionClass *held = nullptr;
    joined_ = XAL_StmtJoin(st_, ctx, &held);
    // A new engine statement has nothing to close: the prepare needs
    // nothing of the connection.
    if (held) pthread_mutex_unlock(&held->cs);
    if (joined_ == kXALJoinBusy) {
        // Read with the session's settings, joined at the execute.
        joined_ = kXALPrepareAlone;
        settings_ = sess->hdbc;
        return;
    }
    fresh_ = joined_ == XAL_SUCCESS;
    borrowed_ = fresh_ && !current_->own();
}

XALPrepareSession::~XALPrepareSession() {
    if (conn_) pthread_mutex_unlock(&conn_->cs);
    if (engine_) pthread_mutex_unlock(&engine_->cs);
    if (borrowed_) GiveBack(st_);
}

sword XAL_StmtFollowContext(XALStmt *st, XALSvcCtx *svchp, XALError *errhp, XALSession **sessp) {
    for (;;) {
        {
            XALLockGuard lock(&svchp->cs);
            XALSession *sess = ConnectedSession(svchp);
            if (!sess) {
                Report(errhp, kErrNotConnected, kNotConnected, "08S01");
                return XAL_ERROR;
            }
            const bool moves = st->hstmt && !OnSession(st, sess);
            // Run on another session's connection it would be outside the given
            // session's transaction.
            if (moves && XAL_StmtHoldsServerState(st)) {
                Report(errhp, kErrGeneral, kOtherSession, "HY000");
                return XAL_ERROR;
            }
            // Joining and moving change the statements of the connections
            // involved, under their locks. Waited for with the context locked,
            // a connection another thread runs a statement on would keep the
            // interrupt (XALCloseSvcSocket) from the context until that
            // statement ended: while another thread has one, the context is
            // let go and looked at again. Only a try, given back at once: the
            // session's lock is taken before its connections' (a dispatch
            // execute holds it while it picks one), and joining takes it.
            ConnectionClass *to = !st->hstmt || moves ? sess->hdbc : nullptr;
            ConnectionClass *from = moves ? st->hstmt->hdbc : nullptr;
            // Keeping nothing on the server, it leaves a session whose
            // connection another thread's call holds rather than wait for it
            // (that call may wait for this thread: a row this thread's
            // transaction locked), and joins the given one as a statement
            // without a session.
            if (moves && !Free(from) && XAL_StmtLeaveBusy(st)) from = nullptr;
            if (Free(to) && Free(from)) {
                sword joined = XAL_SUCCESS;
                if (!st->hstmt) {
                    // Taken again with a try: it may have been taken since.
                    ConnectionClass *held = nullptr;
                    joined = XAL_StmtJoin(st, svchp, &held);
                    if (held) pthread_mutex_unlock(&held->cs);
                    if (joined != XAL_SUCCESS && joined != kXALJoinBusy) {
                        Report(errhp, kErrNoMemory, kNoMemory, "");
                        return XAL_ERROR;
                    }
                } else if (moves && Move(st, svchp, sess, errhp) != XAL_SUCCESS) {
                    return XAL_ERROR;
                }
                if (joined == XAL_SUCCESS) {
                    st->pSvcCtx = svchp;
                    *sessp = sess;
                    return XAL_SUCCESS;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void XAL_StmtLeaveSession(XALStmt *st, XALSession *sess) {
    if (st->pSession == sess) {
        // A piecewise execute left waiting is given up while its connection
        // is still there.
        XAL_EndLobBinds(st->lob_run, false);
        st->hstmt = nullptr;
        // Its held ref cursors and its server plan went with the session.
        XAL_GiveUpRefCursors(st);
        XAL_StmtReleasePlan(st);
        st->when_to_need_data = NONE;
        st->param_need_data = 0;
        st->refcursor_txn = REFCURSOR_TXN_NONE;
        st->pSession = nullptr;
        st->session_ended = 1;
    }
    LeaveSlotOf(sess, st);
}

void XAL_StmtLeave(XALStmt *st) {
    StatementClass *hstmt = st->hstmt;
    XAL_GiveUpRefCursors(st);
    if (st->pSession) LeaveSlotOf(st->pSession, st);
    st->pSession = nullptr;
    if (!hstmt) return;
    XAL_EndLobBinds(st->lob_run, false);
    ConnectionClass *conn = hstmt->hdbc;
    if (conn) pthread_mutex_lock(&conn->cs);
    // A refused close of a half-read large object fails the first drop
    // with the value given up; the second drops the statement.
    if (MY_FreeStmt(hstmt, SQL_DROP) != SQL_SUCCESS && MY_FreeStmt(hstmt, SQL_DROP) != SQL_SUCCESS)
        QLOG(ERROR, "%s: MY_FreeStmt(%p) failed\n", "XAL_StmtLeave", (void *)hstmt);
    if (conn) pthread_mutex_unlock(&conn->cs);
    st->hstmt = nullptr;
}
