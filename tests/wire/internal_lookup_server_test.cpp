// Queries the engine runs on its own inside the application's transaction
// (the parse's schema look-up, the column look-up of a column attribute, the
// keyset re-reads) that the server refuses: the caller is told, and the
// application's open transaction goes on with its work, neither rolled back
// (servers below 4.1) nor left aborted (from 4.1). The front refuses the
// look-up as the server would, on a server taken as 3.1.0, as V8R6 and as
// 6.1.3.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "catalog/info.h"
#include "catalog/proccols.h"
#include "connect_support.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/query.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/metadata.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Road { V310, V8R6, V613 };

std::string RoadName(const ::testing::TestParamInfo<Road> &info) {
    switch (info.param) {
        case Road::V310: return "V310";
        case Road::V8R6: return "V8R6";
        default: return "V613";
    }
}

const char kRefusal[] = "refused by the test front";
constexpr SQLUSMALLINT kCommit = 0, kRollback = 1;

class InternalLookupServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        table_ = "\"LK_" + std::to_string(getpid()) + "_" + std::to_string(admin_.conn->be_pid) + "\"";
        Admin("create table " + table_ + " (\"ID\" int4 primary key, \"NAME\" varchar(20))");
        Admin("insert into " + table_ + " select g, 'n' || g from generate_series(1, 5) g");
    }
    void TearDown() override {
        if (stmt_) MY_FreeStmt(stmt_, SQL_DROP);
        if (app_.conn) MY_Transact(nullptr, app_.conn.get(), kRollback);
        app_ = Connected{};
        if (admin_.conn) Admin("drop table if exists " + table_);
    }
    // A session through the front on this road that refuses the first
    // `times` statements matching `refuse`.
    void Open(const std::string &name, const std::string &refuse, int times, const std::string &extra) {
        const int port = SharedFrontPort();
        ASSERT_NE(port, 0) << "the server front is not running";
        std::string version;
        switch (GetParam()) {
            case Road::V310: version = R"("parameters": {"server_version": null}, "version_text": null, )"; break;
            case Road::V8R6: break;
            case Road::V613:
                version = R"("parameters": {"server_version": null},)"
                          R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
                          R"( "lob_type_ids": {"blob": 11659, "clob": 11658}, )";
                break;
        }
        const std::string profile = "lookup-" + name + "-" + RoadName({GetParam(), 0});
        WriteProfile(profile, "{" + version + R"("refuse_sql": [{"match": ")" + refuse + R"(", "times": )" +
                                  std::to_string(times) + "}]}");
        app_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                             ";Server=127.0.0.1;Port=" + std::to_string(port) + ";AppName=" + profile + extra);
        ASSERT_EQ(app_.rc, SQL_SUCCESS) << LastDiag(app_.conn.get()).message;
        const int major = GetParam() == Road::V310 ? 3 : GetParam() == Road::V8R6 ? 8 : 6;
        ASSERT_EQ(app_.conn->ob_version_major, major);
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(app_.conn.get(), &h), SQL_SUCCESS);
        stmt_ = static_cast<StatementClass *>(h);
    }
    static void WriteProfile(const std::string &name, const std::string &json) {
        WriteFrontProfile(name, json);
    }
    void Admin(const std::string &sql) {
        QResultClass *r = DBC_send_query(admin_.conn.get(), sql.c_str(), nullptr, 0);
        ASSERT_NE(r, nullptr) << sql;
        EXPECT_NE(r->status, OBRES_FATAL_ERROR) << sql << ": " << (r->message ? r->message : "");
        QR_Destructor(r, false);
    }
    // Runs one statement of the application on its own statement handle.
    RETCODE Run(const std::string &sql) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(app_.conn.get(), &h), SQL_SUCCESS);
        const RETCODE rc = MY_ExecDirect(h, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
        if (rc == SQL_ERROR) ADD_FAILURE() << sql << ": " << LastStmtDiag(static_cast<StatementClass *>(h)).message;
        MY_FreeStmt(h, SQL_DROP);
        return rc;
    }
    // The rows of the table with an ID of 100 or more, as the admin session
    // sees them.
    std::string Committed() {
        const std::string sql = "select string_agg(\"ID\"::text, ',' order by \"ID\") from " + table_ +
                                " where \"ID\" >= 100";
        QResultClass *r = DBC_send_query(admin_.conn.get(), sql.c_str(), nullptr, DBC_QUERY_INTERNAL);
        if (!r) return "!";
        const char *v = r->num_total_rows == 1 ? static_cast<const char *>(r->backend_tuples[0].value) : nullptr;
        std::string out = v ? v : "";
        QR_Destructor(r, false);
        return out;
    }
    void KeysetCursor() {
        ASSERT_EQ(MY_SetStmtAttr(stmt_, SQL_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(MY_SetStmtAttr(stmt_, SQL_CONCURRENCY, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(MY_SetStmtAttr(stmt_, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
        const std::string sql = "select \"ID\", \"NAME\" from " + table_ + " where \"ID\" < 100 order by \"ID\"";
        ASSERT_EQ(MY_ExecDirect(stmt_, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0), SQL_SUCCESS)
            << LastStmtDiag(stmt_).message;
        ASSERT_EQ(stmt_->updatable, 1);
        // Another session changes a row after the execution: the fetch
        // re-reads the rowset.
        Admin("update " + table_ + " set \"NAME\" = 'changed' where \"ID\" = 2");
    }
    // The rowset of the keyset cursor as "ID=NAME" pairs.
    RETCODE FetchRowset(std::string *rows) {
        int32_t ids[5];
        SQLLEN id_ind[5], name_ind[5];
        char names[5][16];
        EXPECT_EQ(MY_BindCol(stmt_, 1, SQL_C_SLONG, ids, sizeof ids[0], id_ind), SQL_SUCCESS);
        EXPECT_EQ(MY_BindCol(stmt_, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
        SQLUSMALLINT status[5];
        SQLULEN n = 0;
        const RETCODE rc = MY_ExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &n, status, 0, 5);
        for (SQLULEN r = 0; rc != SQL_ERROR && r < n; ++r)
            *rows += std::to_string(ids[r]) + "=" + names[r] + " ";
        return rc;
    }

public:
    // The calls of the cases, on the session's statement.
    RETCODE Count() {
        const std::string sql = "select \"ID\", \"NAME\" from " + table_;
        if (MY_Prepare(stmt_, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1) != SQL_SUCCESS)
            return SQL_ERROR;
        SQLSMALLINT n = 0;
        const RETCODE rc = MY_NumResultCols(stmt_, &n);
        EXPECT_EQ(n, 2);
        return rc;
    }
    RETCODE Nullability() {
        const std::string sql = "select \"ID\", \"NAME\" from " + table_;
        if (MY_Prepare(stmt_, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1) != SQL_SUCCESS)
            return SQL_ERROR;
        SQLLEN value = -1;
        return MY_ColAttributes(stmt_, 2, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &value);
    }
    RETCODE Columns() {
        const std::string name = table_.substr(1, table_.size() - 2);
        return MY_Columns(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<const SQLCHAR *>(name.c_str()), SQL_NTS,
                          nullptr, 0, 0);
    }
    RETCODE ProcedureColumns() {
        return MY_ProcedureColumns(stmt_, nullptr, 0, nullptr, 0, reinterpret_cast<const SQLCHAR *>("P%"), SQL_NTS,
                                   nullptr, 0, 0);
    }
    RETCODE Updatable() {
        const std::string sql = "select \"ID\" from " + table_ + " where \"ID\" = 1";
        if (MY_ExecDirect(stmt_, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0) != SQL_SUCCESS)
            return SQL_ERROR;
        SQLLEN value = -1;
        return MY_ColAttributes(stmt_, 1, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &value);
    }
    RETCODE Rowset() {
        KeysetCursor();
        std::string rows;
        const RETCODE rc = FetchRowset(&rows);
        if (rc != SQL_ERROR) {
            EXPECT_EQ(rows, "1=n1 2=changed 3=n3 4=n4 5=n5 ");
        }
        return rc;
    }

protected:
    Connected admin_, app_;
    StatementClass *stmt_ = nullptr;
    std::string table_;
};

struct LookupCase {
    const char *name;
    const char *refuse;  // the front refuses the first `times` statements this finds
    int times;
    const char *extra;   // connect string pairs
    bool keyset;         // a keyset-driven cursor: servers from 6.1 only
    // Without savepoints the refused look-up ends the transaction, so the
    // describing run after it fails too: runs only on servers that have them.
    bool needs_savepoints;
    RETCODE expected;
    bool told;           // the caller's diagnostic carries the server's refusal
    RETCODE (InternalLookupServer::*call)();
};

const LookupCase kCases[] = {
    // The parse's schema look-up: the columns are described without the
    // catalog, with a warning.
    {"ParseSchema", "SELECT nspname FROM SYS_CATALOG.SYS_NAMESPACE", 1, ";Parse=1;UseServerPrepare=0", false, false,
     SQL_SUCCESS_WITH_INFO, true, &InternalLookupServer::Count},
    // The parse's column catalog look-up: likewise.
    {"ParseColumns", "FROM SYS_CATALOG.SYS_NAMESPACE u, SYS_CATALOG.SYS_CLASS c", 1, ";Parse=1;UseServerPrepare=0",
     false, false, SQL_SUCCESS_WITH_INFO, true, &InternalLookupServer::Count},
    // The parse's schema look-up, reached through a column attribute (the
    // look-up alone, without savepoints: ParseSchema).
    {"ParseSchemaAttribute", "SELECT nspname FROM SYS_CATALOG.SYS_NAMESPACE", 1, ";Parse=1;UseServerPrepare=0",
     false, true, SQL_SUCCESS_WITH_INFO, true, &InternalLookupServer::Nullability},
    // The catalogs themselves: the error is the caller's, the transaction
    // stays the application's.
    {"ColumnCatalog", "FROM SYS_CATALOG.SYS_NAMESPACE u, SYS_CATALOG.SYS_CLASS c", 1, "", false, false, SQL_ERROR,
     true, &InternalLookupServer::Columns},
    {"ProcedureCatalog", "^SELECT nspname, proname", 1, "", false, false, SQL_ERROR, true,
     &InternalLookupServer::ProcedureColumns},
    // The column look-up of an attribute the server's description lacks.
    {"ColumnDefinition", "SELECT n.nspname, c.relname, a.attname, d.adsrc", 1, ";Parse=0", false, false, SQL_ERROR,
     true, &InternalLookupServer::Updatable},
    // The rowset's re-read: its rows are read one by one instead.
    {"RowsetReread", "where ctid = any\\\\(array", 1, "", true, false, SQL_SUCCESS, false,
     &InternalLookupServer::Rowset},
    // The rowset's re-read and the first row's: the fetch fails.
    {"RowReread", "where ctid = (any\\\\(array|currtid2)", 2, "", true, false, SQL_ERROR, true,
     &InternalLookupServer::Rowset},
};

TEST_P(InternalLookupServer, RefusedLookupLeavesTheTransactionToTheApplication) {
    for (const LookupCase &c : kCases) {
        SCOPED_TRACE(c.name);
        if ((c.keyset || c.needs_savepoints) && GetParam() == Road::V310) continue;
        Open(c.name, c.refuse, c.times, c.extra);
        ConnectionClass *conn = app_.conn.get();
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
        ASSERT_EQ(Run("insert into " + table_ + " values (100, 'before')"), SQL_SUCCESS);
        ASSERT_TRUE(CC_is_in_trans(conn));

        EXPECT_EQ((this->*c.call)(), c.expected) << LastStmtDiag(stmt_).message;
        if (c.told) {
            EXPECT_NE(LastStmtDiag(stmt_).message.find(kRefusal), std::string::npos) << LastStmtDiag(stmt_).message;
        }
        if (GetParam() == Road::V310) {
            // A server without savepoints: the refused look-up ends the
            // transaction as any refused statement does; its commit says so.
            EXPECT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_ERROR);
            EXPECT_EQ(Committed(), "");
        } else {
            // The transaction goes on: its work so far is there, more can
            // be done, and the commit keeps all of it.
            EXPECT_TRUE(CC_is_in_trans(conn));
            EXPECT_EQ(Run("insert into " + table_ + " values (101, 'after')"), SQL_SUCCESS);
            EXPECT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS) << LastDiag(conn).message;
            EXPECT_EQ(Committed(), "100,101");
        }

        MY_FreeStmt(stmt_, SQL_DROP);
        stmt_ = nullptr;
        app_ = Connected{};
        Admin("delete from " + table_ + " where \"ID\" >= 100");
        Admin("update " + table_ + " set \"NAME\" = 'n2' where \"ID\" = 2");
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, InternalLookupServer, ::testing::Values(Road::V310, Road::V8R6, Road::V613),
                         RoadName);

}  // namespace
