// Large-object column retrieval. See lobcolumn.h for the contracts.
#include "convert/lobcolumn.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "convert/convfield.h"
#include "convert/encodings.h"
#include "convert/lobj.h"
#include "convert/sqltypes.h"
#include "convert/valuetext.h"
#include "statement/descriptor.h"
#include "statement/statement.h"

namespace {

// A bound column whose buffer holds at most this many bytes is read by id
// in one call; a larger one through a descriptor in slices (LO_SLICE).
constexpr int64_t kDirectReadMax = 16 * 1024 * 1024;
// Character large objects are read in chunks of this many bytes.
constexpr int32_t kClobChunk = 8192;
// Longest tail of a chunk that may be the start of a character.
constexpr int32_t kCarryMax = 8;
// The staging area: room for the UCS-2 form of a chunk and a carried tail,
// every unit doubled by line-feed conversion, and a 0 unit. The bytes of a
// character cut by a chunk's end wait after it (count in the byte after
// them) until the next chunk completes it; the last byte says which form
// is staged (kFormWide or kFormNarrow).
constexpr SQLLEN kStageCap = 4 * (kClobChunk + kCarryMax) + 2;
constexpr SQLLEN kCarryAt = kStageCap;
constexpr SQLLEN kFormAt = kCarryAt + kCarryMax + 1;
constexpr size_t kStageAlloc = static_cast<size_t>(kFormAt) + 1;
constexpr char kFormNarrow = 1;
constexpr char kFormWide = 2;

constexpr int64_t kBlobMaxLength = 0x7fffffff;
constexpr int64_t kClobMaxLength = 0x3fffffff;

// Open modes of the column reads.
constexpr int32_t kModeClobReadOld = 0x140000;
constexpr int32_t kModeClobProbe = 0xc0000;

constexpr SQLLEN kNoTotal = SQL_NO_TOTAL;

constexpr const char *kErrBegin = "Could not begin (in-line) a transaction";
constexpr const char *kErrOpen = "Could not open large object for reading.";
constexpr const char *kErrNoFd = "Large object FD undefined for multiple read.";
constexpr const char *kErrRead = "Error reading from large object.";
constexpr const char *kErrLength = "Could not get the length of large object.";
constexpr const char *kErrCommit = "Could not commit (in-line) a transaction";
constexpr const char *kErrClose = "Could not close large object.";
constexpr const char *kErrCType = "Could not convert lo to the c-type";
constexpr const char *kErrMemory = "Could not allocate memory for reading a large object.";
constexpr const char *kErrFormChange =
    "The C type of a large-object value cannot change between narrow and wide text before its end.";
constexpr const char *kErrTransEnded = "The transaction the large-object value was being read in has ended.";

int Fail(StatementClass *stmt, const char *message)
{
    STMT_set_fullerror(stmt, 65001, message, "HY000");
    return FCONV_GENERAL_ERROR;
}

// A failure while the value is being read: the descriptor is closed and a
// transaction begun for the read rolled back before the reason is recorded.
int FailRead(StatementClass *stmt, const char *message)
{
    STMT_end_lobj_read(stmt, false);
    return Fail(stmt, message);
}

// The server reads an object by id without a descriptor.
bool HasDirectRead(const ConnectionClass *c)
{
    const int ma = c->ob_version_major, mi = c->ob_version_minor, pa = c->ob_version_patchno;
    if (ma >= 6)
        return true;
    if (ma == 5)
        return mi >= 1 || pa >= 2;
    if (ma == 4)
        return mi >= 2 || (mi == 1 && pa >= 2);
    return false;
}

// The id of the decimal text in the connection's id width; false for
// anything else.
bool ReadId(const ConnectionClass *conn, const char *text, Oid *id, uint64_t *value)
{
    if (text == nullptr)
        return false;
    const char *end = text + strlen(text);
    uint64_t v = 0;
    const auto r = std::from_chars(text, end, v, 10);
    if (r.ec != std::errc() || r.ptr != end || r.ptr == text)
        return false;
    const bool wide = conn->oid_bits == 64;
    if (!wide && v > UINT32_MAX)
        return false;
    *id = CreateOid(wide ? 8 : 4, v);
    *value = v;
    return true;
}

// SQL_C_ULONG and SQL_C_UBIGINT take the id itself.
int DeliverId(uint64_t v, SQLSMALLINT ctype, void *buf, SQLLEN *pcb)
{
    if (ctype == SQL_C_UBIGINT) {
        if (buf != nullptr)
            memcpy(buf, &v, sizeof v);
        if (pcb != nullptr)
            *pcb = 8;
        return FCONV_OK;
    }
    if (v > UINT32_MAX)
        return FCONV_OUT_OF_RANGE;
    const auto u = static_cast<uint32_t>(v);
    if (buf != nullptr)
        memcpy(buf, &u, sizeof u);
    if (pcb != nullptr)
        *pcb = 4;
    return FCONV_OK;
}

constexpr int kReadObject = -1;

// Refuses a C type the column does not take (wide text only for a CLOB),
// reads the value's id and answers the id C types from it: their result, or
// kReadObject when the caller goes on to read the object.
int TakeId(StatementClass *stmt, const void *value, SQLSMALLINT ctype, bool clob, void *buf, SQLLEN *pcb,
           Oid *id, uint64_t *idv)
{
    switch (ctype) {
        case SQL_C_BINARY: case SQL_C_DEFAULT: case SQL_C_CHAR: case SQL_C_ULONG: case SQL_C_UBIGINT:
            break;
        case SQL_C_WCHAR:
            if (clob)
                break;
            [[fallthrough]];
        default:
            STMT_set_error(stmt, 1, kErrCType);
            return FCONV_GENERAL_ERROR;
    }
    const ConnectionClass *conn = SC_get_conn(stmt);
    if (conn == nullptr || !ReadId(conn, static_cast<const char *>(value), id, idv))
        return Fail(stmt, kErrOpen);
    if (ctype == SQL_C_ULONG || ctype == SQL_C_UBIGINT)
        return DeliverId(*idv, ctype, buf, pcb);
    return kReadObject;
}

// The column's get-data state, or nullptr outside get-data.
GetDataClass *PieceState(StatementClass *stmt, int flag)
{
    const int cc = stmt->current_col;
    if (flag == 0 || cc < 0 || cc >= stmt->gdata_info.allocated || stmt->gdata_info.gdata == nullptr)
        return nullptr;
    return &stmt->gdata_info.gdata[cc];
}

void ReleaseStage(GetDataClass *g)
{
    free(g->ttlbuf);
    g->ttlbuf = nullptr;
    g->ttlbuflen = 0;
    g->ttlbufused = 0;
}

// Owns a bound column's staging area for the length of one call.
struct LocalStage {
    GetDataClass g{nullptr, 0, 0, DATA_LEFT_UNREAD};
    ~LocalStage() { free(g.ttlbuf); }
};

// A value's first piece: a value half read before (get-data moved to
// another column) is given up, and a transaction is begun for the reads
// when none is open.
bool StartRead(StatementClass *stmt, ConnectionClass *conn)
{
    if (stmt->lobj_fd >= 0 || stmt->lobj_inline_trans)
        STMT_end_lobj_read(stmt, true);
    if (!CC_is_in_trans(conn)) {
        MYLOG(DEBUG2, "begin---\n");
        if (!DBC_begin(conn))
            return false;
        stmt->lobj_inline_trans = 1;
    }
    STMT_claim_lobj_read(stmt);
    return true;
}

// A value's later piece: its descriptor must still be open, in the
// transaction it was opened in. False with the reason recorded.
bool GoOnRead(StatementClass *stmt)
{
    const bool opened = stmt->lobj_fd >= 0;
    if (STMT_lobj_read_live(stmt) && opened)
        return true;
    FailRead(stmt, opened ? kErrTransEnded : kErrNoFd);
    return false;
}

// Opens the object into the statement's descriptor.
bool OpenRead(StatementClass *stmt, ConnectionClass *conn, const Oid &id, int32_t mode, bool remote)
{
    MYLOG(DEBUG2, "lob_open(%lu)---\n", static_cast<unsigned long>(OidValue(id)));
    const int32_t fd = lob_open_dblink(conn, id, mode, remote);
    if (fd < 0)
        return false;
    stmt->lobj_fd = fd;
    stmt->lobj_remote = remote ? 1 : 0;
    return true;
}

// Length by seeking to the end of an open descriptor; -1 on failure.
int64_t SeekLength(ConnectionClass *conn, int32_t fd, bool clob, bool remote, bool rewind)
{
    auto seek = clob ? lo_lseek_clob_dblink : lo_lseek_blob_dblink;
    auto tell = clob ? lo_tell_clob_dblink : lo_tell_blob_dblink;
    if (seek(conn, fd, 0, 2, remote) < 0)
        return -1;
    const int64_t n = tell(conn, fd, remote);
    if (rewind && n >= 0 && seek(conn, fd, 0, 0, remote) < 0)
        return -1;
    return n;
}

// Up to want bytes from the statement's descriptor into dst, in slices;
// the bytes read (fewer at the object's end), or -1.
int64_t ReadBlob(StatementClass *stmt, ConnectionClass *conn, char *dst, int64_t want)
{
    MYLOG(DEBUG3, "lo_read_blob(%lld)---\n", static_cast<long long>(want));
    return lo_read_all(conn, stmt->lobj_fd, false, dst, want, stmt->lobj_remote != 0);
}

// Byte length of the character at p of the client encoding within avail
// bytes; 0 when it is cut off by the end of what is staged and more of the
// value is still to come.
int32_t CharLength(const char *p, SQLLEN avail, int encoding, bool more)
{
    // The staging area holds a 0 byte after what is staged, so the lead
    // byte's claim may look one byte on.
    const int claim = pg_mblength(p, encoding);
    if (claim > avail)
        return more ? 0 : static_cast<int32_t>(avail);
    return pg_mblength_bounded(p, static_cast<size_t>(avail), encoding);
}

// Bytes of whole characters at the start of the n bytes at p that fit into
// room; *cut is set when a character stops short because it is incomplete
// and more is to come.
SQLLEN WholeCharacters(const char *p, SQLLEN n, SQLLEN room, int encoding, bool more, bool *cut)
{
    SQLLEN k = 0;
    *cut = false;
    while (k < n) {
        const int32_t l = CharLength(p + k, n - k, encoding, more);
        if (l == 0) {
            *cut = true;
            break;
        }
        if (k + l > room)
            break;
        k += l;
    }
    return k;
}

struct ClobRead {
    StatementClass *stmt;
    ConnectionClass *conn;
    GetDataClass *st;
    bool wide;
    bool chars;  // pieces end on character boundaries
    bool lf;
};

// Reads the next chunk into the staging area: a narrow chunk after the
// staged tail, a wide one converted with the carried bytes of a character
// cut by the last chunk. False after a failed read or conversion (the
// reason recorded, the read ended).
bool NextChunk(ClobRead &r)
{
    GetDataClass *st = r.st;
    char *stage = st->ttlbuf;
    const int encoding = r.conn->ccsc;
    const auto want = static_cast<int32_t>(std::min<SQLLEN>(st->data_left, kClobChunk));
    const bool remote = r.stmt->lobj_remote != 0;
    if (!r.wide) {
        const SQLLEN tail = st->ttlbuflen - st->ttlbufused;
        memmove(stage, stage + st->ttlbufused, static_cast<size_t>(tail));
        const int32_t n = lo_read_clob_dblink(r.conn, r.stmt->lobj_fd, stage + tail, want, remote);
        if (n < 0) {
            FailRead(r.stmt, kErrRead);
            return false;
        }
        st->ttlbuflen = tail + n;
        st->ttlbufused = 0;
        st->data_left = n == 0 ? 0 : st->data_left - n;
        memset(stage + st->ttlbuflen, 0, 2);
        return true;
    }
    char aside[kCarryMax + kClobChunk + 2];
    const auto carry = static_cast<unsigned char>(stage[kCarryAt + kCarryMax]);
    memcpy(aside, stage + kCarryAt, carry);
    const int32_t n = lo_read_clob_dblink(r.conn, r.stmt->lobj_fd, aside + carry, want, remote);
    if (n < 0) {
        FailRead(r.stmt, kErrRead);
        return false;
    }
    st->data_left = n == 0 ? 0 : st->data_left - n;
    const SQLLEN have = carry + n;
    memset(aside + have, 0, 2);
    bool cut = false;
    const SQLLEN whole = WholeCharacters(aside, have, have, encoding, st->data_left > 0, &cut);
    const SQLLEN rest = have - whole;
    if (rest > kCarryMax) {
        FailRead(r.stmt, kErrRead);
        return false;
    }
    memcpy(stage + kCarryAt, aside + whole, static_cast<size_t>(rest));
    stage[kCarryAt + kCarryMax] = static_cast<char>(rest);
    size_t units = 0;
    const size_t cap = static_cast<size_t>(kStageCap) / sizeof(SQLWCHAR);
    if (whole > 0 && !fconv_narrow_to_ucs2(encoding, aside, static_cast<size_t>(whole), r.lf,
                                           reinterpret_cast<SQLWCHAR *>(stage), cap, &units)) {
        FailRead(r.stmt, kErrRead);
        return false;
    }
    units = std::min(units, cap - 1);
    st->ttlbuflen = static_cast<SQLLEN>(units * sizeof(SQLWCHAR));
    st->ttlbufused = 0;
    MYLOG(DEBUG3, "convert_lo_clob: ttlbuflen=%ld, ttlbufused=%ld\n", static_cast<long>(st->ttlbuflen),
          static_cast<long>(st->ttlbufused));
    return true;
}

// Staged bytes still to deliver, with a carried tail of a wide read.
SQLLEN Staged(const ClobRead &r)
{
    SQLLEN n = r.st->ttlbuflen - r.st->ttlbufused;
    if (r.wide && r.st->ttlbuf != nullptr)
        n += static_cast<unsigned char>(r.st->ttlbuf[kCarryAt + kCarryMax]);
    return n;
}

// Fills buf with up to room bytes; the bytes delivered, or -1 after a
// failed read (recorded).
SQLLEN FillClob(ClobRead &r, char *buf, SQLLEN room)
{
    GetDataClass *st = r.st;
    SQLLEN copied = 0;
    for (;;) {
        const SQLLEN avail = st->ttlbuflen - st->ttlbufused;
        const char *from = st->ttlbuf + st->ttlbufused;
        SQLLEN take = std::min(avail, room - copied);
        bool cut = false;
        if (r.wide)
            take &= ~static_cast<SQLLEN>(1);
        else if (r.chars)
            take = WholeCharacters(from, avail, room - copied, r.conn->ccsc, st->data_left > 0, &cut);
        if (take > 0) {
            memcpy(buf + copied, from, static_cast<size_t>(take));
            copied += take;
            st->ttlbufused += take;
        }
        // Stop when the buffer is full, when the next character does not
        // fit it, or when nothing more is to come.
        const bool blocked = take < avail && !cut;
        if (copied >= room || blocked || st->data_left <= 0)
            return copied;
        if (!NextChunk(r))
            return -1;
    }
}

}  // namespace

int convert_lo(StatementClass *stmt, const void *value, SQLSMALLINT fCType, SQLPOINTER rgbValue,
               SQLLEN cbValueMax, SQLLEN *pcbValue, int flag, bool isRemoteLargeObject)
{
    ConnectionClass *conn = SC_get_conn(stmt);
    Oid id;
    uint64_t idv = 0;
    if (const int r = TakeId(stmt, value, fCType, false, rgbValue, pcbValue, &id, &idv); r != kReadObject)
        return r;
    // Hexadecimal text takes two digits a byte.
    const int64_t factor = fCType == SQL_C_CHAR ? 2 : 1;

    char *buf = static_cast<char *>(rgbValue);
    const SQLLEN max = buf != nullptr && cbValueMax > 0 ? cbValueMax : 0;
    // Room for the bytes (hexadecimal text: and a terminator).
    const int64_t room = factor == 1 ? max : std::max<SQLLEN>(max - 1, 0) / 2;
    GetDataClass *gd = PieceState(stmt, flag);
    const bool remote = isRemoteLargeObject;

    int64_t total;  // bytes of the object not yet delivered
    int64_t n;
    bool by_fd = true;
    if (gd == nullptr || gd->data_left == DATA_LEFT_UNREAD) {
        // A bound column reads by id in one call when the server can; the
        // length comes first so a cut value reports its full length.
        if (gd == nullptr && HasDirectRead(conn) && lo_has_length_call(conn) && room <= kDirectReadMax) {
            by_fd = false;
            total = lo_length_blob_dblink(conn, id, remote);
            if (total < 0 || total > kBlobMaxLength)
                return Fail(stmt, kErrLength);
            const auto ask = static_cast<int32_t>(std::min(room, total));
            MYLOG(DEBUG3, "lo_directread(%lu)---\n", static_cast<unsigned long>(idv));
            n = ask > 0 ? lo_directread_dblink(conn, id, buf, ask, remote) : 0;
            if (n < 0)
                return Fail(stmt, kErrRead);
        } else {
            if (!StartRead(stmt, conn))
                return Fail(stmt, kErrBegin);
            if (!OpenRead(stmt, conn, id, LO_MODE_READ, remote))
                return FailRead(stmt, kErrOpen);
            total = lo_has_length_call(conn) ? lo_length_blob_dblink(conn, id, remote)
                                             : SeekLength(conn, stmt->lobj_fd, false, remote, true);
            if (total < 0 || total > kBlobMaxLength)
                return FailRead(stmt, kErrLength);
        }
    } else {
        total = gd->data_left;
        if (!GoOnRead(stmt))
            return FCONV_GENERAL_ERROR;
    }
    if (by_fd) {
        n = ReadBlob(stmt, conn, buf, std::min(room, total));
        if (n < 0)
            return FailRead(stmt, kErrRead);
        // The object ended before its length: what was read is all of it.
        if (n < std::min(room, total))
            total = n;
    }
    if (factor == 2 && max > 0)
        OB_bin2hex(buf, buf, static_cast<int>(n), static_cast<size_t>(max));
    stmt->lobj_piece_written = static_cast<SQLLEN>(n * factor);
    const int result = n < total ? FCONV_TRUNCATED : FCONV_OK;
    if (pcbValue != nullptr)
        *pcbValue = static_cast<SQLLEN>(total * factor);
    if (gd != nullptr) {
        gd->data_left = static_cast<SQLLEN>(total - n);
        if (gd->data_left > 0)
            return result;
    }
    bool close_failed = false;
    if (by_fd && !STMT_end_lobj_read(stmt, true, &close_failed))
        return Fail(stmt, close_failed ? kErrClose : kErrCommit);
    return result;
}

int convert_lo_clob(StatementClass *stmt, const void *value, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                    SQLLEN cbValueMax, SQLLEN *pcbValue, int flag, bool isRemoteLargeObject)
{
    ConnectionClass *conn = SC_get_conn(stmt);
    Oid id;
    uint64_t idv = 0;
    if (const int r = TakeId(stmt, value, fCType, true, rgbValue, pcbValue, &id, &idv); r != kReadObject)
        return r;

    const bool wide = fCType == SQL_C_WCHAR;
    char *buf = static_cast<char *>(rgbValue);
    const SQLLEN max = buf != nullptr && cbValueMax > 0 ? cbValueMax : 0;
    GetDataClass *gd = PieceState(stmt, flag);
    LocalStage local;
    GetDataClass *st = gd != nullptr ? gd : &local.g;
    const bool remote = isRemoteLargeObject;

    if (st->data_left == DATA_LEFT_UNREAD) {
        if (!StartRead(stmt, conn))
            return Fail(stmt, kErrBegin);
        MYLOG(DEBUG2, "lob_open(%lu)\n", static_cast<unsigned long>(idv));
        int64_t length;
        if (lo_has_length_call(conn)) {
            length = lo_octet_length_encoding_dblink(conn, id, -1, remote);
        } else {
            if (!OpenRead(stmt, conn, id, kModeClobProbe, remote))
                return FailRead(stmt, kErrOpen);
            length = SeekLength(conn, stmt->lobj_fd, true, remote, false);
            const bool closed = lob_close_dblink(conn, stmt->lobj_fd, remote) >= 0;
            stmt->lobj_fd = -1;
            if (!closed)
                return FailRead(stmt, kErrClose);
        }
        if (length < 0 || length > kClobMaxLength)
            return FailRead(stmt, kErrLength);
        ReleaseStage(st);
        st->ttlbuf = static_cast<char *>(calloc(1, kStageAlloc));
        if (st->ttlbuf == nullptr)
            return FailRead(stmt, kErrMemory);
        st->ttlbuf[kFormAt] = wide ? kFormWide : kFormNarrow;
        st->data_left = static_cast<SQLLEN>(length);
        if (!OpenRead(stmt, conn, id, lo_has_length_call(conn) ? LO_MODE_READ : kModeClobReadOld, remote)) {
            ReleaseStage(st);
            return FailRead(stmt, kErrOpen);
        }
    } else if (st->ttlbuf != nullptr && st->ttlbuf[kFormAt] != (wide ? kFormWide : kFormNarrow)) {
        // What is staged is in the other form: refused, the value given up.
        ReleaseStage(st);
        st->data_left = 0;
        return FailRead(stmt, kErrFormChange);
    } else if (st->data_left > 0 && !GoOnRead(stmt)) {
        return FCONV_GENERAL_ERROR;
    }
    MYLOG(DEBUG3, "lo data left = %ld\n", static_cast<long>(st->data_left));

    // A wide piece keeps its last unit free for a terminator.
    const SQLLEN room = wide ? std::max<SQLLEN>((max & ~static_cast<SQLLEN>(1)) - 2, 0) : max;
    ClobRead r{stmt, conn, st, wide, fCType == SQL_C_CHAR || fCType == SQL_C_DEFAULT,
               conn->connInfo.lf_conversion > 0};
    const SQLLEN copied = FillClob(r, buf, room);
    if (copied < 0) {
        ReleaseStage(st);
        return FCONV_GENERAL_ERROR;
    }
    const SQLLEN left = Staged(r) + st->data_left;
    stmt->lobj_piece_written = copied;
    // The count of a short piece is told by its terminator.
    if (!wide && r.chars && copied < max)
        buf[copied] = '\0';
    if (wide && left == 0 && copied + 1 < max)
        memset(buf + copied, 0, sizeof(SQLWCHAR));
    if (pcbValue != nullptr)
        *pcbValue = wide ? (left > 0 ? kNoTotal : copied) : copied + left;
    const int result = left > 0 ? FCONV_TRUNCATED : FCONV_OK;
    if (gd != nullptr && left > 0)
        return result;
    ReleaseStage(st);
    st->data_left = 0;
    bool close_failed = false;
    if (!STMT_end_lobj_read(stmt, true, &close_failed))
        return Fail(stmt, close_failed ? kErrClose : kErrCommit);
    return result;
}
