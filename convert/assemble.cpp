// Assembly of the text sent for one execution of a statement, or for its
// preparation on the server: the scanner rewrites the application text
// (parameters, escapes) and this file wraps the result for the cursor,
// transaction and prepare mode in force.
#include "convert/assemble.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "convert/builder.h"
#include "convert/otypes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/parse.h"
#include "statement/statement.h"

namespace {

constexpr int32_t kConcurReadOnly = SQL_CONCUR_READ_ONLY;

bool ascii_lower_equal(unsigned char a, unsigned char b) {
    if (a >= 'A' && a <= 'Z') a = (unsigned char)(a - 'A' + 'a');
    return a == b;
}

// "limit" anywhere in the text, in any letter case.
bool contains_limit(const char *s, size_t len) {
    static const char word[] = "limit";
    for (size_t i = 0; i + 5 <= len; i++) {
        size_t k = 0;
        while (k < 5 && ascii_lower_equal((unsigned char)s[i + k], (unsigned char)word[k])) k++;
        if (k == 5) return true;
    }
    return false;
}

// Without a "limit" in the text, a positive maxRows becomes " limit n;"
// right after the statement's code: trailing blanks, one ';' and any tail of
// comments, blanks and ';' are removed first. A text whose end the scanner
// cannot tell (an open literal or comment) keeps its tail, the limit on a
// line of its own after a -- comment.
int apply_row_limit(QueryBuild *qb, const QueryParse *qp, int32_t maxRows) {
    if (qb->query_statement == nullptr) return 0;
    if (contains_limit(qb->query_statement, qb->npos) || maxRows <= 0) return 0;
    while (qb->npos > 0 && qb->query_statement[qb->npos - 1] == ' ') qb->npos--;
    if (qb->npos > 0 && qb->query_statement[qb->npos - 1] == ';') qb->npos--;
    // A tail after the statement's code (a comment, a ';' before one, other
    // blanks) is cut: a limit in a comment is lost, one after a ';' is a
    // statement of its own.
    const int64_t end = QP_code_end(qb->query_statement, qb->npos, qb->conn);
    bool cut = false;
    for (size_t i = end < 0 ? qb->npos : (size_t)end; i < qb->npos && !cut; i++)
        cut = qb->query_statement[i] != ' ';
    if (cut) qb->npos = (size_t)end;
    qb->query_statement[qb->npos] = '\0';
    char limit[32];
    snprintf(limit, sizeof limit, "%s limit %d;", !cut && qp->in_line_comment ? "\n" : "", maxRows);
    return QB_append_str(qb, limit);
}

// Servers that accept DECLARE ... SCROLL CURSOR.
bool takes_scroll_cursors(const ConnectionClass *conn) {
    if (!DBC_version_ge(conn, 4, 1, 2)) return false;
    if (conn->ob_version_major == 5 && conn->ob_version_minor == 0 && conn->ob_version_patchno <= 2) return false;
    if (conn->ob_version_major == 6 && conn->ob_version_minor == 0 && conn->ob_version_patchno == 0) return false;
    return true;
}

bool is_space_or_semicolon(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ';';
}

// A scanner step failed: its error goes on the statement unless the
// statement already holds the cause.
void record_scan_failure(StatementClass *stmt, const QueryBuild *qb, const char *func) {
    const bool has_error = stmt->err_count > 0 && stmt->__error_number[stmt->err_count - 1] != 0;
    if (!has_error) {
        STMT_set_error(stmt, qb->errornumber != 0 ? qb->errornumber : QB_ERROR_NUMBER,
                       qb->errormsg != nullptr ? qb->errormsg : "Statement build failed");
    }
    STMT_log_error(func, "", stmt);
}

// Moves the cursor options to what the statement can have.
void adjust_cursor(StatementClass *stmt, QueryParse *qp) {
    StatementOptions &opt = stmt->options;
    if (stmt->statement_type != STMT_TYPE_SELECT) {
        opt.cursor_type = SQL_CURSOR_FORWARD_ONLY;
        opt.scroll_concurrency = kConcurReadOnly;
        return;
    }
    if (opt.cursor_type == SQL_CURSOR_FORWARD_ONLY) {
        opt.scroll_concurrency = kConcurReadOnly;
        return;
    }
    if (opt.scroll_concurrency == kConcurReadOnly) {
        if (opt.cursor_type == SQL_CURSOR_KEYSET_DRIVEN) opt.cursor_type = SQL_CURSOR_STATIC;
        return;
    }
    // An updatable cursor needs the statement's table, which the statement
    // parse finds.
    if (stmt->parse_status == STMT_PARSE_NONE) parse_statement(stmt);
    if (stmt->parse_status == STMT_PARSE_NONE || stmt->parse_status == STMT_PARSE_FATAL) {
        opt.scroll_concurrency = kConcurReadOnly;
        if (opt.cursor_type == SQL_CURSOR_KEYSET_DRIVEN) opt.cursor_type = SQL_CURSOR_STATIC;
        return;
    }
    // Servers below 6.1.0 need a probe query to know whether the row
    // identity can be selected; until statements can run from inside a
    // build, such a statement is not updatable.
    if (stmt->updatable && !DBC_version_ge(SC_get_conn(stmt), 6, 1, 0)) stmt->updatable = 0;
    if (!stmt->updatable) {
        opt.scroll_concurrency = kConcurReadOnly;
        opt.cursor_type = SQL_CURSOR_STATIC;
        return;
    }
    qp->from_pos = stmt->from_pos;
    qp->where_pos = stmt->where_pos;
}

// Execution build steps 3 to 5: the prefix written before the statement.
// Returns -1 when the output cannot grow.
int write_prefix(StatementClass *stmt, ConnectionClass *conn, QueryParse *qp, QueryBuild *qb, bool dummy_cursor,
                 bool *begin_first) {
    StatementOptions &opt = stmt->options;
    stmt->miscinfo |= STMT_MISC_QUERY;
    if (opt.cursor_type == SQL_CURSOR_STATIC && opt.use_server_cursor && opt.scroll_concurrency != kConcurReadOnly) {
        opt.use_server_cursor = 0;
        STMT_set_fullerror(stmt, 45800, "Optional feature not implemented", "HYC00");
        return 0;
    }
    char decl[STMT_CURSOR_NAME_LEN + 64];
    if (dummy_cursor) {
        if (!CC_is_in_trans(conn)) {
            if (QB_append_str(qb, "BEGIN;") < 0) return -1;
            *begin_first = true;
        }
        // The statement runs as a cursor that is fetched backward once: the
        // server describes the result without producing a row.
        snprintf(decl, sizeof decl, "declare %s scroll cursor for ", stmt->cursor_name);
        if (QB_append_str(qb, decl) < 0) return -1;
    } else {
        if (opt.cursor_type != SQL_CURSOR_FORWARD_ONLY && opt.cursor_type != SQL_CURSOR_STATIC) return 0;
        // Every parameter set of an array execute (sets run when parameters
        // are bound) would declare the same cursor name: such a query reads
        // each set's rows whole.
        const APDFields *apd = SC_get_APDF(stmt);
        const bool array = apd->paramset_size > 1 && (SC_get_IPDF(stmt)->count > 0 || apd->bindallocated > 0);
        if (opt.use_server_cursor && !(stmt->prepared && opt.execute_prepared_stmt) && !array) {
            if (opt.cursor_type == SQL_CURSOR_FORWARD_ONLY)
                stmt->miscinfo |= STMT_MISC_CURSOR;
            else if (takes_scroll_cursors(conn))
                stmt->miscinfo |= STMT_MISC_CURSOR | STMT_MISC_SCROLL_ROWSET;
        }
        if (stmt->miscinfo & STMT_MISC_SCROLL_ROWSET) {
            if (CC_is_in_autocommit(conn)) {
                snprintf(decl, sizeof decl, "declare %s scroll cursor with hold for ", stmt->cursor_name);
                stmt->miscinfo |= STMT_MISC_WITH_HOLD;
            } else {
                snprintf(decl, sizeof decl, "declare %s scroll cursor for ", stmt->cursor_name);
                stmt->miscinfo &= ~STMT_MISC_WITH_HOLD;
            }
            if (QB_append_str(qb, decl) < 0) return -1;
        } else if (stmt->miscinfo & STMT_MISC_CURSOR) {
            // The cursor outlives the commit of the transaction it is
            // declared in, so a read goes on across it (the server keeps
            // the rest of its rows): the application's commit, or the one
            // that ends autocommit's own transaction when the application
            // starts its own. A held cursor cannot lock rows.
            if (QP_may_lock_rows(stmt->statement, conn)) {
                snprintf(decl, sizeof decl, "declare %s cursor for ", stmt->cursor_name);
                stmt->miscinfo &= ~STMT_MISC_WITH_HOLD;
            } else {
                snprintf(decl, sizeof decl, "declare %s cursor with hold for ", stmt->cursor_name);
                stmt->miscinfo |= STMT_MISC_WITH_HOLD;
            }
            if (QB_append_str(qb, decl) < 0) return -1;
        }
    }
    qp->flags |= FLGP_CURSOR_CHECK_OK;
    qp->declare_pos = qb->npos;
    return 0;
}

// Keyset query and load text of an updatable SELECT (execution build step 8).
int build_load_statement(StatementClass *stmt, QueryParse *qp, QueryBuild *qb) {
    if (qb->query_statement == nullptr || stmt->load_statement != nullptr || qp->from_pos < 0) return 0;
    size_t load_len = qb->load_stmt_len;
    if (load_len == 0) {
        load_len = qb->npos;
        while (load_len > 0 && is_space_or_semicolon(qb->query_statement[load_len - 1])) load_len--;
        // A comment after the statement's code would swallow what is
        // appended to the text (the keyset query, the re-read condition).
        const int64_t code_end = QP_code_end(qb->query_statement, load_len, qb->conn);
        if (code_end >= 0 && (size_t)code_end < load_len) load_len = (size_t)code_end;
        if (qb->flags & FLGB_KEYSET_DRIVEN) {
            const size_t from = (size_t)qp->from_pos + 5;
            if (from > qp->stmt_len) return 0;
            qb->npos = load_len;
            if (QB_append_bytes(qb, " where 0 = 1; select ctid, xmin from ", 37) < 0 ||
                QB_append_bytes(qb, qp->statement + from, qp->stmt_len - from) < 0)
                return -1;
        }
    }
    if (load_len > qb->npos) load_len = qb->npos;
    char *load = static_cast<char *>(malloc(load_len + 1));
    if (load == nullptr) return -1;
    memcpy(load, qb->query_statement, load_len);
    load[load_len] = '\0';
    stmt->load_statement = load;
    return 0;
}

int execution_build(StatementClass *stmt, ConnectionClass *conn, QueryParse *qp) {
    StatementOptions &opt = stmt->options;
    bool begin_first = false;
    const bool dummy_cursor = conn->connInfo.disallow_premature > 0 && stmt->pre_executing;
    if (dummy_cursor) qp->flags |= FLGP_PREPARE_DUMMY_CURSOR;

    QueryBuild qb;
    if (QB_initialize(&qb, qp->stmt_len, stmt, nullptr) == QB_SIZE_FAILED) {
        QB_Destructor(&qb);
        return -1;
    }
    if (stmt->bind_package == nullptr && qb.query_statement == nullptr) return -1;

    if (qb.query_statement != nullptr && stmt->statement_type == STMT_TYPE_SELECT) {
        if (write_prefix(stmt, conn, qp, &qb, dummy_cursor, &begin_first) < 0) {
            QB_Destructor(&qb);
            return -1;
        }
    }
    if (opt.scroll_concurrency != kConcurReadOnly) {
        qb.flags |= FLGB_CREATE_KEYSET;
        if (opt.cursor_type == SQL_CURSOR_KEYSET_DRIVEN) qb.flags |= FLGB_KEYSET_DRIVEN;
    }

    for (qp->opos = 0; qp->opos < qp->stmt_len; qp->opos++) {
        const int ret = inner_process_tokens(qp, &qb);
        if (ret == -1) {
            record_scan_failure(stmt, &qb, "copy_statement_with_parameters");
            QB_Destructor(&qb);
            return -1;
        }
        if (ret == SC_BUILD_NEED_DATA) {
            QB_Destructor(&qb);
            return SC_BUILD_NEED_DATA;
        }
    }
    if (qb.query_statement != nullptr) qb.query_statement[qb.npos] = '\0';
    stmt->statement_type = qp->statement_type;
    stmt->inaccurate_result = (qb.flags & FLGB_INACCURATE_RESULT) ? 1 : 0;

    if (qp->flags & FLGP_SELECT_INTO) {
        stmt->miscinfo &= ~(STMT_MISC_QUERY | STMT_MISC_CURSOR | STMT_MISC_SCROLL_ROWSET | STMT_MISC_WITH_HOLD);
        opt.scroll_concurrency = kConcurReadOnly;
    }
    if (qp->flags & FLGP_SELECT_FOR_UPDATE) {
        stmt->miscinfo &= ~(STMT_MISC_CURSOR | STMT_MISC_SCROLL_ROWSET | STMT_MISC_WITH_HOLD);
        opt.scroll_concurrency = kConcurReadOnly;
    }

    if (build_load_statement(stmt, qp, &qb) < 0) {
        QB_Destructor(&qb);
        return -1;
    }

    if (dummy_cursor && (stmt->miscinfo & STMT_MISC_QUERY) && qb.query_statement != nullptr) {
        char suffix[128];
        snprintf(suffix, sizeof suffix, ";fetch backward in %s;close %s;", stmt->cursor_name, stmt->cursor_name);
        if (QB_append_str(&qb, suffix) < 0 ||
            (begin_first && CC_is_in_autocommit(conn) && QB_append_str(&qb, "COMMIT;") < 0)) {
            QB_Destructor(&qb);
            return -1;
        }
        stmt->inaccurate_result = 1;
    }

    // The pre-execution text ends in its cursor commands, where a row limit
    // would only break the syntax.
    if (qb.query_statement != nullptr && stmt->statement_type == STMT_TYPE_SELECT && !dummy_cursor &&
        !(stmt->miscinfo & STMT_MISC_CURSOR) && !(stmt->prepared && opt.execute_prepared_stmt)) {
        if (apply_row_limit(&qb, qp, opt.maxRows) < 0) {
            QB_Destructor(&qb);
            return -1;
        }
    }

    const APDFields *apdopts = SC_get_APDF(stmt);
    if (stmt->bind_package != nullptr) {
        if (conn->connInfo.protocol > 0x30002 && qb.param_number >= 0 && apdopts->paramset_size > 1)
            stmt->batch_execute = 1;
        QB_Destructor(&qb);
        return 0;
    }

    if (!stmt->batch_execute) {
        if (qb.npos > (size_t)INT32_MAX || qb.str_alsize > (size_t)INT32_MAX) {
            STMT_set_error(stmt, QB_ERROR_NUMBER, "Query buffer overflow");
            QB_Destructor(&qb);
            return -1;
        }
        free(stmt->stmt_with_params);
        stmt->stmt_with_params = qb.query_statement;
        stmt->stmt_with_params_len = (int32_t)qb.npos;
        stmt->stmt_with_params_allocsize = (int32_t)qb.str_alsize;
        qb.query_statement = nullptr;
        if (qb.param_number >= 0 && apdopts->paramset_size > 1 && stmt->execute_statement != nullptr &&
            DBC_version_ge(conn, 6, 1, 1)) {
            const char *paren = strchr(stmt->execute_statement, '(');
            if (paren != nullptr && paren - stmt->execute_statement <= INT16_MAX) {
                stmt->batch_execute = 1;
                stmt->execute_statement_paren_pos = (int16_t)(paren - stmt->execute_statement);
            }
        }
        return 0;
    }

    // A later row of a batched parameter set: its value list joins the
    // EXECUTE text built for the first row.
    const size_t from = (size_t)stmt->execute_statement_paren_pos;
    if (stmt->stmt_with_params == nullptr || from > qb.npos) {
        QB_Destructor(&qb);
        return -1;
    }
    const size_t add = qb.npos - from;
    size_t len = (size_t)stmt->stmt_with_params_len;
    size_t size = (size_t)stmt->stmt_with_params_allocsize;
    if (len + 1 + add >= size) {
        while (len + 1 + add >= size) {
            if (size > (size_t)INT32_MAX / 2) {
                QB_Destructor(&qb);
                return -1;
            }
            size = size == 0 ? 4096 : size * 2;
        }
        char *grown = static_cast<char *>(realloc(stmt->stmt_with_params, size));
        if (grown == nullptr) {
            QB_Destructor(&qb);
            return -1;
        }
        stmt->stmt_with_params = grown;
        stmt->stmt_with_params_allocsize = (int32_t)size;
    }
    stmt->stmt_with_params[len++] = ',';
    memcpy(stmt->stmt_with_params + len, qb.query_statement + from, add);
    len += add;
    stmt->stmt_with_params[len] = '\0';
    stmt->stmt_with_params_len = (int32_t)len;
    QB_Destructor(&qb);
    return 0;
}

}  // namespace

int Prepare_and_convert(StatementClass *stmt, QueryParse *qp, QueryBuild *qb) {
    MYLOG(DEBUG3, "%s:entring... \n", "Prepare_and_convert");
    ConnectionClass *conn = SC_get_conn(stmt);
    if (QB_initialize(qb, qp->stmt_len, stmt, nullptr) == QB_SIZE_FAILED) {
        QB_Destructor(qb);
        return -1;
    }
    if (qb->query_statement == nullptr) {
        // Preparing with PREPARE always writes text.
        STMT_set_error(stmt, QB_ERROR_NUMBER, "Query buffer allocate error");
        return -1;
    }
    char *execute_text = nullptr;
    if (!stmt->prepared) {
        qb->flags |= FLGB_BUILD_PREPARE_STATEMENT;
        char plan[64];
        snprintf(plan, sizeof plan, "PREPARE _PLAN%p", (void *)stmt);
        if (QB_append_str(qb, plan) < 0) {
            QB_Destructor(qb);
            return -1;
        }
        SQLSMALLINT markers = 0;
        if (MY_NumParams(stmt, &markers) != SQL_SUCCESS) {
            QB_Destructor(qb);
            return -1;
        }
        MYLOG(DEBUG3, "MY_NumParams return %d \n", markers);
        if (!DBC_version_ge(conn, 4, 1, 0) && markers > 0) {
            const IPDFields *ipdopts = SC_get_IPDF(stmt);
            if (QB_append_char(qb, '(') < 0) {
                QB_Destructor(qb);
                return -1;
            }
            for (SQLSMALLINT i = 0; i < markers; i++) {
                Oid type = CreateOid(4, 0);
                if (ipdopts->parameters != nullptr && i < ipdopts->count) type = ipdopts->parameters[i].OBType;
                if ((i > 0 && QB_append_str(qb, ", ") < 0) || QB_append_str(qb, obtype_to_name(conn, type)) < 0) {
                    QB_Destructor(qb);
                    return -1;
                }
            }
            if (QB_append_char(qb, ')') < 0) {
                QB_Destructor(qb);
                return -1;
            }
        }
        if (QB_append_str(qb, " as ") < 0) {
            QB_Destructor(qb);
            return -1;
        }
        for (qp->opos = 0; qp->opos < qp->stmt_len; qp->opos++) {
            if (inner_process_tokens(qp, qb) == -1) {
                record_scan_failure(stmt, qb, "Prepare_and_convert");
                QB_Destructor(qb);
                return -1;
            }
        }
        qb->query_statement[qb->npos] = '\0';
        if (stmt->statement_type == STMT_TYPE_SELECT && apply_row_limit(qb, qp, stmt->options.maxRows) < 0) {
            QB_Destructor(qb);
            return -1;
        }

        std::string exe = "EXECUTE ";
        exe += plan + strlen("PREPARE ");
        if (markers > 0) {
            exe += '(';
            for (SQLSMALLINT i = 0; i < markers; i++) {
                if (i > 0) exe += ',';
                exe += '?';
            }
            exe += ')';
        }
        execute_text = static_cast<char *>(malloc(exe.size() + 1));
        if (execute_text == nullptr) {
            QB_Destructor(qb);
            return -1;
        }
        memcpy(execute_text, exe.c_str(), exe.size() + 1);
        free(stmt->execute_statement);
        stmt->execute_statement = execute_text;
        MYLOG(DEBUG3, "EXECUTE: %s\n", execute_text);
        QP_initialize(qp, stmt);
    }

    if (!DBC_version_ge(conn, 4, 1, 0)) {
        // Old servers take the PREPARE and the first EXECUTE in one text.
        qb->flags = 0;
        qb->param_number = -1;
        if (qb->npos == 0 || qb->query_statement[qb->npos - 1] != ';') {
            if (QB_append_char(qb, ';') < 0) {
                QB_Destructor(qb);
                return -1;
            }
        }
        for (qp->opos = 0; qp->opos < qp->stmt_len; qp->opos++) {
            if (inner_process_tokens(qp, qb) == -1) {
                record_scan_failure(stmt, qb, "Prepare_and_convert");
                QB_Destructor(qb);
                if (execute_text != nullptr) {
                    free(stmt->execute_statement);
                    stmt->execute_statement = nullptr;
                }
                return -1;
            }
        }
    }
    qb->query_statement[qb->npos] = '\0';
    if (execute_text != nullptr) stmt->miscinfo |= STMT_MISC_PREPARE_EXECUTE;
    if (qb->npos > (size_t)INT32_MAX || qb->str_alsize > (size_t)INT32_MAX) {
        STMT_set_error(stmt, QB_ERROR_NUMBER, "Query buffer overflow");
        QB_Destructor(qb);
        return -1;
    }
    free(stmt->stmt_with_params);
    stmt->stmt_with_params = qb->query_statement;
    stmt->stmt_with_params_len = (int32_t)qb->npos;
    stmt->stmt_with_params_allocsize = (int32_t)qb->str_alsize;
    qb->query_statement = nullptr;
    return 0;
}

int copy_statement_with_parameters(StatementClass *stmt, int buildPrepareStatement) {
    MYLOG(DEBUG3, "%s:entring... \n", "copy_statement_with_parameters");
    if (stmt->statement == nullptr) {
        STMT_log_error("copy_statement_with_parameters", "No statement string", stmt);
        return -1;
    }
    ConnectionClass *conn = SC_get_conn(stmt);
    if (conn == nullptr) return -1;

    QueryParse qp;
    if (QP_initialize(&qp, stmt) < 0) {
        STMT_set_error(stmt, QB_ERROR_NUMBER, "Statement too long");
        return -1;
    }
    adjust_cursor(stmt, &qp);

    stmt->miscinfo = 0;
    STMT_set_hold_uncommitted(stmt, false);
    STMT_set_cursor_kind(stmt, 0);
    if (stmt->cursor_name[0] == '\0')
        snprintf(stmt->cursor_name, sizeof stmt->cursor_name, "SQL_CUR%p", (void *)stmt);
    if (!stmt->batch_execute) {
        free(stmt->stmt_with_params);
        stmt->stmt_with_params = nullptr;
        stmt->stmt_with_params_len = 0;
        stmt->stmt_with_params_allocsize = 0;
    }
    if (stmt->statement_type == STMT_TYPE_SELECT) stmt->miscinfo |= STMT_MISC_QUERY;

    if (buildPrepareStatement && stmt->options.scroll_concurrency == kConcurReadOnly) {
        QueryBuild qb;
        return Prepare_and_convert(stmt, &qp, &qb);
    }
    return execution_build(stmt, conn, &qp);
}
