// A call that fails says why: XAL_ERROR leaves exactly one record on the
// error handle it was given, that call's own (an earlier call's is gone).
// These are the refusals that need no server: bad arguments, and calls on a
// service context without a session.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "interface/oxal_int.h"
#include "xal.h"

namespace {

// Runs a table of calls that must be refused, each against freshly made handles, and checks the
// record the refusal leaves behind. Google Test builds one FailureRecord per entry of kCases:
// SetUp makes the handles, the test body plants an older error, runs the entry's call and reads
// the error handle back. The lambdas in the table take the fixture as an argument and reach the
// handles through its public members. The declaration comes first because RecordCase names the
// fixture, while the fixture takes RecordCase as its parameter.
class FailureRecord;

// The call receives the fixture when it runs, because the table is built before there is a fixture
// to bind to. The code is the number XALErrorGet must report afterwards.
struct RecordCase {
    const char *name;
    std::function<sword(FailureRecord &)> call;
    sb4 code;
};
// Google Test picks this overload up when it prints a parameter; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class FailureRecord : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        // A failed ASSERT ends SetUp and skips the test body, but TearDown still runs, with null
        // in the members not reached yet.
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        // Allocated before any service context: a statement of no session.
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&stmt), XAL_HTYPE_STMT, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&svc), XAL_HTYPE_SVCCTX, 0, nullptr), 0);
        ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&lob), XAL_DTYPE_LOB, 0, nullptr), 0);
        ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&other), XAL_DTYPE_LOB, 0, nullptr), 0);
        // Succeeds although svc has no session, so the LOB entries of the table start from a
        // locator that already holds a temporary CLOB.
        ASSERT_EQ(XALLobCreateTemporary(svc, err, lob, 0, 1, XAL_TEMP_CLOB, 0, 0), 0);
        ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&when), XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
        // A direct-path context of one column, and its column list.
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&dp), XAL_HTYPE_DIRPATH_CTX, 0, nullptr), 0);
        char name[] = "t";
        ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, name, 0, XAL_ATTR_NAME, err), 0);
        // With one column, position 1 is the whole list: the table's position 2 lies past its end
        // and position 0 before its start.
        ub2 ncols = 1;
        ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, err), 0);
        // The list is obtained from dp and not allocated here, so TearDown has no free of its own
        // for it.
        ASSERT_EQ(XALAttrGet(dp, XAL_HTYPE_DIRPATH_CTX, &columns, nullptr, XAL_ATTR_LIST_COLUMNS, err), 0);
    }
    // The environment goes last, after the handles made under it. Results are ignored because a
    // SetUp that stopped early leaves null pointers here.
    void TearDown() override {
        XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX);
        XALDescriptorFree(when, XAL_DTYPE_TIMESTAMP);
        XALDescriptorFree(other, XAL_DTYPE_LOB);
        XALDescriptorFree(lob, XAL_DTYPE_LOB);
        XALHandleFree(stmt, XAL_HTYPE_STMT);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        XALHandleFree(err, XAL_HTYPE_ERROR);
        XALHandleFree(env, XAL_HTYPE_ENV);
    }

public:
    // Public, unlike SetUp, because the lambdas of kCases are not members of the fixture.
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    XALStmt *stmt = nullptr;
    XALLobLocator *lob = nullptr;
    XALLobLocator *other = nullptr;
    XALDateTime *when = nullptr;
    XALDirPathCtx *dp = nullptr;
    XALParam *columns = nullptr;
    void *out = nullptr;
    ub1 text[64] = {0};
};

TEST_P(FailureRecord, CarriesTheCallsOwnRecord) {
    const RecordCase &c = GetParam();
    // The planted record has code 1, which no entry of the table expects. A call that returns
    // XAL_ERROR without writing its own record therefore shows up in the code as well as in the
    // text.
    InternalSetError(err, XAL_ERRSRC_NONE, nullptr, 1, "an earlier call's error", "00000");
    ASSERT_EQ(c.call(*this), XAL_ERROR);
    XalText msg[512] = {0};
    sb4 code = 0;
    // Record numbers start at 1. ASSERT stops here when there is no record, since code and msg
    // would then say nothing about the call.
    ASSERT_EQ(XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR), XAL_SUCCESS)
        << "no record";
    EXPECT_EQ(code, c.code) << reinterpret_cast<const char *>(msg);
    // One side is made a std::string so that the characters are compared and not two addresses.
    EXPECT_NE(std::string(reinterpret_cast<const char *>(msg)), "an earlier call's error");
    // A count of 2 would mean that the call added its record behind the planted one instead of
    // replacing it.
    EXPECT_EQ(err->err_count, 1);
}

using F = FailureRecord;

// The names become parts of test names, so they must be unique and hold only letters, digits or
// underscores.
const RecordCase kCases[] = {
    // Parameter lists.
    {"ParamGetOfAStatementNotExecuted", [](F &t) { return XALParamGet(t.stmt, XAL_HTYPE_STMT, t.err, &t.out, 1); },
     21560},
    {"ParamGetPastTheList",
     [](F &t) { return XALParamGet(t.columns, XAL_DTYPE_PARAM, t.err, &t.out, 2); }, 21560},
    {"ParamGetOfPositionZero",
     [](F &t) { return XALParamGet(t.columns, XAL_DTYPE_PARAM, t.err, &t.out, 0); }, 21560},
    // Datetimes and intervals.
    {"DateTimeAssignFromNothing", [](F &t) { return XALDateTimeAssign(t.env, t.err, nullptr, t.when); }, 21560},
    {"DateTimeAssignInNoContext",
     [](F &t) { return XALDateTimeAssign(t.svc, t.err, t.when, t.when); }, 21560},
    {"IntervalFromTooLongAText",
     [](F &t) {
         XALInterval *iv = nullptr;
         XALDescriptorAlloc(t.env, reinterpret_cast<void **>(&iv), XAL_DTYPE_INTERVAL_DS, 0, nullptr);
         const std::string text(200, '1');
         // The result is kept in rc so that the descriptor can be freed before the lambda returns;
         // the error record stays on t.err for the test body to read.
         const sword rc = XALIntervalFromText(t.env, t.err, reinterpret_cast<const XalText *>(text.c_str()),
                                              text.size(), iv);
         XALDescriptorFree(iv, XAL_DTYPE_INTERVAL_DS);
         return rc;
     },
     1867},
    // LOB questions, state and durations.
    {"LobIsTemporaryWithoutAnswer", [](F &t) { return XALLobIsTemporary(t.env, t.err, t.lob, nullptr); }, 24801},
    {"LobLocatorIsInitWithoutAnswer", [](F &t) { return XALLobLocatorIsInit(t.env, t.err, t.lob, nullptr); },
     24801},
    {"LobCharSetIdWithoutAnswer", [](F &t) { return XALLobCharSetId(t.env, t.err, t.lob, nullptr); }, 24801},
    {"LobCharSetFormWithoutAnswer", [](F &t) { return XALLobCharSetForm(t.env, t.err, t.lob, nullptr); }, 24801},
    {"LobIsOpenWithoutAnswer", [](F &t) { return XALLobIsOpen(t.svc, t.err, t.lob, nullptr); }, 24801},
    {"LobAssignFromBufferedWrites",
     [](F &t) {
         t.lob->updated = 1;  // what a write while buffering leaves
         return XALLobAssign(t.env, t.err, t.lob, &t.other);
     },
     24801},
    {"DurationBeginWithoutAnswer", [](F &t) { return XALDurationBegin(t.env, t.err, t.svc, 0, nullptr); }, 24801},
    {"DurationBeginWithoutASession",
     [](F &t) {
         // Here the output is valid, unlike in the entry above, so the refusal has to come from
         // the missing session: 3114 instead of 24801.
         XALDuration d = 0;
         return XALDurationBegin(t.env, t.err, t.svc, 0, &d);
     },
     3114},
    {"DurationEndWithoutASession", [](F &t) { return XALDurationEnd(t.env, t.err, t.svc, 1); }, 3114},
    // Transactions and the server's version on a context without a session.
    {"TransStartWithoutASession", [](F &t) { return XALTransStart(t.svc, t.err, 0, 0); }, 3114},
    {"TransCommitWithoutASession", [](F &t) { return XALTransCommit(t.svc, t.err, 0); }, 3114},
    {"TransRollbackWithoutASession", [](F &t) { return XALTransRollback(t.svc, t.err, 0); }, 3114},
    {"ServerVersionOfAnotherHandleType",
     [](F &t) { return XALServerVersion(t.svc, t.err, t.text, sizeof t.text, XAL_HTYPE_STMT); }, 65001},
    // Piecewise operations.
    {"PieceInfoWithoutItsOutputs",
     [](F &t) {
         return XALStmtGetPieceInfo(t.stmt, t.err, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     24306},
};

INSTANTIATE_TEST_SUITE_P(Calls, FailureRecord, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
