// Large-object operations over fast-path function calls.
#include "convert/lobj.h"

#include <algorithm>
#include <cstring>

#include "connection/connection.h"
#include "connection/extended.h"

namespace {

// Packs typed arguments into LO_ARG arrays, sends them with DBC_send_function and turns the reply
// into a number, an object id or bytes in the caller's buffer. Public functions pick the local or
// remote identifier and hand over to the small helpers at the top, which hold the argument layouts
// and failure values. Object ids and function identifiers travel as 4 or 8 bytes depending on the
// connection's oid_bits, so that width runs through both the arguments and the replies. Descriptor
// work follows the order open, then read, write, seek or tell, then close; the position between
// those calls is not kept here.
int16_t oid_width(const ConnectionClass *conn) { return conn && conn->oid_bits == 64 ? 8 : 4; }

// The function identifier is itself sent as an object id, so it must have the connection's width,
// not a fixed 4 bytes.
Oid fn(const ConnectionClass *conn, uint32_t id) { return CreateOid(oid_width(conn), id); }

LO_ARG int4(int32_t v) {
    LO_ARG a{};
    a.isint = 1;
    a.len = 4;
    a.u.integer = v;
    return a;
}

// The width comes from the id's own len, not from the connection. In the 4-byte case the cast to
// signed keeps the same 32 bits: id 4294967295 is carried as -1.
LO_ARG id_arg(const Oid &o) {
    LO_ARG a{};
    a.isint = 1;
    if (o.len == 4) {
        a.len = 4;
        a.u.integer = (int32_t)o.u.u4;
    } else {
        a.len = 8;
        a.u.int8 = o.u.u8;
    }
    return a;
}

// For id-typed parameters given as a plain number; going through CreateOid makes the argument
// follow the connection's width, where int4 would stay at 4 bytes.
LO_ARG wide_int(const ConnectionClass *conn, uint64_t v) { return id_arg(CreateOid(oid_width(conn), v)); }

// The argument keeps the pointer and makes no copy, so p must stay valid until the call has been
// sent.
LO_ARG bytes(const void *p, int32_t n) {
    LO_ARG a{};
    a.isint = 0;
    a.len = n;
    a.u.ptr = p;
    return a;
}

// An integer result of 2 or 4 bytes; false when the call failed.
bool call_int(ConnectionClass *conn, uint32_t id, const LO_ARG *args, int32_t nargs, int32_t *out) {
    int32_t value = 0, len = 0;
    // out is written only after a successful call, so a caller's preset value survives a failure.
    if (!DBC_send_function(conn, fn(conn, id), &value, (int32_t)sizeof value, &len, 1, args, nargs))
        return false;
    *out = value;
    return true;
}

// A server function that itself answers -1 looks the same to the caller as a failed call.
int32_t int_or_fail(ConnectionClass *conn, uint32_t id, const LO_ARG *args, int32_t nargs) {
    int32_t v = -1;
    return call_int(conn, id, args, nargs, &v) ? v : -1;
}

// An object id of the connection's width; false when the call failed or the
// reply had another width.
bool call_oid(ConnectionClass *conn, uint32_t id, const LO_ARG *args, int32_t nargs, Oid *out) {
    unsigned char buf[8];
    int32_t len = 0;
    if (!DBC_send_function(conn, fn(conn, id), buf, (int32_t)sizeof buf, &len, 1, args, nargs))
        return false;
    const int16_t width = oid_width(conn);
    // The reply length must match the connection's width exactly; an 8-byte id on a 32-bit
    // connection is refused rather than cut. memcpy is used because buf has no alignment guarantee
    // for an integer.
    if (len == 8 && width == 8) {
        int64_t v;
        memcpy(&v, buf, 8);
        *out = CreateOid(8, (uint64_t)v);
        return true;
    }
    if (len == 4 && width == 4) {
        // The value passes through uint32_t before it is widened, so a high id is not
        // sign-extended: the bytes of 4294967295 read as -1, and come out as 4294967295 again
        // instead of a 64-bit value with all bits set.
        int32_t v;
        memcpy(&v, buf, 4);
        *out = CreateOid(4, (uint32_t)v);
        return true;
    }
    // The call itself succeeded at this point, so the mismatch has to be recorded here for the
    // caller's failure value to have a reason.
    DBC_set_fullerror(conn, DBC_ERR_EXTENDED_INPUT, "Function result of an unexpected width (send_function)",
                      "HY000");
    return false;
}

// Bytes into buf (len bytes of room): the count, or -1.
int32_t call_bytes(ConnectionClass *conn, uint32_t id, const LO_ARG *args, int32_t nargs, void *buf,
                   int32_t len) {
    int32_t got = 0;
    // len is the room in buf, passed as the reply limit. A count of 0 is a valid answer, distinct
    // from -1.
    if (!DBC_send_function(conn, fn(conn, id), buf, len, &got, 0, args, nargs)) return -1;
    return got;
}

bool version_ge(const ConnectionClass *c, int ma, int mi, int pa) { return DBC_version_ge(c, ma, mi, pa); }

// Servers that know the lock-release bit of lob_open: 6.1.1, and 6.1.3 on.
bool knows_release_lock(const ConnectionClass *c) {
    // Within 6.1 the patch number decides: 0 and 2 are excluded, 1 and 3 upwards accepted. Other
    // releases fall to the plain comparison, so 6.0 fails and 6.2 passes.
    if (c->ob_version_major == 6 && c->ob_version_minor == 1)
        return c->ob_version_patchno == 1 || c->ob_version_patchno > 2;
    return version_ge(c, 6, 1, 0);
}

// The argument list depends on the server: from 6.1.0 a zero id and a one-character kind, before
// that the mode alone. kind is sent with length 1, without its terminator. A null connection gives
// Oid 0 of width 4.
Oid creat(ConnectionClass *conn, int32_t mode, const char *kind) {
    Oid id = CreateOid(oid_width(conn), 0);
    if (!conn) return id;
    if (version_ge(conn, 6, 1, 0)) {
        const LO_ARG args[] = {wide_int(conn, 0), bytes(kind, 1)};
        if (!call_oid(conn, LO_FN_CREAT, args, 2, &id)) id = CreateOid(oid_width(conn), 0);
    } else {
        const LO_ARG args[] = {int4(mode)};
        if (!call_oid(conn, LO_FN_CREAT, args, 1, &id)) id = CreateOid(oid_width(conn), 0);
    }
    return id;
}

Oid creat_temp(ConnectionClass *conn, const char *kind, int32_t duration) {
    Oid id = CreateOid(oid_width(conn), 0);
    // The version is tested before anything is sent, so an older server gives Oid 0 with no error
    // recorded by this function.
    if (!conn || !version_ge(conn, 7, 1, 2)) return id;
    const LO_ARG args[] = {wide_int(conn, 0), bytes(kind, 1), int4(duration)};
    if (!call_oid(conn, LO_FN_CREAT_TEMP, args, 3, &id)) id = CreateOid(oid_width(conn), 0);
    return id;
}

int32_t write(ConnectionClass *conn, int32_t fd, const void *buf, int32_t len) {
    // Only LO_NTS asks for strlen; other negative lengths fall through to the zero result below. A
    // null buf counts as empty, and a string longer than INT32_MAX is cut to that length.
    if (len == LO_NTS) {
        const size_t n = buf ? strlen(static_cast<const char *>(buf)) : 0;
        len = n > (size_t)INT32_MAX ? INT32_MAX : (int32_t)n;
    }
    if (len <= 0) return 0;
    const LO_ARG args[] = {int4(fd), bytes(buf, len)};
    return int_or_fail(conn, LO_FN_WRITE, args, 2);
}

int32_t lseek(ConnectionClass *conn, uint32_t id, int32_t fd, int32_t offset, int32_t whence) {
    const LO_ARG args[] = {int4(fd), int4(offset), int4(whence)};
    return int_or_fail(conn, id, args, 3);
}

int32_t one_int(ConnectionClass *conn, uint32_t id, int32_t v) {
    const LO_ARG args[] = {int4(v)};
    return int_or_fail(conn, id, args, 1);
}

// len is used twice: as the amount asked of the server and as the room in buf, so the two cannot
// disagree.
int32_t read(ConnectionClass *conn, uint32_t id, int32_t fd, void *buf, int32_t len) {
    const LO_ARG args[] = {int4(fd), int4(len)};
    return call_bytes(conn, id, args, 2, buf, len);
}

}  // namespace

int32_t lob_open(ConnectionClass *conn, Oid lobjId, int32_t mode) {
    return lob_open_dblink(conn, lobjId, mode, false);
}

int32_t lob_open_dblink(ConnectionClass *conn, Oid lobjId, int32_t mode, bool isRemote) {
    if (!conn) return -1;
    // The bit is added, not OR-ed, so mode must arrive without it: LO_MODE_READ 0x40000 becomes
    // 0x50000, but 0x50000 would become 0x60000, which is LO_MODE_READ_WRITE. Both the server
    // version and the connection setting must allow it, for remote opens as well.
    if (knows_release_lock(conn) && conn->connInfo.release_lo_lock == 1) mode += LO_MODE_RELEASE_LOCK;
    const LO_ARG args[] = {id_arg(lobjId), int4(mode)};
    return int_or_fail(conn, isRemote ? LO_FN_REMOTE_OPEN : LO_FN_OPEN, args, 2);
}

int32_t lob_close(ConnectionClass *conn, int32_t fd) { return lob_close_dblink(conn, fd, false); }

int32_t lob_close_dblink(ConnectionClass *conn, int32_t fd, bool isRemote) {
    return one_int(conn, isRemote ? LO_FN_REMOTE_CLOSE : LO_FN_CLOSE, fd);
}

int32_t lo_read_blob(ConnectionClass *conn, int32_t fd, void *buf, int32_t len) {
    return lo_read_blob_dblink(conn, fd, buf, len, false);
}

// Local BLOB and CLOB reads share one server function; the two kinds have separate identifiers
// only for remote objects.
int32_t lo_read_blob_dblink(ConnectionClass *conn, int32_t fd, void *buf, int32_t len, bool isRemote) {
    return read(conn, isRemote ? LO_FN_REMOTE_READ_BLOB : LO_FN_READ, fd, buf, len);
}

int32_t lo_read_clob(ConnectionClass *conn, int32_t fd, void *buf, int32_t len) {
    return lo_read_clob_dblink(conn, fd, buf, len, false);
}

int32_t lo_read_clob_dblink(ConnectionClass *conn, int32_t fd, void *buf, int32_t len, bool isRemote) {
    return read(conn, isRemote ? LO_FN_REMOTE_READ_CLOB : LO_FN_READ, fd, buf, len);
}

int32_t lo_write_blob(ConnectionClass *conn, int32_t fd, const void *buf, int32_t len) {
    return write(conn, fd, buf, len);
}

int32_t lo_write_clob(ConnectionClass *conn, int32_t fd, const void *buf, int32_t len) {
    return write(conn, fd, buf, len);
}

bool lo_write_all(ConnectionClass *conn, int32_t fd, bool clob, const void *buf, int64_t n) {
    const char *p = static_cast<const char *>(buf);
    // With n of 0 or less the loop does not run and the result is true. 2.5 MiB goes out as slices
    // of 1048576, 1048576 and 524288 bytes.
    for (int64_t done = 0; done < n;) {
        const int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, LO_SLICE));
        const int32_t w = clob ? lo_write_clob(conn, fd, p + done, part) : lo_write_blob(conn, fd, p + done, part);
        // A short count stops the loop at once, because continuing from p + done + part would
        // leave a gap in the object.
        if (w != part) return false;
        done += part;
    }
    return true;
}

int64_t lo_read_all(ConnectionClass *conn, int32_t fd, bool clob, void *buf, int64_t n, bool isRemote) {
    char *p = static_cast<char *>(buf);
    int64_t done = 0;
    while (done < n) {
        const int32_t part = static_cast<int32_t>(std::min<int64_t>(n - done, LO_SLICE));
        const int32_t r = clob ? lo_read_clob_dblink(conn, fd, p + done, part, isRemote)
                               : lo_read_blob_dblink(conn, fd, p + done, part, isRemote);
        // Bytes of earlier slices are already in buf, but their count is lost to the caller.
        if (r < 0) return -1;
        done += r;
        // A short slice is taken as the end of the object. If a 2 MiB object is read with n of 3
        // MiB, the first two slices are full and the third returns 0, which ends the loop with 2
        // MiB.
        if (r < part) break;
    }
    return done;
}

int32_t lo_lseek_blob(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence) {
    return lo_lseek_blob_dblink(conn, fd, offset, whence, false);
}

// offset and the returned position are 32-bit, so one seek cannot name a position beyond
// INT32_MAX.
int32_t lo_lseek_blob_dblink(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence,
                             bool isRemote) {
    return lseek(conn, isRemote ? LO_FN_REMOTE_LSEEK_BLOB : LO_FN_LSEEK, fd, offset, whence);
}

int32_t lo_lseek_clob(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence) {
    return lo_lseek_clob_dblink(conn, fd, offset, whence, false);
}

int32_t lo_lseek_clob_dblink(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence,
                             bool isRemote) {
    return lseek(conn, isRemote ? LO_FN_REMOTE_LSEEK_CLOB : LO_FN_LSEEK, fd, offset, whence);
}

int32_t lo_tell_blob(ConnectionClass *conn, int32_t fd) { return lo_tell_blob_dblink(conn, fd, false); }

int32_t lo_tell_blob_dblink(ConnectionClass *conn, int32_t fd, bool isRemote) {
    return one_int(conn, isRemote ? LO_FN_REMOTE_TELL_BLOB : LO_FN_TELL, fd);
}

int32_t lo_tell_clob(ConnectionClass *conn, int32_t fd) { return lo_tell_clob_dblink(conn, fd, false); }

int32_t lo_tell_clob_dblink(ConnectionClass *conn, int32_t fd, bool isRemote) {
    return one_int(conn, isRemote ? LO_FN_REMOTE_TELL_CLOB : LO_FN_TELL, fd);
}

Oid lo_creat_blob(ConnectionClass *conn, int32_t mode) { return creat(conn, mode, "b"); }

Oid lo_creat_clob(ConnectionClass *conn, int32_t mode) { return creat(conn, mode, "c"); }

Oid lo_creat_blob_temp(ConnectionClass *conn, int32_t mode, int32_t duration) {
    return creat_temp(conn, "b", duration);
}

Oid lo_creat_clob_temp(ConnectionClass *conn, int32_t mode, int32_t duration) {
    return creat_temp(conn, "c", duration);
}

int32_t lob_unlink(ConnectionClass *conn, Oid lobjId) {
    const LO_ARG args[] = {id_arg(lobjId)};
    return int_or_fail(conn, LO_FN_UNLINK, args, 1);
}

int32_t lo_trim_blob(ConnectionClass *conn, int32_t fd, int32_t len) {
    const LO_ARG args[] = {int4(fd), int4(len)};
    return int_or_fail(conn, LO_FN_TRIM, args, 2);
}

// Both kinds are trimmed by the same server function, so the call is simply passed on.
int32_t lo_trim_clob(ConnectionClass *conn, int32_t fd, int32_t len) { return lo_trim_blob(conn, fd, len); }

int32_t lo_directread(ConnectionClass *conn, Oid lobjId, void *buf, int32_t len) {
    return lo_directread_dblink(conn, lobjId, buf, len, false);
}

int32_t lo_directread_dblink(ConnectionClass *conn, Oid lobjId, void *buf, int32_t len,
                             bool isRemoteLargeObject) {
    const LO_ARG args[] = {id_arg(lobjId), int4(len)};
    return call_bytes(conn, isRemoteLargeObject ? LO_FN_REMOTE_DIRECTREAD : LO_FN_DIRECTREAD, args, 2,
                      buf, len);
}

// The length functions below do not test the version themselves; this is the test to make before
// calling them.
bool lo_has_length_call(const ConnectionClass *conn) { return conn && DBC_version_ge(conn, 6, 1, 0); }

int32_t lo_length_blob(ConnectionClass *conn, Oid lobjId) {
    return lo_length_blob_dblink(conn, lobjId, false);
}

int32_t lo_length_blob_dblink(ConnectionClass *conn, Oid lobjId, bool isRemoteLargeObject) {
    const LO_ARG args[] = {id_arg(lobjId)};
    return int_or_fail(conn, isRemoteLargeObject ? LO_FN_REMOTE_LENGTH : LO_FN_LENGTH, args, 1);
}

int32_t lo_octet_length_encoding(ConnectionClass *conn, Oid lobjId, int32_t mode) {
    return lo_octet_length_encoding_dblink(conn, lobjId, mode, false);
}

int32_t lo_octet_length_encoding_dblink(ConnectionClass *conn, Oid lobjId, int32_t mode,
                                        bool isRemoteLargeObject) {
    const LO_ARG args[] = {id_arg(lobjId), int4(mode)};
    return int_or_fail(conn,
                       isRemoteLargeObject ? LO_FN_REMOTE_OCTET_LENGTH_ENCODING
                                           : LO_FN_OCTET_LENGTH_ENCODING,
                       args, 2);
}

Oid lo_oid_to_lob(ConnectionClass *conn, uint64_t id, int type) {
    // Prepared first because it is the answer for each fallback: no connection, an older server, a
    // type other than 1 or 2, or a failed call. The caller therefore cannot tell from the result
    // whether a conversion took place.
    const Oid same = CreateOid(oid_width(conn), id);
    if (!conn || !version_ge(conn, 7, 1, 2) || (type != 1 && type != 2)) return same;
    const LO_ARG args[] = {wide_int(conn, id)};
    Oid out;
    if (!call_oid(conn, type == 1 ? LO_FN_OID_TO_BLOB : LO_FN_OID_TO_CLOB, args, 1, &out)) return same;
    return out;
}

uint16_t lo_begin_duration(ConnectionClass *conn, int32_t parent) {
    const LO_ARG args[] = {int4(parent)};
    int32_t v = 0;
    // call_int is used directly because failure here is 0; the -1 of int_or_fail would turn into
    // 65535 in the 16-bit result and pass for a duration id.
    if (!call_int(conn, LO_FN_BEGIN_DURATION, args, 1, &v)) return 0;
    return (uint16_t)v;
}

int32_t lo_end_duration(ConnectionClass *conn, int32_t duration) {
    return one_int(conn, LO_FN_END_DURATION, duration);
}
