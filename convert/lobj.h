// Large objects through server functions called over the fast path: each
// operation builds the arguments of one function, calls it by its fixed
// identifier (DBC_send_function) and turns the reply into its result.
//
// A failed call returns the operation's failure value (-1, Oid 0, or 0 for
// lo_begin_duration) and leaves the reason on the connection (DBC_send_function
// records it: 8911, 8931, 65000, 65001, 65002); these operations add none.
// A NULL reply, a reply wider than the result, or one longer than the
// caller's buffer is a failure.
//
// The _dblink forms reach objects of a remote database through their own
// function identifiers when isRemote is set; the plain forms call them with
// it clear. Each call takes and releases the connection's lock; a sequence of
// calls is not atomic.
#pragma once

#include <cstdint>

#include "connection/oid.h"

struct ConnectionClass;

// Function identifiers: local, and remote where there is one.
enum LO_FunctionId : uint32_t {
    LO_FN_OPEN = 952,
    LO_FN_CLOSE = 953,
    LO_FN_READ = 954,
    LO_FN_WRITE = 955,
    LO_FN_LSEEK = 956,
    LO_FN_CREAT = 957,
    LO_FN_TELL = 958,
    LO_FN_UNLINK = 964,
    LO_FN_TRIM = 1004,
    LO_FN_OID_TO_BLOB = 8726,
    LO_FN_OID_TO_CLOB = 8727,
    LO_FN_BEGIN_DURATION = 8729,
    LO_FN_END_DURATION = 8730,
    LO_FN_CREAT_TEMP = 8731,
    LO_FN_DIRECTREAD = 8750,
    LO_FN_LENGTH = 8763,
    LO_FN_OCTET_LENGTH_ENCODING = 9103,
    LO_FN_REMOTE_OPEN = 8820,
    LO_FN_REMOTE_READ_CLOB = 8821,
    LO_FN_REMOTE_READ_BLOB = 8822,
    LO_FN_REMOTE_CLOSE = 8823,
    LO_FN_REMOTE_LSEEK_BLOB = 8824,
    LO_FN_REMOTE_TELL_BLOB = 8825,
    LO_FN_REMOTE_DIRECTREAD = 8826,
    LO_FN_REMOTE_LENGTH = 8827,
    LO_FN_REMOTE_LSEEK_CLOB = 8828,
    LO_FN_REMOTE_TELL_CLOB = 8829,
    LO_FN_REMOTE_OCTET_LENGTH_ENCODING = 8830
};

// Mode bits of lob_open.
constexpr int32_t LO_MODE_WRITE = 0x20000;
constexpr int32_t LO_MODE_READ = 0x40000;
constexpr int32_t LO_MODE_READ_WRITE = 0x60000;
constexpr int32_t LO_MODE_RELEASE_LOCK = 0x10000;  // added by lob_open where the server knows it

// lo_write_* length meaning "up to the terminating NUL".
constexpr int32_t LO_NTS = -3;

// One call carries a 32-bit length and the server builds each answer whole
// in its memory: values longer than this move in slices of this size. 1 MiB
// against 16 MiB: the server (and any relay in between) starts on a slice
// sooner and holds less of the value at once; the round trips added are few
// against the time moving the bytes.
constexpr int32_t LO_SLICE = 1024 * 1024;

// A descriptor, or -1.
int32_t lob_open(ConnectionClass *conn, Oid lobjId, int32_t mode);
int32_t lob_open_dblink(ConnectionClass *conn, Oid lobjId, int32_t mode, bool isRemote);
// The server function's result, or -1.
int32_t lob_close(ConnectionClass *conn, int32_t fd);
int32_t lob_close_dblink(ConnectionClass *conn, int32_t fd, bool isRemote);

// Up to len bytes at the current position into buf (which holds len bytes):
// the number read, or -1.
int32_t lo_read_blob(ConnectionClass *conn, int32_t fd, void *buf, int32_t len);
int32_t lo_read_blob_dblink(ConnectionClass *conn, int32_t fd, void *buf, int32_t len, bool isRemote);
int32_t lo_read_clob(ConnectionClass *conn, int32_t fd, void *buf, int32_t len);
int32_t lo_read_clob_dblink(ConnectionClass *conn, int32_t fd, void *buf, int32_t len, bool isRemote);

// len bytes of buf (LO_NTS: up to its NUL) at the current position: the
// server's count, -1; a length of 0 or less sends nothing and gives 0.
int32_t lo_write_blob(ConnectionClass *conn, int32_t fd, const void *buf, int32_t len);
int32_t lo_write_clob(ConnectionClass *conn, int32_t fd, const void *buf, int32_t len);

// The n bytes at buf written at the current position in slices (clob: by
// the character object's call). False at the first call that failed or
// whose count differs from its slice's; what was written before stays.
bool lo_write_all(ConnectionClass *conn, int32_t fd, bool clob, const void *buf, int64_t n);

// Up to n bytes from the current position into buf (which holds n bytes)
// in slices: the number read, fewer when the object ends first, or -1 when
// a call failed.
int64_t lo_read_all(ConnectionClass *conn, int32_t fd, bool clob, void *buf, int64_t n, bool isRemote = false);

// whence is the server function's seek origin (0 the start, 2 the end).
// The new position, or -1.
int32_t lo_lseek_blob(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence);
int32_t lo_lseek_blob_dblink(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence,
                             bool isRemote);
int32_t lo_lseek_clob(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence);
int32_t lo_lseek_clob_dblink(ConnectionClass *conn, int32_t fd, int32_t offset, int32_t whence,
                             bool isRemote);

// The current position, or -1.
int32_t lo_tell_blob(ConnectionClass *conn, int32_t fd);
int32_t lo_tell_blob_dblink(ConnectionClass *conn, int32_t fd, bool isRemote);
int32_t lo_tell_clob(ConnectionClass *conn, int32_t fd);
int32_t lo_tell_clob_dblink(ConnectionClass *conn, int32_t fd, bool isRemote);

// A new object: servers from 6.1 are told its kind (mode is not sent),
// older ones get mode. Its id in the connection's width, or Oid 0.
Oid lo_creat_blob(ConnectionClass *conn, int32_t mode);
Oid lo_creat_clob(ConnectionClass *conn, int32_t mode);
// A temporary object living for duration (servers from 7.1.2; older: Oid 0
// without a call). mode is not sent.
Oid lo_creat_blob_temp(ConnectionClass *conn, int32_t mode, int32_t duration);
Oid lo_creat_clob_temp(ConnectionClass *conn, int32_t mode, int32_t duration);

// The server function's result, or -1.
int32_t lob_unlink(ConnectionClass *conn, Oid lobjId);
int32_t lo_trim_blob(ConnectionClass *conn, int32_t fd, int32_t len);
int32_t lo_trim_clob(ConnectionClass *conn, int32_t fd, int32_t len);

// Up to len bytes of an object from its start, without a descriptor: the
// number read, or -1.
int32_t lo_directread(ConnectionClass *conn, Oid lobjId, void *buf, int32_t len);
int32_t lo_directread_dblink(ConnectionClass *conn, Oid lobjId, void *buf, int32_t len,
                             bool isRemoteLargeObject);

// The server tells an object's length by its id (lo_length_blob,
// lo_octet_length_encoding) in one call.
bool lo_has_length_call(const ConnectionClass *conn);
// The object's length, or -1.
int32_t lo_length_blob(ConnectionClass *conn, Oid lobjId);
int32_t lo_length_blob_dblink(ConnectionClass *conn, Oid lobjId, bool isRemoteLargeObject);
// The object's length in bytes of the encoding mode names, or -1.
int32_t lo_octet_length_encoding(ConnectionClass *conn, Oid lobjId, int32_t mode);
int32_t lo_octet_length_encoding_dblink(ConnectionClass *conn, Oid lobjId, int32_t mode,
                                        bool isRemoteLargeObject);

// A typed object id (type 1 BLOB, 2 CLOB) for id, on servers from 7.1.2;
// otherwise, and when the call fails, id itself in the connection's width.
Oid lo_oid_to_lob(ConnectionClass *conn, uint64_t id, int type);

// A duration id, or 0.
uint16_t lo_begin_duration(ConnectionClass *conn, int32_t parent);
// The server function's result, or -1.
int32_t lo_end_duration(ConnectionClass *conn, int32_t duration);
