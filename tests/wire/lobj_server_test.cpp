// Large objects over fast-path function calls against the test server,
// straight to PostgreSQL (a 3.1.0 server to the library: one-argument
// lo_creat) and through the front as V8R6 (two-argument lo_creat and the
// length function, which the front maps onto PostgreSQL's): created,
// written, positioned, read, closed and removed, a megabyte in one write
// read back in pieces, and the failures a caller sees.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/extended.h"
#include "connection/query.h"
#include "convert/lobj.h"
#include "statement/qresult.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// Runs each large-object test twice, once per Road, on a fresh connection with a transaction
// already open. Descriptors from lob_open live only as long as that transaction, so a test opens,
// uses and closes them before it commits or rolls back. Calls report failure by their return
// value, and the details are then read from the connection with LastDiag. Whatever transaction a
// test leaves open is rolled back at teardown, which also discards objects it had not committed.
enum class Road { Direct, Front };
// GoogleTest finds this by argument lookup and prints the road's name in failures instead of raw
// bytes.
void PrintTo(Road r, std::ostream *os) { *os << (r == Road::Direct ? "Direct" : "Front"); }

class LobjServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        std::string connstr = Md5ConnStr();
        if (GetParam() == Road::Front) {
            const int port = SharedFrontPort();
            ASSERT_NE(port, 0) << "the front is not running";
            connstr = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                      ";Server=127.0.0.1;Port=" + std::to_string(port);
        }
        k_ = DriverConnect(connstr);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        ASSERT_EQ(DBC_begin(conn), 1);
    }
    // conn is still null when SetUp stopped before connecting, and a test that has already
    // committed or rolled back leaves nothing to undo.
    void TearDown() override {
        if (conn && CC_is_in_trans(conn)) Rollback();
    }
    // DBC_abort leaves a server with statement savepoints in its transaction.
    void Rollback() { QR_Destructor(DBC_send_query(conn, "rollback", nullptr, 0), false); }
    bool Front() const { return GetParam() == Road::Front; }

    // Holds the connection handle; conn below is only a borrowed pointer into it, set once the
    // connect has succeeded.
    Connected k_;
    ConnectionClass *conn = nullptr;
};

TEST_P(LobjServer, CreateWriteSeekReadCloseRemove) {
    for (bool clob : {false, true}) {
        SCOPED_TRACE(clob ? "clob" : "blob");
        const Oid id = clob ? lo_creat_clob(conn, LO_MODE_READ_WRITE) : lo_creat_blob(conn, LO_MODE_READ_WRITE);
        ASSERT_NE(OidValue(id), 0u) << LastDiag(conn).message;
        EXPECT_EQ(id.len, 4);
        const int32_t fd = lob_open(conn, id, LO_MODE_READ_WRITE);
        ASSERT_GE(fd, 0) << LastDiag(conn).message;

        const char text[] = "hello large world";
        // LO_NTS takes the length from the terminating null: 5 + 1 + 5 + 1 + 5 = 17 bytes.
        EXPECT_EQ(clob ? lo_write_clob(conn, fd, text, LO_NTS) : lo_write_blob(conn, fd, text, LO_NTS), 17);
        // An explicit length of 0 means no bytes, unlike LO_NTS. Neither this write nor the empty
        // string moves the position, so the tell below still gives 17.
        EXPECT_EQ(lo_write_blob(conn, fd, text, 0), 0);
        EXPECT_EQ(lo_write_blob(conn, fd, "", LO_NTS), 0);
        EXPECT_EQ(clob ? lo_tell_clob(conn, fd) : lo_tell_blob(conn, fd), 17);

        // Origin 0 counts from the start: offset 6 is the "l" of "large", and reading 5 bytes
        // leaves the position at 11. Origin 2, used further down, counts from the end.
        EXPECT_EQ(clob ? lo_lseek_clob(conn, fd, 6, 0) : lo_lseek_blob(conn, fd, 6, 0), 6);
        char buf[32] = {0};
        EXPECT_EQ(clob ? lo_read_clob(conn, fd, buf, 5) : lo_read_blob(conn, fd, buf, 5), 5);
        EXPECT_STREQ(buf, "large");
        EXPECT_EQ(lo_tell_blob(conn, fd), 11);
        EXPECT_EQ(lo_lseek_blob(conn, fd, 0, 2), 17);
        // At the end a read gives nothing, and that is no failure.
        EXPECT_EQ(lo_read_blob(conn, fd, buf, 5), 0);
        EXPECT_EQ(lob_close(conn, fd), 0);

        const int32_t rfd = lob_open(conn, id, LO_MODE_READ);
        ASSERT_GE(rfd, 0);
        // A read adds no terminator, so the string comparison relies on the zero fill. The new
        // descriptor starts at position 0; 31 bytes are asked for and the 17 that exist come back.
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(lo_read_blob(conn, rfd, buf, sizeof buf - 1), 17);
        EXPECT_STREQ(buf, text);
        EXPECT_EQ(lob_close(conn, rfd), 0);

        if (Front()) {
            EXPECT_EQ(lo_length_blob(conn, id), 17) << LastDiag(conn).message;
        }
        // Success is 1 here, whereas lob_close gives 0.
        EXPECT_EQ(lob_unlink(conn, id), 1);
    }
    EXPECT_EQ(DBC_commit(conn), 1);
}

TEST_P(LobjServer, MegabyteInOneWriteReadBackInPieces) {
    std::vector<char> data(1 << 20);
    // The fixed seed gives the same bytes on every run. Random data can hold nulls, so the write
    // passes its length rather than LO_NTS.
    std::mt19937 gen(7);
    for (char &c : data) c = (char)gen();
    const Oid id = lo_creat_blob(conn, LO_MODE_READ_WRITE);
    ASSERT_NE(OidValue(id), 0u);
    int32_t fd = lob_open(conn, id, LO_MODE_WRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lo_write_blob(conn, fd, data.data(), (int32_t)data.size()), (int32_t)data.size());
    EXPECT_EQ(lob_close(conn, fd), 0);
    if (Front()) {
        EXPECT_EQ(lo_length_blob(conn, id), (int32_t)data.size());
    }

    fd = lob_open(conn, id, LO_MODE_READ);
    ASSERT_GE(fd, 0);
    std::vector<char> back(data.size());
    size_t got = 0;
    // A read may return less than asked, so got advances by the returned count; full reads take
    // 1048576 / 65536 = 16 rounds. The assertion on n stops the loop from spinning on 0 or -1.
    // Every call asks for 65536 whatever room is left, which relies on the object being exactly as
    // long as back.
    while (got < back.size()) {
        const int32_t n = lo_read_blob(conn, fd, back.data() + got, 65536);
        ASSERT_GT(n, 0) << LastDiag(conn).message;
        got += (size_t)n;
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(lob_close(conn, fd), 0);
    EXPECT_EQ(lob_unlink(conn, id), 1);
}

TEST_P(LobjServer, FailuresAreReportedOnTheConnection) {
    DBC_clear_error(conn);
    // The id is above 2147483647, the largest signed 32-bit value, so it must travel as unsigned.
    EXPECT_EQ(lob_open(conn, CreateOid(4, 4000000000u), LO_MODE_READ), -1);
    Diag d = LastDiag(conn);
    EXPECT_EQ(d.number, DBC_ERR_FUNCTION);
    EXPECT_EQ(d.sqlstate, "42704");
    EXPECT_NE(d.message.find("does not exist"), std::string::npos) << d.message;
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back.
    Rollback();

    if (!Front()) {
        // PostgreSQL has no length function of its own.
        ASSERT_EQ(DBC_begin(conn), 1);
        DBC_clear_error(conn);
        EXPECT_EQ(lo_length_blob(conn, CreateOid(4, 1)), -1);
        EXPECT_EQ(LastDiag(conn).number, DBC_ERR_FUNCTION);
        Rollback();
    }
    // Outside a transaction a descriptor is gone at once.
    EXPECT_EQ(lo_tell_blob(conn, 0), -1);
    EXPECT_EQ(LastDiag(conn).number, DBC_ERR_FUNCTION);
    // A server older than 7.1.2 (both roads) has no typed object ids.
    EXPECT_EQ(OidValue(lo_oid_to_lob(conn, 1234, 1)), 1234u);
    // A plain query at the end shows that the connection still works after the failed calls.
    QResultClass *res = DBC_send_query(conn, "select 1", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 1) << (res->message ? res->message : "");
    QR_Destructor(res, false);
}

INSTANTIATE_TEST_SUITE_P(Roads, LobjServer, ::testing::Values(Road::Direct, Road::Front),
                         [](const ::testing::TestParamInfo<Road> &i) {
                             return i.param == Road::Direct ? std::string("Direct") : std::string("Front");
                         });

}  // namespace
