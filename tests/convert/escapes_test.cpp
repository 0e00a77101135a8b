// ODBC escape clauses in statement text: what each clause becomes, where the
// scan stands after it, and which clauses are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "convert/builder.h"
#include "convert/otypes.h"
#include "convert/proccall.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "build_fixture.h"
#include "statement/statement.h"

namespace {

class EscapeFixture : public BuildFixture {
protected:
    void SetUp() override {
        OpenBuild("UTF8", OB_UTF8);
        SetStdStrings(true);
    }

    // standard_conforming_strings as the server reported it: off means a
    // backslash inside a literal escapes the next byte.
    void SetStdStrings(bool on) {
        conn->std_strings_reported = 1;
        conn->std_strings = on ? 1 : 0;
        conn->ob_version_major = 8;
        conn->ob_version_minor = 6;
        conn->ob_version_patchno = 0;
        obtype_choose_catalogue(conn);
    }


};

struct GoldenCase {
    const char *name;
    const char *in;
    const char *out;
    int ccsc = OB_UTF8;
};

// Cases print by name: test names stay the same from run to run.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

#define LOCATE_3_OUT                                                                                   \
    "(CASE ('a') WHEN '' THEN 1 ELSE 0 END) + (CASE ('a') WHEN '' THEN 0 ELSE 1 END)*(SELECT CASE x WHEN 0 THEN " \
    "0 ELSE (SELECT CASE (2) WHEN 0 THEN x+(2) ELSE x+(2)-1 END) END FROM (SELECT STRPOS(substring((s) from (2)), " \
    "('a')) AS x) foo)"

const GoldenCase kGolden[] = {
    // Date, time and timestamp literals; only the date cast ends in a blank.
    {"date", "select {d '2001-02-03'}", "select cast('2001-02-03' as date) "},
    {"date_then_blank", "select {d '2001-02-03'} from t", "select cast('2001-02-03' as date)  from t"},
    {"date_keyword_upper_case", "select {D '2001-02-03'}", "select cast('2001-02-03' as date) "},
    {"date_value_keeps_trailing_blank", "select {d '2001-02-03' }", "select cast('2001-02-03'  as date) "},
    {"date_after_word", "select a{d '2001-02-03'}", "select a cast('2001-02-03' as date) "},
    {"blanks_around_keyword", "select { d   '2001-02-03'}", "select cast('2001-02-03' as date) "},
    {"time", "select {t '10:11:12'}, 1", "select cast('10:11:12' as time), 1"},
    {"time_then_letter", "select {t '10:11:12'}x", "select cast('10:11:12' as time) x"},
    {"timestamp", "select {ts '2001-02-03 10:11:12'}", "select cast('2001-02-03 10:11:12' as timestamp)"},
    // The scan goes on right after the clause: the quote that follows opens
    // a literal that hides its marker.
    {"literal_after_clause", "select {d '2001-02-03'}||'?'", "select cast('2001-02-03' as date) ||'?'"},
    // A GBK character whose second byte is "}" does not close the clause.
    {"gbk_brace_trail_in_value", "select {d '\x81}'}, '?'", "select cast('\x81}' as date) , '?'", OB_GBK},

    // Outer joins: the keyword and both braces go, the join text stays.
    {"outer_join", "select * from {oj a left outer join b on a.x = b.x} where 1 = 1",
     "select * from  a left outer join b on a.x = b.x where 1 = 1"},
    {"outer_join_at_end", "select * from {oj a left join b on a.x=b.x}",
     "select * from  a left join b on a.x=b.x "},

    // LIKE escape character: keyword and value with no blank between.
    {"like_escape", "select * from t where a like 'x\\%' {escape '\\'}",
     "select * from t where a like 'x\\%' escape'\\'"},

    // Scalar functions through their templates.
    {"lcase", "select {fn LCASE(name)} from t", "select LOWER(name) from t"},
    {"lower_case_function_name", "select {fn ucase(name)}", "select UPPER(name)"},
    {"locate_2", "select {fn LOCATE('a', s)}", "select CASE ('a') WHEN '' THEN 1 ELSE STRPOS(( s), ('a')) END"},
    {"locate_3", "select {fn LOCATE('a',s,2)}", "select " LOCATE_3_OUT},
    {"locate_4_has_no_row", "select {fn LOCATE('a',s,2,3)}", "select LOCATE('a',s,2,3)"},
    {"rand_without_arguments", "select {fn RAND()}", "select RANDOM()"},
    {"rand_blank_argument_is_none", "select {fn RAND( )}", "select RANDOM()"},
    {"rand_with_seed", "select {fn rand(5)}", "select (SETSEED((5)) * .0 + RANDOM())"},
    {"unknown_function_kept", "select {fn my_func(a, 'b,)')} x", "select my_func(a, 'b,)') x"},
    {"niladic", "select {fn CURDATE()}", "select CURRENT_DATE"},
    {"niladic_then_letter", "select {fn CURDATE()}x", "select CURRENT_DATE x"},
    {"no_argument_list", "select {fn CURRENT_DATE }", "select CURRENT_DATE"},
    {"no_argument_list_then_text", "select {fn pi x}", "select pi x "},
    {"blank_before_argument_list", "select {fn LCASE (a)}", "select LOWER(a)"},
    {"blanks_after_argument_list", "select {fn LCASE(a)  }, 1", "select LOWER(a), 1"},
    {"all_arguments", "select {fn CONCAT((a), 'b')}", "select TEXTCAT((a), 'b')"},
    // Every argument is one operand: a negative one after the template's
    // "-" opens no comment.
    {"argument_repeated", "select {fn RIGHT(s, 2)}",
     "select SUBSTRING((s) from char_length((s))-( 2)+1 for char_length((s)))"},
    {"negative_argument_after_minus", "select {fn RIGHT(s,-1)}",
     "select SUBSTRING((s) from char_length((s))-(-1)+1 for char_length((s)))"},
    {"argument_with_comma_in_literal", "select {fn LEFT('a,b', 1)}", "select SUBSTRING(('a,b') from 1 for ( 1))"},
    {"insert", "select {fn INSERT(s, 2, 3, 'x')}",
     "select ISNULL(SUBSTR((s), 1, (( 2))-1), '') || ( 'x') || ISNULL(SUBSTR((s), (( 2)) + (( 3))),'')"},
    {"ifnull_empty_first_argument", "select {fn IFNULL(,b)}", "select COALESCE((), (b))"},
    {"fifteen_arguments", "select {fn f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15)}",
     "select f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15)"},
    {"escaped_comma_is_no_separator", "select {fn LEFT(a\\,b, 2)}", "select SUBSTRING((a\\,b) from 1 for ( 2))"},
    {"comment_in_arguments", "select {fn LCASE(a -- ) ,\n)}", "select LOWER(a -- ) ,\n)"},
    {"convert_integer", "select {fn CONVERT(c, SQL_INTEGER)}", "select CAST((c) AS INT4)"},
    {"convert_varchar", "select {fn convert(c,SQL_VARCHAR)}", "select CAST((c) AS VARCHAR)"},
    {"convert_trailing_blank", "select {fn CONVERT(c, SQL_BIGINT )}", "select CAST((c) AS INT8)"},
    {"convert_unmapped_target_kept", "select {fn CONVERT(c, varchar(10))}", "select CAST((c) AS varchar(10))"},
    {"extract_blank_hour", "select {fn EXTRACT( HOUR FROM t)}", "select DATEPART('hour',interval  HOUR FROM t)"},
    {"extract_blank_minute", "select {fn EXTRACT( MINUTE FROM t)}",
     "select DATEPART('minute',interval  MINUTE FROM t)"},
    {"extract_blank_second", "select {fn EXTRACT( SECOND FROM t)}",
     "select DATEPART('second',interval  SECOND FROM t)"},
    {"extract_without_blank", "select {fn EXTRACT(HOUR FROM t)}", "select EXTRACT(HOUR FROM t)"},
    {"extract_lower_case_not_replaced", "select {fn extract( HOUR FROM t)}", "select extract( HOUR FROM t)"},
    {"nested_function", "select {fn UCASE({fn LCASE(x)})}", "select UPPER(LOWER(x))"},
    {"nested_in_repeated_argument", "select {fn RIGHT({fn LCASE(x)}, 2)}",
     "select SUBSTRING((LOWER(x)) from char_length((LOWER(x)))-( 2)+1 for char_length((LOWER(x))))"},
    {"date_inside_function", "select {fn YEAR({d '2001-02-03'})}",
     "select DATEPART('year',timestamp cast('2001-02-03' as date) )"},
    {"multibyte_argument", "select {fn LCASE(\xe4\xb8\xad)}", "select LOWER(\xe4\xb8\xad)"},

    // Clauses inside literals, identifiers, comments and dollar quotes are
    // text.
    {"in_literal", "select '{fn LCASE(x)}'", "select '{fn LCASE(x)}'"},
    {"in_identifier", "select \"{d x}\"", "select \"{d x}\""},
    {"in_line_comment", "select 1 -- {d 'x'}\n", "select 1 -- {d 'x'}\n"},
    {"in_block_comment", "select /* {oj} */ 1", "select /* {oj} */ 1"},
    {"in_dollar_quote", "select $${fn x(}$$", "select $${fn x(}$$"},
};

class GoldenEscape : public EscapeFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenEscape, TranslatesToGoldenText) {
    const GoldenCase &c = GetParam();
    conn->ccsc = c.ccsc;
    Begin(c.in);
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), c.out);
    EXPECT_EQ(qb.errornumber, 0);
    EXPECT_EQ(qb.param_number, -1);
}

INSTANTIATE_TEST_SUITE_P(Escapes, GoldenEscape, ::testing::ValuesIn(kGolden),
                         [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    const char *name;
    const char *in;
    const char *message;
    bool std_strings = true;
    int ccsc = OB_UTF8;
};

// Cases print by name: test names stay the same from run to run.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"unknown_keyword", "select {x 1}", "ODBC escape convert error"},
    {"keyword_glued_to_value", "select {d'2001-02-03'}", "ODBC escape convert error"},
    {"lone_brace_at_end", "select {", "ODBC escape convert error"},
    {"date_not_closed", "select {d '2001-02-03'", "ODBC escape convert error"},
    {"brace_inside_quoted_value", "select {d '}'}, ?", "ODBC escape clause value leaves a quote or comment open"},
    {"comment_in_value", "select {d '2001-02-03' --}\n, ?", "ODBC escape clause value leaves a quote or comment open"},
    {"dollar_quote_in_value", "select {d $$x}", "ODBC escape clause value leaves a quote or comment open"},
    {"escaped_quote_when_backslashes_escape", "select * from t where a like 'x' {escape '\\'} or b = ?",
     "ODBC escape clause value leaves a quote or comment open", false},
    // The "E" before the quote is the second byte of a GBK character, so the
    // literal is no E'' literal and the backslash escapes nothing.
    {"multibyte_e_is_no_e_string", "select {d \x81" "E'a\\''} , ?",
     "ODBC escape clause value leaves a quote or comment open", true, OB_GBK},
    // Written after the keyword "escape", the "E" no longer makes an E''
    // literal: the value must close either way.
    {"e_string_only_closed_as_e_string", "select * from t where a like 'x' {escape E'\\''} or b = ?",
     "ODBC escape clause value leaves a quote or comment open"},
    {"missing_closing_parenthesis", "select {fn LCASE(x}", "processParameters closing ) not found"},
    {"sixteen_arguments", "select {fn f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)}",
     "ODBC escape function has more than 15 arguments"},
    {"missing_argument", "select {fn LEFT(a)}", "param not found"},
    {"no_argument_for_template", "select {fn SPACE()}", "param not found"},
    {"text_after_arguments", "select {fn LCASE(a) || b}", "ODBC escape function has text after its closing )"},
    {"comment_hides_brace", "select {fn LCASE(a) --}\nfrom t where x = 1",
     "ODBC escape function has text after its closing )"},
    {"function_not_closed", "select {fn LCASE(a)", "ODBC escape function not closed by }"},
    {"quote_in_function_name", "select {fn a'b(x)}", "ODBC escape function name leaves a quote or comment open"},
    {"inner_clause_fails", "select {fn LCASE({x 1})}", "ODBC escape convert error"},
    {"inner_value_open", "select {fn LCASE({d 'x)})}", "ODBC escape clause value leaves a quote or comment open"},
};

class FailingEscape : public EscapeFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingEscape, RefusedWithItsError) {
    const FailureCase &c = GetParam();
    SetStdStrings(c.std_strings);
    conn->ccsc = c.ccsc;
    Begin(c.in);
    ASSERT_EQ(Walk(), -1);
    EXPECT_EQ(qb.errornumber, QB_ERROR_NUMBER);
    ASSERT_NE(qb.errormsg, nullptr);
    EXPECT_STREQ(qb.errormsg, c.message);
}

INSTANTIATE_TEST_SUITE_P(Escapes, FailingEscape, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// Call clauses of procedure-call statements on a server from 4.1.0: the
// arguments stay as written and are scanned like any text.
struct CallCase {
    const char *name;
    const char *in;
    const char *out;
    int type_after = STMT_TYPE_PROCCALL;
    int32_t param_number = -1;  // markers counted by the build
    int ccsc = OB_UTF8;
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

const CallCase kCalls[] = {
    {"arguments", "{call p(1, 'a')}", "call p(1, 'a')"},
    {"keyword_upper_case", "{CALL p(1)}", "call p(1)"},
    {"blanks_inside_braces", "{  call   p (1) }", "call p(1) "},
    {"no_argument_list", "{call p}", "call p()"},
    {"blank_before_brace", "{call p }", "call p()"},
    {"semicolon_after_name", "{call p;}", "call p();"},
    {"schema", "{call s.p(1)}", "call s.p(1)"},
    {"quoted_names_keep_quotes", "{call \"My Schema\".\"Mixed(Case\"(1)}", "call \"My Schema\".\"Mixed(Case\"(1)"},
    {"doubled_quote_in_name", "{call \"a\"\"b\"(1)}", "call \"a\"\"b\"(1)"},
    {"multibyte_name", "{call \xe4\xb8\xad(1)}", "call \xe4\xb8\xad(1)"},
    {"gbk_name_with_brace_trail", "{call \x81}(1)}", "call \x81}(1)", STMT_TYPE_PROCCALL, -1, OB_GBK},
    {"nested_parentheses_and_strings", "{call p((1+2)*3, 'x,(y', $$)$$)}", "call p((1+2)*3, 'x,(y', $$)$$)"},
    {"comment_in_arguments", "{call p(1 /* , } */, 2)}", "call p(1 /* , } */, 2)"},
    // Other clauses inside a call lose their braces and keep their content
    // (the scanner puts a blank before a word that follows a clause).
    {"date_clause_inside", "{call p({d '2001-02-03'})}", "call p( d '2001-02-03')"},
    {"no_call_keyword", "{p(1)}", " p(1)"},
    // The return-value form: its marker writes nothing and counts as the
    // statement's first.
    {"return_value", "{? = call f(1)}", "CALL f(1)", STMT_TYPE_PROCCALL_RET, 0},
    {"return_value_without_blanks", "{?=call f()}", "CALL f()", STMT_TYPE_PROCCALL_RET, 0},
    {"return_value_without_call", "{? = f(1)}", " f(1)", STMT_TYPE_PROCCALL_RET, 0},
};

class CallEscape : public EscapeFixture, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallEscape, TranslatesToGoldenText) {
    const CallCase &c = GetParam();
    conn->ccsc = c.ccsc;
    stmt->statement_type = STMT_TYPE_PROCCALL;
    Begin(c.in);
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), c.out);
    EXPECT_EQ(qp.statement_type, c.type_after);
    EXPECT_EQ(qb.param_number, c.param_number);
}

INSTANTIATE_TEST_SUITE_P(Escapes, CallEscape, ::testing::ValuesIn(kCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// A procedure name is written unscanned: anything that would leave the
// server inside a literal, identifier or comment is refused.
TEST_F(EscapeFixture, CallNamesThatCannotBeWrittenAreRefused) {
    const struct {
        const char *in;
        const char *message;
    } cases[] = {
        {"{call p'x'(?)}", "ODBC call escape: the procedure name is not a plain or quoted name"},
        {"{call p--x\n(?)}", "ODBC call escape: the procedure name is not a plain or quoted name"},
        {"{call \"p(?)}", "ODBC call escape: the procedure name has an unclosed quote"},
        {"{call \"a\\\"(?)}", "ODBC call escape: a backslash in a quoted procedure name"},
        {"{call }", "ODBC call escape names no procedure"},
    };
    for (const auto &c : cases) {
        stmt->statement_type = STMT_TYPE_PROCCALL;
        Begin(c.in);
        EXPECT_EQ(Walk(), -1) << c.in;
        ASSERT_NE(qb.errormsg, nullptr) << c.in;
        EXPECT_STREQ(qb.errormsg, c.message) << c.in;
    }
}

// Markers of a call become values; an output marker sends NULL and the
// return-value marker sends nothing, so the values keep their places.
TEST_F(EscapeFixture, CallMarkersTakeTheirBoundValues) {
    char in[8] = "7", out[8] = "", ret[8] = "";
    SQLLEN in_len = SQL_NTS, out_len = 0, ret_len = 0;
    stmt->statement_type = STMT_TYPE_PROCCALL;
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 8, 0, in, sizeof in, &in_len), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(stmt, 2, 4, SQL_C_CHAR, SQL_VARCHAR, 8, 0, out, sizeof out, &out_len), SQL_SUCCESS);
    Begin("{call p(?, ?)}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "call p('7', null)");

    MY_FreeStmt(stmt, SQL_RESET_PARAMS);
    stmt->statement_type = STMT_TYPE_PROCCALL;
    ASSERT_EQ(MY_BindParameter(stmt, 1, 5, SQL_C_CHAR, SQL_VARCHAR, 8, 0, ret, sizeof ret, &ret_len), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(stmt, 2, 1, SQL_C_CHAR, SQL_VARCHAR, 8, 0, in, sizeof in, &in_len), SQL_SUCCESS);
    Begin("{? = call f(?)}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "CALL f('7')");
    EXPECT_EQ(qb.param_number, 1);
}

TEST_F(EscapeFixture, ValueAndNameLengthLimits) {
    const std::string value127 = "'" + std::string(125, '1') + "'";
    Begin("select {t " + value127 + "}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "select cast(" + value127 + " as time)");

    Begin("select {t '" + std::string(126, '1') + "'}");
    ASSERT_EQ(Walk(), -1);
    EXPECT_STREQ(qb.errormsg, "ODBC escape clause value longer than 127 bytes");

    const std::string name64 = "f" + std::string(63, 'x');
    Begin("select {fn " + name64 + "(1)}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "select " + name64 + "(1)");

    Begin("select {fn " + name64 + "y(1)}");
    ASSERT_EQ(Walk(), -1);
    EXPECT_STREQ(qb.errormsg, "ODBC escape function name longer than 64 bytes");
}

TEST_F(EscapeFixture, DeepNestingIsRefused) {
    std::string text = "select ";
    for (int i = 0; i < 40; i++) text += "{fn LCASE(";
    text += "x";
    for (int i = 0; i < 40; i++) text += ")}";
    Begin(text);
    ASSERT_EQ(Walk(), -1);
    EXPECT_STREQ(qb.errormsg, "ODBC escape clauses nested too deeply");

    // The depth count is back to zero afterwards: a shallow nest still works.
    Begin("select {fn UCASE({fn LCASE({fn LTRIM(x)})})}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "select UPPER(LOWER(LTRIM(x)))");
}

// The clause is consumed up to its "}" and no further, with the multibyte
// walker on the same byte.
TEST_F(EscapeFixture, LeavesScanOnClosingBrace) {
    conn->ccsc = OB_GBK;
    Begin("{d '\x81}'}\x81}");
    ASSERT_EQ(inner_process_tokens(&qp, &qb), 0);
    EXPECT_EQ(qp.opos, 7u);
    EXPECT_EQ(stmt->statement[qp.opos], '}');
    EXPECT_EQ(qp.encstr.pos, 7);
    EXPECT_EQ(ENCODE_STATUS(qp.encstr), 0);
    qp.opos++;
    // The trail byte "}" after the clause is part of a character, not a
    // stray brace.
    EXPECT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "cast('\x81}' as date) \x81}");
}

// Without an output text (a bind-package build) nothing is written, yet the
// clause is consumed the same way.
TEST_F(EscapeFixture, BindBuildConsumesClauseWithoutText) {
    Begin("select {fn RIGHT(s, 2)} x");
    QB_Destructor(&qb);
    EXPECT_EQ(qb.query_statement, nullptr);
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(qb.npos, 0u);
    EXPECT_EQ(qp.opos, qp.stmt_len);
}

// A marker inside the arguments is resolved once, even where the template
// repeats the argument, and the count goes on after the clause.
TEST_F(EscapeFixture, MarkerInRepeatedArgumentResolvedOnce) {
    Begin("select {fn RIGHT(?, 2)}, ?");
    qb.flags |= FLGB_BUILD_PREPARE_STATEMENT;
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "select SUBSTRING(($1) from char_length(($1))-( 2)+1 for char_length(($1))), $2");
    EXPECT_EQ(qb.param_number, 1);
}

TEST_F(EscapeFixture, MarkerInRepeatedArgumentBecomesOneLiteral) {
    char value[] = "abc";
    SQLLEN len = SQL_NTS;
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, value, sizeof value, &len), SQL_SUCCESS);
    Begin("select {fn RIGHT(?, 2)}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "select SUBSTRING(('abc') from char_length(('abc'))-( 2)+1 for char_length(('abc')))");
    EXPECT_EQ(qb.param_number, 0);
}

// What a marker inside the arguments sets in the build (a value replaced by
// NULL) holds for the whole statement.
TEST_F(EscapeFixture, ArgumentBuildFlagsReachStatementBuild) {
    stmt->pre_executing = 1;
    Begin("select {fn LCASE(?)}");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    EXPECT_EQ(Output(), "select LOWER(NULL)");
    EXPECT_TRUE(qb.flags & FLGB_INACCURATE_RESULT);
    stmt->pre_executing = 0;
}

// A value still to be supplied at execution time stops the build inside an
// escape as it does outside one.
TEST_F(EscapeFixture, DataAtExecutionInsideArgumentsStopsBuild) {
    char value[] = "abc";
    SQLLEN len = SQL_NTS;
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, value, sizeof value, &len), SQL_SUCCESS);
    stmt->data_at_exec = 1;
    Begin("select {fn UCASE({fn LCASE(?)})} from t");
    EXPECT_EQ(Walk(), 99);
    stmt->data_at_exec = 0;
}

// The catalog form of a called name: letters of single-byte characters
// upper-cased, wildcards and backslashes that stand for themselves escaped,
// bytes of multibyte characters left as they are.
struct ProcNameCase {
    const char *name;
    std::string part;
    int32_t ccsc;
    std::string pattern;
};

void PrintTo(const ProcNameCase &c, std::ostream *os) { *os << c.name; }

class ProcName : public ::testing::TestWithParam<ProcNameCase> {};

TEST_P(ProcName, BecomesTheCatalogPattern) {
    const ProcNameCase &c = GetParam();
    char out[2 * PROC_NAME_MAX + 1];
    ASSERT_TRUE(ProcNamePattern(c.part.data(), c.part.size(), c.ccsc, out));
    EXPECT_EQ(std::string(out), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcName,
    ::testing::Values(ProcNameCase{"Plain", "p_x", OB_UTF8, "P\\_X"},
                      ProcNameCase{"Quoted", "\"p%x\"", OB_UTF8, "p\\%x"},
                      ProcNameCase{"GbkTrailBackslashLeftAlone", "\x81\\p", OB_GBK, "\x81\\P"},
                      ProcNameCase{"GbkLetterAfterACharacterUpperCased", "\x81\x40p_", OB_GBK, "\x81\x40P\\_"},
                      ProcNameCase{"GbkBackslashAfterACharacterEscaped", "\x81\x40\\", OB_GBK, "\x81\x40\\\\"}),
    [](const auto &i) { return std::string(i.param.name); });

}  // namespace
