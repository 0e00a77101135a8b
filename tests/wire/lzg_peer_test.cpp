// The compressed transport against the scripted peer, for what no real
// server sends: a server that accepts compression and then answers with
// frames that do not hold. Each is a read error that takes the connection
// down; a sound frame after the switch answers the query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/compress.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "lzg_frames.h"
#include "peer_run.h"
#include "statement/qresult.h"
#include "testenv.h"

using namespace ombrix::test;
using namespace ombrix::test::lzg;

namespace {

// The scrambling key of backend process id 4242.
const char kKey[] = "29010000";

std::string Answered(const char *sql, const char *tag = "SET") {
    return std::string(R"({"expect": "Q", "text": ")") + sql +
           R"("}, {"send": [{"complete": ")" + tag + R"("}, {"ready": "I"}]},)";
}

// A connection from start-up through the post-connect settings, the
// server's process id given.
std::string Settings(int pid) {
    return R"([{"expect": "startup"},
      {"send": [{"auth": "ok"}, {"parameters": {"server_version": "V8R6"}}, {"key": [)" +
           std::to_string(pid) + R"(, 77]}, {"ready": "I"}]},
      {"expect": "Q", "text": " "},
      {"send": [{"empty_query": true}, {"ready": "I"}]},)" +
           Answered("set DateStyle to 'ISO'") + Answered("set intervalstyle to sql_standard") +
           Answered("set ora_date_style = on") + Answered("show server_encoding", "SHOW") +
           Answered("select setting from SYS_SETTINGS where name = 'enable_out_refcursor_holdable'",
                    "SELECT 0") +
           Answered("set client_encoding to 'UTF8'") +
           Answered("select setting from SYS_SETTINGS where name = 'server_features'", "SELECT 0") +
           Answered("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED");
}

// A connection from start-up to the accepted compression request, after
// which the peer sends the bytes given and waits for the client to close
// (what the client sends then is framed: the peer only records it).
std::string Connection(const Bytes &after_switch) {
    return Settings(4242) + Answered("set comm_compress_encrypt=11") + R"({"send_raw": ")" + hex(after_switch) +
           R"("}, {"wait_close": true}])";
}

// CommandComplete "SET" and ReadyForQuery: the answer to the test's query.
Bytes SetAnswer() {
    return cat({{'C'}, be32(8), bytes(std::string("SET\0", 4)), {'Z'}, be32(5), {'I'}});
}

class LzgPeer : public ::testing::Test {
protected:
    void SetUp() override { setenv("OMBRIX_CLIENTENCODING", "UTF8", 1); }
};

TEST_F(LzgPeer, FramesAfterTheSwitch) {
    const Bytes answer = SetAnswer();
    Bytes scrambled = stored(answer);
    XorEncrypt(scrambled.data(), (int32_t)scrambled.size(), kKey);
    struct Case {
        const char *name;
        Bytes frames;  // as the server sends them, scrambled with kKey
        bool answers;  // the query gets its answer; else the connection goes down
    };
    const Case cases[] = {
        {"stored block", frame(stored(answer), kKey), true},
        {"empty frame and empty block first",
         cat({be32(0), frame(compressed(0, {}), kKey), frame(stored(answer), kKey)}), true},
        {"length of 4 GiB", be32(0xFFFFFFFFu), false},
        {"length over the frame limit", be32(SOCK_MAX_FRAME_LENGTH + 1), false},
        {"length says more than the block",
         cat({be32((uint32_t)scrambled.size() + 4), scrambled, be32(0)}), false},
        {"decoded size of 4 GiB", frame(compressed(0xFFFFFFFFu, {'a', 4, 31}), kKey), false},
        {"back-reference before the start", frame(compressed(4, {'a', 4, 0x41}), kKey), false},
        {"copy past the end", frame(compressed(5, {'a', 'b', 4, 0x24}), kKey), false},
        {"truncated block", frame(compressed(3, {'a', 'b', 1, 0x21}), kKey), false},
        {"not scrambled", frame(stored(answer)), false},
    };
    std::string script = R"({"timeout": 60, "connections": [)";
    for (const Case &c : cases) script += (&c == cases ? "" : ",") + Connection(c.frames);
    script += "]}";
    Peer peer(script);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connected k = DriverConnect("Server=127.0.0.1;Database=d;UID=u;UseCompress=1;CompressLevel=1;"
                                    "UseTrans=1;ResponseTimeout=20;Port=" +
                                    std::to_string(peer.port()));
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ConnectionClass *conn = k.conn.get();
        ASSERT_NE(conn->sock, nullptr);
        EXPECT_EQ(conn->sock->framing, &SOCK_lzg_framing);
        EXPECT_EQ(conn->sock->compress_level, 1);
        EXPECT_EQ(conn->sock->use_trans, 1);
        EXPECT_EQ(std::string(conn->sock->transform_key, 8), kKey);
        QResultClass *res = DBC_send_query(conn, "set x = 1", nullptr, 0);
        if (c.answers) {
            ASSERT_NE(res, nullptr);
            EXPECT_EQ(res->status, OBRES_COMMAND_OK);
            EXPECT_EQ(conn->status, CONN_CONNECTED);
        } else {
            EXPECT_TRUE(res == nullptr || res->status == OBRES_FATAL_ERROR);
            EXPECT_EQ(conn->status, CONN_DOWN);
            EXPECT_NE(LastDiag(conn).message.find("Error while reading to the socket."),
                      std::string::npos)
                << LastDiag(conn).message;
        }
        if (res) QR_Destructor(res, false);
    }
    const ProcessResult &r = peer.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.output << peer.record();
}

// Connections that stay plain: a process id no scrambling key is made from
// (a negative one) asks for no compression; level 0 is asked for and then
// is the plain transport.
TEST_F(LzgPeer, PlainTransportWhenNoFramesAreToBeUsed) {
    const struct {
        const char *name;
        int pid;
        int level;
        const char *request;  // the compression request the peer expects, or none
    } cases[] = {
        {"negative process id", -4242, 1, nullptr},
        {"level 0, scrambled", 4242, 0, "set comm_compress_encrypt=10"},
    };
    std::string script = R"({"timeout": 60, "connections": [)";
    for (const auto &c : cases)
        script += (&c == cases ? "" : ",") + Settings(c.pid) + (c.request ? Answered(c.request) : "") +
                  Answered("set x = 1") + R"({"wait_close": true}])";
    Peer peer(script + "]}");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Connected k = DriverConnect("Server=127.0.0.1;Database=d;UID=u;UseCompress=1;UseTrans=1;CompressLevel=" +
                                    std::to_string(c.level) + ";ResponseTimeout=20;Port=" +
                                    std::to_string(peer.port()));
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ConnectionClass *conn = k.conn.get();
        EXPECT_EQ(conn->sock->framing, nullptr);
        if (!c.request) {
            // Not asked for: the settings say compression is off.
            EXPECT_EQ(conn->connInfo.use_compress, 0);
            EXPECT_EQ(conn->connInfo.use_trans, 0);
        }
        QResultClass *res = DBC_send_query(conn, "set x = 1", nullptr, 0);
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->status, OBRES_COMMAND_OK);
        QR_Destructor(res, false);
    }
    const ProcessResult &r = peer.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.output << peer.record();
}

}  // namespace
