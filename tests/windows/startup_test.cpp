// Start-up of a local server: the command line the server receives, the
// settings refused before anything is started, the trial connections (paced,
// bounded, never starting a second server, never asking for a shut-down) and
// the whole connect with AutoStartup over TCP and over shared memory.
//
// The "server" is startup_standin.exe copied into a bin folder as ombrix.exe:
// it records how it was started and then exits, stays, or runs the relay
// (the shared-memory tests' stand-in server, built as startup_relay.exe
// beside this program) after a delay. Trials that need an answer the relay
// cannot give (a refused login, counted) meet a small peer in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/query.h"
#include "loopback_port.h"
#include "platform/windows/startup.h"
#include "statement/qresult.h"
#include "testenv.h"

#include <windows.h>

namespace {

using ombrix::test::ServerEnv;
using Clock = std::chrono::steady_clock;

// The start-up called without a login time-out.
constexpr Clock::time_point kNoDeadline{};

// ---------------------------------------------------------------- files

std::string Env(const char *name) {
    char buf[4096];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Sets (or, with an empty value, removes) a variable for this process's
// runtime and for the programs it starts.
void SetEnv(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

std::string ReadWinFile(const std::string &path) {
    std::string text;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A writer may hold the file for a moment.
    for (int attempt = 0; attempt < 50 && h == INVALID_HANDLE_VALUE; attempt++) {
        h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) return text;
        if (h == INVALID_HANDLE_VALUE) Sleep(20);
    }
    if (h == INVALID_HANDLE_VALUE) return text;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(h);
    return text;
}

void RemoveTree(const std::string &dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

// The folder of this test program: the helper programs are built beside it.
std::string ProgramDir() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    const size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

// A helper program: the environment variable's value when set, else the
// program beside this one.
std::string HelperProgram(const char *variable, const char *file) {
    const std::string set = Env(variable);
    return set.empty() ? ProgramDir() + "\\" + file : set;
}

// Lower-case ASCII and forward slashes: how a folder reaches the server's
// command line.
std::string CommandLineForm(std::string s) {
    for (char &c : s) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return s;
}

// ---------------------------------------------------------------- starts

// One start of the stand-in, as it recorded it.
struct Start {
    DWORD pid = 0;
    std::string cmdline;
    std::vector<std::string> args;
    DWORD child = 0;
};

std::vector<Start> ParseStarts(const std::string &text) {
    std::vector<Start> starts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("start ", 0) == 0) {
            starts.emplace_back();
            starts.back().pid = (DWORD)strtoul(line.c_str() + 6, nullptr, 10);
        } else if (starts.empty()) {
            continue;
        } else if (line.rfind("cmdline ", 0) == 0) {
            starts.back().cmdline = line.substr(8);
        } else if (line.rfind("arg ", 0) == 0) {
            starts.back().args.push_back(line.substr(4));
        } else if (line.rfind("child ", 0) == 0) {
            starts.back().child = (DWORD)strtoul(line.c_str() + 6, nullptr, 10);
        }
    }
    return starts;
}

bool ProcessAlive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// Waits a while for a process this test started to end by itself, then ends it.
void EndProcess(DWORD pid) {
    if (!pid) return;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!h) return;
    if (WaitForSingleObject(h, 5000) != WAIT_OBJECT_0) TerminateProcess(h, 9);
    CloseHandle(h);
}

// A scratch server installation: "<temp>\Ombrix Start N\Server Bin" with the
// stand-in as ombrix.exe, and "<temp>\Ombrix Start N\Data Dir". Letters of
// both cases and spaces in every path. Removing it stops the stand-in and
// the relay; any start still alive after that is ended.
class Installation {
public:
    explicit Installation(const std::string &bin_name = "Server Bin") {
        static std::atomic<int> counter{0};
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // A folder nobody used before: process ids come round again, and a
        // run that was killed leaves its folders behind.
        for (int attempt = 0; attempt < 100; attempt++) {
            root_ = std::string(temp) + "Ombrix Start " + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount64()) + "-" + std::to_string(++counter);
            if (CreateDirectoryA(root_.c_str(), nullptr)) break;
        }
        bin_ = root_ + "\\" + bin_name;
        data_ = root_ + "\\Data Dir";
        record_ = root_ + "\\starts.txt";
        CreateDirectoryA(bin_.c_str(), nullptr);
        CreateDirectoryA(data_.c_str(), nullptr);
        const std::string standin = HelperProgram("OMBRIX_STARTUP_STANDIN", "startup_standin.exe");
        installed_ = CopyFileA(standin.c_str(), (bin_ + "\\ombrix.exe").c_str(), FALSE) != 0;
        if (!installed_) problem_ = "cannot copy " + standin;
        SetEnv("OMBRIX_STANDIN_RECORD", record_);
    }
    ~Installation() {
        // Without its data folder the server goes; then its program can go.
        const std::vector<Start> starts = Starts();
        RemoveTree(data_);
        for (const Start &s : starts) {
            EndProcess(s.child);
            EndProcess(s.pid);
        }
        RemoveTree(root_);
        SetEnv("OMBRIX_STANDIN_RECORD", "");
        SetEnv("OMBRIX_STANDIN_MODE", "");
    }
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;

    // A copy of the relay as <root>\Relay\ombrix.exe, since a client checks the
    // program name of the server it meets over shared memory; empty when it
    // cannot be made.
    std::string InstallRelay(const std::string &relay) const {
        const std::string dir = root_ + "\\Relay";
        const std::string copy = dir + "\\ombrix.exe";
        CreateDirectoryA(dir.c_str(), nullptr);
        return CopyFileA(relay.c_str(), copy.c_str(), FALSE) ? copy : std::string();
    }
    bool installed() const { return installed_; }
    const std::string &problem() const { return problem_; }
    const std::string &bin() const { return bin_; }
    const std::string &data() const { return data_; }
    std::vector<Start> Starts() const { return ParseStarts(ReadWinFile(record_)); }
    // Waits (bounded) until the stand-in has recorded a start.
    bool WaitForStart() const {
        for (int i = 0; i < 600; i++) {
            if (!Starts().empty()) return true;
            Sleep(50);
        }
        return false;
    }

private:
    std::string root_, bin_, data_, record_, problem_;
    bool installed_ = false;
};

// ---------------------------------------------------------------- peer

using ombrix::test::UnusedPort;

bool RecvAll(SOCKET s, char *buf, int n) {
    while (n > 0) {
        const int got = recv(s, buf, n, 0);
        if (got <= 0) return false;
        buf += got;
        n -= got;
    }
    return true;
}

uint32_t Be32(const char *p) {
    return (uint32_t)(unsigned char)p[0] << 24 | (uint32_t)(unsigned char)p[1] << 16 |
           (uint32_t)(unsigned char)p[2] << 8 | (uint32_t)(unsigned char)p[3];
}

// A server side that answers every start-up packet with an error: the first
// `starting_up` ones with "the database system is starting up" (the library
// reads 08001 and tries again), later ones with a refused password (28000).
// It records the parameters of every start-up packet.
class RefusingPeer {
public:
    RefusingPeer(int port, int starting_up) : starting_up_(starting_up) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((u_short)port);
        const BOOL yes = TRUE;
        setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&yes), sizeof yes);
        listening_ = bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listener_, 8) == 0;
        if (listening_) thread_ = std::thread([this] { Serve(); });
    }
    ~RefusingPeer() {
        closesocket(listener_);
        if (thread_.joinable()) thread_.join();
    }
    bool listening() const { return listening_; }
    std::vector<std::map<std::string, std::string>> packets() {
        std::lock_guard<std::mutex> lock(mu_);
        return packets_;
    }

private:
    void Serve() {
        for (;;) {
            SOCKET c = accept(listener_, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            Answer(c);
            closesocket(c);
        }
    }
    void Answer(SOCKET c) {
        char head[4];
        if (!RecvAll(c, head, 4)) return;
        const uint32_t len = Be32(head);
        if (len < 8 || len > 65536) return;
        std::string body(len - 4, '\0');
        if (!RecvAll(c, body.data(), (int)body.size())) return;
        std::map<std::string, std::string> params;
        size_t pos = 4;  // after the protocol number
        while (pos < body.size() && body[pos] != '\0') {
            const std::string name = body.c_str() + pos;
            pos += name.size() + 1;
            if (pos >= body.size()) break;
            const std::string value = body.c_str() + pos;
            pos += value.size() + 1;
            params[name] = value;
        }
        int index;
        {
            std::lock_guard<std::mutex> lock(mu_);
            packets_.push_back(params);
            index = (int)packets_.size();
        }
        const bool starting = index <= starting_up_;
        std::string fields;
        fields += std::string("SFATAL") + '\0';
        fields += std::string("C") + (starting ? "57P03" : "28P01") + '\0';
        fields += std::string("M") +
                  (starting ? "the database system is starting up" : "password authentication failed for user") +
                  '\0';
        fields += '\0';
        const uint32_t n = (uint32_t)fields.size() + 4;
        std::string msg = "E";
        msg += (char)(n >> 24);
        msg += (char)(n >> 16);
        msg += (char)(n >> 8);
        msg += (char)n;
        msg += fields;
        send(c, msg.data(), (int)msg.size(), 0);
        shutdown(c, SD_SEND);
        char drain[256];
        while (recv(c, drain, sizeof drain, 0) > 0) {
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    bool listening_ = false;
    int starting_up_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::map<std::string, std::string>> packets_;
};

// ---------------------------------------------------------------- fixture

struct DbcDeleter {
    void operator()(ConnectionClass *c) const {
        if (c) DBC_Destructor(c);
    }
};
using DbcPtr = std::unique_ptr<ConnectionClass, DbcDeleter>;

class StartupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        SetEnv("OMBRIX_CLIENTENCODING", "UTF8");
        std::string error;
        server_loaded_ = ombrix::test::load_server_env(&server_, &error);
        server_error_ = error;
    }
    static void TearDownTestSuite() { WSACleanup(); }

    void SetUp() override { ASSERT_TRUE(install_.installed()) << install_.problem(); }

    // A connection whose settings come from the connect string, not connected.
    static DbcPtr Settings(const std::string &connstr) {
        DbcPtr conn(DBC_Constructor());
        if (conn) {
            const RETCODE rc = MY_DriverInit(conn.get(), nullptr, reinterpret_cast<const SQLCHAR *>(connstr.c_str()),
                                             SQL_NTS);
            EXPECT_EQ(rc, SQL_SUCCESS) << connstr;
        }
        return conn;
    }

    // The keywords of a local server in this installation, started on
    // demand; asked to shut itself down too unless shutdown is false.
    std::string LocalServer(const std::string &mode, int port, int timeout = 30, bool shutdown = true) const {
        return ";ConnMode=" + mode + ";BinDir=" + install_.bin() + ";DataDir=" + install_.data() +
               ";AutoStartup=1;AutoShutdown=" + (shutdown ? "1" : "0") + ";TimeOut=" + std::to_string(timeout) +
               ";Server=127.0.0.1;Port=" + std::to_string(port);
    }

    // Settings for the peer in this process (any user and database).
    DbcPtr PeerSettings(int port, int timeout = 30) const {
        return Settings("Database=TESTDB;UID=ALICE;PWD=secret" + LocalServer("TCPIP", port, timeout));
    }

    // Settings for the test server behind the relay (which knows no
    // shut-down request).
    DbcPtr ServerSettings(const std::string &mode, int port) const {
        return Settings("Database=" + server_.db + ";UID=" + server_.user_md5 + ";PWD=" + server_.password_md5 +
                        LocalServer(mode, port, 30, false));
    }

    // Makes the stand-in start the relay after delay_ms towards the test server.
    void UseRelay(int delay_ms) const {
        const std::string relay = install_.InstallRelay(HelperProgram("OMBRIX_STARTUP_RELAY", "startup_relay.exe"));
        ASSERT_FALSE(relay.empty()) << "cannot copy the relay";
        SetEnv("OMBRIX_STANDIN_MODE", "relay");
        SetEnv("OMBRIX_STANDIN_DELAY_MS", std::to_string(delay_ms));
        SetEnv("OMBRIX_STANDIN_RELAY", relay);
        SetEnv("OMBRIX_RELAY_TARGET", server_.host + ":" + std::to_string(server_.port));
    }

    // The connection answers a query through whatever transport it has.
    static std::string SelectOne(ConnectionClass *conn) {
        QResultClass *res = DBC_send_query(conn, "select 1", nullptr, 0);
        std::string v = "<none>";
        if (res && res->num_total_rows > 0 && res->num_fields > 0 && res->backend_tuples[0].value)
            v.assign(static_cast<const char *>(res->backend_tuples[0].value), (size_t)res->backend_tuples[0].len);
        QR_Destructor(res, false);
        return v;
    }

    static std::string LastError(ConnectionClass *conn) {
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        if (DBC_get_error(conn, &number, &message, &sqlstate, conn->err_count) != 1) return "";
        return std::string(sqlstate ? sqlstate : "") + " " + std::to_string(number) + " " +
               (message ? message : "");
    }

    std::string ExpectedExe() const { return CommandLineForm(install_.bin()) + "/ombrix.exe"; }

    Installation install_;
    static inline ServerEnv server_;
    static inline bool server_loaded_ = false;
    static inline std::string server_error_;
};

// ---------------------------------------------------------------- tests

struct CommandCase {
    const char *name;
    const char *mode;  // as written in the connect string
    bool tcp;
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class StartupCommandLine : public StartupTest, public ::testing::WithParamInterface<CommandCase> {};

// The server receives exactly the command line of its transport, with the
// folders lower-cased, quoted and kept whole though they hold spaces; a
// server that exits at once ends the start-up with -1.
TEST_P(StartupCommandLine, ServerReceivesItsTransportAndExitsAtOnce) {
    const CommandCase &c = GetParam();
    const int port = UnusedPort();
    DbcPtr conn = Settings("Database=TESTDB;UID=ALICE;PWD=secret" + LocalServer(c.mode, port));
    ASSERT_TRUE(conn);
    SetEnv("OMBRIX_STANDIN_MODE", "exit");

    EXPECT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), -1);

    const std::vector<Start> starts = install_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    const std::string data = CommandLineForm(install_.data());
    std::string expected = "\"" + ExpectedExe() + "\" -Z -D \"" + data + "\" -c enable_shared_memory=" +
                           (c.tcp ? "false" : "true") + " -c enable_tcpip=" + (c.tcp ? "true" : "false");
    if (c.tcp) expected += " -p " + std::to_string(port);
    EXPECT_EQ(starts[0].cmdline, expected);
    std::vector<std::string> args = {"-Z", "-D", data, "-c", c.tcp ? "enable_shared_memory=false"
                                                                  : "enable_shared_memory=true",
                                     "-c", c.tcp ? "enable_tcpip=true" : "enable_tcpip=false"};
    if (c.tcp) {
        args.push_back("-p");
        args.push_back(std::to_string(port));
    }
    EXPECT_EQ(starts[0].args, args);
    // The caller's settings are as they were.
    EXPECT_EQ(conn->connInfo.auto_startup, 1);
    EXPECT_EQ(conn->connInfo.auto_shutdown, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartupCommandLine,
                         ::testing::Values(CommandCase{"Tcpip", "TCPIP", true},
                                           CommandCase{"TcpipLowerCase", "tcpip", true},
                                           CommandCase{"SharedMemory", "SHARED_MEMORY", false},
                                           CommandCase{"SharedMemoryMixedCase", "Shared_Memory", false}),
                         [](const ::testing::TestParamInfo<CommandCase> &i) { return std::string(i.param.name); });

struct RefusedCase {
    const char *name;
    const char *field;  // "port", "bin_dir", "data_dir" or "conn_mode"
    const char *value;  // appended to the folder for the folders
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class StartupRefused : public StartupTest, public ::testing::WithParamInterface<RefusedCase> {};

// A setting that cannot go on the command line as one plain argument is
// refused before anything is started.
TEST_P(StartupRefused, NothingIsStarted) {
    const RefusedCase &c = GetParam();
    DbcPtr conn = PeerSettings(UnusedPort());
    ASSERT_TRUE(conn);
    ConnInfo *ci = &conn->connInfo;
    const std::string field = c.field;
    if (field == "port") {
        snprintf(ci->port, sizeof ci->port, "%s", c.value);
    } else if (field == "conn_mode") {
        snprintf(ci->conn_mode, sizeof ci->conn_mode, "%s", c.value);
    } else {
        char *target = field == "bin_dir" ? ci->bin_dir : ci->data_dir;
        const std::string value = std::string(target) + c.value;
        snprintf(target, sizeof ci->bin_dir, "%s", value.c_str());
    }
    SetEnv("OMBRIX_STANDIN_MODE", "stay");

    EXPECT_EQ(StartupOmbrix(ci, kNoDeadline), -1);
    EXPECT_TRUE(install_.Starts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, StartupRefused,
    ::testing::Values(RefusedCase{"PortWithLetters", "port", "54a2"}, RefusedCase{"PortEmpty", "port", ""},
                      RefusedCase{"PortZero", "port", "0"}, RefusedCase{"PortTooLarge", "port", "65536"},
                      RefusedCase{"PortNegative", "port", "-1"}, RefusedCase{"PortWithOption", "port", "1 -c x"},
                      RefusedCase{"PortWithSpace", "port", " 5432"},
                      RefusedCase{"DataDirWithQuote", "data_dir", "\" -c enable_tcpip=true"},
                      RefusedCase{"DataDirWithNewline", "data_dir", "\nx"},
                      // Under a double-byte code page (the suite runs with 936)
                      // the quote follows a lead byte.
                      RefusedCase{"DataDirWithQuoteAfterLeadByte", "data_dir", "\x81\" -c enable_tcpip=true"},
                      RefusedCase{"BinDirWithQuoteAfterLeadByte", "bin_dir", "\x81\" x"},
                      RefusedCase{"BinDirWithQuote", "bin_dir", "\" x"},
                      RefusedCase{"BinDirWithTab", "bin_dir", "\tx"},
                      RefusedCase{"ModeUnknown", "conn_mode", "pipe"}),
    [](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

TEST_F(StartupTest, EmptyFoldersStartNothing) {
    for (const char *which : {"bin_dir", "data_dir"}) {
        DbcPtr conn = PeerSettings(UnusedPort());
        ASSERT_TRUE(conn);
        (std::string(which) == "bin_dir" ? conn->connInfo.bin_dir : conn->connInfo.data_dir)[0] = '\0';
        EXPECT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), -1) << which;
    }
    EXPECT_TRUE(install_.Starts().empty());
}

// A data folder ending in backslashes reaches the server as that folder: the
// backslashes do not swallow the closing quote and the options after it.
TEST_F(StartupTest, DataDirEndingInBackslashStaysOneArgument) {
    DbcPtr conn = PeerSettings(UnusedPort());
    ASSERT_TRUE(conn);
    ConnInfo *ci = &conn->connInfo;
    const std::string data = std::string(ci->data_dir) + "\\\\";
    snprintf(ci->data_dir, sizeof ci->data_dir, "%s", data.c_str());
    SetEnv("OMBRIX_STANDIN_MODE", "exit");

    EXPECT_EQ(StartupOmbrix(ci, kNoDeadline), -1);
    const std::vector<Start> starts = install_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_GE(starts[0].args.size(), 9u);
    EXPECT_EQ(starts[0].args[2], CommandLineForm(install_.data()) + "\\\\");
    EXPECT_EQ(starts[0].args[3], "-c");
    EXPECT_EQ(starts[0].args[8], ci->port);
}

TEST_F(StartupTest, MissingExecutableFails) {
    ASSERT_TRUE(DeleteFileA((install_.bin() + "\\ombrix.exe").c_str()));
    DbcPtr conn = PeerSettings(UnusedPort());
    ASSERT_TRUE(conn);
    EXPECT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), -1);
}

// A server that refuses the trial login answers: the start-up ends after
// that one trial, and the trial asked for no shut-down.
TEST_F(StartupTest, RefusedLoginEndsAtOnce) {
    const int port = UnusedPort();
    RefusingPeer peer(port, 0);
    ASSERT_TRUE(peer.listening());
    DbcPtr conn = PeerSettings(port);
    ASSERT_TRUE(conn);
    SetEnv("OMBRIX_STANDIN_MODE", "stay");

    EXPECT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), 0);

    const auto packets = peer.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].count("auto_shutdown"), 0u);
    EXPECT_EQ(packets[0].at("user"), "ALICE");
    // The server may not have got as far as recording its start yet.
    ASSERT_TRUE(install_.WaitForStart());
    const std::vector<Start> starts = install_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(ProcessAlive(starts[0].pid));
}

// Trials refused for a while (nothing listens, then the server says it is
// starting up) go on until the server answers otherwise; none of them starts
// another server or asks for a shut-down, though the caller's settings ask
// for both, and the caller's server list is its own.
TEST_F(StartupTest, TrialsGoOnWithoutStartingAnotherServer) {
    const int port = UnusedPort();
    DbcPtr conn = PeerSettings(port);
    ASSERT_TRUE(conn);
    // The list a connect has built; the connection frees it when it goes.
    ConnInfo *ci = &conn->connInfo;
    ci->pServers = static_cast<char **>(calloc(1, sizeof(char *)));
    ASSERT_TRUE(ci->pServers);
    ci->pServers[0] = _strdup("127.0.0.1");
    ci->cServers = 1;
    char **list = ci->pServers;
    SetEnv("OMBRIX_STANDIN_MODE", "stay");

    std::unique_ptr<RefusingPeer> peer;
    std::thread late([&] {
        if (!install_.WaitForStart()) return;
        Sleep(700);  // refused connects meanwhile
        peer = std::make_unique<RefusingPeer>(port, 3);
    });
    const int result = StartupOmbrix(&conn->connInfo, kNoDeadline);
    late.join();

    EXPECT_EQ(result, 0);
    ASSERT_TRUE(peer && peer->listening());
    const auto packets = peer->packets();
    ASSERT_EQ(packets.size(), 4u);  // three "starting up", then the refusal
    for (const auto &p : packets) EXPECT_EQ(p.count("auto_shutdown"), 0u);
    EXPECT_EQ(install_.Starts().size(), 1u);
    ASSERT_EQ(ci->pServers, list);
    EXPECT_EQ(ci->cServers, 1);
    EXPECT_STREQ(ci->pServers[0], "127.0.0.1");
    EXPECT_EQ(conn->connInfo.auto_startup, 1);
    EXPECT_EQ(conn->connInfo.auto_shutdown, 1);
}

// A server process that lives but never accepts a connection: the trials
// stop at the TimeOut setting, and the process is left running.
TEST_F(StartupTest, ServerThatNeverAcceptsIsGivenUpAndLeftRunning) {
    DbcPtr conn = PeerSettings(UnusedPort(), 2);
    ASSERT_TRUE(conn);
    SetEnv("OMBRIX_STANDIN_MODE", "stay");

    EXPECT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), -1);

    const std::vector<Start> starts = install_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(ProcessAlive(starts[0].pid));
}

// A login time-out that has passed before the start-up starts nothing.
TEST_F(StartupTest, PassedLoginDeadlineStartsNothing) {
    DbcPtr conn = PeerSettings(UnusedPort());
    ASSERT_TRUE(conn);
    SetEnv("OMBRIX_STANDIN_MODE", "stay");

    EXPECT_EQ(StartupOmbrix(&conn->connInfo, Clock::now() - std::chrono::milliseconds(1)), -1);
    Sleep(300);  // a start, had there been one, would have recorded itself by now
    EXPECT_TRUE(install_.Starts().empty());
}

struct LoginDeadlineCase {
    const char *name;
    const char *mode;
    bool hold_start;  // the relay serves but never lets a client in
};

void PrintTo(const LoginDeadlineCase &c, std::ostream *os) { *os << c.name; }

class StartupLoginDeadline : public StartupTest, public ::testing::WithParamInterface<LoginDeadlineCase> {};

// A started server that never lets a connection in: with a TimeOut far off,
// the connect's login time-out ends the start-up and its trials (a trial
// stuck in a shared-memory handshake included), and the connect reports
// the time-out. The server is left running.
TEST_P(StartupLoginDeadline, EndsTheStartupAndItsTrials) {
    const LoginDeadlineCase &c = GetParam();
    DbcPtr conn = Settings("Database=TESTDB;UID=ALICE;PWD=secret" + LocalServer(c.mode, UnusedPort(), 60, false));
    ASSERT_TRUE(conn);
    conn->time_limit = 2;
    if (c.hold_start) {
        ASSERT_NO_FATAL_FAILURE(UseRelay(0));
        SetEnv("OMBRIX_RELAY_TARGET", "127.0.0.1:1");  // never reached
        SetEnv("OMBRIX_RELAY_HOLD_START", "1");
    } else {
        SetEnv("OMBRIX_STANDIN_MODE", "stay");
    }

    const Clock::time_point begun = Clock::now();
    const char connected = DBC_connect(conn.get(), 0, nullptr);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    SetEnv("OMBRIX_RELAY_HOLD_START", "");

    EXPECT_EQ(connected, 0);
    const std::string error = LastError(conn.get());
    EXPECT_EQ(error.rfind("HYT00 8001 Login timeout expired", 0), 0u) << error;
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 5000);
    const std::vector<Start> starts = install_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(ProcessAlive(starts[0].pid));
}

INSTANTIATE_TEST_SUITE_P(Transports, StartupLoginDeadline,
                         ::testing::Values(LoginDeadlineCase{"TcpipNothingListens", "TCPIP", false},
                                           LoginDeadlineCase{"SharedMemoryNoListenArea", "SHARED_MEMORY", false},
                                           LoginDeadlineCase{"SharedMemoryStartHeld", "SHARED_MEMORY", true}),
                         [](const ::testing::TestParamInfo<LoginDeadlineCase> &i) {
                             return std::string(i.param.name);
                         });

// The connect road: a refused TCP connect with AutoStartup starts the server,
// whose start fails when it exits at once.
TEST_F(StartupTest, ConnectReportsAServerThatExits) {
    DbcPtr conn = PeerSettings(UnusedPort());
    ASSERT_TRUE(conn);
    SetEnv("OMBRIX_STANDIN_MODE", "exit");

    EXPECT_EQ(DBC_connect(conn.get(), 0, nullptr), 0);

    const std::string error = LastError(conn.get());
    EXPECT_EQ(error.rfind("08001 8001 Start up OmbrixDB failed.", 0), 0u) << error;
    EXPECT_EQ(install_.Starts().size(), 1u);
}

struct ServeCase {
    const char *name;
    const char *mode;
    int delay_ms;  // the server refuses connections this long after its start
};

void PrintTo(const ServeCase &c, std::ostream *os) { *os << c.name; }

// The tests that reach the test server through the relay.
class StartupServer : public StartupTest {};
class StartupServerTransports : public StartupTest, public ::testing::WithParamInterface<ServeCase> {};

// A server in folders with spaces, started by the connect itself, slow to
// listen: the connect waits for it and then works for real.
TEST_P(StartupServerTransports, ConnectStartsTheServerAndUsesIt) {
    ASSERT_TRUE(server_loaded_) << server_error_;
    const ServeCase &c = GetParam();
    const int port = UnusedPort();
    DbcPtr conn = ServerSettings(c.mode, port);
    ASSERT_TRUE(conn);
    ASSERT_NO_FATAL_FAILURE(UseRelay(c.delay_ms));

    ASSERT_EQ(DBC_connect(conn.get(), 0, nullptr), 1) << LastError(conn.get());
    EXPECT_EQ(SelectOne(conn.get()), "1");

    const std::vector<Start> starts = install_.Starts();
    ASSERT_EQ(starts.size(), 1u);
    const bool tcp = std::string(c.mode) == "TCPIP";
    EXPECT_EQ(starts[0].cmdline.rfind("\"" + ExpectedExe() + "\" -Z -D \"" + CommandLineForm(install_.data()) +
                                          "\" -c enable_shared_memory=" + (tcp ? "false" : "true"),
                                      0),
              0u)
        << starts[0].cmdline;
    EXPECT_NE(starts[0].child, 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, StartupServerTransports,
                         ::testing::Values(ServeCase{"Tcpip", "TCPIP", 1500},
                                           ServeCase{"SharedMemory", "SHARED_MEMORY", 1500}),
                         [](const ::testing::TestParamInfo<ServeCase> &i) { return std::string(i.param.name); });

// Started directly, the server is ready when the call returns: a connect
// without AutoStartup then finds it.
TEST_F(StartupServer, ServerIsReadyWhenStartupReturns) {
    ASSERT_TRUE(server_loaded_) << server_error_;
    const int port = UnusedPort();
    DbcPtr conn = ServerSettings("TCPIP", port);
    ASSERT_TRUE(conn);
    ASSERT_NO_FATAL_FAILURE(UseRelay(800));

    ASSERT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), 0);
    conn->connInfo.auto_startup = 0;
    ASSERT_EQ(DBC_connect(conn.get(), 0, nullptr), 1) << LastError(conn.get());
    EXPECT_EQ(SelectOne(conn.get()), "1");
    EXPECT_EQ(install_.Starts().size(), 1u);
}

// Code pages with double-byte characters whose second byte reads as an ASCII
// capital (936: 0x81 0x41; 932: 0x83 0x41, katakana A). Lower-casing that byte
// would name another folder, where no server is.
struct CodePageCase {
    UINT code_page;
    const char *character;
};

class StartupCodePage : public StartupTest {};

TEST_F(StartupCodePage, DoubleByteFolderKeepsItsBytes) {
    static const CodePageCase kCases[] = {{936, "\x81\x41"}, {932, "\x83\x41"}};
    const CodePageCase *c = nullptr;
    for (const CodePageCase &k : kCases)
        if (k.code_page == GetACP()) c = &k;
    if (!c) GTEST_SKIP() << "needs the ANSI code page 936 or 932 (LC_ALL=zh_CN.GBK or ja_JP.SJIS)";
    Installation install(std::string("Server ") + c->character + " Bin");
    // Wine stores the name in the Unix locale's character set: without that
    // locale (LOCPATH) the folder cannot be made. The code-page entries of
    // the suite run this case with it, and count a skip as a failure.
    if (!install.installed()) GTEST_SKIP() << "the folder cannot be made here: " << install.problem();
    DbcPtr conn = Settings("Database=TESTDB;UID=ALICE;PWD=secret;ConnMode=TCPIP;BinDir=" + install.bin() +
                           ";DataDir=" + install.data() + ";AutoStartup=1;Server=127.0.0.1;Port=" +
                           std::to_string(UnusedPort()));
    ASSERT_TRUE(conn);
    SetEnv("OMBRIX_STANDIN_MODE", "exit");

    EXPECT_EQ(StartupOmbrix(&conn->connInfo, kNoDeadline), -1);

    const std::vector<Start> starts = install.Starts();
    ASSERT_EQ(starts.size(), 1u) << "the server in the double-byte folder was not started";
    EXPECT_NE(starts[0].cmdline.find(std::string("/server ") + c->character + " bin/ombrix.exe\""),
              std::string::npos)
        << starts[0].cmdline;
}

}  // namespace
