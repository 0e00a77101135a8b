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

INSTANTIATE_TEST_SUITE_P(Roads, XalSessionEnd, ::testing::Values(XalRoad::Direct), XalRoadName);

}  // namespace
