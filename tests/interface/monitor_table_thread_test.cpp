// The dispatch monitor's table of available addresses, its thread operations,
// and the monitor's life with hosts that refuse or never answer (no server
// needed). A started monitor lives for its process, so every case that starts
// one runs in a child.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/environ.h"
#include "connection/misc.h"
#include "interface/oxal_monitor.h"
#include "monitor_threads.h"
#include "testenv.h"
#include "child_process.h"

using ombrix::test::monitor_thread_running;
using ombrix::test::read_file;
using ombrix::test::run_in_child;
using ombrix::test::TempDir;

namespace {

constexpr unsigned kA = 167772161;  // 10.0.0.1
constexpr unsigned kB = 167772162;  // 10.0.0.2
constexpr unsigned kC = 167772163;  // 10.0.0.3

TEST(MonitorThreadAddress, Numbers) {
    struct Case {
        const char *text;
        unsigned number;
    } cases[] = {
        {"10.0.0.1", 167772161u},
        {"127.0.0.2", 2130706434u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0},
        {"dbhost", 0},
        {"1db.example.com", 0},
        {"", 0},
        {"10.0.0", 0},
        {"10.0.0.1.5", 0},
        {"10.0.0.256", 0},
        {"10.0.0.1 ", 0},
        {"10..0.1", 0},
        {"10.0.0.0001", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(IptoInt(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(IptoInt(nullptr), 0u);
}

// Each case publishes its own table and runs passes over it.
class MonitorThreadTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(XAL_MonitorTestTable(3)); }
    void TearDown() override { XAL_MonitorTestTable(0); }
    // ASSERT_TRUE returns only from Pass, so a case goes on after a failed pass and its later
    // expectations may fail as a consequence. The master may stand anywhere in the list: its flag
    // decides, not its position.
    static void Pass(std::vector<XALMonitorProbe> outcomes) {
        ASSERT_TRUE(XAL_MonitorTestPass(outcomes.data(), (unsigned)outcomes.size()));
    }
    static unsigned Serial(const char *addr) { return getAvailableIPSerialNo(addr); }
    static unsigned EntryIp(unsigned idx) {
        unsigned ip = 0, serial = 0;
        EXPECT_TRUE(XAL_MonitorTestEntry(idx, &ip, &serial));
        return ip;
    }
};

XALMonitorProbe master(unsigned ip) { return {ip, true, true}; }
XALMonitorProbe slave(unsigned ip) { return {ip, true, false}; }
XALMonitorProbe down(unsigned ip) { return {ip, false, false}; }

// Serial 0 means not available, so asking checkAvailableIP for serial 0 must not count as a match
// when there is no table.
TEST(MonitorThreadTableAbsent, GivesNoSerial) {
    ASSERT_TRUE(XAL_MonitorTestTable(0));
    EXPECT_EQ(getAvailableIPSerialNo("10.0.0.1"), 0u);
    EXPECT_FALSE(checkAvailableIP("10.0.0.1", 0));
    EXPECT_FALSE(XAL_MonitorTestEntry(0, nullptr, nullptr));
}

TEST_F(MonitorThreadTable, ListsTheMasterFirstAndTheOthersInOrder) {
    Pass({slave(kA), master(kB), down(kC)});
    EXPECT_EQ(EntryIp(0), kB);
    EXPECT_EQ(EntryIp(1), kA);
    EXPECT_EQ(EntryIp(2), 0u) << "a host that is down";
    EXPECT_NE(Serial("10.0.0.1"), 0u);
    EXPECT_NE(Serial("10.0.0.2"), 0u);
    EXPECT_EQ(Serial("10.0.0.3"), 0u) << "down";
    EXPECT_EQ(Serial("10.0.0.9"), 0u) << "not listed";
    EXPECT_EQ(Serial("dbhost"), 0u) << "a name is never listed, not even as a down entry";
}

TEST_F(MonitorThreadTable, WithoutMasterNothingIsAvailable) {
    Pass({master(kA), slave(kB), slave(kC)});
    ASSERT_NE(Serial("10.0.0.2"), 0u);
    // Two hosts still answer here, but with no master among them none of the three addresses keeps
    // a serial from the pass before.
    Pass({slave(kA), slave(kB), down(kC)});
    EXPECT_EQ(EntryIp(0), 0u);
    for (const char *h : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        EXPECT_EQ(Serial(h), 0u) << h;
        EXPECT_FALSE(checkAvailableIP(h, 1)) << h;
    }
}

TEST_F(MonitorThreadTable, SerialGoesUpWhenAHostComesBack) {
    Pass({master(kA), slave(kB), slave(kC)});
    const unsigned before = Serial("10.0.0.2");
    ASSERT_NE(before, 0u);
    Pass({master(kA), slave(kB), slave(kC)});
    EXPECT_EQ(Serial("10.0.0.2"), before) << "an unchanged pass changes nothing";
    Pass({master(kA), down(kB), slave(kC)});
    EXPECT_EQ(Serial("10.0.0.2"), 0u);
    EXPECT_EQ(Serial("dbhost"), 0u) << "the down entry (ip 0) must not match a name";
    Pass({master(kA), slave(kB), slave(kC)});
    // The entry keeps its count while the host is down, although the lookup answers 0 then. A
    // caller holding the old serial can thus tell that the host went away in between, even if it
    // did not see it down.
    EXPECT_EQ(Serial("10.0.0.2"), before + 1);
}

TEST_F(MonitorThreadTable, FailoverPutsTheNewMasterFirstWithANewSerial) {
    Pass({master(kA), slave(kB), slave(kC)});
    const unsigned old_master = Serial("10.0.0.1");
    const unsigned old_b = Serial("10.0.0.2");
    Pass({down(kA), master(kB), slave(kC)});
    EXPECT_EQ(EntryIp(0), kB);
    EXPECT_EQ(Serial("10.0.0.1"), 0u);
    const unsigned now_b = Serial("10.0.0.2");
    EXPECT_NE(now_b, 0u);
    EXPECT_NE(now_b, old_b) << "moving to entry 0 is a change of topology";
    // The serial belongs to the entry, not to the host: entry 0 changes its address from kA to kB,
    // so kB gets entry 0's old count plus one. With 1 there before, it reads 2.
    EXPECT_EQ(now_b, old_master + 1);
}

TEST_F(MonitorThreadTable, CheckAvailableIpLooksPastTheMaster) {
    Pass({master(kA), slave(kB), down(kC)});
    const unsigned b = Serial("10.0.0.2");
    EXPECT_TRUE(checkAvailableIP("10.0.0.2", b));
    EXPECT_FALSE(checkAvailableIP("10.0.0.2", b + 1));
    EXPECT_FALSE(checkAvailableIP("10.0.0.1", Serial("10.0.0.1"))) << "entry 0 is not searched";
    EXPECT_FALSE(checkAvailableIP("10.0.0.3", 0)) << "a down entry";
    EXPECT_FALSE(checkAvailableIP("dbhost", 0));
}

TEST(MonitorThreadOperations, CreateOnceThenJoin) {
    ThreadHandle handle{};
    ASSERT_EQ(pthread_mutex_init(&handle.cs, nullptr), 0);
    // Static, so that the lambda needs no capture and converts to a plain function pointer, and so
    // that the detached threads below may still count after the test returns.
    static std::atomic<int> runs{0};
    runs = 0;
    auto body = [](void *) -> void * {
        runs++;
        return nullptr;
    };
    ASSERT_EQ(createThreadex(&handle, body, nullptr), 0);
    EXPECT_NE(handle.threadId, pthread_t{});
    // Answers 1 and starts nothing: the count after the join is still 1. The handle must be joined
    // or detached before it can take another thread.
    EXPECT_EQ(createThreadex(&handle, body, nullptr), 1) << "the handle already has its thread";
    EXPECT_EQ(joinThreadex(&handle), 0);
    EXPECT_EQ(handle.threadId, pthread_t{});
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(joinThreadex(&handle), ESRCH);
    EXPECT_EQ(detachThreadex(&handle), ESRCH);

    ASSERT_EQ(createThreadex(&handle, body, nullptr), 0);
    EXPECT_EQ(detachThreadex(&handle), 0);
    EXPECT_EQ(handle.threadId, pthread_t{});

    const pthread_t id = _createThread(body, nullptr);
    ASSERT_NE(id, pthread_t{});
    EXPECT_EQ(_joinThread(id), 0);
    EXPECT_EQ(_createThreadAndRun(body, nullptr), 0);
    EXPECT_EQ(createThreadex(nullptr, body, nullptr), EINVAL);
    pthread_mutex_destroy(&handle.cs);
}

TEST(MonitorThreadStart, RefusesNoHosts) {
    std::string why;
    EXPECT_EQ(XAL_StartMonitor({}, 1, 1, &why), -1);
    EXPECT_NE(why, "");
}

// ---- a real monitor, each in its own process ----

// A TCP socket bound to host:0; listening or not. Its port stays taken while
// the object lives.
struct Port {
    int fd = -1;
    int port = 0;
    // Leaving the port at 0 in the address lets the kernel pick a free one, which getsockname then
    // reports. Without listen, a connect is refused while the port stays reserved; with listen but
    // no accept, the kernel completes the connect and the client waits for an answer that does not
    // come. On failure port stays 0, which marks the object as unusable.
    Port(const char *host, bool listening) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || (listening && listen(fd, 8) != 0) ||
            getsockname(fd, (sockaddr *)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Port() {
        if (fd >= 0) close(fd);
    }
};

std::string conn_str(const char *host, int port) {
    return std::string("Server=") + host + ";Port=" + std::to_string(port) +
           ";Database=TESTDB;UID=ALICE;PWD=Secret.Pw9";
}

// Reads as address/serial: 0/0 is an entry that lists no host, while none means the entry cannot
// be read.
std::string entry_text(unsigned idx) {
    unsigned ip = 0, serial = 0;
    if (!XAL_MonitorTestEntry(idx, &ip, &serial)) return "none";
    return std::to_string(ip) + "/" + std::to_string(serial);
}

TEST(MonitorThreadLife, HostsThatRefuseAreListedDownAndTheStopEndsTheThread) {
    Port refused("127.0.0.1", false);
    ASSERT_NE(refused.port, 0);
    TempDir dir;
    const std::string log = dir.file("engine.log");
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, log.c_str(), DEBUG3) != 0) return "no log";
        HENV env = nullptr;
        if (MY_AllocEnv(&env) != 0) return "no environment";
        std::string why;
        if (XAL_StartMonitor({conn_str("127.0.0.1", refused.port), conn_str("127.0.0.2", refused.port)},
                             0, 60, &why) != 0)
            return "start: " + why;
        if (entry_text(0) != "0/0" || entry_text(1) != "0/0" || entry_text(2) != "0/0")
            return "table " + entry_text(0) + " " + entry_text(1) + " " + entry_text(2);
        if (getAvailableIPSerialNo("127.0.0.1") != 0) return "a refusing host is available";
        if (XAL_StartMonitor({conn_str("127.0.0.3", refused.port)}, 1, 60, &why) != 0)
            return "a second start does not reuse the monitor: " + why;
        // Seen running before the stop, so that its absence afterwards shows that XAL_StopMonitor
        // does not return before the thread has ended.
        if (!monitor_thread_running()) return "no monitor thread seen";
        XAL_StopMonitor();
        if (monitor_thread_running()) return "the monitor thread runs after the stop";
        if (XAL_StartMonitor({conn_str("127.0.0.1", refused.port)}, 1, 1, &why) != -1 || why.empty())
            return "a stopped monitor started again";
        return "";
    });
    EXPECT_EQ(child.error, "");
    const std::string text = read_file(log);
    // The connect line must be found first; in an empty log the missing password would prove
    // nothing.
    EXPECT_NE(text.find("monitor Thread: connect 'Server=127.0.0.1;"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secret.Pw9"), std::string::npos) << "the password reached the log";
}

TEST(MonitorThreadLife, SilentHostBoundsThePassAndTheWait) {
    Port silent("127.0.0.3", true);
    ASSERT_NE(silent.port, 0);
    auto child = run_in_child([&]() -> std::string {
        HENV env = nullptr;
        if (MY_AllocEnv(&env) != 0) return "no environment";
        std::string why;
        // With a wait of 0 the start gives up while the silent host still holds up the first pass.
        // The reason's text is checked so that another failure cannot pass for this one. The
        // longer wait below succeeds because the attempt on the silent host ends by itself.
        if (XAL_StartMonitor({conn_str("127.0.0.3", silent.port)}, 1, 0, &why) != -1)
            return "the first pass was already there";
        if (why.find("did not complete a pass") == std::string::npos) return "reason: " + why;
        if (XAL_StartMonitor({conn_str("127.0.0.3", silent.port)}, 1, 60, &why) != 0)
            return "the pass never completed: " + why;
        if (entry_text(1) != "0/0") return "the silent host is listed: " + entry_text(1);
        XAL_StopMonitor();
        return "";
    });
    EXPECT_EQ(child.error, "");
}

// The process ends while the monitor runs: its exit stops the monitor before
// anything it uses goes (under the thread sanitizer a race fails the exit).
TEST(MonitorThreadLife, ProcessExitsWithTheMonitorRunning) {
    Port silent("127.0.0.3", true);
    Port refused("127.0.0.1", false);
    auto child = run_in_child([&]() -> std::string {
        HENV env = nullptr;
        if (MY_AllocEnv(&env) != 0) return "no environment";
        std::string why;
        if (XAL_StartMonitor({conn_str("127.0.0.1", refused.port), conn_str("127.0.0.3", silent.port)}, 1,
                             60, &why) != 0)
            return "start: " + why;
        fflush(stdout);
        // exit runs the exit handlers and static destructors, which _exit would skip. The lambda
        // returns no text this way, so the parent looks at the exit code.
        exit(0);
    });
    EXPECT_EQ(child.exit_code, 0) << child.error;
}

}  // namespace
