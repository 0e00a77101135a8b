// Character rules of the server encodings: one row of routines per encoding
// number (the o_enc codes of connection/multibyte.h), and pg_mblength.
//
// The length routines decide from the first byte (GB18030: the first two) and
// may answer more bytes than the text still holds; code that walks a text of
// known length steps with pg_mblength_bounded, which never passes the end or a
// NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t pg_wchar;

// Number of encodings in pg_wchar_table (codes 0 to 38).
#define _PG_LAST_ENCODING_ 39

struct pg_enc2name {
    const char *name;
    int encoding;
};
// One row per encoding number, in number order.
extern const pg_enc2name pg_enc2name_tbl[_PG_LAST_ENCODING_];

// Converts at most len bytes of from (stopping at a zero byte) into wide
// characters; `to` must hold len + 1 of them. Writes a terminating 0 and
// returns the number of characters; -1 for a malformed sequence (GBK and
// GB18030 only; nothing is terminated then).
typedef int (*mb2wchar_with_len_converter)(const unsigned char *from, pg_wchar *to, int len);
// Byte length of the character at mbstr, from its lead byte (GB18030: two
// bytes, the second read only after a high first byte).
typedef int (*mblen_converter)(const unsigned char *mbstr);
// Display width in columns of the character at mbstr; -1 for a control
// character or an undecodable lead. Stops at a NUL byte.
typedef int (*mbdisplaylen_converter)(const unsigned char *mbstr);
// Byte length of the character at mbstr when its bytes (at most len are read)
// form one valid character, else -1.
typedef int (*mbverifier)(const unsigned char *mbstr, int len);

struct pg_wchar_tbl {
    mb2wchar_with_len_converter mb2wchar_with_len;  // NULL for SJIS, BIG5 and UHC
    mblen_converter mblen;
    mbdisplaylen_converter dsplen;
    mbverifier mbverify;
    int maxmblen;
};
extern const pg_wchar_tbl pg_wchar_table[_PG_LAST_ENCODING_];

// Byte length of the character that starts at mbstr in `encoding`. An
// encoding number outside the table (41, a set the library does not name)
// counts every byte as a character: 1. NULL gives 0. mbstr must be
// NUL-terminated or hold two bytes; the answer is a claim of the lead byte
// and may pass the end of the text (see pg_mblength_bounded).
int pg_mblength(const char *mbstr, int encoding);

// Like pg_mblength for a character inside a text of `avail` bytes: never more
// than avail, and a character ends before a NUL byte among its trailing
// bytes. Reads only within the avail bytes. 0 only when avail is 0 or mbstr
// is NULL; otherwise at least 1, so a walk always advances.
int pg_mblength_bounded(const char *mbstr, size_t avail, int encoding);

// Byte length of a UTF-8 character from its lead byte (1 to 6; 1 for a
// continuation byte, 0xFE and 0xFF).
int utf_mblength(const unsigned char *s);
// Whether the first `length` bytes of source form one legal UTF-8 character.
bool pg_utf8_islegal_odbc(const unsigned char *source, int length);
