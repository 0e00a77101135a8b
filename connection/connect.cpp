// Connect, start-up and authentication: the server list and its retries,
// the SSLRequest, the version-3 and 2.0 start-up, the clear-text, MD5 and
// SHA-512 answers, the server's parameters and cancel key, the protocol
// downgrade, the post-connect sequence, the client character set, and the
// cancel request.
#include "connection/connect.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/md5.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/odbcssl.h"
#include "connection/platform.h"
#include "connection/socket.h"
#include "convert/otypes.h"

#include "connection/options.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "statement/qresult.h"

#ifdef _WIN32
#include "platform/windows/settings.h"
#include "platform/windows/shmem.h"
#include "platform/windows/startup.h"
#include "platform/windows/winauth.h"
#endif

const ProtocolStuct PROTOCOLS[PROTOCOL_COUNT] = {
    {0x30004, "3.4"}, {0x30003, "3.3"}, {0x30002, "3.2"},
    {0x30001, "3.1"}, {0x30000, "3.0"}, {0x20000, "2.0"}};

namespace {

// Seconds allowed for the transport connect, and the waits for a starting
// or standby server.
constexpr int kConnectTimeout = 3;
constexpr unsigned kServerWaitSeconds = 1;
// A standby answer under UseHA is passed over at most this many times.
constexpr int kMaxStandbyRetries = 2;
// A server starting up is asked again at most this many times in one connect.
constexpr int kMaxStartingUpRetries = 5;
// Protocol changes one connect may make on the server's request.
constexpr int kMaxProtocolChanges = 5;
// Link read for the program's own name.
constexpr size_t kExePathMax = 1024;

// Texts the server uses for its own states (also in GBK).
constexpr const char kStartingUp[] = "the database system is starting up";
constexpr const char kStartingUpGbk[] =
    "\xCA\xFD\xBE\xDD\xBF\xE2\xCF\xB5\xCD\xB3\xD5\xFD\xD4\xDA\xC6\xF4\xB6\xAF";
constexpr const char kShuttingDown[] = "the database system is shutting down";
constexpr const char kShuttingDownGbk[] =
    "\xCA\xFD\xBE\xDD\xBF\xE2\xCF\xB5\xCD\xB3\xD5\xFD\xD4\xDA\xCD\xA3\xD6\xB9";
constexpr const char kStandby[] = "in standby mode";
constexpr const char kStandbyGbk[] = "\xB1\xB8\xBD\xDA\xB5\xE3";

constexpr const char kUnexpected[] =
    "Unexpected protocol character during authentication or OmbrixDB has been closed";
constexpr const char kMalformed[] = "Malformed message from the server during authentication";
constexpr const char kLoginTimeout[] = "Login timeout expired";
constexpr const char kLostLead[] = "The connection to the server was lost during the start-up (";

// Stages of the start-up a lost connection is reported in.
constexpr const char kStageTlsRequest[] = "the TLS request";
constexpr const char kStageTlsHandshake[] = "the TLS handshake";
constexpr const char kStageStartupMessage[] = "sending the start-up message";
constexpr const char kStagePassword[] = "sending the password";
constexpr const char kStageAuthentication[] = "authentication";
constexpr const char kStageParameters[] = "reading the server's parameters";

void put_be32(std::string *out, uint32_t v) {
    const char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out->append(b, 4);
}

void put_cstr(std::string *out, const char *s) {
    out->append(s ? s : "");
    out->push_back('\0');
}

template <size_t N>
void set_text(char (&dst)[N], const char *value) {
    snprintf(dst, N, "%s", value ? value : "");
}

std::string masked(const char *password) { return std::string(strlen(password), 'x'); }

// The connection was lost, or the server stopped answering, during the
// start-up: the record names the loss, the stage and the transport's own
// reason (a start-up failure of the transport, never one of the credentials).
void record_lost(ConnectionClass *self, const char *stage) {
    const SocketClass *sock = self->sock;
    const char *reason = sock && sock->errormsg && sock->errormsg[0] ? sock->errormsg : "Socket has been closed.";
    const std::string msg = std::string(kLostLead) + stage + "): " + reason;
    MYLOG(ERROR, "%s\n", msg.c_str());
    DBC_set_fullerror(self, 8001, msg.c_str(), "08001");
}

// What one pass of the start-up asks the attempt loop to do next.
// TimedOut: the login time-out passed, or would pass during the next wait.
enum class Step { Connected, Failed, NextServer, RetrySame, Reconnect, KeepReading, TimedOut };

using LoginClock = std::chrono::steady_clock;

// State of one DBC_connect across its attempts.
struct ConnectState {
    int attempts = 0;
    int standby_retries = 0;
    int starting_up_retries = 0;
    int protocol_changes = 0;
    unsigned tried = 0;  // bit per PROTOCOLS row already used in this connect
    // The login time-out's end, measured once; epoch when there is none.
    LoginClock::time_point deadline{};
};

bool login_expired(const ConnectState *st) {
    return st->deadline != LoginClock::time_point{} && LoginClock::now() >= st->deadline;
}

// Waits before asking a server again. false (no wait) when the login
// time-out would pass first.
bool pause_before_retry(const ConnectState *st) {
    if (st->deadline != LoginClock::time_point{} &&
        LoginClock::now() + std::chrono::seconds(kServerWaitSeconds) >= st->deadline)
        return false;
    sleep(kServerWaitSeconds);
    return true;
}

int protocol_row(int p) {
    for (int i = 0; i < PROTOCOL_COUNT; i++)
        if (PROTOCOLS[i].ProtocolNum == p) return i;
    return -1;
}

void mark_tried(ConnectState *st, int p) {
    const int row = protocol_row(p);
    if (row >= 0) st->tried |= 1u << row;
}

bool was_tried(const ConnectState *st, int p) {
    const int row = protocol_row(p);
    return row >= 0 && (st->tried & (1u << row)) != 0;
}

bool is_v3(const ConnectionClass *c) { return c->connInfo.protocol > 0x2FFFF; }

// The protocol change the server asked for: false when the connect must stop
// (no answer, a version already tried, or too many changes).
bool take_protocol_change(ConnectionClass *self, ConnectState *st, int next) {
    if (next == 0 || was_tried(st, next) || st->protocol_changes >= kMaxProtocolChanges)
        return false;
    st->protocol_changes++;
    self->connInfo.protocol = next;
    mark_tried(st, next);
    SOCK_Destructor(self->sock, self);
    self->sock = nullptr;
    return true;
}

// Forgets what servers reported to earlier sessions and attempts: each
// server reports its own, and one that reports less must not inherit them.
void reset_server_state(ConnectionClass *self) {
    self->ob_version[0] = '\0';
    self->ob_version_major = self->ob_version_minor = self->ob_version_patchno = 0;
    self->varhdrsz = 4;
    self->size_bits = self->oid_bits = self->xid_bits = 32;
    self->std_strings_reported = 0;
    self->std_strings = 0;
    self->be_pid = self->be_key = 0;
    free(self->current_schema);
    self->current_schema = nullptr;
    free(self->server_encoding);
    self->server_encoding = nullptr;
    self->type_catalogue = nullptr;
    self->type_quoted_prefixes = 0;
    self->connInfo.merge_support_prepare = 0;
    // No transaction or savepoint of a former session is open on a new one;
    // work reported done that was still pending in it is lost.
    if ((self->transact_status & CONN_IN_TRANSACTION) && (self->transact_status & CONN_AUTOCOMMIT_PENDING))
        self->pending_lost = 1;
    if (CC_is_in_trans(self) && !CC_is_in_autocommit(self))
        self->transaction_lost = DBC_TRANS_LOST_SESSION;
    self->transact_status &= (unsigned char)~(CONN_IN_TRANSACTION | CONN_TRANSACTION_BEGUN_BY_STMT |
                                               CONN_SAVEPOINT_ESTABLISHED | CONN_PENDING_BITS);
}

// A failed connect leaves nothing open: the socket goes (its error text
// stays with the last diagnostic) and the status is the one before the connect.
void close_failed_connect(ConnectionClass *self, CONN_Status before) {
    if (self->sock) {
        const int last = self->err_count - 1;
        // A record that already names the socket's reason gets it once.
        if (last >= 0 && last < CONN_MAX_ERRORS && self->sock->errormsg && self->sock->errormsg[0] &&
            !(self->__error_message[last] && strstr(self->__error_message[last], self->sock->errormsg))) {
            if (char *composed = DBC_create_errormsg(self)) {
                free(self->__error_message[last]);
                self->__error_message[last] = composed;
            }
        }
        SOCK_Destructor(self->sock, self);
        self->sock = nullptr;
    }
    self->status = before;
}

// Splits the Server setting into the server list (step 1 of the connect).
bool build_server_list(ConnectionClass *self) {
    ConnInfo *ci = &self->connInfo;
    if (ci->UseHA != 1 && strchr(ci->server, '|')) {
        DBC_set_fullerror(self, 1900, "ServerName is uncorrect", "01S00");
        return false;
    }
    if (!ci->pServers) {
        std::vector<std::string> hosts;
        if (ci->UseHA != 1) {
            hosts.emplace_back(ci->server);
        } else if (ci->server[0]) {
            const char *p = ci->server;
            for (;;) {
                const char *bar = strchr(p, '|');
                hosts.emplace_back(p, bar ? (size_t)(bar - p) : strlen(p));
                if (!bar) break;
                p = bar + 1;
                while (*p == ' ') p++;
            }
            // An empty entry would mean the local socket, which no list names.
            for (const std::string &h : hosts) {
                if (h.empty()) {
                    DBC_set_fullerror(self, 1900, "ServerName is uncorrect", "01S00");
                    return false;
                }
            }
            ci->iCurrentServer = 0;
        }
        if (!hosts.empty()) {
            auto **list = static_cast<char **>(calloc(hosts.size(), sizeof(char *)));
            if (!list) return false;
            for (size_t i = 0; i < hosts.size(); i++) {
                list[i] = strdup(hosts[i].c_str());
                if (!list[i]) {
                    for (size_t j = 0; j < i; j++) free(list[j]);
                    free(list);
                    return false;
                }
            }
            ci->pServers = list;
            ci->cServers = (int32_t)hosts.size();
        }
    }
    if (ci->cServers <= 0) {
        DBC_set_fullerror(self, 8001, "Could not connect to server", "08001");
        return false;
    }
    if (ci->iCurrentServer < 0 || ci->iCurrentServer >= ci->cServers) ci->iCurrentServer = 0;
    return true;
}

// The running program's file name, or empty when it cannot be learnt.
std::string program_name() {
    char path[kExePathMax];
    if (PLAT_executable_path(path, sizeof path) <= 0) {
#ifdef _WIN32
        MYLOG(DEBUG3, "windows Failed to get the execution thread path.\n");
#else
        MYLOG(DEBUG3, "linux Failed to get the execution thread path.\n");
#endif
        return {};
    }
    const char *slash = strrchr(path, '/');
#ifdef _WIN32
    const char *backslash = strrchr(path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
#endif
    return slash ? std::string(slash + 1) : std::string();
}

// Shared memory reaches one local server: no server list, no TLS, no
// compression (Windows builds only).
bool uses_shared_memory(const ConnInfo *ci) {
#ifdef _WIN32
    return CI_is_shared_memory(ci);
#else
    (void)ci;
    return false;
#endif
}

// The body of a version-3 message whose length word len was read. false
// with the socket's error, or *malformed when len lies outside [4, the
// reader's limit].
bool read_v3_body_of(SocketClass *sock, uint32_t len, std::vector<uint8_t> *body, bool *malformed) {
    if (len < 4 || len - 4 > STARTUP_MAX_MESSAGE) {
        *malformed = true;
        return false;
    }
    body->resize((size_t)len - 4);
    return body->empty() || SOCK_get_n_char(sock, body->data(), (int32_t)body->size());
}

// Reads the rest of a version-3 message (its length word and body), as above.
bool read_v3_body(ConnectionClass *self, std::vector<uint8_t> *body, bool *malformed) {
    SocketClass *sock = self->sock;
    const int32_t len = SOCK_get_int(sock, 4);
    if (sock->errornumber) return false;
    return read_v3_body_of(sock, (uint32_t)len, body, malformed);
}

// The rest of a protocol 2.0 string, appended to *text (which may hold its
// first bytes); at most STARTUP_TEXT_SIZE - 1 bytes are kept. false with the
// socket's error, or *malformed for a string longer than the reader's limit.
bool read_v2_string(SocketClass *sock, std::string *text, bool *malformed) {
    size_t total = text->size();
    for (;;) {
        const uint8_t c = SOCK_get_next_byte(sock);
        if (sock->errornumber) return false;
        if (c == 0) return true;
        if (++total > STARTUP_MAX_MESSAGE) {
            *malformed = true;
            return false;
        }
        if (text->size() < STARTUP_TEXT_SIZE - 1) text->push_back((char)c);
    }
}

// What an ErrorResponse turned out to be.
enum class ErrorRead { Failed, Fields, V2Text };

// Reads an ErrorResponse after its type byte into *err. A protocol 2.0 server
// answers a version-3 start-up with one string; it is told apart by its form:
// a length word the reader accepts begins with a 0 byte, text never does.
// V2Text leaves the string in err->message. Failed: the socket's error or
// *malformed.
ErrorRead read_error_response(ConnectionClass *self, std::vector<uint8_t> *body, StartupError *err,
                              bool *malformed) {
    static_assert(STARTUP_MAX_MESSAGE + 4 < (1u << 24), "a length word must begin with a 0 byte");
    SocketClass *sock = self->sock;
    if (!is_v3(self)) return read_v2_string(sock, &err->message, malformed) ? ErrorRead::Fields
                                                                            : ErrorRead::Failed;
    uint8_t head[4];
    if (!SOCK_get_n_char(sock, head, sizeof head)) return ErrorRead::Failed;
    if (head[0] != 0) {
        const char *t = reinterpret_cast<const char *>(head);
        err->message.assign(t, strnlen(t, sizeof head));
        if (err->message.size() < sizeof head) return ErrorRead::V2Text;  // ended inside
        return read_v2_string(sock, &err->message, malformed) ? ErrorRead::V2Text : ErrorRead::Failed;
    }
    if (!read_v3_body_of(sock, SOCK_load_be32(head), body, malformed)) return ErrorRead::Failed;
    if (!DBC_parse_error_fields(body->data(), body->size(), err)) {
        *malformed = true;
        return ErrorRead::Failed;
    }
    return ErrorRead::Fields;
}

// A protocol 2.0 server refused the version-3 start-up with text: start
// again with the 2.0 packet, once.
Step switch_to_v2(ConnectionClass *self, ConnectState *st, const std::string &text) {
    MYLOG(LOG, "a protocol 2.0 server answered: '%s'\n", text.c_str());
    if (!take_protocol_change(self, st, 0x20000)) {
        DBC_set_fullerror(self, 28000, text.c_str(), "28000");
        return Step::Failed;
    }
    return Step::Reconnect;
}

// Sends a password message and flushes. false on a socket error.
bool send_password(ConnectionClass *self, const std::string &text) {
    const std::string msg = DBC_build_password(text.c_str(), is_v3(self));
    return SOCK_put_n_char(self->sock, msg.data(), (int32_t)msg.size()) &&
           SOCK_flush_output(self->sock) && self->sock->errornumber == 0;
}

// Answers an authentication request. Step::KeepReading, or Failed with the
// diagnostic recorded.
Step answer_auth(ConnectionClass *self, const AuthRequest &req) {
    const ConnInfo *ci = &self->connInfo;
    const char *unsupported = nullptr;
    switch (req.code) {
        case 0:
            return Step::KeepReading;
        case 1: unsupported = "Kerberos 4 authentication not supported"; break;
        case 2: unsupported = "Kerberos 5 authentication not supported"; break;
        case 4: unsupported = "Password crypt authentication not supported"; break;
        case 6: unsupported = "Unix socket credential authentication not supported"; break;
        case 3:
            if (!send_password(self, ci->password)) {
                record_lost(self, kStagePassword);
                return Step::Failed;
            }
            return Step::KeepReading;
        case 5:
        case 11: {
            const bool sha = req.code == 11;
            std::string answer;
            char *user = DeEscapeString(ci->username, '"');
            char *upper = user ? upcase_identifier(user, strlen(user), OB_CS_code(ci->client_encoding))
                               : nullptr;
            const bool ok = upper && DBC_password_answer(sha, ci->password, upper, req.salt,
                                                         (size_t)req.salt_len, &answer);
            free(user);
            free(upper);
            if (!ok) {
                DBC_set_fullerror(self, 28000, sha ? "sha512 hashing failed" : "md5 hashing failed",
                                  "28000");
                return Step::Failed;
            }
            if (!send_password(self, answer)) {
                record_lost(self, kStagePassword);
                return Step::Failed;
            }
            return Step::KeepReading;
        }
#ifdef _WIN32
        case AUTH_REQ_WINDOWS:
            MYLOG(DEBUG2, "in AUTH_REQ_WINDOWS\n");
            if (WindowsAuthenticate(self) != 0) {
                // A token lost on the way is the connection's failure, not a refusal.
                if (self->sock->errornumber) record_lost(self, kStageAuthentication);
                else DBC_set_fullerror(self, 28000, "Windows authentication failed", "28000");
                return Step::Failed;
            }
            return Step::KeepReading;
#endif
        default: unsupported = "Unknown authentication type"; break;
    }
    DBC_set_fullerror(self, 28001, unsupported, "28000");
    return Step::Failed;
}

void apply_parameter(ConnectionClass *self, const std::string &name, const std::string &value) {
    MYLOG(DEBUG3, "parameter status: %s = '%s'\n", name.c_str(), value.c_str());
    if (name == "server_version") {
        DBC_parse_server_version(value.c_str(), self->ob_version, &self->ob_version_major,
                                 &self->ob_version_minor, &self->ob_version_patchno);
    } else if (name == "standard_conforming_strings") {
        // Read without the connection's lock by a prepare that reads a text
        // with the settings of a connection another call holds.
        __atomic_store_n(&self->std_strings, static_cast<char>(value == "on" ? 1 : 0), __ATOMIC_RELAXED);
        __atomic_store_n(&self->std_strings_reported, static_cast<char>(1), __ATOMIC_RELEASE);
    } else if (name == "client_encoding") {
        // The server converts by the encoding it reports; the application's
        // own SET client_encoding changes it too.
        if (!DBC_set_client_encoding(self, value.c_str()))
            MYLOG(ERROR, "no memory to follow client_encoding '%s'\n", value.c_str());
    } else if (name == "default_transaction_read_only") {
        // A ReadOnly session whose setting something lifted (set_config, a
        // SET inside a function or a block): it is put back before the next
        // exchange.
        if (self->read_only_guard && strcmp(self->connInfo.onlyread, "1") == 0)
            self->read_only_guard = value == "on" ? 1 : 2;
    } else if (name == "varhdrsz") {
        self->varhdrsz = atoi(value.c_str());
    } else if (name == "size_bits") {
        self->size_bits = (int16_t)atoi(value.c_str());
    } else if (name == "oid_bits" || name == "xid_bits") {
        // Only 4- and 8-byte identifiers exist on the wire.
        const int bits = atoi(value.c_str());
        if (bits != 32 && bits != 64) {
            MYLOG(WARNING, "ignoring %s = '%s': only 32 and 64 are known\n", name.c_str(),
                  value.c_str());
            return;
        }
        (name == "oid_bits" ? self->oid_bits : self->xid_bits) = (int16_t)bits;
    }
}

// A start-up error: the downgrade, the server states, or a refusal.
Step handle_startup_error(ConnectionClass *self, ConnectState *st, const StartupError &err) {
    const ConnInfo *ci = &self->connInfo;
    const char *msg = err.message.c_str();
    if (is_v3(self) && strcmp(err.sqlstate, "08K99") == 0) {
        const int next = change_protocol(ci->protocol, msg);
        if (take_protocol_change(self, st, next)) {
            MYLOG(LOG, "the server asks for protocol %d.%d\n", next >> 16, next & 0xFFFF);
            return Step::Reconnect;
        }
        DBC_set_fullerror(self, 28000, msg, "28000");
        MYLOG(ERROR, "ERROR from backend during connection: '%s'\n", msg);
        return Step::Failed;
    }
    const bool ha = ci->UseHA == 1;
    if (strcmp(msg, kStartingUp) == 0 || strcmp(msg, kStartingUpGbk) == 0) {
        DBC_set_fullerror(self, 8001, "OmbrixDB is starting up.", "08001");
        // Asked again a bounded number of times, never past the login time-out;
        // then the next server of the list.
        if (ha && st->starting_up_retries < kMaxStartingUpRetries) {
            if (!pause_before_retry(st)) return Step::TimedOut;
            st->starting_up_retries++;
            MYLOG(WARNING, "[DBC_Connect]: sleep 1 second and try again connect to %s: \n",
                  ci->server);
            return Step::RetrySame;
        }
        if (ha) {
            MYLOG(ERROR, "ERROR from backend during authentication: '%s'\n", msg);
            return Step::NextServer;
        }
    } else if (strcmp(msg, kShuttingDown) == 0 || strcmp(msg, kShuttingDownGbk) == 0) {
        DBC_set_fullerror(self, 8001, "OmbrixDB is shutting down.", "08001");
    } else if (strstr(msg, kStandby) || strstr(msg, kStandbyGbk)) {
        DBC_set_fullerror(self, 8001, "OmbrixDB is in standby mode.", "08001");
        if (ha && st->standby_retries <= kMaxStandbyRetries) {
            if (!pause_before_retry(st)) return Step::TimedOut;
            st->standby_retries++;
            return Step::NextServer;
        }
    } else if (strncmp(err.sqlstate, "53", 2) == 0 || strcmp(err.sqlstate, "57P03") == 0) {
        // The server cannot take a session now (too many connections, not
        // accepting them yet): a later try may succeed, and the credentials
        // were not refused.
        DBC_set_fullerror(self, 8001, msg, "08001");
    } else {
        DBC_set_fullerror(self, 28000, msg, "28000");
    }
    MYLOG(ERROR, "ERROR from backend during authentication: '%s'\n", msg);
    return ha ? Step::KeepReading : Step::Failed;
}

Step post_connect(ConnectionClass *self);

// The reply loop after the start-up message (step 7). A connection lost on
// the way is reported as lost, in the stage it was lost in; only the server's
// own refusal is one of the login.
Step read_startup_replies(ConnectionClass *self, ConnectState *st) {
    SocketClass *sock = self->sock;
    std::vector<uint8_t> body;
    bool authenticated = false;  // AuthenticationOk has come
    bool refused = false;        // the server's error is recorded, and the session read on
    // The server ends the connection after its refusal: the refusal stays
    // the outcome, as the server worded it.
    const auto lost = [&]() {
        if (refused) SOCK_clear_error(sock);
        else record_lost(self, authenticated ? kStageParameters : kStageAuthentication);
        return Step::Failed;
    };
    for (;;) {
        const bool v3 = is_v3(self);
        const uint8_t type = SOCK_get_next_byte(sock);
        if (sock->errornumber) return lost();
        bool malformed = false;
        Step next = Step::KeepReading;
        switch (type) {
            case 'R': {
                AuthRequest req{};
                if (v3) {
                    if (!read_v3_body(self, &body, &malformed)) break;
                    if (!DBC_parse_auth_request(body.data(), body.size(), &req)) {
                        malformed = true;
                        break;
                    }
                } else {
                    req.code = SOCK_get_int(sock, 4);
                    req.salt_len = req.code == 4 ? 2 : (req.code == 5 || req.code == 11) ? 4 : 0;
                    if (req.salt_len) SOCK_get_n_char(sock, req.salt, req.salt_len);
                    if (sock->errornumber) break;
                }
                next = answer_auth(self, req);
                if (req.code == 0) authenticated = true;
                break;
            }
            case 'K':
                if (v3) {
                    if (!read_v3_body(self, &body, &malformed)) break;
                    if (body.size() != 8) {
                        malformed = true;
                        break;
                    }
                    self->be_pid = (int32_t)SOCK_load_be32(body.data());
                    self->be_key = (int32_t)SOCK_load_be32(body.data() + 4);
                } else {
                    self->be_pid = SOCK_get_int(sock, 4);
                    self->be_key = SOCK_get_int(sock, 4);
                }
                break;
            case 'N':
                if (v3) {
                    read_v3_body(self, &body, &malformed);
                } else {
                    std::string drop;
                    read_v2_string(sock, &drop, &malformed);
                }
                break;
            case 'S': {
                std::string name, value;
                if (v3) {
                    if (!read_v3_body(self, &body, &malformed)) break;
                    if (!DBC_parse_parameter_status(body.data(), body.size(), &name, &value)) {
                        malformed = true;
                        break;
                    }
                } else if (!read_v2_string(sock, &name, &malformed) ||
                           !read_v2_string(sock, &value, &malformed)) {
                    break;
                }
                apply_parameter(self, name, value);
                break;
            }
            case 'E': {
                StartupError err{};
                const ErrorRead r = read_error_response(self, &body, &err, &malformed);
                if (r == ErrorRead::Failed) break;
                if (r == ErrorRead::V2Text) return switch_to_v2(self, st, err.message);
                next = handle_startup_error(self, st, err);
                refused = next == Step::KeepReading;
                break;
            }
            case 'Z':
                if (v3) {
                    if (!read_v3_body(self, &body, &malformed)) break;
                }
                return post_connect(self);
            default:
                // Not a server of this protocol: no login was refused.
                DBC_set_fullerror(self, 8001, kUnexpected, "08001");
                return Step::Failed;
        }
        if (malformed) {
            DBC_set_fullerror(self, 65000, kMalformed, "HY000");
            return Step::Failed;
        }
        // A protocol change has replaced the socket: sock is gone.
        if (next != Step::KeepReading) return next;
        if (sock->errornumber) return lost();
    }
}

// Closes a socket whose TLS request failed without a word: a Terminate
// would go out in clear text.
void drop_transport(SocketClass *sock) {
    close_SSL(sock);
    SOCK_sys_close(sock->socket);
    sock->socket = SOCK_SYS_INVALID;
}

// Asks for TLS (step 4). KeepReading once the session runs over TLS.
Step request_ssl(ConnectionClass *self, ConnectState *st) {
    SocketClass *sock = self->sock;
    SOCK_put_int(sock, 8, 4);
    SOCK_put_int(sock, STARTUP_SSL_REQUEST, 4);
    SOCK_flush_output(sock);
    const uint8_t answer = SOCK_get_next_byte(sock);
    if (sock->errornumber) {
        record_lost(self, kStageTlsRequest);
        return Step::Failed;
    }
    switch (answer) {
        case 'N':
            // TLS was asked for: the start-up never goes out in clear text.
            DBC_set_fullerror(self, 65000, "Server does not support SSL", "HY000");
            drop_transport(sock);
            return Step::Failed;
        case 'S':
            // Bytes after the answer came in clear text, and were not sent by
            // a server that now waits for the handshake.
            if (sock->buffer_read_in < sock->buffer_filled_in) {
                DBC_set_fullerror(self, 65000, "Server sent unencrypted data after accepting SSL",
                                  "HY000");
                drop_transport(sock);
                return Step::Failed;
            }
            if (!sock->ssl && initialize_SSL_CTX(self) == -1) {
                drop_transport(sock);
                return Step::Failed;
            }
            if (open_SSL(self) != SSL_OPEN_OK) {
                // A handshake cut short by the transport is a lost connection;
                // one the TLS layer refused is not.
                if (sock->errornumber) record_lost(self, kStageTlsHandshake);
                else DBC_set_fullerror(self, 65000, "Open SSL connection failed!", "HY000");
                drop_transport(sock);
                return Step::Failed;
            }
            return Step::KeepReading;
        case 'E': {
            std::vector<uint8_t> body;
            bool malformed = false;
            StartupError err{};
            const ErrorRead r = read_error_response(self, &body, &err, &malformed);
            if (r == ErrorRead::Failed) {
                if (malformed) DBC_set_fullerror(self, 65000, kMalformed, "HY000");
                else record_lost(self, kStageTlsRequest);
                return Step::Failed;
            }
            if (r == ErrorRead::V2Text) return switch_to_v2(self, st, err.message);
            if (is_v3(self) && strcmp(err.sqlstate, "08K99") == 0)
                return handle_startup_error(self, st, err);
            DBC_set_fullerror(self, 65000, err.message.c_str(), "HY000");
            return Step::Failed;
        }
        default:
            DBC_set_fullerror(self, 65000, "Server responses unrecognized code to SSL connection request",
                              "HY000");
            return Step::Failed;
    }
}

// From the transport to ReadyForQuery and the post-connect sequence
// (steps 3 to 7, reconnect point B).
Step startup_once(ConnectionClass *self, ConnectState *st) {
    ConnInfo *ci = &self->connInfo;
    reset_server_state(self);
    const bool shared_memory = uses_shared_memory(ci);
    uint16_t port = 0;
    if (!shared_memory && !DBC_parse_port(ci->port, &port)) {
        DBC_set_fullerror(self, 1900, "Port is uncorrect: a port is a number from 1 to 65535",
                          "01S00");
        return Step::Failed;
    }
    if (!self->sock) {
        self->sock = SOCK_Constructor(self);
        if (!self->sock) {
            DBC_set_fullerror(self, 8001, "Could not open a socket to the server", "08001");
            return Step::Failed;
        }
    }
    self->sock->dispatch_member = self->dispatch_member;
    // Every wait of the connect, down to the socket's, ends with the login time-out.
    SOCK_set_deadline(self->sock, st->deadline);
#ifdef _WIN32
    if (shared_memory) {
        if (DBC_memory_connect_to(self->sock, self) < 0) {
            MYLOG(ERROR, "Connect to server by shared memory error!\n");
            return Step::Failed;
        }
    } else if (!SOCK_connect_to(self->sock, port, ci->server, kConnectTimeout) || self->sock->errornumber) {
        MYLOG(ERROR, "connection to the server socket failed.\n");
        if (ci->auto_startup != 1) {
            DBC_set_fullerror(self, 8001, "Could not connect to the server", "08001");
            return Step::NextServer;
        }
        // A local server that is not running is started, then asked once more;
        // either way no other server of the list is tried.
        if (StartupOmbrix(ci, st->deadline) < 0) {
            DBC_set_fullerror(self, 8001, "Start up OmbrixDB failed.", "08001");
            MYLOG(ERROR, "%s Star up OmbrixDB server failed!\n", "DBC_connect");
            return Step::Failed;
        }
        SOCK_clear_error(self->sock);
        if (!SOCK_connect_to(self->sock, port, ci->server, kConnectTimeout) || self->sock->errornumber) {
            MYLOG(ERROR, "connection to the server socket failed.\n");
            DBC_set_fullerror(self, 8001, "Could not connect to the server", "08001");
            return Step::Failed;
        }
    }
#else
    if (!SOCK_connect_to(self->sock, port, ci->server, kConnectTimeout) || self->sock->errornumber) {
        DBC_set_fullerror(self, 8001, "Could not connect to the server", "08001");
        return Step::NextServer;
    }
#endif
    mark_tried(st, ci->protocol);
    if (ci->ssl_mode != 0 && !shared_memory) {
        const Step s = request_ssl(self, st);
        if (s != Step::KeepReading) return s;
    }

    char *database = DeEscapeString(ci->database, '"');
    if (!database) {
        DBC_set_fullerror(self, 28000, "Double quote missed in database name", "28000");
        return Step::Failed;
    }
    if (ci->database[0] != '"') {
        char *upper = upcase_identifier(database, strlen(database), OB_CS_code(ci->client_encoding));
        free(database);
        database = upper;
        if (!database) return Step::Failed;
    }
    char *user = DeEscapeString(ci->username, '"');
    if (!user) {
        free(database);
        DBC_set_fullerror(self, 28000, "Double quote missed in user name", "28000");
        return Step::Failed;
    }
    std::string packet;
    if (is_v3(self)) {
        const std::string app = ci->appname[0] ? std::string(ci->appname) : program_name();
#ifdef _WIN32
        // The server takes the login from the Windows exchange that follows.
        const char *login = ci->os_auth == 1 ? "\\" : user;
        const bool auto_shutdown = ci->auto_shutdown == 1;
#else
        const char *login = user;
        const bool auto_shutdown = false;
#endif
        packet = DBC_build_startup_v3(database, login, app.empty() ? nullptr : app.c_str(),
                                      ci->client_encoding[0] ? ci->client_encoding : nullptr,
                                      auto_shutdown);
    } else {
        packet = DBC_build_startup_v2(database, user);
    }
    free(database);
    free(user);
    SOCK_put_n_char(self->sock, packet.data(), (int32_t)packet.size());
    SOCK_flush_output(self->sock);
    if (self->sock->errornumber) {
        record_lost(self, kStageStartupMessage);
        return Step::Failed;
    }
    return read_startup_replies(self, st);
}

// The connection was lost in a post-connect step: the logon reports the
// loss, with the step it happened in and the transport's own reason, as
// the connection's newest record (never a later step's failure that only
// followed from it).
Step lost_in_step(ConnectionClass *self, const std::string &step) {
    const int last = self->err_count - 1;
    const bool recorded = last >= 0 && last < CONN_MAX_ERRORS && self->__error_message[last] &&
                          self->__error_message[last][0] && strncmp(self->sqlstate[last], "08", 2) == 0;
    int32_t number = 45302;
    char state[6] = "08S01";
    std::string reason = self->sock && self->sock->errormsg ? self->sock->errormsg : "socket closed";
    if (recorded) {
        number = self->__error_number[last];
        memcpy(state, self->sqlstate[last], sizeof state);
        reason = self->__error_message[last];
    }
    const std::string msg =
        "The connection to the server was lost during the post-connect step \"" + step + "\": " + reason;
    MYLOG(ERROR, "%s\n", msg.c_str());
    DBC_set_fullerror(self, number, msg.c_str(), state);
    return Step::Failed;
}

// The post-connect sequence: the session's settings and the server look-ups
// (postconnect.h), in this order.
Step post_connect(ConnectionClass *self) {
    ConnInfo *ci = &self->connInfo;
    if (ci->cServers > 0) ci->iCurrentServer = (ci->iCurrentServer + 1) % ci->cServers;
    self->status = CONN_CONNECTED;
    DBC_clear_error(self);
    QResultClass *res = DBC_send_query(self, " ", nullptr, DBC_QUERY_INTERNAL);
    const bool empty_ok = res && res->status == OBRES_EMPTY_QUERY;
    if (res) QR_Destructor(res, false);
    if (DBC_link_lost(self)) return lost_in_step(self, "empty query");
    if (!empty_ok) {
        DBC_set_fullerror(self, 8011,
                          "The database does not exist on the server\nor user authentication failed.",
                          "08001");
        return Step::Failed;
    }
    DBC_set_translation(self);
    // The rest goes in as few round trips as the answers allow: the steps
    // of one batch neither depend on an earlier answer of it for their text
    // nor change how the later ones travel. The version is known before the
    // steps that depend on it are queued; the client encoding ends the
    // connect when refused; the compression request switches the framing.
    DBC_QueryBatch batch;
    if (!self->ob_version[0]) DBC_queue_lookup_ob_version(self, &batch);
    batch.local([self] { obtype_choose_catalogue(self); });
    DBC_queue_settings(self, &batch);
    batch.local([self] {
        DBC_clear_error(self);
        DBC_lookup_lo(self);
        if (DBC_version_ge(self, 4, 1, 0)) DBC_lookup_savepoint(self);
    });
    DBC_queue_lookup_server_encoding(self, &batch);
    DBC_queue_lookup_out_refcursor_holdable(self, &batch);
    bool encoding_refused = false;
    DBC_queue_lookup_characterset(self, &batch, &encoding_refused);
    if (!batch.run(self)) return lost_in_step(self, batch.lost_step());
    if (encoding_refused) return Step::Failed;
    DBC_queue_lookup_case_sensitive(self, &batch);
    DBC_queue_lookup_server_features(self, &batch);
    // Failures of these are the session's defaults, not the connect's.
    if (const char *isolation = DBC_txn_isolation_text(self))
        batch.add(isolation, 0, [self](QResultClass *res) { DBC_txn_isolation_answer(self, res); });
    if (DBC_queue_communication_compress(self, &batch) && !batch.run(self))
        return lost_in_step(self, batch.lost_step());
    DBC_queue_set_search_path(self, &batch);
    DBC_queue_enable_column_executor(self, &batch);
    // After the application's own settings, which must not undo it.
    bool read_only_failed = false;
    DBC_queue_set_read_only(self, &batch, &read_only_failed);
    if (!batch.run(self)) return lost_in_step(self, batch.lost_step());
    if (read_only_failed) return Step::Failed;
    // A transport lost on the way (its time-out included) leaves no session.
    if (!self->sock || self->sock->errornumber) return Step::Failed;
    ci->updatable_cursors = 1;
    DBC_clear_error(self);
    self->status = CONN_CONNECTED;
    return Step::Connected;
}

// The server list and its attempts (steps 1 to 8): Connected, TimedOut, or
// Failed with the diagnostics recorded.
Step connect_attempts(ConnectionClass *self, ConnectState *st) {
    ConnInfo *ci = &self->connInfo;
    const bool shared_memory = uses_shared_memory(ci);
    if (shared_memory && ci->use_compress == 1) {
        // Blocks over shared memory are never compressed; the settings keep it off.
        ci->use_compress = 0;
        ci->compress_level = 0;
        ci->use_trans = 0;
    }
    if (!shared_memory && !build_server_list(self)) return Step::Failed;
    for (;;) {
        if (!shared_memory) set_text(ci->server, ci->pServers[ci->iCurrentServer]);
        Step step;
        do {  // retry point R
            if (login_expired(st)) return Step::TimedOut;
            SOCK_Destructor(self->sock, self);
            self->sock = nullptr;
            DBC_clear_error(self);
            if (!DBC_protocol_known(ci->protocol)) ci->protocol = 0x30004;
            if (CheckModeOptsInConnInfo(ci, self, nullptr, 0)) return Step::Failed;
            MYLOG(LOG,
                  "DBC_connect(): DSN = '%s', server = '%s', port = '%s', database = '%s', "
                  "username = '%s', password='%s', UseHA='%d'\n",
                  ConnStr_log_value(ci->dsn).c_str(), ConnStr_log_value(ci->server).c_str(),
                  ci->port, ConnStr_log_value(ci->database).c_str(),
                  ConnStr_log_value(ci->username).c_str(), masked(ci->password).c_str(),
                  (int)ci->UseHA);
            do {  // reconnect point B
                step = login_expired(st) ? Step::TimedOut : startup_once(self, st);
            } while (step == Step::Reconnect);
        } while (step == Step::RetrySame);
        if (step != Step::NextServer) return step;
        // Shared memory has exactly one attempt.
        if (shared_memory) {
            DBC_set_fullerror(self, 8001, "Could not connect to server", "08001");
            return Step::Failed;
        }
        st->attempts++;
        ci->iCurrentServer = (ci->iCurrentServer + 1) % ci->cServers;
        if (st->attempts >= ci->cServers) {
            DBC_set_fullerror(self, 8001, "Could not connect to server", "08001");
            return Step::Failed;
        }
    }
}

}  // namespace

bool DBC_parse_port(const char *text, uint16_t *port) {
    if (!text || !*text) return false;
    uint32_t v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (uint32_t)(*p - '0');
        if (v > 65535) return false;
    }
    if (v == 0) return false;
    *port = (uint16_t)v;
    return true;
}

bool DBC_protocol_known(int p) { return protocol_row(p) >= 0; }

std::string DBC_build_startup_v3(const char *database, const char *user, const char *appname,
                                 const char *client_encoding, bool auto_shutdown) {
    std::string out(4, '\0');
    put_be32(&out, STARTUP_VERSION_3);
    put_cstr(&out, "database");
    put_cstr(&out, database);
    put_cstr(&out, "user");
    put_cstr(&out, user);
    if (auto_shutdown) {
        put_cstr(&out, "auto_shutdown");
        put_cstr(&out, "1");
    }
    if (appname && appname[0]) {
        put_cstr(&out, "application_name");
        put_cstr(&out, appname);
    }
    if (client_encoding && client_encoding[0]) {
        put_cstr(&out, "client_encoding");
        put_cstr(&out, client_encoding);
    }
    out.push_back('\0');
    SOCK_store_be32(reinterpret_cast<uint8_t *>(out.data()), (uint32_t)out.size());
    return out;
}

std::string DBC_build_startup_v2(const char *database, const char *user) {
    std::string out(STARTUP2_PACKET_LEN, '\0');
    auto *p = reinterpret_cast<uint8_t *>(out.data());
    SOCK_store_be32(p, (uint32_t)STARTUP2_PACKET_LEN);
    SOCK_store_be32(p + 4, 0x20000);
    if (database) memcpy(p + 8, database, strnlen(database, STARTUP2_DATABASE_LEN));
    if (user) memcpy(p + 8 + STARTUP2_DATABASE_LEN, user, strnlen(user, STARTUP2_USER_LEN));
    return out;
}

std::string DBC_build_password(const char *text, bool v3) {
    std::string out;
    const size_t n = strlen(text);
    if (v3) out.push_back('p');
    put_be32(&out, (uint32_t)(n + 5));
    put_cstr(&out, text);
    return out;
}

std::string DBC_build_cancel(int32_t pid, int32_t key) {
    std::string out;
    put_be32(&out, 16);
    put_be32(&out, STARTUP_CANCEL_REQUEST);
    put_be32(&out, (uint32_t)pid);
    put_be32(&out, (uint32_t)key);
    return out;
}

bool DBC_parse_error_fields(const uint8_t *body, size_t len, StartupError *err) {
    err->sqlstate[0] = '\0';
    err->severity[0] = '\0';
    err->message.clear();
    std::string m, w;
    size_t i = 0;
    for (;;) {
        if (i >= len) return false;  // no final 0 byte
        const uint8_t field = body[i++];
        if (field == 0) break;
        const void *nul = memchr(body + i, 0, len - i);
        if (!nul) return false;
        const size_t n = (size_t)(static_cast<const uint8_t *>(nul) - (body + i));
        const char *s = reinterpret_cast<const char *>(body + i);
        switch (field) {
            case 'C':
                snprintf(err->sqlstate, sizeof err->sqlstate, "%.*s", (int)std::min(n, sizeof err->sqlstate - 1), s);
                break;
            case 'S':
                snprintf(err->severity, sizeof err->severity, "%.*s", (int)std::min(n, sizeof err->severity - 1), s);
                break;
            case 'M': m.assign(s, std::min(n, STARTUP_TEXT_SIZE - 1)); break;
            case 'W': w.assign(s, std::min(n, STARTUP_TEXT_SIZE - 1)); break;
            default: break;
        }
        i += n + 1;
    }
    err->message = m;
    if (!w.empty()) {
        err->message.push_back('\n');
        err->message += w;
    }
    if (err->message.size() > STARTUP_TEXT_SIZE - 1) {
        MYLOG(DEBUG3, "The error message is too long to have enough space to save\n");
        err->message.resize(STARTUP_TEXT_SIZE - 1);
    }
    return true;
}

bool DBC_parse_auth_request(const uint8_t *body, size_t len, AuthRequest *req) {
    if (len < 4) return false;
    req->code = (int32_t)SOCK_load_be32(body);
    req->salt_len = req->code == 4 ? 2 : (req->code == 5 || req->code == 11) ? 4 : 0;
    if (len < 4 + (size_t)req->salt_len) return false;
    memcpy(req->salt, body + 4, (size_t)req->salt_len);
    return true;
}

bool DBC_parse_parameter_status(const uint8_t *body, size_t len, std::string *name,
                                std::string *value) {
    if (!body || len == 0) return false;
    const void *nul1 = memchr(body, 0, len);
    if (!nul1) return false;
    const size_t n1 = (size_t)(static_cast<const uint8_t *>(nul1) - body);
    const void *nul2 = memchr(body + n1 + 1, 0, len - n1 - 1);
    if (!nul2) return false;
    const size_t n2 = (size_t)(static_cast<const uint8_t *>(nul2) - (body + n1 + 1));
    name->assign(reinterpret_cast<const char *>(body), n1);
    value->assign(reinterpret_cast<const char *>(body + n1 + 1), n2);
    return true;
}

void DBC_parse_server_version(const char *value, char *ob_version, int16_t *major,
                              int16_t *minor, int16_t *patch) {
    snprintf(ob_version, OB_VERSION_MAX + 1, "%s", value);
    int ma = 0, mi = 0;
    const int n = sscanf(value, "V%dR%d", &ma, &mi);
    if (n < 2) {
        snprintf(ob_version, OB_VERSION_MAX + 1, "%s", "Ombrix 3.1.0");
        *major = 3, *minor = 1, *patch = 0;
    } else if (ma < 4) {
        *major = 3, *minor = 1, *patch = 0;
    } else {
        *major = (int16_t)std::min(ma, (int)INT16_MAX);
        *minor = (int16_t)std::max(std::min(mi, (int)INT16_MAX), 0);
        *patch = 0;
    }
}

bool DBC_password_answer(bool sha512, const char *password, const char *user,
                         const uint8_t *salt, size_t salt_len, std::string *answer) {
    const char *s = reinterpret_cast<const char *>(salt);
    if (sha512) {
        char first[SHA512_PASSWD_LEN + 1], second[SHA512_PASSWD_LEN + 1];
        if (EncryptSHA512(password, user, strlen(user), first) != 0) return false;
        if (EncryptSHA512(first + 6, s, salt_len, second) != 0) return false;
        answer->assign(second);
        return true;
    }
    char first[MD5_PASSWD_LEN + 1], second[MD5_PASSWD_LEN + 1];
    if (!EncryptMD5(password, user, strlen(user), first)) return false;
    if (!EncryptMD5(first + 3, s, salt_len, second)) return false;
    answer->assign(second);
    return true;
}

int change_protocol(int curr_pro, const char *msg) {
    int a = 0, b = 0, c = 0, d = 0;
    if (msg && sscanf(msg, "server supports: %d.%d to %d.%d", &a, &b, &c, &d) == 4) {
        const int64_t earliest = ((int64_t)a << 16) | (b & 0xFFFF);
        const int64_t latest = ((int64_t)c << 16) | (d & 0xFFFF);
        for (int i = 1; i <= 5; i++) {
            const int p = PROTOCOLS[i].ProtocolNum;
            if (p >= earliest && p <= latest) return p;
        }
        return 0;
    }
    for (int i = 0; i < PROTOCOL_COUNT; i++)
        if (PROTOCOLS[i].ProtocolNum < curr_pro) return PROTOCOLS[i].ProtocolNum;
    return 0;
}

char *DeEscapeString(const char *str, char quote) {
    if (!str) return nullptr;
    const size_t n = strlen(str);
    std::string out;
    if (n > 0 && str[0] == quote) {
        if (n < 2 || str[n - 1] != quote) return nullptr;
        for (size_t i = 1; i < n - 1; i++) {
            if (str[i] == quote) {
                if (i + 1 < n - 1 && str[i + 1] == quote) {
                    out.push_back(quote);
                    i++;
                    continue;
                }
                return nullptr;
            }
            out.push_back(str[i]);
        }
    } else {
        if (strchr(str, quote)) return nullptr;
        out = str;
    }
    return strdup(out.c_str());
}

char *upcase_identifier(const char *ident, size_t len, int encoding) {
    if (!ident) return nullptr;
    auto *out = static_cast<char *>(malloc(len + 1));
    if (!out) return nullptr;
    int32_t stat = 0;
    size_t i = 0;
    for (; i < len && ident[i]; i++) {
        const unsigned char c = (unsigned char)ident[i];
        const int32_t prev = stat;
        stat = OB_CS_stat(stat, c, encoding);
        // A byte that neither starts, continues nor ends a multibyte
        // character is a character of its own.
        const bool single = stat == 0 && prev <= 1;
        if (single && c >= 'a' && c <= 'z') out[i] = (char)(c - 'a' + 'A');
        else if (single && c >= 0x80 && islower(c)) out[i] = (char)toupper(c);
        else out[i] = (char)c;
    }
    out[i] = '\0';
    return out;
}

bool DBC_refuse_if_connected(ConnectionClass *self) {
    DBC_Lock lock(self);
    const bool live = self->status != CONN_NOT_CONNECTED && self->status != CONN_DOWN;
    lock.release();
    if (live) DBC_set_fullerror(self, 8011, "Already connected.", "08001");
    return live;
}

char DBC_connect(ConnectionClass *self, char password_req, const char *salt_para) {
    if (!self) return 0;
    LoginClock::time_point deadline{};
    if (self->time_limit > 0) deadline = LoginClock::now() + std::chrono::seconds(self->time_limit);
    return DBC_connect_until(self, password_req, salt_para, deadline);
}

char DBC_connect_until(ConnectionClass *self, char, const char *, LoginClock::time_point deadline) {
    if (!self) return 0;
    MYLOG(DEBUG2, "%s: entering...\n", "DBC_connect");
    // A connected object keeps its session: nothing of it is touched.
    if (DBC_refuse_if_connected(self)) return 0;
    // Whatever the outcome, the former session and its objects are gone.
    DBC_forget_server_objects(self);
    const CONN_Status before = self->status;
    ConnectState st;
    st.deadline = deadline;
    const Step step = connect_attempts(self, &st);
    if (step == Step::Connected) {
        SOCK_set_deadline(self->sock, {});
        DBC_set_cancel_target(self);
        return 1;
    }
    if (step == Step::TimedOut || login_expired(&st))
        DBC_set_fullerror(self, 8001, kLoginTimeout, "HYT00");
    close_failed_connect(self, before);
    return 0;
}

void DBC_queue_lookup_characterset(ConnectionClass *conn, DBC_QueryBatch *batch, bool *refused) {
    MYLOG(DEBUG2, "%s: entering...\n", "DBC_lookup_characterset");
    const char *enc = conn->connInfo.client_encoding[0] ? conn->connInfo.client_encoding
                                                        : get_env_encoding();
    free(conn->client_encoding);
    conn->client_encoding = nullptr;
    const std::string name = enc;
    const auto settle = [conn, name, refused](bool ok) {
        if (ok && DBC_set_client_encoding(conn, name.c_str())) return;
        const std::string msg = "Unsupported client_encoding '" + name + "'";
        DBC_set_fullerror(conn, 21003, msg.c_str(), "21003");
        if (refused) *refused = true;
    };
    // Character-set names are letters, digits and a few marks; anything
    // else (a backslash above all) never reaches the SQL text.
    bool ok = enc[0] != '\0';
    for (const char *p = enc; *p && ok; p++)
        ok = isalnum((unsigned char)*p) || *p == '-' || *p == '_' || *p == '.';
    if (!ok) {
        batch->local([settle] { settle(false); });
        return;
    }
    std::string sql = "set client_encoding to '";
    for (const char *p = enc; *p; p++) {
        sql.push_back(*p);
        if (*p == '\'') sql.push_back('\'');
    }
    sql.push_back('\'');
    batch->add(std::move(sql), DBC_QUERY_INTERNAL, [settle](QResultClass *res) {
        settle(res && res->status != OBRES_BAD_RESPONSE && res->status != OBRES_FATAL_ERROR);
    });
}

void DBC_lookup_characterset(ConnectionClass *conn) {
    DBC_QueryBatch batch;
    DBC_queue_lookup_characterset(conn, &batch);
    batch.run(conn);
}

void DBC_apply_parameter(ConnectionClass *self, const std::string &name, const std::string &value) {
    apply_parameter(self, name, value);
}
