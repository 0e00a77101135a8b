// Transactions of a session: start, commit and rollback on the session's
// engine connection; two-phase and detached transactions are refused.
#include <cstdint>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "interface/oxal_int.h"
#include "statement/attributes.h"
#include "statement/prepare.h"

namespace {

constexpr int kNotImplemented = 733;
constexpr char kNotImplementedText[] = "feature not yet implemented";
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

sword TransStart(XALSvcCtx *svchp, ub4 flags) {
    XALLockGuard lock(&svchp->cs);
    XALSession *sess = nullptr;
    ConnectionClass *conn = SessionConnection(svchp, &sess);
    if (!conn) return XAL_ERROR;
    // The checks and the BEGIN are one step for other threads of the session.
    XALLockGuard connLock(&conn->cs);
    // Serializable wins when both kinds of flag are given.
    SQLULEN isolation = 0;
    if (flags & XAL_TRANS_SERIALIZABLE)
        isolation = SQL_TXN_SERIALIZABLE;
    else if (flags & kReadCommittedFlags)
        isolation = SQL_TXN_READ_COMMITTED;
    if (isolation != 0) {
        const RETCODE rc = MY_SetConnectOption(conn, SQL_TXN_ISOLATION, isolation);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    }
    const RETCODE rc = SetAutocommit(conn, 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return XAL_ERROR;
    if (CC_is_in_trans(conn)) {
        QLOG(ERROR, "%s: a transaction is already open\n", "XALTransStart");
        return XAL_ERROR;
    }
    return DBC_begin(conn) ? XAL_SUCCESS : XAL_ERROR;
}

// Commit or rollback, then autocommit back on: always after a rollback,
// after a commit only for a session whose AutoCommit is set.
sword TransEnd(XALSvcCtx *svchp, SQLUSMALLINT kind) {
    XALLockGuard lock(&svchp->cs);
    XALSession *sess = nullptr;
    ConnectionClass *conn = SessionConnection(svchp, &sess);
    if (!conn) return XAL_ERROR;
    const RETCODE rc = MY_Transact(nullptr, conn, kind);
    if (rc != SQL_SUCCESS) return rc;
    sess->isInWriteTransaction = 0;
    if (kind == kRollback || sess->AutoCommit) {
        XALLockGuard connLock(&conn->cs);
        const RETCODE ac = SetAutocommit(conn, 1);
        if (ac != SQL_SUCCESS && ac != SQL_SUCCESS_WITH_INFO) return XAL_ERROR;
    }
    return XAL_SUCCESS;
}

// The entry of commit and rollback: the arguments logged, the handle checked.
sword TransEndCall(const char *func, XALSvcCtx *svchp, XALError *errhp, ub4 flags, SQLUSMALLINT kind) {
    QLOG(DEBUG1, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, flags=%u\n", (void *)svchp, (void *)errhp, flags);
    const sword rc = XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) ? TransEnd(svchp, kind) : XAL_INVALID_HANDLE;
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

XALAPI sword XALTransStart(XALSvcCtx *svchp, XALError *errhp, uword timeout, ub4 flags) {
    QLOG(DEBUG1, "%s: entering...\n", "XALTransStart");
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, timeout=%u, flags=%u\n", (void *)svchp, (void *)errhp, timeout,
         flags);
    const sword rc = XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) ? TransStart(svchp, flags) : XAL_INVALID_HANDLE;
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
