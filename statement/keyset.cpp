// Row identity, re-reading by identity and the change list of updatable
// results.
#include "statement/keyset.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "connection/query.h"
#include "statement/parse.h"
#include "statement/statement.h"

namespace {

// Rows in the client's own list win over the count reported for the result; STMT_pos_reload_needed
// uses this number as the upper bound of its window.
int64_t result_rows(const QResultClass *res) {
    return res->manual_tuples ? res->manual_tuples->num_tuples : res->num_total_rows;
}

// Guards keyset access by the allocated entries, not by the result's row count, so an index that
// passes can be read but need not belong to a row already fetched.
bool valid_index(const QResultClass *res, int64_t index) {
    return res && res->keyset && index >= 0 && index < res->count_keyset_allocated;
}

// A copy of the value in the result's own storage; false when memory runs out.
bool store_value(QResultClass *res, TupleField *dst, const TupleField *src) {
    // A null pointer is how a cached field says SQL NULL; an empty string still gets storage of
    // one byte for its terminator.
    if (!src->value) {
        dst->value = nullptr;
        dst->len = 0;
        return true;
    }
    // The copy belongs to the result, not to the row it came from, so the source result can be
    // destroyed afterwards. The extra byte holds a terminator that len does not count.
    void *p = QR_get_tuple_memory(res, (size_t)src->len + 1);
    if (!p) return false;
    memcpy(p, src->value, (size_t)src->len);
    static_cast<char *>(p)[src->len] = '\0';
    dst->value = p;
    dst->len = src->len;
    return true;
}

// SQL string literal body: every single quote doubled.
void append_literal_body(std::string &out, const char *s) {
    for (; *s; ++s) {
        if (*s == '\'') out += '\'';
        out += *s;
    }
}

// Quoted identifier: every double quote doubled.
std::string quoted_ident(const char *s) {
    std::string out = "\"";
    for (; *s; ++s) {
        if (*s == '"') out += '"';
        out += *s;
    }
    out += '"';
    return out;
}

// The load text without the four words of a cursor declaration
// ("declare <name> cursor for ").
const char *skip_declare(const char *text) {
    // With "declare c1 cursor for select a from t" the pointer ends at "select a from t". Only
    // spaces separate words, and the words themselves are not checked, so callers apply this only
    // to forward-only statements.
    const char *p = text;
    for (int word = 0; word < 4; ++word) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    // A text that runs out before a fifth word is returned whole rather than as an empty string.
    return *p ? p : text;
}

// Reads what parse_statement leaves behind, so callers parse first when ntab is still 0.
bool is_updatable(StatementClass *stmt) {
    // The statement parser fills the table information; without it the
    // statement cannot be shown to be updatable.
    return stmt->ntab > 0 && stmt->ti && stmt->ti[0] && stmt->updatable;
}

// Besides recording the error, this lowers the statement's own concurrency option to read-only, so
// the option agrees with the refusal from then on.
RETCODE refuse_read_only(StatementClass *stmt) {
    stmt->options.scroll_concurrency = SQL_CONCUR_READ_ONLY;
    STMT_set_error(stmt, KEYSET_ERR_READ_ONLY, "the statement is read-only");
    return SQL_ERROR;
}

// Visible columns of a result (the two keyset columns are not shown).
// (The row reader keeps them in the keyset: the row fields never count them.)
int32_t visible_fields(const QResultClass *res) { return res->num_fields < 0 ? 0 : res->num_fields; }

}  // namespace

// An index outside the keyset yields a 4-byte zero id instead of an error; a caller that must tell
// the two apart has to check the index itself.
Oid getOid(const QResultClass *res, int64_t index) {
    if (!valid_index(res, index)) return CreateOid(4, 0);
    return res->keyset[index].oid;
}

// Both outputs are written in every case; (0, 0) stands for an index without a keyset entry.
void getTid(const QResultClass *res, int64_t index, uint32_t *blocknum, uint16_t *offset) {
    if (!valid_index(res, index)) {
        *blocknum = 0;
        *offset = 0;
        return;
    }
    *blocknum = res->keyset[index].blocknum;
    *offset = res->keyset[index].offset;
}

Oid getXmin(const QResultClass *res, int64_t index) {
    if (!valid_index(res, index)) return CreateOid(4, 0);
    return res->keyset[index].xmin;
}

// Takes the address from the last field but one and xmin from the last, so it works only on rows
// that still carry these two columns among their fields. An address "(7,3)" with xmin "815" gives
// block 7, offset 3, version 815. Both values are read as terminated text unless xmin is raw.
bool KeySetSet(const ConnectionClass *conn, const TupleField *tuple, int32_t num_fields,
               KeySet *keyset, int16_t format_code) {
    if (num_fields < 2) return false;
    const TupleField &addr = tuple[num_fields - 2];
    const TupleField &xmin = tuple[num_fields - 1];
    if (!addr.value || !xmin.value) return false;
    unsigned int block = 0;
    unsigned short off = 0;
    if (sscanf(static_cast<const char *>(addr.value), "(%u,%hu)", &block, &off) != 2) return false;
    keyset->blocknum = block;
    keyset->offset = off;
    // The width chosen here becomes part of the stored id, and rows are later matched by comparing
    // whole ids. Without a connection 4 bytes are assumed.
    const int16_t width = conn && conn->xid_bits == 64 ? 8 : 4;
    const bool raw = (conn && COL_conn_protocol(conn) == 0x30002) || format_code == 1;
    if (raw) {
        // The length must match exactly before the memcpy below, which would otherwise read past
        // the value or take only part of it. The address has already been stored by now, so a
        // false result can leave the entry half filled.
        if (xmin.len != width) return false;
        if (width == 4) {
            uint32_t v;
            memcpy(&v, xmin.value, 4);
            keyset->xmin = CreateOid(4, v);
        } else {
            uint64_t v;
            memcpy(&v, xmin.value, 8);
            keyset->xmin = CreateOid(8, v);
        }
    } else if (width == 4) {
        keyset->xmin = CreateOid(4, (uint32_t)strtoul(static_cast<const char *>(xmin.value), nullptr, 10));
    } else {
        keyset->xmin = CreateOid(8, strtoull(static_cast<const char *>(xmin.value), nullptr, 10));
    }
    return true;
}

// Builds the re-read by appending a where clause to the load text, which therefore must not end in
// a where clause of its own. The condition is chosen in this order: address with
// LOAD_BY_LATEST_TID, address together with xmin, LOAD_LAST_INSERTED, and finally oid. A tidval
// thus overrides the last-inserted flag. The caller destroys the returned result.
QResultClass *positioned_load(StatementClass *stmt, uint32_t flag, const Oid *oid,
                              const char *tidval, const Oid *xmin) {
    if (!stmt->load_statement) return nullptr;
    const char *base = stmt->load_statement;
    if (stmt->options.cursor_type == SQL_CURSOR_FORWARD_ONLY) base = skip_declare(base);
    std::string sel = base;
    char num[32];
    // Here oid and xmin are ignored: the row is wanted in its newest version, so its old version
    // number must not restrict the search. For table t in schema public the name is "public"."t",
    // quoted as identifiers first and then once more as a literal.
    if (tidval && (flag & LOAD_BY_LATEST_TID)) {
        const TABLE_INFO *ti = stmt->ntab > 0 && stmt->ti ? stmt->ti[0] : nullptr;
        std::string table;
        if (ti && ti->schema[0]) table = quoted_ident(ti->schema) + "." + quoted_ident(ti->name);
        else if (ti) table = quoted_ident(ti->name);
        // The table's name is a literal like any other name: its quotes
        // and backslashes as the connection's literals need them.
        sel += " where ctid = currtid2(";
        sel += DBC_quote_literal(SC_get_conn(stmt), table.data(), table.size());
        sel += ", '";
        append_literal_body(sel, tidval);
        sel += "')";
    } else if (tidval) {
        sel += " where ctid = '";
        append_literal_body(sel, tidval);
        // A transaction id is compared as a literal: the server has no
        // operator for xid and a number past 2^31 (a bigint).
        snprintf(num, sizeof num, "%" PRIu64, xmin ? OidValue(*xmin) : 0);
        sel += "' and xmin = '";
        sel += num;
        sel += "'";
    } else if (flag & LOAD_LAST_INSERTED) {
        sel += " where ctid = currtid(0, '(,)')";
    } else {
        snprintf(num, sizeof num, "%" PRIu64, oid ? OidValue(*oid) : 0);
        sel += " where oid = ";
        sel += num;
    }
    MYLOG(DEBUG3, "selstr = %s\n", sel.c_str());
    // The re-read runs inside the application's transaction: its failure
    // must leave that transaction as it was, and the caller is told why.
    QResultClass *res = DBC_send_guarded_query(SC_get_conn(stmt), sel.c_str(), 0);
    if (!DBC_query_failed(res)) return res;
    // Without a result object there is no server message to pass on and no diagnostic is recorded
    // here; STMT_pos_reload then supplies the error number itself.
    if (res)
        STMT_set_fullerror(stmt, KEYSET_ERR_RELOAD_FAILED, res->message ? res->message : "The row could not be read again.",
                           res->sqlstate[0] ? res->sqlstate : "HY000");
    QR_Destructor(res, false);
    return nullptr;
}

// Looks the row up by its stored address through positioned_load, copies the values into the row's
// cache slot and, for keyset-driven results, moves the keyset entry to the version found. It needs
// a parsed, updatable statement and an index inside the keyset. *count is zeroed first, so every
// early return reports 0 rows.
RETCODE STMT_pos_reload(StatementClass *stmt, int64_t global_ridx, uint16_t *count,
                        int32_t logChanges) {
    MYLOG(DEBUG3, "positioned load fi = %p ti = %p\n",
          stmt->ird ? (void *)SC_get_IRDF(stmt)->fi : nullptr, (void *)stmt->ti);
    if (count) *count = 0;
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) {
        STMT_set_error(stmt, KEYSET_ERR_NO_RESULT, "Null statement result in STMT_pos_reload.");
        return SQL_ERROR;
    }
    // Parsing is put off until a row must be re-read; it supplies the table information that
    // is_updatable and positioned_load depend on.
    if (stmt->ntab == 0) parse_statement(stmt);
    if (!is_updatable(stmt)) return refuse_read_only(stmt);
    if (!valid_index(res, global_ridx)) {
        STMT_set_error(stmt, KEYSET_ERR_NO_RESULT, "Null statement result in STMT_pos_reload.");
        return SQL_ERROR;
    }
    KeySet *ks = &res->keyset[global_ridx];
    // A row already known to be deleted costs no round trip; the diagnostic is recorded but the
    // return code is only a warning.
    if ((ks->status & KEYSET_ROW_STATUS_MASK) == ROW_STATUS_DELETED) {
        STMT_set_error(stmt, KEYSET_ERR_ALREADY_DELETED, "the row was already deleted ?");
        return SQL_SUCCESS_WITH_INFO;
    }
    char tidval[32];
    snprintf(tidval, sizeof tidval, "(%u, %u)", ks->blocknum, (unsigned)ks->offset);
    const Oid oid = ks->oid;
    const Oid xmin = ks->xmin;
    // The cache holds a window of rows, so the global index is translated: with base 0,
    // rowset_start 20 and index 23 the slot is 3. Without a current rowset the row goes to the
    // window's first slot.
    const int64_t slot = stmt->rowset_start < 0 ? res->base
                                                : res->base + (global_ridx - stmt->rowset_start);
    QResultClass *qres = positioned_load(stmt, LOAD_BY_LATEST_TID, &oid, tidval, &xmin);
    if (!qres) {
        // positioned_load may already have recorded why it failed; the general number is set only
        // when the latest diagnostic carries none.
        const bool has_number = stmt->err_count > 0 && stmt->__error_number[stmt->err_count - 1] != 0;
        if (!has_number) STMT_set_errornumber(stmt, KEYSET_ERR_RELOAD_FAILED);
        return SQL_ERROR;
    }
    ConnectionClass *conn = SC_get_conn(stmt);
    // Must come before the keyset entry is touched below: the change list copies address and xmin
    // from it, and those are what a rollback puts back.
    if (logChanges && CC_is_in_trans(conn)) AddRollback(conn, res, global_ridx, ks);
    RETCODE ret;
    const int64_t found = qres->num_total_rows;
    const int32_t visible = visible_fields(res);
    if (found == 1 && qres->backend_tuples && qres->num_fields >= visible) {
        const TupleField *row = qres->backend_tuples;
        if (res->haskeyset && !(stmt->miscinfo & STMT_MISC_CURSOR) &&
            stmt->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN && qres->num_fields >= 2) {
            // The query was sent without the keyset flag, so address and xmin are still the last
            // two fields of the answer and can be handed to KeySetSet.
            const TupleField &naddr = row[qres->num_fields - 2];
            if (naddr.value && strcmp(static_cast<const char *>(naddr.value), tidval) != 0)
                ks->status |= ROW_STATUS_UPDATED;
            KeySetSet(conn, row, qres->num_fields, ks,
                      qres->fields && qres->fields->format_code
                          ? qres->fields->format_code[qres->num_fields - 1] : 0);
        }
        ret = SQL_SUCCESS;
        // A row outside the cached window still has its identity refreshed and counts as a
        // success; only the copying of values is skipped.
        if (slot >= 0 && slot < res->num_backend_rows && res->backend_tuples) {
            TupleField *dst = res->backend_tuples + slot * res->num_fields;
            for (int32_t i = 0; i < visible; ++i) {
                // The values are copied into the storage of res because qres, which owns the
                // originals, is destroyed before returning.
                if (!store_value(res, &dst[i], &row[i])) {
                    STMT_set_error(stmt, KEYSET_ERR_RELOAD_FAILED, "Out of memory while reading tuples.");
                    ret = SQL_ERROR;
                    break;
                }
            }
        }
    } else {
        STMT_set_fullerror(stmt, KEYSET_ERR_CONTENT_DELETED, "the content was deleted after last fetch",
                           "01001");
        // Marked as the rowset's re-read marks it, so the fetch reports it gone.
        if (stmt->options.cursor_type == SQL_CURSOR_KEYSET_DRIVEN)
            ks->status |= ROW_STATUS_DELETED | KEYSET_OTHER_DELETED;
        ret = SQL_SUCCESS_WITH_INFO;
    }
    QR_Destructor(qres, false);
    // The output has 16 bits: 70000 rows found would be reported as 65535 instead of wrapping to
    // 4464.
    if (count) *count = (uint16_t)(found > UINT16_MAX ? UINT16_MAX : found);
    return ret;
}

// Marks the live rows of the window, rebuilds the cache for exactly that window, fills it with as
// few statements as possible and leaves the rows still marked to STMT_pos_reload.
// KEYSET_NEEDS_REREAD is the work list throughout: it is set at the start and cleared as each row
// is settled.
RETCODE STMT_pos_reload_needed(StatementClass *stmt, bool flag) {
    if (!flag) return SQL_SUCCESS;
    MYLOG(DEBUG3, "STMT_pos_reload_needed\n");
    QResultClass *res = SC_get_Curres(stmt);
    if (!res) {
        STMT_set_error(stmt, KEYSET_ERR_NO_RESULT, "Null statement result in STMT_pos_reload_needed.");
        return SQL_ERROR;
    }
    if (stmt->ntab == 0) parse_statement(stmt);
    if (!is_updatable(stmt)) return refuse_read_only(stmt);
    if (!res->keyset || res->num_fields <= 0) return SQL_SUCCESS;
    const int64_t n = result_rows(res);
    const int64_t start = stmt->rowset_start < 0 ? 0 : stmt->rowset_start;
    int64_t end = start + (int64_t)res->rowset_size;
    if (end > n) end = n;
    // Every index below end is used on the keyset without a further check, so the window stops at
    // the entries that exist even when the result has more rows.
    if (end > res->count_keyset_allocated) end = res->count_keyset_allocated;
    // Extend the window past rows that are gone, then size the cache to it.
    for (int64_t i = start; i < end; ++i) {
        const uint16_t st = res->keyset[i].status;
        if (st & (KEYSET_SELF_DELETING | KEYSET_SELF_DELETED | KEYSET_OTHER_DELETED)) {
            // Each deleted row pushes the end out by one, so the window still holds a full rowset
            // of live rows where there are enough. With start 10, a rowset of 5 and row 12
            // deleted, end moves from 15 to 16; a deleted row 15 would move it on to 17.
            if (end < n && end < res->count_keyset_allocated) ++end;
        } else {
            res->keyset[i].status |= KEYSET_NEEDS_REREAD;
        }
    }
    const int64_t window = end - start;
    QR_free_tuple_memory(res);
    // The cache of a keyset-driven result was made for its keys alone (rows
    // without fields): it is sized for the window's fields every time.
    if (window > 0) {
        void *p = realloc(res->backend_tuples, (size_t)window * (size_t)res->num_fields * sizeof(TupleField));
        if (!p) {
            res->status = OBRES_FATAL_ERROR;
            QR_set_message(res, "Out of memory while reading tuples.", 0);
            return SQL_SUCCESS;
        }
        res->backend_tuples = static_cast<TupleField *>(p);
        res->count_backend_allocated = window;
    }
    // Every field starts as NULL. The old pointers refer to value storage released above, realloc
    // does not clear new room, and the slots of deleted rows are not filled later.
    if (res->backend_tuples && window > 0)
        memset(res->backend_tuples, 0, (size_t)window * (size_t)res->num_fields * sizeof(TupleField));
    res->num_backend_rows = window;
    // From here slot 0 is row start, the same mapping that STMT_pos_reload computes from base and
    // rowset_start.
    res->base = 0;
    ConnectionClass *conn = SC_get_conn(stmt);
    const int32_t visible = visible_fields(res);
    // The rows to re-read go in one statement, "ctid = any(...)" over their
    // addresses; only a statement size limit of the connection splits them.
    const size_t limit = stmt->stmt_size_limit > 0 ? (size_t)stmt->stmt_size_limit : 0;
    std::string head = stmt->load_statement ? stmt->load_statement : "";
    if (stmt->options.cursor_type == SQL_CURSOR_FORWARD_ONLY) head = skip_declare(head.c_str());
    head += " where ctid = any(array[";
    static const char kTail[] = "]::tid[])";
    // The index i is shared with the inner loop, so each pass continues where the previous
    // statement stopped, and a failed statement is not repeated.
    for (int64_t i = start; stmt->load_statement && i < end;) {
        std::string sel = head;
        int batch = 0;
        for (; i < end; ++i) {
            const KeySet &k = res->keyset[i];
            if (!(k.status & KEYSET_NEEDS_REREAD)) continue;
            char one[48];
            const int n = snprintf(one, sizeof one, "%s'(%u, %u)'", batch ? ", " : "", k.blocknum, (unsigned)k.offset);
            // The first address is taken whatever the limit, otherwise a limit smaller than the
            // head would keep the loop from advancing. For a row that does not fit, i stays put
            // and the row opens the next statement.
            if (batch > 0 && limit > 0 && sel.size() + (size_t)n + sizeof kTail > limit) break;
            sel += one;
            ++batch;
        }
        // Only rows without the mark were left, so there is nothing more to ask for.
        if (batch == 0) break;
        sel += kTail;
        MYLOG(DEBUG3, "selstr = %s\n", sel.c_str());
        // A failed re-read leaves the application's transaction as it was;
        // its rows are then read one by one below.
        QResultClass *qres = DBC_send_guarded_query(conn, sel.c_str(), DBC_QUERY_KEYSET);
        if (DBC_query_failed(qres)) {
            QR_Destructor(qres, false);
            continue;
        }
        for (int64_t r = 0; r < qres->num_backend_rows && qres->backend_tuples; ++r) {
            const TupleField *row = qres->backend_tuples + r * qres->num_fields;
            // The answer is read as a keyset result: the row identity is in
            // its keyset, not among its fields.
            KeySet got{};
            if (qres->haskeyset && qres->keyset && r < qres->count_keyset_allocated) {
                got = qres->keyset[r];
            } else if (!KeySetSet(conn, row, qres->num_fields, &got,
                                  qres->fields && qres->fields->format_code
                                      ? qres->fields->format_code[qres->num_fields - 1] : 0)) {
                continue;
            }
            // The server may answer in any order, so each row is placed by identity, not by
            // position. Both address and xmin must agree; a row whose version differs keeps its
            // mark and is looked up singly below.
            for (int64_t w = start; w < end; ++w) {
                KeySet &k = res->keyset[w];
                if (!(k.status & KEYSET_NEEDS_REREAD) || k.blocknum != got.blocknum ||
                    k.offset != got.offset || !IsEqualOid(k.xmin, got.xmin))
                    continue;
                TupleField *dst = res->backend_tuples + (w - start) * res->num_fields;
                // The smaller of the two field counts limits the copy, so neither the answer's row
                // nor the cache slot is overrun.
                for (int32_t c = 0; c < visible && c < qres->num_fields; ++c) store_value(res, &dst[c], &row[c]);
                k.status &= (uint16_t)~KEYSET_NEEDS_REREAD;
                break;
            }
        }
        QR_Destructor(qres, false);
    }
    // Rows the statement did not find are re-read one by one.
    for (int64_t w = start; w < end; ++w) {
        KeySet &k = res->keyset[w];
        if (!(k.status & KEYSET_NEEDS_REREAD)) continue;
        const int64_t saved_start = stmt->rowset_start;
        // STMT_pos_reload derives the slot from rowset_start. Were it left negative, every row
        // would land in slot 0; with start in its place row w goes to slot w - start. The old
        // value is put back before the return code is looked at.
        stmt->rowset_start = start;
        const RETCODE rc = STMT_pos_reload(stmt, w, nullptr, 0);
        stmt->rowset_start = saved_start;
        if (rc == SQL_ERROR) return SQL_ERROR;
        // A row found gone is also marked for scrolling, since KEYSET_is_deleted looks at this bit
        // and not at the ODBC row status.
        if ((k.status & KEYSET_ROW_STATUS_MASK) == ROW_STATUS_DELETED) k.status |= KEYSET_OTHER_DELETED;
        k.status &= (uint16_t)~KEYSET_NEEDS_REREAD;
    }
    return SQL_SUCCESS;
}

// Makes room for one more entry in a list of at most UINT16_MAX entries:
// doubled from init up to that limit. A list at the limit, or one that
// cannot grow, keeps what it holds and takes nothing more.
template <class T>
bool GrowList(T **list, uint16_t *alloc, uint16_t count, uint16_t init) {
    if (count < *alloc) return true;
    if (*alloc == UINT16_MAX) return false;
    // From an initial 10 the room goes 20, 40 and so on to 40960, then to 65535 instead of 81920.
    // Computing in 32 bits keeps the doubling from wrapping before the limit is applied.
    const uint32_t want = *alloc == 0 ? init : std::min<uint32_t>((uint32_t)*alloc * 2, UINT16_MAX);
    void *p = realloc(*list, want * sizeof(T));
    // realloc leaves the old block valid when it fails, so the list pointer and its room are
    // replaced only after success.
    if (!p) return false;
    *list = static_cast<T *>(p);
    *alloc = (uint16_t)want;
    return true;
}

// Takes a copy of the identity, so the call has to precede the change to the keyset entry. One row
// may be recorded several times; the order of entries is kept because undo_changes depends on it.
bool AddRollback(ConnectionClass *conn, QResultClass *res, int64_t index, const KeySet *keyset) {
    if (!res) return false;
    if (!GrowList(&res->rollback, &res->rb_alloc, res->rb_count, KEYSET_ROLLBACK_INIT)) {
        MYLOG(ERROR, "the result's change list is full; row %lld cannot be restored by a rollback\n",
              (long long)index);
        return false;
    }
    Rollback &e = res->rollback[res->rb_count++];
    e.index = index;
    e.blocknum = keyset ? keyset->blocknum : 0;
    e.offset = keyset ? keyset->offset : 0;
    e.xmin = keyset ? keyset->xmin : Oid{};
    // Tells the connection that some result now holds changes whose fate depends on the end of the
    // transaction.
    if (conn) conn->result_uncommitted = 1;
    return true;
}

bool AddDeleted(QResultClass *res, int64_t index) {
    if (!res) return false;
    uint64_t *const end = res->deleted + res->dl_count;
    // The place is kept as an index, not a pointer, because GrowList may move the array. Adding 7
    // to 3, 9 gives place 1, and 9 moves up by one.
    const uint16_t at = (uint16_t)(std::lower_bound(res->deleted, end, (uint64_t)index) - res->deleted);
    if (at < res->dl_count && res->deleted[at] == (uint64_t)index) return true;
    if (!GrowList(&res->deleted, &res->dl_alloc, res->dl_count, KEYSET_DELETED_INIT)) {
        MYLOG(ERROR, "the result's deleted list is full; row %lld is not recorded\n", (long long)index);
        return false;
    }
    memmove(res->deleted + at + 1, res->deleted + at, (size_t)(res->dl_count - at) * sizeof(uint64_t));
    res->deleted[at] = (uint64_t)index;
    res->dl_count++;
    return true;
}

// Intended to run before the change is sent, while refusing is still possible. Full lists are
// tested first, so a failure of GrowList afterwards can only mean lack of memory. Nothing is
// recorded: the counts stay as they are and only the room grows.
ChangeRoom ReserveChange(QResultClass *res, bool deleting) {
    if ((res->rb_count == UINT16_MAX) || (deleting && res->dl_count == UINT16_MAX)) return kChangeListFull;
    if (!GrowList(&res->rollback, &res->rb_alloc, res->rb_count, KEYSET_ROLLBACK_INIT) ||
        (deleting && !GrowList(&res->deleted, &res->dl_alloc, res->dl_count, KEYSET_DELETED_INIT)))
        return kChangeNoMemory;
    return kChangeRecordable;
}

void DiscardDeleted(QResultClass *res, int64_t index) {
    if (!res || !res->deleted) return;
    for (uint16_t i = 0; i < res->dl_count; ++i) {
        if (res->deleted[i] == (uint64_t)index) {
            memmove(res->deleted + i, res->deleted + i + 1, (size_t)(res->dl_count - i - 1) * sizeof(uint64_t));
            res->dl_count--;
            return;
        }
        // The list is ascending, so the first larger entry proves that index is not in it.
        if (res->deleted[i] > (uint64_t)index) return;
    }
}

namespace {

// Turns the pending bits of each recorded row into their committed counterparts: 0x08 becomes
// 0x40, 0x10 becomes 0x80 and 0x20 becomes 0x100. A row recorded twice is harmless, as its pending
// bits are already cleared at the second entry.
void commit_changes(QResultClass *res) {
    for (uint16_t i = 0; i < res->rb_count; ++i) {
        const int64_t idx = res->rollback[i].index;
        if (!valid_index(res, idx)) continue;
        uint16_t &st = res->keyset[idx].status;
        if (st & KEYSET_SELF_DELETING) DiscardDeleted(res, idx);
        uint16_t add = 0;
        if (st & KEYSET_SELF_ADDING) add |= KEYSET_SELF_ADDED;
        if (st & KEYSET_SELF_DELETING) add |= KEYSET_SELF_DELETED;
        if (st & KEYSET_SELF_UPDATING) add |= KEYSET_SELF_UPDATED;
        st = (uint16_t)((st & ~KEYSET_PENDING_MASK) | add);
    }
}

// Walks the list from newest to oldest, so a row changed more than once ends with the address and
// version it had before its first change. The counter is signed because it must go below 0 to end
// the loop.
void undo_changes(QResultClass *res) {
    for (int i = (int)res->rb_count - 1; i >= 0; --i) {
        const Rollback &e = res->rollback[i];
        if (!valid_index(res, e.index)) continue;
        KeySet &k = res->keyset[e.index];
        // A row added in the transaction has no earlier state to return to, so it is dropped from
        // the client's copy, even if it was changed again after being added.
        if (k.status & KEYSET_SELF_ADDING) {
            const int64_t slot = e.index - res->base;
            if (res->backend_tuples && slot >= 0 && slot < res->num_backend_rows) {
                TupleField *row = res->backend_tuples + slot * res->num_fields;
                for (int32_t c = 0; c < res->num_fields; ++c) {
                    row[c].value = nullptr;  // value storage goes with the cache
                    row[c].len = 0;
                }
            }
            // Cutting the count at the added row's index drops it and everything behind it. With
            // rows 100 and 101 added, the walk sets the total to 101 and then to 100.
            if (e.index < res->num_total_rows) res->num_total_rows = e.index;
            if (e.index - res->base < res->num_backend_rows && e.index - res->base >= 0)
                res->num_backend_rows = e.index - res->base;
        } else {
            if (k.status & KEYSET_SELF_DELETING) DiscardDeleted(res, e.index);
            k.blocknum = e.blocknum;
            k.offset = e.offset;
            k.xmin = e.xmin;
            // The cache still holds the values of the undone update, so the row is marked for
            // reading again at the restored address.
            if (k.status & KEYSET_SELF_UPDATING) k.status |= KEYSET_NEEDS_REREAD;
            // Clears the reported row status (0x07) and the pending bits (0x38) together, while
            // the committed bits and the mark set just above survive. An older entry for the same
            // row then only restores its identity.
            k.status &= (uint16_t)~0x3F;
        }
    }
}

}  // namespace

// Belongs at the end of a transaction, after its outcome is known. It follows each statement's
// whole chain of results, since changes may be recorded on any of them.
void ProcessRollback(ConnectionClass *conn, bool undo) {
    if (!conn || !conn->stmts) return;
    for (int s = 0; s < conn->num_stmts; ++s) {
        StatementClass *stmt = conn->stmts[s];
        if (!stmt) continue;
        for (QResultClass *res = stmt->result; res; res = res->next) {
            if (!res->rollback || res->rb_count == 0) continue;
            if (undo) undo_changes(res);
            else commit_changes(res);
            // The list is released after either outcome, so the next transaction starts empty;
            // GrowList allocates anew from a null pointer and zero room.
            free(res->rollback);
            res->rollback = nullptr;
            res->rb_alloc = res->rb_count = 0;
        }
    }
}
