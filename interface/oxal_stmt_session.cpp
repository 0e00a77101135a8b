// A statement's place in a session: its slot and its engine statement,
// joined, moved and given up (the rule is in oxal_stmt_session.h).
#include "interface/oxal_stmt_session.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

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

sword XAL_StmtJoin(XALStmt *st, XALSvcCtx *ctx) {
    XALSession *sess = ConnectedSession(ctx);
    if (!sess) return XAL_INVALID_HANDLE;
    if (!TakeSlot(sess, st)) return XAL_ERROR;
    HSTMT hstmt = nullptr;
    const RETCODE rc = MY_AllocStmt(sess->hdbc, &hstmt);
    if (rc != SQL_SUCCESS || !hstmt) {
        QLOG(ERROR, "%s: MY_AllocStmt failed, rc=%d\n", "XAL_StmtJoin", rc);
        LeaveSlotOf(sess, st);
        return rc != SQL_SUCCESS ? rc : XAL_ERROR;
    }
    st->hstmt = static_cast<StatementClass *>(hstmt);
    st->pSession = sess;
    st->pSvcCtx = ctx;
    if (sess->pEnv) st->pEnv = sess->pEnv;
    st->session_ended = 0;
    return XAL_SUCCESS;
}

XALPrepareSession::XALPrepareSession(XALStmt *st) : st_(st) {
    if (!st->hstmt && XALHandleIsLive(st->pEnv, XAL_HTYPE_ENV)) current_.emplace(st->pEnv, true, true);
    if (current_ && current_->get()) {
        ctx_ = current_->get();
    } else if (XALTakeHold(st->pSvcCtx, XAL_HTYPE_SVCCTX)) {
        ctx_ = st->pSvcCtx;
        held_ = true;
    }
    // Chosen, joined and given back under one hold of the context's lock
    // (the current context comes locked): the session is there to join, and
    // its end finds the statement in its slots only while the prepare holds
    // that lock, so never while this thread is inside a call on it.
    if (ctx_) pthread_mutex_lock(&ctx_->cs);
    if (current_ && current_->get()) {
        joined_ = XAL_StmtJoin(st, ctx_);
        borrowed_ = joined_ == XAL_SUCCESS && !current_->own();
    } else if (!st->hstmt) {
        joined_ = XAL_INVALID_HANDLE;
    }
}

XALPrepareSession::~XALPrepareSession() {
    if (borrowed_) {
        XAL_StmtLeave(st_);
        st_->pSvcCtx = nullptr;
    }
    if (ctx_) pthread_mutex_unlock(&ctx_->cs);
    if (held_) XALDropHold(ctx_);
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
            if (Free(to) && Free(from)) {
                if (!st->hstmt) {
                    if (XAL_StmtJoin(st, svchp) != XAL_SUCCESS) {
                        Report(errhp, kErrNoMemory, kNoMemory, "");
                        return XAL_ERROR;
                    }
                } else if (moves && Move(st, svchp, sess, errhp) != XAL_SUCCESS) {
                    return XAL_ERROR;
                }
                st->pSvcCtx = svchp;
                *sessp = sess;
                return XAL_SUCCESS;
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
