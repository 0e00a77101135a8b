// Process-wide engine state: the defaults record, the connection table and
// the engine environment.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "connection/odbc.h"

struct ConnectionClass;

#define ENV_MAX_ERRORS 16
#define MAX_CONNECTIONS 4096

// Process-wide defaults of the connection settings; each connection keeps a copy.
struct GLOBAL_VALUES {
    int32_t max_connectnum;
    int32_t fetch_max;
    int32_t socket_buffersize;
    int32_t unknown_sizes;
    int32_t max_varchar_size;
    int32_t max_text_size;
    char disable_optimizer;
    char ksqo;
    char unique_index;
    char onlyread;
    char text_as_longvarchar;
    char unknowns_as_longvarchar;
    char bools_as_char;
    char lie;
    char parse;
    char cancel_as_freestmt;
    char extra_systable_prefixes[256];
    char conn_settings[4096];
    int32_t protocol;
    char log_file[4096];
    int32_t log_level;
};

struct EnvironmentClass {
    char *errormsg[ENV_MAX_ERRORS];
    int32_t errornumber[ENV_MAX_ERRORS];
    char sqlstate[ENV_MAX_ERRORS][6];
    int32_t err_count;
    int32_t flag;  // bit 0: report the ODBC 2 SQLSTATE forms
    pthread_mutex_t cs;
};

// Record of the dispatch monitor thread; one per process.
struct ThreadHandle {
    pthread_t threadId;
    pthread_mutex_t cs;
};

extern GLOBAL_VALUES globals;
extern ConnectionClass **conns;
extern pthread_mutex_t conns_cs;
// Number of slots of `conns` (0 before the table exists); read under conns_cs.
int32_t ENV_connection_slots();
extern ThreadHandle *gThreadhandle;
extern int gMonitorCheck;
// Process-wide list of function names (char*) whose call marks a statement
// as a write; appended to by the service-file reader, read by routing.
// Both under gFuncBlacklist_cs.
extern struct List *gFuncBlacklist;
extern pthread_mutex_t gFuncBlacklist_cs;

int OdbcInit();
void OdbcUninit();
void GetCommonDefaultsInternal(GLOBAL_VALUES *comval);
void getCommonDefaults(const char *section, const char *filename, struct ConnInfo *ci);
// Recursive mutex attribute shared by connections, sessions and the monitor record.
const pthread_mutexattr_t *getMutexAttr();

RETCODE MY_AllocEnv(HENV *phenv);
RETCODE MY_FreeEnv(HENV henv);

EnvironmentClass *ENV_Constructor();
// 1: the environment and its connections are freed. 0: another thread still
// uses one of its connections; nothing is freed and HY010 is recorded.
char ENV_Destructor(EnvironmentClass *self);
// 1, with HY010 recorded on the environment, while another thread still uses
// one of its connections (an exchange or a statement execution runs on it).
char ENV_connection_in_use(EnvironmentClass *self);
char ENV_add_connection(EnvironmentClass *self, ConnectionClass *conn);
char ENV_remove_connection(EnvironmentClass *self, ConnectionClass *conn);
int ENV_set_fullerror(EnvironmentClass *self, int32_t number, const char *msg, const char *sqlstate);
char ENV_get_error(EnvironmentClass *self, int32_t *number, char **message, char **sqlstate,
                   int RecNumber);
void ENV_log_error(const char *func, const char *desc, const EnvironmentClass *self);

void strcpy_upr(char *Output, const char *Input);
void strcpy_convert(char *Output, const char *Input, SQLLEN cbInput);
void strcpy_null(char *Output, const char *Input, SQLLEN cbInput);
