// Binds, defines and type mapping: the mapping tables, the entries the bind
// and define calls fill (on a statement record made by hand, as a prepare
// leaves it), refused placeholders and columns, array-of-struct skips, bind
// information, and the live-handle registration of entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/environ.h"
#include "convert/sqltypes.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "interface/oxal_typemap.h"

namespace {

// ---------------------------------------------------------------------------
// External types to the engine's SQL and application types

struct BindTypeCase {
    // Used by the generator lambda at the end of the table as the suffix of the test's name, so it
    // has to be unique within the suite and made of letters, digits or underscores; a duplicate
    // makes gtest reject the suite.
    const char *name;
    ub2 dty;
    // Decides the mapping only for the integer and float rows; the character rows pass 10 and get
    // the same answer whatever their width would be in an application.
    sb4 size;
    // Expected results. A 0 means no mapping: cursors, result sets and the number 999 expect it in
    // both, while SQLT_VNU has an SQL type but 0 as its application type.
    int sql_type;
    int c_type;
};

// Empty on purpose as far as state goes: the two mapping functions need no handles, so no
// environment is created for these cases.
class BindTypeMapTest : public ::testing::TestWithParam<BindTypeCase> {};

// Both lookups get the same type and size, and EXPECT rather than ASSERT lets one run report a
// mismatch in either table.
TEST_P(BindTypeMapTest, MapsToSqlAndApplicationType) {
    const BindTypeCase &c = GetParam();
    EXPECT_EQ(GetSQLType(c.dty, c.size), c.sql_type);
    EXPECT_EQ(GetCType(c.dty, c.size), c.c_type);
}

// Integer widths 1, 2, 4 and 8 each pick their own type, and other widths fall back to the 4-byte
// one: size 3 gives SQL_INTEGER with SQL_C_LONG, size -1 unsigned gives SQL_INTEGER with
// SQL_C_ULONG. For SQLT_FLT only size 4 is a real; 8 and 16 are both doubles. Signedness shows in
// the application type alone, since SQLT_INT and SQLT_UIN of one width share the SQL type.
INSTANTIATE_TEST_SUITE_P(
    EveryExternalType, BindTypeMapTest,
    ::testing::Values(
        BindTypeCase{"Chr", SQLT_CHR, 10, SQL_VARCHAR, SQL_C_CHAR},
        BindTypeCase{"Str", SQLT_STR, 10, SQL_VARCHAR, SQL_C_CHAR},
        BindTypeCase{"Vcs", SQLT_VCS, 10, SQL_VARCHAR, SQL_C_CHAR},
        BindTypeCase{"Lvc", SQLT_LVC, 10, SQL_VARCHAR, SQL_C_CHAR},
        BindTypeCase{"Avc", SQLT_AVC, 10, SQL_VARCHAR, SQL_C_CHAR},
        BindTypeCase{"Lng", SQLT_LNG, 10, SQL_LONGVARCHAR, SQL_C_CHAR},
        BindTypeCase{"Afc", SQLT_AFC, 10, SQL_CHAR, SQL_C_CHAR},
        BindTypeCase{"Vnu", SQLT_VNU, 22, SQL_CHAR, 0},
        BindTypeCase{"Clob", SQLT_CLOB, 8, SQL_LONGVARCHAR, SQL_C_CHAR},
        BindTypeCase{"Num", SQLT_NUM, 22, SQL_NUMERIC, SQL_C_NUMERIC},
        BindTypeCase{"IntSize1", SQLT_INT, 1, SQL_TINYINT, SQL_C_TINYINT},
        BindTypeCase{"IntSize2", SQLT_INT, 2, SQL_SMALLINT, SQL_C_SHORT},
        BindTypeCase{"IntSize4", SQLT_INT, 4, SQL_INTEGER, SQL_C_LONG},
        BindTypeCase{"IntSize8", SQLT_INT, 8, SQL_BIGINT, SQL_C_SBIGINT},
        BindTypeCase{"IntSize3", SQLT_INT, 3, SQL_INTEGER, SQL_C_LONG},
        BindTypeCase{"UinSize1", SQLT_UIN, 1, SQL_TINYINT, SQL_C_UTINYINT},
        BindTypeCase{"UinSize2", SQLT_UIN, 2, SQL_SMALLINT, SQL_C_USHORT},
        BindTypeCase{"UinSize4", SQLT_UIN, 4, SQL_INTEGER, SQL_C_ULONG},
        BindTypeCase{"UinSize8", SQLT_UIN, 8, SQL_BIGINT, SQL_C_UBIGINT},
        BindTypeCase{"UinSizeNegative", SQLT_UIN, -1, SQL_INTEGER, SQL_C_ULONG},
        BindTypeCase{"FltSize4", SQLT_FLT, 4, SQL_REAL, SQL_C_FLOAT},
        BindTypeCase{"FltSize8", SQLT_FLT, 8, SQL_DOUBLE, SQL_C_DOUBLE},
        BindTypeCase{"FltSize16", SQLT_FLT, 16, SQL_DOUBLE, SQL_C_DOUBLE},
        BindTypeCase{"Dat", SQLT_DAT, 7, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        BindTypeCase{"Odt", SQLT_ODT, 8, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        BindTypeCase{"Otime", SQLT_OTIME, 11, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        BindTypeCase{"Timestamp", SQLT_TIMESTAMP, 8, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
        BindTypeCase{"TimestampTz", SQLT_TIMESTAMP_TZ, 8, SQL_TYPE_TIMESTAMP,
                     SQL_C_TYPE_TIMESTAMP},
        BindTypeCase{"TimestampLtz", SQLT_TIMESTAMP_LTZ, 8, SQL_TYPE_TIMESTAMP,
                     SQL_C_TYPE_TIMESTAMP},
        BindTypeCase{"Vbi", SQLT_VBI, 10, SQL_VARBINARY, SQL_C_BINARY},
        BindTypeCase{"Lvb", SQLT_LVB, 10, SQL_VARBINARY, SQL_C_BINARY},
        BindTypeCase{"Bin", SQLT_BIN, 10, SQL_BINARY, SQL_C_BINARY},
        BindTypeCase{"Lbi", SQLT_LBI, 10, SQL_LONGVARBINARY, SQL_C_BINARY},
        BindTypeCase{"Blob", SQLT_BLOB, 8, SQL_LONGVARBINARY, SQL_C_BINARY},
        BindTypeCase{"Date", SQLT_DATE, 8, SQL_TYPE_DATE, SQL_C_TYPE_DATE},
        BindTypeCase{"Time", SQLT_TIME, 8, SQL_TYPE_TIME, SQL_C_TYPE_TIME},
        BindTypeCase{"TimeTz", SQLT_TIME_TZ, 8, SQL_TYPE_TIME, SQL_C_TYPE_TIME},
        BindTypeCase{"IntervalYm", SQLT_INTERVAL_YM, 8, SQL_INTERVAL_YEAR_TO_MONTH,
                     SQL_C_INTERVAL_YEAR_TO_MONTH},
        BindTypeCase{"IntervalDs", SQLT_INTERVAL_DS, 8, SQL_INTERVAL_DAY_TO_SECOND,
                     SQL_C_INTERVAL_DAY_TO_SECOND},
        BindTypeCase{"Cur", SQLT_CUR, 0, 0, 0},
        BindTypeCase{"Rset", SQLT_RSET, 0, 0, 0},
        BindTypeCase{"Unknown999", 999, 4, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Server types to the descriptions' external types, type codes and sizes

struct ServerTypeCase {
    const char *name;
    uint64_t type;
    // Matters only for the rows of type 1186, where it selects between the codes 1 and 9
    // (SQL_VARCHAR), 189 (year to month), 190 (day to second) and 0 for another SQL type such as
    // SQL_INTERVAL_DAY.
    int sqltype;
    int scale;
    // Works together with scale on the timestamp rows. For type 1114, setting 0 gives 12 even with
    // scale 6, setting 1 gives 12 at scale 0 but 187 at scale 6, and setting 2 gives 187 even at
    // scale 0. Type 1184 follows the same pattern with 188 in place of 187.
    int use_xal_dat;
    // The data type and the type code come from separate functions and often differ: text is 1 and
    // 9, the integer types share data type 2 with a type code each, and type 8020 under setting 0
    // is 12 and 187. Changing one mapping does not change the other.
    ub2 data_type;
    ub2 type_code;
    ub2 data_size;  // for a given length of 40
};

class ServerTypeMapTest : public ::testing::TestWithParam<ServerTypeCase> {};

// Runs each row twice, once per identifier width; the streamed width in a failure message tells
// which of the two broke.
TEST_P(ServerTypeMapTest, DescribesServerType) {
    const ServerTypeCase &c = GetParam();
    // The width of the identifier does not matter, its value does.
    for (int16_t width : {4, 8}) {
        // The size passed below must stay equal to kGiven, because the rows that expect the given
        // length back compare against that constant.
        const Oid type = CreateOid(width, c.type);
        EXPECT_EQ(GetDataType(type, c.sqltype, c.scale, c.use_xal_dat), c.data_type) << width;
        EXPECT_EQ(GetTypeCode(type, c.sqltype, c.scale, c.use_xal_dat), c.type_code) << width;
        EXPECT_EQ(GetDataSize(type, 40), c.data_size) << width;
    }
}

// Marks the rows whose size is simply the length passed in. Rows with a number instead have a
// fixed size that overrides the length, such as 22 for type 1700 or 8 for type 20.
constexpr ub2 kGiven = 40;

// An identifier without a mapping, like 16 or 2950, expects 0 for both codes and still hands back
// the given length, so a zero size is not the sign of an unmapped type.
INSTANTIATE_TEST_SUITE_P(
    EveryServerType, ServerTypeMapTest,
    ::testing::Values(
        ServerTypeCase{"Tinyint", 9, 0, 0, 0, 2, 27, 1},
        ServerTypeCase{"Bool", 16, 0, 0, 0, 0, 0, kGiven},
        ServerTypeCase{"Bytea", 17, 0, 0, 0, 23, 95, kGiven},
        ServerTypeCase{"Name", 19, 0, 0, 0, 96, 96, kGiven},
        ServerTypeCase{"Bigint", 20, 0, 0, 0, 2, 0, 8},
        ServerTypeCase{"Smallint", 21, 0, 0, 0, 2, 246, 2},
        ServerTypeCase{"Int", 23, 0, 0, 0, 2, 3, 4},
        ServerTypeCase{"Text", 25, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"OidType", 26, 0, 0, 0, 2, 2, 22},
        ServerTypeCase{"Type90", 90, 0, 0, 0, 113, 113, kGiven},
        ServerTypeCase{"Type91", 91, 0, 0, 0, 112, 112, kGiven},
        ServerTypeCase{"Json", 114, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Xml", 142, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Point", 600, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Lseg", 601, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Path", 602, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Box", 603, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Polygon", 604, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Line", 628, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Circle", 718, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Inet", 869, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Varbit", 1562, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Jsonb", 3802, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Real", 700, 0, 0, 0, 4, 21, 4},
        ServerTypeCase{"Double", 701, 0, 0, 0, 4, 22, 8},
        ServerTypeCase{"Unknown", 705, 0, 0, 0, 9, 9, kGiven},
        ServerTypeCase{"Bpchar", 1042, 0, 0, 0, 96, 96, kGiven},
        ServerTypeCase{"Bit", 1560, 0, 0, 0, 96, 96, kGiven},
        ServerTypeCase{"Type8016", 8016, 0, 0, 0, 96, 96, kGiven},
        ServerTypeCase{"Type8017", 8017, 0, 0, 0, 96, 96, kGiven},
        ServerTypeCase{"Varchar", 1043, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Type8018", 8018, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Type8019", 8019, 0, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"Date", 1082, 0, 0, 0, 184, 12, 7},
        ServerTypeCase{"Time", 1083, 0, 0, 0, 185, 185, 7},
        ServerTypeCase{"TimestampXalDat0Scale6", 1114, 0, 6, 0, 12, 12, 7},
        ServerTypeCase{"TimestampXalDat1Scale0", 1114, 0, 0, 1, 12, 12, 7},
        ServerTypeCase{"TimestampXalDat1Scale6", 1114, 0, 6, 1, 187, 187, 7},
        ServerTypeCase{"TimestampXalDat2Scale0", 1114, 0, 0, 2, 187, 187, 7},
        ServerTypeCase{"Type8020XalDat0", 8020, 0, 6, 0, 12, 187, kGiven},
        ServerTypeCase{"Type8020XalDat2", 8020, 0, 0, 2, 187, 187, kGiven},
        ServerTypeCase{"Type9096XalDat1Scale3", 9096, 0, 3, 1, 187, 187, kGiven},
        ServerTypeCase{"Type9096XalDat1Scale0", 9096, 0, 0, 1, 12, 187, kGiven},
        ServerTypeCase{"TimestampTzXalDat0", 1184, 0, 6, 0, 12, 12, 7},
        ServerTypeCase{"TimestampTzXalDat1Scale0", 1184, 0, 0, 1, 12, 12, 7},
        ServerTypeCase{"TimestampTzXalDat1Scale6", 1184, 0, 6, 1, 188, 188, 7},
        ServerTypeCase{"TimestampTzXalDat2", 1184, 0, 0, 2, 188, 188, 7},
        ServerTypeCase{"IntervalAsVarchar", 1186, SQL_VARCHAR, 0, 0, 1, 9, kGiven},
        ServerTypeCase{"IntervalYearToMonth", 1186, SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 189, 189,
                       kGiven},
        ServerTypeCase{"IntervalDayToSecond", 1186, SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 190, 190,
                       kGiven},
        ServerTypeCase{"IntervalOtherSqlType", 1186, SQL_INTERVAL_DAY, 0, 0, 0, 0, kGiven},
        ServerTypeCase{"Numeric", 1700, 0, 0, 0, 2, 2, 22},
        ServerTypeCase{"RefCursor", 1790, 0, 0, 0, 102, 102, kGiven},
        ServerTypeCase{"Clob", 11658, 0, 0, 0, 112, 112, kGiven},
        ServerTypeCase{"Blob", 11659, 0, 0, 0, 113, 113, kGiven},
        ServerTypeCase{"Uuid", 2950, 0, 0, 0, 0, 0, kGiven}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerTypeMap, OnlyLow32BitsOfNarrowIdentifierCount) {
    // A 4-byte identifier keeps the low 32 bits; an 8-byte one is a
    // different type when its high bits are set.
    const uint64_t high = (uint64_t{1} << 32) | 23;
    // The value is 4294967319. Cut to 32 bits it is 23, the row whose type code equals SQLT_INT;
    // kept in 8 bytes it matches no row and gives 0.
    EXPECT_EQ(GetTypeCode(CreateOid(4, high), 0, 0, 0), SQLT_INT);
    EXPECT_EQ(GetTypeCode(CreateOid(8, high), 0, 0, 0), 0);
}

// The result is a ub2, so plain conversion would turn 65546 into 10 and describe a long column as
// a tiny one. The size saturates at 65535 instead, also for a negative length, while 0 and 65535
// themselves pass unchanged.
TEST(ServerTypeMap, DataSizeOutside16BitsIsTheLargest) {
    const Oid text = CreateOid(4, 25);
    EXPECT_EQ(GetDataSize(text, 0), 0);
    EXPECT_EQ(GetDataSize(text, 65535), 65535);
    EXPECT_EQ(GetDataSize(text, 65536 + 10), 65535);  // not 10
    EXPECT_EQ(GetDataSize(text, -1), 65535);
}

struct PrecisionCase {
    const char *name;
    uint64_t type;
    int precision;
    int use_special_float;
    // The result type is a signed 16-bit value, which is why a precision of 1 << 30 is expected as
    // INT16_MAX rather than as its low bits.
    sb2 want;
};

class PrecisionTest : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(PrecisionTest, Precision) {
    const PrecisionCase &c = GetParam();
    EXPECT_EQ(GetPrecision(CreateOid(4, c.type), c.precision, c.use_special_float), c.want);
}

// Types 700 and 701 ignore the given precision: 7 becomes 24 and 15 becomes 53. The special float
// setting changes only type 701 and only at the value 1, where 50 is expected; 2 behaves like 0.
// Other types return what they were given, -1 included, up to the 16-bit limit.
INSTANTIATE_TEST_SUITE_P(
    Types, PrecisionTest,
    ::testing::Values(PrecisionCase{"Real", 700, 7, 0, 24},
                      PrecisionCase{"RealSpecialFloat", 700, 7, 1, 24},
                      PrecisionCase{"Double", 701, 15, 0, 53},
                      PrecisionCase{"DoubleSpecialFloat", 701, 15, 1, 50},
                      PrecisionCase{"DoubleSpecialFloat2", 701, 15, 2, 53},
                      PrecisionCase{"NumericGiven", 1700, 38, 1, 38},
                      PrecisionCase{"VarcharGiven", 1043, 200, 0, 200},
                      PrecisionCase{"HugeIsLargest", 25, 1 << 30, 0, INT16_MAX},
                      PrecisionCase{"NegativeGiven", 25, -1, 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// Types 700 and 701 report -127 whatever scale is passed, while type 1700 returns its own scale,
// negative ones included.
TEST(ServerTypeMap, Scale) {
    EXPECT_EQ(GetScale(CreateOid(4, 700), 0), -127);
    EXPECT_EQ(GetScale(CreateOid(8, 701), 3), -127);
    EXPECT_EQ(GetScale(CreateOid(4, 1700), 4), 4);
    EXPECT_EQ(GetScale(CreateOid(4, 1700), -2), -2);
    // Scales beyond 8 bits are the nearest one, not wrapped.
    EXPECT_EQ(GetScale(CreateOid(4, 1700), 1000), 127);
    // Wrapping to 8 bits would have produced 24 here, and -24 for the 1000 above: plausible scales
    // with the wrong sign, which clamping to -128 and 127 rules out.
    EXPECT_EQ(GetScale(CreateOid(4, 1700), -1000), -128);
}

// ---------------------------------------------------------------------------
// Bind and define calls on a statement record as a prepare leaves it

class BindTest : public ::testing::Test {
protected:
    // Builds the handles in order of dependence: the environment first, then the error handle
    // allocated from it, then the statement record. A failed ASSERT ends the setup early with the
    // later pointers still null, which TearDown relies on.
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  XAL_SUCCESS);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0,
                                 nullptr),
                  XAL_SUCCESS);
        // Zeroed memory stands for a statement with no names, binds or defines, so the release
        // calls find nothing to free before the first Prepared.
        st = static_cast<XALStmt *>(calloc(1, sizeof(XALStmt)));
        ASSERT_NE(st, nullptr);
        // The bind and define calls refuse a handle of another type, so the type has to be in
        // place before a test uses the record.
        st->head.handle_type = XAL_HTYPE_STMT;
        ASSERT_EQ(pthread_mutex_init(&st->cs, getMutexAttr()), 0);
        // Registered last, once the type and the mutex are set, so the registry never holds a
        // half-made record. The calls under test accept only handles they recognise as live.
        ASSERT_TRUE(XALRegisterHandle(st));
    }
    // Undoes the setup in reverse. The records go first, while the statement is still whole; then
    // it leaves the registry before its memory is freed, so no freed address stays registered. The
    // error handle is freed before the environment it came from.
    void TearDown() override {
        if (st) {
            XAL_StmtReleaseRecords(st);
            XALUnregisterHandle(st);
            pthread_mutex_destroy(&st->cs);
            free(st);
        }
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }

    // Placeholder names as a prepare records them ("" for '?'), a bind entry
    // for each, and the define capacity of a prepared statement.
    void Prepared(const std::vector<std::string> &names, int cols = XAL_MAX_DEFINES) {
        // Some tests call this twice. Releasing first frees the names and entries of the earlier
        // call and takes those entries out of the handle registry before the fields are
        // overwritten.
        XAL_StmtReleaseRecords(st);
        const int n = static_cast<int>(names.size());
        st->cParams = static_cast<sb2>(n);
        st->cCols = static_cast<sb2>(cols);
        // Without placeholders there are no arrays at all: the statement keeps the empty state
        // left by the release, and the calls must cope with that rather than with arrays of length
        // zero.
        if (n == 0) return;
        st->param_by_name = static_cast<char **>(calloc(n, sizeof(char *)));
        // Each name is its own heap copy, since the statement's release owns them and outlives the
        // caller's vector.
        for (int i = 0; i < n; i++) st->param_by_name[i] = strdup(names[i].c_str());
        st->cNames = n;
        // Zeroing leaves each entry's handle type at 0, which is how BoundPositions and the entry
        // calls tell an unfilled entry from a bound one.
        st->pBind = static_cast<XALBind *>(calloc(n, sizeof(XALBind)));
        st->cBinds = n;
    }

    // Binds a single value with no indicator, length, return code or array length, so tests of
    // those parameters call XALBindByPos directly.
    sword BindPos(ub4 position, void *valuep, sb4 size, ub2 dty, XALBind **bindp = nullptr,
                  ub4 mode = XAL_DEFAULT) {
        return XALBindByPos(st, bindp, err, position, valuep, size, dty, nullptr, nullptr,
                            nullptr, 0, nullptr, mode);
    }
    // The value is always bound as a 4-byte SQLT_INT, so valuep must point to an int32_t. The
    // default length of -1 means that the name runs up to its terminator; otherwise the length
    // counts bytes, also for a UTF-16 name passed through the cast.
    sword BindName(const char *name, void *valuep, XALBind **bindp = nullptr, sb4 len = -1) {
        return XALBindByName(st, bindp, err, reinterpret_cast<const XalText *>(name), len, valuep,
                             4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT);
    }
    // Takes the size as given, so tests can pass -1 or one that is too small and see how the
    // define treats it.
    sword Define(ub4 position, void *valuep, sb4 size, ub2 dty, XALDefine **defnp = nullptr,
                 ub4 mode = XAL_DEFAULT) {
        return XALDefineByPos(st, defnp, err, position, valuep, size, dty, nullptr, nullptr,
                              nullptr, mode);
    }

    // Code and message of the error handle's first record; code 0 when it has none.
    std::pair<sb4, std::string> Error() {
        sb4 code = 0;
        XalText msg[512] = {};
        XalText state[6] = {};
        // Asks for record 1 only. When there is none the pair is code 0 with an empty text, so a
        // test that expects an error fails on the comparison instead of reading an unset message.
        if (XALErrorGet(err, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != XAL_SUCCESS)
            return {0, ""};
        return {code, reinterpret_cast<const char *>(msg)};
    }

    // Positions whose bind entry has been filled.
    std::vector<ub4> BoundPositions() const {
        // Walks the array from its start, so the result is ascending however the binds were
        // ordered, and it reports the position stored in each entry rather than the index. The
        // tests compare it with sorted literals.
        std::vector<ub4> out;
        for (int i = 0; i < st->cBinds; i++)
            if (st->pBind[i].head.handle_type == XAL_HTYPE_BIND) out.push_back(st->pBind[i].position);
        return out;
    }

    // The null initial values let TearDown free exactly what SetUp managed to create.
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALStmt *st = nullptr;
};

// An output varchar or varbinary larger than 65537 bytes gets at most the
// 65535 bytes its 2-byte length prefix can tell: the prefix says how many
// came, the indicator reports a longer value cut (-2 past 32767).
TEST_F(BindTest, OutputLengthPrefixStopsAt16Bits) {
    struct Case {
        const char *name;
        ub2 dty;
        SQLLEN length;
        sb2 ind;
    } cases[] = {
        {"varchar of 40000 bytes", SQLT_VCS, 40000, 0},   {"varchar of 70000 bytes", SQLT_VCS, 70000, -2},
        {"varbinary of 40000 bytes", SQLT_VBI, 40000, 0}, {"varbinary of 70000 bytes", SQLT_VBI, 70000, -2},
    };
    // Two prefix bytes plus the longest value of 70000, so the application's buffer never limits
    // the copy: any cut comes from the 16-bit prefix alone.
    constexpr sb4 kSize = 70002;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLLEN len = c.length;
        // Stands in for the engine's output. It has room for 70000 bytes, of which only the first
        // c.length are 'a'.
        std::string staged(kSize - 2, '\0');
        memset(staged.data(), 'a', static_cast<size_t>(c.length));
        XALBindBuffer buffer{};
        buffer.ind = &len;
        buffer.buf = staged.data();
        // A filler other than 'a', so a byte the delivery did not write cannot pass for delivered
        // data in the last check.
        std::vector<char> out(kSize, 0x7e);
        sb2 ind = 0;
        // Filled by hand and never registered: XAL_DeliverOutputValue is called directly, without
        // a bind call or a statement, and needs only the fields set here.
        XALBind b{};
        b.head.handle_type = XAL_HTYPE_BIND;
        b.position = 1;
        b.valuep = out.data();
        b.value_sz = kSize;
        b.dty = c.dty;
        b.indp = &ind;
        b.pBuffer = &buffer;
        ASSERT_EQ(XAL_DeliverOutputValue(&b, err, 0, 0), XAL_SUCCESS);
        ub2 prefix = 0;
        // Copied out instead of read through a cast pointer, as a char buffer gives no guarantee
        // of ub2 alignment or of legal aliasing.
        memcpy(&prefix, out.data(), sizeof prefix);
        // For 40000 bytes the prefix is 40000; for 70000 it is 65535 and not the 4464 that the low
        // 16 bits would give.
        EXPECT_EQ(prefix, std::min<SQLLEN>(c.length, 65535));
        EXPECT_EQ(ind, c.ind);
        // The last byte the prefix announces, out[40001] or out[65536], must hold data, which
        // shows that the prefix does not promise more than was copied.
        EXPECT_EQ(out[2 + prefix - 1], 'a');
    }
}

TEST_F(BindTest, ByPositionFillsEntryWithDefaults) {
    Prepared({":a", ":b"});
    int32_t v[3] = {};
    sb2 ind[3] = {};
    ub2 alen[3] = {};
    ub4 curele = 0;
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st, &b, err, 2, v, sizeof v[0], SQLT_INT, ind, alen, nullptr, 3,
                           &curele, XAL_DEFAULT),
              XAL_SUCCESS);
    // Positions count from 1, so position 2 is index 1. The handle returned is the address of the
    // statement's own entry and not a copy, so it lives only as long as the bind array.
    ASSERT_EQ(b, &st->pBind[1]);
    EXPECT_EQ(b->head.handle_type, static_cast<ub4>(XAL_HTYPE_BIND));
    EXPECT_EQ(b->pStmt, st);
    EXPECT_EQ(b->position, 2u);
    EXPECT_EQ(b->valuep, v);
    EXPECT_EQ(b->value_sz, 4);
    EXPECT_EQ(b->dty, SQLT_INT);
    EXPECT_EQ(b->indp, ind);
    EXPECT_EQ(b->alenp, alen);
    EXPECT_EQ(b->maxarr_len, 3u);
    EXPECT_EQ(b->curelep, &curele);
    // Default strides describe tightly packed arrays: the value size for the values, here 4, and 2
    // for the indicators, lengths and return codes. The return code stride is set although no
    // return code array was passed.
    EXPECT_EQ(b->pvskip, 4u);
    EXPECT_EQ(b->indskip, 2u);
    EXPECT_EQ(b->alskip, 2u);
    EXPECT_EQ(b->rcskip, 2u);
    EXPECT_EQ(b->mode, XAL_DEFAULT);
    // Binding position 2 must leave position 1 unfilled.
    EXPECT_EQ(BoundPositions(), std::vector<ub4>{2});
}

TEST_F(BindTest, DataAtExecutionRecordsPieceStateAndRebindKeepsTheRest) {
    Prepared({":a"});
    char buf[100];
    XALBind *b = nullptr;
    ASSERT_EQ(BindPos(1, buf, sizeof buf, SQLT_CHR, &b, XAL_DATA_AT_EXEC), XAL_SUCCESS);
    EXPECT_EQ(b->piece_value, 1u);
    EXPECT_EQ(b->in_out, 1);
    // The remaining size starts as the whole value size and sits beside the piece state, which a
    // plain bind does not set up this way.
    EXPECT_EQ(b->remain_sz, 100);
    ASSERT_EQ(AllocBindBuffer(b), 0);
    // Kept to compare after the rebind. A rebind that cleared the whole entry would lose the only
    // pointer to this allocation.
    XALBindBuffer *staging = b->pBuffer;
    b->charset_id = 1000;
    auto cb = [](void *, XALBind *, ub4, ub4, void **, ub4 *, ub1 *, void **) -> sb4 { return 0; };
    ASSERT_EQ(XALBindDynamic(b, err, buf, cb, nullptr, nullptr), XAL_SUCCESS);

    // Binding again changes the value, not the staging, character set or callbacks.
    int32_t v = 5;
    // No handle is asked for, yet b stays valid, because binding the same position refills the
    // same entry. The mode goes back to XAL_DEFAULT with the new call.
    ASSERT_EQ(BindPos(1, &v, sizeof v, SQLT_INT), XAL_SUCCESS);
    EXPECT_EQ(b->valuep, &v);
    EXPECT_EQ(b->mode, XAL_DEFAULT);
    EXPECT_EQ(b->pBuffer, staging);
    EXPECT_EQ(b->charset_id, 1000);
    EXPECT_EQ(b->icbfp, cb);
    EXPECT_EQ(b->ictxp, buf);
}

TEST_F(BindTest, NegativeSizeStepsNowhere) {
    Prepared({":lob"});
    XALBind *b = nullptr;
    void *locators[1] = {};
    ASSERT_EQ(BindPos(1, locators, -1, SQLT_CLOB, &b), XAL_SUCCESS);
    EXPECT_EQ(b->value_sz, -1);
    // The size is kept as -1, but the stride must not be derived from it: converted to ub4 it
    // would be 4294967295. With 0, stepping to another element stays at the first. A define
    // differs here and replaces -1 with the type's own size.
    EXPECT_EQ(b->pvskip, 0u);
}

struct RefusedPositionCase {
    const char *name;
    int placeholders;
    ub4 position;
    const char *message;
};

// BindTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BindRefusedPositionTest : public BindTest,
                                public ::testing::WithParamInterface<RefusedPositionCase> {};

TEST_P(BindRefusedPositionTest, IsIllegalVariableAndBindsNothing) {
    const RefusedPositionCase &c = GetParam();
    std::vector<std::string> names;
    for (int i = 0; i < c.placeholders; i++) names.push_back(":p" + std::to_string(i));
    Prepared(names);
    int32_t v = 0;
    // A recognisable value that is never dereferenced. Null could not tell an output left alone
    // from one that was cleared, and a refused bind must leave the caller's handle alone.
    XALBind *b = reinterpret_cast<XALBind *>(uintptr_t{1});
    EXPECT_EQ(BindPos(c.position, &v, sizeof v, SQLT_INT, &b), XAL_ERROR);
    EXPECT_EQ(b, reinterpret_cast<XALBind *>(uintptr_t{1}));
    // The message is part of what is checked: it gives the refused position and the number of
    // placeholders, with its own wording when there are none.
    EXPECT_EQ(Error(), std::make_pair(sb4{1036}, std::string(c.message)));
    EXPECT_TRUE(BoundPositions().empty());
}

// With two placeholders the valid positions are 1 and 2, so 0 and 3 are the nearest refusals on
// each side.
INSTANTIATE_TEST_SUITE_P(
    Positions, BindRefusedPositionTest,
    ::testing::Values(
        RefusedPositionCase{"Zero", 2, 0,
                            "illegal variable name/number: position 0 (the statement has 2 "
                            "placeholders)"},
        RefusedPositionCase{"PastLast", 2, 3,
                            "illegal variable name/number: position 3 (the statement has 2 "
                            "placeholders)"},
        RefusedPositionCase{"NoPlaceholders", 0, 1,
                            "illegal variable name/number: position 1 (the statement has no "
                            "placeholders)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BindTest, PositionBeyondTheEntriesIsRefused) {
    // A re-prepare that counted more placeholders than the bind array holds
    // must not let a bind write past the array.
    Prepared({":a", ":b"});
    // Position 3 is now within the count of 5 but outside the two entries allocated, so a check
    // against cParams alone would let it through. Position 2 satisfies both limits and still
    // binds.
    st->cParams = 5;
    int32_t v = 0;
    EXPECT_EQ(BindPos(3, &v, sizeof v, SQLT_INT), XAL_ERROR);
    EXPECT_EQ(Error().first, 1036);
    EXPECT_EQ(BindPos(2, &v, sizeof v, SQLT_INT), XAL_SUCCESS);
}

struct NameCase {
    const char *name;
    const char *given;
};

class BindByNameTest : public BindTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BindByNameTest, BindsEveryPositionOfTheName) {
    // Names compare without regard to case or to a leading colon, so positions 1, 4 and 5 are one
    // placeholder; ":dept" and the unnamed third are not part of it.
    Prepared({":Emp", ":dept", "", ":EMP", ":emp"});
    int32_t v = 7;
    XALBind *b = nullptr;
    ASSERT_EQ(BindName(GetParam().given, &v, &b), XAL_SUCCESS);
    EXPECT_EQ(BoundPositions(), (std::vector<ub4>{1, 4, 5}));
    EXPECT_EQ(b, &st->pBind[4]);  // the last position bound
    // One call hands the same value address to all the matching positions, so the application's
    // buffer is read for each of them.
    EXPECT_EQ(st->pBind[0].valuep, &v);
}

INSTANTIATE_TEST_SUITE_P(Spellings, BindByNameTest,
                         ::testing::Values(NameCase{"WithColon", ":emp"},
                                           NameCase{"WithoutColon", "emp"},
                                           NameCase{"UpperCase", "EMP"},
                                           NameCase{"MixedCaseWithColon", ":eMp"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BindTest, UnknownNameIsIllegalVariableNamingIt) {
    Prepared({":a", ":b"});
    int32_t v = 0;
    // "ab" must not match through its first letter, and ":" and "" have nothing left to compare
    // once the colon is gone. The message quotes the name as it was given, colon included.
    for (const char *name : {":c", "ab", ":", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(BindName(name, &v), XAL_ERROR);
        EXPECT_EQ(Error(), std::make_pair(sb4{1036},
                                          std::string("illegal variable name/number: the "
                                                      "statement has no placeholder \"") +
                                              name + "\""));
    }
    // Checked after the loop, so it covers all four refusals together.
    EXPECT_TRUE(BoundPositions().empty());
}

TEST_F(BindTest, NameOfAStatementWithoutPlaceholdersIsRefused) {
    // Leaves no name array behind, so the lookup has to report an unknown name without touching
    // one.
    Prepared({});
    int32_t v = 0;
    EXPECT_EQ(BindName(":a", &v), XAL_ERROR);
    EXPECT_EQ(Error().first, 1036);
}

TEST_F(BindTest, QuestionMarksHaveNoName) {
    // Unnamed placeholders are recorded as empty strings, and both "" and ":" reduce to an empty
    // name. A plain comparison would match positions 1 and 3, so an empty name has to be refused
    // before the search.
    Prepared({"", ":a", ""});
    int32_t v = 0;
    EXPECT_EQ(BindName("", &v), XAL_ERROR);
    EXPECT_EQ(BindName(":", &v), XAL_ERROR);
    EXPECT_TRUE(BoundPositions().empty());
}

TEST_F(BindTest, NullNameIsRefused) {
    Prepared({":a"});
    int32_t v = 0;
    EXPECT_EQ(XALBindByName(st, nullptr, err, nullptr, 0, &v, 4, SQLT_INT, nullptr, nullptr,
                            nullptr, 0, nullptr, XAL_DEFAULT),
              XAL_ERROR);
    // A missing name counts as an illegal variable and is reported through the error handle,
    // unlike a bad statement handle, which returns XAL_INVALID_HANDLE.
    EXPECT_EQ(Error().first, 1036);
}

TEST_F(BindTest, NameLengthIsHonoured) {
    Prepared({":ab", ":abc"});
    int32_t v = 0;
    // Three bytes of ":abcdef", which is not terminated there.
    ASSERT_EQ(BindName(":abcdef", &v, nullptr, 3), XAL_SUCCESS);
    // The three bytes ":ab" must equal the whole placeholder name, so ":abc" at position 2 is not
    // bound by its prefix.
    EXPECT_EQ(BoundPositions(), std::vector<ub4>{1});
    // A terminator inside the length ends the name: the rest of a buffer
    // that the length covers may only pad it.
    const char padded[40] = ":abc";
    // Passes 40 as the length although the name ends after 4 bytes; the rest of the array is zero,
    // since a shorter initialiser zero-fills it.
    ASSERT_EQ(BindName(padded, &v, nullptr, sizeof padded), XAL_SUCCESS);
    // Position 1 is still there from the first bind: binding another name adds to the filled
    // entries and does not reset them.
    EXPECT_EQ(BoundPositions(), (std::vector<ub4>{1, 2}));
}

TEST_F(BindTest, LongUnknownNameIsQuotedShortened) {
    Prepared({":a"});
    const std::string name(5000, 'x');
    int32_t v = 0;
    EXPECT_EQ(BindName(name.c_str(), &v), XAL_ERROR);
    const auto e = Error();
    EXPECT_EQ(e.first, 1036);
    EXPECT_LT(e.second.size(), 200u);
    // The closing quote right after 64 characters shows where the name was cut. The bound on the
    // whole text keeps a caller's 5000-byte name from swelling the message.
    EXPECT_NE(e.second.find("\"" + std::string(64, 'x') + "\""), std::string::npos);
}

TEST_F(BindTest, Utf16NameIsConverted) {
    XALEnv *wide = nullptr;
    ASSERT_EQ(XALEnvCreate(&wide, XAL_UTF16, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              XAL_SUCCESS);
    XALSvcCtx *ctx = nullptr;
    ASSERT_EQ(XALHandleAlloc(wide, reinterpret_cast<void **>(&ctx), XAL_HTYPE_SVCCTX, 0, nullptr),
              XAL_SUCCESS);
    // The encoding of names is reached through the statement's service context. The fixture's own
    // environment is a default one, so without this link the name would be taken as single bytes.
    st->pSvcCtx = ctx;
    Prepared({":a", ":emp", ":EMP"});
    const std::u16string name = u":Emp";
    int32_t v = 0;
    // Passed with length -1, so the end has to be found as a zero 16-bit unit. In ASCII text each
    // unit contains a zero byte, and a search by bytes would stop inside the first character.
    EXPECT_EQ(BindName(reinterpret_cast<const char *>(name.c_str()), &v), XAL_SUCCESS);
    // The case-insensitive match still holds after conversion: ":Emp" finds both ":emp" and
    // ":EMP".
    EXPECT_EQ(BoundPositions(), (std::vector<ub4>{2, 3}));
    // The length counts bytes: two units, ":a".
    EXPECT_EQ(BindName(reinterpret_cast<const char *>(u":az"), &v, nullptr, 4), XAL_SUCCESS);
    EXPECT_EQ(BoundPositions(), (std::vector<ub4>{1, 2, 3}));
    const std::u16string unknown = u":x";
    EXPECT_EQ(BindName(reinterpret_cast<const char *>(unknown.c_str()), &v), XAL_ERROR);
    // The error handle belongs to the default environment, so the converted name is read back as
    // narrow text even though it was given in UTF-16.
    EXPECT_EQ(Error().second, "illegal variable name/number: the statement has no placeholder "
                              "\":x\"");
    // Detached before the context is freed, because TearDown still releases the statement's
    // records and must not meet a dangling pointer. The context goes before the environment it was
    // allocated from.
    st->pSvcCtx = nullptr;
    XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
    XALHandleFree(wide, XAL_HTYPE_ENV);
}

TEST_F(BindTest, InvalidStatementOrErrorHandle) {
    Prepared({":a"});
    int32_t v = 0;
    EXPECT_EQ(XALBindByPos(nullptr, nullptr, err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr,
                           0, nullptr, 0),
              XAL_INVALID_HANDLE);
    // An error handle passed as the statement.
    EXPECT_EQ(XALBindByPos(reinterpret_cast<XALStmt *>(err), nullptr, err, 1, &v, 4, SQLT_INT,
                           nullptr, nullptr, nullptr, 0, nullptr, 0),
              XAL_INVALID_HANDLE);
    // The environment is a live handle too, so being registered is not enough: the type has to
    // match what the call expects.
    EXPECT_EQ(XALBindByName(reinterpret_cast<XALStmt *>(env), nullptr, err,
                            reinterpret_cast<const XalText *>(":a"), 2, &v, 4, SQLT_INT, nullptr,
                            nullptr, nullptr, 0, nullptr, 0),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDefineByPos(nullptr, nullptr, err, 1, &v, 4, SQLT_INT, nullptr, nullptr,
                             nullptr, 0),
              XAL_INVALID_HANDLE);
    // A non-null error handle of the wrong type refuses the bind even though the statement and
    // position are good, whereas a null one is accepted further down.
    EXPECT_EQ(XALBindByPos(st, nullptr, reinterpret_cast<XALError *>(env), 1, &v, 4, SQLT_INT,
                           nullptr, nullptr, nullptr, 0, nullptr, 0),
              XAL_INVALID_HANDLE);
    EXPECT_TRUE(BoundPositions().empty());
    // The error handle is optional.
    EXPECT_EQ(XALBindByPos(st, nullptr, nullptr, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr,
                           0, nullptr, 0),
              XAL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Array-of-struct skips and dynamic binds

TEST_F(BindTest, ArrayOfStructSkipsAreStored) {
    Prepared({":a"});
    // With 4, 2, 2 and 24 bytes the row takes 32, so one stride of 32 moves the value, indicator
    // and length pointers from row 0 to the next row.
    struct Row {
        int32_t id;
        sb2 ind;
        ub2 len;
        char pad[24];
    } rows[4] = {};
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st, &b, err, 1, &rows[0].id, 4, SQLT_INT, &rows[0].ind, &rows[0].len,
                           nullptr, 0, nullptr, 0),
              XAL_SUCCESS);
    ASSERT_EQ(XALBindArrayOfStruct(b, err, sizeof(Row), sizeof(Row), sizeof(Row), 0),
              XAL_SUCCESS);
    EXPECT_EQ(b->pvskip, sizeof(Row));
    EXPECT_EQ(b->indskip, sizeof(Row));
    EXPECT_EQ(b->alskip, sizeof(Row));
    // A skip of 0 is stored as given and replaces the default of 2; it does not mean that the
    // default should be kept.
    EXPECT_EQ(b->rcskip, 0u);

    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d, err, 2, &rows[0].id, 4, SQLT_INT, &rows[0].ind,
                             &rows[0].len, nullptr, 0),
              XAL_SUCCESS);
    // The skips come in the order value, indicator, length, return code. The 0 in second place
    // must land in indskip and the 8 in rcskip.
    ASSERT_EQ(XALDefineArrayOfStruct(d, err, sizeof(Row), 0, sizeof(Row), 8), XAL_SUCCESS);
    EXPECT_EQ(d->pvskip, sizeof(Row));
    EXPECT_EQ(d->indskip, 0u);
    EXPECT_EQ(d->rlskip, sizeof(Row));
    EXPECT_EQ(d->rcskip, 8u);
}

TEST_F(BindTest, EntryCallsCheckTheEntryIsLive) {
    Prepared({":a", ":b"});
    XALBind *b = nullptr;
    XALDefine *d = nullptr;
    int32_t v = 0;
    ASSERT_EQ(BindPos(1, &v, 4, SQLT_INT, &b), XAL_SUCCESS);
    ASSERT_EQ(Define(2, &v, 4, SQLT_INT, &d), XAL_SUCCESS);
    // An entry never filled is not a handle the application was given.
    EXPECT_EQ(XALBindArrayOfStruct(&st->pBind[1], err, 8, 2, 2, 2), XAL_INVALID_HANDLE);
    // Defining position 2 also created an entry for position 1, which is why pDefine[0] can be
    // passed here although it was never defined.
    EXPECT_EQ(XALDefineArrayOfStruct(st->pDefine[0], err, 8, 2, 2, 2), XAL_INVALID_HANDLE);
    // A define is no bind and a bind no define.
    EXPECT_EQ(XALBindArrayOfStruct(reinterpret_cast<XALBind *>(d), err, 8, 2, 2, 2),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDefineArrayOfStruct(reinterpret_cast<XALDefine *>(b), err, 8, 2, 2, 2),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALBindArrayOfStruct(nullptr, err, 8, 2, 2, 2), XAL_INVALID_HANDLE);
    // Each refused call asked for a value stride of 8; both entries still have their default of 4,
    // so a refusal changes nothing.
    EXPECT_EQ(b->pvskip, 4u);
    EXPECT_EQ(d->pvskip, 4u);

    // Entries stop being handles when their arrays go (a re-prepare, or the
    // statement's release).
    XAL_StmtReleaseBinds(st);
    XAL_StmtReleaseDefines(st);
    // The entries behind b and d have been released, so the pointers may only be looked up by
    // address here and not read through.
    EXPECT_FALSE(XALHandleIsKnown(b));
    EXPECT_FALSE(XALHandleIsKnown(d));
}

TEST_F(BindTest, DynamicBindStoresCallbacks) {
    Prepared({":a"});
    XALBind *b = nullptr;
    int32_t v = 0;
    ASSERT_EQ(BindPos(1, &v, 4, SQLT_INT, &b), XAL_SUCCESS);
    auto in = [](void *, XALBind *, ub4, ub4, void **, ub4 *, ub1 *, void **) -> sb4 { return 0; };
    auto out = [](void *, XALBind *, ub4, ub4, void **, ub4 **, ub1 *, void **,
                  ub2 **) -> sb4 { return 0; };
    int ictx = 0, octx = 0;
    // Unlike the bind calls by position and by name, which accept a null error handle, this one
    // treats it as invalid.
    EXPECT_EQ(XALBindDynamic(b, nullptr, &ictx, in, &octx, out), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALBindDynamic(nullptr, err, &ictx, in, &octx, out), XAL_INVALID_HANDLE);
    // The call refused for its error handle had a valid bind, so this shows that no callback is
    // stored before the handles are checked.
    EXPECT_EQ(b->icbfp, nullptr);
    ASSERT_EQ(XALBindDynamic(b, err, &ictx, in, &octx, out), XAL_SUCCESS);
    EXPECT_EQ(b->ictxp, &ictx);
    EXPECT_EQ(b->octxp, &octx);
    // A lambda without captures converts to the same function pointer each time, which makes this
    // comparison with the stored callback meaningful.
    EXPECT_EQ(b->icbfp, in);
    EXPECT_EQ(b->ocbfp, out);
}

// ---------------------------------------------------------------------------
// Defines

TEST_F(BindTest, DefineFillsEntryWithDefaults) {
    Prepared({});
    char buf[4][16];
    sb2 ind[4];
    ub2 rlen[4];
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d, err, 3, buf, sizeof buf[0], SQLT_STR, ind, rlen, nullptr,
                             XAL_DEFAULT),
              XAL_SUCCESS);
    // The define array holds pointers to entries, where the bind array holds the entries
    // themselves. That is what allows it to grow without moving an entry already handed out.
    ASSERT_EQ(d, st->pDefine[2]);
    EXPECT_EQ(d->head.handle_type, static_cast<ub4>(XAL_HTYPE_DEFINE));
    EXPECT_EQ(d->pStmt, st);
    EXPECT_EQ(d->position, 3u);
    EXPECT_EQ(d->valuep, buf);
    EXPECT_EQ(d->value_sz, 16);
    EXPECT_EQ(d->dty, SQLT_STR);
    EXPECT_EQ(d->indp, ind);
    EXPECT_EQ(d->rlenp, rlen);
    // The stride equals the size of one row of buf, 16, so the fetch of row 2 would land in
    // buf[1].
    EXPECT_EQ(d->pvskip, 16u);
    EXPECT_EQ(d->indskip, 2u);
    EXPECT_EQ(d->rlskip, 2u);
    EXPECT_EQ(d->rcskip, 2u);
    EXPECT_EQ(d->mode, XAL_DEFAULT);
    EXPECT_EQ(d->in_out, 0);

    // Only a dynamic fetch sets the piecewise state: in_out goes from the default 0 to 2, and the
    // remaining size starts at the full 16 bytes.
    ASSERT_EQ(Define(1, buf, 16, SQLT_CHR, &d, XAL_DYNAMIC_FETCH), XAL_SUCCESS);
    EXPECT_EQ(d->in_out, 2);
    EXPECT_EQ(d->remain_sz, 16);
}

struct DefaultSizeCase {
    const char *name;
    ub2 dty;
    // The size that replaces a given -1, expected both as the value size and as the stride.
    sb4 size;
};

class DefineDefaultSizeTest : public BindTest,
                              public ::testing::WithParamInterface<DefaultSizeCase> {};

TEST_P(DefineDefaultSizeTest, NegativeSizeTakesTheTypesSize) {
    Prepared({});
    const DefaultSizeCase &c = GetParam();
    void *locator = nullptr;
    // LOB types are the only ones in the table whose define looks at the element itself, so they
    // need a real locator; the others get an untouched buffer.
    if (c.dty == SQLT_CLOB || c.dty == SQLT_BLOB) {
        ASSERT_EQ(XALDescriptorAlloc(env, &locator, XAL_DTYPE_LOB, 0, nullptr), XAL_SUCCESS);
    }
    alignas(8) char buf[64];
    // A LOB define takes an array of locator pointers, so it is given the address of the pointer
    // and not the locator; here the array has one element.
    void *valuep = locator ? static_cast<void *>(&locator) : buf;
    XALDefine *d = nullptr;
    ASSERT_EQ(Define(1, valuep, -1, c.dty, &d), XAL_SUCCESS);
    EXPECT_EQ(d->value_sz, c.size);
    EXPECT_EQ(d->pvskip, static_cast<ub4>(c.size));
    if (locator) {
        // The define has followed the pointer in the element and marked the locator as
        // initialised, which is why a null or unregistered one has to be refused.
        EXPECT_EQ(static_cast<XALLobLocator *>(locator)->is_init, 1);
        // The entry refers to the locator, so it is released before the locator is freed. TearDown
        // then finds no defines left.
        XAL_StmtReleaseDefines(st);
        XALDescriptorFree(locator, XAL_DTYPE_LOB);
    }
}

// The LOB, date, timestamp and interval elements hold pointers, so their size of 8 is that of a
// pointer in a 64-bit build. SQLT_VNU, SQLT_DAT and SQLT_OTIME hold the value itself and take 22,
// 7 and 11.
INSTANTIATE_TEST_SUITE_P(
    Types, DefineDefaultSizeTest,
    ::testing::Values(DefaultSizeCase{"Vnu", SQLT_VNU, 22}, DefaultSizeCase{"Dat", SQLT_DAT, 7},
                      DefaultSizeCase{"Clob", SQLT_CLOB, 8}, DefaultSizeCase{"Blob", SQLT_BLOB, 8},
                      DefaultSizeCase{"Odt", SQLT_ODT, 8}, DefaultSizeCase{"Date", SQLT_DATE, 8},
                      DefaultSizeCase{"Timestamp", SQLT_TIMESTAMP, 8},
                      DefaultSizeCase{"TimestampTz", SQLT_TIMESTAMP_TZ, 8},
                      DefaultSizeCase{"IntervalYm", SQLT_INTERVAL_YM, 8},
                      DefaultSizeCase{"IntervalDs", SQLT_INTERVAL_DS, 8},
                      DefaultSizeCase{"TimestampLtz", SQLT_TIMESTAMP_LTZ, 8},
                      DefaultSizeCase{"Otime", SQLT_OTIME, 11}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BindTest, NegativeSizeOfOtherTypesIsRefused) {
    Prepared({});
    char buf[8];
    // The width of these types depends on the application's buffer, so there is no size to fall
    // back on and -1 is an error rather than a default.
    for (ub2 dty : {SQLT_CHR, SQLT_STR, SQLT_INT, SQLT_FLT, SQLT_BIN}) {
        SCOPED_TRACE(dty);
        EXPECT_EQ(Define(1, buf, -1, dty), XAL_ERROR);
        EXPECT_EQ(Error(), std::make_pair(sb4{21560}, std::string("value size cannot be negtive.")));
    }
    // The size is checked before the define array is created, so the refusals leave no trace on
    // the statement.
    EXPECT_EQ(st->pDefine, nullptr);
}

TEST_F(BindTest, DefinePositionOutsideTheColumnsIsRefused) {
    Prepared({}, 3);  // after the server prepare: three result columns
    int32_t v = 0;
    // The nearest positions outside the valid range of 1 to 3.
    for (ub4 position : {0u, 4u}) {
        SCOPED_TRACE(position);
        EXPECT_EQ(Define(position, &v, 4, SQLT_INT), XAL_ERROR);
        EXPECT_EQ(Error(), std::make_pair(sb4{1007},
                                          "variable not in select list: position " +
                                              std::to_string(position) +
                                              " (the statement has 3)"));
    }
    // Sized from the columns, not the largest capacity.
    ASSERT_EQ(Define(3, &v, 4, SQLT_INT), XAL_SUCCESS);
    EXPECT_EQ(st->cDefines, 3);

    // Preparing again also drops the array made above, so the null check at the end shows that the
    // refused define did not create a new one.
    Prepared({}, 0);  // never prepared, or a statement without columns
    EXPECT_EQ(Define(1, &v, 4, SQLT_INT), XAL_ERROR);
    EXPECT_EQ(Error().first, 1007);
    EXPECT_EQ(st->pDefine, nullptr);
}

TEST_F(BindTest, DefinesBeforeTheColumnsAreKnownNeverMove) {
    Prepared({});  // prepared, not yet executed
    int32_t v[3] = {};
    XALDefine *first = nullptr;
    ASSERT_EQ(Define(1, &v[0], 4, SQLT_INT, &first), XAL_SUCCESS);
    EXPECT_EQ(st->cDefines, 1) << "sized from the position defined, not from the limit";
    XALDefine *last = nullptr;
    // Grows the array from one entry to its limit in a single step, the case most likely to move
    // storage if the entries were kept in one block.
    ASSERT_EQ(Define(XAL_MAX_DEFINES, &v[1], 4, SQLT_INT, &last), XAL_SUCCESS);
    EXPECT_EQ(Define(XAL_MAX_DEFINES + 1, &v[2], 4, SQLT_INT), XAL_ERROR);
    EXPECT_EQ(Error().first, 1007);
    // The first entry is where it was and still a live handle.
    EXPECT_EQ(first, st->pDefine[0]);
    // The call succeeds only if the entry is still registered at this address, so it tests the
    // handle as the application would use it.
    EXPECT_EQ(XALDefineArrayOfStruct(first, err, 12, 2, 2, 2), XAL_SUCCESS);
    // Once the columns are known the array holds at least them.
    st->cCols = 2;
    // The array is already larger than the two columns, so this has nothing to do and must return
    // success without replacing entries.
    EXPECT_EQ(XAL_StmtEnsureDefines(st, st->cCols), 0);
    EXPECT_EQ(first, st->pDefine[0]);
}

TEST_F(BindTest, GrowingDefinesKeepsEntriesLive) {
    Prepared({}, 2);
    int32_t v = 0;
    XALDefine *d = nullptr;
    ASSERT_EQ(Define(2, &v, 4, SQLT_INT, &d), XAL_SUCCESS);
    ASSERT_EQ(st->cDefines, 2);
    ASSERT_EQ(XAL_StmtEnsureDefines(st, 5), 0);
    EXPECT_EQ(st->cDefines, 5);
    // The entry stayed where it was handed out, and is still live.
    EXPECT_EQ(st->pDefine[1], d);
    EXPECT_EQ(d->valuep, &v);
    EXPECT_TRUE(XALHandleIsLive(d, XAL_HTYPE_DEFINE));
    // Entry 0 exists because position 2 was defined, but existing is not being live: only a define
    // call registers an entry.
    EXPECT_FALSE(XALHandleIsLive(st->pDefine[0], XAL_HTYPE_DEFINE));
    // Entries added by growth start zeroed, so they read as unfilled until a define uses them.
    EXPECT_EQ(st->pDefine[4]->head.handle_type, 0u);
    EXPECT_EQ(XAL_StmtEnsureDefines(st, 3), 0);  // never shrinks
    EXPECT_EQ(st->cDefines, 5);
    // A request over the limit fails before anything changes, so the count stays at 5 and the
    // existing entries remain usable.
    EXPECT_EQ(XAL_StmtEnsureDefines(st, XAL_MAX_DEFINES + 1), -1);
    EXPECT_EQ(st->cDefines, 5);
}

TEST_F(BindTest, LobDefineNeedsAnAllocatedLocator) {
    Prepared({});
    void *none = nullptr;
    // Ordinary memory of the right type that never went through XALDescriptorAlloc, so only a
    // lookup among the allocated descriptors can tell it from a real locator.
    XALLobLocator fake{};
    void *unregistered = &fake;
    // Three ways to have no locator: no array at all, an array whose element is null, and an
    // element that points to an unregistered one.
    EXPECT_EQ(Define(1, nullptr, -1, SQLT_CLOB), XAL_ERROR);
    EXPECT_EQ(Define(1, &none, -1, SQLT_BLOB), XAL_ERROR);
    EXPECT_EQ(Define(1, &unregistered, -1, SQLT_CLOB), XAL_ERROR);
    EXPECT_EQ(Error(), std::make_pair(sb4{65001},
                                      std::string("a LOB define takes an array of allocated LOB "
                                                  "locators")));
    // Still 0, so the unregistered locator was refused before the define wrote to it.
    EXPECT_EQ(fake.is_init, 0);
    EXPECT_EQ(st->pDefine, nullptr);
}

// An element of a datetime, interval or LOB define holds a pointer, read
// whole at the define (a locator) and at the fetch: a value size smaller
// than a pointer is refused as a date's smaller than its layout is, before
// anything is read from the element (each lies in a heap block of exactly
// its size).
TEST_F(BindTest, DefinesOfPointerTypesSmallerThanAPointerAreRefused) {
    Prepared({});
    constexpr sb4 kPointer = static_cast<sb4>(sizeof(void *));
    for (ub2 dty : {SQLT_DATE, SQLT_TIME, SQLT_TIME_TZ, SQLT_TIMESTAMP, SQLT_TIMESTAMP_TZ, SQLT_TIMESTAMP_LTZ,
                    SQLT_INTERVAL_YM, SQLT_INTERVAL_DS, SQLT_CLOB, SQLT_BLOB}) {
        // In a 64-bit build these are 0, 4 and 7 bytes: nothing, half a pointer, and one byte
        // short of a whole one.
        for (sb4 size : {sb4{0}, sb4{4}, kPointer - 1}) {
            SCOPED_TRACE("type " + std::to_string(dty) + ", " + std::to_string(size) + " bytes");
            // At least one byte is allocated so that the pointer is usable for size 0. With the
            // block no larger than the element, a memory checker would report a define that reads
            // a full pointer from it.
            auto element = std::make_unique<unsigned char[]>(static_cast<size_t>(std::max<sb4>(size, 1)));
            // A non-zero fill, so an element read by mistake would not look like a null locator
            // and be refused for that other reason.
            memset(element.get(), 0x5A, static_cast<size_t>(std::max<sb4>(size, 1)));
            EXPECT_EQ(Define(1, element.get(), size, dty), XAL_ERROR);
            EXPECT_EQ(Error(), std::make_pair(sb4{65001}, std::string("The define's value size is too small for "
                                                                      "its external type")));
        }
    }
    EXPECT_EQ(st->pDefine, nullptr);
}

// ---------------------------------------------------------------------------
// Bind information

struct BindInfo {
    sword rc;
    // The number of placeholders in the whole statement and not of the names returned; negative
    // when size is smaller than that number.
    sb4 found;
    std::vector<std::string> names;
    std::vector<int> dupl;
};

class BindInfoTest : public BindTest {
protected:
    BindInfo Get(ub4 size, ub4 startloc) {
        // The arrays have 8 slots, so size must not exceed 8. The null names mark where the
        // returned part ends for the loop below.
        XalText *bvnp[8] = {};
        ub1 bvnl[8] = {};
        ub1 dupl[8];
        // A flag the call did not write would show up as 238 instead of passing for a 0.
        memset(dupl, 0xee, sizeof dupl);
        BindInfo r{};
        // An arbitrary mark that lets a test see whether the call wrote the count at all.
        r.found = 12345;
        r.rc = XALStmtGetBindInfo(st, err, size, startloc, &r.found, bvnp, bvnl, nullptr,
                                  nullptr, dupl, nullptr);
        for (int i = 0; i < 8 && bvnp[i]; i++) {
            // Built from the reported length and not from a terminator, so a wrong length shows up
            // as a wrong name.
            r.names.emplace_back(reinterpret_cast<const char *>(bvnp[i]), bvnl[i]);
            r.dupl.push_back(dupl[i]);
        }
        return r;
    }
};

TEST_F(BindInfoTest, RangesAndRepeats) {
    Prepared({":a", ":b", ":A"});
    BindInfo r = Get(2, 1);
    EXPECT_EQ(r.rc, XAL_SUCCESS);
    // Two of the three placeholders fit, so the total comes back negated. The names are returned
    // without their colon and in their original case.
    EXPECT_EQ(r.found, -3);
    EXPECT_EQ(r.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.dupl, (std::vector<int>{0, 0}));

    r = Get(5, 2);
    EXPECT_EQ(r.rc, XAL_SUCCESS);
    // The total is 3 although only the two names from position 2 onwards are returned.
    EXPECT_EQ(r.found, 3);
    EXPECT_EQ(r.names, (std::vector<std::string>{"b", "A"}));
    // "A" repeats ":a", but ":a" lies before the requested range, so it is not flagged. The next
    // request covers both and flags it.
    EXPECT_EQ(r.dupl, (std::vector<int>{0, 0}));

    r = Get(3, 1);
    EXPECT_EQ(r.found, 3);
    EXPECT_EQ(r.names, (std::vector<std::string>{"a", "b", "A"}));
    EXPECT_EQ(r.dupl, (std::vector<int>{0, 0, 1}));

    r = Get(1, 3);
    // Negative although no placeholder follows position 3: the sign goes by the requested size of
    // 1 against the total of 3, not by whether the range reaches the end.
    EXPECT_EQ(r.found, -3);
    EXPECT_EQ(r.names, std::vector<std::string>{"A"});
}

TEST_F(BindInfoTest, PastTheEndIsNoData) {
    Prepared({":a", ":b", ":a"});
    BindInfo r = Get(5, 0);
    EXPECT_EQ(r.rc, XAL_NO_DATA);
    // Start positions count from 1, and a start of 0 leaves the count unwritten. A start past the
    // end also returns no data but does report the total.
    EXPECT_EQ(r.found, 12345);
    r = Get(5, 4);
    EXPECT_EQ(r.rc, XAL_NO_DATA);
    EXPECT_EQ(r.found, 3);
    EXPECT_TRUE(r.names.empty());

    Prepared({});
    r = Get(5, 1);
    EXPECT_EQ(r.rc, XAL_NO_DATA);
    EXPECT_EQ(r.found, 0);
}

TEST_F(BindInfoTest, QuestionMarksAreNotRepeats) {
    Prepared({"", ":x", "", ":X"});
    BindInfo r = Get(4, 1);
    EXPECT_EQ(r.rc, XAL_SUCCESS);
    EXPECT_EQ(r.found, 4);
    // Empty names end the test helper's list; read the entries directly.
    XalText *bvnp[4] = {};
    // Filled with 9 so that the expected zeros prove that the call wrote them.
    ub1 bvnl[4] = {9, 9, 9, 9};
    ub1 dupl[4] = {9, 9, 9, 9};
    sb4 found = 0;
    ASSERT_EQ(XALStmtGetBindInfo(st, err, 4, 1, &found, bvnp, bvnl, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char *>(bvnp[0]), "");
    EXPECT_STREQ(reinterpret_cast<const char *>(bvnp[3]), "X");
    EXPECT_EQ(std::vector<int>(bvnl, bvnl + 4), (std::vector<int>{0, 1, 0, 1}));
    // Two unnamed placeholders are distinct variables, so the third entry is not a repeat of the
    // first, while ":X" repeats ":x" regardless of case.
    EXPECT_EQ(std::vector<int>(dupl, dupl + 4), (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(BindInfoTest, HandlesAndOutputsAreChecked) {
    Prepared({":a"});
    sb4 found = 0;
    XalText *bvnp[1];
    ub1 bvnl[1], dupl[1];
    // The error handle is required here, while the calls that bind by position and by name treat
    // it as optional.
    EXPECT_EQ(XALStmtGetBindInfo(st, nullptr, 1, 1, &found, bvnp, bvnl, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALStmtGetBindInfo(nullptr, err, 1, 1, &found, bvnp, bvnl, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_INVALID_HANDLE);
    // With valid handles, a missing output is reported as XAL_ERROR rather than as an invalid
    // handle. The second call lacks only the name lengths, which are needed because one name is
    // requested.
    EXPECT_EQ(XALStmtGetBindInfo(st, err, 1, 1, nullptr, bvnp, bvnl, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_ERROR);
    EXPECT_EQ(XALStmtGetBindInfo(st, err, 1, 1, &found, bvnp, nullptr, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_ERROR);
    // Nothing to return needs no arrays.
    EXPECT_EQ(XALStmtGetBindInfo(st, err, 0, 1, &found, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              XAL_SUCCESS);
    // One placeholder exists and none was requested, so the total comes back as -1. An application
    // can learn the count this way before it sizes its arrays.
    EXPECT_EQ(found, -1);
}

}  // namespace
