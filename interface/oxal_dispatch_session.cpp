// The session side of multi-host dispatch: the master search, the chain
// with the master at its head and the read weights, the reconnects, and the
// choice of the connection a statement runs on.
//
// Locks: statement handle, then service context, then the session's cs,
// then a connection's. The chain (hdbc, nextConnection) changes only under
// both the context's and the session's lock, so a reader holding either
// sees it whole; the weights, isInWriteTransaction and isSendToAll change
// under the session's lock (a transaction's end, holding the connection's
// lock, also clears isInWriteTransaction: it is read and written
// atomically). The monitor's table is read without a lock.
#include "interface/oxal_dispatch_session.h"

#include <cstdint>
#include <cstring>

#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "interface/oxal_dispatch.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_monitor.h"
#include "statement/attributes.h"
#include "statement/diagnostics.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr int kErrGeneral = 65001;
constexpr char kNoMaster[] = "All servers are not master.";
constexpr char kCannotMove[] = "The statement cannot be moved to another connection of the session";
constexpr char kNoStatement[] = "The statement has no engine statement";
constexpr char kRecoveryQuery[] = " select * from sys_is_in_recovery()";

// The chain's writers: the context's lock (when the session is on one),
// then the session's.
class ChainLock {
public:
    explicit ChainLock(XALSession *s)
        : ctx_(XALHandleIsLive(s->pSvcCtx, XAL_HTYPE_SVCCTX) ? &s->pSvcCtx->cs : nullptr),
          sess_(&s->cs) {}

private:
    // Taken in this order, released in the reverse one.
    MutexLock ctx_;
    MutexLock sess_;
};

bool InTransaction(ConnectionClass *conn) {
    XALLockGuard lock(&conn->cs);
    return CC_is_in_trans(conn);
}

int ChainLength(const ConnectionClass *head) {
    int n = 0;
    for (const ConnectionClass *c = head; c; c = c->nextConnection) n++;
    return n;
}

const char *Host(const ConnectionClass *conn) { return conn ? conn->connInfo.server : ""; }

// Connects a connection of the session again, its lock held by the caller:
// the new session starts in the session's own mode (after a transaction was
// lost with the former one, in a transaction until the application ends
// it). False with the socket gone when the connect fails.
bool Reconnect(XALSession *usrhp, ConnectionClass *conn) {
    // A host the monitor does not list is not worth a connect (one that
    // accepts and never answers would hold the caller).
    const unsigned serial = getAvailableIPSerialNo(Host(conn));
    if (serial == 0) {
        QLOG(DEBUG3, "\t\t%s is not available: not connected again\n", Host(conn));
        return false;
    }
    conn->dispatch_member = true;
    // A failed connect leaves no socket behind.
    if (DBC_connect(conn, 0, nullptr) < 1) {
        QLOG(DEBUG3, "\t\treconnect to %s failed\n", Host(conn));
        return false;
    }
    conn->dispatch_serial = serial;
    const bool autocommit = usrhp->AutoCommit && !conn->transaction_lost;
    MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(autocommit)), 0);
    QLOG(DEBUG3, "\t\treconnected to %s\n", Host(conn));
    return true;
}

// Reconnects the session's lost connections and, with `force`, those whose
// host the monitor no longer lists as when they were made (gone, or moved
// to another place: a failover or a restart). A healthy connection whose
// host is listed as before keeps its session and whatever transaction it
// has. A connection another thread is in is left alone. 0 when every
// connection of the session is connected afterwards, else -1.
int ReconnectAll(XALSession *usrhp, bool force) {
    if (!usrhp || !usrhp->hdbc) return -2;
    XALLockGuard sessLock(&usrhp->cs);
    int result = 0;
    for (ConnectionClass *c = usrhp->hdbc; c; c = c->nextConnection) {
        if (pthread_mutex_trylock(&c->cs) != 0) continue;
        if (c->status == CONN_EXECUTING) {
            pthread_mutex_unlock(&c->cs);
            continue;
        }
        bool lost = !c->sock || c->status != CONN_CONNECTED;
        if (!lost && force && getAvailableIPSerialNo(Host(c)) != c->dispatch_serial) {
            QLOG(DEBUG3, "\t\tthe host %s changed under its connection: connect again\n", Host(c));
            // The former session ends as a lost one: a transaction open in
            // it is reported lost to the application.
            DBC_on_abort(c, 3);
            lost = true;
        }
        if (lost && !Reconnect(usrhp, c)) result = -1;
        pthread_mutex_unlock(&c->cs);
    }
    return result;
}

}  // namespace

bool isMasterServer(ConnectionClass *hdbc) {
    if (!hdbc) return false;
    XALLockGuard lock(&hdbc->cs);
    if (!hdbc->sock || (hdbc->status != CONN_CONNECTED && hdbc->status != CONN_EXECUTING)) return false;
    // Inside the application's transaction a refusal must not abort it.
    QResultClass *res = DBC_send_guarded_query(hdbc, kRecoveryQuery, 0);
    bool master = false;
    if (res && !DBC_query_failed(res) && res->num_total_rows == 1 && res->num_fields >= 1 && res->backend_tuples) {
        const char *v = static_cast<const char *>(res->backend_tuples[0].value);
        master = v && strcasecmp(v, "f") == 0;
    }
    QR_Destructor(res, false);
    return master;
}

ConnectionClass *findMasterHdbc(XALSession *usrhp) {
    if (!usrhp) return nullptr;
    XALLockGuard lock(&usrhp->cs);
    for (ConnectionClass *c = usrhp->hdbc; c; c = c->nextConnection) {
        bool connected;
        {
            XALLockGuard connLock(&c->cs);
            connected = c->sock && c->status == CONN_CONNECTED;
        }
        if (connected && isMasterServer(c)) return c;
    }
    return nullptr;
}

int rearrangeHdbc(XALSession *usrhp, XALError *errhp) {
    if (!usrhp || !usrhp->hdbc) return -2;
    ChainLock lock(usrhp);
    ConnectionClass *head = usrhp->hdbc;
    // The head's weight is the service's share for the master (the first
    // connection carries it from the service file, and every rearrange
    // gives it to the head).
    const int headWeight = head->weight;
    int result = 0;
    if (!usrhp->UseVIP) {
        ConnectionClass *master = findMasterHdbc(usrhp);
        if (master) {
            for (ConnectionClass *c = usrhp->hdbc; c; c = c->nextConnection) c->master = master;
            if (master != head) {
                XALLockGuard reach(XAL_InterruptLock());
                ConnectionClass *prev = head;
                while (prev->nextConnection != master) prev = prev->nextConnection;
                prev->nextConnection = master->nextConnection;
                master->nextConnection = head;
                usrhp->hdbc = master;
            }
            QLOG(DEBUG3, "\t\tthe master is %s\n", Host(master));
        } else {
            if (errhp) {
                InternalClearError(errhp);
                InternalSetError(errhp, XAL_ERRSRC_CONNECTION, head, kErrGeneral, kNoMaster, "00000");
            }
            result = -1;
        }
    }
    // A virtual address always reaches the master: no search, but reads are
    // still spread by the weights.
    int total = 0;
    XAL_SetWeights(usrhp->hdbc, headWeight, &total);
    usrhp->iTotalWeight = total;
    QLOG(DEBUG3, "\t\t%d connections, master weight %d, total %d\n", ChainLength(usrhp->hdbc), headWeight, total);
    return result;
}

int forceReconnectAllHdbc(XALSession *usrhp, XALError *errhp) {
    (void)errhp;
    return ReconnectAll(usrhp, true);
}

int reconnectAllHdbc(XALSession *usrhp, XALError *errhp) {
    (void)errhp;
    return ReconnectAll(usrhp, false);
}

int XAL_MoveStatement(XALStmt *stmtp, ConnectionClass *to, XALError *errhp) {
    StatementClass *hstmt = stmtp ? stmtp->hstmt : nullptr;
    if (!hstmt || !to) {
        if (errhp) {
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kNoStatement, "HY000");
        }
        return -1;
    }
    if (hstmt->hdbc == to) return 0;
    // Held ref cursors of the execute before are closed on the connection
    // they are open on, and the kept plan record names that connection.
    XAL_GiveUpRefCursors(stmtp);
    XAL_StmtReleasePlan(stmtp);
    if (DBC_move_statement(hstmt, to)) return 0;
    QLOG(ERROR, "%s: stmtp=%p cannot move to %s\n", "XAL_MoveStatement", (void *)stmtp, Host(to));
    if (errhp) {
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kCannotMove, "HY000");
    }
    return -1;
}

int pickTheConnection(XALStmt *stmtp, XALError *errhp) {
    XALSession *sess = stmtp ? stmtp->pSession : nullptr;
    if (!sess || !stmtp->hstmt) {
        if (errhp) {
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kNoStatement, "HY000");
        }
        return -1;
    }
    const char *sql = stmtp->sql ? reinterpret_cast<const char *>(stmtp->sql) : "";
    ConnectionClass *chosen = nullptr;
    stmtp->send_to_all = 0;
    {
        XALLockGuard lock(&sess->cs);
        ConnectionClass *m = sess->hdbc;
        if (!m) {
            if (errhp) {
                InternalClearError(errhp);
                InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, kNoStatement, "HY000");
            }
            return -1;
        }
        // The transaction that matters is the master's: it is where the
        // session's writes run.
        const bool masterInTrans = InTransaction(m);
        if (masterInTrans && __atomic_load_n(&sess->isInWriteTransaction, __ATOMIC_RELAXED)) {
            chosen = m;
            // Transaction control and settings still reach every server: a
            // commit or rollback also ends what reads opened on the others.
            if (XAL_ClassifyStatement(sql, strlen(sql)) == XAL_STMT_ALL) {
                sess->isSendToAll = 1;
                stmtp->send_to_all = 1;
            }
        } else {
            switch (XAL_ClassifyStatement(sql, strlen(sql))) {
                case XAL_STMT_READ:
                    chosen = XAL_WeightedPick(m, sess->iTotalWeight);
                    if (!chosen) chosen = m;
                    __atomic_store_n(&sess->isInWriteTransaction, 0, __ATOMIC_RELAXED);
                    break;
                case XAL_STMT_ALL:
                    chosen = m;
                    sess->isSendToAll = 1;
                    stmtp->send_to_all = 1;
                    break;
                default: {
                    chosen = m;
                    // A write outside autocommit opens the transaction it
                    // runs in: the reads after it in that transaction must
                    // see it, on the master.
                    bool autocommit;
                    {
                        XALLockGuard connLock(&m->cs);
                        autocommit = CC_is_in_autocommit(m);
                    }
                    const bool writeTrans = masterInTrans || !autocommit;
                    if (writeTrans && !__atomic_load_n(&sess->isInWriteTransaction, __ATOMIC_RELAXED))
                        QLOG(DEBUG3, "The statement switches to write transaction: %s . \n", sql);
                    __atomic_store_n(&sess->isInWriteTransaction, writeTrans ? 1 : 0, __ATOMIC_RELAXED);
                    break;
                }
            }
        }
    }
    return XAL_MoveStatement(stmtp, chosen, errhp);
}
