// A test case that is still running near its time limit prints where each
// of the process's threads waits and aborts, so a hang reports itself instead
// of only running into ctest's time-out. The limit comes from
// OMBRIX_TEST_WATCHDOG_SECONDS (unset or 0: no watchdog) and counts from the
// start of each case, so a process that runs many cases (a shard) gives each
// the same time; the stacks come from
// gdb when the machine has it. An alarm signal rather than a thread of its
// own: a test process stays single-threaded until the test starts threads,
// so its forked children may start threads of their own (ThreadSanitizer
// refuses that after a multi-threaded fork), and the alarm is not inherited.
#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

char g_pid[24];

void Say(const char *text) {
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// Only async-signal-safe calls from here on.
void OnAlarm(int) {
    Say("\nwatchdog: the test is still running near its time limit; where its threads wait:\n");
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "-batch", "-nx", "-p", g_pid, "-ex", "thread apply all bt 20",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child > 0) waitpid(child, nullptr, 0);
    Say("watchdog: aborting the hung test\n");
    abort();
}

// Arms the alarm again as each case starts.
class Rearm : public testing::EmptyTestEventListener {
public:
    explicit Rearm(unsigned seconds) : seconds_(seconds) {}
    void OnTestStart(const testing::TestInfo &) override { alarm(seconds_); }

private:
    unsigned seconds_;
};

struct Watchdog {
    Watchdog() {
        const char *value = std::getenv("OMBRIX_TEST_WATCHDOG_SECONDS");
        const int seconds = value ? std::atoi(value) : 0;
        if (seconds <= 0) return;
        // The pid as text now: the handler may not format.
        char digits[24];
        int n = 0;
        for (unsigned long pid = static_cast<unsigned long>(getpid()); pid; pid /= 10)
            digits[n++] = static_cast<char>('0' + pid % 10);
        for (int i = 0; i < n; ++i) g_pid[i] = digits[n - 1 - i];
        g_pid[n] = '\0';
        struct sigaction sa {};
        sa.sa_handler = OnAlarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        alarm(static_cast<unsigned>(seconds));
        // GoogleTest owns and deletes the listener.
        testing::UnitTest::GetInstance()->listeners().Append(
            new Rearm(static_cast<unsigned>(seconds)));
    }
};

const Watchdog watchdog;

}  // namespace
#endif
