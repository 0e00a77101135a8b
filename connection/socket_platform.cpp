// POSIX implementation of the socket layer's system calls.
#ifndef _WIN32

#include "connection/socket_platform.h"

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

int SOCK_sys_last_error() { return errno; }

SOCK_IoStatus SOCK_sys_classify(int code) {
    switch (code) {
    case 0:
        return SOCK_IO_OK;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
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
    if (text != buf) snprintf(buf, size, "%s", text);
#else
    if (strerror_r(code, buf, size) != 0) snprintf(buf, size, "error %d", code);
#endif
    return buf;
}

SOCK_sys_fd SOCK_sys_socket(int family) {
    SOCK_sys_fd fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? SOCK_SYS_INVALID : fd;
}

void SOCK_sys_close(SOCK_sys_fd fd) {
    if (fd != SOCK_SYS_INVALID) ::close(fd);
}

int SOCK_sys_set_nonblocking(SOCK_sys_fd fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

static int set_int_option(SOCK_sys_fd fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) < 0 ? -1 : 0;
}

int SOCK_sys_set_nodelay(SOCK_sys_fd fd) { return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1); }
int SOCK_sys_set_keepalive(SOCK_sys_fd fd) { return set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1); }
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
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) < 0) return -1;
    *code = value;
    return 0;
}

int32_t SOCK_sys_recv(SOCK_sys_fd fd, void *buf, int32_t len) {
    ssize_t n = ::recv(fd, buf, (size_t)len, 0);
    return n < 0 ? -1 : (int32_t)n;
}

int32_t SOCK_sys_send(SOCK_sys_fd fd, const void *buf, int32_t len) {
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
    const int n = ::poll(&p, 1, timeout_ms);
    *readable = n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return n;
}

int SOCK_sys_local_address(const char *path, sockaddr_storage *addr, int32_t *len) {
    sockaddr_un un{};
    size_t n = strlen(path);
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
        snprintf(buf, size, "%.*s", (int)sizeof un->sun_path, un->sun_path);
        return buf;
    }
    if (getnameinfo(reinterpret_cast<const sockaddr *>(addr), (socklen_t)len, buf,
                    (socklen_t)size, nullptr, 0, NI_NUMERICHOST) != 0)
        buf[0] = '\0';
    return buf;
}

bool SOCK_sys_is_ipv4_literal(const char *text) {
    in_addr a;
    return inet_pton(AF_INET, text, &a) == 1;
}

bool SOCK_sys_is_ip_literal(const char *text) {
    in6_addr a;
    return SOCK_sys_is_ipv4_literal(text) || inet_pton(AF_INET6, text, &a) == 1;
}

#endif  // !_WIN32
