// Server encodings: character lengths, bounded stepping, verifiers, wide
// conversion and display widths for every encoding family.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/multibyte.h"
#include "convert/encodings.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An exact-size heap copy without a terminator, so that the sanitizer sees
// any read past the given bytes.
struct Exact {
    // The array form of unique_ptr releases the block with delete[], matching the new[] in the
    // constructor.
    std::unique_ptr<unsigned char[]> p;
    size_t n;
    // Empty input still gets one byte of storage, but n stays 0, so code that honours the length
    // reads nothing.
    explicit Exact(const Bytes &b) : p(new unsigned char[b.empty() ? 1 : b.size()]), n(b.size()) {
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!b.empty()) memcpy(p.get(), b.data(), b.size());
    }
    const char *c() const { return reinterpret_cast<const char *>(p.get()); }
    const unsigned char *u() const { return p.get(); }
};

// Makes byte sequences readable in failure messages: {0xE4, 0xB8} becomes "E4 B8 ". The buffer of
// 4 holds exactly two digits, the space and the terminator.
std::string hex(const Bytes &b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

TEST(ServerEncodings, NamesFollowTheCharacterSetTable) {
    for (int e = 0; e < _PG_LAST_ENCODING_; e++) {
        // The tables are indexed directly by encoding number, here and in the tests below. A row
        // out of order would silently give one encoding the functions of another, so position and
        // number must agree.
        EXPECT_EQ(pg_enc2name_tbl[e].encoding, e);
        EXPECT_STREQ(pg_enc2name_tbl[e].name, OB_CS_name(e)) << e;
    }
    // Longest character in bytes, by encoding number. Missing trailing values would become 0 and
    // fail the comparison, so an added encoding needs its value here at the matching position.
    const int maxlen[_PG_LAST_ENCODING_] = {1, 3, 3, 3, 3, 3, 4, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 2, 2, 2};
    for (int e = 0; e < _PG_LAST_ENCODING_; e++) EXPECT_EQ(pg_wchar_table[e].maxmblen, maxlen[e]) << e;
    // These encodings have no conversion to wide characters. The null entry means that a caller
    // has to test the pointer before calling through it.
    for (int e : {36, 37, 38}) EXPECT_EQ(pg_wchar_table[e].mb2wchar_with_len, nullptr);
}

// Expected length of one character as announced by its first bytes, whether or not the remaining
// bytes are there or valid.
struct LenCase {
    int encoding;
    Bytes bytes;  // the lead byte, and a second one where it is read
    int length;
};

TEST(ServerEncodings, CharacterLengthFromTheLeadByte) {
    // In UTF-8 0xE4 announces 3 although two bytes are given, while a stray 0x80 or 0xFE counts as
    // 1 so that a walk can move on. GB18030 needs the second byte: 0x81 0x30 starts a 4-byte form,
    // 0x81 0x40 a 2-byte one. The same lead differs between sets, as 0x8E gives 2 in EUC_JP and 4
    // in EUC_TW.
    const LenCase cases[] = {
        {OB_SQL_ASCII, {0xE4, 0xB8}, 1}, {OB_LATIN1, {0xE9}, 1}, {OB_WIN1251, {0xFF}, 1},
        {OB_KOI8R, {0x41}, 1},
        {OB_EUC_JP, {0x41}, 1}, {OB_EUC_JP, {0x8E, 0xB1}, 2}, {OB_EUC_JP, {0x8F, 0xA1}, 3},
        {OB_EUC_JP, {0xA4, 0xA2}, 2},
        {OB_EUC_CN, {0x41}, 1}, {OB_EUC_CN, {0x8E, 0xA1}, 2}, {OB_EUC_CN, {0xD6, 0xD0}, 2},
        {OB_EUC_KR, {0x8F, 0xA1}, 3}, {OB_EUC_KR, {0xB0, 0xA1}, 2},
        {OB_EUC_TW, {0x8E, 0xA1}, 4}, {OB_EUC_TW, {0x8F, 0xA1}, 3}, {OB_EUC_TW, {0xC4, 0xA1}, 2},
        {OB_JOHAB, {0x88, 0x61}, 2}, {OB_JOHAB, {0x8F, 0xA1}, 3},
        {OB_UTF8, {0x41}, 1}, {OB_UTF8, {0xC3, 0xA9}, 2}, {OB_UTF8, {0xE4, 0xB8}, 3},
        {OB_UTF8, {0xF0, 0x9F}, 4}, {OB_UTF8, {0xF8}, 5}, {OB_UTF8, {0xFC}, 6},
        {OB_UTF8, {0x80}, 1}, {OB_UTF8, {0xFE}, 1}, {OB_UTF8, {0xFF}, 1},
        {OB_MULE_INTERNAL, {0x81}, 2}, {OB_MULE_INTERNAL, {0x8D}, 2}, {OB_MULE_INTERNAL, {0x8E}, 1},
        {OB_MULE_INTERNAL, {0x90}, 3}, {OB_MULE_INTERNAL, {0x9B}, 3}, {OB_MULE_INTERNAL, {0x9C}, 4},
        {OB_MULE_INTERNAL, {0x9E}, 1},
        {OB_GBK, {0x41}, 1}, {OB_GBK, {0xD6, 0xD0}, 2}, {OB_GBK, {0x81, 0x30}, 2},
        {OB_GB18030, {0x41}, 1}, {OB_GB18030, {0x81, 0x30}, 4}, {OB_GB18030, {0x81, 0x40}, 2},
        {OB_GB18030, {0x81, 0x00}, 2},
        {OB_SJIS, {0xB1}, 1}, {OB_SJIS, {0x82, 0xA0}, 2}, {OB_SJIS, {0xA0}, 2},
        {OB_SJIS, {0xE0}, 2}, {OB_SJIS, {0xDF}, 1}, {OB_SJIS, {0x41}, 1},
        {OB_BIG5, {0xA4, 0x40}, 2}, {OB_BIG5, {0x41}, 1},
        {OB_UHC, {0xB0, 0xA1}, 2}, {OB_UHC, {0x7F}, 1},
        // A set the library does not name counts bytes.
        {OB_OTHER, {0xE4, 0xB8}, 1}, {39, {0xC3}, 1}, {-1, {0xC3}, 1},
    };
    for (const auto &k : cases) {
        Bytes text = k.bytes;
        // pg_mblength gets no length, so the text must be terminated. The zero also gives one-byte
        // rows a second byte inside the block for encodings that look at it.
        text.push_back(0);
        Exact e(text);
        EXPECT_EQ(pg_mblength(e.c(), k.encoding), k.length) << k.encoding << ": " << hex(k.bytes);
    }
    EXPECT_EQ(pg_mblength(nullptr, OB_UTF8), 0);
}

// A text and the path through it. The steps add up to the size of the text, since the walk ends
// exactly at its end.
struct BoundedCase {
    int encoding;
    Bytes text;
    std::vector<int> steps;  // the lengths a walk over the whole text takes
};

// Walking a text of known length never leaves it, never swallows a NUL into a
// character, and always advances.
TEST(ServerEncodings, BoundedStepsStayInsideTheText) {
    // The announced length is cut at the end of the text or before a NUL, whichever comes first.
    // 0xFC announces 6 but has 3 bytes left, so the step is 3. For E4 00 41 the NUL stops the
    // first character after 1 byte, and the NUL and the 41 are then steps of their own.
    const BoundedCase cases[] = {
        {OB_UTF8, {0x61, 0xE4, 0xB8, 0xAD, 0x62}, {1, 3, 1}},
        {OB_UTF8, {0x61, 0xE4, 0xB8}, {1, 2}},           // cut at the end
        {OB_UTF8, {0xF0}, {1}},
        {OB_UTF8, {0xE4, 0x00, 0x41}, {1, 1, 1}},        // a NUL ends the character
        {OB_UTF8, {0xFC, 0x80, 0x80}, {3}},
        {OB_GBK, {0xD6, 0xD0, 0xCE}, {2, 1}},
        {OB_GBK, {0xD6, 0x00}, {1, 1}},
        {OB_GB18030, {0x81}, {1}},                       // the second byte is not read
        {OB_GB18030, {0x81, 0x30, 0x81}, {3}},
        {OB_GB18030, {0x81, 0x30, 0x81, 0x30, 0x41}, {4, 1}},
        {OB_EUC_TW, {0x8E, 0xA1, 0xA1}, {3}},
        {OB_EUC_JP, {0x8F, 0xA1}, {2}},
        {OB_MULE_INTERNAL, {0x9C, 0x80, 0x80, 0x80, 0x41}, {4, 1}},
        {OB_SJIS, {0x82, 0xA0, 0xB1, 0x82}, {2, 1, 1}},
        {OB_LATIN1, {0xE9, 0x00, 0xE9}, {1, 1, 1}},
        {OB_OTHER, {0xE4, 0xB8}, {1, 1}},
    };
    for (const auto &k : cases) {
        Exact e(k.text);
        std::vector<int> steps;
        size_t pos = 0;
        while (pos < e.n) {
            int n = pg_mblength_bounded(e.c() + pos, e.n - pos, k.encoding);
            // Fatal, because a step of 0 would leave pos where it is and the loop would never end.
            ASSERT_GE(n, 1) << hex(k.text);
            // Fatal as well: a step past the end would make the unsigned e.n - pos wrap to a huge
            // length on the next round.
            ASSERT_LE((size_t)n, e.n - pos) << hex(k.text);
            steps.push_back(n);
            pos += (size_t)n;
        }
        EXPECT_EQ(steps, k.steps) << k.encoding << ": " << hex(k.text);
    }
    // Zero is returned when there is nothing to step over, so a loop has to end on the remaining
    // length before it relies on the step being at least 1.
    EXPECT_EQ(pg_mblength_bounded("abc", 0, OB_UTF8), 0);
    EXPECT_EQ(pg_mblength_bounded(nullptr, 3, OB_UTF8), 0);
}

// One character with exactly the bytes on offer. The result is its length when it is complete and
// valid, otherwise -1.
struct VerifyCase {
    int encoding;
    Bytes bytes;  // exactly the bytes available
    int result;
};

TEST(ServerEncodings, VerifyOneCharacter) {
    // Stricter than the length functions: JOHAB 88 61 has length 2 above but fails here because of
    // its second byte, and UTF-8 F8 has length 5 but is never valid. Cut characters fail too. For
    // UTF-8 the refused rows include the overlong C0 80, the surrogate ED A0 80 and F4 90 80 80,
    // which lies above U+10FFFF.
    const VerifyCase cases[] = {
        {OB_SQL_ASCII, {0xFF}, 1}, {OB_LATIN2, {0x80}, 1},
        {OB_EUC_JP, {0x41}, 1}, {OB_EUC_JP, {0x8E, 0xB1}, 2}, {OB_EUC_JP, {0x8E, 0xE0}, -1},
        {OB_EUC_JP, {0x8F, 0xA1, 0xA1}, 3}, {OB_EUC_JP, {0x8F, 0xA1, 0x41}, -1},
        {OB_EUC_JP, {0x8F, 0xA1}, -1}, {OB_EUC_JP, {0xA4, 0xA2}, 2}, {OB_EUC_JP, {0x90, 0xA2}, -1},
        {OB_EUC_JP, {0xA4}, -1},
        {OB_EUC_CN, {0xA1, 0xA1}, 2}, {OB_EUC_CN, {0x80, 0xA1}, -1}, {OB_EUC_CN, {0xA1, 0x41}, -1},
        {OB_EUC_KR, {0xB0, 0xA1}, 2}, {OB_EUC_KR, {0x8F, 0xA1, 0xA1}, -1}, {OB_EUC_KR, {0xB0}, -1},
        {OB_EUC_TW, {0x8E, 0xA1, 0xA1, 0xA1}, 4}, {OB_EUC_TW, {0x8E, 0xA8, 0xA1, 0xA1}, -1},
        {OB_EUC_TW, {0x8E, 0xA1, 0xA1}, -1}, {OB_EUC_TW, {0x8F, 0xA1, 0xA1}, -1},
        {OB_EUC_TW, {0xC4, 0xA1}, 2}, {OB_EUC_TW, {0xC4, 0x41}, -1},
        {OB_JOHAB, {0x88, 0xA1}, 2}, {OB_JOHAB, {0x88, 0x61}, -1}, {OB_JOHAB, {0x41}, 1},
        {OB_UTF8, {0x41}, 1}, {OB_UTF8, {0xC3, 0xA9}, 2}, {OB_UTF8, {0xE4, 0xB8, 0xAD}, 3},
        {OB_UTF8, {0xE4, 0xB8}, -1}, {OB_UTF8, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
        {OB_UTF8, {0xF4, 0x90, 0x80, 0x80}, -1}, {OB_UTF8, {0xC0, 0x80}, -1},
        {OB_UTF8, {0xED, 0xA0, 0x80}, -1}, {OB_UTF8, {0x80}, -1}, {OB_UTF8, {0xF8, 0x88, 0x80, 0x80, 0x80}, -1},
        {OB_MULE_INTERNAL, {0x81, 0xA0}, 2}, {OB_MULE_INTERNAL, {0x81, 0x41}, -1},
        {OB_MULE_INTERNAL, {0x9C, 0x80, 0x80, 0x80}, 4}, {OB_MULE_INTERNAL, {0x9C, 0x80, 0x80}, -1},
        {OB_GBK, {0xD6, 0xD0}, 2}, {OB_GBK, {0xD6, 0x00}, -1}, {OB_GBK, {0xD6}, -1},
        {OB_GB18030, {0x81, 0x30, 0x81, 0x30}, 4}, {OB_GB18030, {0x81, 0x30, 0x81}, -1},
        {OB_GB18030, {0x81}, -1}, {OB_GB18030, {0x81, 0x40}, 2}, {OB_GB18030, {0x41}, 1},
        {OB_SJIS, {0x82, 0xA0}, 2}, {OB_SJIS, {0xA0, 0x40}, -1}, {OB_SJIS, {0x82, 0x7F}, -1},
        {OB_SJIS, {0xFD, 0x40}, -1}, {OB_SJIS, {0xB1}, 1}, {OB_SJIS, {0x82}, -1},
        {OB_BIG5, {0xA4, 0x40}, 2}, {OB_BIG5, {0xA4, 0x00}, -1},
        {OB_UHC, {0xB0, 0xA1}, 2}, {OB_UHC, {0xB0}, -1},
    };
    for (const auto &k : cases) {
        Exact e(k.bytes);
        // The table is indexed without a range check, so a row may use just the encodings it
        // holds. The verifier is told the exact size and the block ends there, so a verifier that
        // reads the trail bytes before checking the length is caught by the sanitizer.
        EXPECT_EQ(pg_wchar_table[k.encoding].mbverify(e.u(), (int)e.n), k.result)
            << k.encoding << ": " << hex(k.bytes);
    }
}

TEST(ServerEncodings, LegalUtf8) {
    // Pairs on either side of each limit. C1 BF would spell U+007F, which fits one byte, so it is
    // overlong, while C2 80 is the first legal two-byte form. E0 A0 80 is U+0800 and F0 90 80 80
    // is U+10000, the lowest values of their lengths. ED 9F BF is U+D7FF, the last before the
    // surrogates, and F4 8F BF BF is U+10FFFF, the last of all.
    const std::pair<Bytes, bool> cases[] = {
        {{0x41}, true},
        {{0xC2, 0x80}, true},
        {{0xC0, 0x80}, false},
        {{0xC1, 0xBF}, false},
        {{0xE0, 0x80, 0x80}, false},
        {{0xE0, 0xA0, 0x80}, true},
        {{0xED, 0xA0, 0x80}, false},
        {{0xED, 0x9F, 0xBF}, true},
        {{0xF0, 0x8F, 0x80, 0x80}, false},
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xE4, 0xB8, 0x41}, false},
        {{0x80}, false},
    };
    for (const auto &[bytes, legal] : cases) {
        Exact e(bytes);
        EXPECT_EQ(pg_utf8_islegal_odbc(e.u(), (int)e.n), legal) << hex(bytes);
    }
    // The length is an argument of its own here, so lengths of 5 and 0 can be tried on the same
    // bytes. Both must be refused.
    const unsigned char five[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    EXPECT_FALSE(pg_utf8_islegal_odbc(five, 5));
    EXPECT_FALSE(pg_utf8_islegal_odbc(five, 0));
}

// One conversion of a whole text, as opposed to the single characters above.
struct WideCase {
    int encoding;
    Bytes bytes;
    // Separate from the size of bytes so that a row can offer less than it holds: D6 D0 with
    // length 1 is a GBK character cut after its lead.
    int len;                        // bytes offered
    int result;                     // characters, or -1
    std::vector<pg_wchar> wide;     // when result >= 0
};

TEST(ServerEncodings, ToWideCharacters) {
    // Multibyte sets pack their bytes with the first one highest, so 8F A1 A2 becomes 0x8FA1A2,
    // while UTF-8 is decoded: E4 B8 AD gives 0x4E2D. Cut input differs by family. UTF-8 hands back
    // the bytes one by one (E4, B8), the EUC sets keep what is there, and GBK and GB18030 fail
    // with -1.
    const WideCase cases[] = {
        {OB_LATIN1, {0x41, 0xE9}, 2, 2, {0x41, 0xE9}},
        {OB_LATIN1, {0x41, 0x00, 0x42}, 3, 1, {0x41}},  // stops at a zero byte
        {OB_LATIN1, {0x41, 0x42}, 1, 1, {0x41}},
        {OB_EUC_JP, {0x8E, 0xB1, 0x8F, 0xA1, 0xA2, 0xA4, 0xA2, 0x41}, 8, 4, {0x8EB1, 0x8FA1A2, 0xA4A2, 0x41}},
        {OB_EUC_JP, {0x8F, 0xA1}, 2, 1, {0x8FA1}},      // SS3 without room for its form
        {OB_EUC_JP, {0xA4}, 1, 1, {0xA4}},
        {OB_EUC_CN, {0x8E, 0xA1, 0xA2, 0xD6, 0xD0}, 5, 2, {0x8EA1A2, 0xD6D0}},
        {OB_EUC_CN, {0x8E, 0xA1}, 2, 1, {0x8EA1}},
        {OB_EUC_TW, {0x8E, 0xA1, 0xA2, 0xA3, 0x8F, 0xA1, 0xA2}, 7, 2, {0x8EA1A2A3, 0x8FA1A2}},
        {OB_EUC_TW, {0x8E, 0xA1, 0xA2}, 3, 2, {0x8EA1, 0xA2}},
        {OB_UTF8, {0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD}, 6, 3, {0x41, 0xE9, 0x4E2D}},
        {OB_UTF8, {0xE4, 0xB8}, 2, 2, {0xE4, 0xB8}},
        {OB_MULE_INTERNAL, {0x81, 0xE9, 0x9A, 0xA0, 0xA1, 0x92, 0xB0, 0xA1, 0x9C, 0xF0, 0xA1, 0xA2},
         12, 4, {0x8100E9, 0xA000A1, 0x92B0A1, 0xF0A1A2}},
        {OB_GBK, {0x41, 0xD6, 0xD0}, 3, 2, {0x41, 0xD6D0}},
        {OB_GBK, {0xD6, 0xD0}, 1, -1, {}},              // cut lead
        {OB_GBK, {0xD6, 0x30}, 2, -1, {}},              // trail out of range
        {OB_GB18030, {0x81, 0x30, 0x81, 0x30, 0xD6, 0xD0}, 6, 2, {0x81308130, 0xD6D0}},
        {OB_GB18030, {0x81, 0x30, 0x81}, 3, -1, {}},
        {OB_GB18030, {0x81, 0x20}, 2, -1, {}},
        {OB_GB18030, {0x81}, 1, -1, {}},
    };
    for (const auto &k : cases) {
        Exact e(k.bytes);
        // A character takes at least one byte, so len slots are enough, plus one for the closing
        // zero. The fill value makes a missing zero show up in the last check.
        std::vector<pg_wchar> out((size_t)k.len + 1, 0xDEADBEEF);
        int n = pg_wchar_table[k.encoding].mb2wchar_with_len(e.u(), out.data(), k.len);
        EXPECT_EQ(n, k.result) << k.encoding << ": " << hex(k.bytes);
        // A negative count cannot form a range, and a wrong one, already reported above, might
        // reach beyond the vector.
        if (n < 0 || n != k.result) continue;
        std::vector<pg_wchar> got(out.begin(), out.begin() + n);
        EXPECT_EQ(got, k.wide) << k.encoding << ": " << hex(k.bytes);
        // The output is closed with a zero right after the last character, also when a zero byte
        // ended the input early. It is not part of the returned count.
        EXPECT_EQ(out[(size_t)n], 0u);
    }
}

TEST(ServerEncodings, DisplayWidth) {
    // Columns on a terminal: 0 for NUL and combining marks, 2 for wide characters, -1 for control
    // characters and malformed UTF-8. The answer depends on the encoding as well as the byte, as
    // 0x8E is 1 wide in EUC_JP but 2 in EUC_KR, and 0x07 is -1 in UTF-8 but 1 in MULE_INTERNAL.
    const std::pair<std::pair<int, Bytes>, int> cases[] = {
        {{OB_UTF8, {0x41}}, 1},
        {{OB_UTF8, {0x00}}, 0},
        {{OB_UTF8, {0x07}}, -1},
        {{OB_UTF8, {0x7F}}, -1},
        {{OB_UTF8, {0xC2, 0xA0}}, 1},           // U+00A0
        {{OB_UTF8, {0xC2, 0x85}}, -1},          // U+0085
        {{OB_UTF8, {0xCC, 0x81}}, 0},           // U+0301
        {{OB_UTF8, {0xE4, 0xB8, 0xAD}}, 2},     // U+4E2D
        {{OB_UTF8, {0xE3, 0x80, 0x80}}, 2},     // U+3000
        {{OB_UTF8, {0xE3, 0x80, 0x8A}}, 1},     // U+300A
        {{OB_UTF8, {0xEF, 0xBB, 0xBF}}, 0},     // U+FEFF
        {{OB_UTF8, {0xE1, 0x84, 0x80}}, 2},     // U+1100
        {{OB_UTF8, {0xE1, 0x85, 0xA0}}, 0},     // U+1160
        {{OB_UTF8, {0xEA, 0xB0, 0x80}}, 2},     // U+AC00
        {{OB_UTF8, {0xF0, 0xA0, 0x80, 0x80}}, 2},  // U+20000
        {{OB_UTF8, {0xF0, 0x9F, 0x98, 0x80}}, 1},  // U+1F600
        {{OB_UTF8, {0xF4, 0x90, 0x80, 0x80}}, -1}, // above U+10FFFF
        {{OB_UTF8, {0x80}}, -1},
        {{OB_UTF8, {0xE4, 0xB8, 0x00}}, -1},    // cut by the terminator: not read past it
        {{OB_LATIN1, {0xE9}}, 1},
        {{OB_LATIN1, {0x1B}}, -1},
        {{OB_LATIN1, {0x00}}, 0},
        {{OB_EUC_JP, {0x8E, 0xB1}}, 1},
        {{OB_EUC_JP, {0x8F, 0xA1, 0xA1}}, 2},
        {{OB_EUC_KR, {0x8E, 0xA1}}, 2},
        {{OB_EUC_TW, {0x8E, 0xA1}}, 2},
        {{OB_MULE_INTERNAL, {0x90}}, 2},
        {{OB_MULE_INTERNAL, {0x81}}, 1},
        {{OB_MULE_INTERNAL, {0x07}}, 1},
        {{OB_GBK, {0xD6, 0xD0}}, 2},
        {{OB_GB18030, {0x09}}, -1},
        {{OB_SJIS, {0xB1}}, 1},
        {{OB_SJIS, {0x82, 0xA0}}, 2},
        {{OB_BIG5, {0xA4, 0x40}}, 2},
        {{OB_UHC, {0x41}}, 1},
    };
    for (const auto &[input, width] : cases) {
        const auto &[encoding, bytes] = input;
        Bytes text = bytes;
        // dsplen gets no length and relies on the terminator. A row that already ends in zero is
        // left alone, so E4 B8 00 stays a 3-byte block whose last byte cuts the character. back()
        // needs at least one byte, so a row must not be empty.
        if (text.back() != 0) text.push_back(0);
        Exact e(text);
        EXPECT_EQ(pg_wchar_table[encoding].dsplen(e.u()), width) << encoding << ": " << hex(bytes);
    }
}

}  // namespace
