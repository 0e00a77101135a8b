// Translation of ODBC escape clauses ({d}, {t}, {ts}, {oj}, {escape}, {fn})
// into server SQL.
//
// The scanner hands over at the "{" and expects opos back on the last byte
// the clause consumed. Every byte this file consumes itself is passed through
// the multibyte walker in order (the walker has always visited exactly up to
// opos), and no byte of a multibyte character is ever taken for a brace,
// parenthesis, comma or blank. The text inside a function's parentheses is
// scanned by the scanner itself into a nested build, so markers, quotes and
// inner escapes there behave as they do outside.
//
// Application text that this file writes out without the scanner having read
// it (a date/time value, an escape character, a function name) must leave the
// server outside any literal, identifier or comment, exactly where the
// scanner believes it is: otherwise a parameter value substituted later in
// the statement would be read by the server as SQL. Such text is refused.
#include "convert/builder.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "convert/proccall.h"
#include "statement/statement.h"

namespace {

// Bytes of the keyword kept (the rest of a longer run is passed over).
constexpr size_t ESC_KEYWORD_MAX = 32;
// Longest value of a d, t, ts or escape clause.
constexpr size_t ESC_VALUE_MAX = 127;
// Room of the formatted cast of a d, t or ts clause.
constexpr size_t ESC_LITERAL_SIZE = 1024;
// Longest function name.
constexpr size_t ESC_FUNC_NAME_MAX = 64;
// Argument slots of a function clause: the arguments and the closing mark.
constexpr int ESC_ARG_SLOTS = 16;
constexpr int ESC_ARGS_MAX = ESC_ARG_SLOTS - 1;
// Escapes nested inside function arguments; every level takes a nested build
// and a few kilobytes of stack.
constexpr int ESC_NEST_MAX = 32;
// A parameter to be supplied at execution time (passed through from the
// parameter substitution).
constexpr int ESC_NEED_DATA = 99;

struct MapFunc {
    const char *name;  // "%N" first: only with exactly N arguments
    const char *tmpl;  // "$d": argument d; "$*": all arguments
};

const MapFunc mapFuncs[] = {
    {"BIT_LENGTH", "BIT_LENGTH($1)"},
    {"CHAR", "CHR($*)"},
    {"CHAR_LENGTH", "CHAR_LENGTH($1)"},
    {"CHARACTER_LENGTH", "CHARACTER_LENGTH($1)"},
    {"CONCAT", "TEXTCAT($*)"},
    {"INSERT", "ISNULL(SUBSTR($1, 1, ($2)-1), '') || $4 || ISNULL(SUBSTR($1, ($2) + ($3)),'')"},
    {"LCASE", "LOWER($*)"},
    {"LEFT", "SUBSTRING($1 from 1 for $2)"},
    {"%2LOCATE", "CASE $1 WHEN '' THEN 1 ELSE STRPOS($2, $1) END"},
    {"%3LOCATE",
     "(CASE $1 WHEN '' THEN 1 ELSE 0 END) + (CASE $1 WHEN '' THEN 0 ELSE 1 END)*(SELECT CASE x WHEN 0 THEN 0 ELSE "
     "(SELECT CASE $3 WHEN 0 THEN x+$3 ELSE x+$3-1 END) END FROM (SELECT STRPOS(substring($2 from $3), $1) AS x) foo)"},
    {"LENGTH", "CHAR_LENGTH($*)"},
    {"LTRIM", "LTRIM($*)"},
    {"OCTET_LENGTH", "OCTET_LENGTH($1)"},
    {"RIGHT", "SUBSTRING($1 from char_length($1)-$2+1 for char_length($1))"},
    {"SPACE", "REPEAT(' ', $1)"},
    {"REPEAT", "REPEAT($*)"},
    {"REPLACE", "REPLACE($*)"},
    {"RTRIM", "RTRIM($*)"},
    {"SUBSTRING", "SUBSTR($*)"},
    {"UCASE", "UPPER($*)"},
    {"CEILING", "CEIL($*)"},
    {"LOG", "LN($*)"},
    {"LOG10", "LOG($*)"},
    {"POWER", "POW($*)"},
    {"%0RAND", "RANDOM()"},
    {"%1RAND", "(SETSEED($1) * .0 + RANDOM())"},
    {"TRUNCATE", "TRUNC($*)"},
    {"CURRENT_DATE", "CURRENT_DATE"},
    {"CURRENT_TIME", "CURRENT_TIME"},
    {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
    {"LOCALTIME", "LOCALTIME"},
    {"LOCALTIMESTAMP", "LOCALTIMESTAMP"},
    {"CURRENT_USER", "CAST(current_user as text)"},
    {"SESSION_USER", "CAST(session_user as text)"},
    {"CURDATE", "CURRENT_DATE"},
    {"CURTIME", "CURRENT_TIME"},
    {"DAYNAME", "TO_CHAR(timestamp $1, 'Day')"},
    {"DAYOFMONTH", "DATEPART('day',timestamp $1)"},
    {"DAYOFWEEK", "DATEPART('dow',timestamp $1)"},
    {"DAYOFYEAR", "DATEPART('doy',timestamp $1)"},
    {"HOUR", "DATEPART('hour',time $1)"},
    {"HOUR_INTERVAL", "DATEPART('hour',interval $1)"},
    {"MINUTE", "DATEPART('minute',time $1)"},
    {"MINUTE_INTERVAL", "DATEPART('minute',interval $1)"},
    {"MONTH", "DATEPART('month',timestamp $1)"},
    {"MONTHNAME", "TO_CHAR(timestamp $1, 'Month')"},
    {"QUARTER", "DATEPART('quarter',timestamp $1)"},
    {"SECOND", "DATEPART('second',time $1)"},
    {"SECOND_INTERVAL", "DATEPART('second',interval $1)"},
    {"WEEK", "DATEPART('week',timestamp $1)"},
    {"YEAR", "DATEPART('year',timestamp $1)"},
    {"DATABASE", "CURRENT_DATABASE()"},
    {"IFNULL", "COALESCE($1, $2)"},
    {"USER", "CAST(current_user as text)"},
    {"CONVERT", "CAST($1 AS $2)"},
};
static_assert(sizeof mapFuncs / sizeof mapFuncs[0] == 55);

struct MapType {
    const char *sql_type;
    const char *server_type;
};

const MapType maptype[] = {
    {"SQL_CHAR", "BPCHAR"},
    {"SQL_NUMERIC", "NUMERIC"},
    {"SQL_DECIMAL", "NUMERIC"},
    {"SQL_INTEGER", "INT4"},
    {"SQL_SMALLINT", "INT2"},
    {"SQL_FLOAT", "FLOAT8"},
    {"SQL_REAL", "FLOAT4"},
    {"SQL_DOUBLE", "FLOAT8"},
    {"SQL_DATETIME", "DATE"},
    {"SQL_TYPE_DATE", "DATE"},
    {"SQL_TYPE_TIME", "TIME"},
    {"SQL_TYPE_TIMESTAMP", "TIMESTAMP WITHOUT TIME ZONE"},
    {"SQL_DATE", "DATE"},
    {"SQL_TIME", "TIME"},
    {"SQL_TIMESTAMP", "TIMESTAMP WITHOUT TIME ZONE"},
    {"SQL_VARCHAR", "VARCHAR"},
    {"SQL_LONGVARCHAR", "CLOB"},
    {"SQL_BINARY", "BYTEA"},
    {"SQL_VARBINARY", "BYTEA"},
    {"SQL_LONGVARBINARY", "BLOB"},
    {"SQL_BIGINT", "INT8"},
    {"SQL_TINYINT", "INT2"},
    {"SQL_BIT", "CHAR"},
    {"SQL_WLONGVARCHAR", "TEXT"},
    {"SQL_WVARCHAR", "VARCHAR"},
    {"SQL_WCHAR", "BPCHAR"},
};

thread_local int escape_nesting = 0;

// Counts one level of escape nesting for as long as it lives.
struct NestingLevel {
    NestingLevel() { escape_nesting++; }
    ~NestingLevel() { escape_nesting--; }
    NestingLevel(const NestingLevel &) = delete;
    NestingLevel &operator=(const NestingLevel &) = delete;
};

// The build of a function's arguments; released on every way out.
struct NestedBuild {
    QueryBuild qb;
    explicit NestedBuild(const QueryBuild *parent) { QB_initialize_copy(&qb, parent, QB_NESTED_SIZE); }
    ~NestedBuild() { QB_Destructor(&qb); }
    NestedBuild(const NestedBuild &) = delete;
    NestedBuild &operator=(const NestedBuild &) = delete;
};

// The arguments of a function clause as positions in the nested output.
struct FnArgs {
    int64_t start[ESC_ARG_SLOTS];  // -1: the end of the list
    int64_t end[ESC_ARG_SLOTS];    // the argument's last byte
    int64_t consumed;              // nested output length after the last ")"
};

bool is_sql_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ident_byte(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool is_tag_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

bool ascii_ieq(const char *a, size_t alen, const char *b) {
    const size_t blen = strlen(b);
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; i++)
        if (ascii_lower((unsigned char)a[i]) != ascii_lower((unsigned char)b[i])) return false;
    return true;
}

void set_error(QueryBuild *qb, const char *func, const char *message) {
    qb->errornumber = QB_ERROR_NUMBER;
    qb->errormsg = message;
    MYLOG(ERROR, "%s %s\n", func, message);
}

// The byte after opos: -1 at the end of the text, -2 when it belongs to a
// multibyte character, else the byte (a character of its own). Judged with
// the walker's rule from its state at opos, without moving it.
int peek_next(const QueryParse *qp) {
    if (qp->opos + 1 >= qp->stmt_len) return -1;
    const unsigned char c = (unsigned char)qp->statement[qp->opos + 1];
    if (c >= 0x80 || OB_CS_stat(ENCODE_STATUS(qp->encstr), c, qp->encstr.ccsc) != 0) return -2;
    return c;
}

// Consumes the next byte: opos moves onto it and the walker visits it.
unsigned char take_next(QueryParse *qp) {
    qp->opos++;
    return (unsigned char)encoded_byte_check(&qp->encstr, (int32_t)qp->opos);
}

void skip_blanks(QueryParse *qp) {
    for (int c = peek_next(qp); c >= 0 && is_sql_space((unsigned char)c); c = peek_next(qp)) take_next(qp);
}

// True when the server, reading these n bytes from outside any literal,
// identifier or comment (multibyte state st before the first), ends outside
// them again and opens no comment or dollar quote on the way. after_word:
// the byte written before them continues a word (then an "E" at their start
// makes no E'' literal). A backslash inside a double-quoted part is refused:
// whether it escapes is not the same for every server. n is at most
// ESC_VALUE_MAX + 1.
bool lexically_closed_after(const QueryBuild *qb, int32_t ccsc, int32_t st, const char *s, size_t n,
                            bool after_word) {
    if (n > ESC_VALUE_MAX + 1) return false;
    // single[i]: byte i is a character of its own, not part of a multibyte one.
    bool single[ESC_VALUE_MAX + 1];
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)s[i];
        st = OB_CS_stat(st, c, ccsc);
        single[i] = st == 0 && c < 0x80;
    }
    // A byte of a multibyte character continues a word like a letter does.
    auto word_byte = [&](size_t i) { return !single[i] || is_ident_byte((unsigned char)s[i]); };
    enum { OUTSIDE, LITERAL, IDENT } where = OUTSIDE;
    bool estring = false;
    bool skip = false;
    for (size_t i = 0; i < n; i++) {
        if (skip) {
            skip = false;
            continue;
        }
        if (!single[i]) continue;
        const unsigned char c = (unsigned char)s[i];
        const unsigned char next = i + 1 < n ? (unsigned char)s[i + 1] : 0;
        switch (where) {
            case OUTSIDE:
                if (c == '\'') {
                    where = LITERAL;
                    estring = i >= 1 && single[i - 1] && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                              (i == 1 ? !after_word : !word_byte(i - 2));
                } else if (c == '"') {
                    where = IDENT;
                } else if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
                    return false;
                } else if (c == '$' && (i == 0 || !word_byte(i - 1)) && (next == '$' || is_tag_start(next))) {
                    return false;
                }
                break;
            case LITERAL:
                if (c == '\\' && (estring || qb->backslash_escapes)) {
                    skip = true;
                } else if (c == '\'') {
                    if (next == '\'')
                        skip = true;
                    else
                        where = OUTSIDE;
                }
                break;
            case IDENT:
                if (c == '\\') return false;
                if (c == '"') {
                    if (next == '"')
                        skip = true;
                    else
                        where = OUTSIDE;
                }
                break;
        }
    }
    return where == OUTSIDE && !skip;
}

// Text is accepted only when it closes whatever the output holds before it.
bool lexically_closed(const QueryBuild *qb, int32_t ccsc, int32_t st, const char *s, size_t n) {
    return lexically_closed_after(qb, ccsc, st, s, n, false) && lexically_closed_after(qb, ccsc, st, s, n, true);
}

// The value of a d, t, ts or escape clause: the bytes after opos up to the
// next "}" that is a character of its own (quotes do not hide it), which is
// consumed too. 0, or -1 with the error left in qb (none for a text that ends
// first: the scanner's own error then applies).
int read_clause_value(QueryParse *qp, QueryBuild *qb, char (&value)[ESC_VALUE_MAX + 1], size_t *len) {
    const int32_t st = ENCODE_STATUS(qp->encstr);
    size_t n = 0;
    for (;;) {
        const int c = peek_next(qp);
        if (c == -1) return -1;
        const unsigned char b = take_next(qp);
        if (c == '}') break;
        if (n == ESC_VALUE_MAX) {
            set_error(qb, "convert_escape", "ODBC escape clause value longer than 127 bytes");
            return -1;
        }
        value[n++] = (char)b;
    }
    value[n] = '\0';
    if (!lexically_closed(qb, qp->encstr.ccsc, st, value, n)) {
        set_error(qb, "convert_escape", "ODBC escape clause value leaves a quote or comment open");
        return -1;
    }
    *len = n;
    return 0;
}

// The first mapFuncs row for the name and the argument count; nullptr when
// none applies.
const MapFunc *mapFunction(const char *name, size_t len, int nargs) {
    for (const MapFunc &row : mapFuncs) {
        const char *fname = row.name;
        if (fname[0] == '%' && fname[1] >= '0' && fname[1] <= '9') {
            if (nargs != fname[1] - '0') continue;
            fname += 2;
        }
        if (ascii_ieq(name, len, fname)) return &row;
    }
    return nullptr;
}

// The server type for an ODBC SQL type name (exact comparison); nullptr when
// the name has no row.
const char *maptypefunc(const char *type, size_t len) {
    for (const MapType &row : maptype) {
        if (strlen(row.sql_type) == len && memcmp(row.sql_type, type, len) == 0) return row.server_type;
    }
    return nullptr;
}

// Passes the byte at opos through the token scanner. 1: a plain byte the
// caller reads (not escaped, quoted, commented or inside a multibyte
// character); 0: the scanner has taken it; -1 (the error in qb or on the
// statement) or ESC_NEED_DATA.
int next_plain_byte(QueryParse *qp, QueryBuild *qb) {
    const bool escaped = qp->in_escape != 0;
    const int rc = inner_process_tokens(qp, qb);
    if (rc == ESC_NEED_DATA) return rc;
    if (rc != 0) return -1;
    const bool taken = escaped || qp->in_quote || qp->in_dquote || qp->in_dollar ||
                       qp->in_line_comment || qp->comment_depth > 0 || ENCODE_STATUS(qp->encstr) != 0;
    return taken ? 0 : 1;
}

// Scans the argument list that opens at the byte after opos into the nested
// build, up to the "}" that closes the clause (opos ends on it). 0, -1 (the
// error in nb, or on the statement) or ESC_NEED_DATA.
int processParameters(QueryParse *qp, QueryBuild *nb, FnArgs *args) {
    const char *text = qp->statement;
    int depth = 0;
    int cur = -1;  // the open argument's slot
    bool closed = false;
    args->start[0] = -1;
    args->consumed = 0;
    for (qp->opos++; qp->opos < qp->stmt_len; qp->opos++) {
        const unsigned char before = (unsigned char)text[qp->opos];
        // Once the list is closed only blanks may come before the "}": text
        // there would otherwise vanish from the statement unseen.
        if (closed && before != '}' && !is_sql_space(before)) {
            set_error(nb, "processParameters", "ODBC escape function has text after its closing )");
            return -1;
        }
        const int rc = next_plain_byte(qp, nb);
        if (rc == 0) continue;
        if (rc != 1) return rc;
        const unsigned char c = (unsigned char)text[qp->opos];
        const int64_t len = (int64_t)nb->npos;
        switch (c) {
            case '(':
                if (depth == 0) {
                    cur = 0;
                    args->start[0] = len;
                }
                depth++;
                break;
            case ')':
                if (depth == 0) break;  // unreachable: the list opens with "("
                depth--;
                if (depth == 0) {
                    args->end[cur] = len - 2;
                    args->start[cur + 1] = -1;
                    closed = true;
                }
                args->consumed = len;
                break;
            case ',':
                if (depth == 1) {
                    if (cur + 1 >= ESC_ARGS_MAX) {
                        set_error(nb, "processParameters", "ODBC escape function has more than 15 arguments");
                        return -1;
                    }
                    args->end[cur] = len - 2;
                    cur++;
                    args->start[cur] = len;
                }
                break;
            case '}':
                if (depth == 0) return 0;
                break;
            default:
                break;
        }
    }
    qp->opos = qp->stmt_len - 1;
    if (!closed) {
        MYLOG(ERROR, "%s closing ) not found %d\n", "processParameters", depth);
        nb->errornumber = QB_ERROR_NUMBER;
        nb->errormsg = "processParameters closing ) not found";
        return -1;
    }
    set_error(nb, "processParameters", "ODBC escape function not closed by }");
    return -1;
}

// Writes the nested output from position from to to (inclusive); nothing
// when the range is empty.
int write_range(QueryBuild *qb, const QueryBuild *nb, int64_t from, int64_t to) {
    if (nb->query_statement == nullptr || from < 0 || to < from || (size_t)to >= nb->npos) return 0;
    return QB_append_bytes(qb, nb->query_statement + from, (size_t)(to - from + 1));
}

// The CONVERT target: its maptype row's server type, or the text itself
// (without its leading blanks) when it names no row.
int write_convert_target(QueryBuild *qb, const QueryBuild *nb, int64_t from, int64_t to) {
    if (nb->query_statement == nullptr || from < 0 || to < from || (size_t)to >= nb->npos) return 0;
    const char *s = nb->query_statement;
    while (from <= to && is_sql_space((unsigned char)s[from])) from++;
    int64_t last = to;
    while (last >= from && is_sql_space((unsigned char)s[last])) last--;
    if (last < from) return 0;
    const char *server_type = maptypefunc(s + from, (size_t)(last - from + 1));
    if (server_type != nullptr) return QB_append_str(qb, server_type);
    return write_range(qb, nb, from, to);
}

// The template's text before t ends with a type name that makes the
// argument a typed literal (timestamp '...'), where parentheses are refused.
bool typed_literal_operand(const char *tmpl, const char *t) {
    static const char *const kTypes[] = {"timestamp ", "time ", "interval "};
    for (const char *type : kTypes) {
        const size_t n = strlen(type);
        if ((size_t)(t - tmpl) >= n && ascii_ieq(t - n, n, type) &&
            (t - tmpl == (ptrdiff_t)n || !is_ident_byte((unsigned char)t[-(ptrdiff_t)n - 1])))
            return true;
    }
    return false;
}

// Writes the template with the arguments put in. Each argument goes in
// parentheses, so that it stays one operand whatever it holds: a value
// of -1 after the template's "-" would otherwise open a comment. The
// exceptions take no parentheses: CONVERT's type name and a typed literal's
// text. 0 or -1 (error in qb).
int write_template(QueryBuild *qb, const QueryBuild *nb, const FnArgs *args, int nargs, const char *tmpl,
                   bool is_convert) {
    for (const char *t = tmpl; *t != '\0'; t++) {
        if (*t != '$') {
            if (QB_append_char(qb, *t) < 0) return -1;
            continue;
        }
        const char sel = t[1];
        if (sel == '*') {
            if (write_range(qb, nb, 1, args->consumed - 2) < 0) return -1;
        } else if (sel >= '0' && sel <= '9') {
            const int d = sel - '0';
            if (d == 0 || d > nargs) {
                qb->errornumber = QB_ERROR_NUMBER;
                qb->errormsg = "param not found";
                MYLOG(ERROR, "%s %" PRId64 "th param not found for the expression %s\n", "convert_escape", (int64_t)d,
                      tmpl);
                return -1;
            }
            int rc;
            if (is_convert && d == 2) {
                rc = write_convert_target(qb, nb, args->start[d - 1], args->end[d - 1]);
            } else if (typed_literal_operand(tmpl, t)) {
                rc = write_range(qb, nb, args->start[d - 1], args->end[d - 1]);
            } else {
                rc = QB_append_char(qb, '(') < 0 || write_range(qb, nb, args->start[d - 1], args->end[d - 1]) < 0 ||
                             QB_append_char(qb, ')') < 0
                         ? -1
                         : 0;
            }
            if (rc < 0) return -1;
        } else {
            qb->errornumber = QB_ERROR_NUMBER;
            qb->errormsg = "internal expression error";
            MYLOG(ERROR, "%s internal expression error %s\n", "convert_escape", tmpl);
            return -1;
        }
        t++;
    }
    return 0;
}

// The arguments that the list holds: a single empty or blank one is none.
int count_arguments(const QueryBuild *nb, const FnArgs *args) {
    int n = 0;
    while (n < ESC_ARG_SLOTS && args->start[n] >= 0) n++;
    if (n == 1) {
        const int64_t from = args->start[0], to = args->end[0];
        if (to < from) return 0;
        if (nb->query_statement == nullptr) return n;
        bool blank = true;
        for (int64_t i = from; i <= to && blank; i++) blank = is_sql_space((unsigned char)nb->query_statement[i]);
        if (blank) return 0;
    }
    return n;
}

// {fn name(arguments)}: opos is on the last blank after "fn" (or on "n").
int convert_function(QueryParse *qp, QueryBuild *qb) {
    char name[ESC_FUNC_NAME_MAX + 1];
    size_t nlen = 0;
    const int32_t name_state = ENCODE_STATUS(qp->encstr);
    for (int c = peek_next(qp); c != -1 && (c == -2 || (!is_sql_space((unsigned char)c) && c != '('));
         c = peek_next(qp)) {
        if (nlen == ESC_FUNC_NAME_MAX) {
            set_error(qb, "convert_escape", "ODBC escape function name longer than 64 bytes");
            return -1;
        }
        name[nlen++] = (char)take_next(qp);
    }
    name[nlen] = '\0';
    if (!lexically_closed(qb, qp->encstr.ccsc, name_state, name, nlen)) {
        set_error(qb, "convert_escape", "ODBC escape function name leaves a quote or comment open");
        return -1;
    }
    skip_blanks(qp);
    // EXTRACT( HOUR ...) and its kin: the byte two places after the "(".
    const size_t probe = qp->opos + 3;
    const unsigned char remembered = probe < qp->stmt_len ? (unsigned char)qp->statement[probe] : 0;

    const int next = peek_next(qp);
    if (next != '(') {
        // No argument list: the name stays as written. The closing "}" goes
        // with it; any other byte is left to the scanner rather than lost.
        if (QB_append_bytes(qb, name, nlen) < 0) return -1;
        if (next == '}') take_next(qp);
        return 0;
    }

    NestedBuild nested(qb);
    QueryBuild *nb = &nested.qb;
    if (nb->query_statement == nullptr) {
        set_error(qb, "convert_escape", "Query buffer allocate error");
        return -1;
    }
    FnArgs args;
    int rc = processParameters(qp, nb, &args);
    if (rc == 0) {
        const int nargs = count_arguments(nb, &args);
        const char *fname = name;
        size_t flen = nlen;
        if (strcmp(name, "EXTRACT") == 0) {
            const char *replacement = remembered == 'H'   ? "HOUR_INTERVAL"
                                      : remembered == 'M' ? "MINUTE_INTERVAL"
                                      : remembered == 'S' ? "SECOND_INTERVAL"
                                                          : nullptr;
            if (replacement != nullptr) {
                fname = replacement;
                flen = strlen(replacement);
            }
        }
        const MapFunc *row = mapFunction(fname, flen, nargs);
        if (row == nullptr) {
            if (QB_append_bytes(qb, name, nlen) < 0 || write_range(qb, nb, 0, args.consumed - 1) < 0) rc = -1;
        } else if (write_template(qb, nb, &args, nargs, row->tmpl, ascii_ieq(fname, flen, "CONVERT")) < 0) {
            rc = -1;
        }
    }
    if (qb->errornumber == 0) {
        qb->errornumber = nb->errornumber;
        qb->errormsg = nb->errormsg;
    }
    if (rc == 0) {
        // Markers resolved inside the arguments count for the whole statement.
        qb->param_number = nb->param_number;
        qb->flags = nb->flags;
    }
    return rc;
}

// The next four bytes read "call" (any letter case) and a blank follows.
bool call_follows(const QueryParse *qp) {
    if (qp->opos + 5 >= qp->stmt_len || peek_next(qp) < 0) return false;
    const char *p = qp->statement + qp->opos + 1;
    return ascii_ieq(p, 4, "call") && is_sql_space((unsigned char)p[4]);
}

void take_bytes(QueryParse *qp, size_t n) {
    for (size_t i = 0; i < n; i++) take_next(qp);
}

// Clears proc_no_param when an argument list may follow.
void note_argument_list(QueryParse *qp, const QueryBuild *qb) {
    if (OB_mbschr(qb->ccsc, qp->statement + qp->opos, '(') != nullptr) qp->proc_no_param = 0;
}

// The called procedure's name as written, from the byte after opos: plain
// name bytes, multibyte characters, "." and double-quoted parts. It is
// written to the server unscanned, so it must leave the server where the
// scanner stands: outside any literal, identifier or comment. 0 with opos
// on its last byte, or -1 (error in qb).
int read_call_name(QueryParse *qp, QueryBuild *qb, ProcCallName *name) {
    name->text = qp->statement + qp->opos + 1;
    name->len = 0;
    name->dot = SIZE_MAX;
    bool quoted = false;
    for (;;) {
        const int c = peek_next(qp);
        if (quoted) {
            if (c == -1) {
                set_error(qb, "convert_escape", "ODBC call escape: the procedure name has an unclosed quote");
                return -1;
            }
            if (c == '\\') {
                set_error(qb, "convert_escape", "ODBC call escape: a backslash in a quoted procedure name");
                return -1;
            }
            if (c == '"') quoted = false;
        } else {
            if (c == -1 || (c >= 0 && (is_sql_space((unsigned char)c) || c == '(' || c == ';' || c == '}'))) break;
            if (c == '"') {
                quoted = true;
            } else if (c == '.') {
                if (name->dot == SIZE_MAX) name->dot = name->len;
            } else if (c >= 0 && !is_ident_byte((unsigned char)c)) {
                set_error(qb, "convert_escape", "ODBC call escape: the procedure name is not a plain or quoted name");
                return -1;
            }
        }
        take_next(qp);
        name->len++;
    }
    if (name->dot == SIZE_MAX) name->dot = name->len;
    if (name->len == 0) {
        set_error(qb, "convert_escape", "ODBC call escape names no procedure");
        return -1;
    }
    return 0;
}

// Old servers take each argument behind the type name of its parameter:
// the argument list from the "(" after opos to the "}" that closes the
// clause, written with the type names of the procedure's catalog rows (a
// function's return value first). 0, -1 or ESC_NEED_DATA.
int typed_argument_list(QueryParse *qp, QueryBuild *qb, const ProcCallName &name) {
    if (qb->stmt == nullptr) {
        set_error(qb, "convert_escape", "ODBC call escape outside a statement");
        return -1;
    }
    auto params = std::make_unique<ProcParams>();
    if (ProcParamsRead(qb->stmt, name, params.get()) < 0) return -1;
    const int count = params->count;
    // Writes the type name of argument i, when a row gives one.
    auto type_of = [&](int i) -> int {
        if (i >= count) return 0;
        const char *type = params->entry[i].type_name;
        const size_t n = strlen(type);
        if (!lexically_closed(qb, qp->encstr.ccsc, 0, type, n)) {
            set_error(qb, "convert_escape", "ODBC call escape: a parameter's type name cannot be written");
            return -1;
        }
        return QB_append_bytes(qb, type, n) < 0 || QB_append_bytes(qb, "  ", 2) < 0 ? -1 : 0;
    };
    const char *text = qp->statement;
    int depth = 0;
    int commas = 0;
    bool closed = false;
    for (qp->opos++; qp->opos < qp->stmt_len; qp->opos++) {
        const int rc = next_plain_byte(qp, qb);
        if (rc == 0) continue;
        if (rc != 1) return rc;
        const unsigned char c = (unsigned char)text[qp->opos];
        if (c == '(') {
            if (depth == 0 && type_of(0) < 0) return -1;
            depth++;
        } else if (c == ')') {
            if (depth > 0) depth--;
        } else if (c == ',' && depth == 1) {
            commas++;
            if (commas >= PROC_PARAM_MAX) {
                set_error(qb, "convert_escape", "ODBC call escape has more than 100 arguments");
                return -1;
            }
            if (type_of(commas) < 0) return -1;
        } else if (c == '}' && depth == 0) {
            closed = true;
            break;
        }
    }
    if (!closed) qp->opos = qp->stmt_len - 1;
    if (count == 0) return 0;
    if (commas + 1 != count) {
        set_error(qb, "convert_escape", "ODBC call escape: the arguments do not match the procedure's parameters");
        return -1;
    }
    return 0;
}

// A clause of a procedure-call statement; opos on the "{" or the last
// blank after it. Anything but a call leaves its braces behind and its
// content to the scanner.
int convert_call(QueryParse *qp, QueryBuild *qb) {
    ConnectionClass *conn = qb->conn;
    const bool typed = conn != nullptr && !DBC_version_ge(conn, 4, 1, 0);
    if (peek_next(qp) == '?') {
        // The return value: a marker that writes nothing.
        take_next(qp);
        qp->statement_type = STMT_TYPE_PROCCALL_RET;
        qb->param_number++;
        skip_blanks(qp);
        if (peek_next(qp) != '=') return 0;
        take_next(qp);
        skip_blanks(qp);
        if (!call_follows(qp)) return 0;
        // The blank after "call" is the scanner's to copy.
        take_bytes(qp, 4);
        if (QB_append_str(qb, "CALL") < 0) return -1;
        note_argument_list(qp, qb);
        return 0;
    }
    if (!call_follows(qp)) return 0;
    take_bytes(qp, 4);
    if (QB_append_str(qb, typed ? "call          " : "call ") < 0) return -1;
    note_argument_list(qp, qb);
    skip_blanks(qp);
    ProcCallName name;
    if (read_call_name(qp, qb, &name) < 0) return -1;
    if (QB_append_bytes(qb, name.text, name.len) < 0) return -1;
    skip_blanks(qp);
    const int next = peek_next(qp);
    if (next != '(') {
        // No argument list: an empty one. Anything but the closing brace is
        // left to the scanner.
        if (QB_append_str(qb, "()") < 0) return -1;
        if (next == '}') take_next(qp);
        return 0;
    }
    if (!typed) return 0;
    return typed_argument_list(qp, qb, name);
}

}  // namespace

int convert_escape(QueryParse *qp, QueryBuild *qb) {
    MYLOG(DEBUG3, "%s: entering...\n", "convert_escape");
    if (qp->statement == nullptr || qp->opos >= qp->stmt_len) return -1;
    if (escape_nesting >= ESC_NEST_MAX) {
        set_error(qb, "convert_escape", "ODBC escape clauses nested too deeply");
        return -1;
    }
    NestingLevel level;

    // opos is on the "{", which the walker has visited.
    skip_blanks(qp);

    if (qp->statement_type == STMT_TYPE_PROCCALL || qp->statement_type == STMT_TYPE_PROCCALL_RET)
        return convert_call(qp, qb);

    char keyword[2 * ESC_KEYWORD_MAX + 1];
    size_t klen = 0;
    for (int c = peek_next(qp); c != -1 && (c == -2 || !is_sql_space((unsigned char)c)); c = peek_next(qp)) {
        const unsigned char b = take_next(qp);
        if (klen < ESC_KEYWORD_MAX) keyword[klen++] = (char)b;
    }
    keyword[klen] = '\0';
    skip_blanks(qp);

    if (qb->query_statement != nullptr && qb->npos > 0 &&
        is_ascii_alnum((unsigned char)qb->query_statement[qb->npos - 1])) {
        if (QB_append_char(qb, ' ') < 0) return -1;
    }

    const bool is_d = ascii_ieq(keyword, klen, "d");
    const bool is_t = ascii_ieq(keyword, klen, "t");
    const bool is_ts = ascii_ieq(keyword, klen, "ts");
    if (is_d || is_t || is_ts) {
        char value[ESC_VALUE_MAX + 1];
        size_t vlen = 0;
        if (read_clause_value(qp, qb, value, &vlen) < 0) return -1;
        char literal[ESC_LITERAL_SIZE];
        const char *format = is_d ? "cast(%s as date) " : is_t ? "cast(%s as time)" : "cast(%s as timestamp)";
        const int n = snprintf(literal, sizeof literal, format, value);
        if (n < 0 || (size_t)n >= sizeof literal) return -1;
        return QB_append_bytes(qb, literal, (size_t)n);
    }
    if (ascii_ieq(keyword, klen, "oj")) {
        // The join text is ordinary SQL: the scanner goes on right after the
        // keyword, and the closing brace reaches it as a stray one.
        return 0;
    }
    if (ascii_ieq(keyword, klen, "escape")) {
        char value[ESC_VALUE_MAX + 1];
        size_t vlen = 0;
        if (read_clause_value(qp, qb, value, &vlen) < 0) return -1;
        if (QB_append_bytes(qb, keyword, klen) < 0) return -1;
        return QB_append_bytes(qb, value, vlen);
    }
    if (ascii_ieq(keyword, klen, "fn")) return convert_function(qp, qb);
    MYLOG(ERROR, "%s unknown escape keyword %s\n", "convert_escape", keyword);
    return -1;
}
