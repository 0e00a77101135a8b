// The compressed transport end to end, through the front as a 6.1.3 server
// that accepts "set comm_compress_encrypt": at levels 1 and 9, scrambled and
// not, the connection switches to compressed frames after its post-connect
// settings, and logon, queries, a fetch over many frames, parameters, large
// objects, a direct-path load and a cancel work over it. The front's record
// shows the frames both ways. The front's codec is written apart from the
// library's, so each checks the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/lobj.h"
#include "statement/bind.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

// The profile is written under this name, and both ways of connecting below, the driver string and
// the service file, pass it as AppName, so the three uses have to agree.
constexpr char kApp[] = "compress-v613";
constexpr char kProfile[] =
    R"({"compress": true, "parameters": {"server_version": null},)"
    R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
    R"( "lob_type_ids": {"blob": 11659, "clob": 11658}})";

// One combination the suite runs with. The two numbers also make up the value of the SET that the
// first test looks for, level plus ten times trans: level 9 scrambled gives 19, level 1 plain
// gives 1.
struct Case {
    const char *name;
    int level;
    int trans;  // UseTrans: scrambled frames
};
// gtest finds this through the type's namespace; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }
// gtest takes letters, digits and underscores in a parameter name and wants no repeats, which is
// why the names in kCases hold no spaces.
std::string CaseName(const ::testing::TestParamInfo<Case> &i) { return i.param.name; }

const Case kCases[] = {
    {"Level1", 1, 0},
    {"Level1Scrambled", 1, 1},
    {"Level9", 9, 0},
    {"Level9Scrambled", 9, 1},
};

// What the record says of the compressed frames of one session.
struct FrameLog {
    std::string switched;  // the compress event's "level,scrambled"
    int from_client = 0;
    int from_server = 0;
    int full_from_server = 0;  // frames of 8192 bytes of message data
    int stored = 0;            // stored blocks, either way
    std::vector<std::string> queries;  // the Query texts, decoded
};

// Reads the session's record from its start on each call, so the counts are running totals since
// the logon. A test that wants the frames of one step takes a log before and after it and
// subtracts. Without a compress event, switched stays empty.
FrameLog ReadFrames(int32_t pid) {
    const std::regex compress_re(R"re("event":"compress","level":(\d+),"scrambled":(true|false))re");
    // The raw strings need a delimiter of their own: this pattern and the next hold a closing
    // parenthesis followed by a quote, which would end a plain raw literal.
    const std::regex frame_re(R"re("event":"frame","from":"(client|server)","len":\d+,"size":(\d+),"method":(\d))re");
    // The text group takes a backslash together with the character behind it, so an escaped quote
    // does not end the match. The captured text keeps its escapes.
    const std::regex query_re(R"re("from":"client","type":"Q",.*"text":"((?:[^"\\]|\\.)*)")re");
    FrameLog log;
    for (const std::string &line : FrontRecordLines(pid)) {
        std::smatch m;
        if (std::regex_search(line, m, compress_re)) {
            log.switched = m[1].str() + "," + m[2].str();
        } else if (std::regex_search(line, m, frame_re)) {
            if (m[1] == "client") {
                log.from_client++;
            } else {
                log.from_server++;
                log.full_from_server += m[2] == "8192";
            }
            log.stored += m[3] == "0";
        } else if (std::regex_search(line, m, query_re)) {
            log.queries.push_back(m[1].str());
        }
    }
    return log;
}

class CompressServer : public ServerTest, public ::testing::WithParamInterface<Case> {
protected:
    // Runs once ahead of the cases, so that the profile is in place before SetUp connects with
    // this AppName.
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        WriteFrontProfile(kApp, kProfile);
    }
    void SetUp() override {
        ServerTest::SetUp();
        port_ = SharedFrontPort();
        ASSERT_NE(port_, 0) << "the front is not running";
        // The settings of the case go in through the connection string, and the port is the
        // front's: a connection straight to the server would leave no frames in the front's
        // record.
        k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                           ";Server=127.0.0.1;Port=" + std::to_string(port_) + ";AppName=" + kApp +
                           ";UseCompress=1;CompressLevel=" + std::to_string(GetParam().level) +
                           ";UseTrans=" + std::to_string(GetParam().trans));
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        // The version text of the profile has to arrive as these three numbers. A connection made
        // under some other profile stops here, before the compression checks fail for a less
        // obvious reason.
        ASSERT_EQ(std::to_string(conn->ob_version_major) + "." + std::to_string(conn->ob_version_minor) + "." +
                      std::to_string(conn->ob_version_patchno),
                  "6.1.3");
        // A second session makes and drops the table and watches the server, because the one under
        // test can be blocked in a query and has its frames counted.
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        // The backend pid and the process id together keep parallel runs apart. The name is set
        // last, so a SetUp that stopped earlier leaves it empty.
        table = "CZ_" + std::to_string(conn->be_pid) + "_" + std::to_string(getpid());
    }
    // gtest calls this even after a failed SetUp, hence both guards. One test alone creates the
    // table, so the drop must accept that it is missing.
    void TearDown() override {
        if (admin_.conn && !table.empty()) XalAdminRun(admin_.conn.get(), "drop table if exists \"" + table + "\"");
    }

    // The rows of a query on the compressed connection, "a|b" per row,
    // joined by ";".
    std::string Rows(const std::string &sql) { return XalAdminRows(conn, sql); }
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and work in void
    // functions alone. The caller frees the statement with SQL_DROP.
    static StatementClass *Alloc(ConnectionClass *c) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    // Gives an empty string when the statement holds no error, and then leaves *sqlstate as it
    // was.
    static std::string StmtError(StatementClass *s, std::string *sqlstate = nullptr) {
        int32_t n = 0;
        char *m = nullptr, *st = nullptr;
        if (!STMT_get_error(s, &n, &m, &st, 0)) return "";
        if (sqlstate) *sqlstate = st ? st : "";
        return m ? m : "";
    }
    static std::string Cell(StatementClass *s, int row, int col) {
        const QResultClass *r = SC_get_Curres(s);
        if (!r || row >= r->num_total_rows || col >= r->num_fields) return "<none>";
        const void *v = r->backend_tuples[row * r->num_fields + col].value;
        return v ? static_cast<const char *>(v) : "NULL";
    }

    int port_ = 0;
    Connected k_;
    // Borrowed from k_, which owns the connection; it must not be freed or used after k_ lets go.
    ConnectionClass *conn = nullptr;
    Connected admin_;
    std::string table;
};

TEST_P(CompressServer, TheConnectionSwitchesToFramesAtItsSettings) {
    ASSERT_NE(conn->sock, nullptr);
    EXPECT_EQ(conn->sock->compress_level, GetParam().level) << "the connection stayed on plain framing";
    // Compared as truth values, because the field need not hold exactly 1.
    EXPECT_EQ(conn->sock->use_trans != 0, GetParam().trans != 0);
    EXPECT_EQ(conn->connInfo.use_compress, 1);
    // This query has to run before the record is read: it supplies a frame in both directions and
    // is the last Query text expected below.
    EXPECT_EQ(Rows("select 'after the switch'"), "after the switch");

    const FrameLog log = ReadFrames(conn->be_pid);
    EXPECT_EQ(log.switched, std::to_string(GetParam().level) + (GetParam().trans ? ",true" : ",false"));
    EXPECT_GT(log.from_client, 0);
    EXPECT_GT(log.from_server, 0);
    // The SET went plain and the statements after it were read from frames.
    const std::string set = "set comm_compress_encrypt=" + std::to_string(GetParam().level + 10 * GetParam().trans);
    // back() on an empty vector is undefined, so the test has to stop here if no Query was
    // recorded.
    ASSERT_FALSE(log.queries.empty());
    EXPECT_EQ(std::count(log.queries.begin(), log.queries.end(), set), 1);
    EXPECT_EQ(log.queries.back(), "select 'after the switch'");
}

// Rows over many frames of 8192 bytes, read back whole; the stream goes on
// in step afterwards.
TEST_P(CompressServer, AFetchOverManyFramesReadsEveryRow) {
    const FrameLog before = ReadFrames(conn->be_pid);
    // The middle column alone comes to 6000 times 96 bytes, 576000 in all, or some 70 frames of
    // 8192, so rows are bound to straddle frame borders.
    QResultClass *res = DBC_send_query(
        conn, "select g, repeat(md5(g::text), 3), g % 7 from generate_series(1, 6000) g order by g", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_NE(res->status, OBRES_FATAL_ERROR) << (res->message ? res->message : "");
    ASSERT_EQ(res->num_total_rows, 6000);
    ASSERT_EQ(res->num_fields, 3);
    int wrong = 0;
    for (int64_t r = 0; r < res->num_total_rows; r++) {
        const TupleField *row = &res->backend_tuples[r * 3];
        // Row r holds g = r + 1. For r = 9 that is "10", a text of 96 characters, and 10 % 7 =
        // "3". A null or wrong cell adds one to the count, so a stream out of step yields one
        // number instead of thousands of messages.
        wrong += !row[0].value || std::to_string(r + 1) != static_cast<const char *>(row[0].value) ||
                 !row[1].value || strlen(static_cast<const char *>(row[1].value)) != 96 || !row[2].value ||
                 std::to_string((r + 1) % 7) != static_cast<const char *>(row[2].value);
    }
    EXPECT_EQ(wrong, 0);
    // Element 1 is the second column of the first row, the md5 of "1" three times over; the loop
    // checked the length of that column but not its content.
    EXPECT_STREQ(static_cast<const char *>(res->backend_tuples[1].value),
                 "c4ca4238a0b923820dcc509a6f75849bc4ca4238a0b923820dcc509a6f75849bc4ca4238a0b923820dcc509a6f75849b");
    QR_Destructor(res, false);
    // A small query after the large one: leftover or missing bytes from the fetch would spoil its
    // answer. The sum is 6000 * 6001 / 2.
    EXPECT_EQ(Rows("select sum(g) from generate_series(1, 6000) g"), "18003000");
    EXPECT_GT(ReadFrames(conn->be_pid).full_from_server - before.full_from_server, 1);
}

// Parameters bound over the extended protocol: values that together exceed
// a frame go out in several frames and come back in several.
TEST_P(CompressServer, ParametersTravelInFramesBothWays) {
    std::string text(7000, ' ');
    // A fixed seed per case, 10 for level 1 plain up to 91 for level 9 scrambled, makes a failure
    // repeatable.
    std::mt19937 gen(GetParam().level * 10 + GetParam().trans);
    for (char &c : text) c = static_cast<char>('a' + gen() % 26);
    std::vector<char> buf(text.begin(), text.end());
    // SQL_NTS has the length found from the terminator, so the buffer needs one.
    buf.push_back('\0');
    SQLLEN text_len = SQL_NTS;
    int32_t n = 41;
    SQLLEN n_len = sizeof n;

    StatementClass *s = Alloc(conn);
    ASSERT_EQ(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>("select ? + 1, ?, upper(?), length(?)"), SQL_NTS, 1),
              SQL_SUCCESS)
        << StmtError(s);
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, &n_len), SQL_SUCCESS);
    // Three parameters share one buffer and one length, so 21000 bytes of text go out from 7000.
    // Buffers and lengths are read at execution and must stay alive and unchanged until then.
    for (SQLUSMALLINT i = 2; i <= 4; i++)
        ASSERT_EQ(MY_BindParameter(s, i, 1, SQL_C_CHAR, SQL_VARCHAR, text.size(), 0, buf.data(),
                                   static_cast<SQLLEN>(buf.size()), &text_len),
                  SQL_SUCCESS);
    // Taken after the prepare and the binds, so that the difference covers the execution alone.
    const FrameLog before = ReadFrames(conn->be_pid);
    ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << StmtError(s);
    EXPECT_EQ(Cell(s, 0, 0), "42");
    // EXPECT_TRUE on a comparison keeps 7000 random characters out of the failure output.
    EXPECT_TRUE(Cell(s, 0, 1) == text) << "the value came back changed";
    std::string upper = text;
    // Right for plain lower-case letters, which is what the text was built from: 'b' is 98, and 98
    // - 97 + 65 gives 'B'.
    for (char &c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(Cell(s, 0, 2) == upper) << "the server got another value";
    EXPECT_EQ(Cell(s, 0, 3), "7000");
    const FrameLog after = ReadFrames(conn->be_pid);
    EXPECT_GT(after.from_client - before.from_client, 1);
    // The second and third columns return 14000 bytes between them, more than one full frame
    // holds.
    EXPECT_GT(after.full_from_server - before.full_from_server, 0);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A large object of random bytes (blocks that do not shrink travel stored)
// written in one call and read back in pieces.
TEST_P(CompressServer, LargeObjectsWriteAndReadBack) {
    std::vector<char> data(300000);
    std::mt19937 gen(17);
    // The first 150000 bytes are random and do not shrink; the rest is a run of one letter that
    // shrinks to almost nothing. Both kinds of block thus go through the codec.
    for (size_t i = 0; i < data.size(); i++) data[i] = i < data.size() / 2 ? static_cast<char>(gen()) : 'z';
    // The object is created, written, read and unlinked inside this one transaction, which ends at
    // DBC_commit.
    ASSERT_EQ(DBC_begin(conn), 1);
    const Oid id = lo_creat_blob(conn, LO_MODE_READ_WRITE);
    ASSERT_NE(OidValue(id), 0u) << LastDiag(conn).message;
    int32_t fd = lob_open(conn, id, LO_MODE_WRITE);
    ASSERT_GE(fd, 0) << LastDiag(conn).message;
    ASSERT_EQ(lo_write_blob(conn, fd, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(lob_close(conn, fd), 0);
    fd = lob_open(conn, id, LO_MODE_READ);
    ASSERT_GE(fd, 0);
    std::vector<char> back(data.size());
    size_t got = 0;
    while (got < back.size()) {
        const int32_t n = lo_read_blob(conn, fd, back.data() + got, 40000);
        // A read of nothing has to end the test, or the loop would go round for ever. With full
        // reads it takes eight turns: seven of 40000 bytes and one of 20000.
        ASSERT_GT(n, 0) << LastDiag(conn).message;
        got += static_cast<size_t>(n);
    }
    EXPECT_TRUE(back == data) << "the large object came back changed";
    EXPECT_EQ(lob_close(conn, fd), 0);
    EXPECT_EQ(lob_unlink(conn, id), 1);
    EXPECT_EQ(DBC_commit(conn), 1);
    EXPECT_GT(ReadFrames(conn->be_pid).stored, 0);
}

// A cancel request (on a connection of its own, plain) stops a long query
// on the compressed connection, which stays usable.
TEST_P(CompressServer, CancelStopsALongQuery) {
    StatementClass *s = Alloc(conn);
    std::atomic<RETCODE> r{-9};
    // The execution blocks until the query ends, so it gets a thread of its own. Until the join,
    // this thread must not run statements on conn and watches through admin_.
    std::thread t(
        [&] { r = MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("select pg_sleep(60)"), SQL_NTS, 0); });
    // The pid keeps the watching query from counting itself, as its own text holds the same
    // pattern.
    const std::string active = "select count(*) from pg_stat_activity where pid = " + std::to_string(conn->be_pid) +
                               " and state = 'active' and query like '%pg_sleep(60)%'";
    bool running = false;
    // Up to 3000 pauses of 10 ms, about half a minute. Cancelling before the query is active could
    // hit nothing and leave the sleep running.
    for (int i = 0; i < 3000 && !running; i++) {
        running = XalAdminRows(admin_.conn.get(), active) == "1";
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!running) {
        t.detach();
        FAIL() << "the query never ran";
    }
    EXPECT_EQ(MY_Cancel(s), SQL_SUCCESS);
    t.join();
    EXPECT_EQ(r, SQL_ERROR);
    std::string state;
    // The error is read after the join, when the other thread no longer works on the statement.
    StmtError(s, &state);
    EXPECT_EQ(state, "57014");
    // The server may signal a cancelled backend twice; a late second signal
    // can still cancel the next statement.
    std::string after = Rows("select 'still in step'");
    if (after.find("57014") != std::string::npos || after.find("canceling") != std::string::npos)
        after = Rows("select 'still in step'");
    EXPECT_EQ(after, "still in step");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// Logon through the call interface with the compression settings of a
// service file, and a direct-path load whose COPY data goes in frames.
TEST_P(CompressServer, CallInterfaceLogonAndDirectPathLoad) {
    XalAdminRun(admin_.conn.get(), "create table \"" + table + "\" (\"ID\" int, \"S\" text)");
    TempDir conf("ombrix-compress-conf");
    {
        // The inner scope closes the file, and so writes it out, before the logon reads it. The
        // section name cz is what XALLogon is given below.
        std::ofstream f(conf.file("sys_service.conf"));
        f << "[cz]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << port_ << "\nUseCompress=1\nCompressLevel="
          << GetParam().level << "\nUseTrans=" << GetParam().trans << "\nExtendedProperties=\"AppName=" << kApp
          << "\"\n";
    }
    setenv("OMBRIX_CONFDIR", conf.path().c_str(), 1);
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    XALDirPathCtx *ctx = nullptr;
    XALDirPathColArray *array = nullptr;
    XALDirPathStream *stream = nullptr;
    // Released however the test ends.
    const std::shared_ptr<void> release(nullptr, [&](void *) {
        // A shared_ptr runs its deleter even for a null pointer, and the handles are captured by
        // reference, so what exists at the end is freed. The load's handles go before the session,
        // and err after the logoff that still takes it.
        if (stream) XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
        if (array) XALHandleFree(array, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (ctx) XALHandleFree(ctx, XAL_HTYPE_DIRPATH_CTX);
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    });
    ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    const sword logon = XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("cz"), 0);
    // Cleared before the result is asserted, so that a failed logon does not leave later tests
    // with this directory.
    unsetenv("OMBRIX_CONFDIR");
    ASSERT_EQ(logon, 0) << XalFirstError(err);
    const ConnectionClass *c = svc->pSession->hdbc;
    EXPECT_EQ(c->sock->compress_level, GetParam().level) << "the session stayed on plain framing";

    const int kRows = 4000;
    const ub2 ncols = 2;
    // An ASSERT inside the helper returns from the helper alone; this wrapper makes its failure
    // end the test too.
    ASSERT_NO_FATAL_FAILURE(XalPrepareLoad(env, svc, err, table, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 100}},
                                           64 * 1024, 1 /* text */, &ctx, &array, &stream));

    // Every row's cells live until its fill is converted.
    std::vector<std::string> texts(kRows);
    for (int i = 0; i < kRows; i++) texts[i] = std::to_string(i + 1);
    const std::string payload = "row payload that repeats, row payload that repeats";
    // Cells divided by columns gives the rows one fill can take. A zero would leave the loop below
    // without progress.
    const size_t per_fill = array->nCells / ncols;
    ASSERT_GT(per_fill, 0u);
    for (size_t first = 0; first < static_cast<size_t>(kRows); first += per_fill) {
        // The last fill takes what is left. Were per_fill 1024, the fills would be 1024 three
        // times and then 928.
        const ub4 n = static_cast<ub4>(std::min(per_fill, kRows - first));
        for (ub4 r = 0; r < n; r++) {
            const std::string &id = texts[first + r];
            ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, r, 0, (ub1 *)id.data(), static_cast<ub4>(id.size()), 0),
                      0);
            ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, r, 1, (ub1 *)payload.data(),
                                                 static_cast<ub4>(payload.size()), 0),
                      0);
        }
        ub4 off = 0;
        while (off < n) {
            // XAL_CONTINUE is accepted because a fill may need several streams. rowcount tells how
            // far this call got: of 1000 rows with 600 converted, the next call is given 400
            // starting at 600. The stream must be loaded before it is reset.
            const sword rc = XALDirPathColArrayToStream(array, ctx, stream, err, n - off, off);
            ASSERT_TRUE(rc == XAL_SUCCESS || rc == XAL_CONTINUE) << XalFirstError(err);
            off += array->rowcount;
            ASSERT_EQ(XALDirPathLoadStream(ctx, stream, err), 0) << XalFirstError(err);
            XALDirPathStreamReset(stream, err);
        }
        XALDirPathColArrayReset(array, err);
    }
    ASSERT_EQ(XALDirPathFinish(ctx, err), 0) << XalFirstError(err);
    // The ids add up to 4000 * 4001 / 2 = 8002000. One distinct text means that no row arrived
    // with a damaged payload.
    EXPECT_EQ(XalAdminRows(admin_.conn.get(), "select count(*), sum(\"ID\"), count(distinct \"S\") from \"" +
                                                  table + "\""),
              "4000|8002000|1");

    // The record is that of the call interface's own session, not of the connection made in SetUp.
    const FrameLog log = ReadFrames(c->be_pid);
    EXPECT_EQ(log.switched, std::to_string(GetParam().level) + (GetParam().trans ? ",true" : ",false"));
    EXPECT_GT(log.from_client, 1);
}

INSTANTIATE_TEST_SUITE_P(Levels, CompressServer, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
