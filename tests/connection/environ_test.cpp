// Engine environment, diagnostics, the connection table and the process-wide
// records made at load and by the first environment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "connection/connection.h"
#include "connection/environ.h"

using ombrix::test::run_in_child;

// Checks the records that a process shares and the environment object built on them: global
// defaults, the mutex attribute, the monitor record, diagnostics and the connection table, and
// after these the string copy routines. Tests that overwrite process-wide state do so in a child
// process and return an error text, empty on success. Connections enter conns through
// ENV_add_connection, which links them to the environment and names them after their slot. An
// executing connection can be neither removed nor destroyed with its environment, which decides
// the order of the clean-up steps.
TEST(Globals, LoadTimeDefaultsAndTable) {
    // The library's load-time start-up has run in this process as well.
    ASSERT_NE(conns, nullptr);
    EXPECT_EQ(globals.max_connectnum, 4096);
    EXPECT_EQ(globals.fetch_max, 100);
    EXPECT_EQ(globals.socket_buffersize, 8192);
    EXPECT_EQ(globals.unknown_sizes, 0);
    EXPECT_EQ(globals.max_varchar_size, 254);
    EXPECT_EQ(globals.max_text_size, 8000);
    EXPECT_EQ(globals.disable_optimizer, 0);
    EXPECT_EQ(globals.ksqo, 1);
    EXPECT_EQ(globals.unique_index, 1);
    EXPECT_EQ(globals.onlyread, 0);
    EXPECT_EQ(globals.text_as_longvarchar, 0);
    EXPECT_EQ(globals.unknowns_as_longvarchar, 0);
    EXPECT_EQ(globals.bools_as_char, 0);
    EXPECT_EQ(globals.lie, 1);
    EXPECT_EQ(globals.parse, 1);
    EXPECT_EQ(globals.cancel_as_freestmt, 0);
    EXPECT_STREQ(globals.extra_systable_prefixes, "DD_;");
    EXPECT_STREQ(globals.conn_settings, "");
    EXPECT_EQ(globals.protocol, 0x30004);
    EXPECT_STREQ(globals.log_file, "");
}

TEST(Globals, FirstEnvironmentRestoresDefaultsWhenStartUpDidNotRun) {
    auto child = run_in_child([]() -> std::string {
        // Zeroed globals look like a process whose start-up has not run. This happens in the
        // child, because the other tests rely on the defaults.
        memset(&globals, 0, sizeof globals);
        HENV env = nullptr;
        if (MY_AllocEnv(&env) != SQL_SUCCESS || env == nullptr) return "MY_AllocEnv failed";
        std::string err;
        // Two fields that are never 0 by default are enough to tell whether the defaults were
        // written.
        if (globals.socket_buffersize != 8192 || globals.max_connectnum != 4096)
            err = "defaults not applied";
        MY_FreeEnv(env);
        return err;
    });
    EXPECT_EQ(child.error, "");
}

TEST(Globals, MutexAttributeIsRecursiveAndShared) {
    const pthread_mutexattr_t *attr = getMutexAttr();
    ASSERT_NE(attr, nullptr);
    // The second call returns the same object, so locks made with it share one attribute, and
    // callers must not destroy it.
    EXPECT_EQ(getMutexAttr(), attr);
    int type = 0;
    ASSERT_EQ(pthread_mutexattr_gettype(attr, &type), 0);
    EXPECT_EQ(type, PTHREAD_MUTEX_RECURSIVE);
}

TEST(Environment, AllocAndFree) {
    // The two null cases differ: allocating without an output pointer is an invalid handle, while
    // freeing a null environment is a plain error.
    EXPECT_EQ(MY_AllocEnv(nullptr), SQL_INVALID_HANDLE);

    HENV henv = nullptr;
    ASSERT_EQ(MY_AllocEnv(&henv), SQL_SUCCESS);
    auto *env = static_cast<EnvironmentClass *>(henv);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->err_count, 0);
    EXPECT_EQ(env->flag, 1);
    // The unused slots are checked too, since a record's message pointer must be null until one is
    // stored.
    for (int i = 0; i < ENV_MAX_ERRORS; i++) {
        EXPECT_EQ(env->errormsg[i], nullptr);
        EXPECT_STREQ(env->sqlstate[i], "00000");
    }
    // The monitor record is a side effect of allocating an environment.
    ASSERT_NE(gThreadhandle, nullptr);
    EXPECT_EQ(MY_FreeEnv(henv), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeEnv(nullptr), SQL_ERROR);
}

// Many threads creating the process's first environments at once still
// make one monitor record.
TEST(Environment, FirstEnvironmentsOfManyThreadsShareOneMonitorRecord) {
    auto child = run_in_child([]() -> std::string {
        // Earlier tests of this process may have made the record already.
        gThreadhandle = nullptr;
        constexpr int kThreads = 16;
        // A starting gate: each thread adds itself and then waits until the count is 16, so the
        // allocations begin nearly together. Without it, the first thread could finish before the
        // last one starts, and the race would not be tried.
        std::atomic<int> ready{0};
        // Both vectors have their full size before the threads start, and a thread writes only to
        // its own index, so they need no lock.
        std::vector<HENV> envs(kThreads, nullptr);
        std::vector<ThreadHandle *> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                MY_AllocEnv(&envs[t]);
                // Noted right after the thread's own allocation. If two threads had each made a
                // record, at least one noted pointer would differ from the final one checked
                // below.
                seen[t] = gThreadhandle;
            });
        }
        // The results may be read only once the threads have ended.
        for (auto &th : threads) th.join();
        for (int t = 0; t < kThreads; t++) {
            if (envs[t] == nullptr) return "an environment was not created";
            if (seen[t] == nullptr || seen[t] != gThreadhandle) return "monitor record replaced";
            MY_FreeEnv(envs[t]);
        }
        if (gThreadhandle->threadId != 0) return "monitor record not zero-filled";
        // Its lock is recursive.
        if (pthread_mutex_lock(&gThreadhandle->cs) != 0 ||
            pthread_mutex_lock(&gThreadhandle->cs) != 0)
            return "monitor lock not recursive";
        // The lock was taken twice by this thread, so it is given back twice.
        pthread_mutex_unlock(&gThreadhandle->cs);
        pthread_mutex_unlock(&gThreadhandle->cs);
        return "";
    });
    EXPECT_EQ(child.error, "");
}

// Environment diagnostics: at most 16 records, five-character SQLSTATEs.
class EnvErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = ENV_Constructor();
        ASSERT_NE(env, nullptr);
    }
    // Destroys the environment even after a failed assertion in the test; a null one, left by a
    // failed SetUp, is accepted as well.
    void TearDown() override { ENV_Destructor(env); }
    EnvironmentClass *env = nullptr;
};

TEST_F(EnvErrorTest, RecordsAreReadByNumberAndLatestByZero) {
    ASSERT_EQ(ENV_set_fullerror(env, 45014, "first", "HY014"), 0);
    ASSERT_EQ(ENV_set_fullerror(env, 7, "second", "01000"), 0);
    EXPECT_EQ(env->err_count, 2);

    struct Case {
        int rec;
        char result;
        int32_t number;
        const char *message;
        const char *state;
    };
    // Record numbers start at 1. Both 0 and -1 give the latest, here record 2, and 3 is past the
    // end.
    const Case cases[] = {
        {1, 1, 45014, "first", "HY014"}, {2, 1, 7, "second", "01000"},
        {0, 1, 7, "second", "01000"},    {-1, 1, 7, "second", "01000"},
        {3, 0, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        int32_t number = 0;
        // The placeholder text makes an output the call did not write fail the comparison instead
        // of passing on a leftover.
        char *message = (char *)"unset", *state = (char *)"unset";
        EXPECT_EQ(ENV_get_error(env, &number, &message, &state, c.rec), c.result) << c.rec;
        // A failed read promises nothing about its outputs, so they are not compared.
        if (!c.result) continue;
        EXPECT_EQ(number, c.number) << c.rec;
        EXPECT_STREQ(message, c.message) << c.rec;
        EXPECT_STREQ(state, c.state) << c.rec;
    }
    // Reading removes nothing.
    EXPECT_EQ(env->err_count, 2);
}

TEST_F(EnvErrorTest, LatestRecordNeedsTextAndNumber) {
    int32_t number;
    char *message, *state;
    EXPECT_EQ(ENV_get_error(env, &number, &message, &state, 0), 0) << "no records";
    // Reading the latest record succeeds only if it has both a non-zero number and a text. This
    // one has the text but number 0; the next has number 5 but no text. Both are refused.
    ASSERT_EQ(ENV_set_fullerror(env, 0, "no number", "HY000"), 0);
    EXPECT_EQ(ENV_get_error(env, &number, &message, &state, 0), 0);
    ASSERT_EQ(ENV_set_fullerror(env, 5, nullptr, "HY000"), 0);
    EXPECT_EQ(ENV_get_error(env, &number, &message, &state, 0), 0);
    EXPECT_EQ(message, nullptr);
    // Reading by number skips that test, so record 2 is returned with its number and a null
    // message.
    EXPECT_EQ(ENV_get_error(env, &number, &message, &state, 2), 1) << "by number it is there";
    EXPECT_EQ(number, 5);
    EXPECT_EQ(ENV_get_error(nullptr, &number, &message, &state, 1), 0);
}

TEST_F(EnvErrorTest, BadSqlstateIsNotCountedAndSlotIsReused) {
    // The cast gives the list one element type; with a bare nullptr the compiler could not deduce
    // it.
    for (const char *bad : {"HY00", "HY0000", "", (const char *)nullptr}) {
        EXPECT_EQ(ENV_set_fullerror(env, 1, "bad", bad), -1);
        EXPECT_EQ(env->err_count, 0);
    }
    // The count is still 0 after the refusals, so this record is number 1 and replaces whatever
    // they wrote into the slot.
    ASSERT_EQ(ENV_set_fullerror(env, 2, "good", "42000"), 0);
    int32_t number;
    char *message, *state;
    ASSERT_EQ(ENV_get_error(env, &number, &message, &state, 1), 1);
    EXPECT_EQ(number, 2);
    EXPECT_STREQ(message, "good");
}

TEST_F(EnvErrorTest, SeventeenthRecordIsDropped) {
    for (int i = 0; i < ENV_MAX_ERRORS; i++) {
        // The string dies at the end of each pass, while its text is read back after the loop, so
        // the environment must keep a copy.
        std::string msg = "error " + std::to_string(i);
        ASSERT_EQ(ENV_set_fullerror(env, 100 + i, msg.c_str(), "HY000"), 0);
    }
    EXPECT_EQ(ENV_set_fullerror(env, 999, "dropped", "HY000"), 1);
    EXPECT_EQ(env->err_count, ENV_MAX_ERRORS);
    int32_t number;
    char *message, *state;
    ASSERT_EQ(ENV_get_error(env, &number, &message, &state, 0), 1);
    // The latest record is still the sixteenth, number 115, and not the dropped 999.
    EXPECT_EQ(number, 100 + ENV_MAX_ERRORS - 1);
    EXPECT_STREQ(message, "error 15");
    // A null environment gives the same answer as a full one: nothing was stored.
    EXPECT_EQ(ENV_set_fullerror(nullptr, 1, "x", "HY000"), 1);
}

// The connection table holds only the pointers; these tests use zeroed
// records that never reach a connection destructor.
class ConnectionTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = ENV_Constructor();
        ASSERT_NE(env, nullptr);
    }
    // The table must not keep pointers to records that the fixture is about to release. The status
    // is reset first because removal refuses an executing connection. The result of the removal is
    // ignored, since a test may have removed the record already. Afterwards the environment's
    // destructor finds none of them and never tries to destroy one.
    void TearDown() override {
        for (auto &conn : owned) {
            conn->status = CONN_NOT_CONNECTED;
            ENV_remove_connection(env, conn.get());
        }
        EXPECT_EQ(ENV_Destructor(env), 1);
    }
    // The fixture owns the record and the test gets a plain pointer. It stays valid while the
    // vector grows, because only the owning pointers move.
    ConnectionClass *make() {
        owned.push_back(std::make_unique<ConnectionClass>());
        return owned.back().get();
    }
    EnvironmentClass *env = nullptr;
    std::vector<std::unique_ptr<ConnectionClass>> owned;
};

TEST_F(ConnectionTableTest, FullTableRefusesAndAFreedSlotIsReused) {
    std::vector<ConnectionClass *> added;
    // The table is empty at the start and is filled from the front, so the order of adding is also
    // the slot number and the name: the eighteenth connection is connect17.
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        ConnectionClass *conn = make();
        ASSERT_EQ(ENV_add_connection(env, conn), 1) << i;
        added.push_back(conn);
    }
    EXPECT_EQ(added[0]->henv, env);
    EXPECT_STREQ(added[0]->connInfo.connectioname, "connect0");
    EXPECT_STREQ(added[17]->connInfo.connectioname, "connect17");
    EXPECT_STREQ(added[4095]->connInfo.connectioname, "connect4095");

    ConnectionClass *extra = make();
    EXPECT_EQ(ENV_add_connection(env, extra), 0);
    // A refused connection is not given a name.
    EXPECT_STREQ(extra->connInfo.connectioname, "");

    ASSERT_EQ(ENV_remove_connection(env, added[5]), 1);
    EXPECT_EQ(conns[5], nullptr);
    // Slot 5 is the only free one, so the connection refused before now takes both the slot and
    // its name.
    ASSERT_EQ(ENV_add_connection(env, extra), 1);
    EXPECT_EQ(conns[5], extra);
    EXPECT_STREQ(extra->connInfo.connectioname, "connect5");
}

TEST_F(ConnectionTableTest, ExecutingOrUnknownConnectionIsNotRemoved) {
    ConnectionClass *conn = make();
    ASSERT_EQ(ENV_add_connection(env, conn), 1);
    conn->status = CONN_EXECUTING;
    EXPECT_EQ(ENV_remove_connection(env, conn), 0);
    // The refusal leaves the entry in place; it is slot 0 because nothing else is in the table.
    EXPECT_EQ(conns[0], conn);
    conn->status = CONN_CONNECTED;
    EXPECT_EQ(ENV_remove_connection(env, conn), 1);
    EXPECT_EQ(ENV_remove_connection(env, conn), 0) << "no longer in the table";
    EXPECT_EQ(ENV_remove_connection(env, nullptr), 0);
}

// The destructor walks the table and destroys only its own environment's
// connections. While one of them executes it frees nothing: the executing
// connection (and the handles above it) would be left pointing at a freed
// environment.
TEST(EnvironmentDestructor, DestroysItsConnectionsOnly) {
    EnvironmentClass *mine = ENV_Constructor();
    EnvironmentClass *other = ENV_Constructor();
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(other, nullptr);
    ConnectionClass *busy = DBC_Constructor();
    ConnectionClass *idle = DBC_Constructor();
    ConnectionClass *foreign = DBC_Constructor();
    ASSERT_TRUE(busy && idle && foreign);
    // The other environment's connection is added between the two of this one, so the walk has to
    // pass over it and go on to the idle one.
    ASSERT_EQ(ENV_add_connection(mine, busy), 1);
    ASSERT_EQ(ENV_add_connection(other, foreign), 1);
    ASSERT_EQ(ENV_add_connection(mine, idle), 1);
    busy->status = CONN_EXECUTING;

    EXPECT_EQ(ENV_Destructor(mine), 0) << "an executing connection keeps its environment";
    // The first refusal freed nothing, so the environment can be used again here; the handle call
    // reports the same refusal as SQL_ERROR.
    EXPECT_EQ(MY_FreeEnv(mine), SQL_ERROR);
    auto in_table = [](const ConnectionClass *c) {
        for (int i = 0; i < MAX_CONNECTIONS; i++)
            if (conns[i] == c) return true;
        return false;
    };
    EXPECT_TRUE(in_table(busy));
    // The idle connection is kept as well: the destructor must look for an executing one before it
    // destroys the first, or the environment would be half taken down.
    EXPECT_TRUE(in_table(idle));
    EXPECT_EQ(busy->henv, mine);
    int32_t number = 0;
    char *message = nullptr, *sqlstate = nullptr;
    // The reason for the refusal is recorded on the environment, which is still there to be asked.
    ASSERT_EQ(ENV_get_error(mine, &number, &message, &sqlstate, 1), 1);
    EXPECT_EQ(number, 45010);
    EXPECT_STREQ(sqlstate, "HY010");

    // Once the statement is over, both connections go with the environment
    // (a leak check would see them otherwise).
    busy->status = CONN_CONNECTED;
    EXPECT_EQ(ENV_Destructor(mine), 1);
    EXPECT_FALSE(in_table(busy));
    EXPECT_FALSE(in_table(idle));

    // Taken out of the table before it is destroyed by hand; otherwise the destructor of its
    // environment would find the pointer and destroy it again.
    EXPECT_EQ(ENV_remove_connection(other, foreign), 1);
    EXPECT_EQ(DBC_Destructor(foreign), 1);
    EXPECT_EQ(ENV_Destructor(other), 1);
    EXPECT_EQ(ENV_Destructor(nullptr), 1);
}

// One row for the two counted copy routines: the length is a byte count, SQL_NTS for the whole
// string, or SQL_NULL_DATA for no value.
struct CopyCase {
    const char *name;
    const char *input;
    SQLLEN length;
    const char *expected;
};

TEST(CopyRoutines, UpperCaseOutsideQuotes) {
    // A part is copied unchanged only if its closing quote exists. In the fifth case y lies
    // between two quotes and keeps its case, while w follows a quote that is never closed and
    // becomes W.
    const std::pair<const char *, const char *> cases[] = {
        {"ab\"Cd\"ef", "AB\"Cd\"EF"},
        {"select \"MyTab\".col", "SELECT \"MyTab\".COL"},
        {"a\"b\"c\"d\"e", "A\"b\"C\"d\"E"},
        {"ab\"cd", "AB\"CD"},  // an unclosed part is upper-cased from its quote on
        {"x\"y\"z\"w", "X\"y\"Z\"W"},
        {"", ""},
        {"plain", "PLAIN"},
    };
    for (const auto &[in, want] : cases) {
        char out[64];
        // The buffer starts without a zero byte, so a missing terminator would show as trailing z
        // characters.
        memset(out, 'z', sizeof out);
        strcpy_upr(out, in);
        EXPECT_STREQ(out, want) << in;
    }
    char out[8] = "junk";
    strcpy_upr(out, nullptr);
    EXPECT_STREQ(out, "");
}

TEST(CopyRoutines, ConvertDoublesSingleQuotes) {
    // The length limits the input, not the output: the first 4 bytes of the counted case are it's,
    // which become 5 characters. A count beyond the end stops at the terminator, and a null input
    // or null data gives an empty string.
    const CopyCase cases[] = {
        {"Apostrophe", "it's", SQL_NTS, "it''s"},
        {"OnlyQuotes", "''", SQL_NTS, "''''"},
        {"Counted", "it's here", 4, "it''s"},
        {"ZeroLength", "abc", 0, ""},
        {"StopsAtNul", "ab", 10, "ab"},
        {"NullInput", nullptr, SQL_NTS, ""},
        {"NullData", "abc", SQL_NULL_DATA, ""},
    };
    for (const CopyCase &c : cases) {
        char out[32];
        memset(out, 'z', sizeof out);
        strcpy_convert(out, c.input, c.length);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

TEST(CopyRoutines, NullCopiesExactlyTheCount) {
    const CopyCase cases[] = {
        {"Whole", "abcdef", SQL_NTS, "abcdef"},
        {"Counted", "abcdef", 3, "abc"},
        {"StopsAtNul", "ab", 5, "ab"},
        {"NullInput", nullptr, 3, ""},
    };
    for (const CopyCase &c : cases) {
        // Zeroed on purpose: a counted copy writes no terminator, so the comparison relies on the
        // zero bytes already there.
        char out[16] = {0};
        strcpy_null(out, c.input, c.length);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
    // Nothing is written past the count, not even a terminator.
    char out[8];
    memset(out, 'z', sizeof out);
    strcpy_null(out, "abcdef", 3);
    // Four characters are compared for a count of 3, so the fourth must be the untouched z.
    EXPECT_EQ(std::string(out, 4), "abcz");
    // Past the input's end the count is filled with zero bytes.
    memset(out, 'z', sizeof out);
    strcpy_null(out, "ab", 5);
    // The explicit length of 6 keeps the zero bytes inside the literal; without it, the expected
    // string would end after ab.
    EXPECT_EQ(std::string(out, 6), std::string("ab\0\0\0z", 6));
}
