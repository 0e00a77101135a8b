#include "interface/oxal_lo.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "statement/statement.h"
#include "convert/lobj.h"

#include "interface/oxal_fetch.h"

void XAL_LobUnlinkFromStmt(XALLobLocator *locp) {
    if (!locp) return;
    XALStmt *st = locp->stmtp;
    if (st && XALHandleIsLive(st, XAL_HTYPE_STMT)) {
        XALLockGuard lock(&st->cs);
        // The statement's own release empties its list under this lock and
        // clears the locator's link: only a link still in place is undone.
        if (locp->stmtp == st) deleteLobLocatorPtrListNode(&st->lobLocatorPtrList, locp);
    }
    free(locp->column_name);
    locp->column_name = nullptr;
    locp->stmtp = nullptr;
    locp->pCtidXminListNode = nullptr;
}

namespace {

// Appends text between quote marks, each quote mark inside doubled.
void AppendQuoted(std::string &sql, char mark, const char *text) {
    sql += mark;
    for (const char *p = text; *p; ++p) {
        if (*p == mark) sql += mark;
        sql += *p;
    }
    sql += mark;
}

// The UPDATE that stores the locator's value into its row, found by the
// row version the fetch saw; it returns the row's new version.
bool WriteBackText(const XALLobLocator *locp, std::string &sql) {
    const XALStmt *st = locp->stmtp;
    const CtidXminListNode *row = locp->pCtidXminListNode;
    if (!st->table_name || !locp->column_name || !row || !row->ctid || !row->xmin) return false;
    try {
        sql = "UPDATE ";
        sql += st->table_name;
        sql += " SET ";
        AppendQuoted(sql, '"', locp->column_name);
        sql += " = :1 WHERE CTID = ";
        AppendQuoted(sql, '\'', row->ctid);
        sql += " AND XMIN = ";
        AppendQuoted(sql, '\'', row->xmin);
        sql += " RETURNING CTID, XMIN";
    } catch (...) {
        return false;
    }
    return true;
}

// Replaces a row text by a copy of `text`; false when memory runs out.
bool ReplaceText(char **slot, const char *text) {
    char *copy = strdup(text);
    if (!copy) return false;
    free(*slot);
    *slot = copy;
    return true;
}

}  // namespace

int writeLobToDB(XALLobLocator *locp, XALError *pError) {
    static const char func[] = "writeLobToDB";
    XALStmt *st = locp->stmtp;
    if (!st) return 0;
    // The fetching statement's own session: the row lock of its FOR UPDATE
    // belongs to that session's transaction.
    XALSvcCtx *svc = XALHandleIsLive(st, XAL_HTYPE_STMT) ? st->pSvcCtx : nullptr;
    if (!svc || !XALHandleIsLive(svc, XAL_HTYPE_SVCCTX)) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, 24801, "the LOB's statement has no session", "");
        return -1;
    }
    std::string sql;
    if (!WriteBackText(locp, sql)) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, 24801, "the LOB's row is not known", "");
        return -1;
    }
    QLOG(DEBUG3, "%s: %s\n", func, sql.c_str());
    XALStmt *up = nullptr;
    sword rc = XAL_AllocInContext(svc->pEnv, svc, reinterpret_cast<void **>(&up), XAL_HTYPE_STMT);
    if (rc != XAL_SUCCESS) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, 24801, "out of memory for the LOB's write-back", "");
        return -1;
    }
    // The bind below puts the value into a new large object when the column
    // holds ids: the locator's id says which, and a failure removes it.
    const ub4 oldId = locp->loid;
    XALLobLocator *value = locp;
    XALBind *bind = nullptr;
    XALDefine *d1 = nullptr, *d2 = nullptr;
    char ctid[64] = {0}, xmin[32] = {0};
    sb2 ind1 = 0, ind2 = 0;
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
    if (rc == XAL_SUCCESS) rc = XALStmtExecute(svc, up, pError, 1, 0, nullptr, nullptr, XAL_DEFAULT);
    int result = rc == XAL_SUCCESS ? 0 : -1;
    if (rc == XAL_NO_DATA) {
        InternalClearError(pError);
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, 24801, "the row was changed or deleted since it was fetched",
                         "");
        result = XAL_LOB_ROW_CHANGED;
    } else if (result == 0 && (ind1 != 0 || ind2 != 0 || !ReplaceText(&locp->pCtidXminListNode->ctid, ctid) ||
                               !ReplaceText(&locp->pCtidXminListNode->xmin, xmin))) {
        InternalSetError(pError, XAL_ERRSRC_NONE, nullptr, 24801, "the row's new version could not be kept", "");
        result = -1;
    }
    if (result != 0 && locp->loid != oldId) {
        // The object made for this write reached no row.
        if (ConnectionClass *conn = up->hstmt ? SC_get_conn(up->hstmt) : nullptr)
            lob_unlink(conn, CreateOid(conn->oid_bits == 64 ? 8 : 4, locp->loid));
        locp->loid = oldId;
    }
    XALHandleFree(up, XAL_HTYPE_STMT);
    QLOG(DEBUG2, "%s: returning %d\n", func, result);
    return result;
}
