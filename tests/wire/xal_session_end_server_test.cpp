// The end of a session while another thread is inside a call on one of its
// statements: the end waits its turn or is refused, and the call never runs
// on an engine statement the end released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalSessionEnd : public XalServerTest {};

// A fetch from rows already read is not on the wire, yet the statement is
// in use: a logoff while the fetches go on is refused (the fetches run to
// the end of the result), or comes between two fetches, and the next fetch
// fails with 3114, never with a cut-short end of data.
TEST_P(XalSessionEnd, LogoffWhileAnotherThreadFetches) {
    XALStmt *st = Prepared("select g, 'row ' || g from generate_series(1, 300000) g");
    ASSERT_NE(st, nullptr);
    constexpr ub4 kRows = 500;
    static int ids[kRows];
    static char names[kRows][16];
    ASSERT_EQ(XALDefineByPos(st, nullptr, err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    ASSERT_EQ(XALDefineByPos(st, nullptr, err, 2, names, 16, SQLT_STR, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();

    XALError *err2 = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr), 0);
    std::atomic<bool> started{false};
    sword last = 0;
    ub4 batches = 0;  // fetches that returned a whole batch
    std::thread fetcher([&] {
        for (;;) {
            last = XALStmtFetch(st, err, kRows, XAL_FETCH_NEXT, 0);
            started = true;
            if (last != XAL_SUCCESS) break;
            batches++;
        }
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const sword off = XALLogoff(svc, err2);
    fetcher.join();
    if (off == XAL_SUCCESS && last == XAL_NO_DATA) {
        // The fetches ran to the end before the logoff came (a slow
        // machine): then every row was read.
        EXPECT_EQ(batches * kRows, 300000u);
    } else if (off == XAL_SUCCESS) {
        EXPECT_EQ(last, XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 3114) << Error();
    } else {
        EXPECT_EQ(last, XAL_NO_DATA) << Error();
        EXPECT_EQ(XalFirstError(err2).empty(), false);
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
    XALHandleFree(err2, XAL_HTYPE_ERROR);
}

// The handles of a connection made one by one: a service context, a spare
// one made after it (the newest when the session handle is allocated, so
// the session starts out on it), then the server and session handles. The
// session is set on the first context or only begun with it: it belongs to
// that context from then on, and releasing the spare context, by freeing it
// or by a logoff, ends nothing of it: the transaction open on it goes on
// and commits all its rows.
TEST_P(XalSessionEnd, ReleasingASpareContextLeavesTheSessionOfAnother) {
    static const struct {
        const char *name;
        bool set_on_context;  // the session set on the first context before its begin
        bool by_logoff;       // the spare context released by a logoff, else freed
    } cases[] = {
        {"set and begun, spare freed", true, false},
        {"begun only, spare freed", false, false},
        {"set and begun, spare logged off", true, true},
        {"begun only, spare logged off", false, true},
    };
    Admin("create table " + table + " (id int)");
    const std::string dblink = Identifier();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        XALSvcCtx *first = nullptr, *spare = nullptr;
        XALServer *srv = nullptr;
        XALSession *sess = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&first), XAL_HTYPE_SVCCTX, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&spare), XAL_HTYPE_SVCCTX, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&srv), XAL_HTYPE_SERVER, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&sess), XAL_HTYPE_SESSION, 0, nullptr), 0);
        ASSERT_EQ(XALServerAttach(srv, err, XT(dblink), static_cast<sb4>(dblink.size()), 0), 0) << Error();
        ASSERT_EQ(XALAttrSet(first, XAL_HTYPE_SVCCTX, srv, 0, XAL_ATTR_SERVER, err), 0) << Error();
        ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<char *>(env_.user_md5.c_str()), 0,
                             XAL_ATTR_USERNAME, err),
                  0);
        ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<char *>(env_.password_md5.c_str()), 0,
                             XAL_ATTR_PASSWORD, err),
                  0);
        if (c.set_on_context) {
            ASSERT_EQ(XALAttrSet(first, XAL_HTYPE_SVCCTX, sess, 0, XAL_ATTR_SESSION, err), 0);
        }
        ASSERT_EQ(XALSessionBegin(first, err, sess, 1, 0), 0) << Error();
        ASSERT_EQ(XALTransStart(first, err, 0, 0), 0) << Error();
        for (int i = 1; i <= 5; i++)
            EXPECT_EQ(Run("insert into " + table + " values (" + std::to_string(i) + ")", 1, first), 0) << Error();
        if (c.by_logoff) {
            EXPECT_EQ(XALLogoff(spare, err), 0) << Error();
        }
        EXPECT_EQ(XALHandleFree(spare, XAL_HTYPE_SVCCTX), 0);
        EXPECT_EQ(Run("insert into " + table + " values (6)", 1, first), 0) << Error();
        EXPECT_EQ(XALTransCommit(first, err, 0), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table), "6");
        XALSessionEnd(first, err, sess, 0);
        XALHandleFree(first, XAL_HTYPE_SVCCTX);
        XALHandleFree(sess, XAL_HTYPE_SESSION);
        XALHandleFree(srv, XAL_HTYPE_SERVER);
    }
}

// The application's transaction is open when its session ends. Begun again
// on the same handles, the session's next statement and the commit or
// rollback that ends the transaction fail with 3114 and say that the
// transaction was lost with its server session, another begun; not begun
// again, the commit or rollback says it was lost with the ended session.
// Nothing of the transaction is stored, and once it is ended the session
// runs statements in autocommit again.
TEST_P(XalSessionEnd, TransactionOpenWhenItsSessionEndsIsReportedLost) {
    static const struct {
        const char *name;
        bool begun_again;  // before the transaction's end
        bool commit;       // its end, else a rollback
    } cases[] = {
        {"begun again, commit", true, true},
        {"begun again, rollback", true, false},
        {"ended, commit", false, true},
        {"ended, rollback", false, false},
    };
    Admin("create table " + table + " (id int)");
    XALSession *sess = svc->pSession;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run("insert into " + table + " values (1)"), 0) << Error();
        ASSERT_EQ(XALSessionEnd(svc, err, sess, 0), 0) << Error();
        if (c.begun_again) {
            ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << Error();
            EXPECT_EQ(Run("insert into " + table + " values (2)"), XAL_ERROR);
            EXPECT_EQ(ErrorCode(), 3114) << Error();
            EXPECT_NE(Error().find("another begun"), std::string::npos) << Error();
        }
        EXPECT_EQ(c.commit ? XALTransCommit(svc, err, 0) : XALTransRollback(svc, err, 0), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 3114) << Error();
        EXPECT_NE(Error().find(c.begun_again ? "ended and another begun" : "was ended"), std::string::npos)
            << Error();
        if (!c.begun_again) {
            ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << Error();
        }
        EXPECT_EQ(Run("insert into " + table + " values (3)"), 0) << Error();
        EXPECT_EQ(Rows("select id from " + table), "3");
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, XalSessionEnd, ::testing::Values(XalRoad::Direct), XalRoadName);

}  // namespace
