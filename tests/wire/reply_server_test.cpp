// Replies that end early, on the test server, straight and through the
// front: a server cursor whose refill the server refuses or fails, and COPY
// statements that no statement can feed or drain. Each reports the server's
// (or the library's) error at once and leaves the connection in step: the
// next query and the next fast-path call read their own answers.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/lobj.h"
#include "statement/execute.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Road { Straight, Front };
void PrintTo(Road r, std::ostream *os) { *os << (r == Road::Front ? "through the front" : "straight"); }

class ReplyServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (GetParam() == Road::Front && SharedFrontPort() == 0) GTEST_SKIP() << "the front is not running";
    }
    // A bounded response time-out: a reader waiting for what never comes
    // fails the test instead of hanging it.
    void Open(const std::string &extra) {
        const int port = GetParam() == Road::Front ? SharedFrontPort() : env_.port;
        k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                           ";Server=127.0.0.1;Port=" + std::to_string(port) + ";ResponseTimeout=20" + extra);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        conn->stmtOptions.use_server_cursor = conn->connInfo.use_declarefetch > 0;
        conn->stmtOptions.use_server_prepare = conn->connInfo.use_server_side_prepare > 0;
    }
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    static RETCODE Direct(StatementClass *s, const std::string &sql) {
        return MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
    }
    // The connection answers a query and a fast-path call with their own
    // answers afterwards.
    void ExpectInStep() {
        QResultClass *r = DBC_send_query(conn, "select 42", nullptr, 0);
        ASSERT_NE(r, nullptr) << LastDiag(conn).message;
        ASSERT_EQ(r->num_total_rows, 1);
        EXPECT_STREQ(static_cast<const char *>(r->backend_tuples[0].value), "42");
        QR_Destructor(r, false);
        const Oid id = lo_creat_blob(conn, LO_MODE_READ_WRITE);
        EXPECT_NE(OidValue(id), 0u) << LastDiag(conn).message;
        if (OidValue(id)) {
            EXPECT_GE(lob_unlink(conn, id), 0) << LastDiag(conn).message;
        }
        ASSERT_NE(conn->sock, nullptr);
        EXPECT_EQ(conn->sock->replies_due, 0);
    }

    Connected k_;
    ConnectionClass *conn = nullptr;
};

TEST_P(ReplyServer, RefillOfACursorTheServerNoLongerHasReportsTheServerError) {
    Open(";UseDeclareFetch=1;Fetch=3");
    StatementClass *s = Alloc();
    ASSERT_EQ(MY_SetCursorName(s, reinterpret_cast<const SQLCHAR *>("gonecur"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(Direct(s, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << LastStmtDiag(s).message;
    for (int i = 0; i < 3; i++) ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
    // The cursor goes away behind the statement's back: the refill's FETCH
    // is refused with no rows.
    QR_Destructor(DBC_send_query(conn, "close gonecur", nullptr, 0), false);
    EXPECT_EQ(MY_Fetch(s), SQL_ERROR);
    const Diag d = LastStmtDiag(s);
    EXPECT_EQ(d.sqlstate, "34000") << d.message;
    EXPECT_NE(d.message.find("does not exist"), std::string::npos) << d.message;
    MY_FreeStmt(s, SQL_DROP);
    QR_Destructor(DBC_send_query(conn, "rollback", nullptr, 0), false);
    ExpectInStep();
}

TEST_P(ReplyServer, ErrorInALaterBlockReportsTheServerError) {
    Open(";UseDeclareFetch=1;Fetch=3");
    StatementClass *s = Alloc();
    // Row 5 fails to compute: the second block sends row 4, then the error.
    ASSERT_EQ(Direct(s, "select 10 / (g - 5) from generate_series(1, 10) g"), SQL_SUCCESS)
        << LastStmtDiag(s).message;
    for (int i = 0; i < 3; i++) ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
    EXPECT_EQ(MY_Fetch(s), SQL_ERROR);
    const Diag d = LastStmtDiag(s);
    EXPECT_NE(d.message.find("division by zero"), std::string::npos) << d.message;
    MY_FreeStmt(s, SQL_DROP);
    // The failed transaction is the application's to end.
    QR_Destructor(DBC_send_query(conn, "rollback", nullptr, 0), false);
    ExpectInStep();
}

TEST_P(ReplyServer, CopyStatementsFailAndLeaveTheConnectionUsable) {
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared on the server" : "simple query");
        Open(prepared ? ";UseServerSidePrepare=1" : "");
        const std::string table = "reply_copy_" + std::to_string(conn->be_pid);
        QR_Destructor(DBC_send_query(conn, ("create table " + table + " (n int)").c_str(), nullptr, 0), false);
        StatementClass *s = Alloc();
        const struct {
            std::string sql;
            const char *what;
        } cases[] = {{"copy (select g from generate_series(1, 1000) g) to stdout", "COPY TO STDOUT"},
                     {"copy " + table + " from stdin", "COPY FROM STDIN"}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.sql);
            RETCODE rc;
            if (prepared) {
                ASSERT_EQ(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(c.sql.c_str()), SQL_NTS, 1),
                          SQL_SUCCESS)
                    << LastStmtDiag(s).message;
                rc = MY_Execute(s, 1);
            } else {
                rc = Direct(s, c.sql);
            }
            EXPECT_EQ(rc, SQL_ERROR);
            const Diag d = LastStmtDiag(s);
            EXPECT_EQ(d.sqlstate, "0A000") << d.message;
            EXPECT_NE(d.message.find(c.what), std::string::npos) << d.message;
            ExpectInStep();
        }
        QResultClass *r = DBC_send_query(conn, ("select count(*) from " + table).c_str(), nullptr, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(static_cast<const char *>(r->backend_tuples[0].value), "0");
        QR_Destructor(r, false);
        QR_Destructor(DBC_send_query(conn, ("drop table " + table).c_str(), nullptr, 0), false);
        MY_FreeStmt(s, SQL_DROP);
        k_ = Connected{};
    }
}

// Re-preparing closes the old plan before the new text is built: a build
// that fails must not leave that Close for the next exchange to answer.
TEST_P(ReplyServer, AFailedRebuildLeavesTheConnectionInStep) {
    Open(";UseServerSidePrepare=1");
    StatementClass *s = Alloc();
    ASSERT_EQ(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>("select 1"), SQL_NTS, 1), SQL_SUCCESS)
        << LastStmtDiag(s).message;
    if (GetParam() == Road::Front) {
        ASSERT_EQ(s->prepared, 1) << "the statement was not prepared on the server";
    }
    // An escape the builder refuses: at the prepare when the plan is made
    // on the server, else at the execution that builds the text.
    const RETCODE rc =
        MY_Prepare(s, reinterpret_cast<const SQLCHAR *>("select {fn nosuchfunction(1)"), SQL_NTS, 1);
    if (GetParam() == Road::Front) {
        EXPECT_EQ(rc, SQL_ERROR);
    } else {
        EXPECT_EQ(MY_Execute(s, 0), SQL_ERROR);
    }
    ExpectInStep();
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Roads, ReplyServer, ::testing::Values(Road::Straight, Road::Front),
                         [](const ::testing::TestParamInfo<Road> &i) {
                             return std::string(i.param == Road::Front ? "ThroughTheFront" : "Straight");
                         });

}  // namespace
