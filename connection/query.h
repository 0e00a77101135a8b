// The simple query exchange: one Query message, then the whole answer read
// into a chain of results, with the connection's transaction state kept in
// step with the command tags.
#pragma once

#include <cstdint>

#include "connection/connection.h"
#include "connection/reply.h"

struct QResultClass;

// Options of one DBC_send_query call (may be absent).
struct QueryInfo {
    int64_t row_size;         // cache size given to each new row-returning result
    QResultClass *result_in;  // an existing result that receives the rows (cursor refill)
    const char *cursor;       // server cursor name handed to the row reader
};

// flag bits of DBC_send_query.
constexpr uint32_t DBC_QUERY_INTERNAL = 0x01;     // an answer holding an error gives NULL
constexpr uint32_t DBC_QUERY_KEYSET = 0x02;       // the first row-returning result is keyset-driven
constexpr uint32_t DBC_QUERY_GO_INTRANS = 0x04;   // open a transaction first
constexpr uint32_t DBC_QUERY_KEYSET_ALL = 0x08;   // with 0x02: every row-returning result

// Diagnostic numbers of the exchange.
constexpr int32_t DBC_ERR_SEND_QUERY = 8911;
constexpr int32_t DBC_ERR_CREATE_RESULT = 8921;
constexpr int32_t DBC_ERR_NO_RESPONSE = 8931;
constexpr int32_t DBC_ERR_QUERY_TIMEOUT = 45300;
constexpr int32_t DBC_ERR_SOCKET_CLOSED = 45302;
constexpr int32_t DBC_ERR_PROTOCOL_CHAR = 65000;
constexpr int32_t DBC_ERR_QUERY_TOO_LONG = 65001;
constexpr int32_t DBC_ERR_SERVER_FATAL = 108;
constexpr int32_t DBC_ERR_SERVER_ERROR = 110;

// How a statement of the sent text ends or keeps a transaction, judged from
// its first words: the server's tag alone cannot tell a rollback to a
// savepoint, or a refused commit, from a rollback.
enum DBC_StatementKind {
    DBC_STMT_NONE = 0,         // no statement left in the text
    DBC_STMT_OTHER = 1,
    DBC_STMT_COMMIT = 2,       // COMMIT [WORK|TRANSACTION], END
    DBC_STMT_ROLLBACK = 3,     // ROLLBACK / ABORT [WORK|TRANSACTION]
    DBC_STMT_ROLLBACK_TO = 4   // ROLLBACK [WORK|TRANSACTION] TO [SAVEPOINT] name
};
// Classifies the statement at *text and moves *text past it (after its
// top-level ';', skipping quotes, dollar quotes and comments). Empty
// statements are skipped. Pure.
DBC_StatementKind DBC_next_statement_kind(const char **text);

// Applies the CommandComplete tag of one statement of the given kind: the
// connection's transaction state, and the result's row count, command and
// status. False when the tag reports the commit of an aborted transaction:
// the result then holds that failure.
bool DBC_apply_command_tag(ConnectionClass *c, QResultClass *res, const char *tag, DBC_StatementKind kind);

// How DBC_read_results reads one reply into a chain of results.
struct DBC_ResultsRequest {
    QueryInfo *qi;           // the simple query's options (may be null)
    uint32_t flag;           // DBC_QUERY_* bits
    // The simple query's text: each CommandComplete is judged with the
    // statement of the text it answers. Null for an extended execution,
    // whose one statement is of the given kind.
    const char *text;
    DBC_StatementKind kind;
    bool extended;           // ParseComplete, BindComplete, CloseComplete and NoData may come
    const char *who;         // names the exchange in diagnostics
    const char *tag_lost;    // text of 8931 when a CommandComplete cannot be read
    DBC_ReplyFailure failure;  // how a failed socket is reported
};

// Reads the reply of a simple query or an extended execution, already sent,
// up to its ReadyForQuery (or up to a row description whose rows go to
// qi->result_in). Answers as DBC_send_query. Runs under the caller's lock.
// A statement that starts a COPY to or from the client fails with 0A000:
// the copy is read to its end and dropped, or cancelled, and the connection
// stays usable.
QResultClass *DBC_read_results(ConnectionClass *self, const DBC_ResultsRequest &req);

// Reads what remains of the current reply up to and including its
// ReadyForQuery under the connection's lock, skipping ParameterStatus,
// NotificationResponse and notices (stored on res when given) and recording
// an error on res. 1 when the ReadyForQuery was read or no reply was under
// way; 0 when the connection failed (diagnostics recorded, the connection
// marked down).
int DBC_read_until_ready(ConnectionClass *self, QResultClass *res);

// Several queries in one write: each text goes out as a Query message of its
// own, so the server answers each by itself (a refused one does not stop or
// undo the others). True when all were sent (false, with the diagnostic
// DBC_send_query would record, when none was). Their replies are then read
// in order, one DBC_read_query_reply call each, with nothing else sent in
// between; a reply left unread is read and dropped before the next exchange.
bool DBC_send_queries(ConnectionClass *self, const char *const *texts, int n);
// Reads the reply of one sent Query message (text) as DBC_send_query answers
// it.
QResultClass *DBC_read_query_reply(ConnectionClass *self, const char *text, QueryInfo *qi,
                                   uint32_t flag);
