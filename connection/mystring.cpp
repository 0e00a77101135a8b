/*
 * Copies, appends, searches, compares and converts C strings, working in the caller's buffers;
 * only make_string can allocate. The counted copies first turn SQL_NTS into a real length, so that
 * one bounded path serves both forms. The append routines all pass through strcat_length, which
 * rejects unusable lengths before sprintf sees them. Nothing is kept between calls. Case folding
 * comes in two kinds: by the locale's tables, and by ascii_lower, which ignores the locale.
 */
#include "connection/mystring.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "convert/o_wchar.h"

char *strncpy_null(char *dst, const char *src, SQLLEN len) {
    if (dst == nullptr) return nullptr;
    if (len == SQL_NULL_DATA || src == nullptr) {
        dst[0] = '\0';
        return nullptr;
    }
    // The added 1 makes len a buffer size like the caller's own, terminator included: "abc" gives
    // 4, and the copy below takes 3 bytes.
    if (len == SQL_NTS) len = (SQLLEN)strlen(src) + 1;
    if (len <= 0) return dst;
    // strnlen never looks past len - 1 bytes, so a counted src needs no terminator.
    size_t n = strnlen(src, (size_t)len - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char *make_string(const char *s, SQLLEN len, char *buf) {
    if (s == nullptr) return nullptr;
    if (len == SQL_NTS) {
        len = (SQLLEN)strlen(s);
        if (len == 0) return nullptr;
    } else if (len < 1) {
        return nullptr;
    }
    char *str = buf;
    if (str == nullptr) {
        str = (char *)malloc((size_t)len + 1);
        if (str == nullptr) return nullptr;
    }
    // Copies len bytes without looking for a NUL, so s must have that many readable.
    memcpy(str, s, (size_t)len);
    str[len] = '\0';
    return str;
}

SQLLEN my_strcpy(char *dst, SQLLEN dst_len, const char *src, SQLLEN src_len) {
    if (dst == nullptr || dst_len <= 0) return 0;
    // Tested before src, so a NULL value gives -2 and an empty dst even when src is a null
    // pointer.
    if (src_len == SQL_NULL_DATA) {
        dst[0] = '\0';
        return -2;
    }
    if (src == nullptr) return 0;
    if (src_len == SQL_NTS) src_len = (SQLLEN)strlen(src);
    if (src_len <= 0) return 0;
    // Strictly less, to leave room for the terminator: with dst_len 4, "abc" fits and returns 3,
    // while "abcd" becomes "abc" and returns -1.
    if (src_len < dst_len) {
        memcpy(dst, src, (size_t)src_len);
        dst[src_len] = '\0';
        return src_len;
    }
    memcpy(dst, src, (size_t)dst_len - 1);
    dst[dst_len - 1] = '\0';
    return -1;
}

SQLWCHAR *wstrncpy_null(SQLWCHAR *dst, const SQLWCHAR *src, SQLLEN len) {
    if (dst == nullptr) return nullptr;
    if (len == SQL_NULL_DATA || src == nullptr) {
        dst[0] = 0;
        return nullptr;
    }
    if (len == SQL_NTS) len = (SQLLEN)ucs2strlen(src) + 1;
    if (len <= 0) return dst;
    SQLLEN i = 0;
    for (; i < len - 1 && src[i] != 0; i++) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// The length as the int precision of "%.*s"; -1 when nothing is to be written.
static int strcat_length(const char *s, SQLLEN len) {
    if (s == nullptr) return -1;
    if (len == SQL_NTS) len = (SQLLEN)strlen(s);
    // printf takes a precision as int, so a longer length could not be passed on unchanged.
    if (len <= 0 || len > INT32_MAX) return -1;
    return (int)len;
}

char *my_strcat(char *buf, const char *fmt, const char *s, SQLLEN len) {
    int n = strcat_length(s, len);
    if (n < 0 || buf == nullptr || fmt == nullptr) return nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // buf must already be terminated, as its NUL marks where the text goes. The precision n bounds
    // the read of s, which therefore needs no terminator when a length is given.
    sprintf(buf + strlen(buf), fmt, n, s);
#pragma GCC diagnostic pop
    return buf;
}

char *my_strcat1(char *buf, const char *fmt, const char *s1, const char *s, SQLLEN len) {
    int n = strcat_length(s, len);
    if (n < 0 || buf == nullptr || fmt == nullptr) return nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The argument list must match fmt: without s1, fmt may hold only the "%.*s".
    if (s1 != nullptr)
        sprintf(buf + strlen(buf), fmt, s1, n, s);
    else
        sprintf(buf + strlen(buf), fmt, n, s);
#pragma GCC diagnostic pop
    return buf;
}

char *schema_strcat1(char *buf, const char *fmt, const char *s1, const char *s, SQLLEN len) {
    if (s == nullptr || len == 0) return nullptr;
    return my_strcat1(buf, fmt, s1, s, len);
}

char *trim(char *s) {
    if (s == nullptr) return nullptr;
    size_t len = strlen(s);
    while (len > 0 && s[len - 1] == ' ') s[--len] = '\0';
    return s;
}

char *remove_newlines(char *s) {
    if (s == nullptr) return nullptr;
    for (char *p = s; *p != '\0'; p++) {
        if (*p == '\n' || *p == '\r') *p = ' ';
    }
    return s;
}

char *my_tolower(char *buf) {
    if (buf == nullptr) return nullptr;
    // The cast matters: tolower is undefined for negative values other than EOF, which bytes above
    // 127 become where char is signed.
    for (char *p = buf; *p != '\0'; p++) *p = (char)tolower((unsigned char)*p);
    return buf;
}

char *my_toupper(char *buf) {
    if (buf == nullptr) return nullptr;
    for (char *p = buf; *p != '\0'; p++) *p = (char)toupper((unsigned char)*p);
    return buf;
}

int my_strnicmp(const char *s1, const char *s2, SQLLEN n) {
    // A length of 0 or below, SQL_NTS included, and a NULL string all compare as equal.
    if (n <= 0 || s1 == nullptr || s2 == nullptr) return 0;
    for (SQLLEN i = 0; i < n; i++) {
        int c1 = tolower((unsigned char)s1[i]);
        int c2 = tolower((unsigned char)s2[i]);
        if (c1 != c2) return c1 - c2;
        // The bytes are equal here, so both strings end together; going on would read past their
        // terminators.
        if (c1 == 0) break;
    }
    return 0;
}

static inline unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + ('a' - 'A')) : c;
}

char *ASCIIstristr(const char *str1, const char *str2) {
    if (str1 == nullptr || str2 == nullptr) return nullptr;
    // The second condition lets an empty str2 match at once, even when str1 is empty too.
    for (const char *start = str1; *start != '\0' || *str2 == '\0'; start++) {
        size_t i = 0;
        while (str2[i] != '\0' && start[i] != '\0' &&
               ascii_lower((unsigned char)start[i]) == ascii_lower((unsigned char)str2[i]))
            i++;
        if (str2[i] == '\0') return const_cast<char *>(start);
        // str1 ran out during a partial match; later starts have even fewer bytes left, so none
        // can match.
        if (start[i] == '\0') return nullptr;
    }
    return nullptr;
}

uint32_t atoudw(const char *str) {
    if (str == nullptr) return 0;
    int saved_errno = errno;
    // strtoll sets errno only on failure, so it must be cleared for the ERANGE test to mean
    // anything.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(str, &end, 10);
    bool overflow = errno == ERANGE;
    // Put back before the range checks, so that only a clamped result leaves ERANGE behind.
    errno = saved_errno;
    if (v < 0 || (overflow && v == LLONG_MIN)) {
        errno = ERANGE;
        return 0;
    }
    if (overflow || v > (long long)UINT32_MAX) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    return (uint32_t)v;
}

uint64_t my_strtoui64(const char *str) {
    if (str == nullptr) return 0;
    int saved_errno = errno;
    uint64_t v = strtoull(str, nullptr, 10);
    // Hides strtoull's ERANGE: a value too large comes back as UINT64_MAX with errno unchanged.
    errno = saved_errno;
    return v;
}

char *my_itoa(int32_t i, char *s, int radix) {
    if (s == nullptr) return nullptr;
    switch (radix) {
        // Radix 8 and 16 show the two's complement bits, without a sign: -1 in radix 16 is
        // "ffffffff".
        case 8: snprintf(s, 24, "%" PRIo32, (uint32_t)i); break;
        case 10: snprintf(s, 24, "%" PRId32, i); break;
        case 16: snprintf(s, 24, "%" PRIx32, (uint32_t)i); break;
        default: s[0] = '\0'; break;
    }
    return s;
}

char *my_i64toa(int64_t i, char *s, int radix) {
    if (s == nullptr) return nullptr;
    switch (radix) {
        // The longest result, 22 octal digits for a negative value, takes 23 bytes with its
        // terminator.
        case 8: snprintf(s, 24, "%" PRIo64, (uint64_t)i); break;
        case 10: snprintf(s, 24, "%" PRId64, i); break;
        case 16: snprintf(s, 24, "0x%" PRIx64, (uint64_t)i); break;
        default: s[0] = '\0'; break;
    }
    return s;
}

const char *skip_blanks_and_comments(const char *p, bool parens) {
    // Repeats because blanks and comments can alternate; a "--" comment stops at its line feed,
    // which the next pass skips as white space.
    for (;;) {
        while (*p && (isspace((unsigned char)*p) || (parens && *p == '('))) p++;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') p++;
        } else if (p[0] == '/' && p[1] == '*') {
            int depth = 1;
            p += 2;
            while (*p && depth) {
                if (p[0] == '/' && p[1] == '*') {
                    depth++;
                    p += 2;
                } else if (p[0] == '*' && p[1] == '/') {
                    depth--;
                    p += 2;
                } else {
                    p++;
                }
            }
        } else {
            return p;
        }
    }
}
