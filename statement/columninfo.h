// Column descriptions of one result, and the RowDescription message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/oid.h"

struct ConnectionClass;
struct SOCK_Message;

// Limits of a row description: a label or base name longer than
// COL_MAX_NAME_LEN characters is a protocol error, as is a count < 0.
constexpr int32_t COL_NAME_BUFFER_SIZE = 258;
constexpr int32_t COL_MAX_NAME_LEN = COL_NAME_BUFFER_SIZE - 1;
constexpr int32_t COL_MAX_FIELDS = 32767;
constexpr uint8_t COL_FLAG_NOT_SENT = 255;

// Protocol numbers (major << 16 | minor) that change the message layouts.
constexpr int32_t COL_PROTOCOL_3 = 0x30000;   // above 0x2FFFF: version-3 layouts
constexpr int32_t COL_PROTOCOL_3_4 = 0x30004;  // base names and flags in the description

// The connection's protocol number; a value not set yet (0 or below) is 3.1.
int32_t COL_conn_protocol(const ConnectionClass *conn);

struct ColumnInfoClass {
    int16_t num_fields;
    char **name;
    Oid *adrelid;
    int16_t *colid;
    Oid *adtid;
    int16_t *adtsize;
    int16_t *display_size;
    int32_t *atttypmod;
    uint8_t *typenotnull;
    int16_t *format_code;
    char **column_name;
    char **table_name;
    char **schema_name;
    uint8_t *hidden_column;
    uint8_t *auto_increment;
    uint8_t *key_clolumn;
};

ColumnInfoClass *COL_Constructor();
void COL_Destructor(ColumnInfoClass *self);
void COL_free_memory(ColumnInfoClass *self);
// Empties the record and sizes every array for n columns (strings absent).
// 0 when memory runs out (the record is then empty), else 1.
int COL_set_num_fields(ColumnInfoClass *self, int32_t new_num_fields);
// Stores one column; a field_num out of range changes nothing. Returns 0
// only when a string copy could not be made.
int COL_set_field_info(ColumnInfoClass *self, int32_t field_num, const char *new_name,
                       const Oid &new_adtid, int16_t new_adtsize, int32_t new_atttypmod,
                       uint8_t typenotnull, const Oid &new_relid, int16_t new_colid,
                       int16_t new_format_code, const char *column_name, const char *table_name,
                       const char *schema_name, uint8_t is_hidden_column, uint8_t is_auto_increment,
                       uint8_t is_key);

// Reasons a RowDescription body is refused.
enum COL_ParseStatus {
    COL_PARSE_OK = 0,
    COL_PARSE_TRUNCATED = 1,      // a field runs past the end of the body
    COL_PARSE_BAD_COUNT = 2,      // negative count, or more columns than the body can hold
    COL_PARSE_NAME_TOO_LONG = 3,  // a string over COL_MAX_NAME_LEN
    COL_PARSE_TRAILING = 4,       // bytes left after the last column
    COL_PARSE_BAD_WIDTH = 5,      // identifier width other than 4 or 8
    COL_PARSE_NO_MEMORY = 6
};

// Decodes a protocol-3 RowDescription body (after the length word) of
// len bytes. protocol selects the 3.4 layout; oid_bytes is 4 or 8. With out
// null the body is only checked. Pure: touches nothing but out. On failure
// out is left empty.
COL_ParseStatus COL_parse_row_description(const uint8_t *body, size_t len, int32_t protocol,
                                          int oid_bytes, ColumnInfoClass *out);

// Reads one row description of conn into self (null self: checked and
// dropped). Protocol 3: msg is the message already taken from the socket;
// protocol 2 (msg null): read from the socket with the socket's bounds.
// 1 on success; 0 with the socket's error set (a refused description sets
// SOCK_ERR_READ: the server is out of step with us).
int COL_read_fields(ColumnInfoClass *self, ConnectionClass *conn, const SOCK_Message *msg);
