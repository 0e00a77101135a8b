// The extended query protocol (Parse, Bind, Describe, Execute, Close, Sync)
// and the fast-path function call.
//
// Two layers:
// - Encoders and decoders: pure functions over bytes. An encoder checks its
//   inputs and the message length first and writes nothing when they fail;
//   then it hands the bytes to a sink (the socket's output buffer, or a
//   test's string). Decoders take one message body as SOCK_get_message hands
//   it out.
// - DBC_send_*: the same messages on a connection, its lock, its
//   diagnostics and the reading of the answers.
//
// None of the writers flushes except DBC_send_sync (and DBC_send_function,
// which is a whole exchange): a caller composes Bind, Describe, Execute,
// Close and Sync into one round trip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"

struct ConnectionClass;
struct StatementClass;
struct DescriptorClass;
struct QResultClass;

// ---------------------------------------------------------------------------
// Names of a statement's server objects.

// "_PLAN%p" / "_PORTAL%p" of an engine statement's address, upper-cased
// ("_PLAN0X1A2B0"): room for the longest of them with its terminator.
constexpr size_t DBC_SERVER_NAME_SIZE = 64;
void DBC_plan_name(const StatementClass *stmt, char *buf, size_t size);
void DBC_portal_name(const StatementClass *stmt, char *buf, size_t size);

// ---------------------------------------------------------------------------
// Limits of what the library sends.

// The server refuses a message above 1 GiB - 1.
constexpr int64_t DBC_MAX_SEND_LENGTH = 0x3FFFFFFF;
// Parameter counts travel as 16-bit words; the server reads them unsigned.
constexpr int32_t DBC_MAX_PARAMS = 65535;
// Arguments of one function call (the server's own limit).
constexpr int32_t DBC_MAX_FUNCTION_ARGS = 100;

// Protocol numbers (major << 16 | minor) that change the extended messages.
constexpr int32_t DBC_PROTOCOL_ROWSET = 0x30003;  // Bind carries a row-set count from 3.3

enum DBC_EncodeStatus {
    DBC_ENC_OK = 0,
    DBC_ENC_TOO_LONG = 1,   // the message would exceed DBC_MAX_SEND_LENGTH
    DBC_ENC_BAD_INPUT = 2   // a count out of range, a value list that does not match it ...
};

// Where an encoder's bytes go.
class DBC_MessageSink {
public:
    virtual void put(const void *data, size_t len) = 0;

protected:
    ~DBC_MessageSink() = default;
};

// One argument of a function call. isint 1: an integer of len 4 or 8 bytes
// (u.integer or u.int8); isint 0: len bytes at u.ptr, or NULL with len -1.
struct LO_ARG {
    int isint;
    int len;
    union {
        int32_t integer;
        uint64_t int8;
        uint16_t int2;
        const void *ptr;
    } u;
};

// Parse: statement name, text, ntypes parameter type ids (4 bytes each
// whatever the identifier width; types may be null when ntypes is 0).
DBC_EncodeStatus DBC_encode_parse(DBC_MessageSink &out, const char *name, const char *sql,
                                  const int32_t *types, int32_t ntypes);

// Bind: nparams format codes (2 bytes each, as they lie in formats) and the
// first nparams values of values[0..values_len) (each an Int32 length, -1
// for NULL, and the bytes). The values must hold at least nparams well-formed
// entries; entries after them are not sent. With with_rowset (protocol 3.3
// and later) rowset_count >= 1 is sent and the values of that many rows
// follow, row after row: nparams * rowset_count entries.
DBC_EncodeStatus DBC_encode_bind(DBC_MessageSink &out, const char *portal, const char *statement,
                                 int32_t nparams, const char *formats, const char *values,
                                 int32_t values_len, bool with_rowset, int32_t rowset_count);
// Bytes taken by the first n values of a Bind value list of len bytes, or
// -1 when it does not hold n well-formed values.
int64_t DBC_bind_values_span(const char *values, int32_t len, int32_t n);

// Describe and Close: kind 'S' (statement) or 'P' (portal).
DBC_EncodeStatus DBC_encode_describe(DBC_MessageSink &out, char kind, const char *name);
DBC_EncodeStatus DBC_encode_close(DBC_MessageSink &out, char kind, const char *name);
// Execute with no row limit.
DBC_EncodeStatus DBC_encode_execute(DBC_MessageSink &out, const char *portal);
DBC_EncodeStatus DBC_encode_sync(DBC_MessageSink &out);

// FunctionCall: the function id in its own width (fnid.len), the arguments
// in binary, a binary result asked for. v3 false: the protocol 2.0 form.
DBC_EncodeStatus DBC_encode_function_call(DBC_MessageSink &out, const Oid &fnid,
                                          const LO_ARG *args, int32_t nargs, bool v3);

// A FunctionCallResponse body: *result_len is -1 for NULL; *data points
// into the body. False when the length word does not match the body.
bool DBC_parse_function_result(const uint8_t *body, size_t len, int32_t *result_len,
                               const uint8_t **data);

// ---------------------------------------------------------------------------
// Diagnostic numbers of the extended exchange and the function call.

constexpr int32_t DBC_ERR_FUNCTION = 65002;          // the server's error answer to a function call
constexpr int32_t DBC_ERR_EXTENDED_INPUT = 65001;    // the library's own input cannot be sent

// flag bits of DBC_send_execute (as for DBC_send_query).
constexpr uint32_t DBC_EXEC_INTERNAL = 0x01;
constexpr uint32_t DBC_EXEC_KEYSET = 0x02;
constexpr uint32_t DBC_EXEC_KEYSET_ALL = 0x08;

// Each returns 0 when the message was written (not flushed), -1 with a
// diagnostic on the connection otherwise. Each takes the connection's lock.
// A dead connection (no socket) gets 8911 "... (connection dead)" and is
// marked out of its transaction; a failed write gets 8911 "Could not send
// ... to backend" and the connection is given up.
//
// plan_name is upper-cased in place. sqlstate, errmsg and cbMsg are the
// caller's room for the answer, which DBC_receive_msg_for_parse_and_describe reads.
RETCODE DBC_send_parse(ConnectionClass *self, StatementClass *stmt, const char *sql,
                       char *plan_name, char *sqlstate, char *errmsg, int cbMsg);
// Bind of the statement's portal to its plan with the values of its bind
// package: the implementation parameter count, one less for a data-changing
// statement with RETURNING INTO. The package's values are cleared afterwards.
RETCODE DBC_send_bind(ConnectionClass *self, StatementClass *stmt, int flag);
// Describe of a statement ('S', followed by Sync and a flush) or a portal
// ('P'). name is upper-cased in place. ipd and ird are filled by the answer's
// reader, not here.
RETCODE DBC_send_describe(ConnectionClass *self, char flag, char *name, DescriptorClass *ipd,
                          DescriptorClass *ird);
// Close of the statement's plan ('S') or portal ('P'); another flag is
// 65000 "Unexpected flag character" and nothing is sent. For 'S' with
// needSync a Sync follows and the answer is read up to ReadyForQuery: -1
// when it held an error (a 108/110 record) or the connection failed.
RETCODE DBC_send_close(ConnectionClass *self, StatementClass *stmt, char flag, int needSync);
// Writes Sync and flushes. Runs under the caller's lock.
RETCODE DBC_send_sync(ConnectionClass *self);
// Extended messages written and left without their Sync (an exchange that
// stopped half-way) are ended with one and their answer read and dropped,
// so that a Query or FunctionCall that follows reads its own answer. True
// when nothing was open or the batch was ended; false when the connection
// failed (diagnostic recorded). Runs under the caller's lock.
bool DBC_end_open_batch(ConnectionClass *self);

// Executes the statement's portal, bound by DBC_send_bind in the same batch:
// Describe(portal), Execute, Close(portal), Sync, then reads the whole
// answer up to ReadyForQuery into a chain of results. The caller owns the
// chain (QR_Destructor). NULL with diagnostics on the connection when the
// exchange failed, or when the answer held an error and flag has
// DBC_EXEC_INTERNAL; otherwise an answer holding an error is its failing
// result (status OBRES_FATAL_ERROR).
QResultClass *DBC_send_execute(ConnectionClass *self, StatementClass *stmt, uint32_t flag);

// Calls server function fnid with nargs arguments over the fast path.
// result_buf holds result_buf_size bytes. With result_is_int the result must
// be an integer of 2 or 4 bytes (stored as int32_t) or 8 bytes (stored as
// int64_t; the buffer must hold 8); otherwise its bytes are copied and must
// fit the buffer. *actual_result_len receives the result's length.
// 1 when the server answered with a result that fits; 0 otherwise with a
// diagnostic on the connection: an error answer (65002 with the server's
// text and SQLSTATE), a NULL or void result, a result that does not fit or
// has another width (65001), a lost connection (8911/8931) or a message out
// of protocol (65000; the connection is given up).
int DBC_send_function(ConnectionClass *self, Oid fnid, void *result_buf, int32_t result_buf_size,
                      int32_t *actual_result_len, int result_is_int, const LO_ARG *args,
                      int32_t nargs);
