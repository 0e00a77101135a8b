// Process-wide engine state (defaults, connection table, monitor record) and
// the engine environment object.
#include "connection/environ.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "connection/compress.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/mystring.h"
#include "connection/odbcssl.h"
#include "connection/olist.h"
#include "connection/socket_platform.h"

GLOBAL_VALUES globals;
ConnectionClass **conns = nullptr;
// Guards the conns pointer, its slots and conns_count. It is a default mutex, not a recursive one,
// so code that holds it must not call ENV_add_connection, ENV_remove_connection or
// ENV_connection_in_use, which lock it themselves.
pthread_mutex_t conns_cs = PTHREAD_MUTEX_INITIALIZER;
ThreadHandle *gThreadhandle = nullptr;
int gMonitorCheck = 0;
List *gFuncBlacklist = nullptr;
pthread_mutex_t gFuncBlacklist_cs = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Slots of `conns`, fixed when the table is allocated; guarded by conns_cs.
int32_t conns_count = 0;

pthread_mutexattr_t recur_attr;
std::atomic<bool> recur_attr_ready{false};
std::mutex recur_attr_lock;

std::mutex thread_handle_lock;

// Diagnostic of an environment kept because a connection of it is in use.
constexpr int32_t kErrInUse = 45010;
constexpr char kTextInUse[] = "A connection of the environment is still executing";

// Under conns_cs: whether another thread still uses a connection of self.
bool connection_in_use_locked(const EnvironmentClass *self) {
    for (int32_t i = 0; conns != nullptr && i < conns_count; i++) {
        ConnectionClass *conn = conns[i];
        if (conn != nullptr && conn->henv == self && DBC_in_use(conn)) return true;
    }
    return false;
}

// Pointers go into the engine's "%x" trace formats as their low 32 bits.
unsigned int ptr_bits(const void *p) { return (unsigned int)(uintptr_t)p; }

}  // namespace

// Sets the built-in defaults. log_level is not assigned, so it keeps its value when OdbcInit runs
// this again.
void GetCommonDefaultsInternal(GLOBAL_VALUES *comval) {
    if (comval == nullptr) return;
    comval->max_connectnum = MAX_CONNECTIONS;
    comval->fetch_max = 100;
    comval->socket_buffersize = 8192;
    comval->unknown_sizes = 0;
    comval->max_varchar_size = 254;
    comval->max_text_size = 8000;
    comval->disable_optimizer = 0;
    comval->ksqo = 1;
    comval->unique_index = 1;
    comval->onlyread = 0;
    comval->text_as_longvarchar = 0;
    comval->unknowns_as_longvarchar = 0;
    comval->bools_as_char = 0;
    comval->lie = 1;
    comval->parse = 1;
    comval->cancel_as_freestmt = 0;
    snprintf(comval->extra_systable_prefixes, sizeof comval->extra_systable_prefixes, "%s",
             "DD_;");
    comval->conn_settings[0] = '\0';
    comval->protocol = 0x30004;
    comval->log_file[0] = '\0';
}

void getCommonDefaults(const char *section, const char *filename, ConnInfo *ci) {
    if (ci == nullptr) GetCommonDefaultsInternal(&globals);
}

// Returns 1 when the connection table exists at the end, else 0. A repeated call resets globals to
// the defaults but keeps the existing table and its connections.
int OdbcInit() {
    // The system's socket library first (Windows); without it nothing is set up.
    if (SOCK_sys_startup() != 0) return 0;
    GetCommonDefaultsInternal(&globals);
    SOCK_install_compression();
    pthread_mutex_lock(&conns_cs);
    // The slot count is fixed here: changing max_connectnum later does not resize the table, so
    // loops must use conns_count. calloc leaves the slots null, which means free.
    if (conns == nullptr && globals.max_connectnum > 0) {
        conns = (ConnectionClass **)calloc((size_t)globals.max_connectnum, sizeof *conns);
        conns_count = conns != nullptr ? globals.max_connectnum : 0;
    }
    int ok = conns != nullptr;
    pthread_mutex_unlock(&conns_cs);
    return ok;
}

// The table does not own the connections: only the array goes.
void OdbcUninit() {
    clean_SSL_CTX();
    pthread_mutex_lock(&conns_cs);
    free(conns);
    conns = nullptr;
    conns_count = 0;
    pthread_mutex_unlock(&conns_cs);
    SOCK_sys_cleanup();
}

// Double-checked setup: the acquire load serves later callers without the mutex and pairs with the
// release store, so they see a finished attribute. When setup fails it returns null and the flag
// stays false, so the next call tries again.
const pthread_mutexattr_t *getMutexAttr() {
    if (recur_attr_ready.load(std::memory_order_acquire)) return &recur_attr;
    std::lock_guard<std::mutex> guard(recur_attr_lock);
    if (!recur_attr_ready.load(std::memory_order_relaxed)) {
        if (pthread_mutexattr_init(&recur_attr) != 0) return nullptr;
        if (pthread_mutexattr_settype(&recur_attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
            pthread_mutexattr_destroy(&recur_attr);
            return nullptr;
        }
        recur_attr_ready.store(true, std::memory_order_release);
    }
    return &recur_attr;
}

// Creates the monitor record once per process, also when several threads
// create their first environment at the same time. False when it could not
// be created (a later call tries again).
static bool create_thread_handle() {
    std::lock_guard<std::mutex> guard(thread_handle_lock);
    if (gThreadhandle != nullptr) return true;
    ThreadHandle *th = new (std::nothrow) ThreadHandle();
    if (th == nullptr) return false;
    pthread_mutex_lock(&gFuncBlacklist_cs);
    bool no_blacklist = gFuncBlacklist == nullptr;
    pthread_mutex_unlock(&gFuncBlacklist_cs);
    if (no_blacklist) __atomic_store_n(&gMonitorCheck, 0, __ATOMIC_RELEASE);
    if (pthread_mutex_init(&th->cs, getMutexAttr()) != 0) {
        delete th;
        return false;
    }
    __atomic_store_n(&gThreadhandle, th, __ATOMIC_RELEASE);
    return true;
}

// Stores a new environment in *phenv, or stores null and returns SQL_ERROR. The monitor record is
// created along with the first environment; if that fails, the new environment is destroyed again,
// so none is handed out without the record.
RETCODE MY_AllocEnv(HENV *phenv) {
    static const char *const func = "MY_AllocEnv";
    MYLOG(DEBUG2, "%s: entering ...\n", func);
    if (phenv == nullptr) return SQL_INVALID_HANDLE;

    // globals starts zero-filled as a static object, so a buffer size of 0 shows that no defaults
    // were loaded, as when OdbcInit has not run.
    if (globals.socket_buffersize <= 0) getCommonDefaults(nullptr, nullptr, nullptr);

    EnvironmentClass *env = ENV_Constructor();
    if (env != nullptr && __atomic_load_n(&gThreadhandle, __ATOMIC_ACQUIRE) == nullptr &&
        !create_thread_handle()) {
        ENV_Destructor(env);
        env = nullptr;
    }
    *phenv = env;
    if (env == nullptr) {
        ENV_log_error(func, "Error allocating environment", nullptr);
        return SQL_ERROR;
    }
    MYLOG(DEBUG2, "%s: exit: phenv = %x\n", func, ptr_bits(env));
    return SQL_SUCCESS;
}

// A null handle, and an environment refused because a connection is in use, both give SQL_ERROR.
// ENV_Destructor itself counts null as success, hence the separate test here.
RETCODE MY_FreeEnv(HENV henv) {
    static const char *const func = "MY_FreeEnv";
    EnvironmentClass *env = (EnvironmentClass *)henv;
    MYLOG(DEBUG2, "%s: IN: env = %x\n", func, ptr_bits(env));
    if (env != nullptr && ENV_Destructor(env)) {
        MYLOG(DEBUG2, "%s:   OK\n", func);
        return SQL_SUCCESS;
    }
    MYLOG(ERROR, "%s:   Error freeing environment\n", func);
    // A refused environment is still there, with its diagnostic.
    ENV_log_error(func, "Error freeing environment", env);
    return SQL_ERROR;
}

// The parentheses in new EnvironmentClass() zero the whole struct, so the errormsg pointers start
// null and can be handed to C_FreeAndSet. Returns null if the memory or the mutex cannot be had.
EnvironmentClass *ENV_Constructor() {
    EnvironmentClass *rv = new (std::nothrow) EnvironmentClass();
    if (rv == nullptr) return nullptr;
    for (auto &state : rv->sqlstate) memcpy(state, "00000", 6);
    rv->err_count = 0;
    rv->flag = 1;
    if (pthread_mutex_init(&rv->cs, nullptr) != 0) {
        delete rv;
        return nullptr;
    }
    return rv;
}

char ENV_connection_in_use(EnvironmentClass *self) {
    if (self == nullptr) return 0;
    pthread_mutex_lock(&conns_cs);
    const bool in_use = connection_in_use_locked(self);
    pthread_mutex_unlock(&conns_cs);
    // Recorded after conns_cs is released. The answer can be out of date by then, so
    // ENV_Destructor repeats the check under its own hold of the lock.
    if (in_use) ENV_set_fullerror(self, kErrInUse, kTextInUse, "HY010");
    return in_use ? 1 : 0;
}

// Destroys every connection of the environment found in the table, clears
// their slots and frees the environment; or, while another thread still uses
// one of its connections, keeps all of it (those connections point at it).
char ENV_Destructor(EnvironmentClass *self) {
    MYLOG(DEBUG2, "ENV_Destructor: IN: self = %x\n", ptr_bits(self));
    if (self == nullptr) return 1;

    pthread_mutex_lock(&conns_cs);
    // This check and the removal below share one hold of conns_cs, so ENV_add_connection and
    // ENV_remove_connection cannot change the table between them.
    if (connection_in_use_locked(self)) {
        pthread_mutex_unlock(&conns_cs);
        ENV_set_fullerror(self, kErrInUse, kTextInUse, "HY010");
        MYLOG(DEBUG2, "exit ENV_Destructor: rv = %d\n", 0);
        return 0;
    }
    for (int32_t i = 0; conns != nullptr && i < conns_count; i++) {
        // DBC_Destructor runs with conns_cs held, so it must not lock that mutex again, for
        // example through ENV_remove_connection.
        ConnectionClass *conn = conns[i];
        if (conn == nullptr || conn->henv != self) continue;
        // Only a thread that starts on the connection after the check above
        // makes it refuse; it then no longer points at the environment.
        if (!DBC_Destructor(conn)) conn->henv = nullptr;
        conns[i] = nullptr;
    }
    pthread_mutex_unlock(&conns_cs);

    // The messages are strdup copies made by ENV_set_fullerror and owned by the environment;
    // pointers given out by ENV_get_error become invalid here.
    for (char *&msg : self->errormsg) C_FreeAndSet(&msg);
    pthread_mutex_destroy(&self->cs);
    delete self;
    MYLOG(DEBUG2, "exit ENV_Destructor: rv = %d\n", 1);
    return 1;
}

int32_t ENV_connection_slots() { return conns_count; }

// Puts conn into the first free slot and makes self its environment. Returns 0, with conn
// unchanged, when conn is null, the table is absent or no slot is free.
char ENV_add_connection(EnvironmentClass *self, ConnectionClass *conn) {
    MYLOG(DEBUG2, "ENV_add_connection: IN\n");
    MYLOG(DEBUG3, "ENV_add_connection: self = %x, conn = %x\n", ptr_bits(self), ptr_bits(conn));
    if (conn == nullptr) return 0;

    pthread_mutex_lock(&conns_cs);
    for (int32_t i = 0; conns != nullptr && i < conns_count; i++) {
        if (conns[i] != nullptr) continue;
        conn->henv = self;
        conns[i] = conn;
        // The name follows the slot: slot 0 gives connect0, and a later connection in a reused
        // slot gets the same name.
        snprintf(conn->connInfo.connectioname, sizeof conn->connInfo.connectioname, "connect%d",
                 (int)i);
        pthread_mutex_unlock(&conns_cs);
        MYLOG(DEBUG3, "       added at i =%d, conn->henv = %x, conns[i]->henv = %x\n", (int)i,
              ptr_bits(conn->henv), ptr_bits(conn->henv));
        return 1;
    }
    pthread_mutex_unlock(&conns_cs);
    return 0;
}

// Takes conn out of its slot without freeing it or changing its henv. Returns 0 when conn is null,
// not in the table, or in status CONN_EXECUTING, in which case it stays in its slot.
char ENV_remove_connection(EnvironmentClass *self, ConnectionClass *conn) {
    if (conn == nullptr) return 0;
    char rv = 0;
    pthread_mutex_lock(&conns_cs);
    for (int32_t i = 0; conns != nullptr && i < conns_count; i++) {
        if (conns[i] != conn) continue;
        if (conn->status != CONN_EXECUTING) {
            conns[i] = nullptr;
            rv = 1;
        }
        break;
    }
    pthread_mutex_unlock(&conns_cs);
    return rv;
}

// Appends a diagnostic at index err_count. Returns 0 when stored, 1 when self is null or all 16
// records are taken, and -1 when sqlstate does not have five characters.
int ENV_set_fullerror(EnvironmentClass *self, int32_t number, const char *msg,
                      const char *sqlstate) {
    if (self == nullptr || self->err_count < 0 || self->err_count >= ENV_MAX_ERRORS) return 1;
    int32_t slot = self->err_count;
    // The slot may still hold a message from an earlier call that ended with -1; it would leak if
    // it were not freed here.
    C_FreeAndSet(&self->errormsg[slot]);
    self->errornumber[slot] = number;
    self->errormsg[slot] = msg != nullptr ? strdup(msg) : nullptr;
    // Number and text are already in the slot, but err_count does not move: with two records
    // present, index 2 is filled, ENV_get_error still sees two, and the next call overwrites it.
    if (sqlstate == nullptr || strlen(sqlstate) != 5) return -1;
    memcpy(self->sqlstate[slot], sqlstate, 6);
    self->err_count++;
    return 0;
}

// Record 1 is the oldest; 0 or less asks for the newest. With three records, 1 reads index 0 and 0
// reads index 2. The message and state pointers refer to the environment's own storage, so the
// caller must not free them.
char ENV_get_error(EnvironmentClass *self, int32_t *number, char **message, char **sqlstate,
                   int RecNumber) {
    if (self == nullptr || RecNumber > self->err_count) return 0;
    if (message != nullptr) *message = nullptr;
    if (sqlstate != nullptr) *sqlstate = nullptr;

    int32_t idx;
    if (RecNumber >= 1) {
        idx = RecNumber - 1;
    } else {
        if (self->err_count <= 0) return 0;
        idx = self->err_count - 1;
        if (self->errormsg[idx] == nullptr || self->errornumber[idx] == 0) return 0;
    }
    if (number != nullptr) *number = self->errornumber[idx];
    if (message != nullptr) *message = self->errormsg[idx];
    if (sqlstate != nullptr) *sqlstate = self->sqlstate[idx];
    return 1;
}

void ENV_log_error(const char *func, const char *desc, const EnvironmentClass *self) {
    if (!get_mylog()) return;
    if (self == nullptr) {
        MYLOG(ERROR, "INVALID ENVIRON HANDLE ERROR: func=%s, desc='%s'\n", func, desc);
        return;
    }
    int32_t num = 0;
    const char *msg = nullptr;
    if (self->err_count > 0 && self->err_count <= ENV_MAX_ERRORS) {
        num = self->errornumber[self->err_count - 1];
        msg = self->errormsg[self->err_count - 1];
    }
    MYLOG(ERROR, "ENVIRON ERROR: func=%s, desc='%s', errnum=%d, errmsg='%s'\n", func, desc,
          (int)num, msg != nullptr ? msg : "(NULL)");
}

// Upper-cases text outside double quotes and keeps quoted parts: ab"Cd"ef becomes AB"Cd"EF. Output
// needs room for the length of Input plus the terminator.
void strcpy_upr(char *Output, const char *Input) {
    if (Output == nullptr) return;
    if (Input == nullptr) {
        Output[0] = '\0';
        return;
    }
    // Everything from the last quote on is upper-cased, even an unclosed part.
    const char *last_quote = strrchr(Input, '"');
    bool quoted = false;
    size_t i = 0;
    for (; Input[i] != '\0'; i++) {
        char c = Input[i];
        if (last_quote != nullptr && Input + i < last_quote) {
            if (c == '"') quoted = !quoted;
            Output[i] = quoted || c == '"' ? c : (char)toupper((unsigned char)c);
        } else {
            Output[i] = (char)toupper((unsigned char)c);
        }
    }
    Output[i] = '\0';
}

// Doubles single quotes, so it's becomes it''s. Copying stops after cbInput characters or at a
// terminator, whichever comes first. Output may need twice the input length plus one.
void strcpy_convert(char *Output, const char *Input, SQLLEN cbInput) {
    if (Output == nullptr) return;
    char *out = Output;
    // A null input, or a negative count other than SQL_NTS, skips the copy and gives an empty
    // string.
    if (Input != nullptr && (cbInput >= 0 || cbInput == SQL_NTS)) {
        for (SQLLEN i = 0; (cbInput == SQL_NTS || i < cbInput) && Input[i] != '\0'; i++) {
            if (Input[i] == '\'') *out++ = '\'';
            *out++ = Input[i];
        }
    }
    *out = '\0';
}

void strcpy_null(char *Output, const char *Input, SQLLEN cbInput) {
    if (Output == nullptr) return;
    if (Input == nullptr || (cbInput < 0 && cbInput != SQL_NTS)) {
        Output[0] = '\0';
        return;
    }
    size_t count = cbInput == SQL_NTS ? strlen(Input) : (size_t)cbInput;
    strncpy(Output, Input, count);
}
