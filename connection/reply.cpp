// Reading the server's replies: the rules every exchange shares.
#include "connection/reply.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "connection/connect.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "connection/socket.h"

namespace {

constexpr const char *kStateComm = "08S01";
// These four numbers repeat DBC_ERR_NO_RESPONSE, DBC_ERR_QUERY_TIMEOUT, DBC_ERR_SOCKET_CLOSED and
// DBC_ERR_PROTOCOL_CHAR of connection/query.h. Change both places together, or the same failure
// gets different numbers depending on who reports it.
constexpr int32_t kErrNoResponse = 8931;
constexpr int32_t kErrQueryTimeout = 45300;
constexpr int32_t kErrSocketClosed = 45302;
constexpr int32_t kErrProtocolChar = 65000;

bool is_v3(const ConnectionClass *c) { return COL_conn_protocol(c) >= COL_PROTOCOL_3; }

}  // namespace

// Tolerates a connection that has already lost its socket: e is then 0, but the missing socket is
// tested first and gives 45302, not the 8931 of the last branch. The diagnostic is recorded before
// the connection is given up.
void DBC_fail_from_socket(ConnectionClass *conn) {
    SocketClass *sock = conn->sock;
    const int32_t e = sock ? sock->errornumber : 0;
    if (!sock)
        DBC_set_fullerror(conn, kErrSocketClosed, "socket closed", kStateComm);
    else if (e == SOCK_ERR_READ_TIMEOUT || e == SOCK_ERR_WRITE_TIMEOUT)
        DBC_set_fullerror(conn, kErrQueryTimeout,
                          "query timeout, please set the ResponseTimeout parameters", kStateComm);
    else if (e == SOCK_ERR_READ || e == SOCK_ERR_CLOSED)
        DBC_set_fullerror(conn, kErrSocketClosed, sock->errormsg ? sock->errormsg : "socket closed",
                          kStateComm);
    else
        DBC_set_fullerror(conn, kErrNoResponse, "No response from backend", kStateComm);
    DBC_on_abort(conn, 3);
}

// Call it once for each ReadyForQuery to come. Counting too few leaves an answer for the next
// exchange to read as its own; counting too many makes DBC_settle_replies wait for one that never
// arrives.
void DBC_reply_expected(ConnectionClass *conn) {
    if (!conn) return;
    conn->exchanges++;
    if (conn->sock) conn->sock->replies_due++;
}

// Takes one reply per pass. With replies_due at 2, the first pass reads to a ReadyForQuery and
// leaves 1, the second leaves 0, and the third finds nothing due and looks at the read-only guard.
bool DBC_settle_replies(ConnectionClass *conn) {
    for (;;) {
        SocketClass *sock = conn->sock;
        if (!sock || sock->errornumber) return false;
        if (sock->replies_due <= 0) {
            // Between exchanges: a read-only session is made read-only again
            // before anything else is sent.
            if (conn->read_only_guard != 2 || sock->unsynced > 0) return true;
            DBC_restore_read_only(conn);
            // The socket is fetched again because the call above works on the connection and may
            // have changed its state. The stream counts as in step only if that call left no reply
            // of its own due.
            sock = conn->sock;
            return sock && !sock->errornumber && sock->replies_due <= 0;
        }
        MYLOG(DEBUG2, "reading %d reply(ies) an earlier exchange left\n", (int)sock->replies_due);
        DBC_Reply rest(conn, "settle");
        // Since replies_due was above 0, true here means that a ReadyForQuery was really read and
        // the count went down, so the loop ends.
        if (!rest.finish()) return false;
    }
}

// The protocol is looked up once and kept for the whole reply. who and drop_into are kept as bare
// pointers and must outlive this object, because the destructor may still use both.
DBC_Reply::DBC_Reply(ConnectionClass *conn, const char *who, QResultClass *drop_into,
                     DBC_ReplyFailure failure)
    : conn_(conn), who_(who), drop_into_(drop_into), failure_(failure), v3_(is_v3(conn)) {}

DBC_Reply::~DBC_Reply() {
    // May block on the socket while the rest of the reply comes in. After a complete or failed
    // reply finish() returns at once, so calling it earlier by hand does no harm.
    if (!handed_over_) finish();
}

void DBC_Reply::malformed() {
    // SOCK_ERR_READ is what makes DBC_fail_from_socket report 45302 with this text; an error code
    // it does not list would end as 8931.
    if (conn_->sock) SOCK_set_error(conn_->sock, SOCK_ERR_READ, "Malformed message from the server.");
}

bool DBC_Reply::unexpected(bool give_up) {
    char text[128];
    snprintf(text, sizeof text, "Unexpected protocol character from backend (%s)", who_);
    MYLOG(ERROR, "%s: message type '%c' (%d)\n", text, type_, type_);
    DBC_set_fullerror(conn_, kErrProtocolChar, text, "HY000");
    // Under protocol 2 a request to read on is refused: its messages carry no length, so an
    // unknown one cannot be stepped over.
    if (!give_up && v3_) return false;
    // The place in the stream is lost: the connection cannot be used further.
    DBC_on_abort(conn_, 3);
    failed_ = true;
    return false;
}

// The count is lowered here and nowhere else in the reader, once per ReadyForQuery, and is kept
// from going below zero.
void DBC_Reply::reached_ready() {
    complete_ = true;
    SocketClass *sock = conn_->sock;
    if (sock && sock->replies_due > 0) sock->replies_due--;
}

// Fills text_, sqlstate_ and the severity flags from the current message. False means the socket
// has been failed, which next() then turns into the diagnostic. The buffers belong to the reader
// and are reused, so a caller that needs the text after another next() must copy it.
bool DBC_Reply::decode_error_or_notice() {
    const bool error = type_ == 'E';
    sqlstate_[0] = '\0';
    if (v3_) {
        QR_ErrorFields f;
        if (QR_parse_error_fields(msg_.body, msg_.length, error ? 6 : 5, &f) != QR_PARSE_OK) {
            malformed();
            return false;
        }
        if (error) {
            if (QR_compose_error_text(&f, text_))
                MYLOG(DEBUG3, "The error message is too long to have enough space to save\n");
        } else {
            memcpy(text_, f.message, f.message_len);
            text_[f.message_len] = '\0';
        }
        snprintf(sqlstate_, sizeof sqlstate_, "%s", f.sqlstate);
        fatal_ = strcmp(f.severity, "FATAL") == 0;
        ends_session_ = fatal_ || strcmp(f.severity, "PANIC") == 0;
        warning_ = strcmp(f.severity, "WARNING") == 0;
        return true;
    }
    SocketClass *sock = conn_->sock;
    SOCK_get_string_cut(sock, text_, sizeof text_);
    if (sock->errornumber) return false;
    // Only one trailing newline goes, and only from an error: "ERROR: x\n" becomes "ERROR: x",
    // while a notice keeps its newline.
    if (error) {
        const size_t l = strlen(text_);
        if (l && text_[l - 1] == '\n') text_[l - 1] = '\0';
    }
    // Protocol 2 has no severity field; the severity is the word the text starts with.
    fatal_ = strncmp(text_, "FATAL", 5) == 0;
    ends_session_ = fatal_ || strncmp(text_, "PANIC", 5) == 0;
    warning_ = strncmp(text_, "WARNING", 7) == 0;
    return true;
}

// Failures inside the loop do not return by themselves: they leave the socket in error and
// continue, so that the test at the top is the one place that records the diagnostic and gives the
// connection up. Once failed_ is set, later calls return false without reporting again.
bool DBC_Reply::next() {
    for (;;) {
        if (failed_) return false;
        SocketClass *sock = conn_->sock;
        // A FATAL error is first returned to the caller like any other; the socket is closed only
        // on the following call, so the exchange can record the server's own message before the
        // connection failure.
        if (session_ended_ && sock) SOCK_set_closed(sock);
        if (!sock || sock->errornumber) {
            if (failure_ == DBC_ReplyFailure::NoResponse) {
                MYLOG(ERROR, "%s: no response (%s)\n", who_,
                      sock && sock->errormsg ? sock->errormsg : "no socket");
                DBC_set_fullerror(conn_, kErrNoResponse, "No response from backend", kStateComm);
                DBC_on_abort(conn_, 3);
            } else {
                DBC_fail_from_socket(conn_);
            }
            failed_ = true;
            return false;
        }
        if (v3_) {
            if (!SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &msg_)) continue;
            type_ = msg_.type;
        } else {
            // Clears the previous message, so message() never shows a stale body under protocol 2.
            msg_ = SOCK_Message{};
            type_ = SOCK_get_next_byte(sock);
            if (sock->errornumber) continue;
            msg_.type = type_;
        }
        switch (type_) {
            case 'S':
                // The same letter means something else under protocol 2, so there it goes to the
                // exchange.
                if (!v3_) return true;
                {
                    std::string name, value;
                    if (DBC_parse_parameter_status(msg_.body, msg_.length, &name, &value))
                        DBC_apply_parameter(conn_, name, value);
                }
                continue;
            case 'A':
                if (!v3_) {
                    // The body must be consumed even though it is dropped: a four-byte process
                    // number, then the channel name.
                    SOCK_get_int(sock, 4);
                    if (!sock->errornumber) SOCK_get_string_cut(sock, text_, sizeof text_);
                }
                continue;
            case 'P':
                // A portal name (protocol 2 only): dropped.
                if (v3_) return true;
                SOCK_get_string_cut(sock, text_, sizeof text_);
                continue;
            case 'E':
            case 'N':
                if (!decode_error_or_notice()) continue;
                if (type_ == 'E') {
                    MYLOG(ERROR, "%s: 'E' - %s\n", who_, text_);
                    session_ended_ = ends_session_;
                } else {
                    MYLOG(NOTICE, "%s: '%s'\n", sqlstate_[0] ? sqlstate_ : "NOTICE", text_);
                }
                return true;
            case 'Z':
                // A protocol 3 ReadyForQuery carries exactly one byte, the transaction status. Any
                // other length fails the socket before the reply is counted as read.
                if (v3_ && msg_.length != 1) {
                    malformed();
                    continue;
                }
                reached_ready();
                return true;
            default:
                return true;
        }
    }
}

// Setting status and aborted also makes a later notice_to on the same result leave the error's
// SQLSTATE alone.
void DBC_Reply::error_to(QResultClass *res) const {
    res->status = OBRES_FATAL_ERROR;
    if (v3_)
        QR_set_message3(res, sqlstate_, text_);
    else
        QR_set_message(res, text_, 2);
    res->aborted = 1;
}

void DBC_Reply::notice_to(QResultClass *res) const {
    // The SQLSTATE of a result that failed stays its error's.
    if (res->aborted || res->status == OBRES_FATAL_ERROR || res->status == OBRES_BAD_RESPONSE)
        QR_set_notice3(res, nullptr, text_);
    else if (v3_)
        QR_set_notice3(res, sqlstate_, text_);
    else
        QR_set_notice(res, text_);
}

bool DBC_Reply::finish() {
    if (complete_) return true;
    if (failed_) return false;
    SocketClass *sock = conn_->sock;
    // Nothing is owed: the reply ended already (another reader took its
    // ReadyForQuery), or no exchange is under way.
    if (!sock || sock->errornumber || sock->replies_due <= 0) return sock && !sock->errornumber;
    // A FATAL error on the way is recorded in drop_into_, then the next call of next() fails, so
    // the loop ends and the answer is false.
    while (next()) {
        switch (type_) {
            case 'Z':
                return true;
            case 'E':
                if (drop_into_) error_to(drop_into_);
                break;
            case 'N':
                if (drop_into_) notice_to(drop_into_);
                break;
            default:
                if (v3_) break;  // whole messages: dropped
                // Protocol 2 bodies cannot be skipped without knowing them.
                if (type_ == 'C') {
                    // text_ serves only as a place to read the command tag into.
                    SOCK_get_string_cut(conn_->sock, text_, sizeof text_);
                } else if (type_ == 'I') {
                    SOCK_get_next_byte(conn_->sock);
                } else {
                    unexpected();
                    return false;
                }
                break;
        }
    }
    return false;
}
