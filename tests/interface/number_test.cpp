// The number type without a server: its bytes for decimal texts and back,
// the limits of its range and digits, damaged bytes, the integer and real
// conversions, the arithmetic, and the text calls with and without masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "interface/oxal_int.h"
#include "interface/oxal_number.h"

namespace {

// Takes numbers from decimal text to their bytes and back, and through the integer, real,
// arithmetic and masked text calls, comparing the results with fixed bytes or text. A number is a
// length byte, an exponent byte in powers of 100, and up to twenty bytes that hold two decimal
// digits apiece. Num, FromHex, Hex and Text move between the forms, and Sentinel fills an output
// beforehand so that a failed call can be shown to have left it alone. NumberTest supplies the
// environment and error handle, and Only reads back the record a failing call leaves there.
std::string Hex(const XALNumber &n) {
    std::string out;
    // The length byte counts the bytes after it, hence the inclusive loop below. Damaged numbers
    // carry lengths up to 255, so it is capped at 21 to keep the loop from reading past the
    // number.
    const int used = n.XALNumberPart[0] < 21 ? n.XALNumberPart[0] : 21;
    char b[4];
    for (int i = 0; i <= used; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", n.XALNumberPart[i]);
        out += b;
    }
    return out;
}

// Reads two hex digits at every third character, so the bytes must be separated by exactly one
// blank. The length byte is taken as given and not checked against the digits; bytes not named
// stay zero.
XALNumber FromHex(const std::string &hex) {
    XALNumber n;
    memset(&n, 0, sizeof n);
    size_t i = 0;
    for (size_t pos = 0; pos < hex.size() && i < sizeof n.XALNumberPart; pos += 3)
        n.XALNumberPart[i++] = static_cast<ub1>(std::stoul(hex.substr(pos, 2), nullptr, 16));
    return n;
}

std::string Text(const XALNumber &n) {
    char buf[XAL_NUMBER_TEXT_MAX];
    XALNumberToString(&n, buf);
    return buf;
}

// A number filled with a pattern that no conversion writes, to see that a
// failed one leaves it as it was.
XALNumber Sentinel() {
    XALNumber n;
    // As a length byte 0xA5 is 165, far above the 21 a written number can have, so a number that
    // was written differs from this in its first byte.
    memset(&n, 0xA5, sizeof n);
    return n;
}

XALNumber Num(const std::string &text) {
    XALNumber n = Sentinel();
    // The null error handle lets suites without an environment use this too. A refused text is
    // recorded as a failure and the sentinel comes back, so later comparisons on it fail as well.
    // Blank text would return 0 and also give the sentinel, so it must not be passed here.
    EXPECT_EQ(StringToXALNumber(nullptr, text.c_str(), &n), 0) << text;
    return n;
}

std::string Repeat(const std::string &s, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += s;
    return out;
}

// Names each parameterised case by its name member.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        // The test framework wants these names unique within a suite and made of letters, digits
        // and underscores only, so a new case needs a name of that form.
        return info.param.name;
    }
};

struct Record {
    sb4 code = 0;
    std::string message;
    std::string sqlstate;
};

class NumberTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  0);
        void *h = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_ERROR, 0, nullptr), 0);
        err = static_cast<XALError *>(h);
    }
    void TearDown() override {
        // The error handle was allocated from the environment, so it goes first.
        EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    }
    // The error handle's only record (code 0 when it has none).
    Record Only() {
        Record r;
        // A second record would mean that a call did not clear the handle or reported twice. When
        // there is no record at all, XALErrorGet fails and the code stays 0, which the table cases
        // use as their mark for success.
        EXPECT_LE(err->err_count, 1);
        XalText state[6] = {0};
        XalText msg[4096] = {0};
        if (XALErrorGet(err, 1, state, &r.code, msg, sizeof msg, XAL_HTYPE_ERROR) == 0) {
            r.message = reinterpret_cast<char *>(msg);
            r.sqlstate = reinterpret_cast<char *>(state);
        }
        return r;
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
};

// ---- Decimal text to bytes and back ----

struct ExampleCase {
    const char *name;
    std::string text;
    std::string hex;   // the bytes the text reads as
    // It can differ from the text that was read: digits are kept in pairs, so a fraction is
    // written with an even number of digits. 12.345 is stored as 12, 34, 50 and comes back as
    // 12.3450.
    std::string back;  // the text the bytes write
};
// Found by the test framework when it prints a parameter; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const ExampleCase &c, std::ostream *os) { *os << c.name; }

class NumberExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(NumberExample, TextReadsAsTheBytesAndTheBytesWriteTheText) {
    const ExampleCase &c = GetParam();
    const XALNumber n = Num(c.text);
    EXPECT_EQ(Hex(n), c.hex);
    // Starts from the expected bytes and not from n, so a fault in reading and a fault in writing
    // show up as separate failures.
    EXPECT_EQ(Text(FromHex(c.hex)), c.back);
    EXPECT_EQ(Hex(Num(c.back)), c.hex) << "the written text reads back as other bytes";
}

// Positive numbers store each pair plus 1 and have exponent byte C1 for a first pair worth units,
// one more for each further factor of 100. 123.45 is the pairs 1, 23, 45 with the first worth 100:
// C2 02 18 2E. Negative numbers store 101 minus the pair, count the exponent down from 3E and end
// in 66: -123.45 gives 3D, then 100, 78, 56 as 64 4E 38, then 66. Zero is the lone byte 80. Zero
// pairs at the end are dropped, so 100 is the single pair 1.
INSTANTIATE_TEST_SUITE_P(
    Examples, NumberExample,
    ::testing::Values(
        ExampleCase{"Zero", "0", "01 80", "0"},
        ExampleCase{"One", "1", "02 C1 02", "1"},
        ExampleCase{"Hundred", "100", "02 C2 02", "100"},
        ExampleCase{"TwoPairs", "1234", "03 C2 0D 23", "1234"},
        ExampleCase{"Fraction", "123.45", "04 C2 02 18 2E", "123.45"},
        ExampleCase{"SmallFraction", "0.05", "02 C0 06", "0.05"},
        ExampleCase{"MinusOne", "-1", "03 3E 64 66", "-1"},
        ExampleCase{"NegativeFraction", "-123.45", "05 3D 64 4E 38 66", "-123.45"},
        ExampleCase{"NegativeSmallFraction", "-0.05", "03 3F 60 66", "-0.05"},
        ExampleCase{"BlanksSignAndZerosAround", "  -0012.5000", "04 3E 59 33 66", "-12.50"},
        ExampleCase{"OddFractionDigits", "12.345", "04 C1 0D 23 33", "12.3450"},
        ExampleCase{"Half", "0.5", "02 C0 33", "0.50"},
        ExampleCase{"TenToTheTwenty", "1e20", "02 CB 02", "100000000000000000000"},
        ExampleCase{"ExponentMark", "1.5e3", "02 C2 10", "1500"},
        ExampleCase{"NegativeExponentMark", "2.5e-08", "03 BD 03 33", "0.0000000250"},
        ExampleCase{"OneByteFraction", "0.0000000025", "02 BC 1A", "0.0000000025"},
        ExampleCase{"UpperMarkWithSign", "-1.5E+3", "03 3D 56 66", "-1500"},
        ExampleCase{"PlusSign", "+7", "02 C1 08", "7"},
        ExampleCase{"LeadingPoint", ".5", "02 C0 33", "0.50"},
        ExampleCase{"TrailingPoint", "5.", "02 C1 06", "5"},
        ExampleCase{"NegativeZero", "-0.000", "01 80", "0"},
        ExampleCase{"ZerosOnly", "000", "01 80", "0"},
        ExampleCase{"ZeroWithHugeExponent", "0e99999999999999999999", "01 80", "0"},
        ExampleCase{"ZeroPairsInside", "10000.0001", "06 C3 02 01 01 01 02", "10000.0001"}),
    CaseName());

// ---- Limits: digits, exponents, rounding, overflow ----

struct LimitCase {
    const char *name;
    std::string text;
    std::string back;  // empty: out of range (1426)
    std::string hex;   // empty: not checked
};
void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class NumberLimit : public NumberTest, public ::testing::WithParamInterface<LimitCase> {};

// The exponent byte sets the range. 9.99e125 has its first pair at 100^62, and C1 plus 62 is FF,
// the last value a byte holds; 1e126 would need one more. At the low end 1e-128 is 100^-64, which
// gives 81, and anything smaller would need 80, the byte that stands for zero. Too small is
// therefore reported as the same overflow as too large, and is not rounded to zero.
TEST_P(NumberLimit, ReadsWithinTheRangeOrFailsWithOverflow) {
    const LimitCase &c = GetParam();
    XALNumber n = Sentinel();
    const sword rc = StringToXALNumber(err, c.text.c_str(), &n);
    if (c.back.empty()) {
        EXPECT_EQ(rc, XAL_ERROR);
        EXPECT_EQ(Hex(n), Hex(Sentinel())) << "a failed read wrote the number";
        EXPECT_EQ(Only().code, 1426);
        return;
    }
    ASSERT_EQ(rc, 0) << Only().message;
    // A read that succeeds with rounding is not reported: dropped digits leave no record.
    EXPECT_EQ(err->err_count, 0);
    EXPECT_EQ(Text(n), c.back);
    if (!c.hex.empty()) {
        EXPECT_EQ(Hex(n), c.hex);
    }
    EXPECT_LE(n.XALNumberPart[0], 21);
}

const std::string k40 = "1234567890123456789012345678901234567890";
// Length 15 is 21 in decimal: the exponent byte and twenty pairs. The first pair is worth 100^19,
// so the exponent is C1 plus 19, or D4. The pairs 12, 34, 56, 78, 90 are stored plus 1 as 0D 23 39
// 4F 5B, four times over.
const std::string k40Hex = "15 D4" + Repeat(" 0D 23 39 4F 5B", 4);

// Rounding works on whole pairs. With 41 integer digits the first pair holds one digit, so twenty
// pairs keep 39 digits and the last two are rounded away: an ending of 78949 becomes 78900, and
// 78950 becomes 79000. Negative numbers give one byte to the closing 66, which leaves nineteen
// pairs, or 37 to 38 digits. The range is checked after rounding: 9.99... with 42 nines in e-129
// rounds up to 1e-128 and is accepted, while the same digits in e125 round up to 1e126 and are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, NumberLimit,
    ::testing::Values(
        LimitCase{"FortyDigitsExactly", k40, k40, k40Hex},
        LimitCase{"FortyOneDigitsRoundDown", "12345678901234567890123456789012345678949",
                  "12345678901234567890123456789012345678900", ""},
        LimitCase{"FortyOneDigitsRoundUp", "12345678901234567890123456789012345678950",
                  "12345678901234567890123456789012345679000", ""},
        LimitCase{"RoundingInTheFraction", "0." + Repeat("3", 39) + "49",
                  "0." + Repeat("3", 38) + "35", ""},
        LimitCase{"RoundingCarriesIntoTheFirstPair", Repeat("9", 41), "1" + Repeat("0", 41),
                  "02 D5 0B"},
        LimitCase{"RoundingCarriesIntoANewPair", Repeat("9", 40) + ".5", "1" + Repeat("0", 40),
                  "02 D5 02"},
        LimitCase{"NegativeThirtyEightDigits", "-12345678901234567890123456789012345678",
                  "-12345678901234567890123456789012345678", ""},
        LimitCase{"NegativeThirtyNineDigitsRoundAwayFromZero",
                  "-123456789012345678901234567890123456789",
                  "-123456789012345678901234567890123456800", ""},
        LimitCase{"NegativeNineteenDigitBytes", "-" + Repeat("1", 38), "-" + Repeat("1", 38),
                  "15 2C" + Repeat(" 5A", 19) + " 66"},
        LimitCase{"Largest", "9." + Repeat("9", 39) + "e125", Repeat("9", 40) + Repeat("0", 86),
                  "15 FF" + Repeat(" 64", 20)},
        LimitCase{"LargestNegative", "-9." + Repeat("9", 37) + "e125",
                  "-" + Repeat("9", 38) + Repeat("0", 88), "15 00" + Repeat(" 02", 19) + " 66"},
        LimitCase{"Smallest", "1e-128", "0." + Repeat("0", 127) + "1", "02 81 02"},
        LimitCase{"SmallestNegative", "-1e-128", "-0." + Repeat("0", 127) + "1", "03 7E 64 66"},
        LimitCase{"SmallestWrittenOut", "0." + Repeat("0", 127) + "1",
                  "0." + Repeat("0", 127) + "1", "02 81 02"},
        LimitCase{"RoundedUpIntoTheRange", "9." + Repeat("9", 41) + "e-129",
                  "0." + Repeat("0", 127) + "1", "02 81 02"},
        LimitCase{"OneTimesTenToThe126", "1e126", "", ""},
        LimitCase{"NegativeTenToThe126", "-1e126", "", ""},
        LimitCase{"RoundedUpOutOfTheRange", "9." + Repeat("9", 41) + "e125", "", ""},
        LimitCase{"BelowTheSmallest", "9e-129", "", ""},
        LimitCase{"NegativeBelowTheSmallest", "-5e-129", "", ""},
        LimitCase{"HugeExponent", "1e99999999999999999999", "", ""},
        LimitCase{"HugeNegativeExponent", "1e-99999999999999999999", "", ""},
        LimitCase{"LongIntegerText", "1" + Repeat("0", 126), "", ""}),
    CaseName());

// Leading blanks are skipped, as the example cases show, but a blank after the number or between
// sign and digits is an error. An exponent mark needs digits on both sides, and a lone sign or
// point is no number.
TEST_F(NumberTest, TextsThatAreNotNumbersAreRefusedAndLeaveTheNumber) {
    const char *const texts[] = {"1.2.3", "1e5e5", "12a",  "-",        ".",         "e5",
                                 "1e",    "1e+",   "1 ",   "+-1",      "--1",       "1-",
                                 "0x10",  "NaN",   "1,5",  "Infinity", "-Infinity", "- 1",
                                 "1e5.5", "1.e",   "\x01"};
    for (const char *t : texts) {
        // Tried with a null handle first: the error return and the untouched number must not
        // depend on having somewhere to record the error.
        XALNumber n = Sentinel();
        EXPECT_EQ(StringToXALNumber(nullptr, t, &n), XAL_ERROR) << t;
        EXPECT_EQ(Hex(n), Hex(Sentinel())) << t;
        // Clears the record of the preceding text, so that Only sees just the one from the next
        // call.
        InternalClearError(err);
        EXPECT_EQ(StringToXALNumber(err, t, &n), XAL_ERROR) << t;
        const Record r = Only();
        EXPECT_EQ(r.code, 22062) << t;
        EXPECT_EQ(r.message, std::string("invalid input string [") + t + "]");
    }
}

// Blank text and null arguments return 0 without writing anything. A caller therefore cannot take
// 0 as proof that the number was set, and has to initialise it or test for blank text itself.
// XALNumberFromText differs here: it refuses blank text with 22062.
TEST_F(NumberTest, EmptyOrBlankTextOrNullArgumentsLeaveTheNumber) {
    for (const char *t : {"", "   ", "\t\n "}) {
        XALNumber n = Sentinel();
        EXPECT_EQ(StringToXALNumber(err, t, &n), 0);
        EXPECT_EQ(Hex(n), Hex(Sentinel()));
    }
    XALNumber n = Sentinel();
    EXPECT_EQ(StringToXALNumber(err, nullptr, &n), 0);
    EXPECT_EQ(StringToXALNumber(err, "1", nullptr), 0);
    EXPECT_EQ(Hex(n), Hex(Sentinel()));
    EXPECT_EQ(err->err_count, 0);
    char text[XAL_NUMBER_TEXT_MAX] = "unchanged";
    XALNumberToString(nullptr, text);
    EXPECT_STREQ(text, "unchanged");
}

TEST_F(NumberTest, TheLengthBoundReadsOnlyThatManyBytes) {
    XALNumber n = Sentinel();
    EXPECT_EQ(StringToXALNumberLen(nullptr, "12345", 3, &n), 0);
    EXPECT_EQ(Text(n), "123");
    // The letters lie beyond the bound and must not make the text invalid.
    EXPECT_EQ(StringToXALNumberLen(nullptr, "1.5xyz", 3, &n), 0);
    EXPECT_EQ(Text(n), "1.50");
    // A zero byte within the given length is an invalid character, not the end of the text. The
    // literal is written in two pieces because \05 in one piece would be read as a single octal
    // escape.
    EXPECT_EQ(StringToXALNumberLen(nullptr, "1\0" "5", 3, &n), XAL_ERROR);
}

// Bytes no writer makes (as an application may hand over) still give a
// bounded, terminated text that reads as a number: a heap buffer of exactly
// the documented size lets the address sanitizer catch a write past it.
TEST_F(NumberTest, DamagedBytesGiveABoundedText) {
    std::vector<char> text(XAL_NUMBER_TEXT_MAX);
    // Values on both sides of the valid digit bytes: 01 to 64 hex for positive numbers, 02 to 65
    // for negative ones, and 66 as the closing byte. 00, 67 and FF are outside both.
    const ub1 fills[] = {0x00, 0x01, 0x02, 0x33, 0x64, 0x65, 0x66, 0x67, 0xFF};
    // 0 and 1 leave no room for digits, 21 is the longest valid length, and 22 and 255 claim more
    // bytes than the format allows, which the writer must not follow.
    for (int length : {0, 1, 2, 10, 20, 21, 22, 255}) {
        for (int exponent = 0; exponent < 256; exponent++) {
            for (ub1 fill : fills) {
                XALNumber n;
                memset(&n, fill, sizeof n);
                n.XALNumberPart[0] = static_cast<ub1>(length);
                n.XALNumberPart[1] = static_cast<ub1>(exponent);
                XALNumberToString(&n, text.data());
                // strnlen stays inside the buffer even if the terminator is missing, so that fault
                // is reported by the assertion instead of a read past the end.
                const size_t len = strnlen(text.data(), text.size());
                ASSERT_LT(len, text.size()) << Hex(n);
                XALNumber again = Sentinel();
                InternalClearError(err);
                StringToXALNumber(err, text.data(), &again);
                // The text may lie outside the range and give 1426 when read back, since a damaged
                // exponent can place it there, but it must have the form of a number.
                ASSERT_NE(Only().code, 22062) << Hex(n) << " wrote " << text.data();
            }
        }
    }
    // The longest text the type can be asked to write.
    XALNumber n = FromHex("15 7F" + Repeat(" 02", 19) + " 66");
    XALNumberToString(&n, text.data());
    // The exponent byte 7F is 65 below 3E in power, so the first pair is worth 100^-65. That puts
    // 64 zero pairs after the point, 128 characters, followed by nineteen pairs of 99, 38
    // characters. With the leading -0. this makes 3 + 128 + 38 = 169.
    EXPECT_EQ(strlen(text.data()), 169u);
}

// ---- Integers ----

struct FromIntCase {
    const char *name;
    uint64_t bits;  // the value's bytes, from the low end
    uword length;
    uword flag;
    std::string text;
};
void PrintTo(const FromIntCase &c, std::ostream *os) { *os << c.name; }

class NumberFromInt : public NumberTest, public ::testing::WithParamInterface<FromIntCase> {};

TEST_P(NumberFromInt, WritesTheIntegersValue) {
    const FromIntCase &c = GetParam();
    unsigned char buf[8];
    memcpy(buf, &c.bits, sizeof buf);  // little-endian: the low bytes first
    XALNumber n = Sentinel();
    ASSERT_EQ(XALNumberFromInt(err, buf, c.length, c.flag, &n), 0) << Only().message;
    EXPECT_EQ(Text(n), c.text);
    // A value must have one form of bytes whichever way it was made. For 1000000 the three zero
    // pairs at the end are dropped, leaving the exponent C4 and the single pair 1, as when the
    // text is read.
    EXPECT_EQ(Hex(n), Hex(Num(c.text))) << "other bytes than the text's";
}

// The same bits give different numbers by flag: FF is -1 signed and 255 unsigned. The minimum of
// the 64-bit type matters because its magnitude, 2^63, does not fit the signed type, so a plain
// negation would overflow. HighBytesIgnored puts rubbish above a one-byte value to show that only
// the given length is read.
INSTANTIATE_TEST_SUITE_P(
    Widths, NumberFromInt,
    ::testing::Values(
        FromIntCase{"Int8Min", 0x80, 1, XAL_NUMBER_SIGNED, "-128"},
        FromIntCase{"Int8AllOnesSigned", 0xFF, 1, XAL_NUMBER_SIGNED, "-1"},
        FromIntCase{"Int8AllOnesUnsigned", 0xFF, 1, XAL_NUMBER_UNSIGNED, "255"},
        FromIntCase{"Int16Min", 0x8000, 2, XAL_NUMBER_SIGNED, "-32768"},
        FromIntCase{"Int16MaxUnsigned", 0xFFFF, 2, XAL_NUMBER_UNSIGNED, "65535"},
        FromIntCase{"Int32Min", 0x80000000u, 4, XAL_NUMBER_SIGNED, "-2147483648"},
        FromIntCase{"Int32MaxUnsigned", 0xFFFFFFFFu, 4, XAL_NUMBER_UNSIGNED, "4294967295"},
        FromIntCase{"Int64Min", 0x8000000000000000u, 8, XAL_NUMBER_SIGNED,
                    "-9223372036854775808"},
        FromIntCase{"Int64Max", 0x7FFFFFFFFFFFFFFFu, 8, XAL_NUMBER_SIGNED, "9223372036854775807"},
        FromIntCase{"Int64MaxUnsigned", 0xFFFFFFFFFFFFFFFFu, 8, XAL_NUMBER_UNSIGNED,
                    "18446744073709551615"},
        FromIntCase{"Zero", 0, 4, XAL_NUMBER_SIGNED, "0"},
        FromIntCase{"TrailingZeroPairs", 1000000, 4, XAL_NUMBER_SIGNED, "1000000"},
        FromIntCase{"HighBytesIgnored", 0xAAAA0000000000FFu, 1, XAL_NUMBER_UNSIGNED, "255"}),
    CaseName());

struct ToIntCase {
    const char *name;
    std::string text;
    uword length;
    uword flag;
    std::string value;  // the stored integer; empty: nothing stored
    int code;           // 0: success
};
void PrintTo(const ToIntCase &c, std::ostream *os) { *os << c.name; }

class NumberToInt : public NumberTest, public ::testing::WithParamInterface<ToIntCase> {};

// Two kinds of failure leave the result differently. A value beyond the width returns an error
// with 22053 but still stores the nearest limit, so 300 into a signed byte stores 127. A negative
// value asked for as unsigned returns 22063 and stores nothing.
TEST_P(NumberToInt, StoresTheTruncatedOrClampedValue) {
    const ToIntCase &c = GetParam();
    const XALNumber n = Num(c.text);
    unsigned char buf[8];
    // A known filling makes writes visible: bytes past the asked width, and in the refused cases
    // all eight, must still hold it.
    memset(buf, 0x5A, sizeof buf);
    const sword rc = XALNumberToInt(err, &n, c.length, c.flag, buf);
    EXPECT_EQ(rc, c.code ? XAL_ERROR : 0);
    EXPECT_EQ(Only().code, c.code);
    for (size_t i = c.length; i < sizeof buf; i++) EXPECT_EQ(buf[i], 0x5A) << "wrote past the width";
    if (c.value.empty()) {
        for (unsigned char b : buf) EXPECT_EQ(b, 0x5A);
        return;
    }
    std::string got;
    const bool is_signed = c.flag == XAL_NUMBER_SIGNED;
    switch (c.length) {
        // buf holds unsigned bytes, so the signed case has to cast before widening; otherwise 80
        // hex would read as 128 and not as -128. The wider cases copy the bytes out because buf
        // need not be aligned for them.
        case 1: got = is_signed ? std::to_string(static_cast<int8_t>(buf[0])) : std::to_string(buf[0]); break;
        case 2: {
            uint16_t v;
            memcpy(&v, buf, 2);
            got = is_signed ? std::to_string(static_cast<int16_t>(v)) : std::to_string(v);
            break;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, buf, 4);
            got = is_signed ? std::to_string(static_cast<int32_t>(v)) : std::to_string(v);
            break;
        }
        default: {
            uint64_t v;
            memcpy(&v, buf, 8);
            got = is_signed ? std::to_string(static_cast<int64_t>(v)) : std::to_string(v);
        }
    }
    EXPECT_EQ(got, c.value);
}

constexpr uword S = XAL_NUMBER_SIGNED;
constexpr uword U = XAL_NUMBER_UNSIGNED;

// Truncation goes towards zero, so -12.9 gives -12 and 0.99 gives 0, without an error. The sign is
// judged before truncation: -0.5 as unsigned is refused although its whole part is 0. The limits
// are tried at the last value that fits and the first that does not, and 1e100 stands for values
// far beyond any accumulator of 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Widths, NumberToInt,
    ::testing::Values(
        ToIntCase{"ByteOverflowClampsHigh", "300", 1, S, "127", 22053},
        ToIntCase{"ByteOverflowClampsLow", "-300", 1, S, "-128", 22053},
        ToIntCase{"UnsignedByteTop", "255", 1, U, "255", 0},
        ToIntCase{"UnsignedByteOverflow", "256", 1, U, "255", 22053},
        ToIntCase{"NegativeAsUnsigned", "-1", 4, U, "", 22063},
        ToIntCase{"NegativeFractionAsUnsigned", "-0.5", 8, U, "", 22063},
        ToIntCase{"FractionTruncated", "12.9", 4, S, "12", 0},
        ToIntCase{"NegativeFractionTruncated", "-12.9", 4, S, "-12", 0},
        ToIntCase{"BelowOne", "0.99", 2, S, "0", 0},
        ToIntCase{"Zero", "0", 2, U, "0", 0},
        ToIntCase{"TrailingZeroPairs", "1e6", 4, S, "1000000", 0},
        ToIntCase{"Int16Bounds", "-32768", 2, S, "-32768", 0},
        ToIntCase{"Int16Overflow", "32768", 2, S, "32767", 22053},
        ToIntCase{"Int32Min", "-2147483648", 4, S, "-2147483648", 0},
        ToIntCase{"Int32Overflow", "2147483648", 4, S, "2147483647", 22053},
        ToIntCase{"UInt32Top", "4294967295", 4, U, "4294967295", 0},
        ToIntCase{"UInt32Overflow", "4294967296", 4, U, "4294967295", 22053},
        ToIntCase{"Int64Min", "-9223372036854775808", 8, S, "-9223372036854775808", 0},
        ToIntCase{"Int64Overflow", "9223372036854775808", 8, S, "9223372036854775807", 22053},
        ToIntCase{"Int64Underflow", "-9223372036854775809", 8, S, "-9223372036854775808", 22053},
        ToIntCase{"UInt64Top", "18446744073709551615", 8, U, "18446744073709551615", 0},
        ToIntCase{"UInt64Overflow", "18446744073709551616", 8, U, "18446744073709551615", 22053},
        ToIntCase{"FarBeyond64Bits", "1e100", 8, U, "18446744073709551615", 22053},
        ToIntCase{"FarBeyondSigned", "-1e100", 1, S, "-128", 22053}),
    CaseName());

TEST_F(NumberTest, NegativeAsUnsignedNamesTheValue) {
    const XALNumber n = Num("-12.5");
    uint32_t v = 7;
    EXPECT_EQ(XALNumberToInt(err, &n, 4, U, &v), XAL_ERROR);
    const Record r = Only();
    // The value is quoted in the number's own text form, with the fraction filled up to a pair, so
    // -12.5 appears as -12.50.
    EXPECT_EQ(r.message, "reading negative value [-12.50] as unsigned");
    EXPECT_EQ(r.sqlstate, "00000");
    EXPECT_EQ(v, 7u);
}

// ---- Reals and arithmetic ----

TEST_F(NumberTest, RealsAreWrittenWithTheirSignificantDigits) {
    // A double is taken with 15 significant digits and a float with 7, which hides the binary
    // remainder: 0.1 as a float is about 0.100000001 but reads as 0.10. A third keeps fifteen or
    // seven threes, and the closing 0 in the expected text only fills up the last pair. Negative
    // zero becomes plain zero.
    struct {
        const char *name;
        double value;
        bool as_float;
        std::string text;
    } const cases[] = {
        {"FloatTenth", 0.1, true, "0.10"},
        {"DoubleTenth", 0.1, false, "0.10"},
        {"DoubleThird", 1.0 / 3, false, "0.3333333333333330"},
        {"FloatThird", 1.0 / 3, true, "0.33333330"},
        {"LongestDoubleText", -1.23456789012345e-100, false,
         "-0." + Repeat("0", 99) + "123456789012345"},
        {"FloatTop", 3.4e38, true, "34" + Repeat("0", 37)},
        {"Integer", 1e15, false, "1000000000000000"},
        {"NegativeZero", -0.0, false, "0"},
    };
    for (const auto &c : cases) {
        XALNumber n = Sentinel();
        sword rc;
        if (c.as_float) {
            // The call reads as many bytes as the length says, so a length of 4 needs a real float
            // behind the pointer; half of a double would be another value.
            const float f = static_cast<float>(c.value);
            rc = XALNumberFromReal(err, &f, 4, &n);
        } else {
            rc = XALNumberFromReal(err, &c.value, 8, &n);
        }
        EXPECT_EQ(rc, 0) << c.name << ": " << Only().message;
        EXPECT_EQ(Text(n), c.text) << c.name;
    }
}

TEST_F(NumberTest, RealsOutsideTheRangeOrNotNumbersAreRefused) {
    struct {
        const char *name;
        double value;
        int code;
    } const cases[] = {
        {"TooLarge", 1e126, 1426},
        {"TooSmall", 1e-129, 1426},
        {"NotANumber", std::numeric_limits<double>::quiet_NaN(), 22062},
        {"Infinite", -std::numeric_limits<double>::infinity(), 22062},
    };
    for (const auto &c : cases) {
        XALNumber n = Sentinel();
        EXPECT_EQ(XALNumberFromReal(err, &c.value, 8, &n), XAL_ERROR) << c.name;
        // Finite values outside the range count as overflow, as they do for text, while NaN and
        // infinity are reported as invalid input.
        EXPECT_EQ(Only().code, c.code) << c.name;
        EXPECT_EQ(Hex(n), Hex(Sentinel())) << c.name;
    }
}

TEST_F(NumberTest, NumbersReadAsRealsAreCorrectlyRounded) {
    double d = 0;
    float f = 0;
    for (const char *t : {"123.45", "-0.05", "0.1", "1e-128", "12345678901234567890.123456789"}) {
        const XALNumber n = Num(t);
        ASSERT_EQ(XALNumberToReal(err, &n, 8, &d), 0) << t;
        // Compared for exact equality: the result has to be the very double that strtod gives for
        // the same text, also when the text has more digits than a double can hold.
        EXPECT_EQ(d, strtod(t, nullptr)) << t;
    }
    const XALNumber big = Num("9." + Repeat("9", 39) + "e125");
    ASSERT_EQ(XALNumberToReal(err, &big, 8, &d), 0);
    // Forty nines are more than a double can tell apart from the next power of ten, so the largest
    // number rounds up to 1e126. That value is itself out of range, so converting it back would
    // fail with 1426.
    EXPECT_EQ(d, 1e126);
    const XALNumber fifth = Num("0.2");
    ASSERT_EQ(XALNumberToReal(err, &fifth, 4, &f), 0);
    EXPECT_EQ(f, 0.2f);

    // Beyond a float's range is an overflow, and the float is kept.
    f = 7;
    const XALNumber huge = Num("1e100");
    // Unlike the integer conversion, which reports the same code but stores the nearest limit,
    // this one leaves the result as it was.
    EXPECT_EQ(XALNumberToReal(err, &huge, 4, &f), XAL_ERROR);
    EXPECT_EQ(Only().code, 22053);
    EXPECT_EQ(f, 7);
}

// Results carry the 15 digits of a double, not the forty a number can hold: 1 / 3 stops after
// fifteen threes. The same rounding turns the double sum of 0.1 and 0.2, slightly above 0.3, into
// 0.30. The remainder takes the sign of the first operand, so -7 mod 3 is -1.
TEST_F(NumberTest, ArithmeticGoesThroughDoubles) {
    using Op = sword (*)(XALError *, const XALNumber *, const XALNumber *, XALNumber *);
    struct {
        const char *name;
        Op op;
        const char *a;
        const char *b;
        const char *result;
    } const cases[] = {
        {"Add", XALNumberAdd, "0.1", "0.2", "0.30"},
        {"AddNegative", XALNumberAdd, "5", "-7.5", "-2.50"},
        {"Mul", XALNumberMul, "1.5", "-4", "-6"},
        {"Div", XALNumberDiv, "1", "3", "0.3333333333333330"},
        {"Mod", XALNumberMod, "7", "3", "1"},
        {"ModNegative", XALNumberMod, "-7", "3", "-1"},
        {"ModFraction", XALNumberMod, "7.5", "2", "1.50"},
    };
    for (const auto &c : cases) {
        const XALNumber a = Num(c.a), b = Num(c.b);
        XALNumber r = Sentinel();
        ASSERT_EQ(c.op(err, &a, &b, &r), 0) << c.name << ": " << Only().message;
        EXPECT_EQ(Text(r), c.result) << c.name;
    }
}

TEST_F(NumberTest, ArithmeticErrors) {
    const XALNumber seven = Num("7"), zero = Num("0"), big = Num("1e100");
    XALNumber r = Sentinel();
    // Both calls use the same r, which is compared only at the end of the test, so that one check
    // covers the divisions as well as the multiplication.
    for (auto op : {XALNumberDiv, XALNumberMod}) {
        EXPECT_EQ(op(err, &seven, &zero, &r), XAL_ERROR);
        const Record rec = Only();
        EXPECT_EQ(rec.code, 22056);
        // The dividend is quoted with six decimals, as printf writes a double, and not in the
        // number's own text form, which would be 7.
        EXPECT_EQ(rec.message, "value [7.000000] is divided by zero");
        EXPECT_EQ(rec.sqlstate, "");
    }
    // 1e200 is still an ordinary double, so the multiplication itself succeeds; it is the
    // conversion back to a number that overflows.
    EXPECT_EQ(XALNumberMul(err, &big, &big, &r), XAL_ERROR);
    EXPECT_EQ(Only().code, 1426);
    EXPECT_EQ(Hex(r), Hex(Sentinel()));
}

// Under a process locale whose decimal point is a comma, as applications
// with localised output set it, the number functions read and write their
// texts as in the C locale.
TEST_F(NumberTest, TextsReadAndWrittenAlikeUnderACommaLocale) {
    ombrix::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.why();
    // strtod and printf follow the process locale. Read with a comma as the decimal point,
    // -1234.25 would end at the point and lose its fraction, and a number written that way would
    // contain a comma.
    EXPECT_EQ(Text(Num("-1234.25")), "-1234.25");
    XALNumber n = Sentinel();
    const double three_and_a_half = 3.5;
    ASSERT_EQ(XALNumberFromReal(err, &three_and_a_half, 8, &n), 0) << Only().message;
    EXPECT_EQ(Text(n), "3.50");
    double d = 0;
    const XALNumber x = Num("123.45");
    ASSERT_EQ(XALNumberToReal(err, &x, 8, &d), 0);
    EXPECT_EQ(d, 123.45);
    const XALNumber a = Num("7.5"), b = Num("0.5"), zero = Num("0");
    ASSERT_EQ(XALNumberMul(err, &a, &b, &n), 0);
    EXPECT_EQ(Text(n), "3.75");
    EXPECT_EQ(XALNumberDiv(err, &a, &zero, &n), XAL_ERROR);
    // The error text formats a double too, so it needs the same independence from the locale.
    EXPECT_EQ(Only().message, "value [7.500000] is divided by zero");
}

TEST_F(NumberTest, AssignAndIsInt) {
    const XALNumber from = Num("-123.45");
    XALNumber to = Sentinel();
    ASSERT_EQ(XALNumberAssign(err, &from, &to), 0);
    // Compares the whole struct, including the bytes beyond the used length, so the copy must not
    // stop at the number's last digit.
    EXPECT_EQ(memcmp(&from, &to, sizeof to), 0);

    struct {
        const char *text;
        boolean_t is_int;
    } const cases[] = {{"100", 1}, {"0.5", 0}, {"0", 1}, {"1e20", 1}, {"-7", 1}, {"1e-5", 0},
                       {"100.01", 0}};
    for (const auto &c : cases) {
        const XALNumber n = Num(c.text);
        // 7 is neither of the two expected answers, so a call that returned 0 without setting the
        // result would be noticed.
        boolean_t result = 7;
        ASSERT_EQ(XALNumberIsInt(err, &n, &result), 0);
        // The answer is about the value, not about fitting a machine type: 1e20 is beyond 64 bits
        // and still counts as an integer.
        EXPECT_EQ(result, c.is_int) << c.text;
    }
}

// ---- Argument checks and the error handle ----

struct ArgumentCase {
    const char *name;
    std::function<sword(XALError *)> call;
    // Counted from 1 with the error handle as the first argument, so the argument after it is 2.
    int position;  // 0: no record
};
void PrintTo(const ArgumentCase &c, std::ostream *os) { *os << c.name; }

// Shared operands for the two suites below. The output variables are overwritten by whichever call
// runs, so no case may rely on what they hold.
XALNumber g_one = FromHex("02 C1 02");
XALNumber g_out;
int64_t g_int = 5;
double g_real = 5;
// Goes in as the room in g_buf and comes back as the length written, so a call that reuses it sets
// it to 64 again first.
ub4 g_size = 64;
XalText g_buf[64];
const XalText *T(const char *s) { return reinterpret_cast<const XalText *>(s); }

class NumberArgument : public NumberTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(NumberArgument, IsNamedByItsPosition) {
    const ArgumentCase &c = GetParam();
    EXPECT_EQ(c.call(err), XAL_ERROR);
    const Record r = Only();
    EXPECT_EQ(r.code, 21560);
    EXPECT_EQ(r.message,
              "argument " + std::to_string(c.position) + " is null, invalid, or out of range");
    EXPECT_EQ(r.sqlstate, "00000");
}

// Some cases pass several bad arguments and so fix the order of the checks. XALNumberFromText
// looks at the text length (3), then the number (8), then the text (2): with a length of 0 the
// null number and null text are not reported. XALNumberToText takes the number (2), the size (7)
// and the buffer (8) in that order. Reordering the checks would change the position that is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Calls, NumberArgument,
    ::testing::Values(
        ArgumentCase{"FromIntNullValue", [](XALError *e) { return XALNumberFromInt(e, nullptr, 8, S, &g_out); }, 2},
        ArgumentCase{"FromIntWidth", [](XALError *e) { return XALNumberFromInt(e, &g_int, 3, S, &g_out); }, 3},
        ArgumentCase{"FromIntSignFlag", [](XALError *e) { return XALNumberFromInt(e, &g_int, 8, 1, &g_out); }, 4},
        ArgumentCase{"FromIntNullNumber", [](XALError *e) { return XALNumberFromInt(e, &g_int, 8, S, nullptr); }, 5},
        ArgumentCase{"ToIntNullNumber", [](XALError *e) { return XALNumberToInt(e, nullptr, 8, S, &g_int); }, 2},
        ArgumentCase{"ToIntWidth", [](XALError *e) { return XALNumberToInt(e, &g_one, 16, S, &g_int); }, 3},
        ArgumentCase{"ToIntSignFlag", [](XALError *e) { return XALNumberToInt(e, &g_one, 8, 3, &g_int); }, 4},
        ArgumentCase{"ToIntNullResult", [](XALError *e) { return XALNumberToInt(e, &g_one, 8, S, nullptr); }, 5},
        ArgumentCase{"FromRealNullValue", [](XALError *e) { return XALNumberFromReal(e, nullptr, 8, &g_out); }, 2},
        ArgumentCase{"FromRealWidth", [](XALError *e) { return XALNumberFromReal(e, &g_real, 10, &g_out); }, 3},
        ArgumentCase{"FromRealNullNumber", [](XALError *e) { return XALNumberFromReal(e, &g_real, 8, nullptr); }, 4},
        ArgumentCase{"ToRealNullNumber", [](XALError *e) { return XALNumberToReal(e, nullptr, 8, &g_real); }, 2},
        ArgumentCase{"ToRealWidth", [](XALError *e) { return XALNumberToReal(e, &g_one, 2, &g_real); }, 3},
        ArgumentCase{"ToRealNullResult", [](XALError *e) { return XALNumberToReal(e, &g_one, 8, nullptr); }, 4},
        ArgumentCase{"FromTextZeroLength", [](XALError *e) { return XALNumberFromText(e, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }, 3},
        ArgumentCase{"FromTextNullNumber", [](XALError *e) { return XALNumberFromText(e, nullptr, 1, nullptr, 0, nullptr, 0, nullptr); }, 8},
        ArgumentCase{"FromTextNullText", [](XALError *e) { return XALNumberFromText(e, nullptr, 1, nullptr, 0, nullptr, 0, &g_out); }, 2},
        ArgumentCase{"ToTextNullNumber", [](XALError *e) { return XALNumberToText(e, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }, 2},
        ArgumentCase{"ToTextNullSize", [](XALError *e) { return XALNumberToText(e, &g_one, nullptr, 0, nullptr, 0, nullptr, nullptr); }, 7},
        ArgumentCase{"ToTextNullBuffer", [](XALError *e) { return XALNumberToText(e, &g_one, nullptr, 0, nullptr, 0, &g_size, nullptr); }, 8},
        ArgumentCase{"AssignNullFrom", [](XALError *e) { return XALNumberAssign(e, nullptr, &g_out); }, 2},
        ArgumentCase{"AssignNullTo", [](XALError *e) { return XALNumberAssign(e, &g_one, nullptr); }, 3},
        ArgumentCase{"IsIntNullNumber", [](XALError *e) { boolean_t b; return XALNumberIsInt(e, nullptr, &b); }, 2},
        ArgumentCase{"IsIntNullResult", [](XALError *e) { return XALNumberIsInt(e, &g_one, nullptr); }, 3},
        ArgumentCase{"AddNullFirst", [](XALError *e) { return XALNumberAdd(e, nullptr, &g_one, &g_out); }, 2},
        ArgumentCase{"MulNullSecond", [](XALError *e) { return XALNumberMul(e, &g_one, nullptr, &g_out); }, 3},
        ArgumentCase{"DivNullResult", [](XALError *e) { return XALNumberDiv(e, &g_one, &g_one, nullptr); }, 4},
        ArgumentCase{"ModNullFirst", [](XALError *e) { return XALNumberMod(e, nullptr, &g_one, &g_out); }, 2}),
    CaseName());

// Unlike StringToXALNumber, which works with a null handle, these calls refuse to run without a
// valid one. They also start by dropping old records, so after a success the handle is empty and
// does not show the error of some earlier call.
TEST_F(NumberTest, EveryCallWantsALiveErrorHandleAndClearsIt) {
    const std::function<sword(XALError *)> calls[] = {
        [](XALError *e) { return XALNumberAssign(e, &g_one, &g_out); },
        [](XALError *e) { boolean_t b; return XALNumberIsInt(e, &g_one, &b); },
        [](XALError *e) { return XALNumberFromInt(e, &g_int, 8, S, &g_out); },
        [](XALError *e) { return XALNumberToInt(e, &g_one, 8, S, &g_int); },
        [](XALError *e) { return XALNumberFromReal(e, &g_real, 8, &g_out); },
        [](XALError *e) { return XALNumberToReal(e, &g_one, 8, &g_real); },
        [](XALError *e) { return XALNumberAdd(e, &g_one, &g_one, &g_out); },
        [](XALError *e) { return XALNumberMul(e, &g_one, &g_one, &g_out); },
        [](XALError *e) { return XALNumberDiv(e, &g_one, &g_one, &g_out); },
        [](XALError *e) { return XALNumberMod(e, &g_one, &g_one, &g_out); },
        [](XALError *e) { return XALNumberFromText(e, T("1"), 1, nullptr, 0, nullptr, 0, &g_out); },
        [](XALError *e) { g_size = 64; return XALNumberToText(e, &g_one, nullptr, 0, nullptr, 0, &g_size, g_buf); },
    };
    int i = 0;
    for (const auto &call : calls) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(call(nullptr), XAL_INVALID_HANDLE);
        // A live handle of the wrong type: a test for null alone would let it through, so the call
        // has to look at what kind of handle it got.
        EXPECT_EQ(call(reinterpret_cast<XALError *>(env)), XAL_INVALID_HANDLE);
        InternalSetError(err, XAL_ERRSRC_NONE, nullptr, 1, "an earlier error", "00000");
        EXPECT_EQ(call(err), 0);
        EXPECT_EQ(err->err_count, 0) << "the earlier record was kept";
    }
}

// ---- Text with and without masks ----

struct FromTextCase {
    const char *name;
    std::string str;
    const char *mask;  // NULL: none
    bool mask_as_nls;  // the mask passed as nls_params, fmt NULL
    std::string text;  // the number's text; empty: refused
    int code;
};
void PrintTo(const FromTextCase &c, std::ostream *os) { *os << c.name; }

class NumberFromText : public NumberTest, public ::testing::WithParamInterface<FromTextCase> {};

TEST_P(NumberFromText, ReadsTheTextWithinTheMask) {
    const FromTextCase &c = GetParam();
    // Exactly the text's bytes, no terminator: a read past them is caught.
    std::vector<XalText> str(c.str.begin(), c.str.end());
    const XalText *mask = c.mask ? T(c.mask) : nullptr;
    const ub4 mask_len = c.mask ? static_cast<ub4>(strlen(c.mask)) : 0;
    XALNumber n = Sentinel();
    // Without a format the mask is taken from nls_params. The format length of 99 beside the null
    // pointer must then be ignored; using it would mean reading 99 bytes from null.
    const sword rc = c.mask_as_nls
                         ? XALNumberFromText(err, str.data(), static_cast<ub4>(str.size()), nullptr,
                                             99, mask, mask_len, &n)
                         : XALNumberFromText(err, str.data(), static_cast<ub4>(str.size()), mask,
                                             mask_len, nullptr, 0, &n);
    if (c.text.empty()) {
        EXPECT_EQ(rc, XAL_ERROR);
        EXPECT_EQ(Only().code, c.code);
        EXPECT_EQ(Hex(n), Hex(Sentinel()));
        return;
    }
    ASSERT_EQ(rc, 0) << Only().message;
    EXPECT_EQ(Text(n), c.text);
}

// The mask gives the most digits allowed before and after the point; fewer are fine, and the sign
// takes up no position, so -123.45 fits 999.99. A leading 0 in the mask changes this for the whole
// part: 0999 wants all four digits, so 123 is refused and 0123 is read. A text that does not fit
// gives 22062, whereas a mask with other characters or two points gives 22061.
INSTANTIATE_TEST_SUITE_P(
    Masks, NumberFromText,
    ::testing::Values(
        FromTextCase{"NoMask", "123.45", nullptr, false, "123.45", 0},
        FromTextCase{"NoMaskWithExponent", "-1.5e3", nullptr, false, "-1500", 0},
        FromTextCase{"NoMaskNotANumber", "12a", nullptr, false, "", 22062},
        FromTextCase{"NoMaskBlank", "   ", nullptr, false, "", 22062},
        FromTextCase{"NoMaskOutOfRange", "1e200", nullptr, false, "", 1426},
        FromTextCase{"Fits", "123.45", "999.99", false, "123.45", 0},
        FromTextCase{"NegativeFits", "-123.45", "999.99", false, "-123.45", 0},
        FromTextCase{"ShorterFits", "  2.5", "999.99", false, "2.50", 0},
        FromTextCase{"WithoutPointFits", "12", "99.99", false, "12", 0},
        FromTextCase{"OnlyFraction", "-.5", "9.9", false, "-0.50", 0},
        FromTextCase{"IntegerTooLong", "1234.5", "999.99", false, "", 22062},
        FromTextCase{"FractionTooLong", "12.345", "999.99", false, "", 22062},
        FromTextCase{"ZeroMaskWantsEveryDigit", "123", "0999", false, "", 22062},
        FromTextCase{"ZeroMaskFilled", "0123", "0999", false, "123", 0},
        FromTextCase{"NotANumberWithinTheMask", "1a3", "999", false, "", 22062},
        FromTextCase{"MaskWithOtherCharacters", "1", "9,99", false, "", 22061},
        FromTextCase{"MaskWithTwoPoints", "1", "9.9.9", false, "", 22061},
        FromTextCase{"NlsParamsAsMask", "12", "99", true, "12", 0},
        FromTextCase{"NlsParamsMaskRefuses", "123", "99", true, "", 22062}),
    CaseName());

TEST_F(NumberTest, FromTextQuotesTheRefusedTextAndMask) {
    XALNumber n = Sentinel();
    EXPECT_EQ(XALNumberFromText(err, T("12a"), 3, nullptr, 0, nullptr, 0, &n), XAL_ERROR);
    EXPECT_EQ(Only().message, "invalid input string [12a]");
    EXPECT_EQ(XALNumberFromText(err, T("1"), 1, T("9G9"), 3, nullptr, 0, &n), XAL_ERROR);
    EXPECT_EQ(Only().message, "invalid format text [9G9]");
    // Only the given length of the text is read.
    ASSERT_EQ(XALNumberFromText(err, T("12345"), 2, nullptr, 0, nullptr, 0, &n), 0);
    EXPECT_EQ(Text(n), "12");
}

struct ToTextCase {
    const char *name;
    const char *number;
    const char *mask;
    std::string output;  // laid-out text (fmt_length + 1 characters)
    int code;            // 0: success
};
void PrintTo(const ToTextCase &c, std::ostream *os) { *os << c.name; }

class NumberToText : public NumberTest, public ::testing::WithParamInterface<ToTextCase> {};

TEST_P(NumberToText, LaysTheNumberOutByTheMask) {
    const ToTextCase &c = GetParam();
    const XALNumber n = Num(c.number);
    const ub4 mask_len = static_cast<ub4>(strlen(c.mask));
    // Exactly the room the call needs: a write past it is caught.
    std::vector<XalText> buf(mask_len + 1, '?');
    ub4 size = mask_len + 1;
    const sword rc = XALNumberToText(err, &n, T(c.mask), mask_len, nullptr, 0, &size, buf.data());
    EXPECT_EQ(rc, c.code ? XAL_ERROR : 0);
    EXPECT_EQ(Only().code, c.code);
    // Checked on failure as well, because the buffer then tells when the overflow was found:
    // question marks mean nothing was written, hash signs mean the layout had begun and was
    // overwritten.
    EXPECT_EQ(std::string(buf.begin(), buf.end()), c.output);
    if (!c.code) {
        EXPECT_EQ(size, mask_len + 1);
    }
}

// The output is one wider than the mask, for the sign. A 9 leaves a blank for a missing digit, a
// leading 0 writes zeros. Too many whole digits are found before writing, so 1234 in 999 leaves
// the buffer alone; a carry that lacks room, 99.995 becoming 100.00 in 99.99, fills it with hash
// signs. When a carry adds a digit the sign moves left: -9.96 in 99.9 becomes -10.0. The fraction
// is rounded only if the mask has a point: 999.5 in 999 stays 999, but 1.5 in 9. gives 2.
INSTANTIATE_TEST_SUITE_P(
    Masks, NumberToText,
    ::testing::Values(
        ToTextCase{"RoundsUp", "123.456", "999.99", " 123.46", 0},
        ToTextCase{"NegativeInteger", "-12", "9999", "  -12", 0},
        ToTextCase{"ZeroFilledNegative", "-12", "0999", "-0012", 0},
        ToTextCase{"BelowOne", "0.5", "99.99", "   .50", 0},
        ToTextCase{"NegativeBelowOne", "-0.5", "99.99", "  -.50", 0},
        ToTextCase{"ZeroFilledBelowOne", "0.5", "09.99", " 00.50", 0},
        ToTextCase{"FractionPadded", "12.3", "99.999", " 12.300", 0},
        ToTextCase{"RoundsFromBlankToOne", "0.05", "9.9", "  .1", 0},
        ToTextCase{"FractionDroppedWithoutPoint", "999.5", "999", " 999", 0},
        ToTextCase{"IntegerTooLong", "1234", "999", "????", 22065},
        ToTextCase{"RoundingHasNoRoom", "99.995", "99.99", "######", 22065},
        ToTextCase{"CarryMovesTheSign", "-0.96", "99.9", " -1.0", 0},
        ToTextCase{"CarryIntoABlank", "9.96", "99.9", " 10.0", 0},
        ToTextCase{"CarryIntoTheSign", "-9.96", "99.9", "-10.0", 0},
        ToTextCase{"NegativeWholeWidth", "-5", "9", "-5", 0},
        ToTextCase{"NegativeFractionSignBeforePoint", "-0.5", "9.99", " -.50", 0},
        ToTextCase{"ZeroFilledNegativeFraction", "-0.5", "09.99", "-00.50", 0},
        ToTextCase{"ZeroWithoutPoint", "0", "999", "   0", 0},
        ToTextCase{"OnlyFractionPositions", "0.25", ".99", " .25", 0},
        ToTextCase{"OnlyFractionPositionsOverflow", "5", ".99", "????", 22065},
        ToTextCase{"PointWithoutFractionRounds", "1.5", "9.", " 2.", 0},
        ToTextCase{"PointWithoutFractionNoRoom", "9.5", "9.", "###", 22065},
        ToTextCase{"RoundsAFractionOfZeros", "1.996", "9.99", " 2.00", 0}),
    CaseName());

TEST_F(NumberTest, ToTextSizesAndMaskErrors) {
    const XALNumber n = Num("123.45");
    XalText buf[16];
    memset(buf, '?', sizeof buf);
    ub4 size = 3;
    // Without a mask: the plain text, no terminator.
    EXPECT_EQ(XALNumberToText(err, &n, nullptr, 0, nullptr, 0, &size, buf), XAL_ERROR);
    Record r = Only();
    EXPECT_EQ(r.code, 22059);
    EXPECT_EQ(r.message, "buffer size [3] is too small - [7] is needed");
    // The failed call leaves the size as the caller set it; the room needed is told only in the
    // message.
    EXPECT_EQ(size, 3u);
    size = 6;
    ASSERT_EQ(XALNumberToText(err, &n, nullptr, 0, nullptr, 0, &size, buf), 0);
    EXPECT_EQ(size, 6u);
    // Six characters were written and the seventh still has its filling: the result is not
    // terminated, so a caller must go by the returned size.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 7), "123.45?");

    // With a mask the buffer needs the mask's length plus the sign.
    size = 6;
    EXPECT_EQ(XALNumberToText(err, &n, T("999.99"), 6, nullptr, 0, &size, buf), XAL_ERROR);
    EXPECT_EQ(Only().message, "buffer size [6] is too small - [7] is needed");
    // A mask in nls_params is measured by its own length.
    size = 4;
    EXPECT_EQ(XALNumberToText(err, &n, nullptr, 0, T("999.9"), 5, &size, buf), XAL_ERROR);
    EXPECT_EQ(Only().message, "buffer size [4] is too small - [6] is needed");
    size = 6;
    ASSERT_EQ(XALNumberToText(err, &n, nullptr, 0, T("999.9"), 5, &size, buf), 0);
    // The mask has one place after the point, so 123.45 is rounded up to 123.5, with a blank in
    // the sign's place. The returned size is the mask's length plus 1.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), " 123.5");

    size = 16;
    // There is ample room here, so the refusal comes from the mask: a D is not taken as a decimal
    // point.
    EXPECT_EQ(XALNumberToText(err, &n, T("99D99"), 5, nullptr, 0, &size, buf), XAL_ERROR);
    r = Only();
    EXPECT_EQ(r.code, 22061);
    EXPECT_EQ(r.message, "invalid format text [99D99]");
}

TEST_F(NumberTest, MaskOverflowNamesTheTranslation) {
    const XALNumber n = Num("1234");
    XalText buf[8];
    ub4 size = sizeof buf;
    EXPECT_EQ(XALNumberToText(err, &n, T("99"), 2, nullptr, 0, &size, buf), XAL_ERROR);
    // Four whole digits do not fit two positions. The message names neither the number nor the
    // mask, unlike those for invalid input.
    EXPECT_EQ(Only().message, "number to text translation for the given format causes overflow");
}

}  // namespace
