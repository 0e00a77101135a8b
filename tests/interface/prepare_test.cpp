// The prepare's rewriting of statement texts and the text operations it
// shares with the execute: read as the server reads them, so that nothing
// inside a literal, quoted identifier, dollar quote or comment is rewritten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/oxal_prepare.h"
#include "interface/oxal_sqltext.h"

namespace {

// Checks how statement texts are rewritten before they go to the server, and the smaller text
// readers beside that. A table of cases feeds each text to XAL_RewriteStatementText and compares
// the resulting text, placeholder names, FOR UPDATE flag and table name. Two helpers then serve
// the cases on limits, statement counts and blocks: one returns the rewritten result and expects
// success, the other returns just the status. The last part calls the text operations directly,
// with explicit lengths or end pointers, to pin where reading stops and what counts as code.
struct RewriteCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *name;
    std::string text;
    std::string sql;                 // expected text
    // One entry for each placeholder in order of appearance, the colon included. A name used twice
    // is listed twice, and a positional ? takes an entry as well, so the index matches the ? in
    // the expected text.
    std::vector<std::string> names;  // expected placeholder names
    // True only where the hidden columns are added. A text that merely contains the words, in a
    // literal, a subquery, a block or beside INTO, leaves it false.
    bool for_update = false;
    std::string table;
};

// GoogleTest finds this by its argument type and prints the case name on failure instead of the
// raw bytes of the structure.
void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.name; }

// The table runs under the suite name Texts/Rewrite, while the plain TEST(Rewrite, ...) cases
// further down form a separate suite named Rewrite and do not use this class.
class Rewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, StoresTheTextTheServerIsToRead) {
    const RewriteCase &c = GetParam();
    XalRewrittenText out;
    // Stops the case when the rewrite is refused, since the comparisons below mean something only
    // for a completed result.
    ASSERT_EQ(XAL_RewriteStatementText(c.text.data(), c.text.size(), nullptr, &out), XalRewriteStatus::Ok);
    EXPECT_EQ(out.sql, c.sql);
    EXPECT_EQ(out.names, c.names);
    EXPECT_EQ(out.for_update, c.for_update);
    EXPECT_EQ(out.table_name, c.table);
}

// Expected texts are exact to the blank. The hidden columns go directly in front of FROM, after
// the blank already there, hence "a , ctid". In for_update_from_in_comment the comment turns into
// one blank between two existing ones, which leaves three before the comma. Keywords and names
// keep their case and line breaks, as the upper-case FOR UPDATE row shows.
const RewriteCase kRewriteCases[] = {
    // Comments become one blank: the tokens on either side stay apart.
    {"line_comment_between_tokens", "select a--c\nfrom t", "select a from t", {}, false, ""},
    {"line_comment_after_number", "select 1-- x\nfrom t", "select 1 from t", {}, false, ""},
    {"leading_line_comment", "-- lead\nselect 1", "select 1", {}, false, ""},
    {"nested_block_comment", "/* a /* b */ c */select 1", "select 1", {}, false, ""},
    {"block_comment_between_tokens", "select a/**/from t", "select a from t", {}, false, ""},
    {"comment_markers_in_literal", "select '--x', '/*y*/' from t", "select '--x', '/*y*/' from t", {}, false, ""},
    {"comment_markers_in_identifier", "select \"a--b\" from t", "select \"a--b\" from t", {}, false, ""},
    {"comment_markers_in_dollar_quote", "select $q$ /* :x */ -- ? $q$", "select $q$ /* :x */ -- ? $q$", {}, false, ""},
    // Leading blanks go; parentheses go only when they enclose the whole text.
    {"leading_blanks", " \t\nselect 1", "select 1", {}, false, ""},
    {"enclosing_parentheses", "  (select 1 from dual)", "select 1 from dual", {}, false, ""},
    {"nested_enclosing_parentheses", "((select 1));", "select 1;", {}, false, ""},
    {"union_of_parenthesised_queries", "(select 1) union (select 2)", "(select 1) union (select 2)", {}, false, ""},
    {"parenthesis_in_literal_does_not_close", "(select ')') ", "select ')' ", {}, false, ""},
    // FOR UPDATE: the hidden columns go before the top-level FROM.
    {"for_update", "select a from t for update", "select a , ctid, xmin, tableoid from t for update", {}, true, "t"},
    {"for_update_from_only", "select a from only t for update", "select a , ctid, xmin, tableoid from only t for update", {},
     true, "only t"},
    {"for_update_upper_case", "SELECT A FROM T FOR\n  UPDATE", "SELECT A , ctid, xmin, tableoid FROM T FOR\n  UPDATE", {}, true,
     "T"},
    {"for_update_from_in_literal", "select 'from', a from t for update",
     "select 'from', a , ctid, xmin, tableoid from t for update", {}, true, "t"},
    {"for_update_from_in_subquery", "select (select max(x) from u), a from t for update",
     "select (select max(x) from u), a , ctid, xmin, tableoid from t for update", {}, true, "t"},
    {"for_update_from_in_comment", "select a /* from */ from t for update",
     "select a   , ctid, xmin, tableoid from t for update", {}, true, "t"},
    {"for_update_from_as_identifier", "select \"from\" from t for update",
     "select \"from\" , ctid, xmin, tableoid from t for update", {}, true, "t"},
    {"for_update_word_inside_identifier", "select fromage from t for update",
     "select fromage , ctid, xmin, tableoid from t for update", {}, true, "t"},
    {"for_update_quoted_table", "select a from \"My Table\" where b = 1 for update",
     "select a , ctid, xmin, tableoid from \"My Table\" where b = 1 for update", {}, true, "\"My Table\""},
    {"for_update_with_into_not_rewritten", "select a into b from t for update", "select a into b from t for update",
     {}, false, ""},
    {"for_update_in_block_not_rewritten", "begin open c for select a from t for update; end",
     "begin open c for select a from t for update; end", {}, false, ""},
    {"for_update_in_literal_not_rewritten", "select a from t where b = 'for update'",
     "select a from t where b = 'for update'", {}, false, ""},
    {"for_update_in_subquery_not_rewritten", "select a from (select b from u for update) s",
     "select a from (select b from u for update) s", {}, false, ""},
    // Placeholders.
    {"named_placeholders_casts_literals_assignments",
     "select x from t where a = :a and b = :B1 and c::text = 'x:y' and d := 1",
     "select x from t where a = ? and b = ? and c::text = 'x:y' and d := 1", {":a", ":B1"}, false, ""},
    {"positional_and_named", "insert into t values (?, :n)", "insert into t values (?, ?)", {"", ":n"}, false, ""},
    {"name_used_twice", "select :a from t where b = :a", "select ? from t where b = ?", {":a", ":a"}, false, ""},
    {"number_as_name", "select * from t where id = :1", "select * from t where id = ?", {":1"}, false, ""},
    {"placeholder_in_comment", "select 1 -- :x ?\n, :y", "select 1  , ?", {":y"}, false, ""},
    {"placeholder_in_identifier_and_dollar_quote", "select \":x\", $$:y ?$$, ?",
     "select \":x\", $$:y ?$$, ?", {""}, false, ""},
    {"colon_before_no_name", "select a[1: 2] from t", "select a[1: 2] from t", {}, false, ""},
    // The OFF rule: the first letters off in code, with a blank or comma on
    // each side.
    {"off_word", "select off from t", "select \"OFF\" from t", {}, false, ""},
    {"off_only_first_occurrence", "select coffee, off from t", "select coffee, off from t", {}, false, ""},
    {"off_in_literal_skipped", "select 'off', off from t", "select 'off', \"OFF\" from t", {}, false, ""},
    {"off_at_start_untouched", "off", "off", {}, false, ""},
    // The transaction-identifier function gains its argument list.
    {"transaction_id_call", "select sys.dbms_transaction.local_transaction_id from dual",
     "select sys.dbms_transaction.local_transaction_id() from dual", {}, false, ""},
    {"transaction_id_call_with_parentheses", "select sys.dbms_transaction.local_transaction_id() from dual",
     "select sys.dbms_transaction.local_transaction_id() from dual", {}, false, ""},
    {"transaction_id_in_literal", "select 'sys.dbms_transaction.local_transaction_id' from dual",
     "select 'sys.dbms_transaction.local_transaction_id' from dual", {}, false, ""},
};

// Builds names such as Texts/Rewrite.StoresTheTextTheServerIsToRead/off_word, so a single row can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Texts, Rewrite, testing::ValuesIn(kRewriteCases),
                         [](const testing::TestParamInfo<RewriteCase> &i) { return std::string(i.param.name); });

// Uses EXPECT because ASSERT needs a function that returns void. After a failure the caller
// therefore still gets out, in whatever state the rewrite left it.
XalRewrittenText RewriteOk(const std::string &text) {
    XalRewrittenText out;
    EXPECT_EQ(XAL_RewriteStatementText(text.data(), text.size(), nullptr, &out), XalRewriteStatus::Ok) << text;
    return out;
}

// For texts that may be refused: the result is dropped and the status is left to the caller to
// judge.
XalRewriteStatus RewriteStatus(const std::string &text) {
    XalRewrittenText out;
    return XAL_RewriteStatementText(text.data(), text.size(), nullptr, &out);
}

TEST(RewriteLimits, PlaceholdersUpToTheLimit) {
    std::string text = "select ?";
    // The text starts with one placeholder and the loop adds the limit minus one. Odd i adds a
    // name and even i a ?, so the text reaches the limit exactly with a mix of both kinds.
    for (int i = 1; i < XAL_MAX_PLACEHOLDERS; i++) text += i % 2 ? ", :p" + std::to_string(i) : std::string(", ?");
    EXPECT_EQ(RewriteOk(text).names.size(), (size_t)XAL_MAX_PLACEHOLDERS);
    // One more is too many whichever kind it is, so named and positional placeholders share a
    // single count.
    EXPECT_EQ(RewriteStatus(text + ", ?"), XalRewriteStatus::TooManyPlaceholders);
    EXPECT_EQ(RewriteStatus(text + ", :last"), XalRewriteStatus::TooManyPlaceholders);
}

TEST(RewriteLimits, PlaceholderNameUpTo63Characters) {
    // The constant includes the colon: a colon and XAL_MAX_PLACEHOLDER_NAME - 1 letters pass, and
    // one more letter gives NameTooLong.
    const std::string name = ":" + std::string(XAL_MAX_PLACEHOLDER_NAME - 1, 'n');
    EXPECT_EQ(RewriteOk("select " + name).names, std::vector<std::string>{name});
    EXPECT_EQ(RewriteStatus("select " + name + "n"), XalRewriteStatus::NameTooLong);
}

TEST(RewriteLimits, UnreadableAndMissingTexts) {
    EXPECT_EQ(RewriteStatus("select a from t where b = 1 for update"), XalRewriteStatus::Ok);
    // FOR UPDATE needs a top-level FROM to put the hidden columns before. Without one the rewrite
    // is refused rather than passed through.
    EXPECT_EQ(RewriteStatus("select 1 for update"), XalRewriteStatus::NoFrom);
    // The dollar quote is properly closed, so it is the 80-letter tag that makes the text
    // unreadable.
    EXPECT_EQ(RewriteStatus("select $" + std::string(80, 'a') + "$x$" + std::string(80, 'a') + "$"),
              XalRewriteStatus::Unreadable);
    XalRewrittenText out;
    EXPECT_EQ(XAL_RewriteStatementText(nullptr, 0, nullptr, &out), XalRewriteStatus::Unreadable);
}

TEST(Rewrite, ReadsOnlyTheGivenLength) {
    const char text[] = "select :a from t -- :b";
    XalRewrittenText out;
    // 16 is the length of "select :a from t". The blank and the comment after it lie outside, so
    // they leave no trace in the result.
    ASSERT_EQ(XAL_RewriteStatementText(text, 16, nullptr, &out), XalRewriteStatus::Ok);
    EXPECT_EQ(out.sql, "select ? from t");
    EXPECT_EQ(out.names, std::vector<std::string>{":a"});
    // Blanks and parentheses skipped at the front come off the length too.
    const char padded[] = "   (select 1)xyz";
    // 13 covers three blanks and "(select 1)". Dropping the blanks and the opening parenthesis
    // moves the start by 4, so 9 characters remain and the closing parenthesis is the last; with
    // the length left at 13, reading would run on through xyz.
    ASSERT_EQ(XAL_RewriteStatementText(padded, 13, nullptr, &out), XalRewriteStatus::Ok);
    EXPECT_EQ(out.sql, "select 1");
}

TEST(Rewrite, CountsTrailingStatementEnds) {
    // The count is 1 without a trailing semicolon, and two of them bring it to -1. The blank after
    // them does not hide them, and a semicolon inside a literal is not counted.
    EXPECT_EQ(RewriteOk("select 1;; ").num_statements, -1);
    EXPECT_EQ(RewriteOk("select 1").num_statements, 1);
    EXPECT_EQ(RewriteOk("select ';'").num_statements, 1);
}

TEST(Rewrite, AnonymousBlocksAndBegin) {
    // The colon of := is not taken for a placeholder: only :x becomes a ?, and the assignment
    // stays as written.
    XalRewrittenText b = RewriteOk("begin :x := 1; end;");
    EXPECT_TRUE(b.anonymous_block);
    EXPECT_TRUE(b.begins_with_begin);
    EXPECT_EQ(b.sql, "begin ? := 1; end;");
    // Here begin ends at once with a semicolon, so no block follows.
    EXPECT_FALSE(RewriteOk("begin;").anonymous_block);
    // A complete block, but without a placeholder it is not reported as an anonymous block.
    EXPECT_FALSE(RewriteOk("begin x := 1; end;").anonymous_block);
    EXPECT_TRUE(RewriteOk("declare n int; begin :n := 2; end;").anonymous_block);
    // A placeholder alone is not enough either: the begin and end sit inside a literal, and the
    // text starts with select.
    EXPECT_FALSE(RewriteOk("select :x, 'begin end'").anonymous_block);
}

// ---------------------------------------------------------------------------
// Text operations.

std::string Trim(const std::string &src, size_t bufsize) {
    // Filled with Z so that leftover bytes cannot pass for a terminator. The string length must
    // equal the returned count, which shows that the terminator is written and not counted.
    std::vector<char> buf(bufsize ? bufsize : 1, 'Z');
    const int64_t n = TrimSqlComment(src.data(), src.size(), buf.data(), bufsize);
    EXPECT_GE(n, 0);
    EXPECT_EQ(strlen(buf.data()), (size_t)n);
    return std::string(buf.data(), (size_t)n);
}

TEST(TrimSqlComment, BoundedByWhatItReadsAndWrites) {
    // Each comment leaves one blank, and the line comment takes its newline with it.
    EXPECT_EQ(Trim("a/*x*/b--y\nc", 64), "a b c");
    EXPECT_EQ(Trim("select 'it''s -- no comment' x", 64), "select 'it''s -- no comment' x");
    // A 7-byte buffer holds 6 characters and the terminator, so the output is cut after "select"
    // without an error.
    EXPECT_EQ(Trim("select 12345", 7), "select");
    // Reads stop at the given length even where comments shrink the output.
    const char text[] = "a/*123456*/b/*c*/d";
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(TrimSqlComment(text, 12, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "a b");
    // A null source, a null buffer and a buffer size of 0 each give 0 rather than a negative
    // result.
    EXPECT_EQ(TrimSqlComment(nullptr, 3, buf, sizeof buf), 0);
    EXPECT_EQ(TrimSqlComment(text, 3, nullptr, 8), 0);
    EXPECT_EQ(TrimSqlComment(text, 3, buf, 0), 0);
}

TEST(SqlTextWords, HasWordOnlyInCode) {
    // The word matches in either case and also at the very end of the text, but not as part of a
    // longer identifier such as a_into, nor inside a literal, quoted identifier or comment.
    const struct {
        const char *text, *word;
        int has;
    } cases[] = {
        {"select a into b from t", "into", 1}, {"SELECT A INTO B", "into", 1},  {"select 'into' from t", "into", 0},
        {"select a_into from t", "into", 0},   {"select \"into\" from t", "into", 0},
        {"select 1 -- into", "into", 0},       {"select into", "into", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(sqlHasWord(c.text, strlen(c.text), c.word), c.has) << c.text;
}

TEST(SqlTextWords, TableNameAfterTopLevelFrom) {
    // The name ends at a blank, comma, semicolon or the end of the text, and a quoted name keeps
    // its quotes and inner blank. ONLY is given back in lower case while the table keeps its own:
    // "FROM ONLY T" yields "only T". Null is expected where nothing follows FROM or ONLY, or where
    // from occurs only in a literal.
    const struct {
        const char *text, *table;
    } cases[] = {
        {"select a from t for update", "t"},
        {"select a from only t", "only t"},
        {"select a FROM ONLY T where x", "only T"},
        {"select a from s.t, u", "s.t"},
        {"select a from \"A b\"\n", "\"A b\""},
        {"select (select 1 from u) from t;", "t"},
        {"select a from", nullptr},
        {"select a from only", nullptr},
        {"select 'from t'", nullptr},
    };
    for (const auto &c : cases) {
        char *t = getSqlTableName(c.text, strlen(c.text));
        if (c.table)
            EXPECT_STREQ(t, c.table) << c.text;
        else
            EXPECT_EQ(t, nullptr) << c.text;
        // The returned name belongs to the caller and comes from malloc; freeing the null of the
        // rows without a table does nothing.
        free(t);
    }
}

TEST(SqlTextWords, IsSameStrIgnoreBlanks) {
    // Trailing blanks do not count, and neither does anything past the given length: "abcdef" cut
    // to 3 equals "abc " with 4. A zero byte ends the text early, so "ab\0cd" with 5 equals "ab".
    // Two nulls are the same, but a null and a text are not.
    const struct {
        const char *a;
        int64_t alen;
        const char *b;
        int64_t blen;
        int same;
    } cases[] = {
        {"abc  ", -3, "abc", -3, 1}, {"", -3, "   ", -3, 0},   {nullptr, 0, nullptr, 0, 1}, {nullptr, 0, "a", -3, 0},
        {"abcdef", 3, "abc ", 4, 1}, {"ab\0cd", 5, "ab", 2, 1}, {"  ", 2, " ", 1, 1},
    };
    for (const auto &c : cases) {
        // Starts at a value that is neither 0 nor 1, so a call that returns 0 without writing its
        // answer fails the comparison.
        int same = -1;
        EXPECT_EQ(IsSameStrIgnoreBlanks(nullptr, c.a, c.alen, c.b, c.blen, &same), 0);
        EXPECT_EQ(same, c.same) << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL");
    }
    // The answer has nowhere to go, and the call reports that with -2 even though the texts are
    // equal.
    EXPECT_EQ(IsSameStrIgnoreBlanks(nullptr, "a", 1, "a", 1, nullptr), -2);
}

TEST(SqlTextWords, SkipsStopAtTheEnd) {
    // Blanks and a tab fill positions 0 to 3, "ab_9" takes 4 to 7, and the plus sign is at 8. The
    // checks below expect these offsets.
    const char text[] = "  \t ab_9+x";
    const char *end = text + strlen(text);
    EXPECT_EQ(skipSpace(text, end), text + 4);
    // With the end moved to position 2 the skip stops there, although more blanks follow in
    // memory.
    EXPECT_EQ(skipSpace(text, text + 2), text + 2);
    EXPECT_EQ(skipValidChar(text + 4, end), text + 8);
    EXPECT_EQ(skipUntilMarker(text, end, '+'), text + 8);
    EXPECT_EQ(skipUntilMarker(text, text + 5, '+'), text + 5);
    // A marker that does not occur yields the end pointer, not null, so callers have to compare
    // with end.
    EXPECT_EQ(skipUntilMarker(text, end, '#'), end);
}

TEST(SqlTextWords, CountsSemicolonsAndSysdateInCode) {
    // Only the semicolons after a and c count. The other four are in a literal, a quoted
    // identifier, a line comment and a dollar quote.
    const char semis[] = "a; b ';' \"x;\" -- ;\n $$;$$ c;";
    EXPECT_EQ(semiCountInBlock(semis, strlen(semis)), 2);
    // Counts the letters in either case even inside a longer name, so mysysdatex is the third hit,
    // unlike the whole-word match of sqlHasWord. The literal and the comment add nothing.
    const char dates[] = "select sysdate, SYSDATE, mysysdatex, 'sysdate' /* sysdate */ from t";
    EXPECT_EQ(dateCountInSQL(dates, strlen(dates)), 3);
}

TEST(SqlTextWords, AnonymousBlocks) {
    // A block needs begin, not directly followed by a semicolon, and a placeholder in code.
    // Leading blanks and semicolons are passed over, and after declare a begin must still come.
    // The colons of :=, of a :: cast and of a name inside a literal do not count as placeholders.
    const struct {
        const char *text;
        bool block;
    } cases[] = {
        {"begin :x := 1; end;", true},
        {" ;begin\n:x := 1; end", true},
        {"declare v int; begin :v := 1; end;", true},
        {"declare v int; :v := 1; end;", false},
        {"begin; :x", false},
        {"begin ; end :x", false},
        {"begin x := 1; end;", false},
        {"begin x := ':y'; end;", false},
        {"begin x := a::int; end;", false},
        {"select :x", false},
    };
    for (const auto &c : cases) EXPECT_EQ(IsAnonymousBlock(c.text, strlen(c.text)), c.block) << c.text;
}

}  // namespace
