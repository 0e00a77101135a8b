// Fetch, scrolling and get-data over a statement's current result.
#include "statement/fetch.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/describe.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/convfield.h"
#include "convert/lobj.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/keyset.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr int64_t kAfterEnd = INT64_MAX;
constexpr const char *kCursorClosed =
    "The cursor was closed when its transaction or session ended, or by a rollback to a savepoint made before it.";
constexpr int32_t kErrCommLink = 8901;
// Columns whose conversion plans a rowset fetch makes once, on the stack.
constexpr int32_t kPlanColumns = 128;

bool library_built(const StatementClass *stmt, const QResultClass *res) {
    return res->manual_tuples != nullptr || stmt->manual_result;
}

bool server_cursor(const StatementClass *stmt, const QResultClass *res) {
    return (stmt->miscinfo & STMT_MISC_CURSOR) && !library_built(stmt, res);
}

bool scrollable(const StatementClass *stmt, const QResultClass *res) {
    return server_cursor(stmt, res) && (stmt->miscinfo & STMT_MISC_SCROLL_ROWSET);
}

// The server closed the statement's cursor when the transaction that held
// it ended (the connection dropped its name): the rows and moves it still
// owed are lost. A forward cursor already read to its end lost nothing.
bool cursor_lost(const StatementClass *stmt, const QResultClass *res) {
    return server_cursor(stmt, res) && res->fetch_cursor && !res->cursor &&
           (scrollable(stmt, res) || res->status != OBRES_END_TUPLES);
}

int64_t result_rows(const QResultClass *res) {
    return res->manual_tuples ? res->manual_tuples->num_tuples : res->num_total_rows;
}

// A result's row fields never count its two keyset columns (the row reader
// keeps them in the keyset).
int32_t visible_columns(const QResultClass *res) { return res->num_fields < 0 ? 0 : res->num_fields; }

bool bookmark_bound(StatementClass *stmt) {
    const ARDFields *ard = SC_get_ARDF(stmt);
    return ard->bookmark && ard->bookmark->buffer;
}

RETCODE fail(StatementClass *stmt, const char *func, int32_t number, const char *msg, const char *state) {
    STMT_set_fullerror(stmt, number, msg, state);
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

bool last_error_is(const StatementClass *stmt, int32_t number) {
    return stmt->err_count > 0 && stmt->__error_number[stmt->err_count - 1] == number;
}

// The fields of the current row of a result the server sent (not a
// library-built list); null when there is no such row.
const TupleField *current_row(const StatementClass *stmt, const QResultClass *res) {
    if (server_cursor(stmt, res)) return res->tupleField;
    const int64_t slot = stmt->rowset_start < 0 ? res->base : res->base + (stmt->currTuple - stmt->rowset_start);
    if (res->backend_tuples && slot >= 0 && slot < res->num_backend_rows)
        return res->backend_tuples + slot * res->num_fields;
    return nullptr;
}

// The value of visible column col of the current row, wherever the result
// keeps it. False when there is no such row.
bool current_value(StatementClass *stmt, QResultClass *res, int32_t col, void **value, int32_t *len,
                   bool list_len) {
    if (res->manual_tuples) {
        *value = TL_get_fieldval(res->manual_tuples, stmt->currTuple, col);
        *len = list_len ? TL_get_fieldlen(res->manual_tuples, stmt->currTuple, col) : 0;
        return true;
    }
    const TupleField *row = current_row(stmt, res);
    if (!row) return false;
    *value = row[col].value;
    *len = row[col].len;
    return true;
}

// The two integers of a "FETCH n p" / "MOVE n p" tag; false when either is
// missing or out of range.
bool tag_counts(const char *tag, int64_t *n, int64_t *p) {
    if (!tag) return false;
    const char *at = tag;
    while (*at && !isspace((unsigned char)*at)) at++;
    int64_t v[2];
    for (int64_t &x : v) {
        char *end = nullptr;
        errno = 0;
        const long long r = strtoll(at, &end, 10);
        if (end == at || errno == ERANGE) return false;
        x = r;
        at = end;
    }
    *n = v[0];
    *p = v[1];
    return true;
}

// Positions saturate at the ends of the int64 range instead of wrapping: a
// position that far lies past every row (or before the first), which is all
// the positioning asks of it.
int64_t pos_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// |v| without overflow: |INT64_MIN| is 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

// A row count or MOVE count of at most INT64_MAX.
int64_t clamp_count(uint64_t v) { return v > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v; }

// A row's conversion error is recorded even when the records are full of
// the warnings of a rowset's rows before it (a text cut to its buffer in
// each): the newest warning gives way, so that the rowset's failure keeps
// its reason.
void make_room_for_error(StatementClass *stmt) {
    if (stmt->err_count >= STMT_MAX_ERRORS && strncmp(stmt->sqlstate[STMT_MAX_ERRORS - 1], "01", 2) == 0)
        stmt->err_count = STMT_MAX_ERRORS - 1;
}

// Records the diagnostic of a row conversion code; the row's code.
RETCODE fetch_code(StatementClass *stmt, int code, int32_t col, const BindInfoClass *b, const void *value) {
    static const char func[] = "STMT_fetch";
    if (code != FCONV_OK && code != FCONV_NO_MORE_DATA && code != FCONV_TRUNCATED && code != FCONV_FRACTION_TRUNCATED)
        make_room_for_error(stmt);
    switch (code) {
        case FCONV_OK:
        case FCONV_NO_MORE_DATA:
            return SQL_SUCCESS;
        case FCONV_UNSUPPORTED_TYPE:
            STMT_set_fullerror(stmt, 7006, "Received an unsupported type from backend.", "07006");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        case FCONV_NOT_CONVERTIBLE:
            STMT_set_fullerror(stmt, 7006, "Couldn't handle the necessary data type conversion.", "07006");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        case FCONV_TRUNCATED:
            STMT_set_fullerror(stmt, 1004, "Fetched item was truncated.", "01004");
            MYLOG(DEBUG3, "The %dth item was truncated\n", col + 1);
            MYLOG(DEBUG3, "The buffer size = %d", b ? (int)b->buflen : 0);
            MYLOG(DEBUG3, " and the value is '%s'\n", value ? static_cast<const char *>(value) : "<NULL>");
            return SQL_SUCCESS_WITH_INFO;
        case FCONV_GENERAL_ERROR:
            STMT_set_fullerror(stmt, 22018, "General error", "22018");
            return SQL_ERROR;
        case FCONV_FRACTION_TRUNCATED:
            STMT_set_fullerror(stmt, 1004, "Fetched item was truncated.", "01S07");
            return SQL_SUCCESS_WITH_INFO;
        case FCONV_BAD_DATETIME:
            STMT_set_fullerror(stmt, 22018, "Invalid character value to cast", "22018");
            return SQL_ERROR;
        case FCONV_BAD_NUMBER:
            STMT_set_fullerror(stmt, 22018, "Invalid character value for cast specification", "22018");
            return SQL_ERROR;
        case FCONV_OTHER_ERROR:
            STMT_set_fullerror(stmt, 22018, "COPY OTHER ERROR", "22018");
            return SQL_ERROR;
        case FCONV_NULL_NO_INDICATOR:
            STMT_set_fullerror(stmt, 22002, "PCBVALUE  was a null pointer and NULL data was retrieved", "22002");
            return SQL_ERROR;
        case FCONV_OUT_OF_RANGE:
            // Nothing was stored: the buffer still holds an earlier value.
            STMT_set_fullerror(stmt, 22003, "Value out of range", "22003");
            return SQL_ERROR;
        default:
            STMT_set_fullerror(stmt, 65000, "sc_fetch() get Unrecognized return value from internal function.",
                               "HY000");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
    }
}

// Plans of single-row fetches, kept from row to row: a plan is reused while
// the statement, the column's server type, format and bound C type stay the
// same (a plan depends on nothing else, but for the locale's decimal point,
// read once per plan); the plans are dropped when a result is read from its
// start. MY_Fetch so decides each column's conversion once
// per result rather than once per value.
struct PlanCacheEntry {
    const StatementClass *stmt;
    Oid type;
    int16_t format;
    int16_t ctype;
    FCONV_PLAN plan;
};
thread_local PlanCacheEntry plan_cache[kPlanColumns];

const FCONV_PLAN *cached_plan(StatementClass *stmt, int32_t col, const Oid &type, int16_t format) {
    const BindInfoClass &b = SC_get_ARDF(stmt)->bindings[col];
    const int16_t ctype = b.returntype;
    if (col >= kPlanColumns || ctype == SQL_ARD_TYPE) return nullptr;
    PlanCacheEntry &e = plan_cache[col];
    if (e.stmt != stmt || !IsEqualOid(e.type, type) || e.format != format || e.ctype != ctype) {
        fconv_plan(stmt, type, format, ctype, &e.plan);
        e.stmt = stmt;
        e.type = type;
        e.format = format;
        e.ctype = ctype;
    }
    e.plan.number_text = b.number_text;
    return &e.plan;
}

// While a refill or a MOVE is on the wire, its statement is the one the
// connection runs, so that a cancel from another thread asks the server to
// stop it. Taken under the connection's lock: no other exchange runs then.
class OnWire {
public:
    OnWire(ConnectionClass *c, StatementClass *stmt) : c_(c), prev_(DBC_running_statement(c)) {
        if (c_) DBC_set_running_statement(c_, stmt);
    }
    ~OnWire() {
        if (c_) DBC_set_running_statement(c_, prev_);
    }
    OnWire(const OnWire &) = delete;
    OnWire &operator=(const OnWire &) = delete;

private:
    ConnectionClass *c_;
    StatementClass *prev_;
};

// A forward cursor read to its end no longer keeps its transaction: when it
// was the last, autocommit ends the transaction now. Work pending in it that
// cannot be committed is lost, and this fetch says so.
RETCODE forward_cursor_end(StatementClass *self, ConnectionClass *conn) {
    if (!conn) return SQL_NO_DATA;
    // A held cursor would outlive the transaction: it is closed before the
    // transaction ends, so nothing stays open on the server. A close that
    // fails aborted the transaction at worst, whose commit then fails and
    // reports pending work lost.
    QResultClass *res = SC_get_Curres(self);
    if (res && res->cursor && (self->miscinfo & STMT_MISC_WITH_HOLD)) {
        DBC_close_cursor(conn, res->cursor);
        free(res->cursor);
        res->cursor = nullptr;
    }
    const bool pending = (conn->transact_status & CONN_AUTOCOMMIT_PENDING) != 0;
    if (!DBC_cursor_end(conn) && pending)
        return fail(self, "STMT_fetch", 65001, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
    return SQL_NO_DATA;
}

// The server refused a cursor's block: its error is reported and the cursor
// given up (its rows are not continued past a block that failed). Work
// pending in autocommit is recovered and, with no cursor left to keep the
// transaction, committed; when it cannot be, it is reported lost. A cursor
// held past the commit of its transaction outlives any rollback: the
// connection closes it once the transaction takes commands.
RETCODE refused_block(StatementClass *self, ConnectionClass *conn, QResultClass *res) {
    char *held = (self->miscinfo & STMT_MISC_WITH_HOLD) && !STMT_hold_uncommitted(self) ? res->cursor : nullptr;
    if (!held || !conn) free(res->cursor);
    res->cursor = nullptr;
    // The error is the statement's record from now on: a later diagnostic
    // of the statement is not read as the result's.
    STMT_set_fullerror(self, 65002, res->message, res->sqlstate[0] ? res->sqlstate : "HY000");
    QR_set_message(res, nullptr, 0);
    if (conn) {
        bool lost = !DBC_recover_pending(conn);
        const bool pending = (conn->transact_status & CONN_AUTOCOMMIT_PENDING) != 0;
        if (!DBC_cursor_end(conn) && pending) lost = true;
        if (lost) STMT_set_fullerror(self, 65001, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
        DBC_give_up_held_cursor(conn, held);
    }
    STMT_log_error("STMT_fetch", "", self);
    return SQL_ERROR;
}

// The connection under a server cursor is lost (its transport failed or was
// dropped): the rows the cursor still owed went with the session.
bool link_lost(const ConnectionClass *conn) {
    return conn && (!conn->sock || conn->status == CONN_DOWN || conn->sock->errornumber != 0);
}

// The loss as the statement's newest record, which the connection's reason
// joins when it is read: a closed cursor or a failed block only followed
// from it, and the result's own message of that failure goes. SQL_ERROR.
RETCODE fail_lost(StatementClass *self, const char *func, QResultClass *res) {
    QR_set_message(res, nullptr, 0);
    return fail(self, func, kErrCommLink, "The connection was lost while the cursor's rows were read", "08S01");
}

// A session that ended under this call's exchange took the work autocommit
// kept pending in its transaction: the call says so.
void note_session_loss(StatementClass *self, ConnectionClass *conn) {
    if (conn && conn->status == CONN_DOWN && DBC_take_pending_lost(conn))
        STMT_set_fullerror(self, 65001, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
}

// One row: STMT_fetch with the column plans a rowset fetch made (plans may
// be null; plans[c].type == UINT32_MAX means "make one for this value").
RETCODE fetch_row(StatementClass *self, const FCONV_PLAN *plans, int32_t nplans) {
    static const char func[] = "STMT_fetch";
    QResultClass *res = SC_get_Curres(self);
    ConnectionClass *conn = SC_get_conn(self);
    self->last_fetch_count = 0;
    self->last_fetch_count_include_ommitted = 0;
    // A large-object value get-data left half read ends with its row; a
    // refused close fails the fetch (inside the application's transaction
    // it has aborted that transaction).
    bool close_failed = false;
    if (!STMT_end_lobj_read(self, true, &close_failed)) {
        STMT_set_fullerror(self, 65001,
                           close_failed ? "Could not close large object." : "Could not commit (in-line) a transaction",
                           "HY000");
        return SQL_ERROR;
    }
    if (!res) return SQL_NO_DATA;
    // A result read from its start plans its columns afresh.
    if (self->currTuple < 0 && !plans)
        for (PlanCacheEntry &e : plan_cache) e.stmt = nullptr;
    const bool ssc = scrollable(self, res);
    const int64_t n = result_rows(res);

    if (server_cursor(self, res)) {
        // The check and the refill are one step for other threads: a commit
        // between them would drop the cursor's name under the refill.
        DBC_Lock held(conn);
        if (cursor_lost(self, res))
            return link_lost(conn) ? fail_lost(self, func, res)
                                   : fail(self, func, FETCH_ERR_CURSOR_CLOSED, kCursorClosed, "24000");
        // The row reader leaves the first row of the execution's block
        // current; the first fetch delivers it.
        if (self->currTuple < 0 && !ssc && res->base == 0 && res->fetch_count == 1 && res->num_backend_rows > 0)
            res->fetch_count = 0;
        // A refill reads its own reply to its ReadyForQuery.
        int r;
        {
            OnWire running(conn, self);
            r = QR_next_tuple(res, ssc);
        }
        if (r == -1) {
            if (ssc && n == 0) {
                res->serverCursorPos = kAfterEnd;
                self->rowset_start = kAfterEnd;
            }
            return ssc ? SQL_NO_DATA : forward_cursor_end(self, conn);
        }
        if (r == 0) {
            MYLOG(ERROR, "STMT_fetch: error\n");
            // The server's own error (a cursor closed by a commit, a value
            // that failed to compute in this block) is the one to report.
            RETCODE rc;
            if (res->aborted && res->message) rc = refused_block(self, conn, res);
            else if (cursor_lost(self, res)) rc = fail(self, func, FETCH_ERR_CURSOR_CLOSED, kCursorClosed, "24000");
            else rc = fail(self, func, 65001, "Error fetching next row", "HY000");
            if (link_lost(conn)) rc = fail_lost(self, func, res);
            note_session_loss(self, conn);
            return rc;
        }
        if (r == 1) {
            self->currTuple++;
        } else {  // 100: a fresh block
            const bool empty = res->num_backend_rows == 0;
            if (ssc) {
                int64_t fetched = 0, pos = 0;
                const bool have = tag_counts(res->command, &fetched, &pos);
                if (empty) {
                    if (have && fetched != 0)
                        return fail(self, func, FETCH_ERR_BAD_MOVE_REPLY,
                                    "The cursor's FETCH reply reports rows for an empty block.", "HY000");
                    res->serverCursorPos = kAfterEnd;
                    self->rowset_start = kAfterEnd;
                    return SQL_NO_DATA;
                }
                if (!have || fetched == 0)
                    return fail(self, func, FETCH_ERR_BAD_MOVE_REPLY,
                                "The cursor's FETCH reply does not give the rows fetched and the position.",
                                "HY000");
                res->serverCursorPos = fetched < (int64_t)res->rowset_size ? kAfterEnd : pos;
            } else if (empty || !res->tupleField) {
                // A block that brought no row (one appended behind the rows
                // still cached too) ends the cursor.
                res->status = OBRES_END_TUPLES;
                return forward_cursor_end(self, conn);
            }
            // The block's first row is the next row of the result.
            self->currTuple++;
        }
    } else {
        const int32_t max_rows = self->options.maxRows;
        if (self->currTuple >= n - 1 || (max_rows > 0 && self->currTuple == max_rows - 1)) {
            self->currTuple = n;
            return SQL_NO_DATA;
        }
        self->currTuple++;
    }

    if (res->haskeyset && res->keyset && !server_cursor(self, res) && self->currTuple >= 0 &&
        self->currTuple < res->count_keyset_allocated) {
        const uint16_t st = res->keyset[self->currTuple].status;
        if (st & (KEYSET_SELF_DELETING | KEYSET_SELF_DELETED)) return SQL_SUCCESS_WITH_INFO;
        if ((st & KEYSET_ROW_STATUS_MASK) == ROW_STATUS_DELETED && (st & KEYSET_OTHER_DELETED))
            return SQL_SUCCESS_WITH_INFO;
    }
    const int32_t num_cols = visible_columns(res);
    self->last_fetch_count = 1;
    self->last_fetch_count_include_ommitted = 1;

    ARDFields *opts = SC_get_ARDF(self);
    RETCODE result = SQL_SUCCESS;
    if (opts->bookmark && opts->bookmark->buffer) {
        const int code = copy_bookmark(self, (uint64_t)(self->currTuple + 1));
        const RETCODE rc = fetch_code(self, code, -1, opts->bookmark, nullptr);
        if (rc != SQL_SUCCESS) result = rc;
    }
    if (!self->options.retrieve_data) return result;

    if (self->gdata_info.allocated != opts->allocated)
        extend_getdata_info(&self->gdata_info, opts->allocated, true);

    // The row's fields are found once for all its columns (a library-built
    // list is read value by value).
    const TupleField *row = res->manual_tuples ? nullptr : current_row(self, res);
    for (int32_t c = 0; c < num_cols; ++c) {
        if (c < self->gdata_info.allocated && self->gdata_info.gdata)
            self->gdata_info.gdata[c].data_left = -1;
        if (c >= opts->allocated || !opts->bindings || !opts->bindings[c].buffer) continue;
        void *value = row ? row[c].value : nullptr;
        int32_t len = row ? row[c].len : 0;
        if (!row && !current_value(self, res, c, &value, &len, true)) {
            result = fetch_code(self, FCONV_OTHER_ERROR, c, &opts->bindings[c], nullptr);
            continue;
        }
        MYLOG(DEBUG3, "value = '%s'\n", value ? static_cast<const char *>(value) : "<NULL>");
        // The rowset's plan of the column (which holds its type), else the
        // column's kept one.
        const FCONV_PLAN *plan = plans && c < nplans && plans[c].type != UINT32_MAX ? &plans[c] : nullptr;
        const Oid type = plan ? plan->field_type : res->fields ? res->fields->adtid[c] : CreateOid(4, 0);
        const int16_t fmt = plan || !res->fields ? 0 : res->fields->format_code[c];
        if (!plan) {
            MYLOG(DEBUG3, "type = %lu\n", (unsigned long)OidValue(type));
            plan = cached_plan(self, c, type, fmt);
        }
        const int code = copy_and_convert_field_bindinfo(self, type, len, fmt, value, c, plan);
        MYLOG(DEBUG3, "copy_and_convert: retval = %d\n", code);
        if (code == FCONV_OK || code == FCONV_NO_MORE_DATA) continue;
        // A later column's warning never hides an earlier column's error.
        const RETCODE rc = fetch_code(self, code, c, &opts->bindings[c], value);
        if (result != SQL_ERROR) result = rc;
    }
    return result;
}

// Plans for the bound columns of a rowset: once per fetch call instead of
// once per value.
int32_t make_plans(StatementClass *stmt, QResultClass *res, FCONV_PLAN *plans) {
    const int32_t num_cols = visible_columns(res);
    if (num_cols > kPlanColumns || !res->fields) return 0;
    const ARDFields *opts = SC_get_ARDF(stmt);
    for (int32_t c = 0; c < num_cols; ++c) {
        plans[c].type = UINT32_MAX;
        if (c >= opts->allocated || !opts->bindings || !opts->bindings[c].buffer) continue;
        const int16_t ctype = opts->bindings[c].returntype;
        if (ctype == SQL_ARD_TYPE) continue;
        fconv_plan(stmt, res->fields->adtid[c], res->fields->format_code[c], ctype, &plans[c]);
        plans[c].number_text = opts->bindings[c].number_text;
    }
    return num_cols;
}

}  // namespace

int64_t getNthValid(const QResultClass *res, int64_t sta, uint16_t orientation, uint64_t nth,
                    int64_t *nearest) {
    const int64_t n = result_rows(res);
    const bool backward = orientation == SQL_FETCH_PRIOR;
    MYLOG(DEBUG3, "get %" PRIu64 "th Valid data from %" PRId64 " to %s [dl=%d]\n", nth, sta,
          backward ? "backward" : "forward", (int)res->dl_count);
    if (res->dl_count == 0 || !res->keyset) {
        if (backward) {
            // Rows from sta back to the first.
            const uint64_t rows = sta < 0 ? 0 : (uint64_t)sta + 1;
            if (rows < nth) {
                *nearest = -1;
                return -clamp_count(rows);
            }
            *nearest = nth == 0 ? pos_add(sta, 1) : sta - (int64_t)(nth - 1);
            return clamp_count(nth);
        }
        int64_t target = 0;
        if (nth == 0)
            target = pos_add(sta, -1);
        else if (__builtin_add_overflow(sta, clamp_count(nth - 1), &target))
            target = INT64_MAX;
        if (target >= n || (sta < 0 && target < 0)) {
            *nearest = n;
            // Rows counted: those from sta to the end (none when sta is past it).
            return sta < n ? -(n - std::max<int64_t>(sta, 0)) : 0;
        }
        *nearest = target;
        return clamp_count(nth);
    }
    const int64_t limit = n < res->count_keyset_allocated ? n : res->count_keyset_allocated;
    int64_t count = 0;
    if (backward) {
        for (int64_t i = sta < limit ? sta : limit - 1; i >= 0; --i) {
            if (KEYSET_is_deleted(res->keyset[i].status)) continue;
            *nearest = i;
            if ((uint64_t)++count == nth) return count;
        }
        *nearest = -1;
    } else {
        for (int64_t i = sta < 0 ? 0 : sta; i < limit; ++i) {
            if (KEYSET_is_deleted(res->keyset[i].status)) continue;
            *nearest = i;
            if ((uint64_t)++count == nth) return count;
        }
        *nearest = n;
    }
    return -count;
}

int MoveAndGetpos(StatementClass *stmt, const char *moveCmd, int64_t *rows, int64_t *pos) {
    // A refused command comes back with the server's error, which is the
    // one the application must see.
    ConnectionClass *conn = SC_get_conn(stmt);
    DBC_Lock held(conn);
    QResultClass *res;
    {
        OnWire running(conn, stmt);
        res = DBC_send_query(conn, moveCmd, nullptr, 0);
    }
    if (!res) {
        note_session_loss(stmt, conn);
        return -1;
    }
    int rc = 0;
    if (res->aborted || res->status == OBRES_FATAL_ERROR || res->status == OBRES_BAD_RESPONSE) {
        // The error is the statement's; the connection's copy of it goes.
        STMT_set_fullerror(stmt, 65002, res->message ? res->message : "The cursor's MOVE was refused.",
                           res->message && res->sqlstate[0] ? res->sqlstate : "HY000");
        DBC_clear_error(conn);
        note_session_loss(stmt, conn);
        rc = -2;
    } else if (rows && pos && !tag_counts(res->command, rows, pos)) {
        rc = -1;
    }
    QR_Destructor(res, false);
    return rc;
}

RETCODE STMT_fetch(StatementClass *self) { return fetch_row(self, nullptr, 0); }

bool STMT_cut_rowset(StatementClass *self, int64_t rows) {
    if (!self) return false;
    STMT_CallLock call(self);
    QResultClass *res = SC_get_Curres(self);
    if (!res || scrollable(self, res) || rows <= 0 || rows > self->last_fetch_count || self->rowset_start < 0 ||
        self->rowset_start >= kAfterEnd - rows)
        return false;
    // The rowset's rows lie in the cache from base on (a row whose block
    // never came is not there to be kept): the last one kept becomes a
    // one-row rowset, and the next rowset starts after it.
    const bool cursor = server_cursor(self, res);
    if (cursor && res->base > res->num_backend_rows - rows) return false;
    const int64_t last = rows - 1;
    self->rowset_start += last;
    self->currTuple = self->rowset_start;
    self->last_fetch_count = 1;
    self->last_fetch_count_include_ommitted = 1;
    self->save_rowset_size = 1;
    QR_set_rowset_size(res, 1);
    if (cursor) {
        QR_inc_base(res, last);
        res->fetch_count = res->base + 1;
        QR_set_position(res, 0);
    } else {
        res->base = self->rowset_start;
    }
    return true;
}

RETCODE MY_Fetch(HSTMT hstmt) {
    static const char func[] = "MY_Fetch";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    STMT_clear_error(stmt);
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) return fail(stmt, func, 7005, "Null statement result in Fetch.", "07005");
    if (bookmark_bound(stmt))
        return fail(stmt, func, 7019, "Not allowed to bind a bookmark column when using Fetch", "07009");
    if (stmt->status == STMT_EXECUTING)
        return fail(stmt, func, 45010, "Can't fetch while statement is still executing.", "HY010");
    if (stmt->status != STMT_FINISHED)
        return fail(stmt, func, 45010, "Fetch can only be called after the successful execution on a SQL statement",
                    "HY010");
    if (!SC_get_ARDF(stmt)->bindings) {
        if (stmt->statement_type != STMT_TYPE_SELECT) return SQL_NO_DATA;
        return fail(stmt, func, 7005, "Bindings were not allocated properly.", "07005");
    }
    QR_set_rowset_size(res, 1);
    QR_inc_base(res, stmt->last_fetch_count_include_ommitted);
    return STMT_fetch(stmt);
}

RETCODE MY_ExtendedFetch(HSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN *pcrow,
                         SQLUSMALLINT *rgfRowStatus, SQLLEN bookmark_offset, SQLULEN rowsetSize) {
    static const char func[] = "MY_ExtendedFetch";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    QResultClass *res = SC_get_Curres(stmt);
    if (stmt->options.cursor_type == SQL_CURSOR_FORWARD_ONLY && !(res && library_built(stmt, res)) &&
        fFetchType != SQL_FETCH_NEXT)
        return fail(stmt, func, 45106, "The fetch type for SQLExtendedFetch isn't allowed with ForwardOnly cursor.",
                    "HY106");
    STMT_clear_error(stmt);
    if (!res) return fail(stmt, func, 45010, "Null statement result in SQLExtendedFetch.", "HY010");
    if (bookmark_bound(stmt) && !stmt->options.use_bookmarks)
        return fail(stmt, func, 7009, "Attempt to retrieve bookmark with bookmark usage disabled", "07009");
    if (stmt->status == STMT_EXECUTING)
        return fail(stmt, func, 45010, "Can't fetch while statement is still executing.", "HY010");
    if (stmt->status != STMT_FINISHED)
        return fail(stmt, func, 45010,
                    "ExtendedFetch can only be called after the successful execution on a SQL statement", "HY010");
    if (!SC_get_ARDF(stmt)->bindings) {
        if (stmt->statement_type != STMT_TYPE_SELECT) return SQL_NO_DATA;
        return fail(stmt, func, 7005, "Bindings were not allocated properly.", "07005");
    }
    // Row arrays are sized in 32 bits; a larger rowset is no size at all.
    if (rowsetSize > FETCH_MAX_ROWSET)
        return fail(stmt, func, FETCH_ERR_BAD_ROWSET_SIZE, "The rowset size is out of range.", "HY024");
    if (rgfRowStatus)
        for (SQLULEN i = 0; i < rowsetSize; ++i) rgfRowStatus[i] = ROW_STATUS_NOROW;
    if (pcrow) *pcrow = 0;
    {
        // Another thread's commit drops cursor names under the lock.
        ConnectionClass *conn = SC_get_conn(stmt);
        DBC_Lock held(conn);
        if (cursor_lost(stmt, res))
            return link_lost(conn) ? fail_lost(stmt, func, res)
                                   : fail(stmt, func, FETCH_ERR_CURSOR_CLOSED, kCursorClosed, "24000");
    }
    const int64_t N = result_rows(res);
    const int64_t R = (int64_t)rowsetSize;
    int64_t rs = stmt->rowset_start;
    const int64_t P = stmt->save_rowset_size > 0 ? stmt->save_rowset_size : R;
    stmt->save_rowset_size = 0;
    const int64_t ard_size = SC_get_ARDF(stmt)->size_of_rowset;
    const bool ssc = scrollable(stmt, res);
    bool positioning_warning = false;
    int64_t start = rs;

    auto before_start = [&]() -> RETCODE {
        stmt->rowset_start = -1;
        stmt->currTuple = -1;
        QR_inc_base(res, -(rs + 1));
        return SQL_NO_DATA;
    };
    auto after_end = [&]() -> RETCODE {
        stmt->rowset_start = N;
        stmt->currTuple = -1;
        QR_inc_base(res, rs == -1 ? N : N - rs);
        return SQL_NO_DATA;
    };
    auto warn = [&](const char *text) {
        STMT_set_fullerror(stmt, 1906, text, "01S06");
        positioning_warning = true;
    };

    if (!ssc) {
        // A cached result's positions lie from -1 (before the first row) to
        // N (after the last).
        rs = std::clamp<int64_t>(rs, -1, N);
        start = rs;
        int64_t found = 0;
        switch (fFetchType) {
            case SQL_FETCH_NEXT:
                MYLOG(DEBUG3, "SQL_FETCH_NEXT: num_tuples = %ld, currtuple = %d\n", (long)N, (int)stmt->currTuple);
                if (rs < 0) {
                    start = 0;
                } else if (!res->haskeyset) {
                    start = pos_add(rs, P);
                } else {
                    int64_t step = P;
                    start = rs;
                    if (step >= stmt->last_fetch_count) {
                        start = pos_add(rs, stmt->last_fetch_count_include_ommitted);
                        step -= stmt->last_fetch_count;
                    }
                    if (step != 0 && getNthValid(res, start, SQL_FETCH_NEXT, (uint64_t)step + 1, &start) <= 0)
                        return after_end();
                }
                break;
            case SQL_FETCH_FIRST:
                MYLOG(DEBUG3, "SQL_FETCH_FIRST: num_tuples = %ld, currtuple = %d\n", (long)N, (int)stmt->currTuple);
                start = 0;
                break;
            case SQL_FETCH_LAST:
                MYLOG(DEBUG3, "SQL_FETCH_LAST: num_tuples = %ld, currtuple = %d\n", (long)N, (int)stmt->currTuple);
                start = N > 0 ? N - R : 0;
                break;
            case SQL_FETCH_PRIOR:
                MYLOG(DEBUG3, "SQL_FETCH_PRIOR: num_tuples = %ld, currtuple = %d\n", (long)N, (int)stmt->currTuple);
                if (rs <= 0) return before_start();
                if (rs >= N) {
                    if (N < R)
                        warn("Attempt to fetch before the result set returned the first rowset: fetch prior from "
                             "eof and before the begining");
                    start = N > 0 ? N - R : 0;
                } else {
                    found = getNthValid(res, rs - 1, SQL_FETCH_PRIOR, (uint64_t)R, &start);
                    if (found < 0) {
                        warn("Attempt to fetch before the result set returned the first rowset: fetch prior and "
                             "before the begining");
                        start = 0;
                    } else if (found == 0) {
                        return before_start();
                    }
                }
                break;
            case SQL_FETCH_ABSOLUTE:
                MYLOG(DEBUG3, "SQL_FETCH_ABSOLUTE: num_tuples = %ld, currtuple = %d, irow = %ld\n", (long)N,
                      (int)stmt->currTuple, (long)irow);
                if (irow == 0) return before_start();
                if (irow > 0) {
                    if (getNthValid(res, 0, SQL_FETCH_NEXT, (uint64_t)irow, &start) <= 0) return after_end();
                } else if (N + irow < 0 && magnitude(irow) <= (uint64_t)ard_size) {
                    warn("Attempt to fetch before the result set returned the first rowset: fetch absolute and "
                         "the absolute value of FetchOffset was less than or equal to the rowset size");
                    start = 0;
                } else if (getNthValid(res, N - 1, SQL_FETCH_PRIOR, magnitude(irow), &start) <= 0) {
                    return before_start();
                }
                break;
            case SQL_FETCH_RELATIVE:
                if (irow == 0) {
                    start = rs;
                } else if (rs < 0 && irow > 0) {
                    if (getNthValid(res, 0, SQL_FETCH_NEXT, (uint64_t)irow, &start) <= 0) return after_end();
                } else if ((rs >= N && irow < 0) || (rs < 0 && irow < 0)) {
                    return before_start();
                } else if (rs > 0 && irow < 0 && rs + irow < 0 && magnitude(irow) <= (uint64_t)ard_size) {
                    warn("Attempt to fetch before the result set returned the first rowset:fetch relative and "
                         "before the beggining");
                    start = 0;
                } else if (irow > 0) {
                    if (getNthValid(res, rs + 1, SQL_FETCH_NEXT, (uint64_t)irow, &start) <= 0) return after_end();
                } else if (getNthValid(res, rs - 1, SQL_FETCH_PRIOR, magnitude(irow), &start) <= 0) {
                    return before_start();
                }
                break;
            case SQL_FETCH_BOOKMARK: {
                // The bookmark is the row's index plus 1.
                const int64_t row = pos_add(irow, -1);
                if (bookmark_offset > 0) {
                    if (getNthValid(res, row, SQL_FETCH_NEXT, (uint64_t)bookmark_offset + 1, &start) <= 0)
                        return after_end();
                } else {
                    if (getNthValid(res, row, SQL_FETCH_PRIOR, 1 + magnitude(bookmark_offset), &start) <= 0)
                        return before_start();
                }
                break;
            }
            default:
                STMT_set_error(stmt, 33, "Unsupported MY_ExtendedFetch Direction");
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
        }
    } else {
        // Scrollable server cursor: the position moves on the server.
        const int64_t S0 = rs;
        const int64_t F = stmt->last_fetch_count;
        const int64_t Q = res->serverCursorPos;
        if (stmt->cursor_name[0] == '\0' || S0 < -1 || F < 0)
            return fail(stmt, func, FETCH_ERR_BAD_CURSOR_STATE, "The scrollable cursor is not in a fetchable state.",
                        "HY000");
        char cmd[FETCH_MOVE_COMMAND_MAX];
        int64_t m = 0, p = 0;
        enum { NONE, STAY, BEFORE, AFTER } exit_kind = NONE;
        auto move = [&](const char *text) -> bool {
            const int r = MoveAndGetpos(stmt, text, &m, &p);
            if (r == -2) return false;
            if (r < 0) {
                STMT_set_fullerror(stmt, FETCH_ERR_BAD_MOVE_REPLY,
                                   "The cursor's MOVE reply does not give the rows moved and the position.", "HY000");
                return false;
            }
            if (m < 0 || p < 0) {
                STMT_set_fullerror(stmt, FETCH_ERR_BAD_MOVE_REPLY, "The cursor's MOVE reply contradicts itself.",
                                   "HY000");
                return false;
            }
            return true;
        };
        auto moves = [&](const char *fmt, int64_t count) -> bool {
            snprintf(cmd, sizeof cmd, fmt, count, stmt->cursor_name);
            return move(cmd);
        };
        const char *kAbsolute = "MOVE ABSOLUTE %" PRId64 " IN %s";
        const char *kRelative = "MOVE RELATIVE %" PRId64 " IN %s";
        const char *kBackward = "MOVE BACKWARD %" PRId64 " IN %s";
        const char *kBefore = "Attempt to fetch before the result set returned the first rowset";
        switch (fFetchType) {
            case SQL_FETCH_NEXT:
                if (S0 == -1) start = 0;
                else if (S0 == kAfterEnd) exit_kind = STAY;
                else if (Q == kAfterEnd) exit_kind = AFTER;  // the last block reached the end
                else start = Q;
                break;
            case SQL_FETCH_FIRST:
                if (!moves(kAbsolute, 0)) return SQL_ERROR;
                start = 0;
                break;
            case SQL_FETCH_LAST:
                if (!moves(kAbsolute, -pos_add(R, 1))) return SQL_ERROR;
                start = p;
                break;
            case SQL_FETCH_PRIOR: {
                if (S0 == -1) {
                    exit_kind = STAY;
                    break;
                }
                const int64_t back = pos_add(R, F);
                const int64_t count = S0 == kAfterEnd ? pos_add(R, 1) : Q == kAfterEnd ? pos_add(back, 1) : back;
                if (!moves(kBackward, count)) return SQL_ERROR;
                if (m == 0) exit_kind = BEFORE;
                else if (p > 0) start = p;
                else if (S0 == 0) exit_kind = BEFORE;
                else if ((Q == kAfterEnd && m == back) || (Q != kAfterEnd && pos_add(m, 1) == back)) start = 0;
                else {
                    warn(kBefore);
                    start = 0;
                }
                break;
            }
            case SQL_FETCH_ABSOLUTE: {
                int64_t total = 0;
                if (irow == 0) {
                    if (!moves(kAbsolute, 0)) return SQL_ERROR;
                    exit_kind = BEFORE;
                    break;
                }
                const uint64_t mag = magnitude(irow);
                if (irow > 0) {
                    if (!moves(kAbsolute, irow - 1)) return SQL_ERROR;
                    if (m > 1) {
                        STMT_set_fullerror(stmt, FETCH_ERR_BAD_MOVE_REPLY,
                                           "The cursor's MOVE reply contradicts itself.", "HY000");
                        return SQL_ERROR;
                    }
                } else {
                    snprintf(cmd, sizeof cmd, "MOVE LAST IN %s", stmt->cursor_name);
                    if (!move(cmd)) return SQL_ERROR;
                    total = p;
                    if (!moves(kRelative, irow)) return SQL_ERROR;
                }
                if (m != 0) start = p;
                else if (p > 0) exit_kind = AFTER;
                else if (irow > 1) exit_kind = AFTER;
                else if (irow == 1) start = 0;
                else if (mag == (uint64_t)total) start = 0;
                else if (mag > (uint64_t)R) exit_kind = BEFORE;
                else {
                    if ((uint64_t)total > mag) {
                        STMT_set_fullerror(stmt, FETCH_ERR_BAD_MOVE_REPLY,
                                           "The cursor's MOVE reply contradicts itself.", "HY000");
                        return SQL_ERROR;
                    }
                    warn("Attempt to fetch before the result set returned the first rowset:fetch absolute and the "
                         "absolute value of FetchOffset was less than or equal to the rowset size");
                    start = 0;
                }
                break;
            }
            case SQL_FETCH_RELATIVE:
                if (irow > 0) {
                    const int64_t count = Q == -1 ? irow - 1 : Q == kAfterEnd ? irow - F - 1 : irow - F;
                    if (!moves(kRelative, count)) return SQL_ERROR;
                    if (m != 0) start = p;
                    else if (p != 0) exit_kind = AFTER;
                    else if (S0 == -1) start = 0;
                    else exit_kind = AFTER;
                } else if (irow == 0) {
                    if (S0 == kAfterEnd) exit_kind = AFTER;
                    else if (S0 == -1) exit_kind = STAY;
                    else {
                        if (!moves(kRelative, Q == kAfterEnd ? -pos_add(F, 1) : -F)) return SQL_ERROR;
                        start = S0;
                    }
                } else {
                    if (S0 == -1) {
                        exit_kind = BEFORE;
                        break;
                    }
                    const uint64_t mag = magnitude(irow);
                    const int64_t count = pos_add(pos_add(clamp_count(mag), F), Q == kAfterEnd ? 1 : 0);
                    if (!moves(kBackward, count)) return SQL_ERROR;
                    // Rows the move passed beyond the rowset it started from.
                    const int64_t passed = Q == kAfterEnd ? m - F : pos_add(m, 1) - F;
                    if (p != 0) start = p;
                    else if (S0 == 0 || m == 0) exit_kind = BEFORE;
                    else if (passed >= 0 && mag == (uint64_t)passed) start = 0;
                    else if (mag > (uint64_t)R) exit_kind = BEFORE;
                    else {
                        warn(kBefore);
                        start = 0;
                    }
                }
                break;
            case SQL_FETCH_BOOKMARK: {
                const int64_t b = pos_add(bookmark_offset, irow);
                if (b <= 0) {
                    if (!moves(kAbsolute, 0)) return SQL_ERROR;
                    exit_kind = BEFORE;
                    break;
                }
                if (!moves(kAbsolute, b - 1)) return SQL_ERROR;
                if (m != 0 || p != 0) start = p;
                else if (b == 1) start = 0;
                else exit_kind = AFTER;
                break;
            }
            default:
                return SQL_ERROR;
        }
        if (exit_kind != NONE) {
            stmt->last_fetch_count = 0;
            stmt->last_fetch_count_include_ommitted = 0;
            res->base = res->num_backend_rows;
            if (exit_kind == STAY) {
                res->serverCursorPos = S0;
            } else {
                const int64_t at = exit_kind == BEFORE ? -1 : kAfterEnd;
                stmt->rowset_start = at;
                res->serverCursorPos = at;
            }
            return SQL_NO_DATA;
        }
    }

    // Rowset delivery.
    const bool cursor = server_cursor(stmt, res);
    if (!cursor && start >= N) return after_end();
    // A forward cursor at its end still hands out the rows it holds (those
    // after a call that stopped inside its rowset).
    if (cursor && !ssc && res->status == OBRES_END_TUPLES && res->fetch_count >= res->num_backend_rows)
        return SQL_NO_DATA;
    if (start < 0) {
        if (start == -R) return before_start();
        start = 0;
    }
    // A server cursor's rows are numbered on from start: a position no
    // rowset can follow is a reply that contradicts itself.
    if (cursor && start > INT64_MAX - R)
        return fail(stmt, func, FETCH_ERR_BAD_MOVE_REPLY, "The cursor's position lies past any row.", "HY000");
    stmt->rowset_start = start;
    stmt->currTuple = start - 1;
    QR_set_rowset_size(res, (uint64_t)R);
    if (cursor) QR_inc_base(res, stmt->last_fetch_count_include_ommitted);
    else res->base = start;
    // A rowset that could not be read again has no rows to hand out (the
    // re-read recorded why).
    if (!cursor && res->haskeyset && stmt->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN &&
        STMT_pos_reload_needed(stmt, true) == SQL_ERROR) {
        STMT_log_error(func, "", stmt);
        return SQL_ERROR;
    }
    if (ssc) {
        res->fetch_count = pos_add(R, 1);
        res->num_backend_rows = res->fetch_count;
        res->base = res->fetch_count;
    }
    MYLOG(DEBUG3, "%s: new currTuple = %d\n", func, (int)stmt->currTuple);

    FCONV_PLAN plans[kPlanColumns];
    const int32_t nplans = make_plans(stmt, res, plans);
    bool warned = false, failed = false;
    int64_t i = 0;
    for (; i < R; ++i) {
        stmt->bind_row = i;
        const RETCODE rc = fetch_row(stmt, plans, nplans);
        if (rc == SQL_NO_DATA) break;
        const bool keyed = res->haskeyset && res->keyset && !cursor;
        const int64_t row = keyed ? start + i : -1;
        if (rc == SQL_SUCCESS_WITH_INFO && stmt->last_fetch_count == 0 && res->haskeyset) {
            if (keyed && row < res->count_keyset_allocated) {
                res->keyset[row].status &= (uint16_t)~KEYSET_IN_ROWSET;
                if (rgfRowStatus) rgfRowStatus[i] = res->keyset[row].status & KEYSET_ROW_STATUS_MASK;
            }
            continue;
        }
        if (rc == SQL_SUCCESS_WITH_INFO) warned = true;
        if (rc == SQL_ERROR) failed = true;
        if (rgfRowStatus) {
            if (rc == SQL_ERROR) {
                rgfRowStatus[i] = ROW_STATUS_ERROR;
            } else if (!keyed || row >= res->count_keyset_allocated) {
                rgfRowStatus[i] = ROW_STATUS_SUCCESS;
            } else {
                const uint16_t st = res->keyset[row].status & KEYSET_ROW_STATUS_MASK;
                rgfRowStatus[i] = st == ROW_STATUS_ADDED ? ROW_STATUS_SUCCESS : st;
                res->keyset[row].status &= (uint16_t)~KEYSET_ROW_STATUS_MASK;
            }
        }
        if (rc != SQL_ERROR && keyed && row < res->count_keyset_allocated)
            res->keyset[row].status |= KEYSET_IN_ROWSET;
    }
    stmt->last_fetch_count = i;
    stmt->last_fetch_count_include_ommitted = i;
    stmt->bind_row = 0;
    stmt->currTuple = stmt->rowset_start;
    if (cursor) QR_set_position(res, 0);
    if (pcrow) *pcrow = (SQLULEN)i;
    if (i == 0) return last_error_is(stmt, 1906) ? SQL_SUCCESS_WITH_INFO : SQL_NO_DATA;
    if (failed) return SQL_ERROR;
    if (warned || last_error_is(stmt, 1906) || positioning_warning) return SQL_SUCCESS_WITH_INFO;
    return SQL_SUCCESS;
}

RETCODE MY_GetData(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                   SQLLEN cbValueMax, SQLLEN *pcbValue, bool number_text) {
    static const char func[] = "MY_GetData";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s: enter... stmt = %p\n", func, (void *)stmt);
    stmt->lobj_piece_written = -1;
    if (stmt->status == STMT_EXECUTING)
        return fail(stmt, func, 45010, "Can't get data while statement is still executing.", "HY010");
    if (stmt->status != STMT_FINISHED)
        return fail(stmt, func, 45010, "GetData can only be called after the successful execution on a SQL statement",
                    "HY010");
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) return fail(stmt, func, 7005, "Not positioned on a valid row for GetData.", "07005");
    if (icol == 0) {
        if (!stmt->options.use_bookmarks)
            return fail(stmt, func, 7009, "Attempt to retrieve bookmark with bookmark usage disabled", "07009");
        if (fCType != SQL_C_BOOKMARK && fCType != SQL_C_VARBOOKMARK) {
            MYLOG(ERROR, "Column 0 is type %d not of type SQL_C_BOOKMARK\n", fCType);
            return fail(stmt, func, 7006, "Column 0 is not of type SQL_C_BOOKMARK", "07006");
        }
    } else if (icol > visible_columns(res)) {
        return fail(stmt, func, 7019, "Invalid column number.", "07009");
    }
    const bool cursor = server_cursor(stmt, res);
    if (cursor) {
        if (stmt->currTuple == -1 || !res->tupleField)
            return fail(stmt, func, 7005, "Not positioned on a valid row for GetData.", "07005");
    } else if (stmt->currTuple < 0 || stmt->currTuple >= result_rows(res)) {
        return fail(stmt, func, 7005, "Not positioned on a valid row for GetData.", "07005");
    }
    if (icol == 0) {
        if (rgbValue && (fCType == SQL_C_BOOKMARK || cbValueMax >= 4)) {
            const uint32_t bm = (uint32_t)(stmt->currTuple + 1);
            memcpy(rgbValue, &bm, sizeof bm);
            if (pcbValue) *pcbValue = sizeof bm;
            return SQL_SUCCESS;
        }
        if (pcbValue) *pcbValue = sizeof(uint32_t);
        STMT_set_fullerror(stmt, -2, "The buffer was too small for GetData.", "01004");
        return SQL_SUCCESS_WITH_INFO;
    }
    const int32_t col = icol - 1;
    void *value = nullptr;
    int32_t len = 0;
    if (!current_value(stmt, res, col, &value, &len, false))
        return fail(stmt, func, 7005, "Not positioned on a valid row for GetData.", "07005");
    if (cursor) MYLOG(DEBUG3, "  socket: value = '%s'\n", value ? static_cast<const char *>(value) : "<NULL>");
    else MYLOG(DEBUG3, "     num_rows = %d\n", (int)result_rows(res));
    const Oid type = res->fields ? res->fields->adtid[col] : CreateOid(4, 0);
    const int16_t fmt = res->fields ? res->fields->format_code[col] : 0;
    MYLOG(DEBUG3, "%s: icol = %d, fCType = %d, field_type = %lu, format_code = %d, value = '%s'\n", func, icol,
          fCType, (unsigned long)OidValue(type), fmt, value ? static_cast<const char *>(value) : "<NULL>");
    stmt->current_col = col;
    const int code = copy_and_convert_field(stmt, type, len, fmt, value, col, fCType, rgbValue, cbValueMax,
                                            pcbValue, 1, number_text);
    stmt->current_col = -1;
    switch (code) {
        case FCONV_OK: return SQL_SUCCESS;
        case FCONV_UNSUPPORTED_TYPE:
            return fail(stmt, func, 7006, "Received an unsupported type from Ombrix.", "07006");
        case FCONV_NOT_CONVERTIBLE:
            return fail(stmt, func, 7016, "Couldn't handle the necessary data type conversion.", "07006");
        case FCONV_TRUNCATED:
            STMT_set_fullerror(stmt, 1004, "The buffer was too small for the GetData.", "01004");
            return SQL_SUCCESS_WITH_INFO;
        case FCONV_GENERAL_ERROR:
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        case FCONV_NO_MORE_DATA: return SQL_NO_DATA;
        case FCONV_FRACTION_TRUNCATED:
            STMT_set_fullerror(stmt, 1004, "Fetched item was truncated.", "01S07");
            return SQL_SUCCESS_WITH_INFO;
        case FCONV_BAD_DATETIME:
            return fail(stmt, func, 22018, "Invalid character value to cast", "22018");
        case FCONV_BAD_NUMBER:
            return fail(stmt, func, 22018, "Invalid character value for cast specification", "22018");
        case FCONV_OTHER_ERROR: return fail(stmt, func, 22018, "COPY OTHER ERROR", "22018");
        case FCONV_NULL_NO_INDICATOR:
            return fail(stmt, func, 22002, "PCBVALUE  was a null pointer and NULL data was retrieved", "22002");
        case FCONV_OUT_OF_RANGE:
            return fail(stmt, func, 22003, "Value out of range", "22003");
        default:
            return fail(stmt, func, 65000, "getdata() get Unrecognized return value from internal function.",
                        "HY000");
    }
}

int32_t ReadBytes_Blob(HSTMT hstmt, uint32_t loid, void *buf, int32_t OffSet, int32_t Length) {
    static const char func[] = "ReadBytes_Blob";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) return SQL_INVALID_HANDLE;
    MYLOG(DEBUG2, "Enter %s\n", func);
    ConnectionClass *conn = SC_get_conn(stmt);
    if (!conn) return SQL_INVALID_HANDLE;
    const Oid id = CreateOid(conn->oid_bits == 64 ? 8 : 4, loid);
    // A large-object descriptor lives only as long as its transaction: a
    // connection outside one gets a transaction for the read.
    const bool own_trans = !CC_is_in_trans(conn);
    if (own_trans && !DBC_begin(conn)) {
        STMT_set_fullerror(stmt, 65001, "Could not open large object for reading.", "HY000");
        return 4;
    }
    const int32_t fd = lob_open(conn, id, LO_MODE_READ);
    if (fd < 0) {
        if (own_trans) DBC_abort_own(conn);
        STMT_set_fullerror(stmt, 65001, "Could not open large object for reading.", "HY000");
        return 4;
    }
    int32_t total = 0;
    if (DBC_version_ge(conn, 6, 2, 0) || DBC_version_ge(conn, 6, 1, 0)) {
        total = lo_length_blob(conn, id);
    } else if (lo_lseek_blob(conn, fd, 0, 2) >= 0) {
        total = lo_tell_blob(conn, fd);
        if (lo_lseek_blob(conn, fd, 0, 0) < 0) total = 0;
    }
    if (total < 0) total = 0;
    int32_t result;
    if (OffSet < 0 || Length < 0 || OffSet > total) {
        result = -1;
    } else {
        const int32_t want = Length < total - OffSet ? Length : total - OffSet;
        MYLOG(DEBUG3, "%s ,total_length %d Seek OffSet %d Length %d\n", func, total, OffSet, Length);
        result = lo_lseek_blob(conn, fd, OffSet, 0);
        if (result >= 0) result = want > 0 ? lo_read_blob(conn, fd, buf, want) : 0;
    }
    // A refused close fails the read: inside the application's transaction
    // it has aborted that transaction.
    if (lob_close(conn, fd) < 0) {
        if (own_trans) DBC_abort_own(conn);
        STMT_set_fullerror(stmt, 65001, "Could not close large object.", "HY000");
        MYLOG(DEBUG2, "Leave %s\n", func);
        return -1;
    }
    if (own_trans) DBC_commit_own(conn);
    MYLOG(DEBUG2, "Leave %s\n", func);
    return result;
}

RETCODE MY_RowCount(HSTMT hstmt, SQLLEN *pcrow) {
    static const char func[] = "MY__RowCount";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG2, "%s: entering...\n", func);
    ConnectionClass *conn = SC_get_conn(stmt);
    if (conn && (conn->transact_status & CONN_AUTO_TRANSACTION_MARK)) {
        if (pcrow) *pcrow = 1;
        return SQL_SUCCESS;
    }
    QResultClass *res = SC_get_Curres(stmt);
    if (res && !library_built(stmt, res)) {
        if (!pcrow) return SQL_SUCCESS;
        if (stmt->status != STMT_FINISHED)
            return fail(stmt, func, 45010, "Can't get row count while statement is still executing.", "HY010");
        if (res->recent_processed_row_count >= 0) {
            *pcrow = (SQLLEN)res->recent_processed_row_count;
            MYLOG(DEBUG3, "%s: THE ROWS: *pcrow = %ld\n", func, (long)*pcrow);
        } else if (res->num_fields > 0) {
            *pcrow = server_cursor(stmt, res) ? -1 : (SQLLEN)(result_rows(res) - res->dl_count);
            MYLOG(DEBUG3, "RowCount = %ld\n", (long)*pcrow);
        } else {
            *pcrow = 0;
        }
        return SQL_SUCCESS;
    }
    if (pcrow) *pcrow = 0;
    return SQL_SUCCESS;
}

RETCODE MY_MoreResults(HSTMT hstmt) {
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) return SQL_INVALID_HANDLE;
    STMT_CallLock call(stmt);
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) return SQL_NO_DATA;
    if (!res->next) {
        stmt->curres = nullptr;
        return SQL_NO_DATA;
    }
    res = res->next;
    stmt->curres = res;
    stmt->rowset_start = -1;
    stmt->currTuple = -1;
    stmt->diag_row_count = (intptr_t)res->recent_processed_row_count;
    if (res->fields) Copy_colinfo_to_ird(res->fields, (int16_t)visible_columns(res), SC_get_IRDF(stmt));
    HDESC ird = nullptr, ard = nullptr, ipd = nullptr, apd = nullptr;
    MY_GetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
    MY_GetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    MY_GetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
    MY_GetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
    if (ird) {
        if (ard) MY_CopyDesc(ird, ard);
        if (apd) MY_CopyDesc(ird, apd);
        if (ipd) MY_CopyDesc(ird, ipd);
    }
    return SQL_SUCCESS;
}

RETCODE MY_GetCursorName(HSTMT hstmt, SQLCHAR *szCursor, SQLSMALLINT cbCursorMax, SQLSMALLINT *pcbCursor) {
    static const char func[] = "MY_GetCursorName";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG2, "%s: hstmt = %p, szCursor = %p, cbCursorMax = %d, pcbCursor = %p\n", func, (void *)stmt,
          (void *)szCursor, cbCursorMax, (void *)pcbCursor);
    if (stmt->cursor_name[0] == '\0') return fail(stmt, func, 34000, "No Cursor name available", "34000");
    const size_t len = strnlen(stmt->cursor_name, sizeof stmt->cursor_name);
    RETCODE rc = SQL_SUCCESS;
    if (szCursor && cbCursorMax > 0) {
        const size_t room = (size_t)cbCursorMax - 1;
        const size_t n = len < room ? len : room;
        memcpy(szCursor, stmt->cursor_name, n);
        szCursor[n] = '\0';
    }
    if ((int32_t)len >= cbCursorMax) {
        STMT_set_fullerror(stmt, 1004, "The buffer was too small for the GetCursorName.", "01004");
        rc = SQL_SUCCESS_WITH_INFO;
    }
    if (pcbCursor) *pcbCursor = (SQLSMALLINT)len;
    return rc;
}

RETCODE MY_SetCursorName(HSTMT hstmt, const SQLCHAR *szCursor, SQLSMALLINT cbCursor) {
    static const char func[] = "MY_SetCursorName";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG2, "%s: hstmt = %p, szCursor = %p, cbCursorMax = %d\n", func, (void *)stmt, (const void *)szCursor,
          cbCursor);
    const char *name = reinterpret_cast<const char *>(szCursor);
    int32_t len = cbCursor;
    if (name && cbCursor == SQL_NTS) len = (int32_t)strnlen(name, STMT_CURSOR_NAME_LEN + 1);
    if (!name || len < 1 || len > STMT_CURSOR_NAME_LEN)
        return fail(stmt, func, 34000, "Invalid cursor name", "34000");
    if ((len > 5 && strncasecmp(name, "SQLCUR", 6) == 0) || (len > 6 && strncasecmp(name, "SQL_CUR", 7) == 0))
        return fail(stmt, func, 34000, "Invalid cursor name", "34000");
    // The name goes into cursor commands as it is: only an identifier.
    for (int32_t i = 0; i < len; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (!(isascii(c) && (isalnum(c) || c == '_')))
            return fail(stmt, func, 34000, "Invalid cursor name", "34000");
    }
    ConnectionClass *conn = SC_get_conn(stmt);
    // The statement table and the names in it change under the connection's
    // lock: the look for a duplicate and the new name are one step.
    DBC_Lock hold(conn);
    // The statement's own name is no duplicate: it may be set again.
    if (conn && conn->stmts) {
        for (int s = 0; s < conn->num_stmts; ++s) {
            const StatementClass *other = conn->stmts[s];
            if (!other || other == stmt) continue;
            if ((int32_t)strnlen(other->cursor_name, sizeof other->cursor_name) == len &&
                strncasecmp(other->cursor_name, name, (size_t)len) == 0)
                return fail(stmt, func, 38000, "Duplicate cursor name", "3C000");
        }
    }
    memcpy(stmt->cursor_name, name, (size_t)len);
    stmt->cursor_name[len] = '\0';
    return SQL_SUCCESS;
}

RETCODE MY_SetScrollOptions(HSTMT hstmt, SQLUSMALLINT fConcurrency, SQLLEN crowKeyset, SQLUSMALLINT crowRowset) {
    static const char func[] = "MY_SetScrollOptions";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) return SQL_INVALID_HANDLE;
    MYLOG(DEBUG2, "%s: fConcurrency = %d, crowKeyset = %ld, crowRowset = %d\n", func, fConcurrency, (long)crowKeyset,
          crowRowset);
    RETCODE rc = set_statement_option(nullptr, stmt, 7, fConcurrency);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    rc = set_statement_option(nullptr, stmt, 6, (SQLULEN)(-crowKeyset));
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    return set_statement_option(nullptr, stmt, 9, crowRowset);
}
