// How a name given to XALDescribeAny becomes schema and object: quotes,
// dots, folding, limits and multibyte text; and how the parts reach SQL.
#include <gtest/gtest.h>

#include <string>

#include "connection/multibyte.h"
#include "interface/oxal_describe.h"

namespace {

// Checks how XAL_ParseObjectName splits a name into schema and object, and how such a part is then
// written as a quoted identifier or a search pattern. The first suite is driven by a table: a
// NameCase carries the text, the character set and the case rule, together with the expected
// status and parts. The plain tests after it cover the length argument and the two SQL helpers.
struct NameCase {
    const char *label;
    std::string text;
    bool case_sensitive;
    int ccsc;
    XalNameStatus status;
    std::string schema;  // "" when the name has none
    std::string object;
};

std::ostream &operator<<(std::ostream &os, const NameCase &c) { return os << c.label; }

class DescribeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DescribeName, Parses) {
    const NameCase &c = GetParam();
    XalObjectName out;
    ASSERT_EQ(XAL_ParseObjectName(c.text.data(), c.text.size(), c.ccsc, c.case_sensitive, &out), c.status);
    // After a refusal the parts are not looked at, so rows with an error status leave them empty.
    if (c.status != XalNameStatus::Ok) return;
    // An empty expected schema can stand for "no schema" because a name with an empty part, such
    // as ".t", is refused and never gets here.
    EXPECT_EQ(out.has_schema, !c.schema.empty());
    EXPECT_EQ(out.schema.text, c.schema);
    EXPECT_EQ(out.object.text, c.object);
}

// 128 bytes is the longest part accepted; the rows that add one more 'x' expect TooLong.
const std::string k128(128, 'x');
const std::string k128Upper(128, 'X');

// The limit applies to the part after unquoting: 126 letters, a doubled quote and a 'b' count as
// 126 + 1 + 1 = 128, though the text itself is longer. In the GBK row the literal is split after
// \x81 because the hex escape would otherwise take in the following 'a'.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeName,
    ::testing::Values(
        NameCase{"Unquoted", "emp", false, OB_UTF8, XalNameStatus::Ok, "", "EMP"},
        NameCase{"UnquotedCaseSensitive", "emp", true, OB_UTF8, XalNameStatus::Ok, "", "emp"},
        NameCase{"SchemaAndObject", "hr.Emp", false, OB_UTF8, XalNameStatus::Ok, "HR", "EMP"},
        NameCase{"QuotedKeepsLetters", "\"MixedCase\"", false, OB_UTF8, XalNameStatus::Ok, "", "MixedCase"},
        NameCase{"QuotedHoldsADot", "\"My.Table\"", false, OB_UTF8, XalNameStatus::Ok, "", "My.Table"},
        NameCase{"QuotedSchemaDoubledQuote", "\"sch\".\"T\"\"x\"", false, OB_UTF8, XalNameStatus::Ok, "sch", "T\"x"},
        NameCase{"MixedParts", "hr.\"lower\"", false, OB_UTF8, XalNameStatus::Ok, "HR", "lower"},
        NameCase{"QuoteInsideUnquoted", "a\"b", false, OB_UTF8, XalNameStatus::Ok, "", "A\"B"},
        NameCase{"Longest", k128, false, OB_UTF8, XalNameStatus::Ok, "", k128Upper},
        NameCase{"LongestQuotedCountsOneQuote", "\"" + std::string(126, 'a') + "\"\"b\"", false, OB_UTF8,
                 XalNameStatus::Ok, "", std::string(126, 'a') + "\"b"},
        NameCase{"OneByteTooLong", k128 + "x", false, OB_UTF8, XalNameStatus::TooLong, "", ""},
        NameCase{"SchemaTooLong", k128 + "x.t", false, OB_UTF8, XalNameStatus::TooLong, "", ""},
        NameCase{"Empty", "", false, OB_UTF8, XalNameStatus::Empty, "", ""},
        NameCase{"EmptyQuoted", "\"\"", false, OB_UTF8, XalNameStatus::Empty, "", ""},
        NameCase{"LeadingDot", ".t", false, OB_UTF8, XalNameStatus::Empty, "", ""},
        NameCase{"TrailingDot", "s.", false, OB_UTF8, XalNameStatus::Empty, "", ""},
        NameCase{"Unterminated", "\"abc", false, OB_UTF8, XalNameStatus::BadQuote, "", ""},
        NameCase{"TextAfterQuote", "\"a\"b", false, OB_UTF8, XalNameStatus::BadQuote, "", ""},
        NameCase{"ThreeParts", "a.b.c", false, OB_UTF8, XalNameStatus::TooManyParts, "", ""},
        // GBK characters whose second byte is a letter are no letters.
        NameCase{"GbkTrailByteIsNoLetter", "a\x81" "a", false, OB_GBK, XalNameStatus::Ok, "", "A\x81" "a"},
        NameCase{"Utf8StaysAsItIs", "t\xc3\xa9", false, OB_UTF8, XalNameStatus::Ok, "", "T\xc3\xa9"}),
    [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

TEST(DescribeNameLength, StopsAtTheGivenLengthAndAtANul) {
    XalObjectName out;
    // With length 3 the dot is never seen, so there is neither a schema nor a second part.
    ASSERT_EQ(XAL_ParseObjectName("emp.extra", 3, OB_UTF8, false, &out), XalNameStatus::Ok);
    EXPECT_EQ(out.object.text, "EMP");
    EXPECT_FALSE(out.has_schema);
    const char withNul[] = "emp\0.x";
    // The size less one drops the literal's own terminator, leaving six bytes with a NUL in the
    // middle. Parsing ends at that NUL, so the dot after it makes no schema.
    ASSERT_EQ(XAL_ParseObjectName(withNul, sizeof withNul - 1, OB_UTF8, false, &out), XalNameStatus::Ok);
    EXPECT_EQ(out.object.text, "EMP");
    EXPECT_EQ(XAL_ParseObjectName(nullptr, 5, OB_UTF8, false, &out), XalNameStatus::Empty);
}

TEST(DescribeNameSql, QuotedIdentifiersAndExactPatterns) {
    struct Case {
        // The identifier only doubles quotes, while the pattern puts a backslash before '_', '%'
        // and '\' and leaves quotes alone: A_B%C\D becomes A\_B\%C\\D.
        std::string in, identifier, pattern;
        int ccsc;
    };
    const Case cases[] = {
        {"EMP", "\"EMP\"", "EMP", OB_UTF8},
        {"T\"x", "\"T\"\"x\"", "T\"x", OB_UTF8},
        {"A_B%C\\D", "\"A_B%C\\D\"", "A\\_B\\%C\\\\D", OB_UTF8},
        // A GBK character whose second byte is a backslash stays whole.
        {"\x81\\_", "\"\x81\\_\"", "\x81\\\\_", OB_GBK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(XAL_QuoteIdentifier(c.in), c.identifier);
        // The character set matters here: taken byte by byte, the second byte of the GBK character
        // would get a backslash of its own and the pattern would no longer match the name.
        EXPECT_EQ(XAL_EscapeSearchPattern(c.in, c.ccsc), c.pattern);
    }
}

}  // namespace
