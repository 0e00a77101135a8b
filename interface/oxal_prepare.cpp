// Statement prepare on the client: the rewriting of the text, the recycling
// of the handle's former state, the placeholder names, and the parameter and
// column descriptions built from the engine statement.
#include "interface/oxal_prepare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

#include "connection/misc.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_lobbind.h"
#include "interface/oxal_sqltext.h"
#include "interface/oxal_stmt_session.h"
#include "interface/oxal_text.h"
#include "interface/oxal_typemap.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/diagnostics.h"
#include "statement/statement.h"

namespace {

constexpr char kFunc[] = "XALStmtPrepare";
constexpr char kTransactionIdCall[] = "sys.dbms_transaction.local_transaction_id";
constexpr char kHiddenColumns[] = ", ctid, xmin, tableoid ";

// Error numbers of the prepare.
constexpr int kErrUserSide = 1019;
constexpr int kErrStatement = 65001;
constexpr int kErrNotConnected = 3114;

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The step is code: outside every quoted form and comment and opening none.
// Only single-byte steps matter to the callers.
bool IsCodeByte(const QP_Walk &w) { return w.lex == QP_LEX_CODE; }

// Position of the ')' that closes the '(' at open, or npos.
size_t MatchingParen(const std::string &s, size_t open, const ConnectionClass *conn) {
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, s.data(), s.size(), conn)) return std::string::npos;
    int depth = 0;
    while (QP_walk_next(&w)) {
        if (w.pos < open || !IsCodeByte(w)) continue;
        if (s[w.pos] == '(') depth++;
        if (s[w.pos] == ')' && --depth == 0) return w.pos;
    }
    return std::string::npos;
}

// Leading blanks go; so does a '(' whose ')' closes the whole text (only
// blanks and ';' after it), with that ')'. Any other '(' stays, so that a
// text such as (select ...) union (select ...) keeps its parentheses.
void StripLeading(std::string &s, const ConnectionClass *conn) {
    for (;;) {
        size_t p = 0;
        while (p < s.size() && IsBlank((unsigned char)s[p])) p++;
        s.erase(0, p);
        if (s.empty() || s[0] != '(') return;
        const size_t close = MatchingParen(s, 0, conn);
        if (close == std::string::npos) return;
        for (size_t i = close + 1; i < s.size(); i++)
            if (!IsBlank((unsigned char)s[i]) && s[i] != ';') return;
        s.erase(close, 1);
        s.erase(0, 1);
    }
}

// Words "for" and "update" in a row at the top level, blanks only between.
bool HasTopLevelForUpdate(const std::string &s, const ConnectionClass *conn) {
    XalSqlWords words(s.data(), s.size(), conn);
    XalSqlWord w, prev{};
    bool after_for = false;
    while (words.next(&w)) {
        if (after_for && w.depth == 0 && XalSqlWordIs(s.data(), w, "update")) {
            bool blanks = true;
            for (size_t i = prev.pos + prev.len; i < w.pos; i++) blanks = blanks && IsBlank((unsigned char)s[i]);
            if (blanks) return true;
        }
        after_for = w.depth == 0 && XalSqlWordIs(s.data(), w, "for");
        prev = w;
    }
    return false;
}

// A SELECT ... FOR UPDATE query gains the hidden row-identity columns
// before its top-level FROM, for the fetch to read and LOB writes to use.
XalRewriteStatus RewriteForUpdate(std::string &s, const ConnectionClass *conn, XalRewrittenText *out) {
    if (!sqlHasWord(s.data(), s.size(), "select", conn) || !HasTopLevelForUpdate(s, conn)) return XalRewriteStatus::Ok;
    if (sqlHasWord(s.data(), s.size(), "begin", conn) || sqlHasWord(s.data(), s.size(), "into", conn))
        return XalRewriteStatus::Ok;
    const int64_t from = XalSqlTopLevelFrom(s.data(), s.size(), conn);
    if (from < 0) return XalRewriteStatus::NoFrom;
    s.insert((size_t)from, kHiddenColumns);
    out->for_update = true;
    if (char *table = getSqlTableName(s.data(), s.size(), conn)) {
        out->table_name = table;
        free(table);
    }
    return XalRewriteStatus::Ok;
}

// The transaction-identifier function is called with "()" even when the
// text names it bare.
void AddTransactionIdCall(std::string &s, const ConnectionClass *conn) {
    constexpr size_t n = sizeof kTransactionIdCall - 1;
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, s.data(), s.size(), conn)) return;
    while (QP_walk_next(&w)) {
        if (!IsCodeByte(w) || s.compare(w.pos, n, kTransactionIdCall) != 0) continue;
        const size_t after = w.pos + n;
        if (after >= s.size() || s[after] != '(') s.insert(after, "()");
        return;
    }
}

// Named placeholders (":name") become '?' and every placeholder's name is
// kept by position ("" for a '?'). "::" (a cast), ":=" (an assignment) and a
// ':' before no name stay as they are.
XalRewriteStatus RewritePlaceholders(std::string &s, const ConnectionClass *conn, XalRewrittenText *out) {
    std::string res;
    res.reserve(s.size());
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, s.data(), s.size(), conn)) return XalRewriteStatus::TooLong;
    size_t skip_to = 0;  // bytes before it were taken into a placeholder or a cast
    while (QP_walk_next(&w)) {
        if (w.pos < skip_to) continue;
        const char c = s[w.pos];
        if (!IsCodeByte(w) || (c != '?' && c != ':')) {
            res.append(s, w.pos, w.run);
            continue;
        }
        const char next = w.pos + 1 < s.size() ? s[w.pos + 1] : '\0';
        if (c == ':' && (next == '=' || next == ':' || !IsNameByte((unsigned char)next))) {
            const size_t n = next == ':' ? 2 : 1;
            res.append(s, w.pos, n);
            skip_to = w.pos + n;
            continue;
        }
        if ((int)out->names.size() >= XAL_MAX_PLACEHOLDERS) return XalRewriteStatus::TooManyPlaceholders;
        if (c == '?') {
            out->names.emplace_back();
        } else {
            size_t end = w.pos + 1;
            while (end < s.size() && IsNameByte((unsigned char)s[end])) end++;
            if (end - w.pos > XAL_MAX_PLACEHOLDER_NAME) return XalRewriteStatus::NameTooLong;
            out->names.emplace_back(s, w.pos, end - w.pos);
            skip_to = end;
        }
        res.push_back('?');
    }
    if (w.lex == QP_LEX_ERROR) return XalRewriteStatus::Unreadable;
    s.swap(res);
    return XalRewriteStatus::Ok;
}

// Where the letters off first stand in code with a blank or comma on each
// side, they become the quoted word "OFF", which the server would otherwise
// take for its keyword.
void QuoteOff(std::string &s, const ConnectionClass *conn) {
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, s.data(), s.size(), conn)) return;
    size_t code_from = 0;  // start of the run of code bytes the step ends
    while (QP_walk_next(&w)) {
        if (!IsCodeByte(w)) {
            code_from = w.pos + w.run;
            continue;
        }
        if (w.pos < 2 || w.pos - 2 < code_from || s.compare(w.pos - 2, 3, "off") != 0) continue;
        const size_t at = w.pos - 2;
        const size_t after = w.pos + 1;
        if (at == 0 || after >= s.size()) return;
        auto apart = [](char c) { return c == ',' || IsBlank((unsigned char)c); };
        if (apart(s[at - 1]) && apart(s[after])) s.replace(at, 3, "\"OFF\"");
        return;
    }
}

// 1 minus the ';' among the blanks and ';' that end the text.
int NumStatements(const std::string &s) {
    int semis = 0;
    for (size_t i = s.size(); i > 0; i--) {
        const char c = s[i - 1];
        if (c == ';')
            semis++;
        else if (!IsBlank((unsigned char)c))
            break;
    }
    return 1 - semis;
}

XalRewriteStatus Rewrite(const char *text, size_t len, const ConnectionClass *conn, XalRewrittenText *out) {
    len = strnlen(text, len);
    // The scanner walks positions as 32-bit values.
    if (len > (size_t)INT32_MAX) return XalRewriteStatus::TooLong;
    std::string s(len + 1, '\0');
    const int64_t trimmed = TrimSqlComment(text, len, s.data(), s.size(), conn);
    if (trimmed < 0) return XalRewriteStatus::Unreadable;
    s.resize((size_t)trimmed);

    StripLeading(s, conn);
    out->begins_with_begin = s.size() >= 5 && strncasecmp(s.data(), "begin", 5) == 0;
    if (XalRewriteStatus st = RewriteForUpdate(s, conn, out); st != XalRewriteStatus::Ok) return st;
    AddTransactionIdCall(s, conn);
    out->anonymous_block = IsAnonymousBlock(s.data(), s.size(), conn);
    if (XalRewriteStatus st = RewritePlaceholders(s, conn, out); st != XalRewriteStatus::Ok) return st;
    QuoteOff(s, conn);
    out->num_statements = NumStatements(s);
    out->sql.swap(s);
    return XalRewriteStatus::Ok;
}

const char *RewriteMessage(XalRewriteStatus st, int *code) {
    *code = kErrStatement;
    switch (st) {
        case XalRewriteStatus::Unreadable:
            return "The statement text cannot be read: a dollar-quote tag is too long or comments "
                   "are nested too deeply";
        case XalRewriteStatus::TooLong: return "The statement text is too long";
        case XalRewriteStatus::NoFrom: *code = kErrUserSide; return " illegal sql statement";
        case XalRewriteStatus::TooManyPlaceholders:
            return "Parameter array is out of bounds, please reduce placeholder parameters!";
        case XalRewriteStatus::NameTooLong:
            return "A placeholder name is longer than 63 characters with its colon";
        case XalRewriteStatus::NoMemory: *code = kErrUserSide; return " unable to allocate memory in the user side";
        case XalRewriteStatus::Ok: break;
    }
    return "";
}

void SetError(XALError *errhp, StatementClass *hstmt, int code, const char *msg, const char *state) {
    InternalSetError(errhp, XAL_ERRSRC_STATEMENT, hstmt, code, msg, state);
}

// Why the engine statement could not be closed: its newest diagnostic, or
// a record of its own when the engine left none.
void ReportEngineError(XALError *errhp, StatementClass *hstmt) {
    SQLCHAR state[16] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[256] = {0};
    SQLSMALLINT len = 0;
    const SQLSMALLINT rec = static_cast<SQLSMALLINT>(hstmt->err_count > 0 ? hstmt->err_count : 1);
    const RETCODE rc = MY_GetDiagRec(SQL_HANDLE_STMT, hstmt, rec, state, &native, msg, sizeof msg, &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        SetError(errhp, hstmt, kErrStatement, "The statement could not be closed for its new text", "HY000");
        return;
    }
    SetError(errhp, hstmt, native, reinterpret_cast<const char *>(msg), reinterpret_cast<const char *>(state));
}

XALEnv *EnvOf(const XALStmt *st) {
    if (XALHandleIsLive(st->pSession, XAL_HTYPE_SESSION)) return st->pSession->pEnv;
    if (XALHandleIsLive(st->pSvcCtx, XAL_HTYPE_SVCCTX)) return st->pSvcCtx->pEnv;
    if (XALHandleIsLive(st->pEnv, XAL_HTYPE_ENV)) return st->pEnv;
    return nullptr;
}

XALSession *SessionOf(const XALStmt *st) {
    return XALHandleIsLive(st->pSession, XAL_HTYPE_SESSION) ? st->pSession : nullptr;
}

void FreeParamList(XALParam *&list) {
    if (!list) return;
    ParamFree(list);
    free(list);
    list = nullptr;
}

// A list entry (ptype 11) with n zeroed entries of ptype `kind`; NULL when
// memory is short.
XALParam *NewParamList(int n, ub1 kind) {
    auto *list = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
    if (!list) return nullptr;
    list->ptype = 11;
    list->count = (ub4)n;
    list->sublist = static_cast<XALParam *>(calloc((size_t)(n > 0 ? n : 1), sizeof(XALParam)));
    if (!list->sublist) {
        free(list);
        return nullptr;
    }
    for (int i = 0; i < n; i++) list->sublist[i].ptype = kind;
    return list;
}

// The whole name, however long (a long one is kept beside the record).
bool CopyName(XALParam &to, const char *from) {
    return XAL_ParamSetName(&to, from ? from : "", from ? strlen(from) : 0);
}

// Everything the former prepare, binds' descriptions, execute and fetches
// left, except the bind array and the parameter descriptions, which a new
// text with no more placeholders keeps. false when the engine statement
// cannot be closed (another thread executes it).
// fresh: the engine statement was made for this prepare, with nothing of an
// execute to close.
bool Recycle(XALStmt *st, XALError *errhp, bool fresh) {
    // A piecewise execute left waiting is given up.
    XAL_EndLobBinds(st->lob_run, false);
    XAL_StmtReleasePrepared(st);
    st->cCols = 0;
    st->param_need_data = 0;
    st->current_col_need_data = 0;
    st->when_to_need_data = NONE;
    st->num_statements = 0;
    st->rows_fetched = 0;
    st->rows_fetched_total = 0;
    st->is_anonymousblock = 0;
    st->prepare_mode = 0;
    st->prepare_language = 0;
    // The held cursors of the former text's executes are read already:
    // closed, not left open for the session's life.
    XAL_GiveUpRefCursors(st);
    st->hasForUpdate = 0;

    // A statement without a session has nothing open on a server.
    StatementClass *hstmt = st->hstmt;
    if (!hstmt || fresh) return true;
    STMT_CallLock engine(hstmt);
    ConnectionClass *conn = hstmt->hdbc;
    if (conn) pthread_mutex_lock(&conn->cs);
    const RETCODE rc = MY_FreeStmt(hstmt, SQL_CLOSE);
    if (conn) pthread_mutex_unlock(&conn->cs);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return true;
    ReportEngineError(errhp, hstmt);
    return false;
}

// Stores the rewritten text and the placeholder names on the handle.
sword Store(XALStmt *st, XalRewrittenText &rw) {
    const size_t n = rw.sql.size();
    auto *sql = static_cast<XalText *>(malloc(n + 1));
    char *engine_sql = static_cast<char *>(malloc(n + 1));
    char *table = rw.for_update ? strdup(rw.table_name.c_str()) : nullptr;
    const int count = (int)rw.names.size();
    char **names = count > 0 ? static_cast<char **>(calloc((size_t)count, sizeof(char *))) : nullptr;
    bool ok = sql && engine_sql && (!rw.for_update || table) && (count == 0 || names);
    for (int i = 0; ok && i < count; i++) ok = (names[i] = strdup(rw.names[i].c_str())) != nullptr;
    if (!ok) {
        for (int i = 0; names && i < count; i++) free(names[i]);
        free(names);
        free(table);
        free(engine_sql);
        free(sql);
        return XAL_ERROR;
    }
    memcpy(sql, rw.sql.data(), n + 1);
    memcpy(engine_sql, rw.sql.data(), n + 1);
    st->sql = sql;
    st->hasForUpdate = rw.for_update ? 1 : 0;
    st->table_name = table;
    st->is_anonymousblock = rw.anonymous_block ? 1 : 0;
    st->num_statements = rw.num_statements;

    // A bind array that holds as many entries stays, with its binds in force
    // until they are bound again.
    if (count == 0 || count > st->cBinds) XAL_StmtReleaseBinds(st);
    st->param_by_name = names;
    st->cNames = count;
    st->cParams = (sb2)count;

    // Without a session the engine statement made at the execute is
    // prepared there from the text.
    StatementClass *hstmt = st->hstmt;
    if (!hstmt) {
        free(engine_sql);
        return XAL_SUCCESS;
    }
    STMT_CallLock engine(hstmt);
    free(hstmt->statement);
    hstmt->statement = engine_sql;
    if (rw.begins_with_begin) hstmt->statement_type = statement_type(engine_sql, 1, hstmt->hdbc);
    return XAL_SUCCESS;
}

// settings: for a statement that stays without a session, the connection
// whose settings the text is read with.
sword Prepare(XALStmt *stmtp, XALError *errhp, const XalText *stmt, ub4 stmt_len, ub4 language, ub4 mode,
              const ConnectionClass *settings, bool fresh) {
    if (!stmtp->hstmt && !settings) {
        SetError(errhp, nullptr, kErrNotConnected,
                 stmtp->session_ended ? "The statement's session has ended"
                                 : "The statement has no session yet: a session is set on a service context of "
                                   "its environment before the statement is prepared",
                 "08003");
        return XAL_ERROR;
    }
    if (!stmt) {
        SetError(errhp, stmtp->hstmt, kErrStatement, "The statement text is NULL", "HY009");
        return XAL_ERROR;
    }
    XalTextArg text(EnvOf(stmtp), stmt, stmt_len == XAL_NTS_LEN ? XalTextArg::kNts : (int64_t)stmt_len);

    // A refused text leaves no former statement behind for an execute to run.
    if (!Recycle(stmtp, errhp, fresh)) return XAL_ERROR;
    if (text.status() == XalTextArg::Status::CutAtNul) {
        XAL_RecordTextCut(errhp, "statement text");
        return XAL_ERROR;
    }
    if (!text.ok()) {
        const bool memory = text.status() == XalTextArg::Status::NoMemory;
        SetError(errhp, stmtp->hstmt, memory ? kErrUserSide : kErrStatement,
                 memory ? " unable to allocate memory in the user side"
                        : "The statement text cannot be converted to the client encoding",
                 "00000");
        return XAL_ERROR;
    }

    XalRewrittenText rw;
    const ConnectionClass *conn = stmtp->hstmt ? stmtp->hstmt->hdbc : settings;
    const XalRewriteStatus st = XAL_RewriteStatementText(text.c_str(), text.length(), conn, &rw);
    if (st != XalRewriteStatus::Ok) {
        int code = 0;
        const char *msg = RewriteMessage(st, &code);
        SetError(errhp, stmtp->hstmt, code, msg, "00000");
        return XAL_ERROR;
    }
    stmtp->prepare_mode = mode;
    stmtp->prepare_language = language;
    if (Store(stmtp, rw) != XAL_SUCCESS) {
        SetError(errhp, stmtp->hstmt, kErrUserSide, " unable to allocate memory in the user side", "00000");
        return XAL_ERROR;
    }
    // Until the server describes the result, defines may name any position
    // up to the limit; the define array is made by the first define.
    stmtp->cCols = XAL_MAX_DEFINES;
    if (InnerGetParamInfo(stmtp) < 0) {
        SetError(errhp, stmtp->hstmt, kErrUserSide, " unable to allocate memory in the user side", "00000");
        return XAL_ERROR;
    }
    return XAL_SUCCESS;
}

}  // namespace

XalRewriteStatus XAL_RewriteStatementText(const char *text, size_t len, const ConnectionClass *conn,
                                          XalRewrittenText *out) {
    if (!text || !out) return XalRewriteStatus::Unreadable;
    try {
        *out = XalRewrittenText();
        return Rewrite(text, len, conn, out);
    } catch (const std::bad_alloc &) {
        return XalRewriteStatus::NoMemory;
    } catch (const std::length_error &) {
        return XalRewriteStatus::TooLong;
    }
}

sb2 InnerGetParamInfo(XALStmt *stmtp) {
    // Without a session (until the execute joins one) the placeholders the
    // rewriting counted stand, and the engine describes nothing yet.
    StatementClass *hstmt = stmtp->hstmt;
    SQLSMALLINT n = 0;
    const RETCODE rc = hstmt ? MY_NumParams(hstmt, &n) : SQL_SUCCESS;
    if (n > 0) stmtp->cParams = n;
    const int count = stmtp->cParams > 0 ? stmtp->cParams : 0;

    const IPDFields *ipd = hstmt ? SC_get_IPDF(hstmt) : nullptr;
    XALParam *params = nullptr;
    if (ipd && ipd->count > 0 && ipd->parameters) {
        params = NewParamList(count, 10);
        if (!params) return -1;
        const XALSession *sess = SessionOf(stmtp);
        const int xaldat = sess ? sess->UseXalDat : 0;
        const int special_float = sess ? sess->UseSpecialFloat : 0;
        // Records beyond the ones the engine holds stay zeroed.
        for (int i = 0; i < count && i < ipd->count; i++) {
            const ParameterImplClass &rec = ipd->parameters[i];
            XALParam &p = params->sublist[i];
            if (!CopyName(p, rec.bindname)) {
                FreeParamList(params);
                return -1;
            }
            p.iomode = static_cast<XALTypeParamMode>(rec.paramType);
            p.typecode = GetTypeCode(rec.OBType, rec.SQLType, rec.scale, xaldat);
            p.data_type = GetDataType(rec.OBType, rec.SQLType, rec.scale, xaldat);
            p.data_size = GetDataSize(rec.OBType, (int64_t)rec.column_size);
            p.precision = GetPrecision(rec.OBType, rec.precision, special_float);
            p.scale = GetScale(rec.OBType, rec.scale);
            p.isnull = rec.nullable == 1;
        }
    }
    if (count > stmtp->cBinds) {
        auto *binds = static_cast<XALBind *>(calloc((size_t)count, sizeof(XALBind)));
        if (!binds) {
            FreeParamList(params);
            return -1;
        }
        XAL_StmtReleaseBinds(stmtp);
        stmtp->pBind = binds;
        stmtp->cBinds = count;
    }
    if (params) {
        FreeParamList(stmtp->pParams);
        stmtp->pParams = params;
    }
    return (sb2)rc;
}

sb2 InnerGetColInfo(XALStmt *stmtp) {
    StatementClass *hstmt = stmtp->hstmt;
    if (!hstmt) return -1;
    // The server's description of the prepared statement (or of the
    // executed result) is in the implementation row descriptor.
    const IRDFields *ird = SC_get_IRDF(hstmt);
    const int n = ird->fi ? ird->nfields : 0;
    stmtp->cCols = (sb2)n;
    if (n == 0) return SQL_SUCCESS;
    XALParam *cols = NewParamList(n, 9);
    if (!cols) return -1;
    const XALSession *sess = SessionOf(stmtp);
    const int xaldat = sess ? sess->UseXalDat : 0;
    const int special_float = sess ? sess->UseSpecialFloat : 0;
    for (int i = 0; i < n; i++) {
        const FIELD_INFO *fi = ird->fi[i];
        if (!fi) continue;
        XALParam &p = cols->sublist[i];
        if (!CopyName(p, fi->alias)) {
            FreeParamList(cols);
            return -1;
        }
        p.typecode = GetTypeCode(fi->type, fi->SQLType, fi->decimal_digits, xaldat);
        p.data_type = GetDataType(fi->type, fi->SQLType, fi->decimal_digits, xaldat);
        p.data_size = GetDataSize(fi->type, (int64_t)fi->length);
        p.precision = GetPrecision(fi->type, fi->column_size, special_float);
        p.scale = GetScale(fi->type, fi->decimal_digits);
        // Only a column known NOT NULL never holds NULL.
        p.isnull = fi->nullable != 0;
        const uint64_t t = fi->type.u.u8;
        if (t == 1042 || t == 1043 || (t >= 8016 && t <= 8019)) {
            // Twice the characters in bytes, saturated at the largest size.
            if (fi->charType == 1) p.data_size = (ub2)std::min<uint32_t>(p.data_size * 2u, UINT16_MAX);
            if ((t == 1043 || t == 8018 || t == 8019) && fi->length == -1) p.data_size = 8000;
        }
    }
    FreeParamList(stmtp->pCols);
    stmtp->pCols = cols;
    return SQL_SUCCESS;
}

XALAPI sword XALStmtPrepare(XALStmt *stmtp, XALError *errhp, const XalText *stmt, ub4 stmt_len, ub4 language,
                            ub4 mode) {
    QLOG(DEBUG1, "%s: entering...\n", kFunc);
    QLOG(DEBUG3, "\t\tstmtp=%p, errhp=%p, stmt=%p, stmt_len=%u, language=%u, mode=%u\n", (void *)stmtp,
         (void *)errhp, (const void *)stmt, stmt_len, language, mode);
    if (!XALHandleIsLive(stmtp, XAL_HTYPE_STMT) || !XALHandleIsLive(errhp, XAL_HTYPE_ERROR))
        return XAL_INVALID_HANDLE;
    XALLockGuard lock(&stmtp->cs);
    // A statement without a session (allocated before there was one, or on
    // a thread with no context of its own, or while another thread's call
    // held the connection, or whose session ended) joins the session of the
    // calling thread's current service context: the text is read with that
    // connection's settings. While another thread's call holds that
    // connection it stays alone until its execute, read with the same
    // settings. Without any session it stays alone (refused below). The
    // context is locked after the statement, as the execute locks it, and
    // held, so that its release on another thread waits.
    const XALPrepareSession session(stmtp);
    const sword joined = session.joined();
    InternalClearError(errhp);
    if (joined != XAL_SUCCESS && joined != XAL_INVALID_HANDLE && joined != kXALPrepareAlone) {
        SetError(errhp, nullptr, kErrUserSide, " unable to allocate memory in the user side", "00000");
        return XAL_ERROR;
    }
    // An execute of the statement runs on this thread (the prepare comes
    // from its callback): it goes on with the statement when it returns.
    if (XAL_StmtIsInUse(stmtp)) {
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrStatement, kXALStmtInUseText, "HY010");
        return XAL_ERROR;
    }
    sword rc;
    try {
        rc = Prepare(stmtp, errhp, stmt, stmt_len, language, mode, session.settings(), session.fresh());
    } catch (...) {
        SetError(errhp, stmtp->hstmt, kErrUserSide, " unable to allocate memory in the user side", "00000");
        rc = XAL_ERROR;
    }
    const XALSession *sess = SessionOf(stmtp);
    if (sess && sess->Print) printf("[XALStmtPrepare]: stmtp = %p, return %d\n", (void *)stmtp, rc);
    QLOG(DEBUG1, "%s: return %d\n", kFunc, rc);
    return rc;
}
