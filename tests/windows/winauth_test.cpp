// Windows integrated authentication: the token exchange of request 7, run
// against the scripted peer (tests/peer/peer.py, a Linux program started
// from under Wine) with the stand-in secur32.dll of this folder playing the
// security package (WINEDLLOVERRIDES=secur32=n). The stand-in's record shows
// what the package was asked and what was released.
#ifndef NOGDI
#define NOGDI
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/socket.h"
#include "platform/windows/winauth.h"
#include "tests/wire/peer_run.h"

namespace {

// The fallback covers an unset variable, an empty one and one too long for the buffer:
// GetEnvironmentVariableA returns 0 for the first two and the size it would need, at least 4096,
// for the last. Only a length below the buffer's size means that value was filled.
std::string env_or(const char *name, const char *fallback) {
    char value[4096];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string(fallback);
}

// A file that cannot be opened reads as an empty string, the same as an empty file. The polling
// loops in ScriptedPeer count on this, since they read files the peer may not have created yet.
// Binary mode keeps the bytes as written.
std::string read_file(const std::string &path) {
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts, and the loop ends because pos then lies past
        // the end. Empty lines are dropped: "a\n\nb" gives "a" and "b".
        if (end == std::string::npos) end = text.size();
        if (end > pos) lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The value of key=... in a record line ("" when absent).
std::string field(const std::string &line, const std::string &key) {
    // The leading blank makes the key match as a whole word, so a key that is merely the tail of a
    // longer one is not taken. It also means that a key at the very start of a line is not found.
    const std::string k = " " + key + "=";
    const size_t at = line.find(k);
    if (at == std::string::npos) return "";
    const size_t start = at + k.size();
    const size_t end = line.find(' ', start);
    // The value runs to the next blank or to the end of the line. In "init step=1 req=0x8112", req
    // gives "0x8112" through the npos branch and step gives "1" through the other. Values that
    // contain blanks would be cut short.
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Hex of the first n bytes of the peer's pattern token (byte i is i % 251).
std::string pattern_hex(size_t total, size_t shown) {
    std::string out;
    char two[3];
    // Stops at the smaller of the two counts, so a short token is not padded: pattern_hex(1000,
    // 32) gives 64 digits, 00 to 1f, and pattern_hex(3, 32) gives "000102".
    for (size_t i = 0; i < total && i < shown; i++) {
        snprintf(two, sizeof two, "%02x", (unsigned)(i % 251));
        out += two;
    }
    return out;
}

// The Unix path of a Windows path, for the Linux peer; empty outside Wine.
std::string unix_path(const std::string &windows_path) {
    using Fn = char *(CDECL *)(const WCHAR *);
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    // Looked up at run time because only Wine's kernel32 exports this function; linking to it
    // directly would keep the program from loading on Windows. A null result is how the callers
    // learn that there is no Wine.
    auto fn = k32 ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(k32, "wine_get_unix_file_name")))
                  : nullptr;
    if (!fn) return "";
    WCHAR wide[MAX_PATH];
    // The length -1 converts the terminator too, which the call below needs. A path that does not
    // fit in MAX_PATH characters makes the conversion fail and counts as no path.
    if (!MultiByteToWideChar(CP_ACP, 0, windows_path.c_str(), -1, wide, MAX_PATH)) return "";
    char *u = fn(wide);
    if (!u) return "";
    std::string result(u);
    // Wine allocates the returned name on the process heap, so it goes back there and not to
    // free(). The copy into result has to come first.
    HeapFree(GetProcessHeap(), 0, u);
    return result;
}

// A scratch folder of its own, emptied and removed at the end.
class ScratchDir {
public:
    // The process id keeps parallel runs apart and the serial keeps the folders of one run apart,
    // so a test does not read the record or port file of an earlier one. GetTempPathA ends its
    // result with a backslash, hence no separator here.
    ScratchDir() {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        static int serial = 0;
        path_ = std::string(base) + "ombrix-winauth-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    // RemoveDirectoryA removes only an empty folder, so the files go first, and the search handle
    // is closed before the removal because an open one would keep the folder in use. Subfolders
    // are not descended into; the tests create plain files only.
    ~ScratchDir() {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                if (strcmp(fd.cFileName, ".") != 0 && strcmp(fd.cFileName, "..") != 0)
                    DeleteFileA((path_ + "\\" + fd.cFileName).c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(path_.c_str());
    }
    // A copy would delete the folder while the first object still uses it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string file(const char *name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// The scripted peer, started as a Linux process from under Wine. Wine gives
// no handle to wait on for such a child, so its end is read from the last
// line of its record ({"event": "done", "ok": ...}).
class ScriptedPeer {
public:
    // steps: the JSON array of steps of the one connection it serves.
    ScriptedPeer(const ScratchDir &dir, const std::string &steps) : dir_(dir) {
        // Wraps the steps as the only entry of "connections", so steps must be a complete JSON
        // array, brackets included. The peer's own limit of 30 seconds is what Finish sizes its
        // wait by.
        const std::string script = "{\"timeout\": 30, \"step_timeout\": 20, \"connections\": [" + steps + "]}";
        // The script has to be on disk and closed before the process starts, as the peer gets only
        // its path.
        if (FILE *f = fopen(dir.file("script.json").c_str(), "wb")) {
            fputs(script.c_str(), f);
            fclose(f);
        }
        const std::string u_script = unix_path(dir.file("script.json"));
        const std::string u_port = unix_path(dir.file("port"));
        const std::string u_record = unix_path(dir.file("peer.jsonl"));
        const std::string source = env_or("OMBRIX_TEST_SOURCE_DIR", "");
        // An empty Unix path means that the program does not run under Wine. The constructor
        // reports every failure through error_ and leaves port_ at 0, so callers check error()
        // before they connect.
        if (u_script.empty() || source.empty()) {
            error_ = "the peer needs Wine and OMBRIX_TEST_SOURCE_DIR";
            return;
        }
        std::string cmd = "/usr/bin/python3 " + source + "/tests/peer/peer.py --script " + u_script +
                          " --port-file " + u_port + " --record " + u_record + " --timeout 30";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // With no application name given, the program is taken from the start of the command line.
        // Success here means only that the process was launched; whether the peer listens is
        // learnt from its port file below.
        if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            error_ = "cannot start the peer: " + std::to_string(GetLastError());
            return;
        }
        // For a Linux child Wine returns no process handle and leaves the
        // rest of pi unset: closing that "thread handle" would close one of
        // ours (it was once the standard output's).
        if (pi.hProcess) {
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        // Polls for about ten seconds. A missing or empty port file reads as "", which atoi turns
        // into 0, and 0 is no port a client can connect to, so it serves as "not yet".
        for (int i = 0; i < 1000 && port_ == 0; i++) {
            port_ = atoi(read_file(dir.file("port")).c_str());
            if (port_ == 0) Sleep(10);
        }
        if (port_ == 0) error_ = "the peer did not start listening";
    }
    const std::string &error() const { return error_; }
    int port() const { return port_; }
    // Read anew at each call, because the peer goes on appending while the test runs.
    std::string record() const { return read_file(dir_.file("peer.jsonl")); }
    // Waits for the peer to end; true when it ran its script to the end.
    bool Finish(std::string *record_text) {
        // 4000 rounds of 10 ms give at least 40 seconds, longer than the peer's 30-second timeout,
        // so a peer that gives up still has time to write its last line. The client's socket must
        // be closed before this call, or a script ending in wait_close waits for it in vain.
        for (int i = 0; i < 4000; i++) {
            const std::string text = record();
            const size_t done = text.find("\"event\":\"done\"");
            if (done != std::string::npos) {
                *record_text = text;
                // The search starts at the done event, so an "ok":true in an earlier line does not
                // count. Both searches expect JSON without blanks after the colons, and "ok" after
                // "event" within the line.
                return text.find("\"ok\":true", done) != std::string::npos;
            }
            Sleep(10);
        }
        *record_text = record() + "\n(the peer did not finish)";
        return false;
    }

private:
    // Held by reference: the ScratchDir must outlive the peer, so the tests declare it first.
    const ScratchDir &dir_;
    std::string error_;
    int port_ = 0;
};

// The rows of kCases fill this by position and stop at the last field they need. A new field
// therefore belongs at the end, with a default; one put in the middle would shift the values of
// existing rows.
struct WinauthCase {
    const char *name;
    // Steps are separated by commas, each a status and its output token after a colon. "#1000"
    // asks for a token of 1000 bytes, and nothing after the colon for an empty one. A third part,
    // as in "ok:tok1:8110", gives flags in hex.
    const char *sspi_script;   // OMBRIX_SSPI_SCRIPT
    const char *peer_steps;    // the peer's steps (a JSON array); null: no socket at all
    // Also decides the expected result of WindowsAuthenticate: 0 when the list is empty, 1
    // otherwise.
    std::vector<std::string> errors;  // messages pushed, in order (all 28000 / "28000")
    // The number of entries is the number of package steps expected. "-" and "0:" differ: the
    // first step gets no input at all, while an empty token from the server is passed on as an
    // input of size 0.
    std::vector<std::string> inputs;  // per package step: "-" (none) or "size:hex of the first bytes"
    // Empty means that the socket is not checked, not that nothing may be left on it.
    std::string leftover_hex = "";    // bytes still unread on the socket afterwards
    // False when the exchange fails before the package has made a context; the record must then
    // show no deletion.
    bool context_made = true;
    const char *username = "alice";
    const char *credentials = "";     // "refuse": no credentials
    const char *complete = "";        // "refuse": completing a token fails
    // When left empty, only the first step's flags are checked, against 0x8112.
    std::vector<std::string> requirements = {};  // per package step, when checked
};

// Becomes part of the test's name, so each case name must be unique and made of letters and digits
// only, as GoogleTest requires.
std::string case_name(const testing::TestParamInfo<WinauthCase> &info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, not a
// dump of the struct's bytes. It has to stay in the namespace of WinauthCase.
void PrintTo(const WinauthCase &c, std::ostream *os) { *os << c.name; }

// The ASCII codes of "tok1", "srv1" and "srv2" in hex, so "4:" + kSrv1 is the input "4:73727631".
// They must be defined above kCases, whose initialisation reads them.
const std::string kTok1 = "746f6b31", kSrv1 = "73727631", kSrv2 = "73727632";

// A frame is a length word that counts its own four bytes, then the token: "tok1" goes out with
// length 8, 1000 bytes with 1004. A token of 65536 bytes, length 65540, is still read, while a
// length of 65541 is refused. After a refused length the leftover is the whole next frame:
// 00000008, then the four bytes of "srv2". In the flag cases, 8110 is the requested 8112 without
// bit 2: a last step that grants only that fails, an intermediate one does not.
const WinauthCase kCases[] = {
    {"OneStepSendsOneFrameAndReadsNone", "ok:tok1",
     R"([{"expect": "token", "text": "tok1", "length": 8}, {"wait_close": true}])",
     {}, {"-"}},
    {"ContinueTwiceThenOkAlternatesStartingWithASend", "continue:tok1,continue:tok2,ok:tok3",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
         {"expect": "token", "text": "tok2"}, {"send": {"token_text": "srv2"}},
         {"expect": "token", "text": "tok3"}, {"wait_close": true}])",
     {}, {"-", "4:" + kSrv1, "4:" + kSrv2}},
    {"CompleteAndContinueCompletesSendsAndReadsOn", "complete_and_continue:tok1,ok:tok2",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
         {"expect": "token", "text": "tok2"}, {"wait_close": true}])",
     {}, {"-", "4:" + kSrv1}},
    {"CompleteNeededEndsTheExchange", "continue:tok1,complete:tok2",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
         {"expect": "token", "text": "tok2"}, {"wait_close": true}])",
     {}, {"-", "4:" + kSrv1}},
    {"EmptyOutputTokenSendsNothing", "continue:,ok:tok2",
     R"([{"send": {"token_text": "srv1"}}, {"expect": "token", "text": "tok2"}, {"wait_close": true}])",
     {}, {"-", "4:" + kSrv1}},
    {"EmptyLastTokenSendsNothing", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token": ""}}, {"wait_close": true}])",
     {}, {"-", "0:"}},
    {"TokenOf1000BytesGoesOutAs1004", "ok:#1000",
     R"([{"expect": "token", "token_size": 1000, "length": 1004}, {"wait_close": true}])",
     {}, {"-"}},
    {"TokenOf1000BytesComesIn", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_size": 1000}}, {"wait_close": true}])",
     {}, {"-", "1000:" + pattern_hex(1000, 32)}},
    {"LargestTokenIsRead", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_size": 65536}}, {"wait_close": true}])",
     {}, {"-", "65536:" + pattern_hex(65536, 32)}},
    {"RefusedTokenFailsTheBuild", "continue:tok1,invalid_token:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}}, {"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {"-", "4:" + kSrv1}},
    {"RefusedStepStillSendsItsToken", "continue:tok1,logon_denied:err1",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
         {"expect": "token", "text": "err1"}, {"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {"-", "4:" + kSrv1}},
    {"RefusedFirstStepMakesNoContext", "logon_denied:",
     R"([{"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {"-"}, "", false},
    {"UnknownInformationStatusIsNoLogin", "continue:tok1,incomplete_credentials:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}}, {"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {"-", "4:" + kSrv1}},
    {"CompletionRefused", "complete_and_continue:tok1",
     R"([{"expect": "token", "text": "tok1"}, {"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {"-"}, "", true, "alice", "", "refuse"},
    {"ServerClosesWhileTheClientWaits", "continue:tok1,ok:tok2",
     R"([{"expect": "token", "text": "tok1"}, {"close": true}])",
     {"Windows authentication: recv from host failed"}, {"-"}},
    {"ServerSaysOkBeforeTheContextIsComplete", "continue:tok1,continue:tok2,ok:tok3",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
         {"expect": "token", "text": "tok2"}, {"send": {"auth": "ok"}}, {"wait_close": true}])",
     {"Windows authentication: recv from host failed"}, {"-", "4:" + kSrv1}, "0800000000"},
    {"ServerClosesInsideAToken", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token": "0102030405", "length": 1004}}, {"close": true}])",
     {"Windows authentication: recv from host failed"}, {"-"}},
    {"ServerClosesInsideTheLengthWord", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"raw": "0000"}}, {"close": true}])",
     {"Windows authentication: recv from host failed"}, {"-"}},
    {"LengthWordOf3IsRefusedUnread", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": [{"token": "", "length": 3}, {"token_text": "srv2"}]},
         {"wait_close": true}])",
     {"Windows authentication: recv from host failed"}, {"-"}, "00000008" + kSrv2},
    {"LengthWordOf100MBIsRefusedUnread", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": [{"token": "", "length": 100000000}, {"token_text": "srv2"}]},
         {"wait_close": true}])",
     {"Windows authentication: recv from host failed"}, {"-"}, "00000008" + kSrv2},
    {"LengthWordJustOverTheLimitIsRefused", "continue:tok1,ok:",
     R"([{"expect": "token", "text": "tok1"}, {"send": [{"token": "", "length": 65541}, {"token_text": "srv2"}]},
         {"wait_close": true}])",
     {"Windows authentication: recv from host failed"}, {"-"}, "00000008" + kSrv2},
    {"CredentialsRefused", "ok:tok1", R"([{"wait_close": true}])",
     {"windows authentication: get credentials failed"}, {}, "", false, "alice", "refuse"},
    {"MutualAuthenticationNotGranted", "ok:tok1:8110",
     R"([{"expect": "token", "text": "tok1"}, {"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {"-"}},
    {"MutualAuthenticationStaysAskedAfterAStepWithoutIt", "continue:tok1:8110,ok:tok2",
     R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
         {"expect": "token", "text": "tok2"}, {"wait_close": true}])",
     {}, {"-", "4:" + kSrv1}, "", true, "alice", "", "", {"0x8112", "0x8112"}},
    {"MutualAuthenticationNeedsATargetName", "ok:tok1", R"([{"wait_close": true}])",
     {"windows authentication: build security connection failed"}, {}, "", false, ""},
    {"MissingSocketFailsTheSend", "ok:tok1", nullptr,
     {"windows authentication: send to server failed"}, {"-"}},
};

// The security package in use is this folder's stand-in: the tests script it.
bool standin_loaded() {
    HMODULE secur32 = GetModuleHandleA("secur32.dll");
    return secur32 != nullptr && GetProcAddress(secur32, "OmbrixSspiStandin") != nullptr;
}
const char *const kNoStandin =
    "the system's secur32.dll is in use: run with WINEDLLOVERRIDES=secur32=n and the stand-in beside the program";

// The script, record and refusals of the stand-in for one case, cleared afterwards.
class SspiScript {
public:
    // These variables belong to the whole process, so they must be set before the authentication
    // starts and only one SspiScript may live at a time. The defaults refuse nothing.
    SspiScript(const ScratchDir &dir, const char *script, const char *credentials = "", const char *complete = "") {
        SetEnvironmentVariableA("OMBRIX_SSPI_SCRIPT", script);
        SetEnvironmentVariableA("OMBRIX_SSPI_RECORD", dir.file("sspi.txt").c_str());
        SetEnvironmentVariableA("OMBRIX_SSPI_CREDENTIALS", credentials);
        SetEnvironmentVariableA("OMBRIX_SSPI_COMPLETE", complete);
    }
    // A null value deletes the variable. Without this, a refusal scripted for one case would still
    // be in force in the next.
    ~SspiScript() {
        for (const char *name : {"OMBRIX_SSPI_SCRIPT", "OMBRIX_SSPI_RECORD", "OMBRIX_SSPI_CREDENTIALS",
                                 "OMBRIX_SSPI_COMPLETE"})
            SetEnvironmentVariableA(name, nullptr);
    }
    // A copy would clear the variables at its own end, while the first object's test still needs
    // them.
    SspiScript(const SspiScript &) = delete;
    SspiScript &operator=(const SspiScript &) = delete;
};

class WinauthTest : public testing::TestWithParam<WinauthCase> {
protected:
    // Winsock must be started before any socket is made. Once per suite is enough, and
    // TearDownTestSuite balances the call.
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    static void TearDownTestSuite() { WSACleanup(); }
    // A fatal failure in SetUp keeps the test body from running, so no case ever runs against the
    // system's own security package.
    void SetUp() override { ASSERT_TRUE(standin_loaded()) << kNoStandin; }
};

TEST_P(WinauthTest, Exchange) {
    const WinauthCase &c = GetParam();
    // Declared first and so destroyed last: the script, the peer and both records live in this
    // folder.
    ScratchDir dir;
    SspiScript sspi_script(dir, c.sspi_script, c.credentials, c.complete);

    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // The user name doubles as the target name asked of the package, which the record check below
    // compares. An empty one makes the exchange fail before its first package step.
    strcpy(conn->connInfo.username, c.username);
    std::unique_ptr<ScriptedPeer> peer;
    if (c.peer_steps) {
        peer = std::make_unique<ScriptedPeer>(dir, c.peer_steps);
        ASSERT_EQ(peer->error(), "");
        conn->sock = SOCK_Constructor(conn);
        ASSERT_NE(conn->sock, nullptr);
        ASSERT_EQ(SOCK_connect_to(conn->sock, (uint16_t)peer->port(), "127.0.0.1", 10), 1)
            << conn->sock->errormsg;
        // A client that read on past what it must not would wait here, then fail.
        conn->sock->sock_wait_response_seconds = 10;
    }

    // Called directly, without start-up packet or login, so the peer's steps begin with the first
    // token. The whole connect is covered by WinauthRoad.
    const int result = WindowsAuthenticate(conn);
    EXPECT_EQ(result, c.errors.empty() ? 0 : 1);

    std::vector<std::string> pushed;
    for (int i = 0; i < conn->err_count; i++) {
        pushed.push_back(conn->__error_message[i] ? conn->__error_message[i] : "(null)");
        EXPECT_EQ(conn->__error_number[i], 28000) << pushed.back();
        EXPECT_STREQ(conn->sqlstate[i], "28000") << pushed.back();
    }
    // Comparing the whole list catches extra, missing and reordered messages alike.
    EXPECT_EQ(pushed, c.errors);

    if (conn->sock && !c.leftover_hex.empty()) {
        // What follows a refused length word is still there: nothing past it was read.
        std::vector<uint8_t> rest(c.leftover_hex.size() / 2);
        // Refusing a length word must leave the socket itself free of errors, otherwise the read
        // below could not show what is still waiting.
        ASSERT_EQ(conn->sock->errornumber, 0) << conn->sock->errormsg;
        ASSERT_EQ(SOCK_get_n_char(conn->sock, rest.data(), (int32_t)rest.size()), 1);
        std::string got;
        char two[3];
        for (uint8_t b : rest) {
            snprintf(two, sizeof two, "%02x", b);
            got += two;
        }
        EXPECT_EQ(got, c.leftover_hex);
    }
    // Closing the socket is what the peer's wait_close step waits for, so it comes before Finish.
    // The pointer is cleared so that DBC_Destructor does not meet a destroyed socket.
    if (conn->sock) {
        SOCK_Destructor(conn->sock, conn);
        conn->sock = nullptr;
    }
    DBC_Destructor(conn);

    if (peer) {
        std::string record;
        EXPECT_TRUE(peer->Finish(&record)) << record;
    }

    // The package's side: what it was asked, and that everything was released.
    const std::vector<std::string> sspi = lines_of(read_file(dir.file("sspi.txt")));
    // The whole record as one text, shown with the failures below.
    std::string all;
    for (const auto &l : sspi) all += l + "\n";
    std::vector<std::string> inputs, requirements;
    int outputs = 0, freed = 0, deleted = 0, credentials_freed = 0;
    bool acquired = false;
    for (const auto &l : sspi) {
        if (starts_with(l, "acquire ")) {
            EXPECT_EQ(field(l, "package"), "Negotiate");
            EXPECT_EQ(field(l, "use"), "2");  // outbound
            EXPECT_EQ(field(l, "principal"), "-");
            // Only a successful acquire obliges the client to free the credentials; the last check
            // of this test uses it.
            acquired = field(l, "status") == "0x0";
        } else if (starts_with(l, "init ")) {
            // Pushed before the context check below, so a size of 1 there means the first step,
            // which must pass no context. Each later step must pass the one the package made.
            inputs.push_back(field(l, "input"));
            requirements.push_back(field(l, "req"));
            EXPECT_EQ(field(l, "cred"), "ok") << l;
            EXPECT_NE(field(l, "context"), "bad") << l;
            EXPECT_EQ(field(l, "context"), inputs.size() == 1 ? "-" : "ok") << l;
            EXPECT_EQ(field(l, "target"), c.username[0] ? c.username : "-") << l;
            EXPECT_EQ(field(l, "drep"), "0x10") << l;
            // Counts the steps that handed out a token, an amount the free_buffer lines must match
            // in the end.
            if (field(l, "output") != "-") outputs++;
        } else if (l == "free_buffer ok") {
            freed++;
        } else if (l == "delete context=ok") {
            deleted++;
        } else if (l == "free_credentials ok") {
            credentials_freed++;
        } else if (!starts_with(l, "complete ")) {
            ADD_FAILURE() << "unexpected call: " << l;
        }
    }
    EXPECT_EQ(inputs, c.inputs) << all;
    // No step is recorded when the credentials are refused or the target name is missing, so there
    // may be no first element.
    if (!requirements.empty()) {
        EXPECT_EQ(requirements[0], "0x8112") << all;
    }
    if (!c.requirements.empty()) {
        EXPECT_EQ(requirements, c.requirements) << all;
    }
    EXPECT_EQ(acquired, std::string(c.credentials) != "refuse") << all;
    EXPECT_EQ(freed, outputs) << "every output token is released\n" << all;
    EXPECT_EQ(deleted, c.context_made ? 1 : 0) << "a context is deleted once, and only when made\n" << all;
    EXPECT_EQ(credentials_freed, acquired ? 1 : 0) << all;
}

// ValuesIn copies the table, and case_name turns each row into a name such as
// Cases/WinauthTest.Exchange/CredentialsRefused.
INSTANTIATE_TEST_SUITE_P(Cases, WinauthTest, testing::ValuesIn(kCases), case_name);

// The completion calls come exactly where the package asked for them.
TEST(WinauthComplete, CompletesOnlyTheStepsThatAskForIt) {
    ASSERT_TRUE(standin_loaded()) << kNoStandin;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    ScratchDir dir;
    SspiScript sspi_script(dir, "complete_and_continue:tok1,continue:tok2,complete:tok3");
    ScriptedPeer peer(dir, R"([{"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
        {"expect": "token", "text": "tok2"}, {"send": {"token_text": "srv2"}},
        {"expect": "token", "text": "tok3"}, {"wait_close": true}])");
    ASSERT_EQ(peer.error(), "");
    ConnectionClass *conn = DBC_Constructor();
    strcpy(conn->connInfo.username, "alice");
    conn->sock = SOCK_Constructor(conn);
    ASSERT_EQ(SOCK_connect_to(conn->sock, (uint16_t)peer.port(), "127.0.0.1", 10), 1);
    conn->sock->sock_wait_response_seconds = 10;
    EXPECT_EQ(WindowsAuthenticate(conn), 0);
    SOCK_Destructor(conn->sock, conn);
    conn->sock = nullptr;
    DBC_Destructor(conn);
    std::string record;
    EXPECT_TRUE(peer.Finish(&record)) << record;

    std::vector<std::string> calls;
    for (const auto &l : lines_of(read_file(dir.file("sspi.txt")))) {
        // Keeps the order of the two kinds of call but cuts each init line to its step number;
        // complete lines stay whole, so their context and status are compared too.
        if (starts_with(l, "init ")) calls.push_back("init " + field(l, "step"));
        if (starts_with(l, "complete ")) calls.push_back(l);
    }
    // Step 1 (complete_and_continue) and step 3 (complete) are each followed by one completion;
    // step 2 (continue) has none between init 2 and init 3.
    EXPECT_EQ(calls, (std::vector<std::string>{"init 1", "complete context=ok status=0x0", "init 2", "init 3",
                                               "complete context=ok status=0x0"}));
    WSACleanup();
}

// The whole connect road: request 7 answered inside DBC_connect, and the
// road's own record after the exchange's when it fails.
struct RoadCase {
    const char *name;
    const char *sspi_script;
    std::string settings;     // connect string without server and port
    // Objects joined by commas without the outer brackets, unlike WinauthCase::peer_steps, because
    // the test puts the start-up steps in front and closes the array.
    std::string peer_steps;   // after the start-up packet and request 7
    // Compared with the tail of the records only, so records pushed earlier do not fail the case.
    std::vector<std::string> last_errors;  // the connection's last records; empty: connected
    bool context_made = true;
};

void PrintTo(const RoadCase &c, std::ostream *os) { *os << c.name; }

// Each failing row expects two records in order: the exchange's own message, then the general
// "Windows authentication failed" of the connect. The first row goes on through the login to show
// that the connection is usable after the exchange.
const RoadCase kRoadCases[] = {
    {"ExchangeThenLogin", "continue:tok1,ok:tok2", "Database=d;UID=alice",
     R"({"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}},
        {"expect": "token", "text": "tok2"},)" +
         ombrix::test::LoginUntilEncoding(R"({"parameters": {"server_version": "V8R6"}}, {"key": [4242, 77]})") +
         ombrix::test::EncodingAndAfter() + R"({"wait_close": true})",
     {}},
    {"RefusedTokenFailsTheLogin", "continue:tok1,invalid_token:", "Database=d;UID=alice",
     R"({"expect": "token", "text": "tok1"}, {"send": {"token_text": "srv1"}}, {"wait_close": true})",
     {"windows authentication: build security connection failed", "Windows authentication failed"}},
    {"ServerOkBeforeTheContextIsCompleteFailsTheLogin", "continue:tok1,continue:tok2,ok:tok3",
     "Database=d;UID=alice",
     R"({"expect": "token", "text": "tok1"},
        {"send": [{"auth": "ok"}, {"parameters": {"server_version": "V8R6"}}, {"key": [1, 2]}, {"ready": "I"}]},
        {"wait_close": true})",
     {"Windows authentication: recv from host failed", "Windows authentication failed"}},
    {"OsLoginWithoutUserNameHasNoTargetToAuthenticate", "ok:tok1", "Database=d;OSAuth=1",
     R"({"wait_close": true})",
     {"windows authentication: build security connection failed", "Windows authentication failed"}, false},
};

class WinauthRoad : public testing::TestWithParam<RoadCase> {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    static void TearDownTestSuite() { WSACleanup(); }
    void SetUp() override {
        ASSERT_TRUE(standin_loaded()) << kNoStandin;
        // The scripts expect the client encoding UTF8 whatever the code page.
        _putenv_s("OMBRIX_CLIENTENCODING", "UTF8");
    }
    // An empty value removes the variable, so the forced encoding does not reach other tests in
    // this process.
    void TearDown() override { _putenv_s("OMBRIX_CLIENTENCODING", ""); }
};

TEST_P(WinauthRoad, Connect) {
    const RoadCase &c = GetParam();
    ScratchDir dir;
    SspiScript sspi_script(dir, c.sspi_script);
    // Without a user name in the settings, the peer expects a start-up user of one backslash,
    // written "\\" in JSON; otherwise it expects alice.
    const bool os_user = c.settings.find("OSAuth=1") != std::string::npos;
    ScriptedPeer peer(dir, std::string(R"([{"expect": "startup", "params": {"user": )") +
                               (os_user ? R"("\\")" : R"("alice")") + R"(}}, {"send": {"auth": "windows"}},)" +
                               c.peer_steps + "]");
    ASSERT_EQ(peer.error(), "");

    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // The port is known only once the peer listens, so server and port are added here and not in
    // the table.
    const std::string connstr = c.settings + ";Server=127.0.0.1;Port=" + std::to_string(peer.port());
    SQLCHAR out[4096] = {0};
    SQLSMALLINT outlen = 0;
    const RETCODE rc = MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(connstr.c_str()), SQL_NTS,
                                        out, sizeof out, &outlen, 0);
    // Copied before DBC_Destructor, as the messages belong to the connection.
    std::vector<std::string> records;
    for (int i = 0; i < conn->err_count; i++) records.push_back(conn->__error_message[i] ? conn->__error_message[i] : "");
    if (c.last_errors.empty()) {
        EXPECT_EQ(rc, SQL_SUCCESS) << testing::PrintToString(records);
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        // Must be fatal: with fewer records than expected, the iterator arithmetic below would
        // start before the beginning of the vector.
        ASSERT_GE(records.size(), c.last_errors.size()) << testing::PrintToString(records);
        const std::vector<std::string> last(records.end() - (long)c.last_errors.size(), records.end());
        EXPECT_EQ(last, c.last_errors);
        EXPECT_EQ(conn->__error_number[conn->err_count - 1], 28000);
        EXPECT_STREQ(conn->sqlstate[conn->err_count - 1], "28000");
    }
    // Comes before Finish, since the peer's last step waits for the connection to close.
    DBC_Destructor(conn);
    std::string record;
    EXPECT_TRUE(peer.Finish(&record)) << record;

    int deleted = 0, credentials_freed = 0;
    for (const auto &l : lines_of(read_file(dir.file("sspi.txt")))) {
        // The comparison adds 1 for a matching line and 0 for any other.
        deleted += l == "delete context=ok";
        credentials_freed += l == "free_credentials ok";
        EXPECT_EQ(l.find("unknown"), std::string::npos) << l;
    }
    EXPECT_EQ(deleted, c.context_made ? 1 : 0);
    // Every case here gets its credentials, even the one that fails for want of a target name, so
    // one release is expected throughout.
    EXPECT_EQ(credentials_freed, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WinauthRoad, testing::ValuesIn(kRoadCases),
                         [](const testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.name); });

}  // namespace
