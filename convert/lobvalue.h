// Whole large-object values: an object read into one buffer of its final
// size, and a new object written from the caller's buffer. Both move the
// value in slices (LO_SLICE) straight between the
// caller's memory and the server, and run in a transaction of their own
// when none is open, ended on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/oid.h"

struct ConnectionClass;

// Reads object `id` (a CLOB when clob, else a BLOB) whole into a new buffer
// (*out, freed by the caller) of its length in bytes plus a terminating NUL;
// *len is the length. -1 when the object cannot be read, is shorter than its
// length or is longer than `limit` bytes (*out untouched).
int lo_read_whole(ConnectionClass *conn, Oid id, bool clob, int64_t limit, char **out, int64_t *len);

// Creates a new object (CLOB when clob, else BLOB) holding the n bytes at
// buf and gives its id in *id. -1 when it cannot: nothing is left behind
// (the object is removed, with the transaction begun for it).
int lo_create_whole(ConnectionClass *conn, bool clob, const char *buf, int64_t n, Oid *id);

// Advice for the buffer of a large value (n bytes at p, from malloc): the
// kernel may back it with huge pages, so that filling it costs a page fault
// per 2 MiB rather than per 4 KiB. Nothing for a small buffer, or where the
// system has no such advice; what the buffer holds is unchanged.
void lo_advise_large_buffer(void *p, size_t n);
