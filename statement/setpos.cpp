// Positioned update, delete, add and refresh, and bookmark-driven bulk
// operations.
#include "statement/setpos.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/convfield.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/parse.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Per-call state of MY_SetPos.
struct spos_cdata {
    char need_data_callback;
    char auto_commit_needed;
    QResultClass *res;
    StatementClass *stmt;
    ARDFields *opts;
    GetDataInfo *gdata;
    intptr_t idx, start_row, end_row, processed, ridx;
    uint16_t fOption;
    SQLULEN irow;
    intptr_t nrow;
};

// Per-change state of an update or add whose inner statement runs.
struct pup_cdata {
    char updyes;
    // The call's own transaction holds the session, and this change gave
    // the thread's calls back while it waits for data.
    char held;
    // The change's savepoint (open_change_savepoint), 0 when none was made.
    uint64_t savepoint;
    QResultClass *res;
    StatementClass *stmt;
    StatementClass *qstmt;
    IRDFields *irdflds;
    intptr_t irow;
    int64_t global_ridx;
};

// Per-call state of MY_BulkOperations.
struct bop_cdata {
    StatementClass *stmt;
    int16_t operation;
    char need_data_callback;
    char auto_commit_needed;
    ARDFields *opts;
    uint32_t idx, processed;
};

int64_t result_rows(const QResultClass *res) {
    return res->manual_tuples ? res->manual_tuples->num_tuples : res->num_total_rows;
}

RETCODE fail(StatementClass *stmt, const char *func, int32_t number, const char *msg, const char *state) {
    if (state) STMT_set_fullerror(stmt, number, msg, state);
    else STMT_set_error(stmt, number, msg);
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

// Whether a change of the result can be recorded once made (see
// ReserveChange); the refusal recorded on the statement when not.
bool change_recordable(StatementClass *stmt, const char *func, QResultClass *res, bool deleting) {
    switch (ReserveChange(res, deleting)) {
        case kChangeRecordable: return true;
        case kChangeListFull:
            fail(stmt, func, SETPOS_ERR_SETPOS_FAILED,
                 "The result records at most 65535 changed rows: end the transaction, or execute the statement "
                 "again, before changing more",
                 "HY000");
            return false;
        case kChangeNoMemory: break;
    }
    fail(stmt, func, SETPOS_ERR_NO_MEMORY, "Out of memory while recording the change.", "HY001");
    return false;
}

bool last_error_numbered(const StatementClass *stmt) {
    return stmt->err_count > 0 && stmt->__error_number[stmt->err_count - 1] != 0;
}

// Quoted identifier: every double quote doubled.
void append_ident(std::string &out, const char *s) {
    out += '"';
    for (; *s; ++s) {
        if (*s == '"') out += '"';
        out += *s;
    }
    out += '"';
}

// The statement's first table, schema-qualified when it has a schema.
void append_table(std::string &out, const TABLE_INFO *ti) {
    if (ti->schema[0]) {
        append_ident(out, ti->schema);
        out += '.';
    }
    append_ident(out, ti->name);
}

// " where ctid = '(b, o)' and xmin = 'x'": the version as a literal, which
// the server compares with a transaction id (a bare number past 2^31 would
// be a bigint it has no operator for).
void append_row_condition(std::string &out, const KeySet &ks) {
    char buf[96];
    snprintf(buf, sizeof buf, " where ctid = '(%u, %u)' and xmin = '%" PRIu64 "'", ks.blocknum,
             (unsigned)ks.offset, OidValue(ks.xmin));
    out += buf;
}

// Parses the statement when it has no table information yet; false (with
// read-only concurrency and error 28) when it cannot be changed.
bool check_updatable(StatementClass *stmt) {
    if (stmt->ntab == 0) parse_statement(stmt);
    if (stmt->ntab > 0 && stmt->ti && stmt->ti[0] && stmt->updatable) return true;
    stmt->options.scroll_concurrency = SQL_CONCUR_READ_ONLY;
    STMT_set_error(stmt, SETPOS_ERR_READ_ONLY, "the statement is read-only");
    return false;
}

void set_row_status(StatementClass *stmt, intptr_t irow, uint16_t value) {
    IRDFields *ird = SC_get_IRDF(stmt);
    if (ird->rowStatusArray && irow >= 0) ird->rowStatusArray[irow] = value;
}

// A keyset-driven result caches the rows of the rowset last fetched only.
// A row outside them is read again into a window of its own for one call;
// the rowset's window is put back when the call ends.
class RowWindow {
public:
    RowWindow() = default;
    RowWindow(const RowWindow &) = delete;
    RowWindow &operator=(const RowWindow &) = delete;
    ~RowWindow() {
        if (!res_) return;
        QR_free_tuple_memory(res_);
        free(res_->backend_tuples);
        res_->backend_tuples = tuples_;
        res_->num_backend_rows = rows_;
        res_->count_backend_allocated = allocated_;
        res_->base = base_;
        res_->tuple_memory = memory_;
        stmt_->rowset_start = rowset_start_;
    }
    // False when memory runs out; true, and nothing done, for a row the
    // cache holds.
    bool Open(StatementClass *stmt, QResultClass *res, int64_t global_ridx) {
        if (res->num_fields <= 0) return true;
        const int64_t slot = res->base + (global_ridx - stmt->rowset_start);
        if (stmt->rowset_start >= 0 && res->backend_tuples && slot >= 0 && slot < res->num_backend_rows)
            return true;
        auto *row = static_cast<TupleField *>(calloc((size_t)res->num_fields, sizeof(TupleField)));
        if (!row) return false;
        stmt_ = stmt;
        res_ = res;
        tuples_ = res->backend_tuples;
        rows_ = res->num_backend_rows;
        allocated_ = res->count_backend_allocated;
        base_ = res->base;
        memory_ = res->tuple_memory;
        rowset_start_ = stmt->rowset_start;
        res->backend_tuples = row;
        res->num_backend_rows = res->count_backend_allocated = 1;
        res->base = 0;
        res->tuple_memory = nullptr;
        stmt->rowset_start = global_ridx;
        return true;
    }

private:
    StatementClass *stmt_ = nullptr;
    QResultClass *res_ = nullptr;
    TupleField *tuples_ = nullptr;
    int64_t rows_ = 0, allocated_ = 0, base_ = 0, rowset_start_ = 0;
    QR_MemBlock *memory_ = nullptr;
};

// The length word of rowset row irow of a binding, or NULL.
SQLLEN *row_length_word(const ARDFields *opts, const BindInfoClass *b, intptr_t irow) {
    if (!b->used) return nullptr;
    intptr_t offset = opts->row_offset_ptr ? *opts->row_offset_ptr : 0;
    if (opts->bind_size > 0) offset += irow * opts->bind_size;
    else offset += irow * (intptr_t)sizeof(SQLLEN);
    return reinterpret_cast<SQLLEN *>(reinterpret_cast<char *>(b->used) + offset);
}

// The visible result columns whose rowset row irow is given a value: bound
// (a length word other than SQL_IGNORE, or a buffer without length word)
// and updatable. Their numbers (from 0) go into cols; the count returned.
int32_t changed_columns(StatementClass *stmt, QResultClass *res, intptr_t irow, int32_t *cols) {
    const ARDFields *opts = SC_get_ARDF(stmt);
    const IRDFields *ird = SC_get_IRDF(stmt);
    int32_t n = res->num_fields;
    if (ird->nfields < n) n = ird->nfields;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const BindInfoClass *b = i < opts->allocated && opts->bindings ? &opts->bindings[i] : nullptr;
        const FIELD_INFO *fi = ird->fi ? ird->fi[i] : nullptr;
        const SQLLEN *used = b ? row_length_word(opts, b, irow) : nullptr;
        const bool given = b && (used ? *used != SQL_IGNORE : b->buffer != nullptr);
        if (!given) {
            MYLOG(WARNING, "%d null bind\n", i);
            continue;
        }
        if (!fi || !fi->updatable) continue;
        MYLOG(DEBUG3, "%d used = %ld\n", i, used ? (long)*used : 0L);
        cols[count++] = i;
    }
    return count;
}

// Binds the values of rowset row irow of the given columns as the inner
// statement's parameters 1..n and makes row irow its only execution row.
bool bind_inner(StatementClass *stmt, QResultClass *res, StatementClass *qstmt, const int32_t *cols,
                int32_t n, intptr_t irow) {
    ConnectionClass *conn = SC_get_conn(stmt);
    const ARDFields *opts = SC_get_ARDF(stmt);
    APDFields *apd = SC_get_APDF(qstmt);
    apd->param_bind_type = opts->bind_size;
    apd->param_offset_ptr = opts->row_offset_ptr;
    const IRDFields *ird = SC_get_IRDF(stmt);
    for (int32_t j = 0; j < n; ++j) {
        const int32_t i = cols[j];
        const BindInfoClass *b = &opts->bindings[i];
        const FIELD_INFO *fi = ird->fi[i];
        const Oid type = res->fields ? res->fields->adtid[i] : fi->type;
        SQLULEN size = fi->column_size > 0 ? (SQLULEN)fi->column_size : 0;
        if (fi->column_size < 1) {
            const OBTYPE_COLUMN col = {false, false, -1, 0, 0};
            const int32_t s = obtype_column_size(conn, type, &col, conn->connInfo.drivers.unknown_sizes);
            size = s > 0 ? (SQLULEN)s : 0;
        }
        const RETCODE rc = MY_BindParameter(qstmt, (SQLUSMALLINT)(j + 1), 1, b->returntype,
                                            obtype_to_concise_type(conn, type), size, fi->decimal_digits,
                                            b->buffer, b->buflen, b->used);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            STMT_error_copy(stmt, qstmt);
            return false;
        }
        // The binding read row 0's length word; the value sent is row irow's.
        const SQLLEN *word = row_length_word(opts, b, irow);
        apd->parameters[j].data_at_exec = word && BIND_is_data_at_exec(*word) ? 1 : 0;
    }
    qstmt->exec_start_row = irow;
    qstmt->exec_end_row = irow;
    return true;
}

// The count of the command tag "<verb> n" or "EXECUTE <verb> n" (for
// INSERT: "<verb> oid n") anywhere in the inner statement's answer; false
// when no tag of the answer reads so.
bool tag_count(const StatementClass *qstmt, const char *verb, bool with_oid, uint64_t *oid, int64_t *count) {
    for (const QResultClass *r = SC_get_Result(qstmt); r; r = r->next) {
        const char *t = r->command;
        if (!t) continue;
        if (strncmp(t, "EXECUTE ", 8) == 0) t += 8;
        const size_t vl = strlen(verb);
        if (strncmp(t, verb, vl) != 0 || t[vl] != ' ') continue;
        unsigned long long a = 0;
        long long c = 0;
        if (with_oid) {
            if (sscanf(t + vl, " %llu %lld", &a, &c) != 2) continue;
        } else if (sscanf(t + vl, " %lld", &c) != 1) {
            continue;
        }
        if (oid) *oid = a;
        *count = c;
        return true;
    }
    return false;
}

// A positioned update or delete names its row by address and version, which
// on a table with partitions or child tables may match a row in each of
// them. Inside the application's transaction it runs behind a savepoint of
// its own, rolled back to when it changed other than one row, so that
// nothing of it stays there (a call's own transaction is rolled back whole
// instead). A transaction is begun first when none is open. The mark
// returned (0: no savepoint) tells close_change_savepoint whether the
// savepoint's transaction is still the open one.
//
// The statement savepoint (made before each statement of a transaction when
// the application asks for statement rollback) is released before the
// change's savepoint is made, as the next statement would release it: one
// the inner statement makes afterwards goes with the change's savepoint.
bool savepoint_command(ConnectionClass *conn, const StatementClass *stmt, const char *verb) {
    char sql[96];
    snprintf(sql, sizeof sql, "%s PC_%p", verb, (const void *)stmt);
    QResultClass *res = DBC_send_query(conn, sql, nullptr, DBC_QUERY_INTERNAL);
    const bool ok = res && res->status != OBRES_BAD_RESPONSE && res->status != OBRES_FATAL_ERROR;
    QR_Destructor(res, false);
    conn->transact_status &= (unsigned char)~CONN_SAVEPOINT_ESTABLISHED;
    return ok;
}

uint64_t open_change_savepoint(StatementClass *stmt) {
    ConnectionClass *conn = SC_get_conn(stmt);
    if (!DBC_version_ge(conn, 6, 1, 1) || CC_is_in_autocommit(conn) || DBC_engine_work_here(conn)) return 0;
    DBC_Lock lock(conn);
    if (!CC_is_in_trans(conn) && (stmt->internal || !DBC_begin(conn))) return 0;
    if (!DBC_release_savepoint(conn)) return 0;
    return savepoint_command(conn, stmt, "SAVEPOINT") ? conn->trans_serial + 1 : 0;
}

void close_change_savepoint(StatementClass *stmt, uint64_t mark, bool undo) {
    ConnectionClass *conn = SC_get_conn(stmt);
    if (!mark || !conn) return;
    DBC_Lock lock(conn);
    if (!CC_is_in_trans(conn) || conn->trans_serial + 1 != mark) return;
    if (undo) savepoint_command(conn, stmt, "ROLLBACK TO SAVEPOINT");
    savepoint_command(conn, stmt, "RELEASE SAVEPOINT");
}

// Runs the inner statement's text; a failure's record, with the server's
// state, goes to stmt.
RETCODE run_inner(StatementClass *stmt, StatementClass *qstmt, const std::string &text) {
    const RETCODE rc = MY_ExecDirect(qstmt, reinterpret_cast<const SQLCHAR *>(text.c_str()), SQL_NTS, 0);
    if (rc == SQL_ERROR) STMT_error_copy(stmt, qstmt);
    return rc;
}

// Queues a copy of state with func; false (the caller fails) when the
// queue or the copy cannot be made.
template <typename T>
bool queue_copy(StatementClass *stmt, NeedDataCallfunc func, const T &state, NeedDataReleasefunc release) {
    T *copy = static_cast<T *>(malloc(sizeof(T)));
    if (!copy) return false;
    *copy = state;
    if (enqueueNeedDataCallback(stmt, func, copy, release) < 0) {
        free(copy);
        return false;
    }
    return true;
}

RETCODE drop_inner(pup_cdata *s, RETCODE ret) {
    if (s->qstmt) {
        if (s->stmt->execute_delegate == s->qstmt) s->stmt->execute_delegate = nullptr;
        if (STMT_inner(s->stmt) == s->qstmt) STMT_set_inner(s->stmt, nullptr);
        MY_FreeStmt(s->qstmt, SQL_DROP);
        s->qstmt = nullptr;
    }
    return ret;
}

// An update or add given up while its inner statement waits for data. A
// connection being torn down frees the inner statement itself.
void release_change(void *para) {
    auto *s = static_cast<pup_cdata *>(para);
    if (!s->stmt->hdbc) return;
    close_change_savepoint(s->stmt, s->savepoint, true);
    drop_inner(s, SQL_ERROR);
}

// Ends the transaction a call began for its changes when the application
// was in autocommit: rolled back when a change failed, committed otherwise;
// autocommit is on again either way, and the session the call held is free.
// False when the server refused the commit: the changes are lost, the
// connection holds why.
bool end_own_transaction(ConnectionClass *conn, bool failed) {
    DBC_own_calls_here(conn, true);
    if (failed) DBC_abort_own(conn);
    bool committed = MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1) == SQL_SUCCESS;
    if (!committed) {
        // The refused commit has ended the transaction: nothing of it is
        // left to lose once autocommit is on.
        DBC_abort_own(conn);
        MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1);
    }
    DBC_drop_own_work(conn);
    return committed;
}

// The call's code once its own transaction ended: a refused commit fails a
// call whose changes went through, with the connection's reason.
RETCODE end_call(StatementClass *stmt, ConnectionClass *conn, RETCODE ret) {
    if (end_own_transaction(conn, ret == SQL_ERROR) || ret == SQL_ERROR) return ret;
    int32_t number = 0;
    char *msg = nullptr, *state = nullptr;
    if (DBC_get_error(conn, &number, &msg, &state, conn->err_count) && msg)
        STMT_set_fullerror(stmt, number ? number : 65001, msg, state && state[0] ? state : "HY000");
    else
        STMT_set_fullerror(stmt, 65001, "The open transaction could not be committed", "HY000");
    return SQL_ERROR;
}

// A call whose own transaction was rolled back (a later row failed, or the
// commit was refused): of the rows from..to it treated, those whose status
// says changed (done) are changed no more and now say so; a bookmark handed
// out for an added row is void with them. Rows the application marked to
// skip are left alone.
void void_done_rows(StatementClass *stmt, intptr_t from, intptr_t to, uint16_t done,
                    const SQLUSMALLINT *row_operation) {
    IRDFields *ird = SC_get_IRDF(stmt);
    if (!ird->rowStatusArray) return;
    for (intptr_t r = from < 0 ? 0 : from; r <= to; ++r) {
        if (row_operation && row_operation[r] != 0) continue;
        if (ird->rowStatusArray[r] == done) ird->rowStatusArray[r] = ROW_STATUS_ERROR;
    }
}

uint16_t done_status(int operation) {
    switch (operation) {
        case SQL_UPDATE:
        case SQL_UPDATE_BY_BOOKMARK: return ROW_STATUS_UPDATED;
        case SQL_DELETE:
        case SQL_DELETE_BY_BOOKMARK: return ROW_STATUS_DELETED;
        default: return ROW_STATUS_ADDED;
    }
}

// A call given up while a change waits for data: its own transaction ends
// as a failed change ends it.
void release_call(void *para) {
    auto *s = static_cast<spos_cdata *>(para);
    if (s->auto_commit_needed && s->stmt->hdbc) end_own_transaction(s->stmt->hdbc, true);
}

void release_bulk(void *para) {
    auto *s = static_cast<bop_cdata *>(para);
    if (s->auto_commit_needed && s->stmt->hdbc) end_own_transaction(s->stmt->hdbc, true);
}

// A failed change aborts the transaction it ran in. The call's own is rolled
// back when the call ends; the application's is ended as any failed
// statement ends it (before 4.1 rolled back, and marked so that its commit
// fails).
void abort_failed_change(ConnectionClass *conn, bool own_transaction) {
    if (!own_transaction) DBC_abort_after_failure(conn);
}

}  // namespace

// ---------------------------------------------------------------------------

RETCODE STMT_pos_refresh(StatementClass *stmt, intptr_t irow, int64_t global_ridx) {
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) {
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "Null statement result in STMT_pos_refresh.");
        return SQL_ERROR;
    }
    RETCODE reread = SQL_SUCCESS;
    RowWindow window;
    if (stmt->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN) {
        if (!window.Open(stmt, res, global_ridx)) {
            set_row_status(stmt, irow, ROW_STATUS_ERROR);
            return fail(stmt, "STMT_pos_refresh", SETPOS_ERR_NO_MEMORY, "Out of memory while reading tuples.", "HY001");
        }
        reread = STMT_pos_reload(stmt, global_ridx, nullptr, 0);
        if (reread == SQL_ERROR) {
            set_row_status(stmt, irow, ROW_STATUS_ERROR);
            return SQL_ERROR;
        }
    }
    // The fetch delivers result row global_ridx into rowset row irow.
    const intptr_t save_count = stmt->last_fetch_count;
    const intptr_t save_count_all = stmt->last_fetch_count_include_ommitted;
    const intptr_t save_bind_row = stmt->bind_row;
    stmt->currTuple = (intptr_t)global_ridx - 1;
    stmt->bind_row = irow;
    const RETCODE rc = STMT_fetch(stmt);
    stmt->last_fetch_count = save_count;
    stmt->last_fetch_count_include_ommitted = save_count_all;
    stmt->bind_row = save_bind_row;
    set_row_status(stmt, irow, rc == SQL_ERROR ? ROW_STATUS_ERROR : rc == SQL_SUCCESS ? ROW_STATUS_SUCCESS
                                                                                       : (uint16_t)rc);
    if (rc == SQL_ERROR) return SQL_ERROR;
    return rc == SQL_SUCCESS && reread == SQL_SUCCESS ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

RETCODE pos_update_callback(RETCODE retcode, void *para) {
    auto *s = static_cast<pup_cdata *>(para);
    RETCODE ret = retcode;
    StatementClass *stmt = s->stmt;
    if (s->held) DBC_own_calls_here(SC_get_conn(stmt), true);
    if (s->updyes) {
        MYLOG(DEBUG3, "pos_update_callback in\n");
        bool reread = false;
        if (ret != SQL_ERROR) {
            int64_t count = -1;
            if (!tag_count(s->qstmt, "UPDATE", false, nullptr, &count)) count = -1;
            if (count == 1) {
                ret = STMT_pos_reload(stmt, s->global_ridx, nullptr, 1);
                reread = ret != SQL_ERROR;
            } else if (count == 0) {
                STMT_set_fullerror(stmt, SETPOS_ERR_CHANGED, "the content was changed before updation", "01001");
                if (stmt->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN)
                    STMT_pos_reload(stmt, s->global_ridx, nullptr, 0);
            }
        }
        if (!reread) {
            if (!last_error_numbered(stmt))
                STMT_set_fullerror(stmt, SETPOS_ERR_SETPOS_FAILED, "SetPos update return error", "HY000");
            ret = SQL_ERROR;
        }
        close_change_savepoint(stmt, s->savepoint, ret == SQL_ERROR);
        drop_inner(s, ret);
    }
    if (ret == SQL_SUCCESS && s->res->keyset && s->global_ridx >= 0 &&
        s->global_ridx < s->res->count_keyset_allocated) {
        const ConnectionClass *conn = SC_get_conn(stmt);
        s->res->keyset[s->global_ridx].status |= (uint16_t)(CC_is_in_trans(conn)
                                                                ? (KEYSET_SELF_UPDATING | ROW_STATUS_UPDATED)
                                                                : (KEYSET_SELF_UPDATED | ROW_STATUS_UPDATED));
    }
    set_row_status(stmt, s->irow, ret == SQL_SUCCESS ? ROW_STATUS_UPDATED : (uint16_t)ret);
    return ret;
}

namespace {

// Runs a positioned update or add on an inner statement whose markers are
// bound to the row's values in the application's buffers: at once, or,
// when a value is supplied at execution, after the application has given
// it (SQL_NEED_DATA, the callback queued). The callback sees the result.
RETCODE run_change(StatementClass *stmt, const char *func, QResultClass *res, const int32_t *cols, int32_t n,
                   intptr_t irow, int64_t global_ridx, const std::string &text, NeedDataCallfunc callback,
                   const char *out_of_memory) {
    HSTMT h = nullptr;
    if (MY_AllocStmt(SC_get_conn(stmt), &h) != SQL_SUCCESS) {
        STMT_set_error(stmt, SETPOS_ERR_ALLOC_STMT, "internal AllocStmt error");
        return SQL_ERROR;
    }
    pup_cdata s{};
    s.res = res;
    s.stmt = stmt;
    s.qstmt = static_cast<StatementClass *>(h);
    s.irdflds = SC_get_IRDF(stmt);
    s.irow = irow;
    s.global_ridx = global_ridx;
    if (!bind_inner(stmt, res, s.qstmt, cols, n, irow)) return drop_inner(&s, SQL_ERROR);
    STMT_set_inner(stmt, s.qstmt);
    if (global_ridx >= 0) s.savepoint = open_change_savepoint(stmt);
    const RETCODE rc = run_inner(stmt, s.qstmt, text);
    s.updyes = 1;
    if (rc == SQL_NEED_DATA) {
        // While the application supplies the value, a session the call holds
        // refuses this thread's other calls too; the callback takes them back.
        s.held = DBC_own_calls_here(SC_get_conn(stmt), false) ? 1 : 0;
        if (!queue_copy(stmt, callback, s, release_change)) {
            if (s.held) DBC_own_calls_here(SC_get_conn(stmt), true);
            close_change_savepoint(stmt, s.savepoint, true);
            return drop_inner(&s, fail(stmt, func, SETPOS_ERR_NO_MEMORY, out_of_memory, "HY001"));
        }
        stmt->execute_delegate = s.qstmt;
        return SQL_NEED_DATA;
    }
    return callback(rc, &s);
}

}  // namespace

RETCODE STMT_pos_update(StatementClass *stmt, intptr_t irow, int64_t global_ridx) {
    static const char func[] = "STMT_pos_update";
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) {
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "Null statement result in STMT_pos_update.");
        return SQL_ERROR;
    }
    MYLOG(DEBUG3, "POS UPDATE at %ld + %ld, fi = %p, ti = %p\n", (long)irow, (long)global_ridx,
          (void *)SC_get_IRDF(stmt)->fi, (void *)stmt->ti);
    if (!check_updatable(stmt)) return SQL_ERROR;
    if (!res->keyset || global_ridx < 0 || global_ridx >= res->count_keyset_allocated)
        return fail(stmt, func, SETPOS_ERR_ROW_RANGE, "Row value out of range", "HY107");
    const KeySet ks = res->keyset[global_ridx];
    if (ks.status & ROW_STATUS_DELETED) {
        STMT_set_error(stmt, SETPOS_ERR_CURSOR_POSITION, "The row is already deleted ?");
        return SQL_ERROR;
    }
    if (!change_recordable(stmt, func, res, false)) return SQL_ERROR;
    int32_t cols_stack[64];
    const int32_t nf = res->num_fields > 0 ? res->num_fields : 0;
    int32_t *cols = nf <= 64 ? cols_stack : static_cast<int32_t *>(malloc((size_t)nf * sizeof(int32_t)));
    if (!cols) return fail(stmt, func, SETPOS_ERR_NO_MEMORY, "Out of memory while updating.", "HY001");
    const int32_t n = changed_columns(stmt, res, irow, cols);
    if (n == 0) {
        if (cols != cols_stack) free(cols);
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "update list null");
        set_row_status(stmt, irow, SQL_SUCCESS_WITH_INFO);
        return SQL_SUCCESS_WITH_INFO;
    }
    std::string text = "update ";
    append_table(text, stmt->ti[0]);
    text += " set";
    const IRDFields *ird = SC_get_IRDF(stmt);
    for (int32_t j = 0; j < n; ++j) {
        text += j == 0 ? " " : ", ";
        append_ident(text, ird->fi[cols[j]]->name);
        text += " = ?";
    }
    append_row_condition(text, ks);
    MYLOG(DEBUG3, "updstr = %s\n", text.c_str());

    const RETCODE rc = run_change(stmt, func, res, cols, n, irow, global_ridx, text, pos_update_callback, "Out of memory while updating.");
    if (cols != cols_stack) free(cols);
    return rc;
}

RETCODE STMT_pos_delete(StatementClass *stmt, intptr_t irow, int64_t global_ridx) {
    static const char func[] = "STMT_pos_delete";
    MYLOG(DEBUG3, "POS DELETE ti = %p\n", (void *)stmt->ti);
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) {
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "Null statement result in STMT_pos_delete.");
        return SQL_ERROR;
    }
    if (!check_updatable(stmt)) return SQL_ERROR;
    const int64_t kres = (stmt->miscinfo & STMT_MISC_CURSOR) ? irow + res->base : global_ridx;
    if (!res->keyset || kres < 0 || kres >= res->count_keyset_allocated)
        return fail(stmt, func, SETPOS_ERR_ROW_RANGE, "Row value out of range", "HY107");
    KeySet *ks = &res->keyset[kres];
    if (ks->status & ROW_STATUS_DELETED) {
        STMT_set_error(stmt, SETPOS_ERR_CURSOR_POSITION, "The row is already deleted ?");
        return SQL_ERROR;
    }
    if (!change_recordable(stmt, func, res, true)) return SQL_ERROR;
    std::string text = "delete from ";
    append_table(text, stmt->ti[0]);
    append_row_condition(text, *ks);
    MYLOG(DEBUG3, "dltstr = %s\n", text.c_str());
    ConnectionClass *conn = SC_get_conn(stmt);
    const uint64_t savepoint = open_change_savepoint(stmt);
    // Not an internal query: a refusal comes back with the server's reason.
    uint32_t flag = 0;
    if (!stmt->internal && !CC_is_in_autocommit(conn) && !CC_is_in_trans(conn)) flag |= DBC_QUERY_GO_INTRANS;
    QResultClass *qres;
    {
        // On the wire as this statement, so that a cancel of it from another
        // thread stops the delete (a row lock may keep it waiting).
        DBC_Lock lock(conn);
        StatementClass *before = DBC_running_statement(conn);
        DBC_set_running_statement(conn, stmt);
        qres = DBC_send_query(conn, text.c_str(), nullptr, flag);
        DBC_set_running_statement(conn, before);
    }
    RETCODE ret = SQL_ERROR;
    int64_t count = -1;
    if (qres && qres->status != OBRES_BAD_RESPONSE && qres->status != OBRES_FATAL_ERROR && qres->command) {
        const char *t = qres->command;
        if (strncmp(t, "EXECUTE ", 8) == 0) t += 8;
        long long c = 0;
        if (sscanf(t, "DELETE %lld", &c) == 1) count = c;
    } else if (qres && qres->message) {
        // The server's reason (a cancel, a lock time-out, a constraint).
        STMT_set_fullerror(stmt, SETPOS_ERR_SETPOS_FAILED, qres->message,
                           strlen(qres->sqlstate) == 5 ? qres->sqlstate : "HY000");
    }
    QR_Destructor(qres, false);
    close_change_savepoint(stmt, savepoint, count != 1);
    if (count == 1) {
        if (res->keyset && !(stmt->miscinfo & STMT_MISC_CURSOR)) {
            AddDeleted(res, kres);
            if (CC_is_in_trans(conn)) {
                // Recorded so that the commit makes it final and a rollback
                // brings the row back.
                AddRollback(conn, res, kres, ks);
                ks->status |= (uint16_t)(KEYSET_SELF_DELETING | ROW_STATUS_DELETED);
            } else {
                ks->status |= (uint16_t)(KEYSET_SELF_DELETED | ROW_STATUS_DELETED);
            }
        }
        ret = SQL_SUCCESS;
    } else {
        if (count == 0) {
            STMT_set_fullerror(stmt, SETPOS_ERR_CHANGED, "the content was changed before deletion", "01001");
            if (stmt->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN) STMT_pos_reload(stmt, kres, nullptr, 0);
        }
        if (!last_error_numbered(stmt))
            STMT_set_fullerror(stmt, SETPOS_ERR_SETPOS_FAILED, "SetPos delete return error", "HY000");
    }
    set_row_status(stmt, irow, ret == SQL_SUCCESS ? ROW_STATUS_DELETED : (uint16_t)ret);
    return ret;
}

RETCODE STMT_pos_newload(StatementClass *stmt, const KeySet *inserted) {
    static const char func[] = "STMT_pos_newload";
    MYLOG(DEBUG3, "positioned new ti = %p\n", (void *)stmt->ti);
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) {
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "Null statement result in STMT_pos_newload.");
        return SQL_ERROR;
    }
    if (!check_updatable(stmt)) return SQL_ERROR;
    char tidval[32];
    snprintf(tidval, sizeof tidval, "(%u, %u)", inserted->blocknum, (unsigned)inserted->offset);
    const Oid xmin = inserted->xmin;
    QResultClass *qres = positioned_load(stmt, 0, nullptr, tidval, &xmin);
    if (!qres) return SQL_ERROR;
    RETCODE ret = SQL_ERROR;
    const int64_t found = qres->num_total_rows;
    ConnectionClass *conn = SC_get_conn(stmt);
    if (found == 1 && qres->backend_tuples && qres->num_fields >= res->num_fields + 2) {
        const TupleField *row = qres->backend_tuples;
        const int64_t n = res->num_total_rows;
        ret = SQL_SUCCESS;
        if (n >= res->count_keyset_allocated) {
            const int64_t want = res->count_keyset_allocated == 0 ? SETPOS_GROW_INIT : res->count_keyset_allocated * 2;
            void *p = want > INT32_MAX ? nullptr : realloc(res->keyset, (size_t)want * sizeof(KeySet));
            if (!p) {
                ret = fail(stmt, func, SETPOS_ERR_NO_MEMORY, "Out of memory while reading tuples.", "HY001");
            } else {
                res->keyset = static_cast<KeySet *>(p);
                memset(res->keyset + res->count_keyset_allocated, 0,
                       (size_t)(want - res->count_keyset_allocated) * sizeof(KeySet));
                res->count_keyset_allocated = want;
            }
        }
        if (ret == SQL_SUCCESS) {
            KeySet ks{};
            KeySetSet(conn, row, qres->num_fields, &ks,
                      qres->fields && qres->fields->format_code ? qres->fields->format_code[qres->num_fields - 1]
                                                               : 0);
            res->keyset[n] = ks;
            const int64_t rs = stmt->rowset_start < 0 ? 0 : stmt->rowset_start;
            if (res->num_fields > 0 && n == res->num_backend_rows + rs - res->base) {
                if (res->num_backend_rows >= res->count_backend_allocated) {
                    const int64_t want = res->count_backend_allocated == 0 ? SETPOS_GROW_INIT
                                                                           : res->count_backend_allocated * 2;
                    void *p = want > INT32_MAX ? nullptr
                                               : realloc(res->backend_tuples,
                                                         (size_t)want * (size_t)res->num_fields * sizeof(TupleField));
                    if (!p) {
                        res->status = OBRES_FATAL_ERROR;
                        ret = fail(stmt, func, SETPOS_ERR_NO_MEMORY, "Out of memory while reading tuples.", nullptr);
                    } else {
                        res->backend_tuples = static_cast<TupleField *>(p);
                        res->count_backend_allocated = want;
                    }
                }
                if (ret == SQL_SUCCESS) {
                    TupleField *dst = res->backend_tuples + res->num_backend_rows * res->num_fields;
                    for (int32_t c = 0; c < res->num_fields; ++c) {
                        dst[c].len = 0;
                        dst[c].value = nullptr;
                        if (!row[c].value) continue;
                        void *v = QR_get_tuple_memory(res, (size_t)row[c].len + 1);
                        if (!v) {
                            ret = fail(stmt, func, SETPOS_ERR_NO_MEMORY, "Out of memory while reading tuples.",
                                       nullptr);
                            break;
                        }
                        memcpy(v, row[c].value, (size_t)row[c].len);
                        static_cast<char *>(v)[row[c].len] = '\0';
                        dst[c].value = v;
                        dst[c].len = row[c].len;
                    }
                    if (ret == SQL_SUCCESS) res->num_backend_rows++;
                }
            }
            if (ret == SQL_SUCCESS) res->num_total_rows++;
        }
    } else if (found == 0) {
        ret = SQL_NO_DATA;
    } else {
        STMT_set_fullerror(stmt, SETPOS_ERR_CHANGED, "the driver cound't identify inserted rows", "01001");
    }
    QR_Destructor(qres, false);
    return ret;
}

RETCODE pos_add_callback(RETCODE retcode, void *para) {
    auto *s = static_cast<pup_cdata *>(para);
    RETCODE ret = retcode;
    StatementClass *stmt = s->stmt;
    QResultClass *res = s->res;
    ConnectionClass *conn = SC_get_conn(stmt);
    if (s->held) DBC_own_calls_here(conn, true);
    if (s->updyes) {
        MYLOG(DEBUG3, "pos_add_callback in\n");
        const intptr_t save_bind_row = stmt->bind_row;
        stmt->bind_row = s->irow;
        const int64_t before = result_rows(res);
        if (ret != SQL_ERROR) {
            uint64_t oid = 0;
            int64_t count = -1;
            if (!tag_count(s->qstmt, "INSERT", true, &oid, &count)) {
                STMT_set_fullerror(stmt, SETPOS_ERR_SETPOS_FAILED, "SetPos insert return error", "HY000");
            } else if (count == 1) {
                // The insert returned the new row's address and version.
                KeySet inserted{};
                bool identified = false;
                for (const QResultClass *r = SC_get_Result(s->qstmt); r && !identified; r = r->next) {
                    if (r->num_total_rows != 1 || r->num_fields < 2 || !r->backend_tuples) continue;
                    identified = KeySetSet(conn, r->backend_tuples, 2, &inserted,
                                           r->fields && r->fields->format_code ? r->fields->format_code[1] : 0);
                }
                const RETCODE lr = identified ? STMT_pos_newload(stmt, &inserted) : SQL_NO_DATA;
                if (lr == SQL_ERROR) {
                    ret = SQL_ERROR;
                } else if (lr == SQL_NO_DATA) {
                    // Stored, but not found again: it is not in the result.
                    STMT_set_fullerror(stmt, SETPOS_ERR_CHANGED, "the driver cound't identify inserted rows",
                                       "01001");
                    ret = SQL_SUCCESS_WITH_INFO;
                } else {
                    copy_bookmark(stmt, (uint64_t)(before + 1));
                }
            } else {
                STMT_set_fullerror(stmt, SETPOS_ERR_SETPOS_FAILED, "SetPos insert return error", "HY000");
                ret = SQL_ERROR;
            }
        }
        stmt->bind_row = save_bind_row;
        drop_inner(s, ret);
    }
    if (ret == SQL_SUCCESS && res->keyset && result_rows(res) > 0 &&
        result_rows(res) - 1 < res->count_keyset_allocated) {
        const int64_t last = result_rows(res) - 1;
        if (CC_is_in_trans(conn)) {
            res->keyset[last].status |= (uint16_t)(KEYSET_SELF_ADDING | ROW_STATUS_ADDED);
            AddRollback(conn, res, last, nullptr);
        } else {
            res->keyset[last].status |= (uint16_t)(KEYSET_SELF_ADDED | ROW_STATUS_ADDED);
        }
    }
    set_row_status(stmt, s->irow, ret == SQL_SUCCESS ? ROW_STATUS_ADDED : (uint16_t)ret);
    return ret;
}

RETCODE STMT_pos_add(StatementClass *stmt, intptr_t irow) {
    static const char func[] = "STMT_pos_add";
    QResultClass *res = SC_get_Curres(stmt);
    MYLOG(DEBUG3, "POS ADD fi = %p ti = %p\n", stmt->ird ? (void *)SC_get_IRDF(stmt)->fi : nullptr,
          (void *)stmt->ti);
    if (!res) {
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "Null statement result in STMT_pos_add.");
        return SQL_ERROR;
    }
    if (!check_updatable(stmt)) return SQL_ERROR;
    if (!change_recordable(stmt, func, res, false)) return SQL_ERROR;
    int32_t cols_stack[64];
    const int32_t nf = res->num_fields > 0 ? res->num_fields : 0;
    int32_t *cols = nf <= 64 ? cols_stack : static_cast<int32_t *>(malloc((size_t)nf * sizeof(int32_t)));
    if (!cols) return fail(stmt, func, SETPOS_ERR_NO_MEMORY, "Out of memory while adding.", "HY001");
    const int32_t n = nf > 0 ? changed_columns(stmt, res, irow, cols) : 0;
    MYLOG(DEBUG3, "add_cols = %d, num_cols = %d\n", n, nf);
    if (n == 0) {
        if (cols != cols_stack) free(cols);
        STMT_set_error(stmt, SETPOS_ERR_NO_RESULT, "insert list null");
        set_row_status(stmt, irow, SQL_SUCCESS_WITH_INFO);
        return SQL_SUCCESS_WITH_INFO;
    }
    std::string text = "insert into ";
    append_table(text, stmt->ti[0]);
    text += " (";
    const IRDFields *ird = SC_get_IRDF(stmt);
    for (int32_t j = 0; j < n; ++j) {
        if (j) text += ", ";
        append_ident(text, ird->fi[cols[j]]->name);
    }
    text += ") values (";
    for (int32_t j = 0; j < n; ++j) text += j ? ", ?" : "?";
    text += ")";
    // The new row is found again by the address and version the insert
    // returns.
    text += " returning ctid, xmin";
    MYLOG(DEBUG3, "addstr = %s\n", text.c_str());

    const RETCODE rc = run_change(stmt, func, res, cols, n, irow, -1, text, pos_add_callback, "Out of memory while adding.");
    if (cols != cols_stack) free(cols);
    return rc;
}

// ---------------------------------------------------------------------------

RETCODE spos_callback(RETCODE retcode, void *para) {
    auto *s = static_cast<spos_cdata *>(para);
    StatementClass *stmt = s->stmt;
    QResultClass *res = s->res;
    ConnectionClass *conn = SC_get_conn(stmt);
    RETCODE ret = retcode;
    if (!s->need_data_callback) {
        s->ridx = -1;
        s->idx = s->nrow = s->processed = 0;
    } else {
        MYLOG(DEBUG3, "spos_callback in\n");
        s->processed++;
        if (retcode != SQL_ERROR) {
            s->nrow++;
            s->idx++;
        }
        s->need_data_callback = 0;
    }
    if (retcode == SQL_ERROR) {
        abort_failed_change(conn, s->auto_commit_needed);
    } else {
        const int64_t total = result_rows(res);
        while (s->nrow <= s->end_row) {
            const int64_t r = (stmt->rowset_start < 0 ? 0 : stmt->rowset_start) + s->idx;
            if (s->fOption != SQL_ADD) {
                if (r >= total) break;
                // A row the fetch delivered as gone keeps its slot: it is
                // passed over with it.
                if (res->keyset && (r >= res->count_keyset_allocated || !(res->keyset[r].status & KEYSET_IN_ROWSET))) {
                    if (r >= res->count_keyset_allocated) break;
                    s->nrow++;
                    s->idx++;
                    continue;
                }
            }
            if (s->nrow < s->start_row) {
                s->nrow++;
                s->idx++;
                continue;
            }
            s->ridx = s->nrow;
            if (s->irow == 0 && s->opts->row_operation_ptr && s->opts->row_operation_ptr[s->nrow] != 0) {
                s->nrow++;
                s->idx++;
                continue;
            }
            switch (s->fOption) {
                case SQL_REFRESH: ret = STMT_pos_refresh(stmt, s->nrow, r); break;
                case SQL_UPDATE: ret = STMT_pos_update(stmt, s->nrow, r); break;
                case SQL_DELETE: ret = STMT_pos_delete(stmt, s->nrow, r); break;
                case SQL_ADD: ret = STMT_pos_add(stmt, s->nrow); break;
                default: ret = SQL_SUCCESS; break;
            }
            if (ret == SQL_NEED_DATA) {
                spos_cdata next = *s;
                next.need_data_callback = 1;
                if (!queue_copy(stmt, spos_callback, next, release_call)) {
                    cancelNeedDataState(stmt);
                    ret = fail(stmt, "MY_SetPos", SETPOS_ERR_NO_MEMORY, "Out of memory.", "HY001");
                    abort_failed_change(conn, s->auto_commit_needed);
                    break;
                }
                return SQL_NEED_DATA;
            }
            s->processed++;
            if (ret == SQL_ERROR) {
                s->idx++;
                // A refresh changes nothing: the transaction stays as it was.
                if (s->fOption != SQL_REFRESH) abort_failed_change(conn, s->auto_commit_needed);
                break;
            }
            s->nrow++;
            s->idx++;
        }
        // The row a single-row call names was not reached (its slot shows a
        // row gone, or the result no longer holds it): nothing was treated.
        if (s->irow > 0 && s->ridx < 0)
            ret = fail(stmt, "MY_SetPos", SETPOS_ERR_CURSOR_POSITION, "Invalid cursor position", nullptr);
    }
    if (s->auto_commit_needed) {
        ret = end_call(stmt, conn, ret);
        if (ret == SQL_ERROR && s->ridx >= 0)
            void_done_rows(stmt, s->start_row, s->ridx, done_status(s->fOption),
                           s->irow == 0 ? s->opts->row_operation_ptr : nullptr);
    }
    if (s->irow > 0) {
        if (s->fOption != SQL_ADD && s->ridx >= 0) {
            stmt->currTuple = (stmt->rowset_start < 0 ? 0 : stmt->rowset_start) + s->ridx;
            QR_set_position(res, s->ridx);
        }
    } else if (SC_get_IRDF(stmt)->rowsFetched) {
        *SC_get_IRDF(stmt)->rowsFetched = (uint32_t)s->processed;
    }
    stmt->diag_row_count = s->processed;
    res->recent_processed_row_count = s->processed;
    return ret;
}

namespace {

// The start of a call that changes rows (changing: it may): refused while
// another call holds the engine; in autocommit the call's changes run in a
// transaction of its own (*own_transaction set), which holds the session
// until the call ends. The hold is taken under the connection's lock: an
// execute asks again under it before its exchange.
bool begin_changes(StatementClass *stmt, const char *func, bool changing, char *own_transaction) {
    ConnectionClass *conn = SC_get_conn(stmt);
    DBC_Lock lock(conn);
    if (DBC_engine_busy(conn)) {
        fail(stmt, func, 45010, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
        return false;
    }
    if (!changing || !CC_is_in_autocommit(conn)) return true;
    if (!DBC_hold_engine_work(conn, stmt)) {
        fail(stmt, func, 45010, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
        return false;
    }
    if (MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0) != SQL_SUCCESS) {
        DBC_drop_own_work(conn);
        fail(stmt, func, 65001, "Could not switch autocommit off for the change.", "HY000");
        return false;
    }
    *own_transaction = 1;
    return true;
}

}  // namespace

RETCODE MY_SetPos(HSTMT hstmt, SQLULEN irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
    static const char func[] = "MY_SetPos";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s fOption = %d irow = %lu lock = %d currt = %ld\n", func, fOption, (unsigned long)irow, fLock,
          (long)stmt->currTuple);
    STMT_clear_error(stmt);
    if (stmt->options.scroll_concurrency == SQL_CONCUR_READ_ONLY) {
        if (fOption == SQL_DELETE) return fail(stmt, func, 45109, "invalid cursor position.", "HY109");
        if (fOption > SQL_REFRESH)
            return fail(stmt, func, SETPOS_ERR_READ_ONLY_OPTION, "Only SQL_POSITION/REFRESH is supported for MY_SetPos",
                        nullptr);
    }
    if (fOption > SQL_ADD) return fail(stmt, func, 45092, "Invalid attribute/option identifier", "HY092");
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) return fail(stmt, func, 45010, "Null statement result in SQLSetPos.", "HY010");
    ARDFields *opts = SC_get_ARDF(stmt);
    const SQLULEN rowset = stmt->transition_status == STMT_TRANSITION_EXTENDED_FETCH ? opts->size_of_rowset_odbc2
                                                                                     : opts->size_of_rowset;
    spos_cdata s{};
    if (irow > 0) {
        if (fOption != SQL_ADD && irow > (SQLULEN)(stmt->last_fetch_count > 0 ? stmt->last_fetch_count : 0))
            return fail(stmt, func, SETPOS_ERR_CURSOR_POSITION, "Invalid cursor position", nullptr);
        // A row past the application's arrays has no values to add.
        if (irow > rowset) return fail(stmt, func, SETPOS_ERR_ROW_RANGE, "Row value out of range", "HY107");
        s.start_row = s.end_row = (intptr_t)irow - 1;
    } else {
        if (fOption == SQL_POSITION)
            return fail(stmt, func, SETPOS_ERR_CURSOR_POSITION, "Bulk Position operations not allowed.", nullptr);
        s.start_row = 0;
        s.end_row = (intptr_t)rowset - 1;
    }
    GetDataInfo *gdata = &stmt->gdata_info;
    for (int32_t i = 0; gdata->gdata && i < gdata->allocated; ++i) gdata->gdata[i].data_left = -1;
    if (!begin_changes(stmt, func, fOption == SQL_UPDATE || fOption == SQL_DELETE || fOption == SQL_ADD,
                       &s.auto_commit_needed))
        return SQL_ERROR;
    s.res = res;
    s.stmt = stmt;
    s.opts = opts;
    s.gdata = gdata;
    s.fOption = fOption;
    s.irow = irow;
    return spos_callback(SQL_SUCCESS, &s);
}

// ---------------------------------------------------------------------------

RETCODE bulk_ope_callback(RETCODE retcode, void *para) {
    auto *s = static_cast<bop_cdata *>(para);
    StatementClass *stmt = s->stmt;
    ConnectionClass *conn = SC_get_conn(stmt);
    RETCODE ret = retcode;
    if (s->need_data_callback) {
        s->processed++;
        s->idx++;
        s->need_data_callback = 0;
    } else {
        s->processed = s->idx = 0;
    }
    ARDFields *opts = s->opts;
    const intptr_t offset = opts->row_offset_ptr ? *opts->row_offset_ptr : 0;
    const BindInfoClass *bm = opts->bookmark;
    intptr_t rowlen = opts->bind_size;
    if (rowlen <= 0) rowlen = bm && bm->returntype == SQL_C_VARBOOKMARK ? (intptr_t)bm->buflen : 4;
    QResultClass *res = SC_get_Curres(stmt);
    for (; ret != SQL_ERROR && s->idx < opts->size_of_rowset; ++s->idx) {
        if (s->operation == SQL_ADD) {
            ret = STMT_pos_add(stmt, (intptr_t)s->idx);
        } else {
            // The application may have unbound the bookmarks while the
            // operation waited for data: they are looked at again here.
            if (!bm || !bm->buffer) {
                ret = fail(stmt, "MY_BulkOperations", 45010,
                           "The bookmark column was unbound while the operation waited for data", "HY010");
                break;
            }
            uint32_t bookmark = 0;
            memcpy(&bookmark, static_cast<const char *>(bm->buffer) + offset + (intptr_t)s->idx * rowlen,
                   sizeof bookmark);
            // A bookmark names a row of the result: one that names none is
            // refused before anything is sent.
            if (!res || bookmark == 0 || (int64_t)bookmark > result_rows(res)) {
                ret = fail(stmt, "MY_BulkOperations", SETPOS_ERR_ROW_RANGE, "Row value out of range", "HY107");
                set_row_status(stmt, (intptr_t)s->idx, ROW_STATUS_ERROR);
                break;
            }
            const int64_t global_ridx = (int64_t)bookmark - 1;
            switch (s->operation) {
                case SQL_UPDATE_BY_BOOKMARK: ret = STMT_pos_update(stmt, (intptr_t)s->idx, global_ridx); break;
                case SQL_DELETE_BY_BOOKMARK: ret = STMT_pos_delete(stmt, (intptr_t)s->idx, global_ridx); break;
                default: ret = STMT_pos_refresh(stmt, (intptr_t)s->idx, global_ridx); break;
            }
        }
        if (ret == SQL_NEED_DATA) {
            bop_cdata next = *s;
            next.need_data_callback = 1;
            if (!queue_copy(stmt, bulk_ope_callback, next, release_bulk)) {
                cancelNeedDataState(stmt);
                ret = fail(stmt, "MY_BulkOperations", SETPOS_ERR_NO_MEMORY, "Out of memory.", "HY001");
                break;
            }
            return SQL_NEED_DATA;
        }
        s->processed++;
    }
    if (s->auto_commit_needed) {
        ret = end_call(stmt, conn, ret);
        if (ret == SQL_ERROR && s->idx > 0)
            void_done_rows(stmt, 0, (intptr_t)s->idx - 1, done_status(s->operation), nullptr);
    }
    if (SC_get_IRDF(stmt)->rowsFetched) *SC_get_IRDF(stmt)->rowsFetched = s->processed;
    if (res) {
        stmt->diag_row_count = s->processed;
        res->recent_processed_row_count = s->processed;
    }
    return ret;
}

RETCODE MY_BulkOperations(HSTMT hstmt, SQLSMALLINT operation) {
    static const char func[] = "MY_BulkOperations";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s operation = %d\n", func, operation);
    STMT_clear_error(stmt);
    if (operation < SQL_ADD || operation > SQL_FETCH_BY_BOOKMARK)
        return fail(stmt, func, 45092, "Invalid attribute/option identifier", "HY092");
    bop_cdata s{};
    s.stmt = stmt;
    s.operation = operation;
    s.opts = SC_get_ARDF(stmt);
    if (operation != SQL_ADD) {
        const BindInfoClass *bm = s.opts->bookmark;
        if (!bm || !bm->buffer) {
            STMT_set_error(stmt, SETPOS_ERR_READ_ONLY, "bookmark isn't specified");
            return SQL_ERROR;
        }
        // Each cell is read as a whole bookmark.
        if (bm->returntype == SQL_C_VARBOOKMARK && bm->buflen < (SQLLEN)sizeof(uint32_t))
            return fail(stmt, func, 45090, "Invalid string or buffer length", "HY090");
    }
    if (!begin_changes(stmt, func, operation != SQL_FETCH_BY_BOOKMARK, &s.auto_commit_needed)) return SQL_ERROR;
    return bulk_ope_callback(SQL_SUCCESS, &s);
}
