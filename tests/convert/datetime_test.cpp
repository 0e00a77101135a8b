// Date, time, interval and bytea text as the server sends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "convert/datetime.h"
#include "statement/statement.h"

namespace {

// Turns a type number from the table into the Oid that convert_to_datetime takes, so that the rows
// can stay plain constants.
Oid Type(uint64_t v) { return CreateOid(4, v); }

// The declared type matters as much as the text. "2023-12-25" becomes a timestamp at midnight when
// it arrives as kDate, but the same text as kVarchar is refused for SQL_C_TYPE_TIMESTAMP.
// "01:02:03" behaves the same way with kTime and kVarchar.
constexpr uint64_t kDate = 1082, kTime = 1083, kTimestamp = 1114, kVarchar = 1043;

// One conversion and what it must give. Rows are filled by position, so a new or moved field
// shifts the values of the whole table. The ctype decides which expected fields count: a date
// compares y, mo and d, a time compares h, mi and s, and a timestamp compares all seven.
struct DtCase {
    const char *text;
    uint64_t server_type;
    int16_t ctype;
    // When this is false the expected fields are not looked at, and the refused rows fill them
    // with zeros.
    bool ok;
    // expected fields (y, mo, d, h, mi, s, fraction); a year of 0 with a
    // time-only text means "today".
    int y, mo, d, h, mi, s;
    // Counted in nanoseconds, so the digits are scaled by their place: ".5" is 500000000 and
    // ".000001" is 1000.
    unsigned frac;
};

// Rules the rows pin down: two-digit years up to 50 fall in the 2000s and 51 falls in 1951. A zone
// offset must be well formed ("+08" passes, "+8" does not) but does not shift the clock, so
// 13:45:30.5+08 stays 13:45:30.5. A fraction may have six digits, not seven. 24:00:00 carries into
// the date, so 2024-02-28 becomes 2024-02-29, and there is no year 0 between 1 BC (-1) and 1.
const DtCase kDates[] = {
    {"2023-12-25", kDate, SQL_C_TYPE_DATE, true, 2023, 12, 25, 0, 0, 0, 0},
    {"2023-12-25", kDate, SQL_C_TYPE_TIMESTAMP, true, 2023, 12, 25, 0, 0, 0, 0},
    {"2023-12-25", kVarchar, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"  2023-12-25  ", kVarchar, SQL_C_TYPE_DATE, true, 2023, 12, 25, 0, 0, 0, 0},
    {"2023/02/29", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"2024/02/29", kDate, SQL_C_TYPE_DATE, true, 2024, 2, 29, 0, 0, 0, 0},
    {"1900-02-29", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"2000-02-29", kDate, SQL_C_TYPE_DATE, true, 2000, 2, 29, 0, 0, 0, 0},
    {"23-12-25", kDate, SQL_C_TYPE_DATE, true, 2023, 12, 25, 0, 0, 0, 0},
    {"51-12-25", kDate, SQL_C_TYPE_DATE, true, 1951, 12, 25, 0, 0, 0, 0},
    {"50-01-01", kDate, SQL_C_TYPE_DATE, true, 2050, 1, 1, 0, 0, 0, 0},
    {"12345-01-01", kDate, SQL_C_TYPE_DATE, true, 12345, 1, 1, 0, 0, 0, 0},
    {"2023-13-01", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-12-25 13:45:30.5+08", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 2023, 12, 25, 13, 45, 30, 500000000},
    {"2023-12-25 13:45:30.123456", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 2023, 12, 25, 13, 45, 30, 123456000},
    {"2023-12-25 13:45:30.1234567", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-12-25 13:45:30-05:30", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 2023, 12, 25, 13, 45, 30, 0},
    {"2023-12-25 13:45:30+8", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    // The end of a day is the next day's midnight; a time keeps it as printed.
    {"2023-12-31 24:00:00", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 2024, 1, 1, 0, 0, 0, 0},
    {"2024-02-28 24:00:00", kVarchar, SQL_C_TYPE_DATE, true, 2024, 2, 29, 0, 0, 0, 0},
    {"24:00:00", kTime, SQL_C_TYPE_TIME, true, 0, 0, 0, 24, 0, 0, 0},
    {"24:00:01", kTime, SQL_C_TYPE_TIME, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-12-25 24:00:00.5", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"24:00:00 PM", kTime, SQL_C_TYPE_TIME, false, 0, 0, 0, 0, 0, 0, 0},
    // Zone offsets with seconds, as the server prints local mean time.
    {"1800-01-01 12:19:32+00:19:32", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 1800, 1, 1, 12, 19, 32, 0},
    {"1800-01-01 00:00:00.25-04:56:02", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 1800, 1, 1, 0, 0, 0, 250000000},
    {"0044-03-15 10:19:32+00:19:32 BC", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, -44, 3, 15, 10, 19, 32, 0},
    {"1800-01-01 12:19:32+00:19", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 1800, 1, 1, 12, 19, 32, 0},
    {"1800-01-01 12:19:32+00:19:3", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"1800-01-01 12:19:32+00:19:32:00", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-12-25 13:45:30", kVarchar, SQL_C_TYPE_TIME, true, 0, 0, 0, 13, 45, 30, 0},
    {"01:02:03", kTime, SQL_C_TYPE_TIMESTAMP, true, 0, 0, 0, 1, 2, 3, 0},
    {"01:02:03", kVarchar, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"01:02:03", kVarchar, SQL_C_TYPE_TIME, true, 0, 0, 0, 1, 2, 3, 0},
    {"11:30:00 PM", kTime, SQL_C_TYPE_TIME, true, 0, 0, 0, 23, 30, 0, 0},
    {"12:30:00 PM", kTime, SQL_C_TYPE_TIME, false, 0, 0, 0, 0, 0, 0, 0},
    {"00:10:00 am", kTime, SQL_C_TYPE_TIME, true, 0, 0, 0, 0, 10, 0, 0},
    {"01:60:00", kTime, SQL_C_TYPE_TIME, false, 0, 0, 0, 0, 0, 0, 0},
    {"0044-03-15 BC", kDate, SQL_C_TYPE_DATE, true, -44, 3, 15, 0, 0, 0, 0},
    // Leap years before year 1: 1 BC, 5 BC, ... (year 0, -4, ... counted from 1 BC).
    {"0001-02-29 BC", kDate, SQL_C_TYPE_DATE, true, -1, 2, 29, 0, 0, 0, 0},
    {"0005-02-29 BC", kDate, SQL_C_TYPE_DATE, true, -5, 2, 29, 0, 0, 0, 0},
    {"0004-02-29 BC", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"0001-12-31 24:00:00 BC", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 1, 1, 1, 0, 0, 0, 0},
    {"Infinity", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 9999, 12, 31, 23, 59, 59, 0},
    {"-infinity", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 1, 1, 1, 0, 0, 0, 0},
    {"Infinity", kVarchar, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"not a date", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-12-25 13:45:30.123456+05:30 extra text", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    // Years the 16-bit structure cannot hold are refused, not wrapped.
    {"5874897-01-01", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    // The server's own shapes, each field at its limit.
    {"2023-12-25 13:45:30.000001", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 2023, 12, 25, 13, 45, 30, 1000},
    {"2023-12-25 13:45:30.", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 2023, 12, 25, 13, 45, 30, 0},
    {"2023-12-25T13:45:30", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-00-25", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-04-31", kDate, SQL_C_TYPE_DATE, false, 0, 0, 0, 0, 0, 0, 0},
    {"2023-12-25 13:59:60", kTimestamp, SQL_C_TYPE_TIMESTAMP, false, 0, 0, 0, 0, 0, 0, 0},
    {"0001-01-01", kDate, SQL_C_TYPE_DATE, true, 1, 1, 1, 0, 0, 0, 0},
    {"9999-12-31 23:59:59.999999", kTimestamp, SQL_C_TYPE_TIMESTAMP, true, 9999, 12, 31, 23, 59, 59, 999999000},
};

TEST(DateTimeText, TableOfTexts) {
    StatementClass *stmt = STMT_Constructor();
    ASSERT_NE(stmt, nullptr);
    // The reference for "today" comes from the same statement that is handed to the conversion,
    // not from a separate reading of the clock.
    const time_t now = STMT_get_time(stmt);
    struct tm today;
    // Local time, not UTC, because the expected date is the local calendar day. A null result
    // would leave the struct unset, so the test must not go on with it.
    ASSERT_NE(localtime_r(&now, &today), nullptr);
    for (const DtCase &c : kDates) {
        // All rows run inside one test, so the trace is what tells which text and C type a failed
        // check belongs to.
        SCOPED_TRACE(std::string(c.text) + " as C type " + std::to_string(c.ctype));
        TIMESTAMP_STRUCT ts;
        // The fill makes unwritten bytes visible. A field the conversion forgot holds 0xBEBE
        // instead of a zero that could match the expected value by chance, and the date check
        // further down needs the pattern to see where writing stopped.
        memset(&ts, 0xBE, sizeof ts);
        const bool ok = convert_to_datetime(stmt, c.text, Type(c.server_type), c.ctype, &ts);
        // Fatal on a mismatch, because the checks below read the buffer and make sense only when
        // the conversion succeeded as expected.
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        int y = c.y, mo = c.mo, d = c.d;
        // Zero is free to act as a marker since 1 BC is given as -1. "01:02:03" sent as kTime and
        // read as a timestamp takes this path: the date becomes today and the time stays 1:02:03.
        // Time rows carry a zero year too, but they have no date to compare.
        if (y == 0 && c.ctype != SQL_C_TYPE_TIME) {
            // struct tm counts years from 1900 and months from 0, so 2023-12 is stored as 123 and
            // 11.
            y = today.tm_year + 1900;
            mo = today.tm_mon + 1;
            d = today.tm_mday;
        }
        if (c.ctype == SQL_C_TYPE_TIME) {
            // For this C type the output is a TIME_STRUCT at the start of the buffer. Its hour
            // lies where a timestamp keeps the year, so reading it through ts would compare the
            // wrong fields.
            const TIME_STRUCT *t = reinterpret_cast<const TIME_STRUCT *>(&ts);
            EXPECT_EQ(t->hour, c.h);
            EXPECT_EQ(t->minute, c.mi);
            EXPECT_EQ(t->second, c.s);
            continue;
        }
        // The year is a signed 16-bit field, which is why 44 BC can come back as -44 and 12345
        // still fits.
        EXPECT_EQ(ts.year, y);
        EXPECT_EQ(ts.month, mo);
        EXPECT_EQ(ts.day, d);
        if (c.ctype == SQL_C_TYPE_DATE) {
            // A date writes its 6 bytes and nothing after them.
            EXPECT_EQ(ts.hour, 0xBEBE);
            continue;
        }
        EXPECT_EQ(ts.hour, c.h);
        EXPECT_EQ(ts.minute, c.mi);
        EXPECT_EQ(ts.second, c.s);
        EXPECT_EQ(ts.fraction, c.frac);
    }
    stmt->status = STMT_ALLOCATED;
    STMT_Destructor(stmt);
}

// One interval text and its split form. The letters a to e change meaning with the type: for
// SQL_IS_YEAR_TO_MONTH a and b are year and month and the rest is not compared, otherwise they run
// from day to fraction.
struct IvCase {
    const char *text;
    // 0 for a text that converts, -1 for one that is refused.
    int rc;
    int type;
    // 1 for a negative interval. The fields themselves are unsigned magnitudes, so "-2-11" is sign
    // 1 with 2 years and 11 months.
    int sign;
    uint32_t a, b, c, d, e;  // year, month / day, hour, minute, second, fraction
};

// With mixed signs the total decides: "+0-0 +3 -74:00:00" is 72 hours minus 74, so sign 1 and 2
// hours, and a total of zero has sign 0. With one sign the fields stay as printed, so "1 25:00:00"
// keeps 25 hours. A lone sign on the days covers the time too. "14 mons" is split into 1 year 2
// months, while "1-12" is refused, as is a day count beyond 32 bits.
const IvCase kIntervals[] = {
    {"1-6", 0, SQL_IS_YEAR_TO_MONTH, 0, 1, 6, 0, 0, 0},
    {"-2-11", 0, SQL_IS_YEAR_TO_MONTH, 1, 2, 11, 0, 0, 0},
    {"+1-2", 0, SQL_IS_YEAR_TO_MONTH, 0, 1, 2, 0, 0, 0},
    // The server prints one year as 1-0; a month count of 12 it never prints.
    {"1-0", 0, SQL_IS_YEAR_TO_MONTH, 0, 1, 0, 0, 0, 0},
    {"1-12", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1-13", -1, 0, 0, 0, 0, 0, 0, 0},
    {"3 04:05:06", 0, SQL_IS_DAY_TO_SECOND, 0, 3, 4, 5, 6, 0},
    {"3 04:05:06.789", 0, SQL_IS_DAY_TO_SECOND, 0, 3, 4, 5, 6, 789000000},
    {"-3 4:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 3, 4, 0, 0, 0},
    {"1 25:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 1, 25, 0, 0, 0},
    {"3 04:05", -1, 0, 0, 0, 0, 0, 0, 0},
    {"2:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 2, 0, 0, 0},
    // Fractions of a second in nanoseconds, whatever their number of digits.
    {"-0:00:01.05", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 0, 0, 1, 50000000},
    {"0:00:01.5", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 0, 0, 1, 500000000},
    {"0:00:01.000005", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 0, 0, 1, 5000},
    {"0:00:01.123456789", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 0, 0, 1, 123456789},
    {"0:00:01.1234567891", -1, 0, 0, 0, 0, 0, 0, 0},
    {"-2:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 2, 0, 0, 0},
    {"100:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 100, 0, 0, 0},
    {"0", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 0, 0, 0, 0},
    {"-3 -4:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 3, 4, 0, 0, 0},
    // Fields of mixed signs keep their value: one sign for the total, its
    // magnitude split again (sql_standard and postgres styles).
    {"+1 -1:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 23, 0, 0, 0},
    {"+0-0 +1 -2:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 22, 0, 0, 0},
    {"+0-0 -1 +2:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 22, 0, 0, 0},
    {"+0-0 +1 -0:00:00.25", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 23, 59, 59, 750000000},
    {"+0-0 -1 +0:00:00.25", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 23, 59, 59, 750000000},
    {"+0-0 +3 -74:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 2, 0, 0, 0},
    {"+0-0 +1 -24:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 0, 0, 0, 0},
    {"1 day -02:00:00", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 22, 0, 0, 0},
    {"-1 days +02:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 22, 0, 0, 0},
    {"1 day -00:00:00.25", 0, SQL_IS_DAY_TO_SECOND, 0, 0, 23, 59, 59, 750000000},
    // The postgres style with one sign.
    {"3 days 04:05:06.789", 0, SQL_IS_DAY_TO_SECOND, 0, 3, 4, 5, 6, 789000000},
    {"-3 days -04:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 3, 4, 0, 0, 0},
    {"1 day", 0, SQL_IS_DAY_TO_SECOND, 0, 1, 0, 0, 0, 0},
    {"-02:00:00", 0, SQL_IS_DAY_TO_SECOND, 1, 0, 2, 0, 0, 0},
    {"1 year 2 mons", 0, SQL_IS_YEAR_TO_MONTH, 0, 1, 2, 0, 0, 0},
    {"-1 years -2 mons", 0, SQL_IS_YEAR_TO_MONTH, 1, 1, 2, 0, 0, 0},
    {"14 mons", 0, SQL_IS_YEAR_TO_MONTH, 0, 1, 2, 0, 0, 0},
    // Months beside days or time fit neither kind.
    {"+1-2 +3 +0:00:00", -1, 0, 0, 0, 0, 0, 0, 0},
    {"+1-2 +0 -1:00:00", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 year 2 mons 3 days", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 mon 04:00:00", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 day 2 days", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 2 3:00:00", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 week", -1, 0, 0, 0, 0, 0, 0, 0},
    {"+0-0 +1", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 day -", -1, 0, 0, 0, 0, 0, 0, 0},
    {"2:00:00 1 day", -1, 0, 0, 0, 0, 0, 0, 0},
    {"5", -1, 0, 0, 0, 0, 0, 0, 0},
    {"", -1, 0, 0, 0, 0, 0, 0, 0},
    {"   ", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 2:60:00", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 2:00:00.", -1, 0, 0, 0, 0, 0, 0, 0},
    {"1 2:00:00x", -1, 0, 0, 0, 0, 0, 0, 0},
    {"12345678901 0:00:00", -1, 0, 0, 0, 0, 0, 0, 0},
};

TEST(IntervalText, TableOfTexts) {
    for (const IvCase &c : kIntervals) {
        SCOPED_TRACE(c.text);
        SQL_INTERVAL_STRUCT iv;
        // Cleared for each row, so nothing is left over from the row before and a field the parser
        // does not set reads as 0.
        memset(&iv, 0, sizeof iv);
        ASSERT_EQ(IntervalFromText(c.text, &iv), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(iv.interval_type, c.type);
        EXPECT_EQ(iv.interval_sign, c.sign);
        // The two forms share storage in a union, so just the member that fits the type may be
        // read. The branch follows the expected type, which was compared with the actual one
        // above.
        if (c.type == SQL_IS_YEAR_TO_MONTH) {
            EXPECT_EQ(iv.intval.year_month.year, c.a);
            EXPECT_EQ(iv.intval.year_month.month, c.b);
        } else {
            EXPECT_EQ(iv.intval.day_second.day, c.a);
            EXPECT_EQ(iv.intval.day_second.hour, c.b);
            EXPECT_EQ(iv.intval.day_second.minute, c.c);
            EXPECT_EQ(iv.intval.day_second.second, c.d);
            EXPECT_EQ(iv.intval.day_second.fraction, c.e);
        }
    }
    // A null text returns 0, the same code as a converted text, and needs no output struct. A
    // return of 0 therefore does not prove that a struct was filled.
    EXPECT_EQ(IntervalFromText(nullptr, nullptr), 0);
}

// The input is a terminated string, as the function gets no input length. The result is a counted
// string, because decoded bytes are arbitrary and need not be text.
struct ByteaCase {
    const char *text;
    std::string bytes;
};

TEST(ByteaText, BothForms) {
    // After a leading \x the hex digits are paired and other bytes are skipped, so the 0xFF inside
    // "de..ad" changes nothing, and a lone last digit yields no byte. Otherwise three octal digits
    // make one byte (\377 is FF), a doubled backslash makes one, and a backslash before anything
    // else, or at the end, is dropped. Some literals are split in two because a C++ hex escape
    // would swallow the following letters.
    const ByteaCase cases[] = {
        {"\\xdeadbeef", std::string("\xDE\xAD\xBE\xEF", 4)},
        {"\\xDE AD BE EF", std::string("\xDE\xAD\xBE\xEF", 4)},
        {"\\xde\xff" "ad", std::string("\xDE\xAD", 2)},
        {"\\xd", std::string()},
        {"\\x", std::string()},
        {"\\\\\\377", std::string("\x5C\xFF", 2)},
        {"ab\\001c", std::string("ab\x01" "c", 4)},
        {"a\\9b", "a9b"},
        {"tail\\", "tail"},
        {"", ""},
    };
    for (const ByteaCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a length no result can have, so a call that fails to set it cannot pass for an
        // empty result.
        int n = -1;
        unsigned char *out = VCIUnescapeBytea(reinterpret_cast<const unsigned char *>(c.text), &n);
        // Empty output still comes back as a buffer, with length 0. Null is reserved for null
        // input, as the last check shows.
        ASSERT_NE(out, nullptr);
        // Built from the reported length and not up to a terminator, so a wrong length fails even
        // when the leading bytes are right.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), (size_t)n), c.bytes);
        // The caller owns the result and releases it with free(), not delete.
        free(out);
    }
    EXPECT_EQ(VCIUnescapeBytea(nullptr, nullptr), nullptr);
}

}  // namespace
