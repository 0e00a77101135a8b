// Parameter values written by the statement builder: literals in a text
// build, values and format codes in a bind build, numbered markers, the
// decimal text of numeric structures, and the safety of every literal
// against hostile values.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "connection/socket.h"
#include "convert/builder.h"
#include "convert/o_wchar.h"
#include "convert/otypes.h"
#include "convert/params.h"
#include "convert/sqltypes.h"
#include "interface/oxal_int.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "build_fixture.h"
#include "comma_locale.h"
#include "statement/statement.h"

namespace {

// How the connection reads backslashes inside literals.
enum class Strings { On, Off, Old40, New61 };

// Copies the object representation of v into a string, so a Param owns its buffer and the source
// variable may go out of scope. An array is taken by reference and keeps its full size: three
// SQLWCHAR units give six bytes. For a pointer only the address is copied, so the object it points
// to must still outlive the build.
template <typename T>
std::string Bytes(const T &v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Gives the low width bytes of v, most significant first, the order in which the bind package
// holds binary values. Be(42, 4) is 00 00 00 2A. Bits above the width are dropped, so the caller
// picks a width that holds the value.
std::string Be(uint64_t v, int width) {
    std::string s(width, '\0');
    // Filling from the last byte back lets each step take the lowest eight bits: for 0x0102 and
    // width 2, s[1] becomes 02 and then s[0] becomes 01.
    for (int k = width - 1; k >= 0; k--) {
        s[k] = (char)(v & 0xFF);
        v >>= 8;
    }
    return s;
}

// One bound parameter; the buffer lives in the case.
struct Param {
    SQLSMALLINT ctype;
    SQLSMALLINT sqltype;
    // BindAll binds the address of this data, not a copy, so the string must not be changed, moved
    // or destroyed between binding and the end of the walk.
    std::string bytes;
    // Bound by address as the length/indicator: a byte count, SQL_NTS, SQL_NULL_DATA,
    // SQL_DATA_AT_EXEC, or -5 for SQL_DEFAULT_PARAM. Cases with a fixed-size C type leave it 0,
    // because the type already gives the length.
    SQLLEN ind;
    uint64_t ob = 0;  // the server type the IPD states, 0: what binding chose
    // Column size passed to the bind call. Left at 0, BindAll passes 10 for SQL_NUMERIC and
    // SQL_DECIMAL and 0 for the other types.
    SQLULEN coldef = 0;
    SQLSMALLINT scale = 0;
    SQLSMALLINT io = 1;  // parameter type (4: output only)
};

// SQL_NTS makes the value end at its first NUL. std::string keeps a terminator behind its data, so
// the buffer is always ended; a value that holds a NUL of its own needs a Param with an explicit
// length instead.
Param Char(const std::string &s, SQLSMALLINT sqltype = SQL_VARCHAR) {
    return Param{SQL_C_CHAR, sqltype, s, SQL_NTS};
}

class ParamsFixture : public BuildFixture {
protected:
    // Each test starts with GBK, where the second byte of a character can be 0x5C, the backslash
    // code, with CR LF conversion on, and with a server that reported standard strings. Tests that
    // need other settings change them after this has run.
    void SetUp() override {
        OpenBuild("GBK", OB_GBK);
        conn->connInfo.lf_conversion = 1;
        SetStrings(Strings::On);
    }

    // Sets up the two ways a connection can know how backslashes are read. On and Off are reported
    // by the server. Old40 and New61 leave the setting unreported and give only a version, 4.0 or
    // 6.1, from which the builder has to conclude; the text cases expect doubled backslashes for
    // the first and single ones for the second.
    void SetStrings(Strings s) {
        conn->std_strings_reported = s == Strings::On || s == Strings::Off;
        // This is 0 for New61 as well, although that server keeps backslashes as they are. The
        // value counts only together with std_strings_reported, which is 0 there.
        conn->std_strings = s == Strings::On;
        conn->ob_version_major = s == Strings::Old40 ? 4 : 6;
        conn->ob_version_minor = s == Strings::Old40 ? 0 : 1;
        conn->ob_version_patchno = 0;
        // The catalogue is chosen again on each call, after the version fields are in place, so
        // that a test switching servers halfway does not keep the types of the former one.
        obtype_choose_catalogue(conn);
        // The large-object types of the two server generations.
        conn->blobj_type = CreateOid(4, s == Strings::Old40 ? 90 : 11659);
        conn->clobj_type = CreateOid(4, s == Strings::Old40 ? 91 : 11658);
    }

    // Binds params (their buffers must outlive the build).
    void BindAll(std::vector<Param> &params) {
        // The vector must keep its size from here until the walk is over, since growing it would
        // move the buffers and indicators whose addresses are bound. An ASSERT that fails in this
        // method leaves only the method; the calling test goes on.
        for (size_t k = 0; k < params.size(); k++) {
            Param &p = params[k];
            // ODBC counts parameters from 1, the descriptor arrays from 0, hence k + 1 here and k
            // below. The buffer length is the string's size without its terminator.
            ASSERT_EQ(MY_BindParameter(stmt, (SQLUSMALLINT)(k + 1), p.io, p.ctype, p.sqltype,
                                       p.coldef != 0 ? p.coldef : (p.sqltype == SQL_NUMERIC || p.sqltype == SQL_DECIMAL ? 10 : 0), p.scale,
                                       p.bytes.data(), (SQLLEN)p.bytes.size(), &p.ind),
                      SQL_SUCCESS)
                << "parameter " << k + 1;
            // Must come after the bind call, because binding chooses a server type itself and
            // would replace this one. It stands for the type the server described, which decides
            // between binary and text form in a bind build.
            if (p.ob != 0) SC_get_IPDF(stmt)->parameters[k].OBType = CreateOid(4, p.ob);
        }
    }

    // Gives the statement a bind package as the execute path makes it: one
    // zeroed format per IPD record.
    void UseBindPackage() {
        // Call this after BindAll and before Begin: the size of the format array comes from the
        // bound parameters, and Begin sets up no output text once a package is present. The
        // pointer on the statement is overwritten without a look at an earlier package, so one
        // call per statement.
        auto *pkg = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
        const int16_t n = SC_get_IPDF(stmt)->count;
        // Two bytes per parameter, zeroed, which is format 0, text. Without any parameter two
        // bytes are still allocated, so the pointer never comes from a zero-sized request.
        pkg->param_format = static_cast<char *>(calloc(n > 0 ? 2 * (size_t)n : 2, 1));
        pkg->param_value = static_cast<char *>(calloc(BIND_PACKAGE_VALUE_INIT, 1));
        pkg->param_value_allocated = BIND_PACKAGE_VALUE_INIT;
        stmt->bind_package = pkg;
    }

    // Binds, prepares the build and walks the text in one go, returning the walk's result: 0 for
    // success, -1 for a refused value. Bind builds cannot use it, as their package has to be
    // installed between BindAll and Begin.
    int Build(const std::string &text, std::vector<Param> &params) {
        BindAll(params);
        Begin(text);
        return Walk();
    }

    // The package's values in order (nullopt: NULL); a malformed package
    // fails the test.
    std::vector<std::optional<std::string>> Values() const {
        // The buffer is a run of entries, each a four-byte big-endian length followed by that many
        // bytes. 00 00 00 04 00 00 00 2A is one value, the integer 42. Length -1 stands for NULL
        // and has no bytes after it, which keeps it apart from an empty value with length 0.
        std::vector<std::optional<std::string>> out;
        const BindPackage *pkg = stmt->bind_package;
        int32_t p = 0;
        while (p < pkg->param_value_len) {
            EXPECT_LE(p + 4, pkg->param_value_len);
            // EXPECT records a failure but lets the loop go on, so the same condition is tested
            // again to stop before reading past the used part of the buffer.
            if (p + 4 > pkg->param_value_len) break;
            const std::string lenb(pkg->param_value + p, 4);
            // Each byte goes through unsigned char first; where char is signed, a byte such as
            // 0xFF would otherwise spread its sign over the higher bytes. FF FF FF FF comes out as
            // -1, the NULL mark.
            int32_t len = (int32_t)(((uint32_t)(unsigned char)lenb[0] << 24) | ((uint32_t)(unsigned char)lenb[1] << 16) |
                                    ((uint32_t)(unsigned char)lenb[2] << 8) | (unsigned char)lenb[3]);
            p += 4;
            if (len == -1) {
                out.emplace_back(std::nullopt);
                continue;
            }
            EXPECT_GE(len, 0);
            EXPECT_LE(p + len, pkg->param_value_len);
            // Any negative length other than -1 was already recorded as a failure above; leaving
            // here keeps it from being cast to a huge size.
            if (len < 0 || p + len > pkg->param_value_len) break;
            out.emplace_back(std::string(pkg->param_value + p, (size_t)len));
            p += len;
        }
        return out;
    }

    // Reads the two-byte big-endian format code of parameter i, counted from 0. The cases expect 1
    // for values in binary form and 0 for values sent as text.
    int Format(int i) const {
        const char *f = stmt->bind_package->param_format + 2 * i;
        return ((unsigned char)f[0] << 8) | (unsigned char)f[1];
    }

    // The newest error is the last entry, at err_count - 1; without errors the result is 0. These
    // are errors recorded on the statement, which some refusals use, while the builder's own
    // errors are in qb.errornumber and qb.errormsg.
    int32_t LastStmtError() const { return stmt->err_count > 0 ? stmt->__error_number[stmt->err_count - 1] : 0; }
    std::string LastStmtState() const { return stmt->err_count > 0 ? stmt->sqlstate[stmt->err_count - 1] : ""; }
};

// ---------------------------------------------------------------------------
// Text builds.

struct TextCase {
    const char *name;
    const char *sql;
    std::vector<Param> params;
    // The expected text is compared whole, blanks included. That matters where the builder adds
    // one, as in "select 1- -5", where writing the two minus signs together would start a comment.
    const char *out;        // nullptr: the build fails
    int32_t error = 0;      // the build's error number when it fails
    // Compared only when the build is expected to fail, so cases with an expected text leave it
    // null.
    const char *message = nullptr;
    Strings strings = Strings::On;
    bool lf_conv = true;
};

// The fraction is in nanoseconds: 500000000 is written as ".5". A negative year is a year BC by
// its plain number, so -44 is expected as "0044-... BC" without an offset of one.
TIMESTAMP_STRUCT Ts(int y, int mo, int d, int h, int mi, int s, uint32_t fr) {
    TIMESTAMP_STRUCT t{};
    t.year = (int16_t)y;
    t.month = (uint16_t)mo;
    t.day = (uint16_t)d;
    t.hour = (uint16_t)h;
    t.minute = (uint16_t)mi;
    t.second = (uint16_t)s;
    t.fraction = fr;
    return t;
}

// Builds the structure from the unscaled integer: value 12345 with scale 2 means 123.45. Sign 1 is
// positive and 0 negative. Nothing is checked here, so that the refusal cases can state a scale or
// precision that does not fit the value.
SQL_NUMERIC_STRUCT Numeric(uint8_t precision, int8_t scale, uint8_t sign, unsigned __int128 value) {
    SQL_NUMERIC_STRUCT ns{};
    ns.precision = precision;
    ns.scale = scale;
    ns.sign = sign;
    // The value bytes run from least to most significant: 12345 is 0x3039, giving val[0] = 0x39
    // and val[1] = 0x30, with zeros in the remaining bytes.
    for (int k = 0; k < SQL_MAX_NUMERIC_LEN; k++) {
        ns.val[k] = (uint8_t)(value & 0xFF);
        value >>= 8;
    }
    return ns;
}

const int32_t kSlong42 = 42;
const int32_t kSlongMinus5 = -5;

// Every structure and number below is copied into its case through Bytes, so the locals may end
// with this function. The list is built at run time because the cases hold strings and vectors.
std::vector<TextCase> TextCases() {
    DATE_STRUCT date{2020, 5, 6};
    SQL_INTERVAL_STRUCT ym{};
    ym.interval_type = 7;
    // Here 1 means negative, the reverse of the sign in a numeric structure. The expected text is
    // therefore '-1-2' for one year and two months.
    ym.interval_sign = 1;
    ym.intval.year_month = {1, 2};
    SQL_INTERVAL_STRUCT ds{};
    ds.interval_type = 10;
    // Day, hour, minute, second, fraction. The fraction 7 is seven nanoseconds and needs all nine
    // places: 6.000000007. Writing the number as it stands after the point would give 6.7.
    ds.intval.day_second = {3, 4, 5, 6, 7};
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // The sum is not the double nearest to 0.3. It takes 17 significant digits,
    // 0.30000000000000004, to read back the same, so a text cut to 15 digits would turn it into
    // 0.3.
    const double tenths = 0.1 + 0.2;
    // Doubles of this size are 16 apart, so the stored value is 123456789012345680. The expected
    // text is that number written out, without an exponent.
    const double big_double = 123456789012345678.0;
    // The nearest float is about 1.00000012. Its shortest text that reads back as the same float
    // is 1.0000001; formatting it as a double would bring out more digits that the float does not
    // carry.
    const float float_near_one = 1.0000001f;
    SQL_INTERVAL_STRUCT half{};
    half.interval_type = 10;
    half.intval.day_second = {0, 0, 0, 1, 500000000};
    SQL_INTERVAL_STRUCT micro{};
    micro.interval_type = 10;
    micro.interval_sign = 1;
    // 5000 nanoseconds are 0.000005 seconds. The case checks that leading zeros of the fraction
    // stay and trailing ones go, and that the sign is written even though the day part is 0.
    micro.intval.day_second = {0, 0, 0, 1, 5000};
    SQL_INTERVAL_STRUCT whole{};
    whole.interval_type = 10;
    // With a fraction of 0 the seconds are written without a point, giving '2 0:0:1'.
    whole.intval.day_second = {2, 0, 0, 1, 0};
    SQL_INTERVAL_STRUCT beyond{};
    beyond.interval_type = 10;
    // 1000000000 nanoseconds make a whole second, one more than nine digits can express, so the
    // build must refuse the value instead of writing a ten-digit fraction.
    beyond.intval.day_second = {0, 0, 0, 1, 1000000000};
    DATE_STRUCT bc_date{-44, 3, 15};
    return {
        {"one_value", "select ?", {Char("abc")}, "select 'abc'"},
        {"too_few_parameters", "select ?, ?", {Char("a")}, nullptr, 34,
         "The # of binded parameters < the # of parameter markers"},
        {"null_value", "select ?", {{SQL_C_CHAR, SQL_VARCHAR, "x", SQL_NULL_DATA}}, "select NULL"},
        {"default_value", "insert into t values (?)", {{SQL_C_CHAR, SQL_VARCHAR, "x", -5}},
         "insert into t values (DEFAULT)"},
        {"output_only", "select ?", {{SQL_C_CHAR, SQL_VARCHAR, "x", SQL_NTS, 0, 0, 0, 4}}, "select null"},
        {"quote_doubled", "select ?", {Char("it's")}, "select 'it''s'"},
        {"backslash_kept_std_on", "select ?", {Char("a\\b\\")}, "select 'a\\b\\'"},
        {"backslash_doubled_std_off", "select ?", {Char("a\\b\\")}, "select 'a\\\\b\\\\'", 0, nullptr, Strings::Off},
        {"backslash_doubled_old_server", "select ?", {Char("a\\")}, "select 'a\\\\'", 0, nullptr, Strings::Old40},
        {"backslash_kept_new_server", "select ?", {Char("a\\")}, "select 'a\\'", 0, nullptr, Strings::New61},
        {"crlf_becomes_lf", "select ?", {Char("a\r\nb\rc")}, "select 'a\nb\rc'"},
        {"crlf_kept_without_conversion", "select ?", {Char("a\r\nb")}, "select 'a\r\nb'", 0, nullptr, Strings::On,
         false},
        {"used_beyond_the_nul", "select ?", {{SQL_C_CHAR, SQL_VARCHAR, std::string("abc\0zzzzzz", 10), 10}},
         "select 'abc'"},
        {"used_cuts_the_value", "select ?", {{SQL_C_CHAR, SQL_VARCHAR, "abcdef", 2}}, "select 'ab'"},
        {"gbk_quote_trail_doubled", "select ?", {Char("\x81\x27")}, "select '\x81\x27\x27'", 0, nullptr, Strings::Off},
        {"gbk_backslash_trail_kept", "select ?", {Char("\x81\x5c")}, "select '\x81\x5c'", 0, nullptr, Strings::Off},
        {"literal_kept_apart_from_e", "select E?", {Char("\\'")}, "select E '\\'''"},
        {"negative_number_after_minus", "select 1-?", {{SQL_C_SLONG, SQL_INTEGER, Bytes(kSlongMinus5), 0}},
         "select 1- -5"},
        {"slong_integer", "select ?", {{SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0}}, "select 42"},
        {"char_integer", "select ?", {Char(" -1.5e3 ", SQL_INTEGER)}, "select  -1.5e3 "},
        {"empty_integer_is_zero", "select ?", {Char("", SQL_INTEGER)}, "select 0"},
        {"char_not_a_number", "select ?", {Char("abc", SQL_INTEGER)}, nullptr, 1,
         "Could not convert the ctype to SQL_INT type"},
        {"two_points", "select ?", {Char("1.2.3", SQL_SMALLINT)}, nullptr, 1,
         "Could not convert the ctype to SQL_SHORT type"},
        {"exponent_without_digits", "select ?", {Char("1e", SQL_BIGINT)}, nullptr, 1,
         "Could not convert the ctype to SQL_BIGINT type"},
        {"tinyint_message", "select ?", {Char("x", SQL_TINYINT)}, nullptr, 1,
         "Could not convert the ctype to SQL_TINYINT type"},
        {"real_message", "select ?", {Char("x", SQL_REAL)}, nullptr, 1, "Could not convert the ctype to SQL_REAL type"},
        // Floating values in the shortest text that reads back the same, the
        // values without digits as the server's words.
        {"double_shortest", "select ?", {{SQL_C_DOUBLE, SQL_DOUBLE, Bytes(tenths), 0}},
         "select 0.30000000000000004"},
        {"double_seventeen_digits", "select ?", {{SQL_C_DOUBLE, SQL_DOUBLE, Bytes(big_double), 0}},
         "select 123456789012345680"},
        {"float_shortest", "select ?", {{SQL_C_FLOAT, SQL_REAL, Bytes(float_near_one), 0}}, "select 1.0000001"},
        {"double_nan_quoted", "select ?", {{SQL_C_DOUBLE, SQL_DOUBLE, Bytes(nan), 0}}, "select 'NaN'"},
        {"double_infinity_quoted", "select 1-?", {{SQL_C_DOUBLE, SQL_FLOAT, Bytes(inf), 0}}, "select 1-'Infinity'"},
        {"float_minus_infinity_quoted", "select ?", {{SQL_C_FLOAT, SQL_REAL, Bytes(-(float)inf), 0}},
         "select '-Infinity'"},
        {"nan_is_no_integer", "select ?", {{SQL_C_DOUBLE, SQL_INTEGER, Bytes(nan), 0}}, nullptr, 1,
         "Could not convert the ctype to SQL_INT type"},
        {"double_as_varchar_shortest", "select ?", {{SQL_C_DOUBLE, SQL_VARCHAR, Bytes(tenths), 0}},
         "select '0.30000000000000004'"},
        {"numeric_struct", "select ?", {{SQL_C_NUMERIC, SQL_NUMERIC, Bytes(Numeric(5, 2, 1, 12345)), 0}},
         "select '123.45'"},
        {"numeric_char_quoted", "select ?", {Char("1'2", SQL_NUMERIC)}, "select '1''2'"},
        {"timestamp_1114", "select ?",
         {{SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Bytes(Ts(2020, 5, 6, 7, 8, 9, 0)), 0}},
         "select cast('2020-05-06 07:08:09' as timestamp)"},
        {"timestamp_with_zone", "select ?",
         {{SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Bytes(Ts(2020, 5, 6, 7, 8, 9, 500000000)), 0, 1184}},
         "select cast('2020-05-06 07:08:09.5' as timestamp with time zone)"},
        {"timestamp_from_text", "select ?", {Char("2020-05-06 07:08:09", SQL_TYPE_TIMESTAMP)},
         "select cast('2020-05-06 07:08:09' as timestamp)"},
        {"date_struct", "select ?", {{SQL_C_TYPE_DATE, SQL_TYPE_DATE, Bytes(date), 0}},
         "select cast('2020-05-06' as date)"},
        {"timestamp_as_varchar", "select ?",
         {{SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, Bytes(Ts(2020, 5, 6, 7, 8, 9, 5)), 0}},
         "select '2020-05-06 07:08:09'"},
        {"interval_year_to_month", "select ?",
         {{SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, Bytes(ym), 0}}, "select '-1-2'"},
        {"interval_day_to_second", "select ?",
         {{SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, Bytes(ds), 0}}, "select '3 4:5:6.000000007'"},
        // Interval fractions are nanoseconds, written as the digits of a second.
        {"interval_half_second", "select ?",
         {{SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, Bytes(half), 0}}, "select '0 0:0:1.5'"},
        {"interval_microseconds", "select ?",
         {{SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, Bytes(micro), 0}}, "select '-0 0:0:1.000005'"},
        {"interval_whole_seconds", "select ?",
         {{SQL_C_INTERVAL_DAY_TO_SECOND, SQL_VARCHAR, Bytes(whole), 0}}, "select '2 0:0:1'"},
        {"interval_fraction_beyond_a_second", "select ?",
         {{SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, Bytes(beyond), 0}}, nullptr, 1,
         "The fraction of an interval parameter is out of range"},
        // Dates before year 1 in the server's form.
        {"date_bc", "select ?", {{SQL_C_TYPE_DATE, SQL_TYPE_DATE, Bytes(bc_date), 0}},
         "select cast('0044-03-15 BC' as date)"},
        {"timestamp_bc", "select ?",
         {{SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Bytes(Ts(-44, 3, 15, 10, 0, 0, 500000000)), 0}},
         "select cast('0044-03-15 10:00:00.5 BC' as timestamp)"},
        {"timestamp_bc_as_varchar", "select ?",
         {{SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, Bytes(Ts(-44, 3, 15, 10, 0, 0, 500000000)), 0}},
         "select '0044-03-15 10:00:00 BC'"},
        {"interval_from_integer", "select ?", {{SQL_C_SLONG, SQL_INTERVAL_DAY, Bytes(kSlong42), 0}}, "select '42'"},
        {"varbinary_hex", "select ?", {{SQL_C_BINARY, SQL_VARBINARY, "\x01\x41", 2}}, "select X'0141'"},
        {"varbinary_octal_old_server", "select ?", {{SQL_C_BINARY, SQL_VARBINARY, "\x01\x41", 2}},
         "select '\\\\001A'", 0, nullptr, Strings::Old40},
        {"varbinary_char_hex", "select ?", {Char("00aBff", SQL_VARBINARY)}, "select X'00aBff'"},
        {"varbinary_char_not_hex", "select ?", {Char("0g", SQL_VARBINARY)}, nullptr, 1,
         "Could not convert the ctype to binary type"},
        {"varbinary_char_odd_length", "select ?", {Char("abc", SQL_VARBINARY)}, nullptr, 1,
         "Could not convert the ctype to binary type"},
        {"varbinary_char_old_server", "select ?", {Char("4142", SQL_VARBINARY)}, "select 'AB'", 0, nullptr,
         Strings::Old40},
        {"varbinary_not_bytea", "select ?", {{SQL_C_BINARY, SQL_VARBINARY, "\x01", 1, 25}}, nullptr, 1,
         "Could not convert binary other than BYTEA type"},
        {"longvarbinary_object_needs_a_session", "select ?", {{SQL_C_BINARY, SQL_LONGVARBINARY, "\x01", 1}}, nullptr,
         65001, "Could not begin (in-line) a transaction"},
        {"longvarbinary_not_blob", "select ?", {{SQL_C_BINARY, SQL_LONGVARBINARY, "\x01", 1, 17}}, nullptr, 1,
         "Could not convert binary other than BLOB type"},
        {"longvarchar_inline_text", "select ?", {Char("a'b", SQL_LONGVARCHAR)}, "select 'a''b'"},
        {"longvarchar_lo_type_old_server", "select ?", {{SQL_C_CHAR, SQL_LONGVARCHAR, "ab", SQL_NTS, 91}}, nullptr,
         65001, "Could not begin (in-line) a transaction", Strings::Old40},
        {"longvarchar_other_server_type", "select ?", {{SQL_C_CHAR, SQL_LONGVARCHAR, "ab", SQL_NTS, 23}}, nullptr, 1,
         "Could not convert to longvarchar from other than LO type"},
        {"longvarchar_bounded_by_column_size", "select ?", {{SQL_C_CHAR, SQL_LONGVARCHAR, "abcd", SQL_NTS, 0, 2}},
         "select 'ab'"},
        {"longvarchar_oid", "select ?", {{SQL_C_ULONG, SQL_LONGVARCHAR, Bytes(kSlong42), 0}},
         "select cast('42' as oid)"},
        {"bit_from_char_quoted", "select ?", {Char("1", SQL_BIT)}, "select '1'"},
        {"bit_from_bit", "select ?", {{SQL_C_BIT, SQL_BIT, "\x01", 0}}, "select '1'"},
        {"bit_from_slong_unquoted", "select ?", {{SQL_C_SLONG, SQL_BIT, Bytes(kSlong42), 0}}, "select 42"},
        {"decimal_from_slong", "select ?", {{SQL_C_SLONG, SQL_DECIMAL, Bytes(kSlong42), 0}}, "select 42"},
        {"decimal_nan_quoted", "select ?", {{SQL_C_DOUBLE, SQL_DECIMAL, Bytes(nan), 0}}, "select 'NaN'"},
        {"locator_in_text_build_without_locator", "select ?",
         {{SQL_C_CLOBLOCATER_PTR, SQL_VARCHAR, std::string(8, '\0'), 0}}, nullptr, 1,
         "A large-object locator parameter has no locator"},
    };
}

// Cases print as their names, so the test names stay readable and stable.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class TextBuild : public ParamsFixture, public ::testing::WithParamInterface<TextCase> {};

// Covers both outcomes with one body: a case with an expected text must build to exactly that
// text, and a case without one must fail with the stated number and message.
TEST_P(TextBuild, WritesTheLiteral) {
    // A copy, not a reference: Build takes the parameters as non-const because their buffers and
    // indicators are bound by address. The copy lives until the test ends and so outlives the
    // walk.
    TextCase c = GetParam();
    SetStrings(c.strings);
    conn->connInfo.lf_conversion = c.lf_conv ? 1 : 0;
    const int rc = Build(c.sql, c.params);
    if (c.out != nullptr) {
        ASSERT_EQ(rc, 0) << (qb.errormsg ? qb.errormsg : "");
        EXPECT_EQ(Output(), c.out);
    } else {
        ASSERT_EQ(rc, -1) << Output();
        EXPECT_EQ(qb.errornumber, c.error);
        // Checked before the comparison so that a failure without a message ends the test here
        // instead of being compared as a null string.
        ASSERT_NE(qb.errormsg, nullptr);
        EXPECT_STREQ(qb.errormsg, c.message);
    }
}

// The case name becomes part of the test name, so it has to be unique within the list and consist
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Params, TextBuild, ::testing::ValuesIn(TextCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Two markers meet one bound parameter. Outside pre-execution that is error 34, as in the case
// too_few_parameters; here the missing value becomes NULL and the flag tells the caller that the
// result of such a statement is not exact.
TEST_F(ParamsFixture, PreExecutingMissingParameterBecomesNull) {
    std::vector<Param> params{Char("a")};
    BindAll(params);
    stmt->pre_executing = 1;
    Begin("select ?, ?");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select 'a', NULL");
    EXPECT_TRUE(qb.flags & FLGB_INACCURATE_RESULT);
}

// The same indicator that writes DEFAULT in an INSERT has no counterpart among the arguments of a
// call, so the build stops with error 35 instead of writing the keyword.
TEST_F(ParamsFixture, DefaultInProcedureCallIsRefused) {
    std::vector<Param> params{{SQL_C_CHAR, SQL_VARCHAR, "x", -5}};
    stmt->statement_type = STMT_TYPE_PROCCALL;
    ASSERT_EQ(Build("call p(?)", params), -1);
    EXPECT_EQ(qb.errornumber, 35);
    EXPECT_STREQ(qb.errormsg,
                 "A parameter value SQL_DEFAULT_PARAM and the corresponding parameter did not have a default value");
}

// In a prepare build the bound values are not written at all: each marker becomes $1, $2 and so on
// in text order. The question mark in quotes is part of a literal and takes no number.
TEST_F(ParamsFixture, PrepareBuildNumbersTheMarkers) {
    std::vector<Param> params{Char("a"), Char("b")};
    BindAll(params);
    Begin("select ?, '?', ?");
    // Set after Begin, which prepares the build state this flag belongs to.
    qb.flags |= FLGB_BUILD_PREPARE_STATEMENT;
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select $1, '?', $2");
}

// While data_at_exec shows a parameter still waiting for its data, the walk returns 99. That is
// neither success nor the -1 of an error, so callers must tell the three results apart.
TEST_F(ParamsFixture, DataAtExecutionStillAwaitedStopsTheBuild) {
    std::vector<Param> params{Char("a")};
    BindAll(params);
    stmt->data_at_exec = 1;
    Begin("select ?");
    EXPECT_EQ(Walk(), 99);
}

TEST_F(ParamsFixture, DataAtExecutionValueComesFromPutData) {
    std::vector<Param> params{{SQL_C_CHAR, SQL_VARCHAR, "", SQL_DATA_AT_EXEC}};
    BindAll(params);
    // The indicator SQL_DATA_AT_EXEC is evaluated when the parameter is bound. Without this mark
    // the build would read the bound buffer, which is empty here, and not the data supplied later.
    ASSERT_EQ(SC_get_APDF(stmt)->parameters[0].data_at_exec, 1);
    PutDataClass &pd = stmt->pdata_info.pdata[0];
    // Buffer and length are heap blocks because they are handed over to the statement; the test
    // does not free them. Slot 0 belongs to the first parameter, and the length 4 counts the bytes
    // of it's without the terminator.
    pd.EXEC_buffer = strdup("it's");
    pd.EXEC_used = static_cast<SQLLEN *>(malloc(sizeof(SQLLEN)));
    *pd.EXEC_used = 4;
    Begin("select ?");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select 'it''s'");
}

TEST_F(ParamsFixture, LargeObjectWrittenAtExecutionIsNamedByItsId) {
    std::vector<Param> params{{SQL_C_BINARY, SQL_LONGVARBINARY, "", SQL_DATA_AT_EXEC}};
    BindAll(params);
    // Stands for an object that was already written while the data came in. The build then needs
    // only its id, 77, and opens no object itself, which is why this test works without a
    // connection.
    stmt->pdata_info.pdata[0].lobj_oid = CreateOid(4, 77);
    Begin("insert into t values (?)");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "insert into t values (cast('77' as oid))");

    // The second half builds the same statement with a package. The id now goes out as the four
    // bytes 00 00 00 4D in binary format, where the text build wrote a cast.
    UseBindPackage();
    Begin("insert into t values (?)");
    ASSERT_EQ(Walk(), 0);
    const auto values = Values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], Be(77, 4));
    EXPECT_EQ(Format(0), 1);
}

// A value bound whole goes into a new object before the statement is sent,
// inside the application's transaction: the server answers the object's
// creation, open and write, then its close. A refused close (which aborted
// the transaction) fails the build instead of naming the object.
TEST_F(ParamsFixture, LargeValueBoundWholeFailsWhenItsObjectCannotBeClosed) {
    auto be32 = [](uint32_t v) { return Be(v, 4); };
    // A message is a type byte, a four-byte length and the body. The length counts itself but not
    // the type byte, so a one-byte body has length 5.
    auto frame = [&](char type, const std::string &body) { return std::string(1, type) + be32((uint32_t)body.size() + 4) + body; };
    // A call result holds its own length before the value, so a four-byte integer makes an
    // eight-byte body and a message of thirteen bytes in all.
    auto result = [&](const std::string &v) { return frame('V', be32((uint32_t)v.size()) + v); };
    const std::string ready = frame('Z', "T");
    // The order must match the order of the requests: 77 is the id of the created object, 0 the
    // descriptor from opening it, and 1 the number of bytes written, which is the size of the
    // bound value. Each result is followed by its own ready message.
    const std::string written = result(be32(77)) + ready + result(be32(0)) + ready + result(be32(1)) + ready;
    const char nul = '\0';
    // Each field of an error is a code letter, its text and a NUL, and one more NUL ends the list.
    // The NULs are added as single characters because appending a C string would stop at the first
    // one.
    const std::string refused =
        frame('E', "SERROR" + std::string(1, nul) + "C42704" + nul + "Minvalid large-object descriptor: 0" + nul + nul) +
        frame('Z', "E");
    struct Case {
        const char *name;
        std::string close;  // the server's answer to the close
        const char *built;  // nullptr: the build fails
        const char *message;
    } cases[] = {
        {"closed", result(be32(0)) + ready, "select cast('77' as oid)", nullptr},
        {"close refused", refused, nullptr, "Could not close (in-line) large object."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        // One process plays both sides: the driver gets fds[0], and the test writes the server's
        // answers into fds[1].
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn->connInfo.protocol = 0x30001;
        conn->sock = SOCK_Constructor(conn);
        ASSERT_NE(conn->sock, nullptr);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        conn->sock->socket = fds[0];
        conn->sock->sock_wait_response_seconds = 10;
        conn->status = CONN_CONNECTED;
        // With a transaction already open the build does not have to start one. The prepared
        // answers hold none for such a request, so starting one would put all later replies out of
        // step.
        conn->transact_status = CONN_IN_TRANSACTION;
        const std::string replies = written + c.close;
        // All answers are queued before the build runs, since no second thread could answer while
        // the driver waits. They are small enough for the socket buffer, so the write does not
        // block.
        ASSERT_EQ(::write(fds[1], replies.data(), replies.size()), (ssize_t)replies.size());
        std::vector<Param> params{{SQL_C_BINARY, SQL_LONGVARBINARY, "\x01", 1}};
        // Each round binds parameter 1 again, which replaces the binding to the previous round's
        // vector before anything reads it.
        const int rc = Build("select ?", params);
        if (c.built != nullptr) {
            EXPECT_EQ(rc, 0) << (qb.errormsg ? qb.errormsg : "");
            EXPECT_EQ(Output(), c.built);
        } else {
            EXPECT_EQ(rc, -1) << "the failed close is reported as a success";
            EXPECT_STREQ(qb.errormsg, c.message);
        }
        SOCK_Destructor(conn->sock, conn);
        // Cleared so that nothing later uses the destroyed socket; the next round creates its own.
        // The test closes only its own end, fds[1], and leaves the other to the socket object.
        conn->sock = nullptr;
        conn->status = CONN_NOT_CONNECTED;
        ::close(fds[1]);
    }
}

// Three parameters are bound but only two are written. The marker behind INTO receives a result
// and has no value to send, so it leaves nothing in the text, and the blank before it stays at the
// end.
TEST_F(ParamsFixture, ReturningIntoSkipsTheLastParameter) {
    std::vector<Param> params{Char("a"), Char("b"), Char("c")};
    stmt->statement_type = STMT_TYPE_INSERT;
    ASSERT_EQ(Build("insert into t values (?, ?) returning x into ?", params), 0);
    EXPECT_EQ(Output(), "insert into t values ('a', 'b') returning x into ");
}

TEST_F(ParamsFixture, RowWiseArrayReadsTheCurrentRow) {
    struct Row {
        char val[16];
        SQLLEN len;
    };
    // The row size is the step between parameter sets. With 16 bytes of text and an 8-byte length
    // there is no padding, and the offsets used below are multiples of 24.
    static_assert(sizeof(Row) == 24);
    Row rows[3] = {{"r0", SQL_NTS}, {"r1", SQL_NTS}, {"row2-long", 3}};
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, rows[0].val, 16, &rows[0].len), SQL_SUCCESS);
    // A bind type other than 0 means row-wise binding: value and length addresses both advance by
    // this many bytes per row. For row 2 that is 48 bytes on from rows[0], to the text "row2-long"
    // with length 3, hence 'row'.
    SC_get_APDF(stmt)->param_bind_type = sizeof(Row);
    stmt->exec_current_row = 2;
    Begin("select ?");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select 'row'");

    // The offset pointer moves every address by the same number of bytes.
    int32_t offset = sizeof(Row);
    SC_get_APDF(stmt)->param_offset_ptr = &offset;
    // Row 1 lies 24 bytes on and the offset adds another 24, so the build reads row 2 again and
    // the expected text is the same as before.
    stmt->exec_current_row = 1;
    Begin("select ?");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select 'row'");
    // The offset is a local variable, so the descriptor must not keep its address after the test
    // body has ended.
    SC_get_APDF(stmt)->param_offset_ptr = nullptr;
}

TEST_F(ParamsFixture, ColumnWiseArrayReadsTheCurrentRow) {
    char vals[3][10] = {"c0", "c1", "c2-value"};
    SQLLEN lens[3] = {SQL_NTS, SQL_NTS, 2};
    // In column-wise binding values and lengths have different steps: the buffer length 10 for the
    // text and the size of SQLLEN for the lengths. Row 2 is read at vals + 20 bytes and lens[2],
    // which cuts "c2-value" to "c2".
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, vals[0], 10, lens), SQL_SUCCESS);
    stmt->exec_current_row = 2;
    Begin("select ?");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select 'c2'");
}

// A time has no date of its own, so as a timestamp text it gets the date of stmt_time. The
// expected date is worked out in local time, as the build does, and so holds in any time zone the
// test runs in.
TEST_F(ParamsFixture, TimeAsVarcharCarriesTheExecutionDate) {
    TIME_STRUCT t{7, 8, 9};
    std::vector<Param> params{{SQL_C_TYPE_TIME, SQL_VARCHAR, Bytes(t), 0}};
    stmt->stmt_time = 1588748889;  // a fixed execution time
    ASSERT_EQ(Build("select ?", params), 0);
    struct tm tm {};
    ASSERT_NE(localtime_r(&stmt->stmt_time, &tm), nullptr);
    char expected[64];
    snprintf(expected, sizeof expected, "select '%.4d-%.2d-%.2d 07:08:09'", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday);
    EXPECT_EQ(Output(), expected);
}

TEST_F(ParamsFixture, InvalidBufferTypeIsRecordedOnTheStatement) {
    std::vector<Param> params{Char("1")};
    BindAll(params);
    // A binding changed behind the checks of MY_BindParameter.
    SC_get_APDF(stmt)->parameters[0].CType = SQL_C_DOUBLE;
    // A double cannot become a date. This is found when the value is written, and the error is
    // recorded on the statement with its own state, so the test looks there and not at
    // qb.errormsg.
    SC_get_APDF(stmt)->parameters[0].SQLType = SQL_DATE;
    Begin("select ?");
    ASSERT_EQ(Walk(), -1);
    EXPECT_EQ(LastStmtError(), 45003);
    EXPECT_EQ(LastStmtState(), "HY003");
}

// One value for each limit: a negative scale, a scale above the precision, a precision above 38,
// and 1000, which needs four digits where the precision gives two.
TEST_F(ParamsFixture, NumericStructureOutsideItsPrecisionIsRefused) {
    for (const SQL_NUMERIC_STRUCT &ns :
         {Numeric(5, -1, 1, 5), Numeric(5, 6, 1, 5), Numeric(39, 0, 1, 5), Numeric(2, 0, 1, 1000)}) {
        std::vector<Param> params{{SQL_C_NUMERIC, SQL_NUMERIC, Bytes(ns), 0}};
        // Errors pile up on the statement, so they are cleared first; otherwise the state checked
        // below could come from the round before.
        STMT_clear_error(stmt);
        ASSERT_EQ(Build("select ?", params), -1);
        EXPECT_EQ(LastStmtState(), "HY104");
    }
}

TEST_F(ParamsFixture, WideCharacterValueIsMeasuredByItsLength) {
    // "ab" followed by units that must never be read: no terminator.
    const SQLWCHAR wide[4] = {'a', '\'', 'c', 'd'};
    ASSERT_EQ(MY_BindParameter(stmt, 1, 1, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0, const_cast<SQLWCHAR *>(wide), 8, nullptr),
              SQL_SUCCESS);
    // The length is in bytes, not in characters: 4 bytes are the two units a and '. Reading 4
    // units would bring in c and d, and searching for a terminator would run past the end of the
    // array.
    SQLLEN used = 4;
    SC_get_APDF(stmt)->parameters[0].used = &used;
    Begin("select ?");
    ASSERT_EQ(Walk(), 0);
    EXPECT_EQ(Output(), "select 'a'''");
}

// ---------------------------------------------------------------------------
// Bind builds.

struct BindCase {
    const char *name;
    Param param;
    int format;                          // -1: not checked
    std::optional<std::string> value;    // nullopt: NULL
    int32_t error = 0;                   // non-zero: the build fails
    const char *message = nullptr;
};

// Expected values come in two forms: binary, built with Be, and text without quotes. A bound value
// is not parsed as SQL, so it's stays as it is here, while a text build doubles its quote.
std::vector<BindCase> BindCases() {
    // Every byte differs, so a wrong byte order or a wrong width shows in the result. As an object
    // id the value does not fit into 32 bits and must be refused, not cut.
    const int64_t big = 0x0102030405060708LL;
    // 70000 lies above 32767, the largest two-byte integer. Bound as SQL_SMALLINT it is an error;
    // bound as SQL_INTEGER for a two-byte server type it falls back to the text "70000".
    const int32_t seventy_k = 70000;
    const double one_half = 1.5;
    const float one_half_f = 1.5f;
    const uint8_t bit = 1;
    const int64_t forty_two_64 = 42;
    // 2.0 has no fraction and may go out as an integer, while 1.5 for the same server type goes as
    // text. 1e300 is beyond the range of a four-byte float, so it too is sent as text and does not
    // become infinity.
    const double two = 2.0, huge = 1e300, tenths = 0.1 + 0.2;
    const double nan = std::nan(""), inf = HUGE_VAL;
    SQL_INTERVAL_STRUCT micro{};
    micro.interval_type = 10;
    micro.intval.day_second = {0, 0, 0, 1, 5000};
    DATE_STRUCT bc_date{-44, 3, 15};
    DATE_STRUCT date{2020, 5, 6};
    // These arrays have no terminator. Their cases give the length in bytes, 6 for three units,
    // and the value must be measured by that.
    const SQLWCHAR w123[3] = {'1', '2', '3'};
    const SQLWCHAR w12x[3] = {'1', '2', 'x'};
    const SQLWCHAR w0141[4] = {'0', '1', '4', '1'};
    return {
        {"slong_into_int4", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0}, 1, Be(42, 4)},
        {"slong_into_numeric", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0, 1700}, 0, std::string("42")},
        {"slong_into_interval", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0, 1186}, 0,
         std::string("42 0:0:0.0")},
        {"char_into_int4_is_text", Char("12x", SQL_INTEGER), 0, std::string("12x")},
        {"wide_into_int4", {SQL_C_WCHAR, SQL_INTEGER, Bytes(w123), 6}, 1, Be(123, 4)},
        {"wide_not_a_number", {SQL_C_WCHAR, SQL_INTEGER, Bytes(w12x), 6}, -1, std::nullopt, 1,
         "Could not convert the ctype to SQL_INT type"},
        {"sbigint", {SQL_C_SBIGINT, SQL_BIGINT, Bytes(big), 0}, 1, Be(0x0102030405060708ULL, 8)},
        {"smallint_out_of_range", {SQL_C_SLONG, SQL_SMALLINT, Bytes(seventy_k), 0}, -1, std::nullopt, 1,
         "Could not convert the ctype to SQL_SHORT type"},
        {"double", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(one_half), 0}, 1, Be(0x3FF8000000000000ULL, 8)},
        {"real", {SQL_C_FLOAT, SQL_REAL, Bytes(one_half_f), 0}, 1, Be(0x3FC00000u, 4)},
        {"double_into_integer_truncates", {SQL_C_DOUBLE, SQL_INTEGER, Bytes(one_half), 0}, 1, Be(1, 4)},
        {"binary_into_integer", {SQL_C_BINARY, SQL_INTEGER, "1", 1}, -1, std::nullopt, 1,
         "Could not convert the ctype to SQL_INT type"},
        {"varchar", Char("it's"), 0, std::string("it's")},
        {"varchar_from_slong_against_int4", {SQL_C_SLONG, SQL_VARCHAR, Bytes(kSlong42), 0, 23}, 0,
         std::string("42")},
        {"null", {SQL_C_CHAR, SQL_VARCHAR, "x", SQL_NULL_DATA}, -1, std::nullopt},
        {"output_only_is_null", {SQL_C_CHAR, SQL_VARCHAR, "x", SQL_NTS, 0, 0, 0, 4}, -1, std::nullopt},
        {"default_has_no_bind_form", {SQL_C_CHAR, SQL_VARCHAR, "x", -5}, -1, std::nullopt, 35,
         "A parameter value SQL_DEFAULT_PARAM cannot be sent as a bind value"},
        {"timestamp", {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Bytes(Ts(2020, 5, 6, 7, 8, 9, 0)), 0}, 0,
         std::string("2020-05-06 07:08:09")},
        {"timestamp_fraction", {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Bytes(Ts(2020, 5, 6, 7, 8, 9, 120000000)), 0},
         0, std::string("2020-05-06 07:08:09.12")},
        {"date", {SQL_C_TYPE_DATE, SQL_TYPE_DATE, Bytes(date), 0}, 0, std::string("2020-05-06")},
        {"numeric_struct", {SQL_C_NUMERIC, SQL_NUMERIC, Bytes(Numeric(5, 2, 0, 5)), 0}, 0, std::string("-0.05")},
        {"varbinary_bytes", {SQL_C_BINARY, SQL_VARBINARY, std::string("\x00\x41", 2), 2}, 1,
         std::string("\x00\x41", 2)},
        {"varbinary_hex_text", Char("0141", SQL_VARBINARY), 1, std::string("\x01\x41")},
        {"varbinary_wide_hex_text", {SQL_C_WCHAR, SQL_VARBINARY, Bytes(w0141), 8}, 1, std::string("\x01\x41")},
        {"varbinary_wide_odd_hex", {SQL_C_WCHAR, SQL_VARBINARY, Bytes(w123), 6}, -1, std::nullopt, 1,
         "Could not convert the ctype to binary type"},
        {"varbinary_odd_hex", Char("014", SQL_VARBINARY), -1, std::nullopt, 1,
         "Could not convert the ctype to binary type"},
        {"bit", {SQL_C_BIT, SQL_BIT, Bytes(bit), 0}, 1, std::string("\x01")},
        {"bit_from_text_into_boolean", Char("true", SQL_BIT), 0, std::string("true")},
        {"longvarchar_oid", {SQL_C_ULONG, SQL_LONGVARCHAR, Bytes(kSlong42), 0}, 1, Be(42, 4)},
        {"longvarchar_oid_from_ubigint", {SQL_C_UBIGINT, SQL_LONGVARCHAR, Bytes(forty_two_64), 0}, 1, Be(42, 4)},
        {"longvarchar_oid_beyond_32_bits", {SQL_C_UBIGINT, SQL_LONGVARCHAR, Bytes(big), 0}, -1, std::nullopt, 1,
         "Could not convert the ctype to longvarchar type"},
        // Binary values take the width of the type the server described for
        // the parameter; a value that type cannot hold goes as text.
        {"integer_into_int8", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0, 20}, 1, Be(42, 8)},
        {"integer_into_int2", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlongMinus5), 0, 21}, 1,
         Be((uint16_t)-5, 2)},
        {"integer_beyond_int2_is_text", {SQL_C_SLONG, SQL_INTEGER, Bytes(seventy_k), 0, 21}, 0,
         std::string("70000")},
        {"bigint_into_int4", {SQL_C_SBIGINT, SQL_BIGINT, Bytes(forty_two_64), 0, 23}, 1, Be(42, 4)},
        {"real_into_float8", {SQL_C_FLOAT, SQL_REAL, Bytes(one_half_f), 0, 701}, 1, Be(0x3FF8000000000000ULL, 8)},
        {"double_into_float4", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(one_half), 0, 700}, 1, Be(0x3FC00000u, 4)},
        {"double_beyond_float4_is_text", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(huge), 0, 700}, 0, std::string("1e+300")},
        {"integer_into_float8", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlongMinus5), 0, 701}, 1,
         Be(0xC014000000000000ULL, 8)},
        {"whole_double_into_int4", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(two), 0, 23}, 1, Be(2, 4)},
        {"fraction_double_into_int4_is_text", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(one_half), 0, 23}, 0,
         std::string("1.5")},
        {"integer_into_boolean_is_text", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0, 16}, 0, std::string("42")},
        {"integer_into_oid_is_text", {SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0, 26}, 0, std::string("42")},
        {"bit_into_int4", {SQL_C_BIT, SQL_BIT, Bytes(bit), 0, 23}, 1, Be(1, 4)},
        {"bit_into_text_type", {SQL_C_BIT, SQL_BIT, Bytes(bit), 0, 25}, 0, std::string("1")},
        // Floating values without digits, and the shortest text of the others.
        {"double_nan", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(nan), 0}, 1, Be(0x7FF8000000000000ULL, 8)},
        {"real_minus_infinity", {SQL_C_FLOAT, SQL_REAL, Bytes(-(float)HUGE_VAL), 0}, 1, Be(0xFF800000u, 4)},
        {"double_nan_into_numeric", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(nan), 0, 1700}, 0, std::string("NaN")},
        {"double_infinity_into_numeric", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(inf), 0, 1700}, 0,
         std::string("Infinity")},
        {"double_into_numeric_shortest", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(tenths), 0, 1700}, 0,
         std::string("0.30000000000000004")},
        {"interval_fraction", {SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, Bytes(micro), 0}, 0,
         std::string("0 0:0:1.000005")},
        {"date_bc", {SQL_C_TYPE_DATE, SQL_TYPE_DATE, Bytes(bc_date), 0}, 0, std::string("0044-03-15 BC")},
        {"longvarbinary_object_needs_a_session", {SQL_C_BINARY, SQL_LONGVARBINARY, "\x01", 1}, -1, std::nullopt, 65001,
         "Could not begin (in-line) a transaction"},
    };
}

void PrintTo(const BindCase &c, std::ostream *os) { *os << c.name; }

class BindBuild : public ParamsFixture, public ::testing::WithParamInterface<BindCase> {};

// The package counterpart of TextBuild: the steps of Build are written out here because
// UseBindPackage must come between binding and Begin.
TEST_P(BindBuild, WritesTheValue) {
    BindCase c = GetParam();
    std::vector<Param> params{c.param};
    BindAll(params);
    UseBindPackage();
    Begin("select ?");
    // With a package present the build has no output text; the values are its only result.
    EXPECT_EQ(qb.query_statement, nullptr);
    const int rc = Walk();
    if (c.error != 0) {
        ASSERT_EQ(rc, -1);
        EXPECT_EQ(qb.errornumber, c.error);
        ASSERT_NE(qb.errormsg, nullptr);
        EXPECT_STREQ(qb.errormsg, c.message);
        // A refused value leaves nothing to compare, so the checks on the package are skipped.
        return;
    }
    ASSERT_EQ(rc, 0) << (qb.errormsg ? qb.errormsg : "");
    const auto values = Values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], c.value);
    // A format of -1 marks cases whose format is not fixed by the test, such as NULL, where no
    // bytes follow the length.
    if (c.format >= 0) {
        EXPECT_EQ(Format(0), c.format);
    }
}

INSTANTIATE_TEST_SUITE_P(Params, BindBuild, ::testing::ValuesIn(BindCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Number texts of the application (wide, and the decimal text of a numeric
// structure) bound in the server's binary form read the same under a process
// locale whose decimal point is a comma: the point of a literal is '.' in
// every locale, never the end of the number.
std::vector<BindCase> CommaLocaleCases() {
    // Under a comma locale a locale-dependent reader such as strtod stops at the point and gives
    // 3, whose eight bytes start with 40 08. The expected bytes start with 40 0C, which is 3.5.
    const SQLWCHAR w3_5[3] = {'3', '.', '5'};
    // 2.5e1 is 25. Stopping at the point would give 2, so this case shows the same mistake with an
    // integer target.
    const SQLWCHAR w2_5e1[5] = {'2', '.', '5', 'e', '1'};
    // A leading blank and a missing digit before the point are both allowed. All five units count,
    // ten bytes, and the result is -0.75.
    const SQLWCHAR w_0_75[5] = {' ', '-', '.', '7', '5'};
    const double three_and_a_half = 3.5;
    return {
        {"wide_into_float8", {SQL_C_WCHAR, SQL_DOUBLE, Bytes(w3_5), 6, 701}, 1, Be(0x400C000000000000ULL, 8)},
        {"wide_into_float4", {SQL_C_WCHAR, SQL_REAL, Bytes(w3_5), 6, 700}, 1, Be(0x40600000u, 4)},
        {"wide_blank_and_sign_into_float8", {SQL_C_WCHAR, SQL_DOUBLE, Bytes(w_0_75), 10, 701}, 1,
         Be(0xBFE8000000000000ULL, 8)},
        {"wide_exponent_into_int4", {SQL_C_WCHAR, SQL_INTEGER, Bytes(w2_5e1), 10, 23}, 1, Be(25, 4)},
        {"numeric_struct_into_float8", {SQL_C_NUMERIC, SQL_DOUBLE, Bytes(Numeric(5, 1, 1, 35)), 0, 701}, 1,
         Be(0x400C000000000000ULL, 8)},
        {"double_into_numeric", {SQL_C_DOUBLE, SQL_DOUBLE, Bytes(three_and_a_half), 0, 1700}, 0,
         std::string("3.5")},
    };
}

// A suite of its own on the same fixture, so that the locale cases can be instantiated without
// running all of BindCases a second time.
class BindBuildUnderACommaLocale : public BindBuild {};

TEST_P(BindBuildUnderACommaLocale, WritesTheSameValue) {
    ombrix::test::CommaLocale comma;
    // On a machine without such a locale the test fails and says why. Going on would run the cases
    // with an ordinary point and prove nothing about the comma.
    ASSERT_TRUE(comma.ok()) << comma.why();
    const BindCase c = GetParam();
    std::vector<Param> params{c.param};
    BindAll(params);
    UseBindPackage();
    Begin("select ?");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    const auto values = Values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], c.value);
    // Compared without a test for -1, because every case in this list states its format.
    EXPECT_EQ(Format(0), c.format);
}

INSTANTIATE_TEST_SUITE_P(Params, BindBuildUnderACommaLocale, ::testing::ValuesIn(CommaLocaleCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ParamsFixture, BindBuildLocatorValue) {
    char text[] = "hello";
    XALLobLocator with_value{};
    with_value.buf = text;
    // The length of the locator counts, not the terminator or the allocated size: five of the six
    // bytes are sent. A length of -1, as in the second locator, stands for NULL.
    with_value.len_in_byte = 5;
    with_value.allocated = 6;
    XALLobLocator without_value{};
    without_value.len_in_byte = -1;
    XALLobLocator *p1 = &with_value, *p2 = &without_value;
    // The bound buffer holds a pointer to the locator, not the locator itself. Both locators are
    // therefore locals of the test and stay alive through the walk.
    std::vector<Param> params{{SQL_C_CLOBLOCATER_PTR, SQL_VARCHAR, Bytes(p1), 0},
                              {SQL_C_CLOBLOCATER_PTR, SQL_VARCHAR, Bytes(p2), 0}};
    BindAll(params);
    UseBindPackage();
    Begin("select ?, ?");
    ASSERT_EQ(Walk(), 0) << (qb.errormsg ? qb.errormsg : "");
    const auto values = Values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], std::string("hello"));
    EXPECT_EQ(Format(0), 1);
    EXPECT_EQ(values[1], std::nullopt);
}

// The format array has room for one parameter. The second marker must stop the build with error
// 34, as in a text build, because a further value would have no format entry.
TEST_F(ParamsFixture, BindBuildKeepsOneValuePerDescribedParameter) {
    std::vector<Param> params{Char("a")};
    BindAll(params);
    UseBindPackage();
    Begin("select ?, ?");
    ASSERT_EQ(Walk(), -1);
    EXPECT_EQ(qb.errornumber, 34);
}

TEST_F(ParamsFixture, LaterRowsOfASetKeepTheFirstRowsFormat) {
    // A number follows the format the first row stated.
    std::vector<Param> params{{SQL_C_SLONG, SQL_INTEGER, Bytes(kSlong42), 0}};
    BindAll(params);
    UseBindPackage();
    // With more than one parameter set, the formats already in the package are binding.
    // UseBindPackage left them at 0, so the integer goes out as the text "42", where the
    // single-row case slong_into_int4 sends four binary bytes.
    stmt->bind_paramset_size = 2;
    Begin("select ?");
    ASSERT_EQ(Walk(), 0);
    auto values = Values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], std::string("42"));

    // A text value cannot stand where the first row stated binary.
    STMT_free_params(stmt, 0);
    std::vector<Param> text{Char("a")};
    BindAll(text);
    // The low byte of the two-byte format, so the first parameter now reads as format 1, binary. A
    // character value has only its text form here and cannot follow, and the build refuses it.
    stmt->bind_package->param_format[1] = 1;
    Begin("select ?");
    ASSERT_EQ(Walk(), -1);
    EXPECT_STREQ(qb.errormsg, "A parameter changed its format within a parameter set");
}

// ---------------------------------------------------------------------------
// Numeric structures.

struct NumericCase {
    const char *name;
    SQL_NUMERIC_STRUCT ns;
    const char *text;  // nullptr: refused
};

std::vector<NumericCase> NumericCases() {
    // C++ has no 128-bit literals, so larger values are products: e18 * e18 is 10 to the power 36,
    // a 37-digit number.
    const unsigned __int128 e18 = 1000000000000000000ULL;
    // All 16 value bytes are 0xFF. The number has 39 digits and is still accepted with precision
    // 38, so the check against the precision must not turn down the largest value the structure
    // can hold.
    const unsigned __int128 max128 = ~(unsigned __int128)0;
    // Points worth knowing before changing the formatting: the scale always shows, so 0 with scale
    // 2 is "0.00"; a zero never gets a minus sign; and values shorter than their scale are filled
    // up, so 42 with scale 5 is "0.00042".
    return {
        {"p5_s2", Numeric(5, 2, 1, 12345), "123.45"},
        {"p5_s2_negative", Numeric(5, 2, 0, 12345), "-123.45"},
        {"p5_s2_small_negative", Numeric(5, 2, 0, 5), "-0.05"},
        {"p5_s0_negative", Numeric(5, 0, 0, 12345), "-12345"},
        {"p5_zero_negative", Numeric(5, 2, 0, 0), "0.00"},
        {"precision_zero", Numeric(0, 0, 1, 0), "0"},
        {"p20_s3", Numeric(20, 3, 1, e18), "1000000000000000.000"},
        {"p20_s3_zero", Numeric(20, 3, 1, 0), "0.000"},
        {"p20_s5_few_digits", Numeric(20, 5, 0, 42), "-0.00042"},
        {"p38_s0_all_bytes", Numeric(38, 0, 1, max128), "340282366920938463463374607431768211455"},
        {"p38_s38", Numeric(38, 38, 1, 1), "0.00000000000000000000000000000000000001"},
        {"p38_large", Numeric(38, 2, 1, (unsigned __int128)e18 * e18), "10000000000000000000000000000000000.00"},
        {"negative_scale", Numeric(5, -2, 1, 5), nullptr},
        {"scale_above_precision", Numeric(3, 4, 1, 5), nullptr},
        {"precision_above_38", Numeric(40, 0, 1, 5), nullptr},
        {"value_beyond_precision", Numeric(2, 0, 1, 256), nullptr},
    };
}

void PrintTo(const NumericCase &c, std::ostream *os) { *os << c.name; }

class NumericText : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericText, WritesTheDecimalText) {
    const NumericCase &c = GetParam();
    char out[NUMERIC_TEXT_SIZE];
    // Filled with a visible byte so that the test depends on the function writing its own
    // terminator, and on a refusal storing the empty string instead of leaving the buffer alone.
    memset(out, 'x', sizeof out);
    const int rc = ResolveNumericParam(&c.ns, out);
    if (c.text == nullptr) {
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(out, "");
    } else {
        EXPECT_EQ(rc, 1);
        EXPECT_STREQ(out, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Params, NumericText, ::testing::ValuesIn(NumericCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hostile values: every SQL type either writes a literal that a
// server-like reader takes as exactly one value, or refuses.

// Reads a statement as a GBK server would: the skeleton outside literals
// (each literal shown as L) and the literals' contents. A GBK lead byte
// whose next byte is no trail byte makes the server refuse the text.
struct ServerView {
    bool refused = false;
    // Set when a literal runs to the end of the text, meaning that a value opened a quote which
    // nothing closes.
    bool unterminated = false;
    // What the server would parse as SQL. "select E '\'''" with plain backslashes becomes "select
    // E L", so words or signs that escape from a value show up here.
    std::string skeleton;
    std::vector<std::string> literals;
};

// Lead and trail ranges overlap with each other, and the trail range takes in 0x5C but not 0x27.
// After 0x81 a backslash is therefore half of a character, while a quote makes the pair invalid.
bool GbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool GbkTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// An independent reader for the builder's output: it shares no code with the builder's scanner, so
// an error there is not repeated in the check. The flag gives the meaning of backslashes in plain
// literals; E'' literals escape in either case.
ServerView ReadAsServer(const std::string &s, bool backslash_escapes) {
    ServerView v;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        // Tested before quotes and backslashes, and again inside literals, because a byte that
        // belongs to a two-byte character must not be read as either of them.
        if (GbkLead(c)) {
            if (i + 1 >= s.size() || !GbkTrail((unsigned char)s[i + 1])) {
                v.refused = true;
                return v;
            }
            v.skeleton += s.substr(i, 2);
            i += 2;
            continue;
        }
        if (c != '\'') {
            v.skeleton += (char)c;
            i++;
            continue;
        }
        // The E counts only as a separate word: in "select E'x'" it does, while in "nameE'x'" it
        // is the end of an identifier and the literal is a plain one.
        const bool estring = i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                             (i < 2 || !(isalnum((unsigned char)s[i - 2]) || s[i - 2] == '_'));
        const bool escapes = backslash_escapes || estring;
        std::string lit;
        i++;
        bool closed = false;
        while (i < s.size()) {
            const unsigned char d = (unsigned char)s[i];
            if (GbkLead(d)) {
                if (i + 1 >= s.size() || !GbkTrail((unsigned char)s[i + 1])) {
                    v.refused = true;
                    return v;
                }
                lit += s.substr(i, 2);
                i += 2;
                continue;
            }
            // The byte after the backslash is taken as it stands; escapes such as \n are not
            // translated, since the check only needs to know where the literal ends. A backslash
            // as the very last byte falls through and is an ordinary character.
            if (escapes && d == '\\' && i + 1 < s.size()) {
                lit += s[i + 1];
                i += 2;
                continue;
            }
            if (d == '\'') {
                // Two quotes inside a literal are one quote of its content; a single one ends the
                // literal. So '''' is read as a literal with the content '.
                if (i + 1 < s.size() && s[i + 1] == '\'') {
                    lit += '\'';
                    i += 2;
                    continue;
                }
                closed = true;
                i++;
                break;
            }
            lit += (char)d;
            i++;
        }
        if (!closed) v.unterminated = true;
        v.skeleton += "L";
        v.literals.push_back(lit);
    }
    return v;
}

// Every value is tried with every type, both backslash settings and two prefixes. A build may
// refuse a value, but what it writes must read as a single value, and for character types the
// literal must hold the bound bytes.
TEST_F(ParamsFixture, HostileValuesStayInsideOneLiteral) {
    const std::vector<std::string> hostile = {
        "'", "\\", "\\'", "''", "\x81\x27", "\x81\x5c", "\x81\x5c'", "a\r\nb", "-- x", "/* x", "1; drop table t",
        "1' or '1'='1", "'); drop table t; --", "\x81", "1--1",
    };
    const std::vector<SQLSMALLINT> types = {
        SQL_CHAR, SQL_VARCHAR, SQL_WCHAR, SQL_WVARCHAR, SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_NUMERIC, SQL_DECIMAL,
        SQL_INTEGER, SQL_SMALLINT, SQL_BIGINT, SQL_TINYINT, SQL_REAL, SQL_FLOAT, SQL_DOUBLE, SQL_BIT, SQL_DATE,
        SQL_TIME, SQL_TIMESTAMP, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP, 101, 102, 103, 104, 105, 106, 107,
        108, 109, 110, 111, 112, 113, SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY};
    // The shapes a single value may take after "select ".
    // A literal directly after the E of the text would be an E'' literal.
    const std::regex shape(
        R"(select ((E )?L|E?cast\(L as [a-z ]+\)|E?XL|E?[ ]*[-+]?[0-9.]+([eE][-+]?[0-9]+)?[ ]*))");
    int written = 0, refused = 0;
    for (const Strings strings : {Strings::On, Strings::Off}) {
        for (const std::string &value : hostile) {
            for (const SQLSMALLINT type : types) {
                // The second prefix puts an E right before the marker. If the literal followed
                // directly it would become an E'' literal and its backslashes would escape, so the
                // builder has to set it apart.
                for (const char *prefix : {"select ", "select E"}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << " value [" << value << "] std "
                                                    << (strings == Strings::On) << " prefix " << prefix);
                    // Bindings of the previous round point into a vector that no longer exists, so
                    // they are dropped before anything else touches the statement.
                    STMT_free_params(stmt, 0);
                    STMT_clear_error(stmt);
                    SetStrings(strings);
                    std::vector<Param> params{Char(value, type)};
                    if (Build(std::string(prefix) + "?", params) != 0) {
                        refused++;
                        continue;
                    }
                    written++;
                    const ServerView view = ReadAsServer(Output(), strings == Strings::Off);
                    // A lone lead byte such as 0x81 in front of the closing quote makes the
                    // encoding invalid. The server turns the whole text down, so there is no
                    // reading of it to check.
                    if (view.refused) continue;  // the server refuses the encoding
                    EXPECT_FALSE(view.unterminated) << Output();
                    // regex_match covers the whole skeleton, so anything after the value, such as
                    // a semicolon or a second literal, fails the test.
                    EXPECT_TRUE(std::regex_match(view.skeleton, shape)) << view.skeleton << " from " << Output();
                    const bool character = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR ||
                                           type == SQL_WVARCHAR || type == SQL_LONGVARCHAR ||
                                           type == SQL_WLONGVARCHAR;
                    if (character) {
                        ASSERT_EQ(view.literals.size(), 1u) << Output();
                        std::string expect = value;
                        const size_t crlf = expect.find("\r\n");
                        // The fixture has line-end conversion on, so a\r\nb arrives as a\nb. Only
                        // the first pair is handled, which is enough because no value in the list
                        // has two.
                        if (crlf != std::string::npos) expect.erase(crlf, 1);
                        EXPECT_EQ(view.literals[0], expect) << Output();
                    }
                }
            }
        }
    }
    // Guards against a loop that proves nothing: if every build were refused, none of the checks
    // above would run, and if none were, the refusals would go untested.
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(ParamsFixture, HostileWideValueKeepsItsGbkCharacter) {
    // A GBK character whose trail byte is a backslash, then a quote.
    const char gbk[] = "\x81\x5c'";
    SQLWCHAR wide[8] = {};
    // Three GBK bytes become two wide units, one for the two-byte character and one for the quote.
    // The assertion below fixes that, since the four-byte length used later depends on it.
    const uint32_t units = gbk_to_ucs2_lf(gbk, 3, 0, wide, 8);
    ASSERT_EQ(units, 2u);
    for (const Strings strings : {Strings::On, Strings::Off}) {
        SetStrings(strings);
        std::vector<Param> params{{SQL_C_WCHAR, SQL_VARCHAR, Bytes(wide).substr(0, 4), 4}};
        STMT_free_params(stmt, 0);
        ASSERT_EQ(Build("select ?", params), 0);
        // The same text is expected with both settings. The 0x5C is half of a character and must
        // not be doubled; only the quote is. Doubling the byte would leave a stray backslash
        // behind the character.
        EXPECT_EQ(Output(), "select '\x81\x5c'''");
        const ServerView view = ReadAsServer(Output(), strings == Strings::Off);
        ASSERT_FALSE(view.refused);
        ASSERT_EQ(view.literals.size(), 1u);
        EXPECT_EQ(view.literals[0], gbk);
    }
}

// A value literal never continues a literal written before it: right after
// a closing quote it is set apart by a blank; across a line break, where the
// server joins two literals (line comments between them count as white
// space), it is written as an E'' literal, which nothing continues, with its
// backslashes doubled. A literal of the text right after a value is set apart
// too.
TEST_F(ParamsFixture, ValueLiteralNeverContinuesAnother) {
    // In the first cases the value follows the closing quote directly and gets a blank. After a
    // line break it gets an E and doubled backslashes: \' becomes E'\\'''. A comma or a block
    // comment already keeps the two literals apart, so there the plain form stays.
    struct Case {
        const char *name;
        std::string sql;
        std::vector<std::string> values;
        Strings strings;
        std::string out;
    } cases[] = {
        {"after an E'' literal", "select E'abc'?", {"\\' as x --"}, Strings::On, "select E'abc' '\\'' as x --'"},
        {"after a literal", "select 'abc'?", {"v"}, Strings::On, "select 'abc' 'v'"},
        {"after a literal, backslashes escape", "select E'abc'?", {"\\'"}, Strings::Off, "select E'abc' '\\\\'''"},
        {"next line", "select E'abc'\n?", {"\\'"}, Strings::On, "select E'abc'\nE'\\\\'''"},
        {"next line after CR LF", "select E'abc'\r\n?", {"a\\b"}, Strings::On, "select E'abc'\nE'a\\\\b'"},
        {"next line after a comment", "select 'abc' -- it's\n  ?", {"a\\b"}, Strings::On,
         "select 'abc' -- it's\n  E'a\\\\b'"},
        {"comment line after a literal", "select 'abc'\n-- c\n?", {"v"}, Strings::On, "select 'abc'\n-- c\nE'v'"},
        {"next line after a comma", "select 'abc',\n?", {"a\\b"}, Strings::On, "select 'abc',\n'a\\b'"},
        {"next line after a block comment", "select 'abc' /* c */\n?", {"v"}, Strings::On,
         "select 'abc' /* c */\n'v'"},
        {"value after a value on the next line", "select ?\n?", {"a", "b"}, Strings::On, "select 'a'\nE'b'"},
        {"literal right after a value", "select ?'x'", {"v"}, Strings::On, "select 'v' 'x'"},
        {"GBK trail 0x5C on the next line", "select 'a'\n?", {"\x95\x5c'"}, Strings::On, "select 'a'\nE'\x95\x5c'''"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        STMT_free_params(stmt, 0);
        SetStrings(c.strings);
        std::vector<Param> params;
        // The vector may still grow and move here, as nothing is bound until Build.
        for (const std::string &v : c.values) params.push_back(Char(v));
        ASSERT_EQ(Build(c.sql, params), 0);
        EXPECT_EQ(Output(), c.out);
    }
}

// ---------------------------------------------------------------------------
// The builder's walk and MY_NumParams count the same markers.

struct CountCase {
    // The table states no expected count. Each text is counted twice, by the walk and by
    // MY_NumParams, and the two have to agree, so a change to one scanner must be made in the
    // other as well.
    const char *name;
    const char *sql;
    Strings strings;
};

const CountCase kCounts[] = {
    {"plain", "insert into t values (?, ?, ?)", Strings::On},
    {"in_quotes", "select ?, '?', \"?\", ?", Strings::On},
    {"doubled_quote", "select 'it''s ?', ?", Strings::On},
    {"e_string", "select E'\\' ?', ?", Strings::On},
    {"e_string_std_off", "select e'a\\\\', ?", Strings::Off},
    {"backslash_std_on", "select '\\', ?", Strings::On},
    {"backslash_std_off", "select '\\', ?", Strings::Off},
    {"backslash_old_server", "select '\\', ?", Strings::Old40},
    {"backslash_new_server", "select '\\', ?", Strings::New61},
    {"dollar_quote", "select $$ ? ' $$, ?", Strings::On},
    {"tagged_dollar_quote", "select $fn$ ? $$ ? $fn$, ?", Strings::On},
    {"positional", "select $1, ?", Strings::On},
    {"line_comment", "select ? -- ? and '\n, ?", Strings::On},
    {"block_comment", "select /* ? ' */ ?", Strings::On},
    {"nested_block_comment", "select /* a /* ? */ ? */ ?", Strings::On},
    {"identifier", "select \"a?\"\"b\", ?", Strings::On},
    {"identifier_with_quote", "select \"a'?\", ?", Strings::Off},
    {"backslash_before_marker", "select \\?, ?", Strings::On},
    {"gbk_trail_backslash", "select '\x81\x5c', ?", Strings::Off},
    {"unterminated_literal", "select 'a, ?", Strings::On},
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class MarkerCount : public ParamsFixture, public ::testing::WithParamInterface<CountCase> {};

TEST_P(MarkerCount, WalkAgreesWithNumParams) {
    const CountCase &c = GetParam();
    SetStrings(c.strings);
    Begin(c.sql);
    // A prepare build numbers the markers without looking at values, so no parameters need to be
    // bound; an ordinary build would stop at the first marker with error 34.
    qb.flags |= FLGB_BUILD_PREPARE_STATEMENT;
    ASSERT_EQ(Walk(), 0);
    // Starts at a value no count can have, so a call that reports success without storing a result
    // fails the comparison.
    SQLSMALLINT n = -1;
    ASSERT_EQ(MY_NumParams(stmt, &n), SQL_SUCCESS);
    // param_number is the index of the last marker, counted from 0 and -1 before the first one.
    // Adding 1 gives the count, which is also right for a text without markers.
    EXPECT_EQ(qb.param_number + 1, n) << Output();
    // Every marker written is numbered in order.
    const std::string out = Output();
    // Looks only for the presence of each number, not for its place. With a count of 0 the loop
    // does not run at all.
    for (int k = 1; k <= n; k++) EXPECT_NE(out.find("$" + std::to_string(k)), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Params, MarkerCount, ::testing::ValuesIn(kCounts),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
