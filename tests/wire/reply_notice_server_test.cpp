// Statements through a relay that puts a server notice before any message
// of their answers, straight to PostgreSQL and through the front: on the
// simple query road, on the extended one (Parse, Bind, Execute, Sync) and
// through a cursor read in blocks, a statement keeps its result (what the
// result is, its rows, its count, or its error) wherever the notice comes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "fault_proxy.h"
#include "statement_text_support.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

struct NoticeCase {
    const char *name;
    bool front;                 // through the front as V8R6 (prepared on the server), else straight
    const char *extra;          // connect string pairs
    const char *sql;            // with a ? when `param` is set
    bool param;                 // prepared, with 2 bound to the parameter
    RETCODE rc;                 // what the execution answers without a notice
    int status;                 // what the statement's result is (a QueryResultCode), -1: none
    const char *road;           // server message types its answers hold
};

void PrintTo(const NoticeCase &c, std::ostream *os) { *os << c.name; }

// What a statement's execution gave.
struct Outcome {
    RETCODE rc = SQL_ERROR;
    int status = -1;            // of the statement's first result after the execution
    int end_status = -1;        // the same after its rows were read
    SQLLEN count = -9;          // MY_RowCount
    std::string rows;           // the first column of every row, joined by ','
    std::string error;          // a failed execution's SQLSTATE and message, as its record gives them

    bool operator==(const Outcome &o) const {
        return status == o.status && end_status == o.end_status && count == o.count && rows == o.rows &&
               error == o.error;
    }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "rc " << o.rc << ", status " << o.status << " then " << o.end_status << ", count " << o.count
              << ", rows [" << o.rows << "], error [" << o.error << "]";
}

class ReplyNotice : public ServerTest, public ::testing::WithParamInterface<NoticeCase> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        const int port = GetParam().front ? SharedFrontPort() : env_.port;
        ASSERT_NE(port, 0) << "the front is not running";
        proxy = std::make_unique<FaultProxy>("127.0.0.1", port);
        ASSERT_TRUE(proxy->ok()) << proxy->why();
        // A bounded response time-out: a reader waiting for what never
        // comes fails the test instead of hanging it.
        k_ = DriverConnect(Md5ConnStr(std::string(";ResponseTimeout=20") + GetParam().extra, proxy->port()));
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        conn->stmtOptions.use_server_cursor = conn->connInfo.use_declarefetch > 0;
        QResultClass *res = DBC_send_query(
            conn, "create temp table nt (k int, v text); insert into nt values (1, 'a'), (2, 'b'), (3, 'c')",
            nullptr, 0);
        ASSERT_NE(res, nullptr);
        ASSERT_NE(res->status, OBRES_FATAL_ERROR) << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    void TearDown() override {
        k_.conn.reset();
        proxy.reset();
    }

    Outcome Run() {
        const NoticeCase &c = GetParam();
        Outcome o;
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        auto *s = static_cast<StatementClass *>(h);
        if (!s) return o;
        const auto *sql = reinterpret_cast<const SQLCHAR *>(c.sql);
        int32_t value = 2;
        SQLLEN len = sizeof value;
        if (c.param) {
            o.rc = MY_Prepare(s, sql, SQL_NTS, 1);
            if (SQL_SUCCEEDED(o.rc))
                o.rc = MY_BindParameter(s, 1, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &len);
            if (SQL_SUCCEEDED(o.rc)) o.rc = MY_Execute(s, 0);
        } else {
            o.rc = MY_ExecDirect(s, sql, SQL_NTS, 0);
        }
        if (SQL_SUCCEEDED(o.rc)) {
            if (s->result) o.status = s->result->status;
            MY_RowCount(s, &o.count);
            if (s->result && s->result->num_fields > 0) {
                char text[32];
                SQLLEN ind = 0;
                RETCODE rc;
                while ((rc = MY_Fetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                    EXPECT_TRUE(SQL_SUCCEEDED(MY_GetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind)));
                    o.rows += (o.rows.empty() ? "" : ",") + std::string(text);
                }
                EXPECT_EQ(rc, SQL_NO_DATA) << LastStmtDiag(s).message;
            }
            if (s->result) o.end_status = s->result->status;
        } else {
            if (s->result) o.status = o.end_status = s->result->status;
            const Diag d = LastStmtDiag(s);
            o.error = d.sqlstate + " " + d.message;
        }
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        return o;
    }

    std::unique_ptr<FaultProxy> proxy;
    Connected k_;
    ConnectionClass *conn = nullptr;
};

// The statement is run once as it is, then once with a notice (and once
// with a warning) before each message the server sends for it: every run
// gives the same result.
TEST_P(ReplyNotice, BeforeAnyMessageOfTheAnswerTheResultStays) {
    const NoticeCase &c = GetParam();
    const size_t mark = proxy->traffic().server_types.size();
    const Outcome clean = Run();
    ASSERT_EQ(clean.rc, c.rc) << clean;
    ASSERT_EQ(clean.status, c.status) << clean;
    const std::string types = proxy->traffic().server_types.substr(mark);
    for (const char *t = c.road; *t; t++) ASSERT_NE(types.find(*t), std::string::npos) << types;

    for (const char *severity : {"NOTICE", "WARNING"}) {
        for (size_t k = 0; k < types.size(); k++) {
            proxy->NoticeFromNow((int64_t)k, severity);
            const size_t from = proxy->traffic().server_types.size();
            const Outcome o = Run();
            const std::string where = std::string(severity) + " before '" + types[k] + "' (" +
                                      std::to_string(k) + " of " + types + ")";
            EXPECT_EQ(SQL_SUCCEEDED(o.rc), SQL_SUCCEEDED(c.rc)) << where << ": " << o;
            EXPECT_EQ(o, clean) << where;
            EXPECT_EQ(proxy->traffic().server_types.substr(from), types) << "the exchange itself changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ReplyNotice,
    ::testing::Values(
        NoticeCase{"ChangeBySimpleQuery", false, "", "update nt set v = v where k <= 2", false, SQL_SUCCESS,
                   OBRES_COMMAND_OK, "CZ"},
        NoticeCase{"RowsBySimpleQuery", false, "", "select k from nt order by k", false, SQL_SUCCESS,
                   OBRES_FIELDS_OK, "TDCZ"},
        NoticeCase{"EmptyBySimpleQuery", false, "", "-- nothing but a comment", false, SQL_SUCCESS,
                   OBRES_EMPTY_QUERY, "IZ"},
        NoticeCase{"FailureBySimpleQuery", false, "", "select 10 / (k - 2) from nt where k = 2", false, SQL_ERROR,
                   OBRES_FATAL_ERROR, "EZ"},
        NoticeCase{"ChangeByExtendedQuery", true, "", "update nt set v = v where k <= ?", true, SQL_SUCCESS,
                   OBRES_COMMAND_OK, "12CZ"},
        NoticeCase{"RowsByExtendedQuery", true, "", "select k from nt where k <= ? order by k", true, SQL_SUCCESS,
                   OBRES_FIELDS_OK, "12TDCZ"},
        NoticeCase{"FailureByExtendedQuery", true, "", "select 10 / (k - ?) from nt where k = 2", true, SQL_ERROR,
                   OBRES_FATAL_ERROR, "12EZ"},
        NoticeCase{"RefusedParse", true, "", "select k frm nt where k = ?", true, SQL_ERROR, -1, "EZ"},
        NoticeCase{"RowsThroughACursorInBlocks", false, ";UseDeclareFetch=1;Fetch=2", "select k from nt order by k",
                   false, SQL_SUCCESS, OBRES_FIELDS_OK, "TDCZ"}),
    [](const ::testing::TestParamInfo<NoticeCase> &i) { return std::string(i.param.name); });

}  // namespace
