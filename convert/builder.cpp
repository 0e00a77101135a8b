// Builder state and the byte-by-byte token walk over a statement's SQL text.
#include "convert/builder.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "statement/descriptor.h"
#include "statement/statement.h"

namespace {

bool is_sql_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A byte that continues an identifier or keyword: a '$' or an 'E' right
// after one is part of the word, not the start of a quoted form.
bool is_ident_byte(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool is_tag_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool is_tag_byte(unsigned char c) { return is_tag_start(c) || (c >= '0' && c <= '9'); }

int ascii_ncasecmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// The smallest QB_GROWTH_BASE x 2^k strictly above need; 0 when that does
// not fit in a size_t.
size_t grown_size(size_t need) {
    size_t size = QB_GROWTH_BASE;
    while (size <= need) {
        if (size > SIZE_MAX / 2) return 0;
        size *= 2;
    }
    return size;
}

// A failure of the builder's own: on the statement when there is one (as its
// caller expects), else in the build.
void record_build_error(QueryBuild *qb, const char *func, const char *message) {
    if (qb->stmt != nullptr) {
        STMT_set_fullerror(qb->stmt, QB_ERROR_NUMBER, message, "HY000");
        STMT_log_error(func, message, qb->stmt);
    } else {
        qb->errornumber = QB_ERROR_NUMBER;
        qb->errormsg = message;
        MYLOG(ERROR, "%s: %s\n", func, message);
    }
}

void set_step_error(QueryBuild *qb, const char *message) {
    qb->errornumber = QB_ERROR_NUMBER;
    qb->errormsg = message;
    MYLOG(ERROR, "%s: %s\n", "inner_process_tokens", message);
}

// Moves the scan to newpos, passing every byte in between through the
// multibyte walker so that its state stays right for the bytes after.
void QP_skip_to(QueryParse *qp, size_t newpos) {
    while (qp->opos < newpos) {
        qp->opos++;
        encoded_byte_check(&qp->encstr, (int32_t)qp->opos);
    }
}

// Copies the n bytes from opos on and leaves opos on the last of them.
int copy_run(QueryParse *qp, QueryBuild *qb, size_t n) {
    if (QB_append_bytes(qb, qp->statement + qp->opos, n) < 0) return -1;
    QP_skip_to(qp, qp->opos + n - 1);
    return 0;
}

unsigned char byte_after(const QueryParse *qp) {
    return qp->opos + 1 < qp->stmt_len ? (unsigned char)qp->statement[qp->opos + 1] : 0;
}

// The text from p (the word "into") forms SELECT ... INTO target FROM.
bool into_table_from(const char *s, size_t len, size_t p) {
    p += 4;
    if (p >= len || !is_sql_space((unsigned char)s[p])) return false;
    while (p < len && is_sql_space((unsigned char)s[p])) p++;
    if (p >= len || s[p] == '\'' || s[p] == ',') return false;
    bool quoted = false;
    while (p < len) {
        const char c = s[p];
        if (quoted) {
            if (c == '"') {
                if (p + 1 < len && s[p + 1] == '"') {
                    p += 2;
                    continue;
                }
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (is_sql_space((unsigned char)c)) {
            break;
        }
        p++;
    }
    if (quoted || p >= len) return false;
    while (p < len && is_sql_space((unsigned char)s[p])) p++;
    return p + 4 < len && ascii_ncasecmp(s + p, "from", 4) == 0 && is_sql_space((unsigned char)s[p + 4]);
}

// From p (the blank after "for"): the word "update", ending the text or
// followed by a byte no word continues with (a blank, ';', a comment).
// Returns the position just after "update", 0 when there is none.
size_t table_for_update(const char *s, size_t len, size_t p) {
    while (p < len && is_sql_space((unsigned char)s[p])) p++;
    if (p + 6 > len || ascii_ncasecmp(s + p, "update", 6) != 0) return 0;
    if (p + 6 < len && is_ident_byte((unsigned char)s[p + 6])) return 0;
    return p + 6;
}

// From p (the blank after "()"): VALUES, a blank, "()" and then the end, a
// blank or ';'. Returns the position of that ')', 0 when the shape differs.
size_t insert_without_target(const char *s, size_t len, size_t p) {
    while (p < len && is_sql_space((unsigned char)s[p])) p++;
    if (p + 6 > len || ascii_ncasecmp(s + p, "values", 6) != 0) return 0;
    p += 6;
    if (p >= len || !is_sql_space((unsigned char)s[p])) return 0;
    while (p < len && is_sql_space((unsigned char)s[p])) p++;
    if (p + 2 > len || s[p] != '(' || s[p + 1] != ')') return 0;
    const size_t close = p + 1;
    if (close + 1 < len && !is_sql_space((unsigned char)s[close + 1]) && s[close + 1] != ';') return 0;
    return close;
}

// The caller's cursor prefix leaves the output: the statement runs bare.
void remove_declare_prefix(QueryParse *qp, QueryBuild *qb) {
    if (qb->query_statement == nullptr || qp->declare_pos > qb->npos) return;
    memmove(qb->query_statement, qb->query_statement + qp->declare_pos, qb->npos - qp->declare_pos);
    qb->npos -= qp->declare_pos;
    qb->query_statement[qb->npos] = '\0';
}

// A backslash inside a double-quoted identifier escapes only for the old
// servers that never reported standard_conforming_strings.
bool dquote_backslash_escapes(const ConnectionClass *conn) {
    return conn != nullptr && !__atomic_load_n(&conn->std_strings_reported, __ATOMIC_ACQUIRE) &&
           !DBC_version_ge(conn, 4, 1, 0);
}

// A '$' outside quotes where no word continues: the length of the
// dollar-quote tag starting there ("$$" or "$tag$"), 0 when it is none, -1
// when the tag would be longer than QP_DOLLAR_TAG_MAX.
int64_t dollar_tag_at(const QueryParse *qp) {
    const char *s = qp->statement;
    const size_t len = qp->stmt_len;
    size_t p = qp->opos;
    if (p > 0 && is_ident_byte((unsigned char)s[p - 1])) return 0;
    size_t q = p + 1;
    if (q < len && s[q] == '$') return 2;
    if (q >= len || !is_tag_start((unsigned char)s[q])) return 0;
    while (q < len && is_tag_byte((unsigned char)s[q])) q++;
    if (q >= len || s[q] != '$') return 0;
    const size_t n = q - p + 1;
    return n > QP_DOLLAR_TAG_MAX ? -1 : (int64_t)n;
}

}  // namespace

int QP_lex_step(QueryParse *qp, bool backslash_escapes, bool dquote_backslash, bool drop_cr, size_t *run,
                const char **error) {
    const char *text = qp->statement;
    const size_t opos = qp->opos;
    const unsigned char c = (unsigned char)text[opos];
    *run = 1;

    // No byte of a multibyte character is ever a quote, backslash, brace or
    // marker. A backslash before a multibyte character escapes that whole
    // character.
    encoded_byte_check(&qp->encstr, (int32_t)opos);
    if (ENCODE_STATUS(qp->encstr) != 0 || c >= 0x80) {
        qp->in_escape = 0;
        return QP_LEX_TEXT;
    }
    if (qp->in_escape) {
        qp->in_escape = 0;
        return QP_LEX_TEXT;
    }

    const unsigned char next = byte_after(qp);

    if (qp->in_dollar) {
        if (c == '$' && opos + qp->dollar_tag_len <= qp->stmt_len &&
            memcmp(text + opos, text + qp->dollar_tag_pos, qp->dollar_tag_len) == 0) {
            qp->in_dollar = 0;
            *run = qp->dollar_tag_len;
        }
        return QP_LEX_TEXT;
    }

    if (qp->in_quote || qp->in_dquote) {
        if (c == '\\') {
            if (qp->in_quote ? (qp->in_estring || backslash_escapes) : dquote_backslash) qp->in_escape = 1;
        } else if (c == '\'' && qp->in_quote) {
            // A doubled quote stays inside the literal (an E'' literal too).
            if (next == '\'') {
                *run = 2;
            } else {
                qp->in_quote = 0;
                qp->in_estring = 0;
            }
        } else if (c == '"' && qp->in_dquote) {
            if (next == '"')
                *run = 2;
            else
                qp->in_dquote = 0;
        }
        return QP_LEX_TEXT;
    }

    // Outside literals and identifiers, comments included: CR LF becomes LF.
    if (c == '\r' && drop_cr && next == '\n') return QP_LEX_DROP;

    if (qp->in_line_comment) {
        if (c == '\n' || c == '\r') qp->in_line_comment = 0;
        return QP_LEX_TEXT;
    }
    if (qp->comment_depth > 0) {
        if (c == '*' && next == '/') {
            qp->comment_depth--;
            *run = 2;
        } else if (c == '/' && next == '*') {
            if (qp->comment_depth == INT32_MAX) {
                *error = "Comments are nested too deeply";
                return QP_LEX_ERROR;
            }
            qp->comment_depth++;
            *run = 2;
        }
        return QP_LEX_TEXT;
    }

    switch (c) {
        case '\'':
            qp->in_quote = 1;
            qp->in_estring = opos >= 1 && (text[opos - 1] == 'E' || text[opos - 1] == 'e') &&
                             (opos == 1 || !is_ident_byte((unsigned char)text[opos - 2]));
            return QP_LEX_TEXT;
        case '\\':
            qp->in_escape = 1;
            return QP_LEX_TEXT;
        case '"':
            qp->in_dquote = 1;
            return QP_LEX_TEXT;
        case '-':
            if (next != '-') break;
            qp->in_line_comment = 1;
            *run = 2;
            return QP_LEX_TEXT;
        case '/':
            if (next != '*') break;
            qp->comment_depth = 1;
            *run = 2;
            return QP_LEX_TEXT;
        case '$': {
            const int64_t tag = dollar_tag_at(qp);
            if (tag < 0) {
                *error = "Dollar-quote tag too long";
                return QP_LEX_ERROR;
            }
            if (tag == 0) break;
            qp->in_dollar = 1;
            qp->dollar_tag_pos = opos;
            qp->dollar_tag_len = (size_t)tag;
            *run = (size_t)tag;
            return QP_LEX_TEXT;
        }
        default:
            break;
    }
    return QP_LEX_CODE;
}

namespace {

// Walks text as the server reads it on conn, word by word: a word is a run
// of identifier bytes outside literals, quoted identifiers and comments (a
// multibyte character there continues it). on_word(start, length, w) is
// called where a word ends, w the step that ends it (NULL at the end of the
// text); on_step(w) for every step outside a word. A call that returns 0 or
// more stops the walk with that result; -1 when the walk ends, -2 when the
// text is too long to walk.
template <typename OnWord, typename OnStep>
int64_t walk_words(const char *text, const ConnectionClass *conn, OnWord on_word, OnStep on_step) {
    const size_t len = strlen(text);
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, text, len, conn)) return -2;
    bool in_word = false;
    size_t word = 0;
    while (QP_walk_next(&w)) {
        const unsigned char c = (unsigned char)text[w.pos];
        const bool multibyte = c >= 0x80 || ENCODE_STATUS(w.qp.encstr) != 0;
        const bool word_byte = w.lex == QP_LEX_CODE ? is_ident_byte(c) : multibyte && QP_walk_outside(&w);
        if (word_byte) {
            if (!in_word) word = w.pos;
            in_word = true;
            continue;
        }
        if (in_word) {
            const int64_t r = on_word(word, w.pos - word, &w);
            if (r >= 0) return r;
        }
        in_word = false;
        const int64_t r = on_step(&w);
        if (r >= 0) return r;
    }
    if (in_word) {
        const int64_t r = on_word(word, len - word, nullptr);
        if (r >= 0) return r;
    }
    return -1;
}

bool space_step(const QP_Walk *w, const char *text) {
    return w != nullptr && w->lex == QP_LEX_CODE && is_sql_space((unsigned char)text[w->pos]);
}

}  // namespace

int64_t QP_find_returning_into(const char *text, const ConnectionClass *conn) {
    if (text == nullptr) return -1;
    bool returning = false;
    const int64_t into = walk_words(
        text, conn,
        [&](size_t word, size_t n, const QP_Walk *w) -> int64_t {
            // Each word is followed by white space.
            if (!space_step(w, text)) return -1;
            if (!returning && n == 9 && ascii_ncasecmp(text + word, "returning", 9) == 0) returning = true;
            else if (returning && n == 4 && ascii_ncasecmp(text + word, "into", 4) == 0) return (int64_t)word;
            return -1;
        },
        [&](const QP_Walk *w) -> int64_t {
            // Both words belong to one statement: a ';' in code ends it.
            if (w->lex == QP_LEX_CODE && text[w->pos] == ';') returning = false;
            return -1;
        });
    return into >= 0 ? into : -1;
}

int64_t QP_code_end(const char *text, size_t len, const ConnectionClass *conn) {
    if (text == nullptr) return -1;
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, text, len, conn)) return -1;
    size_t end = 0;
    while (QP_walk_next(&w)) {
        if (w.comment) continue;
        const unsigned char c = (unsigned char)text[w.pos];
        if (w.lex == QP_LEX_CODE && (is_sql_space(c) || c == ';')) continue;
        end = w.pos + w.run;
    }
    const QueryParse &q = w.qp;
    if (w.lex == QP_LEX_ERROR || q.in_quote || q.in_dquote || q.in_dollar || q.comment_depth > 0) return -1;
    return (int64_t)end;
}

bool QP_may_lock_rows(const char *text, const ConnectionClass *conn) {
    if (text == nullptr) return false;
    bool after_for = false;
    // A FOR inside parentheses belongs to a function's arguments or a
    // subquery, not to the query; parentheses opened before a statement's
    // first word enclose the query itself and keep its level.
    bool started = false;
    size_t depth = 0;
    const int64_t found = walk_words(
        text, conn,
        [&](size_t word, size_t n, const QP_Walk *) -> int64_t {
            const bool lock = after_for && depth == 0 &&
                              ((n == 6 && ascii_ncasecmp(text + word, "update", 6) == 0) ||
                               (n == 5 && ascii_ncasecmp(text + word, "share", 5) == 0) ||
                               (n == 3 && ascii_ncasecmp(text + word, "key", 3) == 0) ||
                               (n == 2 && ascii_ncasecmp(text + word, "no", 2) == 0));
            after_for = n == 3 && ascii_ncasecmp(text + word, "for", 3) == 0;
            started = true;
            return lock ? 1 : -1;
        },
        [&](const QP_Walk *w) -> int64_t {
            // Only blanks and comments stand between FOR and its word.
            if (!w->comment && !space_step(w, text)) after_for = false;
            if (w->lex != QP_LEX_CODE) return -1;
            const char c = text[w->pos];
            if (c == '(' && started) {
                depth++;
            } else if (c == ')' && depth > 0) {
                depth--;
            } else if (c == ';') {
                started = false;
                depth = 0;
            }
            return -1;
        });
    return found != -1;
}

bool QP_walk_begin(QP_Walk *w, const char *text, size_t len, int32_t ccsc, bool backslash_escapes,
                   bool dquote_backslash) {
    memset(w, 0, sizeof *w);
    // Positions are walked as int32_t.
    if (len > (size_t)INT32_MAX) return false;
    w->qp.statement = text;
    w->qp.stmt_len = (uint32_t)len;
    encoded_str_constr(&w->qp.encstr, ccsc, text);
    w->len = len;
    w->backslash_escapes = backslash_escapes;
    w->dquote_backslash = dquote_backslash;
    return true;
}

bool QP_walk_begin_conn(QP_Walk *w, const char *text, size_t len, const ConnectionClass *conn) {
    return QP_walk_begin(w, text, len, conn != nullptr ? DBC_client_ccsc(conn) : OB_SQL_ASCII,
                         DBC_backslash_escapes(conn), dquote_backslash_escapes(conn));
}

bool QP_walk_next(QP_Walk *w) {
    QueryParse *qp = &w->qp;
    if (w->run > 0) {
        // Past the step before: the walker visits each of its bytes.
        QP_skip_to(qp, w->pos + w->run - 1);
        qp->opos = w->pos + w->run;
    }
    if (qp->opos >= w->len || w->lex == QP_LEX_ERROR) return false;
    const bool comment_before = qp->in_line_comment || qp->comment_depth > 0;
    w->pos = qp->opos;
    w->error = nullptr;
    w->lex = QP_lex_step(qp, w->backslash_escapes, w->dquote_backslash, false, &w->run, &w->error);
    w->comment = comment_before || qp->in_line_comment || qp->comment_depth > 0;
    return w->lex != QP_LEX_ERROR;
}

bool DBC_backslash_escapes(const ConnectionClass *conn) {
    if (conn == nullptr) return false;
    // Read atomically: a prepare may read them while another call holds
    // the connection.
    if (__atomic_load_n(&conn->std_strings_reported, __ATOMIC_ACQUIRE))
        return !__atomic_load_n(&conn->std_strings, __ATOMIC_RELAXED);
    return !DBC_version_ge(conn, 4, 1, 0);
}

int QP_initialize(QueryParse *qp, StatementClass *stmt) {
    if (stmt->prepared && !stmt->options.execute_prepared_stmt && stmt->execute_statement != nullptr) {
        free(stmt->execute_statement);
        stmt->execute_statement = nullptr;
    }
    memset(qp, 0, sizeof *qp);
    qp->statement = stmt->execute_statement != nullptr ? stmt->execute_statement : stmt->statement;
    qp->statement_type = stmt->statement_type;
    qp->opos = 0;
    qp->from_pos = -1;
    qp->where_pos = -1;
    if (qp->statement == nullptr) {
        qp->stmt_len = UINT32_MAX;
    } else {
        const size_t len = strlen(qp->statement);
        // Positions are walked as int32_t; a longer text cannot be scanned.
        qp->stmt_len = len > (size_t)INT32_MAX ? UINT32_MAX : (uint32_t)len;
    }
    qp->prev_token_end = 1;
    qp->proc_no_param = 1;
    const ConnectionClass *conn = stmt->hdbc;
    encoded_str_constr(&qp->encstr, conn != nullptr ? DBC_client_ccsc(conn) : OB_SQL_ASCII, qp->statement);
    return (int)qp->stmt_len;
}

size_t QB_initialize(QueryBuild *qb, size_t size, StatementClass *stmt, ConnectionClass *conn) {
    memset(qb, 0, sizeof *qb);
    qb->flags = 0;
    qb->load_stmt_len = 0;
    qb->stmt = stmt;
    qb->apdopts = nullptr;
    qb->ipdopts = nullptr;
    qb->pdata = nullptr;
    qb->param_number = -1;
    MYLOG(DEBUG3, "%s: entering...\n", "QB_initialize");
    if (conn == nullptr) {
        qb->apdopts = SC_get_APDF(stmt);
        qb->ipdopts = SC_get_IPDF(stmt);
        qb->pdata = &stmt->pdata_info;
        conn = stmt->hdbc;
        if (stmt->pre_executing) qb->flags |= FLGB_PRE_EXECUTING;
    }
    qb->conn = conn;
    if (conn != nullptr) {
        qb->lf_conv = conn->connInfo.lf_conversion > 0 ? 1 : 0;
        qb->ccsc = DBC_client_ccsc(conn);
    }
    qb->backslash_escapes = DBC_backslash_escapes(conn) ? 1 : 0;

    // A negative limit is as good as none.
    qb->str_size_limit = stmt->stmt_size_limit > 0 ? (size_t)stmt->stmt_size_limit : 0;
    size_t newsize;
    if (qb->str_size_limit != 0) {
        if (size > qb->str_size_limit) {
            record_build_error(qb, "QB_initialize", "Query buffer overflow");
            return QB_SIZE_FAILED;
        }
        newsize = qb->str_size_limit;
    } else {
        newsize = grown_size(size);
        if (newsize == 0) {
            record_build_error(qb, "QB_initialize", "Query buffer allocate error");
            return QB_SIZE_FAILED;
        }
    }
    if (stmt->bind_package == nullptr) {
        qb->query_statement = static_cast<char *>(malloc(newsize));
        if (qb->query_statement == nullptr) {
            qb->str_alsize = 0;
            record_build_error(qb, "QB_initialize", "Query buffer allocate error");
            return QB_SIZE_FAILED;
        }
        qb->query_statement[0] = '\0';
        qb->str_alsize = newsize;
    }
    qb->npos = 0;
    qb->current_row = stmt->exec_current_row < 0 ? 0 : (int64_t)stmt->exec_current_row;
    qb->param_number = -1;
    qb->errornumber = 0;
    qb->errormsg = nullptr;
    return newsize;
}

void QB_initialize_copy(QueryBuild *qb_to, const QueryBuild *qb_from, unsigned size) {
    *qb_to = *qb_from;
    qb_to->query_statement = nullptr;
    qb_to->str_alsize = 0;
    qb_to->npos = 0;
    // The nested text is bounded by its own buffer's growth rule; a limit
    // below its first size would make it release a buffer it must keep.
    if (qb_to->str_size_limit != 0 && qb_to->str_size_limit < size) qb_to->str_size_limit = size;
    qb_to->query_statement = static_cast<char *>(malloc(size));
    if (qb_to->query_statement == nullptr) return;
    qb_to->query_statement[0] = '\0';
    qb_to->str_alsize = size;
}

void QB_Destructor(QueryBuild *qb) {
    free(qb->query_statement);
    qb->query_statement = nullptr;
    qb->str_alsize = 0;
}

size_t enlarge_query_statement(QueryBuild *qb, size_t newsize) {
    if (qb->str_size_limit != 0 && newsize > qb->str_size_limit) {
        free(qb->query_statement);
        qb->query_statement = nullptr;
        qb->str_alsize = 0;
        record_build_error(qb, "enlarge_statement", "Query buffer overflow");
        return QB_SIZE_FAILED;
    }
    size_t size = grown_size(newsize);
    // Under a limit the buffer never holds more than the limit and its NUL,
    // so that every write past the limit comes back here and is refused.
    if (qb->str_size_limit != 0 && (size == 0 || size > qb->str_size_limit + 1)) size = qb->str_size_limit + 1;
    char *grown = size != 0 ? static_cast<char *>(realloc(qb->query_statement, size)) : nullptr;
    if (grown == nullptr) {
        free(qb->query_statement);
        qb->query_statement = nullptr;
        qb->str_alsize = 0;
        record_build_error(qb, "enlarge_statement", "Query buffer allocate error");
        return 0;
    }
    qb->query_statement = grown;
    qb->str_alsize = size;
    return size;
}

size_t enlarge_bind_param_value(BindPackage *pkg, size_t newsize) {
    const size_t size = grown_size(newsize);
    // The package counts its bytes in int32_t.
    char *grown = size != 0 && size <= (size_t)INT32_MAX
                      ? static_cast<char *>(realloc(pkg->param_value, size))
                      : nullptr;
    if (grown == nullptr) {
        free(pkg->param_value);
        pkg->param_value = nullptr;
        pkg->param_value_allocated = 0;
        pkg->param_value_len = 0;
        MYLOG(ERROR, "%s: cannot grow the bind values to %zu bytes\n", "enlarge_bind_param_value", newsize);
        return 0;
    }
    pkg->param_value = grown;
    pkg->param_value_allocated = (int32_t)size;
    return size;
}

int QB_append_char(QueryBuild *qb, char c) {
    if (qb->query_statement == nullptr) return 0;
    if (qb->npos + 1 >= qb->str_alsize) {
        const size_t size = enlarge_query_statement(qb, qb->npos + 1);
        if (size == 0 || size == QB_SIZE_FAILED) return -1;
    }
    qb->query_statement[qb->npos++] = c;
    return 0;
}

int QB_append_bytes(QueryBuild *qb, const char *s, size_t n) {
    if (qb->query_statement == nullptr) return 0;
    if (n >= SIZE_MAX - qb->npos) {
        record_build_error(qb, "enlarge_statement", "Query buffer overflow");
        return -1;
    }
    if (qb->npos + n >= qb->str_alsize) {
        const size_t size = enlarge_query_statement(qb, qb->npos + n);
        if (size == 0 || size == QB_SIZE_FAILED) return -1;
    }
    memcpy(qb->query_statement + qb->npos, s, n);
    qb->npos += n;
    qb->query_statement[qb->npos] = '\0';
    return 0;
}

int QB_append_str(QueryBuild *qb, const char *s) { return QB_append_bytes(qb, s, strlen(s)); }

int inner_process_tokens(QueryParse *qp, QueryBuild *qb) {
    MYLOG(DEBUG3, "%s: entering...\n", "inner_process_tokens");
    const char *text = qp->statement;
    if (text == nullptr || qp->opos >= qp->stmt_len) {
        set_step_error(qb, "Statement scanned past its end");
        return -1;
    }
    // The multibyte walker counts positions in int32_t.
    if (qp->opos > (size_t)INT32_MAX) {
        set_step_error(qb, "Statement too long");
        return -1;
    }
    const size_t opos = qp->opos;
    const unsigned char oldchar = (unsigned char)text[opos];

    // Keyset-driven cursors: the row identity goes after the select list and
    // the keyset query after the table list.
    if (qp->from_pos >= 0 && (int64_t)opos == qp->from_pos) {
        if (QB_append_bytes(qb, ", CTID, XMIN ", 13) < 0) return -1;
    }
    if (qp->where_pos >= 0 && (int64_t)opos == qp->where_pos) {
        qb->load_stmt_len = qb->npos;
        if (qb->flags & FLGB_KEYSET_DRIVEN) {
            if (qp->from_pos < 0 || qp->from_pos + 5 > qp->where_pos) {
                set_step_error(qb, "The keyset positions of the statement are out of order");
                return -1;
            }
            if (QB_append_bytes(qb, " where 0 = 1; select CTID, XMIN from ", 37) < 0 ||
                QB_append_bytes(qb, text + qp->from_pos + 5, (size_t)(qp->where_pos - qp->from_pos - 5)) < 0)
                return -1;
        }
    }

    size_t run = 1;
    const char *lex_error = nullptr;
    const bool quoted_before = qp->in_quote != 0;
    switch (QP_lex_step(qp, qb->backslash_escapes != 0, dquote_backslash_escapes(qb->conn), qb->lf_conv != 0, &run,
                        &lex_error)) {
        case QP_LEX_ERROR:
            set_step_error(qb, lex_error);
            return -1;
        case QP_LEX_DROP:
            return 0;
        case QP_LEX_TEXT:
            if (run > 1) return copy_run(qp, qb, run);
            // A literal opened right after a value's closing quote would join
            // it: the two quotes would read as one doubled quote.
            if (!quoted_before && qp->in_quote && qb->query_statement != nullptr && qb->npos > 0 &&
                qb->query_statement[qb->npos - 1] == '\'' && QB_append_char(qb, ' ') < 0)
                return -1;
            return QB_append_char(qb, (char)oldchar);
        default:
            break;
    }
    const unsigned char next = byte_after(qp);

    switch (oldchar) {
        case '{': {
            const int rc = convert_escape(qp, qb);
            // A data-at-execution parameter inside a function's arguments
            // stops the build as it does anywhere else.
            if (rc == 99) return rc;
            if (rc < 0) {
                if (qb->errornumber == 0) {
                    qb->errornumber = QB_ERROR_NUMBER;
                    qb->errormsg = "ODBC escape convert error";
                }
                MYLOG(ERROR, "%s convert_escape error\n", "inner_process_tokens");
                return -1;
            }
            if (is_ascii_alnum(byte_after(qp))) return QB_append_char(qb, ' ');
            return 0;
        }
        case '}':
            if (qp->statement_type == STMT_TYPE_PROCCALL || qp->statement_type == STMT_TYPE_PROCCALL_RET)
                return 0;
            if (is_sql_space(next)) return 0;
            return QB_append_char(qb, ' ');
        case '?':
            return ResolveOneParam(qb);
        default:
            break;
    }

    if (is_sql_space(oldchar)) {
        if (!qp->prev_token_end) {
            qp->prev_token_end = 1;
            qp->token_save[qp->token_len] = '\0';
            if (qp->token_len == 4 && (qp->flags & FLGP_CURSOR_CHECK_OK) && opos >= 4 &&
                ascii_ncasecmp(text + opos - 4, "into", 4) == 0 && into_table_from(text, qp->stmt_len, opos - 4)) {
                qp->flags |= FLGP_SELECT_INTO;
                qp->flags &= ~FLGP_CURSOR_CHECK_OK;
                qb->flags &= ~FLGB_KEYSET_DRIVEN;
                qp->statement_type = STMT_TYPE_CREATE;
                remove_declare_prefix(qp, qb);
            } else if (qp->token_len == 3 && (qp->flags & FLGP_CURSOR_CHECK_OK) &&
                       ascii_ncasecmp(qp->token_save, "for", 3) == 0) {
                const size_t end = table_for_update(text, qp->stmt_len, opos);
                if (end != 0) {
                    qp->flags |= FLGP_SELECT_FOR_UPDATE;
                    qp->flags &= ~FLGP_CURSOR_CHECK_OK;
                    if (qp->flags & FLGP_PREPARE_DUMMY_CURSOR) {
                        // The pre-executed text goes without its FOR UPDATE.
                        if (qb->query_statement != nullptr && qb->npos >= 4) {
                            qb->npos -= 4;
                            qb->query_statement[qb->npos] = '\0';
                        }
                        QP_skip_to(qp, end - 1);
                        return 0;
                    }
                    remove_declare_prefix(qp, qb);
                }
            } else if (qp->token_len == 2 && qp->statement_type == STMT_TYPE_INSERT &&
                       strcmp(qp->token_save, "()") == 0) {
                const size_t close = insert_without_target(text, qp->stmt_len, opos);
                if (close != 0) {
                    if (qb->query_statement != nullptr && qb->npos >= 2) qb->npos -= 2;
                    if (QB_append_str(qb, "DEFAULT VALUES") < 0) return -1;
                    // The scan goes on after the ')': whatever follows it
                    // (a ';' and another statement) is kept.
                    QP_skip_to(qp, close);
                    return 0;
                }
            }
        }
        return QB_append_char(qb, (char)oldchar);
    }

    if (qp->prev_token_end) {
        qp->token_save[0] = (char)oldchar;
        qp->token_len = 1;
        qp->prev_token_end = 0;
    } else if (qp->token_len + 1 < QP_TOKEN_SAVE_SIZE) {
        qp->token_save[qp->token_len++] = (char)oldchar;
    }
    return QB_append_char(qb, (char)oldchar);
}
