// Error handles: records, the mapping of engine diagnostics to the
// interface's codes, and XALErrorGet on error handles and environments.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/environ.h"
#include "interface/oxal_int.h"

namespace {

// Copies up to the first NUL, so the buffer must be terminated. The tests that fill buffers with
// '#' rely on XALErrorGet having written the terminator.
std::string Text(const XalText *t) { return reinterpret_cast<const char *>(t); }

// Gives each test its own environment and error handle, so records start from an empty handle and
// changes to the environment's flags do not reach other tests.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  0);
        void *h = nullptr;
        // The allocator returns handles of different types through a void pointer, so the result
        // is taken in a void variable and cast once the call has succeeded.
        ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_ERROR, 0, nullptr), 0);
        err = static_cast<XALError *>(h);
    }
    void TearDown() override {
        // The error handle was allocated from the environment, so it is freed first, while the
        // environment still exists.
        EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
};

// GBK texts of the server's Chinese messages.
const char kDupUniqueGbk[] =
    "\xd6\xd8\xb8\xb4\xbc\xfc\xce\xa5\xb7\xb4\xce\xa8\xd2\xbb\xd4\xbc\xca\xf8";
const char kDupPrimaryGbk[] =
    "\xd6\xd8\xb8\xb4\xbc\xfc\xce\xa5\xb7\xb4\xd6\xf7\xbc\xfc\xd4\xbc\xca\xf8";
// Used with two kinds of source, statement and direct path, which expect the same code 1 under
// different SQLSTATEs.
const char kDupIndexGbk[] =
    "\xd6\xd8\xb8\xb4\xbc\xfc\xce\xa5\xb7\xb4\xce\xa8\xd2\xbb\xcb\xf7\xd2\xfd";
// Also tried with a null SQLSTATE, so the rule for it has to match on the text alone and must not
// read the state.
const char kExtendGbk[] = "\xce\xde\xb7\xa8\xc0\xa9\xd5\xb9\xb9\xd8\xcf\xb5";

}  // namespace

// One call of InternalSetError and its outcome. The kind is the source of the error and is kept in
// the record as its handle type. code is the number passed in and stored the number expected in
// the record; the two are equal where no rule applies.
struct MappingCase {
    const char *name;
    int kind;
    const char *state;
    const char *msg;
    int code;
    int stored;
};

// GoogleTest calls this to show a parameter. The case name is enough to find the row, and the
// struct would otherwise be dumped as bytes.
void PrintTo(const MappingCase &c, std::ostream *os) { *os << c.name; }

// ErrorTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base and make the class
// ambiguous.
class ErrorMappingTest : public ErrorTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(ErrorMappingTest, StoresTheInterfaceCode) {
    const MappingCase &c = GetParam();
    // Any address will do: the test checks that the record keeps this same pointer.
    int handle = 0;
    InternalSetError(err, c.kind, &handle, c.code, c.msg, c.state);
    // Fatal on purpose, as the lines below read record 0, which exists only if the call has stored
    // one.
    ASSERT_EQ(err->err_count, 1);
    EXPECT_EQ(err->__error_number[0], c.stored);
    EXPECT_EQ(err->handletype[0], c.kind);
    EXPECT_EQ(err->handle[0], &handle);
}

// A rule needs the right kind and, for most rows, the right state as well as the text. Statement
// duplicates map under 23000 and direct-path duplicates under 23505; swapped, the number passed in
// stays. Where several rules match, the later one overwrites: under 08S01 a link failure gives
// 1092, "Not connected" in the same text turns it into 3114, and a query timeout turns that into
// 2800. Reordering the rules would change these results.
INSTANTIATE_TEST_SUITE_P(
    Rules, ErrorMappingTest,
    ::testing::Values(
        // Engine connection, 08001.
        MappingCase{"ConnShuttingDown", 2, "08001", "FATAL: OmbrixDB is shutting down", 101, 1014},
        MappingCase{"ConnCouldNotConnect", 2, "08001",
                    "Could not connect to the server;\nNo route", 101, 1034},
        MappingCase{"ConnShuttingDownCouldNotConnect", 2, "08001",
                    "OmbrixDB is shutting down. Could not connect to the server", 101, 1034},
        MappingCase{"ConnCouldNotConnectOtherState", 2, "08S01",
                    "Could not connect to the server", 101, 101},
        MappingCase{"ConnCouldNotConnectLowerCase", 2, "08001",
                    "could not connect to the server", 101, 101},  // case matters
        MappingCase{"ConnOtherError", 2, "42P01", "relation \"t\" does not exist", 7, 7},
        // Engine statement.
        MappingCase{"StmtDuplicateUnique", 3, "23000",
                    "ERROR: duplicate key violates unique constraint \"pk\"", 7, 1},
        MappingCase{"StmtDuplicatePrimary", 3, "23000",
                    "duplicate key violates primary key constraint", 7, 1},
        MappingCase{"StmtDuplicateIndex", 3, "23000",
                    "duplicate key violates unique index \"i\"", 7, 1},
        MappingCase{"StmtDuplicateUniqueGbk", 3, "23000", kDupUniqueGbk, 7, 1},
        MappingCase{"StmtDuplicatePrimaryGbk", 3, "23000", kDupPrimaryGbk, 7, 1},
        MappingCase{"StmtDuplicateIndexGbk", 3, "23000", kDupIndexGbk, 7, 1},
        MappingCase{"StmtDuplicateOtherState", 3, "23505",
                    "duplicate key violates unique constraint", 7, 7},
        MappingCase{"StmtNotNull", 3, "23000", "null value violates not-null constraint", 7, 7},
        MappingCase{"StmtTableMissing", 3, "42S02", "anything", 7, 942},
        MappingCase{"StmtRelationMissing", 3, "42P01", "relation \"t\" does not exist", 7, 942},
        MappingCase{"StmtLinkFailure", 3, "08S01", "Communication link failure", 7, 1092},
        MappingCase{"StmtCannotExtend", 3, "XX000",
                    "could not extend relation 1663/16384/16385", 7, 1653},
        MappingCase{"StmtCannotExtendGbkWithoutState", 3, nullptr, kExtendGbk, 7, 1653},
        MappingCase{"StmtCannotExtendWinsOverState", 3, "42P01",
                    "could not extend relation", 7, 1653},  // the later rule wins
        MappingCase{"StmtNotConnected", 3, "08S01", "Not connected to OmbrixDB", 7, 3114},
        MappingCase{"StmtQueryTimeout", 3, "08S01",
                    "query timeout, please set the ResponseTimeout parameters", 7, 2800},
        MappingCase{"StmtNotConnectedQueryTimeout", 3, "08S01",
                    "Not connected to OmbrixDB: query timeout, please set the ResponseTimeout "
                    "parameters",
                    7, 2800},
        MappingCase{"StmtLinkFailureNotConnected", 3, "08S01",
                    "Communication link failure; Not connected to OmbrixDB", 7, 3114},
        MappingCase{"StmtNotConnectedOtherState", 3, "08001", "Not connected to OmbrixDB", 7, 7},
        MappingCase{"StmtWithoutMessage", 3, "23000", nullptr, 7, 7},
        // Direct-path context.
        MappingCase{"DirPathDuplicateUnique", 14, "23505",
                    "duplicate key violates unique constraint \"pk\"", -1, 1},
        MappingCase{"DirPathDuplicateIndexGbk", 14, "23505", kDupIndexGbk, -1, 1},
        MappingCase{"DirPathDuplicateOtherState", 14, "23000",
                    "duplicate key violates unique constraint", -1, -1},
        MappingCase{"DirPathRelationMissing", 14, "42P01", "relation does not exist", 942, 942},
        // No mapping for other kinds.
        MappingCase{"NoneKind", 0, "42S02", "table missing", 65001, 65001},
        MappingCase{"DescribeKind", 7, "08001", "Could not connect to the server", 5, 5},
        MappingCase{"Kind9", 9, "23000", "duplicate key violates unique constraint", 5, 5}),
    [](const auto &info) { return std::string(info.param.name); });

// The record keeps the engine's 8901 and the reader turns it into 1092, so code that looks at the
// stored array sees a different number from a caller of XALErrorGet. The message avoids the
// wording of the link failure rule, which would already have replaced the number when it was
// stored.
TEST_F(ErrorTest, EngineNumberIsConvertedOnRead) {
    InternalSetError(err, XAL_ERRSRC_STATEMENT, nullptr, 8901, "link lost", "08S01");
    EXPECT_EQ(err->__error_number[0], 8901);
    sb4 code = 0;
    EXPECT_EQ(XALErrorGet(err, 1, nullptr, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
    EXPECT_EQ(code, 1092);

    // The neighbouring number and 0 pass through unchanged, so the conversion is tied to the exact
    // value and success is not turned into an error.
    sb4 other = 8900;
    ConvertErrorCode(&other);
    EXPECT_EQ(other, 8900);
    sb4 zero = 0;
    ConvertErrorCode(&zero);
    EXPECT_EQ(zero, 0);
}

// Room grows by doubling, from 16 to 32 to 64, and the 33rd record is the first that needs 64.
// Reading all of them back shows that growth carried the earlier records over.
TEST_F(ErrorTest, RecordsGrowPastSixteenAndStayReadable) {
    for (int i = 1; i <= 33; i++)
        InternalSetError(err, 0, nullptr, 1000 + i, ("message " + std::to_string(i)).c_str(),
                         "HY000");
    EXPECT_EQ(err->err_count, 33);
    EXPECT_EQ(err->allocated_count, 64);
    // Record numbers start at 1 while the arrays start at 0, so record i is element i - 1.
    for (ub4 i = 1; i <= 33; i++) {
        sb4 code = 0;
        XalText msg[32];
        ASSERT_EQ(XALErrorGet(err, i, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(code, (sb4)(1000 + i));
        EXPECT_EQ(Text(msg), "message " + std::to_string(i));
    }
    EXPECT_EQ(XALErrorGet(err, 34, nullptr, nullptr, nullptr, 0, XAL_HTYPE_ERROR), XAL_NO_DATA);

    // Clearing keeps the room and empties every record.
    InternalClearError(err);
    EXPECT_EQ(err->err_count, 0);
    EXPECT_EQ(err->allocated_count, 64);
    // Looks into the array directly, at a slot that held record 21. XALErrorGet would report no
    // data from the count alone and could not show that the old text is gone.
    EXPECT_EQ(err->__error_message[20], nullptr);
    EXPECT_EQ(XALErrorGet(err, 1, nullptr, nullptr, nullptr, 0, XAL_HTYPE_ERROR), XAL_NO_DATA);
}

// A record for which the arrays cannot grow is dropped; the others stay.
TEST_F(ErrorTest, RecordIsDroppedWhenTheArraysCannotGrow) {
    InternalSetError(err, 0, nullptr, 1, "kept", "HY000");
    const int count = err->err_count, allocated = err->allocated_count;
    // INT_MAX / 2 + 1 is 1073741824, and twice that is one more than an int can hold. Count and
    // room are made equal so that the handle looks full and the next record has to ask for growth.
    err->err_count = err->allocated_count = INT_MAX / 2 + 1;  // doubling would overflow
    InternalSetError(err, 0, nullptr, 2, "dropped", "HY000");
    EXPECT_EQ(err->err_count, INT_MAX / 2 + 1);
    EXPECT_EQ(err->allocated_count, INT_MAX / 2 + 1);
    // The arrays still have their real, small size, so the true numbers must be back before the
    // record is read and before TearDown frees the handle.
    err->err_count = count;
    err->allocated_count = allocated;
    XalText msg[16];
    EXPECT_EQ(XALErrorGet(err, 1, nullptr, nullptr, msg, sizeof msg, XAL_HTYPE_ERROR), 0);
    EXPECT_EQ(Text(msg), "kept");
}

TEST_F(ErrorTest, NumbersOutsideTheRecordsGiveNoDataAndTouchNothing) {
    InternalSetError(err, 0, nullptr, 65001, "dbname does not been set", "00000");
    // With one record, 0 lies below the range and 2 just above it. 0xffffffff would become -1 if
    // it were converted to int, and so pass a check made against the upper end alone. Record 0 is
    // no data here, unlike on an environment, where it gives the newest record.
    for (ub4 recno : {0u, 2u, 0xffffffffu}) {
        // Filled with marker values, so that a write to an output would show even though the call
        // reports no data.
        XalText state[6] = "zzzzz", msg[8] = "zzzzzzz";
        sb4 code = -77;
        EXPECT_EQ(XALErrorGet(err, recno, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR),
                  XAL_NO_DATA);
        EXPECT_EQ(Text(state), "zzzzz");
        EXPECT_EQ(Text(msg), "zzzzzzz");
        EXPECT_EQ(code, -77);
    }
}

// A null state reads back as "00000", but an empty one stays empty, so the two are not
// interchangeable. A null message reads as empty text, and a state of eight characters is cut to
// five.
TEST_F(ErrorTest, StoredSqlstateAndMissingTexts) {
    InternalSetError(err, 0, nullptr, 1, "no state given", nullptr);
    InternalSetError(err, 0, nullptr, 773, "empty state", "");
    InternalSetError(err, 0, nullptr, 5, nullptr, "HY000");
    InternalSetError(err, 0, nullptr, 6, "long state", "ABCDEFGH");
    struct Expect {
        const char *state;
        const char *msg;
    } const expect[] = {{"00000", "no state given"}, {"", "empty state"}, {"HY000", ""},
                        {"ABCDE", "long state"}};
    for (ub4 i = 0; i < 4; i++) {
        SCOPED_TRACE(i + 1);
        // Four bytes more than a state needs, filled with '#', so that a write past the terminator
        // at index 5 lands in memory the test can inspect.
        XalText state[6 + 4], msg[32];
        memset(state, '#', sizeof state);
        memset(msg, '#', sizeof msg);
        ASSERT_EQ(XALErrorGet(err, i + 1, state, nullptr, msg, sizeof msg, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(Text(state), expect[i].state);
        EXPECT_EQ(state[6], '#');  // at most five characters and the terminator
        EXPECT_EQ(Text(msg), expect[i].msg);
    }
}

// The size includes the terminator: 4 leaves room for "abc", 8 loses the last letter, and 9 is the
// first size that holds all eight letters. Size 1 yields an empty string, while size 0 writes
// nothing, not even a terminator.
TEST_F(ErrorTest, MessageIsCutToTheBuffer) {
    InternalSetError(err, 0, nullptr, 1, "abcdefgh", "HY000");
    struct Case {
        ub4 bufsiz;
        const char *text;  // nullptr: nothing written
    } const cases[] = {{0, nullptr}, {1, ""}, {4, "abc"}, {8, "abcdefg"}, {9, "abcdefgh"},
                       {100, "abcdefgh"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bufsiz);
        XalText buf[16];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(XALErrorGet(err, 1, nullptr, nullptr, buf, c.bufsiz, XAL_HTYPE_ERROR), 0);
        if (c.text) {
            EXPECT_EQ(Text(buf), c.text);
        } else {
            EXPECT_EQ(buf[0], '#');
        }
        // Size 100 has no byte 100 in this 16-byte buffer, so the last byte is watched instead.
        // The text and its terminator take nine bytes, and the '#' at index 15 survives only if
        // the rest is not padded.
        EXPECT_EQ(buf[c.bufsiz < 16 ? c.bufsiz : 15], '#');  // nothing past the buffer
    }
}

// The call returns 0 for a service context yet writes no output, so a return of 0 alone does not
// prove that a record was read.
TEST_F(ErrorTest, OtherHandleTypesReadNothing) {
    void *ctx = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, &ctx, XAL_HTYPE_SVCCTX, 0, nullptr), 0);
    XalText msg[8] = "zzzzzzz";
    sb4 code = -77;
    EXPECT_EQ(XALErrorGet(ctx, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(Text(msg), "zzzzzzz");
    EXPECT_EQ(code, -77);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

// ---------------------------------------------------------------------------
// Environment records: the engine environment's diagnostics.

TEST_F(ErrorTest, EnvironmentWithoutRecordsGivesNoData) {
    // Unlike an error handle, an environment without records still writes the state "00000" and an
    // empty message. The code is left as it was, so a caller must go by the return value and not
    // by the number.
    XalText state[6] = "zzzzz", msg[8] = "zzzzzzz";
    sb4 code = -77;
    EXPECT_EQ(XALErrorGet(env, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ENV), XAL_NO_DATA);
    EXPECT_EQ(Text(state), "00000");
    EXPECT_EQ(Text(msg), "");
    EXPECT_EQ(code, -77);
}

TEST_F(ErrorTest, EnvironmentRecordFromTheEngine) {
    // A null output pointer makes the engine call fail and leave a genuine diagnostic on the
    // environment, so the reader is tested on a record the engine wrote itself.
    ASSERT_EQ(MY_AllocConnect(env->henv, nullptr), SQL_ERROR);
    XalText state[6], msg[128];
    sb4 code = 0;
    EXPECT_EQ(XALErrorGet(env, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(code, 45209);
    EXPECT_EQ(Text(state), "HY009");
    EXPECT_EQ(Text(msg), "The outputhandle is NULL pointer in SQLAllocConnect");

    // Record 0 is the newest; numbers beyond the 16-bit reader's range give no data.
    EXPECT_EQ(XALErrorGet(env, 0, nullptr, &code, nullptr, 0, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(XALErrorGet(env, 2, nullptr, nullptr, nullptr, 0, XAL_HTYPE_ENV), XAL_NO_DATA);
    // 65537 is 65536 + 1: cut to 16 bits it would become 1 and wrongly return the existing record.
    EXPECT_EQ(XALErrorGet(env, 65537, nullptr, nullptr, nullptr, 0, XAL_HTYPE_ENV), XAL_NO_DATA);

    // The text is cut to the buffer; a size of 0 writes nothing; a size
    // beyond 16 bits still reads the whole text.
    XalText small[5];
    // Five bytes hold four characters, including the blank after "The", and the terminator.
    EXPECT_EQ(XALErrorGet(env, 1, nullptr, nullptr, small, sizeof small, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(Text(small), "The ");
    XalText untouched[4] = "zzz";
    EXPECT_EQ(XALErrorGet(env, 1, nullptr, nullptr, untouched, 0, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(Text(untouched), "zzz");
    EXPECT_EQ(XALErrorGet(env, 1, nullptr, nullptr, msg, 70000, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(Text(msg), "The outputhandle is NULL pointer in SQLAllocConnect");
}

// An engine record and the state a caller should see for it. A stored "00000" stands for no state
// and asks for one derived from the number; flag is the value given to the engine environment
// before the read.
struct EnvStateCase {
    const char *name;
    int32_t number;
    const char *stored;
    int32_t flag;
    const char *reported;
};

void PrintTo(const EnvStateCase &c, std::ostream *os) { *os << c.name; }

// Takes its parameter through the interface class for the same reason as ErrorMappingTest: the
// fixture already brings the Test base.
class EnvSqlstateTest : public ErrorTest, public ::testing::WithParamInterface<EnvStateCase> {};

// A record stored without a state takes one derived from its number, in the
// ODBC 2 form while flag bit 0 is set (as every environment starts).
TEST_P(EnvSqlstateTest, DerivedFromTheNativeNumber) {
    const EnvStateCase &c = GetParam();
    // Replaces the whole flag word, which is harmless to other cases because the fixture creates a
    // new environment for each.
    env->henv->flag = c.flag;
    ASSERT_EQ(ENV_set_fullerror(env->henv, c.number, "engine text", c.stored), 0);
    XalText state[6];
    sb4 code = 0;
    EXPECT_EQ(XALErrorGet(env, 1, state, &code, nullptr, 0, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(Text(state), c.reported);
    // The conversion of 8901 to 1092 applies to environment records as well; other numbers come
    // back as stored.
    EXPECT_EQ(code, c.number == 8901 ? 1092 : c.number);
}

// Number 1 gives S1001 with the flag set and HY001 without it, and 45001 gives S1000 or HY000 in
// the same way. A state that was stored is reported unchanged: HY001 is not rewritten to its older
// form even with the flag set.
INSTANTIATE_TEST_SUITE_P(
    States, EnvSqlstateTest,
    ::testing::Values(EnvStateCase{"OutOfMemoryOdbc2", 1, "00000", 1, "S1001"},
                      EnvStateCase{"OutOfMemory", 1, "00000", 0, "HY001"},
                      EnvStateCase{"GeneralOdbc2", 45001, "00000", 1, "S1000"},
                      EnvStateCase{"General", 45001, "00000", 0, "HY000"},
                      EnvStateCase{"StoredStateKept", 45001, "HY001", 1, "HY001"},
                      EnvStateCase{"LinkFailure", 8901, "08S01", 1, "08S01"}),
    [](const auto &info) { return std::string(info.param.name); });
