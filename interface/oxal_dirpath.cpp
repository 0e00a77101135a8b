// Direct-path loading: column arrays converted into COPY streams and sent
// with a COPY ... FROM STDIN exchange of the library's own on the session's
// engine connection.
//
// A load runs in a transaction: when none is open, its first stream begins
// one through the engine (autocommit off, as XALTransStart does), and
// XALDirPathFinish commits it. A stream the server refuses rolls back the
// transaction it was sent in, so nothing of a failed load is ever committed;
// when that was the application's own transaction, its commit then reports
// the loss. The transaction a load began is the load's only while it is the
// one open (the application may end it, and start its own): the load rolls
// back no transaction but that one and the one its stream went into.
// Statements the session runs while it is open run in it and share its fate;
// when it is rolled back with them in it, the refusal says so (25S03), and
// the session's next commit fails as after any lost transaction.
//
// A load whose stream failed, or whose rows were found gone with their
// transaction or their server session, is failed: nothing more is sent for
// it, and its later calls fail with the reason, XALDirPathFinish too (a
// finish that reported success would report a part of the load, or none of
// it, as the whole). That finish ends the load; asked again, with nothing
// loaded since, it answers the same, and the context's next stream begins
// another load.
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/connection.h"
#include "connection/extended.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/options.h"
#include "connection/query.h"
#include "connection/reply.h"
#include "connection/socket.h"
#include "interface/oxal_dirpath_codec.h"
#include "interface/oxal_int.h"
#include "statement/attributes.h"
#include "statement/columninfo.h"
#include "statement/qresult.h"

namespace {

constexpr int kErrGeneral = 65001;
constexpr char kStateGeneral[] = "HY000";
constexpr int kErrNotConnected = 3114;
constexpr char kNotConnectedText[] = "Not connected to OmbrixDB";
constexpr char kStateComm[] = "08S01";
constexpr int kErrNoTable = 942;
constexpr int kErrProtocolChar = 65000;
constexpr int kErrNoMemory = 1019;
constexpr char kNoMemoryText[] = " unable to allocate memory in the user side";
constexpr char kStateNoMemory[] = "HY001";
constexpr char kStateLost[] = "25S03";
constexpr char kRolledBackLoadText[] =
    "The load's rows were not kept: the transaction its streams went into was rolled back (%s: %s)";
constexpr char kLostLoadText[] =
    "Not connected to OmbrixDB: the load's rows were not kept, the connection was lost with the transaction its "
    "streams went into (%s: %s)";
constexpr char kUnconfirmedLoadText[] =
    "Not connected to OmbrixDB: the connection was lost before the server confirmed the load's commit (%s: %s): "
    "whether its rows were kept is not known";
constexpr char kLostElsewhereText[] =
    "the transaction was rolled back with another stream or statement in it that failed";
constexpr const char *kSessionReplacedText = kXALSessionReplacedText;
constexpr char kSharedLostText[] =
    "The load's transaction was rolled back with the statements run in it since the load began it: nothing of "
    "them was committed";
constexpr SQLUSMALLINT kCommit = 0;
constexpr SQLUSMALLINT kRollback = 1;
// Largest CopyData body sent: a stream above it goes in several messages.
constexpr size_t kMaxCopyData = 64u << 20;
// Most columns a binary row can announce (its field count is an int16).
constexpr ub2 kMaxBinaryColumns = INT16_MAX;

XALError *LiveError(XALError *errhp) { return XALHandleIsLive(errhp, XAL_HTYPE_ERROR) ? errhp : nullptr; }

// A refusal of the call: one record, 65001 with the text.
OMBRIX_PRINTF_FORMAT(3, 4) void Refuse(XALError *errhp, const char *func, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    QLOG(ERROR, "%s: %s\n", func, text);
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, text, kStateGeneral);
}

// A call that ran out of memory (nothing thrown leaves the interface).
sword ReportNoMemory(XALError *errhp) {
    if (errhp) {
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrNoMemory, kNoMemoryText, kStateNoMemory);
    }
    return XAL_ERROR;
}

void ReportNotConnected(XALError *errhp) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrNotConnected, kNotConnectedText, kStateComm);
}

void SetCause(XALLoadFailure *cause, const char *state, const char *text) {
    if (!cause) return;
    snprintf(cause->sqlstate, sizeof cause->sqlstate, "%s", state && *state ? state : kStateGeneral);
    snprintf(cause->text, sizeof cause->text, "%s", text ? text : "");
}

// ReportNotConnected, and the same as the cause of the load's failure.
void ReportNotConnected(XALError *errhp, XALLoadFailure *cause) {
    ReportNotConnected(errhp);
    SetCause(cause, kStateComm, kNotConnectedText);
}

// The load failed (the first reason is kept): its later calls fail with
// this reason. Its streams are no longer under way.
void FailLoad(XALDirPathCtx *ctx, XALLoadFailure::Kind kind, const char *state, const char *text) {
    ctx->load_in = {};
    if (ctx->load_failed) return;
    ctx->load_failed = true;
    ctx->load_failure.kind = kind;
    SetCause(&ctx->load_failure, state, text);
}

// The record of a failed load: what went with its rows and why.
void ReportFailedLoad(XALError *errhp, const XALDirPathCtx *ctx) {
    if (!errhp) return;
    const XALLoadFailure &f = ctx->load_failure;
    char text[sizeof f.text + 512];
    const bool rolled_back = f.kind == XALLoadFailure::RolledBack;
    if (rolled_back)
        snprintf(text, sizeof text, kRolledBackLoadText, f.sqlstate, f.text);
    else if (f.kind == XALLoadFailure::CommitUnconfirmed)
        snprintf(text, sizeof text, kUnconfirmedLoadText, f.sqlstate, f.text);
    else
        snprintf(text, sizeof text, kLostLoadText, f.sqlstate, f.text);
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, rolled_back ? kErrGeneral : kErrNotConnected, text,
                     rolled_back ? kStateLost : kStateComm);
}

sword Return(const char *func, sword rc) {
    QLOG(DEBUG1, "%s: returning %d\n", func, rc);
    return rc;
}

// The described columns of a context (nCols of them); NULL with the refusal
// recorded when it has none, or fewer descriptions than columns.
const XALParam *ContextColumns(const XALDirPathCtx *ctx, XALError *errhp, const char *func) {
    const XALParam *list = ctx->pCols;
    if (ctx->nCols == 0 || !list || !list->sublist || list->count < ctx->nCols) {
        Refuse(errhp, func, "The direct-path context has no columns described (%u columns, %u descriptions)",
               static_cast<unsigned>(ctx->nCols), list && list->sublist ? static_cast<unsigned>(list->count) : 0u);
        return nullptr;
    }
    return list->sublist;
}

constexpr char kNoOwnContextText[] =
    "The direct-path context was prepared without a service context, and this thread has no service context of "
    "its own: the load would run on another thread's session, inside its transaction. Prepare the context with "
    "the service context the load goes to";

// The service context of the context's load under way, else the one the
// context was prepared on, or, when it was given none, the calling thread's
// current one of its environment (held in `current`); NULL when that is
// gone or there is none. A thread that made no context under the
// environment has no current one of its own: a load there is not run on
// another thread's session (its rows, and that thread's work, would share a
// transaction neither thread ends knowingly); *foreign is then set.
XALSvcCtx *CurrentServiceContext(const XALDirPathCtx *ctx, std::optional<XALCurrentContext> &current,
                                 bool *foreign = nullptr) {
    if ((ctx->load_began.conn || ctx->load_joined.conn) && ctx->load_svc)
        return XALHandleIsLive(ctx->load_svc, XAL_HTYPE_SVCCTX) ? ctx->load_svc : nullptr;
    if (ctx->pSvcCtx) return XALHandleIsLive(ctx->pSvcCtx, XAL_HTYPE_SVCCTX) ? ctx->pSvcCtx : nullptr;
    XALEnv *env = XALHandleIsLive(ctx->pEnv, XAL_HTYPE_ENV) ? ctx->pEnv : nullptr;
    if (!env) return nullptr;
    current.emplace(env, true);
    if (foreign && current->get() && !current->own()) {
        *foreign = true;
        return nullptr;
    }
    return current->get();
}

// The engine connection of a service context's begun session. The caller
// holds the context's lock.
ConnectionClass *SessionConnection(XALSvcCtx *svc, XALSession **sessp) {
    XALSession *sess = svc->pSession;
    if (!XALHandleIsLive(sess, XAL_HTYPE_SESSION) || !sess->hdbc) return nullptr;
    *sessp = sess;
    return sess->hdbc;
}

// The connection a load call works on: the begun session of the context's
// service context, whose connection's lock it holds for the call. The
// service context is locked only to find it and to count the call on the
// session (which is not ended while counted), never while the connection's
// lock is awaited: the interrupt (XALCloseSvcSocket) and the session's other
// calls reach the context while a load, or a statement, holds the
// connection. `conn` is null, the reason reported, when there is no such
// connection or another call of the session holds it for its own work.
class LoadConnection {
public:
    // writes: the call sends rows; a dispatch session then keeps its reads
    // on the master while that transaction is open, where they see them.
    LoadConnection(const XALDirPathCtx *ctx, XALError *errhp, bool writes = false) {
        std::optional<XALCurrentContext> current;
        bool foreign = false;
        XALSvcCtx *svc = CurrentServiceContext(ctx, current, &foreign);
        if (foreign) {
            Refuse(errhp, "XALDirPathLoadStream", "%s", kNoOwnContextText);
            busy = true;
            return;
        }
        if (!svc) {
            ReportNotConnected(errhp);
            return;
        }
        {
            XALLockGuard svcLock(&svc->cs);
            XALSession *found = nullptr;
            ConnectionClass *c = SessionConnection(svc, &found);
            if (!c) {
                ReportNotConnected(errhp);
                return;
            }
            if (!XAL_SessionFree(c, errhp)) {
                busy = true;
                return;
            }
            __atomic_add_fetch(&found->dirpath_calls, 1, __ATOMIC_ACQ_REL);
            if (writes && found->UseDispatch) __atomic_store_n(&found->isInWriteTransaction, 1, __ATOMIC_RELAXED);
            this->svc = svc;
            sess = found;
            conn = c;
        }
        lock_.emplace(conn);
    }
    ~LoadConnection() {
        lock_.reset();
        if (sess) __atomic_sub_fetch(&sess->dirpath_calls, 1, __ATOMIC_ACQ_REL);
    }
    LoadConnection(const LoadConnection &) = delete;
    LoadConnection &operator=(const LoadConnection &) = delete;
    XALSvcCtx *svc = nullptr;
    XALSession *sess = nullptr;
    ConnectionClass *conn = nullptr;
    // No connection, the refusal on errhp: another call of the session holds
    // it for its own work, or the calling thread has no context of its own.
    bool busy = false;

private:
    std::optional<DBC_Lock> lock_;
};

bool ConnectionDown(const ConnectionClass *conn) {
    return !conn->sock || conn->status == CONN_DOWN || conn->status == CONN_NOT_CONNECTED;
}

// A call of a load that found no connection to work on: a failed load says
// so whatever became of its session; the reason the connection was not
// found is on errhp otherwise.
sword NoLoadConnection(const XALDirPathCtx *ctx, const LoadConnection &on, XALError *errhp) {
    if (!on.busy && ctx->load_failed) ReportFailedLoad(errhp, ctx);
    return XAL_ERROR;
}

// The character set text values are written in: the session's client
// encoding, or the library's default before any session. Read whole, without
// waiting for an exchange under way on the connection; the service
// context's lock keeps the session from ending meanwhile.
int StreamCharacterSet(const XALDirPathCtx *ctx) {
    std::optional<XALCurrentContext> current;
    XALSvcCtx *svc = CurrentServiceContext(ctx, current);
    if (svc) {
        XALLockGuard lock(&svc->cs);
        XALSession *sess = nullptr;
        if (ConnectionClass *conn = SessionConnection(svc, &sess)) return DBC_client_ccsc(conn);
    }
    return OB_CS_code(get_env_encoding());
}

// The newest diagnostic of conn onto the error handle (and as the cause of
// the load's failure, when one is asked for), or `fallback`.
void ReportConnectionError(XALError *errhp, ConnectionClass *conn, const char *fallback,
                           XALLoadFailure *cause = nullptr) {
    if (!errhp && !cause) return;
    int32_t number = 0;
    char *message = nullptr, *state = nullptr;
    if (conn->err_count > 0 && DBC_get_error(conn, &number, &message, &state, conn->err_count)) {
        SetCause(cause, state, message);
        if (!errhp) return;
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_CONNECTION, conn, number, message, state);
        return;
    }
    SetCause(cause, kStateGeneral, fallback);
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, fallback, kStateGeneral);
}

RETCODE SetAutocommit(ConnectionClass *conn, intptr_t on) {
    return MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
}

// Whether t began in the server session conn is in now.
bool SameServerSession(const XALLoadTransaction &t, const ConnectionClass *conn) {
    return t.conn == conn && t.be_pid == conn->be_pid && t.be_key == conn->be_key;
}

bool SameLoadTransaction(const XALLoadTransaction &a, const XALLoadTransaction &b) {
    return a.conn == b.conn && a.serial == b.serial && a.be_pid == b.be_pid && a.be_key == b.be_key;
}

// Whether the connection's lost-transaction mark tells the loss of t: t
// ended with the rollback, or the lost server session, that set it, and no
// other transaction of the connection ended since (a lost session counts
// two ends: its transaction's and the socket's).
bool LostWith(const XALLoadTransaction &t, const ConnectionClass *conn) {
    if (!conn->transaction_lost || !SameServerSession(t, conn)) return false;
    const uint64_t ends = conn->transaction_lost == DBC_TRANS_LOST_SESSION ? 2 : 1;
    return conn->trans_serial == t.serial + ends;
}

// The context's mark dropped, and the session's when it is the same one.
void ForgetLoadTransaction(XALDirPathCtx *ctx, XALSession *sess) {
    if (sess && SameLoadTransaction(sess->load_transaction, ctx->load_began)) sess->load_transaction = {};
    ctx->load_began = {};
    ctx->load_shared = false;
}

// A transaction for the load: the application's open one, or one begun now
// (a transaction autocommit keeps open for its own cursors is committed by
// switching autocommit off first), which the context and the session then
// mark as the load's. False with the reason on errhp. The caller holds
// conn's lock.
bool BeginLoadTransaction(XALDirPathCtx *ctx, XALSession *sess, ConnectionClass *conn, XALError *errhp,
                          XALLoadFailure *cause) {
    if (CC_is_in_trans(conn) && !CC_is_in_autocommit(conn)) return true;
    const bool autocommit = CC_is_in_autocommit(conn);
    RETCODE rc = SetAutocommit(conn, 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        ReportConnectionError(errhp, conn, "The load's transaction could not be started", cause);
        return false;
    }
    conn->transaction_lost = 0;
    if (DBC_begin(conn)) {
        ctx->load_began = {conn, conn->trans_serial, conn->be_pid, conn->be_key, autocommit};
        ctx->load_shared = false;
        sess->load_transaction = ctx->load_began;
        return true;
    }
    ReportConnectionError(errhp, conn, "The load's transaction could not be started", cause);
    if (autocommit && !CC_is_in_trans(conn)) SetAutocommit(conn, 1);
    return false;
}

// The session's open transaction rolled back and marked lost, so that its
// next commit fails: what ran in it was not only the load's. The session
// stays out of autocommit until the application ends the transaction (but
// see RollBackLostLoadTransaction).
void RollBackSharedTransaction(ConnectionClass *conn) {
    if (ConnectionDown(conn) || !CC_is_in_trans(conn)) return;
    // Whatever the server's version: the load's rows are in it.
    DBC_abort_own(conn);
    if (!conn->transaction_lost) conn->transaction_lost = DBC_TRANS_ROLLED_BACK;
}

// A load transaction `t`, with other work in it, rolled back; the session
// notes it lost, for the contexts whose streams went into it. In a session
// the load took out of autocommit, autocommit is back on (nobody commits
// there: what ran next would be lost too), and true tells the caller to
// report the loss, which no commit will; otherwise the loss stays marked for
// the application's next commit. t is a copy: the session's own mark of it
// is dropped here. The caller holds conn's lock.
bool RollBackLostLoadTransaction(XALSession *sess, ConnectionClass *conn, const XALLoadTransaction t) {
    RollBackSharedTransaction(conn);
    sess->load_lost = t;
    if (sess->load_transaction.conn && SameLoadTransaction(sess->load_transaction, t)) sess->load_transaction = {};
    if (!t.autocommit) return false;
    XAL_AfterTransactionEnd(sess, conn, kRollback);
    return true;
}

// The load's own transaction rolled back, by a refused stream or by the
// context's release. When nothing but the load ran in it, it ends as
// XALTransRollback ends one; when other statements ran in it (shared), as
// above: true when the caller reports the loss. The caller holds conn's
// lock.
bool RollBackLoadTransaction(XALDirPathCtx *ctx, XALSession *sess, ConnectionClass *conn, bool shared) {
    const XALLoadTransaction began = ctx->load_began;
    ForgetLoadTransaction(ctx, sess);
    if (!shared || ConnectionDown(conn)) {
        XAL_FinishTransaction(sess, conn, nullptr, kRollback);
        return false;
    }
    return RollBackLostLoadTransaction(sess, conn, began);
}

// Whether a load transaction ctx's streams went into (its own, or another
// context's) was rolled back with other work in it by another context; the
// records are dropped once told, or once their transaction ended otherwise.
// The caller holds conn's lock.
bool LoadLostElsewhere(XALDirPathCtx *ctx, XALSession *sess, const ConnectionClass *conn) {
    bool lost = ctx->load_in.conn && SameLoadTransaction(ctx->load_in, sess->load_lost);
    if (ctx->load_began.conn && SameLoadTransaction(ctx->load_began, sess->load_lost)) {
        ForgetLoadTransaction(ctx, sess);
        lost = true;
    }
    if (ctx->load_joined.conn) {
        lost = lost || SameLoadTransaction(ctx->load_joined, sess->load_lost);
        if (lost || !XAL_IsOpenLoadTransaction(&ctx->load_joined, conn)) ctx->load_joined = {};
    }
    return lost;
}

// Whether the load under way began, joined or sent its streams into its
// transaction in another server session than conn's: the session was ended
// under it (its rows went with it), or another session was set on its
// service context. Its marks are then dropped. The caller holds conn's lock.
bool LoadOfAnotherSession(XALDirPathCtx *ctx, XALSession *sess, const ConnectionClass *conn) {
    if ((!ctx->load_began.conn || SameServerSession(ctx->load_began, conn)) &&
        (!ctx->load_joined.conn || SameServerSession(ctx->load_joined, conn)) &&
        (!ctx->load_in.conn || ctx->load_in.conn != conn || SameServerSession(ctx->load_in, conn)))
        return false;
    ForgetLoadTransaction(ctx, sess);
    ctx->load_joined = {};
    return true;
}

// Whether the load still stands before a call of it works on conn: false,
// with the failed load's record on errhp, when it failed before or this
// finds its streams gone (their server session ended, their transaction
// rolled back or lost with the connection), which fails it now. A
// transaction of its streams that the application ended (committed or
// rolled back) is no longer the load's: nothing of the load is under way
// then. The caller holds conn's lock.
bool LoadStands(XALDirPathCtx *ctx, XALSession *sess, ConnectionClass *conn, XALError *errhp) {
    if (LoadOfAnotherSession(ctx, sess, conn)) {
        FailLoad(ctx, XALLoadFailure::Lost, kStateComm, kSessionReplacedText);
    } else if (LoadLostElsewhere(ctx, sess, conn)) {
        FailLoad(ctx, XALLoadFailure::RolledBack, kStateLost, kLostElsewhereText);
    } else if (ctx->load_in.conn && !XAL_IsOpenLoadTransaction(&ctx->load_in, conn)) {
        // A mark of a later transaction (the application's own, after it
        // ended the load's) is no loss of the load's rows.
        if (ctx->load_in.conn != conn || !LostWith(ctx->load_in, conn))
            ctx->load_in = {};  // streams of another session's, or ended by the application
        else if (conn->transaction_lost == DBC_TRANS_LOST_SESSION)
            FailLoad(ctx, XALLoadFailure::Lost, kStateComm, kNotConnectedText);
        else
            FailLoad(ctx, XALLoadFailure::RolledBack, kStateLost,
                     "the transaction was rolled back after a statement in it failed");
    }
    if (!ctx->load_failed) return true;
    ReportFailedLoad(errhp, ctx);
    return false;
}

// After a refused stream: the transaction it went into is rolled back. The
// load's own (own: the stream went into the transaction the load began)
// ends as above, and when other statements ran in it a second record
// reports their loss; the application's is marked lost, so that its commit
// fails. The caller holds conn's lock.
void RollBackFailedLoad(XALDirPathCtx *ctx, XALSession *sess, ConnectionClass *conn, bool own, XALError *errhp) {
    if (own) {
        const bool shared = ctx->load_shared;
        RollBackLoadTransaction(ctx, sess, conn, shared);
        if (shared && errhp)
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kSharedLostText, kStateLost);
        return;
    }
    // Another context's load transaction: its loss is that context's to
    // report (its XALDirPathFinish fails), the session's to be out of it.
    // (Looked at as it was before the exchange: the joined mark was taken then.)
    if (!ConnectionDown(conn) && ctx->load_joined.conn &&
        SameLoadTransaction(ctx->load_joined, sess->load_transaction)) {
        if (RollBackLostLoadTransaction(sess, conn, sess->load_transaction) && errhp)
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kSharedLostText, kStateLost);
        return;
    }
    RollBackSharedTransaction(conn);
}

// The first ErrorResponse of an exchange, with the code it is reported under.
struct ServerError {
    bool seen = false;
    int code = -1;
    char sqlstate[8] = {};
    char text[QR_MAX_TEXT + 1] = {};  // taken while the stream goes out: no allocation there

    void take(const DBC_Reply &wire) { take(wire.sqlstate(), wire.text()); }
    void take(const char *state, const char *message) {
        if (seen) return;
        seen = true;
        snprintf(sqlstate, sizeof sqlstate, "%s", state);
        snprintf(text, sizeof text, "%s", message);
        if (!strcmp(sqlstate, "42P01") || !strcmp(sqlstate, "42S02"))
            code = kErrNoTable;
        else if (!strcmp(sqlstate, kStateComm) && strstr(message, kNotConnectedText))
            code = kErrNotConnected;
    }
    // Reported, and kept as the cause of the load's failure.
    void report(XALError *errhp, XALDirPathCtx *ctx, XALLoadFailure *cause) const {
        SetCause(cause, sqlstate, text);
        if (!errhp) return;
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_DIRPATH, ctx, code, text, sqlstate);
    }
    // The connection was lost: 3114, with the server's text when it said
    // why before it closed (a FATAL error).
    void report_lost(XALError *errhp, XALDirPathCtx *ctx, XALLoadFailure *cause) const {
        if (!seen) {
            ReportNotConnected(errhp, cause);
            return;
        }
        SetCause(cause, sqlstate, text);
        if (!errhp) return;
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_DIRPATH, ctx, kErrNotConnected, text, sqlstate);
    }
};

// What the server sends while the stream goes out. A server may write
// while it reads (notices raised per row) and read nothing more while its
// writes wait: whenever a write of the stream would block, what has come is
// read here. Notices and notifications are dropped, parameter changes
// applied, the first error kept. At the ReadyForQuery (after an error: the
// server then reads and drops the rest) the reading stops and leaves it to
// the reply's reader; any other message has no place in the exchange: it is
// recorded as such and dropped, and the reading goes on, so that a server
// which keeps writing cannot stall the load. The caller holds conn's lock.
struct ReadWhileSending {
    ConnectionClass *conn;
    ServerError *error;
    bool *out_of_step;
    bool stopped = false;

    static int Read(SocketClass *sock, void *arg) {
        auto *self = static_cast<ReadWhileSending *>(arg);
        if (self->stopped) return 0;
        do {
            const int type = SOCK_peek_type(sock);
            if (type < 0) return -1;
            if (type == 'Z') {
                self->stopped = true;
                return 0;
            }
            SOCK_Message msg{};
            if (!SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &msg)) return -1;
            if (!self->Take(sock, msg)) return -1;
        } while (SOCK_input_waiting(sock));
        return 1;
    }

    bool Take(SocketClass *sock, const SOCK_Message &msg) {
        if (msg.type == 'S') {
            // Nothing thrown here may leave the write that called the reader:
            // without memory for the setting the connection is given up.
            try {
                std::string name, value;
                if (DBC_parse_parameter_status(msg.body, msg.length, &name, &value))
                    DBC_apply_parameter(conn, name, value);
            } catch (...) {
                SOCK_set_error(sock, SOCK_ERR_READ, "Out of memory for a parameter the server reported.");
                return false;
            }
            return true;
        }
        if (msg.type == 'A') return true;
        if (msg.type != 'E' && msg.type != 'N') {
            char text[128];
            snprintf(text, sizeof text, "Unexpected protocol character from backend (%s)", "XALDirPathLoadStream");
            QLOG(ERROR, "%s: message type '%c' (%d)\n", text, msg.type, msg.type);
            DBC_set_fullerror(conn, kErrProtocolChar, text, kStateGeneral);
            *out_of_step = true;
            return true;
        }
        QR_ErrorFields f;
        if (QR_parse_error_fields(msg.body, msg.length, msg.type == 'E' ? 6 : 5, &f) != QR_PARSE_OK) {
            SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server.");
            return false;
        }
        if (msg.type == 'N') return true;
        char text[QR_MAX_TEXT + 1];
        QR_compose_error_text(&f, text);
        QLOG(ERROR, "%s: 'E' - %s\n", "XALDirPathLoadStream", text);
        error->take(f.sqlstate, text);
        return true;
    }
};

// Writes the whole stream as CopyData messages and a CopyDone.
void SendStream(SocketClass *sock, const XALDirPathStream *st) {
    const unsigned char *p = st->buf;
    size_t left = st->buf_used;
    while (left > 0 && !sock->errornumber) {
        const size_t n = left < kMaxCopyData ? left : kMaxCopyData;
        SOCK_put_next_byte(sock, 'd');
        SOCK_put_int(sock, static_cast<int32_t>(n + 4), 4);
        SOCK_put_n_char(sock, p, static_cast<int32_t>(n));
        p += n;
        left -= n;
    }
    SOCK_put_next_byte(sock, 'c');
    SOCK_put_int(sock, 4, 4);
    SOCK_flush_output(sock);
}

// The COPY exchange: the statement, the stream once the server takes it,
// every reply read to its ReadyForQuery. 0, or -1 with the record on errhp
// and its state and text in *cause. The caller holds conn's lock.
sword CopyExchange(XALDirPathCtx *ctx, ConnectionClass *conn, const std::string &sql, XALDirPathStream *st,
                   XALError *errhp, XALLoadFailure *cause) {
    if (!DBC_end_open_batch(conn) || !DBC_settle_replies(conn)) {
        ReportNotConnected(errhp, cause);
        return XAL_ERROR;
    }
    SocketClass *sock = conn->sock;
    SOCK_put_next_byte(sock, 'Q');
    SOCK_put_int(sock, static_cast<int32_t>(sql.size() + 5), 4);
    SOCK_put_n_char(sock, sql.data(), static_cast<int32_t>(sql.size()));
    SOCK_put_next_byte(sock, 0);
    SOCK_flush_output(sock);
    if (sock->errornumber) {
        DBC_fail_from_socket(conn);
        ReportNotConnected(errhp, cause);
        return XAL_ERROR;
    }
    DBC_reply_expected(conn);
    QLOG(DEBUG3, "%s: %s\n", "XALDirPathLoadStream", sql.c_str());

    ServerError error;
    bool out_of_step = false;  // a message the exchange has no place for
    DBC_Reply wire(conn, "XALDirPathLoadStream");
    bool copy_in = false;
    while (!copy_in && !wire.complete()) {
        if (!wire.next()) {
            error.report_lost(errhp, ctx, cause);
            return XAL_ERROR;
        }
        switch (wire.type()) {
            case 'G':
                if (!DP_ParseCopyInResponse(wire.message().body, wire.message().length)) {
                    // The stream is out of step: the connection is given up.
                    wire.malformed();
                    ReportNotConnected(errhp, cause);
                    return XAL_ERROR;
                }
                copy_in = true;
                break;
            case 'E': error.take(wire); break;
            case 'N':
            case 'Z': break;
            default:
                wire.unexpected(false);
                out_of_step = true;
                wire.finish();
                break;
        }
    }
    uint64_t rows = 0;
    bool tagged = false;
    if (copy_in) {
        ReadWhileSending reader{conn, &error, &out_of_step};
        {
            // The reader lives in this frame: the socket never keeps it past it.
            struct Unset {
                SocketClass *sock;
                ~Unset() { SOCK_set_blocked_reader(sock, nullptr, nullptr); }
            } unset{sock};
            SOCK_set_blocked_reader(sock, &ReadWhileSending::Read, &reader);
            SendStream(sock, st);
        }
        if (sock->errornumber) {
            DBC_fail_from_socket(conn);
            error.report_lost(errhp, ctx, cause);
            return XAL_ERROR;
        }
        while (!wire.complete()) {
            if (!wire.next()) {
                error.report_lost(errhp, ctx, cause);
                return XAL_ERROR;
            }
            switch (wire.type()) {
                case 'C':
                    if (DP_ParseCopyTag(wire.message().body, wire.message().length, &rows))
                        tagged = true;
                    else
                        out_of_step = true;
                    break;
                case 'E': error.take(wire); break;
                case 'N':
                case 'Z': break;
                default:
                    wire.unexpected(false);
                    out_of_step = true;
                    break;
            }
        }
    }
    if (error.seen) {
        error.report(errhp, ctx, cause);
        return XAL_ERROR;
    }
    if (out_of_step || !copy_in || !tagged) {
        QLOG(ERROR, "%s: the server's answer to the COPY is out of place\n", "XALDirPathLoadStream");
        // The reply was read to its end: the session is still in step.
        if (ConnectionDown(conn))
            ReportNotConnected(errhp, cause);
        else
            ReportConnectionError(errhp, conn, "The server's answer to the COPY is out of place", cause);
        return XAL_ERROR;
    }
    st->rowcount = rows > UINT32_MAX ? UINT32_MAX : static_cast<ub4>(rows);
    return XAL_SUCCESS;
}

sword LoadStream(XALDirPathCtx *ctx, XALDirPathStream *st, XALError *errhp) {
    static const char *const kFunc = "XALDirPathLoadStream";
    if (st->pDirPathCtx != ctx) {
        Refuse(errhp, kFunc, "The stream belongs to another direct-path context");
        return XAL_ERROR;
    }
    const XALParam *cols = ContextColumns(ctx, errhp, kFunc);
    if (!cols) return XAL_ERROR;
    if (ctx->input != DP_INPUT_TEXT && ctx->input != DP_INPUT_BINARY) {
        Refuse(errhp, kFunc, "The direct-path input form %u is neither 1 (text) nor 2 (binary)", ctx->input);
        return XAL_ERROR;
    }
    if (st->buf_used > st->buf_size) {
        Refuse(errhp, kFunc, "The stream holds more bytes than its buffer");
        return XAL_ERROR;
    }
    // The failed load was finished: this stream begins another.
    if (ctx->load_ended) {
        ctx->load_failed = false;
        ctx->load_ended = false;
        ctx->load_failure = {};
    }
    LoadConnection on(ctx, errhp, true);
    if (!on.conn) return NoLoadConnection(ctx, on, errhp);
    // The load's transaction, begun or gone on with here, is this thread's.
    XAL_NoteContextCaller(on.svc);
    XALSession *sess = on.sess;
    ConnectionClass *conn = on.conn;

    std::vector<const char *> names(ctx->nCols);
    for (ub2 i = 0; i < ctx->nCols; i++) names[i] = reinterpret_cast<const char *>(XAL_ParamName(&cols[i]));
    std::string sql;
    size_t bad = 0;
    const DP_NameStatus ns =
        DP_CopyStatement(reinterpret_cast<const char *>(ctx->table_name), names, ctx->input == DP_INPUT_BINARY,
                         DBC_client_ccsc(conn), DBC_case_sensitive(conn), &sql, &bad);
    if (ns == DP_NameStatus::BadTable) {
        Refuse(errhp, kFunc, "The direct-path table name is missing or malformed: \"%s\"",
               ctx->table_name ? reinterpret_cast<const char *>(ctx->table_name) : "");
        return XAL_ERROR;
    }
    if (ns == DP_NameStatus::BadColumn) {
        Refuse(errhp, kFunc, "The name of direct-path column %zu is missing or malformed: \"%s\"", bad + 1,
               names[bad] ? names[bad] : "");
        return XAL_ERROR;
    }

    // The begin, the exchange and a rollback after it are one step for other
    // threads of the session (the connection is locked for the call).
    DBC_clear_error(conn);
    // A failed load sends nothing more: a stream loaded now would be
    // committed by XALDirPathFinish as if it were the whole load. So is one
    // whose streams went with their session or their transaction.
    if (!LoadStands(ctx, sess, conn, errhp)) {
        XAL_TakeLoadLoss(sess, conn, nullptr);  // told with it
        return XAL_ERROR;
    }
    if (XAL_TakeLoadLoss(sess, conn, nullptr)) {
        XAL_ReportLostTransaction(errhp, DBC_TRANS_ROLLED_BACK);
        return XAL_ERROR;
    }
    if (ConnectionDown(conn)) {
        // Nothing of the load is under way (it would have failed above),
        // and nothing can be loaded on this session: the stream fails the
        // load as one lost on the way would.
        ReportNotConnected(errhp);
        FailLoad(ctx, XALLoadFailure::Lost, kStateComm, kNotConnectedText);
        return XAL_ERROR;
    }
    if (COL_conn_protocol(conn) < COL_PROTOCOL_3) {
        Refuse(errhp, kFunc, "Direct-path loading needs protocol version 3");
        return XAL_ERROR;
    }
    // The application's transaction, lost before this load sent anything
    // into it: the application ends it first, and may then send the stream
    // again (the load has lost nothing).
    if (conn->transaction_lost) {
        XAL_ReportLostTransaction(errhp, conn->transaction_lost);
        return XAL_ERROR;
    }
    // The mark holds while its transaction is open; anything sent since the
    // context's last stream ran in it.
    if (!XAL_IsOpenLoadTransaction(&ctx->load_began, conn))
        ForgetLoadTransaction(ctx, sess);
    else if (conn->exchanges != ctx->load_exchanges)
        ctx->load_shared = true;
    XALLoadFailure cause{};
    if (!BeginLoadTransaction(ctx, sess, conn, errhp, &cause)) {
        const bool lost = ConnectionDown(conn);
        // A lost connection is 3114 here as in the exchange.
        if (lost) ReportNotConnected(errhp);
        FailLoad(ctx, lost ? XALLoadFailure::Lost : XALLoadFailure::RolledBack, cause.sqlstate, cause.text);
        return XAL_ERROR;
    }
    const bool own = XAL_IsOpenLoadTransaction(&ctx->load_began, conn);
    if (!own && XAL_IsOpenLoadTransaction(&sess->load_transaction, conn)) ctx->load_joined = sess->load_transaction;
    if (ctx->load_began.conn || ctx->load_joined.conn) ctx->load_svc = on.svc;
    // The transaction the stream goes into: its rows stand while it is open.
    const XALLoadTransaction into{conn, conn->trans_serial, conn->be_pid, conn->be_key, false};
    __atomic_store_n(&sess->loading, 1, __ATOMIC_RELEASE);
    const sword rc = CopyExchange(ctx, conn, sql, st, errhp, &cause);
    __atomic_store_n(&sess->loading, 0, __ATOMIC_RELEASE);
    if (rc != XAL_SUCCESS) {
        // Whatever the stream went into is rolled back, or went with the
        // connection: the whole load failed, not only this stream.
        RollBackFailedLoad(ctx, sess, conn, own, errhp);
        FailLoad(ctx, ConnectionDown(conn) ? XALLoadFailure::Lost : XALLoadFailure::RolledBack, cause.sqlstate,
                 cause.text);
    } else {
        ctx->load_exchanges = conn->exchanges;
        ctx->load_in = into;
    }
    return rc;
}

sword ColArrayToStream(XALDirPathColArray *ca, XALDirPathCtx *ctx, XALDirPathStream *st, XALError *errhp,
                       ub4 rowcnt, ub4 rowoff) {
    static const char *const kFunc = "XALDirPathColArrayToStream";
    ca->rowcount = 0;
    if (ca->pDirPathCtx != ctx || st->pDirPathCtx != ctx) {
        Refuse(errhp, kFunc, "The column array or the stream belongs to another direct-path context");
        return XAL_ERROR;
    }
    const XALParam *cols = ContextColumns(ctx, errhp, kFunc);
    if (!cols) return XAL_ERROR;
    const ub2 ncols = ctx->nCols;
    if (ctx->input != DP_INPUT_TEXT && ctx->input != DP_INPUT_BINARY) {
        Refuse(errhp, kFunc, "The direct-path input form %u is neither 1 (text) nor 2 (binary)", ctx->input);
        return XAL_ERROR;
    }
    if (ctx->input == DP_INPUT_BINARY && ncols > kMaxBinaryColumns) {
        Refuse(errhp, kFunc, "A binary stream carries at most %u columns, not %u", kMaxBinaryColumns, ncols);
        return XAL_ERROR;
    }
    const size_t rows_held = ca->pColArray ? ca->nCells / ncols : 0;
    if (rowoff > rows_held || rowcnt > rows_held - rowoff) {
        Refuse(errhp, kFunc, "Rows %u to %u are outside the column array, which holds %zu rows", rowoff,
               rowcnt ? rowoff + (rowcnt - 1) : rowoff, rows_held);
        return XAL_ERROR;
    }
    if (!st->buf || st->buf_size == 0 || st->buf_used > st->buf_size) {
        Refuse(errhp, kFunc, "The stream has no buffer (buffer size %u)", st->buf_size);
        return XAL_ERROR;
    }
    std::vector<ub2> types(ncols);
    for (ub2 i = 0; i < ncols; i++) types[i] = cols[i].data_type;
    size_t used = st->buf_used;
    const ColArray *first = rowcnt ? ca->pColArray + static_cast<size_t>(rowoff) * ncols : nullptr;
    const DP_EncodeResult r = DP_EncodeRows(ctx->input, types.data(), ncols, first, rowcnt, StreamCharacterSet(ctx),
                                            st->buf, st->buf_size, &used);
    st->buf_used = static_cast<ub4>(used);
    ca->rowcount = r.rows;
    switch (r.status) {
        case DP_EncodeStatus::Done:
            if (errhp) InternalClearError(errhp);
            return XAL_SUCCESS;
        case DP_EncodeStatus::Full:
            // Not an error: the caller loads the stream, resets it and converts
            // again from row rowoff + rowcount.
            QLOG(DEBUG1, "%s: the stream is full after %u of %u rows\n", kFunc, r.rows, rowcnt);
            if (errhp) {
                char text[256];
                snprintf(text, sizeof text,
                         "The stream buffer is full after %u of %u rows: load the stream, reset it and convert "
                         "again from row %u",
                         r.rows, rowcnt, rowoff + r.rows);
                InternalClearError(errhp);
                InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, text, kStateGeneral);
            }
            return XAL_CONTINUE;
        case DP_EncodeStatus::RowTooLarge:
            Refuse(errhp, kFunc, "Row %u does not fit an empty stream buffer of %u bytes", rowoff + r.rows,
                   st->buf_size);
            return XAL_ERROR;
        case DP_EncodeStatus::NotReset:
            Refuse(errhp, kFunc, "A binary conversion needs an empty stream: reset the stream first");
            return XAL_ERROR;
        case DP_EncodeStatus::BadCell:
            Refuse(errhp, kFunc, "Row %u, column %u: %s", rowoff + r.bad_row, r.bad_col + 1u, r.why);
            return XAL_ERROR;
    }
    return XAL_ERROR;
}

// The cell set of a live array whose context is ctx (NULL when that is gone).
sword ColArrayEntrySet(XALDirPathColArray *ca, const XALDirPathCtx *ctx, XALError *errhp, ub4 rownum,
                       ub2 colIdx, ub1 *cvalp, ub4 clen, ub1 cflg) {
    static const char *const kFunc = "XALDirPathColArrayEntrySet";
    if (!ctx || ctx->nCols == 0) [[unlikely]] {
        Refuse(errhp, kFunc, "The column array's direct-path context has no columns");
        return XAL_ERROR;
    }
    const size_t ncols = ctx->nCols;
    if (!ca->pColArray && ca->nCells > 0) [[unlikely]] {
        ca->pColArray = static_cast<ColArray *>(calloc(ca->nCells, sizeof(ColArray)));
        if (!ca->pColArray) {
            Refuse(errhp, kFunc, "Out of memory for %zu cells", ca->nCells);
            return XAL_ERROR;
        }
    }
    // Inside the array's whole rows: (rownum + 1) * ncols cells at most,
    // counted in 64 bits (a size_t of 32 would wrap a large row number).
    const uint64_t index = uint64_t{rownum} * ncols + colIdx;
    if (colIdx >= ncols || !ca->pColArray || index + (ncols - colIdx) > ca->nCells) [[unlikely]] {
        const size_t rows_held = ca->pColArray ? ca->nCells / ncols : 0;
        Refuse(errhp, kFunc, "Cell (row %u, column %u) is outside the column array (%zu rows of %zu columns)",
               rownum, colIdx, rows_held, ncols);
        return XAL_ERROR;
    }
    ColArray &cell = ca->pColArray[static_cast<size_t>(index)];
    if (cflg & 1) {
        cell.len = -1;
        cell.value = nullptr;
        return XAL_SUCCESS;
    }
    if (clen > static_cast<ub4>(INT_MAX)) [[unlikely]] {
        Refuse(errhp, kFunc, "A cell length of %u bytes is above the largest, %d", clen, INT_MAX);
        return XAL_ERROR;
    }
    cell.len = static_cast<int>(clen);
    cell.value = cvalp;
    return XAL_SUCCESS;
}

// The column array and error handle of this thread's last cell set, found
// live with the array's context while the registry's unregistration count
// was `epoch`: until a handle is unregistered the next cells of the same
// array are set without looking the three handles up again.
struct EntrySetMemo {
    std::uint64_t epoch = UINT64_MAX;
    const XALDirPathColArray *array = nullptr;
    const XALError *error = nullptr;
};
thread_local EntrySetMemo t_entry_set;

// A cell set with every handle looked up (remembered when all are live).
// It takes the call's own arguments: the call ends in it without a frame.
[[gnu::noinline]] sword EntrySetChecked(XALDirPathColArray *dpca, XALError *errhp, ub4 rownum, ub2 colIdx,
                                        ub1 *cvalp, ub4 clen, ub1 cflg) {
    // Read before the look-ups: a handle unregistered after it changes it.
    const std::uint64_t epoch = XALLiveEpoch();
    if (!XALHandleIsLive(dpca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY)) return XAL_INVALID_HANDLE;
    XALError *err = LiveError(errhp);
    const XALDirPathCtx *ctx =
        XALHandleIsLive(dpca->pDirPathCtx, XAL_HTYPE_DIRPATH_CTX) ? dpca->pDirPathCtx : nullptr;
    // An error handle given but gone is left out of the call, and never
    // remembered as live.
    if (ctx && err == errhp) t_entry_set = {epoch, dpca, errhp};
    return ColArrayEntrySet(dpca, ctx, err, rownum, colIdx, cvalp, clen, cflg);
}

// The load's own transaction, still open, rolled back (other work in it is
// reported lost by the session's next call) and the session back in its
// own mode. So is one begun in autocommit that was lost (rolled back after
// something in it failed): the lost mark goes, so that what the session
// runs next is committed as it runs again; the loss is told by this call
// (`told`: a finish that failed), else by the session's next call. `on`
// is the load's connection, when one was found.
void AbandonLoad(XALDirPathCtx *ctx, const LoadConnection &on, const char *func, bool told) {
    XALSession *sess = on.sess;
    ConnectionClass *conn = on.conn;
    if (!conn || !ctx->load_began.conn) return;
    if (XAL_IsOpenLoadTransaction(&ctx->load_began, conn)) {
        QLOG(DEBUG1, "%s: the load's transaction is rolled back, the load was not finished\n", func);
        // Anything sent since the context's last stream ran in it.
        const bool shared = ctx->load_shared || conn->exchanges != ctx->load_exchanges;
        DBC_clear_error(conn);
        // No error handle here: the session's next call reports it.
        if (RollBackLoadTransaction(ctx, sess, conn, shared)) sess->load_loss_unreported = true;
    } else if (ctx->load_began.autocommit && SameServerSession(ctx->load_began, conn) && !CC_is_in_trans(conn) &&
               !CC_is_in_autocommit(conn) && !conn->transaction_lost) {
        // The application ended the load's transaction with its own COMMIT
        // or ROLLBACK statement: the autocommit the load switched off is
        // back, as after XALDirPathFinish.
        XAL_AfterTransactionEnd(sess, conn, kRollback);
    } else if (ctx->load_began.autocommit && !CC_is_in_autocommit(conn) && LostWith(ctx->load_began, conn) &&
               conn->transaction_lost != DBC_TRANS_LOST_SESSION) {
        QLOG(DEBUG1, "%s: the load's transaction was lost, the session is back in autocommit\n", func);
        if (!told) {
            sess->load_lost = ctx->load_began;
            sess->load_loss_unreported = true;
        }
        DBC_drop_lost_transaction(conn);
        XAL_AfterTransactionEnd(sess, conn, kRollback);
    }
}

// A failed load ended by its finish: its own transaction, if still open,
// rolled back as the context's release rolls it back, its marks dropped.
// Its reason stays for its data save and finish asked again, until the
// context's next stream begins another load. `on` is the load's connection,
// when one was found.
void EndFailedLoad(XALDirPathCtx *ctx, const LoadConnection &on) {
    AbandonLoad(ctx, on, "XALDirPathFinish", true);
    ForgetLoadTransaction(ctx, on.sess);
    ctx->load_joined = {};
    ctx->load_in = {};
    ctx->load_ended = true;
}

sword Finish(XALDirPathCtx *ctx, XALError *errhp) {
    // Asked again: the failed load's answer, nothing sent.
    if (ctx->load_ended) {
        ReportFailedLoad(errhp, ctx);
        return XAL_ERROR;
    }
    LoadConnection on(ctx, errhp);
    if (!on.conn) {
        // Another call holds the session: that is the answer, and a finish
        // once the session is free ends the failed load.
        if (on.busy || !ctx->load_failed) return XAL_ERROR;
        ReportFailedLoad(errhp, ctx);
        EndFailedLoad(ctx, on);
        return XAL_ERROR;
    }
    XALSession *sess = on.sess;
    ConnectionClass *conn = on.conn;
    DBC_clear_error(conn);
    // A failed load is not finished: nothing is committed, and the load ends
    // with its reason.
    if (!LoadStands(ctx, sess, conn, errhp)) {
        XAL_TakeLoadLoss(sess, conn, nullptr);  // told with it
        EndFailedLoad(ctx, on);
        return XAL_ERROR;
    }
    if (XAL_TakeLoadLoss(sess, conn, nullptr)) {
        XAL_ReportLostTransaction(errhp, DBC_TRANS_ROLLED_BACK);
        return XAL_ERROR;
    }
    const bool under_way = ctx->load_in.conn != nullptr;
    // Statements ran in the load's own transaction since it began: the
    // application took them for done, and they go with its commit.
    const bool shared = XAL_IsOpenLoadTransaction(&ctx->load_began, conn) &&
                        (ctx->load_shared || conn->exchanges != ctx->load_exchanges);
    ForgetLoadTransaction(ctx, sess);
    ctx->load_joined = {};
    const sword rc = XAL_FinishTransaction(sess, conn, errhp, kCommit);
    if (rc == XAL_SUCCESS || !under_way) {
        ctx->load_in = {};
        return rc;
    }
    // The commit of the load's rows failed: refused by the server (their
    // transaction is rolled back), or its answer lost with the connection.
    XALLoadFailure cause{};
    if (errhp && errhp->err_count > 0)
        SetCause(&cause, errhp->sqlstate[0], errhp->__error_message[0]);
    else
        ReportConnectionError(nullptr, conn, "The load's commit failed", &cause);
    FailLoad(ctx, ConnectionDown(conn) ? XALLoadFailure::CommitUnconfirmed : XALLoadFailure::RolledBack,
             cause.sqlstate, cause.text);
    ReportFailedLoad(errhp, ctx);
    if (shared && errhp && !ConnectionDown(conn))
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kSharedLostText, kStateLost);
    EndFailedLoad(ctx, on);
    return XAL_ERROR;
}

// Whether the load's streams still stand on the server: a round trip in
// the transaction they went into (an empty statement) finds a server
// session ended under them. The caller holds conn's lock.
bool ServerSessionAnswers(XALDirPathCtx *ctx, ConnectionClass *conn) {
    const bool nothing_since = conn->exchanges == ctx->load_exchanges;
    QResultClass *res = DBC_send_query(conn, " ", nullptr, DBC_QUERY_INTERNAL);
    if (res) QR_Destructor(res, false);
    // The round trip is the load's own, no work of others in its transaction.
    if (nothing_since) ctx->load_exchanges = conn->exchanges;
    return !ConnectionDown(conn) && XAL_IsOpenLoadTransaction(&ctx->load_in, conn);
}

// The load so far checked; nothing is committed (XALDirPathFinish commits).
sword DataSave(XALDirPathCtx *ctx, XALError *errhp) {
    if (ctx->load_ended) {
        ReportFailedLoad(errhp, ctx);
        return XAL_ERROR;
    }
    if (!ctx->load_failed && !ctx->load_in.conn && !ctx->load_began.conn && !ctx->load_joined.conn) {
        if (errhp) InternalClearError(errhp);
        return XAL_SUCCESS;  // nothing loaded, nothing to lose
    }
    LoadConnection on(ctx, errhp);
    if (!on.conn) return NoLoadConnection(ctx, on, errhp);
    ConnectionClass *conn = on.conn;
    DBC_clear_error(conn);
    if (!LoadStands(ctx, on.sess, conn, errhp)) return XAL_ERROR;
    if (ctx->load_in.conn && !ServerSessionAnswers(ctx, conn)) {
        XALLoadFailure cause{};
        ReportConnectionError(nullptr, conn, kNotConnectedText, &cause);
        FailLoad(ctx, ConnectionDown(conn) ? XALLoadFailure::Lost : XALLoadFailure::RolledBack, cause.sqlstate,
                 cause.text);
        ReportFailedLoad(errhp, ctx);
        return XAL_ERROR;
    }
    if (errhp) InternalClearError(errhp);
    return XAL_SUCCESS;
}

}  // namespace

bool XAL_IsOpenLoadTransaction(const XALLoadTransaction *t, const ConnectionClass *conn) {
    return t->conn && t->conn == conn && t->serial == conn->trans_serial && t->be_pid == conn->be_pid &&
           t->be_key == conn->be_key && CC_is_in_trans(conn) && !CC_is_in_autocommit(conn);
}

bool XAL_SessionStaysOnContext(XALSvcCtx *ctx, const char *func, XALError *errhp) {
    XALSession *sess = ctx->pSession;
    if (!XALHandleIsLive(sess, XAL_HTYPE_SESSION) || !sess->hdbc) return false;
    ConnectionClass *conn = sess->hdbc;
    bool stays = __atomic_load_n(&sess->dirpath_calls, __ATOMIC_ACQUIRE) > 0;
    if (!stays) {
        if (pthread_mutex_trylock(&conn->cs) != 0) {
            Refuse(errhp, func, "Another call is using the service context's session: it cannot be replaced now");
            return true;
        }
        stays = XAL_IsOpenLoadTransaction(&sess->load_transaction, conn);
        pthread_mutex_unlock(&conn->cs);
    }
    if (stays)
        Refuse(errhp, func,
               "A direct-path load is under way on the service context's session: XALDirPathFinish ends it "
               "before another session takes its place");
    return stays;
}

bool XAL_TakeLoadLoss(XALSession *sess, const ConnectionClass *conn, XALError *errhp) {
    // Only the connection the load was on reports it.
    if (!sess->load_loss_unreported || sess->load_lost.conn != conn) return false;
    sess->load_loss_unreported = false;
    // A record of an earlier server session on the connection is no loss of this one's.
    if (sess->load_lost.be_pid != conn->be_pid || sess->load_lost.be_key != conn->be_key) return false;
    XAL_ReportLostTransaction(errhp, DBC_TRANS_ROLLED_BACK);
    return true;
}

void XAL_NoteLostLoadTransaction(XALSession *sess, ConnectionClass *conn, uint64_t serial) {
    const XALLoadTransaction lost{conn, serial, conn->be_pid, conn->be_key, false};
    sess->load_lost = lost;
    if (sess->load_transaction.conn && SameLoadTransaction(sess->load_transaction, lost)) sess->load_transaction = {};
}

void XAL_NoteLostLoadTransaction(XALSession *sess, ConnectionClass *conn) {
    if (!conn->transaction_lost) return;
    const uint64_t ends = conn->transaction_lost == DBC_TRANS_LOST_SESSION ? 2 : 1;
    if (conn->trans_serial >= ends) XAL_NoteLostLoadTransaction(sess, conn, conn->trans_serial - ends);
}

void XAL_DirPathAbandon(XALDirPathCtx *ctx) {
    if (!ctx->load_began.conn) return;
    {
        LoadConnection on(ctx, nullptr);
        AbandonLoad(ctx, on, "XALHandleFree", false);
    }
    ctx->load_began = {};
}

XALAPI sword XALDirPathPrepare(XALDirPathCtx *dpctx, XALSvcCtx *svchp, XALError *errhp) {
    static const char *const kFunc = "XALDirPathPrepare";
    QLOG(DEBUG1, "%s: entering...\n", kFunc);
    QLOG(DEBUG3, "\t\tdpctx=%p, svchp=%p, errhp=%p\n", (void *)dpctx, (void *)svchp, (void *)errhp);
    if (!XALHandleIsLive(dpctx, XAL_HTYPE_DIRPATH_CTX) || (svchp && !XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX)))
        return Return(kFunc, XAL_INVALID_HANDLE);
    errhp = LiveError(errhp);
    const XALParam *cols = ContextColumns(dpctx, errhp, kFunc);
    if (!cols) return Return(kFunc, XAL_ERROR);
    uint64_t add = 23;
    for (ub2 i = 0; i < dpctx->nCols; i++) add += uint64_t{cols[i].data_size} + 5;
    if (add > UINT32_MAX - dpctx->row_size) {
        Refuse(errhp, kFunc, "The row size estimate exceeds %u bytes", UINT32_MAX);
        return Return(kFunc, XAL_ERROR);
    }
    // A load under way stays with the session its transaction is on, also
    // when the context's streams joined another context's load.
    if ((dpctx->load_began.conn || dpctx->load_joined.conn) && svchp != dpctx->pSvcCtx) {
        Refuse(errhp, kFunc,
               "The load under way goes to the service context it was prepared on: finish it before preparing "
               "the context on another");
        return Return(kFunc, XAL_ERROR);
    }
    // Each call adds to the estimate. The load goes to svchp's session from
    // now on (without one, to the environment's current service context's).
    dpctx->row_size += static_cast<ub4>(add);
    dpctx->pSvcCtx = svchp;
    QLOG(DEBUG3, "%s: row_size=%u\n", kFunc, dpctx->row_size);
    return Return(kFunc, XAL_SUCCESS);
}

XALAPI sword XALDirPathColArrayEntrySet(XALDirPathColArray *dpca, XALError *errhp, ub4 rownum, ub2 colIdx,
                                        ub1 *cvalp, ub4 clen, ub1 cflg) {
    const EntrySetMemo &memo = t_entry_set;
    if (memo.epoch == XALLiveEpoch() && memo.array == dpca && memo.error == errhp) [[likely]] {
        // The handles are those found live before: a cell inside the array's
        // whole rows is set here, anything else takes the checked road below.
        const size_t ncols = dpca->pDirPathCtx->nCols;
        ColArray *cells = dpca->pColArray;
        const uint64_t index = uint64_t{rownum} * ncols + colIdx;
        if (cells && colIdx < ncols && index + (ncols - colIdx) <= dpca->nCells &&
            clen <= static_cast<ub4>(INT_MAX)) [[likely]] {
            if (cflg & 1)
                cells[static_cast<size_t>(index)] = ColArray{-1, nullptr};
            else
                cells[static_cast<size_t>(index)] = ColArray{static_cast<int>(clen), cvalp};
            return XAL_SUCCESS;
        }
    }
    return EntrySetChecked(dpca, errhp, rownum, colIdx, cvalp, clen, cflg);
}

XALAPI sword XALDirPathColArrayToStream(XALDirPathColArray *dpca, XALDirPathCtx *dpctx, XALDirPathStream *dpstr,
                                        XALError *errhp, ub4 rowcnt, ub4 rowoff) {
    static const char *const kFunc = "XALDirPathColArrayToStream";
    QLOG(DEBUG1, "%s: entering...\n", kFunc);
    QLOG(DEBUG3, "\t\tdpca=%p, dpctx=%p, dpstr=%p, errhp=%p, rowcnt=%u, rowoff=%u\n", (void *)dpca, (void *)dpctx,
         (void *)dpstr, (void *)errhp, rowcnt, rowoff);
    // The call holds its handles: a release on another thread waits for it
    // to end, and one that has begun already refuses it.
    XALHandleHold caHold(dpca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY), ctxHold(dpctx, XAL_HTYPE_DIRPATH_CTX),
        stHold(dpstr, XAL_HTYPE_DIRPATH_STREAM);
    if (!caHold.held() || !ctxHold.held() || !stHold.held()) return Return(kFunc, XAL_INVALID_HANDLE);
    errhp = LiveError(errhp);
    try {
        return Return(kFunc, ColArrayToStream(dpca, dpctx, dpstr, errhp, rowcnt, rowoff));
    } catch (...) {
        return Return(kFunc, ReportNoMemory(errhp));
    }
}

XALAPI sword XALDirPathLoadStream(XALDirPathCtx *dpctx, XALDirPathStream *dpstr, XALError *errhp) {
    static const char *const kFunc = "XALDirPathLoadStream";
    QLOG(DEBUG1, "%s: entering...\n", kFunc);
    QLOG(DEBUG3, "\t\tdpctx=%p, dpstr=%p, errhp=%p\n", (void *)dpctx, (void *)dpstr, (void *)errhp);
    // The load holds the context and the stream for its whole exchange.
    XALHandleHold ctxHold(dpctx, XAL_HTYPE_DIRPATH_CTX), stHold(dpstr, XAL_HTYPE_DIRPATH_STREAM);
    if (!ctxHold.held() || !stHold.held()) return Return(kFunc, XAL_INVALID_HANDLE);
    errhp = LiveError(errhp);
    try {
        return Return(kFunc, LoadStream(dpctx, dpstr, errhp));
    } catch (...) {
        return Return(kFunc, ReportNoMemory(errhp));
    }
}

XALAPI sword XALDirPathColArrayReset(XALDirPathColArray *dpca, XALError *errhp) {
    (void)errhp;
    if (!XALHandleIsLive(dpca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY)) return XAL_INVALID_HANDLE;
    dpca->rowcount = 0;
    return XAL_SUCCESS;
}

XALAPI sword XALDirPathStreamReset(XALDirPathStream *dpstr, XALError *errhp) {
    (void)errhp;
    if (!XALHandleIsLive(dpstr, XAL_HTYPE_DIRPATH_STREAM)) return XAL_INVALID_HANDLE;
    dpstr->buf_used = 0;
    dpstr->rowcount = 0;
    return XAL_SUCCESS;
}

XALAPI sword XALDirPathFinish(XALDirPathCtx *dpctx, XALError *errhp) {
    static const char *const kFunc = "XALDirPathFinish";
    QLOG(DEBUG1, "%s: entering...\n", kFunc);
    XALHandleHold ctxHold(dpctx, XAL_HTYPE_DIRPATH_CTX);
    if (!ctxHold.held()) return Return(kFunc, XAL_INVALID_HANDLE);
    return Return(kFunc, Finish(dpctx, LiveError(errhp)));
}

XALAPI sword XALDirPathDataSave(XALDirPathCtx *dpctx, XALError *errhp, ub4 action) {
    static const char *const kFunc = "XALDirPathDataSave";
    QLOG(DEBUG1, "%s: entering...\n", kFunc);
    QLOG(DEBUG3, "\t\tdpctx=%p, errhp=%p, action=%u\n", (void *)dpctx, (void *)errhp, action);
    XALHandleHold ctxHold(dpctx, XAL_HTYPE_DIRPATH_CTX);
    if (!ctxHold.held()) return Return(kFunc, XAL_INVALID_HANDLE);
    return Return(kFunc, DataSave(dpctx, LiveError(errhp)));
}

XALAPI sword XALDirPathFlushRow(XALDirPathCtx *dpctx, XALError *errhp) {
    (void)errhp;
    return XALHandleIsLive(dpctx, XAL_HTYPE_DIRPATH_CTX) ? XAL_SUCCESS : XAL_INVALID_HANDLE;
}
