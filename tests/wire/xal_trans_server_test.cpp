// Explicit transactions of a session against the test server, straight and
// through the front: what a second session sees, isolation flags, the
// autocommit mode they leave, and the refused two-phase calls.
#include <gtest/gtest.h>

#include <string>

#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalTrans : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        Admin("create table " + table + " (id int)");
        Admin("grant all on " + table + " to public");
        conn = svc->pSession->hdbc;
    }
    std::string Count() { return Rows("select count(*) from " + table); }
    std::string Insert() { return Run("insert into " + table + " values (1)") == 0 ? "" : Error(); }
    // The session's isolation as its own server session reports it.
    std::string ServerIsolation() {
        QResultClass *res = DBC_send_query(conn, "show transaction_isolation", nullptr, 0);
        std::string v = "<none>";
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            v = static_cast<const char *>(res->backend_tuples[0].value);
        QR_Destructor(res, false);
        return v;
    }

    ConnectionClass *conn = nullptr;
};

TEST_P(XalTrans, WorkIsSeenByAnotherSessionOnlyAfterCommit) {
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0);
    EXPECT_FALSE(CC_is_in_autocommit(conn));
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "0");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
    EXPECT_TRUE(CC_is_in_autocommit(conn));

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Insert(), "");
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
    EXPECT_TRUE(CC_is_in_autocommit(conn));

    // Back in autocommit: each statement is seen at once.
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "2");
}

TEST_P(XalTrans, SecondStartInsideATransactionIsRefused) {
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(XALTransStart(svc, err, 0, 0), XAL_ERROR);
    // The open transaction is untouched.
    EXPECT_TRUE(CC_is_in_trans(conn));
    EXPECT_EQ(Count(), "0");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
}

// The flags are bits: serializable wins over read committed; no isolation
// bit leaves the level as it was.
TEST_P(XalTrans, IsolationFlags) {
    struct Case {
        const char *name;
        ub4 flags;
        uint32_t isolation;
        const char *server;
    } cases[] = {
        {"serializable", 1024, 8, "serializable"},
        {"read committed", 256, 2, "read committed"},
        {"serializable with other bits", 1024 | 256 | 1, 8, "serializable"},
        {"no isolation bit keeps serializable", 1, 8, "serializable"},
        {"read committed by 512", 512, 2, "read committed"},
        {"no flags keep read committed", 0, 2, "read committed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(XALTransStart(svc, err, 0, c.flags), 0);
        EXPECT_EQ(conn->isolation, c.isolation);
        EXPECT_EQ(ServerIsolation(), c.server);
        ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    }
}

// A session without AutoCommit stays out of autocommit after a commit; a
// rollback switches autocommit on whatever the session says.
TEST_P(XalTrans, AutocommitAfterTheEnd) {
    svc->pSession->AutoCommit = 0;
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_FALSE(CC_is_in_autocommit(conn));
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "0");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
}

TEST_P(XalTrans, TwoPhaseAndDetachAreRefused) {
    using Call = sword (*)(XALSvcCtx *, XALError *, ub4);
    for (Call call : {&XALTransPrepare, &XALTransDetach}) {
        EXPECT_EQ(call(svc, err, 0), XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(Error(&code), "feature not yet implemented");
        EXPECT_EQ(code, 733);
        EXPECT_EQ(call(svc, nullptr, 0), XAL_INVALID_HANDLE);
        EXPECT_EQ(call(nullptr, err, 0), XAL_INVALID_HANDLE);
    }
    EXPECT_EQ(XALTransStart(nullptr, err, 0, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALTransCommit(nullptr, err, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALTransRollback(nullptr, err, 0), XAL_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalTrans, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
