// Column descriptions, and the RowDescription reader.
#include "statement/columninfo.h"

#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/socket.h"

namespace {

// Returns a malloc copy that the caller must free. Null comes back both for a null source and for
// lack of memory, so COL_set_field_info compares source and copy to tell them apart.
char *copy_text(const char *s) {
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    auto *c = static_cast<char *>(malloc(n));
    if (c) memcpy(c, s, n);
    return c;
}

// The zero fill matters for the arrays of strings: every entry starts as null, so a description
// that is only partly filled can be released entry by entry.
template <typename T>
bool alloc_array(T **p, size_t n) {
    *p = static_cast<T *>(calloc(n, sizeof(T)));
    return *p != nullptr;
}

// A bounded reader over one message body.
struct Cursor {
    // p is the next unread byte and end is one past the last. A read checks the remaining length
    // before it moves p, so p never passes end and left() cannot wrap around.
    const uint8_t *p;
    const uint8_t *end;

    size_t left() const { return (size_t)(end - p); }
    bool i16(int16_t *v) {
        if (left() < 2) return false;
        *v = (int16_t)SOCK_load_be16(p);
        p += 2;
        return true;
    }
    bool i32(int32_t *v) {
        if (left() < 4) return false;
        *v = (int32_t)SOCK_load_be32(p);
        p += 4;
        return true;
    }
    bool u8(uint8_t *v) {
        if (left() < 1) return false;
        *v = *p++;
        return true;
    }
    // A width of 4 reads four bytes and any other reads eight, so the width must be 4 or 8.
    // COL_parse_row_description refuses other widths before it makes a cursor.
    bool oid(int width, Oid *o) {
        if (left() < (size_t)width) return false;
        *o = CreateOid((int16_t)width, width == 4 ? SOCK_load_be32(p) : SOCK_load_be64(p));
        p += width;
        return true;
    }
    // A NUL-terminated string of at most COL_MAX_NAME_LEN characters.
    COL_ParseStatus str(const char **s) {
        // The search stops at the end of the body, so a string without a terminator is reported as
        // truncated. The returned pointer leads into the body itself and is valid only as long as
        // the body is.
        const void *nul = memchr(p, 0, left());
        if (!nul) return COL_PARSE_TRUNCATED;
        const size_t n = (size_t)((const uint8_t *)nul - p);
        if (n > (size_t)COL_MAX_NAME_LEN) return COL_PARSE_NAME_TOO_LONG;
        *s = (const char *)p;
        // Steps over the terminator too: "id" moves p by 3 bytes and an empty string by 1.
        p += n + 1;
        return COL_PARSE_OK;
    }
};

}  // namespace

// A protocol that has not been set, 0 or below, is replaced by a fixed default, so callers can
// compare the result without testing for that case.
int32_t COL_conn_protocol(const ConnectionClass *conn) {
    const int32_t p = conn->connInfo.protocol;
    return p > 0 ? p : 0x30001;
}

ColumnInfoClass *COL_Constructor() {
    return static_cast<ColumnInfoClass *>(calloc(1, sizeof(ColumnInfoClass)));
}

void COL_Destructor(ColumnInfoClass *self) {
    if (!self) return;
    COL_free_memory(self);
    free(self);
}

// Releases everything the description holds but not the struct itself. Each array of strings is
// owned on two levels, so the strings go before the arrays. num_fields must match the length of
// the arrays.
void COL_free_memory(ColumnInfoClass *self) {
    if (!self) return;
    for (int i = 0; i < self->num_fields; i++) {
        if (self->name) free(self->name[i]);
        if (self->column_name) free(self->column_name[i]);
        if (self->table_name) free(self->table_name[i]);
        if (self->schema_name) free(self->schema_name[i]);
    }
    free(self->name);
    free(self->adrelid);
    free(self->colid);
    free(self->adtid);
    free(self->adtsize);
    free(self->display_size);
    free(self->atttypmod);
    free(self->typenotnull);
    free(self->format_code);
    free(self->column_name);
    free(self->table_name);
    free(self->schema_name);
    free(self->hidden_column);
    free(self->auto_increment);
    free(self->key_clolumn);
    // Clearing the struct nulls all pointers and sets the count to 0. A second call then frees
    // nothing, and the struct can be filled again.
    memset(self, 0, sizeof *self);
}

// Drops the old description and makes zeroed arrays for n columns. Returns 1 on success, and n of
// 0 is a success that leaves it empty. A negative or too large n returns 0, also with the old
// content gone.
int COL_set_num_fields(ColumnInfoClass *self, int32_t n) {
    if (!self) return 0;
    COL_free_memory(self);
    if (n <= 0) return n == 0;
    if (n > COL_MAX_FIELDS) return 0;
    const size_t c = (size_t)n;
    const bool ok = alloc_array(&self->name, c) && alloc_array(&self->adrelid, c) &&
                    alloc_array(&self->colid, c) && alloc_array(&self->adtid, c) &&
                    alloc_array(&self->adtsize, c) && alloc_array(&self->display_size, c) &&
                    alloc_array(&self->atttypmod, c) && alloc_array(&self->typenotnull, c) &&
                    alloc_array(&self->format_code, c) && alloc_array(&self->column_name, c) &&
                    alloc_array(&self->table_name, c) && alloc_array(&self->schema_name, c) &&
                    alloc_array(&self->hidden_column, c) && alloc_array(&self->auto_increment, c) &&
                    alloc_array(&self->key_clolumn, c);
    // The chain stops at the first failure and leaves the later pointers null. num_fields is still
    // 0 at this point, so the cleanup frees the arrays without looking for strings in them.
    if (!ok) {
        COL_free_memory(self);
        return 0;
    }
    self->num_fields = (int16_t)n;
    return 1;
}

int COL_set_field_info(ColumnInfoClass *self, int32_t i, const char *new_name,
                       const Oid &new_adtid, int16_t new_adtsize, int32_t new_atttypmod,
                       uint8_t typenotnull, const Oid &new_relid, int16_t new_colid,
                       int16_t new_format_code, const char *column_name, const char *table_name,
                       const char *schema_name, uint8_t is_hidden_column, uint8_t is_auto_increment,
                       uint8_t is_key) {
    if (!self || i < 0 || i >= self->num_fields) return 1;
    // The old strings go first, so a column can be described repeatedly without losing memory. The
    // new texts must therefore not point to the strings stored for this same column.
    free(self->name[i]);
    free(self->column_name[i]);
    free(self->table_name[i]);
    free(self->schema_name[i]);
    self->name[i] = copy_text(new_name);
    self->column_name[i] = copy_text(column_name);
    self->table_name[i] = copy_text(table_name);
    self->schema_name[i] = copy_text(schema_name);
    self->adtid[i] = new_adtid;
    self->adrelid[i] = new_relid;
    self->adtsize[i] = new_adtsize;
    self->atttypmod[i] = new_atttypmod;
    self->typenotnull[i] = typenotnull;
    self->colid[i] = new_colid;
    self->format_code[i] = new_format_code;
    self->hidden_column[i] = is_hidden_column;
    self->auto_increment[i] = is_auto_increment;
    self->key_clolumn[i] = is_key;
    self->display_size[i] = 0;
    // A null source is a valid "no text" and does not count as a failure. The result is 0 only if
    // a text was given and its copy could not be made; the other fields are stored even then.
    return (!new_name || self->name[i]) && (!column_name || self->column_name[i]) &&
           (!table_name || self->table_name[i]) && (!schema_name || self->schema_name[i]);
}

// Decodes one message body, with every read bounded by len. A null out is allowed and only checks
// the message. On any status other than COL_PARSE_OK a given out is left empty, never half filled.
COL_ParseStatus COL_parse_row_description(const uint8_t *body, size_t len, int32_t protocol,
                                          int oid_bytes, ColumnInfoClass *out) {
    if (out) COL_free_memory(out);
    if (oid_bytes != 4 && oid_bytes != 8) return COL_PARSE_BAD_WIDTH;
    Cursor c{body, body + len};
    int16_t n = 0;
    if (!c.i16(&n)) return COL_PARSE_TRUNCATED;
    MYLOG(DEBUG3, "num_fields = %d\n", (int)n);
    // Must come before the cast to size_t below, which would turn a negative count into a huge
    // one.
    if (n < 0) return COL_PARSE_BAD_COUNT;
    const bool v34 = protocol >= COL_PROTOCOL_3_4;
    // The smallest column: an empty label, two identifiers, 2+2+4+2 bytes,
    // and under 3.4 three empty names and three flag bytes.
    const size_t min_column = 1 + 2 * (size_t)oid_bytes + 10 + (v34 ? 6 : 0);
    // Refuses a count that the body cannot hold before memory is allocated for it. With 4-byte
    // identifiers before 3.4 a column takes at least 1 + 8 + 10 = 19 bytes, so 50 remaining bytes
    // allow 2 columns and a count of 3 is refused.
    if ((size_t)n > c.left() / min_column) return COL_PARSE_BAD_COUNT;
    if (out && !COL_set_num_fields(out, n)) return COL_PARSE_NO_MEMORY;

    COL_ParseStatus st = COL_PARSE_OK;
    for (int i = 0; i < n; i++) {
        // Before 3.4 the three extra names are not sent. They then stay empty strings, not null,
        // and the flags keep COL_FLAG_NOT_SENT.
        const char *label = "", *colname = "", *tabname = "", *schname = "";
        Oid relid{}, typid{};
        int16_t colid = 0, typsize = 0, format = 0;
        int32_t typmod = 0;
        uint8_t hidden = COL_FLAG_NOT_SENT, autoinc = COL_FLAG_NOT_SENT, key = COL_FLAG_NOT_SENT;
        if ((st = c.str(&label)) != COL_PARSE_OK) break;
        // The order of the reads is the order of the fields in the message. Evaluation stops at
        // the first read that does not fit, so nothing after it is decoded from a wrong position.
        if (!c.oid(oid_bytes, &relid) || !c.i16(&colid) || !c.oid(oid_bytes, &typid) ||
            !c.i16(&typsize) || !c.i32(&typmod) || !c.i16(&format)) {
            st = COL_PARSE_TRUNCATED;
            break;
        }
        if (v34) {
            if ((st = c.str(&colname)) != COL_PARSE_OK || (st = c.str(&tabname)) != COL_PARSE_OK ||
                (st = c.str(&schname)) != COL_PARSE_OK)
                break;
            if (!c.u8(&hidden) || !c.u8(&autoinc) || !c.u8(&key)) {
                st = COL_PARSE_TRUNCATED;
                break;
            }
        }
        MYLOG(DEBUG3, "READING ATTTYPMOD\n");
        MYLOG(DEBUG3, "fieldname='%s', adtid=%llu, adtsize=%d, atttypmod=%d format=%d\n", label,
              (unsigned long long)OidValue(typid), (int)typsize, (int)typmod, (int)format);
        if (out && !COL_set_field_info(out, i, label, typid, typsize, typmod, 255, relid, colid,
                                       format, colname, tabname, schname, hidden, autoinc, key)) {
            st = COL_PARSE_NO_MEMORY;
            break;
        }
    }
    // The columns must use up the body exactly. Bytes left over mean that the count or the layout
    // does not match the message, so the whole description is rejected.
    if (st == COL_PARSE_OK && c.left() != 0) st = COL_PARSE_TRAILING;
    if (st != COL_PARSE_OK && out) COL_free_memory(out);
    return st;
}

namespace {

// Protocol 2: no length word, so every read is bounded by the socket's own
// limits; a string longer than its buffer is a protocol error.
int COL_read_fields2(ColumnInfoClass *self, ConnectionClass *conn) {
    SocketClass *sock = conn->sock;
    const int width = conn->oid_bits == 64 ? 8 : 4;
    // The cast restores the sign of the 16-bit count: 0xFFFF becomes -1 and is caught by the test
    // below instead of being taken for 65535 columns.
    const int32_t n = (int16_t)SOCK_get_int(sock, 2);
    if (sock->errornumber) return 0;
    MYLOG(DEBUG3, "num_fields = %d\n", (int)n);
    if (n < 0) {
        SOCK_set_error(sock, SOCK_ERR_READ, "Invalid column count in row description.");
        return 0;
    }
    // self may be null. The columns are then still read from the socket, so that the stream stands
    // after the description, but nothing is stored.
    if (self && !COL_set_num_fields(self, n)) {
        SOCK_set_error(sock, SOCK_ERR_READ, "Could not allocate the column descriptions.");
        return 0;
    }
    char label[COL_NAME_BUFFER_SIZE];
    for (int32_t i = 0; i < n; i++) {
        if (SOCK_get_string(sock, label, sizeof label) != 0 || sock->errornumber) break;
        Oid typid{};
        typid.len = (int16_t)width;
        SOCK_get_oid(sock, &typid);
        const int16_t typsize = (int16_t)SOCK_get_int(sock, 2);
        const int32_t typmod = SOCK_get_int(sock, 4);
        // One test after the group of reads covers the identifier, size and modifier together. It
        // must come before the values are stored, since they mean nothing after a failed read.
        if (sock->errornumber) break;
        MYLOG(DEBUG3, "fieldname='%s', adtid=%llu, adtsize=%d, atttypmod=%d\n", label,
              (unsigned long long)OidValue(typid), (int)typsize, (int)typmod);
        // This protocol sends no table identifier, column number or format, so those are stored as
        // 0, the extra names as empty strings and the flags as not sent.
        if (self && !COL_set_field_info(self, i, label, typid, typsize, typmod, 255,
                                        CreateOid((int16_t)width, 0), 0, 0, "", "", "",
                                        COL_FLAG_NOT_SENT, COL_FLAG_NOT_SENT, COL_FLAG_NOT_SENT)) {
            SOCK_set_error(sock, SOCK_ERR_READ, "Could not allocate the column descriptions.");
            break;
        }
    }
    // Supplies a general message only where the socket has an error without any text of its own.
    // An existing, more exact message is kept.
    if (sock->errornumber && sock->errornumber != SOCK_ERR_READ && !sock->errormsg)
        SOCK_set_error(sock, SOCK_ERR_READ, "Error reading field information");
    return sock->errornumber == 0;
}

}  // namespace

// Chooses the reader: a message body is parsed in memory, while an old protocol or a missing
// message is read directly from the socket. Returns 1 on success and 0 on failure.
int COL_read_fields(ColumnInfoClass *self, ConnectionClass *conn, const SOCK_Message *msg) {
    if (!conn || !conn->sock) return 0;
    if (COL_conn_protocol(conn) < COL_PROTOCOL_3 || !msg) return COL_read_fields2(self, conn);
    const int width = conn->oid_bits == 64 ? 8 : 4;
    const COL_ParseStatus st =
        COL_parse_row_description(msg->body, msg->length, COL_conn_protocol(conn), width, self);
    if (st != COL_PARSE_OK) {
        MYLOG(ERROR, "COL_read_fields: row description refused (%d)\n", (int)st);
        // The parser knows nothing of the connection, so its status is turned into a socket error
        // here. Lack of memory gets its own text, and every other status is reported as a
        // malformed message.
        SOCK_set_error(conn->sock, SOCK_ERR_READ,
                       st == COL_PARSE_NO_MEMORY ? "Could not allocate the column descriptions."
                                                 : "Malformed row description from the server.");
        return 0;
    }
    // A body that parsed well still counts as a failure if the socket already carries an error
    // from earlier.
    return conn->sock->errornumber == 0;
}
