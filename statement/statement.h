// The engine statement: SQL text and the text sent, options, the four
// descriptors, the results of the last execution, diagnostics, the state of
// data-at-execution parameters and the queue of actions waiting for it;
// allocation and freeing on a connection, recycling between executions and
// the classification of SQL text by its leading keyword.
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "connection/mutex_lock.h"
#include "connection/odbc.h"
#include "statement/descriptor.h"

struct ConnectionClass;
struct QResultClass;
struct LobBindRun;

#define STMT_MAX_ERRORS 16
#define STMT_CURSOR_NAME_LEN 32
// Largest composed diagnostic text, characters.
#define STMT_MAX_ERRORMSG 4095
// The need-data queue grows by this many entries.
#define STMT_CALLBACK_STEP 4
// Room of a new bind package's value buffer.
#define BIND_PACKAGE_VALUE_INIT 4096

enum STMT_Status : int32_t {
    STMT_ALLOCATED = 0,  // no SQL yet
    STMT_READY = 1,      // SQL given, not executed
    STMT_PREMATURE = 2,  // executed early to describe its result
    STMT_FINISHED = 3,   // executed
    STMT_EXECUTING = 4   // an execution is on the wire
};

// Statement types (statement_type).
enum {
    STMT_TYPE_UNKNOWN = -1,   // CALL or an unknown first word
    STMT_TYPE_UNCLASSIFIED = -2,
    STMT_TYPE_SELECT = 0,
    STMT_TYPE_INSERT = 1,
    STMT_TYPE_UPDATE = 2,
    STMT_TYPE_DELETE = 3,
    STMT_TYPE_CREATE = 4,
    STMT_TYPE_ALTER = 5,
    STMT_TYPE_DROP = 6,
    STMT_TYPE_GRANT = 7,
    STMT_TYPE_REVOKE = 8,
    STMT_TYPE_PROCCALL = 9,    // call escape or anonymous block
    STMT_TYPE_PROCCALL_RET = 10,  // call with a return value (set by the escape translation)
    STMT_TYPE_SAVEPOINT = 11,
    STMT_TYPE_RELEASE = 12,
    STMT_TYPE_ROLLBACK = 13,
    STMT_TYPE_EXECUTE = 14,
    STMT_TYPE_LOCK = 15,
    STMT_TYPE_MERGE = 16
};

// miscinfo bits
#define STMT_MISC_QUERY 0x01
#define STMT_MISC_CURSOR 0x02
#define STMT_MISC_PREPARE_EXECUTE 0x04  // a PREPARE text with its EXECUTE text built
#define STMT_MISC_SCROLL_ROWSET 0x08
#define STMT_MISC_WITH_HOLD 0x10

// Kinds of a declared cursor, as the connection reads them (STMT_cursor_kind)
#define STMT_CURSOR_HELD 0x01    // declared WITH HOLD
#define STMT_CURSOR_SCROLL 0x02  // a scroll cursor

// parse_status values
#define STMT_PARSE_NONE 0
#define STMT_PARSE_COMPLETE 1
#define STMT_PARSE_INCOMPLETE 2
#define STMT_PARSE_FATAL 3

// transition_status after an extended fetch
#define STMT_TRANSITION_EXTENDED_FETCH 7

// Cursor types and concurrency (statement options).
#define SQL_CURSOR_FORWARD_ONLY 0
#define SQL_CURSOR_KEYSET_DRIVEN 1
#define SQL_CURSOR_DYNAMIC 2
#define SQL_CURSOR_STATIC 3
#define SQL_CONCUR_READ_ONLY 1

// MY_FreeStmt options
#define SQL_CLOSE 0
#define SQL_DROP 1
#define SQL_UNBIND 2
#define SQL_RESET_PARAMS 3

struct StatementOptions {
    int32_t maxRows;          // 0: no limit
    int32_t maxLength;        // 0: no limit
    int32_t keyset_size;
    int32_t cursor_type;      // SQL_CURSOR_*
    int32_t scroll_concurrency;
    int32_t retrieve_data;
    int32_t use_bookmarks;
    void *bookmark_ptr;
    uint32_t metadata_id;
    int32_t simulate_cursor;  // 0 none, 1 try unique, 2 unique
    uint32_t query_timeout;   // seconds
    uint32_t internal_query_timeout;
    uint32_t use_server_prepare;
    uint32_t execute_prepared_stmt;
    uint32_t use_server_cursor;
    int32_t ss_hidden_columns;
};

// Every member 0 but scroll_concurrency 1 and retrieve_data 1.
void InitializeStatementOptions(StatementOptions *opt);

// An action waiting until data-at-execution completes; data is owned by the
// queue entry (freed with free() after the action ran or was cancelled).
// release, when given, runs instead of the action when the sequence is
// given up, for what data holds besides its memory.
typedef RETCODE (*NeedDataCallfunc)(RETCODE retcode, void *data);
typedef void (*NeedDataReleasefunc)(void *data);
struct NeedDataCallback {
    NeedDataCallfunc func;
    void *data;
    NeedDataReleasefunc release;
};

// Parameter values of an extended-protocol Bind: per parameter a 16-bit
// format code in param_format; in param_value a 32-bit length (-1 NULL) and
// the value bytes. Both buffers owned (free()).
struct BindPackage {
    char *param_format;
    char *param_value;
    int32_t param_value_len;        // bytes of param_value in use
    int32_t param_value_allocated;  // BIND_PACKAGE_VALUE_INIT when made
};

struct StatementClass {
    ConnectionClass *hdbc;
    QResultClass *result;   // owned with its chain
    QResultClass *curres;   // the result being read (within the chain)
    HSTMT *phstmt;
    StatementOptions options;
    StatementOptions options_orig;
    DescriptorClass *ard;
    DescriptorClass *apd;
    DescriptorClass *ird;
    DescriptorClass *ipd;
    DescriptorClass ardi;
    DescriptorClass irdi;
    DescriptorClass apdi;
    DescriptorClass ipdi;
    STMT_Status status;
    char *__error_message[STMT_MAX_ERRORS];
    int32_t __error_number[STMT_MAX_ERRORS];
    char sqlstate[STMT_MAX_ERRORS][6];
    int32_t err_count;
    intptr_t currTuple;
    GetDataInfo gdata_info;
    intptr_t save_rowset_size;
    int64_t rowset_start;
    intptr_t bind_row;
    intptr_t last_fetch_count;
    int32_t current_col;
    int32_t lobj_fd;
    // Set while a transaction this statement began for reading a
    // large-object column is open; lobj_remote: lobj_fd is a remote object's.
    char lobj_inline_trans;
    char lobj_remote;
    // 1 + the connection's trans_serial when the read's transaction was
    // current (0: no claim): once it differs, that transaction (and lobj_fd
    // with it) has ended.
    uint64_t lobj_trans_serial;
    // Set while the call interface executes the statement: a locator's value
    // written into a new large object joins that execute's binds (its
    // transaction, and its undoing when the execute fails).
    LobBindRun *lob_run;
    // Bytes the last get-data call wrote of a large-object value into the
    // caller's buffer (a piece's own count: the value may hold 0 bytes);
    // -1 when that call wrote no large-object bytes.
    SQLLEN lobj_piece_written;
    char *statement;
    TABLE_INFO **ti;        // ntab entries, each malloc'd; freed by STMT_free_ti
    int32_t *ti_join_type;  // one join kind per table pair; room grows by 8
    int16_t ntab;
    char parse_status;
    int32_t statement_type;
    int32_t data_at_exec;
    int32_t save_data_at_exec;
    int32_t current_exec_param;
    PutDataInfo pdata_info;
    char put_data;
    char errormsg_created;
    char manual_result;
    char prepare;
    char prepared;
    // The plan died with a former session (the connection connected again):
    // the next execution prepares the statement again.
    char plan_lost;
    char internal;
    char transition_status;
    char cursor_name[STMT_CURSOR_NAME_LEN + 1];
    char *stmt_with_params;
    int32_t stmt_with_params_len;
    int32_t stmt_with_params_allocsize;
    char batch_execute;
    int32_t bind_paramset_size;
    // First parameter row of the row set being collected (batch_execute),
    // -1 when none is: its rows are stored only once the row set is sent
    // and accepted.
    intptr_t batch_first_row;
    int32_t stmt_size_limit;
    intptr_t exec_start_row;
    intptr_t exec_end_row;
    intptr_t exec_current_row;
    char pre_executing;
    char inaccurate_result;
    unsigned char miscinfo;
    // A held cursor whose declaring transaction has not committed yet. A
    // commit or rollback on another thread settles it (under the
    // connection's lock) while this statement's thread reads miscinfo: kept
    // apart from it and read and written through STMT_hold_uncommitted /
    // STMT_set_hold_uncommitted only.
    unsigned char hold_uncommitted;
    // The kind of the cursor the server accepted (STMT_CURSOR_* bits), which
    // the connection reads of every statement under its lock while this
    // statement's thread writes miscinfo without it: set with the
    // DECLARE's answer, cleared when the next text is built, read and
    // written through STMT_cursor_kind / STMT_set_cursor_kind only.
    unsigned char cursor_kind;
    char updatable;
    int16_t errorpos;
    int16_t error_recsize;
    intptr_t diag_row_count;
    char *load_statement;
    char *execute_statement;
    int16_t execute_statement_paren_pos;
    intptr_t from_pos;
    intptr_t where_pos;
    intptr_t last_fetch_count_include_ommitted;
    time_t stmt_time;
    StatementClass *execute_delegate;
    // The inner statement a positioned change of this statement runs (NULL
    // when none): a cancel of this statement stops it on the wire. Another
    // thread's cancel reads it: read and written through STMT_inner /
    // STMT_set_inner only.
    StatementClass *inner;
    uint16_t allocated_callbacks;
    uint16_t num_callbacks;
    NeedDataCallback *callbacks;
    pthread_mutex_t cs;
    BindPackage *bind_package;
    char isanonymousblock;
    int32_t *preparedOidTypes;
    int32_t OidtypesLen;
    int32_t isdmlwith_retuning_into;
    // Placeholders after INTO of a RETURNING ... INTO: the last ones of
    // the statement, each taking one returned column in order.
    int32_t returning_into_targets;
    // Values the statement returned, after it had run, that their output
    // parameters' buffers could not take (STMT_execute): how many in this
    // execution, and the first one's parameter, row and cause. Reset when
    // an execution begins.
    struct {
        int32_t count;
        int32_t param;  // from 1
        intptr_t row;
        int32_t number;
        char sqlstate[6];
        char message[256];
    } refused_output;
};

inline bool STMT_hold_uncommitted(const StatementClass *s) {
    return __atomic_load_n(&s->hold_uncommitted, __ATOMIC_RELAXED) != 0;
}
inline void STMT_set_hold_uncommitted(StatementClass *s, bool on) {
    __atomic_store_n(&s->hold_uncommitted, static_cast<unsigned char>(on ? 1 : 0), __ATOMIC_RELAXED);
}
inline StatementClass *STMT_inner(const StatementClass *s) { return __atomic_load_n(&s->inner, __ATOMIC_ACQUIRE); }
inline void STMT_set_inner(StatementClass *s, StatementClass *inner) {
    __atomic_store_n(&s->inner, inner, __ATOMIC_RELEASE);
}
inline unsigned STMT_cursor_kind(const StatementClass *s) {
    return __atomic_load_n(&s->cursor_kind, __ATOMIC_RELAXED);
}
inline void STMT_set_cursor_kind(StatementClass *s, unsigned kind) {
    __atomic_store_n(&s->cursor_kind, static_cast<unsigned char>(kind), __ATOMIC_RELAXED);
}

// Holds the statement's lock (recursive) for the whole of a call on it:
// prepare, execute, fetch, get-data and data at execution. A cancel from
// another thread then never closes or recycles what that call is using.
// Taken before the connection's lock.
class STMT_CallLock : public MutexLock {
public:
    explicit STMT_CallLock(StatementClass *stmt) : MutexLock(&stmt->cs) {}
};

// ---------------------------------------------------------------------------
// Allocation and freeing.

// A new statement with no connection, status STMT_ALLOCATED and its embedded
// descriptors in use; NULL when memory runs out.
StatementClass *STMT_Constructor();
// false (nothing freed) for NULL or while the statement executes (error 3
// recorded); else everything is released, including the object, and true.
// The statement must already be out of its connection's slots.
bool STMT_Destructor(StatementClass *self);

// -2 no connection; -1 with a connection diagnostic (45209 no output
// handle, 45001 no memory, 45014 no slot); 0 with *phstmt set.
RETCODE MY_AllocStmt(HDBC hdbc, HSTMT *phstmt);
// fOption SQL_CLOSE, SQL_DROP (the statement is freed), SQL_UNBIND,
// SQL_RESET_PARAMS; other values 45092. -2 for NULL.
RETCODE MY_FreeStmt(HSTMT hstmt, SQLUSMALLINT fOption);

// Back to STMT_READY for another execution; false (with a diagnostic) while
// executing or in an unknown state.
bool STMT_recycle_statement(StatementClass *self);
// Ends a large-object value the statement is reading: closes its descriptor
// and ends the transaction the statement began for the read (commit when ok,
// else rollback; a failed close rolls back); another transaction is left
// alone. False when the close or that commit failed (*close_failed, when
// given, tells which). Nothing to do is success.
bool STMT_end_lobj_read(StatementClass *self, bool ok, bool *close_failed = nullptr);
// Records that the statement's large-object read belongs to the
// connection's current transaction.
void STMT_claim_lobj_read(StatementClass *self);
// False when the statement has no large-object read, or when the
// transaction it ran in has ended some other way (a commit or rollback by
// the application or the server, a lost session): such a read is then
// forgotten without a server call, as its descriptor went with that
// transaction and another may be open now. A descriptor no read claimed
// counts as live.
bool STMT_lobj_read_live(StatementClass *self);
// Frees the texts built for sending and the bind package; with
// initializeOriginal also the SQL text and execute_statement. Returns 0.
int STMT_initialize_stmts(StatementClass *self, bool initializeOriginal);

// Forgets a parameter array being collected into one message (a row-set
// Bind, or one EXECUTE text with a value list per row) that was given up
// before it was sent: the rows collected, their values and their count, so
// that the next execute starts from its own first row alone.
void STMT_forget_row_set(StatementClass *self);
// option 0: every parameter binding and description freed; 1: only the
// data-at-execution buffers. Resets the data-at-execution counters.
void STMT_free_params(StatementClass *self, char option);
bool STMT_unbind_cols(StatementClass *self);
void STMT_free_ti(StatementClass *self);
// Frees every result of the chain; result and curres NULL.
void STMT_free_results(StatementClass *self);

// ---------------------------------------------------------------------------
// Execution support.

// For a statement in STMT_READY whose result columns are asked for before
// execution: a query is executed early; anything else gets an empty
// placeholder result. Afterwards the status is STMT_PREMATURE.
void STMT_pre_execute(StatementClass *self);
// Dropping a plan (prepared 0) on a connected connection closes it on the
// server. No change when the value is the same.
void STMT_set_prepared(StatementClass *self, char prepared);
// INSERT/UPDATE/DELETE with RETURNING ... INTO: offset of "into", else -1
// (and the targets counted from the statement's text). The words count only
// where the server reads them as words, outside literals, quoted
// identifiers, dollar quotes and comments.
intptr_t STMT_find_returning_into(StatementClass *self, const char *sql);
char CanGetParamInfo(ConnectionClass *hdbc, StatementClass *hstmt);
time_t STMT_get_time(StatementClass *stmt);
intptr_t STMT_get_bookmark(const StatementClass *self);
// Sends "set statement_timeout to <n>" and discards the answer.
void STMT_set_query_timeout(StatementClass *self, uint32_t query_timeout);
// Statement type (detail 1) or ODBC dynamic-function code (detail 0) of a
// text by its first keyword. NULL text: -1 / 0. A WITH is read as the server
// reads it on conn (its client encoding and backslash rule); NULL conn:
// single-byte text, backslashes ordinary.
int statement_type(const char *statement, int detail, const ConnectionClass *conn = nullptr);
// Whether a statement of the text (statements end at semicolons outside
// literals, quoted names and comments; read as the server reads it on conn)
// would make a read-only session or its transaction writable: SET or RESET of
// default_transaction_read_only or transaction_read_only, RESET ALL, DISCARD
// ALL, and READ WRITE in SET SESSION CHARACTERISTICS, SET TRANSACTION, START
// TRANSACTION or BEGIN. A setting named in the U&"..." form is taken for one
// of them.
bool STMT_makes_writable(const char *text, const ConnectionClass *conn);

// One row of the classification table.
struct STMT_TypeEntry {
    int type;
    const char *keyword;
    int code;
};
// The classification table, in match order, ended by a row whose keyword is NULL.
extern const STMT_TypeEntry Statement_Type[];

// ---------------------------------------------------------------------------
// Diagnostics (at most 16 records; further ones dropped).

void STMT_set_error(StatementClass *self, int32_t number, const char *message);
// 0 stored; 1 dropped (16 held); -1 the SQLSTATE is not five characters
// (nothing kept).
int STMT_set_fullerror(StatementClass *self, int32_t number, const char *message,
                       const char *sqlstate);
void STMT_set_errornumber(StatementClass *self, int32_t number);
void STMT_set_errormsg(StatementClass *self, const char *message);
void STMT_clear_error(StatementClass *self);
void STMT_error_copy(StatementClass *self, StatementClass *from);
void STMT_full_error_copy(StatementClass *self, StatementClass *from);
// The composed text (a new string the caller frees), NULL when empty.
char *STMT_create_errormsg(StatementClass *self);
// A new record of `number` made whole at once from the answer `res`, with
// its text and SQLSTATE: for an answer that is not the current result (a
// later row of a parameter array goes behind the first row's), whose text
// and state a later read would not find.
void STMT_set_result_error(StatementClass *self, int32_t number, const QResultClass *res);
// Record RecNumber (from 1; below 1 the newest) through pointers into the
// statement's own storage; false when there is none.
bool STMT_get_error(StatementClass *self, int32_t *number, char **message, char **sqlstate,
                    int RecNumber);
void STMT_log_error(const char *func, const char *desc, const StatementClass *self);

// ---------------------------------------------------------------------------
// Need-data queue.

// Number of queued entries, or -1 (queue unchanged, data not taken) when
// the queue cannot grow.
int enqueueNeedDataCallback(StatementClass *stmt, NeedDataCallfunc func, void *data,
                            NeedDataReleasefunc release = nullptr);
RETCODE dequeueNeedDataCallback(RETCODE retcode, StatementClass *stmt);
// Gives the queued actions up: each entry's release runs (in queue order)
// and its data is freed.
void cancelNeedDataState(StatementClass *stmt);

// Accessors.
#define SC_get_conn(s) ((s)->hdbc)
#define SC_get_Result(s) ((s)->result)
#define SC_get_Curres(s) ((s)->curres)
