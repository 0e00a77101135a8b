// A row read again by its address and version (ctid and xmin) on the test
// server, whose transaction ids are past 2^31: the version goes into the SQL
// as a literal the server compares with a transaction id, and a row changed
// since it was read is not found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "statement/keyset.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

class KeysetServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        table = "keyset_probe_" + std::to_string(::getpid());
        Exec("create table " + table + " (a int, b text)");
        Exec("insert into " + table + " values (1, 'one'), (2, 'two')");
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
        stmt->options.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
        stmt->load_statement = strdup(("select a, b, ctid, xmin from " + table).c_str());
    }
    void TearDown() override {
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
        if (conn) Exec("drop table if exists " + table);
    }
    void Exec(const std::string &sql) {
        QResultClass *r = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        EXPECT_NE(r, nullptr) << sql << ": " << LastDiag(conn).message;
        QR_Destructor(r, false);
    }
    // ctid and xmin of row a = n, as the server prints them.
    void Address(int n, std::string *ctid, uint32_t *xmin) {
        QResultClass *r = DBC_send_query(
            conn, ("select ctid, xmin from " + table + " where a = " + std::to_string(n)).c_str(), nullptr, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->num_total_rows, 1);
        *ctid = static_cast<const char *>(r->backend_tuples[0].value);
        *xmin = (uint32_t)strtoul(static_cast<const char *>(r->backend_tuples[1].value), nullptr, 10);
        QR_Destructor(r, false);
    }

    Connected k_;
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    std::string table;
};

TEST_F(KeysetServer, TheServersTransactionIdsArePastTwoToThe31) {
    std::string ctid;
    uint32_t xmin = 0;
    Address(1, &ctid, &xmin);
    EXPECT_GT(xmin, 2147483648u);
}

struct LoadCase {
    const char *name;
    bool update_first;   // another statement changes the row after it was read
    int xmin_offset;     // added to the version read
    int64_t found;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class KeysetLoad : public KeysetServer, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(KeysetLoad, FindsOnlyTheVersionRead) {
    const LoadCase &c = GetParam();
    std::string ctid;
    uint32_t xmin = 0;
    Address(2, &ctid, &xmin);
    if (c.update_first) Exec("update " + table + " set b = 'changed' where a = 2");
    const Oid version = CreateOid(4, xmin + (uint32_t)c.xmin_offset);
    QResultClass *r = positioned_load(stmt, 0, nullptr, ctid.c_str(), &version);
    ASSERT_NE(r, nullptr) << LastDiag(conn).message;
    EXPECT_EQ(r->num_total_rows, c.found);
    if (r->num_total_rows == 1) {
        EXPECT_STREQ(static_cast<const char *>(r->backend_tuples[1].value), "two");
    }
    QR_Destructor(r, false);
}

INSTANTIATE_TEST_SUITE_P(Keyset, KeysetLoad,
                         ::testing::Values(LoadCase{"TheRowAsRead", false, 0, 1},
                                           LoadCase{"AnotherVersion", false, 1, 0},
                                           LoadCase{"ChangedSinceRead", true, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
