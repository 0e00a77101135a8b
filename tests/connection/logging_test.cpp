// The engine log and the shared pieces of both logs: levels, line format,
// switching on and off, and lines from many threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "log_line.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "testenv.h"

using ombrix::test::is_log_time;
using ombrix::test::lines_of;
using ombrix::test::LogLine;
using ombrix::test::parse_log_line;
using ombrix::test::read_file;
using ombrix::test::run_in_child;
using ombrix::test::TempDir;

namespace {

// Parses an engine-log line; a call-interface line or anything else fails.
::testing::AssertionResult engine_line(const std::string &line, LogLine *out) {
    // Both conditions are needed, because the parser also returns true for a call-interface line
    // and then leaves engine false.
    if (parse_log_line(line, out) && out->engine) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not an engine-log line: " << line;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// name becomes the suffix of the generated test, so it must be unique and a valid identifier part;
// word is what gets parsed, which is why "" and a null pointer need names of their own.
struct LevelWordCase {
    const char *name;
    const char *word;
    int level;
};

// GoogleTest finds this overload by argument type and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const LevelWordCase &c, std::ostream *os) { *os << c.name; }

class ParseLogLevelTest : public ::testing::TestWithParam<LevelWordCase> {};

TEST_P(ParseLogLevelTest, MapsWordToNumber) {
    EXPECT_EQ(ParseLogLevel(GetParam().word), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ParseLogLevelTest,
    ::testing::Values(LevelWordCase{"debug5", "debug5", 10}, LevelWordCase{"DEBUG4", "DEBUG4", 11},
                      LevelWordCase{"Debug3", "Debug3", 12}, LevelWordCase{"debug2", "debug2", 13},
                      LevelWordCase{"debug1", "debug1", 14}, LevelWordCase{"log", "log", 15},
                      LevelWordCase{"commerror", "commerror", 16},
                      LevelWordCase{"info", "info", 17}, LevelWordCase{"Notice", "Notice", 18},
                      LevelWordCase{"warning", "warning", 19}, LevelWordCase{"ERROR", "ERROR", 20},
                      LevelWordCase{"fatal", "fatal", 21}, LevelWordCase{"panic", "panic", 22},
                      // Anything else reads as LOG.
                      LevelWordCase{"Empty", "", 15}, LevelWordCase{"NoWord", nullptr, 15},
                      LevelWordCase{"verbose", "verbose", 15}, LevelWordCase{"Digits", "12", 15},
                      LevelWordCase{"TrailingBlank", "debug3 ", 15},
                      LevelWordCase{"debugWithoutNumber", "debug", 15}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ErrorSeverity, NamesEveryLevelAndNothingElse) {
    const char *names[] = {"DEBUG5",    "DEBUG4", "DEBUG3", "DEBUG2",  "DEBUG1",
                           "LOG",       "COMMERROR", "INFO", "NOTICE", "WARNING",
                           "ERROR",     "FATAL",  "PANIC"};
    // Level 10 is names[0] and level 22 is names[12]; level 15, for example, picks names[5],
    // "LOG". A new level must go into the array at its numeric place.
    for (int level = 10; level <= 22; level++) {
        EXPECT_STREQ(error_severity(level), names[level - 10]);
        // The name read back as a setting gives the level again.
        EXPECT_EQ(ParseLogLevel(error_severity(level)), level);
    }
    // 9 and 23 sit directly outside the valid range, so a bound that is off by one shows here.
    for (int level : {-1, 0, 9, 23, 1000}) EXPECT_STREQ(error_severity(level), "UNKOWN");
}

TEST(Systime, LocalTimeWithMillisecondsAndTrailingZero) {
    char buf[64];
    ASSERT_EQ(systime(buf, sizeof buf), buf);
    // Ten characters of date, a blank, eight of time, a point, three of milliseconds and the final
    // zero make 24.
    EXPECT_EQ(strlen(buf), 24u);
    EXPECT_TRUE(is_log_time(buf)) << buf;

    char small[SYSTIME_LEN];
    // Filling with 'x' makes sure that the empty string expected below was written by systime and
    // was not there by chance.
    memset(small, 'x', sizeof small);
    systime(small, sizeof small);
    EXPECT_STREQ(small, "") << "a buffer without room for the terminator gets nothing";
}

// Each case runs in a fresh child: the engine log, once open, keeps its file
// for the life of the process.
TEST(EngineLog, WritesLinesAtOrAboveTheLevelInTheEngineFormat) {
    TempDir dir;
    const std::string file = dir.file("engine.log");
    // The switch and the level live in the child's memory, so they are checked inside it and
    // reported as text, with an empty string for success. The parent sees the log through the
    // file.
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, file.c_str(), WARNING) != 0) return "logs_on_off failed";
        if (!get_mylog() || log_level != WARNING) return "log not on at WARNING";
        MYLOG(DEBUG2, "dropped %d\n", 1);
        MYLOG(INFO, "dropped %d\n", 2);
        MYLOG(WARNING, "kept %d\n", 3);
        // Calling mylog_internal directly must obey the same level filter: PANIC is written,
        // DEBUG5 is not.
        mylog_internal(PANIC, "kept %s\n", "four");
        mylog_internal(DEBUG5, "dropped %d\n", 5);
        // A process forked after logging writes its own id.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // The message carries the writer's own process id, so the parent can compare it with
            // the line's id without being told what the grandchild's id was.
            MYLOG(ERROR, "%d\n", (int)getpid());
            // _exit flushes no stdio buffers, so the line has to have reached the file by the time
            // the log call returns.
            _exit(0);
        }
        int status = 0;
        // Waiting guarantees that the grandchild's line is in the file before the child ends and
        // the parent reads it.
        if (grandchild < 0 || waitpid(grandchild, &status, 0) != grandchild) return "fork failed";
        return "";
    });
    ASSERT_EQ(child.error, "");

    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 3u) << read_file(file);
    LogLine l;
    ASSERT_TRUE(engine_line(lines[0], &l));
    EXPECT_EQ(l.tid, std::to_string(child.pid)) << "the main thread's id is the process id";
    EXPECT_EQ(l.level, "WARNING");
    EXPECT_EQ(l.message, "kept 3");
    ASSERT_TRUE(engine_line(lines[1], &l));
    EXPECT_EQ(l.level, "PANIC");
    EXPECT_EQ(l.message, "kept four");
    ASSERT_TRUE(engine_line(lines[2], &l));
    EXPECT_EQ(l.tid, l.message);
    // Rules out an id remembered from before the fork.
    EXPECT_NE(l.tid, std::to_string(child.pid));

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. A log file that the logger creates itself is readable and
    // writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The level goes DEBUG2, ERROR, ERROR again (0 keeps it), then DEBUG1, and each numbered message
// probes one step. The file stays the first one throughout, until the switch is cleared.
TEST(EngineLog, SecondConnectionKeepsTheFirstFileButSetsTheLevel) {
    TempDir dir;
    const std::string first = dir.file("first.log"), second = dir.file("second.log");
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, first.c_str(), DEBUG2) != 0) return "first open failed";
        MYLOG(DEBUG2, "one\n");
        if (logs_on_off(1, second.c_str(), ERROR) != 0) return "second call failed";
        // Dropped because the second call raised the level to ERROR, although its file name was
        // not used.
        MYLOG(DEBUG2, "two\n");
        MYLOG(ERROR, "three\n");
        // A connection without LogFile leaves the log on; level 0 keeps the level.
        if (logs_on_off(1, "", 0) != 0 || !get_mylog()) return "empty LogFile switched off";
        if (log_level != ERROR) return "level 0 changed the level";
        MYLOG(ERROR, "four\n");
        // Disconnect re-applies a positive level without touching the file.
        if (logs_on_off(-1, second.c_str(), DEBUG1) != 0) return "disconnect call failed";
        if (log_level != DEBUG1 || !get_mylog()) return "disconnect did not keep the log";
        MYLOG(DEBUG1, "five\n");
        if (logs_on_off(0, first.c_str(), 0) != 0 || get_mylog()) return "cnopen 0 kept the log on";
        // PANIC is the highest level, so a missing "six" is due to the switch and not to the
        // level.
        MYLOG(PANIC, "six\n");
        return "";
    });
    ASSERT_EQ(child.error, "");
    // The second name was passed twice, yet the file must not even have been created.
    EXPECT_FALSE(file_exists(second));
    std::vector<std::string> messages;
    for (const auto &line : lines_of(read_file(first))) {
        LogLine l;
        ASSERT_TRUE(engine_line(line, &l));
        messages.push_back(l.message);
    }
    // "two" fell to the level and "six" to the switch; the rest arrived in the first file in call
    // order.
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "three", "four", "five"}));
}

TEST(EngineLog, SwitchingOnWithoutFileNameDoesNothingWhileOff) {
    TempDir dir;
    auto child = run_in_child([&]() -> std::string {
        // No file has been opened in this child yet, so an empty name has no earlier log to leave
        // on, unlike in the test with two connections.
        if (logs_on_off(1, "", 0) != 0 || get_mylog()) return "empty name switched the log on";
        if (logs_on_off(1, nullptr, 0) != 0 || get_mylog()) return "NULL name switched the log on";
        // Below 1 the name comes from the defaults record, which names no file.
        const std::string ignored = dir.file("ignored.log");
        if (logs_on_off(-1, ignored.c_str(), 0) != 0 || get_mylog())
            return "the argument was used although cnopen was negative";
        return "";
    });
    EXPECT_EQ(child.error, "");
    EXPECT_FALSE(file_exists(dir.file("ignored.log")));
}

TEST(EngineLog, UnopenableFileFailsAndALaterFileIsOpened) {
    TempDir dir;
    const std::string bad = dir.file("no/such/dir/x.log"), good = dir.file("good.log");
    auto child = run_in_child([&]() -> std::string {
        // The parent directory does not exist, so the file cannot be created. The call reports -1
        // but still sets the switch, and the log is then on without a file.
        if (logs_on_off(1, bad.c_str(), DEBUG5) != -1) return "unopenable file did not fail";
        if (!get_mylog()) return "the switch should stay set";
        MYLOG(ERROR, "nowhere\n");  // dropped, and no crash
        // A failed open does not count as the first file, so this later name is taken up.
        if (logs_on_off(1, good.c_str(), 0) != 0) return "good file did not open";
        MYLOG(ERROR, "somewhere\n");
        return "";
    });
    ASSERT_EQ(child.error, "");
    auto lines = lines_of(read_file(good));
    // One line shows that "nowhere" was dropped and not held back until a file was open.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("#ERROR#:somewhere"), std::string::npos) << lines[0];
}

TEST(EngineLog, ExistingFileKeepsItsModeAndContent) {
    TempDir dir;
    const std::string file = dir.file("shared.log");
    {
        FILE *fp = fopen(file.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fputs("earlier\n", fp);
        fclose(fp);
        // The mode is set explicitly because the one fopen gives depends on the umask. 0644
        // differs from the 0600 of a newly created log, so a logger that reset the mode would be
        // noticed.
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    }
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, file.c_str(), LOG) != 0) return "open failed";
        MYLOG(LOG, "later\n");
        return "";
    });
    ASSERT_EQ(child.error, "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 2u);
    // The earlier text comes first and is intact, so the file was opened for appending and not
    // truncated.
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_NE(lines[1].find("#LOG#:later"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(EngineLog, LongLinesAreWrittenWholeUpToTheLimitAndErrnoIsKept) {
    TempDir dir;
    const std::string file = dir.file("long.log");
    const std::string medium(5000, 'm');
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, file.c_str(), LOG) != 0) return "open failed";
        // ERANGE serves as a marker: it is set right before the long line is logged and compared
        // right after, so a change can come from the logging call alone.
        errno = ERANGE;
        MYLOG(LOG, "%s\n", medium.c_str());
        if (errno != ERANGE) return "logging changed errno";
        // The body by itself is 100 bytes over the limit, before the prefix and the line feed are
        // added, so this line has to be cut.
        std::string huge(LOG_LINE_MAX + 100, 'h');
        MYLOG(LOG, "%s\n", huge.c_str());
        MYLOG(LOG, "after\n");
        return "";
    });
    ASSERT_EQ(child.error, "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 3u);
    LogLine l;
    ASSERT_TRUE(engine_line(lines[0], &l));
    EXPECT_EQ(l.message, medium);
    // lines_of strips the line feed, so one is added back: the cut line fills exactly LOG_LINE_MAX
    // bytes with its line feed counted.
    EXPECT_EQ(lines[1].size() + 1, (size_t)LOG_LINE_MAX) << "cut line ends with its line feed";
    // Finding this as a separate third line confirms that the cut line did not run into the next
    // one.
    EXPECT_NE(lines[2].find("#LOG#:after"), std::string::npos);
}

TEST(EngineLog, LinesFromManyThreadsNeverInterleave) {
    TempDir dir;
    const std::string file = dir.file("threads.log");
    constexpr int kThreads = 8, kLines = 300;
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, file.c_str(), DEBUG5) != 0) return "open failed";
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            // t is captured by value, because the loop variable changes while the threads are
            // running.
            threads.emplace_back([t] {
                // Long enough that a line split into several writes would show.
                std::string body(300, (char)('a' + t));
                for (int i = 0; i < kLines; i++) MYLOG(DEBUG3, "%d:%d:%s\n", t, i, body.c_str());
            });
        }
        // All lines must be written before the child returns, and destroying a thread that is
        // still joinable would end the process.
        for (auto &th : threads) th.join();
        return "";
    });
    ASSERT_EQ(child.error, "");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), (size_t)(kThreads * kLines));
    // next[t] is the line number expected next from thread t. Lines of different threads may
    // alternate freely, but within one thread the numbers must run from 0 to 299 without a gap or
    // a repeat.
    std::vector<int> next(kThreads, 0);
    std::set<std::string> thread_ids;
    for (const auto &line : lines) {
        LogLine l;
        ASSERT_TRUE(engine_line(line, &l));
        int t = -1, i = -1, used = 0;
        // %n stores how many characters were consumed and does not count in the result, so 2 means
        // both numbers were read. For "3:17:ddd" used becomes 5, and the body starts there.
        ASSERT_EQ(sscanf(l.message.c_str(), "%d:%d:%n", &t, &i, &used), 2) << l.message;
        ASSERT_TRUE(t >= 0 && t < kThreads) << l.message;
        ASSERT_EQ(i, next[t]++) << "lines of one thread stay in order";
        // Each thread writes a letter of its own, 'a' for 0 up to 'h' for 7, so a foreign fragment
        // in the body breaks the comparison.
        EXPECT_EQ(l.message.substr(used), std::string(300, (char)('a' + t)));
        thread_ids.insert(l.tid);
    }
    EXPECT_EQ(thread_ids.size(), (size_t)kThreads) << "each thread writes its own id";
}

TEST(EngineLog, ConnectStringsNeverShowAPassword) {
    // However the braces go, no reading of a logged connect string shows the
    // password; a string the parser cannot read is masked from where it fails.
    TempDir dir;
    const std::string file = dir.file("engine.log");
    auto child = run_in_child([&]() -> std::string {
        if (logs_on_off(1, file.c_str(), DEBUG5) != 0) return "open failed";
        // The strings vary where the password stands: in a plain attribute, after a brace that is
        // not closed, inside a closed brace, and directly after a closing brace with no semicolon
        // between.
        const char *strings[] = {
            "Database=d;UID=u;PWD=tiger",
            "Database=d;UID=u;Server={db1;UID=scott;PWD=tiger",
            "Database=d;UID=u;Server={db1;PWD=tiger}",
            "Database={d}PWD=tiger;UID=u",
        };
        for (const char *s : strings) {
            ConnectionClass *conn = DBC_Constructor();
            if (!conn) return "no connection";
            // The result is ignored, since the test looks at what was logged and not at whether
            // the string was accepted.
            MY_DriverInit(conn, nullptr, reinterpret_cast<const SQLCHAR *>(s), SQL_NTS);
            DBC_Destructor(conn);
        }
        return "";
    });
    ASSERT_EQ(child.error, "");
    const std::string log = read_file(file);
    // This proves that a connect string did reach the log; without it, the search for the password
    // below would also pass on an empty file.
    EXPECT_NE(log.find("connStrIn = 'Database=d;UID=u;Server=xxx"), std::string::npos) << log;
    EXPECT_EQ(log.find("tiger"), std::string::npos) << log;
}

TEST(CallInterfaceLog, WithoutAFileSwitchesItselfOff) {
    auto child = run_in_child([]() -> std::string {
        // The switch is set by hand, without any file being named, and in a child so that other
        // tests do not see the change.
        qlog_on = 1;
        qlog(PANIC, "no file\n");
        return qlog_on ? "qlog stayed on without a file" : "";
    });
    EXPECT_EQ(child.error, "");
}
