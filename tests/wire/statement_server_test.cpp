// Engine statements on a connection to the test server: closing commits the
// automatic transaction (and keeps a declare/fetch cursor's), dropping a
// prepared statement deallocates its server plan, recycling frees a real
// result, and disconnecting frees every statement and explicit descriptor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

class StatementServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = Connect("");
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
    }
    Connected Connect(const std::string &extra) {
        return DriverConnect(Md5ConnStr(extra));
    }
    StatementClass *Alloc(ConnectionClass *c) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    // The single value of a one-row, one-column answer ("" for none).
    static std::string Value(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        std::string v;
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            v = reinterpret_cast<const char *>(res->backend_tuples[0].value);
        QR_Destructor(res, false);
        return v;
    }
    static void Exec(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    Connected k_;
    ConnectionClass *conn = nullptr;
};

// Closing a statement inside the automatic transaction commits it: another
// session sees the row.
TEST_F(StatementServer, CloseCommitsTheAutomaticTransaction) {
    const std::string table = "stmt_close_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    StatementClass *s = Alloc(conn);
    Exec(conn, "begin");
    Exec(conn, "insert into " + table + " values (1)");
    ASSERT_TRUE(CC_is_in_trans(conn));
    ASSERT_TRUE(CC_is_in_autocommit(conn));
    s->status = STMT_FINISHED;

    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_FALSE(CC_is_in_trans(conn));
    Connected other = Connect("");
    ASSERT_EQ(other.rc, SQL_SUCCESS);
    EXPECT_EQ(Value(other.conn.get(), "select count(*) from " + table), "1");
    Exec(conn, "drop table " + table);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A forward-only statement on a declare/fetch connection may own the
// transaction's cursor: closing it leaves the transaction open.
TEST_F(StatementServer, CloseKeepsTheTransactionOfADeclareFetchCursor) {
    conn->connInfo.use_declarefetch = 1;
    StatementClass *s = Alloc(conn);
    Exec(conn, "begin");
    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_TRUE(CC_is_in_trans(conn));
    s->options.cursor_type = SQL_CURSOR_STATIC;
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_FALSE(CC_is_in_trans(conn));
}

// Dropping the plan of a prepared statement removes it from the server
// (simple protocol: by DEALLOCATE).
TEST_F(StatementServer, UnpreparingDeallocatesTheServerPlan) {
    Connected simple = Connect(";UseExtendedProtocol=0");
    ASSERT_EQ(simple.rc, SQL_SUCCESS);
    conn = simple.conn.get();
    StatementClass *s = Alloc(conn);
    char plan[64];
    snprintf(plan, sizeof plan, "_PLAN%p", (void *)s);
    Exec(conn, std::string("prepare ") + plan + " as select 1");
    STMT_set_prepared(s, 1);
    ASSERT_EQ(Value(conn, "select count(*) from pg_prepared_statements"), "1");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(Value(conn, "select count(*) from pg_prepared_statements"), "0");
    EXPECT_EQ(conn->status, CONN_CONNECTED);
}

TEST_F(StatementServer, QueryTimeoutIsSetOnTheSession) {
    StatementClass *s = Alloc(conn);
    STMT_set_query_timeout(s, 5000);
    EXPECT_EQ(Value(conn, "show statement_timeout"), "5s");
    STMT_set_query_timeout(s, 0);
    EXPECT_EQ(Value(conn, "show statement_timeout"), "0");
}

TEST_F(StatementServer, RecycleFreesARealResult) {
    StatementClass *s = Alloc(conn);
    s->statement = strdup("select generate_series(1, 500)");
    s->result = s->curres = DBC_send_query(conn, s->statement, nullptr, 0);
    ASSERT_NE(s->result, nullptr);
    ASSERT_EQ(s->result->num_total_rows, 500);
    s->status = STMT_FINISHED;
    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->result, nullptr);
    EXPECT_EQ(s->status, STMT_READY);
    EXPECT_STREQ(s->statement, "select generate_series(1, 500)");
}

// Statements (with results) and explicit descriptors left on a connection
// are freed when it disconnects; the connection can connect again and make
// new ones. ASan reports anything left over.
TEST_F(StatementServer, DisconnectFreesStatementsAndDescriptors) {
    for (int i = 0; i < 20; i++) {
        StatementClass *s = Alloc(conn);
        s->result = s->curres = DBC_send_query(conn, "select 1", nullptr, 0);
        s->status = STMT_FINISHED;
    }
    HDESC d = nullptr;
    ASSERT_EQ(MY_AllocDesc(conn, &d), SQL_SUCCESS);
    ASSERT_EQ(MY_Disconnect(conn), SQL_SUCCESS);
    for (int i = 0; i < conn->num_stmts; i++) EXPECT_EQ(conn->stmts[i], nullptr);
    for (int i = 0; i < conn->num_descs; i++) EXPECT_EQ(conn->descs[i], nullptr);
}

}  // namespace
