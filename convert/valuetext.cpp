#include "convert/valuetext.h"

#include <cstdio>
#include <cstring>

#include "connection/misc.h"
#include "connection/multibyte.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Value of a hexadecimal digit of either case; -1 for any other character.
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Upper case only: the form OB_bin2hex writes.
inline int upper_hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool copied_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

}  // namespace

int OB_bin2hex(const void *src, void *dst, int length, size_t dst_size) {
    if (length < 0 || src == nullptr || dst == nullptr) return -1;
    const uint64_t need = 2 * (uint64_t)length + 1;
    if (need > INT32_MAX || dst_size < need) return -1;

    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *d = static_cast<unsigned char *>(dst);
    // Compared as addresses: the two areas may or may not be one object.
    const uintptr_t sa = reinterpret_cast<uintptr_t>(s);
    const uintptr_t da = reinterpret_cast<uintptr_t>(d);
    const uintptr_t n = (uintptr_t)length;

    if (da >= sa && da < sa + n) {
        // The output starts inside the input: from the last byte backwards,
        // so each byte is read before the digits written over it.
        d[2 * n] = '\0';
        for (uintptr_t i = n; i-- > 0;) {
            const unsigned char c = s[i];
            d[2 * i] = (unsigned char)kHexDigits[c >> 4];
            d[2 * i + 1] = (unsigned char)kHexDigits[c & 0x0F];
        }
        return 2 * length;
    }
    // Forwards. Starting gap bytes below the input, the digits of byte i land
    // on input bytes 2i - gap and 2i - gap + 1; the second is still unread for
    // i = gap whenever length >= gap + 2, which is refused.
    if (da < sa && length > 0 && da + n - 1 >= sa + 1) return -1;
    for (uintptr_t i = 0; i < n; i++) {
        const unsigned char c = s[i];
        d[2 * i] = (unsigned char)kHexDigits[c >> 4];
        d[2 * i + 1] = (unsigned char)kHexDigits[c & 0x0F];
    }
    d[2 * n] = '\0';
    return 2 * length;
}

int OB_hex2bin(const char *src, void *dst, int length, size_t dst_size) {
    if (length < 0 || src == nullptr || dst == nullptr) return -1;
    if (dst_size < ((size_t)length + 1) / 2) return -1;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    for (int i = 0; i < length; i++)
        if (hex_value(s[i]) < 0) return -1;

    // Byte i is written after characters 2i and 2i + 1 are read, so decoding
    // in place (dst == src) is safe.
    unsigned char *d = static_cast<unsigned char *>(dst);
    int i = 0;
    for (; i + 1 < length; i += 2) d[i / 2] = (unsigned char)((hex_value(s[i]) << 4) | hex_value(s[i + 1]));
    if (i < length) d[i / 2] = (unsigned char)(hex_value(s[i]) << 4);
    return length / 2;
}

uint64_t convert_to_binary(char *in, char *out, size_t out_size, int64_t len, int charflag,
                           bool std_strings) {
    if (in == nullptr || out == nullptr) return CONVERT_TO_BINARY_FAILED;
    if (len == -3) len = (int64_t)strlen(in);
    if (len < 0) return CONVERT_TO_BINARY_FAILED;

    if (charflag == 1) {
        if (len % 2 != 0) return CONVERT_TO_BINARY_FAILED;
        for (int64_t i = 0; i < len; i++)
            if (upper_hex_value((unsigned char)in[i]) < 0) return CONVERT_TO_BINARY_FAILED;
        if ((uint64_t)(len / 2) * 5 > out_size) return CONVERT_TO_BINARY_FAILED;
        for (int64_t i = 0; i < len; i += 2)
            in[i / 2] = (char)((upper_hex_value((unsigned char)in[i]) << 4) |
                               upper_hex_value((unsigned char)in[i + 1]));
        len /= 2;
        in[len] = '\0';
    }
    const int backslashes = std_strings ? 1 : 2;
    if ((uint64_t)len > out_size / 5) return CONVERT_TO_BINARY_FAILED;

    size_t o = 0;
    for (int64_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)in[i];
        MYLOG(DEBUG3, "convert_to_binary: in[%lld] = %d, %c\n", (long long)i, c, c ? c : ' ');
        if (copied_as_is(c)) {
            out[o++] = (char)c;
        } else {
            for (int b = 0; b < backslashes; b++) out[o++] = '\\';
            out[o++] = (char)('0' + ((c >> 6) & 0x7));
            out[o++] = (char)('0' + ((c >> 3) & 0x7));
            out[o++] = (char)('0' + (c & 0x7));
        }
    }
    MYLOG(DEBUG3, "convert_to_binary: returning %zu, out='%.*s'\n", o,
          o > (size_t)INT32_MAX ? INT32_MAX : (int)o, out);
    return o;
}

int64_t convert_special_chars(const char *si, char *dst, size_t dst_size, int64_t used, bool lf_conv,
                              int ccsc, bool double_backslash) {
    if (dst != nullptr && dst_size > 0) dst[0] = '\0';
    if (si == nullptr) return -1;
    if (used == -3) used = (int64_t)strlen(si);
    if (used < 0) return -1;

    // The same walk twice: once to measure (and to check the room), once to
    // write, so nothing is written unless the whole text fits.
    auto walk = [&](char *out) -> int64_t {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(si);
        int32_t stat = 0;
        int64_t o = 0;
        for (int64_t i = 0; i < used && s[i] != '\0'; i++) {
            const unsigned char c = s[i];
            stat = OB_CS_stat(stat, c, ccsc);
            if (c == '\'') {
                // Doubled even as the second byte of a multibyte character: a
                // server that does not read the pair as one character must
                // still see the quote escaped.
                if (out) { out[o] = '\''; out[o + 1] = '\''; }
                o += 2;
                continue;
            }
            if (stat == 0 && lf_conv && c == '\r' && i + 1 < used && s[i + 1] == '\n') continue;
            if (stat == 0 && double_backslash && c == '\\') {
                if (out) out[o] = '\\';
                o++;
            }
            if (out) out[o] = (char)c;
            o++;
        }
        if (out) out[o] = '\0';
        return o;
    };

    const int64_t n = walk(nullptr);
    if (dst == nullptr) return n;
    if ((uint64_t)n >= dst_size) return -1;
    return walk(dst);
}

int parse_datetime(const char *buf, SIMPLE_TIME *st) {
    if (buf == nullptr || st == nullptr) return 0;
    st->fr = 0;
    st->infinity = 0;

    if (buf[0] == '{') {
        const char *quote = strchr(buf, '\'');
        if (quote == nullptr) return 0;
        buf = quote + 1;
    }

    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    const bool year_first = strnlen(buf, 5) == 5 && buf[4] == '-';
    int nf = year_first ? sscanf(buf, "%4d-%2d-%2d %2d:%2d:%2d", &y, &m, &d, &hh, &mm, &ss)
                        : sscanf(buf, "%2d-%2d-%4d %2d:%2d:%2d", &m, &d, &y, &hh, &mm, &ss);
    if (nf == 5 || nf == 6) {
        st->y = y;
        st->m = m;
        st->d = d;
        st->hh = hh;
        st->mm = mm;
        st->ss = nf == 6 ? ss : 0;
        return 1;
    }

    nf = year_first ? sscanf(buf, "%4d-%2d-%2d", &y, &m, &d) : sscanf(buf, "%2d-%2d-%4d", &m, &d, &y);
    if (nf == 3) {
        st->y = y;
        st->m = m;
        st->d = d;
        return 1;
    }

    ss = 0;
    nf = sscanf(buf, "%2d:%2d:%2d", &hh, &mm, &ss);
    if (nf == 2 || nf == 3) {
        st->hh = hh;
        st->mm = mm;
        st->ss = nf == 3 ? ss : 0;
        return 1;
    }
    return 0;
}

int stime2timestamp(const SIMPLE_TIME *st, char *str, size_t str_size, bool bZone, bool precision) {
    if (str == nullptr || str_size == 0) return 0;
    str[0] = '\0';
    if (st == nullptr) return 0;

    if (st->infinity != 0) {
        const char *text = st->infinity > 0 ? "Infinity" : "-Infinity";
        if (strlen(text) >= str_size) return 0;
        memcpy(str, text, strlen(text) + 1);
        return 1;
    }

    char fraction[16] = "";
    if (precision && st->fr != 0) {
        if (st->fr < 0 || st->fr > 999999999) return 0;
        snprintf(fraction, sizeof fraction, ".%09d", (int)st->fr);
        size_t end = strlen(fraction);
        while (end > 1 && fraction[end - 1] == '0') fraction[--end] = '\0';
    }
    // Years before 1 (year -44 is 44 BC) in the server's form: "0044-... BC".
    const bool bc = st->y < 0;
    const long long year = bc ? -(long long)st->y : st->y;
    const int n = snprintf(str, str_size, "%.4lld-%.2d-%.2d %.2d:%.2d:%.2d%s%s", year, (int)st->m, (int)st->d,
                           (int)st->hh, (int)st->mm, (int)st->ss, fraction, bc ? " BC" : "");
    if (n < 0 || (size_t)n >= str_size) {
        str[0] = '\0';
        return 0;
    }
    return 1;
}
