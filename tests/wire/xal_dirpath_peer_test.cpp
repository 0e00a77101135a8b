// The COPY exchange of a direct-path load against the scripted peer, for
// what no real server sends: a message out of place where the
// CopyInResponse is due, a malformed CopyInResponse, the connection closed
// while the data goes out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "interface/oxal_int.h"
#include "peer_run.h"
#include "testenv.h"
#include "xal.h"
#include "xal_support.h"

namespace ombrix::test {
namespace {

// The log-in and its post-connect statements, the load's BEGIN, the COPY
// answered with `answer`, then `after` (ending with a comma-free step).
std::string Script(const std::string &answer, const std::string &after) {
    return R"({"timeout": 25, "connections": [[
      {"expect": "startup"},)" +
           LoginUntilEncoding(R"({"parameters": {"server_version": "V8R6", "oid_bits": "32"}}, {"key": [4242, 77]})") +
           EncodingAndAfter() + Answered("BEGIN", "BEGIN", "T") + R"(
      {"expect": "Q", "contains": "FROM STDIN"},
      {"send": )" + answer + "},\n" + after + "]]}";
}

class XalDirPathPeer : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    }
    void TearDown() override { XalEndServiceSession(env, err, svc, nullptr); }

    // Logs on to the peer and loads one row of one column (with `fill`, one
    // stream of that many bytes: a row of 1000 bytes repeated); the load's
    // result.
    sword LoadOneRow(Peer &peer, ub4 fill = 0, const char *conf = "") {
        EXPECT_NE(peer.port(), 0);
        conf_ = std::make_unique<TempDir>("ombrix-xdp-peer");
        std::ofstream(conf_->file("sys_service.conf"))
            << "[peer]\nhost=127.0.0.1\ndbname=TESTDB\nport=" << peer.port() << "\n" << conf;
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        if (XALLogon(env, err, &svc, XT("u"), 0, XT("p"), 0, XT("peer"), 0) != 0) {
            ADD_FAILURE() << "logon: " << XalFirstError(err) << peer.record();
            return XAL_ERROR;
        }
        XALDirPathCtx *ctx = nullptr;
        XALDirPathColArray *ca = nullptr;
        XALDirPathStream *st = nullptr;
        ub2 ncols = 1, type = SQLT_CHR, size = fill ? 1000 : 8;
        ub4 buffer = fill ? fill : 4096;
        const std::string value(size, 'x');
        ub1 input = 1;
        void *list = nullptr, *col = nullptr;
        sword rc = XAL_ERROR;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&ctx), XAL_HTYPE_DIRPATH_CTX, 0, nullptr) == 0 &&
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, (void *)"t", 0, XAL_ATTR_NAME, err) == 0 &&
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, err) == 0 &&
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &buffer, 0, XAL_ATTR_BUF_SIZE, err) == 0 &&
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, err) == 0 &&
            XALAttrGet(ctx, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, err) == 0 &&
            XALParamGet(list, XAL_DTYPE_PARAM, err, &col, 1) == 0 &&
            XALAttrSet(col, XAL_DTYPE_PARAM, (void *)"s", 0, XAL_ATTR_NAME, err) == 0 &&
            XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err) == 0 &&
            XALAttrSet(col, XAL_DTYPE_PARAM, &size, 0, XAL_ATTR_DATA_SIZE, err) == 0 &&
            XALDirPathPrepare(ctx, nullptr, err) == 0 &&
            XALHandleAlloc(ctx, reinterpret_cast<void **>(&ca), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr) == 0 &&
            XALHandleAlloc(ctx, reinterpret_cast<void **>(&st), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr) == 0 &&
            XALDirPathColArrayEntrySet(ca, err, 0, 0, (ub1 *)value.data(), fill ? size : 1, 0) == 0 &&
            Fill(ca, ctx, st, fill))
            rc = XALDirPathLoadStream(ctx, st, err);
        else
            ADD_FAILURE() << "setting up the load: " << XalFirstError(err);
        if (st) XALHandleFree(st, XAL_HTYPE_DIRPATH_STREAM);
        if (ca) XALHandleFree(ca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (ctx) XALHandleFree(ctx, XAL_HTYPE_DIRPATH_CTX);
        return rc;
    }
    // Converts row 0 once, or until the stream is full.
    bool Fill(XALDirPathColArray *ca, XALDirPathCtx *ctx, XALDirPathStream *st, ub4 fill) {
        sword rc;
        do rc = XALDirPathColArrayToStream(ca, ctx, st, err, 1, 0);
        while (fill && rc == XAL_SUCCESS);
        return rc == (fill ? XAL_CONTINUE : XAL_SUCCESS);
    }
    bool ConnectionUp() const {
        ConnectionClass *conn = svc->pSession->hdbc;
        return conn->sock && conn->status != CONN_DOWN && conn->status != CONN_NOT_CONNECTED;
    }
    // The load failed with the protocol error and the session is still up.
    void ExpectProtocolErrorInStep() {
        sb4 code = 0;
        const std::string msg = XalFirstError(err, &code);
        EXPECT_EQ(code, 65000) << msg;
        EXPECT_NE(msg.find("Unexpected protocol character"), std::string::npos) << msg;
        ASSERT_NE(svc, nullptr);
        EXPECT_TRUE(ConnectionUp());
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    std::unique_ptr<TempDir> conf_;
};

// Logs off the session a test has left, then checks that the peer ran its
// script to the end.
#define LOGOFF_AND_EXPECT_PEER_OK(peer)                          \
    do {                                           \
        XALLogoff(svc, err);                       \
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);      \
        svc = nullptr;                             \
        EXPECT_PEER_OK(peer);                      \
    } while (0)

struct Case {
    const char *name;
    std::string answer;  // the peer's answer to the COPY statement
    std::string after = R"({"wait_close": true})";  // the peer's steps after it
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A reply to the COPY that is whole but has no CopyInResponse: no data goes
// out, the reply is read to its ReadyForQuery, the load fails with the
// protocol error, and the session stays in step (the load's transaction is
// rolled back over it).
class XalDirPathOutOfPlace : public XalDirPathPeer, public ::testing::WithParamInterface<Case> {};

TEST_P(XalDirPathOutOfPlace, IsAnErrorAndTheSessionStaysInStep) {
    Peer peer(Script(GetParam().answer, Answered("ROLLBACK", "ROLLBACK") + R"({"wait_close": true})"));
    EXPECT_EQ(LoadOneRow(peer), XAL_ERROR);
    ASSERT_NO_FATAL_FAILURE(ExpectProtocolErrorInStep());
    LOGOFF_AND_EXPECT_PEER_OK(peer);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, XalDirPathOutOfPlace,
    ::testing::Values(
        Case{"DataRow", R"([{"row_description": [{"name": "a", "type_oid": 25}]}, {"data_row": ["1"]},
                            {"complete": "SELECT 1"}, {"ready": "T"}])"},
        Case{"CopyOutResponse", R"([{"copy_out": {"format": 0, "formats": [0]}}, {"copy_data": "310a"},
                                    {"copy_done": true}, {"complete": "COPY 1"}, {"ready": "T"}])"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A server that sends a message the COPY has no place for and then keeps
// writing (16 MB of notices) before it reads the data: the load goes on
// reading while its writes wait, fails with the protocol error once the
// reply has been read to its end, and the session stays in step. The
// response time-out turns a stalled load into a failure.
TEST_F(XalDirPathPeer, WritesAfterAMessageOutOfPlaceDoNotStallTheLoad) {
    const std::string notice = R"({"notice": {"S": "NOTICE", "C": "00000", "M": ")" + std::string(32768, 'n') +
                               R"("}, "repeat": 512})";
    Peer peer(Script(R"([{"copy_in": {"format": 0, "formats": [0]}}, {"data_row": ["1"]}, )" + notice + "]",
                     R"({"skip_until": "c", "timeout": 20},
                        {"send": [{"complete": "COPY 16777"}, {"ready": "T"}]},)" +
                         Answered("ROLLBACK", "ROLLBACK") + R"({"wait_close": true})"));
    EXPECT_EQ(LoadOneRow(peer, 16u << 20, "ResponseTimeout=15\n"), XAL_ERROR);
    ASSERT_NO_FATAL_FAILURE(ExpectProtocolErrorInStep());
    LOGOFF_AND_EXPECT_PEER_OK(peer);
}

// A CopyInResponse whose body contradicts itself, or the connection closed
// once the data goes out: the load fails as not connected and the
// connection is given up (its place in the stream is lost); nothing more is
// sent.
class XalDirPathBroken : public XalDirPathPeer, public ::testing::WithParamInterface<Case> {};

TEST_P(XalDirPathBroken, GivesTheConnectionUp) {
    Peer peer(Script(GetParam().answer, GetParam().after));
    EXPECT_EQ(LoadOneRow(peer), XAL_ERROR);
    sb4 code = 0;
    const std::string msg = XalFirstError(err, &code);
    EXPECT_EQ(code, 3114) << msg;
    ASSERT_NE(svc, nullptr);
    EXPECT_FALSE(ConnectionUp());
    LOGOFF_AND_EXPECT_PEER_OK(peer);
}

std::string CopyIn(const std::string &body_hex) {
    return R"([{"message": "G", "body_hex": ")" + body_hex + R"("}, {"ready": "T"}])";
}
std::string Repeated(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, XalDirPathBroken,
    ::testing::Values(Case{"CountPastTheBody", CopyIn("0000050000")},
                      Case{"NegativeCount", CopyIn("00ffff" + Repeated("0000", 65535))},
                      Case{"FormatTwo", CopyIn("0200010000")}, Case{"ColumnFormatTwo", CopyIn("0000010002")},
                      Case{"ClosedMidCopy", R"([{"copy_in": {"format": 0, "formats": [0]}}])", R"({"close": true})"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ombrix::test
