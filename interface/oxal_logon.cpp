// Logon and logoff, server attach and detach, session begin and end, the
// server version and the close-socket call.
#include "interface/oxal_logon.h"

#include <pthread.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/misc.h"
#include "interface/oxal_dispatch_session.h"
#include "interface/oxal_monitor.h"
#include "interface/oxal_service.h"
#include "interface/oxal_stmt_session.h"
#include "interface/oxal_text.h"
#include "statement/attributes.h"
#include "statement/diagnostics.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr int kServiceError = 65001;
constexpr char kNoServiceFile[] = "Can not find sys_service.conf";
constexpr char kNoDatabase[] = "dbname does not been set";
constexpr char kAllUnavailable[] = "All servers are unavailable";
constexpr char kAlreadyBegun[] = "The session has already been begun";
constexpr char kConnStrTooLong[] = "The connect string is too long";
constexpr char kNoMemory[] = "Out of memory";
constexpr char kCannotConnect[] = "Could not connect to the server";
constexpr char kNoUser[] = "The session has no user name: one is set on the session handle before it is begun";
constexpr char kNoConnection[] = "The session's engine connection cannot be made";
// The longest the first pass of the monitor may take for one host: the
// transport's connect (3 s), the probe's login and its answer, each bounded.
constexpr int kMonitorWaitPerHost = 3 + 2 * XAL_MONITOR_PROBE_SECONDS + 2;
// A session whose connection another thread still uses is not ended.
constexpr int kSessionInUse = 45010;
constexpr char kSessionInUseText[] = "The session's connection is still executing";
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr char kDefaultPort[] = "54321";
// Engine connection attribute of autocommit.
constexpr SQLINTEGER kAttrAutocommit = 102;

const char *OrNull(const void *p) { return p ? static_cast<const char *>(p) : "(NULL)"; }

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

XalText *CopyText(const char *s, size_t len) {
    auto *t = static_cast<XalText *>(malloc(len + 1));
    if (!t) return nullptr;
    memcpy(t, s, len);
    t[len] = 0;
    return t;
}

bool ReplaceText(XalText **slot, const std::string &value) {
    XalText *t = CopyText(value.data(), value.size());
    if (!t) return false;
    free(*slot);
    *slot = t;
    return true;
}

void ReportError(XALError *errhp, const char *msg) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kServiceError, msg, "00000");
}

// The session's host list becomes the one host of an identifier.
bool SetSingleHost(XALSession *usrhp, const std::string &host) {
    XAL_FreeSessionServers(usrhp);
    auto **list = static_cast<char **>(calloc(1, sizeof(char *)));
    char *copy = list ? strdup(host.c_str()) : nullptr;
    if (!copy) {
        free(list);
        return false;
    }
    list[0] = copy;
    usrhp->pServers = list;
    usrhp->cServers = 1;
    usrhp->cAllocated = 1;
    return true;
}

// Step 1 of session begin: the identifier into the session's host list,
// port and database. False on any failure of the step.
bool ResolveIdentifier(XALSession *usrhp, const char *dblink) {
    // Dispatch is the service's to ask for: a handle begun on a dispatch
    // service before does not carry the mode into this one.
    usrhp->UseDispatch = 0;
    usrhp->UseVIP = 0;
    if (XAL_IsHostIdentifier(dblink)) {
        XALConnectIdentifier id;
        if (!XAL_ParseHostIdentifier(dblink, &id)) {
            QLOG(ERROR, "%s: malformed connect identifier\n", "GetConnInfo");
            return false;
        }
        return ReplaceText(&usrhp->Port, id.port) && ReplaceText(&usrhp->Database, id.database) &&
               SetSingleHost(usrhp, id.host);
    }
    return GetConnInfo(usrhp, dblink, nullptr) == 0;
}

// The newest diagnostic of the session's engine connection onto the error
// handle. A connect refused before it reached the server leaves none: then
// the reason (no user name) or that the connect failed.
void ReportConnectFailure(XALError *errhp, XALSession *usrhp) {
    ConnectionClass *conn = usrhp->hdbc;
    SQLCHAR state[16] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[4096] = {0};
    SQLSMALLINT len = 0;
    const SQLSMALLINT rec = static_cast<SQLSMALLINT>(conn->err_count > 0 ? conn->err_count : 1);
    const RETCODE rc =
        MY_GetDiagRec(SQL_HANDLE_DBC, conn, rec, state, &native, msg, sizeof msg, &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        ReportError(errhp, usrhp->User && usrhp->User[0] ? kCannotConnect : kNoUser);
        return;
    }
    if (usrhp->Print) printf("[XALSessionBegin]: %s\n", reinterpret_cast<const char *>(msg));
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_CONNECTION, conn, native,
                     reinterpret_cast<const char *>(msg), reinterpret_cast<const char *>(state));
}

enum class HostOutcome { Connected, Failed, Skipped, TooLong, NoMemory };

// Overwrites a connect string (it holds the password) before it goes.
void WipeText(char *s, size_t size) {
    volatile char *p = s;
    for (size_t i = 0; i < size && p[i]; i++) p[i] = 0;
}

// Opens the engine connection of one host. In dispatch mode a host the
// monitor does not list only gets its settings (a later reconnect uses
// them), and the connection is marked as a dispatch one, whose socket
// gives up on a host the monitor drops.
HostOutcome ConnectHost(XALSession *usrhp, ConnectionClass *conn, const char *host, int index,
                        bool dispatch) {
    std::unique_ptr<char, FreeDeleter> connStr(static_cast<char *>(malloc(XAL_CONNSTR_SIZE)));
    if (!connStr) return HostOutcome::NoMemory;
    if (getODBCConnStr(usrhp, conn, host, connStr.get(), XAL_CONNSTR_SIZE) != 0) return HostOutcome::TooLong;
    if (usrhp->Print) printf("[XALSessionBegin]: connect\n");
    // The mark is the service's of this begin: a connection left from a
    // dispatch begin that failed must not carry it into an ordinary one.
    conn->dispatch_member = dispatch;
    conn->dispatch_serial = 0;
    if (dispatch) {
        conn->dispatch_serial = getAvailableIPSerialNo(host);
        if (conn->dispatch_serial == 0) {
            QLOG(DEBUG3, "\t\t%s is not available: its connection is not made\n", host);
            MY_DriverInit(conn, nullptr, reinterpret_cast<const SQLCHAR *>(connStr.get()), SQL_NTS);
            WipeText(connStr.get(), XAL_CONNSTR_SIZE);
            return HostOutcome::Skipped;
        }
    }
    if (qlog_on.load(std::memory_order_relaxed)) {
        std::unique_ptr<char, FreeDeleter> hidden(hide_password(connStr.get()));
        QLOG(DEBUG3, "\t\tMY_DriverConnect: usrhp->hdbc=%p, connIn=%s\n", (void *)conn,
             hidden ? hidden.get() : "");
    }
    SQLCHAR out[XAL_CONNSTR_SIZE];
    SQLSMALLINT outLen = 0;
    const RETCODE rc =
        MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(connStr.get()), SQL_NTS,
                         out, sizeof out, &outLen, 0);
    // The completed string holds the password as well.
    volatile SQLCHAR *wipe = out;
    for (size_t i = 0; i < sizeof out; i++) wipe[i] = 0;
    WipeText(connStr.get(), XAL_CONNSTR_SIZE);

    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (usrhp->Print) printf("[XALSessionBegin]: connected to %s\n", host);
        MY_SetConnectAttr(conn, kAttrAutocommit,
                          reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(usrhp->AutoCommit ? 1 : 0)),
                          0);
        return HostOutcome::Connected;
    }
    if (usrhp->Print) printf("No.%d server disabled\n", index);
    QLOG(ERROR, "\t\tNo.%d server disabled\n", index);
    return HostOutcome::Failed;
}

// Frees the connections chained behind the session's first one (a dispatch
// session's further connections: they hold no statements at begin) and
// closes the first one's session, keeping its statements; the caller holds
// the context's lock.
void DropDispatchConnections(XALSession *usrhp) {
    ConnectionClass *head = usrhp->hdbc;
    ConnectionClass *c = nullptr;
    {
        XALLockGuard sessLock(&usrhp->cs);
        XALLockGuard reach(XAL_InterruptLock());
        c = head->nextConnection;
        head->nextConnection = nullptr;
    }
    while (c) {
        ConnectionClass *next = c->nextConnection;
        if (c->status != CONN_NOT_CONNECTED) MY_Disconnect(c);
        if (MY_FreeConnect(c) != SQL_SUCCESS)
            QLOG(ERROR, "%s: MY_FreeConnect(%p) failed\n", "XALSessionBegin", (void *)c);
        c = next;
    }
    XALLockGuard connLock(&head->cs);
    if (head->sock && head->status == CONN_CONNECTED) DBC_on_abort(head, 3);
    head->master = nullptr;
}

// One further engine connection per further host, chained behind the first
// with its settings. False when one cannot be made (those made are freed).
bool MakeDispatchConnections(XALSession *usrhp) {
    ConnectionClass *prev = usrhp->hdbc;
    for (int i = 1; i < usrhp->cServers; i++) {
        HDBC hdbc = nullptr;
        pthread_mutex_lock(&usrhp->pEnv->henv->cs);
        const RETCODE rc = MY_AllocConnect(usrhp->pEnv->henv, &hdbc);
        pthread_mutex_unlock(&usrhp->pEnv->henv->cs);
        if (rc != SQL_SUCCESS || !hdbc) {
            DropDispatchConnections(usrhp);
            return false;
        }
        auto *conn = static_cast<ConnectionClass *>(hdbc);
        MY_ConnectionCopy(conn, prev);
        {
            XALLockGuard sessLock(&usrhp->cs);
            XALLockGuard reach(XAL_InterruptLock());
            prev->nextConnection = conn;
        }
        prev = conn;
    }
    return true;
}

// Starts the process's monitor (once) with one connect string per host and
// waits for its first pass. False with the reason on errhp.
bool StartMonitor(XALSession *usrhp, XALError *errhp) {
    const int interval = usrhp->iMonitorInterval < 1 ? 1 : usrhp->iMonitorInterval;
    std::vector<std::string> connStrs;
    std::unique_ptr<char, FreeDeleter> buf(static_cast<char *>(malloc(XAL_CONNSTR_SIZE)));
    if (!buf) {
        ReportError(errhp, kNoMemory);
        return false;
    }
    bool built = true;
    for (int i = 0; i < usrhp->cServers && built; i++) {
        built = getODBCConnStr(usrhp, usrhp->hdbc, usrhp->pServers[i], buf.get(), XAL_CONNSTR_SIZE) == 0;
        if (built) connStrs.emplace_back(buf.get());
        WipeText(buf.get(), XAL_CONNSTR_SIZE);
    }
    std::string why;
    // Each probe's connect is bounded (the transport's and the probe's own
    // login time-out): a pass over every host ends within that, and the
    // first one must have ended within it and two intervals.
    const int64_t waitBound = int64_t{usrhp->cServers} * kMonitorWaitPerHost + 2 * int64_t{interval};
    const int waitSeconds = waitBound > INT_MAX ? INT_MAX : static_cast<int>(waitBound);
    const int rc = built ? XAL_StartMonitor(connStrs, interval, waitSeconds, &why) : -1;
    for (std::string &cs : connStrs) WipeText(cs.data(), cs.size());
    if (rc == 0) return true;
    if (!built) why = kConnStrTooLong;
    QLOG(ERROR, "%s: the monitor thread is not available: %s\n", "XALSessionBegin", why.c_str());
    if (errhp) {
        const std::string msg = "The monitor of the servers is not available: " + why;
        ReportError(errhp, msg.c_str());
    }
    return false;
}

// Connects the session's hosts in list order, each on the connection at
// the same place in the chain. Without dispatch only the first host is
// tried.
sword ConnectHosts(XALSession *usrhp, XALError *errhp, bool dispatch) {
    bool tooLong = false, noMemory = false, tried = false;
    int available = 0;
    ConnectionClass *conn = usrhp->hdbc;
    for (int i = 0; i < usrhp->cServers && conn && usrhp->pServers[i]; i++, conn = conn->nextConnection) {
        const HostOutcome o = ConnectHost(usrhp, conn, usrhp->pServers[i], i, dispatch);
        tooLong = tooLong || o == HostOutcome::TooLong;
        noMemory = noMemory || o == HostOutcome::NoMemory;
        tried = tried || o == HostOutcome::Connected || o == HostOutcome::Failed;
        if (o == HostOutcome::Connected) available++;
        if (!dispatch) {
            usrhp->iCurrentServer = 0;
            break;
        }
    }
    if (available > 0) return XAL_SUCCESS;
    if (tooLong)
        ReportError(errhp, kConnStrTooLong);
    else if (noMemory)
        ReportError(errhp, kNoMemory);
    else if (usrhp->cServers < 2 && tried)
        ReportConnectFailure(errhp, usrhp);
    else
        ReportError(errhp, kAllUnavailable);
    return XAL_ERROR;
}

// A session begun on a context whose session ended with the application's
// transaction open: that transaction's statements must not run in
// autocommit on the new server session, nor its end report success. The
// new connection is marked lost and taken out of autocommit (its commit
// fails, a direct-path load is refused), and the context refuses statements
// until the application ends the transaction. The caller holds the
// context's lock; usrhp is its session.
void CarryGoneTransaction(XALSvcCtx *svchp, XALSession *usrhp) {
    if (XAL_ContextTransactionGone(svchp) != XAL_CTX_TXN_ENDED) return;
    ConnectionClass *conn = usrhp->hdbc;
    XALLockGuard connLock(&conn->cs);
    conn->transaction_lost = DBC_TRANS_LOST_SESSION;
    MY_SetConnectAttr(conn, kAttrAutocommit, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(0)), 0);
    XAL_SetContextTransactionGone(svchp, XAL_CTX_TXN_REPLACED);
}

sword SessionBegin(XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp) {
    XALLockGuard lock(&svchp->cs);
    XALServer *srv = XALHandleIsLive(svchp->pServer, XAL_HTYPE_SERVER) ? svchp->pServer : nullptr;
    const char *dblink = srv && srv->dblink ? reinterpret_cast<const char *>(srv->dblink) : nullptr;

    // Beginning again without an end would drop the open connection; after an
    // end the session starts afresh on a new engine connection. A chain of
    // connections is there only while a dispatch session is begun.
    if (usrhp->hdbc && (DBC_in_use(usrhp->hdbc) || usrhp->hdbc->status == CONN_CONNECTED ||
                        usrhp->hdbc->nextConnection)) {
        ReportError(errhp, kAlreadyBegun);
        return XAL_ERROR;
    }
    if (!usrhp->hdbc) {
        if (!XALHandleIsLive(usrhp->pEnv, XAL_HTYPE_ENV)) return XAL_INVALID_HANDLE;
        HDBC hdbc = nullptr;
        pthread_mutex_lock(&usrhp->pEnv->henv->cs);
        const RETCODE rc = MY_AllocConnect(usrhp->pEnv->henv, &hdbc);
        pthread_mutex_unlock(&usrhp->pEnv->henv->cs);
        if (rc != SQL_SUCCESS || !hdbc) {
            ReportError(errhp, kNoConnection);
            return XAL_ERROR;
        }
        XALLockGuard reach(XAL_InterruptLock());
        usrhp->hdbc = static_cast<ConnectionClass *>(hdbc);
    }

    if (!dblink || !ResolveIdentifier(usrhp, dblink)) {
        ReportError(errhp, kNoServiceFile);
        return XAL_ERROR;
    }
    if (usrhp->cServers < 0) {
        if (errhp) {
            char msg[512];
            snprintf(msg, sizeof msg, "Service name \"%s\" does not exist", dblink);
            ReportError(errhp, msg);
        }
        return XAL_ERROR;
    }
    // Dispatch: one engine connection per host, chained behind the first.
    const bool dispatch = usrhp->UseDispatch != 0;
    if (dispatch && usrhp->cServers > 1 && !MakeDispatchConnections(usrhp)) {
        ReportError(errhp, kNoServiceFile);
        return XAL_ERROR;
    }
    if (!usrhp->Database || !usrhp->Database[0]) {
        ReportError(errhp, kNoDatabase);
        if (dispatch) DropDispatchConnections(usrhp);
        return XAL_ERROR;
    }
    // The monitor's table tells which hosts are worth a connection: the
    // first session that needs it starts it and waits for its first pass.
    if (dispatch && !StartMonitor(usrhp, errhp)) {
        DropDispatchConnections(usrhp);
        return XAL_ERROR;
    }
    sword result = XAL_ERROR;
    if (usrhp->cServers > 0 && usrhp->pServers)
        result = ConnectHosts(usrhp, errhp, dispatch);
    else
        ReportConnectFailure(errhp, usrhp);
    // The master to the head of the chain, and the read weights.
    if (result == XAL_SUCCESS && dispatch && rearrangeHdbc(usrhp, errhp) != 0) result = XAL_ERROR;
    if (result != XAL_SUCCESS && dispatch) DropDispatchConnections(usrhp);
    // A session begun on a context that has none is that context's session
    // (a session allocated before the context was set on nothing), and one
    // begun on the context that names it belongs to that context from now
    // on, whichever context it was allocated under.
    if (result == XAL_SUCCESS &&
        (svchp->pSession == usrhp || !XALHandleIsLive(svchp->pSession, XAL_HTYPE_SESSION))) {
        if (svchp->pSession != usrhp) {
            XALLockGuard reach(XAL_InterruptLock());
            svchp->pSession = usrhp;
        }
        // Written only when it changes: other threads read it.
        if (usrhp->pSvcCtx != svchp) usrhp->pSvcCtx = svchp;
    }
    if (result == XAL_SUCCESS && svchp->pSession == usrhp) CarryGoneTransaction(svchp, usrhp);
    return result;
}

sword StoreIdentifier(XALServer *srvhp, XALError *errhp, const XalText *dblink) {
    XalTextArg arg(srvhp->pEnv, dblink);
    if (!arg.ok()) {
        if (errhp) {
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kServiceError,
                             arg.status() == XalTextArg::Status::NoMemory
                                 ? "Out of memory"
                                 : "The connect identifier cannot be converted",
                             "00000");
        }
        return XAL_ERROR;
    }
    XalText *copy = nullptr;
    if (!arg.isNull()) {
        copy = CopyText(arg.c_str(), arg.length());
        if (!copy) {
            ReportError(errhp, kNoMemory);
            return XAL_ERROR;
        }
    }
    // A second attach replaces the identifier held before.
    free(srvhp->dblink);
    srvhp->dblink = copy;
    return XAL_SUCCESS;
}

// The first value of the statement's current result into buf (bufsz bytes,
// cut and terminated). Nothing is written for no row or a NULL value.
void CopyFirstValue(StatementClass *stmt, char *buf, ub4 bufsz) {
    if (bufsz == 0) return;
    QResultClass *res = SC_get_Curres(stmt);
    if (!res || res->num_backend_rows <= 0 || res->num_fields <= 0 || !res->backend_tuples)
        return;
    const TupleField &f = res->backend_tuples[0];
    if (!f.value) return;
    size_t n = f.len > 0 ? static_cast<size_t>(f.len) : 0;
    if (n > bufsz - 1) n = bufsz - 1;
    memcpy(buf, f.value, n);
    buf[n] = '\0';
}

// XALSessionEnd on checked handles: -1, with the session left as it was,
// while another thread still uses its connection.
sword EndSession(XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp) {
    XALLockGuard lock(&svchp->cs);
    if (XAL_EndSession(usrhp)) return XAL_SUCCESS;
    if (errhp) {
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kSessionInUse, kSessionInUseText, "HY010");
    }
    return XAL_ERROR;
}

// Interrupts what runs on the context's session: the statement executing on
// any of its engine connections (a dispatch session has one per host),
// whichever of the session's statements it is, or a direct-path load's COPY
// on the first connection. It is found under the interrupt's lock alone
// (XAL_InterruptLock), so a call holding the context's lock or a
// connection's across an exchange never holds it up, and it is asked of
// each connection's cancel lock, never read from the fields the running
// thread writes. The running call owns its statement: the server's cancel
// error ends it, and no statement's results are touched here. -1 when
// nothing runs, or when no cancel request could be sent (over shared memory
// there is no address to send it to), so the caller is not told that
// something was interrupted when it runs on.
sword CloseSvcSocket(XALSvcCtx *svchp) {
    std::vector<DBC_CancelTarget> targets;
    {
        XALLockGuard reach(XAL_InterruptLock());
        XALSession *sess = svchp->pSession;
        if (!XALHandleIsLive(sess, XAL_HTYPE_SESSION)) return XAL_ERROR;
        const bool loading = __atomic_load_n(&sess->loading, __ATOMIC_ACQUIRE) != 0;
        try {
            for (ConnectionClass *c = sess->hdbc; c; c = c->nextConnection) {
                DBC_CancelTarget target;
                if (DBC_cancel_target(c, loading && c == sess->hdbc, &target)) targets.push_back(target);
            }
        } catch (const std::bad_alloc &) {
            QLOG(ERROR, "%s: no memory for the cancel requests\n", "XALCloseSvcSocket");
            return XAL_ERROR;
        }
    }
    // Sent with no lock held: a request waits for its own connect.
    bool sent = false;
    for (const DBC_CancelTarget &target : targets) {
        QLOG(DEBUG3, "\t\tstmt->status=%d\n", static_cast<int>(STMT_EXECUTING));
        if (DBC_send_cancel_to(&target)) sent = true;
    }
    return sent ? XAL_SUCCESS : XAL_ERROR;
}

}  // namespace

bool XAL_IsHostIdentifier(const char *dblink) { return dblink && strchr(dblink, ':'); }

bool XAL_ParseHostIdentifier(const char *dblink, XALConnectIdentifier *out) {
    if (!dblink || !out) return false;
    const char *colon = strchr(dblink, ':');
    if (!colon || colon[1] == '\0') return false;
    const size_t hostLen = static_cast<size_t>(colon - dblink);
    if (hostLen > XAL_DBLINK_HOST_MAX) return false;
    const char *port = colon + 1;
    const size_t portLen = strcspn(port, ":/");
    if (portLen > XAL_DBLINK_PORT_MAX) return false;
    const char *db = port + portLen;
    if (*db == '\0') return false;
    ++db;
    const size_t dbLen = strlen(db);
    if (dbLen == 0 || dbLen > XAL_DBLINK_DATABASE_MAX) return false;
    out->host = hostLen ? std::string(dblink, hostLen) : std::string(kDefaultHost);
    out->port = portLen ? std::string(port, portLen) : std::string(kDefaultPort);
    out->database.assign(db, dbLen);
    return true;
}

int getODBCConnStr(XALSession *usrhp, ConnectionClass *hdbc, const char *szServer,
                   char *szConnStrIn, short cbConnStrIn) {
    if (!usrhp || !hdbc || !szServer || !szConnStrIn || cbConnStrIn <= 0) return -1;
    const ConnInfo &ci = hdbc->connInfo;
    auto text = [](const XalText *t) { return t ? reinterpret_cast<const char *>(t) : ""; };
    const char *quote = usrhp->UpperUser == 0 ? "\"" : "";
    const std::string user = std::string(quote) + text(usrhp->User) + quote;

    std::string s = "Driver={OmbrixDB 7 ODBC Driver}";
    ConnStr_append_pair(&s, "Server", szServer);
    ConnStr_append_pair(&s, "Port", usrhp->Port ? text(usrhp->Port) : kDefaultPort);
    ConnStr_append_pair(&s, "Database", text(usrhp->Database));
    ConnStr_append_pair(&s, "UID", user.c_str());
    ConnStr_append_pair(&s, "PWD", text(usrhp->Password));
    if (ci.use_server_side_prepare == 0) s += ";UseServerPrepare=0";
    if (ci.execute_prepared_stmt == 0) s += ";ExecutePreparedStatement=0";
    if (ci.use_extended_protocol == 0) s += ";UseExtendedProtocol=0";
    if (ci.client_encoding[0]) ConnStr_append_pair(&s, "ClientEncoding", ci.client_encoding);
    if (ci.appname[0]) ConnStr_append_pair(&s, "AppName", ci.appname);
    if (usrhp->LogFile[0]) ConnStr_append_pair(&s, "LogFile", usrhp->LogFile);
    if (usrhp->LogLevel != 0) {
        s += ";LogLevel=";
        s += error_severity(usrhp->LogLevel);
    }
    char num[64];
    if (ci.use_compress != -1) {
        snprintf(num, sizeof num, ";UseCompress=%d", ci.use_compress ? 1 : 0);
        s += num;
    }
    if (ci.compress_level != -1) {
        snprintf(num, sizeof num, ";CompressLevel=%d", static_cast<int>(ci.compress_level));
        s += num;
    }
    if (ci.use_trans != -1) {
        snprintf(num, sizeof num, ";UseTrans=%d", ci.use_trans ? 1 : 0);
        s += num;
    }
    if (ci.case_sensitive == 1) s += ";CaseSensitive=1";
    if (usrhp->ExendedProperties && usrhp->ExendedProperties[0]) {
        s += ';';
        s += text(usrhp->ExendedProperties);
    }
    const struct {
        const char *keyword;
        int32_t value;
    } tail[] = {{"ResponseTimeout", ci.response_timeout},
                {"KeepAlive", ci.use_keepalive_onoff},
                {"KeepAliveIdle", ci.keepalive_idle},
                {"KeepAliveInterval", ci.keepalive_interval},
                {"KeepAliveCount", ci.keepalive_count}};
    for (const auto &t : tail) {
        if (t.value < 0) continue;
        snprintf(num, sizeof num, ";%s=%" PRId32, t.keyword, t.value);
        s += num;
    }
    const bool fits = s.size() < static_cast<size_t>(cbConnStrIn);
    if (fits) memcpy(szConnStrIn, s.c_str(), s.size() + 1);
    else szConnStrIn[0] = '\0';
    // The string holds the password: wipe the work copy.
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); i++) p[i] = 0;
    if (!fits) {
        QLOG(ERROR, "%s: the connect string needs more than %d bytes\n", "getODBCConnStr",
             static_cast<int>(cbConnStrIn));
        return -1;
    }
    return 0;
}

namespace {

// The session's statements in its slots, with the caller holding the
// session's lock (so the slots stay as they are).
XALStmt *SlotStatement(XALSession *usrhp, int i) {
    XALStmt *st = usrhp->pStmt[i];
    return st && XALHandleIsLive(st, XAL_HTYPE_STMT) ? st : nullptr;
}

void UnlockStatements(XALSession *usrhp, int count) {
    for (int i = 0; usrhp->pStmt && i < count; i++)
        if (XALStmt *st = SlotStatement(usrhp, i)) pthread_mutex_unlock(&st->cs);
}

// Takes the lock of every statement of the session, or none: false when a
// call is in progress on one of them. Statement calls take their statement's
// lock before the context's, which the caller holds here: only a try keeps
// the two orders from waiting on each other.
bool LockStatements(XALSession *usrhp) {
    for (int i = 0; usrhp->pStmt && i < usrhp->xal_num_stmts; i++) {
        XALStmt *st = SlotStatement(usrhp, i);
        if (st && pthread_mutex_trylock(&st->cs) != 0) {
            UnlockStatements(usrhp, i);
            return false;
        }
    }
    return true;
}

// Every statement of the session gives up its engine statement and slot,
// each under its own lock, or none does: false while a call is in progress
// on one of them. Once out, a statement is free for calls again: they find
// it without a session.
bool ReleaseStatements(XALSession *usrhp) {
    XALLockGuard slots(&usrhp->cs);
    if (!LockStatements(usrhp)) return false;
    const int count = usrhp->pStmt ? usrhp->xal_num_stmts : 0;
    // With every statement's lock held, a statement in use is one whose
    // execute runs on this thread, in an application callback: the execute
    // goes on over the connection when the callback returns.
    for (int i = 0; i < count; i++) {
        XALStmt *st = SlotStatement(usrhp, i);
        if (st && XAL_StmtIsInUse(st)) {
            UnlockStatements(usrhp, count);
            QLOG(ERROR, "%s: a statement of the session is executing\n", "XALSessionEnd");
            return false;
        }
    }
    for (int i = 0; i < count; i++) {
        XALStmt *st = SlotStatement(usrhp, i);
        if (!st) continue;
        XAL_StmtLeaveSession(st, usrhp);
        pthread_mutex_unlock(&st->cs);
    }
    return true;
}

}  // namespace

void XAL_FreeSecret(XalText *&t) {
    if (t) {
        volatile XalText *p = t;
        while (*p) *p++ = 0;
    }
    free(t);
    t = nullptr;
}

bool XAL_EndSession(XALSession *usrhp) {
    if (!usrhp) return true;
    const bool envLive = XALHandleIsLive(usrhp->pEnv, XAL_HTYPE_ENV);
    ConnectionClass *conn = envLive ? usrhp->hdbc : nullptr;
    if (__atomic_load_n(&usrhp->dirpath_calls, __ATOMIC_ACQUIRE) > 0) return false;
    for (ConnectionClass *c = conn; c; c = c->nextConnection)
        if (DBC_in_use(c)) return false;
    // A statement call in progress (a fetch from rows already read is not on
    // the wire) keeps its engine statement: the session is in use.
    if (conn && !ReleaseStatements(usrhp)) return false;
    // The application's transaction open now (or lost before and not ended
    // by it) goes with this server session: the application learns it when
    // it goes on with the context the session belongs to.
    XALSvcCtx *owner = XALHandleIsLive(usrhp->pSvcCtx, XAL_HTYPE_SVCCTX) ? usrhp->pSvcCtx : nullptr;
    if (conn && owner) {
        XALLockGuard connLock(&conn->cs);
        if (conn->transaction_lost || (CC_is_in_trans(conn) && !CC_is_in_autocommit(conn)) ||
            XAL_ContextTransactionGone(owner) == XAL_CTX_TXN_REPLACED)
            XAL_SetContextTransactionGone(owner, XAL_CTX_TXN_ENDED);
    }
    // The chain leaves the session before its connections are freed: an
    // interrupt on another thread no longer finds them.
    {
        XALLockGuard reach(XAL_InterruptLock());
        usrhp->hdbc = nullptr;
    }
    // The statements' engine statements go with the connections.
    while (conn) {
        ConnectionClass *next = conn->nextConnection;
        if (conn->status != CONN_NOT_CONNECTED) MY_Disconnect(conn);
        if (MY_FreeConnect(conn) != SQL_SUCCESS)
            QLOG(ERROR, "%s: MY_FreeConnect(%p) failed\n", "XALSessionEnd", (void *)conn);
        conn = next;
    }
    XAL_ForgetOrphans(usrhp);
    XAL_FreeSessionServers(usrhp);
    free(usrhp->Port);
    usrhp->Port = nullptr;
    free(usrhp->Database);
    usrhp->Database = nullptr;
    free(usrhp->ExendedProperties);
    usrhp->ExendedProperties = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Exported entry points

XALAPI sword XALServerAttach(XALServer *srvhp, XALError *errhp, const XalText *dblink,
                             sb4 dblink_len, ub4 mode) {
    QLOG(DEBUG2, "%s: entering...\n", "XALServerAttach");
    const bool live = XALHandleIsLive(srvhp, XAL_HTYPE_SERVER) && XALOptionalErrorIsLive(errhp);
    QLOG(DEBUG3, "\t\tsrvhp=%p, errhp=%p, dblink=%s, dblink_len=%d, mode=%u\n", (void *)srvhp,
         (void *)errhp, live && XAL_IsUtf16Env(srvhp->pEnv) ? "(UTF-16)" : OrNull(dblink),
         dblink_len, mode);
    sword rc = XAL_INVALID_HANDLE;
    if (live) rc = StoreIdentifier(srvhp, errhp, dblink);
    QLOG(DEBUG2, "%s: returning %d\n", "XALServerAttach", rc);
    return rc;
}

XALAPI sword XALServerDetach(XALServer *srvhp, XALError *errhp, ub4 mode) {
    QLOG(DEBUG2, "%s: entering...\n", "XALServerDetach");
    QLOG(DEBUG3, "\t\tsrvhp=%p, errhp=%p, mode=%u\n", (void *)srvhp, (void *)errhp, mode);
    sword rc = XAL_INVALID_HANDLE;
    if (XALHandleIsLive(srvhp, XAL_HTYPE_SERVER) && XALOptionalErrorIsLive(errhp)) {
        free(srvhp->dblink);
        srvhp->dblink = nullptr;
        rc = XAL_SUCCESS;
    }
    QLOG(DEBUG2, "%s: returning %d\n", "XALServerDetach", rc);
    return rc;
}

XALAPI sword XALSessionBegin(XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp, ub4 credt,
                             ub4 mode) {
    QLOG(DEBUG1, "%s: entering...\n", "XALSessionBegin");
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, usrhp=%p, credt=%u, mode=%u\n", (void *)svchp,
         (void *)errhp, (void *)usrhp, credt, mode);
    sword rc = XAL_INVALID_HANDLE;
    bool print = false;
    if (XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) && XALHandleIsLive(usrhp, XAL_HTYPE_SESSION) &&
        XALOptionalErrorIsLive(errhp)) {
        // The session's environment makes its connections: its release
        // comes before or after, and may take both handles with it.
        XALEnvironmentUse use(XAL_LiveEnvironmentOf(usrhp, XAL_HTYPE_SESSION));
        if (XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) && XALHandleIsLive(usrhp, XAL_HTYPE_SESSION)) {
            rc = SessionBegin(svchp, errhp, usrhp);
            print = usrhp->Print;
        }
    }
    if (print) printf("[XALSessionBegin]: return %d\n", rc);
    QLOG(DEBUG1, "%s: returning %d\n", "XALSessionBegin", rc);
    return rc;
}

XALAPI sword XALSessionEnd(XALSvcCtx *svchp, XALError *errhp, XALSession *usrhp, ub4 mode) {
    QLOG(DEBUG2, "%s: entering...\n", "XALSessionEnd");
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p, usrhp=%p, mode=%u\n", (void *)svchp, (void *)errhp,
         (void *)usrhp, mode);
    sword rc = XAL_INVALID_HANDLE;
    if (XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) && XALHandleIsLive(usrhp, XAL_HTYPE_SESSION) &&
        XALOptionalErrorIsLive(errhp)) {
        XALEnvironmentUse use(XAL_LiveEnvironmentOf(usrhp, XAL_HTYPE_SESSION));
        if (XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) && XALHandleIsLive(usrhp, XAL_HTYPE_SESSION))
            rc = EndSession(svchp, errhp, usrhp);
    }
    QLOG(DEBUG2, "%s: returning %d\n", "XALSessionEnd", rc);
    return rc;
}

XALAPI sword XALLogon(XALEnv *envhp, XALError *errhp, XALSvcCtx **svchp, const XalText *username,
                      ub4 uname_len, const XalText *password, ub4 passwd_len,
                      const XalText *dbname, ub4 dbname_len) {
    QLOG(DEBUG1, "%s: entering...\n", "XALLogon");
    (void)uname_len;
    (void)passwd_len;
    (void)dbname_len;
    if (!svchp || !XALHandleIsLive(envhp, XAL_HTYPE_ENV) || !XALOptionalErrorIsLive(errhp)) {
        QLOG(DEBUG1, "%s: returning %d\n", "XALLogon", XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    if (qlog_on.load(std::memory_order_relaxed)) {
        const bool wide = XAL_IsUtf16Env(envhp);
        XalTextArg user(envhp, username), db(envhp, dbname), pwd(envhp, password);
        const std::string masked(pwd.ok() && pwd.c_str() ? pwd.length() : 0, 'x');
        QLOG(DEBUG1, "\t\tusername=\"%s\", pwd=\"%s\", dbname=\"%s\"\n",
             user.c_str() ? user.c_str() : (wide ? "(UTF-16)" : "(NULL)"), masked.c_str(),
             db.c_str() ? db.c_str() : "(NULL)");
    }

    *svchp = nullptr;
    XALSvcCtx *ctx = nullptr;
    XALServer *srv = nullptr;
    XALSession *sess = nullptr;
    // A handle the logon could not allocate (memory, or the engine's
    // connection) has no error record of its own.
    auto allocFailed = [&](sword code) {
        if (code == XAL_ERROR) ReportError(errhp, "The logon's handles could not be allocated");
        return code;
    };
    auto fail = [&](sword code) {
        if (sess) XALHandleFree(sess, XAL_HTYPE_SESSION);
        if (srv) XALHandleFree(srv, XAL_HTYPE_SERVER);
        if (ctx) XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
        *svchp = nullptr;
        QLOG(DEBUG1, "%s: returning %d\n", "XALLogon", code);
        return code;
    };

    sword rc = XALHandleAlloc(envhp, reinterpret_cast<void **>(&ctx), XAL_HTYPE_SVCCTX, 0, nullptr);
    if (rc != XAL_SUCCESS) return fail(allocFailed(rc));
    // The server and session join this logon's own context: another thread's
    // logon may have made its context the environment's current one already.
    rc = XAL_AllocInContext(envhp, ctx, reinterpret_cast<void **>(&srv), XAL_HTYPE_SERVER);
    if (rc != XAL_SUCCESS) return fail(allocFailed(rc));
    // The handles are linked and the credentials given through the
    // attributes an application would set.
    rc = XALAttrSet(ctx, XAL_HTYPE_SVCCTX, srv, 0, XAL_ATTR_SERVER, errhp);
    if (rc != XAL_SUCCESS) return fail(rc);
    XALServerAttach(srv, errhp, dbname, -1, 0);
    rc = XAL_AllocInContext(envhp, ctx, reinterpret_cast<void **>(&sess), XAL_HTYPE_SESSION);
    if (rc != XAL_SUCCESS) return fail(allocFailed(rc));
    rc = XALAttrSet(ctx, XAL_HTYPE_SVCCTX, sess, 0, XAL_ATTR_SESSION, errhp);
    if (rc != XAL_SUCCESS) return fail(rc);
    auto credential = [&](const XalText *text, ub4 attr) {
        // A NULL text leaves the credential unset.
        return !text || XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<XalText *>(text), 0, attr, errhp) ==
                            XAL_SUCCESS;
    };
    if (!credential(username, XAL_ATTR_USERNAME) || !credential(password, XAL_ATTR_PASSWORD)) {
        if (errhp) {
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kServiceError,
                             "The user name or password cannot be converted", "00000");
        }
        return fail(XAL_ERROR);
    }
    rc = XALSessionBegin(ctx, errhp, sess, 1, 0);
    if (rc != XAL_SUCCESS) return fail(rc);
    *svchp = ctx;
    QLOG(DEBUG1, "%s: returning %d\n", "XALLogon", XAL_SUCCESS);
    return XAL_SUCCESS;
}

XALAPI sword XALLogoff(XALSvcCtx *svchp, XALError *errhp) {
    QLOG(DEBUG1, "%s: entering...\n", "XALLogoff");
    QLOG(DEBUG3, "\t\tsvchp=%p, errhp=%p\n", (void *)svchp, (void *)errhp);
    if (!XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) || !XALOptionalErrorIsLive(errhp)) {
        QLOG(DEBUG1, "%s: returning %d\n", "XALLogoff", XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    // The environment's release on another thread comes wholly before the
    // logoff (which then finds the context gone with it, or its session
    // ended) or after it.
    XALEnvironmentUse use(XAL_LiveEnvironmentOf(svchp, XAL_HTYPE_SVCCTX));
    if (!XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX)) {
        QLOG(DEBUG1, "%s: returning %d\n", "XALLogoff", XAL_INVALID_HANDLE);
        return XAL_INVALID_HANDLE;
    }
    // The whole logoff holds the context's lock: a statement allocated on
    // another thread joins the session before it ends or is refused after.
    XALLockGuard lock(&svchp->cs);
    // A session or server since set on, or begun with, another context is
    // that context's: the logoff only forgets it.
    XALSession *sess = svchp->pSession;
    if (XALHandleIsLive(sess, XAL_HTYPE_SESSION) && XAL_IsContextsOwn(sess, svchp)) {
        const sword rc = EndSession(svchp, errhp, sess);
        if (rc != XAL_SUCCESS) {
            QLOG(DEBUG1, "%s: returning %d\n", "XALLogoff", rc);
            return rc;
        }
        XALHandleFree(sess, XAL_HTYPE_SESSION);
    }
    {
        XALLockGuard reach(XAL_InterruptLock());
        svchp->pSession = nullptr;
    }
    XALServer *srv = svchp->pServer;
    if (XALHandleIsLive(srv, XAL_HTYPE_SERVER) && XAL_IsContextsOwn(srv, svchp)) {
        XALServerDetach(srv, errhp, 0);
        XALHandleFree(srv, XAL_HTYPE_SERVER);
    }
    svchp->pServer = nullptr;
    QLOG(DEBUG1, "%s: returning %d\n", "XALLogoff", XAL_SUCCESS);
    return XAL_SUCCESS;
}

XALAPI sword XALServerVersion(void *hndlp, XALError *errhp, XalText *bufp, ub4 bufsz,
                              ub1 hndltype) {
    QLOG(DEBUG2, "%s: entering...\n", "XALServerVersion");
    QLOG(DEBUG3, "\t\thndlp=%p, errhp=%p, bufp=%p, bufsz=%u, hndltype=%u\n", hndlp,
         (void *)errhp, (void *)bufp, bufsz, static_cast<unsigned>(hndltype));
    sword rc = XAL_ERROR;
    auto *ctx = static_cast<XALSvcCtx *>(hndlp);
    if (hndltype != XAL_HTYPE_SVCCTX || !ctx || !bufp) {
        if (XALHandleIsLive(errhp, XAL_HTYPE_ERROR))
            ReportError(errhp, hndltype != XAL_HTYPE_SVCCTX ? "The handle type is not that of a service context"
                                                            : "The service context or the buffer is NULL");
        rc = XAL_ERROR;
    } else if (!XALHandleIsLive(ctx, XAL_HTYPE_SVCCTX) || !XALOptionalErrorIsLive(errhp)) {
        rc = XAL_INVALID_HANDLE;
    } else {
        // The version of the server this context's session is connected to;
        // the session cannot end meanwhile.
        XALLockGuard lock(&ctx->cs);
        XALSession *sess = ctx->pSession;
        ConnectionClass *conn =
            XALHandleIsLive(sess, XAL_HTYPE_SESSION) ? sess->hdbc : nullptr;
        HSTMT hstmt = nullptr;
        if (!conn) {
            rc = XAL_INVALID_HANDLE;
        } else if ((rc = MY_AllocStmt(conn, &hstmt)) == SQL_SUCCESS) {
            static const char query[] = "select version()";
            rc = MY_ExecDirect(hstmt, reinterpret_cast<const SQLCHAR *>(query), SQL_NTS, 0);
            if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                CopyFirstValue(static_cast<StatementClass *>(hstmt), reinterpret_cast<char *>(bufp),
                               bufsz);
                rc = XAL_SUCCESS;
            } else if (rc == SQL_ERROR) {
                XAL_ReportEngineDiag(errhp, SQL_HANDLE_STMT, hstmt, "The server's version could not be read");
            }
            MY_FreeStmt(hstmt, SQL_DROP);
        } else if (rc == SQL_ERROR) {
            XALLockGuard connLock(&conn->cs);
            XAL_ReportEngineDiag(errhp, SQL_HANDLE_DBC, conn, "The server's version could not be read");
        }
    }
    QLOG(DEBUG2, "%s: returning %d\n", "XALServerVersion", rc);
    return rc;
}

pthread_mutex_t *XAL_InterruptLock() {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    return &lock;
}

XALAPI sword XALCloseSvcSocket(XALSvcCtx *svchp) {
    QLOG(DEBUG2, "%s: entering...\n", "XALCloseSvcSocket");
    QLOG(DEBUG3, "\t\tsvchp=%p\n", (void *)svchp);
    sword rc = XAL_ERROR;
    if (svchp) {
        // Held, the context is not freed under the call.
        XALHandleHold hold(svchp, XAL_HTYPE_SVCCTX);
        rc = hold.held() ? CloseSvcSocket(svchp) : XAL_INVALID_HANDLE;
    }
    QLOG(DEBUG2, "%s: returning %d\n", "XALCloseSvcSocket", rc);
    return rc;
}
