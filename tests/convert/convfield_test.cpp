// Fetched values converted into application buffers: one field as the result
// holds it (server type, text or host-order binary) into each C type.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "convert/convfield.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/statement.h"
#include "comma_locale.h"

namespace {

// Converts single field values and checks the return code, the length indicator and the bytes that
// landed in the buffer. ConvFixture makes a GBK connection and a statement by hand, and Conv runs
// one conversion into a buffer filled beforehand with a known byte, so untouched bytes show. Plain
// conversions run with current_col at -1; the GetData fixture selects column 0 and passes the
// get-data flag, so repeated calls continue from state kept on the statement. Later parts cover
// captures, bound columns and plans, whose direct route is compared with the general one, and the
// text routines beneath them.
constexpr uint32_t kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt2Vector = 22, kInt4 = 23,
                   kText = 25, kOid = 26, kXml = 142, kFloat4 = 700, kFloat8 = 701, kUnknown = 705,
                   kMoney = 790, kVarchar = 1043, kDate = 1082, kTimestamp = 1114, kInterval = 1186,
                   kNumeric = 1700;

// Takes ints so that values above 127 can be written without a narrowing error. The string is
// built byte by byte, so zero bytes inside it survive.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// Gives the value's bytes in the machine's own order, which is how the conversion stores numbers
// in an application buffer. Structures are copied whole, so this suits types without padding.
template <typename T>
std::string BytesOf(T v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

constexpr char kFill = '\x5A';  // bytes the conversion did not write

struct Out {
    int code;
    SQLLEN ind;
    std::string buf;  // the whole buffer after the call
};

class ConvFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OMBRIX_CLIENTENCODING", "GBK", 1);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ccsc = OB_GBK;
        conn->connInfo.lf_conversion = 0;
        conn->connInfo.protocol = 0x30000;
        conn->ob_version_major = 6;
        conn->ob_version_minor = 1;
        conn->ob_version_patchno = 0;
        conn->oid_bits = 32;
        conn->xid_bits = 32;
        // Called after the version and the id widths are in place, so that the choice can depend
        // on them.
        obtype_choose_catalogue(conn);
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        stmt->hdbc = conn;
        // No column is in the middle of a get-data sequence, so calls made through this fixture
        // are independent of one another.
        stmt->current_col = -1;
    }
    void TearDown() override {
        stmt->status = STMT_ALLOCATED;
        STMT_Destructor(stmt);
        DBC_Destructor(conn);
    }

    // One conversion of a text (format 0) or binary (format 1) field into a
    // buffer of bufsize bytes filled with kFill.
    Out Conv(uint32_t type, const std::string &value, int16_t ctype, SQLLEN bufsize, int16_t format = 0,
             int flag = 0, bool null = false) {
        // The indicator starts at -99, a value that is neither a length nor SQL_NULL_DATA, so a
        // conversion that fails before writing it can be told from one that reports a result.
        Out o{0, -99, std::string(static_cast<size_t>(bufsize > 0 ? bufsize : 0), kFill)};
        std::string v = value;  // NUL-terminated copy as the result holds it
        // A null field is passed as a null value pointer, and a buffer size of 0 as a null buffer,
        // which is how an application asks for the length alone.
        o.code = copy_and_convert_field(stmt, CreateOid(4, type), static_cast<int>(v.size()), format,
                                        null ? nullptr : v.data(), 0, ctype,
                                        bufsize > 0 ? o.buf.data() : nullptr, bufsize, &o.ind, flag);
        return o;
    }

    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
};

// ---------------------------------------------------------------------------
// type x value x C type -> bytes, indicator, code (text format).

struct TextCase {
    const char *name;
    uint32_t type;
    std::string value;
    int16_t ctype;
    SQLLEN bufsize;
    int code;
    // Bytes, also for wide text: "abc" as SQL_C_WCHAR gives 6.
    SQLLEN ind;          // -99: not written
    std::string prefix;  // expected leading bytes of the buffer
};

// A numeric goes into precision, scale, sign and a little-endian magnitude. "-123.4500" keeps its
// trailing zeros: precision 7, scale 4, sign 0 for negative, and 1234500, which is 0x12D644,
// stored as 44 D6 12. An int2vector comes as 64 bytes of two-byte elements with zeros after the
// last one given; in a 5-byte buffer two whole elements fit and the fifth byte is left alone.
// Boolean text reads "t" and "yes" as 1, and "f", "N" and "0" as 0.
const TextCase kTextCases[] = {
    {"int4_long", kInt4, "123", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(123)},
    {"int4_negative_sbigint", kInt4, "-42", SQL_C_SBIGINT, 8, FCONV_OK, 8, BytesOf<int64_t>(-42)},
    {"int2_70000_short", kInt4, "70000", SQL_C_SHORT, 2, FCONV_OUT_OF_RANGE, -99, std::string(2, kFill)},
    {"int4_70000_ushort", kInt4, "70000", SQL_C_USHORT, 2, FCONV_OUT_OF_RANGE, -99, ""},
    {"int4_65535_ushort", kInt4, "65535", SQL_C_USHORT, 2, FCONV_OK, 2, BytesOf<uint16_t>(65535)},
    {"int4_minus1_ushort", kInt4, "-1", SQL_C_USHORT, 2, FCONV_OUT_OF_RANGE, -99, ""},
    {"int8_twenty_nines", kInt8, "99999999999999999999", SQL_C_SBIGINT, 8, FCONV_OUT_OF_RANGE, -99, ""},
    {"int8_min_sbigint", kInt8, "-9223372036854775808", SQL_C_SBIGINT, 8, FCONV_OK, 8,
     BytesOf<int64_t>(INT64_MIN)},
    {"int8_max_ubigint", kNumeric, "18446744073709551615", SQL_C_UBIGINT, 8, FCONV_OK, 8,
     BytesOf<uint64_t>(UINT64_MAX)},
    {"int8_minus1_ubigint", kInt8, "-1", SQL_C_UBIGINT, 8, FCONV_OUT_OF_RANGE, -99, ""},
    {"int8_2pow32_ulong", kInt8, "4294967296", SQL_C_ULONG, 4, FCONV_OUT_OF_RANGE, -99, ""},
    {"int8_2pow32m1_ulong", kInt8, "4294967295", SQL_C_ULONG, 4, FCONV_OK, 4, BytesOf<uint32_t>(4294967295u)},
    {"int4_2pow31_long", kInt8, "2147483648", SQL_C_LONG, 4, FCONV_OUT_OF_RANGE, -99, ""},
    {"int2_128_stinyint", kInt2, "128", SQL_C_STINYINT, 1, FCONV_OUT_OF_RANGE, -99, ""},
    {"int2_minus128_tinyint", kInt2, "-128", SQL_C_TINYINT, 1, FCONV_OK, 1, Bytes({0x80})},
    {"int2_255_utinyint", kInt2, "255", SQL_C_UTINYINT, 1, FCONV_OK, 1, Bytes({0xFF})},
    {"int2_2_bit", kInt2, "2", SQL_C_BIT, 1, FCONV_OUT_OF_RANGE, -99, ""},
    {"bool_t_long", kBool, "t", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(1)},
    {"bool_f_long", kBool, "f", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(0)},
    {"bool_N_long", kBool, "N", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(0)},
    {"bool_0_long", kBool, "0", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(0)},
    {"bool_yes_long", kBool, "yes", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(1)},
    {"bool_t_char", kBool, "t", SQL_C_CHAR, 4, FCONV_OK, 1, std::string("1\0", 2)},
    {"bool_N_char", kBool, "N", SQL_C_CHAR, 4, FCONV_OK, 1, std::string("0\0", 2)},
    {"bool_yes_bit", kBool, "yes", SQL_C_BIT, 1, FCONV_OK, 1, Bytes({1})},
    {"bool_t_wchar", kBool, "t", SQL_C_WCHAR, 4, FCONV_OK, 2, Bytes({'1', 0, 0, 0})},
    {"float8_double", kFloat8, "3.5", SQL_C_DOUBLE, 8, FCONV_OK, 8, BytesOf<double>(3.5)},
    {"float4_float", kFloat4, "-0.25", SQL_C_FLOAT, 4, FCONV_OK, 4, BytesOf<float>(-0.25f)},
    {"money_double", kMoney, "($1,234.50)", SQL_C_DOUBLE, 8, FCONV_OK, 8, BytesOf<double>(-1234.5)},
    {"money_too_long", kMoney, std::string(40, '9'), SQL_C_DOUBLE, 8, FCONV_UNSUPPORTED_TYPE, -99, ""},
    {"numeric_long_cut", kNumeric, "12.7", SQL_C_LONG, 4, FCONV_FRACTION_TRUNCATED, 4, BytesOf<int32_t>(12)},
    {"timestamp_infinity", kTimestamp, "infinity", SQL_C_CHAR, 32, FCONV_OK, 19,
     std::string("9999-12-31 23:59:59\0", 20)},
    {"timestamp_minus_infinity", kTimestamp, "-INFINITY", SQL_C_CHAR, 32, FCONV_OK, 19,
     std::string("0001-01-01 00:00:00\0", 20)},
    {"timestamp_invalid", kTimestamp, "Invalid", SQL_C_CHAR, 32, FCONV_OK, 19,
     std::string("1970-01-01 08:00:00\0", 20)},
    {"timestamp_char_cut", kTimestamp, "2023-12-25 13:45:30", SQL_C_CHAR, 11, FCONV_TRUNCATED, 19,
     std::string("2023-12-25\0", 11)},
    {"timestamp_char_zero", kTimestamp, "2023-12-25 13:45:30", SQL_C_CHAR, 0, FCONV_OK, 19, ""},
    {"date_type_date", kDate, "2023-12-25", SQL_C_TYPE_DATE, 6, FCONV_OK, 6,
     BytesOf(DATE_STRUCT{2023, 12, 25})},
    {"date_timestamp", kDate, "2023-12-25", SQL_C_TYPE_TIMESTAMP, 16, FCONV_OK, 16,
     BytesOf(TIMESTAMP_STRUCT{2023, 12, 25, 0, 0, 0, 0})},
    {"varchar_bad_date", kVarchar, "no date", SQL_C_TYPE_DATE, 6, FCONV_BAD_DATETIME, -99,
     std::string(6, kFill)},
    {"date_into_long", kDate, "2023-12-25", SQL_C_LONG, 4, FCONV_NOT_CONVERTIBLE, -99, ""},
    {"varchar_char", kVarchar, "hello", SQL_C_CHAR, 8, FCONV_OK, 5, std::string("hello\0", 6)},
    {"varchar_char_cut", kVarchar, "hello", SQL_C_CHAR, 3, FCONV_TRUNCATED, 5, "hel"},
    {"varchar_char_zero", kVarchar, "hello", SQL_C_CHAR, 0, FCONV_TRUNCATED, 5, ""},
    {"varchar_wchar", kVarchar, "abc", SQL_C_WCHAR, 8, FCONV_OK, 6, Bytes({'a', 0, 'b', 0, 'c', 0, 0, 0})},
    {"varchar_wchar_odd", kVarchar, "abc", SQL_C_WCHAR, 7, FCONV_TRUNCATED, 6,
     Bytes({'a', 0, 'b', 0, 'c', 0, kFill})},
    {"varchar_wchar_one", kVarchar, "abc", SQL_C_WCHAR, 1, FCONV_TRUNCATED, 6, std::string(1, kFill)},
    {"gbk_wchar", kVarchar, "\xD6\xD0", SQL_C_WCHAR, 4, FCONV_OK, 2, Bytes({0x2D, 0x4E, 0, 0})},
    {"gbk_invalid_wchar", kVarchar, "\xFF\xFF", SQL_C_WCHAR, 8, FCONV_NOT_CONVERTIBLE, -99, ""},
    {"numeric_struct", kNumeric, "-123.4500", SQL_C_NUMERIC, 19, FCONV_OK, 19,
     Bytes({7, 4, 0, 0x44, 0xD6, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    {"numeric_small", kNumeric, "0.05", SQL_C_NUMERIC, 19, FCONV_OK, 19, Bytes({2, 2, 1, 5, 0})},
    {"numeric_39_digits", kNumeric, std::string(39, '7'), SQL_C_NUMERIC, 19, FCONV_OUT_OF_RANGE, -99, ""},
    {"numeric_38_digits", kNumeric, std::string(38, '9'), SQL_C_NUMERIC, 19, FCONV_OK, 19,
     // 10^38 - 1 = 0x4B3B4CA85A86C47A098A223FFFFFFFFF
     Bytes({38, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x22, 0x8A, 0x09, 0x7A, 0xC4, 0x86, 0x5A, 0xA8, 0x4C,
            0x3B, 0x4B})},
    {"interval_day_second", kInterval, "3 04:05:06.789", SQL_C_INTERVAL_DAY_TO_SECOND, 28, FCONV_OK, 28, ""},
    {"interval_no_day", kInterval, "-0:00:01.05", SQL_C_INTERVAL_DAY_TO_SECOND, 28, FCONV_OK, 28, ""},
    {"interval_bad", kInterval, "3 04:05", SQL_C_INTERVAL_DAY_TO_SECOND, 28, FCONV_NOT_CONVERTIBLE, -99, ""},
    {"int2vector_all", kInt2Vector, "1 2 3", SQL_C_CHAR, 64, FCONV_OK, 64,
     Bytes({1, 0, 2, 0, 3, 0, 0, 0, 0, 0})},
    {"int2vector_cut", kInt2Vector, "1 2 3", SQL_C_CHAR, 5, FCONV_TRUNCATED, 64,
     Bytes({1, 0, 2, 0, kFill})},
    {"int2vector_over_16_bits", kInt2Vector, "1 65537", SQL_C_CHAR, 64, FCONV_OUT_OF_RANGE, -99, ""},
    {"int2vector_under_16_bits", kInt2Vector, "-32769 2", SQL_C_CHAR, 64, FCONV_OUT_OF_RANGE, -99, ""},
    {"xml_binary", kXml, "<a/>", SQL_C_BINARY, 16, FCONV_OK, 4, std::string("<a/>\0", 5)},
    {"xml_binary_small", kXml, "<a/>", SQL_C_BINARY, 4, FCONV_TRUNCATED, 4, "<a/>"},
    {"unknown_binary_is_null", kUnknown, "x", SQL_C_BINARY, 4, FCONV_OK, SQL_NULL_DATA, ""},
    {"int4_bookmark", kInt4, "77", SQL_C_BINARY, 4, FCONV_OK, 4, BytesOf<int32_t>(77)},
    {"int4_bookmark_small", kInt4, "77", SQL_C_BINARY, 2, FCONV_TRUNCATED, 4, std::string(2, kFill)},
    {"bytea_hex_binary", kBytea, "\\x0102ff", SQL_C_BINARY, 8, FCONV_OK, 3, Bytes({1, 2, 0xFF, kFill})},
    {"bytea_escape_binary", kBytea, "a\\\\\\377", SQL_C_BINARY, 8, FCONV_OK, 3, Bytes({'a', '\\', 0xFF})},
    {"float8_char", kFloat8, "2.25", SQL_C_CHAR, 8, FCONV_OK, 4, std::string("2.25\0", 5)},
};

// Cases print as their names, so the test names stay readable and stable.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

// Two tables run through this one test body under different instantiation names, so a case name
// has to be unique only within its own table.
class TextTable : public ConvFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTable, Converts) {
    const TextCase &c = GetParam();
    Out o = Conv(c.type, c.value, c.ctype, c.bufsize);
    EXPECT_EQ(o.code, c.code);
    // A cut text reports its full length, not what was delivered: "hello" into 3 bytes gives 5
    // together with FCONV_TRUNCATED. Codes that refuse the value leave the indicator at -99.
    EXPECT_EQ(o.ind, c.ind);
    // Without this check substr would return a shorter string, and a wrong buffer size in the
    // table would look like a wrong conversion.
    ASSERT_LE(c.prefix.size(), o.buf.size());
    // Only the bytes the row lists are compared, so an empty prefix checks none. Rows that end in
    // kFill also show where writing stopped: "abc" as wide text in 7 bytes gives three units and
    // leaves the seventh byte untouched.
    EXPECT_EQ(o.buf.substr(0, c.prefix.size()), c.prefix);
}

INSTANTIATE_TEST_SUITE_P(Values, TextTable, ::testing::ValuesIn(kTextCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Number text is read whole: digits with a fraction or an exponent as the
// value they spell (a cut fraction is reported), the words of the floating
// types, and anything else refused rather than read up to its first stray
// character.
const TextCase kNumberTextCases[] = {
    {"exponent_sbigint", kFloat8, "1e+16", SQL_C_SBIGINT, 8, FCONV_OK, 8, BytesOf<int64_t>(10000000000000000LL)},
    {"small_exponent_sbigint", kFloat8, "1.5e-05", SQL_C_SBIGINT, 8, FCONV_FRACTION_TRUNCATED, 8,
     BytesOf<int64_t>(0)},
    {"fraction_long", kNumeric, "1.5", SQL_C_LONG, 4, FCONV_FRACTION_TRUNCATED, 4, BytesOf<int32_t>(1)},
    {"negative_fraction_short", kNumeric, "-2.75", SQL_C_SSHORT, 2, FCONV_FRACTION_TRUNCATED, 2,
     BytesOf<int16_t>(-2)},
    {"zero_fraction_long", kNumeric, "12.000", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(12)},
    {"exponent_fills_the_fraction", kNumeric, "1.25e2", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(125)},
    {"padded_char_long", kVarchar, "  42  ", SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(42)},
    {"huge_exponent_sbigint", kNumeric, "1e400", SQL_C_SBIGINT, 8, FCONV_OUT_OF_RANGE, -99, std::string(8, kFill)},
    {"zero_with_huge_exponent", kNumeric, "0e999999999999", SQL_C_SBIGINT, 8, FCONV_OK, 8, BytesOf<int64_t>(0)},
    {"nan_sbigint", kFloat8, "NaN", SQL_C_SBIGINT, 8, FCONV_OUT_OF_RANGE, -99, std::string(8, kFill)},
    {"infinity_sbigint", kFloat8, "Infinity", SQL_C_SBIGINT, 8, FCONV_OUT_OF_RANGE, -99, std::string(8, kFill)},
    {"minus_infinity_long", kFloat8, "-Infinity", SQL_C_LONG, 4, FCONV_OUT_OF_RANGE, -99, std::string(4, kFill)},
    {"letters_long", kVarchar, "abc", SQL_C_LONG, 4, FCONV_BAD_NUMBER, -99, std::string(4, kFill)},
    {"digits_then_letters_long", kVarchar, "12abc", SQL_C_LONG, 4, FCONV_BAD_NUMBER, -99, std::string(4, kFill)},
    {"empty_long", kVarchar, "", SQL_C_LONG, 4, FCONV_BAD_NUMBER, -99, std::string(4, kFill)},
    {"sign_alone_bit", kVarchar, "-", SQL_C_BIT, 1, FCONV_BAD_NUMBER, -99, std::string(1, kFill)},
    {"two_points_long", kVarchar, "1.2.3", SQL_C_LONG, 4, FCONV_BAD_NUMBER, -99, std::string(4, kFill)},
    {"exponent_without_digits", kVarchar, "1e", SQL_C_LONG, 4, FCONV_BAD_NUMBER, -99, std::string(4, kFill)},
    {"digits_then_letters_numeric", kVarchar, "12abc", SQL_C_NUMERIC, 19, FCONV_BAD_NUMBER, -99,
     std::string(19, kFill)},
    {"letters_double", kVarchar, "abc", SQL_C_DOUBLE, 8, FCONV_BAD_NUMBER, -99, std::string(8, kFill)},
    {"digits_then_letters_double", kVarchar, "12abc", SQL_C_DOUBLE, 8, FCONV_BAD_NUMBER, -99,
     std::string(8, kFill)},
    {"hexadecimal_double", kVarchar, "0x10", SQL_C_DOUBLE, 8, FCONV_BAD_NUMBER, -99, std::string(8, kFill)},
    {"overflow_double", kNumeric, "1e400", SQL_C_DOUBLE, 8, FCONV_OUT_OF_RANGE, -99, std::string(8, kFill)},
    {"overflow_float", kFloat8, "1e300", SQL_C_FLOAT, 4, FCONV_OUT_OF_RANGE, -99, std::string(4, kFill)},
    {"underflow_double_is_zero", kNumeric, "1e-400", SQL_C_DOUBLE, 8, FCONV_OK, 8, BytesOf<double>(0.0)},
    {"infinity_double", kFloat8, "Infinity", SQL_C_DOUBLE, 8, FCONV_OK, 8,
     BytesOf<double>(std::numeric_limits<double>::infinity())},
    {"minus_infinity_float", kFloat4, "-Infinity", SQL_C_FLOAT, 4, FCONV_OK, 4,
     BytesOf<float>(-std::numeric_limits<float>::infinity())},
    {"nan_double", kFloat8, "NaN", SQL_C_DOUBLE, 8, FCONV_OK, 8,
     BytesOf<double>(std::numeric_limits<double>::quiet_NaN())},
    {"exponent_numeric", kFloat8, "1e+16", SQL_C_NUMERIC, 19, FCONV_OK, 19,
     // 10^16 = 0x2386F26FC10000
     Bytes({17, 0, 1, 0x00, 0x00, 0xC1, 0x6F, 0xF2, 0x86, 0x23, 0})},
    {"small_exponent_numeric", kFloat8, "1.5e-05", SQL_C_NUMERIC, 19, FCONV_OK, 19, Bytes({6, 6, 1, 15, 0})},
    {"nan_numeric", kNumeric, "NaN", SQL_C_NUMERIC, 19, FCONV_OUT_OF_RANGE, -99, std::string(19, kFill)},
    {"money_fraction_long", kMoney, "$1,234.50", SQL_C_LONG, 4, FCONV_FRACTION_TRUNCATED, 4,
     BytesOf<int32_t>(1234)},
};

INSTANTIATE_TEST_SUITE_P(NumberText, TextTable, ::testing::ValuesIn(kNumberTextCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The table rows for intervals check code and length alone; the fields themselves are checked
// here.
TEST_F(ConvFixture, IntervalFieldsAreStored) {
    SQL_INTERVAL_STRUCT iv;
    Out o = Conv(kInterval, "-0:00:01.05", SQL_C_INTERVAL_DAY_TO_SECOND, sizeof iv);
    ASSERT_EQ(o.code, FCONV_OK);
    // The bytes are copied into a real structure, since a character buffer need not be aligned for
    // one.
    memcpy(&iv, o.buf.data(), sizeof iv);
    EXPECT_EQ(iv.interval_type, SQL_IS_DAY_TO_SECOND);
    EXPECT_EQ(iv.interval_sign, 1);
    EXPECT_EQ(iv.intval.day_second.second, 1u);
    // The fraction counts billionths of a second, so .05 becomes 50000000 and not 5. The minus
    // sign is held apart in interval_sign, and the fields themselves stay positive.
    EXPECT_EQ(iv.intval.day_second.fraction, 50000000u);

    o = Conv(kInterval, "1-6", SQL_C_INTERVAL_YEAR_TO_MONTH, sizeof iv);
    ASSERT_EQ(o.code, FCONV_OK);
    memcpy(&iv, o.buf.data(), sizeof iv);
    EXPECT_EQ(iv.interval_type, SQL_IS_YEAR_TO_MONTH);
    EXPECT_EQ(iv.intval.year_month.year, 1u);
    EXPECT_EQ(iv.intval.year_month.month, 6u);
}

// ---------------------------------------------------------------------------
// Binary format fields (host order, as the row reader stores them).

struct BinaryCase {
    const char *name;
    uint32_t type;
    // The value's raw bytes; their number is part of the case, since a width that does not match
    // the type is refused.
    std::string value;
    int16_t ctype;
    SQLLEN bufsize;
    int code;
    SQLLEN ind;
    std::string prefix;
};

// Fractions are cut toward zero and reported: -3.9 into a long gives -3 with
// FCONV_FRACTION_TRUNCATED, while 7.0 passes without remark. A finite 1e300 is out of range for a
// float, but infinity is a value a float has and goes through. An int4 of two bytes is refused
// rather than read past its end. The one-byte integer is signed, so 0xFE becomes -2.
const BinaryCase kBinaryCases[] = {
    {"int4_long", kInt4, BytesOf<int32_t>(-7), SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(-7)},
    {"int4_70000_short", kInt4, BytesOf<int32_t>(70000), SQL_C_SHORT, 2, FCONV_OUT_OF_RANGE, -99,
     std::string(2, kFill)},
    {"int8_ulong_negative", kInt8, BytesOf<int64_t>(-1), SQL_C_ULONG, 4, FCONV_OUT_OF_RANGE, -99, ""},
    {"int2_sbigint", kInt2, BytesOf<int16_t>(-300), SQL_C_SBIGINT, 8, FCONV_OK, 8, BytesOf<int64_t>(-300)},
    {"tinyint_short", 9, Bytes({0xFE}), SQL_C_SHORT, 2, FCONV_OK, 2, BytesOf<int16_t>(-2)},
    {"float8_long_truncates", kFloat8, BytesOf<double>(-3.9), SQL_C_LONG, 4, FCONV_FRACTION_TRUNCATED, 4,
     BytesOf<int32_t>(-3)},
    {"float8_whole_long", kFloat8, BytesOf<double>(7.0), SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(7)},
    {"float8_huge_float", kFloat8, BytesOf<double>(1e300), SQL_C_FLOAT, 4, FCONV_OUT_OF_RANGE, -99,
     std::string(4, kFill)},
    {"float8_infinity_float", kFloat8, BytesOf<double>(std::numeric_limits<double>::infinity()), SQL_C_FLOAT, 4,
     FCONV_OK, 4, BytesOf<float>(std::numeric_limits<float>::infinity())},
    {"float8_huge_long", kFloat8, BytesOf<double>(1e20), SQL_C_LONG, 4, FCONV_OUT_OF_RANGE, -99, ""},
    {"float8_nan_long", kFloat8, BytesOf<double>(__builtin_nan("")), SQL_C_LONG, 4, FCONV_OUT_OF_RANGE, -99, ""},
    {"float4_double", kFloat4, BytesOf<float>(0.5f), SQL_C_DOUBLE, 8, FCONV_OK, 8, BytesOf<double>(0.5)},
    {"int4_float", kInt4, BytesOf<int32_t>(3), SQL_C_FLOAT, 4, FCONV_OK, 4, BytesOf<float>(3.0f)},
    {"oid_float_refused", kOid, BytesOf<uint32_t>(5), SQL_C_FLOAT, 4, FCONV_NOT_CONVERTIBLE, -99, ""},
    {"oid_ulong", kOid, BytesOf<uint32_t>(4000000000u), SQL_C_ULONG, 4, FCONV_OK, 4,
     BytesOf<uint32_t>(4000000000u)},
    {"int4_wrong_width", kInt4, Bytes({1, 2}), SQL_C_LONG, 4, FCONV_NOT_CONVERTIBLE, -99, ""},
    {"int4_char", kInt4, BytesOf<int32_t>(-123), SQL_C_CHAR, 8, FCONV_OK, 4, std::string("-123\0", 5)},
    {"float4_char", kFloat4, BytesOf<float>(3.5f), SQL_C_CHAR, 8, FCONV_OK, 3, std::string("3.5\0", 4)},
    {"float8_char", kFloat8, BytesOf<double>(0.1), SQL_C_CHAR, 8, FCONV_OK, 3, std::string("0.1\0", 4)},
    {"int8_wchar", kInt8, BytesOf<int64_t>(42), SQL_C_WCHAR, 8, FCONV_OK, 4, Bytes({'4', 0, '2', 0, 0, 0})},
    {"bytea_char_hex", kBytea, Bytes({1, 2, 0xFF}), SQL_C_CHAR, 8, FCONV_OK, 6, std::string("0102FF\0", 7)},
    {"bytea_binary", kBytea, Bytes({0, 1, 0}), SQL_C_BINARY, 4, FCONV_OK, 3, Bytes({0, 1, 0, kFill})},
    {"bytea_binary_zero", kBytea, Bytes({0, 1, 0}), SQL_C_BINARY, 0, FCONV_TRUNCATED, 3, ""},
    {"int2_numeric", kInt2, BytesOf<int16_t>(-5), SQL_C_NUMERIC, 19, FCONV_OK, 19, Bytes({1, 0, 0, 5})},
    {"float8_numeric", kFloat8, BytesOf<double>(1e20), SQL_C_NUMERIC, 19, FCONV_OK, 19, Bytes({21, 0, 1})},
    {"bool_binary_long", kBool, Bytes({0}), SQL_C_LONG, 4, FCONV_OK, 4, BytesOf<int32_t>(0)},
};

void PrintTo(const BinaryCase &c, std::ostream *os) { *os << c.name; }

class BinaryTable : public ConvFixture, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryTable, Converts) {
    const BinaryCase &c = GetParam();
    // The last argument marks the field as binary; otherwise the call and the checks are those of
    // the text table.
    Out o = Conv(c.type, c.value, c.ctype, c.bufsize, 1);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.ind, c.ind);
    ASSERT_LE(c.prefix.size(), o.buf.size());
    EXPECT_EQ(o.buf.substr(0, c.prefix.size()), c.prefix);
}

INSTANTIATE_TEST_SUITE_P(Values, BinaryTable, ::testing::ValuesIn(kBinaryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConvFixture, LibraryBuiltResultIsAlwaysText) {
    // The field claims the binary format, but its value is the two characters "12". Read as binary
    // it would be an int4 of the wrong width, which the table above shows refused; the flag makes
    // the conversion read it as text.
    stmt->manual_result = 1;
    Out o = Conv(kInt4, "12", SQL_C_LONG, 4, 1);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.buf, BytesOf<int32_t>(12));
}

TEST_F(ConvFixture, Protocol32FormatTwoFollowsTheType) {
    // Format 2 leaves the choice to the type, and only from this protocol on: int4 becomes binary
    // and varchar text. Under 0x30000 a 2 counts as text even for int4, while an explicit 1 is
    // taken as it is.
    conn->connInfo.protocol = 0x30002;
    EXPECT_EQ(get_format_code(&conn->connInfo, CreateOid(4, kInt4), 2), 1);
    EXPECT_EQ(get_format_code(&conn->connInfo, CreateOid(4, kVarchar), 2), 0);
    conn->connInfo.protocol = 0x30000;
    EXPECT_EQ(get_format_code(&conn->connInfo, CreateOid(4, kInt4), 2), 0);
    EXPECT_EQ(get_format_code(&conn->connInfo, CreateOid(4, kVarchar), 1), 1);
}

// ---------------------------------------------------------------------------
// Wide text follows the client encoding.

TEST_F(ConvFixture, WideTextFollowsTheClientEncoding) {
    // The encoding code is changed between calls on the same connection, so each conversion must
    // read it anew. The three UTF-8 bytes give the unit 0x4E2D, the same one that the GBK bytes D6
    // D0 give in the table. The Latin-1 byte E9 becomes the unit 0x00E9 directly.
    conn->ccsc = OB_UTF8;
    Out o = Conv(kVarchar, "\xE4\xB8\xAD", SQL_C_WCHAR, 8);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, 2);
    EXPECT_EQ(o.buf.substr(0, 4), Bytes({0x2D, 0x4E, 0, 0}));

    conn->ccsc = OB_LATIN1;
    o = Conv(kVarchar, "\xE9", SQL_C_WCHAR, 8);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.buf.substr(0, 4), Bytes({0xE9, 0, 0, 0}));

    // Without a known mapping the text is refused as a whole, even plain ASCII, and the buffer
    // stays untouched.
    conn->ccsc = OB_OTHER;
    o = Conv(kVarchar, "abc", SQL_C_WCHAR, 8);
    EXPECT_EQ(o.code, FCONV_NOT_CONVERTIBLE);
    EXPECT_EQ(o.buf, std::string(8, kFill));
}

TEST_F(ConvFixture, LineFeedsGainCarriageReturns) {
    conn->connInfo.lf_conversion = 1;
    Out o = Conv(kVarchar, "a\nb", SQL_C_CHAR, 8);
    EXPECT_EQ(o.code, FCONV_OK);
    // The indicator counts the text after the conversion: three bytes from the server become four.
    // A line feed that already has its carriage return gets no second one, so the next value also
    // ends at four.
    EXPECT_EQ(o.ind, 4);
    EXPECT_EQ(o.buf.substr(0, 5), std::string("a\r\nb\0", 5));
    o = Conv(kVarchar, "a\r\nb", SQL_C_CHAR, 8);
    EXPECT_EQ(o.ind, 4);
    EXPECT_EQ(o.buf.substr(0, 5), std::string("a\r\nb\0", 5));
    o = Conv(kVarchar, "a\nb", SQL_C_WCHAR, 16);
    EXPECT_EQ(o.code, FCONV_OK);
    // In wide text the added carriage return is a full unit, so four characters take 8 bytes,
    // followed by a two-byte terminator.
    EXPECT_EQ(o.ind, 8);
    EXPECT_EQ(o.buf.substr(0, 10), Bytes({'a', 0, '\r', 0, '\n', 0, 'b', 0, 0, 0}));
}

TEST_F(ConvFixture, OldServerByteaBecomesLowerCaseHex) {
    // The version is lowered to 4.0 to reach the conversion from octal escapes to hexadecimal
    // digits. Its digits are lower case, unlike the upper-case ones that a binary bytea gives in
    // the table above.
    conn->ob_version_major = 4;
    conn->ob_version_minor = 0;
    Out o = Conv(kBytea, "\\001\\002\\377", SQL_C_CHAR, 16);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, 6);
    EXPECT_EQ(o.buf.substr(0, 7), std::string("0102ff\0", 7));
    // Too small: whole digit pairs and a terminator, the full length reported.
    o = Conv(kBytea, "\\001\\002\\377", SQL_C_CHAR, 6);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 6);
    // Three digit pairs and the terminator would need 7 bytes. In 6 there is room for two pairs
    // and the terminator, which take 5; half a pair is not delivered.
    EXPECT_EQ(o.buf.substr(0, 5), std::string("0102\0", 5));
}

// A locale whose decimal point is a comma: an installed one, else one built
// into a temporary directory when the system has the locale sources.
bool UseCommaLocale(std::string *built_dir) {
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return true;
    char dir[] = "/tmp/convfield-locale-XXXXXX";
    // mkdtemp writes the final name into the array it is given, so dir must be writable memory.
    // The caller's string is filled as soon as the directory exists, which lets the caller remove
    // it even when a later step fails.
    if (mkdtemp(dir) == nullptr) return false;
    *built_dir = dir;
    const std::string cmd = "localedef -i de_DE -f ISO-8859-1 " + *built_dir + "/de_DE >/dev/null 2>&1";
    // localedef can return a non-zero status for mere warnings after it has written the locale, so
    // the finished file decides whether to go on.
    if (system(cmd.c_str()) != 0 && !std::filesystem::exists(*built_dir + "/de_DE/LC_NUMERIC")) return false;
    // The C library looks up locales in LOCPATH, so this has to be set before the setlocale call
    // that names the new one.
    setenv("LOCPATH", built_dir->c_str(), 1);
    return setlocale(LC_NUMERIC, "de_DE") != nullptr;
}

TEST_F(ConvFixture, DecimalPointFollowsTheLocale) {
    std::string built;
    const bool have = UseCommaLocale(&built);
    // The numeric locale and LOCPATH belong to the whole process and would leak into later tests.
    // A destructor restores them however the test is left, including by the skip below, and
    // switches back to "C" before the directory with the locale files is removed. LOCPATH is
    // touched only if a directory was built.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            setlocale(LC_NUMERIC, "C");
            if (!dir.empty()) {
                unsetenv("LOCPATH");
                std::filesystem::remove_all(dir);
            }
        }
    } cleanup{built};
    if (!have) GTEST_SKIP() << "no locale with a decimal comma";
    // All three conversions run before the checks, under the same locale. The column's type
    // decides: text from a float column gets the decimal comma, while a varchar that happens to
    // look like a number is the application's text and keeps its point.
    Out text = Conv(kFloat8, "3.5", SQL_C_CHAR, 8);
    Out number = Conv(kFloat8, "3.5", SQL_C_DOUBLE, 8);
    Out varchar = Conv(kVarchar, "3.5", SQL_C_CHAR, 8);
    EXPECT_EQ(text.buf.substr(0, 4), std::string("3,5\0", 4));
    // Parsing is not disturbed by the locale.
    EXPECT_EQ(number.buf, BytesOf<double>(3.5));
    EXPECT_EQ(varchar.buf.substr(0, 4), std::string("3.5\0", 4));
}

// The text a number reader of the library takes (the call interface's
// numbers) keeps the server's '.' under a process locale whose decimal point
// is a comma, whole or in its short form; the application's own text still
// gets the locale's point.
TEST_F(ConvFixture, NumberReadersTextKeepsItsPointUnderACommaLocale) {
    ombrix::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.why();
    struct Case {
        const char *name;
        uint32_t type;
        const char *value;
        SQLLEN bufsize;
        // Handed over as the last argument of the conversion. When true the text is meant for a
        // number reader; when false it is text for the application.
        bool number_text;
        std::string text;  // delivered, terminator included
    } cases[] = {
        {"numeric", kNumeric, "1234.5", 64, true, std::string("1234.5\0", 7)},
        {"double", kFloat8, "-0.25", 64, true, std::string("-0.25\0", 6)},
        {"numeric_in_short_form", kNumeric, "1234567.891", 8, true, std::string("1.234e6\0", 8)},
        {"numeric_as_the_application_text", kNumeric, "1234.5", 64, false, std::string("1234,5\0", 7)},
    };
    // In the third case "1234567.891" needs 12 bytes with its terminator but has 8. The short form
    // "1.234e6" has 7 characters and fills the buffer exactly, and its point stays a point under
    // the comma locale.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf(static_cast<size_t>(c.bufsize), '#');
        std::string v = c.value;
        SQLLEN ind = -99;
        const int code = copy_and_convert_field(stmt, CreateOid(4, c.type), static_cast<int>(v.size()), 0, v.data(),
                                                0, SQL_C_CHAR, buf.data(), c.bufsize, &ind, 0, c.number_text);
        EXPECT_EQ(code, FCONV_OK);
        EXPECT_EQ(buf.substr(0, c.text.size()), c.text);
    }
}

// ---------------------------------------------------------------------------
// Get-data pieces and their per-column state.

class GetData : public ConvFixture {
protected:
    // The base SetUp leaves current_col at -1, so the column is selected after it; the calls then
    // keep their progress in that column's entry of the statement.
    void SetUp() override {
        ConvFixture::SetUp();
        stmt->current_col = 0;
    }
    // The complete value is passed on each call, however much of it was delivered before. The
    // statement's state, and not this argument, decides where the next piece starts.
    Out Next(uint32_t type, const std::string &value, int16_t ctype, SQLLEN bufsize, bool null = false) {
        return Conv(type, value, ctype, bufsize, 0, 1, null);
    }
};

// The indicator gives what was left before the piece was taken: 10, then 6, then 2. Pieces that do
// not finish the value use all 4 bytes for text and carry no terminator; the last one, "ij", has
// room for it. After the end the answer stays FCONV_NO_MORE_DATA however often it is asked.
TEST_F(GetData, LongTextInPieces) {
    const std::string v = "abcdefghij";
    Out o = Next(kVarchar, v, SQL_C_CHAR, 4);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 10);
    EXPECT_EQ(o.buf, "abcd");
    o = Next(kVarchar, v, SQL_C_CHAR, 4);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 6);
    EXPECT_EQ(o.buf, "efgh");
    o = Next(kVarchar, v, SQL_C_CHAR, 4);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, 2);
    EXPECT_EQ(o.buf.substr(0, 3), std::string("ij\0", 3));
    EXPECT_EQ(Next(kVarchar, v, SQL_C_CHAR, 4).code, FCONV_NO_MORE_DATA);
    EXPECT_EQ(Next(kVarchar, v, SQL_C_CHAR, 4).code, FCONV_NO_MORE_DATA);
    // A length query after the end starts the value over.
    o = Next(kVarchar, v, SQL_C_CHAR, 0);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 10);
}

// The second piece takes the last four bytes, yet it reports FCONV_TRUNCATED, since no room is
// left for a terminator. The indicator of 4 equals the buffer size, and the end shows only in the
// next call, which must not deliver an empty piece.
TEST_F(GetData, PieceThatFillsTheBufferExactlyEndsTheValue) {
    const std::string v = "abcdefgh";
    Out o = Next(kVarchar, v, SQL_C_CHAR, 4);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 8);
    o = Next(kVarchar, v, SQL_C_CHAR, 4);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 4);
    EXPECT_EQ(o.buf, "efgh");
    EXPECT_EQ(Next(kVarchar, v, SQL_C_CHAR, 4).code, FCONV_NO_MORE_DATA);
}

// A call with size 0 reports what is left without moving on: 10 before the first piece and 6 after
// it. The piece that follows each query starts exactly where the previous piece stopped.
TEST_F(GetData, LengthQueryConsumesNothing) {
    const std::string v = "abcdefghij";
    Out o = Next(kVarchar, v, SQL_C_CHAR, 0);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 10);
    o = Next(kVarchar, v, SQL_C_CHAR, 4);
    EXPECT_EQ(o.buf, "abcd");
    o = Next(kVarchar, v, SQL_C_CHAR, 0);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 6);
    o = Next(kVarchar, v, SQL_C_CHAR, 16);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.buf.substr(0, 7), std::string("efghij\0", 7));
}

// Five bytes hold two whole UTF-16 units, and the odd byte stays untouched. The indicator counts
// the bytes of wide text still to come, 10, 6 and 2, and not characters. In the last piece the
// unit left over is used for the terminator.
TEST_F(GetData, WidePiecesKeepWholeUnitsInAnOddBuffer) {
    const std::string v = "abcde";
    const std::pair<std::string, SQLLEN> expect[] = {
        {Bytes({'a', 0, 'b', 0, kFill}), 10},
        {Bytes({'c', 0, 'd', 0, kFill}), 6},
        {Bytes({'e', 0, 0, 0, kFill}), 2},
    };
    for (size_t k = 0; k < 3; ++k) {
        Out o = Next(kVarchar, v, SQL_C_WCHAR, 5);
        EXPECT_EQ(o.code, k < 2 ? FCONV_TRUNCATED : FCONV_OK) << k;
        EXPECT_EQ(o.ind, expect[k].second) << k;
        EXPECT_EQ(o.buf, expect[k].first) << k;
    }
    EXPECT_EQ(Next(kVarchar, v, SQL_C_WCHAR, 5).code, FCONV_NO_MORE_DATA);
}

// In get-data the first piece uses all 11 bytes, the blank included, so that the next one can go
// on with "13:45:30". The same cut outside get-data, in the table above, gives "2023-12-25" and a
// terminator, as no further call will fetch the rest.
TEST_F(GetData, CutDateTextContinues) {
    const std::string v = "2023-12-25 13:45:30";
    Out o = Next(kTimestamp, v, SQL_C_CHAR, 11);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 19);
    EXPECT_EQ(o.buf, "2023-12-25 ");
    o = Next(kTimestamp, v, SQL_C_CHAR, 11);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, 8);
    EXPECT_EQ(o.buf.substr(0, 9), std::string("13:45:30\0", 9));
    EXPECT_EQ(Next(kTimestamp, v, SQL_C_CHAR, 11).code, FCONV_NO_MORE_DATA);
}

// Progress and indicator count decoded bytes and not the characters of the hexadecimal text:
// "\x0102ff" has 8 characters but 3 bytes. The second piece must therefore go on inside the
// decoded value.
TEST_F(GetData, ByteaInPieces) {
    Out o = Next(kBytea, "\\x0102ff", SQL_C_BINARY, 2);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 3);
    EXPECT_EQ(o.buf, Bytes({1, 2}));
    o = Next(kBytea, "\\x0102ff", SQL_C_BINARY, 2);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, 1);
    EXPECT_EQ(o.buf, Bytes({0xFF, kFill}));
    EXPECT_EQ(Next(kBytea, "\\x0102ff", SQL_C_BINARY, 2).code, FCONV_NO_MORE_DATA);
}

// Here the field is already binary, so no decoding stands between value and buffer; the sequence
// of codes and lengths has to be the same as for the text form.
TEST_F(GetData, BinaryByteaInPieces) {
    const std::string v = Bytes({1, 2, 3, 4, 5});
    Out o = Conv(kBytea, v, SQL_C_BINARY, 3, 1, 1);
    EXPECT_EQ(o.code, FCONV_TRUNCATED);
    EXPECT_EQ(o.ind, 5);
    EXPECT_EQ(o.buf, Bytes({1, 2, 3}));
    o = Conv(kBytea, v, SQL_C_BINARY, 3, 1, 1);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, 2);
    EXPECT_EQ(o.buf, Bytes({4, 5, kFill}));
    EXPECT_EQ(Conv(kBytea, v, SQL_C_BINARY, 3, 1, 1).code, FCONV_NO_MORE_DATA);
}

TEST_F(GetData, NullOnceThenNoMoreData) {
    Out o = Next(kVarchar, "", SQL_C_CHAR, 4, true);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.ind, SQL_NULL_DATA);
    EXPECT_EQ(Next(kVarchar, "", SQL_C_CHAR, 4, true).code, FCONV_NO_MORE_DATA);
    // Marks the column as unread, as a new row does, so that the null is delivered again. This
    // time there is no indicator to put it in, and that is an error of its own and not an empty
    // value.
    stmt->gdata_info.gdata[0].data_left = DATA_LEFT_UNREAD;
    std::string buf(4, kFill);
    EXPECT_EQ(copy_and_convert_field(stmt, CreateOid(4, kVarchar), 0, 0, nullptr, 0, SQL_C_CHAR, buf.data(),
                                     4, nullptr, 1),
              FCONV_NULL_NO_INDICATOR);
}

// A number is delivered whole or not at all, so a repeated call must not hand out the same value
// again.
TEST_F(GetData, OneStepValuesEndAfterTheirValue) {
    Out o = Next(kInt4, "5", SQL_C_LONG, 4);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(Next(kInt4, "5", SQL_C_LONG, 4).code, FCONV_NO_MORE_DATA);
    // A new row starts every column over.
    stmt->gdata_info.gdata[0].data_left = DATA_LEFT_UNREAD;
    EXPECT_EQ(Next(kInt4, "6", SQL_C_LONG, 4).code, FCONV_OK);
}

// FCONV_FRACTION_TRUNCATED is a remark about a delivered value and not a promise of more pieces.
// The column has to end here as after FCONV_OK, because the cut .5 cannot be fetched.
TEST_F(GetData, CutFractionEndsTheValueLikeAWholeOne) {
    Out o = Next(kNumeric, "2.5", SQL_C_LONG, 4);
    EXPECT_EQ(o.code, FCONV_FRACTION_TRUNCATED);
    EXPECT_EQ(o.buf, BytesOf<int32_t>(2));
    EXPECT_EQ(Next(kNumeric, "2.5", SQL_C_LONG, 4).code, FCONV_NO_MORE_DATA);
}

TEST_F(GetData, ArdTypeTakesTheBindingsType) {
    // Column 1 is the one that current_col 0 stands for. The binding has no buffer and serves here
    // only for its C type, which SQL_ARD_TYPE tells the conversion to look up.
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
    Out o = Next(kInt4, "9", SQL_ARD_TYPE, 4);
    EXPECT_EQ(o.code, FCONV_OK);
    EXPECT_EQ(o.buf, BytesOf<int32_t>(9));
}

// ---------------------------------------------------------------------------
// Captures, bound columns and the supporting routines.

TEST_F(ConvFixture, CaptureGivesAWholeNewCopy) {
    // Has to start as null, because a capture frees whatever the slot holds before it stores the
    // new copy.
    void *slot = nullptr;
    SQLLEN ind = 0;
    std::string v = "a long text value";
    // For a capture the buffer argument is the address of a pointer, and the size argument is a
    // special value instead of a byte count. The conversion allocates as much as the whole value
    // needs, so nothing is cut.
    ASSERT_EQ(copy_and_convert_field(stmt, CreateOid(4, kText), static_cast<int>(v.size()), 0, v.data(), 0,
                                     SQL_C_CHAR, &slot, CAPTURE_WHOLE_TEXT, &ind, 0),
              FCONV_OK);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(static_cast<char *>(slot), v.c_str());
    EXPECT_EQ(ind, static_cast<SQLLEN>(v.size()));
    // A second capture replaces (and frees) what the slot held.
    std::string w = Bytes({0, 1, 2});
    ASSERT_EQ(copy_and_convert_field(stmt, CreateOid(4, kBytea), 3, 1, w.data(), 0, SQL_C_BINARY, &slot,
                                     CAPTURE_WHOLE_BINARY, &ind, 0),
              FCONV_OK);
    // The bytes begin with a zero, so the length must come from the indicator and not from a
    // string function.
    EXPECT_EQ(std::string(static_cast<char *>(slot), 3), w);
    EXPECT_EQ(ind, 3);
    // The copy belongs to the caller once the last capture is done.
    free(slot);
}

// Large-object id columns (here the connection's looked-up BLOB type and
// the catalogue's CLOB row) give their id to the id C types without a server
// call; their content needs the server, which this connection lacks: the
// reason is recorded on the statement.
TEST_F(ConvFixture, LargeObjectColumnsGiveTheirIdOrFailWithAReason) {
    // A BLOB is recognised by the type recorded on the connection, so the rows for type 90 depend
    // on this line.
    conn->blobj_type = CreateOid(4, 90);
    struct Case {
        const char *name;
        uint32_t type;
        int16_t ctype;
        int code;
        SQLLEN ind;
        std::string buf;
        int32_t error;  // 0: none recorded
    };
    const std::vector<Case> cases = {
        {"blob id as ulong", 90, SQL_C_ULONG, FCONV_OK, 4, BytesOf<uint32_t>(1234) + std::string(4, kFill), 0},
        {"clob id as ubigint", 11658, SQL_C_UBIGINT, FCONV_OK, 8, BytesOf<uint64_t>(1234), 0},
        {"blob content", 90, SQL_C_BINARY, FCONV_GENERAL_ERROR, -99, std::string(8, kFill), 65001},
        {"clob content", 11658, SQL_C_CHAR, FCONV_GENERAL_ERROR, -99, std::string(8, kFill), 65001},
        {"blob as wide text", 90, SQL_C_WCHAR, FCONV_GENERAL_ERROR, -99, std::string(8, kFill), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Errors pile up on the statement. Clearing them lets each row check its own count and
        // read its error at index 0.
        STMT_clear_error(stmt);
        const Out o = Conv(c.type, "1234", c.ctype, 8);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.ind, c.ind);
        EXPECT_EQ(o.buf, c.buf);
        EXPECT_EQ(stmt->err_count, c.error != 0 ? 1 : 0);
        if (c.error != 0) {
            EXPECT_EQ(stmt->__error_number[0], c.error);
        }
        // A content read that could not reach the server must not leave the connection marked as
        // being in a transaction; the id rows never needed one.
        EXPECT_FALSE(CC_is_in_trans(conn));
    }
}

TEST_F(ConvFixture, BoundColumnsFollowTheRowAndOffset) {
    int32_t col_values[3] = {-1, -1, -1};
    SQLLEN inds[3] = {0, 0, 0};
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_LONG, col_values, 4, inds), SQL_SUCCESS);
    std::string v = "41";
    // The bound arrays are addressed by row: with bind_row at 2 the value goes to col_values[2]
    // and its length to inds[2], while element 0 keeps its -1.
    stmt->bind_row = 2;
    ASSERT_EQ(copy_and_convert_field_bindinfo(stmt, CreateOid(4, kInt4), 2, 0, v.data(), 0), FCONV_OK);
    EXPECT_EQ(col_values[2], 41);
    EXPECT_EQ(inds[2], 4);
    EXPECT_EQ(col_values[0], -1);

    // A plan made once serves every row; the offset moves buffer and indicator.
    FCONV_PLAN plan;
    fconv_plan(stmt, CreateOid(4, kInt4), 0, SQL_C_LONG, &plan);
    // The offset is in bytes and moves both addresses by the same amount. With an SQLLEN of 8
    // bytes it skips two int32_t elements but one indicator, so row 0 lands in col_values[2] and
    // inds[1].
    int32_t offset = sizeof(SQLLEN);
    SC_get_ARDF(stmt)->row_offset_ptr = &offset;
    stmt->bind_row = 0;
    inds[1] = 0;
    std::string w = "42";
    ASSERT_EQ(copy_and_convert_field_bindinfo(stmt, CreateOid(4, kInt4), 2, 0, w.data(), 0, &plan), FCONV_OK);
    EXPECT_EQ(col_values[2], 42);
    EXPECT_EQ(inds[1], 4);
    // The descriptor holds the address of a local variable, so the pointer is taken back once it
    // has served.
    SC_get_ARDF(stmt)->row_offset_ptr = nullptr;
    // Column index 5 has no binding, which gives an error code and not a silent success.
    EXPECT_EQ(copy_and_convert_field_bindinfo(stmt, CreateOid(4, kInt4), 2, 0, w.data(), 5), FCONV_OTHER_ERROR);
}

// A bound column's text value of a common type takes its plan's direct
// route; it must give what the general conversion gives: code, indicator and
// every byte of the buffer, on the first row and on a later one.
TEST_F(ConvFixture, DirectRouteMatchesTheGeneralConversion) {
    std::vector<std::string> values = {
        "0", "-0", "007", "-9223372036854775808", "9223372036854775807", "9223372036854775808",
        "18446744073709551615", "18446744073709551616", "1234567890123456789", "12345678901234567890",
        "-", "", " 42", "42 ", "+42", "4.5", "-4.5e1", "1e400", "-1e400", "1e-400", "4.9e-324",
        "2.2250738585072011e-308", "3.4028235e38", "3.4028236e38", ".5", "5.", "1.e5", "nan", "-Infinity",
        "0x10", "1e", "12abc", "1234.50", "-0.0010", "label number 12", "2023-12-25", " 2023-12-25",
        "2024-02-29 24:00:00", "2023-12-31 24:00:00", "2023-12-25 13:45:30.123456",
        "2023-12-25 13:45:30.1234567", "2023-12-25 13:45:30.", "2023-12-25T13:45:30", "2023-02-29",
        "2023-00-10", "2023-12-25 13:60:00", "0044-03-15 BC", "2023-12-25 13:45:30+08", "Infinity", "invalid", "-infinity", "t", "f", "N", "yes", "off"};
    // A fixed seed, so that a value which once made the two routes differ turns up again on the
    // next run.
    std::mt19937_64 rng(11);
    char text[64];
    for (int i = 0; i < 1000; ++i) {
        // Random bits, taken as a double, spread over the whole range of exponents, where random
        // decimal numbers would crowd together. Patterns that are not finite are left out; their
        // words are in the fixed list.
        const uint64_t bits = rng();
        double d;
        memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
            // Seventeen digits identify a double exactly, so parsing must find that very value;
            // fifteen give shorter texts that fall between neighbouring doubles.
            snprintf(text, sizeof text, i % 2 ? "%.17g" : "%.15g", d);
            values.push_back(text);
        }
        snprintf(text, sizeof text, "%.*f", static_cast<int>(rng() % 8), static_cast<double>(rng() % 100000000) / 7.0);
        values.push_back(text);
        // The shift of 0 to 63 bits makes numbers of many different lengths, negative ones
        // included, instead of almost nothing but 19-digit ones.
        values.push_back(std::to_string(static_cast<int64_t>(rng()) >> (rng() % 64)));
        // The ranges run a little past what a calendar allows: month 0 and 13, day 0 and 32, hour
        // 25, second 60. So both routes also meet texts they have to refuse.
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%.*d", static_cast<int>(rng() % 3000),
                 static_cast<int>(rng() % 14), static_cast<int>(rng() % 33), static_cast<int>(rng() % 26),
                 static_cast<int>(rng() % 61), static_cast<int>(rng() % 61), static_cast<int>(rng() % 8),
                 static_cast<int>(rng() % 10000000));
        values.push_back(text);
        // The date part has a fixed width, so the first ten characters are a date without a time.
        values.push_back(std::string(text, 10));
    }
    // Several text targets are too small on purpose. A date needs 11 bytes with its terminator, so
    // the sizes 11 and 10 stand on either side of the point where it gets cut.
    const struct {
        uint32_t type;
        int16_t ctype;
        SQLLEN size;
    } targets[] = {
        {kInt8, SQL_C_SBIGINT, 8},   {kInt8, SQL_C_UBIGINT, 8},    {kInt4, SQL_C_SLONG, 4},
        {kInt2, SQL_C_SSHORT, 2},    {kInt4, SQL_C_STINYINT, 1},   {kInt4, SQL_C_BIT, 1},
        {kFloat8, SQL_C_DOUBLE, 8},  {kFloat4, SQL_C_FLOAT, 4},    {kNumeric, SQL_C_DOUBLE, 8},
        {kNumeric, SQL_C_CHAR, 6},   {kNumeric, SQL_C_CHAR, 32},   {kText, SQL_C_CHAR, 1},
        {kVarchar, SQL_C_CHAR, 12},  {kDate, SQL_C_TYPE_DATE, 6},  {kTimestamp, SQL_C_TYPE_TIMESTAMP, 16},
        {kTimestamp, SQL_C_TYPE_DATE, 6}, {kVarchar, SQL_C_TYPE_TIMESTAMP, 16},
        {kDate, SQL_C_CHAR, 11},     {kDate, SQL_C_CHAR, 10},      {kTimestamp, SQL_C_CHAR, 32},
        {kTimestamp, SQL_C_CHAR, 8}, {kTimestamp, SQL_C_WCHAR, 40}, {kBool, SQL_C_SLONG, 4},
        {kBool, SQL_C_BIT, 1},       {kBool, SQL_C_SBIGINT, 8},
    };
    SQLLEN inds[2];
    for (const auto &t : targets) {
        FCONV_PLAN plan;
        fconv_plan(stmt, CreateOid(4, t.type), 0, t.ctype, &plan);
        // If the plan fell back to the general route, the test would compare that route with
        // itself and pass without checking anything.
        ASSERT_NE(plan.route, FCONV_ROUTE_GENERAL) << "type " << t.type << " as C type " << t.ctype;
        // Copied from the finished plan and changed in the route alone, so that a difference in
        // the results can come from nothing else.
        FCONV_PLAN general = plan;
        general.route = FCONV_ROUTE_GENERAL;
        for (const std::string &v : values) {
            for (intptr_t row = 0; row < 2; ++row) {
                SCOPED_TRACE("'" + v + "' of type " + std::to_string(t.type) + " as C type " +
                             std::to_string(t.ctype) + " in row " + std::to_string(row));
                stmt->bind_row = row;
                Out o[2];
                for (int k = 0; k < 2; ++k) {
                    // The buffer has room for two rows. Comparing it whole shows a value written
                    // to the wrong row as well as one that runs over its own element.
                    o[k] = Out{0, -99, std::string(static_cast<size_t>(2 * t.size), kFill)};
                    inds[0] = inds[1] = -99;
                    // Each route gets a fresh copy, so nothing the first one does to the text can
                    // reach the second.
                    std::string copy = v;
                    o[k].code = copy_and_convert_field_planned(stmt, k ? &general : &plan,
                                                               static_cast<int>(copy.size()), copy.data(), 0,
                                                               o[k].buf.data(), t.size, inds, 0);
                    o[k].ind = inds[row];
                }
                EXPECT_EQ(o[0].code, o[1].code);
                EXPECT_EQ(o[0].ind, o[1].ind);
                EXPECT_EQ(o[0].buf, o[1].buf);
            }
        }
    }
    stmt->bind_row = 0;
}

// A number's text too long for its buffer in short form: leading digits
// cut, the power of ten of the first one, zeros at the end dropped.
TEST(ConvRoutines, ShortNumberText) {
    const struct {
        const char *name;
        std::string text;
        // Counts the terminator: "1.234e5" has 7 characters and is the most of 123456 that fits
        // into 8. The smallest form, "1e5", needs 4, so a room of 3 is refused.
        size_t room;
        const char *out;  // nullptr: not a decimal text, or no room
    } cases[] = {
        {"kept zeros dropped", "0.001" + std::string(400, '0'), 96, "1e-3"},
        {"zero at any scale", "0." + std::string(400, '0'), 96, "0"},
        {"negative zero", "-0.000", 96, "0"},
        {"blanks, sign and exponent", " \t+12345.6789e-2", 96, "1.23456789e2"},
        {"zeros before the integer digits", "000123.45", 96, "1.2345e2"},
        {"integer of 301 digits", "1" + std::string(300, '0'), 96, "1e300"},
        {"fewer digits in a smaller room", "123456", 8, "1.234e5"},
        {"one digit in the smallest room", "123456", 4, "1e5"},
        {"no room for a digit", "123456", 3, nullptr},
        {"exponent held far beyond any range", "1e99999999999999", 96, "1e99999999999"},
        {"trailing blank", "12 ", 96, nullptr},
        {"two points", "1.2.3", 96, nullptr},
        {"exponent without digits", "1e+", 96, nullptr},
        {"point alone", ".", 96, nullptr},
        {"blank after the sign", "- 1", 96, nullptr},
        {"empty", "", 96, nullptr},
        {"word", "NaN", 96, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.room, kFill);
        // Starts at an unlikely number, so a length that was not written cannot pass by chance.
        size_t n = 12345;
        const bool ok = fconv_short_number_text(c.text.data(), c.text.size(), out.data(), c.room, &n);
        if (!c.out) {
            EXPECT_FALSE(ok) << out;
            // A refusal must leave the buffer as it was, because the caller then goes on to treat
            // the text as ordinary text.
            EXPECT_EQ(out, std::string(c.room, kFill));
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::string(out.c_str()), c.out);
        EXPECT_EQ(n, strlen(c.out));
    }
    // The most digits, cut and not rounded, whatever their sign.
    for (const char *sign : {"", "-"}) {
        const std::string text = std::string(sign) + "0." + std::string(100, '6');
        // The declared size has to be enough for the longest short form: sign, point, the most
        // digits, exponent and terminator.
        char out[FCONV_SHORT_NUMBER_SIZE];
        size_t n = 0;
        ASSERT_TRUE(fconv_short_number_text(text.data(), text.size(), out, sizeof out, &n));
        EXPECT_EQ(std::string(out, n),
                  std::string(sign) + "6." + std::string(FCONV_SHORT_NUMBER_DIGITS - 1, '6') + "e-1");
    }
}

// A binding for a number's text takes a text too long for it in short form,
// on the direct route and the general one alike, and in get-data; a text of
// another shape is cut as any text is, and one that fits comes as it is.
TEST_F(ConvFixture, NumberTextLongerThanItsBufferComesShort) {
    // With "0." in front this is 302 characters, more than the 256-byte buffers below. In short
    // form the indicator is the length of the short text; the plain binding reports 302 and a cut.
    const std::string third = "0." + std::string(300, '3');
    const std::string third_short = "3." + std::string(FCONV_SHORT_NUMBER_DIGITS - 1, '3') + "e-1";
    const struct {
        const char *name;
        uint32_t type;
        std::string value;
        bool number_text;
        int code;
        SQLLEN ind;
        std::string start;  // the buffer's first bytes
    } cases[] = {
        {"long number", kNumeric, third, true, FCONV_OK, static_cast<SQLLEN>(third_short.size()),
         third_short + '\0'},
        {"long number text of a text column", kVarchar, third, true, FCONV_OK,
         static_cast<SQLLEN>(third_short.size()), third_short + '\0'},
        {"long number, plain binding", kNumeric, third, false, FCONV_TRUNCATED, 302, third.substr(0, 256)},
        {"long text of another shape", kVarchar, std::string(300, '1') + "x", true, FCONV_TRUNCATED, 301,
         std::string(256, '1')},
        {"number that fits", kNumeric, "-12.50", true, FCONV_OK, 6, std::string("-12.50\0", 7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FCONV_PLAN plan;
        fconv_plan(stmt, CreateOid(4, c.type), 0, SQL_C_CHAR, &plan);
        // Planning does not take this setting, so it is put on the finished plan, and before the
        // copy for the general route is made, so that both have it.
        plan.number_text = c.number_text;
        FCONV_PLAN general = plan;
        general.route = FCONV_ROUTE_GENERAL;
        for (const FCONV_PLAN *p : {&plan, &general}) {
            std::string buf(256, kFill);
            SQLLEN ind = -99;
            std::string copy = c.value;
            EXPECT_EQ(copy_and_convert_field_planned(stmt, p, static_cast<int>(copy.size()), copy.data(), 0,
                                                     buf.data(), static_cast<SQLLEN>(buf.size()), &ind, 0),
                      c.code);
            EXPECT_EQ(ind, c.ind);
            EXPECT_EQ(buf.substr(0, c.start.size()), c.start);
        }
        // Get-data: the short form is the whole value. Each case is a new row.
        stmt->current_col = 0;
        // The column state may not exist before the first get-data call, hence the check.
        // Resetting it keeps the end reached by one case from answering the first call of the
        // next.
        if (stmt->gdata_info.gdata) stmt->gdata_info.gdata[0].data_left = -1;
        for (int call = 0; call < 2; ++call) {
            std::string buf(256, kFill);
            SQLLEN ind = -99;
            std::string copy = c.value;
            const int code = copy_and_convert_field(stmt, CreateOid(4, c.type), static_cast<int>(copy.size()), 0,
                                                    copy.data(), 0, SQL_C_CHAR, buf.data(),
                                                    static_cast<SQLLEN>(buf.size()), &ind, 1, c.number_text);
            if (call == 0) {
                EXPECT_EQ(code, c.code);
                EXPECT_EQ(buf.substr(0, c.start.size()), c.start);
            } else if (c.code == FCONV_OK) {
                EXPECT_EQ(code, FCONV_NO_MORE_DATA);
            }
        }
        // Get-data state is switched off again before the next case makes its planned conversions.
        stmt->current_col = -1;
    }
}

// The currency sign and the commas are dropped, and the opening bracket becomes a minus. The size
// includes the terminator: four digits do not fit into 4 bytes and give 0, three digits do and
// give 1.
TEST(ConvRoutines, MoneyText) {
    char out[32];
    EXPECT_EQ(convert_money("($1,234.50)", out, sizeof out), 1);
    EXPECT_STREQ(out, "-1234.50");
    char small[4];
    EXPECT_EQ(convert_money("1234", small, sizeof small), 0);
    EXPECT_EQ(convert_money("123", small, sizeof small), 1);
    EXPECT_STREQ(small, "123");
}

TEST(ConvRoutines, LinefeedsStayInsideTheBuffer) {
    int changed = 0;
    // Without a buffer the routine only measures: the four characters with two added carriage
    // returns make 6. A caller can use this length to allocate before the real call.
    EXPECT_EQ(convert_linefeeds("a\nb\n", nullptr, 0, 1, &changed), 6u);
    EXPECT_EQ(changed, 1);
    char out[4];
    // In 4 bytes the text stops at "a\r\n" and its terminator. The result is the number of bytes
    // written, 3, and not the 6 that the full text needs.
    EXPECT_EQ(convert_linefeeds("a\nb\n", out, sizeof out, 1, &changed), 3u);
    EXPECT_STREQ(out, "a\r\n");
    // Cleared because the earlier calls set it; text whose line ends are already complete must
    // leave it at 0.
    changed = 0;
    EXPECT_EQ(convert_linefeeds("a\r\nb", nullptr, 0, 1, &changed), 4u);
    EXPECT_EQ(changed, 0);
}

TEST(ConvRoutines, EscapedBytes) {
    unsigned char out[8];
    // A doubled backslash gives one, \377 gives the byte 0xFF and x stands for itself. The 9 is no
    // octal digit, so the backslash before it is kept as an ordinary byte, which makes 5 bytes in
    // all.
    EXPECT_EQ(convert_from_binary(reinterpret_cast<const unsigned char *>("\\\\\\377x\\9"), out, sizeof out), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 5), Bytes({'\\', 0xFF, 'x', '\\', '9'}));
    char hex[8];
    size_t full = 0;
    EXPECT_EQ(convert_binary_to_char("", hex, sizeof hex, &full), 0u);
    EXPECT_STREQ(hex, "");
    EXPECT_EQ(convert_binary_to_char("ab", hex, sizeof hex, &full), 4u);
    EXPECT_STREQ(hex, "6162");
}

}  // namespace
