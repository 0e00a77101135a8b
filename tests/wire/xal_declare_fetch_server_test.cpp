// Queries of a session with UseDeclareFetch, straight and through the
// front: one executed to be read forward only is read from a declared
// server cursor in blocks of Fetch rows (the server log shows the DECLARE
// and the FETCH commands) and delivers every row as a whole result would;
// one executed with XAL_STMT_SCROLLABLE_READONLY still scrolls, and the plan
// it leaves on the server does not stop the next forward execute from
// declaring its cursor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include "connect_support.h"
#include "fault_proxy.h"
#include "statement/attributes.h"
#include "statement_text_support.h"
#include "xal_support.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "testenv.h"
#include "xal.h"

using namespace ombrix::test;

namespace {

constexpr int kFetch = 3;  // rows of one FETCH block
constexpr int kRows = 10;  // rows of the query

class XalDeclareFetch : public ServerTest, public testing::WithParamInterface<XalRoad> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        const int server = GetParam() == XalRoad::Front ? SharedFrontPort() : env_.port;
        ASSERT_NE(server, 0) << "the front is not running";
        int port = server;
        ASSERT_NO_FATAL_FAILURE(Relay(&port));
        // Server-side prepare stays on: the plan of a scrollable execute
        // must not keep a forward one from its cursor.
        conf_ = std::make_unique<TempDir>("ombrix-declare-fetch-conf");
        std::ofstream(conf_->file("sys_service.conf"))
            << "[udf]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << port
            << "\nExtendedProperties=\"UseDeclareFetch=1;Fetch=" << kFetch << "\"\n";
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("udf"), 0), 0)
            << XalFirstError(err);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
        const std::string sql = "select g, 'v' || g from generate_series(1, :n) g order by g";
        ASSERT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st, &b, err, 1, &n_, sizeof n_, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               XAL_DEFAULT),
                  0)
            << XalFirstError(err);
        Define(1, ids_, sizeof ids_[0], SQLT_INT);
        Define(2, text_, sizeof text_[0], SQLT_STR);
    }
    // The port the session logs on to: the server's, or a relay's before it.
    virtual void Relay(int *port) { (void)port; }
    // A statement run on its own handle (autocommit).
    void Run(const std::string &sql) {
        XALStmt *s = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&s), XAL_HTYPE_STMT, 0, nullptr), 0);
        EXPECT_EQ(XALStmtPrepare(s, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
        EXPECT_EQ(XALStmtExecute(svc, s, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), 0)
            << sql << ": " << XalFirstError(err);
        XALHandleFree(s, XAL_HTYPE_STMT);
    }
    // The one number a query gives, read through the session itself (a
    // session sees only its own cursors).
    int Number(const std::string &sql) {
        XALStmt *q = nullptr;
        int n = -1;
        XALDefine *d = nullptr;
        EXPECT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&q), XAL_HTYPE_STMT, 0, nullptr), 0);
        EXPECT_EQ(XALStmtPrepare(q, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
        EXPECT_EQ(XALDefineByPos(q, &d, err, 1, &n, sizeof n, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
        EXPECT_EQ(XALStmtExecute(svc, q, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        XALHandleFree(q, XAL_HTYPE_STMT);
        return n;
    }
    // The session's open cursors (held ones only when `held`), but for the
    // one that asks.
    int Cursors(bool held = false) {
        return Number(std::string("select count(*)::int from pg_cursors where statement not like '%pg_cursors%'") +
                      (held ? " and is_holdable" : ""));
    }
    int HeldCursors() { return Cursors(true); }
    // The one value a query gives, read by another session.
    std::string ByAnotherSession(const std::string &sql) {
        if (!admin_.conn) admin_ = DriverConnect(Md5ConnStr());
        QResultClass *res = DBC_send_query(admin_.conn.get(), sql.c_str(), nullptr, 0);
        std::string value = "<no answer>";
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            value = static_cast<const char *>(res->backend_tuples[0].value);
        QR_Destructor(res, false);
        return value;
    }
    // "idle" when the session has no transaction open.
    std::string ServerState() {
        return ByAnotherSession("select state from pg_stat_activity where pid = " +
                                std::to_string(svc->pSession->hdbc->be_pid));
    }
    // st freed: nothing of it stays open on the server, and the session is
    // idle (no transaction left open).
    void FreeLeavingNothingOpen() {
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        EXPECT_EQ(Cursors(), 0);
        EXPECT_EQ(ServerState(), "idle");
    }
    // st prepared afresh with a query of the fixture's two columns.
    void PrepareAgain(const std::string &sql) {
        if (st) XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
        ASSERT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
        Define(1, ids_, sizeof ids_[0], SQLT_INT);
        Define(2, text_, sizeof text_[0], SQLT_STR);
    }
    void Define(ub4 position, void *values, sb4 size, ub2 type) {
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, position, values, size, type, nullptr, nullptr, nullptr, XAL_DEFAULT),
                  0)
            << XalFirstError(err);
    }
    void TearDown() override {
        XalEndServiceSession(env, err, svc, st);
    }

    // Statements the session sent since the mark.
    std::vector<std::string> Sent(const ServerLogMark &mark) const { return mark.Lines(" LOG:  "); }
    ServerLogMark Mark() const { return ServerLogMark(env_.log, svc->pSession->hdbc->be_pid); }

    // One fetch call of up to 4 rows: its result and the ids it delivered,
    // each checked against its text.
    std::vector<int> Fetch(ub4 rows, ub2 orientation, sb4 offset, sword *rc) {
        for (int &id : ids_) id = 0;
        *rc = XALStmtFetch2(st, err, rows, orientation, offset, 0);
        return Delivered();
    }
    // Fetches 4 rows a call until a call returns other than 0: the ids
    // appended to *all, that call's result returned.
    sword FetchRest(std::vector<int> *all) {
        sword rc = 0;
        while (rc == 0) {
            const std::vector<int> got = Fetch(4, XAL_FETCH_NEXT, 0, &rc);
            all->insert(all->end(), got.begin(), got.end());
        }
        return rc;
    }
    std::vector<int> Delivered() {
        std::vector<int> got;
        for (ub4 i = 0; i < st->rows_fetched && i < 4; ++i) {
            got.push_back(ids_[i]);
            EXPECT_EQ(std::string(text_[i]), "v" + std::to_string(ids_[i]));
        }
        return got;
    }

    // Executes for forward reading and reads every row, 4 at a time (the
    // first 4 by the execute itself), across the blocks of 3.
    void ReadForward() {
        const ServerLogMark mark = Mark();
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        std::vector<int> all = Delivered();
        sword rc = FetchRest(&all);
        EXPECT_EQ(rc, XAL_NO_DATA) << XalFirstError(err);
        sb4 code = 0;
        XalFirstError(err, &code);
        EXPECT_EQ(code, 1403);
        EXPECT_EQ(Fetch(4, XAL_FETCH_NEXT, 0, &rc), std::vector<int>{});
        EXPECT_EQ(rc, XAL_NO_DATA);
        std::vector<int> want;
        for (int g = 1; g <= kRows; ++g) want.push_back(g);
        EXPECT_EQ(all, want);

        // The first block comes with the execute; later ones as the fetch
        // calls need them. Nothing runs a server plan instead, and no commit
        // comes before the last block (a commit would make the server
        // compute the rows still to read at once).
        const std::string stmt = "statement: ";
        std::string name;
        int fetches = 0;
        bool committed = false;
        for (const std::string &s : Sent(mark)) {
            EXPECT_NE(s.compare(0, 8, "execute "), 0) << s;
            if (s.compare(0, stmt.size(), stmt) != 0) continue;
            const std::string sql = s.substr(stmt.size());
            const size_t at = sql.find(" cursor ");
            if (sql.compare(0, 8, "declare ") == 0 && at != std::string::npos &&
                sql.find(" for select g, 'v' || g from generate_series(1, 10) g") != std::string::npos) {
                EXPECT_EQ(name, "") << "one cursor";
                name = sql.substr(8, at - 8);
            } else if (sql.compare(0, 6, "fetch ") == 0) {
                EXPECT_FALSE(committed) << sql << " after a commit";
                EXPECT_EQ(sql.substr(sql.find(" in ") + 4), name) << sql;
                if (fetches++ == 0) {
                    EXPECT_EQ(sql, "fetch " + std::to_string(kFetch) + " in " + name);
                }
            } else if (strcasecmp(sql.c_str(), "commit") == 0) {
                committed = true;
            }
        }
        EXPECT_NE(name, "") << "a declared cursor";
        EXPECT_GE(fetches, 3) << "blocks";
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    XALStmt *st = nullptr;
    std::unique_ptr<TempDir> conf_;
    Connected admin_;
    int n_ = kRows;
    int ids_[4] = {0};
    char text_[4][8] = {};
};

TEST_P(XalDeclareFetch, ForwardQueryIsReadFromADeclaredCursorInBlocks) {
    ReadForward();
    // Read to its end in autocommit, it leaves nothing open on the server.
    EXPECT_EQ(Cursors(), 0);
    EXPECT_EQ(ServerState(), "idle");
}

// In autocommit, in the middle of a forward read, the application starts
// its transaction (which commits the one autocommit kept open for the
// cursor), reads on in it, works in it and ends it: the read goes on to its
// end, the rows already fetched included, and the work is kept or dropped
// as the end says.
TEST_P(XalDeclareFetch, ForwardReadInAutocommitOutlivesATransactionStartedDuringIt) {
    const std::string table = "xal_declare_started_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    int kept = 0;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        PrepareAgain("select g, 'v' || g from generate_series(1, 10) g order by g");
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        std::vector<int> all = Delivered();
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        sword rc = 0;
        EXPECT_EQ(Fetch(1, XAL_FETCH_NEXT, 0, &rc), std::vector<int>{5});
        EXPECT_EQ(rc, 0) << XalFirstError(err);
        all.push_back(5);
        Run("insert into " + table + " values (1)");
        if (commit) {
            ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
            ++kept;
        } else {
            ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << XalFirstError(err);
        }
        EXPECT_EQ(ByAnotherSession("select count(*) from " + table), std::to_string(kept));
        EXPECT_EQ(FetchRest(&all), XAL_NO_DATA) << XalFirstError(err);
        EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        FreeLeavingNothingOpen();
    }
    Run("drop table " + table);
}

// Work done in autocommit during a forward read rides the transaction kept
// open for the read's cursor. The engine's commit of that transaction (for a
// transaction the application starts, or for a schema change under
// AutoCommitDDL) commits the work whatever the rows the server has not
// computed yet do (one fails here): the unread cursor is closed first, and
// the read then fails as a closed cursor's.
TEST_P(XalDeclareFetch, AutocommitWorkDuringAForwardReadIsCommittedWhateverItsUnreadRowsDo) {
    const std::string table = "xal_declare_pending_" + std::to_string(static_cast<int>(GetParam()));
    const std::string ddlTable = table + "_ddl";
    Run("drop table if exists " + table);
    Run("drop table if exists " + ddlTable);
    Run("create table " + table + " (id int)");
    int inserted = 0;
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "a transaction started" : "a schema change");
        PrepareAgain("select g, 'v' || g from generate_series(1, 10) g where 10 / (g - 8) <> 0");
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        EXPECT_EQ(Delivered(), (std::vector<int>{1, 2, 3, 4}));
        Run("insert into " + table + " values (1)");
        ++inserted;
        if (started) {
            EXPECT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        } else {
            svc->pSession->AutoCommitDDL = 1;
            Run("create table " + ddlTable + " (id int)");
            svc->pSession->AutoCommitDDL = 0;
        }
        EXPECT_EQ(ByAnotherSession("select count(*) from " + table), std::to_string(inserted))
            << "autocommit's insert lost";
        sword rc = 0;
        EXPECT_EQ(Fetch(1, XAL_FETCH_NEXT, 0, &rc), std::vector<int>{});
        EXPECT_EQ(rc, XAL_ERROR);
        EXPECT_NE(XalFirstError(err).find("cursor was closed"), std::string::npos) << XalFirstError(err);
        if (started) {
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        }
        FreeLeavingNothingOpen();
    }
    Run("drop table " + table);
    Run("drop table " + ddlTable);
}

// With no work of its own in it, the transaction kept open for a forward
// read in autocommit is committed by a transaction the application starts,
// and the cursor is held past that commit, which makes the server compute
// the rows still to read. One that fails fails the start with the server's
// reason; the session stays in autocommit and the next start succeeds.
TEST_P(XalDeclareFetch, StartDuringAForwardReadFailsWithTheReasonTheServerRefusedItsCommit) {
    PrepareAgain("select g, 'v' || g from generate_series(1, 10) g where 10 / (g - 8) <> 0");
    ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    EXPECT_EQ(XALTransStart(svc, err, 0, 0), XAL_ERROR);
    EXPECT_NE(XalFirstError(err).find("division by zero"), std::string::npos) << XalFirstError(err);
    EXPECT_EQ(ServerState(), "idle");
    EXPECT_TRUE(CC_is_in_autocommit(svc->pSession->hdbc));
    XALHandleFree(st, XAL_HTYPE_STMT);
    st = nullptr;
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
    EXPECT_EQ(XALTransRollback(svc, err, 0), 0) << XalFirstError(err);
    EXPECT_EQ(Cursors(), 0);
}

// A transaction started with an isolation in the middle of a forward read in
// autocommit commits autocommit's own transaction first, as a plain start
// does: the read goes on inside the new transaction.
TEST_P(XalDeclareFetch, StartWithAnIsolationDuringAForwardReadInAutocommit) {
    const struct {
        const char *name;
        ub4 flags;
        uint32_t isolation;
    } cases[] = {{"serializable", XAL_TRANS_SERIALIZABLE, SQL_TXN_SERIALIZABLE},
                 {"read committed", 0x100, SQL_TXN_READ_COMMITTED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepareAgain("select g, 'v' || g from generate_series(1, 10) g order by g");
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        std::vector<int> all = Delivered();
        ASSERT_EQ(XALTransStart(svc, err, 0, c.flags), 0) << XalFirstError(err);
        EXPECT_EQ(svc->pSession->hdbc->isolation, c.isolation);
        EXPECT_EQ(FetchRest(&all), XAL_NO_DATA) << XalFirstError(err);
        EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        EXPECT_EQ(ServerState(), "idle");
    }
}

// A scrollable execute keeps its static cursor; the forward execute after
// it, of the same statement and binds, declares its cursor again instead of
// running the plan the scrollable one left.
TEST_P(XalDeclareFetch, ScrollableExecuteScrollsAndItsPlanDoesNotStopTheNextCursor) {
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, XAL_STMT_SCROLLABLE_READONLY), 0)
        << XalFirstError(err);
    struct Step {
        ub2 orientation;
        sb4 offset;
        ub4 rows;
        sword result;
        std::vector<int> ids;
    };
    const Step steps[] = {
        {XAL_FETCH_LAST, 0, 1, 0, {10}},        {XAL_FETCH_PRIOR, 0, 2, 0, {9, 8}},
        {XAL_FETCH_FIRST, 0, 3, 0, {1, 2, 3}},  {XAL_FETCH_ABSOLUTE, 5, 2, 0, {5, 6}},
        {XAL_FETCH_RELATIVE, 2, 1, 0, {8}},     {XAL_FETCH_NEXT, 0, 4, XAL_NO_DATA, {9, 10}},
        {XAL_FETCH_ABSOLUTE, -3, 1, 0, {8}},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        sword rc = 0;
        EXPECT_EQ(Fetch(s.rows, s.orientation, s.offset, &rc), s.ids);
        EXPECT_EQ(rc, s.result) << XalFirstError(err);
    }
    ReadForward();
}

// XAL_STMT_SCROLLABLE_READONLY scrolls every query, whatever its text
// begins with.
TEST_P(XalDeclareFetch, ScrollableExecuteScrollsAQueryOfAnyLeadingWord) {
    const char *const texts[] = {
        "with x as (select g from generate_series(1, 10) g) select g from x order by g",
        "/* rows */ (select g from generate_series(1, 10) g order by g)",
        "  select g from generate_series(1, 10) g order by g",
    };
    for (const char *sql : texts) {
        SCOPED_TRACE(sql);
        XALStmt *q = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&q), XAL_HTYPE_STMT, 0, nullptr), 0);
        ASSERT_EQ(XALStmtPrepare(q, err, XT(sql), static_cast<ub4>(strlen(sql)), 1, 0), 0) << XalFirstError(err);
        int id = 0;
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(q, &d, err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
        ASSERT_EQ(XALStmtExecute(svc, q, err, 0, 0, nullptr, nullptr, XAL_STMT_SCROLLABLE_READONLY), 0)
            << XalFirstError(err);
        EXPECT_EQ(XALStmtFetch2(q, err, 1, XAL_FETCH_LAST, 0, 0), 0) << XalFirstError(err);
        EXPECT_EQ(id, 10);
        EXPECT_EQ(XALStmtFetch2(q, err, 1, XAL_FETCH_ABSOLUTE, 3, 0), 0) << XalFirstError(err);
        EXPECT_EQ(id, 3);
        XALHandleFree(q, XAL_HTYPE_STMT);
    }
}

// A WITH that changes data, by its main statement or by a statement of its
// list, runs as a plain statement (no cursor can be declared over it), in
// autocommit and inside a transaction; the rows it returns are read from
// its result.
TEST_P(XalDeclareFetch, DataChangingWithStatementsRunAsPlainStatements) {
    const std::string table = "xal_declare_with_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    Run("insert into " + table + " select g from generate_series(1, 10) g");
    struct Change {
        std::string sql;
        int returned;  // the id it returns, 0 for none
    };
    const auto texts = [&](int base) {
        const std::string b = std::to_string(base);
        return std::vector<Change>{
            {"with x as (select 100 + " + b + " as id) insert into " + table + " select id from x", 0},
            {"with x as (delete from " + table + " where id = 1 + " + b + " returning id) select id from x",
             1 + base},
            {"with x as (update " + table + " set id = 200 + " + b + " where id = 2 + " + b +
                 " returning id) select id, 'v' from x",
             200 + base},
        };
    };
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "in autocommit");
        if (inTransaction) {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        }
        for (const auto &[sql, returned] : texts(inTransaction ? 2 : 0)) {
            SCOPED_TRACE(sql);
            XALStmt *q = nullptr;
            ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&q), XAL_HTYPE_STMT, 0, nullptr), 0);
            ASSERT_EQ(XALStmtPrepare(q, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
            int id = 0;
            XALDefine *d = nullptr;
            if (returned != 0) {
                ASSERT_EQ(XALDefineByPos(q, &d, err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr,
                                         XAL_DEFAULT),
                          0);
            }
            EXPECT_EQ(XALStmtExecute(svc, q, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
            EXPECT_EQ(id, returned);
            XALHandleFree(q, XAL_HTYPE_STMT);
        }
        if (inTransaction) {
            ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        }
    }
    const std::string sql = "select string_agg(id::text, ',' order by id) from " + table;
    XALStmt *q = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&q), XAL_HTYPE_STMT, 0, nullptr), 0);
    ASSERT_EQ(XALStmtPrepare(q, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
    char all[64] = "";
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(q, &d, err, 1, all, sizeof all, SQLT_STR, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    EXPECT_EQ(XALStmtExecute(svc, q, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    XALHandleFree(q, XAL_HTYPE_STMT);
    EXPECT_STREQ(all, "5,6,7,8,9,10,100,102,200,202");
    Run("drop table " + table);
}

// The WITH is read with the session's backslash rule: with
// standard_conforming_strings off, a quote escaped by a backslash does not
// end its literal, so the data-changing entry after it is seen and the
// statement runs as a plain one.
TEST_P(XalDeclareFetch, DataChangingWithIsReadWithTheSessionsBackslashRule) {
    const std::string table = "xal_declare_with_escape_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    Run("set standard_conforming_strings = off");
    const std::string sql = "with a as (select 'it\\'s' as s), d as (insert into " + table +
                            " values (7) returning id) select id from d, a";
    XALStmt *q = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&q), XAL_HTYPE_STMT, 0, nullptr), 0);
    ASSERT_EQ(XALStmtPrepare(q, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
    int id = 0;
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(q, &d, err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    EXPECT_EQ(XALStmtExecute(svc, q, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    EXPECT_EQ(id, 7);
    XALHandleFree(q, XAL_HTYPE_STMT);
    Run("set standard_conforming_strings = on");
    EXPECT_EQ(Number("select count(*)::int from " + table), 1);
    Run("drop table " + table);
}

// A forward query the server refuses in autocommit, at its DECLARE, at its
// first block (read by the execute) or at a later block, ends the
// transaction the engine opened for its cursor, whatever the server's
// version: the session is idle, and the next change commits.
TEST_P(XalDeclareFetch, ForwardQueryRefusedInAutocommitEndsItsTransaction) {
    const std::string table = "xal_declare_refused_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    const std::string rows = "select g, 'v' || g from generate_series(1, 10) g";
    const struct Case {
        const char *name;
        std::string sql;
        bool atExecute;
    } cases[] = {
        {"refused at its declare", "select g, 'v' || g from xal_declare_no_such_table order by g", true},
        {"refused at its first block", rows + " where 10 / (g - 2) <> 0", true},
        {"refused at a later block", rows + " where 10 / (g - 8) <> 0", false},
    };
    int inserted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepareAgain(c.sql);
        sword rc = XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT);
        EXPECT_EQ(rc == XAL_ERROR, c.atExecute) << XalFirstError(err);
        std::vector<int> all;
        if (rc == 0) rc = FetchRest(&all);
        EXPECT_EQ(rc, XAL_ERROR);
        EXPECT_NE(XalFirstError(err), "");
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        EXPECT_EQ(ServerState(), "idle");
        Run("insert into " + table + " values (1)");
        ++inserted;
        EXPECT_EQ(ServerState(), "idle");
        EXPECT_EQ(ByAnotherSession("select count(*) from " + table), std::to_string(inserted)) << "committed";
    }
    Run("drop table " + table);
}

// Inside the application's transaction a block of a forward read fails
// after the execute (no statement savepoint covers it): the server ends
// the transaction's work, so its commit fails and says the work was rolled
// back; after the application's rollback the session goes on in autocommit.
TEST_P(XalDeclareFetch, CommitAfterAFailedBlockSaysTheWorkWasRolledBack) {
    const std::string table = "xal_declare_failed_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
    Run("insert into " + table + " values (1)");
    PrepareAgain("select g, 'v' || g from generate_series(1, 10) g where 10 / (g - 8) <> 0");
    ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    std::vector<int> all = Delivered();
    EXPECT_EQ(FetchRest(&all), XAL_ERROR);
    EXPECT_NE(XalFirstError(err).find("division by zero"), std::string::npos) << XalFirstError(err);
    XALHandleFree(st, XAL_HTYPE_STMT);
    st = nullptr;
    EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR);
    EXPECT_NE(XalFirstError(err).find("rolled back"), std::string::npos) << XalFirstError(err);
    EXPECT_EQ(ByAnotherSession("select count(*) from " + table), "0");
    EXPECT_EQ(XALTransRollback(svc, err, 0), 0) << XalFirstError(err);
    Run("insert into " + table + " values (2)");
    EXPECT_EQ(ByAnotherSession("select count(*) from " + table), "1");
    EXPECT_EQ(ServerState(), "idle");
    Run("drop table " + table);
}

// A query executed for forward reading does not move backward.
TEST_P(XalDeclareFetch, ForwardQueryRefusesToScrollBack) {
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    sword rc = 0;
    EXPECT_EQ(Fetch(4, XAL_FETCH_NEXT, 0, &rc), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(rc, 0);
    Fetch(1, XAL_FETCH_PRIOR, 0, &rc);
    EXPECT_EQ(rc, XAL_ERROR);
    EXPECT_NE(XalFirstError(err), "");
}

// A forward read inside the application's transaction goes on across its
// commit, made by the commit call or by autocommit switched on; a later
// rollback leaves the committed cursor alone, and the cursor is closed with
// its statement. A rollback's dead cursor is not closed again inside the
// next transaction (whose work the failed close would abort).
TEST_P(XalDeclareFetch, ForwardReadOutlivesTheCommitOfItsTransaction) {
    const std::string table = "xal_declare_hold_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    const std::string insert = "insert into " + table + " values (1)";
    const std::string sql = "select g, 'v' || g from generate_series(1, 10) g order by g";
    ConnectionClass *conn = svc->pSession->hdbc;
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "autocommit switched on" : "commit");
        PrepareAgain(sql);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        std::vector<int> all = Delivered();
        Run(insert);
        if (switched) {
            ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        } else {
            ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        }
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << XalFirstError(err);
        sword rc = FetchRest(&all);
        EXPECT_EQ(rc, XAL_NO_DATA) << XalFirstError(err);
        EXPECT_EQ(all.size(), static_cast<size_t>(kRows));
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        EXPECT_EQ(HeldCursors(), 0) << "closed with its statement";
    }

    PrepareAgain(sql);
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << XalFirstError(err);
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
    Run(insert);
    XALHandleFree(st, XAL_HTYPE_STMT);
    st = nullptr;
    EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
    EXPECT_EQ(Number("select count(*)::int from " + table), 3);
    EXPECT_EQ(HeldCursors(), 0);
    Run("drop table " + table);
}

// A forward read held past the commit of its transaction (here the one a
// start in the middle of the read commits) whose next block the server
// refuses (the transaction failed in another statement's read) is given up,
// and its cursor is closed once the transaction takes commands again: after
// the application's rollback, or inside the transaction after its rollback
// to a savepoint, whose work then commits. A server without savepoints
// (the straight road announces one) would refuse the guard that close
// needs inside a transaction: there the close waits for the commit. Nothing
// of it stays open on the server.
TEST_P(XalDeclareFetch, HeldForwardReadWhoseBlockIsRefusedIsClosedOnceItsTransactionTakesCommands) {
    const std::string table = "xal_declare_given_up_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    for (const bool savepoint : {false, true}) {
        SCOPED_TRACE(savepoint ? "rollback to a savepoint" : "rollback");
        PrepareAgain("select g, 'v' || g from generate_series(1, 10) g order by g");
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        std::vector<int> all = Delivered();
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        EXPECT_EQ(HeldCursors(), 1);
        if (savepoint) Run("savepoint before_failure");

        XALStmt *failing = nullptr;
        int id = 0;
        XALDefine *d = nullptr;
        const std::string sql = "select g from generate_series(1, 10) g where 10 / (g - 8) <> 0";
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&failing), XAL_HTYPE_STMT, 0, nullptr), 0);
        ASSERT_EQ(XALStmtPrepare(failing, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0)
            << XalFirstError(err);
        ASSERT_EQ(
            XALDefineByPos(failing, &d, err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
        ASSERT_EQ(XALStmtExecute(svc, failing, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        sword rc = 0;
        while (rc == 0) rc = XALStmtFetch2(failing, err, 1, XAL_FETCH_NEXT, 0, 0);
        EXPECT_EQ(rc, XAL_ERROR);
        EXPECT_NE(XalFirstError(err).find("division by zero"), std::string::npos) << XalFirstError(err);
        XALHandleFree(failing, XAL_HTYPE_STMT);

        EXPECT_EQ(FetchRest(&all), XAL_ERROR);
        EXPECT_NE(XalFirstError(err), "");
        if (savepoint) {
            Run("rollback to savepoint before_failure");
            const bool guarded = GetParam() != XalRoad::Direct;
            EXPECT_EQ(Cursors(), guarded ? 0 : 1) << "closed inside the transaction only under a savepoint";
            Run("insert into " + table + " values (1)");
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
            EXPECT_EQ(ByAnotherSession("select count(*) from " + table), "1");
            EXPECT_EQ(Cursors(), 0) << "the refused cursor left open";
        } else {
            EXPECT_EQ(XALTransRollback(svc, err, 0), 0) << XalFirstError(err);
            EXPECT_EQ(Cursors(), 0) << "the refused cursor left open";
        }
        sword again = 0;
        EXPECT_EQ(Fetch(1, XAL_FETCH_NEXT, 0, &again), std::vector<int>{});
        EXPECT_EQ(again, XAL_ERROR);
        FreeLeavingNothingOpen();
    }
    Run("drop table " + table);
}

// A rollback to a savepoint made before a forward read's cursor was
// declared drops the cursor on the server: the application's own, or the
// engine's statement savepoint after the read's first block failed. The
// read then fails with a clear error, and neither it nor the statement's
// free sends anything that aborts the application's transaction, whose
// work before the savepoint commits. A cursor declared before the savepoint
// is kept: its read goes on and its statement's free closes it.
TEST_P(XalDeclareFetch, ForwardReadDroppedByARollbackToASavepoint) {
    const std::string table = "xal_declare_sp_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    ConnectionClass *conn = svc->pSession->hdbc;
    const std::string rows = "select g, 'v' || g from generate_series(1, 10) g";
    enum Savepoint { kBeforeTheCursor, kAfterTheCursor, kStatement };
    const struct Case {
        const char *name;
        Savepoint savepoint;
    } cases[] = {
        {"the application's savepoint before the cursor", kBeforeTheCursor},
        {"the application's savepoint after the cursor", kAfterTheCursor},
        {"the engine's statement savepoint", kStatement},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's statement savepoints exist from server version 6.1.1;
        // before, a failed statement ends the whole transaction.
        if (c.savepoint == kStatement && GetParam() == XalRoad::Direct) continue;
        conn->connInfo.rollbackLevel = c.savepoint == kStatement ? 1 : 0;
        Run("delete from " + table);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        Run("insert into " + table + " values (1)");
        if (c.savepoint == kStatement) {
            PrepareAgain(rows + " where 10 / (g - 2) <> 0 order by g");
            EXPECT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), XAL_ERROR);
            EXPECT_NE(XalFirstError(err).find("division by zero"), std::string::npos) << XalFirstError(err);
        } else {
            if (c.savepoint == kBeforeTheCursor) Run("savepoint around_read");
            PrepareAgain(rows + " order by g");
            ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
            std::vector<int> all = Delivered();
            if (c.savepoint == kAfterTheCursor) Run("savepoint around_read");
            Run("rollback to savepoint around_read");
            const sword rc = FetchRest(&all);
            if (c.savepoint == kBeforeTheCursor) {
                EXPECT_EQ(rc, XAL_ERROR);
                EXPECT_NE(XalFirstError(err).find("rollback to a savepoint"), std::string::npos)
                    << XalFirstError(err);
            } else {
                EXPECT_EQ(rc, XAL_NO_DATA) << XalFirstError(err);
                EXPECT_EQ(all.size(), static_cast<size_t>(kRows));
            }
        }
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        Run("insert into " + table + " values (2)");
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        EXPECT_EQ(Number("select count(*)::int from " + table), 2);
        EXPECT_EQ(HeldCursors(), 0);
    }
    conn->connInfo.rollbackLevel = 0;
    Run("drop table " + table);
}

// A query with a row-lock clause (FOR UPDATE, FOR SHARE, FOR KEY SHARE,
// FOR NO KEY UPDATE), whatever follows it, is never read through a held
// cursor, which the server refuses for it: its rows come inside the
// transaction. The same words inside a literal or a quoted identifier do
// not keep a read from going on across the commit.
TEST_P(XalDeclareFetch, RowLockClausesAreReadInsideTheirTransaction) {
    const std::string table = "xal_declare_lock_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int, note text)");
    Run("insert into " + table + " select g, 'for share' from generate_series(1, 10) g");
    const std::string select = "select id, 'v' || id from " + table;
    struct Case {
        std::string sql;
        bool locks;
    } cases[] = {
        {select + " order by id for share", true},
        {select + " order by id FOR KEY SHARE", true},
        {select + " order by id for\n no key update", true},
        {select + " order by id for update;", true},
        {"(" + select + " order by id for update)", true},
        {select + " where note <> 'rows for share' order by id", false},
        {"select id, 'v' || id as \"read for key\" from " + table + " order by id", false},
        {"select id, substring(v for key) from (select id, 'v' || id as v, 9 as key from " + table +
             ") s order by id",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
        ASSERT_EQ(XALStmtPrepare(st, err, XT(c.sql), static_cast<ub4>(c.sql.size()), 1, 0), 0) << XalFirstError(err);
        Define(1, ids_, sizeof ids_[0], SQLT_INT);
        Define(2, text_, sizeof text_[0], SQLT_STR);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << XalFirstError(err);
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        std::vector<int> all = Delivered();
        // A locking read ends before the commit; the others go on after it.
        if (!c.locks) {
            ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        }
        sword rc = FetchRest(&all);
        EXPECT_EQ(rc, XAL_NO_DATA) << XalFirstError(err);
        EXPECT_EQ(all.size(), static_cast<size_t>(kRows));
        if (c.locks) {
            ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
        }
    }
    Run("drop table " + table);
}

// A call that stops inside a rowset of a forward cursor (a NULL into a
// define without indicator ends it after its row, a value that does not
// fit before) leaves the rest of that rowset to the next call: the rowset
// spans blocks of the cursor, and no row is lost or read twice (a FOR
// UPDATE query lists each delivered row once).
TEST_P(XalDeclareFetch, CallStoppedInsideARowsetLeavesTheRestToTheNextCall) {
    struct Case {
        const char *name;
        const char *value;      // the second column; row 3 stops the first call
        sb4 code;               // the first call's error; 0: the engine's diagnostic
        std::vector<int> first;  // ids the first call delivers
        bool forUpdate;
    };
    const std::string table = "xal_declare_cut_" + std::to_string(static_cast<int>(GetParam()));
    const std::string series = "generate_series(1, " + std::to_string(kRows) + ") g";
    Run("drop table if exists " + table);
    Run("create table " + table + " (g int)");
    Run("insert into " + table + " select g from " + series);
    const Case cases[] = {
        {"null without indicator", "case when g = 3 then null else g end", 1405, {1, 2, 3}, false},
        {"value too large", "case when g = 3 then 40000 else g end", 0, {1, 2}, false},
        {"null without indicator, for update", "case when g = 3 then null else g end", 1405, {1, 2, 3}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sql = std::string("select g, ") + c.value + " as v from " +
                                (c.forUpdate ? table + " order by g for update" : series + " order by g");
        ASSERT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << XalFirstError(err);
        int ids[5] = {0};
        short vals[5] = {0};
        Define(1, ids, sizeof ids[0], SQLT_INT);
        Define(2, vals, sizeof vals[0], SQLT_INT);
        ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        ASSERT_EQ(st->hstmt->options.cursor_type, SQL_CURSOR_FORWARD_ONLY);
        auto call = [&](sword *rc) {
            memset(ids, 0, sizeof ids);
            *rc = XALStmtFetch(st, err, 5, XAL_FETCH_NEXT, 0);
            std::vector<int> got;
            for (ub4 i = 0; i < st->rows_fetched && i < 5; ++i) {
                got.push_back(ids[i]);
                if (ids[i] != 3) {
                    EXPECT_EQ(vals[i], ids[i]);
                }
            }
            return got;
        };
        sword rc = 0;
        EXPECT_EQ(call(&rc), c.first);
        EXPECT_EQ(rc, XAL_ERROR);
        sb4 code = 0;
        EXPECT_NE(XalFirstError(err, &code), "");
        if (c.code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(call(&rc), (std::vector<int>{4, 5, 6, 7, 8}));
        EXPECT_EQ(rc, 0) << XalFirstError(err);
        EXPECT_EQ(call(&rc), (std::vector<int>{9, 10}));
        EXPECT_EQ(rc, XAL_NO_DATA);
        XalFirstError(err, &code);
        EXPECT_EQ(code, 1403);
        EXPECT_EQ(call(&rc), std::vector<int>{});
        EXPECT_EQ(rc, XAL_NO_DATA);
        if (c.forUpdate) {
            EXPECT_EQ(st->ctidXminList.count, kRows);
        }
    }
    Run("drop table " + table);
}

// A second thread of the session inserts in autocommit and starts and
// commits transactions while the first reads forward, row by row, again and
// again: every insert reported done is committed, and nothing stays open.
TEST_P(XalDeclareFetch, ThreadStartsAndCommitsDuringAForwardRead) {
    const std::string table = "declare_fetch_thread_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int)");
    XALError *errB = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&errB), XAL_HTYPE_ERROR, 0, nullptr), 0);
    PrepareAgain("select g, 'v' || g from generate_series(1, 10) g order by g");
    constexpr int kRounds = 40;
    std::atomic<int> inserted{0};
    std::thread other([&] {
        const std::string sql = "insert into " + table + " values (1)";
        for (int k = 0; k < kRounds; k++) {
            XALStmt *s = nullptr;
            XALHandleAlloc(env, reinterpret_cast<void **>(&s), XAL_HTYPE_STMT, 0, nullptr);
            XALStmtPrepare(s, errB, XT(sql), static_cast<ub4>(sql.size()), 1, 0);
            if (XALStmtExecute(svc, s, errB, 1, 0, nullptr, nullptr, XAL_DEFAULT) == 0) inserted++;
            XALHandleFree(s, XAL_HTYPE_STMT);
            const ub4 flags = k % 2 ? static_cast<ub4>(XAL_TRANS_SERIALIZABLE) : 0u;
            if (XALTransStart(svc, errB, 0, flags) == 0) {
                XALTransCommit(svc, errB, 0);
            }
        }
    });
    for (int k = 0; k < kRounds; k++) {
        if (XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT) != 0) continue;
        sword rc = 0;
        while (rc == 0) rc = XALStmtFetch2(st, err, 1, XAL_FETCH_NEXT, 0, 0);
    }
    other.join();
    XALHandleFree(st, XAL_HTYPE_STMT);
    st = nullptr;
    XALHandleFree(errB, XAL_HTYPE_ERROR);
    EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << XalFirstError(err);
    EXPECT_EQ(ByAnotherSession("select count(*) from " + table), std::to_string(inserted.load()));
    EXPECT_EQ(Cursors(), 0);
    EXPECT_EQ(ServerState(), "idle");
    Run("drop table " + table);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalDeclareFetch, testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

// The same sessions through a relay that cuts their connection on demand.
class XalDeclareFetchLost : public XalDeclareFetch {
protected:
    void Relay(int *port) override {
        proxy_ = std::make_unique<FaultProxy>("127.0.0.1", *port);
        ASSERT_TRUE(proxy_->ok()) << proxy_->why();
        *port = proxy_->port();
    }
    void TearDown() override {
        XalDeclareFetch::TearDown();
        proxy_.reset();
    }
    // The session's server process ended, as an administrator ends it.
    void EndServerProcess() {
        const std::string pid = std::to_string(svc->pSession->hdbc->be_pid);
        ByAnotherSession("select pg_terminate_backend(" + pid + ")");
        for (int i = 0; i < 500 && ByAnotherSession("select count(*) from pg_stat_activity where pid = " + pid) != "0";
             i++)
            usleep(10 * 1000);
    }
    std::unique_ptr<FaultProxy> proxy_;
};

// The connection lost in the middle of a read from a declared cursor, its
// server process ended or the connection cut at any byte of the exchange
// that reads its next block: the fetch that needs that block fails with a
// record that says the connection was lost (SQLSTATE class 08, which a
// caller takes as an I/O error), never one naming a closed cursor or a
// failed block, and never the end of the rows.
TEST_P(XalDeclareFetchLost, TheFetchOfTheNextBlockSaysTheConnectionWasLost) {
    // The bytes of the exchange that reads the block after the execute's.
    ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
    const FaultProxy::Traffic before = proxy_->traffic();
    sword rc = 0;
    Fetch(4, XAL_FETCH_NEXT, 0, &rc);
    ASSERT_EQ(rc, 0) << XalFirstError(err);
    const FaultProxy::Traffic after = proxy_->traffic();
    struct Loss {
        std::string name;
        int64_t cut;  // -1: the server process ended
        FaultProxy::Side side;
    };
    std::vector<Loss> losses{{"the server process ended", -1, FaultProxy::Side::Server}};
    for (const FaultProxy::Side side : {FaultProxy::Side::Server, FaultProxy::Side::Client}) {
        const bool server = side == FaultProxy::Side::Server;
        const int64_t bytes = server ? after.server_bytes - before.server_bytes : after.client_bytes - before.client_bytes;
        ASSERT_GT(bytes, 0);
        for (int64_t n = 0; n < bytes; n++)
            losses.push_back({"cut after " + std::to_string(n) + (server ? " bytes of the answer" : " bytes of the FETCH"),
                              n, side});
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
    st = nullptr;
    XALLogoff(svc, err);
    XALHandleFree(svc, XAL_HTYPE_SVCCTX);
    svc = nullptr;

    std::vector<std::string> wrong;
    for (const Loss &loss : losses) {
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("udf"), 0), 0)
            << XalFirstError(err);
        ASSERT_NO_FATAL_FAILURE(PrepareAgain("select g, 'v' || g from generate_series(1, 10) g order by g"));
        ASSERT_EQ(XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, XAL_DEFAULT), 0) << XalFirstError(err);
        if (loss.cut < 0)
            EndServerProcess();
        else
            proxy_->CutFromNow(loss.cut, loss.side);
        std::vector<int> rest;
        rc = FetchRest(&rest);
        XalText state[6] = {0};
        XalText msg[1024] = {0};
        sb4 code = 0;
        XALErrorGet(err, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
        const std::string text = reinterpret_cast<const char *>(msg);
        if (rc != XAL_ERROR || std::string(reinterpret_cast<const char *>(state)).compare(0, 2, "08") != 0 ||
            text.find("connection was lost") == std::string::npos || isIOError(err) != 1)
            wrong.push_back(loss.name + ": rc " + std::to_string(rc) + ", " + std::to_string(code) + " [" +
                            reinterpret_cast<const char *>(state) + "] " + text + ", after " +
                            std::to_string(rest.size()) + " more rows");
        XALHandleFree(st, XAL_HTYPE_STMT);
        st = nullptr;
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        svc = nullptr;
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << losses.size() << " losses reported wrongly:\n"
                               << ::testing::PrintToString(wrong);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalDeclareFetchLost, testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
