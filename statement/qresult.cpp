// Query results: the row cache, the row reader and the message decoders.
#include "statement/qresult.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/socket.h"
#include "connection/query.h"
#include "connection/reply.h"
#include "convert/otypes.h"

// Holds what a query returns: rows are read from the connection's reply into a growable array of
// slots, with their values in a chain of memory blocks. QR_fetch_tuples takes the row description,
// sizes the cache and starts QR_next_tuple, which hands out cached rows, reads the rows of a reply
// in progress or refills from a server cursor. Protocol 3 rows are parsed whole from a message,
// protocol 2 rows field by field from the socket. Counters in the result (base, fetch_count,
// num_backend_rows, inTuples) tie these steps together, and this table maps server SQLSTATEs to
// the ones reported.
const QR_StatePair convert_state[88] = {
    {"ADV22", "22001"}, {"ADW02", "22007"}, {"NS004", "3F000"}, {"37000", "42000"},
    {"HY092", "42S22"}, {"00000", "00000"}, {"01000", "01000"}, {"01003", "01003"},
    {"01004", "01004"}, {"08001", "08001"}, {"08003", "08003"}, {"08004", "08004"},
    {"08007", "08007"}, {"21S01", "21S01"}, {"21S02", "21S02"}, {"22001", "22001"},
    {"22002", "22002"}, {"22003", "22003"}, {"22007", "22007"}, {"22008", "22008"},
    {"22012", "22012"}, {"22015", "22015"}, {"22018", "22018"}, {"22019", "22019"},
    {"22025", "22025"}, {"22026", "22026"}, {"22P02", "22018"}, {"23000", "23000"},
    {"23001", "23000"}, {"23502", "23000"}, {"23503", "23000"}, {"23505", "23000"},
    {"23514", "23000"}, {"24000", "24000"}, {"25000", "25000"}, {"25001", "25S02"},
    {"25002", "25000"}, {"25003", "25000"}, {"25004", "25000"}, {"25005", "25000"},
    {"25006", "25000"}, {"25007", "25000"}, {"25008", "25000"}, {"25P01", "00000"},
    {"25P02", "25S03"}, {"28000", "28000"}, {"34000", "34000"}, {"3D000", "3D000"},
    {"3F000", "3F000"}, {"40001", "40001"}, {"40002", "40002"}, {"40003", "40003"},
    {"42000", "42000"}, {"42501", "42000"}, {"42601", "42000"}, {"42602", "42000"},
    {"42611", "42000"}, {"42701", "42S21"}, {"42702", "42000"}, {"42703", "42S22"},
    {"42712", "42000"}, {"42723", "42000"}, {"42725", "42000"}, {"42803", "42000"},
    {"42804", "42000"}, {"42830", "42000"}, {"42846", "42000"}, {"42883", "42000"},
    {"42939", "42000"}, {"42S11", "42S11"}, {"42S12", "42S12"}, {"42P01", "42S02"},
    {"42P02", "42000"}, {"42P03", "42000"}, {"42P04", "42000"}, {"42P05", "42000"},
    {"42P06", "42000"}, {"42P07", "42S01"}, {"42P08", "42000"}, {"42P09", "42000"},
    {"42P11", "42000"}, {"42P12", "42000"}, {"42P13", "42000"}, {"42P14", "42000"},
    {"42P15", "42000"}, {"42P17", "42000"}, {"42P18", "42000"}, {"44000", "44000"}
};

namespace {

// These texts go to the result's message, except kErrProtocol: protocol_error records that one on
// the socket, while the result itself says kErrReadTuple.
constexpr const char *kErrFieldInfo = "Error reading field information";
constexpr const char *kErrTupleCache = "Could not get memory for tuple cache.";
constexpr const char *kErrOutOfMemory = "Out of memory while reading tuples.";
constexpr const char *kErrNextGroup = "Error fetching next group.";
constexpr const char *kErrReadTuple = "Error reading the tuple";
constexpr const char *kErrUnexpected = "Unexpected result from backend. It probably crashed";
constexpr const char *kErrProtocol = "Malformed message from the server.";
constexpr const char *kErrCursorLost = "The cursor was closed before its rows were read.";

// Type ids with a binary form of their own.
constexpr uint32_t kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kFloat4Oid = 700,
                   kFloat8Oid = 701, kTinyintOid = 9, kOidOid = 26, kXidOid = 28,
                   kByteaOid = 17, kBlobOid = 11659;

// Returns a malloc'd copy that the holder must free. Null comes back both for a null source and
// for a failed allocation, so a caller that must tell them apart has to know its source was not
// null, as QR_fetch_tuples does for the cursor name.
char *copy_text(const char *s) {
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    auto *c = static_cast<char *>(malloc(n));
    if (c) memcpy(c, s, n);
    return c;
}

// At most max characters of a SQLSTATE, terminated.
void copy_state(char *dst, const char *src, size_t max) {
    // Writes up to max + 1 bytes with the terminator, so dst must be one byte larger than max. A
    // shorter source ends the copy at its own NUL.
    size_t n = 0;
    while (n < max && src[n]) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
}

// Gives the slot its own copy of s; a null s just clears it. The old text is freed before the copy
// is made, so s must not point into it, and after a failed allocation the slot is null rather than
// stale.
void replace_text(char **slot, const char *s) {
    free(*slot);
    *slot = copy_text(s);
}

// True while the result can fetch more rows by cursor name. It turns false once the name is
// dropped, even though fetch_cursor stays set; QR_next_tuple uses that difference to tell a lost
// cursor from a result that had none.
bool cursor_mode(const QResultClass *self) {
    return self->fetch_cursor && self->cursor && self->cursor[0];
}

bool is_error_status(QueryResultCode s) {
    return s == OBRES_BAD_RESPONSE || s == OBRES_NONFATAL_ERROR || s == OBRES_FATAL_ERROR;
}

// Passes label 1, so the message is replaced but the SQLSTATE already in the result stays as it
// was.
void set_status_message(QResultClass *self, QueryResultCode status, const char *msg) {
    self->status = status;
    QR_set_message(self, msg, 1);
}

// Grows the row cache to rows rows (keeping its rows). The new slots are not
// cleared: a slot is written whole before it counts as a row.
bool grow_cache(QResultClass *self, int64_t rows) {
    // The cache only grows here, and realloc may move it, so pointers into the old rows
    // (tupleField, a slot) must be worked out again afterwards. QR_next_tuple clears tupleField
    // before it grows the cache and sets it again when the block is in.
    if (rows <= self->count_backend_allocated) return true;
    // With no visible columns there is nothing to store per row, so only the row count moves and
    // backend_tuples stays as it is.
    if (self->num_fields > 0) {
        const uint64_t fields = (uint64_t)rows * (uint64_t)self->num_fields;
        if (rows < 0 || fields > SIZE_MAX / sizeof(TupleField)) return false;
        void *p = realloc(self->backend_tuples, fields * sizeof(TupleField));
        if (!p) return false;
        self->backend_tuples = static_cast<TupleField *>(p);
    }
    self->count_backend_allocated = rows;
    return true;
}

// A whole result read: the room doubling left over is given back.
void shrink_cache(QResultClass *self) {
    const int64_t rows = self->num_backend_rows;
    // Small results and those with at most a quarter of spare room are left alone. For 3000 rows
    // the limit is 3750, so room for 4096 is cut to 3000, while 1500 rows in room for 1600 stay
    // put because the limit there is 1875.
    if (rows < 1024 || self->count_backend_allocated <= rows + rows / 4 || self->num_fields <= 0)
        return;
    void *p = realloc(self->backend_tuples, (size_t)rows * (size_t)self->num_fields * sizeof(TupleField));
    // A failed shrink loses nothing: the old block is still valid and still recorded.
    if (!p) return;
    self->backend_tuples = static_cast<TupleField *>(p);
    self->count_backend_allocated = rows;
}

// Grows the key array alongside the row cache; a result without keys reports success at once.
// Unlike row slots, the added entries are zeroed.
bool grow_keyset(QResultClass *self, int64_t rows) {
    if (!self->haskeyset || rows <= self->count_keyset_allocated) return true;
    if ((uint64_t)rows > SIZE_MAX / sizeof(KeySet)) return false;
    void *p = realloc(self->keyset, (size_t)rows * sizeof(KeySet));
    if (!p) return false;
    self->keyset = static_cast<KeySet *>(p);
    memset(self->keyset + self->count_keyset_allocated, 0,
           (size_t)(rows - self->count_keyset_allocated) * sizeof(KeySet));
    self->count_keyset_allocated = rows;
    return true;
}

// The SQLSTATE carried in a protocol-2 text ("ERROR:  42P01: ...").
void state_from_text(QResultClass *self, const char *msg) {
    if (!msg) return;
    while (*msg == ' ') msg++;
    // Five characters or fewer leave the SQLSTATE untouched, since a state must be followed by
    // some text.
    if (strlen(msg) <= 5) return;
    const char *code = msg;
    const char *head = strstr(msg, ":  ");
    if (head) {
        // Looks for the ": " that ends the code and steps back five characters. In "ERROR:  42P01:
        // no table" the first mark is at 5, the search resumes at 8 and finds the separator at 13,
        // so the code starts at 8: "42P01", which the table then turns into "42S02". Without such
        // marks the first five characters are taken.
        const char *sep = strstr(head + 3, ": ");
        if (sep && sep - msg >= 5) code = sep - 5;
    }
    memcpy(self->sqlstate, code, 5);
    self->sqlstate[5] = '\0';
    fn_convert_state(self->sqlstate);
}

// Tells the connection of a server error met while rows were read.
void abort_on_row_error(ConnectionClass *conn, bool fatal) {
    if (!conn) return;
    const bool v310 = conn->ob_version_major == 3 && conn->ob_version_minor == 1 &&
                      conn->ob_version_patchno == 0;
    // With savepoints enabled the connection is not told of the abort, except for server version
    // 3.1.0, where it is told in either case.
    if (!conn->enable_savepoint || v310) DBC_on_abort(conn, fatal ? 3 : 0);
}

// Marks the stream out of step: the connection cannot be trusted any more.
void protocol_error(QResultClass *self, SocketClass *sock, const char *text) {
    // An error already on the socket is kept, since it came first and is nearer the cause.
    if (sock && !sock->errornumber) SOCK_set_error(sock, SOCK_ERR_READ, text);
    set_status_message(self, OBRES_BAD_RESPONSE, kErrReadTuple);
}

// A failed allocation while a row is stored; always false.
bool out_of_memory(QResultClass *self) {
    set_status_message(self, OBRES_FATAL_ERROR, kErrOutOfMemory);
    return false;
}

// Values above this size under protocol 2 (no length word to check them
// against) are read in growing steps, so that memory follows the bytes that
// really arrive rather than the length the server claims.
constexpr int32_t kTrustedValueSize = 1024 * 1024;

// A protocol-2 value of len bytes from the socket, NUL-terminated, kept in
// the result's value storage; null with the socket's error (or no memory).
char *read_large_value(QResultClass *self, SocketClass *sock, int32_t len) {
    // The capacity includes one byte for the terminator, so a block of cap bytes takes cap - 1
    // bytes of value. The loop fills the block, doubles it and goes on until len bytes are in.
    size_t cap = (size_t)kTrustedValueSize;
    auto *b = static_cast<QR_MemBlock *>(malloc(sizeof(QR_MemBlock) + cap));
    if (!b) return nullptr;
    size_t got = 0;
    while (got < (size_t)len) {
        if (got == cap - 1) {
            size_t grown = cap * 2;
            // The last step is cut to the exact need. For a value of 3,000,000 bytes the capacity
            // goes 1,048,576, then 2,097,152, then 3,000,001 instead of 4,194,304.
            if (grown > (size_t)len + 1) grown = (size_t)len + 1;
            auto *nb = static_cast<QR_MemBlock *>(realloc(b, sizeof(QR_MemBlock) + grown));
            if (!nb) {
                free(b);
                return nullptr;
            }
            b = nb;
            cap = grown;
        }
        size_t chunk = cap - 1 - got;
        if (chunk > (size_t)len - got) chunk = (size_t)len - got;
        if (!SOCK_get_n_char(sock, reinterpret_cast<char *>(b + 1) + got, (int32_t)chunk)) {
            free(b);
            return nullptr;
        }
        got += chunk;
    }
    char *value = reinterpret_cast<char *>(b + 1);
    value[len] = '\0';
    // Marking the block as full keeps QR_get_tuple_memory from placing other values in it, also
    // when it becomes the head of the chain.
    b->size = cap;
    b->used = cap;
    // Linked behind the block being filled, which stays the one in use.
    if (self->tuple_memory) {
        b->next = self->tuple_memory->next;
        self->tuple_memory->next = b;
    } else {
        b->next = nullptr;
        self->tuple_memory = b;
    }
    return value;
}

// Stores one protocol 3 value at *mem and moves *mem past it and its terminator, so the caller
// must have reserved len + 1 bytes. A binary value of the wrong width is still stored raw, but
// clears *ok; the caller goes on with the row and rejects it at the end. The result's widest
// length for the column is updated as well.
void store_value(QResultClass *self, TupleField *slot, int32_t field, const uint8_t *src,
                 int32_t len, char **mem, bool binary_format, bool *ok) {
    char *dst = *mem;
    *mem += (size_t)len + 1;
    if (binary_format) {
        const uint32_t typid = (uint32_t)OidValue(self->fields->adtid[field]);
        if (!QR_convert_binary(typid, self->conn ? self->conn->oid_bits : 32,
                               self->conn ? self->conn->xid_bits : 32, src, len, (uint8_t *)dst))
            *ok = false;
    } else if (len) {
        memcpy(dst, src, (size_t)len);
    }
    dst[len] = '\0';
    slot[field].len = len;
    slot[field].value = dst;
    // Most values are no wider than the widest one before them.
    if (len > self->fields->display_size[field]) QR_set_display_size(self, field, len);
}

}  // namespace

// ---- construction ----

QResultClass *QR_Constructor() {
    auto *self = static_cast<QResultClass *>(calloc(1, sizeof(QResultClass)));
    if (!self) return nullptr;
    self->fields = COL_Constructor();
    if (!self->fields) {
        free(self);
        return nullptr;
    }
    // calloc has zeroed the rest; only fields whose starting value is not zero are set here.
    // currTuple starts at -1 because each row read adds one, which makes the first row number 0.
    self->status = OBRES_EMPTY_QUERY;
    self->serverCursorPos = -1;
    self->currTuple = -1;
    self->rowset_size = 1;
    self->recent_processed_row_count = -1;
    memcpy(self->sqlstate, "00000", 6);
    return self;
}

// Drops rows, values, keys and the rollback and deleted lists, and sets their counts to zero, but
// keeps columns, messages, command and cursor name. That makes it fit both for the final release
// and for QR_fetch_tuples, which empties a result before filling it again.
void QR_free_memory(QResultClass *self) {
    if (!self) return;
    QR_free_tuple_memory(self);
    free(self->backend_tuples);
    self->backend_tuples = nullptr;
    self->tupleField = nullptr;
    free(self->keyset);
    self->keyset = nullptr;
    free(self->rollback);
    self->rollback = nullptr;
    free(self->deleted);
    self->deleted = nullptr;
    self->count_backend_allocated = self->count_keyset_allocated = 0;
    self->rb_alloc = self->rb_count = self->dl_alloc = self->dl_count = 0;
    self->num_total_rows = self->num_backend_rows = 0;
}

namespace {

void QR_free_one(QResultClass *self, bool closeCursor) {
    TL_Destructor(self->manual_tuples);
    self->manual_tuples = nullptr;
    // The cursor is closed first, because QR_close still needs the name and may write a message
    // into the result, both of which are freed below.
    if (closeCursor && self->conn && self->conn->sock) QR_close(self);
    QR_free_memory(self);
    free(self->cursor);
    COL_Destructor(self->fields);
    free(self->command);
    free(self->message);
    free(self->notice);
    free(self->spans);
    free(self);
}

}  // namespace

// closeCursor speaks for the first result only; every later one in the chain has its cursor closed
// if it still holds one. A null result is accepted.
void QR_Destructor(QResultClass *self, bool closeCursor) {
    // The chain is unlinked and freed one result at a time: a reply of many
    // results never deepens the stack.
    bool close = closeCursor;
    while (self) {
        QResultClass *next = self->next;
        self->next = nullptr;
        QR_free_one(self, close);
        close = true;
        self = next;
    }
}

// Closes the server cursor, if there is one, and ends the transaction that held it. No result, no
// connection or no open cursor counts as success, so a second call does nothing. False means the
// close or the end of the transaction failed, with the message left in the result.
bool QR_close(QResultClass *self) {
    if (!self || !self->conn) return true;
    ConnectionClass *conn = self->conn;
    // Another thread's commit drops cursor names under the connection's lock:
    // the name is read, and the close sent, under it too.
    DBC_Lock lock(conn);
    if (!cursor_mode(self)) return true;
    char buf[64 + 1024];
    snprintf(buf, sizeof buf, "close %s", self->cursor);
    MYLOG(DEBUG2, "QResult: closing cursor: '%s'\n", self->cursor);
    QResultClass *res = DBC_send_query(conn, buf, nullptr, DBC_QUERY_INTERNAL);
    self->inTuples = 0;
    self->currTuple = -1;
    // The name is dropped before the outcome is looked at: even after a failed close cursor_mode
    // is false, so neither the destructor nor a refill uses the cursor again.
    free(self->cursor);
    self->cursor = nullptr;
    if (!res) {
        set_status_message(self, OBRES_FATAL_ERROR, "Error closing cursor.");
        return false;
    }
    QR_Destructor(res, false);
    // The transaction that held the cursor ends with it (there is none to end
    // when the server already closed it). Work pending in it that cannot be
    // committed is lost: the connection records it.
    const bool pending = (conn->transact_status & CONN_AUTOCOMMIT_PENDING) != 0;
    if (!DBC_cursor_end(conn)) {
        if (pending) DBC_set_fullerror(conn, 65001, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
        set_status_message(self, OBRES_FATAL_ERROR, "Error ending transaction.");
        return false;
    }
    return true;
}

// Sets the column count for a result whose rows are added by hand. The old manual row list is
// destroyed with its rows and a new one made for n columns, so call it before adding rows.
void QR_set_num_fields(QResultClass *self, int32_t n) {
    if (!self) return;
    COL_set_num_fields(self->fields, n);
    TL_Destructor(self->manual_tuples);
    self->manual_tuples = TL_Constructor(n);
    self->num_fields = n;
}

// ---- value storage ----

void *QR_get_tuple_memory(QResultClass *self, size_t size) {
    // Sizes are rounded up to a multiple of 8 (13 becomes 16), so the next piece in a block starts
    // at a multiple of 8 as well. Pieces are not freed singly; they live until
    // QR_free_tuple_memory drops the whole chain.
    size = (size + 7) & ~(size_t)7;
    QR_MemBlock *b = self->tuple_memory;
    if (!b || b->size - b->used < size) {
        // Blocks double up to QR_MEMORY_BLOCK_MAX; a larger value gets its own.
        size_t want = b ? b->size * 2 : QR_MEMORY_BLOCK_MIN;
        if (want > QR_MEMORY_BLOCK_MAX) want = QR_MEMORY_BLOCK_MAX;
        if (want < size) want = size;
        if (want > SIZE_MAX - sizeof(QR_MemBlock)) return nullptr;
        auto *nb = static_cast<QR_MemBlock *>(malloc(sizeof(QR_MemBlock) + want));
        if (!nb) {
            MYLOG(ERROR, "not enough memory for size %d\n", (int)(size > INT_MAX ? INT_MAX : size));
            return nullptr;
        }
        nb->size = want;
        nb->used = 0;
        // Here the value was too large for a normal block and the current one still has at least
        // 64 bytes left. The new block is linked second and counted as full, so small values go on
        // filling the head instead of wasting its rest.
        if (b && want == size && b->size - b->used >= 64) {
            // An outsized value: keep filling the current block afterwards.
            nb->next = b->next;
            b->next = nb;
            nb->used = size;
            return reinterpret_cast<uint8_t *>(nb + 1);
        }
        nb->next = b;
        self->tuple_memory = b = nb;
    }
    void *p = reinterpret_cast<uint8_t *>(b + 1) + b->used;
    b->used += size;
    return p;
}

// Every slot value points into these blocks, so after this call the cached rows must not be read;
// the refill in QR_next_tuple resets its row counts right after it.
void QR_free_tuple_memory(QResultClass *self) {
    QR_MemBlock *b = self->tuple_memory;
    while (b) {
        QR_MemBlock *next = b->next;
        free(b);
        b = next;
    }
    self->tuple_memory = nullptr;
}

// ---- fields of the row being read ----

TupleField *QR_get_current_tuple(QResultClass *self) {
    // The row being read is the one just past the counted rows: it sits at index num_backend_rows
    // and becomes a row only when the reader raises that count. Null means the cache is full or
    // has no slots, so room must be made first.
    if (!self->backend_tuples || self->num_backend_rows >= self->count_backend_allocated)
        return nullptr;
    return self->backend_tuples + self->num_backend_rows * self->num_fields;
}

// Copies one value into the row being built, with a terminator added. A null value stores SQL
// NULL, but len must still not be negative. False means a bad field number, no free slot or no
// memory, and leaves the slot as it was.
bool QR_set_current_tuple(QResultClass *self, int32_t field, int32_t len, const void *value) {
    TupleField *slot = QR_get_current_tuple(self);
    if (!slot || field < 0 || field >= self->num_fields || len < 0) return false;
    if (!value) {
        set_tuplefield_null(&slot[field]);
        return true;
    }
    auto *dst = static_cast<char *>(QR_get_tuple_memory(self, (size_t)len + 1));
    if (!dst) return false;
    if (len) memcpy(dst, value, (size_t)len);
    dst[len] = '\0';
    slot[field].len = len;
    slot[field].value = dst;
    return true;
}

// Raises the widest length seen in a column; it does not lower it. A byte column sent as text
// counts two digits a byte, so 200 characters become 100, and lengths above 32767 are held at
// 32767 to fit the 16-bit field.
void QR_set_display_size(QResultClass *self, int32_t field, int32_t len) {
    ColumnInfoClass *f = self->fields;
    if (!f || field < 0 || field >= f->num_fields) return;
    // Halving and clamping only shorten: a length within the width found
    // so far changes nothing.
    if (len <= f->display_size[field]) return;
    const uint32_t typid = (uint32_t)OidValue(f->adtid[field]);
    // Bytes sent as text take two digits a byte; a large-object id column
    // holds the id's text.
    const bool bytes = typid == kByteaOid ||
                       (typid == kBlobOid && obtype_lob_kind(self->conn, f->adtid[field]) == OB_LOB_NONE);
    if (bytes && !QR_field_format_is(self, field, 1)) len /= 2;
    if (len > INT16_MAX) len = INT16_MAX;
    if (len > f->display_size[field]) f->display_size[field] = (int16_t)len;
}

// The key columns are the last two of the described columns. Field numbers here run over
// fields->num_fields, which includes them, while self->num_fields leaves them out: with 5
// described columns, 3 and 4 are keys and the row has 3 slots.
bool QR_field_is_keyset(const QResultClass *self, int32_t field) {
    if (!self->haskeyset || !self->fields) return false;
    const int32_t n = self->fields->num_fields;
    return field == n - 2 || field == n - 1;
}

// Tells whether a column arrives in the given format, 1 for binary and 0 for text. Codes other
// than 1 count as text, apart from code 2 under protocol 3.2, and a field number out of range
// matches neither.
bool QR_field_format_is(const QResultClass *self, int32_t field, int16_t type) {
    const ColumnInfoClass *f = self->fields;
    if (!f || field < 0 || field >= f->num_fields) return false;
    const int16_t code = f->format_code[field];
    int16_t format = code == 1 ? 1 : 0;
    // Under protocol 3.2 code 2 means "the type's own transfer format".
    if (code == 2 && self->conn && COL_conn_protocol(self->conn) == 0x30002)
        format = obtype_format(f->adtid[field]) == 1 ? 1 : 0;
    return format == type;
}

// Gives the key entry of the row being read, with its status cleared. With a cursor the index
// follows the cache, which restarts when a block replaces it; otherwise it follows the total
// count. Both counts are raised after the row is stored, so they still name this row here.
KeySet *QR_get_key_set(QResultClass *self) {
    if (!self->haskeyset || !self->keyset) return nullptr;
    const int64_t i = cursor_mode(self) ? self->num_backend_rows : self->num_total_rows;
    if (i < 0 || i >= self->count_keyset_allocated) return nullptr;
    self->keyset[i].status = 0;
    return &self->keyset[i];
}

// Fills one half of a row's key: the next-to-last column gives block and offset, the last one the
// transaction id. The value is first copied into a terminated local text, at most 63 characters,
// because a protocol 3 value is not terminated. False means the value could not be taken.
bool QR_set_key_set(QResultClass *self, KeySet *keyset, int32_t field, const uint8_t *buffer,
                    int32_t len) {
    const int32_t n = self->fields->num_fields;
    ConnectionClass *conn = self->conn;
    char text[64];
    const size_t tl = len < 0 ? 0 : (size_t)len < sizeof text - 1 ? (size_t)len : sizeof text - 1;
    if (len > 0) memcpy(text, buffer, tl);
    text[tl] = '\0';
    if (field == n - 2) {
        unsigned int block = 0;
        unsigned short offset = 0;
        // "(12,3)" gives block 12 and offset 3; both numbers must be found.
        if (sscanf(text, "(%u,%hu)", &block, &offset) != 2) return false;
        keyset->blocknum = block;
        keyset->offset = offset;
        return true;
    }
    const int16_t width = conn && conn->xid_bits == 64 ? 8 : 4;
    if (QR_field_format_is(self, field, 1)) {
        // A binary id must be exactly as wide as the connection's transaction ids, 4 or 8 bytes,
        // because the load below reads that many.
        if (len != width) return false;
        keyset->xmin = CreateOid(width, width == 4 ? SOCK_load_be32(buffer) : SOCK_load_be64(buffer));
    } else if (width == 4) {
        // Transaction ids are unsigned: past 2^31 a signed parse (a 32-bit
        // long) would stop at 2^31 - 1.
        keyset->xmin = CreateOid(4, (uint32_t)strtoul(text, nullptr, 10));
    } else {
        keyset->xmin = CreateOid(8, strtoull(text, nullptr, 10));
    }
    return true;
}

// Points tupleField at a row counted from base, so base 100 and pos 5 give cached row 105. A row
// outside the cache gives null; nothing is fetched and fetch_count does not move.
void QR_set_position(QResultClass *self, int64_t pos) {
    const int64_t row = self->base + pos;
    if (!self->backend_tuples || row < 0 || row >= self->num_backend_rows) {
        self->tupleField = nullptr;
        return;
    }
    self->tupleField = self->backend_tuples + row * self->num_fields;
}

// ---- messages ----

void fn_convert_state(char *sqlstate) {
    // Rewrites the state in place, so the buffer needs six bytes. The first match ends the search,
    // and a state not in the table stays as the server sent it. "23505" becomes "23000", for
    // example.
    for (const QR_StatePair &p : convert_state) {
        if (strncmp(p.from, sqlstate, 5) == 0) {
            memcpy(sqlstate, p.to, 5);
            sqlstate[5] = '\0';
            return;
        }
    }
}

// Label 2 means the text carries a SQLSTATE, which is then extracted and converted; with any other
// label only the message changes.
void QR_set_message(QResultClass *self, const char *msg, int label) {
    replace_text(&self->message, msg);
    if (label == 2) state_from_text(self, msg);
}

// For replies that carry the SQLSTATE as a field of its own, so the text is not searched. A null
// state keeps the one already set.
void QR_set_message3(QResultClass *self, const char *sqlstate, const char *msg) {
    if (sqlstate) {
        copy_state(self->sqlstate, sqlstate, 6);
        fn_convert_state(self->sqlstate);
    }
    replace_text(&self->message, msg);
}

// A notice has its own text slot but shares the SQLSTATE with the message, so a state found in it
// replaces the earlier one.
void QR_set_notice(QResultClass *self, const char *msg) {
    replace_text(&self->notice, msg);
    state_from_text(self, msg);
}

void QR_set_notice3(QResultClass *self, const char *sqlstate, const char *msg) {
    if (sqlstate) {
        copy_state(self->sqlstate, sqlstate, 5);
        fn_convert_state(self->sqlstate);
    }
    replace_text(&self->notice, msg);
}

void QR_set_command(QResultClass *self, const char *msg) { replace_text(&self->command, msg); }

// ---- pure decoders ----

QR_ParseStatus QR_parse_data_row(const uint8_t *body, size_t len, int32_t nfields,
                                 QR_FieldSpan *spans, size_t *total) {
    // Splits a row body into spans without copying: after a two-byte count, each value has a
    // four-byte length and its bytes, and -1 stands for NULL. The spans point into body and are
    // good only as long as it is.
    if (nfields < 0) return QR_PARSE_BAD_COUNT;
    if (len < 2) return QR_PARSE_TRUNCATED;
    const uint8_t *p = body + 2;  // the row's own count: the description governs
    const uint8_t *end = body + len;
    size_t need = 0;
    for (int32_t i = 0; i < nfields; i++) {
        if ((size_t)(end - p) < 4) return QR_PARSE_TRUNCATED;
        const int32_t l = (int32_t)SOCK_load_be32(p);
        p += 4;
        if (l < -1) {
            MYLOG(ERROR, "qresult: len < -1 abort!!!,len=%d\n", l);
            return QR_PARSE_BAD_LENGTH;
        }
        if (l >= 0) {
            // The length is compared with the bytes left before the pointer moves, so a false
            // length cannot push p past the end.
            if ((size_t)(end - p) < (size_t)l) return QR_PARSE_TRUNCATED;
            spans[i].data = p;
            p += l;
            // One more byte per value for the terminator the caller adds. The values "ab", NULL
            // and "" need 3 + 0 + 1 = 4 bytes.
            need += (size_t)l + 1;
        } else {
            spans[i].data = nullptr;
        }
        spans[i].len = l;
    }
    // The fields must use up the body exactly; bytes left over mean that the row does not match
    // the description.
    if (p != end) return QR_PARSE_TRAILING;
    if (total) *total = need;
    return QR_PARSE_OK;
}

QR_ParseStatus QR_parse_error_fields(const uint8_t *body, size_t len, int sqlstate_max,
                                     QR_ErrorFields *out) {
    // Reads type bytes, each followed by a terminated string, until a zero type byte. Message and
    // where point into body and are not copied, so out must not outlive it. Missing fields stay
    // empty, unknown types are skipped, and a repeated type keeps its last value.
    memset(out, 0, sizeof *out);
    out->message = out->where = "";
    // With the terminator, at most eight bytes of sqlstate are written, whatever the caller asks
    // for.
    if (sqlstate_max > 7) sqlstate_max = 7;
    const uint8_t *p = body;
    const uint8_t *end = body + len;
    for (;;) {
        if (p >= end) return QR_PARSE_TRUNCATED;
        const uint8_t type = *p++;
        if (type == 0) break;
        const void *nul = memchr(p, 0, (size_t)(end - p));
        if (!nul) return QR_PARSE_TRUNCATED;
        const char *s = (const char *)p;
        const size_t n = (size_t)((const uint8_t *)nul - p);
        p += n + 1;
        switch (type) {
            case 'C': {
                const size_t k = n < (size_t)sqlstate_max ? n : (size_t)sqlstate_max;
                memcpy(out->sqlstate, s, k);
                out->sqlstate[k] = '\0';
                break;
            }
            case 'S': {
                const size_t k = n < (size_t)QR_MAX_SEVERITY ? n : (size_t)QR_MAX_SEVERITY;
                memcpy(out->severity, s, k);
                out->severity[k] = '\0';
                break;
            }
            case 'M':
                out->message = s;
                // Only the length is limited, the text itself is not cut: readers must go by
                // message_len and not by the terminator.
                out->message_len = n < (size_t)QR_MAX_TEXT ? n : (size_t)QR_MAX_TEXT;
                break;
            case 'W':
                out->where = s;
                out->where_len = n < (size_t)QR_MAX_TEXT ? n : (size_t)QR_MAX_TEXT;
                break;
            default:
                break;
        }
    }
    return p == end ? QR_PARSE_OK : QR_PARSE_TRAILING;
}

bool QR_compose_error_text(const QR_ErrorFields *f, char *out) {
    // Joins message and context with a line break. out needs QR_MAX_TEXT + 1 bytes. True tells
    // that the context was shortened or left out; a message already limited by the parser is not
    // reported.
    size_t n = f->message_len;
    memcpy(out, f->message, n);
    bool cut = false;
    // There must be room for the line break and at least one character of context. A message of
    // QR_MAX_TEXT - 1 characters fails this, so its context is dropped whole.
    if (f->where_len > 0 && n + 1 < (size_t)QR_MAX_TEXT) {
        out[n++] = '\n';
        size_t w = f->where_len;
        if (n + w > (size_t)QR_MAX_TEXT) {
            w = (size_t)QR_MAX_TEXT - n;
            cut = true;
        }
        memcpy(out + n, f->where, w);
        n += w;
    } else if (f->where_len > 0) {
        cut = true;
    }
    out[n] = '\0';
    return cut;
}

bool QR_convert_binary(uint32_t typid, int oid_bits, int xid_bits, const uint8_t *src,
                       int32_t len, uint8_t *dst) {
    // Turns big-endian numbers into the machine's own byte order, so the int4 bytes 00 00 01 00
    // are stored as the native number 256. Types not listed are copied unchanged and count as
    // converted.
    int width = 0;
    switch (typid) {
        case kInt8Oid:
        case kFloat8Oid: width = 8; break;
        case kInt2Oid: width = 2; break;
        case kInt4Oid:
        case kFloat4Oid: width = 4; break;
        case kTinyintOid: width = 1; break;
        case kOidOid: width = oid_bits == 64 ? 8 : 4; break;
        case kXidOid: width = xid_bits == 64 ? 8 : 4; break;
        default:
            if (len > 0) memcpy(dst, src, (size_t)len);
            return true;
    }
    // A length that does not fit the type is refused, but the bytes are still copied. Either way
    // exactly len bytes are written, so a buffer sized from len is enough.
    if (len != width) {
        if (len > 0) memcpy(dst, src, (size_t)len);
        return false;
    }
    if (width == 1) {
        dst[0] = src[0];
    } else if (width == 2) {
        const uint16_t v = SOCK_load_be16(src);
        // memcpy rather than a typed store, so dst needs no alignment here.
        memcpy(dst, &v, 2);
    } else if (width == 4) {
        const uint32_t v = SOCK_load_be32(src);
        memcpy(dst, &v, 4);
    } else {
        const uint64_t v = SOCK_load_be64(src);
        memcpy(dst, &v, 8);
    }
    return true;
}

// ---- reading rows ----

bool QR_read_tuple3(QResultClass *self, const SOCK_Message *msg) {
    // Counts all described columns, the key columns included, since they are in the message too.
    // The span array is kept in the result and reused from row to row, growing only when a row has
    // more columns.
    const int32_t n = self->fields->num_fields;
    if (self->spans_alloc < n) {
        void *p = realloc(self->spans, sizeof(QR_FieldSpan) * (size_t)n);
        if (!p) return out_of_memory(self);
        self->spans = static_cast<QR_FieldSpan *>(p);
        self->spans_alloc = n;
    }
    size_t total = 0;
    if (QR_parse_data_row(msg->body, msg->length, n, self->spans, &total) != QR_PARSE_OK) {
        protocol_error(self, self->conn ? self->conn->sock : nullptr, kErrProtocol);
        return false;
    }
    // One block of storage for the whole row, one copy per value. Text
    // values are packed; binary numbers start 8-aligned.
    total += 8 * (size_t)self->binary_columns;
    char *mem = total ? static_cast<char *>(QR_get_tuple_memory(self, total)) : nullptr;
    if (total && !mem) return out_of_memory(self);
    TupleField *slot = QR_get_current_tuple(self);
    if (self->num_fields > 0 && !slot) return false;
    KeySet *ks = self->haskeyset ? QR_get_key_set(self) : nullptr;
    if (self->haskeyset && !ks) return false;
    bool ok = true;
    for (int32_t i = 0; i < n; i++) {
        const QR_FieldSpan &s = self->spans[i];
        if (QR_field_is_keyset(self, i)) {
            // A key column must not be NULL, as a row without its key could not be found again.
            if (s.len < 0 || !QR_set_key_set(self, ks, i, s.data, s.len)) ok = false;
            continue;
        }
        if (s.len < 0) {
            set_tuplefield_null(&slot[i]);
            continue;
        }
        // binary_columns counts the row's binary fields: none, no format to look up.
        const bool binary = self->binary_columns > 0 && QR_field_format_is(self, i, 1);
        // After a 5-character text, which takes 6 bytes with its terminator, a binary number moves
        // on to offset 8, so that it can be read in place.
        if (binary) mem = reinterpret_cast<char *>(((uintptr_t)mem + 7) & ~(uintptr_t)7);
        store_value(self, slot, i, s.data, s.len, &mem, binary, &ok);
    }
    if (!ok) {
        protocol_error(self, self->conn ? self->conn->sock : nullptr, kErrProtocol);
        return false;
    }
    self->currTuple++;
    return true;
}

// Reads a protocol 2 row straight from the socket: a bitmap of the fields present, then a length
// and the bytes for each of them. There is no message length to skip by, so every value must be
// consumed, key columns included. False means the row is not complete and must not be counted.
bool QR_read_tuple(QResultClass *self, bool binary) {
    SocketClass *sock = self->conn ? self->conn->sock : nullptr;
    if (!sock) return false;
    const int32_t n = self->fields->num_fields;
    uint8_t bitmap[(COL_MAX_FIELDS + 7) / 8];
    const int32_t bitmap_len = (n + 7) / 8;
    if (bitmap_len && !SOCK_get_n_char(sock, bitmap, bitmap_len)) return false;
    TupleField *slot = QR_get_current_tuple(self);
    if (self->num_fields > 0 && !slot) return false;
    KeySet *ks = self->haskeyset ? QR_get_key_set(self) : nullptr;
    if (self->haskeyset && !ks) return false;
    for (int32_t i = 0; i < n; i++) {
        // The highest bit of each byte stands for the lowest field number: field 0 is bit 7 of
        // byte 0, and field 9 is bit 6 of byte 1. A zero bit is NULL, and no length follows for
        // it.
        const bool present = (bitmap[i / 8] >> (7 - i % 8)) & 1;
        if (!present) {
            if (QR_field_is_keyset(self, i)) return false;
            set_tuplefield_null(&slot[i]);
            continue;
        }
        int32_t len = SOCK_get_int(sock, 4);
        if (sock->errornumber) return false;
        // In a text row the length word counts its own four bytes, so 9 means 5 bytes of value; in
        // a binary row it counts the value alone.
        if (!binary) len -= 4;
        if (len < 0 || len > QR_MAX_VALUE_LENGTH) {
            MYLOG(ERROR, "qresult: len < -1 abort!!!,len=%d\n", len);
            protocol_error(self, sock, kErrProtocol);
            return false;
        }
        char *dst;
        if (len > kTrustedValueSize) {
            if (!(dst = read_large_value(self, sock, len)))
                return sock->errornumber ? false : out_of_memory(self);
        } else {
            if (!(dst = static_cast<char *>(QR_get_tuple_memory(self, (size_t)len + 1))))
                return out_of_memory(self);
            if (len && !SOCK_get_n_char(sock, dst, len)) return false;
            dst[len] = '\0';
        }
        if (QR_field_is_keyset(self, i)) {
            if (!QR_set_key_set(self, ks, i, (const uint8_t *)dst, len)) {
                protocol_error(self, sock, kErrProtocol);
                return false;
            }
            continue;
        }
        slot[i].len = len;
        slot[i].value = dst;
        QR_set_display_size(self, i, len);
    }
    self->currTuple++;
    return true;
}

bool QR_fetch_tuples(QResultClass *self, ConnectionClass *conn, const char *cursor,
                     const SOCK_Message *desc) {
    // Without a connection the result keeps its own columns: the description is read with no
    // column object to fill, over the connection the result already has.
    if (!conn) {
        if (!self->conn || !COL_read_fields(nullptr, self->conn, desc)) {
            set_status_message(self, OBRES_BAD_RESPONSE, kErrFieldInfo);
            return false;
        }
        return true;
    }
    const bool want_cursor = self->fetch_cursor && cursor && cursor[0];
    self->conn = conn;
    free(self->cursor);
    self->cursor = nullptr;
    // The name is copied because the result outlives the caller's text. A null copy here can only
    // mean that memory ran out.
    if (want_cursor && !(self->cursor = copy_text(cursor))) {
        set_status_message(self, OBRES_FATAL_ERROR, kErrTupleCache);
        return false;
    }
    if (!COL_read_fields(self->fields, conn, desc)) {
        set_status_message(self, OBRES_BAD_RESPONSE, kErrFieldInfo);
        return false;
    }
    // An error already recorded for this result is not hidden by a description that reads well.
    if (self->status != OBRES_NONFATAL_ERROR && self->status != OBRES_FATAL_ERROR)
        self->status = OBRES_FIELDS_OK;
    const int32_t n = self->fields->num_fields;
    // Keys need two columns at the end of the row, so a description with fewer turns them off.
    // With keys the caller sees two columns less: 5 described give num_fields 3.
    if (self->haskeyset && n < 2) self->haskeyset = 0;
    self->num_fields = self->haskeyset ? n - 2 : n;
    self->binary_columns = 0;
    for (int32_t i = 0; i < n; i++) self->binary_columns += QR_field_format_is(self, i, 1);

    int64_t block = QR_TUPLE_BLOCK;
    if (want_cursor) {
        // The size set by the caller goes first, then the driver's fetch_max, then the default
        // block. QR_next_tuple later compares the rows received with this number to see whether
        // the cursor is used up.
        if (self->cache_size <= 0) self->cache_size = conn->connInfo.drivers.fetch_max;
        if (self->cache_size <= 0) self->cache_size = QR_TUPLE_BLOCK;
        block = self->cache_size;
    }
    // Old rows must go before the cache grows: this also zeroes the allocated counts, so
    // grow_cache makes slots for the new column count instead of taking the old room as enough.
    QR_free_memory(self);
    if (!grow_cache(self, block) || !grow_keyset(self, block)) {
        set_status_message(self, OBRES_FATAL_ERROR, kErrTupleCache);
        return false;
    }
    // Tells QR_next_tuple that rows are already on their way, so it reads them instead of taking
    // the empty cache for the end of data.
    self->inTuples = 1;
    self->ready_seen = 0;
    self->num_total_rows = 0;
    self->base = 0;
    self->num_backend_rows = 0;
    self->fetch_count = 0;
    // Only 0 is a failure: -1, the end of data, is a valid empty result.
    return QR_next_tuple(self, false) != 0;
}

namespace {

// The rows of the block read so far are in; the first new one becomes current.
void make_first_current(QResultClass *self, int64_t first_new) {
    if (self->num_backend_rows > first_new) {
        // A result whose only columns are the two keys has rows but no slots, hence the null test.
        // fetch_count goes one past the row made current, so the next call moves on to the
        // following one.
        self->tupleField = self->backend_tuples
                               ? self->backend_tuples + first_new * self->num_fields
                               : nullptr;
        self->fetch_count = first_new + 1;
    } else {
        self->tupleField = nullptr;
    }
}

// The rows a change returning rows (INSERT, UPDATE, DELETE or MERGE with
// RETURNING) changed: the number ending its tag; -1 for any other tag.
int64_t changed_rows(const char *tag) {
    static const char *const kinds[] = {"INSERT ", "UPDATE ", "DELETE ", "MERGE ", "EXECUTE INSERT ",
                                        "EXECUTE UPDATE ", "EXECUTE DELETE "};
    bool change = false;
    for (const char *k : kinds) change = change || strncmp(tag, k, strlen(k)) == 0;
    // The number is what follows the last blank: "INSERT 0 5" gives 5 and "UPDATE 3" gives 3.
    // "SELECT 5" gives -1 because it changes nothing.
    const char *blank = strrchr(tag, ' ');
    if (!change || !blank) return -1;
    char *end = nullptr;
    const long long n = strtoll(blank + 1, &end, 10);
    return end != blank + 1 && *end == '\0' && n >= 0 ? n : -1;
}

// A server error among rows; always returns 0.
int row_error(QResultClass *self, const DBC_Reply &wire) {
    MYLOG(ERROR, "ERROR from backend in next_tuple: '%s'\n", wire.text());
    wire.error_to(self);
    abort_on_row_error(self->conn, wire.fatal());
    return 0;
}

}  // namespace

int QR_next_tuple(QResultClass *self, bool isUseSSC) {
    // Rows in the cache are served without the lock or the server. Returns 1 with a row current,
    // -1 at the end of data and 0 on error. After reading a block it returns 100 at its
    // CommandComplete, with tupleField null if it brought no new row, or 1 when a new description
    // or ReadyForQuery ends it.
    if (self->fetch_count < self->num_backend_rows) {
        self->tupleField = self->backend_tuples
                               ? self->backend_tuples + self->fetch_count * self->num_fields
                               : nullptr;
        self->fetch_count++;
        return 1;
    }
    ConnectionClass *conn = self->conn;
    // The refill's query and its rows are one exchange: no other thread's
    // query may come between them.
    DBC_Lock lock(conn);
    int64_t first_new = 0;
    bool refill = false;
    self->tupleField = nullptr;
    if (self->inTuples) {
        self->fetch_count = 0;
        self->base = 0;
        self->num_backend_rows = 0;
        if (isUseSSC) self->num_total_rows = 0;
    } else {
        // A block with fewer rows than asked for was the cursor's last, so no further FETCH is
        // sent. With a cache_size of 100 and 40 rows received, this call reports the end.
        const bool short_block = isUseSSC ? self->num_backend_rows < (int64_t)self->rowset_size
                                          : self->num_backend_rows < self->cache_size;
        if (self->fetch_cursor && !cursor_mode(self) && !short_block && conn) {
            // The cursor's name was dropped when the server closed it (its
            // transaction ended): the rows it still owed are lost, which is
            // no end of data.
            set_status_message(self, OBRES_FATAL_ERROR, kErrCursorLost);
            return 0;
        }
        if (!cursor_mode(self) || short_block || !conn) {
            self->status = OBRES_END_TUPLES;
            return -1;
        }
        // Refill from the server cursor.
        int64_t fetch_size;
        // When base has reached the end of the cache, the caller is done with all cached rows and
        // the new block may replace them. Otherwise some are still in its rowset and the new rows
        // are added behind them.
        const bool replace = self->base == self->num_backend_rows;
        if (replace) {
            if (isUseSSC) {
                fetch_size = (int64_t)self->rowset_size;
            } else {
                const int64_t fetch_max = conn->connInfo.drivers.fetch_max > 0
                                              ? conn->connInfo.drivers.fetch_max
                                              : QR_TUPLE_BLOCK;
                const int64_t rs = self->rowset_size > 0 ? (int64_t)self->rowset_size : 1;
                // The block is a whole number of rowsets, so that a rowset does not straddle two
                // blocks: fetch_max 100 with a rowset of 30 fetches 90. A rowset of 250 is larger
                // than fetch_max and is fetched whole.
                fetch_size = fetch_max <= rs ? rs : fetch_max - fetch_max % rs;
            }
            self->cache_size = fetch_size;
            // The cached rows are given up with their values.
            QR_free_tuple_memory(self);
            self->base = 0;
            self->num_backend_rows = 0;
            self->fetch_count = 0;
            first_new = 0;
        } else {
            // Asks just for the rows that complete the current rowset. With a rowset of 10, base
            // 95 and 100 cached rows it fetches 5, for rows 95 to 104.
            fetch_size = (int32_t)((int64_t)self->rowset_size + self->base - self->num_backend_rows);
            if (fetch_size < 1) {
                // A caller that has not moved past the cached rows: a fetch of
                // 0 or fewer rows would move the cursor the wrong way.
                set_status_message(self, OBRES_FATAL_ERROR, kErrNextGroup);
                return 0;
            }
            // cache_size is the number of rows expected in all, old and new. If it goes from 100
            // to 105 and only 103 rows are cached afterwards, the next call sees a short block and
            // ends.
            self->cache_size += fetch_size;
            first_new = self->fetch_count;
        }
        // Room is made before the FETCH is sent, so that running out of memory here leaves no
        // unread reply on the connection.
        if (!grow_cache(self, self->cache_size) || !grow_keyset(self, self->cache_size)) {
            set_status_message(self, OBRES_FATAL_ERROR, kErrOutOfMemory);
            return 0;
        }
        // Work pending in autocommit must outlive a block the server refuses.
        if (!DBC_protect_pending(conn)) {
            set_status_message(self, OBRES_FATAL_ERROR, kErrNextGroup);
            return 0;
        }
        char query[64 + 1024];
        snprintf(query, sizeof query, "fetch %" PRId64 " in %s", fetch_size, self->cursor);
        QueryInfo qi{self->cache_size, self, nullptr};
        // Cleared before the query, so that finding it set afterwards means this reply is already
        // finished and no rows are left to read.
        self->ready_seen = 0;
        if (!DBC_send_query(conn, query, &qi, 0)) {
            // When the result is marked aborted its present message is kept, as the general text
            // would replace it.
            if (!self->aborted) set_status_message(self, OBRES_FATAL_ERROR, kErrNextGroup);
            self->status = OBRES_FATAL_ERROR;
            return 0;
        }
        if (self->ready_seen) {
            // The server answered without rows: it refused the FETCH (the
            // cursor is gone, or the next block failed to compute), and the
            // result now holds its error; or there was nothing to fetch.
            if (self->aborted || is_error_status(self->status)) {
                self->status = OBRES_FATAL_ERROR;
                if (!self->message) QR_set_message(self, kErrNextGroup, 1);
                return 0;
            }
            self->status = OBRES_END_TUPLES;
            return -1;
        }
        self->inTuples = 1;
        refill = true;
        if (isUseSSC) self->num_total_rows = 0;
    }
    if (!conn || !conn->sock) {
        self->inTuples = 0;
        set_status_message(self, OBRES_FATAL_ERROR, kErrReadTuple);
        return 0;
    }
    // The rows of a refill are this call's own reply: it is read to its
    // ReadyForQuery before returning. Rows of a reply that the query reader
    // reads are handed back to it after their CommandComplete.
    DBC_Reply wire(conn, "next_tuple", self);
    // Every way out of the loop passes through here, which settles the reply. On error reading
    // stops and an error status is made certain, without replacing one already set. Otherwise a
    // refill reads on to ReadyForQuery, and any other reply goes back to its reader.
    auto done = [&](int rc) {
        if (rc == 0) {
            self->inTuples = 0;
            if (!is_error_status(self->status)) set_status_message(self, OBRES_FATAL_ERROR, kErrReadTuple);
        } else if (!refill) {
            wire.hand_over();
        } else if (wire.finish()) {
            self->ready_seen = 1;
        }
        return rc;
    };
    const bool v3 = wire.v3();
    for (;;) {
        if (!wire.next()) return done(0);
        SocketClass *sock = conn->sock;
        const SOCK_Message &msg = wire.message();
        switch (wire.type()) {
            case 'D':
            case 'B': {
                if (wire.type() == 'B' && v3) {
                    wire.unexpected();
                    set_status_message(self, OBRES_FATAL_ERROR, kErrUnexpected);
                    return done(0);
                }
                // The cache doubles when full; a cursor block larger than
                // asked for grows it the same way rather than overrunning.
                const int64_t room = self->count_backend_allocated;
                // The test comes before the read because QR_get_current_tuple has no slot to give
                // in a full cache.
                if (self->num_backend_rows >= room) {
                    const int64_t grown = room > 0 ? room * 2 : QR_TUPLE_BLOCK;
                    if (!grow_cache(self, grown) || !grow_keyset(self, grown)) {
                        set_status_message(self, OBRES_FATAL_ERROR, kErrOutOfMemory);
                        return done(0);
                    }
                }
                const bool ok = v3 ? QR_read_tuple3(self, &msg) : QR_read_tuple(self, wire.type() == 'B');
                if (!ok) {
                    // A fatal status such as out of memory was set by the row reader and says more
                    // than the general text, so it stays.
                    if (self->status != OBRES_FATAL_ERROR)
                        set_status_message(self, OBRES_BAD_RESPONSE, kErrReadTuple);
                    return done(0);
                }
                // Counted only after the row is stored whole, so a failed row does not show. Rows
                // without any column raise the total but not the cached count.
                self->num_total_rows++;
                if (self->fields->num_fields > 0) self->num_backend_rows++;
                break;
            }
            case 'C': {
                char tag[QR_MAX_TEXT + 1];
                if (v3) {
                    const void *nul = memchr(msg.body, 0, msg.length);
                    // The body must be one terminated string and nothing else: its first NUL has
                    // to be its last byte. An empty body fails too.
                    if (!nul || (const uint8_t *)nul != msg.body + msg.length - 1) {
                        protocol_error(self, sock, kErrProtocol);
                        return done(0);
                    }
                    snprintf(tag, sizeof tag, "%s", (const char *)msg.body);
                } else {
                    SOCK_get_string_cut(sock, tag, sizeof tag);
                    if (sock->errornumber) return done(0);
                }
                QR_set_command(self, tag);
                // Other tags give -1 and leave an earlier count in place.
                if (const int64_t n = changed_rows(tag); n >= 0) self->recent_processed_row_count = n;
                self->inTuples = 0;
                // A cursor keeps its room for the next block. Shrinking may move the rows, so it
                // has to come before make_first_current takes a pointer to them.
                if (!cursor_mode(self)) shrink_cache(self);
                if (strcmp(tag, "FETCH 0 0") == 0) {
                    self->tupleField = nullptr;
                    self->status = OBRES_END_TUPLES;
                    return done(-1);
                }
                make_first_current(self, first_new);
                return done(100);
            }
            case 'E':
                return done(row_error(self, wire));
            case 'N':
                MYLOG(NOTICE, "NOTICE from backend in next_tuple: '%s'\n", wire.text());
                wire.notice_to(self);
                break;
            case 'P':
                MYLOG(ERROR, "Portal name within tuples ?? just ignore\n");
                break;
            // A new description among the rows starts another result. This one is completed first,
            // then the new one is linked behind it and read by QR_fetch_tuples, which comes back
            // to this function for its rows. Each further description nests one level deeper,
            // which is why nest_depth is limited.
            case 'T': {
                self->inTuples = 0;
                make_first_current(self, first_new);
                // A cursor's block is one statement's rows: a second
                // description cannot belong to it.
                if (refill || self->nest_depth >= QR_MAX_NESTED_DESCRIPTIONS) {
                    protocol_error(self, sock, kErrProtocol);
                    return done(0);
                }
                QResultClass *res = QR_Constructor();
                if (!res) {
                    DBC_set_fullerror(conn, 8921, "Could not create result info in send_query.",
                                      "08S01");
                    DBC_on_abort(conn, 3);
                    return done(0);
                }
                res->cache_size = self->cache_size;
                res->nest_depth = (int16_t)(self->nest_depth + 1);
                // Linked before it is filled, so that the destructor of the first result frees it
                // even if reading fails.
                self->next = res;
                if (!QR_fetch_tuples(res, conn, nullptr, v3 ? &msg : nullptr)) {
                    DBC_set_fullerror(conn, 8921, res->message, "08S01");
                    return done(0);
                }
                // The inner read may have gone as far as ReadyForQuery. Passing that on lets the
                // outer result show that the reply is finished.
                if (res->ready_seen) self->ready_seen = 1;
                return done(1);
            }
            // The reply ended with no CommandComplete for these rows; those already read are kept,
            // and the first new one becomes current.
            case 'Z':
                self->inTuples = 0;
                self->ready_seen = 1;
                make_first_current(self, first_new);
                return done(1);
            default:
                MYLOG(ERROR, "QR_next_tuple: Unexpected result from backend: id = '%c' (%d)\n",
                      wire.type(), wire.type());
                wire.unexpected();
                set_status_message(self, OBRES_FATAL_ERROR, kErrUnexpected);
                return done(0);
        }
    }
}
