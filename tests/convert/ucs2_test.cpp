// UCS-2 conversions: GBK and UTF-8, line feeds, counting, bounds, failures.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "convert/o_wchar.h"

namespace {

// "中文" in UCS-2 and in GBK.
const SQLWCHAR kZhongWen[] = {0x4E2D, 0x6587, 0};
// GBK takes two bytes for each of these characters, so this is four bytes before the terminator;
// the expected results of 4 below rest on that.
const char kZhongWenGbk[] = "\xD6\xD0\xCE\xC4";

// Reads up to the first zero unit, so the argument must be terminated. Comparing its result
// therefore also checks that a conversion wrote its terminator.
std::u16string str16(const SQLWCHAR *s)
{
    std::u16string r;
    for (; *s != 0; ++s)
        r.push_back(static_cast<char16_t>(*s));
    return r;
}

// The added zero lets callers pass -1 as length, and makes the vector one longer than the text:
// u"abc" gives a size of 4.
std::vector<SQLWCHAR> units(std::u16string_view s)
{
    std::vector<SQLWCHAR> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

TEST(Ucs2StrLen, CountsUnitsBeforeTheFirstZero)
{
    // The 'a' behind the zero shows that counting stops at the terminator and not at the end of
    // the array.
    const SQLWCHAR empty[] = {0, 'a', 0};
    EXPECT_EQ(ucs2strlen(nullptr), 0u);
    EXPECT_EQ(ucs2strlen(empty), 0u);
    EXPECT_EQ(ucs2strlen(kZhongWen), 2u);
}

struct ToGbkCase {
    const char *name;
    std::u16string text;
    // Length in units, not bytes; -1 means up to the terminator. A larger value than the text
    // still stops at the zero unit.
    int32_t ilen;
    // Each row gives exactly 2 * units + 1 bytes, with units taken from ilen when it is not -1:
    // two characters need 5, and ilen 10 needs 21 even for a two-letter text.
    uint32_t outbuflen;
    uint32_t result;
    std::string gbk;  // expected output when result > 0
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct's bytes.
void PrintTo(const ToGbkCase &c, std::ostream *os) { *os << c.name; }

class Ucs2ToGbk : public ::testing::TestWithParam<ToGbkCase> {};

TEST_P(Ucs2ToGbk, ConvertsWholeOrNothing)
{
    const ToGbkCase &c = GetParam();
    std::vector<SQLWCHAR> in = units(c.text);
    // The four extra bytes lie behind the size passed to the converter and keep their 'x' unless
    // it overruns.
    std::vector<char> out(c.outbuflen + 4, 'x');
    EXPECT_EQ(ucs2_to_gbk(in.data(), c.ilen, out.data(), c.outbuflen), c.result);
    if (c.result > 0) {
        EXPECT_EQ(std::string(out.data()), c.gbk);
    }
    // Nothing is written past the buffer the caller named.
    for (size_t i = c.outbuflen; i < out.size(); ++i)
        EXPECT_EQ(out[i], 'x') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ucs2ToGbk,
    ::testing::Values(
        ToGbkCase{"chinese", u"中文", -1, 5, 4, kZhongWenGbk},
        ToGbkCase{"mixed", u"a中b", -1, 7, 4, "a\xD6\xD0" "b"},
        ToGbkCase{"ascii_exact_room", u"abc", 3, 7, 3, "abc"},
        ToGbkCase{"ilen_cuts", u"abcdef", 2, 5, 2, "ab"},
        ToGbkCase{"ilen_beyond_text", u"ab", 10, 21, 2, "ab"},
        ToGbkCase{"empty", u"", -1, 1, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Ucs2ToGbkLimits, BufferBelowTwiceTheUnitsPlusOneWritesNothing)
{
    std::vector<SQLWCHAR> in = units(u"abc");
    char out[8];
    memset(out, 'x', sizeof out);
    // The room is judged by the worst case of two bytes per unit: 2 * 3 + 1 = 7. Six bytes are
    // refused although "abc" and its terminator would fit in four.
    EXPECT_EQ(ucs2_to_gbk(in.data(), 3, out, 6), 0u);
    EXPECT_EQ(std::string(out, 6), "xxxxxx");
    EXPECT_EQ(ucs2_to_gbk(in.data(), 3, out, 7), 3u);
    EXPECT_STREQ(out, "abc");
}

TEST(Ucs2ToGbkLimits, NullArgumentsGiveZero)
{
    char out[8];
    EXPECT_EQ(ucs2_to_gbk(nullptr, -1, out, sizeof out), 0u);
    EXPECT_EQ(ucs2_to_gbk(kZhongWen, -1, nullptr, 100), 0u);
}

TEST(Ucs2ToGbkLimits, UnrepresentableTextFailsWithEmptyOutput)
{
    // Thai letter, lone high surrogate, lone low surrogate: none is GBK.
    for (SQLWCHAR bad : {SQLWCHAR(0x0E01), SQLWCHAR(0xD800), SQLWCHAR(0xDC00)}) {
        // The bad unit follows two good ones, so a converter that stops there could leave "ab"
        // behind. The buffer exceeds the 2 * 4 + 1 = 9 bytes needed, so the zero result comes from
        // the text and not from lack of room.
        const SQLWCHAR in[] = {'a', 'b', bad, 'c', 0};
        char out[16];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(ucs2_to_gbk(in, -1, out, sizeof out), 0u) << std::hex << bad;
        EXPECT_EQ(out[0], '\0') << "a partial text must not remain";
    }
}

struct FromGbkCase {
    const char *name;
    std::string gbk;
    // Nonzero turns a line feed without a carriage return before it into CR LF; an existing pair
    // stays as it is.
    int lfconv;
    std::u16string expected;
};

void PrintTo(const FromGbkCase &c, std::ostream *os) { *os << c.name; }

class GbkToUcs2 : public ::testing::TestWithParam<FromGbkCase> {};

TEST_P(GbkToUcs2, ConvertsAndCounts)
{
    const FromGbkCase &c = GetParam();
    SQLWCHAR out[32];
    // A nonzero fill, so that the zero found at out[n] must have been written by the conversion.
    std::fill(std::begin(out), std::end(out), SQLWCHAR(0xAAAA));
    uint32_t n = gbk_to_ucs2_lf(c.gbk.data(), static_cast<int32_t>(c.gbk.size()), c.lfconv, out, 32);
    // Stops the test on a mismatch, because n is used as an index into out below.
    ASSERT_EQ(n, c.expected.size());
    EXPECT_EQ(std::u16string(out, out + n), c.expected);
    EXPECT_EQ(out[n], 0);
    // Counting mode gives what the real conversion writes.
    EXPECT_EQ(gbk_to_ucs2_lf(c.gbk.c_str(), -1, c.lfconv, nullptr, 0), n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GbkToUcs2,
    ::testing::Values(
        FromGbkCase{"chinese", kZhongWenGbk, 0, u"中文"},
        FromGbkCase{"mixed", "a\xD6\xD0" "b", 0, u"a中b"},
        FromGbkCase{"lone_lf", "a\nb", 1, u"a\r\nb"},
        FromGbkCase{"leading_lf", "\n", 1, u"\r\n"},
        FromGbkCase{"crlf_kept", "a\r\nb", 1, u"a\r\nb"},
        FromGbkCase{"lf_after_chinese", "\xD6\xD0\n\n", 1, u"中\r\n\r\n"},
        FromGbkCase{"no_lfconv", "a\nb", 0, u"a\nb"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GbkToUcs2Limits, EmptyInputWritesATerminator)
{
    SQLWCHAR out[2] = {0xAAAA, 0xAAAA};
    EXPECT_EQ(gbk_to_ucs2_lf("abc", 0, 0, out, 2), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(gbk_to_ucs2_lf(nullptr, -1, 0, out, 2), 0u);
}

TEST(GbkToUcs2Limits, SmallOutputHoldsThePrefixAndReturnsTheWholeCount)
{
    SQLWCHAR out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    // The text is four units: a, 中, b, c. With room for two, both slots take text and no
    // terminator follows, so a result not below the capacity tells the caller that the output is
    // unterminated. The literal is split because a hex escape would swallow the b and c.
    EXPECT_EQ(gbk_to_ucs2_lf("a\xD6\xD0" "bc", -1, 0, out, 2), 4u);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'中');
    EXPECT_EQ(out[2], 0xAAAA);
}

TEST(GbkToUcs2Limits, ZeroCountWritesNothing)
{
    SQLWCHAR out[1] = {0xAAAA};
    // With a buffer but zero capacity the call still returns the full count, as it does in
    // counting mode.
    EXPECT_EQ(gbk_to_ucs2_lf("abc", -1, 1, out, 0), 3u);
    EXPECT_EQ(out[0], 0xAAAA);
}

TEST(GbkToUcs2Limits, GivenLengthEndsTheInput)
{
    SQLWCHAR out[8];
    EXPECT_EQ(gbk_to_ucs2_lf("abcdef", 2, 0, out, 8), 2u);
    EXPECT_EQ(str16(out), u"ab");
}

TEST(GbkToUcs2Limits, InvalidInputFailsWithEmptyOutput)
{
    // Bad bytes appear at the start, in the middle and at the end; one bad place fails the whole
    // text, and counting mode reports 0 as well.
    const char *bad[] = {
        "\xFF",          // neither ASCII nor a lead byte
        "ab\xFF" "cd",
        "ab\xD6",        // lead byte without its trail byte
        "\xD6\x0A",      // a line feed is no trail byte
    };
    for (const char *in : bad) {
        SQLWCHAR out[8];
        std::fill(std::begin(out), std::end(out), SQLWCHAR(0xAAAA));
        EXPECT_EQ(gbk_to_ucs2_lf(in, -1, 1, out, 8), 0u) << in;
        EXPECT_EQ(out[0], 0) << in;
        EXPECT_EQ(gbk_to_ucs2_lf(in, -1, 1, nullptr, 0), 0u) << in;
    }
}

TEST(GbkRoundTrip, ChineseTextSurvives)
{
    std::vector<SQLWCHAR> in = units(u"数据库 OmbrixDB 中文测试\r\n");
    // The size includes the terminator unit, so this is two bytes above the required 2 * units +
    // 1.
    std::vector<char> gbk(2 * in.size() + 1);
    uint32_t n = ucs2_to_gbk(in.data(), -1, gbk.data(), static_cast<uint32_t>(gbk.size()));
    ASSERT_GT(n, 0u);
    std::vector<SQLWCHAR> back(in.size() + 1);
    // Line feed conversion is on, yet the text must not grow, since its only line feed already
    // follows a carriage return.
    uint32_t m = gbk_to_ucs2_lf(gbk.data(), static_cast<int32_t>(n), 1, back.data(),
                                static_cast<uint32_t>(back.size()));
    EXPECT_EQ(m, in.size() - 1);
    EXPECT_EQ(str16(back.data()), str16(in.data()));
}

TEST(GbkConversion, LeavesTheProcessLocaleAlone)
{
    // A null argument only queries the locale. The result is copied because later setlocale calls
    // may overwrite the string it points to.
    std::string before = setlocale(LC_ALL, nullptr);
    char gbk[8];
    SQLWCHAR wide[8];
    ucs2_to_gbk(kZhongWen, -1, gbk, sizeof gbk);
    gbk_to_ucs2_lf(kZhongWenGbk, -1, 1, wide, 8);
    // Invalid input takes the failure path, which must leave the locale alone too.
    gbk_to_ucs2_lf("\xFF", -1, 0, wide, 8);
    EXPECT_EQ(std::string(setlocale(LC_ALL, nullptr)), before);
}

TEST(GbkConversion, ThreadsConvertIndependently)
{
    // Each thread writes only its own flag, and the main thread reads the flags after the joins,
    // so no locking is needed.
    auto work = [](bool *ok) {
        *ok = true;
        for (int i = 0; i < 500; ++i) {
            char gbk[8];
            SQLWCHAR wide[8];
            if (ucs2_to_gbk(kZhongWen, -1, gbk, sizeof gbk) != 4 || strcmp(gbk, kZhongWenGbk) != 0)
                *ok = false;
            if (gbk_to_ucs2_lf(kZhongWenGbk, -1, 0, wide, 8) != 2 || wide[0] != 0x4E2D)
                *ok = false;
        }
    };
    bool ok[4];
    std::vector<std::thread> threads;
    // The reference matters: &o must be the address of the array element, not of a loop copy that
    // is gone before the thread ends.
    for (bool &o : ok)
        threads.emplace_back(work, &o);
    for (auto &t : threads)
        t.join();
    for (bool o : ok)
        EXPECT_TRUE(o);
}

struct Utf8Case {
    const char *name;
    std::string utf8;
    int lfconv;
    std::u16string expected;
};

void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

// Unlike the GBK direction, an incomplete sequence at the end does not fail the text: "a\xE4\xB8"
// yields u"a" and a count of 1.
class Utf8ToUcs2 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUcs2, Decodes)
{
    const Utf8Case &c = GetParam();
    SQLWCHAR out[16];
    std::fill(std::begin(out), std::end(out), SQLWCHAR(0xAAAA));
    uint32_t n = utf8_to_ucs2_lf(c.utf8.data(), static_cast<int32_t>(c.utf8.size()), c.lfconv, out, 16);
    ASSERT_EQ(n, c.expected.size());
    EXPECT_EQ(std::u16string(out, out + n), c.expected);
    if (n > 0) {
        EXPECT_EQ(out[n], 0);
    }
    EXPECT_EQ(utf8_to_ucs2_lf(c.utf8.data(), static_cast<int32_t>(c.utf8.size()), c.lfconv, nullptr, 0), n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUcs2,
    ::testing::Values(
        Utf8Case{"two_bytes", "\xC3\xA9", 0, u"\u00E9"},
        Utf8Case{"three_bytes", "\xE4\xB8\xAD", 0, u"中"},
        Utf8Case{"lf", "a\nb\r\n", 1, u"a\r\nb\r\n"},
        Utf8Case{"cut_sequence_dropped", "a\xE4\xB8", 0, u"a"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Utf8ToUcs2Limits, SmallOutputIsBounded)
{
    SQLWCHAR out[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    // Same contract as the GBK direction: the full count of 4 comes back, two units are stored and
    // no terminator is written.
    EXPECT_EQ(utf8_to_ucs2_lf("abcd", -1, 0, out, 2), 4u);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'b');
    EXPECT_EQ(out[2], 0xAAAA);
}

TEST(Ucs2ToUtf8, EncodesAndLowersAsciiOnly)
{
    std::vector<SQLWCHAR> in = units(u"AbC\u00C9中");
    uint32_t olen = 0;
    char *plain = ucs2_to_utf8(in.data(), -1, &olen, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "AbC\xC3\x89\xE4\xB8\xAD");
    // The count is in bytes without the terminator: 3 for the ASCII letters, 2 for U+00C9 and 3
    // for the Chinese character.
    EXPECT_EQ(olen, 8u);
    // The returned buffer belongs to the caller and is released with free.
    free(plain);

    // The length 4 counts units, so the Chinese character is cut off. The length pointer may be
    // null, and lowering leaves U+00C9 as C3 89.
    char *lower = ucs2_to_utf8(in.data(), 4, nullptr, 1);
    ASSERT_NE(lower, nullptr);
    EXPECT_STREQ(lower, "abc\xC3\x89");
    free(lower);

    EXPECT_EQ(ucs2_to_utf8(nullptr, -1, &olen, 0), nullptr);
}

TEST(DecodeEncode, CopyTheTextUnchanged)
{
    char out[16];
    // No size is passed, so the caller must provide room for the text and its terminator.
    decode("a=b;{c}", out);
    EXPECT_STREQ(out, "a=b;{c}");
    encode("%41 x", out);
    EXPECT_STREQ(out, "%41 x");
}

}  // namespace
