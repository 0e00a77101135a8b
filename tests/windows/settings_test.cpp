// Windows connection settings: the local-server keywords and their defaults,
// the completed connect string, the mode checks, folder settings made
// absolute, the local-host test, and the client encoding of the ANSI code page.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/multibyte.h"
#include "platform/windows/codepage.h"
#include "platform/windows/settings.h"

namespace {

// Sets (or, with nullptr, removes) one environment variable for the life of the object.
class ScopedEnv {
public:
    // Copies the old value before setting the new one, since the text getenv points to belongs to
    // the runtime and may go when the variable changes. When the variable was not set, had_ stays
    // false and the destructor removes it again.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        Set(value);
    }
    // Nested objects for one variable end in reverse order, so each puts back the value that the
    // one around it had set.
    ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
    // A copy would restore the variable a second time, at the end of its own life.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // A null value and an empty one build the same entry, "NAME=", so an empty text removes the
    // variable too. _putenv changes both the runtime's table and the process environment, so
    // readers through getenv and through the Windows calls see the same value.
    void Set(const char *value) {
        const std::string entry = name_ + "=" + (value ? value : "");
        _putenv(entry.c_str());  // "NAME=" removes the variable
    }
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Runs the steps in the order they depend on: first every setting is marked unset, then the string
// fills those it names, then the defaults fill what is still unset. With defaults false the last
// step is left out, so a test can see the unset marks. A string reported as invalid fails the test
// but parsing goes on.
ConnInfo Parse(const std::string &s, bool defaults = true) {
    ConnInfo ci{};
    DBC_conninfo_init(&ci);
    char invalid = 0;
    GetBrowseConnAttrs(s.c_str(), &ci, &invalid, nullptr, nullptr);
    EXPECT_EQ(invalid, 0) << s;
    if (defaults) getDSNdefaults(&ci);
    return ci;
}

// Goes through Parse with defaults on, so the result shows settings the input never named. The
// server list hangs off the ConnInfo by pointer and is freed here, after the text has been built.
std::string ConnectString(const std::string &in) {
    ConnInfo ci = Parse(in);
    char out[MAX_CONNECT_STRING];
    makeConnectString(out, &ci);
    DBC_free_server_list(&ci);
    return out;
}

// The running program's folder, with forward slashes and a trailing '/'.
std::string ProgramFolder() {
    char path[MAX_PATH];
    // A null module handle means the running program's own file.
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_GT(n, 0u);
    std::string s(path, n);
    for (char &c : s)
        if (c == '\\') c = '/';
    // Cutting one past the last '/' keeps the slash: "C:/t/a.exe" gives "C:/t/".
    return s.substr(0, s.rfind('/') + 1);
}

// The folder must end with '/', because the last character is dropped unseen before the cut:
// "C:/t/bin/" becomes "C:/t/bin" and then "C:/t/".
std::string Parent(const std::string &folder) {
    const std::string trimmed = folder.substr(0, folder.size() - 1);
    return trimmed.substr(0, trimmed.rfind('/') + 1);
}

// gethostname and gethostbyname fail until Winsock is started, so it runs around the whole test
// program and not in each test that needs a host name.
class WinsockEnv : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};
// The variable exists only to make this call run during static initialization, ahead of
// RUN_ALL_TESTS. GoogleTest takes ownership of the object and deletes it.
const auto *const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnv);

// A folder with blanks in its name (and in its parent's), removed at the end.
class SpacedFolders {
public:
    // The process id keeps test programs running at the same time apart. A folder that already
    // exists is accepted, so leftovers of an earlier process with the same id do no harm. The
    // result for the root is not looked at: without a root the two folders below fail and report
    // it.
    SpacedFolders() {
        char tmp[MAX_PATH];
        const DWORD n = GetTempPathA(sizeof tmp, tmp);
        EXPECT_GT(n, 0u);
        // GetTempPathA ends its result with a backslash, so the name is appended directly.
        root_ = std::string(tmp, n) + "ombrix settings " + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(root_.c_str(), nullptr);
        bin_ = root_ + "\\server bin";
        data_ = root_ + "\\data dir";
        EXPECT_TRUE(CreateDirectoryA(bin_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(CreateDirectoryA(data_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // RemoveDirectoryA removes only empty folders, so both inner ones must go before the root.
    ~SpacedFolders() {
        RemoveDirectoryA(bin_.c_str());
        RemoveDirectoryA(data_.c_str());
        RemoveDirectoryA(root_.c_str());
    }
    const std::string &bin() const { return bin_; }
    const std::string &data() const { return data_; }
    // Only the last part of this path does not exist; its parent does.
    std::string missing() const { return root_ + "\\no such folder"; }
    // Gives a path the form in which the settings store it, and so the form in which messages
    // quote it.
    static std::string Slashed(std::string s) {
        for (char &c : s)
            if (c == '\\') c = '/';
        return s;
    }

private:
    std::string root_, bin_, data_;
};

std::string HostName() {
    // One byte more than gethostname is told about, and zeroed, so the name is terminated even if
    // it fills all 256.
    char name[257] = {0};
    EXPECT_EQ(gethostname(name, 256), 0);
    return name;
}

// name with the case of every letter turned; empty when it has no letter.
std::string OtherCase(const std::string &name) {
    // Characters other than letters stay: "Pc-7" becomes "pC-7", while "10-7" gives an empty
    // string because turning the case would change nothing.
    std::string out = name;
    bool letter = false;
    for (char &c : out) {
        // The casts matter for bytes above 0x7F: a negative char is outside the range that the
        // ctype functions accept.
        if (isalpha((unsigned char)c)) {
            letter = true;
            c = islower((unsigned char)c) ? (char)toupper((unsigned char)c) : (char)tolower((unsigned char)c);
        }
    }
    return letter ? out : std::string();
}

// Asks Winsock for the local machine's own entry by passing no name, so it works only while
// WinsockEnv is set up. The hostent belongs to Winsock and is not freed. The result is empty when
// the lookup fails or gives another address family.
std::vector<std::string> OwnIPv4Addresses() {
    std::vector<std::string> out;
    const hostent *self = gethostbyname(nullptr);
    if (!self || self->h_addrtype != AF_INET) return out;
    for (char **a = self->h_addr_list; *a; a++) {
        in_addr addr;
        // Each list entry is raw address bytes behind a char pointer, so it is copied and not
        // cast. inet_ntoa reuses its buffer, hence the std::string made from it at once.
        memcpy(&addr, *a, sizeof addr);
        out.emplace_back(inet_ntoa(addr));
    }
    return out;
}

}  // namespace

// Parses without and then with defaults. The unset mark is -1 and not 0, because 0 is a value that
// a connect string can give.
TEST(WindowsSettings, NoWindowsKeywordGivesTheDefaults) {
    ConnInfo unset = Parse("Database=d;UID=u", false);
    EXPECT_STREQ(unset.conn_mode, "");
    EXPECT_EQ(unset.auto_startup, -1);
    EXPECT_EQ(unset.auto_shutdown, -1);
    EXPECT_EQ(unset.timeout, -1);
    EXPECT_EQ(unset.os_auth, -1);
    EXPECT_EQ(unset.keepalive_idle, -1);

    ConnInfo ci = Parse("Database=d;UID=u");
    EXPECT_STREQ(ci.conn_mode, "TCPIP");
    EXPECT_STREQ(ci.bin_dir, "");
    EXPECT_STREQ(ci.data_dir, "");
    EXPECT_EQ(ci.auto_startup, 0);
    EXPECT_EQ(ci.auto_shutdown, 0);
    EXPECT_EQ(ci.timeout, 300);
    EXPECT_EQ(ci.os_auth, 0);
    // Keep-alive times of the Windows socket layer are milliseconds.
    EXPECT_EQ(ci.use_keepalive_onoff, 0);
    // Two hours, with one second between probes on the next line.
    EXPECT_EQ(ci.keepalive_idle, 7200000);
    EXPECT_EQ(ci.keepalive_interval, 1000);
    EXPECT_EQ(ci.keepalive_count, 10);
    // Given values are kept.
    ConnInfo given = Parse("KeepAlive=1;KeepAliveIdle=5;KeepAliveInterval=6;KeepAliveCount=7");
    // The defaults fill only unset settings, so small values such as 5 and 6 milliseconds stay as
    // given.
    EXPECT_EQ(given.use_keepalive_onoff, 1);
    EXPECT_EQ(given.keepalive_idle, 5);
    EXPECT_EQ(given.keepalive_interval, 6);
    EXPECT_EQ(given.keepalive_count, 7);
}

// Keywords match in any case, but the value of ConnMode keeps the case it was typed in; an unknown
// mode such as "pipe" is stored here and refused only by the mode checks. "TimeOut=x" reads as 0,
// which counts as given, so the default of 300 does not replace it.
TEST(WindowsSettings, KeywordTable) {
    struct Case {
        const char *in;
        const char *conn_mode;
        int auto_startup, auto_shutdown, timeout, os_auth;
    } cases[] = {
        {"ConnMode=SHARED_MEMORY", "SHARED_MEMORY", 0, 0, 300, 0},
        {"connmode=shared_memory", "shared_memory", 0, 0, 300, 0},
        {"CONNMODE=TcpIp", "TcpIp", 0, 0, 300, 0},
        {"AutoStartup=1;AutoShutdown=true", "TCPIP", 1, 1, 300, 0},
        {"autostartup=T;autoshutdown=0", "TCPIP", 1, 0, 300, 0},
        {"TimeOut=5;OSAuth=1", "TCPIP", 0, 0, 5, 1},
        {"timeout=0;osauth=false", "TCPIP", 0, 0, 0, 0},
        // A negative time-out is unset and takes the default.
        {"TimeOut=-4", "TCPIP", 0, 0, 300, 0},
        {"ConnMode=pipe;TimeOut=x", "pipe", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        ConnInfo ci = Parse(c.in);
        EXPECT_STREQ(ci.conn_mode, c.conn_mode);
        EXPECT_EQ(ci.auto_startup, c.auto_startup);
        EXPECT_EQ(ci.auto_shutdown, c.auto_shutdown);
        EXPECT_EQ(ci.timeout, c.timeout);
        EXPECT_EQ(ci.os_auth, c.os_auth);
    }
    // At most 255 characters of ConnMode are kept.
    ConnInfo longer = Parse("ConnMode=" + std::string(300, 'm'));
    // Parse also expects that nothing was flagged as invalid, so the cut from 300 to 255
    // characters happens silently.
    EXPECT_EQ(strlen(longer.conn_mode), 255u);
}

TEST(WindowsSettings, KeywordsReportTheirLevel) {
    struct Case {
        const char *keyword;
        char level2;
    } cases[] = {{"ConnMode", 1}, {"BinDir", 1},  {"DataDir", 1}, {"AutoStartup", 1},
                 {"AutoShutdown", 1}, {"TimeOut", 1}, {"OSAuth", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyword);
        ConnInfo ci{};
        DBC_conninfo_init(&ci);
        // 7 is neither of the expected values, so a flag that copyAttributes forgets to write
        // shows up instead of passing as 0.
        char l2 = 7, l3 = 7;
        // The same folder text serves for every keyword, numeric ones included, because only the
        // return value and the two flags are compared.
        EXPECT_EQ(copyAttributes(&ci, c.keyword, "C:\\x", &l2, &l3), 0);
        EXPECT_EQ(l2, c.level2);
        EXPECT_EQ(l3, 0);
    }
}

// The anchor module is not loaded here, so relative folders start from the test program's folder.
// Dot parts are resolved in the text alone: ".\x\..\data" ends as "data" below it although no
// folder x is made. When a keyword comes twice the later one counts, except that an overlong value
// (303 characters here) is dropped and "C:/keep" stays.
TEST(WindowsSettings, FolderKeywordsAreMadeAbsolute) {
    const std::string here = ProgramFolder();
    struct Case {
        std::string in;
        std::string bin_dir, data_dir;
    } cases[] = {
        {"BinDir=C:\\Program Files\\Ombrix\\bin;DataDir=C:\\Ombrix Data",
         "C:/Program Files/Ombrix/bin", "C:/Ombrix Data"},
        {"BinDir=bin;DataDir=data", here + "bin", here + "data"},
        {"BinDir=..\\bin;DataDir=.\\x\\..\\data", Parent(here) + "bin", here + "data"},
        {"BinDir=C:/a/./b/../c;DataDir=C:\\", "C:/a/c", "C:/"},
        // An empty value names no folder.
        {"BinDir=C:\\a;BinDir=;DataDir=", "", ""},
        // A value too long to be a path leaves the setting as it was.
        {"DataDir=C:\\keep;DataDir=C:\\" + std::string(300, 'd'), "", "C:/keep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        ConnInfo ci = Parse(c.in);
        EXPECT_STREQ(ci.bin_dir, c.bin_dir.c_str());
        EXPECT_STREQ(ci.data_dir, c.data_dir.c_str());
    }
}

// Whole strings are compared, so the order of the keywords is fixed too. TimeOut=9 and OSAuth=1 go
// in and do not come out. ConnMode is written only for shared memory, and in capitals whatever the
// input used. Without a DSN the string opens with an empty DRIVER.
TEST(WindowsSettings, CompletedConnectString) {
    struct Case {
        const char *name;
        std::string in, out;
    } cases[] = {
        {"tcp defaults", "Database=d;UID=u;PWD=p;Server=h;Port=5",
         "DRIVER=;DATABASE=d;UID=u;PWD=p;SERVER=h;PORT=5;AutoStartup=0;BinDir=;DataDir=;AutoShutdown=0"},
        {"tcp with tls, compression and the local-server group",
         "DSN=s;Database=d;UID=u;PWD=p;Server=h;Port=5;SSLMode=1;UseCompress=1;CompressLevel=3;"
         "UseTrans=1;AutoStartup=1;BinDir=C:\\b;DataDir=C:\\d;AutoShutdown=1;TimeOut=9;OSAuth=1;"
         "SearchPath=s1",
         "DSN=s;DATABASE=d;UID=u;PWD=p;SERVER=h;PORT=5;SSLMode=1;UseCompress=1;CompressLevel=3;"
         "UseTrans=1;AutoStartup=1;BinDir=C:/b;DataDir=C:/d;AutoShutdown=1;SearchPath=s1"},
        {"shared memory names no server, port, tls or compression",
         "Database=d;UID=u;PWD=p;Server=h;Port=5;SSLMode=1;UseCompress=1;ConnMode=shared_memory;"
         "DataDir=C:\\d",
         "DRIVER=;DATABASE=d;UID=u;PWD=p;ConnMode=SHARED_MEMORY;AutoStartup=0;BinDir=;DataDir=C:/d;"
         "AutoShutdown=0"},
        // A ';' in a folder stays inside its value.
        {"folder with a semicolon", "Database=d;UID=u;Server=h;Port=5;BinDir={C:\\a;b}",
         "DRIVER=;DATABASE=d;UID=u;PWD=;SERVER=h;PORT=5;AutoStartup=0;BinDir={C:/a;b};DataDir=;"
         "AutoShutdown=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectString(c.in), c.out);
    }
}

// Covers what the folder keywords do not: a trailing slash is kept, several ".." in a row are
// resolved ("a\b\..\..\c" leaves just "c"), and the double slash that opens a network share
// survives.
TEST(WindowsMakeAbsolutePath, Table) {
    const std::string here = ProgramFolder();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"data", here + "data"},
        {"..\\data", Parent(here) + "data"},
        {"../data/", Parent(here) + "data/"},
        {"a\\b\\..\\..\\c", here + "c"},
        {"C:\\x y\\z", "C:/x y/z"},
        {"C:\\a\\..\\b", "C:/b"},
        {"\\\\server\\share\\d", "//server/share/d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char buffer[260] = "unchanged";
        ASSERT_EQ(MakeAbsolutePath(c.in.c_str(), buffer, sizeof buffer), 0);
        EXPECT_EQ(std::string(buffer), c.out);
    }
}

// While the anchor module is loaded, relative folders start from its folder.
TEST(WindowsMakeAbsolutePath, AnchorModuleFolderWhenLoaded) {
    const std::string here = ProgramFolder();
    const std::string dll = here + "anchor/odbodbc7.dll";
    // Loaded by its full path, so a module of the same name elsewhere on the search path cannot
    // take its place.
    HMODULE module = LoadLibraryA(dll.c_str());
    ASSERT_NE(module, nullptr) << dll << " (built with the settings tests)";
    char buffer[260] = "";
    // The base is now the "anchor" folder, so "..\data" below climbs back into the program's
    // folder.
    EXPECT_EQ(MakeAbsolutePath("data", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), here + "anchor/data");
    EXPECT_EQ(MakeAbsolutePath("..\\data", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), here + "data");
    FreeLibrary(module);
    // Makes sure that no other reference keeps the module loaded. If it stayed, the base would
    // still be "anchor", and the other tests that expect the program's folder would fail as well.
    ASSERT_EQ(GetModuleHandleA("odbodbc7.dll"), nullptr);
    EXPECT_EQ(MakeAbsolutePath("data", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), here + "data");
}

// The first two inputs have 303 and 300 characters, past the 260 of the buffer. The third needs 14
// bytes with its terminator and is offered 8; the array behind it still has 260, so a write past
// the given length would land in the array.
TEST(WindowsMakeAbsolutePath, FailureLeavesTheBuffer) {
    struct Case {
        const char *name;
        std::string in;
        size_t length;
    } cases[] = {
        {"absolute path too long", "C:\\" + std::string(300, 'a'), 260},
        {"relative path too long", std::string(300, 'a'), 260},
        {"result larger than the buffer", "C:\\abcdefghij", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[260] = "unchanged";
        EXPECT_EQ(MakeAbsolutePath(c.in.c_str(), buffer, c.length), -1);
        EXPECT_STREQ(buffer, "unchanged");
    }
}

TEST(WindowsIsRemoteHost, Table) {
    const std::string host = HostName();
    struct Case {
        std::string host;
        int remote;
    } cases[] = {
        {"localhost", 0}, {"LOCALHOST", 0}, {"LocalHost", 0}, {"127.0.0.1", 0},
        {"::1", 0}, {"0:0:0:0:0:0:0:1", 0}, {host, 0},
        {"db.example.invalid", 1}, {"192.0.2.7", 1}, {"::2", 1}, {"127.0.0.1.5", 1},
        {"256.1.1.1", 1}, {"", 1},
    };
    for (const Case &c : cases) {
        // The quotes keep the empty host visible in a failure message.
        SCOPED_TRACE("'" + c.host + "'");
        EXPECT_EQ(IsRemoteHost(c.host.c_str()), c.remote);
    }
}

// Unlike "localhost", the machine's own name is compared exactly: the same name with its case
// turned counts as remote.
TEST(WindowsIsRemoteHost, HostNameCaseCounts) {
    const std::string other = OtherCase(HostName());
    if (other.empty()) GTEST_SKIP() << "this machine's name has no letter";
    EXPECT_EQ(IsRemoteHost(other.c_str()), 1);
}

TEST(WindowsIsRemoteHost, OwnAddressesAreLocal) {
    const std::vector<std::string> own = OwnIPv4Addresses();
    // Without this the loop below would pass by checking nothing.
    ASSERT_FALSE(own.empty());
    for (const std::string &a : own) EXPECT_EQ(IsRemoteHost(a.c_str()), 0) << a;
}

struct ModeCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    std::string in;
    signed char result;
    std::string message;  // empty: the check passes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class WindowsModeChecks : public ::testing::TestWithParam<ModeCase> {
protected:
    // Static because GoogleTest builds a new fixture object for each case, while the folders on
    // disk are made once and shared by them all.
    static SpacedFolders *folders_;
    static void SetUpTestSuite() { folders_ = new SpacedFolders; }
    static void TearDownTestSuite() {
        delete folders_;
        folders_ = nullptr;
    }
};
SpacedFolders *WindowsModeChecks::folders_ = nullptr;

namespace {

// The folder fixtures are made before any case runs: the cases name them
// through these markers.
std::string Expand(std::string s, const SpacedFolders &f) {
    // Lower-case markers give a path with backslashes, as a user would type it; upper-case ones
    // give the stored form with slashes, as messages quote it. <HOST> is this machine's name with
    // its case turned, or, if it has no letter, a name that is remote anyway, so the case using it
    // expects the same refusal either way.
    const struct {
        const char *marker;
        std::string value;
    } subst[] = {{"<bin>", f.bin()}, {"<data>", f.data()}, {"<missing>", f.missing()},
                 {"<BIN>", SpacedFolders::Slashed(f.bin())},
                 {"<MISSING>", SpacedFolders::Slashed(f.missing())},
                 {"<HOST>", OtherCase(HostName()).empty() ? "db.example.invalid" : OtherCase(HostName())}};
    for (const auto &r : subst) {
        // Searches again from the start after each replacement, so a value must not contain its
        // own marker or the loop would not end. Windows paths cannot hold '<' or '>'.
        for (size_t at; (at = s.find(r.marker)) != std::string::npos;) s.replace(at, strlen(r.marker), r.value);
    }
    return s;
}

// Both prefixes end with ';' so that a case can append its own keywords. The loopback address lets
// these cases get past the remote-host check.
const char kTcp[] = "Database=d;UID=u;Server=127.0.0.1;Port=5;";
const char kShm[] = "Database=d;UID=u;ConnMode=SHARED_MEMORY;";

// A refused setting gives -1, an unknown mode -2, and just one message comes back, so the order of
// the checks shows: shared memory with AutoStartup=1 and no folders reports the missing data
// directory of the mode, not the missing bin directory. The remote Server in
// shutdown_over_shared_memory does not matter, as that mode uses no server. In unknown_mode_cut
// the 255 characters of the mode use up the message and the rest of the sentence is lost.
const ModeCase kModeCases[] = {
    {"tcp_defaults", kTcp, 0, ""},
    {"shm_needs_data_dir", std::string(kShm) + "AutoStartup=1", -1,
     "Missing data directory when using shared memory communication mode."},
    {"shm_zero_timeout", std::string(kShm) + "DataDir=<data>;TimeOut=0", -1,
     "timeout should be a positive integer."},
    {"shm_lower_case", "Database=d;UID=u;ConnMode=shared_memory;DataDir=<data>", 0, ""},
    {"tcp_needs_server", "Database=d;UID=u;Port=5", -1,
     "Missing Server, Port when using TCPIP communication mode."},
    {"unknown_mode", "Database=d;ConnMode=pipe", -2, "pipe is not a valid alternative value for connmode."},
    {"unknown_mode_cut", "Database=d;ConnMode=" + std::string(255, 'p'), -2, std::string(255, 'p')},
    {"startup_needs_bin_dir", std::string(kTcp) + "AutoStartup=1;DataDir=<data>", -1,
     "Missing bin directory when requesting auto startup OmbrixDB."},
    {"startup_needs_data_dir", std::string(kTcp) + "AutoStartup=1;BinDir=<bin>", -1,
     "Missing data directory when requesting auto startup OmbrixDB."},
    {"startup_on_remote_host",
     "Database=d;Server=db.example.invalid;Port=5;AutoStartup=1;BinDir=<bin>;DataDir=<data>", -1,
     "Can't startup OmbrixDB on a remote host."},
    {"startup_host_name_in_other_case",
     "Database=d;Server=<HOST>;Port=5;AutoStartup=1;BinDir=<bin>;DataDir=<data>", -1,
     "Can't startup OmbrixDB on a remote host."},
    {"startup_missing_bin_dir", std::string(kTcp) + "AutoStartup=1;BinDir=<missing>;DataDir=<data>", -1,
     "BinDir [<MISSING>] doesn't exist! Please check it!"},
    {"startup_missing_data_dir", std::string(kTcp) + "AutoStartup=1;BinDir=<bin>;DataDir=<missing>", -1,
     "DataDir [<MISSING>] doesn't exist! Please check it!"},
    {"startup_on_localhost_with_spaced_folders",
     "Database=d;Server=LOCALHOST;Port=5;AutoStartup=1;BinDir=<bin>;DataDir=<data>", 0, ""},
    {"startup_over_shared_memory", std::string(kShm) + "AutoStartup=1;BinDir=<bin>;DataDir=<data>", 0, ""},
    {"shutdown_on_remote_host", "Database=d;Server=db.example.invalid;Port=5;AutoShutdown=1", -1,
     "Can't shutdown OmbrixDB on a remote host."},
    {"shutdown_over_shared_memory", std::string(kShm) + "Server=db.example.invalid;DataDir=<data>;AutoShutdown=1",
     0, ""},
    {"shutdown_on_localhost", "Database=d;Server=localhost;Port=5;AutoShutdown=1", 0, ""},
};

}  // namespace

TEST_P(WindowsModeChecks, OnTheConnection) {
    const ModeCase &c = GetParam();
    const std::string in = Expand(c.in, *folders_);
    const std::string message = Expand(c.message, *folders_);
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // Points into the connection, so what the settings own goes with the connection and is not
    // freed apart from it.
    ConnInfo *ci = &conn->connInfo;
    GetBrowseConnAttrs(in.c_str(), ci, nullptr, nullptr, nullptr);
    getDSNdefaults(ci);
    // With a connection given, the message goes to its error list and no buffer is passed.
    EXPECT_EQ(CheckModeOptsInConnInfo(ci, conn, nullptr, 0), c.result);
    if (c.result == 0) {
        EXPECT_EQ(conn->err_count, 0);
        EXPECT_STREQ(ci->database, "d");
    } else {
        ASSERT_EQ(conn->err_count, 1);
        // The same number and state stand for both failing results; only the return value tells -1
        // from -2.
        EXPECT_EQ(conn->__error_number[0], 65000);
        EXPECT_STREQ(conn->sqlstate[0], "HY000");
        EXPECT_EQ(std::string(conn->__error_message[0]), message);
        // The settings are back to unset.
        EXPECT_STREQ(ci->database, "");
        EXPECT_STREQ(ci->conn_mode, "");
        EXPECT_EQ(ci->auto_startup, -1);
        EXPECT_EQ(ci->timeout, -1);
    }
    EXPECT_EQ(DBC_Destructor(conn), 1);
}

// Runs the same cases with no connection, where the message goes to the caller's buffer.
TEST_P(WindowsModeChecks, IntoAMessageBuffer) {
    const ModeCase &c = GetParam();
    ConnInfo ci{};
    DBC_conninfo_init(&ci);
    GetBrowseConnAttrs(Expand(c.in, *folders_).c_str(), &ci, nullptr, nullptr, nullptr);
    getDSNdefaults(&ci);
    char whole[512] = "untouched";
    // Room for seven characters and the terminator, to show that a long message is cut and still
    // terminated.
    char cut[8] = "xxxxxxx";
    // Made before the first check, because a failed check can put the settings back to unset and
    // the second call needs them as parsed.
    ConnInfo copy = ci;
    // The plain copy shares the server list with ci. Both are freed at the end, so the copy must
    // let go of the list or it would be freed twice.
    copy.pServers = nullptr;
    copy.cServers = 0;
    EXPECT_EQ(CheckModeOptsInConnInfo(&ci, nullptr, whole, sizeof whole), c.result);
    EXPECT_EQ(CheckModeOptsInConnInfo(&copy, nullptr, cut, sizeof cut), c.result);
    if (c.result == 0) {
        EXPECT_STREQ(whole, "untouched");
    } else {
        const std::string message = Expand(c.message, *folders_);
        EXPECT_EQ(std::string(whole), message);
        EXPECT_EQ(std::string(cut), message.substr(0, 7));
    }
    DBC_free_server_list(&ci);
    DBC_free_server_list(&copy);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsModeChecks, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

// 1249 and 1259 sit just outside the run from 1250 to 1258 and guard its two ends. A page without
// an entry gives "SQL_ASCII", and so does 65001, the UTF-8 page.
TEST(WindowsCodePage, EncodingTable) {
    struct Case {
        unsigned code_page;
        const char *encoding;
    } cases[] = {
        {932, "SJIS"},     {936, "GBK"},      {949, "UHC"},      {950, "BIG5"},
        {1250, "WIN1250"}, {1251, "WIN1251"}, {1252, "WIN1252"}, {1253, "WIN1253"},
        {1254, "WIN1254"}, {1255, "WIN1255"}, {1256, "WIN1256"}, {1257, "WIN1257"},
        {1258, "WIN1258"}, {65001, "SQL_ASCII"}, {437, "SQL_ASCII"}, {0, "SQL_ASCII"},
        {1200, "SQL_ASCII"}, {1249, "SQL_ASCII"}, {1259, "SQL_ASCII"},
    };
    for (const Case &c : cases) EXPECT_STREQ(OB_encoding_of_code_page(c.code_page), c.encoding) << c.code_page;
}

// Shows the order of preference: a ClientEncoding in the connect string, then the environment
// variable, then the ANSI code page.
TEST(WindowsCodePage, ClientEncodingVariableWins) {
    {
        ScopedEnv set("OMBRIX_CLIENTENCODING", "EUC_KR");
        EXPECT_STREQ(get_env_encoding(), "EUC_KR");
        ConnInfo ci = Parse("Database=d");
        EXPECT_STREQ(ci.client_encoding, "EUC_KR");
        // A given ClientEncoding wins over both.
        EXPECT_STREQ(Parse("Database=d;ClientEncoding=UTF8").client_encoding, "UTF8");
    }
    {
        // Removes the variable instead of relying on its absence, since the environment the tests
        // are started from may have set it.
        ScopedEnv unset("OMBRIX_CLIENTENCODING", nullptr);
        // Compared with the table's answer for the current code page and not with a fixed name, so
        // the test holds on a machine with any code page.
        EXPECT_STREQ(get_env_encoding(), OB_encoding_of_code_page(GetACP()));
        EXPECT_STREQ(Parse("Database=d").client_encoding, OB_encoding_of_code_page(GetACP()));
    }
}

// Run by the test list with LC_ALL chosen so that Wine reports a given ANSI
// code page: OMBRIX_TEST_EXPECT_ACP names it, OMBRIX_TEST_EXPECT_ENCODING the
// encoding the library must take from it.
TEST(WindowsCodePage, ProcessCodePageChoosesTheEncoding) {
    const char *acp_text = getenv("OMBRIX_TEST_EXPECT_ACP");
    const char *encoding_text = getenv("OMBRIX_TEST_EXPECT_ENCODING");
    if (!acp_text || !encoding_text) GTEST_SKIP() << "run by the code-page entries of the test list";
    // Copies: a change of the environment moves its strings.
    const UINT acp = (UINT)strtoul(acp_text, nullptr, 10);
    const std::string encoding = encoding_text;
    // Stops here when the locale did not take effect; the encodings below would then be compared
    // for the wrong code page.
    ASSERT_EQ(GetACP(), acp) << "the locale for this code page is missing";
    ScopedEnv unset("OMBRIX_CLIENTENCODING", nullptr);
    EXPECT_EQ(std::string(get_env_encoding()), encoding);
    EXPECT_EQ(std::string(Parse("Database=d").client_encoding), encoding);
    // Set while the removal above is still in force. It ends first and leaves the variable
    // removed, and then the other one restores the original value.
    ScopedEnv set("OMBRIX_CLIENTENCODING", "UTF8");
    EXPECT_STREQ(get_env_encoding(), "UTF8");
}

// 0x81 0x5C is one character in the double-byte code pages (932, 936) and
// two, the second a backslash, in the single-byte ones: a folder setting
// keeps the character whole and turns only real backslashes into slashes.
TEST(WindowsCodePage, FolderKeepsTheSecondByteOfADoubleByteCharacter) {
    const char *acp_text = getenv("OMBRIX_TEST_EXPECT_ACP");
    if (!acp_text) GTEST_SKIP() << "run by the code-page entries of the test list";
    const UINT acp = (UINT)strtoul(acp_text, nullptr, 10);
    ASSERT_EQ(GetACP(), acp) << "the locale for this code page is missing";
    const bool double_byte = acp == 932 || acp == 936;
    char buffer[260] = "";
    // The bytes after "data" are 0x81 0x5C. In page 932 or 936 they are one character, so "data",
    // that character and "dir" form a single folder name; in a single-byte page the 0x5C is a
    // separator and becomes '/'.
    ASSERT_EQ(MakeAbsolutePath("C:\\data\x81\\dir\\x", buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), double_byte ? "C:/data\x81\\dir/x" : "C:/data\x81/dir/x");
}

// The runtime frees a variable's old text when the variable changes: what
// get_env_encoding returned must not follow it, nor change with another
// thread's call.
TEST(WindowsCodePage, ClientEncodingOutlivesChangesOfTheVariable) {
    ScopedEnv first("OMBRIX_CLIENTENCODING", "EUC_KR");
    // Kept as a bare pointer on purpose: a std::string copy would pass even if the text behind the
    // pointer changed.
    const char *kept = get_env_encoding();
    ASSERT_STREQ(kept, "EUC_KR");
    // Shorter and much longer values than the first, so that text reused in place and text moved
    // elsewhere would both show.
    for (const char *value : {"UTF8", "A_MUCH_LONGER_ENCODING_NAME_THAN_BEFORE", "X", "WIN1252"}) {
        ScopedEnv changed("OMBRIX_CLIENTENCODING", value);
        std::thread other([value] { EXPECT_STREQ(get_env_encoding(), value); });
        // Waits before the variable changes again, so the environment is not altered while the
        // other thread reads it.
        other.join();
        EXPECT_STREQ(kept, "EUC_KR") << "after " << value;
    }
    // Each pass restored the variable at its end, so a new call finds the first value again.
    EXPECT_STREQ(get_env_encoding(), "EUC_KR");
}
