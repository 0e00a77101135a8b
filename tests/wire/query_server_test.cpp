// The simple query exchange against the test server: a million rows of mixed
// types compared with psql's reading of the same query, NULL and empty
// string, a notice among rows, an error at row k, a very long error text,
// and transaction tracking from PostgreSQL's own tags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "statement/qresult.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// Each test sends SQL over a real connection with DBC_send_query, checks the QResultClass it gets
// back (status, SQLSTATE, text, rows) and then frees it with QR_Destructor. The fixture opens the
// connection and fixes the session settings before the test body runs, so the server's text output
// can be compared byte for byte with psql's. Tests that provoke an error finish by running a plain
// query on the same connection, because a badly handled answer may only show in the next exchange.
constexpr char kNullMark[] = "\x01NULL";
// Control characters that the test data does not contain, so psql's output can be split without
// any quoting rules.
constexpr char kFieldSep = '\x1f';
constexpr char kRowSep = '\x1e';
// Psql() passes the same three settings through its environment. Change both together, or dates,
// intervals and accented text will differ in form and the comparison will fail.
constexpr const char *kSessionSettings[] = {"set DateStyle = ISO", "set IntervalStyle = sql_standard",
                                            "set client_encoding = UTF8"};

class QueryServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = DriverConnect(Md5ConnStr());
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with an
        // unusable conn.
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        for (const char *s : kSessionSettings) Exec(s);
    }

    // For statements whose result doesn't matter beyond not being an error. The ASSERT leaves only
    // this helper, so the calling test goes on after a failure.
    void Exec(const char *sql) {
        QResultClass *res = DBC_send_query(conn, sql, nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    void ExpectUsable() {
        QResultClass *res = DBC_send_query(conn, "select 'still here'", nullptr, 0);
        ASSERT_NE(res, nullptr);
        ASSERT_EQ(res->num_total_rows, 1);
        EXPECT_STREQ((const char *)res->backend_tuples[0].value, "still here");
        QR_Destructor(res, false);
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
    // psql's unaligned reading of sql under the same session settings.
    std::string Psql(const std::string &sql) {
        ProcessOptions o;
        o.env["PGPASSWORD"] = env_.password_md5;
        o.env["PGCLIENTENCODING"] = "UTF8";
        o.env["PGOPTIONS"] = "-c DateStyle=ISO -c IntervalStyle=sql_standard";
        o.merge_stderr = false;
        o.timeout_ms = 240000;
        // The output must hold nothing but cells: -X ignores a local psqlrc and -t drops the
        // header and row count, which would otherwise shift the comparison. NULL is printed as
        // kNullMark, the same text Cell() returns for it.
        ProcessResult r = run_process({env_.psql(), "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p",
                                       std::to_string(env_.port), "-U", env_.user_md5, "-d", env_.db,
                                       "-F", std::string(1, kFieldSep), "-R", std::string(1, kRowSep),
                                       "-P", std::string("null=") + kNullMark, "-c", sql},
                                      o);
        EXPECT_TRUE(r.ok()) << r.error << r.output.substr(0, 2000);
        return r.output;
    }

    // Owns the connection; conn is only a borrowed pointer into it.
    Connected k_;
    ConnectionClass *conn = nullptr;
};

// The view points into the result, so it must not be used after QR_Destructor. A null value
// pointer means SQL NULL and becomes kNullMark, while an empty string has a pointer and length 0.
std::string_view Cell(const QResultClass *res, int64_t row, int col) {
    // Cells lie row after row in one array: with 10 columns, row 2 column 4 is element 24.
    const TupleField &f = res->backend_tuples[row * res->num_fields + col];
    if (!f.value) return kNullMark;
    return std::string_view((const char *)f.value, (size_t)f.len);
}

TEST_F(QueryServer, MillionRowsOfMixedTypesMatchPsql) {
    // In the fifth column the first matching branch wins: g = 11 gives NULL, g = 13 an empty
    // string, and g = 143, divisible by both, NULL.
    const std::string sql =
        "select g::bigint, (g % 100000)::int, (g * 1.25)::numeric(12,2), (g / 7.0)::float8,"
        " case when g % 11 = 0 then null when g % 13 = 0 then '' else 'text ' || g || ' é€' end,"
        " ('v' || (g % 1000))::varchar(20), date '2000-01-01' + (g % 3000),"
        " timestamp '2001-02-03 04:05:06.5' + g * interval '1 second', g % 2 = 0,"
        " make_interval(0, g % 3, 0, g % 5, g % 24, g % 60, (g % 1000) / 1000.0)"
        " from generate_series(1, 1000000) g";
    std::string expected = Psql(sql);
    // psql ends its output with one newline, which would otherwise count as part of the last cell.
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->status, OBRES_FIELDS_OK) << (res->message ? res->message : "");
    ASSERT_EQ(res->num_total_rows, 1000000);
    ASSERT_EQ(res->num_fields, 10);
    EXPECT_STREQ(res->command, "SELECT 1000000");

    size_t pos = 0;
    int64_t nulls = 0, empties = 0;
    for (int64_t row = 0; row < res->num_total_rows; row++) {
        for (int col = 0; col < res->num_fields; col++) {
            const char sep = col + 1 < res->num_fields ? kFieldSep : kRowSep;
            size_t end = expected.find(sep, pos);
            // No row separator follows the final row, so its last cell runs to the end of the
            // text. A missing field separator is still a failure.
            if (end == std::string::npos && sep == kRowSep) end = expected.size();
            ASSERT_NE(end, std::string::npos) << "psql output ends at row " << row;
            const std::string_view want(expected.data() + pos, end - pos);
            const std::string_view got = Cell(res, row, col);
            // Fatal on purpose: one lost separator would otherwise report millions of mismatches.
            ASSERT_EQ(got, want) << "row " << row << " column " << col;
            if (col == 4) {
                nulls += res->backend_tuples[row * 10 + 4].value == nullptr;
                empties += got.empty();
            }
            pos = end + 1;
        }
    }
    // The last cell leaves pos one past the end; a smaller value means psql returned more rows
    // than the driver.
    EXPECT_GE(pos, expected.size());
    // NULL and empty string arrive apart: every 11th row NULL, every 13th (not 11th) empty.
    EXPECT_EQ(nulls, 1000000 / 11);
    // 76923 multiples of 13 less the 6993 that are also multiples of 11 leaves 69930.
    EXPECT_EQ(empties, 1000000 / 13 - 1000000 / 143);
    QR_Destructor(res, false);
}

TEST_F(QueryServer, NoticeAmongRowsKeepsEveryRow) {
    // A function in pg_temp belongs to this session and goes away with it, but must be called by
    // its qualified name.
    Exec("create or replace function pg_temp.noisy(i int) returns int language plpgsql as $$"
         " begin if i = 3 then raise notice 'row %', i; end if; return i; end $$");
    QResultClass *res = DBC_send_query(conn, "select pg_temp.noisy(g) from generate_series(1, 5) g",
                                       nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FIELDS_OK);
    EXPECT_STREQ(res->notice, "row 3");
    EXPECT_STREQ(res->sqlstate, "00000");
    ASSERT_EQ(res->num_total_rows, 5);
    // The last row came after the notice raised at row 3, so reading went on past it.
    EXPECT_EQ(Cell(res, 4, 0), "5");
    QR_Destructor(res, false);
}

TEST_F(QueryServer, ErrorAtRowKLeavesTheConnectionUsable) {
    QResultClass *res = DBC_send_query(conn, "select 10 / (g - 5) from generate_series(1, 9) g",
                                       nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    EXPECT_TRUE(res->aborted);
    EXPECT_STREQ(res->sqlstate, "22012");
    EXPECT_STREQ(res->message, "division by zero");
    // g = 1 to 4 give -2, -3, -5 and -10 before g = 5 divides by zero; the rows already received
    // stay in the failed result.
    EXPECT_EQ(res->num_total_rows, 4);
    EXPECT_EQ(Cell(res, 3, 0), "-10");
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(QueryServer, TenThousandCharacterErrorLeavesTheConnectionUsable) {
    QResultClass *res = DBC_send_query(
        conn, "do $$ begin raise exception '%', repeat('x', 10000) using errcode = 'P0001'; end $$",
        nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    EXPECT_STREQ(res->sqlstate, "P0001");
    ASSERT_NE(res->message, nullptr);
    // The kept text is exactly QR_MAX_TEXT long, and strlen finding that length also shows it is
    // terminated there.
    EXPECT_EQ(strlen(res->message), (size_t)QR_MAX_TEXT);
    EXPECT_EQ(std::string(res->message, 100), std::string(100, 'x'));
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(QueryServer, TransactionStateFollowsPostgresqlTags) {
    // Starts from a known state, so the change seen next comes from the BEGIN.
    conn->transact_status = CONN_IN_AUTOCOMMIT;
    Exec("BEGIN");
    EXPECT_TRUE(CC_is_in_trans(conn));
    Exec("SAVEPOINT a");
    QResultClass *res = DBC_send_query(conn, "select 1 / 0", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    QR_Destructor(res, false);
    // PostgreSQL answers this with the tag ROLLBACK; the transaction stays.
    res = DBC_send_query(conn, "ROLLBACK TO SAVEPOINT a", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(res->command, "ROLLBACK");
    EXPECT_EQ(res->status, OBRES_COMMAND_OK);
    QR_Destructor(res, false);
    // Taking the tag ROLLBACK alone as the end of the transaction would fail here.
    EXPECT_TRUE(CC_is_in_trans(conn));
    Exec("select 1");
    Exec("COMMIT");
    EXPECT_FALSE(CC_is_in_trans(conn));

    // A COMMIT of a failed transaction is answered ROLLBACK: not a success.
    Exec("BEGIN");
    res = DBC_send_query(conn, "select 1 / 0", nullptr, 0);
    QR_Destructor(res, false);
    // Removes the failed select's error, so the diagnostic checked at the end has to come from the
    // COMMIT.
    DBC_clear_error(conn);
    res = DBC_send_query(conn, "COMMIT", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    // The server sends no error for this COMMIT, only the ROLLBACK tag, so the SQLSTATE and
    // message are the driver's own.
    EXPECT_STREQ(res->sqlstate, "25S03");
    EXPECT_STREQ(res->message, "transaction is rolled back");
    QR_Destructor(res, false);
    EXPECT_FALSE(CC_is_in_trans(conn));
    EXPECT_EQ(LastDiag(conn).message, "transaction is rolled back");
    ExpectUsable();
}

}  // namespace

namespace {

// standard_conforming_strings decides how statement text treats backslashes;
// the connection follows every report of it, at start-up and after a SET.
TEST_F(QueryServer, StandardConformingStringsFollowsTheServer) {
    // Nothing in the fixture sets this parameter, so the value comes from the server's start-up
    // report.
    EXPECT_EQ(conn->std_strings_reported, 1);
    EXPECT_EQ(conn->std_strings, 1);
    Exec("set standard_conforming_strings = off");
    // The server reports the new value within its answer to the SET, so the field is already
    // current when Exec returns.
    EXPECT_EQ(conn->std_strings, 0);
    Exec("set standard_conforming_strings = on");
    EXPECT_EQ(conn->std_strings, 1);
    ExpectUsable();
}

}  // namespace
