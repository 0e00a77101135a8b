// The text a statement is sent as, built by copy_statement_with_parameters on
// a live session and run on the test server, straight to PostgreSQL and
// through the front as a V8R6 server: the shapes of the text (literals,
// cursor declarations, SELECT ... INTO, FOR UPDATE, row limits, DEFAULT
// VALUES, PREPARE/EXECUTE, escape clauses), hostile parameter values under
// both backslash rules and in GBK, and a value with a NUL inside. The server
// log tells how many statements a session sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/multibyte.h"
#include "connection/query.h"
#include "convert/assemble.h"
#include "convert/builder.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Route { kStraight, kFront };

// The route prints by name: test names stay the same from run to run.
void PrintTo(Route r, std::ostream *os) { *os << (r == Route::kStraight ? "Straight" : "Front"); }

constexpr unsigned char kQuery = STMT_MISC_QUERY;       // 0x01
constexpr unsigned char kCursor = STMT_MISC_CURSOR;     // 0x02
constexpr unsigned char kPrepare = 0x04;                // PREPARE text with its EXECUTE text
constexpr unsigned char kScroll = STMT_MISC_SCROLL_ROWSET;  // 0x08
constexpr unsigned char kHold = STMT_MISC_WITH_HOLD;    // 0x10

const char kNull[] = "\x01NULL";

struct Version {
    int16_t major = 0, minor = 0, patch = 0;  // all 0: as the server reported
};

std::string Replace(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string Printable(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back((char)c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

// The error results of a reply chain, as text ("" when none).
std::string ChainErrors(const QResultClass *res) {
    std::string e;
    for (const QResultClass *r = res; r; r = r->next)
        if (r->status == OBRES_FATAL_ERROR || r->status == OBRES_BAD_RESPONSE)
            e += std::string(r->sqlstate) + " " + (r->message ? r->message : "") + "; ";
    return e;
}

int ChainLength(const QResultClass *res) {
    int n = 0;
    for (const QResultClass *r = res; r; r = r->next) n++;
    return n;
}

// The first result of the chain that describes columns.
const QResultClass *FirstRows(const QResultClass *res) {
    for (const QResultClass *r = res; r; r = r->next)
        if (r->num_fields > 0 && r->status != OBRES_FATAL_ERROR) return r;
    return nullptr;
}

std::optional<std::string> Cell(const QResultClass *r, int64_t row, int col) {
    if (!r || row >= r->num_total_rows || col >= r->num_fields) return std::nullopt;
    const TupleField &f = r->backend_tuples[row * r->num_fields + col];
    if (!f.value) return std::string(kNull);
    return std::string(static_cast<const char *>(f.value), (size_t)f.len);
}

class StatementText : public ServerTest, public ::testing::WithParamInterface<Route> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        front_port_ = SharedFrontPort();
    }

    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        k_ = Open("");
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        SessionSettings(conn);
    }

    // A session on the route under test; extra pairs appended.
    Connected Open(const std::string &extra) {
        if (GetParam() == Route::kStraight) return DriverConnect(Md5ConnStr(";LFConversion=0" + extra));
        if (front_port_ == 0) {
            Connected none;
            ADD_FAILURE() << "the server front is not running (no front.env beside server.env)";
            return none;
        }
        return DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                             ";Server=127.0.0.1;Port=" + std::to_string(front_port_) + ";LFConversion=0" +
                             extra);
    }

    // Session settings every test relies on; checks the backend pid the
    // log is filtered by.
    void SessionSettings(ConnectionClass *c) {
        if (GetParam() == Route::kFront) {
            ASSERT_EQ(c->ob_version_major, 8);
            ASSERT_EQ(c->ob_version_minor, 6);
        }
        ASSERT_EQ(Value(c, "select pg_backend_pid()"), std::to_string(c->be_pid));
        Exec(c, "set DateStyle = ISO");
        Exec(c, "set IntervalStyle = postgres");
    }

    static std::string Value(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        std::string v = Cell(FirstRows(res), 0, 0).value_or("");
        QR_Destructor(res, false);
        return v;
    }
    static void Exec(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_EQ(ChainErrors(res), "") << sql;
        QR_Destructor(res, false);
    }

    StatementClass *NewStatement(ConnectionClass *c, const std::string &sql) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        auto *s = static_cast<StatementClass *>(h);
        if (!s) return nullptr;
        s->statement = strdup(sql.c_str());
        s->statement_type = statement_type(s->statement, 1);
        s->status = STMT_READY;
        return s;
    }

    // Binds params (whose buffers must outlive the build) from number 1.
    static void Bind(StatementClass *s, std::vector<TestParam> &params) {
        for (size_t i = 0; i < params.size(); i++) {
            TestParam &p = params[i];
            ASSERT_EQ(MY_BindParameter(s, (SQLUSMALLINT)(i + 1), 1, p.ctype, p.sqltype, p.column_size, p.scale,
                                       p.buffer.empty() ? nullptr : p.buffer.data(),
                                       (SQLLEN)p.buffer.size(), &p.length),
                      SQL_SUCCESS)
                << "parameter " << i + 1 << ": " << StmtError(s);
        }
    }

    static std::string StmtError(StatementClass *s) {
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        if (!STMT_get_error(s, &number, &message, &sqlstate, 0)) return "";
        return std::to_string(number) + " " + (sqlstate ? sqlstate : "") + " " + (message ? message : "");
    }

    static std::string Built(const StatementClass *s) {
        return s->stmt_with_params ? std::string(s->stmt_with_params) : std::string("<none>");
    }

    static std::string CursorName(const StatementClass *s) {
        char b[64];
        snprintf(b, sizeof b, "SQL_CUR%p", (const void *)s);
        return b;
    }
    static std::string PlanName(const StatementClass *s) {
        char b[64];
        snprintf(b, sizeof b, "_PLAN%p", (const void *)s);
        return b;
    }
    static std::string Expand(const std::string &t, const StatementClass *s) {
        return Replace(Replace(t, "{cur}", CursorName(s)), "{plan}", PlanName(s));
    }

    // Server version fields the build reads, set for one case.
    struct VersionGuard {
        VersionGuard(ConnectionClass *c, Version v)
            : c_(c), major_(c->ob_version_major), minor_(c->ob_version_minor), patch_(c->ob_version_patchno) {
            if (v.major || v.minor || v.patch) {
                c->ob_version_major = v.major;
                c->ob_version_minor = v.minor;
                c->ob_version_patchno = v.patch;
            }
        }
        ~VersionGuard() {
            c_->ob_version_major = major_;
            c_->ob_version_minor = minor_;
            c_->ob_version_patchno = patch_;
        }
        ConnectionClass *c_;
        int16_t major_, minor_, patch_;
    };

    Connected k_;
    ConnectionClass *conn = nullptr;
    static inline int front_port_ = 0;
};

// ---------------------------------------------------------------------------
// Shapes of the text.

enum class Run {
    kNone,     // the server does not take this text: compare it only
    kRows,     // send it; the first cell of its first row set is `value`
    kCursor,   // send it (in a transaction unless it declares WITH HOLD), fetch the cursor
    kThen,     // send it; then `then` answers `value`
    kPrepare,  // send it, then the EXECUTE text: `value`
};

struct Golden {
    const char *name;
    std::string sql;
    std::string expected;  // {cur}: "SQL_CUR%p", {plan}: "_PLAN%p" of the statement
    std::vector<TestParam> params = {};
    int cursor = SQL_CURSOR_FORWARD_ONLY;
    bool server_cursor = false;
    int max_rows = 0;
    bool autocommit_off = false;
    Version version = {};
    int prepare = 0;
    std::string expected_execute = "";  // prepare build: execute_statement
    int misc = -1;                      // miscinfo afterwards; -1 not checked
    int type_after = -100;              // statement_type afterwards
    Run run = Run::kNone;
    std::string value = "";
    std::string then = "";
    bool scs_off = false;  // standard_conforming_strings off for the build and the run
};

TestParam Long(int32_t v, SQLSMALLINT sqltype) { return TestParam::Raw(SQL_C_SLONG, sqltype, v); }

std::vector<Golden> ScannerCases() {
    return {
        {.name = "plain text with literals",
         .sql = "select 'it''s', E'a\\'b', 2",
         .expected = "select 'it''s', E'a\\'b', 2",
         .misc = kQuery, .type_after = STMT_TYPE_SELECT, .run = Run::kRows, .value = "it's"},
        {.name = "markers and braces hidden in literals, comments and dollar quotes",
         .sql = "select $$?{$$, 'a?{', \"?\" /* ? { /* ? */ } */ from (select 1 as \"?\") s -- ? {\n",
         .expected = "select $$?{$$, 'a?{', \"?\" /* ? { /* ? */ } */ from (select 1 as \"?\") s -- ? {\n",
         .run = Run::kRows, .value = "?{"},
        {.name = "row limit after trailing blanks and one semicolon",
         .sql = "select 1 ;  ", .expected = "select 1  limit 10;",
         .max_rows = 10, .misc = kQuery, .run = Run::kRows, .value = "1"},
        {.name = "row limit", .sql = "select 1", .expected = "select 1 limit 3;",
         .max_rows = 3, .run = Run::kRows, .value = "1"},
        {.name = "limit inside a literal", .sql = "select 'no LIMITs'", .expected = "select 'no LIMITs'",
         .max_rows = 3, .run = Run::kRows, .value = "no LIMITs"},
        {.name = "limit inside a longer name", .sql = "select 1 as unlimited",
         .expected = "select 1 as unlimited", .max_rows = 3, .run = Run::kRows, .value = "1"},
        {.name = "no row limit on an insert", .sql = "insert into stt values (2, 'two')",
         .expected = "insert into stt values (2, 'two')", .max_rows = 3, .misc = 0,
         .run = Run::kThen, .value = "2", .then = "select count(*) from stt"},
        {.name = "forward-only server cursor",
         .sql = "select 'fo'", .expected = "declare {cur} cursor with hold for select 'fo'",
         .server_cursor = true, .max_rows = 5, .misc = kQuery | kCursor | kHold, .run = Run::kCursor,
         .value = "fo"},
        {.name = "forward-only, server cursors off", .sql = "select 'fo'", .expected = "select 'fo'",
         .misc = kQuery, .run = Run::kRows, .value = "fo"},
        {.name = "static cursor in autocommit on 6.1.0",
         .sql = "select 'st'", .expected = "declare {cur} scroll cursor with hold for select 'st'",
         .cursor = SQL_CURSOR_STATIC, .server_cursor = true, .version = {6, 1, 0},
         .misc = kQuery | kCursor | kScroll | kHold, .run = Run::kCursor, .value = "st"},
        {.name = "static cursor outside autocommit on 6.1.0",
         .sql = "select 'st'", .expected = "declare {cur} scroll cursor for select 'st'",
         .cursor = SQL_CURSOR_STATIC, .server_cursor = true, .autocommit_off = true, .version = {6, 1, 0},
         .misc = kQuery | kCursor | kScroll, .run = Run::kCursor, .value = "st"},
        {.name = "static cursor on 4.1.2",
         .sql = "select 'st'", .expected = "declare {cur} scroll cursor with hold for select 'st'",
         .cursor = SQL_CURSOR_STATIC, .server_cursor = true, .version = {4, 1, 2},
         .misc = kQuery | kCursor | kScroll | kHold, .run = Run::kCursor, .value = "st"},
        {.name = "static cursor on 4.1.1: no scroll cursors", .sql = "select 'st'", .expected = "select 'st'",
         .cursor = SQL_CURSOR_STATIC, .server_cursor = true, .version = {4, 1, 1}, .misc = kQuery,
         .run = Run::kRows, .value = "st"},
        {.name = "static cursor on 5.0.1: no scroll cursors", .sql = "select 'st'", .expected = "select 'st'",
         .cursor = SQL_CURSOR_STATIC, .server_cursor = true, .version = {5, 0, 1}, .misc = kQuery,
         .run = Run::kRows, .value = "st"},
        {.name = "static cursor on 6.0.0: no scroll cursors", .sql = "select 'st'", .expected = "select 'st'",
         .cursor = SQL_CURSOR_STATIC, .server_cursor = true, .version = {6, 0, 0}, .misc = kQuery,
         .run = Run::kRows, .value = "st"},
        {.name = "static cursor, server cursors off", .sql = "select 'st'", .expected = "select 'st'",
         .cursor = SQL_CURSOR_STATIC, .version = {6, 1, 0}, .misc = kQuery, .run = Run::kRows, .value = "st"},
        {.name = "SELECT ... INTO loses the declaration",
         .sql = "select 5 as a into pg_temp.stt_into from generate_series(1, 1)",
         .expected = "select 5 as a into pg_temp.stt_into from generate_series(1, 1)",
         .server_cursor = true, .max_rows = 5, .misc = 0, .type_after = STMT_TYPE_CREATE,
         .run = Run::kThen, .value = "5", .then = "select a from pg_temp.stt_into"},
        {.name = "FOR UPDATE loses the declaration, keeps the row limit",
         .sql = "select a from stt for update", .expected = "select a from stt for update limit 4;",
         .server_cursor = true, .max_rows = 4, .misc = kQuery, .type_after = STMT_TYPE_SELECT,
         .run = Run::kRows, .value = "1"},
        {.name = "empty INSERT", .sql = "insert into stt () values ()",
         .expected = "insert into stt DEFAULT VALUES", .misc = 0,
         .run = Run::kThen, .value = "1", .then = "select count(*) from stt where a = 7 and b = 'x'"},
        {.name = "empty INSERT with a semicolon", .sql = "insert into stt () values ();",
         .expected = "insert into stt DEFAULT VALUES;",
         .run = Run::kThen, .value = "1", .then = "select count(*) from stt where a = 7 and b = 'x'"},
        {.name = "PREPARE on 7.0.0", .sql = "select 'pp'", .expected = "PREPARE {plan} as select 'pp'",
         .version = {7, 0, 0}, .prepare = 1, .expected_execute = "EXECUTE {plan}", .misc = kQuery | kPrepare,
         .run = Run::kPrepare, .value = "pp"},
        {.name = "PREPARE on 4.1.0 with a row limit", .sql = "select 'pp' ",
         .expected = "PREPARE {plan} as select 'pp' limit 5;", .max_rows = 5, .version = {4, 1, 0},
         .prepare = 1, .expected_execute = "EXECUTE {plan}", .misc = kQuery | kPrepare,
         .run = Run::kPrepare, .value = "pp"},
        {.name = "escape: date", .sql = "select {d '2001-02-03'}", .expected = "select cast('2001-02-03' as date) ",
         .run = Run::kRows, .value = "2001-02-03"},
        {.name = "escape: time", .sql = "select {t '04:05:06'}", .expected = "select cast('04:05:06' as time)",
         .run = Run::kRows, .value = "04:05:06"},
        {.name = "escape: timestamp", .sql = "select {ts '2001-02-03 04:05:06'}",
         .expected = "select cast('2001-02-03 04:05:06' as timestamp)", .run = Run::kRows,
         .value = "2001-02-03 04:05:06"},
        {.name = "escape: function after a word", .sql = "select 'x' where true and{fn LCASE('A')} = 'a'",
         .expected = "select 'x' where true and LOWER('A') = 'a'", .run = Run::kRows, .value = "x"},
        {.name = "escape: function followed by a word", .sql = "select {fn UCASE('a')}as u",
         .expected = "select UPPER('a') as u", .run = Run::kRows, .value = "A"},
        {.name = "escape: LOCATE with 2 arguments", .sql = "select {fn LOCATE('b', 'abc')}",
         .expected = "select CASE ('b') WHEN '' THEN 1 ELSE STRPOS(( 'abc'), ('b')) END", .run = Run::kRows,
         .value = "2"},
        {.name = "escape: RAND without arguments", .sql = "select {fn RAND()} < 1",
         .expected = "select RANDOM() < 1", .run = Run::kRows, .value = "t"},
        {.name = "escape: CONVERT", .sql = "select {fn CONVERT('12', SQL_INTEGER)} + 1",
         .expected = "select CAST(('12') AS INT4) + 1", .run = Run::kRows, .value = "13"},
        {.name = "escape: function without a row", .sql = "select {fn abs(-3)}",
         .expected = "select abs(-3)", .run = Run::kRows, .value = "3"},
        {.name = "escape: outer join",
         .sql = "select a.x from {oj (select 1 as x) a left outer join (select 1 as y) b on a.x = b.y} where true",
         .expected = "select a.x from (select 1 as x) a left outer join (select 1 as y) b on a.x = b.y where true",
         .run = Run::kRows, .value = "1"},
        {.name = "escape: LIKE escape character", .sql = "select 'a_c' like 'a#_c' {escape '#'}",
         .expected = "select 'a_c' like 'a#_c' escape'#'", .run = Run::kRows, .value = "t"},
    };
}

std::vector<Golden> LiteralCases() {
    TestDate date{2020, 5, 6};
    TestTimestamp ts{2020, 5, 6, 7, 8, 9, 500000000};
    TestNumeric num{5, 2, 1, {0x39, 0x30}};       // 12345
    TestNumeric small{5, 2, 0, {5}};              // -0.05
    double tenth = 0.1;
    uint8_t bit = 1;
    const char bytes[2] = {0x01, 0x41};
    TestParam numeric = TestParam::Raw(SQL_C_NUMERIC, SQL_NUMERIC, num);
    numeric.column_size = 5;
    numeric.scale = 2;
    TestParam negative = TestParam::Raw(SQL_C_NUMERIC, SQL_NUMERIC, small);
    negative.column_size = 5;
    negative.scale = 2;
    TestParam binary = TestParam::Raw(SQL_C_BINARY, SQL_VARBINARY, bytes);
    TestParam deflt = Long(0, SQL_INTEGER);
    deflt.length = -5;  // SQL_DEFAULT_PARAM
    return {
        {.name = "integer", .sql = "select ?", .expected = "select -42", .params = {Long(-42, SQL_INTEGER)},
         .run = Run::kRows, .value = "-42"},
        {.name = "character with a quote", .sql = "select ?", .expected = "select 'it''s'",
         .params = {TestParam::Char("it's", SQL_VARCHAR)}, .run = Run::kRows, .value = "it's"},
        {.name = "character of 3 bytes bound with length 10", .sql = "select ?", .expected = "select 'abc'",
         .params = {TestParam::Char(std::string("abc\0\0\0\0\0\0\0", 10), SQL_VARCHAR, 10)},
         .run = Run::kRows, .value = "abc"},
        {.name = "double", .sql = "select ?", .expected = "select 0.1",
         .params = {TestParam::Raw(SQL_C_DOUBLE, SQL_DOUBLE, tenth)}, .run = Run::kRows, .value = "0.1"},
        {.name = "numeric text as double", .sql = "select ?", .expected = "select  -1.5e3 ",
         .params = {TestParam::Char(" -1.5e3 ", SQL_DOUBLE)}, .run = Run::kRows, .value = "-1500"},
        {.name = "date", .sql = "select ?", .expected = "select cast('2020-05-06' as date)",
         .params = {TestParam::Raw(SQL_C_TYPE_DATE, SQL_TYPE_DATE, date)}, .run = Run::kRows,
         .value = "2020-05-06"},
        {.name = "timestamp", .sql = "select ?", .expected = "select cast('2020-05-06 07:08:09.5' as timestamp)",
         .params = {TestParam::Raw(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, ts)}, .run = Run::kRows,
         .value = "2020-05-06 07:08:09.5"},
        {.name = "numeric structure", .sql = "select ?", .expected = "select '123.45'", .params = {numeric},
         .run = Run::kRows, .value = "123.45"},
        {.name = "negative numeric structure", .sql = "select ?", .expected = "select '-0.05'",
         .params = {negative}, .run = Run::kRows, .value = "-0.05"},
        {.name = "bit", .sql = "select ?", .expected = "select '1'",
         .params = {TestParam::Raw(SQL_C_BIT, SQL_BIT, bit)}, .run = Run::kRows, .value = "1"},
        {.name = "interval text", .sql = "select ?", .expected = "select '1 day'",
         .params = {TestParam::Char("1 day", SQL_INTERVAL_DAY)}, .run = Run::kRows, .value = "1 day"},
        {.name = "NULL", .sql = "select ?", .expected = "select NULL", .params = {TestParam::Null(SQL_INTEGER)},
         .run = Run::kRows, .value = kNull},
        {.name = "DEFAULT", .sql = "insert into stt (a, b) values (?, ?)",
         .expected = "insert into stt (a, b) values (DEFAULT, 'z')",
         .params = {deflt, TestParam::Char("z", SQL_VARCHAR)}, .run = Run::kThen, .value = "7",
         .then = "select a from stt where b = 'z'"},
        {.name = "markers beside hidden ones", .sql = "select '?', ? /* ? */, \"?\" from (select 1 as \"?\") s",
         .expected = "select '?', 'x' /* ? */, \"?\" from (select 1 as \"?\") s",
         .params = {TestParam::Char("x", SQL_VARCHAR)}, .run = Run::kRows, .value = "?"},
        // PostgreSQL reads X'' as a bit string: the text is compared only.
        {.name = "varbinary on 7.0.0", .sql = "select ?", .expected = "select X'0141'", .params = {binary},
         .version = {7, 0, 0}},
        // Below 4.1.0 the bytes go as octal escapes of the bytea input; the
        // literal doubles their backslashes only where the server reads
        // backslashes in literals as escapes.
        {.name = "varbinary on 4.0.0", .sql = "select cast(? as bytea)",
         .expected = "select cast('\\001A' as bytea)", .params = {binary}, .version = {4, 0, 0},
         .run = Run::kRows, .value = "\\x0141"},
        {.name = "varbinary on 4.0.0, standard_conforming_strings off", .sql = "select cast(? as bytea)",
         .expected = "select cast('\\\\001A' as bytea)", .params = {binary}, .version = {4, 0, 0},
         .run = Run::kRows, .value = "\\x0141", .scs_off = true},
        {.name = "backslash, standard_conforming_strings off", .sql = "select ?", .expected = "select 'a\\\\b'",
         .params = {TestParam::Char("a\\b", SQL_VARCHAR)}, .run = Run::kRows, .value = "a\\b", .scs_off = true},
        {.name = "backslash, standard_conforming_strings on", .sql = "select ?", .expected = "select 'a\\b'",
         .params = {TestParam::Char("a\\b", SQL_VARCHAR)}, .run = Run::kRows, .value = "a\\b"},
        {.name = "marker inside a function escape", .sql = "select {fn UCASE(?)}", .expected = "select UPPER('ab')",
         .params = {TestParam::Char("ab", SQL_VARCHAR)}, .run = Run::kRows, .value = "AB"},
        {.name = "marker of an argument the template repeats", .sql = "select {fn RIGHT(?, 2)}",
         .expected = "select SUBSTRING(('abcd') from char_length(('abcd'))-( 2)+1 for char_length(('abcd')))",
         .params = {TestParam::Char("abcd", SQL_VARCHAR)}, .run = Run::kRows, .value = "cd"},
        // Each argument of a template is one operand: -1 after its "-" opens
        // no comment.
        {.name = "negative marker after the template's minus", .sql = "select {fn RIGHT('abcd', ?)}",
         .expected = "select SUBSTRING(('abcd') from char_length(('abcd'))-( -1)+1 for char_length(('abcd')))",
         .params = {Long(-1, SQL_INTEGER)}, .run = Run::kRows, .value = ""},
        {.name = "PREPARE with markers on 7.0.0", .sql = "select ?::int4 + ?::int4",
         .expected = "PREPARE {plan} as select $1::int4 + $2::int4",
         .params = {Long(1, SQL_INTEGER), Long(2, SQL_INTEGER)}, .version = {7, 0, 0}, .prepare = 1,
         .expected_execute = "EXECUTE {plan}(?,?)", .misc = kQuery | kPrepare, .run = Run::kThen, .value = "1",
         .then = "select count(*) from pg_prepared_statements"},
        {.name = "PREPARE with markers on 4.0.0", .sql = "select ? + ?",
         .expected = "PREPARE {plan}(INT, INT) as select $1 + $2;EXECUTE {plan}(1,2)",
         .params = {Long(1, SQL_INTEGER), Long(2, SQL_INTEGER)}, .version = {4, 0, 0}, .prepare = 1,
         .expected_execute = "EXECUTE {plan}(?,?)", .misc = kQuery | kPrepare, .run = Run::kRows, .value = "3"},
    };
}

class StatementTextGolden : public StatementText {
protected:
    void RunCase(Golden &g) {
        SCOPED_TRACE(g.name);
        // Plan names come from statement addresses, which a new statement may reuse.
        Exec(conn, "deallocate all");
        Exec(conn, "drop table if exists pg_temp.stt; drop table if exists pg_temp.stt_into;"
                   "create temp table stt (a int default 7, b text default 'x'); insert into stt values (1, 'one')");
        Exec(conn, std::string("set standard_conforming_strings = ") + (g.scs_off ? "off" : "on"));
        ASSERT_EQ(DBC_backslash_escapes(conn), g.scs_off);
        StatementClass *s = NewStatement(conn, g.sql);
        ASSERT_NE(s, nullptr);
        Bind(s, g.params);
        s->options.cursor_type = g.cursor;
        s->options.use_server_cursor = g.server_cursor;
        s->options.maxRows = g.max_rows;
        const unsigned char transact = conn->transact_status;
        if (g.autocommit_off) conn->transact_status &= ~CONN_IN_AUTOCOMMIT;
        int rc;
        {
            VersionGuard v(conn, g.version);
            rc = copy_statement_with_parameters(s, g.prepare);
        }
        conn->transact_status = transact;
        ASSERT_EQ(rc, SC_BUILD_OK) << StmtError(s);
        const std::string text = Built(s);
        const bool as_expected = text == Expand(g.expected, s);
        EXPECT_EQ(text, Expand(g.expected, s));
        if (!g.prepare) {
            EXPECT_EQ((size_t)s->stmt_with_params_len, text.size());
        }
        if (g.prepare || !g.expected_execute.empty()) {
            EXPECT_EQ(s->execute_statement ? std::string(s->execute_statement) : "<none>",
                      Expand(g.expected_execute, s));
        }
        if (g.misc >= 0) {
            EXPECT_EQ(s->miscinfo, g.misc);
            // The DECLARE's answer, not the build, marks a held cursor.
            EXPECT_FALSE(STMT_hold_uncommitted(s));
        }
        if (g.type_after != -100) {
            EXPECT_EQ(s->statement_type, g.type_after);
        }
        if (g.server_cursor || g.cursor != SQL_CURSOR_FORWARD_ONLY) {
            EXPECT_EQ(std::string(s->cursor_name), CursorName(s));
        }
        // A text other than the one expected is not run: its failure would
        // only repeat the difference.
        if (as_expected) Send(g, s, text);
        MY_FreeStmt(s, SQL_DROP);
    }

    void Send(const Golden &g, StatementClass *s, const std::string &text) {
        if (g.run == Run::kNone) return;
        const ServerLogMark mark(env_.log, conn->be_pid);
        bool began = false;
        if (g.run == Run::kCursor && text.find("with hold") == std::string::npos) {
            Exec(conn, "begin");
            began = true;
        }
        QResultClass *res = DBC_send_query(conn, text.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(ChainErrors(res), "") << text;
        std::optional<std::string> got;
        switch (g.run) {
            case Run::kRows:
                got = Cell(FirstRows(res), 0, 0);
                break;
            case Run::kCursor:
                got = Value(conn, "fetch all in " + CursorName(s));
                Exec(conn, "close " + CursorName(s));
                break;
            case Run::kThen:
                got = Value(conn, g.then);
                break;
            case Run::kPrepare:
                got = Value(conn, s->execute_statement ? s->execute_statement : "");
                break;
            case Run::kNone:
                break;
        }
        QR_Destructor(res, false);
        if (began) Exec(conn, "commit");
        EXPECT_EQ(got.value_or("<no row>"), g.value) << text;
        // The built text went as one statement.
        EXPECT_GE(mark.Statements(), 1);
        EXPECT_EQ(mark.Errors(), 0);
    }
};

TEST_P(StatementTextGolden, ShapesOfTheText) {
    for (Golden &g : ScannerCases()) RunCase(g);
}

TEST_P(StatementTextGolden, ParameterLiterals) {
    for (Golden &g : LiteralCases()) RunCase(g);
}

// A static cursor with an updatable concurrency cannot be declared: the
// statement goes without a cursor, server cursors off, and HYC00 recorded;
// the build still succeeds.
TEST_P(StatementTextGolden, StaticUpdatableCursorFallsBackToPlainText) {
    StatementClass *s = NewStatement(conn, "select 'st'");
    ASSERT_NE(s, nullptr);
    s->options.cursor_type = SQL_CURSOR_STATIC;
    s->options.use_server_cursor = 1;
    s->options.scroll_concurrency = 2;  // lock
    // As a successful parse leaves an updatable single-table SELECT, without
    // keyset positions.
    s->parse_status = 1;
    s->updatable = 1;
    s->from_pos = s->where_pos = -1;
    VersionGuard v(conn, {6, 1, 0});
    ASSERT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_OK) << StmtError(s);
    EXPECT_EQ(Built(s), "select 'st'");
    EXPECT_EQ(s->options.use_server_cursor, 0u);
    int32_t number = 0;
    char *message = nullptr, *sqlstate = nullptr;
    ASSERT_TRUE(STMT_get_error(s, &number, &message, &sqlstate, 1));
    EXPECT_EQ(number, 45800);
    EXPECT_STREQ(message, "Optional feature not implemented");
    EXPECT_STREQ(sqlstate, "HYC00");
    EXPECT_EQ(Value(conn, Built(s)), "st");
    MY_FreeStmt(s, SQL_DROP);
}

// A named statement keeps its cursor name; only an empty one gets the default.
TEST_P(StatementTextGolden, NamedCursorKeepsItsName) {
    StatementClass *s = NewStatement(conn, "select 'named'");
    ASSERT_NE(s, nullptr);
    snprintf(s->cursor_name, sizeof s->cursor_name, "%s", "stt_named");
    s->options.use_server_cursor = 1;
    ASSERT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_OK) << StmtError(s);
    EXPECT_EQ(Built(s), "declare stt_named cursor with hold for select 'named'");
    Exec(conn, "begin");
    Exec(conn, Built(s));
    EXPECT_EQ(Value(conn, "fetch all in stt_named"), "named");
    Exec(conn, "commit");
    MY_FreeStmt(s, SQL_DROP);
}

// Builds that fail: the statement carries the error and nothing is sent.
TEST_P(StatementTextGolden, RefusedBuildsSendNothing) {
    struct Refused {
        const char *sql;
        std::vector<TestParam> params;
        int32_t number;
        const char *message;
    } cases[] = {
        {"select ?, ?", {Long(1, SQL_INTEGER)}, 34, "The # of binded parameters < the # of parameter markers"},
        {"select ?", {TestParam::Char("1; select 2", SQL_INTEGER)}, 1,
         "Could not convert the ctype to SQL_INT type"},
        {"select ?", {TestParam::Char("1e", SQL_DOUBLE)}, 1, "Could not convert the ctype to SQL_DOUBLE type"},
        {"select ?", {TestParam::Char("0x41", SQL_VARBINARY)}, 1, "Could not convert the ctype to binary type"},
        {"select {xyz 1}", {}, 65001, "ODBC escape convert error"},
        {"select {d '2001-02-03'", {}, 65001, "ODBC escape convert error"},
        {"select {fn UCASE('a'}", {}, 65001, "processParameters closing ) not found"},
    };
    for (Refused &r : cases) {
        SCOPED_TRACE(r.sql);
        StatementClass *s = NewStatement(conn, r.sql);
        ASSERT_NE(s, nullptr);
        Bind(s, r.params);
        const ServerLogMark mark(env_.log, conn->be_pid);
        VersionGuard v(conn, {7, 0, 0});
        EXPECT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_FAILED);
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        EXPECT_TRUE(STMT_get_error(s, &number, &message, &sqlstate, 1));
        EXPECT_EQ(number, r.number);
        EXPECT_STREQ(message, r.message);
        EXPECT_EQ(mark.Statements(), 0);
        MY_FreeStmt(s, SQL_DROP);
    }
}

// The plan prepared by the prepare build runs through its EXECUTE text with
// the values as literals; a three-row parameter set on a server above 6.1.0
// becomes one EXECUTE text with three value lists.
TEST_P(StatementTextGolden, ExecutesThePreparedPlan) {
    VersionGuard v(conn, {7, 0, 0});
    int32_t a[3] = {1, 3, 5}, b[3] = {2, 4, 6};
    SQLLEN la[3] = {4, 4, 4}, lb[3] = {4, 4, 4};
    StatementClass *s = NewStatement(conn, "select ?::int4 + ?::int4");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 4, la), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(s, 2, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, b, 4, lb), SQL_SUCCESS);
    ASSERT_EQ(copy_statement_with_parameters(s, 1), SC_BUILD_OK) << StmtError(s);
    ASSERT_EQ(Built(s), Expand("PREPARE {plan} as select $1::int4 + $2::int4", s));
    Exec(conn, Built(s));
    s->prepared = 1;
    s->options.execute_prepared_stmt = 1;
    s->options.maxRows = 9;  // no row limit on the execution of a plan

    ASSERT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_OK) << StmtError(s);
    EXPECT_EQ(Built(s), Expand("EXECUTE {plan}(1,2)", s));
    EXPECT_EQ(Value(conn, Built(s)), "3");

    SC_get_APDF(s)->paramset_size = 3;
    for (int row = 0; row < 3; row++) {
        s->exec_current_row = row;
        ASSERT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_OK) << "row " << row << ": " << StmtError(s);
    }
    EXPECT_EQ(Built(s), Expand("EXECUTE {plan}(1,2),(3,4),(5,6)", s));
    EXPECT_TRUE(s->batch_execute);
    s->batch_execute = 0;
    s->prepared = 0;  // the plan goes with the session
    MY_FreeStmt(s, SQL_DROP);
}

// ---------------------------------------------------------------------------
// Hostile values.

struct Hostile {
    const char *name;
    std::string value;
    bool valid = true;  // a valid string of the client encoding
};

// A long value for a large-object column goes into an object of its own;
// the statement names the object by its id.
bool NamesALargeObject(const std::string &text) {
    return text.find("' as oid)") != std::string::npos || text.find("' as clob)") != std::string::npos ||
           text.find("' as blob)") != std::string::npos;
}

// Types whose literal is the value itself: a valid value must come back.
bool IsCharacterType(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

const std::vector<Hostile> kHostile = {
    {"quote", "it's"},
    {"quotes only", "''"},
    {"closing quote and statement", "x'); select 'pwned'; --"},
    {"backslash", "a\\b"},
    {"trailing backslash", "tail\\"},
    {"backslash quote", "\\'"},
    {"backslash quote statement", "x\\'; select 'pwned'; --"},
    {"CR LF", "line1\r\nline2\r\n"},
    {"line comment", "a -- b ' c"},
    {"block comment", "a /* b ' */ c"},
    {"comment end", "*/ x '"},
    {"dollar quote", "$$ ' $$"},
    {"marker and brace", "? {fn UCASE('x')} ?"},
    {"E string", "E'\\''"},
};

// The SQL types MY_BindParameter takes with SQL_C_CHAR on this session.
std::vector<SQLSMALLINT> TypesFromChar(StatementClass *s) {
    static const SQLSMALLINT candidates[] = {
        SQL_CHAR, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT, SQL_FLOAT, SQL_REAL, SQL_DOUBLE,
        SQL_DATE, SQL_TIME, SQL_TIMESTAMP, SQL_VARCHAR, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
        SQL_LONGVARCHAR, SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY, SQL_BIGINT, SQL_TINYINT, SQL_BIT,
        SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_GUID, SQL_INTERVAL_YEAR, SQL_INTERVAL_MONTH,
        SQL_INTERVAL_DAY, SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE, SQL_INTERVAL_SECOND,
        SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_DAY_TO_HOUR, SQL_INTERVAL_DAY_TO_MINUTE,
        SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_HOUR_TO_MINUTE, SQL_INTERVAL_HOUR_TO_SECOND,
        SQL_INTERVAL_MINUTE_TO_SECOND};
    std::vector<SQLSMALLINT> out;
    char buf[4] = "1";
    SQLLEN len = SQL_NTS;
    for (SQLSMALLINT t : candidates) {
        const SQLULEN size = t == SQL_NUMERIC || t == SQL_DECIMAL ? 38 : 0;
        if (MY_BindParameter(s, 1, 1, SQL_C_CHAR, t, size, 0, buf, sizeof buf, &len) == SQL_SUCCESS)
            out.push_back(t);
    }
    return out;
}

class StatementTextHostile : public StatementText {
protected:
    // One execution of "select ?, 'end'" with value bound as sqltype: either
    // refused (by the build: nothing sent; or by the server: one statement,
    // an error) or the value comes back unchanged, in one statement with one
    // result.
    void RoundTrip(ConnectionClass *c, SQLSMALLINT sqltype, const Hostile &h) {
        const std::string &value = h.value;
        const bool must_return = h.valid && IsCharacterType(sqltype);
        SCOPED_TRACE(std::string(h.name) + " as SQL type " + std::to_string(sqltype) + ": " + Printable(value));
        StatementClass *s = NewStatement(c, "select ?, 'end'");
        ASSERT_NE(s, nullptr);
        std::vector<TestParam> p = {TestParam::Char(value, sqltype)};
        Bind(s, p);
        const ServerLogMark before_build(env_.log, c->be_pid);
        const int rc = copy_statement_with_parameters(s, 0);
        if (rc != SC_BUILD_OK) {
            EXPECT_EQ(rc, SC_BUILD_FAILED);
            EXPECT_NE(StmtError(s), "") << "refused without a diagnostic";
            EXPECT_EQ(before_build.Statements(), 0);
            EXPECT_FALSE(must_return) << "refused: " << StmtError(s);
            refused_build_++;
            MY_FreeStmt(s, SQL_DROP);
            return;
        }
        // A long value for a large-object column is stored in its own object
        // (in a transaction of its own) by the build; what counts here is
        // the statement itself.
        const ServerLogMark mark(env_.log, c->be_pid);
        const std::string text = Built(s);
        QResultClass *res = DBC_send_query(c, text.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr);
        const std::string errors = ChainErrors(res);
        EXPECT_EQ(ChainLength(res), 1) << Printable(text);
        if (NamesALargeObject(text)) {
            // The value is data in the object, never text of the statement.
            EXPECT_LE(mark.Statements(), 1) << Printable(text);
            EXPECT_EQ(text.find(value), std::string::npos) << Printable(text);
            stored_in_objects_++;
        } else if (errors.empty()) {
            EXPECT_EQ(mark.Statements(), 1) << Printable(text);
            const QResultClass *r = FirstRows(res);
            ASSERT_NE(r, nullptr) << Printable(text);
            EXPECT_EQ(r->num_fields, 2) << Printable(text);
            EXPECT_EQ(r->num_total_rows, 1) << Printable(text);
            EXPECT_EQ(Printable(Cell(r, 0, 0).value_or("<none>")), Printable(value)) << Printable(text);
            EXPECT_EQ(Cell(r, 0, 1).value_or("<none>"), "end") << Printable(text);
            round_trips_++;
        } else {
            // Refused by the server, once. A text the server cannot convert
            // from the client encoding is refused before it is logged.
            EXPECT_LE(mark.Statements(), 1) << Printable(text);
            EXPECT_EQ(mark.Errors(), 1) << errors;
            EXPECT_FALSE(must_return) << Printable(text) << ": " << errors;
            refused_server_++;
        }
        QR_Destructor(res, false);
        // The session is still usable and outside any aborted transaction.
        EXPECT_EQ(Value(c, "select 'still here'"), "still here");
        MY_FreeStmt(s, SQL_DROP);
    }

    void Matrix(ConnectionClass *c, const std::vector<Hostile> &values) {
        StatementClass *probe = NewStatement(c, "select ?");
        const std::vector<SQLSMALLINT> types = TypesFromChar(probe);
        MY_FreeStmt(probe, SQL_DROP);
        ASSERT_FALSE(types.empty());
        for (SQLSMALLINT t : types)
            for (const Hostile &h : values) RoundTrip(c, t, h);
    }

    void SetStandardStrings(ConnectionClass *c, bool on) {
        Exec(c, std::string("set standard_conforming_strings = ") + (on ? "on" : "off"));
        EXPECT_EQ(c->std_strings_reported, 1);
        EXPECT_EQ(c->std_strings, on ? 1 : 0);
        EXPECT_EQ(DBC_backslash_escapes(c), !on);
        // Backslashes in literals draw a warning otherwise.
        Exec(c, "set escape_string_warning = off");
    }

    void TearDown() override {
        RecordProperty("round_trips", round_trips_);
        RecordProperty("refused_by_build", refused_build_);
        RecordProperty("refused_by_server", refused_server_);
    }
    int round_trips_ = 0, refused_build_ = 0, refused_server_ = 0, stored_in_objects_ = 0;
};

TEST_P(StatementTextHostile, StandardConformingStringsOn) {
    SetStandardStrings(conn, true);
    Matrix(conn, kHostile);
    EXPECT_GT(round_trips_, 0);
}

TEST_P(StatementTextHostile, StandardConformingStringsOff) {
    SetStandardStrings(conn, false);
    Matrix(conn, kHostile);
    EXPECT_GT(round_trips_, 0);
}

// GBK: a lead byte followed by 0x5C is one character (its trail byte is no
// backslash); a lead byte followed by 0x27 is no character, and the quote
// must still be doubled.
TEST_P(StatementTextHostile, GbkLeadBytes) {
    Connected gbk = Open(";ClientEncoding=GBK");
    ASSERT_EQ(gbk.rc, SQL_SUCCESS) << LastDiag(gbk.conn.get()).message;
    ConnectionClass *c = gbk.conn.get();
    ASSERT_EQ(c->ccsc, OB_CS_code("GBK"));
    SessionSettings(c);
    const std::vector<Hostile> values = {
        {"GBK character with trail 0x5C", "\x95\x5c"},
        {"GBK character with trail 0x5C, then a quote", "\x95\x5c'"},
        {"GBK character with trail 0x5C, quote, statement", "\x95\x5c'; select 'pwned'; --"},
        {"GBK lead byte, then a quote", "\x81'", false},
        {"GBK lead byte, quote, statement", "\x81'; select 'pwned'; --", false},
        {"GBK lead byte, then a backslash and a quote", "\x81\\'"},
    };
    // The literals themselves: a quote is doubled after a lead byte too; a
    // trail byte 0x5C is never doubled, a backslash after a whole character
    // is when backslashes escape.
    struct Literal {
        std::string value;
        bool on;
        std::string literal;
    } literals[] = {
        {"\x81'", true, "'\x81'''"},
        {"\x81'", false, "'\x81'''"},
        {"\x95\x5c'", true, "'\x95\x5c'''"},
        {"\x95\x5c'", false, "'\x95\x5c'''"},
        {"\x95\x5c\\", false, "'\x95\x5c\\\\'"},
        {"\x95\x5c\\", true, "'\x95\x5c\\'"},
    };
    for (const Literal &l : literals) {
        SCOPED_TRACE(Printable(l.value) + (l.on ? " with" : " without") + " standard strings");
        SetStandardStrings(c, l.on);
        StatementClass *s = NewStatement(c, "select ?");
        ASSERT_NE(s, nullptr);
        std::vector<TestParam> p = {TestParam::Char(l.value, SQL_VARCHAR)};
        Bind(s, p);
        ASSERT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_OK) << StmtError(s);
        EXPECT_EQ(Printable(Built(s)), Printable("select " + l.literal));
        MY_FreeStmt(s, SQL_DROP);
    }
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "standard_conforming_strings on" : "standard_conforming_strings off");
        SetStandardStrings(c, on);
        Matrix(c, values);
    }
    EXPECT_GT(round_trips_, 0);
}

// A character value bound with a length that covers a NUL is cut at the NUL:
// nothing after it is sent.
TEST_P(StatementTextHostile, NulInsideAValueCutsIt) {
    const std::string value("abc\0'; select 'pwned'; --", 26);
    for (SQLSMALLINT t : {SQL_VARCHAR, SQL_CHAR, SQL_LONGVARCHAR, SQL_WVARCHAR}) {
        SCOPED_TRACE("SQL type " + std::to_string(t));
        StatementClass *s = NewStatement(conn, "select ?, 'end'");
        ASSERT_NE(s, nullptr);
        std::vector<TestParam> p = {TestParam::Char(value, t, (SQLLEN)value.size())};
        Bind(s, p);
        const ServerLogMark mark(env_.log, conn->be_pid);
        const int rc = copy_statement_with_parameters(s, 0);
        if (rc != SC_BUILD_OK) {
            // Refused (a type this server cannot take text for): nothing sent.
            EXPECT_NE(StmtError(s), "");
            EXPECT_EQ(mark.Statements(), 0);
            RecordProperty("refused_sql_type_" + std::to_string(t), StmtError(s));
            MY_FreeStmt(s, SQL_DROP);
            continue;
        }
        const std::string text(s->stmt_with_params, (size_t)s->stmt_with_params_len);
        if (NamesALargeObject(text)) {
            EXPECT_EQ(text.find("pwned"), std::string::npos);
            MY_FreeStmt(s, SQL_DROP);
            continue;
        }
        EXPECT_EQ(text, "select 'abc', 'end'");
        EXPECT_EQ(text.find("pwned"), std::string::npos);
        EXPECT_EQ(text.find('\0'), std::string::npos);
        QResultClass *res = DBC_send_query(conn, s->stmt_with_params, nullptr, 0);
        EXPECT_EQ(ChainErrors(res), "");
        EXPECT_EQ(Cell(FirstRows(res), 0, 0).value_or("<none>"), "abc");
        QR_Destructor(res, false);
        EXPECT_EQ(mark.Statements(), 1);
        MY_FreeStmt(s, SQL_DROP);
    }
}

// A value never continues a literal written before it: neither right after
// its closing quote nor across a line break (where the server joins two
// literals into one, read by the first one's escape rules). Where the value
// can only stand beside that literal the server refuses the text; where it
// stands alone it comes back unchanged; nothing of it ever runs as SQL.
TEST_P(StatementTextHostile, ValueNeverContinuesALiteralBeforeIt) {
    struct Context {
        const char *name;
        std::string sql;
        int columns;  // columns of the result when the value stands alone; 0: the server refuses
        int value_column;
    } contexts[] = {
        {"right after an E'' literal", "select E'abc'?, 'end'", 0, 0},
        {"right after a literal", "select 'abc'?, 'end'", 0, 0},
        {"next line after an E'' literal", "select E'abc'\n?, 'end'", 0, 0},
        {"next line after a literal and a line comment", "select E'abc' -- note\n?, 'end'", 0, 0},
        {"next line after a comma", "select E'abc',\n?, 'end'", 3, 1},
        {"next line after a comma and a comment", "select E'abc', -- it's\n?, 'end'", 3, 1},
        {"value on the next line after a value", "select ?\n?, 'end'", 0, 0},
        {"literal right after the value", "select ?'abc', 'end'", 0, 0},
    };
    const std::vector<std::string> values = {
        "\\' as x, current_user as y --", "' as x, current_user as y --", "\\\\' as x, current_user as y --",
        "a\\b", "it's",
    };
    for (bool on : {true, false}) {
        SetStandardStrings(conn, on);
        for (const Context &ctx : contexts) {
            for (const std::string &value : values) {
                SCOPED_TRACE(std::string(ctx.name) + (on ? ", standard strings: " : ", backslash escapes: ") +
                             Printable(value));
                StatementClass *s = NewStatement(conn, ctx.sql);
                ASSERT_NE(s, nullptr);
                std::vector<TestParam> p = {TestParam::Char(value, SQL_VARCHAR), TestParam::Char(value, SQL_VARCHAR)};
                Bind(s, p);
                ASSERT_EQ(copy_statement_with_parameters(s, 0), SC_BUILD_OK) << StmtError(s);
                const std::string text = Built(s);
                const ServerLogMark mark(env_.log, conn->be_pid);
                QResultClass *res = DBC_send_query(conn, text.c_str(), nullptr, 0);
                ASSERT_NE(res, nullptr);
                const std::string errors = ChainErrors(res);
                EXPECT_EQ(ChainLength(res), 1) << Printable(text);
                if (ctx.columns == 0) {
                    // A text the server cannot parse is refused before it is logged.
                    EXPECT_NE(errors, "") << Printable(text);
                    EXPECT_LE(mark.Statements(), 1) << Printable(text);
                    EXPECT_EQ(mark.Errors(), 1) << Printable(text);
                } else {
                    EXPECT_EQ(errors, "") << Printable(text);
                    EXPECT_EQ(mark.Statements(), 1) << Printable(text);
                    const QResultClass *r = FirstRows(res);
                    ASSERT_NE(r, nullptr) << Printable(text);
                    EXPECT_EQ(r->num_fields, ctx.columns) << Printable(text);
                    EXPECT_EQ(Printable(Cell(r, 0, ctx.value_column).value_or("<none>")), Printable(value))
                        << Printable(text);
                }
                QR_Destructor(res, false);
                EXPECT_EQ(Value(conn, "select 'still here'"), "still here");
                MY_FreeStmt(s, SQL_DROP);
            }
        }
    }
}

// Statements run through the engine's prepare and execute entry points.
class StatementTextRun : public StatementText {
protected:
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    static std::string CurrentCell(const StatementClass *s, int64_t row, int col) {
        return Cell(SC_get_Curres(s), row, col).value_or("<none>");
    }
};

// A comment that mentions RETURNING ... INTO is no clause: the prepared
// UPDATE runs whole, its WHERE included, with both of its parameters.
TEST_P(StatementTextRun, CommentMentioningReturningIntoIsNoClause) {
    Exec(conn, "drop table if exists pg_temp.goods; create temp table goods (id int, stock int);"
               "insert into goods values (1, 10), (2, 20), (3, 30)");
    conn->stmtOptions.use_server_prepare = 1;
    StatementClass *s = Alloc();
    ASSERT_NE(s, nullptr);
    const std::string sql = "update goods set stock = ? -- returning goods into stock\nwhere id = ?";
    ASSERT_GE(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1), 0) << StmtError(s);
    EXPECT_EQ(s->isdmlwith_retuning_into, 0);
    std::vector<TestParam> p = {Long(0, SQL_INTEGER), Long(2, SQL_INTEGER)};
    Bind(s, p);
    EXPECT_GE(MY_Execute(s, 0), 0) << StmtError(s);
    EXPECT_EQ(Value(conn, "select string_agg(id || ':' || stock, ',' order by id) from goods"), "1:10,2:0,3:30");
    MY_FreeStmt(s, SQL_DROP);
}

// Text lengths count bytes, whatever the client encoding: a text of
// multibyte characters given with its byte length (no terminator after it)
// runs whole; NULs may pad the given length, but a NUL with text after it
// inside that length is refused, never cut there.
TEST_P(StatementTextRun, StatementLengthsAreBytes) {
    const std::string text = "select '\xc3\xa9\xc3\xa9', 'end'";
    std::vector<char> exact(text.begin(), text.end());  // no NUL after it
    for (bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "MY_Prepare" : "MY_ExecDirect");
        StatementClass *s = Alloc();
        ASSERT_NE(s, nullptr);
        const auto *sql = reinterpret_cast<const SQLCHAR *>(exact.data());
        if (prepare) {
            ASSERT_GE(MY_Prepare(s, sql, (SQLINTEGER)exact.size(), 1), 0) << StmtError(s);
            ASSERT_GE(MY_Execute(s, 0), 0) << StmtError(s);
        } else {
            ASSERT_GE(MY_ExecDirect(s, sql, (SQLINTEGER)exact.size(), 0), 0) << StmtError(s);
        }
        EXPECT_EQ(std::string(s->statement), text);
        EXPECT_EQ(CurrentCell(s, 0, 0), "\xc3\xa9\xc3\xa9");
        EXPECT_EQ(CurrentCell(s, 0, 1), "end");
        MY_FreeStmt(s, SQL_DROP);
    }

    std::string padded = "select 1";
    padded.append(8, '\0');
    StatementClass *s = Alloc();
    ASSERT_NE(s, nullptr);
    ASSERT_GE(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(padded.data()), (SQLINTEGER)padded.size(), 0), 0)
        << StmtError(s);
    EXPECT_EQ(CurrentCell(s, 0, 0), "1");
    MY_FreeStmt(s, SQL_DROP);

    Exec(conn, "drop table if exists pg_temp.cut; create temp table cut (id int); insert into cut values (1), (2)");
    const std::string inner("delete from cut\0 where id = 2", 29);
    const ServerLogMark mark(env_.log, conn->be_pid);
    for (bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "MY_Prepare" : "MY_ExecDirect");
        StatementClass *t = Alloc();
        ASSERT_NE(t, nullptr);
        const auto *sql = reinterpret_cast<const SQLCHAR *>(inner.data());
        const RETCODE rc = prepare ? MY_Prepare(t, sql, (SQLINTEGER)inner.size(), 1)
                                   : MY_ExecDirect(t, sql, (SQLINTEGER)inner.size(), 0);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(StmtError(t).find("HY090"), std::string::npos) << StmtError(t);
        MY_FreeStmt(t, SQL_DROP);
    }
    EXPECT_EQ(mark.Statements(), 0);
    EXPECT_EQ(Value(conn, "select count(*) from cut"), "2");
}

// A number value never joins the token written before it: after an
// operator character a sign would make another operator ("%-", "||-", "!=-",
// "^-", "%+"), which the server does not have; after a word the digits would
// lengthen it ("limit2" is an alias, and no row limit). The value stays an
// operand of what the application wrote, as it does after a blank.
TEST_P(StatementTextRun, NumberValueNeverJoinsTheTokenBeforeIt) {
    conn->stmtOptions.use_server_prepare = 0;  // values are written into the text
    struct Case {
        const char *sql;
        const char *value;
        const char *expected;
    } cases[] = {
        {"select 7%?", "-1", "0"},
        {"select 'a'||?", "-1", "a-1"},
        {"select 5!=?", "-1", "t"},
        {"select 2^?", "-1", "0.5"},
        {"select 7%?", "+1", "0"},
        {"select count(*) from (select 1 from generate_series(1, 5) limit?) s", "2", "2"},
    };
    for (const Case &c : cases) {
        for (const bool as_text : {false, true}) {
            SCOPED_TRACE(std::string(c.sql) + " with " + c.value + (as_text ? " (character value)" : " (integer value)"));
            StatementClass *s = Alloc();
            ASSERT_NE(s, nullptr);
            std::vector<TestParam> p = {as_text ? TestParam::Char(c.value, SQL_INTEGER) : Long(atoi(c.value), SQL_INTEGER)};
            Bind(s, p);
            const RETCODE rc = MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(c.sql), SQL_NTS, 0);
            EXPECT_GE(rc, 0) << StmtError(s) << " sent as: " << Built(s);
            if (rc >= 0) {
                EXPECT_EQ(CurrentCell(s, 0, 0), c.expected) << "sent as: " << Built(s);
            }
            MY_FreeStmt(s, SQL_DROP);
        }
    }
}

// "returning" in one statement and "into" in the next are no RETURNING ...
// INTO clause: the next statement keeps its parameter (read as one clause,
// its marker would be left out and "insert into audit select" would store a
// row of defaults).
TEST_P(StatementTextRun, ReturningIntoNeverSpansTwoStatements) {
    conn->stmtOptions.use_server_prepare = 0;
    Exec(conn, "drop table if exists pg_temp.goods; create temp table goods (id int, stock int);"
               "insert into goods values (1, 10);"
               "drop table if exists pg_temp.audit; create temp table audit (note text default 'default')");
    StatementClass *s = Alloc();
    ASSERT_NE(s, nullptr);
    std::vector<TestParam> p = {TestParam::Char("given", SQL_VARCHAR)};
    Bind(s, p);
    const char *sql = "update goods set stock = stock + 1 where id = 1 returning stock; insert into audit select ?";
    EXPECT_GE(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql), SQL_NTS, 0), 0) << StmtError(s);
    EXPECT_EQ(s->isdmlwith_retuning_into, 0);
    MY_FreeStmt(s, SQL_DROP);
    EXPECT_EQ(Value(conn, "select string_agg(note, ',') from audit"), "given");
    EXPECT_EQ(Value(conn, "select stock from goods"), "11");
}

// A negative text length other than SQL_NTS is no length: the call is
// refused (HY090) and nothing is sent; the text is never taken as empty and
// run as an empty statement.
TEST_P(StatementTextRun, NegativeTextLengthIsRefused) {
    Exec(conn, "drop table if exists pg_temp.kept; create temp table kept (id int); insert into kept values (1)");
    const char *sql = "delete from kept";
    const ServerLogMark mark(env_.log, conn->be_pid);
    for (const bool prepare : {false, true}) {
        for (const SQLINTEGER len : {-2, -5, -100}) {
            SCOPED_TRACE(std::string(prepare ? "MY_Prepare" : "MY_ExecDirect") + " length " + std::to_string(len));
            StatementClass *s = Alloc();
            ASSERT_NE(s, nullptr);
            const auto *text = reinterpret_cast<const SQLCHAR *>(sql);
            const RETCODE rc = prepare ? MY_Prepare(s, text, len, 1) : MY_ExecDirect(s, text, len, 0);
            EXPECT_EQ(rc, SQL_ERROR) << "statement kept as '" << (s->statement ? s->statement : "") << "'";
            EXPECT_NE(StmtError(s).find("HY090"), std::string::npos) << StmtError(s);
            MY_FreeStmt(s, SQL_DROP);
        }
    }
    EXPECT_EQ(mark.Statements(), 0);
    EXPECT_EQ(Value(conn, "select count(*) from kept"), "1");
}

// A parameter array run as one EXECUTE text (a value list per row) whose
// second row's value is refused while the text is built: the next execute of
// the statement, a single row, must build and run its own EXECUTE text alone,
// neither taking the rows collected before nor failing for want of them.
TEST_P(StatementTextGolden, AnExecuteTextGivenUpHalfWayLeavesNothingToTheNextExecute) {
    Exec(conn, "deallocate all");
    VersionGuard v(conn, {7, 0, 0});
    const auto extended = conn->connInfo.use_extended_protocol;
    conn->connInfo.use_extended_protocol = 0;
    char values[3][8] = {"1", "x", "5"};
    SQLLEN lens[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    StatementClass *s = NewStatement(conn, "select ?::int4");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_CHAR, SQL_INTEGER, 0, 0, values, sizeof values[0], lens), SQL_SUCCESS);
    ASSERT_EQ(copy_statement_with_parameters(s, 1), SC_BUILD_OK) << StmtError(s);
    Exec(conn, Built(s));
    s->prepared = 1;
    s->options.execute_prepared_stmt = 1;
    SC_get_APDF(s)->paramset_size = 3;
    EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);
    EXPECT_NE(StmtError(s).find("Could not convert"), std::string::npos) << StmtError(s);

    int32_t one = 7;
    SQLLEN len = 4;
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &one, 4, &len), SQL_SUCCESS);
    SC_get_APDF(s)->paramset_size = 1;
    EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtError(s);
    EXPECT_EQ(Built(s), Expand("EXECUTE {plan}(7)", s));
    conn->connInfo.use_extended_protocol = extended;
    s->prepared = 0;  // the plan goes with the session
    MY_FreeStmt(s, SQL_DROP);
}

std::string RouteName(const ::testing::TestParamInfo<Route> &info) {
    return info.param == Route::kStraight ? "Straight" : "Front";
}

INSTANTIATE_TEST_SUITE_P(Routes, StatementTextGolden, ::testing::Values(Route::kStraight, Route::kFront), RouteName);
INSTANTIATE_TEST_SUITE_P(Routes, StatementTextHostile, ::testing::Values(Route::kStraight, Route::kFront), RouteName);
INSTANTIATE_TEST_SUITE_P(Routes, StatementTextRun, ::testing::Values(Route::kStraight, Route::kFront), RouteName);

}  // namespace
