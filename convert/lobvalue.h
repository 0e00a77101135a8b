// Whole large-object values: an object read into one buffer of its final
// size, and a new object written from the caller's buffer. Both move the
// value in slices of at most LO_VALUE_SLICE bytes straight between the
// caller's memory and the server, and run in a transaction of their own
// when none is open, ended on every path.
#pragma once

#include <cstdint>

#include "connection/oid.h"

struct ConnectionClass;

// 1 MiB: against 16 MiB, the server (and any relay in between) starts on a
// slice sooner and holds less of the value at once; the round trips added are
// few against the time moving the bytes.
constexpr int64_t LO_VALUE_SLICE = 1024 * 1024;

// Reads object `id` whole into a new buffer (*out, freed by the caller) of
// its length plus a terminating NUL; *len is the length. -1 when the object
// cannot be read or is longer than `limit` bytes (*out untouched).
int lo_read_whole(ConnectionClass *conn, Oid id, int64_t limit, char **out, int64_t *len);

// Creates a new object (CLOB when clob, else BLOB) holding the n bytes at
// buf and gives its id in *id. -1 when it cannot: nothing is left behind
// (the object is removed, with the transaction begun for it).
int lo_create_whole(ConnectionClass *conn, bool clob, const char *buf, int64_t n, Oid *id);
