// Large-object values supplied at execution: the object of each iteration
// is created (or the locator's own object opened), written from the input
// callback or the locator's value, read back to the output callback, and
// its id bound as the parameter's value.
#include "interface/oxal_lobbind.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "convert/lobj.h"
#include "interface/oxal_lo.h"
#include "interface/oxal_element.h"
#include "statement/attributes.h"
#include "statement/bind.h"

namespace {

constexpr int kErrLob = 24801;
constexpr int kErrGeneral = 65001;
constexpr int kErrNoMemory = 1019;
constexpr char kAbandoned[] = "the LOB write was abandoned by its callback";
constexpr char kIllegal[] = "illegal parameter value in XAL lob function";

bool IsCharacter(ub2 dty) { return dty == SQLT_LNG || dty == SQLT_CLOB; }

// One iteration's object on the connection, with the bind it serves.
struct Target {
    LobBindRun &run;
    XALBind *b;
    XALError *errhp;
    bool clob;
    ub4 iter;
    ConnectionClass *conn() const { return run.conn; }
};

sword Fail(const Target &t, int code, const char *what) {
    char msg[512];
    char *reason = nullptr;
    char *state = nullptr;
    int32_t number = 0;
    // A server call's failure carries the server's reason on the connection.
    if (code == kErrGeneral && t.conn()->err_count > 0)
        DBC_get_error(t.conn(), &number, &reason, &state, t.conn()->err_count);
    if (reason && *reason)
        snprintf(msg, sizeof msg, "%s (placeholder %u): %s", what, t.b->position, reason);
    else
        snprintf(msg, sizeof msg, "%s (placeholder %u)", what, t.b->position);
    QLOG(ERROR, "\t\tpBind[%u]: %s\n", t.b->position - 1, msg);
    if (t.errhp) {
        InternalClearError(t.errhp);
        InternalSetError(t.errhp, XAL_ERRSRC_NONE, nullptr, code, msg, "");
    }
    return XAL_ERROR;
}

int64_t Limit(const Target &t) { return t.clob ? XAL_CLOB_MAX_LEN : XAL_BLOB_MAX_LEN; }

sword OverLimit(const Target &t) {
    char what[128];
    snprintf(what, sizeof what, "The value is longer than a %s holds (%" PRId64 " bytes)", t.clob ? "CLOB" : "BLOB",
             Limit(t));
    return Fail(t, kErrLob, what);
}

// The input callback's pieces in order. *written: the bytes written.
sword WriteFromCallback(const Target &t, int32_t fd, int64_t *written) {
    XALBind *b = t.b;
    ub1 piece = XAL_FIRST_PIECE;
    for (;;) {
        void *buf = nullptr;
        ub4 alen = 0;
        void *ind = nullptr;
        const sb4 answer = b->icbfp(b->ictxp, b, t.iter, 0, &buf, &alen, &piece, &ind);
        if (piece > XAL_LAST_PIECE || (alen > 0 && !buf)) return Fail(t, kErrLob, kIllegal);
        const bool last = piece == XAL_ONE_PIECE || piece == XAL_LAST_PIECE;
        if (!last && answer != XAL_CONTINUE) return Fail(t, kErrLob, kAbandoned);
        if (*written + static_cast<int64_t>(alen) > Limit(t)) return OverLimit(t);
        if (!lo_write_all(t.conn(), fd, t.clob, buf, alen)) return Fail(t, kErrGeneral, "The large object could not be written");
        *written += alen;
        if (last) return XAL_SUCCESS;
        piece = XAL_NEXT_PIECE;
    }
}

// The object's content to the output callback: each call names a buffer
// and its room, which is filled and its count stored back, until a call's
// room covers what is left or the callback asks for no more.
sword ReadToCallback(const Target &t, int32_t fd, XALLobLocator *loc) {
    XALBind *b = t.b;
    const int32_t end =
        t.clob ? lo_lseek_clob(t.conn(), fd, 0, 2) : lo_lseek_blob(t.conn(), fd, 0, 2);
    if (end < 0 || (t.clob ? lo_lseek_clob(t.conn(), fd, 0, 0) : lo_lseek_blob(t.conn(), fd, 0, 0)) != 0)
        return Fail(t, kErrGeneral, "The large object could not be read");
    int64_t remain = end;
    loc->remain_rlen = end;
    ub1 piece = XAL_FIRST_PIECE;
    for (;;) {
        void *buf = nullptr;
        ub4 *alenp = nullptr;
        void *ind = nullptr;
        ub2 *rcode = nullptr;
        if (b->ocbfp(b->octxp, b, t.iter, 0, &buf, &alenp, &piece, &ind, &rcode) != XAL_CONTINUE)
            return XAL_SUCCESS;
        if (!alenp || (*alenp > 0 && !buf)) return Fail(t, kErrLob, kIllegal);
        const ub4 room = *alenp;
        const bool covers = static_cast<int64_t>(room) >= remain;
        // Only the bytes read are written into the callback's buffer.
        const int64_t got = lo_read_all(t.conn(), fd, t.clob, buf, std::min<int64_t>(room, remain));
        if (got < 0) return Fail(t, kErrGeneral, "The large object could not be read");
        *alenp = static_cast<ub4>(got);
        remain -= got;
        loc->remain_rlen = static_cast<int>(remain);
        if (covers || got == 0) return XAL_SUCCESS;  // all delivered, or the object ended early
        piece = XAL_NEXT_PIECE;
    }
}

// Writes and reads one opened object. existing: the locator's own object,
// which is cut to what was written.
sword Serve(const Target &t, int32_t fd, XALLobLocator *loc, bool existing) {
    XALBind *b = t.b;
    int64_t written = 0;
    bool wrote = false;
    if (b->icbfp) {
        if (WriteFromCallback(t, fd, &written) != XAL_SUCCESS) return XAL_ERROR;
        wrote = true;
    } else if (loc->len >= 0 && (loc->buf || loc->len == 0)) {
        // A locator holding a value stores it; one without binds its object
        // as it is (an empty one when new).
        if (loc->len > Limit(t)) return OverLimit(t);
        if (!lo_write_all(t.conn(), fd, t.clob, loc->buf, loc->len))
            return Fail(t, kErrGeneral, "The large object could not be written");
        written = loc->len;
        wrote = true;
    }
    loc->real_wlen = static_cast<int>(written);
    if (wrote && existing &&
        (t.clob ? lo_trim_clob(t.conn(), fd, static_cast<int32_t>(written))
                : lo_trim_blob(t.conn(), fd, static_cast<int32_t>(written))) < 0)
        return Fail(t, kErrGeneral, "The large object could not be cut to its new length");
    if (b->ocbfp) return ReadToCallback(t, fd, loc);
    return XAL_SUCCESS;
}

// The locator of element k: the application's, or one the bind keeps for
// itself when the bind has no variable (NULL when memory runs out).
XALLobLocator *LocatorOf(XALBind *b, ub4 element, ub4 k, bool *foreign) {
    *foreign = false;
    if (b->valuep) {
        void *p = nullptr;
        const ub4 skip = b->pvskip ? b->pvskip : sizeof(void *);
        memcpy(&p, static_cast<const char *>(b->valuep) + static_cast<size_t>(element) * skip, sizeof p);
        if (p) {
            *foreign = !XALHandleIsLive(p, XAL_DTYPE_LOB);
            return static_cast<XALLobLocator *>(p);
        }
    }
    if (k >= b->cLobs) {
        auto **grown = static_cast<XALLobLocator **>(realloc(b->lobs, (k + 1) * sizeof(XALLobLocator *)));
        if (!grown) return nullptr;
        for (ub4 i = b->cLobs; i <= k; i++) grown[i] = nullptr;
        b->lobs = grown;
        b->cLobs = k + 1;
    }
    if (!b->lobs[k]) b->lobs[k] = static_cast<XALLobLocator *>(calloc(1, sizeof(XALLobLocator)));
    XALLobLocator *loc = b->lobs[k];
    if (!loc) return nullptr;
    // Each execute stores new objects: an id of an earlier one is not kept.
    memset(loc, 0, sizeof *loc);
    loc->head.handle_type = XAL_DTYPE_LOB;
    loc->len = -1;
    loc->lobj_fd = -1;
    loc->real_wlen = loc->need_wlen = loc->remain_rlen = -1;
    loc->len_in_byte = loc->allocated = -1;
    loc->backup_len = loc->backup_len_in_byte = -1;
    return loc;
}

// One iteration: the object made or looked up, served, and its id staged.
sword Iteration(const Target &t, ub4 element, ub4 k, ub4 *id) {
    XALBind *b = t.b;
    bool foreign = false;
    XALLobLocator *loc = LocatorOf(b, element, k, &foreign);
    if (!loc) return Fail(t, kErrNoMemory, " unable to allocate memory in the user side");
    if (foreign) return Fail(t, kErrLob, "The bind's value is not a LOB locator");
    // A piecewise write left waiting on the locator is not its value yet.
    if (XAL_LobWriteUnderWay(loc)) return Fail(t, kErrLob, "The LOB locator is in the middle of a piecewise write");
    ConnectionClass *conn = t.conn();
    if (!XAL_JoinLobBinds(t.run, conn))
        return Fail(t, kErrGeneral, "Could not begin a transaction for the large object");
    const bool existing = loc->loid != 0;
    Oid oid;
    if (existing) {
        oid = lo_oid_to_lob(conn, loc->loid, t.clob ? lobType_CLOB : lobType_BLOB);
    } else {
        oid = t.clob ? lo_creat_clob(conn, LO_MODE_READ_WRITE) : lo_creat_blob(conn, LO_MODE_READ_WRITE);
        if (OidValue(oid) == 0) return Fail(t, kErrGeneral, "The large object could not be created");
        // A locator names its object in 32 bits: an id past them is refused
        // before the run records it, and its object removed at once.
        if (OidValue(oid) > UINT32_MAX) {
            lob_unlink(conn, oid);
            return Fail(t, kErrGeneral, "The large object's id does not fit 32 bits");
        }
        if (!XAL_KeepLobBindObject(t.run, OidValue(oid), loc, t.iter))
            return Fail(t, kErrNoMemory, " unable to allocate memory in the user side");
    }
    if (oid.len != 4 && oid.len != 8) return Fail(t, kErrGeneral, "The server's object id has an unknown width");
    if (OidValue(oid) > UINT32_MAX) return Fail(t, kErrGeneral, "The large object's id does not fit 32 bits");
    loc->loid = static_cast<ub4>(OidValue(oid));
    loc->type = t.clob ? lobType_CLOB : lobType_BLOB;
    *id = loc->loid;

    // The server descriptor is this call's own: the locator's open mark
    // says nothing about one.
    const int32_t fd = lob_open(conn, oid, LO_MODE_READ_WRITE);
    if (fd < 0) return Fail(t, kErrGeneral, "The large object could not be opened");
    loc->updated = 0;
    loc->status_offset = 0;
    sword rc;
    {
        // The callbacks may try to free the application's locator: refused
        // until the iteration is done with it.
        XALLobBusy busy(loc);
        rc = Serve(t, fd, loc, existing);
    }
    if (lob_close(conn, fd) < 0 && rc == XAL_SUCCESS)
        rc = Fail(t, kErrGeneral, "The large object could not be closed");
    loc->updated = 0;
    loc->status_offset = 0;
    loc->real_wlen = loc->need_wlen = -1;
    return rc;
}

// The objects made are gone (all, or those of rows not stored): their
// locators name what they named before, newest first (one locator may have
// named several in turn). An application's locator freed meanwhile is left
// alone.
void Forget(const LobBindRun &run, bool all) {
    for (size_t i = run.count; i-- > 0;) {
        const LobBindMade &m = run.made[i];
        if (!all && m.stored) continue;
        if (m.app && !XALHandleIsLive(m.loc, XAL_DTYPE_LOB)) continue;
        if (m.loc->loid == m.id) m.loc->loid = m.before;
    }
}

// The binds' own transaction holds this execute's work only: rolled back.
// One the server will not roll back must not be committed later (by
// autocommit coming back on, or by the next statement's commit): the
// connection is given up, and the server's end of it takes the work.
void RollBackOwn(ConnectionClass *conn) {
    if (!CC_is_in_trans(conn)) return;
    if (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED) DBC_release_savepoint(conn);
    DBC_abort_own(conn);
    if (!CC_is_in_trans(conn)) return;
    QLOG(ERROR, "\t\tthe large-object binds' transaction could not be rolled back: the connection is given up\n");
    DBC_on_abort(conn, 3);
}

// Every iteration's object, then the ids bound.
sword BindAll(const Target &t, int16_t dir, ub4 iterations, ub4 first) {
    XALBind *b = t.b;
    SQLLEN *lens = b->pBuffer->ind ? b->pBuffer->ind
                                   : (b->pBuffer->ind = static_cast<SQLLEN *>(calloc(iterations, sizeof(SQLLEN))));
    ub4 *ids = b->pBuffer->loid ? b->pBuffer->loid
                                : (b->pBuffer->loid = static_cast<ub4 *>(calloc(iterations, sizeof(ub4))));
    if (!lens || !ids) return Fail(t, kErrNoMemory, " unable to allocate memory in the user side");
    for (ub4 k = 0; k < iterations; k++) {
        const ub4 element = first + k;
        const void *ind = b->indp ? static_cast<const char *>(b->indp) +
                                        static_cast<size_t>(element) * (b->indskip ? b->indskip : sizeof(sb2))
                                  : nullptr;
        if (ind && XAL_LoadElement<sb2>(ind) == -1) {
            lens[k] = SQL_NULL_DATA;
            ids[k] = 0;
            continue;
        }
        lens[k] = sizeof(ub4);
        Target each = t;
        each.iter = k;
        if (Iteration(each, element, k, &ids[k]) != XAL_SUCCESS) return XAL_ERROR;
    }
    const SQLSMALLINT sqltype = t.clob ? SQL_LONGVARCHAR : SQL_LONGVARBINARY;
    const RETCODE rc = MY_BindParameter(b->pStmt->hstmt, static_cast<SQLUSMALLINT>(b->position), dir, SQL_C_ULONG,
                                        sqltype, 0, 0, ids, sizeof(ub4), lens);
    QLOG(DEBUG3,
         "XAL_DATA_AT_EXEC MY_BindParameter pBind[%u].position=%u, input_output=%d, SQL_C_ULONG, %s, loid=%p, "
         "return %d\n",
         b->position - 1, b->position, dir, t.clob ? "SQL_LONGVARCHAR" : "SQL_LONGVARBINARY", (void *)ids, rc);
    if (rc != SQL_SUCCESS) return Fail(t, kErrGeneral, "The large objects' ids could not be bound");
    return XAL_SUCCESS;
}

}  // namespace

bool XAL_IsLobAtExecution(const XALBind *b) {
    return b->mode == XAL_DATA_AT_EXEC &&
           (b->dty == SQLT_LNG || b->dty == SQLT_CLOB || b->dty == SQLT_LBI || b->dty == SQLT_BLOB);
}

sword XAL_BindLobAtExecution(LobBindRun &run, XALBind *b, int16_t dir, ub4 iterations, ub4 first,
                             XALError *errhp) {
    return BindAll(Target{run, b, errhp, IsCharacter(b->dty), 0}, dir, iterations, first);
}

bool XAL_JoinLobBinds(LobBindRun &run, ConnectionClass *conn) {
    run.conn = conn;
    // Begun before anything is created, and the statement runs in it: a
    // failure rolls it all back. Autocommit would end it before the
    // statement, so it is off until the execute ends.
    if (CC_is_in_trans(conn)) return true;
    // The session is this execute's alone until its work ends.
    if (!DBC_hold_own_work(conn, false)) return false;
    if (CC_is_in_autocommit(conn)) {
        const RETCODE off = MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0);
        if (off != SQL_SUCCESS && off != SQL_SUCCESS_WITH_INFO) {
            DBC_drop_own_work(conn);
            return false;
        }
        run.switched = true;
    }
    if (!DBC_begin(conn)) {
        DBC_drop_own_work(conn);
        return false;
    }
    run.own = true;
    return true;
}

bool XAL_KeepLobBindObject(LobBindRun &run, uint64_t id, XALLobLocator *loc, size_t row) {
    if (run.count == run.room) {
        constexpr size_t kFirstRoom = 8;
        const size_t room = run.room == 0 ? kFirstRoom : run.room * 2;
        auto *grown = room <= SIZE_MAX / sizeof(LobBindMade)
                          ? static_cast<LobBindMade *>(realloc(run.made, room * sizeof(LobBindMade)))
                          : nullptr;
        if (!grown) {
            if (run.conn) lob_unlink(run.conn, CreateOid(run.conn->oid_bits == 64 ? 8 : 4, id));
            return false;
        }
        run.made = grown;
        run.room = room;
    }
    run.made[run.count++] = LobBindMade{id, loc, loc->loid, XALHandleIsLive(loc, XAL_DTYPE_LOB), row, false};
    return true;
}

void XAL_KeepLobBindRows(LobBindRun &run, const uint16_t *status, size_t rows) {
    // A piecewise execute tells its progress at each piece: only a row
    // newly run changes anything.
    if (!status) {
        if (rows <= run.rows_run) return;
        run.rows_run = rows;
    }
    for (size_t i = 0; i < run.count; i++) {
        LobBindMade &m = run.made[i];
        if (m.row >= rows) continue;
        if (!status || status[m.row] == kParamRowSucceeded || status[m.row] == kParamRowSucceededWithInfo)
            m.stored = true;
    }
}

bool XAL_SettleLobBindsForPieces(LobBindRun &run) {
    ConnectionClass *conn = run.conn;
    if (!conn || !run.own) return true;
    if (run.switched) {
        if (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED) DBC_release_savepoint(conn);
        {
            XALLockGuard lock(&conn->cs);
            conn->transact_status |= CONN_IN_AUTOCOMMIT;
        }
        run.switched = false;
        if (DBC_autocommit_end(conn) == 0) {
            XAL_EndLobBinds(run, false);
            return false;
        }
    }
    run.own = false;
    DBC_drop_own_work(conn);
    return true;
}

bool XAL_EndLobBinds(LobBindRun &run, bool ok) {
    ConnectionClass *conn = run.conn;
    bool committed = true;
    if (conn && run.own && ok && run.switched) {
        // Back in autocommit the statement's work ends as autocommit ends
        // it: committed now, or when a cursor reading in it is done.
        if (conn->transact_status & CONN_SAVEPOINT_ESTABLISHED) DBC_release_savepoint(conn);
        {
            XALLockGuard lock(&conn->cs);
            conn->transact_status |= CONN_IN_AUTOCOMMIT;
        }
        committed = DBC_autocommit_end(conn) != 0;
        if (!committed) RollBackOwn(conn);
        run.switched = false;
    }
    if (conn && (!ok || !committed)) {
        if (run.own) {
            RollBackOwn(conn);
            Forget(run, true);
        } else {
            for (size_t i = 0; i < run.count; i++)
                if (!run.made[i].stored) lob_unlink(conn, CreateOid(conn->oid_bits == 64 ? 8 : 4, run.made[i].id));
            Forget(run, false);
        }
    }
    // A connection given up has no transaction left to commit.
    if (conn && run.switched) MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(1), 0);
    if (conn && run.own) DBC_drop_own_work(conn);
    free(run.made);
    run = LobBindRun{};
    return committed;
}

void XAL_FreeBindLocators(XALBind *b) {
    for (ub4 i = 0; i < b->cLobs; i++) free(b->lobs[i]);
    free(b->lobs);
    b->lobs = nullptr;
    b->cLobs = 0;
}
