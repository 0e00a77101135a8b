// The interface's number type: its base-100 encoding read from and written
// to decimal text, and the integer, real, arithmetic and masked-text calls.
//
// Layout of XALNumber: byte 0 the count of bytes used after it; byte 1 the
// exponent (0x80 zero, 193 + e for a positive number, 62 - e for a negative
// one, e the power of 100 of the first digit); then the base-100 digits,
// most significant first, stored as d + 1 (positive) or 101 - d (negative);
// a negative number ends with the byte 102. No leading or trailing zero
// digit is stored.
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "connection/misc.h"
#include "interface/oxal_int.h"
#include "interface/oxal_number.h"

namespace {

// A full value uses 21 bytes after the count: the exponent and 20 digits when positive, or the
// exponent, 19 digits and the trailer when negative.
constexpr int kMaxDigitsPositive = 20;  // base-100 digit bytes
constexpr int kMaxDigitsNegative = 19;  // one byte goes to the trailer
// Both bounds keep the exponent byte on its own side of 0x80: from -64 to 62 a positive number
// gives 129 to 255 and a negative one 126 down to 0. A wider range would run into the zero marker
// or wrap the byte.
constexpr int kMinExponent = -64;       // 1e-128
constexpr int kMaxExponent = 62;        // below 1e126
constexpr ub1 kZeroExponent = 0x80;
// Stored negative digits run from 2 to 101, so 102 can't be mistaken for a digit.
constexpr ub1 kNegativeTrailer = 102;
constexpr int kMaxUsedLength = 21;

constexpr int kArgumentError = 21560;
constexpr int kOverflowError = 22053;
constexpr int kDivideByZero = 22056;
constexpr int kBufferTooSmall = 22059;
constexpr int kInvalidFormat = 22061;
constexpr int kInvalidInput = 22062;
constexpr int kNegativeAsUnsigned = 22063;
constexpr int kMaskOverflow = 22065;
constexpr int kNumericOverflow = 1426;

// Longest input text quoted in a message.
constexpr int kQuotedTextMax = 512;

// "00" to "99", two characters a value.
constexpr char kPairText[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A number taken apart: count == 0 is zero; otherwise digit[0] is not 0, the
// last digit is not 0, and the value is digit[0] * 100^exponent + ...
struct NumberParts {
    bool negative;
    int exponent;
    int count;
    // Filled up to count; the entries after that are left unset, so readers must stop at count.
    ub1 digit[kMaxDigitsPositive];
};

// Empty is kept apart from Invalid because callers differ: ConvertText reports it as invalid
// input, while StringToXALNumberLen and StringToXALNumberCode accept it and leave the destination
// as it was.
enum class ParseStatus { Done, Empty, Invalid, Overflow };

// Reads the bytes as the layout above says, whatever they hold: a length or
// digit byte out of range is clamped, so a damaged value still gives a
// bounded text (at most XAL_NUMBER_TEXT_MAX - 1 characters).
void ReadParts(const XALNumber *src, NumberParts *p) {
    const ub1 *b = src->XALNumberPart;
    p->negative = false;
    p->exponent = 0;
    p->count = 0;
    // The count byte is clamped before it is used as an index, so the reads below stay within the
    // 22 bytes of the layout.
    int used = b[0] > kMaxUsedLength ? kMaxUsedLength : b[0];
    if (used < 1 || b[1] == kZeroExponent) return;
    const bool negative = b[1] < kZeroExponent;
    // The count includes the exponent byte, which is not a digit.
    int bytes = used - 1;
    int exponent;
    if (negative) {
        exponent = 62 - b[1];
        // The trailer is dropped where it is present. A value without one may still have 20 bytes
        // here, which the next line cuts to the 19 digits a negative number can hold.
        if (bytes > 0 && b[1 + bytes] == kNegativeTrailer) bytes--;
        if (bytes > kMaxDigitsNegative) bytes = kMaxDigitsNegative;
    } else {
        exponent = b[1] - 193;
    }
    const ub1 *d = b + 2;
    int first = 0;
    int count = 0;
    for (int i = 0; i < bytes; i++) {
        // Undoes the digit encoding: 23 is stored as 24 in a positive number and as 78 in a
        // negative one. The clamps that follow keep v within 0 to 99, which PutDigits needs to
        // index its table.
        int v = negative ? 101 - d[i] : d[i] - 1;
        if (v < 0) v = 0;
        if (v > 99) v = 99;
        // A leading zero digit is not stored but lowers the exponent, so the value stays the same:
        // digits 0, 5 with exponent 1 become digit 5 with exponent 0.
        if (count == 0 && v == 0) {
            first++;
            continue;
        }
        p->digit[count++] = static_cast<ub1>(v);
    }
    while (count > 0 && p->digit[count - 1] == 0) count--;
    // When no nonzero digit is left the value is plain zero, and the sign and exponent keep their
    // cleared values.
    if (count == 0) return;
    p->negative = negative;
    p->exponent = exponent - first;
    p->count = count;
}

// Encodes parts the caller has already normalized: no zero digit at either end, the exponent in
// range, and count within the capacity for the sign. Nothing is checked here, and bytes past the
// used length keep their old content. With count 0 the sign, exponent and digit pointer are
// ignored.
void WriteParts(bool negative, int exponent, const ub1 *digit, int count, XALNumber *dst) {
    ub1 *b = dst->XALNumberPart;
    if (count == 0) {
        b[0] = 1;
        b[1] = kZeroExponent;
        return;
    }
    // For -123.45 the digits 1, 23, 45 with exponent 1 become the bytes 5, 61, 100, 78, 56, 102;
    // the count of 5 covers the exponent, three digits and the trailer. The positive 123.45
    // becomes 4, 194, 2, 24, 46.
    if (negative) {
        b[0] = static_cast<ub1>(count + 2);
        b[1] = static_cast<ub1>(62 - exponent);
        for (int i = 0; i < count; i++) b[2 + i] = static_cast<ub1>(101 - digit[i]);
        b[2 + count] = kNegativeTrailer;
    } else {
        b[0] = static_cast<ub1>(count + 1);
        b[1] = static_cast<ub1>(193 + exponent);
        for (int i = 0; i < count; i++) b[2 + i] = static_cast<ub1>(digit[i] + 1);
    }
}

// The characters are compared directly, so the process locale has no influence, as it would have
// with isspace.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text [s, end) into dst, exactly where the digits fit; more
// significant digits than the type holds are rounded half away from zero at
// the last digit that fits. dst is written only on Done.
ParseStatus ParseNumber(const char *s, const char *end, XALNumber *dst) {
    while (s < end && IsBlank(*s)) s++;
    // Text that is blank throughout ends here, before the sign is read; a lone sign is Invalid
    // instead.
    if (s == end) return ParseStatus::Empty;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        s++;
    } else if (*s == '+') {
        s++;
    }
    // The mantissa is a run of digits with at most one point. A second point ends the run and is
    // then refused as trailing text.
    const char *mantissa = s;
    const char *point = nullptr;
    for (; s < end; s++) {
        if (IsDigit(*s)) continue;
        if (*s == '.' && !point) {
            point = s;
            continue;
        }
        break;
    }
    const char *mantissa_end = s;
    // At least one digit is required: "5." and ".5" pass, while "." and an empty mantissa do not.
    if (mantissa_end - mantissa == (point ? 1 : 0)) return ParseStatus::Invalid;
    // The exponent saturates far beyond the type's range, so it never wraps.
    int64_t exp10 = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        s++;
        bool exp_negative = false;
        // The increment steps over the sign whether it is '+' or '-'; the comparison then tells
        // which it was.
        if (s < end && (*s == '+' || *s == '-')) exp_negative = *s++ == '-';
        const char *digits = s;
        for (; s < end && IsDigit(*s); s++)
            if (exp10 < 1000000000) exp10 = exp10 * 10 + (*s - '0');
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (s == digits) return ParseStatus::Invalid;
        if (exp_negative) exp10 = -exp10;
    }
    // The whole text must be used up. Blanks are skipped in front but not behind, so "12 " is
    // Invalid.
    if (s != end) return ParseStatus::Invalid;

    // For "0.0012" int_digits is 1 and skipped becomes 3, which makes q0 = 1 - 1 - 3 = -3, the
    // power of ten of the digit 1.
    const int64_t int_digits = (point ? point : mantissa_end) - mantissa;
    const char *p = mantissa;
    int64_t skipped = 0;  // leading zero digits
    for (; p < mantissa_end && (*p == '0' || *p == '.'); p++) skipped += *p == '0';
    // No significant digit means zero, whatever the sign or exponent: "-0e999" is stored as plain
    // zero and does not count as an overflow.
    if (p == mantissa_end) {
        WriteParts(false, 0, nullptr, 0, dst);
        return ParseStatus::Done;
    }
    // Power of ten of the first significant digit; pairs align on powers of 100.
    const int64_t q0 = int_digits - 1 - skipped + exp10;
    // The sign decides how many digits fit, because a negative number gives one byte to the
    // trailer. The same text can therefore round differently with and without a minus.
    const int capacity = negative ? kMaxDigitsNegative : kMaxDigitsPositive;
    ub1 decimal[2 * kMaxDigitsPositive];
    int slots = 0;
    // An even power puts the first digit alone in its pair, so a zero goes in front: "123" has q0
    // = 2 and pairs up as 01, 23. An odd power starts with a full pair: "0.0012" with q0 = -3
    // starts with 12. The test also works for negative q0.
    if ((q0 & 1) == 0) decimal[slots++] = 0;
    int next = 0;  // first digit that did not fit
    for (; p < mantissa_end; p++) {
        if (*p == '.') continue;
        // The leading zero slot counts too, so a positive number keeps 40 significant digits when
        // q0 is odd and 39 when it is even. Only the first digit that does not fit is kept, which
        // is enough to round half away from zero.
        if (slots == 2 * capacity) {
            next = *p - '0';
            break;
        }
        decimal[slots++] = static_cast<ub1>(*p - '0');
    }
    // Completes the last pair: "1.5" fills the slots 0, 1, 5 and needs a further 0 to give the
    // digits 1 and 50.
    if (slots & 1) decimal[slots++] = 0;
    int count = slots / 2;
    ub1 digit[kMaxDigitsPositive];
    for (int i = 0; i < count; i++) digit[i] = static_cast<ub1>(decimal[2 * i] * 10 + decimal[2 * i + 1]);
    // Halves q0 rounding downwards, where plain division would round toward zero: q0 = -1 and -2
    // both give -1, and -3 gives -2.
    int64_t exponent = q0 >= 0 ? q0 / 2 : -((1 - q0) / 2);
    // next is nonzero only when the digits filled the whole capacity, so shorter numbers are never
    // rounded. The carry turns each trailing 99 into 0 and adds one to the digit before them.
    if (next >= 5) {
        int i = count - 1;
        while (i >= 0 && digit[i] == 99) digit[i--] = 0;
        // Every digit was 99, so the value became the next power of 100: a single digit 1 with the
        // exponent one higher. The zeros behind it are stripped below.
        if (i < 0) {
            digit[0] = 1;
            exponent++;
        } else {
            digit[i]++;
        }
    }
    while (count > 0 && digit[count - 1] == 0) count--;
    // The range is tested after rounding, because a carry may have raised the exponent. Too small
    // counts as Overflow as well, not as zero: "1e-130" has exponent -65 and "1e126" has 63, and
    // both are refused. The cast to int below depends on this test.
    if (exponent < kMinExponent || exponent > kMaxExponent) return ParseStatus::Overflow;
    WriteParts(negative, static_cast<int>(exponent), digit, count, dst);
    return ParseStatus::Done;
}

// Writes two characters for each digit from index from up to, but not including, to, and returns
// the next free position. It writes no NUL, and nothing at all when from is not below to.
inline char *PutDigits(char *o, const ub1 *digit, int from, int to) {
    for (int i = from; i < to; i++) {
        memcpy(o, kPairText + 2 * digit[i], 2);
        o += 2;
    }
    return o;
}

// A count of zero or less writes nothing; NumberText depends on that when a number has more digits
// than its integer part needs.
inline char *PutZeroPairs(char *o, int pairs) {
    if (pairs > 0) {
        memset(o, '0', 2 * static_cast<size_t>(pairs));
        o += 2 * pairs;
    }
    return o;
}

// Text of a number (see XALNumberToString); returns its length.
size_t NumberText(const XALNumber *src, char *dst) {
    NumberParts p;
    ReadParts(src, &p);
    char *o = dst;
    if (p.count == 0) {
        *o++ = '0';
    } else {
        if (p.negative) *o++ = '-';
        const int e = p.exponent;
        // Below 1 the exponent tells how many zero pairs follow the point: 0.0012 is digit 12 with
        // exponent -2, so one pair "00" comes before "12".
        if (e < 0) {
            *o++ = '0';
            *o++ = '.';
            o = PutZeroPairs(o, -e - 1);
            o = PutDigits(o, p.digit, 0, p.count);
        } else {
            // The first digit is written without a leading zero: 5 gives "5" and 12 gives "12".
            // Later digits need both characters, since a zero there has place value.
            if (p.digit[0] >= 10) *o++ = kPairText[2 * p.digit[0]];
            *o++ = kPairText[2 * p.digit[0] + 1];
            // The number of base-100 digits before the point. 123.45 has exponent 1, so two
            // digits, 1 and 23, are whole and 45 follows the point. 1000000 is the single digit 1
            // with exponent 3, so whole is 4 and three zero pairs are added.
            const int whole = e + 1;
            o = PutDigits(o, p.digit, 1, p.count < whole ? p.count : whole);
            o = PutZeroPairs(o, whole - p.count);
            if (p.count > whole) {
                *o++ = '.';
                o = PutDigits(o, p.digit, whole, p.count);
            }
        }
    }
    *o = '\0';
    // The length leaves out the NUL.
    return static_cast<size_t>(o - dst);
}

void RecordError(XALError *errhp, int code, const char *sqlstate, const char *fmt, ...)
    OMBRIX_PRINTF_FORMAT(4, 5);

// Formats into a local buffer and hands the text to InternalSetError. vsnprintf cuts a longer
// message at 4095 characters and still terminates it.
void RecordError(XALError *errhp, int code, const char *sqlstate, const char *fmt, ...) {
    char msg[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, code, msg, sqlstate);
}

void ArgumentError(XALError *errhp, int position) {
    RecordError(errhp, kArgumentError, "00000", "argument %d is null, invalid, or out of range",
                position);
}

// One argument check of a call: the argument's position (the error handle
// is 1) and whether it is bad.
struct ArgumentCheck {
    int position;
    bool bad;
};

// Records 21560 for the first bad argument, in the order given; false then.
bool ArgumentsValid(XALError *errhp, std::initializer_list<ArgumentCheck> checks) {
    // The conditions were all evaluated when the list was built, before the first one is tested
    // here. A check must therefore not dereference an argument that an earlier entry tests for
    // null.
    for (const ArgumentCheck &c : checks) {
        if (c.bad) {
            ArgumentError(errhp, c.position);
            return false;
        }
    }
    return true;
}

// The switches over a width handle 8 bytes in their default case, so a width has to pass this test
// before it reaches them.
bool IsIntegerWidth(uword length) { return length == 1 || length == 2 || length == 4 || length == 8; }
bool IsSignFlag(uword flag) { return flag == XAL_NUMBER_UNSIGNED || flag == XAL_NUMBER_SIGNED; }
bool IsRealWidth(uword length) { return length == 4 || length == 8; }

// The precision in the format bounds the read, so text needs no NUL at its end. The cap also keeps
// the length within int, which the format requires.
void InvalidInput(XALError *errhp, const char *text, size_t len) {
    const int shown = len > kQuotedTextMax ? kQuotedTextMax : static_cast<int>(len);
    RecordError(errhp, kInvalidInput, "00000", "invalid input string [%.*s]", shown, text);
}

// Converts [text, text + len) for the public calls: a text that is empty or
// blank is not a number there. 0 or -1 with the record on errhp.
sword ConvertText(XALError *errhp, const char *text, size_t len, XALNumber *number) {
    // On any failure number keeps its old value, as ParseNumber writes it on Done alone.
    switch (ParseNumber(text, text + len, number)) {
        case ParseStatus::Done: return XAL_SUCCESS;
        case ParseStatus::Overflow:
            RecordError(errhp, kNumericOverflow, "00000", "numeric overflow");
            return XAL_ERROR;
        default: InvalidInput(errhp, text, len); return XAL_ERROR;
    }
}

// The entry check of every call with an error handle: -2 unless it is live.
bool ErrorHandleUsable(XALError *errhp) {
    // The handle is tested before it is touched, and the record of the previous call is cleared
    // only once it is known to be live. Callers return XAL_INVALID_HANDLE on false, with nothing
    // recorded.
    if (!XALHandleIsLive(errhp, XAL_HTYPE_ERROR)) return false;
    InternalClearError(errhp);
    return true;
}

// The traces run before the argument checks, so callers pass pointers to be printed as addresses
// and do not dereference them there.
#define NUMBER_TRACE(name, ...)                                      \
    do {                                                             \
        QLOG(DEBUG1, "%s: entering...\n", name);                     \
        QLOG(DEBUG3, __VA_ARGS__);                                   \
    } while (0)

// Magnitude of the integer part (truncated toward zero); false when it does
// not fit in 64 bits.
bool IntegerPart(const NumberParts &p, uint64_t *magnitude) {
    uint64_t v = 0;
    // A number below 1 has a negative exponent, so the loop does not run and the result is 0.
    // Digits past count are zeros that were not stored: 1200 is digit 12 with exponent 1, giving
    // 12 and then 1200.
    for (int i = 0; i <= p.exponent; i++) {
        const uint64_t d = i < p.count ? p.digit[i] : 0;
        // Tests for overflow before multiplying: v * 100 + d fits exactly when v is at most
        // (UINT64_MAX - d) / 100. On failure *magnitude is not written.
        if (v > (UINT64_MAX - d) / 100) return false;
        v = v * 100 + d;
    }
    *magnitude = v;
    return true;
}

// Reads the number as a double or float, correctly rounded. 0, or -1 with
// 22053 when it is out of the width's range.
template <typename Real>
sword NumberToRealOf(XALError *errhp, const XALNumber *number, Real *out) {
    NumberParts p;
    ReadParts(number, &p);
    if (p.count == 0) {
        *out = 0;
        return XAL_SUCCESS;
    }
    // The longest text is a sign, 40 digits, the 'e' and an exponent of four characters such as
    // -166, 46 in all.
    char text[64];
    char *o = text;
    if (p.negative) *o++ = '-';
    // The digits are written as one whole number and the exponent moves the point: 123.45 becomes
    // "012345e-2", from 2 * (1 - 3 + 1). from_chars then rounds once, from the exact decimal
    // value, and ignores the locale.
    o = PutDigits(o, p.digit, 0, p.count);
    *o++ = 'e';
    o = std::to_chars(o, text + sizeof text, 2 * (p.exponent - p.count + 1)).ptr;
    Real v;
    const std::from_chars_result r = std::from_chars(text, o, v);
    // The whole range of the number type fits a double, so this concerns float: 1e100 is too large
    // for it and 1e-100 too small. *out stays unwritten.
    if (r.ec != std::errc()) {
        RecordError(errhp, kOverflowError, "00000", "overflow error");
        return XAL_ERROR;
    }
    *out = v;
    return XAL_SUCCESS;
}

// Shortest "%.15g" (double) or "%.7g" (float) text of v, read back as a number.
template <typename Real>
sword NumberFromRealOf(XALError *errhp, Real v, int precision, XALNumber *number) {
    char text[32];  // "%.15g" needs at most 23 bytes
    // Cutting to the given precision hides the binary remainder: 0.1 + 0.2 as a double gives "0.3"
    // with 15 digits. Large or small values come out in exponent form, which ParseNumber reads. An
    // infinity or NaN gives text that is not a number and is reported as invalid input, and a
    // double such as 1e200 as numeric overflow.
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, v, std::chars_format::general, precision);
    return ConvertText(errhp, text, static_cast<size_t>(r.ptr - text), number);
}

enum class Arithmetic { Add, Mul, Div, Mod };

// Room for any double in fixed notation with 6 fraction digits, and a NUL.
constexpr size_t kFixedTextSize = 330;

// The arithmetic runs in double, so a result carries at most 15 significant digits:
// 100000000000000000001 plus 1 gives 1e20. Both operands are read before result is written, so
// result may be the same object as either of them.
sword Compute(const char *name, XALError *err, const XALNumber *number1, const XALNumber *number2,
              XALNumber *result, Arithmetic op) {
    NUMBER_TRACE(name, "\t\terr=%p, number1=%p, number2=%p, result=%p\n", (void *)err,
                 (const void *)number1, (const void *)number2, (void *)result);
    if (!ErrorHandleUsable(err)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(err, {{2, !number1}, {3, !number2}, {4, !result}})) return XAL_ERROR;
    double a = 0, b = 0;
    if (NumberToRealOf(err, number1, &a) != XAL_SUCCESS) return XAL_ERROR;
    if (NumberToRealOf(err, number2, &b) != XAL_SUCCESS) return XAL_ERROR;
    double r = 0;
    switch (op) {
        case Arithmetic::Add: r = a + b; break;
        case Arithmetic::Mul: r = a * b; break;
        // Both operations share the zero test. The remainder takes the sign of the dividend: for
        // -7 and 3 the quotient truncates to -2, and -7 - 3 * -2 is -1.
        case Arithmetic::Div:
        case Arithmetic::Mod:
            // The test of b also catches a value whose exponent byte is not the zero marker but
            // whose digits all read as zero.
            if (number2->XALNumberPart[1] == kZeroExponent || b == 0) {
                // "%f" of the value, with a '.' whatever the process locale.
                char value[kFixedTextSize];
                // One byte is held back for the NUL, since to_chars does not write one.
                const std::to_chars_result t =
                    std::to_chars(value, value + sizeof value - 1, a, std::chars_format::fixed, 6);
                *(t.ec == std::errc() ? t.ptr : value) = '\0';
                RecordError(err, kDivideByZero, "", "value [%s] is divided by zero", value);
                return XAL_ERROR;
            }
            // The quotient truncated toward zero, without a cast that a
            // quotient beyond 64 bits would make undefined.
            r = op == Arithmetic::Div ? a / b : a - b * std::trunc(a / b);
            break;
    }
    // A double of negative zero, as from -1 times 0, gives the text "-0", which is stored as plain
    // zero.
    return NumberFromRealOf(err, r, 15, result);
}

// The mask of the text calls: fmt, else nls_params; NULL when neither.
const char *ChooseMask(const XalText *fmt, ub4 fmt_length, const XalText *nls_params,
                       ub4 nls_p_length, ub4 *mask_length) {
    // The pointer decides, not the length: a non-null fmt of length 0 is an empty mask and still
    // takes precedence over nls_params.
    if (fmt) {
        *mask_length = fmt_length;
        return reinterpret_cast<const char *>(fmt);
    }
    *mask_length = nls_p_length;
    return reinterpret_cast<const char *>(nls_params);
}

// Characters before the mask's point (all without one) and after it; false
// for a character other than '9', '0' and one '.'.
bool ReadMask(const char *mask, size_t length, size_t *left, size_t *right, bool *has_point) {
    // "990.00" gives left 3, right 2 and has_point true. An empty mask is accepted with both
    // counts 0. On false the outputs are not written.
    const char *point = nullptr;
    for (size_t i = 0; i < length; i++) {
        const char c = mask[i];
        if (c == '9' || c == '0') continue;
        if (c != '.' || point) return false;
        point = mask + i;
    }
    *has_point = point != nullptr;
    *left = point ? static_cast<size_t>(point - mask) : length;
    *right = point ? length - *left - 1 : 0;
    return true;
}

void InvalidFormat(XALError *errhp, const char *mask, size_t length) {
    const int shown = length > kQuotedTextMax ? kQuotedTextMax : static_cast<int>(length);
    RecordError(errhp, kInvalidFormat, "00000", "invalid format text [%.*s]", shown, mask);
}

// Lays the decimal text t (t_len characters) out by the mask into out
// (mask_len + 1 characters, position 0 for the sign). 0, or -1 with 22065:
// out untouched when the integer part does not fit, filled with '#' when
// rounding carries past the first position.
sword LayOutByMask(XALError *errhp, const char *t, size_t t_len, const char *mask, size_t mask_len,
                   size_t int_positions, bool has_point, char *out) {
    // The output has position 0 for the sign, then the integer positions, then the point and the
    // fraction. 12.34 under "999.99" gives "  12.34", seven characters for a mask of six.
    const bool negative = t_len > 0 && t[0] == '-';
    const char *int_begin = t + (negative ? 1 : 0);
    const char *t_end = t + t_len;
    const char *t_point = static_cast<const char *>(memchr(int_begin, '.', t_end - int_begin));
    const char *int_end = t_point ? t_point : t_end;
    const size_t int_len = static_cast<size_t>(int_end - int_begin);
    // A lone zero before the point needs no position, so 0.25 can be laid out under ".99", which
    // has no integer positions.
    const bool int_is_zero = int_len == 1 && *int_begin == '0';
    if (int_len > int_positions && !int_is_zero) {
        RecordError(errhp, kMaskOverflow, "00000",
                    "number to text translation for the given format causes overflow");
        return XAL_ERROR;
    }
    // The first character of the mask alone selects zero padding; after that '0' and '9' mean the
    // same.
    const bool zero_lead = mask_len > 0 && mask[0] == '0';
    const size_t last = int_positions;  // the last integer position
    memset(out, zero_lead ? '0' : ' ', last + 1);
    // Right-aligned at the last integer position, leftwards down to position 0.
    size_t pos = last + 1;
    for (const char *c = int_end; c > int_begin && pos > 0;) out[--pos] = *--c;
    // The minus goes directly before the first digit. With zero padding that place holds a '0' and
    // the minus goes to position 0 instead: -12 under "0000" gives "-0012".
    if (negative && pos > 0) {
        --pos;
        out[pos] = zero_lead && pos != 0 ? '0' : '-';
    }
    // With blank padding the zero before a point is not shown: 0.25 under "999.99" gives "
    // .25". When there is no integer position, the cell being cleared is the sign's own, so a
    // minus has to be put back.
    if (int_is_zero && has_point && !zero_lead) out[last] = negative && last == 0 ? '-' : ' ';
    if (zero_lead && negative)
        out[0] = '-';
    else if (out[0] != '-')
        out[0] = ' ';
    if (!has_point) return XAL_SUCCESS;

    out[last + 1] = '.';
    // Clearing the units zero leaves a gap between the minus and the point, which this exchange
    // closes: -0.25 under "999.99" goes from "  - .25" to "   -.25".
    if (last >= 1 && out[last - 1] == '-' && (out[last] == '0' || out[last] == ' ')) {
        out[last - 1] = out[last];
        out[last] = '-';
    }
    // Fraction positions beyond the number's own digits are filled with '0'. Afterwards f points
    // at the first digit left over, if there is one, and that digit decides the rounding.
    const char *f = t_point ? t_point + 1 : t_end;
    for (size_t i = last + 2; i <= mask_len; i++) out[i] = f < t_end ? *f++ : '0';
    if (f == t_end || *f < '5') return XAL_SUCCESS;

    // Round half up on the first digit that did not fit, carrying leftwards;
    // position 0 holds only a blank or the sign, so a carry that reaches it
    // has no room.
    for (size_t i = mask_len; i > 0; i--) {
        // Under "99.9", 9.99 starts as "  9.9"; both nines turn to 0, the carry skips the point,
        // and the blank becomes 1, giving " 10.0". The sign plays no part in the rounding, so
        // -9.99 gives "-10.0".
        const char c = out[i];
        if (c == '.') continue;
        if (c == '9') {
            out[i] = '0';
            continue;
        }
        if (c >= '0' && c <= '8') {
            out[i] = static_cast<char>(c + 1);
        } else if (c == ' ') {
            out[i] = '1';
        } else {  // the sign moves one position left
            // i is at least 1 here, so the cell to the left exists; at worst the minus lands in
            // position 0.
            out[i] = '1';
            out[i - 1] = '-';
        }
        return XAL_SUCCESS;
    }
    // Every position held a 9, as with 99.99 under "99.9", so the rounded value needs one more
    // digit than the mask has.
    memset(out, '#', mask_len + 1);
    RecordError(errhp, kMaskOverflow, "00000",
                "number to text translation for the given format causes overflow");
    return XAL_ERROR;
}

}  // namespace

// dst needs room for XAL_NUMBER_TEXT_MAX characters, since no size is passed. When either pointer
// is null, dst is left as it was, without even a NUL.
void XALNumberToString(const XALNumber *src, char *dst) {
    if (!src || !dst) return;
    NumberText(src, dst);
}

// A null src or dst, and a blank text, count as success and leave dst unchanged, so a caller that
// needs a defined value must set dst beforehand. errhp may be null: the failure is then told by
// the return value alone.
sword StringToXALNumberLen(XALError *errhp, const char *src, size_t len, XALNumber *dst) {
    if (!src || !dst) return XAL_SUCCESS;
    switch (ParseNumber(src, src + len, dst)) {
        case ParseStatus::Done:
        case ParseStatus::Empty: return XAL_SUCCESS;
        case ParseStatus::Overflow:
            if (errhp) RecordError(errhp, kNumericOverflow, "00000", "numeric overflow");
            return XAL_ERROR;
        case ParseStatus::Invalid: break;
    }
    if (errhp) InvalidInput(errhp, src, len);
    return XAL_ERROR;
}

// The variant without an error handle: the error number is the return value, 0 for success. Unlike
// StringToXALNumberLen it does not test its pointers, and blank text again leaves dst unchanged.
int StringToXALNumberCode(const char *src, size_t len, XALNumber *dst) {
    switch (ParseNumber(src, src + len, dst)) {
        case ParseStatus::Done:
        case ParseStatus::Empty: return 0;
        case ParseStatus::Overflow: return kNumericOverflow;
        case ParseStatus::Invalid: break;
    }
    return 22018;
}

int XAL_StagedNumberCode(const char *staged, long long len, size_t room, XALNumber *dst) {
    // A negative length, or one that does not leave at least one byte of room unused, is refused
    // before the text is read. The sign is tested first, so the conversion to unsigned never sees
    // a negative value.
    if (len < 0 || static_cast<unsigned long long>(len) >= room) return 22018;
    return StringToXALNumberCode(staged, static_cast<size_t>(len), dst);
}

sword StringToXALNumber(XALError *errhp, const char *src, XALNumber *dst) {
    if (!src || !dst) return XAL_SUCCESS;
    return StringToXALNumberLen(errhp, src, strlen(src), dst);
}

XALAPI sword XALNumberAssign(XALError *err, const XALNumber *from, XALNumber *to) {
    NUMBER_TRACE("XALNumberAssign", "\t\terr=%p, from=%p, to=%p\n", (void *)err,
                 (const void *)from, (void *)to);
    if (!ErrorHandleUsable(err)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(err, {{2, !from}, {3, !to}})) return XAL_ERROR;
    // Copies the bytes as they are, without decoding or checking them. memmove allows from and to
    // to overlap or be the same object.
    memmove(to, from, sizeof *to);
    return XAL_SUCCESS;
}

XALAPI sword XALNumberIsInt(XALError *err, const XALNumber *number, boolean_t *result) {
    NUMBER_TRACE("XALNumberIsInt", "\t\terr=%p, number=%p, result=%p\n", (void *)err,
                 (const void *)number, (void *)result);
    if (!ErrorHandleUsable(err)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(err, {{2, !number}, {3, !result}})) return XAL_ERROR;
    // The number is whole when its last digit stands at power 0 or higher. 123.45 has three digits
    // and exponent 1, so 3 exceeds 2 and it is not; 1200 has one digit and exponent 1 and is. This
    // needs the trailing zeros removed, as ReadParts does. Zero counts as whole.
    NumberParts p;
    ReadParts(number, &p);
    *result = p.count <= p.exponent + 1 ? 1 : 0;
    return XAL_SUCCESS;
}

XALAPI sword XALNumberFromInt(XALError *errhp, const void *inum, uword inum_length,
                              uword inum_s_flag, XALNumber *number) {
    NUMBER_TRACE("XALNumberFromInt", "\t\terrhp=%p, inum=%p, inum_length=%u, inum_s_flag=%u, "
                 "number=%p\n", (void *)errhp, inum, inum_length, inum_s_flag, (void *)number);
    if (!ErrorHandleUsable(errhp)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(errhp, {{2, !inum},
                                {3, !IsIntegerWidth(inum_length)},
                                {4, !IsSignFlag(inum_s_flag)},
                                {5, !number}}))
        return XAL_ERROR;
    const bool is_signed = inum_s_flag == XAL_NUMBER_SIGNED;
    bool negative = false;
    uint64_t magnitude = 0;
    int64_t s = 0;
    // The bytes are copied out with memcpy, so inum need not be aligned for its width. The flag
    // decides how they are read: the single byte 0xFF is -1 when signed and 255 when unsigned.
    switch (inum_length) {
        case 1: {
            uint8_t v;
            memcpy(&v, inum, 1);
            s = is_signed ? static_cast<int8_t>(v) : v;
            break;
        }
        case 2: {
            uint16_t v;
            memcpy(&v, inum, 2);
            s = is_signed ? static_cast<int16_t>(v) : v;
            break;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, inum, 4);
            s = is_signed ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
            break;
        }
        // Eight bytes bypass s, because an unsigned value above INT64_MAX would not fit in it.
        default: {
            uint64_t v;
            memcpy(&v, inum, 8);
            if (is_signed) {
                negative = static_cast<int64_t>(v) < 0;
                // The negation is done in unsigned arithmetic, so the smallest int64_t gives 2^63,
                // where negating the signed value would overflow.
                magnitude = negative ? 0 - v : v;
            } else {
                magnitude = v;
            }
            break;
        }
    }
    if (inum_length != 8) {
        negative = s < 0;
        magnitude = negative ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
    }
    // Base-100 digits, least significant first.
    ub1 low_first[kMaxDigitsPositive];
    int count = 0;
    // A 64-bit magnitude has at most 20 decimal digits, so at most 10 entries are used. Zero
    // leaves count at 0, which WriteParts stores as zero whatever the exponent.
    for (uint64_t v = magnitude; v != 0; v /= 100) low_first[count++] = static_cast<ub1>(v % 100);
    ub1 digit[kMaxDigitsPositive];
    for (int i = 0; i < count; i++) digit[i] = low_first[count - 1 - i];
    // Taken before the trailing zeros are stripped, as they still count toward the power: 1200
    // splits into 12 and 0, giving exponent 1, and is then stored as the single digit 12.
    const int exponent = count - 1;
    while (count > 0 && digit[count - 1] == 0) count--;
    WriteParts(negative, exponent, digit, count, number);
    return XAL_SUCCESS;
}

XALAPI sword XALNumberToInt(XALError *errhp, const XALNumber *number, uword rsl_length,
                            uword rsl_flag, void *rsl) {
    NUMBER_TRACE("XALNumberToInt", "\t\terrhp=%p, number=%p, rsl_length=%u, rsl_flag=%u, rsl=%p\n",
                 (void *)errhp, (const void *)number, rsl_length, rsl_flag, rsl);
    if (!ErrorHandleUsable(errhp)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(errhp, {{2, !number},
                                {3, !IsIntegerWidth(rsl_length)},
                                {4, !IsSignFlag(rsl_flag)},
                                {5, !rsl}}))
        return XAL_ERROR;
    NumberParts p;
    ReadParts(number, &p);
    const bool is_signed = rsl_flag == XAL_NUMBER_SIGNED;
    // Any negative number is refused for an unsigned result, even -0.5, whose integer part is 0.
    // *rsl is not written.
    if (p.negative && !is_signed) {
        char text[XAL_NUMBER_TEXT_MAX];
        NumberText(number, text);
        RecordError(errhp, kNegativeAsUnsigned, "00000", "reading negative value [%s] as unsigned",
                    text);
        return XAL_ERROR;
    }
    uint64_t magnitude = 0;
    bool fits = IntegerPart(p, &magnitude);
    // For one signed byte top is 127, or 128 for a negative number. The 64-bit unsigned case is
    // separate because shifting a 64-bit value by 64 is undefined.
    const unsigned bits = 8 * rsl_length;
    // Largest magnitude of the width and sign (the negative bound one more).
    const uint64_t top = is_signed ? (uint64_t{1} << (bits - 1)) - (p.negative ? 0 : 1)
                                   : (bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
    // A value out of range is replaced by the nearest bound: 300 into a signed byte stores 127,
    // and -300 stores -128. When IntegerPart failed, magnitude is still 0, so it must be replaced
    // here as well.
    if (!fits || magnitude > top) {
        fits = false;
        magnitude = top;
    }
    // Narrowing keeps the low bytes, which are the two's complement form at each width: -5 ends in
    // 0xFB whether one byte or eight are stored.
    const uint64_t stored = p.negative ? 0 - magnitude : magnitude;  // two's complement
    switch (rsl_length) {
        case 1: {
            const uint8_t v = static_cast<uint8_t>(stored);
            memcpy(rsl, &v, 1);
            break;
        }
        case 2: {
            const uint16_t v = static_cast<uint16_t>(stored);
            memcpy(rsl, &v, 2);
            break;
        }
        case 4: {
            const uint32_t v = static_cast<uint32_t>(stored);
            memcpy(rsl, &v, 4);
            break;
        }
        default: memcpy(rsl, &stored, 8); break;
    }
    // The error is reported after the store, so the caller gets the bound in *rsl together with
    // XAL_ERROR.
    if (!fits) {
        RecordError(errhp, kOverflowError, "00000", "overflow error");
        return XAL_ERROR;
    }
    return XAL_SUCCESS;
}

XALAPI sword XALNumberFromReal(XALError *errhp, const void *rnum, uword rnum_length,
                               XALNumber *number) {
    NUMBER_TRACE("XALNumberFromReal", "\t\terrhp=%p, rnum=%p, rnum_length=%u, number=%p\n",
                 (void *)errhp, rnum, rnum_length, (void *)number);
    if (!ErrorHandleUsable(errhp)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(errhp, {{2, !rnum}, {3, !IsRealWidth(rnum_length)}, {4, !number}}))
        return XAL_ERROR;
    // A float is written with 7 significant digits: 0.1f becomes 0.1, where 15 digits would also
    // show its binary remainder.
    if (rnum_length == 4) {
        float v;
        memcpy(&v, rnum, sizeof v);
        return NumberFromRealOf(errhp, v, 7, number);
    }
    double v;
    memcpy(&v, rnum, sizeof v);
    return NumberFromRealOf(errhp, v, 15, number);
}

XALAPI sword XALNumberToReal(XALError *errhp, const XALNumber *number, uword rsl_length,
                             void *rsl) {
    NUMBER_TRACE("XALNumberToReal", "\t\terrhp=%p, number=%p, rsl_length=%u, rsl=%p\n",
                 (void *)errhp, (const void *)number, rsl_length, rsl);
    if (!ErrorHandleUsable(errhp)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(errhp, {{2, !number}, {3, !IsRealWidth(rsl_length)}, {4, !rsl}}))
        return XAL_ERROR;
    // The decimal text is converted straight to float; going through double first would round
    // twice. On failure *rsl is not written.
    if (rsl_length == 4) {
        float v;
        if (NumberToRealOf(errhp, number, &v) != XAL_SUCCESS) return XAL_ERROR;
        memcpy(rsl, &v, sizeof v);
        return XAL_SUCCESS;
    }
    double v;
    if (NumberToRealOf(errhp, number, &v) != XAL_SUCCESS) return XAL_ERROR;
    memcpy(rsl, &v, sizeof v);
    return XAL_SUCCESS;
}

XALAPI sword XALNumberAdd(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result) {
    return Compute("XALNumberAdd", err, number1, number2, result, Arithmetic::Add);
}

XALAPI sword XALNumberMul(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result) {
    return Compute("XALNumberMul", err, number1, number2, result, Arithmetic::Mul);
}

XALAPI sword XALNumberDiv(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result) {
    return Compute("XALNumberDiv", err, number1, number2, result, Arithmetic::Div);
}

XALAPI sword XALNumberMod(XALError *err, const XALNumber *number1, const XALNumber *number2,
                          XALNumber *result) {
    return Compute("XALNumberMod", err, number1, number2, result, Arithmetic::Mod);
}

XALAPI sword XALNumberFromText(XALError *errhp, const XalText *str, ub4 str_length,
                               const XalText *fmt, ub4 fmt_length, const XalText *nls_params,
                               ub4 nls_p_length, XALNumber *number) {
    NUMBER_TRACE("XALNumberFromText", "\t\terrhp=%p, str=%p, str_length=%u, fmt=%p, "
                 "fmt_length=%u, nls_params=%p, nls_p_length=%u, number=%p\n", (void *)errhp,
                 (const void *)str, str_length, (const void *)fmt, fmt_length,
                 (const void *)nls_params, nls_p_length, (void *)number);
    if (!ErrorHandleUsable(errhp)) return XAL_INVALID_HANDLE;
    // The checks are reported in the order listed, so when several arguments are bad a zero length
    // is named first and a null str last.
    if (!ArgumentsValid(errhp, {{3, str_length == 0}, {8, !number}, {2, !str}})) return XAL_ERROR;
    const char *text = reinterpret_cast<const char *>(str);
    ub4 mask_length = 0;
    const char *mask = ChooseMask(fmt, fmt_length, nls_params, nls_p_length, &mask_length);
    // Without a mask the text is converted under the ordinary rules, exponent form included.
    if (!mask) return ConvertText(errhp, text, str_length, number);

    size_t fmt_left = 0, fmt_right = 0;
    bool fmt_point = false;
    if (!ReadMask(mask, mask_length, &fmt_left, &fmt_right, &fmt_point)) {
        InvalidFormat(errhp, mask, mask_length);
        return XAL_ERROR;
    }
    const char *in = text;
    const char *in_end = text + str_length;
    while (in < in_end && IsBlank(*in)) in++;
    // A minus takes no mask position, and the leading blanks were skipped before the counting.
    const char *digits = in < in_end && *in == '-' ? in + 1 : in;
    const char *point = static_cast<const char *>(memchr(digits, '.', in_end - digits));
    // These count characters, not digits; whether they form a number is left to ConvertText at the
    // end.
    const size_t left = static_cast<size_t>((point ? point : in_end) - digits);
    const size_t right = point ? static_cast<size_t>(in_end - point - 1) : 0;
    // The mask sets upper limits, so "12.5" fits "999.99". A mask that starts with '0' demands the
    // exact number of integer characters: "099" takes "012" but not "12".
    if (left > fmt_left || right > fmt_right || (mask_length > 0 && mask[0] == '0' && left != fmt_left)) {
        InvalidInput(errhp, in, static_cast<size_t>(in_end - in));
        return XAL_ERROR;
    }
    // The mask has only limited the shape of the text; it does not change the value that is read.
    return ConvertText(errhp, in, static_cast<size_t>(in_end - in), number);
}

XALAPI sword XALNumberToText(XALError *errhp, const XALNumber *number, const XalText *fmt,
                             ub4 fmt_length, const XalText *nls_params, ub4 nls_p_length,
                             ub4 *buf_size, XalText *buf) {
    NUMBER_TRACE("XALNumberToText", "\t\terrhp=%p, number=%p, fmt=%p, fmt_length=%u, "
                 "nls_params=%p, nls_p_length=%u, buf_size=%p, buf=%p\n", (void *)errhp,
                 (const void *)number, (const void *)fmt, fmt_length, (const void *)nls_params,
                 nls_p_length, (void *)buf_size, (void *)buf);
    if (!ErrorHandleUsable(errhp)) return XAL_INVALID_HANDLE;
    if (!ArgumentsValid(errhp, {{2, !number}, {7, !buf_size}, {8, !buf}})) return XAL_ERROR;
    ub4 mask_length = 0;
    const char *mask = ChooseMask(fmt, fmt_length, nls_params, nls_p_length, &mask_length);
    // The laid-out text takes one position more than the mask: the sign's.
    if (mask && *buf_size <= mask_length) {
        RecordError(errhp, kBufferTooSmall, "00000", "buffer size [%" PRIu64 "] is too small - [%" PRIu64 "] is needed",
                    uint64_t{*buf_size}, uint64_t{mask_length} + 1);
        return XAL_ERROR;
    }
    char text[XAL_NUMBER_TEXT_MAX];
    const size_t text_length = NumberText(number, text);
    if (!mask) {
        if (text_length > *buf_size) {
            RecordError(errhp, kBufferTooSmall, "00000",
                        "buffer size [%" PRIu64 "] is too small - [%" PRIu64 "] is needed",
                        uint64_t{*buf_size}, uint64_t{text_length} + 1);
            return XAL_ERROR;
        }
        // No NUL is added; the caller learns the length from *buf_size, which goes in as the
        // capacity and comes back as the characters written.
        memcpy(buf, text, text_length);
        *buf_size = static_cast<ub4>(text_length);
        return XAL_SUCCESS;
    }
    size_t int_positions = 0, fraction_positions = 0;
    bool has_point = false;
    if (!ReadMask(mask, mask_length, &int_positions, &fraction_positions, &has_point)) {
        InvalidFormat(errhp, mask, mask_length);
        return XAL_ERROR;
    }
    // The layout is written straight into buf. If it fails, *buf_size keeps the capacity, and buf
    // is either untouched or filled with '#', depending on where the overflow arose.
    if (LayOutByMask(errhp, text, text_length, mask, mask_length, int_positions, has_point,
                     reinterpret_cast<char *>(buf)) != XAL_SUCCESS)
        return XAL_ERROR;
    *buf_size = mask_length + 1;
    return XAL_SUCCESS;
}
