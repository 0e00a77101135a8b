// Binds and defines: entries of a statement's bind and define arrays that
// tie the application's variables to placeholders and select-list columns.
// These calls only fill entries; execute and fetch read them.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "connection/misc.h"
#include "interface/oxal_int.h"
#include "interface/oxal_text.h"
#include "interface/oxal_typemap.h"

namespace {

// SetError hands these codes to the error handle with a message written at the call site. A bad
// bind position or name gives 1036, and a bad define position gives 1007.
constexpr int kIllegalVariable = 1036;
constexpr int kNotInSelectList = 1007;
constexpr int kNoMemory = 1019;
// Shared by refusals that have no code of their own here: an undersized define buffer, a LOB
// define without a live locator, and missing output arrays in GetBindInfo.
constexpr int kStatementError = 65001;
constexpr int kNegativeSize = 21560;

// Longest part of a placeholder name an error message quotes.
constexpr int kQuotedNameMax = 64;

// The application's arguments of one bind call.
struct BindArgs {
    // Only the pointer goes into the entry. Since execute reads the entry later, the application
    // must keep this memory valid after the bind call returns.
    void *valuep;
    // May be negative. FillBind stores it unchanged in value_sz, while the element distance
    // derived from it becomes 0.
    sb4 value_sz;
    ub2 dty;
    void *indp;
    ub2 *alenp;
    ub2 *rcodep;
    ub4 maxarr_len;
    ub4 *curelep;
    ub4 mode;
};

void LogReserved(bool given, const char *name) {
    if (given) QLOG(WARNING, "'%s' is a reserved and unused argument.\n", name);
}

// Warns without refusing the call: FillBind still stores each of these arguments in the entry.
void LogReservedBindArgs(const BindArgs &a) {
    // The application's memory is read only while logging is on, and then at least two readable
    // bytes are needed at indp.
    if (a.indp && qlog_on.load(std::memory_order_relaxed)) {
        sb2 first;  // the application's array need not be aligned
        memcpy(&first, a.indp, sizeof first);
        QLOG(WARNING, "'indp' is a reserved and unused argument.indp[0]=%d\n",
             static_cast<int>(first));
    }
    LogReserved(a.alenp, "alenp");
    LogReserved(a.rcodep, "rcodep");
    LogReserved(a.maxarr_len != 0, "maxarr_len");
    LogReserved(a.curelep, "curelep");
}

void SetError(XALError *errhp, int code, const char *msg) {
    // Without an error handle the message is dropped, and the caller has only the return code to
    // go by.
    if (!errhp) return;
    // What the handle held from an earlier failure is cleared before the new error goes in.
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, code, msg, "00000");
}

// A distance between array elements: a negative size steps nowhere rather
// than four gigabytes on.
ub4 SkipOf(sb4 value_sz) { return value_sz > 0 ? static_cast<ub4>(value_sz) : 0; }

// Placeholders that have a bind entry.
int BindCount(const XALStmt *st) {
    // The smaller count keeps an index inside the entries: 3 placeholders with 2 entries give 2,
    // so position 3 is refused. Without an array the answer is 0 and every position is refused.
    return st->pBind ? std::min<int>(st->cParams, st->cBinds) : 0;
}

// Reports the number of usable entries, the same BindCount the range check compared with, so the
// message agrees with the refusal.
sword RefusePosition(XALError *errhp, const XALStmt *st, ub4 position) {
    char msg[160];
    const int n = BindCount(st);
    if (n == 0)
        snprintf(msg, sizeof msg,
                 "illegal variable name/number: position %u (the statement has no placeholders)",
                 position);
    else
        snprintf(msg, sizeof msg,
                 "illegal variable name/number: position %u (the statement has %d placeholders)",
                 position, n);
    SetError(errhp, kIllegalVariable, msg);
    return XAL_ERROR;
}

// Makes a filled entry a live handle the application may pass back.
sword Register(XALError *errhp, const void *entry) {
    // On failure the entry keeps the values already filled in, but the application is not given
    // its handle, because both fill paths write the output pointer only after this succeeds.
    if (XALRegisterHandle(entry)) return XAL_SUCCESS;
    SetError(errhp, kNoMemory, "unable to allocate memory in the user side");
    return XAL_ERROR;
}

// Fills the entry of `position` (checked by the caller); its staging
// buffer, piece state, character set and callbacks stay.
sword FillBind(XALStmt *st, XALBind **bindp, XALError *errhp, ub4 position, const BindArgs &a) {
    // Positions count from 1 and the array from 0. The entries lie in the array itself, so the
    // handle given out is an address inside pBind and is good only as long as that array stays in
    // place.
    XALBind *b = &st->pBind[position - 1];
    b->head.handle_type = XAL_HTYPE_BIND;
    b->pStmt = st;
    b->position = position;
    b->valuep = a.valuep;
    b->value_sz = a.value_sz;
    b->dty = a.dty;
    b->indp = a.indp;
    b->alenp = a.alenp;
    b->rcodep = a.rcodep;
    b->maxarr_len = a.maxarr_len;
    b->curelep = a.curelep;
    // Rebinding resets all four distances to those of plain arrays, so XALBindArrayOfStruct has to
    // be called again after each bind. A value_sz of 20 puts element 3 (counted from 0) 60 bytes
    // after valuep.
    b->pvskip = SkipOf(a.value_sz);
    // Indicators, lengths and return codes are taken as packed two-byte arrays until
    // XALBindArrayOfStruct says otherwise.
    b->indskip = b->alskip = b->rcskip = sizeof(sb2);
    b->mode = a.mode;
    // The value comes in pieces during execute: the entry notes which placeholder they belong to
    // and starts the remaining size at the full value_sz.
    if (a.mode == XAL_DATA_AT_EXEC) {
        b->piece_value = position;
        b->in_out = 1;
        b->remain_sz = a.value_sz;
    }
    if (Register(errhp, b) != XAL_SUCCESS) return XAL_ERROR;
    // A null bindp is accepted; the entry is filled and registered all the same.
    if (bindp) *bindp = b;
    return XAL_SUCCESS;
}

sword InnerXALBindByPos(XALStmt *st, XALBind **bindp, XALError *errhp, ub4 position,
                        const BindArgs &a) {
    // A placeholder the statement does not have is refused rather than
    // bound to nothing.
    if (position == 0 || position > static_cast<ub4>(BindCount(st)))
        return RefusePosition(errhp, st, position);
    return FillBind(st, bindp, errhp, position, a);
}

// The environment whose text mode applies to the statement's arguments, or
// NULL when its context is gone.
const XALEnv *EnvOf(const XALStmt *st) {
    XALSvcCtx *ctx = st->pSvcCtx;
    // A context that is not live does not end the search: the statement's own environment is used
    // if that one is live.
    if (!XALHandleIsLive(ctx, XAL_HTYPE_SVCCTX)) return XALHandleIsLive(st->pEnv, XAL_HTYPE_ENV) ? st->pEnv : nullptr;
    // With a live context its environment decides alone; if that is gone the result is NULL, with
    // no return to the statement's own.
    if (!XALHandleIsLive(ctx->pEnv, XAL_HTYPE_ENV)) return nullptr;
    return ctx->pEnv;
}

// A recorded name ("" for '?', else the name with its colon) matches the
// given one with or without the colon, in any case.
bool NameMatches(const char *recorded, const char *given) {
    // An empty recorded name has to be turned away first, since recorded + 1 would then point past
    // its terminator.
    if (!recorded || !recorded[0]) return false;
    // For a recorded ":id", the first comparison accepts ":ID" and the second accepts "Id".
    return strcasecmp(recorded, given) == 0 || strcasecmp(recorded + 1, given) == 0;
}

sword BindByName(XALStmt *st, XALBind **bindp, XALError *errhp, const XalText *placeholder,
                 sb4 placeh_len, const BindArgs &a) {
    if (!placeholder) {
        SetError(errhp, kIllegalVariable, "illegal variable name/number: no placeholder name");
        return XAL_ERROR;
    }
    // A length of zero or less is passed on as kNts instead of as a byte count. The object must
    // outlive the loop below, because given points to its text.
    XalTextArg name(EnvOf(st), placeholder, placeh_len > 0 ? placeh_len : XalTextArg::kNts);
    // This case comes before the general check because it has its own recorder for the error; the
    // other failures go through SetError.
    if (name.status() == XalTextArg::Status::CutAtNul) {
        XAL_RecordTextCut(errhp, "placeholder name");
        return XAL_ERROR;
    }
    if (!name.ok()) {
        SetError(errhp, name.status() == XalTextArg::Status::NoMemory ? kNoMemory
                                                                       : kIllegalVariable,
                 name.status() == XalTextArg::Status::NoMemory
                     ? "unable to allocate memory in the user side"
                     : "illegal variable name/number: the placeholder name cannot be converted");
        return XAL_ERROR;
    }
    const char *given = name.c_str();
    // Limited by both the bind entries and the recorded names, so neither array is read past its
    // end; without a name array nothing can match.
    const int n = std::min<int>(BindCount(st), st->param_by_name ? st->cNames : 0);
    sword rc = XAL_SUCCESS;
    bool found = false;
    // The loop does not stop at the first match, as one name may stand in several places. With
    // ":id" at positions 1 and 3, both entries get the same arguments and *bindp ends up at the
    // entry of position 3. An empty given name matches nothing.
    for (int i = 0; given[0] && i < n; i++) {
        if (!NameMatches(st->param_by_name[i], given)) continue;
        found = true;
        const sword r = FillBind(st, bindp, errhp, static_cast<ub4>(i + 1), a);
        // A failure is kept even if a later match succeeds, so the call reports success only when
        // every matching entry was registered.
        if (r != XAL_SUCCESS) rc = r;
    }
    if (!found) {
        char msg[160];
        // The quoted part is limited so that the closing quote still fits: 64 bytes of text before
        // it, up to 64 of the name, the quote and the terminator make 130 of the 160.
        snprintf(msg, sizeof msg,
                 "illegal variable name/number: the statement has no placeholder \"%.*s\"",
                 kQuotedNameMax, given);
        SetError(errhp, kIllegalVariable, msg);
        return XAL_ERROR;
    }
    return rc;
}

// Default size of a define of dty given a negative size; 0 for none.
sb4 DefaultDefineSize(ub2 dty) {
    switch (dty) {
        case SQLT_VNU: return 22;
        case SQLT_DAT: return 7;
        case SQLT_CLOB: case SQLT_BLOB: case SQLT_ODT: case SQLT_DATE: case SQLT_TIMESTAMP:
        case SQLT_TIMESTAMP_TZ: case SQLT_INTERVAL_YM: case SQLT_INTERVAL_DS:
        case SQLT_TIMESTAMP_LTZ:
            return 8;
        case SQLT_OTIME: return 11;
        default: return 0;
    }
}

// Bytes a value of a fixed-layout external type fills, or the pointer an
// element of a pointer type holds; 0 for the others.
sb4 FixedDefineLayout(ub2 dty) {
    // Asked before the switch, so for a pointer type the size of the pointer counts and not that
    // of the value it leads to.
    if (XAL_ElementIsPointer(dty)) return static_cast<sb4>(sizeof(void *));
    switch (dty) {
        case SQLT_DAT: return 7;
        case SQLT_OTIME: return 11;
        case SQLT_ODT: return static_cast<sb4>(sizeof(XALDate));
        case SQLT_VNU: return static_cast<sb4>(sizeof(XALNumber));
        default: return 0;
    }
}

sword DefineByPos(XALStmt *st, XALDefine **defnp, XALError *errhp, ub4 position, void *valuep,
                  sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode) {
    // A negative size is replaced before the size check, so the default has to pass it too: -1
    // with SQLT_DAT becomes 7, which meets the required 7. An explicit 0 is not replaced and is
    // refused for that type.
    if (value_sz < 0) {
        value_sz = DefaultDefineSize(dty);
        if (value_sz == 0) {
            SetError(errhp, kNegativeSize, "value size cannot be negtive.");
            return XAL_ERROR;
        }
    }
    // A fetch writes the whole layout, so a smaller buffer would be overrun;
    // a number would be cut; a pointer would be read past the element.
    if (value_sz < FixedDefineLayout(dty) || NumberSizeUnfit(dty, value_sz)) {
        SetError(errhp, kStatementError, "The define's value size is too small for its external type");
        return XAL_ERROR;
    }
    LogReserved(rlenp, "rlenp");
    LogReserved(rcodep, "rcodep");
    // cCols is the define capacity until the server prepare, then the
    // number of result columns.
    const int limit = std::min<int>(st->cCols, XAL_MAX_DEFINES);
    if (position == 0 || position > static_cast<ub4>(std::max(limit, 0))) {
        char msg[160];
        snprintf(msg, sizeof msg, "variable not in select list: position %u (the statement has %d)",
                 position, std::max(limit, 0));
        SetError(errhp, kNotInSelectList, msg);
        return XAL_ERROR;
    }
    XALLobLocator *lob = nullptr;
    if (dty == SQLT_CLOB || dty == SQLT_BLOB) {
        // For LOB types valuep is an array of locator pointers, not a data buffer. Only its first
        // element is examined here.
        lob = valuep ? *static_cast<XALLobLocator **>(valuep) : nullptr;
        if (!XALHandleIsLive(lob, XAL_DTYPE_LOB)) {
            SetError(errhp, kStatementError,
                     "a LOB define takes an array of allocated LOB locators");
            return XAL_ERROR;
        }
    }
    // Has to precede the access to pDefine below, which relies on an entry for this position. It
    // also follows all argument checks, so a refused define allocates nothing.
    if (XAL_StmtEnsureDefines(st, static_cast<int>(position)) != 0) {
        SetError(errhp, kNoMemory, "unable to allocate memory in the user side");
        return XAL_ERROR;
    }
    // Marked only once the entry is secured, so a failed allocation leaves the application's
    // locator as it was.
    if (lob) lob->is_init = 1;
    // pDefine holds pointers to entries, unlike pBind, which holds the entries themselves.
    XALDefine *d = st->pDefine[position - 1];
    d->head.handle_type = XAL_HTYPE_DEFINE;
    d->pStmt = st;
    d->position = position;
    d->valuep = valuep;
    d->value_sz = value_sz;
    d->dty = dty;
    d->indp = indp;
    d->rlenp = rlenp;
    d->rcodep = rcodep;
    d->mode = mode;
    // As with a bind, defining again resets the distances, so XALDefineArrayOfStruct belongs after
    // this call.
    d->pvskip = SkipOf(value_sz);
    d->indskip = d->rlskip = d->rcskip = sizeof(sb2);
    if (mode == XAL_DYNAMIC_FETCH) {
        d->in_out = 2;
        d->remain_sz = value_sz;
    }
    if (Register(errhp, d) != XAL_SUCCESS) return XAL_ERROR;
    if (defnp) *defnp = d;
    return XAL_SUCCESS;
}

sword GetBindInfo(XALStmt *st, XALError *errhp, ub4 size, ub4 startloc, sb4 *found,
                  XalText *bvnp[], ub1 bvnl[], ub1 dupl[]) {
    // Locations count from 1. A start of 0 returns before found is checked or written.
    if (startloc == 0) return XAL_NO_DATA;
    if (!found) {
        SetError(errhp, kStatementError, "XALStmtGetBindInfo: found is required");
        return XAL_ERROR;
    }
    // The total is reported as a negative number when the arrays cannot hold all placeholders: 5
    // placeholders with size 2 give -5, with size 5 give 5. It is stored before the range check
    // below, so a start past the end still tells the application the count.
    const sb4 count = st->cParams;
    *found = size < static_cast<ub4>(std::max<sb4>(count, 0)) ? -count : count;
    if (startloc > static_cast<ub4>(std::max<sb4>(count, 0))) return XAL_NO_DATA;
    const ub4 names = st->param_by_name ? static_cast<ub4>(std::max(st->cNames, 0)) : 0;
    const ub4 first = startloc - 1;
    // The count is at least 1 by now, since a start of 1 or more was not beyond it, so the cast
    // cannot wrap.
    const ub4 last = std::min(static_cast<ub4>(count), names);
    // With 5 named placeholders, size 10 and startloc 4, first is 3 and last is 5, so 2 entries
    // are filled. The comparison guards the unsigned subtraction when fewer names than
    // placeholders are recorded.
    const ub4 n = first < last ? std::min(size, last - first) : 0;
    if (n > 0 && (!bvnp || !bvnl || !dupl)) {
        SetError(errhp, kStatementError, "XALStmtGetBindInfo: bvnp, bvnl and dupl are required");
        return XAL_ERROR;
    }
    for (ub4 k = 0; k < n; k++) {
        const char *recorded = st->param_by_name[first + k];
        // Skips the leading colon. The pointer leads into the statement's own name, not a copy, so
        // the application must neither change nor free it.
        const char *bare = recorded && recorded[0] ? recorded + 1 : "";
        bvnp[k] = reinterpret_cast<XalText *>(const_cast<char *>(bare));
        // The length has one byte, so a name of 300 bytes is reported as 255 while its pointer
        // still leads to the whole text.
        bvnl[k] = static_cast<ub1>(std::min<size_t>(strlen(bare), UINT8_MAX));
        // Each '?' is a placeholder of its own, never a repeat of another.
        dupl[k] = 0;
        // Compares only with names returned by this same call: ":a", "?", ":A" give 0, 0, 1, but a
        // call starting at the third reports 0 for it.
        for (ub4 j = 0; bare[0] && j < k && !dupl[k]; j++)
            dupl[k] = strcasecmp(reinterpret_cast<const char *>(bvnp[j]), bare) == 0;
    }
    return XAL_SUCCESS;
}

// Array-of-struct distances of a bind or define entry; `lenskip` is its
// distance between lengths.
template <class Entry>
sword StoreSkips(const char *func, Entry *e, ub4 type, ub4 Entry::*lenskip, XALError *errhp,
                 ub4 pvskip, ub4 indskip, ub4 lskip, ub4 rcskip) {
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\thndl=%p, pvskip=%u, indskip=%u, lenskip=%u, rcskip=%u\n", (void *)e, pvskip,
         indskip, lskip, rcskip);
    // Stays the result if either handle is not live; no error text is recorded then.
    sword rc = XAL_INVALID_HANDLE;
    if (XALOptionalErrorIsLive(errhp)) {
        // A fetch or execute on another thread reads the skips whole.
        XALEntryLock lock(e, type);
        if (lock.live()) {
            e->pvskip = pvskip;
            e->indskip = indskip;
            // The member pointer picks alskip for a bind and rlskip for a define, which lets one
            // body serve both entry types.
            e->*lenskip = lskip;
            e->rcskip = rcskip;
            rc = XAL_SUCCESS;
        }
    }
    QLOG(DEBUG2, "%s: returning %d\n", func, rc);
    return rc;
}

bool StatementIsLive(const XALStmt *st, const XALError *errhp) {
    return XALHandleIsLive(st, XAL_HTYPE_STMT) && XALOptionalErrorIsLive(errhp);
}

// Runs f under the statement's lock when the handles are live.
template <class F>
sword UnderStatementLock(const char *func, XALStmt *st, bool live, F &&f) {
    sword rc = XAL_INVALID_HANDLE;
    // The lock is part of the statement, so it may be touched only after the caller has found the
    // handle live. It is released before the result is logged.
    if (live) {
        XALLockGuard lock(&st->cs);
        rc = f();
    }
    QLOG(DEBUG2, "%s: returning %d\n", func, rc);
    return rc;
}

}  // namespace

XALAPI sword XALBindByPos(XALStmt *stmtp, XALBind **bindp, XALError *errhp, ub4 position,
                          void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp,
                          ub2 *rcodep, ub4 maxarr_len, ub4 *curelep, ub4 mode) {
    QLOG(DEBUG2, "%s: entering...\n", "XALBindByPos");
    QLOG(DEBUG3, "\t\tstmtp=%p, errhp=%p, position=%u, valuep=%p, value_sz=%d, dty=%u, mode=%u\n",
         (void *)stmtp, (void *)errhp, position, valuep, value_sz, static_cast<unsigned>(dty),
         mode);
    const BindArgs a{valuep, value_sz, dty, indp, alenp, rcodep, maxarr_len, curelep, mode};
    // Checks, warnings and filling all run under one hold of the lock, so other calls that take it
    // do not meet a half-filled entry.
    return UnderStatementLock("XALBindByPos", stmtp, StatementIsLive(stmtp, errhp), [&] {
        LogReservedBindArgs(a);
        return InnerXALBindByPos(stmtp, bindp, errhp, position, a);
    });
}

XALAPI sword XALBindByName(XALStmt *stmtp, XALBind **bindp, XALError *errhp,
                           const XalText *placeholder, sb4 placeh_len, void *valuep,
                           sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                           ub4 maxarr_len, ub4 *curelep, ub4 mode) {
    QLOG(DEBUG2, "%s: entering...\n", "XALBindByName");
    QLOG(DEBUG3, "\t\tstmtp=%p, errhp=%p, placeh_len=%d, valuep=%p, value_sz=%d, dty=%u, "
                 "mode=%u\n",
         (void *)stmtp, (void *)errhp, placeh_len, valuep, value_sz, static_cast<unsigned>(dty),
         mode);
    const BindArgs a{valuep, value_sz, dty, indp, alenp, rcodep, maxarr_len, curelep, mode};
    return UnderStatementLock("XALBindByName", stmtp, StatementIsLive(stmtp, errhp), [&] {
        LogReservedBindArgs(a);
        return BindByName(stmtp, bindp, errhp, placeholder, placeh_len, a);
    });
}

// For an array of 24-byte structs, pass 24 for each member kept inside the struct, so that every
// step lands on the same member of the next element.
XALAPI sword XALBindArrayOfStruct(XALBind *bindp, XALError *errhp, ub4 pvskip, ub4 indskip,
                                  ub4 alskip, ub4 rcskip) {
    return StoreSkips("XALBindArrayOfStruct", bindp, XAL_HTYPE_BIND, &XALBind::alskip, errhp,
                      pvskip, indskip, alskip, rcskip);
}

XALAPI sword XALDefineArrayOfStruct(XALDefine *defnp, XALError *errhp, ub4 pvskip, ub4 indskip,
                                    ub4 rlskip, ub4 rcskip) {
    return StoreSkips("XALDefineArrayOfStruct", defnp, XAL_HTYPE_DEFINE, &XALDefine::rlskip,
                      errhp, pvskip, indskip, rlskip, rcskip);
}

XALAPI sword XALBindDynamic(XALBind *bindp, XALError *errhp, void *ictxp,
                            XALCallbackInBind icbfp, void *octxp, XALCallbackOutBind ocbfp) {
    sword rc = XAL_INVALID_HANDLE;
    // The error handle is required here, whereas the array-of-struct calls go through the optional
    // check.
    if (XALHandleIsLive(errhp, XAL_HTYPE_ERROR)) {
        XALEntryLock lock(bindp, XAL_HTYPE_BIND);
        if (lock.live()) {
            // Each context is stored along with its callback under the entry's lock. Binding the
            // position again leaves all four in place.
            bindp->ictxp = ictxp;
            bindp->icbfp = icbfp;
            bindp->octxp = octxp;
            bindp->ocbfp = ocbfp;
            rc = XAL_SUCCESS;
        }
    }
    MYLOG(DEBUG2, "[XALBindDynamic]: return %d\n", rc);
    return rc;
}

XALAPI sword XALDefineByPos(XALStmt *stmtp, XALDefine **defnp, XALError *errhp, ub4 position,
                            void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp,
                            ub2 *rcodep, ub4 mode) {
    QLOG(DEBUG2, "%s: entering...\n", "XALDefineByPos");
    QLOG(DEBUG3, "\t\tstmtp=%p, errhp=%p, position=%u, valuep=%p, value_sz=%d, dty=%u, mode=%u\n",
         (void *)stmtp, (void *)errhp, position, valuep, value_sz, static_cast<unsigned>(dty),
         mode);
    return UnderStatementLock("XALDefineByPos", stmtp, StatementIsLive(stmtp, errhp), [&] {
        return DefineByPos(stmtp, defnp, errhp, position, valuep, value_sz, dty, indp, rlenp,
                           rcodep, mode);
    });
}

// The arrays invp and inpl and the handles in hndl are not written, so the application must not
// read results from them.
XALAPI sword XALStmtGetBindInfo(XALStmt *stmtp, XALError *errhp, ub4 size, ub4 startloc,
                                sb4 *found, XalText *bvnp[], ub1 bvnl[], XalText *invp[],
                                ub1 inpl[], ub1 dupl[], XALBind **hndl) {
    QLOG(DEBUG2, "%s: entering...\n", "XALStmtGetBindInfo");
    QLOG(DEBUG3, "\t\tstmtp=%p, errhp=%p, size=%u, startloc=%u\n", (void *)stmtp, (void *)errhp,
         size, startloc);
    (void)invp;
    (void)inpl;
    (void)hndl;
    // This call needs its error handle.
    const bool live = errhp && StatementIsLive(stmtp, errhp);
    return UnderStatementLock("XALStmtGetBindInfo", stmtp, live, [&] {
        return GetBindInfo(stmtp, errhp, size, startloc, found, bvnp, bvnl, dupl);
    });
}
