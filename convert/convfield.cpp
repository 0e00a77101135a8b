// Fetched value conversion. See convfield.h for the contracts.
#include "convert/convfield.h"
#include "convert/o_wchar.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/mystring.h"
#include "convert/datetime.h"
#include "convert/encodings.h"
#include "convert/lobcolumn.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "convert/typerules.h"
#include "convert/valuetext.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Server types this file treats by id.
enum : uint32_t {
    T_TINYINT = 9,
    T_BOOL = 16,
    T_BYTEA = 17,
    T_INT8 = 20,
    T_INT2 = 21,
    T_INT2VECTOR = 22,
    T_INT4 = 23,
    T_TEXT = 25,
    T_OID = 26,
    T_TID = 27,
    T_XID = 28,
    T_31 = 31,
    T_LO_BLOB = 90,
    T_LO_CLOB = 91,
    T_XML = 142,
    T_FLOAT4 = 700,
    T_FLOAT8 = 701,
    T_ABSTIME = 702,
    T_UNKNOWN = 705,
    T_MONEY = 790,
    T_VARCHAR = 1043,
    T_DATE = 1082,
    T_TIME = 1083,
    T_TIMESTAMP_NO_TZ = 1114,
    T_TIMESTAMPTZ = 1184,
    T_TIMESTAMP = 1296,
    T_NUMERIC = 1700,
    T_VARCHARBYTE = 8018,
    T_VARCHARBYTE_ARRAY = 8019,
    T_ORA_DATE = 8020,
    T_DATETIME = 9096,
    T_CLOB = 11658,
    T_BLOB = 11659
};

// Slots of an int2vector value, and the bytes they fill.
constexpr int kInt2VectorSlots = 32;
constexpr SQLLEN kInt2VectorBytes = kInt2VectorSlots * 2;
// Scratch for the plain-number text of a MONEY value.
constexpr size_t kMoneyTextSize = 32;
// Enough for any formatted binary number ("%.15g" of a double, 64-bit integers).
constexpr size_t kNumberTextSize = 64;

// The locale numbers are read and written in, made once and never freed;
// the process locale is never switched.
#ifdef _WIN32
_locale_t CLocale()
{
    static const _locale_t loc = _create_locale(LC_ALL, "C");
    return loc;
}

// The run-time library's conversions under an explicit locale. Its strtod
// knows no infinities and NaNs: those words are read here, as the C library
// reads them ("inf", "infinity", "nan", any case, after a sign).
double strtod_l(const char *s, char **end, _locale_t loc)
{
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    size_t word = 0;
    double value = 0.0;
    if (_strnicmp(p, "infinity", 8) == 0) {
        word = 8;
        value = std::numeric_limits<double>::infinity();
    } else if (_strnicmp(p, "inf", 3) == 0) {
        word = 3;
        value = std::numeric_limits<double>::infinity();
    } else if (_strnicmp(p, "nan", 3) == 0) {
        word = 3;
        value = std::numeric_limits<double>::quiet_NaN();
    }
    if (word == 0)
        return _strtod_l(s, end, loc);
    if (end != nullptr)
        *end = const_cast<char *>(p + word);
    return negative ? -value : value;
}
// Only texts the exact reader refused come here (infinities, NaNs, values
// beyond the type), where reading through double changes nothing.
float strtof_l(const char *s, char **end, _locale_t loc) { return static_cast<float>(strtod_l(s, end, loc)); }
long strtol_l(const char *s, char **end, int base, _locale_t loc) { return _strtol_l(s, end, base, loc); }
#else
locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}
#endif

bool IsDateTimeType(uint32_t t)
{
    switch (t) {
        case T_ABSTIME: case T_DATE: case T_TIME: case T_TIMESTAMP_NO_TZ: case T_TIMESTAMPTZ:
        case T_TIMESTAMP: case T_ORA_DATE: case T_DATETIME:
            return true;
        default:
            return false;
    }
}

// Bytes of a fixed-size C type; 0 for the variable ones and unknown codes.
size_t FixedSize(int16_t ctype)
{
    switch (ctype) {
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT:
            return 4;
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
            return 2;
        case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
            return 8;
        case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT:
            return 1;
        case SQL_C_NUMERIC:
            return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_DATE: case SQL_C_TYPE_DATE:
            return sizeof(DATE_STRUCT);
        case SQL_C_TIME: case SQL_C_TYPE_TIME:
            return sizeof(TIME_STRUCT);
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
            return sizeof(TIMESTAMP_STRUCT);
        case SQL_C_INTERVAL_YEAR_TO_MONTH: case SQL_C_INTERVAL_DAY_TO_SECOND:
            return sizeof(SQL_INTERVAL_STRUCT);
        default:
            return 0;
    }
}

// A column whose value a capture takes whole. A large-object id column is
// taken as its id's text for either LOB marker: the caller reads the object.
bool IsCaptureFor(const ConnectionClass *conn, Oid field_type, SQLLEN marker)
{
    const uint64_t t = OidValue(field_type);
    switch (marker) {
        case CAPTURE_WHOLE_BINARY:
        case CAPTURE_WHOLE_TEXT:
            if (obtype_lob_kind(conn, field_type) != OB_LOB_NONE)
                return true;
            return marker == CAPTURE_WHOLE_BINARY ? t == T_BYTEA || t == T_BLOB : t == T_TEXT || t == T_CLOB;
        case CAPTURE_WHOLE_CTID: return t == T_TID;
        case CAPTURE_WHOLE_XMIN: return t == T_XID;
        case CAPTURE_WHOLE_TABLEOID: return t == T_OID;
        default: return false;
    }
}

void ReleaseStaging(GetDataClass *g)
{
    free(g->ttlbuf);
    g->ttlbuf = nullptr;
    g->ttlbuflen = 0;
    g->ttlbufused = 0;
}

// Makes g's staging buffer hold at least need bytes; the new part is zeroed.
bool GrowStaging(GetDataClass *g, SQLLEN need)
{
    if (g->ttlbuflen >= need)
        return true;
    char *p = static_cast<char *>(realloc(g->ttlbuf, static_cast<size_t>(need)));
    if (p == nullptr)
        return false;
    memset(p + g->ttlbuflen, 0, static_cast<size_t>(need - g->ttlbuflen));
    g->ttlbuf = p;
    g->ttlbuflen = need;
    return true;
}

// ---------------------------------------------------------------------------
// Binary wire values.

struct BinaryNumber {
    enum Kind { Signed, Unsigned, Float } kind;
    int64_t i;
    uint64_t u;
    double d;
};

// Reads a binary number of the server type; false for other types and for a
// length that does not match the type's width.
bool ReadBinaryNumber(uint32_t t, const ConnectionClass *conn, const void *v, int len,
                      BinaryNumber *out)
{
    auto width = [&](int w) { return len == w; };
    switch (t) {
        case T_TINYINT: {
            if (!width(1)) return false;
            int8_t x;
            memcpy(&x, v, 1);
            *out = {BinaryNumber::Signed, x, 0, 0};
            return true;
        }
        case T_INT2: {
            if (!width(2)) return false;
            int16_t x;
            memcpy(&x, v, 2);
            *out = {BinaryNumber::Signed, x, 0, 0};
            return true;
        }
        case T_INT4: {
            if (!width(4)) return false;
            int32_t x;
            memcpy(&x, v, 4);
            *out = {BinaryNumber::Signed, x, 0, 0};
            return true;
        }
        case T_INT8: {
            if (!width(8)) return false;
            int64_t x;
            memcpy(&x, v, 8);
            *out = {BinaryNumber::Signed, x, 0, 0};
            return true;
        }
        case T_OID:
        case T_XID: {
            const int bits = conn == nullptr ? 32 : (t == T_OID ? conn->oid_bits : conn->xid_bits);
            if (bits == 64) {
                if (!width(8)) return false;
                uint64_t x;
                memcpy(&x, v, 8);
                *out = {BinaryNumber::Unsigned, 0, x, 0};
            } else {
                if (!width(4)) return false;
                uint32_t x;
                memcpy(&x, v, 4);
                *out = {BinaryNumber::Unsigned, 0, x, 0};
            }
            return true;
        }
        case T_FLOAT4: {
            if (!width(4)) return false;
            float x;
            memcpy(&x, v, 4);
            *out = {BinaryNumber::Float, 0, 0, x};
            return true;
        }
        case T_FLOAT8: {
            if (!width(8)) return false;
            double x;
            memcpy(&x, v, 8);
            *out = {BinaryNumber::Float, 0, 0, x};
            return true;
        }
        default:
            return false;
    }
}

// Text of a binary number in the C locale ("%d", "%u", "%.7g", "%.15g"
// forms) into out (kNumberTextSize bytes); false when it is no number.
bool FormatBinaryNumber(uint32_t t, const BinaryNumber &n, char *out)
{
    char *end = out + kNumberTextSize - 1;
    std::to_chars_result r;
    switch (n.kind) {
        case BinaryNumber::Signed: r = std::to_chars(out, end, n.i); break;
        case BinaryNumber::Unsigned: r = std::to_chars(out, end, n.u); break;
        default:
            if (t == T_FLOAT4)
                r = std::to_chars(out, end, static_cast<float>(n.d), std::chars_format::general, 7);
            else
                r = std::to_chars(out, end, n.d, std::chars_format::general, 15);
            break;
    }
    if (r.ec != std::errc())
        return false;
    *r.ptr = '\0';
    return true;
}

// ---------------------------------------------------------------------------
// Integer targets.

struct IntRange {
    int64_t min;
    uint64_t max;
    size_t size;
};

bool IntegerTarget(int16_t ctype, IntRange *r)
{
    switch (ctype) {
        case SQL_C_LONG: case SQL_C_SLONG: *r = {INT32_MIN, INT32_MAX, 4}; return true;
        case SQL_C_SHORT: case SQL_C_SSHORT: *r = {INT16_MIN, INT16_MAX, 2}; return true;
        case SQL_C_USHORT: *r = {0, UINT16_MAX, 2}; return true;
        case SQL_C_ULONG: *r = {0, UINT32_MAX, 4}; return true;
        case SQL_C_SBIGINT: *r = {INT64_MIN, INT64_MAX, 8}; return true;
        case SQL_C_UBIGINT: *r = {0, UINT64_MAX, 8}; return true;
        case SQL_C_TINYINT: case SQL_C_STINYINT: *r = {INT8_MIN, INT8_MAX, 1}; return true;
        case SQL_C_UTINYINT: *r = {0, UINT8_MAX, 1}; return true;
        case SQL_C_BIT: *r = {0, 1, 1}; return true;
        default: return false;
    }
}

// A value with its sign kept apart, so every target range can be checked.
struct WideInt {
    bool neg;
    uint64_t mag;
};

bool FitsRange(const WideInt &v, const IntRange &r)
{
    if (v.neg && v.mag != 0) {
        const uint64_t lim = r.min < 0 ? static_cast<uint64_t>(-(r.min + 1)) + 1 : 0;
        return v.mag <= lim;
    }
    return v.mag <= r.max;
}

void StoreInt(void *buf, const WideInt &v, size_t size)
{
    // Two's complement of the value, cut to the target's width; the range
    // has been checked, so nothing is lost.
    const uint64_t bits = v.neg ? (~v.mag + 1) : v.mag;
    switch (size) {
        case 1: { uint8_t x = static_cast<uint8_t>(bits); memcpy(buf, &x, 1); break; }
        case 2: { uint16_t x = static_cast<uint16_t>(bits); memcpy(buf, &x, 2); break; }
        case 4: { uint32_t x = static_cast<uint32_t>(bits); memcpy(buf, &x, 4); break; }
        default: memcpy(buf, &bits, 8); break;
    }
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Number text read whole: blanks, a sign, digits with at most one point (at
// least one digit), an exponent, blanks; or one of the floating types' words
// NaN, Infinity and inf (any case, with a sign). The digits are left where
// they are: a number of any length is read without copying it.
struct NumberText {
    enum Kind { Finite, NotANumber, Infinite } kind;
    bool neg;
    const char *ip;  // digits before the point
    size_t in;
    const char *fp;  // digits after it
    size_t fn;
    int64_t exp;     // the exponent, held within +-10^10

    size_t digits() const { return in + fn; }
    // Digit k of the integer digits followed by the fraction digits.
    char digit(size_t k) const { return k < in ? ip[k] : fp[k - in]; }
    // The first digit other than '0'; digits() when the value is zero.
    size_t first_significant() const
    {
        size_t k = 0;
        while (k < digits() && digit(k) == '0')
            ++k;
        return k;
    }
};

bool MatchWord(const char *s, const char *word, const char **end)
{
    size_t k = 0;
    for (; word[k] != '\0'; ++k)
        if (s[k] == '\0' || (s[k] | 0x20) != word[k])
            return false;
    *end = s + k;
    return true;
}

bool ScanNumberText(const char *s, NumberText *n)
{
    *n = NumberText{NumberText::Finite, false, nullptr, 0, nullptr, 0, 0};
    while (IsCSpace(*s))
        ++s;
    if (*s == '+' || *s == '-')
        n->neg = *s++ == '-';
    const char *end = nullptr;
    // Digits (most numbers) start no word.
    const bool word = !IsDigit(*s) && *s != '.';
    if (word && MatchWord(s, "nan", &end)) {
        n->kind = NumberText::NotANumber;
        s = end;
    } else if (word && (MatchWord(s, "infinity", &end) || MatchWord(s, "inf", &end))) {
        n->kind = NumberText::Infinite;
        s = end;
    } else {
        n->ip = s;
        while (IsDigit(*s))
            ++s;
        n->in = static_cast<size_t>(s - n->ip);
        n->fp = s;
        if (*s == '.') {
            n->fp = ++s;
            while (IsDigit(*s))
                ++s;
            n->fn = static_cast<size_t>(s - n->fp);
        }
        if (n->digits() == 0)
            return false;
        if (*s == 'e' || *s == 'E') {
            ++s;
            bool eneg = false;
            if (*s == '+' || *s == '-')
                eneg = *s++ == '-';
            if (!IsDigit(*s))
                return false;
            int64_t e = 0;
            for (; IsDigit(*s); ++s)
                if (e < 10000000000LL)
                    e = e * 10 + (*s - '0');
            n->exp = eneg ? -e : e;
        }
    }
    while (IsCSpace(*s))
        ++s;
    return *s == '\0';
}

// Text that is only an optional '-' and 1 to 19 digits (how the server
// writes its integers), read into *v; false for any other text, which the
// general reading takes.
bool PlainInteger(const char *s, WideInt *v)
{
    v->neg = *s == '-';
    if (v->neg)
        ++s;
    uint64_t mag = 0;
    size_t k = 0;
    for (; IsDigit(s[k]); ++k) {
        if (k == 19)
            return false;
        mag = mag * 10 + static_cast<uint64_t>(s[k] - '0');
    }
    if (k == 0 || s[k] != '\0')
        return false;
    v->mag = mag;
    return true;
}

// The text of a finite number that ScanNumberText accepted, as the nearest
// float or double: the same value strtod gives in the C locale. False when
// the value lies beyond the type's range or the text is not wholly read,
// which the caller leaves to strtod.
template <class F>
bool FiniteNumber(const char *s, F *out)
{
    while (IsCSpace(*s))
        ++s;
    if (*s == '+')
        ++s;
    const char *end = s + strlen(s);
    const std::from_chars_result r = std::from_chars(s, end, *out);
    if (r.ec != std::errc())
        return false;
    const char *p = r.ptr;
    while (IsCSpace(*p))
        ++p;
    return *p == '\0';
}

// Number text already read by ScanNumberText into a float (single) or a
// double at buf (none when buf is null). A float is read straight as a
// float: no double rounding. FCONV_OUT_OF_RANGE for a finite text beyond
// the type.
int StoreFloatText(const char *work, const NumberText &nt, bool single, char *buf)
{
    float f = 0.0f;
    double d = 0.0;
    const bool finite = nt.kind == NumberText::Finite;
    if (single) {
        if (!finite || !FiniteNumber(work, &f))
            f = strtof_l(work, nullptr, CLocale());
        d = f;
    } else if (!finite || !FiniteNumber(work, &d)) {
        d = strtod_l(work, nullptr, CLocale());
    }
    if (std::isinf(d) && finite)
        return FCONV_OUT_OF_RANGE;
    if (buf != nullptr) {
        if (single)
            memcpy(buf, &f, sizeof f);
        else
            memcpy(buf, &d, sizeof d);
    }
    return FCONV_OK;
}

// The integer part of a finite number, truncated toward zero (*cut set when
// non-zero fraction digits were dropped). False when it needs more than 64
// bits.
bool NumberIntegerPart(const NumberText &n, WideInt *v, bool *cut)
{
    v->neg = n.neg;
    v->mag = 0;
    *cut = false;
    const size_t len = n.digits();
    const size_t first = n.first_significant();
    if (first == len)
        return true;
    // Digits before the point position are the integer part; past the
    // digits they are zeros.
    const int64_t point = static_cast<int64_t>(n.in) + n.exp;
    if (point - static_cast<int64_t>(first) > 20)
        return false;
    uint64_t mag = 0;
    for (int64_t k = static_cast<int64_t>(first); k < point; ++k) {
        const unsigned d = k < static_cast<int64_t>(len) ? static_cast<unsigned>(n.digit(static_cast<size_t>(k)) - '0') : 0;
        if (mag > (UINT64_MAX - d) / 10)
            return false;
        mag = mag * 10 + d;
    }
    for (size_t k = std::max<int64_t>(point, static_cast<int64_t>(first)); k < len; ++k)
        if (n.digit(k) != '0') {
            *cut = true;
            break;
        }
    v->mag = mag;
    return true;
}

// A binary number as an integer of the target range: integers by value,
// floats truncated toward zero (*cut set when that dropped a fraction).
// False when it does not fit.
bool BinaryToWideInt(const BinaryNumber &n, const IntRange &r, WideInt *v, bool *cut)
{
    *cut = false;
    switch (n.kind) {
        case BinaryNumber::Signed:
            v->neg = n.i < 0;
            v->mag = n.i < 0 ? ~static_cast<uint64_t>(n.i) + 1 : static_cast<uint64_t>(n.i);
            break;
        case BinaryNumber::Unsigned:
            v->neg = false;
            v->mag = n.u;
            break;
        default: {
            if (!std::isfinite(n.d))
                return false;
            const double t = std::trunc(n.d);
            // 2^64: every double below it converts exactly into 64 bits.
            if (std::fabs(t) >= 18446744073709551616.0)
                return false;
            v->neg = t < 0;
            v->mag = static_cast<uint64_t>(std::fabs(t));
            *cut = t != n.d;
            break;
        }
    }
    return FitsRange(*v, r);
}

// ---------------------------------------------------------------------------
// SQL_C_NUMERIC.

// The structure of a finite number: precision counts the digits from the
// first significant one (at least the scale), the scale the digits after the
// point. More than 38 digits, or a value without digits, is out of range.
int NumberToNumeric(const NumberText &n, SQL_NUMERIC_STRUCT *ns)
{
    constexpr int64_t kMaxDigits = 38;
    if (n.kind != NumberText::Finite)
        return FCONV_OUT_OF_RANGE;
    const size_t first = n.first_significant();
    const int64_t significant = static_cast<int64_t>(n.digits() - first);
    int64_t scale = static_cast<int64_t>(n.fn) - n.exp;
    int64_t zeros = 0;  // an exponent beyond the fraction adds trailing zeros
    if (scale < 0) {
        zeros = significant > 0 ? -scale : 0;
        scale = 0;
    }
    if (significant + zeros > kMaxDigits || scale > kMaxDigits)
        return FCONV_OUT_OF_RANGE;
    char digits[kMaxDigits];
    int ndig = 0;
    for (size_t k = first; k < n.digits(); ++k)
        digits[ndig++] = static_cast<char>(n.digit(k) - '0');
    for (int64_t k = 0; k < zeros; ++k)
        digits[ndig++] = 0;
    ns->sign = n.neg ? 0 : 1;
    ns->precision = static_cast<uint8_t>(std::max<int64_t>(ndig, scale));
    ns->scale = static_cast<int8_t>(scale);
    memset(ns->val, 0, sizeof ns->val);
    // Repeated halving of the decimal digits gives the bits, least
    // significant first.
    int lead = 0, bit = 0, byte = 0;
    unsigned acc = 0;
    while (lead < ndig) {
        int rem = 0;
        for (int k = lead; k < ndig; ++k) {
            const int cur = rem * 10 + digits[k];
            digits[k] = static_cast<char>(cur / 2);
            rem = cur % 2;
        }
        while (lead < ndig && digits[lead] == 0)
            ++lead;
        acc |= static_cast<unsigned>(rem) << bit;
        if (++bit == 8) {
            if (byte < SQL_MAX_NUMERIC_LEN)
                ns->val[byte] = static_cast<uint8_t>(acc);
            ++byte;
            bit = 0;
            acc = 0;
        }
    }
    if (bit != 0 && acc != 0 && byte < SQL_MAX_NUMERIC_LEN)
        ns->val[byte] = static_cast<uint8_t>(acc);
    return FCONV_OK;
}

// ---------------------------------------------------------------------------
// Wide text.

#ifndef _WIN32
// iconv's name of a client encoding; NULL for those without a converter.
const char *IconvName(int ccsc) { return ucs2_iconv_name(ccsc); }

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv descriptors are not shared between threads: each thread opens the
// ones it needs once and closes them when it ends.
class ToUcs2Converters {
public:
    ToUcs2Converters() { std::fill(std::begin(cd_), std::end(cd_), kNoConverter); }
    ~ToUcs2Converters()
    {
        for (iconv_t cd : cd_)
            if (cd != kNoConverter)
                iconv_close(cd);
    }
    ToUcs2Converters(const ToUcs2Converters &) = delete;
    ToUcs2Converters &operator=(const ToUcs2Converters &) = delete;

    iconv_t get(int ccsc)
    {
        const char *name = IconvName(ccsc);
        if (name == nullptr || ccsc < 0 || ccsc >= _PG_LAST_ENCODING_)
            return kNoConverter;
        iconv_t &cd = cd_[ccsc];
        if (cd == kNoConverter)
            cd = iconv_open(std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE", name);
        else
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }

private:
    iconv_t cd_[_PG_LAST_ENCODING_];
};
#endif

// ---------------------------------------------------------------------------
// The conversion of one call.

struct Call {
    StatementClass *stmt;
    ConnectionClass *conn;
    const FCONV_PLAN *plan;
    char *buf;           // the application buffer, row offset applied
    SQLLEN max;          // its length (0 when there is no buffer)
    SQLLEN *pcb;         // the indicator, row offset applied
    GetDataClass *st;    // the column state: the statement's or a local one
    bool pieces;         // get-data with a column state
    bool lf;             // line-feed conversion
    SQLLEN len;          // the length to report
};

// Copies a narrow text that is converted whole: when it fits with its
// terminator, all of it; else as much as fits before a terminator.
int DeliverWholeNarrow(Call &c, const char *text, size_t n)
{
    c.len = static_cast<SQLLEN>(n);
    if (static_cast<SQLLEN>(n) < c.max) {
        memcpy(c.buf, text, n + 1);
        return FCONV_OK;
    }
    if (c.max >= 1) {
        memcpy(c.buf, text, static_cast<size_t>(c.max - 1));
        c.buf[c.max - 1] = '\0';
        return FCONV_TRUNCATED;
    }
    return FCONV_OK;
}

// The same into a UCS-2 buffer: whole units only, and a 0 unit always fits.
int DeliverWholeWide(Call &c, const char *text, size_t n)
{
    const size_t cap_units = c.max > 0 ? static_cast<size_t>(c.max) / 2 : 0;
    auto *dst = reinterpret_cast<SQLWCHAR *>(c.buf);
    size_t units = 0;
    if (!fconv_narrow_to_ucs2(c.conn != nullptr ? DBC_client_ccsc(c.conn) : OB_GBK, text, n, false,
                              cap_units > 0 ? dst : nullptr, cap_units, &units))
        return FCONV_NOT_CONVERTIBLE;
    c.len = static_cast<SQLLEN>(units * 2);
    if (units < cap_units)
        return FCONV_OK;
    if (cap_units > 0)
        dst[cap_units - 1] = 0;
    return FCONV_TRUNCATED;
}

int DeliverWhole(Call &c, const char *text, size_t n)
{
    return c.plan->ctype == SQL_C_WCHAR ? DeliverWholeWide(c, text, n) : DeliverWholeNarrow(c, text, n);
}

// The locale's decimal point when it is one byte other than '.'; 0 otherwise
// (a longer one would not fit where the '.' stood). The Windows builds hand
// out the server's text unchanged.
char LocaleDecimalPoint()
{
#ifdef _WIN32
    return 0;
#else
    const lconv *lc = localeconv();
    if (lc == nullptr || lc->decimal_point == nullptr)
        return 0;
    const char *dp = lc->decimal_point;
    if (dp[0] == '\0' || dp[1] != '\0' || dp[0] == '.')
        return 0;
    return dp[0];
#endif
}

// The decimal point a plan's narrow text is delivered with (0: the server's
// '.'). The text a number reader of the library takes (number_text) is read
// back by the library: it keeps the '.', whatever the process locale.
char DecimalPoint(const FCONV_PLAN *plan) { return plan->number_text ? 0 : plan->decimal_point; }

// Hands out the piece of a converted value of outlen bytes at out that the
// column state asks for. Text pieces are terminated when the rest fits with
// its terminator; wide pieces are whole units.
int DeliverPiece(Call &c, const char *out, SQLLEN outlen, bool text, bool wide)
{
    GetDataClass *st = c.st;
    SQLLEN offset = 0, remaining = outlen;
    if (c.pieces) {
        if (st->data_left < 1 || st->data_left > outlen) {
            st->data_left = outlen;
        } else {
            offset = outlen - st->data_left;
            remaining = st->data_left;
        }
    }
    c.len = remaining;
    if (c.max <= 0) {
        // A length query: nothing is consumed.
        return FCONV_TRUNCATED;
    }
    const SQLLEN room = wide ? (c.max & ~static_cast<SQLLEN>(1)) : c.max;
    const SQLLEN piece = std::min(remaining, room);
    if (piece > 0)
        memcpy(c.buf, out + offset, static_cast<size_t>(piece));
    const bool whole = text ? remaining < room : remaining <= room;
    if (text && whole) {
        c.buf[piece] = '\0';
        if (wide)
            c.buf[piece + 1] = '\0';
    }
    if (text && !wide && DecimalPoint(c.plan) != 0) {
        const char dp = DecimalPoint(c.plan);
        for (SQLLEN k = 0; k < piece; ++k)
            if (c.buf[k] == '.')
                c.buf[k] = dp;
    }
    if (c.pieces)
        st->data_left -= piece;
    if (whole) {
        ReleaseStaging(st);
        return FCONV_OK;
    }
    // A text piece that used up the value exactly had no room for its
    // terminator: the next call reports the end.
    if (remaining == room)
        ReleaseStaging(st);
    return FCONV_TRUNCATED;
}

// Text of a binary field for the text path; false for a type that has no
// text form here. The hexadecimal text of bytes goes into hexbuf (malloc'd,
// the caller frees it).
bool BinaryFieldText(Call &c, const void *value, int value_len, char *numbuf, char **hexbuf,
                     const char **text, size_t *n)
{
    const uint32_t t = c.plan->type;
    if (t == T_BYTEA || t == T_BLOB) {
        const size_t size = 2 * static_cast<size_t>(value_len) + 1;
        *hexbuf = static_cast<char *>(malloc(size));
        if (*hexbuf == nullptr || OB_bin2hex(value, *hexbuf, value_len, size) < 0)
            return false;
        *text = *hexbuf;
        *n = size - 1;
        return true;
    }
    BinaryNumber num;
    if (!ReadBinaryNumber(t, c.conn, value, value_len, &num) || !FormatBinaryNumber(t, num, numbuf))
        return false;
    *text = numbuf;
    *n = strlen(numbuf);
    return true;
}

// A number's text that does not fit its narrow buffer of max bytes, in its
// short form (FCONV_PLAN::number_text); any other text as it is.
void ShortenNumberText(const FCONV_PLAN *plan, SQLLEN max, const char **text, size_t *n,
                       char (&shortform)[FCONV_SHORT_NUMBER_SIZE])
{
    if (!plan->number_text || plan->ctype != SQL_C_CHAR || max <= 0 || static_cast<SQLLEN>(*n) < max)
        return;
    size_t len = 0;
    if (fconv_short_number_text(*text, *n, shortform, std::min(static_cast<size_t>(max), sizeof shortform), &len)) {
        *text = shortform;
        *n = len;
    }
}

// The character path with chunking: the first call converts the whole value
// (staging it when it must change or does not fit), every call hands out the
// next piece.
int TextPath(Call &c, const char *src, size_t srclen)
{
    GetDataClass *st = c.st;
    const bool wide = c.plan->ctype == SQL_C_WCHAR;
    const char *out;
    SQLLEN outlen;
    if (st->data_left < 0) {
        if (wide) {
            // Every byte gives at most one unit, every line feed one more.
            size_t bound = srclen;
            if (c.lf)
                for (size_t k = 0; k < srclen; ++k)
                    if (src[k] == '\n' && (k == 0 || src[k - 1] != '\r'))
                        ++bound;
            if (!GrowStaging(st, static_cast<SQLLEN>(2 * bound + 2)))
                return FCONV_OTHER_ERROR;
            size_t units = 0;
            if (!fconv_narrow_to_ucs2(c.conn != nullptr ? DBC_client_ccsc(c.conn) : OB_GBK, src, srclen, c.lf,
                                      reinterpret_cast<SQLWCHAR *>(st->ttlbuf), bound + 1, &units)) {
                MYLOG(ERROR, "copy_and_convert_field: text not convertible to UCS-2 in encoding %d\n",
                      c.conn != nullptr ? DBC_client_ccsc(c.conn) : -1);
                return FCONV_NOT_CONVERTIBLE;
            }
            outlen = static_cast<SQLLEN>(2 * units);
            st->ttlbufused = outlen;
            out = st->ttlbuf;
            if (c.max <= 0) {
                c.len = outlen;
                return FCONV_TRUNCATED;
            }
        } else {
            int changed = 0;
            outlen = c.lf ? static_cast<SQLLEN>(convert_linefeeds(src, nullptr, 0, 1, &changed))
                          : static_cast<SQLLEN>(srclen);
            if (c.max <= 0) {
                c.len = outlen;
                return FCONV_TRUNCATED;
            }
            // Unchanged text that fits, or that is cut outside get-data (no
            // later piece needs it), is copied straight from the result.
            if (!changed && (outlen < c.max || !c.pieces)) {
                ReleaseStaging(st);
                out = src;
            } else {
                if (st->ttlbuflen < outlen + 1 && !GrowStaging(st, 2 * outlen + 2))
                    return FCONV_OTHER_ERROR;
                if (changed)
                    convert_linefeeds(src, st->ttlbuf, static_cast<size_t>(outlen) + 1, 1, &changed);
                else
                    memcpy(st->ttlbuf, src, static_cast<size_t>(outlen));
                st->ttlbufused = outlen;
                out = st->ttlbuf;
            }
        }
    } else {
        out = st->ttlbuf != nullptr ? st->ttlbuf : "";
        outlen = st->ttlbuf != nullptr ? st->ttlbufused : 0;
    }
    return DeliverPiece(c, out, outlen, true, wide);
}

// The whole hexadecimal text of an escaped bytea value into *hex
// (malloc'd, the caller frees it), its length in *full; false when out of
// memory.
bool EscapedByteaHex(const char *value, char **hex, size_t *full)
{
    const size_t n = convert_from_binary(reinterpret_cast<const unsigned char *>(value), nullptr, 0);
    *hex = static_cast<char *>(malloc(2 * n + 1));
    if (*hex != nullptr && convert_binary_to_char(value, *hex, static_cast<SQLLEN>(2 * n + 1), full) != SIZE_MAX)
        return true;
    free(*hex);
    *hex = nullptr;
    return false;
}

// SQL_C_BINARY of the types delivered as bytes, in pieces.
int BinaryPath(Call &c, const void *value, int value_len)
{
    GetDataClass *st = c.st;
    const char *out;
    SQLLEN outlen;
    if (st->data_left < 0) {
        if (!c.plan->binary) {
            int n = 0;
            unsigned char *bytes = VCIUnescapeBytea(static_cast<const unsigned char *>(value), &n);
            if (bytes == nullptr)
                return FCONV_OTHER_ERROR;
            free(st->ttlbuf);
            st->ttlbuf = reinterpret_cast<char *>(bytes);
            st->ttlbuflen = n + 1;
            st->ttlbufused = n;
        } else {
            if (c.max <= 0) {
                c.len = value_len;
                return FCONV_TRUNCATED;
            }
            if (value_len <= c.max) {
                // Fits: straight from the result.
                ReleaseStaging(st);
                if (value_len > 0)
                    memcpy(c.buf, value, static_cast<size_t>(value_len));
                if (c.pieces)
                    st->data_left = 0;
                c.len = value_len;
                return FCONV_OK;
            }
            if (st->ttlbuflen <= value_len && !GrowStaging(st, static_cast<SQLLEN>(value_len) + 1))
                return FCONV_OTHER_ERROR;
            memcpy(st->ttlbuf, value, static_cast<size_t>(value_len));
            st->ttlbufused = value_len;
        }
    }
    out = st->ttlbuf != nullptr ? st->ttlbuf : "";
    outlen = st->ttlbuf != nullptr ? st->ttlbufused : 0;
    return DeliverPiece(c, out, outlen, false, false);
}

}  // namespace

// ---------------------------------------------------------------------------

bool fconv_narrow_to_ucs2(int ccsc, const char *src, size_t len, bool lfconv, SQLWCHAR *dst,
                          size_t cap, size_t *units)
{
    *units = 0;
    if (src == nullptr)
        return false;
    len = strnlen(src, len);
    if (dst == nullptr)
        cap = 0;
#ifdef _WIN32
    const unsigned cp = ucs2_code_page(ccsc);
    if (cp == 0 || !IsValidCodePage(cp)) {
        MYLOG(ERROR, "no UCS-2 conversion for client encoding %d\n", ccsc);
        return false;
    }
    size_t whole_units = 0;
    if (!ucs2_from_code_page(cp, src, len, nullptr, 0, &whole_units))
        return false;
    std::unique_ptr<SQLWCHAR[]> whole(new (std::nothrow) SQLWCHAR[whole_units + 1]);
    if (!whole || !ucs2_from_code_page(cp, src, len, whole.get(), whole_units + 1, &whole_units))
        return false;
    size_t count = 0;
    SQLWCHAR prev = 0;
    for (size_t k = 0; k < whole_units; ++k) {
        const SQLWCHAR u = whole[k];
        if (lfconv && u == '\n' && prev != '\r') {
            if (count < cap)
                dst[count] = '\r';
            ++count;
        }
        if (count < cap)
            dst[count] = u;
        ++count;
        prev = u;
    }
#else
    thread_local ToUcs2Converters converters;
    iconv_t cd = converters.get(ccsc);
    if (cd == kNoConverter) {
        MYLOG(ERROR, "no UCS-2 conversion for client encoding %d\n", ccsc);
        return false;
    }
    char *inp = const_cast<char *>(src);
    size_t inleft = len;
    size_t count = 0;
    SQLWCHAR prev = 0;
    SQLWCHAR chunk[256];
    auto put = [&](SQLWCHAR u) {
        if (count < cap)
            dst[count] = u;
        ++count;
    };
    bool flushed = false;
    while (!flushed) {
        char *outp = reinterpret_cast<char *>(chunk);
        size_t outleft = sizeof chunk;
        size_t rc;
        if (inleft > 0) {
            rc = iconv(cd, &inp, &inleft, &outp, &outleft);
            if (rc == static_cast<size_t>(-1) && errno != E2BIG)
                return false;
            // A substituted character would make the text differ from its input.
            if (rc != static_cast<size_t>(-1) && rc != 0)
                return false;
        } else {
            if (iconv(cd, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1))
                return false;
            flushed = true;
        }
        const size_t got = (sizeof chunk - outleft) / sizeof(SQLWCHAR);
        for (size_t k = 0; k < got; ++k) {
            const SQLWCHAR u = chunk[k];
            if (lfconv && u == '\n' && prev != '\r')
                put('\r');
            put(u);
            prev = u;
        }
    }
#endif
    if (count < cap)
        dst[count] = 0;
    *units = count;
    return true;
}

namespace {

// Moves a bound column's buffer and indicator to the statement's bind_row,
// row-wise (bind_size) or column-wise (elements of the C type's size, a
// pointer for a capture, else the buffer length).
void RowAddress(const StatementClass *stmt, const ARDFields *opts, int16_t ctype, bool capture,
                SQLLEN cbValueMax, char **buf, SQLLEN **pcb)
{
    const intptr_t row = stmt->bind_row;
    if (row <= 0)
        return;
    if (opts->bind_size > 0) {
        const intptr_t step = static_cast<intptr_t>(opts->bind_size) * row;
        if (*buf != nullptr)
            *buf += step;
        if (*pcb != nullptr)
            *pcb = reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(*pcb) + step);
        return;
    }
    if (*buf != nullptr) {
        const size_t fixed = FixedSize(ctype);
        const intptr_t elem = capture ? static_cast<intptr_t>(sizeof(void *))
                              : fixed != 0 ? static_cast<intptr_t>(fixed)
                                           : static_cast<intptr_t>(std::max<SQLLEN>(cbValueMax, 0));
        *buf += elem * row;
    }
    if (*pcb != nullptr)
        *pcb += row;
}

}  // namespace

int copy_bookmark(StatementClass *stmt, uint64_t bookmark)
{
    const ARDFields *opts = SC_get_ARDF(stmt);
    const BindInfoClass *bm = opts->bookmark;
    if (bm == nullptr || bm->buffer == nullptr)
        return FCONV_OK;
    if (bookmark > UINT32_MAX)
        return FCONV_OUT_OF_RANGE;
    char *buf = static_cast<char *>(bm->buffer);
    SQLLEN *pcb = bm->used;
    if (opts->row_offset_ptr != nullptr) {
        const int32_t off = *opts->row_offset_ptr;
        buf += off;
        if (pcb != nullptr)
            pcb = reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(pcb) + off);
    }
    // Column-wise, a variable-length bookmark's cells are the bound length
    // apart; every other bookmark's are a bookmark apart.
    RowAddress(stmt, opts, bm->returntype == SQL_C_VARBOOKMARK ? SQL_C_VARBOOKMARK : SQL_C_ULONG, false,
               bm->buflen, &buf, &pcb);
    const uint32_t value = static_cast<uint32_t>(bookmark);
    memcpy(buf, &value, sizeof value);
    if (pcb != nullptr)
        *pcb = sizeof value;
    return FCONV_OK;
}

namespace {

// The route a plan's values may take (see FCONV_PLAN::route): text values
// of types that the general conversion reads plainly (no special words,
// large objects, money, bytes, vectors or booleans) into a target it reads
// them for.
uint8_t PlanRoute(const FCONV_PLAN &p, bool lf)
{
    if (p.binary || !p.convertible)
        return FCONV_ROUTE_GENERAL;
    IntRange range;
    if (p.type == T_BOOL && IntegerTarget(p.ctype, &range))
        return FCONV_ROUTE_BOOL_INTEGER;
    if (IsDateTimeType(p.type) && (p.ctype == SQL_C_CHAR || p.ctype == SQL_C_WCHAR))
        return FCONV_ROUTE_DATETIME_TEXT;
    switch (p.type) {
        case T_INT2VECTOR: case T_BOOL: case T_OID: case T_LO_BLOB: case T_LO_CLOB: case T_MONEY:
        case T_BYTEA: case T_BLOB:
            return FCONV_ROUTE_GENERAL;
        default:
            break;
    }
    if (IntegerTarget(p.ctype, &range))
        return FCONV_ROUTE_INTEGER;
    switch (p.ctype) {
        case SQL_C_FLOAT: case SQL_C_DOUBLE:
            return FCONV_ROUTE_FLOAT;
        case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP:
            return FCONV_ROUTE_DATETIME;
        case SQL_C_CHAR:
            return IsDateTimeType(p.type) || lf ? FCONV_ROUTE_GENERAL : FCONV_ROUTE_TEXT;
        default:
            return FCONV_ROUTE_GENERAL;
    }
}

// A capture's hand-off: the slot gets a new buffer of the value (the old one
// is freed). Bytea text is decoded straight into the bytes it stands for, so
// a large value is never held twice as hex; a large-object id column hands
// over its id as decimal text, whatever the format it came in.
int CaptureWhole(StatementClass *stmt, const FCONV_PLAN *plan, void **slot, SQLLEN *pcb, const char *text,
                 int value_len)
{
    const ConnectionClass *conn = SC_get_conn(stmt);
    if (plan->binary && obtype_lob_kind(conn, plan->field_type) != OB_LOB_NONE &&
        (value_len == 4 || value_len == 8)) {
        uint64_t id = 0;
        for (int i = 0; i < value_len; ++i)
            id = (id << 8) | static_cast<unsigned char>(text[i]);
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, id);
        return copyDataToBindBuf(stmt, slot, pcb, digits, static_cast<int>(r.ptr - digits));
    }
    if (!plan->binary && plan->type == T_BYTEA) {
        int n = 0;
        unsigned char *bytes = VCIUnescapeBytea(reinterpret_cast<const unsigned char *>(text), &n);
        if (bytes == nullptr) {
            STMT_set_error(stmt, 1, "copyDataToBindBuf() invoke malloc() failed!");
            return FCONV_GENERAL_ERROR;
        }
        bytes[n] = '\0';
        free(*slot);
        *slot = bytes;
        if (pcb != nullptr)
            *pcb = n;
        return FCONV_OK;
    }
    return copyDataToBindBuf(stmt, slot, pcb, text, value_len);
}

constexpr int kNoRoute = -1;

// A bound column's text value by its plan's route: the code the general
// conversion gives, or kNoRoute to leave the value to it.
int ConvertByRoute(StatementClass *stmt, const FCONV_PLAN *plan, const char *text, void *rgbValue,
                   SQLLEN cbValueMax, SQLLEN *pcbValue)
{
    if (cbValueMax < 0 && IsCaptureFor(SC_get_conn(stmt), plan->field_type, cbValueMax))
        return kNoRoute;
    char *buf = static_cast<char *>(rgbValue);
    SQLLEN *pcb = pcbValue;
    RowAddress(stmt, SC_get_ARDF(stmt), plan->ctype, false, cbValueMax, &buf, &pcb);
    SQLLEN len = 0;
    int result = FCONV_OK;
    switch (plan->route) {
        case FCONV_ROUTE_INTEGER: {
            IntRange range;
            WideInt v;
            if (!IntegerTarget(plan->ctype, &range) || !PlainInteger(text, &v))
                return kNoRoute;
            if (!FitsRange(v, range))
                return FCONV_OUT_OF_RANGE;
            if (buf != nullptr)
                StoreInt(buf, v, range.size);
            len = static_cast<SQLLEN>(range.size);
            break;
        }
        case FCONV_ROUTE_FLOAT: {
            NumberText nt;
            if (!ScanNumberText(text, &nt))
                return FCONV_BAD_NUMBER;
            if (StoreFloatText(text, nt, plan->ctype == SQL_C_FLOAT, buf) != FCONV_OK)
                return FCONV_OUT_OF_RANGE;
            len = static_cast<SQLLEN>(FixedSize(plan->ctype));
            break;
        }
        case FCONV_ROUTE_DATETIME: {
            alignas(8) unsigned char ts[sizeof(TIMESTAMP_STRUCT)];
            if (!convert_to_datetime(stmt, text, plan->field_type, plan->ctype, ts))
                return FCONV_BAD_DATETIME;
            len = static_cast<SQLLEN>(FixedSize(plan->ctype));
            if (buf != nullptr)
                memcpy(buf, ts, static_cast<size_t>(len));
            break;
        }
        case FCONV_ROUTE_DATETIME_TEXT: {
            // The words the general conversion replaces never start with a
            // digit; every other text is delivered whole as it came.
            if (!IsDigit(text[0]))
                return kNoRoute;
            Call c{stmt, SC_get_conn(stmt), plan, buf, buf != nullptr && cbValueMax > 0 ? cbValueMax : 0,
                   pcb, nullptr, false, false, 0};
            result = DeliverWhole(c, text, strlen(text));
            if (result == FCONV_NOT_CONVERTIBLE)
                return result;
            len = c.len;
            break;
        }
        case FCONV_ROUTE_BOOL_INTEGER: {
            IntRange range;
            if (!IntegerTarget(plan->ctype, &range))
                return kNoRoute;
            const char first = text[0];
            const bool off = first == '0' || first == 'f' || first == 'F' || first == 'n' || first == 'N';
            if (buf != nullptr)
                StoreInt(buf, WideInt{false, off ? 0u : 1u}, range.size);
            len = static_cast<SQLLEN>(range.size);
            break;
        }
        case FCONV_ROUTE_TEXT: {
            const SQLLEN max = buf != nullptr && cbValueMax > 0 ? cbValueMax : 0;
            const char *t = text;
            size_t n = strlen(text);
            char shortform[FCONV_SHORT_NUMBER_SIZE];
            ShortenNumberText(plan, max, &t, &n, shortform);
            // A narrow text that fits with its terminator and keeps its
            // points is copied as it stands, terminator included.
            if (plan->ctype == SQL_C_CHAR && DecimalPoint(plan) == 0 && max > 0 && static_cast<SQLLEN>(n) < max) {
                memcpy(buf, t, n + 1);
                len = static_cast<SQLLEN>(n);
                break;
            }
            GetDataClass local{nullptr, 0, 0, DATA_LEFT_UNREAD};
            Call c{stmt, SC_get_conn(stmt), plan, buf, max, pcb, &local, false, false, 0};
            result = TextPath(c, t, n);
            if (local.ttlbuf != nullptr)
                free(local.ttlbuf);
            if (result == FCONV_NOT_CONVERTIBLE || result == FCONV_OTHER_ERROR)
                return result;
            len = c.len;
            break;
        }
        default:
            return kNoRoute;
    }
    if (pcb != nullptr)
        *pcb = len;
    return result;
}

}  // namespace

int get_format_code(const ConnInfo *ci, Oid field_type, int16_t format_code)
{
    if (ci != nullptr && ci->protocol == 0x30002 && format_code == 2)
        return obtype_format(field_type) == 1 ? 1 : 0;
    return format_code == 1 ? 1 : 0;
}

void fconv_plan(StatementClass *stmt, Oid field_type, int16_t format_code, int16_t fCType,
                FCONV_PLAN *plan)
{
    ConnectionClass *conn = SC_get_conn(stmt);
    plan->field_type = field_type;
    plan->type = static_cast<uint32_t>(OidValue(field_type));
    int16_t ctype = fCType;
    if (ctype == SQL_ARD_TYPE) {
        const ARDFields *opts = SC_get_ARDF(stmt);
        const int cc = stmt->current_col;
        if (cc >= 0 && cc < opts->allocated && opts->bindings != nullptr)
            ctype = opts->bindings[cc].returntype;
    }
    plan->sqltype = obtype_to_concise_type(conn, field_type);
    plan->convertible = validate_sqltype_to_ctype(plan->sqltype, ctype);
    if (ctype == SQL_C_DEFAULT)
        ctype = obtype_to_ctype(conn, field_type);
    plan->ctype = ctype;
    plan->binary = conn != nullptr && !stmt->manual_result &&
                   get_format_code(&conn->connInfo, field_type, format_code) == 1;
    plan->decimal_point = ctype == SQL_C_CHAR && (plan->type == T_FLOAT4 || plan->type == T_FLOAT8 ||
                                                  plan->type == T_NUMERIC)
                              ? LocaleDecimalPoint()
                              : 0;
    plan->number_text = false;
    plan->route = stmt->manual_result || obtype_lob_kind(conn, field_type) != OB_LOB_NONE
                      ? static_cast<uint8_t>(FCONV_ROUTE_GENERAL)
                      : PlanRoute(*plan, conn != nullptr && conn->connInfo.lf_conversion > 0);
}

int copy_and_convert_field(StatementClass *stmt, Oid field_type, int value_len, int16_t format_code,
                           void *value, int col, SQLSMALLINT fCType, void *rgbValue,
                           SQLLEN cbValueMax, SQLLEN *pcbValue, int flag, bool number_text)
{
    FCONV_PLAN plan;
    fconv_plan(stmt, field_type, format_code, fCType, &plan);
    plan.number_text = number_text;
    return copy_and_convert_field_planned(stmt, &plan, value_len, value, col, rgbValue, cbValueMax,
                                          pcbValue, flag);
}

int copy_and_convert_field_bindinfo(StatementClass *stmt, Oid field_type, int value_len,
                                    int16_t format_code, void *value, int col,
                                    const FCONV_PLAN *plan)
{
    ARDFields *opts = SC_get_ARDF(stmt);
    if (col < 0 || col >= opts->allocated || opts->bindings == nullptr)
        return FCONV_OTHER_ERROR;
    const BindInfoClass *b = &opts->bindings[col];
    char *buffer = static_cast<char *>(b->buffer);
    SQLLEN *used = b->used;
    if (opts->row_offset_ptr != nullptr) {
        const int32_t off = *opts->row_offset_ptr;
        if (buffer != nullptr)
            buffer += off;
        if (used != nullptr)
            used = reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(used) + off);
    }
    // A value of a planned route goes there straight (as the planned
    // conversion would send it).
    if (plan != nullptr && plan->route != FCONV_ROUTE_GENERAL && stmt->current_col < 0 && value != nullptr) {
        const int r = ConvertByRoute(stmt, plan, static_cast<const char *>(value), buffer, b->buflen, used);
        if (r != kNoRoute)
            return r;
    }
    FCONV_PLAN own;
    if (plan == nullptr) {
        fconv_plan(stmt, field_type, format_code, b->returntype, &own);
        own.number_text = b->number_text;
        plan = &own;
    }
    return copy_and_convert_field_planned(stmt, plan, value_len, value, col, buffer, b->buflen, used, 0);
}

int copy_and_convert_field_planned(StatementClass *stmt, const FCONV_PLAN *plan, int value_len,
                                   void *value, int col, void *rgbValue, SQLLEN cbValueMax,
                                   SQLLEN *pcbValue, int flag)
{
    // A bound column's value outside get-data (no column state to keep).
    if (plan->route != FCONV_ROUTE_GENERAL && flag == 0 && stmt->current_col < 0 && value != nullptr) {
        const int r = ConvertByRoute(stmt, plan, static_cast<const char *>(value), rgbValue, cbValueMax,
                                     pcbValue);
        if (r != kNoRoute)
            return r;
    }
    ConnectionClass *conn = SC_get_conn(stmt);
    ARDFields *opts = SC_get_ARDF(stmt);
    const uint32_t type = plan->type;
    const int16_t ctype = plan->ctype;

    // 1. Column state.
    GetDataClass *gd = nullptr;
    const int cc = stmt->current_col;
    if (cc >= 0) {
        GetDataInfo *gi = &stmt->gdata_info;
        if (flag == 0) {
            if (cc >= opts->allocated)
                return FCONV_OTHER_ERROR;
            if (gi->allocated != opts->allocated)
                extend_getdata_info(gi, opts->allocated, true);
        } else if (gi->allocated <= cc) {
            extend_getdata_info(gi, cc + 1, false);
        }
        if (gi->allocated <= cc || gi->gdata == nullptr)
            return FCONV_OTHER_ERROR;
        gd = &gi->gdata[cc];
        if (gd->data_left == DATA_LEFT_ENDED)
            gd->data_left = cbValueMax > 0 ? 0 : DATA_LEFT_UNREAD;
        if (gd->data_left == 0 && gd->ttlbufused == gd->ttlbuflen) {
            ReleaseStaging(gd);
            gd->data_left = DATA_LEFT_ENDED;
            return FCONV_NO_MORE_DATA;
        }
    }
    const bool pieces = flag != 0 && gd != nullptr;

    // 2. Buffer addresses of the row being filled (bound columns only: a
    // get-data buffer holds one value).
    const bool capture = IsCaptureFor(conn, plan->field_type, cbValueMax);
    char *buf = static_cast<char *>(rgbValue);
    SQLLEN *pcb = pcbValue;
    if (flag == 0)
        RowAddress(stmt, opts, ctype, capture, cbValueMax, &buf, &pcb);

    // 3. NULL.
    if (value == nullptr) {
        if (pcb == nullptr)
            return FCONV_NULL_NO_INDICATOR;
        *pcb = SQL_NULL_DATA;
        if (pieces) {
            if (gd->data_left == DATA_LEFT_NULL_SEEN)
                return FCONV_NO_MORE_DATA;
            gd->data_left = DATA_LEFT_NULL_SEEN;
        }
        return FCONV_OK;
    }

    // 4 to 6 are in the plan.
    if (!plan->convertible) {
        MYLOG(ERROR, "sqltype(%d) to fCType(%d) is invalid\n", plan->sqltype, ctype);
        return FCONV_NOT_CONVERTIBLE;
    }

    const char *text = static_cast<const char *>(value);
    if (value_len < 0)
        value_len = static_cast<int>(strlen(text));
    // A buffer length that is no length (a stray marker) reads as none.
    const SQLLEN max = buf != nullptr && cbValueMax > 0 ? cbValueMax : 0;

    GetDataClass local{nullptr, 0, 0, DATA_LEFT_UNREAD};
    struct LocalRelease {
        GetDataClass *g;
        ~LocalRelease()
        {
            if (g->ttlbuf != nullptr)
                free(g->ttlbuf);
        }
    } local_release{&local};

    Call c{stmt, conn, plan, buf, max, pcb, pieces ? gd : &local, pieces,
           conn != nullptr && conn->connInfo.lf_conversion > 0, 0};
    int result = FCONV_OK;
    const bool char_target = ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR;

    // Server-type pre-dispatch.
    const char *work = text;
    char boolbuf[2] = {0, 0};
    char moneybuf[kMoneyTextSize];
    char numbuf[kNumberTextSize];
    if (type == T_INT2VECTOR) {
        if (plan->binary)
            return FCONV_NOT_CONVERTIBLE;
        int16_t slots[kInt2VectorSlots] = {};
        const char *s = text;
        for (int k = 0; k < kInt2VectorSlots; ++k) {
            while (IsCSpace(*s))
                ++s;
            char *end = nullptr;
            const long v = strtol_l(s, &end, 10, CLocale());
            if (end == s)
                break;
            // A column number the vector cannot hold is no column number:
            // never wrapped into one.
            if (v < INT16_MIN || v > INT16_MAX)
                return FCONV_OUT_OF_RANGE;
            slots[k] = static_cast<int16_t>(v);
            s = end;
        }
        const SQLLEN fit = std::min<SQLLEN>(kInt2VectorSlots, max / 2);
        if (fit > 0)
            memcpy(buf, slots, static_cast<size_t>(fit) * 2);
        c.len = kInt2VectorBytes;
        result = fit == kInt2VectorSlots ? FCONV_OK : FCONV_TRUNCATED;
        goto finish;
    }
    if (type == T_BOOL) {
        const char first = plan->binary ? (value_len > 0 && text[0] == 0 ? '0' : '1') : text[0];
        boolbuf[0] = (first == '0' || first == 'f' || first == 'F' || first == 'n' || first == 'N') ? '0' : '1';
        work = boolbuf;
    }
    if (capture) {
        if (buf == nullptr)
            return FCONV_OTHER_ERROR;
        return CaptureWhole(stmt, plan, reinterpret_cast<void **>(buf), pcb, text, value_len);
    }
    // Large-object id columns (the BLOB and CLOB types, and an OID column
    // that names an object of a remote database) deliver the object's
    // content; later content paths of 11659 concern servers where it holds
    // the bytes themselves.
    {
        int kind = obtype_lob_kind(conn, plan->field_type);
        bool remote = false;
        if (kind == OB_LOB_NONE && type == T_OID) {
            const QResultClass *res = SC_get_Curres(stmt);
            const ColumnInfoClass *fields = res != nullptr ? res->fields : nullptr;
            if (fields != nullptr && fields->atttypmod != nullptr && col >= 0 && col < fields->num_fields) {
                const int32_t mod = fields->atttypmod[col];
                kind = mod == -2 ? OB_LOB_BLOB : mod == -3 ? OB_LOB_CLOB : OB_LOB_NONE;
                remote = kind != OB_LOB_NONE;
            }
        }
        if (kind != OB_LOB_NONE) {
            const char *id = text;
            if (plan->binary) {
                // An id sent in binary: a 4- or 8-byte integer, turned into
                // host order by the row reader for OID columns only.
                if (value_len != 4 && value_len != 8)
                    return FCONV_NOT_CONVERTIBLE;
                uint64_t v = 0;
                if (type != T_OID) {
                    for (int i = 0; i < value_len; ++i)
                        v = (v << 8) | static_cast<unsigned char>(text[i]);
                } else if (value_len == 4) {
                    uint32_t u;
                    memcpy(&u, value, 4);
                    v = u;
                } else {
                    memcpy(&v, value, 8);
                }
                *std::to_chars(numbuf, numbuf + sizeof numbuf - 1, v).ptr = '\0';
                id = numbuf;
            }
            auto read = kind == OB_LOB_BLOB ? convert_lo : convert_lo_clob;
            return read(stmt, id, ctype, buf, cbValueMax, pcb, pieces ? 1 : 0, remote);
        }
    }
    if (type == T_MONEY && !char_target) {
        if (!convert_money(work, moneybuf, sizeof moneybuf))
            return FCONV_UNSUPPORTED_TYPE;
        work = moneybuf;
    }

    if (char_target) {
        if (IsDateTimeType(type) && !plan->binary) {
            const char *t = work;
            if (strcasecmp(t, "invalid") == 0)
                t = "1970-01-01 08:00:00";
            else if (strcasecmp(t, "infinity") == 0)
                t = "9999-12-31 23:59:59";
            else if (strcasecmp(t, "-infinity") == 0)
                t = "0001-01-01 00:00:00";
            // Get-data continues a cut value in the next call like any text.
            result = c.pieces ? TextPath(c, t, strlen(t)) : DeliverWhole(c, t, strlen(t));
        } else if (type == T_BOOL) {
            result = c.pieces ? TextPath(c, work, 1) : DeliverWhole(c, work, 1);
        } else if ((type == T_BYTEA || type == T_BLOB) && !plan->binary && conn != nullptr &&
                   !DBC_version_ge(conn, 4, 1, 0)) {
            size_t full = 0;
            if (c.pieces) {
                // Get-data continues where the last call stopped: the hex
                // text is made at the value's first call and kept.
                char *hex = nullptr;
                if (c.st->data_left < 0 && !EscapedByteaHex(work, &hex, &full))
                    return FCONV_OTHER_ERROR;
                result = TextPath(c, hex != nullptr ? hex : "", full);
                free(hex);
            } else if (ctype == SQL_C_CHAR) {
                if (convert_binary_to_char(work, buf, max, &full) == SIZE_MAX)
                    return FCONV_OTHER_ERROR;
                c.len = static_cast<SQLLEN>(full);
                result = static_cast<SQLLEN>(full) < max ? FCONV_OK : FCONV_TRUNCATED;
            } else {
                char *hex = nullptr;
                if (!EscapedByteaHex(work, &hex, &full))
                    return FCONV_OTHER_ERROR;
                result = DeliverWholeWide(c, hex, full);
                free(hex);
            }
        } else {
            const char *src = work;
            size_t srclen = 0;
            char *hexbuf = nullptr;
            char shortform[FCONV_SHORT_NUMBER_SIZE];
            if (c.st->data_left < 0) {
                if (plan->binary) {
                    if (!BinaryFieldText(c, value, value_len, numbuf, &hexbuf, &src, &srclen)) {
                        free(hexbuf);
                        MYLOG(ERROR, "copy_and_convert_field: no text form of binary type %u\n", type);
                        return FCONV_NOT_CONVERTIBLE;
                    }
                } else {
                    srclen = strlen(src);
                }
                ShortenNumberText(plan, max, &src, &srclen, shortform);
            }
            result = TextPath(c, src, srclen);
            free(hexbuf);
        }
        if (result == FCONV_NOT_CONVERTIBLE || result == FCONV_OTHER_ERROR)
            return result;
        goto finish;
    }

    // Non-character targets. Fixed-size ones report their size.
    {
        IntRange range;
        BinaryNumber num;
        const size_t fixed = FixedSize(ctype);
        // A binary BOOL has become its text above.
        const bool binary_field = plan->binary && type != T_BOOL;
        const bool formattable = binary_field && ReadBinaryNumber(type, conn, value, value_len, &num);
        if (binary_field && ctype != SQL_C_BINARY) {
            const bool is_int_target = IntegerTarget(ctype, &range) && ctype != SQL_C_BIT;
            const bool is_float_target = ctype == SQL_C_FLOAT || ctype == SQL_C_DOUBLE;
            if (!formattable || (is_float_target && (type == T_OID || type == T_XID))) {
                MYLOG(ERROR, "copy_and_convert_field: binary type %u not convertible to %d\n", type, ctype);
                return FCONV_NOT_CONVERTIBLE;
            }
            if (is_int_target) {
                WideInt v;
                bool cut = false;
                if (!BinaryToWideInt(num, range, &v, &cut))
                    return FCONV_OUT_OF_RANGE;
                if (buf != nullptr)
                    StoreInt(buf, v, range.size);
                c.len = static_cast<SQLLEN>(range.size);
                result = cut ? FCONV_FRACTION_TRUNCATED : FCONV_OK;
                goto finish;
            }
            if (is_float_target) {
                const double d = num.kind == BinaryNumber::Float  ? num.d
                                 : num.kind == BinaryNumber::Signed ? static_cast<double>(num.i)
                                                                    : static_cast<double>(num.u);
                if (ctype == SQL_C_FLOAT) {
                    const float f = static_cast<float>(d);
                    if (std::isinf(f) && std::isfinite(d))
                        return FCONV_OUT_OF_RANGE;
                    if (buf != nullptr)
                        memcpy(buf, &f, sizeof f);
                } else if (buf != nullptr) {
                    memcpy(buf, &d, sizeof d);
                }
                c.len = static_cast<SQLLEN>(fixed);
                goto finish;
            }
            // The text-only targets read the number's text; a float goes to
            // the numeric structure in positional form, never as an exponent.
            if (ctype == SQL_C_NUMERIC && num.kind == BinaryNumber::Float) {
                const auto r = std::to_chars(numbuf, numbuf + sizeof numbuf - 1, num.d,
                                             std::chars_format::fixed);
                if (r.ec != std::errc())
                    return FCONV_OUT_OF_RANGE;
                *r.ptr = '\0';
            } else {
                FormatBinaryNumber(type, num, numbuf);
            }
            work = numbuf;
            text = numbuf;
        }

        // Number targets read the whole text: no number is invalid, one the
        // target cannot hold out of range, a cut fraction a warning.
        NumberText nt{};
        const bool int_target = IntegerTarget(ctype, &range);
        WideInt v{false, 0};
        const bool plain_int = int_target && PlainInteger(work, &v);
        const bool is_number_target = int_target || ctype == SQL_C_FLOAT || ctype == SQL_C_DOUBLE ||
                                      ctype == SQL_C_NUMERIC;
        if (is_number_target && !plain_int && !ScanNumberText(work, &nt))
            return FCONV_BAD_NUMBER;
        if (int_target) {
            bool cut = false;
            if (!plain_int && (nt.kind != NumberText::Finite || !NumberIntegerPart(nt, &v, &cut)))
                return FCONV_OUT_OF_RANGE;
            if (!FitsRange(v, range))
                return FCONV_OUT_OF_RANGE;
            if (buf != nullptr)
                StoreInt(buf, v, range.size);
            c.len = static_cast<SQLLEN>(range.size);
            result = cut ? FCONV_FRACTION_TRUNCATED : FCONV_OK;
            goto finish;
        }
        switch (ctype) {
            case SQL_C_FLOAT:
            case SQL_C_DOUBLE:
                if (StoreFloatText(work, nt, ctype == SQL_C_FLOAT, buf) != FCONV_OK)
                    return FCONV_OUT_OF_RANGE;
                c.len = static_cast<SQLLEN>(fixed);
                goto finish;
            case SQL_C_NUMERIC: {
                SQL_NUMERIC_STRUCT ns;
                if (NumberToNumeric(nt, &ns) != FCONV_OK)
                    return FCONV_OUT_OF_RANGE;
                if (buf != nullptr)
                    memcpy(buf, &ns, sizeof ns);
                c.len = static_cast<SQLLEN>(fixed);
                goto finish;
            }
            case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP:
            case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP: {
                alignas(8) unsigned char ts[sizeof(TIMESTAMP_STRUCT)];
                if (!convert_to_datetime(stmt, work, plan->field_type, ctype, ts))
                    return FCONV_BAD_DATETIME;
                if (buf != nullptr)
                    memcpy(buf, ts, fixed);
                c.len = static_cast<SQLLEN>(fixed);
                goto finish;
            }
            case SQL_C_INTERVAL_YEAR_TO_MONTH:
            case SQL_C_INTERVAL_DAY_TO_SECOND: {
                SQL_INTERVAL_STRUCT iv;
                memset(&iv, 0, sizeof iv);
                if (IntervalFromText(text, &iv) != 0)
                    return FCONV_NOT_CONVERTIBLE;
                if (buf != nullptr)
                    memcpy(buf, &iv, sizeof iv);
                c.len = static_cast<SQLLEN>(fixed);
                goto finish;
            }
            case SQL_C_BINARY:
                break;
            default:
                return FCONV_UNSUPPORTED_TYPE;
        }

        // SQL_C_BINARY.
        switch (type) {
            case T_UNKNOWN:
                c.len = SQL_NULL_DATA;
                goto finish;
            case T_INT4: {
                int32_t v;
                if (plan->binary) {
                    if (value_len != 4)
                        return FCONV_NOT_CONVERTIBLE;
                    memcpy(&v, value, 4);
                } else {
                    v = static_cast<int32_t>(strtol_l(text, nullptr, 10, CLocale()));
                }
                MYLOG(DEBUG3, "SQL_C_VARBOOKMARK value=%d\n", v);
                c.len = 4;
                if (max >= 4) {
                    memcpy(buf, &v, 4);
                } else {
                    result = FCONV_TRUNCATED;
                }
                goto finish;
            }
            case T_XML: {
                const size_t n = strlen(text);
                c.len = static_cast<SQLLEN>(n);
                if (max >= 8 && static_cast<SQLLEN>(n) < max) {
                    memcpy(buf, text, n + 1);
                } else {
                    if (max > 0)
                        memcpy(buf, text, std::min<size_t>(n, static_cast<size_t>(max)));
                    result = FCONV_TRUNCATED;
                }
                goto finish;
            }
            case T_31: case T_VARCHAR: case T_VARCHARBYTE: case T_VARCHARBYTE_ARRAY: case T_BYTEA: case T_BLOB:
                result = BinaryPath(c, value, value_len);
                if (result == FCONV_OTHER_ERROR)
                    return result;
                goto finish;
            default:
                MYLOG(ERROR, "couldn't convert the type %lu to SQL_C_BINARY\n", static_cast<unsigned long>(type));
                return FCONV_UNSUPPORTED_TYPE;
        }
    }

finish:
    if (pcb != nullptr)
        *pcb = c.len;
    if ((result == FCONV_OK || result == FCONV_FRACTION_TRUNCATED) && pieces) {
        gd->data_left = 0;
        ReleaseStaging(gd);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Supporting routines.

int convert_money(const char *s, char *sout, size_t soutmax)
{
    size_t out = 0;
    for (; *s != '\0'; ++s) {
        char ch = *s;
        if (ch == '$' || ch == ',' || ch == ')')
            continue;
        if (ch == '(')
            ch = '-';
        if (out + 1 >= soutmax)
            return 0;
        sout[out++] = ch;
    }
    if (out >= soutmax)
        return 0;
    sout[out] = '\0';
    return 1;
}

size_t convert_linefeeds(const char *si, char *dst, size_t max, int convlf, int *changed)
{
    size_t out = 0;
    const size_t limit = max == 0 ? SIZE_MAX : max - 1;
    for (size_t i = 0; si[i] != '\0' && out < limit; ++i) {
        if (convlf && si[i] == '\n' && (i == 0 || si[i - 1] != '\r')) {
            if (out + 1 >= limit)
                break;
            if (dst != nullptr) {
                dst[out] = '\r';
                dst[out + 1] = '\n';
            }
            out += 2;
            if (changed != nullptr)
                *changed = 1;
            continue;
        }
        if (dst != nullptr)
            dst[out] = si[i];
        ++out;
    }
    if (dst != nullptr)
        dst[out] = '\0';
    return out;
}

size_t convert_from_binary(const unsigned char *value, unsigned char *rgbValue, SQLLEN cbValueMax)
{
    auto octal = [](unsigned char ch) { return ch >= '0' && ch <= '7'; };
    const size_t cap = rgbValue != nullptr && cbValueMax > 0 ? static_cast<size_t>(cbValueMax) : 0;
    size_t o = 0;
    size_t i = 0;
    for (; value[i] != '\0'; ++o) {
        unsigned char byte;
        if (value[i] == '\\' && value[i + 1] == '\\') {
            byte = '\\';
            i += 2;
        } else if (value[i] == '\\' && octal(value[i + 1]) && octal(value[i + 2]) && octal(value[i + 3])) {
            byte = static_cast<unsigned char>((value[i + 1] - '0') * 64 + (value[i + 2] - '0') * 8 +
                                              (value[i + 3] - '0'));
            i += 4;
        } else {
            byte = value[i++];
        }
        if (o < cap)
            rgbValue[o] = byte;
    }
    if (o < cap)
        rgbValue[o] = '\0';
    MYLOG(DEBUG3, "convert_from_binary: in = %d, out = %d\n", static_cast<int>(i), static_cast<int>(o));
    return o;
}

size_t convert_binary_to_char(const char *value, char *rgbValue, SQLLEN cbValueMax, size_t *full_len)
{
    const auto *in = reinterpret_cast<const unsigned char *>(value);
    const size_t n = convert_from_binary(in, nullptr, 0);
    if (full_len != nullptr)
        *full_len = 2 * n;
    if (n == 0) {
        if (rgbValue != nullptr && cbValueMax > 0)
            rgbValue[0] = '\0';
        return 0;
    }
    unsigned char *bytes = static_cast<unsigned char *>(malloc(n + 1));
    if (bytes == nullptr)
        return SIZE_MAX;
    convert_from_binary(in, bytes, static_cast<SQLLEN>(n + 1));
    static const char kHex[] = "0123456789abcdef";
    size_t written = 0;
    if (rgbValue != nullptr && cbValueMax > 0) {
        const size_t pairs = std::min(n, (static_cast<size_t>(cbValueMax) - 1) / 2);
        for (size_t k = 0; k < pairs; ++k) {
            rgbValue[2 * k] = kHex[bytes[k] >> 4];
            rgbValue[2 * k + 1] = kHex[bytes[k] & 0x0F];
        }
        written = 2 * pairs;
        rgbValue[written] = '\0';
    }
    free(bytes);
    return written;
}

double fconv_strtod_c(const char *s, char **end) { return strtod_l(s, end, CLocale()); }

bool fconv_short_number_text(const char *text, size_t len, char *out, size_t room, size_t *outlen)
{
    // The exponent is held far beyond any number's range, so it never wraps.
    constexpr int64_t kExponentHeld = 10000000000LL;
    const char *s = text;
    const char *const end = text + len;
    while (s < end && IsCSpace(*s))
        ++s;
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-'))
        neg = *s++ == '-';
    const char *const mantissa = s;
    const char *point = nullptr;
    for (; s < end; ++s) {
        if (IsDigit(*s))
            continue;
        if (*s == '.' && point == nullptr) {
            point = s;
            continue;
        }
        break;
    }
    const char *const mantissa_end = s;
    if (mantissa_end - mantissa == (point != nullptr ? 1 : 0))
        return false;
    int64_t exp10 = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        bool eneg = false;
        if (s < end && (*s == '+' || *s == '-'))
            eneg = *s++ == '-';
        const char *const digits = s;
        for (; s < end && IsDigit(*s); ++s)
            if (exp10 < kExponentHeld)
                exp10 = exp10 * 10 + (*s - '0');
        if (s == digits)
            return false;
        if (eneg)
            exp10 = -exp10;
    }
    if (s != end)
        return false;
    const char *p = mantissa;
    int64_t zeros = 0;  // zero digits before the first significant one
    for (; p < mantissa_end && (*p == '0' || *p == '.'); ++p)
        zeros += *p == '0';
    if (p == mantissa_end) {
        if (room < 2)
            return false;
        memcpy(out, "0", 2);
        *outlen = 1;
        return true;
    }
    // The power of ten of the first significant digit.
    const int64_t int_digits = (point != nullptr ? point : mantissa_end) - mantissa;
    const int64_t power = int_digits - 1 - zeros + exp10;
    char exponent[24];
    const size_t exponent_len = static_cast<size_t>(std::to_chars(exponent, exponent + sizeof exponent, power).ptr -
                                                    exponent);
    // Sign, 'e', the exponent and the terminator; the rest takes the digits
    // and, from the second digit on, the point.
    const size_t fixed = (neg ? 1 : 0) + 1 + exponent_len + 1;
    if (room < fixed + 1)
        return false;
    const size_t digits_room = room - fixed;
    const size_t keep = digits_room >= 3 ? std::min<size_t>(FCONV_SHORT_NUMBER_DIGITS, digits_room - 1) : 1;
    char *o = out;
    if (neg)
        *o++ = '-';
    *o++ = *p++;
    char *const fraction = o;
    *o++ = '.';
    size_t kept = 1;
    char *last_nonzero = fraction;  // the point while no later digit is kept
    for (; p < mantissa_end && kept < keep; ++p) {
        if (*p == '.')
            continue;
        *o = *p;
        if (*p != '0')
            last_nonzero = o;
        ++o;
        ++kept;
    }
    // Zeros at the end of the kept digits say nothing.
    o = last_nonzero == fraction ? fraction : last_nonzero + 1;
    *o++ = 'e';
    memcpy(o, exponent, exponent_len);
    o += exponent_len;
    *o = '\0';
    *outlen = static_cast<size_t>(o - out);
    return true;
}

int copyDataToBindBuf(StatementClass *stmt, void **dst, SQLLEN *dst_len, const void *src, int src_len)
{
    if (src_len < 0)
        src_len = 0;
    free(*dst);
    *dst = nullptr;
    char *p = static_cast<char *>(malloc(static_cast<size_t>(src_len) + 1));
    if (p == nullptr) {
        STMT_set_error(stmt, 1, "copyDataToBindBuf() invoke malloc() failed!");
        return FCONV_GENERAL_ERROR;
    }
    if (src_len > 0)
        memcpy(p, src, static_cast<size_t>(src_len));
    p[src_len] = '\0';
    *dst = p;
    if (dst_len != nullptr)
        *dst_len = src_len;
    return FCONV_OK;
}
