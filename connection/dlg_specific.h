// Connection settings: the keywords of the engine connect string, their
// defaults, the completed connect string and password masking.
//
// Connect-string grammar: pairs keyword=value separated by ';'. A value that
// begins with '{' runs to the matching '}' and may then hold ';' (a '}' inside
// is written "}}"); a brace that is never closed makes that pair invalid and
// takes the rest of the string with it, so no part of such a value can ever
// be read as a further keyword.
#pragma once

#include <cstddef>
#include <string>

#include "connection/connection.h"

// Size of the completed connect string's buffer.
#define MAX_CONNECT_STRING 4096

// Default values of the settings (getDSNdefaults).
#define DEFAULT_PORT "54321"
#define DEFAULT_PROTOCOL 0x30001
#define DEFAULT_COMPRESS_LEVEL 5
#define DEFAULT_RESPONSE_TIMEOUT 214783647
#ifdef _WIN32
// The Windows socket layer takes the keep-alive times in milliseconds.
#define DEFAULT_KEEPALIVE_IDLE 7200000
#define DEFAULT_KEEPALIVE_INTERVAL 1000
#define DEFAULT_KEEPALIVE_COUNT 10
// Local-server settings.
#define DEFAULT_CONN_MODE "TCPIP"
#define DEFAULT_SHM_TIMEOUT 300
#else
#define DEFAULT_KEEPALIVE_IDLE 7200
#define DEFAULT_KEEPALIVE_INTERVAL 75
#define DEFAULT_KEEPALIVE_COUNT 9
#endif

// ssl_mode of an SSLMode value that is none of 0, 1, true, false, t, f: the
// connect refuses the settings instead of reading it as off.
#define SSL_MODE_UNKNOWN (-2)

// One pair of a connect string as the grammar above reads it.
struct ConnStrPair {
    std::string keyword;
    std::string value;     // braces removed, "}}" collapsed
    bool has_equals;       // false: a part without '=' (invalid)
    bool closed;           // false: an unclosed brace (invalid; ran to the end)
    size_t value_begin;    // offsets of the value as written, braces included
    size_t value_end;
};

// Reads the pair starting at *pos (skipping empty parts); false at the end.
bool ConnStr_next_pair(const char *str, size_t len, size_t *pos, ConnStrPair *pair);
// Appends ";keyword=value" (no ';' when out is empty) with the value braced
// when it contains ';' or begins with '{'.
void ConnStr_append_pair(std::string *out, const char *keyword, const char *value);

// "true"/"t" 1, "false"/"f" 0 (any case); empty or NULL 0; else the leading
// decimal number, 0 when there is none.
int ParseIntValue(const char *value);

// 0 when attribute is a connection keyword (and the value was stored), else 1.
int copyAttributes(ConnInfo *ci, const char *attribute, const char *value,
                   char *pIsL2Extended, char *pIsL3Extended);
// 0 when attribute is one of the common keywords (stored in ci->drivers), else 1.
int copyCommonAttributes(ConnInfo *ci, const char *attribute, const char *value);

// Resets ci (an initialised record: its server list is freed) and parses
// connStrIn into it. *pHaveInvalid is set for an empty
// string, a part without '=', an unclosed brace or an unknown keyword.
void GetBrowseConnAttrs(const char *connStrIn, ConnInfo *ci, char *pHaveInvalid,
                        char *pHaveL2Extended, char *pHaveL3Extended);
// Applies only the common keywords of connStrIn again (they win over data-source defaults).
void ApplyCommonAttributes(const char *connStrIn, ConnInfo *ci);

// Data-source defaults: none are stored anywhere; logs the settings.
void getDSNinfo(ConnInfo *ci, char overwrite);
// Gives every setting the string left unset its default.
void getDSNdefaults(ConnInfo *ci);
#ifdef _WIN32
#include "platform/windows/settings.h"
#else
// 0 when a port is set; otherwise records 65000 on conn, resets its settings,
// copies the message into errMessage (when given) and returns -1.
int CheckModeOptsInConnInfo(ConnInfo *ci, ConnectionClass *conn, char *errMessage, size_t msgLen);
#endif

// The completed connect string into connect_string (MAX_CONNECT_STRING bytes).
void makeConnectString(char *connect_string, const ConnInfo *ci);
// A copy of str (caller frees) with every PWD/Password value replaced by 'x'
// characters, whether read with braces or without them, and the rest of the
// string from a value the grammar cannot read (an unclosed brace); NULL for
// NULL or when memory runs out.
char *hide_password(const char *str);
// A setting's value as a log may show it: one holding ';' (only braces let it)
// may read as pairs of its own and is masked as a connect string.
std::string ConnStr_log_value(const char *text);
