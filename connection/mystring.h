// Copy, append and conversion routines for counted strings. Lengths follow
// the engine's conventions: SQL_NTS (-3) means NUL-terminated, SQL_NULL_DATA
// (-1) a NULL value.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "connection/odbc.h"

// Copies at most len - 1 bytes of src into dst (len is dst's size), stopping
// at src's NUL, and terminates. SQL_NTS takes len = strlen(src) + 1.
// NULL dst: nothing, NULL. len -1 or NULL src: dst made empty, NULL.
// Returns dst.
char *strncpy_null(char *dst, const char *src, SQLLEN len);

// NUL-terminated copy of the first len bytes of s (all of s for SQL_NTS) into
// buf, or into a new block of len + 1 bytes that the caller frees when buf is
// NULL; buf must then hold len + 1 bytes. NULL for a NULL s, for len < 1 other
// than SQL_NTS, for SQL_NTS with an empty s, and when memory runs out.
char *make_string(const char *s, SQLLEN len, char *buf);

// Bounded copy. dst_len <= 0: 0, nothing written. src_len -1: dst made
// empty, -2. SQL_NTS: strlen(src). A length <= 0: 0, dst untouched. A source
// shorter than dst_len: copied and terminated, returns its length; otherwise
// dst_len - 1 bytes and a terminator, returns -1 (truncated).
SQLLEN my_strcpy(char *dst, SQLLEN dst_len, const char *src, SQLLEN src_len);

// strncpy_null in 2-byte UCS-2 units; len and the result count units.
SQLWCHAR *wstrncpy_null(SQLWCHAR *dst, const SQLWCHAR *src, SQLLEN len);

// Appends fmt, which holds one "%.*s", formatted with (len, s) to the text
// in buf and returns buf. Applies no bound: buf must hold the result.
// NULL (nothing appended) for a NULL s, for SQL_NTS with an empty s, for
// other lengths <= 0 and for lengths above INT32_MAX.
char *my_strcat(char *buf, const char *fmt, const char *s, SQLLEN len);
// As my_strcat, fmt holding "%s" before "%.*s" formatted with (s1, len, s);
// with a NULL s1 the arguments are (len, s) as for my_strcat.
char *my_strcat1(char *buf, const char *fmt, const char *s1, const char *s, SQLLEN len);
// my_strcat1 when s is given and len is not 0; else NULL, nothing appended.
char *schema_strcat1(char *buf, const char *fmt, const char *s1, const char *s, SQLLEN len);

// Removes trailing spaces in place; returns s.
char *trim(char *s);
// Replaces every line feed and carriage return by a space, in place.
char *remove_newlines(char *s);
// Case conversion in place, byte by byte, with the process locale's tables.
// Return buf (NULL for NULL).
char *my_tolower(char *buf);
char *my_toupper(char *buf);
// Compares at most n bytes ignoring case (locale), stopping after a NUL.
// The difference of the first differing lower-cased bytes, else 0.
int my_strnicmp(const char *s1, const char *s2, SQLLEN n);
// Case-insensitive search of str2 in str1 folding only a-z; NULL when absent
// or when either is NULL. Like strstr, the result points into str1.
char *ASCIIstristr(const char *str1, const char *str2);

// Decimal text to an unsigned 32-bit value. Below 0 gives 0 and above
// 4294967295 gives 4294967295, both setting errno to ERANGE; errno is
// otherwise untouched. NULL gives 0.
uint32_t atoudw(const char *str);
// Decimal text to an unsigned 64-bit value; NULL gives 0.
uint64_t my_strtoui64(const char *str);
// The integer in radix 8, 10 or 16 into s (any other radix: s made empty);
// returns s. s holds at least 24 bytes. The 64-bit form writes radix 16 with
// a "0x" prefix.
char *my_itoa(int32_t i, char *s, int radix);
char *my_i64toa(int64_t i, char *s, int radix);

// Frees *p when set and sets it to NULL.
template <typename T>
inline void C_FreeAndSet(T **p) {
    if (p != nullptr && *p != nullptr) {
        free((void *)*p);
        *p = nullptr;
    }
}

// Past white space (and, with parens, opening parentheses) and comments
// (-- to the end of the line, /* */ nested as the server nests them): the
// start of a statement's first word.
const char *skip_blanks_and_comments(const char *p, bool parens);
