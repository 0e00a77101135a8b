// Preparing, executing and ending transactions (see prepare.h).
#include "statement/prepare.h"

#include <pthread.h>
#include <strings.h>
#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "connection/connection.h"
#include "connection/describe.h"
#include "connection/environ.h"
#include "connection/extended.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/mystring.h"
#include "connection/query.h"
#include "convert/assemble.h"
#include "convert/builder.h"
#include "convert/proccall.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/descriptor.h"
#include "statement/execute.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr int32_t kErrNotConnected = 65000;
constexpr int32_t kErrGeneral = 65001;
constexpr int32_t kErrCommLink = 8901;
constexpr int32_t kErrNoMemory = 45001;
constexpr int32_t kErrSequence = 45010;
constexpr int32_t kErrLength = 45090;
constexpr const char *kReadOnlyText = "Connection is readonly, only select statements are allowed.";
constexpr const char *kRolledBackText =
    "The transaction was rolled back after a statement in it failed: nothing was committed";
constexpr const char *kCommitFailedText = "The commit failed: the transaction was rolled back, nothing was committed";
constexpr const char *kLostTransactionText =
    "The connection was lost inside the transaction: its work is rolled back, nothing was committed";
// Room of the server message a failed prepare hands back.
constexpr int32_t kPrepareMsgSize = 256;


bool is_failed_result(const QResultClass *res) {
    return res->status == OBRES_BAD_RESPONSE || res->status == OBRES_FATAL_ERROR;
}

// Server newer than 6.1: M > 6, or 6.2 and later, or 6.1 with any patch.
bool newer_than_61(const ConnectionClass *c) { return DBC_version_ge(c, 6, 1, 0); }

bool uses_extended(const ConnectionClass *c) {
    return c->connInfo.use_extended_protocol > 0 && COL_conn_protocol(c) >= COL_PROTOCOL_3;
}

// The text takes parameter values, counted as the statement builder counts.
bool has_markers(const StatementClass *stmt) {
    const ConnectionClass *conn = stmt->hdbc;
    return stmt->statement && SC_count_parameter_markers(stmt->statement, strlen(stmt->statement),
                                                         conn ? DBC_client_ccsc(conn) : 0,
                                                         DBC_backslash_escapes(conn)) > 0;
}

// The rows the results after `before` in the chain from `first` processed
// (all of the chain when `before` is not in it): the answer of the parameter
// row or row set just executed.
int64_t rows_after(const QResultClass *first, const QResultClass *before) {
    const QResultClass *from = first;
    for (const QResultClass *r = first; before && r; r = r->next)
        if (r == before) {
            from = r->next;
            break;
        }
    int64_t n = 0;
    for (const QResultClass *r = from; r; r = r->next)
        if (r->recent_processed_row_count > 0) n += r->recent_processed_row_count;
    return n;
}

const QResultClass *last_of(const QResultClass *r) {
    while (r && r->next) r = r->next;
    return r;
}

bool is_read_only(const ConnectionClass *c) { return strcmp(c->connInfo.onlyread, "1") == 0; }

// A read-only connection refuses changes by the statement's first word, and
// any statement that would lift the session's own read-only setting (which
// refuses the changes that first word does not show).
bool refused_read_only(const StatementClass *stmt, const ConnectionClass *c) {
    return is_read_only(c) && (stmt->statement_type > 0 || STMT_makes_writable(stmt->statement, c));
}

// The connection's newest record says the exchange lost the connection.
bool is_comm_failure(const ConnectionClass *c) {
    if (!c->sock) return true;
    if (c->err_count <= 0 || c->err_count > CONN_MAX_ERRORS) return false;
    switch (c->__error_number[c->err_count - 1]) {
        case DBC_ERR_SEND_QUERY:
        case DBC_ERR_CREATE_RESULT:
        case DBC_ERR_NO_RESPONSE:
        case DBC_ERR_QUERY_TIMEOUT:
        case DBC_ERR_SOCKET_CLOSED:
            return true;
        default:
            return false;
    }
}

const char *newest_conn_text(const ConnectionClass *c) {
    if (c->err_count <= 0 || c->err_count > CONN_MAX_ERRORS) return nullptr;
    return c->__error_message[c->err_count - 1];
}

// Stores the application's text as the statement's SQL (an empty text
// becomes a single blank). len counts bytes whatever the client encoding
// (SQL_NTS: up to the NUL); NULs may only pad the end of those bytes, since a
// text cut at an inner NUL would run without the rest of it. A negative
// length other than SQL_NTS is refused. false with the error recorded.
bool store_text(StatementClass *self, const SQLCHAR *text, SQLINTEGER len, const char *func) {
    if (len < 0 && len != SQL_NTS) {
        STMT_set_fullerror(self, kErrLength, "Invalid string or buffer length", "HY090");
        STMT_log_error(func, "", self);
        return false;
    }
    const char *src = reinterpret_cast<const char *>(text);
    const size_t bytes = len == SQL_NTS ? strlen(src) : len > 0 ? strnlen(src, (size_t)len) : 0;
    for (size_t i = bytes; len > 0 && i < (size_t)len; i++) {
        if (src[i] != '\0') {
            STMT_set_fullerror(self, kErrLength, "The statement text holds a NUL byte before its end", "HY090");
            STMT_log_error(func, "", self);
            return false;
        }
    }
    char *copy = bytes > 0 ? make_string(src, (SQLLEN)bytes, nullptr) : strdup(" ");
    if (!copy) {
        STMT_set_fullerror(self, kErrNoMemory, "No memory available to store statement", "HY001");
        STMT_log_error(func, "", self);
        return false;
    }
    free(self->statement);
    self->statement = copy;
    return true;
}

// Drops the statement's plan (on the extended protocol a Close with its
// Sync, so that a later Parse of the same name cannot find the old plan).
void drop_plan(StatementClass *self) {
    self->plan_lost = 0;
    STMT_set_prepared(self, 0);
}

// Prepares the statement's own text again, reconnecting first when the
// connection is down and UseHA allows. MY_Prepare's result.
RETCODE prepare_again(StatementClass *self) {
    MutexLock hold(&self->cs);
    const std::string text(self->statement);
    return MY_Prepare(self, reinterpret_cast<const SQLCHAR *>(text.c_str()), SQL_NTS, 1);
}

// Reconnects a lost connection when UseHA allows. 1 reconnected, 0 not
// needed, -1 failed (recorded on the statement).
int reconnect_if_down(StatementClass *self, const char *func) {
    ConnectionClass *conn = SC_get_conn(self);
    // The state is read, and the connection made again, under the
    // connection's lock: another thread's exchange may be changing it.
    DBC_Lock held(conn);
    if (conn->status != CONN_NOT_CONNECTED && conn->status != CONN_DOWN) return 0;
    if (conn->connInfo.UseHA <= 0) {
        STMT_set_fullerror(self, kErrNotConnected, "Not connected to OmbrixDB", "HY000");
        STMT_log_error(func, "", self);
        return -1;
    }
    const char r = DBC_connect(conn, 0, nullptr);
    MYLOG(DEBUG3, "Current connection status = %d\n", (int)conn->status);
    if (r <= 0) {
        MYLOG(ERROR, "All servers unavailable\n");
        STMT_set_fullerror(self, kErrNotConnected, "All servers unavailable", "HY000");
        STMT_log_error(func, "", self);
        return -1;
    }
    MYLOG(INFO, "Reconnect successfully\n");
    return 1;
}

// The records of a call that connected again: the former session is gone,
// and with it any work autocommit had reported done but kept pending. Marks
// without a text (a clean execution's) give way, so the note comes first.
void note_reconnect(StatementClass *self) {
    bool marks_only = true;
    for (int i = 0; i < self->err_count && marks_only; i++) marks_only = !self->__error_message[i];
    if (marks_only) self->err_count = 0;
    STMT_set_fullerror(self, -1, "The connection to the server was made again; the former session ended.",
                       "01000");
    if (DBC_take_pending_lost(SC_get_conn(self)))
        STMT_set_fullerror(self, kErrGeneral, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
}

void set_prepare_error(StatementClass *self, const char *sqlstate, const char *errmsg) {
    const ConnectionClass *conn = SC_get_conn(self);
    const char *text = errmsg && errmsg[0] ? errmsg : newest_conn_text(conn);
    const char *state = sqlstate && strlen(sqlstate) == 5 ? sqlstate : "HY000";
    STMT_set_fullerror(self, kErrGeneral, text, state);
}

// With statement-level rollback inside a transaction, a refused Parse
// aborts the transaction as a failed execution does: the statement's
// savepoint is made before the Parse, so that the refusal rolls back to it
// and the transaction goes on.
bool guards_parse(const StatementClass *self, const ConnectionClass *conn) {
    return !self->internal && conn->connInfo.rollbackLevel == 1 && CC_is_in_trans(conn) &&
           !CC_is_in_autocommit(conn);
}

void savepoint_before_parse(const StatementClass *self, ConnectionClass *conn) {
    if (!guards_parse(self, conn)) return;
    DBC_release_savepoint(conn);
    DBC_create_savepoint(conn);
}

void rollback_after_parse(const StatementClass *self, ConnectionClass *conn) {
    if (guards_parse(self, conn) && (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED))
        DBC_rollback_to_savepoint(conn);
}

// Server-side prepare (with the connection's lock held by the caller):
// Parse, Describe(statement) and Sync on the extended protocol, PREPARE
// otherwise. *retval may become 1 (a notice). Returns 0 or the failure code.
RETCODE prepare_on_server(StatementClass *self, int16_t num_statements, RETCODE *retval) {
    static const char *const func = "MY_Prepare";
    ConnectionClass *conn = SC_get_conn(self);
    const bool ext = uses_extended(conn);
    for (;;) {
        // Before anything of the Parse is written.
        if (ext) savepoint_before_parse(self, conn);
        // a. an old plan goes first; its Close travels with the Parse.
        if (ext) {
            if (self->prepared) DBC_send_close(conn, self, 'S', 0);
            self->prepared = 0;
        } else {
            STMT_set_prepared(self, 0);
        }
        // b.
        int r = copy_statement_with_parameters(self, 1);
        while (r != 0) {
            if (self->updatable && newer_than_61(conn)) {
                self->updatable = 0;
                STMT_clear_error(self);
                r = copy_statement_with_parameters(self, 1);
                continue;
            }
            return (RETCODE)r;
        }
        char sqlstate[8] = {0};
        char errmsg[kPrepareMsgSize] = {0};
        char plan[DBC_SERVER_NAME_SIZE];
        DBC_plan_name(self, plan, sizeof plan);
        if (ext) {
            // c. Parse: the PREPARE wrapper the builder wrote is not sent.
            const char *sql = self->stmt_with_params ? self->stmt_with_params : "";
            const size_t skip = 8 + strlen(plan) + 4;
            if (strncasecmp(sql, "PREPARE", 7) == 0 && strlen(sql) >= skip) sql += skip;
            std::string text(sql);
            const intptr_t into = STMT_find_returning_into(self, text.c_str());
            if (into >= 0) {
                text.resize((size_t)into);
                self->OidtypesLen = std::max(self->OidtypesLen - self->returning_into_targets, 0);
            }
            r = DBC_send_parse(conn, self, text.c_str(), plan, sqlstate, errmsg, kPrepareMsgSize);
            if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
                if (is_comm_failure(conn)) {
                    STMT_set_fullerror(self, kErrCommLink, "Communication link failure", "08S01");
                    STMT_log_error(func, "", self);
                    return (RETCODE)r;
                }
                set_prepare_error(self, sqlstate, errmsg);
                rollback_after_parse(self, conn);
            }
        } else {
            // d. the PREPARE text runs as an execution.
            r = STMT_execute(self);
        }
        // e.
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
            if (self->updatable && newer_than_61(conn)) {
                self->updatable = 0;
                STMT_clear_error(self);
                STMT_free_results(self);
                continue;
            }
            return (RETCODE)r;
        }
        if (!ext && !self->execute_statement) {
            // f. old servers prepared and executed in one text.
            const QResultClass *res = SC_get_Result(self);
            if (res && res->fields) {
                const int32_t n = res->num_fields;  // keyset columns never counted
                Copy_colinfo_to_ird(res->fields, (int16_t)(n < 0 ? 0 : n), SC_get_IRDF(self));
            }
            return SQL_SUCCESS;
        }
        // g.
        STMT_set_prepared(self, 1);
        if (num_statements > 1) return SQL_SUCCESS;
        if (DBC_send_describe(conn, 'S', plan, self->ipd, self->ird) != SQL_SUCCESS) {
            if (is_comm_failure(conn))
                STMT_set_fullerror(self, kErrCommLink, "Communication link failure", "08S01");
            else
                STMT_set_fullerror(self, kErrGeneral, "Prepare sql error", "HY001");
            STMT_log_error(func, "", self);
            self->prepared = 0;
            return SQL_ERROR;
        }
        const RETCODE d = DBC_receive_msg_for_parse_and_describe(conn, SC_get_IPDF(self), SC_get_IRDF(self),
                                                                 sqlstate, errmsg, kPrepareMsgSize);
        if (d == SQL_SUCCESS) return SQL_SUCCESS;
        if (d == SQL_SUCCESS_WITH_INFO) {
            *retval = SQL_SUCCESS_WITH_INFO;
            return SQL_SUCCESS;
        }
        // The Parse failed or the answer could not be read: no plan exists.
        self->prepared = 0;
        if (is_comm_failure(conn)) {
            STMT_set_fullerror(self, kErrCommLink, "Communication link failure", "08S01");
            STMT_log_error(func, "", self);
            return SQL_ERROR;
        }
        set_prepare_error(self, sqlstate, errmsg);
        STMT_log_error(func, "", self);
        rollback_after_parse(self, conn);
        if (self->updatable && newer_than_61(conn)) {
            self->updatable = 0;
            STMT_clear_error(self);
            continue;
        }
        return SQL_ERROR;
    }
}

// The length cell of parameter i for parameter row `row`, or NULL.
const SQLLEN *length_cell(const APDFields *apd, int i, intptr_t row) {
    const ParameterInfoClass &p = apd->parameters[i];
    if (!p.used) return nullptr;
    intptr_t offset = apd->param_offset_ptr ? *apd->param_offset_ptr : 0;
    offset += row * (apd->param_bind_type > 0 ? apd->param_bind_type : (intptr_t)sizeof(SQLLEN));
    return reinterpret_cast<const SQLLEN *>(reinterpret_cast<const char *>(p.used) + offset);
}

// Last parameter row of an execution.
intptr_t end_row_of(const StatementClass *self) {
    if (self->exec_end_row >= 0) return self->exec_end_row;
    const APDFields *apd = SC_get_APDF(self);
    const IPDFields *ipd = SC_get_IPDF(self);
    if ((ipd->count > 0 || apd->bindallocated > 0) && apd->paramset_size > 0)
        return (intptr_t)apd->paramset_size - 1;
    return 0;
}

void set_status_cell(StatementClass *self, intptr_t row, uint16_t value) {
    const IPDFields *ipd = SC_get_IPDF(self);
    if (ipd->param_status_ptr && row >= 0 && row <= end_row_of(self)) ipd->param_status_ptr[row] = value;
}

bool row_ignored(const StatementClass *self, intptr_t row) {
    const APDFields *apd = SC_get_APDF(self);
    return apd->param_operation_ptr && apd->param_operation_ptr[row] == 1;
}

// A row set sent as one (its rows only collected before) was answered: each
// of its rows takes the outcome. Its rows count as processed either way, as
// a failed row does when rows run one at a time.
void settle_row_set(StatementClass *self, intptr_t first, RETCODE r) {
    const uint16_t value = r == SQL_SUCCESS ? 0 : (r == SQL_SUCCESS_WITH_INFO ? 6 : 5);
    const intptr_t end = end_row_of(self);
    for (intptr_t row = first; row <= end; row++)
        if (!row_ignored(self, row)) set_status_cell(self, row, value);
}

bool contains_ci(const char *text, const char *word) { return ASCIIstristr(text, word) != nullptr; }

// Cancel of a statement that no call is using (the caller holds its lock):
// a data-at-execution sequence is abandoned, anything else closed.
RETCODE cancel_idle(StatementClass *self) {
    if (self->data_at_exec >= 0) {
        self->data_at_exec = -1;
        self->save_data_at_exec = -1;
        self->current_exec_param = -1;
        self->put_data = 0;
        // The abandoned row is not continued by the next execution.
        self->exec_current_row = -1;
        // Nor are the rows collected before it sent.
        STMT_forget_row_set(self);
        cancelNeedDataState(self);
        return SQL_SUCCESS;
    }
    const RETCODE r = MY_FreeStmt(self, SQL_CLOSE);
    MYLOG(DEBUG2, "%s: MY_FreeStmt returned %d\n", "MY_Cancel", (int)r);
    STMT_clear_error(self);
    return SQL_SUCCESS;
}

// The markers of a procedure-call escape described from the called
// procedure's parameters. A failure keeps the reason the description
// recorded, or records the general one when it gave none; 0 or -1.
int describe_call(StatementClass *self, const char *func) {
    const int32_t before = self->err_count;
    if (Prepare_Procall_GetIPD(self) == 0) return 0;
    if (self->err_count == before) STMT_set_fullerror(self, kErrGeneral, "Prepare sql error", "HY001");
    STMT_log_error(func, "", self);
    return -1;
}

}  // namespace

RETCODE MY_Prepare(HSTMT hstmt, const SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr, int16_t num_statements) {
    static const char *const func = "MY_Prepare";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *self = static_cast<StatementClass *>(hstmt);
    if (!self) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(self);
    ConnectionClass *conn = SC_get_conn(self);
    RETCODE retval = SQL_SUCCESS;
    if (DBC_engine_busy(conn)) {
        STMT_set_fullerror(self, kErrSequence, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
        STMT_log_error(func, "", self);
        return SQL_ERROR;
    }

    self->options.use_server_prepare = self->options_orig.use_server_prepare = conn->stmtOptions.use_server_prepare;
    self->options.execute_prepared_stmt = self->options_orig.execute_prepared_stmt =
        conn->stmtOptions.execute_prepared_stmt;
    self->options.use_server_cursor = self->options_orig.use_server_cursor = conn->stmtOptions.use_server_cursor;

    const int rc = reconnect_if_down(self, func);
    if (rc < 0) return SQL_ERROR;
    if (rc == 1) retval = SQL_SUCCESS_WITH_INFO;
    // A plan lost with a former session is made again below, or dropped.
    self->plan_lost = 0;

    switch (self->status) {
        case STMT_ALLOCATED:
            MYLOG(DEBUG3, "%s: STMT_ALLOCATED, copy\n", func);
            self->status = STMT_READY;
            break;
        case STMT_READY:
            MYLOG(DEBUG3, "%s: STMT_READY, change SQL\n", func);
            break;
        case STMT_PREMATURE:
            MYLOG(DEBUG3, "%s: STMT_PREMATURE, recycle\n", func);
            STMT_recycle_statement(self);
            break;
        case STMT_FINISHED:
            MYLOG(DEBUG3, "%s: STMT_FINISHED, recycle\n", func);
            STMT_recycle_statement(self);
            break;
        case STMT_EXECUTING:
            MYLOG(DEBUG3, "%s: STMT_EXECUTING, error!\n", func);
            STMT_set_fullerror(self, kErrSequence,
                               "The handle does not point to a statement that is ready to be executed", "HY010");
            STMT_log_error(func, "", self);
            return SQL_ERROR;
        default:
            STMT_set_fullerror(self, kErrNotConnected, "An Internal Error has occured -- Unknown statement status.",
                               "HY000");
            STMT_log_error(func, "", self);
            return SQL_ERROR;
    }
    if (rc == 1) note_reconnect(self);

    STMT_initialize_stmts(self, true);
    if (!szSqlStr) {
        STMT_set_error(self, 4, "the query is NULL");
        STMT_log_error(func, "", self);
        return SQL_ERROR;
    }
    if (!store_text(self, szSqlStr, cbSqlStr, func)) return SQL_ERROR;

    self->statement_type = statement_type(self->statement, 1, self->hdbc);
    bool server_prepare_checked = false;
    if (self->isanonymousblock) {
        self->statement_type = STMT_TYPE_UNCLASSIFIED;
        server_prepare_checked = true;  // straight to the server-side test
    } else if (self->statement_type == STMT_TYPE_PROCCALL || self->statement_type == STMT_TYPE_PROCCALL_RET) {
        // A call runs as text: its markers are described from the called
        // procedure's parameters, not by a server plan.
        if (describe_call(self, func) < 0) return SQL_ERROR;
        drop_plan(self);
    }

    const int type = self->statement_type;
    const bool is_call = type == STMT_TYPE_PROCCALL || type == STMT_TYPE_PROCCALL_RET;
    const bool protocol_ok = !is_call && (server_prepare_checked || COL_conn_protocol(conn) > COL_PROTOCOL_3);
    if (protocol_ok) {
        // A query read forward through a declared cursor is sent as text:
        // a server plan cannot be declared as a cursor.
        const bool declared_cursor = self->options.use_server_cursor &&
                                     self->options.cursor_type == SQL_CURSOR_FORWARD_ONLY &&
                                     type == STMT_TYPE_SELECT;
        const bool server_side =
            self->options.use_server_prepare && num_statements <= 1 && !declared_cursor &&
            ((type >= STMT_TYPE_SELECT && type <= STMT_TYPE_DELETE) ||
             (type == STMT_TYPE_MERGE && conn->connInfo.merge_support_prepare > 0) || type == STMT_TYPE_UNCLASSIFIED) &&
            // Below 4.1 the prepare text carries a type list and the first
            // execution after a ';', which a Parse message cannot take.
            !(uses_extended(conn) && !DBC_version_ge(conn, 4, 1, 0));
        if (!server_side) {
            drop_plan(self);
            SC_get_IPDF(self)->count = 0;
        } else {
            DBC_Lock hold(conn);
            const RETCODE r = prepare_on_server(self, num_statements, &retval);
            if (r != SQL_SUCCESS) return r;
            if (self->statement_type == STMT_TYPE_SELECT) self->parse_status = 1;
            self->status = STMT_READY;
        }
    }

    self->prepare = 1;
    if (refused_read_only(self, conn)) {
        STMT_set_fullerror(self, kErrGeneral, kReadOnlyText, "HY000");
        STMT_log_error(func, "", self);
        return SQL_ERROR;
    }
    return retval;
}

namespace {

RETCODE execute_row(StatementClass *stmt, bool *exec_end) {
    static const char *const func = "Exec_with_parameters_resolved";
    ConnectionClass *conn = SC_get_conn(stmt);
    ConnInfo *ci = &conn->connInfo;
    MYLOG(DEBUG3, "%s: copying statement params: trans_status = %d, len = %d, stmt = '%s'\n", func,
          (int)conn->transact_status, stmt->statement ? (int)strlen(stmt->statement) : 0,
          stmt->statement ? stmt->statement : "");

    if (stmt->prepared && uses_extended(conn) && !stmt->bind_package) {
        const int16_t n = SC_get_IPDF(stmt)->count;
        auto *bp = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
        if (bp) {
            bp->param_format = static_cast<char *>(calloc((size_t)(n > 0 ? n : 1), 2));
            bp->param_value = static_cast<char *>(calloc(1, BIND_PACKAGE_VALUE_INIT));
        }
        if (!bp || !bp->param_format || !bp->param_value) {
            if (bp) {
                free(bp->param_format);
                free(bp->param_value);
                free(bp);
            }
            STMT_set_fullerror(stmt, kErrNoMemory, "Could not allocate the bind package", "HY001");
            stmt->exec_current_row = -1;
            *exec_end = true;
            return SQL_ERROR;
        }
        bp->param_value_len = 0;
        bp->param_value_allocated = BIND_PACKAGE_VALUE_INIT;
        stmt->bind_package = bp;
        MYLOG(DEBUG3, "bind package allocated\n");
    }

    const int32_t cursor_type = stmt->options.cursor_type;
    const int32_t scroll_concurrency = stmt->options.scroll_concurrency;

    bool build = !*exec_end;
    for (;;) {
        if (build) {
            // A build that stops half-way leaves the values of its first
            // markers in the package: they are taken back, so that the next
            // build of this row starts from the rows already collected.
            const int32_t collected = stmt->bind_package ? stmt->bind_package->param_value_len : 0;
            const int r = copy_statement_with_parameters(stmt, 0);
            stmt->current_exec_param = -1;
            if (r != SC_BUILD_OK && stmt->bind_package && stmt->bind_package->param_value_len > collected)
                stmt->bind_package->param_value_len = collected;
            if (r == SC_BUILD_NEED_DATA) return SQL_NEED_DATA;  // the row stays current
            if (r != SC_BUILD_OK) {
                MYLOG(ERROR, "copy_statement_with_parameters failed(%d)\n", r);
                // The rows collected before this one are not sent either.
                STMT_forget_row_set(stmt);
                stmt->exec_current_row = -1;
                *exec_end = true;
                return (RETCODE)r;
            }
            // A text sent whole ends before RETURNING's INTO: the targets
            // take the returned row, the server never sees them.
            if (stmt->isdmlwith_retuning_into == 1 && !stmt->bind_package && stmt->stmt_with_params) {
                const int64_t into = QP_find_returning_into(stmt->stmt_with_params, conn);
                if (into >= 0) stmt->stmt_with_params[into] = '\0';
            }
            MYLOG(DEBUG3, "   stmt_with_params = '%s'\n", stmt->stmt_with_params ? stmt->stmt_with_params : "NULL");

            // Run early only to learn a query's columns: a text the build
            // found to be no query (SELECT ... INTO makes a table) waits for
            // its own execute.
            if (stmt->pre_executing && stmt->statement_type != STMT_TYPE_SELECT) {
                *exec_end = true;
                stmt->exec_current_row = -1;
                return SQL_SUCCESS;
            }

            if (stmt->inaccurate_result && ci->disallow_premature > 0) {
                // Executed early only to describe the result.
                *exec_end = true;
                stmt->exec_current_row = -1;
                if (!(stmt->miscinfo & STMT_MISC_QUERY)) return SQL_SUCCESS;
                const char *text = stmt->stmt_with_params ? stmt->stmt_with_params : "";
                bool began = false;
                if (strncasecmp(text, "BEGIN;", 6) != 0 && !CC_is_in_trans(conn)) {
                    if (!DBC_begin(conn)) {
                        STMT_set_error(stmt, 1, "Handle prepare error");
                        return SQL_ERROR;
                    }
                    began = true;
                }
                QResultClass *res = DBC_send_query(conn, text, nullptr, DBC_QUERY_INTERNAL);
                if (!res) {
                    if (ci->rollbackLevel == 1 && (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED))
                        DBC_rollback_to_savepoint(conn);
                    else
                        DBC_abort_after_failure(conn);
                    STMT_set_error(stmt, 1, "Handle prepare error");
                    return SQL_ERROR;
                }
                STMT_free_results(stmt);
                stmt->result = res;
                stmt->curres = res;
                for (QResultClass *r2 = res; r2; r2 = r2->next) {
                    if (r2->num_fields > 0) {
                        stmt->curres = r2;
                        break;
                    }
                }
                if (began && CC_is_in_autocommit(conn)) DBC_commit(conn);
                stmt->status = STMT_FINISHED;
                return SQL_SUCCESS;
            }
        }
        build = false;

        // A collected row is not stored yet: its status word waits for its
        // row set's answer.
        const bool collecting = stmt->batch_execute == 1;
        if (collecting && stmt->batch_first_row < 0) stmt->batch_first_row = stmt->exec_current_row;
        const intptr_t row_set_first = collecting ? -1 : stmt->batch_first_row;
        RETCODE r = STMT_execute(stmt);
        if (!collecting) stmt->batch_first_row = -1;
        if (r == SQL_ERROR) {
            if (stmt->updatable && newer_than_61(conn)) {
                stmt->updatable = 0;
                STMT_clear_error(stmt);
                if (stmt->result) QR_free_memory(stmt->result);
                STMT_free_results(stmt);
                build = true;
                continue;
            }
            if (row_set_first >= 0) settle_row_set(stmt, row_set_first, r);
            stmt->exec_current_row = -1;
            *exec_end = true;
            return SQL_ERROR;
        }
        QResultClass *first = SC_get_Result(stmt);
        if (cursor_type == SQL_CURSOR_KEYSET_DRIVEN && scroll_concurrency != SQL_CONCUR_READ_ONLY && first &&
            first->next) {
            // The keyset query's second result carries the rows.
            QResultClass *second = first->next;
            ColumnInfoClass *fields = second->fields;
            second->fields = first->fields;
            second->num_fields = first->num_fields;
            first->fields = fields;
            first->next = nullptr;
            QR_Destructor(first, false);
            stmt->result = second;
            stmt->curres = second;
        } else if (stmt->miscinfo & STMT_MISC_PREPARE_EXECUTE) {
            if (first && !is_failed_result(first)) {
                QResultClass *second = first->next;
                first->next = nullptr;
                QR_Destructor(first, false);
                stmt->result = second;
                stmt->curres = second;
                STMT_set_prepared(stmt, 1);
            } else {
                free(stmt->execute_statement);
                stmt->execute_statement = nullptr;
                r = SQL_ERROR;
            }
        }

        if (row_set_first >= 0)
            settle_row_set(stmt, row_set_first, r);
        else if (!collecting)
            set_status_cell(stmt, stmt->exec_current_row,
                            r == SQL_SUCCESS ? 0 : (r == SQL_SUCCESS_WITH_INFO ? 6 : 5));
        const intptr_t end = end_row_of(stmt);
        if (stmt->inaccurate_result || stmt->exec_current_row >= end) {
            *exec_end = true;
            stmt->exec_current_row = -1;
        } else {
            stmt->exec_current_row++;
        }
        stmt->diag_row_count = stmt->result ? (intptr_t)stmt->result->recent_processed_row_count : 0;
        if (stmt->batch_execute && *exec_end) {
            stmt->batch_execute = 0;
            continue;
        }
        if (r != SQL_SUCCESS) return r;
        if (stmt->options.cursor_type == cursor_type && stmt->options.scroll_concurrency == scroll_concurrency)
            return SQL_SUCCESS;
        STMT_set_error(stmt, 16, "cursor updatability changed");
        return SQL_SUCCESS_WITH_INFO;
    }
}

}  // namespace

RETCODE Exec_with_parameters_resolved(StatementClass *stmt, bool *exec_end) {
    const RETCODE r = execute_row(stmt, exec_end);
    // Rows whose statement ran but gave back a value its parameter could not
    // take succeeded with information: when the rows are done, the first
    // such value is the execution's record.
    const auto &note = stmt->refused_output;
    if (!*exec_end || note.count == 0 || (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)) return r;
    char more[48] = "";
    if (note.count > 1) snprintf(more, sizeof more, ", nor %d more", (int)note.count - 1);
    char msg[512];
    snprintf(msg, sizeof msg,
             "%s: the value returned for parameter %d (row %lld) was not given to it%s; the statement ran",
             note.message, (int)note.param, (long long)note.row, more);
    if (STMT_set_fullerror(stmt, note.number, msg, note.sqlstate) < 0)
        STMT_set_fullerror(stmt, note.number, msg, "HY000");
    return SQL_SUCCESS_WITH_INFO;
}

RETCODE MY_Execute(HSTMT hstmt, uint16_t) {
    static const char *const func = "MY_Execute";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *self = static_cast<StatementClass *>(hstmt);
    if (!self) {
        STMT_log_error(func, "", nullptr);
        MYLOG(DEBUG2, "%s: NULL statement so return SQL_INVALID_HANDLE\n", func);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(self);
    STMT_clear_error(self);
    ConnectionClass *conn = SC_get_conn(self);
    ConnInfo *ci = &conn->connInfo;

    // The connection's state is read under its lock: another thread's
    // exchange may be changing it.
    bool down;
    {
        DBC_Lock held(conn);
        if (DBC_engine_busy(conn)) {
            STMT_set_fullerror(self, kErrSequence, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
            STMT_log_error(func, "", self);
            return SQL_ERROR;
        }
        if (!conn->sock && ci->UseHA <= 0) {
            STMT_set_fullerror(self, kErrCommLink, "Communication link failure", "08S01");
            STMT_log_error(func, "", self);
            return SQL_ERROR;
        }
        // A transaction left open in autocommit is ended first, unless a
        // statement still reads a cursor in it (its last close ends it): work
        // reported done in it is committed, anything else dropped.
        if (CC_is_in_autocommit(conn) && CC_is_in_trans(conn) && DBC_cursor_count(conn) == 0) {
            const bool pending = (conn->transact_status & CONN_AUTOCOMMIT_PENDING) != 0;
            if (!DBC_end_leftover(conn)) {
                if (pending) {
                    STMT_set_fullerror(self, kErrGeneral, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
                    STMT_log_error(func, "", self);
                }
                return SQL_ERROR;
            }
        }
        down = conn->status == CONN_NOT_CONNECTED || conn->status == CONN_DOWN;
    }

    bool reconnected = false;
    if (down) {
        if (ci->UseHA <= 0) {
            STMT_set_fullerror(self, kErrNotConnected, "Not connected to OmbrixDB", "HY000");
            STMT_log_error(func, "", self);
            return SQL_ERROR;
        }
        const int rc = reconnect_if_down(self, func);
        if (rc < 0) return SQL_ERROR;
        reconnected = rc == 1;
        // The plan died with the former session: it is made on this one.
        if ((self->prepare || self->prepared) && self->statement && prepare_again(self) < 0) return SQL_ERROR;
    } else if (self->plan_lost && self->prepare && self->statement) {
        // Another statement's call connected again: this statement's plan
        // died with the former session and is made on this one.
        if (prepare_again(self) < 0) return SQL_ERROR;
    }

    // A float bound to an integer parameter loses its fraction.
    bool truncation_watch = false;
    {
        const APDFields *apd = SC_get_APDF(self);
        const IPDFields *ipd = SC_get_IPDF(self);
        for (int i = 0; apd->parameters && i < apd->allocated; i++) {
            const int16_t sqltype = (ipd->parameters && i < ipd->count) ? ipd->parameters[i].SQLType
                                                                        : apd->parameters[i].SQLType;
            if (apd->parameters[i].CType == 7 && sqltype == 4) truncation_watch = true;
        }
    }

    if (self->prepare && self->status == STMT_PREMATURE) {
        if (!self->inaccurate_result && has_markers(self)) {
            // The early run answered with the values bound then: it runs
            // again with the values bound now, as a finished statement does.
            self->status = STMT_FINISHED;
        } else if (!self->inaccurate_result) {
            self->status = STMT_FINISHED;
            const bool has_text = self->err_count > 0 && self->__error_message[self->err_count - 1];
            if (has_text) {
                MYLOG(DEBUG2, "%s: premature statement so return SQL_ERROR\n", func);
                return SQL_ERROR;
            }
            MYLOG(DEBUG2, "%s: premature statement but return SQL_SUCCESS\n", func);
            return SQL_SUCCESS;
        } else {
            self->currTuple = -1;
            STMT_recycle_statement(self);
        }
    }

    MYLOG(DEBUG2, "%s: clear errors...\n", func);
    STMT_clear_error(self);
    if (!self->statement) {
        STMT_set_fullerror(self, kErrGeneral, "This handle does not have a SQL statement stored in it", "HY000");
        STMT_log_error(func, "", self);
        MYLOG(ERROR, "%s: problem with handle\n", func);
        return SQL_ERROR;
    }

    bool recycle = false;
    if (self->exec_current_row <= 0) {
        if (self->prepared) STMT_free_results(self);
        if (self->status == STMT_FINISHED) {
            MYLOG(DEBUG2, "%s: recycling statement (should have been done by app)...\n", func);
            STMT_recycle_statement(self);
        } else if ((self->prepare && self->status == STMT_READY) ||
                   (!self->prepare && (self->status == STMT_ALLOCATED || self->status == STMT_READY))) {
            recycle = true;
        } else {
            STMT_set_fullerror(self, kErrSequence,
                               "The handle does not point to a statement that is ready to be executed", "HY010");
            STMT_log_error(func, "", self);
            MYLOG(ERROR, "%s: problem with statement\n", func);
            return SQL_ERROR;
        }
    }

    const intptr_t start = self->exec_start_row > 0 ? self->exec_start_row : 0;
    const intptr_t end = end_row_of(self);
    if (self->exec_current_row < 0) self->exec_current_row = start;
    if (self->exec_current_row == start) {
        // A row set an earlier execute gave up (a cancel, a failure before
        // it was sent) has no part in this one.
        STMT_forget_row_set(self);
        self->refused_output = {};
        IPDFields *ipd = SC_get_IPDF(self);
        if (ipd->param_processed_ptr) *ipd->param_processed_ptr = 0;
        if (ipd->param_status_ptr)
            for (intptr_t i = 0; i <= end; i++) ipd->param_status_ptr[i] = 7;
        if (recycle) STMT_recycle_statement(self);
        if (self->result) self->result->recent_processed_row_count_ex = 0;
    }

    RETCODE r = SQL_SUCCESS;
    bool executed = false;
    bool exec_end = false;
    bool call_described = false;
    for (;;) {
        while (self->exec_current_row >= 0 && self->exec_current_row <= end && row_ignored(self, self->exec_current_row))
            self->exec_current_row++;
        if (self->exec_current_row < 0 || self->exec_current_row > end) {
            self->exec_current_row = -1;
            if (!self->batch_execute) {
                if (!executed) r = SQL_SUCCESS;
                break;
            }
            self->batch_execute = 0;
            exec_end = true;
        } else {
            set_status_cell(self, self->exec_current_row, 5);
            if (!self->pre_executing) {
                IPDFields *ipd = SC_get_IPDF(self);
                if (ipd->param_processed_ptr) (*ipd->param_processed_ptr)++;
                const APDFields *apd = SC_get_APDF(self);
                int32_t count = 0;
                for (int i = 0; apd->parameters && i < apd->allocated; i++) {
                    const SQLLEN *cell = length_cell(apd, i, self->exec_current_row);
                    if (cell && BIND_is_data_at_exec(*cell)) count++;
                }
                self->data_at_exec = count > 0 ? count : -1;
                self->save_data_at_exec = self->data_at_exec;
            }
            // The called procedure's parameters are the same for every row.
            if ((self->statement_type == STMT_TYPE_PROCCALL || self->statement_type == STMT_TYPE_PROCCALL_RET) &&
                !self->prepare && !call_described) {
                if (describe_call(self, func) < 0) {
                    self->exec_current_row = -1;
                    return SQL_ERROR;
                }
                call_described = true;
            }
        }
        const QResultClass *before = last_of(SC_get_Result(self));
        r = Exec_with_parameters_resolved(self, &exec_end);
        executed = true;
        if (QResultClass *first = SC_get_Result(self)) {
            // Each row's answer is appended behind the first: the rows it
            // processed are added, not the first row's again.
            if (SC_get_APDF(self)->paramset_size <= 1)
                first->recent_processed_row_count_ex = first->recent_processed_row_count;
            else
                first->recent_processed_row_count_ex += rows_after(first, before);
        }
        if (r == SQL_NEED_DATA || exec_end) break;
    }

    if (self->statement_type == STMT_TYPE_SELECT && COL_conn_protocol(conn) >= COL_PROTOCOL_3) {
        const int M = conn->ob_version_major, m = conn->ob_version_minor, p = conn->ob_version_patchno;
        if (M > 4 || (M == 4 && m > 1) || (M == 4 && m == 1 && p > 4)) {
            self->parse_status = 1;
        } else if (!(self->miscinfo & STMT_MISC_CURSOR) && !contains_ci(self->statement, "left join") &&
                   !contains_ci(self->statement, "right join") && !contains_ci(self->statement, "full join") &&
                   !contains_ci(self->statement, "outer join")) {
            self->parse_status = 1;
        }
    }

    if (r == SQL_SUCCESS && truncation_watch) {
        STMT_clear_error(self);
        STMT_set_fullerror(self, 1907, "fractional truncation", "01S07");
        r = SQL_SUCCESS_WITH_INFO;
    }
    if (reconnected && r != SQL_NEED_DATA) {
        note_reconnect(self);
        if (r == SQL_SUCCESS) r = SQL_SUCCESS_WITH_INFO;
    }
    return r;
}

RETCODE MY_ExecDirect(HSTMT hstmt, const SQLCHAR *szSqlStr, SQLINTEGER cbSqlStr, uint16_t flag) {
    static const char *const func = "MY_ExecDirect";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *self = static_cast<StatementClass *>(hstmt);
    if (!self) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(self);
    ConnectionClass *conn = SC_get_conn(self);
    STMT_initialize_stmts(self, true);
    if (!szSqlStr) {
        STMT_set_fullerror(self, 45209, "The *StatementText is NULL in SQLExecDirect", "HY009");
        STMT_log_error(func, "", self);
        return SQL_ERROR;
    }
    if (!store_text(self, szSqlStr, cbSqlStr, func)) return SQL_ERROR;
    MYLOG(DEBUG2, "%s: hstmt = %p, statement = '%s'\n", func, hstmt, self->statement);
    self->prepare = 0;
    drop_plan(self);
    if (self->status == STMT_PREMATURE) self->status = STMT_FINISHED;
    self->statement_type = statement_type(self->statement, 1, self->hdbc);
    if (refused_read_only(self, conn)) {
        STMT_set_fullerror(self, kErrGeneral, kReadOnlyText, "HY000");
        STMT_log_error(func, "", self);
        return SQL_ERROR;
    }
    MYLOG(DEBUG2, "%s: calling MY_Execute...\n", func);
    const RETCODE r = MY_Execute(self, flag);
    MYLOG(DEBUG2, "%s: returned %hd from MY_Execute\n", func, (short)r);
    return r;
}

namespace {

// The end of a transaction that ended before (lost with its session, or
// rolled back after a failed statement): a commit fails, a rollback has
// nothing more to do.
RETCODE end_lost_transaction(ConnectionClass *conn, SQLUSMALLINT fType) {
    const bool session_lost = conn->transaction_lost == DBC_TRANS_LOST_SESSION;
    DBC_drop_lost_transaction(conn);
    if (fType != 0) return SQL_SUCCESS;
    if (session_lost)
        DBC_set_fullerror(conn, kErrCommLink, kLostTransactionText, "08S01");
    else
        DBC_set_fullerror(conn, kErrGeneral, kRolledBackText, "25S03");
    DBC_log_error("MY_Transact", "", conn);
    return SQL_ERROR;
}

}  // namespace

RETCODE MY_Transact(HENV henv, HDBC hdbc, SQLUSMALLINT fType) {
    static const char *const func = "MY_Transact";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (hdbc) {
        auto *conn = static_cast<ConnectionClass *>(hdbc);
        if (fType != 0 && fType != 1) {
            DBC_set_fullerror(conn, 45009,
                              "SQLTransact can only be called with SQL_COMMIT or SQL_ROLLBACK as parameter", "HY009");
            DBC_log_error(func, "", conn);
            return SQL_ERROR;
        }
        // Checking the state and ending the transaction are one step for
        // other threads on this connection.
        DBC_Lock hold(conn);
        if (DBC_engine_busy(conn)) {
            DBC_set_fullerror(conn, kErrSequence, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
            DBC_log_error(func, "", conn);
            return SQL_ERROR;
        }
        if (conn->transaction_lost) return end_lost_transaction(conn, fType);
        if (CC_is_in_trans(conn) && !CC_is_in_autocommit(conn)) {
            if (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED) DBC_release_savepoint(conn);
            const char *sql = fType == 0 ? "COMMIT" : "ROLLBACK";
            MYLOG(DEBUG2, "%s: sending on conn %p '%s'\n", func, (void *)conn, sql);
            // Not an internal query: a refusal comes back with the server's reason.
            QResultClass *res = DBC_send_query(conn, sql, nullptr, 0);
            const bool failed = !res || is_failed_result(res);
            if (failed) {
                DBC_on_abort(conn, 1);
                // On a connection still up a failed commit (the server's
                // ROLLBACK answer to an aborted transaction, or an error
                // such as a deferred check) rolled the transaction back; the
                // server's reason goes with it.
                if (fType == 0 && conn->sock && conn->status != CONN_DOWN)
                    DBC_set_error_with_reason(conn, kErrGeneral, kCommitFailedText, res, "25S03");
                QR_Destructor(res, false);
                DBC_log_error(func, "", conn);
                return SQL_ERROR;
            }
            QR_Destructor(res, false);
        }
        if (conn->transact_status & CONN_AUTO_TRANSACTION_MARK) {
            conn->transact_status &= (unsigned char)~CONN_AUTO_TRANSACTION_MARK;
            MYLOG(DEBUG2, "%s: in auto transaction, reset and return\n", func);
        }
        return SQL_SUCCESS;
    }
    if (henv) {
        auto *env = static_cast<EnvironmentClass *>(henv);
        MutexLock table(&conns_cs);
        const int32_t slots = ENV_connection_slots();
        for (int32_t i = 0; conns && i < slots; i++) {
            ConnectionClass *conn = conns[i];
            if (!conn || conn->henv != env) continue;
            if (MY_Transact(nullptr, conn, fType) != SQL_SUCCESS) return SQL_ERROR;
        }
        return SQL_SUCCESS;
    }
    MYLOG(ERROR, "%s: invalid connection\n", func);
    return SQL_INVALID_HANDLE;
}

RETCODE MY_Cancel(HSTMT hstmt) {
    static const char *const func = "MY_Cancel";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *self = static_cast<StatementClass *>(hstmt);
    if (!self) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    ConnectionClass *conn = SC_get_conn(self);
    // While another thread is inside a call on the statement, that thread
    // owns it: once the call has the statement (or the inner statement of
    // its positioned change) on the wire the server is asked to stop, and
    // nothing else is touched; a call that never gets there is waited for,
    // and the statement is closed after it.
    for (;;) {
        const StatementClass *running = conn ? DBC_running_statement(conn) : nullptr;
        if (running && (running == self || running == STMT_inner(self)))
            return DBC_send_cancel_request(conn) ? SQL_SUCCESS : SQL_ERROR;
        if (pthread_mutex_trylock(&self->cs) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const RETCODE r = cancel_idle(self);
    pthread_mutex_unlock(&self->cs);
    return r;
}

RETCODE MY_NativeSql(HDBC hdbc, const SQLCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR *szSqlStr,
                     SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr) {
    static const char *const func = "MY_NativeSql";
    MYLOG(DEBUG2, "%s: entering...cbSqlStrIn=%d\n", func, (int)cbSqlStrIn);
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    if (!conn) return SQL_INVALID_HANDLE;
    if (!szSqlStrIn) {
        DBC_set_fullerror(conn, 45209, "The *InStatementText is NULL in SQLNativeSql", "HY009");
        return SQL_ERROR;
    }
    if (cbSqlStrIn < 0 && cbSqlStrIn != SQL_NTS) {
        DBC_set_fullerror(conn, 45090, "Invalid string or buffer length", "HY090");
        return SQL_ERROR;
    }
    const size_t len =
        cbSqlStrIn == SQL_NTS ? strlen(reinterpret_cast<const char *>(szSqlStrIn)) : (size_t)cbSqlStrIn;
    RETCODE r = SQL_SUCCESS;
    if (szSqlStr) {
        if (cbSqlStrMax > 0 && len < (size_t)cbSqlStrMax) {
            memcpy(szSqlStr, szSqlStrIn, len);
            szSqlStr[len] = '\0';
        } else {
            // Nothing fits into a buffer without room for the terminator.
            if (cbSqlStrMax > 0) {
                memcpy(szSqlStr, szSqlStrIn, (size_t)cbSqlStrMax - 1);
                szSqlStr[cbSqlStrMax - 1] = '\0';
            }
            DBC_set_fullerror(conn, 1004, "The buffer was too small for the NativeSQL.", "01004");
            r = SQL_SUCCESS_WITH_INFO;
        }
    }
    if (pcbSqlStr) *pcbSqlStr = len > (size_t)INT32_MAX ? INT32_MAX : (SQLINTEGER)len;
    return r;
}
