// Column and parameter bindings: the checks of MY_BindCol and
// MY_BindParameter, data-at-execution marks, array growth, MY_DescribeParam
// and the marker count of MY_NumParams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// A statement on an unconnected connection (fixed type rules).
class BindFixture : public ::testing::Test {
protected:
    // No server reports a version here, so it is written by hand, and before
    // obtype_choose_catalogue gets the connection. ReadsTheStatementText lowers it later to see
    // older literal rules. A failed ASSERT in SetUp makes GoogleTest skip the test body.
    void SetUp() override {
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ob_version_major = 6;
        conn->ob_version_minor = 1;
        obtype_choose_catalogue(conn);
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        stmt->hdbc = conn;
    }
    // Tests leave the statement in STMT_FINISHED or STMT_EXECUTING, so the status is put back
    // before it is destroyed. The statement goes first because its hdbc still points to the
    // connection.
    void TearDown() override {
        stmt->status = STMT_ALLOCATED;
        STMT_Destructor(stmt);
        DBC_Destructor(conn);
    }
    // Records are appended, so the newest one is at err_count - 1. With no record the answer is 0,
    // the same value the case tables use for an accepted call.
    int32_t LastError() const {
        return stmt->err_count > 0 ? stmt->__error_number[stmt->err_count - 1] : 0;
    }
    // Reads the same record as LastError, so the two describe one error; an empty string means
    // none was recorded.
    std::string LastState() const {
        return stmt->err_count > 0 ? stmt->sqlstate[stmt->err_count - 1] : "";
    }
    // A result of `visible` columns of type int4, plus the two keyset
    // columns when keyset is set.
    void GiveResult(int visible, bool keyset) {
        QResultClass *res = QR_Constructor();
        ASSERT_NE(res, nullptr);
        // GiveResult(5, true) makes 7 fields, of which the last two are keyset columns. A bind of
        // column 6 then finds a real field that must still be refused.
        const int total = visible + (keyset ? 2 : 0);
        QR_set_num_fields(res, total);
        // An Oid is a struct of a length and a value: 4 bytes holding type number 23, which is
        // int4. The none value below has the same length and the number 0.
        Oid int4{4, {23}};
        Oid none{4, {0}};
        for (int i = 0; i < total; i++)
            COL_set_field_info(res->fields, i, "c", int4, 4, -1, 0, none, 0, 0, nullptr, nullptr,
                               nullptr, 0, 0, 0);
        res->haskeyset = keyset ? 1 : 0;
        // result and curres name the same object, and the status says finished, so that MY_BindCol
        // sees a statement that has been executed. TearDown frees just the statement and the
        // connection, so res is left to the statement from here on.
        stmt->result = res;
        stmt->curres = res;
        stmt->status = STMT_FINISHED;
    }

    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    // Holds 4 bytes but is bound with lengths such as 19 or 1000. That works because these tests
    // look at the recorded address and length and fetch no data through the binding.
    int32_t ibuf = 0;
    SQLLEN ind = 0;
};

// One call of MY_BindParameter and its outcome. The state is compared only when error is not 0,
// which is why accepted rows can leave it null.
struct ParamCheckCase {
    const char *name;
    SQLUSMALLINT ipar;
    SQLSMALLINT ctype;
    SQLSMALLINT sqltype;
    SQLULEN coldef;
    SQLSMALLINT scale;
    int32_t error;  // 0: accepted
    const char *state;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ParamCheckCase &c, std::ostream *os) { *os << c.name; }

// BindFixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BindParamCheckTest : public BindFixture,
                           public ::testing::WithParamInterface<ParamCheckCase> {};

// Each row runs on a fresh statement whose parameter arrays are still empty. That is what lets the
// refusal branch expect an allocation count of exactly 0.
TEST_P(BindParamCheckTest, AcceptsOrRefuses) {
    const ParamCheckCase &c = GetParam();
    char buf[64] = {};
    // The 1 after the parameter number is the direction, SQL_PARAM_INPUT.
    const RETCODE rc = MY_BindParameter(stmt, c.ipar, 1, c.ctype, c.sqltype, c.coldef, c.scale,
                                        buf, sizeof buf, &ind);
    if (c.error == 0) {
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_EQ(stmt->err_count, 0);
        // An ASSERT, since the next line indexes the array: parameter 3 is element 2, and reading
        // it from a shorter array would run past its end.
        ASSERT_GE(SC_get_APDF(stmt)->allocated, c.ipar);
        EXPECT_EQ(SC_get_APDF(stmt)->parameters[c.ipar - 1].SQLType, c.sqltype);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(LastState(), c.state);
        // Holds only if MY_BindParameter makes its checks before it extends the arrays.
        EXPECT_EQ(SC_get_APDF(stmt)->allocated, 0) << "a refused bind grows nothing";
    }
}

// Size and scale are ignored for an integer (1000 and 50 pass), while a decimal needs a precision
// of 1 to 38 and a scale from 0 to the precision: 38 with 38 passes, 10 with 11 does not. The huge
// precision is 2^32 + 10, which would turn into a valid 10 if it were cut to 32 bits before the
// check. Parameter 40000 fits an unsigned 16-bit number but exceeds 32767, the largest signed one.
const ParamCheckCase kParamChecks[] = {
    {"integer", 1, SQL_C_LONG, SQL_INTEGER, 0, 0, 0, nullptr},
    {"integer_any_size", 2, SQL_C_CHAR, SQL_INTEGER, 1000, 50, 0, nullptr},
    {"varchar", 3, SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0, nullptr},
    {"decimal_38_38", 1, SQL_C_CHAR, SQL_DECIMAL, 38, 38, 0, nullptr},
    {"numeric_1_0", 1, SQL_C_NUMERIC, SQL_NUMERIC, 1, 0, 0, nullptr},
    {"unknown_sql_type", 1, SQL_C_CHAR, 9999, 0, 0, 45004, "HY004"},
    {"bad_ctype", 1, 3, SQL_INTEGER, 0, 0, 45003, "HY003"},
    {"date_into_integer", 1, SQL_C_TYPE_DATE, SQL_INTEGER, 0, 0, 7006, "07006"},
    {"decimal_precision_39", 1, SQL_C_CHAR, SQL_DECIMAL, 39, 0, 45104, "HY104"},
    {"decimal_precision_0", 1, SQL_C_CHAR, SQL_DECIMAL, 0, 0, 45104, "HY104"},
    {"decimal_scale_above_precision", 1, SQL_C_CHAR, SQL_DECIMAL, 10, 11, 45104, "HY104"},
    {"numeric_negative_scale", 1, SQL_C_CHAR, SQL_NUMERIC, 10, -1, 45104, "HY104"},
    {"numeric_huge_precision", 1, SQL_C_CHAR, SQL_NUMERIC, (1ull << 32) + 10, 2, 45104, "HY104"},
    {"parameter_0", 0, SQL_C_LONG, SQL_INTEGER, 0, 0, 7009, "07009"},
    {"parameter_above_16_bits", 40000, SQL_C_LONG, SQL_INTEGER, 0, 0, 7009, "07009"},
};

INSTANTIATE_TEST_SUITE_P(Table, BindParamCheckTest, ::testing::ValuesIn(kParamChecks),
                         [](const ::testing::TestParamInfo<ParamCheckCase> &i) {
                             // The name becomes part of the test's name, so table names must be
                             // unique and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

struct ColCheckCase {
    const char *name;
    int visible;  // result columns; 0: not executed
    bool keyset;
    SQLUSMALLINT icol;
    SQLSMALLINT ctype;
    // False passes a null buffer, which is how a column is unbound.
    bool buffer;
    int32_t error;
    const char *state;
};

void PrintTo(const ColCheckCase &c, std::ostream *os) { *os << c.name; }

class BindColCheckTest : public BindFixture, public ::testing::WithParamInterface<ColCheckCase> {};

// The result, if any, has to be in place before the bind, because MY_BindCol takes the column
// limit and the column type from it.
TEST_P(BindColCheckTest, AcceptsOrRefuses) {
    const ColCheckCase &c = GetParam();
    if (c.visible > 0) GiveResult(c.visible, c.keyset);
    const RETCODE rc =
        MY_BindCol(stmt, c.icol, c.ctype, c.buffer ? &ibuf : nullptr, sizeof ibuf, &ind);
    if (c.error == 0) {
        EXPECT_EQ(rc, SQL_SUCCESS);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(LastState(), c.state);
        // As with parameters, the checks must come before the arrays grow, or a refused column
        // 40000 would leave its records behind.
        EXPECT_EQ(SC_get_ARDF(stmt)->allocated, 0) << "a refused bind grows nothing";
    }
}

// Without a result there is nothing to compare a column with, so column 300 passes, but 40000 is
// above 32767 and fails. With a result the limit is the visible count: of 5 columns plus keyset, 5
// passes and 6 fails. The type check also needs the result: int4 can be read as text, not as a
// date. Column 0 takes the bookmark types; SQL_C_LONG is refused there with a buffer and accepted
// without one, as unbinding ignores the type.
const ColCheckCase kColChecks[] = {
    {"before_execution_any_column", 0, false, 300, SQL_C_LONG, true, 0, nullptr},
    {"last_visible_column", 5, true, 5, SQL_C_LONG, true, 0, nullptr},
    {"keyset_column_hidden", 5, true, 6, SQL_C_LONG, true, 7019, "07009"},
    {"above_result", 3, false, 4, SQL_C_LONG, true, 7019, "07009"},
    {"above_16_bits", 0, false, 40000, SQL_C_LONG, true, 7019, "07009"},
    {"integer_as_date", 2, false, 1, SQL_C_TYPE_DATE, true, 45003, "HY003"},
    {"integer_as_char", 2, false, 1, SQL_C_CHAR, true, 0, nullptr},
    {"bookmark", 0, false, 0, SQL_C_BOOKMARK, true, 0, nullptr},
    {"varbookmark", 2, false, 0, SQL_C_VARBOOKMARK, true, 0, nullptr},
    {"column_0_as_long", 0, false, 0, SQL_C_LONG, true, 7016, "07006"},
    {"column_0_unbind", 0, false, 0, SQL_C_LONG, false, 0, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, BindColCheckTest, ::testing::ValuesIn(kColChecks),
                         [](const ::testing::TestParamInfo<ColCheckCase> &i) {
                             return std::string(i.param.name);
                         });

using BindColTest = BindFixture;

TEST_F(BindColTest, BindingBeforeExecutionGrowsTheArrays) {
    // 19 is the size of SQL_NUMERIC_STRUCT. Binding column 3 first forces records for columns 1
    // and 2 as well, and these must come out as unbound.
    ASSERT_EQ(MY_BindCol(stmt, 3, SQL_C_NUMERIC, &ibuf, 19, &ind), SQL_SUCCESS);
    const ARDFields *ard = SC_get_ARDF(stmt);
    EXPECT_EQ(ard->allocated, 3);
    EXPECT_EQ(ard->bindallocated, 3);
    // The get-data array grows together with the bindings, so one index serves both for a column.
    EXPECT_EQ(stmt->gdata_info.allocated, 3);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(ard->bindings[i].returntype, SQL_C_DEFAULT);
        EXPECT_EQ(ard->bindings[i].buffer, nullptr);
        EXPECT_EQ(ard->bindings[i].data_left, -1);
    }
    // Columns count from 1 and the array from 0, so column 3 is element 2.
    const BindInfoClass &b = ard->bindings[2];
    EXPECT_EQ(b.buffer, &ibuf);
    EXPECT_EQ(b.used, &ind);
    // MY_BindCol takes a single pointer for length and null mark, so both fields get the same
    // address.
    EXPECT_EQ(b.indicator, &ind);
    EXPECT_EQ(b.buflen, 19);
    EXPECT_EQ(b.returntype, SQL_C_NUMERIC);
    // The call has no precision argument, so a numeric column gets the maximum, 38. For SQL_C_LONG
    // further down the field is 0.
    EXPECT_EQ(b.precision, 38);
    // Binding a lower column keeps the arrays and bindallocated.
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_LONG, &ibuf, 4, &ind), SQL_SUCCESS);
    EXPECT_EQ(ard->allocated, 3);
    EXPECT_EQ(ard->bindallocated, 3);
    EXPECT_EQ(ard->bindings[0].precision, 0);
}

TEST_F(BindColTest, UnbindFreesConversionBuffers) {
    ASSERT_EQ(MY_BindCol(stmt, 2, SQL_C_CHAR, &ibuf, 4, &ind), SQL_SUCCESS);
    // The reference stays valid over the second bind: the arrays already hold 2 records, so
    // binding column 2 again does not extend them.
    BindInfoClass &b = SC_get_ARDF(stmt)->bindings[1];
    // Buffers planted by hand in both arrays, as if a conversion had left them. They come from
    // malloc because the unbind below has to release them; the test does not free them itself.
    b.ttlbuf = static_cast<char *>(malloc(32));
    b.ttlbuflen = 32;
    stmt->gdata_info.gdata[1].ttlbuf = static_cast<char *>(malloc(16));
    stmt->gdata_info.gdata[1].ttlbuflen = 16;
    ASSERT_EQ(MY_BindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(b.ttlbuf, nullptr);
    EXPECT_EQ(b.ttlbuflen, 0);
    EXPECT_EQ(b.buffer, nullptr);
    EXPECT_EQ(b.returntype, SQL_C_DEFAULT);
    EXPECT_EQ(stmt->gdata_info.gdata[1].ttlbuf, nullptr);
    // Unbinding clears the record but does not shrink the arrays, even when the column is the
    // highest one.
    EXPECT_EQ(SC_get_ARDF(stmt)->bindallocated, 2);
}

// Column 0 has a record of its own outside the bindings array, and it does not exist until the
// first bind. Code that reads it must expect a null pointer.
TEST_F(BindColTest, BookmarkRecordMadeOnFirstUse) {
    EXPECT_EQ(SC_get_ARDF(stmt)->bookmark, nullptr);
    ASSERT_EQ(MY_BindCol(stmt, 0, SQL_C_BOOKMARK, &ibuf, 8, &ind), SQL_SUCCESS);
    BindInfoClass *bm = SC_get_ARDF(stmt)->bookmark;
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->buffer, &ibuf);
    EXPECT_EQ(bm->returntype, SQL_C_BOOKMARK);
    ASSERT_EQ(MY_BindCol(stmt, 0, SQL_C_BOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
    // Unbinding empties the bookmark record but keeps it, so a later bind finds the same address.
    EXPECT_EQ(SC_get_ARDF(stmt)->bookmark, bm);
    EXPECT_EQ(bm->buffer, nullptr);
}

TEST_F(BindColTest, RefusedWhileExecutingAndKeepsEarlierBindings) {
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_LONG, &ibuf, 4, &ind), SQL_SUCCESS);
    stmt->status = STMT_EXECUTING;
    // The refused call is an unbind on purpose: had it gone through, the buffer checked below
    // would be null.
    EXPECT_EQ(MY_BindCol(stmt, 1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(LastError(), 45010);
    EXPECT_EQ(LastState(), "HY010");
    EXPECT_EQ(SC_get_ARDF(stmt)->bindings[0].buffer, &ibuf);
    // Without a statement there is no place to record an error, so the return code is the whole
    // answer.
    EXPECT_EQ(MY_BindCol(nullptr, 1, SQL_C_LONG, &ibuf, 4, &ind), SQL_INVALID_HANDLE);
}

using BindParamTest = BindFixture;

TEST_F(BindParamTest, RecordsTheBinding) {
    char buf[32];
    // Parameter 2 is bound first so that parameter 1 gets a default record. The length 99 exceeds
    // buf and is recorded as given, since nothing is read from the buffer here.
    ASSERT_EQ(MY_BindParameter(stmt, 2, 1, SQL_C_NUMERIC, SQL_NUMERIC, 12, 3, buf, 99, &ind),
              SQL_SUCCESS);
    const APDFields *apd = SC_get_APDF(stmt);
    // One call fills two descriptors: the APD takes the program's side (buffer, length, C type),
    // the IPD the server's side (SQL type, size, digits). Both keep the parameter at the same
    // index, along with its entry in pdata_info.
    const IPDFields *ipd = SC_get_IPDF(stmt);
    EXPECT_EQ(apd->allocated, 2);
    EXPECT_EQ(apd->bindallocated, 2);
    EXPECT_EQ(ipd->count, 2);
    EXPECT_EQ(stmt->pdata_info.allocated, 2);
    EXPECT_EQ(apd->parameters[0].CType, SQL_C_DEFAULT);
    const ParameterInfoClass &p = apd->parameters[1];
    EXPECT_EQ(p.buffer, buf);
    EXPECT_EQ(p.buflen, 99);
    EXPECT_EQ(p.precision, 12);
    EXPECT_EQ(p.scale, 3);
    EXPECT_EQ(p.used, &ind);
    const ParameterImplClass &ip = ipd->parameters[1];
    EXPECT_EQ(ip.SQLType, SQL_NUMERIC);
    EXPECT_EQ(ip.column_size, 12u);
    EXPECT_EQ(ip.decimal_digits, 3);
    // The type number is worked out from the SQL type during the bind. The check asks just for a
    // number other than 0, not for a particular one.
    EXPECT_NE(ip.OBType.u.u8, 0u);
    // The unbound first IPD record has the new-record defaults.
    EXPECT_EQ(ipd->parameters[0].paramType, 1);
    // Several defaults are not 0, so a grown record has to be initialised field by field; zeroed
    // memory would not do.
    EXPECT_EQ(ipd->parameters[0].nullable, -1);
    EXPECT_EQ(ipd->parameters[0].nameflag, 1);
    EXPECT_EQ(ipd->parameters[0].OBType.len, 4);

    // A fixed-size application type replaces the buffer length.
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &ibuf, 1000, &ind),
              SQL_SUCCESS);
    // 1000 was passed, but a C long has 4 bytes whatever the caller says. Compare the numeric bind
    // above, where 99 was kept.
    EXPECT_EQ(apd->parameters[0].buflen, 4);
    // Timestamp precision comes from the scale.
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, buf,
                               sizeof buf, &ind),
              SQL_SUCCESS);
    // The 6 is the scale argument; the column size 26 is the display width of a timestamp and is
    // not used as precision.
    EXPECT_EQ(apd->parameters[0].precision, 6);
    // The size of the timestamp structure: six 2-byte fields and one 4-byte fraction, not the 32
    // bytes of buf.
    EXPECT_EQ(apd->parameters[0].buflen, 16);
}

TEST_F(BindParamTest, RebindFreesPendingExecData) {
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &ibuf, 4, &ind),
              SQL_SUCCESS);
    // Rebinding parameter 1 needs no growth, so this reference still names its record afterwards.
    // The two blocks planted here imitate a value collected by MY_PutData; if the bind kept them,
    // old data would remain attached to the new binding.
    PutDataClass &pd = stmt->pdata_info.pdata[0];
    pd.EXEC_used = static_cast<SQLLEN *>(malloc(sizeof(SQLLEN)));
    pd.EXEC_buffer = static_cast<char *>(malloc(10));
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &ibuf, 4, &ind),
              SQL_SUCCESS);
    EXPECT_EQ(pd.EXEC_used, nullptr);
    EXPECT_EQ(pd.EXEC_buffer, nullptr);
}

struct ExecWordCase {
    SQLLEN word;
    bool at_exec;
};

void PrintTo(const ExecWordCase &c, std::ostream *os) {
    *os << "length word " << c.word << (c.at_exec ? ", data at execution" : "");
}

// One length word per case, tried once directly and once through a bind offset.
class DataAtExecTest : public BindFixture, public ::testing::WithParamInterface<ExecWordCase> {};

TEST_P(DataAtExecTest, MarksByTheLengthWord) {
    // The word under test sits at index 2 with zeros around it. A bind that looked at the wrong
    // place would read 0 and take the parameter for an ordinary one.
    SQLLEN words[4] = {0, 0, GetParam().word, 0};
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &ibuf, 4, &words[2]),
              SQL_SUCCESS);
    EXPECT_EQ(SC_get_APDF(stmt)->parameters[0].data_at_exec, GetParam().at_exec ? 1 : 0);
    // With a bind offset the word is read that many bytes further on.
    int32_t offset = 2 * sizeof(SQLLEN);
    // The offset is two words, so a bind to words[0] has to read words[2]. If the offset were
    // ignored, the cases -2, -100 and -150 would see 0 and fail.
    SC_get_APDF(stmt)->param_offset_ptr = &offset;
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &ibuf, 4, &words[0]),
              SQL_SUCCESS);
    EXPECT_EQ(SC_get_APDF(stmt)->parameters[0].data_at_exec, GetParam().at_exec ? 1 : 0);
    // The offset is a local variable, so the descriptor must let go of its address before the test
    // returns and TearDown destroys the statement.
    SC_get_APDF(stmt)->param_offset_ptr = nullptr;
}

// -2 is SQL_DATA_AT_EXEC. SQL_LEN_DATA_AT_EXEC(n) gives -100 - n, so -100 announces 0 bytes and
// -150 announces 50, and each value from -100 down is a mark. -99 lies just outside that range; -1
// is SQL_NULL_DATA and -3 is SQL_NTS, neither of which asks for data later.
INSTANTIATE_TEST_SUITE_P(Table, DataAtExecTest,
                         ::testing::Values(ExecWordCase{-2, true}, ExecWordCase{-100, true},
                                           ExecWordCase{-150, true}, ExecWordCase{-1, false},
                                           ExecWordCase{-99, false}, ExecWordCase{0, false},
                                           ExecWordCase{-3, false}, ExecWordCase{10, false}),
                         [](const ::testing::TestParamInfo<ExecWordCase> &i) {
                             // A test name cannot contain a minus sign, so -100 is spelled
                             // length_minus_100.
                             const SQLLEN w = i.param.word;
                             return (w < 0 ? "length_minus_" : "length_") +
                                    std::to_string(w < 0 ? -w : w);
                         });

TEST_F(BindParamTest, NoLengthPointerIsNotAtExec) {
    // With a null length pointer there is no word to read, and the bind must treat the parameter
    // as ordinary instead of following the pointer.
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &ibuf, 4, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SC_get_APDF(stmt)->parameters[0].data_at_exec, 0);
    EXPECT_EQ(MY_BindParameter(nullptr, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &ibuf, 4, nullptr),
              SQL_INVALID_HANDLE);
}

using DescribeParamTest = BindFixture;

TEST_F(DescribeParamTest, DescribesABoundParameter) {
    SQLSMALLINT type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    // With no output asked for, the call succeeds without looking at the number: 99 passes
    // although nothing is bound.
    EXPECT_EQ(MY_DescribeParam(stmt, 99, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // The same statement with outputs asked for: parameter 1 has no record yet, so the number is
    // out of range.
    EXPECT_EQ(MY_DescribeParam(stmt, 1, &type, &size, &scale, &nullable), SQL_ERROR);
    EXPECT_EQ(LastError(), 7009);
    EXPECT_EQ(LastState(), "07009");
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_DECIMAL, 10, 2, &ibuf, 4, &ind),
              SQL_SUCCESS);
    EXPECT_EQ(MY_DescribeParam(stmt, 1, &type, &size, &scale, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DECIMAL);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(scale, 2);
    // 1 is SQL_NULLABLE.
    EXPECT_EQ(nullable, 1);
    // After one bind the valid numbers run from 1 to 1, and 0 and 2 are the neighbours on either
    // side.
    EXPECT_EQ(MY_DescribeParam(stmt, 0, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(MY_DescribeParam(stmt, 2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
}

TEST_F(DescribeParamTest, CharacterSemanticsDecideTheType) {
    // The records are filled in by hand, without a bind. The pointer below is taken after the
    // extension because the array is created by it.
    extend_iparameter_bindings(SC_get_IPDF(stmt), 2);
    ParameterImplClass *p = SC_get_IPDF(stmt)->parameters;
    // Both parameters have type 1043, varchar, and differ only in charType. 2 is described as 12,
    // SQL_VARCHAR, and 1 as -9, SQL_WVARCHAR.
    p[0].OBType = Oid{4, {1043}};
    p[0].charType = 2;
    p[1].OBType = Oid{4, {1043}};
    p[1].charType = 1;
    SQLSMALLINT type = 0;
    ASSERT_EQ(MY_DescribeParam(stmt, 1, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, 12);
    ASSERT_EQ(MY_DescribeParam(stmt, 2, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, -9);
}

using GrowTest = BindFixture;

// The last argument allows shrinking. A request for 2 leaves 4 records alone when it is false and
// cuts them to 2 when it is true; a request for 0 with true gives up the array itself.
TEST_F(GrowTest, GetDataAndPutDataShrinkOnlyOnRequest) {
    GetDataInfo g;
    GetDataInfoInitialize(&g);
    extend_getdata_info(&g, 4, false);
    ASSERT_EQ(g.allocated, 4);
    // Put into the last record, which the cut to 2 drops. The shrink has to free it, as the test
    // keeps no other pointer to it.
    g.gdata[3].ttlbuf = static_cast<char *>(malloc(8));
    extend_getdata_info(&g, 2, false);
    EXPECT_EQ(g.allocated, 4);
    extend_getdata_info(&g, 2, true);
    EXPECT_EQ(g.allocated, 2);
    extend_getdata_info(&g, 0, true);
    EXPECT_EQ(g.allocated, 0);
    EXPECT_EQ(g.gdata, nullptr);

    PutDataInfo p;
    PutDataInfoInitialize(&p);
    extend_putdata_info(&p, 3, false);
    ASSERT_EQ(p.allocated, 3);
    // The same trap for put-data: record 3 owns a block when the array is cut to 1.
    p.pdata[2].EXEC_buffer = static_cast<char *>(malloc(8));
    extend_putdata_info(&p, 1, true);
    EXPECT_EQ(p.allocated, 1);
    extend_putdata_info(&p, 0, true);
    EXPECT_EQ(p.pdata, nullptr);
}

// One text and the number of markers in it. The flag says whether a backslash escapes inside plain
// literals; E literals do so without it.
struct MarkerCase {
    const char *name;
    std::string sql;
    bool backslash_escapes;
    int32_t markers;
};

void PrintTo(const MarkerCase &c, std::ostream *os) { *os << c.name; }

// The scanner works on bare text, so no statement or connection is set up.
class NumParamsTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(NumParamsTest, CountsMarkersOutsideQuotesAndComments) {
    const MarkerCase &c = GetParam();
    // The text is passed with its length. The encoding matters because in GBK the second byte of a
    // character can equal a backslash or a letter.
    EXPECT_EQ(SC_count_parameter_markers(c.sql.data(), c.sql.size(), OB_GBK, c.backslash_escapes),
              c.markers)
        << c.sql;
}

// An unterminated quote or comment swallows the rest. Block comments nest, so the first end mark
// in the nested case returns to depth 1 and the marker after it is still hidden. In E'\' ?', ? the
// backslash escapes the quote and one marker counts; in xe'\', ? the e ends an identifier, so the
// literal is plain and closes at the second quote. The bytes 81 5C form one GBK character, whose
// second byte must not act as a backslash; likewise 81 followed by E does not start an E literal.
const MarkerCase kMarkerCases[] = {
    {"plain", "insert into t values (?, ?, ?)", false, 3},
    {"in_single_and_double_quotes", "select ?, '?', \"?\", ?", false, 2},
    {"unterminated_literal", "select '?", false, 0},
    {"unterminated_literal_then_marker", "select 'a, ?", false, 0},
    {"doubled_quote", "select 'it''s ?', ?", false, 1},
    {"double_quote_inside_literal", "select 'a\"?', ?", false, 1},
    {"single_quote_inside_identifier", "select \"a'?\", ?", false, 1},
    {"doubled_double_quote", "select \"a\"\"?\", ?", false, 1},
    {"line_comment", "select ? -- ? and '\n, ?", false, 2},
    {"line_comment_at_end", "select 1 --?", false, 0},
    {"minus_minus_apart", "select 1 - -?", false, 1},
    {"block_comment", "select /* ? ' */ ?", false, 1},
    {"nested_block_comment", "select /* a /* ? */ ? */ ?", false, 1},
    {"unterminated_block_comment", "select ? /* ?", false, 1},
    {"dollar_quote", "select $$ ? ' $$, ?", false, 1},
    {"tagged_dollar_quote", "select $fn$ ? $$ ? $fn$, ?", false, 1},
    {"multibyte_dollar_quote_tag", std::string("select $\x81\x81$ ? $\x81\x81$, ?"), false, 1},
    {"positional_not_dollar_quote", "select $1, ?", false, 1},
    {"dollar_inside_identifier", "select a$b$ ?", false, 1},
    {"e_string_backslash_quote", "select E'\\' ?', ?", false, 1},
    {"e_string_lower_case", "select e'a\\\\', ?", false, 1},
    {"e_string_unterminated", "select e'\\', ?", false, 0},
    {"identifier_ending_in_e", "select xe'\\', ?", false, 1},
    {"backslash_plain_literal_standard", "select '\\', ?", false, 1},
    {"backslash_plain_literal_escapes", "select '\\', ?", true, 0},
    {"backslash_before_marker", "select \\?, ?", false, 1},
    {"gbk_trail_backslash_in_literal", std::string("select '\x81\x5c', ?"), true, 1},
    {"gbk_trail_backslash_before_marker", std::string("select \x81\x5c?"), false, 1},
    {"gbk_trail_is_e", std::string("select \x81") + "E'\\', ?", false, 1},
    {"marker_after_literal_at_end", "select 'x'?", false, 1},
    {"empty", "", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, NumParamsTest, ::testing::ValuesIn(kMarkerCases),
                         [](const ::testing::TestParamInfo<MarkerCase> &i) {
                             return std::string(i.param.name);
                         });

using NumParamsStmtTest = BindFixture;

TEST_F(NumParamsStmtTest, ReadsTheStatementText) {
    // Starts at -1 so that the 0 expected after the failed call is known to have been written by
    // it.
    SQLSMALLINT n = -1;
    // A null output pointer succeeds even though the statement has no text yet; the same call with
    // a pointer fails with HY010.
    EXPECT_EQ(MY_NumParams(stmt, nullptr), SQL_SUCCESS);
    EXPECT_EQ(MY_NumParams(stmt, &n), SQL_ERROR);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(LastError(), 45010);
    EXPECT_EQ(LastState(), "HY010");
    // Allocated with strdup because the text belongs to the statement and is released with free,
    // as this test does itself before replacing it.
    stmt->statement = strdup("select ?, '?', ? /* ? */");
    EXPECT_EQ(MY_NumParams(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    // A server before 4.1.0 reads the backslash as an escape inside literals.
    free(stmt->statement);
    // The text is select '\', ? with one backslash. On version 6.1 the literal closes at the
    // second quote, which leaves one marker.
    stmt->statement = strdup("select '\\', ?");
    EXPECT_EQ(MY_NumParams(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 1);
    // On 4.0 the backslash escapes that quote, the literal has no end and the count is 0. The text
    // is unchanged, so the answer must be worked out from the version on each call, not
    // remembered.
    conn->ob_version_major = 4;
    conn->ob_version_minor = 0;
    EXPECT_EQ(MY_NumParams(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(MY_NumParams(nullptr, &n), SQL_INVALID_HANDLE);
}

}  // namespace
