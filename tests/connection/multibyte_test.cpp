// Character-set names and codes, the byte scanner, and the default client
// encoding.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "connection/multibyte.h"

TEST(Charset, TableNamesAndCodes) {
    EXPECT_STREQ(CS_Table[0].name, "ASCII");
    EXPECT_STREQ(CS_Table[CS_TABLE_SIZE - 1].name, "UHC");
    EXPECT_EQ(CS_Table[CS_TABLE_SIZE - 1].code, 38);
    // Every name reads back as its own row's code.
    for (const OB_CS &cs : CS_Table) EXPECT_EQ(OB_CS_code(cs.name), cs.code) << cs.name;

    const std::pair<int, const char *> names[] = {
        {0, "ASCII"}, {6, "UNICODE"}, {17, "LATIN10"}, {22, "KOI8"},
        {34, "GBK"},  {38, "UHC"},    {39, "OTHER"},   {41, "OTHER"},
        {99, "OTHER"}, {-1, "OTHER"}};
    for (const auto &[code, name] : names) EXPECT_STREQ(OB_CS_name(code), name) << code;
}

// Names are read as the server reads them: any letter case, marks ignored,
// its aliases; a locale or a name the server refuses is no encoding.
TEST(Charset, CodeOfANameAsTheServerReadsIt) {
    const std::pair<const char *, int> cases[] = {
        {"LATIN10", 17},  {"LATIN1", 8},      {"latin-1", 8},     {"ISO-8859-1", 8},
        {"ISO_8859_5", 25}, {"iso8859-15", 16}, {"UTF8", 6},       {"UTF-8", 6},
        {"utf8", 6},      {"Unicode", 6},     {"GBK", 34},        {"gbk", 34},
        {"WIN936", 34},   {"Windows-936", 34}, {"GB18030", 35},   {"sjis", 36},
        {"Shift_JIS", 36}, {"mskanji", 36},   {"WIN932", 36},     {"SHIFT_JIS_2004", 36},
        {"euc_jis_2004", 1}, {"big5", 37},    {"win950", 37},     {"uhc", 38},
        {"Windows949", 38}, {"EUC_TW", 4},    {"sql_ascii", 0},   {"koi8r", 22},
        {"alt", 20},      {"tcvn", 19},       {"win", 23},        {"koi8u", 41},
        {"zh_CN.GB18030", 41}, {"xSJISx", 41}, {"utf-16", 41},    {"", 41},
        {"nothing", 41},  {"u t f 8", 6},
    };
    for (const auto &[text, code] : cases) EXPECT_EQ(OB_CS_code(text), code) << text;
    EXPECT_EQ(OB_CS_code(nullptr), 41);
    EXPECT_EQ(OB_CS_code(std::string(100, 'a').c_str()), 41);
}

// The state after each byte of a text, scanned from the start.
std::vector<int> states(int code, const std::vector<int> &bytes) {
    std::vector<int> out;
    int st = 0;
    for (int c : bytes) out.push_back(st = OB_CS_stat(st, c, code));
    return out;
}

struct ScanCase {
    const char *name;
    int code;
    std::vector<int> bytes;
    std::vector<int> expected;
};

void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

class ScannerStateTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerStateTest, FollowsTheStateMachine) {
    EXPECT_EQ(states(GetParam().code, GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ScannerStateTest,
    ::testing::Values(
        // Double-byte sets: lead 2, trail 1; the trail may itself look like a lead.
        ScanCase{"GbkTrailAboveLead", OB_GBK, {0xB0, 0xA1, 'a', 0x81, 0x5C, 0x5C},
                 {2, 1, 0, 2, 1, 0}},
        ScanCase{"GbkTrailLooksLikeLead", OB_GBK, {0x81, 0x81, 0x81, 0x81}, {2, 1, 2, 1}},
        ScanCase{"UhcLikeGbk", OB_UHC, {0x81, 0x41, 0x41}, {2, 1, 0}},
        ScanCase{"EucCnLeadAboveA0", OB_EUC_CN, {0xA0, 0xB0, 0xA1, 'x'}, {0, 2, 1, 0}},
        ScanCase{"Big5", OB_BIG5, {0xA4, 0x40, 0x5C}, {2, 1, 0}},
        ScanCase{"Johab", OB_JOHAB, {0xB0, 0xB0, 0xB0}, {2, 1, 2}},
        // JOHAB and BIG5 as the server reads them: any byte above 0x7F leads
        // (JOHAB's Hangul from 0x84, BIG5's user-defined codes from 0x81);
        // in JOHAB 0x8F leads three bytes.
        ScanCase{"JohabLeadBelowA1", OB_JOHAB, {0x89, 0xA1, 0x5C, 'n'}, {2, 1, 0, 0}},
        ScanCase{"JohabThreeByte", OB_JOHAB, {0x8F, 0xA1, 0xA1, 0x5C}, {3, 2, 1, 0}},
        ScanCase{"Big5LeadBelowA1", OB_BIG5, {0x81, 0xA1, 0x5C}, {2, 1, 0}},
        // EUC_JP: 0x8F starts a three-byte character, 0x8E a half-width kana.
        ScanCase{"EucJpThreeByte", OB_EUC_JP, {0x8F, 0xA1, 0xA1, 'a'}, {3, 2, 1, 0}},
        ScanCase{"EucJpKana", OB_EUC_JP, {0x8E, 0xB1, 'a'}, {2, 1, 0}},
        ScanCase{"EucJpTwoByte", OB_EUC_JP, {0xB0, 0xA1, 0x41}, {2, 1, 0}},
        // EUC_TW: 0x8E starts a four-byte character.
        ScanCase{"EucTwFourByte", OB_EUC_TW, {0x8E, 0xA2, 0xA1, 0xA1, 'a'}, {4, 3, 2, 1, 0}},
        ScanCase{"EucTwTwoByte", OB_EUC_TW, {0xC4, 0xA1, 'a'}, {2, 1, 0}},
        ScanCase{"EucTwCutShort", OB_EUC_TW, {0x8E, 0xA2, 0x41}, {4, 3, 0}},
        // UTF-8: a lead byte gives its length, each further byte one less, the last 0.
        ScanCase{"Utf8TwoByte", OB_UTF8, {0xC3, 0xA9, 'a'}, {2, 0, 0}},
        ScanCase{"Utf8ThreeByte", OB_UTF8, {0xE4, 0xB8, 0xAD}, {3, 2, 0}},
        ScanCase{"Utf8FourByte", OB_UTF8, {0xF0, 0x9F, 0x98, 0x80}, {4, 3, 2, 0}},
        ScanCase{"Utf8FiveAndSix", OB_UTF8, {0xF8, 0xFC}, {5, 4}},
        ScanCase{"Utf8StrayContinuation", OB_UTF8, {0x80, 0xBF, 'a'}, {0, 0, 0}},
        ScanCase{"Utf8CutByAscii", OB_UTF8, {0xE4, 'a'}, {3, 0}},
        // GB18030: a digit after the lead makes a four-byte character.
        ScanCase{"Gb18030TwoByte", OB_GB18030, {0x81, 0x40, 'a'}, {2, 1, 0}},
        ScanCase{"Gb18030FourByte", OB_GB18030, {0x81, 0x30, 0x81, 0x30, 'a'}, {2, 3, 3, 1, 0}},
        ScanCase{"Gb18030LeadNeeds81", OB_GB18030, {0x80, 'a'}, {0, 0}},
        // SJIS: 0xA0 to 0xDF are single-byte kana.
        ScanCase{"SjisKanaSingle", OB_SJIS, {0xB1, 0x81, 0x5C, 'a'}, {0, 2, 1, 0}},
        ScanCase{"SjisHighLead", OB_SJIS, {0xE0, 0x40}, {2, 1}},
        // A NUL resets; single-byte sets never leave 0.
        ScanCase{"NulResets", OB_GBK, {0x81, 0x00, 0x41}, {2, 0, 0}},
        ScanCase{"Latin1", OB_LATIN1, {0xE9, 0xFF}, {0, 0}},
        ScanCase{"Other", OB_OTHER, {0x81, 0x81}, {0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Scanner, NextCharAndByteCheckAgree) {
    const char text[] = "a\xB0\xA1\x81\x5C" "b";
    encoded_str next, check;
    encoded_str_constr(&next, OB_GBK, text);
    encoded_str_constr(&check, OB_GBK, text);
    EXPECT_EQ(next.pos, -1);
    EXPECT_EQ(ENCODE_STATUS(next), 0);
    const int expected_states[] = {0, 2, 1, 2, 1, 0};
    for (int i = 0; i < (int)strlen(text); i++) {
        int c = encoded_nextchar(&next);
        EXPECT_EQ(c, (unsigned char)text[i]);
        EXPECT_EQ(next.pos, i);
        EXPECT_EQ(ENCODE_STATUS(next), expected_states[i]) << i;
        EXPECT_EQ(encoded_byte_check(&check, i), c);
        EXPECT_EQ(check.pos, i);
        EXPECT_EQ(ENCODE_STATUS(check), ENCODE_STATUS(next)) << i;
    }
}

TEST(Scanner, MbschrSkipsBytesInsideCharacters) {
    // 0x81 0x5C is one GBK character whose second byte is a backslash.
    const char gbk[] = "\x81\x5C" "ab\\c";
    EXPECT_EQ(OB_mbschr(OB_GBK, gbk, '\\'), gbk + 4);
    EXPECT_EQ(OB_mbschr(OB_LATIN1, gbk, '\\'), gbk + 1) << "single-byte sets see every byte";
    EXPECT_EQ(OB_mbschr(OB_GBK, "\x81\x5C", '\\'), nullptr);
    EXPECT_EQ(OB_mbschr(OB_GBK, "abc", 'c'), (const char *)"abc" + 2);
    EXPECT_EQ(OB_mbschr(OB_GBK, "abc", 'x'), nullptr);
    EXPECT_EQ(OB_mbschr(OB_GBK, nullptr, 'x'), nullptr);
    // A lead byte is never a match either.
    EXPECT_EQ(OB_mbschr(OB_GBK, "\x81\x81", 0x81), nullptr);
    char writable[] = "x\xB0\xA1(";
    EXPECT_EQ(OB_mbschr(OB_GBK, writable, '('), writable + 3);
}

// The default encoding from the environment's locale variables; the Windows
// builds take it from the ANSI code page instead (tests/windows).
#ifndef _WIN32
namespace {

// Sets or removes the encoding variables for the life of the object.
class EncodingEnv {
public:
    EncodingEnv(std::optional<std::string> client, std::optional<std::string> lc_all,
                std::optional<std::string> lc_ctype, std::optional<std::string> lang) {
        set("OMBRIX_CLIENTENCODING", client);
        set("LC_ALL", lc_all);
        set("LC_CTYPE", lc_ctype);
        set("LANG", lang);
    }
    ~EncodingEnv() {
        for (auto &[name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void set(const char *name, const std::optional<std::string> &value) {
        const char *old = getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

struct EncodingCase {
    const char *name;
    std::optional<std::string> client, lc_all, lc_ctype, lang;
    const char *expected;
};

void PrintTo(const EncodingCase &c, std::ostream *os) { *os << c.name; }

class EnvEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EnvEncodingTest, ChoosesTheDefaultClientEncoding) {
    const EncodingCase &c = GetParam();
#ifdef _WIN32
    // Windows keeps no variable with an empty value: setting one removes it.
    if (c.client && c.client->empty()) GTEST_SKIP() << "no empty environment variables on Windows";
#endif
    const std::string locale_before = setlocale(LC_ALL, nullptr);
    EncodingEnv env(c.client, c.lc_all, c.lc_ctype, c.lang);
    EXPECT_STREQ(get_env_encoding(), c.expected);
    EXPECT_EQ(setlocale(LC_ALL, nullptr), locale_before) << "the process locale is untouched";
}

const auto kUnset = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvEncodingTest,
    ::testing::Values(
        EncodingCase{"ClientVariableAsItIs", "utf8-whatever", "C", kUnset, kUnset, "utf8-whatever"},
        EncodingCase{"EmptyClientVariable", "", "en_US.UTF-8", kUnset, kUnset, ""},
        EncodingCase{"LcAllFirst", kUnset, "en_US.utf-8", "zh_CN.GBK", kUnset, "UTF-8"},
        EncodingCase{"EmptyLcAllSkipped", kUnset, "", kUnset, "zh_CN.GB18030", "GB18030"},
        EncodingCase{"LcCtypeBeforeLang", kUnset, kUnset, "zh_TW.Big5", "en_US.UTF-8", "BIG5"},
        EncodingCase{"TableSpelling", kUnset, kUnset, kUnset, "en_US.utf8", "UTF8"},
        EncodingCase{"EarlierRowWins", kUnset, kUnset, kUnset, "xx.LATIN10", "LATIN1"},
        EncodingCase{"NoKnownName", kUnset, "C", kUnset, kUnset, "GBK"},
        EncodingCase{"EmptyLang", kUnset, kUnset, kUnset, "", "GBK"},
        EncodingCase{"NothingSet", kUnset, kUnset, kUnset, kUnset, "GBK"}),
    [](const auto &info) { return std::string(info.param.name); });
#endif
