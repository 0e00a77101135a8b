// One dispatch session used by several threads at once, each with its own
// statement: where one statement goes is decided by its own text, whatever
// the others run meanwhile, and a commit beside them is no race. The monitor
// lives for its process: the scenario runs in a child.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dispatch_session.h"
#include "pair.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

constexpr int kRounds = 300;

// Runs sql kRounds times on a statement of its own; "" or the first error.
std::string RunRounds(DispatchSession &s, const std::string &sql) {
    XALError *err = nullptr;
    XALStmt *st = nullptr;
    if (XALHandleAlloc(s.env(), reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr) != 0 ||
        XALHandleAlloc(s.env(), reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0)
        return "handles";
    std::string result;
    if (XALStmtPrepare(st, err, DText(sql), static_cast<ub4>(sql.size()), 1, XAL_DEFAULT) != 0) result = "prepare";
    for (int i = 0; result.empty() && i < kRounds; i++)
        if (XALStmtExecute(s.svc(), st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT) != 0)
            result = sql + ", round " + std::to_string(i) + " failed";
    XALHandleFree(st, XAL_HTYPE_STMT);
    XALHandleFree(err, XAL_HTYPE_ERROR);
    return result;
}

class SharedDispatchSessionThreadTest : public PairSessionTest {};

// A statement that sets up the session reaches both servers every time, and
// a read beside it only the standby (HOSTLOADRATE 0), while a third thread
// commits: no thread takes the other's routing.
TEST_F(SharedDispatchSessionThreadTest, EachStatementIsRoutedByItsOwnText) {
    std::string why;
    ASSERT_TRUE(WriteServiceFile(conf_.path(), "PAIR", pair_, {{"HOSTLOADRATE", "0"}}, &why)) << why;
    const ChildOutcome out = run_in_child([&]() -> std::string {
        setenv("OMBRIX_CONFDIR", conf_.path().c_str(), 1);
        DispatchSession s;
        std::string err;
        if (!s.Logon(pair_, "PAIR", &err)) return err;
        std::string setResult, readResult;
        std::atomic<bool> done{false};
        std::thread setter([&] { setResult = RunRounds(s, "set application_name = 'tg_shared_set'"); });
        std::thread reader([&] { readResult = RunRounds(s, "select 'tg_shared_read'"); });
        std::thread committer([&] {
            XALError *e = nullptr;
            if (XALHandleAlloc(s.env(), reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) return;
            while (!done.load()) XALTransCommit(s.svc(), e, 0);
            XALHandleFree(e, XAL_HTYPE_ERROR);
        });
        setter.join();
        reader.join();
        done = true;
        committer.join();
        return setResult.empty() ? readResult : setResult;
    });
    ASSERT_EQ(out.exit_code, 0) << out.error << "\n" << out.out;
    EXPECT_EQ(WaitLogLines(pair_.primary_log, "tg_shared_set", kRounds), kRounds);
    EXPECT_EQ(WaitLogLines(pair_.standby_log, "tg_shared_set", kRounds), kRounds);
    EXPECT_EQ(CountLogLines(pair_.primary_log, "tg_shared_read"), 0);
    EXPECT_EQ(WaitLogLines(pair_.standby_log, "tg_shared_read", kRounds), kRounds);
}

// A read runs on the standby's connection, not the session's first: the
// interrupt of the context reaches it there at once, and the read ends with
// the server's cancel error (long before the answer's time-out).
TEST_F(SharedDispatchSessionThreadTest, InterruptReachesAReadRunningOnTheStandby) {
    std::string why;
    ASSERT_TRUE(
        WriteServiceFile(conf_.path(), "PAIR", pair_, {{"HOSTLOADRATE", "0"}, {"ResponseTimeout", "60"}}, &why))
        << why;
    const ChildOutcome out = run_in_child([&]() -> std::string {
        setenv("OMBRIX_CONFDIR", conf_.path().c_str(), 1);
        DispatchSession s;
        std::string err;
        if (!s.Logon(pair_, "PAIR", &err)) return err;
        std::atomic<sword> ran{-99};
        std::thread reader([&] { ran = s.Run("select pg_sleep(20) as tg_interrupted"); });
        const std::string active =
            "select count(*) from pg_stat_activity where state = 'active' and query like '%tg_interrupted%' and "
            "pid <> pg_backend_pid()";
        bool seen = false;
        for (int i = 0; i < 200 && !seen && ran == -99; i++) {
            seen = PairValue(pair_, pair_.standby_host, active) == "1";
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string result;
        if (!seen) result = "the read was never seen running on the standby";
        std::atomic<sword> interrupted{-99};
        std::thread interrupter([&] { interrupted = XALCloseSvcSocket(s.svc()); });
        const auto start = std::chrono::steady_clock::now();
        while (interrupted == -99 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const sword promptly = interrupted;
        interrupter.join();
        reader.join();
        const std::string readError = s.Error();
        if (result.empty() && promptly != 0)
            result = promptly == -99 ? "the interrupt waited for the read"
                                     : "the interrupt returned " + std::to_string(promptly);
        if (result.empty() && (ran != XAL_ERROR || readError.find("canceling statement") == std::string::npos))
            result = "the read ended with " + std::to_string(ran) + ": " + readError;
        if (result.empty() && s.Run("select 1") != 0) result = "a read after it: " + s.Error();
        return result;
    });
    EXPECT_EQ(out.exit_code, 0) << out.error << "\n" << out.out;
}

}  // namespace
}  // namespace ombrix::test
