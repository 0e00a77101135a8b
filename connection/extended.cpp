// The extended query protocol and the fast-path function call.
#include "connection/extended.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connect.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/mystring.h"
#include "connection/query.h"
#include "connection/reply.h"
#include "connection/socket.h"
#include "statement/qresult.h"
#include "statement/statement.h"

// ---------------------------------------------------------------------------
// Names.

namespace {

// The statement's address makes the name distinct among live statements. The text goes through
// my_toupper, as do the names in DBC_send_parse and DBC_send_describe, so the messages agree on
// the spelling.
void server_name(const char *prefix, const StatementClass *stmt, char *buf, size_t size) {
    if (!buf || size == 0) return;
    snprintf(buf, size, "%s%p", prefix, (const void *)stmt);
    my_toupper(buf);
}

}  // namespace

void DBC_plan_name(const StatementClass *stmt, char *buf, size_t size) {
    server_name("_PLAN", stmt, buf, size);
}

void DBC_portal_name(const StatementClass *stmt, char *buf, size_t size) {
    server_name("_PORTAL", stmt, buf, size);
}

// ---------------------------------------------------------------------------
// Encoders.

namespace {

// Writes message fields in network byte order to a sink and checks nothing itself. The encoders
// validate their input and compute the length before the first write, so a refused message has put
// nothing on the wire.
class Writer {
public:
    explicit Writer(DBC_MessageSink &s) : s_(s) {}
    void byte(uint8_t b) { s_.put(&b, 1); }
    void i16(uint32_t v) {
        uint8_t b[2];
        SOCK_store_be16(b, (uint16_t)v);
        s_.put(b, 2);
    }
    void i32(uint32_t v) {
        uint8_t b[4];
        SOCK_store_be32(b, v);
        s_.put(b, 4);
    }
    void i64(uint64_t v) {
        uint8_t b[8];
        SOCK_store_be64(b, v);
        s_.put(b, 8);
    }
    void bytes(const void *p, size_t n) {
        if (n) s_.put(p, n);
    }
    void str(const char *p, size_t n) {
        bytes(p, n);
        byte(0);
    }
    // Type byte and the length word (which counts itself).
    void head(char type, int64_t length) {
        byte((uint8_t)type);
        i32((uint32_t)length);
    }
    void oid(const Oid &o) {
        if (o.len == 4)
            i32(o.u.u4);
        else
            i64(o.u.u8);
    }

private:
    DBC_MessageSink &s_;
};

// A null name counts as empty, which in the extended protocol denotes the unnamed statement or
// portal.
size_t len_of(const char *s) { return s ? strlen(s) : 0; }

// Name strings and texts are limited by the message length alone; computing
// with int64_t keeps every sum below overflow for texts up to the limit.
bool too_long(int64_t length) { return length > DBC_MAX_SEND_LENGTH; }

// Shared body of Describe and Close. The 6 covers the length word (4), the kind byte and the
// name's terminator, so an eight-character name gives 14. The type byte is not counted.
DBC_EncodeStatus name_message(DBC_MessageSink &out, char type, char kind, const char *name) {
    if (kind != 'S' && kind != 'P') return DBC_ENC_BAD_INPUT;
    const size_t n = len_of(name);
    const int64_t length = (int64_t)n + 6;
    if (too_long(length)) return DBC_ENC_TOO_LONG;
    Writer w(out);
    w.head(type, length);
    w.byte((uint8_t)kind);
    w.str(name, n);
    return DBC_ENC_OK;
}

// An integer argument must be 4 or 8 bytes wide. For other arguments -1 means NULL and 0 an empty
// value, both allowed without a pointer; a positive length needs one.
bool arg_ok(const LO_ARG &a) {
    if (a.isint) return a.len == 4 || a.len == 8;
    if (a.len < -1) return false;
    return a.len <= 0 || a.u.ptr != nullptr;
}

int64_t arg_bytes(const LO_ARG &a) { return a.len > 0 ? a.len : 0; }

// Relies on arg_ok having passed. What is written must come to 4 + arg_bytes, the amount
// DBC_encode_function_call added to the message length; a NULL is just its length word of -1.
void put_arg(Writer &w, const LO_ARG &a) {
    w.i32((uint32_t)a.len);
    if (a.len == -1) return;
    if (a.isint) {
        if (a.len == 4)
            w.i32((uint32_t)a.u.integer);
        else
            w.i64(a.u.int8);
    } else {
        w.bytes(a.u.ptr, (size_t)a.len);
    }
}

}  // namespace

// Parse message: name, SQL text, then a count and one Int32 type for each declared parameter. A
// null sql, or a positive ntypes without types, is refused.
DBC_EncodeStatus DBC_encode_parse(DBC_MessageSink &out, const char *name, const char *sql,
                                  const int32_t *types, int32_t ntypes) {
    if (!sql || ntypes < 0 || ntypes > DBC_MAX_PARAMS || (ntypes > 0 && !types))
        return DBC_ENC_BAD_INPUT;
    const size_t nn = len_of(name), ns = strlen(sql);
    // 8 is the length word (4), two terminators (2) and the type count (2). A name of 2
    // characters, a text of 8 and one type give 2 + 8 + 8 + 4 = 22.
    const int64_t length = (int64_t)nn + (int64_t)ns + 8 + 4 * (int64_t)ntypes;
    if (too_long(length)) return DBC_ENC_TOO_LONG;
    Writer w(out);
    w.head('P', length);
    w.str(name, nn);
    w.str(sql, ns);
    w.i16((uint32_t)ntypes);
    for (int32_t i = 0; i < ntypes; i++) w.i32((uint32_t)types[i]);
    return DBC_ENC_OK;
}

// Measures n values, each a big-endian length word followed by its bytes, with -1 for NULL.
// Returns the bytes they take, or -1 when they do not fit in len. A 3-byte value and then a NULL
// give 4 + 3 + 4 = 11. Bytes after the nth value are not counted, so DBC_encode_bind does not send
// them.
int64_t DBC_bind_values_span(const char *values, int32_t len, int32_t n) {
    if (n < 0 || len < 0 || (len > 0 && !values)) return -1;
    const auto *p = reinterpret_cast<const uint8_t *>(values);
    int64_t pos = 0;
    for (int32_t i = 0; i < n; i++) {
        if (len - pos < 4) return -1;
        const int32_t l = (int32_t)SOCK_load_be32(p + pos);
        pos += 4;
        if (l < -1) return -1;
        if (l > 0) {
            if (l > len - pos) return -1;
            pos += l;
        }
    }
    return pos;
}

// Bind message. formats holds two bytes per parameter and values has the layout
// DBC_bind_values_span walks; both are copied unchanged, so they must already be in wire form.
DBC_EncodeStatus DBC_encode_bind(DBC_MessageSink &out, const char *portal, const char *statement,
                                 int32_t nparams, const char *formats, const char *values,
                                 int32_t values_len, bool with_rowset, int32_t rowset_count) {
    if (nparams < 0 || nparams > DBC_MAX_PARAMS || (nparams > 0 && !formats)) return DBC_ENC_BAD_INPUT;
    if (with_rowset && rowset_count < 1) return DBC_ENC_BAD_INPUT;
    // A row set carries every row's values, row after row.
    const int64_t entries = with_rowset ? (int64_t)nparams * rowset_count : nparams;
    // The product is formed in 64 bits and checked before it is narrowed to the 32-bit count of
    // the walk.
    if (entries > INT32_MAX) return DBC_ENC_BAD_INPUT;
    const int64_t span = DBC_bind_values_span(values, values_len, (int32_t)entries);
    if (span < 0) return DBC_ENC_BAD_INPUT;
    const size_t np = len_of(portal), ns = len_of(statement);
    // 12 is the length word (4), two terminators (2), the parameter count sent twice (4) and the
    // result format count (2). Names of 3 and 2 characters, one parameter and a span of 5, without
    // a row set, give 3 + 2 + 12 + 2 + 5 = 24.
    const int64_t length =
        (int64_t)np + (int64_t)ns + 12 + 2 * (int64_t)nparams + span + (with_rowset ? 4 : 0);
    if (too_long(length)) return DBC_ENC_TOO_LONG;
    Writer w(out);
    w.head('B', length);
    w.str(portal, np);
    w.str(statement, ns);
    w.i16((uint32_t)nparams);
    w.bytes(formats, 2 * (size_t)nparams);
    if (with_rowset) w.i32((uint32_t)rowset_count);
    w.i16((uint32_t)nparams);
    w.bytes(values, (size_t)span);
    w.i16(0);  // every result column in the server's default (text) format
    return DBC_ENC_OK;
}

DBC_EncodeStatus DBC_encode_describe(DBC_MessageSink &out, char kind, const char *name) {
    return name_message(out, 'D', kind, name);
}

DBC_EncodeStatus DBC_encode_close(DBC_MessageSink &out, char kind, const char *name) {
    return name_message(out, 'C', kind, name);
}

DBC_EncodeStatus DBC_encode_execute(DBC_MessageSink &out, const char *portal) {
    const size_t n = len_of(portal);
    // 9 is the length word (4), the terminator (1) and the row limit (4).
    const int64_t length = (int64_t)n + 9;
    if (too_long(length)) return DBC_ENC_TOO_LONG;
    Writer w(out);
    w.head('E', length);
    w.str(portal, n);
    w.i32(0);  // no row limit
    return DBC_ENC_OK;
}

DBC_EncodeStatus DBC_encode_sync(DBC_MessageSink &out) {
    Writer w(out);
    w.head('S', 4);
    return DBC_ENC_OK;
}

// Protocol 3 frames the call with a length word and format codes. The older form has neither: it
// sends 'F', a one-space string, the Oid, a 32-bit argument count and the arguments. The argument
// checks and the size limit apply to both.
DBC_EncodeStatus DBC_encode_function_call(DBC_MessageSink &out, const Oid &fnid,
                                          const LO_ARG *args, int32_t nargs, bool v3) {
    if (fnid.len != 4 && fnid.len != 8) return DBC_ENC_BAD_INPUT;
    if (nargs < 0 || nargs > DBC_MAX_FUNCTION_ARGS || (nargs > 0 && !args)) return DBC_ENC_BAD_INPUT;
    // 12 is the length word (4), the argument format count and code (4), the argument count (2)
    // and the result format (2). A 4-byte Oid and one 4-byte integer give 4 + 12 + 8 = 24.
    int64_t length = fnid.len + 12;
    for (int32_t i = 0; i < nargs; i++) {
        if (!arg_ok(args[i])) return DBC_ENC_BAD_INPUT;
        length += 4 + arg_bytes(args[i]);
    }
    if (too_long(length)) return DBC_ENC_TOO_LONG;
    Writer w(out);
    if (v3) {
        w.head('F', length);
        w.oid(fnid);
        w.i16(1);  // one format code for every argument:
        w.i16(1);  // binary
        w.i16((uint32_t)nargs);
        for (int32_t i = 0; i < nargs; i++) put_arg(w, args[i]);
        w.i16(1);  // binary result
    } else {
        w.byte('F');
        w.str(" ", 1);
        w.oid(fnid);
        w.i32((uint32_t)nargs);
        for (int32_t i = 0; i < nargs; i++) put_arg(w, args[i]);
    }
    return DBC_ENC_OK;
}

// Splits a protocol 3 result body into length and data. The length must account for the whole
// body: a body of 8 bytes needs a length of 4, and NULL (-1) needs a body of exactly 4. *data
// points into body, not to a copy; for NULL it points at the body's end and must not be read.
bool DBC_parse_function_result(const uint8_t *body, size_t len, int32_t *result_len,
                               const uint8_t **data) {
    if (len < 4) return false;
    const int32_t n = (int32_t)SOCK_load_be32(body);
    if (n == -1) {
        if (len != 4) return false;
    } else if (n < 0 || (size_t)n != len - 4) {
        return false;
    }
    *result_len = n;
    *data = body + 4;
    return true;
}

// ---------------------------------------------------------------------------
// On a connection.

namespace {

constexpr const char *kStateComm = "08S01";
constexpr int32_t kErrSend = 8911;
constexpr int32_t kErrProtocolChar = 65000;
// A protocol 2.0 function result is read without a length-checked frame:
// nothing larger is accepted.
constexpr int32_t kMaxFunctionResult2 = 0x40000000;

// Feeds the encoders' output to the socket. After a socket error further pieces are dropped, so
// the encoders need no error checks; written() looks at errornumber afterwards.
class SocketSink final : public DBC_MessageSink {
public:
    explicit SocketSink(SocketClass *s) : s_(s) {}
    void put(const void *data, size_t len) override {
        if (len && s_->errornumber == 0) SOCK_put_n_char(s_, data, (int32_t)len);
    }

private:
    SocketClass *s_;
};

bool is_v3(const ConnectionClass *c) { return COL_conn_protocol(c) >= COL_PROTOCOL_3; }

bool server_is_310(const ConnectionClass *c) {
    return c->ob_version_major == 3 && c->ob_version_minor == 1 && c->ob_version_patchno == 0;
}

// The fixed texts of one message kind; batch: a message that waits for a
// Sync to be answered.
struct SendTexts {
    const char *dead;
    const char *failed;
    bool batch;
};
constexpr SendTexts kParse{"Could not send Parse(connection dead)", "Could not send Parse to backend", true};
constexpr SendTexts kBind{"Could not send Bind(connection dead)", "Could not send Bind to backend", true};
constexpr SendTexts kDescribe{"Could not send Describe(connection dead)",
                              "Could not send Describe to backend", true};
constexpr SendTexts kExecute{"Could not send Execute(connection dead)",
                             "Could not send Execute to backend", true};
constexpr SendTexts kClose{"Could not send Close(connection dead)", "Could not send Close to backend", true};
constexpr SendTexts kSync{"Could not send Sync(connection dead)", "Could not send Sync to backend", false};
constexpr SendTexts kFunction{"Could not send function(connection dead)",
                              "Could not send function to backend", false};

void send_failed(ConnectionClass *self, const SendTexts &t) {
    DBC_set_fullerror(self, kErrSend, t.failed, kStateComm);
    DBC_on_abort(self, 3);
}

// Before a message is written: a socket that can take it. False with the
// diagnostic recorded.
bool sendable(ConnectionClass *self, const SendTexts &t, bool needs_v3 = true) {
    if (!self->sock) {
        DBC_set_fullerror(self, kErrSend, t.dead, kStateComm);
        DBC_on_abort(self, 1);
        return false;
    }
    if (needs_v3 && !is_v3(self)) {
        DBC_set_fullerror(self, DBC_ERR_EXTENDED_INPUT,
                          "The extended query protocol needs protocol 3", "HY000");
        return false;
    }
    // Whatever an earlier exchange left unread is read first, so that the
    // answer read next is this exchange's own.
    if (self->sock->errornumber || !DBC_settle_replies(self)) {
        // The socket can be gone after DBC_settle_replies; no further diagnostic is added in that
        // case.
        if (self->sock) send_failed(self, t);
        return false;
    }
    return true;
}

// After an encoder ran: its refusal, or a socket error while writing.
RETCODE written(ConnectionClass *self, const SendTexts &t, DBC_EncodeStatus st) {
    // A refused message put no byte on the wire, so the exchange stays in step and DBC_on_abort is
    // not called, unlike for a socket error below.
    if (st == DBC_ENC_TOO_LONG) {
        DBC_set_fullerror(self, DBC_ERR_EXTENDED_INPUT, "Message too long to send", "HY000");
        return -1;
    }
    if (st != DBC_ENC_OK) {
        DBC_set_fullerror(self, DBC_ERR_EXTENDED_INPUT, "Message arguments cannot be sent", "HY000");
        return -1;
    }
    if (!self->sock || self->sock->errornumber) {
        send_failed(self, t);
        return -1;
    }
    // Counts messages still waiting for a Sync. DBC_send_sync sets it back to 0 and
    // DBC_end_open_batch tests it.
    if (t.batch) self->sock->unsynced++;
    return 0;
}

// The server's SQLSTATE when it has five characters, else the record still
// carries number and text.
void record_with_state(ConnectionClass *self, int32_t number, const char *text, const char *sqlstate) {
    if (DBC_set_fullerror(self, number, text, sqlstate) == -1) DBC_set_error(self, number, text);
}

void malformed(SocketClass *sock) { SOCK_set_error(sock, SOCK_ERR_READ, "Malformed message from the server."); }

}  // namespace

// Queues a Parse without Sync or flush: success means it was handed to the socket layer, not that
// the server accepted it. plan_name is changed in the caller's buffer by my_toupper. With a null
// stmt no parameter types are declared and the server infers them.
RETCODE DBC_send_parse(ConnectionClass *self, StatementClass *stmt, const char *sql,
                       char *plan_name, char *sqlstate, char *errmsg, int cbMsg) {
    if (!self) return -1;
    DBC_Lock lock(self);
    if (!sendable(self, kParse)) return -1;
    my_toupper(plan_name);
    const int32_t ntypes = stmt && stmt->OidtypesLen > 0 ? stmt->OidtypesLen : 0;
    SocketSink sink(self->sock);
    const RETCODE rc =
        written(self, kParse,
                DBC_encode_parse(sink, plan_name, sql, stmt ? stmt->preparedOidTypes : nullptr, ntypes));
    if (rc == 0) MYLOG(LOG, "Parse %s: %s\n", plan_name ? plan_name : "", sql);
    return rc;
}

// Binds the portal named after stmt to the plan named after stmt, so the Parse must have used the
// name DBC_plan_name gives. Like Parse, it stays in the open batch and no answer is read here.
RETCODE DBC_send_bind(ConnectionClass *self, StatementClass *stmt, int flag) {
    if (!self) return -1;
    DBC_Lock lock(self);
    if (!sendable(self, kBind)) return -1;
    if (!stmt) return written(self, kBind, DBC_ENC_BAD_INPUT);
    char portal[DBC_SERVER_NAME_SIZE], plan[DBC_SERVER_NAME_SIZE];
    DBC_portal_name(stmt, portal, sizeof portal);
    DBC_plan_name(stmt, plan, sizeof plan);
    int32_t n = stmt->ipd ? stmt->ipd->ipdopts.count : 0;
    // RETURNING INTO targets are counted in the descriptor but left out of the message: a count of
    // 5 with 2 targets binds 3.
    if (stmt->isdmlwith_retuning_into == 1) n = std::max(n - stmt->returning_into_targets, 0);
    BindPackage *pkg = stmt->bind_package;
    const int32_t rowset = stmt->bind_paramset_size > 0 ? stmt->bind_paramset_size : 1;
    SocketSink sink(self->sock);
    const DBC_EncodeStatus st =
        DBC_encode_bind(sink, portal, plan, n, pkg ? pkg->param_format : nullptr,
                        pkg ? pkg->param_value : nullptr, pkg ? pkg->param_value_len : 0,
                        COL_conn_protocol(self) >= DBC_PROTOCOL_ROWSET, rowset);
    if (pkg && pkg->param_value) {
        // The values may be secrets: they do not outlive their sending.
        if (pkg->param_value_len > 0) memset(pkg->param_value, 0, (size_t)pkg->param_value_len);
        // The buffer is wiped and emptied whether or not the encoder accepted it, so a further
        // Bind needs the package filled again.
        pkg->param_value_len = 0;
    }
    return written(self, kBind, st);
}

// A flag other than 'P' describes the statement. That form ends with a Sync whose answer is not
// read here; the portal form stays in the open batch, which DBC_send_execute continues.
// DBC_send_execute already holds the lock when it calls this, so DBC_Lock must allow nesting on
// one thread.
RETCODE DBC_send_describe(ConnectionClass *self, char flag, char *name, DescriptorClass *ipd,
                          DescriptorClass *ird) {
    if (!self) return -1;
    DBC_Lock lock(self);
    if (!sendable(self, kDescribe)) return -1;
    my_toupper(name);
    const char kind = flag == 'P' ? 'P' : 'S';
    SocketSink sink(self->sock);
    if (written(self, kDescribe, DBC_encode_describe(sink, kind, name)) != 0) return -1;
    if (kind == 'S' && DBC_send_sync(self) != 0) return -1;
    return 0;
}

// Ends a batch with a Sync and reads its answers, so that a message outside the extended protocol
// can follow. True at once when there is no socket or nothing is waiting. It takes no lock;
// DBC_send_function holds it around the call.
bool DBC_end_open_batch(ConnectionClass *self) {
    SocketClass *sock = self->sock;
    if (!sock || sock->unsynced <= 0) return true;
    MYLOG(DEBUG2, "ending a batch of %d message(s) left without Sync\n", (int)sock->unsynced);
    return DBC_send_sync(self) == 0 && DBC_settle_replies(self);
}

// Asks the server to answer the batch. It takes no lock itself; the functions here that call it
// rely on the one already held.
RETCODE DBC_send_sync(ConnectionClass *self) {
    if (!self) return -1;
    if (!sendable(self, kSync)) return -1;
    SocketSink sink(self->sock);
    DBC_encode_sync(sink);
    if (!self->sock->errornumber) SOCK_flush_output(self->sock);
    // Tested after the flush, so a failed flush counts as a failed send and unsynced is reset only
    // once the Sync has gone out.
    if (written(self, kSync, DBC_ENC_OK) != 0) return -1;
    self->sock->unsynced = 0;
    DBC_reply_expected(self);
    return 0;
}

// Closes the plan ('S') or the portal ('P') of stmt. For 'S' with needSync set it also sends Sync
// and reads the answer up to ReadyForQuery; otherwise the Close stays in the open batch, and for a
// portal needSync has no effect.
RETCODE DBC_send_close(ConnectionClass *self, StatementClass *stmt, char flag, int needSync) {
    if (!self) return -1;
    if (flag != 'S' && flag != 'P') {
        DBC_set_fullerror(self, kErrProtocolChar, "Unexpected flag character", "HY000");
        return -1;
    }
    DBC_Lock lock(self);
    if (!sendable(self, kClose)) return -1;
    if (!stmt) return written(self, kClose, DBC_ENC_BAD_INPUT);
    char name[DBC_SERVER_NAME_SIZE];
    if (flag == 'S')
        DBC_plan_name(stmt, name, sizeof name);
    else
        DBC_portal_name(stmt, name, sizeof name);
    SocketSink sink(self->sock);
    if (written(self, kClose, DBC_encode_close(sink, flag, name)) != 0) return -1;
    if (flag == 'P' || !needSync) return 0;
    if (DBC_send_sync(self) != 0) return -1;

    RETCODE answer = 0;
    DBC_Reply wire(self, "send_close", nullptr, DBC_ReplyFailure::NoResponse);
    for (;;) {
        if (!wire.next()) return -1;
        switch (wire.type()) {
            case '3':
                if (wire.message().length != 0) wire.malformed();
                break;
            case 'N':
                break;
            case 'E':
                record_with_state(self, wire.fatal() ? DBC_ERR_SERVER_FATAL : DBC_ERR_SERVER_ERROR,
                                  wire.text(), wire.sqlstate());
                // The loop goes on after a server error, since ReadyForQuery still follows; the
                // failure is returned when it arrives.
                answer = -1;
                break;
            case 'Z':
                return answer;
            default:
                return wire.unexpected() ? 0 : -1;
        }
    }
}

// ---------------------------------------------------------------------------
// Execute and its answer.

namespace {

// The statement a portal runs, for judging its transaction tags: the text
// that was parsed (after a PREPARE prefix of the substitution, when there is one).
DBC_StatementKind portal_statement_kind(const StatementClass *stmt) {
    if (!stmt) return DBC_STMT_OTHER;
    const char *text = stmt->stmt_with_params ? stmt->stmt_with_params : stmt->statement;
    if (!text) return DBC_STMT_OTHER;
    if (my_strnicmp(text, "PREPARE ", 8) == 0) {
        // The statement starts after the first " as ": PREPARE p as SELECT 1 is judged as SELECT
        // 1. If there is none, the whole text is judged.
        for (const char *p = text; *p; p++)
            if (my_strnicmp(p, " as ", 4) == 0) {
                text = p + 4;
                break;
            }
    }
    return DBC_next_statement_kind(&text);
}

}  // namespace

// Runs a bound portal in one batch: Describe, Execute, Close and a single Sync, after which
// DBC_read_results reads the answers together. DBC_send_bind must have created the portal before.
// Returns null when a message could not be sent.
QResultClass *DBC_send_execute(ConnectionClass *self, StatementClass *stmt, uint32_t flag) {
    if (!self) return nullptr;
    DBC_Lock lock(self);
    if (!stmt) {
        DBC_set_fullerror(self, DBC_ERR_EXTENDED_INPUT, "Message arguments cannot be sent", "HY000");
        return nullptr;
    }
    char portal[DBC_SERVER_NAME_SIZE];
    DBC_portal_name(stmt, portal, sizeof portal);
    if (DBC_send_describe(self, 'P', portal, nullptr, nullptr) != 0) return nullptr;
    {
        SocketSink sink(self->sock);
        if (written(self, kExecute, DBC_encode_execute(sink, portal)) != 0) return nullptr;
    }
    // Execute carries no row limit, so the portal is not needed for a second fetch and its Close
    // can travel in the same batch.
    if (DBC_send_close(self, stmt, 'P', 1) != 0) return nullptr;
    // After an error the server skips messages up to the Sync and then sends ReadyForQuery, so one
    // Sync bounds the answer of the whole batch.
    if (DBC_send_sync(self) != 0) return nullptr;

    DBC_ResultsRequest req{};
    req.flag = flag;
    req.kind = portal_statement_kind(stmt);
    req.extended = true;
    req.who = "send_execute";
    req.tag_lost = "No response from backend while receiving a portal execute command";
    req.failure = DBC_ReplyFailure::NoResponse;
    return DBC_read_results(self, req);
}

// ---------------------------------------------------------------------------
// Function call.

namespace {

constexpr const char *kFnNull = "Function result is NULL (send_function)";
constexpr const char *kFnWidth = "Function result of an unexpected width (send_function)";
constexpr const char *kFnTooLong = "Function result longer than its buffer (send_function)";

// Stores a function result of n bytes at data into the caller's buffer;
// nullptr when stored, else why not.
const char *store_result(const uint8_t *data, int32_t n, void *buf, int32_t size, int is_int) {
    if (n == -1) return kFnNull;
    if (is_int) {
        if (n == 2 || n == 4) {
            // Two-byte and four-byte results both land in a four-byte integer, so even a two-byte
            // result needs a buffer of 4.
            if (!buf || size < 4) return kFnWidth;
            const int32_t v = n == 2 ? (int32_t)SOCK_load_be16(data) : (int32_t)SOCK_load_be32(data);
            memcpy(buf, &v, 4);
            return nullptr;
        }
        if (n == 8) {
            if (!buf || size < 8) return kFnWidth;
            const int64_t v = (int64_t)SOCK_load_be64(data);
            memcpy(buf, &v, 8);
            return nullptr;
        }
        return kFnWidth;
    }
    // An empty result is accepted without a buffer, as nothing is copied.
    if (n > size || (n > 0 && !buf)) return kFnTooLong;
    if (n > 0) memcpy(buf, data, (size_t)n);
    return nullptr;
}

// Protocol 2.0: the result after "VG": Int32 length, bytes, '0'. The bytes
// are read into buf when they fit, else read and dropped. nullptr when
// stored; kFnTooLong etc. otherwise; "" when the socket failed.
const char *read_result2(SocketClass *sock, void *buf, int32_t size, int is_int, int32_t *len) {
    const int32_t n = SOCK_get_int(sock, 4);
    if (sock->errornumber) return "";
    // Here NULL is signalled by '0' in place of 'G' before the length, so a negative length is
    // malformed.
    if (n < 0 || n > kMaxFunctionResult2) {
        malformed(sock);
        return "";
    }
    *len = n;
    // A result that is refused for its width or size is still read to its end: without a frame
    // length, the start of the next message could not be found otherwise.
    const char *why = nullptr;
    uint8_t small[8];
    if (is_int) {
        if (n == 2 || n == 4 || n == 8) {
            if (!SOCK_get_n_char(sock, small, n)) return "";
            why = store_result(small, n, buf, size, is_int);
        } else {
            why = kFnWidth;
        }
    } else if (n <= size && (buf || n == 0)) {
        if (n > 0 && !SOCK_get_n_char(sock, buf, n)) return "";
    } else {
        why = kFnTooLong;
    }
    if (why) {
        // Drop what was not stored.
        int32_t left = (is_int && (n == 2 || n == 4 || n == 8)) ? 0 : n;
        uint8_t scratch[4096];
        // A result of 10000 bytes is dropped in pieces of 4096, 4096 and 1808. An integer of an
        // accepted width was already consumed above, so left is 0 for it.
        while (left > 0) {
            const int32_t chunk = left < (int32_t)sizeof scratch ? left : (int32_t)sizeof scratch;
            if (!SOCK_get_n_char(sock, scratch, chunk)) return "";
            left -= chunk;
        }
    }
    // A byte other than the closing '0' means the stream is out of step, which is reported as a
    // socket error.
    const uint8_t end = SOCK_get_next_byte(sock);
    if (sock->errornumber) return "";
    if (end != '0') {
        malformed(sock);
        return "";
    }
    return why;
}

}  // namespace

// Calls a server function by Oid under either protocol. A NULL result, or one that does not fit,
// counts as failure and records a diagnostic, but reading goes on to ReadyForQuery so that the
// exchange is completed.
int DBC_send_function(ConnectionClass *self, Oid fnid, void *result_buf, int32_t result_buf_size,
                      int32_t *actual_result_len, int result_is_int, const LO_ARG *args,
                      int32_t nargs) {
    if (!self) return 0;
    DBC_Lock lock(self);
    // The call is not part of an extended batch. Messages still waiting for a Sync are finished
    // first, or their answers would arrive ahead of the function's result.
    if (!sendable(self, kFunction, false) || !DBC_end_open_batch(self)) return 0;
    const bool v3 = is_v3(self);
    {
        SocketSink sink(self->sock);
        const DBC_EncodeStatus st = DBC_encode_function_call(sink, fnid, args, nargs, v3);
        // The flush comes before written() so that a socket error from it is seen there.
        if (st == DBC_ENC_OK && !self->sock->errornumber) SOCK_flush_output(self->sock);
        if (written(self, kFunction, st) != 0) return 0;
    }
    int32_t dummy_len = 0;
    if (!actual_result_len) actual_result_len = &dummy_len;
    if (result_buf_size < 0) result_buf_size = 0;

    DBC_reply_expected(self);

    // A byte result is read straight into the caller's buffer; the socket
    // checks its length against the buffer and the message.
    struct PayloadTarget {
        ConnectionClass *conn;
        PayloadTarget(ConnectionClass *c, void *dst, int32_t cap, bool on) : conn(on ? c : nullptr) {
            if (conn) SOCK_set_payload_target(conn->sock, dst, cap);
        }
        // Runs on each return path, so the socket does not keep a pointer to the caller's buffer.
        // conn->sock is tested again because the exchange may have ended without a socket.
        ~PayloadTarget() {
            if (conn && conn->sock) SOCK_clear_payload_target(conn->sock);
        }
    } target(self, result_buf, result_buf_size, v3 && !result_is_int && result_buf);

    int answer = 1;
    bool have_result = false;
    DBC_Reply wire(self, "send_function, args", nullptr, DBC_ReplyFailure::NoResponse);
    for (;;) {
        if (!wire.next()) return 0;
        SocketClass *sock = self->sock;
        switch (wire.type()) {
            case 'V': {
                // A call has one result; a second one could overwrite what was stored.
                if (have_result) {
                    wire.malformed();
                    break;
                }
                have_result = true;
                const char *why = nullptr;
                // A landed length of 0 or more means the bytes are already in result_buf, so there
                // is nothing to parse or copy.
                if (v3 && SOCK_payload_landed(sock) >= 0) {
                    *actual_result_len = SOCK_payload_landed(sock);
                } else if (v3) {
                    int32_t n = 0;
                    const uint8_t *data = nullptr;
                    if (!DBC_parse_function_result(wire.message().body, wire.message().length, &n, &data)) {
                        wire.malformed();
                        break;
                    }
                    *actual_result_len = n;
                    why = store_result(data, n, result_buf, result_buf_size, result_is_int);
                } else {
                    // Protocol 2.0: 'G' and the result, or '0' for none.
                    const uint8_t kind = SOCK_get_next_byte(sock);
                    if (sock->errornumber) break;
                    if (kind != 'G' && kind != '0') {
                        wire.malformed();
                        break;
                    }
                    if (kind == '0') {
                        *actual_result_len = -1;
                        why = kFnNull;
                    } else {
                        why = read_result2(sock, result_buf, result_buf_size, result_is_int, actual_result_len);
                        if (why && !*why) break;  // the socket failed
                    }
                }
                if (why) {
                    DBC_set_fullerror(self, DBC_ERR_EXTENDED_INPUT, why, "HY000");
                    answer = 0;
                }
                break;
            }
            case 'E':
                if (server_is_310(self)) DBC_on_abort(self, 0);
                if (v3)
                    record_with_state(self, DBC_ERR_FUNCTION, wire.text(), wire.sqlstate());
                else
                    DBC_set_error(self, DBC_ERR_FUNCTION, wire.text());
                answer = 0;
                break;
            case 'N':
                break;
            case 'Z':
                // The test of answer keeps an earlier diagnostic, such as the server's own error,
                // from being followed by this one.
                if (!have_result && answer) {
                    // An answer without a result is no success either.
                    DBC_set_fullerror(self, DBC_ERR_EXTENDED_INPUT, kFnNull, "HY000");
                    answer = 0;
                }
                return answer;
            default:
                return wire.unexpected() ? 1 : 0;
        }
    }
}
