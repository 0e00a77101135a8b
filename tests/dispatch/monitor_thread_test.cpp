// The dispatch monitor against real servers: the test cluster, which answers
// on 127.0.0.1 and 127.0.0.2 and is in recovery on neither (so the first is
// taken as the master and the second listed after it), a host that accepts
// connections and never answers, and a replication pair that fails over. The
// monitor lives for its process: each scenario runs in a child.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/query.h"
#include "interface/oxal_monitor.h"
#include "monitor_threads.h"
#include "pair.h"
#include "statement/qresult.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

std::string conn_str(const std::string &host, int port, const std::string &db, const std::string &user,
                     const std::string &password) {
    return "Server=" + host + ";Port=" + std::to_string(port) + ";Database=" + db + ";UID=" + user +
           ";PWD=" + password;
}

// A listener that completes the handshake of every connection and never
// reads a byte.
struct SilentHost {
    int fd = -1;
    int port = 0;
    explicit SilentHost(const char *host) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, (sockaddr *)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentHost() {
        if (fd >= 0) close(fd);
    }
};

// "ip-text/serial" of a table entry, "-" for an unavailable one.
std::string entry(unsigned idx) {
    unsigned ip = 0, serial = 0;
    if (!XAL_MonitorTestEntry(idx, &ip, &serial)) return "none";
    if (ip == 0) return "-";
    in_addr a{htonl(ip)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + "/" + std::to_string(serial);
}

std::string table_text(unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; i++) s += (i ? " " : "") + entry(i);
    return s;
}

// Starts the monitor in this (child) process; "" or what went wrong.
std::string start(const std::vector<std::string> &hosts) {
    HENV env = nullptr;
    if (MY_AllocEnv(&env) != 0) return "no environment";
    std::string why;
    if (XAL_StartMonitor(hosts, 1, 120, &why) != 0) return "start: " + why;
    return "";
}

// Stops the monitor; "" when no thread of it is left.
std::string stop() {
    if (!monitor_thread_running()) return "no monitor thread seen";
    XAL_StopMonitor();
    return monitor_thread_running() ? "the monitor thread runs after the stop" : "";
}

class MonitorThreadCluster : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(load_server_env(&env_, &why)) << why;
    }
    std::string Host(const std::string &host) const {
        return conn_str(host, env_.port, env_.db, env_.user_md5, env_.password_md5);
    }
    ServerEnv env_;
};

TEST_F(MonitorThreadCluster, FirstPassListsTheMasterThenTheOtherHost) {
    auto child = run_in_child([&]() -> std::string {
        if (std::string e = start({Host("127.0.0.1"), Host("127.0.0.2")}); !e.empty()) return e;
        const std::string table = table_text(3);
        if (table != "127.0.0.1/1 127.0.0.2/1 -") return "table " + table;
        if (getAvailableIPSerialNo("127.0.0.2") != 1) return "127.0.0.2 not available";
        if (!checkAvailableIP("127.0.0.2", 1)) return "checkAvailableIP refuses 127.0.0.2";
        return stop();
    });
    EXPECT_EQ(child.error, "");
}

TEST_F(MonitorThreadCluster, SilentHostIsListedDownAndThePassCompletes) {
    SilentHost silent("127.0.0.3");
    ASSERT_NE(silent.port, 0);
    auto child = run_in_child([&]() -> std::string {
        const std::string quiet = conn_str("127.0.0.3", silent.port, env_.db, env_.user_md5, env_.password_md5);
        if (std::string e = start({Host("127.0.0.1"), quiet, Host("127.0.0.2")}); !e.empty()) return e;
        const std::string table = table_text(4);
        if (table != "127.0.0.1/1 - 127.0.0.2/1 -") return "table " + table;
        if (getAvailableIPSerialNo("127.0.0.3") != 0) return "the silent host is available";
        return stop();
    });
    EXPECT_EQ(child.error, "");
}

// What a connect of a session connection to host left: "connected", or its
// last error's SQLSTATE and text.
std::string session_connect(HENV env, const std::string &str, bool dispatch) {
    HDBC h = nullptr;
    if (MY_AllocConnect(env, &h) != 0) return "no connection";
    auto *conn = static_cast<ConnectionClass *>(h);
    conn->dispatch_member = dispatch;
    conn->time_limit = 60;
    std::string outcome = "connected";
    if (MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(str.c_str()), SQL_NTS, nullptr, 0,
                         nullptr, 0) != 0) {
        outcome = "failed";
        for (int i = 1; i <= conn->err_count; i++) {
            int32_t num = 0;
            char *msg = nullptr, *state = nullptr;
            if (DBC_get_error(conn, &num, &msg, &state, i))
                outcome += std::string(" ") + (state ? state : "") + " " + (msg ? msg : "") + ";";
        }
    } else {
        QResultClass *res = DBC_send_query(conn, "select 1", nullptr, DBC_QUERY_INTERNAL);
        if (!res) outcome = "connected, but a query failed";
        else QR_Destructor(res, false);
        MY_Disconnect(conn);
    }
    MY_FreeConnect(conn);
    return outcome;
}

// A dispatch connection stops waiting on a host the table does not list
// (long before its login time-out); one to a listed host works as usual.
TEST_F(MonitorThreadCluster, DispatchConnectionGivesUpOnAnUnlistedHost) {
    SilentHost silent("127.0.0.3");
    ASSERT_NE(silent.port, 0);
    auto child = run_in_child([&]() -> std::string {
        if (std::string e = start({Host("127.0.0.1")}); !e.empty()) return e;
        HENV env = nullptr;
        if (MY_AllocEnv(&env) != 0) return "no environment";
        const std::string quiet = conn_str("127.0.0.3", silent.port, env_.db, env_.user_md5, env_.password_md5);
        std::string outcome = session_connect(env, quiet, true);
        if (outcome.rfind("failed", 0) != 0 || outcome.find("Login timeout") != std::string::npos)
            return "dispatch connection to the unlisted host: " + outcome;
        outcome = session_connect(env, Host("127.0.0.1"), true);
        if (outcome != "connected") return "dispatch connection to the master: " + outcome;
        XAL_StopMonitor();
        return "";
    });
    EXPECT_EQ(child.error, "");
}

// After the primary is killed and the standby promoted, entry 0 names the
// standby, with a serial number that tells the change.
TEST(MonitorThreadPair, FailoverMovesTheStandbyToEntryZero) {
    TempDir dir("ombrix-pair");
    PairEnv pair;
    std::string why;
    ASSERT_TRUE(StartPair(dir.path(), &pair, &why)) << why;
    auto child = run_in_child([&]() -> std::string {
        auto host = [&](const std::string &h) {
            return conn_str(h, pair.port, pair.db, pair.user, pair.user_password);
        };
        if (std::string e = start({host(pair.primary_host), host(pair.standby_host)}); !e.empty()) return e;
        const std::string before = table_text(2);
        if (before != pair.primary_host + "/1 " + pair.standby_host + "/1") return "first pass: " + before;
        std::string why;
        if (!KillPrimary(pair, &why)) return "kill: " + why;
        if (!Promote(pair, &why)) return "promote: " + why;
        const std::string expected = pair.standby_host + "/2";
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (entry(0) != expected && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (entry(0) != expected) return "after the failover: " + table_text(2);
        if (getAvailableIPSerialNo(pair.primary_host.c_str()) != 0) return "the killed primary is available";
        if (getAvailableIPSerialNo(pair.standby_host.c_str()) != 2) return "the new master's serial";
        return stop();
    });
    EXPECT_EQ(child.error, "");
    EXPECT_TRUE(StopPair(pair, &why)) << why;
}

}  // namespace
}  // namespace ombrix::test
