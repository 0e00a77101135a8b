// Transactions of a session: start, commit and rollback on the session's
// engine connection; two-phase and detached transactions are refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "statement/attributes.h"
#include "statement/diagnostics.h"
#include "statement/prepare.h"

namespace {

constexpr int kNotImplemented = 733;
constexpr char kNotImplementedText[] = "feature not yet implemented";
constexpr int kErrNotConnected = 3114;
constexpr int kErrGeneral = 65001;
constexpr char kNotConnectedText[] = "Not connected to OmbrixDB";
constexpr char kLostTransactionText[] =
    "Not connected to OmbrixDB: the connection was lost inside a transaction, whose work is rolled back";
constexpr char kLostText[] = "Not connected to OmbrixDB: the connection was lost";
constexpr char kCommitUnconfirmedText[] =
    "Not connected to OmbrixDB: the connection was lost before the server confirmed the commit";
constexpr char kCommitNotKnownText[] = "whether the transaction was committed is not known";
constexpr char kSessionEndedText[] = "the server session of its transaction was ended";
constexpr char kStateComm[] = "08S01";
constexpr char kRolledBackText[] =
    "The transaction was rolled back after a statement in it failed: nothing was committed";
constexpr char kEndFailedText[] = "The transaction could not be ended";
constexpr char kStartFailedText[] = "The transaction could not be started";
constexpr char kAlreadyOpenText[] = "A transaction is already in progress: end it before starting another";
constexpr char kAlreadyOpenState[] = "25S02";
constexpr char kSessionBusyText[] =
    "The session is busy with another call's large-object work, in a transaction of its own until that call "
    "ends: nothing was done";
constexpr size_t kDiagMessageSize = 1024;
constexpr SQLUSMALLINT kCommit = 0;
constexpr SQLUSMALLINT kRollback = 1;
// Start flags that ask for read committed isolation.
constexpr ub4 kReadCommittedFlags = 0x100u | 0x200u;

// The engine connection of the context's session, or NULL when the context
// has no begun session. The caller holds the context's lock.
ConnectionClass *SessionConnection(XALSvcCtx *svchp, XALSession **sessp) {
    XALSession *sess = svchp->pSession;
    if (!XALHandleIsLive(sess, XAL_HTYPE_SESSION) || !sess->hdbc) return nullptr;
    *sessp = sess;
    return sess->hdbc;
}

RETCODE SetAutocommit(ConnectionClass *conn, intptr_t on) {
    return MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
}

// The engine connection's newest diagnostic onto the error handle, or
// `fallback` when the engine has none.
void ReportConnectionError(XALError *errhp, ConnectionClass *conn, const char *fallback) {
    SQLCHAR state[8] = {0};
    SQLCHAR msg[kDiagMessageSize] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    const bool read = conn->err_count > 0 &&
                      MY_GetDiagRec(SQL_HANDLE_DBC, conn, static_cast<SQLSMALLINT>(conn->err_count), state, &native,
                                    msg, sizeof msg, &len) == SQL_SUCCESS;
    InternalClearError(errhp);
    if (read)
        InternalSetError(errhp, XAL_ERRSRC_CONNECTION, conn, native, reinterpret_cast<const char *>(msg),
                         reinterpret_cast<const char *>(state));
    else
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, fallback, "HY000");
}

void ReportNotConnected(XALError *errhp, const char *text) {
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrNotConnected, text, kStateComm);
}

// Read under the connection's lock.
bool Down(const ConnectionClass *conn) {
    return !conn->sock || conn->status == CONN_DOWN || conn->status == CONN_NOT_CONNECTED;
}

// Whether the application's transaction is open on conn, or was lost
// before without the application ending it. The caller holds conn->cs.
bool HoldsTransaction(const ConnectionClass *conn) {
    return conn->transaction_lost || (CC_is_in_trans(conn) && !CC_is_in_autocommit(conn));
}

// Why the connection was found lost: its newest diagnostic as " (state:
// text)", or "" when it recorded none. The caller holds conn->cs.
void LossCause(ConnectionClass *conn, char *buf, size_t size) {
    buf[0] = '\0';
    SQLCHAR state[8] = {0};
    SQLCHAR msg[kDiagMessageSize] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (conn->err_count > 0 && MY_GetDiagRec(SQL_HANDLE_DBC, conn, static_cast<SQLSMALLINT>(conn->err_count), state,
                                             &native, msg, sizeof msg, &len) == SQL_SUCCESS)
        snprintf(buf, size, " (%s: %s)", reinterpret_cast<const char *>(state), reinterpret_cast<const char *>(msg));
}

// 3114 on a connection this call found lost, as an execute reports it: the
// transaction gone with it (openBefore), a commit whose outcome is not
// known (sent before the loss was seen), or the connection alone; with the
// cause the connection gave.
void ReportFoundLoss(XALError *errhp, SQLUSMALLINT kind, bool openBefore, bool foundBefore, const char *cause) {
    if (!errhp) return;
    char text[kDiagMessageSize + 512];
    if (kind == kCommit && openBefore && !foundBefore)
        snprintf(text, sizeof text, "%s%s: %s", kCommitUnconfirmedText, cause, kCommitNotKnownText);
    else
        snprintf(text, sizeof text, "%s%s", openBefore ? kLostTransactionText : kLostText, cause);
    ReportNotConnected(errhp, text);
}

// A refusal or failure of the start goes onto the error handle (when one is
// given) with its reason.
sword TransStart(XALSvcCtx *svchp, XALError *errhp, ub4 flags) {
    XALLockGuard lock(&svchp->cs);
    XALSession *sess = nullptr;
    ConnectionClass *conn = SessionConnection(svchp, &sess);
    if (!conn) {
        if (errhp) ReportNotConnected(errhp, kNotConnectedText);
        return XAL_ERROR;
    }
    if (!XAL_SessionFree(conn, errhp)) return XAL_ERROR;
    // The checks and the BEGIN are one step for other threads of the session.
    XALLockGuard connLock(&conn->cs);
    // The connection's records of earlier calls are not this call's reason.
    DBC_clear_error(conn);
    // A transaction lost with the session's end is still the application's
    // to end, as an open one would be.
    if (XAL_RefuseForGoneTransaction(svchp, errhp)) return XAL_ERROR;
    const bool wasUp = !Down(conn);
    // A transaction the application has open is refused before anything
    // changes; one autocommit keeps open for itself (a forward cursor's) is
    // committed by switching autocommit off.
    if (CC_is_in_trans(conn) && !CC_is_in_autocommit(conn)) {
        QLOG(ERROR, "%s: a transaction is already open\n", "XALTransStart");
        if (errhp) {
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kAlreadyOpenText, kAlreadyOpenState);
        }
        return XAL_ERROR;
    }
    const bool autocommit = CC_is_in_autocommit(conn);
    RETCODE rc = SetAutocommit(conn, 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        if (errhp) ReportConnectionError(errhp, conn, kStartFailedText);
        return XAL_ERROR;
    }
    // Serializable wins when both kinds of flag are given. The isolation is
    // set with no transaction open; a refused one leaves the session as it
    // was before the call.
    SQLULEN isolation = 0;
    if (flags & XAL_TRANS_SERIALIZABLE)
        isolation = SQL_TXN_SERIALIZABLE;
    else if (flags & kReadCommittedFlags)
        isolation = SQL_TXN_READ_COMMITTED;
    if (isolation != 0) {
        rc = MY_SetConnectOption(conn, SQL_TXN_ISOLATION, isolation);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            if (errhp) ReportConnectionError(errhp, conn, kStartFailedText);
            if (autocommit) SetAutocommit(conn, 1);
            return XAL_ERROR;
        }
    }
    // The application starts afresh: a transaction lost before is over.
    conn->transaction_lost = 0;
    if (DBC_begin(conn)) return XAL_SUCCESS;
    if (errhp && Down(conn)) {
        // As an execute says it: the connection was lost, by this call or
        // before it.
        char cause[kDiagMessageSize + 16];
        LossCause(conn, cause, sizeof cause);
        if (wasUp)
            ReportFoundLoss(errhp, kCommit, false, true, cause);
        else
            ReportNotConnected(errhp, kNotConnectedText);
    } else if (errhp) {
        ReportConnectionError(errhp, conn, kStartFailedText);
    }
    // A refused BEGIN leaves the session in the mode it had.
    if (autocommit && !CC_is_in_trans(conn)) SetAutocommit(conn, 1);
    return XAL_ERROR;
}

// A dispatch session's reads on its other connections may have opened a
// (read) transaction there outside autocommit: the session's commit or
// rollback ends those too, after the master's, and leaves them in the
// session's mode. What they read is all they did: a failure to end one is
// only logged. The caller holds the context's lock, under which the chain
// stays as it is.
void EndOtherTransactions(XALSession *sess, ConnectionClass *master, SQLUSMALLINT kind) {
    for (ConnectionClass *c = sess->hdbc; c; c = c->nextConnection) {
        if (c == master) continue;
        XALLockGuard connLock(&c->cs);
        const bool down = !c->sock || c->status == CONN_DOWN || c->status == CONN_NOT_CONNECTED;
        if (!down && CC_is_in_trans(c)) {
            DBC_clear_error(c);
            if (MY_Transact(nullptr, c, kind) != SQL_SUCCESS)
                QLOG(WARNING, "%s: the transaction on %s could not be ended\n", "XALTransCommit/Rollback",
                     c->connInfo.server);
        }
        if (kind == kRollback || sess->AutoCommit) SetAutocommit(c, 1);
    }
}

// Commit or rollback, then autocommit back on: always after a rollback,
// after a commit only for a session whose AutoCommit is set. A commit fails
// (3114) on a connection that is down or whose transaction was lost with an
// earlier session on it: what the transaction did is gone.
sword EndMasterTransaction(XALSession *sess, ConnectionClass *conn, XALError *errhp, SQLUSMALLINT kind) {
    // The look at the connection and the end are one step for other threads
    // of the session.
    XALLockGuard connLock(&conn->cs);
    DBC_clear_error(conn);
    // Work a released direct-path context took with its transaction: the
    // commit reports it; a rollback would not have kept it anyway.
    if (XAL_TakeLoadLoss(sess, conn, kind == kCommit ? errhp : nullptr) && kind == kCommit) return XAL_ERROR;
    const bool lost = conn->transaction_lost == DBC_TRANS_LOST_SESSION;
    const bool down = !conn->sock || conn->status == CONN_DOWN || conn->status == CONN_NOT_CONNECTED;
    if (kind == kCommit && down && !lost) {
        if (errhp) ReportNotConnected(errhp, kNotConnectedText);
        return XAL_ERROR;
    }
    // A direct-path load's rows in a transaction this commit does not keep
    // (lost before, or refused by the server now) were not kept either,
    // whatever its finish is asked later.
    const bool lost_before = kind == kCommit && conn->transaction_lost;
    const bool open = CC_is_in_trans(conn);
    const uint64_t serial = conn->trans_serial;
    if (lost_before) XAL_NoteLostLoadTransaction(sess, conn);
    const sword rc = XAL_FinishTransaction(sess, conn, errhp, kind);
    if (kind == kCommit && !lost_before && rc != XAL_SUCCESS && open && conn->trans_serial != serial && conn->sock &&
        conn->status != CONN_DOWN)
        XAL_NoteLostLoadTransaction(sess, conn, serial);
    return rc;
}

// The end of the application's transaction lost with the end of the
// context's session: it fails with the loss and ends it. On a session begun
// since (`replaced`), what ran on the new server session since (nothing of
// the application's: its statements were refused) is rolled back and the
// session goes back to its own mode. The caller holds the context's lock.
sword EndGoneTransaction(XALSvcCtx *svchp, XALSession *sess, ConnectionClass *conn, XALError *errhp,
                         SQLUSMALLINT kind) {
    const char how = XAL_ContextTransactionGone(svchp);
    if (how == XAL_CTX_TXN_REPLACED && conn) {
        XALLockGuard connLock(&conn->cs);
        DBC_clear_error(conn);
        DBC_drop_lost_transaction(conn);
        XAL_AfterTransactionEnd(sess, conn, kind);
    }
    XAL_ReportTransactionGone(errhp, how);
    XAL_SetContextTransactionGone(svchp, 0);
    return XAL_ERROR;
}

sword TransEnd(XALSvcCtx *svchp, XALError *errhp, SQLUSMALLINT kind) {
    XALLockGuard lock(&svchp->cs);
    XALSession *sess = nullptr;
    ConnectionClass *conn = SessionConnection(svchp, &sess);
    if (conn && !XAL_SessionFree(conn, errhp)) return XAL_ERROR;
    // A transaction lost with the end of the context's session: its end is
    // told the loss, and ends it.
    if (XAL_ContextTransactionGone(svchp)) {
        EndGoneTransaction(svchp, sess, conn, errhp, kind);
        if (conn && conn->nextConnection) EndOtherTransactions(sess, conn, kind);
        return XAL_ERROR;
    }
    if (!conn) {
        if (errhp) ReportNotConnected(errhp, kNotConnectedText);
        return XAL_ERROR;
    }
    // A server that went away while the connection was idle is seen before
    // anything is sent: the transaction is known lost, not committed.
    bool wasUp, openBefore, foundBefore;
    char cause[kDiagMessageSize + 16] = "";
    {
        XALLockGuard connLock(&conn->cs);
        wasUp = !Down(conn);
        openBefore = HoldsTransaction(conn);
    }
    if (wasUp) XAL_NoticeClosedPeer(conn);
    {
        XALLockGuard connLock(&conn->cs);
        foundBefore = wasUp && Down(conn);
        if (foundBefore) LossCause(conn, cause, sizeof cause);
    }
    sword rc = EndMasterTransaction(sess, conn, errhp, kind);
    {
        // The loss this call found is reported as an execute reports it,
        // never with the socket's own number.
        XALLockGuard connLock(&conn->cs);
        if (wasUp && Down(conn)) {
            if (!foundBefore) LossCause(conn, cause, sizeof cause);
            ReportFoundLoss(errhp, kind, openBefore, foundBefore, cause);
            rc = XAL_ERROR;
        }
    }
    if (conn->nextConnection) EndOtherTransactions(sess, conn, kind);
    return rc;
}

// The entry of commit and rollback: the arguments logged, the handle checked.
sword TransEndCall(const char *func, XALSvcCtx *svchp, XALError *errhp, ub4 flags, SQLUSMALLINT kind) {
    QLOG(DEBUG1, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, flags=%u\n", (void *)svchp, (void *)errhp, flags);
    if (!XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX)) {
        QLOG(DEBUG1, "%s: returning %d\n", func, XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    // The error handle is optional: without one the diagnostics stay on the
    // engine connection.
    const sword rc = TransEnd(svchp, XALHandleIsLive(errhp, XAL_HTYPE_ERROR) ? errhp : nullptr, kind);
    QLOG(DEBUG1, "%s: returning %d\n", func, rc);
    return rc;
}

sword Unsupported(const char *func, XALSvcCtx *svchp, XALError *errhp) {
    QLOG(DEBUG1, "%s: entering...\n", func);
    if (!XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) || !XALHandleIsLive(errhp, XAL_HTYPE_ERROR)) {
        QLOG(DEBUG1, "%s: returning %d\n", func, XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kNotImplemented, kNotImplementedText, "");
    QLOG(DEBUG1, "%s: returning %d\n", func, XAL_ERROR);
    return XAL_ERROR;
}

}  // namespace

bool XAL_SessionFree(ConnectionClass *conn, XALError *errhp) {
    if (!DBC_busy_with_own_work(conn)) return true;
    QLOG(ERROR, "conn=%p: refused, the session is held for another call's own work\n", (void *)conn);
    XAL_ReportSessionBusy(errhp);
    return false;
}

void XAL_ReportSessionBusy(XALError *errhp) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kSessionBusyText, "HY000");
}

void XAL_ReportLostTransaction(XALError *errhp, char why) {
    if (!errhp) return;
    if (why == DBC_TRANS_LOST_SESSION) {
        ReportNotConnected(errhp, kLostTransactionText);
        return;
    }
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kRolledBackText, "25S03");
}

void XAL_ReportTransactionGone(XALError *errhp, char how) {
    if (!errhp) return;
    char text[512];
    snprintf(text, sizeof text, "%s (%s: %s)", kLostTransactionText, kStateComm,
             how == XAL_CTX_TXN_REPLACED ? kXALSessionReplacedText : kSessionEndedText);
    ReportNotConnected(errhp, text);
}

bool XAL_RefuseForGoneTransaction(const XALSvcCtx *ctx, XALError *errhp) {
    const char how = XAL_ContextTransactionGone(ctx);
    if (!how) return false;
    QLOG(ERROR, "svchp=%p: refused, the transaction was lost with the end of the context's session\n",
         (const void *)ctx);
    XAL_ReportTransactionGone(errhp, how);
    return true;
}

void XAL_ReportTransactionEndFailure(XALError *errhp, ConnectionClass *conn, char why) {
    if (!errhp) return;
    if (why)
        XAL_ReportLostTransaction(errhp, why);
    else
        ReportConnectionError(errhp, conn, kEndFailedText);
}

RETCODE XAL_AfterTransactionEnd(XALSession *sess, ConnectionClass *conn, SQLUSMALLINT kind) {
    // The connection's lock is held here, and a pick on another thread of
    // the session reads the flag under the session's lock: atomic, as that
    // lock cannot be taken after the connection's.
    __atomic_store_n(&sess->isInWriteTransaction, 0, __ATOMIC_RELAXED);
    if (kind == kRollback || sess->AutoCommit) return SetAutocommit(conn, 1);
    return SQL_SUCCESS;
}

RETCODE XAL_EndTransaction(ConnectionClass *conn, XALError *errhp, SQLUSMALLINT kind) {
    const char why = conn->transaction_lost;
    const RETCODE rc = MY_Transact(nullptr, conn, kind);
    if (rc != SQL_SUCCESS) XAL_ReportTransactionEndFailure(errhp, conn, why);
    return rc;
}

sword XAL_FinishTransaction(XALSession *sess, ConnectionClass *conn, XALError *errhp, SQLUSMALLINT kind) {
    const RETCODE rc = XAL_EndTransaction(conn, errhp, kind);
    // An end the server answered is the transaction's end even when it
    // failed (a refused commit rolled it back), as is the end of one lost
    // before: the session goes back to its own mode either way. Only an end
    // that left the transaction open leaves the session as it was.
    if (rc != SQL_SUCCESS && CC_is_in_trans(conn) && !conn->transaction_lost) return XAL_ERROR;
    const RETCODE ac = XAL_AfterTransactionEnd(sess, conn, kind);
    if (rc != SQL_SUCCESS) return XAL_ERROR;
    if (ac != SQL_SUCCESS && ac != SQL_SUCCESS_WITH_INFO) {
        // The transaction did end: only the session's mode after it failed.
        if (errhp)
            ReportConnectionError(errhp, conn, "The transaction ended, but autocommit could not be switched on again");
        return XAL_ERROR;
    }
    return XAL_SUCCESS;
}

XALAPI sword XALTransStart(XALSvcCtx *svchp, XALError *errhp, uword timeout, ub4 flags) {
    QLOG(DEBUG1, "%s: entering...\n", "XALTransStart");
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, timeout=%u, flags=%u\n", (void *)svchp, (void *)errhp, timeout,
         flags);
    if (!XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX)) {
        QLOG(DEBUG1, "%s: returning %d\n", "XALTransStart", XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    XAL_NoteContextCaller(svchp);
    const sword rc = TransStart(svchp, XALHandleIsLive(errhp, XAL_HTYPE_ERROR) ? errhp : nullptr, flags);
    QLOG(DEBUG1, "%s: returning %d\n", "XALTransStart", rc);
    return rc;
}

XALAPI sword XALTransCommit(XALSvcCtx *svchp, XALError *errhp, ub4 flags) {
    return TransEndCall("XALTransCommit", svchp, errhp, flags, kCommit);
}

XALAPI sword XALTransRollback(XALSvcCtx *svchp, XALError *errhp, ub4 flags) {
    return TransEndCall("XALTransRollback", svchp, errhp, flags, kRollback);
}

XALAPI sword XALTransPrepare(XALSvcCtx *svchp, XALError *errhp, ub4 flags) {
    (void)flags;
    return Unsupported("XALTransPrepare", svchp, errhp);
}

XALAPI sword XALTransDetach(XALSvcCtx *svchp, XALError *errhp, ub4 flags) {
    (void)flags;
    return Unsupported("XALTransDetach", svchp, errhp);
}
