// A test process that is still running near its time limit prints where
// each of its threads waits and aborts, so a hang reports itself instead of
// only running into ctest's time-out. The limit comes from
// OMBRIX_TEST_WATCHDOG_SECONDS (unset or 0: no watchdog); the stacks come from
// gdb when the machine has it.
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void PrintStacksAndAbort(int seconds) {
    std::fprintf(stderr, "\nwatchdog: the test is still running after %d s; where its threads wait:\n", seconds);
    std::fflush(stderr);
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt 20", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child > 0) {
        // gdb gets a minute at most; the abort follows either way.
        for (int i = 0; i < 600; ++i) {
            if (waitpid(child, nullptr, WNOHANG) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::fprintf(stderr, "watchdog: aborting the hung test\n");
    std::abort();
}

struct Watchdog {
    Watchdog() {
        const char *value = std::getenv("OMBRIX_TEST_WATCHDOG_SECONDS");
        const int seconds = value ? std::atoi(value) : 0;
        if (seconds <= 0) return;
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            PrintStacksAndAbort(seconds);
        }).detach();
    }
};

const Watchdog watchdog;

}  // namespace
#endif
