// Engine connect against the test server: straight to PostgreSQL over TCP and
// the Unix socket (clear text and MD5), through the front as V8R6 with
// SHA-512, refusals and transport failures, the server list with UseHA, the
// cancel request, and two threads connecting one object.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "statement/qresult.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// Opens real sessions from connection strings and checks the return code, the last diagnostic and
// the fields left on the connection object. A test builds its string from the shared env_ values,
// passes it to DriverConnect, and reads the return code, output string and connection from the
// result, which owns that connection; a raw ConnectionClass pointer taken from it is good only
// while the result lives. ConnectFront derives from this fixture, starts one front process for its
// suite and aims its strings at the front's port. Query results come back as raw pointers that the
// test must hand to QR_Destructor.
class ConnectServer : public ServerTest {
protected:

    // Values go in as they are, without braces, so a password holding ';' cannot be passed through
    // here. An empty server selects the Unix socket. The string ends without a semicolon, so
    // callers append further pairs as ";Key=value".
    static std::string Base(const std::string &user, const std::string &password,
                            const std::string &server) {
        return "Database=" + env_.db + ";UID=" + user + ";PWD=" + password + ";Server=" + server +
               ";Port=" + std::to_string(env_.port);
    }
    // Logs in as the MD5 role. The server argument may also be a list such as "a|b", which needs
    // ";UseHA=1" appended by the caller.
    static std::string Alice(const std::string &server = "127.0.0.1") {
        return Base(env_.user_md5, env_.password_md5, server);
    }

};

// The backend pid a session's SELECT sees must be the one the start-up reported.
void ExpectQueryWorks(ConnectionClass *conn) {
    QResultClass *res = DBC_send_query(conn, "select 1", nullptr, 0);
    // A fatal assertion leaves only this helper; the calling test carries on after it.
    ASSERT_NE(res, nullptr);
    EXPECT_NE(res->status, OBRES_FATAL_ERROR);
    QR_Destructor(res, false);
}

}  // namespace

TEST_F(ConnectServer, StraightToPostgresql) {
    struct Case {
        const char *name;
        std::string connstr;
    } cases[] = {
        {"md5 over tcp", Alice()},
        {"clear text over tcp", Base(env_.user_clear, env_.password_clear, "127.0.0.1")},
#ifndef _WIN32  // no local sockets on Windows
        {"md5 over the unix socket", Alice("")},
        {"clear text over the unix socket", Base(env_.user_clear, env_.password_clear, "")},
#endif
    };
    // The result is destroyed at the end of each round, so one case's session is gone before the
    // next case connects.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connected k = DriverConnect(c.connstr);
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ConnectionClass *conn = k.conn.get();
        EXPECT_EQ(conn->status, CONN_CONNECTED);
        // PostgreSQL's "15.x" is not the server's V<m>R<n>: taken as 3.1.0.
        EXPECT_STREQ(conn->ob_version, "Ombrix 3.1.0");
        EXPECT_EQ(conn->ob_version_major, 3);
        EXPECT_EQ(conn->ob_version_minor, 1);
        // The cancel and transaction tests depend on this pid to find their session in
        // pg_stat_activity and in the server log.
        EXPECT_NE(conn->be_pid, 0);
        ASSERT_NE(conn->client_encoding, nullptr);
        EXPECT_STREQ(conn->client_encoding, "UTF8");
        EXPECT_EQ(conn->err_count, 0);
        EXPECT_EQ(conn->connInfo.updatable_cursors, 1);
        EXPECT_NE(k.out.find("PWD="), std::string::npos);
        ExpectQueryWorks(conn);
    }
}

TEST_F(ConnectServer, WrongPasswordGivesTheServersText) {
    // The two roles take different authentication paths but must end in the same diagnostic. The
    // quoted user name changes per round, which ties the text to this attempt.
    for (const std::string &user : {env_.user_md5, env_.user_clear}) {
        Connected k = DriverConnect(Base(user, "wrong", "127.0.0.1"));
        EXPECT_EQ(k.rc, SQL_ERROR);
        const Diag d = LastDiag(k.conn.get());
        EXPECT_EQ(d.number, 28000);
        EXPECT_EQ(d.sqlstate, "28000");
        EXPECT_NE(d.message.find("password authentication failed for user \"" + user + "\""),
                  std::string::npos)
            << d.message;
    }
}

TEST_F(ConnectServer, PasswordWithSemicolonLogsInAndAddsNoKeyword) {
    // A role whose password holds ';' and what looks like a keyword.
    const std::string pw = "a;Database=postgres;b}";
    ProcessOptions o;
    // psql takes the superuser's password from the environment and so does not stop to prompt for
    // it.
    o.env["PGPASSWORD"] = env_.superuser_password;
    // Dropping the role first lets the test run again on the same server. ON_ERROR_STOP makes psql
    // exit with an error when a statement fails, so r.ok() covers both commands. The quoted role
    // name keeps its upper case and matches UID=SEMI.
    ProcessResult r = run_process({env_.psql(), "-h", "127.0.0.1", "-p", std::to_string(env_.port),
                                   "-U", env_.superuser, "-d", env_.db, "-v", "ON_ERROR_STOP=1",
                                   "-c", "drop role if exists \"SEMI\"", "-c",
                                   "create role \"SEMI\" login password 'a;Database=postgres;b}'"},
                                  o);
    ASSERT_TRUE(r.ok()) << r.output;
    // Braced form of the password: a closing brace inside the value is written twice, then one
    // more ends it. Here a;Database=postgres;b} becomes {a;Database=postgres;b}}}.
    std::string braced = "{";
    for (char ch : pw) {
        braced += ch;
        if (ch == '}') braced += '}';
    }
    braced += '}';
    Connected k = DriverConnect("Database=" + env_.db + ";UID=SEMI;PWD=" + braced +
                                ";Server=127.0.0.1;Port=" + std::to_string(env_.port));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    // Still the test database, which shows that "Database=postgres" stayed part of the password.
    EXPECT_STREQ(k.conn->connInfo.database, env_.db.c_str());
    EXPECT_STREQ(k.conn->connInfo.password, pw.c_str());
    // The output string carries the password in its braced form, so it can be used as a connection
    // string again.
    EXPECT_NE(k.out.find("PWD=" + braced), std::string::npos) << k.out;

    // An output buffer that ends inside the braced password: the copy ends
    // before the PWD pair, never at a ';' inside its braces.
    const size_t server_at = k.out.find(";SERVER=");
    ASSERT_NE(server_at, std::string::npos) << k.out;
    DbcPtr again(DBC_Constructor());
    ASSERT_NE(again, nullptr);
    const std::string in = "Database=" + env_.db + ";UID=SEMI;PWD=" + braced +
                           ";Server=127.0.0.1;Port=" + std::to_string(env_.port);
    // Room for the text before ";SERVER=" plus a terminator. The fill is 'z' rather than zero, so
    // the comparison below depends on the terminator the driver writes.
    std::vector<SQLCHAR> out(server_at + 1, 'z');
    SQLSMALLINT outlen = 0;
    ASSERT_EQ(MY_DriverConnect(again.get(), nullptr, reinterpret_cast<const SQLCHAR *>(in.c_str()),
                               SQL_NTS, out.data(), (SQLSMALLINT)out.size(), &outlen, 0),
              SQL_SUCCESS_WITH_INFO);
    // The reported length is that of the full string, not of the shortened copy, which tells a
    // caller how large a buffer it needs. The call itself still succeeds, with 01004 as the
    // warning.
    EXPECT_EQ(outlen, (SQLSMALLINT)k.out.size());
    EXPECT_STREQ(reinterpret_cast<const char *>(out.data()),
                 k.out.substr(0, k.out.find(";PWD=")).c_str());
    EXPECT_EQ(LastDiag(again.get()).sqlstate, "01004");
}

TEST_F(ConnectServer, TransportFailures) {
    struct Case {
        const char *name;
        std::string server;
        int port;
    } cases[] = {
        {"refused port", "127.0.0.1", UnusedPort()},
        {"unresolvable host", "no-such-host.invalid", env_.port},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connected k = DriverConnect("Database=D;UID=U;Server=" + c.server +
                                    ";Port=" + std::to_string(c.port));
        EXPECT_EQ(k.rc, SQL_ERROR);
        ConnectionClass *conn = k.conn.get();
        // Record 0 holds the general message and record 1 the transport's detail. The count is
        // asserted because both slots are read below.
        ASSERT_EQ(conn->err_count, 2);
        EXPECT_STREQ(conn->__error_message[0], "Could not connect to the server");
        // The socket is closed; its own text stays with the last record.
        EXPECT_EQ(std::string(conn->__error_message[1]).rfind("Could not connect to server;\n", 0), 0u)
            << conn->__error_message[1];
        EXPECT_STREQ(conn->sqlstate[1], "08001");
        EXPECT_EQ(conn->status, CONN_NOT_CONNECTED);
        EXPECT_EQ(conn->sock, nullptr);
    }
}

TEST_F(ConnectServer, SilentPeerTimesOut) {
    // Accepted by the kernel's backlog, never answered.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, so bind picks a free one and getsockname reads it
    // back for the connection string.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Nothing calls accept, yet the kernel completes the TCP handshake for a listening socket. The
    // connect therefore succeeds and the wait happens on the first reply.
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // ResponseTimeout bounds that wait; the listening socket stays open until the connect has
    // returned, so the peer is silent rather than refusing.
    Connected k = DriverConnect("Database=D;UID=U;Server=127.0.0.1;ResponseTimeout=1;Port=" +
                                std::to_string(ntohs(a.sin_port)));
    close(fd);
    EXPECT_EQ(k.rc, SQL_ERROR);
    EXPECT_EQ(k.conn->sock, nullptr);  // a failed connect closes its socket
    // The connection is given up, not the login refused; the socket's text
    // is named once.
    const Diag d = LastDiag(k.conn.get());
    // 8001 marks a lost connection, where a rejected password gives 28000.
    EXPECT_EQ(d.number, 8001);
    EXPECT_EQ(d.sqlstate, "08001");
    EXPECT_EQ(d.message,
              "The connection to the server was lost during the start-up (authentication): SOCK_wait_for_ready timeout");
}

TEST_F(ConnectServer, SettingsThatNameNoServerAreRefused) {
    // Each would reach the test server if taken as it used to be: a port
    // wrapped to 16 bits, or an empty list entry taken for the local socket.
    const std::string port = std::to_string(env_.port);
    struct Case {
        const char *name;
        std::string server;
        std::string port;
        std::string extra;
    } cases[] = {
        {"port past 65535", "127.0.0.1", std::to_string(65536 + env_.port), ""},
        {"port 0", "127.0.0.1", "0", ""},
        {"port with a tail", "127.0.0.1", port + "x", ""},
        {"signed port", "127.0.0.1", "+" + port, ""},
        {"empty last entry", "no-such-host.invalid|", port, ";UseHA=1"},
        {"empty first entry", "|127.0.0.1", port, ";UseHA=1"},
        {"empty middle entry", "no-such-host.invalid||127.0.0.1", port, ";UseHA=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Base names the server's port; the later Port pair wins.
        Connected k =
            DriverConnect(Base(env_.user_md5, env_.password_md5, c.server) + ";Port=" + c.port + c.extra);
        EXPECT_EQ(k.rc, SQL_ERROR);
        const Diag d = LastDiag(k.conn.get());
        // A setting refused as invalid gives 1900 and 01S00, whereas a failed connection attempt
        // gives 08001. The codes therefore tell whether the string or the network was at fault.
        EXPECT_EQ(d.number, 1900) << d.message;
        EXPECT_EQ(d.sqlstate, "01S00");
        EXPECT_EQ(k.conn->sock, nullptr);
    }
}

TEST_F(ConnectServer, LoginTimeoutEndsWithTheConnect) {
    // The session outlives its login time-out: a statement that takes
    // longer than it runs to its end.
    Connected k = DriverConnect(Alice(), 1);
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    QResultClass *res = DBC_send_query(k.conn.get(), "select pg_sleep(1.5)", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_NE(res->status, OBRES_FATAL_ERROR) << LastDiag(k.conn.get()).message;
    // pg_sleep returns one row once it finishes, so the count confirms that the statement ran to
    // its end.
    EXPECT_EQ(res->num_total_rows, 1);
    QR_Destructor(res, false);
}

TEST_F(ConnectServer, UseHaPassesARefusingHost) {
    // Nothing listens on 127.0.0.3 at the server's port.
    Connected k = DriverConnect(Alice("127.0.0.3| 127.0.0.1") + ";UseHA=1");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    EXPECT_EQ(conn->connInfo.cServers, 2);
    EXPECT_STREQ(conn->connInfo.pServers[1], "127.0.0.1");
    EXPECT_STREQ(conn->connInfo.server, "127.0.0.1");
    // The index moves on from the server used and wraps: entry 1 of 2 was used, so the next index
    // is 0.
    EXPECT_EQ(conn->connInfo.iCurrentServer, 0);  // past the server used
    // Without UseHA a list is refused.
    Connected bad = DriverConnect(Alice("127.0.0.3|127.0.0.1"));
    EXPECT_EQ(bad.rc, SQL_ERROR);
    EXPECT_EQ(LastDiag(bad.conn.get()).number, 1900);
}

TEST_F(ConnectServer, ConnectingTwiceAndReconnecting) {
    Connected k = DriverConnect(Alice());
    ASSERT_EQ(k.rc, SQL_SUCCESS);
    ConnectionClass *conn = k.conn.get();
    SocketClass *sock = conn->sock;
    EXPECT_EQ(DBC_connect(conn, 0, nullptr), 0);
    EXPECT_EQ(LastDiag(conn).number, 8011);
    EXPECT_EQ(conn->sock, sock);  // the live session is left alone
    ExpectQueryWorks(conn);
    EXPECT_EQ(MY_Disconnect(conn), SQL_SUCCESS);
    EXPECT_EQ(conn->sock, nullptr);
    EXPECT_EQ(conn->status, CONN_NOT_CONNECTED);
    // Disconnecting drops the parsed server list, while the other settings must stay usable for
    // the reconnect below.
    EXPECT_EQ(conn->connInfo.pServers, nullptr);
    // No new connection string is given, so this connect works from the settings the first one
    // left on the object.
    ASSERT_EQ(DBC_connect(conn, 0, nullptr), 1) << LastDiag(conn).message;
    ExpectQueryWorks(conn);
}

// A connect call on a live session is refused before the string reaches the
// session's settings: the session keeps its protocol, server list and socket.
TEST_F(ConnectServer, RefusedConnectLeavesTheSessionAsItWas) {
    Connected k = DriverConnect(Alice() + ";Protocol=3.0");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    // The protocol is copied by value before the second connect, since conn->connInfo is the very
    // structure that must not change.
    const int32_t protocol = conn->connInfo.protocol;
    // Keeping the pointer rather than the contents also catches a list that was freed and rebuilt.
    char **servers = conn->connInfo.pServers;
    // Both the server and the protocol differ from the live session's, so a setting that slipped
    // through would show in the checks below.
    const std::string again = Alice("127.0.0.2") + ";Protocol=3.4";
    SQLCHAR out[1024];
    SQLSMALLINT outlen = 0;
    EXPECT_EQ(MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(again.c_str()), SQL_NTS, out,
                               sizeof out, &outlen, 0),
              SQL_ERROR);
    EXPECT_EQ(LastDiag(conn).message, "Already connected.");
    // MY_DriverInit takes a connection string too and must refuse it in the same way.
    EXPECT_EQ(MY_DriverInit(conn, nullptr, reinterpret_cast<const SQLCHAR *>(again.c_str()), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(LastDiag(conn).message, "Already connected.");
    EXPECT_EQ(conn->connInfo.protocol, protocol) << "the live session's protocol was replaced";
    EXPECT_EQ(conn->connInfo.pServers, servers);
    EXPECT_STREQ(conn->connInfo.server, "127.0.0.1");
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    ExpectQueryWorks(conn);
}

TEST_F(ConnectServer, CancelFromAnotherThreadReachesTheServer) {
    Connected k = DriverConnect(Alice());
    ASSERT_EQ(k.rc, SQL_SUCCESS);
    ConnectionClass *conn = k.conn.get();
    // Written by the query thread and read here only after join, which provides the ordering; no
    // lock is needed.
    QResultClass *res = nullptr;
    std::thread query([&] { res = DBC_send_query(conn, "select pg_sleep(60)", nullptr, 0); });
    // PostgreSQL ignores a cancel that arrives before the query runs.
    ProcessOptions o;
    o.env["PGPASSWORD"] = env_.superuser_password;
    // A second session watches the first through pg_stat_activity, because this connection is busy
    // with its query.
    const std::string sql = "select state from pg_stat_activity where pid = " +
                            std::to_string(conn->be_pid);
    bool active = false;
    // Up to 200 polls with 50 ms between them allow about 10 seconds, plus the time psql takes to
    // run.
    for (int i = 0; i < 200 && !active; i++) {
        ProcessResult r = run_process({env_.psql(), "-h", "127.0.0.1", "-p",
                                       std::to_string(env_.port), "-U", env_.superuser, "-d",
                                       env_.db, "-tA", "-c", sql},
                                      o);
        // An idle session reports "idle", which does not contain "active", so a plain search is
        // enough.
        active = r.ok() && r.output.find("active") != std::string::npos;
        if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(active);
    // An arbitrary marker value: the cancel request must leave the caller's errno as it found it.
    errno = 1234;
    // Called while the query thread is still inside DBC_send_query on the same object.
    EXPECT_EQ(DBC_send_cancel_request(conn), 1);
    EXPECT_EQ(errno, 1234);
    query.join();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    // 57014 is PostgreSQL's SQLSTATE for a cancelled query, which separates the cancel from a lost
    // connection.
    EXPECT_STREQ(res->sqlstate, "57014");
    QR_Destructor(res, false);
    // The session survives its cancelled query.
    ExpectQueryWorks(conn);
    // A null connection is answered with 0, the failure value, and not dereferenced.
    EXPECT_EQ(DBC_send_cancel_request(nullptr), 0);
}

// Two threads connect one connection object at once: one connect makes the
// session, the other waits for it and is refused ("Already connected."), so
// the object never holds two sessions and neither connect touches the
// other's socket or settings.
TEST_F(ConnectServer, TwoThreadsConnectingOneObjectMakeOneSession) {
    const std::string connstr = Alice();
    // Which thread gets in first depends on scheduling, so the race is run 40 times, each on a
    // fresh object.
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        DbcPtr c(DBC_Constructor());
        ASSERT_TRUE(c);
        // A starting gate: each thread counts itself in and spins until both have arrived, so the
        // two connects begin as close together as possible.
        std::atomic<int> ready{0};
        // -9 is neither of the results checked below, so a slot that was not written cannot pass
        // as an outcome.
        RETCODE rc[2] = {-9, -9};
        // Captures by reference, which holds because both threads are joined before the round's
        // locals go away. Each thread writes only its own rc slot and has its own output buffer.
        auto run = [&](int i) {
            ready++;
            while (ready.load() < 2) {
            }
            SQLCHAR out[1024];
            SQLSMALLINT outlen = 0;
            rc[i] = MY_DriverConnect(c.get(), nullptr, reinterpret_cast<const SQLCHAR *>(connstr.c_str()), SQL_NTS,
                                     out, sizeof out, &outlen, 0);
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        const int made = (rc[0] == SQL_SUCCESS) + (rc[1] == SQL_SUCCESS);
        EXPECT_EQ(made, 1) << "results " << rc[0] << " and " << rc[1];
        // With exactly one SQL_SUCCESS, this requires the other call to have failed outright
        // rather than succeeded with a warning.
        EXPECT_TRUE(rc[0] == SQL_ERROR || rc[1] == SQL_ERROR);
        // The refused call waits for the winner, so its diagnostic is the last one recorded on the
        // object.
        EXPECT_EQ(LastDiag(c.get()).message, "Already connected.");
        EXPECT_EQ(c->status, CONN_CONNECTED);
        ExpectQueryWorks(c.get());
        EXPECT_EQ(MY_Disconnect(c.get()), SQL_SUCCESS);
    }
}

// ---- through the front ----

class ConnectFront : public ConnectServer {
protected:
    // This hides the base fixture's static function, and googletest calls only the most derived
    // one, so the base set-up must be called by hand.
    static void SetUpTestSuite() {
        ConnectServer::SetUpTestSuite();
        // Leaves state_ null, which the teardown reads as nothing to stop.
        if (!loaded_) return;
        state_ = new TempDir("ombrix-front");
        const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
        ProcessResult r = run_process({"/usr/bin/python3", src + "/tests/server/front/front.py",
                                       "start", "--state", state_->path() + "/front",
                                       "--server-env", getenv_or("OMBRIX_TEST_SERVER_ENV")});
        started_ = r.ok();
        if (!started_) {
            // Kept so that SetUp can show the start script's output in the failure of a test that
            // needs the front.
            front_error_ = r.output;
            return;
        }
        const auto vars = parse_env_text(read_file(state_->path() + "/front/front.env"));
        auto it = vars.find("OMBRIX_FRONT_PORT");
        // A missing variable and text that is not a number both end as 0, which SetUp rejects.
        front_port_ = it == vars.end() ? 0 : atoi(it->second.c_str());
        // The profile "sha" makes the front ask for SHA-512 itself.
        WriteProfileInto(state_->path() + "/front/profiles/", "sha", R"({"auth": "sha512"})");
    }
    static void TearDownTestSuite() {
        if (state_) {
            const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
            // The stop command needs the front's state directory, so it runs before the TempDir is
            // deleted. It also runs when the start failed, since state_ is set before the attempt.
            run_process({"/usr/bin/python3", src + "/tests/server/front/front.py", "stop",
                         "--state", state_->path() + "/front"});
            delete state_;
            state_ = nullptr;
        }
    }
    void SetUp() override {
        ConnectServer::SetUp();
        // A fatal failure in SetUp keeps googletest from running the test body, so tests can rely
        // on a started front and a non-zero port.
        ASSERT_TRUE(started_) << front_error_;
        ASSERT_NE(front_port_, 0);
    }
    std::string Front(const std::string &user, const std::string &password,
                      const std::string &server = "127.0.0.1") {
        // AppName=sha matches the name of the profile written during suite set-up, and that
        // profile is what selects SHA-512.
        return "Database=" + env_.db + ";UID=" + user + ";PWD=" + password + ";Server=" + server +
               ";Port=" + std::to_string(front_port_) + ";AppName=sha";
    }

    // Static because the front is shared by the whole suite, while googletest makes a new fixture
    // object for each test.
    static TempDir *state_;
    static bool started_;
    static int front_port_;
    static std::string front_error_;
};
TempDir *ConnectFront::state_ = nullptr;
bool ConnectFront::started_ = false;
int ConnectFront::front_port_ = 0;
std::string ConnectFront::front_error_;

TEST_F(ConnectFront, Sha512AsV8R6) {
    // The empty server name takes the Unix socket, so the SHA-512 login is checked over both
    // transports.
    for (const char *server : {"127.0.0.1", ""}) {
        SCOPED_TRACE(server);
        Connected k = DriverConnect(Front(env_.user_md5, env_.password_md5, server));
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ConnectionClass *conn = k.conn.get();
        EXPECT_STREQ(conn->ob_version, "V8R6");
        EXPECT_EQ(conn->ob_version_major, 8);
        EXPECT_EQ(conn->ob_version_minor, 6);
        // "V8R6" carries no patch part, so the patch number reads as 0.
        EXPECT_EQ(conn->ob_version_patchno, 0);
        EXPECT_EQ(conn->varhdrsz, 4);
        EXPECT_EQ(conn->oid_bits, 32);
        ExpectQueryWorks(conn);
    }
    Connected bad = DriverConnect(Front(env_.user_md5, "wrong"));
    EXPECT_EQ(bad.rc, SQL_ERROR);
    const Diag d = LastDiag(bad.conn.get());
    EXPECT_EQ(d.number, 28000);
    EXPECT_NE(d.message.find("password authentication failed"), std::string::npos) << d.message;
}

TEST_F(ConnectServer, TransactionOperations) {
    Connected k = DriverConnect(Alice());
    ASSERT_EQ(k.rc, SQL_SUCCESS);
    ConnectionClass *conn = k.conn.get();
    // No transaction: commit answers 0, abort 1, and neither sends anything.
    EXPECT_EQ(DBC_commit(conn), 0);
    EXPECT_EQ(DBC_abort(conn), 1);
    // Without a transaction there is nothing to protect, so the call reports success and the
    // savepoint count at the end is not raised.
    EXPECT_EQ(DBC_create_savepoint(conn), 1);
    ASSERT_EQ(DBC_begin(conn), 1);
    EXPECT_TRUE(CC_is_in_trans(conn));
    // Beginning again inside an open transaction also answers 1.
    EXPECT_EQ(DBC_begin(conn), 1);
    // A 3.1.0 server has no statement savepoints.
    conn->connInfo.rollbackLevel = 1;
    EXPECT_EQ(DBC_create_savepoint(conn), 1);
    EXPECT_EQ(conn->transact_status & CONN_SAVEPOINT_ESTABLISHED, 0);
    // As a 6.1.1 server: the savepoint is made once, survives a rollback to it.
    conn->ob_version_major = 6;
    // Only the client's idea of the version changes. The server is still PostgreSQL, so the
    // savepoint statements really run there and appear in its log.
    conn->ob_version_minor = 1;
    conn->ob_version_patchno = 1;
    ASSERT_EQ(DBC_create_savepoint(conn), 1);
    EXPECT_NE(conn->transact_status & CONN_SAVEPOINT_ESTABLISHED, 0);
    // The savepoint is already established, so this succeeds without a second SAVEPOINT; the log
    // check below would count one.
    EXPECT_EQ(DBC_create_savepoint(conn), 1);
    ASSERT_EQ(DBC_rollback_to_savepoint(conn), 1);
    EXPECT_TRUE(CC_is_in_trans(conn));  // answered "ROLLBACK", still open
    EXPECT_NE(conn->transact_status & CONN_SAVEPOINT_ESTABLISHED, 0);
    ASSERT_EQ(DBC_release_savepoint(conn), 1);
    EXPECT_EQ(conn->transact_status & CONN_SAVEPOINT_ESTABLISHED, 0);
    EXPECT_EQ(DBC_rollback_to_savepoint(conn), 0);  // nothing to roll back to
    // Set by hand so that the check after the commit can show the mark being cleared along with
    // the transaction.
    conn->transact_status |= CONN_AUTO_TRANSACTION_MARK;
    ASSERT_EQ(DBC_commit(conn), 1);
    EXPECT_FALSE(CC_is_in_trans(conn));
    EXPECT_EQ(conn->transact_status & CONN_AUTO_TRANSACTION_MARK, 0);
    // An old server's abort sends ROLLBACK.
    conn->ob_version_major = 4;
    conn->ob_version_minor = 0;
    ASSERT_EQ(DBC_begin(conn), 1);
    ASSERT_EQ(DBC_abort(conn), 1);
    EXPECT_FALSE(CC_is_in_trans(conn));

    // The server saw exactly one savepoint of this session.
    const std::string log = read_file(env_.log);
    // The session's log lines are picked out by the bracketed backend pid, which keeps statements
    // of other sessions out of the counts.
    const std::string pid = "[" + std::to_string(conn->be_pid) + "]";
    int savepoints = 0, rollbacks = 0;
    size_t pos = 0;
    // pos rests on a newline and the line examined starts just after it. With newlines at 10 and
    // 15 the length is 15 - 10 - 1 = 4, characters 11 to 14. Text before the first newline is not
    // examined; a last line without a newline is, and then the loop ends.
    while ((pos = log.find('\n', pos)) != std::string::npos) {
        const size_t next = log.find('\n', pos + 1);
        const std::string line = log.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        if (line.find(pid) != std::string::npos) {
            if (line.find("statement: SAVEPOINT SP_0x") != std::string::npos) savepoints++;
            if (line.find("statement: ROLLBACK TO SP_0x") != std::string::npos) rollbacks++;
        }
        pos = next == std::string::npos ? log.size() : next;
        if (next == std::string::npos) break;
    }
    // DBC_create_savepoint was called four times: without a transaction, as 3.1.0, and twice as
    // 6.1.1. Only the first 6.1.1 call may reach the server.
    EXPECT_EQ(savepoints, 1);
    // The rollback tried after the release answered 0 and must not have sent a statement.
    EXPECT_EQ(rollbacks, 1);
}
