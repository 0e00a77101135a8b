// Date, time, timestamp, interval and bytea text from the server.
#include "convert/datetime.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "statement/statement.h"

namespace {

// Turns server text for dates, times, intervals and bytea into C structures and bytes.
// convert_to_datetime trims the text, hands plain ISO shapes straight to YMDHMSToDate and sorts
// other layouts by length first. Both routes fill one MyDateTime, which is then matched against
// the requested C type, completed with the current day or rolled past 24:00:00, and stored.
// IntervalFromText adds up separately signed fields and ends in either a year-month or a
// day-second value. VCIUnescapeBytea decodes into a malloc buffer that the caller owns. No state
// is kept here between calls.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Folds ASCII letters alone, so the locale has no say. a is bounded by alen and needs no
// terminator; b must be a terminated string.
bool equals_nocase(const char *a, size_t alen, const char *b) {
    const size_t blen = strlen(b);
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; i++)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// " AM" or " PM" at s (3 bytes): CLOCK_AM, CLOCK_PM, or 0.
int am_pm_at(const char *s) {
    // Callers settle the text's length first, so that these are its last three bytes.
    if (s[0] != ' ' || ascii_upper(s[2]) != 'M') return 0;
    if (ascii_upper(s[1]) == 'A') return CLOCK_AM;
    if (ascii_upper(s[1]) == 'P') return CLOCK_PM;
    return 0;
}

// For a column of these types convert_to_datetime skips its check of value kind against C type, so
// a date text may fill a timestamp. Removing a type here makes its columns follow the stricter
// rule for other columns.
bool is_date_or_time_type(uint64_t type) {
    switch (type) {
        case 702:   // abstime
        case 1082:  // date
        case 1083:  // time
        case 1114:  // timestamp
        case 1296:
        case 1184:  // timestamp with time zone
        case 1266:  // time with time zone
        case 8020:  // ora_date
        case 9096:  // datetime
            return true;
        default:
            return false;
    }
}

bool is_date_ctype(int16_t c) { return c == SQL_C_DATE || c == SQL_C_TYPE_DATE; }
bool is_time_ctype(int16_t c) { return c == SQL_C_TIME || c == SQL_C_TYPE_TIME; }
bool is_timestamp_ctype(int16_t c) { return c == SQL_C_TIMESTAMP || c == SQL_C_TYPE_TIMESTAMP; }

// Reads the fraction text (after '.') as nanoseconds.
bool read_fraction(const char *s, size_t len, unsigned *nanos) {
    *nanos = 0;
    // A point with nothing after it counts as a zero fraction.
    if (len == 0) return true;
    // A seventh digit makes the text invalid; it is neither rounded nor cut off.
    if (len > 6) return false;
    size_t digits = 0;
    while (digits < len && is_digit(s[digits])) digits++;
    int value = 0;
    // GetValue stops at the first non-digit, the same run that digits counted, so the scaling
    // below matches the value.
    if (GetValue(s, len, &value) < 0) return false;
    uint64_t n = (uint64_t)value;
    // Scales by the count of digits, not by the value, so leading zeros keep their weight: "25"
    // becomes 250000000 and "000123" becomes 123000.
    for (size_t k = digits; k < 9; k++) n *= 10;
    if (n > 999999999u) return false;
    *nanos = (unsigned)n;
    return true;
}

// An interval number field: 1 to 9 digits (a longer number would not fit
// the structure's 32-bit fields). Returns the bytes read, 0 when none.
size_t read_interval_number(const char *s, uint32_t *value) {
    size_t n = 0;
    uint32_t v = 0;
    while (is_digit(s[n])) {
        // A tenth digit fails the whole field and leaves *value unset, so callers must test the
        // returned count before they use the number.
        if (n == 9) return 0;
        v = v * 10 + (uint32_t)(s[n] - '0');
        n++;
    }
    *value = v;
    return n;
}

const char *skip_spaces(const char *p) {
    while (*p == ' ') p++;
    return p;
}

// An explicit sign at *p, read past: 1 for '-', 0 for '+', -1 for none.
int read_sign(const char **p) {
    if (**p != '+' && **p != '-') return -1;
    return *(*p)++ == '-' ? 1 : 0;
}

// A unit word of the postgres interval style ("1 year 2 mons 3 days"), read
// past when one ends at a blank or the end of the text.
enum class IntervalUnit { kNone, kYear, kMonth, kDay };
IntervalUnit read_unit(const char **p) {
    static const struct {
        const char *word;
        IntervalUnit unit;
    } kUnits[] = {{"years", IntervalUnit::kYear}, {"year", IntervalUnit::kYear}, {"mons", IntervalUnit::kMonth},
                  {"mon", IntervalUnit::kMonth},  {"days", IntervalUnit::kDay},  {"day", IntervalUnit::kDay}};
    // The word must end at a blank or the terminator, so "year" cannot match the front of "years"
    // and the table order is free. Without a match *p stays where it was.
    for (const auto &u : kUnits) {
        const size_t len = strlen(u.word);
        if (strncmp(*p, u.word, len) == 0 && ((*p)[len] == ' ' || (*p)[len] == '\0')) {
            *p += len;
            return u.unit;
        }
    }
    return IntervalUnit::kNone;
}

// H:M:S[.fraction] at p, up to the end of the text.
int read_clock(const char *p, SQL_DAY_SECOND_STRUCT *ds) {
    uint32_t v;
    // Hours have no upper limit but the nine digits, since an interval may hold 100:00:00. On
    // failure ds may already hold the earlier fields.
    size_t n = read_interval_number(p, &v);
    if (n == 0 || p[n] != ':') return -1;
    ds->hour = v;
    // Blanks after a colon are accepted, as in "1: 2: 3".
    p = skip_spaces(p + n + 1);
    n = read_interval_number(p, &v);
    if (n == 0 || p[n] != ':' || v > 59) return -1;
    ds->minute = v;
    p = skip_spaces(p + n + 1);
    n = read_interval_number(p, &v);
    if (n == 0 || v > 59) return -1;
    ds->second = v;
    p += n;
    if (*p == '\0') return 0;
    if (*p != '.') return -1;
    p++;
    // Digits of a second, as nanoseconds: .5 and .500 are both 500000000.
    n = read_interval_number(p, &v);
    if (n == 0 || p[n] != '\0') return -1;
    // n still holds the number of digits read, leading zeros included: ".05" gives n = 2 and v =
    // 5, and seven multiplications make it 50000000.
    for (; n < 9; n++) v *= 10;
    ds->fraction = v;
    return 0;
}

// The server's own ISO text: "YYYY-MM-DD", optionally followed by
// " HH:MM:SS" and a fraction of one to six digits. *clock_len is 0 for a
// date alone, else 19; *frac_len the fraction's digits.
bool iso_shape(const char *s, size_t len, size_t *clock_len, size_t *frac_len) {
    // 19 is a date with a clock; 21 to 26 add the point and one to six digits. Length 20 would be
    // a point without digits and is left to the general reading.
    if (len != 10 && len != 19 && (len < 21 || len > 26)) return false;
    static const char kDate[] = "dddd-dd-dd";
    static const char kClock[] = " dd:dd:dd";
    // A 'd' in the pattern stands for any digit; other pattern bytes must match exactly. Ranges
    // such as month 13 are left to YMDHMSToDate.
    for (size_t i = 0; i < 10; i++)
        if (kDate[i] == 'd' ? !is_digit(s[i]) : s[i] != kDate[i]) return false;
    *clock_len = *frac_len = 0;
    if (len == 10) return true;
    for (size_t i = 0; i < 9; i++)
        if (kClock[i] == 'd' ? !is_digit(s[10 + i]) : s[10 + i] != kClock[i]) return false;
    *clock_len = 19;
    if (len == 19) return true;
    if (s[19] != '.') return false;
    for (size_t i = 20; i < len; i++)
        if (!is_digit(s[i])) return false;
    *frac_len = len - 20;
    return true;
}

}  // namespace

// Reads the leading digits and ignores what follows them, so "05:30" gives 5. Returns -1 and
// leaves *Value alone when the first byte is no digit or Length is 0.
int GetValue(const char *pString, size_t Length, int *Value) {
    int value = 0;
    size_t i = 0;
    // Seven digits at most keep the result within 9999999, which fits an int; further digits are
    // ignored, not reported.
    const size_t limit = Length < 7 ? Length : 7;
    while (i < limit && is_digit(pString[i])) {
        value = value * 10 + (pString[i] - '0');
        i++;
    }
    if (i == 0) return -1;
    *Value = value;
    return 0;
}

// Returns 0 for a month outside 1 to 12, so a day of 1 or more then fails the caller's comparison.
int DaysOfMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // Years before 1 count back from 1 BC (year -1), which is a leap year.
    const int y = year < 0 ? year + 1 : year;
    // The shifted year decides: -1 becomes 0 and -5 becomes -4, both leap years, while 1900 has 28
    // days in February and 2000 has 29.
    if (month == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[month - 1];
}

bool IsDigitals(const char *pString, size_t Length) {
    for (size_t i = 0; i < Length; i++)
        if (!is_digit(pString[i])) return false;
    return true;
}

// Matches the shape dd?dd?dd with ch as both separators. It reads eight bytes and checks no
// ranges: "99-99-99" passes here and fails later in YMDHMSToDate.
bool IsSixDigitals(const char *pString, char ch) {
    return IsDigitals(pString, 2) && pString[2] == ch && IsDigitals(pString + 3, 2) && pString[5] == ch &&
           IsDigitals(pString + 6, 2);
}

// Lengths 8, 17 and 20 are the layouts with a two-digit year: the date alone, with a clock, and
// with a clock and AM/PM. Otherwise the code is 2 plus the count of year digits beyond four, so it
// never collides with YMD_TWO_DIGIT_YEAR.
int YMDFormat(size_t Length, int numOfY) {
    if (Length == 8 || Length == 17 || Length == 20) return YMD_TWO_DIGIT_YEAR;
    return numOfY + 2;
}

// Reads fields at fixed offsets, so the caller must have checked the shape. It adds to m_type and
// expects dt zeroed beforehand; on -1 dt may be partly filled.
int YMDHMSToDate(MyDateTime *dt, const char *pString, int YMDFormat, int HMSFormat, int AMPMFormat, bool hasBC) {
    size_t pos = 0;
    int v = 0;
    if (YMDFormat != YMD_NONE) {
        size_t ydigits, step;
        if (YMDFormat == YMD_TWO_DIGIT_YEAR) {
            ydigits = 2;
            step = 3;
        } else {
            // Code 2 gives four year digits with the month at offset 5; code 3, a five-digit year,
            // gives five digits and offset 6.
            ydigits = (size_t)YMDFormat + 2;
            step = (size_t)YMDFormat + 3;
        }
        if (!IsDigitals(pString, ydigits) || GetValue(pString, ydigits, &v) < 0) return -1;
        // Two-digit years pivot at 50: 50 becomes 2050 and 51 becomes 1951.
        if (YMDFormat == YMD_TWO_DIGIT_YEAR) v = v <= 50 ? 2000 + v : 1900 + v;
        dt->m_year = v;
        const size_t month = step;
        if (GetValue(pString + month, 2, &v) < 0) return -1;
        dt->m_month = v;
        if (GetValue(pString + month + 3, 2, &v) < 0) return -1;
        dt->m_day = v;
        dt->m_type |= MDT_DATE;
        // Month, separator, day and the blank take six bytes: for "2024-01-02 03:04:05" the month
        // is at 5 and the clock at 11.
        pos = month + 6;
    }
    if (HMSFormat == HMS_HHMMSS) {
        int h = 0, m = 0, s = 0;
        if (GetValue(pString + pos, 2, &h) < 0 || GetValue(pString + pos + 3, 2, &m) < 0 ||
            GetValue(pString + pos + 6, 2, &s) < 0)
            return -1;
        if (m > 59 || s > 59) return -1;
        // m_fraction must be set before this call, because the test below reads it: 24:00:00
        // passes and 24:00:00.5 does not.
        if (AMPMFormat == CLOCK_24) {
            // 24:00:00 is the end of a day (a time may hold it).
            if (h > 24 || (h == 24 && (m != 0 || s != 0 || dt->m_fraction != 0))) return -1;
        } else {
            if (h > 11) return -1;
            if (AMPMFormat == CLOCK_PM) h += 12;
        }
        dt->m_hour = h;
        dt->m_minute = m;
        dt->m_second = s;
        dt->m_type |= MDT_TIME;
    }
    if (dt->m_type & MDT_DATE) {
        // The sign goes on before the day check, so that DaysOfMonth sees the BC year: 29 February
        // of 1 BC is valid, of 1 AD it is not.
        if (hasBC) dt->m_year = -dt->m_year;
        if (dt->m_year < -4713 || dt->m_year > 5874897) return -1;
        if (dt->m_month < 1 || dt->m_month > 12) return -1;
        if (dt->m_day < 1 || dt->m_day > DaysOfMonth(dt->m_year, dt->m_month)) return -1;
    }
    return 0;
}

bool convert_to_datetime(StatementClass *stmt, const char *pString, Oid FieldType, int16_t CType, void *ts) {
    if (pString == nullptr) return false;
    const char *text = pString;
    while (*text == ' ') text++;
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == ' ') len--;
    // This limit is what lets the text and its terminator fit src and work below, so it must stay
    // ahead of the copies.
    if (len > DATETIME_TEXT_MAX) return false;

    MyDateTime dt{};
    size_t clock_len = 0, frac_len = 0;
    if (iso_shape(text, len, &clock_len, &frac_len)) {
        // What the general reading below makes of this shape, without its
        // copies and scans.
        if (frac_len && !read_fraction(text + 20, frac_len, &dt.m_fraction)) return false;
        // Both lengths passed here, 10 and 19, select a four-digit year.
        if (YMDHMSToDate(&dt, text, YMDFormat(clock_len ? clock_len : 10, 0),
                         clock_len ? HMS_HHMMSS : HMS_NONE, CLOCK_24, false) < 0)
            return false;
    } else if (equals_nocase(text, len, "invalid")) {
        // m_type stays 0 for the three special words, so the check further down refuses them
        // unless the column itself has a date or time type.
        dt = {0, 1970, 1, 1, 8, 0, 0, 0, 0};
    } else if (equals_nocase(text, len, "infinity")) {
        dt = {0, 9999, 12, 31, 23, 59, 59, 0, 0};
    } else if (equals_nocase(text, len, "-infinity")) {
        dt = {0, 1, 1, 1, 0, 0, 0, 0, 0};
    } else {
        char src[DATETIME_TEXT_MAX + 1];
        memcpy(src, text, len);
        src[len] = '\0';
        bool hasBC = false;
        // The era comes last, after any fraction or zone, so it is cut off first; otherwise it
        // would spoil the length that selects the layout.
        if (strstr(src, " BC") != nullptr) {
            hasBC = true;
            len = len >= 3 ? len - 3 : 0;
            src[len] = '\0';
        }
        // The date and clock part, without fraction and zone.
        char work[DATETIME_TEXT_MAX + 1];
        size_t w = 0, p = 0;
        bool colon = false;
        // A '-' before the first colon separates date fields; after it, a sign starts the zone.
        // "2024-01-02 03:04:05.5+08" leaves "2024-01-02 03:04:05" in work.
        while (p < len) {
            const char c = src[p];
            if (colon && (c == '.' || c == '+' || c == '-')) break;
            if (c == ':') colon = true;
            work[w++] = c;
            p++;
        }
        // Takes fraction and zone up to the next blank. What follows, such as " PM", is then
        // appended to work, so "01:02:03.5 PM" is matched as "01:02:03 PM".
        while (p < len && src[p] != ' ') {
            if (src[p] == '.') {
                size_t q = p + 1;
                while (q < len && src[q] != '+' && src[q] != '-' && src[q] != ' ') q++;
                if (!read_fraction(src + p + 1, q - p - 1, &dt.m_fraction)) return false;
                p = q;
            } else {  // '+' or '-': the zone
                const bool negative = src[p] == '-';
                size_t q = p + 1;
                while (q < len && src[q] != ' ') q++;
                const size_t zlen = q - p - 1;
                if (zlen != 0) {
                    // hh, hh:mm, or hh:mm:ss for the offsets of local mean time.
                    if (zlen != 2 && zlen != 5 && zlen != 8) return false;
                    int zone = 0;
                    // The number ends at the colon, so "+05:30" stores 5; minutes and seconds
                    // count toward the length check alone.
                    if (GetValue(src + p + 1, zlen, &zone) < 0) return false;
                    dt.m_timezone = negative ? -zone : zone;
                }
                p = q;
            }
        }
        while (p < len) work[w++] = src[p++];
        work[w] = '\0';

        int numOfY = 0;
        // Counts year digits beyond four, up to three. Skipping them lets one set of lengths serve
        // longer years: "12345-01-02" has numOfY 1 and is matched as the ten bytes "2345-01-02".
        for (size_t i = 5; i <= 7 && i <= w && IsDigitals(work, i); i++) numOfY = (int)i - 4;
        const char *pat = work + numOfY;
        const size_t plen = w - (size_t)numOfY;
        int ymd = YMD_NONE, hms = HMS_NONE, clock = CLOCK_24;
        // The length picks the layout: 8 is a short date or a clock, 10 a date, 11 a clock with
        // AM/PM, 17 and 19 date and clock, 20 and 22 the same with AM/PM.
        switch (plen) {
            case 10:
            case 8: {
                const char *d = pat;
                if (plen == 10) {
                    if (!IsDigitals(pat, 2)) return false;
                    d = pat + 2;
                }
                if (IsSixDigitals(d, '/') || IsSixDigitals(d, '-')) {
                    ymd = YMDFormat(plen, numOfY);
                } else if (plen == 8 && IsSixDigitals(d, ':')) {
                    hms = HMS_HHMMSS;
                } else {
                    return false;
                }
                break;
            }
            case 11:
                if (!IsSixDigitals(pat, ':')) return false;
                clock = am_pm_at(pat + 8);
                if (clock == 0) return false;
                hms = HMS_HHMMSS;
                break;
            case 17:
            case 19:
            case 20:
            case 22: {
                const char *d = pat;
                size_t dlen = plen;
                if (plen == 19 || plen == 22) {
                    if (!IsDigitals(pat, 2)) return false;
                    d = pat + 2;
                    dlen -= 2;
                }
                if (!(IsSixDigitals(d, '/') || IsSixDigitals(d, '-')) || d[8] != ' ' || !IsSixDigitals(d + 9, ':'))
                    return false;
                // dlen no longer counts the century digits, so 20 here covers both the 20 and the
                // 22 byte layouts.
                if (dlen == 20) {
                    clock = am_pm_at(d + 17);
                    if (clock == 0) return false;
                }
                ymd = YMDFormat(plen, numOfY);
                hms = HMS_HHMMSS;
                break;
            }
            default:
                return false;
        }
        // Passes work rather than pat, since the skipped leading digits belong to the year.
        if (YMDHMSToDate(&dt, work, ymd, hms, clock, hasBC) < 0) return false;
    }

    // Which C types the value read may go to.
    if (!is_date_or_time_type(OidValue(FieldType))) {
        const bool ok = dt.m_type == (MDT_DATE | MDT_TIME)
                            ? (is_date_ctype(CType) || is_time_ctype(CType) || is_timestamp_ctype(CType))
                        : dt.m_type == MDT_DATE ? is_date_ctype(CType)
                        : dt.m_type == MDT_TIME ? is_time_ctype(CType)
                                                : false;
        if (!ok) return false;
    }

    int year = dt.m_year, month = dt.m_month, day = dt.m_day;
    if (dt.m_type == MDT_TIME && (is_date_ctype(CType) || is_timestamp_ctype(CType))) {
        // A time alone is a time of the statement's day.
        const time_t now = stmt != nullptr ? STMT_get_time(stmt) : time(nullptr);
        struct tm tm;
        if (localtime_r(&now, &tm) == nullptr) return false;
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
    }
    if (dt.m_hour == 24 && !is_time_ctype(CType)) {
        // The end of a day is the next day's midnight (1 BC, year -1, is
        // followed by year 1).
        dt.m_hour = 0;
        // 2023-12-31 24:00:00 passes day 31 and month 12 in turn and becomes 2024-01-01 00:00:00.
        if (++day > DaysOfMonth(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                year = year == -1 ? 1 : year + 1;
            }
        }
    }
    // The structures hold the year in 16 bits: a year beyond them is no
    // value the application can receive.
    if ((is_date_ctype(CType) || is_timestamp_ctype(CType)) && (year < INT16_MIN || year > INT16_MAX)) return false;

    // Parts the target cannot hold are dropped: a date loses the clock, a time loses date and
    // fraction.
    if (is_date_ctype(CType)) {
        DATE_STRUCT *d = static_cast<DATE_STRUCT *>(ts);
        d->year = (int16_t)year;
        d->month = (uint16_t)month;
        d->day = (uint16_t)day;
    } else if (is_time_ctype(CType)) {
        TIME_STRUCT *t = static_cast<TIME_STRUCT *>(ts);
        t->hour = (uint16_t)dt.m_hour;
        t->minute = (uint16_t)dt.m_minute;
        t->second = (uint16_t)dt.m_second;
    } else if (is_timestamp_ctype(CType)) {
        TIMESTAMP_STRUCT *t = static_cast<TIMESTAMP_STRUCT *>(ts);
        t->year = (int16_t)year;
        t->month = (uint16_t)month;
        t->day = (uint16_t)day;
        t->hour = (uint16_t)dt.m_hour;
        t->minute = (uint16_t)dt.m_minute;
        t->second = (uint16_t)dt.m_second;
        t->fraction = dt.m_fraction;
    }
    return true;
}

int IntervalFromText(const char *inpstring, SQL_INTERVAL_STRUCT *result) {
    if (inpstring == nullptr || result == nullptr) return 0;
    // Each group (year-month, day, clock) keeps its own sign: the server
    // prints fields of mixed signs as "+0-0 +1 -2:00:00" (sql_standard) or
    // "1 day -02:00:00" (postgres). In the sql_standard form an unsigned
    // later field takes the leading sign; with unit words it is positive.
    const char *p = skip_spaces(inpstring);
    while (*p == '+') p++;
    // The leading sign is kept for later fields that carry none, and for the sign of a zero value.
    const int lead = read_sign(&p) == 1 ? 1 : 0;
    int sign = lead;
    bool words = false, has_ym = false, has_day = false, has_clock = false, bare_day = false, zero = false;
    int64_t months = 0, days = 0;
    int clock_neg = lead;
    SQL_DAY_SECOND_STRUCT clock{};
    // One field per round; the clock must come last, because read_clock accepts nothing after it.
    for (bool first = true; !has_clock; first = false) {
        p = skip_spaces(p);
        if (*p == '\0') break;
        if (!first) sign = read_sign(&p);
        uint32_t v;
        const size_t n = read_interval_number(p, &v);
        if (n == 0) return -1;
        // An explicit sign wins. Without one, "-1 2:00:00" has a negative clock from the leading
        // sign, while "-1 day 02:00:00" has a positive one because a unit word was seen.
        const int neg = sign >= 0 ? sign : words ? 0 : lead;
        if (p[n] == '-') {
            // years-months, the first field only
            uint32_t month;
            const char *m = p + n + 1;
            const size_t mn = read_interval_number(m, &month);
            if (!first || mn == 0 || (m[mn] != ' ' && m[mn] != '\0') || month > 11) return -1;
            const int64_t total = (int64_t)v * 12 + month;
            months += neg ? -total : total;
            has_ym = true;
            p = m + mn;
            continue;
        }
        if (p[n] == ':') {
            // hours:minutes:seconds, up to the end of the text
            if (read_clock(p, &clock) != 0) return -1;
            clock_neg = neg;
            has_clock = true;
            p += strlen(p);
            continue;
        }
        if (p[n] != ' ' && p[n] != '\0') return -1;
        // t runs ahead to look for a unit word. An unknown word stays unread, and the next round
        // fails on it for lack of a number.
        const char *t = skip_spaces(p + n);
        const IntervalUnit unit = read_unit(&t);
        const int64_t sv = neg ? -(int64_t)v : (int64_t)v;
        if (unit == IntervalUnit::kYear || unit == IntervalUnit::kMonth) {
            // Year and month words add up with their own signs: "1 year -2 mons" is 12 - 2 = 10
            // months.
            months += unit == IntervalUnit::kYear ? sv * 12 : sv;
            has_ym = words = true;
        } else if (unit == IntervalUnit::kDay || !has_day) {
            if (has_day) return -1;
            days = sv;
            has_day = true;
            bare_day = unit == IntervalUnit::kNone;
            words |= !bare_day;
            // The zero interval prints as a bare 0.
            zero = bare_day && first && v == 0 && *t == '\0';
        } else {
            return -1;
        }
        p = t;
    }
    // A bare number counts as days only if a clock follows: "1 2:00:00" is valid, "5" is not, and
    // "0" is the exception. Empty text fails too, having no field at all.
    if (*skip_spaces(p) != '\0' || (bare_day && !has_clock && !zero) || (!has_ym && !has_day && !has_clock))
        return -1;

    const bool clock_zero = clock.hour == 0 && clock.minute == 0 && clock.second == 0 && clock.fraction == 0;
    // Zero months beside a day or clock are ignored, so "+0-0 +1 -2:00:00" goes on to the
    // day-second part.
    if (has_ym && (months != 0 || (!has_day && !has_clock))) {
        // A year-month value; days or time beside months fit neither kind.
        if (days != 0 || !clock_zero) return -1;
        const uint64_t magnitude = (uint64_t)(months < 0 ? -months : months);
        if (magnitude / 12 > UINT32_MAX) return -1;
        result->interval_type = SQL_IS_YEAR_TO_MONTH;
        // Zero has no sign of its own, so it takes the leading one.
        result->interval_sign = months < 0 || (months == 0 && lead) ? 1 : 0;
        result->intval.year_month.year = (uint32_t)(magnitude / 12);
        result->intval.year_month.month = (uint32_t)(magnitude % 12);
        return 0;
    }
    result->interval_type = SQL_IS_DAY_TO_SECOND;
    SQL_DAY_SECOND_STRUCT &ds = result->intval.day_second;
    const uint64_t day_magnitude = (uint64_t)(days < 0 ? -days : days);
    if (days == 0 || clock_zero || (days < 0) == (clock_neg != 0)) {
        // One sign: the fields stand as printed.
        ds = clock;
        ds.day = (uint32_t)day_magnitude;
        result->interval_sign = days != 0 ? (days < 0 ? 1 : 0) : !clock_zero ? (int16_t)clock_neg : (int16_t)lead;
        return 0;
    }
    // Mixed signs: one sign for the total, its magnitude split again.
    const int64_t clock_seconds = (int64_t)clock.hour * 3600 + clock.minute * 60 + clock.second;
    // For "-1 day 02:00:00" this is -86400 + 7200 = -79200, which splits into a negative interval
    // of 0 days and 22 hours.
    int64_t seconds = days * 86400 + (clock_neg ? -clock_seconds : clock_seconds);
    int64_t nanos = clock_neg ? -(int64_t)clock.fraction : (int64_t)clock.fraction;
    // Seconds and nanoseconds must share a sign before their magnitudes are taken. "1 day
    // -00:00:00.5" starts as 86400 s and -500000000 ns and becomes 86399 s and 500000000 ns, that
    // is 23:59:59.5.
    if (seconds > 0 && nanos < 0) {
        seconds--;
        nanos += 1000000000;
    } else if (seconds < 0 && nanos > 0) {
        seconds++;
        nanos -= 1000000000;
    }
    // nanos decides when the seconds cancel out, as in "1 day -24:00:00.5".
    result->interval_sign = seconds < 0 || nanos < 0 ? 1 : 0;
    const uint64_t s = (uint64_t)(seconds < 0 ? -seconds : seconds);
    ds.day = (uint32_t)(s / 86400);
    ds.hour = (uint32_t)(s % 86400 / 3600);
    ds.minute = (uint32_t)(s % 3600 / 60);
    ds.second = (uint32_t)(s % 60);
    ds.fraction = (uint32_t)(nanos < 0 ? -nanos : nanos);
    return 0;
}

unsigned char *VCIUnescapeBytea(const unsigned char *strtext, int *retbuflen) {
    if (strtext == nullptr) return nullptr;
    const size_t len = strlen(reinterpret_cast<const char *>(strtext));
    auto hexval = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    unsigned char *buf;
    size_t out = 0;
    if (len >= 2 && strtext[0] == '\\' && strtext[1] == 'x') {
        // Two digits make one byte, and the extra byte keeps the size above zero for a bare "\x".
        buf = static_cast<unsigned char *>(malloc((len - 2) / 2 + 1));
        if (buf == nullptr) return nullptr;
        size_t i = 2;
        while (i < len) {
            const int hi = hexval(strtext[i]);
            // A byte that is no hex digit is skipped where a pair would start; after a valid first
            // digit it drops the pair. A single digit left at the end is ignored.
            if (hi < 0) {
                i++;
                continue;
            }
            if (i + 1 >= len) break;
            const int lo = hexval(strtext[i + 1]);
            if (lo >= 0) buf[out++] = (unsigned char)(hi << 4 | lo);
            i += 2;
        }
    } else {
        // Escape text never grows when decoded, so the input length is enough.
        buf = static_cast<unsigned char *>(malloc(len + 1));
        if (buf == nullptr) return nullptr;
        size_t i = 0;
        while (i < len) {
            const unsigned char c = strtext[i];
            if (c != '\\') {
                buf[out++] = c;
                i++;
                continue;
            }
            if (i + 1 < len && strtext[i + 1] == '\\') {
                buf[out++] = '\\';
                // A first digit of 0 to 3 keeps the value within one byte: \101 is 64 + 0 + 1 = 65
                // and \377 is 255.
                i += 2;
            } else if (i + 3 < len && strtext[i + 1] >= '0' && strtext[i + 1] <= '3' && strtext[i + 2] >= '0' &&
                       strtext[i + 2] <= '7' && strtext[i + 3] >= '0' && strtext[i + 3] <= '7') {
                buf[out++] = (unsigned char)((strtext[i + 1] - '0') << 6 | (strtext[i + 2] - '0') << 3 |
                                             (strtext[i + 3] - '0'));
                i += 4;
            } else {
                i++;  // a lone backslash is dropped
            }
        }
    }
    // Shrinks to the decoded size. Should realloc fail, the old block is still allocated and has
    // to be freed here.
    unsigned char *fitted = static_cast<unsigned char *>(realloc(buf, out + 1));
    if (fitted == nullptr) {
        free(buf);
        return nullptr;
    }
    if (retbuflen != nullptr) *retbuflen = (int)out;
    return fitted;
}
