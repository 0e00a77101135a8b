// Fetch into defines against the test server, straight, through the front
// and with a server cursor read in small blocks: every external type of a
// define (bytes, indicator, returned length), array fetches that run past
// the end, arrays of structs, the scroll orientations, NULLs with and
// without indicators, truncation, the ctid/xmin rows of a FOR UPDATE query
// and the LOB seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "connect_support.h"
#include "statement_text_support.h"
#include "xal_support.h"
#include "interface/oxal_datetime.h"
#include "interface/oxal_fetch.h"
#include "interface/oxal_int.h"
#include "interface/oxal_number.h"
#include "connection/options.h"
#include "statement/attributes.h"
#include "statement/prepare.h"
#include "statement/statement.h"
#include "testenv.h"
#include "xal.h"

using namespace ombrix::test;

namespace {

const XalText *T(const std::string &s) { return reinterpret_cast<const XalText *>(s.c_str()); }

// How the session reaches the server.
enum class Route { Straight, Front, DeclareFetch };

std::string RouteName(const testing::TestParamInfo<Route> &info) {
    switch (info.param) {
        case Route::Straight: return "Straight";
        case Route::Front: return "ThroughTheFront";
        default: return "StraightWithUseDeclareFetchInBlocksOfThree";
    }
}

class XalFetch : public ServerTest, public testing::WithParamInterface<Route> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        std::string lines = "host=127.0.0.1\ndbname=" + env_.db + "\n";
        switch (GetParam()) {
            case Route::Straight: lines += "port=" + std::to_string(env_.port) + "\n"; break;
            case Route::Front:
                ASSERT_NE(SharedFrontPort(), 0) << "the front is not running";
                lines += "port=" + std::to_string(SharedFrontPort()) + "\n";
                break;
            case Route::DeclareFetch:
                lines += "port=" + std::to_string(env_.port) +
                         "\nExtendedProperties=\"UseDeclareFetch=1;Fetch=3;UseServerSidePrepare=0\"\n";
                break;
        }
        conf_ = std::make_unique<TempDir>("ombrix-fetch-conf");
        std::ofstream(conf_->file("sys_service.conf")) << "[fetch]\n" << lines;
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        ASSERT_EQ(XALLogon(env, err, &svc, T(env_.user_md5), 0, T(env_.password_md5), 0, T("fetch"), 0), 0)
            << FirstError();
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
    }
    void TearDown() override {
        for (size_t i = 0; i < descriptors_.size(); ++i) XALDescriptorFree(descriptors_[i], descriptor_types_[i]);
        XalEndServiceSession(env, err, svc, st);
    }

    std::string FirstError(sb4 *code = nullptr) { return XalFirstError(err, code); }
    // The SQLSTATE of record 1.
    std::string State() {
        XalText state[8] = {0};
        sb4 code = 0;
        if (XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR) != 0) return "";
        return reinterpret_cast<const char *>(state);
    }
    // Every external type of the table through a define (kTypes).
    void ExpectEveryType();
    sb4 ErrorCode() {
        sb4 c = 0;
        FirstError(&c);
        return c;
    }
    void Prepare(const std::string &sql) {
        ASSERT_EQ(XALStmtPrepare(st, err, T(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << FirstError();
    }
    // Runs a statement without a result to the end.
    void Run(const std::string &sql) {
        Prepare(sql);
        ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << sql << ": " << FirstError();
    }
    // Executes the prepared query without fetching.
    void Open(ub4 mode = XAL_DEFAULT) {
        ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, mode), 0) << FirstError();
    }
    XALDefine *Define(ub4 pos, void *buf, sb4 size, ub2 dty, void *ind = nullptr, ub2 *rlen = nullptr,
                      ub4 mode = XAL_DEFAULT) {
        XALDefine *d = nullptr;
        EXPECT_EQ(XALDefineByPos(st, &d, err, pos, buf, size, dty, ind, rlen, nullptr, mode), 0) << FirstError();
        return d;
    }
    void *Descriptor(ub4 type) {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, type, 0, nullptr), 0);
        descriptors_.push_back(d);
        descriptor_types_.push_back(type);
        return d;
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    XALStmt *st = nullptr;
    std::unique_ptr<TempDir> conf_;
    std::vector<void *> descriptors_;
    std::vector<ub4> descriptor_types_;
};

// ---- every external type through a define ----

struct TypeCase {
    const char *name;
    const char *expr;     // the server value
    ub2 dty;
    sb4 value_sz;
    ub4 descriptor;       // 0: the value lies in the buffer; else the descriptor kind it points to
    sb2 ind;              // indicator expected
    ub2 rlen;             // returned length expected
    std::string bytes;    // bytes expected at the start of the buffer (for the buffer types)
    void (*check)(const unsigned char *buf, const void *desc);  // the rest, or nullptr
};

std::string B(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s.push_back(static_cast<char>(c));
    return s;
}

// Read with '.' as the point whatever the process locale.
void ExpectNumber(const unsigned char *b, double v) {
    char text[XAL_NUMBER_TEXT_MAX];
    XALNumberToString(reinterpret_cast<const XALNumber *>(b), text);
    double got = 0;
    const std::from_chars_result r = std::from_chars(text, text + strlen(text), got);
    EXPECT_EQ(r.ec, std::errc()) << text;
    EXPECT_EQ(got, v) << text;
}

const TypeCase kTypes[] = {
    {"int_into_4_bytes", "42::int", SQLT_INT, 4, 0, 0, 4, B({42, 0, 0, 0}), nullptr},
    {"negative_bigint_into_8_bytes", "(-7)::bigint", SQLT_INT, 8, 0, 0, 8, B({0xf9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), nullptr},
    {"unsigned_into_2_bytes", "300", SQLT_UIN, 2, 0, 0, 2, B({0x2c, 0x01}), nullptr},
    {"double_into_8_bytes", "2.5::float8", SQLT_FLT, 8, 0, 0, 8, "",
     [](const unsigned char *b, const void *) {
         double v;
         memcpy(&v, b, 8);
         EXPECT_EQ(v, 2.5);
     }},
    {"numeric_into_float", "0.25::numeric", SQLT_FLT, 4, 0, 0, 4, "",
     [](const unsigned char *b, const void *) {
         float v;
         memcpy(&v, b, 4);
         EXPECT_EQ(v, 0.25f);
     }},
    {"string_that_fits", "'abc'", SQLT_STR, 10, 0, 0, 3, std::string("abc\0", 4), nullptr},
    {"string_one_short_of_the_buffer", "'abcd'", SQLT_STR, 5, 0, 0, 4, std::string("abcd\0", 5), nullptr},
    {"string_as_long_as_the_buffer_is_cut_and_terminated", "'abcde'", SQLT_STR, 5, 0, 5, 5, std::string("abcd\0", 5), nullptr},
    {"long_string_cut_and_terminated", "'abcdefghij'", SQLT_STR, 5, 0, 10, 10, std::string("abcd\0", 5), nullptr},
    {"chars_padded_with_zero_bytes", "'ab'", SQLT_CHR, 5, 0, 0, 2, std::string("ab\0\0\0", 5), nullptr},
    {"chars_cut_to_the_buffer", "'abcdefgh'", SQLT_CHR, 5, 0, 8, 8, "abcde", nullptr},
    {"fixed_chars", "'xy'::char(4)", SQLT_AFC, 6, 0, 0, 4, std::string("xy  \0\0", 6), nullptr},
    {"varchar_with_length_prefix", "'abc'", SQLT_VCS, 7, 0, 0, 3, std::string("\3\0abc\0\0", 7), nullptr},
    {"varchar_prefix_carries_the_length_copied", "'abcdefgh'", SQLT_VCS, 7, 0, 8, 8, std::string("\5\0abcde", 7), nullptr},
    {"varbinary_with_length_prefix", "'\\x010203'::bytea", SQLT_VBI, 8, 0, 0, 3, B({3, 0, 1, 2, 3}), nullptr},
    {"varbinary_cut", "'\\x0102030405'::bytea", SQLT_VBI, 5, 0, 5, 5, B({3, 0, 1, 2, 3}), nullptr},
    {"binary_that_fits", "'\\x0102'::bytea", SQLT_BIN, 4, 0, 0, 2, B({1, 2, 0x55}), nullptr},
    {"binary_cut_shows_its_whole_length", "'\\x010203040506'::bytea", SQLT_BIN, 2, 0, 6, 6, B({1, 2, 0x55}),
     nullptr},
    {"number", "1234.5::numeric", SQLT_VNU, 22, 0, 0, 22, "",
     [](const unsigned char *b, const void *) { ExpectNumber(b, 1234.5); }},
    {"negative_number", "(-0.001)::numeric", SQLT_VNU, 22, 0, 0, 22, "",
     [](const unsigned char *b, const void *) { ExpectNumber(b, -0.001); }},
    // The server's text is longer than the number's 22 bytes; the number is whole.
    {"number_of_a_long_text_is_whole", "1234567890.123456789012::numeric", SQLT_VNU, 22, 0, 0, 22, "",
     [](const unsigned char *b, const void *) {
         char text[XAL_NUMBER_TEXT_MAX];
         XALNumberToString(reinterpret_cast<const XALNumber *>(b), text);
         EXPECT_STREQ(text, "1234567890.123456789012");
     }},
    {"date_into_7_bytes", "date '2024-02-29'", SQLT_DAT, 7, 0, 0, 7, "",
     [](const unsigned char *b, const void *) {
         TIMESTAMP_STRUCT ts{};
         XALDatToSQLTimestamp(b, &ts);
         EXPECT_EQ(ts.year, 2024);
         EXPECT_EQ(ts.month, 2);
         EXPECT_EQ(ts.day, 29);
     }},
    {"timestamp_into_xaldate", "timestamp '1999-12-31 23:59:58'", SQLT_ODT, 8, 0, 0, 8, "",
     [](const unsigned char *b, const void *) {
         const auto *d = reinterpret_cast<const XALDate *>(b);
         EXPECT_EQ(d->XALDateYYYY, 1999);
         EXPECT_EQ(d->XALDateMM, 12);
         EXPECT_EQ(d->XALDateDD, 31);
         EXPECT_EQ(d->XALDateTime.XALTimeHH, 23);
         EXPECT_EQ(d->XALDateTime.XALTimeMI, 59);
         EXPECT_EQ(d->XALDateTime.XALTimeSS, 58);
     }},
    {"timestamp_into_11_bytes", "timestamp '2001-02-03 04:05:06.5'", SQLT_OTIME, 11, 0, 0, 11, "",
     [](const unsigned char *b, const void *) {
         TIMESTAMP_STRUCT ts{};
         XALDTIMEToSQLTimestamp(b, &ts);
         EXPECT_EQ(ts.year, 2001);
         EXPECT_EQ(ts.second, 6);
         EXPECT_EQ(ts.fraction, 500000000u);
     }},
    {"timestamp_descriptor", "timestamp '2020-06-07 08:09:10.123456'", SQLT_TIMESTAMP, 8, XAL_DTYPE_TIMESTAMP, 0,
     32, "",
     [](const unsigned char *, const void *desc) {
         const auto *dt = static_cast<const XALDateTime *>(desc);
         EXPECT_EQ(dt->year, 2020);
         EXPECT_EQ(dt->month, 6);
         EXPECT_EQ(dt->day, 7);
         EXPECT_EQ(dt->hour, 8);
         EXPECT_EQ(dt->min, 9);
         EXPECT_EQ(dt->sec, 10);
         EXPECT_EQ(dt->fsec, 123456000u);
     }},
    {"date_descriptor", "date '1970-01-02'", SQLT_DATE, 8, XAL_DTYPE_DATE, 0, 32, "",
     [](const unsigned char *, const void *desc) {
         const auto *dt = static_cast<const XALDateTime *>(desc);
         EXPECT_EQ(dt->year, 1970);
         EXPECT_EQ(dt->month, 1);
         EXPECT_EQ(dt->day, 2);
     }},
    {"time_descriptor", "time '13:14:15'", SQLT_TIME, 8, XAL_DTYPE_TIME, 0, 32, "",
     [](const unsigned char *, const void *desc) {
         const auto *dt = static_cast<const XALDateTime *>(desc);
         EXPECT_EQ(dt->hour, 13);
         EXPECT_EQ(dt->min, 14);
         EXPECT_EQ(dt->sec, 15);
     }},
    {"negative_day_to_second_interval", "interval '-1 day -02:03:04.5'", SQLT_INTERVAL_DS, 8, XAL_DTYPE_INTERVAL_DS, 0,
     32, "",
     [](const unsigned char *, const void *desc) {
         const auto *iv = static_cast<const XALInterval *>(desc);
         EXPECT_EQ(iv->day, -1);
         EXPECT_EQ(iv->hour, -2);
         EXPECT_EQ(iv->minute, -3);
         EXPECT_EQ(iv->second, -4);
         EXPECT_EQ(iv->fsec, -500000000);
     }},
    {"year_to_month_interval", "interval '3 years 4 months'", SQLT_INTERVAL_YM, 8, XAL_DTYPE_INTERVAL_YM, 0, 32, "",
     [](const unsigned char *, const void *desc) {
         const auto *iv = static_cast<const XALInterval *>(desc);
         EXPECT_EQ(iv->year, 3);
         EXPECT_EQ(iv->month, 4);
     }},
    {"null_with_indicator", "null::int", SQLT_INT, 4, 0, -1, 0, B({0x55, 0x55, 0x55, 0x55}), nullptr},
    {"null_varchar_has_an_empty_prefix", "null::text", SQLT_VCS, 6, 0, -1, 0, B({0, 0, 0x55, 0x55}), nullptr},
};

void XalFetch::ExpectEveryType() {
    for (const TypeCase &c : kTypes) {
        SCOPED_TRACE(c.name);
        Prepare(std::string("select ") + c.expr);
        unsigned char buf[64];
        memset(buf, 0x55, sizeof buf);
        void *desc = nullptr;
        if (c.descriptor) {
            desc = Descriptor(c.descriptor);
            memcpy(buf, &desc, sizeof desc);
        }
        sb2 ind = 99;
        ub2 rlen = 0xabcd;
        Define(1, buf, c.value_sz, c.dty, &ind, &rlen);
        Open();
        ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << FirstError();
        EXPECT_EQ(ind, c.ind);
        EXPECT_EQ(rlen, c.ind == -1 ? 0xabcd : c.rlen);
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), c.bytes.size()), c.bytes);
        }
        if (c.check) c.check(buf, desc);
        EXPECT_EQ(st->rows_fetched, 1u);
    }
}

TEST_P(XalFetch, EveryExternalTypeThroughADefine) { ExpectEveryType(); }

// Under a process locale whose decimal point is a comma, as applications
// with localised output set it, every type reads the server's values as in
// the C locale: numbers into an XALNumber above all, and a number bound
// from one and read back.
TEST_P(XalFetch, EveryExternalTypeThroughADefineUnderACommaLocale) {
    CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.why();
    ExpectEveryType();

    XALNumber in{}, out{};
    const std::string half = "-1234.25";
    ASSERT_EQ(XALNumberFromText(err, T(half), static_cast<ub4>(half.size()), nullptr, 0, nullptr, 0, &in), 0)
        << FirstError();
    Prepare("select v * 2, v::text from (select :1::numeric as v) t");
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st, &b, err, 1, &in, sizeof in, SQLT_VNU, nullptr, nullptr, nullptr, 0, nullptr, 0), 0)
        << FirstError();
    char text[32] = {0};
    Define(1, &out, sizeof out, SQLT_VNU);
    Define(2, text, sizeof text, SQLT_STR);
    Open();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << FirstError();
    ExpectNumber(out.XALNumberPart, -2468.5);
    EXPECT_STREQ(text, "-1234.25");
}

// A 2-byte length prefix tells at most 65535 bytes: a varchar or varbinary
// define larger than that takes that many of a longer value, says so in its
// prefix and reports the cut with the whole length.
TEST_P(XalFetch, LengthPrefixedValuesBeyond16Bits) {
    struct Case {
        const char *name;
        ub2 dty;
        int length;
    } cases[] = {
        {"varchar of 40000 bytes", SQLT_VCS, 40000},   {"varchar of 70000 bytes", SQLT_VCS, 70000},
        {"varbinary of 40000 bytes", SQLT_VBI, 40000}, {"varbinary of 70000 bytes", SQLT_VBI, 70000},
    };
    constexpr sb4 kSize = 70002;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(c.length);
        Prepare(c.dty == SQLT_VCS ? "select repeat('a', " + n + ")" : "select decode(repeat('61', " + n + "), 'hex')");
        std::vector<unsigned char> buf(kSize, 0x55);
        sb2 ind = 99;
        ub2 rlen = 0;
        Define(1, buf.data(), kSize, c.dty, &ind, &rlen);
        Open();
        ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << FirstError();
        const int kept = std::min(c.length, 65535);
        ub2 prefix = 0;
        memcpy(&prefix, buf.data(), 2);
        EXPECT_EQ(prefix, kept);
        EXPECT_EQ(ind, c.length > 65535 ? -2 : 0);
        EXPECT_EQ(rlen, kept);
        EXPECT_TRUE(std::string(reinterpret_cast<char *>(buf.data()) + 2, kept) == std::string(kept, 'a'))
            << "the value's first bytes";
    }
}

// ---- arrays ----

TEST_P(XalFetch, ArrayFetchPastTheEndGivesTheRowsLeft) {
    Prepare("select g, 'r' || g from generate_series(1, 14) g order by g");
    int ids[10];
    char names[10][8];
    sb2 ind[10];
    ub2 len[10];
    Define(1, ids, 4, SQLT_INT);
    Define(2, names, 8, SQLT_STR, ind, len);
    Open();
    ASSERT_EQ(XALStmtFetch(st, err, 10, XAL_FETCH_NEXT, 0), 0) << FirstError();
    EXPECT_EQ(st->rows_fetched, 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ids[i], i + 1);
        EXPECT_EQ(std::string(names[i]), "r" + std::to_string(i + 1));
        EXPECT_EQ(ind[i], 0);
        EXPECT_EQ(len[i], std::to_string(i + 1).size() + 1);
    }
    memset(ids, 0, sizeof ids);
    EXPECT_EQ(XALStmtFetch(st, err, 10, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_EQ(st->rows_fetched, 4u);
    EXPECT_EQ(ErrorCode(), 1403);
    EXPECT_EQ(FirstError(), "No Data Found");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ids[i], 11 + i);
    EXPECT_EQ(ids[4], 0) << "nothing is written past the rows fetched";
    EXPECT_EQ(XALStmtFetch(st, err, 10, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_EQ(st->rows_fetched, 0u);
}

// A loop fetching until no data ends also when nothing receives the rows.
TEST_P(XalFetch, FetchWithoutDefinesTakesTheRowsAndEnds) {
    Prepare("select g, 'r' || g from generate_series(1, 5) g order by g");
    Open();
    std::vector<sword> got;
    for (int i = 0; i < 10 && (got.empty() || got.back() == 0); i++)
        got.push_back(XALStmtFetch(st, err, 2, XAL_FETCH_NEXT, 0));
    EXPECT_EQ(got, (std::vector<sword>{0, 0, XAL_NO_DATA}));
    EXPECT_EQ(st->rows_fetched, 1u);
    EXPECT_EQ(ErrorCode(), 1403);
    ub4 count = 0;
    ASSERT_EQ(XALAttrGet(st, XAL_HTYPE_STMT, &count, nullptr, XAL_ATTR_ROW_COUNT, err), 0);
    EXPECT_EQ(count, 5u);
}

// A statement fetched without defines moves as one fetched into defines, in
// every orientation and over a LOB-sized column; a define given between two
// such fetches receives the next row.
TEST_P(XalFetch, FetchWithoutDefinesMovesAsAFetchIntoDefines) {
    const std::string sql = "select g, repeat('y', 40000) from generate_series(1, 10) g order by g";
    XALStmt *bare = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&bare), XAL_HTYPE_STMT, 0, nullptr), 0);
    ASSERT_EQ(XALStmtPrepare(bare, err, T(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << FirstError();
    Prepare(sql);
    int ids[4];
    Define(1, ids, 4, SQLT_INT);
    Open(XAL_STMT_SCROLLABLE_READONLY);
    ASSERT_EQ(XALStmtExecute(svc, bare, err, 0, 0, nullptr, nullptr, XAL_STMT_SCROLLABLE_READONLY), 0)
        << FirstError();
    const struct { ub2 orientation; sb4 offset; ub4 nrows; } steps[] = {
        {XAL_FETCH_NEXT, 0, 3}, {XAL_FETCH_PRIOR, 0, 2}, {XAL_FETCH_LAST, 0, 1}, {XAL_FETCH_FIRST, 0, 4},
        {XAL_FETCH_RELATIVE, 2, 2}, {XAL_FETCH_ABSOLUTE, -2, 1}, {XAL_FETCH_CURRENT, 0, 1},
        {XAL_FETCH_ABSOLUTE, 4, 1},
    };
    int n = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        EXPECT_EQ(XALStmtFetch2(bare, err, s.nrows, s.orientation, s.offset, 0),
                  XALStmtFetch2(st, err, s.nrows, s.orientation, s.offset, 0));
        EXPECT_EQ(bare->rows_fetched, st->rows_fetched);
    }
    int next = 0;
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(bare, &d, err, 1, &next, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(XALStmtFetch2(bare, err, 1, XAL_FETCH_NEXT, 0, 0), 0) << FirstError();
    ASSERT_EQ(XALStmtFetch2(st, err, 1, XAL_FETCH_NEXT, 0, 0), 0) << FirstError();
    EXPECT_EQ(next, ids[0]);
    EXPECT_EQ(XALHandleFree(bare, XAL_HTYPE_STMT), 0);
}

// A query that was never executed, or executed to be described only, has no
// rows to fetch: a fetch fails the same with defines and without, never
// succeeding with nothing, which would keep a fetch loop going for ever.
TEST_P(XalFetch, FetchOfAQueryNotRunFailsWithOrWithoutDefines) {
    const std::string sql = "select g from generate_series(1, 3) g";
    XALStmt *bare = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&bare), XAL_HTYPE_STMT, 0, nullptr), 0);
    int ids[4];
    for (const ub4 mode : {~0u, static_cast<ub4>(XAL_DESCRIBE_ONLY)}) {
        SCOPED_TRACE(mode == ~0u ? "prepared only" : "described only");
        ASSERT_EQ(XALStmtPrepare(bare, err, T(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << FirstError();
        Prepare(sql);
        Define(1, ids, 4, SQLT_INT);
        if (mode != ~0u) {
            Open(mode);
            ASSERT_EQ(XALStmtExecute(svc, bare, err, 0, 0, nullptr, nullptr, mode), 0) << FirstError();
        }
        EXPECT_EQ(XALStmtFetch2(st, err, 1, XAL_FETCH_NEXT, 0, 0), XAL_ERROR);
        EXPECT_EQ(XALStmtFetch2(bare, err, 1, XAL_FETCH_NEXT, 0, 0), XAL_ERROR);
        EXPECT_EQ(bare->rows_fetched, 0u);
    }
    EXPECT_EQ(XALHandleFree(bare, XAL_HTYPE_STMT), 0);
}

TEST_P(XalFetch, FirstFetchOfTheExecuteAndTheNextCallContinue) {
    Prepare("select g from generate_series(1, 5) g order by g");
    int ids[3] = {0, 0, 0};
    Define(1, ids, 4, SQLT_INT);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 3, 0, nullptr, nullptr, 0), 0) << FirstError();
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(XALStmtFetch(st, err, 3, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_EQ(st->rows_fetched, 2u);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 5);
    EXPECT_EQ(ids[2], 3);
}

struct Row {
    int id;
    char name[12];
    sb2 name_ind;
    ub2 name_len;
    double x;
    XALNumber amount;
    sb2 amount_ind;
    XALDateTime *at;
};

TEST_P(XalFetch, ArraysOfStructsFollowTheirSkips) {
    Prepare("select g, case when g = 2 then null else repeat('n', g * 3) end, g / 4.0, g * 1.5, "
            "timestamp '2000-01-01' + g * interval '1 day' from generate_series(1, 5) g order by g");
    Row rows[5];
    memset(rows, 0, sizeof rows);
    for (Row &r : rows) r.at = static_cast<XALDateTime *>(Descriptor(XAL_DTYPE_TIMESTAMP));
    XALDefine *d[5];
    d[0] = Define(1, &rows[0].id, 4, SQLT_INT);
    d[1] = Define(2, rows[0].name, sizeof rows[0].name, SQLT_STR, &rows[0].name_ind, &rows[0].name_len);
    d[2] = Define(3, &rows[0].x, 8, SQLT_FLT);
    d[3] = Define(4, &rows[0].amount, sizeof(XALNumber), SQLT_VNU, &rows[0].amount_ind);
    d[4] = Define(5, &rows[0].at, sizeof(XALDateTime *), SQLT_TIMESTAMP);
    for (XALDefine *x : d) ASSERT_EQ(XALDefineArrayOfStruct(x, err, sizeof(Row), sizeof(Row), sizeof(Row), 0), 0);
    Open();
    ASSERT_EQ(XALStmtFetch(st, err, 5, XAL_FETCH_NEXT, 0), 0) << FirstError();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Row &r = rows[i];
        const int g = i + 1;
        EXPECT_EQ(r.id, g);
        if (g == 2) {
            EXPECT_EQ(r.name_ind, -1);
        } else {
            EXPECT_EQ(r.name_ind, g * 3 > 11 ? g * 3 : 0);
            EXPECT_EQ(r.name_len, g * 3);
            EXPECT_EQ(std::string(r.name), std::string(std::min(g * 3, 11), 'n'));
        }
        EXPECT_DOUBLE_EQ(r.x, g / 4.0);
        ExpectNumber(reinterpret_cast<const unsigned char *>(&r.amount), g * 1.5);
        EXPECT_EQ(r.at->day, 1 + g);
    }
}

// Records of a C application's packed structs: the int, indicator and
// returned length of each lie at odd addresses. Arrays and single rows alike
// arrive whole.
#pragma pack(push, 1)
struct PackedRow {
    char tag;
    int id;
    sb2 ind;
    ub2 len;
    char name[6];
};
#pragma pack(pop)

// A field's address in a packed record (no typed pointer to it is taken).
char *FieldAt(PackedRow *r, size_t offset) { return reinterpret_cast<char *>(r) + offset; }

TEST_P(XalFetch, ArraysOfPackedRecordsAtOddAddresses) {
    for (const ub4 nrows : {3u, 1u}) {
        SCOPED_TRACE(std::to_string(nrows) + " rows");
        Prepare("select g, 'n' || g from generate_series(1, 3) g order by g");
        PackedRow rows[3];
        memset(rows, 0x55, sizeof rows);
        // One row goes into the second record, two records' worth in.
        PackedRow *into = nrows == 1 ? rows + 1 : rows;
        XALDefine *d1 = Define(1, FieldAt(into, offsetof(PackedRow, id)), 4, SQLT_INT,
                               FieldAt(into, offsetof(PackedRow, ind)));
        XALDefine *d2 = Define(2, into->name, sizeof into->name, SQLT_STR, nullptr,
                               reinterpret_cast<ub2 *>(FieldAt(into, offsetof(PackedRow, len))));
        ASSERT_EQ(XALDefineArrayOfStruct(d1, err, sizeof(PackedRow), sizeof(PackedRow), 0, 0), 0);
        ASSERT_EQ(XALDefineArrayOfStruct(d2, err, sizeof(PackedRow), 0, sizeof(PackedRow), 0), 0);
        Open();
        ASSERT_EQ(XALStmtFetch(st, err, nrows, XAL_FETCH_NEXT, 0), 0) << FirstError();
        for (ub4 i = 0; i < nrows; ++i) {
            const PackedRow &r = into[i];
            EXPECT_EQ(int{r.id}, static_cast<int>(i + 1));
            EXPECT_EQ(sb2{r.ind}, 0);
            EXPECT_EQ(ub2{r.len}, 2);
            EXPECT_EQ(std::string(r.name), "n" + std::to_string(i + 1));
        }
        EXPECT_EQ(rows[0].tag, 0x55);
    }
}

// The descriptor pointers of packed records lie at odd addresses too: each
// row's value goes into the descriptor its record points to, and an
// interval define's pointer is read the same way.
#pragma pack(push, 1)
struct PackedDescriptorRow {
    char tag;
    void *at;
    sb2 ind;
};
#pragma pack(pop)

TEST_P(XalFetch, DescriptorPointersInPackedRecordsAtOddAddresses) {
    struct Case {
        const char *name;
        const char *expr;
        ub2 dty;
        ub4 kind;
    } cases[] = {
        {"timestamp", "timestamp '2020-01-01 10:00:00' + g * interval '1 day'", SQLT_TIMESTAMP, XAL_DTYPE_TIMESTAMP},
        {"date", "date '2020-01-01' + g", SQLT_DATE, XAL_DTYPE_DATE},
        {"interval", "g * interval '1 day'", SQLT_INTERVAL_DS, XAL_DTYPE_INTERVAL_DS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(std::string("select ") + c.expr + " from generate_series(1, 3) g order by g");
        PackedDescriptorRow rows[3];
        memset(rows, 0x55, sizeof rows);
        for (PackedDescriptorRow &r : rows) r.at = Descriptor(c.kind);
        char *base = reinterpret_cast<char *>(rows);
        XALDefine *d = Define(1, base + offsetof(PackedDescriptorRow, at), sizeof(void *), c.dty,
                              base + offsetof(PackedDescriptorRow, ind));
        ASSERT_EQ(XALDefineArrayOfStruct(d, err, sizeof(PackedDescriptorRow), sizeof(PackedDescriptorRow), 0, 0), 0);
        Open();
        ASSERT_EQ(XALStmtFetch(st, err, 3, XAL_FETCH_NEXT, 0), 0) << FirstError();
        for (int i = 0; i < 3; ++i) {
            const PackedDescriptorRow &r = rows[i];
            EXPECT_EQ(sb2{r.ind}, 0);
            EXPECT_EQ(r.tag, 0x55);
            if (c.dty == SQLT_INTERVAL_DS) {
                EXPECT_EQ(static_cast<const XALInterval *>(r.at)->day, i + 1);
            } else {
                EXPECT_EQ(static_cast<const XALDateTime *>(r.at)->day, i + 2);
                EXPECT_EQ(static_cast<const XALDateTime *>(r.at)->month, 1);
            }
        }
    }
}

// ---- scrolling ----

struct ScrollStep {
    ub2 orientation;
    sb4 offset;
    ub4 nrows;
    sword result;
    std::vector<int> rows;
};

// Each step as a run of single-row fetches would take it from where the
// previous one left the cursor; CURRENT gives the row the cursor is on
// again and leaves it there.
const ScrollStep kScrollSteps[] = {
        {XAL_FETCH_NEXT, 0, 3, 0, {1, 2, 3}},
        {XAL_FETCH_PRIOR, 0, 2, 0, {2, 1}},
        {XAL_FETCH_ABSOLUTE, 5, 2, 0, {5, 6}},
        {XAL_FETCH_RELATIVE, 2, 1, 0, {8}},
        {XAL_FETCH_CURRENT, 0, 1, 0, {8}},
        {XAL_FETCH_CURRENT, 0, 1, 0, {8}},
        {XAL_FETCH_NEXT, 0, 1, 0, {9}},
        {XAL_FETCH_FIRST, 0, 2, 0, {1, 2}},
        {XAL_FETCH_NEXT, 0, 3, 0, {3, 4, 5}},
        {XAL_FETCH_CURRENT, 0, 1, 0, {5}},
        {XAL_FETCH_RELATIVE, -1, 2, 0, {4, 5}},
        {XAL_FETCH_NEXT, 0, 2, 0, {6, 7}},
        {XAL_FETCH_PRIOR, 0, 1, 0, {6}},
        {XAL_FETCH_LAST, 0, 3, XAL_NO_DATA, {10}},
        {XAL_FETCH_PRIOR, 0, 1, 0, {10}},
        {XAL_FETCH_ABSOLUTE, 8, 4, XAL_NO_DATA, {8, 9, 10}},
        {XAL_FETCH_PRIOR, 0, 2, 0, {10, 9}},
        {XAL_FETCH_ABSOLUTE, -2, 1, 0, {9}},
        {XAL_FETCH_RELATIVE, 5, 1, XAL_NO_DATA, {}},
};

void RunScrollSteps(XALStmt *st, XALError *err, int *ids) {
    int n = 0;
    for (const ScrollStep &s : kScrollSteps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        memset(ids, 0, 4 * sizeof(int));
        EXPECT_EQ(XALStmtFetch2(st, err, s.nrows, s.orientation, s.offset, 0), s.result);
        ASSERT_EQ(st->rows_fetched, s.rows.size());
        for (size_t i = 0; i < s.rows.size(); ++i) EXPECT_EQ(ids[i], s.rows[i]);
    }
    EXPECT_EQ(XALStmtFetch2(st, err, 1, 0, 0, 0), XAL_ERROR) << "orientation 0 is refused by the engine";
}

// A query scrolls whatever form it is written in.
TEST_P(XalFetch, ScrollOrientationsMoveAsRowByRowFetches) {
    const std::string table = "xal_fetch_scroll_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (g int)");
    Run("insert into " + table + " select g from generate_series(1, 10) g");
    const std::string texts[] = {
        "select g from generate_series(1, 10) g order by g",
        "values (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)",
        "table " + table + " order by g",
        "with t as (select 1) values (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)",
    };
    for (const std::string &sql : texts) {
        SCOPED_TRACE(sql);
        Prepare(sql);
        int ids[4];
        Define(1, ids, 4, SQLT_INT);
        Open(XAL_STMT_SCROLLABLE_READONLY);
        RunScrollSteps(st, err, ids);
    }
    Run("drop table " + table);
}

// A forward cursor gives its current row again while the row is still held
// (a whole result); one read from a server cursor in blocks refuses CURRENT
// as it refuses every move but forward. Either way the cursor stays where
// it was: never the next row in place of the current one.
TEST_P(XalFetch, CurrentOnAForwardCursorGivesTheRowAgainOrIsRefused) {
    Prepare("select g from generate_series(1, 5) g order by g");
    int ids[4];
    Define(1, ids, 4, SQLT_INT);
    Open();
    const bool blocks = GetParam() == Route::DeclareFetch;
    const sword again = blocks ? XAL_ERROR : 0;
    const ScrollStep steps[] = {
            {XAL_FETCH_NEXT, 0, 2, 0, {1, 2}},
            {XAL_FETCH_CURRENT, 0, 1, again, blocks ? std::vector<int>{} : std::vector<int>{2}},
            {XAL_FETCH_NEXT, 0, 1, 0, {3}},
            {XAL_FETCH_CURRENT, 0, 1, again, blocks ? std::vector<int>{} : std::vector<int>{3}},
            {XAL_FETCH_NEXT, 0, 4, XAL_NO_DATA, {4, 5}},
    };
    int n = 0;
    for (const ScrollStep &s : steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        memset(ids, 0, sizeof ids);
        EXPECT_EQ(XALStmtFetch2(st, err, s.nrows, s.orientation, s.offset, 0), s.result) << FirstError();
        ASSERT_EQ(st->rows_fetched, s.rows.size());
        for (size_t i = 0; i < s.rows.size(); ++i) EXPECT_EQ(ids[i], s.rows[i]);
    }
}

// Array fetches over a forward cursor the engine reads from the server in
// blocks of three (with UseDeclareFetch; a whole result otherwise): the
// arrays cut across the blocks.
TEST_P(XalFetch, ArraysAcrossTheBlocksOfAForwardCursor) {
    StatementClass *hs = st->hstmt;
    const char *sql = "select g, 'v' || g from generate_series(1, 10) g order by g";
    ASSERT_EQ(MY_ExecDirect(hs, reinterpret_cast<const SQLCHAR *>(sql), SQL_NTS, 0), 0);
    if (GetParam() == Route::DeclareFetch) {
        ASSERT_TRUE(hs->miscinfo & STMT_MISC_CURSOR) << "a server cursor";
    }
    st->cCols = 2;
    int ids[4];
    char text[4][4];
    Define(1, ids, 4, SQLT_INT);
    Define(2, text, 4, SQLT_STR);
    const std::vector<int> expected[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}};
    for (const std::vector<int> &rows : expected) {
        const sword rc = XALStmtFetch(st, err, 4, XAL_FETCH_NEXT, 0);
        EXPECT_EQ(rc, rows.size() == 4 ? 0 : XAL_NO_DATA) << FirstError();
        ASSERT_EQ(st->rows_fetched, rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(ids[i], rows[i]);
            EXPECT_EQ(std::string(text[i]), "v" + std::to_string(rows[i]).substr(0, 2));
        }
    }
    EXPECT_EQ(XALStmtFetch(st, err, 4, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
}

// ---- NULL and truncation ----

TEST_P(XalFetch, NullWithoutIndicatorEndsTheCallAfterItsRow) {
    Prepare("select g, case when g = 3 then null else g * 10 end from generate_series(1, 6) g order by g");
    int ids[6] = {0};
    int vals[6] = {0};
    Define(1, ids, 4, SQLT_INT);
    Define(2, vals, 4, SQLT_INT);
    Open();
    EXPECT_EQ(XALStmtFetch(st, err, 6, XAL_FETCH_NEXT, 0), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1405);
    EXPECT_EQ(FirstError(), "fetched column value is NULL");
    EXPECT_TRUE(XAL_FetchMetNullWithoutIndicator(st));
    EXPECT_EQ(st->rows_fetched, 3u);
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(vals[1], 20);
    // The next call goes on after the row with the NULL.
    memset(ids, 0, sizeof ids);
    EXPECT_EQ(XALStmtFetch(st, err, 6, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_FALSE(XAL_FetchMetNullWithoutIndicator(st));
    EXPECT_EQ(st->rows_fetched, 3u);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(vals[2], 60);
}

TEST_P(XalFetch, ConversionErrorReportsTheEngineDiagnosticAndKeepsEarlierRows) {
    Prepare("select v from (values (1, 1), (2, 2), (3, 40000), (4, 4), (5, 5)) t (k, v) order by k");
    short vals[5] = {0};
    Define(1, vals, 2, SQLT_INT);
    Open();
    EXPECT_EQ(XALStmtFetch(st, err, 5, XAL_FETCH_NEXT, 0), XAL_ERROR);
    EXPECT_EQ(st->rows_fetched, 2u);
    EXPECT_EQ(vals[1], 2);
    EXPECT_NE(FirstError(), "");
    // The row that did not fit is passed, as a single-row fetch passes it.
    EXPECT_EQ(XALStmtFetch(st, err, 5, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_EQ(st->rows_fetched, 2u);
    EXPECT_EQ(vals[0], 4);
    EXPECT_EQ(vals[1], 5);
}

// An array fetch that stops at a row whose value does not convert reports
// that row's error, whatever warnings the rows before and after it drew (a
// text cut to its buffer in every row): not a truncation, and not nothing
// because the rows before filled the engine's records.
TEST_P(XalFetch, ConversionErrorIsTheReasonWhateverTheWarningsAroundIt) {
    struct Case {
        const char *name;
        int rows, failing;  // the failing row counts from 1
        bool cut;           // the second column is cut to its buffer in every row
    } cases[] = {
        {"row 3 of 6, texts cut", 6, 3, true},
        {"row 20 of 30, texts cut", 30, 20, true},
        {"row 20 of 30, texts whole", 30, 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare("select case when g = " + std::to_string(c.failing) + " then 'x' else g::text end, '" +
                (c.cut ? "a longer text " : "t") + "' || g from generate_series(1, " + std::to_string(c.rows) +
                ") g order by g::int");
        std::vector<int> vals(c.rows, 0);
        std::vector<char> texts(static_cast<size_t>(c.rows) * 32, 0);
        std::vector<sb2> inds(c.rows, 0);
        Define(1, vals.data(), 4, SQLT_INT);
        Define(2, texts.data(), c.cut ? 4 : 32, SQLT_STR, inds.data());
        if (c.cut) {
            XALDefine *d = nullptr;
            ASSERT_EQ(XALDefineByPos(st, &d, err, 2, texts.data(), 4, SQLT_STR, inds.data(), nullptr, nullptr, 0), 0);
            ASSERT_EQ(XALDefineArrayOfStruct(d, err, 32, sizeof(sb2), 0, 0), 0);
        }
        Open();
        EXPECT_EQ(XALStmtFetch(st, err, static_cast<ub4>(c.rows), XAL_FETCH_NEXT, 0), XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(FirstError(&code), "Invalid character value for cast specification");
        EXPECT_EQ(code, 22018);
        EXPECT_EQ(st->rows_fetched, static_cast<ub4>(c.failing - 1));
        EXPECT_EQ(vals[c.failing - 2], c.failing - 1);
        // The next call goes on after the failing row.
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_SUCCESS) << FirstError();
        EXPECT_EQ(vals[0], c.failing + 1);
    }
}

// A value cut to a define without indicators: the row is delivered, cut,
// and the call says so, XAL_SUCCESS_WITH_INFO with 1406 (01004), whether
// the fetch call or the execute's first fetch read it. With an indicator
// the indicator tells the whole length and the call succeeds.
struct CutCase {
    const char *name;
    const char *expr;
    ub2 dty;
    sb4 value_sz;
    std::string bytes;  // the buffer's bytes after the fetch
    sb2 length;         // the value's whole length
};

const CutCase kCuts[] = {
    {"str", "'abcdefghij'", SQLT_STR, 5, std::string("abcd\0", 5), 10},
    {"chr", "'abcdefgh'", SQLT_CHR, 5, "abcde", 8},
    {"afc", "'abcdefgh'::char(8)", SQLT_AFC, 5, "abcde", 8},
    {"vcs", "'abcdefgh'", SQLT_VCS, 7, std::string("\5\0abcde", 7), 8},
    {"lvc", "'abcdefgh'", SQLT_LVC, 5, "abcde", 8},
    {"avc", "'abcdefgh'", SQLT_AVC, 5, "abcde", 8},
    {"lng", "'abcdefgh'", SQLT_LNG, 5, "abcde", 8},
    {"vbi", "'\\x0102030405'::bytea", SQLT_VBI, 5, B({3, 0, 1, 2, 3}), 5},
    {"bin", "'\\x010203040506'::bytea", SQLT_BIN, 2, B({1, 2}), 6},
    {"lvb", "'\\x010203040506'::bytea", SQLT_LVB, 2, B({1, 2}), 6},
};

TEST_P(XalFetch, ValueCutToADefineWithoutIndicatorsIsSuccessWithInformation) {
    for (const CutCase &c : kCuts) {
        for (bool byExecute : {false, true}) {
            for (bool indicator : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (byExecute ? ", the execute's fetch" : ", a fetch call") +
                             (indicator ? ", with an indicator" : ", without indicators"));
                Prepare(std::string("select ") + c.expr);
                unsigned char buf[16];
                memset(buf, 0x55, sizeof buf);
                sb2 ind = 99;
                Define(1, buf, c.value_sz, c.dty, indicator ? &ind : nullptr);
                sword rc;
                if (byExecute) {
                    rc = XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0);
                } else {
                    Open();
                    rc = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
                }
                EXPECT_EQ(st->rows_fetched, 1u);
                EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), c.bytes.size()), c.bytes);
                if (indicator) {
                    EXPECT_EQ(rc, XAL_SUCCESS) << FirstError();
                    EXPECT_EQ(ind, c.length);
                } else {
                    EXPECT_EQ(rc, XAL_SUCCESS_WITH_INFO);
                    EXPECT_EQ(FirstError(), "fetched column value was truncated");
                    EXPECT_EQ(ErrorCode(), 1406);
                    EXPECT_EQ(State(), "01004");
                    EXPECT_EQ(err->err_count, 1);
                }
                EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
            }
        }
    }
}

// An array fetch with one cut value among its rows delivers every row and
// says so once; the end of the rows (fewer than asked) is told instead.
TEST_P(XalFetch, ArrayFetchWithACutRowDeliversEveryRow) {
    Prepare("select case when g = 2 then 'abcdefgh' else 'r' || g end from generate_series(1, 3) g order by g");
    char texts[4][5];
    memset(texts, 0x55, sizeof texts);
    Define(1, texts, 5, SQLT_STR);
    Open();
    EXPECT_EQ(XALStmtFetch(st, err, 3, XAL_FETCH_NEXT, 0), XAL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ErrorCode(), 1406);
    EXPECT_EQ(st->rows_fetched, 3u);
    EXPECT_STREQ(texts[0], "r1");
    EXPECT_STREQ(texts[1], "abcd");
    EXPECT_STREQ(texts[2], "r3");
    EXPECT_EQ(XALStmtFetch(st, err, 3, XAL_FETCH_NEXT, 0), XAL_NO_DATA);

    Open();
    EXPECT_EQ(XALStmtFetch(st, err, 4, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_EQ(ErrorCode(), 1403);
    EXPECT_EQ(st->rows_fetched, 3u);
    EXPECT_STREQ(texts[1], "abcd");
}

// Several columns of a row: two cut values make one record; a cut value
// and an error in the same row (a NULL without indicator, a value that does
// not convert) make the error the call's outcome; a cut told by its
// indicator beside one without indicators still makes the call say so.
TEST_P(XalFetch, CutValuesBesideOtherColumnsOfTheirRow) {
    struct Case {
        const char *name;
        const char *second;  // the second column's value
        ub2 dty;             // the second define's type
        bool indicator;      // the second define has one
        sword rc;
        sb4 code;
    } cases[] = {
        {"two values cut", "'abcdefgh'", SQLT_STR, false, XAL_SUCCESS_WITH_INFO, 1406},
        {"one cut, one told by its indicator", "'abcdefgh'", SQLT_STR, true, XAL_SUCCESS_WITH_INFO, 1406},
        {"one cut, a NULL without indicator", "null::text", SQLT_STR, false, XAL_ERROR, 1405},
        {"one cut, a value that does not convert", "'x'", SQLT_INT, false, XAL_ERROR, 22018},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(std::string("select 'abcdefghij', ") + c.second);
        char first[5] = {0};
        char second[8] = {0};
        sb2 ind = 0;
        Define(1, first, sizeof first, SQLT_STR);
        Define(2, second, c.dty == SQLT_INT ? 4 : 5, c.dty, c.indicator ? &ind : nullptr);
        Open();
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), c.rc);
        EXPECT_EQ(ErrorCode(), c.code) << FirstError();
        EXPECT_EQ(err->err_count, 1);
        if (c.rc != XAL_ERROR || c.code == 1405) {
            EXPECT_STREQ(first, "abcd") << "the row is delivered";
        }
        if (c.indicator) {
            EXPECT_EQ(ind, 8);
        }
    }
}

// ---- array elements at their skips ----

// Rows past the first go at the define's skips: a skip shorter than one
// element (the pointer a descriptor or locator element holds, a fixed
// layout, a number, an indicator, a length) would put a row into the next
// element and the last past the array (each array here is a heap block of
// exactly two such short elements). Refused before anything is read; one
// row at a time uses element 0 only and goes on.
TEST_P(XalFetch, DefineSkipsShorterThanAnElementAreRefusedForArrays) {
    void *lob = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &lob, XAL_DTYPE_LOB, 0, nullptr), 0);
    descriptors_.push_back(lob);
    descriptor_types_.push_back(XAL_DTYPE_LOB);
    void *stamp = Descriptor(XAL_DTYPE_TIMESTAMP);
    enum class Skip { Value, Indicator, Length };
    struct Case {
        const char *name;
        const char *expr;
        ub2 dty;
        sb4 value_sz;
        void *pointer;  // the element's descriptor or locator
        Skip skip;
        ub4 by;
        const char *error;
    } cases[] = {
        {"timestamp descriptors 4 bytes apart", "timestamp '2024-01-02 03:04:05'", SQLT_TIMESTAMP, 8, stamp,
         Skip::Value, 4, "The define's skip between values is smaller than one value of its external type"},
        {"LOB locators 4 bytes apart", "'lob'::text", SQLT_CLOB, 8, lob, Skip::Value, 4,
         "The define's skip between values is smaller than one value of its external type"},
        {"7-byte dates 4 bytes apart", "date '2024-01-02'", SQLT_DAT, 7, nullptr, Skip::Value, 4,
         "The define's skip between values is smaller than one value of its external type"},
        {"4-byte integers 2 bytes apart", "g", SQLT_INT, 4, nullptr, Skip::Value, 2,
         "The define's skip between values is smaller than one value of its external type"},
        {"indicators 1 byte apart", "g", SQLT_INT, 4, nullptr, Skip::Indicator, 1,
         "The define's skip between indicators is smaller than an indicator"},
        {"lengths 1 byte apart", "g", SQLT_INT, 4, nullptr, Skip::Length, 1,
         "The define's skip between returned lengths is smaller than a length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(std::string("select ") + c.expr + " from generate_series(1, 3) g");
        const size_t valueBytes = c.skip == Skip::Value ? 2 * c.by : 2 * static_cast<size_t>(c.value_sz);
        auto values = std::make_unique<unsigned char[]>(valueBytes);
        memset(values.get(), 0, valueBytes);
        if (c.pointer) memcpy(values.get(), &c.pointer, sizeof c.pointer);
        auto inds = std::make_unique<unsigned char[]>(c.skip == Skip::Indicator ? 2 : 4);
        auto lens = std::make_unique<unsigned char[]>(c.skip == Skip::Length ? 2 : 4);
        XALDefine *d = Define(1, values.get(), c.value_sz, c.dty, inds.get(), reinterpret_cast<ub2 *>(lens.get()));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(XALDefineArrayOfStruct(d, err, c.skip == Skip::Value ? c.by : static_cast<ub4>(c.value_sz),
                                         c.skip == Skip::Indicator ? c.by : 2, c.skip == Skip::Length ? c.by : 2, 2),
                  0);
        Open();
        EXPECT_EQ(XALStmtFetch(st, err, 2, XAL_FETCH_NEXT, 0), XAL_ERROR);
        EXPECT_EQ(FirstError(), c.error);
        EXPECT_EQ(st->rows_fetched, 0u);
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_SUCCESS) << FirstError();
        EXPECT_EQ(st->rows_fetched, 1u);
    }
}

// The define table is sized from the statement: a define makes entries up
// to its position, the execute up to the described columns, and a define
// handle stays where it was handed out while the table grows.
TEST_P(XalFetch, DefineTableIsSizedFromTheStatement) {
    Prepare("select g, g * 10, g * 100 from generate_series(1, 3) g");
    int32_t tens = 0;
    int32_t hundreds = 0;
    XALDefine *d = Define(2, &tens, 4, SQLT_INT);
    EXPECT_EQ(st->cDefines, 2);
    Open();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << FirstError();
    EXPECT_EQ(tens, 10);
    EXPECT_EQ(st->cDefines, 3);
    EXPECT_EQ(st->pDefine[1], d);
    Define(3, &hundreds, 4, SQLT_INT);
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << FirstError();
    EXPECT_EQ(tens, 20);
    EXPECT_EQ(hundreds, 200);
    EXPECT_EQ(st->cDefines, 3);
    EXPECT_EQ(XALDefineArrayOfStruct(d, err, 4, 2, 2, 2), 0) << "the first handle is still live";
}

// ---- defines the value does not fit ----

// A fetch writes the whole layout of these types, and a number is never
// cut: a size that cannot hold the value is refused at the define, whatever
// the value.
TEST_P(XalFetch, DefinesOfASizeTheirTypeCannotHoldAreRefused) {
    struct Case {
        const char *name;
        ub2 dty;
        sb4 value_sz;
    } cases[] = {
        {"date in 4 bytes", SQLT_DAT, 4},       {"date in 6 bytes", SQLT_DAT, 6},
        {"time in 10 bytes", SQLT_OTIME, 10},  {"XALDate in 2 bytes", SQLT_ODT, 2},
        {"number in 4 bytes", SQLT_VNU, 4},    {"number in 21 bytes", SQLT_VNU, 21},
        {"number in no bytes", SQLT_VNU, 0},
        {"double in 2 bytes", SQLT_FLT, 2},    {"double in 7 bytes", SQLT_FLT, 7},
        {"integer in 3 bytes", SQLT_INT, 3},   {"integer in 16 bytes", SQLT_INT, 16},
        {"unsigned in 5 bytes", SQLT_UIN, 5},  {"numeric in 4 bytes", SQLT_NUM, 4},
    };
    Prepare("select 1");
    unsigned char buf[32];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XALDefineByPos(st, nullptr, err, 1, buf, c.value_sz, c.dty, nullptr, nullptr, nullptr, 0),
                  XAL_ERROR);
        EXPECT_EQ(FirstError(), "The define's value size is too small for its external type");
    }
}

// A descriptor define whose element holds no descriptor fails the fetch
// instead of dropping the value.
TEST_P(XalFetch, DescriptorDefineWithoutADescriptorFailsTheFetch) {
    struct Case {
        const char *name;
        const char *expr;
        ub2 dty;
    } cases[] = {
        {"timestamp", "timestamp '2024-03-05 01:02:03'", SQLT_TIMESTAMP},
        {"date", "date '2024-03-05'", SQLT_DATE},
        {"interval", "interval '3 days'", SQLT_INTERVAL_DS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(std::string("select ") + c.expr);
        void *none = nullptr;
        sb2 ind = 0;
        Define(1, &none, sizeof none, c.dty, &ind);
        Open();
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_ERROR);
        EXPECT_EQ(FirstError(), "The define's descriptor is NULL");
    }
}

// A descriptor define whose element is no live descriptor of its type (one
// freed, one of the other family, another handle) fails the fetch and is
// never written.
TEST_P(XalFetch, DescriptorDefineOfAFreedOrWrongDescriptorFailsTheFetch) {
    void *freed = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &freed, XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
    ASSERT_EQ(XALDescriptorFree(freed, XAL_DTYPE_TIMESTAMP), 0);
    void *interval = nullptr, *stamp = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &interval, XAL_DTYPE_INTERVAL_DS, 0, nullptr), 0);
    ASSERT_EQ(XALDescriptorAlloc(env, &stamp, XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
    struct Case {
        const char *name;
        const char *expr;
        ub2 dty;
        void *desc;
    } cases[] = {
        {"freed timestamp", "timestamp '2024-03-05 01:02:03'", SQLT_TIMESTAMP, freed},
        {"interval for a timestamp", "timestamp '2024-03-05 01:02:03'", SQLT_TIMESTAMP, interval},
        {"interval for a date", "date '2024-03-05'", SQLT_DATE, interval},
        {"timestamp for an interval", "interval '3 days'", SQLT_INTERVAL_DS, stamp},
        {"error handle for a time", "time '01:02:03'", SQLT_TIME, err},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(std::string("select ") + c.expr);
        void *element = c.desc;
        sb2 ind = 0;
        Define(1, &element, sizeof element, c.dty, &ind);
        Open();
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_ERROR);
        EXPECT_EQ(FirstError(), "The define's descriptor is not a live descriptor of its type");
    }
    EXPECT_EQ(XALDescriptorFree(interval, XAL_DTYPE_INTERVAL_DS), 0);
    EXPECT_EQ(XALDescriptorFree(stamp, XAL_DTYPE_TIMESTAMP), 0);
}

// A value longer than 16 bits can count gives the largest returned length,
// not its length wrapped.
TEST_P(XalFetch, ReturnedLengthOfALongValueStopsAtItsLargest) {
    struct Case {
        const char *name;
        ub2 dty;
    } cases[] = {{"str", SQLT_STR}, {"vcs", SQLT_VCS}, {"chr", SQLT_CHR}, {"bin", SQLT_BIN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.dty == SQLT_BIN ? "select convert_to(repeat('x', 70000), 'UTF8')" : "select repeat('x', 70000)");
        char buf[100] = {};
        sb2 ind = 0;
        ub2 rlen = 0;
        Define(1, buf, sizeof buf, c.dty, &ind, &rlen);
        Open();
        XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
        EXPECT_EQ(rlen, 0xFFFF) << "ind " << ind;
    }
}

// A number beyond the range of an XALNumber is an overflow, not a bad
// character value.
TEST_P(XalFetch, NumberOutOfRangeIntoAnXALNumberIsAnOverflow) {
    Prepare("select 1e130::numeric");
    XALNumber n{};
    sb2 ind = 0;
    Define(1, &n, sizeof n, SQLT_VNU, &ind);
    Open();
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1426) << FirstError();
}

// A year beyond what the 7-byte date (and the 11-byte timestamp built on it)
// holds is an overflow, never a year wrapped into another valid-looking date.
TEST_P(XalFetch, YearBeyondTheExternalDateIsAnOverflow) {
    struct Case {
        const char *value;
        ub2 dty;
        sb4 size;
        int year;  // 0: refused
    } cases[] = {
        {"15599-06-07", SQLT_DAT, 7, 15599},    {"15600-06-07", SQLT_DAT, 7, 0},
        {"29999-06-07", SQLT_DAT, 7, 0},        {"4000-06-07 BC", SQLT_DAT, 7, -4000},
        {"15599-06-07", SQLT_OTIME, 11, 15599}, {"15600-06-07", SQLT_OTIME, 11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.dty == SQLT_DAT ? " into a 7-byte date" : " into an 11-byte stamp"));
        Prepare(std::string("select timestamp '") + c.value + "'");
        ub1 out[11] = {};
        sb2 ind = 0;
        Define(1, out, c.size, c.dty, &ind);
        Open();
        const sword rc = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
        if (c.year == 0) {
            EXPECT_EQ(rc, XAL_ERROR);
            EXPECT_EQ(ErrorCode(), 1841) << FirstError();
            EXPECT_EQ(out[0], 0) << "the date is left as it was";
        } else {
            ASSERT_EQ(rc, 0) << FirstError();
            TIMESTAMP_STRUCT ts{};
            XALDatToSQLTimestamp(out, &ts);
            EXPECT_EQ(ts.year, c.year);
            EXPECT_EQ(ts.month, 6);
            EXPECT_EQ(ts.day, 7);
        }
    }
}

// An interval of the other kind is refused; the application's descriptor
// keeps the kind it was allocated with (and can be freed as such).
TEST_P(XalFetch, IntervalOfTheOtherKindIsRefusedAndTheDescriptorKeepsItsKind) {
    struct Case {
        const char *expr;
        ub4 kind;
        ub2 dty;
    } cases[] = {
        {"interval '3 days 04:00:00'", XAL_DTYPE_INTERVAL_YM, SQLT_INTERVAL_YM},
        {"interval '1 year 2 months'", XAL_DTYPE_INTERVAL_DS, SQLT_INTERVAL_DS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        Prepare(std::string("select ") + c.expr);
        void *iv = Descriptor(c.kind);
        sb2 ind = 0;
        Define(1, &iv, sizeof iv, c.dty, &ind);
        Open();
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 1867) << FirstError();
        EXPECT_EQ(static_cast<XALInterval *>(iv)->head.handle_type, c.kind);
    }
}

// ---- FOR UPDATE ----

TEST_P(XalFetch, ForUpdateRowsListTheirCtidXminAndTable) {
    const std::string table = "xal_fetch_forupdate_" + std::to_string(static_cast<int>(GetParam()));
    Run("drop table if exists " + table);
    Run("create table " + table + " (id int, name text)");
    Run("insert into " + table + " select g, 'n' || g from generate_series(1, 5) g");
    Prepare("select id, name from " + table + " order by id for update");
    int ids[3];
    char names[3][8];
    Define(1, ids, 4, SQLT_INT);
    Define(2, names, 8, SQLT_STR);
    Open();
    ASSERT_EQ(XALStmtFetch(st, err, 3, XAL_FETCH_NEXT, 0), 0) << FirstError();
    EXPECT_EQ(st->ctidXminList.count, 3);
    ASSERT_EQ(XALStmtFetch(st, err, 3, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_EQ(st->rows_fetched, 2u);
    EXPECT_EQ(st->ctidXminList.count, 5) << "one node a fetched row";
    int n = 0;
    for (const CtidXminListNode *node = st->ctidXminList.head; node; node = node->next, ++n) {
        SCOPED_TRACE(n);
        ASSERT_NE(node->ctid, nullptr);
        ASSERT_NE(node->xmin, nullptr);
        ASSERT_NE(node->tableoid, nullptr);
        EXPECT_EQ(node->ctid[0], '(');
        EXPECT_GT(atoll(node->xmin), 0);
        EXPECT_GT(atoll(node->tableoid), 0);
        EXPECT_STREQ(node->tableoid, st->ctidXminList.head->tableoid) << "one table holds every row";
    }
    EXPECT_EQ(n, 5);
    Run("drop table " + table);
}

// ---- the LOB seam ----

// A text column fetched into a CLOB locator gives it the whole value, on
// every route; a locator of a query without FOR UPDATE belongs to no row.
TEST_P(XalFetch, LobDefinesTakeTheWholeValue) {
    Prepare("select 'x' || repeat('y', 40000)");
    void *lob = Descriptor(XAL_DTYPE_LOB);
    Define(1, &lob, sizeof lob, SQLT_CLOB);
    Open();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_SUCCESS) << FirstError();
    const auto *loc = static_cast<XALLobLocator *>(lob);
    ASSERT_EQ(loc->len, 40001);
    EXPECT_EQ(std::string(loc->buf, 40001), "x" + std::string(40000, 'y'));
    EXPECT_EQ(loc->type, lobType_CLOB);
    EXPECT_EQ(loc->stmtp, nullptr);
}

// ---- values whose server text is longer than the staging room ----

// The bytes of a number, in hexadecimal.
std::string NumberHex(const XALNumber &n) {
    std::string out;
    char b[4];
    for (int i = 0; i <= n.XALNumberPart[0] && i < 22; i++) {
        snprintf(b, sizeof b, "%02X ", n.XALNumberPart[i]);
        out += b;
    }
    return out;
}

// What a define of a number takes from one row: "= " and the number's
// bytes, or "error " and the code the row failed with.
std::string NumberOutcome(const char *text) {
    XALNumber n;
    memset(&n, 0, sizeof n);
    if (StringToXALNumber(nullptr, text, &n) != 0) return std::string("bad expectation ") + text;
    return "= " + NumberHex(n);
}

struct LongNumberCase {
    const char *name;
    const char *expr;   // a value whose server text is longer than 255 characters
    const char *reads;  // a short text of the number it reads as; nullptr: refused
    sb4 code;           // the error of a refused value
    bool structure;     // also through SQLT_NUM, which holds 38 digits and refuses the value
};

const LongNumberCase kLongNumbers[] = {
    // The number conversion keeps 40 digits (38 for a negative number) and
    // rounds half up on the next one; the texts below are read the same way.
    {"third_as_the_server_rounds_it_to_300_places", "round(1::numeric / 3, 300)", "0.33333333333333333333", 0, true},
    {"thousandth_at_scale_400", "cast(0.001 as numeric(1000, 400))", "0.001", 0, true},
    {"zero_at_scale_400", "cast(0 as numeric(1000, 400))", "0", 0, false},
    {"third_in_300_digits", "1::numeric(400, 300) / 3", "0.333333333333333333333333333333333333333333333", 0, false},
    {"negative_two_thirds_in_300_digits", "-2::numeric(400, 300) / 3",
     "-0.666666666666666666666666666666666666666666666", 0, false},
    {"nines_carried_into_a_one", "1 - 1e-300::numeric", "1", 0, false},
    {"integer_part_of_121_digits_and_a_long_fraction", "1e120::numeric + 1::numeric(400, 200) / 7", "1e120", 0, false},
    {"smallest_power_held_with_a_long_text", "1e-128::numeric(400, 300)", "1e-128", 0, false},
    {"nonzero_value_below_the_range", "1e-300::numeric", nullptr, 1426, false},
    {"integer_beyond_the_range", "1e300::numeric", nullptr, 1426, false},
    {"text_of_a_long_number", "'0.' || repeat('3', 300)", "0.333333333333333333333333333333333333333333333", 0, false},
    {"text_of_a_long_mantissa_and_an_exponent", "repeat('1', 300) || 'e-299'",
     "1.11111111111111111111111111111111111111111111", 0, false},
    {"text_that_stops_being_a_number_past_the_room", "repeat('1', 300) || 'x'", nullptr, 22018, false},
};

// Rows 1 and 3 hold the long value, row 2 the number 7; a row-by-row read,
// the execute's first fetch of three rows and array fetches of three rows
// give each row its own number, or its own error, straight and with a
// server cursor. The SQLT_NUM structure refuses what it cannot hold.
TEST_P(XalFetch, NumbersWithTextsLongerThanTheStagingRoom) {
    enum Way { RowByRow, ExecuteFetchesThree, ArraysOfThree };
    for (const LongNumberCase &c : kLongNumbers) {
        for (ub2 dty : {SQLT_VNU, SQLT_NUM}) {
            if (dty == SQLT_NUM && !c.structure) continue;
            const std::string seven = dty == SQLT_VNU ? NumberOutcome("7") : "= 7";
            std::string longer = c.reads ? NumberOutcome(c.reads) : "error " + std::to_string(c.code);
            if (dty == SQLT_NUM) longer = "error 22003";
            const std::vector<std::string> want = {longer, seven, longer};
            for (Way way : {RowByRow, ExecuteFetchesThree, ArraysOfThree}) {
                const char *how = way == RowByRow              ? " row by row"
                                  : way == ExecuteFetchesThree ? " by the execute"
                                                               : " in arrays";
                SCOPED_TRACE(std::string(c.name) + (dty == SQLT_VNU ? " as SQLT_VNU" : " as SQLT_NUM") + how);
                Prepare(std::string("select case when g = 2 then '7' else ") + c.expr +
                        " end from generate_series(1, 3) g order by g");
                unsigned char values[3][sizeof(XALNumber)] = {};
                sb2 ind[3] = {-5, -5, -5};
                Define(1, values, sizeof values[0], dty, ind);
                const ub4 rows = way == RowByRow ? 1 : 3;
                std::vector<std::string> got;
                auto take = [&](sword rc) {
                    for (ub4 i = 0; i < st->rows_fetched; i++) {
                        if (dty == SQLT_VNU) {
                            got.push_back("= " + NumberHex(*reinterpret_cast<const XALNumber *>(values[i])));
                        } else {
                            SQL_NUMERIC_STRUCT n;
                            memcpy(&n, values[i], sizeof n);
                            got.push_back(n.sign == 1 && n.scale == 0 ? "= " + std::to_string(n.val[0])
                                                                      : "unexpected numeric");
                        }
                        EXPECT_EQ(ind[i], 0);
                    }
                    if (rc == XAL_ERROR) got.push_back("error " + std::to_string(ErrorCode()));
                    return rc;
                };
                sword rc = XAL_SUCCESS;
                if (way == ExecuteFetchesThree) {
                    rc = take(XALStmtExecute(svc, st, err, rows, 0, nullptr, nullptr, 0));
                } else {
                    Open();
                }
                for (int call = 0; call < 6 && rc != XAL_NO_DATA && got.size() < want.size(); call++)
                    rc = take(XALStmtFetch(st, err, rows, XAL_FETCH_NEXT, 0));
                EXPECT_EQ(got, want);
            }
        }
    }
}

// A zoned datetime's text longer than its staging room is refused, never
// read in part (the zone past the cut would be lost); one that fits is read
// with its zone.
TEST_P(XalFetch, ZonedDatetimeTextLongerThanTheStagingRoomIsRefused) {
    struct Case {
        const char *name;
        std::string text;
        const char *zone;  // nullptr: refused
    } cases[] = {
        {"fits", "2020-01-02 03:04:05." + std::string(30, '1') + "+05", "+05:00"},
        {"longer than the room", "2020-01-02 03:04:05." + std::string(60, '1') + "+05", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare("select '" + c.text + "'::text");
        auto *ts = static_cast<XALDateTime *>(Descriptor(XAL_DTYPE_TIMESTAMP_TZ));
        sb2 ind = 0;
        Define(1, &ts, sizeof ts, SQLT_TIMESTAMP_TZ, &ind);
        Open();
        const sword rc = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
        if (c.zone) {
            ASSERT_EQ(rc, 0) << FirstError();
            EXPECT_EQ(std::string(ts->timezone, ts->timezone_length), c.zone);
            EXPECT_EQ(ts->fsec, 111111111u);
        } else {
            EXPECT_EQ(rc, XAL_ERROR) << "read with the zone '" << std::string(ts->timezone, ts->timezone_length) << "'";
            EXPECT_EQ(ErrorCode(), 65001) << FirstError();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, XalFetch, testing::Values(Route::Straight, Route::Front, Route::DeclareFetch),
                         RouteName);

}  // namespace

// Forward reads of any length over rowsets and server blocks of any size:
// every row comes once, in order, a row with a NULL and no indicator stops
// its call after that row, and the read ends with 1403, not an error.
TEST_P(XalFetch, ReadsEndWithTheirLastRowWhateverTheRowsetAndBlock) {
    struct Case {
        const char *name;
        int rows, rowset, null_at;  // null_at 0: no NULL
    } cases[] = {
        {"rows fewer than a rowset, a whole block", 3, 5, 0},
        {"rows a multiple of the rowset", 6, 3, 0},
        {"stop in a rowset that reached the end", 6, 8, 3},
        {"stop in the last rowset", 10, 6, 9},
        {"stop just after a block edge", 10, 6, 4},
        {"stop at the first row", 6, 6, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare("select g, case when g = " + std::to_string(c.null_at) +
                " then null else g end from generate_series(1, " + std::to_string(c.rows) + ") g order by 1");
        std::vector<int> ids(c.rowset), vals(c.rowset);
        Define(1, ids.data(), 4, SQLT_INT);
        Define(2, vals.data(), 4, SQLT_INT);
        Open();
        std::vector<int> seen;
        sword rc = XAL_SUCCESS;
        for (int call = 0; call < 20 && rc != XAL_NO_DATA; call++) {
            rc = XALStmtFetch(st, err, c.rowset, XAL_FETCH_NEXT, 0);
            if (rc == XAL_ERROR) {
                EXPECT_EQ(ErrorCode(), 1405) << FirstError();
            }
            for (ub4 i = 0; i < st->rows_fetched; i++) seen.push_back(ids[i]);
        }
        std::vector<int> want(c.rows);
        for (int i = 0; i < c.rows; i++) want[i] = i + 1;
        EXPECT_EQ(seen, want);
        EXPECT_EQ(rc, XAL_NO_DATA);
    }
}
