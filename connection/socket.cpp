/*
 * Carries the byte stream between a connection and its server: it opens the socket, buffers reads
 * and writes, waits with time-outs and cuts the input into messages. There are two layers, raw and
 * message; without a framing both use the same buffers, and with one the framing's fill and emit
 * move bytes between them. Reads take from a window and refill it through the transport when it
 * runs empty, while writes gather in a buffer that goes out when full or flushed. Failures are
 * recorded in the socket's errornumber and errormsg, which stay until cleared or replaced, so
 * callers can check once after several reads.
 */
#include "connection/socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/misc.h"
#include "connection/odbcssl.h"
#ifdef _WIN32
#include "platform/windows/shmem.h"
#endif

namespace {

// SOCK_set_error stores the pointer and copies nothing, so these texts need static storage to
// outlast the error that refers to them.
const char kTextAlreadyConnected[] = "Socket is already connected";
const char kTextResolve[] = "Could not resolve hostname.";
const char kTextHostTooLong[] = "Host name is too long.";
const char kTextCreate[] = "Could not create Socket.";
const char kTextNodelay[] = "Could not set socket to NODELAY.";
const char kTextConnectTimeout[] = "Could not connect .. timeout occured.";
const char kTextConnectSelect[] = "Could not connect .. select error occured";
const char kTextConnectGetsockopt[] = "Could not connect .. getsockopt error.";
const char kTextConnectImmediate[] = "Could not connect to remote socket immedaitely";
const char kTextRead[] = "Error while reading to the socket.";
const char kTextFlush[] = "Could not flush socket buffer.";
const char kTextWrite[] = "Error while writing to the socket.";
const char kTextGetNull[] = "get_n_char was called with NULL-Pointer";
const char kTextPutNull[] = "put_n_char was called with NULL-Pointer";
const char kTextGetNegative[] = "get_n_char was called with a negative length";
const char kTextPutNegative[] = "put_n_char was called with a negative length";
const char kTextPutIntLength[] = "Cannot write ints of that length";
const char kTextGetIntLength[] = "Cannot read ints of that length";
const char kTextClosed[] = "Socket has been closed.";
const char kTextReset[] = "Connection reset by peer.";
const char kTextWaitTimeout[] = "SOCK_wait_for_ready timeout";
const char kTextKeepAlive[] = "Could not set socket to KEEPALIVE.";
const char kTextKeepIdle[] = "Could not set socket to KEEPIDLE.";
const char kTextKeepIntvl[] = "Could not set socket to KEEPINTVL.";
const char kTextKeepCnt[] = "Could not set socket to KEEPCNT.";
#ifdef _WIN32
const char kTextNoLocalSocket[] =
    "Local sockets are not supported on Windows: name the server host, or use shared memory.";
#endif
// Protocol errors are read errors (5) with their own texts.
const char kTextStringTooLong[] = "String from the server exceeds its limit.";
const char kTextBadLength[] = "Message length from the server is out of range.";
const char kTextNoMemory[] = "Out of memory while reading from the socket.";

// One table for the whole process, null while no hooks are set. The release store pairs with the
// acquire load in wait_ready: a thread that sees the pointer also sees what was written to the
// table before it was stored.
std::atomic<const SOCK_DispatchHooks *> g_dispatch_hooks{nullptr};

// The system error is read straight after the failed call, before another call can replace it. A
// result of 0 comes with SOCK_IO_OK, and SOCK_recv_into takes it as the peer having closed.
int32_t plain_recv(SocketClass *self, void *buf, int32_t len, SOCK_IoStatus *status) {
    int32_t n = SOCK_sys_recv(self->socket, buf, len);
    *status = n < 0 ? SOCK_sys_classify(SOCK_sys_last_error()) : SOCK_IO_OK;
    return n;
}

// May send fewer than len bytes; SOCK_send_all goes on with the rest.
int32_t plain_send(SocketClass *self, const void *buf, int32_t len, SOCK_IoStatus *status) {
    int32_t n = SOCK_sys_send(self->socket, buf, len);
    *status = n < 0 ? SOCK_sys_classify(SOCK_sys_last_error()) : SOCK_IO_OK;
    return n;
}

// Nothing to undo at this level: SOCK_Destructor closes the descriptor itself after calling this.
void plain_close(SocketClass *) {}

// The bytes readable by one layer: raw (below any framing) or message.
struct InWindow {
    // The counters are pointers into the SocketClass, so moving *read consumes bytes for every
    // later reader. Unread bytes are those from *read up to, but not including, *filled.
    uint8_t *buf;
    int32_t *filled;
    int32_t *read;
};

// There is no read position, because a buffer goes out whole from its start and then counts as
// empty.
struct OutWindow {
    uint8_t *buf;
    int32_t *filled;
};

// True when the bytes of the layer sit directly in buffer_in and buffer_out. Without a framing the
// raw and the message calls therefore work on the same bytes.
inline bool is_plain(const SocketClass *s, bool raw) { return raw || s->framing == nullptr; }

// Shared memory moves whole blocks through the raw buffers: no read or write
// bypasses them.
inline bool by_blocks(const SocketClass *s) {
#ifdef _WIN32
    return SOCK_is_shared_memory(s);
#else
    (void)s;
    return false;
#endif
}

// Fetch again after any fill: a framing may replace buffer_in_decompress.
inline InWindow input_window(SocketClass *s, bool raw) {
    if (is_plain(s, raw)) return {s->buffer_in.get(), &s->buffer_filled_in, &s->buffer_read_in};
    return {s->buffer_in_decompress.get(), &s->buffer_filled_in_decompress,
            &s->buffer_read_in_decompress};
}

inline OutWindow output_window(SocketClass *s, bool raw) {
    if (is_plain(s, raw)) return {s->buffer_out.get(), &s->buffer_filled_out};
    return {s->buffer_out_before_compress.get(), &s->buffer_filled_out_before_compress};
}

// Keeps the first, more exact cause: a time-out recorded by the wait is not replaced by the
// general read or write error its caller adds. An older error that was not cleared stays for the
// same reason.
void set_error_if_none(SocketClass *self, int32_t number, const char *text) {
    if (self->errornumber == 0) SOCK_set_error(self, number, text);
}

// With reverse set, the first byte is the lowest. The bytes 00 00 01 02 give 258 without reverse
// and 33619968 (0x02010000) with it.
uint64_t decode_int(const SocketClass *s, const uint8_t *p, int n) {
    uint64_t v = 0;
    if (s->reverse)
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    else
        for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The mirror of decode_int. It stores the lowest byte and shifts, n times, so higher bits are
// dropped without notice: 0x12345 in two bytes becomes 23 45 when reverse is off.
void encode_int(const SocketClass *s, uint8_t *p, uint64_t v, int n) {
    if (s->reverse)
        for (int i = 0; i < n; ++i, v >>= 8) p[i] = (uint8_t)v;
    else
        for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = (uint8_t)v;
}

// Zero and negative sizes mean "not set" and get the default; other sizes are pulled into the
// permitted range.
int32_t clamp_buffer_size(int32_t size) {
    if (size <= 0) return SOCK_DEFAULT_BUFFER_SIZE;
    return std::clamp(size, SOCK_MIN_BUFFER_SIZE, SOCK_MAX_BUFFER_SIZE);
}

// Gives null instead of throwing when memory runs out, so each caller has to test the result. The
// bytes are not initialised.
std::unique_ptr<uint8_t[]> alloc_bytes(size_t n) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]);
}

// Apart from CONNECT_OK, each outcome leaves the fd for the caller to close. *code also holds the
// system error for the poll and immediate failures; for the other outcomes it stays 0.
enum ConnectOutcome {
    CONNECT_OK,
    CONNECT_TIMEOUT,
    CONNECT_POLL_ERROR,
    CONNECT_GETSOCKOPT_ERROR,
    CONNECT_PENDING_ERROR,  // *code holds the peer's refusal
    CONNECT_IMMEDIATE_ERROR
};

using SockClock = std::chrono::steady_clock;

// Milliseconds from now to end for a poll, rounded up: 0 once it has passed.
int ms_until(SockClock::time_point end) {
    // Rounding down would turn the last 0.4 ms into 0 and make a poll return before the end is
    // reached. The clamp comes before the cast, so a far-off end cannot overflow the int.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SockClock::now());
    return (int)std::clamp<int64_t>(left.count(), 0, INT_MAX);
}

// A default-constructed time point stands for "no deadline", the same convention wait_end uses.
bool has_deadline(const SocketClass *s) { return s->deadline != SockClock::time_point{}; }

// The end of a wait of timeout seconds (0: none at all), never past deadline
// when one is given; false when nothing bounds the wait (negative timeout, no deadline).
bool wait_end(int timeout, SockClock::time_point deadline, SockClock::time_point *end) {
    // The earlier bound wins: a timeout of 10 with a deadline 3 seconds away ends in 3 seconds,
    // and a timeout of -1 with that deadline does too. A timeout of -1 without a deadline leaves
    // *end untouched and returns false.
    const bool bounded_by_timeout = timeout >= 0;
    const bool bounded_by_deadline = deadline != SockClock::time_point{};
    // The cap keeps the span, counted in milliseconds, within an int.
    if (bounded_by_timeout)
        *end = SockClock::now() + std::chrono::seconds(std::min(timeout, INT_MAX / 1000));
    if (bounded_by_deadline && (!bounded_by_timeout || deadline < *end)) *end = deadline;
    return bounded_by_timeout || bounded_by_deadline;
}

// Connects the non-blocking fd, waiting for a connection in progress until
// end (without limit when bounded is false).
ConnectOutcome connect_and_wait(SOCK_sys_fd fd, const sockaddr *addr, int32_t len, bool bounded,
                                SockClock::time_point end, int *code) {
    *code = 0;
    // A connect can succeed at once, even on a non-blocking fd; there is nothing to wait for then.
    if (SOCK_sys_connect(fd, addr, len) == 0) return CONNECT_OK;
    int err = SOCK_sys_last_error();
    SOCK_IoStatus st = SOCK_sys_classify(err);
    // An interrupted connect is still going on in the background, so it is waited for like one in
    // progress and not called a second time.
    if (err != 0 && st != SOCK_IO_INTERRUPTED && st != SOCK_IO_WOULD_BLOCK &&
        st != SOCK_IO_IN_PROGRESS) {
        *code = err;
        return CONNECT_IMMEDIATE_ERROR;
    }
    int ready;
    for (;;) {
        // The fd turns writable when the connect has ended, whether well or badly. The time left
        // is worked out anew on each turn, so repeated interruptions cannot stretch the wait past
        // end.
        ready = SOCK_sys_poll(fd, 1, bounded ? ms_until(end) : -1);
        if (ready >= 0) break;
        err = SOCK_sys_last_error();
        if (SOCK_sys_classify(err) != SOCK_IO_INTERRUPTED) {
            MYLOG(ERROR, "select error ret=%d ERROR=%d\n", ready, err);
            *code = err;
            return CONNECT_POLL_ERROR;
        }
        // After an interruption at or past the end, the result is a time-out without another poll.
        if (bounded && SockClock::now() >= end) return CONNECT_TIMEOUT;
    }
    if (ready == 0) return CONNECT_TIMEOUT;
    int pending = 0;
    // Writable does not mean connected: a refused connect also ends the poll. The socket's pending
    // error tells the two apart.
    if (SOCK_sys_pending_error(fd, &pending) != 0) return CONNECT_GETSOCKOPT_ERROR;
    if (pending != 0) {
        *code = pending;
        return CONNECT_PENDING_ERROR;
    }
    return CONNECT_OK;
}

}  // namespace

// The transport a new socket starts with. Others must keep to the same contract: a positive count
// for bytes moved, 0 from recv for a closed peer, and a negative result with *status saying
// whether to wait, retry or give up.
const SOCK_Transport SOCK_plain_transport = {"plain", plain_recv, plain_send, plain_close};

// Stores the pointer alone, so the table must stay alive and unchanged while a wait may be using
// it. Null switches the hooks off.
void SOCK_set_dispatch_hooks(const SOCK_DispatchHooks *hooks) {
    g_dispatch_hooks.store(hooks, std::memory_order_release);
}

// Replaces any earlier error; callers that want to keep the first cause go through
// set_error_if_none. The text must live as long as the error may be read.
void SOCK_set_error(SocketClass *self, int32_t number, const char *text) {
    self->errornumber = number;
    self->errormsg = text;
}

// Marks the socket as closed for its users but leaves the descriptor open. An error already
// recorded is kept as the better explanation.
void SOCK_set_closed(SocketClass *self) {
    if (self->errornumber == 0) SOCK_set_error(self, SOCK_ERR_CLOSED, kTextClosed);
}

// The deadline is a point in time, not a span: it bounds the connect and every later wait_ready
// together until it is replaced. A default time point removes it.
void SOCK_set_deadline(SocketClass *self, std::chrono::steady_clock::time_point deadline) {
    self->deadline = deadline;
}

void SOCK_clear_error(SocketClass *self) {
    self->errornumber = 0;
    self->errormsg = nullptr;
}

// Returns null when any allocation fails; the unique_ptr then frees whatever was already made. On
// success the caller owns the result and hands it to SOCK_Destructor.
SocketClass *SOCK_Constructor(const ConnectionClass *conn) {
    std::unique_ptr<SocketClass> self(new (std::nothrow) SocketClass{});
    if (!self) return nullptr;
    // Without a connection the size comes from the global settings, and the response time-out and
    // keep-alive fields below keep their initial values.
    const int32_t size = clamp_buffer_size(conn ? conn->connInfo.drivers.socket_buffersize
                                                : globals.socket_buffersize);
    self->buffer_size = size;
    self->buffer_in = alloc_bytes((size_t)size);
    self->buffer_out = alloc_bytes((size_t)size);
    self->buffer_in_decompress = alloc_bytes((size_t)size);
    self->buffer_out_before_compress = alloc_bytes((size_t)size);
    if (!self->buffer_in || !self->buffer_out || !self->buffer_in_decompress ||
        !self->buffer_out_before_compress)
        return nullptr;
    // The size of this buffer is tracked apart from buffer_size because a framing may put another
    // buffer in its place.
    self->buffer_in_decompress_size = size;
    self->socket = SOCK_SYS_INVALID;
    self->transport = &SOCK_plain_transport;
    // -1 means no target is armed. 0 could not serve for that, since it is a valid capacity for an
    // empty result.
    self->payload_cap = -1;
    self->payload_landed = -1;
    if (conn) {
        const ConnInfo &ci = conn->connInfo;
        self->sock_wait_response_seconds = ci.response_timeout;
        self->useKeepAlive = ci.use_keepalive_onoff;
        self->KeepAliveIdle = ci.keepalive_idle;
        self->KeepAliveInterval = ci.keepalive_interval;
        self->KeepAliveCount = ci.keepalive_count;
    }
    return self.release();
}

// The order matters: the farewell still needs framing, transport and socket, so these are taken
// down afterwards, from the upper layer to the lower. A null self is accepted.
void SOCK_Destructor(SocketClass *self, const ConnectionClass *conn) {
    if (!self) return;
    MYLOG(DEBUG2, "SOCK_Destructor\n");
    bool connected = self->socket != SOCK_SYS_INVALID;
#ifdef _WIN32
    // Asked once before anything is torn down, as the answer is needed again after the transport
    // has been closed.
    const bool shared_memory = SOCK_is_shared_memory(self);
    if (shared_memory && self->write_view) {
        connected = true;
        // Saying goodbye never waits long on a server that no longer reads.
        const auto bound = SockClock::now() + std::chrono::seconds(SHM_TEARDOWN_WAIT_SECONDS);
        // Can only shorten the wait: a deadline that comes sooner than the bound is left as it is.
        if (!has_deadline(self) || bound < self->deadline) self->deadline = bound;
    }
#endif
    // The farewell is skipped without a connection or before it reached a connected status. The
    // results are ignored on purpose of teardown: a peer that is gone must not keep the memory
    // from being freed.
    if (connected && conn && conn->status != CONN_NOT_CONNECTED) {
        SOCK_put_next_byte(self, 'X');
        // Newer protocols follow the type byte with a length word. It counts itself and nothing
        // else here, hence the value 4 in 4 bytes.
        if (conn->connInfo.protocol > 0x2FFFF) SOCK_put_int(self, 4, 4);
        SOCK_flush_output(self);
    }
    if (self->framing && self->framing->release) self->framing->release(self);
    if (self->transport && self->transport->close) self->transport->close(self);
    SOCK_sys_close(self->socket);
#ifdef _WIN32
    if (shared_memory) SHM_release(self);
#endif
    delete self;
}

static_assert(sizeof(SocketClass::hostip) >= sizeof(ConnInfo::server),
              "the socket keeps every host a connection names, whole");

// Returns 1 once connected, or 0 with the error set. A null or empty hostname asks for a local
// socket. self->socket is assigned on success alone, so after a failure the same object can try
// again.
char SOCK_connect_to(SocketClass *self, uint16_t port, const char *hostname, int timeout) {
    if (self->socket != SOCK_SYS_INVALID) {
        SOCK_set_error(self, SOCK_ERR_ALREADY_CONNECTED, kTextAlreadyConnected);
        return 0;
    }
    // Decides the whole course of the call: address lookup, TCP options and the walk through
    // several addresses happen only when a host is named.
    const bool tcp = hostname && hostname[0];
    // (freeaddrinfo itself has the system's calling convention on 32-bit Windows.)
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> resolved(nullptr, [](addrinfo *a) { freeaddrinfo(a); });
    sockaddr_storage local{};
    int32_t local_len = 0;
    if (tcp) {
        // A cut name would be another host to the certificate check.
        const size_t host_len = strlen(hostname);
        // The terminating NUL needs a place too, so a name as long as the array is already
        // refused. hostip is emptied so that no earlier name remains there.
        if (host_len >= sizeof self->hostip) {
            self->hostip[0] = '\0';
            SOCK_set_error(self, SOCK_ERR_HOST_NOT_FOUND, kTextHostTooLong);
            return 0;
        }
        memcpy(self->hostip, hostname, host_len + 1);
        // Large enough for any 16-bit port: 65535 takes five digits and the NUL.
        char service[8];
        snprintf(service, sizeof service, "%u", (unsigned)port);
        addrinfo hints{};
        // Both IPv4 and IPv6 addresses are wanted; the loop below tries them in the order the
        // resolver returned them.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // A literal address needs no name lookup, and this flag rules one out.
        if (SOCK_sys_is_ipv4_literal(hostname)) hints.ai_flags = AI_NUMERICHOST;
        addrinfo *list = nullptr;
        if (getaddrinfo(hostname, service, &hints, &list) != 0 || !list) {
            if (list) freeaddrinfo(list);
            SOCK_set_error(self, SOCK_ERR_HOST_NOT_FOUND, kTextResolve);
            return 0;
        }
        // From here on the list is freed on every return. ai points into it, so it has to outlive
        // the loop.
        resolved.reset(list);
    } else {
#ifdef _WIN32
        // No local-socket transport here: a server on this machine is reached
        // over TCP (a host name such as localhost) or shared memory.
        SOCK_set_error(self, SOCK_ERR_HOST_NOT_FOUND, kTextNoLocalSocket);
        return 0;
#else
        // A local server is found by a path made from the socket directory and the port number.
        char path[128];
        snprintf(path, sizeof path, SOCK_LOCAL_SOCKET_FORMAT, SOCK_LOCAL_SOCKET_DIR, (int)port);
        if (SOCK_sys_local_address(path, &local, &local_len) != 0) {
            SOCK_set_error(self, SOCK_ERR_HOST_NOT_FOUND, kTextResolve);
            return 0;
        }
#endif
    }

    // Null for a local socket. The loop then uses local instead and ends after one try.
    const addrinfo *ai = resolved.get();
    for (;;) {
        const int family = tcp ? ai->ai_family : local.ss_family;
        const sockaddr *addr = tcp ? ai->ai_addr : reinterpret_cast<const sockaddr *>(&local);
        const int32_t addr_len = tcp ? (int32_t)ai->ai_addrlen : local_len;

        SOCK_sys_fd fd = SOCK_sys_socket(family);
        // Failures up to the connect itself end the call; a failed connect is what moves on to the
        // next address.
        if (fd == SOCK_SYS_INVALID) {
            SOCK_set_error(self, SOCK_ERR_CREATE, kTextCreate);
            return 0;
        }
        // Stops TCP from holding back small packets until earlier ones are acknowledged, which
        // would delay short requests.
        if (tcp && SOCK_sys_set_nodelay(fd) != 0) {
            SOCK_set_error(self, SOCK_ERR_CONNECT, kTextNodelay);
            SOCK_sys_close(fd);
            return 0;
        }
        // Keep-alive is a TCP matter; a local socket has no such options.
        if (tcp && self->useKeepAlive == 1) {
            // Stays null while the options are accepted; otherwise it names the one that was
            // refused, and the connect is given up.
            const char *failed = nullptr;
#ifdef _WIN32
            // Windows takes the idle time and the interval in milliseconds, in
            // one call, and has no probe count to set. It would take 0 for
            // either; the other systems refuse that, and so does this.
            if (self->KeepAliveIdle < 1)
                failed = kTextKeepIdle;
            else if (self->KeepAliveInterval < 1)
                failed = kTextKeepIntvl;
            else if (SOCK_sys_set_keepalive(fd) != 0 ||
                     SOCK_sys_set_keepalive_vals(fd, self->KeepAliveIdle, self->KeepAliveInterval) != 0)
                failed = kTextKeepAlive;
#else
            // Keep-alive is switched on first and then tuned. The chain stops at the first
            // refusal, so the text names exactly that step.
            if (SOCK_sys_set_keepalive(fd) != 0)
                failed = kTextKeepAlive;
            else if (SOCK_sys_set_keepidle(fd, self->KeepAliveIdle) != 0)
                failed = kTextKeepIdle;
            else if (SOCK_sys_set_keepintvl(fd, self->KeepAliveInterval) != 0)
                failed = kTextKeepIntvl;
            else if (SOCK_sys_set_keepcnt(fd, self->KeepAliveCount) != 0)
                failed = kTextKeepCnt;
#endif
            if (failed) {
                SOCK_set_error(self, SOCK_ERR_KEEPALIVE, failed);
                SOCK_sys_close(fd);
                return 0;
            }
        }
        // Must come before the connect, or a silent host would block it beyond the timeout. Later
        // reads and writes count on it too: they get "would block" and wait in wait_ready.
        if (SOCK_sys_set_nonblocking(fd) != 0) {
            SOCK_set_error(self, SOCK_ERR_CREATE, kTextCreate);
            SOCK_sys_close(fd);
            return 0;
        }
        // SOCK_send_to_saved_address reuses this copy. It is rewritten for each address tried, so
        // after a success it holds the one connected to; clearing it first removes the rest of a
        // longer earlier address.
        memset(&self->sadr_store, 0, sizeof self->sadr_store);
        memcpy(&self->sadr_store, addr, std::min<size_t>((size_t)addr_len, sizeof self->sadr_store));
        self->sadr_len = addr_len;

        int code = 0;
        SockClock::time_point end{};
        // The timeout starts afresh for each address: with 10 seconds and three silent addresses
        // the call can take 30, unless the deadline comes first.
        const bool bounded = wait_end(timeout, self->deadline, &end);
        switch (connect_and_wait(fd, addr, addr_len, bounded, end, &code)) {
        case CONNECT_OK:
            // The socket now owns the fd, and SOCK_Destructor will close it.
            self->socket = fd;
            // An earlier address may have failed; this one is what counts.
            SOCK_clear_error(self);
            return 1;
        case CONNECT_TIMEOUT:
            SOCK_set_error(self, SOCK_ERR_CONNECT, kTextConnectTimeout);
            break;
        case CONNECT_POLL_ERROR:
            SOCK_set_error(self, SOCK_ERR_CONNECT, kTextConnectSelect);
            break;
        case CONNECT_GETSOCKOPT_ERROR:
            SOCK_set_error(self, SOCK_ERR_CONNECT, kTextConnectGetsockopt);
            break;
        // This text has variable parts, so it is built in the socket's own errormsg_own. A local
        // array would be gone by the time errormsg is read.
        case CONNECT_PENDING_ERROR: {
            char where[128];
            SOCK_sys_numeric_address(&self->sadr_store, addr_len, where, sizeof where);
            snprintf(self->errormsg_own, sizeof self->errormsg_own,
                     "connect getsockopt val %d addr=%s\n", code, where);
            MYLOG(ERROR, "%s", self->errormsg_own);
            SOCK_set_error(self, SOCK_ERR_CONNECT, self->errormsg_own);
            break;
        }
        case CONNECT_IMMEDIATE_ERROR:
            SOCK_set_error(self, SOCK_ERR_CONNECT, kTextConnectImmediate);
            break;
        }
        // A failed fd still belongs to this function. When no address is left, the error of the
        // last try is the one reported.
        SOCK_sys_close(fd);
        if (!tcp || !(ai = ai->ai_next)) return 0;
    }
}

// Sends over a new, short-lived connection to the address that SOCK_connect_to saved. This socket,
// its buffers and its error stay untouched.
int SOCK_send_to_saved_address(const SocketClass *self, const void *data, int32_t len,
                               int timeout) {
    // A shared-memory connection has no address to reach its server by.
    if (by_blocks(self)) return 0;
    return SOCK_send_to_address(&self->sadr_store, self->sadr_len, data, len, timeout);
}

// Works without a SocketClass, so the sole report is 1 when everything was sent or 0 when not.
// With len 0 it just connects and returns 1. No answer is read.
int SOCK_send_to_address(const sockaddr_storage *addr, int32_t addr_len, const void *data,
                         int32_t len, int timeout) {
    if (!addr || addr_len <= 0 || !data || len < 0) return 0;
    SOCK_sys_fd fd = SOCK_sys_socket(addr->ss_family);
    if (fd == SOCK_SYS_INVALID) return 0;
    int ok = 0;
    int code = 0;
    SockClock::time_point end{};
    // This end covers the connect; waits during the sending are timed separately below.
    const bool bounded = wait_end(timeout, SockClock::time_point{}, &end);
    if (SOCK_sys_set_nonblocking(fd) == 0 &&
        connect_and_wait(fd, reinterpret_cast<const sockaddr *>(addr), addr_len, bounded, end,
                         &code) == CONNECT_OK) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        ok = 1;
        while (len > 0) {
            int32_t n = SOCK_sys_send(fd, p, len);
            if (n > 0) {
                p += n;
                len -= n;
                continue;
            }
            // A send that returns 0 counts as failed, or the loop could turn forever without
            // progress.
            SOCK_IoStatus st = n < 0 ? SOCK_sys_classify(SOCK_sys_last_error()) : SOCK_IO_FAILED;
            if (st == SOCK_IO_INTERRUPTED) continue;
            // Each wait for room gets the full timeout again: 5 seconds become 5000 ms per wait.
            // The cap before the multiplication keeps the product within an int.
            if (st == SOCK_IO_WOULD_BLOCK &&
                SOCK_sys_poll(fd, 1, timeout < 0 ? -1 : std::min(timeout, INT_MAX / 1000) * 1000) > 0)
                continue;
            ok = 0;
            break;
        }
    }
    SOCK_sys_close(fd);
    return ok;
}

// The timeout is in milliseconds, with -1 for no limit. A positive result means ready, 0 that the
// time ran out, and a negative one an error.
int SOCK_poll(SOCK_sys_fd socket, int output, int timeout) {
    return SOCK_sys_poll(socket, output, timeout);
}

// SOCK_wait_for_ready; with readable given, a wait for writing that also
// ends when input waits (*readable then true).
static int wait_ready(SocketClass *sock, int output, int retry_count, bool *readable) {
    // Loaded once, so that one wait works with the same table throughout even if another is set
    // meanwhile.
    const SOCK_DispatchHooks *hooks = g_dispatch_hooks.load(std::memory_order_acquire);
    // A negative retry_count on a TLS connection lifts the response time-out, as does a setting of
    // 0 or less. The deadline still applies in both cases.
    const bool no_timeout =
        sock->sock_wait_response_seconds <= 0 || (retry_count < 0 && sock->ssl != nullptr);
    const bool on_monitor = hooks && hooks->on_monitor_thread && hooks->on_monitor_thread();
    // On the monitor thread the wait is sliced even without a time-out, so control returns to the
    // caller regularly.
    int slice = on_monitor ? SOCK_MONITOR_WAIT_SLICE_MS : (no_timeout ? -1 : SOCK_WAIT_SLICE_MS);
    // A slice never runs past the deadline; one that has passed waits no more.
    const bool bounded = has_deadline(sock);
    if (bounded) {
        // With the deadline behind, left is 0 and the poll merely looks at the present state. An
        // unlimited slice of -1 is replaced by the time left, as a plain minimum would keep the
        // -1.
        const int left = ms_until(sock->deadline);
        slice = slice < 0 ? left : std::min(slice, left);
    }

    int ret;
    int code = 0;
    for (;;) {
        // Just an interruption repeats the poll, with the same slice; other errors leave the loop
        // with ret negative and the cause in code.
        ret = readable ? SOCK_sys_poll_write_or_read(sock->socket, slice, readable)
                       : SOCK_poll(sock->socket, output, slice);
        if (ret >= 0) break;
        code = SOCK_sys_last_error();
        if (SOCK_sys_classify(code) != SOCK_IO_INTERRUPTED) break;
    }
    // A slice may end a little before the deadline by this clock. It is then no time-out yet, and
    // the caller's next try settles it.
    const bool deadline_passed = ret == 0 && bounded && SockClock::now() >= sock->deadline;
    if (!on_monitor && sock->dispatch_member && hooks && hooks->host_unavailable &&
        hooks->host_unavailable(sock->hostip)) {
        // A host reported as unavailable ends the wait even if the poll found the socket ready. No
        // error is set here, nor for a failed poll; the callers add a general one.
        ret = -1;
    } else if (ret == 0 && (deadline_passed ||
                            (!no_timeout &&
                             (retry_count < 0 ? -(int64_t)retry_count : (int64_t)retry_count) >
                                 sock->sock_wait_response_seconds))) {
        // Callers raise retry_count with each empty slice. With a response time-out of 3, counts 1
        // to 3 return 0 and count 4 fails. The sign is dropped in 64 bits because the smallest int
        // has no positive counterpart.
        SOCK_set_error(sock, output ? SOCK_ERR_WRITE_TIMEOUT : SOCK_ERR_READ_TIMEOUT, kTextWaitTimeout);
        ret = -1;
    }
    char text[128];
    MYLOG(DEBUG3, "SOCK_wait_for_ready, returned %d, errno %d : %s\n", ret, code,
          SOCK_sys_strerror(code, text, sizeof text));
    return ret;
}

// A positive result means ready, -1 failure, and 0 that a slice passed without readiness and the
// caller may try again. For the time-out to take effect, the caller must raise retry_count on each
// new try.
int SOCK_wait_for_ready(SocketClass *sock, int output, int retry_count) {
    return wait_ready(sock, output, retry_count, nullptr);
}

// ---- reading ----

// Up to cap bytes from the transport into dst, waiting with the response
// time-out. > 0 bytes, or 0 with the error set.
static int32_t SOCK_recv_into(SocketClass *self, uint8_t *dst, int32_t cap) {
    // Counts the empty waits of this one call; the first bytes end it, so each new read starts
    // with the full time-out.
    int retry = 0;
    for (;;) {
        SOCK_IoStatus st = SOCK_IO_OK;
        int32_t n = self->transport->recv(self, dst, cap, &st);
        if (n > 0) return n;
        // Zero bytes are the peer's orderly close, not something to retry.
        if (n == 0) {
            SOCK_set_error(self, SOCK_ERR_CLOSED, kTextClosed);
            return 0;
        }
        switch (st) {
        case SOCK_IO_WOULD_BLOCK:
        case SOCK_IO_WANT_READ:
        case SOCK_IO_WANT_WRITE:
            // An encrypted transport may have to write before it can read, so the status and not
            // the direction of the call decides what to wait for. A wait that returns 0 also leads
            // to another recv; the growing count puts an end to that.
            if (SOCK_wait_for_ready(self, st == SOCK_IO_WANT_WRITE, ++retry) >= 0) continue;
            set_error_if_none(self, SOCK_ERR_READ, kTextRead);
            return 0;
        case SOCK_IO_INTERRUPTED:
            continue;
        case SOCK_IO_RESET:
            // Uses the same number as an orderly close, so callers treat both as a lost
            // connection; the text tells them apart.
            SOCK_set_error(self, SOCK_ERR_CLOSED, kTextReset);
            return 0;
        default:
            set_error_if_none(self, SOCK_ERR_READ, kTextRead);
            return 0;
        }
    }
}

static bool SOCK_fill_raw(SocketClass *self) {
#ifdef _WIN32
    if (SOCK_is_shared_memory(self)) return SHM_read_block(self) == 0;
#endif
    // The buffer is filled from its start, so this may be called just when all bytes in it have
    // been read. Clearing both counters first leaves the layer empty if the read fails.
    self->buffer_read_in = 0;
    self->buffer_filled_in = 0;
    int32_t n = SOCK_recv_into(self, self->buffer_in.get(), self->buffer_size);
    MYLOG(DEBUG3, "read %d, global_socket_buffersize = %d\n", n, self->buffer_size);
    if (n <= 0) return false;
    self->buffer_filled_in = n;
    return true;
}

// Makes at least one byte of the layer readable; false with the error set
// and the layer empty.
static bool SOCK_fill(SocketClass *self, bool raw) {
    if (is_plain(self, raw)) return SOCK_fill_raw(self);
    // A frame can carry no message bytes at all; the loop goes on until there is something to
    // read.
    do {
        self->buffer_read_in_decompress = 0;
        self->buffer_filled_in_decompress = 0;
        if (self->framing->fill(self) != 1) {
            // A fill that failed midway may have left counters behind. Resetting them keeps its
            // partial data from being read as message bytes.
            self->buffer_read_in_decompress = 0;
            self->buffer_filled_in_decompress = 0;
            set_error_if_none(self, SOCK_ERR_READ, kTextRead);
            return false;
        }
    } while (self->buffer_filled_in_decompress <= self->buffer_read_in_decompress);
    return true;
}

// Exactly len bytes of the layer into dst. Large reads on the plain layer go
// straight from the transport into dst.
static int SOCK_read_n(SocketClass *self, bool raw, uint8_t *dst, int32_t len) {
    while (len > 0) {
        // Fetched on each turn, since the fill below may have changed the buffer itself.
        InWindow w = input_window(self, raw);
        int32_t avail = *w.filled - *w.read;
        if (avail > 0) {
            int32_t k = std::min(avail, len);
            memcpy(dst, w.buf + *w.read, (size_t)k);
            *w.read += k;
            dst += k;
            len -= k;
        } else if (is_plain(self, raw) && len >= self->buffer_size && !by_blocks(self)) {
            // Reached with an empty window, so the order of bytes is kept, and asking for no more
            // than len leaves later data unread. With a buffer of 4096, a read of 10000 and 100
            // bytes waiting, 100 are copied and 9900 go this way until fewer than 4096 are
            // missing; the buffer serves those.
            int32_t n = SOCK_recv_into(self, dst, len);
            if (n <= 0) return 0;
            dst += n;
            len -= n;
        } else if (!SOCK_fill(self, raw)) {
            return 0;
        }
    }
    return 1;
}

// n message bytes: in place when the window holds them, else copied into tmp.
static const uint8_t *SOCK_take(SocketClass *self, uint8_t *tmp, int32_t n) {
    // The returned pointer may point into the window and holds until the next fill, so callers
    // decode at once. tmp must have room for n bytes; null means the read failed and the error is
    // set.
    InWindow w = input_window(self, false);
    if (*w.filled - *w.read >= n) {
        const uint8_t *p = w.buf + *w.read;
        *w.read += n;
        return p;
    }
    return SOCK_read_n(self, false, tmp, n) ? tmp : nullptr;
}

// Returns 0 on failure, which looks like a real zero byte; the error number tells the difference.
uint8_t SOCK_get_next_byte(SocketClass *self) {
    InWindow w = input_window(self, false);
    if (*w.read >= *w.filled) {
        if (!SOCK_fill(self, false)) return 0;
        // The fill may have replaced the buffer, so the old window must not be used.
        w = input_window(self, false);
    }
    return w.buf[(*w.read)++];
}

// Delivers all len bytes or returns 0 with the error set; bytes read before a failure are gone
// from the stream. A length of 0 succeeds without touching the transport.
int SOCK_get_n_char(SocketClass *self, void *buffer, int32_t len) {
    if (!buffer) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextGetNull);
        return 0;
    }
    if (len < 0) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextGetNegative);
        return 0;
    }
    return SOCK_read_n(self, false, static_cast<uint8_t *>(buffer), len);
}

// Reads below the framing, from where a framing can collect its own frames. Without one it takes
// the same bytes SOCK_get_n_char would.
int SOCK_raw_get_n_char(SocketClass *self, void *buffer, int32_t len) {
    if (!buffer || len < 0) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, buffer ? kTextGetNegative : kTextGetNull);
        return 0;
    }
    return SOCK_read_n(self, true, static_cast<uint8_t *>(buffer), len);
}

// Reads a NUL-terminated string into buffer (bufsize >= 1). Past bufsize - 1
// bytes: with drain false the rest stays unread and error 5 is set; with drain
// true the rest is read and dropped (error 5 beyond SOCK_MAX_STRING_DRAIN).
// 0 whole, 1 cut or failed.
static int SOCK_read_string(SocketClass *self, char *buffer, int32_t bufsize, bool drain) {
    // One byte is held back for the NUL, so buffer ends up terminated on every path.
    const int32_t room = bufsize - 1;
    int32_t stored = 0;
    int64_t dropped = 0;
    for (;;) {
        InWindow w = input_window(self, false);
        int32_t avail = *w.filled - *w.read;
        if (avail == 0) {
            if (!SOCK_fill(self, false)) {
                // What arrived before the failure is kept as a terminated string.
                buffer[stored] = '\0';
                return 1;
            }
            continue;
        }
        const uint8_t *start = w.buf + *w.read;
        const uint8_t *nul = static_cast<const uint8_t *>(memchr(start, 0, (size_t)avail));
        const int32_t seg = nul ? (int32_t)(nul - start) : avail;
        // With bufsize 4 and "hello" in the window, room is 3, seg 5 and take 3, so "hel" is
        // stored. Without drain, "lo" and its NUL stay unread and an error is set; with drain,
        // dropped becomes 2 and the string is skipped to its end.
        const int32_t take = std::min(seg, room - stored);
        memcpy(buffer + stored, start, (size_t)take);
        stored += take;
        if (take < seg) {
            if (!drain) {
                *w.read += take;
                buffer[stored] = '\0';
                SOCK_set_error(self, SOCK_ERR_READ, kTextStringTooLong);
                return 1;
            }
            dropped += seg - take;
            // Bounds how long a string without an end can keep the reader busy. The count runs
            // across refills, hence 64 bits.
            if (dropped > SOCK_MAX_STRING_DRAIN) {
                *w.read += seg;
                buffer[stored] = '\0';
                SOCK_set_error(self, SOCK_ERR_READ, kTextStringTooLong);
                return 1;
            }
        }
        if (nul) {
            *w.read += seg + 1;
            buffer[stored] = '\0';
            // A cut string returns 1 without setting an error here, unlike a failed read. A caller
            // that cares has to look at errornumber.
            return dropped > 0 ? 1 : 0;
        }
        *w.read += seg;
    }
}

// For strings that must fit: a longer one is an error, and the next read would start in the middle
// of it.
int SOCK_get_string(SocketClass *self, char *buffer, int32_t bufsize) {
    if (!buffer || bufsize < 1) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextGetNull);
        return 1;
    }
    return SOCK_read_string(self, buffer, bufsize, false);
}

// For texts that may be shortened: the rest is consumed, so the next read starts after the
// string's NUL.
int SOCK_get_string_cut(SocketClass *self, char *buffer, int32_t bufsize) {
    if (!buffer || bufsize < 1) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextGetNull);
        return 1;
    }
    return SOCK_read_string(self, buffer, bufsize, true);
}

// Two-byte values are not sign-extended: FF FF gives 65535, while four bytes of FF give -1. A
// failed read gives 0, so the error number must be checked.
int32_t SOCK_get_int(SocketClass *self, int16_t len) {
    if (len != 2 && len != 4) {
        SOCK_set_error(self, SOCK_ERR_GET_INT_LENGTH, kTextGetIntLength);
        return 0;
    }
    uint8_t tmp[4];
    const uint8_t *p = SOCK_take(self, tmp, len);
    return p ? (int32_t)(uint32_t)decode_int(self, p, len) : 0;
}

// Reads eight bytes, not eight bits. As with SOCK_get_int, 0 can also mean failure.
int64_t SOCK_get_int8(SocketClass *self) {
    uint8_t tmp[8];
    const uint8_t *p = SOCK_take(self, tmp, 8);
    return p ? (int64_t)decode_int(self, p, 8) : 0;
}

// Takes the eight bytes as an integer, so the byte order is handled as for other numbers, then
// copies the bits unchanged. memcpy makes no demand on the alignment of buf. A failed read stores
// zero bits.
void SOCK_get_double(SocketClass *self, void *buf, int32_t len) {
    if (!buf) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextGetNull);
        return;
    }
    if (len < 8) {
        SOCK_set_error(self, SOCK_ERR_GET_INT_LENGTH, kTextGetIntLength);
        return;
    }
    int64_t v = SOCK_get_int8(self);
    memcpy(buf, &v, sizeof v);
}

// The caller sets oid->len beforehand: 4 reads four bytes, other values read eight. A null oid
// reads nothing and sets no error.
void SOCK_get_oid(SocketClass *self, Oid *oid) {
    if (!oid) return;
    if (oid->len == 4) {
        // The whole union is cleared first, so no old bytes remain beside the four that are
        // stored.
        oid->u.u8 = 0;
        oid->u.u4 = (uint32_t)SOCK_get_int(self, 4);
    } else {
        oid->u.u8 = (uint64_t)SOCK_get_int8(self);
    }
}

void SOCK_get_xid(SocketClass *self, Oid *xid) { SOCK_get_oid(self, xid); }

// Arms a destination for one function-call result, so that it can skip msg_buffer. dst must stay
// valid until the result has landed or the target is cleared. A null dst or negative cap disarms
// it.
void SOCK_set_payload_target(SocketClass *self, void *dst, int32_t cap) {
    self->payload_dst = static_cast<uint8_t *>(dst);
    self->payload_cap = dst && cap >= 0 ? cap : -1;
    self->payload_landed = -1;
}

// Leaves payload_landed alone, because landed clears the target after recording the size there.
void SOCK_clear_payload_target(SocketClass *self) {
    self->payload_dst = nullptr;
    self->payload_cap = -1;
}

// -1 means the last message did not go to the target; 0 is an empty result that did. Each
// SOCK_get_message resets it.
int32_t SOCK_payload_landed(const SocketClass *self) { return self->payload_landed; }

// The result size a function-call answer of body_len bytes, whose length word
// is word, may deliver into the armed target; -1 when it is not to land there.
static int32_t landing_size(const SocketClass *self, uint32_t body_len, const uint8_t *word) {
    // The body is a 4-byte length word followed by the result, and the two must agree. A body of
    // 24 with the word 20 lands 20 bytes if cap allows; a negative word, a word of 16 or a smaller
    // cap sends the message the ordinary way.
    if (self->payload_cap < 0 || body_len < 4) return -1;
    const int32_t n = (int32_t)SOCK_load_be32(word);
    if (n < 0 || (uint32_t)n != body_len - 4 || n > self->payload_cap) return -1;
    return n;
}

// Gives msg the answer whose result went to the target: the length word alone.
static void landed(SocketClass *self, int32_t n, const uint8_t *word, SOCK_Message *msg) {
    // The word may lie in a receive buffer or on the caller's stack, so it is copied into the
    // socket, where msg->body can keep pointing at it.
    memcpy(self->payload_word, word, sizeof self->payload_word);
    self->payload_landed = n;
    SOCK_clear_payload_target(self);
    msg->type = 'V';
    msg->length = sizeof self->payload_word;
    msg->body = self->payload_word;
}

// Makes msg_buffer hold at least cap bytes, keeping its first `keep` bytes.
static bool reserve_message(SocketClass *self, uint32_t cap, uint32_t keep) {
    // The buffer grows here and does not shrink. If memory runs out, the old buffer and its
    // contents stay as they were.
    if (cap <= self->msg_capacity) return true;
    std::unique_ptr<uint8_t[]> grown = alloc_bytes(cap);
    if (!grown) {
        SOCK_set_error(self, SOCK_ERR_READ, kTextNoMemory);
        return false;
    }
    if (keep) memcpy(grown.get(), self->msg_buffer.get(), keep);
    self->msg_buffer = std::move(grown);
    self->msg_capacity = cap;
    return true;
}

// Returns 1 with msg filled, or 0 with the error set. The body may lie in the receive window or in
// msg_buffer, so it must be used or copied before the next read from this socket.
int SOCK_get_message(SocketClass *self, uint32_t max_length, SOCK_Message *msg) {
    // The previous message's body may live in msg_buffer; the buffer itself is
    // kept for this one, unless it grew past the keep limit.
    if (self->msg_capacity > SOCK_MESSAGE_KEEP_LIMIT) {
        self->msg_buffer.reset();
        self->msg_capacity = 0;
    }
    self->payload_landed = -1;
    size_t needed = 0;
    InWindow w = input_window(self, false);
    if (*w.read >= *w.filled) {
        if (!SOCK_fill(self, false)) return 0;
        w = input_window(self, false);
    }
    // The usual case: the whole message is already in the window and needs no copy of its body.
    // needed covers header and body together.
    SOCK_ParseResult r = SOCK_parse_message(w.buf + *w.read, (size_t)(*w.filled - *w.read),
                                            max_length, msg, &needed);
    if (r == SOCK_MSG_COMPLETE) {
        *w.read += (int32_t)needed;
        if (msg->type == 'V') {
            const int32_t n = landing_size(self, msg->length, msg->body);
            if (n >= 0) {
                // Skips the length word, so the target receives the result alone.
                if (n) memcpy(self->payload_dst, msg->body + 4, (size_t)n);
                landed(self, n, msg->body, msg);
            }
        }
        return 1;
    }
    if (r == SOCK_MSG_BAD_LENGTH) {
        SOCK_set_error(self, SOCK_ERR_READ, kTextBadLength);
        return 0;
    }

    // The message straddles refills: header first, then the body into
    // msg_buffer, sized from the length word up to SOCK_MESSAGE_PRESIZE_LIMIT
    // and grown past it only as bytes arrive.
    uint8_t header[SOCK_MESSAGE_HEADER_SIZE];
    // The header itself may be split between two fills. SOCK_read_n joins the pieces, and from
    // here the bytes count as consumed.
    if (!SOCK_read_n(self, false, header, (int32_t)sizeof header)) return 0;
    SOCK_Message head{};
    // Parsed from the header alone to learn the full size; the body follows separately.
    r = SOCK_parse_message(header, sizeof header, max_length, &head, &needed);
    if (r == SOCK_MSG_BAD_LENGTH) {
        SOCK_set_error(self, SOCK_ERR_READ, kTextBadLength);
        return 0;
    }
    const uint32_t body_len = (uint32_t)(needed - SOCK_MESSAGE_HEADER_SIZE);
    // Gives an empty message a valid body pointer even if msg_buffer has never been allocated.
    static const uint8_t empty_body[1] = {0};
    uint32_t got = 0;
    uint8_t word[4];
    if (header[0] == 'V' && self->payload_cap >= 0 && body_len >= sizeof word) {
        // A function result: its length word decides whether the bytes land
        // at the caller's target without passing through msg_buffer.
        if (!SOCK_read_n(self, false, word, (int32_t)sizeof word)) return 0;
        const int32_t n = landing_size(self, body_len, word);
        if (n >= 0) {
            // Reads straight into the caller's memory; landing_size has checked that n fits.
            if (n && !SOCK_read_n(self, false, self->payload_dst, n)) return 0;
            landed(self, n, word, msg);
            return 1;
        }
        if (!reserve_message(self, std::min(body_len, SOCK_MESSAGE_PRESIZE_LIMIT), 0)) return 0;
        // The word has already left the stream. It goes back to the front of the body, and got
        // starts at 4 so the loop reads on behind it.
        memcpy(self->msg_buffer.get(), word, sizeof word);
        got = sizeof word;
    } else if (!reserve_message(self, std::min(body_len, SOCK_MESSAGE_PRESIZE_LIMIT), 0)) {
        return 0;
    }
    while (got < body_len) {
        if (got == self->msg_capacity) {
            // Only past the presize limit: doubling, never beyond the message.
            const uint32_t cap = (uint32_t)std::min<uint64_t>(uint64_t{self->msg_capacity} * 2, body_len);
            // got is passed as the part to keep, so the bytes received so far survive the move to
            // the larger buffer.
            if (!reserve_message(self, cap, got)) return 0;
        }
        // The capacity can exceed this body when the buffer was kept from an earlier message.
        // Taking the smaller value stops the read at the end of this message.
        const uint32_t chunk = std::min(self->msg_capacity, body_len) - got;
        if (!SOCK_read_n(self, false, self->msg_buffer.get() + got, (int32_t)chunk)) return 0;
        got += chunk;
    }
    msg->type = header[0];
    msg->length = body_len;
    msg->body = body_len ? self->msg_buffer.get() : empty_body;
    return 1;
}

// ---- writing ----

void SOCK_set_blocked_reader(SocketClass *self, int (*reader)(SocketClass *self, void *arg), void *arg) {
    // Lets a blocked send read meanwhile, so that two sides that both wait for the other to read
    // do not get stuck. The reader returns a negative value on failure, 0 when it wants no more
    // input, and a positive one to go on.
    self->blocked_reader = reader;
    self->blocked_reader_arg = reader ? arg : nullptr;
}

// Waits for a byte if none is there and leaves it unread. The byte comes back as 0 to 255, so -1
// for failure cannot be mistaken for one.
int SOCK_peek_type(SocketClass *self) {
    InWindow w = input_window(self, false);
    if (*w.read >= *w.filled) {
        if (!SOCK_fill(self, false)) return -1;
        w = input_window(self, false);
    }
    return w.buf[*w.read];
}

// Does not block: the poll runs with a timeout of 0. True promises some input, not a complete
// message, so a read that follows may still wait.
bool SOCK_input_waiting(SocketClass *self) {
    InWindow w = input_window(self, false);
    // Under a framing, raw bytes read already hold frames not yet opened;
    // a TLS session may hold decrypted bytes the socket no longer shows.
    if (*w.filled > *w.read || (self->framing && self->buffer_filled_in > self->buffer_read_in))
        return true;
    // A block waiting in shared memory cannot be seen without taking its
    // event: only what was read counts there.
    if (by_blocks(self)) return false;
    return SOCK_SSL_pending(self) > 0 || SOCK_poll(self->socket, 0, 0) > 0;
}

// One slice of waiting for the socket to take more bytes, as
// SOCK_wait_for_ready(self, 1, ...). With a blocked reader that still reads
// (*reading), input that arrives meanwhile goes to it first; its reading
// counts as the peer moving (*retry starts again).
static int wait_writable(SocketClass *self, int *retry, bool *reading) {
    if (!*reading) return SOCK_wait_for_ready(self, 1, ++*retry);
    bool readable = false;
    const int ret = wait_ready(self, 1, ++*retry, &readable);
    // Covers failure, an empty slice and plain writability; the reader is called just when input
    // is there.
    if (ret <= 0 || !readable) return ret;
    const int r = self->blocked_reader(self, self->blocked_reader_arg);
    if (r < 0) return -1;
    // Once the reader wants no more, input it left would end every further combined poll at once.
    // Later waits of this send therefore watch for writing alone.
    if (r == 0) *reading = false;
    *retry = 0;
    // Reports ready even if the socket takes nothing yet; the caller simply tries to send again.
    return 1;
}

// Sends n bytes through the transport, waiting with the response time-out
// while the peer reads nothing. 1, or 0 (no error number set here unless the
// wait timed out or the blocked reader failed).
static int SOCK_send_all(SocketClass *self, const uint8_t *p, int32_t n) {
    int retry = 0;
    // Set anew for each call, so a reader that stopped during one send is asked again in the next.
    bool reading = self->blocked_reader != nullptr;
    while (n > 0) {
        SOCK_IoStatus st = SOCK_IO_OK;
        int32_t k = self->transport->send(self, p, n, &st);
        if (k > 0) {
            p += k;
            n -= k;
            // Any progress restarts the count: the time-out limits how long the peer stands still,
            // not how long a large send takes.
            retry = 0;
            continue;
        }
        // No error is set here; SOCK_drain, SOCK_write_n and the flush calls add the text that
        // fits. Some of the bytes may already have been sent.
        if (k == 0) return 0;
        if (st == SOCK_IO_INTERRUPTED) continue;
        if ((st == SOCK_IO_WOULD_BLOCK || st == SOCK_IO_WANT_WRITE) &&
            wait_writable(self, &retry, &reading) >= 0)
            continue;
        // An encrypted transport may need input before it can send. This wait is for the
        // transport's own data, so the blocked reader is left out.
        if (st == SOCK_IO_WANT_READ && SOCK_wait_for_ready(self, 0, ++retry) >= 0) continue;
        return 0;
    }
    return 1;
}

// Sends and empties the raw output buffer. caller names the operation in
// the shared-memory transport's log.
static int SOCK_send_output(SocketClass *self, const char *caller) {
#ifdef _WIN32
    if (SOCK_is_shared_memory(self)) return SHM_write_block(self, caller) == 0;
#else
    (void)caller;
#endif
    const int32_t n = self->buffer_filled_out;
    // Emptied before the send, so after a failure the same bytes are not sent a second time by the
    // next flush.
    self->buffer_filled_out = 0;
    return n == 0 ? 1 : SOCK_send_all(self, self->buffer_out.get(), n);
}

// Passes on a full window of the layer: the raw buffer is sent, the message
// buffer is framed.
static int SOCK_drain(SocketClass *self, bool raw) {
    if (is_plain(self, raw)) {
        if (SOCK_send_output(self, "[SOCK_put_next_byte]")) return 1;
        set_error_if_none(self, SOCK_ERR_WRITE, kTextWrite);
        return 0;
    }
    // On success emit itself has to leave the message buffer empty, because the writers go on at
    // the count it leaves. After a failure the count is reset here and the unsent bytes are lost.
    if (self->framing->emit(self) == 1) return 1;
    self->buffer_filled_out_before_compress = 0;
    set_error_if_none(self, SOCK_ERR_WRITE, kTextWrite);
    return 0;
}

// Appends len bytes to the layer; whatever fills the buffer goes on at once.
// Large writes on the plain layer go straight from src to the transport.
static int SOCK_write_n(SocketClass *self, bool raw, const uint8_t *src, int32_t len) {
    while (len > 0) {
        OutWindow w = output_window(self, raw);
        // Bypasses the buffer just when it is empty, or src would overtake older bytes. With a
        // buffer of 4096 holding 96 and 10000 to write, 4000 are copied and sent with the 96, then
        // the other 6000 go out directly.
        if (*w.filled == 0 && len >= self->buffer_size && is_plain(self, raw) && !by_blocks(self)) {
            if (SOCK_send_all(self, src, len)) return 1;
            set_error_if_none(self, SOCK_ERR_WRITE, kTextWrite);
            return 0;
        }
        // At least one byte is free here, because a full buffer is passed on as soon as it fills;
        // so each turn makes progress.
        const int32_t k = std::min(self->buffer_size - *w.filled, len);
        memcpy(w.buf + *w.filled, src, (size_t)k);
        *w.filled += k;
        src += k;
        len -= k;
        if (*w.filled == self->buffer_size && !SOCK_drain(self, raw)) return 0;
    }
    return 1;
}

// Stores without checking for room: the writers drain a full buffer at once, so one byte is free
// on entry. Draining here when the last place is taken keeps that rule.
int SOCK_put_next_byte(SocketClass *self, uint8_t byte) {
    OutWindow w = output_window(self, false);
    w.buf[(*w.filled)++] = byte;
    return *w.filled < self->buffer_size ? 1 : SOCK_drain(self, false);
}

// A result of 1 means the bytes were accepted, not that they have left; SOCK_flush_output sends
// what is still buffered.
int SOCK_put_n_char(SocketClass *self, const void *buffer, int32_t len) {
    if (!buffer) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextPutNull);
        return 0;
    }
    if (len < 0) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextPutNegative);
        return 0;
    }
    return SOCK_write_n(self, false, static_cast<const uint8_t *>(buffer), len);
}

// Writes below the framing, where finished frames belong. Without a framing it does the same as
// SOCK_put_n_char.
int SOCK_raw_put_n_char(SocketClass *self, const void *buffer, int32_t len) {
    if (!buffer || len < 0) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, buffer ? kTextPutNegative : kTextPutNull);
        return 0;
    }
    return SOCK_write_n(self, true, static_cast<const uint8_t *>(buffer), len);
}

// The terminating NUL is sent as part of the string. A null pointer counts as an empty string and
// sends that one byte.
int SOCK_put_string(SocketClass *self, const char *string) {
    if (!string) string = "";
    const size_t n = strlen(string) + 1;
    // The size with its NUL has to fit the 32-bit length SOCK_write_n takes.
    if (n > (size_t)INT32_MAX) {
        SOCK_set_error(self, SOCK_ERR_WRITE, kTextWrite);
        return 0;
    }
    return SOCK_write_n(self, false, reinterpret_cast<const uint8_t *>(string), (int32_t)n);
}

// With len 2 the low 16 bits are sent without a range check: 70000 goes out as 4464.
int SOCK_put_int(SocketClass *self, int32_t value, int16_t len) {
    if (len != 2 && len != 4) {
        SOCK_set_error(self, SOCK_ERR_PUT_INT_LENGTH, kTextPutIntLength);
        return 0;
    }
    uint8_t tmp[4];
    encode_int(self, tmp, (uint32_t)value, len);
    return SOCK_write_n(self, false, tmp, len);
}

int SOCK_put_int8(SocketClass *self, int64_t value) {
    uint8_t tmp[8];
    encode_int(self, tmp, (uint64_t)value, 8);
    return SOCK_write_n(self, false, tmp, 8);
}

// Mirrors SOCK_get_oid: a len of 4 sends four bytes, other values send eight.
int SOCK_put_oid(SocketClass *self, const Oid *oid) {
    if (!oid) {
        SOCK_set_error(self, SOCK_ERR_NULL_POINTER, kTextPutNull);
        return 0;
    }
    return oid->len == 4 ? SOCK_put_int(self, (int32_t)oid->u.u4, 4)
                         : SOCK_put_int8(self, (int64_t)oid->u.u8);
}

// Works from the top down: waiting message bytes are framed into the raw layer first, then that
// layer is sent. If framing fails, both buffers are dropped, so no incomplete frame goes out with
// a later flush.
int SOCK_flush_output(SocketClass *self) {
    if (self->framing && self->buffer_filled_out_before_compress > 0 &&
        self->framing->emit(self) != 1) {
        self->buffer_filled_out_before_compress = 0;
        self->buffer_filled_out = 0;
        set_error_if_none(self, SOCK_ERR_WRITE, kTextFlush);
        return 0;
    }
    return SOCK_flush_output_direct(self);
}

// Sends the raw buffer alone; message bytes that have not been framed yet stay where they are.
// With nothing buffered on a plain socket it succeeds at once.
int SOCK_flush_output_direct(SocketClass *self) {
    if (SOCK_send_output(self, "[SOCK_flush_output_direct]")) return 1;
    set_error_if_none(self, SOCK_ERR_WRITE, kTextFlush);
    return 0;
}
