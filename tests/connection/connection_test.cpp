// The engine connection object: construction, its settings record, its
// place in the connection table and its diagnostic stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/socket.h"

namespace {

// Exercises the connection object without a server: its first state, settings, diagnostic stack,
// statement slots and its entry in the process-wide conns table. Tests that need just the object
// build it with DBC_Constructor and hold it in DbcPtr. Tests that need the table go through
// MY_AllocConnect on the fixture's environment and look up the slot the pointer landed in. An
// executing status blocks destroying, freeing and disconnecting a connection, so a test that sets
// it must put another status back before clean-up.
int SlotOf(const ConnectionClass *conn) {
    for (int i = 0; conns && i < globals.max_connectnum; i++)
        if (conns[i] == conn) return i;
    return -1;
}

// A refused destruction becomes a test failure: DBC_Destructor returns 0 for an executing
// connection, and the object would then leak.
struct DbcDeleter {
    void operator()(ConnectionClass *c) const { EXPECT_EQ(DBC_Destructor(c), 1); }
};
using DbcPtr = std::unique_ptr<ConnectionClass, DbcDeleter>;

// Gives each test its own environment and requires that freeing it succeeds. Connections still in
// the table go with the environment, so a test may leave them there, but not in the executing
// state.
class EngineEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(conns, nullptr) << "the library's start-up did not run";
        ASSERT_EQ(MY_AllocEnv(&henv), SQL_SUCCESS);
        env = static_cast<EnvironmentClass *>(henv);
    }
    void TearDown() override { EXPECT_EQ(MY_FreeEnv(henv), SQL_SUCCESS); }

    // The same pointer twice: the handle for the MY_ calls and the typed form for the ENV_ calls
    // and for comparing with conn->henv.
    HENV henv = nullptr;
    EnvironmentClass *env = nullptr;
};

}  // namespace

TEST(DbcConstructor, NewConnectionState) {
    DbcPtr conn(DBC_Constructor());
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->status, CONN_NOT_CONNECTED);
    EXPECT_EQ(conn->transact_status, CONN_IN_AUTOCOMMIT);
    EXPECT_EQ(conn->isolation, 2u);
    EXPECT_EQ(conn->oid_bits, 32);
    EXPECT_EQ(conn->xid_bits, 32);
    EXPECT_EQ(conn->size_bits, 32);
    EXPECT_EQ(conn->varhdrsz, 4);
    EXPECT_EQ(conn->driver_version, 768);
    EXPECT_EQ(conn->enable_savepoint, 1);
    EXPECT_EQ(conn->ob_version[0], '\0');
    EXPECT_EQ(conn->ob_version_major, 0);
    EXPECT_EQ(conn->henv, nullptr);
    EXPECT_EQ(conn->nextConnection, nullptr);
    EXPECT_EQ(conn->err_count, 0);
    // The slots are initialised to the end of the arrays, although err_count is 0, so unused ones
    // hold a valid state text and no stray message pointer.
    for (int i = 0; i < CONN_MAX_ERRORS; i++) {
        EXPECT_STREQ(conn->sqlstate[i], "00000");
        EXPECT_EQ(conn->__error_message[i], nullptr);
    }
    // The lock is recursive.
    ASSERT_EQ(pthread_mutex_lock(&conn->cs), 0);
    // The thread already owns the lock here. A mutex that is not recursive would answer EBUSY; a
    // recursive one counts a second hold, which is why two unlocks follow.
    EXPECT_EQ(pthread_mutex_trylock(&conn->cs), 0);
    pthread_mutex_unlock(&conn->cs);
    pthread_mutex_unlock(&conn->cs);
}

TEST(DbcConninfoInit, EverySettingUnsetAndDefaultsCopied) {
    ConnInfo ci;
    // The fill exposes fields the initialisation skips: an untouched signed char would read 85,
    // neither -1 nor 0.
    memset(&ci, 0x55, sizeof ci);
    // The global log path is made non-empty for the duration of the call. With an empty one, the
    // last check of this test would pass even if the path were copied. It is put back at once
    // because the other tests of the process share globals.
    char saved[sizeof globals.log_file];
    memcpy(saved, globals.log_file, sizeof saved);
    strcpy(globals.log_file, "/tmp/engine.log");
    DBC_conninfo_init(&ci);
    memcpy(globals.log_file, saved, sizeof saved);

    // Pointers to members let one loop check many fields and print the same expectation for each.
    // The field type is part of the pointer type, so the int32_t settings need a list of their
    // own.
    const signed char ConnInfo::*unset[] = {
        &ConnInfo::disallow_premature, &ConnInfo::lf_conversion, &ConnInfo::true_is_minus1,
        &ConnInfo::bytea_as_longvarbinary, &ConnInfo::use_server_side_prepare,
        &ConnInfo::use_declarefetch, &ConnInfo::execute_prepared_stmt, &ConnInfo::case_sensitive,
        &ConnInfo::rollbackLevel, &ConnInfo::ssl_mode, &ConnInfo::use_extended_protocol,
        &ConnInfo::auto_trans, &ConnInfo::release_lo_lock, &ConnInfo::UseHA,
        &ConnInfo::use_compress, &ConnInfo::compress_level, &ConnInfo::use_trans,
        &ConnInfo::enable_column_executor};
    for (auto m : unset) EXPECT_EQ(ci.*m, -1);
    const int32_t ConnInfo::*unset32[] = {
        &ConnInfo::protocol, &ConnInfo::response_timeout, &ConnInfo::use_keepalive_onoff,
        &ConnInfo::keepalive_idle, &ConnInfo::keepalive_interval, &ConnInfo::keepalive_count};
    for (auto m : unset32) EXPECT_EQ(ci.*m, -1);
    EXPECT_EQ(ci.allow_keyset, 1);
    EXPECT_EQ(ci.int8_as, -101);
    EXPECT_EQ(ci.server[0], '\0');
    EXPECT_EQ(ci.password[0], '\0');
    EXPECT_EQ(ci.port[0], '\0');
    EXPECT_EQ(ci.pServers, nullptr);
    EXPECT_EQ(ci.cServers, 0);
    EXPECT_EQ(ci.updatable_cursors, 0);
    EXPECT_EQ(ci.sslSetInConnstr, 0);
    // The defaults of the process, except the engine log file.
    EXPECT_EQ(ci.drivers.fetch_max, globals.fetch_max);
    EXPECT_EQ(ci.drivers.socket_buffersize, globals.socket_buffersize);
    EXPECT_STREQ(ci.drivers.extra_systable_prefixes, globals.extra_systable_prefixes);
    EXPECT_EQ(ci.drivers.protocol, globals.protocol);
    EXPECT_EQ(ci.drivers.log_file[0], '\0');
}

TEST(DbcDestructor, RefusesWhileExecutingAndFreesEverythingElse) {
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // The refusal has to leave the object whole, since the same pointer is filled and destroyed
    // further down.
    conn->status = CONN_EXECUTING;
    EXPECT_EQ(DBC_Destructor(conn), 0);
    EXPECT_EQ(conn->status, CONN_EXECUTING);
    conn->status = CONN_CONNECTED;
    // Texts and the server list go with the object (LeakSanitizer checks).
    conn->client_encoding = strdup("GBK");
    conn->server_encoding = strdup("UTF8");
    conn->current_schema = strdup("public");
    // The array and its two names are separate allocations, and cServers says how many names there
    // are. Releasing the array alone would leak both strings.
    conn->connInfo.pServers = static_cast<char **>(calloc(2, sizeof(char *)));
    conn->connInfo.pServers[0] = strdup("db1");
    conn->connInfo.pServers[1] = strdup("db2");
    conn->connInfo.cServers = 2;
    DBC_set_fullerror(conn, 1, "one", "HY000");
    EXPECT_EQ(DBC_Destructor(conn), 1);
    // A null connection counts as destroyed, so the answer is 1 and not the 0 of a refusal.
    EXPECT_EQ(DBC_Destructor(nullptr), 1);
}

TEST(DbcDiagnostics, SixteenRecordsAtMost) {
    DbcPtr conn(DBC_Constructor());
    // Record i gets number 100 + i and text m followed by i, so the last slot must hold 115 and
    // m15.
    for (int i = 0; i < CONN_MAX_ERRORS; i++)
        EXPECT_EQ(DBC_set_fullerror(conn.get(), 100 + i, ("m" + std::to_string(i)).c_str(), "HY000"), 0);
    // The three answers of DBC_set_fullerror are 0 for a stored record, 1 for a full stack and -1
    // for a malformed SQLSTATE. A full stack drops the new record and keeps the old ones: slot 15
    // still holds 115.
    EXPECT_EQ(DBC_set_fullerror(conn.get(), 999, "seventeenth", "HY000"), 1);
    EXPECT_EQ(conn->err_count, 16);
    EXPECT_EQ(conn->__error_number[15], 115);
    EXPECT_STREQ(conn->__error_message[15], "m15");

    DBC_clear_error(conn.get());
    EXPECT_EQ(conn->err_count, 0);
    // Clearing has to reach the slots themselves; resetting the count alone would leave old
    // messages allocated.
    for (int i = 0; i < CONN_MAX_ERRORS; i++) {
        EXPECT_EQ(conn->__error_number[i], 0);
        EXPECT_EQ(conn->__error_message[i], nullptr);
        EXPECT_STREQ(conn->sqlstate[i], "00000");
    }
}

TEST(DbcDiagnostics, MalformedSqlstateIsNotCounted) {
    DbcPtr conn(DBC_Constructor());
    struct Case {
        // Four characters, six, none and a null pointer are refused; only a state of exactly five
        // is stored.
        const char *state;
        int rc;
    } const cases[] = {{"08S0", -1}, {"08S011", -1}, {"", -1}, {nullptr, -1}, {"08S01", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state ? c.state : "NULL");
        const int before = conn->err_count;
        // The count is compared with its value before the call: the four refusals leave it at 0
        // and the last case takes it to 1.
        EXPECT_EQ(DBC_set_fullerror(conn.get(), 27, "lost", c.state), c.rc);
        EXPECT_EQ(conn->err_count, before + (c.rc == 0 ? 1 : 0));
    }
    // The slot written by the refused calls was reused, not leaked.
    EXPECT_EQ(conn->err_count, 1);
    EXPECT_STREQ(conn->sqlstate[0], "08S01");
    EXPECT_STREQ(conn->__error_message[0], "lost");
}

TEST_F(EngineEnvTest, AllocConnectPutsTheConnectionInTheTable) {
    HDBC hdbc = nullptr;
    ASSERT_EQ(MY_AllocConnect(henv, &hdbc), SQL_SUCCESS);
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    const int slot = SlotOf(conn);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(conn->henv, env);
    // The name is made from the slot number, so a connection in slot 7 is connect7. The slot is
    // looked up and not assumed, because it depends on which ones are free.
    EXPECT_EQ(std::string(conn->connInfo.connectioname), "connect" + std::to_string(slot));
    EXPECT_EQ(MY_FreeConnect(hdbc), SQL_SUCCESS);
    EXPECT_EQ(conns[slot], nullptr);
}

TEST_F(EngineEnvTest, AllocConnectArgumentErrors) {
    HDBC hdbc = nullptr;
    // A null environment has no place for a diagnostic and is answered by the return code alone. A
    // null output pointer is recorded on the environment, where record 1 is read back below.
    EXPECT_EQ(MY_AllocConnect(nullptr, &hdbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_AllocConnect(henv, nullptr), SQL_ERROR);
    int32_t number = 0;
    char *msg = nullptr, *state = nullptr;
    ASSERT_TRUE(ENV_get_error(env, &number, &msg, &state, 1));
    EXPECT_EQ(number, 45209);
    EXPECT_STREQ(msg, "The outputhandle is NULL pointer in SQLAllocConnect");
    EXPECT_STREQ(state, "HY009");
    EXPECT_EQ(MY_FreeConnect(nullptr), SQL_INVALID_HANDLE);
}

TEST_F(EngineEnvTest, FreeConnectRefusesAnExecutingConnection) {
    HDBC hdbc = nullptr;
    ASSERT_EQ(MY_AllocConnect(henv, &hdbc), SQL_SUCCESS);
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    conn->status = CONN_EXECUTING;
    EXPECT_EQ(MY_FreeConnect(hdbc), SQL_ERROR);
    // After the refusal the handle is still valid and in its slot, and the reason is on the
    // connection's own stack, not on the environment's.
    EXPECT_GE(SlotOf(conn), 0);
    ASSERT_EQ(conn->err_count, 1);
    EXPECT_EQ(conn->__error_number[0], 65000);
    EXPECT_STREQ(conn->__error_message[0], "A transaction is currently being executed");
    EXPECT_STREQ(conn->sqlstate[0], "HY000");
    // Without this the second free would be refused as well, and so would freeing the environment
    // in TearDown.
    conn->status = CONN_NOT_CONNECTED;
    EXPECT_EQ(MY_FreeConnect(hdbc), SQL_SUCCESS);
}

// A full table refuses the next connection; a freed slot is taken again with
// its name.
TEST_F(EngineEnvTest, FullTableAndSlotReuse) {
    std::vector<HDBC> made;
    HDBC hdbc = nullptr;
    while (MY_AllocConnect(henv, &hdbc) == SQL_SUCCESS) made.push_back(hdbc);
    // hdbc still held the last good handle when the failing call began, so this shows that a
    // failure overwrites the output with null.
    EXPECT_EQ(hdbc, nullptr);
    // made[5] is used below; a loop that stopped earlier would make that access go out of bounds.
    ASSERT_GE(made.size(), 6u);
    int32_t number = 0;
    char *msg = nullptr, *state = nullptr;
    // Record number 0 asks for the latest record.
    ASSERT_TRUE(ENV_get_error(env, &number, &msg, &state, 0));
    EXPECT_EQ(number, 45014);
    EXPECT_STREQ(msg, "Maximum number of connections exceeded.");
    EXPECT_STREQ(state, "HY014");

    auto *victim = static_cast<ConnectionClass *>(made[5]);
    const int slot = SlotOf(victim);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(MY_FreeConnect(victim), SQL_SUCCESS);
    // The table is full but for the slot just freed, so the new connection can land nowhere else.
    ASSERT_EQ(MY_AllocConnect(henv, &hdbc), SQL_SUCCESS);
    EXPECT_EQ(SlotOf(static_cast<ConnectionClass *>(hdbc)), slot);
    EXPECT_EQ(std::string(static_cast<ConnectionClass *>(hdbc)->connInfo.connectioname),
              "connect" + std::to_string(slot));
    // The rest go with the environment (TearDown).
}

TEST(DbcDiagnostics, ComposedMessageAndReading) {
    DbcPtr conn(DBC_Constructor());
    ASSERT_NE(conn, nullptr);
    int32_t number = -1;
    char *message = nullptr, *sqlstate = nullptr;
    // An empty stack reads as one record with an empty message.
    ASSERT_EQ(DBC_get_error(conn.get(), &number, &message, &sqlstate, 1), 1);
    EXPECT_EQ(number, 0);
    EXPECT_STREQ(message, "");
    EXPECT_STREQ(sqlstate, "00000");
    // Starts the numbering below from the first slot, whatever the reading of the empty stack left
    // behind.
    DBC_clear_error(conn.get());

    DBC_set_error(conn.get(), 7, "first");
    DBC_set_fullerror(conn.get(), 8, "second", "08001");
    ASSERT_EQ(DBC_get_error(conn.get(), &number, &message, &sqlstate, 1), 1);
    EXPECT_STREQ(message, "first");
    // Two records exist, so number 3 is past the end and the answer is 0.
    EXPECT_EQ(DBC_get_error(conn.get(), &number, &message, &sqlstate, 3), 0);
    // RecNumber 0 pops the last record.
    ASSERT_EQ(DBC_get_error(conn.get(), &number, &message, &sqlstate, 0), 1);
    EXPECT_EQ(number, 8);
    EXPECT_STREQ(sqlstate, "08001");
    // Unlike reading by number, reading with 0 removed the record it returned, so the count falls
    // from 2 to 1.
    EXPECT_EQ(conn->err_count, 1);

    DBC_clear_error(conn.get());
    // Each of the two setters adds a record of its own instead of completing a shared one: the
    // first holds M with number 0, the second has no message.
    DBC_set_errormsg(conn.get(), "M");
    DBC_set_errornumber(conn.get(), 110);
    EXPECT_EQ(conn->__error_number[0], 0);
    EXPECT_EQ(conn->__error_message[1], nullptr);
    // The composed text is a new allocation that the caller must free, even when it is empty.
    char *composed = DBC_create_errormsg(conn.get());
    EXPECT_STREQ(composed, "");  // the last record carries no message
    free(composed);

    // The socket's own text follows the last message.
    DBC_clear_error(conn.get());
    DBC_set_error(conn.get(), 1, "M");
    conn->sock = SOCK_Constructor(nullptr);
    ASSERT_NE(conn->sock, nullptr);
    SOCK_set_error(conn->sock, SOCK_ERR_CLOSED, "Connection reset by peer.");
    // The composed text is the record's message, then a semicolon and a line break, then the
    // socket's message.
    ASSERT_EQ(DBC_get_error(conn.get(), &number, &message, &sqlstate, 1), 1);
    EXPECT_STREQ(message, "M;\nConnection reset by peer.");
}

TEST(DbcStatements, SlotsGrowAndAreReused) {
    DbcPtr conn(DBC_Constructor());
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->num_stmts, 16);
    EXPECT_EQ(conn->num_descs, 16);
    // Statements are only ever compared by address here.
    std::vector<char> fake(20);
    auto stmt = [&](int i) { return reinterpret_cast<StatementClass *>(&fake[i]); };
    // The first 16 statements fill the initial slots; the seventeenth doubles the array to 32 and
    // takes index 16.
    for (int i = 0; i < 17; i++) ASSERT_EQ(DBC_add_statement(conn.get(), stmt(i)), 1);
    EXPECT_EQ(conn->num_stmts, 32);
    EXPECT_EQ(conn->stmts[16], stmt(16));
    EXPECT_EQ(DBC_remove_statement(conn.get(), stmt(3)), 1);
    // A statement no longer in the slots is reported with 0, so removing it twice does no harm.
    EXPECT_EQ(DBC_remove_statement(conn.get(), stmt(3)), 0);
    ASSERT_EQ(DBC_add_statement(conn.get(), stmt(18)), 1);
    // The search for a free slot starts at the front: the gap at index 3 is taken before the
    // unused index 17.
    EXPECT_EQ(conn->stmts[3], stmt(18));
    // The entries are addresses inside a char buffer, not statements. They must be gone before the
    // connection is destroyed, since it frees the statements it holds.
    for (int i = 0; i < conn->num_stmts; i++) conn->stmts[i] = nullptr;
}

// One thread fills a new connection's slots (the array grows four times)
// while another adds and removes a statement of its own over and over: every
// change of the slots is made under the connection's lock, so a removal never
// reads an array that the growth has just released.
TEST(DbcStatementThreads, RemovalWhileAnotherThreadGrowsTheSlots) {
    // The clash depends on timing, so it is tried many times, each on a new connection that starts
    // with the small array.
    constexpr int kRounds = 300;
    constexpr int kFilled = 64;
    // The extra element is the address of the churning thread's own statement, distinct from those
    // the main thread adds.
    std::vector<char> fake(kFilled + 1);
    auto stmt = [&](int i) { return reinterpret_cast<StatementClass *>(&fake[i]); };
    for (int round = 0; round < kRounds; round++) {
        DbcPtr conn(DBC_Constructor());
        ASSERT_NE(conn, nullptr);
        std::atomic<bool> filled{false};
        std::atomic<int> churned{0};
        std::thread churn([&] {
            while (!filled.load()) {
                // Counted before the first call, so that the main thread's wait ends even if that
                // call fails and this thread returns.
                churned++;
                if (DBC_add_statement(conn.get(), stmt(kFilled)) != 1 ||
                    DBC_remove_statement(conn.get(), stmt(kFilled)) != 1) {
                    ADD_FAILURE() << "the churning statement lost its slot";
                    return;
                }
            }
        });
        while (churned.load() == 0) std::this_thread::yield();
        // Filling starts only after the other thread is known to be running; otherwise the array
        // could be fully grown before the first removal.
        for (int i = 0; i < kFilled; i++) EXPECT_EQ(DBC_add_statement(conn.get(), stmt(i)), 1);
        filled = true;
        // From here on one thread is left, so the slots can be read without the lock.
        churn.join();
        EXPECT_GE(conn->num_stmts, kFilled);
        int held = 0;
        // Entries are counted and not checked by index: the churning statement may have held a low
        // slot for a moment and shifted the others.
        for (int i = 0; i < conn->num_stmts; i++) held += conn->stmts[i] != nullptr;
        EXPECT_EQ(held, kFilled);
        // Takes the made-up addresses out before the deleter runs, and shows that none was lost
        // while the array grew.
        for (int i = 0; i < kFilled; i++) EXPECT_EQ(DBC_remove_statement(conn.get(), stmt(i)), 1);
    }
}

// Reads the slots without taking the lock, so it suits only tests in which no other thread changes
// them.
static bool InSlots(const ConnectionClass *conn, const StatementClass *stmt) {
    for (int i = 0; conn->stmts && i < conn->num_stmts; i++)
        if (conn->stmts[i] == stmt) return true;
    return false;
}

// A statement moved to another connection is in that connection's slots
// only, points to it, and has no plan left: the connection it left frees
// nothing of it, the one it is on frees it (once: the sanitizer build tells
// a double free). An executing statement is not moved.
TEST(DbcMoveStatement, TheStatementChangesSlotsWithItsConnection) {
    DbcPtr a(DBC_Constructor()), b(DBC_Constructor());
    ASSERT_TRUE(a && b);
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(a.get(), &h), SQL_SUCCESS);
    auto *stmt = static_cast<StatementClass *>(h);
    // The connection asked for and the one expected afterwards are separate fields, because they
    // differ when the move is refused.
    struct Step {
        const char *what;
        ConnectionClass *to;
        STMT_Status status;
        bool moved;
        ConnectionClass *on;
        bool planGone;
    };
    // The steps build on one another, each starting where the last one ended. A move to the
    // connection the statement is already on succeeds but keeps the plan, as nothing changes; the
    // refused move keeps it too.
    const Step steps[] = {
        {"a to b", b.get(), STMT_FINISHED, true, b.get(), true},
        {"b to b", b.get(), STMT_READY, true, b.get(), false},
        {"b to a while executing", a.get(), STMT_EXECUTING, false, b.get(), false},
        {"b to a", a.get(), STMT_READY, true, a.get(), true},
        {"a to b again", b.get(), STMT_READY, true, b.get(), true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        stmt->status = s.status;
        // Marks the statement as prepared before each step, so that a 0 afterwards can only come
        // from the move.
        stmt->prepared = 1;
        EXPECT_EQ(DBC_move_statement(stmt, s.to), s.moved);
        EXPECT_EQ(stmt->hdbc, s.on);
        ConnectionClass *off = s.on == a.get() ? b.get() : a.get();
        EXPECT_TRUE(InSlots(s.on, stmt));
        EXPECT_FALSE(InSlots(off, stmt));
        EXPECT_EQ(stmt->prepared, s.planGone ? 0 : 1);
        // The status of the executing step must not reach the next step or the clean-up of the
        // connection that holds the statement.
        stmt->status = STMT_READY;
    }
    // The flag was set by hand with no plan behind it. After a failed expectation it could still
    // be 1 when the connection frees the statement.
    stmt->prepared = 0;
}

TEST(DbcDisconnect, RefusedWhileExecuting) {
    DbcPtr conn(DBC_Constructor());
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(MY_Disconnect(nullptr), SQL_INVALID_HANDLE);
    conn->status = CONN_EXECUTING;
    EXPECT_EQ(MY_Disconnect(conn.get()), SQL_ERROR);
    EXPECT_EQ(conn->__error_number[0], 65000);
    EXPECT_STREQ(conn->__error_message[0], "A transaction is currently being executed");
    // A connection that never reached a server may be disconnected with success, and the deleter
    // needs a status other than executing.
    conn->status = CONN_NOT_CONNECTED;
    EXPECT_EQ(MY_Disconnect(conn.get()), SQL_SUCCESS);
}

TEST(DbcConnectionCopy, CarriesTheSessionSettings) {
    DbcPtr src(DBC_Constructor()), dst(DBC_Constructor());
    ASSERT_TRUE(src && dst);
    // The three keep-alive values differ, so a copy that mixed up the fields would show.
    src->connInfo.keepalive_idle = 11;
    src->connInfo.keepalive_interval = 12;
    src->connInfo.keepalive_count = 13;
    src->connInfo.use_keepalive_onoff = 1;
    src->connInfo.response_timeout = 5;
    strcpy(src->connInfo.appname, "app");
    src->client_encoding = strdup("GBK");
    // The destination comes first, as with memcpy.
    EXPECT_EQ(MY_ConnectionCopy(dst.get(), src.get()), SQL_SUCCESS);
    EXPECT_EQ(dst->connInfo.keepalive_idle, 11);
    EXPECT_EQ(dst->connInfo.keepalive_interval, 12);
    EXPECT_EQ(dst->connInfo.keepalive_count, 13);
    EXPECT_EQ(dst->connInfo.use_keepalive_onoff, 1);
    EXPECT_EQ(dst->connInfo.response_timeout, 5);
    EXPECT_STREQ(dst->connInfo.appname, "app");
    ASSERT_NE(dst->client_encoding, nullptr);
    EXPECT_STREQ(dst->client_encoding, "GBK");
    // The text must be a copy of its own: with a shared pointer, the two destructors would free
    // the same memory.
    EXPECT_NE(dst->client_encoding, src->client_encoding);
}
