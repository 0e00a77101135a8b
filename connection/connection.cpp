// The engine connection object: construction and destruction, its entry in
// the connection table, its statement slots, its stack of diagnostic records
// and the transaction operations on the simple query exchange.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/connect.h"
#include "connection/dlg_specific.h"
#include "connection/environ.h"
#include "connection/misc.h"
#include "connection/socket.h"

#include "connection/query.h"
#include "statement/keyset.h"
#include "statement/parse.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Value of driver_version: ODBC 3.0.
constexpr int16_t kDriverVersion = 0x0300;
// Statement slots are made and grown 16 at a time; descriptor slots start at 16.
constexpr int kStmtIncrement = 16;
constexpr int kInitialDescs = 16;
// Seconds a cancel request may wait for its own connection to the server.
constexpr int kCancelConnectTimeout = 3;

char *CopyText(const char *s) {
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    auto *c = static_cast<char *>(malloc(n));
    if (c) memcpy(c, s, n);
    return c;
}

void ResetRecord(ConnectionClass *self, int i) {
    free(self->__error_message[i]);
    self->__error_message[i] = nullptr;
    self->__error_number[i] = 0;
    memcpy(self->sqlstate[i], "00000", 6);
}

// The given-up cursors to close belong to one session: a new one, or none,
// has none of them.
void forget_given_up(ConnectionClass *self) {
    for (int32_t i = 0; i < self->num_given_up; i++) free(self->given_up[i]);
    free(self->given_up);
    self->given_up = nullptr;
    self->num_given_up = 0;
}

// Frees what a connection that never went on the wire can hold: the texts
// learnt or set after construction and the server list of its settings.
void DBC_free_session_state(ConnectionClass *self) {
    forget_given_up(self);
    free(self->client_encoding);
    self->client_encoding = nullptr;
    free(self->server_encoding);
    self->server_encoding = nullptr;
    free(self->current_schema);
    self->current_schema = nullptr;
    DBC_free_server_list(&self->connInfo);
    self->time_limit = 0;
    self->status = CONN_NOT_CONNECTED;
    self->transact_status = CONN_IN_AUTOCOMMIT;
    self->pending_lost = 0;
    self->transaction_lost = 0;
    self->cursor_check = 0;
}

const char *OrNull(const char *s) { return s ? s : "(NULL)"; }

// Drops the socket object; a cancel request has nowhere to go after it.
void DBC_drop_socket(ConnectionClass *self) {
    pthread_mutex_lock(&self->cancel_cs);
    self->cancel_addr_len = 0;
    pthread_mutex_unlock(&self->cancel_cs);
    SOCK_Destructor(self->sock, self);
    self->sock = nullptr;
    // The session's transaction and descriptors go with it.
    ++self->trans_serial;
}

}  // namespace

void DBC_free_server_list(ConnInfo *ci) {
    if (ci->pServers) {
        for (int32_t i = 0; i < ci->cServers; i++) free(ci->pServers[i]);
        free(ci->pServers);
    }
    ci->pServers = nullptr;
    ci->cServers = 0;
    ci->iCurrentServer = 0;
}

void DBC_conninfo_init(ConnInfo *ci) {
    memset(ci, 0, sizeof(*ci));
    ci->disallow_premature = -1;
    ci->allow_keyset = 1;
    ci->lf_conversion = -1;
    ci->true_is_minus1 = -1;
    ci->int8_as = -101;
    ci->bytea_as_longvarbinary = -1;
    ci->use_server_side_prepare = -1;
    ci->use_declarefetch = -1;
    ci->execute_prepared_stmt = -1;
    ci->case_sensitive = -1;
    ci->rollbackLevel = -1;
    ci->ssl_mode = -1;
    ci->use_extended_protocol = -1;
    ci->auto_trans = -1;
    ci->release_lo_lock = -1;
    ci->UseHA = -1;
    ci->use_compress = -1;
    ci->compress_level = -1;
    ci->use_trans = -1;
    ci->enable_column_executor = -1;
    ci->protocol = -1;
    ci->response_timeout = -1;
    ci->use_keepalive_onoff = -1;
    ci->keepalive_idle = -1;
    ci->keepalive_interval = -1;
    ci->keepalive_count = -1;
#ifdef _WIN32
    ci->auto_startup = -1;
    ci->auto_shutdown = -1;
    ci->timeout = -1;
    ci->os_auth = -1;
#endif
    ci->drivers = globals;
    ci->drivers.log_file[0] = '\0';
}

ConnectionClass *DBC_Constructor() {
    auto *self = static_cast<ConnectionClass *>(calloc(1, sizeof(ConnectionClass)));
    if (!self) return nullptr;
    self->stmts = static_cast<StatementClass **>(calloc(kStmtIncrement, sizeof(StatementClass *)));
    self->descs = static_cast<DescriptorClass **>(calloc(kInitialDescs, sizeof(DescriptorClass *)));
    const pthread_mutexattr_t *attr = getMutexAttr();
    bool ok = self->stmts && self->descs && attr && pthread_mutex_init(&self->cs, attr) == 0;
    if (ok && pthread_mutex_init(&self->cancel_cs, nullptr) != 0) {
        pthread_mutex_destroy(&self->cs);
        ok = false;
    }
    if (!ok) {
        free(self->stmts);
        free(self->descs);
        free(self);
        return nullptr;
    }
    self->num_stmts = kStmtIncrement;
    self->num_descs = kInitialDescs;
    for (int i = 0; i < CONN_MAX_ERRORS; i++) memcpy(self->sqlstate[i], "00000", 6);
    self->err_count = 0;
    self->status = CONN_NOT_CONNECTED;
    self->transact_status = CONN_IN_AUTOCOMMIT;
    DBC_conninfo_init(&self->connInfo);
    self->driver_version = kDriverVersion;
    self->ob_version[0] = '\0';
    self->isolation = 2;
    self->enable_savepoint = 1;
    self->varhdrsz = 4;
    self->size_bits = 32;
    self->oid_bits = 32;
    self->xid_bits = 32;
    self->nextConnection = nullptr;
    InitializeStatementOptions(&self->stmtOptions);
    InitializeARDFields(&self->ardOptions);
    InitializeAPDFields(&self->apdOptions);
    return self;
}

char DBC_Destructor(ConnectionClass *self) {
    MYLOG(DEBUG2, "%s: entering self=%p\n", "DBC_Destructor", (void *)self);
    if (!self) return 1;
    if (self->status == CONN_EXECUTING) return 0;
    DBC_cleanup(self);
    DBC_conninfo_init(&self->connInfo);
    pthread_mutex_lock(&self->cs);
    free(self->stmts);
    self->stmts = nullptr;
    self->num_stmts = 0;
    pthread_mutex_unlock(&self->cs);
    free(self->descs);
    for (int i = 0; i < CONN_MAX_ERRORS; i++) free(self->__error_message[i]);
    pthread_mutex_destroy(&self->cs);
    pthread_mutex_destroy(&self->cancel_cs);
    free(self);
    MYLOG(DEBUG2, "%s: exit\n", "DBC_Destructor");
    return 1;
}

RETCODE MY_AllocConnect(HENV henv, HDBC *phdbc) {
    auto *env = static_cast<EnvironmentClass *>(henv);
    MYLOG(DEBUG2, "%s: entering...\n", "MY_AllocConnect");
    if (!env) return SQL_INVALID_HANDLE;
    if (!phdbc) {
        ENV_set_fullerror(env, 45209, "The outputhandle is NULL pointer in SQLAllocConnect",
                          "HY009");
        ENV_log_error("MY_AllocConnect", "", env);
        return SQL_ERROR;
    }
    ConnectionClass *conn = DBC_Constructor();
    if (!conn) {
        ENV_set_fullerror(env, 45001, "Couldn't allocate memory for Connection object.", "HY001");
        ENV_log_error("MY_AllocConnect", "", env);
        *phdbc = nullptr;
        return SQL_ERROR;
    }
    if (!ENV_add_connection(env, conn)) {
        ENV_set_fullerror(env, 45014, "Maximum number of connections exceeded.", "HY014");
        ENV_log_error("MY_AllocConnect", "", env);
        DBC_Destructor(conn);
        *phdbc = nullptr;
        return SQL_ERROR;
    }
    *phdbc = conn;
    MYLOG(DEBUG2, "%s: exit: conn=%p, name=%s\n", "MY_AllocConnect", (void *)conn,
          conn->connInfo.connectioname);
    return SQL_SUCCESS;
}

RETCODE MY_FreeConnect(HDBC hdbc) {
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering hdbc=%p\n", "MY_FreeConnect", hdbc);
    if (!conn) {
        DBC_log_error("MY_FreeConnect", "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    if (!ENV_remove_connection(conn->henv, conn)) {
        DBC_set_fullerror(conn, 65000, "A transaction is currently being executed", "HY000");
        DBC_log_error("MY_FreeConnect", "", conn);
        return SQL_ERROR;
    }
    DBC_Destructor(conn);
    MYLOG(DEBUG2, "%s: returning %d\n", "MY_FreeConnect", SQL_SUCCESS);
    return SQL_SUCCESS;
}

int DBC_set_fullerror(ConnectionClass *self, int32_t number, const char *message,
                      const char *sqlstate) {
    if (!self || self->err_count < 0 || self->err_count >= CONN_MAX_ERRORS) return 1;
    const int i = self->err_count;
    free(self->__error_message[i]);
    self->__error_message[i] = CopyText(message);
    self->__error_number[i] = number;
    if (!sqlstate || strlen(sqlstate) != 5) return -1;
    memcpy(self->sqlstate[i], sqlstate, 6);
    self->err_count++;
    return 0;
}

int DBC_set_error_with_reason(ConnectionClass *self, int32_t number, const char *text, const QResultClass *res,
                              const char *sqlstate) {
    // A fixed buffer: building the record never allocates (nor throws).
    const char *reason = res && res->message && res->message[0] ? res->message : nullptr;
    char message[128 + 1024];
    snprintf(message, sizeof message, "%s%s%s", text ? text : "", reason ? ": " : "", reason ? reason : "");
    return DBC_set_fullerror(self, number, message, sqlstate);
}

bool DBC_case_sensitive(const ConnectionClass *self) {
    if (self == nullptr) return false;
    DBC_Lock lock(const_cast<ConnectionClass *>(self));
    return self->connInfo.case_sensitive > 0;
}

void DBC_clear_error(ConnectionClass *self) {
    if (!self) return;
    for (int i = 0; i < CONN_MAX_ERRORS; i++) ResetRecord(self, i);
    self->errormsg_created = 0;
    self->err_count = 0;
}

void DBC_log_error(const char *func, const char *desc, const ConnectionClass *self) {
    if (!self) {
        MYLOG(ERROR, "INVALID CONNECTION HANDLE ERROR: func = %s, desc = '%s'\n", OrNull(func),
              OrNull(desc));
        return;
    }
    // The records are read under the connection's lock, and not while
    // another thread's call holds it: that call may be changing them (a
    // statement logs its failure after it gave the connection back).
    auto *conn = const_cast<ConnectionClass *>(self);
    if (pthread_mutex_trylock(&conn->cs) != 0) {
        MYLOG(DEBUG3, "CONN ERROR: func=%s, desc='%s' (the connection is in use)\n", OrNull(func), OrNull(desc));
        return;
    }
    if (self->err_count > 0 && self->err_count <= CONN_MAX_ERRORS) {
        const int last = self->err_count - 1;
        MYLOG(DEBUG3, "CONN ERROR: func=%s, desc='%s', errnum=%d, errmsg='%s'\n", OrNull(func), OrNull(desc),
              self->__error_number[last], OrNull(self->__error_message[last]));
        MYLOG(ERROR, "%s\n", OrNull(self->__error_message[last]));
        MYLOG(DEBUG3, "            ------------------------------------------------------------\n");
        MYLOG(DEBUG3, "            henv=%p, conn=%p, status=%d, transact_status=%d\n", (void *)self->henv,
              (void *)self, (int)self->status, (int)self->transact_status);
    }
    pthread_mutex_unlock(&conn->cs);
}

RETCODE MY_Disconnect(HDBC hdbc) {
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering...\n", "MY_Disconnect");
    if (!conn) {
        DBC_log_error("MY_Disconnect", "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    if (conn->status == CONN_EXECUTING) {
        DBC_set_fullerror(conn, 65000, "A transaction is currently being executed", "HY000");
        DBC_log_error("MY_Disconnect", "", conn);
        return SQL_ERROR;
    }
    logs_on_off(-1, conn->connInfo.drivers.log_file, conn->connInfo.drivers.log_level);
    // Work reported done in autocommit is committed before the session
    // ends; the application learns when it could not be.
    RETCODE result = SQL_SUCCESS;
    bool lost = conn->sock && (conn->transact_status & CONN_AUTOCOMMIT_PENDING) && !DBC_end_leftover(conn);
    // A session lost earlier may have taken such work without a call to say so.
    if (DBC_take_pending_lost(conn)) lost = true;
    if (lost) {
        DBC_set_fullerror(conn, 65001, DBC_PENDING_LOST, DBC_PENDING_LOST_STATE);
        DBC_log_error("MY_Disconnect", "", conn);
        result = SQL_ERROR;
    }
    DBC_cleanup(conn);
    const ConnInfo &ci = conn->connInfo;
    char masked[sizeof ci.password];
    const size_t n = strlen(ci.password);
    memset(masked, 'x', n);
    masked[n] = '\0';
    MYLOG(LOG,
          "MY_Disconnect(): DSN = '%s', server = '%s', port = '%s', database = '%s', username = "
          "'%s', password='%s', UseHA='%d'\n",
          ConnStr_log_value(ci.dsn).c_str(), ConnStr_log_value(ci.server).c_str(),
          ConnStr_log_value(ci.port).c_str(), ConnStr_log_value(ci.database).c_str(),
          ConnStr_log_value(ci.username).c_str(), masked, (int)ci.UseHA);
    return result;
}

RETCODE MY_ConnectionCopy(HDBC destHdbc, HDBC srcHdbc) {
    auto *dst = static_cast<ConnectionClass *>(destHdbc);
    auto *src = static_cast<const ConnectionClass *>(srcHdbc);
    if (!dst || !src) return SQL_INVALID_HANDLE;
    ConnInfo &d = dst->connInfo;
    const ConnInfo &s = src->connInfo;
    d.use_server_side_prepare = s.use_server_side_prepare;
    d.execute_prepared_stmt = s.execute_prepared_stmt;
    d.use_extended_protocol = s.use_extended_protocol;
    memcpy(d.appname, s.appname, sizeof d.appname);
    d.use_compress = s.use_compress;
    d.compress_level = s.compress_level;
    d.use_trans = s.use_trans;
    d.case_sensitive = s.case_sensitive;
    d.response_timeout = s.response_timeout;
    d.use_keepalive_onoff = s.use_keepalive_onoff;
    d.keepalive_idle = s.keepalive_idle;
    d.keepalive_interval = s.keepalive_interval;
    d.keepalive_count = s.keepalive_count;
    if (src->client_encoding) {
        char *copy = CopyText(src->client_encoding);
        if (!copy) return SQL_ERROR;
        free(dst->client_encoding);
        dst->client_encoding = copy;
    }
    return SQL_SUCCESS;
}

char DBC_cleanup(ConnectionClass *self) {
    if (!self) return 0;
    if (self->status == CONN_EXECUTING) return 0;
    MYLOG(DEBUG2, "%s: entering self=%p\n", "DBC_cleanup", (void *)self);
    if (self->sock) {
        DBC_end_leftover(self);
        DBC_drop_socket(self);
    }
    // Statements and explicit descriptors die with the connection's clean-up.
    pthread_mutex_lock(&self->cs);
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        StatementClass *stmt = self->stmts[i];
        if (!stmt) continue;
        self->stmts[i] = nullptr;
        stmt->hdbc = nullptr;
        STMT_Destructor(stmt);
    }
    for (int i = 0; self->descs && i < self->num_descs; i++) {
        DescriptorClass *desc = self->descs[i];
        if (!desc) continue;
        self->descs[i] = nullptr;
        desc->conn_conn = nullptr;
        DESC_Destructor(desc);
        free(desc);
    }
    pthread_mutex_unlock(&self->cs);
    // A hold on the session ends with it: its statements are gone, and the
    // transaction it held was rolled back with the session.
    DBC_drop_own_work(self);
    DBC_free_col_info(self);
    DBC_free_session_state(self);
    return 1;
}

char DBC_add_statement(ConnectionClass *self, StatementClass *stmt) {
    if (!self || !stmt) return 0;
    pthread_mutex_lock(&self->cs);
    char ok = 0;
    for (int i = 0; i < self->num_stmts; i++) {
        if (!self->stmts[i]) {
            self->stmts[i] = stmt;
            ok = 1;
            break;
        }
    }
    if (!ok && self->num_stmts <= INT32_MAX - kStmtIncrement) {
        const size_t n = (size_t)self->num_stmts + kStmtIncrement;
        auto **grown = static_cast<StatementClass **>(realloc(self->stmts, n * sizeof(StatementClass *)));
        if (grown) {
            memset(grown + self->num_stmts, 0, kStmtIncrement * sizeof *grown);
            grown[self->num_stmts] = stmt;
            self->stmts = grown;
            self->num_stmts = (int)n;
            ok = 1;
        }
    }
    pthread_mutex_unlock(&self->cs);
    // The statement's back pointer to its connection is set by the statement engine.
    return ok;
}

char DBC_remove_statement(ConnectionClass *self, StatementClass *stmt) {
    if (!self || !stmt) return 0;
    pthread_mutex_lock(&self->cs);
    char removed = 0;
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        if (self->stmts[i] == stmt) {
            self->stmts[i] = nullptr;
            removed = 1;
            break;
        }
    }
    pthread_mutex_unlock(&self->cs);
    return removed;
}

bool DBC_move_statement(StatementClass *stmt, ConnectionClass *to) {
    if (!stmt || !to) return false;
    STMT_CallLock hold(stmt);
    ConnectionClass *from = stmt->hdbc;
    if (from == to) return true;
    if (stmt->status == STMT_EXECUTING) return false;
    if (from) {
        // Nothing of the statement stays open on the connection it leaves:
        // its result and cursor (and a transaction autocommit kept for the
        // cursor), then its server plan, whose name a later Parse there
        // would find taken. One step for another thread's commit or
        // rollback there, which walks the connection's statements and
        // their results and changes the transaction state the close reads.
        DBC_Lock leaving(from);
        if (MY_FreeStmt(stmt, SQL_CLOSE) != SQL_SUCCESS) STMT_recycle_statement(stmt);
        STMT_set_prepared(stmt, 0);
        DBC_remove_statement(from, stmt);
    }
    // The statement is in to's slots and points to it in one step for the
    // walks of to's statements.
    pthread_mutex_lock(&to->cs);
    const bool added = DBC_add_statement(to, stmt) != 0;
    if (added) stmt->hdbc = to;
    pthread_mutex_unlock(&to->cs);
    if (added) return true;
    // Back into the slot it left.
    if (from && !DBC_add_statement(from, stmt))
        MYLOG(ERROR, "%s: statement %p is in no connection's slots\n", "DBC_move_statement", (void *)stmt);
    return false;
}

bool DBC_in_use(ConnectionClass *self) {
    if (!self) return false;
    // Every exchange holds the lock; a statement executes with it held.
    if (pthread_mutex_trylock(&self->cs) != 0) return true;
    const bool executing = self->status == CONN_EXECUTING;
    pthread_mutex_unlock(&self->cs);
    return executing;
}

bool DBC_held_elsewhere(ConnectionClass *self) {
    if (pthread_mutex_trylock(&self->cs) != 0) return true;
    pthread_mutex_unlock(&self->cs);
    return false;
}

CONN_Status DBC_status(ConnectionClass *self) {
    if (pthread_mutex_trylock(&self->cs) != 0) return CONN_EXECUTING;
    const CONN_Status status = self->status;
    pthread_mutex_unlock(&self->cs);
    return status;
}

namespace {
// The session whose holder makes its own calls on this thread, if any.
thread_local const ConnectionClass *t_own_calls = nullptr;

// Whether a positioned change holds the session for its own transaction.
bool engine_held(ConnectionClass *self) {
    pthread_mutex_lock(&self->cancel_cs);
    const bool held = self->own_work == 2;
    pthread_mutex_unlock(&self->cancel_cs);
    return held;
}
}  // namespace

bool DBC_hold_own_work(ConnectionClass *self, bool own_calls) {
    pthread_mutex_lock(&self->cancel_cs);
    const bool free = !self->own_work;
    if (free) self->own_work = 1;
    pthread_mutex_unlock(&self->cancel_cs);
    if (free && own_calls) t_own_calls = self;
    return free;
}

void DBC_drop_own_work(ConnectionClass *self) {
    if (t_own_calls == self) t_own_calls = nullptr;
    pthread_mutex_lock(&self->cancel_cs);
    self->own_work = 0;
    self->engine_holder = nullptr;
    pthread_mutex_unlock(&self->cancel_cs);
}

bool DBC_busy_with_own_work(ConnectionClass *self) {
    if (!self || t_own_calls == self) return false;
    pthread_mutex_lock(&self->cancel_cs);
    const bool held = self->own_work != 0;
    pthread_mutex_unlock(&self->cancel_cs);
    return held;
}

bool DBC_hold_engine_work(ConnectionClass *self, const StatementClass *holder) {
    pthread_mutex_lock(&self->cancel_cs);
    const bool free = !self->own_work;
    if (free) {
        self->own_work = 2;
        self->engine_holder = holder;
    }
    pthread_mutex_unlock(&self->cancel_cs);
    if (free) t_own_calls = self;
    return free;
}

bool DBC_own_calls_here(ConnectionClass *self, bool on) {
    const bool before = t_own_calls == self;
    if (on) t_own_calls = self;
    else if (before) t_own_calls = nullptr;
    return before;
}

bool DBC_engine_work_here(ConnectionClass *self) {
    return self && t_own_calls == self && engine_held(self);
}

bool DBC_engine_busy(ConnectionClass *self) {
    return self && t_own_calls != self && engine_held(self);
}

bool DBC_engine_busy_for(ConnectionClass *self, const StatementClass *stmt) {
    if (!self || t_own_calls == self) return false;
    pthread_mutex_lock(&self->cancel_cs);
    // The holder drops the hold before it is freed: it is alive while held.
    const StatementClass *holder = self->engine_holder;
    const bool held = self->own_work == 2 && stmt != holder &&
                      !(holder && stmt == STMT_inner(holder));
    pthread_mutex_unlock(&self->cancel_cs);
    return held;
}

void DBC_set_cancel_target(ConnectionClass *self) {
    if (!self) return;
    pthread_mutex_lock(&self->cancel_cs);
    const SocketClass *sock = self->sock;
    if (sock && sock->sadr_len > 0 && (size_t)sock->sadr_len <= sizeof self->cancel_addr) {
        memcpy(&self->cancel_addr, &sock->sadr_store, (size_t)sock->sadr_len);
        self->cancel_addr_len = sock->sadr_len;
    } else {
        self->cancel_addr_len = 0;
    }
    self->cancel_pid = self->be_pid;
    self->cancel_key = self->be_key;
    pthread_mutex_unlock(&self->cancel_cs);
}

void DBC_set_running_statement(ConnectionClass *self, StatementClass *stmt) {
    pthread_mutex_lock(&self->cancel_cs);
    self->running_stmt = stmt;
    pthread_mutex_unlock(&self->cancel_cs);
}

StatementClass *DBC_running_statement(ConnectionClass *self) {
    if (!self) return nullptr;
    pthread_mutex_lock(&self->cancel_cs);
    StatementClass *stmt = self->running_stmt;
    pthread_mutex_unlock(&self->cancel_cs);
    return stmt;
}

bool DBC_cancel_target(ConnectionClass *self, bool always, DBC_CancelTarget *out) {
    if (!self || !out) return false;
    pthread_mutex_lock(&self->cancel_cs);
    const bool wanted = always || self->running_stmt;
    if (wanted) {
        out->addr_len = self->cancel_addr_len;
        if (out->addr_len > 0) memcpy(&out->addr, &self->cancel_addr, (size_t)out->addr_len);
        out->pid = self->cancel_pid;
        out->key = self->cancel_key;
    }
    pthread_mutex_unlock(&self->cancel_cs);
    return wanted;
}

int DBC_send_cancel_to(const DBC_CancelTarget *target) {
    if (!target || target->addr_len <= 0) return 0;
    const int saved = errno;
    const std::string packet = DBC_build_cancel(target->pid, target->key);
    const int ok = SOCK_send_to_address(&target->addr, target->addr_len, packet.data(), (int32_t)packet.size(),
                                        kCancelConnectTimeout);
    if (ok) errno = saved;
    return ok;
}

int DBC_send_cancel_request(ConnectionClass *conn) {
    DBC_CancelTarget target;
    if (!DBC_cancel_target(conn, true, &target)) return 0;
    return DBC_send_cancel_to(&target);
}

void DBC_set_error(ConnectionClass *self, int32_t number, const char *message) {
    if (!self || self->err_count < 0 || self->err_count >= CONN_MAX_ERRORS) return;
    const int i = self->err_count;
    ResetRecord(self, i);
    self->__error_message[i] = CopyText(message);
    self->__error_number[i] = number;
    self->err_count++;
}

void DBC_set_errormsg(ConnectionClass *self, const char *message) { DBC_set_error(self, 0, message); }

void DBC_set_errornumber(ConnectionClass *self, int32_t number) { DBC_set_error(self, number, nullptr); }

char *DBC_create_errormsg(const ConnectionClass *self) {
    const char *last = "";
    if (self->err_count > 0 && self->err_count <= CONN_MAX_ERRORS &&
        self->__error_message[self->err_count - 1])
        last = self->__error_message[self->err_count - 1];
    const char *sockmsg = self->sock && self->sock->errormsg ? self->sock->errormsg : "";
    const size_t n = strlen(last) + strlen(sockmsg) + 3;
    auto *out = static_cast<char *>(malloc(n));
    if (!out) return nullptr;
    if (sockmsg[0]) snprintf(out, n, "%s;\n%s", last, sockmsg);
    else snprintf(out, n, "%s", last);
    return out;
}

char DBC_get_error(ConnectionClass *self, int32_t *number, char **message, char **sqlstate,
                   int RecNumber) {
    if (!self) return 0;
    if (!self->errormsg_created) {
        char *msg = DBC_create_errormsg(self);
        if (self->err_count == 0) {
            ResetRecord(self, 0);
            self->__error_message[0] = msg;
            self->err_count = 1;
        } else {
            free(self->__error_message[self->err_count - 1]);
            self->__error_message[self->err_count - 1] = msg;
        }
        self->errormsg_created = 1;
    }
    if (self->err_count <= 0 || RecNumber > self->err_count) return 0;
    int i;
    if (RecNumber <= 0) {
        i = self->err_count - 1;
        self->err_count--;
    } else {
        i = RecNumber - 1;
    }
    if (number) *number = self->__error_number[i];
    if (message) *message = self->__error_message[i];
    if (sqlstate) *sqlstate = self->sqlstate[i];
    return 1;
}

namespace {

// A server cursor that still serves rows and keeps its transaction: not
// declared WITH HOLD (it dies with the transaction) or a forward one held
// but declared in it (a commit would make the server compute its remaining
// rows at once), and not a forward cursor already read to its end. A held
// scroll cursor never keeps it: its rows are computed whenever it commits.
bool DBC_live_cursor(const StatementClass *stmt, const QResultClass *res) {
    if (!res->cursor || !res->cursor[0]) return false;
    const unsigned kind = STMT_cursor_kind(stmt);
    if ((kind & STMT_CURSOR_HELD) && ((kind & STMT_CURSOR_SCROLL) || !STMT_hold_uncommitted(stmt))) return false;
    return (kind & STMT_CURSOR_SCROLL) || res->status != OBRES_END_TUPLES;
}

}  // namespace

int DBC_cursor_count(ConnectionClass *self) {
    if (!self) return 0;
    pthread_mutex_lock(&self->cs);
    int n = 0;
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        const StatementClass *stmt = self->stmts[i];
        if (!stmt) continue;
        for (const QResultClass *r = stmt->result; r; r = r->next) {
            if (DBC_live_cursor(stmt, r)) {
                n++;
                break;
            }
        }
    }
    pthread_mutex_unlock(&self->cs);
    return n;
}

void DBC_clear_cursors(ConnectionClass *self, bool allcursors) {
    if (!self) return;
    pthread_mutex_lock(&self->cs);
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        const StatementClass *stmt = self->stmts[i];
        if (!stmt || (!allcursors && (STMT_cursor_kind(stmt) & STMT_CURSOR_HELD))) continue;
        for (QResultClass *r = stmt->result; r; r = r->next) QR_drop_cursor(r);
    }
    pthread_mutex_unlock(&self->cs);
}

void DBC_settle_held_cursors(ConnectionClass *self, bool committed) {
    if (!self) return;
    pthread_mutex_lock(&self->cs);
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        StatementClass *stmt = self->stmts[i];
        if (!stmt || !STMT_hold_uncommitted(stmt)) continue;
        STMT_set_hold_uncommitted(stmt, false);
        if (committed) continue;
        for (QResultClass *r = stmt->result; r; r = r->next) QR_drop_cursor(r);
    }
    pthread_mutex_unlock(&self->cs);
}

void DBC_on_rollback_to_savepoint(ConnectionClass *self) {
    if (self && self->cursor_check == 0) self->cursor_check = 1;
}

namespace {

int run_txn_query(ConnectionClass *self, const char *sql);

// Statement savepoints exist from server version 6.1.1.
bool has_savepoints(const ConnectionClass *c) { return DBC_version_ge(c, 6, 1, 1); }

// Runs a cursor command inside a savepoint that its failure is rolled back
// to, so that it never leaves the transaction aborted. -1 when the
// savepoint is refused (the transaction takes no commands: nothing ran);
// 0 the command failed; 1 it succeeded.
int run_guarded(ConnectionClass *self, const char *command, const char *cursor) {
    char name[40], sql[64 + 1024];
    snprintf(name, sizeof name, "CC_%p", (const void *)self);
    snprintf(sql, sizeof sql, "SAVEPOINT %s", name);
    if (run_txn_query(self, sql) != 1) return -1;
    snprintf(sql, sizeof sql, "%s %s", command, cursor);
    const int ran = run_txn_query(self, sql) == 1 ? 1 : 0;
    if (!ran) {
        snprintf(sql, sizeof sql, "ROLLBACK TO SAVEPOINT %s", name);
        run_txn_query(self, sql);
    }
    snprintf(sql, sizeof sql, "RELEASE SAVEPOINT %s", name);
    run_txn_query(self, sql);
    return ran;
}

// Closes the given-up cursors while the transaction takes commands (none
// open, or one that accepts a savepoint). A close that fails (the server
// dropped the cursor already) changes nothing. False when the transaction
// refused, or when a server without savepoints would refuse the guard
// (ending the transaction): the rest wait for a later exchange.
bool close_given_up(ConnectionClass *self) {
    while (self->num_given_up > 0 && self->sock) {
        char *cursor = self->given_up[self->num_given_up - 1];
        if (CC_is_in_trans(self)) {
            if (!has_savepoints(self)) return false;
            if (run_guarded(self, "close", cursor) < 0) return false;
        } else {
            DBC_close_cursor(self, cursor);
        }
        free(cursor);
        self->num_given_up--;
    }
    return true;
}

}  // namespace

void DBC_check_cursors(ConnectionClass *self) {
    if (!self || self->cursor_check == 2 || (self->cursor_check == 0 && self->num_given_up == 0)) return;
    const bool probe = self->cursor_check == 1;
    self->cursor_check = 2;
    // A probe the transaction refused (it takes no commands until a
    // rollback repairs it) could not tell: asked again after the next
    // exchange.
    bool due = false;
    // The savepoint commands below change nothing of the statement
    // savepoint's state.
    const unsigned char statement_savepoint = self->transact_status & CONN_SAVEPOINT_ESTABLISHED;
    for (int i = 0; probe && !due && CC_is_in_trans(self) && self->sock && self->stmts && i < self->num_stmts;
         i++) {
        StatementClass *stmt = self->stmts[i];
        // A cursor held past its transaction's commit predates the savepoint.
        if (!stmt || ((STMT_cursor_kind(stmt) & STMT_CURSOR_HELD) && !STMT_hold_uncommitted(stmt)))
            continue;
        for (QResultClass *r = stmt->result; r && !due; r = r->next) {
            if (!r->cursor) continue;
            const int exists = run_guarded(self, "MOVE 0 IN", r->cursor);
            if (exists < 0) due = true;
            if (exists != 0) continue;
            QR_drop_cursor(r);
        }
    }
    if (!due) close_given_up(self);
    self->transact_status = (unsigned char)((self->transact_status & ~CONN_SAVEPOINT_ESTABLISHED) | statement_savepoint);
    self->cursor_check = due ? 1 : 0;
}

int DBC_close_cursor(ConnectionClass *self, const char *cursor) {
    char sql[64 + 1024];
    snprintf(sql, sizeof sql, "close %s", cursor);
    return run_txn_query(self, sql);
}

void DBC_give_up_held_cursor(ConnectionClass *self, char *cursor) {
    if (!cursor) return;
    char **grown = static_cast<char **>(realloc(self->given_up, sizeof(char *) * (self->num_given_up + 1)));
    if (!grown) {
        // Left to the session's end, which drops every cursor.
        free(cursor);
        return;
    }
    self->given_up = grown;
    self->given_up[self->num_given_up++] = cursor;
    DBC_check_cursors(self);
}

void DBC_forget_server_objects(ConnectionClass *self) {
    if (!self) return;
    pthread_mutex_lock(&self->cs);
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        StatementClass *stmt = self->stmts[i];
        if (!stmt || !stmt->prepared) continue;
        stmt->prepared = 0;
        stmt->plan_lost = 1;
    }
    DBC_clear_cursors(self, true);
    forget_given_up(self);
    pthread_mutex_unlock(&self->cs);
}

char DBC_autocommit_end(ConnectionClass *self) {
    if (CC_is_in_autocommit(self) && CC_is_in_trans(self) && DBC_cursor_count(self) > 0) {
        // Newer than the pending savepoint, if there is one.
        self->transact_status |= CONN_AUTOCOMMIT_PENDING;
        self->transact_status &= (unsigned char)~CONN_PENDING_PROTECTED;
        return 1;
    }
    return DBC_cursor_end(self);
}

char DBC_cursor_end(ConnectionClass *self) {
    if (!CC_is_in_autocommit(self) || !CC_is_in_trans(self) || DBC_cursor_count(self) > 0) return 1;
    return DBC_commit(self);
}

char DBC_end_leftover(ConnectionClass *self) {
    if (CC_is_in_autocommit(self) && CC_is_in_trans(self) && (self->transact_status & CONN_AUTOCOMMIT_PENDING))
        return DBC_commit(self);
    return DBC_abort(self);
}

bool DBC_take_pending_lost(ConnectionClass *self) {
    if (!self) return false;
    pthread_mutex_lock(&self->cs);
    const bool lost = self->pending_lost != 0;
    self->pending_lost = 0;
    pthread_mutex_unlock(&self->cs);
    return lost;
}

int DBC_get_max_query_len(const ConnectionClass *) { return 0; }

char DBC_set_translation(ConnectionClass *) { return 1; }

void DBC_on_commit(ConnectionClass *conn) {
    if (!conn) return;
    if (conn->transact_status & CONN_IN_TRANSACTION) {
        // The keyset undo information of the transaction is no longer needed.
        if (conn->result_uncommitted) ProcessRollback(conn, false);
        conn->transact_status &= (unsigned char)~(CONN_IN_TRANSACTION | CONN_TRANSACTION_BEGUN_BY_STMT |
                                                   CONN_PENDING_BITS);
        ++conn->trans_serial;
    }
    conn->result_uncommitted = 0;
    DBC_settle_held_cursors(conn, true);
    DBC_clear_cursors(conn, false);
}

void DBC_on_abort(ConnectionClass *conn, unsigned int opt) {
    if (!conn) return;
    // The session's end takes work reported done with its transaction.
    if ((opt & 2) && (conn->transact_status & CONN_IN_TRANSACTION) &&
        (conn->transact_status & CONN_AUTOCOMMIT_PENDING))
        conn->pending_lost = 1;
    if ((opt & 2) && CC_is_in_trans(conn) && !CC_is_in_autocommit(conn))
        conn->transaction_lost = DBC_TRANS_LOST_SESSION;
    if (conn->transact_status & CONN_IN_TRANSACTION) {
        // Rows changed in the transaction get their keyset state back.
        if (conn->result_uncommitted) ProcessRollback(conn, true);
        if (opt & 1)
            conn->transact_status &= (unsigned char)~(CONN_IN_TRANSACTION | CONN_TRANSACTION_BEGUN_BY_STMT |
                                                       CONN_PENDING_BITS);
    }
    if (opt & 3) ++conn->trans_serial;
    if (opt & 2) {
        conn->status = CONN_DOWN;
        if (conn->sock) DBC_drop_socket(conn);
    }
    conn->result_uncommitted = 0;
    // A lost connection takes the cursors declared WITH HOLD too; a
    // rollback those declared in its transaction.
    if (opt & 1) DBC_settle_held_cursors(conn, false);
    DBC_clear_cursors(conn, (opt & 2) != 0);
}

namespace {

// "SP_0x..." from the connection's address: unique per connection in the
// process. Written with the "0x" itself, as "%p" leaves it out on Windows.
void savepoint_name(const ConnectionClass *c, char *buf, size_t n) {
    snprintf(buf, n, "SP_0x%" PRIxPTR, reinterpret_cast<uintptr_t>(c));
}

// The savepoint that keeps work pending in autocommit safe from a refill's
// failure: unique per connection in the process, apart from the statement
// savepoint.
void pending_savepoint_name(const ConnectionClass *c, char *buf, size_t n) {
    snprintf(buf, n, "AC_%p", (const void *)c);
}

// Sends one internal query. -1 no result; 0 a failed result; 1 success.
int run_txn_query(ConnectionClass *self, const char *sql) {
    QResultClass *res = DBC_send_query(self, sql, nullptr, DBC_QUERY_INTERNAL);
    if (!res) return -1;
    const bool ok = res->status != OBRES_BAD_RESPONSE && res->status != OBRES_FATAL_ERROR;
    QR_Destructor(res, false);
    return ok ? 1 : 0;
}

}  // namespace

char DBC_begin(ConnectionClass *self) {
    if (CC_is_in_trans(self)) return 1;
    // A BEGIN keeps the lost-work mark: sent for the application's next
    // statement it continues the lost transaction, whose commit must fail.
    return run_txn_query(self, "BEGIN") == 1 ? 1 : 0;
}

bool DBC_drop_lost_transaction(ConnectionClass *self) {
    if (!self->transaction_lost) return false;
    self->transaction_lost = 0;
    if (CC_is_in_trans(self) && !CC_is_in_autocommit(self)) {
        QR_Destructor(DBC_send_query(self, "ROLLBACK", nullptr, DBC_QUERY_INTERNAL), false);
        DBC_on_abort(self, 1);
    }
    return true;
}

namespace {

// Work pending in autocommit's own transaction is committed whatever the
// cursors held past that commit but declared in it would do: the commit
// would make the server compute their unread rows, and one failing row
// would roll the work back. Those cursors are closed and forgotten first;
// their statements' next refill reports the cursor closed.
void close_unread_held_cursors(ConnectionClass *self) {
    if (!(self->transact_status & CONN_AUTOCOMMIT_PENDING) || !CC_is_in_trans(self)) return;
    pthread_mutex_lock(&self->cs);
    for (int i = 0; self->stmts && i < self->num_stmts; i++) {
        StatementClass *stmt = self->stmts[i];
        if (!stmt || !(STMT_cursor_kind(stmt) & STMT_CURSOR_HELD) || !STMT_hold_uncommitted(stmt)) continue;
        for (QResultClass *r = stmt->result; r; r = r->next) {
            if (!DBC_live_cursor(stmt, r)) continue;
            DBC_close_cursor(self, r->cursor);
            QR_drop_cursor(r);
        }
    }
    pthread_mutex_unlock(&self->cs);
}

// A COMMIT the server refused ended the transaction (rolled back): the
// connection records why, with the server's reason and state when it gave
// them.
void commit_refused(ConnectionClass *self, const QResultClass *res) {
    DBC_set_error_with_reason(self, 65001, "The open transaction could not be committed", res,
                              res && strlen(res->sqlstate) == 5 ? res->sqlstate : "HY000");
    if (res && CC_is_in_trans(self)) DBC_on_abort(self, 1);
}

}  // namespace

char DBC_commit(ConnectionClass *self) {
    if (DBC_drop_lost_transaction(self)) return 0;
    close_unread_held_cursors(self);
    const bool applications = CC_is_in_trans(self) && !CC_is_in_autocommit(self);
    const char answer = DBC_commit_own(self);
    // The application's transaction the server rolled back: its own commit
    // must not report it committed.
    if (!answer && applications && self->sock && self->status != CONN_DOWN && !self->transaction_lost)
        self->transaction_lost = DBC_TRANS_ROLLED_BACK;
    return answer;
}

char DBC_commit_own(ConnectionClass *self) {
    char answer = 0;
    if (CC_is_in_trans(self)) {
        QResultClass *res = DBC_send_query(self, "COMMIT", nullptr, 0);
        answer = res && res->status != OBRES_BAD_RESPONSE && res->status != OBRES_FATAL_ERROR ? 1 : 0;
        if (!answer) commit_refused(self, res);
        QR_Destructor(res, false);
        if (!res) return 0;
    }
    self->transact_status &= (unsigned char)~CONN_AUTO_TRANSACTION_MARK;
    return answer;
}

char DBC_abort(ConnectionClass *self) {
    // From 4.1 statement savepoints keep the application's transaction
    // usable. In autocommit an open transaction is the engine's own (a
    // cursor's): nothing else would end it.
    if (DBC_version_ge(self, 4, 1, 0) && !CC_is_in_autocommit(self)) return 1;
    return DBC_abort_own(self);
}

char DBC_abort_own(ConnectionClass *self) {
    if (!CC_is_in_trans(self)) return 1;
    return run_txn_query(self, "ROLLBACK") == 1 ? 1 : 0;
}

char DBC_abort_after_failure(ConnectionClass *self) {
    const bool ends_work = !DBC_version_ge(self, 4, 1, 0) && CC_is_in_trans(self) && !CC_is_in_autocommit(self);
    const char r = DBC_abort(self);
    if (ends_work && !self->transaction_lost) self->transaction_lost = DBC_TRANS_ROLLED_BACK;
    return r;
}

char DBC_create_savepoint(ConnectionClass *self) {
    if (!has_savepoints(self) || !CC_is_in_trans(self) || self->connInfo.rollbackLevel != 1 ||
        (self->transact_status & CONN_SAVEPOINT_ESTABLISHED))
        return 1;
    char sql[64], name[40];
    savepoint_name(self, name, sizeof name);
    snprintf(sql, sizeof sql, "SAVEPOINT %s", name);
    const int r = run_txn_query(self, sql);
    if (r < 0) return 0;
    self->transact_status |= CONN_SAVEPOINT_ESTABLISHED;
    return r == 1 ? 1 : 0;
}

char DBC_release_savepoint(ConnectionClass *self) {
    const unsigned char need = CONN_IN_TRANSACTION | CONN_SAVEPOINT_ESTABLISHED;
    if (!has_savepoints(self) || (self->transact_status & need) != need) return 1;
    char sql[64], name[40];
    savepoint_name(self, name, sizeof name);
    snprintf(sql, sizeof sql, "RELEASE SAVEPOINT %s", name);
    const int r = run_txn_query(self, sql);
    if (r < 0) return 0;
    self->transact_status &= (unsigned char)~CONN_SAVEPOINT_ESTABLISHED;
    return r == 1 ? 1 : 0;
}

char DBC_rollback_to_savepoint(ConnectionClass *self) {
    const unsigned char need = CONN_IN_TRANSACTION | CONN_SAVEPOINT_ESTABLISHED;
    if (!has_savepoints(self) || (self->transact_status & need) != need) return 0;
    char sql[64], name[40];
    savepoint_name(self, name, sizeof name);
    snprintf(sql, sizeof sql, "ROLLBACK TO %s", name);
    const int r = run_txn_query(self, sql);
    if (r < 0) return 0;
    // The savepoint survives a rollback to it.
    self->transact_status |= CONN_SAVEPOINT_ESTABLISHED;
    return r == 1 ? 1 : 0;
}

bool DBC_query_failed(const QResultClass *res) {
    // A result that carries the server's warning holds the answer: its rows,
    // or the command's completion.
    return !res || res->status == OBRES_BAD_RESPONSE || res->status == OBRES_FATAL_ERROR;
}

bool DBC_run_guarded(ConnectionClass *self, const std::function<bool()> &work) {
    DBC_Lock lock(self);
    // Servers before savepoints run it as it is: its failure then ends the
    // transaction as any refused statement does.
    if (!CC_is_in_trans(self) || !has_savepoints(self)) return work();
    // The savepoint and release tags clear the statement savepoint's bit:
    // that savepoint is untouched by ours, so its bit is kept.
    const unsigned char statement_savepoint = self->transact_status & CONN_SAVEPOINT_ESTABLISHED;
    char name[40], sql[64];
    snprintf(name, sizeof name, "IQ_%p", (const void *)self);
    snprintf(sql, sizeof sql, "SAVEPOINT %s", name);
    bool ran = run_txn_query(self, sql) == 1;
    if (ran) {
        ran = work();
        if (!ran) {
            snprintf(sql, sizeof sql, "ROLLBACK TO SAVEPOINT %s", name);
            run_txn_query(self, sql);
        }
        snprintf(sql, sizeof sql, "RELEASE SAVEPOINT %s", name);
        run_txn_query(self, sql);
    }
    self->transact_status =
        (unsigned char)((self->transact_status & ~CONN_SAVEPOINT_ESTABLISHED) | statement_savepoint);
    return ran;
}

QResultClass *DBC_send_guarded_query(ConnectionClass *self, const char *sql, uint32_t flag) {
    flag &= ~DBC_QUERY_INTERNAL;
    QResultClass *res = nullptr;
    bool sent = false;
    const bool ran = DBC_run_guarded(self, [&] {
        sent = true;
        res = DBC_send_query(self, sql, nullptr, flag);
        return !DBC_query_failed(res);
    });
    // Nothing came back (the connection says why), or the answer as it is.
    if (ran || res || sent || self->status == CONN_DOWN) return res;
    // The savepoint was refused: the transaction takes no commands.
    res = QR_Constructor();
    if (!res) return nullptr;
    res->status = OBRES_FATAL_ERROR;
    QR_set_message3(res, "25P02", "The transaction takes no commands: the query was not sent.");
    res->aborted = 1;
    return res;
}

RETCODE DBC_exec_guarded(StatementClass *stmt, const char *sql) {
    const auto *text = reinterpret_cast<const SQLCHAR *>(sql);
    ConnectionClass *conn = SC_get_conn(stmt);
    if (!CC_is_in_trans(conn) || !has_savepoints(conn)) return MY_ExecDirect(stmt, text, SQL_NTS, 0);
    RETCODE rc = SQL_ERROR;
    bool sent = false;
    const char internal = stmt->internal;
    stmt->internal = 1;
    DBC_run_guarded(conn, [&] {
        sent = true;
        rc = MY_ExecDirect(stmt, text, SQL_NTS, 0);
        return SQL_SUCCEEDED(rc);
    });
    stmt->internal = internal;
    if (!sent && conn->status != CONN_DOWN)
        STMT_set_fullerror(stmt, 1, "The transaction takes no commands: the query was not sent.",
                           "25P02");
    return rc;
}

char DBC_protect_pending(ConnectionClass *self) {
    const unsigned char st = self->transact_status;
    if (!(st & CONN_AUTOCOMMIT_PENDING) || (st & CONN_PENDING_PROTECTED) || !CC_is_in_trans(self) ||
        !has_savepoints(self))
        return 1;
    char name[40], sql[128];
    pending_savepoint_name(self, name, sizeof name);
    // One savepoint level at a time: the older one goes in the same message.
    if (st & CONN_PENDING_SAVEPOINT)
        snprintf(sql, sizeof sql, "RELEASE SAVEPOINT %s;SAVEPOINT %s", name, name);
    else
        snprintf(sql, sizeof sql, "SAVEPOINT %s", name);
    if (run_txn_query(self, sql) != 1) return 0;
    self->transact_status |= CONN_PENDING_SAVEPOINT | CONN_PENDING_PROTECTED;
    return 1;
}

char DBC_recover_pending(ConnectionClass *self) {
    const unsigned char st = self->transact_status;
    if (!(st & CONN_AUTOCOMMIT_PENDING) || !CC_is_in_trans(self)) return 1;
    if (st & CONN_PENDING_PROTECTED) {
        char name[40], sql[64];
        pending_savepoint_name(self, name, sizeof name);
        snprintf(sql, sizeof sql, "ROLLBACK TO SAVEPOINT %s", name);
        if (run_txn_query(self, sql) == 1) return 1;
    } else if (DBC_version_ge(self, 4, 1, 0)) {
        // The server's statement savepoints keep the transaction usable.
        return 1;
    }
    // The transaction failed with the work in it: it is ended now, so that
    // nothing later takes the work for committed.
    self->transact_status &= (unsigned char)~CONN_PENDING_BITS;
    if (CC_is_in_trans(self) && run_txn_query(self, "ROLLBACK") < 0) DBC_on_abort(self, 1);
    return 0;
}
