// The Windows side of the library's platform services: the service file's
// folder, Winsock (its error codes, a reset peer, keep-alive, no local
// sockets), the ANSI code page and the code pages of the client encodings,
// the log file's line ends, and the DLLs' entry points.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlobj.h>
#include <aclapi.h>
#include <sddl.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/odbcssl.h"
#include "connection/platform.h"
#include "connection/socket.h"
#include "connection/socket_platform.h"
#include "convert/convfield.h"
#include "convert/o_wchar.h"
#include "interface/oxal_conf.h"
#include "platform/windows/security.h"
#include "testenv.h"
#include "xal.h"

namespace {

using ombrix::test::TempDir;

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    // A null value asks for the variable to be unset during the scope. The old value is copied
    // before the change, because the pointer getenv gives may not outlive it. An empty value
    // removes the variable too, since setenv of the Windows builds goes through _putenv_s.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty when the variable did not exist before, so the destructor removes it again instead of
    // leaving one behind.
    std::optional<std::string> old_;
};

// Gives an empty string when the shell cannot name the folder. The service file test asserts on
// that first, or a failed lookup would show up as a wrong path.
std::string CommonAppData() {
    char path[MAX_PATH];
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return path;
}

// ---- the service file ----

struct ConfPathCase {
    // Becomes part of the test's name through the lambda of the instantiation, so it may hold
    // letters, digits and underscores but no spaces or dashes.
    const char *name;
    const char *confdir;  // null: unset
    const char *expected;  // null: the common application-data folder's file
};

class ServiceFilePath : public ::testing::TestWithParam<ConfPathCase> {};

TEST_P(ServiceFilePath, FollowsTheFolderRules) {
    const ConfPathCase &c = GetParam();
    ScopedEnv env("OMBRIX_CONFDIR", c.confdir);
    char path[XAL_CONFIG_PATH_SIZE];
    ASSERT_EQ(getConfigFilePath(path), 0);
    if (c.expected) {
        EXPECT_STREQ(path, c.expected);
    } else {
        const std::string common = CommonAppData();
        ASSERT_FALSE(common.empty());
        // The comparison is on exact text: the folder comes from the system with backslashes and
        // the rest is joined on with forward slashes, as in
        // C:\ProgramData/OmbrixDB/sys_service.conf.
        EXPECT_EQ(path, common + "/OmbrixDB/sys_service.conf");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ServiceFilePath,
    ::testing::Values(ConfPathCase{"BackslashAdded", "C:\\conf", "C:\\conf\\sys_service.conf"},
                      ConfPathCase{"EndingBackslashKept", "C:\\conf\\", "C:\\conf\\sys_service.conf"},
                      ConfPathCase{"EndingSlashKept", "C:/conf/", "C:/conf/sys_service.conf"},
                      ConfPathCase{"EmptyMeansDefault", "", nullptr},
                      ConfPathCase{"UnsetMeansDefault", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ConfPathCase> &i) { return std::string(i.param.name); });

// The folder alone is 3 + XAL_CONFIG_PATH_SIZE characters, already more than the buffer takes,
// before the file name is added. This plain TEST can share its suite name with the TEST_P above
// because the instantiated cases run under Windows/ServiceFilePath.
TEST(ServiceFilePath, RefusesAPathThatWouldBeCut) {
    const std::string longdir = "C:\\" + std::string(XAL_CONFIG_PATH_SIZE, 'd');
    ScopedEnv env("OMBRIX_CONFDIR", longdir.c_str());
    char path[XAL_CONFIG_PATH_SIZE];
    EXPECT_EQ(getConfigFilePath(path), -1);
    // The buffer was not initialised, so the empty string must have been written by the refused
    // call. A caller that overlooks the -1 then holds no half path.
    EXPECT_STREQ(path, "");
}

TEST(PlatformFolders, NameTheUsersAndTheMachinesFolders) {
    char user[MAX_PATH], common[MAX_PATH], profile[MAX_PATH];
    ASSERT_EQ(PLAT_user_app_data_folder(user, sizeof user), 1);
    ASSERT_EQ(PLAT_common_app_data_folder(common, sizeof common), 1);
    ASSERT_EQ(PLAT_user_profile_folder(profile, sizeof profile), 1);
    EXPECT_NE(std::string(user), std::string(common));
    // The user's folder lies in the user's profile.
    EXPECT_EQ(std::string(user).rfind(profile, 0), 0u) << user << " / " << profile;
    // A buffer too small is refused, not filled with a cut path.
    char tiny[4] = "xyz";
    EXPECT_EQ(PLAT_user_app_data_folder(tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");
}

TEST(PlatformIds, AreTheSystemsIds) {
    EXPECT_EQ(PLAT_thread_id(), static_cast<unsigned long>(GetCurrentThreadId()));
    EXPECT_EQ(PLAT_process_id(), static_cast<unsigned long>(GetCurrentProcessId()));
    unsigned long other = 0;
    // The join comes before the comparison, so the other thread's write is finished when it is
    // read. The calling thread is still alive, so the system cannot have given its id to the other
    // one.
    std::thread([&] { other = PLAT_thread_id(); }).join();
    EXPECT_NE(other, PLAT_thread_id());
    char exe[1024];
    ASSERT_GT(PLAT_executable_path(exe, sizeof exe), 0);
    // Ties the test to the name of its executable: whoever renames the test program has to change
    // this text too.
    EXPECT_NE(std::string(exe).find("ombrix_windows_tests"), std::string::npos) << exe;
}

// ---- Winsock ----

struct ErrorCase {
    const char *name;
    int code;
    SOCK_IoStatus status;
};

class WinsockErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(WinsockErrors, MeanWhatTheSocketLayerDoes) {
    EXPECT_EQ(SOCK_sys_classify(GetParam().code), GetParam().status);
}

// 10035 and 10054 are the numbers behind WSAEWOULDBLOCK and WSAECONNRESET, written out so that the
// test does not lean on the headers. An aborted connection counts as a reset, while a refused one
// is a plain failure.
INSTANTIATE_TEST_SUITE_P(
    Windows, WinsockErrors,
    ::testing::Values(ErrorCase{"None", 0, SOCK_IO_OK}, ErrorCase{"WouldBlock", 10035, SOCK_IO_WOULD_BLOCK},
                      ErrorCase{"Interrupted", WSAEINTR, SOCK_IO_INTERRUPTED},
                      ErrorCase{"InProgress", WSAEINPROGRESS, SOCK_IO_IN_PROGRESS},
                      ErrorCase{"Reset", 10054, SOCK_IO_RESET}, ErrorCase{"Aborted", WSAECONNABORTED, SOCK_IO_RESET},
                      ErrorCase{"Refused", WSAECONNREFUSED, SOCK_IO_FAILED}),
    [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.name); });

TEST(WinsockErrors, HaveTheSystemsTextWithoutItsLineEnd) {
    char text[256];
    SOCK_sys_strerror(WSAECONNREFUSED, text, sizeof text);
    // Must stop the test here: with an empty text n would be 0 and text[n - 1] would read outside
    // the array.
    ASSERT_STRNE(text, "");
    const size_t n = strlen(text);
    EXPECT_NE(text[n - 1], '\n');
    EXPECT_NE(text[n - 1], '\r');
}

// A listening loopback socket of the test's own; accepts one connection.
class Listener {
public:
    // The port is left at 0, so bind lets the system choose a free one, and getsockname then tells
    // which it was. After listen, up to a few connects complete without an accept, which is why
    // the tests can connect first and call accept_one afterwards on the same thread.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 4);
    }
    ~Listener() {
        if (peer_ != INVALID_SOCKET) closesocket(peer_);
        closesocket(fd_);
    }
    uint16_t port() const { return port_; }
    // Blocks until a connection is there, so call it after the connect. The socket stays owned by
    // the Listener, which closes it; callers may send on it but must not close it. There is room
    // for one peer.
    SOCKET accept_one() {
        peer_ = accept(fd_, nullptr, nullptr);
        return peer_;
    }
    // Ends the accepted connection with a reset instead of an orderly close.
    void reset_peer() {
        // Linger switched on with a time of 0 makes closesocket drop the connection at once with a
        // reset, where a plain close would send an orderly end.
        linger l{1, 0};
        setsockopt(peer_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
        closesocket(peer_);
        // Keeps the destructor from closing the same handle a second time, when its number might
        // already belong to another socket.
        peer_ = INVALID_SOCKET;
    }

private:
    SOCKET fd_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    uint16_t port_ = 0;
};

struct SocketDeleter {
    // Lets a failed ASSERT leave the test early without leaking the socket object. A unique_ptr
    // does not call its deleter on null, so a failed SOCK_Constructor is no case to handle here.
    void operator()(SocketClass *s) const { SOCK_Destructor(s, nullptr); }
};
using SocketPtr = std::unique_ptr<SocketClass, SocketDeleter>;

TEST(WinsockSocket, IsNotInheritedByChildProcesses) {
    SOCK_sys_fd fd = SOCK_sys_socket(AF_INET);
    ASSERT_NE(fd, SOCK_SYS_INVALID);
    DWORD flags = 0;
    // A Winsock socket is a kernel handle as well, so its inherit flag can be asked for in this
    // way. With the flag set, a child process started with handle inheritance would keep the
    // connection open after the parent closed it.
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(fd), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    SOCK_sys_close(fd);
}

TEST(WinsockSocket, WaitsOutAWouldBlockReadAndGetsTheByte) {
    Listener l;
    SocketPtr sock(SOCK_Constructor(nullptr));
    ASSERT_TRUE(sock);
    ASSERT_EQ(SOCK_connect_to(sock.get(), l.port(), "127.0.0.1", 5), 1) << sock->errormsg;
    SOCKET peer = l.accept_one();
    ASSERT_NE(peer, INVALID_SOCKET);
    // The byte comes only after the reader has found nothing and waits.
    std::thread later([peer] {
        Sleep(300);
        send(peer, "Z", 1, 0);
    });
    // An EXPECT on purpose of the order: an ASSERT that failed here would return before the join,
    // and destroying a thread that is still joinable ends the whole test program.
    EXPECT_EQ(SOCK_get_next_byte(sock.get()), 'Z');
    later.join();
    EXPECT_EQ(sock->errornumber, 0);
}

// Windows reports the reset as 10054, which the socket layer reads as a reset
// (see WinsockErrors); Wine passes some resets on as an orderly end, so either
// text of error 10 is what a reader may see here.
TEST(WinsockSocket, ReportsAPeerThatResetsTheConnectionAsClosed) {
    Listener l;
    SocketPtr sock(SOCK_Constructor(nullptr));
    ASSERT_TRUE(sock);
    ASSERT_EQ(SOCK_connect_to(sock.get(), l.port(), "127.0.0.1", 5), 1) << sock->errormsg;
    ASSERT_NE(l.accept_one(), INVALID_SOCKET);
    // Something unread on our side makes the close a reset for certain.
    SOCK_put_next_byte(sock.get(), 'Q');
    // Puts the byte on the wire. The short sleep after it gives the byte time to reach the peer's
    // receive buffer, where it stays unread.
    SOCK_flush_output(sock.get());
    Sleep(100);
    l.reset_peer();
    // 0 could also be a byte that was really received, so the error number checked next is what
    // tells the end of the connection from data.
    EXPECT_EQ(SOCK_get_next_byte(sock.get()), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_CLOSED);
    ASSERT_NE(sock->errormsg, nullptr);
    const std::string text = sock->errormsg;
    EXPECT_TRUE(text == "Connection reset by peer." || text == "Socket has been closed.") << text;
    // A reset found while reading records the error but leaves the socket handle in place. A
    // connect that fails, as in the tests below, ends with SOCK_SYS_INVALID instead.
    EXPECT_EQ(sock->socket != SOCK_SYS_INVALID, true);
}

TEST(WinsockSocket, ConnectsWithKeepAliveInMilliseconds) {
    Listener l;
    SocketPtr sock(SOCK_Constructor(nullptr));
    ASSERT_TRUE(sock);
    sock->useKeepAlive = 1;
    // 7200000 ms are two hours of silence before the first probe, and 1000 ms put one second
    // between probes. The fields must be set before the connect, which is where they are applied.
    sock->KeepAliveIdle = 7200000;
    sock->KeepAliveInterval = 1000;
    sock->KeepAliveCount = 10;
    ASSERT_EQ(SOCK_connect_to(sock.get(), l.port(), "127.0.0.1", 5), 1) << sock->errormsg;
    int on = 0;
    int len = sizeof on;
    // Reads the option back from the system, which shows that keep-alive is on; the times
    // themselves are not looked at.
    ASSERT_EQ(getsockopt(sock->socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char *>(&on), &len), 0);
    EXPECT_NE(on, 0);
}

// Windows itself would take a zero idle time or interval; the connect
// refuses them as the other systems do, with the same errors.
TEST(WinsockSocket, ZeroKeepAliveTimesAreRefused) {
    // One time is zero per case and the other is valid, so the expected text shows which of the
    // two was refused.
    const struct {
        const char *name;
        int32_t idle, interval;
        const char *text;
    } cases[] = {{"idle 0", 0, 1000, "Could not set socket to KEEPIDLE."},
                 {"interval 0", 7200000, 0, "Could not set socket to KEEPINTVL."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Listener l;
        SocketPtr sock(SOCK_Constructor(nullptr));
        ASSERT_TRUE(sock);
        sock->useKeepAlive = 1;
        sock->KeepAliveIdle = c.idle;
        sock->KeepAliveInterval = c.interval;
        // The listener is up and would take the connection, so the failure stems from the
        // keep-alive setting. The socket must be closed again as well, which the last check of the
        // loop looks at.
        EXPECT_EQ(SOCK_connect_to(sock.get(), l.port(), "127.0.0.1", 5), 0);
        EXPECT_EQ(sock->errornumber, SOCK_ERR_KEEPALIVE);
        ASSERT_NE(sock->errormsg, nullptr);
        EXPECT_STREQ(sock->errormsg, c.text);
        EXPECT_EQ(sock->socket, SOCK_SYS_INVALID);
    }
}

TEST(WinsockSocket, RefusedConnectFailsWithTheConnectError) {
    uint16_t port;
    {
        // The inner scope closes the listening socket at its end. What remains is a port number
        // that was free a moment ago and has no listener, so the connect is refused at once rather
        // than timing out.
        Listener gone;
        port = gone.port();
    }
    SocketPtr sock(SOCK_Constructor(nullptr));
    ASSERT_TRUE(sock);
    EXPECT_EQ(SOCK_connect_to(sock.get(), port, "127.0.0.1", 5), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_CONNECT);
    EXPECT_EQ(sock->socket, SOCK_SYS_INVALID);
}

TEST(WinsockSocket, HasNoLocalSocketAndSaysSo) {
    SocketPtr sock(SOCK_Constructor(nullptr));
    ASSERT_TRUE(sock);
    EXPECT_EQ(SOCK_connect_to(sock.get(), 54321, "", 1), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_HOST_NOT_FOUND);
    ASSERT_NE(sock->errormsg, nullptr);
    EXPECT_NE(std::string(sock->errormsg).find("not supported on Windows"), std::string::npos) << sock->errormsg;
}

// ---- TLS library ----

// A configuration file that OpenSSL would obey if it read one: every
// algorithm fetched must come from a FIPS provider, which this build has not,
// so no digest could be found. The library starts OpenSSL without reading it.
TEST(TlsLibrary, ReadsNoConfigurationFile) {
    char folder[MAX_PATH] = "";
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    // The process id in the name keeps test programs that run at the same time from sharing the
    // file.
    const std::string conf = std::string(folder) + "ombrix-openssl-" + std::to_string(GetCurrentProcessId()) + ".cnf";
    {
        // The scope closes the stream, so the whole text is on disk before OpenSSL starts.
        std::ofstream out(conf, std::ios::binary);
        out << "openssl_conf = init\n[init]\nalg_section = algs\n[algs]\ndefault_properties = fips=yes\n";
    }
    // Must come before SSL_start_library: OpenSSL decides about its configuration when it is
    // initialised, and a variable set later would prove nothing.
    ASSERT_EQ(_putenv_s("OPENSSL_CONF", conf.c_str()), 0);
    EXPECT_EQ(SSL_start_library(0), 1);
    // Null for the context and the properties means the default context with its default
    // properties. That is just what the file would change to fips=yes, and the fetch would then
    // return null. EVP_MD_free accepts null, so the clean-up below runs either way.
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EXPECT_NE(md, nullptr) << "the configuration file was read";
    EVP_MD_free(md);
    _putenv_s("OPENSSL_CONF", "");
    remove(conf.c_str());
}

// ---- text ----

struct CodePageCase {
    const char *name;
    int ccsc;
    // 0 says that Windows has no code page for the encoding, as the cases for EUC_TW and SQL_ASCII
    // expect.
    unsigned code_page;
};

class ClientCodePages : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(ClientCodePages, MapToTheSystemsCodePage) {
    EXPECT_EQ(ucs2_code_page(GetParam().ccsc), GetParam().code_page);
}

INSTANTIATE_TEST_SUITE_P(Windows, ClientCodePages,
                         ::testing::Values(CodePageCase{"GBK", OB_GBK, 936}, CodePageCase{"UTF8", OB_UTF8, 65001},
                                           CodePageCase{"Win1252", OB_WIN1252, 1252},
                                           CodePageCase{"Latin1", OB_LATIN1, 28591},
                                           CodePageCase{"GB18030", OB_GB18030, 54936},
                                           CodePageCase{"BIG5", OB_BIG5, 950},
                                           CodePageCase{"EucTwHasNone", OB_EUC_TW, 0},
                                           CodePageCase{"SqlAsciiHasNone", OB_SQL_ASCII, 0}),
                         [](const ::testing::TestParamInfo<CodePageCase> &i) { return std::string(i.param.name); });

const SQLWCHAR kZhong[] = {0x4E2D, 0x6587, 0};          // 中文
const SQLWCHAR kCafe[] = {'c', 'a', 'f', 0x00E9, 0};    // café

// A length of -1 means up to the terminating zero, and the result counts bytes without it. Two
// Chinese characters take 2 bytes each in GBK, so 4; the last letter of kCafe takes one byte in
// code page 1252 but two in UTF-8, so 4 and 5.
TEST(ClientEncodingText, ConvertsIntoTheClientsCodePage) {
    char out[32];
    ASSERT_EQ(ucs2_to_client(OB_GBK, kZhong, -1, out, sizeof out), 4u);
    EXPECT_EQ(std::string(out), "\xD6\xD0\xCE\xC4");
    ASSERT_EQ(ucs2_to_client(OB_WIN1252, kCafe, -1, out, sizeof out), 4u);
    EXPECT_EQ(std::string(out), "caf\xE9");
    ASSERT_EQ(ucs2_to_client(OB_UTF8, kCafe, -1, out, sizeof out), 5u);
    EXPECT_EQ(std::string(out), "caf\xC3\xA9");
}

TEST(ClientEncodingText, PutsNoStandInForACharacterTheCodePageLacks) {
    // Filled beforehand so that the empty string below shows the refused conversion cleared the
    // buffer. A caller that ignores the 0 then finds no old text in it.
    char out[32] = "unchanged";
    EXPECT_EQ(ucs2_to_client(OB_WIN1252, kZhong, -1, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ucs2_to_client(OB_EUC_TW, kCafe, -1, out, sizeof out), 0u);
}

// Client text that is cut inside a character or is not valid in its code
// page converts to nothing, as on Linux: no stand-in character is made up.
struct BadTextCase {
    const char *name;
    int ccsc;
    // The size passed on comes from this string and leaves out the end mark, so for the cut cases
    // the lone lead byte really is the last byte the converter may look at.
    std::string text;
};

class BadClientText : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(BadClientText, IsRefused) {
    const BadTextCase &c = GetParam();
    SQLWCHAR out[16] = {0x5A5A, 0};
    size_t units = 99;
    EXPECT_FALSE(fconv_narrow_to_ucs2(c.ccsc, c.text.data(), c.text.size(), false, out, 16, &units));
    // The same text without a buffer: a caller that asks for the length first must be refused at
    // that step already, not after it has made room for a result.
    EXPECT_FALSE(fconv_narrow_to_ucs2(c.ccsc, c.text.data(), c.text.size(), true, nullptr, 0, &units));
}

// The UTF-8 cases are well-known forbidden forms. ED A0 80 would decode to D800, half of a
// surrogate pair; C0 AF spends two bytes on 2F, the slash, which must be written as one. In the
// GBK case with a space, 20 lies below the range in which a second byte may fall.
INSTANTIATE_TEST_SUITE_P(
    Windows, BadClientText,
    ::testing::Values(BadTextCase{"GbkCutAfterALeadByte", OB_GBK, "ab\xD6"},
                      BadTextCase{"GbkLeadByteBeforeASpace", OB_GBK, "\xD6 x"},
                      BadTextCase{"SjisCutAfterALeadByte", OB_SJIS, "\x82"},
                      BadTextCase{"Big5CutAfterALeadByte", OB_BIG5, "x\xA4"},
                      BadTextCase{"Utf8CutInsideACharacter", OB_UTF8, "caf\xC3"},
                      BadTextCase{"Utf8EncodedSurrogate", OB_UTF8, "\xED\xA0\x80"},
                      BadTextCase{"Utf8OverlongSlash", OB_UTF8, "\xC0\xAF"},
                      BadTextCase{"Utf8StrayContinuation", OB_UTF8, "a\x80z"}),
    [](const ::testing::TestParamInfo<BadTextCase> &i) { return std::string(i.param.name); });

TEST(AnsiCodePageText, RoundTripsWhatTheCodePageHolds) {
    // Plain ASCII is in every ANSI code page.
    const SQLWCHAR text[] = {'a', 'b', '\n', 'c', 0};
    char narrow[16];
    ASSERT_EQ(ucs2_to_gbk(text, -1, narrow, sizeof narrow), 4u);
    EXPECT_STREQ(narrow, "ab\nc");
    SQLWCHAR wide[16];
    // The third argument turns line feeds into CR LF on the way back: 4 narrow characters become 5
    // wide ones. With 0, as in the next test, the count stays the same.
    ASSERT_EQ(gbk_to_ucs2_lf(narrow, -1, 1, wide, 16), 5u);
    const SQLWCHAR want[] = {'a', 'b', '\r', '\n', 'c', 0};
    EXPECT_EQ(std::memcmp(wide, want, sizeof want), 0);
}

TEST(AnsiCodePageText, FollowsTheSystemsAnsiCodePage) {
    // What the system itself makes of the text in its ANSI code page, unless
    // it would put a stand-in character somewhere.
    BOOL lossy = FALSE;
    char system[32] = {};
    // The expected bytes come from the system because the ANSI code page differs between machines.
    // WC_NO_BEST_FIT_CHARS stops Windows from quietly replacing the accented letter by a plain e,
    // which would not be counted as a loss.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, reinterpret_cast<LPCWCH>(kCafe), 4, system,
                                      sizeof system, nullptr, GetACP() == CP_UTF8 ? nullptr : &lossy);
    char narrow[32] = "unchanged";
    const uint32_t got = ucs2_to_gbk(kCafe, -1, narrow, sizeof narrow);
    // Where the code page lacks the letter, the library must give nothing at all, not the three
    // letters it could convert.
    if (n <= 0 || lossy) {
        EXPECT_EQ(got, 0u) << "code page " << GetACP();
        EXPECT_STREQ(narrow, "");
    } else {
        EXPECT_EQ(got, static_cast<uint32_t>(n)) << "code page " << GetACP();
        EXPECT_EQ(std::string(narrow), std::string(system, n));
        SQLWCHAR back[16];
        EXPECT_EQ(gbk_to_ucs2_lf(narrow, -1, 0, back, 16), 4u);
        EXPECT_EQ(std::memcmp(back, kCafe, sizeof kCafe), 0);
    }
}

// ---- the log file ----

TEST(LogFile, EndsLinesWithALineFeedAlone) {
    // The log belongs to the whole process. The test steps aside when one is open, since its own
    // logs_on_off calls would switch that log off.
    if (get_mylog() != 0) GTEST_SKIP() << "the engine log is already open in this process";
    TempDir dir;
    const std::string path = dir.file("engine.log");
    ASSERT_EQ(logs_on_off(1, path.c_str(), DEBUG5), 0);
    MYLOG(LOG, "first line\n");
    MYLOG(LOG, "second line\n");
    // Closes the log before it is read, so that no line is still held in a buffer.
    logs_on_off(0, nullptr, LOG);
    // Binary mode matters: in text mode the C run-time turns CR LF into a line feed while reading,
    // and the check for a carriage return could not fail.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    EXPECT_NE(text.find("first line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second line\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

// ---- the DLLs ----

struct DllCase {
    const char *name;
    const char *path;
    const char *create;   // an exported name
    // The two libraries are checked against each other: what one exports as create is the foreign
    // name for the other, so a build that mixes up the export lists fails in both cases.
    const char *foreign;  // a name of the other flavour: not exported
};

class Dlls : public ::testing::TestWithParam<DllCase> {};

// Loading runs the entry point's process attach (log, engine, Winsock);
// an environment is made and freed through the exports; unloading detaches.
TEST_P(Dlls, LoadMakeAnEnvironmentAndUnload) {
    const DllCase &c = GetParam();
    HMODULE lib = LoadLibraryA(c.path);
    ASSERT_NE(lib, nullptr) << c.path << ": error " << GetLastError();
    EXPECT_EQ(GetProcAddress(lib, c.foreign), nullptr);
    using CreateFn = sword (*)(XALEnv **, ub4, void *, XALMallocFn, XALReallocFn, XALFreeFn, size_t, void **);
    using FreeFn = sword (*)(void *, ub4);
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void *>(GetProcAddress(lib, c.create)));
    // The first three letters are the flavour's prefix: XALEnvCreate leads to XALHandleFree,
    // OCIEnvCreate to OCIHandleFree.
    const std::string free_name = std::string(c.create).substr(0, 3) + "HandleFree";
    auto free_handle = reinterpret_cast<FreeFn>(reinterpret_cast<void *>(GetProcAddress(lib, free_name.c_str())));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(free_handle, nullptr);
    XALEnv *env = nullptr;
    ASSERT_EQ(create(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), XAL_SUCCESS);
    ASSERT_NE(env, nullptr);
    // Must come before FreeLibrary, as the code that frees the environment is gone once the
    // library is unloaded.
    EXPECT_EQ(free_handle(env, XAL_HTYPE_ENV), XAL_SUCCESS);
    EXPECT_TRUE(FreeLibrary(lib));
}

// The child's part of the case below: a dispatch logon that starts the
// process's monitor (its hosts refuse, so the session itself fails), then
// the library is unloaded while the monitor runs.
int UnloadWithMonitorChild() {
    HMODULE lib = LoadLibraryA(OMBRIX_XALODB_PATH);
    // The steps return different codes from 2 to 6, and the test adds 100: an exit code of 103,
    // for example, means that an exported function was not found.
    if (lib == nullptr) return 2;
    using EnvCreateFn = sword (*)(XALEnv **, ub4, void *, XALMallocFn, XALReallocFn, XALFreeFn, size_t, void **);
    using AllocFn = sword (*)(const void *, void **, ub4, size_t, void **);
    using LogonFn = sword (*)(XALEnv *, XALError *, XALSvcCtx **, const XalText *, ub4, const XalText *, ub4,
                              const XalText *, ub4);
    auto env_create = reinterpret_cast<EnvCreateFn>(reinterpret_cast<void *>(GetProcAddress(lib, "XALEnvCreate")));
    auto alloc = reinterpret_cast<AllocFn>(reinterpret_cast<void *>(GetProcAddress(lib, "XALHandleAlloc")));
    auto logon = reinterpret_cast<LogonFn>(reinterpret_cast<void *>(GetProcAddress(lib, "XALLogon")));
    if (!env_create || !alloc || !logon) return 3;
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    if (env_create(&env, XAL_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != 0) return 4;
    if (alloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr) != 0) return 5;
    const char *user = "u";
    const char *service = "gone";
    // The result is left unread because this logon is expected to fail. The numbers are the text
    // lengths, 1 for the user name, which serves as password too, and 4 for the service name. That
    // name must match the section the parent writes into sys_service.conf.
    logon(env, err, &svc, reinterpret_cast<const XalText *>(user), 1, reinterpret_cast<const XalText *>(user), 1,
          reinterpret_cast<const XalText *>(service), 4);
    // Marks that the logon is over: what follows is the unload alone.
    if (const char *dir = getenv("OMBRIX_CONFDIR")) std::ofstream(std::string(dir) + "/logon.done") << "done\n";
    // The handles go with the process; the unload must end all the same.
    const bool freed = FreeLibrary(lib);
    // Exists only if FreeLibrary came back. The parent reads the two marker files to tell a logon
    // that hung from an unload that hung.
    if (const char *dir = getenv("OMBRIX_CONFDIR")) std::ofstream(std::string(dir) + "/unload.done") << "done\n";
    return freed ? 0 : 6;
}

// Unloading the library while its dispatch monitor runs ends (the entry
// point runs under the loader's lock, which an ending thread needs too).
TEST(DllUnload, EndsWhileTheMonitorRuns) {
    // The test starts its own executable again with a filter for this same test; the variable
    // tells the second process to play the child. Without this branch the child would start a
    // child of its own, and so on.
    if (getenv("OMBRIX_TEST_UNLOAD_CHILD") != nullptr) {
        const int rc = UnloadWithMonitorChild();
        fflush(stdout);
        // Leaves without returning to the test framework, so the exit code is the child's own
        // verdict. The flush comes first because ExitProcess skips the normal exit work of the C
        // program.
        ExitProcess((UINT)(rc == 0 ? 0 : 100 + rc));
    }
    TempDir conf;
    // Nothing listens there: the monitor's passes find no server.
    std::ofstream(conf.file("sys_service.conf"))
        << "[gone]\nhost=(127.0.0.3|127.0.0.4)\nport=1\ndbname=d\nUseDispatch=1\nMONITORINTERVAL=1\nRETRYTIMES=0\n";
    char exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
    std::string command = std::string("\"") + exe + "\" --gtest_filter=DllUnload.EndsWhileTheMonitorRuns";
    // Changes the environment a child inherits but not the copy that getenv reads in this process,
    // so the parent does not take itself for the child. Both variables are removed right after the
    // start, before an ASSERT can leave the test.
    SetEnvironmentVariableA("OMBRIX_TEST_UNLOAD_CHILD", "1");
    SetEnvironmentVariableA("OMBRIX_CONFDIR", conf.path().c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL made = CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("OMBRIX_TEST_UNLOAD_CHILD", nullptr);
    SetEnvironmentVariableA("OMBRIX_CONFDIR", nullptr);
    ASSERT_TRUE(made) << GetLastError();
    // Two minutes at most. A child stuck in the loader's lock would not end by itself, so it is
    // ended with code 99, which lies outside the 102 to 106 of the child's own failures.
    const DWORD waited = WaitForSingleObject(pi.hProcess, 120 * 1000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(std::ifstream(conf.file("logon.done")).good()) << "the dispatch logon did not end";
    EXPECT_TRUE(std::ifstream(conf.file("unload.done")).good()) << "the unload did not end";
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
    EXPECT_EQ(code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, Dlls,
                         ::testing::Values(DllCase{"Xalodb", OMBRIX_XALODB_PATH, "XALEnvCreate", "OCIEnvCreate"},
                                           DllCase{"Ociodb", OMBRIX_OCIODB_PATH, "OCIEnvCreate", "XALEnvCreate"}),
                         [](const ::testing::TestParamInfo<DllCase> &i) { return std::string(i.param.name); });

// ---- owners of shared files ----

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = (DWORD)sid.size();
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    // Cuts the buffer to the bytes in use, because SIDs are compared as whole vectors and spare
    // zero bytes would make equal ones differ. Failure gives an empty vector, which elsewhere
    // stands for no owner.
    sid.resize(size);
    return sid;
}

std::vector<BYTE> SidFromText(const char *text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA(text, &sid)) return {};
    // The system allocated the SID, so it is copied out before LocalFree gives that memory back.
    std::vector<BYTE> copy((BYTE *)sid, (BYTE *)sid + GetLengthSid(sid));
    LocalFree(sid);
    return copy;
}

std::vector<BYTE> CurrentUser() {
    SEC_Sid me;
    SEC_process_user(GetCurrentProcess(), &me);
    return me;
}

enum class Owner { Me, System, Administrators, Everyone, Users, OtherUser, LocalService, None };

std::vector<BYTE> SidOf(Owner o) {
    switch (o) {
    case Owner::Me: return CurrentUser();
    case Owner::System: return WellKnownSid(WinLocalSystemSid);
    case Owner::Administrators: return WellKnownSid(WinBuiltinAdministratorsSid);
    case Owner::Everyone: return WellKnownSid(WinWorldSid);
    case Owner::Users: return WellKnownSid(WinBuiltinUsersSid);
    // A made-up account: S-1-5-21 begins the SIDs of machine and domain accounts, 1-2-3 stands in
    // the place of the machine's numbers, and 1001 lies in the range of ordinary users.
    case Owner::OtherUser: return SidFromText("S-1-5-21-1-2-3-1001");
    case Owner::LocalService: return WellKnownSid(WinLocalServiceSid);
    case Owner::None: return {};
    }
    return {};
}

struct OwnersCase {
    const char *name;
    Owner file;
    Owner folder;
    const char *refusal;  // null: the file is used
};

class MachineServiceFileOwners : public ::testing::TestWithParam<OwnersCase> {};

// Wine names the current user as the owner of every file and keeps no other
// owner that is set, so the refusals are shown on the owners themselves.
TEST_P(MachineServiceFileOwners, DecideWhetherTheFileIsUsed) {
    const OwnersCase &c = GetParam();
    std::vector<BYTE> me = CurrentUser(), file = SidOf(c.file), folder = SidOf(c.folder);
    ASSERT_FALSE(me.empty());
    // A SID that could not be built would be empty as well and would be refused as a file without
    // owner. This check keeps such a case from passing for the wrong reason.
    ASSERT_EQ(file.empty(), c.file == Owner::None);
    ASSERT_EQ(folder.empty(), c.folder == Owner::None);
    const char *why = XAL_ServiceFileOwnersRefusal(SEC_sid_of(file), SEC_sid_of(folder), SEC_sid_of(me));
    if (c.refusal) {
        EXPECT_STREQ(why, c.refusal);
    } else {
        // The message is put together only when the check fails, and then why is not null, so
        // streaming it is fine.
        EXPECT_EQ(why, nullptr) << why;
    }
}

constexpr char kFileRefused[] = "the file is owned by another user";
constexpr char kFolderRefused[] = "its folder is owned by another user";

// Accepted owners are the current user, the system and the administrators, for file and folder
// alike. Each refused case has exactly one wrong owner, so the text returned shows which of the
// two was judged.
INSTANTIATE_TEST_SUITE_P(
    Windows, MachineServiceFileOwners,
    ::testing::Values(OwnersCase{"CurrentUser", Owner::Me, Owner::Me, nullptr},
                      OwnersCase{"SystemAndAdministrators", Owner::System, Owner::Administrators, nullptr},
                      OwnersCase{"AdministratorsAndSystem", Owner::Administrators, Owner::System, nullptr},
                      OwnersCase{"FileOfEveryone", Owner::Everyone, Owner::Administrators, kFileRefused},
                      OwnersCase{"FileOfAnotherUser", Owner::OtherUser, Owner::System, kFileRefused},
                      OwnersCase{"FileOfTheUsersGroup", Owner::Users, Owner::Me, kFileRefused},
                      OwnersCase{"FileOfAServiceAccount", Owner::LocalService, Owner::System, kFileRefused},
                      OwnersCase{"FileWithoutOwner", Owner::None, Owner::System, kFileRefused},
                      OwnersCase{"FolderOfAnotherUser", Owner::Administrators, Owner::OtherUser, kFolderRefused},
                      OwnersCase{"FolderOfTheUsersGroup", Owner::Me, Owner::Users, kFolderRefused},
                      OwnersCase{"FolderWithoutOwner", Owner::System, Owner::None, kFolderRefused}),
    [](const ::testing::TestParamInfo<OwnersCase> &i) { return std::string(i.param.name); });

// The machine-wide file, owned (as Wine reports every file) by the current
// user, is read by its readers, under any spelling of its path.
TEST(MachineServiceFile, IsReadWhenTheCurrentUserOwnsIt) {
    ScopedEnv env("OMBRIX_CONFDIR", nullptr);
    char path[XAL_CONFIG_PATH_SIZE];
    ASSERT_EQ(getConfigFilePath(path), 0);
    const std::string folder = CommonAppData() + "\\OmbrixDB";
    // Remembers whether the folder is the test's own, since one that was there before must not be
    // removed at the end.
    const bool made_folder = CreateDirectoryA(folder.c_str(), nullptr) != 0;
    if (!made_folder) {
        ASSERT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    }
    // A real service file on the machine must be neither overwritten here nor deleted below, so
    // the test gives way to it.
    if (std::ifstream(path).good()) GTEST_SKIP() << "a machine-wide service file exists: " << path;
    std::ofstream(path) << "OmbrixTestKey=machine\n[machinewide]\nhost=127.0.0.1\nport=1\n";
    SEC_Sid owner;
    // From here on the checks are EXPECTs: a failed ASSERT would return early and leave the
    // machine-wide file behind for other programs to read.
    EXPECT_TRUE(SEC_path_owner(path, &owner));
    EXPECT_EQ(owner, CurrentUser()) << "the emulator now reports another owner of new files";

    char value[64] = "";
    EXPECT_EQ(getLogConf(value, sizeof value, "OmbrixTestKey"), 0);
    EXPECT_STREQ(value, "machine");
    std::string other = path;
    // Builds the other spelling: slashes become backslashes and letters upper case, which names
    // the same file on Windows. The cast is needed because toupper is undefined for negative
    // values, which a char beyond ASCII can have.
    for (char &ch : other) ch = ch == '/' ? '\\' : (char)toupper((unsigned char)ch);
    FILE *fp = XAL_OpenServiceFile(other.c_str());
    EXPECT_NE(fp, nullptr);
    if (fp) fclose(fp);

    DeleteFileA(path);
    if (made_folder) RemoveDirectoryA(folder.c_str());
}

// The log file is made for the current user alone and appended to. Wine
// describes a file's access by its mode bits and names the system account
// beside the owner; a file any other user could read has an entry for
// Everyone.
TEST(LogFile, IsCreatedForTheCurrentUserAloneAndAppendedTo) {
    if (get_mylog() != 0) GTEST_SKIP() << "the engine log is already open in this process";
    TempDir dir;
    const std::string path = dir.file("private.log");
    // Opens and closes the log once per line. If the second opening emptied the file, the first
    // line would be missing below.
    for (const char *line : {"opened once\n", "opened twice\n"}) {
        ASSERT_EQ(logs_on_off(1, path.c_str(), DEBUG5), 0);
        MYLOG(LOG, "%s", line);
        logs_on_off(0, nullptr, LOG);
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    const size_t first = text.find("opened once\n");
    EXPECT_NE(first, std::string::npos) << text;
    // Searches from the first line onwards, so this also proves the order of the two.
    EXPECT_NE(text.find("opened twice\n", first), std::string::npos) << text;

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              (DWORD)ERROR_SUCCESS);
    // The access list points into this descriptor, so it must live until the loop below has
    // finished.
    std::unique_ptr<void, decltype(&LocalFree)> sd_owner(sd, &LocalFree);
    ASSERT_NE(dacl, nullptr) << "no access list: everyone has all access";
    std::vector<BYTE> me = CurrentUser();
    // Needed because an empty list would pass the loop without one complaint, although it grants
    // access to nobody.
    bool user_granted = false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACE_HEADER *ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void **>(&ace)));
        // Other kinds of entry, such as denials, give no access and so cannot open the file to
        // another user.
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // SidStart is the first part of a SID stored inside the entry itself, so its address is
        // the address of the SID.
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        if (EqualSid(sid, SEC_sid_of(me)))
            user_granted = true;
        else
            EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i << " grants another than the user";
    }
    EXPECT_TRUE(user_granted);
}

}  // namespace
