// Library load and unload: where the service file is, how the log keys are
// read, and the log that loading the library opens and unloading closes.
// Anything that loads the library or opens the shared log runs in a child.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "log_line.h"
#include "connection/misc.h"
#include "interface/oxal_conf.h"
#include "testenv.h"
#include "xal.h"

using ombrix::test::getenv_or;
using ombrix::test::lines_of;
using ombrix::test::LogLine;
using ombrix::test::parse_log_line;
using ombrix::test::read_file;
using ombrix::test::run_in_child;
using ombrix::test::TempDir;

namespace {

// Sets or removes one environment variable for the life of the object.
class ScopedEnv {
public:
    // Remembers the present value, then applies the new one. An empty optional removes the
    // variable, while an empty string sets it to "", a difference the path cases depend on.
    ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name) {
        // The old value is copied into a string before the change, because setenv and unsetenv may
        // invalidate the pointer getenv returned.
        if (const char *old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Objects on one variable must end in reverse order of creation, as scopes do by themselves,
    // or an older value would be put back last.
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Stays empty when the variable did not exist, so that the destructor removes it instead of
    // leaving it set to "".
    std::optional<std::string> old_;
};

// Binary mode keeps "\r\n" in a case's content byte for byte, and an existing file is replaced. A
// failed assertion ends this helper, not the test that called it.
void write_file(const std::string &path, const std::string &content) {
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr) << path;
    fwrite(content.data(), 1, content.size(), fp);
    fclose(fp);
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// True while this process holds a descriptor on path.
bool process_has_open(const std::string &path) {
    // Linux lists each open descriptor here as a symbolic link to its file. The comparison below
    // is on plain text, so path has to be absolute and already free of symbolic links.
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent *e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        // readlink writes no terminating NUL; one byte is held back for the one added below.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The entries "." and ".." are directories, not links, so readlink fails on them and they
        // are passed over.
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target) found = true;
    }
    closedir(dir);
    return found;
}

// Printed by the child after the unload when it could create an environment.
constexpr const char *kEnvMarker = "<environment created>";

std::string xalodb_path() {
#ifdef OMBRIX_XALODB_PATH
    return OMBRIX_XALODB_PATH;
#else
    return getenv_or("OMBRIX_TEST_BINARY_DIR") + "/libxalodb.so";
#endif
}

}  // namespace

// confdir tells an unset variable (nullopt) from one set to "", though both are expected to lead
// to /etc.
struct ConfigPathCase {
    const char *name;
    std::optional<std::string> confdir;
    std::string expected;
};

// GoogleTest finds this overload through the argument's type and prints the case name in place of
// the raw bytes of the struct. It has to stay in the same namespace as the struct.
void PrintTo(const ConfigPathCase &c, std::ostream *os) { *os << c.name; }

class ConfigFilePathTest : public ::testing::TestWithParam<ConfigPathCase> {};

TEST_P(ConfigFilePathTest, FollowsOmbrixConfdir) {
    ScopedEnv env("OMBRIX_CONFDIR", GetParam().confdir);
    char path[XAL_CONFIG_PATH_SIZE];
    EXPECT_EQ(getConfigFilePath(path), 0);
    EXPECT_EQ(std::string(path), GetParam().expected);
}

// The separator is added only where the folder lacks one, and a relative folder stays relative.
// The last argument turns each case name into part of the test name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFilePathTest,
    ::testing::Values(
        ConfigPathCase{"NoTrailingSlash", "/opt/conf", "/opt/conf/sys_service.conf"},
        ConfigPathCase{"TrailingSlash", "/opt/conf/", "/opt/conf/sys_service.conf"},
        ConfigPathCase{"Root", "/", "/sys_service.conf"},
        ConfigPathCase{"Relative", "conf", "conf/sys_service.conf"},
        ConfigPathCase{"Empty", "", "/etc/sys_service.conf"},
        ConfigPathCase{"Unset", std::nullopt, "/etc/sys_service.conf"},
        // 1006 + "/" + 16 bytes: the longest path that fits.
        ConfigPathCase{"LongestThatFits", std::string(1006, 'd'),
                       std::string(1006, 'd') + "/sys_service.conf"}),
    [](const auto &info) { return std::string(info.param.name); });

// One byte past the longest case above: 1007 + 1 + 16 is 1024 characters, which leaves no room for
// the NUL in a buffer that takes 1023 characters and a NUL.
TEST(ConfigFilePath, RefusesAPathThatDoesNotFit) {
    ScopedEnv env("OMBRIX_CONFDIR", std::string(1007, 'd'));
    char path[XAL_CONFIG_PATH_SIZE];
    // With no NUL anywhere in the buffer beforehand, the empty string checked below can only come
    // from the call itself.
    memset(path, 'x', sizeof path);
    EXPECT_EQ(getConfigFilePath(path), -1);
    EXPECT_STREQ(path, "");
}

struct LogConfCase {
    const char *name;
    std::string content;
    const char *key;
    // Size given to the call, counting the NUL: with 10, "debug3xyzw" comes back as the nine
    // characters "debug3xyz". It must not exceed the XAL_LOG_PATH_SIZE buffer of the test.
    int dirmax;
    const char *expected;  // nullptr: the buffer stays untouched
};

void PrintTo(const LogConfCase &c, std::ostream *os) { *os << c.name; }

class LogConfTest : public ::testing::TestWithParam<LogConfCase> {};

// A file without the key still returns 0, so the return value alone does not say whether a line
// matched. The sentinel does: it survives when there was no match, whereas "XALLog=" overwrites it
// with "".
TEST_P(LogConfTest, ReadsTheFirstMatchingLine) {
    TempDir dir;
    write_file(dir.file("sys_service.conf"), GetParam().content);
    ScopedEnv env("OMBRIX_CONFDIR", dir.path());
    char value[XAL_LOG_PATH_SIZE] = "sentinel";
    ASSERT_EQ(getLogConf(value, GetParam().dirmax, GetParam().key), 0);
    EXPECT_STREQ(value, GetParam().expected ? GetParam().expected : "sentinel");
}

// XALLog is a prefix of XALLogLevel, so a match has to take in the "=" as well. A carriage return
// at the line end is dropped, but blanks around the value are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogConfTest,
    ::testing::Values(
        LogConfCase{"LastLineWithoutLineFeed", "[s]\nhost=a\nXALLog=/tmp/a.log", "XALLog", 1024,
                    "/tmp/a.log"},
        LogConfCase{"CarriageReturnLineFeed", "XALLog=/tmp/a.log\r\nx=1\r\n", "XALLog", 1024,
                    "/tmp/a.log"},
        LogConfCase{"LevelKeyIsNotThePathKey", "XALLogLevel=debug3\nXALLog=/tmp/b.log\n",
                    "XALLog", 1024, "/tmp/b.log"},
        LogConfCase{"FirstLineWins", "XALLog=/first\nXALLog=/second\n", "XALLog", 1024,
                    "/first"},
        LogConfCase{"KeyIsCaseSensitive", "xallog=/lower\n", "XALLog", 1024, nullptr},
        LogConfCase{"KeyMustStartTheLine", " XALLog=/indented\n", "XALLog", 1024, nullptr},
        LogConfCase{"SectionsPlayNoPart", "[svc]\nhost=h\nXALLog=/in/section\n", "XALLog", 1024,
                    "/in/section"},
        LogConfCase{"ValueKeptAsWritten", "XALLog= /sp ace \n", "XALLog", 1024, " /sp ace "},
        LogConfCase{"EmptyValue", "XALLog=\n", "XALLog", 1024, ""},
        LogConfCase{"CutToTheBuffer", "XALLogLevel=debug3xyzw\n", "XALLogLevel", 10,
                    "debug3xyz"},
        LogConfCase{"NoMatchingLine", "[svc]\nhost=h\n", "XALLog", 1024, nullptr},
        // The key sits exactly where a reader that splits long lines into
        // 1023-byte pieces would take it for the start of a line.
        LogConfCase{"TailOfALongLineIsNoLine",
                    std::string(1023, 'a') + "XALLog=/wrong\nXALLog=/right\n", "XALLog", 1024,
                    "/right"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LogConf, FailsWithoutAFileOrWithUnusableArguments) {
    TempDir dir;
    ScopedEnv env("OMBRIX_CONFDIR", dir.path());
    char value[16] = "sentinel";
    // The folder exists but holds no service file yet, so this call fails on the missing file
    // alone.
    EXPECT_EQ(getLogConf(value, sizeof value, "XALLog"), -1);
    EXPECT_STREQ(value, "sentinel");

    // From here on the file is readable and has the key, which leaves the zero size or the null
    // pointer as the only cause of each failure.
    write_file(dir.file("sys_service.conf"), "XALLog=/x\n");
    EXPECT_EQ(getLogConf(value, 0, "XALLog"), -1);
    EXPECT_EQ(getLogConf(nullptr, 16, "XALLog"), -1);
    EXPECT_EQ(getLogConf(value, sizeof value, nullptr), -1);
    EXPECT_STREQ(value, "sentinel");
}

// The shared log as the load-time start-up opens it: both logs in one file,
// at the level of XALLogLevel, and nothing once it is closed.
TEST(SharedLog, BothLogsWriteOneFileUntilItIsClosed) {
    TempDir dir;
    const std::string log = dir.file("xal.log");
    write_file(dir.file("sys_service.conf"),
               "[svc]\nhost=h\nXALLog=" + log + "\nXALLogLevel=debug3\n");
    // The child returns an empty string for success and a reason otherwise. Environment and log
    // state change only in its own memory, so no ScopedEnv is needed.
    auto child = run_in_child([&]() -> std::string {
        // Must precede InitializeLogging, which finds the service file through this variable.
        setenv("OMBRIX_CONFDIR", dir.path().c_str(), 1);
        InitializeLogging();
        if (!get_qlog() || !get_mylog()) return "logs not switched on";
        if (log_level != DEBUG3) return "level not taken from XALLogLevel";
        QLOG(DEBUG3, "call %d\n", 1);
        QLOG(DEBUG4, "below the level\n");
        MYLOG(DEBUG3, "engine %d\n", 2);
        MYLOG(DEBUG4, "below the level\n");
        FinalizeLogging();
        if (get_qlog() || get_mylog()) return "logs still on after closing";
        if (process_has_open(log)) return "log file still open after closing";
        // These call the logging functions directly instead of through the macros, after closing.
        // The count of two lines below proves that neither text reached the file.
        qlog(PANIC, "after close\n");
        mylog_internal(PANIC, "after close\n");
        return "";
    });
    ASSERT_EQ(child.error, "");

    auto lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 2u) << read_file(log);
    LogLine l;
    ASSERT_TRUE(parse_log_line(lines[0], &l)) << lines[0];
    EXPECT_FALSE(l.engine) << lines[0];
    // On Linux the main thread's id equals the process id, and the child logs from its main
    // thread.
    EXPECT_EQ(l.tid, std::to_string(child.pid));
    EXPECT_EQ(l.level, "DEBUG3");
    EXPECT_EQ(l.message, "call 1");
    ASSERT_TRUE(parse_log_line(lines[1], &l)) << lines[1];
    EXPECT_TRUE(l.engine) << lines[1];
    EXPECT_EQ(l.tid, std::to_string(child.pid));
    EXPECT_EQ(l.level, "DEBUG3");
    EXPECT_EQ(l.message, "engine 2");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Applications on one machine share one service file and so one log: every
// line must reach the file in one piece whatever the other processes write.
TEST(SharedLog, ProcessesAppendingToOneFileNeverSplitLines) {
    TempDir dir;
    const std::string log = dir.file("xal.log");
    write_file(dir.file("sys_service.conf"), "XALLog=" + log + "\nXALLogLevel=debug5\n");
    constexpr int kProcesses = 4, kLines = 200;
    // The outer child forks the writers and waits for them, so the test process itself never has
    // them as children.
    auto child = run_in_child([&]() -> std::string {
        setenv("OMBRIX_CONFDIR", dir.path().c_str(), 1);
        std::vector<pid_t> pids;
        for (int p = 0; p < kProcesses; p++) {
            pid_t pid = fork();
            if (pid == 0) {
                InitializeLogging();
                // Each writer fills its lines with a letter of its own, 'a' to 'd', so a piece of
                // another writer's line inside one shows up as a second letter.
                const std::string body(500, (char)('a' + p));
                for (int i = 0; i < kLines; i++) {
                    if (i % 2)
                        QLOG(DEBUG5, "%d:%s\n", i, body.c_str());
                    else
                        MYLOG(DEBUG5, "%d:%s\n", i, body.c_str());
                }
                FinalizeLogging();
                // _exit skips the exit handlers and the flushing of stdio buffers copied from the
                // parent, which would otherwise run once per writer.
                _exit(0);
            }
            if (pid < 0) return "fork failed";
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            // WEXITSTATUS has meaning only after WIFEXITED, so a writer killed by a signal is
            // caught by the middle test.
            if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return "a writer failed";
        }
        return "";
    });
    ASSERT_EQ(child.error, "");

    auto lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), (size_t)(kProcesses * kLines));
    // Next line number expected from each writer, keyed by its thread id. A new key starts at 0,
    // which is also each writer's first number.
    std::map<std::string, int> next;
    for (const auto &line : lines) {
        LogLine l;
        ASSERT_TRUE(parse_log_line(line, &l)) << line;
        int i = -1, used = 0;
        // %n stores how many characters were read and is not counted in the result, hence 1. For
        // "17:ccc" i is 17 and used is 3, where the body starts.
        ASSERT_EQ(sscanf(l.message.c_str(), "%d:%n", &i, &used), 1) << l.message;
        ASSERT_EQ(i, next[l.tid]++) << "lines of one process stay in order";
        // Even numbers were written with MYLOG and odd ones with QLOG.
        EXPECT_EQ(l.engine, i % 2 == 0);
        const std::string body = l.message.substr(used);
        ASSERT_EQ(body.size(), 500u) << line;
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << line;
    }
    EXPECT_EQ(next.size(), (size_t)kProcesses);
}

struct SharedLevelCase {
    const char *name;
    // A whole line with its line feed, or "" to leave the key out; the XALLog line is appended
    // directly behind it.
    std::string level_line;
    int level;
};

void PrintTo(const SharedLevelCase &c, std::ostream *os) { *os << c.name; }

class SharedLogLevelTest : public ::testing::TestWithParam<SharedLevelCase> {};

TEST_P(SharedLogLevelTest, TakesTheLevelOfXALLogLevel) {
    TempDir dir;
    write_file(dir.file("sys_service.conf"),
               GetParam().level_line + "XALLog=" + dir.file("x.log") + "\n");
    auto child = run_in_child([&]() -> std::string {
        setenv("OMBRIX_CONFDIR", dir.path().c_str(), 1);
        InitializeLogging();
        // Read while the log is still open, so the result does not depend on what closing does to
        // log_level.
        std::string got = std::to_string(log_level);
        FinalizeLogging();
        return got == std::to_string(GetParam().level) ? "" : "level " + got;
    });
    EXPECT_EQ(child.error, "");
}

// Names are accepted in lower and upper case. An unknown name, an empty value and a missing key
// all end at 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLogLevelTest,
    ::testing::Values(SharedLevelCase{"Named", "XALLogLevel=debug3\n", 12},
                      SharedLevelCase{"CarriageReturn", "XALLogLevel=PANIC\r\n", 22},
                      SharedLevelCase{"Unknown", "XALLogLevel=verbose\n", 15},
                      SharedLevelCase{"Empty", "XALLogLevel=\n", 15},
                      SharedLevelCase{"Missing", "", 15}),
    [](const auto &info) { return std::string(info.param.name); });

// Loading and unloading the real library in a child.
struct LoadCase {
    const char *name;
    const char *confdir_suffix;  // appended to the folder in OMBRIX_CONFDIR
    std::string conf;            // "@LOG@" stands for the log path
    const char *log_name;        // file name of the log inside the folder
    bool log_created;
    bool failure_message;
    int level;  // no line below this level
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class LibraryLoadTest : public ::testing::TestWithParam<LoadCase> {};

// The child loads the library, uses it if it can, unloads it and reports through its return value
// and its output. The parent then judges that output and the log left on disk.
TEST_P(LibraryLoadTest, OpensTheLogAtLoadAndClosesItAtUnload) {
    const LoadCase &c = GetParam();
    TempDir dir;
    const std::string log = dir.file(c.log_name);
    std::string conf = c.conf;
    // 5 is the length of "@LOG@". Only the first occurrence is replaced, and a conf without it is
    // written as it stands.
    if (size_t at = conf.find("@LOG@"); at != std::string::npos) conf.replace(at, 5, log);
    write_file(dir.file("sys_service.conf"), conf);
    const std::string library = xalodb_path();
    ASSERT_TRUE(file_exists(library)) << library;

    auto child = run_in_child([&]() -> std::string {
        // Has to be set before dlopen, since the library reads the service file while it is being
        // loaded.
        setenv("OMBRIX_CONFDIR", (dir.path() + c.confdir_suffix).c_str(), 1);
        // RTLD_NOW resolves every function at once, so a missing symbol fails here with a message
        // and not later at a call.
        void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return std::string("dlopen: ") + dlerror();
        // dlsym gives null for a name the library does not export. The environment step is then
        // skipped, no marker is printed, and the parent asks for no trace lines.
        auto create = (decltype(&XALEnvCreate))dlsym(handle, "XALEnvCreate");
        auto free_handle = (decltype(&XALHandleFree))dlsym(handle, "XALHandleFree");
        if (create != nullptr && free_handle != nullptr) {
            XALEnv *env = nullptr;
            if (create(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != XAL_SUCCESS)
                return "XALEnvCreate failed";
            // The environment is freed before dlclose, as the code that frees it may be unmapped
            // afterwards.
            if (free_handle(env, XAL_HTYPE_ENV) != XAL_SUCCESS) return "XALHandleFree failed";
        }
        if (dlclose(handle) != 0) return std::string("dlclose: ") + dlerror();
        if (process_has_open(log)) return "log file still open after unload";
        // Printed last, so the marker sits at the very end and all output before it came from
        // loading, using or unloading the library.
        if (create != nullptr && free_handle != nullptr) printf("%s", kEnvMarker);
        return "";
    });
    ASSERT_EQ(child.error, "");

    std::string out = child.out;
    // The size is compared first because the subtraction would wrap around on output shorter than
    // the marker.
    const bool env_created = out.size() >= strlen(kEnvMarker) &&
                             out.compare(out.size() - strlen(kEnvMarker), std::string::npos,
                                         kEnvMarker) == 0;
    if (env_created) out.resize(out.size() - strlen(kEnvMarker));
    const std::string message = "Create the XAL Log file '" + log + "' failed.\n";
    // An exact match: apart from the one failure message, the library must print nothing at all.
    EXPECT_EQ(out, c.failure_message ? message : "");
    ASSERT_EQ(file_exists(log), c.log_created);
    if (!c.log_created) return;

    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool engine_entry = false, call_entry = false;
    for (const auto &line : lines_of(read_file(log))) {
        LogLine l;
        ASSERT_TRUE(parse_log_line(line, &l)) << line;
        EXPECT_EQ(l.tid, std::to_string(child.pid)) << line;
        // Turns the level name in the line back into its number, so that it can be compared with
        // the level of the case.
        EXPECT_GE(ParseLogLevel(l.level.c_str()), c.level) << line;
        if (l.engine && l.message == "MY_AllocEnv: entering ...") engine_entry = true;
        if (!l.engine && l.message.find("XALEnvCreate") != std::string::npos) call_entry = true;
    }
    // The trace lines are demanded only when an environment was made and the case lets DEBUG2
    // lines through; the ERROR case is left out.
    if (env_created && c.level <= DEBUG2) {
        EXPECT_TRUE(engine_entry) << "the engine's trace of the environment is missing";
        EXPECT_TRUE(call_entry) << "the call interface's trace of XALEnvCreate is missing";
    }
}

// In "UnopenableLog" the folders missing/dir are never created, so opening fails, yet the load
// must still succeed and only print the message. Where no log is created the level of 0 goes
// unused, as the test returns before it looks at lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryLoadTest,
    ::testing::Values(
        LoadCase{"TraceLevel", "", "XALLog=@LOG@\nXALLogLevel=debug5\n", "a.log", true, false,
                 DEBUG5},
        LoadCase{"LevelFiltersLines", "/", "XALLogLevel=error\nXALLog=@LOG@\n", "b.log", true,
                 false, ERROR},
        LoadCase{"CarriageReturnLineFeed", "", "XALLog=@LOG@\r\nXALLogLevel=debug2\r\n", "c.log",
                 true, false, DEBUG2},
        LoadCase{"NoLogKey", "", "[svc]\nhost=h\ndbname=d\n", "d.log", false, false, 0},
        LoadCase{"EmptyLogValue", "", "XALLog=\nXALLogLevel=debug5\n", "e.log", false, false, 0},
        LoadCase{"UnopenableLog", "", "XALLog=@LOG@\n", "missing/dir/f.log", false, true, 0}),
    [](const auto &info) { return std::string(info.param.name); });
