// Eight threads, each with a session of its own, write through a failover:
// every row whose insert reported success is on the new master, and no row
// was written twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "dispatch_session.h"
#include "pair.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

// Starts a replication pair, then in a child process has several threads insert numbered rows
// while the main thread kills the primary and promotes the standby. Two atomics order the phases:
// ready tells the main thread that the writers have their first rows, and failedOver tells the
// writers that their remaining inserts count as made after the change. After the join, the rows
// read from the new master are compared with what each thread noted as committed.
constexpr int kThreads = 8;
// Rows each thread commits before the failover is made, and after it.
constexpr int kBefore = 3;
constexpr int kAfter = 5;
// Inserts a thread may try after the failover.
constexpr int kMaxTries = 200;

TEST(DispatchThreadsFailoverThreadTest, EveryCommittedRowIsOnTheNewMasterOnce) {
    TempDir state("ombrix-threads-pair"), conf("ombrix-threads-conf");
    PairEnv pair;
    std::string why, out;
    ASSERT_TRUE(StartPair(state.path(), &pair, &why)) << why;
    ASSERT_TRUE(PairQuery(pair, pair.primary_host,
                          "create table mt (th int, i int); grant all on mt to \"" + pair.user + "\"", &out, &why))
        << why;
    ASSERT_TRUE(WriteServiceFile(conf.path(), "PAIR", pair, {}, &why)) << why;

    const ChildOutcome outcome = run_in_child([&]() -> std::string {
        setenv("OMBRIX_CONFDIR", conf.path().c_str(), 1);
        std::atomic<int> ready{0};
        std::atomic<bool> failedOver{false};
        // Sized before any thread starts, and each thread touches only its own slot, so no lock is
        // needed; the main thread reads them after the joins.
        std::vector<std::set<int>> committed(kThreads);
        std::vector<std::string> problems(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                DispatchSession s;
                if (!s.Logon(pair, "PAIR", &problems[t])) {
                    // A thread that cannot log on still counts as ready, or the main thread would
                    // sit out its whole wait.
                    ready++;
                    return;
                }
                int before = 0, after = 0, tries = 0;
                for (int i = 0; after < kAfter && tries < kMaxTries; i++) {
                    // Sampled before the insert, so one that was under way when the flag changed
                    // is not counted as made after the failover.
                    const bool over = failedOver.load();
                    if (over) tries++;
                    sb4 code = 0;
                    const sword rc =
                        s.Run("insert into mt values (" + std::to_string(t) + ", " + std::to_string(i) + ")", &code);
                    if (rc == 0) {
                        committed[t].insert(i);
                        if (over) after++;
                        if (++before == kBefore) ready++;
                    } else if (code != 3114) {
                        problems[t] = "insert " + std::to_string(i) + ": " + s.Error();
                        break;
                    }
                    if (!over && before >= kBefore) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (problems[t].empty() && after < kAfter) problems[t] = "too few inserts after the failover";
            });
        }
        std::string result;
        // Gives up after 3000 waits of 10 ms, about 30 seconds.
        for (int i = 0; i < 3000 && ready.load() < kThreads; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string w;
        if (!KillPrimary(pair, &w)) result = "kill: " + w;
        else if (!Promote(pair, &w)) result = "promote: " + w;
        // Set even when the kill or the promotion failed, since the writers' loops end only by
        // tries and successes counted once it is true.
        failedOver = true;
        for (std::thread &th : threads) th.join();
        if (!result.empty()) return result;
        for (int t = 0; t < kThreads; t++)
            if (!problems[t].empty()) return "thread " + std::to_string(t) + ": " + problems[t];
        // What each thread committed, read back on the new master.
        std::string rows, e;
        if (!PairQuery(pair, pair.standby_host, "select th, i from mt order by th, i", &rows, &e)) return e;
        // Multisets keep duplicates: the line "3|7" read twice gives seen[3].count(7) == 2.
        std::vector<std::multiset<int>> seen(kThreads);
        std::istringstream in(rows);
        for (std::string line; std::getline(in, line);) {
            const size_t bar = line.find('|');
            if (bar == std::string::npos) continue;
            const int t = std::stoi(line.substr(0, bar));
            if (t >= 0 && t < kThreads) seen[t].insert(std::stoi(line.substr(bar + 1)));
        }
        for (int t = 0; t < kThreads; t++) {
            for (int i : committed[t])
                if (seen[t].count(i) != 1)
                    return "thread " + std::to_string(t) + " row " + std::to_string(i) + " is there " +
                           std::to_string(seen[t].count(i)) + " times";
            // Catches doubled rows whose insert reported 3114; such a row may be absent or present
            // once.
            for (int i : seen[t])
                if (seen[t].count(i) > 1) return "thread " + std::to_string(t) + " row " + std::to_string(i) + " twice";
        }
        return "";
    });
    EXPECT_EQ(outcome.exit_code, 0) << outcome.error << "\n" << outcome.out;
    StopPair(pair);
}

}  // namespace
}  // namespace ombrix::test
