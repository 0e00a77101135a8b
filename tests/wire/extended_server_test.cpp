// The extended protocol against the test server, straight to PostgreSQL (the
// library takes it for a 3.1.0 server) and through the front as V8R6: a
// parameterised statement parsed, bound and executed with its rows read
// back, a data-changing one with its count, a failing bind, Parse and the
// execution in one batch, and Close of the plan; through the front the
// record shows the messages the library sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/extended.h"
#include "connection/query.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

using Bytes = std::string;
// Network byte order, as the wire protocol wants it. The braces build the string from a list of
// chars, so zero bytes are kept: be16(0) is two NULs and not an empty string.
Bytes be16(int v) { return Bytes{(char)(v >> 8), (char)v}; }
// be32(3) gives 00 00 00 03, and be32(-1) gives four FF bytes, the length that marks a NULL
// parameter in a Bind.
Bytes be32(int64_t v) { return Bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

enum class Road { Direct, Front };
// gtest finds this by argument-dependent lookup and prints the road's name in failure messages
// instead of raw bytes.
void PrintTo(Road r, std::ostream *os) { *os << (r == Road::Direct ? "Direct" : "Front"); }

// The message types a session sent, in order, from the front's record.
std::string FrontRecordTypes(int32_t pid) {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    // The record is looked up relative to the directory that holds the environment file.
    const std::string path = env.substr(0, env.rfind('/')) + "/front/record.jsonl";
    const std::string text = read_file(path);
    const std::regex line_re("\\{\"conn\":(\\d+),\"pid\":(\\d+|null),[^\\n]*");
    const std::regex type_re("\"from\":\"client\",\"type\":\"(.)\"");
    // The closing comma is part of the match, so pid 12 does not also pick up the lines of pid
    // 123.
    const std::string tag = "\"pid\":" + std::to_string(pid) + ",";
    std::string types;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts; pos then lands past the end of the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find(tag) == std::string::npos) continue;
        if (line.find("\"event\":\"backend\"") != std::string::npos) types.clear();  // a reused pid
        std::smatch m;
        // Only messages marked as coming from the client match, one letter each, so the server's
        // answers never enter the string.
        if (std::regex_search(line, m, type_re)) types += m[1].str();
    }
    return types;
}

class ExtendedServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        std::string connstr = Md5ConnStr();
        if (GetParam() == Road::Front) {
            // Port 0 stands for no running front, which fails the test here rather than at a
            // confusing log-in error.
            const int port = SharedFrontPort();
            ASSERT_NE(port, 0) << "the front is not running";
            connstr = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                      ";Server=127.0.0.1;Port=" + std::to_string(port);
        }
        k_ = DriverConnect(connstr);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        if (GetParam() == Road::Front) {
            // The version the library detected proves which road the session took: 8 through the
            // front, 3 straight to the server.
            ASSERT_EQ(conn->ob_version_major, 8);
        } else {
            ASSERT_EQ(conn->ob_version_major, 3);
        }
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        // Zeroed memory matters: the first call of Values frees param_format and param_value,
        // which must be null until then.
        pkg = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
        stmt->bind_package = pkg;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when stmt may still be null. The statement goes
        // while k_ still holds the connection.
        if (stmt) STMT_Destructor(stmt);
    }

    // The statement's parameter types and its values for the next Bind
    // (text format; a null pointer stands for NULL).
    void Types(const std::vector<int32_t> &types) {
        free(stmt->preparedOidTypes);
        // The extra element keeps the allocation non-empty for a statement without parameters, and
        // the guard below avoids a memcpy from an empty vector's possibly null pointer.
        stmt->preparedOidTypes = static_cast<int32_t *>(malloc(sizeof(int32_t) * (types.size() + 1)));
        if (!types.empty()) memcpy(stmt->preparedOidTypes, types.data(), sizeof(int32_t) * types.size());
        stmt->OidtypesLen = (int32_t)types.size();
    }
    // Builds the Bind arrays: a two-byte format code per parameter, then each value as a four-byte
    // length and its bytes without a terminator. {"41", "abc"} gives 4 zero bytes of formats and
    // 4+2+4+3 = 13 bytes of data; a NULL is the length -1 with nothing after it, so {"-1",
    // nullptr} takes 10. The previous arrays are freed, so one plan can be run again with new
    // values.
    void Values(const std::vector<const char *> &values) {
        Bytes formats, data;
        for (const char *v : values) {
            formats += be16(0);
            data += v ? be32((int64_t)strlen(v)) + v : be32(-1);
        }
        free(pkg->param_format);
        free(pkg->param_value);
        pkg->param_format = static_cast<char *>(malloc(formats.size() + 1));
        if (!formats.empty()) memcpy(pkg->param_format, formats.data(), formats.size());
        pkg->param_value = static_cast<char *>(malloc(data.size() + 1));
        if (!data.empty()) memcpy(pkg->param_value, data.data(), data.size());
        pkg->param_value_len = pkg->param_value_allocated = (int32_t)data.size();
        stmt->ipd->ipdopts.count = (int16_t)values.size();
    }
    // Parse, Describe and Sync; the answer read off up to ReadyForQuery.
    void Prepare(const char *sql) {
        char plan[DBC_SERVER_NAME_SIZE];
        DBC_plan_name(stmt, plan, sizeof plan);
        ASSERT_EQ(DBC_send_parse(conn, stmt, sql, plan, nullptr, nullptr, 0), 0);
        ASSERT_EQ(DBC_send_describe(conn, 'S', plan, nullptr, nullptr), 0);
        QResultClass *res = QR_Constructor();
        ASSERT_EQ(DBC_read_until_ready(conn, res), 1);
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    // Binds the current Values to the statement's plan and executes it; the caller destroys the
    // result. EXPECT is used because gtest's ASSERT macros need a function returning void. With
    // flag 1 a server error yields a null result, with 0 a result holding the error.
    QResultClass *Run(uint32_t flag = 0) {
        EXPECT_EQ(DBC_send_bind(conn, stmt, 0), 0);
        return DBC_send_execute(conn, stmt, flag);
    }
    static std::string Cell(const QResultClass *res, int64_t row, int col) {
        // Cells lie row by row in one flat array: with 3 fields, row 1, column 2 is index 5.
        // Nothing checks the bounds, so the tests assert the row count first.
        const TupleField &f = res->backend_tuples[row * res->num_fields + col];
        return f.value ? std::string((const char *)f.value, (size_t)f.len) : "<null>";
    }
    void Exec(const std::string &sql) {
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }

    bool HasError(int32_t number) const {
        for (int i = 0; i < conn->err_count; i++)
            if (conn->__error_number[i] == number) return true;
        return false;
    }

    // Owns the connection; conn below is only a borrowed pointer into it.
    Connected k_;
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    BindPackage *pkg = nullptr;
};

TEST_P(ExtendedServer, ParameterisedQueryRunsTwiceOnOnePlan) {
    // 23 and 25 are PostgreSQL's type OIDs for int4 and text, matching the casts in the query.
    Types({23, 25});
    Prepare("select $1::int4 + 1 as n, $2::text as t, $2 is null as isnull");
    struct Case {
        const char *n, *t;
        std::string want_n, want_t, want_null;
    } cases[] = {{"41", "abc", "42", "abc", "f"}, {"-1", nullptr, "0", "<null>", "t"}};
    for (const Case &c : cases) {
        // Only the values change between the rounds; there is no second Parse. The second round
        // passes a NULL text, which must come back as NULL and turn isnull to "t".
        Values({c.n, c.t});
        QResultClass *res = Run();
        ASSERT_NE(res, nullptr) << LastDiag(conn).message;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << (res->message ? res->message : "");
        ASSERT_EQ(res->num_total_rows, 1);
        ASSERT_EQ(res->num_fields, 3);
        EXPECT_EQ(Cell(res, 0, 0), c.want_n);
        EXPECT_EQ(Cell(res, 0, 1), c.want_t);
        EXPECT_EQ(Cell(res, 0, 2), c.want_null);
        EXPECT_STREQ(res->command, "SELECT 1");
        QR_Destructor(res, false);
    }
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), 0);
    if (GetParam() == Road::Front) {
        // After the log-in's queries: one Parse batch, two executions, the Close.
        const std::string types = FrontRecordTypes(conn->be_pid);
        // The string splits into PDS from Prepare, BDECS from each of the two runs, and CS from
        // the Close with its Sync. An extra Parse or a missing Sync would show up here.
        EXPECT_EQ(types.substr(types.rfind('Q') + 1), "PDSBDECSBDECSCS");
    }
}

TEST_P(ExtendedServer, DataChangingStatementCountsItsRows) {
    // A temporary table belongs to its session, so the runs over the two roads cannot collide.
    Exec("create temporary table ext_rows (a int, b text)");
    Types({23, 25});
    Prepare("insert into ext_rows select g, $2 from generate_series(1, $1) g");
    // $1 is the upper bound of generate_series, so "3" inserts rows with a = 1, 2 and 3. The
    // update further down matches a > 1, hence its count of 2.
    Values({"3", "x"});
    QResultClass *res = Run();
    ASSERT_NE(res, nullptr) << LastDiag(conn).message;
    EXPECT_EQ(res->status, OBRES_COMMAND_OK);
    EXPECT_EQ(res->recent_processed_row_count, 3);
    // The front answers as the server does: "EXECUTE" before the tag of a portal.
    EXPECT_STREQ(res->command, GetParam() == Road::Front ? "EXECUTE INSERT 0 3" : "INSERT 0 3");
    QR_Destructor(res, false);

    // A new plan under the same name: the old one is closed in the same batch.
    ASSERT_EQ(DBC_send_close(conn, stmt, 'S', 0), 0);
    // The new plan takes one parameter instead of two, so both the types and the values are set
    // afresh.
    Types({25});
    Prepare("update ext_rows set b = $1 where a > 1");
    Values({"y"});
    res = Run();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->recent_processed_row_count, 2);
    QR_Destructor(res, false);
}

TEST_P(ExtendedServer, FailingBindLeavesTheSessionUsable) {
    Types({23});
    Prepare("select $1::int4");
    for (uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        // Without this the error left by the first round would satisfy HasError in the second.
        DBC_clear_error(conn);
        // The text is well formed on the wire, so sending the Bind succeeds and the refusal comes
        // from the server's int4 input, read back by the execution.
        Values({"not a number"});
        QResultClass *res = Run(flag);
        EXPECT_TRUE(HasError(DBC_ERR_SERVER_ERROR));
        if (flag == 1) {
            EXPECT_EQ(res, nullptr);
        } else {
            ASSERT_NE(res, nullptr);
            EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
            EXPECT_NE(strstr(res->message, "invalid input syntax"), nullptr) << res->message;
            QR_Destructor(res, false);
        }
    }
    // No new Prepare: the plan must have outlived both failed batches.
    Values({"5"});
    QResultClass *res = Run();
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_EQ(Cell(res, 0, 0), "5");
    QR_Destructor(res, false);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
}

TEST_P(ExtendedServer, ParseAndExecutionInOneBatch) {
    char plan[DBC_SERVER_NAME_SIZE];
    DBC_plan_name(stmt, plan, sizeof plan);
    Types({25});
    Values({"one trip"});
    // Unlike in Prepare, no answer is read between the Parse and the Bind, so the execution has to
    // take in the Parse's answer along with its own.
    ASSERT_EQ(DBC_send_parse(conn, stmt, "select upper($1)", plan, nullptr, nullptr, 0), 0);
    QResultClass *res = Run();
    ASSERT_NE(res, nullptr) << LastDiag(conn).message;
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_EQ(Cell(res, 0, 0), "ONE TRIP");
    QR_Destructor(res, false);
}

TEST_P(ExtendedServer, ClosedPlanIsGone) {
    Types({});
    Prepare("select 1");
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), 0);
    Values({});
    QResultClass *res = Run();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    // PostgreSQL's code for a prepared statement name it does not know, here the plan just closed.
    EXPECT_STREQ(res->sqlstate, "26000");
    QR_Destructor(res, false);
    // Closing what does not exist is no error.
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), 0);
}

// Runs every test once per road. The names form the test suffixes, where gtest allows only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Roads, ExtendedServer, ::testing::Values(Road::Direct, Road::Front),
                         [](const ::testing::TestParamInfo<Road> &i) {
                             return i.param == Road::Direct ? std::string("Direct") : std::string("Front");
                         });

}  // namespace
