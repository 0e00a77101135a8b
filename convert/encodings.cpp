// Per-encoding character routines and pg_mblength.
#include "convert/encodings.h"

#include "connection/multibyte.h"

namespace {

// Gives character length, display width, validity check and wide-character conversion for the
// server encodings. The routines are gathered in pg_wchar_table, whose index is the encoding
// number; pg_mblength picks the length routine from it, and pg_mblength_bounded keeps that length
// inside the bytes at hand. Verifiers return the character's length or -1, width routines return
// columns or -1, and converters write a zero-terminated array and return the count. The tables are
// constant, so no call depends on an earlier one.
constexpr unsigned char SS2 = 0x8E;
constexpr unsigned char SS3 = 0x8F;

constexpr bool is_high(unsigned char c) { return (c & 0x80) != 0; }
constexpr bool in_range(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}
constexpr bool is_a1fe(unsigned char c) { return in_range(c, 0xA1, 0xFE); }

// ---- single-byte encodings ----

int ascii2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    // Stops at a zero byte or after len bytes, whichever comes first. The terminator is written on
    // top of the characters, so to needs room for len + 1 entries; the converters below share both
    // rules.
    int cnt = 0;
    while (len > 0 && *from) {
        *to++ = *from++;
        len--;
        cnt++;
    }
    *to = 0;
    return cnt;
}

int ascii_mblen(const unsigned char *) { return 1; }

int ascii_dsplen(const unsigned char *s) {
    // The terminator takes no column, and other control characters report -1. The multibyte width
    // routines fall back on this for bytes below 0x80.
    if (*s == 0) return 0;
    if (*s < 0x20 || *s == 0x7F) return -1;
    return 1;
}

// Any byte is a valid character in a single-byte encoding, so neither argument is looked at.
int ascii_verify(const unsigned char *, int) { return 1; }

// ---- EUC family ----

int euc2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        // The shift bytes come before the general high-byte case, since they are high bytes too
        // and would otherwise be taken as ordinary pairs. 8E B1 becomes 0x8EB1 and 8F A1 A2
        // becomes 0x8FA1A2.
        if (*from == SS2 && len >= 2) {
            *to = (pg_wchar)SS2 << 8 | from[1];
            from += 2;
            len -= 2;
        } else if (*from == SS3 && len >= 3) {
            *to = (pg_wchar)SS3 << 16 | (pg_wchar)from[1] << 8 | from[2];
            from += 3;
            len -= 3;
        } else if (is_high(*from) && len >= 2) {
            *to = (pg_wchar)from[0] << 8 | from[1];
            from += 2;
            len -= 2;
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

// Goes by the first byte alone, so the length may reach past the end of the data; the verifiers
// compare it with len before they read on.
int euc_mblen(const unsigned char *s) {
    if (*s == SS2) return 2;
    if (*s == SS3) return 3;
    return is_high(*s) ? 2 : 1;
}

int euc_dsplen(const unsigned char *s) { return is_high(*s) ? 2 : ascii_dsplen(s); }

int eucjp_dsplen(const unsigned char *s) {
    // SS2 introduces half-width katakana in EUC_JP: two bytes, but one column.
    if (*s == SS2) return 1;
    return is_high(*s) ? 2 : ascii_dsplen(s);
}

int eucjp_verify(const unsigned char *s, int len) {
    int n = euc_mblen(s);
    // This test must precede any use of s[1] or s[2]. The first byte has been read by then, so s
    // must hold at least one.
    if (len < n) return -1;
    unsigned char c = *s;
    if (c == SS2) return in_range(s[1], 0xA1, 0xDF) ? 2 : -1;
    if (c == SS3) return is_a1fe(s[1]) && is_a1fe(s[2]) ? 3 : -1;
    if (is_high(c)) return is_a1fe(c) && is_a1fe(s[1]) ? 2 : -1;
    return 1;
}

int euckr_verify(const unsigned char *s, int len) {
    int n = euc_mblen(s);
    if (len < n) return -1;
    // The shift bytes 0x8E and 0x8F lie below 0xA1, so characters that start with them are refused
    // here. The EUC_CN entry uses this check too.
    if (is_high(*s)) return is_a1fe(s[0]) && is_a1fe(s[1]) ? 2 : -1;
    return 1;
}

int euccn2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        // Unlike euc2wchar_with_len, both shift bytes take three bytes here: 8E A1 A2 becomes
        // 0x8EA1A2.
        if ((*from == SS2 || *from == SS3) && len >= 3) {
            *to = (pg_wchar)from[0] << 16 | (pg_wchar)from[1] << 8 | from[2];
            from += 3;
            len -= 3;
        } else if (is_high(*from) && len >= 2) {
            *to = (pg_wchar)from[0] << 8 | from[1];
            from += 2;
            len -= 2;
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

int high2_mblen(const unsigned char *s) { return is_high(*s) ? 2 : 1; }

int euctw2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        // SS2 starts a four-byte character whose bytes fill 32 bits: 8E A2 A1 A1 becomes
        // 0x8EA2A1A1. It needs four bytes left before any are read.
        if (*from == SS2 && len >= 4) {
            *to = (pg_wchar)SS2 << 24 | (pg_wchar)from[1] << 16 | (pg_wchar)from[2] << 8 | from[3];
            from += 4;
            len -= 4;
        } else if (*from == SS3 && len >= 3) {
            *to = (pg_wchar)SS3 << 16 | (pg_wchar)from[1] << 8 | from[2];
            from += 3;
            len -= 3;
        } else if (is_high(*from) && len >= 2) {
            *to = (pg_wchar)from[0] << 8 | from[1];
            from += 2;
            len -= 2;
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

int euctw_mblen(const unsigned char *s) {
    if (*s == SS2) return 4;
    if (*s == SS3) return 3;
    return is_high(*s) ? 2 : 1;
}

int euctw_verify(const unsigned char *s, int len) {
    int n = euctw_mblen(s);
    if (len < n) return -1;
    unsigned char c = *s;
    // The byte after SS2 is a plane number, limited here to A1 through A7; the two after it are
    // the character in that plane.
    if (c == SS2) return in_range(s[1], 0xA1, 0xA7) && is_a1fe(s[2]) && is_a1fe(s[3]) ? 4 : -1;
    // euctw_mblen gives SS3 a length of three, but no such character is accepted.
    if (c == SS3) return -1;
    if (is_high(c)) return is_a1fe(s[1]) ? 2 : -1;
    return 1;
}

int johab_verify(const unsigned char *s, int len) {
    int n = euc_mblen(s);
    if (len < n) return -1;
    if (!is_high(*s)) return n;
    // The first byte sets the length through euc_mblen; each later byte must lie in A1 to FE.
    for (int i = 1; i < n; i++)
        if (!is_a1fe(s[i])) return -1;
    return n;
}

// ---- UTF-8 ----

int utf2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        // The lead byte gives its low five bits and the next byte six: C3 A9 becomes 3 << 6 | 0x29
        // = 0xE9.
        if ((*from & 0xE0) == 0xC0 && len >= 2) {
            *to = (pg_wchar)(from[0] & 0x1F) << 6 | (from[1] & 0x3F);
            from += 2;
            len -= 2;
        } else if (*from >= 0xE0 && len >= 3) {
            *to = (pg_wchar)(from[0] & 0x0F) << 12 | (pg_wchar)(from[1] & 0x3F) << 6 |
                  (from[2] & 0x3F);
            from += 3;
            len -= 3;
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

int utf_mblen(const unsigned char *s) { return utf_mblength(s); }

struct mbinterval {
    uint16_t first;
    uint16_t last;
};

// Zero-width characters: non-spacing and enclosing marks, Hangul medial
// vowels and final consonants, format characters. Sorted, disjoint.
constexpr mbinterval kCombining[] = {
    {0x0300, 0x034E}, {0x0360, 0x0362}, {0x0483, 0x0486}, {0x0488, 0x0489}, {0x0591, 0x05A1},
    {0x05A3, 0x05B9}, {0x05BB, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C4},
    {0x064B, 0x0655}, {0x0670, 0x0670}, {0x06D6, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    {0x070F, 0x070F}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x0901, 0x0902},
    {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0954}, {0x0962, 0x0963},
    {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD}, {0x09E2, 0x09E3},
    {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D},
    {0x0A70, 0x0A71}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC5}, {0x0AC7, 0x0AC8},
    {0x0ACD, 0x0ACD}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F}, {0x0B41, 0x0B43},
    {0x0B4D, 0x0B4D}, {0x0B56, 0x0B56}, {0x0B82, 0x0B82}, {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD},
    {0x0C3E, 0x0C40}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56}, {0x0CBF, 0x0CBF},
    {0x0CC6, 0x0CC6}, {0x0CCC, 0x0CCD}, {0x0D41, 0x0D43}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA},
    {0x0DD2, 0x0DD4}, {0x0DD6, 0x0DD6}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19},
    {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F7E}, {0x0F80, 0x0F84},
    {0x0F86, 0x0F87}, {0x0F90, 0x0F97}, {0x0F99, 0x0FBC}, {0x0FC6, 0x0FC6}, {0x102D, 0x1030},
    {0x1032, 0x1032}, {0x1036, 0x1037}, {0x1039, 0x1039}, {0x1058, 0x1059}, {0x1160, 0x11FF},
    {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x180B, 0x180E}, {0x18A9, 0x18A9},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x206A, 0x206F}, {0x20D0, 0x20E3}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xFB1E, 0xFB1E}, {0xFE20, 0xFE23}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
};
// Catches an entry lost or added by accident while the table is edited. It does not check the
// order, which the binary search in in_combining depends on.
static_assert(sizeof(kCombining) / sizeof(kCombining[0]) == 100);

bool in_combining(pg_wchar u) {
    int lo = 0;
    int hi = (int)(sizeof(kCombining) / sizeof(kCombining[0])) - 1;
    // Turns away code points outside the table's span before searching; the first and last entries
    // set the limits, so they follow the table when it changes.
    if (u < kCombining[0].first || u > kCombining[hi].last) return false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        // Ranges include both ends. Because they are sorted and do not overlap, a code point
        // beyond one end rules out that whole half of the table.
        if (u > kCombining[mid].last)
            lo = mid + 1;
        else if (u < kCombining[mid].first)
            hi = mid - 1;
        else
            return true;
    }
    return false;
}

int ucs_wcwidth(pg_wchar u) {
    if (u == 0) return 0;
    // Control characters, 0x7F to 0x9F among them, and values past the end of Unicode have no
    // width.
    if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u > 0x10FFFF) return -1;
    // Must come before the wide ranges: 0x302A and 0x3099 lie inside 0x2E80 to 0xA4CF and would
    // otherwise count as two columns.
    if (u >= 0x300 && u <= 0xFFFB && in_combining(u)) return 0;
    if (u < 0x1100) return 1;
    // East Asian wide and full-width ranges, such as 0x4E2D with two columns. The five code points
    // excluded in the second range stay at one column.
    bool wide = u <= 0x115F ||
                (u >= 0x2E80 && u <= 0xA4CF && u != 0x300A && u != 0x300B && u != 0x301A &&
                 u != 0x301B && u != 0x303F) ||
                (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                (u >= 0xFE30 && u <= 0xFE6F) || (u >= 0xFF00 && u <= 0xFF5F) ||
                (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x2FFFF);
    return wide ? 2 : 1;
}

int utf_dsplen(const unsigned char *s) {
    unsigned char c = s[0];
    int trail;
    pg_wchar u;
    if ((c & 0x80) == 0) {
        return ucs_wcwidth(c);
    } else if ((c & 0xE0) == 0xC0) {
        // trail is the number of bytes still to come, and the mask strips the length marker from
        // the first byte. The loop below then adds six bits for each further byte.
        trail = 1;
        u = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        trail = 2;
        u = c & 0x0F;
    } else if ((c & 0xF0) == 0xF0) {
        trail = 3;
        u = c & 0x07;
    } else {
        return -1;  // a continuation byte cannot start a character
    }
    // A character cut by the terminator has no width; never read past it.
    for (int i = 1; i <= trail; i++) {
        if (s[i] == 0) return -1;
        u = u << 6 | (s[i] & 0x3F);
    }
    return ucs_wcwidth(u);
}

int utf_verify(const unsigned char *s, int len) {
    int n = utf_mblength(s);
    if (len < n) return -1;
    // utf_mblength can answer 5 or 6 for old-style lead bytes; the legality check knows no such
    // lengths and refuses them.
    return pg_utf8_islegal_odbc(s, n) ? n : -1;
}

// ---- MULE internal ----

int mule2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        unsigned char c = *from;
        // The lead byte names the character set and is kept above the character's own bytes: 81 E9
        // becomes 0x8100E9.
        if (in_range(c, 0x81, 0x8D) && len >= 2) {
            *to = (pg_wchar)c << 16 | from[1];
            from += 2;
            len -= 2;
        } else if (in_range(c, 0x9A, 0x9B) && len >= 3) {
            *to = (pg_wchar)from[1] << 16 | from[2];
            from += 3;
            len -= 3;
        } else if (in_range(c, 0x90, 0x99) && len >= 3) {
            *to = (pg_wchar)c << 16 | (pg_wchar)from[1] << 8 | from[2];
            from += 3;
            len -= 3;
        } else if (in_range(c, 0x9C, 0x9D) && len >= 4) {
            *to = (pg_wchar)from[1] << 16 | (pg_wchar)from[2] << 8 | from[3];
            from += 4;
            len -= 4;
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

// The ranges must agree with those in mule2wchar_with_len; 0x9A and 0x9B share the length of 0x90
// to 0x99 though they are packed differently.
int pg_mule_mblength(const unsigned char *s) {
    unsigned char c = *s;
    if (in_range(c, 0x81, 0x8D)) return 2;
    if (in_range(c, 0x90, 0x9B)) return 3;
    if (in_range(c, 0x9C, 0x9D)) return 4;
    return 1;
}

int mule_dsplen(const unsigned char *s) {
    unsigned char c = *s;
    // Width follows the character set: sets with two bytes per character take two columns,
    // everything else one, control characters included.
    return in_range(c, 0x90, 0x99) || c == 0x9C || c == 0x9D ? 2 : 1;
}

int mule_verify(const unsigned char *s, int len) {
    int n = pg_mule_mblength(s);
    if (len < n) return -1;
    // Inside a character each byte has its high bit set, so an ASCII byte or a terminator here
    // means the character was cut short.
    for (int i = 1; i < n; i++)
        if (!is_high(s[i])) return -1;
    return n;
}

// ---- GBK, GB18030, SJIS, BIG5, UHC ----

int gbk2wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        if (is_high(*from)) {
            // Unlike the converters above, a cut or malformed character ends the conversion with
            // -1. The output is then left without a terminator and must not be read as a string.
            if (len < 2 || !in_range(from[1], 0x40, 0xFE)) return -1;
            *to = (pg_wchar)from[0] << 8 | from[1];
            from += 2;
            len -= 2;
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

int gb180302wchar_with_len(const unsigned char *from, pg_wchar *to, int len) {
    int cnt = 0;
    while (len > 0 && *from) {
        if (is_high(*from)) {
            if (len < 2) return -1;
            unsigned char b1 = from[1];
            // The second byte tells the two forms apart: a digit means four bytes, 0x40 and up
            // except 0x7F means two. D6 D0 becomes 0xD6D0, and 81 30 81 30 becomes 0x81308130.
            if (in_range(b1, 0x40, 0x7E) || in_range(b1, 0x80, 0xFE)) {
                *to = (pg_wchar)from[0] << 8 | b1;
                from += 2;
                len -= 2;
            } else if (in_range(b1, '0', '9')) {
                // The length is tested again, as the check above vouched for two bytes and this
                // form reads four.
                if (len < 4) return -1;
                *to = (pg_wchar)from[0] << 24 | (pg_wchar)b1 << 16 | (pg_wchar)from[2] << 8 |
                      from[3];
                from += 4;
                len -= 4;
            } else {
                return -1;
            }
        } else {
            *to = *from++;
            len--;
        }
        to++;
        cnt++;
    }
    *to = 0;
    return cnt;
}

int gb18030_mblen(const unsigned char *s) {
    if (!is_high(s[0])) return 1;
    // Reads a second byte after a high first one, so a caller with one byte left must not call
    // this; nonzero_trail_verify and pg_mblength_bounded both handle that case beforehand.
    return in_range(s[1], '0', '9') ? 4 : 2;
}

int high2_dsplen(const unsigned char *s) { return is_high(*s) ? 2 : ascii_dsplen(s); }

// Every trailing byte non-zero; the length rule decides how many there are.
template <mblen_converter Len>
int nonzero_trail_verify(const unsigned char *s, int len) {
    if (len < 1) return -1;
    if (is_high(*s) && len < 2) return -1;  // GB18030 reads a second byte
    // Len comes after the two length tests because it may itself look at s[1].
    int n = Len(s);
    if (len < n) return -1;
    for (int i = 1; i < n; i++)
        if (s[i] == 0) return -1;
    return n;
}

int sjis_mblen(const unsigned char *s) {
    unsigned char c = *s;
    // 0xA1 to 0xDF are half-width katakana, one byte each, and split the two-byte lead range in
    // two.
    return in_range(c, 0x80, 0xA0) || c >= 0xE0 ? 2 : 1;
}

int sjis_dsplen(const unsigned char *s) {
    unsigned char c = *s;
    // Tested before the general high-byte rule, which would give half-width katakana two columns.
    if (in_range(c, 0xA1, 0xDF)) return 1;
    return is_high(c) ? 2 : ascii_dsplen(s);
}

int sjis_verify(const unsigned char *s, int len) {
    int n = sjis_mblen(s);
    if (len < n) return -1;
    // ASCII and half-width katakana are complete at this point. Leads such as 0x80, 0xA0 and 0xFD
    // count as two bytes in sjis_mblen but fail the lead test below.
    if (n == 1) return 1;
    bool lead = in_range(s[0], 0x81, 0x9F) || in_range(s[0], 0xE0, 0xFC);
    bool trail = in_range(s[1], 0x40, 0x7E) || in_range(s[1], 0x80, 0xFC);
    return lead && trail ? 2 : -1;
}

constexpr pg_wchar_tbl kSingleByte = {ascii2wchar_with_len, ascii_mblen, ascii_dsplen, ascii_verify, 1};

}  // namespace

// Each entry's number equals its position, and the order matches pg_wchar_table; a new encoding
// has to go into both at the same index.
const pg_enc2name pg_enc2name_tbl[_PG_LAST_ENCODING_] = {
    {"ASCII", 0},       {"EUC_JP", 1},      {"EUC_CN", 2},      {"EUC_KR", 3},
    {"EUC_TW", 4},      {"JOHAB", 5},       {"UNICODE", 6},     {"MULE_INTERNAL", 7},
    {"LATIN1", 8},      {"LATIN2", 9},      {"LATIN3", 10},     {"LATIN4", 11},
    {"LATIN5", 12},     {"LATIN6", 13},     {"LATIN7", 14},     {"LATIN8", 15},
    {"LATIN9", 16},     {"LATIN10", 17},    {"WIN1256", 18},    {"WIN1258", 19},
    {"WIN866", 20},     {"WIN874", 21},     {"KOI8", 22},       {"WIN1251", 23},
    {"WIN1252", 24},    {"ISO_8859_5", 25}, {"ISO_8859_6", 26}, {"ISO_8859_7", 27},
    {"ISO_8859_8", 28}, {"WIN1250", 29},    {"WIN1253", 30},    {"WIN1254", 31},
    {"WIN1255", 32},    {"WIN1257", 33},    {"GBK", 34},        {"GB18030", 35},
    {"SJIS", 36},       {"BIG5", 37},       {"UHC", 38},
};

// Indexed directly by encoding number, so the order of rows is part of the contract. SJIS, BIG5
// and UHC have no wide-character converter: their first member is null and has to be tested before
// a call. The length routine is set in every row.
const pg_wchar_tbl pg_wchar_table[_PG_LAST_ENCODING_] = {
    kSingleByte,                                                                     // 0 ASCII
    {euc2wchar_with_len, euc_mblen, eucjp_dsplen, eucjp_verify, 3},                  // 1 EUC_JP
    {euccn2wchar_with_len, high2_mblen, high2_dsplen, euckr_verify, 3},              // 2 EUC_CN
    {euc2wchar_with_len, euc_mblen, euc_dsplen, euckr_verify, 3},                    // 3 EUC_KR
    {euctw2wchar_with_len, euctw_mblen, high2_dsplen, euctw_verify, 3},              // 4 EUC_TW
    {euc2wchar_with_len, euc_mblen, euc_dsplen, johab_verify, 3},                    // 5 JOHAB
    {utf2wchar_with_len, utf_mblen, utf_dsplen, utf_verify, 4},                      // 6 UTF8
    {mule2wchar_with_len, pg_mule_mblength, mule_dsplen, mule_verify, 3},            // 7 MULE
    kSingleByte, kSingleByte, kSingleByte, kSingleByte, kSingleByte,                 // 8-12
    kSingleByte, kSingleByte, kSingleByte, kSingleByte, kSingleByte,                 // 13-17
    kSingleByte, kSingleByte, kSingleByte, kSingleByte, kSingleByte,                 // 18-22
    kSingleByte, kSingleByte, kSingleByte, kSingleByte, kSingleByte,                 // 23-27
    kSingleByte, kSingleByte, kSingleByte, kSingleByte, kSingleByte,                 // 28-32
    kSingleByte,                                                                     // 33
    {gbk2wchar_with_len, high2_mblen, high2_dsplen, nonzero_trail_verify<high2_mblen>, 2},  // 34 GBK
    {gb180302wchar_with_len, gb18030_mblen, high2_dsplen,
     nonzero_trail_verify<gb18030_mblen>, 4},                                        // 35 GB18030
    {nullptr, sjis_mblen, sjis_dsplen, sjis_verify, 2},                              // 36 SJIS
    {nullptr, high2_mblen, high2_dsplen, nonzero_trail_verify<high2_mblen>, 2},      // 37 BIG5
    {nullptr, high2_mblen, high2_dsplen, nonzero_trail_verify<high2_mblen>, 2},      // 38 UHC
};

static_assert(OB_GBK == 34 && OB_UHC == 38 && OB_UTF8 == 6, "encoding numbers follow o_enc");

int utf_mblength(const unsigned char *s) {
    unsigned char c = *s;
    if ((c & 0x80) == 0) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    if ((c & 0xFC) == 0xF8) return 5;
    if ((c & 0xFE) == 0xFC) return 6;
    // Continuation bytes and 0xFE or 0xFF count as one byte, so a scan over malformed text still
    // moves forward.
    return 1;
}

bool pg_utf8_islegal_odbc(const unsigned char *source, int length) {
    unsigned char a;
    // Checks from the last byte back to the first by falling through the cases. length must be
    // what utf_mblength gives for the first byte, as the two are not compared here: a lone C3 with
    // length 1 would pass.
    switch (length) {
        default:
            return false;
        case 4:
            a = source[3];
            if (a < 0x80 || a > 0xBF) return false;
            [[fallthrough]];
        case 3:
            a = source[2];
            if (a < 0x80 || a > 0xBF) return false;
            [[fallthrough]];
        case 2:
            a = source[1];
            // These four lead bytes narrow the second byte. E0 and F0 refuse overlong forms, ED
            // refuses surrogates (ED A0 80 would be U+D800), and F4 refuses code points above
            // U+10FFFF.
            switch (*source) {
                case 0xE0:
                    if (a < 0xA0 || a > 0xBF) return false;
                    break;
                case 0xED:
                    if (a < 0x80 || a > 0x9F) return false;
                    break;
                case 0xF0:
                    if (a < 0x90 || a > 0xBF) return false;
                    break;
                case 0xF4:
                    if (a < 0x80 || a > 0x8F) return false;
                    break;
                default:
                    if (a < 0x80 || a > 0xBF) return false;
                    break;
            }
            [[fallthrough]];
        case 1:
            a = *source;
            // Refuses continuation bytes as a start, and also C0 and C1, which could only begin
            // overlong forms of ASCII.
            if (a >= 0x80 && a < 0xC2) return false;
            if (a > 0xF4) return false;
            break;
    }
    return true;
}

int pg_mblength(const char *mbstr, int encoding) {
    if (!mbstr) return 0;
    // An unknown encoding number is treated as single-byte, which also keeps the table index in
    // range.
    if (encoding < 0 || encoding >= _PG_LAST_ENCODING_) return 1;
    // The result comes from the leading bytes alone and may exceed what is left of the string; use
    // pg_mblength_bounded where the end matters.
    return pg_wchar_table[encoding].mblen(reinterpret_cast<const unsigned char *>(mbstr));
}

int pg_mblength_bounded(const char *mbstr, size_t avail, int encoding) {
    if (!mbstr || avail == 0) return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(mbstr);
    // A lone high byte at the end: only GB18030 would look at a second one.
    if (avail == 1) return 1;
    int n = pg_mblength(mbstr, encoding);
    if (n < 1) n = 1;
    // A character cut by the end of the buffer counts as the bytes that remain, so a caller adding
    // up lengths cannot step past avail.
    if ((size_t)n > avail) n = (int)avail;
    // A zero byte inside the character ends it early: E4 B8 00 in UTF-8 with three bytes available
    // gives 2, so the scan stops at the terminator instead of jumping over it.
    for (int i = 1; i < n; i++)
        if (s[i] == 0) return i;
    return n;
}
