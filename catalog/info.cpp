// The frame of the catalog operations: entry and exit, result shells and
// rows, name arguments and the conditions they become, and the pattern and
// default helpers.
#include "catalog/info.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/options.h"
#include "connection/postconnect.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"

RETCODE CheckSchema(HDBC, char *, short *) { return SQL_SUCCESS; }

namespace {

// The LIKE form of a search pattern; old_server: backslashes doubled again
// for a literal in which they are escapes. See EscapePatternChars.
int escape_pattern(const char *src, int srclen, char *dest, int dst_len, int ccsc, bool old_server) {
    if (src == nullptr || srclen == SQL_NULL_DATA) {
        if (dst_len > 0) dest[0] = '\0';
        return 0;
    }
    if (srclen == SQL_NTS) srclen = static_cast<int>(strlen(src));
    if (srclen < 0) return -1;
    if (srclen == 0) {
        if (dst_len > 0) dest[0] = '\0';
        return 0;
    }
    encoded_str enc;
    encoded_str_constr(&enc, ccsc, src);
    int out = 0;
    bool escaped = false;
    bool full = false;
    auto put = [&](char c) {
        if (out < dst_len) {
            dest[out++] = c;
            return true;
        }
        return false;
    };
    for (int i = 0; i < srclen && !full; i++) {
        // A byte belongs to a multibyte character when one was begun before
        // it (2 and above) or goes on after it; 1 before it only says that
        // a whole character has just ended.
        const bool in_character = ENCODE_STATUS(enc) >= 2;
        const int c = encoded_nextchar(&enc);
        if (in_character || ENCODE_STATUS(enc) != 0) {
            // Inside a multibyte character: as it is, escape state kept.
            if (!put(static_cast<char>(c))) full = true;
            continue;
        }
        if (escaped) {
            if (c == '%' || c == '_') {
                if (old_server) put('\\');
            } else if (c == '\\') {
                if (old_server) {
                    put('\\');
                    put('\\');
                }
            } else {
                put('\\');
                if (old_server) {
                    put('\\');
                    put('\\');
                }
            }
        }
        escaped = c == '\\' ? !escaped : false;
        if (!put(static_cast<char>(c))) full = true;
    }
    if (escaped && !put('\\')) return out;
    if (out < dst_len) dest[out] = '\0';
    return out;
}

// Bytes of the character that begins at s[i] in the client encoding: 1,
// or the whole multibyte character (cut at len).
int char_bytes(const unsigned char *s, int i, int len, int ccsc) {
    int32_t st = OB_CS_stat(0, s[i], ccsc);
    int n = 1;
    while (st >= 2 && i + n < len) st = OB_CS_stat(st, s[i + n++], ccsc);
    return n;
}

// One character of the text against one of the pattern; single-byte ones
// compared through the lower-case table unless cs, multibyte ones as bytes.
bool same_char(const unsigned char *a, int alen, const unsigned char *b, int blen, bool cs) {
    if (alen != blen) return false;
    if (alen == 1) return cs ? a[0] == b[0] : tolower(a[0]) == tolower(b[0]);
    return memcmp(a, b, static_cast<size_t>(alen)) == 0;
}

// LIKE with "%" and "_" and backslash escapes, character by character in
// the client encoding: a byte inside a multibyte character is never a
// wildcard nor an escape, and "_" stands for a whole character. Backtracks
// only to the last "%" seen, which is enough for patterns without other
// wildcards: the work stays within text length x pattern length.
bool match_text(const unsigned char *t, int tlen, const unsigned char *p, int plen, bool cs, int ccsc) {
    int ti = 0, pi = 0, star_p = -1, star_t = -1;
    while (ti < tlen) {
        if (pi < plen && p[pi] == '%') {
            while (pi < plen && p[pi] == '%') pi++;
            star_p = pi;
            star_t = ti;
            continue;
        }
        const int tn = char_bytes(t, ti, tlen, ccsc);
        if (pi < plen) {
            bool ok;
            int step;
            if (p[pi] == '\\') {
                if (pi + 1 >= plen) return false;
                const int pn = char_bytes(p, pi + 1, plen, ccsc);
                ok = same_char(t + ti, tn, p + pi + 1, pn, cs);
                step = 1 + pn;
            } else if (p[pi] == '_') {
                ok = true;
                step = 1;
            } else {
                const int pn = char_bytes(p, pi, plen, ccsc);
                ok = same_char(t + ti, tn, p + pi, pn, cs);
                step = pn;
            }
            if (ok) {
                ti += tn;
                pi += step;
                continue;
            }
        }
        if (star_p < 0) return false;
        star_t += char_bytes(t, star_t, tlen, ccsc);
        ti = star_t;
        pi = star_p;
    }
    while (pi < plen && p[pi] == '%') pi++;
    return pi == plen;
}

}  // namespace

int EscapePatternChars(const char *src, int srclen, char *dest, const int dst_len, const int ccsc,
                       const ConnectionClass *conn) {
    return escape_pattern(src, srclen, dest, dst_len, ccsc, !CAT_version_ge(conn, 4, 1, 0));
}

int CAT_like_pattern(const char *src, int srclen, char *dest, int dst_len, int ccsc) {
    return escape_pattern(src, srclen, dest, dst_len, ccsc, false);
}

bool MatchText(const unsigned char *t, int tlen, const unsigned char *p, int plen,
               bool caseSensitive, int ccsc) {
    if (t == nullptr) tlen = 0;
    if (p == nullptr) plen = 0;
    if (plen == 1 && p[0] == '%') return true;
    return match_text(t, tlen, p, plen, caseSensitive, ccsc);
}

bool IsAllPercentSign(const char *pattern) {
    for (const char *c = pattern; *c; c++)
        if (*c != '%') return false;
    return true;
}

int DefaultIsFunction(const char *pString) {
    if (pString == nullptr) return 0;
    const char *paren = strchr(pString, '(');
    if (paren == nullptr) return 0;
    const char *quote = strchr(pString, '\'');
    return quote == nullptr || paren < quote ? 1 : 0;
}

bool CAT_version_ge(const ConnectionClass *conn, int major, int minor, int patch) {
    return conn != nullptr && DBC_version_ge(conn, major, minor, patch);
}

// ---------------------------------------------------------------------------
// Steps.

RETCODE CAT_enter(StatementClass *stmt, const char *func) {
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (stmt == nullptr) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    if (!STMT_recycle_statement(stmt)) return SQL_ERROR;
    stmt->manual_result = 1;
    stmt->errormsg_created = 1;
    return SQL_SUCCESS;
}

namespace {

// Bytes of the name a search pattern stands for: a backslash that escapes
// "%", "_" or a backslash is the pattern's, not the name's.
size_t pattern_name_len(const char *s, size_t n, int ccsc) {
    encoded_str enc;
    encoded_str_constr(&enc, ccsc, s);
    size_t escapes = 0;
    bool escaped = false;
    for (size_t i = 0; i < n; i++) {
        const bool in_character = ENCODE_STATUS(enc) >= 2;
        const int c = encoded_nextchar(&enc);
        if (in_character || ENCODE_STATUS(enc) != 0) {
            escaped = false;
            continue;
        }
        if (escaped && (c == '%' || c == '_' || c == '\\')) {
            escapes++;
            escaped = false;
            continue;
        }
        escaped = c == '\\';
    }
    return n - escapes;
}

}  // namespace

bool CAT_copy_name(StatementClass *stmt, const char *what, const SQLCHAR *name, SQLSMALLINT len,
                   CAT_Name *out, bool pattern) {
    out->text[0] = '\0';
    out->len = 0;
    out->nts = len == SQL_NTS;
    if (name == nullptr || len == SQL_NULL_DATA) return true;
    const char *s = reinterpret_cast<const char *>(name);
    size_t n;
    if (len == SQL_NTS) {
        n = strnlen(s, CAT_MAX_PATTERN_LEN + 1);
    } else if (len < 0) {
        char msg[160];
        snprintf(msg, sizeof msg, "Invalid string or buffer length of the %s name", what);
        STMT_set_fullerror(stmt, CAT_ERR_NAME_LENGTH, msg, "HY090");
        return false;
    } else {
        n = strnlen(s, static_cast<size_t>(len));
    }
    const ConnectionClass *conn = SC_get_conn(stmt);
    size_t counted = n;
    if (pattern && n <= static_cast<size_t>(CAT_MAX_PATTERN_LEN))
        counted = pattern_name_len(s, n, conn ? conn->ccsc : 0);
    if (counted > static_cast<size_t>(CAT_MAX_NAME_LEN)) {
        char msg[160];
        snprintf(msg, sizeof msg, "The %s name is longer than %d bytes", what, CAT_MAX_NAME_LEN);
        STMT_set_fullerror(stmt, CAT_ERR_NAME_LENGTH, msg, "HY090");
        return false;
    }
    memcpy(out->text, s, n);
    out->text[n] = '\0';
    out->len = static_cast<int32_t>(n);
    return true;
}

QResultClass *CAT_result_shell(StatementClass *stmt, const CAT_ColumnDesc *cols, int n,
                               const char *alloc_msg) {
    QResultClass *res = QR_Constructor();
    if (res == nullptr) {
        STMT_set_fullerror(stmt, 45001, alloc_msg, "HY001");
        return nullptr;
    }
    // A statement that was never executed keeps what it holds through the
    // recycle: a result an earlier catalog call left on it goes now.
    if (stmt->result) STMT_free_results(stmt);
    stmt->result = res;
    stmt->curres = res;
    // Finished from the moment it holds the result: should the call fail
    // further on, the rows stored so far can be read, and the statement's
    // next use releases them (a statement still marked as just allocated
    // keeps its result, and an execution there would answer with it).
    stmt->status = STMT_FINISHED;
    stmt->currTuple = -1;
    stmt->rowset_start = -1;
    stmt->current_col = -1;
    ConnectionClass *conn = SC_get_conn(stmt);
    extend_column_bindings(SC_get_ARDF(stmt), static_cast<int16_t>(n));
    QR_set_num_fields(res, n);
    if (res->manual_tuples == nullptr || (n > 0 && res->fields->num_fields != n)) {
        STMT_set_fullerror(stmt, 45001, alloc_msg, "HY001");
        return nullptr;
    }
    const int16_t width = conn && conn->oid_bits == 64 ? 8 : 4;
    const Oid norel = CreateOid(width, 0);
    for (int i = 0; i < n; i++) {
        const int16_t size = cols[i].size == CAT_OID_SIZE ? width : cols[i].size;
        if (!COL_set_field_info(res->fields, i, cols[i].name, CreateOid(width, cols[i].type), size, -1,
                                0, norel, 0, 0, "", "", "", 0, 0, 0)) {
            STMT_set_fullerror(stmt, 45001, alloc_msg, "HY001");
            return nullptr;
        }
    }
    return res;
}

TupleNode *CAT_new_row(StatementClass *stmt, QResultClass *res, const char *row_msg) {
    TupleNode *row = TL_new_node(res->num_fields);
    if (row == nullptr) STMT_set_fullerror(stmt, 45001, row_msg, "HY001");
    return row;
}

void CAT_add_row(QResultClass *res, TupleNode *row) { TL_add_tuple(res->manual_tuples, row); }

bool CAT_HiddenStmt::alloc(StatementClass *caller) {
    drop();
    HSTMT h = nullptr;
    if (!SQL_SUCCEEDED(MY_AllocStmt(SC_get_conn(caller), &h)) || h == nullptr) return false;
    stmt = static_cast<StatementClass *>(h);
    return true;
}

bool CAT_HiddenStmt::drop() {
    StatementClass *s = stmt;
    stmt = nullptr;
    return s == nullptr || SQL_SUCCEEDED(MY_FreeStmt(s, SQL_DROP));
}

RETCODE CAT_fail_from_hidden(StatementClass *stmt, StatementClass *hidden, bool full, const char *func) {
    if (full) STMT_full_error_copy(stmt, hidden);
    else STMT_error_copy(stmt, hidden);
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

bool CAT_bind_answer(StatementClass *h, const CAT_Bind *binds, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (!SQL_SUCCEEDED(MY_BindCol(h, static_cast<SQLUSMALLINT>(i + 1), binds[i].ctype, binds[i].buf,
                                      binds[i].len, binds[i].ind)))
            return false;
    }
    return true;
}

RETCODE CAT_exit(StatementClass *stmt, const char *func) {
    stmt->status = STMT_FINISHED;
    stmt->currTuple = -1;
    stmt->rowset_start = -1;
    stmt->current_col = -1;
    stmt->statement_type = STMT_TYPE_UNCLASSIFIED;
    MYLOG(DEBUG2, "%s: EXIT, stmt = %p\n", func, (void *)stmt);
    return SQL_SUCCESS;
}


void CAT_append_literal(std::string *sql, const ConnectionClass *conn, const char *text, size_t len) {
    sql->append(DBC_quote_literal(conn, text, len));
}

void CAT_append_name_condition(std::string *sql, const ConnectionClass *conn, CAT_Mode mode,
                               const char *column, const char *name, size_t len) {
    if (name == nullptr || len == 0) return;
    const bool cs = DBC_case_sensitive(conn);
    sql->append(" AND ");
    switch (mode) {
        case CAT_MODE_IDENTIFIER:
            sql->append("UPPER(").append(column).append(") = UPPER(");
            CAT_append_literal(sql, conn, name, len);
            sql->append(")");
            return;
        case CAT_MODE_EXACT:
            sql->append(column).append(cs ? " = " : " = UPPER(");
            CAT_append_literal(sql, conn, name, len);
            if (!cs) sql->append(")");
            return;
        case CAT_MODE_STORED:
            sql->append(column).append(" = ");
            CAT_append_literal(sql, conn, name, len);
            return;
        case CAT_MODE_PATTERN:
            break;
    }
    // The LIKE form is made for a literal that keeps its backslashes; the
    // literal writer doubles them where the server reads them as escapes.
    char pattern[CAT_PATTERN_BUFFER];
    const int n = CAT_like_pattern(name, static_cast<int>(len), pattern, sizeof pattern,
                                   conn ? conn->ccsc : 0);
    sql->append(column).append(cs ? " LIKE " : " LIKE UPPER(");
    CAT_append_literal(sql, conn, pattern, n > 0 ? static_cast<size_t>(n) : 0);
    if (!cs) sql->append(")");
    sql->append(" ESCAPE ");
    CAT_append_literal(sql, conn, "\\", 1);
}

const char *CAT_schema_for_query(ConnectionClass *conn, const CAT_Name &schema,
                                 const CAT_Name &table, size_t *len) {
    if (schema.len > 0) {
        *len = static_cast<size_t>(schema.len);
        return schema.text;
    }
    *len = 0;
    if (schema.nts || (table.len == 0 && !table.nts)) return nullptr;
    const char *current = DBC_get_current_schema(conn);
    if (current == nullptr) return nullptr;
    *len = strlen(current);
    return current;
}

void CAT_append_schema_and_name(std::string *sql, ConnectionClass *conn, CAT_Mode mode,
                                const char *schema_column, const CAT_Name &schema,
                                const char *name_column, const CAT_Name &name) {
    if (mode == CAT_MODE_PATTERN) {
        CAT_append_name_condition(sql, conn, mode, schema_column, schema.text, static_cast<size_t>(schema.len));
    } else {
        size_t len = 0;
        const char *s = CAT_schema_for_query(conn, schema, name, &len);
        CAT_append_name_condition(sql, conn, mode, schema_column, s, len);
    }
    CAT_append_name_condition(sql, conn, mode, name_column, name.text, static_cast<size_t>(name.len));
}

void CAT_append_search_path(std::string *sql, const ConnectionClass *conn, const char *column) {
    const char *path = conn->connInfo.search_path;
    const size_t len = strnlen(path, sizeof conn->connInfo.search_path);
    if (len == 0) return;
    sql->append(" AND ").append(column).append(" = ");
    CAT_append_literal(sql, conn, path, len);
}

CAT_Name CAT_public_schema() {
    CAT_Name pub{};
    strcpy(pub.text, "PUBLIC");
    pub.len = 6;
    pub.nts = true;
    return pub;
}

bool CAT_public_retry_applies(ConnectionClass *conn, const CAT_Name &schema) {
    const char *user = conn->connInfo.username;
    if (schema.len == 0 || strlen(user) != static_cast<size_t>(schema.len)) return false;
    if (strncasecmp(schema.text, user, static_cast<size_t>(schema.len)) != 0) return false;
    const char *current = DBC_get_current_schema(conn);
    return current != nullptr && strcasecmp(current, "PUBLIC") == 0;
}
