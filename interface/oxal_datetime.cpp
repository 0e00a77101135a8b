// Dates, datetimes and intervals of the call interface: the value calls,
// their text forms, and the converters to the engine's structures that the
// execute and the fetch use.
#include "interface/oxal_datetime.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "connection/misc.h"
#include "convert/datetime.h"
#include "convert/valuetext.h"
#include "interface/oxal_text.h"

namespace {

// Used for two refusals of the interval calls: a descriptor of the wrong kind, and a sum or a text
// that gives no storable interval.
constexpr int kIntervalInvalid = 1867;
constexpr const char *kIntervalInvalidText = "the interval is invalid";
// One code for a text that does not fit, shared by the datetime and the interval text calls; each
// of them sends its own message with it.
constexpr int kTextTooLong = 1877;
constexpr int kArgumentError = 21560;
constexpr int kErrGeneral = 65001;
constexpr const char *kIntervalTextTooLong = "string is too long for internal buffer";
constexpr const char *kDateTimeTextTooSmall = "the buff size is too small";
// RunOnServer records this when no session was lent although sessions exist. When there are none
// at all it returns XAL_INVALID_HANDLE without a record.
constexpr const char *kNoSessionToBorrow =
    "The datetime text needs the server, and this thread has no service context of its own: no other thread's "
    "session can run its statement outside a transaction (each logged-on session has a transaction open, is out "
    "of autocommit, has a loss still to report to its own thread, or is in use by another thread's call, not waited "
    "for while another session has a transaction open)";

// Nanoseconds in a second, the unit of the fsec fields. It is 64 bits wide so that sums with the
// 32-bit fields are done in 64 bits.
constexpr int64_t kNanos = 1000000000;
constexpr int64_t kSecondsADay = 86400;

// The server's timestamp type.
const Oid kTimestampOid = CreateOid(4, 1114);

// The value calls take an environment or a session handle. The two datetime text calls do not use
// this test: they accept an environment only, because they look up its current service context.
bool IsContext(const void *hndl) {
    return XALHandleIsLive(hndl, XAL_HTYPE_ENV) || XALHandleIsLive(hndl, XAL_HTYPE_SESSION);
}

// The pointer must be known as a handle before its head is read, so the order of the two steps
// matters. Both interval kinds pass; a call that needs one kind tests handle_type itself
// afterwards and reports the mismatch as an error, not as an invalid handle.
bool IsInterval(const void *d) {
    if (!XALHandleIsKnown(d)) return false;
    const ub4 kind = static_cast<const XALHandleHead *>(d)->handle_type;
    return kind == XAL_DTYPE_INTERVAL_YM || kind == XAL_DTYPE_INTERVAL_DS;
}

// As with IsInterval, the head is read only once the pointer is known. The test is a range, so it
// relies on the datetime kinds having consecutive numbers from XAL_DTYPE_DATE to
// XAL_DTYPE_TIMESTAMP_LTZ; a new kind numbered in between would be accepted here too.
bool IsDateTime(const void *d) {
    if (!XALHandleIsKnown(d)) return false;
    const ub4 kind = static_cast<const XALHandleHead *>(d)->handle_type;
    return kind >= XAL_DTYPE_DATE && kind <= XAL_DTYPE_TIMESTAMP_LTZ;
}

// Argument `position` (counted from 1) refused: 21560 on err.
sword ArgumentError(XALError *err, int position) {
    char text[64];
    snprintf(text, sizeof text, "argument %d is null, invalid, or out of range", position);
    XAL_SetError(err, kArgumentError, text, "00000");
    return XAL_ERROR;
}

// err may be null: XALDateSysDate passes null when the handle it was given is not a live error
// handle.
sword ClockError(XALError *err) {
    XAL_SetError(err, kErrGeneral, "The system clock could not be read", "HY000");
    return XAL_ERROR;
}

// Drops what err held before and records the new error. It returns nothing, so each caller returns
// XAL_ERROR itself.
void IntervalError(XALError *err, int code, const char *text) {
    InternalClearError(err);
    InternalSetError(err, XAL_ERRSRC_CONNECTION, nullptr, code, text, "");
}

// The argument is 64 bits wide so that the lowest 32-bit value can be negated: -2147483648 becomes
// 2147483648, which fits the unsigned result.
uint32_t Magnitude(int64_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

bool FitsField(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Writes a day-second total (whole seconds and nanoseconds, any signs) into
// iv with one sign in every field and the fraction below a second. False,
// nothing written, when the days do not fit a field.
bool SplitDaySecond(int64_t seconds, int64_t nanos, XALInterval *iv) {
    // Division truncates towards zero, so the rest keeps the sign of nanos and stays below a
    // second in size. One borrowed second is then enough to bring both parts to the same sign.
    seconds += nanos / kNanos;
    nanos %= kNanos;
    // A borrow from the positive side: 5 seconds and -1 nanosecond become 4 seconds and 999999999
    // nanoseconds.
    if (seconds > 0 && nanos < 0) {
        seconds--;
        nanos += kNanos;
    } else if (seconds < 0 && nanos > 0) {
        // The mirror case: -1 second and +300000000 nanoseconds become 0 seconds and -700000000
        // nanoseconds, which is still -0.7 seconds.
        seconds++;
        nanos -= kNanos;
    }
    // The nanoseconds are asked too, because the seconds can be 0 while the fraction is negative.
    // The fields are cut out of the positive s and get the sign back one by one: -90061 seconds
    // give day -1, hour -1, minute -1 and second -1.
    const int64_t sign = seconds < 0 || nanos < 0 ? -1 : 1;
    const int64_t s = seconds * sign;
    const int64_t days = s / kSecondsADay;
    // Tested before the first store, so that a refused total leaves iv as it was. The other fields
    // are remainders and need no test.
    if (!FitsField(days * sign)) return false;
    iv->day = static_cast<sb4>(days * sign);
    iv->hour = static_cast<sb4>((s / 3600) % 24 * sign);
    iv->minute = static_cast<sb4>((s / 60) % 60 * sign);
    iv->second = static_cast<sb4>(s % 60 * sign);
    iv->fsec = static_cast<sb4>(nanos);
    return true;
}

// The same for a year-month total in months.
bool SplitYearMonth(int64_t months, XALInterval *iv) {
    if (!FitsField(months / 12)) return false;
    iv->year = static_cast<sb4>(months / 12);
    iv->month = static_cast<sb4>(months % 12);
    return true;
}

// The day is widened before the first multiplication, which keeps the whole chain in 64 bits; 2^31
// days are about 1.9e14 seconds. The fraction is not part of the total, so callers hand fsec on
// separately. Fields of mixed signs simply add up: 1 day and -2 hours are 79200 seconds.
int64_t TotalSeconds(const XALInterval *iv) {
    return ((static_cast<int64_t>(iv->day) * 24 + iv->hour) * 60 + iv->minute) * 60 + iv->second;
}

// Widened before the multiplication for the same reason as in TotalSeconds; mixed signs are
// allowed, so 1 year and -3 months are 9.
int64_t TotalMonths(const XALInterval *iv) { return static_cast<int64_t>(iv->year) * 12 + iv->month; }

// A zero belongs to neither sign: {0, -3, 0} passes, {1, -3} does not.
bool SameSign(std::initializer_list<sb4> fields) {
    bool neg = false, pos = false;
    for (sb4 f : fields) {
        neg |= f < 0;
        pos |= f > 0;
    }
    return !(neg && pos);
}

// The interval as one sign and the magnitudes of its fields, the form the
// engine's structure and the interval text hold. Fields that already share
// one sign and stay in their ranges are taken as they are; others (mixed
// signs, a fraction of a second or more) are normalised through the total,
// which keeps the interval's value. False when the kind is neither.
bool IntervalMagnitudes(const XALInterval *src, SQL_INTERVAL_STRUCT *dst) {
    if (src->head.handle_type == XAL_DTYPE_INTERVAL_YM) {
        dst->interval_type = SQL_IS_YEAR_TO_MONTH;
        // Fields that pass are copied without arithmetic. The year needs no range, only the month:
        // 1 year and 14 months fail here and go through the total, 26 months, to 2 years and 2
        // months. 1 year and -3 months fail on the sign and become 0 years and 9 months.
        if (SameSign({src->year, src->month}) && src->month > -12 && src->month < 12) {
            dst->interval_sign = src->year < 0 || src->month < 0 ? 1 : 0;
            dst->intval.year_month.year = Magnitude(src->year);
            dst->intval.year_month.month = Magnitude(src->month);
        } else {
            const int64_t months = TotalMonths(src);
            // With both fields at their 32-bit limits the quotient by 12 is about 2.3e9. That is
            // more than a signed field holds but fits the unsigned year of the engine's structure.
            const uint64_t magnitude = static_cast<uint64_t>(months < 0 ? -months : months);
            dst->interval_sign = months < 0 ? 1 : 0;
            dst->intval.year_month.year = static_cast<uint32_t>(magnitude / 12);
            dst->intval.year_month.month = static_cast<uint32_t>(magnitude % 12);
        }
        return true;
    }
    if (src->head.handle_type != XAL_DTYPE_INTERVAL_DS) return false;
    // The work is done on a copy, because src is the caller's descriptor and must not change when
    // its fields are normalised.
    XALInterval v = *src;
    const bool in_range = v.minute > -60 && v.minute < 60 && v.second > -60 && v.second < 60 &&
                          v.fsec > -kNanos && v.fsec < kNanos;
    // Mixed signs or an oversized field go through the total: day 1 with hour -2 is 79200 seconds
    // and comes back as day 0, hour 22.
    if (!SameSign({v.day, v.hour, v.minute, v.second, v.fsec}) || !in_range) {
        // Days of a normalised total exceed a field only when the hours
        // alone reach past 2^31 days, which the fields cannot hold anyway.
        if (!SplitDaySecond(TotalSeconds(src), src->fsec, &v)) v = *src;
    }
    dst->interval_type = SQL_IS_DAY_TO_SECOND;
    // The fields share one sign by now, so a single negative field decides for the whole interval.
    // Looking at the day alone would lose the sign of an interval shorter than a day.
    dst->interval_sign = v.day < 0 || v.hour < 0 || v.minute < 0 || v.second < 0 || v.fsec < 0 ? 1 : 0;
    SQL_DAY_SECOND_STRUCT &ds = dst->intval.day_second;
    ds.day = Magnitude(v.day);
    ds.hour = Magnitude(v.hour);
    ds.minute = Magnitude(v.minute);
    ds.second = Magnitude(v.second);
    ds.fraction = Magnitude(v.fsec);
    return true;
}

// A magnitude of the engine's structure as a field of the given sign.
sb4 SignedField(uint32_t magnitude, bool negative) {
    // A magnitude above the field's range is held at 2147483647 before the sign is put on, so
    // 3000000000 becomes 2147483647 or -2147483647. Without the cap the narrowing could turn the
    // sign round.
    const int64_t v = magnitude > INT32_MAX ? INT32_MAX : static_cast<int64_t>(magnitude);
    return static_cast<sb4>(negative ? -v : v);
}

// ---------------------------------------------------------------------------
// Datetime text.

// The calling thread's current service context (XALCurrentContext, held by
// the caller) when its session is logged on.
XALSvcCtx *LoggedOn(const XALCurrentContext &current) {
    XALSvcCtx *svc = current.get();
    if (!svc) return nullptr;
    // The session and its connection are looked at under the service context's lock. The guard
    // ends with this function, so the answer describes that moment only; a caller that goes on to
    // use the session must keep it in place by other means, as RunOnServer does.
    XALLockGuard lock(&svc->cs);
    XALSession *session = svc->pSession;
    // The order counts: hdbc is read only from a session handle that is live, and the connection's
    // status is asked only when there is a connection.
    if (!XALHandleIsLive(session, XAL_HTYPE_SESSION) || session->hdbc == nullptr ||
        DBC_status(session->hdbc) == CONN_NOT_CONNECTED)
        return nullptr;
    return svc;
}

// Whether the calling thread has a logged-on session to work with: its own
// current context's, or, for a thread that made none, one of another
// thread's (which one is chosen when the server is needed: one logging on
// or in use by its thread at this look may be the one to borrow then).
bool HasSession(const XALCurrentContext &current) {
    // A thread with its own context is judged by that context alone and does not fall back on
    // another thread's session. True is a first look: RunOnServer tests again when a statement has
    // to run.
    return current.own() ? LoggedOn(current) != nullptr : current.get() != nullptr;
}

// A datetime the server would take as a timestamp without changing it:
// a year of the common era and every field in its range.
bool IsPlainTimestamp(const XALDateTime *dt) {
    // The month is tested before DaysOfMonth is asked for it. DateTimeToText sends what fails here
    // to the server to format; ReadByMask treats it as a text it cannot read.
    return dt->year >= 1 && dt->year <= 9999 && dt->month >= 1 && dt->month <= 12 && dt->day >= 1 &&
           dt->day <= DaysOfMonth(dt->year, dt->month) && dt->hour < 24 && dt->min < 60 && dt->sec < 60 &&
           dt->fsec < static_cast<ub4>(kNanos);
}

// The datetime as a timestamp holds it: the fraction rounded to
// microseconds, as the server rounds the nanoseconds it is sent (the
// nearest double of the decimal fraction, then to the nearest integer,
// halves to even), carrying into the seconds and beyond.
SIMPLE_TIME TimestampOf(const XALDateTime *dt) {
    SIMPLE_TIME st{};
    st.y = dt->year;
    st.m = dt->month;
    st.d = dt->day;
    st.hh = dt->hour;
    st.mm = dt->min;
    st.ss = dt->sec;
    // For example, 123456700 nanoseconds give 123457 microseconds and are stored as 123457000. The
    // caller must have checked that fsec is below a second, which keeps the product within 32
    // bits.
    const double micros = std::rint(static_cast<double>(dt->fsec) / 1e9 * 1e6);
    st.fr = static_cast<int32_t>(micros) * 1000;
    // Reached by rounding up alone: 999999600 nanoseconds round to 1000000 microseconds, a whole
    // second. On 2023-12-31 23:59:59 the carry runs through all fields and gives 2024-01-01
    // 00:00:00.
    if (st.fr >= kNanos) {
        st.fr = 0;
        if (++st.ss == 60) {
            st.ss = 0;
            if (++st.mm == 60) {
                st.mm = 0;
                if (++st.hh == 24) {
                    st.hh = 0;
                    // The month's length is taken with the year and month before the carry, so
                    // both must still be unchanged here. The year has no upper stop: the last
                    // moment of 9999 can round up to the year 10000.
                    if (++st.d > DaysOfMonth(st.y, st.m)) {
                        st.d = 1;
                        if (++st.m > 12) {
                            st.m = 1;
                            st.y++;
                        }
                    }
                }
            }
        }
    }
    return st;
}

// The mask with the precision digit fsprec (1 to 9) after every "FF" or
// "US" (either case) that has none. Returns the mask's new length; out holds
// at least 2 x fmt_length + 1 bytes and receives a terminated text.
size_t MaskWithPrecision(const char *fmt, size_t fmt_length, unsigned fsprec, char *out, size_t *marks) {
    size_t o = 0;
    *marks = 0;
    for (size_t i = 0; i < fmt_length; i++) {
        out[o++] = fmt[i];
        if (i + 1 >= fmt_length) break;
        // Clearing bit 0x20 turns a lower-case letter into its capital, so "ff", "Ff" and "FF"
        // compare alike.
        const char a = static_cast<char>(fmt[i] & ~0x20), b = static_cast<char>(fmt[i + 1] & ~0x20);
        if (!((a == 'F' && b == 'F') || (a == 'U' && b == 'S'))) continue;
        // Both letters are consumed, so they cannot be part of a second match: "FFFF" is two
        // marks, not three.
        out[o++] = fmt[++i];
        // Marks that already have a digit are counted too. The count is therefore an upper limit
        // for the bytes added, not their exact number.
        ++*marks;
        const bool digit_follows = i + 1 < fmt_length && fmt[i + 1] >= '0' && fmt[i + 1] <= '9';
        // "SS.FF" with precision 3 becomes "SS.FF3". A precision of 0 or above 9 adds nothing and
        // leaves the mask as the caller wrote it.
        if (!digit_follows && fsprec >= 1 && fsprec <= 9) out[o++] = static_cast<char>('0' + fsprec);
    }
    out[o] = '\0';
    return o;
}

// Appends the decimal value, zero-padded to width digits; false when it
// does not fit.
bool PutNumber(char *out, size_t size, size_t *o, unsigned value, int width) {
    // The width is a minimum: a year of 10000 is written with five digits. snprintf needs a byte
    // for the terminator, so a result as long as the remaining room counts as cut. *o is then not
    // moved, and the bytes already written are left for the caller to discard.
    const int n = snprintf(out + *o, size - *o, "%0*u", width, value);
    if (n < 0 || static_cast<size_t>(n) >= size - *o) return false;
    *o += static_cast<size_t>(n);
    return true;
}

// Formats st by a mask made only of the elements whose text the server
// writes the same way for every timestamp of the common era: YYYY, MM, DD,
// HH24, HH12, HH, MI, SS, MS, US, FF1 to FF6, AM and PM, with blanks and
// - / : . , ; as separators. 1 when written, 0 when the mask holds anything
// else (the server formats it), -1 when out is too small.
int FormatByMask(const SIMPLE_TIME &st, const char *mask, char *out, size_t size) {
    const unsigned micros = static_cast<unsigned>(st.fr / 1000);
    size_t o = 0;
    const char *p = mask;
    // Running out of room does not stop the walk. An element further on that is unknown here must
    // still return 0, so that the server gets the mask; -1 is returned only once the whole mask
    // has been recognised.
    bool fits = true;
    // Case matters in this comparison. A mask in lower case matches nothing, falls to the last
    // branch and is left to the server.
    auto starts = [&p](const char *element) { return strncmp(p, element, strlen(element)) == 0; };
    while (*p) {
        // Longer names are tested before the names they begin with: "SSSS" before "SS", and "HH24"
        // and "HH12" before "HH". In another order the rest of the name would be taken for a
        // separate element.
        if (starts("SSSS")) {
            return 0;  // seconds past midnight, not two second fields
        } else if (starts("YYYY")) {
            fits = fits && PutNumber(out, size, &o, static_cast<unsigned>(st.y), 4);
            p += 4;
        } else if (starts("HH24")) {
            fits = fits && PutNumber(out, size, &o, static_cast<unsigned>(st.hh), 2);
            p += 4;
        } else if (starts("HH12") || starts("HH")) {
            // Hours 0 and 12 both show as 12; hour 13 shows as 01.
            const unsigned h12 = st.hh % 12 == 0 ? 12u : static_cast<unsigned>(st.hh % 12);
            fits = fits && PutNumber(out, size, &o, h12, 2);
            p += starts("HH12") ? 4 : 2;
        } else if (starts("FF") && p[2] >= '1' && p[2] <= '6') {
            // The fraction is cut, not rounded: 123456 microseconds under FF3 are divided by ten
            // three times and written as 123. An "FF" without a digit, or with 7 to 9, is not
            // matched and goes to the server.
            const int digits = p[2] - '0';
            unsigned v = micros;
            for (int k = digits; k < 6; k++) v /= 10;
            fits = fits && PutNumber(out, size, &o, v, digits);
            p += 3;
        } else if (starts("MM") || starts("DD") || starts("MI") || starts("SS") || starts("MS") ||
                   starts("US")) {
            // Names that merely begin with one of these pairs fail on their next letter: "DDD"
            // writes the day, then meets a lone "D" and returns 0. In the same way a "US" that was
            // given a precision digit ends at the server. What was written to out by then is
            // overwritten or emptied later.
            unsigned v;
            int width = 2;
            if (starts("MM")) v = static_cast<unsigned>(st.m);
            else if (starts("DD")) v = static_cast<unsigned>(st.d);
            else if (starts("MI")) v = static_cast<unsigned>(st.mm);
            else if (starts("SS")) v = static_cast<unsigned>(st.ss);
            else if (starts("MS")) {
                v = micros / 1000;
                width = 3;
            } else {
                v = micros;
                width = 6;
            }
            fits = fits && PutNumber(out, size, &o, v, width);
            p += 2;
        } else if (starts("AM") || starts("PM")) {
            fits = fits && o + 2 < size;
            if (fits) {
                // The hour decides, not the mask's wording: "AM" at 15 o'clock writes "PM".
                memcpy(out + o, st.hh < 12 ? "AM" : "PM", 2);
                o += 2;
            }
            // The mask is read on even when nothing was written, as everywhere in this loop;
            // otherwise the loop would not end.
            p += 2;
        } else if (strchr(" -/:.,;", *p) != nullptr) {
            // One byte is kept back for the terminator here and in the other branches. With a size
            // of at least 1, which DateTimeToText ensures, the terminator after the loop has room.
            fits = fits && o + 1 < size;
            if (fits) out[o++] = *p;
            p++;
        } else {
            return 0;
        }
    }
    if (!fits) return -1;
    out[o] = '\0';
    return 1;
}

// Runs one of the fixed datetime statements on the environment's current
// service context: placeholder 1 is the datetime or the date text, 2 the
// mask when given, and the one column is defined into the result.
struct ServerTextCall {
    const char *sql;
    // For SQLT_TIMESTAMP this is the address of a descriptor pointer and the size is that of the
    // pointer; for SQLT_STR it is the text itself with its terminator counted in the size. The
    // result members follow the same rule.
    void *value1;
    sb4 value1_sz;
    ub2 value1_type;
    const char *mask;
    sb4 mask_sz;
    void *result;
    sb4 result_sz;
    ub2 result_type;
    sb2 result_ind;  // set by the fetch: above 0 or -2 when the text was cut
};

// The caller must hold svc for the whole call. The statement handle lives and ends in here, so
// none is left behind in the session.
sword RunTextStatement(XALEnv *env, XALSvcCtx *svc, XALError *err, ServerTextCall &call) {
    XALStmt *stmt = nullptr;
    sword rc = XAL_AllocInContext(env, svc, reinterpret_cast<void **>(&stmt), XAL_HTYPE_STMT);
    if (rc != XAL_SUCCESS) {
        if (rc == XAL_ERROR) XAL_SetError(err, kErrGeneral, "The datetime statement could not be allocated", "HY000");
        return rc;
    }
    XALBind *b1 = nullptr, *b2 = nullptr;
    XALDefine *d1 = nullptr;
    // From here on a step runs only when the one before returned XAL_SUCCESS, and the code of the
    // step that stopped the chain is the one returned. The release below is outside the chain and
    // runs in each case.
    rc = XALStmtPrepare(stmt, err, reinterpret_cast<const XalText *>(call.sql),
                        static_cast<ub4>(strlen(call.sql)), 1, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALBindByPos(stmt, &b1, err, 1, call.value1, call.value1_sz, call.value1_type, nullptr,
                          nullptr, nullptr, 0, nullptr, XAL_DEFAULT);
    // A statement without a mask has a single placeholder, so binding position 2 is tied to
    // call.mask being set.
    if (rc == XAL_SUCCESS && call.mask)
        rc = XALBindByPos(stmt, &b2, err, 2, const_cast<char *>(call.mask), call.mask_sz, SQLT_STR,
                          nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(stmt, &d1, err, 1, call.result, call.result_sz, call.result_type, &call.result_ind,
                            nullptr, nullptr, XAL_DEFAULT);
    // There is no separate fetch: the define is in place before the execute, and the callers look
    // at the result as soon as this returns.
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svc, stmt, err, 1, 0, nullptr, nullptr, XAL_DEFAULT);
    // A failed release counts only when everything before it succeeded. Otherwise the first error
    // would be replaced by a less useful one.
    if (XALHandleFree(stmt, XAL_HTYPE_STMT) != XAL_SUCCESS && rc == XAL_SUCCESS) {
        XAL_SetError(err, kErrGeneral, "The datetime statement could not be released", "HY000");
        rc = XAL_ERROR;
    }
    return rc;
}

// Runs the call's statement on the calling thread's current context, locked
// for the whole run: the statement is in the session's slots only
// meanwhile, so that a logoff waits for it and is never refused for it. A
// thread that made no context (`own` false) borrows another thread's
// session only outside a transaction, keeping it so (XALBorrowedContext):
// a statement of this call never runs inside, nor ends, a transaction of
// that thread's; with none to borrow the call fails with the reason.
sword RunOnServer(XALEnv *env, bool own, XALError *err, ServerTextCall &call) {
    if (own) {
        // The context is taken again rather than handed down, since the caller's was only looked
        // at. If the session was logged off in between, LoggedOn gives null and the call ends as
        // with an invalid handle. The object must outlive RunTextStatement, which is why the
        // statement is run inside this block.
        const XALCurrentContext current(env, true, true);
        XALSvcCtx *svc = LoggedOn(current);
        return svc ? RunTextStatement(env, svc, err, call) : XAL_INVALID_HANDLE;
    }
    // Held until the return below, so the lending session stays lent while the statement runs.
    const XALBorrowedContext lent(env);
    if (!lent.get()) {
        if (lent.none()) return XAL_INVALID_HANDLE;
        XAL_SetError(err, kErrGeneral, kNoSessionToBorrow, "HY000");
        return XAL_ERROR;
    }
    return RunTextStatement(env, lent.get(), err, call);
}

// 1877 for a datetime text that does not fit; the buffer is left holding
// an empty text.
sword DateTimeTextTooSmall(XALError *err, char *bufp, ub4 bufsz) {
    // With a size of 0 the buffer pointer may be null and is not touched. The callers leave *bufsz
    // as it was, so after this error it still holds the size that was given.
    if (bufsz != 0) bufp[0] = '\0';
    InternalClearError(err);
    InternalSetError(err, XAL_ERRSRC_NONE, nullptr, kTextTooLong, kDateTimeTextTooSmall, "00000");
    return XAL_ERROR;
}

// Formats in this process when the value is a plain timestamp and the mask is simple, and
// otherwise lets the server do it. Either way a text that does not fit ends in error 1877 with an
// empty buffer, and success stores the text's length without its terminator in *bufsz.
sword DateTimeToText(XALEnv *env, XALError *err, const XALDateTime *datetime, const char *fmt, ub1 fmt_length,
                     ub1 fsprec, ub4 *bufsz, char *bufp) {
    // The context is looked at without waiting for its connection: most
    // texts are written here, and the server's statement takes it then.
    const XALCurrentContext current(env, true);
    // A null buffer passes when its size is 0. That combination is answered below with "too
    // small", not with an invalid handle.
    if (!HasSession(current) || bufsz == nullptr || (bufp == nullptr && *bufsz != 0)) return XAL_INVALID_HANDLE;
    const bool has_mask = fmt != nullptr && fmt_length != 0;
    if (has_mask && !XAL_TextLengthHolds(fmt, fmt_length)) {
        XAL_RecordTextCut(err, "format");
        return XAL_ERROR;
    }
    if (*bufsz == 0) return DateTimeTextTooSmall(err, bufp, 0);
    // Two bytes a mask byte: every "FF" and "US" may gain a digit.
    char mask[2 * 255 + 1];
    size_t marks = 0;
    // Without a mask the array stays unset; each later use of it is under has_mask as well.
    if (has_mask) MaskWithPrecision(fmt, fmt_length, fsprec, mask, &marks);

    if (IsPlainTimestamp(datetime)) {
        // st lives on this branch only. When the server formats instead, it gets the unrounded
        // datetime and does its own rounding.
        const SIMPLE_TIME st = TimestampOf(datetime);
        // Without a mask: the session's timestamp text (ISO).
        const int done = !has_mask ? (stime2timestamp(&st, bufp, *bufsz, false, true) ? 1 : -1)
                                   : FormatByMask(st, mask, bufp, *bufsz);
        if (done < 0) return DateTimeTextTooSmall(err, bufp, *bufsz);
        // A result of 0 falls through to the server: the value was plain, but the mask holds an
        // element FormatByMask does not write.
        if (done > 0) {
            *bufsz = static_cast<ub4>(strlen(bufp));
            return XAL_SUCCESS;
        }
    }

    // The server formats what the client does not.
    const XALDateTime *value = datetime;
    ServerTextCall call{};
    call.value1 = &value;
    call.value1_sz = sizeof value;
    call.value1_type = SQLT_TIMESTAMP;
    if (has_mask) {
        call.sql = "select to_char(cast(:1 as timestamp), cast(:2 as text)) as result";
        call.mask = mask;
        // The mask's longest possible size with its terminator: "SS.FF" has 5 bytes and one mark,
        // and "SS.FF3" needs 7 bytes in all. If some marks already had digits, the size is larger
        // than the text, which still ends at its terminator.
        call.mask_sz = static_cast<sb4>(fmt_length + marks + 1);
    } else {
        call.sql = "select to_char(cast(:1 as timestamp)) as result";
    }
    call.result = bufp;
    call.result_sz = static_cast<sb4>(*bufsz > INT32_MAX ? INT32_MAX : *bufsz);
    call.result_type = SQLT_STR;
    const sword rc = RunOnServer(env, current.own(), err, call);
    if (rc != XAL_SUCCESS && rc != XAL_SUCCESS_WITH_INFO) return rc;
    // A cut text is an error here, even when the statement itself succeeded. The search for a
    // terminator within the buffer covers the case the indicator does not show, and it must come
    // before the strlen below.
    if (call.result_ind > 0 || call.result_ind == -2 || memchr(bufp, '\0', *bufsz) == nullptr)
        return DateTimeTextTooSmall(err, bufp, *bufsz);
    *bufsz = static_cast<ub4>(strlen(bufp));
    return XAL_SUCCESS;
}

// The first "FF" or "US" of the mask (either case) and its precision digit:
// the digit, 0 for none after it, -1 when the mask has neither.
int MaskPrecision(const char *fmt, size_t fmt_length) {
    for (size_t i = 0; i + 1 < fmt_length; i++) {
        const char a = static_cast<char>(fmt[i] & ~0x20), b = static_cast<char>(fmt[i + 1] & ~0x20);
        if ((a == 'F' && b == 'F') || (a == 'U' && b == 'S')) {
            const char d = i + 2 < fmt_length ? fmt[i + 2] : '\0';
            // The digit is returned plus one, which keeps 0 free for "no digit": "FF3" gives 4 and
            // "FF0" gives 1. DateTimeFromText takes the one off again when it writes the precision
            // into its statement.
            return d >= '0' && d <= '9' ? d - '0' + 1 : 0;
        }
    }
    return -1;
}

// The server's own timestamp text, year first ("YYYY-MM-DD HH:MM:SS" and a
// fraction of up to six digits, or the date alone), read by the engine's
// reader. False for any other text.
bool ReadTimestampText(const char *date_str, size_t len, TIMESTAMP_STRUCT *ts) {
    // The lengths are tested first: the upper limit makes the copy below fit, and the lower one
    // covers the five bytes looked at here. The year must have four digits and a dash after it, so
    // texts in other orders go to the server.
    if (len > DATETIME_TEXT_MAX || len < 10 || !IsDigitals(date_str, 4) || date_str[4] != '-') return false;
    char text[DATETIME_TEXT_MAX + 1];
    memcpy(text, date_str, len);
    text[len] = '\0';
    return convert_to_datetime(nullptr, text, kTimestampOid, SQL_C_TYPE_TIMESTAMP, ts);
}

// Reads text by a mask of YYYY, MM, DD, HH24, MI and SS (each once, the
// date's three present) and the separators blank - / : . , ; when the text
// holds exactly those digits and separators and a valid timestamp of the
// common era: the server reads such a text to the same value. False
// otherwise, nothing written.
bool ReadByMask(const char *text, size_t len, const char *mask, size_t mlen, TIMESTAMP_STRUCT *ts) {
    struct Element {
        const char *name;
        size_t digits;
    };
    // The position in this table is the index into value: 0 year, 1 hour, 2 month, 3 day, 4
    // minute, 5 second. The checks and stores after the loop use these numbers, so a change of
    // order here must be made there too.
    static const Element kElements[] = {{"YYYY", 4}, {"HH24", 2}, {"MM", 2}, {"DD", 2}, {"MI", 2}, {"SS", 2}};
    int value[6] = {-1, -1, -1, -1, -1, -1};
    size_t t = 0, m = 0;
    while (m < mlen) {
        // strchr also finds the terminator of its own list, so a zero byte in the mask has to be
        // ruled out separately.
        if (strchr(" -/:.,;", mask[m]) != nullptr && mask[m] != '\0') {
            // A separator must be the same byte in text and mask. "2024/01/02" under "YYYY-MM-DD"
            // is not read here.
            if (t >= len || text[t] != mask[m]) return false;
            t++;
            m++;
            continue;
        }
        size_t e = 0;
        // The remaining length is compared first, because the mask is bounded by mlen and need not
        // end in a terminator. Names missing from the table, such as "HH12", "FF" or "AM", leave e
        // at 6.
        while (e < 6 && (mlen - m < strlen(kElements[e].name) ||
                         strncmp(mask + m, kElements[e].name, strlen(kElements[e].name)) != 0))
            e++;
        // A value that is no longer -1 shows that the element was read before; a mask naming it
        // twice is left to the server.
        if (e == 6 || value[e] >= 0) return false;
        const size_t n = kElements[e].digits;
        // t does not pass len anywhere in the loop, so the unsigned subtraction cannot wrap.
        if (len - t < n || !IsDigitals(text + t, n)) return false;
        int v = 0;
        for (size_t k = 0; k < n; k++) v = v * 10 + (text[t + k] - '0');
        value[e] = v;
        t += n;
        m += strlen(kElements[e].name);
    }
    // The text must be used up exactly, and the year, month and day must have been read. Time
    // elements may be missing.
    if (t != len || value[0] < 0 || value[2] < 0 || value[3] < 0) return false;
    XALDateTime dt{};
    dt.year = static_cast<sb2>(value[0]);
    // A month above 12 or a day above 31 becomes 0, which IsPlainTimestamp refuses. A time element
    // that was not in the mask is still -1 and becomes 0, so a date alone reads as midnight.
    dt.month = static_cast<ub1>(value[2] > 12 ? 0 : value[2]);
    dt.day = static_cast<ub1>(value[3] > 31 ? 0 : value[3]);
    dt.hour = static_cast<ub1>(value[1] < 0 ? 0 : value[1]);
    dt.min = static_cast<ub1>(value[4] < 0 ? 0 : value[4]);
    dt.sec = static_cast<ub1>(value[5] < 0 ? 0 : value[5]);
    // Catches what the digits alone cannot: "2024-02-30" has the right form, but February 2024 has
    // 29 days. ts is written only after this test.
    if (!IsPlainTimestamp(&dt)) return false;
    XALDateTimeToSQLTimestamp(&dt, ts);
    return true;
}

// Tries the reader in this process first and asks the server only when it declines, so a text
// refused here is not yet an error. The descriptor is written directly in the first case and
// through the statement's define in the second.
sword DateTimeFromText(XALEnv *env, XALError *err, const char *date_str, size_t dstr_length, const char *fmt,
                       ub1 fmt_length, XALDateTime *datetime) {
    const XALCurrentContext current(env, true);
    if (!HasSession(current)) return XAL_INVALID_HANDLE;
    if (date_str == nullptr) return ArgumentError(err, 3);
    const bool has_mask = fmt != nullptr && fmt_length != 0;
    // The datetime text is tested before the mask, so when both are refused the error names the
    // datetime text.
    const char *cut = !XAL_TextLengthHolds(date_str, dstr_length)              ? "datetime text"
                      : has_mask && !XAL_TextLengthHolds(fmt, fmt_length) ? "format"
                                                                            : nullptr;
    if (cut) {
        XAL_RecordTextCut(err, cut);
        return XAL_ERROR;
    }
    const size_t len = strnlen(date_str, dstr_length);

    TIMESTAMP_STRUCT ts{};
    // ts stands between the reader and the descriptor: a reader that gives up leaves the
    // descriptor alone. On success the date, time and fraction are replaced, while the
    // descriptor's time zone is not touched.
    if (has_mask ? ReadByMask(date_str, len, fmt, strnlen(fmt, fmt_length), &ts) : ReadTimestampText(date_str, len, &ts)) {
        SQLTimestampToXALDateTime(&ts, datetime);
        return XAL_SUCCESS;
    }

    // The server reads what the client does not. Both texts travel as
    // bound values, each cut at its given length.
    char *value = static_cast<char *>(malloc(len + 1));
    const size_t flen = has_mask ? strnlen(fmt, fmt_length) : 0;
    // Large enough for the longest mask: fmt_length is a single byte, so at most 255 bytes and a
    // terminator.
    char mask[256];
    if (value == nullptr) {
        XAL_ReportNoMemory(err);
        return XAL_ERROR;
    }
    memcpy(value, date_str, len);
    value[len] = '\0';
    // The define takes the address of a descriptor pointer. As it points to the caller's
    // descriptor, the server's value arrives there without a further copy.
    XALDateTime *target = datetime;
    ServerTextCall call{};
    char sql[96];
    if (has_mask) {
        memcpy(mask, fmt, flen);
        mask[flen] = '\0';
        // Three cases follow: "FF3" gives 4 and is written as timestamp( 3 ), a mark without a
        // digit gives 0 and leaves the precision out, and a mask with no mark gives -1 and asks
        // for whole seconds.
        const int precision = MaskPrecision(mask, flen);
        // A mask whose "FF" or "US" has no digit keeps the server's six.
        if (precision > 0)
            snprintf(sql, sizeof sql, "select cast(to_timestamp(:1, :2) as timestamp( %c )) as result",
                     '0' + precision - 1);
        else if (precision == 0)
            snprintf(sql, sizeof sql, "select cast(to_timestamp(:1, :2) as timestamp) as result");
        else
            snprintf(sql, sizeof sql, "select cast(to_timestamp(:1, :2) as timestamp(0)) as result");
        call.mask = mask;
        call.mask_sz = static_cast<sb4>(flen + 1);
    } else {
        snprintf(sql, sizeof sql, "select to_timestamp(:1) as result");
    }
    call.sql = sql;
    call.value1 = value;
    call.value1_sz = static_cast<sb4>(len + 1 > INT32_MAX ? INT32_MAX : len + 1);
    call.value1_type = SQLT_STR;
    call.result = &target;
    call.result_sz = sizeof target;
    call.result_type = SQLT_TIMESTAMP;
    const sword rc = RunOnServer(env, current.own(), err, call);
    // The bound text must stay until the statement has run, so it is released after RunOnServer
    // and before the result is looked at.
    free(value);
    return rc;
}

// Bounded text for the log: at most len bytes, "(null)" for none.
struct LogText {
    int len;
    const char *text;
};

// The entry points log their arguments before they check them, so null has to be handled here. The
// text is read up to its terminator, the given length or 256 bytes, whichever comes first.
LogText ForLog(const void *p, size_t len) {
    if (p == nullptr) return {6, "(null)"};
    const char *s = static_cast<const char *>(p);
    return {static_cast<int>(strnlen(s, len > 256 ? 256 : len)), s};
}

}  // namespace

// ---------------------------------------------------------------------------
// Converters of the execute and the fetch.

void XALDatToSQLTimestamp(const ub1 *src, TIMESTAMP_STRUCT *dst) {
    if (!src || !dst) return;
    dst->year = static_cast<int16_t>(src[0] * 100 + src[1] - 10100);
    dst->month = src[2];
    dst->day = src[3];
    dst->hour = static_cast<uint16_t>(src[4] - 1);
    dst->minute = static_cast<uint16_t>(src[5] - 1);
    dst->second = static_cast<uint16_t>(src[6] - 1);
}

// False means one thing, a year the century byte cannot hold. Null arguments return true and write
// nothing.
bool SQLTimestampToXALDat(const TIMESTAMP_STRUCT *src, ub1 *dst) {
    if (!src || !dst) return true;
    // The century byte holds year / 100 + 100 in 0..255.
    if (src->year < kXALDatMinYear || src->year > kXALDatMaxYear) return false;
    // Quotient and remainder both carry the year's sign, so years before the common era work too:
    // -123 is stored as 99 and 77, which the reverse conversion turns back into -123.
    dst[0] = static_cast<ub1>(src->year / 100 + 100);
    dst[1] = static_cast<ub1>(src->year % 100 + 100);
    dst[2] = static_cast<ub1>(src->month);
    dst[3] = static_cast<ub1>(src->day);
    dst[4] = static_cast<ub1>(src->hour + 1);
    dst[5] = static_cast<ub1>(src->minute + 1);
    dst[6] = static_cast<ub1>(src->second + 1);
    return true;
}

// The first seven bytes are the form XALDatToSQLTimestamp reads; bytes 7 to 10 hold the
// nanoseconds with the highest byte first.
void XALDTIMEToSQLTimestamp(const ub1 *src, TIMESTAMP_STRUCT *dst) {
    if (!src || !dst) return;
    XALDatToSQLTimestamp(src, dst);
    // Each byte is widened before the shift, so the top one does not run into a sign bit. Bytes
    // 29, 205, 101 and 0 give 500000000, half a second.
    dst->fraction = static_cast<uint32_t>(src[7]) << 24 | static_cast<uint32_t>(src[8]) << 16 |
                    static_cast<uint32_t>(src[9]) << 8 | src[10];
}

bool SQLTimestampToXALDTIME(const TIMESTAMP_STRUCT *src, ub1 *dst) {
    if (!src || !dst) return true;
    // A refused year ends the call before the fraction bytes are written, so dst is unchanged on
    // false.
    if (!SQLTimestampToXALDat(src, dst)) return false;
    dst[7] = static_cast<ub1>(src->fraction >> 24);
    dst[8] = static_cast<ub1>(src->fraction >> 16);
    dst[9] = static_cast<ub1>(src->fraction >> 8);
    dst[10] = static_cast<ub1>(src->fraction);
    return true;
}

// XALDate has no fraction, and the fraction of dst is not written here; it keeps what the caller
// had in it.
void XALODTToSQLTimestamp(const XALDate *src, TIMESTAMP_STRUCT *dst) {
    if (!src || !dst) return;
    dst->year = src->XALDateYYYY;
    dst->month = src->XALDateMM;
    dst->day = src->XALDateDD;
    dst->hour = src->XALDateTime.XALTimeHH;
    dst->minute = src->XALDateTime.XALTimeMI;
    dst->second = src->XALDateTime.XALTimeSS;
}

// The fraction of the source is dropped, not rounded into the seconds.
void SQLTimestampToXALODT(const TIMESTAMP_STRUCT *src, XALDate *dst) {
    if (!src || !dst) return;
    XALDateSetDate(dst, src->year, static_cast<ub1>(src->month), static_cast<ub1>(src->day));
    XALDateSetTime(dst, static_cast<ub1>(src->hour), static_cast<ub1>(src->minute),
                   static_cast<ub1>(src->second));
}

void XALDateTimeToSQLDate(const XALDateTime *src, DATE_STRUCT *dst) {
    if (!src || !dst) return;
    dst->year = src->year;
    dst->month = src->month;
    dst->day = src->day;
}

// Writes the date members alone. The time, fraction and zone in the descriptor stay as they were,
// and SQLTimeToXALDateTime likewise leaves the date.
void SQLDateToXALDateTime(const DATE_STRUCT *src, XALDateTime *dst) {
    if (!src || !dst) return;
    dst->year = src->year;
    dst->month = static_cast<ub1>(src->month);
    dst->day = static_cast<ub1>(src->day);
}

void XALDateTimeToSQLTime(const XALDateTime *src, TIME_STRUCT *dst) {
    if (!src || !dst) return;
    dst->hour = src->hour;
    dst->minute = src->min;
    dst->second = src->sec;
}

void SQLTimeToXALDateTime(const TIME_STRUCT *src, XALDateTime *dst) {
    if (!src || !dst) return;
    dst->hour = static_cast<ub1>(src->hour);
    dst->min = static_cast<ub1>(src->minute);
    dst->sec = static_cast<ub1>(src->second);
}

// fsec and fraction are both nanoseconds and pass unchanged. The descriptor's time zone has no
// place in the target and is not carried over; XALDateTimeToZonedText is the converter that keeps
// it.
void XALDateTimeToSQLTimestamp(const XALDateTime *src, TIMESTAMP_STRUCT *dst) {
    if (!src || !dst) return;
    dst->year = src->year;
    dst->month = src->month;
    dst->day = src->day;
    dst->hour = src->hour;
    dst->minute = src->min;
    dst->second = src->sec;
    dst->fraction = src->fsec;
}

void SQLTimestampToXALDateTime(const TIMESTAMP_STRUCT *src, XALDateTime *dst) {
    if (!src || !dst) return;
    dst->year = src->year;
    dst->month = static_cast<ub1>(src->month);
    dst->day = static_cast<ub1>(src->day);
    dst->hour = static_cast<ub1>(src->hour);
    dst->min = static_cast<ub1>(src->minute);
    dst->sec = static_cast<ub1>(src->second);
    dst->fsec = src->fraction;
}

// Writes nine fraction digits in each case, then the zone after a blank when there is one, then "
// BC" for years before the common era. False also covers a text that was cut, in which case out
// holds the part that fitted.
bool XALDateTimeToZonedText(const XALDateTime *src, bool time_only, char *out, size_t n) {
    if (!src || !out || n == 0) return false;
    char zone[sizeof src->timezone] = {0};
    // The shortest of three limits is copied: the recorded length, the room before the terminator,
    // and the text up to its own terminator. The array starts zeroed, so the copy is terminated.
    const size_t zlen = std::min(std::min(src->timezone_length, sizeof zone - 1), strnlen(src->timezone, sizeof zone - 1));
    memcpy(zone, src->timezone, zlen);
    int w;
    if (time_only) {
        w = snprintf(out, n, "%02u:%02u:%02u.%09u%s%s", src->hour, src->min, src->sec, src->fsec, zlen ? " " : "", zone);
    } else {
        // Years count through 0, which stands for 1 BC: year 0 is written as 0001 and year -43 as
        // 0044, both with " BC" at the end. XALZonedTextToDateTime turns this round with the same
        // formula.
        const bool bc = src->year < 1;
        w = snprintf(out, n, "%04d-%02u-%02u %02u:%02u:%02u.%09u%s%s%s", bc ? 1 - src->year : src->year, src->month,
                     src->day, src->hour, src->min, src->sec, src->fsec, zlen ? " " : "", zone, bc ? " BC" : "");
    }
    return w > 0 && static_cast<size_t>(w) < n;
}

namespace {

// Reads exactly `digits` decimal digits (at least one, at most `digits` when
// upto) at *p.
bool ReadDigits(const char *&p, const char *end, int digits, bool upto, long *v) {
    // p is moved on even when the result is false, so a caller cannot retry from the old place.
    // The limits used in this code are at most nine digits, which a 32-bit long can hold.
    const char *start = p;
    *v = 0;
    while (p < end && p - start < digits && *p >= '0' && *p <= '9') *v = *v * 10 + (*p++ - '0');
    return upto ? p > start : p - start == digits;
}

}  // namespace

// Reads an optional date, a time that may be missing after a date, an optional numeric zone and an
// optional " BC", and requires the text to end there. dst is written after the last check, so a
// refused text leaves it unchanged.
bool XALZonedTextToDateTime(const char *text, size_t len, bool time_only, XALDateTime *dst) {
    if (!text || !dst) return false;
    const char *p = text;
    const char *end = text + len;
    long year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, zh = 0, zm = 0, zs = 0;
    ub4 fsec = 0;
    bool has_date = false;
    // A date: digits up to '-' (a year may be longer than four digits).
    const char *dash = static_cast<const char *>(memchr(p, '-', static_cast<size_t>(end - p)));
    // The first dash and the first colon tell a date from a zone. In "10:20:30-05" the colon comes
    // first, so the dash is the zone's sign and no date is read.
    const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
    if (dash && dash > p && (!colon || dash < colon)) {
        // The year's digits must run right up to the dash that was found; anything between them
        // refuses the text.
        if (!ReadDigits(p, end, 9, true, &year) || p != dash) return false;
        p++;
        if (!ReadDigits(p, end, 2, false, &month) || p >= end || *p++ != '-' || !ReadDigits(p, end, 2, false, &day))
            return false;
        has_date = true;
        while (p < end && *p == ' ') p++;
    }
    if (p < end && *p >= '0' && *p <= '9') {
        if (!ReadDigits(p, end, 2, false, &hour) || p >= end || *p++ != ':' || !ReadDigits(p, end, 2, false, &min) ||
            p >= end || *p++ != ':' || !ReadDigits(p, end, 2, false, &sec))
            return false;
        if (p < end && *p == '.') {
            p++;
            int digits = 0;
            const char *f = p;
            while (p < end && *p >= '0' && *p <= '9') {
                // Digits past the ninth are passed over without rounding, but still counted, so
                // that no zeros are added for them below.
                if (digits < 9) fsec = fsec * 10 + static_cast<ub4>(*p - '0');
                digits++;
                p++;
            }
            if (p == f) return false;
            // Brings a short fraction to nanoseconds: ".5" leaves fsec at 5 with one digit read,
            // and eight multiplications make it 500000000.
            for (; digits < 9; digits++) fsec *= 10;
        }
    } else if (!has_date) {
        return false;
    }
    char zone[sizeof dst->timezone] = {0};
    if (p < end && (*p == '+' || *p == '-')) {
        const char sign = *p++;
        if (!ReadDigits(p, end, 2, false, &zh)) return false;
        if (p < end && *p == ':') {
            p++;
            if (!ReadDigits(p, end, 2, false, &zm)) return false;
            if (p < end && *p == ':') {
                p++;
                // The seconds of a zone are accepted so that such a text can be read, but they do
                // not go into the stored zone.
                if (!ReadDigits(p, end, 2, false, &zs)) return false;
            }
        }
        // The zone is written anew in one form, whatever its length in the text: "+05" is stored
        // as "+05:00".
        snprintf(zone, sizeof zone, "%c%02u:%02u", sign, static_cast<unsigned>(zh % 100), static_cast<unsigned>(zm % 100));
    }
    bool bc = false;
    // Exactly three bytes must be left, so the era is recognised only at the very end, after any
    // zone.
    if (end - p == 3 && memcmp(p, " BC", 3) == 0) {
        bc = true;
        p = end;
    }
    if (p != end || year > 32767 || month > 12 || day > 31 || hour > 24 || min > 59 || sec > 60) return false;
    // With time_only a date in the text is read and checked but not stored, and the descriptor's
    // own date stays. The time, fraction and zone below are replaced in both cases; a text without
    // a zone clears the old one.
    if (has_date && !time_only) {
        dst->year = static_cast<sb2>(bc ? 1 - year : year);
        dst->month = static_cast<ub1>(month);
        dst->day = static_cast<ub1>(day);
    }
    dst->hour = static_cast<ub1>(hour);
    dst->min = static_cast<ub1>(min);
    dst->sec = static_cast<ub1>(sec);
    dst->fsec = fsec;
    memcpy(dst->timezone, zone, sizeof zone);
    dst->timezone_length = strlen(zone);
    return true;
}

void XALIntervalToSQLInterval(const XALInterval *src, SQL_INTERVAL_STRUCT *dst) {
    if (!src || !dst) return;
    // Built in a local first: when the descriptor is of neither interval kind, dst keeps its
    // content.
    SQL_INTERVAL_STRUCT v;
    if (IntervalMagnitudes(src, &v)) *dst = v;
}

bool SQLIntervalToXALInterval(const SQL_INTERVAL_STRUCT *src, XALInterval *dst) {
    if (!src || !dst) return false;
    // A sign of 1 means negative. The structure holds magnitudes, so the sign goes onto each field
    // and the descriptor ends up with one sign throughout.
    const bool negative = src->interval_sign == 1;
    // The descriptor keeps the kind it was allocated with: a value of the
    // other kind is refused, never stored by turning the descriptor over.
    const bool ym = src->interval_type == SQL_IS_YEAR_TO_MONTH;
    if (!ym && src->interval_type != SQL_IS_DAY_TO_SECOND) return false;
    if (dst->head.handle_type != (ym ? XAL_DTYPE_INTERVAL_YM : XAL_DTYPE_INTERVAL_DS)) return false;
    if (ym) {
        dst->year = SignedField(src->intval.year_month.year, negative);
        dst->month = SignedField(src->intval.year_month.month, negative);
    } else {
        const SQL_DAY_SECOND_STRUCT &ds = src->intval.day_second;
        dst->day = SignedField(ds.day, negative);
        dst->hour = SignedField(ds.hour, negative);
        dst->minute = SignedField(ds.minute, negative);
        dst->second = SignedField(ds.second, negative);
        dst->fsec = SignedField(ds.fraction, negative);
    }
    return true;
}

// ---------------------------------------------------------------------------
// XALDate.

XALAPI void XALDateGetDate(const XALDate *date, sb2 *year, ub1 *month, ub1 *day) {
    *year = date->XALDateYYYY;
    *month = date->XALDateMM;
    *day = date->XALDateDD;
}

// Like the other three get and set calls for XALDate it has no error handle and tests no pointer,
// so each argument must be valid.
XALAPI void XALDateGetTime(const XALDate *date, ub1 *hour, ub1 *min, ub1 *sec) {
    *hour = date->XALDateTime.XALTimeHH;
    *min = date->XALDateTime.XALTimeMI;
    *sec = date->XALDateTime.XALTimeSS;
}

// The values are stored as given, without a range check. The time part is left alone, so setting a
// full value takes XALDateSetTime as well.
XALAPI void XALDateSetDate(XALDate *date, sb2 year, ub1 month, ub1 day) {
    date->XALDateYYYY = year;
    date->XALDateMM = month;
    date->XALDateDD = day;
}

XALAPI void XALDateSetTime(XALDate *date, ub1 hour, ub1 min, ub1 sec) {
    date->XALDateTime.XALTimeHH = hour;
    date->XALDateTime.XALTimeMI = min;
    date->XALDateTime.XALTimeSS = sec;
}

XALAPI sword XALDateAssign(XALError *err, const XALDate *from, XALDate *to) {
    // err is tested for null only; nothing is recorded in it, as the copy itself cannot fail.
    if (!err || !from || !to) return XAL_INVALID_HANDLE;
    XALDateSetDate(to, from->XALDateYYYY, from->XALDateMM, from->XALDateDD);
    XALDateSetTime(to, from->XALDateTime.XALTimeHH, from->XALDateTime.XALTimeMI, from->XALDateTime.XALTimeSS);
    return XAL_SUCCESS;
}

XALAPI sword XALDateSysDate(XALError *err, XALDate *date) {
    if (!err || !date) return XAL_INVALID_HANDLE;
    const time_t now = time(nullptr);
    struct tm tm;
    // The handle was tested for null above, not for being live, so it is checked before an error
    // is recorded in it.
    if (localtime_r(&now, &tm) == nullptr) return ClockError(XALHandleIsLive(err, XAL_HTYPE_ERROR) ? err : nullptr);
    // struct tm counts years from 1900 and months from 0, hence the two additions.
    XALDateSetDate(date, static_cast<sb2>(tm.tm_year + 1900), static_cast<ub1>(tm.tm_mon + 1),
                   static_cast<ub1>(tm.tm_mday));
    XALDateSetTime(date, static_cast<ub1>(tm.tm_hour), static_cast<ub1>(tm.tm_min), static_cast<ub1>(tm.tm_sec));
    return XAL_SUCCESS;
}

// ---------------------------------------------------------------------------
// XALDateTime.

XALAPI sword XALDateTimeAssign(void *hndl, XALError *err, const XALDateTime *from, XALDateTime *to) {
    // Without a live error handle the refusal has nowhere to go.
    if (!XALHandleIsLive(err, XAL_HTYPE_ERROR)) return XAL_ERROR;
    // Refusals name the argument's position in the call. Position 2 is the error handle itself,
    // which was dealt with above, so the numbers go from 1 to 3.
    if (!IsContext(hndl)) return ArgumentError(err, 1);
    if (!IsDateTime(from)) return ArgumentError(err, 3);
    if (!IsDateTime(to)) return ArgumentError(err, 4);
    // Every member, the kind in the head included.
    *to = *from;
    return XAL_SUCCESS;
}

XALAPI sword XALDateTimeSysTimeStamp(void *hndl, XALError *err, XALDateTime *sys_date) {
    if (!IsContext(hndl) || !XALHandleIsLive(err, XAL_HTYPE_ERROR) || !IsDateTime(sys_date))
        return XAL_INVALID_HANDLE;
    // The clock is read once and both conversions start from that value, so local and utc describe
    // the same second.
    const time_t now = time(nullptr);
    struct tm local, utc;
    if (localtime_r(&now, &local) == nullptr || gmtime_r(&now, &utc) == nullptr) return ClockError(err);
    sys_date->year = static_cast<sb2>(local.tm_year + 1900);
    sys_date->month = static_cast<ub1>(local.tm_mon + 1);
    sys_date->day = static_cast<ub1>(local.tm_mday);
    sys_date->hour = static_cast<ub1>(local.tm_hour);
    sys_date->min = static_cast<ub1>(local.tm_min);
    sys_date->sec = static_cast<ub1>(local.tm_sec);
    int offset = local.tm_hour - utc.tm_hour;
    if (offset < -12) offset += 24;
    else if (offset >= 13) offset -= 24;
    snprintf(sys_date->timezone, sizeof sys_date->timezone, offset >= 0 ? "+%.2d:00" : "%.2d:00", offset);
    return XAL_SUCCESS;
}

XALAPI sword XALDateTimeConstruct(void *hndl, XALError *err, XALDateTime *datetime, sb2 year, ub1 month,
                                  ub1 day, ub1 hour, ub1 min, ub1 sec, ub4 fsec, const XalText *timezone,
                                  size_t timezone_length) {
    QLOG(DEBUG2, "%s: entering...\n", "XALDateTimeConstruct");
    const LogText zone = ForLog(timezone, timezone_length);
    QLOG(DEBUG3,
         "\t\thndl=%p, err=%p, datetime=%p, year=%d, month=%d, day=%d, \t\thour=%d, min=%d, sec=%d, fsec=%d, "
         "timezone=%.*s, timezone_length=%d  \n",
         hndl, static_cast<void *>(err), static_cast<void *>(datetime), year, month, day, hour, min, sec,
         static_cast<int>(fsec), zone.len, zone.text, static_cast<int>(timezone_length));
    // Starts as the answer for a bad handle and is replaced when the checks pass. The single
    // return at the end lets the log line show the result of each path.
    sword rc = XAL_INVALID_HANDLE;
    if (IsContext(hndl) && XALHandleIsLive(err, XAL_HTYPE_ERROR) && IsDateTime(datetime)) {
        // The zone is read first: a refused one leaves the descriptor as it was.
        const size_t n = timezone_length < 6 ? timezone_length : 6;
        if (timezone && !XAL_TextLengthHolds(timezone, n)) {
            XAL_RecordTextCut(err, "time zone");
            rc = XAL_ERROR;
        } else {
            // The fields are stored without range checks. A value that is no real timestamp is
            // noticed later, when DateTimeToText tests it with IsPlainTimestamp.
            datetime->year = year;
            datetime->month = month;
            datetime->day = day;
            datetime->hour = hour;
            datetime->min = min;
            datetime->sec = sec;
            datetime->fsec = fsec;
            // Three cases: length 0 clears the zone, a given text replaces it with at most 6
            // bytes, enough for "+05:30", and a null text with another length leaves the zone as
            // it was.
            if (timezone_length == 0) {
                datetime->timezone[0] = '\0';
                datetime->timezone_length = 0;
            } else if (timezone) {
                memcpy(datetime->timezone, timezone, n);
                datetime->timezone[n] = '\0';
                datetime->timezone_length = n;
            }
            rc = XAL_SUCCESS;
        }
    }
    MYLOG(DEBUG2, "[%s] return %d", "XALDateTimeConstruct", rc);
    return rc;
}

XALAPI sword XALDateTimeGetDate(void *hndl, XALError *err, const XALDateTime *datetime, sb2 *year, ub1 *month,
                                ub1 *day) {
    QLOG(DEBUG2, "%s: entering...\n", "XALDateTimeGetDate");
    QLOG(DEBUG3, "\t\thndl=%p, err=%p, datetime=%p, year=%p, month=%p, day=%p  \n", hndl, static_cast<void *>(err),
         static_cast<const void *>(datetime), static_cast<void *>(year), static_cast<void *>(month),
         static_cast<void *>(day));
    sword rc = XAL_INVALID_HANDLE;
    if (IsContext(hndl) && XALHandleIsLive(err, XAL_HTYPE_ERROR) && IsDateTime(datetime)) {
        // A null output pointer means the caller does not want that part; it is skipped and the
        // call still succeeds.
        if (year) *year = datetime->year;
        if (month) *month = datetime->month;
        if (day) *day = datetime->day;
        rc = XAL_SUCCESS;
    }
    MYLOG(DEBUG2, "[%s] return %d", "XALDateTimeGetDate", rc);
    return rc;
}

XALAPI sword XALDateTimeGetTime(void *hndl, XALError *err, const XALDateTime *datetime, ub1 *hour, ub1 *min,
                                ub1 *sec, ub4 *fsec) {
    QLOG(DEBUG2, "%s: entering...\n", "XALDateTimeGetTime");
    QLOG(DEBUG3, "\t\thndl=%p, err=%p, datetime=%p, hour=%p, min=%p, sec=%p, fsec=%p  \n", hndl,
         static_cast<void *>(err), static_cast<const void *>(datetime), static_cast<void *>(hour),
         static_cast<void *>(min), static_cast<void *>(sec), static_cast<void *>(fsec));
    sword rc = XAL_INVALID_HANDLE;
    if (IsContext(hndl) && XALHandleIsLive(err, XAL_HTYPE_ERROR) && IsDateTime(datetime)) {
        // Parts with a null pointer are skipped, as in XALDateTimeGetDate. The fraction is in
        // nanoseconds.
        if (hour) *hour = datetime->hour;
        if (min) *min = datetime->min;
        if (sec) *sec = datetime->sec;
        if (fsec) *fsec = datetime->fsec;
        rc = XAL_SUCCESS;
    }
    MYLOG(DEBUG2, "[%s] return %d", "XALDateTimeGetTime", rc);
    return rc;
}

XALAPI sword XALDateTimeToText(void *hndlp, XALError *errhp, const XALDateTime *datetime, const XalText *fmt,
                               ub1 fmt_length, ub1 fsprec, const XalText *lang_name, size_t lang_length,
                               ub4 *bufsz, XalText *bufp) {
    QLOG(DEBUG2, "%s: entering...\n", "XALDatetimeToText");
    // The language arguments are used for the log alone and have no influence on the text.
    const LogText mask = ForLog(fmt, fmt_length), lang = ForLog(lang_name, lang_length);
    QLOG(DEBUG3,
         "\t\thndlp=%p, errhp=%p, datetime=%p, fmt=%.*s, fmt_length=%d, fsprec=%d, lang_name=%.*s, "
         "lang_length=%d, bufsz=%p,bufp=%p  \n",
         hndlp, static_cast<void *>(errhp), static_cast<const void *>(datetime), mask.len, mask.text, fmt_length,
         fsprec, lang.len, lang.text, static_cast<int>(lang_length), static_cast<void *>(bufsz),
         static_cast<void *>(bufp));
    sword rc = XAL_INVALID_HANDLE;
    // A session handle is not enough here, unlike in the other datetime calls, because the handle
    // is used as the environment whose current service context is looked up.
    if (XALHandleIsLive(hndlp, XAL_HTYPE_ENV) && XALHandleIsLive(errhp, XAL_HTYPE_ERROR) && IsDateTime(datetime))
        rc = DateTimeToText(static_cast<XALEnv *>(hndlp), errhp, datetime, reinterpret_cast<const char *>(fmt),
                            fmt_length, fsprec, bufsz, reinterpret_cast<char *>(bufp));
    QLOG(DEBUG2, "%s: returnning %d\n", "XALDatetimeToText", rc);
    return rc;
}

XALAPI sword XALDateTimeFromText(void *hndlp, XALError *errhp, const XalText *date_str, size_t dstr_length,
                                 const XalText *fmt, ub1 fmt_length, const XalText *lang_name, size_t lang_length,
                                 XALDateTime *datetime) {
    QLOG(DEBUG2, "%s: entering...\n", "XALDatetimeFromText");
    const LogText text = ForLog(date_str, dstr_length), mask = ForLog(fmt, fmt_length),
                  lang = ForLog(lang_name, lang_length);
    QLOG(DEBUG3,
         "\t\thndlp=%p, errhp=%p, date_str=%.*s, dstr_length=%d, fmt=%.*s, fmt_length=%d, lang_name=%.*s, "
         "lang_length=%d, datetime=%p  \n",
         hndlp, static_cast<void *>(errhp), text.len, text.text, static_cast<int>(dstr_length), mask.len,
         mask.text, fmt_length, lang.len, lang.text, static_cast<int>(lang_length), static_cast<void *>(datetime));
    sword rc = XAL_INVALID_HANDLE;
    // The same handle rule as in XALDateTimeToText. The language is logged and not passed on.
    if (XALHandleIsLive(hndlp, XAL_HTYPE_ENV) && XALHandleIsLive(errhp, XAL_HTYPE_ERROR) && IsDateTime(datetime))
        rc = DateTimeFromText(static_cast<XALEnv *>(hndlp), errhp, reinterpret_cast<const char *>(date_str),
                              dstr_length, reinterpret_cast<const char *>(fmt), fmt_length, datetime);
    QLOG(DEBUG2, "%s: returnning %d\n", "XALDatetimeFromText", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// XALInterval.

XALAPI sword XALIntervalSetYearMonth(void *hndl, XALError *err, sb4 yr, sb4 mnth, XALInterval *result) {
    if (!IsContext(hndl) || !XALHandleIsLive(err, XAL_HTYPE_ERROR) || !IsInterval(result))
        return XAL_INVALID_HANDLE;
    // A descriptor of the other kind is a valid handle used wrongly, so it gets an error record
    // instead of XAL_INVALID_HANDLE.
    if (result->head.handle_type != XAL_DTYPE_INTERVAL_YM) {
        IntervalError(err, kIntervalInvalid, kIntervalInvalidText);
        return XAL_ERROR;
    }
    // The fields are stored as given, even with mixed signs or 14 months. They are brought to one
    // sign later, in IntervalMagnitudes when the value is sent or written as text, or in
    // XALIntervalAdd for the sum.
    result->year = yr;
    result->month = mnth;
    return XAL_SUCCESS;
}

XALAPI sword XALIntervalSetDaySecond(void *hndl, XALError *err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec,
                                     XALInterval *result) {
    if (!IsContext(hndl) || !XALHandleIsLive(err, XAL_HTYPE_ERROR) || !IsInterval(result))
        return XAL_INVALID_HANDLE;
    if (result->head.handle_type != XAL_DTYPE_INTERVAL_DS) {
        IntervalError(err, kIntervalInvalid, kIntervalInvalidText);
        return XAL_ERROR;
    }
    // Stored without normalising, as in XALIntervalSetYearMonth, so XALIntervalGetDaySecond
    // returns the same numbers that were set here.
    result->day = dy;
    result->hour = hr;
    result->minute = mm;
    result->second = ss;
    result->fsec = fsec;
    return XAL_SUCCESS;
}

XALAPI sword XALIntervalAssign(void *hndl, XALError *err, const XALInterval *inpinter, XALInterval *outinter) {
    if (!IsContext(hndl) || !XALHandleIsLive(err, XAL_HTYPE_ERROR) || !IsInterval(inpinter) ||
        !IsInterval(outinter))
        return XAL_INVALID_HANDLE;
    // The kinds must match because the members of one kind are copied and the head is not; a
    // descriptor keeps the kind it was allocated with.
    if (inpinter->head.handle_type != outinter->head.handle_type) {
        IntervalError(err, kIntervalInvalid, kIntervalInvalidText);
        return XAL_ERROR;
    }
    if (inpinter->head.handle_type == XAL_DTYPE_INTERVAL_YM) {
        outinter->year = inpinter->year;
        outinter->month = inpinter->month;
    } else {
        outinter->day = inpinter->day;
        outinter->hour = inpinter->hour;
        outinter->minute = inpinter->minute;
        outinter->second = inpinter->second;
        outinter->fsec = inpinter->fsec;
    }
    return XAL_SUCCESS;
}

XALAPI sword XALIntervalGetYearMonth(void *hndl, XALError *err, sb4 *yr, sb4 *mnth, const XALInterval *interval) {
    QLOG(DEBUG2, "%s: entering...\n", "XALIntervalGetYearMonth");
    QLOG(DEBUG3, "\t\thndl=%p, err=%p, yr=%p, mnth=%p, interval=%p  \n", hndl, static_cast<void *>(err),
         static_cast<void *>(yr), static_cast<void *>(mnth), static_cast<const void *>(interval));
    sword rc = XAL_INVALID_HANDLE;
    if (IsContext(hndl) && XALHandleIsLive(err, XAL_HTYPE_ERROR) && IsInterval(interval)) {
        // Returns the stored fields without normalising them, and skips those whose pointer is
        // null.
        if (yr) *yr = interval->year;
        if (mnth) *mnth = interval->month;
        rc = XAL_SUCCESS;
    }
    MYLOG(DEBUG2, "[%s] return %d", "XALIntervalGetYearMonth", rc);
    return rc;
}

XALAPI sword XALIntervalGetDaySecond(void *hndl, XALError *err, sb4 *dy, sb4 *hr, sb4 *mm, sb4 *ss, sb4 *fsec,
                                     const XALInterval *interval) {
    QLOG(DEBUG2, "%s: entering...\n", "XALIntervalGetDaySecond");
    QLOG(DEBUG3, "\t\thndl=%p, err=%p, dy=%p, hr=%p, mm=%p, ss=%p, fsec=%p, interval=%p  \n", hndl,
         static_cast<void *>(err), static_cast<void *>(dy), static_cast<void *>(hr), static_cast<void *>(mm),
         static_cast<void *>(ss), static_cast<void *>(fsec), static_cast<const void *>(interval));
    sword rc = XAL_INVALID_HANDLE;
    if (IsContext(hndl) && XALHandleIsLive(err, XAL_HTYPE_ERROR) && IsInterval(interval)) {
        // As in XALIntervalGetYearMonth, the stored fields are returned as they are and null
        // pointers are skipped.
        if (dy) *dy = interval->day;
        if (hr) *hr = interval->hour;
        if (mm) *mm = interval->minute;
        if (ss) *ss = interval->second;
        if (fsec) *fsec = interval->fsec;
        rc = XAL_SUCCESS;
    }
    MYLOG(DEBUG2, "[%s] return %d", "XALIntervalGetDaySecond", rc);
    return rc;
}

XALAPI sword XALIntervalAdd(void *hndl, XALError *err, const XALInterval *addend1, const XALInterval *addend2,
                            XALInterval *result) {
    if (!IsContext(hndl) || !XALHandleIsLive(err, XAL_HTYPE_ERROR) || !IsInterval(addend1) || !IsInterval(addend2) ||
        !IsInterval(result))
        return XAL_INVALID_HANDLE;
    if (addend1->head.handle_type != addend2->head.handle_type) {
        IntervalError(err, kIntervalInvalid, kIntervalInvalidText);
        return XAL_ERROR;
    }
    // The operands may be the result: both are read before it is written.
    XALInterval sum = *result;
    // Adding totals avoids carries between fields and allows mixed signs: 1 year 10 months and 5
    // months are 22 + 5 = 27 months, split into 2 years 3 months. The two fractions are added in
    // 64 bits, and SplitDaySecond moves a full second over.
    const bool fits = addend1->head.handle_type == XAL_DTYPE_INTERVAL_YM
                          ? SplitYearMonth(TotalMonths(addend1) + TotalMonths(addend2), &sum)
                          : SplitDaySecond(TotalSeconds(addend1) + TotalSeconds(addend2),
                                           static_cast<int64_t>(addend1->fsec) + addend2->fsec, &sum);
    // The sum was built in a copy, so a total that does not fit leaves the caller's result
    // unchanged.
    if (!fits) {
        IntervalError(err, kIntervalInvalid, kIntervalInvalidText);
        return XAL_ERROR;
    }
    *result = sum;
    return XAL_SUCCESS;
}

XALAPI sword XALIntervalToText(void *hndl, XALError *err, const XALInterval *interval, ub1 lfprec, ub1 fsprec,
                               XalText *buffer, size_t buflen, size_t *resultlen) {
    if (!IsContext(hndl) || !XALHandleIsLive(err, XAL_HTYPE_ERROR) || !IsInterval(interval) || !buffer ||
        !resultlen)
        return XAL_INVALID_HANDLE;
    const bool year_month = interval->head.handle_type == XAL_DTYPE_INTERVAL_YM;
    // The length of the text at the precisions asked for. Year-month: a sign, lfprec digits, a
    // dash and two digits. Day-second: a sign, a blank, eight bytes of time and a point make 11,
    // plus both precisions; with 2 and 3 that is 16, the length of "+01 02:03:04.500".
    const size_t least = year_month ? static_cast<size_t>(lfprec) + 4 : static_cast<size_t>(lfprec) + fsprec + 11;
    const int lead = lfprec > 9 ? 9 : lfprec;
    const int frac = fsprec > 9 ? 9 : fsprec;

    SQL_INTERVAL_STRUCT v;
    // The result needs no test: IsInterval has confirmed one of the two kinds, and false is
    // returned for neither.
    IntervalMagnitudes(interval, &v);
    char text[80];
    const char sign = v.interval_sign == 1 ? '-' : '+';
    int n;
    if (year_month) {
        n = snprintf(text, sizeof text, "%c%0*" PRIu32 "-%02" PRIu32, sign, lead, v.intval.year_month.year,
                     v.intval.year_month.month);
    } else {
        const SQL_DAY_SECOND_STRUCT &ds = v.intval.day_second;
        // The fraction's significant digits, at least one, padded to fsprec.
        char digits[16];
        // Nine digits with leading zeros, so that the position of each digit is its decimal place;
        // 5 nanoseconds are "000000005".
        snprintf(digits, sizeof digits, "%09" PRIu32, ds.fraction);
        int keep = 9;
        while (keep > 1 && digits[keep - 1] == '0') keep--;
        // fsprec is a minimum, not a limit. Half a second is shortened to "5" and widened again to
        // "500" for a precision of 3, while 123456789 keeps its nine digits at that precision.
        if (keep < frac) keep = frac;
        digits[keep] = '\0';
        n = snprintf(text, sizeof text, "%c%0*" PRIu32 " %02" PRIu32 ":%02" PRIu32 ":%02" PRIu32 ".%s", sign, lead,
                     ds.day, ds.hour, ds.minute, ds.second, digits);
    }
    // The size is tested for 0 first, since buflen - 1 would wrap. Two conditions must hold: room
    // for the text at the requested precisions, and room for the text as it came out, which can be
    // longer. *resultlen is not written on failure.
    if (buflen == 0 || buflen - 1 < least || n < 0 || static_cast<size_t>(n) >= buflen) {
        if (buflen != 0) buffer[0] = '\0';
        IntervalError(err, kTextTooLong, kIntervalTextTooLong);
        return XAL_ERROR;
    }
    // The whole buffer is filled, not just the text's part, so buflen must be its true size. The
    // bytes behind the terminator are left as the character "0".
    memset(buffer, '0', buflen);
    memcpy(buffer, text, static_cast<size_t>(n) + 1);
    *resultlen = static_cast<size_t>(n);
    return XAL_SUCCESS;
}

XALAPI sword XALIntervalFromText(void *hndl, XALError *err, const XalText *inpstring, size_t str_len,
                                 XALInterval *result) {
    QLOG(DEBUG2, "%s: entering...\n", "XALIntervalFromText");
    const LogText text = ForLog(inpstring, str_len);
    QLOG(DEBUG3, "\t\thndl=%p, err=%p, inpstring=%.*s, str_len=%d, result=%p  \n", hndl, static_cast<void *>(err),
         text.len, text.text, static_cast<int>(str_len), static_cast<void *>(result));
    sword rc = XAL_INVALID_HANDLE;
    if (IsContext(hndl) && XALHandleIsLive(err, XAL_HTYPE_ERROR) && IsInterval(result) && inpstring) {
        // The longest interval text is well below this; a longer one is none.
        char copy[96];
        const size_t len = strnlen(reinterpret_cast<const char *>(inpstring), str_len);
        SQL_INTERVAL_STRUCT iv;
        memset(&iv, 0, sizeof iv);
        // From here on the handles are good, so each failure is an error with a record; a null
        // inpstring was refused above as an invalid handle.
        rc = XAL_ERROR;
        if (!XAL_TextLengthHolds(inpstring, str_len)) {
            XAL_RecordTextCut(err, "interval text");
        } else {
            if (len < sizeof copy) {
                memcpy(copy, inpstring, len);
                copy[len] = '\0';
                // Two things can fail here and both are reported as an invalid interval: the text
                // cannot be read, or it is of the other kind than the descriptor, which
                // SQLIntervalToXALInterval refuses.
                if (IntervalFromText(copy, &iv) == 0 && SQLIntervalToXALInterval(&iv, result)) rc = XAL_SUCCESS;
            }
            // Kept inside this branch so that it does not replace the record made for a refused
            // length.
            if (rc != XAL_SUCCESS) IntervalError(err, kIntervalInvalid, kIntervalInvalidText);
        }
    }
    MYLOG(DEBUG2, "[%s] return %d", "XALIntervalFromText", rc);
    return rc;
}
