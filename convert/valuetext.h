// Text forms of application values: bytes as hexadecimal text and back,
// bytes as escaped octal text inside a quoted literal, character data with
// its quotes doubled, and date/time text read into and written from a
// broken-down time.
//
// Every writer takes the size of its destination and never writes past it:
// a destination too small for the whole result is a failure, not a cut.
// None of them allocates or touches connection state.
#pragma once

#include <cstddef>
#include <cstdint>

// A broken-down time.
struct SIMPLE_TIME {
    int32_t infinity;  // 0 finite, above 0 positive infinity, below 0 negative
    int32_t m;         // month
    int32_t d;         // day
    int32_t y;         // year
    int32_t hh;
    int32_t mm;
    int32_t ss;
    int32_t fr;        // fraction of a second in nanoseconds
};

// Bytes -> 2 x length upper-case hexadecimal digits (high nibble first) and a
// NUL; returns 2 x length. Source and destination may share memory so that a
// buffer can be expanded in place. -1, nothing written: a negative length, a
// destination smaller than 2 x length + 1 bytes, or a destination that starts
// below the source and whose first length bytes reach the source's second
// byte or beyond (converting would overwrite source bytes not yet read).
int OB_bin2hex(const void *src, void *dst, int length, size_t dst_size);

// length hexadecimal characters (0-9, a-f, A-F) -> bytes, high nibble first;
// returns length / 2. With an odd length one more byte is written holding the
// last digit as its high nibble, so dst needs (length + 1) / 2 bytes. No NUL
// is written. dst may equal src. -1, nothing written: a negative length, a
// character that is not a hexadecimal digit, or a destination too small.
int OB_hex2bin(const char *src, void *dst, int length, size_t dst_size);

#define CONVERT_TO_BINARY_FAILED UINT64_MAX

// Escaped text of binary data for a quoted literal: ASCII letters, digits and
// blanks are copied, every other byte becomes a backslash escape and three
// octal digits. The escape is two backslashes for a server that reads
// backslashes inside literals as escapes, one with std_strings (the server
// keeps backslashes in literals as they are). len -3: in is NUL-terminated.
// With charflag 1, in is upper-case hexadecimal text decoded in place first
// (in then holds the bytes and a NUL). No NUL is written to out.
// Returns the number of bytes written, or CONVERT_TO_BINARY_FAILED for an odd
// hexadecimal length, a character that is not an upper-case hexadecimal
// digit, another negative len, or an out smaller than 5 bytes per input byte.
uint64_t convert_to_binary(char *in, char *out, size_t out_size, int64_t len, int charflag,
                           bool std_strings = false);

// Character data for a quoted literal: every single-quote byte is doubled
// (also one that follows a multibyte lead byte); with lf_conv a CR directly
// followed by LF, outside a multibyte character of client encoding ccsc, is
// dropped; with double_backslash (a server that reads backslashes inside
// literals as escapes) each backslash outside a multibyte character is
// doubled too. Reading stops after used bytes (-3: at the NUL) or at a NUL.
// Without dst only the length is computed, so a caller measures first and
// converts second. With dst the text and a NUL are written.
// Returns the converted length (NUL not counted); -1 for a negative used
// other than -3, or when dst_size is below the length + 1 (dst then holds an
// empty string when dst_size is not 0).
int64_t convert_special_chars(const char *si, char *dst, size_t dst_size, int64_t used, bool lf_conv,
                              int ccsc, bool double_backslash = false);

// Reads "yyyy-mm-dd[ hh:mm[:ss]]", "mm-dd-yyyy[ hh:mm[:ss]]" or "hh:mm[:ss]",
// also the escape form "{d 'yyyy-mm-dd'}" (read from its first quote).
// Returns 1 when a date, a date and time, or a time was read; a date alone
// leaves the time fields, a time alone the date fields as they were. 0 when
// nothing was read. fr and infinity are always set to 0. buf is NUL-terminated.
int parse_datetime(const char *buf, SIMPLE_TIME *st);

// Always enough for the text of stime2timestamp, whatever the field values.
#define STIME_TEXT_SIZE 96

// Timestamp text "yyyy-mm-dd hh:mm:ss[.fraction][ BC]" ("Infinity", "-Infinity"
// for the infinities; a negative year is that many years BC). With precision and a non-zero fr the fraction is written
// with its trailing zeros removed. No zone suffix is written whatever bZone.
// Returns 1; 0 when str_size is too small or fr is outside 0..999999999 (str
// then holds an empty string when str_size is not 0).
int stime2timestamp(const SIMPLE_TIME *st, char *str, size_t str_size, bool bZone, bool precision);
