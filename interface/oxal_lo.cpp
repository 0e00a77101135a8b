// Locator reads and writes. The value lives in the locator's own memory; a
// write sequence keeps a backup of the value it started from, so a failed
// sequence leaves the value as it was, and a completed write stores the
// whole value back to the locator's row (writeLobToDB).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connection/misc.h"
#include "convert/lobvalue.h"
#include "interface/oxal_lo.h"

namespace {

// Room kept beyond a write position, and added beyond an append that does
// not fit, so that a long run of pieces reallocates rarely.
constexpr int64_t kSeekSlack = 0xfffff;
constexpr int64_t kAppendSlack = 0x100000;

constexpr char kBadArgument[] = "illegal parameter value in XAL lob function";

int64_t valueBytes(const XALLobLocator *locp) {
    return locp->len_in_byte > 0 ? locp->len_in_byte : 0;
}

// Grows buf to `room` bytes (more than it has), keeping `cur` at its
// offset. The new part is not cleared: nothing reads room past the value
// before a write fills it, and setOffset zeroes the gap a write past the end
// leaves. false when memory runs out (nothing changed).
bool growRoom(XALLobLocator *locp, int64_t room) {
    const int64_t old = locp->buf && locp->allocated > 0 ? locp->allocated : 0;
    const int64_t at = locp->buf && locp->cur ? locp->cur - locp->buf : 0;
    auto *p = static_cast<char *>(realloc(old ? locp->buf : nullptr, static_cast<size_t>(room)));
    if (!p) return false;
    if (!old) free(locp->buf);
    locp->buf = p;
    locp->allocated = static_cast<int>(room);
    locp->cur = p + at;
    lo_advise_large_buffer(p, static_cast<size_t>(room));
    return true;
}

int setOffset(XALLobLocator *locp, ub4 offset, int64_t limit) {
    if (offset == 0 || offset > limit) return -1;
    const int64_t value = valueBytes(locp);
    const int64_t room = locp->buf && locp->allocated > 0 ? locp->allocated : 0;
    if (room < offset && !growRoom(locp, std::min<int64_t>(int64_t{offset} + kSeekSlack, limit)))
        return -1;
    // Room past the value holds bytes of a longer value from before (a trim)
    // or memory never written: the gap a write past the end leaves reads as
    // zero bytes.
    const int64_t gapEnd = int64_t{offset} - 1;
    if (gapEnd > value) memset(locp->buf + value, 0, static_cast<size_t>(gapEnd - value));
    locp->cur = locp->buf + offset - 1;
    return 0;
}

int writeAt(XALLobLocator *locp, const void *bufp, ub4 n, int64_t limit) {
    if (!locp->buf || !locp->cur) return -1;
    const int64_t end = (locp->cur - locp->buf) + int64_t{n};
    if (end > limit) return -1;
    if (end >= locp->allocated) {
        const int64_t room = std::min<int64_t>(int64_t{locp->allocated} + n + kAppendSlack, limit);
        if (room > locp->allocated && !growRoom(locp, room)) return -1;
    }
    if (n) memcpy(locp->cur, bufp, n);
    if (end > locp->len_in_byte) locp->len = locp->len_in_byte = static_cast<int>(end);
    locp->cur += n;
    return static_cast<int>(n);
}

void fail(XALError *errhp, int code, const char *msg) {
    InternalSetError(errhp, 0, nullptr, code, msg, "");
}

bool handlesLive(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp) {
    return XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) && XALHandleIsLive(errhp, XAL_HTYPE_ERROR) &&
           XALHandleIsLive(locp, XAL_DTYPE_LOB);
}

// A read or write sequence is over: an opened locator waits for the next
// sequence at its offset; an implicitly opened one is closed again.
void endSequence(XALLobLocator *locp) {
    if (locp->open_manually) {
        locp->status_offset = 1;
    } else {
        locp->lobj_fd = -1;
        locp->status_offset = 0;
        locp->real_wlen = -1;
        locp->need_wlen = -1;
    }
    locp->status_piece = 0;
    locp->remain_rlen = -1;
}

// Ends a write sequence: success drops the backup, failure restores it.
sword finishWrite(XALLobLocator *locp, sword rc) {
    endSequence(locp);
    removeBackupBuffer(locp, rc);
    return rc;
}

sword failWrite(XALLobLocator *locp, XALError *errhp, int code, const char *msg) {
    fail(errhp, code, msg);
    return finishWrite(locp, XAL_ERROR);
}

// Appends n bytes from bufp within one write sequence; a failure (the
// type's limit, memory) is reported and ends the sequence.
bool appendPiece(XALLobLocator *locp, XALError *errhp, const void *bufp, ub4 n, int64_t limit) {
    if (writeAt(locp, bufp, n, limit) < 0) {
        failWrite(locp, errhp, 24801, kBadArgument);
        return false;
    }
    if (locp->enable_buffer) locp->updated = 1;
    return true;
}

// Stores the value back and ends the sequence with *amtp = written. A row
// changed since its fetch fails the call but keeps the new value.
sword storeAndFinish(XALLobLocator *locp, XALError *errhp, ub4 *amtp, ub4 written) {
    // Every piece has come: the value is whole, no write waits on it, and
    // the store binds it like any other value.
    locp->status_piece = 0;
    const int rc = writeLobToDB(locp, errhp);
    if (rc == XAL_LOB_ROW_CHANGED) {
        finishWrite(locp, XAL_SUCCESS);
        return XAL_ERROR;
    }
    if (rc != 0) return finishWrite(locp, XAL_ERROR);
    *amtp = written;
    return finishWrite(locp, XAL_SUCCESS);
}

// Asks the callback for pieces until it delivers the last one. While the
// callback runs, the sequence is marked as its (status_piece 2): a write
// into the locator from the callback starts a sequence of its own, and a
// new value or an edit ends this one. Either way the next piece would go
// into a value this sequence no longer holds, so the write ends with an
// error and stores nothing; the value is left as the change made it.
sword callbackLoop(XALLobLocator *locp, XALError *errhp, ub4 *amtp, void *bufp, ub4 buflen,
                   void *ctxp, XALCallbackLobWrite cbfp, int64_t limit) {
    for (;;) {
        ub4 length = buflen;
        ub1 piece = XAL_NEXT_PIECE;
        const char *const buf = locp->buf;
        const char *const cur = locp->cur;
        const char *const backup = locp->backup_buf;
        const int len = locp->len;
        const int lenInByte = locp->len_in_byte;
        locp->status_piece = 2;
        const sb4 answer = cbfp(ctxp, bufp, &length, &piece);
        if (locp->lobj_fd != 1 || locp->status_piece != 2 || locp->status_offset) {
            InternalClearError(errhp);
            fail(errhp, 24801, "the LOB's value changed during its write");
            return XAL_ERROR;
        }
        locp->status_piece = 1;
        if (locp->buf != buf || locp->cur != cur || locp->backup_buf != backup || locp->len != len ||
            locp->len_in_byte != lenInByte) {
            InternalClearError(errhp);
            return failWrite(locp, errhp, 24801, "the LOB's value changed during its write");
        }
        if (answer != XAL_CONTINUE)
            return failWrite(locp, errhp, 24801, "the LOB write was abandoned by its callback");
        if (length > buflen) return failWrite(locp, errhp, 24801, kBadArgument);
        if (!appendPiece(locp, errhp, bufp, length, limit)) return XAL_ERROR;
        locp->real_wlen += static_cast<int>(length);
        if (piece == XAL_LAST_PIECE)
            return storeAndFinish(locp, errhp, amtp, static_cast<ub4>(locp->real_wlen));
    }
}

// One write call on a locator whose value holds at most `limit` bytes.
sword writeLob(XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
               ub4 buflen, ub1 piece, void *ctxp, XALCallbackLobWrite cbfp, int64_t limit) {
    InternalClearError(errhp);
    if (offset == 0 || !amtp || (!bufp && buflen)) {
        fail(errhp, 24801, kBadArgument);
        return XAL_ERROR;
    }
    // Only a piecewise write waiting for its next piece continues; any other
    // call (also one after an unfinished polling read) starts a sequence. A
    // new write (one piece, a first piece) while one waits is refused: it
    // would be taken as the waiting write's next piece, or store that write's
    // unfinished pieces with its own. The waiting write goes on (a close
    // gives it up).
    const bool waiting = XAL_LobWriteWaits(locp);
    if (waiting && (piece == XAL_ONE_PIECE || piece == XAL_FIRST_PIECE)) {
        fail(errhp, 24801, kBadArgument);
        return XAL_ERROR;
    }
    const bool start = !waiting;
    if (start) {
        if (locp->lobj_fd == -1) {
            locp->lobj_fd = 1;
            locp->open_manually = 0;
        }
        locp->status_piece = 0;
        locp->status_offset = 0;
        locp->real_wlen = 0;
        locp->need_wlen = -1;
        locp->remain_rlen = -1;
        // A backup left by an abandoned sequence is not this sequence's.
        free(locp->backup_buf);
        locp->backup_buf = nullptr;
        if (offset > limit) {
            *amtp = static_cast<ub4>(-1);
            return failWrite(locp, errhp, 24801, "seek to offset failed in XAL lob function");
        }
    }

    // What this call appends before any callback, checked before memory.
    ub4 n = buflen;
    ub4 announced = 0;
    bool single = false;
    switch (piece) {
    case XAL_ONE_PIECE:
        if (*amtp == 0) return failWrite(locp, errhp, 24801, kBadArgument);
        if (*amtp > buflen)
            return failWrite(locp, errhp, 24811, "less data provided for writing than indicated");
        n = *amtp;
        single = true;
        break;
    case XAL_FIRST_PIECE:
        if (*amtp != 0 && *amtp <= buflen) {
            n = *amtp;
            single = true;
        } else {
            announced = *amtp;
        }
        break;
    case XAL_NEXT_PIECE:
    case XAL_LAST_PIECE:
        if (!locp->status_piece) return failWrite(locp, errhp, 24854, "invalid pieceinfo provided");
        if (locp->need_wlen > 0 && locp->real_wlen >= locp->need_wlen)
            return failWrite(locp, errhp, 24801, "illegal parameter value in OCI lob function");
        break;
    default:
        if (!cbfp) return failWrite(locp, errhp, 24801, kBadArgument);
        n = 0;
        break;
    }
    const int64_t at = start ? int64_t{offset} - 1 : locp->cur - locp->buf;
    if (at + n > limit || at + announced > limit) return failWrite(locp, errhp, 24801, kBadArgument);

    if (start) {
        if (setBackupBuffer(locp) != 0) {
            *amtp = static_cast<ub4>(-1);
            return failWrite(locp, errhp, 24801, "setBackupBuffer() failed in XAL lob function");
        }
        // A first piece that announces the whole amount gets its room at
        // once (and the byte a write that ends the room grows by): the
        // pieces then land in place, with no growth on the way. Without
        // that much memory the pieces grow the room as they come.
        const int64_t room = locp->buf && locp->allocated > 0 ? locp->allocated : 0;
        const int64_t want = std::min<int64_t>(at + announced + 1, limit);
        if (announced && want > room) (void)growRoom(locp, want);
        if (setOffset(locp, offset, limit) != 0) {
            *amtp = static_cast<ub4>(-1);
            return failWrite(locp, errhp, 24801, "seek to offset failed in XAL lob function");
        }
    }
    if (piece > XAL_LAST_PIECE) return callbackLoop(locp, errhp, amtp, bufp, buflen, ctxp, cbfp, limit);

    if (!appendPiece(locp, errhp, bufp, n, limit)) return XAL_ERROR;
    if (single) return storeAndFinish(locp, errhp, amtp, n);

    if (announced) locp->need_wlen = static_cast<int>(announced);
    locp->real_wlen += static_cast<int>(n);
    locp->status_piece = 1;
    if (piece == XAL_LAST_PIECE) {
        if (locp->need_wlen > 0 && locp->real_wlen < locp->need_wlen)
            return failWrite(locp, errhp, 24811, "less data provided for writing than indicated");
        if (!cbfp) return storeAndFinish(locp, errhp, amtp, static_cast<ub4>(locp->real_wlen));
    } else if (!cbfp) {
        *amtp = n;
        return XAL_NEED_DATA;
    }
    return callbackLoop(locp, errhp, amtp, bufp, buflen, ctxp, cbfp, limit);
}

sword XALLobWriteCLOB(XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
                      ub4 buflen, ub1 piece, void *ctxp, XALCallbackLobWrite cbfp) {
    return writeLob(errhp, locp, amtp, offset, bufp, buflen, piece, ctxp, cbfp, XAL_CLOB_MAX_LEN);
}

sword XALLobWriteBLOB(XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
                      ub4 buflen, ub1 piece, void *ctxp, XALCallbackLobWrite cbfp) {
    return writeLob(errhp, locp, amtp, offset, bufp, buflen, piece, ctxp, cbfp, XAL_BLOB_MAX_LEN);
}

// Whether the rest of a read sequence (remain_rlen bytes at `cur`) still
// lies within the value: an edit, assignment or release of the value since
// the sequence began may have cut or moved it.
bool readStillFits(const XALLobLocator *locp) {
    if (!locp->buf || !locp->cur || locp->len < 0 || locp->allocated < locp->len) return false;
    const int64_t at = locp->cur - locp->buf;
    return at >= 0 && at + int64_t{locp->remain_rlen} <= locp->len;
}

// Ends a read whose value changed under it.
sword failRead(XALLobLocator *locp, XALError *errhp) {
    InternalClearError(errhp);
    fail(errhp, 24801, "the LOB's value changed during its read");
    endSequence(locp);
    return XAL_ERROR;
}

// Copies the next min(bufl, remain_rlen) bytes at `cur` into bufp; returns
// the piece's length. Only those bytes are written: callers name a buffer
// length in other units than bytes, or larger than the buffer they own, and
// the rest of it must stay as it was.
ub4 nextReadPiece(XALLobLocator *locp, void *bufp, ub4 bufl) {
    const ub4 piece = std::min<ub4>(bufl, static_cast<ub4>(locp->remain_rlen));
    memcpy(bufp, locp->cur, piece);
    locp->cur += piece;
    return piece;
}

sword readLob(XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset, void *bufp, ub4 bufl,
              void *ctxp, XALCallbackLobRead cbfp) {
    InternalClearError(errhp);
    // A read in the middle of a piecewise write (or from the write's
    // callback) would deliver a value the write may still abandon, and would
    // end the write's sequence.
    const bool writing = locp->lobj_fd == 1 && locp->status_piece != 0 && !locp->status_offset;
    if (offset == 0 || !amtp || writing) {
        fail(errhp, 24801, kBadArgument);
        return XAL_ERROR;
    }
    if (locp->len == 0 || int64_t{offset} > locp->len) {
        *amtp = 0;
        endSequence(locp);
        return XAL_SUCCESS;
    }
    // A call that cannot deliver a byte would answer 99 for ever.
    if (!bufp || bufl == 0 || !locp->buf || locp->allocated < locp->len) {
        fail(errhp, 24801, kBadArgument);
        return XAL_ERROR;
    }
    const bool polling = locp->lobj_fd == 1 && !locp->status_offset && locp->remain_rlen > 0;
    if (polling && !readStillFits(locp)) {
        *amtp = 0;
        return failRead(locp, errhp);
    }
    if (!polling) {
        if (locp->lobj_fd == -1) {
            locp->lobj_fd = 1;
            locp->open_manually = 0;
        }
        locp->status_offset = 0;
        const int64_t rest = int64_t{locp->len} - offset + 1;
        locp->remain_rlen = static_cast<int>(*amtp != 0 && *amtp < rest ? int64_t{*amtp} : rest);
        locp->cur = locp->buf + offset - 1;
    }

    if (!cbfp) {
        const ub4 piece = nextReadPiece(locp, bufp, bufl);
        *amtp = piece;
        locp->remain_rlen -= static_cast<int>(piece);
        if (locp->remain_rlen > 0) return XAL_NEED_DATA;
        endSequence(locp);
        return XAL_SUCCESS;
    }

    // An amount that fits the buffer and runs past the value's end comes in
    // the buffer at once, without the callback.
    if (*amtp != 0 && *amtp <= bufl && static_cast<ub4>(locp->remain_rlen) < *amtp) {
        *amtp = nextReadPiece(locp, bufp, bufl);
        endSequence(locp);
        return XAL_SUCCESS;
    }
    ub4 total = 0;
    ub1 code = XAL_FIRST_PIECE;
    const char *const buf = locp->buf;
    const int len = locp->len;
    for (;;) {
        const ub4 piece = nextReadPiece(locp, bufp, bufl);
        locp->remain_rlen -= static_cast<int>(piece);
        total += piece;
        if (locp->remain_rlen <= 0) {
            cbfp(ctxp, bufp, piece, XAL_LAST_PIECE);
            break;
        }
        const char *const cur = locp->cur;
        const int remain = locp->remain_rlen;
        if (cbfp(ctxp, bufp, piece, code) != XAL_CONTINUE) break;
        // The callback may have released or replaced the value (or read it
        // itself): the next piece comes only from the sequence's own memory.
        if (locp->buf != buf || locp->len != len || locp->cur != cur || locp->remain_rlen != remain ||
            !readStillFits(locp)) {
            *amtp = total;
            return failRead(locp, errhp);
        }
        code = XAL_NEXT_PIECE;
    }
    *amtp = total;
    endSequence(locp);
    return XAL_SUCCESS;
}

}  // namespace

int setCLOBOffset(XALLobLocator *locp, ub4 offset) {
    return setOffset(locp, offset, XAL_CLOB_MAX_LEN);
}

int setBLOBOffset(XALLobLocator *locp, ub4 offset) {
    return setOffset(locp, offset, XAL_BLOB_MAX_LEN);
}

int writeToCLOB(XALLobLocator *locp, const void *bufp, ub4 n) {
    return writeAt(locp, bufp, n, XAL_CLOB_MAX_LEN);
}

int writeToBLOB(XALLobLocator *locp, const void *bufp, ub4 n) {
    return writeAt(locp, bufp, n, XAL_BLOB_MAX_LEN);
}

int setBackupBuffer(XALLobLocator *locp) {
    free(locp->backup_buf);
    locp->backup_buf = nullptr;
    // An empty value or none still gets a backup (one byte) so that a
    // failure knows there is a state to go back to.
    const int64_t n = valueBytes(locp);
    auto *copy = static_cast<char *>(malloc(static_cast<size_t>(n > 0 ? n : 1)));
    if (!copy) return -1;
    if (n > 0) memcpy(copy, locp->buf, static_cast<size_t>(n));
    locp->backup_buf = copy;
    locp->backup_len = locp->len;
    locp->backup_len_in_byte = locp->len_in_byte;
    return 0;
}

void removeBackupBuffer(XALLobLocator *locp, int retCode) {
    if (!locp->backup_buf) return;
    if (retCode == 0) {
        free(locp->backup_buf);
    } else {
        // The copy becomes the buffer again (its room is the value).
        free(locp->buf);
        if (locp->backup_len_in_byte > 0) {
            locp->buf = locp->backup_buf;
            locp->allocated = locp->backup_len_in_byte;
        } else {
            free(locp->backup_buf);
            locp->buf = nullptr;
            locp->allocated = -1;
        }
        locp->cur = locp->buf;
        locp->len = locp->backup_len;
        locp->len_in_byte = locp->backup_len_in_byte;
    }
    locp->backup_buf = nullptr;
    locp->backup_len = -1;
    locp->backup_len_in_byte = -1;
}

void XAL_LobEndSequenceForNewValue(XALLobLocator *locp) {
    removeBackupBuffer(locp, 0);
    // A polling read left waiting finds the change itself at its next call
    // and ends with an error; a write's next piece is refused once it ends.
    if (locp->status_piece != 0) endSequence(locp);
}

sword XALLobRead(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset,
                 void *bufp, ub4 bufl, void *ctxp, XALCallbackLobRead cbfp, ub2 csid, ub1 csfrm) {
    (void)csid;
    (void)csfrm;
    sword rc = XAL_INVALID_HANDLE;
    if (handlesLive(svchp, errhp, locp) && locp->len != -1 && locp->type != lobType_NONE) {
        XALLobBusy busy(locp);
        rc = readLob(errhp, locp, amtp, offset, bufp, bufl, ctxp, cbfp);
    }
    MYLOG(DEBUG2, "[%s] return %d\n", "XALLobRead", rc);
    return rc;
}

sword XALLobWrite(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *amtp, ub4 offset,
                  void *bufp, ub4 buflen, ub1 piece, void *ctxp, XALCallbackLobWrite cbfp,
                  ub2 csid, ub1 csfrm) {
    (void)csid;
    (void)csfrm;
    sword rc = XAL_INVALID_HANDLE;
    if (handlesLive(svchp, errhp, locp)) {
        XALLobBusy busy(locp);
        rc = locp->type == lobType_CLOB
                 ? XALLobWriteCLOB(errhp, locp, amtp, offset, bufp, buflen, piece, ctxp, cbfp)
                 : XALLobWriteBLOB(errhp, locp, amtp, offset, bufp, buflen, piece, ctxp, cbfp);
    }
    MYLOG(DEBUG2, "[%s] return %d\n", "XALLobWrite", rc);
    return rc;
}

sword XALLobGetLength(XALSvcCtx *svchp, XALError *errhp, XALLobLocator *locp, ub4 *lenp) {
    sword rc = XAL_INVALID_HANDLE;
    if (handlesLive(svchp, errhp, locp)) {
        InternalClearError(errhp);
        if (lenp) {
            *lenp = locp->len > 0 ? static_cast<ub4>(locp->len) : 0;
            rc = XAL_SUCCESS;
        } else {
            fail(errhp, 24801, kBadArgument);
            rc = XAL_ERROR;
        }
    }
    MYLOG(DEBUG2, "[%s] return %d\n", "XALLobGetLength", rc);
    return rc;
}
