// The statement builder's token walk: what it copies, what it rewrites, what
// it takes for a parameter marker, and how its output grows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "convert/builder.h"
#include "build_fixture.h"
#include "statement/statement.h"

namespace {

// How the connection reads backslashes inside literals.
enum class Strings { On, Off, Old40, New41 };

// Adds the backslash setting to the shared fixture, with UTF-8 and line end conversion switched
// on. Connection settings have to be made before Begin, because setting up the build copies some
// of them, such as lf_conv, into its own state.
class BuilderFixture : public BuildFixture {
protected:
    void SetUp() override {
        OpenBuild("UTF8", OB_UTF8);
        conn->connInfo.lf_conversion = 1;
        SetStrings(Strings::On);
    }

    // On and Off run against version 4.0, which by itself would mean that backslashes escape, so a
    // row using On also shows that the reported setting wins. Old40 and New41 report nothing and
    // differ only in the minor version, the two sides of the boundary.
    void SetStrings(Strings s) {
        conn->std_strings_reported = s == Strings::On || s == Strings::Off;
        conn->std_strings = s == Strings::On;
        // Reported settings win over any version; the version decides only
        // when nothing was reported.
        conn->ob_version_major = 4;
        conn->ob_version_minor = s == Strings::New41 ? 1 : 0;
        conn->ob_version_patchno = 0;
    }


    int32_t LastStmtError() const { return stmt->err_count > 0 ? stmt->__error_number[stmt->err_count - 1] : 0; }

};

// A statement with no marker and no escape comes out as its golden text; one
// whose marker the scanner sees reaches parameter substitution, which this
// build does not offer yet, so the walk stops there with -1.
struct GoldenCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char *name;
    const char *in;
    const char *out;  // nullptr: the scan must stop at a parameter marker
    Strings strings;
    int ccsc;
    bool lf_conv;
};

// Cases print by name: test names stay the same from run to run.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

// The text 'a\'', ? shows both readings of a backslash. If it escapes, \' is a quote inside the
// literal, the next quote closes it, and the ? outside is a marker. If it is plain, the two quotes
// are a doubled quote, the literal stays open to the end and the ? is copied. In the GBK rows the
// byte after 0x81 belongs to a two-byte character: 0x5C there does not escape and 0x27 there does
// not close the literal.
const GoldenCase kGolden[] = {
    {"marker_in_literal", "select 'a?b' from t", "select 'a?b' from t", Strings::On, OB_UTF8, true},
    {"doubled_quote_stays_inside", "select 'it''s ?' from t", "select 'it''s ?' from t", Strings::On, OB_UTF8, true},
    {"doubled_quote_then_marker", "select 'a''b', ?", nullptr, Strings::On, OB_UTF8, true},
    {"backslash_escapes_when_std_off", "select 'a\\'', ?", nullptr, Strings::Off, OB_UTF8, true},
    {"backslash_plain_when_std_on", "select 'a\\'', ?", "select 'a\\'', ?", Strings::On, OB_UTF8, true},
    {"old_server_never_reported", "select 'a\\'', ?", nullptr, Strings::Old40, OB_UTF8, true},
    {"new_server_never_reported", "select 'a\\'', ?", "select 'a\\'', ?", Strings::New41, OB_UTF8, true},
    {"e_string_escapes_with_std_on", "select E'a\\'?', 1", "select E'a\\'?', 1", Strings::On, OB_UTF8, true},
    {"lower_e_string", "select e'\\\\', ?", nullptr, Strings::On, OB_UTF8, true},
    {"e_string_doubled_quote", "select E'a''b\\'?' x", "select E'a''b\\'?' x", Strings::On, OB_UTF8, true},
    {"word_ending_in_e_is_no_e_string", "select typE'a\\', ?", nullptr, Strings::On, OB_UTF8, true},
    {"backslash_outside_quotes", "select \\? x", "select \\? x", Strings::On, OB_UTF8, true},
    {"marker_in_identifier", "select \"a?\"\"b\" from t", "select \"a?\"\"b\" from t", Strings::On, OB_UTF8, true},
    {"identifier_backslash_plain_std_off", "select \"a\\\", ?", nullptr, Strings::Off, OB_UTF8, true},
    {"line_comment", "select 1 -- what?\nfrom t", "select 1 -- what?\nfrom t", Strings::On, OB_UTF8, true},
    {"quote_in_line_comment", "select 1 -- it's\n, ?", nullptr, Strings::On, OB_UTF8, true},
    {"block_comment", "select /* ? 'x */ 1", "select /* ? 'x */ 1", Strings::On, OB_UTF8, true},
    {"nested_block_comment", "select /* a /* b */ ? */ 1", "select /* a /* b */ ? */ 1", Strings::On, OB_UTF8,
     true},
    {"marker_after_comment", "select /* c */ ?", nullptr, Strings::On, OB_UTF8, true},
    {"minus_alone", "select 1 - 2", "select 1 - 2", Strings::On, OB_UTF8, true},
    {"untagged_dollar", "select $$it's ?$$, 1", "select $$it's ?$$, 1", Strings::On, OB_UTF8, true},
    {"tagged_dollar", "select $fn$ a $$ ? ' $fn$ x", "select $fn$ a $$ ? ' $fn$ x", Strings::On, OB_UTF8, true},
    {"marker_after_tagged_dollar", "select $fn$ ' $fn$, ?", nullptr, Strings::On, OB_UTF8, true},
    {"numbered_marker_is_no_dollar_quote", "select $1, 'a?'", "select $1, 'a?'", Strings::On, OB_UTF8, true},
    {"dollar_inside_word", "select a$b$ , ?", nullptr, Strings::On, OB_UTF8, true},
    {"crlf_outside", "select 1\r\nfrom t", "select 1\nfrom t", Strings::On, OB_UTF8, true},
    {"crlf_in_literal", "select 'a\r\nb'", "select 'a\r\nb'", Strings::On, OB_UTF8, true},
    {"crlf_in_comment", "select 1 --x\r\n", "select 1 --x\n", Strings::On, OB_UTF8, true},
    {"cr_at_end", "select 1\r", "select 1\r", Strings::On, OB_UTF8, true},
    {"crlf_kept_without_conversion", "select 1\r\nfrom t", "select 1\r\nfrom t", Strings::On, OB_UTF8, false},
    {"gbk_backslash_trail", "select '\x81\x5c', ?", nullptr, Strings::Off, OB_GBK, true},
    {"gbk_quote_trail", "select '\x81\x27, ?", "select '\x81\x27, ?", Strings::Off, OB_GBK, true},
    {"escape_before_multibyte", "select '\\\xe4\xb8\xad', ?", nullptr, Strings::Off, OB_UTF8, true},
    {"stray_brace_before_letter", "select a}b", "select a b", Strings::On, OB_UTF8, true},
    {"stray_brace_before_blank", "select a} b", "select a b", Strings::On, OB_UTF8, true},
    {"braces_in_literal", "select '{?}'", "select '{?}'", Strings::On, OB_UTF8, true},
};

class GoldenText : public BuilderFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenText, ScansToGoldenOutput) {
    const GoldenCase &c = GetParam();
    SetStrings(c.strings);
    conn->ccsc = c.ccsc;
    conn->connInfo.lf_conversion = c.lf_conv ? 1 : 0;
    Begin(c.in);
    const int rc = Walk();
    if (c.out != nullptr) {
        ASSERT_EQ(rc, 0) << (qb.errormsg ? qb.errormsg : "");
        EXPECT_EQ(Output(), c.out);
        EXPECT_EQ(qb.query_statement[qb.npos], '\0');
    } else {
        ASSERT_EQ(rc, -1);
        // The walk breaks off before it advances opos, so the position still names the byte that
        // stopped it. This tells a stop at the marker from a failure elsewhere in the text.
        EXPECT_EQ(stmt->statement[qp.opos], '?');
        ASSERT_NE(qb.errormsg, nullptr);
        // No parameter is bound: the marker is reached and refused.
        EXPECT_EQ(qb.errornumber, 34);
        EXPECT_STREQ(qb.errormsg, "The # of binded parameters < the # of parameter markers");
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, GoldenText, ::testing::ValuesIn(kGolden),
                         [](const auto &info) { return std::string(info.param.name); });

// A brace outside quotes opens an ODBC escape, and an unknown keyword in it fails the build rather
// than going to the server as written.
TEST_F(BuilderFixture, EscapeClauseFailsPlainly) {
    Begin("select {bogus now()}");
    ASSERT_EQ(Walk(), -1);
    EXPECT_EQ(qb.errornumber, QB_ERROR_NUMBER);
    EXPECT_STREQ(qb.errormsg, "ODBC escape convert error");
}

// In a procedure call the closing brace vanishes without trace, whereas in a select the same "a}b"
// comes out as "a b". The type is set before Begin because the parse state holds a statement_type
// of its own.
TEST_F(BuilderFixture, ClosingBraceDroppedInProcedureCall) {
    stmt->statement_type = STMT_TYPE_PROCCALL;
    Begin("a}b");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "ab");
}

TEST_F(BuilderFixture, LongWordKeepsItsFirst63Bytes) {
    const std::string word(70, 'w');
    Begin("select " + word + " x");
    // "select " takes positions 0 to 6 and the word 7 to 76, so the loop stops at 77 with the
    // blank still unread. At that point the token is open and its length has stopped at 63 of 70
    // bytes; the step for the blank then marks it as ended.
    for (; qp.opos < 7 + 70; qp.opos++) ASSERT_EQ(inner_process_tokens(&qp, &qb), 0);
    EXPECT_EQ(qp.token_len, 63);
    ASSERT_EQ(inner_process_tokens(&qp, &qb), 0);  // the blank ends the word
    EXPECT_EQ(qp.prev_token_end, 1);
    EXPECT_EQ(std::string(qp.token_save), word.substr(0, 63));
}

TEST_F(BuilderFixture, OverlongDollarTagIsRefused) {
    // A tag of exactly QP_DOLLAR_TAG_MAX letters is already too long.
    Begin("select $" + std::string(QP_DOLLAR_TAG_MAX, 't') + "$ x");
    EXPECT_EQ(Walk(), -1);
    EXPECT_STREQ(qb.errormsg, "Dollar-quote tag too long");
}

// The statement shapes that the cursor prefix or the text itself must change.
struct ShapeCase {
    const char *name;
    const char *in;
    int32_t type;
    uint32_t scan_flags;
    const char *out;  // the prefix "declare c cursor for " stays unless removed
    // The whole flag word is compared. Once INTO or FOR UPDATE is recognised, FLGP_CURSOR_CHECK_OK
    // is gone and the flag of the shape found stands in its place; a text that matches neither
    // keeps the check flag.
    uint32_t flags_after;
    int32_t type_after;
};

// Cases print by name: test names stay the same from run to run.
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

// SELECT INTO is recognised only when FROM follows its target, so "select a into t" keeps its
// cursor prefix. FOR UPDATE normally costs the prefix, but with FLGP_PREPARE_DUMMY_CURSOR the
// clause is cut instead: "select * from t for update;" becomes "select * from t;" behind the
// prefix. The insert rows run with the prefix too, which shows that their rewrite touches nothing
// but the empty lists.
const ShapeCase kShapes[] = {
    {"select_into_from", "select a into t from s", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "select a into t from s", FLGP_SELECT_INTO, STMT_TYPE_CREATE},
    {"select_into_quoted_target", "SELECT a INTO \"my \"\"t\" FROM s", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "SELECT a INTO \"my \"\"t\" FROM s", FLGP_SELECT_INTO, STMT_TYPE_CREATE},
    {"select_into_without_from", "select a into t", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "declare c cursor for select a into t", FLGP_CURSOR_CHECK_OK, STMT_TYPE_SELECT},
    {"select_into_unclosed_quote", "select a into \"t s from x", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "declare c cursor for select a into \"t s from x", FLGP_CURSOR_CHECK_OK, STMT_TYPE_SELECT},
    {"into_without_check", "select a into t from s", STMT_TYPE_SELECT, 0,
     "declare c cursor for select a into t from s", 0, STMT_TYPE_SELECT},
    {"for_update_pre_executed", "select * from t for update", STMT_TYPE_SELECT,
     FLGP_CURSOR_CHECK_OK | FLGP_PREPARE_DUMMY_CURSOR, "declare c cursor for select * from t",
     FLGP_SELECT_FOR_UPDATE | FLGP_PREPARE_DUMMY_CURSOR, STMT_TYPE_SELECT},
    {"for_update", "select * from t for update", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "select * from t for update", FLGP_SELECT_FOR_UPDATE, STMT_TYPE_SELECT},
    {"for_update_then_semicolon", "select * from t for update;", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "select * from t for update;", FLGP_SELECT_FOR_UPDATE, STMT_TYPE_SELECT},
    {"for_update_then_comment", "select * from t for update--rows", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "select * from t for update--rows", FLGP_SELECT_FOR_UPDATE, STMT_TYPE_SELECT},
    {"for_update_then_semicolon_pre_executed", "select * from t for update;", STMT_TYPE_SELECT,
     FLGP_CURSOR_CHECK_OK | FLGP_PREPARE_DUMMY_CURSOR, "declare c cursor for select * from t;",
     FLGP_SELECT_FOR_UPDATE | FLGP_PREPARE_DUMMY_CURSOR, STMT_TYPE_SELECT},
    {"for_a_longer_word", "select * from t for updates", STMT_TYPE_SELECT, FLGP_CURSOR_CHECK_OK,
     "declare c cursor for select * from t for updates", FLGP_CURSOR_CHECK_OK, STMT_TYPE_SELECT},
    {"insert_default_values", "insert into t () values ()", STMT_TYPE_INSERT, 0,
     "declare c cursor for insert into t DEFAULT VALUES", 0, STMT_TYPE_INSERT},
    {"insert_default_values_then_more", "insert into t () values ();select 1", STMT_TYPE_INSERT, 0,
     "declare c cursor for insert into t DEFAULT VALUES;select 1", 0, STMT_TYPE_INSERT},
    {"insert_with_value", "insert into t () values (1)", STMT_TYPE_INSERT, 0,
     "declare c cursor for insert into t () values (1)", 0, STMT_TYPE_INSERT},
};

class StatementShape : public BuilderFixture, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(StatementShape, RewritesOnlyItsShape) {
    const ShapeCase &c = GetParam();
    stmt->statement_type = c.type;
    Begin(c.in);
    static const char kPrefix[] = "declare c cursor for ";
    ASSERT_EQ(QB_append_str(&qb, kPrefix), 0);
    // The prefix is 21 bytes long, and declare_pos tells the scan where the statement's own text
    // begins in the output, so it can take off what stands before. Prefix, position and flags all
    // have to follow Begin, which sets up the parse and the build afresh and would wipe them.
    qp.declare_pos = strlen(kPrefix);
    qp.flags = c.scan_flags;
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), c.out);
    EXPECT_EQ(qp.flags, c.flags_after);
    EXPECT_EQ(qp.statement_type, c.type_after);
}

INSTANTIATE_TEST_SUITE_P(Builder, StatementShape, ::testing::ValuesIn(kShapes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackslashRule, ReportedSettingDecidesElseVersion) {
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // An unreported setting is ignored whatever value it holds: 8.0 with the setting unreported
    // and 0 does not escape, while 8.6 with a reported 0 does.
    struct {
        char reported, on;
        int16_t major, minor;
        bool escapes;
    } cases[] = {
        {0, 0, 4, 0, true}, {0, 0, 4, 1, false}, {0, 0, 8, 0, false},
        {1, 1, 4, 0, false}, {1, 0, 8, 6, true}, {1, 1, 8, 6, false},
    };
    for (const auto &c : cases) {
        conn->std_strings_reported = c.reported;
        conn->std_strings = c.on;
        conn->ob_version_major = c.major;
        conn->ob_version_minor = c.minor;
        conn->ob_version_patchno = 0;
        EXPECT_EQ(DBC_backslash_escapes(conn), c.escapes)
            << int(c.reported) << int(c.on) << " " << c.major << "." << c.minor;
    }
    DBC_Destructor(conn);
}

// Buffers grow to the smallest 4096 x 2^k above what they must hold.
TEST_F(BuilderFixture, OutputGrowsAcrossPowersOfTwo) {
    Begin(std::string(5000, 'x'));
    EXPECT_EQ(qb.str_alsize, 8192u);
    QB_Destructor(&qb);
    ASSERT_EQ(QB_initialize(&qb, 100, stmt, nullptr), 4096u);
    // One byte is kept for the terminator: 4095 bytes just fit into 4096, and the next byte forces
    // 8192. In the same way 8191 bytes still fit there and the 8192nd brings 16384.
    ASSERT_EQ(QB_append_bytes(&qb, std::string(4095, 'a').data(), 4095), 0);
    EXPECT_EQ(qb.str_alsize, 4096u);
    ASSERT_EQ(QB_append_char(&qb, 'b'), 0);
    EXPECT_EQ(qb.str_alsize, 8192u);
    ASSERT_EQ(QB_append_bytes(&qb, std::string(4095, 'c').data(), 4095), 0);
    EXPECT_EQ(qb.npos, 8191u);
    EXPECT_EQ(qb.str_alsize, 8192u);
    ASSERT_EQ(QB_append_char(&qb, 'd'), 0);
    EXPECT_EQ(qb.str_alsize, 16384u);
    EXPECT_EQ(qb.npos, 8192u);
    // These are the bytes whose arrival caused each growth, so they show that nothing was lost or
    // shifted when the buffer moved.
    EXPECT_EQ(qb.query_statement[4095], 'b');
    EXPECT_EQ(qb.query_statement[8191], 'd');
}

// The keyset query repeats the table list: the output outgrows the buffer
// sized for the input while the scan runs.
TEST_F(BuilderFixture, KeysetQueryGrowsOutputDuringScan) {
    const std::string table(6000, 't');
    const std::string text = "select a from " + table + " where b";
    Begin(text);
    ASSERT_EQ(qb.str_alsize, 8192u);
    // Begin leaves both positions at -1. They are set by hand here, as offsets into the input text
    // and not into the output.
    qp.from_pos = (int64_t)text.find("from");
    qp.where_pos = (int64_t)text.find("where");
    qb.flags |= FLGB_KEYSET_DRIVEN;
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select a , CTID, XMIN from " + table + "  where 0 = 1; select CTID, XMIN from " + table +
                            " where b");
    EXPECT_EQ(qb.str_alsize, 16384u);
    // The first query's part up to WHERE is the input up to where_pos plus the inserted ", CTID,
    // XMIN ", which is 13 bytes long. Its condition 0 = 1 lets it return columns but no rows; the
    // second query repeats the table list and has the real condition.
    EXPECT_EQ(qb.load_stmt_len, (size_t)qp.where_pos + 13);
}

TEST_F(BuilderFixture, SizeLimitRefusesAndReleases) {
    stmt->stmt_size_limit = 5000;
    // The text is installed by hand because Begin asserts that the buffer can be set up, and here
    // that refusal is what is expected.
    free(stmt->statement);
    stmt->statement = strdup("x");
    ASSERT_EQ(QP_initialize(&qp, stmt), 1);
    EXPECT_EQ(QB_initialize(&qb, 6000, stmt, nullptr), QB_SIZE_FAILED);
    EXPECT_EQ(qb.query_statement, nullptr);
    EXPECT_EQ(LastStmtError(), QB_ERROR_NUMBER);

    // Under a limit the first buffer is as large as the limit, 5000, although 100 bytes would be
    // served by 4096. The limit counts text without its terminator, which is why the full text
    // ends in a buffer of 5001.
    ASSERT_EQ(QB_initialize(&qb, 100, stmt, nullptr), 5000u);
    ASSERT_EQ(QB_append_bytes(&qb, std::string(4999, 'a').data(), 4999), 0);
    ASSERT_EQ(QB_append_char(&qb, 'b'), 0);  // 5000 bytes: at the limit
    EXPECT_EQ(qb.str_alsize, 5001u);
    // The byte past the limit costs the whole output: the buffer is freed, its size goes to 0 and
    // the reason lands on the statement. Callers must not use the text after a failed append.
    EXPECT_EQ(QB_append_char(&qb, 'c'), -1);
    EXPECT_EQ(qb.query_statement, nullptr);
    EXPECT_EQ(qb.str_alsize, 0u);
    EXPECT_STREQ(stmt->__error_message[stmt->err_count - 1], "Query buffer overflow");
    EXPECT_STREQ(stmt->sqlstate[stmt->err_count - 1], "HY000");
}

TEST_F(BuilderFixture, BindBuildHasNoTextAndWritesNothing) {
    BindPackage pkg{};
    // The package has to be in place before Begin, since its presence is what makes the build go
    // without a text buffer. It lives on this function's stack, so the statement's pointer is
    // cleared again before teardown.
    stmt->bind_package = &pkg;
    Begin("select 'a', b");
    EXPECT_EQ(qb.query_statement, nullptr);
    EXPECT_EQ(qb.str_alsize, 0u);
    EXPECT_EQ(Walk(), 0);
    EXPECT_EQ(qb.npos, 0u);
    stmt->bind_package = nullptr;

    // Growth goes strictly above the request, so 4096 gives 8192. A later request of 10 answers
    // 4096 although more had been allocated, so the return value follows the request.
    EXPECT_EQ(enlarge_bind_param_value(&pkg, 4096), 8192u);
    EXPECT_EQ(pkg.param_value_allocated, 8192);
    EXPECT_EQ(enlarge_bind_param_value(&pkg, 10), 4096u);
    free(pkg.param_value);
}

TEST_F(BuilderFixture, NestedBuildOwnsItsBuffer) {
    Begin("x");
    ASSERT_EQ(QB_append_str(&qb, "parent"), 0);
    QueryBuild nested;
    // The nested build takes over the parent's parameter position but starts with an empty buffer
    // of its own. Destroying it must leave the parent's text as it was, which the last check
    // confirms.
    QB_initialize_copy(&nested, &qb, QB_NESTED_SIZE);
    ASSERT_NE(nested.query_statement, nullptr);
    EXPECT_NE(nested.query_statement, qb.query_statement);
    EXPECT_EQ(nested.str_alsize, (size_t)QB_NESTED_SIZE);
    EXPECT_EQ(nested.npos, 0u);
    EXPECT_EQ(nested.param_number, qb.param_number);
    ASSERT_EQ(QB_append_str(&nested, "inner"), 0);
    QB_Destructor(&nested);
    EXPECT_EQ(Output(), "parent");
}

TEST_F(BuilderFixture, SetUpTakesStatementState) {
    stmt->exec_current_row = -1;
    stmt->pre_executing = 1;
    Begin("select 1");
    // A current row of -1 on the statement becomes row 0 in the build, so the build starts with a
    // usable row index.
    EXPECT_EQ(qb.current_row, 0);
    EXPECT_EQ(qb.param_number, -1);
    EXPECT_EQ(qb.flags, FLGB_PRE_EXECUTING);
    EXPECT_EQ(qb.conn, conn);
    EXPECT_EQ(qb.lf_conv, 1);
    EXPECT_EQ(qp.from_pos, -1);
    EXPECT_EQ(qp.where_pos, -1);
    EXPECT_EQ(qp.prev_token_end, 1);
    EXPECT_EQ(qp.proc_no_param, 1);

    // A prepared statement that is not to run its prepared form scans its
    // SQL text, not the kept execute text.
    stmt->execute_statement = strdup("execute p");
    stmt->prepared = 1;
    stmt->options.execute_prepared_stmt = 0;
    ASSERT_EQ(QP_initialize(&qp, stmt), 8);
    EXPECT_EQ(stmt->execute_statement, nullptr);
    EXPECT_STREQ(qp.statement, "select 1");
    stmt->prepared = 0;
}

}  // namespace
