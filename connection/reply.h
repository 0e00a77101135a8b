// Reading the server's replies.
//
// Every Query, Sync and FunctionCall the library sends is answered by a
// reply that ends with one ReadyForQuery. Every exchange (the simple query,
// the extended execute, statement descriptions, Close, the fast-path
// function call, the refill of a server cursor) reads its reply through
// DBC_Reply, which keeps the rules all replies share in one place:
// - ParameterStatus updates the connection; NotificationResponse is dropped.
// - ErrorResponse and NoticeResponse are decoded (protocol 3 fields, or the
//   protocol 2 text) for the exchange to record where it belongs.
// - A failed socket becomes the connection's diagnostic (45300 time-out,
//   45302 closed or unreadable, 8931 otherwise) and the connection is given
//   up; a malformed message fails the socket first.
// - A FATAL (or PANIC) error ends the server's session: nothing but the end of the
//   stream follows it, so the reader takes the stream as closed at once
//   rather than wait for a peer that is slow to close it, or never does.
// - A reply is read to its ReadyForQuery on every path. The socket counts
//   the ReadyForQuery messages still due; a DBC_Reply that goes out of scope
//   reads what is left of its reply, unless the reader handed the rest on to
//   another reader (hand_over: the rows of a result read block by block);
//   and an exchange begins by reading whatever an earlier one left
//   (DBC_settle_replies), so no call ever reads an earlier call's answer.
//
// A DBC_Reply is used under the connection's lock.
#pragma once

#include <cstdint>

#include "connection/socket_message.h"
#include "statement/qresult.h"

struct ConnectionClass;
struct SocketClass;

// How a failed socket is reported: by its error (45300 time-out, 45302
// closed or unreadable, 8931 otherwise), or as 8931 "No response from
// backend" whatever the cause.
enum class DBC_ReplyFailure { BySocketError, NoResponse };

class DBC_Reply {
public:
    // who names the exchange in diagnostics ("send_query" gives
    // "Unexpected protocol character from backend (send_query)"). Errors and
    // notices of what the reply drops when it is abandoned go to drop_into
    // when given.
    DBC_Reply(ConnectionClass *conn, const char *who, QResultClass *drop_into = nullptr,
              DBC_ReplyFailure failure = DBC_ReplyFailure::BySocketError);
    ~DBC_Reply();
    DBC_Reply(const DBC_Reply &) = delete;
    DBC_Reply &operator=(const DBC_Reply &) = delete;

    // Reads the next message the exchange has to handle; ParameterStatus and
    // NotificationResponse are dealt with here and never returned. True with
    // type() set; for 'E' and 'N' the decoded fields are ready (text(),
    // sqlstate(), severity tests); for 'Z' the reply is complete. Protocol 3:
    // message() is the whole message. Protocol 2: only the type byte of
    // other messages has been read; the exchange reads their bodies. False
    // when the connection failed: the diagnostic is recorded and the
    // connection given up.
    bool next();

    uint8_t type() const { return type_; }
    const SOCK_Message &message() const { return msg_; }
    bool v3() const { return v3_; }
    bool complete() const { return complete_; }

    // The decoded 'E' or 'N': the text (an error's message with its context
    // line, a notice's message), the SQLSTATE (empty under protocol 2, where
    // it is part of the text), and the severity.
    const char *text() const { return text_; }
    const char *sqlstate() const { return sqlstate_; }
    bool fatal() const { return fatal_; }
    bool warning() const { return warning_; }

    // Records the current 'E' on a result (status OBRES_FATAL_ERROR, message,
    // SQLSTATE, aborted) or the current 'N' (notice, and its SQLSTATE unless
    // the result holds an error). A notice may come before any message of a
    // reply: it never changes what the result is (its status, rows, count or
    // error); its notice says that the server added information.
    void error_to(QResultClass *res) const;
    void notice_to(QResultClass *res) const;

    // A message out of place: 65000 "Unexpected protocol character from
    // backend (<who>)", and the connection is given up (its place in the
    // stream is lost) unless give_up is false, when the exchange reads on to
    // the ReadyForQuery. Always false.
    bool unexpected(bool give_up = true);
    // A message whose body contradicts its type: the socket fails with
    // "Malformed message from the server." and the next call of next()
    // gives the connection up.
    void malformed();

    // The rest of the reply is read by another reader: nothing is dropped
    // when this one goes out of scope.
    void hand_over() { handed_over_ = true; }
    // Reads and drops the rest of the reply up to its ReadyForQuery (errors
    // and notices to drop_into). True when the ReadyForQuery was read.
    bool finish();

private:
    bool decode_error_or_notice();
    void reached_ready();

    ConnectionClass *conn_;
    const char *who_;
    QResultClass *drop_into_;
    DBC_ReplyFailure failure_;
    bool v3_;
    bool handed_over_ = false;
    bool complete_ = false;
    bool failed_ = false;
    uint8_t type_ = 0;
    SOCK_Message msg_{};
    char sqlstate_[8] = {};
    bool fatal_ = false;
    bool ends_session_ = false;  // the current 'E' is FATAL or PANIC
    // Such an error has been returned: the server ends the session after it.
    bool session_ended_ = false;
    bool warning_ = false;
    char text_[QR_MAX_TEXT + 1] = {};
};

// Before an exchange writes its first message: reads and drops every reply
// an earlier exchange left unread, so that the answer read next is this
// exchange's own. True when the stream is in step (nothing was due, or what
// was due has been read); false when the connection failed on the way.
bool DBC_settle_replies(ConnectionClass *conn);

// One ReadyForQuery more is due on conn's socket: called after a Query,
// Sync or FunctionCall has been flushed.
void DBC_reply_expected(ConnectionClass *conn);

// The socket's failure as the connection's diagnostic (45300 time-out,
// 45302 closed or unreadable with the socket's text, 8931 otherwise); the
// connection is then given up.
void DBC_fail_from_socket(ConnectionClass *conn);
