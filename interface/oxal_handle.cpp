// Environments, handles and descriptors of the call interface: creation,
// linking into their parents, and release.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/misc.h"
#include "interface/oxal_describe.h"
#include "interface/oxal_dispatch_session.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "interface/oxal_lo.h"
#include "interface/oxal_lobbind.h"
#include "interface/oxal_logon.h"
#include "interface/oxal_stmt_session.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// The live handles, each with whether a release has taken it, and the holds
// on them (only handles with at least one are listed). `changed` is
// signalled when a hold is dropped, a claim given back or a handle
// unregistered.
struct Registry {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<const void *, bool> handles;
    std::unordered_map<const void *, unsigned> holds;
};

Registry &registry() {
    static auto *r = new Registry;  // lives as long as the process
    return *r;
}

// Each thread's last handles found live, valid while g_unregistrations holds
// `epoch`. Calls made once per cell or row (direct-path entries, fetches)
// then check their handles without the registry's lock.
struct LiveCache {
    static constexpr unsigned kSlots = 4;
    std::uint64_t epoch = UINT64_MAX;
    const void *handle[kSlots] = {};
    ub4 type[kSlots] = {};
    unsigned next = 0;
};
thread_local LiveCache t_live;

const char *NullText(const void *p) { return p ? static_cast<const char *>(p) : "(NULL)"; }

// Logs one "'name' is a reserved and unused argument." line when `given`.
void LogReserved(bool given, const char *name) {
    if (given) QLOG(WARNING, "'%s' is a reserved and unused argument.\n", name);
}

// The block handed out through usrmempp; the library never frees it.
bool AllocUserMemory(size_t size, void **usrmempp) {
    void *block = malloc(size ? size : 1);
    if (!block) return false;
    *usrmempp = block;
    return true;
}

bool InitRecursiveLock(pthread_mutex_t *cs) {
    const pthread_mutexattr_t *attr = getMutexAttr();
    return attr && pthread_mutex_init(cs, attr) == 0;
}

void FreeText(XalText *&t) {
    free(t);
    t = nullptr;
}

// ---------------------------------------------------------------------------
// Environments

sword EnvCreate(const char *func, XALEnv **envhpp, ub4 mode, bool storeMode, size_t xtramemsz,
                void **usrmempp) {
    if (!envhpp) return XAL_INVALID_HANDLE;

    auto *env = static_cast<XALEnv *>(calloc(1, sizeof(XALEnv)));
    if (!env) {
        *envhpp = nullptr;
        return XAL_ERROR;
    }
    if (pthread_mutex_init(&env->cs, nullptr) != 0) {
        free(env);
        *envhpp = nullptr;
        return XAL_ERROR;
    }
    HENV henv = nullptr;
    RETCODE rc = MY_AllocEnv(&henv);
    if (rc != SQL_SUCCESS || !henv) {
        QLOG(ERROR, "%s: MY_AllocEnv failed, rc=%d\n", func, rc);
        pthread_mutex_destroy(&env->cs);
        free(env);
        *envhpp = nullptr;
        return rc != SQL_SUCCESS ? rc : XAL_ERROR;
    }
    env->henv = static_cast<EnvironmentClass *>(henv);
    env->head.handle_type = XAL_HTYPE_ENV;
    env->contexts = nullptr;
    env->sessions = nullptr;
    env->pTrans = nullptr;
    env->mode = storeMode ? mode : 0;

    if (!XALRegisterHandle(env) || (usrmempp && !AllocUserMemory(xtramemsz, usrmempp))) {
        XALUnregisterHandle(env);
        MY_FreeEnv(env->henv);
        pthread_mutex_destroy(&env->cs);
        free(env);
        *envhpp = nullptr;
        return XAL_ERROR;
    }
    *envhpp = env;
    return XAL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Release of each handle kind. Each unlinks the handle from the records that
// point at it (when they still do), releases what it owns and frees it.

// The calling thread, as the makers of contexts are told apart: a number
// of its own, never one a thread that ended had.
uint64_t ThisThread() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

// The environment's lists: each record joins at the head and leaves wherever
// it is, under the environment's lock. A record is left alone when it is in
// no list (its environment dropped the lists before it went).
template <class T>
void Unlink(T **head, T *rec) {
    for (T **at = head; *at; at = &(*at)->env_next) {
        if (*at == rec) {
            *at = rec->env_next;
            rec->env_next = nullptr;
            return;
        }
    }
}

// A record leaves the list of its environment, while that is live.
template <class T>
void LeaveEnvironment(T *rec, T *XALEnv::*list) {
    XALEnv *env = rec->pEnv;
    if (!XALHandleIsLive(env, XAL_HTYPE_ENV)) return;
    XALLockGuard lock(&env->cs);
    Unlink(&(env->*list), rec);
}

// The contexts (newest first) the current context of the calling thread is
// chosen from, each held, into *out: the thread's own contexts (*own set), or
// every context of the environment when the thread made none. Contexts that
// a release has taken are passed over. The caller holds the environment's
// lock; false, with nothing held, when there is no memory for the list.
bool HoldCandidates(XALEnv *env, std::vector<XALSvcCtx *> *out, bool *own) {
    const uint64_t me = ThisThread();
    bool mine = false;
    size_t count = 0;
    for (XALSvcCtx *c = env->contexts; c; c = c->env_next) {
        mine = mine || c->maker == me;
        count++;
    }
    *own = mine;
    try {
        out->reserve(count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (XALSvcCtx *c = env->contexts; c; c = c->env_next) {
        if (mine && c->maker != me) continue;
        if (XALTakeHold(c, XAL_HTYPE_SVCCTX)) out->push_back(c);
    }
    return true;
}

// Whether a call may use the connection now: it is logged on (a logon on
// another thread allocates its session some calls before it begins it) and
// no call is using it.
bool Ready(ConnectionClass *conn) { return DBC_status(conn) == CONN_CONNECTED; }

// Whether a call of this thread may run a statement of its own on the
// connection now without entering another thread's transaction: it is
// logged on, no call holds it, and no transaction is open there that
// another thread's call began or went on with (XALSvcCtx::last_caller).
bool IdleForThisThread(XALSvcCtx *ctx, ConnectionClass *conn) {
    if (pthread_mutex_trylock(&conn->cs) != 0) return false;
    const bool idle = conn->status == CONN_CONNECTED &&
                      (!CC_is_in_trans(conn) || __atomic_load_n(&ctx->last_caller, __ATOMIC_ACQUIRE) == ThisThread());
    pthread_mutex_unlock(&conn->cs);
    return idle;
}

// Whether the context's session has its engine connection: from its
// allocation (a statement may join it before it is begun) to its end; with
// `idle`, one that is Ready, and with `ownWork` as well, one that is
// IdleForThisThread. With `keep`, a context that has one is left locked.
bool HasConnection(XALSvcCtx *ctx, bool idle, bool keep, bool ownWork = false) {
    pthread_mutex_lock(&ctx->cs);
    const XALSession *sess = ctx->pSession;
    const bool has = XALHandleIsLive(sess, XAL_HTYPE_SESSION) && sess->hdbc &&
                     !(idle && !(ownWork ? IdleForThisThread(ctx, sess->hdbc) : Ready(sess->hdbc)));
    if (!has || !keep) pthread_mutex_unlock(&ctx->cs);
    return has;
}

// The context a handle was set on, while that context is live.
XALSvcCtx *LiveContext(XALSvcCtx *ctx) {
    return XALHandleIsLive(ctx, XAL_HTYPE_SVCCTX) ? ctx : nullptr;
}

pthread_mutex_t *LockOf(XALSvcCtx *ctx) { return ctx ? &ctx->cs : nullptr; }

// The lock of the context a handle was set on, taken with the context held:
// a release of the context on another thread waits until it is given up,
// and a context that is gone, or being released, is not locked (get() is
// NULL; its release unlinks what it holds itself).
class LinkedContextLock {
public:
    explicit LinkedContextLock(XALSvcCtx *ctx)
        : hold_(ctx, XAL_HTYPE_SVCCTX), ctx_(hold_.held() ? ctx : nullptr), lock_(LockOf(ctx_)) {}
    XALSvcCtx *get() const { return ctx_; }

private:
    XALHandleHold hold_;
    XALSvcCtx *ctx_;
    XALLockGuard lock_;
};

void TransFree(XALTrans *trans) {
    if (XALHandleIsLive(trans->pEnv, XAL_HTYPE_ENV)) {
        XALLockGuard lock(&trans->pEnv->cs);
        if (trans->pEnv->pTrans == trans) trans->pEnv->pTrans = nullptr;
    }
    {
        LinkedContextLock ctx(trans->pSveCtx);
        if (ctx.get() && ctx.get()->pTrans == trans) ctx.get()->pTrans = nullptr;
    }
    pthread_mutex_destroy(&trans->cs);
    XALUnregisterHandle(trans);
    free(trans);
}

// Ends the session (XAL_EndSession) and frees it, under the lock of its
// context so that no statement is being allocated in its slots meanwhile.
// False, with nothing changed, while another thread uses its connection.
bool SessionFree(XALSession *sess) {
    LinkedContextLock ctx(sess->pSvcCtx);
    if (!XAL_EndSession(sess)) return false;
    if (ctx.get() && ctx.get()->pSession == sess) {
        XALLockGuard reach(XAL_InterruptLock());
        ctx.get()->pSession = nullptr;
    }
    LeaveEnvironment(sess, &XALEnv::sessions);
    // The credentials outlive the session's end (it may begin again); not
    // the handle.
    free(sess->User);
    XAL_FreeSecret(sess->Password);
    free(sess->pStmt);
    free(sess->orphans);
    pthread_mutex_destroy(&sess->cs);
    {
        // An interrupt through a context still naming it finds it gone.
        XALLockGuard reach(XAL_InterruptLock());
        XALUnregisterHandle(sess);
    }
    free(sess);
    return true;
}

void ServerFree(XALServer *srv) {
    FreeText(srv->dblink);
    {
        LinkedContextLock ctx(srv->pSvcCtx);
        if (ctx.get() && ctx.get()->pServer == srv) ctx.get()->pServer = nullptr;
    }
    XALUnregisterHandle(srv);
    free(srv);
}

// False, with nothing changed, while another thread uses the connection of
// the context's session.
bool SvcCtxFree(XALSvcCtx *ctx) {
    {
        XALLockGuard lock(&ctx->cs);
        // A session or server since set on, or begun with, another context
        // is that context's: it is only forgotten here.
        XALSession *sess = ctx->pSession;
        if (XALHandleIsLive(sess, XAL_HTYPE_SESSION) && XAL_IsContextsOwn(sess, ctx)) {
            if (!XAL_EndSession(sess)) return false;
            if (sess->pSvcCtx == ctx) sess->pSvcCtx = nullptr;
        }
        {
            XALLockGuard reach(XAL_InterruptLock());
            ctx->pSession = nullptr;
        }
        XALServer *srv = ctx->pServer;
        if (XALHandleIsLive(srv, XAL_HTYPE_SERVER) && XAL_IsContextsOwn(srv, ctx)) {
            // Detaching forgets the connect identifier; the handle stays.
            FreeText(srv->dblink);
            if (srv->pSvcCtx == ctx) srv->pSvcCtx = nullptr;
        }
        ctx->pServer = nullptr;
        LeaveEnvironment(ctx, &XALEnv::contexts);
        if (XALHandleIsLive(ctx->pTrans, XAL_HTYPE_TRANS)) TransFree(ctx->pTrans);
        ctx->pTrans = nullptr;
    }
    // A call that found it as its current context (XALCurrentContext) may be
    // waiting for its lock: it finds it empty, and ends before it goes.
    XALAwaitHolds(ctx);
    pthread_mutex_destroy(&ctx->cs);
    XALUnregisterHandle(ctx);
    free(ctx);
    return true;
}

// The environment whose release runs on this thread, and the one the
// thread holds for its call (XALEnvironmentUse): a use nested in either
// takes no hold of its own.
thread_local const XALEnv *t_env_in_use = nullptr;

// Marks the thread as releasing env for a scope, so that the release's own
// calls on its contexts and sessions do not wait for it.
class ReleasingEnvironment {
public:
    explicit ReleasingEnvironment(const XALEnv *env) : outer_(t_env_in_use) { t_env_in_use = env; }
    ~ReleasingEnvironment() { t_env_in_use = outer_; }
    ReleasingEnvironment(const ReleasingEnvironment &) = delete;
    ReleasingEnvironment &operator=(const ReleasingEnvironment &) = delete;

private:
    const XALEnv *outer_;
};

// An environment's release refused while a call of another thread is inside
// one of its sessions without being on the wire (a fetch from rows already
// read, a direct-path call).
constexpr int32_t kErrSessionInUse = 45010;
constexpr char kSessionInUseText[] =
    "A session of the environment is in use by a call on another thread: the environment was not freed";

// Ends every session made under env, each under its context's lock: their
// engine connections die with the engine environment, so no session, and no
// statement in its slots, may keep reaching them. A session ended here
// leaves the environment's list and belongs to no environment any more;
// calls on it find no connection. False while another thread uses one of
// the connections.
bool EndSessionsOf(XALEnv *env) {
    for (;;) {
        XALSession *sess = nullptr;
        {
            XALLockGuard lock(&env->cs);
            sess = env->sessions;
        }
        if (!sess) return true;
        {
            LinkedContextLock ctx(sess->pSvcCtx);
            if (!XAL_EndSession(sess)) return false;
        }
        XALLockGuard lock(&env->cs);
        Unlink(&env->sessions, sess);
        sess->pEnv = nullptr;
    }
}

// An environment is not freed while another thread still uses one of its
// connections: that connection and the handles above it would be left
// pointing at freed memory. False then, with HY010 on the engine
// environment. Handles made under it that outlive it (contexts, sessions
// and statements other than the current context's) stay valid handles
// without a connection.
bool EnvFree(XALEnv *env) {
    // The calls holding it (a logoff, a session's end, a release on another
    // thread) end first; those that come now wait for this release.
    XALAwaitHolds(env);
    ReleasingEnvironment releasing(env);
    bool refused = ENV_connection_in_use(env->henv) != 0;
    if (!refused && !EndSessionsOf(env)) {
        // A call on one of its sessions' connections or statements that
        // began after the first look: a second look records it when it is
        // on the wire, else the refusal says what holds the session.
        if (!ENV_connection_in_use(env->henv))
            ENV_set_fullerror(env->henv, kErrSessionInUse, kSessionInUseText, "HY010");
        refused = true;
    }
    if (refused) {
        QLOG(ERROR, "%s: a connection of the environment is still executing\n", "XALHandleFree");
        return false;
    }
    // The context made last goes with it, unless a release on another
    // thread has it already.
    XALSvcCtx *current = nullptr;
    {
        XALLockGuard lock(&env->cs);
        current = env->contexts;
        if (current && !XALClaimHandle(current, XAL_HTYPE_SVCCTX)) current = nullptr;
    }
    if (current && !SvcCtxFree(current)) {
        XALReleaseClaim(current);
        return false;
    }
    if (MY_FreeEnv(env->henv) != SQL_SUCCESS) {
        QLOG(ERROR, "%s: MY_FreeEnv failed\n", "XALHandleFree");
        return false;
    }
    env->henv = nullptr;
    XALTrans *trans = nullptr;
    {
        // The contexts made under it that outlive it belong to no list.
        XALLockGuard lock(&env->cs);
        env->contexts = nullptr;
        trans = env->pTrans;
        env->pTrans = nullptr;
    }
    if (XALHandleIsLive(trans, XAL_HTYPE_TRANS)) TransFree(trans);
    pthread_mutex_destroy(&env->cs);
    XALUnregisterHandle(env);
    free(env);
    return true;
}

void ErrorFree(XALError *err) {
    InternalClearError(err);
    free(err->handletype);
    free(err->handle);
    free(err->__error_number);
    free(err->__error_message);
    free(err->sqlstate);
    XALUnregisterHandle(err);
    free(err);
}

// A direct-path handle is freed once the calls holding it (a load or a
// conversion on another thread) have ended.
void DirPathCtxFree(XALDirPathCtx *ctx) {
    XALAwaitHolds(ctx);
    XAL_DirPathAbandon(ctx);
    if (ctx->pCols) {
        ParamFree(ctx->pCols);
        free(ctx->pCols);
    }
    FreeText(ctx->schema_name);
    FreeText(ctx->table_name);
    FreeText(ctx->date_format);
    XALUnregisterHandle(ctx);
    free(ctx);
}

void ColArrayFree(XALDirPathColArray *ca) {
    XALAwaitHolds(ca);
    free(ca->pColArray);
    if (XALHandleIsLive(ca->pDirPathCtx, XAL_HTYPE_DIRPATH_CTX) &&
        ca->pDirPathCtx->col_array == ca)
        ca->pDirPathCtx->col_array = nullptr;
    XALUnregisterHandle(ca);
    free(ca);
}

void StreamFree(XALDirPathStream *st) {
    XALAwaitHolds(st);
    free(st->buf);
    if (XALHandleIsLive(st->pDirPathCtx, XAL_HTYPE_DIRPATH_CTX) && st->pDirPathCtx->stream == st)
        st->pDirPathCtx->stream = nullptr;
    XALUnregisterHandle(st);
    free(st);
}

// ---------------------------------------------------------------------------
// Creation of each handle kind. Each builds the record completely before it
// links it into its parent, so a failure leaves the parent as it was.

sword ErrorAlloc(void **out) {
    auto *err = static_cast<XALError *>(calloc(1, sizeof(XALError)));
    if (!err) return XAL_ERROR;
    const size_t n = XAL_ERROR_INITIAL_RECORDS;
    err->handletype = static_cast<short *>(calloc(n, sizeof(short)));
    err->handle = static_cast<void **>(calloc(n, sizeof(void *)));
    err->__error_number = static_cast<int *>(calloc(n, sizeof(int)));
    err->__error_message = static_cast<char **>(calloc(n, sizeof(char *)));
    err->sqlstate = static_cast<char **>(calloc(n, sizeof(char *)));
    err->head.handle_type = XAL_HTYPE_ERROR;
    err->allocated_count = XAL_ERROR_INITIAL_RECORDS;
    if (!err->handletype || !err->handle || !err->__error_number || !err->__error_message ||
        !err->sqlstate) {
        free(err->handletype);
        free(err->handle);
        free(err->__error_number);
        free(err->__error_message);
        free(err->sqlstate);
        free(err);
        return XAL_ERROR;
    }
    *out = err;
    return XAL_SUCCESS;
}

sword SvcCtxAlloc(XALEnv *env, void **out) {
    auto *ctx = static_cast<XALSvcCtx *>(calloc(1, sizeof(XALSvcCtx)));
    if (!ctx) return XAL_ERROR;
    if (!InitRecursiveLock(&ctx->cs)) {
        free(ctx);
        return XAL_ERROR;
    }
    ctx->head.handle_type = XAL_HTYPE_SVCCTX;
    ctx->pEnv = env;
    *out = ctx;
    return XAL_SUCCESS;
}

sword SessionAlloc(XALEnv *env, void **out) {
    auto *sess = static_cast<XALSession *>(calloc(1, sizeof(XALSession)));
    if (!sess) return XAL_ERROR;
    sess->head.handle_type = XAL_HTYPE_SESSION;
    sess->pEnv = env;
    sess->cServers = -1;
    sess->AutoCommit = 1;
    sess->AutoCommitDDL = 0;
    sess->UpperUser = 1;
    sess->UseHA = 0;
    sess->RetryN = 10;
    sess->RetryTimeout = 1;
    sess->iMonitorInterval = 5;
    sess->iRetryInterval = 5;
    sess->iRetryTimes = 5;
    sess->pStmt = static_cast<XALStmt **>(calloc(kXALSessionSlots, sizeof(XALStmt *)));
    if (!sess->pStmt) {
        free(sess);
        return XAL_ERROR;
    }
    sess->xal_num_stmts = kXALSessionSlots;
    if (!InitRecursiveLock(&sess->cs)) {
        free(sess->pStmt);
        free(sess);
        return XAL_ERROR;
    }

    HDBC hdbc = nullptr;
    pthread_mutex_lock(&env->henv->cs);
    RETCODE rc = MY_AllocConnect(env->henv, &hdbc);
    pthread_mutex_unlock(&env->henv->cs);
    if (rc != SQL_SUCCESS || !hdbc) {
        QLOG(ERROR, "%s: MY_AllocConnect failed, rc=%d\n", "XALHandleAlloc", rc);
        pthread_mutex_destroy(&sess->cs);
        free(sess->pStmt);
        free(sess);
        return rc != SQL_SUCCESS ? rc : XAL_ERROR;
    }
    sess->hdbc = static_cast<ConnectionClass *>(hdbc);
    *out = sess;
    return XAL_SUCCESS;
}

sword TransAlloc(XALEnv *env, void **out) {
    auto *trans = static_cast<XALTrans *>(calloc(1, sizeof(XALTrans)));
    if (!trans) return XAL_ERROR;
    if (pthread_mutex_init(&trans->cs, nullptr) != 0) {
        free(trans);
        return XAL_ERROR;
    }
    trans->head.handle_type = XAL_HTYPE_TRANS;
    trans->pEnv = env;
    *out = trans;
    return XAL_SUCCESS;
}

// Cells of a column array: buffer_size * nCols / row_size, or 0 cells with
// `ok` false when the row size is not known yet or the size overflows.
size_t ColArrayCells(const XALDirPathCtx *ctx, bool *ok) {
    *ok = false;
    if (ctx->row_size == 0) return 0;
    const size_t buf = ctx->buffer_size, cols = ctx->nCols;
    if (cols != 0 && buf > SIZE_MAX / cols) return 0;
    const size_t cells = buf * cols / ctx->row_size;
    if (cells > SIZE_MAX / sizeof(ColArray)) return 0;
    *ok = true;
    return cells;
}

sword ColArrayAlloc(XALDirPathCtx *ctx, void **out) {
    bool ok = false;
    const size_t cells = ColArrayCells(ctx, &ok);
    if (!ok) {
        QLOG(ERROR, "%s: column array size unknown or too large (buffer_size=%u, nCols=%u, "
                    "row_size=%u)\n",
             "XALHandleAlloc", ctx->buffer_size, (unsigned)ctx->nCols, ctx->row_size);
        return XAL_ERROR;
    }
    auto *ca = static_cast<XALDirPathColArray *>(calloc(1, sizeof(XALDirPathColArray)));
    if (!ca) return XAL_ERROR;
    if (cells > 0) {
        ca->pColArray = static_cast<ColArray *>(calloc(cells, sizeof(ColArray)));
        if (!ca->pColArray) {
            free(ca);
            return XAL_ERROR;
        }
    }
    ca->head.handle_type = XAL_HTYPE_DIRPATH_COLUMN_ARRAY;
    ca->pDirPathCtx = ctx;
    ca->nCells = cells;
    *out = ca;
    return XAL_SUCCESS;
}

sword StreamAlloc(XALDirPathCtx *ctx, void **out) {
    auto *st = static_cast<XALDirPathStream *>(calloc(1, sizeof(XALDirPathStream)));
    if (!st) return XAL_ERROR;
    if (ctx->buffer_size > 0) {
        st->buf = static_cast<unsigned char *>(calloc(ctx->buffer_size, 1));
        if (!st->buf) {
            free(st);
            return XAL_ERROR;
        }
        st->buf_size = ctx->buffer_size;
    }
    st->head.handle_type = XAL_HTYPE_DIRPATH_STREAM;
    st->pDirPathCtx = ctx;
    *out = st;
    return XAL_SUCCESS;
}

// The engine statement and the ref cursors kept open for the handle, and
// its slot, under the lock of the context it last ran with: a close-socket
// call there reads the first slot's statement under that lock. The context
// is held, so a release on another thread waits for this one.
// An engine statement that keeps nothing of an execute on the server, on a
// connection another thread's call holds, is left for its session to drop
// (XAL_StmtLeaveBusy): the release does not wait for that call, which may
// itself wait for this thread (a row this thread's transaction locked).
void StmtRelease(XALStmt *st) {
    LinkedContextLock ctx(st->pSvcCtx);
    if (st->hstmt && st->hstmt->hdbc && DBC_held_elsewhere(st->hstmt->hdbc)) XAL_StmtLeaveBusy(st);
    XAL_StmtLeave(st);
}

// Under the statement's own lock first, so that a call already inside the
// statement on another thread ends before the handle goes (a call made on
// the handle while it is being freed is the caller's race: its handle is
// gone when it gets the lock); then, as in every statement call, the
// context's: a session end on another thread either released the engine
// statement before (hstmt is NULL) or waits until this one has left its
// slots.
//
// A call that holds the statement from a locator (XALHandleHold) locks it
// without having looked it up in its own call: the release waits for those
// holds first, with no lock of its own taken, since each holder may still
// be waiting for the statement's lock.
//
// False, with nothing freed, when the statement's own execute is running on
// this thread (an application callback the execute runs frees it): the
// execute goes on using it when the callback returns. An execute on another
// thread has ended by the time the lock is taken.
bool StmtFree(XALStmt *st) {
    XALAwaitHolds(st);
    pthread_mutex_lock(&st->cs);
    if (XAL_StmtIsInUse(st)) {
        pthread_mutex_unlock(&st->cs);
        QLOG(ERROR, "%s: the statement is freed from its own execute\n", "XALHandleFree");
        return false;
    }
    StmtRelease(st);
    XAL_StmtReleaseRecords(st);
    XALUnregisterHandle(st);
    pthread_mutex_unlock(&st->cs);
    pthread_mutex_destroy(&st->cs);
    free(st);
    return true;
}

// A statement handle without a session: no slot and no engine statement
// until it joins one (oxal_stmt_session.h).
sword StmtAlloc(XALEnv *env, XALStmt **out) {
    auto *st = static_cast<XALStmt *>(calloc(1, sizeof(XALStmt)));
    if (!st) return XAL_ERROR;
    st->head.handle_type = XAL_HTYPE_STMT;
    if (!InitRecursiveLock(&st->cs)) {
        free(st);
        return XAL_ERROR;
    }
    st->pEnv = env;
    *out = st;
    return XAL_SUCCESS;
}

// A statement handle that never joined a session nor was handed out.
void StmtDiscard(XALStmt *st) {
    pthread_mutex_destroy(&st->cs);
    free(st);
}

// Releases a handle of `type` and what it owns. False, with nothing
// changed, when the release is refused: an environment, context or session
// whose connection another thread still uses or whose statement's execute
// runs the caller's callback, or that statement itself.
bool ReleaseHandle(void *h, ub4 type) {
    switch (type) {
        case XAL_HTYPE_ENV: return EnvFree(static_cast<XALEnv *>(h));
        case XAL_HTYPE_ERROR: ErrorFree(static_cast<XALError *>(h)); break;
        case XAL_HTYPE_SVCCTX: return SvcCtxFree(static_cast<XALSvcCtx *>(h));
        case XAL_HTYPE_DESCRIBE: {
            auto *d = static_cast<XALDescribe *>(h);
            // A describe running on the handle on another thread ends first.
            XALAwaitHolds(d);
            XAL_DescribeRelease(d);
            XALUnregisterHandle(d);
            free(d);
            break;
        }
        case XAL_HTYPE_SERVER: ServerFree(static_cast<XALServer *>(h)); break;
        case XAL_HTYPE_SESSION: return SessionFree(static_cast<XALSession *>(h));
        case XAL_HTYPE_TRANS: TransFree(static_cast<XALTrans *>(h)); break;
        case XAL_HTYPE_DIRPATH_CTX: DirPathCtxFree(static_cast<XALDirPathCtx *>(h)); break;
        case XAL_HTYPE_DIRPATH_COLUMN_ARRAY:
            ColArrayFree(static_cast<XALDirPathColArray *>(h));
            break;
        case XAL_HTYPE_DIRPATH_STREAM: StreamFree(static_cast<XALDirPathStream *>(h)); break;
        case XAL_HTYPE_STMT: return StmtFree(static_cast<XALStmt *>(h));
        default: break;
    }
    return true;
}

// Releases a handle that was built but never linked or handed out: never in
// use, so never refused.
void ReleaseUnlinked(void *h) { ReleaseHandle(h, static_cast<XALHandleHead *>(h)->handle_type); }

// Links a new handle into its parent once nothing can fail any more; a
// session joins ctx, whose lock the caller holds, and a server is set on it.
void LinkNewHandle(void *parent, void *h, ub4 type, XALSvcCtx *ctx) {
    auto *env = static_cast<XALEnv *>(parent);
    switch (type) {
        case XAL_HTYPE_SVCCTX: {
            auto *made = static_cast<XALSvcCtx *>(h);
            made->maker = ThisThread();
            XALLockGuard lock(&env->cs);
            made->env_next = env->contexts;
            env->contexts = made;
            break;
        }
        case XAL_HTYPE_SESSION: {
            auto *sess = static_cast<XALSession *>(h);
            {
                XALLockGuard lock(&env->cs);
                sess->env_next = env->sessions;
                env->sessions = sess;
            }
            if (!ctx) break;
            sess->pSvcCtx = ctx;
            XALLockGuard reach(XAL_InterruptLock());
            ctx->pSession = sess;
            break;
        }
        case XAL_HTYPE_SERVER: static_cast<XALServer *>(h)->pSvcCtx = ctx; break;
        case XAL_HTYPE_TRANS: {
            XALLockGuard lock(&env->cs);
            env->pTrans = static_cast<XALTrans *>(h);
            break;
        }
        case XAL_HTYPE_DIRPATH_COLUMN_ARRAY:
            static_cast<XALDirPathCtx *>(parent)->col_array = static_cast<XALDirPathColArray *>(h);
            break;
        case XAL_HTYPE_DIRPATH_STREAM:
            static_cast<XALDirPathCtx *>(parent)->stream = static_cast<XALDirPathStream *>(h);
            break;
        default: break;
    }
}

// The type code a handle of `type` requires of its parent; 0 for any handle.
ub4 ParentTypeOf(ub4 type) {
    switch (type) {
        case XAL_HTYPE_ERROR: return 0;
        case XAL_HTYPE_DIRPATH_COLUMN_ARRAY:
        case XAL_HTYPE_DIRPATH_STREAM: return XAL_HTYPE_DIRPATH_CTX;
        default: return XAL_HTYPE_ENV;
    }
}

bool IsAllocatableHandle(ub4 type) {
    switch (type) {
        case XAL_HTYPE_ERROR:
        case XAL_HTYPE_SVCCTX:
        case XAL_HTYPE_STMT:
        case XAL_HTYPE_DESCRIBE:
        case XAL_HTYPE_SERVER:
        case XAL_HTYPE_SESSION:
        case XAL_HTYPE_TRANS:
        case XAL_HTYPE_DIRPATH_CTX:
        case XAL_HTYPE_DIRPATH_COLUMN_ARRAY:
        case XAL_HTYPE_DIRPATH_STREAM: return true;
        default: return false;
    }
}

// `given` names the context a statement, session, server or describe handle
// joins; NULL for the calling thread's current one (XALCurrentContext).
sword HandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                  void **usrmempp, XALSvcCtx *given) {
    if (!parenth || !hndlpp || !XALHandleIsKnown(parenth)) return XAL_INVALID_HANDLE;
    // Bind and define entries live in their statement's arrays; other codes
    // name nothing that can be made here.
    if (!IsAllocatableHandle(type)) return XAL_SUCCESS;

    void *parent = const_cast<void *>(parenth);
    const ub4 want = ParentTypeOf(type);
    if (want != 0 && !XALHandleIsLive(parenth, want)) return XAL_INVALID_HANDLE;
    auto *env = static_cast<XALEnv *>(parent);

    // Statements and sessions join the context; its lock is held until they
    // are linked, so a session end on another thread comes wholly before or
    // wholly after. Without a context named by the caller, a statement joins
    // the current context's session with a connection, and a session the
    // current context, when the calling thread made that context; with none
    // to join (an application may allocate them before it connects, or on a
    // thread that works with contexts other threads made) it is made under
    // the environment alone: the session joins a context when it is set on
    // one or begun with it, the statement when it is prepared or executed.
    // The current context is held until then: its release on another thread
    // waits.
    const bool withContext = type == XAL_HTYPE_STMT || type == XAL_HTYPE_SESSION ||
                             type == XAL_HTYPE_SERVER || type == XAL_HTYPE_DESCRIBE;
    bool joins = type == XAL_HTYPE_STMT || type == XAL_HTYPE_SESSION;
    std::optional<XALCurrentContext> current;
    if (withContext && !given) current.emplace(env, type == XAL_HTYPE_STMT);
    XALSvcCtx *ctx = given ? given : current && (current->own() || !joins) ? current->get() : nullptr;
    if (joins && !LiveContext(ctx)) {
        if (given) {
            *hndlpp = nullptr;
            return XAL_INVALID_HANDLE;
        }
        joins = false;
        ctx = nullptr;
    }
    XALLockGuard lock(joins ? LockOf(ctx) : nullptr);
    // A session never takes the place of the session a context has: that
    // one would be left without its context.
    if (type == XAL_HTYPE_SESSION && joins && !given && XALHandleIsLive(ctx->pSession, XAL_HTYPE_SESSION))
        ctx = nullptr;

    void *h = nullptr;
    sword rc = XAL_ERROR;
    switch (type) {
        case XAL_HTYPE_ERROR: rc = ErrorAlloc(&h); break;
        case XAL_HTYPE_SVCCTX: rc = SvcCtxAlloc(env, &h); break;
        case XAL_HTYPE_STMT: {
            XALStmt *st = nullptr;
            rc = StmtAlloc(env, &st);
            // The current context's connection is only tried: a statement
            // needs none before it runs, and another thread's call that holds
            // it may wait for this thread (a row this thread's transaction
            // locked). Found in use, it is left without a session, and joins
            // the session of the context it is executed with.
            ConnectionClass *held = nullptr;
            sword joined = XAL_INVALID_HANDLE;
            if (rc == XAL_SUCCESS && ctx) joined = XAL_StmtJoin(st, ctx, given ? nullptr : &held);
            if (held) pthread_mutex_unlock(&held->cs);
            if (joined == kXALJoinBusy) joined = XAL_INVALID_HANDLE;
            // A context named by the caller must take it; the current one
            // may have no session to join.
            if (rc == XAL_SUCCESS && (joined == XAL_INVALID_HANDLE ? given != nullptr : joined != XAL_SUCCESS)) {
                StmtDiscard(st);
                rc = joined;
            }
            if (rc != XAL_SUCCESS) {
                *hndlpp = nullptr;
                return rc;
            }
            h = st;
            break;
        }
        case XAL_HTYPE_DESCRIBE: {
            auto *d = static_cast<XALDescribe *>(calloc(1, sizeof(XALDescribe)));
            if (d) {
                d->head.handle_type = XAL_HTYPE_DESCRIBE;
                d->pSvcCtx = ctx;
                h = d;
                rc = XAL_SUCCESS;
            }
            break;
        }
        case XAL_HTYPE_SERVER: {
            auto *srv = static_cast<XALServer *>(calloc(1, sizeof(XALServer)));
            if (srv) {
                srv->head.handle_type = XAL_HTYPE_SERVER;
                srv->pEnv = env;
                h = srv;
                rc = XAL_SUCCESS;
            }
            break;
        }
        case XAL_HTYPE_SESSION:
            // Named by the caller, the context takes the new session in place
            // of its current one.
            if (given && XAL_SessionStaysOnContext(ctx, "XALHandleAlloc", nullptr)) {
                *hndlpp = nullptr;
                return XAL_ERROR;
            }
            rc = SessionAlloc(env, &h);
            break;
        case XAL_HTYPE_TRANS: rc = TransAlloc(env, &h); break;
        case XAL_HTYPE_DIRPATH_CTX: {
            auto *dp = static_cast<XALDirPathCtx *>(calloc(1, sizeof(XALDirPathCtx)));
            if (dp) {
                dp->head.handle_type = XAL_HTYPE_DIRPATH_CTX;
                dp->pEnv = env;
                dp->input = 1;
                h = dp;
                rc = XAL_SUCCESS;
            }
            break;
        }
        case XAL_HTYPE_DIRPATH_COLUMN_ARRAY:
            rc = ColArrayAlloc(static_cast<XALDirPathCtx *>(parent), &h);
            break;
        case XAL_HTYPE_DIRPATH_STREAM:
            rc = StreamAlloc(static_cast<XALDirPathCtx *>(parent), &h);
            break;
    }
    if (rc != XAL_SUCCESS) {
        *hndlpp = nullptr;
        return rc;
    }
    // Registered before the unlinked release so that it unregisters cleanly.
    if (!XALRegisterHandle(h) || (usrmempp && !AllocUserMemory(xtramem_sz, usrmempp))) {
        ReleaseUnlinked(h);
        *hndlpp = nullptr;
        return XAL_ERROR;
    }
    LinkNewHandle(parent, h, type, ctx);
    *hndlpp = h;
    return XAL_SUCCESS;
}

// The environment a context, session or transaction handle was made under,
// read in one step with the check that the handle is live (NULL when it is
// not): the environment's release on another thread frees its newest
// context and its transaction handle, which may be the ones given.
XALEnv *LiveEnvironmentOf(void *h, ub4 type) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    if (r.handles.count(h) == 0 || static_cast<const XALHandleHead *>(h)->handle_type != type) return nullptr;
    switch (type) {
        case XAL_HTYPE_SVCCTX: return static_cast<XALSvcCtx *>(h)->pEnv;
        case XAL_HTYPE_SESSION: return static_cast<XALSession *>(h)->pEnv;
        case XAL_HTYPE_TRANS: return static_cast<XALTrans *>(h)->pEnv;
        default: return nullptr;
    }
}

sword HandleFree(void *hndlp, ub4 type) {
    if (!hndlp) return XAL_INVALID_HANDLE;
    if (type == XAL_HTYPE_BIND || type == XAL_HTYPE_DEFINE) {
        if (!XALHandleIsLive(hndlp, type)) return XAL_INVALID_HANDLE;
        QLOG(ERROR, "%s: a %s handle is released with its statement\n", "XALHandleFree",
             type == XAL_HTYPE_BIND ? "bind" : "define");
        return XAL_ERROR;
    }
    // Descriptors go through XALDescriptorFree; other codes name no handle.
    if (type != XAL_HTYPE_ENV && !IsAllocatableHandle(type)) return XAL_INVALID_HANDLE;
    // A context, session or transaction handle leaves its environment's
    // records: the environment's release on another thread comes wholly
    // before or after. Its environment is read only once the handle is
    // found live, and held before the claim.
    XALEnv *env = type == XAL_HTYPE_SVCCTX || type == XAL_HTYPE_SESSION || type == XAL_HTYPE_TRANS
                      ? LiveEnvironmentOf(hndlp, type)
                      : nullptr;
    XALEnvironmentUse use(env);
    // The claim makes a second release, on this thread or another, find it gone.
    if (!XALClaimHandle(hndlp, type)) return XAL_INVALID_HANDLE;
    if (!ReleaseHandle(hndlp, type)) {
        XALReleaseClaim(hndlp);
        return XAL_ERROR;
    }
    return XAL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Descriptors

bool IsDateTimeDescriptor(ub4 type) {
    return type >= XAL_DTYPE_DATE && type <= XAL_DTYPE_TIMESTAMP_LTZ;
}

bool IsDescriptorType(ub4 type) {
    return type == XAL_DTYPE_LOB || type == XAL_DTYPE_PARAM || type == XAL_DTYPE_ROWID ||
           type == XAL_DTYPE_INTERVAL_YM || type == XAL_DTYPE_INTERVAL_DS ||
           IsDateTimeDescriptor(type);
}

XALLobLocator *LobLocatorNew(XALEnv *env) {
    auto *loc = static_cast<XALLobLocator *>(calloc(1, sizeof(XALLobLocator)));
    if (!loc) return nullptr;
    loc->head.handle_type = XAL_DTYPE_LOB;
    loc->type = lobType_NONE;
    loc->len = -1;
    loc->lobj_fd = -1;
    loc->real_wlen = -1;
    loc->need_wlen = -1;
    loc->remain_rlen = -1;
    loc->pEnv = env;
    loc->len_in_byte = -1;
    loc->allocated = -1;
    loc->backup_len = -1;
    loc->backup_len_in_byte = -1;
    return loc;
}

sword DescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz,
                      void **usrmempp) {
    if (!parenth || !descpp || !XALHandleIsLive(parenth, XAL_HTYPE_ENV)) return XAL_INVALID_HANDLE;
    auto *env = static_cast<XALEnv *>(const_cast<void *>(parenth));

    void *d = nullptr;
    if (type == XAL_DTYPE_LOB) {
        d = LobLocatorNew(env);
    } else if (type == XAL_DTYPE_PARAM) {
        auto *p = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
        if (p) {
            p->head.handle_type = XAL_DTYPE_PARAM;
            p->own_allocation = 1;
            p->pEnv = env;
        }
        d = p;
    } else if (type == XAL_DTYPE_INTERVAL_YM || type == XAL_DTYPE_INTERVAL_DS) {
        auto *iv = static_cast<XALInterval *>(calloc(1, sizeof(XALInterval)));
        if (iv) iv->head.handle_type = type;
        d = iv;
    } else if (IsDateTimeDescriptor(type)) {
        auto *dt = static_cast<XALDateTime *>(calloc(1, sizeof(XALDateTime)));
        if (dt) dt->head.handle_type = type;
        d = dt;
    } else {
        // ROWID descriptors come from the statement; other codes make nothing.
        return XAL_SUCCESS;
    }
    if (!d || !XALRegisterHandle(d) || (usrmempp && !AllocUserMemory(xtramem_sz, usrmempp))) {
        XALUnregisterHandle(d);
        free(d);
        *descpp = nullptr;
        return XAL_ERROR;
    }
    *descpp = d;
    return XAL_SUCCESS;
}

sword DescriptorFree(void *descp, ub4 type) {
    if (!descp || !IsDescriptorType(type) || !XALClaimHandle(descp, type))
        return XAL_INVALID_HANDLE;
    switch (type) {
        case XAL_DTYPE_LOB: {
            auto *loc = static_cast<XALLobLocator *>(descp);
            // A call on the locator is running a callback (this free comes
            // from it, or from another thread): the call uses the locator
            // again when the callback returns. Nothing is freed.
            if (XAL_LobIsBusy(loc)) {
                QLOG(ERROR, "XALDescriptorFree: the LOB locator %p is in use by a call running a callback; "
                            "not freed\n", descp);
                XALReleaseClaim(loc);
                return XAL_ERROR;
            }
            // Leaves the list of the statement that fetched it first: that
            // statement's release would otherwise write into freed memory.
            XAL_LobUnlinkFromStmt(loc);
            free(loc->buf);
            free(loc->backup_buf);
            XALUnregisterHandle(loc);
            free(loc);
            break;
        }
        case XAL_DTYPE_PARAM: {
            auto *p = static_cast<XALParam *>(descp);
            // Descriptions handed out from statement arrays, describe
            // handles and lists belong to them (even once an argument list
            // hangs on one): only records of their own go.
            if (!p->own_allocation) {
                XALReleaseClaim(p);
                return XAL_SUCCESS;
            }
            ParamFree(p);
            XALUnregisterHandle(p);
            free(p);
            break;
        }
        default:
            XALUnregisterHandle(descp);
            free(descp);
            break;
    }
    return XAL_SUCCESS;
}

// Number of decimal digits of v.
ub2 DecimalDigits(uint64_t v) {
    ub2 n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registry

// Bumped under the registry's lock by every unregistration (see XALLiveEpoch).
std::atomic<std::uint64_t> g_unregistrations{0};

bool XALRegisterHandle(const void *hndl) {
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.lock);
        r.handles[hndl] = false;
        return true;
    } catch (...) {
        return false;
    }
}

void XALUnregisterHandle(const void *hndl) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.lock);
        r.handles.erase(hndl);
        g_unregistrations.fetch_add(1, std::memory_order_release);
    }
    r.changed.notify_all();
}

bool XALHandleIsLive(const void *hndl, ub4 type) {
    if (!hndl) return false;
    LiveCache &c = t_live;
    if (c.epoch == g_unregistrations.load(std::memory_order_acquire)) {
        for (unsigned i = 0; i < LiveCache::kSlots; i++)
            if (c.handle[i] == hndl && c.type[i] == type) return true;
    }
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    const bool live =
        r.handles.count(hndl) != 0 && static_cast<const XALHandleHead *>(hndl)->handle_type == type;
    const std::uint64_t epoch = g_unregistrations.load(std::memory_order_relaxed);
    if (c.epoch != epoch) c = LiveCache{epoch};
    if (live) {
        c.handle[c.next] = hndl;
        c.type[c.next] = type;
        c.next = (c.next + 1) % LiveCache::kSlots;
    }
    return live;
}

XALStmt *XALEntryOwner(const void *entry, ub4 type) {
    if (!entry || (type != XAL_HTYPE_BIND && type != XAL_HTYPE_DEFINE)) return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    if (r.handles.count(entry) == 0 || static_cast<const XALHandleHead *>(entry)->handle_type != type)
        return nullptr;
    XALStmt *owner = type == XAL_HTYPE_BIND ? static_cast<const XALBind *>(entry)->pStmt
                                            : static_cast<const XALDefine *>(entry)->pStmt;
    const bool ownerLive = owner && r.handles.count(owner) != 0 && owner->head.handle_type == XAL_HTYPE_STMT;
    return ownerLive ? owner : nullptr;
}

bool XALHandleIsKnown(const void *hndl) {
    if (!hndl) return false;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.handles.count(hndl) != 0;
}

bool XALClaimHandle(const void *hndl, ub4 type) {
    if (!hndl) return false;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = r.handles.find(hndl);
    if (it == r.handles.end() || it->second ||
        static_cast<const XALHandleHead *>(hndl)->handle_type != type)
        return false;
    it->second = true;
    return true;
}

void XALReleaseClaim(const void *hndl) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.handles.find(hndl);
        if (it != r.handles.end()) it->second = false;
    }
    r.changed.notify_all();
}

bool XALTakeHold(const void *hndl, ub4 type) {
    if (!hndl) return false;
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.handles.find(hndl);
        if (it == r.handles.end() || it->second || static_cast<const XALHandleHead *>(hndl)->handle_type != type)
            return false;
        unsigned &n = r.holds[hndl];
        if (n == UINT_MAX) return false;
        ++n;
        return true;
    } catch (...) {  // no room for the count
        return false;
    }
}

void XALDropHold(const void *hndl) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = r.holds.find(hndl);
        if (it == r.holds.end()) return;
        if (--it->second != 0) return;
        r.holds.erase(it);
    }
    r.changed.notify_all();
}

void XALAwaitHolds(const void *hndl) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.lock);
    r.changed.wait(lock, [&] { return r.holds.count(hndl) == 0; });
}

bool XALAwaitRelease(const void *hndl) {
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.lock);
    auto claimed = [&] {
        auto it = r.handles.find(hndl);
        return it != r.handles.end() && it->second;
    };
    if (!claimed()) return false;
    r.changed.wait(lock, [&] { return !claimed(); });
    return true;
}

// ---------------------------------------------------------------------------
// The current context of a call

XALCurrentContext::XALCurrentContext(XALEnv *env, bool connected, bool locked, bool wait) {
    if (!env) return;
    locked = connected && locked;
    for (;;) {
        // The candidates are taken in one look and held before the
        // environment's lock is given up, so that none is freed while its
        // session is looked at under its own lock (never under the
        // environment's: a context's release takes the environment's lock
        // inside the context's). One look: a context made or released on
        // another thread meanwhile does not shift which ones are looked at.
        // Another thread's contexts are looked at twice: for an idle
        // connection first.
        std::vector<XALSvcCtx *> held;
        bool own = false;
        {
            XALLockGuard lock(&env->cs);
            if (!HoldCandidates(env, &held, &own)) return;
        }
        // A call that runs a statement of its own there (locked, waiting)
        // looks for an idle connection first among the thread's own
        // contexts too: the newest may be one it handed to another thread,
        // whose call there may wait for a row this thread's transaction on
        // another of them holds. An idle one in a transaction of another
        // thread's is passed over then: the statement would run inside it.
        const bool runs = locked && wait;
        for (const bool idleFirst : {true, false}) {
            for (XALSvcCtx *c : held) {
                if (!connected || HasConnection(c, idleFirst && (!own || runs), locked, own && runs)) {
                    ctx_ = c;
                    own_ = own;
                    break;
                }
            }
            if (ctx_ || !connected || (own && !runs)) break;
        }
        for (XALSvcCtx *c : held)
            if (c != ctx_) XALDropHold(c);
        if (!locked || !ctx_) return;
        // A call that waited for the connection with the context locked
        // would keep the interrupt (XALCloseSvcSocket) and the session's
        // other calls from the context until the statement running there
        // ended: while another thread has the connection, the context is
        // let go and looked for again. Only a try, given back at once: the
        // session's lock is taken before its connections' (a dispatch
        // execute holds it while it picks one), and the call takes it.
        if (!wait || !DBC_held_elsewhere(ctx_->pSession->hdbc)) {
            locked_ = true;
            return;
        }
        pthread_mutex_unlock(&ctx_->cs);
        XALDropHold(ctx_);
        ctx_ = nullptr;
        own_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

XALEnvironmentUse::XALEnvironmentUse(XALEnv *env) {
    if (!env || env == t_env_in_use) return;
    for (;;) {
        if (XALTakeHold(env, XAL_HTYPE_ENV)) {
            held_ = env;
            outer_ = t_env_in_use;
            t_env_in_use = env;
            return;
        }
        // Being released: once the release ended, the environment is gone,
        // or, refused, it is held as before.
        XALAwaitRelease(env);
        if (!XALHandleIsLive(env, XAL_HTYPE_ENV)) return;
    }
}

XALEnvironmentUse::~XALEnvironmentUse() {
    if (!held_) return;
    t_env_in_use = outer_;
    XALDropHold(held_);
}

XALEnv *XAL_LiveEnvironmentOf(void *hndl, ub4 type) { return LiveEnvironmentOf(hndl, type); }

void XAL_NoteContextCaller(XALSvcCtx *ctx) {
    __atomic_store_n(&ctx->last_caller, ThisThread(), __ATOMIC_RELEASE);
}

XALCurrentContext::~XALCurrentContext() {
    if (locked_) pthread_mutex_unlock(&ctx_->cs);
    if (ctx_) XALDropHold(ctx_);
}

namespace {

// Whether the session can lend its connection to another thread's
// statement (XALBorrowedContext). The caller holds the connection's lock.
bool Lendable(XALSession *sess, ConnectionClass *conn) {
    return !sess->UseDispatch && conn->sock && conn->status == CONN_CONNECTED && CC_is_in_autocommit(conn) &&
           !CC_is_in_trans(conn) && !conn->transaction_lost && !conn->pending_lost && !sess->load_loss_unreported &&
           __atomic_load_n(&sess->dirpath_calls, __ATOMIC_ACQUIRE) == 0 && !DBC_busy_with_own_work(conn);
}

}  // namespace

XALBorrowedContext::XALBorrowedContext(XALEnv *env) {
    if (!env) return;
    for (;;) {
        std::vector<XALSvcCtx *> held;
        bool own = false;
        {
            XALLockGuard lock(&env->cs);
            if (!HoldCandidates(env, &held, &own)) return;
        }
        bool busy = false;
        bool inTrans = false;
        none_ = true;
        for (XALSvcCtx *c : held) {
            if (ctx_ || own) break;
            pthread_mutex_lock(&c->cs);
            XALSession *sess = c->pSession;
            ConnectionClass *conn =
                XALHandleIsLive(sess, XAL_HTYPE_SESSION) && sess->hdbc ? sess->hdbc : nullptr;
            // Only tried: the context is locked, and the call holding the
            // connection may be the interrupt's to stop.
            if (conn && pthread_mutex_trylock(&conn->cs) == 0) {
                if (conn->status != CONN_NOT_CONNECTED) none_ = false;
                if (Lendable(sess, conn)) {
                    ctx_ = c;
                    conn_ = conn;
                    continue;
                }
                inTrans = inTrans || CC_is_in_trans(conn);
                pthread_mutex_unlock(&conn->cs);
            } else if (conn) {
                busy = true;
                none_ = false;
            }
            pthread_mutex_unlock(&c->cs);
        }
        for (XALSvcCtx *c : held)
            if (c != ctx_) XALDropHold(c);
        // A busy connection is not waited for while a transaction is open
        // on another session: the calling thread may be working in it, and
        // the call that holds the connection may wait for its rows.
        if (ctx_ || !busy || inTrans) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

XALBorrowedContext::~XALBorrowedContext() {
    if (!ctx_) return;
    pthread_mutex_unlock(&conn_->cs);
    pthread_mutex_unlock(&ctx_->cs);
    XALDropHold(ctx_);
}

void ParamFree(XALParam *pParam) {
    if (!pParam) return;
    if (pParam->handed_out) {
        XALUnregisterHandle(pParam);
        pParam->handed_out = 0;
    }
    free(pParam->long_name);
    pParam->long_name = nullptr;
    free(__atomic_exchange_n(&pParam->wide_name, nullptr, __ATOMIC_ACQ_REL));
    if (!pParam->sublist) return;
    for (ub4 i = 0; i < pParam->count; i++) ParamFree(&pParam->sublist[i]);
    free(pParam->sublist);
    pParam->sublist = nullptr;
}

bool XAL_ParamSetName(XALParam *p, const char *text, size_t len) {
    XalText *longer = nullptr;
    if (len >= sizeof p->name) {
        longer = static_cast<XalText *>(malloc(len + 1));
        if (!longer) return false;
        memcpy(longer, text, len);
        longer[len] = 0;
        p->name[0] = 0;
    } else {
        memcpy(p->name, text, len);
        p->name[len] = 0;
    }
    free(p->long_name);
    p->long_name = longer;
    free(__atomic_exchange_n(&p->wide_name, nullptr, __ATOMIC_ACQ_REL));
    return true;
}

bool XAL_ParamHandOut(XALParam *p) {
    p->head.handle_type = XAL_DTYPE_PARAM;
    if (p->handed_out || XALHandleIsKnown(p)) return true;
    if (!XALRegisterHandle(p)) return false;
    p->handed_out = 1;
    return true;
}

void deleteLobLocatorPtrListNode(LobLocatorPtrList *pList, void *pLob) {
    if (!pList) return;
    for (LobLocatorPtrListNode *n = pList->head; n; n = n->next) {
        if (n->pLob != pLob) continue;
        if (n->prev) n->prev->next = n->next;
        else pList->head = n->next;
        if (n->next) n->next->prev = n->prev;
        else pList->tail = n->prev;
        free(n);
        pList->count--;
        return;
    }
}

// ---------------------------------------------------------------------------
// Exported entry points

XALAPI sword XALEnvCreate(XALEnv **envhpp, ub4 mode, void *ctxp, XALMallocFn malocfp,
                          XALReallocFn ralocfp, XALFreeFn mfreefp, size_t xtramemsz,
                          void **usrmempp) {
    QLOG(DEBUG2, "%s: entering...\n", "XALEnvCreate");
    QLOG(DEBUG3, "\t\tenvhpp=%p, mode=%u, xtramemsz=%zu, usrmempp=%p\n", (void *)envhpp, mode,
         xtramemsz, (void *)usrmempp);
    LogReserved(ctxp != nullptr, "ctxp");
    LogReserved(malocfp != nullptr, "malocfp");
    LogReserved(ralocfp != nullptr, "ralocfp");
    LogReserved(mfreefp != nullptr, "mfreefp");
    LogReserved(xtramemsz != 0, "xtramemsz");
    LogReserved(usrmempp != nullptr, "usrmempp");
    sword rc = EnvCreate("XALEnvCreate", envhpp, mode, true, xtramemsz, usrmempp);
    QLOG(DEBUG2, "%s: returning %d\n", "XALEnvCreate", rc);
    return rc;
}

XALAPI sword XALEnvInit(XALEnv **envhpp, ub4 mode, size_t xtramemsz, void **usrmempp) {
    QLOG(DEBUG2, "%s: entering...\n", "XALEnvInit");
    QLOG(DEBUG3, "\t\tenvhpp=%p, mode=%u, xtramemsz=%zu, usrmempp=%p\n", (void *)envhpp, mode,
         xtramemsz, (void *)usrmempp);
    LogReserved(xtramemsz != 0, "xtramemsz");
    LogReserved(usrmempp != nullptr, "usrmempp");
    sword rc = EnvCreate("XALEnvInit", envhpp, mode, false, xtramemsz, usrmempp);
    QLOG(DEBUG2, "%s: returning %d\n", "XALEnvInit", rc);
    return rc;
}

XALAPI sword XALInitialize(ub4 mode, void *ctxp, XALMallocFn malocfp, XALReallocFn ralocfp,
                           XALFreeFn mfreefp) {
    QLOG(DEBUG2, "%s: entering...\n", "XALInitialize");
    QLOG(DEBUG3, "\t\tmode=%u\n", mode);
    LogReserved(malocfp != nullptr, "malocfp");
    LogReserved(ralocfp != nullptr, "ralocfp");
    LogReserved(mfreefp != nullptr, "mfreefp");
    QLOG(DEBUG2, "%s: returning %d\n", "XALInitialize", XAL_SUCCESS);
    return XAL_SUCCESS;
}

// XALHandleAlloc with its trace; `given` as HandleAlloc's.
static sword HandleAllocTraced(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                               void **usrmempp, XALSvcCtx *given) {
    QLOG(DEBUG1, "%s: entering...\n", "XALHandleAlloc");
    QLOG(DEBUG3, "\t\tparenth=%p, hndlpp=%p, type=%u, xtramem_sz=%zu, usrmempp=%p\n", parenth,
         (void *)hndlpp, type, xtramem_sz, (void *)usrmempp);
    LogReserved(xtramem_sz != 0, "xtramem_sz");
    LogReserved(usrmempp != nullptr, "usrmempp");
    sword rc = HandleAlloc(parenth, hndlpp, type, xtramem_sz, usrmempp, given);
    if (rc == XAL_SUCCESS && hndlpp) QLOG(DEBUG3, "\t\t*hndlpp=%p\n", *hndlpp);
    QLOG(DEBUG1, "%s: returning %d\n", "XALHandleAlloc", rc);
    return rc;
}

XALAPI sword XALHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz,
                            void **usrmempp) {
    return HandleAllocTraced(parenth, hndlpp, type, xtramem_sz, usrmempp, nullptr);
}

sword XAL_AllocInContext(XALEnv *envhp, XALSvcCtx *svchp, void **hndlpp, ub4 type) {
    return HandleAllocTraced(envhp, hndlpp, type, 0, nullptr, svchp);
}

XALAPI sword XALHandleFree(void *hndlp, ub4 type) {
    QLOG(DEBUG1, "%s: entering...\n", "XALHandleFree");
    QLOG(DEBUG3, "\t\thndlp=%p, type=%u\n", hndlp, type);
    sword rc = HandleFree(hndlp, type);
    QLOG(DEBUG1, "%s: returning %d\n", "XALHandleFree", rc);
    return rc;
}

XALAPI sword XALDescriptorAlloc(const void *parenth, void **descpp, ub4 type,
                                size_t xtramem_sz, void **usrmempp) {
    QLOG(DEBUG1, "%s: entering...\n", "XALDescriptorAlloc");
    QLOG(DEBUG3, "\t\tparenth=%p, descpp=%p, type=%u, xtramem_sz=%zu, usrmempp=%p\n", parenth,
         (void *)descpp, type, xtramem_sz, (void *)usrmempp);
    LogReserved(xtramem_sz != 0, "xtramem_sz");
    LogReserved(usrmempp != nullptr, "usrmempp");
    sword rc = DescriptorAlloc(parenth, descpp, type, xtramem_sz, usrmempp);
    if (rc == XAL_SUCCESS && descpp) QLOG(DEBUG3, "\t\t*descpp=%p\n", *descpp);
    QLOG(DEBUG1, "%s: returning %d\n", "XALDescriptorAlloc", rc);
    return rc;
}

XALAPI sword XALDescriptorFree(void *descp, ub4 type) {
    QLOG(DEBUG1, "%s: entering...\n", "XALDescriptorFree");
    QLOG(DEBUG3, "\t\tdescp=%p, type=%u\n", descp, type);
    sword rc = DescriptorFree(descp, type);
    QLOG(DEBUG1, "%s: returning %d\n", "XALDescriptorFree", rc);
    return rc;
}

XALAPI sword XALRowidToChar(XALRowid *rowidDesc, XalText *outbfp, ub2 *outbflp,
                            XALError *errhp) {
    QLOG(DEBUG1, "%s: entering...\n", "XALRowidToChar");
    QLOG(DEBUG3, "\t\trowidDesc=%p, outbfp=%p, outbflp=%p, errhp=%p\n", (void *)rowidDesc,
         (void *)outbfp, (void *)outbflp, (void *)errhp);
    sword rc = XAL_INVALID_HANDLE;
    // A ROWID descriptor is the application's own memory, never one of the
    // library's handles: only its type code can be checked.
    if (rowidDesc && outbfp && outbflp && rowidDesc->head.handle_type == XAL_DTYPE_ROWID &&
        XALHandleIsLive(errhp, XAL_HTYPE_ERROR) &&
        (rowidDesc->rowid.len == 4 || rowidDesc->rowid.len == 8)) {
        const uint64_t value = OidValue(rowidDesc->rowid);
        const ub2 needed = DecimalDigits(value) + 1;
        if (*outbflp < needed) {
            *outbflp = needed;
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, 773, "fetched column value is NULL",
                             "");
            rc = XAL_ERROR;
        } else {
            snprintf(reinterpret_cast<char *>(outbfp), *outbflp, "%" PRIu64, value);
            *outbflp = needed;
            QLOG(DEBUG3, "\t\trowid=%s\n", NullText(outbfp));
            rc = XAL_SUCCESS;
        }
    }
    QLOG(DEBUG1, "%s: returning %d\n", "XALRowidToChar", rc);
    return rc;
}
