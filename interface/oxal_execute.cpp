// Statement execute: the server prepare, the staging of bound values, the
// execution once or as an array of iterations, output values, ref cursors,
// values supplied piece by piece and the first fetch of a query.
#include "interface/oxal_execute.h"

#ifndef _WIN32
#include <poll.h>
#endif
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "connection/reply.h"
#include "connection/socket.h"
#include "convert/convfield.h"
#include "convert/otypes.h"
#include "interface/oxal_datetime.h"
#include "interface/oxal_describe.h"
#include "interface/oxal_dispatch_session.h"
#include "interface/oxal_element.h"
#include "interface/oxal_fetch.h"
#include "interface/oxal_lobbind.h"
#include "interface/oxal_monitor.h"
#include "interface/oxal_number.h"
#include "interface/oxal_prepare.h"
#include "interface/oxal_stmt_session.h"
#include "interface/oxal_typemap.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/dataexec.h"
#include "statement/descriptor.h"
#include "statement/diagnostics.h"
#include "statement/execute.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr int kErrNotConnected = 3114;
constexpr char kNotConnected[] = "Not connected to OmbrixDB";
constexpr char kLinkError[] = "Communication link error";
constexpr char kLost[] = "Not connected to OmbrixDB: the connection was lost";
constexpr char kLostInTransaction[] =
    "Not connected to OmbrixDB: the connection was lost inside a transaction, whose work is "
    "rolled back";
constexpr char kLostInPieces[] =
    "Not connected to OmbrixDB: the connection was lost while values were supplied in pieces";
constexpr char kLostUnconfirmed[] =
    "Not connected to OmbrixDB: the connection was lost after the statement was sent, before the server confirmed "
    "it: whether it ran is not known";
constexpr int kErrGeneral = 65001;
constexpr int kErrNotAllBound = 1008;
constexpr int kErrNoData = 1403;
constexpr int kErrNullWithoutIndicator = 1405;
constexpr int kErrValueCut = 1406;
constexpr int kErrNoMemory = 1019;
constexpr int kIntervalInvalid = 1867;
constexpr char kNoMemory[] = " unable to allocate memory in the user side";
// Message room of the diagnostic moved onto the error handle.
constexpr SQLSMALLINT kDiagMessageSize = 4096;
// Room of one staged XALNumber text; the engine hands a longer returned
// number text in a short form that fits.
constexpr sb4 kNumberTextSize = 256;
static_assert(kNumberTextSize >= FCONV_SHORT_NUMBER_SIZE);
// Room of a ref cursor's name.
constexpr size_t kCursorNameSize = sizeof(XALBindBuffer::cursor);
// Engine statement attributes and connection attributes used here.
constexpr SQLINTEGER kAttrCursorType = SQL_CURSOR_TYPE;
constexpr SQLINTEGER kAttrRefcursorHoldable = SQL_ODB_OUT_REFCURSOR_HOLDABLE;
// Application types that exist only in this library.
constexpr SQLSMALLINT kCBlobLocatorPtr = 20000;
constexpr SQLSMALLINT kCClobLocatorPtr = 20001;
constexpr ub2 kUtf16CharsetId = 1000;

// Server types of the zoned datetimes.
constexpr ub4 kServerTimestampTz = 1184;
constexpr ub4 kServerTimeTz = 1266;

// Descriptors whose zone the server must see: they travel as text.
bool IsZonedDescriptor(ub2 dty) {
    return dty == SQLT_TIMESTAMP_TZ || dty == SQLT_TIME_TZ || dty == SQLT_TIMESTAMP_LTZ;
}

void SetError(XALError *errhp, int code, const char *msg, const char *state = "") {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, code, msg, state);
}

sword NoMemory(XALError *errhp) {
    SetError(errhp, kErrNoMemory, kNoMemory);
    return XAL_ERROR;
}

// The engine statement's newest diagnostic becomes the error (the
// connection's when the statement has none); false when neither has one.
bool TransferEngineError(XALError *errhp, StatementClass *hstmt, bool print) {
    SQLCHAR state[16] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[kDiagMessageSize] = {0};
    SQLSMALLINT len = 0;
    RETCODE rc = SQL_NO_DATA;
    int kind = XAL_ERRSRC_STATEMENT;
    void *source = hstmt;
    if (hstmt->err_count > 0) {
        rc = MY_GetDiagRec(SQL_HANDLE_STMT, hstmt, static_cast<SQLSMALLINT>(hstmt->err_count), state, &native,
                           msg, sizeof msg, &len);
    }
    ConnectionClass *conn = hstmt->hdbc;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && conn && conn->err_count > 0) {
        rc = MY_GetDiagRec(SQL_HANDLE_DBC, conn, static_cast<SQLSMALLINT>(conn->err_count), state, &native,
                           msg, sizeof msg, &len);
        kind = XAL_ERRSRC_CONNECTION;
        source = conn;
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
    QLOG(ERROR, "\t\tstmtp=%p, msg=%s\n", (void *)hstmt, reinterpret_cast<const char *>(msg));
    if (print)
        printf("[XALStmtExecute]: stmtp = %p, %s\n", (void *)hstmt, reinterpret_cast<const char *>(msg));
    if (!errhp) return true;
    InternalClearError(errhp);
    InternalSetError(errhp, kind, source, native, reinterpret_cast<const char *>(msg),
                     reinterpret_cast<const char *>(state));
    return true;
}

// An engine failure onto the error handle; a failure that left no
// diagnostic still gets a record.
void ReportEngineFailure(XALError *errhp, StatementClass *hstmt, bool print) {
    if (!TransferEngineError(errhp, hstmt, print))
        SetError(errhp, kErrGeneral, "The statement failed without a diagnostic", "HY000");
}

bool Usable(const ConnectionClass *conn) {
    return conn->status == CONN_CONNECTED || conn->status == CONN_EXECUTING;
}

// Read under the connection's lock: another thread's execution changes its
// status.
bool Lost(ConnectionClass *conn) {
    XALLockGuard lock(&conn->cs);
    return !conn->sock || conn->status == CONN_DOWN || conn->status == CONN_NOT_CONNECTED;
}

// The connection check before a statement goes out: a lost connection is
// made again only with UseHA. 0, or -1 with the error recorded.
sword CheckConnection(XALSession *sess, ConnectionClass *conn, XALError *errhp) {
    XALLockGuard lock(&conn->cs);
    if (Usable(conn) && conn->sock) return XAL_SUCCESS;
    QLOG(WARNING, "\t\tNO CONN_CONNECTED and NO CONN_EXECUTING\n");
    if (!sess->UseHA) {
        SetError(errhp, kErrNotConnected, kNotConnected, "08S01");
        return XAL_ERROR;
    }
    if (DBC_connect(conn, 0, nullptr) < 1) {
        SetError(errhp, kErrNotConnected, kLinkError, "08S01");
        return XAL_ERROR;
    }
    // The former session and whatever transaction it had are gone: the
    // new one starts in the session's own mode. After the application's
    // transaction was lost with it, the statements that follow stay in a
    // transaction until the application ends it (its commit then fails).
    const bool autocommit = sess->AutoCommit && !conn->transaction_lost;
    MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(autocommit)), 0);
    return XAL_SUCCESS;
}

// Bind entries that exist for the statement's placeholders.
int BindCount(const XALStmt *st) {
    if (!st->pBind || st->cParams <= 0) return 0;
    return st->cParams < st->cBinds ? st->cParams : st->cBinds;
}

bool IsBound(const XALBind *b) {
    return b->head.handle_type == XAL_HTYPE_BIND;
}

// The server type announced for a bind's placeholder (0: the server
// decides).
ub4 AnnouncedType(const ConnectionClass *conn, const XALBind *b) {
    if (!IsBound(b)) return 0;
    // A locator's value fits the column it goes to, which holds either the
    // value or a large object's id: the server names the type.
    if (b->mode == XAL_DEFAULT && (b->dty == SQLT_CLOB || b->dty == SQLT_BLOB)) return 0;
    if (IsZonedDescriptor(b->dty)) return b->dty == SQLT_TIME_TZ ? kServerTimeTz : kServerTimestampTz;
    const int sqltype = GetSQLType(b->dty, b->value_sz);
    if (sqltype == 0) return 0;
    Oid oid = CreateOid(8, 0);
    sqltype_to_obtype(conn, static_cast<int16_t>(sqltype), &oid);
    return static_cast<ub4>(OidValue(oid));
}

bool IsDdl(int type) {
    return type >= STMT_TYPE_CREATE && type <= STMT_TYPE_REVOKE;
}

// Commits the transaction a schema change runs in, for sessions that ask.
// A commit that cannot be made fails the execute with the commit's error: a
// transaction whose work was lost fails before anything runs, and its mark
// stays so the application's own commit fails too; one the server refuses
// (a deferred constraint, a serialization failure) is rolled back.
sword ApplyDdlRule(XALSession *sess, StatementClass *hstmt, ConnectionClass *conn, XALError *errhp) {
    if (!IsDdl(hstmt->statement_type) || sess->AutoCommitDDL != 1) return XAL_SUCCESS;
    XALLockGuard lock(&conn->cs);
    if (conn->transaction_lost) {
        XAL_ReportLostTransaction(errhp, conn->transaction_lost);
        return XAL_ERROR;
    }
    if (!CC_is_in_trans(conn)) return XAL_SUCCESS;
    // A transaction a direct-path load began ends with the load: committed
    // half way, a stream refused later would leave the first ones loaded.
    if (conn == sess->hdbc && XAL_IsOpenLoadTransaction(&sess->load_transaction, conn)) return XAL_SUCCESS;
    // The connection's records of earlier calls (notices among them) are not
    // this commit's reason.
    DBC_clear_error(conn);
    // The application's transaction ends as its own commit ends it; one the
    // engine opened for itself in autocommit (a forward cursor's) the engine
    // commits.
    if (!CC_is_in_autocommit(conn)) return XAL_FinishTransaction(sess, conn, errhp, 0 /* commit */);
    if (DBC_commit(conn)) return XAL_SUCCESS;
    XAL_ReportTransactionEndFailure(errhp, conn, 0);
    return XAL_ERROR;
}

// Parameter bindings and data-at-execution state of the engine statement
// dropped, its parameter descriptions (the server's answer to the prepare)
// kept.
void ResetParameterBindings(StatementClass *hstmt) {
    APD_free_params(SC_get_APDF(hstmt), 0);
    PDATA_free_params(&hstmt->pdata_info, 0);
    hstmt->data_at_exec = -1;
    hstmt->save_data_at_exec = -1;
    hstmt->current_exec_param = -1;
    hstmt->put_data = 0;
    hstmt->exec_start_row = -1;
    hstmt->exec_end_row = -1;
    hstmt->exec_current_row = -1;
}

bool PlanReusable(const XALStmt *st, const XALSession *sess, const StatementClass *hstmt) {
    const XALServerPlan *plan = st->plan;
    if (!plan || !plan->sql || !st->sql || !hstmt->statement) return false;
    if (!hstmt->prepared || hstmt->plan_lost || plan->conn != hstmt->hdbc) return false;
    if (plan->ddl_generation != sess->ddl_generation || plan->cCols != st->cCols) return false;
    if (plan->cCols > 0 && !st->pCols) return false;
    if (hstmt->isanonymousblock != static_cast<char>(st->is_anonymousblock ? 1 : 0)) return false;
    const char *sql = reinterpret_cast<const char *>(st->sql);
    if (strcmp(plan->sql, sql) != 0 || strcmp(hstmt->statement, sql) != 0) return false;
    const int n = BindCount(st);
    if (n != plan->ntypes) return false;
    for (int i = 0; i < n; i++)
        if (plan->types[i] != AnnouncedType(hstmt->hdbc, &st->pBind[i])) return false;
    return true;
}

// Remembers what the plan just made was made from; a plan that cannot be
// remembered is simply made again next time.
void RememberPlan(XALStmt *st, const XALSession *sess, const StatementClass *hstmt, bool query) {
    XAL_StmtReleasePlan(st);
    const int n = BindCount(st);
    auto *plan = static_cast<XALServerPlan *>(calloc(1, sizeof(XALServerPlan)));
    if (!plan) return;
    plan->sql = strdup(reinterpret_cast<const char *>(st->sql));
    plan->types = n > 0 ? static_cast<ub4 *>(calloc(static_cast<size_t>(n), sizeof(ub4))) : nullptr;
    if (!plan->sql || (n > 0 && !plan->types)) {
        free(plan->sql);
        free(plan->types);
        free(plan);
        return;
    }
    for (int i = 0; i < n; i++) plan->types[i] = AnnouncedType(hstmt->hdbc, &st->pBind[i]);
    plan->ntypes = n;
    plan->conn = hstmt->hdbc;
    plan->ddl_generation = sess->ddl_generation;
    plan->cCols = st->cCols;
    plan->query = query;
    st->plan = plan;
}

// A query as the engine classifies its text, the same classification the
// engine's own cursor choice and the execute's iterations follow: leading
// blanks, comments and parentheses passed, SELECT, VALUES and TABLE, and a
// WITH whose statements only read. A WITH that changes data is a change.
bool IsQuery(const XALStmt *st) {
    return st->sql && !st->is_anonymousblock &&
           statement_type(reinterpret_cast<const char *>(st->sql), 1, st->hstmt ? st->hstmt->hdbc : nullptr) ==
               STMT_TYPE_SELECT;
}

// A query executed to be read forward only, on a connection that reads
// such queries from a declared server cursor in blocks (UseDeclareFetch).
// Its text is sent as it stands: a server plan cannot be declared as a
// cursor, so a kept plan is not used for it.
bool ReadsThroughCursor(bool query, const ConnectionClass *conn, bool scrollable) {
    return !scrollable && conn->connInfo.use_declarefetch > 0 && query;
}

// The server prepare: the statement's text prepared on the server with the
// types of its binds announced, and its descriptions rebuilt. A plan made
// from the same text and types is used as it stands. A query gets a static
// cursor when it may scroll, else a forward-only one.
sword ServerPrepare(XALStmt *st, XALSession *sess, XALError *errhp, bool scrollable, bool *reused) {
    StatementClass *hstmt = st->hstmt;
    ConnectionClass *conn = hstmt->hdbc;
    if (sess->Print)
        printf("[XALStmtPrepare]: stmtp = %p, stmt = %s\n", (void *)st,
               st->sql ? reinterpret_cast<const char *>(st->sql) : "");
    if (!st->sql) {
        SetError(errhp, kErrGeneral, "The statement has not been prepared", "HY010");
        return XAL_ERROR;
    }
    if (CheckConnection(sess, conn, errhp) != XAL_SUCCESS) return XAL_ERROR;

    // A text whose plan is kept keeps its classification with it.
    const XALServerPlan *plan = st->plan;
    const bool query = plan && plan->sql && st->sql && strcmp(plan->sql, reinterpret_cast<const char *>(st->sql)) == 0
                           ? plan->query
                           : IsQuery(st);
    const bool throughCursor = ReadsThroughCursor(query, conn, scrollable);
    *reused = !throughCursor && PlanReusable(st, sess, hstmt);
    if (*reused) {
        QLOG(DEBUG3, "\t\tstmtp=%p, the server plan is reused\n", (void *)st);
        ResetParameterBindings(hstmt);
        st->param_need_data = 0;
        st->when_to_need_data = NONE;
        // A piecewise fetch left waiting ends here: the next fetch reads a
        // new row.
        if (st->col_need_data) memset(st->col_need_data, 0, sizeof(ub4) * static_cast<size_t>(st->cCols));
        st->current_col_need_data = 0;
        return XAL_SUCCESS;
    }

    MY_FreeStmt(hstmt, SQL_CLOSE);
    MY_FreeStmt(hstmt, SQL_UNBIND);
    STMT_free_params(hstmt, 0);

    if (query && (hstmt->status == STMT_ALLOCATED || hstmt->status == STMT_READY)) {
        const intptr_t type = throughCursor ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_STATIC;
        const RETCODE rc = MY_SetStmtAttr(hstmt, kAttrCursorType, reinterpret_cast<SQLPOINTER>(type), 0);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            ReportEngineFailure(errhp, hstmt, sess->Print);
            return XAL_ERROR;
        }
    }

    hstmt->isanonymousblock = st->is_anonymousblock ? 1 : 0;
    const int n = BindCount(st);
    int32_t *types = nullptr;
    if (n > 0) {
        types = static_cast<int32_t *>(calloc(static_cast<size_t>(n), sizeof(int32_t)));
        if (!types) return NoMemory(errhp);
        for (int i = 0; i < n; i++) types[i] = static_cast<int32_t>(AnnouncedType(conn, &st->pBind[i]));
    }
    hstmt->preparedOidTypes = types;
    hstmt->OidtypesLen = n;
    const RETCODE rc = MY_Prepare(hstmt, st->sql, SQL_NTS, static_cast<int16_t>(st->num_statements));
    hstmt->preparedOidTypes = nullptr;
    hstmt->OidtypesLen = 0;
    free(types);
    if (rc < 0) {
        ReportEngineFailure(errhp, hstmt, sess->Print);
        return XAL_ERROR;
    }
    QLOG(DEBUG3, "\t\tstmtp=%p, PREPARE DONE\n", (void *)st);
    if (InnerGetParamInfo(st) < 0 || InnerGetColInfo(st) < 0) return NoMemory(errhp);
    st->param_need_data = 0;
    st->when_to_need_data = NONE;
    free(st->col_need_data);
    st->col_need_data = nullptr;
    if (hstmt->prepared)
        RememberPlan(st, sess, hstmt, query);
    else
        XAL_StmtReleasePlan(st);
    if (sess->Print) printf("[XALStmtPrepare]: stmtp = %p, return %d\n", (void *)st, 0);
    return XAL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Staging of bound values.

struct ExecContext {
    XALStmt *st;
    XALSession *sess;
    StatementClass *hstmt;
    ConnectionClass *conn;
    XALError *errhp;
    ub4 iterations;  // executed
    ub4 first;       // element of the first iteration's values
    bool cursorBound = false;
    // The statement ran, but a value it returned was refused by its target,
    // or cut to one without indicators (recorded on the error handle): the
    // execute succeeds with information.
    bool refused = false;
    // The statement's run has begun (MarkRun): the connection's exchange
    // count then, which tells whether anything of it went out since.
    bool running = false;
    uint64_t runFrom = 0;
};

// The statement goes to the server from here on: a loss after anything was
// sent leaves unknown whether it ran.
void MarkRun(ExecContext &cx) {
    XALLockGuard lock(&cx.conn->cs);
    cx.running = true;
    cx.runFrom = cx.conn->exchanges;
}

// Whether anything of the statement's run was sent since MarkRun.
bool RunSent(const ExecContext &cx) {
    if (!cx.running) return false;
    XALLockGuard lock(&cx.conn->cs);
    return cx.conn->exchanges != cx.runFrom;
}

void BindError(ExecContext &cx, const XALBind *b, int code, const char *what) {
    char msg[256];
    snprintf(msg, sizeof msg, "%s (placeholder %u)", what, b->position);
    SetError(cx.errhp, code, msg, "");
}

const char *ValueAt(const XALBind *b, ub4 element) {
    const ub4 skip = b->pvskip ? b->pvskip : static_cast<ub4>(b->value_sz);
    return static_cast<const char *>(b->valuep) + static_cast<size_t>(element) * skip;
}

// The address of an element's indicator (read and written by copy: it may
// lie at any address), or NULL without indicators.
void *IndicatorAt(const XALBind *b, ub4 element) {
    if (!b->indp) return nullptr;
    const ub4 skip = b->indskip ? b->indskip : sizeof(sb2);
    return static_cast<char *>(b->indp) + static_cast<size_t>(element) * skip;
}

// A descriptor or locator value: the pointer stored at the element.
const void *PointerAt(const XALBind *b, ub4 element) {
    const void *p = nullptr;
    memcpy(&p, ValueAt(b, element), sizeof p);
    return p;
}

bool IsCharType(ub2 dty) {
    return dty == SQLT_CHR || dty == SQLT_STR || dty == SQLT_AFC;
}
bool IsDatetimeDescriptor(ub2 dty) {
    switch (dty) {
        case SQLT_DATE:
        case SQLT_TIME:
        case SQLT_TIME_TZ:
        case SQLT_TIMESTAMP:
        case SQLT_TIMESTAMP_TZ:
        case SQLT_TIMESTAMP_LTZ:
        case SQLT_INTERVAL_YM:
        case SQLT_INTERVAL_DS: return true;
        default: return false;
    }
}

template <class T>
T *Staged(T *&slot, ub4 n) {
    if (!slot) slot = static_cast<T *>(calloc(n, sizeof(T)));
    return slot;
}

// Whether n values of `each` bytes fit one staging buffer, whose size is
// counted in 32 bits; a bind whose values do not is refused.
bool StagingFits(ExecContext &cx, const XALBind *b, ub4 n, sb4 each) {
    if (static_cast<uint64_t>(n) * static_cast<uint64_t>(each) <= UINT32_MAX) return true;
    BindError(cx, b, kErrGeneral, "The bind's values are too large to stage in one execute");
    return false;
}

// Directions whose value the statement gives back.
bool IsOutputDirection(int16_t dir) { return dir == 2 || dir == 4 || dir == 5; }

int16_t Direction(const ExecContext &cx, int index) {
    if (cx.st->is_anonymousblock) return 2;
    const IPDFields *ipd = SC_get_IPDF(cx.hstmt);
    if (ipd->parameters && index < ipd->count) return ipd->parameters[index].paramType;
    return 1;
}

// Whether the bind reads pointers from the application's array: the
// descriptors, locators and statement handles of its elements, and the
// locators of a large object supplied at execution when it has a variable.
bool ReadsPointers(const XALBind *b) {
    if (XAL_IsLobAtExecution(b)) return b->valuep != nullptr;
    return b->mode == XAL_DEFAULT && XAL_ElementIsPointer(b->dty);
}

// A value size that says an element holds less than the pointer read from
// it (a size of 0 or below leaves it to the type).
bool PointerElementTooSmall(const XALBind *b) {
    return ReadsPointers(b) && b->value_sz > 0 && b->value_sz < static_cast<sb4>(sizeof(void *));
}

// Bytes one iteration's value takes from the application's array; 0 when
// the bind reads none there.
sb4 ElementBytes(const XALBind *b) {
    if (ReadsPointers(b)) return static_cast<sb4>(sizeof(void *));
    if (b->mode != XAL_DEFAULT) return 0;
    switch (b->dty) {
        case SQLT_VNU: return static_cast<sb4>(sizeof(XALNumber));
        case SQLT_DAT: return 7;
        case SQLT_OTIME: return 11;
        case SQLT_ODT: return static_cast<sb4>(sizeof(XALDate));
        default: return std::max<sb4>(b->value_sz, 0);
    }
}

// Elements past the first are read at their distance: one shorter than an
// element would read into the next, and the last past the array's end.
// Refused before any value is read.
bool ElementStepsFit(ExecContext &cx, const XALBind *b) {
    if (cx.iterations <= 1 && cx.first == 0) return true;
    const sb4 bytes = ElementBytes(b);
    // The distance the values are read at (ValueAt, LocatorOf).
    const sb4 step = b->pvskip                  ? static_cast<sb4>(std::min<ub4>(b->pvskip, INT32_MAX))
                     : XAL_IsLobAtExecution(b) ? static_cast<sb4>(sizeof(void *))
                                               : std::max<sb4>(b->value_sz, 0);
    if (bytes > 0 && step < bytes) {
        BindError(cx, b, kErrGeneral,
                  b->pvskip ? "The bind's skip between values is smaller than one value of its external type"
                            : "The bind's value size is too small for its external type");
        return false;
    }
    if (b->indp && b->indskip == 1) {
        BindError(cx, b, kErrGeneral, "The bind's skip between indicators is smaller than an indicator");
        return false;
    }
    return true;
}

// Refuses, before anything is sent, an execute whose binds cannot be
// staged: a placeholder left unbound, an unknown mode, a large object, a
// number buffer smaller than a number, an element smaller than the pointer
// it holds.
sword CheckBinds(XALStmt *st, XALError *errhp) {
    const int n = BindCount(st);
    for (int i = 0; i < st->cParams; i++) {
        const XALBind *b = i < n ? &st->pBind[i] : nullptr;
        char msg[128];
        if (!b || !IsBound(b)) {
            snprintf(msg, sizeof msg, "not all variables bound (placeholder %d)", i + 1);
            SetError(errhp, kErrNotAllBound, msg);
            return XAL_ERROR;
        }
        const char *why = nullptr;
        if (b->mode != XAL_DEFAULT && b->mode != XAL_DATA_AT_EXEC)
            why = "The bind's mode is not supported";
        else if ((b->icbfp || b->ocbfp) && !XAL_IsLobAtExecution(b))
            why = "Values supplied or returned through bind callbacks are not available yet";
        else if (b->mode == XAL_DEFAULT && b->dty == SQLT_VNU && b->value_sz < static_cast<sb4>(sizeof(XALNumber)))
            why = "The bind's value size is too small for its external type";  // read and written whole
        else if (PointerElementTooSmall(b))
            why = "The bind's value size is too small for its external type";
        if (why) {
            snprintf(msg, sizeof msg, "%s (placeholder %d)", why, i + 1);
            SetError(errhp, kErrGeneral, msg);
            return XAL_ERROR;
        }
    }
    return XAL_SUCCESS;
}

// Binds one placeholder to its staged values. 0, or -1 with the engine's
// diagnostic recorded.
sword BindOne(ExecContext &cx, const XALBind *b, int16_t dir, SQLSMALLINT ctype, SQLSMALLINT sqltype,
              SQLULEN colsize, void *value, SQLLEN buflen, SQLLEN *lens) {
    const RETCODE rc = MY_BindParameter(cx.hstmt, static_cast<SQLUSMALLINT>(b->position), dir, ctype, sqltype,
                                        colsize, 0, value, buflen, lens);
    QLOG(DEBUG3,
         "\t\tMY_BindParameter pBind[%u].position=%u, input_output=%d, GetCType(%d), "
         "GetSQLType(%d), return %d\n",
         b->position - 1, b->position, dir, ctype, sqltype, rc);
    if (rc == SQL_SUCCESS) return XAL_SUCCESS;
    ReportEngineFailure(cx.errhp, cx.hstmt, cx.sess->Print);
    return XAL_ERROR;
}

// Whether the execute waits for pieces before it runs: a value supplied at
// execution other than a large object's (those are written as they bind).
bool WaitsForPieces(const XALStmt *st) {
    const int n = BindCount(st);
    for (int i = 0; i < n; i++)
        if (st->pBind[i].mode == XAL_DATA_AT_EXEC && !XAL_IsLobAtExecution(&st->pBind[i])) return true;
    return false;
}

// Without holdable cursors the cursor lives until the transaction ends: a
// statement run in autocommit runs in one instead, committed after the rows
// are read (EndRefCursorTransaction). false when autocommit could not be
// turned off.
bool BeginRefCursorTransaction(ExecContext &cx) {
    cx.st->refcursor_txn = REFCURSOR_TXN_NONE;
    if (cx.sess->AutoCommit != 1 || !CC_is_in_autocommit(cx.conn)) return true;
    const RETCODE rc = MY_SetConnectAttr(cx.conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
    cx.st->refcursor_txn = REFCURSOR_TXN_SWITCHED;
    return true;
}

// The name a ref cursor bind gives its cursor in this execute.
void RefCursorName(const ExecContext &cx, const XALBind *b, char *name /* kCursorNameSize bytes */) {
    snprintf(name, kCursorNameSize, "ODBCUR_%X_%u",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(b) & 0xFFFFFFFFu), cx.sess->iCursor);
}

sword BindRefCursor(ExecContext &cx, XALBind *b, int16_t dir) {
    if (cx.iterations > 1) {
        BindError(cx, b, kErrGeneral, "A ref cursor is bound for one iteration only");
        return XAL_ERROR;
    }
    char *name = b->pBuffer->cursor;
    RefCursorName(cx, b, name);
    const FeatureSwitcher holdable = cx.conn->connInfo.out_refcursor_holdable;
    if (holdable != FeatureNotSupported && record_out_refcursor_name(cx.st, name) != 0)
        return NoMemory(cx.errhp);
    const SQLLEN len = static_cast<SQLLEN>(strlen(name));
    if (IsOutputDirection(dir)) {
        // The call gives the cursor's name back into the whole buffer: the
        // name the server opened it under.
        SQLLEN *lens = Staged(b->pBuffer->ind, 1);
        if (!lens) return NoMemory(cx.errhp);
        lens[0] = len;
        if (BindOne(cx, b, dir, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(kCursorNameSize - 1), name,
                    static_cast<SQLLEN>(kCursorNameSize), lens) != XAL_SUCCESS)
            return XAL_ERROR;
    } else if (BindOne(cx, b, dir, SQL_C_CHAR, SQL_VARCHAR, static_cast<SQLULEN>(len), name, len, nullptr) !=
               XAL_SUCCESS) {
        return XAL_ERROR;
    }
    bool held = true;
    if (holdable == FeatureNotSupported) {
        // A piecewise execute runs when its last piece comes: the session
        // keeps autocommit while it waits. (A cursor bound before in this
        // execute has seen to it already.)
        if (cx.st->refcursor_txn == REFCURSOR_TXN_NONE) {
            if (WaitsForPieces(cx.st))
                cx.st->refcursor_txn = REFCURSOR_TXN_AT_RUN;
            else
                held = BeginRefCursorTransaction(cx);
        }
    } else if (holdable == 0) {
        const RETCODE rc = MY_SetConnectAttr(cx.conn, kAttrRefcursorHoldable, reinterpret_cast<SQLPOINTER>(1), 0);
        held = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    }
    if (!held) {
        SetError(cx.errhp, kErrGeneral, "The ref cursor could not be made to outlive the execute", "HY000");
        return XAL_ERROR;
    }
    cx.cursorBound = true;
    return XAL_SUCCESS;
}

// A locator bind: the iterations' locators themselves go to the engine,
// which takes each one's value as it builds the statement's values (into
// a large-object id parameter as a new object written from the locator).
sword BindLocators(ExecContext &cx, XALBind *b, int16_t dir) {
    const ub4 n = cx.iterations;
    XALBindBuffer *buf = b->pBuffer;
    SQLLEN *lens = Staged(buf->ind, n);
    if (!lens) return NoMemory(cx.errhp);
    if (!StagingFits(cx, b, n, static_cast<sb4>(sizeof(void *)))) return XAL_ERROR;
    char *locators = Staged(buf->buf, n * static_cast<ub4>(sizeof(void *)));
    if (!locators) return NoMemory(cx.errhp);
    for (ub4 k = 0; k < n; k++) {
        const void *ind = IndicatorAt(b, cx.first + k);
        const void *loc = PointerAt(b, cx.first + k);
        lens[k] = ind && XAL_LoadElement<sb2>(ind) == -1 ? SQL_NULL_DATA : static_cast<SQLLEN>(sizeof(void *));
        if (lens[k] != SQL_NULL_DATA && !XALHandleIsLive(loc, XAL_DTYPE_LOB)) {
            BindError(cx, b, kErrGeneral, "The bind's LOB locator is not a live locator");
            return XAL_ERROR;
        }
        memcpy(locators + static_cast<size_t>(k) * sizeof(void *), &loc, sizeof loc);
    }
    const bool clob = b->dty == SQLT_CLOB;
    return BindOne(cx, b, dir, clob ? kCClobLocatorPtr : kCBlobLocatorPtr, clob ? SQL_VARCHAR : SQL_VARBINARY, 0,
                   locators, static_cast<SQLLEN>(sizeof(void *)), lens);
}

// A zoned datetime descriptor: its text with its zone, which the server
// reads as a value of the zoned type (an output value comes back as text).
sword BindZoned(ExecContext &cx, XALBind *b, int16_t dir, SQLLEN *lens) {
    const ub4 n = cx.iterations;
    const ub2 dty = b->dty;
    if ((n > 1 || cx.first > 0) && b->value_sz < static_cast<sb4>(sizeof(void *)) && b->pvskip == 0) {
        BindError(cx, b, kErrGeneral, "The bind's value size is too small for its external type");
        return XAL_ERROR;
    }
    char *text = Staged(b->pBuffer->buf, n * static_cast<ub4>(kXALZonedTextSize));
    if (!text) return NoMemory(cx.errhp);
    for (ub4 k = 0; k < n; k++) {
        if (lens[k] == SQL_NULL_DATA) continue;
        const void *desc = PointerAt(b, cx.first + k);
        if (!XAL_DescriptorFitsType(desc, dty)) {
            BindError(cx, b, kErrGeneral,
                      desc ? "The bind's descriptor is not a live descriptor of its type"
                           : "The bind's descriptor is NULL");
            return XAL_ERROR;
        }
        char *v = text + static_cast<size_t>(k) * kXALZonedTextSize;
        if (!XALDateTimeToZonedText(static_cast<const XALDateTime *>(desc), dty == SQLT_TIME_TZ, v,
                                    kXALZonedTextSize)) {
            BindError(cx, b, kErrGeneral, "The bind's datetime cannot be written as text");
            return XAL_ERROR;
        }
        lens[k] = static_cast<SQLLEN>(strlen(v));
    }
    if (BindOne(cx, b, dir, SQL_C_CHAR, static_cast<SQLSMALLINT>(GetSQLType(dty, b->value_sz)), kXALZonedTextSize - 1,
                text, kXALZonedTextSize, lens) != XAL_SUCCESS)
        return XAL_ERROR;
    // The engine writes the text as a value of the zoned type, not of the
    // zone-less type its SQL type names.
    IPDFields *ipd = SC_get_IPDF(cx.hstmt);
    if (ipd->parameters && static_cast<int>(b->position) <= ipd->count) {
        Oid &type = ipd->parameters[b->position - 1].OBType;
        type = CreateOid(type.len == 8 ? 8 : 4, dty == SQLT_TIME_TZ ? kServerTimeTz : kServerTimestampTz);
    }
    return XAL_SUCCESS;
}

// Stages every iteration's value of a XAL_DEFAULT bind and binds it.
sword BindDefault(ExecContext &cx, XALBind *b, int16_t dir) {
    const ub4 n = cx.iterations;
    XALBindBuffer *buf = b->pBuffer;
    const ub2 dty = b->dty;
    // A cursor's variable receives its statement handle, a locator bind's
    // array holds the locators: none of them goes without its variable.
    if (!b->valuep) {
        BindError(cx, b, kErrNotAllBound, "not all variables bound: the bind has no value buffer");
        return XAL_ERROR;
    }
    if (dty == SQLT_CUR || dty == SQLT_RSET) return BindRefCursor(cx, b, dir);
    if (dty == SQLT_CLOB || dty == SQLT_BLOB) return BindLocators(cx, b, dir);
    SQLLEN *lens = Staged(buf->ind, n);
    if (!lens) return NoMemory(cx.errhp);
    for (ub4 k = 0; k < n; k++) {
        const void *ind = IndicatorAt(b, cx.first + k);
        lens[k] = ind ? XAL_LoadElement<sb2>(ind) : 0;
    }

    if (IsCharType(dty) || dty == SQLT_VCS || dty == SQLT_VBI ||
        (!IsDatetimeDescriptor(dty) && dty != SQLT_VNU && dty != SQLT_DAT && dty != SQLT_ODT &&
         dty != SQLT_OTIME)) {
        // Bytes copied as they stand; a length prefix of VCS/VBI becomes
        // the length word.
        const bool prefixed = dty == SQLT_VCS || dty == SQLT_VBI;
        const sb4 room = prefixed ? b->value_sz - 2 : b->value_sz;
        SQLSMALLINT ctype = static_cast<SQLSMALLINT>(GetCType(dty, b->value_sz));
        const SQLSMALLINT sqltype = static_cast<SQLSMALLINT>(GetSQLType(dty, b->value_sz));
        if (IsCharType(dty) && b->charset_id == kUtf16CharsetId && cx.sess->pEnv &&
            (cx.sess->pEnv->mode & XAL_UTF16))
            ctype = SQL_C_WCHAR;
        if (room <= 0 || ctype == 0 || sqltype == 0) {
            BindError(cx, b, kErrGeneral,
                      room <= 0 ? "The bind's value size is too small"
                                : "The bind's external type is not supported");
            return XAL_ERROR;
        }
        const int32_t fixed = PD_fixed_value_size(ctype);
        if (NumberSizeUnfit(dty, room)) {
            BindError(cx, b, kErrGeneral, "The bind's value size is too small for its external type");
            return XAL_ERROR;
        }
        // The engine steps through values of a fixed-size type by that size.
        const sb4 stride = fixed > 0 ? fixed : room;
        if (!StagingFits(cx, b, n, stride)) return XAL_ERROR;
        char *data = Staged(buf->buf, n * static_cast<ub4>(stride));
        if (!data) return NoMemory(cx.errhp);
        for (ub4 k = 0; k < n; k++) {
            if (lens[k] == SQL_NULL_DATA) continue;
            const char *src = ValueAt(b, cx.first + k);
            SQLLEN len = stride;
            if (prefixed) {
                ub2 prefix = 0;
                memcpy(&prefix, src, sizeof prefix);
                len = prefix < room ? prefix : room;
                src += 2;
            } else if (IsCharType(dty) && lens[k] > 0 && lens[k] < room) {
                len = lens[k];
            }
            memcpy(data + static_cast<size_t>(k) * static_cast<size_t>(stride), src,
                   static_cast<size_t>(stride));
            lens[k] = len;
        }
        return BindOne(cx, b, dir, ctype, sqltype, static_cast<SQLULEN>(stride), data, stride, lens);
    }

    if (dty == SQLT_VNU) {
        if (!StagingFits(cx, b, n, kNumberTextSize)) return XAL_ERROR;
        char *text = Staged(buf->buf, n * static_cast<ub4>(kNumberTextSize));
        if (!text) return NoMemory(cx.errhp);
        for (ub4 k = 0; k < n; k++) {
            if (lens[k] == SQL_NULL_DATA) continue;
            XALNumberToString(reinterpret_cast<const XALNumber *>(ValueAt(b, cx.first + k)),
                              text + static_cast<size_t>(k) * kNumberTextSize);
            lens[k] = SQL_NTS;
        }
        if (BindOne(cx, b, dir, SQL_C_CHAR, static_cast<SQLSMALLINT>(GetSQLType(dty, b->value_sz)),
                    kNumberTextSize, text, kNumberTextSize, lens) != XAL_SUCCESS)
            return XAL_ERROR;
        // A returned number's text comes whole into its room, in short form
        // when the server's is longer.
        SC_get_APDF(cx.hstmt)->parameters[b->position - 1].number_text = true;
        return XAL_SUCCESS;
    }

    if (IsZonedDescriptor(dty)) return BindZoned(cx, b, dir, lens);

    // Dates, datetimes and intervals: the engine's structures.
    void *values = nullptr;
    SQLLEN width = 0;
    SQLULEN colsize = 0;
    SQLSMALLINT ctype = static_cast<SQLSMALLINT>(GetCType(dty, b->value_sz));
    SQLSMALLINT sqltype = static_cast<SQLSMALLINT>(GetSQLType(dty, b->value_sz));
    switch (dty) {
        case SQLT_DAT:
        case SQLT_ODT:
        case SQLT_OTIME:
        case SQLT_TIMESTAMP:
        case SQLT_TIMESTAMP_TZ:
        case SQLT_TIMESTAMP_LTZ:
            values = Staged(buf->ts, n);
            width = sizeof(TIMESTAMP_STRUCT);
            colsize = 16;
            if (dty == SQLT_DAT || dty == SQLT_ODT || dty == SQLT_OTIME) ctype = sqltype = 93;
            break;
        case SQLT_DATE:
            values = Staged(buf->d, n);
            width = sizeof(DATE_STRUCT);
            colsize = 6;
            break;
        case SQLT_TIME:
        case SQLT_TIME_TZ:
            values = Staged(buf->t, n);
            width = sizeof(TIME_STRUCT);
            colsize = 6;
            break;
        default:
            values = Staged(buf->intv, n);
            width = sizeof(SQL_INTERVAL_STRUCT);
            colsize = 28;
            break;
    }
    if (!values) return NoMemory(cx.errhp);
    if ((dty == SQLT_DAT && b->value_sz < 7) || (dty == SQLT_OTIME && b->value_sz < 11) ||
        (dty == SQLT_ODT && b->value_sz < static_cast<sb4>(sizeof(XALDate))) ||
        (IsDatetimeDescriptor(dty) && (n > 1 || cx.first > 0) &&
         b->value_sz < static_cast<sb4>(sizeof(void *)) && b->pvskip == 0)) {
        BindError(cx, b, kErrGeneral, "The bind's value size is too small for its external type");
        return XAL_ERROR;
    }
    for (ub4 k = 0; k < n; k++) {
        if (lens[k] == SQL_NULL_DATA) continue;
        const ub4 e = cx.first + k;
        const auto *src = reinterpret_cast<const ub1 *>(ValueAt(b, e));
        if (IsDatetimeDescriptor(dty) && !XAL_DescriptorFitsType(PointerAt(b, e), dty)) {
            BindError(cx, b, kErrGeneral,
                      PointerAt(b, e) ? "The bind's descriptor is not a live descriptor of its type"
                                      : "The bind's descriptor is NULL");
            return XAL_ERROR;
        }
        switch (dty) {
            case SQLT_DAT: XALDatToSQLTimestamp(src, &buf->ts[k]); break;
            case SQLT_OTIME: XALDTIMEToSQLTimestamp(src, &buf->ts[k]); break;
            case SQLT_ODT: XALODTToSQLTimestamp(reinterpret_cast<const XALDate *>(src), &buf->ts[k]); break;
            case SQLT_DATE:
                XALDateTimeToSQLDate(static_cast<const XALDateTime *>(PointerAt(b, e)), &buf->d[k]);
                break;
            case SQLT_TIME:
            case SQLT_TIME_TZ:
                XALDateTimeToSQLTime(static_cast<const XALDateTime *>(PointerAt(b, e)), &buf->t[k]);
                break;
            case SQLT_INTERVAL_YM:
            case SQLT_INTERVAL_DS:
                XALIntervalToSQLInterval(static_cast<const XALInterval *>(PointerAt(b, e)), &buf->intv[k]);
                break;
            default:
                XALDateTimeToSQLTimestamp(static_cast<const XALDateTime *>(PointerAt(b, e)), &buf->ts[k]);
                break;
        }
        lens[k] = width;
    }
    return BindOne(cx, b, dir, ctype, sqltype, colsize, values, width, lens);
}

// A data-at-execution bind: the engine asks for its value by the bind's
// token once the execute starts.
sword BindAtExecution(ExecContext &cx, XALBind *b, int16_t dir) {
    QLOG(DEBUG3, "pBind[%u].dty=%u\t\tXAL_DATA_AT_EXEC:\n", b->position - 1, static_cast<unsigned>(b->dty));
    b->piece = XAL_FIRST_PIECE;
    switch (b->dty) {
        case SQLT_CHR:
        case SQLT_STR:
        case SQLT_BIN:
        case SQLT_AFC: break;
        default:
            BindError(cx, b, kErrGeneral, "This external type cannot be supplied at execution");
            return XAL_ERROR;
    }
    if (b->value_sz <= 0) {
        BindError(cx, b, kErrGeneral, "The bind's value size is too small");
        return XAL_ERROR;
    }
    SQLLEN *lens = Staged(b->pBuffer->ind, cx.iterations);
    if (!lens) return NoMemory(cx.errhp);
    for (ub4 k = 0; k < cx.iterations; k++) lens[k] = SQL_LEN_DATA_AT_EXEC(b->value_sz);
    b->piece_value = b->position;
    b->remain_sz = b->value_sz;
    return BindOne(cx, b, dir, static_cast<SQLSMALLINT>(GetCType(b->dty, b->value_sz)),
                   static_cast<SQLSMALLINT>(GetSQLType(b->dty, b->value_sz)),
                   static_cast<SQLULEN>(b->value_sz), &b->piece_value, b->value_sz, lens);
}

// Every placeholder bound in turn (CheckBinds has passed).
sword BindAll(ExecContext &cx) {
    const int n = BindCount(cx.st);
    for (int i = 0; i < n; i++)
        if (!ElementStepsFit(cx, &cx.st->pBind[i])) return XAL_ERROR;
    for (int i = 0; i < n; i++) {
        XALBind *b = &cx.st->pBind[i];
        // Indicators below -1 mean a value: they read as 0 from here on.
        for (ub4 k = 0; b->indp && k < cx.iterations; k++) {
            void *ind = IndicatorAt(b, cx.first + k);
            if (const sb2 given = XAL_LoadElement<sb2>(ind); given < -1) {
                QLOG(WARNING, "\t\tindp=%d ,but indp as input value should  =-1 or >=0:\n", given);
                XAL_StoreElement<sb2>(ind, 0);
            }
        }
        if (AllocBindBuffer(b) != 0) return NoMemory(cx.errhp);
        const int16_t dir = Direction(cx, i);
        b->in_out = static_cast<ub1>(dir);
        sword rc;
        if (XAL_IsLobAtExecution(b)) {
            QLOG(DEBUG3, "pBind[%u].dty=%u\t\tXAL_DATA_AT_EXEC:\n", b->position - 1, static_cast<unsigned>(b->dty));
            b->piece = XAL_FIRST_PIECE;
            cx.st->lob_run.conn = cx.conn;
            rc = XAL_BindLobAtExecution(cx.st->lob_run, b, dir, cx.iterations, cx.first, cx.errhp);
        } else {
            rc = b->mode == XAL_DATA_AT_EXEC ? BindAtExecution(cx, b, dir) : BindDefault(cx, b, dir);
        }
        if (rc != XAL_SUCCESS) return rc;
    }
    return XAL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Output values.

// Indicator for a returned length that did not fit: the length, one less
// when positive, or -2 when it cannot be told in 16 bits. Without
// indicators the cut is noted in *untold, for the call to tell.
void MarkTruncated(void *ind, SQLLEN returned, bool *untold) {
    if (!ind) {
        if (untold) *untold = true;
        return;
    }
    if (returned >= 32768)
        XAL_StoreElement<sb2>(ind, -2);
    else
        XAL_StoreElement<sb2>(ind, static_cast<sb2>(returned > 0 ? returned - 1 : returned));
}

// 0, or the error code when the value cannot be given to the
// application's variable, which is then left as it was. A text cut to a
// variable without indicators sets *untold.
int DeliverOne(XALBind *b, ub4 first, ub4 k, bool *untold) {
    XALBindBuffer *buf = b->pBuffer;
    const SQLLEN len = buf->ind[k];
    const ub4 e = first + k;
    char *dst = const_cast<char *>(ValueAt(b, e));
    void *ind = IndicatorAt(b, e);
    switch (b->dty) {
        case SQLT_CHR:
        case SQLT_AFC:
        case SQLT_STR: {
            const char *src = buf->buf + static_cast<size_t>(k) * static_cast<size_t>(b->value_sz);
            const sb4 fits = b->dty == SQLT_STR ? b->value_sz - 1 : b->value_sz;
            memcpy(dst, src, static_cast<size_t>(b->value_sz));
            if (b->dty == SQLT_STR && b->value_sz > 0) dst[b->value_sz - 1] = '\0';
            if (len > fits) MarkTruncated(ind, len, untold);
            break;
        }
        case SQLT_VNU:
            return XAL_StagedNumberCode(buf->buf + static_cast<size_t>(k) * kNumberTextSize, len,
                                        static_cast<size_t>(kNumberTextSize), reinterpret_cast<XALNumber *>(dst));
        case SQLT_VCS:
        case SQLT_VBI: {
            const sb4 room = b->value_sz - 2;
            const char *src = buf->buf + static_cast<size_t>(k) * static_cast<size_t>(room);
            // The length prefix tells at most 65535 bytes: a longer value is
            // cut there, whatever the variable's size.
            const SQLLEN told = room < 0xFFFF ? room : 0xFFFF;
            const ub2 copied = static_cast<ub2>(len < told ? len : told);
            memcpy(dst, &copied, sizeof copied);
            memcpy(dst + 2, src, static_cast<size_t>(room));
            if (len > told) MarkTruncated(ind, len, untold);
            break;
        }
        case SQLT_DAT:
            return SQLTimestampToXALDat(&buf->ts[k], reinterpret_cast<ub1 *>(dst)) ? 0 : kXALDateOverflow;
        case SQLT_OTIME:
            return SQLTimestampToXALDTIME(&buf->ts[k], reinterpret_cast<ub1 *>(dst)) ? 0 : kXALDateOverflow;
        case SQLT_ODT: SQLTimestampToXALODT(&buf->ts[k], reinterpret_cast<XALDate *>(dst)); break;
        case SQLT_DATE:
            SQLDateToXALDateTime(&buf->d[k], static_cast<XALDateTime *>(const_cast<void *>(PointerAt(b, e))));
            break;
        case SQLT_TIME:
            SQLTimeToXALDateTime(&buf->t[k], static_cast<XALDateTime *>(const_cast<void *>(PointerAt(b, e))));
            break;
        case SQLT_TIME_TZ:
        case SQLT_TIMESTAMP_TZ:
        case SQLT_TIMESTAMP_LTZ: {
            // A text cut to the staging room is no datetime's: never read in part.
            if (len < 0 || len >= static_cast<SQLLEN>(kXALZonedTextSize)) return kErrGeneral;
            const char *text = buf->buf + static_cast<size_t>(k) * kXALZonedTextSize;
            return XALZonedTextToDateTime(text, static_cast<size_t>(len), b->dty == SQLT_TIME_TZ,
                                          static_cast<XALDateTime *>(const_cast<void *>(PointerAt(b, e))))
                       ? 0
                       : kErrGeneral;
        }
        case SQLT_TIMESTAMP:
            SQLTimestampToXALDateTime(&buf->ts[k],
                                      static_cast<XALDateTime *>(const_cast<void *>(PointerAt(b, e))));
            break;
        case SQLT_INTERVAL_YM:
        case SQLT_INTERVAL_DS:
            return SQLIntervalToXALInterval(&buf->intv[k],
                                            static_cast<XALInterval *>(const_cast<void *>(PointerAt(b, e))))
                       ? 0
                       : kIntervalInvalid;
        case SQLT_CUR:
        case SQLT_RSET: break;
        case SQLT_CLOB:
        case SQLT_BLOB:
            // A returned locator starts afresh: closed, without a value.
            if (auto *loc = static_cast<XALLobLocator *>(const_cast<void *>(PointerAt(b, e)));
                XALHandleIsLive(loc, XAL_DTYPE_LOB)) {
                loc->type = b->dty == SQLT_BLOB ? lobType_BLOB : lobType_CLOB;
                loc->len = -1;
                loc->lobj_fd = -1;
                loc->doBegin = 0;
                loc->is_init = 1;
            }
            break;
        default: {
            const int32_t fixed = PD_fixed_value_size(static_cast<int16_t>(GetCType(b->dty, b->value_sz)));
            const size_t stride = static_cast<size_t>(fixed > 0 ? fixed : b->value_sz);
            if (buf->buf) memcpy(dst, buf->buf + k * stride, stride);
            break;
        }
    }
    return 0;
}

// The binds after INTO of a RETURNING ... INTO: from this index on.
int FirstIntoTarget(const XALStmt *st) {
    const StatementClass *hs = st->hstmt;
    return hs && hs->isdmlwith_retuning_into == 1 ? BindCount(st) - hs->returning_into_targets : INT_MAX;
}

// A RETURNING ... INTO names one target for each returned column; refused,
// before anything runs, when the counts differ.
bool ReturningIntoFits(const XALStmt *st, XALError *errhp) {
    const StatementClass *hs = st->hstmt;
    if (!hs || hs->isdmlwith_retuning_into != 1 || st->cCols <= 0 || st->cCols == hs->returning_into_targets)
        return true;
    char msg[160];
    snprintf(msg, sizeof msg, "The RETURNING clause returns %d columns but INTO names %d targets", st->cCols,
             static_cast<int>(hs->returning_into_targets));
    SetError(errhp, kErrGeneral, msg, "07002");
    return false;
}

// The first returned value its target refused, and how many were.
struct Refusal {
    ub4 count = 0;
    ub4 position = 0;
    ub4 element = 0;
    sb4 code = 0;
    std::string state;
    std::string cause;
};

// The target's own refusal of its value (the conversion into the
// application's type), read off the error handle it was recorded on.
void NoteRefusal(Refusal &r, const XALBind *b, ub4 element, XALError *errhp) {
    if (r.count++ > 0) return;
    r.position = b->position;
    r.element = element;
    XalText state[6] = {0};
    XalText msg[512] = {0};
    XALErrorGet(errhp, 1, state, &r.code, msg, sizeof msg, XAL_HTYPE_ERROR);
    r.state = reinterpret_cast<const char *>(state);
    r.cause = reinterpret_cast<const char *>(msg);
}

// The engine's refusal: its conversion of the returned value into the
// staging type failed (the first such value's cause is noted on the engine
// statement).
void NoteEngineRefusal(Refusal &r, const XALBind *b, ub4 element, const StatementClass *hstmt) {
    if (r.count++ > 0) return;
    r.position = b->position;
    r.element = element;
    const auto &note = hstmt->refused_output;
    r.code = note.count > 0 ? note.number : kErrGeneral;
    r.state = note.count > 0 ? note.sqlstate : "HY000";
    r.cause = note.count > 0 ? note.message : "The returned value could not be converted";
}

// Output and input/output values back into the application's variables
// (an anonymous block's out binds, the INTO targets of a DML with RETURNING
// INTO). The result stays 99 when a data-at-execution bind is among them.
// The statement has run: a value its target cannot take (out of range, not
// a number, a datetime the type cannot hold) leaves that variable and its
// indicator as they were, the others are delivered, and the execute
// succeeds with information, the record naming the first refused target
// with the conversion's cause. A text cut to a target without indicators
// is delivered cut and told the same way (1406, 01004), as a fetch tells
// it, when nothing was refused.
sword DeliverOutput(ExecContext &cx, sword result) {
    const int n = BindCount(cx.st);
    const int firstTarget = FirstIntoTarget(cx.st);
    Refusal refusal;
    ub4 cuts = 0;
    ub4 cutPosition = 0;
    ub4 cutElement = 0;
    const bool call = cx.hstmt->statement_type == STMT_TYPE_PROCCALL ||
                      cx.hstmt->statement_type == STMT_TYPE_PROCCALL_RET;
    for (int i = 0; i < n; i++) {
        XALBind *b = &cx.st->pBind[i];
        // A procedure call's output, input/output and return-value markers
        // take their values from the call's row too.
        const bool target = i >= firstTarget;
        const bool out = (cx.st->is_anonymousblock && (b->in_out == 2 || b->in_out == 4)) || target ||
                         (call && IsOutputDirection(b->in_out));
        if (!out) continue;
        if (target) b->in_out = 2;
        if (b->mode == XAL_DATA_AT_EXEC) {
            QLOG(DEBUG3, "*** because pBind[i].mode == XAL_DYNAMIC_FETCH so set ret = XAL_NEED_DATA:\n");
            result = XAL_NEED_DATA;
            continue;
        }
        if (!b->pBuffer || !b->pBuffer->ind) continue;
        for (ub4 k = 0; k < cx.iterations; k++) {
            const SQLLEN len = b->pBuffer->ind[k];
            if (len == STMT_OUTPUT_REFUSED) {
                NoteEngineRefusal(refusal, b, cx.first + k, cx.hstmt);
                continue;
            }
            void *ind = IndicatorAt(b, cx.first + k);
            sb2 given = 0;
            if (ind) {
                given = XAL_LoadElement<sb2>(ind);
                XAL_StoreElement<sb2>(ind, len == SQL_NULL_DATA ? -1 : 0);
            }
            if (len != SQL_NULL_DATA) {
                bool untold = false;
                if (XAL_DeliverOutputValue(b, cx.errhp, cx.first, k, &untold) != XAL_SUCCESS) {
                    NoteRefusal(refusal, b, cx.first + k, cx.errhp);
                    if (ind) XAL_StoreElement<sb2>(ind, given);
                } else if (untold && cuts++ == 0) {
                    cutPosition = b->position;
                    cutElement = cx.first + k;
                }
            } else if (b->dty == SQLT_VCS || b->dty == SQLT_VBI) {
                const ub2 zero = 0;
                memcpy(const_cast<char *>(ValueAt(b, cx.first + k)), &zero, sizeof zero);
            }
        }
        if (b->alenp && cx.iterations > 0) {
            const SQLLEN first = b->pBuffer->ind[0];
            XAL_StoreElement<ub2>(b->alenp, static_cast<ub2>(first < 0 ? 0 : first > 0xFFFF ? 0xFFFF : first));
        }
    }
    if (refusal.count == 0 && cuts == 0) return result;
    char more[64] = "";
    char msg[1024];
    if (refusal.count == 0) {
        if (cuts > 1) snprintf(more, sizeof more, " (and %u more returned values)", cuts - 1);
        snprintf(msg, sizeof msg,
                 "the value returned into placeholder %u (iteration %u) was truncated to it%s; the statement ran",
                 cutPosition, cutElement, more);
        SetError(cx.errhp, kErrValueCut, msg, "01004");
        cx.refused = true;
        return result == XAL_NEED_DATA ? result : XAL_SUCCESS_WITH_INFO;
    }
    if (refusal.count > 1) snprintf(more, sizeof more, " (and %u more returned values)", refusal.count - 1);
    snprintf(msg, sizeof msg,
             "%s: the value returned into placeholder %u (iteration %u) could not be given to it and left it as it "
             "was%s; the statement ran",
             refusal.cause.c_str(), refusal.position, refusal.element, more);
    SetError(cx.errhp, refusal.code, msg, refusal.state.c_str());
    cx.refused = true;
    return result == XAL_NEED_DATA ? result : XAL_SUCCESS_WITH_INFO;
}

// ---------------------------------------------------------------------------
// Ref cursors: each bound cursor's rows read into its statement handle.

sword OpenRefCursors(ExecContext &cx) {
    const int n = BindCount(cx.st);
    for (int i = 0; i < n; i++) {
        XALBind *b = &cx.st->pBind[i];
        if (b->dty != SQLT_CUR && b->dty != SQLT_RSET) continue;
        auto **slot = static_cast<XALStmt **>(b->valuep);
        XALStmt *cur = *slot;
        if (!XALHandleIsLive(cur, XAL_HTYPE_STMT)) {
            cur = nullptr;
            if (XAL_AllocInContext(cx.sess->pEnv, cx.st->pSvcCtx, reinterpret_cast<void **>(&cur),
                                   XAL_HTYPE_STMT) != XAL_SUCCESS ||
                !cur)
                return NoMemory(cx.errhp);
            *slot = cur;
        }
        // The library's own name, as the call sent it.
        std::string target = b->pBuffer->cursor;
        if (IsOutputDirection(static_cast<int16_t>(b->in_out))) {
            // The name came back from the server, which holds the cursor
            // under exactly that name (the server's own name of a cursor
            // opened without one, capitals, spaces, quotes): written as a
            // quoted identifier, it is only ever a name.
            const SQLLEN got = b->pBuffer->ind ? b->pBuffer->ind[0] : SQL_NULL_DATA;
            if (got == SQL_NULL_DATA || got <= 0 || got >= static_cast<SQLLEN>(kCursorNameSize) ||
                strnlen(b->pBuffer->cursor, static_cast<size_t>(got)) != static_cast<size_t>(got)) {
                BindError(cx, b, kErrGeneral,
                          got == SQL_NULL_DATA ? "The call returned no ref cursor"
                                               : "The call returned a ref cursor name that cannot be fetched from");
                return XAL_ERROR;
            }
            target = XAL_QuoteIdentifier(std::string(b->pBuffer->cursor, static_cast<size_t>(got)));
            // A held cursor is closed with its handle under the name it
            // has: the one returned, quoted.
            char given[kCursorNameSize];
            RefCursorName(cx, b, given);
            char **names = cx.st->pp_refcursor_holdable_name;
            for (int k = 0; names && k < cx.st->total_refcursor_holdable; k++) {
                if (!names[k] || strcmp(names[k], given) != 0) continue;
                char *copy = strdup(target.c_str());
                if (!copy) return NoMemory(cx.errhp);
                free(names[k]);
                names[k] = copy;
                break;
            }
        }
        const std::string sql = "fetch all in " + target;
        XALLockGuard lock(&cur->cs);
        // The cursor is open on the connection the statement ran on: the
        // handle reads it there, whichever session it was allocated in.
        XALSession *curSession = nullptr;
        if (XAL_StmtFollowContext(cur, cx.st->pSvcCtx, cx.errhp, &curSession) != XAL_SUCCESS) return XAL_ERROR;
        if (cur->hstmt->hdbc != cx.st->hstmt->hdbc && XAL_MoveStatement(cur, cx.st->hstmt->hdbc, cx.errhp) != 0)
            return XAL_ERROR;
        // The handle's rows are the new cursor's from now on.
        cur->rows_fetched = 0;
        cur->rows_fetched_total = 0;
        const RETCODE rc = MY_ExecDirect(cur->hstmt, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
        QLOG(DEBUG3, "\t\tMY_ExecDirect stmt2->hstmt=%p, sql=%s, return %d\n", (void *)cur->hstmt, sql.c_str(), rc);
        if (rc == SQL_ERROR) {
            ReportEngineFailure(cx.errhp, cur->hstmt, cx.sess->Print);
            return XAL_ERROR;
        }
        if (InnerGetColInfo(cur) < 0) return NoMemory(cx.errhp);
    }
    return XAL_SUCCESS;
}

// The transaction a ref cursor bind began in place of autocommit ends with
// the execute, whichever way it went: committed after a success (a failed
// commit fails the execute, recorded), rolled back otherwise; the session
// is back in autocommit.
sword EndRefCursorTransaction(ExecContext &cx, sword rc, bool *recorded) {
    const bool switched = cx.st->refcursor_txn == REFCURSOR_TXN_SWITCHED;
    cx.st->refcursor_txn = REFCURSOR_TXN_NONE;
    if (!switched) return rc;
    const bool commit = rc >= 0;
    const RETCODE ended = MY_Transact(nullptr, cx.conn, commit ? 0 : 1);
    if (commit && ended != SQL_SUCCESS) {
        int32_t number = 0;
        char *reason = nullptr;
        char *state = nullptr;
        const bool known = cx.conn->err_count > 0 &&
                           DBC_get_error(cx.conn, &number, &reason, &state, cx.conn->err_count);
        SetError(cx.errhp, kErrGeneral,
                 known && reason ? reason : "The statement's work could not be committed",
                 known && state ? state : "HY000");
        *recorded = true;
        rc = XAL_ERROR;
    }
    MY_SetConnectAttr(cx.conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(1), 0);
    return rc;
}

// ---------------------------------------------------------------------------
// The execute proper.

void ReleaseStaging(XALStmt *st) {
    const int n = BindCount(st);
    for (int i = 0; i < n; i++) FreeBindBuffer(&st->pBind[i]);
    if (st->hstmt) APD_free_params(SC_get_APDF(st->hstmt), 0);
}

void ResetParamSet(StatementClass *hstmt) {
    MY_SetStmtAttr(hstmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    MY_SetStmtAttr(hstmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
}

// Asks the engine which bind wants data next; 99 names it for the
// application.
sword NextPiece(XALStmt *st) {
    SQLPOINTER token = nullptr;
    const RETCODE rc = MY_ParamData(st->hstmt, &token);
    ub4 position = 0;
    if (token) memcpy(&position, token, sizeof position);
    QLOG(DEBUG3, "\t\tMY_ParamData return *p=%u ret=%d\n", position, rc);
    if (rc == SQL_NEED_DATA) {
        if (position == 0 || static_cast<int>(position) > BindCount(st)) return XAL_ERROR;
        st->when_to_need_data = EXECUTE;
        st->param_need_data = position;
        // Each naming starts a value of its own (a new row's, in an array
        // execute): the bind expects its whole size again.
        XALBind *b = &st->pBind[position - 1];
        b->piece = XAL_FIRST_PIECE;
        b->remain_sz = b->value_sz;
    }
    return rc;
}

// The statement has run, or failed: the ref cursors bound are read, and
// the transaction they needed ends.
sword FinishRun(ExecContext &cx, sword rc, bool *recorded) {
    if (rc >= 0 && rc != SQL_NO_DATA) {
        if (OpenRefCursors(cx) != XAL_SUCCESS) {
            *recorded = true;
            rc = XAL_ERROR;
        }
        if (cx.cursorBound) cx.sess->iCursor++;
    }
    return EndRefCursorTransaction(cx, rc, recorded);
}

// The new execute's binding, execution, output values and ref cursors.
sword RunNew(ExecContext &cx, bool *recorded) {
    XALStmt *st = cx.st;
    StatementClass *hstmt = cx.hstmt;
    if (BindCount(st) == 0 && st->cParams <= 0) {
        QLOG(DEBUG3, "\t\tNO NEED TO BIND PARAMETERS, EXECUTE DIRECTLY\n");
        if (SC_get_APDF(hstmt)->paramset_size != 1) ResetParamSet(hstmt);
        MarkRun(cx);
        return MY_Execute(hstmt, 0);
    }
    QLOG(LOG, "\t\tNEED TO BIND PARAMETERS: pBind=%p, stmtp->cParams=%d, stmtp->hstmt->data_at_exec=%d\n",
         (void *)st->pBind, st->cParams, hstmt->data_at_exec);
    uint16_t *status = cx.iterations <= SIZE_MAX / sizeof(uint16_t)
                           ? static_cast<uint16_t *>(malloc(cx.iterations * sizeof(uint16_t)))
                           : nullptr;
    if (!status) {
        *recorded = true;
        return NoMemory(cx.errhp);
    }
    // Until the engine runs a row, its word says so: an execute that fails
    // before any row ran stored none.
    std::fill_n(status, cx.iterations, kParamRowUnused);
    MY_SetStmtAttr(hstmt, SQL_ATTR_PARAMSET_SIZE,
                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(cx.iterations)), 0);
    MY_SetStmtAttr(hstmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    QLOG(DEBUG3, "\t\tstmtp->cParams=%d\n", st->cParams);
    sword rc = BindAll(cx);
    if (rc != XAL_SUCCESS) {
        *recorded = true;
    } else {
        QLOG(DEBUG3, "*** before MY_Execute ret=%d:\n", rc);
        MarkRun(cx);
        rc = MY_Execute(hstmt, 0);
        QLOG(DEBUG3, "*** after MY_Execute ret=%d:\n", rc);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            rc = DeliverOutput(cx, rc);
            *recorded = rc == XAL_ERROR || cx.refused;
        }
    }
    // The status words are written only while the rows run; a sequence
    // that waits for data keeps its row count. The rows they say are
    // stored keep their large objects whatever becomes of the execute.
    MY_SetStmtAttr(hstmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    if (rc != XAL_NEED_DATA) XAL_KeepLobBindRows(st->lob_run, status, cx.iterations);
    free(status);
    if (rc == XAL_NEED_DATA) {
        rc = NextPiece(st);
        if (rc == XAL_NEED_DATA) return rc;
    }
    ResetParamSet(hstmt);
    rc = FinishRun(cx, rc, recorded);
    QLOG(DEBUG2, "[XALStmtExecute]: stmtp = %p, Execute return %d\n", (void *)st, rc);
    if (cx.sess->Print) printf("[XALStmtExecute]: stmtp = %p, Execute return %d\n", (void *)st, rc);
    return rc;
}

// A piecewise execute goes on: the awaited bind either gets another piece
// or, after its last, the engine names the next bind or runs the statement.
sword RunContinued(ExecContext &cx, bool *finished, bool *recorded) {
    XALStmt *st = cx.st;
    if (st->param_need_data == 0 || static_cast<int>(st->param_need_data) > BindCount(st)) {
        SetError(cx.errhp, kErrGeneral, "No bind awaits a piece", "HY010");
        return XAL_ERROR;
    }
    XALBind *b = &st->pBind[st->param_need_data - 1];
    if (b->piece != XAL_LAST_PIECE) {
        if (b->piece == XAL_FIRST_PIECE) b->piece = XAL_NEXT_PIECE;
        return XAL_NEED_DATA;
    }
    // No value is left to name: the engine runs the statement now, in the
    // transaction its ref cursors need.
    sword rc;
    if (st->refcursor_txn == REFCURSOR_TXN_AT_RUN && cx.hstmt->data_at_exec == 0 &&
        !BeginRefCursorTransaction(cx)) {
        MY_Cancel(cx.hstmt);
        SetError(cx.errhp, kErrGeneral, "The ref cursor could not be made to outlive the execute", "HY000");
        *recorded = true;
        rc = XAL_ERROR;
    } else {
        // The last piece of a row's last value runs that row.
        MarkRun(cx);
        rc = NextPiece(st);
        if (rc == XAL_NEED_DATA) return rc;
    }
    *finished = true;
    if (rc >= 0) cx.hstmt->data_at_exec = -1;
    ResetParamSet(cx.hstmt);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        // Its rows ran: a failure after this point (output values) leaves
        // them stored, so it must not remove the objects they name. In the
        // transaction its ref cursors began they go with that transaction.
        if (st->refcursor_txn != REFCURSOR_TXN_SWITCHED) XAL_KeepLobBindRows(st->lob_run, nullptr, SIZE_MAX);
        // The values supplied at execution came in pieces: they are not
        // asked for again (which would run the statement once more).
        if (DeliverOutput(cx, rc) == XAL_ERROR) {
            *recorded = true;
            rc = XAL_ERROR;
        }
        if (cx.refused) *recorded = true;
    }
    for (int i = 0; i < BindCount(st); i++)
        cx.cursorBound = cx.cursorBound || st->pBind[i].dty == SQLT_CUR || st->pBind[i].dty == SQLT_RSET;
    return FinishRun(cx, rc, recorded);
}

// The large objects of the binds are kept or removed with the statement's
// work. A statement awaiting pieces has its objects settled (committed in
// autocommit) so that other statements may run meanwhile, and removes them
// when it fails or is given up. The execute's result, failed when the work
// could not be committed (recorded).
sword EndLobBinds(ExecContext &cx, sword rc, bool *recorded) {
    if (rc == XAL_NEED_DATA) {
        // The rows of an array run one at a time as their pieces come: those
        // before the row awaited ran and are kept, whatever becomes of it
        // and the rows after it. Rows collected into a row set not sent yet
        // have not run.
        const StatementClass *estmt = cx.hstmt->execute_delegate ? cx.hstmt->execute_delegate : cx.hstmt;
        const intptr_t ran = estmt->batch_first_row >= 0 ? estmt->batch_first_row : estmt->exec_current_row;
        if (ran > 0) XAL_KeepLobBindRows(cx.st->lob_run, nullptr, static_cast<size_t>(ran));
        if (XAL_SettleLobBindsForPieces(cx.st->lob_run)) return rc;
        // Nothing of the statement can run now: its sequence is given up.
        MY_Cancel(cx.hstmt);
        rc = XAL_ERROR;
    } else if (XAL_EndLobBinds(cx.st->lob_run, rc >= 0) || rc < 0) {
        return rc;
    }
    if (cx.conn->err_count > 0) {
        char *reason = nullptr;
        char *state = nullptr;
        int32_t number = 0;
        DBC_get_error(cx.conn, &number, &reason, &state, cx.conn->err_count);
        char msg[512];
        snprintf(msg, sizeof msg, "The statement's work could not be committed: %s", reason ? reason : "");
        SetError(cx.errhp, kErrGeneral, msg, state ? state : "HY000");
    } else {
        SetError(cx.errhp, kErrGeneral, "The statement's work could not be committed", "HY000");
    }
    *recorded = true;
    return XAL_ERROR;
}

sword FirstFetch(ExecContext &cx, ub4 iters, ub4 rowoff) {
    const sword rc = InnerXALFetch2(cx.st, iters, static_cast<sb4>(rowoff), XAL_FETCH_NEXT);
    QLOG(DEBUG3, "\t\tInnerXALFetch stmtp=%p, iters=%u, rowoff=%u, return %d\n", (void *)cx.st, iters, rowoff,
         rc);
    if (rc == XAL_NO_DATA) {
        SetError(cx.errhp, kErrNoData, "No Data Found");
    } else if (rc == XAL_SUCCESS_WITH_INFO) {
        XAL_RecordFetchCut(cx.errhp, cx.st);
    } else if (rc == XAL_ERROR) {
        if (XAL_FetchMetNullWithoutIndicator(cx.st)) {
            if (cx.errhp) {
                InternalClearError(cx.errhp);
                InternalSetError(cx.errhp, XAL_ERRSRC_STATEMENT, cx.hstmt, kErrNullWithoutIndicator,
                                 "fetched column value is NULL", "");
            }
        } else {
            ReportEngineFailure(cx.errhp, cx.hstmt, cx.sess->Print);
        }
    }
    return rc;
}

// The server refused a kept plan because the result's shape changed under
// it (another session altered a table): nothing of the statement ran.
bool PlanWentStale(StatementClass *hstmt) {
    char *msg = STMT_create_errormsg(hstmt);
    const bool stale = msg && strstr(msg, "cached plan must not change result type");
    free(msg);
    return stale;
}

// Where a call stood when it found its connection lost.
enum class LossAt {
    Before,         // nothing of the statement's run was sent
    InPieces,       // values were being supplied in pieces; nothing of the run sent
    InTransaction,  // the run went out in a transaction (the session is not in autocommit)
    AfterSent,      // the run went out in autocommit: it may have run and committed
};

// Reports a connection this call found lost: 3114, saying whether a
// transaction went with it, or that whether the statement ran is not known.
void ReportLoss(XALError *errhp, bool inTrans, LossAt at) {
    SetError(errhp, kErrNotConnected,
             at == LossAt::InPieces                    ? kLostInPieces
             : inTrans || at == LossAt::InTransaction ? kLostInTransaction
             : at == LossAt::AfterSent                ? kLostUnconfirmed
                                                      : kLost,
             "08S01");
}

// Where the run of this call stood when the connection was lost. Once the
// run went out in autocommit the server may have run and committed it;
// outside autocommit it ran, if at all, in a transaction that went with the
// session.
LossAt WhereLost(const ExecContext &cx, bool continuing, bool autocommit) {
    if (RunSent(cx)) return autocommit ? LossAt::AfterSent : LossAt::InTransaction;
    return continuing ? LossAt::InPieces : LossAt::Before;
}

// The statement's run is where its locator binds' new objects are recorded
// (convert/params.cpp), for the length of one execute call.
class LobRunOfCall {
public:
    LobRunOfCall(StatementClass *hstmt, LobBindRun *run) : hstmt_(hstmt) { hstmt_->lob_run = run; }
    ~LobRunOfCall() { hstmt_->lob_run = nullptr; }
    LobRunOfCall(const LobRunOfCall &) = delete;
    LobRunOfCall &operator=(const LobRunOfCall &) = delete;

private:
    StatementClass *hstmt_;
};

bool Continuing(const XALStmt *st) {
    return st->when_to_need_data == EXECUTE && st->hstmt->data_at_exec >= 0;
}

// Runs the statement once on the connection its engine statement is on.
// *unconfirmed (when given) tells a loss that left unknown whether the
// statement ran.
sword RunBody(XALStmt *st, XALSession *sess, XALError *errhp, ub4 iters, ub4 rowoff, bool scrollable,
              bool *unconfirmed = nullptr) {
    StatementClass *hstmt = st->hstmt;
    ConnectionClass *conn = hstmt->hdbc;
    const bool continuing = Continuing(st);
    // A piecewise execute given up (its sequence cancelled) is undone before
    // a new one begins.
    if (!continuing) {
        XAL_EndLobBinds(st->lob_run, false);
        // Its ref cursors waited for the statement to run: nothing to end.
        st->refcursor_txn = REFCURSOR_TXN_NONE;
        // Rows fetched count from this execute on.
        st->rows_fetched_total = 0;
        // The held cursors of the execute before were read into their
        // handles: closed before this one opens its own.
        XAL_GiveUpRefCursors(st);
    }
    LobRunOfCall runOfCall(hstmt, &st->lob_run);
    bool inTrans;
    bool autocommit;
    {
        XALLockGuard lock(&conn->cs);
        inTrans = CC_is_in_trans(conn);
        autocommit = CC_is_in_autocommit(conn);
    }
    const bool wasUp = !Lost(conn);

    if (continuing && !wasUp) {
        XAL_EndLobBinds(st->lob_run, false);
        ReportLoss(errhp, inTrans, LossAt::InPieces);
        st->when_to_need_data = NONE;
        ReleaseStaging(st);
        return XAL_ERROR;
    }
    if (!continuing && CheckBinds(st, errhp) != XAL_SUCCESS) return XAL_ERROR;
    bool reused = false;
    if (!continuing && ServerPrepare(st, sess, errhp, scrollable, &reused) != XAL_SUCCESS) {
        if (wasUp && Lost(conn)) ReportLoss(errhp, inTrans, LossAt::Before);
        return XAL_ERROR;
    }
    if (!continuing && !ReturningIntoFits(st, errhp)) return XAL_ERROR;

    ExecContext cx{st, sess, hstmt, conn, errhp, 1, 0};
    // A query runs once: its iters are rows for the first fetch. A change
    // that returns columns still runs once per iteration.
    const int type = hstmt->statement_type;
    const bool change = type == STMT_TYPE_INSERT || type == STMT_TYPE_UPDATE || type == STMT_TYPE_DELETE ||
                        type == STMT_TYPE_MERGE;
    const bool query = type == STMT_TYPE_SELECT || (st->cCols > 0 && !change);
    if (!query) {
        cx.iterations = iters == 0 ? 1 : iters - rowoff;
        cx.first = rowoff;
    }
    if (sess->Print)
        printf("[XALStmtExecute]: svchp = %p, stmtp = %p, iters = %u, rowoff = %u\n", (void *)st->pSvcCtx,
               (void *)st, iters, rowoff);
    if (cx.iterations == 0) return XAL_SUCCESS;

    if (!continuing && ApplyDdlRule(sess, hstmt, conn, errhp) != XAL_SUCCESS) {
        ReleaseStaging(st);
        st->when_to_need_data = NONE;
        return XAL_ERROR;
    }
    bool recorded = false;
    bool finished = !continuing;
    sword rc = continuing ? RunContinued(cx, &finished, &recorded) : RunNew(cx, &recorded);
    rc = EndLobBinds(cx, rc, &recorded);
    if (rc < 0 && reused && !recorded && !inTrans && !Lost(conn) && PlanWentStale(hstmt)) {
        // Outside a transaction the plan is made again and the statement
        // run once more; inside one the server's refusal is reported.
        QLOG(DEBUG3, "\t\tstmtp=%p, the server refused the kept plan: prepared again\n", (void *)st);
        ReleaseStaging(st);
        XAL_StmtReleasePlan(st);
        if (ServerPrepare(st, sess, errhp, scrollable, &reused) != XAL_SUCCESS) return XAL_ERROR;
        cx = ExecContext{st, sess, hstmt, conn, errhp, cx.iterations, cx.first};
        rc = RunNew(cx, &recorded);
        rc = EndLobBinds(cx, rc, &recorded);
    }

    if (rc < 0) {
        if (wasUp && Lost(conn)) {
            const LossAt at = WhereLost(cx, continuing, autocommit);
            ReportLoss(errhp, inTrans, at);
            if (unconfirmed) *unconfirmed = at == LossAt::AfterSent && !inTrans;
        } else if (!recorded)
            ReportEngineFailure(errhp, hstmt, sess->Print);
        rc = XAL_ERROR;
    } else if (rc != XAL_NEED_DATA) {
        if (ApplyDdlRule(sess, hstmt, conn, errhp) != XAL_SUCCESS) rc = XAL_ERROR;
        if (IsDdl(hstmt->statement_type)) sess->ddl_generation++;
        if (rc == SQL_NO_DATA) rc = XAL_SUCCESS;
        // A statement the server did not describe before it ran is
        // described by its result.
        if ((query || change) && st->cCols <= 0 && InnerGetColInfo(st) < 0) rc = NoMemory(errhp);
        if (rc >= 0 && st->cCols > 0 && iters > 0)
            rc = FirstFetch(cx, iters, rowoff);
        else if (rc == SQL_SUCCESS_WITH_INFO)
            rc = XAL_SUCCESS;
        // The statement ran and its record says which returned value was
        // refused: the call succeeds with that information.
        if (rc == XAL_SUCCESS && cx.refused) rc = XAL_SUCCESS_WITH_INFO;
    }
    if (sess->Print) printf("[XALStmtExecute]: stmtp = %p, return %d\n", (void *)st, rc);
    if (rc != XAL_NEED_DATA || (continuing && finished)) ReleaseStaging(st);
    if (rc != XAL_NEED_DATA) st->when_to_need_data = NONE;
    return rc;
}


// What one run of the statement on a connection leaves for the dispatch
// loop to decide whether it may run elsewhere.
struct RunOutcome {
    bool lost = false;         // the connection was lost, before or during the run
    bool reached = false;      // something was sent on it during the run
    bool unconfirmed = false;  // lost after the run went out: whether it ran is not known
};

// Runs the statement once on its engine statement's connection, noting
// whether the connection was lost and whether anything went out on it.
sword RunOnConnection(XALStmt *st, XALSession *sess, XALError *errhp, ub4 iters, ub4 rowoff, bool scrollable,
                      RunOutcome *out) {
    ConnectionClass *conn = st->hstmt->hdbc;
    uint64_t before;
    {
        XALLockGuard lock(&conn->cs);
        before = conn->exchanges;
    }
    const sword rc = RunBody(st, sess, errhp, iters, rowoff, scrollable, &out->unconfirmed);
    XALLockGuard lock(&conn->cs);
    out->reached = conn->exchanges != before;
    out->lost = rc == XAL_ERROR && (!conn->sock || conn->status == CONN_DOWN || conn->status == CONN_NOT_CONNECTED);
    return rc;
}

// ---------------------------------------------------------------------------
// Dispatch over the connections of a multi-host session.

// The serial number under which the monitor lists the connection's host; 0
// when the host is not available.
unsigned SerialOf(const ConnectionClass *conn) {
    return getAvailableIPSerialNo(conn->connInfo.server);
}

// The session's master: the head of its chain.
ConnectionClass *MasterOf(XALSession *sess) {
    XALLockGuard lock(&sess->cs);
    return sess->hdbc;
}

// True when the host of any connection of the session is available.
bool AnyHostAvailable(XALSession *sess) {
    XALLockGuard lock(&sess->cs);
    for (ConnectionClass *c = sess->hdbc; c; c = c->nextConnection)
        if (SerialOf(c) != 0) return true;
    return false;
}

// Work a loss takes with the connection: an open transaction (*inTrans),
// one lost before that the application has not ended yet, or work
// autocommit reported done while it was still pending.
bool HoldsWork(ConnectionClass *conn, bool *inTrans) {
    XALLockGuard lock(&conn->cs);
    *inTrans = CC_is_in_trans(conn) || conn->transaction_lost;
    return *inTrans || conn->pending_lost;
}

// A server that went away while its connection was idle has closed its
// end. Seen before anything is sent, the connection is marked lost, so the
// statement is known not to have reached the server.
void NoticeClosedPeer(ConnectionClass *conn) {
#ifdef POLLRDHUP
    XALLockGuard lock(&conn->cs);
    SocketClass *sock = conn->sock;
    if (!sock || sock->socket == SOCK_SYS_INVALID || conn->status != CONN_CONNECTED) return;
    pollfd p{};
    p.fd = sock->socket;
    p.events = POLLRDHUP;
    if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    QLOG(DEBUG3, "\t\tThe server of %s closed the connection while it was idle.\n", conn->connInfo.server);
    SOCK_set_error(sock, SOCK_ERR_CLOSED, "the server closed the connection");
    DBC_fail_from_socket(conn);
#else
    (void)conn;
#endif
}

// A transaction the application had open on the old master, lost with it,
// stays the application's to end on the new master: its commit there fails
// and its statements until then stay in a transaction.
void CarryLostTransaction(XALSession *sess, ConnectionClass *oldHead, char lost) {
    if (!lost) return;
    ConnectionClass *head = MasterOf(sess);
    if (!head || head == oldHead) return;
    {
        XALLockGuard lock(&oldHead->cs);
        oldHead->transaction_lost = 0;
    }
    XALLockGuard lock(&head->cs);
    head->transaction_lost = lost;
    MY_SetConnectAttr(head, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(0)), 0);
}

// Connects the session's lost connections again and puts the master at
// the head of its chain (force: every connection whose host moved too).
// 0 when a master leads the chain.
int Failover(XALSession *sess, XALError *errhp, bool force) {
    ConnectionClass *oldHead = MasterOf(sess);
    char lost = 0;
    if (oldHead) {
        XALLockGuard lock(&oldHead->cs);
        lost = oldHead->transaction_lost;
        if (!lost && CC_is_in_trans(oldHead) && !CC_is_in_autocommit(oldHead)) lost = DBC_TRANS_LOST_SESSION;
    }
    if (force)
        forceReconnectAllHdbc(sess, errhp);
    else
        reconnectAllHdbc(sess, errhp);
    const int rc = rearrangeHdbc(sess, errhp);
    if (rc == 0 && oldHead && MasterOf(sess) != oldHead && Lost(oldHead)) CarryLostTransaction(sess, oldHead, lost);
    return rc;
}

// Moves the statement to another connection of its session; false with the
// error recorded.
bool MoveTo(XALStmt *st, ConnectionClass *to, XALError *errhp) {
    return st->hstmt->hdbc == to || XAL_MoveStatement(st, to, errhp) == 0;
}

// The loss of the connection the statement ran on is the application's to
// know: with a transaction or pending work on it, or once the statement may
// have reached the server, it is reported and nothing runs again. Before
// that the session follows the new master, within the retry budget, so
// that the application's next transaction begins there. `unconfirmed`: the
// run went out and whether it ran is not known.
sword GiveUpAfterLoss(XALSession *sess, ConnectionClass *conn, XALError *errhp, bool inTrans, bool unconfirmed) {
    const bool pending = DBC_take_pending_lost(conn);
    QLOG(DEBUG3, "\t\tThe connection to %s was lost with the statement's work: reported, not run again.\n",
         conn->connInfo.server);
    for (int tries = 0; Failover(sess, nullptr, true) != 0 && tries < sess->iRetryTimes; tries++) {
        std::this_thread::sleep_for(std::chrono::seconds(sess->iRetryInterval > 0 ? sess->iRetryInterval : 0));
        QLOG(DEBUG3, "\t\tSleep %d s. \n", sess->iRetryInterval);
    }
    if (pending)
        SetError(errhp, kErrNotConnected, DBC_PENDING_LOST, "08S01");
    else
        ReportLoss(errhp, inTrans, unconfirmed ? LossAt::AfterSent : LossAt::Before);
    return XAL_ERROR;
}

// The statement runs once on the master, then on each other connection of
// the session, and goes back to the master; the result is the master's.
void SendToOthers(XALStmt *st, XALSession *sess, ub4 iters, ub4 rowoff, bool scrollable) {
    ConnectionClass *master = st->hstmt->hdbc;
    std::vector<ConnectionClass *> others;
    {
        XALLockGuard lock(&sess->cs);
        for (ConnectionClass *c = sess->hdbc; c; c = c->nextConnection)
            if (c != master) others.push_back(c);
    }
    const char *sql = st->sql ? reinterpret_cast<const char *>(st->sql) : "";
    for (ConnectionClass *c : others) {
        sword rc = XAL_ERROR;
        if (MoveTo(st, c, nullptr)) {
            RunOutcome out;
            rc = RunOnConnection(st, sess, nullptr, iters, rowoff, scrollable, &out);
        }
        QLOG(DEBUG3, "\t\t%s send to %s, ret = %d .\n", sql, c->connInfo.server, rc);
    }
    MoveTo(st, master, nullptr);
}

// Whether record 1 of errhp is the server's cancel of the statement it ran.
bool StoppedByCancel(XALError *errhp) {
    XalText state[6] = {0};
    sb4 code = 0;
    return XALErrorGet(errhp, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR) == XAL_SUCCESS &&
           memcmp(state, "57014", sizeof state) == 0;
}

// Picks the connection for the statement's text again; false with the
// error recorded.
bool Pick(XALStmt *st, XALSession *sess, XALError *errhp, bool *sendToAll) {
    if (pickTheConnection(st, errhp) != 0) return false;
    // The statement's own flag: the session's belongs to whichever of its
    // threads picked last.
    *sendToAll = st->send_to_all != 0;
    XALLockGuard lock(&sess->cs);
    sess->isSendToAll = 0;
    QLOG(DEBUG3, "\t\tDispatch pickTheConnection, %s send to %s\n",
         st->sql ? reinterpret_cast<const char *>(st->sql) : "", st->hstmt->hdbc->connInfo.server);
    return true;
}

// The statement of a multi-host session: run where dispatch picks, and
// when its server is lost, run again on the new master as long as it
// cannot have been run already.
sword DispatchRun(XALStmt *st, XALSession *sess, XALError *errhp, ub4 iters, ub4 rowoff, bool scrollable) {
    bool sendToAll = false;
    if (!Pick(st, sess, errhp, &sendToAll)) return XAL_ERROR;
    unsigned ref = SerialOf(st->hstmt->hdbc);
    bool reconnect = false;
    bool attempted = false;
    int tries = 0;
    for (;;) {
        ConnectionClass *conn = st->hstmt->hdbc;
        ConnectionClass *master = MasterOf(sess);
        const bool onMaster = conn == master;
        // The connection's work, read before anything can lose it.
        bool inTrans = false;
        const bool work = HoldsWork(conn, &inTrans);
        NoticeClosedPeer(conn);
        // A connection still up with work on it is the same server session
        // whatever the table says of its host: connecting it again would end
        // its transaction, so it is only waited for.
        const bool keep = work && !Lost(conn);
        const unsigned serial = SerialOf(conn);
        QLOG(DEBUG3, "\t\tThe current IP is available or not, serialNo = %u.\n", serial);
        bool run = true;
        if (serial == 0) {
            if (onMaster) {
                QLOG(DEBUG3, "\t\tThe master may have broken.\n");
            } else if (master && SerialOf(master) != 0) {
                QLOG(DEBUG3, "\t\tForward from %s(slave) to %s(master). \n", conn->connInfo.server,
                     master->connInfo.server);
                if (!MoveTo(st, master, errhp)) return XAL_ERROR;
                ref = SerialOf(master);
                continue;
            } else {
                QLOG(DEBUG3, "\t\tThe slave and master may have broken.\n");
            }
            reconnect = !keep;
            run = false;
        } else if (serial != ref) {
            if (keep) {
                ref = serial;
            } else {
                reconnect = true;
                run = false;
            }
        }
        if (run) {
            RunOutcome out;
            const sword rc = RunOnConnection(st, sess, errhp, iters, rowoff, scrollable, &out);
            attempted = true;
            if (rc != XAL_ERROR) {
                if (sendToAll) SendToOthers(st, sess, iters, rowoff, scrollable);
                return rc;
            }
            if (!onMaster) {
                // Stopped at the application's request (its interrupt): the
                // call ends with the server's cancel error.
                if (!out.lost && StoppedByCancel(errhp)) return XAL_ERROR;
                // A server in recovery changes nothing: what failed there
                // runs on the master.
                if (master && SerialOf(master) != 0) {
                    QLOG(DEBUG3, "\t\tForward from %s(slave) to %s(master). \n", conn->connInfo.server,
                         master->connInfo.server);
                    if (!MoveTo(st, master, errhp)) return XAL_ERROR;
                    ref = SerialOf(master);
                    continue;
                }
                QLOG(DEBUG3, "\t\tThe %s(master) is not available now, reconnect servers. \n",
                     master ? master->connInfo.server : "");
            } else {
                if (!out.lost && !isIOError(errhp)) {
                    QLOG(DEBUG3, "\t\tAn ordinary error occurs and break loop.\n");
                    return XAL_ERROR;
                }
                if (out.reached || work) return GiveUpAfterLoss(sess, conn, errhp, inTrans, out.unconfirmed);
                reconnect = true;
            }
        }
        if (conn != master && master && SerialOf(master) != 0) {
            QLOG(DEBUG3, "\t\tForward from %s(slave) to %s(master). \n", conn->connInfo.server,
                 master->connInfo.server);
            if (!MoveTo(st, master, errhp)) return XAL_ERROR;
            ref = SerialOf(master);
            continue;
        }
        // Leaving a lost master behind: its work goes with it.
        if (onMaster && work && Lost(conn)) return GiveUpAfterLoss(sess, conn, errhp, inTrans, false);
        if (++tries > sess->iRetryTimes) {
            QLOG(DEBUG3, "\t\tReach the max retry times. \n");
            // The last attempt's error stays; without one the servers never
            // became available.
            if (!attempted) SetError(errhp, kErrNotConnected, kNotConnected, "08S01");
            return XAL_ERROR;
        }
        {
            char msg[512] = {0};
            sb4 code = 0;
            XALErrorGet(errhp, 1, nullptr, &code, reinterpret_cast<XalText *>(msg), sizeof msg, XAL_HTYPE_ERROR);
            QLOG(DEBUG3, "\t\tRetrying times: %d, failed message: %s. \n", tries, msg);
        }
        std::this_thread::sleep_for(std::chrono::seconds(sess->iRetryInterval > 0 ? sess->iRetryInterval : 0));
        QLOG(DEBUG3, "\t\tSleep %d s. \n", sess->iRetryInterval);
        const char *why = "\t\tThe master is still available, reconnect and rearrange all servers.\n";
        bool force = true;
        if (!reconnect) {
            const unsigned now = SerialOf(conn);
            if (now == ref || (now != 0 && keep)) continue;
            if (now != 0) {
                why = "\t\tABA may occur, Reconnect and rearrange all servers.\n";
            } else {
                const bool available = AnyHostAvailable(sess);
                QLOG(DEBUG3, "\t\tCheck all servers and find master is available or not, isMasterAvailable = %d .\n",
                     available ? 1 : 0);
                if (!available) continue;
                force = false;
            }
        }
        if (Failover(sess, errhp, force) != 0) continue;
        if (!Pick(st, sess, errhp, &sendToAll)) return XAL_ERROR;
        ref = SerialOf(st->hstmt->hdbc);
        QLOG(DEBUG3, "%s", why);
        reconnect = false;
    }
}

sword Execute(XALSvcCtx *svchp, XALStmt *st, XALError *errhp, ub4 iters, ub4 rowoff, ub4 mode) {
    const bool scrollable = (mode & XAL_STMT_SCROLLABLE_READONLY) != 0;
    // The statement runs on the session of the context it is executed with.
    XALSession *sess = nullptr;
    if (XAL_StmtFollowContext(st, svchp, errhp, &sess) != XAL_SUCCESS) return XAL_ERROR;
    if (!XAL_SessionFree(st->hstmt->hdbc, errhp)) return XAL_ERROR;
    {
        // Work a released direct-path context took with its transaction is
        // reported before anything else runs.
        XALLockGuard lock(&st->hstmt->hdbc->cs);
        if (XAL_TakeLoadLoss(sess, st->hstmt->hdbc, errhp)) return XAL_ERROR;
    }
    // Nor does anything run under the application's transaction lost with
    // the session's end, until the application ends it.
    if (XAL_RefuseForGoneTransaction(svchp, errhp)) return XAL_ERROR;
    if (rowoff > iters) {
        char msg[128];
        snprintf(msg, sizeof msg, "rowoff (%u) is greater than iters (%u): nothing was executed", rowoff,
                 iters);
        SetError(errhp, kErrGeneral, msg, "HY000");
        return XAL_ERROR;
    }
    if (!sess->UseDispatch || Continuing(st)) return RunBody(st, sess, errhp, iters, rowoff, scrollable);
    // The held cursors of the execute before are closed on the connection
    // that holds them, before dispatch moves the statement.
    XAL_GiveUpRefCursors(st);
    return DispatchRun(st, sess, errhp, iters, rowoff, scrollable);
}

}  // namespace

void XAL_NoticeClosedPeer(ConnectionClass *conn) { NoticeClosedPeer(conn); }

sword XAL_DeliverOutputValue(XALBind *b, XALError *errhp, ub4 first, ub4 k, bool *untold) {
    switch (const int code = DeliverOne(b, first, k, untold)) {
        case 0: return XAL_SUCCESS;
        case kIntervalInvalid: SetError(errhp, code, "the interval is invalid", "22015"); break;
        case kXALDateOverflow: SetError(errhp, code, kXALDateOverflowText, kXALDateOverflowState); break;
        case kErrGeneral: SetError(errhp, code, "The returned datetime cannot be held by the descriptor", "22007"); break;
        default: SetError(errhp, code, XALNumberCodeText(code), XALNumberCodeState(code)); break;
    }
    return XAL_ERROR;
}

RETCODE XAL_CatalogRetry(XALSession *sess, StatementClass *T, XALError *errhp, bool describe,
                         XALCatalogAttempt attempt, void *arg) {
    if (!sess->UseDispatch) return attempt(arg);
    unsigned ref = SerialOf(T->hdbc);
    int tries = 0;
    bool check = false;
    bool attempted = false;
    for (;;) {
        NoticeClosedPeer(T->hdbc);
        const unsigned serial = SerialOf(T->hdbc);
        RETCODE rc = SQL_ERROR;
        if (serial == 0 || serial != ref) {
            // Not listed, or listed anew: the session looks for its master.
            check = true;
        } else {
            attempted = true;
            rc = attempt(arg);
            if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) return rc;
            if (rc == SQL_ERROR) {
                if (!isIOError(errhp) && !Lost(T->hdbc)) {
                    QLOG(DEBUG3, "\t\tAn ordinary error occurs and break loop.\n");
                    return SQL_ERROR;
                }
                check = true;
            }
        }
        if (++tries > sess->iRetryTimes) {
            QLOG(DEBUG3, "\t\tReach the max retry times. \n");
            // The last attempt's error stays; without one the servers never
            // became available.
            if (!attempted) SetError(errhp, kErrNotConnected, kNotConnected, "08S01");
            return SQL_ERROR;
        }
        std::this_thread::sleep_for(std::chrono::seconds(sess->iRetryInterval > 0 ? sess->iRetryInterval : 0));
        QLOG(DEBUG3, "\t\tSleep %d s. \n", sess->iRetryInterval);
        if (!check) continue;
        const unsigned now = SerialOf(T->hdbc);
        if (now == 0) {
            const bool available = AnyHostAvailable(sess);
            QLOG(DEBUG3, "\t\tCheck all servers and find master is available or not, isMasterAvailable = %d .\n",
                 available ? 1 : 0);
            if (!available) continue;
        } else if (now == ref && !Lost(T->hdbc)) {
            continue;
        }
        if (Failover(sess, errhp, true) != 0) continue;
        ConnectionClass *head = MasterOf(sess);
        if (!head || (T->hdbc != head && !DBC_move_statement(T, head))) {
            SetError(errhp, kErrGeneral, "The catalog statement cannot be moved to the master", "HY000");
            return SQL_ERROR;
        }
        // The reference is the serial of the connection the statement is
        // on now.
        ref = SerialOf(head);
        check = false;
        QLOG(DEBUG3, describe && now != 0 && now != ref
                         ? "\t\tABA may occur, Reconnect and rearrange all servers.\n"
                         : "\t\tThe master is still available, reconnect and rearrange all servers.\n");
    }
}

int isIOError(XALError *errhp) {
    if (!errhp) return 0;
    sb4 code = 0;
    if (XALErrorGet(errhp, 1, nullptr, &code, nullptr, 0, XAL_HTYPE_ERROR) != XAL_SUCCESS) return 0;
    switch (code) {
        case 1014:
        case 1034:
        case 1092:
        case 3114:
        case 8901:
        case 2800: return 1;
        default: return 0;
    }
}

int record_out_refcursor_name(XALStmt *stmtp, const char *name) {
    if (!stmtp || !name) return -1;
    char **names = stmtp->pp_refcursor_holdable_name;
    int total = names ? stmtp->total_refcursor_holdable : 0;
    int slot = -1;
    char *copy = strdup(name);
    if (copy && total < 2) {
        // No array yet: two empty slots, the first one used.
        auto **fresh = static_cast<char **>(calloc(2, sizeof(char *)));
        if (fresh) {
            if (names) {
                for (int i = 0; i < total; i++) free(names[i]);
                free(names);
            }
            names = fresh;
            total = 2;
            slot = 0;
        }
    } else if (copy && names[total - 2] && names[total - 1]) {
        // Both last slots used: two more, the first new one used.
        auto **grown =
            total <= INT16_MAX - 2
                ? static_cast<char **>(realloc(names, static_cast<size_t>(total + 2) * sizeof(char *)))
                : nullptr;
        if (grown) {
            names = grown;
            names[total] = names[total + 1] = nullptr;
            slot = total;
            total += 2;
        }
    } else if (copy) {
        slot = names[total - 2] ? total - 1 : total - 2;
    }
    if (slot < 0) {
        free(copy);
        if (names) {
            for (int i = 0; i < total; i++) free(names[i]);
            free(names);
        }
        stmtp->pp_refcursor_holdable_name = nullptr;
        stmtp->total_refcursor_holdable = 0;
        return -1;
    }
    names[slot] = copy;
    stmtp->pp_refcursor_holdable_name = names;
    stmtp->total_refcursor_holdable = static_cast<sb2>(total);
    return 0;
}

void XAL_GiveUpRefCursors(XALStmt *stmtp) {
    char **names = stmtp->pp_refcursor_holdable_name;
    const int total = names ? stmtp->total_refcursor_holdable : 0;
    stmtp->pp_refcursor_holdable_name = nullptr;
    stmtp->total_refcursor_holdable = 0;
    ConnectionClass *conn = stmtp->hstmt ? stmtp->hstmt->hdbc : nullptr;
    if (conn) pthread_mutex_lock(&conn->cs);
    for (int i = 0; i < total; i++) {
        if (!names[i]) continue;
        QLOG(DEBUG3, "\t\tref cursor %s given up\n", names[i]);
        if (conn)
            DBC_give_up_held_cursor(conn, names[i]);
        else
            free(names[i]);
    }
    if (conn) pthread_mutex_unlock(&conn->cs);
    free(names);
}

void XAL_StmtReleasePlan(XALStmt *st) {
    if (!st || !st->plan) return;
    free(st->plan->sql);
    free(st->plan->types);
    free(st->plan);
    st->plan = nullptr;
}

XALAPI sword XALStmtExecute(XALSvcCtx *svchp, XALStmt *stmtp, XALError *errhp, ub4 iters, ub4 rowoff,
                            const void *snap_in, void *snap_out, ub4 mode) {
    QLOG(DEBUG1, "%s: entering...\n", "XALStmtExecute");
    QLOG(DEBUG3, "\t\tsvchp=%p, stmtp=%p, errhp=%p, iters=%u, rowoff=%u, mode=%u\n", (void *)svchp,
         (void *)stmtp, (void *)errhp, iters, rowoff, mode);
    if (!XALHandleIsLive(stmtp, XAL_HTYPE_STMT) || !XALHandleIsLive(errhp, XAL_HTYPE_ERROR) ||
        !XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX)) {
        QLOG(DEBUG1, "%s: returning %d\n", "XALStmtExecute", XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    if (mode == XAL_DESCRIBE_ONLY) return XAL_SUCCESS;
    XAL_NoteContextCaller(svchp);
    if (snap_in) QLOG(WARNING, "'snap_in' is a reserved and unused argument.\n");
    if (snap_out) QLOG(WARNING, "'snap_out' is a reserved and unused argument.\n");
    sword rc;
    {
        XALLockGuard lock(&stmtp->cs);
        // With the lock held, a statement in use is one whose execute runs
        // on this thread, in an application callback.
        if (XAL_StmtIsInUse(stmtp)) {
            SetError(errhp, kErrGeneral, kXALStmtInUseText, "HY010");
            QLOG(DEBUG1, "%s: returning %d, the statement is executing\n", "XALStmtExecute", XAL_ERROR);
            return XAL_ERROR;
        }
        XALStmtInUse inUse(stmtp);
        rc = Execute(svchp, stmtp, errhp, iters, rowoff, mode);
        // Read while the lock keeps a free on another thread waiting.
        QLOG(DEBUG1, "%s: leaving...stmtp->sql=%s\n", "XALStmtExecute",
             stmtp->sql ? reinterpret_cast<const char *>(stmtp->sql) : "");
    }
    QLOG(DEBUG1, "%s: returning %d, stmtp=%p\n", "XALStmtExecute", rc, (void *)stmtp);
    return rc;
}
