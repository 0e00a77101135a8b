// Attributes of handles and descriptors (XALAttrSet, XALAttrGet) and the
// elements of parameter lists (XALParamGet).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "convert/convfield.h"
#include "interface/oxal_int.h"
#include "interface/oxal_lo.h"
#include "interface/oxal_text.h"
#include "interface/oxal_attr.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr char kSet[] = "XALAttrSet";
constexpr char kGet[] = "XALAttrGet";
constexpr char kParamGet[] = "XALParamGet";

// Error of a bad argument value and of a describe handle without a list.
constexpr int kErrArgument = 21560;
// Only XALAttrGet asking for the count gives this text. XALAttrSet, which reads the same list,
// gives kNoList for either attribute.
constexpr char kNoListCount[] = "the handle value is null when get XAL_ATTR_PARAM_COUNT";
constexpr char kNoList[] = "the handle value is null when get XAL_ATTR_PARAM";
// Columns prepare adds to a FOR UPDATE query: ctid, xmin and tableoid.
constexpr ub4 kHiddenColumns = 3;

// Values are read from and written to the caller's variable whatever its
// alignment.
template <class T>
T Take(const void *attributep) {
    T v;
    memcpy(&v, attributep, sizeof v);
    return v;
}

// The type T fixes how many bytes land in the caller's variable, so callers name it instead of
// letting it be deduced. Put<ub2>(attributep, sizep, 0) writes two bytes, where a deduced int
// would write four and run past a 16-bit variable. sizep may be null.
template <class T>
void Put(void *attributep, ub4 *sizep, T v) {
    memcpy(attributep, &v, sizeof v);
    if (sizep) *sizep = sizeof v;
}

// The size reported here is that of the pointer, not of what it points to. GetParamName therefore
// passes a null sizep and stores the text's length itself.
void PutPointer(void *attributep, ub4 *sizep, const void *p) { Put<const void *>(attributep, sizep, p); }

// Clamps where a cast would wrap: 70000 becomes 65535, while a plain cast to 16 bits would give
// 4464, which looks like a real count.
ub2 Saturated16(uint64_t v) { return v > UINT16_MAX ? UINT16_MAX : static_cast<ub2>(v); }
ub4 Saturated32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<ub4>(v); }

// The handle is cleared first so that this failure does not sit behind an earlier call's record.
// Without an error handle the return code is all the caller learns, so callers still have to
// return a failure of their own.
void Report(XALError *errhp, int handle_type, void *handle, int code, const char *msg) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, handle_type, handle, code, msg, "00000");
}

// A list or element that cannot be handed out (its registration needs
// memory): the call fails with the reason.
bool HandOut(XALParam *p, XALError *errhp) {
    // Callers do this before they store the pointer in the application's variable, so a failed
    // registration leaves that variable as it was. Keep that order: the pointer is checked by
    // XALHandleIsLive when the application passes it back.
    if (XAL_ParamHandOut(p)) return true;
    Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
    return false;
}

// Turns a pointer to an environment freed since into null, so that the code using the result has
// one case to handle instead of two.
const XALEnv *LiveEnv(const XALEnv *env) { return XALHandleIsLive(env, XAL_HTYPE_ENV) ? env : nullptr; }

// The environment whose text convention a description follows: its service
// context's, else the one it was allocated under.
const XALEnv *EnvOfParam(const XALParam *p) {
    // A live service context decides alone. If its environment is gone the result is null, and the
    // description's own pEnv is not tried.
    if (XALHandleIsLive(p->pSvcCtx, XAL_HTYPE_SVCCTX)) return LiveEnv(p->pSvcCtx->pEnv);
    return LiveEnv(p->pEnv);
}

// Whether a text argument could be read as narrow text; the call's failure
// recorded on errhp when not.
bool ReadText(const XalTextArg &arg, XALError *errhp) {
    // Call this before using arg's text or length. The two failures stay apart for the caller:
    // 45001 for memory, 21560 for text that does not convert.
    if (arg.ok()) return true;
    const bool memory = arg.status() == XalTextArg::Status::NoMemory;
    Report(errhp, XAL_ERRSRC_NONE, nullptr, memory ? 45001 : kErrArgument,
           memory ? "Out of memory" : "The text cannot be converted to the client encoding");
    return false;
}

// Replaces an owned text by a copy of arg's; false when memory is short
// (the old text kept).
bool ReplaceOwned(XalText **slot, const XalTextArg &arg, bool secret) {
    // The copy is complete before the slot changes, so a failed malloc costs nothing. A null text
    // leaves copy null and so empties the slot, which counts as success.
    XalText *copy = nullptr;
    if (!arg.isNull()) {
        copy = static_cast<XalText *>(malloc(arg.length() + 1));
        if (!copy) return false;
        memcpy(copy, arg.c_str(), arg.length() + 1);
    }
    XalText *old = *slot;
    *slot = copy;
    // The old secret is overwritten before its memory goes back to the heap. The writes go through
    // a volatile pointer because a compiler may drop plain stores to memory that is about to be
    // freed. The loop ends at the text's NUL.
    if (old && secret) {
        volatile XalText *q = old;
        while (*q) *q++ = 0;
    }
    free(old);
    return true;
}

// ---------------------------------------------------------------------------
// XALAttrSet

// Links a live handle of type htype and the service context both ways: the
// context's slot names the handle, the handle's back names the context.
template <class H>
sword LinkToSvcCtx(XALSvcCtx *ctx, void *attributep, ub4 htype, H *XALSvcCtx::*slot,
                   XALSvcCtx *H::*back) {
    // The attribute value is the handle itself, not a variable holding it. Its liveness is tested
    // before either link is written, so a bad handle leaves the context unchanged. The two member
    // pointers let one body serve both the server and the transaction slots.
    auto *h = static_cast<H *>(attributep);
    if (!XALHandleIsLive(h, htype)) return XAL_INVALID_HANDLE;
    XALLockGuard lock(&ctx->cs);
    ctx->*slot = h;
    h->*back = ctx;
    return XAL_SUCCESS;
}

// Sets session `next` on the service context, unless the context's session
// must stay (XAL_SessionStaysOnContext). The check and the change are one
// step under the context's lock.
sword SetContextSession(XALSvcCtx *ctx, void *attributep, XALError *errhp) {
    auto *next = static_cast<XALSession *>(attributep);
    if (!XALHandleIsLive(next, XAL_HTYPE_SESSION)) return XAL_INVALID_HANDLE;
    XALLockGuard lock(&ctx->cs);
    // Setting the session the context already has skips the check and succeeds. When the present
    // session must stay, the call ends here with neither pSession nor the new session's back link
    // changed.
    if (ctx->pSession != next && XAL_SessionStaysOnContext(ctx, kSet, errhp)) return XAL_ERROR;
    {
        // The interrupt lock is taken inside the context's lock and held for this one assignment.
        // Code that needs both must take them in the same order, or two threads could each wait
        // for the lock the other holds.
        XALLockGuard reach(XAL_InterruptLock());
        ctx->pSession = next;
    }
    next->pSvcCtx = ctx;
    return XAL_SUCCESS;
}

sword SetSvcCtx(XALSvcCtx *ctx, void *attributep, ub4 attrtype, XALError *errhp) {
    switch (attrtype) {
        case XAL_ATTR_SERVER:
            return LinkToSvcCtx(ctx, attributep, XAL_HTYPE_SERVER, &XALSvcCtx::pServer, &XALServer::pSvcCtx);
        case XAL_ATTR_SESSION: return SetContextSession(ctx, attributep, errhp);
        case XAL_ATTR_TRANS:
            return LinkToSvcCtx(ctx, attributep, XAL_HTYPE_TRANS, &XALSvcCtx::pTrans, &XALTrans::pSveCtx);
        // An attribute this function does not know is accepted and ignored. The other setters here
        // do the same, so XAL_SUCCESS does not prove that a value was stored.
        default: return XAL_SUCCESS;
    }
}

sword SetSession(XALSession *sess, void *attributep, ub4 attrtype, XALError *errhp) {
    // Other attributes leave before attributep is treated as text, since it may point to something
    // that is no string at all.
    if (attrtype != XAL_ATTR_USERNAME && attrtype != XAL_ATTR_PASSWORD) return XAL_SUCCESS;
    const XALEnv *env = LiveEnv(sess->pEnv);
    XalTextArg arg(env, static_cast<const XalText *>(attributep));
    if (!ReadText(arg, errhp)) return XAL_ERROR;
    // A session begin on another thread reads them under the context's lock.
    XALSvcCtx *ctx = XALHandleIsLive(sess->pSvcCtx, XAL_HTYPE_SVCCTX) ? sess->pSvcCtx : nullptr;
    // A session not yet set on a live context has no lock to share, and the guard is then given
    // null.
    XALLockGuard lock(ctx ? &ctx->cs : nullptr);
    const bool user = attrtype == XAL_ATTR_USERNAME;
    // Only the user name is logged. The password goes through the same code below, so any trace
    // added there must keep to this condition.
    if (user) QLOG(DEBUG3, "%s: XAL_HTYPE_SESSION, XAL_ATTR_USERNAME, usrhp->User=%s\n", kSet, arg.c_str() ? arg.c_str() : "(NULL)");
    // The last argument marks the password as secret, which makes ReplaceOwned overwrite the old
    // one before freeing it. For a user name it is false.
    if (!ReplaceOwned(user ? &sess->User : &sess->Password, arg, !user)) {
        Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
        return XAL_ERROR;
    }
    return XAL_SUCCESS;
}

sword SetDirPathCtx(XALDirPathCtx *dp, void *attributep, ub4 attrtype, XALError *errhp) {
    // Text attributes only choose their slot in the switch and share the conversion and copy after
    // it. Number attributes store their value and return from within the switch, so slot is never
    // null when the shared part is reached.
    XalText **slot = nullptr;
    const char *what = nullptr;
    switch (attrtype) {
        case XAL_ATTR_NAME: slot = &dp->table_name; what = "XAL_ATTR_NAME, dirpathctx->table_name"; break;
        case XAL_ATTR_SCHEMA_NAME: slot = &dp->schema_name; what = "XAL_ATTR_SCHEMA_NAME, dirpathctx->schema_name"; break;
        case XAL_ATTR_DATEFORMAT: slot = &dp->date_format; what = "XAL_ATTR_DATEFORMAT, dirpathctx->date_format"; break;
        case XAL_ATTR_BUF_SIZE:
            dp->buffer_size = Take<ub4>(attributep);
            QLOG(DEBUG3, "%s: XAL_HTYPE_DIRPATH_CTX, XAL_ATTR_BUF_SIZE, dirpathctx->buffer_size=%d\n", kSet,
                 dp->buffer_size);
            return XAL_SUCCESS;
        case XAL_ATTR_NUM_COLS:
            // The column count is taken only once a table name is set. Sent earlier it is dropped,
            // yet the call still succeeds, so XAL_ATTR_NAME has to come before XAL_ATTR_NUM_COLS.
            if (dp->table_name) dp->nCols = Take<ub2>(attributep);
            QLOG(DEBUG3, "%s: XAL_HTYPE_DIRPATH_CTX, XAL_ATTR_NUM_COLS, dirpathctx->nCols=%d\n", kSet, dp->nCols);
            return XAL_SUCCESS;
        case XAL_ATTR_DIRPATH_INPUT:
            dp->input = Take<ub1>(attributep);
            QLOG(DEBUG3, "%s: XAL_HTYPE_DIRPATH_CTX, XAL_ATTR_DIRPATH_INPUT, dirpathctx->input=%d\n", kSet,
                 dp->input);
            return XAL_SUCCESS;
        default: return XAL_SUCCESS;
    }
    const XALEnv *env = LiveEnv(dp->pEnv);
    XalTextArg arg(env, static_cast<const XalText *>(attributep));
    if (!ReadText(arg, errhp)) return XAL_ERROR;
    if (!ReplaceOwned(slot, arg, false)) {
        Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
        return XAL_ERROR;
    }
    QLOG(DEBUG3, "%s: XAL_HTYPE_DIRPATH_CTX, %s=%s\n", kSet, what, arg.c_str() ? arg.c_str() : "(NULL)");
    return XAL_SUCCESS;
}

sword SetParam(XALParam *p, void *attributep, ub4 attrtype, XALError *errhp) {
    switch (attrtype) {
        case XAL_ATTR_DATA_SIZE:
            p->data_size = Take<ub2>(attributep);
            QLOG(DEBUG3, "%s: XAL_DTYPE_PARAM, XAL_ATTR_DATA_SIZE, param->data_size=%d\n", kSet, p->data_size);
            return XAL_SUCCESS;
        case XAL_ATTR_DATA_TYPE:
            p->data_type = Take<ub2>(attributep);
            QLOG(DEBUG3, "%s: XAL_DTYPE_PARAM, XAL_ATTR_DATA_TYPE, param->data_type=%d\n", kSet, p->data_type);
            return XAL_SUCCESS;
        case XAL_ATTR_NAME: {
            const XALEnv *env = EnvOfParam(p);
            XalTextArg arg(env, static_cast<const XalText *>(attributep));
            if (!ReadText(arg, errhp)) return XAL_ERROR;
            if (!XAL_ParamSetName(p, arg.c_str(), arg.length())) {
                Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
                return XAL_ERROR;
            }
            QLOG(DEBUG3, "%s: XAL_DTYPE_PARAM, XAL_ATTR_NAME, param->name=%s\n", kSet,
                 reinterpret_cast<const char *>(XAL_ParamName(p)));
            return XAL_SUCCESS;
        }
        case XAL_ATTR_PRECISION:
            // The width of the caller's variable depends on the description: one unsigned byte for
            // an explicit one, a signed 16-bit value otherwise. Reading two bytes in the explicit
            // case would take in a byte beyond the caller's variable. GetParam writes the same
            // widths back.
            p->precision = p->is_explicit == 1 ? Take<ub1>(attributep) : Take<sb2>(attributep);
            QLOG(DEBUG3, "%s: XAL_DTYPE_PARAM, XAL_ATTR_PRECISION, param->precision=%d\n", kSet, p->precision);
            return XAL_SUCCESS;
        case XAL_ATTR_SCALE:
            p->scale = Take<sb1>(attributep);
            QLOG(DEBUG3, "%s: XAL_DTYPE_PARAM, XAL_ATTR_SCALE, param->scale=%d\n", kSet, p->scale);
            return XAL_SUCCESS;
        default: return XAL_SUCCESS;
    }
}

// ---------------------------------------------------------------------------
// XALAttrGet

// The describe handle's list for codes 18 and 124 (read by both calls).
sword GetDescribeList(XALDescribe *d, void *attributep, ub4 *sizep, ub4 attrtype, XALError *errhp,
                      const char *func) {
    // Unknown attributes succeed before the lock is taken and before the missing list is reported,
    // so that error appears only for the count and the list.
    if (attrtype != XAL_ATTR_PARAM_COUNT && attrtype != XAL_ATTR_PARAM) return XAL_SUCCESS;
    // A describe on another thread replaces and frees the list.
    XALLockGuard lock(XAL_ListLock());
    auto *list = static_cast<XALParam *>(d->handle);
    if (!list) {
        Report(errhp, XAL_ERRSRC_DESCRIBE, d, kErrArgument,
               attrtype == XAL_ATTR_PARAM_COUNT && func == kGet ? kNoListCount : kNoList);
        return XAL_ERROR;
    }
    if (attrtype == XAL_ATTR_PARAM_COUNT) {
        Put<ub4>(attributep, sizep, list->count);
        QLOG(DEBUG3, "%s: GET XAL_ATTR_PARAM_COUNT=%u\n", func, list->count);
        return XAL_SUCCESS;
    }
    // The lock is still held here, so no describe can free the list between finding it and
    // registering it. The application gets the list itself, not a copy.
    if (!HandOut(list, errhp)) return XAL_ERROR;
    PutPointer(attributep, sizep, list);
    return XAL_SUCCESS;
}

// Rows of the statement's last execute (statement attribute 9): the rows a
// change processed, or the rows fetched so far from a query.
ub4 RowCount(const XALStmt *st) {
    StatementClass *hs = st->hstmt;
    if (!hs) return 0;
    // GetStmt already holds the statement's lock, so the order is st->cs first and the engine's
    // lock inside it.
    STMT_CallLock engine(hs);
    switch (hs->statement_type) {
        case STMT_TYPE_INSERT:
        case STMT_TYPE_UPDATE:
        case STMT_TYPE_DELETE:
        case STMT_TYPE_MERGE: {
            // No current result, or a negative count, gives 0. A count above 32 bits is clamped:
            // 5000000000 is reported as 4294967295.
            const QResultClass *res = SC_get_Curres(hs);
            const int64_t n = res ? res->recent_processed_row_count_ex : 0;
            return n > 0 ? Saturated32(static_cast<uint64_t>(n)) : 0;
        }
        default: return Saturated32(st->rows_fetched_total);
    }
}

sword GetStmt(XALStmt *st, void *attributep, ub4 *sizep, ub4 attrtype, XALError *errhp) {
    XALLockGuard lock(&st->cs);
    switch (attrtype) {
        case XAL_ATTR_ROW_COUNT: {
            const ub4 n = RowCount(st);
            Put<ub4>(attributep, sizep, n);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_ROW_COUNT=%u\n", kGet, n);
            break;
        }
        case XAL_ATTR_SQLFNCODE:
            // Not kept: nothing is written.
            QLOG(DEBUG3, "%s: GET XAL_ATTR_SQLFNCODE is not kept\n", kGet);
            break;
        case XAL_ATTR_PARAM_COUNT: {
            // Known once the statement ran (before, cCols is the define room);
            // a FOR UPDATE query's hidden row identity columns not counted.
            ub4 n = st->pCols && st->cCols > 0 ? static_cast<ub4>(st->cCols) : 0;
            // For a FOR UPDATE query with two columns of its own, cCols is 5 and the caller sees
            // 2. The comparison guards the unsigned subtraction: 2 - 3 would otherwise wrap to
            // 4294967295.
            if (st->hasForUpdate == 1) n = n >= kHiddenColumns ? n - kHiddenColumns : 0;
            Put<ub4>(attributep, sizep, n);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_PARAM_COUNT=%u\n", kGet, n);
            break;
        }
        case XAL_ATTR_STMT_TYPE: {
            // The type is worked out from the SQL text on each request, so it is available as soon
            // as the statement has text, before any execute. Without text the answer stays
            // XAL_STMT_UNKNOWN. The connection is passed along only if the engine statement
            // exists.
            ub2 v = XAL_STMT_UNKNOWN;
            if (st->sql) {
                const int type = statement_type(reinterpret_cast<const char *>(st->sql), 1,
                                                 st->hstmt ? st->hstmt->hdbc : nullptr);
                QLOG(DEBUG3, "%s: GET st->statement_type=%d\n", kGet, type);
                v = XAL_StmtTypeOf(type);
            }
            Put<ub2>(attributep, sizep, v);
            QLOG(DEBUG3, "%s: GET attributep=%d\n", kGet, v);
            break;
        }
        case XAL_ATTR_NUM_DML_ERRORS:
            // The count comes from the error handle passed to this call, not from the statement.
            // The caller must pass the handle the execute recorded on; with none the answer is 0.
            Put<ub4>(attributep, sizep, errhp && errhp->err_count > 0 ? static_cast<ub4>(errhp->err_count) : 0);
            break;
        case XAL_ATTR_BIND_COUNT: Put<ub4>(attributep, sizep, st->cParams > 0 ? static_cast<ub4>(st->cParams) : 0); break;
        case XAL_ATTR_ROWS_FETCHED:
            Put<ub4>(attributep, sizep, st->rows_fetched);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_ROWS_FETCHED=%u\n", kGet, st->rows_fetched);
            break;
        // Nothing is written for an unknown attribute although the call succeeds, so the caller's
        // variable keeps whatever it held.
        default: break;
    }
    return XAL_SUCCESS;
}

// Server status (server attribute 143): 0 when the session of the context
// the server is set on (else of the calling thread's current context) has
// no connection or a connection that is not up.
ub4 ServerStatus(const XALServer *srv) {
    XALSvcCtx *ctx = XALHandleIsLive(srv->pSvcCtx, XAL_HTYPE_SVCCTX) ? srv->pSvcCtx : nullptr;
    // Declared outside the if so that the object found for the thread lives until the function
    // returns, while ctx is still in use, rather than ending with the block.
    std::optional<XALCurrentContext> current;
    if (!ctx && XALHandleIsLive(srv->pEnv, XAL_HTYPE_ENV)) {
        current.emplace(srv->pEnv, false);
        ctx = current->get();
    }
    // With no context, and likewise with no live session below, the server counts as normal. Only
    // a session that was found can lead to XAL_SERVER_NOT_CONNECTED.
    if (!ctx) return XAL_SERVER_NORMAL;
    XALLockGuard lock(&ctx->cs);
    XALSession *sess = XALHandleIsLive(ctx->pSession, XAL_HTYPE_SESSION) ? ctx->pSession : nullptr;
    if (!sess) return XAL_SERVER_NORMAL;
    // The connection may be another thread's, executing.
    ConnectionClass *conn = sess->hdbc;
    const CONN_Status status = conn ? DBC_status(conn) : CONN_NOT_CONNECTED;
    if (status == CONN_NOT_CONNECTED || status == CONN_DOWN) return XAL_SERVER_NOT_CONNECTED;
    return XAL_SERVER_NORMAL;
}

// The direct-path context's column list, made on the first request.
sword GetDirPathColumns(XALDirPathCtx *dp, void *attributep, ub4 *sizep, XALError *errhp) {
    if (!dp->pCols) {
        auto *list = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
        // At least one element is asked for, because calloc may return null for zero elements and
        // that would be taken for a lack of memory. With no columns, count stays 0 and the spare
        // element is out of reach for XALParamGet.
        auto *cols = static_cast<XALParam *>(calloc(dp->nCols > 0 ? dp->nCols : 1, sizeof(XALParam)));
        if (!list || !cols) {
            free(list);
            free(cols);
            Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
            return XAL_ERROR;
        }
        list->head.handle_type = XAL_DTYPE_PARAM;
        list->ptype = XAL_PTYPE_LIST;
        XALEnv *env = XALHandleIsLive(dp->pEnv, XAL_HTYPE_ENV) ? dp->pEnv : nullptr;
        if (env) list->pSvcCtx = XALCurrentContext(env, false).get();
        list->pEnv = env;
        // The size is fixed at this point. Later requests return the same list, so
        // XAL_ATTR_NUM_COLS has to be set before the column list is first asked for.
        list->count = dp->nCols;
        list->sublist = cols;
        // Attached only when fully filled, so the failure path above can free both blocks without
        // touching the context. If the hand-out below fails the list stays attached, and the next
        // request tries again with it.
        dp->pCols = list;
    }
    if (!HandOut(dp->pCols, errhp)) return XAL_ERROR;
    PutPointer(attributep, sizep, dp->pCols);
    QLOG(DEBUG3, "%s: GET XAL_HTYPE_DIRPATH_CTX::XAL_ATTR_LIST_COLUMNS=%p\n", kGet, (void *)dp->pCols);
    return XAL_SUCCESS;
}

sword GetColArray(const XALDirPathColArray *ca, void *attributep, ub4 *sizep, ub4 attrtype) {
    // The column array may outlive its direct-path context. The figures derived from the context
    // are then reported as 0 instead of being read through a dangling pointer.
    const XALDirPathCtx *dp = XALHandleIsLive(ca->pDirPathCtx, XAL_HTYPE_DIRPATH_CTX) ? ca->pDirPathCtx : nullptr;
    switch (attrtype) {
        case XAL_ATTR_ROW_COUNT:
            Put<ub4>(attributep, sizep, ca->rowcount);
            QLOG(DEBUG3, "%s: GET XAL_HTYPE_DIRPATH_COLUMN_ARRAY::XAL_ATTR_ROW_COUNT=%u\n", kGet, ca->rowcount);
            break;
        case XAL_ATTR_NUM_ROWS: {
            // How many rows fit the buffer when each takes row_size plus one byte. With a buffer
            // of 65536 and a row_size of 99 that is 65536 / 100 = 655. The extra one also keeps
            // the divisor above zero for a row_size of 0, and the 64-bit sum keeps it from
            // wrapping.
            const ub4 n = dp ? Saturated32(static_cast<uint64_t>(dp->buffer_size) / (uint64_t{dp->row_size} + 1)) : 0;
            Put<ub4>(attributep, sizep, n);
            QLOG(DEBUG3, "%s: GET XAL_HTYPE_DIRPATH_COLUMN_ARRAY::XAL_ATTR_NUM_ROWS=%u\n", kGet, n);
            break;
        }
        case XAL_ATTR_COL_COUNT:
            Put<ub2>(attributep, sizep, 0);
            QLOG(DEBUG3, "%s: GET XAL_HTYPE_DIRPATH_COLUMN_ARRAY::XAL_ATTR_COL_COUNT=%u\n", kGet, 0u);
            break;
        case XAL_ATTR_NUM_COLS: {
            const ub2 n = dp ? dp->nCols : 0;
            Put<ub2>(attributep, sizep, n);
            QLOG(DEBUG3, "%s: GET XAL_HTYPE_DIRPATH_COLUMN_ARRAY::XAL_ATTR_NUM_COLS=%u\n", kGet, n);
            break;
        }
        default: break;
    }
    return XAL_SUCCESS;
}

// The name of a description (parameter attribute 4): the text itself, or in
// an environment that takes UTF-16 text a UTF-16 copy the description owns.
sword GetParamName(XALParam *p, void *attributep, ub4 *sizep, XALError *errhp) {
    const char *name = reinterpret_cast<const char *>(XAL_ParamName(p));
    const size_t len = strlen(name);
    const XALEnv *env = EnvOfParam(p);
    if (!XAL_IsUtf16Env(env)) {
        // The caller receives a pointer into the description, not a copy, so the text lasts no
        // longer than the description keeps it. The size is the length in bytes without the final
        // NUL.
        PutPointer(attributep, nullptr, name);
        if (sizep) *sizep = static_cast<ub4>(len);
        QLOG(DEBUG3, "%s: GET XAL_ATTR_NAME=%s\n", kGet, name);
        return XAL_SUCCESS;
    }
    // The acquire load pairs with the release in the exchange below: a thread that sees the
    // pointer also sees the finished text behind it.
    ub2 *wide = __atomic_load_n(&p->wide_name, __ATOMIC_ACQUIRE);
    if (!wide) {
        const int ccsc = OB_CS_code(get_env_encoding());
        size_t units = 0;
        // First of two passes: with no buffer given it only counts the UTF-16 units, which sizes
        // the allocation. The second pass fills the buffer and must arrive at the same count, else
        // the copy is discarded and the call fails.
        if (!fconv_narrow_to_ucs2(ccsc, name, len, false, nullptr, 0, &units)) {
            Report(errhp, XAL_ERRSRC_NONE, nullptr, kErrArgument, "The name cannot be converted to UTF-16");
            return XAL_ERROR;
        }
        // One unit more than counted, zeroed by calloc, ends the text. The loop that measures the
        // copy further down relies on it.
        auto *made = static_cast<ub2 *>(calloc(units + 1, sizeof(ub2)));
        if (!made) {
            Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
            return XAL_ERROR;
        }
        size_t got = 0;
        if (!fconv_narrow_to_ucs2(ccsc, name, len, false, reinterpret_cast<SQLWCHAR *>(made), units + 1, &got) ||
            got != units) {
            free(made);
            Report(errhp, XAL_ERRSRC_NONE, nullptr, kErrArgument, "The name cannot be converted to UTF-16");
            return XAL_ERROR;
        }
        // If the exchange fails, expected receives the pointer already stored. That copy is then
        // used, so the description never owns more than one and a pointer handed out earlier stays
        // valid.
        ub2 *expected = nullptr;
        if (__atomic_compare_exchange_n(&p->wide_name, &expected, made, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            wide = made;
        } else {
            free(made);  // another reader made it first
            wide = expected;
        }
    }
    // Measured again because the copy may come from an earlier call, where the conversion above
    // did not run. The size is in bytes, so a name of five units reports 10.
    size_t units = 0;
    while (wide[units]) units++;
    PutPointer(attributep, nullptr, wide);
    if (sizep) *sizep = Saturated32(units * sizeof(ub2));
    QLOG(DEBUG3, "%s: GET XAL_ATTR_NAME=%s\n", kGet, name);
    return XAL_SUCCESS;
}

// A description's attributes, read under the lists' lock (see ReadDescription).
sword GetParam(XALParam *p, void *attributep, ub4 *sizep, ub4 attrtype, XALError *errhp) {
    switch (attrtype) {
        case XAL_ATTR_DATA_SIZE: {
            // A stored 0xFFFE is reported as 8000 and other sizes as they are. The field itself is
            // not changed.
            const ub2 v = p->data_size == 0xFFFE ? 8000 : p->data_size;
            Put<ub2>(attributep, sizep, v);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_DATA_SIZE=%u\n", kGet, v);
            break;
        }
        case XAL_ATTR_DATA_TYPE: {
            // SQLT_VCS is reported as SQLT_CHR, so a type set through XALAttrSet does not always
            // read back as the same code.
            const ub2 v = p->data_type == SQLT_VCS ? SQLT_CHR : p->data_type;
            Put<ub2>(attributep, sizep, v);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_DATA_TYPE=%u\n", kGet, v);
            break;
        }
        case XAL_ATTR_NAME: return GetParamName(p, attributep, sizep, errhp);
        case XAL_ATTR_PRECISION:
            // An explicit description writes one byte, an implicit one two. A caller that does not
            // know which it holds should start from a zeroed 16-bit variable, as ParamValue in
            // interface/oociv7.cpp does, so that a one-byte write leaves no stale upper byte.
            if (p->is_explicit == 1) {
                const ub1 v = static_cast<ub1>(p->precision & 0xFF);
                Put<ub1>(attributep, sizep, v);
                QLOG(DEBUG3, "%s: GET explicit XAL_ATTR_PRECISION=%u\n", kGet, v);
            } else {
                Put<sb2>(attributep, sizep, p->precision);
                QLOG(DEBUG3, "%s: GET implicit XAL_ATTR_PRECISION=%d\n", kGet, p->precision);
            }
            break;
        case XAL_ATTR_SCALE:
            Put<sb1>(attributep, sizep, p->scale);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_SCALE=%d\n", kGet, p->scale);
            break;
        case XAL_ATTR_IS_NULL:
            Put<ub1>(attributep, sizep, p->isnull);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_IS_NULL=%u\n", kGet, p->isnull);
            break;
        case XAL_ATTR_NUM_COLS: {
            const ub2 v = Saturated16(p->count);
            Put<ub2>(attributep, sizep, v);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_NUM_COLS=%u\n", kGet, v);
            break;
        }
        case XAL_ATTR_LIST_COLUMNS:
        case XAL_ATTR_LIST_SUBPROGRAMS:
            // A description serves as its own list: the same pointer goes back to the caller, who
            // passes it to XALParamGet to walk the sublist.
            if (!HandOut(p, errhp)) return XAL_ERROR;
            PutPointer(attributep, sizep, p);
            break;
        case XAL_ATTR_NUM_PARAMS: {
            const ub2 v = Saturated16(p->count);
            Put<ub2>(attributep, sizep, v);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_NUM_PARAMS=%u\n", kGet, v);
            break;
        }
        case XAL_ATTR_PTYPE: {
            Put<ub1>(attributep, sizep, p->ptype);
            QLOG(DEBUG3, "%s: GET XAL_ATTR_PTYPE = %u\n", kGet, p->ptype);
            break;
        }
        default: break;
    }
    return XAL_SUCCESS;
}

// Runs a read or change of description p under the lists' lock, once p is
// found still registered under it: the list it belongs to may be replaced
// and freed by a describe, or hung with its argument list, on another thread
// (both under that lock). XAL_INVALID_HANDLE when it is gone.
template <class F>
sword ReadDescription(XALParam *p, F &&f) {
    // The lock comes before the liveness test, because the test made on entry to the call may be
    // out of date by now. The function f runs with the lock held and must not take it again: it is
    // a plain mutex, and the thread would wait for itself.
    XALLockGuard lock(XAL_ListLock());
    if (!XALHandleIsLive(p, XAL_DTYPE_PARAM)) return XAL_INVALID_HANDLE;
    return f();
}

// The value pointer is NULL: nothing to read or write.
sword NoValuePointer(XALError *errhp) {
    Report(errhp, XAL_ERRSRC_NONE, nullptr, kErrArgument, "The attribute value pointer is NULL");
    return XAL_ERROR;
}

// Whether the target names a live handle of its type. A ROWID descriptor is
// the application's memory and only its type code can be checked.
bool TargetIsLive(const void *h, ub4 type) {
    if (!h) return false;
    if (type == XAL_DTYPE_ROWID) return static_cast<const XALHandleHead *>(h)->handle_type == type;
    return XALHandleIsLive(h, type);
}

sword AttrSet(void *h, ub4 type, void *attributep, ub4 attrtype, XALError *errhp) {
    // The target has been checked against type by TargetIsLive, which is what makes the casts
    // below valid. Cases whose target another thread may free meanwhile test it once more under
    // the lock concerned.
    switch (type) {
        case XAL_HTYPE_SVCCTX: return SetSvcCtx(static_cast<XALSvcCtx *>(h), attributep, attrtype, errhp);
        case XAL_HTYPE_BIND:
        case XAL_HTYPE_DEFINE: {
            if (attrtype != XAL_ATTR_CHARSET_ID) return XAL_SUCCESS;
            // A re-prepare on another thread frees the entries under their
            // statement's lock.
            XALEntryLock lock(h, type);
            // The entry may have gone between the first check and this lock, so nothing is written
            // to it before this test.
            if (!lock.live()) return XAL_INVALID_HANDLE;
            const ub2 v = Take<ub2>(attributep);
            if (type == XAL_HTYPE_BIND) static_cast<XALBind *>(h)->charset_id = v;
            else static_cast<XALDefine *>(h)->charset_id = v;
            return XAL_SUCCESS;
        }
        case XAL_HTYPE_DESCRIBE:
            // For a describe handle the set call reads: the count or the list is written through
            // attributep, as XALAttrGet would do. There is no size pointer to fill.
            return GetDescribeList(static_cast<XALDescribe *>(h), attributep, nullptr, attrtype, errhp, kSet);
        case XAL_HTYPE_SESSION: return SetSession(static_cast<XALSession *>(h), attributep, attrtype, errhp);
        case XAL_HTYPE_DIRPATH_CTX:
            return SetDirPathCtx(static_cast<XALDirPathCtx *>(h), attributep, attrtype, errhp);
        case XAL_DTYPE_LOB:
            if (attrtype == XAL_ATTR_LOBEMPTY) {
                auto *loc = static_cast<XALLobLocator *>(h);
                loc->is_init = 1;
                // The NULL a fetch left becomes the empty value.
                if (XAL_LobHoldsNull(loc)) loc->len_in_byte = 0;
            }
            return XAL_SUCCESS;
        case XAL_DTYPE_PARAM: {
            auto *p = static_cast<XALParam *>(h);
            return ReadDescription(p, [&] { return SetParam(p, attributep, attrtype, errhp); });
        }
        default: return XAL_SUCCESS;
    }
}

sword AttrGet(void *h, ub4 type, void *attributep, ub4 *sizep, ub4 attrtype, XALError *errhp) {
    switch (type) {
        case XAL_HTYPE_ERROR:
            if (attrtype == XAL_ATTR_DML_ROW_OFFSET)
                Put<ub4>(attributep, sizep, static_cast<XALError *>(h)->err_count > 0 ? 1 : 0);
            return XAL_SUCCESS;
        case XAL_HTYPE_SVCCTX: {
            auto *ctx = static_cast<XALSvcCtx *>(h);
            if (attrtype == XAL_ATTR_ENV) {
                PutPointer(attributep, sizep, ctx->pEnv);
            } else if (attrtype == XAL_ATTR_TRANS) {
                XALLockGuard lock(&ctx->cs);
                PutPointer(attributep, sizep, ctx->pTrans);
            } else if (attrtype == XAL_ATTR_SERVER || attrtype == XAL_ATTR_SESSION) {
                // The handles set on the context (by the application or by a
                // logon); NULL for none, or for one freed since.
                XALLockGuard lock(&ctx->cs);
                const bool server = attrtype == XAL_ATTR_SERVER;
                const void *linked = server ? static_cast<const void *>(ctx->pServer) : ctx->pSession;
                PutPointer(attributep, sizep,
                           XALHandleIsLive(linked, server ? XAL_HTYPE_SERVER : XAL_HTYPE_SESSION) ? linked : nullptr);
            } else {
                // An unsupported attribute is only logged. The call still returns success, and the
                // caller's variable is left unwritten.
                QLOG(ERROR, "%s: GET XAL_HTYPE_SVCCTX attrtype=%d no support\n", kGet, attrtype);
            }
            return XAL_SUCCESS;
        }
        case XAL_HTYPE_STMT: return GetStmt(static_cast<XALStmt *>(h), attributep, sizep, attrtype, errhp);
        case XAL_HTYPE_DESCRIBE:
            return GetDescribeList(static_cast<XALDescribe *>(h), attributep, sizep, attrtype, errhp, kGet);
        case XAL_HTYPE_SERVER:
            if (attrtype == XAL_ATTR_SERVER_STATUS)
                Put<ub4>(attributep, sizep, ServerStatus(static_cast<XALServer *>(h)));
            return XAL_SUCCESS;
        case XAL_HTYPE_DIRPATH_CTX:
            if (attrtype == XAL_ATTR_LIST_COLUMNS)
                return GetDirPathColumns(static_cast<XALDirPathCtx *>(h), attributep, sizep, errhp);
            return XAL_SUCCESS;
        case XAL_HTYPE_DIRPATH_COLUMN_ARRAY:
            return GetColArray(static_cast<XALDirPathColArray *>(h), attributep, sizep, attrtype);
        case XAL_HTYPE_DIRPATH_STREAM:
            if (attrtype == XAL_ATTR_ROW_COUNT) Put<ub4>(attributep, sizep, static_cast<XALDirPathStream *>(h)->rowcount);
            else if (attrtype == XAL_ATTR_NUM_ROWS) Put<ub4>(attributep, sizep, 0);
            return XAL_SUCCESS;
        case XAL_DTYPE_PARAM: {
            auto *p = static_cast<XALParam *>(h);
            // The argument list is read from the server, outside the lock.
            if (attrtype == XAL_ATTR_LIST_ARGUMENTS) return XAL_GetArgumentList(p, attributep, sizep, errhp);
            return ReadDescription(p, [&] { return GetParam(p, attributep, sizep, attrtype, errhp); });
        }
        default: return XAL_SUCCESS;
    }
}

// A position outside the list: the call's record (when given an error handle).
sword NoSuchPosition(XALError *errhp, ub4 pos) {
    // With ten digits, the most a 32-bit position can have, the text is 49 characters long and
    // fits the buffer.
    char msg[96];
    snprintf(msg, sizeof msg, "Position %u is outside the parameter list", pos);
    Report(errhp, XAL_ERRSRC_NONE, nullptr, kErrArgument, msg);
    return XAL_ERROR;
}

// XALParamGet on checked arguments.
sword ParamGet(void *h, ub4 htype, void **parmdpp, ub4 pos, XALError *errhp) {
    switch (htype) {
        case XAL_HTYPE_STMT: {
            auto *st = static_cast<XALStmt *>(h);
            XALLockGuard lock(&st->cs);
            XALParam *cols = st->pCols;
            if (!cols || !cols->sublist) {
                Report(errhp, XAL_ERRSRC_NONE, nullptr, kErrArgument,
                       "The statement has no column descriptions: it has not been executed");
                return XAL_ERROR;
            }
            // Positions count from 1. With three columns, 1 to 3 map to sublist[0] to sublist[2],
            // while 0 and 4 are refused. Testing pos against the list's own count as well keeps
            // the index inside the array should cCols be larger.
            if (pos == 0 || pos > static_cast<ub4>(st->cCols > 0 ? st->cCols : 0) || pos > cols->count)
                return NoSuchPosition(errhp, pos);
            XALParam *e = &cols->sublist[pos - 1];
            // Filled in when the element is first handed out, so that EnvOfParam can later find
            // the environment that decides between narrow and UTF-16 names.
            if (!e->pSvcCtx) e->pSvcCtx = st->pSvcCtx;
            if (!HandOut(e, errhp)) return XAL_ERROR;
            *parmdpp = e;
            QLOG(DEBUG2, "%s: GET XAL_HTYPE_STMT, *parmdpp=%p\n", kParamGet, (void *)e);
            return XAL_SUCCESS;
        }
        case XAL_DTYPE_PARAM: {
            auto *list = static_cast<XALParam *>(h);
            // Its argument list may be hung on it, or the list freed by a
            // describe that replaces it, on another thread.
            XALLockGuard lock(XAL_ListLock());
            if (!XALHandleIsLive(list, XAL_DTYPE_PARAM)) return XAL_INVALID_HANDLE;
            // Held in 64 bits so that position 0 of a list counted from 1 becomes a huge index,
            // not a small valid one. Position 1 of a table gives index 0, and so does position 0
            // of a schema.
            uint64_t index;
            switch (list->ptype) {
                case XAL_PTYPE_TABLE:
                case XAL_PTYPE_VIEW:
                case XAL_PTYPE_PROC:
                case XAL_PTYPE_FUNC:
                case XAL_PTYPE_LIST: index = uint64_t{pos} - 1; break;  // from 1
                case XAL_PTYPE_SCHEMA: index = pos; break;              // from 0
                // A description of another kind has no elements to give: the caller gets a null
                // pointer together with XAL_SUCCESS, and so must test the pointer too.
                default: *parmdpp = nullptr; return XAL_SUCCESS;
            }
            if ((pos == 0 && list->ptype != XAL_PTYPE_SCHEMA) || !list->sublist || index >= list->count)
                return NoSuchPosition(errhp, pos);
            XALParam *e = &list->sublist[index];
            // Elements take over the list's context and environment only where they have none of
            // their own.
            if (!e->pSvcCtx) e->pSvcCtx = list->pSvcCtx;
            if (!e->pEnv) e->pEnv = list->pEnv;
            if (!HandOut(e, errhp)) return XAL_ERROR;
            *parmdpp = e;
            return XAL_SUCCESS;
        }
        // An error handle is returned as its own parameter whatever the position, with no range
        // check and nothing registered.
        case XAL_HTYPE_ERROR: *parmdpp = h; return XAL_SUCCESS;
        default: return XAL_SUCCESS;
    }
}

}  // namespace

// One lock for the whole process guards the parameter lists and their elements, whichever handle
// they hang on. The static initialiser makes it usable before any constructor has run. It is not
// recursive, so code called with it held must not ask for it again.
pthread_mutex_t *XAL_ListLock() {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    return &lock;
}

// Both kinds of procedure call map to XAL_STMT_BEGIN. Types without a case here come out as
// XAL_STMT_UNKNOWN, among them STMT_TYPE_MERGE, although RowCount does count the rows a merge
// processed.
ub2 XAL_StmtTypeOf(int engine_type) {
    switch (engine_type) {
        case STMT_TYPE_SELECT: return XAL_STMT_SELECT;
        case STMT_TYPE_UPDATE: return XAL_STMT_UPDATE;
        case STMT_TYPE_DELETE: return XAL_STMT_DELETE;
        case STMT_TYPE_INSERT: return XAL_STMT_INSERT;
        case STMT_TYPE_CREATE: return XAL_STMT_CREATE;
        case STMT_TYPE_DROP: return XAL_STMT_DROP;
        case STMT_TYPE_ALTER: return XAL_STMT_ALTER;
        case STMT_TYPE_PROCCALL:
        case STMT_TYPE_PROCCALL_RET: return XAL_STMT_BEGIN;
        default: return XAL_STMT_UNKNOWN;
    }
}

// The size argument is logged but goes no further: numbers are read at the width their attribute
// has, and texts without a given length. A null attributep is refused before any attribute is
// looked at, so it cannot be used to clear a text.
XALAPI sword XALAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype,
                        XALError *errhp) {
    QLOG(DEBUG2, "%s:entring... \n", kSet);
    QLOG(DEBUG3, "%s: trgthndlp:%p, trghndltyp:%d, attributep:%p, size:%d, attrtype:%d\n", kSet, trgthndlp,
         trghndltyp, attributep, size, attrtype);
    sword rc;
    // Both handles are checked before anything is read or recorded. A bad error handle fails the
    // whole call, since there would be nowhere valid to put a later error.
    if (!TargetIsLive(trgthndlp, trghndltyp) || !XALOptionalErrorIsLive(errhp)) {
        rc = XAL_INVALID_HANDLE;
    } else if (!attributep) {
        rc = NoValuePointer(errhp);
    } else {
        try {
            rc = AttrSet(trgthndlp, trghndltyp, attributep, attrtype, errhp);
        } catch (...) {
            Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
            rc = XAL_ERROR;
        }
    }
    QLOG(DEBUG2, "%s: return\n", kSet);
    return rc;
}

XALAPI sword XALAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,
                        XALError *errhp) {
    QLOG(DEBUG1, "%s: entering...\n", kGet);
    QLOG(DEBUG1, "%s: trgthndlp:%p, trghndltyp:%d, attributep:%p, attrtype:%d\n", kGet, trgthndlp, trghndltyp,
         attributep, attrtype);
    sword rc;
    if (!TargetIsLive(trgthndlp, trghndltyp) || !XALOptionalErrorIsLive(errhp)) {
        rc = XAL_INVALID_HANDLE;
    } else if (!attributep) {
        rc = NoValuePointer(errhp);
    } else {
        try {
            // The const is dropped because reading can change the target: a first request may
            // build the direct-path column list or the UTF-16 copy of a name.
            rc = AttrGet(const_cast<void *>(trgthndlp), trghndltyp, attributep, sizep, attrtype, errhp);
        } catch (...) {
            Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
            rc = XAL_ERROR;
        }
    }
    QLOG(DEBUG1, "%s: returning...\n", kGet);
    return rc;
}

XALAPI sword XALParamGet(const void *hndlp, ub4 htype, XALError *errhp, void **parmdpp, ub4 pos) {
    QLOG(DEBUG1, "%s: entering...\n", kParamGet);
    // The error handle is optional: a failure is recorded on it when it is live.
    if (!XALHandleIsLive(errhp, XAL_HTYPE_ERROR)) errhp = nullptr;
    sword rc;
    // On an invalid target *parmdpp is not written, so callers must go by the return code and not
    // by the pointer.
    if (!parmdpp || !TargetIsLive(hndlp, htype)) {
        rc = XAL_INVALID_HANDLE;
    } else {
        try {
            rc = ParamGet(const_cast<void *>(hndlp), htype, parmdpp, pos, errhp);
        } catch (...) {
            Report(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory");
            rc = XAL_ERROR;
        }
    }
    QLOG(DEBUG1, "%s: returning...\n", kParamGet);
    return rc;
}
