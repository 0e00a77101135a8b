// Parameter values written into statement text as SQL literals, numbered
// markers or bind values.
//
// Safety of the text form: an application value only ever reaches the
// statement text as a literal whose quotes (and, where the server reads
// them as escapes, backslashes) are doubled, as hexadecimal or octal-escaped
// binary text, or, without quotes, as a checked numeric literal. A value
// that fits none of these forms is refused, never written as it is.
#include "convert/params.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "convert/builder.h"
#include "convert/convfield.h"
#include "convert/lobj.h"
#include "convert/lobvalue.h"
#include "convert/o_wchar.h"
#include "convert/otypes.h"
#include "convert/typerules.h"
#include "convert/valuetext.h"
#include "interface/oxal_int.h"
#include "interface/oxal_lo.h"
#include "interface/oxal_lobbind.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/statement.h"

namespace {

constexpr const char kFunc[] = "ResolveOneParam";

// Working buffers of one marker.
constexpr size_t kParamStringSize = NUMERIC_TEXT_SIZE;  // 128
constexpr size_t kCbufSize = 76;
constexpr size_t kTmpSize = 256;

// Error numbers a marker leaves in the build.
constexpr int32_t kErrConvert = 1;
constexpr int32_t kErrCType = 10;
constexpr int32_t kErrTooFewParams = 34;
constexpr int32_t kErrNoDefault = 35;

// Diagnostics recorded on the statement itself.
constexpr int32_t kErrInvalidBufferType = 45003;
constexpr int32_t kErrPrecision = 45104;

constexpr const char kMsgTooFew[] = "The # of binded parameters < the # of parameter markers";
constexpr const char kMsgNoDefault[] =
    "A parameter value SQL_DEFAULT_PARAM and the corresponding parameter did not have a default value";
constexpr const char kMsgCType[] = "Unrecognized C_parameter type in copy_statement_with_parameters";
constexpr const char kMsgBinary[] = "Could not convert the ctype to binary type";
constexpr const char kMsgLongvarchar[] = "Could not convert the ctype to longvarchar type";
constexpr const char kMsgNotLo[] = "Could not convert to longvarchar from other than LO type";
constexpr const char kMsgNotBlob[] = "Could not convert binary other than BLOB type";
constexpr const char kMsgNotBytea[] = "Could not convert binary other than BYTEA type";

// Server types named by the rules below.
constexpr uint64_t kObTinyint = 9;
constexpr uint64_t kObBool = 16;
constexpr uint64_t kObBytea = 17;
constexpr uint64_t kObInt8 = 20;
constexpr uint64_t kObInt2 = 21;
constexpr uint64_t kObInt4 = 23;
constexpr uint64_t kObFloat4 = 700;
constexpr uint64_t kObFloat8 = 701;
constexpr uint64_t kObTimestampNoZone = 1114;
constexpr uint64_t kObInterval = 1186;
constexpr uint64_t kObTimeWithZone = 1266;
constexpr uint64_t kObBlob = 11659;

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using TempBuffer = std::unique_ptr<char, FreeDeleter>;

// How a bind value is to be read by the server (its format code).
enum class Kind : int16_t { Text = 0, Binary = 1 };

// A number read from the application's value, for binary bind values.
struct Num {
    enum { None, Int, UInt, Dbl } kind = None;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// Everything one marker works with.
struct Marker {
    QueryBuild *qb = nullptr;
    StatementClass *stmt = nullptr;
    ConnectionClass *conn = nullptr;
    BindPackage *pkg = nullptr;  // set: a bind build
    int32_t i = 0;
    int16_t ctype = 0;
    int16_t sqltype = 0;
    uint64_t ob = 0;  // the parameter's server type
    const ParameterImplClass *ipar = nullptr;
    const char *value = nullptr;
    SQLLEN used = 0;       // after reading: the value's length in bytes
    SQLLEN orig_used = 0;  // the length word as bound
    bool textual = false;  // character, wide character or binary: the value is its own text
    bool charflag = false; // character or wide character
    bool is_lob = false;
    Oid lobj_oid{4, {0}};
    int16_t fmt = 0;       // format code in force for the parameter
    Num num;               // integer and floating C values
    char param_string[kParamStringSize] = {};
    char cbuf[kCbufSize] = {};
    char tmp[kTmpSize] = {};
    SIMPLE_TIME st{};
    TempBuffer temp;       // the one temporary of the marker
};

bool server_from_410(const Marker &m) { return m.conn != nullptr && DBC_version_ge(m.conn, 4, 1, 0); }

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void terminate_output(QueryBuild *qb) {
    if (qb->query_statement != nullptr && qb->npos < qb->str_alsize) qb->query_statement[qb->npos] = '\0';
}

int fail(Marker &m, int32_t number, const char *message) {
    m.qb->errornumber = number;
    m.qb->errormsg = message;
    terminate_output(m.qb);
    MYLOG(ERROR, "%s: %s\n", kFunc, message);
    return -1;
}

// A failure recorded on the statement with its SQLSTATE.
int fail_on_statement(Marker &m, int32_t number, const char *message, const char *sqlstate) {
    STMT_set_fullerror(m.stmt, number, message, sqlstate);
    STMT_log_error(kFunc, message, m.stmt);
    terminate_output(m.qb);
    return -1;
}

const char *numeric_type_message(int16_t sqltype) {
    switch (sqltype) {
        case SQL_TINYINT: return "Could not convert the ctype to SQL_TINYINT type";
        case SQL_SMALLINT: return "Could not convert the ctype to SQL_SHORT type";
        case SQL_INTEGER: return "Could not convert the ctype to SQL_INT type";
        case SQL_BIGINT: return "Could not convert the ctype to SQL_BIGINT type";
        case SQL_REAL: return "Could not convert the ctype to SQL_REAL type";
        default: return "Could not convert the ctype to SQL_DOUBLE type";
    }
}

// ---------------------------------------------------------------------------
// Text output.

bool text_build(const Marker &m) { return m.pkg == nullptr; }

// Room for n more bytes and a NUL at npos; NULL when the output cannot grow
// (the error is then recorded).
char *text_reserve(Marker &m, size_t n) {
    QueryBuild *qb = m.qb;
    if (n >= SIZE_MAX / 2 - qb->npos) {
        fail(m, QB_ERROR_NUMBER, "Query buffer overflow");
        return nullptr;
    }
    if (qb->npos + n >= qb->str_alsize) {
        const size_t size = enlarge_query_statement(qb, qb->npos + n);
        if (size == 0 || size == QB_SIZE_FAILED) return nullptr;
    }
    return qb->query_statement + qb->npos;
}

int put(Marker &m, const char *s, size_t n) { return QB_append_bytes(m.qb, s, n); }
int put(Marker &m, const char *s) { return QB_append_str(m.qb, s); }

unsigned char last_output_byte(const Marker &m) {
    const QueryBuild *qb = m.qb;
    return qb->query_statement != nullptr && qb->npos > 0 ? (unsigned char)qb->query_statement[qb->npos - 1] : 0;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// How a quote written now would stand to the output before it. The server
// reads a quote right after a closing quote as a doubled quote inside that
// literal, and a literal that follows another across white space holding a
// line break (line comments count as white space there) as its continuation;
// either way the value would be read by the first literal's escape rules.
enum class After { Code, ClosedLiteral, LineAfterLiteral };

After quote_context(const Marker &m) {
    const QueryBuild *qb = m.qb;
    const char *out = qb->query_statement;
    if (out == nullptr || qb->npos == 0) return After::Code;
    size_t p = qb->npos;
    bool line_break = false;
    for (; p > 0 && is_white(out[p - 1]); p--) line_break = line_break || out[p - 1] == '\n' || out[p - 1] == '\r';
    if (p == qb->npos) return out[p - 1] == '\'' ? After::ClosedLiteral : After::Code;
    if (!line_break || p == 0) return After::Code;
    if (out[p - 1] == '\'') return After::LineAfterLiteral;
    // Anything else before the blanks joins only from inside a line comment,
    // which lies on the same line as that byte.
    size_t line = p;
    while (line > 0 && out[line - 1] != '\n' && out[line - 1] != '\r') line--;
    for (size_t k = line; k + 1 < p; k++)
        if (out[k] == '-' && out[k + 1] == '-') return After::LineAfterLiteral;
    return After::Code;
}

// Opens a literal that joins nothing written before it. The opening quote
// never follows a word (the server would read E'...' or U&'...' with escape
// rules of their own) nor a closing quote; where the server would continue an
// earlier literal across a line break, the value is written as an E'' literal,
// which no quote continues. *escapes: backslashes inside the value must be
// doubled.
int open_quote(Marker &m, bool *escapes) {
    const After after = quote_context(m);
    const unsigned char c = last_output_byte(m);
    *escapes = m.qb->backslash_escapes != 0;
    if ((is_ascii_alnum(c) || c == '_' || c == '&' || after == After::ClosedLiteral) &&
        QB_append_char(m.qb, ' ') < 0)
        return -1;
    if (after == After::LineAfterLiteral) {
        *escapes = true;
        return put(m, "E'");
    }
    return QB_append_char(m.qb, '\'');
}

// An unquoted number never joins the token written before it: its digits
// would lengthen a word or number ("limit2"), and its sign would end an
// operator ("%-", "||-", "!=-"; after '-' a comment), which the server reads
// as one operator of its own.
int open_number(Marker &m, const char *s, size_t n) {
    const unsigned char c = last_output_byte(m);
    if (n == 0 || c == 0) return 0;
    const bool sign = s[0] == '-' || s[0] == '+';
    const bool joins = is_ascii_alnum(c) || c == '_' || c == '$' || c == '.' || c >= 0x80 ||
                       (sign && strchr("+-*/<>=~!@#%^&|`?", c) != nullptr);
    return joins ? QB_append_char(m.qb, ' ') : 0;
}

// n bytes of a value as the inside of a quoted literal: quotes doubled,
// backslashes doubled when escapes (the literal reads them as escapes), CR LF
// becoming LF under line-feed conversion; multibyte characters of the client
// encoding are kept whole. Measured first, written straight into the output.
int put_escaped(Marker &m, const char *s, size_t n, bool escapes) {
    QueryBuild *qb = m.qb;
    if (qb->query_statement == nullptr) return 0;
    if (n > (size_t)INT64_MAX) return fail(m, QB_ERROR_NUMBER, "Query buffer overflow");
    const bool lf = qb->lf_conv != 0;
    const int64_t len = convert_special_chars(s, nullptr, 0, (int64_t)n, lf, qb->ccsc, escapes);
    if (len < 0) return fail(m, kErrConvert, "Could not escape a parameter value");
    char *dst = text_reserve(m, (size_t)len);
    if (dst == nullptr) return -1;
    const int64_t written =
        convert_special_chars(s, dst, qb->str_alsize - qb->npos, (int64_t)n, lf, qb->ccsc, escapes);
    if (written != len) return fail(m, kErrConvert, "Could not escape a parameter value");
    qb->npos += (size_t)written;
    return 0;
}

// prefix, the escaped value, suffix; a prefix that starts with the quote
// opens the literal as open_quote does.
int put_quoted(Marker &m, const char *prefix, const char *s, size_t n, const char *suffix) {
    bool escapes = m.qb->backslash_escapes != 0;
    if (prefix[0] == '\'') {
        if (open_quote(m, &escapes) < 0 || put(m, prefix + 1) < 0) return -1;
    } else if (put(m, prefix) < 0) {
        return -1;
    }
    if (put_escaped(m, s, n, escapes) < 0) return -1;
    return put(m, suffix);
}

// ---------------------------------------------------------------------------
// Bind package output. param_format holds one 2-byte entry per IPD record
// (as the package is made); ResolveOneParam checks the index against the
// IPD count before anything is written.

void write_be(char *p, uint64_t v, int width) {
    for (int k = width - 1; k >= 0; k--) {
        p[k] = (char)(v & 0xFF);
        v >>= 8;
    }
}

int16_t read_be16(const char *p) {
    return (int16_t)(((unsigned)(unsigned char)p[0] << 8) | (unsigned char)p[1]);
}

// The format code of the parameter follows the value actually sent: a text
// value is never announced as binary (the server would read its digits as
// the bytes of a number). Later rows of a parameter set must agree with the
// format the first row stated.
int settle_format(Marker &m, Kind kind) {
    char *f = m.pkg->param_format + 2 * (size_t)m.i;
    if (m.stmt->bind_paramset_size == 0) {
        write_be(f, (uint64_t)(int16_t)kind, 2);
        m.fmt = (int16_t)kind;
        return 0;
    }
    if (read_be16(f) != (int16_t)kind)
        return fail(m, kErrConvert, "A parameter changed its format within a parameter set");
    return 0;
}

// Reserves a value of n bytes: the format is settled, the length written;
// returns where the n bytes go (the caller fills all of them), NULL on
// failure (recorded).
char *bind_begin(Marker &m, Kind kind, size_t n) {
    BindPackage *pkg = m.pkg;
    if (pkg->param_value_len < 0 || n > (size_t)INT32_MAX - 5 ||
        (size_t)pkg->param_value_len + 4 + n > (size_t)INT32_MAX - 1) {
        fail(m, QB_ERROR_NUMBER, "Bind parameter values too long");
        return nullptr;
    }
    if (settle_format(m, kind) < 0) return nullptr;
    const size_t need = (size_t)pkg->param_value_len + 4 + n;
    if (pkg->param_value == nullptr || need >= (size_t)pkg->param_value_allocated) {
        if (enlarge_bind_param_value(pkg, need) == 0) {
            fail(m, QB_ERROR_NUMBER, "Bind parameter buffer allocate error");
            return nullptr;
        }
    }
    char *p = pkg->param_value + pkg->param_value_len;
    write_be(p, n, 4);
    pkg->param_value_len += (int32_t)(4 + n);
    return p + 4;
}

int bind_put(Marker &m, Kind kind, const void *a, size_t na, const void *b = nullptr, size_t nb = 0) {
    if (na > SIZE_MAX / 2 || nb > SIZE_MAX / 2) return fail(m, QB_ERROR_NUMBER, "Bind parameter values too long");
    char *p = bind_begin(m, kind, na + nb);
    if (p == nullptr) return -1;
    if (na > 0) memcpy(p, a, na);
    if (nb > 0) memcpy(p + na, b, nb);
    return 0;
}

int bind_null(Marker &m) {
    BindPackage *pkg = m.pkg;
    if (pkg->param_value_len < 0 || (size_t)pkg->param_value_len + 4 > (size_t)INT32_MAX - 1)
        return fail(m, QB_ERROR_NUMBER, "Bind parameter values too long");
    const size_t need = (size_t)pkg->param_value_len + 4;
    if (pkg->param_value == nullptr || need >= (size_t)pkg->param_value_allocated) {
        if (enlarge_bind_param_value(pkg, need) == 0)
            return fail(m, QB_ERROR_NUMBER, "Bind parameter buffer allocate error");
    }
    write_be(pkg->param_value + pkg->param_value_len, 0xFFFFFFFFu, 4);
    pkg->param_value_len += 4;
    return 0;
}

// A NULL in either build; inaccurate: it stands for a value not known yet.
int write_null(Marker &m, bool inaccurate) {
    if (inaccurate) m.qb->flags |= FLGB_INACCURATE_RESULT;
    if (!text_build(m)) return bind_null(m) < 0 ? -1 : 0;
    return put(m, "NULL") < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Numbers.

bool is_blank(char c) { return c == ' '; }

// Optional blanks, an optional sign, digits with at most one decimal point
// and at least one digit, an optional exponent, optional blanks.
bool is_numeric_literal(const char *s, size_t n) {
    size_t p = 0;
    while (p < n && is_blank(s[p])) p++;
    if (p < n && (s[p] == '+' || s[p] == '-')) p++;
    size_t digits = 0;
    bool point = false;
    for (; p < n; p++) {
        if (s[p] >= '0' && s[p] <= '9') {
            digits++;
        } else if (s[p] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (p < n && (s[p] == 'e' || s[p] == 'E')) {
        p++;
        if (p < n && (s[p] == '+' || s[p] == '-')) p++;
        size_t exp_digits = 0;
        while (p < n && s[p] >= '0' && s[p] <= '9') {
            p++;
            exp_digits++;
        }
        if (exp_digits == 0) return false;
    }
    while (p < n && is_blank(s[p])) p++;
    return p == n;
}

// A numeric literal as a number: integers exactly, anything with a point or
// an exponent as a double. false for any other text or an integer outside
// 64 bits.
bool num_from_text(const char *s, size_t n, char *work, size_t work_size, Num *out) {
    if (!is_numeric_literal(s, n) || n >= work_size) return false;
    memcpy(work, s, n);
    work[n] = '\0';
    const bool fractional = memchr(work, '.', n) != nullptr || memchr(work, 'e', n) != nullptr ||
                            memchr(work, 'E', n) != nullptr;
    char *end = nullptr;
    errno = 0;
    if (fractional) {
        // The literal's point is '.' in every process locale.
        out->d = fconv_strtod_c(work, &end);
        if (errno == ERANGE && std::isinf(out->d)) return false;
        out->kind = Num::Dbl;
    } else {
        const char *q = work;
        while (is_blank(*q)) q++;
        if (*q == '-') {
            out->i = strtoll(work, &end, 10);
            if (errno == ERANGE) return false;
            out->kind = Num::Int;
        } else {
            out->u = strtoull(work, &end, 10);
            if (errno == ERANGE) return false;
            out->kind = Num::UInt;
        }
    }
    return true;
}

// The number as an integer in [lo, hi]; a fraction is cut toward zero.
bool num_to_int(const Num &n, int64_t lo, int64_t hi, int64_t *out) {
    switch (n.kind) {
        case Num::Int:
            if (n.i < lo || n.i > hi) return false;
            *out = n.i;
            return true;
        case Num::UInt:
            if (n.u > (uint64_t)hi) return false;
            *out = (int64_t)n.u;
            return true;
        case Num::Dbl: {
            if (!std::isfinite(n.d)) return false;
            const double t = std::trunc(n.d);
            // hi + 1 is a power of two for every target: exact as a double.
            if (t < (double)lo || t >= (double)hi + 1.0) return false;
            *out = (int64_t)t;
            return true;
        }
        default: return false;
    }
}

bool num_to_double(const Num &n, double *out) {
    switch (n.kind) {
        case Num::Int: *out = (double)n.i; return true;
        case Num::UInt: *out = (double)n.u; return true;
        case Num::Dbl: *out = n.d; return true;
        default: return false;
    }
}

// The shortest text that reads back as the same value (single: as the same
// float); the server's words for the values that have no digits.
void float_text(double d, bool single, char *out, size_t size) {
    if (std::isnan(d)) {
        snprintf(out, size, "NaN");
        return;
    }
    if (std::isinf(d)) {
        snprintf(out, size, "%s", d > 0 ? "Infinity" : "-Infinity");
        return;
    }
    const std::to_chars_result r =
        single ? std::to_chars(out, out + size - 1, (float)d) : std::to_chars(out, out + size - 1, d);
    *(r.ec == std::errc() ? r.ptr : out) = '\0';
}

bool is_floating_sqltype(int16_t sqltype) {
    return sqltype == SQL_REAL || sqltype == SQL_FLOAT || sqltype == SQL_DOUBLE;
}

// ---------------------------------------------------------------------------
// Reading the C value.

// Units of a UCS-2 text at p (possibly unaligned) before its 0 unit.
size_t ucs2_units(const char *p) {
    size_t n = 0;
    for (;; n++) {
        uint16_t u;
        memcpy(&u, p + 2 * n, 2);
        if (u == 0) return n;
    }
}

int read_wchar(Marker &m) {
    size_t units;
    if (m.used >= 0) {
        if (m.used / 2 > INT32_MAX / UCS2_CLIENT_BYTES_PER_UNIT)
            return fail(m, kErrConvert, "Wide character parameter too long");
        units = (size_t)(m.used / 2);
    } else {
        units = ucs2_units(m.value);
        if (units > INT32_MAX / UCS2_CLIENT_BYTES_PER_UNIT)
            return fail(m, kErrConvert, "Wide character parameter too long");
    }
    // Wide text goes out in the client encoding in force.
    const size_t out_size = UCS2_CLIENT_BYTES_PER_UNIT * units + 1;
    // An unaligned text is copied to the end of the same temporary first.
    const bool aligned = ((uintptr_t)m.value % alignof(SQLWCHAR)) == 0;
    const size_t copy_at = (out_size + 1) & ~(size_t)1;
    const size_t total = aligned ? out_size : copy_at + 2 * units + 2;
    m.temp.reset(static_cast<char *>(malloc(total)));
    if (!m.temp) return fail(m, QB_ERROR_NUMBER, "No memory for a parameter value");
    const SQLWCHAR *src = reinterpret_cast<const SQLWCHAR *>(m.value);
    if (!aligned) {
        char *copy = m.temp.get() + copy_at;
        memcpy(copy, m.value, 2 * units);
        memset(copy + 2 * units, 0, 2);
        src = reinterpret_cast<const SQLWCHAR *>(copy);
    }
    const int ccsc = m.conn != nullptr ? DBC_client_ccsc(m.conn) : OB_GBK;
    const uint32_t gbk = ucs2_to_client(ccsc, src, (int32_t)units, m.temp.get(), (uint32_t)out_size);
    if (gbk == 0 && units > 0 && src[0] != 0)
        return fail(m, kErrConvert, "Could not convert a wide character parameter to the client encoding");
    if (gbk == 0) m.temp.get()[0] = '\0';
    m.value = m.temp.get();
    m.used = gbk;
    return 0;
}

template <typename T>
T load(const char *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

int read_c_value(Marker &m) {
    char *ps = m.param_string;
    const size_t pss = sizeof m.param_string;
    const char *v = m.value;
    switch (m.ctype) {
        case SQL_C_CHAR:
            m.textual = m.charflag = true;
            if (m.used > 0) {
                const void *nul = memchr(v, '\0', (size_t)m.used);
                if (nul != nullptr) m.used = static_cast<const char *>(nul) - v;
            } else {
                m.used = (SQLLEN)strlen(v);
            }
            return 0;
        case SQL_C_WCHAR:
            m.textual = m.charflag = true;
            return read_wchar(m);
        case SQL_C_BINARY:
            m.textual = true;
            // A zero length is an empty value; only a negative one asks for
            // the string length of the buffer.
            if (m.used < 0) m.used = (SQLLEN)strlen(v);
            return 0;
        case SQL_C_NUMERIC: {
            const SQL_NUMERIC_STRUCT ns = load<SQL_NUMERIC_STRUCT>(v);
            if (ResolveNumericParam(&ns, ps) == 0)
                return fail_on_statement(m, kErrPrecision, "Invalid precision or scale of a numeric parameter",
                                         "HY104");
            return 0;
        }
        case SQL_C_LONG:
        case SQL_C_SLONG:
            m.num.kind = Num::Int;
            m.num.i = load<int32_t>(v);
            snprintf(ps, pss, "%d", (int)m.num.i);
            return 0;
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
            m.num.kind = Num::Int;
            m.num.i = load<int16_t>(v);
            snprintf(ps, pss, "%d", (int)m.num.i);
            return 0;
        case SQL_C_USHORT:
            m.num.kind = Num::Int;
            m.num.i = load<uint16_t>(v);
            snprintf(ps, pss, "%u", (unsigned)m.num.i);
            return 0;
        case SQL_C_UTINYINT:
            m.num.kind = Num::Int;
            m.num.i = load<uint8_t>(v);
            snprintf(ps, pss, "%u", (unsigned)m.num.i);
            return 0;
        case SQL_C_ULONG:
            m.num.kind = Num::Int;
            m.num.i = load<uint32_t>(v);
            snprintf(ps, pss, "%lu", (unsigned long)m.num.i);
            return 0;
        case SQL_C_UBIGINT:
            m.num.kind = Num::UInt;
            m.num.u = load<uint64_t>(v);
            snprintf(ps, pss, "%llu", (unsigned long long)m.num.u);
            return 0;
        case SQL_C_SBIGINT:
            m.num.kind = Num::Int;
            m.num.i = load<int64_t>(v);
            snprintf(ps, pss, "%lld", (long long)m.num.i);
            return 0;
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
            m.num.kind = Num::Int;
            m.num.i = load<int8_t>(v);
            snprintf(ps, pss, "%d", (int)m.num.i);
            return 0;
        case SQL_C_FLOAT:
            m.num.kind = Num::Dbl;
            m.num.d = load<float>(v);
            float_text(m.num.d, true, ps, pss);
            return 0;
        case SQL_C_DOUBLE:
            m.num.kind = Num::Dbl;
            m.num.d = load<double>(v);
            float_text(m.num.d, false, ps, pss);
            return 0;
        case SQL_C_BIT: {
            // The buffer of a bit is one byte: for a boolean server type its
            // byte is also read as the first letter of a truth value.
            const unsigned char b = (unsigned char)v[0];
            int bit = b != 0;
            if (m.ob == kObBool) {
                if (b == 't' || b == 'T' || b == '1') bit = 1;
                else if (b == 'f' || b == 'F' || b == '0') bit = 0;
            }
            m.num.kind = Num::Int;
            m.num.i = bit;
            snprintf(ps, pss, "%d", bit);
            return 0;
        }
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE: {
            const DATE_STRUCT ds = load<DATE_STRUCT>(v);
            m.st.y = ds.year;
            m.st.m = ds.month;
            m.st.d = ds.day;
            return 0;
        }
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME: {
            const TIME_STRUCT ts = load<TIME_STRUCT>(v);
            m.st.hh = ts.hour;
            m.st.mm = ts.minute;
            m.st.ss = ts.second;
            return 0;
        }
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP: {
            const TIMESTAMP_STRUCT ts = load<TIMESTAMP_STRUCT>(v);
            m.st.y = ts.year;
            m.st.m = ts.month;
            m.st.d = ts.day;
            m.st.hh = ts.hour;
            m.st.mm = ts.minute;
            m.st.ss = ts.second;
            if (ts.fraction > 999999999u) return fail(m, kErrConvert, "The fraction of a timestamp parameter is out of range");
            m.st.fr = (int32_t)ts.fraction;
            MYLOG(DEBUG3, "m=%d,d=%d,y=%d,hh=%d,mm=%d,ss=%d\n", m.st.m, m.st.d, m.st.y, m.st.hh, m.st.mm, m.st.ss);
            return 0;
        }
        case SQL_C_INTERVAL_YEAR_TO_MONTH:
        case SQL_C_INTERVAL_DAY_TO_SECOND:
        case SQL_C_BLOBLOCATER_PTR:
        case SQL_C_CLOBLOCATER_PTR:
            return 0;
        default:
            return fail(m, kErrCType, kMsgCType);
    }
}

// The value's text: the value itself for character, wide character and
// binary C types, else param_string.
void value_text(const Marker &m, const char **s, size_t *n) {
    if (m.textual) {
        *s = m.value;
        *n = (size_t)m.used;
    } else {
        *s = m.param_string;
        *n = strlen(m.param_string);
    }
}

// Text of an interval structure (C types 107 and 110) into tmp. The fraction
// holds nanoseconds: 500000000 is written .5, 5000 .000005, 0 not at all.
int interval_text(Marker &m) {
    const SQL_INTERVAL_STRUCT iv = load<SQL_INTERVAL_STRUCT>(m.value);
    const char *sign = iv.interval_sign == 1 ? "-" : "";
    if (m.ctype == SQL_C_INTERVAL_YEAR_TO_MONTH) {
        snprintf(m.tmp, sizeof m.tmp, "%s%u-%u", sign, iv.intval.year_month.year, iv.intval.year_month.month);
        return 0;
    }
    const SQL_DAY_SECOND_STRUCT &ds = iv.intval.day_second;
    if (ds.fraction > 999999999u) return fail(m, kErrConvert, "The fraction of an interval parameter is out of range");
    char fraction[16] = "";
    if (ds.fraction != 0) {
        snprintf(fraction, sizeof fraction, ".%09u", ds.fraction);
        size_t end = strlen(fraction);
        while (end > 1 && fraction[end - 1] == '0') fraction[--end] = '\0';
    }
    snprintf(m.tmp, sizeof m.tmp, "%s%u %u:%u:%u%s", sign, ds.day, ds.hour, ds.minute, ds.second, fraction);
    return 0;
}

// A date in the server's form; years before 1 (year -44 is 44 BC) as
// "0044-03-15 BC".
void date_text(const SIMPLE_TIME &st, char *out, size_t size) {
    const bool bc = st.y < 0;
    snprintf(out, size, "%.4lld-%.2d-%.2d%s", bc ? -(long long)st.y : (long long)st.y, st.m, st.d, bc ? " BC" : "");
}

// ---------------------------------------------------------------------------
// Shaping by SQL type.

// Whether the parameter holds the id of a large object (OB_LOB_BLOB or
// OB_LOB_CLOB) rather than a value of its own.
int lob_kind(const Marker &m) {
    if (m.conn == nullptr || m.ob == 0) return OB_LOB_NONE;
    return obtype_lob_kind(m.conn, CreateOid(m.ob > UINT32_MAX ? 8 : 4, m.ob));
}

int write_lob_id(Marker &m, bool clob);
int shape_character(Marker &m);
int shape_binary(Marker &m);

// A locator's value. Into a large-object id parameter the value goes into a
// new object, written straight from the locator's memory, whose id is sent
// and becomes the locator's; otherwise its bytes are sent (as a literal of
// the locator's kind when the statement goes as text). A locator given a
// value (a fetch, a temporary LOB, the empty LOB attribute) whose length is
// below 1 holds the empty value; one never given any, or given a fetched
// NULL, is NULL.
int write_locator(Marker &m) {
    XALLobLocator *loc = load<XALLobLocator *>(m.value);
    if (loc == nullptr) return fail(m, kErrConvert, "A large-object locator parameter has no locator");
    // Its pieces so far are not the value yet: a close may still give them up.
    if (XAL_LobWriteUnderWay(loc))
        return fail(m, kErrConvert, "A large-object locator parameter is in the middle of a piecewise write");
    int64_t len = loc->len_in_byte;
    if (len == -3) len = loc->buf != nullptr ? (int64_t)strlen(loc->buf) : 0;
    if (len < 1) {
        if (!loc->is_init || XAL_LobHoldsNull(loc)) return write_null(m, false);
        len = 0;
    }
    const int kind = lob_kind(m);
    if (len > 0 && (loc->buf == nullptr || (loc->allocated > 0 && len > loc->allocated)))
        return fail(m, kErrConvert, "A large-object locator parameter holds no value of its length");
    // The empty value's bytes, when the locator has no buffer.
    const char *bytes = loc->buf != nullptr ? loc->buf : "";
    if (kind == OB_LOB_NONE) {
        if (!text_build(m)) return bind_put(m, Kind::Binary, bytes, (size_t)len);
        const bool clob = m.ctype == SQL_C_CLOBLOCATER_PTR;
        m.value = bytes;
        m.used = (SQLLEN)len;
        m.textual = true;
        m.ctype = clob ? SQL_C_CHAR : SQL_C_BINARY;
        if (clob) return shape_character(m);
        // Without a description the bytes go as a bytea literal.
        if (m.ob == 0) m.ob = kObBytea;
        return shape_binary(m);
    }
    // Under the call interface's execute the object joins the statement's
    // transaction (one begun for it when none is open), and goes with the
    // statement when that fails.
    LobBindRun *run = m.stmt != nullptr ? m.stmt->lob_run : nullptr;
    if (run != nullptr && !XAL_JoinLobBinds(*run, m.conn))
        return fail(m, QB_ERROR_NUMBER, "Could not begin a transaction for a LOB locator's value");
    Oid id{4, {0}};
    if (lo_create_whole(m.conn, kind == OB_LOB_CLOB, bytes, len, &id) != 0)
        return fail(m, QB_ERROR_NUMBER, "Could not store a LOB locator's value in a new large object");
    if (OidValue(id) > UINT32_MAX) {
        // A locator names its object in 32 bits: a cut id would name
        // another. Refused before the run records it, which would keep it
        // with a stored row.
        lob_unlink(m.conn, id);
        return fail(m, QB_ERROR_NUMBER, "The large object's id does not fit 32 bits");
    }
    const size_t row = m.qb != nullptr && m.qb->current_row > 0 ? (size_t)m.qb->current_row : 0;
    if (run != nullptr && !XAL_KeepLobBindObject(*run, OidValue(id), loc, row))
        return fail(m, QB_ERROR_NUMBER, "Could not store a LOB locator's value: out of memory");
    loc->loid = (ub4)OidValue(id);
    m.lobj_oid = id;
    return write_lob_id(m, kind == OB_LOB_CLOB);
}

int shape_character(Marker &m) {
    if (m.ctype == SQL_C_CLOBLOCATER_PTR) return write_locator(m);
    const char *s;
    size_t n;
    if (m.textual) {
        value_text(m, &s, &n);
        if (!text_build(m)) return bind_put(m, Kind::Text, s, n);
        // A NUL cannot travel inside a literal; cutting the value there
        // would lose the rest of it.
        if (memchr(s, '\0', n) != nullptr)
            return fail(m, kErrConvert, "A character parameter value holds a NUL byte");
        return put_quoted(m, "'", s, n, "'");
    }
    if (m.param_string[0] != '\0') {
        s = m.param_string;
        n = strlen(s);
    } else if (m.ctype == SQL_C_INTERVAL_YEAR_TO_MONTH || m.ctype == SQL_C_INTERVAL_DAY_TO_SECOND) {
        if (interval_text(m) < 0) return -1;
        s = m.tmp;
        n = strlen(s);
    } else {
        // The date and time without the fraction.
        if (stime2timestamp(&m.st, m.tmp, sizeof m.tmp, false, false) == 0)
            return fail(m, kErrConvert, "Could not write a timestamp parameter");
        s = m.tmp;
        n = strlen(s);
    }
    if (!text_build(m)) return bind_put(m, Kind::Text, s, n);
    return put_quoted(m, "'", s, n, "'");
}

int shape_numeric(Marker &m) {
    const char *s;
    size_t n;
    value_text(m, &s, &n);
    if (!text_build(m)) return bind_put(m, Kind::Text, s, n);
    if (memchr(s, '\0', n) != nullptr) return fail(m, kErrConvert, "A character parameter value holds a NUL byte");
    return put_quoted(m, "'", s, n, "'");
}

// The number a bind build sends for the numeric SQL types; false when the
// C type has no number.
bool c_number(Marker &m, Num *out) {
    switch (m.ctype) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
            return num_from_text(m.value, (size_t)m.used, m.tmp, sizeof m.tmp, out);
        case SQL_C_NUMERIC:
            return num_from_text(m.param_string, strlen(m.param_string), m.tmp, sizeof m.tmp, out);
        default:
            if (m.num.kind == Num::None) return false;
            *out = m.num;
            return true;
    }
}

// The binary form of the server's numeric parameter types: its width in
// bytes and whether it is floating. False for every other type.
bool server_number_form(uint64_t ob, int *width, bool *floating) {
    *floating = ob == kObFloat4 || ob == kObFloat8;
    switch (ob) {
        case kObTinyint: *width = 1; return true;
        case kObInt2: *width = 2; return true;
        case kObInt4: case kObFloat4: *width = 4; return true;
        case kObInt8: case kObFloat8: *width = 8; return true;
        default: return false;
    }
}

// d as the server's floating form of width bytes (IEEE single or double).
int bind_float_bits(Marker &m, double d, int width) {
    char bytes[8];
    uint64_t bits = 0;
    if (width == 4) {
        const float f = (float)d;
        memcpy(&bits, &f, 4);
    } else {
        memcpy(&bits, &d, 8);
    }
    write_be(bytes, bits, width);
    return bind_put(m, Kind::Binary, bytes, (size_t)width);
}

// An integer value in the binary form of the type the server gave the
// parameter, which alone decides the width the server reads; as text when
// that type is not numeric or cannot hold the value.
int bind_integer(Marker &m, int64_t v) {
    int width = 0;
    bool floating = false;
    char bytes[8];
    if (server_number_form(m.ob, &width, &floating)) {
        if (floating) return bind_float_bits(m, (double)v, width);
        const int64_t hi = width == 8 ? INT64_MAX : ((int64_t)1 << (8 * width - 1)) - 1;
        if (v >= -hi - 1 && v <= hi) {
            write_be(bytes, (uint64_t)v, width);
            return bind_put(m, Kind::Binary, bytes, (size_t)width);
        }
    }
    snprintf(m.tmp, sizeof m.tmp, "%lld", (long long)v);
    return bind_put(m, Kind::Text, m.tmp, strlen(m.tmp));
}

// A floating value likewise (single: a REAL value, whose text is a float's):
// an integer type takes a whole value it holds, anything else goes as text.
int bind_floating(Marker &m, double d, bool single) {
    int width = 0;
    bool floating = false;
    if (server_number_form(m.ob, &width, &floating)) {
        if (floating) {
            // A finite value beyond a float's range goes as text.
            if (width == 8 || !std::isinf((float)d) || std::isinf(d)) return bind_float_bits(m, d, width);
        } else if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) {
            // Whole values up to 2^53 convert exactly; bind_integer checks the width.
            return bind_integer(m, (int64_t)d);
        }
    }
    float_text(d, single, m.tmp, sizeof m.tmp);
    return bind_put(m, Kind::Text, m.tmp, strlen(m.tmp));
}

int shape_number(Marker &m) {
    const char *msg = numeric_type_message(m.sqltype);
    const char *s;
    size_t n;
    value_text(m, &s, &n);
    if (text_build(m)) {
        if (n == 0) {
            s = "0";
            n = 1;
        }
        // NaN and the infinities have no numeric literal: the floating types
        // read them from their quoted words.
        if (m.num.kind == Num::Dbl && !std::isfinite(m.num.d) && is_floating_sqltype(m.sqltype))
            return put_quoted(m, "'", s, n, "'");
        if (!is_numeric_literal(s, n)) return fail(m, kErrConvert, msg);
        if (open_number(m, s, n) < 0) return -1;
        return put(m, s, n);
    }

    const bool convertible = m.ctype == SQL_C_CHAR || m.ctype == SQL_C_WCHAR || m.ctype == SQL_C_NUMERIC ||
                             m.num.kind != Num::None;
    if (!convertible) return fail(m, kErrConvert, msg);
    if (m.fmt != 1) {
        if (m.sqltype == SQL_INTEGER && m.ob == kObInterval) {
            static const char days[] = " 0:0:0.0";
            return bind_put(m, Kind::Text, s, n, days, sizeof days - 1);
        }
        return bind_put(m, Kind::Text, s, n);
    }

    Num num;
    if (!c_number(m, &num)) return fail(m, kErrConvert, msg);
    int64_t iv = 0;
    double dv = 0;
    switch (m.sqltype) {
        case SQL_TINYINT:
            if (!num_to_int(num, INT8_MIN, UINT8_MAX, &iv)) return fail(m, kErrConvert, msg);
            return bind_integer(m, iv);
        case SQL_SMALLINT:
            if (!num_to_int(num, INT16_MIN, INT16_MAX, &iv)) return fail(m, kErrConvert, msg);
            return bind_integer(m, iv);
        case SQL_INTEGER:
            if (!num_to_int(num, INT32_MIN, INT32_MAX, &iv)) return fail(m, kErrConvert, msg);
            return bind_integer(m, iv);
        case SQL_BIGINT:
            if (!num_to_int(num, INT64_MIN, INT64_MAX, &iv)) return fail(m, kErrConvert, msg);
            return bind_integer(m, iv);
        case SQL_REAL:
            if (!num_to_double(num, &dv) || (std::isfinite(dv) && std::fabs(dv) > FLT_MAX))
                return fail(m, kErrConvert, msg);
            return bind_floating(m, (float)dv, true);
        default:  // SQL_FLOAT, SQL_DOUBLE
            if (!num_to_double(num, &dv)) return fail(m, kErrConvert, msg);
            return bind_floating(m, dv, false);
    }
}

int shape_datetime(Marker &m) {
    const bool is_date = m.sqltype == SQL_DATE || m.sqltype == SQL_TYPE_DATE;
    const bool is_time = m.sqltype == SQL_TIME || m.sqltype == SQL_TYPE_TIME;
    const char *prefix = "cast('";
    const char *suffix;
    if (is_date)
        suffix = "' as date)";
    else if (is_time)
        suffix = m.ob == kObTimeWithZone ? "' as time with time zone)" : "' as time)";
    else
        suffix = m.ob == kObTimestampNoZone ? "' as timestamp)" : "' as timestamp with time zone)";

    if (m.textual) {
        if (!text_build(m)) return bind_put(m, Kind::Text, m.value, (size_t)m.used);
        if (memchr(m.value, '\0', (size_t)m.used) != nullptr)
            return fail(m, kErrConvert, "A character parameter value holds a NUL byte");
        return put_quoted(m, prefix, m.value, (size_t)m.used, suffix);
    }
    if (is_date) {
        date_text(m.st, m.tmp, sizeof m.tmp);
    } else if (is_time) {
        snprintf(m.tmp, sizeof m.tmp, "%.2d:%.2d:%.2d", m.st.hh, m.st.mm, m.st.ss);
    } else if (stime2timestamp(&m.st, m.tmp, sizeof m.tmp, false, true) == 0) {
        return fail(m, kErrConvert, "Could not write a timestamp parameter");
    }
    if (!text_build(m)) return bind_put(m, Kind::Text, m.tmp, strlen(m.tmp));
    // Digits, '-', ':', '.', blanks and BC only: nothing to escape.
    if (put(m, prefix) < 0 || put(m, m.tmp) < 0) return -1;
    return put(m, suffix);
}

int shape_interval(Marker &m) {
    const char *s;
    size_t n;
    if (!m.textual && (m.ctype == SQL_C_INTERVAL_YEAR_TO_MONTH || m.ctype == SQL_C_INTERVAL_DAY_TO_SECOND)) {
        if (interval_text(m) < 0) return -1;
        s = m.tmp;
        n = strlen(s);
    } else {
        value_text(m, &s, &n);
    }
    if (!text_build(m)) return bind_put(m, Kind::Text, s, n);
    if (memchr(s, '\0', n) != nullptr) return fail(m, kErrConvert, "A character parameter value holds a NUL byte");
    return put_quoted(m, "'", s, n, "'");
}

// The id of a large object that holds the value.
int write_lob_id(Marker &m, bool clob) {
    const uint64_t id = OidValue(m.lobj_oid);
    if (!text_build(m)) {
        char bytes[8];
        const int width = m.lobj_oid.len == 8 ? 8 : 4;
        write_be(bytes, id, width);
        return bind_put(m, Kind::Binary, bytes, (size_t)width);
    }
    const char *type = server_from_410(m) ? "oid" : (clob ? "clob" : "blob");
    snprintf(m.tmp, sizeof m.tmp, "cast('%llu' as %s)", (unsigned long long)id, type);
    return put(m, m.tmp);
}

// A value stored in a new large object first (in a transaction of its own
// when none is open), then named by its id. An object written at execution
// time (put-data) is named as it is.
int write_inline_lob(Marker &m, bool clob) {
    if (m.is_lob) return write_lob_id(m, clob);
    ConnectionClass *conn = m.conn;
    if (conn == nullptr || m.value == nullptr || m.used < 0)
        return fail(m, QB_ERROR_NUMBER, "A large-object parameter needs a value");
    if (!CC_is_in_trans(conn) && !DBC_begin(conn))
        return fail(m, QB_ERROR_NUMBER, "Could not begin (in-line) a transaction");
    const Oid id = clob ? lo_creat_clob(conn, LO_MODE_READ_WRITE) : lo_creat_blob(conn, LO_MODE_READ_WRITE);
    if (OidValue(id) == 0) return fail(m, QB_ERROR_NUMBER, "Could not create (in-line) large object.");
    const int32_t fd = lob_open(conn, id, LO_MODE_WRITE);
    if (fd < 0) return fail(m, QB_ERROR_NUMBER, "Could not open (in-line) large object for writing.");
    if (!lo_write_all(conn, fd, clob, m.value, m.used)) {
        lob_close(conn, fd);
        return fail(m, QB_ERROR_NUMBER, "Could not write (in-line) large object.");
    }
    // A refused close has aborted the transaction the object was written in.
    if (lob_close(conn, fd) < 0) return fail(m, QB_ERROR_NUMBER, "Could not close (in-line) large object.");
    const StatementClass *stmt = m.stmt;
    const bool cursor_keeps_transaction = stmt != nullptr && stmt->options.cursor_type == SQL_CURSOR_FORWARD_ONLY &&
                                          stmt->options.use_server_cursor;
    if (!cursor_keeps_transaction && !DBC_autocommit_end(conn))
        return fail(m, QB_ERROR_NUMBER, "Could not commit (in-line) a transaction");
    m.lobj_oid = id;
    return write_lob_id(m, clob);
}

// A large-object id bound as an unsigned integer (long types).
int write_oid_value(Marker &m) {
    if (m.value == nullptr) return fail(m, kErrConvert, kMsgLongvarchar);
    if (!text_build(m)) {
        // The server reads an object id in its own width of identifiers,
        // whichever C type held it.
        char bytes[8];
        const uint64_t id = m.ctype == SQL_C_UBIGINT ? m.num.u : (uint64_t)m.num.i;
        const int width = m.conn != nullptr && m.conn->oid_bits == 64 ? 8 : 4;
        if (width == 4 && id > UINT32_MAX) return fail(m, kErrConvert, kMsgLongvarchar);
        write_be(bytes, id, width);
        return bind_put(m, Kind::Binary, bytes, (size_t)width);
    }
    snprintf(m.tmp, sizeof m.tmp, "cast('%s' as oid)", m.param_string);
    return put(m, m.tmp);
}

bool is_inline_character_server_type(uint64_t ob) {
    switch (ob) {
        case 1042: case 8016: case 8017: case 1043: case 8018: case 8019: case 25: case 142: case 11658:
            return true;
        default:
            return false;
    }
}

int shape_longvarchar(Marker &m) {
    if (m.ctype == SQL_C_UBIGINT || m.ctype == SQL_C_ULONG) return write_oid_value(m);
    if (m.value != nullptr) {
        if (m.ctype == SQL_C_CHAR) {
            // A NUL-terminated text is bounded by the declared column size
            // (0: no size declared).
            const uint64_t cs = m.ipar != nullptr ? m.ipar->column_size : 0;
            if (m.orig_used == SQL_NTS && cs != 0 && (uint64_t)m.used > cs) m.used = (SQLLEN)cs;
        } else if (m.ctype != SQL_C_WCHAR && m.ctype != SQL_C_BINARY) {
            return fail(m, kErrConvert, kMsgLongvarchar);
        }
    }
    if (is_inline_character_server_type(m.ob)) {
        if (m.value == nullptr) return fail(m, kErrConvert, kMsgLongvarchar);
        if (!text_build(m)) return bind_put(m, Kind::Text, m.value, (size_t)m.used);
        if (memchr(m.value, '\0', (size_t)m.used) != nullptr)
            return fail(m, kErrConvert, "A character parameter value holds a NUL byte");
        return put_quoted(m, "'", m.value, (size_t)m.used, "'");
    }
    if (m.conn != nullptr && m.ob == OidValue(m.conn->clobj_type) && m.ob != 0) return write_inline_lob(m, true);
    return fail(m, kErrConvert, kMsgNotLo);
}

int shape_longvarbinary(Marker &m) {
    if (m.ctype == SQL_C_UBIGINT || m.ctype == SQL_C_ULONG) return write_oid_value(m);
    if (m.ctype != SQL_C_CHAR && m.ctype != SQL_C_WCHAR && m.ctype != SQL_C_BINARY)
        return fail(m, kErrConvert, kMsgBinary);
    if (m.conn == nullptr || m.ob != OidValue(m.conn->blobj_type) || m.ob == 0)
        return fail(m, kErrConvert, kMsgNotBlob);
    return write_inline_lob(m, false);
}

// Even-length hexadecimal text.
bool is_hex_text(const char *s, size_t n) {
    if (n % 2 != 0) return false;
    for (size_t k = 0; k < n; k++)
        if (!is_hex_digit((unsigned char)s[k])) return false;
    return true;
}

int shape_binary(Marker &m) {
    if (m.ctype == SQL_C_BLOBLOCATER_PTR) return write_locator(m);
    if (m.ctype != SQL_C_BINARY && m.ctype != SQL_C_CHAR && m.ctype != SQL_C_WCHAR)
        return fail(m, kErrConvert, kMsgBinary);
    // Bytes into a large-object id parameter go into a new object.
    if (const int kind = lob_kind(m); kind != OB_LOB_NONE)
        return m.ctype == SQL_C_BINARY ? write_inline_lob(m, kind == OB_LOB_CLOB) : fail(m, kErrConvert, kMsgBinary);
    if (m.ob != kObBytea && m.ob != kObBlob) return fail(m, kErrConvert, kMsgNotBytea);
    const size_t n = (size_t)m.used;

    if (!text_build(m)) {
        if (m.ctype == SQL_C_BINARY) return bind_put(m, Kind::Binary, m.value, n);
        // Character input is hexadecimal text: decoded straight into the
        // package.
        if (!is_hex_text(m.value, n) || n / 2 > (size_t)INT32_MAX) return fail(m, kErrConvert, kMsgBinary);
        char *dst = bind_begin(m, Kind::Binary, n / 2);
        if (dst == nullptr) return -1;
        if (n > 0 && OB_hex2bin(m.value, dst, (int)n, n / 2) != (int)(n / 2)) return fail(m, kErrConvert, kMsgBinary);
        return 0;
    }

    if (server_from_410(m)) {
        if (m.ctype == SQL_C_BINARY) {
            if (n > (size_t)INT32_MAX / 2) return fail(m, kErrConvert, kMsgBinary);
            char *dst = text_reserve(m, 2 * n + 3);
            if (dst == nullptr) return -1;
            dst[0] = 'X';
            dst[1] = '\'';
            if (OB_bin2hex(m.value, dst + 2, (int)n, m.qb->str_alsize - m.qb->npos - 2) != (int)(2 * n))
                return fail(m, kErrConvert, kMsgBinary);
            dst[2 + 2 * n] = '\'';
            m.qb->npos += 2 * n + 3;
            terminate_output(m.qb);
            return 0;
        }
        if (!is_hex_text(m.value, n)) return fail(m, kErrConvert, kMsgBinary);
        if (put(m, "X'") < 0 || put(m, m.value, n) < 0) return -1;
        return put(m, "'");
    }

    // Older servers: octal escapes inside an ordinary literal. Character
    // input is decoded from hexadecimal in place, so it must be our copy.
    char *in = const_cast<char *>(m.value);
    if (m.ctype == SQL_C_CHAR) {
        m.temp.reset(static_cast<char *>(malloc(n + 1)));
        if (!m.temp) return fail(m, QB_ERROR_NUMBER, "No memory for a parameter value");
        memcpy(m.temp.get(), m.value, n);
        m.temp.get()[n] = '\0';
        in = m.temp.get();
    }
    if (n > (SIZE_MAX - 8) / 5) return fail(m, kErrConvert, kMsgBinary);
    MYLOG(DEBUG3, "SQL_VARBINARY: about to call convert_to_binary, used = %d\n", (int)(n > INT32_MAX ? INT32_MAX : n));
    bool escapes = false;
    if (open_quote(m, &escapes) < 0) return -1;
    char *dst = text_reserve(m, 5 * n + 1);
    if (dst == nullptr) return -1;
    const uint64_t w = convert_to_binary(in, dst, m.qb->str_alsize - m.qb->npos - 1, (int64_t)n, m.charflag ? 1 : 0,
                                         !escapes);
    if (w == CONVERT_TO_BINARY_FAILED) return fail(m, kErrConvert, kMsgBinary);
    m.qb->npos += (size_t)w;
    return put(m, "'");
}

// SQL_BIT, SQL_DECIMAL and the multi-field intervals without a structure.
int shape_remaining(Marker &m) {
    const bool bit = m.sqltype == SQL_BIT;
    const char *s;
    size_t n;
    value_text(m, &s, &n);
    if (!text_build(m)) {
        if (bit && (!m.textual || m.ob != kObBool)) {
            // Read as an integer: one byte for the boolean and one-byte
            // types, the server type's own form for the others.
            char work[kTmpSize];
            const size_t k = n < sizeof work - 1 ? n : sizeof work - 1;
            memcpy(work, s, k);
            work[k] = '\0';
            const char byte = strtoll(work, nullptr, 10) != 0 ? 1 : 0;
            if (m.ob == kObBool || m.ob == kObTinyint) return bind_put(m, Kind::Binary, &byte, 1);
            return bind_integer(m, byte);
        }
        return bind_put(m, Kind::Text, s, n);
    }
    if (m.textual && memchr(s, '\0', n) != nullptr)
        return fail(m, kErrConvert, "A character parameter value holds a NUL byte");
    const bool quoted = (bit && m.ob != kObBool) || (m.ob == kObBool && (m.ctype == SQL_C_CHAR || m.ctype == SQL_C_BIT)) ||
                        m.textual || !is_numeric_literal(s, n);
    if (quoted) return put_quoted(m, "'", s, n, "'");
    if (open_number(m, s, n) < 0) return -1;
    return put(m, s, n);
}

int shape_value(Marker &m) {
    switch (m.sqltype) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
            return shape_character(m);
        case SQL_NUMERIC:
            return shape_numeric(m);
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return shape_number(m);
        case SQL_DATE:
        case SQL_TYPE_DATE:
        case SQL_TIME:
        case SQL_TYPE_TIME:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            return shape_datetime(m);
        case SQL_INTERVAL_YEAR:
        case SQL_INTERVAL_MONTH:
        case SQL_INTERVAL_DAY:
        case SQL_INTERVAL_HOUR:
        case SQL_INTERVAL_MINUTE:
        case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_YEAR_TO_MONTH:
        case SQL_INTERVAL_DAY_TO_SECOND:
            return shape_interval(m);
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
            return shape_longvarchar(m);
        case SQL_LONGVARBINARY:
            return shape_longvarbinary(m);
        case SQL_BINARY:
        case SQL_VARBINARY:
            return shape_binary(m);
        case SQL_BIT:
        case SQL_DECIMAL:
        case SQL_INTERVAL_DAY_TO_HOUR:
        case SQL_INTERVAL_DAY_TO_MINUTE:
        case SQL_INTERVAL_HOUR_TO_MINUTE:
        case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            return shape_remaining(m);
        default:
            return fail(m, kErrCType, "Unsupported SQL type of a parameter");
    }
}

bool is_long_type(int16_t sqltype) {
    return sqltype == SQL_LONGVARCHAR || sqltype == SQL_WLONGVARCHAR || sqltype == SQL_LONGVARBINARY;
}

}  // namespace

int ResolveOneParam(QueryBuild *qb) {
    StatementClass *stmt = qb->stmt;
    const int32_t i = ++qb->param_number;
    Marker m;
    m.qb = qb;
    m.stmt = stmt;
    m.conn = qb->conn;
    m.i = i;
    if (stmt == nullptr) return fail(m, kErrTooFewParams, kMsgTooFew);
    m.pkg = stmt->bind_package;
    const APDFields *apd = qb->apdopts;
    const IPDFields *ipd = qb->ipdopts;
    const int16_t ipd_count = ipd != nullptr && ipd->parameters != nullptr ? ipd->count : 0;

    // The parameters after RETURNING ... INTO receive the returned values.
    if (ipd_count > 0 && stmt->statement != nullptr && STMT_find_returning_into(stmt, stmt->statement) >= 0 &&
        i >= ipd_count - stmt->returning_into_targets)
        return 0;

    if (qb->flags & FLGB_BUILD_PREPARE_STATEMENT) {
        char marker[16];
        snprintf(marker, sizeof marker, "$%d", i + 1);
        return put(m, marker) < 0 ? -1 : 0;
    }

    // A bind package holds one value and one format per IPD record.
    if (m.pkg != nullptr && (i >= ipd_count || m.pkg->param_format == nullptr))
        return fail(m, kErrTooFewParams, kMsgTooFew);

    if (apd == nullptr || apd->parameters == nullptr || i >= apd->allocated) {
        if (qb->flags & FLGB_PRE_EXECUTING) return write_null(m, true);
        return fail(m, kErrTooFewParams, kMsgTooFew);
    }
    const ParameterInfoClass *ap = &apd->parameters[i];

    // Output only: the value comes back; a bind build keeps the count of
    // values in step with a NULL.
    if (ap->paramType == 4) {
        if (!text_build(m)) return bind_null(m) < 0 ? -1 : 0;
        return put(m, "null") < 0 ? -1 : 0;
    }

    if (stmt->data_at_exec > 0) {
        MYLOG(DEBUG3, "%s: stmt->data_at_exec=%d, so return=%d\n", kFunc, stmt->data_at_exec, 99);
        return 99;
    }

    // Where the value is.
    if (ap->data_at_exec) {
        PutDataInfo *pdata = qb->pdata;
        if (pdata == nullptr) return fail(m, kErrTooFewParams, kMsgTooFew);
        if (pdata->allocated != apd->allocated) extend_putdata_info(pdata, apd->allocated, false);
        if (pdata->pdata == nullptr || i >= pdata->allocated)
            return fail(m, QB_ERROR_NUMBER, "No memory for the data-at-execution parameters");
        const PutDataClass *pd = &pdata->pdata[i];
        m.used = pd->EXEC_used != nullptr ? *pd->EXEC_used : SQL_NTS;
        m.value = pd->EXEC_buffer;
        m.lobj_oid = pd->lobj_oid;
        m.is_lob = OidValue(pd->lobj_oid) != 0 && (pd->lobj_oid.len == 4 || pd->lobj_oid.len == 8);
    } else {
        const int64_t offset = apd->param_offset_ptr != nullptr ? *apd->param_offset_ptr : 0;
        const int64_t row = qb->current_row;
        if (ap->buffer != nullptr) {
            const int64_t stride = apd->param_bind_type != 0 ? apd->param_bind_type : ap->buflen;
            m.value = static_cast<const char *>(ap->buffer) + offset + (row > 0 ? row * stride : 0);
        }
        if (ap->used != nullptr) {
            const int64_t stride = apd->param_bind_type != 0 ? apd->param_bind_type : (int64_t)sizeof(SQLLEN);
            const char *word = reinterpret_cast<const char *>(ap->used) + offset + row * stride;
            m.used = load<SQLLEN>(word);
        } else {
            m.used = ap->buflen;
        }
    }
    m.orig_used = m.used;

    if (m.used == SQL_NULL_DATA) return write_null(m, false);
    if (m.used == -5) {  // SQL_DEFAULT_PARAM
        if (stmt->statement_type == STMT_TYPE_PROCCALL) return fail(m, kErrNoDefault, kMsgNoDefault);
        // A Bind message has no form for a default.
        if (!text_build(m))
            return fail(m, kErrNoDefault, "A parameter value SQL_DEFAULT_PARAM cannot be sent as a bind value");
        return put(m, "DEFAULT") < 0 ? -1 : 0;
    }
    if (m.value == nullptr) {
        if (qb->flags & FLGB_PRE_EXECUTING) return write_null(m, true);
        if (!m.is_lob || !is_long_type(ap->SQLType)) {
            if (!text_build(m)) return fail(m, kErrConvert, "A parameter has no value buffer");
            return put(m, "?") < 0 ? -1 : 0;
        }
    }

    m.ctype = ap->CType;
    m.sqltype = ap->SQLType;
    m.ipar = i < ipd_count ? &ipd->parameters[i] : nullptr;
    m.ob = m.ipar != nullptr ? OidValue(m.ipar->OBType) : 0;
    MYLOG(DEBUG3, "%s: from(fcType) = %d, to(fSqlType) = %d\n", kFunc, m.ctype, m.sqltype);
    if (!validate_ctype_to_sqltype(m.ctype, m.sqltype)) {
        MYLOG(ERROR, "fCType(%d) to sqltype(%d) is invalid\n", m.ctype, m.sqltype);
        return fail_on_statement(m, kErrInvalidBufferType, "Invalid buffer type.", "HY003");
    }
    if (m.ctype == SQL_C_DEFAULT) m.ctype = sqltype_to_default_ctype(m.conn, m.sqltype);

    // A time carries the date of the statement's execution.
    if (m.ctype == SQL_C_DATE || m.ctype == SQL_C_TIME || m.ctype == SQL_C_TYPE_DATE || m.ctype == SQL_C_TYPE_TIME) {
        const time_t now = STMT_get_time(stmt);
        struct tm tm {};
        if (localtime_r(&now, &tm) == nullptr) return fail(m, kErrConvert, "Could not compute the local date");
        m.st.y = tm.tm_year + 1900;
        m.st.m = tm.tm_mon + 1;
        m.st.d = tm.tm_mday;
    }

    if (!text_build(m)) {
        char *f = m.pkg->param_format + 2 * (size_t)i;
        if (stmt->bind_paramset_size == 0) {
            m.fmt = obtype_bind_format(m.ipar != nullptr ? m.ipar->OBType : Oid{4, {0}}, m.ctype);
            write_be(f, (uint64_t)m.fmt, 2);
        } else {
            m.fmt = read_be16(f);
        }
    }

    if (m.value != nullptr && read_c_value(m) < 0) return -1;
    return shape_value(m) < 0 ? -1 : 0;
}

int ResolveNumericParam(const SQL_NUMERIC_STRUCT *ns, char *out) {
    out[0] = '\0';
    const int precision = ns->precision;
    const int scale = ns->scale;
    if (precision > NUMERIC_MAX_PRECISION || scale < 0 || scale > precision) return 0;
    if (precision == 0) {
        strcpy(out, "0");
        return 1;
    }

    // The bytes a value of `precision` digits can use: positions k with
    // 256^k below 10^precision, that is, whose 256^k has at most `precision`
    // decimal digits (no power of 256 above 1 is a power of 10).
    static constexpr int kDigitsOf256Power[SQL_MAX_NUMERIC_LEN] = {1,  3,  5,  8,  10, 13, 15, 17,
                                                                   20, 22, 25, 27, 29, 32, 34, 37};
    int used = 0;
    while (used < SQL_MAX_NUMERIC_LEN && kDigitsOf256Power[used] <= precision) used++;
    for (int k = used; k < SQL_MAX_NUMERIC_LEN; k++)
        if (ns->val[k] != 0) return 0;
    // The magnitude, least significant byte first.
    uint8_t v[SQL_MAX_NUMERIC_LEN];
    memcpy(v, ns->val, (size_t)used);
    const bool negative = ns->sign == 0;

    if (precision <= 9) {
        int64_t iv = 0;  // at most 4 bytes
        for (int k = used - 1; k >= 0; k--) iv = (iv << 8) | v[k];
        if (scale == 0) {
            snprintf(out, NUMERIC_TEXT_SIZE, "%lld", (long long)(negative ? -iv : iv));
        } else {
            // scale <= precision <= 9 here.
            const int sc = scale < 9 ? scale : 9;
            int64_t d = 1;
            for (int k = 0; k < sc; k++) d *= 10;
            char frac[24];
            snprintf(frac, sizeof frac, "%0*lld", sc, (long long)(iv % d));
            snprintf(out, NUMERIC_TEXT_SIZE, "%s%lld.%s", negative && iv != 0 ? "-" : "", (long long)(iv / d), frac);
        }
        return 1;
    }

    // Decimal digits, most significant first (at most 39 for 16 bytes).
    char digits[48];
    int nd = 0;
    char rev[48];
    // Long division of the bytes by 10, one digit a round.
    int top = used;
    while (top > 0 && v[top - 1] == 0) top--;
    do {
        unsigned rem = 0;
        for (int k = top - 1; k >= 0; k--) {
            const unsigned cur = rem * 256u + v[k];
            v[k] = (uint8_t)(cur / 10u);
            rem = cur % 10u;
        }
        rev[nd++] = (char)('0' + (int)rem);
        while (top > 0 && v[top - 1] == 0) top--;
    } while (top > 0 && nd < (int)sizeof rev);
    for (int k = 0; k < nd; k++) digits[k] = rev[nd - 1 - k];

    size_t o = 0;
    if (negative) out[o++] = '-';
    const int above = nd - scale;
    if (above > 0) {
        memcpy(out + o, digits, (size_t)above);
        o += (size_t)above;
    } else {
        out[o++] = '0';
    }
    if (scale > 0) {
        out[o++] = '.';
        for (int k = nd; k < scale; k++) out[o++] = '0';
        const int from = above > 0 ? above : 0;
        memcpy(out + o, digits + from, (size_t)(nd - from));
        o += (size_t)(nd - from);
    }
    out[o] = '\0';
    return 1;
}
