// Editing a locator's value in place (trim, erase, copy, append), assigning
// and comparing locators, opening and closing them, temporary LOBs,
// buffering, the small questions about a locator, and durations.
//
// Every edit changes the value in client memory and then stores the whole
// value back into its row (writeLobToDB); a locator that belongs to no row
// keeps the change in memory only. Lengths, offsets and their sums are worked
// out in 64 bits and checked against the type's limit before any memory is
// touched, so a refused edit leaves the value as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <strings.h>

#include "connection/misc.h"
#include "interface/oxal_fetch.h"
#include "interface/oxal_lo.h"

namespace {

constexpr int kErrNotImplemented = 733;
constexpr char kNcharText[] = "feature not yet implemented. \"SQLCS_NCHAR\" is not supported yet.";
constexpr int kErrNotOpen = 22289;
constexpr char kNotOpenText[] = "cannot perform %s operation on an unopened file or LOB";
constexpr int kErrAlreadyOpen = 22293;
constexpr int kErrNotConnected = 3114;
constexpr char kAlreadyOpenText[] = "LOB already opened in the same transaction";
constexpr ub1 kNationalForm = 2;
constexpr int kErrLob = 24801;
constexpr char kBadArgumentText[] = "illegal parameter value in XAL lob function";
constexpr char kNoMemoryText[] = "out of memory for the LOB's value";
constexpr char kNotConnectedText[] = "Not connected to OmbrixDB";

sword Leave(const char *func, sword rc) {
    QLOG(DEBUG2, "%s: returning %d\n", func, rc);
    return rc;
}

// A refused argument: the call's one record, 24801.
sword BadArgument(XALError *errhp) {
    XAL_SetError(errhp, kErrLob, kBadArgumentText, "");
    return XAL_ERROR;
}

sword NoMemory(XALError *errhp) {
    XAL_SetError(errhp, kErrLob, kNoMemoryText, "");
    return XAL_ERROR;
}

bool LobIsLive(const XALLobLocator *locp) { return XALHandleIsLive(locp, XAL_DTYPE_LOB); }
bool SvcIsLive(const XALSvcCtx *svchp) { return XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX); }
bool ErrIsLive(const XALError *errhp) { return XALHandleIsLive(errhp, XAL_HTYPE_ERROR); }
bool EnvIsLive(const XALEnv *envhp) { return XALHandleIsLive(envhp, XAL_HTYPE_ENV); }

bool HasLobType(const XALLobLocator *locp) {
    return locp->type == lobType_CLOB || locp->type == lobType_BLOB;
}

// What the value's own length is: 0 for a locator without a value.
int64_t ValueLength(const XALLobLocator *locp) { return locp->len > 0 ? locp->len : 0; }

// Byte that fills erased bytes and gaps: blanks in a CLOB, zeroes in a BLOB.
int FillByte(const XALLobLocator *locp) { return locp->type == lobType_CLOB ? 0x20 : 0x00; }

void ReleaseValue(XALLobLocator *locp) {
    free(locp->buf);
    free(locp->backup_buf);
    locp->buf = locp->cur = locp->backup_buf = nullptr;
    locp->len = locp->len_in_byte = locp->allocated = -1;
    locp->backup_len = locp->backup_len_in_byte = -1;
}

// Makes the room at least `need` bytes (need is within the type's limit),
// zeroing the new part; the write position keeps its offset. False when
// memory runs out (the value is untouched then).
bool EnsureRoom(XALLobLocator *locp, int64_t need) {
    const int64_t have = locp->buf && locp->allocated > 0 ? locp->allocated : 0;
    if (need <= have) return true;
    const ptrdiff_t at = locp->cur && locp->buf ? locp->cur - locp->buf : 0;
    auto *grown = static_cast<char *>(realloc(locp->buf, static_cast<size_t>(need)));
    if (!grown) return false;
    memset(grown + have, 0, static_cast<size_t>(need - have));
    locp->buf = grown;
    locp->cur = grown + at;
    locp->allocated = static_cast<int>(need);
    return true;
}

void SetLength(XALLobLocator *locp, int64_t n) {
    locp->len = locp->len_in_byte = static_cast<int>(n);
}

// Edits need buffering off on every locator they touch.
bool Unbuffered(const XALLobLocator *locp) { return locp->enable_buffer == 0; }

// Ties dst to the statement, row and column of src, read under a hold on
// that statement and its lock (its release frees the column name). 1 when
// src belongs to no statement (any more): dst then shares src's lost row, if
// src had one, so that its writes fail as src's do. -1 when memory runs out.
int LinkLikeSource(XALLobLocator *dst, const XALLobLocator *src) {
    XALStmt *st = XAL_LobStatement(src);
    XALHandleHold hold(st, XAL_HTYPE_STMT);
    if (!hold.held()) {
        // A statement that refuses the hold is being released: its row goes
        // with it, though its release may not have reached src's mark yet.
        XAL_LobSetRowLost(dst, st || XAL_LobRowLost(src));
        return 1;
    }
    XALLockGuard guard(&st->cs);
    if (XAL_LobStatement(src) != st) {  // the statement released its locators meanwhile
        XAL_LobSetRowLost(dst, XAL_LobRowLost(src));
        return 1;
    }
    char *column = src->column_name ? strdup(src->column_name) : nullptr;
    XALLockGuard link(XAL_LobLinkLock());
    if ((src->column_name && !column) || addLobLocatorToStmt(st, dst) != 0) {
        free(column);
        return -1;
    }
    dst->pCtidXminListNode = src->pCtidXminListNode;
    dst->column_name = column;
    dst->col_relid = src->col_relid;
    dst->col_attnum = src->col_attnum;
    dst->row_stale = src->row_stale;
    XAL_LobSetStatement(dst, st);
    return 0;
}

// Equal ignoring case, both absent counting as equal.
bool SameText(const char *a, const char *b) {
    if (!a || !b) return a == b;
    return strcasecmp(a, b) == 0;
}

// Whether two locators name the same row of the same table: both or neither
// from a statement, the statements' tables, the columns and the row's ctid,
// xmin and tableoid. The statements are held and their locks taken (in one fixed
// order) while their table names and row nodes are read; a statement that
// released its locators between the first look and the locks has the
// comparison made again, so that a release on another thread gives the
// answer of before or after it, never of half of it.
bool SameOrigin(const XALLobLocator *x, const XALLobLocator *y) {
    // Each retry follows a release that cleared a link: a locator is linked
    // again only by a call on it, so a link that keeps changing is a race of
    // the caller's own.
    for (int tries = 0; tries < 3; ++tries) {
        XALStmt *sx = XAL_LobStatement(x);
        XALStmt *sy = XAL_LobStatement(y);
        XALStmt *releasing = nullptr;
        {
            XALHandleHold hx(sx, XAL_HTYPE_STMT);
            XALHandleHold hy(sy == sx ? nullptr : sy, XAL_HTYPE_STMT);
            if (sx && !hx.held()) {
                releasing = sx;
            } else if (sy && sy != sx && !hy.held()) {
                releasing = sy;
            } else {
                const bool xFirst = std::less<const XALStmt *>()(sx, sy);
                XALStmt *one = xFirst ? sx : sy;
                XALStmt *other = sx == sy ? nullptr : xFirst ? sy : sx;
                XALLockGuard first(one ? &one->cs : nullptr);
                XALLockGuard second(other ? &other->cs : nullptr);
                if (XAL_LobStatement(x) == sx && XAL_LobStatement(y) == sy) {
                    if (!sx != !sy) return false;
                    // The statement's release frees the column names: read under its lock.
                    if (!SameText(x->column_name, y->column_name) || x->col_relid != y->col_relid ||
                        x->col_attnum != y->col_attnum)
                        return false;
                    if (sx && !SameText(sx->table_name, sy->table_name)) return false;
                    const CtidXminListNode *rx = x->pCtidXminListNode;
                    const CtidXminListNode *ry = y->pCtidXminListNode;
                    if (!rx || !ry) return rx == ry;
                    return SameText(rx->ctid, ry->ctid) && SameText(rx->xmin, ry->xmin) &&
                           SameText(rx->tableoid, ry->tableoid);
                }
            }
        }
        // No hold is kept while a release is awaited: it may wait for one.
        if (releasing) XALAwaitRelease(releasing);
    }
    return false;
}

bool LocatorsEqual(const XALLobLocator *x, const XALLobLocator *y) {
    if (x->type != y->type || x->len != y->len || x->pEnv != y->pEnv || x->len_in_byte != y->len_in_byte)
        return false;
    if (x->len > 0 && (!x->buf || !y->buf || memcmp(x->buf, y->buf, static_cast<size_t>(x->len)) != 0))
        return false;
    return SameOrigin(x, y);
}

// The checks every edit shares: live handles (XAL_INVALID_HANDLE), then
// buffering off and no piecewise write waiting on any of the locators
// (XAL_ERROR, 24801): for the latter,
// its pieces so far are not the value yet, so an edit would store them into
// the row, or read them, and a close giving the write up would then undo the
// edit. XAL_SUCCESS to go on.
sword EditHandles(XALSvcCtx *svchp, XALError *errhp, std::initializer_list<const XALLobLocator *> locs) {
    if (!SvcIsLive(svchp) || !ErrIsLive(errhp)) return XAL_INVALID_HANDLE;
    for (const XALLobLocator *l : locs)
        if (!LobIsLive(l)) return XAL_INVALID_HANDLE;
    InternalClearError(errhp);
    for (const XALLobLocator *l : locs)
        if (!Unbuffered(l) || XAL_LobWriteWaits(l)) return BadArgument(errhp);
    return XAL_SUCCESS;
}

// The value of a row's locator as it was before an edit, put back when the
// store into the row fails. A locator of no row stores nothing, so it needs
// no copy. Edits only grow the room, so the copy always fits back.
struct EditBackup {
    EditBackup() = default;
    EditBackup(const EditBackup &) = delete;
    EditBackup &operator=(const EditBackup &) = delete;
    ~EditBackup() { free(bytes); }
    bool taken = false;
    bool hadRoom = false;
    char *bytes = nullptr;
    int len = -1;
    int lenInByte = -1;
};

// False (with a record) when memory for the copy runs out; nothing changed.
bool TakeBackup(XALLobLocator *locp, XALError *errhp, EditBackup &b) {
    if (!XAL_LobStatement(locp) && !XAL_LobRowLost(locp)) return true;
    const int64_t n = locp->len_in_byte > 0 && locp->buf ? locp->len_in_byte : 0;
    if (n > 0) {
        b.bytes = static_cast<char *>(malloc(static_cast<size_t>(n)));
        if (!b.bytes) {
            XAL_SetError(errhp, kErrLob, "out of memory for the LOB's backup", "");
            return false;
        }
        memcpy(b.bytes, locp->buf, static_cast<size_t>(n));
    }
    b.taken = true;
    b.hadRoom = locp->buf != nullptr;
    b.len = locp->len;
    b.lenInByte = locp->len_in_byte;
    return true;
}

void RestoreBackup(XALLobLocator *locp, const EditBackup &b) {
    if (!b.hadRoom) {
        free(locp->buf);
        locp->buf = locp->cur = nullptr;
        locp->allocated = -1;
    } else if (b.bytes) {
        memcpy(locp->buf, b.bytes, static_cast<size_t>(b.lenInByte));
    }
    locp->len = b.len;
    locp->len_in_byte = b.lenInByte;
}

// Ends an edit that changed the value: stores it back into its row. A failed
// store puts the value back, except for a row changed since its fetch, where
// the locator keeps the edited value so that the application can retry.
sword StoreBack(XALLobLocator *locp, XALError *errhp, const EditBackup &b) {
    const int rc = writeLobToDB(locp, errhp);
    if (rc != 0 && rc != XAL_LOB_ROW_CHANGED && b.taken) RestoreBackup(locp, b);
    return rc == 0 ? XAL_SUCCESS : XAL_ERROR;
}

sword Trim(XALError *errhp, XALLobLocator *locp, ub4 newlen) {
    if (static_cast<int64_t>(locp->len) < static_cast<int64_t>(newlen)) return BadArgument(errhp);
    XAL_LobEndSequenceForNewValue(locp);
    EditBackup b;
    if (!TakeBackup(locp, errhp, b)) return XAL_ERROR;
    SetLength(locp, newlen);
    return StoreBack(locp, errhp, b);
}

sword Erase(XALError *errhp, XALLobLocator *locp, ub4 *amount, ub4 offset) {
    if (!amount || !HasLobType(locp) || locp->len <= 0 || offset == 0 || !locp->buf) return BadArgument(errhp);
    const int64_t len = locp->len;
    if (offset > len) return XAL_SUCCESS;
    const int64_t n = std::min<int64_t>(*amount, len - offset + 1);
    XAL_LobEndSequenceForNewValue(locp);
    EditBackup b;
    if (!TakeBackup(locp, errhp, b)) return XAL_ERROR;
    *amount = static_cast<ub4>(n);
    memset(locp->buf + offset - 1, FillByte(locp), static_cast<size_t>(n));
    return StoreBack(locp, errhp, b);
}

sword Copy(XALError *errhp, XALLobLocator *dst, XALLobLocator *src, ub4 amount, ub4 dst_offset,
           ub4 src_offset) {
    if (!HasLobType(src) || dst->type != src->type || src->len <= 0 || !src->buf || dst_offset == 0 ||
        src_offset == 0)
        return BadArgument(errhp);
    const int64_t limit = XAL_LobLimit(dst);
    if (static_cast<int64_t>(amount) + dst_offset > limit) return BadArgument(errhp);
    const int64_t srcLen = src->len;
    if (src_offset > srcLen) return BadArgument(errhp);
    const int64_t n = std::min<int64_t>(amount, srcLen - src_offset + 1);
    // The room grows to what the copy reaches, not to the amount asked: an
    // amount meaning "the rest" must not allocate up to the limit.
    const int64_t dstLen = ValueLength(dst);
    XAL_LobEndSequenceForNewValue(dst);
    EditBackup b;
    if (!TakeBackup(dst, errhp, b)) return XAL_ERROR;
    if (!EnsureRoom(dst, n + dst_offset)) return NoMemory(errhp);
    const int64_t start = dst_offset - 1;
    if (start > dstLen) memset(dst->buf + dstLen, FillByte(dst), static_cast<size_t>(start - dstLen));
    memmove(dst->buf + start, src->buf + src_offset - 1, static_cast<size_t>(n));
    SetLength(dst, std::max(dstLen, start + n));
    return StoreBack(dst, errhp, b);
}

sword Append(XALError *errhp, XALLobLocator *dst, XALLobLocator *src) {
    if (!HasLobType(src) || dst->type != src->type) return BadArgument(errhp);
    if (src->len <= 0 || !src->buf) return XAL_SUCCESS;
    const int64_t dstLen = ValueLength(dst);
    const int64_t srcLen = src->len;
    if (dstLen + srcLen > XAL_LobLimit(dst)) return BadArgument(errhp);
    XAL_LobEndSequenceForNewValue(dst);
    EditBackup b;
    if (!TakeBackup(dst, errhp, b)) return XAL_ERROR;
    if (!EnsureRoom(dst, dstLen + srcLen)) return NoMemory(errhp);
    // Read the source after the growth: appending a locator to itself moves
    // the bytes it reads.
    memcpy(dst->buf + dstLen, src->buf, static_cast<size_t>(srcLen));
    SetLength(dst, dstLen + srcLen);
    return StoreBack(dst, errhp, b);
}

sword Assign(XALError *errhp, const XALLobLocator *src, XALLobLocator *dst) {
    if (src->updated) return BadArgument(errhp);
    if (src == dst) return XAL_SUCCESS;
    const int srcLen = src->len;
    char *bytes = nullptr;
    if (srcLen > 0 && src->buf) {
        bytes = static_cast<char *>(malloc(static_cast<size_t>(srcLen)));
        if (!bytes) {
            ReleaseValue(dst);
            return NoMemory(errhp);
        }
        memcpy(bytes, src->buf, static_cast<size_t>(srcLen));
    }
    dst->loid = src->loid;
    // An object the source made stays the source's to remove.
    dst->made_loid = 0;
    dst->type = src->type;
    dst->enable_buffer = src->enable_buffer;
    dst->updated = src->updated;
    dst->is_init = src->is_init;
    dst->pEnv = src->pEnv;
    XAL_LobEndSequenceForNewValue(dst);
    free(dst->buf);
    dst->buf = dst->cur = bytes;
    dst->len = srcLen;
    dst->len_in_byte = src->len_in_byte;
    dst->allocated = srcLen;
    // One node in one statement's list at most: the old list is left first.
    XAL_LobUnlinkFromStmt(dst);
    return LinkLikeSource(dst, src) < 0 ? NoMemory(errhp) : XAL_SUCCESS;
}

sword CreateTemporary(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub1 csfrm, ub1 lobtype) {
    if (lobtype != XAL_TEMP_BLOB && lobtype != XAL_TEMP_CLOB) return BadArgument(errhp);
    if (csfrm == kNationalForm) {
        XAL_SetError(errhp, kErrNotImplemented, kNcharText, "");
        return XAL_ERROR;
    }
    // A temporary LOB made from a fetched locator belongs to no row and names
    // no large object, so nothing it holds is ever written over that row's.
    XAL_LobUnlinkFromStmt(locp);
    ReleaseValue(locp);
    locp->loid = 0;
    locp->lobj_fd = -1;
    locp->open_manually = locp->status_piece = locp->status_offset = 0;
    locp->real_wlen = locp->need_wlen = locp->remain_rlen = -1;
    locp->enable_buffer = locp->updated = 0;
    locp->is_init = 1;
    locp->is_temporary = 1;
    locp->pEnv = svchp->pEnv;
    locp->type = lobtype == XAL_TEMP_BLOB ? lobType_BLOB : lobType_CLOB;
    return XAL_SUCCESS;
}

sword FreeTemporary(XALLobLocator *locp) {
    if (!locp->is_temporary) return XAL_INVALID_HANDLE;
    ReleaseValue(locp);
    locp->lobj_fd = -1;
    locp->open_manually = locp->status_piece = locp->status_offset = 0;
    locp->real_wlen = locp->need_wlen = locp->remain_rlen = -1;
    locp->doBegin = locp->updated = locp->is_init = 0;
    locp->loid = 0;
    locp->is_temporary = 0;
    locp->enable_buffer = 1;
    return XAL_SUCCESS;
}

sword Open(XALError *errhp, XALLobLocator *locp, ub1 mode) {
    if (!HasLobType(locp)) return XAL_INVALID_HANDLE;
    if (locp->lobj_fd != -1) {
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrAlreadyOpen, kAlreadyOpenText, "");
        return XAL_ERROR;
    }
    if (mode != XAL_LOB_READONLY && mode != XAL_LOB_READWRITE) return BadArgument(errhp);
    locp->mode = mode;
    locp->lobj_fd = 1;
    locp->open_manually = 1;
    locp->status_offset = 1;
    return XAL_SUCCESS;
}

sword Close(XALError *errhp, XALLobLocator *locp) {
    if (locp->lobj_fd == -1) {
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrNotOpen, kNotOpenText, "");
        return XAL_ERROR;
    }
    // A write still waiting for its next piece is given up: nothing of it
    // was stored, so the value goes back to the one it started from.
    if (locp->backup_buf) removeBackupBuffer(locp, -1);
    locp->lobj_fd = -1;
    locp->open_manually = locp->status_offset = locp->status_piece = 0;
    locp->real_wlen = locp->need_wlen = locp->remain_rlen = -1;
    return XAL_SUCCESS;
}

// Durations: the handles must be what they say, a begin needs somewhere to
// put the duration, and the context's session must have its engine
// connection. No server call is made.
sword Duration(XALEnv *env, XALError *err, const XALSvcCtx *svc, bool begin, const XALDuration *out) {
    if (!EnvIsLive(env) || !ErrIsLive(err) || !SvcIsLive(svc)) return XAL_INVALID_HANDLE;
    if (begin && !out) return BadArgument(err);
    auto *ctx = const_cast<XALSvcCtx *>(svc);
    XALLockGuard guard(&ctx->cs);
    const XALSession *sess = ctx->pSession;
    if (XALHandleIsLive(sess, XAL_HTYPE_SESSION) && sess->hdbc) return XAL_SUCCESS;
    XAL_SetError(err, kErrNotConnected, kNotConnectedText, "08003");
    return XAL_ERROR;
}

// The three small questions share their checks: live environment, error
// handle and locator, and somewhere to put the answer.
template <typename Out, typename Answer>
sword Query(const char *func, XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, Out *out,
            Answer answer) {
    QLOG(DEBUG2, "%s: entering...\n", func);
    if (!EnvIsLive(envhp) || !ErrIsLive(errhp) || !LobIsLive(locp)) return Leave(func, XAL_INVALID_HANDLE);
    if (!out) return Leave(func, BadArgument(errhp));
    *out = answer(locp);
    return Leave(func, XAL_SUCCESS);
}

// Enable and disable buffering, and the other calls that only need a
// live context, error handle and locator.
template <typename Body>
sword OnLocator(const char *func, XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, Body body) {
    QLOG(DEBUG2, "%s: entering...\n", func);
    if (!SvcIsLive(svchp) || !ErrIsLive(errhp) || !LobIsLive(locp)) return Leave(func, XAL_INVALID_HANDLE);
    InternalClearError(errhp);
    return Leave(func, body());
}

}  // namespace

XALAPI sword XALLobTrim(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 newlen) {
    const char *func = "XALLobTrim";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, locp=%p, newlen=%u\n", (void *)svchp, (void *)errhp, (void *)locp,
         newlen);
    sword rc = EditHandles(svchp, errhp, {locp});
    if (rc == XAL_SUCCESS) rc = Trim(errhp, locp, newlen);
    return Leave(func, rc);
}

XALAPI sword XALLobErase(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amount, ub4 offset) {
    const char *func = "XALLobErase";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, locp=%p, amount=%p, offset=%u\n", (void *)svchp, (void *)errhp,
         (void *)locp, (void *)amount, offset);
    sword rc = EditHandles(svchp, errhp, {locp});
    if (rc == XAL_SUCCESS) rc = Erase(errhp, locp, amount, offset);
    return Leave(func, rc);
}

XALAPI sword XALLobCopy(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *dst_locp, XALLobLocator *src_locp,
                        ub4 amount, ub4 dst_offset, ub4 src_offset) {
    const char *func = "XALLobCopy";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, dst_locp=%p, src_locp=%p, amount=%u, dst_offset=%u, src_offset=%u\n",
         (void *)svchp, (void *)errhp, (void *)dst_locp, (void *)src_locp, amount, dst_offset, src_offset);
    sword rc = EditHandles(svchp, errhp, {dst_locp, src_locp});
    if (rc == XAL_SUCCESS) rc = Copy(errhp, dst_locp, src_locp, amount, dst_offset, src_offset);
    return Leave(func, rc);
}

XALAPI sword XALLobAppend(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *dst_locp, XALLobLocator *src_locp) {
    const char *func = "XALLobAppend";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, dst_locp=%p, src_locp=%p\n", (void *)svchp, (void *)errhp,
         (void *)dst_locp, (void *)src_locp);
    sword rc = EditHandles(svchp, errhp, {dst_locp, src_locp});
    if (rc == XAL_SUCCESS) rc = Append(errhp, dst_locp, src_locp);
    return Leave(func, rc);
}

XALAPI sword XALLobAssign(XALEnv *envhp, XALError *errhp, const XALLobLocator *src_locp,
                          XALLobLocator **dst_locp) {
    const char *func = "XALLobAssign";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tenvhp=%p, errhp=%p, src_locp=%p, dst_locp=%p\n", (void *)envhp, (void *)errhp,
         (void *)src_locp, (void *)dst_locp);
    if (!EnvIsLive(envhp) || !ErrIsLive(errhp) || !LobIsLive(src_locp) || !dst_locp || !LobIsLive(*dst_locp))
        return Leave(func, XAL_INVALID_HANDLE);
    InternalClearError(errhp);
    return Leave(func, Assign(errhp, src_locp, *dst_locp));
}

XALAPI sword XALLobIsEqual(XALEnv *envhp, const XALLobLocator *x, const XALLobLocator *y, int *is_equal) {
    const char *func = "XALLobIsEqual";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tenvhp=%p, x=%p, y=%p, is_equal=%p\n", (void *)envhp, (void *)x, (void *)y,
         (void *)is_equal);
    // A missing locator is simply unequal; a freed one is a bad handle.
    if (!EnvIsLive(envhp) || (x && !LobIsLive(x)) || (y && !LobIsLive(y))) return Leave(func, XAL_INVALID_HANDLE);
    if (!is_equal) return Leave(func, XAL_ERROR);
    *is_equal = x && y && LocatorsEqual(x, y) ? 1 : 0;
    return Leave(func, XAL_SUCCESS);
}

XALAPI sword XALLobOpen(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub1 mode) {
    return OnLocator("XALLobOpen", svchp, errhp, locp, [&] { return Open(errhp, locp, mode); });
}

XALAPI sword XALLobClose(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp) {
    return OnLocator("XALLobClose", svchp, errhp, locp, [&] { return Close(errhp, locp); });
}

XALAPI sword XALLobIsOpen(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, int *flag) {
    return OnLocator("XALLobIsOpen", svchp, errhp, locp, [&] {
        if (!flag) return BadArgument(errhp);
        *flag = locp->lobj_fd != -1 ? 1 : 0;
        return XAL_SUCCESS;
    });
}

XALAPI sword XALLobCreateTemporary(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub2 csid, ub1 csfrm,
                                   ub1 lobtype, int cache, XALDuration duration) {
    (void)csid;
    (void)cache;
    (void)duration;
    return OnLocator("XALLobCreateTemporary", svchp, errhp, locp,
                     [&] { return CreateTemporary(svchp, errhp, locp, csfrm, lobtype); });
}

XALAPI sword XALLobFreeTemporary(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp) {
    return OnLocator("XALLobFreeTemporary", svchp, errhp, locp, [&] { return FreeTemporary(locp); });
}

XALAPI sword XALLobIsTemporary(XALEnv *envhp, XALError *errhp, XALLobLocator *locp, int *is_temporary) {
    return Query("XALLobIsTemporary", envhp, errhp, locp, is_temporary,
                 [](const XALLobLocator *l) { return l->is_temporary ? 1 : 0; });
}

XALAPI sword XALLobEnableBuffering(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp) {
    const char *func = "XALLobEnableBuffering";
    QLOG(DEBUG2, "%s: entering...\n", func);
    // Only the error handle and the locator are needed here.
    if ((svchp && !SvcIsLive(svchp)) || !ErrIsLive(errhp) || !LobIsLive(locp))
        return Leave(func, XAL_INVALID_HANDLE);
    locp->enable_buffer = 1;
    return Leave(func, XAL_SUCCESS);
}

XALAPI sword XALLobDisableBuffering(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp) {
    return OnLocator("XALLobDisableBuffering", svchp, errhp, locp, [&] {
        locp->enable_buffer = 0;
        return XAL_SUCCESS;
    });
}

XALAPI sword XALLobFlushBuffer(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 flag) {
    (void)flag;
    // Buffered writes were stored back when they were made: a flush only
    // says whether there were any.
    return OnLocator("XALLobFlushBuffer", svchp, errhp, locp,
                     [&] { return locp->updated ? XAL_SUCCESS : BadArgument(errhp); });
}

XALAPI sword XALLobLocatorIsInit(XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, int *is_initialized) {
    return Query("XALLobLocatorIsInit", envhp, errhp, locp, is_initialized,
                 [](const XALLobLocator *l) { return l->is_init ? 1 : 0; });
}

XALAPI sword XALLobCharSetId(XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, ub2 *csid) {
    return Query("XALLobCharSetId", envhp, errhp, locp, csid,
                 [](const XALLobLocator *l) { return static_cast<ub2>(l->type == lobType_BLOB ? 0 : 1); });
}

XALAPI sword XALLobCharSetForm(XALEnv *envhp, XALError *errhp, const XALLobLocator *locp, ub1 *csfrm) {
    return Query("XALLobCharSetForm", envhp, errhp, locp, csfrm,
                 [](const XALLobLocator *l) { return static_cast<ub1>(l->type == lobType_BLOB ? 0 : 1); });
}

XALAPI sword XALDurationBegin(XALEnv *env, XALError *err, const XALSvcCtx *svc, XALDuration parent,
                              XALDuration *duration) {
    const char *func = "XALDurationBegin";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tenv=%p, err=%p, svc=%p, parent=%u, duration=%p\n", (void *)env, (void *)err,
         (const void *)svc, parent, (void *)duration);
    const sword rc = Duration(env, err, svc, true, duration);
    if (rc == XAL_SUCCESS) *duration = 1;
    return Leave(func, rc);
}

XALAPI sword XALDurationEnd(XALEnv *env, XALError *err, const XALSvcCtx *svc, XALDuration duration) {
    const char *func = "XALDurationEnd";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tenv=%p, err=%p, svc=%p, duration=%u\n", (void *)env, (void *)err, (const void *)svc,
         duration);
    return Leave(func, Duration(env, err, svc, false, nullptr));
}
