// The start-up against the scripted peer, for what no real server shows:
// authentication codes the library refuses, the exact bytes of the start-up
// and password messages, "starting up" retries and the other server states,
// the 08K99 downgrade and its limits, protocol 2.0, the SSLRequest answers,
// malformed and truncated messages, the cancel request's bytes, the login
// time-out, and what a failed connect or a reconnect leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/socket.h"
#include "statement/qresult.h"
#include "peer_run.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// The messages that follow a successful authentication up to the end of the
// post-connect sequence; the peer then waits for the client to close.
std::string LoginTail(const char *params = R"({"server_version": "V8R6"})", bool v61 = false) {
    // The result is an open list of steps: callers put their own in front and close the bracket.
    // The key pair 4242 and 77 is what tests compare with be_pid, be_key and the cancel request.
    return LoginUntilEncoding(std::string(R"({"parameters": )") + params + R"(}, {"key": [4242, 77]})") +
           EncodingAndAfter(v61) + R"({"wait_close": true})";
}


// Each connection is a bracketed list of steps, and several are joined by commas. A test gives
// just as many as it expects the library to open, so the script also states the number of
// attempts.
std::string Script(const std::string &connections, const std::string &extra = "") {
    return R"({"timeout": 25, )" + extra + R"("connections": [)" + connections + "]}";
}

class ConnectPeer : public ::testing::Test {
protected:
    // Pins the client encoding, whatever the environment of the run, because start-up messages and
    // the SET after the logon are compared with it.
    void SetUp() override { setenv("OMBRIX_CLIENTENCODING", "UTF8", 1); }

    // Connects to the peer with the settings given, then closes the connection.
    Diag Run(Peer &peer, const std::string &settings, RETCODE *rc, ConnInfo *ci_out = nullptr) {
        // A non-fatal check, as this function returns a value.
        EXPECT_NE(peer.port(), 0);
        Connected k = DriverConnect("Server=127.0.0.1;Port=" + std::to_string(peer.port()) + ";" +
                                    settings);
        *rc = k.rc;
        // The settings and the diagnostic are copied out before the reset destroys the connection.
        // The reset closes the socket, which is what a script ending in wait_close waits for.
        if (ci_out) *ci_out = k.conn->connInfo;
        Diag d = LastDiag(k.conn.get());
        k.conn.reset();
        return d;
    }
};

}  // namespace

// The script answers the start-up and then waits, so the library has to close the connection
// itself. The four older methods are refused by name; the last three rows share one general text.
TEST_F(ConnectPeer, RefusedAuthenticationCodes) {
    struct Case {
        const char *auth;
        const char *message;
    } cases[] = {
        {"kerberos4", "Kerberos 4 authentication not supported"},
        {"kerberos5", "Kerberos 5 authentication not supported"},
        {"crypt", "Password crypt authentication not supported"},
        {"scm", "Unix socket credential authentication not supported"},
        {"gss", "Unknown authentication type"},
        {"sasl", "Unknown authentication type"},
        {"12", "Unknown authentication type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.auth);
        // Named codes go into the script as JSON strings, while 12 goes in bare as a number.
        const std::string auth =
            std::string(c.auth) == "12" ? "12" : std::string("\"") + c.auth + "\"";
        Peer peer(Script(R"([{"expect": "startup"}, {"send": {"auth": )" + auth +
                         R"(}}, {"wait_close": true}])"));
        RETCODE rc;
        const Diag d = Run(peer, "Database=d;UID=u;PWD=p", &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(d.number, 28001);
        EXPECT_EQ(d.sqlstate, "28000");
        EXPECT_EQ(d.message, c.message);
        EXPECT_PEER_OK(peer);
    }
}

TEST_F(ConnectPeer, PasswordAnswersAndNames) {
    // An unquoted database name is sent in upper case, a quoted one as written. The user goes out
    // as given, yet the hashes are made with ALICE. The length counts its own four bytes and the
    // final zero: 8 characters give 13, and the 35 of an md5 answer give 40. The first case asks
    // for 3.2 and still expects version 196608, which is 3.0, in the start-up.
    struct Case {
        const char *name;
        std::string settings;
        std::string steps;
    } cases[] = {
        {"clear text under 3.2",
         "Database=mydb;UID=alice;PWD=12345678;Protocol=3.2;AppName=app",
         R"({"expect": "startup", "version": 196608,
             "params": {"database": "MYDB", "user": "alice", "application_name": "app",
                        "client_encoding": "UTF8"}},
            {"send": {"auth": "cleartext"}},
            {"expect": "p", "text": "12345678", "length": 13},)"},
        {"md5, quoted database", "Database=\"MyDb\";UID=alice;PWD=Alice.Pw1",
         R"({"expect": "startup", "params": {"database": "MyDb", "user": "alice"}},
            {"send": {"auth": "md5", "salt": "0a0b0c0d"}},
            {"expect": "p", "md5": {"password": "Alice.Pw1", "user": "ALICE"}, "length": 40},)"},
        {"sha512", "Database=d;UID=alice;PWD=Alice.Pw1",
         R"({"expect": "startup", "params": {"application_name": "ombrix_wire_tests"}},
            {"send": {"auth": "sha512", "salt": "0a0b0c0d"}},
            {"expect": "p", "sha512": {"password": "Alice.Pw1", "user": "ALICE"}, "length": 139},)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The steps of a case end in a comma, so that the rest of the login can follow directly.
        Peer peer(Script("[" + c.steps + LoginTail() + "]"));
        RETCODE rc;
        const Diag d = Run(peer, c.settings, &rc);
        EXPECT_EQ(rc, SQL_SUCCESS) << d.message;
        EXPECT_PEER_OK(peer);
    }
}

TEST_F(ConnectPeer, ServerParametersAndKey) {
    Peer peer(Script(R"([{"expect": "startup"},)" +
                     LoginTail(R"({"server_version": "V6R1", "varhdrsz": "8", "oid_bits": "64",
                                   "xid_bits": "48", "size_bits": "64"})",
                               true) +
                     "]"));
    Connected k = DriverConnect("Server=127.0.0.1;Database=d;UID=u;Port=" + std::to_string(peer.port()));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    // "V6R1" is read as major 6 and minor 1.
    EXPECT_EQ(conn->ob_version_major, 6);
    EXPECT_EQ(conn->ob_version_minor, 1);
    EXPECT_EQ(conn->varhdrsz, 8);
    EXPECT_EQ(conn->oid_bits, 64);
    EXPECT_EQ(conn->xid_bits, 32);  // only 32 and 64 are taken
    EXPECT_EQ(conn->size_bits, 64);
    // The pid and the key come from the message in LoginTail, not from the parameters above.
    EXPECT_EQ(conn->be_pid, 4242);
    EXPECT_EQ(conn->be_key, 77);
    EXPECT_NE(conn->type_catalogue, nullptr);
    // Closing comes before the verdict on the peer, whose last step is to see the client go.
    k.conn.reset();
    EXPECT_PEER_OK(peer);
}

// Without UseHA a server that is starting up, shutting down or standing by ends the connect at
// once: the script has one connection and no second start-up.
TEST_F(ConnectPeer, ServerStates) {
    struct Case {
        const char *send;
        const char *message;
    } cases[] = {
        {R"({"starting_up": true})", "OmbrixDB is starting up."},
        {R"({"shutting_down": true})", "OmbrixDB is shutting down."},
        {R"({"standby": true})", "OmbrixDB is in standby mode."},
        {R"({"error": {"S": "FATAL", "C": "3D000", "M": "database \"d\" does not exist"}})",
         "database \"d\" does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Peer peer(Script(std::string(R"([{"expect": "startup"}, {"send": )") + c.send +
                         R"(}, {"wait_close": true}])"));
        RETCODE rc;
        const Diag d = Run(peer, "Database=d;UID=u", &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(d.message, c.message);
        // The three state texts begin with "OmbrixDB" and go with 08001, a failure to connect; the
        // server's own error begins with a small d and goes with 28000.
        EXPECT_EQ(d.sqlstate, c.message[0] == 'O' ? "08001" : "28000");
        EXPECT_PEER_OK(peer);
    }
}

// Two refusals and then a full login. The peer closes after a refusal, so each new ask has to come
// on a fresh connection.
TEST_F(ConnectPeer, StartingUpIsRetriedUnderUseHa) {
    const std::string refuse = R"([{"expect": "startup"}, {"send": {"starting_up": true}}, {"close": true}],)";
    Peer peer(Script(refuse + refuse + R"([{"expect": "startup"},)" + LoginTail() + "]"));
    RETCODE rc;
    const Diag d = Run(peer, "Database=d;UID=u;UseHA=1", &rc);
    EXPECT_EQ(rc, SQL_SUCCESS) << d.message;
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, Downgrade) {
    // 3.1 asked for 3.0 to 3.2: retried with 3.2 on a new connection.
    {
        Peer peer(Script(R"([{"expect": "startup"}, {"send": {"downgrade": "server supports: 3.0 to 3.2"}},
                              {"wait_close": true}],
                             [{"expect": "startup"},)" + LoginTail() + "]"));
        // ci receives the settings as the connect left them, which shows the version finally used:
        // the major number in the upper half, the minor in the lower, so 3.2 is 0x30002.
        RETCODE rc;
        ConnInfo ci;
        const Diag d = Run(peer, "Database=d;UID=u", &rc, &ci);
        EXPECT_EQ(rc, SQL_SUCCESS) << d.message;
        EXPECT_EQ(ci.protocol, 0x30002);
        EXPECT_PEER_OK(peer);
    }
    // No version in range, or one already tried in this connect: the server's text.
    struct Case {
        const char *name;
        std::string connections;
    } cases[] = {
        {"nothing in range",
         R"([{"expect": "startup"}, {"send": {"downgrade": "server supports: 3.4 to 3.4"}}, {"wait_close": true}])"},
        {"asked for the same version again",
         R"([{"expect": "startup"}, {"send": {"downgrade": "server supports: 3.0 to 3.2"}}, {"wait_close": true}],
            [{"expect": "startup"}, {"send": {"downgrade": "server supports: 3.0 to 3.2"}}, {"wait_close": true}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(Script(c.connections));
        RETCODE rc;
        const Diag d = Run(peer, "Database=d;UID=u", &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(d.number, 28000);
        // rfind with position 0 tests for a prefix without searching the rest.
        EXPECT_EQ(d.message.rfind("server supports:", 0), 0u) << d.message;
        EXPECT_PEER_OK(peer);
    }
}

TEST_F(ConnectPeer, DowngradeWithoutRangeStepsDownAtMostFiveTimes) {
    // "please downgrade" names no range: each answer takes the next older
    // version, 3.4 down to 2.0, where the 08K99 path no longer applies.
    std::string conns;
    // The five refusals answer 3.4, 3.3, 3.2, 3.1 and 3.0. The sixth connection must open with a
    // version 2 start-up, and its error ends the connect.
    for (int i = 0; i < 5; i++)
        conns += R"([{"expect": "startup"}, {"send": {"downgrade": "please downgrade"}}, {"wait_close": true}],)";
    conns += R"([{"expect": "startup2"}, {"send": {"error": "FATAL: no", "v2": true}}, {"wait_close": true}])";
    Peer peer(Script(conns));
    RETCODE rc;
    ConnInfo ci;
    const Diag d = Run(peer, "Database=d;UID=u;Protocol=3.4", &rc, &ci);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(ci.protocol, 0x20000);
    // A version 2 error is one plain string, so the severity stays part of the message.
    EXPECT_EQ(d.message, "FATAL: no");
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, Protocol2) {
    // The tail closes its own bracket, unlike LoginTail, so the scripts below add no other.
    const std::string tail =
        LoginUntilEncoding(R"({"key": [7, 8]})", true) + EncodingAndAfter() + R"({"wait_close": true}])";
    // Asked for directly, with a clear-text password.
    {
        // The naming rule is the one of version 3: mydb goes out as MYDB, and bob as it is.
        Peer peer(Script(R"([{"expect": "startup2", "database": "MYDB", "user": "bob"},
                             {"send": {"auth": "cleartext"}},
                             {"expect": "password2", "text": "12345678"},)" + tail));
        RETCODE rc;
        const Diag d = Run(peer, "Database=mydb;UID=bob;PWD=12345678;Protocol=2.0", &rc);
        EXPECT_EQ(rc, SQL_SUCCESS) << d.message;
        EXPECT_PEER_OK(peer);
    }
    // A 2.0 server refusing the version-3 start-up with its one-string error.
    {
        // The error comes in the old form, and that is what sends the library to a second
        // connection with protocol 2.0. An error in the version 3 form does not, as
        // LongStartupErrorIsAVersion3Error shows.
        Peer peer(Script(R"([{"expect": "startup"},
                             {"send": {"error": "FATAL:  unsupported frontend protocol", "v2": true}},
                             {"wait_close": true}],
                            [{"expect": "startup2"},)" + tail));
        RETCODE rc;
        ConnInfo ci;
        const Diag d = Run(peer, "Database=d;UID=u", &rc, &ci);
        EXPECT_EQ(rc, SQL_SUCCESS) << d.message;
        EXPECT_EQ(ci.protocol, 0x20000);
        EXPECT_PEER_OK(peer);
    }
}

// With SSLMode=1 every answer but a finished TLS handshake ends the connect
// before the start-up: the peer sees nothing after the request. A connection
// lost on the way is reported as lost, never as a refused login.
TEST_F(ConnectPeer, SslRequestAnswers) {
    // An answer leaves the brace of its last step open, and the loop closes it together with the
    // list. A lost link gives 8001 with 08001 and names the stage reached; a reply that was
    // received but cannot be used gives 65000 with HY000.
    struct Case {
        const char *answer;
        int32_t number;
        const char *sqlstate;
        const char *message;
    } cases[] = {
        {R"({"send": {"ssl_answer": "N"}}, {"wait_close": true)", 65000, "HY000", "Server does not support SSL"},
        // Accepted, then gone before the handshake.
        {R"({"send": {"ssl_answer": "S"}}, {"close": true)", 8001, "08001",
         "The connection to the server was lost during the start-up (the TLS handshake): Socket has been closed."},
        // Gone without an answer, or in the middle of its error.
        {R"({"close": true)", 8001, "08001",
         "The connection to the server was lost during the start-up (the TLS request): Socket has been closed."},
        {R"({"send_raw": "45 00 00 00 40 53 46 41"}, {"close": true)", 8001, "08001",
         "The connection to the server was lost during the start-up (the TLS request): Socket has been closed."},
        // Accepted, with bytes behind the answer that no TLS server sends.
        {R"({"send_raw": "53 5a 00 00 00 05 49"}, {"wait_close": true)", 65000, "HY000",
         "Server sent unencrypted data after accepting SSL"},
        {R"({"send": {"ssl_answer": "Q"}}, {"wait_close": true)", 65000, "HY000",
         "Server responses unrecognized code to SSL connection request"},
        {R"({"send": {"error": {"S": "FATAL", "C": "XX000", "M": "no ssl here"}}}, {"wait_close": true)", 65000,
         "HY000", "no ssl here"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Peer peer(Script(std::string(R"([{"expect": "ssl"}, )") + c.answer + "}]"));
        RETCODE rc;
        // SSLMode=1 insists on TLS, so a plain "N" is an error here and not a reason to go on in
        // clear.
        const Diag d = Run(peer, "Database=d;UID=u;SSLMode=1", &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(d.number, c.number);
        EXPECT_EQ(d.sqlstate, c.sqlstate);
        EXPECT_EQ(d.message, c.message);
        EXPECT_PEER_OK(peer);
        // The request is all the client sent: no start-up, nor any byte in
        // clear (the peer records what it cannot frame as raw bytes).
        const std::string record = peer.record();
        size_t sent = 0;
        // Counts the entries that came from the client. Moving at by one leaves the match behind,
        // or find would return the same place again.
        for (size_t at = 0; (at = record.find("\"from\":\"client\"", at)) != std::string::npos; at++) sent++;
        EXPECT_EQ(sent, 1u) << record;
        // Together with the count of one, this makes the TLS request the sole thing the client
        // sent.
        EXPECT_NE(record.find("\"from\":\"client\",\"type\":\"ssl\""), std::string::npos) << record;
    }
}

TEST_F(ConnectPeer, BrokenMessages) {
    // As above, the last step is left open for the loop to close. A "length" entry puts a false
    // length word on the message. That word counts its own four bytes, so 3 is impossible, and 6
    // leaves no room for the code and salt of an md5 request.
    struct Case {
        const char *name;
        const char *send;
        int32_t number;
        const char *message_prefix;
    } cases[] = {
        {"closed mid-message", R"({"auth": "md5", "truncate": 7}}, {"close": true)", 8001,
         "The connection to the server was lost during the start-up (authentication): Socket has been closed."},
        {"closed mid-parameter after the authentication",
         R"([{"auth": "ok"}, {"parameters": {"server_version": "V8R6"}, "truncate": 9}]}, {"close": true)", 8001,
         "The connection to the server was lost during the start-up (reading the server's parameters): "},
        {"auth request too short", R"({"auth": "md5", "length": 6}}, {"close": true)", 65000,
         "Malformed message"},
        {"length word below 4", R"({"auth": "ok", "length": 3}}, {"close": true)", 65000,
         "Malformed message"},
        {"huge length word", R"({"key": [1, 2], "length": 2000000000}}, {"close": true)", 65000,
         "Malformed message"},
        {"error longer than the reader's limit",
         R"({"message": "E", "body_hex": "00", "length": 2000000}}, {"close": true)", 65000,
         "Malformed message"},
        {"key of the wrong size", R"({"message": "K", "body_hex": "0001"}}, {"close": true)", 65000,
         "Malformed message"},
        {"parameter without its terminator",
         R"({"message": "S", "body_text": "server_version"}}, {"close": true)", 65000,
         "Malformed message"},
        {"error without its final zero", R"({"message": "E", "body_hex": "4d6f6f7073"}}, {"close": true)",
         65000, "Malformed message"},
        // Not a server of this protocol, whatever the login.
        {"unknown message type", R"({"message": "X", "body_hex": ""}}, {"close": true)", 8001,
         "Unexpected protocol character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(Script(std::string(R"([{"expect": "startup"}, {"send": )") + c.send + "}]"));
        RETCODE rc;
        // The response time-out puts a bound on the case where the library believes a false length
        // and waits for bytes that do not come.
        const Diag d = Run(peer, "Database=d;UID=u;PWD=p;ResponseTimeout=5", &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(d.number, c.number);
        // The SQLSTATE follows from the number: 8001 belongs to the connection, 65000 to a message
        // that could not be read.
        EXPECT_EQ(d.sqlstate, c.number == 8001 ? "08001" : "HY000");
        // Compared as a prefix, because the text for a loss among the parameters goes on with a
        // part not fixed here.
        EXPECT_EQ(d.message.rfind(c.message_prefix, 0), 0u) << d.message;
        EXPECT_PEER_OK(peer);
    }
}

TEST_F(ConnectPeer, CancelRequestBytes) {
    // The second connection is for the cancel request alone. In the expected bytes 00001092 is the
    // pid 4242 and 0000004d the key 77, both in network byte order.
    Peer peer(Script(R"([{"expect": "startup"},)" + LoginTail() + R"(],
                        [{"expect": "cancel", "pid": 4242, "key": 77,
                          "hex": "04d2162e000010920000004d"}, {"wait_close": true}])"));
    Connected k = DriverConnect("Server=127.0.0.1;Database=d;UID=u;Port=" + std::to_string(peer.port()));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    // Sent while the session is still open; the pid and key it carries were kept from that
    // session's login.
    EXPECT_EQ(DBC_send_cancel_request(k.conn.get()), 1);
    k.conn.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, UnsupportedClientEncodingFailsTheConnect) {
    const std::string head =
        R"([{"expect": "startup"},)" + LoginUntilEncoding(R"({"key": [1, 2]})", true);
    // The first case lets the server turn the name down. In the second the peer expects no Query
    // at all, so the library has to reject the name before sending it; the caller sees the same
    // error either way.
    struct Case {
        const char *encoding;
        std::string rest;
    } cases[] = {
        {"NOPE", R"({"expect": "Q", "text": "set client_encoding to 'NOPE'"},
                    {"send": [{"error": {"S": "ERROR", "C": "22023", "M": "invalid value"}}, {"ready": "I"}]},
                    {"wait_close": true}])"},
        // Never sent: a name with a backslash or quote could end the literal.
        {"x\\';select 1;--", R"({"wait_close": true}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        Peer peer(Script(head + c.rest));
        RETCODE rc;
        // The braces keep the semicolons of the second name from ending the setting in the
        // connection string.
        const Diag d = Run(peer, std::string("Database=d;UID=u;ClientEncoding={") + c.encoding + "}", &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(d.number, 21003);
        EXPECT_EQ(d.sqlstate, "21003");
        EXPECT_EQ(d.message, std::string("Unsupported client_encoding '") + c.encoding + "'");
        EXPECT_PEER_OK(peer);
    }
}

TEST_F(ConnectPeer, StandbyIsPassedOverThreeTimesUnderUseHa) {
    // Five entries, all this peer: three standby answers move on to the next
    // entry; the fourth is kept and the session read on until the peer
    // closes, which ends the connect with that answer.
    const std::string standby = R"([{"expect": "startup"}, {"send": {"standby": true}}, {"close": true}])";
    // Four connections for five entries: a fifth attempt would find no script and fail the peer's
    // check.
    Peer peer(Script(standby + "," + standby + "," + standby + "," + standby));
    Connected k = DriverConnect("Server=127.0.0.1|127.0.0.1|127.0.0.1|127.0.0.1|127.0.0.1;UseHA=1;"
                                "Database=d;UID=u;Port=" + std::to_string(peer.port()));
    EXPECT_EQ(k.rc, SQL_ERROR);
    ConnectionClass *conn = k.conn.get();
    // A single diagnostic is kept: the three answers passed over leave none behind, and no general
    // failure is added.
    ASSERT_EQ(conn->err_count, 1);
    EXPECT_STREQ(conn->__error_message[0], "OmbrixDB is in standby mode.");
    EXPECT_STREQ(conn->sqlstate[0], "08001");
    // Counted from zero, so 3 is the fourth entry, where the list stopped.
    EXPECT_EQ(conn->connInfo.iCurrentServer, 3);
    k.conn.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, LongStartupErrorIsAVersion3Error) {
    // Longer than any protocol 2.0 guess by length would allow: still one
    // version-3 error, cut to the kept size, and no 2.0 packet follows.
    const std::string text(40000, 'x');
    // One connection is scripted, so a second attempt with an older version would not go
    // unnoticed.
    Peer peer(Script(R"([{"expect": "startup"},
                         {"send": {"error": {"S": "FATAL", "C": "28P01", "M": ")" + text + R"("}}},
                         {"wait_close": true}])"));
    RETCODE rc;
    ConnInfo ci;
    const Diag d = Run(peer, "Database=d;UID=u", &rc, &ci);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(d.number, 28000);
    EXPECT_EQ(d.message.size(), 4095u);
    // The kept part begins with the message itself: a severity or code mixed in would bring in
    // some character other than x.
    EXPECT_EQ(d.message.find_first_not_of('x'), std::string::npos) << d.message.substr(0, 200);
    // Still 3.1, the version the connect began with.
    EXPECT_EQ(ci.protocol, 0x30001);
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, StartingUpRetriesAreBoundedUnderUseHa) {
    // Five more asks after the first; then the list (of one) is done.
    const std::string refuse = R"([{"expect": "startup"}, {"send": {"starting_up": true}}, {"close": true}])";
    std::string conns = refuse;
    // With the first ask this makes six connections.
    for (int i = 0; i < 5; i++) conns += "," + refuse;
    Peer peer(Script(conns));
    Connected k = DriverConnect("Server=127.0.0.1;UseHA=1;Database=d;UID=u;Port=" +
                                std::to_string(peer.port()));
    EXPECT_EQ(k.rc, SQL_ERROR);
    ConnectionClass *conn = k.conn.get();
    // The server's state comes first and the general failure behind it, unlike the standby case,
    // which ends with one entry.
    ASSERT_EQ(conn->err_count, 2);
    EXPECT_STREQ(conn->__error_message[0], "OmbrixDB is starting up.");
    EXPECT_STREQ(conn->__error_message[1], "Could not connect to server");
    k.conn.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, LoginTimeoutBoundsTheWholeConnect) {
    // A one-second login time-out against a server that stops answering at
    // each stage of the connect; the response time-out alone would wait for years.
    const std::string ready = R"({"send": [{"auth": "ok"}, {"parameters": {"server_version": "V8R6"}},
                                           {"key": [1, 2]}, {"ready": "I"}]},)";
    // The scripts stop at a later stage from row to row, so a limit set on one kind of wait alone
    // would miss some of them. The last row needs UseHA: the pause before another ask has to
    // respect the limit as well.
    struct Case {
        const char *name;
        std::string steps;
    } cases[] = {
        {"silent after the start-up message", R"({"expect": "startup"},)"},
        {"silent after the password", R"({"expect": "startup"}, {"send": {"auth": "md5"}}, {"expect": "p"},)"},
        {"silent in the post-connect sequence", R"({"expect": "startup"},)" + ready +
                                                    R"({"expect": "Q", "text": " "},)"},
        {"starting up: no time left for another ask",
         R"({"expect": "startup"}, {"send": {"starting_up": true}},)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer stays silent but keeps the connection open until the client closes it, so the
        // end has to come from the client's clock.
        Peer peer(Script("[" + c.steps + R"({"wait_close": true}])"));
        // The final argument is the login time-out in seconds. It covers the connect as a whole
        // and does not start afresh at each stage.
        Connected k = DriverConnect("Server=127.0.0.1;UseHA=1;Database=d;UID=u;PWD=p;Port=" +
                                        std::to_string(peer.port()),
                                    1);
        EXPECT_EQ(k.rc, SQL_ERROR);
        const Diag d = LastDiag(k.conn.get());
        EXPECT_EQ(d.sqlstate, "HYT00") << d.message;
        EXPECT_EQ(d.message.rfind("Login timeout expired", 0), 0u) << d.message;
        // A connect that timed out has to give up its socket; a half-finished login must not look
        // usable.
        EXPECT_EQ(k.conn->sock, nullptr);
        k.conn.reset();
        EXPECT_PEER_OK(peer);
    }
}

TEST_F(ConnectPeer, ReconnectForgetsWhatTheFormerServerReported) {
    // The first server reports 8-byte identifiers and standard strings; the
    // one reached after the link is lost reports nothing of it (not even its
    // version), and its row descriptions carry 4-byte type ids.
    const std::string second = R"([{"expect": "startup"},)" +
                               LoginUntilEncoding(R"({"key": [5, 6]})", true) + EncodingAndAfter() +
                               R"({"expect": "Q", "text": "select 1"},
        {"send": [{"row_description": [{"name": "a", "type_oid": 23}], "oid_bytes": 4},
                  {"data_row": ["1"]}, {"complete": "SELECT 1"}, {"ready": "I"}]},
        {"wait_close": true}])";
    // Two connections in order: the login that sets the values, then the one that must not inherit
    // them.
    Peer peer(Script(R"([{"expect": "startup"},)" +
                     LoginTail(R"({"server_version": "V8R6", "oid_bits": "64", "xid_bits": "64",
                                   "standard_conforming_strings": "on"})") +
                     "]," + second));
    Connected k = DriverConnect("Server=127.0.0.1;Database=d;UID=u;Port=" + std::to_string(peer.port()));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    // The values have to be there first, or finding the defaults after the reconnect would prove
    // nothing.
    ASSERT_EQ(conn->oid_bits, 64);
    ASSERT_EQ(conn->std_strings_reported, 1);
    conn->current_schema = strdup("FORMER");  // as a look-up on the first server left it
    // Ends the session from the client's side but keeps the connection object and its settings, so
    // DBC_connect can use the object again.
    DBC_on_abort(conn, 3);                     // the link is lost
    ASSERT_EQ(DBC_connect(conn, 0, nullptr), 1) << LastDiag(conn).message;
    // Back to the 32-bit defaults, as the second server says nothing about the widths.
    EXPECT_EQ(conn->oid_bits, 32);
    EXPECT_EQ(conn->xid_bits, 32);
    EXPECT_EQ(conn->std_strings_reported, 0);
    EXPECT_EQ(conn->current_schema, nullptr);
    // The key has to be the new session's; with the old pair a cancel would go to a backend that
    // is gone.
    EXPECT_EQ(conn->be_pid, 5);
    EXPECT_EQ(conn->be_key, 6);
    // This server gave no version either, so the text is the library's default and not the former
    // V8R6.
    EXPECT_STREQ(conn->ob_version, "Ombrix 3.1.0");
    // The real use of the reset width: the type id comes in four bytes, and a reader still set to
    // 64 bits would take eight and lose its place in the row description.
    QResultClass *res = DBC_send_query(conn, "select 1", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_NE(res->status, OBRES_FATAL_ERROR);
    EXPECT_EQ(res->num_total_rows, 1);
    QR_Destructor(res, false);
    k.conn.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ConnectPeer, FailedPostConnectClosesWhatItOpened) {
    // The login itself succeeds here, and the failure comes from the SET that follows it, when the
    // socket and the session are already open. The peer then waits to see them closed.
    const std::string refused =
        R"([{"expect": "startup"},)" +
        LoginUntilEncoding(R"({"parameters": {"server_version": "V8R6"}}, {"key": [1, 2]})") +
        R"({"expect": "Q", "text": "set client_encoding to 'NOPE'"},
        {"send": [{"error": {"S": "ERROR", "C": "22023", "M": "invalid value"}}, {"ready": "I"}]},
        {"wait_close": true}])";
    Peer peer(Script(refused + R"(, [{"expect": "startup"},)" + LoginTail() + "]"));
    Connected k = DriverConnect("Server=127.0.0.1;Database=d;UID=u;ClientEncoding=NOPE;Port=" +
                                std::to_string(peer.port()));
    EXPECT_EQ(k.rc, SQL_ERROR);
    ConnectionClass *conn = k.conn.get();
    EXPECT_EQ(LastDiag(conn).number, 21003);
    EXPECT_EQ(conn->sock, nullptr);
    EXPECT_EQ(conn->status, CONN_NOT_CONNECTED);
    // Starts as 0, so a call that reports success without writing the value is caught by the check
    // for 1.
    SQLUINTEGER dead = 0;
    EXPECT_EQ(MY_GetConnectOption(conn, SQL_ATTR_CONNECTION_DEAD, &dead), SQL_SUCCESS);
    EXPECT_EQ(dead, 1u);
    // The same object connects again once the setting is mended.
    snprintf(conn->connInfo.client_encoding, sizeof conn->connInfo.client_encoding, "UTF8");
    // Runs the second script, a full login, on the object that has just failed, so nothing left
    // from the first attempt may stand in its way.
    EXPECT_EQ(DBC_connect(conn, 0, nullptr), 1) << LastDiag(conn).message;
    k.conn.reset();
    EXPECT_PEER_OK(peer);
}
