// Fetched value conversion: one field of a result, as the result holds it
// (server type, wire length, format, text or host-order binary value), into
// the application's C type and buffer, with its length or NULL indicator.
//
// Bound columns of a fetch, get-data pieces, the bookmark, output parameters
// and the positioned-insert key all pass through copy_and_convert_field.
// Get-data keeps per-column state (statement gdata_info, entry current_col)
// so that repeated calls deliver a long value in consecutive pieces.
//
// Nothing here records a diagnostic except copyDataToBindBuf (allocation of
// a captured value) and the large-object columns (lobcolumn.h); the callers
// turn the FCONV_* codes into diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"

struct StatementClass;
struct ConnInfo;

// Result codes of the conversion.
#define FCONV_OK 0
#define FCONV_UNSUPPORTED_TYPE 1
#define FCONV_NOT_CONVERTIBLE 2
#define FCONV_TRUNCATED 3
#define FCONV_GENERAL_ERROR 4
#define FCONV_NO_MORE_DATA 5
#define FCONV_FRACTION_TRUNCATED 6  // a number stored without its fraction digits
#define FCONV_BAD_DATETIME 7
#define FCONV_OTHER_ERROR 8
#define FCONV_NULL_NO_INDICATOR 9
#define FCONV_OUT_OF_RANGE 12
#define FCONV_BAD_NUMBER 13  // the text is no number

// Buffer lengths asking for the whole value in a newly allocated buffer (the
// buffer argument is then a pointer slot; the caller frees what it receives).
// Bytea comes as its bytes (text format decoded); a large-object id column
// (obtype_lob_kind) comes as the decimal text of its id under either LOB
// marker, for the caller to read the object.
#define CAPTURE_WHOLE_BINARY (-10000)  // BYTEA 17, BLOB 11659
#define CAPTURE_WHOLE_TEXT (-10001)    // TEXT 25, CLOB 11658
#define CAPTURE_WHOLE_CTID (-10002)    // row identifier 27
#define CAPTURE_WHOLE_XMIN (-10003)    // transaction identifier 28
#define CAPTURE_WHOLE_TABLEOID (-10004)  // object identifier 26

// GetDataClass::data_left states besides a count of bytes still to deliver.
#define DATA_LEFT_UNREAD (-1)
#define DATA_LEFT_ENDED (-2)
#define DATA_LEFT_NULL_SEEN (-3)

// The unresolved C types.
#define SQL_ARD_TYPE (-99)

// What a column's conversion depends on that does not change from row to row
// of one result: made once per result column and C type by fconv_plan, then
// handed to every conversion of that column's values.
struct FCONV_PLAN {
    Oid field_type;
    uint32_t type;       // the server type id
    int16_t ctype;       // C type after SQL_ARD_TYPE and SQL_C_DEFAULT are resolved
    int16_t sqltype;     // the column's concise SQL type
    bool convertible;    // the SQL type may go to the requested C type
    bool binary;         // the field arrives in binary format
    // REAL/DOUBLE/NUMERIC text into a narrow buffer: the locale's decimal
    // point written for '.' (read when the plan is made), 0 for none.
    char decimal_point;
    // A text value of a common type into a bound column: the conversion
    // goes straight to its reading (FCONV_ROUTE_*), with the same outcome
    // as the general one. FCONV_ROUTE_GENERAL for everything else.
    uint8_t route;
    // The narrow buffer takes a number's text for a number reader: a decimal
    // text that does not fit comes in its short form
    // (fconv_short_number_text), and its point stays '.' whatever the
    // locale (decimal_point is not applied). Set from the binding, after
    // fconv_plan.
    bool number_text;
};

enum : uint8_t {
    FCONV_ROUTE_GENERAL,
    FCONV_ROUTE_INTEGER,
    FCONV_ROUTE_FLOAT,
    FCONV_ROUTE_DATETIME,
    FCONV_ROUTE_TEXT,
    FCONV_ROUTE_DATETIME_TEXT,  // a date or time type's text into a character buffer
    FCONV_ROUTE_BOOL_INTEGER    // a boolean into an integer buffer
};

// Fills *plan for values of server type field_type in format format_code
// converted to fCType on the statement. SQL_ARD_TYPE takes the C type of the
// ARD binding of stmt->current_col, so a plan with it is made per call.
void fconv_plan(StatementClass *stmt, Oid field_type, int16_t format_code, int16_t fCType,
                FCONV_PLAN *plan);

// Converts one field (value NULL for SQL NULL; text values NUL-terminated;
// value_len the wire length) of result column col. flag 1: get-data mode
// (pieces and the column state of stmt->current_col when that is 0 or more).
// cbValueMax is the buffer length in bytes or a CAPTURE_WHOLE_* marker.
// Returns an FCONV_* code.
// number_text: the buffer takes a number's text (FCONV_PLAN::number_text).
int copy_and_convert_field(StatementClass *stmt, Oid field_type, int value_len, int16_t format_code,
                           void *value, int col, SQLSMALLINT fCType, void *rgbValue,
                           SQLLEN cbValueMax, SQLLEN *pcbValue, int flag, bool number_text = false);

// The same with the column's plan made beforehand (the fetch's row loop).
int copy_and_convert_field_planned(StatementClass *stmt, const FCONV_PLAN *plan, int value_len,
                                   void *value, int col, void *rgbValue, SQLLEN cbValueMax,
                                   SQLLEN *pcbValue, int flag);

// Converts for ARD binding col of the statement (C type, buffer, length and
// indicator of the binding, moved by the descriptor's row offset when it has
// one); flag 0. plan, when given, must have been made for this column's type,
// format and binding type; NULL makes one for this call.
int copy_and_convert_field_bindinfo(StatementClass *stmt, Oid field_type, int value_len,
                                    int16_t format_code, void *value, int col,
                                    const FCONV_PLAN *plan = nullptr);

// Writes a row's bookmark (its number in the result, 4 bytes; the length
// word, when bound, says 4) into the ARD's bookmark cell of the row being
// filled (stmt->bind_row, moved by the row offset). FCONV_OUT_OF_RANGE, with
// nothing written, for a number wider than a bookmark.
int copy_bookmark(StatementClass *stmt, uint64_t bookmark);

// 1 when a field of the type with this format code is in binary format.
int get_format_code(const ConnInfo *ci, Oid field_type, int16_t format_code);

// The short form of a decimal text (white space, a sign, digits with at most
// one point, an exponent; nothing else) for a number reader whose buffer of
// room bytes cannot hold the text: "0" for a zero, else "[-]d[.ddd]e<power>"
// with the text's leading significant digits, cut (not rounded): at most
// FCONV_SHORT_NUMBER_DIGITS, fewer only when room holds fewer. A reader that
// keeps fewer digits and rounds on the one after them reads the same number
// from it as from the whole text. The form is written into out (room bytes)
// with a terminator, its length into *outlen; false, nothing written, for a
// text of another shape or a room without space for one digit. A room of
// FCONV_SHORT_NUMBER_SIZE bytes or more always takes all the digits.
#define FCONV_SHORT_NUMBER_DIGITS 64
#define FCONV_SHORT_NUMBER_SIZE 96
bool fconv_short_number_text(const char *text, size_t len, char *out, size_t room, size_t *outlen);

// strtod in the C locale: a number's text reads the same whatever the
// process locale is (its decimal point is '.').
double fconv_strtod_c(const char *s, char **end);

// MONEY text as plain number text: '$', ',' and ')' dropped, '(' written as
// '-'. 1 and the terminated text; 0 when it would need soutmax characters
// or more.
int convert_money(const char *s, char *sout, size_t soutmax);

// Copies si into dst, a line feed not preceded by a carriage return becoming
// CR LF when convlf is set (then *changed is set to 1). max 0: unbounded; else
// the output stops below max - 1 characters and is terminated. dst NULL:
// counts only. Returns the output length.
size_t convert_linefeeds(const char *si, char *dst, size_t max, int convlf, int *changed);

// Escape-form bytea text to bytes: "\\" gives a backslash, a backslash and
// three octal digits the byte they spell, every other byte itself. Writes at
// most cbValueMax bytes (rgbValue NULL: counts only) and a terminating zero
// when there is room after them. Returns the number of decoded bytes.
size_t convert_from_binary(const unsigned char *value, unsigned char *rgbValue, SQLLEN cbValueMax);

// Escape-form bytea text as lower-case hexadecimal text: the whole text and
// its terminator when they fit, else as many whole digit pairs as fit and a
// terminator (the buffer's last byte). Returns the length written, or
// SIZE_MAX when a work buffer cannot be allocated. *full_len, when given,
// receives the length of the whole hexadecimal text.
size_t convert_binary_to_char(const char *value, char *rgbValue, SQLLEN cbValueMax,
                              size_t *full_len = nullptr);

// Replaces the malloc'd buffer at *dst with a new one holding src_len bytes of
// src and a zero byte; *dst_len (when given) receives src_len. 0, or
// FCONV_GENERAL_ERROR with statement error 1 when memory runs out.
int copyDataToBindBuf(StatementClass *stmt, void **dst, SQLLEN *dst_len, const void *src,
                      int src_len);

// Narrow text of client encoding ccsc (at most len bytes, ending at a NUL
// inside them) to UCS-2 units, a line feed not preceded by a carriage return
// gaining one when lfconv is set. Writes at most cap units and a 0 unit when
// there is room after them (dst NULL: counts only). False when the encoding
// has no converter here or the text is not valid in it; else *units is the
// length of the whole converted text.
bool fconv_narrow_to_ucs2(int ccsc, const char *src, size_t len, bool lfconv, SQLWCHAR *dst,
                          size_t cap, size_t *units);
