// One result of one statement: column descriptions, the row cache filled
// from the server's DataRow messages (or a library-built row list), the
// keyset of an updatable result, the command tag, notice and error text.
//
// The message decoders below are pure functions over a (pointer, length)
// body: no socket, no connection. The row reader and the reply loop call
// them on the bodies SOCK_get_message hands out; tests and fuzz targets call
// them on canned bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "connection/oid.h"
#include "statement/columninfo.h"
#include "statement/tuple.h"
#include "statement/tuplelist.h"

struct ConnectionClass;
struct SOCK_Message;

enum QueryResultCode {
    OBRES_EMPTY_QUERY = 0,
    OBRES_COMMAND_OK = 1,
    OBRES_TUPLES_OK = 2,
    OBRES_COPY_OUT = 3,
    OBRES_COPY_IN = 4,
    OBRES_BAD_RESPONSE = 5,
    OBRES_NONFATAL_ERROR = 6,
    OBRES_FATAL_ERROR = 7,
    OBRES_FIELDS_OK = 8,
    OBRES_END_TUPLES = 9,
    OBRES_INTERNAL_ERROR = 10
};

// Limits of the row reader.
constexpr int64_t QR_TUPLE_BLOCK = 100;           // first cache size, rows
constexpr int32_t QR_MAX_TEXT = 4095;             // error, notice and tag texts
constexpr int32_t QR_MAX_SEVERITY = 127;
constexpr size_t QR_MEMORY_BLOCK_MIN = 16 * 1024;  // value storage blocks grow to ...
constexpr size_t QR_MEMORY_BLOCK_MAX = 1024 * 1024;  // ... this size
constexpr int QR_MAX_NESTED_DESCRIPTIONS = 64;    // descriptions among rows without a tag
// Protocol 2 rows have no length word: a single value is refused above this.
constexpr int32_t QR_MAX_VALUE_LENGTH = 0x40000000;

struct KeySet {
    uint16_t status;
    uint16_t offset;
    uint32_t blocknum;
    Oid oid;
    Oid xmin;
};

struct Rollback {
    int64_t index;
    uint32_t blocknum;
    uint16_t offset;
    Oid xmin;
};

// Value storage of the row cache: bump-allocated blocks freed together.
// Aligned to 8 so that the bytes after it are, on 32-bit builds too.
struct alignas(8) QR_MemBlock {
    QR_MemBlock *next;
    size_t size;
    size_t used;
    // the bytes follow
};

// One value of a decoded DataRow: points into the message body. len -1: NULL.
struct QR_FieldSpan {
    const uint8_t *data;
    int32_t len;
};

struct QResultClass {
    ColumnInfoClass *fields;
    TupleListClass *manual_tuples;
    ConnectionClass *conn;
    char fetch_cursor;
    int64_t serverCursorPos;
    QResultClass *next;
    int64_t num_total_rows;
    int64_t count_backend_allocated;
    int64_t count_keyset_allocated;
    int64_t num_backend_rows;
    int64_t fetch_count;
    int64_t currTuple;
    int64_t base;
    QR_MemBlock *tuple_memory;
    int32_t num_fields;
    int64_t cache_size;
    uint64_t rowset_size;
    int64_t recent_processed_row_count;
    QueryResultCode status;
    char *message;
    char sqlstate[8];
    char *cursor;
    char *command;
    char *notice;
    TupleField *backend_tuples;
    TupleField *tupleField;
    char inTuples;
    char aborted;
    char haskeyset;
    KeySet *keyset;
    uint16_t rb_alloc, rb_count;
    Rollback *rollback;
    uint16_t dl_alloc, dl_count;
    uint64_t *deleted;
    int64_t recent_processed_row_count_ex;
    // The row reader consumed the reply's ReadyForQuery (a reply whose rows
    // end without a CommandComplete): the reply loop must not wait for one.
    char ready_seen;
    int16_t nest_depth;
    int32_t binary_columns;  // description columns in binary format
    // Scratch of the DataRow decoder, one span per description column.
    QR_FieldSpan *spans;
    int32_t spans_alloc;
};

// Whether the result's server cursor is still open. Only the statement's own
// thread opens one; a commit or rollback on another thread drops it under
// the connection's lock (QR_drop_cursor) while the statement's thread may
// look without that lock, which it must not wait for: the name is read and
// dropped atomically there.
inline bool QR_cursor_open(const QResultClass *self) {
    return __atomic_load_n(&self->cursor, __ATOMIC_RELAXED) != nullptr;
}
// Forgets the cursor's name (the server closed the cursor). The caller
// holds the connection's lock.
inline void QR_drop_cursor(QResultClass *self) { free(__atomic_exchange_n(&self->cursor, nullptr, __ATOMIC_RELAXED)); }

QResultClass *QR_Constructor();
// Frees the result and its whole chain (iteratively). Accepts null.
void QR_Destructor(QResultClass *self, bool closeCursor);
bool QR_close(QResultClass *self);
void QR_free_memory(QResultClass *self);
void QR_set_num_fields(QResultClass *self, int32_t new_num_fields);

// Reads a row description and the first block of rows. Protocol 3: desc is
// the RowDescription message already taken from the socket; protocol 2:
// null (read here). With conn null the description is read from the
// result's own connection (or desc) and dropped. True on success.
bool QR_fetch_tuples(QResultClass *self, ConnectionClass *conn, const char *cursor,
                     const SOCK_Message *desc);
// 1 a row is current; 100 a block was read to its CommandComplete; -1 end of
// data (OBRES_END_TUPLES); 0 error (status and message set).
int QR_next_tuple(QResultClass *self, bool isUseSSC);
// Protocol 2: reads one DataRow ('D' text, 'B' binary) from the socket.
bool QR_read_tuple(QResultClass *self, bool binary);
// Protocol 3: stores one DataRow body.
bool QR_read_tuple3(QResultClass *self, const SOCK_Message *msg);

void QR_set_display_size(QResultClass *self, int32_t field, int32_t len);
bool QR_set_key_set(QResultClass *self, KeySet *keyset, int32_t field, const uint8_t *buffer,
                    int32_t len);
KeySet *QR_get_key_set(QResultClass *self);
bool QR_field_is_keyset(const QResultClass *self, int32_t field);
bool QR_field_format_is(const QResultClass *self, int32_t field, int16_t type);
// One field of the slot after the last cached row: a NUL-terminated copy of
// len bytes in the result's value storage, or NULL when value is null.
bool QR_set_current_tuple(QResultClass *self, int32_t field, int32_t len, const void *value);
TupleField *QR_get_current_tuple(QResultClass *self);

// size bytes (8-aligned) from the result's value storage, freed with the
// cache; null when memory runs out. Not zero-filled.
void *QR_get_tuple_memory(QResultClass *self, size_t size);
void QR_free_tuple_memory(QResultClass *self);

void QR_set_message(QResultClass *self, const char *msg, int label);
void QR_set_message3(QResultClass *self, const char *sqlstate, const char *msg);
void QR_set_notice(QResultClass *self, const char *msg);
void QR_set_notice3(QResultClass *self, const char *sqlstate, const char *msg);
void QR_set_command(QResultClass *self, const char *msg);
// Maps a server SQLSTATE to the interface's, in place (first 5 characters).
void fn_convert_state(char *sqlstate);

inline void QR_set_cache_size(QResultClass *self, int64_t n) { self->cache_size = n; }
inline void QR_set_rowset_size(QResultClass *self, uint64_t n) { self->rowset_size = n; }
inline void QR_inc_base(QResultClass *self, int64_t n) { self->base += n; }
void QR_set_position(QResultClass *self, int64_t pos);

// ---- pure decoders ----

enum QR_ParseStatus {
    QR_PARSE_OK = 0,
    QR_PARSE_TRUNCATED = 1,     // a field runs past the end of the body
    QR_PARSE_BAD_LENGTH = 2,    // a value length below -1
    QR_PARSE_TRAILING = 3,      // bytes after the last field
    QR_PARSE_BAD_COUNT = 4      // a negative column count in the description
};

// Decodes a protocol-3 DataRow body into nfields spans (the description's
// count governs; the row's own count word is not used). Every length is
// checked against the body; *total (may be null) receives the storage the
// row's values need with their terminators: the sum of len + 1 over its
// non-NULL values.
QR_ParseStatus QR_parse_data_row(const uint8_t *body, size_t len, int32_t nfields,
                                 QR_FieldSpan *spans, size_t *total);

// Fields of an ErrorResponse or NoticeResponse. message and where point
// into the body (not NUL-terminated within the lengths given).
struct QR_ErrorFields {
    char sqlstate[8];     // 'C', cut to the caller's limit
    char severity[QR_MAX_SEVERITY + 1];  // 'S', cut
    const char *message;  // 'M'
    size_t message_len;   // at most QR_MAX_TEXT
    const char *where;    // 'W'
    size_t where_len;     // at most QR_MAX_TEXT
};

// Decodes an ErrorResponse/NoticeResponse body: fields (type byte, string)
// until a 0 byte that must end the body. sqlstate_max: 6 for errors, 5 for
// notices. Unknown field types are skipped.
QR_ParseStatus QR_parse_error_fields(const uint8_t *body, size_t len, int sqlstate_max,
                                     QR_ErrorFields *out);

// Composes the diagnostic text "message" or "message\nwhere" into out
// (QR_MAX_TEXT + 1 bytes), cutting the where text to fit. Returns true when
// something was cut.
bool QR_compose_error_text(const QR_ErrorFields *f, char *out);

// Binary value of a column of type typid into dst (len bytes in host
// order). False when len does not match the type's width. Types without a
// binary form here are copied as they are.
bool QR_convert_binary(uint32_t typid, int oid_bits, int xid_bits, const uint8_t *src,
                       int32_t len, uint8_t *dst);

// The SQLSTATE map: 88 pairs of (server code, interface code).
struct QR_StatePair {
    const char *from;
    const char *to;
};
extern const QR_StatePair convert_state[88];
