// The bytes on the wire of a benchmark road: the kernel's counters of every
// TCP socket the process holds (one road runs in a process of its own, so
// they are its connection's). Kept in a file of its own: the kernel's
// tcp_info, which has these counters, clashes with the C library's.
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench_common.h"

namespace bench {

void wire_bytes(int64_t *in, int64_t *out) {
    *in = 0;
    *out = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return;
    const int own = dirfd(d);
    while (const dirent *e = readdir(d)) {
        char *end = nullptr;
        const long fd = strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || fd == own) continue;
        tcp_info info;
        memset(&info, 0, sizeof info);
        socklen_t len = sizeof info;
        // Fails (ENOTSOCK, EOPNOTSUPP) for anything but a TCP socket.
        if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) continue;
        if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) continue;
        *in += static_cast<int64_t>(info.tcpi_bytes_received);
        *out += static_cast<int64_t>(info.tcpi_bytes_acked);
    }
    closedir(d);
}

}  // namespace bench
