// Ref cursors returned by a call, read through the statement handle the
// execute gives: the counters of that handle, and the cursors a server
// holds past their transaction, closed when the call's handle no longer
// needs them without touching the application's own transaction.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

// The front's profiles: a server that holds returned cursors past their
// transaction (it says so in its settings) and one that does not.
constexpr const char *kHeldApp = "refcursor-held";
constexpr const char *kPlainApp = "refcursor-plain";

void WriteProfile(const char *app, const char *json) {
    WriteFrontProfile(app, json);
}

class XalRefCursor : public XalServerTest {
protected:
    static void SetUpTestSuite() {
        XalServerTest::SetUpTestSuite();
        WriteProfile(kHeldApp, R"({"settings": {"enable_out_refcursor_holdable": "on"}})");
        WriteProfile(kPlainApp, "{}");
    }
    void TearDown() override {
        XalServerTest::TearDown();
        unsetenv("OMBRIX_CONFDIR");
    }

    // The session goes through the front under the profile of `app`, with
    // the extra connection settings `extra` (";Key=value...").
    void LogonAs(const char *app, const char *extra = "") {
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        svc = nullptr;
        conf_ = std::make_unique<TempDir>("ombrix-refcursor-conf");
        std::ofstream f(conf_->file("sys_service.conf"));
        f << "[rcur]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << SharedFrontPort() << "\n"
          << "ExtendedProperties=\"AppName=" << app << extra << "\"\n";
        f.close();
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("rcur"), 0), 0)
            << Error();
    }

    // "{? = call call_cur(n)}" with its cursor bound to *cur.
    XALStmt *CursorCall(XALStmt **cur, const std::string &n = "3") {
        XALStmt *st = Prepared("{? = call call_cur(" + n + ")}");
        XALBind *h = nullptr;
        EXPECT_EQ(XALBindByPos(st, &h, err, 1, cur, sizeof *cur, SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr,
                               XAL_DEFAULT),
                  0)
            << Error();
        return st;
    }
    sword Exec(XALStmt *st) { return XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0); }
    // The cursor handle's rows, "1;2;3".
    std::string FetchAll(XALStmt *cur) {
        char v[8][8] = {};
        XALDefine *d = nullptr;
        EXPECT_EQ(XALDefineByPos(cur, &d, err, 1, v, sizeof v[0], SQLT_STR, nullptr, nullptr, nullptr, XAL_DEFAULT),
                  0)
            << Error();
        const sword rc = XALStmtFetch(cur, err, 8, XAL_FETCH_NEXT, 0);
        EXPECT_TRUE(rc == 0 || rc == XAL_NO_DATA) << Error();
        std::string rows;
        for (auto &r : v)
            if (r[0]) rows += (rows.empty() ? "" : ";") + std::string(r);
        return rows;
    }
    ub4 RowCount(XALStmt *cur) {
        ub4 v = 0;
        EXPECT_EQ(XALAttrGet(cur, XAL_HTYPE_STMT, &v, nullptr, XAL_ATTR_ROW_COUNT, err), 0) << Error();
        return v;
    }

    // The call's cursors open in the session, as the server counts them.
    int OpenCursors() {
        XALStmt *st = Prepared("select count(*)::int4 from pg_cursors where name = 'call_cur_rows'");
        int32_t n = -1;
        XALDefine *d = nullptr;
        EXPECT_EQ(XALDefineByPos(st, &d, err, 1, &n, sizeof n, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0)
            << Error();
        EXPECT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
        XALHandleFree(st, XAL_HTYPE_STMT);
        return n;
    }

    std::unique_ptr<TempDir> conf_;
};

// Each execute gives the cursor handle a new cursor: its row count is the
// rows fetched from that cursor, not from every cursor it has been given.
TEST_P(XalRefCursor, RowCountStartsAgainWithEachCursor) {
    LogonAs(kPlainApp);
    XALStmt *cur = nullptr;
    XALStmt *st = CursorCall(&cur);
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(FetchAll(cur), "1;2;3");
        EXPECT_EQ(RowCount(cur), 3u);
    }
    XALHandleFree(cur, XAL_HTYPE_STMT);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A held cursor already gone when the call's handle is freed (its
// transaction rolled back, the application closed it, or the call failed
// before opening it): the free's close leaves the application's
// transaction as it was, and its commit keeps the row inserted in it.
TEST_P(XalRefCursor, FreeingTheCallKeepsTheTransaction) {
    // Each statement under a savepoint of its own: a failed call leaves the
    // transaction usable, as on a server that rolls back a failed statement.
    LogonAs(kHeldApp, ";RollbackLevel=1");
    ASSERT_EQ(svc->pSession->hdbc->connInfo.out_refcursor_holdable, 1);
    enum class Gone { RolledBack, ClosedByApplication, CallFailed };
    const struct {
        const char *name;
        Gone how;
    } cases[] = {
        {"transaction rolled back", Gone::RolledBack},
        {"application's close all", Gone::ClosedByApplication},
        {"the call failed", Gone::CallFailed},
    };
    ASSERT_EQ(Run("create table " + table + " (k int)"), 0) << Error();
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        k++;
        XALStmt *cur = nullptr;
        XALStmt *st = CursorCall(&cur, c.how == Gone::CallFailed ? "1/0" : "3");
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        if (c.how == Gone::CallFailed) {
            EXPECT_EQ(Exec(st), XAL_ERROR);
        } else {
            ASSERT_EQ(Exec(st), 0) << Error();
            EXPECT_EQ(FetchAll(cur), "1;2;3");
        }
        if (c.how == Gone::RolledBack) {
            ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        }
        if (c.how == Gone::ClosedByApplication) {
            ASSERT_EQ(Run("close all"), 0) << Error();
        }
        ASSERT_EQ(Run("insert into " + table + " values (" + std::to_string(k) + ")"), 0) << Error();
        EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
        if (cur) XALHandleFree(cur, XAL_HTYPE_STMT);
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows("select k from " + table + " where k = " + std::to_string(k)), std::to_string(k));
    }
}

// The held cursor an execute opened has been read into its handle when the
// call runs again, re-executed or prepared anew: it is closed then, not
// left open on the server until the call's handle is freed (or, after a
// new prepare, for the session's life); the new cursor reads as the first.
TEST_P(XalRefCursor, RunningTheCallAgainClosesItsFormerCursor) {
    LogonAs(kHeldApp);
    for (const bool reprepare : {false, true}) {
        SCOPED_TRACE(reprepare ? "prepared again" : "executed again");
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        XALStmt *cur = nullptr;
        XALStmt *st = CursorCall(&cur);
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(FetchAll(cur), "1;2;3");
        if (reprepare) {
            const std::string sql = "{? = call call_cur(3)}";
            ASSERT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0), 0) << Error();
            XALBind *h = nullptr;
            ASSERT_EQ(XALBindByPos(st, &h, err, 1, &cur, sizeof cur, SQLT_RSET, nullptr, nullptr, nullptr, 0,
                                   nullptr, XAL_DEFAULT),
                      0)
                << Error();
        }
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(FetchAll(cur), "1;2;3");
        EXPECT_EQ(OpenCursors(), 1);
        XALHandleFree(st, XAL_HTYPE_STMT);
        EXPECT_EQ(OpenCursors(), 0);
        XALHandleFree(cur, XAL_HTYPE_STMT);
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, XalRefCursor, ::testing::Values(XalRoad::Front), XalRoadName);

}  // namespace
