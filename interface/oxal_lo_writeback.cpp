#include "interface/oxal_lo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "statement/statement.h"
#include "convert/lobj.h"
#include "statement/attributes.h"

#include "interface/oxal_fetch.h"

pthread_mutex_t *XAL_LobLinkLock() {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    return &lock;
}

void XAL_LobUnlinkFromStmtLocked(XALLobLocator *locp) {
    // The statement's release empties its list and clears this link under
    // the link lock: a statement still linked here is not freed yet.
    if (XALStmt *st = XAL_LobStatement(locp)) deleteLobLocatorPtrListNode(&st->lobLocatorPtrList, locp);
    free(locp->column_name);
    locp->column_name = nullptr;
    locp->pCtidXminListNode = nullptr;
    locp->col_relid = 0;
    locp->col_attnum = 0;
    XAL_LobSetStatement(locp, nullptr);
    // The locator leaves its row for a value of its own (or is freed).
    XAL_LobSetRowLost(locp, false);
    locp->row_stale = 0;
}

void XAL_LobUnlinkFromStmt(XALLobLocator *locp) {
    if (!locp) return;
    XALLockGuard link(XAL_LobLinkLock());
    XAL_LobUnlinkFromStmtLocked(locp);
}

namespace {

constexpr int kErrLocator = 24801;
constexpr char kSavepoint[] = "ombrix_lob_writeback";
constexpr int kErrNotConnected = 3114;
constexpr char kSessionGone[] = "Not connected to OmbrixDB: the LOB's session has ended";
constexpr char kRowChanged[] = "the row was changed or deleted since it was fetched";
constexpr char kRowLost[] =
    "the LOB's row is no longer known: the statement that fetched it was freed or prepared again";

// Appends text between quote marks, each quote mark inside doubled.
void AppendQuoted(std::string &sql, char mark, const char *text) {
    sql += mark;
    for (const char *p = text; *p; ++p) {
        if (*p == mark) sql += mark;
        sql += *p;
    }
    sql += mark;
}

// Digits only, at least one and at most `most`; the end of the digits in *end.
bool Digits(const char *p, size_t most, const char **end) {
    size_t n = 0;
    while (p[n] >= '0' && p[n] <= '9') {
        if (++n > most) return false;
    }
    *end = p + n;
    return n > 0;
}

bool Number(const char *p, size_t most) {
    const char *end = nullptr;
    return p && Digits(p, most, &end) && *end == '\0';
}

// The call's error record: this reason alone.
void Fail(XALError *pError, const char *text) {
    InternalClearError(pError);
    InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, text, "");
}

// The session the write-back would run on has ended.
void SessionGone(XALError *pError) {
    InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrNotConnected, kSessionGone, "08003");
}

// Runs a statement without values or rows on the session.
sword RunPlain(XALSvcCtx *svc, XALStmt *st, XALError *pError, const char *sql) {
    sword rc = XALStmtPrepare(st, pError, reinterpret_cast<const XalText *>(sql), static_cast<ub4>(strlen(sql)), 1,
                              XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svc, st, pError, 1, 0, nullptr, nullptr, XAL_DEFAULT);
    return rc;
}

// The name of attribute attnum of table relid, as the catalog holds it.
bool ColumnName(XALSvcCtx *svc, XALStmt *st, XALError *pError, uint64_t relid, int attnum, std::string &name) {
    char sql[160];
    snprintf(sql, sizeof sql,
             "select attname from SYS_CATALOG.SYS_ATTRIBUTE where attrelid = %llu and attnum = %d and not "
             "attisdropped",
             static_cast<unsigned long long>(relid), attnum);
    char buf[1024] = {0};
    sb2 ind = 0;
    ub2 rlen = 0;
    XALDefine *d = nullptr;
    sword rc = XALStmtPrepare(st, pError, reinterpret_cast<const XalText *>(sql), static_cast<ub4>(strlen(sql)), 1,
                              XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(st, &d, pError, 1, buf, sizeof buf, SQLT_STR, &ind, &rlen, nullptr, XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svc, st, pError, 1, 0, nullptr, nullptr, XAL_DEFAULT);
    if (rc != XAL_SUCCESS || ind != 0 || !buf[0]) {
        if (rc != XAL_ERROR) Fail(pError, "the LOB's column is not found in its table");
        return false;
    }
    name = buf;
    return true;
}

// What a write-back needs of its statement and row, copied under the
// statement's lock: the statement's release or new prepare frees them.
struct RowOrigin {
    XALSvcCtx *svc = nullptr;
    CtidXminListNode *row = nullptr;
    std::string table, ctid, xmin, tableoid;
    std::string column;  // the column's name, read from the catalog for each write-back
    uint64_t relid = 0;
    int attnum = 0;
    bool known = false;  // the table and the whole row identity were there
    bool stale = false;  // another locator of the row's column stored its value since
};

// The UPDATE that stores the locator's value into its row, found by the
// row version the fetch saw; it returns the row's new version.
bool WriteBackText(const RowOrigin &o, const std::string &column, std::string &sql) {
    try {
        sql = "UPDATE ";
        sql += o.table;
        sql += " SET ";
        AppendQuoted(sql, '"', column.c_str());
        sql += " = :1 WHERE CTID = ";
        AppendQuoted(sql, '\'', o.ctid.c_str());
        sql += " AND XMIN = ";
        AppendQuoted(sql, '\'', o.xmin.c_str());
        sql += " AND TABLEOID = ";
        AppendQuoted(sql, '\'', o.tableoid.c_str());
        sql += " RETURNING CTID, XMIN, TABLEOID";
    } catch (...) {
        return false;
    }
    return true;
}

// Puts the row's new version into its node, under the statement's lock,
// while the locator is still tied to that node (the statement may have been
// prepared or run again during the UPDATE: its old nodes are gone then).
// False when memory runs out: the node then keeps the whole version it had,
// which the row no longer has, so a later write-back finds no row by it and
// fails instead of changing another.
// Every other locator of the same row and column (an assigned copy) holds a
// value the row no longer has: a write-back through one would silently undo
// this one, so it is marked to be refused.
bool KeepNewVersion(XALStmt *st, XALLobLocator *locp, CtidXminListNode *row, const std::string &ctid,
                    const std::string &xmin, const std::string &tableoid) {
    XALLockGuard lock(&st->cs);
    if (XAL_LobStatement(locp) != st || locp->pCtidXminListNode != row) return true;
    {
        XALLockGuard link(XAL_LobLinkLock());
        for (LobLocatorPtrListNode *n = st->lobLocatorPtrList.head; n; n = n->next) {
            XALLobLocator *other = n->pLob;
            if (other && other != locp && other->pCtidXminListNode == row &&
                other->col_relid == locp->col_relid && other->col_attnum == locp->col_attnum)
                other->row_stale = 1;
        }
    }
    char *texts[3] = {strdup(ctid.c_str()), strdup(xmin.c_str()), strdup(tableoid.c_str())};
    if (!texts[0] || !texts[1] || !texts[2]) {
        for (char *t : texts) free(t);
        return false;
    }
    char **slots[3] = {&row->ctid, &row->xmin, &row->tableoid};
    for (int i = 0; i < 3; i++) {
        free(*slots[i]);
        *slots[i] = texts[i];
    }
    return true;
}

// The work of one write-back is undone as a whole: in the application's
// transaction behind a savepoint, or in a transaction of its own when the
// session commits every statement.
class WriteScope {
public:
    WriteScope(XALSvcCtx *svc, XALStmt *st, ConnectionClass *conn) : svc_(svc), st_(st), conn_(conn) {}
    ~WriteScope() { Release(); }
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

    bool Begin(XALError *pError) {
        // Neither road may be taken inside another call's own transaction:
        // this work would be undone with that call's.
        if (!XAL_SessionFree(conn_, pError)) return false;
        own_ = CC_is_in_autocommit(conn_);
        if (own_) {
            // The transaction is this write-back's alone until it ends: no
            // other statement of the session may join it.
            if (!DBC_hold_own_work(conn_, true)) {
                XAL_ReportSessionBusy(pError);
                return false;
            }
            held_ = true;
            return XALTransStart(svc_, pError, 0, 0) == XAL_SUCCESS;
        }
        // A name of this write-back's own: another thread's write-back on
        // the session must not roll back to (or release) this one's.
        static std::atomic<unsigned long> next{0};
        snprintf(name_, sizeof name_, "%s_%lu", kSavepoint, next.fetch_add(1, std::memory_order_relaxed));
        char sql[96];
        snprintf(sql, sizeof sql, "SAVEPOINT %s", name_);
        saved_ = RunPlain(svc_, st_, pError, sql) == XAL_SUCCESS;
        return saved_;
    }
    // Keeps the work (true) or undoes it; false when keeping it failed.
    bool End(bool keep, XALError *pError) {
        if (own_) {
            // A rollback's own record (without an error handle) stays on the connection.
            const sword rc = keep ? XALTransCommit(svc_, pError, 0) : XALTransRollback(svc_, nullptr, 0);
            if (!CC_is_in_autocommit(conn_) && !CC_is_in_trans(conn_))
                MY_SetConnectAttr(conn_, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(1), 0);
            Release();
            return !keep || rc == XAL_SUCCESS;
        }
        if (!saved_) return !keep;
        char sql[96];
        XALError *quiet = nullptr;
        if (!keep && XALHandleAlloc(svc_->pEnv, reinterpret_cast<void **>(&quiet), XAL_HTYPE_ERROR, 0, nullptr) !=
                         XAL_SUCCESS)
            return true;  // the transaction stays as the failure left it
        if (!keep) {
            snprintf(sql, sizeof sql, "ROLLBACK TO SAVEPOINT %s", name_);
            RunPlain(svc_, st_, quiet, sql);
        }
        snprintf(sql, sizeof sql, "RELEASE SAVEPOINT %s", name_);
        const bool ok = RunPlain(svc_, st_, keep ? pError : quiet, sql) == XAL_SUCCESS || !keep;
        if (quiet) XALHandleFree(quiet, XAL_HTYPE_ERROR);
        return ok;
    }

private:
    void Release() {
        if (held_) DBC_drop_own_work(conn_);
        held_ = false;
    }

    XALSvcCtx *svc_;
    XALStmt *st_;
    ConnectionClass *conn_;
    bool own_ = false;
    bool held_ = false;
    bool saved_ = false;
    char name_[64] = {0};
};

}  // namespace

bool XAL_IsRowIdentityText(const char *ctid, const char *xmin, const char *tableoid) {
    // ctid "(block,offset)", xmin and tableoid unsigned decimal numbers.
    const char *p = ctid;
    if (!p || *p++ != '(' || !Digits(p, 10, &p) || *p++ != ',' || !Digits(p, 5, &p) || *p++ != ')' || *p)
        return false;
    return Number(xmin, 20) && Number(tableoid, 20);
}

int writeLobToDB(XALLobLocator *locp, XALError *pError) {
    static const char func[] = "writeLobToDB";
    XALStmt *st = XAL_LobStatement(locp);
    if (!st) {
        if (!XAL_LobRowLost(locp)) return 0;
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, kRowLost, "");
        return -1;
    }
    // The statement stays (its release waits) while this write uses its row
    // node. Its lock is held only while what the UPDATE needs is copied from
    // it (its release or new prepare frees the table name and row texts under
    // that lock), not while statements run: a call on the statement that
    // waits for its session must not wait for this one as well.
    XALHandleHold hold(st, XAL_HTYPE_STMT);
    RowOrigin o;
    try {
        if (hold.held()) {
            XALLockGuard lock(&st->cs);
            if (XAL_LobStatement(locp) == st) {
                // The fetching statement's own session: the row lock of its
                // FOR UPDATE belongs to that session's transaction.
                o.svc = st->pSvcCtx;
                o.row = locp->pCtidXminListNode;
                o.relid = locp->col_relid;
                o.attnum = locp->col_attnum;
                {
                    XALLockGuard link(XAL_LobLinkLock());
                    o.stale = locp->row_stale != 0;
                }
                const CtidXminListNode *row = o.row;
                o.known = st->table_name && row && row->ctid && row->xmin && row->tableoid;
                if (o.known) {
                    o.table = st->table_name;
                    o.ctid = row->ctid;
                    o.xmin = row->xmin;
                    o.tableoid = row->tableoid;
                }
            }
        }
    } catch (...) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, "out of memory for the LOB's write-back", "");
        return -1;
    }
    XALSvcCtx *svc = o.svc;
    if (!svc) {  // the statement is being released or prepared again: its row goes with it
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, kRowLost, "");
        return -1;
    }
    if (!XALHandleIsLive(svc, XAL_HTYPE_SVCCTX)) {
        SessionGone(pError);
        return -1;
    }
    if (o.attnum <= 0) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator,
                         "the LOB's column is not a column of the table the query updates: its value cannot be "
                         "stored back into the row",
                         "");
        return -1;
    }
    if (!o.known) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, "the LOB's row is not known", "");
        return -1;
    }
    if (!XAL_IsRowIdentityText(o.ctid.c_str(), o.xmin.c_str(), o.tableoid.c_str())) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, "the LOB's row identity is malformed", "");
        return -1;
    }
    if (o.stale) {
        // As a row changed by another session: the locator keeps its new
        // value, and a new fetch gives it the row's.
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, kRowChanged, "");
        return XAL_LOB_ROW_CHANGED;
    }
    XALStmt *up = nullptr;
    sword rc = XAL_AllocInContext(svc->pEnv, svc, reinterpret_cast<void **>(&up), XAL_HTYPE_STMT);
    if (rc != XAL_SUCCESS) {
        // The context refuses a statement when it has no session (ended by a
        // logoff or a session end) or the session no connection.
        if (rc == XAL_INVALID_HANDLE)
            SessionGone(pError);
        else
            InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, kErrLocator, "out of memory for the LOB's write-back",
                             "");
        return -1;
    }
    ConnectionClass *conn = up->hstmt ? SC_get_conn(up->hstmt) : nullptr;
    std::string sql;
    if (!conn || !ColumnName(svc, up, pError, o.relid, o.attnum, o.column)) {
        if (!conn) {
            InternalClearError(pError);
            SessionGone(pError);
        }
        XALHandleFree(up, XAL_HTYPE_STMT);
        return -1;
    }
    if (!WriteBackText(o, o.column, sql)) {
        Fail(pError, "out of memory for the LOB's write-back");
        XALHandleFree(up, XAL_HTYPE_STMT);
        return -1;
    }
    QLOG(DEBUG3, "%s: %s\n", func, sql.c_str());
    WriteScope scope(svc, up, conn);
    if (!scope.Begin(pError)) {
        XALHandleFree(up, XAL_HTYPE_STMT);
        return -1;
    }
    // The bind below puts the value into a new large object when the column
    // holds ids: the locator's id says which, and a failure removes it.
    const ub4 oldId = locp->loid;
    XALLobLocator *value = locp;
    XALBind *bind = nullptr;
    XALDefine *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
    char ctid[64] = {0}, xmin[32] = {0}, tableoid[32] = {0};
    sb2 ind1 = 0, ind2 = 0, ind3 = 0;
    rc = XALStmtPrepare(up, pError, reinterpret_cast<const XalText *>(sql.c_str()), static_cast<ub4>(sql.size()), 1,
                        XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALBindByPos(up, &bind, pError, 1, &value, sizeof value,
                          locp->type == lobType_CLOB ? SQLT_CLOB : SQLT_BLOB, nullptr, nullptr, nullptr, 0, nullptr,
                          XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(up, &d1, pError, 1, ctid, sizeof ctid, SQLT_CTID, &ind1, nullptr, nullptr, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(up, &d2, pError, 2, xmin, sizeof xmin, SQLT_XMIN, &ind2, nullptr, nullptr, XAL_DEFAULT);
    if (rc == XAL_SUCCESS)
        rc = XALDefineByPos(up, &d3, pError, 3, tableoid, sizeof tableoid, SQLT_TABLEOID, &ind3, nullptr, nullptr,
                            XAL_DEFAULT);
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svc, up, pError, 1, 0, nullptr, nullptr, XAL_DEFAULT);
    int result = rc == XAL_SUCCESS ? 0 : -1;
    const char *why = nullptr;  // this call's own reason for a failure
    std::string newCtid, newXmin, newTable;
    if (rc == XAL_NO_DATA) {
        why = kRowChanged;
        result = XAL_LOB_ROW_CHANGED;
    } else if (result == 0) {
        newCtid = ctid;
        newXmin = xmin;
        newTable = tableoid;
        const bool shaped = ind1 == 0 && ind2 == 0 && ind3 == 0 &&
                            XAL_IsRowIdentityText(newCtid.c_str(), newXmin.c_str(), newTable.c_str());
        // More than one row took the value: the row identity named no single row.
        if (XALStmtFetch2(up, pError, 1, XAL_FETCH_NEXT, 0, XAL_DEFAULT) != XAL_NO_DATA) {
            why = "the write-back changed more than one row: it is undone";
            result = -1;
        } else if (!shaped) {
            why = "the row's new version is malformed: the write-back is undone";
            result = -1;
        }
    }
    if (result == 0 && locp->loid != oldId && locp->made_loid != 0 && locp->made_loid != locp->loid &&
        lob_unlink(conn, CreateOid(conn->oid_bits == 64 ? 8 : 4, locp->made_loid)) < 0) {
        // The object this locator's previous write-back made is named by
        // nothing once the row holds the new one: it goes in the same work.
        why = "the LOB's previous large object could not be removed";
        result = -1;
    }
    // Undone, the work takes the object made for this write with it; the
    // record of the failure is this call's (or the server's), not the undo's.
    if (!scope.End(result == 0, pError) && result == 0) result = -1;
    // The row's new version is the locator's once the work is kept: a write
    // undone leaves the row, and so the version to retry with, as it was.
    const bool landed = result == 0;
    // The value is stored: a version that cannot be kept only makes the
    // next write-back through this locator fail.
    if (landed && !KeepNewVersion(st, locp, o.row, newCtid, newXmin, newTable))
        QLOG(WARNING, "%s: the row's new version could not be kept: a later write-back will not find the row\n",
             func);
    if (why) Fail(pError, why);
    if (!landed) {
        locp->loid = oldId;
    } else if (locp->loid != oldId) {
        locp->made_loid = locp->loid;
    }
    XALHandleFree(up, XAL_HTYPE_STMT);
    QLOG(DEBUG2, "%s: returning %d\n", func, result);
    return result;
}
