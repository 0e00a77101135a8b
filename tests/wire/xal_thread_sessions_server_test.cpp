// Threads sharing one environment, each with sessions of its own: what one
// thread's session does never reaches another thread's statements, and
// freeing one environment never reads another environment's handles.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rendezvous.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalThreadSessions : public XalServerTest {};

// One thread's round on its own session: a logon, an array insert, a
// commit, an array fetch of what it inserted and a logoff. "" when every
// call did what it should, else what failed; the session's backend in *pid.
std::string SessionRound(XALEnv *env, XALError *err, const std::string &dblink, const std::string &user,
                         const std::string &password, const std::string &table, int thread, int round,
                         int32_t *pid) {
    constexpr ub4 kRows = 5;
    XALSvcCtx *svc = nullptr;
    if (XALLogon(env, err, &svc, XT(user), 0, XT(password), 0, XT(dblink), 0) != 0)
        return "logon: " + XalFirstError(err);
    *pid = svc->pSession->hdbc->be_pid;
    std::string failed;
    XALStmt *st = nullptr;
    if (XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0) failed = "statement";
    int t[kRows], r[kRows], k[kRows];
    for (ub4 i = 0; i < kRows; i++) {
        t[i] = thread;
        r[i] = round;
        k[i] = static_cast<int>(i);
    }
    const std::string insert = "insert into " + table + " values (:1, :2, :3)";
    if (failed.empty() && XALStmtPrepare(st, err, XT(insert), static_cast<ub4>(insert.size()), 0, 0) != 0)
        failed = "prepare the insert: " + XalFirstError(err);
    int *values[] = {t, r, k};
    for (ub4 pos = 1; failed.empty() && pos <= 3; pos++)
        if (XALBindByPos(st, nullptr, err, pos, values[pos - 1], 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                         XAL_DEFAULT) != 0)
            failed = "bind: " + XalFirstError(err);
    if (failed.empty() && XALStmtExecute(svc, st, err, kRows, 0, nullptr, nullptr, 0) != 0)
        failed = "insert: " + XalFirstError(err);
    if (failed.empty() && XALTransCommit(svc, err, 0) != 0) failed = "commit: " + XalFirstError(err);
    const std::string query = "select k from " + table + " where t = :1 and r = :2 order by k";
    int got[kRows] = {-1, -1, -1, -1, -1};
    if (failed.empty() && XALStmtPrepare(st, err, XT(query), static_cast<ub4>(query.size()), 0, 0) != 0)
        failed = "prepare the query: " + XalFirstError(err);
    if (failed.empty() &&
        (XALBindByPos(st, nullptr, err, 1, &t[0], 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT) !=
             0 ||
         XALBindByPos(st, nullptr, err, 2, &r[0], 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT) !=
             0 ||
         XALDefineByPos(st, nullptr, err, 1, got, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT) != 0))
        failed = "bind or define the query: " + XalFirstError(err);
    if (failed.empty() && XALStmtExecute(svc, st, err, kRows, 0, nullptr, nullptr, 0) != 0)
        failed = "fetch: " + XalFirstError(err);
    for (ub4 i = 0; failed.empty() && i < kRows; i++)
        if (got[i] != static_cast<int>(i)) failed = "fetched row " + std::to_string(i) + " is " + std::to_string(got[i]);
    if (st) XALHandleFree(st, XAL_HTYPE_STMT);
    if (XALLogoff(svc, err) != 0 && failed.empty()) failed = "logoff: " + XalFirstError(err);
    XALHandleFree(svc, XAL_HTYPE_SVCCTX);
    return failed;
}

// Sixteen threads on one environment, each logging on and off round after
// round: a logoff ends the thread's own idle session, never refused for
// another thread's statement in its slots, and closes its connection; every
// round's rows are stored.
TEST_P(XalThreadSessions, EachLogoffEndsTheThreadsOwnSession) {
    constexpr int kThreads = 16, kRounds = 8;
    Admin("create table " + table + " (t int, r int, k int)");
    std::vector<int32_t> pids(kThreads * kRounds, 0);
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            XALError *e = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) return;
            for (int r = 0; r < kRounds; r++) {
                const std::string failed = SessionRound(env, e, Identifier(), env_.user_md5, env_.password_md5, table,
                                                        t, r, &pids[t * kRounds + r]);
                if (failed.empty()) continue;
                std::lock_guard<std::mutex> g(lock);
                failures.push_back("thread " + std::to_string(t) + " round " + std::to_string(r) + ": " + failed);
            }
            XALHandleFree(e, XAL_HTYPE_ERROR);
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " rounds failed; the first: " << failures.front();
    EXPECT_EQ(Rows("select count(*), count(distinct (t, r, k)) from " + table),
              std::to_string(kThreads * kRounds * 5) + "|" + std::to_string(kThreads * kRounds * 5));
    // The backends of the sessions logged off leave, each once its
    // connection closed.
    std::string inList;
    for (int32_t pid : pids) inList += (inList.empty() ? "" : ",") + std::to_string(pid);
    const std::string open = "select count(*) from pg_stat_activity where pid in (" + inList + ")";
    std::string left = Rows(open);
    for (int i = 0; i < 500 && left != "0"; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = Rows(open);
    }
    EXPECT_EQ(left, "0") << "sessions logged off still have their backends";
}

// A thread that made no service context (a pool's worker, executing with
// a context another thread logged on) prepares its statements while other
// threads make and free contexts, empty or logged on and off: its
// statements join a context that has a session at the moment they join,
// never failing for contexts that come and go between the looks.
TEST_P(XalThreadSessions, ThreadWithoutAContextPreparesWhileOthersLogOnAndOff) {
    constexpr int kLogons = 40;
    std::atomic<int> churning{2};
    std::atomic<bool> logging_on{true};
    std::thread logons([&] {
        XALError *e = nullptr;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) == 0) {
            for (int i = 0; i < kLogons; i++) {
                XALSvcCtx *own = nullptr;
                if (XALLogon(env, e, &own, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(Identifier()), 0) != 0)
                    break;
                // Refused while the worker is inside a call on a statement
                // that joined this session: tried again once it is out.
                while (XALLogoff(own, e) != 0) std::this_thread::yield();
                XALHandleFree(own, XAL_HTYPE_SVCCTX);
            }
            XALHandleFree(e, XAL_HTYPE_ERROR);
        }
        logging_on = false;
        churning--;
    });
    std::thread empties([&] {
        while (logging_on) {
            XALSvcCtx *empty = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&empty), XAL_HTYPE_SVCCTX, 0, nullptr) != 0) break;
            XALHandleFree(empty, XAL_HTYPE_SVCCTX);
        }
        churning--;
    });
    std::string failed;
    int rounds = 0;
    std::thread worker([&] {
        XALError *e = nullptr;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) return;
        const std::string sql = "select :1::int + 1";
        while (failed.empty() && (churning > 0 || rounds == 0)) {
            XALStmt *st = nullptr;
            int32_t in = rounds, out = -1;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0) {
                failed = "allocate";
                break;
            }
            if (XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0) != 0)
                failed = "prepare: " + XalFirstError(e);
            else if (XALBindByPos(st, nullptr, e, 1, &in, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                  XAL_DEFAULT) != 0 ||
                     XALDefineByPos(st, nullptr, e, 1, &out, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT) !=
                         0 ||
                     XALStmtExecute(svc, st, e, 1, 0, nullptr, nullptr, 0) != 0)
                failed = "run: " + XalFirstError(e);
            else if (out != in + 1)
                failed = "read " + std::to_string(out) + " for " + std::to_string(in);
            XALHandleFree(st, XAL_HTYPE_STMT);
            rounds++;
        }
        XALHandleFree(e, XAL_HTYPE_ERROR);
    });
    logons.join();
    empties.join();
    worker.join();
    EXPECT_EQ(failed, "") << "after " << rounds << " rounds";
}

// Threads that made no service context write datetime texts the server
// formats ("Day Month"), through other threads' logged-on contexts, while
// those threads log on and off: each logoff ends its thread's idle session,
// never refused for the statement a text ran with, and every text is
// written, never refused for a context whose session ended meanwhile.
TEST_P(XalThreadSessions, ThreadsWithoutAContextWriteDatetimeTextsWhileOthersLogOff) {
    constexpr int kLoggers = 2, kWriters = 2, kLogons = 30;
    std::atomic<int> logging_on{kLoggers};
    std::mutex lock;
    std::vector<std::string> failures;
    auto fail = [&](const std::string &what) {
        std::lock_guard<std::mutex> g(lock);
        failures.push_back(what);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers; t++) {
        threads.emplace_back([&, t] {
            XALError *e = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) == 0) {
                for (int i = 0; i < kLogons; i++) {
                    XALSvcCtx *own = nullptr;
                    if (XALLogon(env, e, &own, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(Identifier()), 0) !=
                        0) {
                        fail("logon: " + XalFirstError(e));
                        break;
                    }
                    if (XALLogoff(own, e) != 0) {
                        fail("logoff " + std::to_string(t) + "." + std::to_string(i) + ": " + XalFirstError(e));
                        while (XALLogoff(own, e) != 0) std::this_thread::yield();
                    }
                    XALHandleFree(own, XAL_HTYPE_SVCCTX);
                }
                XALHandleFree(e, XAL_HTYPE_ERROR);
            }
            logging_on--;
        });
    }
    for (int t = 0; t < kWriters; t++) {
        threads.emplace_back([&] {
            XALError *e = nullptr;
            XALDateTime *dt = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0 ||
                XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr) != 0 ||
                XALDateTimeConstruct(env, e, dt, 2020, 1, 2, 3, 4, 5, 0, nullptr, 0) != 0) {
                fail("set up");
                return;
            }
            const std::string mask = "Day Month";
            for (int rounds = 0; logging_on > 0 || rounds == 0; rounds++) {
                XalText buf[64];
                ub4 size = sizeof buf;
                const sword rc =
                    XALDateTimeToText(env, e, dt, XT(mask), static_cast<ub1>(mask.size()), 0, nullptr, 0, &size, buf);
                const std::string text(reinterpret_cast<const char *>(buf), rc == 0 ? size : 0);
                if (rc != 0 || text.compare(0, 8, "Thursday") != 0) {
                    fail("text " + std::to_string(rounds) + ": " + std::to_string(rc) + " " + XalFirstError(e) +
                         " '" + text + "'");
                    break;
                }
            }
            XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
            XALHandleFree(e, XAL_HTYPE_ERROR);
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed; the first: " << failures.front();
}

// One thread reads the status of a server while another thread executes
// statements on the connection of the context that server is set on: the
// status is read without racing the execute's changes, and the server is
// up throughout.
TEST_P(XalThreadSessions, ServerStatusReadWhileAnotherThreadExecutes) {
    XALServer *srv = svc->pServer;
    ASSERT_NE(srv, nullptr);
    constexpr int kExecutes = 300;
    std::atomic<bool> executing{true};
    std::string failed;
    std::thread executor([&] {
        XALError *e = nullptr;
        XALStmt *st = nullptr;
        const std::string sql = "select 1";
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0 ||
            XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0 ||
            XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0) != 0) {
            failed = "set up";
        } else {
            for (int i = 0; i < kExecutes && failed.empty(); i++)
                if (XALStmtExecute(svc, st, e, 1, 0, nullptr, nullptr, 0) != 0) failed = "execute: " + XalFirstError(e);
        }
        if (st) XALHandleFree(st, XAL_HTYPE_STMT);
        if (e) XALHandleFree(e, XAL_HTYPE_ERROR);
        executing = false;
    });
    ub4 status = XAL_SERVER_NORMAL;
    int reads = 0;
    while ((executing || reads == 0) && status == XAL_SERVER_NORMAL) {
        ASSERT_EQ(XALAttrGet(srv, XAL_HTYPE_SERVER, &status, nullptr, XAL_ATTR_SERVER_STATUS, err), 0);
        reads++;
    }
    executor.join();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(status, static_cast<ub4>(XAL_SERVER_NORMAL)) << "after " << reads << " reads";
}

// A thread's long statement, a thread that made no service context waiting
// for that session (to prepare a statement, to execute one it prepared
// before, or to write a datetime text the server formats), and the first
// thread's watchdog interrupting the statement: the interrupt reaches it at
// once, the waiting call is done after it.
TEST_P(XalThreadSessions, InterruptReachesAStatementAThreadWithoutAContextWaitsFor) {
    // Prepared on a thread without a context: it has no session until it is
    // executed.
    XALStmt *prepared = nullptr;
    std::thread([&] {
        const std::string sql = "select 2";
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&prepared), XAL_HTYPE_STMT, 0, nullptr) == 0 &&
            XALStmtPrepare(prepared, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0) != 0) {
            XALHandleFree(prepared, XAL_HTYPE_STMT);
            prepared = nullptr;
        }
    }).join();
    ASSERT_NE(prepared, nullptr) << XalFirstError(err);
    // Each waiting call: "" when it did what it should, else what it did.
    const std::pair<const char *, std::function<std::string(XALError *)>> waiting[] = {
        {"prepare", [&](XALError *e) {
            XALStmt *st = nullptr;
            const std::string sql = "select 1";
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0)
                return std::string("statement");
            const sword rc = XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0);
            XALHandleFree(st, XAL_HTYPE_STMT);
            return rc == 0 ? std::string() : "prepare: " + XalFirstError(e);
        }},
        {"execute", [&](XALError *e) {
            return XALStmtExecute(svc, prepared, e, 1, 0, nullptr, nullptr, 0) == 0 ? std::string()
                                                                                   : "execute: " + XalFirstError(e);
        }},
        {"datetime text", [&](XALError *e) {
            XALDateTime *dt = nullptr;
            if (XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr) != 0)
                return std::string("datetime");
            const std::string mask = "Day Month";
            XalText buf[64];
            ub4 size = sizeof buf;
            sword rc = XALDateTimeConstruct(env, e, dt, 2020, 1, 2, 3, 4, 5, 0, nullptr, 0);
            if (rc == 0)
                rc = XALDateTimeToText(env, e, dt, XT(mask), static_cast<ub1>(mask.size()), 0, nullptr, 0, &size, buf);
            XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
            if (rc != 0) return "datetime text: " + XalFirstError(e);
            const std::string text(reinterpret_cast<const char *>(buf), size);
            return text.compare(0, 8, "Thursday") == 0 ? std::string() : "datetime text '" + text + "'";
        }},
    };
    XALStmt *slow = nullptr;
    const std::string sql = "select pg_sleep(20)";
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&slow), XAL_HTYPE_STMT, 0, nullptr), 0);
    ASSERT_EQ(svc->pSession->pStmt[0], slow);
    ASSERT_EQ(XALStmtPrepare(slow, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0), 0) << XalFirstError(err);
    const int pid = svc->pSession->hdbc->be_pid;
    const std::string active = "select count(*) from pg_stat_activity where pid = " + std::to_string(pid) +
                               " and state = 'active' and query like 'select pg_sleep%'";
    for (const auto &[name, wait] : waiting) {
        SCOPED_TRACE(name);
        sword ran = 0;
        std::thread runner([&] { ran = XALStmtExecute(svc, slow, err, 1, 0, nullptr, nullptr, 0); });
        for (int i = 0; i < 1000 && Rows(active) != "1"; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::atomic<bool> calling{false};
        std::string failed;
        std::thread waiter([&] {
            XALError *e = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) {
                failed = "error handle";
                calling = true;
                return;
            }
            calling = true;
            failed = wait(e);
            XALHandleFree(e, XAL_HTYPE_ERROR);
        });
        while (!calling) std::this_thread::yield();
        // Let the call reach the session the statement holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(XALCloseSvcSocket(svc), 0);
        runner.join();
        waiter.join();
        EXPECT_NE(ran, 0) << "the long statement ran to its end: the interrupt waited for it";
        EXPECT_EQ(failed, "");
    }
    XALHandleFree(slow, XAL_HTYPE_STMT);
    XALHandleFree(prepared, XAL_HTYPE_STMT);
}

// One statement executed in turn by two threads, each in a transaction on a
// context of its own that it ends after each execute: the end of one
// thread's transaction walks its connection's statements and their results
// while the other thread's execute looks at the statement (still on that
// connection) and moves it to its own session. Neither reads what the other
// writes, and every execute's row is kept or undone with its transaction.
TEST_P(XalThreadSessions, StatementExecutedInTurnByThreadsEndingTheirOwnTransactions) {
    constexpr int kRounds = 40;
    struct Ending {
        const char *name;
        sword (*end)(XALSvcCtx *, XALError *, ub4);
        int rowsPerThread;
    };
    const Ending endings[] = {{"commit", XALTransCommit, kRounds}, {"rollback", XALTransRollback, 0}};
    XALSvcCtx *other = nullptr;
    ASSERT_TRUE(Logon(&other));
    Admin("create table " + table + " (t int, r int)");
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        Admin("delete from " + table);
        int thread = 0, round = 0;
        const std::string sql = "insert into " + table + " values (:1, :2)";
        XALStmt *st = Prepared(sql);
        ASSERT_NE(st, nullptr);
        for (ub4 pos = 1; pos <= 2; pos++)
            ASSERT_EQ(XALBindByPos(st, nullptr, err, pos, pos == 1 ? &thread : &round, 4, SQLT_INT, nullptr, nullptr,
                                   nullptr, 0, nullptr, XAL_DEFAULT),
                      0)
                << Error();
        // The binds' values are the statement's: set under a lock of the
        // test's own, held from the values to the execute's end.
        std::mutex turn;
        std::mutex lock;
        std::vector<std::string> failures;
        auto work = [&](XALSvcCtx *ctx, int me) {
            XALError *e = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) return;
            for (int r = 0; r < kRounds; r++) {
                std::string failed;
                if (XALTransStart(ctx, e, 0, 0) != 0) failed = "start: " + XalFirstError(e);
                if (failed.empty()) {
                    std::lock_guard<std::mutex> g(turn);
                    thread = me;
                    round = r;
                    if (XALStmtExecute(ctx, st, e, 1, 0, nullptr, nullptr, 0) != 0)
                        failed = "execute: " + XalFirstError(e);
                }
                if (failed.empty() && ending.end(ctx, e, 0) != 0)
                    failed = std::string(ending.name) + ": " + XalFirstError(e);
                if (failed.empty()) continue;
                std::lock_guard<std::mutex> g(lock);
                failures.push_back("thread " + std::to_string(me) + " round " + std::to_string(r) + ": " + failed);
            }
            XALHandleFree(e, XAL_HTYPE_ERROR);
        };
        std::thread first(work, svc, 0), second(work, other, 1);
        first.join();
        second.join();
        EXPECT_TRUE(failures.empty()) << failures.size() << " rounds failed; the first: " << failures.front();
        EXPECT_EQ(Rows("select count(*), count(distinct (t, r)) from " + table),
                  std::to_string(2 * ending.rowsPerThread) + "|" + std::to_string(2 * ending.rowsPerThread));
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    XALLogoff(other, err);
    XALHandleFree(other, XAL_HTYPE_SVCCTX);
}

// The state and text of record 1 of an error handle, "57014 canceling ...".
std::string StateAndText(XALError *e) {
    XalText state[6] = {0}, msg[1024] = {0};
    sb4 code = 0;
    if (XALErrorGet(e, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
    return std::string(reinterpret_cast<const char *>(state)) + " " + reinterpret_cast<const char *>(msg);
}

// Whether another thread holds mutex.
bool HeldElsewhere(pthread_mutex_t *mutex) {
    if (pthread_mutex_trylock(mutex) != 0) return true;
    pthread_mutex_unlock(mutex);
    return false;
}

// A session's second statement runs a long call on one thread (a sleep, or
// an update waiting for a row another session holds locked) while the
// session's first statement is done with its rows, freed, or has rows left
// to fetch, and a third thread's commit may wait behind the long call with
// the context locked. Another thread's interrupt of the context returns at
// once with success; the long call ends with the server's cancel error and
// its statement runs again; the first statement's rows are all still there.
TEST_P(XalThreadSessions, InterruptReachesTheRunningStatementWhicheverSlotItHolds) {
    enum class First { Done, Freed, RowsLeft };
    enum class Runs { Sleep, RowLockWait };
    const struct {
        const char *name;
        First first;
        Runs runs;
        bool commitWaits;
    } cases[] = {
        {"beside a first statement done with its rows", First::Done, Runs::Sleep, false},
        {"after the first statement was freed", First::Freed, Runs::Sleep, false},
        {"beside a first statement with rows left to fetch", First::RowsLeft, Runs::Sleep, false},
        {"an update waiting for a row lock", First::Done, Runs::RowLockWait, false},
        {"while a commit waits behind it with the context locked", First::RowsLeft, Runs::Sleep, true},
    };
    constexpr int kRows = 50, kFirstRows = 10;
    // Far beyond what an interrupt takes, far below the long call.
    constexpr auto kPromptly = std::chrono::seconds(5);
    Admin("create table " + table + " (k int primary key, v int)");
    Admin("insert into " + table + " values (1, 0)");
    XALError *other = nullptr, *third = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&other), XAL_HTYPE_ERROR, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&third), XAL_HTYPE_ERROR, 0, nullptr), 0);
    const int pid = svc->pSession->hdbc->be_pid;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("update " + table + " set v = 0");
        // The first statement takes the session's first slot.
        XALStmt *first = Prepared("select generate_series(1, " + std::to_string(kRows) + ")");
        ASSERT_NE(first, nullptr);
        int rows[kRows] = {0};
        ASSERT_EQ(XALDefineByPos(first, nullptr, err, 1, rows, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT),
                  0)
            << Error();
        ASSERT_EQ(XALStmtExecute(svc, first, err, c.first == First::RowsLeft ? kFirstRows : kRows, 0, nullptr,
                                 nullptr, 0),
                  0)
            << Error();
        ASSERT_EQ(svc->pSession->pStmt[0], first);
        const bool sleeps = c.runs == Runs::Sleep;
        XALStmt *running =
            Prepared(sleeps ? "select pg_sleep(:1)" : "update " + table + " set v = v + :1 where k = 1");
        ASSERT_NE(running, nullptr);
        int n = 0;
        ASSERT_EQ(XALBindByPos(running, nullptr, err, 1, &n, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               XAL_DEFAULT),
                  0)
            << Error();
        ASSERT_EQ(XALStmtExecute(svc, running, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
        ASSERT_NE(svc->pSession->pStmt[0], running);
        if (c.first == First::Freed) {
            ASSERT_EQ(XALHandleFree(first, XAL_HTYPE_STMT), 0);
            first = nullptr;
            ASSERT_EQ(svc->pSession->pStmt[0], nullptr);
        }
        XALSvcCtx *locker = nullptr;
        if (!sleeps) {
            ASSERT_TRUE(Logon(&locker));
            ASSERT_EQ(XALTransStart(locker, err, 0, 0), 0) << Error();
            ASSERT_EQ(Run("update " + table + " set v = v where k = 1", 1, locker), 0) << Error();
        }
        n = sleeps ? 20 : 100;
        std::atomic<sword> ran{-99};
        std::thread runner([&] { ran = XALStmtExecute(svc, running, other, 1, 0, nullptr, nullptr, 0); });
        const std::string active = "select count(*) from pg_stat_activity where pid = " + std::to_string(pid) +
                                   " and state = 'active' and query like '" + (sleeps ? "select pg_sleep" : "update") +
                                   "%'";
        for (int i = 0; i < 1000 && Rows(active) != "1"; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sword committed = -99;
        std::thread committer;
        if (c.commitWaits) {
            committer = std::thread([&] { committed = XALTransCommit(svc, third, 0); });
            // Seen holding the context, waiting for the connection.
            for (int i = 0; i < 200 && !HeldElsewhere(&svc->cs); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::atomic<sword> interrupted{-99};
        std::thread interrupter([&] { interrupted = XALCloseSvcSocket(svc); });
        auto start = std::chrono::steady_clock::now();
        while (interrupted == -99 && std::chrono::steady_clock::now() - start < kPromptly)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const sword promptly = interrupted;
        EXPECT_EQ(promptly, 0) << (promptly == -99 ? "the interrupt waited for the long call" : "");
        // The row lock is given up once the cancel has ended the update (an
        // interrupt that waits for the lock would wait for ever).
        start = std::chrono::steady_clock::now();
        while (promptly == 0 && ran == -99 && std::chrono::steady_clock::now() - start < kPromptly)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (locker) {
            EXPECT_EQ(XALTransRollback(locker, err, 0), 0) << Error();
        }
        interrupter.join();
        runner.join();
        if (committer.joinable()) committer.join();
        EXPECT_EQ(ran, XAL_ERROR) << "the long call ran to its end";
        const std::string why = StateAndText(other);
        EXPECT_TRUE(why.compare(0, 5, "57014") == 0 && why.find("canceling statement") != std::string::npos) << why;
        if (c.commitWaits) {
            EXPECT_EQ(committed, 0) << StateAndText(third);
        }
        if (locker) {
            XALLogoff(locker, err);
            XALHandleFree(locker, XAL_HTYPE_SVCCTX);
        }
        // The interrupted statement runs again; an update cancelled changed
        // nothing.
        n = sleeps ? 0 : 1;
        EXPECT_EQ(XALStmtExecute(svc, running, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
        EXPECT_EQ(Rows("select v from " + table), sleeps ? "0" : "1");
        if (c.first == First::RowsLeft) {
            for (int from = kFirstRows; from < kRows; from += kFirstRows) {
                ASSERT_EQ(XALStmtFetch(first, err, kFirstRows, XAL_FETCH_NEXT, 0), 0) << from << ": " << Error();
                for (int i = 0; i < kFirstRows; i++) EXPECT_EQ(rows[i], from + i + 1);
            }
            EXPECT_EQ(XALStmtFetch(first, err, kFirstRows, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
        }
        XALHandleFree(running, XAL_HTYPE_STMT);
        if (first) XALHandleFree(first, XAL_HTYPE_STMT);
    }
    XALHandleFree(third, XAL_HTYPE_ERROR);
    XALHandleFree(other, XAL_HTYPE_ERROR);
}

// A watchdog thread interrupts the session again and again while a worker
// reads a query's rows one at a time and between them runs a short sleep
// on a second statement of the session: each interrupt reaches the sleep
// running then, or finds nothing running (-1), whenever it comes; the sleeps
// end normally or with the server's cancel error, and the first statement's
// rows all arrive, in order.
TEST_P(XalThreadSessions, WatchdogInterruptsTouchNoOtherStatementsRows) {
    constexpr int kRows = 60;
    XALStmt *rows = Prepared("select generate_series(1, " + std::to_string(kRows) + ")");
    XALStmt *sleep = Prepared("select pg_sleep(0.03)");
    ASSERT_TRUE(rows && sleep);
    int row = 0;
    ASSERT_EQ(XALDefineByPos(rows, nullptr, err, 1, &row, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0)
        << Error();
    ASSERT_EQ(XALStmtExecute(svc, rows, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(row, 1);
    ASSERT_EQ(svc->pSession->pStmt[0], rows);
    std::atomic<bool> working{true};
    std::string failed;
    int slept = 0, cancelled = 0;
    std::thread worker([&] {
        XALError *e = nullptr;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) {
            failed = "error handle";
            working = false;
            return;
        }
        for (int expected = 2; failed.empty() && expected <= kRows; expected++) {
            if (XALStmtExecute(svc, sleep, e, 1, 0, nullptr, nullptr, 0) == 0)
                slept++;
            else if (StateAndText(e).compare(0, 5, "57014") == 0)
                cancelled++;
            else
                failed = "sleep: " + StateAndText(e);
            if (!failed.empty()) break;
            if (XALStmtFetch(rows, e, 1, XAL_FETCH_NEXT, 0) != 0)
                failed = "fetch of row " + std::to_string(expected) + ": " + StateAndText(e);
            else if (row != expected)
                failed = "row " + std::to_string(row) + " in place of " + std::to_string(expected);
        }
        if (failed.empty() && XALStmtFetch(rows, e, 1, XAL_FETCH_NEXT, 0) != XAL_NO_DATA) failed = "a row too many";
        XALHandleFree(e, XAL_HTYPE_ERROR);
        working = false;
    });
    int reached = 0, idle = 0;
    std::string odd;
    while (working) {
        const sword rc = XALCloseSvcSocket(svc);
        if (rc == 0)
            reached++;
        else if (rc == XAL_ERROR)
            idle++;
        else if (odd.empty())
            odd = std::to_string(rc);
        // The server starts a process for every cancel request.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    EXPECT_EQ(failed, "") << slept << " sleeps ended, " << cancelled << " cancelled";
    EXPECT_EQ(odd, "") << "an interrupt returned neither 0 nor -1";
    EXPECT_GT(reached, 0) << "no interrupt found a sleep running";
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(idle, 0) << "no interrupt came while nothing ran";
    // Nothing runs now: nothing to interrupt, and the session goes on. The
    // server takes each cancel request in a process of its own: those still
    // on their way may end the next few calls.
    EXPECT_EQ(XALCloseSvcSocket(svc), XAL_ERROR);
    sword again = XAL_ERROR;
    for (int i = 0; i < 100 && again != 0; i++) {
        again = XALStmtExecute(svc, sleep, err, 1, 0, nullptr, nullptr, 0);
        if (again != 0) {
            ASSERT_EQ(StateAndText(err).compare(0, 5, "57014"), 0) << StateAndText(err);
        }
    }
    EXPECT_EQ(again, 0);
    XALHandleFree(sleep, XAL_HTYPE_STMT);
    XALHandleFree(rows, XAL_HTYPE_STMT);
}

// A thread binding a statement's placeholders over and over (each bind
// writes its entry's header) while another creates and frees environments
// of its own: freeing those reads none of this environment's handles.
TEST_P(XalThreadSessions, FreeingAnotherEnvironmentReadsNoneOfThisOnesHandles) {
    XALStmt *st = Prepared("select :1, :2, :3, :4");
    ASSERT_NE(st, nullptr);
    constexpr int kEnvironments = 300;
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < kEnvironments; i++) {
            XALEnv *e = nullptr;
            if (XALEnvCreate(&e, XAL_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != 0) break;
            XALHandleFree(e, XAL_HTYPE_ENV);
        }
        done = true;
    });
    int v = 7;
    int binds = 0;
    while (!done || binds == 0) {
        for (ub4 pos = 1; pos <= 4; pos++, binds++)
            ASSERT_EQ(XALBindByPos(st, nullptr, err, pos, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                   XAL_DEFAULT),
                      0)
                << Error();
    }
    other.join();
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A worker starts a transaction on a context the main thread logged on and
// inserts a row; the main thread ends that session and begins it again on
// the same handles. The worker's next insert, and the commit or rollback
// that ends its transaction, fail with 3114 and say that the transaction
// was lost with its session, another begun: no row of it is stored, none
// in autocommit on the new session. Once the transaction is ended, the
// worker's statements run again.
TEST_P(XalThreadSessions, WorkersTransactionLostWhenAnotherThreadBeginsItsSessionAgain) {
    Admin("create table " + table + " (id int)");
    XALSession *sess = svc->pSession;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Admin("delete from " + table);
        Rendezvous step(2);
        // What each call of the worker returned: "rc code message".
        std::vector<std::string> calls;
        std::thread worker([&] {
            XALError *e = nullptr;
            XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr);
            auto outcome = [&](sword rc) {
                sb4 code = 0;
                const std::string text = rc == 0 ? "" : XalFirstError(e, &code);
                calls.push_back(std::to_string(rc) + " " + std::to_string(code) + " " + text);
            };
            auto insert = [&](int id) {
                XALStmt *st = nullptr;
                const std::string sql = "insert into " + table + " values (" + std::to_string(id) + ")";
                sword rc = XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr);
                if (rc == 0) rc = XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0);
                if (rc == 0) rc = XALStmtExecute(svc, st, e, 1, 0, nullptr, nullptr, 0);
                if (st) XALHandleFree(st, XAL_HTYPE_STMT);
                outcome(rc);
            };
            outcome(XALTransStart(svc, e, 0, 0));
            insert(1);
            step.arrive_and_wait();  // the main thread ends the session and begins it again
            step.arrive_and_wait();
            insert(2);
            outcome(commit ? XALTransCommit(svc, e, 0) : XALTransRollback(svc, e, 0));
            insert(3);
            XALHandleFree(e, XAL_HTYPE_ERROR);
        });
        step.arrive_and_wait();
        const sword ended = XALSessionEnd(svc, err, sess, 0);
        const sword begun = XALSessionBegin(svc, err, sess, 1, 0);
        step.arrive_and_wait();
        worker.join();
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(begun, 0) << Error();
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[0], "0 0 ");
        EXPECT_EQ(calls[1], "0 0 ");
        for (size_t i : {2u, 3u}) {
            EXPECT_EQ(calls[i].compare(0, 8, "-1 3114 "), 0) << calls[i];
            EXPECT_NE(calls[i].find("ended and another begun"), std::string::npos) << calls[i];
        }
        EXPECT_EQ(calls[4], "0 0 ");
        EXPECT_EQ(Rows("select id from " + table), "3");
    }
}

// The main thread frees the environment while a worker logs off a context
// the main thread logged on, round after round: the free and the logoff
// come one after the other, whichever is first, never one on what the
// other freed. A free refused meanwhile says why on the environment, and
// the environment is freed once the worker is done.
TEST_P(XalThreadSessions, EnvironmentFreedWhileAnotherThreadLogsOff) {
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        XALEnv *e = nullptr;
        XALError *we = nullptr;
        XALSvcCtx *s = nullptr;
        ASSERT_EQ(XALEnvCreate(&e, XAL_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(e, reinterpret_cast<void **>(&we), XAL_HTYPE_ERROR, 0, nullptr), 0);
        ASSERT_EQ(XALLogon(e, we, &s, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(Identifier()), 0), 0)
            << XalFirstError(we);
        Rendezvous go(2);
        sword off = 0;
        std::thread worker([&] {
            go.arrive_and_wait();
            off = XALLogoff(s, we);
            if (off == 0) XALHandleFree(s, XAL_HTYPE_SVCCTX);
        });
        go.arrive_and_wait();
        const sword freed = XALHandleFree(e, XAL_HTYPE_ENV);
        XalText why[512] = {0};
        sb4 code = 0;
        if (freed != 0) XALErrorGet(e, 1, nullptr, &code, why, sizeof why, XAL_HTYPE_ENV);
        worker.join();
        EXPECT_TRUE(off == 0 || off == XAL_INVALID_HANDLE) << off << ": " << XalFirstError(we);
        if (freed != 0) {
            EXPECT_NE(why[0], 0) << "the refused free left no record";
            EXPECT_EQ(XALHandleFree(e, XAL_HTYPE_ENV), 0);
        }
        XALHandleFree(we, XAL_HTYPE_ERROR);
    }
}

// The main thread frees the environment while another thread fetches from
// rows already read (a call inside a session, not on the wire): each free
// refused meanwhile says why on the environment, and the environment is
// freed by the first try that comes between two fetches, or after them.
TEST_P(XalThreadSessions, EnvironmentFreeRefusedWhileAnotherThreadFetchesSaysWhy) {
    XALEnv *e = nullptr;
    XALError *we = nullptr;
    XALSvcCtx *s = nullptr;
    XALStmt *st = nullptr;
    ASSERT_EQ(XALEnvCreate(&e, XAL_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(e, reinterpret_cast<void **>(&we), XAL_HTYPE_ERROR, 0, nullptr), 0);
    ASSERT_EQ(XALLogon(e, we, &s, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(Identifier()), 0), 0)
        << XalFirstError(we);
    const std::string sql = "select g from generate_series(1, 300000) g";
    constexpr ub4 kRows = 100;
    static int ids[kRows];
    ASSERT_EQ(XAL_AllocInContext(e, s, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT), 0);
    ASSERT_EQ(XALStmtPrepare(st, we, XT(sql), static_cast<ub4>(sql.size()), 0, 0), 0) << XalFirstError(we);
    ASSERT_EQ(XALDefineByPos(st, nullptr, we, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    ASSERT_EQ(XALStmtExecute(s, st, we, 0, 0, nullptr, nullptr, 0), 0) << XalFirstError(we);
    std::atomic<bool> fetching{true}, started{false};
    std::thread fetcher([&] {
        while (XALStmtFetch(st, we, kRows, XAL_FETCH_NEXT, 0) == XAL_SUCCESS) started = true;
        fetching = false;
    });
    while (!started && fetching) std::this_thread::yield();
    int refused = 0;
    std::string silent;  // a refusal without a record
    bool freed = false;
    while (!freed && fetching) {
        if (XALHandleFree(e, XAL_HTYPE_ENV) == 0) {
            freed = true;
            break;
        }
        refused++;
        XalText why[512] = {0};
        if (XALErrorGet(e, 1, nullptr, nullptr, why, sizeof why, XAL_HTYPE_ENV) != 0 || why[0] == 0)
            silent = "refusal " + std::to_string(refused) + " left no record";
    }
    fetcher.join();
    EXPECT_EQ(silent, "");
    if (!freed) {
        EXPECT_EQ(XALHandleFree(e, XAL_HTYPE_ENV), 0);
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
    XALHandleFree(s, XAL_HTYPE_SVCCTX);
    XALHandleFree(we, XAL_HTYPE_ERROR);
}

// Seconds since `from`.
double Since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// An error handle and a statement of a worker thread's own, allocated under
// env and freed with the object; ok() tells whether both were had.
class WorkerHandles {
public:
    explicit WorkerHandles(XALEnv *env) {
        ok_ = XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) == 0 &&
              XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) == 0;
    }
    ~WorkerHandles() {
        if (st) XALHandleFree(st, XAL_HTYPE_STMT);
        if (e) XALHandleFree(e, XAL_HTYPE_ERROR);
    }
    WorkerHandles(const WorkerHandles &) = delete;
    WorkerHandles &operator=(const WorkerHandles &) = delete;
    bool ok() const { return ok_; }
    // Prepares sql and executes it with ctx: the execute's result, -99 when
    // the handles or the prepare failed.
    sword Run(XALSvcCtx *ctx, const std::string &sql) {
        if (!ok_ || XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0) != 0) return -99;
        return XALStmtExecute(ctx, st, e, 1, 0, nullptr, nullptr, 0);
    }

    XALError *e = nullptr;
    XALStmt *st = nullptr;

private:
    bool ok_ = false;
};

// Waits (at most 10 s) until the server shows the backend running a
// statement: true once it does.
bool BackendActive(int pid, const std::function<std::string(const std::string &)> &rows) {
    const std::string active =
        "select count(*) from pg_stat_activity where pid = " + std::to_string(pid) + " and state = 'active'";
    for (int i = 0; i < 1000; i++) {
        if (rows(active) == "1") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Cancels what the backend runs, through a connection of its own, once
// `done` has not come within `seconds`: a call that waits for that backend
// then returns, and the case ends. Tells whether it had to.
class Rescue {
public:
    Rescue(int pid, double seconds, const std::function<Connected()> &connect)
        : thread_([this, pid, seconds, connect] {
              const auto start = std::chrono::steady_clock::now();
              while (!done_ && Since(start) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (done_) return;
              rescued_ = true;
              Connected other = connect();
              if (other.rc == SQL_SUCCESS)
                  XalAdminRows(other.conn.get(), "select pg_cancel_backend(" + std::to_string(pid) + ")");
          }) {}
    ~Rescue() { Done(); }
    // The calls are done; true when they had to be rescued.
    bool Done() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return rescued_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

// The main thread logs on a second service context (its newest) for a
// worker that made none, and works itself on its first. While the worker's
// statement holds the second context's connection (a long statement, or an
// update waiting for a row that the main thread's open transaction
// changed), the main thread allocates a statement (before the worker began,
// or while it runs), prepares it and executes it with its first context:
// neither the allocation nor the prepare waits for the worker's connection
// (the wait for the row would never end), and an interrupt of the second
// context from a third thread meanwhile reaches the worker's statement at
// once. The worker's update runs once the main thread commits.
TEST_P(XalThreadSessions, ThreadMainAllocatesAndPreparesWhileAWorkerHoldsItsNewestConnection) {
    enum class Worker { Sleeps, WaitsForMainsRow };
    const struct {
        const char *name;
        Worker worker;
        bool allocated_before;  // by the main thread, before the worker began
    } cases[] = {
        {"a long statement, allocated while it runs", Worker::Sleeps, false},
        {"a long statement, allocated before it began", Worker::Sleeps, true},
        {"a wait for main's row, allocated while it waits", Worker::WaitsForMainsRow, false},
        {"a wait for main's row, allocated before it began", Worker::WaitsForMainsRow, true},
    };
    Admin("create table " + table + " (id int primary key, v int)");
    auto rows = [&](const std::string &sql) { return Rows(sql); };
    auto connect = [this] { return DriverConnect(Md5ConnStr()); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        Admin("insert into " + table + " values (1, 0)");
        XALSvcCtx *second = nullptr;
        ASSERT_TRUE(Logon(&second));
        const int pid = second->pSession->hdbc->be_pid;
        XALStmt *mine = nullptr;
        if (c.allocated_before) {
            ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&mine), XAL_HTYPE_STMT, 0, nullptr), 0);
        }
        const bool sleeps = c.worker == Worker::Sleeps;
        if (!sleeps) {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
            ASSERT_EQ(Run("update " + table + " set v = v + 1 where id = 1"), 0) << Error();
        }
        sword worked = XAL_SUCCESS;
        std::string workerFailed;
        std::thread worker([&] {
            XALError *e = nullptr;
            XALStmt *st = nullptr;
            const std::string sql = sleeps ? "select pg_sleep(20)" : "update " + table + " set v = v + 10 where id = 1";
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0 ||
                XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0 ||
                XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0) != 0)
                workerFailed = "set up: " + (e ? XalFirstError(e) : std::string());
            else
                worked = XALStmtExecute(second, st, e, 1, 0, nullptr, nullptr, 0);
            if (st) XALHandleFree(st, XAL_HTYPE_STMT);
            if (e) XALHandleFree(e, XAL_HTYPE_ERROR);
        });
        EXPECT_TRUE(BackendActive(pid, rows)) << "the worker's statement was not seen running";
        // A third thread interrupts the second context while the main
        // thread's calls run.
        sword interrupted = XAL_SUCCESS;
        double interruptTook = 0;
        std::thread interrupter;
        if (sleeps && !c.allocated_before)
            interrupter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const auto start = std::chrono::steady_clock::now();
                interrupted = XALCloseSvcSocket(second);
                interruptTook = Since(start);
            });
        bool rescued = false;
        {
            Rescue rescue(pid, 8, connect);
            const auto start = std::chrono::steady_clock::now();
            if (!mine) {
                EXPECT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&mine), XAL_HTYPE_STMT, 0, nullptr), 0);
            }
            const std::string insert = "insert into " + table + " values (2, 0)";
            if (mine) {
                EXPECT_EQ(XALStmtPrepare(mine, err, XT(insert), static_cast<ub4>(insert.size()), 0, 0), 0)
                    << Error();
            }
            const double took = Since(start);
            // The interrupt comes while the main thread's calls would wait.
            if (interrupter.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(600));
            rescued = rescue.Done();
            EXPECT_LT(took, 5) << "the allocation and the prepare waited for the worker's connection";
        }
        EXPECT_FALSE(rescued) << "the main thread's calls waited for the worker until its statement was cancelled";
        if (mine) {
            EXPECT_EQ(XALStmtExecute(svc, mine, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
        }
        if (!sleeps) {
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        }
        if (interrupter.joinable()) interrupter.join();
        if (sleeps && !c.allocated_before) {
            EXPECT_EQ(interrupted, XAL_SUCCESS) << "the interrupt found nothing to stop";
            EXPECT_LT(interruptTook, 5) << "the interrupt waited";
        } else if (sleeps) {
            Rows("select pg_cancel_backend(" + std::to_string(pid) + ")");
        }
        worker.join();
        EXPECT_EQ(workerFailed, "");
        if (sleeps) {
            EXPECT_NE(worked, XAL_SUCCESS) << "the worker's long statement ran to its end";
        } else {
            EXPECT_EQ(worked, XAL_SUCCESS) << "the worker's update failed";
        }
        EXPECT_EQ(Rows("select id, v from " + table + " order by id"), sleeps ? "1|0;2|0" : "1|11;2|0");
        if (mine) XALHandleFree(mine, XAL_HTYPE_STMT);
        EXPECT_EQ(XALLogoff(second, err), 0) << Error();
        XALHandleFree(second, XAL_HTYPE_SVCCTX);
    }
}

// A worker that made no service context writes and reads datetime texts
// the server formats ("Day Month", a text that is no date), or reads the
// arguments of a routine named in a description made without a context,
// while the main thread has a transaction open on its session, with or
// without a second, idle session of its own: the worker's datetime
// statement runs on the idle session only, and with none its call fails
// with the reason; the arguments are read on no other thread's session.
// Either way the main thread's transaction is untouched (its insert after
// the worker's call runs, its commit stores both rows), and the idle
// session is left outside any transaction.
TEST_P(XalThreadSessions, ThreadWithoutAContextNeverRunsAStatementInAnotherThreadsTransaction) {
    enum class Call { ToText, BadFromText, Arguments };
    const struct {
        const char *name;
        bool idle;     // the main thread has a second session, idle in autocommit
        Call call;
        sword rc;      // of the worker's call
        const char *says;  // in its record
    } cases[] = {
        {"to text, no idle session", false, Call::ToText, XAL_ERROR, "no service context of its own"},
        {"a text that is no date, no idle session", false, Call::BadFromText, XAL_ERROR,
         "no service context of its own"},
        {"to text, an idle session", true, Call::ToText, XAL_SUCCESS, ""},
        {"a text that is no date, an idle session", true, Call::BadFromText, XAL_ERROR, "out of range"},
        {"the arguments of a routine, no idle session", false, Call::Arguments, XAL_ERROR,
         "no service context of its own"},
        {"the arguments of a routine, an idle session", true, Call::Arguments, XAL_ERROR,
         "no service context of its own"},
    };
    Admin("create table " + table + " (id int)");
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        XALSvcCtx *second = nullptr;
        if (c.idle) {
            ASSERT_TRUE(Logon(&second));
        }
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        const std::string first = std::to_string(++id), second_row = std::to_string(++id);
        ASSERT_EQ(Run("insert into " + table + " values (" + first + ")"), 0) << Error();
        sword rc = XAL_SUCCESS;
        std::string record, text;
        std::thread worker([&] {
            XALError *e = nullptr;
            XALDateTime *dt = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0 ||
                XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr) != 0 ||
                XALDateTimeConstruct(env, e, dt, 2020, 1, 2, 3, 4, 5, 0, nullptr, 0) != 0) {
                record = "set up";
                rc = -99;
            } else if (c.call == Call::Arguments) {
                // A name the catalog refuses (longer than its 128 bytes).
                const std::string name(129, 'L');
                void *d = nullptr, *list = nullptr;
                rc = XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr);
                if (rc == XAL_SUCCESS)
                    rc = XALAttrSet(d, XAL_DTYPE_PARAM, const_cast<char *>(name.c_str()), 0, XAL_ATTR_NAME, e);
                if (rc == XAL_SUCCESS) rc = XALAttrGet(d, XAL_DTYPE_PARAM, &list, nullptr, XAL_ATTR_LIST_ARGUMENTS, e);
                if (d) XALDescriptorFree(d, XAL_DTYPE_PARAM);
            } else if (c.call == Call::ToText) {
                const std::string mask = "Day Month";
                XalText buf[64];
                ub4 size = sizeof buf;
                rc = XALDateTimeToText(env, e, dt, XT(mask), static_cast<ub1>(mask.size()), 0, nullptr, 0, &size, buf);
                if (rc == XAL_SUCCESS) text.assign(reinterpret_cast<const char *>(buf), size);
            } else {
                const std::string value = "2024-99-77", mask = "YYYY-MM-DD";
                rc = XALDateTimeFromText(env, e, XT(value), value.size(), XT(mask), static_cast<ub1>(mask.size()),
                                         nullptr, 0, dt);
            }
            if (rc != XAL_SUCCESS && e) record = XalFirstError(e);
            if (dt) XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
            if (e) XALHandleFree(e, XAL_HTYPE_ERROR);
        });
        worker.join();
        EXPECT_EQ(rc, c.rc) << record;
        EXPECT_NE(record.find(c.says), std::string::npos) << record;
        if (c.rc == XAL_SUCCESS) {
            EXPECT_EQ(text.compare(0, 8, "Thursday"), 0) << text;
        }
        EXPECT_EQ(Run("insert into " + table + " values (" + second_row + ")"), 0) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table + " where id in (" + first + ", " + second_row + ")"), "2")
            << "the main thread's rows were lost";
        if (second) {
            EXPECT_EQ(Rows("select state from pg_stat_activity where pid = " +
                           std::to_string(second->pSession->hdbc->be_pid)),
                      "idle");
            EXPECT_EQ(XALLogoff(second, err), 0) << Error();
            XALHandleFree(second, XAL_HTYPE_SVCCTX);
        }
        if (HasFailure()) XALTransRollback(svc, err, 0);
    }
}

// A worker that made no service context prepares a direct-path load
// without one and loads streams while the main thread inserts a row in
// autocommit between them; the worker's second stream holds a bad value.
// The worker's load is refused with the reason (it would run on the main
// thread's session, in a transaction the load begins), nothing of it is
// loaded, and the main thread's row is stored.
TEST_P(XalThreadSessions, ThreadWithoutAContextLoadsOnNoOtherThreadsSession) {
    // Named as the server's case rule gives the load's unquoted name.
    std::string loaded = table + "_load";
    for (char &ch : loaded) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    Admin("create table " + table + " (id int)");
    Admin("create table \"" + loaded + "\" (\"ID\" int primary key)");
    std::mutex turn;
    std::condition_variable changed;
    int step = 0;  // 1: the worker's first stream was tried; 2: main inserted
    auto wait_for = [&](int s) {
        std::unique_lock<std::mutex> l(turn);
        return changed.wait_for(l, std::chrono::seconds(30), [&] { return step >= s; });
    };
    auto advance = [&] {
        {
            std::lock_guard<std::mutex> l(turn);
            step++;
        }
        changed.notify_all();
    };
    std::vector<sword> streams;
    sword finished = XAL_SUCCESS;
    std::string record;
    std::thread worker([&] {
        XALError *e = nullptr;
        XALDirPathCtx *dp = nullptr;
        XALDirPathColArray *ca = nullptr;
        XALDirPathStream *ds = nullptr;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) == 0) {
            // Text streams: the server is reached straight.
            XalPrepareLoad(env, nullptr, e, loaded, {{"id", SQLT_CHR, 4}}, 4096, 1, &dp, &ca, &ds);
        }
        // The second stream's row breaks the table's key.
        static const char value[] = "1";
        for (int round = 0; round < 2; round++) {
            if (!ds) break;
            XALDirPathStreamReset(ds, e);
            XALDirPathColArrayEntrySet(ca, e, 0, 0, (ub1 *)value, 1, 0);
            sword rc = XALDirPathColArrayToStream(ca, dp, ds, e, 1, 0);
            if (rc == XAL_SUCCESS) rc = XALDirPathLoadStream(dp, ds, e);
            streams.push_back(rc);
            if (rc != XAL_SUCCESS && record.empty()) record = XalFirstError(e);
            if (streams.size() == 1) {
                advance();
                wait_for(2);
            }
        }
        if (dp) finished = XALDirPathFinish(dp, e);
        if (ds) XALHandleFree(ds, XAL_HTYPE_DIRPATH_STREAM);
        if (ca) XALHandleFree(ca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (dp) XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX);
        if (e) XALHandleFree(e, XAL_HTYPE_ERROR);
        if (streams.empty()) advance();
    });
    EXPECT_TRUE(wait_for(1)) << "the worker's first stream did not come";
    EXPECT_EQ(Run("insert into " + table + " values (1)"), 0) << Error();
    advance();
    worker.join();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0], XAL_ERROR) << "the load ran on the main thread's session";
    EXPECT_EQ(streams[1], XAL_ERROR);
    EXPECT_NE(record.find("no service context of its own"), std::string::npos) << record;
    EXPECT_EQ(finished, XAL_ERROR) << "the load that was never sent reported finished";
    EXPECT_EQ(Rows("select count(*) from " + table), "1") << "the main thread's row was lost";
    EXPECT_EQ(Rows("select count(*) from \"" + loaded + "\""), "0");
    Admin("drop table if exists \"" + loaded + "\"");
}

// A datetime text the server formats or reads, written or read by the main
// thread, or the arguments of a routine named in a description made without
// a context, while a worker's statement holds the connection of the main
// thread's newest context (a long statement, or an update waiting for a row
// that the main thread's open transaction on its first context changed):
// the server is asked on the main thread's idle first session, without
// waiting for the worker (the wait for the row would never end), and the
// main thread's transaction then stores its row and lets the worker's
// update run.
TEST_P(XalThreadSessions, ThreadMainAsksTheServerWhileAWorkerHoldsItsNewestConnection) {
    enum class Worker { Sleeps, WaitsForMainsRow };
    enum class Call { ToText, FromText, Arguments };
    const struct {
        const char *name;
        Worker worker;
        Call call;
    } cases[] = {
        {"to text beside a long statement", Worker::Sleeps, Call::ToText},
        {"to text beside a wait for main's row", Worker::WaitsForMainsRow, Call::ToText},
        {"from text beside a wait for main's row", Worker::WaitsForMainsRow, Call::FromText},
        {"the arguments of a routine beside a wait for main's row", Worker::WaitsForMainsRow, Call::Arguments},
    };
    Admin("create table " + table + " (id int primary key, v int)");
    auto rows = [&](const std::string &sql) { return Rows(sql); };
    auto connect = [this] { return DriverConnect(Md5ConnStr()); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        Admin("insert into " + table + " values (1, 0)");
        XALSvcCtx *second = nullptr;
        ASSERT_TRUE(Logon(&second));
        const int pid = second->pSession->hdbc->be_pid;
        const bool sleeps = c.worker == Worker::Sleeps;
        if (!sleeps) {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
            ASSERT_EQ(Run("update " + table + " set v = v + 1 where id = 1"), 0) << Error();
        }
        sword worked = XAL_SUCCESS;
        std::thread worker([&] {
            WorkerHandles h(env);
            worked = h.Run(second, sleeps ? "select pg_sleep(20)" : "update " + table + " set v = v + 10 where id = 1");
        });
        EXPECT_TRUE(BackendActive(pid, rows)) << "the worker's statement was not seen running";
        sword rc = XAL_ERROR;
        std::string text;
        XALDateTime *dt = nullptr;
        ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
        bool rescued = false;
        {
            Rescue rescue(pid, 8, connect);
            if (c.call == Call::ToText) {
                const std::string mask = "Day Month";
                XalText buf[64];
                ub4 size = sizeof buf;
                rc = XALDateTimeConstruct(env, err, dt, 2020, 1, 2, 3, 4, 5, 0, nullptr, 0);
                if (rc == XAL_SUCCESS)
                    rc = XALDateTimeToText(env, err, dt, XT(mask), static_cast<ub1>(mask.size()), 0, nullptr, 0,
                                           &size, buf);
                if (rc == XAL_SUCCESS) text.assign(reinterpret_cast<const char *>(buf), size);
            } else if (c.call == Call::Arguments) {
                // A name the catalog refuses (longer than its 128 bytes):
                // its refusal comes from the server.
                const std::string name(129, 'L');
                void *d = nullptr, *list = nullptr;
                rc = XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr);
                if (rc == XAL_SUCCESS)
                    rc = XALAttrSet(d, XAL_DTYPE_PARAM, const_cast<char *>(name.c_str()), 0, XAL_ATTR_NAME, err);
                if (rc == XAL_SUCCESS) rc = XALAttrGet(d, XAL_DTYPE_PARAM, &list, nullptr, XAL_ATTR_LIST_ARGUMENTS, err);
                if (rc == XAL_ERROR && ErrorCode() == 1034) {
                    rc = XAL_SUCCESS;
                    text = "refused";
                }
                if (d) XALDescriptorFree(d, XAL_DTYPE_PARAM);
            } else {
                // A month's name: the server reads the text.
                const std::string value = "06 May 2024", mask = "DD Mon YYYY";
                rc = XALDateTimeFromText(env, err, XT(value), value.size(), XT(mask), static_cast<ub1>(mask.size()),
                                         nullptr, 0, dt);
                if (rc == XAL_SUCCESS)
                    text = std::to_string(dt->year) + "-" + std::to_string(dt->month) + "-" + std::to_string(dt->day);
            }
            rescued = rescue.Done();
        }
        EXPECT_FALSE(rescued) << "the main thread's datetime text waited for the worker's connection";
        EXPECT_EQ(rc, XAL_SUCCESS) << Error();
        EXPECT_EQ(text.substr(0, 8), c.call == Call::ToText     ? "Thursday"
                                     : c.call == Call::FromText ? "2024-5-6"
                                                                : "refused");
        XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
        if (sleeps) {
            Rows("select pg_cancel_backend(" + std::to_string(pid) + ")");
        } else {
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        }
        worker.join();
        if (sleeps) {
            EXPECT_NE(worked, XAL_SUCCESS) << "the worker's long statement ran to its end";
            EXPECT_EQ(Rows("select v from " + table), "0");
        } else {
            EXPECT_EQ(worked, XAL_SUCCESS) << "the worker's update failed";
            EXPECT_EQ(Rows("select v from " + table), "11") << "a row of the main thread or the worker was lost";
        }
        EXPECT_EQ(XALLogoff(second, err), 0) << Error();
        XALHandleFree(second, XAL_HTYPE_SVCCTX);
        if (HasFailure()) XALTransRollback(svc, err, 0);
    }
}

// The main thread logs on three contexts: its first for itself, the second
// for a worker that inserts a row in a transaction and waits between its
// calls, the newest for a worker running a long statement. A datetime text
// the server must read, refused there, asked by the main thread meanwhile
// runs on the main thread's own idle session, not in the waiting worker's
// transaction (which its failure would roll back): that worker's commit
// stores its row.
TEST_P(XalThreadSessions, ThreadMainsDatetimeTextRunsInNoIdleWorkersTransaction) {
    Admin("create table " + table + " (id int primary key)");
    auto rows = [&](const std::string &sql) { return Rows(sql); };
    XALSvcCtx *inTrans = nullptr, *sleeping = nullptr;
    ASSERT_TRUE(Logon(&inTrans));
    ASSERT_TRUE(Logon(&sleeping));
    const int sleeper = sleeping->pSession->hdbc->be_pid;
    std::atomic<int> step{0};
    auto await = [&](int n) {
        for (int i = 0; i < 3000 && step < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return step >= n;
    };
    sword committed = -98;
    std::thread worker([&] {
        WorkerHandles h(env);
        const bool ok = h.ok() && XALTransStart(inTrans, h.e, 0, 0) == 0 &&
                        h.Run(inTrans, "insert into " + table + " values (1)") == 0;
        step = 1;
        await(2);
        committed = ok ? XALTransCommit(inTrans, h.e, 0) : -99;
    });
    std::thread sleeper_thread([&] { WorkerHandles(env).Run(sleeping, "select pg_sleep(30)"); });
    EXPECT_TRUE(await(1)) << "the worker's insert did not come";
    EXPECT_TRUE(BackendActive(sleeper, rows)) << "the long statement was not seen running";
    XALDateTime *dt = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
    const std::string value = "2024-99-77", mask = "YYYY-MM-DD";
    EXPECT_NE(XALDateTimeFromText(env, err, XT(value), value.size(), XT(mask), static_cast<ub1>(mask.size()),
                                  nullptr, 0, dt),
              XAL_SUCCESS);
    XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
    step = 2;
    worker.join();
    Rows("select pg_cancel_backend(" + std::to_string(sleeper) + ")");
    sleeper_thread.join();
    EXPECT_EQ(committed, XAL_SUCCESS) << "the worker's transaction was rolled back by another thread's call";
    EXPECT_EQ(Rows("select count(*) from " + table), "1") << "the worker's row was lost";
    EXPECT_EQ(XALLogoff(sleeping, err), 0) << Error();
    EXPECT_EQ(XALLogoff(inTrans, err), 0) << Error();
    XALHandleFree(sleeping, XAL_HTYPE_SVCCTX);
    XALHandleFree(inTrans, XAL_HTYPE_SVCCTX);
}

// The main thread logs on two contexts and asks a datetime text the server
// must read, refused there: it runs on the newest, idle then. A worker then
// loads rows through the newest with a direct-path load, whose transaction
// stays open between its streams. The same text asked by the main thread
// meanwhile runs on the main thread's older idle session, not in the load's
// transaction (which its failure would roll back): the load's finish stores
// both rows.
TEST_P(XalThreadSessions, ThreadMainsDatetimeTextRunsInNoWorkersLoadTransaction) {
    // Named as the server's case rule makes the load's names.
    std::string loaded = table;
    for (char &ch : loaded) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    Admin("create table \"" + loaded + "\" (\"ID\" int)");
    XALSvcCtx *mine = nullptr, *loading = nullptr;
    ASSERT_TRUE(Logon(&mine));
    ASSERT_TRUE(Logon(&loading));
    const std::string value = "2024-99-77", mask = "YYYY-MM-DD";
    auto refusedText = [&] {
        XALDateTime *dt = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
        EXPECT_NE(XALDateTimeFromText(env, err, XT(value), value.size(), XT(mask), static_cast<ub1>(mask.size()),
                                      nullptr, 0, dt),
                  XAL_SUCCESS);
        XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
    };
    refusedText();
    std::atomic<int> step{0};
    auto await = [&](int n) {
        for (int i = 0; i < 3000 && step < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return step >= n;
    };
    sword first = -98, second = -98, finished = -98;
    std::string why;
    std::thread worker([&] {
        XALError *e = nullptr;
        XALDirPathCtx *dp = nullptr;
        XALDirPathColArray *ca = nullptr;
        XALDirPathStream *ds = nullptr;
        ub2 ncols = 1, type = SQLT_CHR, size = 10;
        ub4 buffer = 4096;
        ub1 input = 1;  // text
        void *list = nullptr, *col = nullptr;
        const bool ok =
            XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) == 0 &&
            XALHandleAlloc(env, reinterpret_cast<void **>(&dp), XAL_HTYPE_DIRPATH_CTX, 0, nullptr) == 0 &&
            XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, (void *)loaded.c_str(), 0, XAL_ATTR_NAME, e) == 0 &&
            XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, e) == 0 &&
            XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &buffer, 0, XAL_ATTR_BUF_SIZE, e) == 0 &&
            XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, e) == 0 &&
            XALAttrGet(dp, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, e) == 0 &&
            XALParamGet(list, XAL_DTYPE_PARAM, e, &col, 1) == 0 &&
            XALAttrSet(col, XAL_DTYPE_PARAM, (void *)"id", 0, XAL_ATTR_NAME, e) == 0 &&
            XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, e) == 0 &&
            XALAttrSet(col, XAL_DTYPE_PARAM, &size, 0, XAL_ATTR_DATA_SIZE, e) == 0 &&
            XALDirPathPrepare(dp, loading, e) == 0 &&
            XALHandleAlloc(dp, reinterpret_cast<void **>(&ca), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr) == 0 &&
            XALHandleAlloc(dp, reinterpret_cast<void **>(&ds), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr) == 0;
        auto load = [&](const char *id) {
            sword rc = XALDirPathColArrayEntrySet(ca, e, 0, 0, (ub1 *)id, static_cast<ub4>(strlen(id)), 0);
            if (rc == 0) rc = XALDirPathColArrayToStream(ca, dp, ds, e, 1, 0);
            if (rc == 0) rc = XALDirPathLoadStream(dp, ds, e);
            XALDirPathStreamReset(ds, e);
            XALDirPathColArrayReset(ca, e);
            return rc;
        };
        if (ok) first = load("1");
        if (first != XAL_SUCCESS) why = e ? XalFirstError(e) : "no error handle";
        step = 1;
        await(2);
        if (ok) second = load("2");
        if (ok) finished = XALDirPathFinish(dp, e);
        if (ds) XALHandleFree(ds, XAL_HTYPE_DIRPATH_STREAM);
        if (ca) XALHandleFree(ca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (dp) XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX);
        if (e) XALHandleFree(e, XAL_HTYPE_ERROR);
    });
    EXPECT_TRUE(await(1)) << "the worker's first stream did not come";
    refusedText();
    step = 2;
    worker.join();
    EXPECT_EQ(first, XAL_SUCCESS) << why;
    EXPECT_EQ(second, XAL_SUCCESS) << "the load's transaction was rolled back by another thread's call";
    EXPECT_EQ(finished, XAL_SUCCESS) << "the load's transaction was rolled back by another thread's call";
    EXPECT_EQ(Rows("select count(*) from \"" + loaded + "\""), "2") << "the loaded rows were lost";
    EXPECT_EQ(XALLogoff(loading, err), 0) << Error();
    EXPECT_EQ(XALLogoff(mine, err), 0) << Error();
    XALHandleFree(loading, XAL_HTYPE_SVCCTX);
    XALHandleFree(mine, XAL_HTYPE_SVCCTX);
}

// A worker that made no service context works in a transaction on a
// context the main thread made for it and changes a row; the main thread's
// update of that row, in autocommit on its own context, waits for the
// worker's commit. The worker then writes or reads a datetime text the
// server formats: no other session can lend itself (the main thread's is in
// use, the worker's has its transaction open), and the call fails at once
// with the reason rather than wait for the main thread's connection (which
// waits for the worker). The worker's commit then lets the main thread's
// update run: both changes are stored.
TEST_P(XalThreadSessions, ThreadWithoutAContextInATransactionNeverWaitsForABusySessionToBorrow) {
    enum class Call { ToText, BadFromText };
    const struct {
        const char *name;
        Call call;
    } cases[] = {
        {"to text", Call::ToText},
        {"a text that is no date", Call::BadFromText},
    };
    Admin("create table " + table + " (id int primary key, v int)");
    auto rows = [&](const std::string &sql) { return Rows(sql); };
    auto connect = [this] { return DriverConnect(Md5ConnStr()); };
    const int mainPid = svc->pSession->hdbc->be_pid;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        Admin("insert into " + table + " values (1, 0)");
        XALSvcCtx *second = nullptr;
        ASSERT_TRUE(Logon(&second));
        Rendezvous changed(2);
        std::atomic<bool> mainWaits{false};
        sword updated = XAL_ERROR, converted = XAL_SUCCESS, committed = XAL_ERROR;
        std::string record;
        std::thread worker([&] {
            WorkerHandles h(env);
            XALError *e = h.e;
            if (h.ok() && XALTransStart(second, e, 0, 0) == 0)
                updated = h.Run(second, "update " + table + " set v = v + 10 where id = 1");
            changed.arrive_and_wait();
            while (!mainWaits) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            XALDateTime *dt = nullptr;
            if (e && XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr) == 0) {
                if (c.call == Call::ToText) {
                    const std::string mask = "Day Month";
                    XalText buf[64];
                    ub4 size = sizeof buf;
                    converted = XALDateTimeConstruct(env, e, dt, 2020, 1, 2, 3, 4, 5, 0, nullptr, 0);
                    if (converted == XAL_SUCCESS)
                        converted = XALDateTimeToText(env, e, dt, XT(mask), static_cast<ub1>(mask.size()), 0,
                                                      nullptr, 0, &size, buf);
                } else {
                    const std::string value = "2024-99-77", mask = "YYYY-MM-DD";
                    converted = XALDateTimeFromText(env, e, XT(value), value.size(), XT(mask),
                                                    static_cast<ub1>(mask.size()), nullptr, 0, dt);
                }
                if (converted != XAL_SUCCESS) record = XalFirstError(e);
                XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP);
            }
            if (e) committed = XALTransCommit(second, e, 0);
        });
        changed.arrive_and_wait();
        std::thread watcher([&] {
            BackendActive(mainPid, rows);
            mainWaits = true;
        });
        bool rescued = false;
        sword mainUpdated = XAL_ERROR;
        {
            Rescue rescue(mainPid, 8, connect);
            mainUpdated = Run("update " + table + " set v = v + 1 where id = 1");
            rescued = rescue.Done();
        }
        watcher.join();
        worker.join();
        EXPECT_FALSE(rescued) << "the worker's datetime text waited for the main thread's connection";
        EXPECT_EQ(updated, XAL_SUCCESS);
        EXPECT_EQ(converted, XAL_ERROR);
        EXPECT_NE(record.find("no service context of its own"), std::string::npos) << record;
        EXPECT_EQ(committed, XAL_SUCCESS);
        EXPECT_EQ(mainUpdated, XAL_SUCCESS) << Error();
        EXPECT_EQ(Rows("select v from " + table), "11") << "a row of the main thread or the worker was lost";
        EXPECT_EQ(XALLogoff(second, err), 0) << Error();
        XALHandleFree(second, XAL_HTYPE_SVCCTX);
    }
}

// The main thread frees a statement that is in the session of its newest
// context (allocated there while it was idle, prepared there, or executed
// there by the worker and handed back), or executes it with its first
// context, while the worker's update on the newest context waits for a row
// the main thread's open transaction on its first context changed: neither
// call waits for anything the worker holds (the wait for the row would
// never end), and the main thread's commit then lets the worker's update
// run.
TEST_P(XalThreadSessions, ThreadMainFreesOrExecutesAStatementWhileAWorkerHoldsItsSessionsConnection) {
    enum class Before { Allocated, Prepared, ExecutedByTheWorker };
    const struct {
        const char *name;
        Before before;
        bool executes;  // with the first context, else frees it
    } cases[] = {
        {"allocated, freed", Before::Allocated, false},
        {"prepared, freed", Before::Prepared, false},
        {"executed by the worker, freed", Before::ExecutedByTheWorker, false},
        {"prepared, executed with the first context", Before::Prepared, true},
        {"executed by the worker, executed with the first context", Before::ExecutedByTheWorker, true},
    };
    Admin("create table " + table + " (id int primary key, v int)");
    auto connect = [this] { return DriverConnect(Md5ConnStr()); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        Admin("insert into " + table + " values (1, 0)");
        XALSvcCtx *second = nullptr;
        ASSERT_TRUE(Logon(&second));
        const int pid = second->pSession->hdbc->be_pid;
        XALStmt *mine = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&mine), XAL_HTYPE_STMT, 0, nullptr), 0);
        const std::string query = "select 1 from " + table;
        if (c.before != Before::Allocated) {
            ASSERT_EQ(XALStmtPrepare(mine, err, XT(query), static_cast<ub4>(query.size()), 0, 0), 0) << Error();
        }
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run("update " + table + " set v = v + 1 where id = 1"), 0) << Error();
        sword handedBack = XAL_SUCCESS, worked = XAL_ERROR;
        std::thread worker([&] {
            XALError *e = nullptr;
            XALStmt *st = nullptr;
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr) != 0) return;
            if (c.before == Before::ExecutedByTheWorker)
                handedBack = XALStmtExecute(second, mine, e, 1, 0, nullptr, nullptr, 0);
            const std::string sql = "update " + table + " set v = v + 10 where id = 1";
            if (XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) == 0 &&
                XALStmtPrepare(st, e, XT(sql), static_cast<ub4>(sql.size()), 0, 0) == 0)
                worked = XALStmtExecute(second, st, e, 1, 0, nullptr, nullptr, 0);
            if (st) XALHandleFree(st, XAL_HTYPE_STMT);
            XALHandleFree(e, XAL_HTYPE_ERROR);
        });
        // The update, not the worker's first statement: it waits for the row.
        const std::string waits = "select count(*) from pg_stat_activity where pid = " + std::to_string(pid) +
                                  " and wait_event_type = 'Lock'";
        for (int i = 0; i < 1000 && Rows(waits) != "1"; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Rows(waits), "1") << "the worker's update was not seen waiting for the row";
        bool rescued = false;
        sword done = XAL_ERROR;
        {
            Rescue rescue(pid, 8, connect);
            if (c.executes)
                done = XALStmtExecute(svc, mine, err, 1, 0, nullptr, nullptr, 0);
            else
                done = XALHandleFree(mine, XAL_HTYPE_STMT);
            rescued = rescue.Done();
        }
        EXPECT_FALSE(rescued) << "the main thread's call waited for the worker's connection";
        EXPECT_EQ(done, XAL_SUCCESS) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        if (c.executes) XALHandleFree(mine, XAL_HTYPE_STMT);
        worker.join();
        EXPECT_EQ(handedBack, XAL_SUCCESS);
        EXPECT_EQ(worked, XAL_SUCCESS) << "the worker's update failed";
        EXPECT_EQ(Rows("select v from " + table), "11") << "a row of the main thread or the worker was lost";
        EXPECT_EQ(XALLogoff(second, err), 0) << Error();
        XALHandleFree(second, XAL_HTYPE_SVCCTX);
        if (HasFailure()) XALTransRollback(svc, err, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, XalThreadSessions, ::testing::Values(XalRoad::Direct), XalRoadName);

}  // namespace

