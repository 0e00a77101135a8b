// Records behind the handles and descriptors of the call interface.
//
// Records are plain structures allocated zeroed with calloc and released
// with free; every text a record points to is its own malloc'ed copy.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "xal.h"
#include "connection/environ.h"
#include "connection/connection.h"
#include "connection/oid.h"
#include "convert/sqltypes.h"

struct XALHandleHead {
    ub4 handle_type;
};

// Raises a record's use counter (its int member Count) for the life of a
// scope, atomically; nothing for a null record. Counted: a nested use of the
// same record keeps it raised for the use around it. Held() reads whether
// any use is under way.
template <typename T, int T::*Count>
class XALScopedUse {
public:
    explicit XALScopedUse(T *rec) : rec_(rec) {
        if (rec_) __atomic_add_fetch(&(rec_->*Count), 1, __ATOMIC_ACQ_REL);
    }
    ~XALScopedUse() {
        if (rec_) __atomic_sub_fetch(&(rec_->*Count), 1, __ATOMIC_ACQ_REL);
    }
    XALScopedUse(const XALScopedUse &) = delete;
    XALScopedUse &operator=(const XALScopedUse &) = delete;

    static bool Held(const T *rec) { return __atomic_load_n(&(rec->*Count), __ATOMIC_ACQUIRE) > 0; }

private:
    T *rec_;
};

struct XALLobLocator;
struct CtidXminListNode;
struct XALServerPlan;

struct XALEnv {
    XALHandleHead head;
    EnvironmentClass *henv;
    // The service contexts made under it, newest first (through their
    // env_next), and its sessions (through theirs): each joins its list when
    // it is made and leaves it before it is freed, under cs. A call that
    // needs a context it is not given finds it here (XALCurrentContext).
    XALSvcCtx *contexts;
    XALSession *sessions;
    XALTrans *pTrans;    // the transaction handle most recently allocated
    pthread_mutex_t cs;
    ub4 mode;            // XAL_UTF16: text arguments arrive as UCS-2
};

// The service context a call under env works with when it is not given one
// (statement, session and describe allocation, a statement's prepare before
// it has a session, the datetime text calls, a direct-path load prepared
// without a context, ...): the newest context the calling thread made under
// env, and with `connected` the newest of those whose session has its engine
// connection (allocated, not ended). A thread that made none under env gets
// a context of another thread (own() is false): with `connected`, the newest
// logged on whose connection no call is using at the time, else the newest,
// so that a call that only reads from it does not wait for another thread's
// statement, nor takes a session another thread's logon has not begun
// yet. A handle joins only a context of the thread's own: a statement or
// session made under another thread's would stay in that thread's
// session. So under threads the current context is the calling thread's
// own, and in one thread the one most recently made.
//
// The context is held (XALTakeHold) while the object lives: its release on
// another thread waits, so the caller may lock and read it. With `connected`
// and `locked`, it is locked as well from the look at its session on (the
// caller joins that session in one step with the look), once no other
// thread has that session's connection: the call does not wait for a
// statement another thread runs there with the context locked. Such a
// call (locked, waiting) takes the newest of the thread's own contexts
// whose connection no other thread's call holds, and on which no
// transaction of another thread's is open, when there is one, before it
// waits for the newest: the thread may have handed that context to
// another thread, whose call there waits for a row this thread's
// transaction holds. A call that needs nothing of the connection (a
// prepare, which only tries it) takes it locked without that wait (`wait`
// false). get() is NULL when there is none. A holder must not free the
// context itself.
class XALCurrentContext {
public:
    XALCurrentContext(XALEnv *env, bool connected, bool locked = false, bool wait = true);
    ~XALCurrentContext();
    XALCurrentContext(const XALCurrentContext &) = delete;
    XALCurrentContext &operator=(const XALCurrentContext &) = delete;
    XALSvcCtx *get() const { return ctx_; }
    // Whether the calling thread made it.
    bool own() const { return own_; }

private:
    XALSvcCtx *ctx_ = nullptr;
    bool own_ = false;
    bool locked_ = false;
};

// The service context a call that runs a statement of its own (a datetime
// text the server formats) borrows on a thread that made no context under
// env: another thread's logged-on context whose session is in autocommit,
// outside any transaction, and has nothing left to tell its own thread's
// next call (a lost transaction or load). Any other session is not lent:
// the statement would run inside that thread's transaction, roll it back
// by failing, begin one (outside autocommit), or take that thread's report.
// A dispatch session is not lent either (its statement may go to another
// of its connections). The context comes held and locked, and its
// connection locked, for the object's life: nothing of the session's own
// thread begins a transaction meanwhile. A connection another thread's call
// holds (whose state cannot be read then) is waited for with nothing
// locked, and looked at again, unless a transaction is open on another
// session: the calling thread may be working in that one, and the call it
// would wait for may itself wait for that transaction's rows; then nothing
// is lent. get() is NULL when no context can lend its
// session; none() then says whether there was no logged-on context at all.
class XALBorrowedContext {
public:
    explicit XALBorrowedContext(XALEnv *env);
    ~XALBorrowedContext();
    XALBorrowedContext(const XALBorrowedContext &) = delete;
    XALBorrowedContext &operator=(const XALBorrowedContext &) = delete;
    XALSvcCtx *get() const { return ctx_; }
    bool none() const { return none_; }

private:
    XALSvcCtx *ctx_ = nullptr;
    ConnectionClass *conn_ = nullptr;
    bool none_ = true;
};

struct XALSvcCtx {
    XALHandleHead head;
    XALEnv *pEnv;
    XALServer *pServer;
    XALSession *pSession;
    XALTrans *pTrans;
    // Recursive. Session begin and end, logoff, statement and session
    // allocation, statement release and the close-socket call hold it, so
    // that a session and its statement slots never change under another of
    // them; it is taken before any connection's lock.
    pthread_mutex_t cs;
    // Its place in its environment's list of contexts, and the thread that
    // made it (XALCurrentContext); under the environment's lock.
    XALSvcCtx *env_next;
    uint64_t maker;
    // The thread whose call last executed a statement or started a
    // transaction with it (XAL_NoteContextCaller): an open transaction on
    // its session is taken to be that thread's. Read and set atomically.
    uint64_t last_caller;
    // The application's transaction was open on the connection of the
    // context's session when that session ended: its work went with that
    // server session. XAL_CTX_TXN_ENDED until a session is begun on the
    // context again, then XAL_CTX_TXN_REPLACED (the new connection is marked
    // lost and out of autocommit), until the application ends the
    // transaction: statements executed with the context, and a new start,
    // are refused meanwhile, and its commit or rollback fails with the loss
    // and ends it. Read and set atomically (XAL_ContextTransactionGone).
    char transaction_gone;
};

constexpr char XAL_CTX_TXN_ENDED = 1;
constexpr char XAL_CTX_TXN_REPLACED = 2;

// Notes the calling thread as the context's last caller (last_caller).
void XAL_NoteContextCaller(XALSvcCtx *ctx);

// The environment a context or session handle was made under, read in one
// step with the check that the handle is live; NULL when it is not. The
// environment's release on another thread may free the handle between a
// separate check and read.
XALEnv *XAL_LiveEnvironmentOf(void *hndl, ub4 type);

inline char XAL_ContextTransactionGone(const XALSvcCtx *ctx) {
    return __atomic_load_n(&ctx->transaction_gone, __ATOMIC_ACQUIRE);
}
inline void XAL_SetContextTransactionGone(XALSvcCtx *ctx, char how) {
    __atomic_store_n(&ctx->transaction_gone, how, __ATOMIC_RELEASE);
}

struct XALServer {
    XALHandleHead head;
    XALEnv *pEnv;
    XalText *dblink;     // the connect identifier
    XALSvcCtx *pSvcCtx;  // the service context it was set on, or NULL
};

// A transaction of an engine connection that a direct-path load began: the
// connection, its trans_serial while that transaction is open, and the
// server session it is open in. conn NULL: none.
struct XALLoadTransaction {
    const ConnectionClass *conn;
    uint64_t serial;
    int32_t be_pid;
    int32_t be_key;
    // Begun with the session in autocommit, which the load switched off.
    bool autocommit;
};

// Why a direct-path load failed, for the load's later calls.
struct XALLoadFailure {
    // What the rows went with: their transaction rolled back, the
    // connection lost with it, or the connection lost while the load's
    // commit was under way (whether the server committed is not known).
    enum Kind : unsigned char { RolledBack, Lost, CommitUnconfirmed } kind;
    // The failure's own state and text.
    char sqlstate[6];
    char text[600];
};

struct XALSession {
    XALHandleHead head;
    XALEnv *pEnv;
    XALTrans *pTrans;
    XALStmt **pStmt;     // statement slots, NULL when free; changed under cs
    int xal_num_stmts;
    ConnectionClass *hdbc;
    XalText *Port;
    XalText *Database;
    XalText *User;
    XalText *Password;
    char AutoCommit;
    char AutoCommitDDL;
    char UpperUser;
    char UseHA;
    char LogFile[1024];
    int LogLevel;
    char Print;
    char UsePackage;
    unsigned int iCursor;
    int RetryN;
    int RetryTimeout;
    char **pServers;
    int cServers;        // -1 until a section or a host:port/db identifier was read
    int cAllocated;
    int iCurrentServer;
    char UseXalDat;
    char UseSpecialFloat;
    XalText *ExendedProperties;
    char UseDispatch;
    int iTotalWeight;
    int iMonitorInterval;
    int iRetryInterval;
    int iRetryTimes;
    char isInWriteTransaction;
    char isSendToAll;
    // Counts the schema changes executed through the session: a statement's
    // server plan made before one is prepared again.
    unsigned ddl_generation;
    char UseVIP;
    // Recursive: guards the connection chain and the statement slots.
    pthread_mutex_t cs;
    XALSvcCtx *pSvcCtx;  // the service context it was set on, or NULL
    // The transaction a direct-path load began on the session's connection:
    // while it is open, statements run in it, and a schema change does not
    // commit it half way (XALDirPathFinish commits it).
    XALLoadTransaction load_transaction;
    // The last load transaction rolled back with other work in it (a
    // statement's, a second context's streams): a context whose streams went
    // into it learns their loss from it. Unreported: it was rolled back by a
    // context's release in a session the load had taken out of autocommit,
    // which is back in autocommit: the session's next statement, load or
    // commit reports the loss (once).
    XALLoadTransaction load_lost;
    bool load_loss_unreported;
    // Direct-path calls that found the session's connection under the
    // service context's lock and use it, waiting for its lock without the
    // context's: the session is not ended, nor replaced on the context,
    // meanwhile. Changed atomically.
    int dirpath_calls;
    // Set while a direct-path load's COPY is under way on the session's
    // connection (no statement runs then): the interrupt cancels it. Read
    // and set atomically, the interrupt reading it without the lock.
    int loading;
    // Engine statements that statements gave up while another thread held
    // their connection (XAL_StmtLeaveBusy): still in that connection's
    // slots, dropped by a later join that finds the connection free, else
    // with the connection. num_orphans of them, in room for cap_orphans;
    // under cs.
    StatementClass **orphans;
    int num_orphans;
    int cap_orphans;
    // Its place in its environment's list of sessions, under the
    // environment's lock.
    XALSession *env_next;
};

// One row of a FOR UPDATE fetch: the texts of its ctid, xmin and tableoid
// (the table that holds the row: a ctid is unique only within one table).
struct CtidXminListNode {
    char *ctid;
    char *xmin;
    char *tableoid;
    CtidXminListNode *prev;
    CtidXminListNode *next;
};

struct CtidXminList {
    int32_t count;
    CtidXminListNode *head;
    CtidXminListNode *tail;
};

struct LobLocatorPtrListNode {
    XALLobLocator *pLob;
    LobLocatorPtrListNode *prev;
    LobLocatorPtrListNode *next;
};

// The locators filled by one statement's FOR UPDATE fetches.
struct LobLocatorPtrList {
    int32_t count;
    LobLocatorPtrListNode *head;
    LobLocatorPtrListNode *tail;
};

struct StatementClass;
struct XALBindBuffer;
struct XALDefineBuffer;

// Piecewise state of a statement: nothing awaited, a bind's value awaited by
// the execute, or a define's value awaited by the fetch.
enum WhenToNeedData { NONE = 0, EXECUTE = 1, FETCH = 2 };

// Placeholder list of a statement; nothing fills it, every re-prepare and
// the release of the handle empty it.
struct BindPlaceHolderListNode {
    char *phname;
    XALBind **bindpp;
    XALBind *bind;
    BindPlaceHolderListNode *next;
};

// Staging storage of one bind for one execute (all members owned).
struct XALBindBuffer {
    SQLLEN *ind;
    char cursor[64];
    DATE_STRUCT *d;
    TIME_STRUCT *t;
    TIMESTAMP_STRUCT *ts;
    SQL_INTERVAL_STRUCT *intv;
    ub4 *loid;
    char *buf;
};

// Staging storage of one define, kept across fetch calls while the define
// does not change.
struct XALDefineBuffer {
    SQLLEN *ind;
    DATE_STRUCT *d;
    TIME_STRUCT *t;
    TIMESTAMP_STRUCT *ts;
    SQL_INTERVAL_STRUCT *intv;
    ub4 *loid;
    char *buf;
    // What the arrays were made for: rows of room, bytes of one value in
    // buf, and the define's type; a fetch that needs another shape remakes
    // them.
    ub4 rows;
    sb4 elem;
    ub2 dty;
};

// One placeholder's bind entry (handle type 5), inside XALStmt.pBind.
struct XALBind {
    XALHandleHead head;
    XALStmt *pStmt;
    ub4 position;           // 1-based
    void *valuep;
    sb4 value_sz;
    ub2 dty;
    void *indp;             // sb2 indicators, one per iteration, or NULL
    ub2 *alenp;
    ub2 *rcodep;
    ub4 maxarr_len;
    ub4 *curelep;
    ub4 pvskip;
    ub4 indskip;
    ub4 alskip;
    ub4 rcskip;
    XALBindBuffer *pBuffer;
    ub4 mode;               // XAL_DEFAULT or XAL_DATA_AT_EXEC
    ub1 piece;
    ub4 piece_value;        // the token the engine hands back: the position
    sb4 remain_sz;
    ub1 in_out;             // 1 input, 2 input and output, 4 output
    ub2 charset_id;         // 1000: UTF-16
    void *ictxp;
    void *octxp;
    XALCallbackInBind icbfp;
    XALCallbackOutBind ocbfp;
    // Locators of a large-object bind at execution without a variable, one
    // per iteration, owned by the bind.
    XALLobLocator **lobs;
    ub4 cLobs;
};

// One column's define entry (handle type 6), held by XALStmt.pDefine.
struct XALDefine {
    XALHandleHead head;
    XALStmt *pStmt;
    ub4 position;           // 1-based column
    void *valuep;
    sb4 value_sz;
    ub2 dty;
    void *indp;             // sb2 indicators, or NULL
    ub2 *rlenp;
    ub2 *rcodep;
    ub4 pvskip;
    ub4 indskip;
    ub4 rlskip;
    ub4 rcskip;
    XALDefineBuffer *pBuffer;
    ub4 mode;               // XAL_DEFAULT or XAL_DYNAMIC_FETCH
    ub1 piece;
    sb4 remain_sz;
    ub1 in_out;             // 2 for a piecewise define
    ub2 charset_id;
};

// A large object made by the binds of one execute, the locator that names
// it, the id that locator had before, whether the locator is the
// application's handle (else one its bind keeps for itself), the row
// (iteration) it was made for, and whether that row is stored.
struct LobBindMade {
    uint64_t id;
    XALLobLocator *loc;
    ub4 before;
    bool app;
    size_t row;
    bool stored;
};

// What the large-object binds of one execute did on its connection (its
// calls in interface/oxal_lobbind.h). When no transaction is open the binds
// begin one before the first object is made (turning autocommit off for
// it), and the statement runs in it: its rows, the objects made and the
// existing objects rewritten commit or roll back together when the execute
// ends. Inside the application's transaction the objects join it, and
// when the execute fails those made for rows that were not stored are
// unlinked (the stored rows name theirs). A piecewise execute keeps its
// run until its last piece, or until it is given up.
struct LobBindRun {
    ConnectionClass *conn;
    bool own;         // the binds began the transaction the statement runs in
    bool switched;    // autocommit was turned off for it, and comes back at the end
    LobBindMade *made;  // malloc'ed, `room` entries, `count` used
    size_t count;
    size_t room;
    size_t rows_run;  // a piecewise array's rows known run (and kept) so far
};

// On a server without holdable ref cursors a bound ref cursor lives only as
// long as its transaction: an execute binding one in autocommit runs with
// autocommit off, and turns it back on at its end. A piecewise execute turns
// it off only when its last piece runs the statement, so that the session's
// other statements run meanwhile commit on their own.
enum RefCursorTxn : unsigned char {
    REFCURSOR_TXN_NONE = 0,
    REFCURSOR_TXN_AT_RUN,    // to be turned off when the statement runs
    REFCURSOR_TXN_SWITCHED,  // turned off for this execute
};

// Statement handle (type 4).
struct XALStmt {
    XALHandleHead head;
    XALSvcCtx *pSvcCtx;
    StatementClass *hstmt;  // NULL while it has no session
    XalText *sql;           // the text after the client-side rewriting
    char **pp_refcursor_holdable_name;
    sb2 total_refcursor_holdable;
    XALParam *pCols;        // column descriptions, after the server prepare
    sb2 cCols;              // define capacity after prepare, then the column count
    XALParam *pParams;      // placeholder descriptions
    sb2 cParams;            // placeholders: size of pBind and param_by_name
    char **param_by_name;   // each placeholder's name with its colon; "" for '?'
    XALBind *pBind;
    // One entry per column up to the highest defined (or described), each
    // allocated on its own: a define handle never moves while it lives.
    XALDefine **pDefine;
    // Entries allocated in pBind, pDefine and param_by_name (the arrays are
    // sized from the statement, and cParams/cCols may change under them).
    int cBinds;
    int cDefines;
    int cNames;
    ub4 param_need_data;    // 1-based bind awaited by a piecewise execute
    ub4 *col_need_data;     // defines awaited by a piecewise fetch
    ub4 current_col_need_data;
    WhenToNeedData when_to_need_data;
    // Recursive. Lock order: a statement's lock is taken before its
    // context's and its connection's, and a thread that holds it never
    // waits for another statement under it: not for that statement's lock,
    // nor for its release (XALAwaitRelease). Only the comparison of two
    // locators holds two statement locks, taken in address order, and waits
    // for nothing else while it holds them; a session's end only tries its
    // statements' locks. A locator's link to a statement is changed under
    // the link lock (XAL_LobLinkLock) alone, so a fetch that takes over a
    // locator another statement filled does not need that statement's lock.
    pthread_mutex_t cs;
    sb4 num_statements;
    ub4 rows_fetched;
    // The last fetch stopped at a NULL for a define without indicators.
    char null_without_indicator;
    // The last fetch cut a value to a define without indicators.
    char cut_without_indicator;
    // Dispatch: the last pick found the statement one for every server. Kept
    // with the statement, as other threads of the session pick meanwhile.
    char send_to_all;
    BindPlaceHolderListNode *ph_head;
    boolean_t is_anonymousblock;
    char *create_procedure;
    char *call_procedure;
    char *drop_procedure;
    ub4 prepare_mode;
    ub4 prepare_language;
    sb4 hasForUpdate;
    char *table_name;
    CtidXminList ctidXminList;
    LobLocatorPtrList lobLocatorPtrList;
    // The session whose slot holds it, with its engine statement on one of
    // that session's connections; NULL while it has none (before it joined
    // one, and after the session ended: session_ended is then set).
    // oxal_stmt_session.h changes them.
    XALSession *pSession;
    char session_ended;
    XALEnv *pEnv;           // the environment it was allocated under
    XALServerPlan *plan;    // what the server plan was made from, or NULL
    LobBindRun lob_run;     // the large-object binds of the execute under way
    RefCursorTxn refcursor_txn;  // the execute under way's, for its ref cursors
    // Executes now running on the statement (XALStmtInUse). An execute may run
    // the application's callbacks on its own thread, which holds the
    // statement's (recursive) lock: the statement's free and its session's
    // end are refused while it is above zero, since the execute goes on using
    // the statement, its run and its connection when the callback returns.
    int in_use;
    // Rows the fetches since the last execute delivered, over all of them
    // (the execute's own first fetch included).
    uint64_t rows_fetched_total;
};

// Marks a statement in use for the life of an execute, under the statement's
// lock. A statement in use is not executed or prepared again from the
// execute's own callbacks either: either would give up the execute's
// large-object work and change the binds and text it goes on with.
using XALStmtInUse = XALScopedUse<XALStmt, &XALStmt::in_use>;

inline bool XAL_StmtIsInUse(const XALStmt *st) { return XALStmtInUse::Held(st); }

// The text of the refusal of a call that would take over a statement in use.
inline constexpr char kXALStmtInUseText[] = "The statement is executing: its own execute's callback cannot use it";

// Releases everything a statement handle's prepare, binds, defines and
// fetches made (not the handle, its lock or its engine statement).
void XAL_StmtReleaseRecords(XALStmt *st);
// The part of those records a new prepare replaces: the text and what was
// made from it, the define array, the column descriptions and the
// per-statement lists; the bind array and parameter descriptions stay.
void XAL_StmtReleasePrepared(XALStmt *st);
// Each releases one array of the statement with its staging buffers, and
// sets its entry count to 0. Bind and define entries handed to the
// application are registered live handles until their array is released.
void XAL_StmtReleaseDefines(XALStmt *st);
void XAL_StmtReleaseBinds(XALStmt *st);
void XAL_StmtReleaseNames(XALStmt *st);

// Most define entries a statement has (the highest column a define names).
#define XAL_MAX_DEFINES 2048
// Makes pDefine hold at least n entries, the new ones zeroed and the existing
// ones kept where they are. 0, or -1 (no entry added) when n is above
// XAL_MAX_DEFINES or memory is short.
int XAL_StmtEnsureDefines(XALStmt *st, int n);

// Staging buffers. AllocBindBuffer keeps a buffer that exists;
// AllocDefineBuffer replaces it. 0, or -1 when memory is short.
int AllocBindBuffer(XALBind *bind);
int AllocDefineBuffer(XALDefine *define);
void FreeBindBuffer(XALBind *bind);
void FreeDefineBuffer(XALDefine *define);
void CleanPlaceHolderList(BindPlaceHolderListNode *head);
// Empty the lists; the locators are the application's and only forget the
// statement (under the link lock, which destroyLobLocatorPtrList takes).
void destroyCtidXminList(CtidXminList *list);
void destroyLobLocatorPtrList(LobLocatorPtrList *list);

struct XALTrans {
    XALHandleHead head;
    XALEnv *pEnv;
    XALSvcCtx *pSveCtx;
    pthread_mutex_t cs;
};

struct XALDescribe {
    XALHandleHead head;
    XALSvcCtx *pSvcCtx;
    ub1 desctype;
    void *handle;
};

struct XALParam {
    XALHandleHead head;
    XALSvcCtx *pSvcCtx;
    ub1 ptype;
    ub4 count;
    XALParam *sublist;
    XalText name[64];
    XalText schema_name[64];
    XALTypeParamMode iomode;
    ub2 typecode;
    ub2 data_type;
    ub2 data_size;
    sb2 precision;
    sb1 scale;
    ub1 isnull;
    char is_explicit;
    // 1 when the record is an allocation of the application's own
    // (XALDescriptorAlloc): XALDescriptorFree then releases it even without a
    // sub-list. Lists of describe handles and descriptions inside statement
    // arrays keep 0: their owner frees them.
    char own_allocation;
    // The name when it is longer than `name` holds (63 bytes of text),
    // owned; NULL otherwise. XAL_ParamName reads whichever holds it.
    XalText *long_name;
    // The name as UTF-16 (0-terminated), made by the first read of the name
    // in an environment that takes UTF-16 text, and owned; dropped when the
    // name changes. Set atomically: two readers may race to make it.
    ub2 *wide_name;
    // 1 once the record was handed to the application (XALParamGet,
    // XALAttrGet): it is then a registered live descriptor, unregistered by
    // ParamFree when its list goes.
    char handed_out;
    // The environment a descriptor of its own was allocated under (NULL in
    // list elements, which go by pSvcCtx).
    XALEnv *pEnv;
};

// The name of a description, however long.
inline const XalText *XAL_ParamName(const XALParam *p) { return p->long_name ? p->long_name : p->name; }
// Sets the name of a description: into `name` when it fits, else into an
// owned long_name. False, with the name unchanged, when memory is short.
bool XAL_ParamSetName(XALParam *p, const char *text, size_t len);
// Registers a description handed to the application as a live descriptor
// (type 53) and marks it so. False when the registry has no room.
bool XAL_ParamHandOut(XALParam *p);

struct XALRowid {
    XALHandleHead head;
    Oid rowid;
};

struct ColArray {
    int len;
    unsigned char *value;
};

struct XALDirPathColArray;
struct XALDirPathStream;

struct XALDirPathCtx {
    XALHandleHead head;
    XALEnv *pEnv;
    XALDirPathColArray *col_array;
    XALDirPathStream *stream;
    ub1 input;  // 1 text, 2 binary
    ub4 buffer_size;
    ub4 row_size;
    XalText *schema_name;
    XalText *table_name;
    ub2 nCols;
    XALParam *pCols;
    XalText *date_format;
    // The transaction a load of this context began (no transaction was open
    // when it sent a stream); the load's only while it is the one open.
    // XALDirPathFinish commits it; a refused stream, or the context's release
    // before XALDirPathFinish, rolls it back.
    XALLoadTransaction load_began;
    // The connection's exchanges after this context's last stream, and
    // whether others ran in load_began since it began: their work goes with
    // it, so its rollback reports their loss.
    uint64_t load_exchanges;
    bool load_shared;
    // Another context's load transaction this context's streams went into:
    // its rollback with them in it fails this context's XALDirPathFinish, as
    // the rollback of load_began by another context's refused stream does.
    XALLoadTransaction load_joined;
    // The transaction this context's last stream went into (the one it
    // began, another context's, or the application's), while the context
    // has not seen it end: a load is under way in it.
    XALLoadTransaction load_in;
    // The load failed: a stream failed, or its rows went with the
    // transaction or the connection they were in (load_failure says why).
    // Its later streams, its data save and its finish fail with that reason.
    bool load_failed;
    // The failed load was ended by its finish (its marks dropped): its data
    // save and finish asked again answer with its reason, and the context's
    // next stream begins another load.
    bool load_ended;
    XALLoadFailure load_failure;
    // The service context XALDirPathPrepare was given, whose session the
    // load goes to; NULL: the environment's current one.
    XALSvcCtx *pSvcCtx;
    // The service context the load's streams went through: while load_began
    // or load_joined is set, the load's calls go to its session whichever
    // context is current since.
    XALSvcCtx *load_svc;
};

struct XALDirPathColArray {
    XALHandleHead head;
    XALDirPathCtx *pDirPathCtx;
    ub4 rowcount;
    ColArray *pColArray;
    size_t nCells;  // number of cells in pColArray
};

struct XALDirPathStream {
    XALHandleHead head;
    XALDirPathCtx *pDirPathCtx;
    unsigned char *buf;
    ub4 buf_size;  // bytes of buf (the context's buffer_size when it was allocated)
    ub4 buf_used;
    ub4 rowcount;
};

// Kinds of the source of an error record (XALError.handletype).
#define XAL_ERRSRC_NONE 0
#define XAL_ERRSRC_CONNECTION 2
#define XAL_ERRSRC_STATEMENT 3
#define XAL_ERRSRC_DESCRIBE 7
#define XAL_ERRSRC_DIRPATH 14

// Error records held by a new error handle; the arrays double when full.
#define XAL_ERROR_INITIAL_RECORDS 16

struct XALError {
    XALHandleHead head;
    int allocated_count;
    int err_count;
    short *handletype;
    void **handle;
    int *__error_number;
    char **__error_message;
    char **sqlstate;
    XALEnv *pEnv;
};

enum lobType {
    lobType_NONE = 0,
    lobType_BLOB = 1,
    lobType_CLOB = 2
};

// Largest value a locator holds, in bytes.
#define XAL_CLOB_MAX_LEN 0x3fffffff
#define XAL_BLOB_MAX_LEN 0x7fffffff

// LOB locator (descriptor 50): the whole value in client memory.
struct XALLobLocator {
    XALHandleHead head;
    ub4 loid;
    lobType type;
    int len;              // -1: no value
    int lobj_fd;          // -1 closed, 1 open
    char open_manually;
    char doBegin;
    char enable_buffer;
    char *buf;            // `allocated` bytes of room
    char updated;
    char status_piece;
    char status_offset;
    int real_wlen;
    int need_wlen;
    int remain_rlen;
    char is_init;
    XALEnv *pEnv;
    char *cur;            // position in buf
    int len_in_byte;
    int allocated;
    char *backup_buf;
    int backup_len;
    int backup_len_in_byte;
    int is_temporary;
    XALStmt *stmtp;       // statement whose FOR UPDATE fetch filled it, or NULL
    char *column_name;
    CtidXminListNode *pCtidXminListNode;  // owned by the statement's list
    unsigned char mode;
    // The row's column the value goes back into: the table id and the
    // attribute number the row description gave (col_attnum 0: an
    // expression or another table's column, not written back).
    uint64_t col_relid;
    int col_attnum;
    // Large object the library made for this locator's last write-back and
    // the row now names (0: none); the next write-back replaces and removes it.
    ub4 made_loid;
    // Calls on the locator now running an application callback (XALLobBusy):
    // the locator is not freed while one runs.
    int busy;
    // The statement whose FOR UPDATE fetch tied the locator to its row was
    // released or prepared again: the row is no longer known, and a write
    // that cannot reach it fails rather than keep the value in memory only.
    // A new value of the locator's own (a fetch, an assign, a temporary LOB)
    // clears it. Read and set with XAL_LobRowLost and XAL_LobSetRowLost.
    char row_lost;
    // Another locator tied to the same row and column (an assigned copy)
    // stored its value into the row since this one was filled: this one's
    // value is no longer the row's, and a write-back through it is refused
    // as one into a row changed since its fetch. Set and read under the link
    // lock; cleared when the locator leaves the row.
    char row_stale;
};

// A locator's statement. A statement's release or new prepare clears it,
// under the statement's lock, while calls on the locator read it without
// that lock: it is read and set atomically. The statement sets it after the
// row and column and clears it after them, so a reader that finds NULL
// finds no row or column either; the row and column themselves are read
// under the statement's lock, after a hold on the statement is taken
// (XALHandleHold), with the link checked again.
inline XALStmt *XAL_LobStatement(const XALLobLocator *locp) {
    return __atomic_load_n(&locp->stmtp, __ATOMIC_ACQUIRE);
}
inline void XAL_LobSetStatement(XALLobLocator *locp, XALStmt *st) {
    __atomic_store_n(&locp->stmtp, st, __ATOMIC_RELEASE);
}
// Set under the link lock by the statement's release before it clears the
// link, so a caller that finds no statement finds the mark too.
inline bool XAL_LobRowLost(const XALLobLocator *locp) {
    return __atomic_load_n(&locp->row_lost, __ATOMIC_ACQUIRE) != 0;
}
inline void XAL_LobSetRowLost(XALLobLocator *locp, bool lost) {
    __atomic_store_n(&locp->row_lost, static_cast<char>(lost ? 1 : 0), __ATOMIC_RELEASE);
}

// Guards every locator's link to a statement (its statement, row node,
// column name and base column) together with every statement's list of
// linked locators: each is changed only under it, a statement's own release
// or new prepare taking it under the statement's lock. It is innermost:
// nothing else is locked or awaited while it is held. Reads of a link's
// row and column are made under the statement's lock (see XAL_LobStatement):
// the link changes otherwise only in calls on the locator itself.
pthread_mutex_t *XAL_LobLinkLock();

// Interval descriptor (62 year to month, 63 day to second). A negative
// interval carries its sign in every field it uses; fsec is the fraction of
// a second in nanoseconds (.5 s is 500000000).
struct XALInterval {
    XALHandleHead head;
    sb4 year;
    sb4 month;
    sb4 day;
    sb4 hour;
    sb4 minute;
    sb4 second;
    sb4 fsec;
};

// Date and timestamp descriptors (65 to 70).
struct XALDateTime {
    XALHandleHead head;
    sb2 year;
    ub1 month;
    ub1 day;
    ub1 hour;
    ub1 min;
    ub1 sec;
    ub4 fsec;           // nanoseconds
    char timezone[7];   // e.g. "+08:00", NUL-terminated
    size_t timezone_length;
};

// Live-handle registry. Every entry point checks its handle arguments here
// before it reads them: a freed or unknown handle is XAL_INVALID_HANDLE.
// Records keep pointers to other handles (a server to the service context it
// was set on, a context to its session, ...); before following such a
// pointer the code checks here that the handle it names has not been freed
// meanwhile. Every handle made by XALEnvCreate, XALEnvInit and
// XALHandleAlloc and every descriptor made by XALDescriptorAlloc is
// registered until it is freed. Handles and descriptors that live inside a
// record of the library's own and are handed to the application (bind and
// define entries, the descriptions XALParamGet hands out) are registered by
// the code that hands them out and unregistered before that record is
// freed. A ROWID descriptor is the application's memory and is not.
bool XALRegisterHandle(const void *hndl);
void XALUnregisterHandle(const void *hndl);
// True when hndl is registered and its head carries `type`.
bool XALHandleIsLive(const void *hndl, ub4 type);
// Every unregistration bumps this count: a handle found live while it held a
// value is live as long as it holds it (an address is reused only after its
// handle was unregistered). A caller that read the count before it found its
// handles live may take them as live again, without the registry, while the
// count holds that value.
extern std::atomic<std::uint64_t> g_unregistrations;
inline std::uint64_t XALLiveEpoch() { return g_unregistrations.load(std::memory_order_acquire); }
// True when hndl is registered, whatever its type.
bool XALHandleIsKnown(const void *hndl);
// Takes a live handle of `type` for release: false when it is unknown,
// of another type, or already taken by another thread's release. It stays
// registered until its release unregisters it; a release that is refused
// gives it back with XALReleaseClaim.
bool XALClaimHandle(const void *hndl, ub4 type);
void XALReleaseClaim(const void *hndl);

// Holds on a handle reached through another record (a locator's statement)
// rather than passed to the call. A hold is taken in one step with the
// liveness check: false when the handle is unknown, of another type or
// already claimed by a release (so none is taken once a release has begun).
// A release that has claimed a handle which can be held waits in
// XALAwaitHolds, before it locks or frees anything, until every hold is
// dropped. A holder must not wait for that release while it holds.
bool XALTakeHold(const void *hndl, ub4 type);
void XALDropHold(const void *hndl);
void XALAwaitHolds(const void *hndl);
// Waits while a release has hndl claimed; returns once it has unregistered
// the handle or given the claim back. False, without waiting, when no
// release had it claimed.
bool XALAwaitRelease(const void *hndl);

// XALHandleAlloc of a statement, session, server or describe handle under
// envhp that joins svchp rather than the environment's current context.
sword XAL_AllocInContext(XALEnv *envhp, XALSvcCtx *svchp, void **hndlpp, ub4 type);

// Whether a session or server handle that ctx names is ctx's own: the
// context it was last set on, or a session begun with (its pSvcCtx), is ctx,
// or that context is gone. Another context may still name a handle that
// has since been set on a second one (a session allocated while a spare
// context was the newest, then set on or begun with the context the
// application works with): releasing the first, or logging it off, ends
// and frees only what is its own, and forgets the rest.
template <class H>
bool XAL_IsContextsOwn(const H *h, const XALSvcCtx *ctx) {
    return h->pSvcCtx == ctx || !XALHandleIsLive(h->pSvcCtx, XAL_HTYPE_SVCCTX);
}

// True for an error handle argument that is either not given or live.
inline bool XALOptionalErrorIsLive(const XALError *errhp) {
    return !errhp || XALHandleIsLive(errhp, XAL_HTYPE_ERROR);
}

// Holds a call-interface lock (a service context's, a statement's) for a
// scope; nothing for NULL.
using XALLockGuard = MutexLock;

// The interrupt (XALCloseSvcSocket) finds what runs on a context's session
// under this process-wide lock alone: it never waits for the context's lock,
// nor a connection's, which a call may hold across an exchange (the one to
// interrupt, or one waiting behind it). So a context's session (pSession)
// and a session's chain of engine connections (hdbc, the nextConnection
// links) are changed, and a session handle is unregistered, with it held as
// well (taken last); a connection is freed only after it left its chain.
// Nothing is taken under it but the handle registry's lock and the
// connections' cancel locks.
pthread_mutex_t *XAL_InterruptLock();

// A hold on a handle for a scope (XALTakeHold); held() is false when the
// handle was gone, of another type or being released.
class XALHandleHold {
public:
    XALHandleHold(const void *hndl, ub4 type) : h_(XALTakeHold(hndl, type) ? hndl : nullptr) {}
    ~XALHandleHold() {
        if (h_) XALDropHold(h_);
    }
    XALHandleHold(const XALHandleHold &) = delete;
    XALHandleHold &operator=(const XALHandleHold &) = delete;
    bool held() const { return h_ != nullptr; }

private:
    const void *h_;
};

// Holds an environment for a call that ends or frees sessions and contexts
// made under it, or takes handles out of its lists (a logoff, a session's
// begin and end, the release of a context, session or transaction handle):
// the environment's release on another thread waits until the call is
// done, and a call that comes while a release runs waits for it to end
// first (finding, after it, what it was given gone, or, when the release
// was refused, going on). Taken before any service context's lock. A use
// nested in another on the same thread, or made by the environment's own
// release, takes nothing.
class XALEnvironmentUse {
public:
    explicit XALEnvironmentUse(XALEnv *env);
    ~XALEnvironmentUse();
    XALEnvironmentUse(const XALEnvironmentUse &) = delete;
    XALEnvironmentUse &operator=(const XALEnvironmentUse &) = delete;

private:
    XALEnv *held_ = nullptr;
    const XALEnv *outer_ = nullptr;
};

// The statement a live bind or define entry belongs to, read in one step
// with the check; NULL when the entry or its statement is gone.
XALStmt *XALEntryOwner(const void *entry, ub4 type);

// Holds the lock of the statement a bind or define entry belongs to. A
// re-prepare on another thread frees the entries under that lock, so the
// entry is checked again once the lock is held: live() is false when it is
// gone or no longer that statement's.
class XALEntryLock {
public:
    XALEntryLock(const void *entry, ub4 type)
        : owner_(XALEntryOwner(entry, type)), lock_(owner_ ? &owner_->cs : nullptr),
          live_(owner_ && XALEntryOwner(entry, type) == owner_) {}
    bool live() const { return live_; }

private:
    XALStmt *owner_;
    XALLockGuard lock_;
    bool live_;
};

// Releases the sub-list of a parameter descriptor, recursively, and sets it to
// NULL; the descriptor itself stays, without its owned names. Records of the
// sub-list that were handed to the application are unregistered, and so is
// the descriptor itself when it was (the caller frees it next).
void ParamFree(XALParam *pParam);
// Unlinks and frees the node of pList that refers to pLob; nothing when none
// does. The caller holds the link lock.
void deleteLobLocatorPtrListNode(LobLocatorPtrList *pList, void *pLob);

// Error handle records. InternalSetError appends one record, mapping engine
// diagnostics (kind XAL_ERRSRC_*) to the interface's codes; a NULL sqlstate
// is stored as "00000", a NULL message as no message. When the record arrays
// cannot grow, or a copy cannot be made, the record is dropped.
void InternalSetError(XALError *errhp, int handle_type, void *handle, int error_code,
                      const char *msg, const char *sqlstate);
void InternalClearError(XALError *errhp);
// The call's failure as the one record on errhp (what it held is cleared
// first); nothing when errhp is NULL. A NULL sqlstate is stored as "00000".
void XAL_SetError(XALError *errhp, int code, const char *msg, const char *sqlstate);
// Memory ran out: 1019 " unable to allocate memory in the user side".
void XAL_ReportNoMemory(XALError *errhp);
// The records of `from` in place of those of `to`, as they are stored (no
// code mapped again, nothing logged); a record that cannot be copied ends
// the copy.
void XAL_CopyErrors(XALError *to, const XALError *from);
// The newest diagnostic the engine recorded on an engine environment,
// connection or statement (handle_type SQL_HANDLE_ENV, SQL_HANDLE_DBC or
// SQL_HANDLE_STMT) as the one record on errhp; `fallback` (65001, "HY000")
// when it recorded none.
void XAL_ReportEngineDiag(XALError *errhp, SQLSMALLINT handle_type, void *handle, const char *fallback);
// Replaces *errcode by the interface's code for an engine number (8901 -> 1092).
void ConvertErrorCode(sb4 *errcode);
// False, with the refusal on errhp (when given), while another call holds
// conn's session for a transaction of its own (DBC_hold_own_work): a
// statement, write-back or transaction call must not run then.
bool XAL_SessionFree(ConnectionClass *conn, XALError *errhp);
// That refusal's record on errhp (when given).
void XAL_ReportSessionBusy(XALError *errhp);
// The record a commit of a transaction lost before gives (why: the
// connection's transaction_lost): 3114 for a lost session, else 25S03.
void XAL_ReportLostTransaction(XALError *errhp, char why);
// Why a direct-path load's or a statement's transaction is gone when its
// server session was ended and another begun on the same session handle.
inline constexpr char kXALSessionReplacedText[] = "the server session of its transaction was ended and another begun";
// The record of a transaction lost with its context's session (XALSvcCtx's
// transaction_gone, `how`): 3114, with why.
void XAL_ReportTransactionGone(XALError *errhp, char how);
// True, with that record on errhp (when given), while the application's
// transaction lost with the end of the context's session is not ended by
// the application: nothing may run under it then.
bool XAL_RefuseForGoneTransaction(const XALSvcCtx *ctx, XALError *errhp);
// The record a refused commit or rollback of conn gives: the lost-work
// record when its transaction was lost before (why: its transaction_lost as
// it stood before the end), else the newest diagnostic the engine recorded
// on conn.
void XAL_ReportTransactionEndFailure(XALError *errhp, ConnectionClass *conn, char why);
// Commits (kind 0) or rolls back (1) the application's transaction on conn
// as XALTransCommit and XALTransRollback do, a failure reported onto errhp
// (when given) as above. The caller holds conn->cs.
RETCODE XAL_EndTransaction(ConnectionClass *conn, XALError *errhp, SQLUSMALLINT kind);
// What follows the end of the application's transaction on conn, for
// XALTransCommit, XALTransRollback and a schema change's commit alike: the
// session no longer writes in a transaction, and autocommit is back on after
// a rollback, and after a commit for a session whose AutoCommit is set. The
// caller holds conn->cs.
RETCODE XAL_AfterTransactionEnd(XALSession *sess, ConnectionClass *conn, SQLUSMALLINT kind);
// XAL_EndTransaction, then XAL_AfterTransactionEnd once the transaction is
// over (ended, committed or not, or lost before): what XALTransCommit and
// XALTransRollback do after their checks. The caller holds conn->cs.
sword XAL_FinishTransaction(XALSession *sess, ConnectionClass *conn, XALError *errhp, SQLUSMALLINT kind);
// Whether t names the transaction open on conn (from oxal_dirpath.cpp). The
// caller holds conn->cs.
bool XAL_IsOpenLoadTransaction(const XALLoadTransaction *t, const ConnectionClass *conn);
// Whether the context's begun session must stay on it, the refusal of call
// func recorded on errhp (when given): a direct-path load's call is under way on it, or a
// load's transaction is open there (its rows would stay behind in that
// transaction, out of the load's reach, for the session's next commit), or
// another thread holds its connection (whether a load is open cannot be
// told then). The caller holds the context's lock; the connection's is never
// awaited under it.
bool XAL_SessionStaysOnContext(XALSvcCtx *ctx, const char *func, XALError *errhp);
// A direct-path context released: the transaction its load began, still
// open, is rolled back and the session goes back to its own mode; when
// other statements ran in it, their loss is marked for the session's next
// commit instead (in autocommit: for its next statement, load or commit).
void XAL_DirPathAbandon(XALDirPathCtx *ctx);
// True, with the 25S03 record on errhp (when given), once after a context's
// release rolled back a load transaction with other work in it on conn and
// put the session back in autocommit (XALSession::load_loss_unreported).
// The caller holds conn->cs.
bool XAL_TakeLoadLoss(XALSession *sess, const ConnectionClass *conn, XALError *errhp);
// The application's commit of a transaction that was not kept: lost before
// (conn's mark set), or, with `serial`, the one of that serial, which the
// server refused to commit. The loads whose streams went into it learn that
// their rows were not kept (their later calls and finish fail). The caller
// holds conn->cs.
void XAL_NoteLostLoadTransaction(XALSession *sess, ConnectionClass *conn);
void XAL_NoteLostLoadTransaction(XALSession *sess, ConnectionClass *conn, uint64_t serial);

// Environment diagnostics reader of the engine: record RecNumber (from 1; below
// 1 the newest) of `env` into the caller's buffers. 0, 100 (no such record or
// no text), -1 (negative buffer size) or -2 (no environment).
RETCODE MY_EnvError(HENV env, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                    SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                    SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag);
// Copies ver2str into szSqlState when the environment reports ODBC 2 states
// (flag bit 0), else ver3str.
void OB_sqlstate_set(const EnvironmentClass *env, SQLCHAR *szSqlState, const char *ver3str,
                     const char *ver2str);
