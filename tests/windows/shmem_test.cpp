// The shared-memory transport against the stand-in server (ombrix.exe, the
// relay of this folder): object names, blocks, hostile peers, the handshake's
// failures, and the connect road over it to the test server.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/socket.h"
#include "platform/windows/shmem.h"
#include "statement/qresult.h"
#include "testenv.h"

namespace {

using ombrix::test::ServerEnv;

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

std::string slashes(std::string s) {
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string module_dir() {
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

// A data directory of mixed case in the temporary folder, removed with what it holds.
class DataDir {
public:
    DataDir() {
        static int serial = 0;
        char tmp[MAX_PATH];
        GetTempPathA(sizeof tmp, tmp);
        root_ = slashes(tmp) + "OmbrixShm" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++serial);
        path_ = root_ + "/Data Dir";
        CreateDirectoryA(root_.c_str(), nullptr);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~DataDir() {
        remove_data();
        DeleteFileA(file("record.txt").c_str());
        DeleteFileA(file("ready.txt").c_str());
        RemoveDirectoryA(root_.c_str());
    }
    void remove_data() { RemoveDirectoryA(path_.c_str()); }
    const std::string &path() const { return path_; }
    std::string prefix() const { return lower(path_); }
    // Kept beside the data directory, so the relay's watch on it is unaffected.
    std::string file(const std::string &name) const { return root_ + "/" + name; }

private:
    std::string root_, path_;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> recorded(const DataDir &dir) { return lines_of(read_file(dir.file("record.txt"))); }

// Waits until the relay has recorded n blocks (it records before it lets the client go on).
std::vector<std::string> recorded_blocks(const DataDir &dir, size_t n) {
    std::vector<std::string> got;
    for (int i = 0; i < 200 && (got = recorded(dir)).size() < n; ++i) Sleep(25);
    return got;
}

// The relay as the server of a data directory, with its test knobs.
class Relay {
public:
    Relay(const DataDir &dir, const std::map<std::string, std::string> &knobs,
          const std::string &target = "127.0.0.1:1") {
        const char *exe_env = getenv("OMBRIX_RELAY_EXE");
        const std::string exe = exe_env && *exe_env ? exe_env : module_dir() + "\\ombrix.exe";
        std::map<std::string, std::string> env = knobs;
        env["OMBRIX_RELAY_TARGET"] = target;
        env["OMBRIX_RELAY_READY"] = dir.file("ready.txt");
        for (const auto &[k, v] : env) SetEnvironmentVariableA(k.c_str(), v.c_str());
        std::string cmd = "\"" + exe + "\" -Z -D \"" + dir.path() +
                          "\" -c enable_shared_memory=true -c enable_tcpip=false";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started_ = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &si, &pi_) != 0;
        for (const auto &[k, v] : env) SetEnvironmentVariableA(k.c_str(), nullptr);
        for (int i = 0; started_ && i < 200 && read_file(dir.file("ready.txt")).empty(); ++i) Sleep(50);
        ready_ = started_ && !read_file(dir.file("ready.txt")).empty();
    }
    ~Relay() { stop(); }
    bool ready() const { return ready_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // Ends the relay; its objects go with it unless someone else holds them.
    void stop() {
        if (!started_) return;
        TerminateProcess(pi_.hProcess, 9);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        started_ = false;
    }
    // True once the relay process has ended by itself.
    bool ended(DWORD wait_ms) const { return WaitForSingleObject(pi_.hProcess, wait_ms) == WAIT_OBJECT_0; }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
    bool ready_ = false;
};

struct DbcFree {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
struct SockFree {
    const ConnectionClass *conn = nullptr;
    void operator()(SocketClass *s) const { SOCK_Destructor(s, conn); }
};

struct Diag {
    int32_t number = 0;
    std::string message, sqlstate;
};

Diag last_diag(ConnectionClass *conn) {
    Diag d;
    char *message = nullptr, *sqlstate = nullptr;
    if (DBC_get_error(conn, &d.number, &message, &sqlstate, conn->err_count) == 1) {
        d.message = message ? message : "";
        d.sqlstate = sqlstate ? sqlstate : "";
    }
    return d;
}

// A connection object set for shared memory to dir, and a socket for it.
struct Client {
    std::unique_ptr<ConnectionClass, DbcFree> conn{DBC_Constructor()};
    std::unique_ptr<SocketClass, SockFree> sock;
    explicit Client(const DataDir &dir, int timeout = 10, int buffer_size = 8192) {
        ConnInfo &ci = conn->connInfo;
        snprintf(ci.conn_mode, sizeof ci.conn_mode, "%s", "Shared_Memory");
        snprintf(ci.data_dir, sizeof ci.data_dir, "%s", dir.path().c_str());
        ci.auto_startup = 0;
        ci.timeout = timeout;
        ci.drivers.socket_buffersize = buffer_size;
        sock.reset(SOCK_Constructor(conn.get()));
        sock.get_deleter().conn = conn.get();
    }
    int connect() { return DBC_memory_connect_to(sock.get(), conn.get()); }
};

using Knobs = std::map<std::string, std::string>;

struct SessionOptions {
    bool record = false;  // the relay records the blocks it gets in record.txt
    int buffer_size = 8192;
    std::string target = "127.0.0.1:1";
};

// A data directory, the relay serving it with the given knobs, and a client
// for it; connect() makes the handshake.
struct Session {
    DataDir dir;
    Relay relay;
    Client client;
    explicit Session(Knobs knobs, const SessionOptions &o = {})
        : relay(dir, with_record(dir, std::move(knobs), o.record), o.target), client(dir, 10, o.buffer_size) {}
    ::testing::AssertionResult connect() {
        if (!relay.ready()) return ::testing::AssertionFailure() << "the relay did not get ready";
        if (client.connect() != 0) return ::testing::AssertionFailure() << last_diag(client.conn.get()).message;
        return ::testing::AssertionSuccess();
    }
    SocketClass *sock() const { return client.sock.get(); }

private:
    static Knobs with_record(const DataDir &dir, Knobs knobs, bool record) {
        if (record) knobs["OMBRIX_RELAY_RECORD"] = dir.file("record.txt");
        return knobs;
    }
};

bool object_exists(const std::string &name, bool mapping) {
    HANDLE h = mapping ? OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str())
                       : OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (h) CloseHandle(h);
    return h != nullptr;
}

void expect_members_null(const SocketClass *s) {
    EXPECT_EQ(s->server_process, nullptr);
    EXPECT_EQ(s->read_view, nullptr);
    EXPECT_EQ(s->write_view, nullptr);
    EXPECT_EQ(s->read_mapping, nullptr);
    EXPECT_EQ(s->write_mapping, nullptr);
    EXPECT_EQ(s->clientReadEvent, nullptr);
    EXPECT_EQ(s->clientWriteEvent, nullptr);
    EXPECT_EQ(s->serverReadEvent, nullptr);
    EXPECT_EQ(s->serverWriteEvent, nullptr);
}

// ---- names ----

struct NameCase {
    const char *label;
    const char *data_dir;
    long thread;
    const char *suffix;
    const char *expected;
};

class ShmNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShmNames, PrefixIsTheLowerCasedDataDirectory) {
    const NameCase &c = GetParam();
    char prefix[260], name[400];
    SHM_name_prefix(c.data_dir, prefix, sizeof prefix);
    SHM_connection_object_name(prefix, c.thread, c.suffix, name, sizeof name);
    EXPECT_STREQ(name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShmNames,
    ::testing::Values(NameCase{"ReadArea", "D:/DB/Data", 4711, "0", "d:/db/data_4711_0"},
                      NameCase{"WriteArea", "D:/DB/Data", 4711, "1", "d:/db/data_4711_1"},
                      NameCase{"ClientWrite", "D:/DB/Data", 4711, "CLIENT_WRITE", "d:/db/data_4711_CLIENT_WRITE"},
                      NameCase{"NegativeThread", "C:/x", -5, "SERVER_READ", "c:/x_-5_SERVER_READ"},
                      NameCase{"OnlyAsciiLowered", "E:/\xC4rger/Q", 1, "0", "e:/\xC4rger/q_1_0"},
                      // Names are fixed byte by byte, whatever the code page: a
                      // byte that reads as an ASCII capital is lowered even as
                      // the second byte of a double-byte character (936, 932).
                      NameCase{"SecondByteOfADoubleByteCharacter", "D:/\x81\x41/Q", 2, "1", "d:/\x81\x61/q_2_1"}),
    [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

TEST(ShmNamesLimit, PrefixKeepsAtMost259Characters) {
    const std::string dir = "C:/" + std::string(400, 'A');
    char prefix[400];
    SHM_name_prefix(dir.c_str(), prefix, sizeof prefix);
    EXPECT_EQ(strlen(prefix), 259u);
    EXPECT_EQ(std::string(prefix), lower(dir.substr(0, 259)));
}

// ---- the handshake ----

TEST(ShmHandshake, ObjectsAreNamedAfterTheAnsweredThread) {
    Session s(Knobs{{"OMBRIX_RELAY_THREAD_ID", "4711"}, {"OMBRIX_RELAY_SINK", "1"}});
    ASSERT_TRUE(s.connect());
    const DataDir &dir = s.dir;
    EXPECT_TRUE(SOCK_is_shared_memory(s.sock()));
    EXPECT_TRUE(object_exists(dir.prefix() + "_4711_0", true));
    EXPECT_TRUE(object_exists(dir.prefix() + "_4711_1", true));
    EXPECT_TRUE(object_exists(dir.prefix() + "_4711_CLIENT_WRITE", false));
    // Names are matched exactly: the data directory as written names nothing.
    EXPECT_FALSE(object_exists(dir.path() + "_4711_0", true));
    EXPECT_NE(s.sock()->server_process, nullptr);
    // No address to cancel by.
    EXPECT_EQ(SOCK_send_to_saved_address(s.sock(), "x", 1, 1), 0);
}

// The account this process runs as.
std::vector<BYTE> current_user() {
    HANDLE token = nullptr;
    std::vector<BYTE> buf;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buf;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buf.assign(size ? size : 1, 0);
    if (!size || !GetTokenInformation(token, TokenUser, buf.data(), size, &size)) buf.clear();
    CloseHandle(token);
    return buf;
}

// Owner and access list of a named object, as text for the test's messages.
struct ObjectSecurity {
    bool read = false;
    bool owner_is_user = false;
    DWORD aces = 0;
    bool only_ace_allows_user = false;
};

ObjectSecurity security_of(const std::string &name, bool mapping, PSID user) {
    ObjectSecurity out;
    HANDLE h = mapping ? OpenFileMappingA(READ_CONTROL, FALSE, name.c_str())
                       : OpenEventA(READ_CONTROL, FALSE, name.c_str());
    if (!h) return out;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
        out.read = true;
        out.owner_is_user = owner && EqualSid(owner, user);
        out.aces = dacl ? dacl->AceCount : 0;
        void *ace = nullptr;
        if (dacl && dacl->AceCount == 1 && GetAce(dacl, 0, &ace)) {
            const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
            out.only_ace_allows_user = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                                       EqualSid((PSID)&allowed->SidStart, user);
        }
        LocalFree(sd);
    }
    CloseHandle(h);
    return out;
}

TEST(ShmHandshake, ObjectsTheClientCreatesAreTheCurrentUsersAlone) {
    Session session(
        Knobs{{"OMBRIX_RELAY_CLIENT_CREATES", "1"}, {"OMBRIX_RELAY_THREAD_ID", "99"}, {"OMBRIX_RELAY_SINK", "1"}},
        {.record = true});
    ASSERT_TRUE(session.connect());
    const DataDir &dir = session.dir;
    std::vector<BYTE> user = current_user();
    ASSERT_FALSE(user.empty());
    PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    for (const auto &[suffix, mapping] : std::vector<std::pair<std::string, bool>>{
             {"0", true}, {"1", true}, {"CLIENT_READ", false}, {"CLIENT_WRITE", false},
             {"SERVER_READ", false}, {"SERVER_WRITE", false}}) {
        SCOPED_TRACE(suffix);
        const ObjectSecurity s = security_of(dir.prefix() + "_99_" + suffix, mapping, sid);
        ASSERT_TRUE(s.read);
        EXPECT_TRUE(s.owner_is_user);
        EXPECT_EQ(s.aces, 1u);
        EXPECT_TRUE(s.only_ace_allows_user);
    }
    // The server side took them over and the blocks flow.
    ASSERT_EQ(SOCK_put_next_byte(session.sock(), 'q'), 1);
    ASSERT_EQ(SOCK_flush_output(session.sock()), 1);
    EXPECT_EQ(recorded_blocks(dir, 1), (std::vector<std::string>{"c2s 1 q"}));
}

TEST(ShmHandshake, NoServerAndNoAutoStartupFailsAtOnce) {
    DataDir dir;
    Client c(dir);
    EXPECT_EQ(c.connect(), -1);
    const Diag d = last_diag(c.conn.get());
    EXPECT_EQ(d.number, 8001);
    EXPECT_EQ(d.message,
              "OmbrixDB does not start up with shared memory communication mode, and connection does "
              "not allow auto start up.");
    EXPECT_EQ(d.sqlstate, "08001");
    expect_members_null(c.sock.get());
}

TEST(ShmHandshake, StartEventHeldPastTimeOutIsNotReady) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_HOLD_START", "1"}});
    ASSERT_TRUE(relay.ready());
    Client c(dir, /*timeout=*/1);
    // The engine log, at ERROR, says which wait ran out. It stays open for
    // the rest of the process, so it lives outside the data directory's folder.
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    const std::string log = slashes(tmp) + "ombrix_shm_" + std::to_string(GetCurrentProcessId()) + ".log";
    ASSERT_EQ(logs_on_off(1, log.c_str(), ERROR), 0);
    EXPECT_EQ(c.connect(), -2);
    logs_on_off(0, nullptr, 0);
    const Diag d = last_diag(c.conn.get());
    EXPECT_EQ(d.number, 8001);
    EXPECT_EQ(d.message, "OmbrixDB is not ready yet.");
    EXPECT_EQ(d.sqlstate, "08001");
    expect_members_null(c.sock.get());
    const std::string line = "[InnerWaitForEvent] Wait for event " + dir.prefix() +
                             "_CONNECT_START time out (timeout = 1s)!";
    EXPECT_NE(read_file(log).find(line), std::string::npos) << read_file(log);
    // With the relay gone, an object anybody still held would still be there.
    relay.stop();
    EXPECT_FALSE(object_exists(dir.prefix() + "_0", true));
    EXPECT_FALSE(object_exists(dir.prefix() + "_CONNECT_START", false));
    EXPECT_FALSE(object_exists(dir.prefix() + "_CONNECT_ANSWER", false));
}

struct WrongPeerCase {
    const char *label;
    const char *pid;  // OMBRIX_RELAY_PID
    const char *message;
};

class ShmWrongPeer : public ::testing::TestWithParam<WrongPeerCase> {};

TEST_P(ShmWrongPeer, AnotherProcessIdIsRefusedBeforeAnyData) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_PID", GetParam().pid}, {"OMBRIX_RELAY_THREAD_ID", "77"}});
    ASSERT_TRUE(relay.ready());
    Client c(dir);
    EXPECT_EQ(c.connect(), -2);
    const Diag d = last_diag(c.conn.get());
    EXPECT_EQ(d.number, 8001);
    EXPECT_EQ(d.message, GetParam().message);
    EXPECT_EQ(d.sqlstate, "08001");
    expect_members_null(c.sock.get());
    relay.stop();
    EXPECT_FALSE(object_exists(dir.prefix() + "_0", true));
    EXPECT_FALSE(object_exists(dir.prefix() + "_READ_BACKENDPID", false));
    EXPECT_FALSE(object_exists(dir.prefix() + "_77_0", true));
    EXPECT_FALSE(object_exists(dir.prefix() + "_77_CLIENT_READ", false));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShmWrongPeer,
    ::testing::Values(
        WrongPeerCase{"NoSuchProcess", "4294967292", "OmbrixDB is not ready yet."},
        WrongPeerCase{"Zero", "0", "OmbrixDB is not ready yet."}),
    [](const ::testing::TestParamInfo<WrongPeerCase> &i) { return std::string(i.param.label); });

TEST(ShmRelayLife, TheStandInEndsWithItsDataDirectory) {
    DataDir dir;
    Relay relay(dir, {});
    ASSERT_TRUE(relay.ready());
    EXPECT_FALSE(relay.ended(0));
    dir.remove_data();
    EXPECT_TRUE(relay.ended(20000));
}

// ---- blocks ----

class ShmBlocks : public ::testing::TestWithParam<int> {};

TEST_P(ShmBlocks, MessagesGoOutInBlocksOfAtMost8192) {
    Session s(Knobs{{"OMBRIX_RELAY_SINK", "1"}}, {.record = true, .buffer_size = GetParam()});
    ASSERT_TRUE(s.connect());
    SocketClass *sock = s.sock();
    EXPECT_EQ(sock->buffer_size, SHM_BLOCK_SIZE);

    const std::string big(20000, 'a');
    ASSERT_EQ(SOCK_put_n_char(sock, big.data(), (int32_t)big.size()), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    EXPECT_EQ(recorded_blocks(s.dir, 3), (std::vector<std::string>{"c2s 8192 a", "c2s 8192 a", "c2s 3616 a"}));

    const std::string exact(8192, 'b');
    ASSERT_EQ(SOCK_put_n_char(sock, exact.data(), (int32_t)exact.size()), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    // One more byte shows that nothing else was written in between.
    ASSERT_EQ(SOCK_put_next_byte(sock, 'c'), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    const auto all = recorded_blocks(s.dir, 5);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3], "c2s 8192 b");
    EXPECT_EQ(all[4], "c2s 1 c");
    EXPECT_EQ(sock->errornumber, 0);
}

INSTANTIATE_TEST_SUITE_P(SocketSetting, ShmBlocks, ::testing::Values(8192, 4096, 65536),
                         [](const ::testing::TestParamInfo<int> &i) { return "Buffer" + std::to_string(i.param); });

// Destroys the session's socket as a connected protocol-3 connection would.
void destroy_connected(Session &s) {
    s.client.conn->status = CONN_CONNECTED;
    s.client.conn->connInfo.protocol = 0x30000;
    s.client.sock.reset();
    s.client.conn->status = CONN_NOT_CONNECTED;
}

TEST(ShmTeardown, DestroyingAConnectedSocketSendsOneTerminateBlock) {
    Session s(Knobs{{"OMBRIX_RELAY_SINK", "1"}}, {.record = true});
    ASSERT_TRUE(s.connect());
    destroy_connected(s);
    EXPECT_EQ(recorded_blocks(s.dir, 1), (std::vector<std::string>{"c2s 5 X"}));
}

TEST(ShmTeardown, AServerThatNoLongerReadsDoesNotHoldTheTeardown) {
    Session s(Knobs{{"OMBRIX_RELAY_SILENT", "1"}});
    ASSERT_TRUE(s.connect());
    destroy_connected(s);  // returns: the wait for the write turn is bounded
    SUCCEED();
}

// ---- hostile peers ----

struct BadBlockCase {
    const char *label;
    const char *length;
    int32_t errornumber;
    const char *text;
};

class ShmBadBlock : public ::testing::TestWithParam<BadBlockCase> {};

TEST_P(ShmBadBlock, LengthOutside1To8192FailsWithoutCopying) {
    Session s(Knobs{{"OMBRIX_RELAY_BLOCK_LENGTH", GetParam().length}});
    ASSERT_TRUE(s.connect());
    SocketClass *sock = s.sock();
    memset(sock->buffer_in.get(), 0xA5, SHM_BLOCK_SIZE);
    ASSERT_EQ(SOCK_put_next_byte(sock, 'Q'), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    EXPECT_EQ(SOCK_get_next_byte(sock), 0);
    EXPECT_EQ(sock->errornumber, GetParam().errornumber);
    EXPECT_STREQ(sock->errormsg, GetParam().text);
    EXPECT_EQ(sock->buffer_filled_in, 0);
    EXPECT_EQ(sock->buffer_in[0], 0xA5);
    EXPECT_EQ(sock->buffer_in[SHM_BLOCK_SIZE - 1], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShmBadBlock,
    ::testing::Values(BadBlockCase{"Zero", "0", 10, "Read no bytes from file mapping! Socket has been closed."},
                      BadBlockCase{"OneAbove", "8193", 5, "Block length in file mapping is out of range."},
                      BadBlockCase{"Huge", "1000000", 5, "Block length in file mapping is out of range."},
                      BadBlockCase{"Negative", "-1", 5, "Block length in file mapping is out of range."}),
    [](const ::testing::TestParamInfo<BadBlockCase> &i) { return std::string(i.param.label); });

TEST(ShmHostile, ServerExitingDuringTheReadEndsItWithError11) {
    Session s(Knobs{{"OMBRIX_RELAY_EXIT_ON_REQUEST", "1"}});
    ASSERT_TRUE(s.connect());
    SocketClass *sock = s.sock();
    ASSERT_EQ(SOCK_put_next_byte(sock, 'Q'), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    EXPECT_EQ(SOCK_get_next_byte(sock), 0);
    EXPECT_EQ(sock->errornumber, 11);
    EXPECT_STREQ(sock->errormsg, "Waiting for client read event but server process terminated.");
    EXPECT_TRUE(s.relay.ended(0));
    // A write now finds the server gone as well.
    ASSERT_EQ(SOCK_put_next_byte(sock, 'Q'), 1);
    EXPECT_EQ(SOCK_flush_output(sock), 0);
    EXPECT_EQ(sock->errornumber, 11);
    EXPECT_STREQ(sock->errormsg, "Waiting for client write event but server process terminated.");
}

struct SilentCase {
    const char *label;
    bool write;  // a block out, else a block in
    int32_t errornumber;
    const char *text;
};

class ShmSilentPeer : public ::testing::TestWithParam<SilentCase> {};

// A peer that never takes its turn: the wait ends after the response
// time-out and leaves both buffers empty.
TEST_P(ShmSilentPeer, EndsTheWaitAfterTheResponseTimeout) {
    const SilentCase &c = GetParam();
    Session s(Knobs{{"OMBRIX_RELAY_SILENT", "1"}});
    ASSERT_TRUE(s.connect());
    SocketClass *sock = s.sock();
    sock->sock_wait_response_seconds = 1;
    if (c.write) {
        ASSERT_EQ(SOCK_put_next_byte(sock, 'Q'), 1);
        EXPECT_EQ(SOCK_flush_output(sock), 0);
    } else {
        EXPECT_EQ(SOCK_get_next_byte(sock), 0);
    }
    EXPECT_EQ(sock->errornumber, c.errornumber);
    EXPECT_STREQ(sock->errormsg, c.text);
    EXPECT_EQ(sock->buffer_filled_out, 0);
    EXPECT_EQ(sock->buffer_filled_in, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShmSilentPeer,
    ::testing::Values(SilentCase{"Write", true, 12, "Timed out waiting for client write event."},
                      SilentCase{"Read", false, 11, "Timed out waiting for client read event."}),
    [](const ::testing::TestParamInfo<SilentCase> &i) { return std::string(i.param.label); });

// ---- the connect road over shared memory ----

class ShmRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetEnvironmentVariableA("OMBRIX_CLIENTENCODING", "UTF8");
        std::string error;
        loaded_ = ombrix::test::load_server_env(&env_, &error);
        if (!loaded_) error_ = error;
    }
    void SetUp() override { ASSERT_TRUE(loaded_) << error_; }

    std::string connstr(const DataDir &dir, const std::string &extra = "") const {
        return "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
               ";ConnMode=SHARED_MEMORY;DataDir=" + dir.path() + ";AutoStartup=0;TimeOut=10" + extra;
    }
    std::string target() const { return env_.host + ":" + std::to_string(env_.port); }

    static std::unique_ptr<ConnectionClass, DbcFree> connect(const std::string &cs, RETCODE *rc) {
        std::unique_ptr<ConnectionClass, DbcFree> conn(DBC_Constructor());
        SQLCHAR out[4096] = {0};
        SQLSMALLINT outlen = 0;
        *rc = MY_DriverConnect(conn.get(), nullptr, reinterpret_cast<const SQLCHAR *>(cs.c_str()), SQL_NTS,
                               out, sizeof out, &outlen, 0);
        return conn;
    }

    static inline ServerEnv env_;
    static inline bool loaded_ = false;
    static inline std::string error_;
};

// The transport alone, through the relay to the server: a start-up message
// goes out and the server's first answer comes back.
TEST_F(ShmRoad, StartupMessageReachesTheServer) {
    Session session(Knobs{}, {.record = true, .target = target()});
    ASSERT_TRUE(session.connect());
    std::string params = std::string("user") + '\0' + env_.user_md5 + '\0' + "database" + '\0' + env_.db +
                         '\0' + '\0';
    SocketClass *s = session.sock();
    ASSERT_EQ(SOCK_put_int(s, (int32_t)(8 + params.size()), 4), 1);
    ASSERT_EQ(SOCK_put_int(s, 0x30000, 4), 1);
    ASSERT_EQ(SOCK_put_n_char(s, params.data(), (int32_t)params.size()), 1);
    ASSERT_EQ(SOCK_flush_output(s), 1);
    SOCK_Message msg{};
    ASSERT_EQ(SOCK_get_message(s, 1 << 20, &msg), 1) << (s->errormsg ? s->errormsg : "");
    EXPECT_EQ(msg.type, 'R');
    ASSERT_GE(msg.length, 4u);
    EXPECT_EQ(SOCK_load_be32(msg.body), 5u);  // a password hashed with MD5, please
    destroy_connected(session);
    const auto blocks = recorded_blocks(session.dir, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], "c2s " + std::to_string(8 + params.size()) + " .");
    EXPECT_EQ(blocks[1], "c2s 5 X");
}

TEST_F(ShmRoad, LogonQueryFetchAndALargeMessage) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_RECORD", dir.file("record.txt")}}, target());
    ASSERT_TRUE(relay.ready());
    RETCODE rc = SQL_ERROR;
    auto conn = connect(connstr(dir), &rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << last_diag(conn.get()).message;
    ASSERT_NE(conn->sock, nullptr);
    EXPECT_TRUE(SOCK_is_shared_memory(conn->sock));

    QResultClass *res = DBC_send_query(conn.get(), "select 'over shared memory'", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_STREQ((const char *)res->backend_tuples[0].value, "over shared memory");
    QR_Destructor(res, false);

    // Many rows: the answer spans many blocks.
    res = DBC_send_query(conn.get(), "select g, repeat('x', 50) from generate_series(1, 20000) g", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 20000);
    EXPECT_STREQ((const char *)res->backend_tuples[2 * 19999].value, "20000");
    QR_Destructor(res, false);

    // A Query message of 20000 bytes: 'Q', the length word, the text and its NUL.
    const std::string text = "select length('" + std::string(20000 - 5 - 1 - 17, 'y') + "')";
    ASSERT_EQ(text.size() + 6, 20000u);
    const size_t before = recorded(dir).size();
    res = DBC_send_query(conn.get(), text.c_str(), nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_STREQ((const char *)res->backend_tuples[0].value, std::to_string(20000 - 5 - 1 - 17).c_str());
    QR_Destructor(res, false);
    const auto after = recorded(dir);
    ASSERT_GE(after.size(), before + 3);
    EXPECT_EQ(after[before], "c2s 8192 Q");
    EXPECT_EQ(after[before + 1], "c2s 8192 y");
    EXPECT_EQ(after[before + 2].substr(0, 9), "c2s 3616 ");

    // A cancel has no address to go to.
    EXPECT_EQ(DBC_send_cancel_request(conn.get()), 0);

    const size_t last = recorded(dir).size();
    conn.reset();
    const auto closing = recorded_blocks(dir, last + 1);
    ASSERT_EQ(closing.size(), last + 1);
    EXPECT_EQ(closing.back(), "c2s 5 X");
}

TEST_F(ShmRoad, TlsAndCompressionAreNotUsedOverSharedMemory) {
    DataDir dir;
    Relay relay(dir, {}, target());
    ASSERT_TRUE(relay.ready());
    RETCODE rc = SQL_ERROR;
    auto conn = connect(connstr(dir, ";SSLMode=1;UseCompress=1"), &rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << last_diag(conn.get()).message;
    ASSERT_NE(conn->sock, nullptr);
    EXPECT_TRUE(SOCK_is_shared_memory(conn->sock));
    EXPECT_EQ(conn->sock->ssl, nullptr);
    EXPECT_EQ(conn->sock->framing, nullptr);
    QResultClass *res = DBC_send_query(conn.get(), "select 42", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_STREQ((const char *)res->backend_tuples[0].value, "42");
    QR_Destructor(res, false);
}

TEST_F(ShmRoad, NoServerAndNoAutoStartupFailsTheConnect) {
    DataDir dir;
    RETCODE rc = SQL_SUCCESS;
    auto conn = connect(connstr(dir), &rc);
    EXPECT_EQ(rc, SQL_ERROR);
    bool found = false;
    for (int i = 1; i <= conn->err_count && !found; ++i) {
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        if (DBC_get_error(conn.get(), &number, &message, &sqlstate, i) == 1 && message)
            found = strstr(message, "does not start up with shared memory communication mode") != nullptr;
    }
    EXPECT_TRUE(found) << last_diag(conn.get()).message;
}

// ---- the listen slot, name lengths and the serving thread ----

// The relay run under another program's name (startup_relay.exe, the same
// relay built beside the tests) while it starts.
class OtherProgramRelay {
public:
    OtherProgramRelay() {
        const char *old = getenv("OMBRIX_RELAY_EXE");
        had_ = old != nullptr;
        if (had_) old_ = old;
        _putenv_s("OMBRIX_RELAY_EXE", (module_dir() + "\\startup_relay.exe").c_str());
    }
    ~OtherProgramRelay() { _putenv_s("OMBRIX_RELAY_EXE", had_ ? old_.c_str() : ""); }

private:
    bool had_ = false;
    std::string old_;
};

TEST(ShmHandshake, AnswerFromAnotherProgramIsRefused) {
    DataDir dir;
    std::unique_ptr<Relay> relay;
    {
        OtherProgramRelay other;
        relay = std::make_unique<Relay>(dir, std::map<std::string, std::string>{{"OMBRIX_RELAY_THREAD_ID", "77"}});
    }
    ASSERT_TRUE(relay->ready());
    Client c(dir);
    EXPECT_EQ(c.connect(), -2);
    EXPECT_EQ(last_diag(c.conn.get()).message,
              "The process that answered on shared memory is not the OmbrixDB server of the data directory.");
    expect_members_null(c.sock.get());
}

// The client writes its own process id into the listen slot before it asks;
// a slot that still holds it when the answer event comes was not answered.
TEST(ShmHandshake, ASlotStillHoldingTheClientsOwnIdIsNoAnswer) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_PID", "client"}, {"OMBRIX_RELAY_SINK", "1"}});
    ASSERT_TRUE(relay.ready());
    Client c(dir, /*timeout=*/1);
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_EQ(c.connect(), -2);
    EXPECT_GE(GetTickCount64() - t0, 900u) << "gave up before the time-out";
    const Diag d = last_diag(c.conn.get());
    EXPECT_EQ(d.number, 8001);
    EXPECT_EQ(d.message, "OmbrixDB is not ready yet.");
    expect_members_null(c.sock.get());
}

// A client that took the slot and asked, then left before the answer (its
// TimeOut ran out, or it was killed): the server's answer stays set, and a
// client after it must not take it for its own.
TEST(ShmHandshake, AnswerLeftForAClientThatLeftIsNotTakenByTheNext) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_SINK", "1"}, {"OMBRIX_RELAY_SLOT_HOLD_MS", "500"}});
    ASSERT_TRUE(relay.ready());
    {
        const std::string p = dir.prefix();
        HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, (p + "_CONNECT_START").c_str());
        HANDLE request = OpenEventA(EVENT_MODIFY_STATE, FALSE, (p + "_CONNECT_REQUEST").c_str());
        HANDLE map = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, (p + "_0").c_str());
        ASSERT_TRUE(start && request && map);
        auto *slot = static_cast<volatile LONG *>(MapViewOfFile(map, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 8));
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(WaitForSingleObject(start, 5000), WAIT_OBJECT_0);
        InterlockedExchange(&slot[0], (LONG)GetCurrentProcessId());
        SetEvent(request);
        // The leaving client is gone before the server answers.
        UnmapViewOfFile((void *)slot);
        for (HANDLE h : {map, request, start}) CloseHandle(h);
    }
    Sleep(200);  // the answer is set by now
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Client c(dir);
        EXPECT_EQ(c.connect(), 0) << last_diag(c.conn.get()).message;
        EXPECT_NE(c.sock->server_process, nullptr);
    }
}

// The ANSI object calls, which the transport uses, take names of at most
// MAX_PATH - 1 characters and refuse longer ones with error 206.
TEST(ShmNamesLimit, ObjectCallsTakeNamesOfAtMost259Characters) {
    const std::string base = "OmbrixShmName" + std::to_string(GetCurrentProcessId()) + "_";
    const std::string fits = base + std::string(259 - base.size(), 'n');
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, fits.c_str());
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h) CloseHandle(h);
    const std::string over = fits + "n";
    h = CreateEventA(nullptr, FALSE, FALSE, over.c_str());
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    if (h) CloseHandle(h);
}

struct LongDirCase {
    const char *label;
    size_t length;  // of the data directory
    int auto_startup;
    int result;
    const char *message;
};

class ShmLongDataDir : public ::testing::TestWithParam<LongDirCase> {};

// The longest name is "<prefix>_<thread id>_SERVER_WRITE" with a thread id
// of 11 characters: a data directory of at most 234 characters fits. One
// longer fails at once, and starts no server.
TEST_P(ShmLongDataDir, NamesPastTheLimitFailClearlyAndStartNothing) {
    const LongDirCase &k = GetParam();
    DataDir dir;  // only for its Client
    Client c(dir);
    ConnInfo &ci = c.conn->connInfo;
    snprintf(ci.data_dir, sizeof ci.data_dir, "%s", ("C:/" + std::string(k.length - 3, 'd')).c_str());
    ASSERT_EQ(strlen(ci.data_dir), k.length);
    ci.auto_startup = k.auto_startup;
    // A start-up would fail here, and say so.
    snprintf(ci.bin_dir, sizeof ci.bin_dir, "%s", (dir.path() + "/no such bin").c_str());
    EXPECT_EQ(c.connect(), k.result);
    const Diag d = last_diag(c.conn.get());
    EXPECT_EQ(d.number, 8001);
    EXPECT_EQ(d.message, k.message);
    EXPECT_EQ(d.sqlstate, "08001");
    expect_members_null(c.sock.get());
}

const char kTooLong[] =
    "The data directory is too long for shared memory communication mode: the names of its shared-memory "
    "objects would pass 259 characters.";

INSTANTIATE_TEST_SUITE_P(
    Table, ShmLongDataDir,
    ::testing::Values(LongDirCase{"LongestThatFits", 234, 0, -1,
                                  "OmbrixDB does not start up with shared memory communication mode, and "
                                  "connection does not allow auto start up."},
                      LongDirCase{"OneTooLong", 235, 0, -2, kTooLong},
                      LongDirCase{"OneTooLongWithAutoStartup", 235, 1, -2, kTooLong},
                      LongDirCase{"LongestDataDirWithAutoStartup", 259, 1, -2, kTooLong}),
    [](const ::testing::TestParamInfo<LongDirCase> &i) { return std::string(i.param.label); });

// The serving thread whose id the server answered: its end ends the waits
// at once, while the server process lives on.
TEST(ShmHostile, ServingThreadEndingEndsTheWaits) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_THREAD_ENDS", "1"}});
    ASSERT_TRUE(relay.ready());
    Client c(dir);
    ASSERT_EQ(c.connect(), 0) << last_diag(c.conn.get()).message;
    EXPECT_NE(c.sock->server_thread, nullptr);
    c.sock->sock_wait_response_seconds = 20;  // bounds the test should the thread go unseen
    const ULONGLONG t0 = GetTickCount64();
    ASSERT_EQ(SOCK_put_next_byte(c.sock.get(), 'Q'), 1);
    EXPECT_EQ(SOCK_flush_output(c.sock.get()), 0);
    EXPECT_EQ(c.sock->errornumber, 11);
    EXPECT_STREQ(c.sock->errormsg,
                 "Waiting for client write event but the server thread of the connection terminated.");
    c.sock->errornumber = 0;
    EXPECT_EQ(SOCK_get_next_byte(c.sock.get()), 0);
    EXPECT_EQ(c.sock->errornumber, 11);
    EXPECT_STREQ(c.sock->errormsg,
                 "Waiting for client read event but the server thread of the connection terminated.");
    EXPECT_LT(GetTickCount64() - t0, 10000u);
    EXPECT_FALSE(relay.ended(0));
}

// A thread id that is not one of the server's threads (here a thread of the
// client's own process) is not watched: its end says nothing of the server.
TEST(ShmHandshake, AThreadIdOfAnotherProcessIsNotWatched) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_THREAD_ID", std::to_string(GetCurrentThreadId())},
                      {"OMBRIX_RELAY_SINK", "1"},
                      {"OMBRIX_RELAY_RECORD", dir.file("record.txt")}});
    ASSERT_TRUE(relay.ready());
    Client c(dir);
    ASSERT_EQ(c.connect(), 0) << last_diag(c.conn.get()).message;
    EXPECT_EQ(c.sock->server_thread, nullptr);
    ASSERT_EQ(SOCK_put_next_byte(c.sock.get(), 'q'), 1);
    ASSERT_EQ(SOCK_flush_output(c.sock.get()), 1);
    EXPECT_EQ(recorded_blocks(dir, 1), (std::vector<std::string>{"c2s 1 q"}));
}

// Reads one message for a write that waits, as a direct-path load does.
struct MessagesSeen {
    std::vector<int> types;
    static int read(SocketClass *sock, void *arg) {
        SOCK_Message msg{};
        if (!SOCK_get_message(sock, 1 << 20, &msg)) return -1;
        static_cast<MessagesSeen *>(arg)->types.push_back(msg.type);
        return 1;
    }
};

// A server that writes a block while the client writes, and takes no more
// of the client's blocks until its own was read: the waiting write hands
// the block to the socket's blocked reader, then goes on.
TEST(ShmHostile, WriteHandsTheServersBlockToTheBlockedReader) {
    DataDir dir;
    Relay relay(dir, {{"OMBRIX_RELAY_TALK_BACK", "1"}, {"OMBRIX_RELAY_RECORD", dir.file("record.txt")}});
    ASSERT_TRUE(relay.ready());
    Client c(dir);
    ASSERT_EQ(c.connect(), 0) << last_diag(c.conn.get()).message;
    c.sock->sock_wait_response_seconds = 5;  // a write that never reads times out
    MessagesSeen seen;
    SOCK_set_blocked_reader(c.sock.get(), &MessagesSeen::read, &seen);
    const std::string data(3 * SHM_BLOCK_SIZE, 'd');
    EXPECT_EQ(SOCK_put_n_char(c.sock.get(), data.data(), (int32_t)data.size()), 1);
    EXPECT_EQ(SOCK_flush_output(c.sock.get()), 1);
    SOCK_set_blocked_reader(c.sock.get(), nullptr, nullptr);
    EXPECT_EQ(c.sock->errornumber, 0) << (c.sock->errormsg ? c.sock->errormsg : "");
    EXPECT_EQ(seen.types, std::vector<int>{'N'});
    EXPECT_EQ(recorded_blocks(dir, 3), (std::vector<std::string>(3, "c2s 8192 d")));
}

}  // namespace
