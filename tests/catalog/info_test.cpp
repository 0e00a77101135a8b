// The catalog frame without a server: search patterns made into LIKE
// patterns and matched on the client, the default test, name arguments and
// the conditions they become in a catalog query.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/multibyte.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

// Ties the connection's release to the owning pointer, so a test that ends early on a failed
// ASSERT does not leak it.
struct ConnDeleter {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
using ConnPtr = std::unique_ptr<ConnectionClass, ConnDeleter>;

// A connection that was never connected, looking like a server of the
// given version (standard strings from 4.1.0 on, as such servers report).
ConnPtr Conn(int major, int minor, int patch, int32_t ccsc = OB_UTF8) {
    // Just the version numbers and the encoding are set. Other settings keep what DBC_Constructor
    // gave them, so a test that depends on one, such as case_sensitive in Condition, has to set it
    // itself.
    ConnPtr c(DBC_Constructor());
    c->ob_version_major = static_cast<int16_t>(major);
    c->ob_version_minor = static_cast<int16_t>(minor);
    c->ob_version_patchno = static_cast<int16_t>(patch);
    c->ccsc = ccsc;
    return c;
}

// ---------------------------------------------------------------------------
// EscapePatternChars

struct EscapeCase {
    const char *name;
    int major, minor;
    int32_t ccsc;
    std::string src;
    int srclen;  // -100: the byte length of src
    std::string out;
    // The length written, or -1 for a refused call; in that case out is ignored and the
    // destination must be untouched.
    int result;
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

class EscapePattern : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapePattern, WritesTheLikeForm) {
    const EscapeCase &c = GetParam();
    ConnPtr conn = Conn(c.major, c.minor, 0, c.ccsc);
    // The array is twice the size the call is told about, so a write past the stated size would
    // still land in memory the test owns. The Z fill shows whether a refused call touched the
    // first byte.
    char dest[CAT_PATTERN_BUFFER * 2];
    memset(dest, 'Z', sizeof dest);
    // -100 is a marker of this table and does not reach the call. It stays clear of the lengths
    // under test: SQL_NTS, SQL_NULL_DATA and the refused -5.
    const int len = c.srclen == -100 ? static_cast<int>(c.src.size()) : c.srclen;
    const int n = EscapePatternChars(c.src.c_str(), len, dest, CAT_PATTERN_BUFFER, c.ccsc, conn.get());
    EXPECT_EQ(n, c.result);
    if (c.result >= 0) EXPECT_EQ(std::string(dest), c.out);
    else EXPECT_EQ(dest[0], 'Z');
}

// A backslash before %, _ or another backslash is an escape and is kept; a lone one is doubled, so
// a\b grows from 3 bytes to 4. On a 4.0 server the backslashes of that result are doubled once
// more, making a\b 6 bytes long, while 4.1 already gets the short form. In GBK, 0x5c after 0x95 is
// the second half of a character, so the % behind it stays a wildcard and nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapePattern,
    ::testing::Values(
        EscapeCase{"PercentKept", 8, 6, OB_UTF8, "a%", -100, "a%", 2},
        EscapeCase{"EscapedPercentKept", 8, 6, OB_UTF8, "a\\%", -100, "a\\%", 3},
        EscapeCase{"EscapedUnderscoreKept", 8, 6, OB_UTF8, "a\\_b", -100, "a\\_b", 4},
        EscapeCase{"LoneBackslashBecomesLiteral", 8, 6, OB_UTF8, "a\\b", -100, "a\\\\b", 4},
        EscapeCase{"EscapedBackslashKept", 8, 6, OB_UTF8, "a\\\\b", -100, "a\\\\b", 4},
        EscapeCase{"TrailingBackslashDoubled", 8, 6, OB_UTF8, "a\\", -100, "a\\\\", 3},
        EscapeCase{"ApostrophesUntouched", 8, 6, OB_UTF8, "O''B%", -100, "O''B%", 5},
        EscapeCase{"NulTerminated", 8, 6, OB_UTF8, "ab_", SQL_NTS, "ab_", 3},
        EscapeCase{"CountedShorter", 8, 6, OB_UTF8, "abcd", 2, "ab", 2},
        EscapeCase{"ZeroLength", 8, 6, OB_UTF8, "abc", 0, "", 0},
        EscapeCase{"NullLength", 8, 6, OB_UTF8, "abc", SQL_NULL_DATA, "", 0},
        EscapeCase{"BadLengthRefused", 8, 6, OB_UTF8, "abc", -5, "", -1},
        EscapeCase{"GbkTrailBackslashIsNoEscape", 8, 6, OB_GBK, "\x95\x5c%", -100, "\x95\x5c%", 3},
        // After a whole character a backslash is one of the pattern's own.
        EscapeCase{"GbkCharacterThenLoneBackslash", 8, 6, OB_GBK, "\x95\x40\\b", -100, "\x95\x40\\\\b", 5},
        EscapeCase{"GbkCharacterThenTrailingBackslash", 8, 6, OB_GBK, "\x95\x40\\", -100, "\x95\x40\\\\", 4},
        EscapeCase{"OldServerEscapedPercent", 4, 0, OB_UTF8, "a\\%", -100, "a\\\\%", 4},
        EscapeCase{"OldServerLoneBackslash", 4, 0, OB_UTF8, "a\\b", -100, "a\\\\\\\\b", 6},
        EscapeCase{"OldServerEscapedBackslash", 4, 0, OB_UTF8, "a\\\\", -100, "a\\\\\\\\", 5},
        EscapeCase{"FirstNewServer", 4, 1, OB_UTF8, "a\\%", -100, "a\\%", 3}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(EscapePattern, FullDestinationEndsWithoutTerminator) {
    ConnPtr conn = Conn(8, 6, 0);
    char dest[8];
    memset(dest, 'Z', sizeof dest);
    // Room for 3 of 4 characters: the call fills all three places and adds no terminator, so the
    // check below reads the buffer by count and finds the Z still in the fourth.
    EXPECT_EQ(EscapePatternChars("abcd", 4, dest, 3, OB_UTF8, conn.get()), 3);
    EXPECT_EQ(std::string(dest, 4), "abcZ");
    // The longest name, every byte needing an escape, fits the pattern buffer.
    const std::string all(CAT_MAX_NAME_LEN, '\\');
    // A name made of backslashes alone reads as escaped pairs, which are kept, so its length does
    // not grow.
    char big[CAT_PATTERN_BUFFER];
    EXPECT_EQ(EscapePatternChars(all.c_str(), SQL_NTS, big, sizeof big, OB_UTF8, conn.get()),
              CAT_MAX_NAME_LEN);
    // The growing case is a backslash before an ordinary letter: each 2-byte pair becomes 3 bytes,
    // so 128 bytes, or 64 pairs, end as 192. The buffer needs room for the terminator too, which
    // strlen relies on.
    std::string lone;
    while (lone.size() < static_cast<size_t>(CAT_MAX_NAME_LEN)) lone += "\\a";
    EXPECT_EQ(CAT_like_pattern(lone.c_str(), SQL_NTS, big, sizeof big, OB_UTF8),
              3 * CAT_MAX_NAME_LEN / 2);
    EXPECT_EQ(strlen(big), static_cast<size_t>(3 * CAT_MAX_NAME_LEN / 2));
}

// The null pointer wins over the length of 3: the result is an empty, terminated string and not a
// refusal. The old contents make the written terminator visible.
TEST(EscapePattern, NullSourceGivesEmpty) {
    ConnPtr conn = Conn(8, 6, 0);
    char dest[4] = "xyz";
    EXPECT_EQ(EscapePatternChars(nullptr, 3, dest, sizeof dest, OB_UTF8, conn.get()), 0);
    EXPECT_STREQ(dest, "");
}

// ---------------------------------------------------------------------------
// MatchText, IsAllPercentSign, DefaultIsFunction

struct MatchCase {
    const char *name;
    std::string text;
    std::string pattern;
    bool case_sensitive;
    bool match;
    int32_t ccsc = OB_UTF8;
};

void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.name; }

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, AsLike) {
    const MatchCase &c = GetParam();
    // Text and pattern go in as pointer and byte count, so the matcher has to stop at the counts
    // and not at a terminator.
    EXPECT_EQ(MatchText(reinterpret_cast<const unsigned char *>(c.text.data()), static_cast<int>(c.text.size()),
                        reinterpret_cast<const unsigned char *>(c.pattern.data()),
                        static_cast<int>(c.pattern.size()), c.case_sensitive, c.ccsc),
              c.match);
}

// For %bc on abcbc the first bc leaves text over, so the % has to take more and try again.
// BacktrackOverLongRun can grow explosively if each % retries all its splits, since the final c is
// nowhere in the text. In GBK, 0x41 is also the letter A: stepping through 0x81 0x41 B by bytes
// would find AB, stepping by characters must not. The literal for that text is split because B
// would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Match,
    ::testing::Values(MatchCase{"CaseIgnored", "ABC", "a%", false, true},
                      MatchCase{"CaseCounts", "ABC", "a%", true, false},
                      MatchCase{"UnderscoreAnyByte", "abc", "a_c", true, true},
                      MatchCase{"EscapedUnderscoreIsLiteral", "abc", "a\\_c", true, false},
                      MatchCase{"EscapedUnderscoreMatchesItself", "a_c", "a\\_c", true, true},
                      MatchCase{"EmptyTextPercent", "", "%", true, true},
                      MatchCase{"EmptyTextPercents", "", "%%", true, true},
                      MatchCase{"EmptyBoth", "", "", true, true},
                      MatchCase{"TextLeftOver", "abc", "ab", true, false},
                      MatchCase{"PatternLeftOver", "ab", "abc", true, false},
                      MatchCase{"TrailingBackslashNeverMatches", "a\\", "a\\", true, false},
                      MatchCase{"PercentThenSuffix", "abcbc", "%bc", true, true},
                      MatchCase{"PercentSuffixMissing", "abc", "%b", true, false},
                      MatchCase{"PercentRunInMiddle", "abc", "a%%c", true, true},
                      MatchCase{"TwoPercents", "aXbXc", "%b%c", true, true},
                      MatchCase{"PercentThenUnderscore", "abc", "%_c", true, true},
                      MatchCase{"EscapedPercentIsLiteral", "abx", "ab\\%", true, false},
                      MatchCase{"EscapedPercentMatchesItself", "ab%", "ab\\%", true, true},
                      MatchCase{"EscapedBackslash", "a\\b", "a\\\\b", true, true},
                      MatchCase{"PercentThenEscapedPercent", "x%y%", "%\\%", true, true},
                      MatchCase{"BacktrackOverLongRun", std::string(120, 'a') + "b",
                                "%a%a%a%a%a%a%a%a%c", true, false},
                      // GBK: a trail byte is part of its character, never
                      // an escape, a wildcard or a letter to fold.
                      MatchCase{"GbkTrailBackslashMatchesItself", "\x81\x5c", "\x81\x5c", true, true, OB_GBK},
                      MatchCase{"GbkEscapedCharacter", "\x81\x5c", "\\\x81\x5c", true, true, OB_GBK},
                      MatchCase{"GbkTrailUnderscoreIsNoWildcard", "\x81\x41", "\x81\x5f", true, false, OB_GBK},
                      MatchCase{"GbkTrailLetterNotFolded", "\x81\x61", "\x81\x41", false, false, OB_GBK},
                      MatchCase{"GbkSameCharacterCaseIgnored", "\x81\x41", "\x81\x41", false, true, OB_GBK},
                      MatchCase{"GbkUnderscoreIsOneCharacter", "\x81\x41", "_", true, true, OB_GBK},
                      MatchCase{"GbkPercentSkipsWholeCharacters", "\x81\x41" "B", "%AB", false, false, OB_GBK},
                      MatchCase{"GbkPercentThenCharacter", "x\x81\x5c", "%\x81\x5c", true, true, OB_GBK},
                      MatchCase{"Utf8UnderscoreIsOneCharacter", "\xc3\xa9", "_", true, true, OB_UTF8}),
    [](const auto &i) { return std::string(i.param.name); });

// The empty pattern counts as all percent signs, so a caller that must tell it from "%" has to
// test for it separately.
TEST(IsAllPercentSign, OnlyPercents) {
    const struct {
        const char *pattern;
        bool all;
    } cases[] = {{"", true}, {"%", true}, {"%%%", true}, {"%a", false}, {"a", false}, {"_", false}};
    for (const auto &c : cases) EXPECT_EQ(IsAllPercentSign(c.pattern), c.all) << c.pattern;
}

// The position of the first parenthesis and first quote decides, not the meaning: (1 + 2) gives 1
// though it calls nothing, and 'a'::text || upper('b') gives 0 because its quote comes first. With
// neither character, or a null text, the answer is 0.
TEST(DefaultIsFunction, ParenthesisBeforeTheFirstQuote) {
    const struct {
        const char *text;
        int function;
    } cases[] = {{"now()", 1},
                 {"nextval('s'::regclass)", 1},
                 {"'now'::text", 0},
                 {"42", 0},
                 {"'a(b)'::text", 0},
                 {"'(a)'::text", 0},
                 {"'a'::text || upper('b')", 0},
                 {"(1 + 2)", 1},
                 {"", 0}};
    for (const auto &c : cases) EXPECT_EQ(DefaultIsFunction(c.text), c.function) << c.text;
    EXPECT_EQ(DefaultIsFunction(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Name arguments

class CatalogNames : public ::testing::Test {
protected:
    void SetUp() override {
        conn = Conn(8, 6, 0);
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        // STMT_Constructor takes no connection, so the link is made by hand. It is a plain
        // pointer; the fixture's conn keeps ownership.
        stmt->hdbc = conn.get();
    }
    // Runs before the fixture's members are destroyed, so the statement goes while the connection
    // it points to still exists. The null check covers a SetUp that stopped at its ASSERT, after
    // which GoogleTest still calls this.
    void TearDown() override {
        if (stmt) STMT_Destructor(stmt);
    }
    // Joins state and message, so the first five characters are the SQLSTATE and the rest can be
    // searched. An empty string means no error was found. The test below calls it twice for one
    // failure, so reading must leave the error in place.
    std::string LastState() {
        int32_t number = 0;
        char *message = nullptr, *state = nullptr;
        if (!STMT_get_error(stmt, &number, &message, &state, 0)) return "";
        return std::string(state) + " " + message;
    }
    ConnPtr conn;
    StatementClass *stmt = nullptr;
};

TEST_F(CatalogNames, LongestNameTakenLongerRefused) {
    const std::string longest(CAT_MAX_NAME_LEN, 'N');
    const std::string longer(CAT_MAX_NAME_LEN + 1, 'N');
    // Patterns standing for 128-byte names: "\_" for each "_", "\a" for a
    // backslash and an "a".
    const std::string n127(CAT_MAX_NAME_LEN - 1, 'N');
    // escaped128 is 256 bytes long but counts as 128, because its escapes are not part of the
    // name. lone128 is 128 bytes and counts as 128, because a backslash before an ordinary letter
    // stands for itself; one more letter makes it too long.
    std::string escaped128, lone128;
    for (int i = 0; i < CAT_MAX_NAME_LEN; i++) escaped128 += "\\_";
    while (lone128.size() < static_cast<size_t>(CAT_MAX_NAME_LEN)) lone128 += "\\a";
    CAT_Name name;
    const struct {
        const char *what;
        std::string text;
        SQLSMALLINT len;
        bool ok;
        std::string copy;
        // Tells whether the length was given as SQL_NTS; compared just for accepted names.
        bool nts;
        bool pattern = false;  // a search pattern: its escapes do not count
    } cases[] = {
        {"exactly 128, NUL-terminated", longest, SQL_NTS, true, longest, true},
        {"exactly 128, counted", longest, CAT_MAX_NAME_LEN, true, longest, false},
        {"129, NUL-terminated", longer, SQL_NTS, false, "", true},
        {"129, counted", longer, CAT_MAX_NAME_LEN + 1, false, "", false},
        {"counted prefix", "abcdef", 3, true, "abc", false},
        {"count past a NUL", std::string("ab\0cd", 5), 5, true, "ab", false},
        {"NULL length", "abc", SQL_NULL_DATA, true, "", false},
        {"negative length", "abc", -7, false, "", false},
        {"quotes and backslashes", "O'B\\x\"", SQL_NTS, true, "O'B\\x\"", true},
        {"pattern of 128 with an escape", n127 + "\\_", SQL_NTS, true, n127 + "\\_", true, true},
        {"the same bytes as a name", n127 + "\\_", SQL_NTS, false, "", true},
        {"pattern of 129 with an escape", longest + "\\_", SQL_NTS, false, "", true, true},
        {"pattern of 128, every byte escaped", escaped128, SQL_NTS, true, escaped128, true, true},
        {"pattern of 129, every byte escaped", escaped128 + "\\%", SQL_NTS, false, "", true, true},
        {"pattern of 128 lone backslashes", lone128, SQL_NTS, true, lone128, true, true},
        {"pattern of 129 lone backslashes", lone128 + "b", SQL_NTS, false, "", true, true},
        {"pattern of 128 counted", n127 + "\\_z", CAT_MAX_NAME_LEN + 1, true, n127 + "\\_", false, true},
        {"pattern of 129 counted", n127 + "\\_z", CAT_MAX_NAME_LEN + 2, false, "", false, true},
    };
    for (const auto &c : cases) {
        // The statement is shared by all cases, so without this an error left by one refusal could
        // pass for the error of the next.
        STMT_clear_error(stmt);
        const bool ok =
            CAT_copy_name(stmt, "table", reinterpret_cast<const SQLCHAR *>(c.text.data()), c.len, &name, c.pattern);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            // Built from text and len together, so a wrong len fails here even if the bytes are
            // right.
            EXPECT_EQ(std::string(name.text, static_cast<size_t>(name.len)), c.copy) << c.what;
            EXPECT_EQ(name.nts, c.nts) << c.what;
        } else {
            EXPECT_EQ(LastState().substr(0, 5), "HY090") << c.what;
            EXPECT_NE(LastState().find("table"), std::string::npos) << c.what;
        }
    }
    // A null pointer is accepted as an empty name and the length of 12 is not used to read from
    // it.
    EXPECT_TRUE(CAT_copy_name(stmt, "schema", nullptr, 12, &name));
    EXPECT_EQ(name.len, 0);
}

// ---------------------------------------------------------------------------
// Conditions of a catalog query

struct ConditionCase {
    const char *name;
    int major, minor;
    CAT_Mode mode;
    bool case_sensitive;
    std::string value;
    // The exact text appended, including the leading " AND " that lets conditions follow one
    // another in a query.
    std::string sql;
};

void PrintTo(const ConditionCase &c, std::ostream *os) { *os << c.name; }

class Condition : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(Condition, IsOneLiteral) {
    const ConditionCase &c = GetParam();
    ConnPtr conn = Conn(c.major, c.minor, 0);
    conn->connInfo.case_sensitive = c.case_sensitive ? 1 : 0;
    std::string sql;
    CAT_append_name_condition(&sql, conn.get(), c.mode, "c.relname", c.value.data(), c.value.size());
    EXPECT_EQ(sql, c.sql);
}

// The worst case for quoting: each quote is doubled, so 128 bytes of name become 256 between the
// literal's own quotes.
const std::string kQuotes128(CAT_MAX_NAME_LEN, '\'');

// An empty value adds no condition. Identifier mode folds both sides with UPPER even when
// case_sensitive is on, and stored mode folds neither even when it is off; pattern and exact modes
// follow the setting. On a 4.0 server backslashes are doubled inside the literals, the ESCAPE one
// included, so the name a\b' is written as 'a\\b'''.
INSTANTIATE_TEST_SUITE_P(
    Cases, Condition,
    ::testing::Values(
        ConditionCase{"Empty", 8, 6, CAT_MODE_PATTERN, false, "", ""},
        ConditionCase{"PatternUpper", 8, 6, CAT_MODE_PATTERN, false, "O'B%",
                      " AND c.relname LIKE UPPER('O''B%') ESCAPE '\\'"},
        ConditionCase{"PatternCaseSensitive", 8, 6, CAT_MODE_PATTERN, true, "a\\b",
                      " AND c.relname LIKE 'a\\\\b' ESCAPE '\\'"},
        ConditionCase{"ExactUpper", 8, 6, CAT_MODE_EXACT, false, "t", " AND c.relname = UPPER('t')"},
        ConditionCase{"ExactCaseSensitive", 8, 6, CAT_MODE_EXACT, true, "T'x",
                      " AND c.relname = 'T''x'"},
        ConditionCase{"Identifier", 8, 6, CAT_MODE_IDENTIFIER, true, "t",
                      " AND UPPER(c.relname) = UPPER('t')"},
        ConditionCase{"StoredWithoutCaseSensitivity", 8, 6, CAT_MODE_STORED, false, "Mi'x",
                      " AND c.relname = 'Mi''x'"},
        ConditionCase{"ExactAllQuotes", 8, 6, CAT_MODE_EXACT, true, kQuotes128,
                      " AND c.relname = '" + kQuotes128 + kQuotes128 + "'"},
        ConditionCase{"OldServerExactBackslash", 4, 0, CAT_MODE_EXACT, true, "a\\b'",
                      " AND c.relname = 'a\\\\b'''"},
        ConditionCase{"OldServerPattern", 4, 0, CAT_MODE_PATTERN, true, "a\\%",
                      " AND c.relname LIKE 'a\\\\%' ESCAPE '\\\\'"},
        ConditionCase{"OldServerLoneBackslash", 4, 0, CAT_MODE_PATTERN, true, "a\\b",
                      " AND c.relname LIKE 'a\\\\\\\\b' ESCAPE '\\\\'"}),
    [](const auto &i) { return std::string(i.param.name); });

}  // namespace

// A statement never executed is not cleared by the recycle: a second result
// shell on it (a catalog call that failed, then another) frees the first
// (the leak checker of the sanitizer build sees the difference).
TEST_F(CatalogNames, SecondResultShellFreesTheFirst) {
    const CAT_ColumnDesc cols[] = {{"A", 1043, 128}, {"B", 21, 2}};
    // The case depends on this state: the statement has to be one that was not executed when the
    // shells are made.
    ASSERT_EQ(stmt->status, STMT_ALLOCATED);
    QResultClass *first = CAT_result_shell(stmt, cols, 2, "no memory");
    ASSERT_NE(first, nullptr);
    // A row holding a string gives the first result memory of its own, so releasing the shell
    // alone would still leak.
    TupleNode *row = CAT_new_row(stmt, first, "no memory");
    ASSERT_NE(row, nullptr);
    set_tuplefield_string(&row->tuple[0], "x");
    // From here the row belongs to the result; the test does not free it.
    CAT_add_row(first, row);
    ASSERT_EQ(CAT_enter(stmt, "test"), 0);
    // The same descriptors with a count of 1, so num_fields tells the second shell from the first,
    // which had 2. The first pointer must not be used after this call.
    QResultClass *second = CAT_result_shell(stmt, cols, 1, "no memory");
    ASSERT_NE(second, nullptr);
    // Both pointers have to move to the new shell; one left behind would refer to the freed
    // result. The test releases neither shell itself and leaves the statement to TearDown.
    EXPECT_EQ(stmt->result, second);
    EXPECT_EQ(stmt->curres, second);
    EXPECT_EQ(second->num_fields, 1);
}
