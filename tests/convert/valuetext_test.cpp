// Text forms of values: hexadecimal, escaped octal, quoted character data and
// date/time text. Every writer is checked against guard bytes after its
// destination.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "connection/multibyte.h"
#include "convert/valuetext.h"

namespace {

// 0xA5 is the bitwise complement of the 0x5A that fills the destination, so a guard byte is never
// mistaken for an unwritten destination byte.
constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

// A destination of `size` bytes followed by guard bytes that must stay intact.
struct Guarded {
    // The vector is longer than the size passed to the writer, so an overrun of up to 16 bytes
    // lands in storage the test owns and can inspect. With size 0 the guard starts at byte 0 and
    // data() still points to real storage.
    explicit Guarded(size_t size) : size(size), bytes(size + kGuardBytes, 0x5A) {
        std::memset(bytes.data() + size, kGuard, kGuardBytes);
    }
    char *data() { return reinterpret_cast<char *>(bytes.data()); }
    bool intact() const {
        for (size_t i = size; i < bytes.size(); i++)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    size_t size;
    std::vector<unsigned char> bytes;
};

// ---- hexadecimal -------------------------------------------------------

TEST(BinToHex, Values) {
    struct Case {
        std::string in;
        const char *hex;
    };
    // The first input gives its length because a plain literal would end at its leading zero byte.
    const Case cases[] = {
        {std::string("\x00\xAB\xFF", 3), "00ABFF"},
        {"", ""},
        {"\x01\x10\x7F\x80", "01107F80"},
        {"'\\", "275C"},
    };
    for (const Case &c : cases) {
        // Two digits a byte and the NUL: 3 input bytes need 7, while the return value leaves the
        // NUL out and is 6. Empty input still needs 1.
        const size_t need = 2 * c.in.size() + 1;
        Guarded out(need);
        EXPECT_EQ(OB_bin2hex(c.in.data(), out.data(), (int)c.in.size(), need), (int)(2 * c.in.size()));
        EXPECT_STREQ(out.data(), c.hex);
        EXPECT_TRUE(out.intact());
        // One byte short (no room for the NUL) is refused without a write.
        Guarded small(need - 1);
        EXPECT_EQ(OB_bin2hex(c.in.data(), small.data(), (int)c.in.size(), need - 1), -1);
        // For empty input need - 1 is 0, so byte 0 is already a guard byte and not the 0x5A fill.
        if (small.size > 0) {
            EXPECT_EQ(small.bytes[0], 0x5A);
        }
        EXPECT_TRUE(small.intact());
    }
    char buf[4];
    EXPECT_EQ(OB_bin2hex("a", buf, -1, sizeof buf), -1);
}

TEST(BinToHex, SharedBuffer) {
    // Expansion in place, and at every offset inside the source.
    for (size_t offset = 0; offset < 3; offset++) {
        // The result takes 7 bytes starting at offset. At offset 0, digits written front to back
        // would replace 0xAB before it is read, so overlap at or above the source needs the last
        // byte expanded first.
        Guarded buf(offset + 7);
        std::memcpy(buf.data(), "\x00\xAB\xFF", 3);
        EXPECT_EQ(OB_bin2hex(buf.data(), buf.data() + offset, 3, 7), 6) << offset;
        EXPECT_STREQ(buf.data() + offset, "00ABFF") << offset;
        EXPECT_TRUE(buf.intact());
    }
    // A destination below the source: allowed while it cannot overwrite an
    // unread byte (gap + 2 > length), refused otherwise.
    struct Case {
        size_t gap;
        int length;
        bool ok;
    };
    // Writing forward, byte i is read at gap + i and its digits go to 2i and 2i + 1. With gap 1
    // and length 3, byte 1 writes positions 2 and 3, but position 3 still holds the unread byte 2.
    // With length 2 there is no byte 2 to lose.
    const Case cases[] = {{1, 1, true}, {1, 2, true}, {1, 3, false}, {2, 3, true},
                          {2, 4, false}, {4, 5, true}, {4, 6, false}};
    for (const Case &c : cases) {
        std::vector<char> area(64, 'z');
        char *src = area.data() + c.gap;
        // Source bytes are F0, F1, F2 and so on, so each expands to an F and the digit i, and a
        // byte overwritten too early shows up as a wrong digit.
        for (int i = 0; i < c.length; i++) src[i] = (char)(0xF0 + i);
        std::string expected;
        for (int i = 0; i < c.length; i++) {
            expected += "F";
            expected += "0123456789ABCDEF"[i];
        }
        // The snapshot covers source and destination together, so a refused call must leave both
        // as they were.
        const std::vector<char> before = area;
        const int rc = OB_bin2hex(src, area.data(), c.length, 2 * c.length + 1);
        if (c.ok) {
            EXPECT_EQ(rc, 2 * c.length);
            EXPECT_STREQ(area.data(), expected.c_str()) << c.gap << " " << c.length;
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(area, before);
        }
    }
}

TEST(HexToBin, Values) {
    struct Case {
        const char *hex;
        int length;
        // Counts complete pairs, not bytes written: five digits "00abF" return 2, yet a third byte
        // 0xF0 is stored, with the odd digit in its high half.
        int result;
        std::string bytes;  // all bytes written, the odd one included
    };
    const Case cases[] = {
        {"00abFF", 6, 3, std::string("\x00\xAB\xFF", 3)},
        {"00abFF", 5, 2, std::string("\x00\xAB\xF0", 3)},
        {"", 0, 0, ""},
        {"7", 1, 0, "\x70"},
        {"4142", 4, 2, "AB"},
        // Refused without a write: a character that is not a digit.
        {"0g", 2, -1, ""},
        {"12 4", 4, -1, ""},
        {"1:", 2, -1, ""},
        {"ab", -1, -1, ""},
    };
    for (const Case &c : cases) {
        // The destination has exactly the bytes expected, so the intact guard also shows that no
        // NUL is added after decoded data.
        Guarded out(c.bytes.size());
        EXPECT_EQ(OB_hex2bin(c.hex, out.data(), c.length, out.size), c.result) << c.hex;
        EXPECT_EQ(std::string(out.data(), c.bytes.size()), c.bytes) << c.hex;
        EXPECT_TRUE(out.intact()) << c.hex;
        if (c.result < 0) {
            // The refused cases expect no bytes, so the destination above had no room anyway. Here
            // 4 bytes are enough, which leaves the input as the reason for -1. In "12 4" a valid
            // pair comes first, so the untouched byte 0 shows that nothing is stored before the
            // refusal.
            Guarded untouched(4);
            EXPECT_EQ(OB_hex2bin(c.hex, untouched.data(), c.length, 4), -1);
            EXPECT_EQ(untouched.bytes[0], 0x5A);
        }
    }
    // Too small a destination, also for the odd byte.
    Guarded two(2);
    // Five digits need 3 bytes: two for the pairs and one for the odd digit.
    EXPECT_EQ(OB_hex2bin("00abF", two.data(), 5, 2), -1);
    EXPECT_EQ(two.bytes[0], 0x5A);
    // Decoding in place.
    char text[] = "48692100";
    // In-place decoding works front to back, since byte i is stored at or before the digits 2i and
    // 2i + 1 it came from. The fourth decoded byte is zero, hence memcmp with a length below.
    EXPECT_EQ(OB_hex2bin(text, text, 8, sizeof text), 4);
    EXPECT_EQ(std::memcmp(text, "Hi!\0", 4), 0);
}

TEST(HexToBin, RoundTripAllBytes) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = (unsigned char)i;
    char hex[513];
    // Asserted, because the decoding below would otherwise read an unfilled hex buffer. 513 is 2 *
    // 256 digits and the NUL.
    ASSERT_EQ(OB_bin2hex(bytes, hex, 256, sizeof hex), 512);
    unsigned char back[256];
    ASSERT_EQ(OB_hex2bin(hex, back, 512, sizeof back), 256);
    EXPECT_EQ(std::memcmp(bytes, back, 256), 0);
}

// ---- escaped octal --------------------------------------------------------

TEST(ConvertToBinary, Values) {
    struct Case {
        std::string in;
        int64_t len;  // -3: NUL-terminated
        // With 1 the input is pairs of hexadecimal digits, decoded before escaping: "00FF27" is
        // three bytes, and 0x27 comes out as octal 047. With 0 the input bytes are taken as they
        // are.
        int charflag;
        // Chooses the backslashes before the three octal digits: one when true, two when false, so
        // a quote takes 4 or 5 characters.
        bool std_strings;
        const char *out;  // NULL: fails
    };
    const Case cases[] = {
        {std::string("a '\0", 4), 4, 0, false, "a \\\\047\\\\000"},
        {std::string("a '\0", 4), 4, 0, true, "a \\047\\000"},
        {"Zz09 ", -3, 0, false, "Zz09 "},
        {"\\\xFF\n", -3, 0, false, "\\\\134\\\\377\\\\012"},
        {"", -3, 0, false, ""},
        {"4142", 4, 1, false, "AB"},
        {"4142", -3, 1, false, "AB"},
        {"00FF27", -3, 1, false, "\\\\000\\\\377\\\\047"},
        {"414", 3, 1, false, nullptr},
        {"4g", 2, 1, false, nullptr},
        {"4a", 2, 1, false, nullptr},  // upper case only
        {"abc", -1, 0, false, nullptr},
        {"abc", -4, 1, false, nullptr},
    };
    for (const Case &c : cases) {
        std::vector<char> in(c.in.begin(), c.in.end());
        // The -3 cases and the strlen below need a terminator. Inputs with a zero byte of their
        // own are still copied whole.
        in.push_back('\0');
        const size_t bytes = c.len == -3 ? std::strlen(in.data()) : (c.len < 0 ? 0 : (size_t)c.len);
        // Five characters a byte is the longest form, two backslashes and three digits. The input
        // backslash, 0xFF, newline fills all 15, so its intact guard also shows that no NUL
        // follows the result.
        const size_t need = 5 * (c.charflag ? bytes / 2 : bytes);
        Guarded out(need);
        const uint64_t rc = convert_to_binary(in.data(), out.data(), need, c.len, c.charflag, c.std_strings);
        if (c.out == nullptr) {
            EXPECT_EQ(rc, CONVERT_TO_BINARY_FAILED) << c.in;
        } else {
            // Asserted, because rc is used next as a string length and the failure value is not
            // one.
            ASSERT_NE(rc, CONVERT_TO_BINARY_FAILED) << c.in;
            EXPECT_EQ(std::string(out.data(), rc), c.out) << c.in;
        }
        EXPECT_TRUE(out.intact()) << c.in;
    }
}

TEST(ConvertToBinary, RefusesSmallOutput) {
    char in[] = "\x01\x02";
    // Two bytes at five characters each need 10, so 9 is one short. The hexadecimal "0102" below
    // stands for the same two bytes.
    Guarded out(9);
    EXPECT_EQ(convert_to_binary(in, out.data(), 9, 2, 0), CONVERT_TO_BINARY_FAILED);
    EXPECT_TRUE(out.intact());
    char hex[] = "0102";
    EXPECT_EQ(convert_to_binary(hex, out.data(), 9, -3, 1), CONVERT_TO_BINARY_FAILED);
    EXPECT_TRUE(out.intact());
    EXPECT_EQ(convert_to_binary(in, nullptr, 100, 2, 0), CONVERT_TO_BINARY_FAILED);
}

// ---- quoted character data ------------------------------------------------

TEST(ConvertSpecialChars, Values) {
    struct Case {
        const char *name;
        std::string in;
        // An upper limit in bytes, or -3 for text that ends at its NUL. A NUL inside the limit
        // ends the text too, and a CR whose LF lies beyond the limit is kept.
        int64_t used;
        bool lf;
        int ccsc;
        std::string out;
        bool backslash = false;  // double backslashes too
    };
    // In the last case the input is 81 5C 5C. The first 5C is the trail byte of 81 and stays
    // single, the second is a real backslash and is doubled, giving 81 5C 5C 5C.
    const Case cases[] = {
        {"quote doubled", "it's", -3, false, OB_UTF8, "it''s"},
        {"only quotes", "''", -3, false, OB_UTF8, "''''"},
        {"backslash kept", "a\\'b", -3, false, OB_UTF8, "a\\''b"},
        {"CR LF with flag", "a\r\nb\rc\n", -3, true, OB_UTF8, "a\nb\rc\n"},
        {"CR LF without flag", "a\r\nb", -3, false, OB_UTF8, "a\r\nb"},
        {"CR at the end of the length", "a\r\nb", 2, true, OB_UTF8, "a\r"},
        {"stops at the length", "abcdef", 3, false, OB_UTF8, "abc"},
        {"stops at a NUL", std::string("ab\0'c", 5), 5, false, OB_UTF8, "ab"},
        {"empty", "", -3, true, OB_UTF8, ""},
        {"zero length", "abc", 0, false, OB_UTF8, ""},
        // GBK: a lead byte followed by 0x27 still has the quote doubled.
        {"GBK lead then quote", "\x81'x", -3, false, OB_GBK, "\x81''x"},
        {"GBK character kept", "\xD6\xD0'", -3, false, OB_GBK, "\xD6\xD0''"},
        // A CR that the encoding reads as a trail byte is not dropped.
        {"GBK lead then CR LF", "\x81\r\n", -3, true, OB_GBK, "\x81\r\n"},
        {"UTF-8", "\xE4\xB8\xAD'\r\n", -3, true, OB_UTF8, "\xE4\xB8\xAD''\n"},
        {"ASCII set", "\x81'", -3, false, OB_SQL_ASCII, "\x81''"},
        // Backslashes doubled for a server that reads them as escapes, but
        // not the GBK trail byte 0x5C.
        {"backslash doubled", "a\\'b\\", -3, false, OB_UTF8, "a\\\\''b\\\\", true},
        {"GBK trail backslash", "\x81\\\\", -3, false, OB_GBK, "\x81\\\\\\", true},
    };
    for (const Case &c : cases) {
        // A null destination asks for the length alone, without the NUL. The writing call below
        // must return the same number, so a caller can size its buffer as this result plus one.
        const int64_t n = convert_special_chars(c.in.data(), nullptr, 0, c.used, c.lf, c.ccsc, c.backslash);
        EXPECT_EQ(n, (int64_t)c.out.size()) << c.name;
        Guarded out(c.out.size() + 1);
        EXPECT_EQ(convert_special_chars(c.in.data(), out.data(), out.size, c.used, c.lf, c.ccsc, c.backslash),
                  (int64_t)c.out.size())
            << c.name;
        // Built without a length, so it also checks that the NUL stands right after the converted
        // text.
        EXPECT_EQ(std::string(out.data()), c.out) << c.name;
        EXPECT_TRUE(out.intact()) << c.name;
        // No room for the NUL: refused, an empty string left.
        Guarded small(c.out.size());
        EXPECT_EQ(convert_special_chars(c.in.data(), small.data(), small.size, c.used, c.lf, c.ccsc, c.backslash), -1)
            << c.name;
        if (small.size > 0) {
            EXPECT_EQ(small.bytes[0], 0) << c.name;
        }
        EXPECT_TRUE(small.intact()) << c.name;
    }
    // Of the negative lengths, -1 is refused even when just measuring; it does not mean
    // NUL-terminated as -3 does.
    EXPECT_EQ(convert_special_chars("abc", nullptr, 0, -1, false, OB_UTF8), -1);
    EXPECT_EQ(convert_special_chars(nullptr, nullptr, 0, -3, false, OB_UTF8), -1);
}

// ---- date and time text ---------------------------------------------------

TEST(ParseDatetime, Values) {
    struct Case {
        const char *text;
        int result;
        SIMPLE_TIME expected;  // infinity, m, d, y, hh, mm, ss, fr
    };
    // Fields not read keep the sentinel 77 they start with (fr and infinity
    // are always reset to 0).
    const Case cases[] = {
        {"2020-05-06 07:08:09", 1, {0, 5, 6, 2020, 7, 8, 9, 0}},
        {"2020-05-06 07:08", 1, {0, 5, 6, 2020, 7, 8, 0, 0}},
        {"05-06-2020 07:08:09", 1, {0, 5, 6, 2020, 7, 8, 9, 0}},
        {"05-06-2020", 1, {0, 5, 6, 2020, 77, 77, 77, 0}},
        {"2020-05-06", 1, {0, 5, 6, 2020, 77, 77, 77, 0}},
        {"2020-05-06 07", 1, {0, 5, 6, 2020, 77, 77, 77, 0}},
        {"{d '2020-05-06'}", 1, {0, 5, 6, 2020, 77, 77, 77, 0}},
        {"{ts '2020-05-06 07:08:09'}", 1, {0, 5, 6, 2020, 7, 8, 9, 0}},
        {"{t '07:08:09'}", 1, {0, 77, 77, 77, 7, 8, 9, 0}},
        {"07:08:09", 1, {0, 77, 77, 77, 7, 8, 9, 0}},
        {"07:08", 1, {0, 77, 77, 77, 7, 8, 0, 0}},
        {"x", 0, {0, 77, 77, 77, 77, 77, 77, 0}},
        {"", 0, {0, 77, 77, 77, 77, 77, 77, 0}},
        {"{d 2020-05-06}", 0, {0, 77, 77, 77, 77, 77, 77, 0}},
        {"07", 0, {0, 77, 77, 77, 77, 77, 77, 0}},
        {"2020", 0, {0, 77, 77, 77, 77, 77, 77, 0}},
    };
    for (const Case &c : cases) {
        // infinity and fr start at nonzero values so that their reset shows, even for text that is
        // refused.
        SIMPLE_TIME st{5, 77, 77, 77, 77, 77, 77, 123};
        EXPECT_EQ(parse_datetime(c.text, &st), c.result) << c.text;
        // Comparing the whole struct also catches a write to a field the text does not give.
        EXPECT_EQ(std::memcmp(&st, &c.expected, sizeof st), 0)
            << c.text << ": " << st.infinity << " " << st.y << "-" << st.m << "-" << st.d << " " << st.hh
            << ":" << st.mm << ":" << st.ss << "." << st.fr;
    }
}

TEST(Stime2Timestamp, Values) {
    struct Case {
        SIMPLE_TIME st;  // infinity, m, d, y, hh, mm, ss, fr
        bool precision;
        const char *text;  // NULL: refused
    };
    // The fraction is in billionths with trailing zeros dropped: 120000 is 000120000 as nine
    // digits and prints as .00012. A nonzero infinity replaces the date whatever the other fields
    // hold. The INT32_MIN case needs a year of 2147483648, which a 32-bit int cannot hold, and
    // checks that STIME_TEXT_SIZE has room for such long fields.
    const Case cases[] = {
        {{0, 5, 6, 2020, 7, 8, 9, 500000000}, true, "2020-05-06 07:08:09.5"},
        {{0, 5, 6, 2020, 7, 8, 9, 0}, true, "2020-05-06 07:08:09"},
        {{0, 5, 6, 2020, 7, 8, 9, 500000000}, false, "2020-05-06 07:08:09"},
        {{0, 5, 6, 2020, 7, 8, 9, 1}, true, "2020-05-06 07:08:09.000000001"},
        {{0, 5, 6, 2020, 7, 8, 9, 999999999}, true, "2020-05-06 07:08:09.999999999"},
        {{0, 5, 6, 2020, 7, 8, 9, 120000}, true, "2020-05-06 07:08:09.00012"},
        {{0, 1, 2, 5, 0, 0, 0, 0}, true, "0005-01-02 00:00:00"},
        {{1, 5, 6, 2020, 7, 8, 9, 0}, true, "Infinity"},
        {{-1, 5, 6, 2020, 7, 8, 9, 0}, true, "-Infinity"},
        // Years before 1 (year -44 is 44 BC) in the server's form.
        {{0, 3, 15, -44, 10, 0, 0, 500000000}, true, "0044-03-15 10:00:00.5 BC"},
        {{0, 12, 31, -1, 23, 59, 59, 0}, false, "0001-12-31 23:59:59 BC"},
        {{0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0}, true,
         "2147483648--2147483648--2147483648 -2147483648:-2147483648:-2147483648 BC"},
        // A fraction outside a second is refused rather than written as more digits.
        {{0, 5, 6, 2020, 7, 8, 9, 1000000000}, true, nullptr},
        {{0, 5, 6, 2020, 7, 8, 9, -1}, true, nullptr},
    };
    for (const Case &c : cases) {
        Guarded out(STIME_TEXT_SIZE);
        const int rc = stime2timestamp(&c.st, out.data(), out.size, false, c.precision);
        EXPECT_EQ(rc, c.text ? 1 : 0);
        // A refusal leaves an empty string, not the old contents or part of a date.
        EXPECT_STREQ(out.data(), c.text ? c.text : "");
        EXPECT_TRUE(out.intact());
        if (c.text) {
            // Exactly the room needed works; one byte less is refused.
            const size_t need = std::strlen(c.text) + 1;
            Guarded exact(need);
            EXPECT_EQ(stime2timestamp(&c.st, exact.data(), need, false, c.precision), 1);
            EXPECT_STREQ(exact.data(), c.text);
            Guarded small(need - 1);
            EXPECT_EQ(stime2timestamp(&c.st, small.data(), need - 1, false, c.precision), 0);
            // The shortest text here is "Infinity", so small has at least 8 bytes and byte 0 needs
            // no size check.
            EXPECT_EQ(small.bytes[0], 0);
            EXPECT_TRUE(exact.intact() && small.intact());
        }
    }
}

TEST(Stime2Timestamp, ParsedTextRoundTrips) {
    SIMPLE_TIME st{};
    ASSERT_EQ(parse_datetime("{ts '1999-12-31 23:59:58'}", &st), 1);
    char text[STIME_TEXT_SIZE];
    // Parsing set the fraction to 0, so asking for precision adds no decimal point and the text
    // comes back unchanged.
    ASSERT_EQ(stime2timestamp(&st, text, sizeof text, false, true), 1);
    EXPECT_STREQ(text, "1999-12-31 23:59:58");
}

}  // namespace
