// Ref cursors returned by a call, read through the statement handle the
// execute gives: the counters of that handle.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

// The front's profile: a server that does not hold returned cursors past
// their transaction.
constexpr const char *kPlainApp = "refcursor-plain";

void WriteProfile(const char *app, const char *json) {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    const std::string dir = env.substr(0, env.rfind('/')) + "/front/profiles/";
    std::ofstream(dir + app + ".tmp") << json;
    rename((dir + app + ".tmp").c_str(), (dir + app + ".json").c_str());
}

class XalRefCursor : public XalServerTest {
protected:
    static void SetUpTestSuite() {
        XalServerTest::SetUpTestSuite();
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

INSTANTIATE_TEST_SUITE_P(Roads, XalRefCursor, ::testing::Values(XalRoad::Front), XalRoadName);

}  // namespace
