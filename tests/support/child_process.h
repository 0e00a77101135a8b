// Runs a piece of a test in a forked child, so that process-wide state (the
// logs, the monitor record, the environment variables, a loaded library)
// starts fresh and dies with the child.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace ombrix::test {

struct ChildOutcome {
    pid_t pid = -1;
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string error;   // what the child reported as wrong; empty when all held
    std::string out;     // the child's standard output
};

// fn returns "" when everything it checked held, else a description of what
// did not. The child ends with _exit, so nothing of the parent's runs twice.
inline ChildOutcome run_in_child(const std::function<std::string()> &fn) {
    ChildOutcome outcome;
    int report[2], out[2];
    if (pipe(report) != 0) {
        outcome.error = "pipe failed";
        return outcome;
    }
    if (pipe(out) != 0) {
        close(report[0]);
        close(report[1]);
        outcome.error = "pipe failed";
        return outcome;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        outcome.error = "fork failed";
        return outcome;
    }
    if (pid == 0) {
        close(report[0]);
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        close(out[1]);
        std::string result = fn();
        fflush(stdout);
        size_t off = 0;
        while (off < result.size()) {
            ssize_t n = write(report[1], result.data() + off, result.size() - off);
            if (n <= 0) break;
            off += (size_t)n;
        }
        _exit(result.empty() ? 0 : 1);
    }
    close(report[1]);
    close(out[1]);
    outcome.pid = pid;
    // Both pipes are drained together so that neither can fill up and stall
    // the child.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {report[0], POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.error};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (outcome.exit_code != 0 && outcome.error.empty())
        outcome.error = "child ended abnormally, status " + std::to_string(status);
    return outcome;
}

}  // namespace ombrix::test
