// One execution of a statement on its connection (see execute.h).
#include "statement/execute.h"

#include <pthread.h>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/describe.h"
#include "connection/extended.h"
#include "connection/misc.h"
#include "connection/query.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/fetch.h"
#include "convert/convfield.h"
#include "convert/sqltypes.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr const char *kFunc = "STMT_execute";

// Diagnostic numbers of an execution.
constexpr int32_t kErrConnBusy = 3;
constexpr int32_t kErrCommLink = 8901;
constexpr int32_t kErrCreateTable = 42901;
constexpr int32_t kErrExec = 65001;
constexpr int32_t kErrServer = 65002;
constexpr int32_t kErrMoreRows = 1001;
constexpr int32_t kErrNoMemory = 45001;
constexpr int32_t kNoDataRecord = 1403;

bool is_failed_result(const QResultClass *res) {
    return res->status == OBRES_BAD_RESPONSE || res->status == OBRES_FATAL_ERROR;
}

// A failed result, or one that carries the server's notice: either gives the
// statement a record (a notice's makes the execution a success with
// information).
bool is_error_result(const QResultClass *res) {
    return is_failed_result(res) || res->notice;
}

const char *newest_conn_text(const ConnectionClass *conn) {
    if (conn->err_count <= 0 || conn->err_count > CONN_MAX_ERRORS) return nullptr;
    return conn->__error_message[conn->err_count - 1];
}

int32_t newest_stmt_number(const StatementClass *stmt, bool *has) {
    *has = stmt->err_count > 0;
    return *has ? stmt->__error_number[stmt->err_count - 1] : 0;
}

// Native number of a failed result or one with a notice: a user-defined
// server error (its SQLSTATE reads as -20999 .. -20000), 1403 for "no data
// found", -1 for a notice and 65002 otherwise.
int32_t error_result_number(const QResultClass *res) {
    char *end = nullptr;
    const long v = strtol(res->sqlstate, &end, 10);
    if (end != res->sqlstate && v >= -20999 && v <= -20000) return (int32_t)v;
    if (strcmp(res->sqlstate, "P0002") == 0) return kNoDataRecord;
    return is_failed_result(res) ? kErrServer : -1;
}

// A result's row fields never count its two keyset columns (the row reader
// keeps them in the keyset).
int32_t visible_columns(const QResultClass *res) { return res->num_fields < 0 ? 0 : res->num_fields; }

// After a change: a transaction the statement opened itself stays open (it
// is the application's); one the engine opened for its own work is
// committed in autocommit, unless a statement still reads a cursor in it
// (the change then waits for it). A statement that failed changed nothing:
// its error handling ends it. false when the commit failed: the change is
// lost.
bool transaction_follow_up(ConnectionClass *conn, const StatementClass *self, bool was_in_trans,
                           const QResultClass *res) {
    if (!CC_is_in_trans(conn)) return true;
    if (!was_in_trans) conn->transact_status |= CONN_TRANSACTION_BEGUN_BY_STMT;
    if (!res || res->aborted || self->internal || (conn->transact_status & CONN_TRANSACTION_BEGUN_BY_STMT))
        return true;
    return DBC_autocommit_end(conn) != 0;
}

// After a server error: back to the statement savepoint, or the
// transaction is aborted (a rollback before 4.1). True when that took work
// pending in autocommit with it.
bool abort_after_error(ConnectionClass *conn) {
    const bool pending = (conn->transact_status & CONN_AUTOCOMMIT_PENDING) != 0;
    if (conn->connInfo.rollbackLevel == 1 && (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED))
        DBC_rollback_to_savepoint(conn);
    else
        DBC_abort_after_failure(conn);
    return pending && !(conn->transact_status & CONN_AUTOCOMMIT_PENDING);
}

// Where parameter j's value and length cell are for the parameter row
// being executed (the application's array, moved by the bind offset).
void *param_buffer(const StatementClass *self, const ParameterInfoClass &p) {
    if (!p.buffer) return nullptr;
    const APDFields *apd = SC_get_APDF(self);
    const intptr_t row = self->exec_current_row > 0 ? self->exec_current_row : 0;
    intptr_t offset = apd->param_offset_ptr ? *apd->param_offset_ptr : 0;
    offset += row * (apd->param_bind_type > 0 ? apd->param_bind_type : p.buflen);
    return static_cast<char *>(p.buffer) + offset;
}

SQLLEN *param_length(const StatementClass *self, const ParameterInfoClass &p) {
    if (!p.used) return nullptr;
    const APDFields *apd = SC_get_APDF(self);
    const intptr_t row = self->exec_current_row > 0 ? self->exec_current_row : 0;
    intptr_t offset = apd->param_offset_ptr ? *apd->param_offset_ptr : 0;
    offset += row * (apd->param_bind_type > 0 ? apd->param_bind_type : (intptr_t)sizeof(SQLLEN));
    return reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(p.used) + offset);
}

// Drops the newest record when it holds only the number 0 (a success
// note), so that a value read after it does not speak for the statement.
void drop_success_note(StatementClass *self) {
    bool has = false;
    if (newest_stmt_number(self, &has) == 0 && has && !self->__error_message[self->err_count - 1])
        self->err_count--;
}

// The most records one execution adds before its result is read: its
// result's (or the lost connection's), the server's error kept before a
// loss, and one of its output parameters.
constexpr int kRecordsOfAnExecution = 3;

// Room on the record stack for this execution's records. The result is read
// from the newest record, and the stack drops what comes when it is full:
// in a parameter array the rows before (a success note each, a notice's
// record) would fill it, and a later row's failure would be dropped and
// read as a success. The newest records of the rows before give way.
void make_room_for_execution(StatementClass *self) {
    if (self->err_count > STMT_MAX_ERRORS - kRecordsOfAnExecution)
        self->err_count = STMT_MAX_ERRORS - kRecordsOfAnExecution;
}

// The first column of the current row as text, whole, into out; false
// when there is no row. A NULL value gives *null.
bool first_column_text(StatementClass *self, std::string *out, bool *null) {
    out->clear();
    *null = false;
    char piece[4096];
    for (;;) {
        SQLLEN len = 0;
        const RETCODE rc = MY_GetData(self, 1, SQL_C_CHAR, piece, sizeof piece, &len);
        if (rc == SQL_NO_DATA) return true;
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
        if (len == SQL_NULL_DATA) {
            *null = true;
            return true;
        }
        out->append(piece, strnlen(piece, sizeof piece));
        if (rc == SQL_SUCCESS) return true;
    }
}

// The parts of a composite value "(a,b,...)": a double quote starts or ends
// a quoted run (two inside give one), a comma outside one ends a part, the
// last ")" ends the last. An empty unquoted part is NULL.
void split_composite(const std::string &v, std::vector<std::string> *parts, std::vector<bool> *nulls) {
    std::string cur;
    bool quoted = false, was_quoted = false;
    for (size_t i = 1; i < v.size(); i++) {
        const char c = v[i];
        if (quoted) {
            if (c == '"' && i + 1 < v.size() && v[i + 1] == '"') {
                cur += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = was_quoted = true;
        } else if (c == ',' || (c == ')' && i + 1 == v.size())) {
            parts->push_back(cur);
            nulls->push_back(cur.empty() && !was_quoted);
            cur.clear();
            was_quoted = false;
            if (c == ')') return;
        } else {
            cur += c;
        }
    }
}

// The statement ran, but the value it returned for parameter j (from 0)
// cannot be given to the parameter's buffer: its length cell reads
// STMT_OUTPUT_REFUSED (the buffer holds no value of it), and the
// execution's first such value is noted with its cause (refused_output).
// The records the conversion left are taken off again, so that the
// parameters after this one, and the rows after this one, still take their
// values; the execution's record is made when its rows are done
// (Exec_with_parameters_resolved).
void refuse_output(StatementClass *self, const ParameterInfoClass &ap, int j, int32_t records_before,
                   char created_before, int32_t number, const char *state, const char *text) {
    if (self->err_count > records_before) {
        const int i = self->err_count - 1;
        number = self->__error_number[i];
        if (strlen(self->sqlstate[i]) == 5 && strcmp(self->sqlstate[i], "00000") != 0) state = self->sqlstate[i];
        if (self->__error_message[i] && self->__error_message[i][0]) text = self->__error_message[i];
    }
    auto &note = self->refused_output;
    if (note.count++ == 0) {
        note.param = j + 1;
        note.row = self->exec_current_row > 0 ? self->exec_current_row : 0;
        note.number = number;
        snprintf(note.sqlstate, sizeof note.sqlstate, "%s", state);
        snprintf(note.message, sizeof note.message, "%s", text);
    }
    for (int i = records_before; i < self->err_count && i < STMT_MAX_ERRORS; i++) {
        free(self->__error_message[i]);
        self->__error_message[i] = nullptr;
        self->__error_number[i] = 0;
        memcpy(self->sqlstate[i], "00000", 6);
    }
    if (self->err_count > records_before) {
        self->err_count = records_before;
        self->errormsg_created = created_before;
    }
    if (SQLLEN *cell = param_length(self, ap)) *cell = STMT_OUTPUT_REFUSED;
}

// Output, input/output and return-value parameters take their values from
// the row the statement returned. 0, or -1 when the row holding them cannot
// be read and the execution fails. A value its parameter cannot take is
// refused (refuse_output): the statement has run, whatever becomes of its
// values.
int output_parameters(StatementClass *self) {
    const APDFields *apd = SC_get_APDF(self);
    const IPDFields *ipd = SC_get_IPDF(self);
    const ConnectionClass *conn = SC_get_conn(self);
    const int type = self->statement_type;
    const bool returning_into =
        (type == STMT_TYPE_INSERT || type == STMT_TYPE_UPDATE || type == STMT_TYPE_DELETE) &&
        self->isdmlwith_retuning_into;
    // The INTO targets are the last parameters, one returned column each.
    const int first_target = returning_into ? ipd->count - self->returning_into_targets : INT_MAX;
    const bool proc = type == STMT_TYPE_PROCCALL || type == STMT_TYPE_PROCCALL_RET ||
                      type == STMT_TYPE_UNCLASSIFIED || returning_into;
    SQLSMALLINT markers = 0;
    if (type == STMT_TYPE_SELECT && apd->bindallocated > 0) MY_NumParams(self, &markers);
    const bool counted_outputs = DBC_version_ge(conn, 6, 1, 0);

    bool fetched = false;
    bool split = false;
    std::vector<std::string> parts;
    std::vector<bool> nulls;
    size_t next_part = 0;
    for (int j = 0; j < apd->bindallocated; j++) {
        const ParameterInfoClass &ap = apd->parameters[j];
        // The binding's direction, or the description's when that says more.
        int16_t ptype = ap.paramType;
        if (ptype <= 1 && ipd->parameters && j < ipd->count) ptype = ipd->parameters[j].paramType;
        bool has = false;
        const int32_t newest = newest_stmt_number(self, &has);
        const bool last_returning = returning_into && j >= first_target && j < ipd->count;
        if (proc && (!has || newest == 0 || newest == -1 || newest == 1004) &&
            (ptype == 4 || ptype == 5 || ptype == 2 || last_returning)) {
            if (!fetched) {
                fetched = true;
                if (returning_into) {
                    // This execution's rows: the answer appended last (an
                    // array execute appends one answer per iteration).
                    QResultClass *answer = self->result;
                    while (answer && answer->next) answer = answer->next;
                    if (!answer || answer->num_fields != self->returning_into_targets) {
                        char msg[160];
                        snprintf(msg, sizeof msg,
                                 "The RETURNING clause returns %d columns but INTO names %d targets",
                                 answer ? (int)answer->num_fields : 0, (int)self->returning_into_targets);
                        // The statement ran: none of its targets takes a value.
                        for (int t = first_target > 0 ? first_target : 0; t < ipd->count && t < apd->bindallocated;
                             t++)
                            refuse_output(self, apd->parameters[t], t, self->err_count, self->errormsg_created,
                                          kErrExec, "07002", msg);
                        return 0;
                    }
                    self->curres = answer;
                    self->currTuple = -1;
                }
                const RETCODE f = STMT_fetch(self);
                if (f != SQL_SUCCESS && f != SQL_SUCCESS_WITH_INFO) {
                    STMT_set_fullerror(self, kErrExec, "STMT_fetch to get a Procedure return failed.", "HY000");
                    return 0;
                }
            }
            const ParameterImplClass *ip = ipd->parameters && j < ipd->count ? &ipd->parameters[j] : nullptr;
            if (!ip || (ip->param_locate < 0 && !last_returning)) continue;
            if (counted_outputs && OidValue(ip->OBType) == 2278) {
                if (SQLLEN *cell = param_length(self, ap)) *cell = SQL_NULL_DATA;
                continue;
            }
            drop_success_note(self);
            // Both numberings count from 0: the ordinal position (return
            // value 0) on older servers, the outputs in argument order on
            // newer ones.
            const int col = last_returning ? j - first_target + 1 : ip->param_locate + 1;
            const int32_t records = self->err_count;
            const char created = self->errormsg_created;
            const RETCODE g = MY_GetData(self, (SQLUSMALLINT)col, ap.CType, param_buffer(self, ap), ap.buflen,
                                         param_length(self, ap), ap.number_text);
            if (g != SQL_SUCCESS && g != SQL_SUCCESS_WITH_INFO)
                refuse_output(self, ap, j, records, created, kErrExec, "HY000",
                              "The returned value could not be converted");
            continue;
        }
        if (type == STMT_TYPE_SELECT && markers > 0 && (!has || newest == 0 || newest == -1) &&
            (ptype == 4 || ptype == 2)) {
            if (!split) {
                split = true;
                std::string value;
                bool null = false;
                // Without a current row there is nothing to give.
                if (!SC_get_Curres(self) || self->currTuple < 0) return 0;
                if (!first_column_text(self, &value, &null)) return 0;
                if (null) {
                    parts.emplace_back();
                    nulls.push_back(true);
                } else if (value.empty()) {
                    STMT_set_fullerror(self, kErrExec, "The row holding the output parameters is empty", "HY000");
                    return -1;
                } else if (value[0] != '(') {
                    return 0;
                } else {
                    split_composite(value, &parts, &nulls);
                }
            }
            if (next_part >= parts.size()) return 0;
            const size_t k = next_part++;
            std::string text = parts[k];
            const int r = copy_and_convert_field(
                self, CreateOid(conn->oid_bits == 64 ? 8 : 4, 1043), (int)text.size(), 0,
                nulls[k] ? nullptr : text.data(), (int)k, ap.CType, param_buffer(self, ap), ap.buflen,
                param_length(self, ap), 0, ap.number_text);
            if (r == FCONV_OUT_OF_RANGE)
                refuse_output(self, ap, j, self->err_count, self->errormsg_created, 22003, "22003",
                              "Value out of range");
            else if (r != 0 && r != 3 && r != 6)
                refuse_output(self, ap, j, self->err_count, self->errormsg_created, 22018, "22018",
                              "An output parameter could not be converted");
        }
    }
    return 0;
}

// The server accepted the statement's DECLARE: the connection learns the
// cursor's kind, and a held cursor is marked as declared in a transaction
// not yet committed when one is open now (the statement's own BEGIN, the
// application's, or autocommit's kept open by another cursor), whose
// rollback drops it. Decided from the answer and under the connection's
// lock, so a commit on another thread between the text's build and its
// sending cannot settle a mark the DECLARE then outlives.
void cursor_declared(StatementClass *self, const ConnectionClass *conn) {
    const bool held = (self->miscinfo & STMT_MISC_WITH_HOLD) != 0;
    STMT_set_cursor_kind(self, (held ? STMT_CURSOR_HELD : 0u) |
                                   ((self->miscinfo & STMT_MISC_SCROLL_ROWSET) ? STMT_CURSOR_SCROLL : 0u));
    STMT_set_hold_uncommitted(self, held && CC_is_in_trans(conn));
}

}  // namespace

int64_t STMT_tag_row_count(const char *tag, int64_t recent_processed_row_count) {
    if (!tag) return 1;
    if (strncmp(tag, "UPDATE", 6) == 0 || strncmp(tag, "DELETE", 6) == 0 || strncmp(tag, "INSERT", 6) == 0 ||
        strncmp(tag, "EXECUTE UPDATE", 14) == 0 || strncmp(tag, "EXECUTE DELETE", 14) == 0 ||
        strncmp(tag, "EXECUTE INSERT", 14) == 0)
        return recent_processed_row_count;
    return 1;
}

RETCODE STMT_execute(StatementClass *self) {
    ConnectionClass *conn = SC_get_conn(self);
    ConnInfo *ci = &conn->connInfo;

    if (self->batch_execute == 1) {
        // This row joins the parameter sets sent together later.
        self->bind_paramset_size++;
        return SQL_SUCCESS;
    }

    make_room_for_execution(self);
    DBC_Lock hold(conn);
    if (conn->status == CONN_EXECUTING) {
        hold.release();
        STMT_set_error(self, kErrConnBusy, "Connection is already in use.");
        STMT_log_error(kFunc, "Connection is already in use.", self);
        MYLOG(ERROR, "%s: problem with connection\n", kFunc);
        return SQL_ERROR;
    }
    // Asked again under the lock a positioned change takes its hold under:
    // the call's earlier check and its exchange are not one step.
    if (DBC_engine_busy_for(conn, self)) {
        hold.release();
        STMT_set_fullerror(self, 45010, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
        STMT_log_error(kFunc, "", self);
        return SQL_ERROR;
    }

    const bool was_in_trans = CC_is_in_trans(conn);
    const bool begin = !self->internal && !was_in_trans &&
                       ((self->miscinfo & STMT_MISC_CURSOR) ||
                        (!CC_is_in_autocommit(conn) && self->statement_type != STMT_TYPE_UNKNOWN));
    uint32_t begin_flag = 0;
    if (begin) {
        MYLOG(DEBUG3, "   about to begin a transaction on statement = %p\n", (void *)self);
        begin_flag = DBC_QUERY_GO_INTRANS;
    }

    const CONN_Status oldstatus = conn->status;
    self->status = STMT_EXECUTING;
    conn->status = CONN_EXECUTING;
    DBC_set_running_statement(conn, self);

    if (!CC_is_in_autocommit(conn) && was_in_trans) {
        DBC_release_savepoint(conn);
        DBC_create_savepoint(conn);
    }

    // Every statement goes to the server: the "AutoTransaction" setting
    // never answers a change without sending it.
    QResultClass *res = nullptr;
    bool cursor_fetch = false;
    bool work_lost = false;  // a change reported done was rolled back
    const int type = self->statement_type;

    if (self->bind_package) {
        if (!begin || DBC_begin(conn)) {
            self->manual_result = 0;
            if (DBC_send_bind(conn, self, (int)begin_flag) == SQL_ERROR) {
                self->bind_paramset_size = 0;
            } else {
                res = DBC_send_execute(conn, self, begin_flag);
            }
            if (!transaction_follow_up(conn, self, was_in_trans, res)) work_lost = true;
        } else {
            // Nothing was sent: the values do not outlive this execution
            // (the next one would send them before its own).
            BindPackage *pkg = self->bind_package;
            if (pkg->param_value && pkg->param_value_len > 0)
                memset(pkg->param_value, 0, (size_t)pkg->param_value_len);
            pkg->param_value_len = 0;
            self->bind_paramset_size = 0;
        }
    } else if (type == STMT_TYPE_SELECT) {
        uint32_t flags = 0;
        if (self->options.scroll_concurrency != SQL_CONCUR_READ_ONLY) flags |= DBC_QUERY_KEYSET;
        if (self->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN) flags |= DBC_QUERY_KEYSET_ALL;
        // A held scroll cursor is complete at its declaration; a forward one
        // is read inside a transaction, which spares the server computing
        // its rows before they are read.
        if ((self->miscinfo & (STMT_MISC_WITH_HOLD | STMT_MISC_SCROLL_ROWSET)) !=
            (STMT_MISC_WITH_HOLD | STMT_MISC_SCROLL_ROWSET))
            flags |= begin_flag;
        MYLOG(DEBUG3, "       Sending SELECT statement on stmt = %p, cursor_name = '%s'\n", (void *)self,
              self->cursor_name);
        res = DBC_send_query(conn, self->stmt_with_params, nullptr, flags);
        if ((self->miscinfo & STMT_MISC_CURSOR) && res && !is_failed_result(res)) {
            cursor_declared(self, conn);
            QR_Destructor(res, false);
            QueryInfo qi{ci->drivers.fetch_max, nullptr, self->cursor_name};
            char fetch[64 + STMT_CURSOR_NAME_LEN];
            if (self->miscinfo & STMT_MISC_SCROLL_ROWSET)
                snprintf(fetch, sizeof fetch, "fetch 0 in %s", self->cursor_name);
            else
                snprintf(fetch, sizeof fetch, "fetch %d in %s", (int)ci->drivers.fetch_max, self->cursor_name);
            res = DBC_send_query(conn, fetch, &qi, flags & ~DBC_QUERY_GO_INTRANS);
            cursor_fetch = true;
        } else if (!transaction_follow_up(conn, self, was_in_trans, res)) {
            // A query may change data too (functions with side effects).
            work_lost = true;
        }
        MYLOG(DEBUG3, "     done sending the query:\n");
    } else {
        MYLOG(DEBUG3, "      it's NOT a select statement: stmt = %p\n", (void *)self);
        res = DBC_send_query(conn, self->stmt_with_params, nullptr, begin_flag);
        if (!transaction_follow_up(conn, self, was_in_trans, res)) work_lost = true;
    }

    self->bind_paramset_size = 0;
    if (res && res->fields) {
        MYLOG(DEBUG3, "Copy colinfo to ird\n");
        Copy_colinfo_to_ird(res->fields, (int16_t)visible_columns(res), SC_get_IRDF(self));
    }
    DBC_set_running_statement(conn, nullptr);
    if (conn->status != CONN_DOWN) conn->status = oldstatus;
    self->status = STMT_FINISHED;
    // The lock stays until the transaction has been repaired after an error,
    // so that no other thread's exchange runs between the failure and the
    // rollback that answers it.

    int64_t count = 0;
    const bool no_result = res == nullptr;
    if (no_result) {
        if (!conn->sock)
            STMT_set_fullerror(self, kErrCommLink, newest_conn_text(conn), "08S01");
        else if (type == STMT_TYPE_CREATE)
            STMT_set_fullerror(self, kErrCreateTable, "Error creating the table", "42S01");
        else
            STMT_set_fullerror(self, kErrExec, newest_conn_text(conn), "HY000");
        if (!self->internal && abort_after_error(conn)) work_lost = true;
    } else {
        count = STMT_tag_row_count(res->command, res->recent_processed_row_count);
        if (is_error_result(res)) {
            // A row after the first of a parameter array answers behind the
            // first row's result: its failure is recorded from its own answer.
            if (self->result && is_failed_result(res))
                STMT_set_result_error(self, error_result_number(res), res);
            else
                STMT_set_errornumber(self, error_result_number(res));
        } else if (count > 1 && (self->options.simulate_cursor == 1 || self->options.simulate_cursor == 2)) {
            QR_Destructor(res, false);
            STMT_set_fullerror(self, kErrMoreRows, "More than one row were updated or deleted.", "01001");
            return self->options.simulate_cursor == 1 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
        } else if (count == 0 || count == 1) {
            STMT_set_errornumber(self, 0);
        }
        self->currTuple = -1;
        self->current_col = -1;
        self->rowset_start = -1;

        // The cursor's close goes before the error handling: a rollback to
        // the statement savepoint, made before the cursor was declared,
        // drops it, and a close after it would abort the transaction.
        if (is_failed_result(res) && cursor_fetch) {
            char close[16 + STMT_CURSOR_NAME_LEN];
            snprintf(close, sizeof close, "close %s", self->cursor_name);
            QR_Destructor(DBC_send_query(conn, close, nullptr, DBC_QUERY_INTERNAL), false);
        }
        if (!res->aborted) {
            for (QResultClass *r = res; r; r = r->next) {
                if (r->num_fields <= 0) continue;
                const int32_t ncols = visible_columns(r);
                ARDFields *ard = SC_get_ARDF(self);
                extend_column_bindings(ard, (int16_t)ncols);
                if (ncols > 0 && (ard->bindings == nullptr || ard->allocated < ncols)) {
                    QR_Destructor(res, false);
                    STMT_set_fullerror(self, kErrNoMemory,
                                       "Could not get enough free memory to store the binding information",
                                       "HY001");
                    STMT_log_error(kFunc, "", self);
                    return SQL_ERROR;
                }
                break;
            }
        } else if (!self->internal && abort_after_error(conn)) {
            work_lost = true;
        }
        if (self->miscinfo & STMT_MISC_SCROLL_ROWSET) {
            res->serverCursorPos = -1;
            res->fetch_count = 0;
            self->rowset_start = -1;
            self->save_rowset_size = 0;
            self->last_fetch_count = 0;
            self->last_fetch_count_include_ommitted = 0;
        }
        if (!self->result) {
            self->result = res;
            self->curres = res;
        } else {
            QResultClass *last = self->result;
            while (last->next) last = last->next;
            last->next = res;
        }
    }
    // The session ended under this call: work pending in its transaction
    // went with it.
    if (conn->status == CONN_DOWN && DBC_take_pending_lost(conn)) work_lost = true;
    if (work_lost) {
        // The server's error, when there is one, is kept as the record
        // before the loss; the result then no longer speaks for the
        // statement's newest record.
        if (res && res->message) {
            STMT_set_fullerror(self, kErrServer, res->message, res->sqlstate);
            QR_set_message(res, nullptr, 0);
        }
        STMT_set_fullerror(self, kErrExec, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
    }
    hold.release();

    QResultClass *const curres = self->curres;
    const int32_t refused_before = self->refused_output.count;
    const int outputs = output_parameters(self);
    if (self->curres != curres) {
        // The returned values were read from this execution's answer; the
        // statement's results read from their first again.
        self->curres = curres;
        self->currTuple = -1;
    }
    if (outputs < 0) {
        STMT_log_error(kFunc, "", self);
        return SQL_ERROR;
    }

    bool has = false;
    const int32_t newest = newest_stmt_number(self, &has);
    if (has && newest != 0) {
        if (newest == -1 || newest == 1004 || newest == 6) return SQL_SUCCESS_WITH_INFO;
        if (!self->__error_message[self->err_count - 1]) STMT_set_errormsg(self, "Error while executing the query");
        STMT_log_error(kFunc, "", self);
        return SQL_ERROR;
    }
    // The statement ran: only a value it gave back was refused.
    if (self->refused_output.count > refused_before) return SQL_SUCCESS_WITH_INFO;
    if (count != 0 || no_result) return SQL_SUCCESS;
    const bool odbc2 = conn->henv && (conn->henv->flag & 1);
    return odbc2 ? SQL_SUCCESS : SQL_NO_DATA;
}
