// Data at execution: parameters whose values the application supplies in
// pieces after an execution returned 99 (need data). MY_ParamData names the
// next parameter to supply and, once every one is supplied, executes the
// row; MY_PutData takes one piece of the current parameter.
//
// Pieces of large-object parameters (server type the connection's
// blobj_type or clobj_type) go straight into a new server large object by
// fast-path calls, inside a transaction the first piece opens when none is
// open; the object stays open until the next MY_ParamData closes it (and,
// in autocommit, commits). Pieces of every other parameter are collected in
// the parameter's put-data entry (PutDataClass): EXEC_used holds the
// collected length, EXEC_buffer the bytes followed by two zero bytes, so a
// character or wide-character value is always terminated within its block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/multibyte.h"
#include "connection/odbc.h"

// Largest value collected in memory: no message can carry more.
constexpr int64_t PUTDATA_MAX_LENGTH = 0x3FFFFFFF;

// 99 with *prgbValue (when given) identifying the next parameter; the
// execution's result once all are supplied; 0 when every remaining row is
// ignored; -1 (diagnostic on the statement); -2 for a NULL statement.
RETCODE MY_ParamData(HSTMT hstmt, SQLPOINTER *prgbValue);
// One piece of cbValue bytes (SQL_NTS: up to the terminator of a character
// or wide-character value; SQL_NULL_DATA: the value is NULL). 0, -1, -2.
RETCODE MY_PutData(HSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue);

// ---------------------------------------------------------------------------
// The pure steps of MY_PutData, apart from any statement.

// Kind of large object a parameter is written into.
enum PD_LobKind { PD_NOT_LOB = 0, PD_BLOB = 1, PD_CLOB = 2 };

// Length of one piece of application type ctype as given by cbValue. A type
// of fixed size (PD_fixed_value_size) has that size whatever cbValue says,
// unless cbValue is negative and not SQL_NTS. SQL_NTS measures a character
// or wide-character value (bytes before the terminator; SQL_NTS stays for a
// NULL value or another type). Other negative lengths stay; a non-negative
// length stays for character, wide-character and binary data and is 0 for
// a type of no known size.
SQLLEN PD_piece_length(int16_t ctype, const void *rgbValue, SQLLEN cbValue);

// Fixed size in bytes of a value of application type ctype (the structures
// and 64-bit integers included); 0 for variable-length and unknown types.
int32_t PD_fixed_value_size(int16_t ctype);

enum PD_PieceStatus {
    PD_PIECE_OK = 0,
    PD_PIECE_NO_MEMORY = 1,
    PD_PIECE_BAD_HEX = 2,       // a binary object's text piece is not an even run of hex digits
    PD_PIECE_BAD_WIDE = 3,      // wide data the client encoding cannot represent
    PD_PIECE_ODD_WIDE = 4       // wide data of an odd number of bytes
};

// The bytes written into a large object for one piece of len bytes: for a
// binary object character data is hexadecimal text (two digits a byte) and
// wide data is UCS-2 hexadecimal text; for a character object wide data is
// sent as text in the client encoding ccsc. Anything else is written as it is. On PD_PIECE_OK *out
// and *outlen are the bytes to write; *owned, when not NULL, is a buffer
// the caller releases with free() (it holds *out).
PD_PieceStatus PD_lob_piece(PD_LobKind kind, int16_t ctype, const void *data, SQLLEN len,
                            const char **out, SQLLEN *outlen, char **owned, int ccsc = OB_GBK);
