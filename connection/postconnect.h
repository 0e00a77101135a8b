// The settings and look-ups that fit a fresh session to the engine (run by
// the connect after ReadyForQuery, in the order DBC_connect calls them), the
// look-ups cached for later callers, and the two pure functions that map a
// server type and its type modifier to SQL types and sizes.
//
// None of these takes the connection lock: the query exchange does. Their
// failures are not fatal to a connect; each falls back to the default named
// below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection/oid.h"

struct ConnectionClass;
struct StatementClass;
struct SOCK_Framing;
struct QResultClass;

// Steps of the post-connect sequence run in order with one round trip: the
// queries of the steps go out in one write, each a Query message of its own,
// so that the server answers each by itself (a refused one neither stops nor
// undoes the others); then every step, in order, is handed its answer as
// DBC_send_query would have returned it (NULL for none), or is run without
// one when it sends nothing. Only steps whose texts do not depend on an
// earlier step's answer, and whose answers change nothing of how the later
// ones are sent or read, belong in one batch.
//
// A connection lost on the way stops the batch: neither the step whose
// answer it took nor any later step is run, so none of them records a
// failure (or falls back to a default) that would only follow from the
// loss; the connection keeps the record of the loss as its newest.
class DBC_QueryBatch {
public:
    using Answer = std::function<void(QResultClass *res)>;
    // A query and what its answer does; the answer (possibly NULL) is freed
    // after the call. flag: DBC_send_query's.
    void add(std::string sql, uint32_t flag, Answer on_answer);
    // A step that asks nothing, run in its place among the answers.
    void local(std::function<void()> step);
    // Sends, reads and hands over; the batch is empty afterwards. False when
    // the connection was lost: lost_step() then names the query whose
    // answer the loss took.
    bool run(ConnectionClass *self);
    const std::string &lost_step() const { return lost_step_; }

private:
    struct Step {
        std::string sql;  // empty: a local step
        uint32_t flag;
        Answer on_answer;
        std::function<void()> local;
    };
    std::vector<Step> steps_;
    std::string lost_step_;
};

// The connection has no usable transport any more: its socket was dropped
// or has failed.
bool DBC_link_lost(const ConnectionClass *self);

// The queueing forms of the steps below: each adds its queries (if any) and
// their handling to a batch, with the same effect as the step itself once
// the batch has run.
// all_ok, when given, becomes false when a setting failed.
void DBC_queue_settings(ConnectionClass *self, DBC_QueryBatch *batch, bool *all_ok = nullptr);
void DBC_queue_lookup_server_encoding(ConnectionClass *self, DBC_QueryBatch *batch);
void DBC_queue_lookup_out_refcursor_holdable(ConnectionClass *self, DBC_QueryBatch *batch);
void DBC_queue_lookup_case_sensitive(ConnectionClass *self, DBC_QueryBatch *batch);
void DBC_queue_lookup_server_features(ConnectionClass *self, DBC_QueryBatch *batch);
void DBC_queue_lookup_ob_version(ConnectionClass *self, DBC_QueryBatch *batch);
void DBC_queue_set_search_path(ConnectionClass *self, DBC_QueryBatch *batch);
// failed, when given, tells whether the server refused.
void DBC_queue_enable_column_executor(ConnectionClass *self, DBC_QueryBatch *batch,
                                      bool *failed = nullptr);
// *failed becomes true when the server refused (diagnostic recorded).
void DBC_queue_set_read_only(ConnectionClass *self, DBC_QueryBatch *batch, bool *failed);
// The compression request switches the framing of everything after its
// answer: it must be the last query of its batch. True when it queued one.
bool DBC_queue_communication_compress(ConnectionClass *self, DBC_QueryBatch *batch);

// Longest value kept from a look-up answer (server_encoding and the like).
constexpr size_t DBC_LOOKUP_VALUE_MAX = 19;

// The fixed session settings, run on an internal statement; a failure does
// not stop the later ones. 1 when every one succeeded.
char DBC_send_settings(ConnectionClass *self);
// Large-object type ids 90 (binary) and 91 (character) at the width of the
// server's object ids; no query.
void DBC_lookup_lo(ConnectionClass *self);
// Statement savepoints are available; no query.
void DBC_lookup_savepoint(ConnectionClass *self);
// "show server_encoding" into server_encoding (empty when not learnt).
void DBC_lookup_server_encoding(ConnectionClass *self);
// out_refcursor_holdable: 0 when the server's setting is "off", 1 for any
// other value, -1 when the server has no such setting.
void DBC_lookup_out_refcursor_holdable(ConnectionClass *self);
// A 6.1 server answering "off" to "show case_sensitive" turns the
// CaseSensitive setting off; other versions keep it as configured.
void DBC_lookup_case_sensitive(ConnectionClass *self);
// Bit 0 of the server's 'server_features' setting sets merge_support_prepare;
// no answer clears it.
void DBC_lookup_server_features(ConnectionClass *self);
// "select version()" into ob_version and the three version numbers; used
// when the start-up reported no server_version.
void DBC_lookup_ob_version(ConnectionClass *self);
// Asks a server from 6.1.3 for compressed (and with UseTrans scrambled)
// framing when UseCompress is 1. The request is sent only when this build
// has a compressed framing to switch to (DBC_set_compress_support); without
// one, or when the server refuses, the compression settings are turned off
// and the transport stays plain. Always 0.
int DBC_set_communication_compress(ConnectionClass *self);
// Sends the SearchPath setting as set_config('search_path', <literal>,
// false); a refused value is emptied so later connects do not send it
// again. Always 0.
int DBC_set_search_path(ConnectionClass *self);
// "set enable_column_executor = on|off" when the setting is given; 0, or -1
// when the server refused.
int DBC_enable_column_executor(ConnectionClass *self);

// For a ReadOnly connection, "set default_transaction_read_only = on": the
// server refuses every write of the session. 0, or -1 with a connection
// diagnostic when the server refused (the session must not be used then).
int DBC_set_read_only(ConnectionClass *self);
// When the server reported a ReadOnly session's default_transaction_read_only
// off, "set default_transaction_read_only = on" again, so that the next
// transaction is read-only whatever lifted it. Run between exchanges (no
// reply due, no batch open); a refusal (a transaction that failed) leaves it
// for the next exchange and no diagnostic behind.
void DBC_restore_read_only(ConnectionClass *self);

// The session's current schema, asked once and kept by the connection until
// clean-up; NULL when it cannot be learnt (asked again on the next call).
const char *DBC_get_current_schema(ConnectionClass *conn);
// Length semantics of character types: 1 characters, 2 bytes. Asked anew on
// every call, from servers that have the setting (4.1.6 to 4.x, 6.1.1 on).
int16_t lookup_char_default_type(ConnectionClass *self);

// SQL type of a character type under a length semantics (charType 1
// characters, 2 bytes): -8/-9 wide, 1/12 narrow fixed/varying, -9 for the
// long text types; -1 for other types (and for an unknown semantics of the
// fixed and varying types).
int16_t ParseSQLType(const Oid &field_type, int16_t charType);
// Splits a column's or parameter's type modifier (as the server reports it,
// length header included) into SQL type, precision and scale. scale is
// written only for numeric and interval types, precision for most types
// (see the definition). Nothing happens when an argument is NULL.
void ParseTypeMod(const ConnectionClass *self, const StatementClass *stmt, Oid obType,
                  int32_t typeMod, int16_t *sqlType, int32_t *precision, int16_t *scale);

// Compressed transport support: the framing the socket switches to once the
// server accepted compression, and the maker of the scrambling key (pid,
// key, key length). Installed at library initialisation
// (SOCK_install_compression); while framing is NULL no compression request
// is sent. make_key returns false when no key can be made from pid.
void DBC_set_compress_support(const SOCK_Framing *framing,
                              bool (*make_key)(int32_t pid, char *key, int len));
