// Diagnostic readers: SQLSTATEs derived from native numbers, record choice
// and numbering, text cutting and pieces, and MY_GetDiagField per field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/environ.h"
#include "statement/descriptor.h"
#include "statement/columninfo.h"
#include "statement/diagnostics.h"
#include "statement/qresult.h"
#include "statement/tuplelist.h"
#include "statement/statement.h"

namespace {

// Reads up to the NUL, so the buffer must be terminated. The cast is needed because SQLCHAR is an
// unsigned type.
std::string Str(const SQLCHAR *s) { return reinterpret_cast<const char *>(s); }

// One native number on one handle kind, with the state expected in each form: ver3 when
// OB_derived_sqlstate gets false as its last argument, ver2 when it gets true.
struct DerivedCase {
    int kind;
    int32_t native;
    const char *ver3;
    const char *ver2;
};

constexpr int kEnv = SQL_HANDLE_ENV;
constexpr int kDbc = SQL_HANDLE_DBC;
constexpr int kStmt = SQL_HANDLE_STMT;
constexpr int kDesc = SQL_HANDLE_DESC;

// Handle kinds and numbers as parts of a case name.
std::string KindName(int kind) {
    return kind == kEnv ? "env" : kind == kDbc ? "dbc" : kind == kStmt ? "stmt" : "desc";
}

// A minus sign is not allowed in a GoogleTest case name, so -4 becomes minus4. Widening to 64 bits
// before negating keeps the smallest int32_t from overflowing.
std::string NumberName(int32_t n) {
    return n < 0 ? "minus" + std::to_string(-(int64_t)n) : std::to_string(n);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DerivedCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DerivedCase &c, std::ostream *os) { *os << KindName(c.kind) << ' ' << c.native; }

class DerivedStateTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedStateTest, GivesBothForms) {
    const DerivedCase &c = GetParam();
    EXPECT_STREQ(OB_derived_sqlstate(c.kind, c.native, false), c.ver3);
    EXPECT_STREQ(OB_derived_sqlstate(c.kind, c.native, true), c.ver2);
}

// The same number means different things on different handles: 1 gives HY001 on an environment,
// but the general HY000 on a connection or a statement. Numbers without an entry of their own,
// such as 24 or 37 on a statement, fall back to HY000 and S1000. Some states read alike in both
// forms, as 08001 does.
const DerivedCase kDerivedCases[] = {
    {kEnv, 1, "HY001", "S1001"},   {kEnv, 0, "HY000", "S1000"},
    {kEnv, 208, "HY000", "S1000"}, {kEnv, -1, "HY000", "S1000"},

    {kDbc, 10, "HYC00", "S1C00"},  {kDbc, 209, "HYC00", "S1C00"},
    {kDbc, 16, "01S02", "01S02"},  {kDbc, 213, "01S02", "01S02"},
    {kDbc, 29, "22002", "22002"},  {kDbc, 101, "08001", "08001"},
    {kDbc, 202, "08001", "08001"}, {kDbc, 104, "08S01", "08S01"},
    {kDbc, 109, "08S01", "08S01"}, {kDbc, 201, "IM002", "IM002"},
    {kDbc, 203, "HY001", "S1001"}, {kDbc, 208, "HY001", "S1001"},
    {kDbc, 205, "IM001", "IM001"}, {kDbc, 206, "HY009", "S1009"},
    {kDbc, 207, "HY010", "S1010"}, {kDbc, 210, "28000", "28000"},
    {kDbc, 211, "28000", "28000"}, {kDbc, 215, "01004", "01004"},
    {kDbc, -2, "01004", "01004"},  {kDbc, 0, "HY000", "S1000"},
    {kDbc, 1, "HY000", "S1000"},   {kDbc, 8901, "HY000", "S1000"},
    {kDbc, -1, "HY000", "S1000"},

    {kStmt, -4, "01001", "01001"}, {kStmt, -3, "01S06", "01S06"},
    {kStmt, -2, "01004", "01004"}, {kStmt, -1, "00000", "00000"},
    {kStmt, 2, "HY010", "S1010"},  {kStmt, 3, "HY010", "S1010"},
    {kStmt, 4, "HY001", "S1001"},  {kStmt, 6, "HY001", "S1001"},
    {kStmt, 5, "07009", "S1002"},  {kStmt, 13, "07009", "S1002"},
    {kStmt, 10, "HYC00", "S1C00"}, {kStmt, 11, "07009", "S1093"},
    {kStmt, 12, "HY092", "S1092"}, {kStmt, 14, "07006", "07006"},
    {kStmt, 15, "07005", "24000"}, {kStmt, 16, "01S02", "01S02"},
    {kStmt, 17, "42S01", "S0001"}, {kStmt, 18, "S1015", "S1015"},
    {kStmt, 19, "34000", "34000"}, {kStmt, 20, "HY024", "S1009"},
    {kStmt, 21, "HY107", "S1107"}, {kStmt, 22, "HY008", "S1008"},
    {kStmt, 23, "HY109", "S1109"}, {kStmt, 25, "HY011", "S1011"},
    {kStmt, 27, "08S01", "08S01"}, {kStmt, 28, "HY092", "HY092"},
    {kStmt, 29, "22002", "22002"}, {kStmt, 30, "01S01", "01S01"},
    {kStmt, 31, "HY091", "HY091"}, {kStmt, 32, "HYC00", "HYC00"},
    {kStmt, 33, "HY106", "S1106"}, {kStmt, 34, "07002", "07002"},
    {kStmt, 35, "07S01", "07S01"}, {kStmt, 36, "07S01", "07S01"},
    {kStmt, 0, "HY000", "S1000"},  {kStmt, 1, "HY000", "S1000"},
    {kStmt, 7, "HY000", "S1000"},  {kStmt, 8, "HY000", "S1000"},
    {kStmt, 9, "HY000", "S1000"},  {kStmt, 24, "HY000", "S1000"},
    {kStmt, 26, "HY000", "S1000"}, {kStmt, -5, "HY000", "S1000"},
    {kStmt, 37, "HY000", "S1000"}, {kStmt, 45010, "HY000", "S1000"},
};

// Names come out as stmt_minus4 or dbc_101. Kind and number together must be unique in the table,
// because GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Table, DerivedStateTest, ::testing::ValuesIn(kDerivedCases),
                         [](const ::testing::TestParamInfo<DerivedCase> &i) {
                             return KindName(i.param.kind) + "_" + NumberName(i.param.native);
                         });

// With no derived state for descriptors, what a reader reports for one has to come from the state
// stored with its record.
TEST(DerivedStateTest, DescriptorsDeriveNothing) {
    EXPECT_EQ(OB_derived_sqlstate(SQL_HANDLE_DESC, 1, true), nullptr);
}

// An environment and a connection on it, as the engine makes them.
class DiagFixture : public ::testing::Test {
protected:
    // Builds the handles by hand instead of through the allocation calls. The henv link is what
    // lets a connection's derived states follow the environment's flag.
    void SetUp() override {
        env = ENV_Constructor();
        ASSERT_NE(env, nullptr);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->henv = env;
    }
    // The connection goes first because its henv still points at the environment.
    void TearDown() override {
        DBC_Destructor(conn);
        ENV_Destructor(env);
    }

    EnvironmentClass *env = nullptr;
    ConnectionClass *conn = nullptr;
    // Five characters of SQLSTATE and the terminating NUL.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[256] = {};
    // Starts at a value that no reader is expected to report, so a call that leaves the length
    // unwritten is noticed.
    SQLSMALLINT len = -7;
};

using EnvDiagTest = DiagFixture;

TEST_F(EnvDiagTest, DerivesStateAndCutsText) {
    // The stored state "00000" stands for none given, so the reader derives one from native number
    // 1.
    ASSERT_EQ(ENV_set_fullerror(env, 1, "out of memory", "00000"), 0);
    // A buffer of 4 holds three characters and the NUL, giving "out". The length is still that of
    // the whole message, 13, and the result is SQL_SUCCESS although text was cut.
    EXPECT_EQ(MY_EnvError(env, 1, state, &native, text, 4, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "S1001");
    EXPECT_EQ(native, 1);
    EXPECT_EQ(Str(text), "out");
    EXPECT_EQ(len, 13);

    // A new environment gives the S1 form of the states. Clearing flag switches the same record to
    // the HY form. The null pointers show that number, text and length may be left out.
    env->flag = 0;
    EXPECT_EQ(MY_EnvError(env, 1, state, nullptr, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "HY001");
}

TEST_F(EnvDiagTest, StoredStateIsCopied) {
    ASSERT_EQ(ENV_set_fullerror(env, 5, "bad", "HY090"), 0);
    // Record number 0 asks for the newest record. Its stored state is other than "00000", so it is
    // passed on without looking at the native number.
    EXPECT_EQ(MY_EnvError(env, 0, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "HY090");
    EXPECT_EQ(Str(text), "bad");
}

TEST_F(EnvDiagTest, NoDataAndBadArguments) {
    EXPECT_EQ(MY_EnvError(nullptr, 1, state, &native, text, sizeof text, &len, 0),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_EnvError(env, 1, state, &native, text, -1, &len, 0), SQL_ERROR);
    // Puts something in the buffer, so the empty string expected below shows that the no-data path
    // clears the text as well as the state and the length.
    text[0] = 'x';
    EXPECT_EQ(MY_EnvError(env, 1, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(Str(state), "00000");
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Str(text), "");
    // The newest record counts only with text and a non-zero number.
    ASSERT_EQ(ENV_set_fullerror(env, 0, "zero", "00000"), 0);
    // The same record is refused as the newest one because its number is 0, yet found when asked
    // for by position.
    EXPECT_EQ(MY_EnvError(env, 0, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(MY_EnvError(env, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(MY_EnvError(env, 2, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
}

// Of the twenty messages the first sixteen are kept and the later ones dropped. The newest record
// is therefore number 16, not 20.
TEST_F(EnvDiagTest, KeepsSixteenRecords) {
    for (int i = 1; i <= 20; i++) {
        const std::string m = "message " + std::to_string(i);
        ENV_set_fullerror(env, i, m.c_str(), "00000");
    }
    EXPECT_EQ(env->err_count, 16);
    EXPECT_EQ(MY_EnvError(env, 16, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "message 16");
    EXPECT_EQ(MY_EnvError(env, 17, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(MY_EnvError(env, 0, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(native, 16);
}

using ConnDiagTest = DiagFixture;

// The environment is reached through conn->henv at the time of reading, so clearing the flag
// changes the state of a record that is already stored. Record 2 is the one to watch, as 101
// derives 08001 in both forms.
TEST_F(ConnDiagTest, DerivedStateFollowsTheEnvironmentFlag) {
    DBC_set_error(conn, 101, "could not connect");
    DBC_set_error(conn, 208, "no memory");
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "08001");
    EXPECT_EQ(MY_ConnectError(conn, 2, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "S1001");
    env->flag = 0;
    EXPECT_EQ(MY_ConnectError(conn, 2, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "HY001");
    EXPECT_EQ(native, 208);
}

// Record number 0 returns the newest record and removes it: the count goes from 3 to 2 and then to
// 1. Reading by position, as with record 1 at the end, leaves the store as it is.
TEST_F(ConnDiagTest, NewestReadsPopRecords) {
    DBC_set_error(conn, 1, "first");
    DBC_set_error(conn, 2, "second");
    DBC_set_error(conn, 3, "third");
    EXPECT_EQ(MY_ConnectError(conn, 0, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "third");
    EXPECT_EQ(MY_ConnectError(conn, 0, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "second");
    EXPECT_EQ(conn->err_count, 1);
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "first");
    EXPECT_EQ(conn->err_count, 1);
}

TEST_F(ConnDiagTest, LengthOnlyReadLeavesTheRecord) {
    DBC_set_error(conn, 1, "first");
    DBC_set_error(conn, 2, "second record");
    // Without a text buffer the call reports the full length, 13, with SQL_SUCCESS_WITH_INFO and
    // removes nothing. A caller can size its buffer this way and still fetch the same record
    // afterwards.
    EXPECT_EQ(MY_ConnectError(conn, 0, state, &native, nullptr, 0, &len, 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 13);
    EXPECT_EQ(conn->err_count, 2);
    EXPECT_EQ(MY_ConnectError(conn, 0, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "second record");
    EXPECT_EQ(conn->err_count, 1);
}

// A connection reports the length of what was written, 3 for a buffer of 4, where the environment
// and descriptor readers report the whole message. A buffer of 9 is the smallest that takes the
// eight characters and the NUL.
TEST_F(ConnDiagTest, CutTextReportsTheCutLength) {
    DBC_set_error(conn, 1, "abcdefgh");
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, 4, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "abc");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, 9, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "abcdefgh");
    EXPECT_EQ(len, 8);
}

TEST_F(ConnDiagTest, NoDataCases) {
    EXPECT_EQ(MY_ConnectError(nullptr, 1, state, &native, text, sizeof text, &len, 0),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, -2, &len, 0), SQL_ERROR);
    // Nothing recorded: the composed message is empty.
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(Str(state), "00000");
    DBC_clear_error(conn);
    DBC_set_error(conn, 101, "down");
    // While the connection is executing its records are hidden, not removed: the one stored above
    // is readable again as soon as the status changes back.
    conn->status = CONN_EXECUTING;
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    conn->status = CONN_NOT_CONNECTED;
    EXPECT_EQ(MY_ConnectError(conn, 2, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(MY_ConnectError(conn, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
}

// The connection's store has the same limit as the environment's: the messages beyond the
// sixteenth are dropped, and record 17 does not exist.
TEST_F(ConnDiagTest, KeepsSixteenRecords) {
    for (int i = 1; i <= 18; i++) DBC_set_error(conn, i, ("m" + std::to_string(i)).c_str());
    EXPECT_EQ(conn->err_count, 16);
    EXPECT_EQ(MY_ConnectError(conn, 16, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(native, 16);
    EXPECT_EQ(MY_ConnectError(conn, 17, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
}

// A statement on the fixture's connection, outside its slots.
class StmtDiagTest : public DiagFixture {
protected:
    void SetUp() override {
        DiagFixture::SetUp();
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        // The link is set by hand and gives the statement its way to the environment flag and to
        // the data source name. The connection does not know about the statement, so TearDown has
        // to free it.
        stmt->hdbc = conn;
    }
    void TearDown() override {
        // Tests set the status directly, some of them to executing, with nothing really running.
        // It is put back before the destructor runs, and the statement goes before the connection
        // it points to.
        stmt->status = STMT_ALLOCATED;
        STMT_Destructor(stmt);
        DiagFixture::TearDown();
    }
    StatementClass *stmt = nullptr;
};

TEST_F(StmtDiagTest, NoRecordOrExecutingGivesNoData) {
    text[0] = 'x';
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(Str(state), "00000");
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Str(text), "");
    STMT_set_error(stmt, 2, "busy");
    // An executing statement reports no data even though a record is stored. Once the status is
    // STMT_FINISHED the same record comes back, with S1010 derived from its number 2.
    stmt->status = STMT_EXECUTING;
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, sizeof text, &len, 0), SQL_NO_DATA);
    stmt->status = STMT_FINISHED;
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "S1010");
    EXPECT_EQ(MY_StmtError(nullptr, 1, state, &native, text, sizeof text, &len, 0),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, -1, &len, 0), SQL_ERROR);
}

TEST_F(StmtDiagTest, LongMessageComesInPiecesThroughMyError) {
    const std::string msg(600, 'm');
    STMT_set_error(stmt, 7, msg.c_str());
    // A buffer of 256 takes 255 characters and the NUL, so 600 characters arrive as 255 + 255 +
    // 90. Each call goes on where the last one stopped, and a fourth finds nothing left.
    const int expected[] = {255, 255, 90};
    for (int piece : expected) {
        ASSERT_EQ(MY_Error(nullptr, nullptr, stmt, state, &native, text, 256, &len, -1),
                  SQL_SUCCESS);
        EXPECT_EQ(len, piece);
        EXPECT_EQ(strlen(reinterpret_cast<char *>(text)), static_cast<size_t>(piece));
        EXPECT_EQ(native, 7);
    }
    EXPECT_EQ(MY_Error(nullptr, nullptr, stmt, state, &native, text, 256, &len, -1),
              SQL_NO_DATA);
}

TEST_F(StmtDiagTest, GetDiagRecRepeatsTheFirstPiece) {
    std::string msg(600, 'a');
    // The b is the first character after a 255-character piece. If the second call continued
    // instead of starting over, its text would begin with it.
    msg[255] = 'b';
    STMT_set_error(stmt, 7, msg.c_str());
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 256, &len),
                  SQL_SUCCESS);
        EXPECT_EQ(len, 255);
        EXPECT_EQ(Str(text), msg.substr(0, 255));
    }
}

TEST_F(StmtDiagTest, SmallBufferTakesNothingUnlessPartialPiecesAllowed) {
    STMT_set_error(stmt, 7, "a message of thirty characters");
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, 100, &len, 0), SQL_SUCCESS);
    // The first read fixes the piece size from its own buffer: 100 bytes less the NUL. Later reads
    // are measured against the pieces of that size, not against a size of their own.
    EXPECT_EQ(stmt->error_recsize, 99);
    // The 30 characters form a single piece that does not fit in 10 bytes, so nothing is copied
    // and only the needed length is reported. With DIAG_FLAG_PARTIAL_PIECE the same call copies
    // the nine characters that fit.
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, 10, &len, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(Str(text), "");
    EXPECT_EQ(len, 30);
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, 10, &len, DIAG_FLAG_PARTIAL_PIECE),
              SQL_SUCCESS);
    EXPECT_EQ(Str(text), "a message");
}

// Number -1 is informational and derives 00000 in both forms. Number 24 has no entry of its own
// and gets the general state, which does change with the flag.
TEST_F(StmtDiagTest, DerivedStates) {
    STMT_set_error(stmt, -1, "informational");
    STMT_set_error(stmt, 24, "general");
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "00000");
    EXPECT_EQ(MY_StmtError(stmt, 2, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "S1000");
    env->flag = 0;
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "00000");
    EXPECT_EQ(MY_StmtError(stmt, 2, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "HY000");
    // A stored state is kept as it is.
    STMT_clear_error(stmt);
    ASSERT_EQ(STMT_set_fullerror(stmt, 24, "dup", "23505"), 0);
    EXPECT_EQ(MY_StmtError(stmt, 1, state, &native, text, sizeof text, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "23505");
}

TEST_F(StmtDiagTest, KeepsSixteenRecords) {
    // Messages 17 and 18 are dropped. The reads below go from record 16 back to record 2, so a
    // statement's records can be fetched in any order and reading does not remove them.
    for (int i = 1; i <= 18; i++) STMT_set_error(stmt, i, ("m" + std::to_string(i)).c_str());
    EXPECT_EQ(stmt->err_count, 16);
    EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_STMT, stmt, 16, state, &native, text, 256, &len),
              SQL_SUCCESS);
    EXPECT_EQ(native, 16);
    EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_STMT, stmt, 17, state, &native, text, 256, &len),
              SQL_NO_DATA);
    EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_STMT, stmt, 2, state, &native, text, 256, &len),
              SQL_SUCCESS);
    EXPECT_EQ(Str(text), "m2");
}

// The handle kind decides which reader answers. 5 is not one of the four kinds and gives
// SQL_ERROR, while a null handle of a known kind gives SQL_INVALID_HANDLE.
TEST_F(DiagFixture, GetDiagRecDispatch) {
    EXPECT_EQ(MY_GetDiagRec(5, env, 1, state, &native, text, 256, &len), SQL_ERROR);
    EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_ENV, nullptr, 1, state, &native, text, 256, &len),
              SQL_INVALID_HANDLE);
    DBC_set_error(conn, 207, "sequence");
    EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_DBC, conn, 1, state, &native, text, 256, &len),
              SQL_SUCCESS);
    EXPECT_EQ(Str(state), "S1010");
    ENV_set_fullerror(env, 1, "env", "00000");
    EXPECT_EQ(MY_GetDiagRec(SQL_HANDLE_ENV, env, 1, state, &native, text, 256, &len),
              SQL_SUCCESS);
    EXPECT_EQ(Str(text), "env");
}

// With several handles given only one is asked: the connection answers although the environment
// has a record too, and the environment gets its turn when the other two are null. With no handle
// at all the result is no data and state 00000.
TEST_F(DiagFixture, MyErrorPrefersStatementThenConnection) {
    EXPECT_EQ(MY_Error(nullptr, nullptr, nullptr, state, &native, text, 256, &len, 1),
              SQL_NO_DATA);
    EXPECT_EQ(Str(state), "00000");
    EXPECT_EQ(MY_Error(env, conn, nullptr, state, &native, text, -1, &len, 1), SQL_ERROR);
    DBC_set_error(conn, 101, "conn");
    ENV_set_fullerror(env, 1, "env", "00000");
    EXPECT_EQ(MY_Error(env, conn, nullptr, state, &native, text, 256, &len, 1), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "conn");
    EXPECT_EQ(MY_Error(env, nullptr, nullptr, state, &native, text, 256, &len, 1), SQL_SUCCESS);
    EXPECT_EQ(Str(text), "env");
}

// A descriptor on the fixture's connection.
class DescDiagTest : public DiagFixture {
protected:
    void SetUp() override {
        DiagFixture::SetUp();
        // The descriptor is a member of the fixture, so it is set up and torn down by explicit
        // calls. It has no statement, and conn_conn is its link to the connection.
        DESC_Constructor(&desc, 0, nullptr);
        desc.conn_conn = conn;
        strcpy(conn->connInfo.dsn, "ombrix_dsn");
    }
    void TearDown() override {
        DESC_Destructor(&desc);
        DiagFixture::TearDown();
    }
    DescriptorClass desc;
};

TEST_F(DescDiagTest, ReadsStoredStateAndCutsText) {
    ASSERT_EQ(DESC_set_fullerror(&desc, 5, "descriptor message", "HY091"), 0);
    // A buffer of 5 yields "desc", while the reported length is the full 18, as with an
    // environment. The state is the stored one, since descriptors have none derived.
    EXPECT_EQ(MY_DescError(&desc, 0, state, &native, text, 5, &len, 0), SQL_SUCCESS);
    EXPECT_EQ(Str(state), "HY091");
    EXPECT_EQ(Str(text), "desc");
    EXPECT_EQ(len, 18);
    EXPECT_EQ(MY_DescError(&desc, 2, state, &native, text, 5, &len, 0), SQL_NO_DATA);
    EXPECT_EQ(MY_DescError(nullptr, 1, state, &native, text, 5, &len, 0), SQL_INVALID_HANDLE);
}

// Fields every kind answers alike.
struct FieldCase {
    int kind;
    SQLSMALLINT id;
    RETCODE ret;
    const char *text;  // NULL: no text expected
};

// The field's name without its SQL_DIAG_ prefix.
std::string FieldName(SQLSMALLINT id) {
    // Fields outside the list are named by number, with NumberName keeping a minus sign out of the
    // case name.
    switch (id) {
        case SQL_DIAG_ROW_COUNT: return "ROW_COUNT";
        case 7: return "DYNAMIC_FUNCTION";
        case SQL_DIAG_CLASS_ORIGIN: return "CLASS_ORIGIN";
        case SQL_DIAG_SUBCLASS_ORIGIN: return "SUBCLASS_ORIGIN";
        case SQL_DIAG_CONNECTION_NAME: return "CONNECTION_NAME";
        case SQL_DIAG_SERVER_NAME: return "SERVER_NAME";
        case 12: return "DYNAMIC_FUNCTION_CODE";
        case SQL_DIAG_CURSOR_ROW_COUNT: return "CURSOR_ROW_COUNT";
        case SQL_DIAG_ROW_NUMBER: return "ROW_NUMBER";
        case SQL_DIAG_COLUMN_NUMBER: return "COLUMN_NUMBER";
        default: return "field_" + NumberName(id);
    }
}

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << KindName(c.kind) << ' ' << FieldName(c.id);
}

// Adds a descriptor to the statement fixture, so each handle kind has a live object on the same
// connection. The TEST_F cases below share this class but have no parameter, so they must not call
// GetParam.
class DiagFieldTest : public StmtDiagTest, public ::testing::WithParamInterface<FieldCase> {
protected:
    // Returns the handles made in SetUp, which is why the table holds kinds instead of pointers:
    // it is built before any handle exists.
    void *HandleOf(int kind) {
        switch (kind) {
            case SQL_HANDLE_ENV: return env;
            case SQL_HANDLE_DBC: return conn;
            case SQL_HANDLE_STMT: return stmt;
            default: return &desc;
        }
    }
    void SetUp() override {
        StmtDiagTest::SetUp();
        DESC_Constructor(&desc, 0, nullptr);
        desc.conn_conn = conn;
        // This name is what SQL_DIAG_SERVER_NAME is expected to return for the connection and for
        // the statement and descriptor linked to it.
        strcpy(conn->connInfo.dsn, "ombrix_dsn");
    }
    void TearDown() override {
        DESC_Destructor(&desc);
        StmtDiagTest::TearDown();
    }
    DescriptorClass desc;
};

TEST_P(DiagFieldTest, Answers) {
    const FieldCase &c = GetParam();
    char buf[64];
    // The buffer and the length start with values that no answer contains, so a text without its
    // NUL or an unwritten length fails the comparison.
    memset(buf, 'z', sizeof buf);
    SQLSMALLINT l = -9;
    EXPECT_EQ(MY_GetDiagField(static_cast<SQLSMALLINT>(c.kind), HandleOf(c.kind), 1, c.id, buf,
                              sizeof buf, &l),
              c.ret);
    // Refused fields have a null text in the table. For them only the return code is checked, not
    // what became of the buffer.
    if (c.text) {
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(l, static_cast<SQLSMALLINT>(strlen(c.text)));
    }
}

// The third column is the return code, 0 for SQL_SUCCESS and -1 for SQL_ERROR. An environment has
// no connection, so its server name is empty but still a success. The row count and cursor fields
// are refused on the handles that are not statements.
const FieldCase kFieldCases[] = {
    {kEnv, 8, 0, "ISO 9075"},   {kDbc, 8, 0, "ISO 9075"},    {kStmt, 9, 0, "ISO 9075"},
    {kDesc, 9, 0, "ISO 9075"},  {kEnv, 10, 0, ""},           {kDesc, 10, 0, ""},
    {kEnv, 11, 0, ""},          {kDbc, 11, 0, "ombrix_dsn"}, {kStmt, 11, 0, "ombrix_dsn"},
    {kDesc, 11, 0, "ombrix_dsn"}, {kEnv, 7, -1, nullptr},    {kStmt, 12, -1, nullptr},
    {kEnv, 3, -1, nullptr},     {kDbc, -1249, -1, nullptr},  {kDesc, -1248, -1, nullptr},
    {kDbc, -1247, -1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, DiagFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase> &i) {
                             return KindName(i.param.kind) + "_" + FieldName(i.param.id);
                         });

TEST_F(DiagFieldTest, TextFieldsNeverPassTheBuffer) {
    char buf[8];
    memset(buf, 'z', sizeof buf);
    SQLSMALLINT l = 0;
    // Five bytes take "ISO " and the NUL, so index 5 must keep its z. The reported length is the
    // uncut 8, and the cut is told by the return code alone: the statement gets no record for it.
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_CLASS_ORIGIN, buf, 5, &l),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "ISO ");
    EXPECT_EQ(buf[5], 'z');
    EXPECT_EQ(l, 8);
    EXPECT_EQ(stmt->err_count, 0);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_DBC, conn, 1, SQL_DIAG_SERVER_NAME, buf, 4, &l),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "omb");
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_DBC, conn, 1, SQL_DIAG_SERVER_NAME, buf, -1, &l),
              SQL_ERROR);
    DBC_set_error(conn, 101, "x");
    memset(buf, 'z', sizeof buf);
    // The state field obeys the same rule: three bytes hold the first two characters of 08001 and
    // the NUL, and index 3 is left untouched.
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_DBC, conn, 1, SQL_DIAG_SQLSTATE, buf, 3, &l),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "08");
    EXPECT_EQ(buf[3], 'z');
}

TEST_F(DiagFieldTest, RecordFields) {
    SQLINTEGER n = 0;
    SQLSMALLINT l = 0;
    char buf[64];
    STMT_set_error(stmt, 15, "no cursor");
    // A numeric field is written whole even with a buffer length of 0, and the length reported is
    // the 4 bytes of the integer.
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &n, 0, &l), SQL_SUCCESS);
    EXPECT_EQ(n, 15);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, buf, sizeof buf, &l),
              SQL_SUCCESS);
    // Number 15 derives 24000 because the environment's flag is still as constructed. With the
    // flag cleared it would be 07005.
    EXPECT_STREQ(buf, "24000");
    EXPECT_EQ(l, 5);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, buf, sizeof buf, &l),
              SQL_SUCCESS);
    EXPECT_STREQ(buf, "no cursor");
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_NATIVE, &n, 0, &l), SQL_NO_DATA);
}

TEST_F(DiagFieldTest, NumberPerKind) {
    // Starts at -5, so the 0 expected after the no-data answer proves that the field is written
    // even when there is no record.
    SQLINTEGER n = -5;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &n, 0, nullptr),
              SQL_NO_DATA);
    EXPECT_EQ(n, 0);
    STMT_set_error(stmt, 1, "one");
    STMT_set_error(stmt, 2, "two");
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &n, 0, nullptr),
              SQL_SUCCESS);
    // A statement answers 1 although two records are stored, where the connection below counts
    // both of its own. The question also sets the statement's piece size, to 511.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(stmt->error_recsize, 511);

    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NUMBER, &n, 0, nullptr),
              SQL_NO_DATA);
    ENV_set_fullerror(env, 3, "e", "00000");
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_NUMBER, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, 1);

    DBC_set_error(conn, 1, "a");
    DBC_set_error(conn, 2, "b");
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_DBC, conn, 0, SQL_DIAG_NUMBER, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    DESC_set_fullerror(&desc, 1, "d", "HY000");
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_DESC, &desc, 0, SQL_DIAG_NUMBER, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, 1);
}

TEST_F(DiagFieldTest, StatementCounters) {
    SQLINTEGER n = 0;
    stmt->diag_row_count = 42;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    // Without a result the cursor row count is -1. Row and column number are both -2, the ODBC
    // value for unknown, and are still a success.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_NUMBER, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, -2);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_COLUMN_NUMBER, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, -2);
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, nullptr, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_GetDiagField(6, stmt, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr), SQL_ERROR);
}

// Follows the cursor row count through its sources in turn: none before the statement is finished,
// then the row list, then the result's own total, and none again for a server cursor.
TEST_F(DiagFieldTest, CursorRowCountOfAFinishedResult) {
    QResultClass *res = QR_Constructor();
    ASSERT_NE(res, nullptr);
    QR_set_num_fields(res, 2);
    res->num_total_rows = 5;
    res->dl_count = 1;
    stmt->result = res;
    stmt->curres = res;
    SQLINTEGER n = 0;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, -1) << "not finished yet";
    stmt->status = STMT_FINISHED;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, -1) << "a row list of the library holds no rows";
    // Now the row list decides, less the deleted rows: 3 - 1 = 2. The total of 5 in num_total_rows
    // is not used while a list is present.
    res->manual_tuples->num_tuples = 3;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    // No rows were really stored, so the made-up count goes back to 0 before the list is
    // destroyed. Otherwise the destructor would be told of three rows that do not exist.
    res->manual_tuples->num_tuples = 0;
    TL_Destructor(res->manual_tuples);
    // Keeps the result from holding the address of the freed list. With no list the count comes
    // from num_total_rows less dl_count, 5 - 1 = 4.
    res->manual_tuples = nullptr;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, 4);
    stmt->miscinfo |= STMT_MISC_CURSOR;
    EXPECT_EQ(MY_GetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &n, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(n, -1) << "rows read through a server cursor";
}

}  // namespace
