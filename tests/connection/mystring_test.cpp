// Counted-string copies and appends, case folding and number conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "connection/mystring.h"

namespace {

// Checks the string and number helpers of mystring.h against tables of inputs, expected return
// values and resulting buffer contents. Several tests fill the output buffer with this marker
// before the call, so that a helper which wrote nothing can be told from one which wrote an empty
// string. One loop runs a whole table, and the row's name or input goes into the failure text to
// show which row broke. Lengths follow the ODBC convention: a count, SQL_NTS for NUL-terminated
// text, or SQL_NULL_DATA for no data.
constexpr const char *kUntouched = "########";

}  // namespace

// Shared by the strncpy_null and make_string tables, where `len` means different things. For
// strncpy_null it is the room in the destination including the NUL, so 4 turns "abcdef" into
// "abc"; for make_string it is the number of source characters, so 3 gives the same result.
struct CopyCase {
    const char *name;
    const char *src;
    SQLLEN len;
    bool returns_dst;
    // StrncpyNull compares this on each row, so its refused rows need a real string. MakeString
    // reads it only when `returns_dst` is true, and its refused rows can hold nullptr.
    const char *expected;
};

// Missing data gives a null return but still empties the destination. A size of 0 does the
// reverse: the destination is returned and not a byte of it is written, since there is no room
// even for the NUL.
TEST(Strings, StrncpyNull) {
    const CopyCase cases[] = {
        {"CutToSize", "abcdef", 4, true, "abc"},
        {"Whole", "abcdef", SQL_NTS, true, "abcdef"},
        {"Roomy", "ab", 8, true, "ab"},
        {"SizeOne", "abc", 1, true, ""},
        {"NullData", "abc", SQL_NULL_DATA, false, ""},
        {"NullSource", nullptr, 4, false, ""},
        {"SizeZero", "abc", 0, true, kUntouched},
    };
    for (const CopyCase &c : cases) {
        char dst[16];
        strcpy(dst, kUntouched);
        char *r = strncpy_null(dst, c.src, c.len);
        // Compares addresses, not text: the helper must hand back the very buffer it was given.
        EXPECT_EQ(r, c.returns_dst ? dst : nullptr) << c.name;
        EXPECT_STREQ(dst, c.expected) << c.name;
    }
    EXPECT_EQ(strncpy_null(nullptr, "abc", 4), nullptr);
}

TEST(Strings, WstrncpyNull) {
    // One element lies outside ASCII, and sizes count SQLWCHAR units rather than bytes: a size of
    // 3 keeps two units and the terminator.
    const SQLWCHAR src[] = {'a', 'b', 0x4E2D, 'd', 0};
    SQLWCHAR dst[8];
    // No element is zero beforehand, so a terminator found later must have been written by the
    // call.
    std::fill(std::begin(dst), std::end(dst), 0xFFFF);
    EXPECT_EQ(wstrncpy_null(dst, src, 3), dst);
    // The cast needs SQLWCHAR to be 16 bits wide. The string constructor then reads up to the
    // first zero unit.
    EXPECT_EQ(std::u16string((char16_t *)dst), u"ab");
    EXPECT_EQ(wstrncpy_null(dst, src, SQL_NTS), dst);
    EXPECT_EQ(std::u16string((char16_t *)dst), u"ab\u4E2Dd");
    EXPECT_EQ(wstrncpy_null(dst, nullptr, 4), nullptr);
    // A null source returns null and still leaves an empty string behind, as in the narrow
    // version.
    EXPECT_EQ(dst[0], 0);
}

// Runs each row in both modes: without a buffer the result is allocated and belongs to the caller,
// with one the result is that buffer. A result of no characters is reported as null in both modes,
// even for an empty source with SQL_NTS.
TEST(Strings, MakeString) {
    const CopyCase cases[] = {
        {"Counted", "abcdef", 3, true, "abc"},
        {"Whole", "abcdef", SQL_NTS, true, "abcdef"},
        {"EmptyWhole", "", SQL_NTS, false, nullptr},
        {"Zero", "abc", 0, false, nullptr},
        {"NullData", "abc", SQL_NULL_DATA, false, nullptr},
        {"NullSource", nullptr, 3, false, nullptr},
    };
    for (const CopyCase &c : cases) {
        char *fresh = make_string(c.src, c.len, nullptr);
        char buf[16];
        char *into = make_string(c.src, c.len, buf);
        if (c.returns_dst) {
            ASSERT_NE(fresh, nullptr) << c.name;
            EXPECT_STREQ(fresh, c.expected) << c.name;
            EXPECT_EQ(into, buf) << c.name;
            EXPECT_STREQ(buf, c.expected) << c.name;
        } else {
            EXPECT_EQ(fresh, nullptr) << c.name;
            EXPECT_EQ(into, nullptr) << c.name;
        }
        // Refused rows arrive here with null, which free accepts.
        free(fresh);
    }
}

// The result is the number of characters copied, -1 when the text was cut, or -2 for
// SQL_NULL_DATA. `dst_len` includes the NUL, so "abcd" into 4 is already cut to "abc". An empty
// source returns 0 without writing a terminator, so a caller can't count on the buffer being set
// after a 0.
TEST(Strings, MyStrcpy) {
    const struct {
        const char *name;
        SQLLEN dst_len;
        const char *src;
        SQLLEN src_len;
        SQLLEN result;
        const char *expected;
    } cases[] = {
        {"Truncated", 4, "abcdef", SQL_NTS, -1, "abc"},
        {"Fits", 4, "ab", SQL_NTS, 2, "ab"},
        {"ExactlyTooLong", 4, "abcd", SQL_NTS, -1, "abc"},
        {"Counted", 8, "abcdef", 3, 3, "abc"},
        {"NullData", 4, "abc", SQL_NULL_DATA, -2, ""},
        {"EmptySource", 4, "", SQL_NTS, 0, kUntouched},
        {"NoRoom", 0, "abc", SQL_NTS, 0, kUntouched},
    };
    for (const auto &c : cases) {
        char dst[16];
        strcpy(dst, kUntouched);
        EXPECT_EQ(my_strcpy(dst, c.dst_len, c.src, c.src_len), c.result) << c.name;
        EXPECT_STREQ(dst, c.expected) << c.name;
    }
}

TEST(Strings, StrcatAppendsFormattedPiece) {
    char buf[64] = "x=";
    // The format's `%.*s` takes the piece with its length, and SQL_NTS stands for the whole piece.
    // The text goes after what the buffer already holds.
    EXPECT_EQ(my_strcat(buf, "'%.*s'", "abcdef", 3), buf);
    EXPECT_STREQ(buf, "x='abc'");
    EXPECT_EQ(my_strcat(buf, "(%.*s)", "zz", SQL_NTS), buf);
    EXPECT_STREQ(buf, "x='abc'(zz)");
    EXPECT_EQ(my_strcat(buf, "%.*s", "", SQL_NTS), nullptr);
    EXPECT_EQ(my_strcat(buf, "%.*s", "abc", 0), nullptr);
    EXPECT_EQ(my_strcat(buf, "%.*s", "abc", SQL_NULL_DATA), nullptr);
    EXPECT_EQ(my_strcat(buf, "%.*s", nullptr, 3), nullptr);
    // The four refused calls above must not have changed the buffer.
    EXPECT_STREQ(buf, "x='abc'(zz)");

    char buf1[64] = "where ";
    EXPECT_EQ(my_strcat1(buf1, "c %s '%.*s'", "LIKE", "pat%", SQL_NTS), buf1);
    EXPECT_STREQ(buf1, "where c LIKE 'pat%'");
    // With a null extra string the format has no `%s` for it, only the place for the counted
    // piece.
    EXPECT_EQ(my_strcat1(buf1, " and '%.*s'", nullptr, "xyz", 2), buf1);
    EXPECT_STREQ(buf1, "where c LIKE 'pat%' and 'xy'");

    char buf2[64] = "";
    // A missing or empty name drops the whole format, the "=" and quotes included; the final check
    // would show any leftovers in front of ='sch'.
    EXPECT_EQ(schema_strcat1(buf2, "%s'%.*s'", "=", nullptr, SQL_NTS), nullptr);
    EXPECT_EQ(schema_strcat1(buf2, "%s'%.*s'", "=", "s", 0), nullptr);
    EXPECT_EQ(schema_strcat1(buf2, "%s'%.*s'", "=", "sch", SQL_NTS), buf2);
    EXPECT_STREQ(buf2, "='sch'");
}

TEST(Strings, InPlaceEdits) {
    const std::pair<const char *, const char *> trims[] = {
        {"abc   ", "abc"}, {"  abc", "  abc"}, {"a b \t ", "a b \t"}, {"   ", ""}, {"", ""}};
    // Only trailing blanks go. A tab ends the trimming, so "a b \t " loses its last blank and
    // keeps the tab.
    for (const auto &[in, want] : trims) {
        char buf[16];
        strcpy(buf, in);
        EXPECT_EQ(trim(buf), buf);
        EXPECT_STREQ(buf, want) << '"' << in << '"';
    }
    // Each CR and each LF becomes one blank, so the pair in "a\r\nb" leaves two and the length
    // stays the same.
    char lines[] = "a\r\nb\nc\r";
    EXPECT_STREQ(remove_newlines(lines), "a  b c ");

    char mixed[] = "MiXeD 12_z";
    EXPECT_STREQ(my_tolower(mixed), "mixed 12_z");
    EXPECT_STREQ(my_toupper(mixed), "MIXED 12_Z");
    EXPECT_EQ(my_tolower(nullptr), nullptr);
    EXPECT_EQ(my_toupper(nullptr), nullptr);
}

TEST(Strings, CaseInsensitiveCompareAndSearch) {
    // Seven characters cover "SELECT " with its blank; the eighth brings in x against y and
    // decides the order.
    EXPECT_EQ(my_strnicmp("SELECT x", "select y", 7), 0);
    EXPECT_LT(my_strnicmp("SELECT x", "select y", 8), 0);
    EXPECT_GT(my_strnicmp("abd", "ABC", 3), 0);
    EXPECT_EQ(my_strnicmp("ab", "AB", 10), 0) << "stops after the NUL";
    EXPECT_LT(my_strnicmp("ab", "ABC", 10), 0);
    EXPECT_EQ(my_strnicmp("abc", "xyz", 0), 0);
    // A negative count compares nothing, like 0.
    EXPECT_EQ(my_strnicmp("abc", "xyz", -1), 0);

    const char *hay = "en_US.Utf-8";
    EXPECT_EQ(ASCIIstristr(hay, "UTF-8"), hay + 6);
    EXPECT_EQ(ASCIIstristr(hay, "en_us"), hay);
    EXPECT_EQ(ASCIIstristr(hay, "utf8"), nullptr);
    EXPECT_EQ(ASCIIstristr(hay, "8x"), nullptr) << "no match running past the end";
    EXPECT_EQ(ASCIIstristr(hay, ""), hay);
    EXPECT_EQ(ASCIIstristr("aaab", "AAB"), "aaab" + 1);
    EXPECT_EQ(ASCIIstristr(nullptr, "a"), nullptr);
    EXPECT_EQ(ASCIIstristr(hay, nullptr), nullptr);
    // Only a-z fold: bytes outside ASCII must match exactly.
    EXPECT_EQ(ASCIIstristr("\xC4\xE4", "\xE4\xE4"), nullptr);
}

// Values out of range are clamped to the nearer end, 0 or 4294967295, with ERANGE. Reading stops
// at the first character that isn't a digit, so "12abc" is 12, and "abc" gives 0 with no error,
// just like "0".
TEST(Numbers, Atoudw) {
    const struct {
        const char *text;
        uint32_t value;
        bool range_error;
    } cases[] = {
        {"0", 0, false},
        {"42", 42, false},
        {"  4294967295", 4294967295u, false},
        {"4294967296", 4294967295u, true},
        {"99999999999999999999999", 4294967295u, true},
        {"-1", 0, true},
        {"-99999999999999999999999", 0, true},
        {"12abc", 12, false},
        {"abc", 0, false},
    };
    for (const auto &c : cases) {
        // A successful conversion need not reset errno, so a value left by the previous row would
        // fail this one.
        errno = 0;
        EXPECT_EQ(atoudw(c.text), c.value) << c.text;
        EXPECT_EQ(errno, c.range_error ? ERANGE : 0) << c.text;
    }
}

TEST(Numbers, Strtoui64) {
    EXPECT_EQ(my_strtoui64("18446744073709551615"), UINT64_MAX);
    // 2^32 is the smallest value that 32-bit arithmetic would lose.
    EXPECT_EQ(my_strtoui64("4294967296"), 4294967296ull);
    EXPECT_EQ(my_strtoui64("0"), 0u);
    EXPECT_EQ(my_strtoui64(nullptr), 0u);
}

// Only radix 10 writes a minus sign; 16 and 8 show the two's complement bits at the function's own
// width. Only the 64-bit version puts 0x before hex digits, and an unsupported radix such as 2
// gives an empty string.
TEST(Numbers, IntegerToText) {
    const struct {
        int64_t value;
        int radix;
        const char *as32;
        const char *as64;
    } cases[] = {
        {255, 10, "255", "255"},
        {255, 16, "ff", "0xff"},
        {255, 8, "377", "377"},
        {-1, 10, "-1", "-1"},
        {-1, 16, "ffffffff", "0xffffffffffffffff"},
        {-1, 8, "37777777777", "1777777777777777777777"},
        {INT32_MIN, 10, "-2147483648", "-2147483648"},
        {7, 2, "", ""},
    };
    for (const auto &c : cases) {
        char s[32];
        strcpy(s, kUntouched);
        EXPECT_STREQ(my_itoa((int32_t)c.value, s, c.radix), c.as32) << c.value << '/' << c.radix;
        strcpy(s, kUntouched);
        EXPECT_STREQ(my_i64toa(c.value, s, c.radix), c.as64) << c.value << '/' << c.radix;
    }
    char s[32];
    // The lowest value has no positive counterpart in 64 bits, so negating it before taking digits
    // would overflow.
    EXPECT_STREQ(my_i64toa(INT64_MIN, s, 10), "-9223372036854775808");
}

TEST(Memory, FreeAndSet) {
    char *p = strdup("x");
    C_FreeAndSet(&p);
    EXPECT_EQ(p, nullptr);
    // The first call set the pointer to null, so a repeated call must cope with null instead of
    // freeing twice.
    C_FreeAndSet(&p);
    EXPECT_EQ(p, nullptr);
}
