// One benchmark attempt in a child process of its own, so that one road's
// heap and peak do not count against the next.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <type_traits>

namespace bench {

// Runs `attempt(&result)` in a child and hands back the result it wrote
// through a pipe. R is a plain struct with an `error` text, which says why
// when the child gave no result.
template <typename R, typename Attempt>
R run_in_child(Attempt attempt) {
    static_assert(std::is_trivially_copyable_v<R>, "the result crosses a pipe as bytes");
    R o{};
    int fds[2];
    if (pipe(fds) != 0) {
        snprintf(o.error, sizeof o.error, "pipe failed");
        return o;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        R mine{};
        attempt(&mine);
        const ssize_t w = write(fds[1], &mine, sizeof mine);
        _exit(w == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
    }
    close(fds[1]);
    size_t have = 0;
    while (pid > 0 && have < sizeof o) {
        const ssize_t r = read(fds[0], reinterpret_cast<char *>(&o) + have, sizeof o - have);
        if (r <= 0) break;
        have += static_cast<size_t>(r);
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (have != sizeof o) {
        o = R{};
        snprintf(o.error, sizeof o.error, "the attempt's process ended without a result (status %d)", status);
    }
    return o;
}

}  // namespace bench
