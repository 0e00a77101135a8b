// The simple query exchange and command-tag transaction tracking.
#include "connection/query.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/connect.h"
#include "connection/extended.h"
#include "connection/misc.h"
#include "connection/mystring.h"
#include "connection/reply.h"
#include "connection/socket.h"
#include "statement/qresult.h"

namespace {

constexpr const char *kStateComm = "08S01";

bool is_v3(const ConnectionClass *c) { return COL_conn_protocol(c) >= COL_PROTOCOL_3; }

bool is_error_status(QueryResultCode s) {
    return s == OBRES_BAD_RESPONSE || s == OBRES_NONFATAL_ERROR || s == OBRES_FATAL_ERROR;
}

// SQL words and command tags are ASCII: folded the same whatever the process
// locale's case tables are (a Turkish one keeps 'i' from 'I').
unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? (unsigned char)(c - 'a' + 'A') : c; }

bool starts_with_ci(const char *s, const char *prefix) {
    for (; *prefix; s++, prefix++)
        if (ascii_upper((unsigned char)*s) != *prefix) return false;
    return true;
}

bool server_is_310(const ConnectionClass *c) {
    return c->ob_version_major == 3 && c->ob_version_minor == 1 && c->ob_version_patchno == 0;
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
        if (n + 1 < outsize) out[n] = (char)ascii_upper((unsigned char)p[n]);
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

constexpr const char *kCopyOutRefused =
    "COPY TO STDOUT is not available through statements: its rows were read and dropped";
constexpr const char *kCopyInRefused =
    "COPY FROM STDIN is not available through statements: the copy was cancelled";
constexpr const char *kStateNotSupported = "0A000";

// State of one reply of results being read.
struct Reply {
    ConnectionClass *conn;
    const DBC_ResultsRequest &req;
    DBC_Reply &wire;
    QResultClass *first = nullptr;
    QResultClass *res = nullptr;
    bool completed = false;
    bool aborted_seen = false;
    bool keyset = false;
    bool copy_out = false;      // CopyData and CopyDone of a refused COPY TO STDOUT follow
    bool copy_refused = false;  // the server's error answers our CopyFail: the statement keeps ours
    const char *scan = nullptr;  // statements of the sent text not yet answered
};

bool given_result(const Reply &r) { return r.req.qi && r.req.qi->result_in; }

// The kind of the statement the next CommandComplete answers.
DBC_StatementKind next_kind(Reply &r) { return r.req.text ? DBC_next_statement_kind(&r.scan) : r.req.kind; }

// Makes a new current result when the current one already holds a
// completed command. False when it cannot be made (diagnostic recorded).
bool chain_result(Reply &r) {
    if (!r.completed) return true;
    QResultClass *n = QR_Constructor();
    if (!n) {
        DBC_set_fullerror(r.conn, DBC_ERR_CREATE_RESULT, "Could not create result info.", kStateComm);
        return false;
    }
    if (r.req.qi) n->fetch_cursor = r.res->fetch_cursor;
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

// Protocol 2 copy-out data: lines up to the one holding "\.".
bool drop_copy_lines2(SocketClass *sock) {
    char head[2] = {};
    int pos = 0;
    for (;;) {
        const uint8_t b = SOCK_get_next_byte(sock);
        if (sock->errornumber) return false;
        if (b == '\n') {
            if (pos == 2 && head[0] == '\\' && head[1] == '.') return true;
            pos = 0;
            continue;
        }
        if (pos < 2) head[pos] = (char)b;
        if (pos < 3) pos++;
    }
}

// A statement that starts a COPY to or from the client. This reader has no
// data to give or take: the copy is read to its end and dropped (out) or
// cancelled (in), the statement fails with an error of its own, and the
// reply goes on to its ReadyForQuery so the connection stays usable.
void refuse_copy(Reply &r, uint8_t type) {
    const bool out = type == 'H';
    QResultClass *res = r.res;
    res->status = OBRES_FATAL_ERROR;
    QR_set_message3(res, kStateNotSupported, out ? kCopyOutRefused : kCopyInRefused);
    res->aborted = 1;
    r.aborted_seen = true;
    MYLOG(ERROR, "%s\n", out ? kCopyOutRefused : kCopyInRefused);
    SocketClass *sock = r.conn->sock;
    if (r.wire.v3()) {
        if (out) {
            r.copy_out = true;
            return;
        }
        // CopyFail: the server ends the copy with an error and then ReadyForQuery.
        const int32_t n = (int32_t)strlen(kCopyInRefused);
        SOCK_put_next_byte(sock, 'f');
        SOCK_put_int(sock, n + 5, 4);
        SOCK_put_n_char(sock, kCopyInRefused, n);
        SOCK_put_next_byte(sock, 0);
        SOCK_flush_output(sock);
        r.copy_refused = true;
        return;
    }
    // Protocol 2 has no way to fail a copy in: it is ended empty.
    if (out) {
        drop_copy_lines2(sock);
    } else {
        SOCK_put_n_char(sock, "\\.\n", 3);
        SOCK_flush_output(sock);
    }
}

// The answer's exit: frees what is not returned, trims the chain to the
// failing result and records its message on the connection.
QResultClass *finish(Reply &r, QResultClass *answer) {
    const bool given = given_result(r);
    if (answer != r.first && !given) QR_Destructor(r.first, false);
    if (answer && r.aborted_seen) {
        if ((r.req.flag & DBC_QUERY_INTERNAL) && !given) {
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

// A row description: the current result reads its rows (or, when the rows
// go to a given result, the description is read and the rows are left to
// their reader). Returns the answer when the reply ends here, else null
// with *go_on set.
QResultClass *on_row_description(Reply &r, bool *go_on) {
    ConnectionClass *self = r.conn;
    QueryInfo *qi = r.req.qi;
    *go_on = false;
    if (r.completed && !chain_result(r)) return finish(r, nullptr);
    QResultClass *res = r.res;
    if (!(r.req.flag & DBC_QUERY_KEYSET_ALL)) {
        if (r.keyset) res->haskeyset = 1;
        r.keyset = false;
    } else if (r.keyset) {
        res->haskeyset = 1;
    }
    if (qi) QR_set_cache_size(res, qi->row_size);
    const SOCK_Message *desc = r.wire.v3() ? &r.wire.message() : nullptr;
    if (given_result(r)) {
        if (QR_fetch_tuples(res, nullptr, nullptr, desc)) {
            r.wire.hand_over();
            return finish(r, r.first);
        }
        DBC_set_fullerror(self, DBC_ERR_CREATE_RESULT, res->message, kStateComm);
        return finish(r, nullptr);
    }
    if (QR_fetch_tuples(res, self, qi ? qi->cursor : nullptr, desc)) {
        r.completed = true;
        // The row reader took the tag of each statement it read: those
        // statements of the text are answered.
        next_kind(r);
        bool ready = res->ready_seen;
        while (r.res->next) {
            r.res = r.res->next;
            next_kind(r);
            ready = ready || r.res->ready_seen;
        }
        if (ready) return finish(r, r.first);
        *go_on = true;
        return nullptr;
    }
    const bool lost = !self->sock || self->sock->errornumber;
    DBC_set_fullerror(self, DBC_ERR_CREATE_RESULT,
                      res->message ? res->message : "Error reading the tuple", kStateComm);
    if (res->aborted) r.aborted_seen = true;
    if (lost) {
        DBC_on_abort(self, 3);
        return finish(r, nullptr);
    }
    return finish(r, res->status == OBRES_FATAL_ERROR ? r.first : nullptr);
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
        if (starts_with_ci(tag, "ROLLBACK")) DBC_on_rollback_to_savepoint(c);
        c->transact_status &= ~CONN_SAVEPOINT_ESTABLISHED;
    } else if (starts_with_ci(tag, "ROLLBACK")) {
        // The server answers a rollback to a savepoint with "ROLLBACK" too;
        // that one leaves the transaction open.
        if (kind != DBC_STMT_ROLLBACK_TO) DBC_on_abort(c, 1);
        else DBC_on_rollback_to_savepoint(c);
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

QResultClass *DBC_read_results(ConnectionClass *self, const DBC_ResultsRequest &req) {
    QueryInfo *qi = req.qi;
    const bool given = qi && qi->result_in;
    DBC_Reply wire(self, req.who, given ? qi->result_in : nullptr, req.failure);
    Reply r{self, req, wire};
    r.scan = req.text;
    if (given) {
        r.first = qi->result_in;
    } else {
        r.first = QR_Constructor();
        if (!r.first) {
            char text[96];
            snprintf(text, sizeof text, "Could not create result info in %s.", req.who);
            DBC_set_fullerror(self, DBC_ERR_CREATE_RESULT, text, kStateComm);
            return nullptr;
        }
        if (qi) r.first->fetch_cursor = 1;
    }
    r.res = r.first;
    r.keyset = (req.flag & DBC_QUERY_KEYSET) != 0;

    char text[QR_MAX_TEXT + 1];
    for (;;) {
        if (!wire.next()) return finish(r, nullptr);
        const SOCK_Message &m = wire.message();
        SocketClass *sock = self->sock;
        const uint8_t type = wire.type();
        switch (type) {
            case '1':  // a Parse, Bind or Close sent in the same batch
            case '2':
            case '3':
            case 'n':
                if (!req.extended) {
                    wire.unexpected();
                    return finish(r, nullptr);
                }
                if (m.length != 0) wire.malformed();
                break;
            case 'P':
                break;
            case 'd':
            case 'c':
                if (!r.copy_out) {
                    wire.unexpected();
                    return finish(r, nullptr);
                }
                if (type == 'c') r.copy_out = false;
                break;
            case 'W':
                if (!wire.v3()) {
                    wire.unexpected();
                    return finish(r, nullptr);
                }
                [[fallthrough]];
            case 'H':
            case 'G':
                if (!chain_result(r)) return finish(r, nullptr);
                refuse_copy(r, type);
                break;
            case 'C': {
                bool ok;
                if (wire.v3()) {
                    ok = body_string(m, text, sizeof text);
                } else {
                    SOCK_get_string_cut(sock, text, sizeof text);
                    ok = sock->errornumber == 0;
                }
                if (!ok) {
                    DBC_set_fullerror(self, DBC_ERR_NO_RESPONSE, req.tag_lost, kStateComm);
                    DBC_on_abort(self, 3);
                    return finish(r, nullptr);
                }
                if (!chain_result(r)) return finish(r, nullptr);
                r.completed = true;
                if (!DBC_apply_command_tag(self, r.res, text, next_kind(r))) r.aborted_seen = true;
                break;
            }
            case 'E':
                if (!chain_result(r)) return finish(r, nullptr);
                DBC_set_errornumber(self, wire.fatal() ? DBC_ERR_SERVER_FATAL : DBC_ERR_SERVER_ERROR);
                if (server_is_310(self)) DBC_on_abort(self, wire.fatal() ? 3 : 0);
                if (r.copy_refused) {
                    r.res->status = OBRES_FATAL_ERROR;
                    r.res->aborted = 1;
                } else {
                    wire.error_to(r.res);
                }
                r.aborted_seen = true;
                r.completed = true;
                break;
            case 'I':
                r.res->status = OBRES_EMPTY_QUERY;
                if (wire.v3()) {
                    if (m.length != 0) wire.malformed();
                } else {
                    const uint8_t zero = SOCK_get_next_byte(sock);
                    if (zero != 0 || sock->errornumber) {
                        DBC_set_errornumber(self, DBC_ERR_PROTOCOL_CHAR);
                        QR_set_message(r.res, "Unexpected protocol character from backend (send_query - I)", 1);
                        r.res->status = OBRES_FATAL_ERROR;
                        // The stream is out of step: the connection is given up by the next exchange.
                        wire.malformed();
                        return finish(r, r.first);
                    }
                }
                // A text holding only comments is answered this way too.
                r.completed = true;
                break;
            case 'N':
                wire.notice_to(r.res);
                if (wire.warning()) DBC_set_errornumber(self, DBC_ERR_SERVER_ERROR);
                break;
            case 'T': {
                bool go_on = false;
                QResultClass *answer = on_row_description(r, &go_on);
                if (!go_on) return answer;
                break;
            }
            case 'Z':
                // One ReadyForQuery ends the reply, whatever it held.
                if (given) r.first->ready_seen = 1;
                return finish(r, r.first);
            default:
                wire.unexpected();
                return finish(r, nullptr);
        }
    }
}

namespace {

// The checks of a text before it is sent; false with the diagnostic
// recorded (an empty text records none).
bool sendable_text(ConnectionClass *self, const char *query) {
    const size_t qlen = query ? strlen(query) : 0;
    const int maxlen = DBC_get_max_query_len(self);
    if ((maxlen > 0 && qlen + 1 > (size_t)maxlen) || qlen > (size_t)INT32_MAX - 5) {
        DBC_set_fullerror(self, DBC_ERR_QUERY_TOO_LONG, "Query string is too long", "HY000");
        return false;
    }
    return qlen != 0;
}

bool socket_usable(ConnectionClass *self) {
    if (!self->sock || self->sock->errornumber) {
        DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query to backend", kStateComm);
        DBC_on_abort(self, 3);
        return false;
    }
    return true;
}

// Writes one Query message per text and flushes them together, under the
// caller's lock, after whatever an earlier exchange left unread. False with
// the diagnostic recorded when they could not be sent.
bool put_queries(ConnectionClass *self, const char *const *texts, int n) {
    if (!DBC_end_open_batch(self) || !DBC_settle_replies(self)) {
        if (self->sock) {
            DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query to backend", kStateComm);
            DBC_on_abort(self, 3);
        }
        return false;
    }
    SocketClass *sock = self->sock;
    const bool v3 = is_v3(self);
    for (int i = 0; i < n; i++) {
        const size_t qlen = strlen(texts[i]);
        SOCK_put_next_byte(sock, 'Q');
        if (v3) SOCK_put_int(sock, (int32_t)(qlen + 5), 4);
        SOCK_put_n_char(sock, texts[i], (int32_t)qlen);
        SOCK_put_next_byte(sock, 0);
    }
    SOCK_flush_output(sock);
    if (sock->errornumber) {
        DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query to backend", kStateComm);
        DBC_on_abort(self, 3);
        return false;
    }
    for (int i = 0; i < n; i++) {
        DBC_reply_expected(self);
        MYLOG(LOG, "%s\n", texts[i]);
    }
    return true;
}

// No socket: the send fails as on a dead connection, and the connection
// takes the abort.
bool socket_gone(ConnectionClass *self) {
    if (self->sock) return false;
    DBC_set_fullerror(self, DBC_ERR_SEND_QUERY, "Could not send Query(connection dead)", kStateComm);
    DBC_on_abort(self, 1);
    return true;
}

}  // namespace

QResultClass *DBC_send_query(ConnectionClass *self, const char *query, QueryInfo *qi,
                             uint32_t flag) {
    if (!self) return nullptr;
    if (socket_gone(self)) return nullptr;
    if ((flag & DBC_QUERY_GO_INTRANS) && !CC_is_in_trans(self) && !DBC_begin(self)) return nullptr;
    if (!sendable_text(self, query)) return nullptr;
    if (!socket_usable(self)) return nullptr;

    DBC_Lock lock(self);
    if (!put_queries(self, &query, 1)) return nullptr;
    return DBC_read_query_reply(self, query, qi, flag);
}

bool DBC_send_queries(ConnectionClass *self, const char *const *texts, int n) {
    if (!self || n <= 0) return false;
    if (socket_gone(self)) return false;
    for (int i = 0; i < n; i++)
        if (!sendable_text(self, texts[i])) return false;
    if (!socket_usable(self)) return false;
    DBC_Lock lock(self);
    return put_queries(self, texts, n);
}

QResultClass *DBC_read_query_reply(ConnectionClass *self, const char *query, QueryInfo *qi,
                                   uint32_t flag) {
    if (!self) return nullptr;
    // A connection lost on an earlier reply of the same write fails each
    // later one as a query sent after it would.
    if (socket_gone(self)) return nullptr;
    if (!socket_usable(self)) return nullptr;
    DBC_Lock lock(self);
    DBC_ResultsRequest req{};
    req.qi = qi;
    req.flag = flag;
    req.text = query;
    req.who = "send_query";
    req.tag_lost = "No response from backend while receiving a portal query command";
    QResultClass *res = DBC_read_results(self, req);
    // Before anything else reads or closes a cursor a rollback to a
    // savepoint may have dropped.
    DBC_check_cursors(self);
    return res;
}

int DBC_read_until_ready(ConnectionClass *self, QResultClass *res) {
    if (!self || !self->sock) return 0;
    DBC_Lock lock(self);
    DBC_Reply wire(self, "read_until_ready", res);
    return wire.finish() ? 1 : 0;
}
