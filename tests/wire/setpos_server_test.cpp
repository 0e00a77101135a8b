// Rows of a keyset-driven cursor changed and re-read by position on the
// real server through the front (as V8R6 and as 6.1.3): update, delete, add
// and refresh of one row while a second session changes the table, what the
// row status array and the keyset say afterwards, and the cases that must
// send nothing or refuse (a read-only statement, every column ignored, rows
// the application marked to skip, a bookmark naming no row).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/dataexec.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/setpos.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Road { V8R6, V613 };

constexpr int kRows = 5;
constexpr SQLUSMALLINT kUseBookmarks = 12;
constexpr SQLUSMALLINT kRowsetSize = 9;

std::string Replace(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The application's row arrays of one cursor (column-wise binding).
struct Rowset {
    uint32_t bookmarks[kRows] = {};
    SQLLEN bookmark_len[kRows] = {};
    int32_t ids[kRows] = {};
    SQLLEN id_len[kRows] = {};
    char names[kRows][24] = {};
    SQLLEN name_len[kRows] = {};
    SQLUSMALLINT status[kRows] = {};
    uint32_t processed = 0;
    void Set(int row, int32_t id, const char *name) {
        ids[row] = id;
        id_len[row] = sizeof(int32_t);
        snprintf(names[row], sizeof names[row], "%s", name);
        name_len[row] = SQL_NTS;
    }
};

class SetPosServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        const int port = SharedFrontPort();
        ASSERT_NE(port, 0) << "the server front is not running";
        std::string connstr = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                              ";Server=127.0.0.1;Port=" + std::to_string(port);
        if (GetParam() == Road::V613) {
            WriteFrontProfile("setpos-v613", R"({"parameters": {"server_version": null},)"
                                             R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu"})");
            connstr += ";AppName=setpos-v613";
        }
        connstr_ = connstr;
        k_ = DriverConnect(connstr);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        ASSERT_EQ(conn->ob_version_major, GetParam() == Road::V8R6 ? 8 : 6);
        table_ = "\"SP_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid) + "\"";
        MakeTable(table_);
    }
    void TearDown() override {
        for (StatementClass *s : stmts_) MY_FreeStmt(s, SQL_DROP);
        if (admin_.conn)
            for (const std::string &t : tables_) Admin("drop table if exists " + t);
    }
    void MakeTable(const std::string &t) {
        Admin("create table " + t + " (\"ID\" int4 primary key, \"NAME\" varchar(20))");
        Admin("insert into " + t + " select g, 'n' || g from generate_series(1, 5) g");
        tables_.push_back(t);
    }
    // The test's table back to rows 1..n named "n1".."nN".
    void Refill(int n = kRows) {
        Admin("delete from {T}");
        Admin("insert into {T} select g, 'n' || g from generate_series(1, " + std::to_string(n) + ") g");
    }
    void Admin(const std::string &sql) {
        QResultClass *r = DBC_send_query(admin_.conn.get(), Replace(sql, "{T}", table_).c_str(), nullptr, 0);
        ASSERT_NE(r, nullptr) << sql;
        EXPECT_NE(r->status, OBRES_FATAL_ERROR) << sql << ": " << (r->message ? r->message : "");
        QR_Destructor(r, false);
    }
    // The table as another session reads it: "id=name" in id order.
    std::string Content(const std::string &t = "") {
        const std::string sql = "select \"ID\", \"NAME\" from " + (t.empty() ? table_ : t) + " order by 1";
        QResultClass *r = DBC_send_query(admin_.conn.get(), sql.c_str(), nullptr, 0);
        std::string out;
        for (int64_t i = 0; r && i < r->num_total_rows; ++i) {
            if (i) out += " ";
            out += std::string(static_cast<const char *>(r->backend_tuples[i * 2].value)) + "=" +
                   static_cast<const char *>(r->backend_tuples[i * 2 + 1].value);
        }
        QR_Destructor(r, false);
        return out;
    }
    // A cursor over the table, its first rowset fetched into rs.
    StatementClass *Cursor(Rowset *rs, bool updatable = true, const std::string &t = "",
                           ConnectionClass *on = nullptr) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(on ? on : conn, &h), SQL_SUCCESS);
        auto *s = static_cast<StatementClass *>(h);
        stmts_.push_back(s);
        if (updatable) {
            EXPECT_EQ(MY_SetStmtAttr(s, SQL_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
                      SQL_SUCCESS);
            EXPECT_EQ(MY_SetStmtAttr(s, SQL_CONCURRENCY, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        }
        EXPECT_EQ(MY_SetStmtAttr(s, kUseBookmarks, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        EXPECT_EQ(MY_SetStmtAttr(s, kRowsetSize, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
        EXPECT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
        EXPECT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, rs->status, 0), SQL_SUCCESS);
        EXPECT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &rs->processed, 0), SQL_SUCCESS);
        const std::string sql = "select \"ID\", \"NAME\" from " + (t.empty() ? table_ : t) + " order by \"ID\"";
        EXPECT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0), SQL_SUCCESS)
            << Message(s);
        EXPECT_EQ(MY_BindCol(s, 0, SQL_C_BOOKMARK, rs->bookmarks, sizeof rs->bookmarks[0], rs->bookmark_len),
                  SQL_SUCCESS);
        EXPECT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, rs->ids, sizeof rs->ids[0], rs->id_len), SQL_SUCCESS);
        EXPECT_EQ(MY_BindCol(s, 2, SQL_C_CHAR, rs->names, sizeof rs->names[0], rs->name_len), SQL_SUCCESS);
        Fetch(s, rs, SQL_FETCH_NEXT);
        return s;
    }
    // The rowset's row statuses as the fetch reports them.
    std::string Fetch(StatementClass *s, Rowset *rs, SQLUSMALLINT how) {
        SQLUSMALLINT status[kRows];
        SQLULEN rows = 0;
        EXPECT_EQ(MY_ExtendedFetch(s, how, 0, &rows, status, 0, kRows), SQL_SUCCESS) << Message(s);
        EXPECT_EQ(rows, (SQLULEN)kRows);
        std::string out;
        for (int i = 0; i < kRows; ++i) out += (i ? " " : "") + std::to_string(status[i]);
        (void)rs;
        return out;
    }
    static std::string Message(StatementClass *s) {
        int32_t n = 0;
        char *m = nullptr, *st = nullptr;
        if (!STMT_get_error(s, &n, &m, &st, s->err_count)) return "";
        return m ? m : "";
    }
    // "number sqlstate" of every record of the statement.
    static std::string Diags(StatementClass *s) {
        std::string out;
        for (int i = 1; i <= s->err_count; ++i) {
            int32_t n = 0;
            char *m = nullptr, *st = nullptr;
            if (!STMT_get_error(s, &n, &m, &st, i)) continue;
            out += (out.empty() ? "" : " ") + std::to_string(n) + ":" + (st ? st : "");
        }
        return out;
    }

    // The statements the connection holds.
    int Statements() const {
        int n = 0;
        for (int i = 0; i < conn->num_stmts; ++i) n += conn->stmts[i] ? 1 : 0;
        return n;
    }
    // Runs sql on the session's own connection (in its autocommit).
    void Run(const std::string &sql) {
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        const std::string text = Replace(sql, "{T}", table_);
        EXPECT_EQ(MY_ExecDirect(h, reinterpret_cast<const SQLCHAR *>(text.c_str()), SQL_NTS, 0), SQL_SUCCESS)
            << Message(static_cast<StatementClass *>(h));
        MY_FreeStmt(h, SQL_DROP);
    }

    Connected k_, admin_;
    ConnectionClass *conn = nullptr;
    std::string connstr_;
    std::string table_;
    std::vector<std::string> tables_;
    std::vector<StatementClass *> stmts_;
};

struct RowCase {
    const char *name;
    const char *concurrent;  // run by the second session after the fetch
    SQLULEN irow;
    SQLUSMALLINT op;
    const char *value;       // NAME written into the row before the call
    RETCODE rc;
    SQLUSMALLINT status;     // the row's status entry after the call
    const char *diags;       // the statement's records
    const char *table;       // the table afterwards, as the second session reads it
    const char *refetched;   // the row statuses of the first rowset fetched again
    const char *bound;       // the row's bound values after the call ("" unchecked)
};


const RowCase kRowCases[] = {
    {"Update", nullptr, 2, SQL_UPDATE, "upd", SQL_SUCCESS, ROW_STATUS_UPDATED, "",
     "1=n1 2=upd 3=n3 4=n4 5=n5", "0 2 0 0 0", "2=upd"},
    {"UpdateOfARowAnotherSessionChanged", "update {T} set \"NAME\" = 'other' where \"ID\" = 2", 2, SQL_UPDATE, "upd",
     SQL_ERROR, 65535, "1001:01001", "1=n1 2=other 3=n3 4=n4 5=n5", "0 2 0 0 0", ""},
    {"Delete", nullptr, 4, SQL_DELETE, nullptr, SQL_SUCCESS, ROW_STATUS_DELETED, "", "1=n1 2=n2 3=n3 5=n5",
     "0 0 0 1 0", ""},
    {"DeleteOfARowAnotherSessionChanged", "update {T} set \"NAME\" = 'other' where \"ID\" = 4", 4, SQL_DELETE,
     nullptr, SQL_ERROR, 65535, "1001:01001", "1=n1 2=n2 3=n3 4=other 5=n5", "0 0 0 2 0", ""},
    {"DeleteOfARowAnotherSessionDeleted", "delete from {T} where \"ID\" = 4", 4, SQL_DELETE, nullptr, SQL_ERROR,
     65535, "1001:01001 1001:01001", "1=n1 2=n2 3=n3 5=n5", "0 0 0 1 0", ""},
    {"Add", nullptr, 1, SQL_ADD, "new", SQL_SUCCESS, ROW_STATUS_ADDED, "", "1=n1 2=n2 3=n3 4=n4 5=n5 100=new",
     "0 0 0 0 0", "100=new"},
    {"Refresh", "update {T} set \"NAME\" = 'other' where \"ID\" = 3", 3, SQL_REFRESH, nullptr, SQL_SUCCESS,
     ROW_STATUS_SUCCESS, "", "1=n1 2=n2 3=other 4=n4 5=n5", "0 0 2 0 0", "3=other"},
    {"RefreshOfARowAnotherSessionDeleted", "delete from {T} where \"ID\" = 3", 3, SQL_REFRESH, nullptr,
     SQL_SUCCESS_WITH_INFO, ROW_STATUS_DELETED, "1001:01001", "1=n1 2=n2 4=n4 5=n5", "0 0 1 0 0", ""},
};

std::string RoadName(const ::testing::TestParamInfo<Road> &info) {
    return info.param == Road::V8R6 ? "V8R6" : "V613";
}

// One row of the rowset changed or re-read while a second session changes
// the table: the call's code, the row status entry, the diagnostics, what
// the table holds afterwards (the call ran in a transaction of its own and
// committed) and what the keyset reports when the rowset is fetched again.
TEST_P(SetPosServer, OneRowWhileAnotherSessionChangesTheTable) {
    for (const RowCase &c : kRowCases) {
        SCOPED_TRACE(c.name);
        Refill();
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        if (c.concurrent) Admin(c.concurrent);
        const int row = (int)c.irow - 1;
        if (c.op == SQL_ADD) rs.Set(row, 100, c.value);
        else if (c.value) rs.Set(row, rs.ids[row], c.value);
        EXPECT_EQ(MY_SetPos(s, c.irow, c.op, 0), c.rc) << Message(s);
        EXPECT_EQ(rs.status[row], c.status);
        EXPECT_EQ(Diags(s), c.diags);
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_FALSE(CC_is_in_trans(conn));
        EXPECT_EQ(Content(), c.table);
        if (c.bound[0]) {
            EXPECT_EQ(std::to_string(rs.ids[row]) + "=" + rs.names[row], c.bound);
        }
        if (c.op == SQL_ADD) {
            // The added row is the result's next row: its bookmark follows
            // the rows read.
            EXPECT_EQ(rs.bookmarks[row], (uint32_t)kRows + 1);
            EXPECT_EQ(SC_get_Curres(s)->num_total_rows, kRows + 1);
        }
        EXPECT_EQ(Fetch(s, &rs, SQL_FETCH_FIRST), c.refetched);
        MY_FreeStmt(s, SQL_CLOSE);
    }
}

// A statement that is not updatable refuses every change before anything
// is sent.
TEST_P(SetPosServer, ReadOnlyStatementRefusesChanges) {
    struct Refusal {
        SQLUSMALLINT op;
        int32_t number;
        const char *sqlstate;  // nullptr: the state the number maps to
    };
    const Refusal refusals[] = {{SQL_DELETE, 45109, "HY109"}, {SQL_UPDATE, 10, nullptr}, {SQL_ADD, 10, nullptr}};
    Rowset rs;
    StatementClass *s = Cursor(&rs, false);
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.op);
        EXPECT_EQ(MY_SetPos(s, 1, r.op, 0), SQL_ERROR);
        int32_t n = 0;
        char *m = nullptr, *st = nullptr;
        ASSERT_TRUE(STMT_get_error(s, &n, &m, &st, s->err_count));
        EXPECT_EQ(n, r.number);
        if (r.sqlstate) {
            EXPECT_STREQ(st, r.sqlstate);
        }
    }
    EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
}

// Rows and columns the application leaves out are not sent: a row whose
// every length word is SQL_IGNORE sends no statement, rows marked in the
// row operation array are skipped by a whole-rowset update, and the rows
// treated are counted.
TEST_P(SetPosServer, LeftOutRowsAndColumnsAreNotSent) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    rs.id_len[0] = SQL_IGNORE;
    rs.name_len[0] = SQL_IGNORE;
    {
        ServerLogMark mark(env_.log, conn->be_pid);
        EXPECT_EQ(MY_SetPos(s, 1, SQL_UPDATE, 0), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(Message(s), "update list null");
        for (const std::string &line : mark.Lines(" LOG:  statement: "))
            EXPECT_EQ(line.find("update "), std::string::npos) << line;
    }
    SQLUSMALLINT skip[kRows] = {0, 1, 0, 1, 0};
    ASSERT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_OPERATION_PTR, skip, 0), SQL_SUCCESS);
    for (int i = 0; i < kRows; ++i) rs.Set(i, i + 1, ("w" + std::to_string(i + 1)).c_str());
    EXPECT_EQ(MY_SetPos(s, 0, SQL_UPDATE, 0), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(rs.processed, 3u);
    EXPECT_EQ(Content(), "1=w1 2=n2 3=w3 4=n4 5=w5");
    EXPECT_EQ(rs.status[0], ROW_STATUS_UPDATED);
    EXPECT_EQ(rs.status[2], ROW_STATUS_UPDATED);
    EXPECT_EQ(rs.status[4], ROW_STATUS_UPDATED);
}

// A table whose name holds a double quote is named with that quote doubled.
TEST_P(SetPosServer, TableNameWithADoubleQuote) {
    const std::string t = "\"SP\"\"Q_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid) + "\"";
    MakeTable(t);
    Rowset rs;
    StatementClass *s = Cursor(&rs, true, t);
    ASSERT_NE(s->ntab, 0);
    rs.Set(1, 2, "quoted");
    EXPECT_EQ(MY_SetPos(s, 2, SQL_UPDATE, 0), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(MY_SetPos(s, 3, SQL_DELETE, 0), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(Content(t), "1=n1 2=quoted 4=n4 5=n5");
}

// Rows named by bookmarks are changed in the order of the bookmarks; a
// bookmark that names no row of the result is refused before anything is
// sent.
TEST_P(SetPosServer, BulkUpdateByBookmark) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    const uint32_t order[kRows] = {5, 1, 2, 3, 4};
    for (int i = 0; i < kRows; ++i) {
        rs.bookmarks[i] = order[i];
        rs.Set(i, (int32_t)order[i], ("b" + std::to_string(order[i])).c_str());
    }
    EXPECT_EQ(MY_BulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(rs.processed, (uint32_t)kRows);
    EXPECT_EQ(Content(), "1=b1 2=b2 3=b3 4=b4 5=b5");

    for (const uint32_t bad : {0u, (uint32_t)kRows + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        rs.bookmarks[0] = bad;
        rs.Set(0, 1, "never");
        ServerLogMark mark(env_.log, conn->be_pid);
        EXPECT_EQ(MY_BulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
        EXPECT_EQ(Diags(s), "45107:HY107");
        for (const std::string &line : mark.Lines(" LOG:  statement: "))
            EXPECT_EQ(line.find("update "), std::string::npos) << line;
    }
    EXPECT_EQ(Content(), "1=b1 2=b2 3=b3 4=b4 5=b5");
}

// Inside the application's transaction a deleted row is marked and listed
// as deleted until the transaction ends: a rollback brings it back in the
// client's copy as on the server.
TEST_P(SetPosServer, DeleteInsideATransactionIsUndoneByRollback) {
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    ASSERT_EQ(MY_SetPos(s, 2, SQL_DELETE, 0), SQL_SUCCESS) << Message(s);
    QResultClass *res = SC_get_Curres(s);
    EXPECT_EQ(res->keyset[1].status & 0x11, 0x11);
    ASSERT_EQ(res->dl_count, 1);
    EXPECT_EQ(res->deleted[0], 1u);
    EXPECT_EQ(Fetch(s, &rs, SQL_FETCH_FIRST), "0 1 0 0 0");
    ASSERT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS);
    EXPECT_EQ(res->dl_count, 0);
    EXPECT_EQ(Fetch(s, &rs, SQL_FETCH_FIRST), "0 0 0 0 0");
    EXPECT_STREQ(rs.names[1], "n2");
    EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
}

// A change the result could not record is not sent: past the 65535 rows a
// result records (its deleted rows; in a transaction, the changes a
// rollback undoes) the next change is refused, and the table keeps the row.
TEST_P(SetPosServer, ChangeBeyondWhatTheResultRecordsIsNotSent) {
    const struct {
        const char *name;
        bool in_transaction;
        SQLUSMALLINT op;
        SQLULEN irow;
    } cases[] = {
        {"delete, deleted list full", false, SQL_DELETE, 2},
        {"delete in a transaction, change list full", true, SQL_DELETE, 2},
        {"update in a transaction, change list full", true, SQL_UPDATE, 2},
        {"add in a transaction, change list full", true, SQL_ADD, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, c.in_transaction ? 0 : 1), SQL_SUCCESS);
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        QResultClass *res = SC_get_Curres(s);
        // Rows far past the result's: recorded, never met.
        for (int64_t i = 0; i < UINT16_MAX; i++)
            ASSERT_TRUE(c.in_transaction ? AddRollback(conn, res, 1000 + i, nullptr) : AddDeleted(res, 1000 + i));
        if (c.op != SQL_DELETE) rs.Set((int)c.irow - 1, 100, "new");
        EXPECT_EQ(MY_SetPos(s, c.irow, c.op, 0), SQL_ERROR);
        EXPECT_NE(Message(s).find("65535"), std::string::npos) << Message(s);
        ASSERT_EQ(MY_Transact(nullptr, conn, 0 /* commit */), SQL_SUCCESS);
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5") << "a change was sent";
    }
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
}

// A value supplied at execution: the change waits for it and completes
// when the last piece is given.
TEST_P(SetPosServer, UpdateWithAValueSuppliedAtExecution) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    rs.name_len[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(MY_SetPos(s, 2, SQL_UPDATE, 0), SQL_NEED_DATA) << Message(s);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(MY_ParamData(s, &token), SQL_NEED_DATA) << Message(s);
    char piece[] = "late";
    ASSERT_EQ(MY_PutData(s, piece, 4), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(MY_ParamData(s, &token), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(rs.status[1], ROW_STATUS_UPDATED);
    EXPECT_EQ(s->execute_delegate, nullptr);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    EXPECT_FALSE(CC_is_in_trans(conn));
    EXPECT_EQ(Content(), "1=n1 2=late 3=n3 4=n4 5=n5");
}

// A value supplied at execution that the server refuses: the call fails
// with the server's own state, not a state of the library's making.
TEST_P(SetPosServer, ValueSuppliedAtExecutionRefusedByTheServer) {
    Admin("alter table {T} drop constraint if exists sp_name");
    Admin("alter table {T} add constraint sp_name check (\"NAME\" <> 'bad')");
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    rs.name_len[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(MY_SetPos(s, 2, SQL_UPDATE, 0), SQL_NEED_DATA) << Message(s);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(MY_ParamData(s, &token), SQL_NEED_DATA) << Message(s);
    char piece[] = "bad";
    ASSERT_EQ(MY_PutData(s, piece, 3), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(MY_ParamData(s, &token), SQL_ERROR);
    EXPECT_EQ(Diags(s), "65002:23000");
    EXPECT_NE(Message(s).find("sp_name"), std::string::npos) << Message(s);
    Admin("alter table {T} drop constraint sp_name");
    EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
}

// The bookmark column unbound while a bulk operation waits for a value
// supplied at execution: the operation stops before the next row it would
// read a bookmark for, and its own transaction is rolled back.
TEST_P(SetPosServer, BookmarksUnboundWhileABulkOperationWaitsForData) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    ASSERT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    rs.bookmarks[0] = 1;
    rs.bookmarks[1] = 2;
    rs.Set(0, 1, "");
    rs.name_len[0] = SQL_DATA_AT_EXEC;
    rs.Set(1, 2, "second");
    ASSERT_EQ(MY_BulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_NEED_DATA) << Message(s);
    ASSERT_EQ(MY_BindCol(s, 0, SQL_C_BOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(MY_ParamData(s, &token), SQL_NEED_DATA) << Message(s);
    char piece[] = "late";
    ASSERT_EQ(MY_PutData(s, piece, 4), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(MY_ParamData(s, &token), SQL_ERROR);
    EXPECT_EQ(Diags(s), "45010:HY010");
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    EXPECT_FALSE(CC_is_in_trans(conn));
    EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
}

// A change that fails while the application is in autocommit (the server
// refuses the statement, or the commit that ends the call) leaves the
// application in autocommit: the call's own transaction is rolled back,
// nothing of it stays, the call reports the failure, and what the
// application runs next is committed as before.
TEST_P(SetPosServer, FailedChangeInAutocommit) {
    struct Case {
        const char *name;
        std::string setup;     // run by the second session before the cursor opens
        bool read_only;        // the cursor on a ReadOnly connection
        bool bulk;             // by bookmark, every row of the rowset
        SQLUSMALLINT op;
        const char *value;     // NAME written into row 3 (row 1 for SetPos) before the call
    };
    const std::string child = "\"SPC_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid) + "\"";
    const std::string fk = "create table " + child + " (\"PID\" int4 references {T} (\"ID\")";
    const Case cases[] = {
        {"UpdateBreakingACheck", "alter table {T} add constraint sp_name check (\"NAME\" <> 'bad')", false, false,
         SQL_UPDATE, "bad"},
        {"BulkUpdateBreakingACheck", "alter table {T} add constraint sp_name check (\"NAME\" <> 'bad')", false,
         true, SQL_UPDATE_BY_BOOKMARK, "bad"},
        {"DeleteOfAReferencedRow", fk + "); insert into " + child + " values (1)", false, false,
         SQL_DELETE, nullptr},
        {"DeleteRefusedByTheCommit",
         fk + " deferrable initially deferred); insert into " + child + " values (1)", false, false,
         SQL_DELETE, nullptr},
        {"DeleteOnAReadOnlyConnection", "", true, false, SQL_DELETE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("drop table if exists " + child);
        Admin("alter table {T} drop constraint if exists sp_name");
        Refill();
        if (!c.setup.empty()) Admin(c.setup);
        Connected ro;
        if (c.read_only) {
            ro = DriverConnect(connstr_ + ";ReadOnly=1");
            ASSERT_EQ(ro.rc, SQL_SUCCESS) << LastDiag(ro.conn.get()).message;
        }
        ConnectionClass *on = c.read_only ? ro.conn.get() : conn;
        Rowset rs;
        StatementClass *s = Cursor(&rs, true, "", on);
        ASSERT_EQ(s->options.scroll_concurrency, 3);
        RETCODE rc;
        if (c.bulk) {
            for (int i = 0; i < kRows; ++i) {
                rs.bookmarks[i] = (uint32_t)(i + 1);
                rs.Set(i, i + 1, i == 2 ? c.value : "changed");
            }
            rc = MY_BulkOperations(s, c.op);
        } else {
            if (c.value) rs.Set(0, 1, c.value);
            rc = MY_SetPos(s, 1, c.op, 0);
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_NE(Diags(s), "");
        EXPECT_TRUE(CC_is_in_autocommit(on));
        EXPECT_FALSE(CC_is_in_trans(on));
        EXPECT_EQ(on->transaction_lost, 0);
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
        MY_FreeStmt(s, SQL_CLOSE);
        if (!c.read_only) {
            Run("insert into {T} values (50, 'after')");
            EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5 50=after");
        }
        if (c.read_only) {
            stmts_.erase(std::find(stmts_.begin(), stmts_.end(), s));
            MY_FreeStmt(s, SQL_DROP);
        }
    }
    Admin("drop table if exists " + child);
}

// A change of every row of the rowset in autocommit whose last row is
// refused (by the server or by the commit that ends the call): the call's
// own transaction is rolled back, so no row the call treated is reported
// updated, added or deleted; the rows changed before the failure read
// SQL_ROW_ERROR, and a bookmark handed out for an added row is void.
TEST_P(SetPosServer, RowsetChangeRolledBackInAutocommit) {
    struct Case {
        const char *name;
        bool bulk;
        SQLUSMALLINT op;
        bool refused_by_commit;  // else the last row breaks a check
        const char *status;      // the row status entries after the call
    };
    const std::string child = "\"SPR_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid) + "\"";
    const Case cases[] = {
        {"SetPosUpdate", false, SQL_UPDATE, false, "5 5 5 5 65535"},
        {"SetPosAdd", false, SQL_ADD, false, "5 5 5 5 65535"},
        {"SetPosDeleteRefusedByTheCommit", false, SQL_DELETE, true, "5 5 5 5 5"},
        {"BulkAdd", true, SQL_ADD, false, "5 5 5 5 65535"},
        {"BulkUpdateByBookmark", true, SQL_UPDATE_BY_BOOKMARK, false, "5 5 5 5 65535"},
        {"BulkDeleteRefusedByTheCommit", true, SQL_DELETE_BY_BOOKMARK, true, "5 5 5 5 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("drop table if exists " + child);
        Admin("alter table {T} drop constraint if exists sp_name");
        Refill();
        if (c.refused_by_commit)
            Admin("create table " + child + " (\"PID\" int4 references {T} (\"ID\") deferrable initially deferred);"
                  " insert into " + child + " values (5)");
        else
            Admin("alter table {T} add constraint sp_name check (\"NAME\" <> 'bad')");
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        const bool add = c.op == SQL_ADD;
        for (int i = 0; i < kRows; ++i) {
            rs.bookmarks[i] = add ? 0 : (uint32_t)(i + 1);
            rs.Set(i, add ? 101 + i : i + 1, i == kRows - 1 ? "bad" : "changed");
        }
        EXPECT_EQ(c.bulk ? MY_BulkOperations(s, c.op) : MY_SetPos(s, 0, c.op, 0), SQL_ERROR);
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
        std::string status;
        for (int i = 0; i < kRows; ++i) status += (i ? " " : "") + std::to_string(rs.status[i]);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(SC_get_Curres(s)->num_total_rows, kRows);
        MY_FreeStmt(s, SQL_CLOSE);
    }
    Admin("drop table if exists " + child);
}

// A change that fails inside the application's transaction leaves that
// transaction to the application: what it did before the change is
// committed by its commit.
TEST_P(SetPosServer, FailedChangeInsideTheApplicationsTransaction) {
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    Run("insert into {T} values (50, 'mine')");
    Admin("update {T} set \"NAME\" = 'other' where \"ID\" = 2");
    rs.Set(1, 2, "upd");
    EXPECT_EQ(MY_SetPos(s, 2, SQL_UPDATE, 0), SQL_ERROR);
    EXPECT_EQ(Diags(s), "1001:01001");
    EXPECT_EQ(conn->transaction_lost, 0);
    EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS);
    EXPECT_EQ(Content(), "1=n1 2=other 3=n3 4=n4 5=n5 50=mine");
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
}

// A change waiting for a value supplied at execution that the application
// gives up (a cancel, or the statement freed): the inner statement goes with
// it, the call's own transaction is rolled back and autocommit is on again.
TEST_P(SetPosServer, ChangeWaitingForDataGivenUp) {
    struct Case {
        const char *name;
        bool bulk;
        bool drop;  // the statement freed, else cancelled
    };
    const Case cases[] = {
        {"SetPosCancelled", false, false},
        {"SetPosFreed", false, true},
        {"BulkCancelled", true, false},
        {"BulkFreed", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = Statements();
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        for (int i = 0; i < kRows; ++i) rs.bookmarks[i] = (uint32_t)(i + 1);
        // The first row treated is changed, the second waits for its value.
        rs.Set(0, 1, "changed");
        rs.Set(1, 2, "");
        rs.name_len[1] = SQL_DATA_AT_EXEC;
        ASSERT_EQ(c.bulk ? MY_BulkOperations(s, SQL_UPDATE_BY_BOOKMARK) : MY_SetPos(s, 0, SQL_UPDATE, 0),
                  SQL_NEED_DATA)
            << Message(s);
        EXPECT_FALSE(CC_is_in_autocommit(conn));
        if (c.drop) {
            stmts_.erase(std::find(stmts_.begin(), stmts_.end(), s));
            EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        } else {
            EXPECT_EQ(MY_Cancel(s), SQL_SUCCESS);
        }
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_FALSE(CC_is_in_trans(conn));
        EXPECT_EQ(Statements(), before + (c.drop ? 0 : 1));
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
        Run("insert into {T} values (50, 'after')");
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5 50=after");
        Admin("delete from {T} where \"ID\" = 50");
        if (!c.drop) MY_FreeStmt(s, SQL_CLOSE);
    }
}

// A variable-length bookmark cell shorter than a bookmark is refused when
// it is bound (no fetch, add or bulk operation could write or read a whole
// bookmark through it): the binding before it stays. Get-data reports the
// length of the bookmark it wrote.
TEST_P(SetPosServer, BookmarkCellShorterThanABookmark) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    // At the end of its heap block, so that a write past it is seen.
    std::unique_ptr<char[]> cell(new char[2]{7, 7});
    SQLLEN cell_len = 2;
    EXPECT_EQ(MY_BindCol(s, 0, SQL_C_VARBOOKMARK, cell.get(), 2, &cell_len), SQL_ERROR);
    EXPECT_EQ(Diags(s), "45090:HY090");
    rs.bookmarks[0] = 0;
    Fetch(s, &rs, SQL_FETCH_FIRST);
    EXPECT_EQ(rs.bookmarks[0], 1u);
    EXPECT_EQ(cell[0], 7);
    EXPECT_EQ(cell[1], 7);

    unsigned char got[8];
    memset(got, 0xEE, sizeof got);
    SQLLEN got_len = 0;
    ASSERT_EQ(MY_GetData(s, 0, SQL_C_VARBOOKMARK, got, sizeof got, &got_len), SQL_SUCCESS) << Message(s);
    ASSERT_EQ(got_len, (SQLLEN)sizeof(uint32_t));
    uint32_t bookmark = 0;
    memcpy(&bookmark, got, sizeof bookmark);
    EXPECT_EQ(bookmark, 1u);
}

// Every row of the rowset added in one call, by position (row 0) and as a
// bulk operation: each row is stored, marked added, given the bookmark of
// the result row it became, and read back by the next fetch.
TEST_P(SetPosServer, AddTheWholeRowset) {
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "position");
        Refill();
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        for (int i = 0; i < kRows; ++i) {
            rs.Set(i, 101 + i, ("a" + std::to_string(i + 1)).c_str());
            rs.bookmarks[i] = 0;
        }
        EXPECT_EQ(bulk ? MY_BulkOperations(s, SQL_ADD) : MY_SetPos(s, 0, SQL_ADD, 0), SQL_SUCCESS) << Message(s);
        EXPECT_EQ(rs.processed, (uint32_t)kRows);
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5 101=a1 102=a2 103=a3 104=a4 105=a5");
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_FALSE(CC_is_in_trans(conn));
        ASSERT_EQ(SC_get_Curres(s)->num_total_rows, 2 * kRows);
        for (int i = 0; i < kRows; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rs.status[i], ROW_STATUS_ADDED);
            EXPECT_EQ(rs.bookmarks[i], (uint32_t)(kRows + 1 + i));
        }
        Fetch(s, &rs, SQL_FETCH_NEXT);
        for (int i = 0; i < kRows; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::to_string(rs.ids[i]) + "=" + rs.names[i], std::to_string(101 + i) + "=a" + std::to_string(i + 1));
        }
        MY_FreeStmt(s, SQL_CLOSE);
    }
}

// Rows named by bookmarks deleted and fetched: each operation treats the
// row its bookmark names (not the row at the bookmark's place in the
// arrays), and the fetch re-reads what another session changed.
TEST_P(SetPosServer, DeleteAndFetchByBookmark) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    ASSERT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    rs.bookmarks[0] = 5;
    rs.bookmarks[1] = 2;
    EXPECT_EQ(MY_BulkOperations(s, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(rs.processed, 2u);
    EXPECT_EQ(rs.status[0], ROW_STATUS_DELETED);
    EXPECT_EQ(rs.status[1], ROW_STATUS_DELETED);
    EXPECT_EQ(Content(), "1=n1 3=n3 4=n4");
    EXPECT_TRUE(CC_is_in_autocommit(conn));

    Admin("update {T} set \"NAME\" = 'other' where \"ID\" = 4");
    rs.bookmarks[0] = 4;
    rs.bookmarks[1] = 1;
    rs.Set(0, 0, "");
    rs.Set(1, 0, "");
    EXPECT_EQ(MY_BulkOperations(s, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << Message(s);
    EXPECT_EQ(rs.processed, 2u);
    EXPECT_EQ(std::to_string(rs.ids[0]) + "=" + rs.names[0], "4=other");
    EXPECT_EQ(std::to_string(rs.ids[1]) + "=" + rs.names[1], "1=n1");
}

// Rows named by bookmarks fetched from outside the rowset the cursor last
// delivered: each is read again from the server into the slot it is
// delivered to, and a row another session deleted is reported so.
TEST_P(SetPosServer, FetchByBookmarkOutsideTheRowset) {
    struct Case {
        const char *name;
        const char *concurrent;  // run by the second session after the fetch
        std::vector<uint32_t> bookmarks;
        RETCODE rc;
        const char *bound;   // "id=name" of each slot after the call
        const char *status;  // the slots' status entries
    };
    const Case cases[] = {
        {"AChangedRowAfterTheRowsetAndARowInIt", "update {T} set \"NAME\" = 'other' where \"ID\" = 8", {8, 2},
         SQL_SUCCESS, "8=other 2=n2", "0 0"},
        {"ARowAnotherSessionDeleted", "delete from {T} where \"ID\" = 9", {9}, SQL_SUCCESS_WITH_INFO, "0=", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Refill(10);
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        Admin(c.concurrent);
        const size_t n = c.bookmarks.size();
        ASSERT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
        for (size_t i = 0; i < n; ++i) {
            rs.bookmarks[i] = c.bookmarks[i];
            rs.Set((int)i, 0, "");
        }
        EXPECT_EQ(MY_BulkOperations(s, SQL_FETCH_BY_BOOKMARK), c.rc) << Message(s);
        std::string bound, status;
        for (size_t i = 0; i < n; ++i) {
            bound += (i ? " " : "") + std::to_string(rs.ids[i]) + "=" + rs.names[i];
            status += (i ? " " : "") + std::to_string(rs.status[i]);
        }
        EXPECT_EQ(bound, c.bound);
        EXPECT_EQ(status, c.status);
        MY_FreeStmt(s, SQL_CLOSE);
    }
}

// After a fetch that shows a deleted row (deleted through the cursor or by
// another session) in its slot, the rows after it keep their slots: a call
// on rowset row k treats the row the fetch delivered there, a whole-rowset
// call passes over the deleted row, and a call on the deleted row itself
// treats nothing and fails.
TEST_P(SetPosServer, CallAfterAFetchThatShowsADeletedRow) {
    struct Case {
        const char *name;
        bool by_other_session;
        SQLULEN irow;
        SQLUSMALLINT op;
        RETCODE rc;
        const char *table;   // the table afterwards, as the second session reads it
        const char *status;  // the row status entries after the call
    };
    const Case cases[] = {
        {"DeleteTheRowAfterIt", false, 3, SQL_DELETE, SQL_SUCCESS, "1=n1 4=n4 5=n5", "0 1 1 0 0"},
        {"UpdateTheRowAfterIt", false, 3, SQL_UPDATE, SQL_SUCCESS, "1=n1 3=w3 4=n4 5=n5", "0 1 2 0 0"},
        {"UpdateTheRowset", false, 0, SQL_UPDATE, SQL_SUCCESS, "1=w1 3=w3 4=w4 5=w5", "2 1 2 2 2"},
        {"UpdateTheDeletedRow", false, 2, SQL_UPDATE, SQL_ERROR, "1=n1 3=n3 4=n4 5=n5", "0 1 0 0 0"},
        {"OtherSessionDeleteTheRowAfterIt", true, 3, SQL_DELETE, SQL_SUCCESS, "1=n1 4=n4 5=n5", "0 1 1 0 0"},
        {"OtherSessionUpdateTheRowAfterIt", true, 3, SQL_UPDATE, SQL_SUCCESS, "1=n1 3=w3 4=n4 5=n5", "0 1 2 0 0"},
        {"OtherSessionUpdateTheRowset", true, 0, SQL_UPDATE, SQL_SUCCESS, "1=w1 3=w3 4=w4 5=w5", "2 1 2 2 2"},
        {"OtherSessionUpdateTheDeletedRow", true, 2, SQL_UPDATE, SQL_ERROR, "1=n1 3=n3 4=n4 5=n5", "0 1 0 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Refill();
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        if (c.by_other_session) Admin("delete from {T} where \"ID\" = 2");
        else ASSERT_EQ(MY_SetPos(s, 2, SQL_DELETE, 0), SQL_SUCCESS) << Message(s);
        SQLULEN rows = 0;
        ASSERT_EQ(MY_ExtendedFetch(s, SQL_FETCH_FIRST, 0, &rows, rs.status, 0, kRows), SQL_SUCCESS) << Message(s);
        std::string status;
        for (int i = 0; i < kRows; ++i) status += (i ? " " : "") + std::to_string(rs.status[i]);
        ASSERT_EQ(status, "0 1 0 0 0");
        // The values are meant for the row each slot shows; the key is left
        // out, so a value written into another row goes unnoticed by the
        // server.
        for (int i = 0; i < kRows; ++i) {
            if (i != 1) rs.Set(i, rs.ids[i], ("w" + std::to_string(rs.ids[i])).c_str());
            rs.id_len[i] = SQL_IGNORE;
        }
        EXPECT_EQ(MY_SetPos(s, c.irow, c.op, 0), c.rc) << Message(s);
        EXPECT_EQ(Content(), c.table);
        status.clear();
        for (int i = 0; i < kRows; ++i) status += (i ? " " : "") + std::to_string(rs.status[i]);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_FALSE(CC_is_in_trans(conn));
        MY_FreeStmt(s, SQL_CLOSE);
    }
}

// A single-row call on a rowset row the result no longer holds (a row added
// in the application's transaction, then rolled back) treats nothing,
// sends nothing and fails.
TEST_P(SetPosServer, CallOnARowTheRollbackRemoved) {
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    rs.Set(0, 100, "new");
    ASSERT_EQ(MY_SetPos(s, 1, SQL_ADD, 0), SQL_SUCCESS) << Message(s);
    SQLULEN rows = 0;
    ASSERT_EQ(MY_ExtendedFetch(s, SQL_FETCH_NEXT, 0, &rows, rs.status, 0, kRows), SQL_SUCCESS) << Message(s);
    ASSERT_EQ(rows, 1u);
    ASSERT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS);
    rs.Set(0, 100, "upd");
    {
        ServerLogMark mark(env_.log, conn->be_pid);
        EXPECT_EQ(MY_SetPos(s, 1, SQL_UPDATE, 0), SQL_ERROR);
        EXPECT_EQ(Diags(s).substr(0, 3), "23:");
        for (const std::string &line : mark.Lines(" LOG:  statement: "))
            EXPECT_EQ(line.find("update "), std::string::npos) << line;
    }
    EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
}

// Bookmarks written into column-wise cells by a fetch and by an add are
// read back from the same cells by a bulk operation, whatever the cell's
// length: deleting by them deletes exactly the rows they were handed out
// for.
TEST_P(SetPosServer, DeleteByBookmarksAsFetchedAndAdded) {
    struct Case {
        const char *name;
        SQLSMALLINT type;
        SQLLEN cell;
    };
    const Case cases[] = {
        {"Bookmark", SQL_C_BOOKMARK, 4},
        {"VarBookmarkOf4", SQL_C_VARBOOKMARK, 4},
        {"VarBookmarkOf8", SQL_C_VARBOOKMARK, 8},
    };
    constexpr int kSome = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Refill();
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        std::vector<char> cells(kRows * 8, 0);
        SQLLEN lens[kRows] = {};
        ASSERT_EQ(MY_BindCol(s, 0, c.type, cells.data(), c.cell, lens), SQL_SUCCESS);
        ASSERT_EQ(MY_SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kSome), 0),
                  SQL_SUCCESS);
        SQLUSMALLINT status[kSome];
        SQLULEN rows = 0;
        ASSERT_EQ(MY_ExtendedFetch(s, SQL_FETCH_FIRST, 0, &rows, status, 0, kSome), SQL_SUCCESS) << Message(s);
        EXPECT_EQ(MY_BulkOperations(s, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << Message(s);
        EXPECT_EQ(Content(), "4=n4 5=n5");

        for (int i = 0; i < kSome; ++i) rs.Set(i, 101 + i, ("a" + std::to_string(i + 1)).c_str());
        ASSERT_EQ(MY_BulkOperations(s, SQL_ADD), SQL_SUCCESS) << Message(s);
        EXPECT_EQ(Content(), "4=n4 5=n5 101=a1 102=a2 103=a3");
        EXPECT_EQ(MY_BulkOperations(s, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << Message(s);
        EXPECT_EQ(Content(), "4=n4 5=n5");
        MY_FreeStmt(s, SQL_CLOSE);
    }
}

// A change rolled back (by the application, or with the call's own
// transaction when a later row of the call fails) leaves the rows as they
// were before it: the next change of such a row by position goes through.
TEST_P(SetPosServer, ChangeOfARowWhoseEarlierChangeWasRolledBack) {
    struct Case {
        const char *name;
        bool autocommit;  // else the application's transaction, rolled back
        SQLUSMALLINT op;  // the change after the rollback, of row 1
        const char *table;
    };
    const Case cases[] = {
        {"UpdateAfterTheApplicationsRollback", false, SQL_UPDATE, "1=again 2=n2 3=n3 4=n4 5=n5"},
        {"DeleteAfterTheApplicationsRollback", false, SQL_DELETE, "2=n2 3=n3 4=n4 5=n5"},
        {"UpdateAfterAFailedRowsetUpdate", true, SQL_UPDATE, "1=again 2=n2 3=n3 4=n4 5=n5"},
        {"DeleteAfterAFailedRowsetUpdate", true, SQL_DELETE, "2=n2 3=n3 4=n4 5=n5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("alter table {T} drop constraint if exists sp_name");
        Refill();
        Admin("alter table {T} add constraint sp_name check (\"NAME\" <> 'bad')");
        if (!c.autocommit) {
            ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
        }
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        for (int i = 0; i < kRows; ++i) rs.Set(i, i + 1, c.autocommit && i == kRows - 1 ? "bad" : "first");
        if (c.autocommit) {
            EXPECT_EQ(MY_SetPos(s, 0, SQL_UPDATE, 0), SQL_ERROR);
        } else {
            EXPECT_EQ(MY_SetPos(s, 0, SQL_UPDATE, 0), SQL_SUCCESS) << Message(s);
            EXPECT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS);
        }
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
        rs.Set(0, 1, "again");
        EXPECT_EQ(MY_SetPos(s, 1, c.op, 0), SQL_SUCCESS) << Message(s);
        if (!c.autocommit) {
            EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS);
            EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
        }
        EXPECT_EQ(Content(), c.table);
        MY_FreeStmt(s, SQL_CLOSE);
    }
    Admin("alter table {T} drop constraint if exists sp_name");
}

// A change waiting for a value supplied at execution holds a transaction
// of its own (the application is in autocommit): while it waits, the
// connection's other statements cannot run in that transaction nor end it.
// Whatever the application did meanwhile, the table afterwards holds exactly
// what it was told was committed, and autocommit reads what it set last.
TEST_P(SetPosServer, OtherStatementsWhileAChangeWaitsForData) {
    enum class End { Cancel, Drop, RefusedValue, Completed };
    struct Case {
        const char *name;
        End end;
        bool manual;  // the other statement switches autocommit off, inserts, and rolls back after
    };
    const Case cases[] = {
        {"CancelAfterAnInsert", End::Cancel, false},
        {"DropAfterAnInsert", End::Drop, false},
        {"RefusedValueAfterAnInsert", End::RefusedValue, false},
        {"CompletedAfterAnInsert", End::Completed, false},
        {"CancelAfterManualCommitInsert", End::Cancel, true},
        {"RefusedValueAfterManualCommitInsert", End::RefusedValue, true},
        {"CompletedAfterManualCommitInsert", End::Completed, true},
    };
    Admin("alter table {T} add constraint sp_wait check (\"NAME\" <> 'bad')");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Refill();
        Rowset rs;
        StatementClass *a = Cursor(&rs);
        rs.Set(1, 2, "");
        rs.name_len[1] = SQL_DATA_AT_EXEC;
        ASSERT_EQ(MY_SetPos(a, 2, SQL_UPDATE, 0), SQL_NEED_DATA) << Message(a);

        HSTMT hb = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &hb), SQL_SUCCESS);
        auto *b = static_cast<StatementClass *>(hb);
        RETCODE autocommit_off = SQL_ERROR;
        if (c.manual) autocommit_off = MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0);
        const std::string insert = Replace("insert into {T} values (50, 'other')", "{T}", table_);
        const RETCODE inserted = MY_ExecDirect(b, reinterpret_cast<const SQLCHAR *>(insert.c_str()), SQL_NTS, 0);

        bool changed = false;
        switch (c.end) {
            case End::Cancel:
                EXPECT_EQ(MY_Cancel(a), SQL_SUCCESS);
                break;
            case End::Drop:
                stmts_.erase(std::find(stmts_.begin(), stmts_.end(), a));
                EXPECT_EQ(MY_FreeStmt(a, SQL_DROP), SQL_SUCCESS);
                break;
            case End::RefusedValue:
            case End::Completed: {
                SQLPOINTER token = nullptr;
                ASSERT_EQ(MY_ParamData(a, &token), SQL_NEED_DATA) << Message(a);
                char piece[8];
                snprintf(piece, sizeof piece, "%s", c.end == End::Completed ? "late" : "bad");
                ASSERT_EQ(MY_PutData(a, piece, (SQLLEN)strlen(piece)), SQL_SUCCESS) << Message(a);
                const RETCODE done = MY_ParamData(a, &token);
                EXPECT_EQ(done, c.end == End::Completed ? SQL_SUCCESS : SQL_ERROR) << Message(a);
                changed = done == SQL_SUCCESS;
                break;
            }
        }
        bool rolled_back = false;
        if (c.manual) rolled_back = MY_Transact(nullptr, conn, 1) == SQL_SUCCESS;

        std::string expected = changed ? "1=n1 2=late 3=n3 4=n4 5=n5" : "1=n1 2=n2 3=n3 4=n4 5=n5";
        const bool told_committed = inserted == SQL_SUCCESS && !(c.manual && autocommit_off == SQL_SUCCESS);
        if (told_committed) expected += " 50=other";
        if (c.manual && autocommit_off == SQL_SUCCESS && inserted == SQL_SUCCESS) {
            EXPECT_TRUE(rolled_back);
        }
        EXPECT_EQ(Content(), expected) << "insert " << inserted << ", autocommit off " << autocommit_off;
        SQLULEN autocommit = 9;
        EXPECT_EQ(MY_GetConnectOption(conn, SQL_AUTOCOMMIT, &autocommit), SQL_SUCCESS);
        EXPECT_EQ(autocommit, (SQLULEN)(c.manual && autocommit_off == SQL_SUCCESS ? 0 : 1));
        EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);

        // The connection serves every statement again.
        Admin("delete from {T} where \"ID\" = 50");
        EXPECT_EQ(MY_ExecDirect(b, reinterpret_cast<const SQLCHAR *>(insert.c_str()), SQL_NTS, 0), SQL_SUCCESS)
            << Message(b);
        EXPECT_NE(Content().find("50=other"), std::string::npos);
        Admin("delete from {T} where \"ID\" = 50");
        MY_FreeStmt(b, SQL_DROP);
        if (c.end != End::Drop) MY_FreeStmt(a, SQL_CLOSE);
    }
    Admin("alter table {T} drop constraint sp_wait");
}

// A change the server keeps waiting for a row lock another session holds is
// stopped by a cancel from another thread: the cancel returns while the lock
// is still held, the change fails as cancelled, and its own transaction is
// rolled back with autocommit on again.
TEST_P(SetPosServer, ThreadCancelOfAChangeWaitingForARowLock) {
    struct Case {
        const char *name;
        SQLULEN irow;  // 0: every row of the rowset
        SQLUSMALLINT op;
    };
    const Case cases[] = {
        {"Update", 2, SQL_UPDATE},
        {"Delete", 2, SQL_DELETE},
        {"RowsetUpdate", 0, SQL_UPDATE},
    };
    Connected locker = DriverConnect(Md5ConnStr());
    ASSERT_EQ(locker.rc, SQL_SUCCESS);
    auto locker_run = [&](const std::string &sql) {
        QResultClass *r = DBC_send_query(locker.conn.get(), Replace(sql, "{T}", table_).c_str(), nullptr, 0);
        EXPECT_TRUE(r && r->status != OBRES_FATAL_ERROR) << sql;
        QR_Destructor(r, false);
    };
    const std::string waiting = "select count(*) from pg_stat_activity where pid = " + std::to_string(conn->be_pid) +
                                " and wait_event_type = 'Lock'";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Refill();
        Rowset rs;
        StatementClass *s = Cursor(&rs);
        for (int i = 0; i < kRows; ++i) rs.Set(i, i + 1, "mine");
        locker_run("begin; update {T} set \"NAME\" = 'locked' where \"ID\" = 2");

        std::atomic<RETCODE> changed{-9};
        std::thread change([&] { changed = MY_SetPos(s, c.irow, c.op, 0); });
        bool lock_wait = false;
        for (int i = 0; i < 3000 && !lock_wait; i++) {
            QResultClass *r = DBC_send_query(admin_.conn.get(), waiting.c_str(), nullptr, 0);
            lock_wait = r && r->num_total_rows == 1 && r->backend_tuples[0].value &&
                        strcmp(static_cast<const char *>(r->backend_tuples[0].value), "1") == 0;
            QR_Destructor(r, false);
            if (!lock_wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(lock_wait);

        std::atomic<bool> cancelled{false};
        std::atomic<RETCODE> cancel_rc{-9};
        std::thread canceller([&] {
            cancel_rc = MY_Cancel(s);
            cancelled = true;
        });
        // A cancel that cannot reach the server returns only once the lock
        // is given up: the bounds keep such a fault from hanging the test.
        for (int i = 0; i < 3000 && !cancelled; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 3000 && changed == -9; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool returned_while_locked = cancelled;
        const bool stopped_while_locked = changed != -9;
        locker_run("rollback");
        change.join();
        canceller.join();
        EXPECT_TRUE(returned_while_locked);
        EXPECT_TRUE(stopped_while_locked);
        EXPECT_EQ(cancel_rc, SQL_SUCCESS);
        EXPECT_EQ(changed, SQL_ERROR);
        EXPECT_NE(Diags(s).find("57014"), std::string::npos) << Diags(s);
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_FALSE(CC_is_in_trans(conn));
        EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5");
        MY_FreeStmt(s, SQL_CLOSE);
        // The server signals a cancelled backend twice: a late second signal
        // may still cancel the session's next statement, which is run here.
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        const SQLCHAR *probe = reinterpret_cast<const SQLCHAR *>("select 1");
        if (MY_ExecDirect(h, probe, SQL_NTS, 0) != SQL_SUCCESS) {
            EXPECT_EQ(MY_ExecDirect(h, probe, SQL_NTS, 0), SQL_SUCCESS);
        }
        MY_FreeStmt(h, SQL_DROP);
    }
}

// On a table with partitions or child tables a row's address and version
// may name a row in each of them. A positioned change inside the
// application's transaction changes the row it names or nothing: what the
// application commits after it never holds a change of another row.
TEST_P(SetPosServer, ChangeOnATableWithPartsInsideTheApplicationsTransaction) {
    const std::string base = "\"SPP_" + std::to_string(getpid()) + "_" + std::to_string(conn->be_pid);
    const std::string parted = base + "\"", inherited = base + "_I\"";
    tables_.push_back(parted);
    tables_.push_back(inherited);
    struct Case {
        const char *name;
        const std::string &table;
        SQLUSMALLINT op;
    };
    const Case cases[] = {
        {"UpdateOnAPartitionedTable", parted, SQL_UPDATE},
        {"DeleteOnAPartitionedTable", parted, SQL_DELETE},
        {"UpdateOnATableWithChildren", inherited, SQL_UPDATE},
        {"DeleteOnATableWithChildren", inherited, SQL_DELETE},
    };
    const char *const before = "1=n1 2=n2 3=n3 4=n4 5=n5";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &t = c.table;
        const std::string part = t.substr(0, t.size() - 1);
        Admin("drop table if exists " + t + " cascade");
        if (&t == &parted) {
            Admin("create table " + t + " (\"ID\" int4, \"NAME\" varchar(20)) partition by range (\"ID\")");
            Admin("create table " + part + "_1\" partition of " + t + " for values from (1) to (3)");
            Admin("create table " + part + "_2\" partition of " + t + " for values from (3) to (100)");
            // One transaction fills both parts: their first rows share
            // address and version.
            Admin("insert into " + t + " select g, 'n' || g from generate_series(1, 5) g");
        } else {
            Admin("create table " + t + " (\"ID\" int4, \"NAME\" varchar(20))");
            Admin("create table " + part + "_C\" () inherits (" + t + ")");
            Admin("begin; insert into " + t + " values (1, 'n1'), (2, 'n2'); insert into " + part +
                  "_C\" values (3, 'n3'), (4, 'n4'), (5, 'n5'); commit");
        }
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
        Rowset rs;
        StatementClass *s = Cursor(&rs, true, t);
        std::string fetched;
        for (int i = 0; i < kRows; ++i)
            fetched += (i ? " " : "") + std::to_string(rs.ids[i]) + "=" + rs.names[i];
        EXPECT_EQ(fetched, before);
        rs.Set(0, 1, "upd");
        const RETCODE rc = MY_SetPos(s, 1, c.op, 0);
        EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS);
        const char *named_only = c.op == SQL_UPDATE ? "1=upd 2=n2 3=n3 4=n4 5=n5" : "2=n2 3=n3 4=n4 5=n5";
        EXPECT_EQ(Content(t), rc == SQL_SUCCESS ? named_only : before) << "rc " << rc << " " << Diags(s);
        EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
        stmts_.erase(std::find(stmts_.begin(), stmts_.end(), s));
        MY_FreeStmt(s, SQL_DROP);
        Admin("drop table " + t + " cascade");
    }
}

// Gives a statement waiting for data at execution its one value: the code
// of the first call that does not go on (SQL_SUCCESS once the statement ran).
RETCODE SupplyValue(StatementClass *s, const char *value) {
    SQLPOINTER token = nullptr;
    RETCODE rc = MY_ParamData(s, &token);
    if (rc != SQL_NEED_DATA) return rc;
    std::string piece = value;
    rc = MY_PutData(s, piece.data(), (SQLLEN)piece.size());
    if (rc != SQL_SUCCESS) return rc;
    return MY_ParamData(s, &token);
}

// Another statement of the connection waits for a parameter value supplied
// at execution while a positioned change in autocommit waits for its own.
// The statement's value given before the change ends does not put its
// insert into the change's transaction: an insert reported done is in the
// table whatever the change's end, and one refused meanwhile can be
// finished once the change has ended.
TEST_P(SetPosServer, OtherStatementsDataAtExecutionWhileAChangeWaitsForData) {
    struct Case {
        const char *name;
        bool cancel;  // else the change fails: another session changed the row
        const char *row2;
    };
    const Case cases[] = {
        {"ChangeCancelled", true, "2=n2"},
        {"ChangeOfARowAnotherSessionChanged", false, "2=other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Refill();
        HSTMT ha = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &ha), SQL_SUCCESS);
        auto *a = static_cast<StatementClass *>(ha);
        stmts_.push_back(a);
        char token[] = "token";
        SQLLEN word = SQL_DATA_AT_EXEC;
        ASSERT_EQ(MY_BindParameter(a, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token, sizeof token, &word), SQL_SUCCESS);
        const std::string insert = Replace("insert into {T} values (60, ?)", "{T}", table_);
        ASSERT_EQ(MY_ExecDirect(a, reinterpret_cast<const SQLCHAR *>(insert.c_str()), SQL_NTS, 0), SQL_NEED_DATA)
            << Message(a);
        Rowset rs;
        StatementClass *b = Cursor(&rs);
        rs.Set(1, 2, "");
        rs.name_len[1] = SQL_DATA_AT_EXEC;
        ASSERT_EQ(MY_SetPos(b, 2, SQL_UPDATE, 0), SQL_NEED_DATA) << Message(b);

        const RETCODE early = SupplyValue(a, "early");
        if (early != SQL_SUCCESS) {
            EXPECT_EQ(Diags(a), "45010:HY010") << Message(a);
        }
        if (c.cancel) {
            EXPECT_EQ(MY_Cancel(b), SQL_SUCCESS);
        } else {
            Admin("update {T} set \"NAME\" = 'other' where \"ID\" = 2");
            EXPECT_EQ(SupplyValue(b, "late"), SQL_ERROR);
        }
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_FALSE(CC_is_in_trans(conn));
        const std::string rows = std::string("1=n1 ") + c.row2 + " 3=n3 4=n4 5=n5";
        if (early == SQL_SUCCESS) {
            EXPECT_EQ(Content(), rows + " 60=early");
        } else {
            EXPECT_EQ(SupplyValue(a, "after"), SQL_SUCCESS) << Message(a);
            EXPECT_EQ(Content(), rows + " 60=after");
        }
        MY_FreeStmt(b, SQL_CLOSE);
    }
}

// The connection disconnected while a change in autocommit waits for data
// and connected again on the same handle: the change's hold went with its
// session, the new session serves every statement in autocommit.
TEST_P(SetPosServer, ConnectAgainAfterADisconnectWhileAChangeWaitsForData) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    rs.Set(1, 2, "");
    rs.name_len[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(MY_SetPos(s, 2, SQL_UPDATE, 0), SQL_NEED_DATA) << Message(s);
    // The disconnect frees the connection's statements.
    stmts_.erase(std::find(stmts_.begin(), stmts_.end(), s));
    EXPECT_EQ(MY_Disconnect(conn), SQL_SUCCESS);
    ASSERT_EQ(MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(connstr_.c_str()), SQL_NTS, nullptr,
                               0, nullptr, 0),
              SQL_SUCCESS);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    Run("insert into {T} values (50, 'after')");
    EXPECT_EQ(Content(), "1=n1 2=n2 3=n3 4=n4 5=n5 50=after");
}

// One thread inserts rows on the connection while another repeats a
// positioned update in autocommit that fails (another session changed the
// row) and is rolled back with its own transaction: an insert reported done
// never went into that transaction, so every one is in the table.
TEST_P(SetPosServer, ThreadInsertsWhileChangesFailInTheirOwnTransactions) {
    Rowset rs;
    StatementClass *s = Cursor(&rs);
    std::atomic<bool> done{false};
    std::vector<int> reported;
    std::thread inserter([&] {
        HSTMT h = nullptr;
        if (MY_AllocStmt(conn, &h) != SQL_SUCCESS) return;
        for (int id = 100; !done; ++id) {
            const std::string sql = Replace("insert into {T} values (" + std::to_string(id) + ", 'b')", "{T}", table_);
            if (MY_ExecDirect(h, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0) == SQL_SUCCESS)
                reported.push_back(id);
        }
        MY_FreeStmt(h, SQL_DROP);
    });
    for (int i = 0; i < 300; ++i) {
        Admin("update {T} set \"NAME\" = 'other" + std::to_string(i) + "' where \"ID\" = 2");
        rs.Set(1, 2, "mine");
        const RETCODE rc = MY_SetPos(s, 2, SQL_UPDATE, 0);
        EXPECT_EQ(rc, SQL_ERROR);
        if (rc != SQL_ERROR) break;
    }
    done = true;
    inserter.join();
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    const std::string content = Content() + " ";
    std::vector<int> missing;
    for (int id : reported)
        if (content.find(" " + std::to_string(id) + "=b ") == std::string::npos) missing.push_back(id);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << reported.size() << " reported inserts are missing";
}

INSTANTIATE_TEST_SUITE_P(Roads, SetPosServer, ::testing::Values(Road::V8R6, Road::V613), RoadName);

}  // namespace
