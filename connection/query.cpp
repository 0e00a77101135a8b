// The simple query exchange and command-tag transaction tracking.
#include "connection/query.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/connect.h"
#include "connection/misc.h"
#include "connection/mystring.h"
#include "connection/socket.h"
#include "statement/qresult.h"

namespace {

// A ParameterStatus in the middle of a reply (after a SET, for example)
// updates the connection as at start-up; a malformed one is ignored.
void apply_parameter_status(ConnectionClass *self, const SOCK_Message &m) {
    std::string name, value;
    if (DBC_parse_parameter_status(m.body, m.length, &name, &value))
        DBC_apply_parameter(self, name, value);
}

}  // namespace

namespace {

constexpr const char *kStateComm = "08S01";

class ConnLock {
public:
    explicit ConnLock(ConnectionClass *c) : c_(c) { pthread_mutex_lock(&c_->cs); }
    ~ConnLock() { pthread_mutex_unlock(&c_->cs); }
    ConnLock(const ConnLock &) = delete;
    ConnLock &operator=(const ConnLock &) = delete;

private:
    ConnectionClass *c_;
};

bool is_v3(const ConnectionClass *c) { return COL_conn_protocol(c) >= COL_PROTOCOL_3; }

bool is_error_status(QueryResultCode s) {
    return s == OBRES_BAD_RESPONSE || s == OBRES_NONFATAL_ERROR || s == OBRES_FATAL_ERROR;
}

bool starts_with_ci(const char *s, const char *prefix) {
    for (; *prefix; s++, prefix++)
        if (toupper((unsigned char)*s) != *prefix) return false;
    return true;
}

bool server_is_310(const ConnectionClass *c) {
    return c->ob_version_major == 3 && c->ob_version_minor == 1 && c->ob_version_patchno == 0;
}

// The socket's error, turned into the connection's diagnostic; the
// connection is then given up.
void fail_from_socket(ConnectionClass *self) {
    SocketClass *sock = self->sock;
    const int32_t e = sock ? sock->errornumber : 0;
    if (e == SOCK_ERR_READ_TIMEOUT || e == SOCK_ERR_WRITE_TIMEOUT)
        DBC_set_fullerror(self, DBC_ERR_QUERY_TIMEOUT,
                          "query timeout, please set the ResponseTimeout parameters", kStateComm);
    else if (e == SOCK_ERR_READ || e == SOCK_ERR_CLOSED)
        DBC_set_fullerror(self, DBC_ERR_SOCKET_CLOSED,
                          sock->errormsg ? sock->errormsg : "socket closed", kStateComm);
    else
        DBC_set_fullerror(self, DBC_ERR_NO_RESPONSE, "No response from backend", kStateComm);
    DBC_on_abort(self, 3);
}

// A protocol-3 string body ("tag\0"): the string must end the body.
bool body_string(const SOCK_Message &m, char *out, size_t outsize) {
    if (m.length == 0 || m.body[m.length - 1] != 0) return false;
    if (memchr(m.body, 0, m.length) != m.body + m.length - 1) return false;
    snprintf(out, outsize, "%s", (const char *)m.body);
    return true;
}

// The text's words, for statement classification.
const char *skip_space_and_comments(const char *p) { return skip_blanks_and_comments(p, false); }

size_t word_at(const char *p, char *out, size_t outsize) {
    size_t n = 0;
    while (isalpha((unsigned char)p[n]) || p[n] == '_') {
        if (n + 1 < outsize) out[n] = (char)toupper((unsigned char)p[n]);
        n++;
    }
    out[n + 1 < outsize ? n : outsize - 1] = '\0';
    return n;
}

// Moves past the statement starting at p: to after its top-level ';' or to
// the end of the text.
const char *skip_statement(const char *p) {
    const char *const start = p;
    while (*p) {
        const char c = *p;
        if (c == ';') return p + 1;
        if (c == '\'' || c == '"') {
            const bool escapes = c == '\'' && p > start && (p[-1] == 'E' || p[-1] == 'e');
            p++;
            while (*p) {
                if (escapes && *p == '\\' && p[1]) {
                    p += 2;
                    continue;
                }
                if (*p == c) {
                    if (p[1] == c) {
                        p += 2;
                        continue;
                    }
                    break;
                }
                p++;
            }
            if (*p) p++;
            continue;
        }
        if (c == '$') {
            const char *q = p + 1;
            while (isalnum((unsigned char)*q) || *q == '_') q++;
            if (*q == '$' && !(q > p + 1 && isdigit((unsigned char)p[1]))) {
                const size_t taglen = (size_t)(q - p) + 1;
                const char *end = q + 1;
                while (*end && strncmp(end, p, taglen) != 0) end++;
                p = *end ? end + taglen : end;
                continue;
            }
            p++;
            continue;
        }
        if ((c == '-' && p[1] == '-') || (c == '/' && p[1] == '*')) {
            p = skip_space_and_comments(p);
            continue;
        }
        p++;
    }
    return p;
}

}  // namespace

DBC_StatementKind DBC_next_statement_kind(const char **text) {
    const char *p = *text;
    if (!p) return DBC_STMT_NONE;
    for (;;) {
        p = skip_space_and_comments(p);
        if (*p == ';') {
            p++;
            continue;
        }
        break;
    }
    if (!*p) {
        *text = p;
        return DBC_STMT_NONE;
    }
    char w[16];
    const char *q = p;
    q += word_at(q, w, sizeof w);
    DBC_StatementKind kind = DBC_STMT_OTHER;
    const bool rollback = strcmp(w, "ROLLBACK") == 0 || strcmp(w, "ABORT") == 0;
    const bool commit = strcmp(w, "COMMIT") == 0 || strcmp(w, "END") == 0;
    if (rollback || commit) {
        q = skip_space_and_comments(q);
        char w2[16];
        size_t n = word_at(q, w2, sizeof w2);
        if (strcmp(w2, "WORK") == 0 || strcmp(w2, "TRANSACTION") == 0) {
            q = skip_space_and_comments(q + n);
            n = word_at(q, w2, sizeof w2);
        }
        if (strcmp(w2, "PREPARED") == 0)
            kind = DBC_STMT_OTHER;
        else if (rollback)
            kind = strcmp(w2, "TO") == 0 ? DBC_STMT_ROLLBACK_TO : DBC_STMT_ROLLBACK;
        else
            kind = DBC_STMT_COMMIT;
    }
    *text = skip_statement(p);
    return kind;
}

namespace {

// State of one reply being read.
struct Reply {
    ConnectionClass *conn;
    QueryInfo *qi;
    uint32_t flag;
    QResultClass *first = nullptr;
    QResultClass *res = nullptr;
    bool completed = false;
    bool aborted_seen = false;
    bool keyset = false;
    bool semicolon = false;
    int pending_empty = 0;
    const char *scan = nullptr;  // statements of the sent text not yet answered
};

// Makes a new current result when the current one already holds a
// completed command. False when it cannot be made (diagnostic recorded).
bool chain_result(Reply &r) {
    if (!r.completed) return true;
    QResultClass *n = QR_Constructor();
    if (!n) {
        DBC_set_fullerror(r.conn, DBC_ERR_CREATE_RESULT, "Could not create result info.", kStateComm);
        return false;
    }
    if (r.qi) n->fetch_cursor = r.res->fetch_cursor;
    r.res->next = n;
    r.res = n;
    r.completed = false;
    return true;
}

// The row count of a tag's last word, or -2 when it has none.
int64_t tag_row_count(const char *tag) {
    char t[QR_MAX_TEXT + 1];
    snprintf(t, sizeof t, "%s", tag);
    size_t n = strlen(t);
    while (n && isspace((unsigned char)t[n - 1])) t[--n] = '\0';
    const char *blank = strrchr(t, ' ');
    if (!blank) return -2;
    const char *word = blank + 1;
    char *end = nullptr;
    const long long v = strtoll(word, &end, 10);
    if (v == 0 && word[0] != '0') return -2;
    return v;
}

// CommandComplete: transaction state from the tag, judged together with the
// statement the tag answers.
void on_command_complete(Reply &r, const char *tag) {
    r.completed = true;
    if (!DBC_apply_command_tag(r.conn, r.res, tag, DBC_next_statement_kind(&r.scan))) r.aborted_seen = true;
}

void on_error_text(Reply &r, const char *sqlstate, const char *text, bool fatal, int label) {
    ConnectionClass *c = r.conn;
    DBC_set_errornumber(c, fatal ? DBC_ERR_SERVER_FATAL : DBC_ERR_SERVER_ERROR);
    if (server_is_310(c)) DBC_on_abort(c, fatal ? 3 : 0);
    r.res->status = OBRES_FATAL_ERROR;
    if (label == 2)
        QR_set_message(r.res, text, 2);
    else
        QR_set_message3(r.res, sqlstate, text);
    r.res->aborted = 1;
}

void on_notice_text(Reply &r, const char *sqlstate, const char *text, bool warning, bool v3) {
    if (!is_error_status(r.res->status)) r.res->status = OBRES_NONFATAL_ERROR;
    if (warning) DBC_set_errornumber(r.conn, DBC_ERR_SERVER_ERROR);
    if (v3)
        QR_set_notice3(r.res, sqlstate, text);
    else
        QR_set_notice(r.res, text);
    MYLOG(NOTICE, "%s: '%s'\n", sqlstate ? sqlstate : "NOTICE", text);
}

// Drops the rest of a reply after a failed row read, up to its ReadyForQuery.
void drain_reply(ConnectionClass *c) {
    SocketClass *sock = c->sock;
    if (!sock || sock->errornumber) return;
    if (is_v3(c)) {
        SOCK_Message m{};
        while (SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m))
            if (m.type == 'Z') return;
    } else {
        for (;;) {
            const uint8_t b = SOCK_get_next_byte(sock);
            if (sock->errornumber || b == 0 || b == 'Z') return;
        }
    }
}

// The answer's exit: frees what is not returned, trims the chain to the
// failing result and records its message on the connection.
QResultClass *finish(Reply &r, QResultClass *answer) {
    const bool given = r.qi && r.qi->result_in;
    if (answer != r.first && !given) QR_Destructor(r.first, false);
    if (answer && r.aborted_seen) {
        if ((r.flag & DBC_QUERY_INTERNAL) && !given) {
            QR_Destructor(answer, false);
            return nullptr;
        }
        if (!given) {
            while (!answer->aborted && answer->next) {
                QResultClass *n = answer->next;
                answer->next = nullptr;
                QR_Destructor(answer, false);
                answer = n;
            }
        }
        ConnectionClass *c = r.conn;
        const int last = c->err_count - 1;
        if (c->err_count <= 0 || !c->__error_message[last] || !c->__error_message[last][0])
            DBC_set_errormsg(c, answer->message);
    }
    return answer;
}

}  // namespace

bool DBC_apply_command_tag(ConnectionClass *c, QResultClass *res, const char *tag, DBC_StatementKind kind) {
    bool failed_commit = false;
    if (starts_with_ci(tag, "BEGIN")) {
        c->transact_status |= CONN_IN_TRANSACTION;
    } else if (starts_with_ci(tag, "COMMIT")) {
        DBC_on_commit(c);
        c->transact_status &= ~CONN_SAVEPOINT_ESTABLISHED;
    } else if (starts_with_ci(tag, "SAVEPOINT") || starts_with_ci(tag, "ROLLBACK TO SAVEPOINT") ||
               starts_with_ci(tag, "RELEASE")) {
        c->transact_status &= ~CONN_SAVEPOINT_ESTABLISHED;
    } else if (starts_with_ci(tag, "ROLLBACK")) {
        // The server answers a rollback to a savepoint with "ROLLBACK" too;
        // that one leaves the transaction open.
        if (kind != DBC_STMT_ROLLBACK_TO) DBC_on_abort(c, 1);
        c->transact_status &= ~CONN_SAVEPOINT_ESTABLISHED;
        failed_commit = kind == DBC_STMT_COMMIT;
    } else if (starts_with_ci(tag, "END")) {
        DBC_on_commit(c);
    } else if (starts_with_ci(tag, "ABORT")) {
        DBC_on_abort(c, 1);
    } else {
        res->recent_processed_row_count = tag_row_count(tag);
    }
    QR_set_command(res, tag);
    if (failed_commit) {
        // A commit of an aborted transaction: the work is lost, not committed.
        res->status = OBRES_FATAL_ERROR;
        QR_set_message3(res, "25S03", "transaction is rolled back");
        res->aborted = 1;
        return false;
    }
    if (!is_error_status(res->status)) res->status = OBRES_COMMAND_OK;
    return true;
}

QResultClass *DBC_send_query(ConnectionClass *self, const char *query, QueryInfo *qi,
                             uint32_t flag) {
    if (!self) return nullptr;
    if (!self->sock) {
        DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query(connection dead)",
                          kStateComm);
        DBC_on_abort(self, 1);
        return nullptr;
    }
    if ((flag & DBC_QUERY_GO_INTRANS) && !CC_is_in_trans(self) && !DBC_begin(self)) return nullptr;
    const size_t qlen = query ? strlen(query) : 0;
    const int maxlen = DBC_get_max_query_len(self);
    if ((maxlen > 0 && qlen + 1 > (size_t)maxlen) || qlen > (size_t)INT32_MAX - 5) {
        DBC_set_fullerror(self, DBC_ERR_QUERY_TOO_LONG, "Query string is too long", "HY000");
        return nullptr;
    }
    if (qlen == 0) return nullptr;
    if (!self->sock || self->sock->errornumber) {
        DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query to backend", kStateComm);
        DBC_on_abort(self, 3);
        return nullptr;
    }

    ConnLock lock(self);
    SocketClass *sock = self->sock;
    const bool v3 = is_v3(self);
    SOCK_put_next_byte(sock, 'Q');
    if (v3) SOCK_put_int(sock, (int32_t)(qlen + 5), 4);
    SOCK_put_n_char(sock, query, (int32_t)qlen);
    SOCK_put_next_byte(sock, 0);
    SOCK_flush_output(sock);
    if (sock->errornumber) {
        DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query to backend", kStateComm);
        DBC_on_abort(self, 3);
        return nullptr;
    }
    MYLOG(LOG, "%s\n", query);

    Reply r{self, qi, flag};
    r.scan = query;
    const char *lead = query;
    while (*lead && isspace((unsigned char)*lead)) lead++;
    if (!*lead) r.pending_empty = 1;
    if (*lead == ';') r.semicolon = true;
    if (qi && qi->result_in) {
        r.first = qi->result_in;
    } else {
        r.first = QR_Constructor();
        if (!r.first) {
            DBC_set_fullerror(self, DBC_ERR_CREATE_RESULT,
                              "Could not create result info in send_query.", kStateComm);
            return nullptr;
        }
        if (qi) r.first->fetch_cursor = 1;
    }
    r.res = r.first;
    r.keyset = (flag & DBC_QUERY_KEYSET) != 0;

    char text[QR_MAX_TEXT + 1];
    for (;;) {
        if (!self->sock || self->sock->errornumber) {
            if (self->sock) fail_from_socket(self);
            return finish(r, nullptr);
        }
        sock = self->sock;
        SOCK_Message m{};
        if (v3) {
            if (!SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m)) continue;
        } else {
            m.type = SOCK_get_next_byte(sock);
            if (sock->errornumber) continue;
        }
        switch (m.type) {
            case 'A':
                if (!v3) {
                    SOCK_get_int(sock, 4);
                    SOCK_get_string_cut(sock, text, sizeof text);
                }
                break;
            case 'S':
                if (!v3) goto unexpected;
                apply_parameter_status(self, m);
                break;
            case 'P':
                if (!v3) SOCK_get_string_cut(sock, text, sizeof text);
                break;
            case 'B':
            case 'H':
            case 'D':
            case 'G':
                if (v3 && (m.type == 'B' || m.type == 'D')) goto unexpected;
                if (!chain_result(r)) return finish(r, nullptr);
                r.res->status = (m.type == 'B' || m.type == 'H') ? OBRES_COPY_OUT : OBRES_COPY_IN;
                return finish(r, r.first);
            case 'C': {
                bool ok;
                if (v3) {
                    ok = body_string(m, text, sizeof text);
                } else {
                    SOCK_get_string_cut(sock, text, sizeof text);
                    ok = sock->errornumber == 0;
                }
                if (!ok) {
                    DBC_set_fullerror(self, DBC_ERR_NO_RESPONSE,
                                      "No response from backend while receiving a portal query command",
                                      kStateComm);
                    DBC_on_abort(self, 3);
                    return finish(r, nullptr);
                }
                if (!chain_result(r)) return finish(r, nullptr);
                on_command_complete(r, text);
                break;
            }
            case 'E': {
                if (!chain_result(r)) return finish(r, nullptr);
                if (v3) {
                    QR_ErrorFields f;
                    if (QR_parse_error_fields(m.body, m.length, 6, &f) != QR_PARSE_OK) {
                        SOCK_set_error(sock, SOCK_ERR_READ, "Malformed error message from the server.");
                        continue;
                    }
                    if (QR_compose_error_text(&f, text))
                        MYLOG(DEBUG3, "The error message is too long to have enough space to save\n");
                    on_error_text(r, f.sqlstate, text, strcmp(f.severity, "FATAL") == 0, 3);
                } else {
                    SOCK_get_string_cut(sock, text, sizeof text);
                    if (sock->errornumber) continue;
                    const size_t l = strlen(text);
                    if (l && text[l - 1] == '\n') text[l - 1] = '\0';
                    MYLOG(ERROR, "send_query: 'E' - %s\n", text);
                    on_error_text(r, nullptr, text, strncmp(text, "FATAL", 5) == 0, 2);
                }
                if (!self->sock) {
                    DBC_set_fullerror(self, DBC_ERR_SOCKET_CLOSED, "socket closed", kStateComm);
                    DBC_on_abort(self, 3);
                    return finish(r, nullptr);
                }
                r.aborted_seen = true;
                r.completed = true;
                break;
            }
            case 'I':
                r.res->status = OBRES_EMPTY_QUERY;
                if (v3) {
                    if (m.length != 0) {
                        SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server.");
                        continue;
                    }
                    // A text holding only comments is answered this way too:
                    // the answer is complete either way.
                    r.pending_empty = 0;
                    r.completed = true;
                } else {
                    const uint8_t zero = SOCK_get_next_byte(sock);
                    if (zero != 0 || sock->errornumber) {
                        DBC_set_errornumber(self, DBC_ERR_PROTOCOL_CHAR);
                        QR_set_message(r.res, "Unexpected protocol character from backend (send_query - I)", 1);
                        r.res->status = OBRES_FATAL_ERROR;
                        return finish(r, r.first);
                    }
                    if (r.pending_empty > 0) r.pending_empty--;
                    r.completed = true;
                }
                break;
            case 'N':
                if (v3) {
                    QR_ErrorFields f;
                    if (QR_parse_error_fields(m.body, m.length, 5, &f) != QR_PARSE_OK) {
                        SOCK_set_error(sock, SOCK_ERR_READ, "Malformed notice from the server.");
                        continue;
                    }
                    memcpy(text, f.message, f.message_len);
                    text[f.message_len] = '\0';
                    on_notice_text(r, f.sqlstate, text, strcmp(f.severity, "WARNING") == 0, true);
                } else {
                    SOCK_get_string_cut(sock, text, sizeof text);
                    if (sock->errornumber) continue;
                    on_notice_text(r, nullptr, text, strncmp(text, "WARNING", 7) == 0, false);
                }
                break;
            case 'T': {
                if (r.completed && !chain_result(r)) return finish(r, nullptr);
                QResultClass *res = r.res;
                if (!(flag & DBC_QUERY_KEYSET_ALL)) {
                    if (r.keyset) res->haskeyset = 1;
                    r.keyset = false;
                } else if (r.keyset) {
                    res->haskeyset = 1;
                }
                if (qi) QR_set_cache_size(res, qi->row_size);
                const SOCK_Message *desc = v3 ? &m : nullptr;
                if (qi && qi->result_in) {
                    if (QR_fetch_tuples(res, nullptr, nullptr, desc)) return finish(r, r.first);
                    DBC_set_fullerror(self, DBC_ERR_CREATE_RESULT, res->message, kStateComm);
                    return finish(r, nullptr);
                }
                if (QR_fetch_tuples(res, self, qi ? qi->cursor : nullptr, desc)) {
                    r.completed = true;
                    // The row reader took the tag of each statement it read:
                    // those statements of the text are answered.
                    DBC_next_statement_kind(&r.scan);
                    bool ready = res->ready_seen;
                    while (r.res->next) {
                        r.res = r.res->next;
                        DBC_next_statement_kind(&r.scan);
                        ready = ready || r.res->ready_seen;
                    }
                    if (ready) return finish(r, r.first);
                    break;
                }
                const bool lost = !self->sock || self->sock->errornumber;
                if (!lost) drain_reply(self);
                DBC_set_fullerror(self, DBC_ERR_CREATE_RESULT,
                                  res->message ? res->message : "Error reading the tuple", kStateComm);
                if (res->aborted) r.aborted_seen = true;
                if (lost || (self->sock && self->sock->errornumber)) {
                    DBC_on_abort(self, 3);
                    return finish(r, nullptr);
                }
                return finish(r, res->status == OBRES_FATAL_ERROR ? r.first : nullptr);
            }
            case 'Z':
                if (v3 && m.length != 1) {
                    SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server.");
                    continue;
                }
                if (!v3) {
                    // Protocol 2 has no status byte.
                }
                if (r.pending_empty) break;
                if (r.aborted_seen || r.completed || r.semicolon) return finish(r, r.first);
                break;
            default:
            unexpected:
                MYLOG(ERROR, "send_query: unexpected message type '%c' (%d)\n", m.type, m.type);
                DBC_set_fullerror(self, DBC_ERR_PROTOCOL_CHAR,
                                  "Unexpected protocol character from backend (send_query)", "HY000");
                DBC_on_abort(self, 3);
                return finish(r, nullptr);
        }
    }
}

int DBC_read_until_ready(ConnectionClass *self, QResultClass *res) {
    if (!self || !self->sock) return 0;
    ConnLock lock(self);
    const bool v3 = is_v3(self);
    char text[QR_MAX_TEXT + 1];
    for (;;) {
        SocketClass *sock = self->sock;
        if (!sock) return 0;
        if (sock->errornumber) {
            fail_from_socket(self);
            return 0;
        }
        SOCK_Message m{};
        if (v3) {
            if (!SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m)) continue;
        } else {
            m.type = SOCK_get_next_byte(sock);
            if (sock->errornumber) continue;
        }
        switch (m.type) {
            case 'Z':
                return 1;
            case 'S':
            case 'A':
                if (!v3 && m.type == 'A') {
                    SOCK_get_int(sock, 4);
                    SOCK_get_string_cut(sock, text, sizeof text);
                }
                if (!v3 && m.type == 'S') SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server.");
                if (v3 && m.type == 'S') apply_parameter_status(self, m);
                break;
            case 'N':
            case 'E': {
                QR_ErrorFields f;
                if (v3) {
                    if (QR_parse_error_fields(m.body, m.length, m.type == 'E' ? 6 : 5, &f) != QR_PARSE_OK) {
                        SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server.");
                        break;
                    }
                    QR_compose_error_text(&f, text);
                } else {
                    SOCK_get_string_cut(sock, text, sizeof text);
                    if (sock->errornumber) break;
                }
                if (!res) break;
                if (m.type == 'N') {
                    if (v3) QR_set_notice3(res, f.sqlstate, text); else QR_set_notice(res, text);
                    if (!is_error_status(res->status)) res->status = OBRES_NONFATAL_ERROR;
                } else {
                    res->status = OBRES_FATAL_ERROR;
                    if (v3) QR_set_message3(res, f.sqlstate, text); else QR_set_message(res, text, 2);
                    res->aborted = 1;
                }
                break;
            }
            default:
                if (!v3) SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server.");
                break;
        }
    }
}
