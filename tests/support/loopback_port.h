// A free loopback port for tests that need a refused connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

// A loopback port nothing listens on (bound, then released).
inline int UnusedPort() {
    const auto fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
#ifdef _WIN32
    closesocket(fd);
#else
    close(fd);
#endif
    return ntohs(a.sin_port);
}

}  // namespace ombrix::test
