// A prepared query asked for its columns before it is executed, on a
// session that neither parses nor prepares on the server: the query is run
// early to learn its columns. The execute that follows answers with the
// values bound when it is called, and a SELECT ... INTO creates its table
// only when it is executed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "connect_support.h"
#include "connection/connection.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/metadata.h"
#include "statement/prepare.h"
#include "statement/statement.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

class DescribeFirst : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = DriverConnect(Md5ConnStr(";UseServerPrepare=0;Parse=0"));
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        t_ = "\"DF_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid) + "\"";
        into_ = "\"DFI_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid) + "\"";
        Admin("create table " + t_ + " (\"ID\" int, \"S\" text)");
        Admin("insert into " + t_ + " values (1, 'one'), (2, 'two'), (3, 'three')");
    }
    void TearDown() override {
        if (s_) MY_FreeStmt(s_, SQL_DROP);
        if (admin_.conn) {
            Admin("drop table if exists " + t_);
            Admin("drop table if exists " + into_);
        }
    }
    void Admin(const std::string &sql) { XalAdminRun(admin_.conn.get(), sql); }
    std::string Rows(const std::string &sql) { return XalAdminRows(admin_.conn.get(), sql); }
    StatementClass *Prepared(const std::string &sql) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        s_ = static_cast<StatementClass *>(h);
        EXPECT_EQ(MY_Prepare(s_, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1), SQL_SUCCESS);
        return s_;
    }
    // Every row's text column, joined by ",".
    static std::string Fetched(StatementClass *s) {
        std::string out;
        char text[32];
        SQLLEN ind = 0;
        while (MY_Fetch(s) == SQL_SUCCESS) {
            if (MY_GetData(s, 1, SQL_C_CHAR, text, sizeof text, &ind) != SQL_SUCCESS) return "<getdata failed>";
            out += (out.empty() ? "" : ",") + std::string(ind == SQL_NULL_DATA ? "NULL" : text);
        }
        return out;
    }

    Connected k_, admin_;
    ConnectionClass *conn = nullptr;
    StatementClass *s_ = nullptr;
    std::string t_, into_;
};

// The value is changed between the description and the execute; inside a
// transaction the rows written before it stay and are committed.
TEST_F(DescribeFirst, ExecuteReadsTheValuesBoundWhenItRuns) {
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "in a transaction" : "autocommit");
        if (in_transaction) {
            conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
            HSTMT w = nullptr;
            ASSERT_EQ(MY_AllocStmt(conn, &w), SQL_SUCCESS);
            const std::string insert = "insert into " + t_ + " values (4, 'four')";
            EXPECT_EQ(MY_ExecDirect(w, reinterpret_cast<const SQLCHAR *>(insert.c_str()), SQL_NTS, 0), SQL_SUCCESS);
            EXPECT_EQ(MY_FreeStmt(w, SQL_DROP), SQL_SUCCESS);
            ASSERT_TRUE(CC_is_in_trans(conn));
        }
        StatementClass *s = Prepared("select \"S\" from " + t_ + " where \"ID\" >= ? order by \"ID\"");
        int32_t id = 1;
        SQLLEN len = 4;
        ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &len), SQL_SUCCESS);
        SQLSMALLINT n = 0;
        ASSERT_EQ(MY_NumResultCols(s, &n), SQL_SUCCESS);
        EXPECT_EQ(n, 1);

        id = 3;
        ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS);
        EXPECT_EQ(Fetched(s), in_transaction ? "three,four" : "three");
        // Executed again with the same value: the same rows.
        ASSERT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
        ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS);
        EXPECT_EQ(Fetched(s), in_transaction ? "three,four" : "three");

        if (in_transaction) {
            EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS) << LastDiag(conn).message;
            EXPECT_EQ(Rows("select \"S\" from " + t_ + " where \"ID\" = 4"), "four");
        }
        ASSERT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        s_ = nullptr;
    }
}

// SELECT ... INTO has no result columns and creates nothing until it runs.
TEST_F(DescribeFirst, SelectIntoCreatesItsTableOnlyWhenExecuted) {
    StatementClass *s = Prepared("select \"ID\", \"S\" into " + into_ + " from " + t_);
    SQLSMALLINT n = -1;
    ASSERT_EQ(MY_NumResultCols(s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Rows("select to_regclass('" + into_ + "') is null"), "t");

    ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS);
    EXPECT_EQ(Rows("select count(*) from " + into_), "3");
}

}  // namespace
