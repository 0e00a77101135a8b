// Dates, datetimes and intervals without a server: the external date forms
// and the engine structures both ways, interval arithmetic and text with
// negative and fractional values, buffers exactly too small, and the handle
// checks of every call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "interface/oxal_datetime.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"

namespace {

// Runs the date, datetime and interval calls on handles and descriptors that need no logged-on
// session. The fixture allocates an environment, an error handle and four descriptors before a
// test and frees them afterwards. Most tests walk a table: a row is loaded through SetYM, SetDS or
// XALDateTimeConstruct, one call runs, and the outcome is compared as fields, as text or as the
// code that ErrorCode reads from the error handle. In the tables kind 62 means year-month and 63
// day-second, and the same numbers are handed to the descriptor allocation. The error handle is
// shared by all calls of a test, so rows that expect code 0 clear it first.
class DateTimeTest : public ::testing::Test {
protected:
    // The environment must come first, since the error handle and the descriptors are allocated
    // from it. A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown
    // still runs, which is why it checks both handles for null.
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), XAL_SUCCESS);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), XAL_SUCCESS);
        ym = Interval(XAL_DTYPE_INTERVAL_YM);
        ds = Interval(XAL_DTYPE_INTERVAL_DS);
        ds2 = Interval(XAL_DTYPE_INTERVAL_DS);
        ts = DateTime(XAL_DTYPE_TIMESTAMP);
    }
    void TearDown() override {
        // The kind to free is read from the descriptor's own head. The list mixes intervals and
        // datetimes, and XALDateTimeAssign can change a descriptor's kind after it was allocated,
        // so a remembered kind could be out of date. Descriptors go before the environment they
        // came from.
        for (void *d : descriptors_) EXPECT_EQ(XALDescriptorFree(d, static_cast<XALHandleHead *>(d)->handle_type), 0);
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }
    // The fixture owns the result and frees it in TearDown, so a test may ask for as many as it
    // likes and must not free them itself. EXPECT is used because a gtest ASSERT cannot stand in a
    // function that returns a value.
    XALInterval *Interval(ub4 kind) {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, kind, 0, nullptr), XAL_SUCCESS);
        descriptors_.push_back(d);
        return static_cast<XALInterval *>(d);
    }
    XALDateTime *DateTime(ub4 kind) {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, kind, 0, nullptr), XAL_SUCCESS);
        descriptors_.push_back(d);
        return static_cast<XALDateTime *>(d);
    }
    // Code of the error handle's first record, 0 when it has none.
    sb4 ErrorCode() {
        sb4 code = 0;
        XalText msg[256];
        // Any result but XAL_SUCCESS counts as no record, which lets rows that should succeed
        // simply expect 0.
        if (XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != XAL_SUCCESS) return 0;
        return code;
    }
    std::string ErrorText() {
        sb4 code = 0;
        // Zero-filled so that the returned string is empty when the call writes no message.
        XalText msg[256] = {0};
        XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
        return reinterpret_cast<const char *>(msg);
    }
    // Each field carries its own sign, so minus two hours is passed as h = -2 with the other
    // fields 0. A failing ASSERT here leaves only this helper; the calling test goes on.
    void SetDS(XALInterval *iv, sb4 d, sb4 h, sb4 m, sb4 s, sb4 f) {
        ASSERT_EQ(XALIntervalSetDaySecond(env, err, d, h, m, s, f, iv), XAL_SUCCESS);
    }
    void SetYM(XALInterval *iv, sb4 y, sb4 m) { ASSERT_EQ(XALIntervalSetYearMonth(env, err, y, m, iv), XAL_SUCCESS); }
    // Besides returning the text, this checks that the reported length counts the characters
    // without the terminator.
    std::string Text(const XALInterval *iv, ub1 lfprec, ub1 fsprec) {
        XalText buf[128];
        size_t len = 0;
        EXPECT_EQ(XALIntervalToText(env, err, iv, lfprec, fsprec, buf, sizeof buf, &len), XAL_SUCCESS)
            << ErrorText();
        std::string s(reinterpret_cast<const char *>(buf));
        EXPECT_EQ(len, s.size());
        return s;
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALInterval *ym = nullptr, *ds = nullptr, *ds2 = nullptr;
    XALDateTime *ts = nullptr;

private:
    // Holds every descriptor handed out by Interval and DateTime, including those a test asks for
    // in its loop.
    std::vector<void *> descriptors_;
};

// Fields of an interval in the order day, hour, minute, second, fsec (or
// year, month and zeros).
struct Fields {
    sb4 f[5];
    // Compares all five numbers, so a year-month value matches only when the unused last three are
    // zero on both sides.
    bool operator==(const Fields &) const = default;
};

Fields DSFields(const XALInterval *iv) { return {{iv->day, iv->hour, iv->minute, iv->second, iv->fsec}}; }
// The zero padding lets a short table entry such as {{1, 11}} compare equal, since its missing
// elements are zero as well.
Fields YMFields(const XALInterval *iv) { return {{iv->year, iv->month, 0, 0, 0}}; }

// gtest finds this operator when a comparison fails and prints the fields readably. The last
// number is plain nanoseconds without padding: {0, 0, 0, 1, 50000000} prints as "0 0:0:1.50000000"
// and means 1.05 seconds, not 1.5.
std::ostream &operator<<(std::ostream &os, const Fields &f) {
    return os << f.f[0] << ' ' << f.f[1] << ':' << f.f[2] << ':' << f.f[3] << '.' << f.f[4];
}

TEST_F(DateTimeTest, ExternalDateFormsReadAndWriteTheTimestampStructure) {
    struct Case {
        const char *name;
        TIMESTAMP_STRUCT ts;
        // One row serves both external forms: the 7-byte date is compared with the first seven
        // bytes and the 11-byte stamp with all of them, so the two must agree on that prefix.
        ub1 bytes[11];
    };
    const Case cases[] = {
        {"end of 1999", {1999, 12, 31, 23, 59, 59, 0}, {0x77, 0xC7, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0, 0, 0, 0}},
        {"2021 with a fraction",
         {2021, 3, 4, 5, 6, 7, 123456789},
         {0x78, 0x79, 0x03, 0x04, 0x06, 0x07, 0x08, 0x07, 0x5B, 0xCD, 0x15}},
        {"44 BC", {-44, 3, 15, 0, 0, 0, 999999999}, {100, 56, 3, 15, 1, 1, 1, 0x3B, 0x9A, 0xC9, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ub1 dat[7], dtime[11];
        SQLTimestampToXALDat(&c.ts, dat);
        EXPECT_EQ(memcmp(dat, c.bytes, 7), 0);
        SQLTimestampToXALDTIME(&c.ts, dtime);
        EXPECT_EQ(memcmp(dtime, c.bytes, 11), 0);

        TIMESTAMP_STRUCT back;
        // The filler makes a field the converter forgets show up, because the whole structure is
        // compared below. That comparison is exact as the structure has no padding: six 2-byte
        // fields and a 4-byte fraction make 16 bytes.
        memset(&back, 0xEE, sizeof back);
        XALDTIMEToSQLTimestamp(c.bytes, &back);
        EXPECT_EQ(memcmp(&back, &c.ts, sizeof back), 0);
        // The 7-byte form leaves the fraction as it was.
        memset(&back, 0xEE, sizeof back);
        XALDatToSQLTimestamp(c.bytes, &back);
        EXPECT_EQ(back.year, c.ts.year);
        EXPECT_EQ(back.second, c.ts.second);
        EXPECT_EQ(back.fraction, 0xEEEEEEEEu);

        XALDate odt;
        SQLTimestampToXALODT(&c.ts, &odt);
        // Zeroed here instead of filled, so the comparison with a zero fraction holds whether the
        // converter writes that field or leaves it alone.
        memset(&back, 0, sizeof back);
        XALODTToSQLTimestamp(&odt, &back);
        TIMESTAMP_STRUCT whole = c.ts;
        whole.fraction = 0;
        EXPECT_EQ(memcmp(&back, &whole, sizeof back), 0);
    }
}

TEST_F(DateTimeTest, DatetimeConvertersCopyOnlyTheFieldsTheyName) {
    // All fields differ from the values later given to the second descriptor, and the zone is set
    // so that its loss on the way through the SQL structures can be seen.
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2024, 2, 29, 23, 59, 58, 999999999,
                                   reinterpret_cast<const XalText *>("+08:00"), 6),
              XAL_SUCCESS);
    DATE_STRUCT d{};
    TIME_STRUCT t{};
    TIMESTAMP_STRUCT s{};
    XALDateTimeToSQLDate(ts, &d);
    XALDateTimeToSQLTime(ts, &t);
    XALDateTimeToSQLTimestamp(ts, &s);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 29);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(s.fraction, 999999999u);

    XALDateTime *other = DateTime(XAL_DTYPE_TIMESTAMP);
    // The ones and the fraction 7 are markers: whatever a partial converter does not name must
    // still show them afterwards.
    ASSERT_EQ(XALDateTimeConstruct(env, err, other, 1, 1, 1, 1, 1, 1, 7, nullptr, 0), XAL_SUCCESS);
    const DATE_STRUCT nd{-44, 3, 15};
    // Only year, month and day may change; the hour stays 1 and the fraction 7.
    SQLDateToXALDateTime(&nd, other);
    EXPECT_EQ(other->year, -44);
    EXPECT_EQ(other->hour, 1);
    EXPECT_EQ(other->fsec, 7u);
    const TIME_STRUCT nt{12, 34, 56};
    // The time goes on top of the date just set, so month 3 must still be there afterwards.
    SQLTimeToXALDateTime(&nt, other);
    EXPECT_EQ(other->month, 3);
    EXPECT_EQ(other->min, 34);
    // Replaces date, time and fraction together. The SQL structure has no zone, so the "+08:00" of
    // the first descriptor does not arrive and the zone length stays 0.
    SQLTimestampToXALDateTime(&s, other);
    EXPECT_EQ(other->year, 2024);
    EXPECT_EQ(other->fsec, 999999999u);
    EXPECT_EQ(other->timezone_length, 0u);

    // A NULL argument does nothing.
    XALDateTimeToSQLTimestamp(nullptr, &s);
    SQLTimestampToXALDateTime(nullptr, other);
    XALIntervalToSQLInterval(nullptr, nullptr);
    EXPECT_EQ(other->year, 2024);
}

// The sign of an interval travels in every field both ways; the engine's
// structure holds one sign and magnitudes.
TEST_F(DateTimeTest, IntervalSignAndFractionSurviveTheEngineStructure) {
    struct Case {
        const char *name;
        ub4 kind;
        // The values as given to the setters, where signs may be mixed and the fraction may exceed
        // a second.
        Fields in;
        int16_t sign;
        // Same order as Fields. For year-month rows only the first two are compared.
        uint32_t magnitudes[5];
        Fields back;  // what comes back from the structure
    };
    // Fields of mixed sign are first brought to one total. One day minus two hours is 24 - 2 = 22
    // hours; one hour minus half a second is 59:59.5; one year minus 14 months is 12 - 14 = -2
    // months. A fraction beyond a second carries: -1 s and -1500000000 ns make -2.5 s, stored as
    // sign 1, second 2, fraction 500000000. In such rows the value that comes back equals the
    // input in length of time, not field by field.
    const Case cases[] = {
        {"minus two hours", 63, {{0, -2, 0, 0, 0}}, 1, {0, 2, 0, 0, 0}, {{0, -2, 0, 0, 0}}},
        {"minus half a year", 62, {{0, -6, 0, 0, 0}}, 1, {0, 6, 0, 0, 0}, {{0, -6, 0, 0, 0}}},
        {"minus one year two months", 62, {{-1, -2, 0, 0, 0}}, 1, {1, 2, 0, 0, 0}, {{-1, -2, 0, 0, 0}}},
        {"five hundredths of a second", 63, {{0, 0, 0, 1, 50000000}}, 0, {0, 0, 0, 1, 50000000},
         {{0, 0, 0, 1, 50000000}}},
        {"minus a day and a half second", 63, {{-1, 0, 0, 0, -500000000}}, 1, {1, 0, 0, 0, 500000000},
         {{-1, 0, 0, 0, -500000000}}},
        {"mixed signs keep the value", 63, {{1, -2, 0, 0, 0}}, 0, {0, 22, 0, 0, 0}, {{0, 22, 0, 0, 0}}},
        {"mixed signs below zero", 63, {{0, 1, 0, 0, -500000000}}, 0, {0, 0, 59, 59, 500000000},
         {{0, 0, 59, 59, 500000000}}},
        {"mixed year and month", 62, {{1, -14, 0, 0, 0}}, 1, {0, 2, 0, 0, 0}, {{0, -2, 0, 0, 0}}},
        {"a whole second of fraction", 63, {{0, 0, 0, -1, -1500000000}}, 1, {0, 0, 0, 2, 500000000},
         {{0, 0, 0, -2, -500000000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's descriptors are reused from row to row; this works because the setters
        // overwrite every field of their kind.
        XALInterval *iv = c.kind == 62 ? ym : ds;
        if (c.kind == 62) SetYM(iv, c.in.f[0], c.in.f[1]);
        else SetDS(iv, c.in.f[0], c.in.f[1], c.in.f[2], c.in.f[3], c.in.f[4]);
        SQL_INTERVAL_STRUCT s;
        // With the filler neither the sign nor the type holds an expected value by chance, so both
        // must have been written by the converter.
        memset(&s, 0xEE, sizeof s);
        XALIntervalToSQLInterval(iv, &s);
        EXPECT_EQ(s.interval_sign, c.sign);
        if (c.kind == 62) {
            EXPECT_EQ(s.interval_type, SQL_IS_YEAR_TO_MONTH);
            EXPECT_EQ(s.intval.year_month.year, c.magnitudes[0]);
            EXPECT_EQ(s.intval.year_month.month, c.magnitudes[1]);
        } else {
            EXPECT_EQ(s.interval_type, SQL_IS_DAY_TO_SECOND);
            // Copied to an array so that one comparison covers the five fields and a failure
            // prints them all.
            const uint32_t got[5] = {s.intval.day_second.day, s.intval.day_second.hour, s.intval.day_second.minute,
                                     s.intval.day_second.second, s.intval.day_second.fraction};
            EXPECT_EQ(memcmp(got, c.magnitudes, sizeof got), 0)
                << got[0] << ' ' << got[1] << ':' << got[2] << ':' << got[3] << '.' << got[4];
        }
        XALInterval *out = Interval(c.kind);
        // The structure just produced is the input here, so the pair of converters is tested as a
        // round trip into a fresh descriptor.
        EXPECT_TRUE(SQLIntervalToXALInterval(&s, out));
        EXPECT_EQ(c.kind == 62 ? YMFields(out) : DSFields(out), c.back);
        // A descriptor of the other kind is refused and keeps its kind.
        const ub4 other_kind = c.kind == 62 ? XAL_DTYPE_INTERVAL_DS : XAL_DTYPE_INTERVAL_YM;
        XALInterval *other = Interval(other_kind);
        EXPECT_FALSE(SQLIntervalToXALInterval(&s, other));
        // The kind must survive a refusal, as TearDown frees the descriptor by it.
        EXPECT_EQ(other->head.handle_type, other_kind);
    }
}

TEST_F(DateTimeTest, IntervalAddCarriesSignsAndFractions) {
    struct Case {
        const char *name;
        ub4 kind;
        Fields a, b, sum;
    };
    // Sums are worked on totals and split again, with the sign of the total in each nonzero field.
    // 1-11 plus 0-2 is 23 + 2 = 25 months, so 2-1. Minus one day plus 1:00:00.5 is -22:59:59.5, so
    // hour, minute, second and fraction all come out negative. -1.6 s plus -0.6 s is -2.2 s, and 1
    // s minus 0.25 s leaves 750000000 ns with second 0.
    const Case cases[] = {
        {"months carry into a year", 62, {{1, 11}}, {{0, 2}}, {{2, 1}}},
        {"half seconds carry a second", 63, {{0, 1, 0, 0, 500000000}}, {{0, 0, 59, 59, 500000000}},
         {{0, 2, 0, 0, 0}}},
        {"negative year-month", 62, {{0, -6}}, {{0, 2}}, {{0, -4}}},
        {"crossing zero year-month", 62, {{-1, -2}}, {{2, 0}}, {{0, 10}}},
        {"negative result in every field", 63, {{-1, 0, 0, 0, 0}}, {{0, 1, 0, 0, 500000000}},
         {{0, -22, -59, -59, -500000000}}},
        {"negative fractions borrow", 63, {{0, 0, 0, -1, -600000000}}, {{0, 0, 0, 0, -600000000}},
         {{0, 0, 0, -2, -200000000}}},
        {"a fraction across zero", 63, {{0, 0, 0, 1, 0}}, {{0, 0, 0, 0, -250000000}}, {{0, 0, 0, 0, 750000000}}},
        {"days and hours", 63, {{3, 23, 0, 0, 0}}, {{0, 2, 30, 0, 5}}, {{4, 1, 30, 0, 5}}},
        {"to zero", 63, {{0, -2, 0, 0, 0}}, {{0, 2, 0, 0, 0}}, {{0, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALInterval *a = c.kind == 62 ? ym : ds;
        XALInterval *b = Interval(c.kind);
        XALInterval *r = Interval(c.kind);
        if (c.kind == 62) {
            SetYM(a, c.a.f[0], c.a.f[1]);
            SetYM(b, c.b.f[0], c.b.f[1]);
        } else {
            SetDS(a, c.a.f[0], c.a.f[1], c.a.f[2], c.a.f[3], c.a.f[4]);
            SetDS(b, c.b.f[0], c.b.f[1], c.b.f[2], c.b.f[3], c.b.f[4]);
        }
        // The separate result comes first because it must leave both operands intact: the next
        // call adds them once more and would show a damaged one.
        ASSERT_EQ(XALIntervalAdd(env, err, a, b, r), XAL_SUCCESS);
        EXPECT_EQ(c.kind == 62 ? YMFields(r) : DSFields(r), c.sum);
        // The operand may be the result.
        ASSERT_EQ(XALIntervalAdd(env, err, a, b, a), XAL_SUCCESS);
        EXPECT_EQ(c.kind == 62 ? YMFields(a) : DSFields(a), c.sum);
    }
}

TEST_F(DateTimeTest, IntervalKindsThatDoNotMatchAreRefusedWith1867) {
    SetYM(ym, 1, 2);
    SetDS(ds, 3, 4, 5, 6, 7);
    // The operands are of different kinds and the result matches the second one, so a check of the
    // result against one operand alone would not catch this.
    EXPECT_EQ(XALIntervalAdd(env, err, ym, ds, ds2), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1867);
    EXPECT_EQ(ErrorText(), "the interval is invalid");
    EXPECT_EQ(YMFields(ym), (Fields{{1, 2, 0, 0, 0}}));
    EXPECT_EQ(DSFields(ds), (Fields{{3, 4, 5, 6, 7}}));
    // Assignment does not turn the target into the source's kind; the two must already agree.
    EXPECT_EQ(XALIntervalAssign(env, err, ym, ds), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1867);
    EXPECT_EQ(XALIntervalSetYearMonth(env, err, 1, 1, ds), XAL_ERROR);
    EXPECT_EQ(XALIntervalSetDaySecond(env, err, 1, 1, 1, 1, 1, ym), XAL_ERROR);
    // Still the values set at the start, so neither the refused assignment nor the refused setter
    // wrote to it.
    EXPECT_EQ(DSFields(ds), (Fields{{3, 4, 5, 6, 7}}));
    // A sum whose years leave the field.
    XALInterval *big = Interval(XAL_DTYPE_INTERVAL_YM);
    SetYM(big, INT32_MAX, 0);
    SetYM(ym, INT32_MAX, 11);
    // The years add up to 4294967294, twice INT32_MAX, which a signed 32-bit field cannot hold.
    // The result is also the first operand, so its unchanged year shows that the range is checked
    // before anything is stored.
    EXPECT_EQ(XALIntervalAdd(env, err, big, ym, big), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1867);
    EXPECT_EQ(big->year, INT32_MAX);
}

TEST_F(DateTimeTest, IntervalTextCarriesTheSignAndTheNanosecondFraction) {
    struct Case {
        const char *name;
        ub4 kind;
        Fields in;
        // Both are minimum digit counts, not limits: lfprec for the year or day, fsprec for the
        // fraction. Digits that matter are written even when they exceed the precision.
        ub1 lfprec, fsprec;
        const char *text;
    };
    // The sign is written once in front and the fields follow as magnitudes. With fsprec 3 the
    // fraction 500000000 becomes ".500", while 50000000 with fsprec 1 needs two digits and becomes
    // ".05". A leading precision of 0 still gives one digit, and 12 pads day 7 to nine digits,
    // "000000007".
    const Case cases[] = {
        {"year-month", 62, {{1, 2}}, 2, 0, "+01-02"},
        {"minus half a year", 62, {{0, -6}}, 1, 0, "-0-06"},
        {"long year unpadded", 62, {{12345, 0}}, 2, 0, "+12345-00"},
        {"day-second", 63, {{1, 2, 3, 4, 500000000}}, 2, 3, "+01 02:03:04.500"},
        {"no fraction", 63, {{1, 2, 3, 4, 0}}, 2, 2, "+01 02:03:04.00"},
        {"five hundredths", 63, {{0, 0, 0, 1, 50000000}}, 1, 1, "+0 00:00:01.05"},
        {"nanoseconds written whole", 63, {{0, 0, 0, 0, 123456789}}, 0, 3, "+0 00:00:00.123456789"},
        {"minus two hours", 63, {{0, -2, 0, 0, 0}}, 2, 1, "-00 02:00:00.0"},
        {"negative day", 63, {{-3, -4, 0, 0, -250000000}}, 3, 2, "-003 04:00:00.25"},
        {"precisions above nine pad as nine", 63, {{7, 0, 0, 0, 0}}, 12, 12, "+000000007 00:00:00.000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALInterval *iv = c.kind == 62 ? ym : ds;
        if (c.kind == 62) SetYM(iv, c.in.f[0], c.in.f[1]);
        else SetDS(iv, c.in.f[0], c.in.f[1], c.in.f[2], c.in.f[3], c.in.f[4]);
        // Text also checks the reported length, so these rows cover both the characters and the
        // count.
        EXPECT_EQ(Text(iv, c.lfprec, c.fsprec), c.text);

        // The text reads back as the same interval (every field signed).
        XALInterval *back = Interval(c.kind);
        // Parsing spreads the single leading sign over the fields: "-003 04:00:00.25" gives day
        // -3, hour -4 and fraction -250000000, the same as was set.
        ASSERT_EQ(XALIntervalFromText(env, err, reinterpret_cast<const XalText *>(c.text), strlen(c.text), back),
                  XAL_SUCCESS);
        // Into the other kind the text is refused, and the descriptor keeps its kind.
        const ub4 other_kind = c.kind == 62 ? XAL_DTYPE_INTERVAL_DS : XAL_DTYPE_INTERVAL_YM;
        XALInterval *other = Interval(other_kind);
        EXPECT_EQ(XALIntervalFromText(env, err, reinterpret_cast<const XalText *>(c.text), strlen(c.text), other),
                  XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 1867);
        EXPECT_EQ(other->head.handle_type, other_kind);
        EXPECT_EQ(c.kind == 62 ? YMFields(back) : DSFields(back), c.kind == 62 ? YMFields(iv) : DSFields(iv));
    }
}

// The text must fit whole with its terminator; one byte less is 1877 and an
// empty, terminated buffer, never a byte past it.
TEST_F(DateTimeTest, IntervalTextBufferExactlyTooSmall) {
    struct Case {
        const char *name;
        ub4 kind;
        Fields in;
        ub1 lfprec, fsprec;
    };
    // Two rows have values that outgrow their precision, so a size worked out from the precisions
    // alone would be too small. Year 123456 with precision 2 gives "+123456-07", 10 characters,
    // and needs 11 bytes.
    const Case cases[] = {
        {"year-month", 62, {{1, 2}}, 2, 0},
        {"year longer than its precision", 62, {{123456, 7}}, 2, 0},
        {"day-second", 63, {{1, 2, 3, 4, 500000000}}, 2, 3},
        {"day and fraction longer than their precisions", 63, {{123456789, 2, 3, 4, 123456789}}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALInterval *iv = c.kind == 62 ? ym : ds;
        if (c.kind == 62) SetYM(iv, c.in.f[0], c.in.f[1]);
        else SetDS(iv, c.in.f[0], c.in.f[1], c.in.f[2], c.in.f[3], c.in.f[4]);
        const std::string text = Text(iv, c.lfprec, c.fsprec);
        // Eight bytes more than the text, all 'x', so that a write past the size told to the call
        // shows up without leaving the vector.
        std::vector<XalText> buf(text.size() + 8, 'x');
        size_t len = 0;
        // The smallest size that must work: "+01-02" has 6 characters and is given 7 bytes. The
        // byte after the terminator must still be 'x'.
        ASSERT_EQ(XALIntervalToText(env, err, iv, c.lfprec, c.fsprec, buf.data(), text.size() + 1, &len), XAL_SUCCESS);
        EXPECT_EQ(len, text.size());
        EXPECT_EQ(buf[text.size()], '\0');
        EXPECT_EQ(buf[text.size() + 1], 'x');

        std::fill(buf.begin(), buf.end(), 'x');
        // The size is now one too small, as only the terminator has no room. The first byte
        // becomes the terminator and the byte just past the given size stays 'x'.
        EXPECT_EQ(XALIntervalToText(env, err, iv, c.lfprec, c.fsprec, buf.data(), text.size(), &len), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 1877);
        EXPECT_EQ(ErrorText(), "string is too long for internal buffer");
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(buf[text.size()], 'x');
    }
    // The size check counts the precisions even when the text is shorter.
    SetDS(ds, 1, 0, 0, 0, 0);
    XalText buf[32];
    size_t len = 0;
    // The text is 21 characters, 22 bytes with its terminator, yet 31 bytes are refused because
    // the requested 20 day digits are counted although only nine are written. Callers must size
    // the buffer by the precisions they pass.
    EXPECT_EQ(XALIntervalToText(env, err, ds, 20, 0, buf, 31, &len), XAL_ERROR);
    EXPECT_EQ(XALIntervalToText(env, err, ds, 20, 0, buf, 32, &len), XAL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char *>(buf), "+000000001 00:00:00.0");
    // With a size of zero there is no room even for the terminator, so only the result and the
    // code are checked.
    EXPECT_EQ(XALIntervalToText(env, err, ds, 2, 3, buf, 0, &len), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1877);
}

// An output bind's interval given to a descriptor of the other kind is
// refused (1867) and leaves the descriptor as it was; one of its own kind is
// delivered.
TEST_F(DateTimeTest, OutputIntervalOfTheOtherKindIsRefused) {
    // Value initialisation leaves the sign 0, for a positive interval, and the fields not set
    // below at zero.
    SQL_INTERVAL_STRUCT year_month{}, day_second{};
    year_month.interval_type = SQL_IS_YEAR_TO_MONTH;
    year_month.intval.year_month.year = 4;
    day_second.interval_type = SQL_IS_DAY_TO_SECOND;
    day_second.intval.day_second.hour = 6;
    struct Case {
        const char *name;
        ub2 dty;
        // Copied from the fixture when the table is built, which is why the table has to live
        // inside the test body, after SetUp.
        XALInterval *target;
        const SQL_INTERVAL_STRUCT *value;
        sword rc;
    } cases[] = {
        {"year-month into day-second", SQLT_INTERVAL_DS, ds, &year_month, XAL_ERROR},
        {"day-second into year-month", SQLT_INTERVAL_YM, ym, &day_second, XAL_ERROR},
        {"day-second into day-second", SQLT_INTERVAL_DS, ds, &day_second, XAL_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both descriptors are reset for each row, whichever is the target, so a delivery into the
        // wrong one would show too.
        SetDS(ds, 1, 2, 3, 4, 5);
        SetYM(ym, 7, 8);
        SQLLEN len = sizeof(SQL_INTERVAL_STRUCT);
        SQL_INTERVAL_STRUCT staged = *c.value;
        XALBindBuffer buffer{};
        buffer.ind = &len;
        buffer.intv = &staged;
        // For an interval the bound variable is a pointer to a descriptor, so valuep holds the
        // address of that pointer and value_sz is the size of a pointer, not of the interval.
        XALInterval *element = c.target;
        XALBind b{};
        b.head.handle_type = XAL_HTYPE_BIND;
        b.position = 1;
        b.valuep = &element;
        b.value_sz = sizeof element;
        b.dty = c.dty;
        b.pBuffer = &buffer;
        // ErrorCode reads the first record, and the last row expects none. Without this the 1867
        // of an earlier row could still be found.
        InternalClearError(err);
        EXPECT_EQ(XAL_DeliverOutputValue(&b, err, 0, 0), c.rc);
        EXPECT_EQ(ErrorCode(), c.rc == XAL_SUCCESS ? 0 : 1867);
        EXPECT_EQ(ds->head.handle_type, ub4{XAL_DTYPE_INTERVAL_DS});
        EXPECT_EQ(ym->head.handle_type, ub4{XAL_DTYPE_INTERVAL_YM});
        const sb4 got[7] = {ds->day, ds->hour, ds->minute, ds->second, ds->fsec, ym->year, ym->month};
        const sb4 kept[7] = {1, 2, 3, 4, 5, 7, 8};
        // A delivery replaces all day-second fields: the staged 6 hours also set day, minute,
        // second and fraction to 0. The year-month descriptor keeps 7 and 8.
        const sb4 given[7] = {0, 6, 0, 0, 0, 7, 8};
        EXPECT_EQ(memcmp(got, c.rc == XAL_SUCCESS ? given : kept, sizeof got), 0);
    }
}

// An output bind's date whose year the 7-byte form cannot hold, and a
// number beyond an XALNumber's range, are errors (1841, 1426) that leave
// the variable as it was, never a wrapped year or a success.
TEST_F(DateTimeTest, OutputValuesBeyondTheirExternalTypeAreRefused) {
    struct Case {
        const char *name;
        ub2 dty;
        int year;            // the staged timestamp's year (dates)
        const char *number;  // the staged number text (SQLT_VNU)
        sb4 code;
    } cases[] = {
        {"last year of the 7-byte date", SQLT_DAT, 15599, nullptr, 0},
        {"first year past it", SQLT_DAT, 15600, nullptr, 1841},
        {"first year of the 7-byte date", SQLT_DAT, -10099, nullptr, 0},
        {"year before it", SQLT_DAT, -10100, nullptr, 1841},
        {"year past the 11-byte stamp", SQLT_OTIME, 20000, nullptr, 1841},
        {"number in range", SQLT_VNU, 0, "12.5", 0},
        {"number beyond the range", SQLT_VNU, 0, "1e130", 1426},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The length word tells a staged text's length.
        SQLLEN len = c.number ? static_cast<SQLLEN>(strlen(c.number)) : 1;
        TIMESTAMP_STRUCT stamp{};
        // The cast loses nothing, as the years of the table, from -10100 to 20000, fit in 16 bits.
        stamp.year = static_cast<SQLSMALLINT>(c.year);
        stamp.month = 6;
        stamp.day = 7;
        char text[256] = {};
        if (c.number) snprintf(text, sizeof text, "%s", c.number);
        XALBindBuffer buffer{};
        buffer.ind = &len;
        buffer.ts = &stamp;
        buffer.buf = text;
        ub1 out[sizeof(XALNumber)];
        // The marker byte tells a refused delivery from one that had already begun to write.
        memset(out, 0x7e, sizeof out);
        XALBind b{};
        b.head.handle_type = XAL_HTYPE_BIND;
        b.position = 1;
        b.valuep = out;
        b.value_sz = c.dty == SQLT_DAT ? 7 : c.dty == SQLT_OTIME ? 11 : sizeof(XALNumber);
        b.dty = c.dty;
        b.pBuffer = &buffer;
        InternalClearError(err);
        EXPECT_EQ(XAL_DeliverOutputValue(&b, err, 0, 0), c.code == 0 ? XAL_SUCCESS : XAL_ERROR);
        EXPECT_EQ(ErrorCode(), c.code) << ErrorText();
        if (c.code != 0) {
            EXPECT_EQ(out[0], 0x7e) << "the variable is left as it was";
        } else if (c.dty == SQLT_DAT) {
            TIMESTAMP_STRUCT back{};
            // Reading the bytes back makes a wrapped year visible, which a successful result alone
            // would not.
            XALDatToSQLTimestamp(out, &back);
            EXPECT_EQ(back.year, c.year);
            EXPECT_EQ(back.day, 7);
        }
    }
}

TEST_F(DateTimeTest, IntervalFromServerTexts) {
    struct Case {
        const char *text;
        sword rc;
        // 0 in the rows that must fail; those use a day-second descriptor.
        ub4 kind;
        // A leading sign covers day and time together, so "-3 4:00:00" is day -3 and hour -4. When
        // the parts have signs of their own they are added up: "+0-0 +1 -2:00:00" is 24 - 2 = 22
        // hours. A text with both months and days, such as "+1-2 +3 +0:00:00", fits neither kind
        // and is refused. The decimals are scaled to nanoseconds, ".789" to 789000000.
        Fields fields;
    };
    // Forms the server prints (sql_standard, postgres), and some that are no interval.
    const Case cases[] = {
        {"1-2", XAL_SUCCESS, 62, {{1, 2}}},
        {"-0-6", XAL_SUCCESS, 62, {{0, -6}}},
        {"3 4:05:06.789", XAL_SUCCESS, 63, {{3, 4, 5, 6, 789000000}}},
        {"-3 4:00:00", XAL_SUCCESS, 63, {{-3, -4, 0, 0, 0}}},
        {"2:00:00", XAL_SUCCESS, 63, {{0, 2, 0, 0, 0}}},
        {"-2:00:00", XAL_SUCCESS, 63, {{0, -2, 0, 0, 0}}},
        {"0:00:01.05", XAL_SUCCESS, 63, {{0, 0, 0, 1, 50000000}}},
        {"-0:00:00.5", XAL_SUCCESS, 63, {{0, 0, 0, 0, -500000000}}},
        {"0", XAL_SUCCESS, 63, {{0, 0, 0, 0, 0}}},
        {"+0-0 +1 -2:00:00", XAL_SUCCESS, 63, {{0, 22, 0, 0, 0}}},
        {"1 day", XAL_SUCCESS, 63, {{1, 0, 0, 0, 0}}},
        {"+1-2 +3 +0:00:00", XAL_ERROR, 0, {}},
        {"1 week", XAL_ERROR, 0, {}},
        {"", XAL_ERROR, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        XALInterval *iv = Interval(c.kind == 62 ? XAL_DTYPE_INTERVAL_YM : XAL_DTYPE_INTERVAL_DS);
        // The nines make sure that zeros in the result were written by the parse, which matters
        // most for the text "0".
        if (c.kind == 62) SetYM(iv, 9, 9);
        else SetDS(iv, 9, 9, 9, 9, 9);
        InternalClearError(err);
        ASSERT_EQ(XALIntervalFromText(env, err, reinterpret_cast<const XalText *>(c.text), strlen(c.text), iv), c.rc);
        if (c.rc != XAL_SUCCESS) {
            EXPECT_EQ(ErrorCode(), 1867) << "a text that is no interval is an invalid interval";
            continue;
        }
        EXPECT_EQ(iv->head.handle_type, c.kind);
        EXPECT_EQ(c.kind == 62 ? YMFields(iv) : DSFields(iv), c.fields);
    }
    // The text ends at its length, whatever follows.
    const char text[] = "-2:00:00.75";
    // The length 8 covers "-2:00:00" alone. Had ".75" been read, the fraction would be -750000000
    // instead of 0.
    ASSERT_EQ(XALIntervalFromText(env, err, reinterpret_cast<const XalText *>(text), 8, ds), XAL_SUCCESS);
    EXPECT_EQ(DSFields(ds), (Fields{{0, -2, 0, 0, 0}}));
}

// A text whose NUL comes before the end of its length would be read cut
// short: refused with 21560 (HY090), the descriptor left as it was. NULs
// that only end the text or pad it are its end.
TEST_F(DateTimeTest, TextsHoldingANulBeforeTheirEndAreRefused) {
    // This value and the zone "Z" set next are what the refused rows must leave behind. The rows
    // share both descriptors and run in order, so a refused row has to stand before the padded row
    // that replaces its value.
    SetYM(ym, 9, 9);
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2021, 3, 4, 5, 6, 7, 8, reinterpret_cast<const XalText *>("Z"), 1),
              XAL_SUCCESS);
    const struct {
        const char *name;
        // Built with an explicit length, because a string made from the bare literal would end at
        // the first NUL and the case would be lost.
        std::string text;
        sword rc;
        const char *result;  // the interval's or the zone's text afterwards
    } cases[] = {
        {"interval cut", std::string("1-2\0-3", 6), XAL_ERROR, "+09-09"},
        {"interval after NULs", std::string("1-2\0\0-3", 7), XAL_ERROR, "+09-09"},
        {"interval padded", std::string("1-2\0\0", 5), XAL_SUCCESS, "+01-02"},
        {"zone cut", std::string("+8\0:00", 6), XAL_ERROR, "Z"},
        {"zone padded", std::string("+08\0\0", 5), XAL_SUCCESS, "+08"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InternalClearError(err);
        // The first letter of the row's name picks the call, so a new row for a zone must have a
        // name that begins with 'z'.
        const bool zone = c.name[0] == 'z';
        const auto *text = reinterpret_cast<const XalText *>(c.text.data());
        const sword rc = zone ? XALDateTimeConstruct(env, err, ts, 2000, 1, 1, 0, 0, 0, 0, text, c.text.size())
                              : XALIntervalFromText(env, err, text, c.text.size(), ym);
        ASSERT_EQ(rc, c.rc) << ErrorText();
        if (rc != XAL_SUCCESS) {
            EXPECT_EQ(ErrorCode(), 21560);
            EXPECT_NE(ErrorText().find(zone ? "time zone holds a NUL" : "interval text holds a NUL"),
                      std::string::npos)
                << ErrorText();
        }
        EXPECT_EQ(zone ? std::string(ts->timezone) : Text(ym, 2, 0), c.result);
    }
    // The starting year was 2021, so 2000 shows that the accepted call stored its date along with
    // the zone.
    EXPECT_EQ(ts->year, 2000) << "the padded zone's construct";
}

TEST_F(DateTimeTest, ConstructKeepsAtMostSixZoneCharacters) {
    const XalText *zone = reinterpret_cast<const XalText *>("+08:00xyz");
    // The length 10 takes in the literal's nine characters and its terminating NUL. The NUL at the
    // end is no error, and of the rest the first six characters are kept.
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2021, 3, 4, 5, 6, 7, 8, zone, 10), XAL_SUCCESS);
    EXPECT_STREQ(ts->timezone, "+08:00");
    EXPECT_EQ(ts->timezone_length, 6u);
    // A shorter zone must replace the longer one whole, with nothing of "+08:00" left behind it.
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2021, 3, 4, 5, 6, 7, 8, reinterpret_cast<const XalText *>("Z"), 1),
              XAL_SUCCESS);
    EXPECT_STREQ(ts->timezone, "Z");
    EXPECT_EQ(ts->timezone_length, 1u);
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2021, 3, 4, 5, 6, 7, 8, nullptr, 3), XAL_SUCCESS);
    EXPECT_STREQ(ts->timezone, "Z") << "a NULL zone with a length leaves the zone";
    // Length 0 clears the zone even though the pointer is not null, unlike the null pointer with a
    // length just above.
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2021, 3, 4, 5, 6, 7, 8, zone, 0), XAL_SUCCESS);
    EXPECT_STREQ(ts->timezone, "");
    EXPECT_EQ(ts->timezone_length, 0u);

    sb2 y = 0;
    ub1 mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ub4 f = 0;
    ASSERT_EQ(XALDateTimeGetDate(env, err, ts, &y, &mo, &d), XAL_SUCCESS);
    ASSERT_EQ(XALDateTimeGetTime(env, err, ts, &h, &mi, &s, &f), XAL_SUCCESS);
    EXPECT_EQ(y, 2021);
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(mi, 6);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(f, 8u);
    // Each output is optional, so a caller may ask for just the parts it needs.
    EXPECT_EQ(XALDateTimeGetTime(env, err, ts, nullptr, nullptr, nullptr, nullptr), XAL_SUCCESS);

    // Allocated as a date on purpose: assigning a timestamp changes its kind as well as its
    // fields, unlike intervals, where a different kind is refused.
    XALDateTime *copy = DateTime(XAL_DTYPE_DATE);
    ASSERT_EQ(XALDateTimeAssign(env, err, ts, copy), XAL_SUCCESS);
    EXPECT_EQ(copy->head.handle_type, ub4{XAL_DTYPE_TIMESTAMP});
    EXPECT_EQ(copy->fsec, 8u);
}

TEST_F(DateTimeTest, CurrentTimesAreLocalAndCarryAWholeHourZone) {
    ASSERT_EQ(XALDateTimeSysTimeStamp(env, err, ts), XAL_SUCCESS);
    // The pattern wants a sign, two hour digits and minutes of exactly 00, as in "+08:00".
    EXPECT_TRUE(std::regex_match(ts->timezone, std::regex("[+-][01][0-9]:00"))) << ts->timezone;
    EXPECT_GE(ts->month, 1);
    EXPECT_LE(ts->month, 12);
    // Starts as zeros, so the year check below fails if the call stores nothing.
    XALDate date{};
    ASSERT_EQ(XALDateSysDate(err, &date), XAL_SUCCESS);
    EXPECT_GE(date.XALDateYYYY, 2020);
    EXPECT_LE(date.XALDateDD, 31);
    XALDate copy{};
    ASSERT_EQ(XALDateAssign(err, &date, &copy), XAL_SUCCESS);
    EXPECT_EQ(memcmp(&copy, &date, sizeof copy), 0);
    // These two calls take no environment, so the error handle and the date pointers are all they
    // can check.
    EXPECT_EQ(XALDateAssign(nullptr, &date, &copy), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDateSysDate(err, nullptr), XAL_INVALID_HANDLE);
}

TEST_F(DateTimeTest, EveryCallChecksItsContextAndDescriptors) {
    // This handle and the session below are not in the fixture's list, so the test has to free
    // them itself at its end.
    XALSvcCtx *svc = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&svc), XAL_HTYPE_SVCCTX, 0, nullptr), XAL_SUCCESS);
    XALSession *session = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&session), XAL_HTYPE_SESSION, 0, nullptr), XAL_SUCCESS);
    XalText buf[64];
    size_t len = 0;
    ub4 bufsz = sizeof buf;
    sb4 v = 0;
    // A session is a context as an environment is; other handles are not.
    EXPECT_EQ(XALIntervalSetYearMonth(session, err, 1, 2, ym), XAL_SUCCESS);
    // Two live handles of the wrong type and a null pointer: the type in the handle's head must be
    // checked, not merely that a pointer was given.
    for (void *bad : {static_cast<void *>(svc), static_cast<void *>(err), static_cast<void *>(nullptr)}) {
        EXPECT_EQ(XALIntervalSetYearMonth(bad, err, 1, 2, ym), XAL_INVALID_HANDLE);
        EXPECT_EQ(XALIntervalGetYearMonth(bad, err, &v, &v, ym), XAL_INVALID_HANDLE);
        EXPECT_EQ(XALIntervalAdd(bad, err, ym, ym, ym), XAL_INVALID_HANDLE);
        EXPECT_EQ(XALIntervalToText(bad, err, ym, 2, 2, buf, sizeof buf, &len), XAL_INVALID_HANDLE);
        EXPECT_EQ(XALDateTimeConstruct(bad, err, ts, 1, 1, 1, 0, 0, 0, 0, nullptr, 0), XAL_INVALID_HANDLE);
        // The one call in this list that reports a bad context with XAL_ERROR instead of
        // XAL_INVALID_HANDLE.
        EXPECT_EQ(XALDateTimeAssign(bad, err, ts, ts), XAL_ERROR);
    }
    // A descriptor of another kind is no interval or datetime.
    EXPECT_EQ(XALIntervalGetDaySecond(env, err, &v, &v, &v, &v, &v, reinterpret_cast<XALInterval *>(ts)),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDateTimeGetDate(env, err, reinterpret_cast<XALDateTime *>(ds), nullptr, nullptr, nullptr),
              XAL_INVALID_HANDLE);
    // A null buffer is refused even though the size given with it is not zero.
    EXPECT_EQ(XALIntervalToText(env, err, ym, 2, 2, nullptr, sizeof buf, &len), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALIntervalToText(env, nullptr, ym, 2, 2, buf, sizeof buf, &len), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALIntervalFromText(env, err, nullptr, 3, ym), XAL_INVALID_HANDLE);
    // The text calls of datetimes need an environment whose session is
    // logged on.
    const XalText *text = reinterpret_cast<const XalText *>("2021-03-04 05:06:07");
    EXPECT_EQ(XALDateTimeToText(session, err, ts, nullptr, 0, 0, nullptr, 0, &bufsz, buf), XAL_INVALID_HANDLE);
    // A valid environment is not enough for these calls, although the interval text calls accept
    // it.
    EXPECT_EQ(XALDateTimeToText(env, err, ts, nullptr, 0, 0, nullptr, 0, &bufsz, buf), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALDateTimeFromText(env, err, text, 19, nullptr, 0, nullptr, 0, ts), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALHandleFree(session, XAL_HTYPE_SESSION), XAL_SUCCESS);
    EXPECT_EQ(XALHandleFree(svc, XAL_HTYPE_SVCCTX), XAL_SUCCESS);
}

}  // namespace
