// The engine connection: its settings record, state, diagnostics, statement
// and descriptor slots, transaction state and lock; the connect, start-up and
// authentication (connect.cpp) and the transaction operations built on the
// simple query exchange.
#pragma once

#include <pthread.h>
#include <chrono>
#include <cstdint>

#include "connection/environ.h"
#include "connection/mutex_lock.h"
#include "connection/odbc.h"
#include "connection/oid.h"
#include "connection/socket_platform.h"
#include "statement/statement.h"

#define CONN_MAX_ERRORS 16

enum CONN_Status {
    CONN_NOT_CONNECTED = 0,
    CONN_CONNECTED = 1,
    CONN_DOWN = 2,
    CONN_EXECUTING = 3
};

// transact_status bits
#define CONN_IN_AUTOCOMMIT 0x01
#define CONN_IN_TRANSACTION 0x02
#define CONN_TRANSACTION_BEGUN_BY_STMT 0x04
#define CONN_SAVEPOINT_ESTABLISHED 0x08
#define CONN_AUTO_TRANSACTION_MARK 0x10
// Work done in autocommit inside a transaction that a cursor keeps open: it
// was reported done, so every implicit end of the transaction commits it.
#define CONN_AUTOCOMMIT_PENDING 0x20
// The pending work's savepoint exists in the transaction, and (PROTECTED)
// no pending work was done after it: a cursor refill the server refuses
// rolls back to it and the work survives.
#define CONN_PENDING_SAVEPOINT 0x40
#define CONN_PENDING_PROTECTED 0x80
#define CONN_PENDING_BITS (CONN_AUTOCOMMIT_PENDING | CONN_PENDING_SAVEPOINT | CONN_PENDING_PROTECTED)

typedef signed char FeatureSwitcher;

struct SocketClass;
struct StatementClass;
struct DescriptorClass;
struct COL_INFO;
struct QResultClass;
struct QueryInfo;
struct TYPE_INFO;

// Connection settings parsed from the engine connect string. Flags are
// signed bytes where -1 means "not given".
struct ConnInfo {
    char dsn[33];
    char desc[256];
    char drivername[256];
    char server[256];
    char database[129];
    char username[129];
    char password[256];
    char conn_settings[4096];
    int32_t protocol;
    char port[10];
    char onlyread[10];
    char fake_oid_index[10];
    char show_oid_column[10];
    char row_versioning[10];
    char show_system_tables[10];
    char translation_dll[256];
    char translation_option[10];
    char connectioname[20];
    char focus_password;
    signed char disallow_premature;
    signed char allow_keyset;
    signed char updatable_cursors;
    signed char lf_conversion;
    signed char true_is_minus1;
    signed char int8_as;
    signed char bytea_as_longvarbinary;
    signed char use_server_side_prepare;
    signed char lower_case_identifier;
    GLOBAL_VALUES drivers;
    char client_encoding[4096];
    signed char use_declarefetch;
    signed char execute_prepared_stmt;
    signed char case_sensitive;
    signed char rollbackLevel;
    signed char ssl_mode;
    signed char sslSetInConnstr;
#ifdef _WIN32
    // Local-server settings of the Windows builds: transport, server folders,
    // start-up and shut-down requests, the shared-memory wait and OS login.
    char conn_mode[256];      // "TCPIP" or "SHARED_MEMORY" (any case)
    char bin_dir[260];        // absolute, forward slashes
    char data_dir[260];       // absolute, forward slashes
    signed char auto_startup;
    signed char auto_shutdown;
    int32_t timeout;          // seconds per shared-memory wait; unset below 0
    signed char os_auth;
#endif
    signed char use_extended_protocol;
    signed char auto_trans;
    signed char release_lo_lock;
    char appname[256];
    char **pServers;
    int32_t cServers;
    int32_t iCurrentServer;
    signed char UseHA;
    signed char use_compress;
    signed char compressSetInConnstr;
    signed char compress_level;
    signed char use_trans;
    char search_path[256];
    signed char enable_column_executor;
    FeatureSwitcher out_refcursor_holdable;
    int32_t response_timeout;
    int32_t use_keepalive_onoff;
    int32_t keepalive_idle;
    int32_t keepalive_interval;
    int32_t keepalive_count;
    signed char merge_support_prepare;
};

struct ConnectionClass {
    EnvironmentClass *henv;
    char *__error_message[CONN_MAX_ERRORS];
    int32_t __error_number[CONN_MAX_ERRORS];
    char sqlstate[CONN_MAX_ERRORS][6];
    int32_t err_count;
    char errormsg_created;  // 1 once the final message of the stack was composed
    uint32_t time_limit;
    CONN_Status status;
    ConnInfo connInfo;
    StatementClass **stmts;  // statement slots, NULL when free
    int num_stmts;           // capacity of stmts
    SocketClass *sock;       // NULL when no transport exists
    Oid blobj_type;
    Oid clobj_type;
    int ntables;
    COL_INFO **col_info;
    int32_t translation_option;
    void *translation_handle;
    void *DataSourceToDriver;
    void *DriverToDataSource;
    int16_t driver_version;
    unsigned char transact_status;
    // Counts the transactions ended on the connection (and sessions lost):
    // what was opened in a transaction is known gone once it moves on.
    uint64_t trans_serial;
    // Counts the exchanges begun on the connection (messages sent that the
    // server answers): one who noted it knows whether anything was sent since.
    uint64_t exchanges;
    char ob_version[128];
    int16_t ob_version_major;
    int16_t ob_version_minor;
    int16_t ob_version_patchno;
    char ms_jet;
    char unicode;
    char result_uncommitted;
    char *client_encoding;
    char *server_encoding;
    int ccsc;
    int32_t be_pid;
    int32_t be_key;
    uint32_t isolation;
    char *current_schema;
    int num_descs;
    DescriptorClass **descs;
    pthread_mutex_t cs;
    char enable_savepoint;
    int varhdrsz;
    int16_t size_bits;
    int16_t oid_bits;
    int16_t xid_bits;
    ConnectionClass *master;
    ConnectionClass *nextConnection;
    // A connection of a dispatch session: the connect marks its socket, whose
    // waits then give up on a host that the dispatch monitor no longer lists.
    bool dispatch_member;
    int weight;
    int currentWeight;
    // Dispatch: the serial number the monitor's table gave the connection's
    // host when the connection was last made (0: not listed then). A
    // different number later means the host went away or changed its place.
    unsigned dispatch_serial;
    // Server type catalogue in force for this connection (convert/otypes.h):
    // chosen by obtype_choose_catalogue once the server version is known,
    // NULL before. The tables are shared and const; literal prefixes that an
    // old server needs differently are this connection's OBTYPE_QUOTE_* bits.
    const TYPE_INFO *type_catalogue;
    unsigned char type_quoted_prefixes;
    // Defaults copied into every statement allocated on this connection.
    StatementOptions stmtOptions;
    ARDFields ardOptions;
    APDFields apdOptions;
    // standard_conforming_strings as the server last reported it in a
    // ParameterStatus: std_strings_reported 0 until then (the version rule
    // applies), std_strings 1 for "on".
    char std_strings_reported;
    char std_strings;
    // 1 when a session ended (lost, or replaced by a reconnect) with work
    // that autocommit had reported done still pending in its transaction,
    // until a call reports the loss (DBC_take_pending_lost).
    char pending_lost;
    // Why a transaction outside autocommit ended before the application
    // ended it: DBC_TRANS_LOST_SESSION (its session was lost, or replaced by
    // a reconnect) or DBC_TRANS_ROLLED_BACK (rolled back after a failed
    // statement); 0 none. Its work is gone, so its commit must fail. Cleared
    // only by the application's own end of it (commit or rollback), its
    // explicit start of a new transaction, or autocommit switched on.
    char transaction_lost;
    // A rollback to a savepoint may have dropped cursors declared in the
    // transaction since: 1 until DBC_check_cursors has asked the server
    // (2 while it asks); 0 otherwise.
    char cursor_check;
    // Cursors held past the commit of the transaction that declared them
    // whose statements gave them up (a block the server refused) while the
    // transaction could not take commands: DBC_check_cursors closes them
    // once it can. Names owned here; num_given_up of them.
    char **given_up;
    int32_t num_given_up;
    // What another thread needs to ask the server to stop the running
    // statement: the statement STMT_execute runs now, and the server's
    // address and the backend's key as the connect left them (address length
    // 0: no server to ask). cancel_cs guards these alone; it is a leaf lock,
    // held for a copy and never across an exchange, so a cancel never waits
    // for the connection's lock that the running statement holds.
    pthread_mutex_t cancel_cs;
    StatementClass *running_stmt;
    sockaddr_storage cancel_addr;
    int32_t cancel_addr_len;
    int32_t cancel_pid;
    int32_t cancel_key;
    // 1 while a call holds a transaction it began on the session for its
    // own work alone (DBC_hold_own_work), 2 when that call is the engine's
    // own (DBC_hold_engine_work); guarded by cancel_cs.
    char own_work;
    // The statement whose call took the engine's hold (own_work 2), else
    // null; guarded by cancel_cs, compared only.
    const StatementClass *engine_holder;
    // A ReadOnly session: 1 once its default_transaction_read_only is on
    // (DBC_set_read_only); 2 when the server has since reported it off (a
    // function or a block set it): DBC_restore_read_only puts it back before
    // the next exchange. 0 otherwise.
    char read_only_guard;
};

// Resets a settings record: everything empty, flags "not given", defaults copied from globals.
void DBC_conninfo_init(ConnInfo *ci);
// Frees the server list the record owns and leaves it empty (no servers, none
// current); a reset with DBC_conninfo_init forgets the list without freeing it.
void DBC_free_server_list(ConnInfo *ci);

ConnectionClass *DBC_Constructor();
// 0 while the connection is executing (nothing done), else 1 with everything freed.
char DBC_Destructor(ConnectionClass *self);

RETCODE MY_AllocConnect(HENV henv, HDBC *phdbc);
RETCODE MY_FreeConnect(HDBC hdbc);
RETCODE MY_Disconnect(HDBC hdbc);
// Copies the service-file settings onto a further connection of the same session.
RETCODE MY_ConnectionCopy(HDBC destHdbc, HDBC srcHdbc);
// Parses the connect string into the settings and connects (drvconn.cpp).
// MY_DriverInit parses without connecting: 0, 100 (no user or database) or -2.
RETCODE MY_DriverConnect(HDBC hdbc, void *hwnd, const SQLCHAR *szConnStrIn,
                         SQLSMALLINT cbConnStrIn, SQLCHAR *szConnStrOut,
                         SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut,
                         SQLUSMALLINT fDriverCompletion);
RETCODE MY_DriverInit(HDBC hdbc, void *hwnd, const SQLCHAR *szConnStrIn, SQLSMALLINT cbConnStrIn);

// 1 when done, 0 while executing (nothing done).
char DBC_cleanup(ConnectionClass *self);
// Statement slots, changed under the connection's lock: 1 stored (the slots
// grow by 16), 0 when they cannot grow.
char DBC_add_statement(ConnectionClass *self, StatementClass *stmt);
// 1 removed; 0 when stmt is in no slot.
char DBC_remove_statement(ConnectionClass *self, StatementClass *stmt);
// Re-points stmt to connection `to` (dispatch): closes what it has open on
// its old connection (result, cursors, server plan), moves it from the old
// connection's statement slots into to's, never holding both connection
// locks. False, with the statement left where it was, when to's slots
// cannot grow or the statement is executing.
bool DBC_move_statement(StatementClass *stmt, ConnectionClass *to);
// True while another thread exchanges with the server on the connection or a
// statement executes on it: it must not be disconnected or freed then.
bool DBC_in_use(ConnectionClass *self);
// True while another thread holds the connection's lock (an exchange, a
// statement executing, a join): a try, the lock given back at once, so a
// caller holding locks taken before the connection's never waits for it.
bool DBC_held_elsewhere(ConnectionClass *self);
// The connection's status for a thread that does not hold its lock:
// CONN_EXECUTING while another thread holds the lock (the status is that
// thread's to change), else the status read under the lock.
CONN_Status DBC_status(ConnectionClass *self);

// A call that begins a transaction on the session for its own work alone
// (an execute's large-object binds, a locator's write-back in autocommit)
// holds the session until that transaction ends: a failure rolls it all
// back, so no other statement may run in it meanwhile, nor may the
// application end it. Other work asks DBC_busy_with_own_work first and is
// refused while the session is held, whatever thread it comes from (the
// holder may be waiting for that thread: it is not waited for).
// DBC_hold_own_work: false when the session is held already. own_calls:
// the holder makes the session's calls for that work itself on this thread
// (they are let through until the hold is dropped); without it every call
// is refused, the holder's thread's too (an application's callback).
bool DBC_hold_own_work(ConnectionClass *self, bool own_calls);
void DBC_drop_own_work(ConnectionClass *self);
bool DBC_busy_with_own_work(ConnectionClass *self);
// The engine's own calls hold the session the same way for a positioned
// change in autocommit (MY_SetPos, MY_BulkOperations): the holder is an
// engine call, so the engine's executes, prepares, transaction ends and
// autocommit changes ask DBC_engine_busy and are refused too while another
// call holds it. DBC_hold_engine_work takes such a hold for this thread's
// calls and holder's (false when the session is held already); DBC_own_calls_here gives
// this thread's calls to the holder (on) or takes them back (off: while the
// holder waits for the application, even the thread it ran on is refused),
// and says whether they were the holder's before.
bool DBC_hold_engine_work(ConnectionClass *self, const StatementClass *holder);
bool DBC_own_calls_here(ConnectionClass *self, bool on);
bool DBC_engine_busy(ConnectionClass *self);
// DBC_engine_busy for a call of stmt: the holder's statement and the inner
// statement its change runs on are let through while the holder waits for
// the application's data.
bool DBC_engine_busy_for(ConnectionClass *self, const StatementClass *stmt);
// The engine's hold is this thread's: the call running here owns the open
// transaction.
bool DBC_engine_work_here(ConnectionClass *self);
// What a call refused that way reports (number 45010).
#define DBC_ENGINE_BUSY \
    "Another call holds the connection in a transaction of its own until that call ends: nothing was done"
#define DBC_ENGINE_BUSY_STATE "HY010"

// Cancel. The connect records where a cancel request goes once the session
// is up; losing the socket forgets it.
void DBC_set_cancel_target(ConnectionClass *self);
// Statement execution names its statement while it runs (NULL when it ends).
void DBC_set_running_statement(ConnectionClass *self, StatementClass *stmt);
// The statement executing on the connection now, or NULL; any thread may ask.
StatementClass *DBC_running_statement(ConnectionClass *self);
// 1 when the 16-byte CancelRequest went out whole on a socket of its own to
// the server the connection is on; 0 otherwise (no connection, no server,
// connect or send failure). Any thread may call it; errno is kept on success.
int DBC_send_cancel_request(ConnectionClass *conn);
// Where a cancel request goes, copied from a connection: its server's
// address (length 0: no server to ask) and the backend's process id and key.
struct DBC_CancelTarget {
    sockaddr_storage addr;
    int32_t addr_len;
    int32_t pid;
    int32_t key;
};
// Copies the connection's cancel target into *out, in one step with the look
// at what runs: false, with nothing copied, when no statement executes on it
// unless `always`. Takes the cancel lock alone, so a caller may hold a lock of
// its own that no exchange is made under.
bool DBC_cancel_target(ConnectionClass *self, bool always, DBC_CancelTarget *out);
// DBC_send_cancel_request to a target copied before, when the connection may
// be gone meanwhile: the same result.
int DBC_send_cancel_to(const DBC_CancelTarget *target);

// Diagnostics: a stack of at most 16 records; further records are dropped.
// DBC_set_fullerror: 0 kept; 1 dropped (16 held); -1 SQLSTATE not five characters
// (the record is not counted).
int DBC_set_fullerror(ConnectionClass *self, int32_t number, const char *message,
                      const char *sqlstate);
void DBC_set_error(ConnectionClass *self, int32_t number, const char *message);
void DBC_set_errormsg(ConnectionClass *self, const char *message);
void DBC_set_errornumber(ConnectionClass *self, int32_t number);
void DBC_clear_error(ConnectionClass *self);
// DBC_set_fullerror with the server's reason (the refused result's message,
// when it has one) after text: "text: reason".
int DBC_set_error_with_reason(ConnectionClass *self, int32_t number, const char *text, const QResultClass *res,
                              const char *sqlstate);
// The connection's lock (recursive) for a scope, or until release();
// nothing for NULL.
class DBC_Lock : public MutexLock {
public:
    explicit DBC_Lock(ConnectionClass *conn) : MutexLock(conn ? &conn->cs : nullptr) {}
};
// Whether the connection is case-sensitive (its CaseSensitive setting on),
// read under the connection's lock: an operation that changes the setting
// for a nested call does so only while it holds the lock, so no other
// thread reads the changed value.
bool DBC_case_sensitive(const ConnectionClass *self);
// The last record's message, and ";\n" + the socket's error text when there
// is one. A new string the caller frees (NULL when memory runs out).
char *DBC_create_errormsg(const ConnectionClass *self);
// Record RecNumber (from 1), or the last one popped for RecNumber <= 0.
// 1 with the outputs pointing at the connection's own storage; 0 when none.
char DBC_get_error(ConnectionClass *self, int32_t *number, char **message, char **sqlstate,
                   int RecNumber);
void DBC_log_error(const char *func, const char *desc, const ConnectionClass *self);

// The simple query exchange (query.cpp). The caller owns the returned chain
// (QR_Destructor); NULL when nothing came back. flag bits: 1 internal query.
QResultClass *DBC_send_query(ConnectionClass *self, const char *query, QueryInfo *qi,
                             uint32_t flag);

// Transactions. Each returns 1 for success.
char DBC_begin(ConnectionClass *self);
char DBC_commit(ConnectionClass *self);
// Commits a transaction the engine began for its own work (never the
// application's): a lost-work mark stays for the application's commit.
char DBC_commit_own(ConnectionClass *self);
// When the connection's transaction was lost (transaction_lost): rolls back
// what a reconnected session began since, which is no part of it, clears the
// mark and returns true; its commit must then fail. Else false.
bool DBC_drop_lost_transaction(ConnectionClass *self);
// DBC_abort where the engine ends work by itself (after a failed statement,
// or recycling a query executed early): a rollback it sends outside
// autocommit ends the application's transaction, which is marked
// DBC_TRANS_ROLLED_BACK.
char DBC_abort_after_failure(ConnectionClass *self);
char DBC_abort(ConnectionClass *self);
// Rolls back a transaction the engine began for its own work, whatever the
// server's version.
char DBC_abort_own(ConnectionClass *self);
char DBC_create_savepoint(ConnectionClass *self);
char DBC_release_savepoint(ConnectionClass *self);
char DBC_rollback_to_savepoint(ConnectionClass *self);
// Bookkeeping after the server ended a transaction. opt bit 1: the
// transaction is over; bit 2: the connection is lost (socket dropped, CONN_DOWN).
void DBC_on_commit(ConnectionClass *conn);
void DBC_on_abort(ConnectionClass *conn, unsigned int opt);
// Statements of the connection that still read rows through a server
// cursor the end of the transaction would close (not WITH HOLD, not a
// forward cursor read to its end).
int DBC_cursor_count(ConnectionClass *self);
// The server closed the connection's non-holdable cursors (the transaction
// ended), or every cursor (allcursors: the session ended): their results
// forget the cursor names, so no close is sent for them and their next fetch
// reports the loss.
void DBC_clear_cursors(ConnectionClass *self, bool allcursors);
// The transaction that declared cursors WITH HOLD ended: committed, they
// live on until closed; rolled back, the server dropped them and their
// results forget the names.
void DBC_settle_held_cursors(ConnectionClass *self, bool committed);
// The server rolled back to a savepoint (the application's, or the
// statement savepoint): cursors declared after it are gone, and which those
// are is learnt by DBC_check_cursors once the reply is read.
void DBC_on_rollback_to_savepoint(ConnectionClass *self);
// After such a rollback, each cursor declared in the transaction is asked
// for (a MOVE 0 inside a savepoint of its own, so a missing cursor does not
// abort the transaction): a result whose cursor is gone forgets its name,
// so no close is sent for it and its next fetch reports the loss. While the
// transaction refuses the savepoint (it failed and nothing repaired it yet)
// the check stays due. Cursors given up (DBC_give_up_held_cursor) are closed
// here too. The caller holds the connection's lock.
void DBC_check_cursors(ConnectionClass *self);
// A cursor held past its transaction's commit (the server keeps it until it
// is closed) that its statement gives up: closed now when the transaction
// takes commands, else after the exchange that ends or repairs it. Takes
// the name. The caller holds the connection's lock.
void DBC_give_up_held_cursor(ConnectionClass *self, char *cursor);
// Sends "close <cursor>"; 1 when the server closed it, 0 when it refused,
// -1 with no answer.
int DBC_close_cursor(ConnectionClass *self, const char *cursor);
// A new session has none of the former session's plans and cursors: every
// statement forgets them (no Close is sent), and a statement that had a plan
// prepares again at its next execution.
void DBC_forget_server_objects(ConnectionClass *self);
// Commits the transaction autocommit left open for the engine's own work,
// unless a statement still reads a server cursor in it: the work is then
// pending (CONN_AUTOCOMMIT_PENDING) and the close, or the read to its end,
// of the last such cursor commits it (DBC_cursor_end). 1 unless a commit failed.
char DBC_autocommit_end(ConnectionClass *self);
// A cursor closed or read to its end: the transaction autocommit kept open
// for the connection's cursors is committed once none reads in it. 1 unless
// the commit failed.
char DBC_cursor_end(ConnectionClass *self);
// Ends a transaction left open in autocommit that no cursor keeps (before an
// execution, at disconnect; outside autocommit: the application's open
// transaction at disconnect): pending work is committed, anything else
// rolled back (DBC_abort). 0 when pending work could not be committed: it is
// lost, and the caller reports DBC_PENDING_LOST.
char DBC_end_leftover(ConnectionClass *self);
// Before a cursor refill: pending work is put behind a savepoint the
// refill's failure can roll back to (servers with savepoints; nothing is
// sent when it already is). 1 unless the savepoint could not be made.
char DBC_protect_pending(ConnectionClass *self);
// After the server refused a cursor refill: pending work survives when it is
// behind its savepoint (rolled back to it) or the server keeps the
// transaction after an error (from 4.1); otherwise the failure aborted the
// transaction with the work, which is rolled back now. 0 when pending work
// was lost that way: the caller reports DBC_PENDING_LOST.
char DBC_recover_pending(ConnectionClass *self);
#define DBC_PENDING_LOST \
    "Changes made in autocommit while a cursor kept the transaction open were rolled back with it."
#define DBC_PENDING_LOST_STATE "25S03"
// True once after a session ended with pending work (pending_lost): the
// caller reports DBC_PENDING_LOST.
bool DBC_take_pending_lost(ConnectionClass *self);
int DBC_get_max_query_len(const ConnectionClass *conn);
char DBC_set_translation(ConnectionClass *self);

// Connect, start-up and authentication (connect.cpp).
// 1 connected and set up; 0 with diagnostics on the connection.
char DBC_connect(ConnectionClass *self, char password_req, const char *salt_para);
// DBC_connect ending by deadline (steady clock) instead of the connection's
// login time-out; an epoch deadline means none.
char DBC_connect_until(ConnectionClass *self, char password_req, const char *salt_para,
                       std::chrono::steady_clock::time_point deadline);
// A connection with a live session (connected or executing) refuses another
// connect: true with 8011 "Already connected." recorded, before anything of
// the session or its settings is touched.
bool DBC_refuse_if_connected(ConnectionClass *self);
// Sets the client encoding on the server; failure records 21003.
void DBC_lookup_characterset(ConnectionClass *conn);
// The same as a step of a batch of post-connect queries (postconnect.h);
// refused, when given, becomes true when the encoding was refused.
class DBC_QueryBatch;
void DBC_queue_lookup_characterset(ConnectionClass *conn, DBC_QueryBatch *batch, bool *refused = nullptr);
// The protocol to retry with after an 08K99 refusal carrying msg; 0 for none.
int change_protocol(int curr_pro, const char *msg);
// De-quotes str (see the connect's rules for names); a new string, NULL when
// the quoting is malformed or memory runs out.
char *DeEscapeString(const char *str, char quote);
// The first len bytes of ident with a-z upper-cased, multibyte characters of
// the character set `encoding` kept; a new string (NULL when memory runs out).
char *upcase_identifier(const char *ident, size_t len, int encoding);

// Server version tests on the numbers learnt at connect.
#define DBC_version_ge(c, ma, mi, pa)                                                   \
    ((c)->ob_version_major > (ma) ||                                                  \
     ((c)->ob_version_major == (ma) &&                                                \
      ((c)->ob_version_minor > (mi) ||                                                \
       ((c)->ob_version_minor == (mi) && (c)->ob_version_patchno >= (pa)))))

constexpr char DBC_TRANS_LOST_SESSION = 1;
constexpr char DBC_TRANS_ROLLED_BACK = 2;

#define CC_is_in_trans(c) (((c)->transact_status & CONN_IN_TRANSACTION) != 0)
#define CC_is_in_autocommit(c) (((c)->transact_status & CONN_IN_AUTOCOMMIT) != 0)
