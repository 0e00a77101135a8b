// Preparing and executing statements against the test server, straight to
// PostgreSQL (taken for a 3.1.0 server) and through the front as V8R6:
// parameters in text and bind builds with the messages each sends, parameter
// arrays and their status cells, two threads on one connection, cancel, the
// reconnect of UseHA, automatic BEGIN and statement savepoints, commit and
// rollback, and the native SQL text.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/assemble.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/dataexec.h"
#include "statement/descriptor.h"
#include "statement/execute.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

enum class Road { Direct, Front };
void PrintTo(Road r, std::ostream *os) { *os << (r == Road::Direct ? "Direct" : "Front"); }
enum class Build { Text, Bind };

// The message types a session sent, in order, from the front's record.
std::string FrontRecordTypes(int32_t pid) {
    const std::regex type_re("\"from\":\"client\",\"type\":\"(.)\"");
    std::string types;
    for (const std::string &line : FrontRecordLines(pid)) {
        std::smatch m;
        if (std::regex_search(line, m, type_re)) types += m[1].str();
    }
    return types;
}

// The body (hex) of the last message of a type a session sent, from the
// front's record; "" when there is none.
std::string FrontRecordLastBody(int32_t pid, char type) {
    const std::regex body_re(std::string("\"from\":\"client\",\"type\":\"") + type +
                             "\",\"len\":[0-9]+,\"hex\":\"([0-9a-f]*)\"");
    std::string body;
    for (const std::string &line : FrontRecordLines(pid)) {
        std::smatch m;
        if (std::regex_search(line, m, body_re)) body = m[1].str();
    }
    return body;
}

// A transport around the socket's own that counts the writes (one per
// flush of a small batch) and may run a callback before a read.
struct Spy {
    static inline const SOCK_Transport *inner = nullptr;
    static inline std::atomic<int> sends{0};
    static inline std::function<void()> before_recv;

    static int32_t recv(SocketClass *s, void *buf, int32_t len, SOCK_IoStatus *st) {
        if (before_recv) {
            auto f = std::move(before_recv);
            before_recv = nullptr;
            f();
        }
        return inner->recv(s, buf, len, st);
    }
    static int32_t send(SocketClass *s, const void *buf, int32_t len, SOCK_IoStatus *st) {
        sends++;
        return inner->send(s, buf, len, st);
    }
    static void close(SocketClass *s) { inner->close(s); }
    static inline const SOCK_Transport transport{"spy", &Spy::recv, &Spy::send, &Spy::close};

    static void Install(ConnectionClass *c) {
        inner = c->sock->transport;
        c->sock->transport = &transport;
        sends = 0;
    }
    static void Remove(ConnectionClass *c) {
        if (c->sock && c->sock->transport == &transport) c->sock->transport = inner;
        before_recv = nullptr;
    }
};

class ExecuteServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = Open("");
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        ASSERT_EQ(conn->ob_version_major, Front() ? 8 : 3);
        table = "exec_t" + std::to_string(conn->be_pid);
    }
    void TearDown() override {
        if (conn && conn->sock) Spy::Remove(conn);
        if (!table.empty()) {
            Connected k = Open("");
            if (k.rc == SQL_SUCCESS) Exec(k.conn.get(), "drop table if exists " + table);
        }
    }
    bool Front() const { return GetParam() == Road::Front; }
    std::string ConnStr(const std::string &extra) const {
        int port = env_.port;
        if (Front()) port = SharedFrontPort();
        return "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
               ";Server=127.0.0.1;Port=" + std::to_string(port) + extra;
    }
    Connected Open(const std::string &extra) {
        if (Front() && SharedFrontPort() == 0) {
            ADD_FAILURE() << "the front is not running";
            return {};
        }
        Connected k = DriverConnect(ConnStr(extra));
        if (k.conn) CopySettingsToStatementOptions(k.conn.get());
        return k;
    }
    // The connect's copy of the prepare and cursor settings into the
    // connection's statement defaults.
    static void CopySettingsToStatementOptions(ConnectionClass *c) {
        c->stmtOptions.use_server_prepare = c->connInfo.use_server_side_prepare > 0;
        c->stmtOptions.execute_prepared_stmt = c->connInfo.execute_prepared_stmt > 0;
        c->stmtOptions.use_server_cursor = c->connInfo.use_declarefetch > 0;
    }
    static StatementClass *Alloc(ConnectionClass *c) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    static void Exec(ConnectionClass *c, const std::string &sql) { XalAdminRun(c, sql); }
    // The rows of a query on a fresh connection, "a|b" per row, joined by ";"
    // (a failed query shows as "<error> " and its message).
    std::string Rows(const std::string &sql) {
        Connected k = Open("");
        return k.conn ? XalAdminRows(k.conn.get(), sql) : "<no connection>";
    }
    static RETCODE Direct(StatementClass *s, const std::string &sql) {
        return MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
    }
    static RETCODE Prepare(StatementClass *s, const std::string &sql) {
        return MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1);
    }
    static Diag StmtDiag(StatementClass *s) {
        Diag d;
        int32_t n = 0;
        char *m = nullptr, *st = nullptr;
        if (STMT_get_error(s, &n, &m, &st, 0)) {
            d.number = n;
            d.message = m ? m : "";
            d.sqlstate = st ? st : "";
        }
        return d;
    }
    static std::string Tag(StatementClass *s) {
        const QResultClass *r = SC_get_Result(s);
        return r && r->command ? r->command : "";
    }
    static std::string Cell(StatementClass *s, int row, int col) {
        const QResultClass *r = SC_get_Curres(s);
        if (!r || row >= r->num_total_rows || col >= r->num_fields) return "<none>";
        const void *v = r->backend_tuples[row * r->num_fields + col].value;
        return v ? static_cast<const char *>(v) : "NULL";
    }
    StatementLog Mark() const { return StatementLog(env_.log, conn->be_pid); }

    Connected k_;
    ConnectionClass *conn = nullptr;
    std::string table;
};

std::string RoadName(const ::testing::TestParamInfo<Road> &i) {
    return i.param == Road::Direct ? "Direct" : "Front";
}

// ---------------------------------------------------------------------------
// Parameters of several types, in both builds, with what each build sends.

struct Typed {
    SQLSMALLINT ctype, sqltype;
    std::vector<char> buf;
    SQLLEN len;
};

class ExecuteBuilds : public ExecuteServer {};

TEST_P(ExecuteBuilds, ParametersOfSeveralTypesInBothBuilds) {
    for (Build build : {Build::Text, Build::Bind}) {
        SCOPED_TRACE(build == Build::Text ? "text build" : "bind build");
        Connected k = Open(build == Build::Text ? ";UseServerSidePrepare=0" : "");
        ASSERT_EQ(k.rc, SQL_SUCCESS);
        ConnectionClass *c = k.conn.get();
        const std::string t = table + (build == Build::Text ? "_text" : "_bind");
        Exec(c, "create table " + t + " (i int, v varchar(40), n numeric(12,2), d date, f float8)");

        StatementClass *s = Alloc(c);
        Spy::Install(c);
        ASSERT_EQ(Prepare(s, "insert into " + t + " values (?, ?, ?, ?, ?)"), SQL_SUCCESS) << StmtDiag(s).message;
        const int prepare_sends = Spy::sends;

        int32_t i = 42;
        SQLLEN i_len = sizeof i;
        char v[41] = "it's \\ a \"text\"";
        SQLLEN v_len = SQL_NTS;
        char n[] = "1234.56";
        SQLLEN n_len = SQL_NTS;
        TestDate d{2024, 2, 29};
        SQLLEN d_len = sizeof d;
        double f = -0.5;
        SQLLEN f_len = sizeof f;
        ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &i, 0, &i_len), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(s, 2, 1, SQL_C_CHAR, SQL_VARCHAR, 40, 0, v, sizeof v, &v_len), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(s, 3, 1, SQL_C_CHAR, SQL_NUMERIC, 12, 2, n, sizeof n, &n_len), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(s, 4, 1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, &d, 0, &d_len), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(s, 5, 1, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f, 0, &f_len), SQL_SUCCESS);

        Spy::sends = 0;
        ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        const int first_sends = Spy::sends;
        i = 43;
        v_len = SQL_NULL_DATA;
        Spy::sends = 0;
        ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        EXPECT_EQ(Spy::sends, first_sends);
        Spy::Remove(c);

        EXPECT_EQ(Rows("select i, v, n, d, f from " + t + " order by i"),
                  "42|it's \\ a \"text\"|1234.56|2024-02-29|-0.5;43|NULL|1234.56|2024-02-29|-0.5");
        // The library takes the straight server for 3.1.0, below the
        // server-side prepare over the extended protocol: text build there.
        if (build == Build::Bind && Front()) {
            // Parse, Describe and Sync in one flush; each execution one more.
            EXPECT_EQ(prepare_sends, 1);
            EXPECT_EQ(first_sends, 1);
            EXPECT_TRUE(s->prepared);
            const std::string types = FrontRecordTypes(c->be_pid);
            EXPECT_NE(types.find("PDSBDECSBDECS"), std::string::npos) << types;
            EXPECT_EQ(Tag(s), "EXECUTE INSERT 0 1");
        } else {
            EXPECT_EQ(prepare_sends, 0);
            EXPECT_EQ(first_sends, 1);
            EXPECT_FALSE(s->prepared);
            if (Front()) {
                const std::string types = FrontRecordTypes(c->be_pid);
                EXPECT_EQ(types.find('P'), std::string::npos) << types;
                EXPECT_EQ(types.substr(types.size() - 2), "QQ") << types;
            }
        }
        // A second prepare of the same statement replaces its plan.
        ASSERT_EQ(Prepare(s, "select count(*) from " + t + " where i > ?"), SQL_SUCCESS) << StmtDiag(s).message;
        i = 42;
        ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &i, 0, &i_len), SQL_SUCCESS);
        ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        EXPECT_EQ(Cell(s, 0, 0), "1");
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        Exec(c, "drop table " + t);
    }
}

// Values that would end a literal or start a comment in a text build travel
// as bind values unchanged (through the front) or as safe literals (straight,
// where the library uses text builds), and each execution runs one statement.
TEST_P(ExecuteBuilds, HostileValuesRoundTripInBindBuilds) {
    static const char *const values[] = {
        "it's", "''", "x'); select 'pwned'; --", "a\\b", "tail\\", "\\'", "x\\'; select 'pwned'; --",
        "line1\r\nline2\r\n", "a -- b ' c", "a /* b ' */ c", "*/ x '", "$$ ' $$", "? {fn UCASE('x')} ?",
        "E'\\''"};
    for (SQLSMALLINT sqltype : {SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WVARCHAR}) {
        SCOPED_TRACE("SQL type " + std::to_string(sqltype));
        // The old servers' catalogue sends long character values to CLOB
        // columns only; that refusal is the statement builder's concern.
        if (sqltype == SQL_LONGVARCHAR && !Front()) continue;
        StatementClass *s = Alloc(conn);
        ASSERT_EQ(Prepare(s, "select ?::text, 'end'"), SQL_SUCCESS) << StmtDiag(s).message;
        char buf[128];
        SQLLEN len = SQL_NTS;
        ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_CHAR, sqltype, 100, 0, buf, sizeof buf, &len), SQL_SUCCESS);
        for (const char *v : values) {
            SCOPED_TRACE(v);
            snprintf(buf, sizeof buf, "%s", v);
            const StatementLog mark = Mark();
            ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
            EXPECT_EQ(Cell(s, 0, 0), v);
            EXPECT_EQ(Cell(s, 0, 1), "end");
            if (!Front()) {
                EXPECT_EQ(mark.Statements().size(), 1u);
            }
        }
        if (Front()) {
            EXPECT_TRUE(s->prepared);
        }
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    }
}

// Three parameter rows, the middle one ignored: rows 0 and 2 run and the
// middle status cell stays "unused".
TEST_P(ExecuteBuilds, ParameterArrayWithAnIgnoredRow) {
    Exec(conn, "create table " + table + " (i int)");
    StatementClass *s = Alloc(conn);
    ASSERT_EQ(Prepare(s, "insert into " + table + " values (?)"), SQL_SUCCESS) << StmtDiag(s).message;
    int32_t values[3] = {1, 2, 3};
    SQLLEN lens[3] = {4, 4, 4};
    uint16_t ops[3] = {0, 1, 0};
    uint16_t status[3] = {99, 99, 99};
    uint32_t processed = 99;
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, values, 0, lens), SQL_SUCCESS);
    SC_get_APDF(s)->paramset_size = 3;
    SC_get_APDF(s)->param_operation_ptr = ops;
    SC_get_IPDF(s)->param_status_ptr = status;
    SC_get_IPDF(s)->param_processed_ptr = &processed;

    EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 7);
    EXPECT_EQ(status[2], 0);
    EXPECT_EQ(processed, 2u);
    EXPECT_EQ(s->exec_current_row, -1);
    EXPECT_EQ(Rows("select i from " + table + " order by i"), "1;3");

    // A failing row is marked as an error and ends the array.
    Exec(conn, "alter table " + table + " add constraint pos check (i > 0)");
    values[0] = -1;
    ops[1] = 0;
    EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);
    EXPECT_EQ(status[0], 5);
    EXPECT_EQ(status[1], 7);
    EXPECT_EQ(StmtDiag(s).sqlstate, "23000");  // the interface form of 23514
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// Numbers, intervals and dates arrive as the values the application bound:
// floating values to their last digit (and the values without digits),
// integers and floating values of another width than the column's, interval
// fractions and dates before year 1; a date fetched back is found again.
TEST_P(ExecuteBuilds, ValuesArriveExactlyInBothBuilds) {
    for (Build build : {Build::Text, Build::Bind}) {
        SCOPED_TRACE(build == Build::Text ? "text build" : "bind build");
        Connected k = Open(build == Build::Text ? ";UseServerSidePrepare=0" : "");
        ASSERT_EQ(k.rc, SQL_SUCCESS);
        ConnectionClass *c = k.conn.get();
        const std::string t = table + (build == Build::Text ? "_vtext" : "_vbind");
        Exec(c, "create table " + t +
                    " (id int, f float8, r real, b bigint, s smallint, fr float8, rd real, iv interval, d date, "
                    "ts timestamp)");
        StatementClass *st = Alloc(c);
        ASSERT_EQ(Prepare(st, "insert into " + t + " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), SQL_SUCCESS)
            << StmtDiag(st).message;

        int32_t id = 0, b = 0, sm = 0;
        double f = 0, rd = 0;
        float r = 0, fr = 0;
        SQL_INTERVAL_STRUCT iv{};
        iv.interval_type = SQL_IS_DAY_TO_SECOND;
        TestDate d{-44, 3, 15};
        TestTimestamp ts{-44, 3, 15, 10, 0, 0, 500000000};
        SQLLEN fixed[10];
        for (SQLLEN &l : fixed) l = 0;
        ASSERT_EQ(MY_BindParameter(st, 1, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &fixed[0]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 2, 1, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &f, 0, &fixed[1]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 3, 1, SQL_C_FLOAT, SQL_REAL, 0, 0, &r, 0, &fixed[2]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 4, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &fixed[3]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 5, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &sm, 0, &fixed[4]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 6, 1, SQL_C_FLOAT, SQL_REAL, 0, 0, &fr, 0, &fixed[5]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 7, 1, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &rd, 0, &fixed[6]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 8, 1, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 0, 0, &iv, 0,
                                   &fixed[7]),
                  SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 9, 1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, &d, 0, &fixed[8]), SQL_SUCCESS);
        ASSERT_EQ(MY_BindParameter(st, 10, 1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 0, 0, &ts, 0, &fixed[9]),
                  SQL_SUCCESS);

        struct Row {
            double f;
            float r;
            int32_t b, sm;
            float fr;
            double rd;
            uint32_t fraction;
        };
        const Row rows[] = {
            {0.1 + 0.2, 1.0000001f, 42, -5, 1.5f, 2.25, 5000},
            {123456789012345678.0, HUGE_VALF, 2147483647, 32767, 0.375f, 0.1, 500000000},
            {std::nan(""), -HUGE_VALF, -2147483647 - 1, -32768, -HUGE_VALF, -1e-3, 50000000},
            {-HUGE_VAL, std::nanf(""), 0, 0, 16777216.0f, 1e30, 0},
        };
        for (const Row &row : rows) {
            id++;
            f = row.f;
            r = row.r;
            b = row.b;
            sm = row.sm;
            fr = row.fr;
            rd = row.rd;
            iv.intval.day_second = {0, 0, 0, 1, row.fraction};
            ASSERT_EQ(MY_Execute(st, 0), SQL_SUCCESS) << "row " << id << ": " << StmtDiag(st).message;
        }
        EXPECT_EQ(Rows("select f, r, b, s, fr, rd from " + t + " order by id"),
                  "0.30000000000000004|1.0000001|42|-5|1.5|2.25;"
                  "1.2345678901234568e+17|Infinity|2147483647|32767|0.375|0.1;"
                  "NaN|-Infinity|-2147483648|-32768|-Infinity|-0.001;"
                  "-Infinity|NaN|0|0|16777216|1e+30");
        EXPECT_EQ(Rows("select extract(epoch from iv), d, ts from " + t + " order by id"),
                  "1.000005|0044-03-15 BC|0044-03-15 10:00:00.5 BC;1.500000|0044-03-15 BC|0044-03-15 10:00:00.5 BC;"
                  "1.050000|0044-03-15 BC|0044-03-15 10:00:00.5 BC;1.000000|0044-03-15 BC|0044-03-15 10:00:00.5 BC");

        // The date as fetched finds its rows again.
        StatementClass *q = Alloc(c);
        ASSERT_EQ(Direct(q, "select d from " + t + " where id = 1"), SQL_SUCCESS) << StmtDiag(q).message;
        ASSERT_EQ(MY_Fetch(q), SQL_SUCCESS) << StmtDiag(q).message;
        TestDate fetched{};
        SQLLEN ind = 0;
        ASSERT_EQ(MY_GetData(q, 1, SQL_C_TYPE_DATE, &fetched, sizeof fetched, &ind), SQL_SUCCESS)
            << StmtDiag(q).message;
        EXPECT_EQ(fetched.year, -44);
        MY_FreeStmt(q, SQL_CLOSE);
        ASSERT_EQ(Prepare(q, "select count(*) from " + t + " where d = ?"), SQL_SUCCESS) << StmtDiag(q).message;
        SQLLEN dlen = sizeof fetched;
        ASSERT_EQ(MY_BindParameter(q, 1, 1, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, &fetched, 0, &dlen), SQL_SUCCESS);
        ASSERT_EQ(MY_Execute(q, 0), SQL_SUCCESS) << StmtDiag(q).message;
        EXPECT_EQ(Cell(q, 0, 0), "4");
        EXPECT_EQ(MY_FreeStmt(q, SQL_DROP), SQL_SUCCESS);
        EXPECT_EQ(MY_FreeStmt(st, SQL_DROP), SQL_SUCCESS);
        Exec(c, "drop table " + t);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ExecuteBuilds, ::testing::Values(Road::Direct, Road::Front), RoadName);

// ---------------------------------------------------------------------------
// Row counts, command tags and the result value.

TEST_P(ExecuteServer, RowCountsAndTheirResults) {
    Exec(conn, "create table " + table + " (i int)");
    Exec(conn, "insert into " + table + " values (1), (2), (3)");
    StatementClass *s = Alloc(conn);
    // Prepared on the server: through the front the tag reads "EXECUTE UPDATE 3".
    ASSERT_EQ(Prepare(s, "update " + table + " set i = i + 10"), SQL_SUCCESS);
    EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS);
    EXPECT_EQ(Tag(s), Front() ? "EXECUTE UPDATE 3" : "UPDATE 3");
    EXPECT_EQ(SC_get_Result(s)->recent_processed_row_count, 3);

    // No row changed: "no data", unless the environment keeps ODBC 2 ways.
    EXPECT_EQ(Direct(s, "update " + table + " set i = 0 where i < 0"), SQL_NO_DATA);
    EnvironmentClass env{};
    env.flag = 1;
    conn->henv = &env;
    EXPECT_EQ(Direct(s, "update " + table + " set i = 0 where i < 0"), SQL_SUCCESS);
    conn->henv = nullptr;

    // More than one row changed under a unique-row cursor simulation.
    s->options.simulate_cursor = s->options_orig.simulate_cursor = 2;
    EXPECT_EQ(Direct(s, "update " + table + " set i = i + 1"), SQL_ERROR);
    EXPECT_EQ(StmtDiag(s).sqlstate, "01001");
    s->options.simulate_cursor = s->options_orig.simulate_cursor = 0;

    // A server error keeps its SQLSTATE.
    EXPECT_EQ(Direct(s, "select 1/0"), SQL_ERROR);
    EXPECT_EQ(StmtDiag(s).sqlstate, "22012");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// One connection, two threads.

TEST_P(ExecuteServer, SecondThreadWaitsForTheFirstExchange) {
    StatementClass *a = Alloc(conn);
    StatementClass *b = Alloc(conn);
    const StatementLog mark = Mark();
    std::atomic<RETCODE> ra{-9};
    std::thread t([&] { ra = Direct(a, "select 'first', pg_sleep(0.3)"); });
    // The first exchange holds the connection once its statement is the
    // connection's running one (asked under the connection's cancel lock).
    while (DBC_running_statement(conn) != a && ra == -9) std::this_thread::yield();
    const RETCODE rb = Direct(b, "select 'second'");
    t.join();
    EXPECT_EQ(ra, SQL_SUCCESS) << StmtDiag(a).message;
    EXPECT_EQ(rb, SQL_SUCCESS) << StmtDiag(b).message;
    EXPECT_EQ(Cell(a, 0, 0), "first");
    EXPECT_EQ(Cell(b, 0, 0), "second");
    const std::vector<std::string> sent = mark.Statements();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("first"), std::string::npos);
    EXPECT_NE(sent[1].find("second"), std::string::npos);
    EXPECT_EQ(MY_FreeStmt(a, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(b, SQL_DROP), SQL_SUCCESS);
}

// An execution started from inside another one's exchange (same thread) is
// refused at once, and the first completes.
TEST_P(ExecuteServer, ReentrantExecutionIsRefused) {
    StatementClass *a = Alloc(conn);
    StatementClass *b = Alloc(conn);
    RETCODE inner = -9;
    Diag inner_diag;
    Spy::Install(conn);
    Spy::before_recv = [&] {
        inner = Direct(b, "select 2");
        inner_diag = StmtDiag(b);
    };
    EXPECT_EQ(Direct(a, "select 1"), SQL_SUCCESS) << StmtDiag(a).message;
    Spy::Remove(conn);
    EXPECT_EQ(inner, SQL_ERROR);
    EXPECT_EQ(inner_diag.number, 3);
    EXPECT_NE(inner_diag.message.find("Connection is already in use."), std::string::npos) << inner_diag.message;
    EXPECT_EQ(Cell(a, 0, 0), "1");
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    EXPECT_EQ(Direct(b, "select 2"), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(a, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(b, SQL_DROP), SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Cancel and reconnect.

TEST_P(ExecuteServer, CancelFromAnotherThreadStopsARunningStatement) {
    StatementClass *s = Alloc(conn);
    Connected watch = Open("");
    ASSERT_EQ(watch.rc, SQL_SUCCESS);
    std::atomic<RETCODE> r{-9};
    std::thread t([&] { r = Direct(s, "select pg_sleep(60)"); });
    const std::string active = "select count(*) from pg_stat_activity where pid = " + std::to_string(conn->be_pid) +
                               " and state = 'active' and query like '%pg_sleep(60)%'";
    bool running = false;
    for (int i = 0; i < 3000 && !running; i++) {
        QResultClass *res = DBC_send_query(watch.conn.get(), active.c_str(), nullptr, 0);
        running = res && res->num_total_rows == 1 && res->backend_tuples[0].value &&
                  strcmp(static_cast<const char *>(res->backend_tuples[0].value), "1") == 0;
        QR_Destructor(res, false);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(running);
    EXPECT_EQ(MY_Cancel(s), SQL_SUCCESS);
    t.join();
    EXPECT_EQ(r, SQL_ERROR);
    EXPECT_EQ(StmtDiag(s).sqlstate, "57014");
    // The connection stays usable. The server signals a cancelled backend
    // twice (the process and its group), and a late second signal may still
    // cancel the next statement: that one failure is the server's.
    RETCODE again = Direct(s, "select 5");
    if (again == SQL_ERROR && StmtDiag(s).sqlstate == "57014") again = Direct(s, "select 5");
    EXPECT_EQ(again, SQL_SUCCESS) << StmtDiag(s).message;
    EXPECT_EQ(Cell(s, 0, 0), "5");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A second thread cancels the statement over and over while the first
// executes and fetches it: every execution either completes or is cancelled
// by the server (57014); no cancel closes or recycles what the executing
// thread is still using.
TEST_P(ExecuteServer, CancelFromAnotherThreadLeavesTheExecutionItsStatement) {
    StatementClass *s = Alloc(conn);
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done.load()) MY_Cancel(s);
    });
    int completed = 0;
    for (int i = 0; i < kRounds; i++) {
        const RETCODE rc = Direct(s, "select " + std::to_string(i) + ", repeat('x', 200)");
        if (rc == SQL_SUCCESS && MY_Fetch(s) == SQL_SUCCESS) completed++;
    }
    done = true;
    canceller.join();
    EXPECT_GT(completed, 0);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// Cancel outside an execution closes the statement; inside a
// data-at-execution sequence it abandons the sequence.
TEST_P(ExecuteServer, CancelWhileIdle) {
    StatementClass *s = Alloc(conn);
    ASSERT_EQ(Direct(s, "select 1"), SQL_SUCCESS);
    EXPECT_EQ(MY_Cancel(s), SQL_SUCCESS);
    EXPECT_EQ(SC_get_Result(s), nullptr);
    EXPECT_EQ(s->status, STMT_READY);
    s->data_at_exec = 1;
    s->current_exec_param = 0;
    s->put_data = 1;
    s->exec_current_row = 2;
    EXPECT_EQ(MY_Cancel(s), SQL_SUCCESS);
    EXPECT_EQ(s->exec_current_row, -1);
    EXPECT_EQ(s->data_at_exec, -1);
    EXPECT_EQ(s->current_exec_param, -1);
    EXPECT_EQ(s->put_data, 0);
    EXPECT_EQ(MY_Cancel(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A session ended by the server: the call that finds out fails; with UseHA
// the next one connects again (success with information, which a record
// states), without it the next one fails at once.
TEST_P(ExecuteServer, ReconnectAfterTheSessionWasTerminated) {
    for (bool ha : {true, false}) {
        SCOPED_TRACE(ha ? "UseHA=1" : "UseHA=0");
        Connected k = Open(ha ? ";UseHA=1" : "");
        ASSERT_EQ(k.rc, SQL_SUCCESS);
        ConnectionClass *c = k.conn.get();
        StatementClass *s = Alloc(c);
        ASSERT_EQ(Prepare(s, "select 7"), SQL_SUCCESS);
        const int32_t old_pid = c->be_pid;
        Exec(conn, "select pg_terminate_backend(" + std::to_string(old_pid) + ")");
        for (int i = 0; i < 500; i++) {
            if (Rows("select count(*) from pg_stat_activity where pid = " + std::to_string(old_pid)) == "0") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);
        EXPECT_EQ(c->sock, nullptr);
        if (ha) {
            EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS_WITH_INFO) << StmtDiag(s).message;
            // The information is a record of its own that says what happened.
            EXPECT_EQ(StmtDiag(s).sqlstate, "01000");
            EXPECT_NE(StmtDiag(s).message.find("made again"), std::string::npos) << StmtDiag(s).message;
            EXPECT_NE(c->be_pid, old_pid);
            EXPECT_EQ(Cell(s, 0, 0), "7");
            EXPECT_EQ(Direct(s, "select 8"), SQL_SUCCESS) << StmtDiag(s).message;
        } else {
            EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);
            EXPECT_EQ(StmtDiag(s).sqlstate, "08S01");
            EXPECT_EQ(Prepare(s, "select 7"), SQL_ERROR);
            EXPECT_NE(StmtDiag(s).message.find("Not connected to OmbrixDB"), std::string::npos);
        }
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    }
}

// ---------------------------------------------------------------------------
// Transactions.

// Outside autocommit BEGIN goes out once, before the first statement.
TEST_P(ExecuteServer, BeginIsSentOnce) {
    Exec(conn, "create table " + table + " (i int)");
    conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
    StatementClass *s = Alloc(conn);
    const StatementLog mark = Mark();
    ASSERT_EQ(Prepare(s, "insert into " + table + " values (?)"), SQL_SUCCESS);
    int32_t v = 1;
    SQLLEN len = 4;
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len), SQL_SUCCESS);
    for (v = 1; v <= 3; v++) EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
    EXPECT_EQ(Direct(s, "select count(*) from " + table), SQL_SUCCESS);
    EXPECT_EQ(Cell(s, 0, 0), "3");
    EXPECT_TRUE(CC_is_in_trans(conn));
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
    EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS);
    EXPECT_FALSE(CC_is_in_trans(conn));
    EXPECT_EQ(mark.CountStarting("BEGIN"), 1);
    EXPECT_EQ(mark.CountStarting("COMMIT"), 1);
    EXPECT_EQ(Rows("select count(*) from " + table), "3");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A held forward cursor counts as declared in the transaction its DECLARE
// ran in, not the one open when its text was built: another thread's commit
// in between ends that transaction, the DECLARE begins the next, and its
// rollback drops the cursor. The engine then forgets the name, so a read
// says the cursor is closed, and the statement's free sends no close that
// would abort the transaction after it.
TEST_P(ExecuteServer, ThreadCommitBetweenBuildAndDeclareLeavesTheCursorToTheDeclaresTransaction) {
    constexpr SQLUSMALLINT kCommit = 0, kRollback = 1;
    Exec(conn, "create table " + table + " (i int)");
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    conn->connInfo.drivers.fetch_max = 2;
    StatementClass *other = Alloc(conn);
    StatementClass *reader = Alloc(conn);
    ASSERT_EQ(Direct(other, "select 1"), SQL_SUCCESS) << StmtDiag(other).message;
    ASSERT_TRUE(CC_is_in_trans(conn));

    conn->stmtOptions.use_server_cursor = 1;
    ASSERT_EQ(Prepare(reader, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << StmtDiag(reader).message;
    ASSERT_EQ(copy_statement_with_parameters(reader, 0), SC_BUILD_OK) << StmtDiag(reader).message;
    ASSERT_NE(std::string(reader->stmt_with_params).find("with hold"), std::string::npos) << reader->stmt_with_params;
    std::thread([&] { EXPECT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS); }).join();
    ASSERT_FALSE(CC_is_in_trans(conn));
    ASSERT_EQ(STMT_execute(reader), SQL_SUCCESS) << StmtDiag(reader).message;
    ASSERT_TRUE(CC_is_in_trans(conn));
    EXPECT_TRUE(STMT_hold_uncommitted(reader));

    EXPECT_EQ(MY_Transact(nullptr, conn, kRollback), SQL_SUCCESS);
    const QResultClass *res = SC_get_Curres(reader);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->cursor, nullptr) << "the rollback dropped the cursor on the server";
    RETCODE rc = SQL_SUCCESS;
    for (int i = 0; i < 3 && rc == SQL_SUCCESS; i++) rc = MY_Fetch(reader);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(StmtDiag(reader).sqlstate, "24000") << StmtDiag(reader).message;

    ASSERT_EQ(Direct(other, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtDiag(other).message;
    EXPECT_EQ(MY_FreeStmt(reader, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS) << LastDiag(conn).message;
    EXPECT_EQ(Rows("select count(*) from " + table), "1");
    EXPECT_EQ(MY_FreeStmt(other, SQL_DROP), SQL_SUCCESS);
}

// In autocommit a held scroll cursor is complete once declared, unless a
// forward read keeps autocommit's transaction open: then the DECLARE runs
// in it and a rollback of it drops the cursor, whose name goes too. It
// never keeps that transaction open itself.
TEST_P(ExecuteServer, HeldScrollCursorDeclaredInAutocommitsOpenTransactionGoesWithItsRollback) {
    conn->connInfo.drivers.fetch_max = 2;
    StatementClass *forward = Alloc(conn);
    StatementClass *scroller = Alloc(conn);
    forward->options.use_server_cursor = 1;
    ASSERT_EQ(Direct(forward, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << StmtDiag(forward).message;
    ASSERT_TRUE(CC_is_in_trans(conn));
    scroller->options.use_server_cursor = 1;
    scroller->options.cursor_type = SQL_CURSOR_STATIC;
    ASSERT_EQ(Direct(scroller, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << StmtDiag(scroller).message;
    if (!(scroller->miscinfo & STMT_MISC_SCROLL_ROWSET)) {
        for (StatementClass *s : {forward, scroller}) EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        GTEST_SKIP() << "this server version takes no scroll cursors: the query is read whole";
    }
    ASSERT_TRUE(scroller->miscinfo & STMT_MISC_WITH_HOLD);
    EXPECT_TRUE(STMT_hold_uncommitted(scroller));
    EXPECT_EQ(DBC_cursor_count(conn), 1) << "only the forward read keeps the transaction";

    EXPECT_TRUE(DBC_abort_own(conn));
    const QResultClass *res = SC_get_Curres(scroller);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->cursor, nullptr) << "the rollback dropped the cursor on the server";
    SQLULEN rows = 0;
    SQLUSMALLINT status[4];
    EXPECT_EQ(MY_ExtendedFetch(scroller, SQL_FETCH_NEXT, 0, &rows, status, 0, 4), SQL_ERROR);
    EXPECT_EQ(StmtDiag(scroller).sqlstate, "24000") << StmtDiag(scroller).message;
    for (StatementClass *s : {forward, scroller}) EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// An array execute of a query on a connection that reads through declared
// cursors: every set would declare the same cursor name (the second refused,
// the first then forgotten at the commit while still open on the server), so
// each set's rows are read whole. Nothing stays open and the statement runs
// again.
TEST_P(ExecuteServer, ArrayExecuteOfAQueryLeavesNoCursorBehind) {
    constexpr SQLUSMALLINT kCommit = 0;
    // A failed statement goes back to its savepoint: the transaction lives on.
    conn->connInfo.rollbackLevel = 1;
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    conn->connInfo.drivers.fetch_max = 2;
    StatementClass *other = Alloc(conn);
    StatementClass *reader = Alloc(conn);
    ASSERT_EQ(Direct(other, "select 1"), SQL_SUCCESS) << StmtDiag(other).message;
    reader->options.use_server_cursor = 1;
    int32_t n[2] = {10, 10};
    SQLLEN n_len[2] = {sizeof(int32_t), sizeof(int32_t)};
    ASSERT_EQ(MY_BindParameter(reader, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, n, sizeof(int32_t), n_len), SQL_SUCCESS);
    reader->apd->apdopts.paramset_size = 2;
    const RETCODE rc = Direct(reader, "select g from generate_series(1, ?::int) g");
    EXPECT_EQ(rc, SQL_SUCCESS) << StmtDiag(reader).message;
    // Whatever the execute answered, every cursor it left open on the
    // server is one the engine still knows as held.
    for (QResultClass *r = reader->result; r; r = r->next)
        if (r->cursor) {
            EXPECT_TRUE(STMT_cursor_kind(reader) & STMT_CURSOR_HELD) << "a held cursor published as not held";
        }
    EXPECT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS) << LastDiag(conn).message;
    ASSERT_EQ(Direct(other, "select count(*) from pg_cursors where name like 'sql_cur%'"), SQL_SUCCESS);
    const std::string open_on_server = Cell(other, 0, 0);
    int known = 0;
    for (QResultClass *r = reader->result; r; r = r->next) known += r->cursor ? 1 : 0;
    EXPECT_EQ(open_on_server, std::to_string(known)) << "cursors open on the server that the engine forgot";
    ASSERT_EQ(MY_FreeStmt(reader, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(MY_FreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Direct(other, "select count(*) from pg_cursors where name like 'sql_cur%'"), SQL_SUCCESS);
    EXPECT_EQ(Cell(other, 0, 0), "0") << "a cursor outlived its statement's close";
    ASSERT_EQ(MY_FreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
    reader->apd->apdopts.paramset_size = 1;
    EXPECT_EQ(MY_Execute(reader, 0), SQL_SUCCESS) << StmtDiag(reader).message;
    for (StatementClass *s : {other, reader}) EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A query without markers runs once whatever the array size: it still
// reads through its declared cursor.
TEST_P(ExecuteServer, QueryWithoutMarkersUnderAnArraySizeStillDeclares) {
    StatementClass *s = Alloc(conn);
    s->options.use_server_cursor = 1;
    conn->connInfo.drivers.fetch_max = 2;
    s->apd->apdopts.paramset_size = 2;
    ASSERT_EQ(Direct(s, "select g from generate_series(1, 5) g"), SQL_SUCCESS) << StmtDiag(s).message;
    EXPECT_TRUE(s->miscinfo & STMT_MISC_CURSOR) << (s->stmt_with_params ? s->stmt_with_params : "");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// One thread reads held forward cursors while another commits and rolls
// back on the same connection. Afterwards no cursor is left open on the
// server, and no stray close has aborted the next transaction.
TEST_P(ExecuteServer, ThreadTransactionEndsWhileAnotherThreadReadsHeldCursors) {
    Exec(conn, "create table " + table + " (i int)");
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    conn->connInfo.drivers.fetch_max = 2;
    StatementClass *reader = Alloc(conn);
    StatementClass *writer = Alloc(conn);
    reader->options.use_server_cursor = 1;
    std::atomic<bool> stop{false};
    std::thread t([&] {
        for (int i = 0; i < 40; i++) {
            const RETCODE rc = Direct(reader, "select g from generate_series(1, 10) g");
            if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)
                for (int k = 0; k < 3 && MY_Fetch(reader) == SQL_SUCCESS; k++) {
                }
            MY_FreeStmt(reader, SQL_CLOSE);
        }
        stop = true;
    });
    int n = 0;
    while (!stop) {
        MY_Transact(nullptr, conn, (n++ % 2) ? 0 : 1);
        MY_FreeStmt(writer, SQL_CLOSE);
    }
    t.join();
    EXPECT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS) << LastDiag(conn).message;
    ASSERT_EQ(Direct(writer, "select count(*) from pg_cursors"), SQL_SUCCESS) << StmtDiag(writer).message;
    EXPECT_EQ(Cell(writer, 0, 0), "0") << "a cursor the engine forgot is still open on the server";
    MY_FreeStmt(writer, SQL_CLOSE);
    ASSERT_EQ(Direct(writer, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtDiag(writer).message;
    EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS) << LastDiag(conn).message;
    EXPECT_EQ(Rows("select count(*) from " + table), "1");
    for (StatementClass *s : {reader, writer}) EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// Commit and rollback on a connection, on every connection of an
// environment, and the refusals.
TEST_P(ExecuteServer, TransactOnConnectionsAndEnvironments) {
    Exec(conn, "create table " + table + " (i int)");
    // Autocommit: nothing to send.
    const StatementLog mark = Mark();
    EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS);
    EXPECT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS);
    EXPECT_EQ(mark.Statements().size(), 0u);
    EXPECT_EQ(MY_Transact(nullptr, conn, 2), SQL_ERROR);
    EXPECT_EQ(LastDiag(conn).sqlstate, "HY009");
    EXPECT_EQ(MY_Transact(nullptr, nullptr, 0), SQL_INVALID_HANDLE);

    // Rollback of a manual transaction.
    conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
    StatementClass *s = Alloc(conn);
    ASSERT_EQ(Direct(s, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtDiag(s).message;
    EXPECT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS);
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);

    // Every connection of one environment commits; another environment's
    // connection is left alone.
    HENV env = nullptr, other = nullptr;
    ASSERT_EQ(MY_AllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(MY_AllocEnv(&other), SQL_SUCCESS);
    std::vector<HDBC> dbcs(3);
    ASSERT_EQ(MY_AllocConnect(env, &dbcs[0]), SQL_SUCCESS);
    ASSERT_EQ(MY_AllocConnect(env, &dbcs[1]), SQL_SUCCESS);
    ASSERT_EQ(MY_AllocConnect(other, &dbcs[2]), SQL_SUCCESS);
    for (size_t i = 0; i < dbcs.size(); i++) {
        auto *c = static_cast<ConnectionClass *>(dbcs[i]);
        const std::string cs = ConnStr("");
        ASSERT_EQ(MY_DriverConnect(c, nullptr, reinterpret_cast<const SQLCHAR *>(cs.c_str()), SQL_NTS, nullptr, 0,
                                   nullptr, 0),
                  SQL_SUCCESS);
        CopySettingsToStatementOptions(c);
        c->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
        StatementClass *t = Alloc(c);
        ASSERT_EQ(Direct(t, "insert into " + table + " values (" + std::to_string(10 + i) + ")"), SQL_SUCCESS)
            << StmtDiag(t).message;
        EXPECT_EQ(MY_FreeStmt(t, SQL_DROP), SQL_SUCCESS);
    }
    EXPECT_EQ(MY_Transact(env, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Rows("select i from " + table + " order by i"), "10;11");
    EXPECT_EQ(MY_Transact(other, nullptr, 1), SQL_SUCCESS);
    EXPECT_EQ(Rows("select i from " + table + " order by i"), "10;11");
    for (HDBC h : dbcs) {
        EXPECT_EQ(MY_Disconnect(h), SQL_SUCCESS);
        EXPECT_EQ(MY_FreeConnect(h), SQL_SUCCESS);
    }
    EXPECT_EQ(MY_FreeEnv(env), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeEnv(other), SQL_SUCCESS);
}

// No "AutoTransaction" setting answers a change without sending it: with
// settings that would select nearly every execution, each INSERT, UPDATE and
// DELETE, prepared or as text, in autocommit and in a transaction, reaches
// the server and reports the rows it changed.
TEST_P(ExecuteServer, AutoTransactionSendsEveryChange) {
    Exec(conn, "create table " + table + " (i int)");
    for (const char *setting : {";AutoTransaction=1", ";AutoTransaction=-128"}) {
        for (const bool autocommit : {true, false}) {
            SCOPED_TRACE(std::string(setting) + (autocommit ? " in autocommit" : " in a transaction"));
            Connected k = Open(setting);
            ASSERT_EQ(k.rc, SQL_SUCCESS);
            ConnectionClass *c = k.conn.get();
            if (!autocommit) c->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
            StatementClass *s = Alloc(c);
            int32_t v = 0;
            SQLLEN len = 4, count = -1;
            ASSERT_EQ(Prepare(s, "insert into " + table + " values (?)"), SQL_SUCCESS) << StmtDiag(s).message;
            ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len), SQL_SUCCESS);
            for (v = 1; v <= 3; v++) {
                EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
                EXPECT_EQ(MY_RowCount(s, &count), SQL_SUCCESS);
                EXPECT_EQ(count, 1);
            }
            EXPECT_EQ(Direct(s, "update " + table + " set i = i + 10 where i > 1"), SQL_SUCCESS) << StmtDiag(s).message;
            EXPECT_EQ(MY_RowCount(s, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 2);
            EXPECT_EQ(Direct(s, "delete from " + table + " where i = 1"), SQL_SUCCESS) << StmtDiag(s).message;
            EXPECT_EQ(MY_RowCount(s, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 1);
            if (!autocommit) {
                EXPECT_EQ(MY_Transact(nullptr, c, 0), SQL_SUCCESS);
            }
            EXPECT_EQ(Rows("select i from " + table + " order by i"), "12;13");
            EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
            Exec(conn, "delete from " + table);
        }
    }
}

// Refusals of the prepare and execute paths.
TEST_P(ExecuteServer, RefusalsAndMissingPieces) {
    Exec(conn, "create table " + table + " (i int)");
    StatementClass *s = Alloc(conn);
    // A call's markers are described from the called procedure's
    // parameters: one that does not exist has none to give them.
    EXPECT_EQ(Prepare(s, "{call some_proc(?)}"), SQL_ERROR);
    EXPECT_NE(StmtDiag(s).message.find("where the procedure has 0 parameters"), std::string::npos)
        << StmtDiag(s).message;
    EXPECT_EQ(MY_Prepare(s, nullptr, SQL_NTS, 1), SQL_ERROR);
    EXPECT_EQ(MY_ExecDirect(s, nullptr, SQL_NTS, 0), SQL_ERROR);
    EXPECT_EQ(StmtDiag(s).sqlstate, "HY009");
    EXPECT_EQ(MY_Prepare(nullptr, nullptr, 0, 1), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_Execute(nullptr, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_ExecDirect(nullptr, nullptr, 0, 0), SQL_INVALID_HANDLE);

    // The text length counts characters: 8 of "select 1 junk".
    EXPECT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("select 1 junk"), 8, 0), SQL_SUCCESS)
        << StmtDiag(s).message;
    EXPECT_STREQ(s->statement, "select 1");

    // An input/output parameter of a query takes the parts of a composite
    // first column of the current row; right after the execution there is
    // none, and the value stays as it was sent.
    char io[16] = "7";
    SQLLEN io_len = SQL_NTS;
    ASSERT_EQ(Prepare(s, "select ?"), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(s, 1, 2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, io, sizeof io, &io_len), SQL_SUCCESS);
    EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
    EXPECT_STREQ(io, "7");
    EXPECT_EQ(MY_FreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);

    // A read-only connection refuses changes once the text is known.
    Connected ro = Open(";ReadOnly=1");
    ASSERT_EQ(ro.rc, SQL_SUCCESS);
    StatementClass *r = Alloc(ro.conn.get());
    EXPECT_EQ(Prepare(r, "insert into " + table + " values (1)"), SQL_ERROR);
    EXPECT_NE(StmtDiag(r).message.find("Connection is readonly, only select statements are allowed."),
              std::string::npos);
    EXPECT_EQ(Direct(r, "delete from " + table), SQL_ERROR);
    EXPECT_EQ(Direct(r, "select 1"), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(r, SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Roads, ExecuteServer, ::testing::Values(Road::Direct, Road::Front), RoadName);

// Statement savepoints exist from 6.1.1: through the front (V8R6) a failing
// statement inside a transaction rolls back to its savepoint and the
// transaction goes on.
class SavepointServer : public ExecuteServer {};

TEST_P(SavepointServer, FailingStatementRollsBackToItsSavepoint) {
    for (Build build : {Build::Text, Build::Bind}) {
        SCOPED_TRACE(build == Build::Text ? "text build" : "bind build");
        Connected k = Open(std::string(";RollbackLevel=1") + (build == Build::Text ? ";UseServerSidePrepare=0" : ""));
        ASSERT_EQ(k.rc, SQL_SUCCESS);
        ConnectionClass *c = k.conn.get();
        const std::string t = table + (build == Build::Text ? "_text" : "_bind");
        Exec(c, "create table " + t + " (i int primary key)");
        c->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
        const StatementLog mark(env_.log, c->be_pid);
        StatementClass *s = Alloc(c);
        ASSERT_EQ(Prepare(s, "insert into " + t + " values (?)"), SQL_SUCCESS);
        int32_t v = 1;
        SQLLEN len = 4;
        ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &len), SQL_SUCCESS);
        EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        v = 2;
        EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);  // duplicate key
        EXPECT_EQ(StmtDiag(s).sqlstate, "23000");  // the interface form of 23505
        EXPECT_TRUE(CC_is_in_trans(c));
        v = 3;
        EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        EXPECT_EQ(MY_Transact(nullptr, c, 0), SQL_SUCCESS);
        EXPECT_EQ(Rows("select i from " + t + " order by i"), "1;2;3");
        EXPECT_EQ(mark.CountStarting("BEGIN"), 1);
        EXPECT_EQ(mark.CountStarting("ROLLBACK TO SP_"), 1);
        EXPECT_GE(mark.CountStarting("SAVEPOINT SP_"), 1);
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        Exec(c, "drop table " + t);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SavepointServer, ::testing::Values(Road::Front), RoadName);

// The values of a parameter array collected for one row-set Bind (above
// protocol 3.2) stay in the package until it is sent, whatever the
// "AutoTransaction" setting: the Bind carries the row-set count and leads
// with the first row's values. The test server refuses a row-set Bind; the
// front's record keeps what was sent.
class RowSetServer : public ExecuteServer {
protected:
    void TearDown() override {
        rowset_ = Connected{};  // its work ends before the table goes
        ExecuteServer::TearDown();
    }
    // On a new "AutoTransaction" connection sending row sets (protocol 3.3):
    // *s, "insert into <table> values (?)" prepared, its parameter bound to
    // three rows, 101, 102 and 103.
    void PrepareThreeRowInsert(ConnectionClass **c, StatementClass **s) {
        rowset_ = Open(";AutoTransaction=1");
        ASSERT_EQ(rowset_.rc, SQL_SUCCESS);
        *c = rowset_.conn.get();
        Exec(*c, "create table " + table + " (i int)");
        *s = Alloc(*c);
        ASSERT_EQ(Prepare(*s, "insert into " + table + " values (?)"), SQL_SUCCESS) << StmtDiag(*s).message;
        ASSERT_TRUE((*s)->prepared);
        (*c)->connInfo.protocol = 0x30003;
        ASSERT_EQ(MY_BindParameter(*s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, values_, 0, lens_), SQL_SUCCESS);
        SC_get_APDF(*s)->paramset_size = 3;
    }

    Connected rowset_;
    int32_t values_[3] = {101, 102, 103};
    SQLLEN lens_[3] = {4, 4, 4};
};

TEST_P(RowSetServer, CollectedRowsReachTheBind) {
    ConnectionClass *c = nullptr;
    StatementClass *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(PrepareThreeRowInsert(&c, &s));
    MY_Execute(s, 0);
    const std::string bind = FrontRecordLastBody(c->be_pid, 'B');
    // Formats, the row-set count 3, one parameter, then every row: 101, 102, 103.
    EXPECT_NE(bind.find("00000003" "0001" "00000004" "00000065" "00000004" "00000066" "00000004" "00000067"),
              std::string::npos)
        << bind;
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A row-set Bind the server refuses stores none of its rows: the parameter
// status array must not say that any of them succeeded (callers keep what
// those words call stored, the large objects of its rows among it).
TEST_P(RowSetServer, ARefusedRowSetMarksNoRowSucceeded) {
    ConnectionClass *c = nullptr;
    StatementClass *s = nullptr;
    ASSERT_NO_FATAL_FAILURE(PrepareThreeRowInsert(&c, &s));
    uint16_t status[3] = {99, 99, 99};
    SC_get_IPDF(s)->param_status_ptr = status;
    uint32_t processed = 99;
    SC_get_IPDF(s)->param_processed_ptr = &processed;
    EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);
    c->connInfo.protocol = 0x30001;
    SC_get_IPDF(s)->param_status_ptr = nullptr;
    SC_get_IPDF(s)->param_processed_ptr = nullptr;
    EXPECT_EQ(Rows("select count(*) from " + table), "0") << "the server stored no row";
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(status[i], 5) << "row " << i << " is not reported failed";
    EXPECT_EQ(processed, 3u) << "each row of the refused row set counts as processed, as a failed row does";
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Roads, RowSetServer, ::testing::Values(Road::Front), RoadName);

// Statements prepared on the server (through the front, which reports a
// version that takes Parse).
class PlanServer : public ExecuteServer {};

// A plan dropped while another thread executes on the connection still goes
// (its Close waits for that exchange), so that the statement can be prepared
// on the server again under the same plan name.
TEST_P(PlanServer, PlanDroppedWhileAnotherThreadExecutesCanBeMadeAgain) {
    StatementClass *planned = Alloc(conn);
    StatementClass *sleeper = Alloc(conn);
    ASSERT_EQ(Prepare(planned, "select 1"), SQL_SUCCESS) << StmtDiag(planned).message;
    ASSERT_EQ(planned->prepared, 1) << "the statement was not prepared on the server";

    std::thread other([&] { EXPECT_EQ(Direct(sleeper, "select pg_sleep(1)"), SQL_SUCCESS) << StmtDiag(sleeper).message; });
    for (int i = 0; i < 2000 && DBC_running_statement(conn) != sleeper; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(DBC_running_statement(conn), sleeper);
    // A text that is not prepared on the server drops the statement's plan.
    EXPECT_EQ(Prepare(planned, "create table " + table + " (a int)"), SQL_SUCCESS) << StmtDiag(planned).message;
    other.join();

    EXPECT_EQ(Prepare(planned, "select 2"), SQL_SUCCESS) << StmtDiag(planned).message;
    EXPECT_EQ(MY_FreeStmt(planned, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(sleeper, SQL_DROP), SQL_SUCCESS);
}

// A reconnect under UseHA reaches a session without the former session's
// plans and cursors: every statement prepared before runs (not only the one
// whose call connected again), and a cursor declared WITH HOLD on the former
// session is reported lost rather than looked for on the new one.
TEST_P(PlanServer, EveryPlanIsMadeAgainAfterAReconnect) {
    Connected k = Open(";UseHA=1;UseServerSidePrepare=1");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();
    StatementClass *first = Alloc(c);
    StatementClass *second = Alloc(c);
    StatementClass *scroller = Alloc(c);
    ASSERT_EQ(Prepare(first, "select 7"), SQL_SUCCESS) << StmtDiag(first).message;
    ASSERT_EQ(Prepare(second, "select 8"), SQL_SUCCESS) << StmtDiag(second).message;
    ASSERT_EQ(second->prepared, 1) << "the statement was not prepared on the server";
    scroller->options.use_server_cursor = 1;
    scroller->options.cursor_type = SQL_CURSOR_STATIC;
    ASSERT_EQ(Direct(scroller, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << StmtDiag(scroller).message;
    ASSERT_TRUE(scroller->miscinfo & STMT_MISC_WITH_HOLD);

    const std::string pid = std::to_string(c->be_pid);
    Exec(conn, "select pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 500; i++) {
        if (Rows("select count(*) from pg_stat_activity where pid = " + pid) == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(MY_Execute(first, 0), SQL_ERROR);
    EXPECT_EQ(MY_Execute(first, 0), SQL_SUCCESS_WITH_INFO) << StmtDiag(first).message;
    ASSERT_NE(c->sock, nullptr);
    EXPECT_EQ(MY_Execute(second, 0), SQL_SUCCESS) << StmtDiag(second).message;
    EXPECT_EQ(Cell(second, 0, 0), "8");
    EXPECT_EQ(second->prepared, 1);
    SQLULEN rows = 0;
    SQLUSMALLINT status[4];
    EXPECT_EQ(MY_ExtendedFetch(scroller, SQL_FETCH_NEXT, 0, &rows, status, 0, 4), SQL_ERROR);
    EXPECT_EQ(StmtDiag(scroller).sqlstate, "24000") << StmtDiag(scroller).message;
    for (StatementClass *s : {first, second, scroller}) EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(c->status, CONN_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Roads, PlanServer, ::testing::Values(Road::Front), RoadName);

// ---------------------------------------------------------------------------
// Without a server.

TEST(ExecuteRules, RowCountOfACommandTag) {
    struct Case {
        const char *tag;
        int64_t count;
    } cases[] = {
        {"UPDATE 3", 3}, {"DELETE 0", 0}, {"INSERT 0 1", 1}, {"EXECUTE UPDATE 5", 5},
        {"EXECUTE DELETE 0", 0}, {"EXECUTE INSERT 0 2", 2}, {"SELECT 4", 1}, {"EXECUTE", 1}, {nullptr, 1},
    };
    for (const Case &c : cases) {
        int64_t recent = c.count;
        if (c.tag && strncmp(c.tag, "SELECT", 6) == 0) recent = 4;
        EXPECT_EQ(STMT_tag_row_count(c.tag, recent), c.count) << (c.tag ? c.tag : "NULL");
    }
}

TEST(ExecuteRules, NativeSqlCopiesAndCuts) {
    DbcPtr c(DBC_Constructor());
    const SQLCHAR *text = reinterpret_cast<const SQLCHAR *>("select 1 from dual x");  // 20 characters
    SQLCHAR out[10];
    SQLINTEGER len = 0;
    EXPECT_EQ(MY_NativeSql(c.get(), text, SQL_NTS, out, sizeof out, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "select 1 ");
    EXPECT_EQ(len, 20);
    EXPECT_EQ(LastDiag(c.get()).sqlstate, "01004");

    SQLCHAR big[32];
    EXPECT_EQ(MY_NativeSql(c.get(), text, 8, big, sizeof big, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char *>(big), "select 1");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(MY_NativeSql(c.get(), text, SQL_NTS, nullptr, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(MY_NativeSql(c.get(), text, SQL_NTS, big, 0, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(MY_NativeSql(c.get(), nullptr, SQL_NTS, big, sizeof big, &len), SQL_ERROR);
    EXPECT_EQ(MY_NativeSql(c.get(), text, -7, big, sizeof big, &len), SQL_ERROR);
    EXPECT_EQ(MY_NativeSql(nullptr, text, SQL_NTS, big, sizeof big, &len), SQL_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// A parameter array collected into one row-set Bind (above protocol 3.2) and
// given up before it was sent: a later row's value refused while it is
// built, or the piecewise sequence cancelled in a later row. The next
// execute of the statement, a single row, must start afresh: its Bind
// carries that one row (the test server refuses a row-set Bind; the front's
// record keeps what was sent), and on a connection without row sets it
// stores its row.
class AbandonedRowSetServer : public ExecuteServer {};

TEST_P(AbandonedRowSetServer, TheNextExecuteStartsAfresh) {
    Exec(conn, "create table " + table + " (i int)");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled in a later row" : "a later row refused");
        Exec(conn, "delete from " + table);
        Connected k = Open("");
        ASSERT_EQ(k.rc, SQL_SUCCESS);
        ConnectionClass *c = k.conn.get();
        StatementClass *s = Alloc(c);
        ASSERT_EQ(Prepare(s, "insert into " + table + " values (?)"), SQL_SUCCESS) << StmtDiag(s).message;
        ASSERT_TRUE(s->prepared);
        const int32_t protocol = c->connInfo.protocol;
        c->connInfo.protocol = 0x30003;
        SC_get_APDF(s)->paramset_size = 3;
        if (cancelled) {
            char values[3][8] = {"101", "102", "103"};
            SQLLEN lens[3] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
            ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_CHAR, SQL_INTEGER, 0, 0, values, sizeof values[0], lens),
                      SQL_SUCCESS);
            ASSERT_EQ(MY_Execute(s, 0), SQL_NEED_DATA) << StmtDiag(s).message;
            SQLPOINTER token = nullptr;
            ASSERT_EQ(MY_ParamData(s, &token), SQL_NEED_DATA) << StmtDiag(s).message;
            ASSERT_EQ(MY_PutData(s, values[0], SQL_NTS), SQL_SUCCESS) << StmtDiag(s).message;
            ASSERT_EQ(MY_ParamData(s, &token), SQL_NEED_DATA) << StmtDiag(s).message;
            ASSERT_EQ(MY_Cancel(s), SQL_SUCCESS);
        } else {
            // The second row's precision is out of range: its value cannot be built.
            SQL_NUMERIC_STRUCT values[3] = {};
            const uint8_t digits[3] = {101, 102, 103};
            for (int i = 0; i < 3; i++) {
                values[i].precision = i == 1 ? 40 : 3;
                values[i].sign = 1;
                values[i].val[0] = digits[i];
            }
            SQLLEN lens[3] = {sizeof values[0], sizeof values[0], sizeof values[0]};
            ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_NUMERIC, SQL_INTEGER, 3, 0, values, sizeof values[0], lens),
                      SQL_SUCCESS);
            ASSERT_EQ(MY_Execute(s, 0), SQL_ERROR);
            ASSERT_NE(StmtDiag(s).message.find("precision"), std::string::npos) << StmtDiag(s).message;
        }

        int32_t one = 7;
        SQLLEN len = 4;
        ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &one, 0, &len), SQL_SUCCESS);
        SC_get_APDF(s)->paramset_size = 1;
        MY_Execute(s, 0);
        const std::string bind = FrontRecordLastBody(c->be_pid, 'B');
        // The row-set count 1, then one parameter.
        EXPECT_NE(bind.find("00000001" "0001" "0000"), std::string::npos) << StmtDiag(s).message << ": " << bind;
        c->connInfo.protocol = protocol;
        EXPECT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtDiag(s).message;
        EXPECT_EQ(Rows("select i from " + table + " order by i"), "7") << "only the single row is stored";
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, AbandonedRowSetServer, ::testing::Values(Road::Front), RoadName);

}  // namespace
