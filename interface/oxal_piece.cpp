// Piecewise operations: which bind or define waits for its value, and one
// piece handed over (a data-at-execution bind) or taken (a dynamic-fetch
// define) between the calls of a piecewise execute or fetch.
//
// Both calls hold the statement's lock, as its execute and fetch do: a call
// of another thread on the same statement waits rather than changing the
// piecewise state under them.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "connection/misc.h"
#include "convert/sqltypes.h"
#include "interface/oxal_fetch.h"
#include "interface/oxal_int.h"
#include "interface/oxal_typemap.h"
#include "statement/dataexec.h"
#include "statement/descriptor.h"
#include "statement/diagnostics.h"
#include "statement/fetch.h"
#include "statement/statement.h"

namespace {

constexpr int kBadContext = 24305;
constexpr const char *kBadContextText = "Bad bind or define context.";
constexpr int kBadBuffer = 24306;
constexpr const char *kBadBufferText = "Bad buffer for piece.";
constexpr int kBadLength = 24307;
constexpr const char *kBadLengthText = "Invalid length for piece.";

// A refusal of these calls is the error handle's only record.
sword Refuse(XALError *errhp, int source, void *handle, int code, const char *text) {
    InternalClearError(errhp);
    InternalSetError(errhp, source, handle, code, text, "00000");
    return XAL_ERROR;
}

// The engine's diagnostic of a piece it refused becomes the error.
sword EngineFailure(XALError *errhp, StatementClass *hs) {
    XAL_StmtDiagToError(errhp, hs);
    return XAL_ERROR;
}

// The bind the statement's piecewise execute waits for: a piece for any
// other goes nowhere.
bool Awaited(const XALBind *bind) {
    const XALStmt *st = bind->pStmt;
    return st && st->hstmt && st->when_to_need_data == EXECUTE && st->pBind && st->param_need_data >= 1 &&
           static_cast<int>(st->param_need_data) <= st->cBinds && &st->pBind[st->param_need_data - 1] == bind;
}

// The define whose value the statement's piecewise fetch hands out now.
bool Awaited(const XALDefine *define) {
    const XALStmt *st = define->pStmt;
    return st && st->hstmt && st->when_to_need_data == FETCH && st->col_need_data &&
           st->col_need_data[st->current_col_need_data] == define->position;
}

// A piece of a data-at-execution bind: checked whole before any byte of it
// goes to the engine. A piece whose indicator is -1 makes the value NULL
// and is its last, whatever its length and piece code.
sword PutPiece(XALBind *bind, XALError *errhp, const void *bufp, const ub4 *alenp, ub1 piece, const void *indp,
               ub2 *rcodep) {
    StatementClass *hs = bind->pStmt ? bind->pStmt->hstmt : nullptr;
    if (!Awaited(bind)) return Refuse(errhp, XAL_ERRSRC_NONE, nullptr, kBadContext, kBadContextText);
    sb2 ind = 0;
    memcpy(&ind, indp, sizeof ind);
    if (ind == -1) {
        // The value's earlier pieces are already with the engine: a NULL
        // cannot end it.
        const StatementClass *es = hs && hs->execute_delegate ? hs->execute_delegate : hs;
        if (es && es->put_data)
            return Refuse(errhp, XAL_ERRSRC_STATEMENT, hs, kBadBuffer,
                          "A piece with indicator -1 cannot follow earlier pieces of the same value.");
        const RETCODE rc = MY_PutData(hs, const_cast<void *>(bufp), SQL_NULL_DATA);
        QLOG(DEBUG3, "\t\tMY_PutData pBind[%u] NULL, return %d\n", bind->position - 1, rc);
        if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return EngineFailure(errhp, hs);
        bind->piece = XAL_LAST_PIECE;
        *rcodep = 0;
        return XAL_SUCCESS;
    }
    const ub4 len = *alenp;
    if (len == 0 && piece != XAL_LAST_PIECE) return Refuse(errhp, XAL_ERRSRC_STATEMENT, hs, kBadBuffer, kBadBufferText);
    if (bind->remain_sz < 0 || len > static_cast<ub4>(bind->remain_sz))
        return Refuse(errhp, XAL_ERRSRC_STATEMENT, hs, kBadLength, kBadLengthText);
    bind->piece = piece;
    const RETCODE rc = MY_PutData(hs, const_cast<void *>(bufp), static_cast<SQLLEN>(len));
    QLOG(DEBUG3, "\t\tMY_PutData pBind[%u] %u bytes, return %d\n", bind->position - 1, len, rc);
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return EngineFailure(errhp, hs);
    bind->remain_sz -= static_cast<sb4>(len);
    *rcodep = 0;
    return XAL_SUCCESS;
}

// Bytes of text taken from the engine per call: a longer piece is taken in
// runs, so the room of our own stays on the stack whatever the
// application's buffer.
constexpr SQLLEN kTextRun = 8192;

// Bytes of text in a run of at most n bytes: up to its terminator (a zero
// byte, or a zero unit of wide text), which text other than a large
// object's never holds inside it.
SQLLEN TextRunLength(const char *run, SQLLEN n, SQLSMALLINT ctype) {
    if (ctype != SQL_C_WCHAR) return static_cast<SQLLEN>(strnlen(run, static_cast<size_t>(n)));
    SQLLEN k = 0;
    while (k + 1 < n && (run[k] != 0 || run[k + 1] != 0)) k += 2;
    return std::min(k, n);
}

// Takes up to room bytes (whole units) of the column's text into bufp. The
// engine ends the value's last run with a terminator when it has room for
// it: that goes into the run's own room, never into the application's
// buffer. *left is what the value still held before the piece, *got the
// bytes copied; the result is the first call's, or SQL_SUCCESS once the
// value ended, or a later call's failure.

RETCODE TakeText(StatementClass *hs, SQLUSMALLINT column, SQLSMALLINT ctype, char *bufp, SQLLEN room, SQLLEN *left,
                 SQLLEN *got) {
    char run[kTextRun + 2];
    *got = 0;
    RETCODE result = SQL_SUCCESS;
    bool first = true;
    do {
        const SQLLEN ask = std::min(room - *got, kTextRun);
        SQLLEN len = 0;
        const RETCODE rc = MY_GetData(hs, column, ctype, run, ask, &len);
        if (first) {
            result = rc;
            *left = len;
            first = false;
        } else if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
            return rc;
        }
        if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE || rc == SQL_NO_DATA) break;
        if (len <= 0 && len != SQL_NO_TOTAL) break;
        // A large object's text may come in a run shorter than asked, ended
        // on a character boundary, and may hold 0 bytes: the engine counts
        // what it wrote. Other text ends at its terminator.
        const SQLLEN n = hs->lobj_piece_written >= 0
                             ? std::min(hs->lobj_piece_written, ask)
                             : TextRunLength(run, len == SQL_NO_TOTAL ? ask : std::min(len, ask), ctype);
        memcpy(bufp + *got, run, static_cast<size_t>(n));
        *got += n;
        if (rc == SQL_SUCCESS) return SQL_SUCCESS;
        if (n < ask) break;
    } while (*got < room);
    return result;
}

// A piece of the current row's value of a dynamic-fetch define. Text comes
// without a terminator inside the value; the define's value is done (its
// remain_sz 0) when the engine has handed out its last byte, however long
// it is, or when the application took its last piece. A value of a type of
// fixed size comes whole: a buffer smaller than the type is refused, as the
// define refuses it.
sword GetPiece(XALDefine *define, XALError *errhp, void *bufp, ub4 *alenp, ub1 piece, sb2 *indp,
               ub2 *rcodep) {
    if (!Awaited(define)) return Refuse(errhp, XAL_ERRSRC_NONE, nullptr, kBadContext, kBadContextText);
    XALStmt *st = define->pStmt;
    StatementClass *hs = st->hstmt;
    define->piece = piece;
    if (piece == XAL_LAST_PIECE) {
        *alenp = 0;
        *indp = 0;
        *rcodep = 0;
        define->remain_sz = 0;
        return XAL_SUCCESS;
    }
    const auto column = static_cast<SQLUSMALLINT>(define->position);
    const auto ctype = static_cast<SQLSMALLINT>(GetCType(define->dty, define->value_sz));
    const ub4 want = *alenp;
    const SQLLEN unit = ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? 2 : 0;
    const SQLLEN room = unit ? static_cast<SQLLEN>(want) / unit * unit : static_cast<SQLLEN>(want);
    const int32_t width = PD_fixed_value_size(ctype);
    SQLLEN len = 0;
    SQLLEN got = 0;
    RETCODE rc;
    if (unit) {
        rc = TakeText(hs, column, ctype, static_cast<char *>(bufp), room, &len, &got);
    } else if (width > 0) {
        // The engine writes the whole value whatever the buffer's length.
        alignas(std::max_align_t) unsigned char value[64];
        if (room < width || width > static_cast<int32_t>(sizeof value))
            return Refuse(errhp, XAL_ERRSRC_STATEMENT, hs, kBadLength, kBadLengthText);
        rc = MY_GetData(hs, column, ctype, value, width, &len);
        got = std::min<SQLLEN>(len, width);
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && got > 0)
            memcpy(bufp, value, static_cast<size_t>(got));
    } else {
        rc = MY_GetData(hs, column, ctype, bufp, room, &len);
        // A large object's piece is what the engine wrote; other bytes are
        // the value's length up to the room.
        got = hs->lobj_piece_written >= 0 ? std::min(hs->lobj_piece_written, room) : std::min(len, room);
    }
    QLOG(DEBUG3, "\t\tMY_GetData column %u, %u bytes asked, return %d, length %ld\n", column, want, rc,
         static_cast<long>(len));
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return EngineFailure(errhp, hs);
    *rcodep = 0;
    if (rc == SQL_NO_DATA || len == SQL_NULL_DATA) {
        *alenp = 0;
        *indp = rc == SQL_NO_DATA ? 0 : -1;
        define->remain_sz = 0;
        return XAL_SUCCESS;
    }
    got = std::max<SQLLEN>(got, 0);
    *alenp = static_cast<ub4>(got);
    *indp = XAL_LengthIndicator(got);
    // len is what the value still held before this piece.
    if (rc == SQL_SUCCESS || (len != SQL_NO_TOTAL && len <= room)) define->remain_sz = 0;
    // A value longer than the define's size goes on until its end.
    else define->remain_sz = std::max<sb4>(define->remain_sz - static_cast<sb4>(got), 1);
    return XAL_SUCCESS;
}

}  // namespace

XALAPI sword XALStmtGetPieceInfo(XALStmt *stmtp, XALError *errhp, void **hndlpp, ub4 *typep, ub1 *in_outp,
                                 ub4 *iterp, ub4 *idxp, ub1 *piecep) {
    static const char func[] = "XALStmtGetPieceInfo";
    QLOG(DEBUG2, "%s: entering...\n", func);
    if (!XALHandleIsLive(stmtp, XAL_HTYPE_STMT) || !XALHandleIsLive(errhp, XAL_HTYPE_ERROR))
        return XAL_INVALID_HANDLE;
    if (!hndlpp || !typep || !in_outp || !piecep)
        return Refuse(errhp, XAL_ERRSRC_NONE, nullptr, kBadBuffer, kBadBufferText);
    XALLockGuard lock(&stmtp->cs);
    const ub4 pos = stmtp->when_to_need_data == EXECUTE ? stmtp->param_need_data
                    : stmtp->when_to_need_data == FETCH && stmtp->col_need_data
                        ? stmtp->col_need_data[stmtp->current_col_need_data]
                        : 0;
    if (stmtp->when_to_need_data == EXECUTE && pos >= 1 && static_cast<int>(pos) <= stmtp->cBinds && stmtp->pBind) {
        XALBind *bind = &stmtp->pBind[pos - 1];
        *hndlpp = bind;
        *typep = XAL_HTYPE_BIND;
        *in_outp = bind->in_out;
        const APDFields *apd = stmtp->hstmt ? SC_get_APDF(stmtp->hstmt) : nullptr;
        if (apd && apd->parameters && static_cast<int>(pos) <= apd->allocated) {
            const int16_t dir = apd->parameters[pos - 1].paramType;
            if (dir == 4 || dir == 2) *in_outp = XAL_PARAM_OUT;
        }
        *piecep = bind->piece;
        if (bind->remain_sz < 0) return Refuse(errhp, XAL_ERRSRC_STATEMENT, stmtp->hstmt, kBadLength, kBadLengthText);
        if (bind->remain_sz == bind->value_sz) *piecep = XAL_FIRST_PIECE;
        else if (bind->remain_sz < bind->value_sz) *piecep = XAL_NEXT_PIECE;
    } else if (stmtp->when_to_need_data == FETCH && pos >= 1 && static_cast<int>(pos) <= stmtp->cDefines &&
               stmtp->pDefine) {
        XALDefine *define = stmtp->pDefine[pos - 1];
        *hndlpp = define;
        *typep = XAL_HTYPE_DEFINE;
        *in_outp = define->in_out;
        *piecep = define->piece;
        if (define->remain_sz == define->value_sz) *piecep = XAL_FIRST_PIECE;
        else if (define->remain_sz <= 0) *piecep = XAL_LAST_PIECE;
        else if (define->remain_sz < define->value_sz) *piecep = XAL_NEXT_PIECE;
    } else {
        return Refuse(errhp, XAL_ERRSRC_STATEMENT, stmtp->hstmt, kBadContext, kBadContextText);
    }
    if (iterp) *iterp = 1;
    if (idxp) *idxp = 0;
    QLOG(DEBUG3, "\t\t*hndlpp=%p, *typep=%u, *in_outp=%u, *piecep=%u\n", *hndlpp, *typep, *in_outp, *piecep);
    QLOG(DEBUG2, "%s: returning %d\n", func, XAL_SUCCESS);
    return XAL_SUCCESS;
}

XALAPI sword XALStmtSetPieceInfo(void *hndlp, ub4 type, XALError *errhp, const void *bufp, ub4 *alenp, ub1 piece,
                                 const void *indp, ub2 *rcodep) {
    static const char func[] = "XALStmtSetPieceInfo";
    QLOG(DEBUG2, "%s: entering...\n", func);
    const bool errLive = XALHandleIsLive(errhp, XAL_HTYPE_ERROR);
    if (!hndlp) return errLive ? Refuse(errhp, XAL_ERRSRC_NONE, nullptr, kBadContext, kBadContextText) : XAL_ERROR;
    if (!errLive || !XALHandleIsKnown(hndlp)) return XAL_INVALID_HANDLE;
    const ub4 actual = static_cast<const XALHandleHead *>(hndlp)->handle_type;
    if (actual != type) return XAL_INVALID_HANDLE;
    if (type != XAL_HTYPE_BIND && type != XAL_HTYPE_DEFINE)
        return Refuse(errhp, XAL_ERRSRC_NONE, nullptr, kBadContext, kBadContextText);
    if (!bufp || !indp || !rcodep || !alenp) return Refuse(errhp, XAL_ERRSRC_NONE, nullptr, kBadBuffer, kBadBufferText);
    XALEntryLock lock(hndlp, type);
    if (!lock.live()) return XAL_INVALID_HANDLE;
    // The indicator is written for a define: the call's signature keeps the
    // const of its bind use.
    sword rc = type == XAL_HTYPE_BIND
                   ? PutPiece(static_cast<XALBind *>(hndlp), errhp, bufp, alenp, piece, indp, rcodep)
                   : GetPiece(static_cast<XALDefine *>(hndlp), errhp, const_cast<void *>(bufp), alenp, piece,
                              static_cast<sb2 *>(const_cast<void *>(indp)), rcodep);
    QLOG(DEBUG2, "%s: returning %d\n", func, rc);
    return rc;
}
