// The byte stream between one engine connection and the server.
//
// A socket object connects over TCP or a local socket, buffers output until a
// message ends or the buffer fills, buffers input, and offers typed reads and
// writes. Errors are recorded in the object as a number and a text; callers
// test errornumber after each step (0: none).
//
// Two seams keep the transports apart from the callers:
// - SOCK_Transport: where raw bytes leave and enter the buffers (the plain
//   socket, a TLS session of odbcssl.h). The Windows shared-memory transport
//   moves whole blocks of the raw buffers instead (platform/windows/shmem.h).
// - SOCK_Framing: message bytes wrapped into frames on their way to the raw
//   buffers (compressed and scrambled frames, later). Plain when null.
// Callers use the same SOCK_* calls whichever is in use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "connection/oid.h"
#include "connection/socket_message.h"
#include "connection/socket_platform.h"

struct ConnectionClass;
struct SocketClass;
struct ssl_st;
struct x509_st;

// Room for the host text of a connect, its terminator included: as large as
// the connection's Server setting.
constexpr size_t SOCK_HOSTIP_SIZE = 256;

// Error numbers recorded in SocketClass.errornumber.
enum SOCK_Error : int32_t {
    SOCK_ERR_NONE = 0,
    SOCK_ERR_ALREADY_CONNECTED = 1,
    SOCK_ERR_HOST_NOT_FOUND = 2,
    SOCK_ERR_CREATE = 3,
    SOCK_ERR_CONNECT = 4,
    SOCK_ERR_READ = 5,  // also protocol errors: impossible lengths, strings over their limit
    SOCK_ERR_WRITE = 6,
    SOCK_ERR_NULL_POINTER = 7,
    SOCK_ERR_PUT_INT_LENGTH = 8,
    SOCK_ERR_GET_INT_LENGTH = 9,
    SOCK_ERR_CLOSED = 10,
    SOCK_ERR_READ_TIMEOUT = 11,
    SOCK_ERR_WRITE_TIMEOUT = 12,
    SOCK_ERR_KEEPALIVE = 13
};

// Limits of a socket object.
constexpr int32_t SOCK_DEFAULT_BUFFER_SIZE = 8192;
constexpr int32_t SOCK_MIN_BUFFER_SIZE = 256;
constexpr int32_t SOCK_MAX_BUFFER_SIZE = 16 * 1024 * 1024;
// A message that straddles buffer refills is assembled in a buffer sized at
// once from its length word up to this; a longer one grows as its bytes
// arrive, so that a length word alone never allocates more.
constexpr uint32_t SOCK_MESSAGE_PRESIZE_LIMIT = 64 * 1024 * 1024;
// The buffer is kept for the next message while it is no larger than this:
// an idle connection does not hold on to the room of one very large row.
constexpr uint32_t SOCK_MESSAGE_KEEP_LIMIT = 4 * 1024 * 1024;
// Strings read and dropped past their buffer never run longer than this.
constexpr int64_t SOCK_MAX_STRING_DRAIN = SOCK_MAX_MESSAGE_LENGTH;
// A wait slice of the response time-out, on other threads and on the dispatch monitor thread.
constexpr int SOCK_WAIT_SLICE_MS = 1000;
constexpr int SOCK_MONITOR_WAIT_SLICE_MS = 3000;
// The directory and name pattern of the server's local socket.
#define SOCK_LOCAL_SOCKET_DIR "/tmp"
#define SOCK_LOCAL_SOCKET_FORMAT "%s/.s.OBSQL.%d"
constexpr size_t SOCK_TRANSFORM_KEY_LENGTH = 8;
constexpr size_t SOCK_ERRMSG_SIZE = 256;

// Raw transport. recv and send move up to len bytes and return the count
// (> 0), 0 at end of stream (recv), or -1 with *status telling why; a
// would-block status makes the caller wait for the socket and call again.
// close releases what the transport holds (not the descriptor).
struct SOCK_Transport {
    const char *name;
    int32_t (*recv)(SocketClass *self, void *buf, int32_t len, SOCK_IoStatus *status);
    int32_t (*send)(SocketClass *self, const void *buf, int32_t len, SOCK_IoStatus *status);
    void (*close)(SocketClass *self);
};

// The plain socket transport (TCP or local socket).
extern const SOCK_Transport SOCK_plain_transport;

// Message framing over the raw buffers. Both return 1, or 0 with the socket's
// error set.
// - fill: makes the next message bytes readable in buffer_in_decompress
//   (buffer_filled_in_decompress > buffer_read_in_decompress afterwards),
//   reading raw bytes with SOCK_raw_get_n_char.
// - emit: frames the buffer_filled_out_before_compress bytes of
//   buffer_out_before_compress into the raw output with SOCK_raw_put_n_char
//   and empties it.
// - release: frees what the framing keeps in framing_state (may be null).
struct SOCK_Framing {
    const char *name;
    int (*fill)(SocketClass *self);
    int (*emit)(SocketClass *self);
    void (*release)(SocketClass *self);
};
// What a framing keeps per socket (its own type).
struct SOCK_FramingState;

// Multi-host dispatch hooks, consulted while the socket waits. None are
// installed until the dispatch monitor exists; then the wait uses the monitor
// thread's longer slice there, and, for a socket of a dispatch connection
// (dispatch_member) on another thread, gives up at once when the monitor's
// published table lists no available entry for the socket's hostip.
struct SOCK_DispatchHooks {
    bool (*on_monitor_thread)();
    // True when the monitor has published its table and it has no available entry for host.
    bool (*host_unavailable)(const char *host);
};
// Installs the hooks process-wide (null removes them). The table must outlive its use.
void SOCK_set_dispatch_hooks(const SOCK_DispatchHooks *hooks);

struct SocketClass {
    int32_t buffer_size;
    int32_t buffer_filled_in;
    int32_t buffer_filled_out;
    int32_t buffer_read_in;
    std::unique_ptr<uint8_t[]> buffer_in;
    std::unique_ptr<uint8_t[]> buffer_out;
    int32_t compress_level;  // 0 plain; 1 to 9 for the compressed framing
    int32_t use_trans;       // nonzero: compressed frames are scrambled
    char transform_key[SOCK_TRANSFORM_KEY_LENGTH];
    std::unique_ptr<uint8_t[]> buffer_in_decompress;
    int32_t buffer_in_decompress_size;  // capacity; the framing may grow it
    int32_t buffer_filled_in_decompress;
    int32_t buffer_read_in_decompress;
    std::unique_ptr<uint8_t[]> buffer_out_before_compress;
    int32_t buffer_filled_out_before_compress;
    SOCK_sys_fd socket;        // SOCK_SYS_INVALID when not connected
    const char *errormsg;      // fixed text, or errormsg_own; null when none
    int32_t errornumber;       // 0 when none
    char errormsg_own[SOCK_ERRMSG_SIZE];
    int32_t sadr_len;          // the connected address, kept for the cancel request
    sockaddr_storage sadr_store;
    // 0 (always, from the constructor): typed integers travel big-endian;
    // nonzero: little-endian. Message length words are big-endian regardless.
    char reverse;
    ssl_st *ssl;               // TLS session while TLS is on
    x509_st *peer;             // the server's certificate
    char peer_dn[257];
    char peer_cn[33];
#ifdef _WIN32
    // The shared-memory transport to a server on this machine
    // (platform/windows/shmem.h). conn_mode is empty on a TCP socket; the
    // handles and views are null unless the socket is connected that way.
    char conn_mode[256];
    void *read_view;       // server to client area
    void *write_view;      // client to server area
    HANDLE server_process;
    HANDLE read_mapping;
    HANDLE write_mapping;
    HANDLE clientReadEvent;   // set by the server: a block lies in the read area
    HANDLE clientWriteEvent;  // the client may write the write area
    HANDLE serverReadEvent;   // set by the client: a block lies in the write area
    HANDLE serverWriteEvent;  // set by the client: the server may write the read area
    // The server thread that serves the connection, when the server answered
    // the id of one of its own threads: its end ends every data wait.
    HANDLE server_thread;
#endif
    int32_t sock_wait_response_seconds;  // <= 0: no response time-out
    // When set (not the clock's epoch), no connect, read or write waits past
    // it, whatever the response time-out: the connect's login time-out.
    std::chrono::steady_clock::time_point deadline;
    int32_t useKeepAlive;
    int32_t KeepAliveIdle;
    int32_t KeepAliveInterval;
    int32_t KeepAliveCount;
    // The host text connected to, whole (a longer one is refused, never cut):
    // the TLS session checks the server's certificate against it, and
    // dispatch looks it up.
    char hostip[SOCK_HOSTIP_SIZE];
    const SOCK_Transport *transport;
    const SOCK_Framing *framing;  // null: plain messages
    SOCK_FramingState *framing_state;  // the framing's own, freed by framing->release
    std::unique_ptr<uint8_t[]> msg_buffer;  // whole messages that straddle buffer refills
    uint32_t msg_capacity;
    // Where the result of the next function-call answer goes (see
    // SOCK_set_payload_target): payload_cap < 0 when none is armed.
    uint8_t *payload_dst;
    int32_t payload_cap;
    int32_t payload_landed;  // bytes stored at payload_dst by the message just read, or -1
    uint8_t payload_word[4];  // that answer's length word: its message body
    // ReadyForQuery messages the server still owes: one per Query, Sync and
    // FunctionCall sent, one less per ReadyForQuery read.
    int32_t replies_due;
    // Extended-protocol messages written since the last Sync: a Query or a
    // FunctionCall may not follow them until a Sync has ended their batch.
    int32_t unsynced;
    // Reads what the peer sends while a write of this socket waits (see
    // SOCK_set_blocked_reader); null when none is set.
    int (*blocked_reader)(SocketClass *self, void *arg);
    void *blocked_reader_arg;
    // Set on the sockets of dispatch connections (copied from the connection
    // by the connect): only their waits give up on a host that the dispatch
    // monitor's table no longer lists.
    bool dispatch_member;
};

// Null when memory runs out. Settings (buffer size, response time-out,
// keep-alive) come from conn; without conn the buffer size is the global
// default. The buffer size is brought into [SOCK_MIN_BUFFER_SIZE, SOCK_MAX_BUFFER_SIZE].
SocketClass *SOCK_Constructor(const ConnectionClass *conn);
// Sends Terminate when connected and conn's status is not CONN_NOT_CONNECTED,
// closes and frees. Accepts null.
void SOCK_Destructor(SocketClass *self, const ConnectionClass *conn);

// Bounds every later wait of this socket (a default-constructed time point
// lifts the bound). A wait that reaches it fails as a time-out (11 or 12, or 4
// while connecting).
void SOCK_set_deadline(SocketClass *self, std::chrono::steady_clock::time_point deadline);

// 1 connected, 0 with the error set. An empty or null hostname connects to
// the local socket SOCK_LOCAL_SOCKET_DIR/.s.OBSQL.<port>. timeout in seconds
// (0: no waiting, negative: no limit), and never past the socket's deadline.
char SOCK_connect_to(SocketClass *self, uint16_t port, const char *hostname, int timeout);

// Opens a second connection to the address this socket connected to, sends
// len bytes and closes it; the socket object itself is not touched. 1 sent, 0 failed.
int SOCK_send_to_saved_address(const SocketClass *self, const void *data, int32_t len,
                               int timeout);
// The same to an address kept elsewhere (addr_len bytes of addr).
int SOCK_send_to_address(const sockaddr_storage *addr, int32_t addr_len, const void *data,
                         int32_t len, int timeout);

// One slice of waiting for readability (output 0) or writability (output 1).
// > 0 ready; 0 the slice ran out but the caller may wait again (counting
// retry_count up by one per slice); < 0 give up (error 11 or 12 set when the
// response time-out or the socket's deadline passed).
int SOCK_wait_for_ready(SocketClass *sock, int output, int retry_count);
// One poll of one descriptor; timeout in milliseconds (-1: none).
int SOCK_poll(SOCK_sys_fd socket, int output, int timeout);

// Typed reads of message bytes. On failure each returns 0 (or 1 for
// SOCK_get_string) with the error set; nothing is read past the failure.
uint8_t SOCK_get_next_byte(SocketClass *self);
// Exactly len bytes into buffer; 1, or 0 with the error set.
int SOCK_get_n_char(SocketClass *self, void *buffer, int32_t len);
// A NUL-terminated string into buffer, at most bufsize - 1 bytes plus NUL.
// 0 read whole. 1: the string is longer than the buffer; the buffer holds its
// start, the rest stays unread and error 5 is set (the stream is out of step).
int SOCK_get_string(SocketClass *self, char *buffer, int32_t bufsize);
// As SOCK_get_string, but a longer string is read to its end and its tail
// dropped: 1 when cut (no error). A string running past SOCK_MAX_STRING_DRAIN
// is error 5.
int SOCK_get_string_cut(SocketClass *self, char *buffer, int32_t bufsize);
// len 2 (zero-extended, 0..65535) or 4; another len is error 9 and gives 0.
int32_t SOCK_get_int(SocketClass *self, int16_t len);
// An 8-byte integer (high 32 bits first).
int64_t SOCK_get_int8(SocketClass *self);
// An 8-byte value into buf in host order; len must be at least 8 (else error 9).
void SOCK_get_double(SocketClass *self, void *buf, int32_t len);
// An identifier of the width the caller set in len (4: 4 bytes; else 8).
void SOCK_get_oid(SocketClass *self, Oid *oid);
void SOCK_get_xid(SocketClass *self, Oid *xid);

// One whole protocol-3 message. Its length word must lie in
// [4, max_length] (else error 5 and nothing more is read). msg->body stays
// valid until the next read on this socket. 1, or 0 with the error set.
int SOCK_get_message(SocketClass *self, uint32_t max_length, SOCK_Message *msg);

// Arms the socket to read the result of the next FunctionCallResponse ('V')
// straight into dst (cap bytes of room) instead of into the message buffer.
// It lands there only when its length word n is in [0, cap] and the message
// holds exactly those n bytes; SOCK_payload_landed then gives n, and the
// message reaches the caller with its body cut to the length word (4 bytes),
// so that a reader unaware of the target finds it malformed rather than
// taking it for an empty result. Any other answer (a NULL result, one longer
// than cap, a length word at odds with the message) is read as usual and
// leaves dst untouched. The target serves one answer: it is disarmed once a
// result has landed, and by SOCK_clear_payload_target.
void SOCK_set_payload_target(SocketClass *self, void *dst, int32_t cap);
void SOCK_clear_payload_target(SocketClass *self);
// The bytes the message just read stored at the target, or -1 when it stored none.
int32_t SOCK_payload_landed(const SocketClass *self);

// A peer that writes while it reads, and reads nothing more while its own
// writes wait, stalls a write that waits for it without reading. With a
// reader set, a write that would block waits for the socket to be writable
// or readable, and whenever input waits calls reader(self, arg), which reads
// whole messages (SOCK_peek_type, SOCK_get_message, SOCK_input_waiting) and
// answers 1 (go on writing), 0 (it reads nothing more during this write:
// the rest stays for the caller; it must answer 0 again when called later)
// or -1 (the socket failed, its error set: the write fails). A write that
// does not block never calls it. Null removes it.
void SOCK_set_blocked_reader(SocketClass *self, int (*reader)(SocketClass *self, void *arg), void *arg);
// The type byte of the next message, not taken (the read waits for it as
// SOCK_get_message does); -1 with the error set when the socket failed.
int SOCK_peek_type(SocketClass *self);
// True when bytes of the input wait now: read already, or readable on the
// socket without waiting.
bool SOCK_input_waiting(SocketClass *self);

// Typed writes into the output buffer; a full buffer is sent at once. 1, or
// 0 with the error set (the unsent output is dropped).
int SOCK_put_next_byte(SocketClass *self, uint8_t byte);
int SOCK_put_n_char(SocketClass *self, const void *buffer, int32_t len);
// The text and its NUL (a null text is written as an empty one).
int SOCK_put_string(SocketClass *self, const char *string);
// len 2 or 4; another len is error 8 and writes nothing.
int SOCK_put_int(SocketClass *self, int32_t value, int16_t len);
int SOCK_put_int8(SocketClass *self, int64_t value);
int SOCK_put_oid(SocketClass *self, const Oid *oid);

// Ends a message: frames what was collected (framing on), then sends all. 1 or 0.
int SOCK_flush_output(SocketClass *self);
// Sends the raw output buffer now. 1, or 0 with error 6 (unless one is set).
int SOCK_flush_output_direct(SocketClass *self);

void SOCK_clear_error(SocketClass *self);

// For framing implementations: raw bytes below the framing.
int SOCK_raw_get_n_char(SocketClass *self, void *buffer, int32_t len);
int SOCK_raw_put_n_char(SocketClass *self, const void *buffer, int32_t len);
// Records an error: number with a fixed text (not copied; must outlive the socket).
void SOCK_set_error(SocketClass *self, int32_t number, const char *text);
// Records that the peer has closed the stream (or must be taken to have): the
// error an end of stream gives, unless an earlier error stands.
void SOCK_set_closed(SocketClass *self);
