// Operating-system calls of the socket layer, kept behind one small set of
// functions so that the Windows build replaces this file's implementation
// and nothing else. Everything here is stateless: no buffers, no errors kept.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET SOCK_sys_fd;
#define SOCK_SYS_INVALID INVALID_SOCKET
#else
#include <netdb.h>
#include <sys/socket.h>
typedef int SOCK_sys_fd;
#define SOCK_SYS_INVALID (-1)
#endif

// What a failed system call means to the socket layer.
enum SOCK_IoStatus {
    SOCK_IO_OK = 0,
    SOCK_IO_WOULD_BLOCK,  // try again when the socket is ready
    SOCK_IO_INTERRUPTED,  // a signal came in; repeat at once
    SOCK_IO_IN_PROGRESS,  // a non-blocking connect is under way
    SOCK_IO_RESET,        // the peer reset the connection
    SOCK_IO_BROKEN_PIPE,  // the peer is gone (writing)
    SOCK_IO_FAILED,       // anything else
    // A TLS session must read, or write, before the call can go on: repeat
    // it once the socket is readable, or writable, whichever way it was called.
    SOCK_IO_WANT_READ,
    SOCK_IO_WANT_WRITE
};

// Starts the system's socket library for the process (Windows: Winsock,
// version 1.1): 0, or -1 when it cannot be had. Each successful start is
// matched by one SOCK_sys_cleanup. Nothing to do on POSIX systems.
int SOCK_sys_startup();
void SOCK_sys_cleanup();

// The system error code of the last failed call on this thread.
int SOCK_sys_last_error();
SOCK_IoStatus SOCK_sys_classify(int code);
// Text of a system error code into buf (always terminated); returns buf.
const char *SOCK_sys_strerror(int code, char *buf, size_t size);

// A stream socket of the family, or SOCK_SYS_INVALID.
SOCK_sys_fd SOCK_sys_socket(int family);
void SOCK_sys_close(SOCK_sys_fd fd);
// Each 0 on success, -1 on failure (the code in SOCK_sys_last_error).
int SOCK_sys_set_nonblocking(SOCK_sys_fd fd);
int SOCK_sys_set_nodelay(SOCK_sys_fd fd);
int SOCK_sys_set_keepalive(SOCK_sys_fd fd);
int SOCK_sys_set_keepidle(SOCK_sys_fd fd, int32_t seconds);
int SOCK_sys_set_keepintvl(SOCK_sys_fd fd, int32_t seconds);
int SOCK_sys_set_keepcnt(SOCK_sys_fd fd, int32_t count);
#ifdef _WIN32
// Keep-alive on, with the idle time and the interval in milliseconds (the
// system's one call for both; it has no probe count).
int SOCK_sys_set_keepalive_vals(SOCK_sys_fd fd, int32_t idle_ms, int32_t interval_ms);
#endif

// 0 connected, -1 with the code in SOCK_sys_last_error (SOCK_IO_IN_PROGRESS
// and friends included).
int SOCK_sys_connect(SOCK_sys_fd fd, const sockaddr *addr, int32_t len);
// The pending error of a connect that finished: 0 with *code set, -1 when it cannot be read.
int SOCK_sys_pending_error(SOCK_sys_fd fd, int *code);

// Bytes moved (> 0), 0 at end of stream (receive only), or -1 with
// SOCK_sys_last_error set. Sends never raise SIGPIPE: a vanished peer is an
// error return, not a signal to the whole process.
int32_t SOCK_sys_recv(SOCK_sys_fd fd, void *buf, int32_t len);
int32_t SOCK_sys_send(SOCK_sys_fd fd, const void *buf, int32_t len);

// One poll for readability (output 0) or writability (output 1); timeout_ms
// -1 waits without limit. > 0 ready, 0 expired, < 0 error.
int SOCK_sys_poll(SOCK_sys_fd fd, int output, int timeout_ms);
// One poll for writability and readability at once: > 0 ready, with
// *readable true when input waits (or the peer hung up or failed, which a
// read reports); 0 expired, < 0 error.
int SOCK_sys_poll_write_or_read(SOCK_sys_fd fd, int timeout_ms, bool *readable);

// The local-socket address of path; -1 when the path does not fit, and
// always on Windows, whose builds have no local-socket transport.
int SOCK_sys_local_address(const char *path, sockaddr_storage *addr, int32_t *len);
// The numeric host text of an address (or the path of a local one) into buf; returns buf.
const char *SOCK_sys_numeric_address(const sockaddr_storage *addr, int32_t len, char *buf,
                                     size_t size);
// True when text is a dotted IPv4 address, which is resolved without a name lookup.
bool SOCK_sys_is_ipv4_literal(const char *text);
// True when text is an IPv4 address in dotted decimal or an IPv6 address: the
// forms whose value the resolver and the certificate's address check agree on.
bool SOCK_sys_is_ip_literal(const char *text);
