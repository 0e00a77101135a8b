// The socket layer's system calls: POSIX sockets, or Winsock 2 on Windows.
#include "connection/socket_platform.h"

#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// POSIX needs no process-wide setup, so this and the cleanup exist to let callers run the same
// start and stop sequence on both platforms.
int SOCK_sys_startup() { return 0; }
void SOCK_sys_cleanup() {}

// errno keeps its value only until another call changes it, so read it straight after the failure,
// before logging or closing the socket.
int SOCK_sys_last_error() { return errno; }

// Takes the code as an argument instead of reading errno, so it also serves a code fetched by
// SOCK_sys_pending_error, where 0 means the connect succeeded.
SOCK_IoStatus SOCK_sys_classify(int code) {
    switch (code) {
    case 0:
        return SOCK_IO_OK;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two constants differ, since two case labels of equal value are an
    // error.
    case EWOULDBLOCK:
#endif
        return SOCK_IO_WOULD_BLOCK;
    case EINTR:
        return SOCK_IO_INTERRUPTED;
    case EINPROGRESS:
        return SOCK_IO_IN_PROGRESS;
    case ECONNRESET:
        return SOCK_IO_RESET;
    case EPIPE:
        return SOCK_IO_BROKEN_PIPE;
    default:
        return SOCK_IO_FAILED;
    }
}

const char *SOCK_sys_strerror(int code, char *buf, size_t size) {
    if (size == 0) return buf;
    // The GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char *text = strerror_r(code, buf, size);
    // The GNU variant may return a pointer to its own text and leave buf untouched. Callers rely
    // on buf, so the text is copied in, cut to size if need be.
    if (text != buf) snprintf(buf, size, "%s", text);
#else
    // The POSIX variant returns nonzero for an unknown code or a buffer that is too small; the
    // number then stands in for the text.
    if (strerror_r(code, buf, size) != 0) snprintf(buf, size, "error %d", code);
#endif
    return buf;
}

SOCK_sys_fd SOCK_sys_socket(int family) {
    // SOCK_CLOEXEC sets the flag as the descriptor is created. With a separate fcntl, another
    // thread could fork and exec in between and pass the socket on to the child.
    SOCK_sys_fd fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? SOCK_SYS_INVALID : fd;
}

void SOCK_sys_close(SOCK_sys_fd fd) {
    // The descriptor comes by value, so the caller's copy still holds the old number. Reset it
    // after this call: the system may reuse the number, and a second close would hit an unrelated
    // file.
    if (fd != SOCK_SYS_INVALID) ::close(fd);
}

int SOCK_sys_set_nonblocking(SOCK_sys_fd fd) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and
    // O_NONBLOCK is added to them.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

static int set_int_option(SOCK_sys_fd fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) < 0 ? -1 : 0;
}

int SOCK_sys_set_nodelay(SOCK_sys_fd fd) { return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1); }
int SOCK_sys_set_keepalive(SOCK_sys_fd fd) { return set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1); }
// Sets only the idle time before the first probe; no probes are sent unless SOCK_sys_set_keepalive
// has turned them on.
int SOCK_sys_set_keepidle(SOCK_sys_fd fd, int32_t seconds) {
    return set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, seconds);
}
int SOCK_sys_set_keepintvl(SOCK_sys_fd fd, int32_t seconds) {
    return set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, seconds);
}
int SOCK_sys_set_keepcnt(SOCK_sys_fd fd, int32_t count) {
    return set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, count);
}

int SOCK_sys_connect(SOCK_sys_fd fd, const sockaddr *addr, int32_t len) {
    return ::connect(fd, addr, (socklen_t)len) < 0 ? -1 : 0;
}

int SOCK_sys_pending_error(SOCK_sys_fd fd, int *code) {
    int value = 0;
    socklen_t len = sizeof value;
    // Reading SO_ERROR also clears it, so a second call would report 0 for the same failed
    // connect; keep the first result.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) < 0) return -1;
    *code = value;
    return 0;
}

int32_t SOCK_sys_recv(SOCK_sys_fd fd, void *buf, int32_t len) {
    ssize_t n = ::recv(fd, buf, (size_t)len, 0);
    return n < 0 ? -1 : (int32_t)n;
}

int32_t SOCK_sys_send(SOCK_sys_fd fd, const void *buf, int32_t len) {
    // The count may be less than len, above all on a non-blocking socket; the caller has to send
    // the rest itself.
    ssize_t n = ::send(fd, buf, (size_t)len, MSG_NOSIGNAL);
    return n < 0 ? -1 : (int32_t)n;
}

int SOCK_sys_poll(SOCK_sys_fd fd, int output, int timeout_ms) {
    pollfd p{};
    p.fd = fd;
    p.events = output ? POLLOUT : POLLIN;
    return ::poll(&p, 1, timeout_ms);
}

int SOCK_sys_poll_write_or_read(SOCK_sys_fd fd, int timeout_ms, bool *readable) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLOUT | POLLIN;
    // poll reports POLLHUP and POLLERR without being asked, so a failed peer ends the wait even
    // though only POLLOUT and POLLIN are requested.
    const int n = ::poll(&p, 1, timeout_ms);
    *readable = n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return n;
}

int SOCK_sys_local_address(const char *path, sockaddr_storage *addr, int32_t *len) {
    sockaddr_un un{};
    size_t n = strlen(path);
    // The terminating zero must fit too: with a 108-byte sun_path, a path of 107 characters passes
    // and one of 108 is refused.
    if (n >= sizeof un.sun_path) return -1;
    un.sun_family = AF_UNIX;
    memcpy(un.sun_path, path, n + 1);
    memset(addr, 0, sizeof *addr);
    memcpy(addr, &un, sizeof un);
    *len = (int32_t)sizeof un;
    return 0;
}

const char *SOCK_sys_numeric_address(const sockaddr_storage *addr, int32_t len, char *buf,
                                     size_t size) {
    if (size == 0) return buf;
    buf[0] = '\0';
    if (addr->ss_family == AF_UNIX) {
        const sockaddr_un *un = reinterpret_cast<const sockaddr_un *>(addr);
        // The precision bounds the read to sun_path, which need not be zero-terminated in an
        // address filled in by the system.
        snprintf(buf, size, "%.*s", (int)sizeof un->sun_path, un->sun_path);
        return buf;
    }
    // NI_NUMERICHOST formats the address itself, so no reverse name lookup can delay the caller.
    if (getnameinfo(reinterpret_cast<const sockaddr *>(addr), (socklen_t)len, buf,
                    (socklen_t)size, nullptr, 0, NI_NUMERICHOST) != 0)
        buf[0] = '\0';
    return buf;
}

#else  // _WIN32

#include <mstcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Whether this process's start of Winsock succeeded (and must be matched).
std::atomic<bool> g_started{false};

}  // namespace

int SOCK_sys_startup() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return -1;
    // Another version than the one asked for is not one this layer knows.
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
        // WSAStartup succeeded here and must be balanced at once; g_started stays unset, so a
        // later SOCK_sys_cleanup does not repeat it for this attempt.
        WSACleanup();
        return -1;
    }
    g_started.store(true);
    return 0;
}

void SOCK_sys_cleanup() {
    // The exchange tests and clears the flag in one step, so a cleanup with no successful start
    // before it does nothing, and two threads cannot both act on the same flag.
    if (g_started.exchange(false)) WSACleanup();
}

int SOCK_sys_last_error() { return WSAGetLastError(); }

SOCK_IoStatus SOCK_sys_classify(int code) {
    switch (code) {
    case 0:
        return SOCK_IO_OK;
    case WSAEWOULDBLOCK:
        return SOCK_IO_WOULD_BLOCK;
    case WSAEINTR:
        return SOCK_IO_INTERRUPTED;
    case WSAEINPROGRESS:
    case WSAEALREADY:
        return SOCK_IO_IN_PROGRESS;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return SOCK_IO_RESET;
    case WSAESHUTDOWN:
        return SOCK_IO_BROKEN_PIPE;
    default:
        return SOCK_IO_FAILED;
    }
}

const char *SOCK_sys_strerror(int code, char *buf, size_t size) {
    if (size == 0) return buf;
    // FormatMessageA takes at most 64K characters, so larger sizes are capped before the narrowing
    // to DWORD.
    const DWORD cap = size > 0xFFFF ? 0xFFFF : (DWORD)size;
    // No insert arguments are passed, so placeholders such as %1 in a system text must be left as
    // they are. An unknown code or a buffer too small for the text gives 0, which leads to the
    // numeric fallback.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             (DWORD)code, 0, buf, cap, nullptr);
    if (n == 0) {
        snprintf(buf, size, "error %d", code);
        return buf;
    }
    // The system's texts end in a line break and often a full stop.
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ')) buf[--n] = '\0';
    return buf;
}

SOCK_sys_fd SOCK_sys_socket(int family) {
    SOCK_sys_fd fd = ::socket(family, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return SOCK_SYS_INVALID;
    // A program the library starts (a local server) must not hold the
    // connection open.
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return fd;
}

void SOCK_sys_close(SOCK_sys_fd fd) {
    if (fd != SOCK_SYS_INVALID) ::closesocket(fd);
}

int SOCK_sys_set_nonblocking(SOCK_sys_fd fd) {
    u_long on = 1;
    return ioctlsocket(fd, FIONBIO, &on) == SOCKET_ERROR ? -1 : 0;
}

static int set_int_option(SOCK_sys_fd fd, int level, int name, int value) {
    return setsockopt(fd, level, name, reinterpret_cast<const char *>(&value), sizeof value) == SOCKET_ERROR
               ? -1
               : 0;
}

int SOCK_sys_set_nodelay(SOCK_sys_fd fd) { return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1); }
int SOCK_sys_set_keepalive(SOCK_sys_fd fd) { return set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1); }

// Windows sets idle time and interval together, in milliseconds, and has no
// probe count of its own to set. Either below 1 is refused, as elsewhere.
int SOCK_sys_set_keepalive_vals(SOCK_sys_fd fd, int32_t idle_ms, int32_t interval_ms) {
    if (idle_ms < 1 || interval_ms < 1) {
        // No system call has failed at this point, so the code is set by hand for
        // SOCK_sys_last_error to return.
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    tcp_keepalive vals{};
    vals.onoff = 1;
    vals.keepalivetime = (u_long)idle_ms;
    vals.keepaliveinterval = (u_long)interval_ms;
    DWORD returned = 0;
    return WSAIoctl(fd, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned, nullptr, nullptr) ==
                   SOCKET_ERROR
               ? -1
               : 0;
}

int SOCK_sys_set_keepidle(SOCK_sys_fd fd, int32_t seconds) {
    // Converts to milliseconds, capped to avoid overflow: 60 becomes 60000, 2147483 becomes
    // 2147483000, and anything larger becomes INT32_MAX. The same call fixes the probe interval at
    // one second; SOCK_sys_set_keepalive_vals takes both values.
    return SOCK_sys_set_keepalive_vals(fd, seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000, 1000);
}
// Reports success and changes nothing, as does the probe count below; the interval stays as the
// idle-time call set it.
int SOCK_sys_set_keepintvl(SOCK_sys_fd, int32_t) { return 0; }
int SOCK_sys_set_keepcnt(SOCK_sys_fd, int32_t) { return 0; }

int SOCK_sys_connect(SOCK_sys_fd fd, const sockaddr *addr, int32_t len) {
    return ::connect(fd, addr, (int)len) == SOCKET_ERROR ? -1 : 0;
}

int SOCK_sys_pending_error(SOCK_sys_fd fd, int *code) {
    int value = 0;
    int len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&value), &len) == SOCKET_ERROR) return -1;
    *code = value;
    return 0;
}

int32_t SOCK_sys_recv(SOCK_sys_fd fd, void *buf, int32_t len) {
    int n = ::recv(fd, static_cast<char *>(buf), (int)len, 0);
    return n == SOCKET_ERROR ? -1 : (int32_t)n;
}

int32_t SOCK_sys_send(SOCK_sys_fd fd, const void *buf, int32_t len) {
    int n = ::send(fd, static_cast<const char *>(buf), (int)len, 0);
    return n == SOCKET_ERROR ? -1 : (int32_t)n;
}

namespace {

// One select over one socket. A failed connect shows in the exception set,
// not the write set, so waits for writing watch both.
int select_one(SOCK_sys_fd fd, bool read, bool write, int timeout_ms, bool *readable) {
    fd_set rset, wset, eset;
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    if (read) FD_SET(fd, &rset);
    if (write) FD_SET(fd, &wset);
    FD_SET(fd, &eset);
    timeval tv{};
    timeval *ptv = nullptr;
    // A negative timeout leaves ptv null, which makes select wait without limit, while 0 returns
    // at once. 1500 ms splits into 1 second and 500000 microseconds.
    if (timeout_ms >= 0) {
        tv.tv_sec = timeout_ms / 1000;
        tv.tv_usec = (timeout_ms % 1000) * 1000;
        ptv = &tv;
    }
    // Winsock ignores the first argument. The exception set is passed even for a plain read wait.
    const int n = ::select(0, read ? &rset : nullptr, write ? &wset : nullptr, &eset, ptv);
    if (n == SOCKET_ERROR) return -1;
    // An exception counts as readable, so that the caller's next read brings out the error. On a
    // select failure *readable is left unwritten; check the return value first.
    if (readable) *readable = n > 0 && ((read && FD_ISSET(fd, &rset)) || FD_ISSET(fd, &eset));
    // select counts a socket once per set, so one that is both readable and writable gives 2; test
    // for > 0, not for 1.
    return n;
}

}  // namespace

int SOCK_sys_poll(SOCK_sys_fd fd, int output, int timeout_ms) {
    return select_one(fd, !output, output != 0, timeout_ms, nullptr);
}

int SOCK_sys_poll_write_or_read(SOCK_sys_fd fd, int timeout_ms, bool *readable) {
    return select_one(fd, true, true, timeout_ms, readable);
}

int SOCK_sys_local_address(const char *, sockaddr_storage *, int32_t *) {
    // The Windows builds reach a local server over TCP or shared memory.
    return -1;
}

const char *SOCK_sys_numeric_address(const sockaddr_storage *addr, int32_t len, char *buf,
                                     size_t size) {
    if (size == 0) return buf;
    buf[0] = '\0';
    if (getnameinfo(reinterpret_cast<const sockaddr *>(addr), (socklen_t)len, buf, (DWORD)size, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        buf[0] = '\0';
    return buf;
}

#endif  // _WIN32

// Both socket APIs parse address literals with inet_pton.
bool SOCK_sys_is_ipv4_literal(const char *text) {
    in_addr a;
    // inet_pton returns 1 only for a full four-part address; short forms such as 127.1 give 0 and
    // count as names.
    return inet_pton(AF_INET, text, &a) == 1;
}

bool SOCK_sys_is_ip_literal(const char *text) {
    in6_addr a;
    // Brackets are not part of a literal: ::1 passes, [::1] does not.
    return SOCK_sys_is_ipv4_literal(text) || inet_pton(AF_INET6, text, &a) == 1;
}
