// Direct-path loading without a connection: the COPY statement a load sends,
// the text and binary COPY streams made from a column array, the replies of
// the COPY exchange read from their message bodies, and the date arithmetic
// of the binary form. Pure functions over bytes; the exchange itself is in
// oxal_dirpath.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interface/oxal_int.h"

// Column types the stream encoder treats apart (the public type codes);
// every other type is bytes.
constexpr ub2 DP_TYPE_INTEGER = SQLT_INT;
constexpr ub2 DP_TYPE_FLOAT = SQLT_FLT;
constexpr ub2 DP_TYPE_STRING = SQLT_STR;  // NUL-terminated; the binary form ends it at its NUL
constexpr ub2 DP_TYPE_CHARZ = SQLT_AVC;   // the same
constexpr ub2 DP_TYPE_DATE = SQLT_DAT;    // 7 bytes: century+100, year+100, month, day, hour+1, minute+1, second+1

// Input forms of a context.
constexpr ub1 DP_INPUT_TEXT = 1;
constexpr ub1 DP_INPUT_BINARY = 2;

// The binary stream's signature, flags and header extension length, and its
// trailer.
constexpr size_t DP_BINARY_SIGNATURE_SIZE = 11;
extern const unsigned char DP_BINARY_SIGNATURE[DP_BINARY_SIGNATURE_SIZE];
constexpr size_t DP_BINARY_HEADER_SIZE = DP_BINARY_SIGNATURE_SIZE + 8;
constexpr size_t DP_BINARY_TRAILER_SIZE = 2;

// Julian day number of a proleptic Gregorian date (year 0 is 1 BC).
int date2j(int y, int m, int d);
// Microseconds since 2000-01-01 00:00:00 of tm into *result (its year counted
// as the library counts years: -1 is 1 BC, there is no year 0); -1 (nothing
// set) when the value does not fit 64 bits, else 0.
int tm2timestamp(XALDate *tm, int64_t *result);
// The 7-byte date at p as a date (year = century byte * 100 + year byte -
// 10100, -1 being 1 BC as everywhere in the library); false when a field is
// out of its range (year 0, month 1-12, a day its month has, hour 0-23,
// minute and second 0-59).
bool DP_DecodeDate(const unsigned char *p, XALDate *out);

enum class DP_NameStatus { Ok, BadTable, BadColumn };

// "COPY [BINARY ]<table>(<col>,...) FROM STDIN". The table is "name" or
// "schema.name", each column a single name; every part reaches the text as a
// quoted identifier, so no name can add SQL. A part the application wrote in
// double quotes keeps its letters; an unquoted one takes the server's case
// rule (upper-cased unless case_sensitive), as a describe of the same name
// does. ccsc: the client character set of the names. On BadColumn *bad is
// the column's index.
DP_NameStatus DP_CopyStatement(const char *table, const std::vector<const char *> &columns, bool binary,
                               int ccsc, bool case_sensitive, std::string *out, size_t *bad);

// Why a conversion stopped.
enum class DP_EncodeStatus {
    Done,         // every row converted
    Full,         // the next row does not fit the buffer; the rows before it stay
    RowTooLarge,  // not even one row fits an empty buffer
    NotReset,     // binary form: the stream holds an earlier conversion
    BadCell,      // a cell the form cannot carry (see bad_row, bad_col, why)
};

struct DP_EncodeResult {
    DP_EncodeStatus status = DP_EncodeStatus::Done;
    ub4 rows = 0;         // rows converted
    ub4 bad_row = 0;      // BadCell: the row (counted like the rows given) and column
    ub2 bad_col = 0;
    const char *why = ""; // BadCell: what is wrong with the cell
};

// One conversion: `rows` rows of cells (row-major, `ncols` cells a row, types
// in `types`) appended to buf[*used..cap). Text form: columns separated by
// TAB, NULL as \N, rows separated by a line feed (one also separates the
// first row from what the stream held before); each value is its first
// strnlen(value, len) bytes with backslash, TAB, LF and CR written as \\, \t,
// \n, \r (bytes inside multibyte characters of ccsc left alone; a value that
// ends inside one is a BadCell where ccsc's characters may hold ASCII bytes).
// Binary form: a complete COPY file (header, rows, trailer) into an empty
// stream; integers of 2, 4 or 8 bytes and floats of 4 or 8 bytes in network
// order, 7-byte dates as microseconds since 2000, terminated strings (5, 97)
// up to their NUL. A row is written whole or not at all; *used ends after the
// last whole row (and, binary, the trailer).
DP_EncodeResult DP_EncodeRows(ub1 input, const ub2 *types, ub2 ncols, const ColArray *cells, ub4 rows, int ccsc,
                              unsigned char *buf, size_t cap, size_t *used);

// CopyInResponse: overall format byte, column count, one format a column.
// False when the body does not hold exactly that, the count is negative or
// a format is neither 0 nor 1.
bool DP_ParseCopyInResponse(const uint8_t *body, uint32_t len);
// CommandComplete of a COPY: "COPY <rows>". False for another tag or a
// malformed one.
bool DP_ParseCopyTag(const uint8_t *body, uint32_t len, uint64_t *rows);
