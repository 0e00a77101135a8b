// The Windows connect road over TCP: the start-up message (OS login user,
// auto_shutdown, application name), the driver-connect rule for an empty user
// name, mode checks that stop a connect before the network, refused servers
// with and without AutoStartup, authentication request 7, and a whole session
// with the test server.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/query.h"
#include "loopback_port.h"
#include "statement/qresult.h"
#include "testenv.h"

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Type and printer both sit in the global namespace because gtest finds PrintTo by
// argument-dependent lookup. Moved apart, a failing case would be shown as raw bytes instead of
// its name.
struct PacketCase {
    const char *name;
    std::string settings;
    Pairs expected;  // "<exe>" stands for the program's file name
};

void PrintTo(const PacketCase &c, std::ostream *os) { *os << c.name; }

namespace {

// Winsock calls fail until WSAStartup has succeeded, so this runs before the first test and the
// matching WSACleanup after the last one.
class WinsockEnv : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        _putenv("OMBRIX_CLIENTENCODING=UTF8");
    }
    void TearDown() override { WSACleanup(); }
};
// The initializer registers the environment before main runs the tests. gtest takes ownership of
// the object, so nothing here may delete it.
const auto *const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnv);

// Most significant byte first, whatever the machine's own order: 7 becomes the bytes 00 00 00 07.
// The explicit length 4 is needed because a zero byte would otherwise end the string early.
std::string be32(uint32_t v) {
    const char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    return std::string(b, 4);
}

// Inverse of be32; p must have four readable bytes. Each byte is widened before its shift, since a
// promoted byte of 128 or more shifted by 24 would overflow a signed int.
uint32_t load_be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// The length word counts itself and the body but not the type byte. A 4-byte body therefore gives
// length 8 in a message of 9 bytes.
std::string Message(char type, const std::string &body) { return std::string(1, type) + be32((uint32_t)body.size() + 4) + body; }

// An error reply of fields, each a letter and a zero-terminated text, with one more zero to close
// the list. The count is explicit because the literal holds zero bytes: 7 + 7 + 18 + 1 = 33. A
// changed text needs a new count.
std::string Refusal() {
    return Message('E', std::string("SFATAL\0C28000\0Mscripted refusal\0\0", 33));
}

// A loopback listener that takes one connection, records the start-up
// message it receives, answers with `reply` and then waits (a bounded time)
// for the client to close.
class StartupPeer {
public:
    // The address keeps port 0, so the system picks a free port and getsockname reads it back.
    // Listening starts before the constructor returns, so a client may connect as soon as it knows
    // port(), even if the thread has not reached accept yet. The thread starts last, when every
    // field it uses is set.
    explicit StartupPeer(std::string reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        int len = sizeof addr;
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        EXPECT_EQ(listen(listener_, 4), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread uses listener_, so the socket is closed after the join. Startup() may have joined
    // already, hence the joinable test.
    ~StartupPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        closesocket(listener_);
    }
    StartupPeer(const StartupPeer &) = delete;
    StartupPeer &operator=(const StartupPeer &) = delete;

    int port() const { return port_; }
    // Waits for the session to end; the start-up bytes (empty when none came).
    std::string Startup() {
        // stop_ ends just the wait for a connection; a session already accepted runs to its end.
        // The join is what makes startup_ readable here without a lock. A second call returns the
        // same bytes.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return startup_;
    }
    int connections() const { return connections_; }

private:
    // Winsock ignores the first argument of select. The time is split into seconds and
    // microseconds: 100 ms gives {0, 100000} and 10000 ms gives {10, 0}. On a listener, true means
    // a connection is waiting; on a connected socket it can also mean the other side closed, which
    // the following recv then reports. A timeout and an error both give false.
    static bool Readable(SOCKET s, int ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        return select(0, &set, nullptr, nullptr, &tv) == 1;
    }
    // TCP may deliver a message in pieces, so this loops until n bytes are in. The ten seconds
    // apply to each piece, not to the whole read. False means a timeout, a close or an error, and
    // out may then be partly filled.
    static bool ReadN(SOCKET s, char *out, int n) {
        for (int got = 0; got < n;) {
            if (!Readable(s, 10000)) return false;
            const int r = recv(s, out + got, n - got, 0);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }
    void Serve() {
        // Waits while the test connects; a test that expects no connection
        // ends the wait through Startup() or the destructor.
        for (int waited = 0; waited < 30000 && !stop_; waited += 100) {
            // Waiting in slices of 100 ms lets stop_ take effect quickly; 300 empty slices, about
            // 30 seconds, end the thread without a connection.
            if (!Readable(listener_, 100)) continue;
            SOCKET s = accept(listener_, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            connections_++;
            // A start-up message has no type byte, so the length word comes first.
            char head[4];
            if (ReadN(s, head, 4)) {
                const uint32_t len = load_be32(reinterpret_cast<unsigned char *>(head));
                // Eight bytes are the length and version words, the least a start-up message can
                // hold. The lower bound also keeps len - 4 from wrapping round, and the upper one
                // limits the allocation. Outside the range startup_ stays empty, yet the reply is
                // still sent.
                if (len >= 8 && len < 65536) {
                    std::string body(len - 4, '\0');
                    if (ReadN(s, body.data(), (int)body.size())) startup_ = std::string(head, 4) + body;
                }
            }
            send(s, reply_.data(), (int)reply_.size(), 0);
            // Read until the client closes (or gives up).
            char sink[512];
            // Closing a socket with unread input can reset the connection and cost the client the
            // reply, so input is drained first. The loop ends on a close, an error or ten quiet
            // seconds.
            while (Readable(s, 10000) && recv(s, sink, sizeof sink, 0) > 0) {
            }
            closesocket(s);
            return;
        }
    }

    std::string reply_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    // Written by the test's thread while Serve reads it, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // A plain string, written by the thread and read after the join in Startup().
    std::string startup_;
};


// The name/value pairs of a version-3 start-up message; a failure is an
// assertion of the caller's test.
Pairs StartupPairs(const std::string &msg) {
    // The layout is a length word, a version word, zero-terminated names and values in turn, and
    // one closing zero, so 9 bytes is the minimum. EXPECT_GE does not leave the function, so the
    // size is tested again before the words are read.
    Pairs out;
    EXPECT_GE(msg.size(), 9u);
    if (msg.size() < 9) return out;
    const auto *p = reinterpret_cast<const unsigned char *>(msg.data());
    EXPECT_EQ(load_be32(p), msg.size()) << "the length word counts the whole message";
    // The major version is in the upper 16 bits and the minor version, 0, in the lower.
    EXPECT_EQ(load_be32(p + 4), 3u << 16);
    // i stands at the start of a name on each turn. With the pair database and ROAD it goes from 8
    // to 17 for the value and to 22 for the next name; an empty name is the closing zero.
    size_t i = 8;
    while (i < msg.size() && msg[i] != '\0') {
        const std::string name = msg.c_str() + i;
        i += name.size() + 1;
        // A message cut off after a name yields an empty value instead of a read past the end; the
        // check below the loop then reports the wrong length.
        const std::string value = i < msg.size() ? msg.c_str() + i : "";
        i += value.size() + 1;
        out.emplace_back(name, value);
    }
    EXPECT_EQ(i, msg.size() - 1) << "one closing 0 byte ends the message";
    return out;
}

std::string ProgramFileName() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // returned.
    return s.substr(s.find_last_of("\\/") + 1);
}

// Every connection held by a DbcPtr also has its teardown checked: a result other than 1 fails the
// running test.
struct DbcDeleter {
    void operator()(ConnectionClass *c) const {
        if (c) {
            EXPECT_EQ(DBC_Destructor(c), 1);
        }
    }
};
using DbcPtr = std::unique_ptr<ConnectionClass, DbcDeleter>;

// Holds the connection as well as copies of its last error, so a test can still look into connInfo
// or send queries. rc starts as an error, so a connection that could not be made reads as a failed
// connect. The unique_ptr makes it move-only.
struct Outcome {
    DbcPtr conn;
    RETCODE rc = SQL_ERROR;
    std::string out;
    int32_t number = 0;
    std::string message, sqlstate;
};

Outcome DriverConnect(const std::string &connstr) {
    Outcome o;
    o.conn.reset(DBC_Constructor());
    if (!o.conn) return o;
    // Zeroed, so the output string reads as empty if the call writes nothing to it.
    SQLCHAR out[4096] = {0};
    SQLSMALLINT outlen = 0;
    o.rc = MY_DriverConnect(o.conn.get(), nullptr, reinterpret_cast<const SQLCHAR *>(connstr.c_str()), SQL_NTS,
                            out, sizeof out, &outlen, 0);
    o.out = reinterpret_cast<const char *>(out);
    ConnectionClass *c = o.conn.get();
    if (c->err_count > 0) {
        // Records are numbered from 0, so with three of them index 2 is the newest. With none,
        // number stays 0 and the texts stay empty.
        const int last = c->err_count - 1;
        o.number = c->__error_number[last];
        o.message = c->__error_message[last] ? c->__error_message[last] : "";
        o.sqlstate = c->sqlstate[last];
    }
    return o;
}

// True when some record of the connection carries number and text.
bool HasRecord(const ConnectionClass *c, int32_t number, const std::string &text) {
    // Searches the whole record list, where Outcome keeps just the last entry. The number must be
    // equal; the text may be a part of the message.
    for (int i = 0; i < c->err_count; i++)
        if (c->__error_number[i] == number && c->__error_message[i] &&
            std::string(c->__error_message[i]).find(text) != std::string::npos)
            return true;
    return false;
}

// A temporary folder (made now, removed with its files at the end).
class TempFolder {
public:
    TempFolder() {
        char tmp[MAX_PATH];
        GetTempPathA(sizeof tmp, tmp);
        // Process id and counter keep the folders of parallel runs and of one run apart. The name
        // contains spaces, so connection strings and command lines built from it are exercised
        // with them.
        path_ = std::string(tmp) + "ombrix road " + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter_++);
        EXPECT_TRUE(CreateDirectoryA(path_.c_str(), nullptr)) << path_;
    }
    // RemoveDirectoryA removes an empty folder only, so an owner that puts files in it must delete
    // them first, as DataFolder does.
    ~TempFolder() { RemoveDirectoryA(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::string path_;
};

// Sets (or, with nullptr, removes) a variable of this process's environment,
// which the processes it starts inherit, for the life of the object.
class ScopedVar {
public:
    // This changes the process's environment block, which child processes inherit, and not the C
    // runtime's copy that getenv reads. A null value deletes the variable.
    ScopedVar(const char *name, const char *value) : name_(name) { SetEnvironmentVariableA(name, value); }
    // The variable is deleted, not set back to an earlier value.
    ~ScopedVar() { SetEnvironmentVariableA(name_.c_str(), nullptr); }
    ScopedVar(const ScopedVar &) = delete;
    ScopedVar &operator=(const ScopedVar &) = delete;

private:
    std::string name_;
};

std::string Slashed(std::string s) {
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

// The stand-in server program: beside this program unless OMBRIX_RELAY_EXE names it.
std::string RelayExe() {
    // A variable that is set but empty counts as unset.
    if (const char *exe = getenv("OMBRIX_RELAY_EXE"); exe && *exe) return exe;
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    // The last path part is replaced: C:\t\road.exe gives C:\t\ombrix.exe.
    return s.substr(0, s.find_last_of("\\/")) + "\\ombrix.exe";
}

// True for files and folders alike.
bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A data directory (forward slashes) inside a folder of its own; the stand-in
// server of a data directory ends when the directory goes.
class DataFolder {
public:
    // root_ must stay declared before data_, because members are initialized in declaration order
    // and data_ is built from the root's path.
    DataFolder() : data_(Slashed(root_.path()) + "/data dir") {
        EXPECT_TRUE(CreateDirectoryA(data_.c_str(), nullptr)) << data_;
    }
    ~DataFolder() {
        // The data directory and the ready file go first; root_ is destroyed after this body and
        // can then remove the emptied parent.
        RemoveDirectoryA(data_.c_str());
        DeleteFileA(ready().c_str());
    }
    const std::string &path() const { return data_; }
    // The file lies beside the data directory, not in it, so it does not keep that directory from
    // being removed.
    std::string ready() const { return Slashed(root_.path()) + "/ready.txt"; }

private:
    TempFolder root_;
    std::string data_;
};

// The stand-in server of a data directory over shared memory, relaying to target.
class SharedMemoryServer {
public:
    SharedMemoryServer(const DataFolder &dir, const std::string &target) {
        const std::string exe = RelayExe();
        // Both variables must exist when CreateProcessA runs, because the child gets its copy of
        // the environment then. They go again when the constructor ends.
        ScopedVar t("OMBRIX_RELAY_TARGET", target.c_str());
        ScopedVar r("OMBRIX_RELAY_READY", dir.ready().c_str());
        // Both paths are quoted since they may contain spaces. CreateProcessA takes the command
        // line as a writable buffer, which is why cmd is a non-const string.
        std::string cmd = "\"" + exe + "\" -Z -D \"" + dir.path() +
                          "\" -c enable_shared_memory=true -c enable_tcpip=false";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started_ = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                  &pi_) != 0;
        // Up to 200 waits of 50 ms, about ten seconds. The line after looks once more, so a file
        // that appears during the last wait still counts.
        for (int i = 0; started_ && i < 200 && !Exists(dir.ready()); ++i) Sleep(50);
        ready_ = started_ && Exists(dir.ready());
    }
    ~SharedMemoryServer() {
        // Without a started process the handles in pi_ are not valid.
        if (!started_) return;
        TerminateProcess(pi_.hProcess, 9);
        // TerminateProcess returns before the process is gone; the wait lets it release the data
        // directory before the DataFolder declared earlier is destroyed.
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }
    bool ready() const { return ready_; }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
    bool ready_ = false;
};

// Starts with a semicolon so that it can be appended directly to other settings.
std::string Local(int port) { return ";Server=127.0.0.1;Port=" + std::to_string(port); }

}  // namespace

class WindowsStartupPacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(WindowsStartupPacket, PairsInOrder) {
    const PacketCase &c = GetParam();
    StartupPeer peer(Refusal());
    Outcome o = DriverConnect(c.settings + Local(peer.port()));
    // The driver-connect entry connected (no 100 for an empty OS-login user).
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.number, 28000) << o.message;
    EXPECT_NE(o.message.find("scripted refusal"), std::string::npos) << o.message;
    // The parameter is const and shared, so the placeholder is replaced in a copy.
    Pairs expected = c.expected;
    for (auto &p : expected)
        if (p.second == "<exe>") p.second = ProgramFileName();
    // Comparing the vectors checks order and number as well as content, so an extra or moved pair
    // fails too.
    EXPECT_EQ(StartupPairs(peer.Startup()), expected);
}

// An unquoted database name is expected in upper case, road as ROAD, while the quoted "Road" keeps
// its case. With an OS login the user is one backslash, written as two in the source, even when a
// UID is given. The closing lambda makes the test names, so each case name must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsStartupPacket,
    ::testing::Values(
        PacketCase{"os_login_without_uid",
                   "Database=road;OSAuth=1;ClientEncoding=UTF8",
                   {{"database", "ROAD"}, {"user", "\\"}, {"application_name", "<exe>"},
                    {"client_encoding", "UTF8"}}},
        PacketCase{"os_login_replaces_the_uid",
                   "Database=road;UID=alice;PWD=secret;OSAuth=1;ClientEncoding=UTF8",
                   {{"database", "ROAD"}, {"user", "\\"}, {"application_name", "<exe>"},
                    {"client_encoding", "UTF8"}}},
        PacketCase{"auto_shutdown_after_the_user",
                   "Database=road;OSAuth=1;AutoShutdown=1;ClientEncoding=UTF8",
                   {{"database", "ROAD"}, {"user", "\\"}, {"auto_shutdown", "1"},
                    {"application_name", "<exe>"}, {"client_encoding", "UTF8"}}},
        PacketCase{"named_user_with_app_name_and_auto_shutdown",
                   "Database=\"Road\";UID=alice;AppName=my app;AutoShutdown=1;ClientEncoding=GBK",
                   {{"database", "Road"}, {"user", "alice"}, {"auto_shutdown", "1"},
                    {"application_name", "my app"}, {"client_encoding", "GBK"}}},
        PacketCase{"no_auto_shutdown_when_0",
                   "Database=road;UID=alice;AutoShutdown=0;ClientEncoding=UTF8",
                   {{"database", "ROAD"}, {"user", "alice"}, {"application_name", "<exe>"},
                    {"client_encoding", "UTF8"}}}),
    [](const ::testing::TestParamInfo<PacketCase> &info) { return std::string(info.param.name); });

TEST(WindowsRoad, OsLoginStillChecksTheUserQuotes) {
    StartupPeer peer(Refusal());
    // The quote before alice is never closed. The OS login would replace this name, yet the quote
    // error is expected before a start-up message is sent.
    Outcome o = DriverConnect("Database=road;UID=\"alice;OSAuth=1" + Local(peer.port()));
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.number, 28000);
    EXPECT_NE(o.message.find("Double quote missed in user name"), std::string::npos) << o.message;
    EXPECT_EQ(peer.Startup(), "");
}

TEST(WindowsRoad, DriverInitNeedsAUserOnlyWithoutOsLogin) {
    struct Case {
        const char *in;
        RETCODE rc;
    } cases[] = {
        {"Database=d;UID=u", SQL_SUCCESS},
        {"Database=d", SQL_NO_DATA_FOUND},
        {"Database=d;OSAuth=0", SQL_NO_DATA_FOUND},
        {"Database=d;OSAuth=1", SQL_SUCCESS},
        {"Database=d;OSAuth=2", SQL_SUCCESS},
        {"UID=u;OSAuth=1", SQL_NO_DATA_FOUND},
        {"OSAuth=1", SQL_NO_DATA_FOUND},
    };
    // No server is needed, as the table tests the settings alone. A missing database gives
    // SQL_NO_DATA_FOUND even with an OS login; a missing user does so only when OSAuth is absent
    // or 0. A new connection for each row keeps settings from carrying over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        DbcPtr conn(DBC_Constructor());
        ASSERT_TRUE(conn);
        EXPECT_EQ(MY_DriverInit(conn.get(), nullptr, reinterpret_cast<const SQLCHAR *>(c.in), SQL_NTS), c.rc);
    }
    // Without a user and without an OS login the connect is not even tried.
    StartupPeer peer(Refusal());
    Outcome o = DriverConnect("Database=road" + Local(peer.port()));
    EXPECT_EQ(o.rc, SQL_NO_DATA_FOUND);
    EXPECT_EQ(peer.Startup(), "");
    // A client that connected and closed without sending would also leave the start-up text empty,
    // so the count is checked separately. It is read after Startup(), when the thread has ended.
    EXPECT_EQ(peer.connections(), 0);
}

TEST(WindowsRoad, ModeChecksStopBeforeTheNetwork) {
    struct Case {
        const char *name;
        std::string settings;
        std::string message;
    } cases[] = {
        {"shared memory without a data directory", "ConnMode=SHARED_MEMORY",
         "Missing data directory when using shared memory communication mode."},
        {"unknown mode", "ConnMode=pipe", "pipe is not a valid alternative value for connmode."},
        {"start-up on a remote host", "AutoStartup=1;BinDir=C:\\;DataDir=C:\\;Server=db.example.invalid",
         "Can't startup OmbrixDB on a remote host."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each row, because one peer serves a single connection and Startup() ends
        // it.
        StartupPeer peer(Refusal());
        // A later Server pair wins: the remote case names its own.
        Outcome o = DriverConnect("Database=road;UID=u" + Local(peer.port()) + ";" + c.settings);
        EXPECT_EQ(o.rc, SQL_ERROR);
        EXPECT_EQ(o.number, 65000);
        EXPECT_EQ(o.sqlstate, "HY000");
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(peer.Startup(), "");
        EXPECT_EQ(peer.connections(), 0);
        // The failed check reset the settings.
        EXPECT_STREQ(o.conn->connInfo.database, "");
    }
}

TEST(WindowsRoad, RefusedServerWithoutAutoStartup) {
    Outcome o = DriverConnect("Database=road;UID=u;AutoStartup=0" + Local(ombrix::test::UnusedPort()));
    EXPECT_EQ(o.rc, SQL_ERROR);
    // The last record's number alone does not tell which message was stored, so the text is
    // searched for as well. The number is the SQLSTATE 08001 without its leading zero.
    EXPECT_TRUE(HasRecord(o.conn.get(), 8001, "Could not connect to the server"));
    EXPECT_EQ(o.number, 8001);
    EXPECT_EQ(o.sqlstate, "08001");
}

TEST(WindowsRoad, FailedStartUpEndsTheServerList) {
    // No server program in the bin folder: the start-up fails, and the second
    // server of the list is never tried.
    TempFolder bin, data;
    const int port = ombrix::test::UnusedPort();
    // The bar separates the two servers, and the single port is given once for the list. Both
    // folders exist but are empty.
    Outcome o = DriverConnect("Database=road;UID=u;UseHA=1;Server=127.0.0.1|localhost;Port=" +
                              std::to_string(port) + ";AutoStartup=1;BinDir=" + bin.path() +
                              ";DataDir=" + data.path());
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.number, 8001);
    EXPECT_EQ(o.sqlstate, "08001");
    EXPECT_NE(o.message.find("Start up OmbrixDB failed."), std::string::npos) << o.message;
    EXPECT_FALSE(HasRecord(o.conn.get(), 8001, "Could not connect to server"));
}

TEST(WindowsRoad, AuthenticationRequest7) {
    // The server asks for the Windows exchange and then hangs up on the
    // first token (or none comes): the login fails with the Windows record last.
    StartupPeer peer(Message('R', be32(7)));
    Outcome o = DriverConnect("Database=road;OSAuth=1;ClientEncoding=UTF8" + Local(peer.port()));
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.number, 28000);
    EXPECT_EQ(o.sqlstate, "28000");
    EXPECT_NE(o.message.find("Windows authentication failed"), std::string::npos) << o.message;
    // Shows that the login reached the server, so the error is not one of the checks made before
    // the network.
    EXPECT_FALSE(peer.Startup().empty());
}

class WindowsServerRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // Runs once for the suite. The failure is kept and asserted in SetUp, so each test stops
        // with the reason before using an unfilled env_.
        loaded_ = ombrix::test::load_server_env(&env_, &error);
        if (!loaded_) error_ = error;
    }
    void SetUp() override { ASSERT_TRUE(loaded_) << error_; }
    // extra is appended as it is and must begin with a semicolon.
    static std::string Md5(const std::string &extra = "") {
        return "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
               ";Server=127.0.0.1;Port=" + std::to_string(env_.port) + extra;
    }
    // Returns the first field of a one-row result. A failed query, another row count and a null
    // field all give an empty string, so compare with a non-empty value. The text is copied before
    // QR_Destructor frees the result.
    static std::string Value(ConnectionClass *conn, const char *sql) {
        QResultClass *res = DBC_send_query(conn, sql, nullptr, 0);
        std::string v;
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            v = reinterpret_cast<const char *>(res->backend_tuples[0].value);
        if (res) QR_Destructor(res, false);
        return v;
    }
    static inline ombrix::test::ServerEnv env_;
    static inline bool loaded_ = false;
    static inline std::string error_;
};

TEST_F(WindowsServerRoad, SessionOverTcp) {
    Outcome o = DriverConnect(Md5(";ClientEncoding=UTF8"));
    ASSERT_EQ(o.rc, SQL_SUCCESS) << o.message;
    ConnectionClass *conn = o.conn.get();
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    // No AppName is given, so the server should report this program's file name; the next test
    // covers the named case.
    EXPECT_EQ(Value(conn, "show application_name"), ProgramFileName());
    EXPECT_EQ(Value(conn, "select 40 + 2"), "42");
    EXPECT_NE(o.out.find(";AutoStartup=0;BinDir=;DataDir=;AutoShutdown=0"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("ConnMode"), std::string::npos) << o.out;
    EXPECT_EQ(conn->connInfo.keepalive_idle, 7200000);
}

TEST_F(WindowsServerRoad, AppNameWins) {
    Outcome o = DriverConnect(Md5(";ClientEncoding=UTF8;AppName=road check"));
    ASSERT_EQ(o.rc, SQL_SUCCESS) << o.message;
    EXPECT_EQ(Value(o.conn.get(), "show application_name"), "road check");
}

TEST_F(WindowsServerRoad, SharedMemoryTurnsCompressionOffAndTakesNoServerList) {
    // Checked first so that a missing program is reported by its path and not as a server that is
    // not ready.
    ASSERT_TRUE(Exists(RelayExe())) << RelayExe();
    DataFolder dir;
    // Declaration order matters here: on exit the connection closes first, then the server process
    // ends, and the data directory goes last.
    SharedMemoryServer server(dir, env_.host + ":" + std::to_string(env_.port));
    ASSERT_TRUE(server.ready());
    // A bar in the server name makes no list and no "ServerName is uncorrect";
    // TLS and compression are not asked for over shared memory.
    Outcome o = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                              ";ConnMode=shared_memory;DataDir=" + dir.path() +
                              ";TimeOut=10;Server=one|two;SSLMode=1;UseCompress=1;CompressLevel=3;UseTrans=1;"
                              "ClientEncoding=UTF8");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << o.message;
    ConnectionClass *conn = o.conn.get();
    EXPECT_EQ(Value(conn, "select 'shared'"), "shared");
    const ConnInfo &ci = conn->connInfo;
    EXPECT_STREQ(ci.server, "one|two");
    // The connect string asks for compression at level 3 and for UseTrans=1; the zeros here show
    // that shared memory cleared them.
    EXPECT_EQ(ci.cServers, 0);
    EXPECT_EQ(ci.use_compress, 0);
    EXPECT_EQ(ci.compress_level, 0);
    EXPECT_EQ(ci.use_trans, 0);
    // Compares the whole output string, so a setting added to it breaks this test. The mode comes
    // back in upper case though it was given in lower case, and neither Server nor Port appears.
    EXPECT_EQ(o.out, "DRIVER=;DATABASE=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                         ";ConnMode=SHARED_MEMORY;AutoStartup=0;BinDir=;DataDir=" + dir.path() +
                         ";AutoShutdown=0");
}

TEST_F(WindowsServerRoad, AutoStartupStartsTheLocalServerAndRetriesOnlyIt) {
    const std::string relay = RelayExe();
    ASSERT_TRUE(Exists(relay)) << relay;
    DataFolder dir;  // its removal at the end stops the started server
    // Nothing should be listening on this port, so the first attempt is refused and the automatic
    // start has to supply the server.
    const int port = ombrix::test::UnusedPort();
    // Must be set before the connect and outlive it, because the server started during the connect
    // inherits it. The temporary string lives until the constructor has used it.
    ScopedVar target("OMBRIX_RELAY_TARGET", (env_.host + ":" + std::to_string(env_.port)).c_str());
    // The second server of the list is remote: the mode checks would refuse
    // an attempt on it, so a connect can only come from the first.
    Outcome o = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                              ";UseHA=1;Server=127.0.0.1|db.example.invalid;Port=" + std::to_string(port) +
                              ";AutoStartup=1;BinDir=" + relay.substr(0, relay.find_last_of("\\/")) +
                              ";DataDir=" + dir.path() + ";ClientEncoding=UTF8");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << o.message;
    EXPECT_STREQ(o.conn->connInfo.server, "127.0.0.1");
    EXPECT_EQ(Value(o.conn.get(), "select 'started'"), "started");
    EXPECT_NE(o.out.find(";AutoStartup=1;BinDir="), std::string::npos) << o.out;
}
