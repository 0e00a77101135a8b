// Reading service sections of the service file into a session.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connection/environ.h"
#include "connection/olist.h"
#include "interface/oxal_service.h"

namespace {

// A session with its first engine connection, set up as handle allocation
// leaves it, without depending on the allocator.
struct TestSession {
    // Value-initialised, so the pointers start null and the destructor can free them even when a
    // read has set none.
    XALSession s{};
    // Owns the connection that s.hdbc points to without owning. The destructor body runs before
    // members are destroyed, so the connection still exists while the session's server list is
    // freed.
    std::unique_ptr<ConnectionClass> conn = std::make_unique<ConnectionClass>();

    TestSession()
    {
        DBC_conninfo_init(&conn->connInfo);
        s.head.handle_type = XAL_HTYPE_SESSION;
        s.hdbc = conn.get();
        // -1 means no server list. It has to be set here because value-initialisation leaves 0,
        // and the tests for a missing file and an unknown service expect to find -1 afterwards.
        s.cServers = -1;
        s.AutoCommit = 1;
        s.UpperUser = 1;
        // The retry and interval values here differ from those the key cases write, for example 10
        // against RetryN=3 and 5 against MONITORINTERVAL=9. A key that was ignored would therefore
        // show up as the old value.
        s.RetryN = 10;
        s.RetryTimeout = 1;
        s.iMonitorInterval = s.iRetryInterval = s.iRetryTimes = 5;
    }
    // Releases what a read may have left in the session. The three strings go to free(), so a read
    // has to allocate them with malloc or leave them null.
    ~TestSession()
    {
        XAL_FreeSessionServers(&s);
        free(s.Port);
        free(s.Database);
        free(s.ExendedProperties);
    }
    // With cServers at -1 the loop does not run and the result is empty, so an empty vector alone
    // does not tell "no list" from a list of zero names.
    std::vector<std::string> hosts() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < s.cServers; ++i)
            v.emplace_back(s.pServers[i]);
        return v;
    }
};

// Building a std::string from a null pointer is undefined, so null gets a text of its own. That
// also keeps an unset value apart from an empty one in the comparisons.
std::string text(const XalText *t)
{
    return t == nullptr ? "<null>" : reinterpret_cast<const char *>(t);
}

class ServiceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/svcfileXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The file name matters: the configuration directory test passes no path and expects the
        // reader to find this name in the directory. Nothing is created yet, so a test that skips
        // write() has no file.
        path_ = dir_ + "/sys_service.conf";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode keeps "\r\n" and "\n" exactly as the case spells them, and trunc drops earlier
    // content. The stream is a temporary, so it is flushed and closed by the end of the statement,
    // before a read opens the file.
    void write(const std::string &content)
    {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    }
    // Yields 0 when the file could be read, even if the service is not in it, and -1 on failure
    // such as a missing file or too many hosts.
    int read(TestSession &t, const char *service) { return GetConnInfo(&t.s, service, path_.c_str()); }

    std::string dir_;
    std::string path_;
};

TEST_F(ServiceFile, MissingFileFails)
{
    TestSession t;
    EXPECT_EQ(read(t, "sales"), -1);
    EXPECT_EQ(t.s.cServers, -1);
}

// An unknown service is no error: the result is 0 and the session keeps cServers at -1. A section
// that matches but names no host is different, since it gives the single server "localhost".
TEST_F(ServiceFile, UnknownServiceLeavesNoServerList)
{
    write("[sales]\nhost=a\ndbname=d\n");
    TestSession t;
    EXPECT_EQ(read(t, "hr"), 0);
    EXPECT_EQ(t.s.cServers, -1);
    EXPECT_EQ(t.s.Database, nullptr);
}

// Host lines add up within one read but not across reads. The read of "hr" must drop the three
// names and return the count to -1, and the last read must give three names again, not six.
TEST_F(ServiceFile, ReadingAgainReplacesTheEarlierList)
{
    write("[sales]\nhost=(a|b|c)\n");
    TestSession t;
    ASSERT_EQ(read(t, "sales"), 0);
    ASSERT_EQ(t.s.cServers, 3);
    EXPECT_EQ(read(t, "hr"), 0);
    EXPECT_EQ(t.s.cServers, -1);
    ASSERT_EQ(read(t, "sales"), 0);
    EXPECT_EQ(t.hosts(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ServiceFile, PathFromTheConfigurationDirectory)
{
    write("[sales]\nhost=envhost\n");
    const char *old = getenv("OMBRIX_CONFDIR");
    // Copied because the setenv below may invalidate the text getenv returned.
    std::string saved = old != nullptr ? old : "";
    setenv("OMBRIX_CONFDIR", dir_.c_str(), 1);
    TestSession t;
    // EXPECT rather than ASSERT, so that a failure still reaches the lines that restore the
    // environment for later tests in this process.
    EXPECT_EQ(GetConnInfo(&t.s, "sales", nullptr), 0);
    if (old != nullptr)
        setenv("OMBRIX_CONFDIR", saved.c_str(), 1);
    else
        unsetenv("OMBRIX_CONFDIR");
    EXPECT_EQ(t.hosts(), std::vector<std::string>{"envhost"});
}

struct SectionCase {
    // Becomes part of the test name, so it must be unique within its table and use only letters,
    // digits and underscores.
    const char *name;
    std::string file;
    const char *service;
    std::vector<std::string> hosts;  // empty: no section matched
    const char *database;            // nullptr: none set
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SectionCase &c, std::ostream *os) { *os << c.name; }

// Each case runs in a fixture object of its own, so it gets a fresh directory and cannot see
// another case's file.
class Sections : public ServiceFile, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(Sections, ReadsTheRightLines)
{
    const SectionCase &c = GetParam();
    write(c.file);
    TestSession t;
    ASSERT_EQ(read(t, c.service), 0);
    // The count is checked directly because hosts() would also be empty for a list of zero names,
    // while an unmatched section must leave -1.
    if (c.hosts.empty())
        EXPECT_EQ(t.s.cServers, -1);
    else
        EXPECT_EQ(t.hosts(), c.hosts);
    EXPECT_EQ(text(t.s.Database), c.database != nullptr ? c.database : "<null>");
}

// With its brackets this makes a header line of 302 bytes, over the 255 limit. The line matches no
// service but still ends the section before it, so the host line that follows is not taken.
const std::string kLong(300, 'x');

// A header's name runs to the last bracket, so "[Sales] x]" names "Sales] x" and does not match
// "sales". In "host = a" the blank belongs to the key, which is then unknown, and the section
// falls back to localhost. "|)a" loses its leading separators and gives "a", but "()" has no name
// left and is kept as the host itself. In the long line, "AppName=" and 247 letters fill exactly
// 255 bytes, so "dbname=evil" starts where a reader that cuts lines into 255-byte pieces would
// begin a new one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sections,
    ::testing::Values(
        SectionCase{"header_ignores_case", "[Sales]\nhost=a\n", "SALES", {"a"}, nullptr},
        SectionCase{"text_after_bracket_ignored", "[Sales]   # main\nhost=a\n", "sales", {"a"}, nullptr},
        SectionCase{"name_up_to_last_bracket", "[Sales] x]\nhost=a\n", "sales", {}, nullptr},
        SectionCase{"blank_inside_brackets_counts", "[ Sales]\nhost=a\n", "sales", {}, nullptr},
        SectionCase{"blank_before_bracket_is_no_header", "[s]\nhost=a\n [x]\nhost=b\n", "s", {"a", "b"}, nullptr},
        SectionCase{"blank_before_equals_ignored", "[s]\nhost = a\ndbname=d\n", "s", {"localhost"}, "d"},
        SectionCase{"only_dbname_gives_localhost", "[s]\ndbname=x\n", "s", {"localhost"}, "x"},
        SectionCase{"single_host", "[s]\nhost=a\n", "s", {"a"}, nullptr},
        SectionCase{"key_ignores_case", "[s]\nHOST=a\nDBNAME=d\n", "s", {"a"}, "d"},
        SectionCase{"list_in_parentheses", "[s]\nhost=( 10.0.0.1 | 10.0.0.2 )\n", "s",
                    {"10.0.0.1", "10.0.0.2"}, nullptr},
        SectionCase{"list_without_parentheses", "[s]\nhost=10.0.0.1|10.0.0.2\n", "s",
                    {"10.0.0.1", "10.0.0.2"}, nullptr},
        SectionCase{"host_lines_add_up", "[s]\nhost=a\nhost=(b|c)\n", "s", {"a", "b", "c"}, nullptr},
        SectionCase{"leading_separators_skipped", "[s]\nhost=  |)a\n", "s", {"a"}, nullptr},
        SectionCase{"empty_list_is_the_host", "[s]\nhost=()\n", "s", {"()"}, nullptr},
        SectionCase{"long_list_grows", "[s]\nhost=a|b|c|d|e\n", "s", {"a", "b", "c", "d", "e"}, nullptr},
        SectionCase{"crlf_lines", "[s]\r\nhost=a\r\nhost=b|c\r\ndbname=d\r\n", "s", {"a", "b", "c"}, "d"},
        SectionCase{"last_line_without_end", "[s]\nhost=a\ndbname=d", "s", {"a"}, "d"},
        SectionCase{"first_section_wins", "[s]\nhost=a\n[t]\nhost=b\n[S]\nhost=c\ndbname=y\n", "s",
                    {"a"}, nullptr},
        SectionCase{"later_value_wins", "[s]\ndbname=one\ndbname=two\n", "s", {"localhost"}, "two"},
        SectionCase{"lines_outside_ignored", "dbname=top\n[t]\ndbname=t\n[s]\nhost=a\n", "s", {"a"},
                    nullptr},
        SectionCase{"unknown_and_bare_lines_ignored", "[s]\nfoo=bar\njust text\n=x\ndbname=d\n", "s",
                    {"localhost"}, "d"},
        // A line over 255 bytes is skipped whole: its tail never becomes a key line.
        SectionCase{"long_line_skipped_whole",
                    "[s]\ndbname=good\nAppName=" + std::string(247, 'x') + "dbname=evil\nhost=a\n", "s",
                    {"a"}, "good"},
        SectionCase{"long_header_ends_section", "[s]\nhost=a\n[" + kLong + "]\nhost=b\n", "s", {"a"},
                    nullptr},
        SectionCase{"header_without_bracket_ends_section", "[s]\nhost=a\n[broken\nhost=b\n", "s",
                    {"a"}, nullptr},
        SectionCase{"header_without_bracket_never_matches", "[s\nhost=a\n", "s", {}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Where each key of a section lands, as text, so one table covers them all.
using Field = std::function<std::string(const TestSession &)>;

struct KeyCase {
    const char *name;
    std::string line;
    // Reads the one member the key should set, from the session or from its connection, so a
    // single test body serves members of different types.
    Field field;
    std::string expected;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

// The int parameter widens narrower members, so a char-sized option prints as a number and not as
// a character.
std::string num(int n)
{
    return std::to_string(n);
}

const Field kPort = [](const TestSession &t) { return text(t.s.Port); };
const Field kDatabase = [](const TestSession &t) { return text(t.s.Database); };
const Field kAutoCommit = [](const TestSession &t) { return num(t.s.AutoCommit); };
const Field kUseServerPrepare = [](const TestSession &t) { return num(t.conn->connInfo.use_server_side_prepare); };
// UseCompress=255 is expected to read back as -1, the same as a low byte of 255 taken as signed.
const Field kUseCompress = [](const TestSession &t) { return num(t.conn->connInfo.use_compress); };
// Just the low byte of the number is kept: 262 is 256 + 6 and reads back as 6.
const Field kCompressLevel = [](const TestSession &t) { return num(t.conn->connInfo.compress_level); };
const Field kResponseTimeout = [](const TestSession &t) { return num(t.conn->connInfo.response_timeout); };
// A value out of range does not keep the earlier setting but gives 0: 2 is stored as 2, while 3
// becomes 0.
const Field kUseXalDat = [](const TestSession &t) { return num(t.s.UseXalDat); };
const Field kUseSpecialFloat = [](const TestSession &t) { return num(t.s.UseSpecialFloat); };
const Field kExtended = [](const TestSession &t) { return text(t.s.ExendedProperties); };
const Field kUseDispatch = [](const TestSession &t) { return num(t.s.UseDispatch); };
// Stored on the connection itself, not in its connInfo. 100 is still accepted, while 150 and -5
// both give 0.
const Field kWeight = [](const TestSession &t) { return num(t.conn->weight); };
const Field kVip = [](const TestSession &t) { return num(t.s.UseVIP); };
const Field kRetryN = [](const TestSession &t) { return num(t.s.RetryN); };

class Keys : public ServiceFile, public ::testing::WithParamInterface<KeyCase> {};

// Apart from the section headers, the file holds nothing but the line under test, so a key must
// take effect without help from another key.
TEST_P(Keys, LandWhereTheyBelong)
{
    const KeyCase &c = GetParam();
    write("[other]\n" + c.line + "\n[svc]\n" + c.line + "\n");
    TestSession t;
    ASSERT_EQ(read(t, "svc"), 0);
    EXPECT_EQ(c.field(t), c.expected);
}

// Numbers are read from the front of the value: "  -7 times" gives -7, "many" gives 0 and
// 99999999999 stops at 2147483647. An unknown log level name gives 15 rather than an error.
// Leading blanks, pipes and parentheses are dropped, so "port= |)6000" stores "6000", but trailing
// blanks of a text stay, so "d  " keeps both. The value starts after the first equals sign, which
// lets the extended properties contain more of them, and their surrounding quotes are removed.
INSTANTIATE_TEST_SUITE_P(
    AllKeys, Keys,
    ::testing::Values(
        KeyCase{"port", "port=5432", kPort, "5432"},
        KeyCase{"dbname", "dbname=sales", kDatabase, "sales"},
        KeyCase{"AutoCommit", "AutoCommit=0", kAutoCommit, "0"},
        KeyCase{"AutoCommitDDL", "AutoCommitDDL=1", [](const TestSession &t) { return num(t.s.AutoCommitDDL); }, "1"},
        KeyCase{"UpperUser", "UpperUser=0", [](const TestSession &t) { return num(t.s.UpperUser); }, "0"},
        KeyCase{"UseServerPrepare", "UseServerPrepare=0", kUseServerPrepare, "0"},
        KeyCase{"ExecutePreparedStatement", "ExecutePreparedStatement=0",
                [](const TestSession &t) { return num(t.conn->connInfo.execute_prepared_stmt); }, "0"},
        KeyCase{"UseExtendedProtocol", "UseExtendedProtocol=0",
                [](const TestSession &t) { return num(t.conn->connInfo.use_extended_protocol); }, "0"},
        KeyCase{"ClientEncoding", "ClientEncoding=GBK",
                [](const TestSession &t) { return std::string(t.conn->connInfo.client_encoding); }, "GBK"},
        KeyCase{"AppName", "AppName=my app",
                [](const TestSession &t) { return std::string(t.conn->connInfo.appname); }, "my app"},
        KeyCase{"LogFile", "LogFile=/tmp/x.log", [](const TestSession &t) { return std::string(t.s.LogFile); },
                "/tmp/x.log"},
        KeyCase{"LogLevel", "LogLevel=debug3", [](const TestSession &t) { return num(t.s.LogLevel); }, "12"},
        KeyCase{"LogLevel_unknown", "LogLevel=verbose", [](const TestSession &t) { return num(t.s.LogLevel); }, "15"},
        KeyCase{"UseCompress", "UseCompress=1", kUseCompress, "1"},
        KeyCase{"UseCompress_255_unset", "UseCompress=255", kUseCompress, "-1"},
        KeyCase{"CompressLevel", "CompressLevel=-1", kCompressLevel, "-1"},
        KeyCase{"CompressLevel_low_byte", "CompressLevel=262", kCompressLevel, "6"},
        KeyCase{"UseTrans", "UseTrans=1", [](const TestSession &t) { return num(t.conn->connInfo.use_trans); }, "1"},
        KeyCase{"UseHA", "UseHA=1", [](const TestSession &t) { return num(t.s.UseHA); }, "1"},
        KeyCase{"Print", "Print=1", [](const TestSession &t) { return num(t.s.Print); }, "1"},
        KeyCase{"UsePackage", "UsePackage=1", [](const TestSession &t) { return num(t.s.UsePackage); }, "1"},
        KeyCase{"CaseSensitive", "CaseSensitive=1",
                [](const TestSession &t) { return num(t.conn->connInfo.case_sensitive); }, "1"},
        KeyCase{"RetryN", "RetryN=3", kRetryN, "3"},
        KeyCase{"RetryN_number_then_text", "RetryN=  -7 times", kRetryN, "-7"},
        KeyCase{"RetryN_no_number", "RetryN=many", kRetryN, "0"},
        KeyCase{"RetryN_saturates", "RetryN=99999999999", kRetryN, "2147483647"},
        KeyCase{"RetryTimeout", "RetryTimeout=4", [](const TestSession &t) { return num(t.s.RetryTimeout); }, "4"},
        KeyCase{"UseXalDat", "UseXalDat=2", kUseXalDat, "2"},
        KeyCase{"UseXalDat_out_of_range", "UseXalDat=3", kUseXalDat, "0"},
        KeyCase{"UseSpecialFloat", "UseSpecialFloat=1", kUseSpecialFloat, "1"},
        KeyCase{"UseSpecialFloat_other", "UseSpecialFloat=2", kUseSpecialFloat, "0"},
        KeyCase{"ExtendedProperties_quoted", "ExtendedProperties=\"Protocol=3.4;Fetch=200\"", kExtended,
                "Protocol=3.4;Fetch=200"},
        KeyCase{"ExtendedProperties_bare", "ExtendedProperties=Protocol=3.4;Fetch=200", kExtended,
                "Protocol=3.4;Fetch=200"},
        KeyCase{"ResponseTimeout", "ResponseTimeout=30", kResponseTimeout, "30"},
        KeyCase{"ResponseTimeout_trailing_blanks", "ResponseTimeout= 30  ", kResponseTimeout, "30"},
        KeyCase{"KeepAlive", "KeepAlive=1",
                [](const TestSession &t) { return num(t.conn->connInfo.use_keepalive_onoff); }, "1"},
        KeyCase{"KeepAliveIdle", "KeepAliveIdle=60",
                [](const TestSession &t) { return num(t.conn->connInfo.keepalive_idle); }, "60"},
        KeyCase{"KeepAliveInterval", "KeepAliveInterval=10",
                [](const TestSession &t) { return num(t.conn->connInfo.keepalive_interval); }, "10"},
        KeyCase{"KeepAliveCount", "KeepAliveCount=3",
                [](const TestSession &t) { return num(t.conn->connInfo.keepalive_count); }, "3"},
        KeyCase{"UseDispatch", "UseDispatch=1", kUseDispatch, "1"},
        KeyCase{"UseDispatch_other", "UseDispatch=2", kUseDispatch, "0"},
        KeyCase{"HOSTLOADRATE", "HOSTLOADRATE=40", kWeight, "40"},
        KeyCase{"HOSTLOADRATE_upper_bound", "hostloadrate=100", kWeight, "100"},
        KeyCase{"HOSTLOADRATE_above", "HOSTLOADRATE=150", kWeight, "0"},
        KeyCase{"HOSTLOADRATE_negative", "HOSTLOADRATE=-5", kWeight, "0"},
        KeyCase{"MONITORINTERVAL", "MONITORINTERVAL=9",
                [](const TestSession &t) { return num(t.s.iMonitorInterval); }, "9"},
        KeyCase{"RETRYTIMES", "RETRYTIMES=8", [](const TestSession &t) { return num(t.s.iRetryTimes); }, "8"},
        KeyCase{"RETRYINTERVAL", "RETRYINTERVAL=7",
                [](const TestSession &t) { return num(t.s.iRetryInterval); }, "7"},
        KeyCase{"VIP", "VIP=1", kVip, "1"},
        KeyCase{"VIP_other", "VIP=2", kVip, "0"},
        KeyCase{"value_leading_pipes_skipped", "port= |)6000", kPort, "6000"},
        KeyCase{"text_keeps_trailing_blanks", "dbname=d  ", kDatabase, "d  "}),
    [](const auto &info) { return std::string(info.param.name); });

// Counts matches instead of stopping at the first, so that a name listed twice is noticed. Case is
// ignored, which makes "SVCF_F1" and "svcf_f1" the same name. The shared list is walked with its
// mutex held.
int blacklistCount(const char *name)
{
    int n = 0;
    pthread_mutex_lock(&gFuncBlacklist_cs);
    foreach (cell, gFuncBlacklist)
        if (strcasecmp(static_cast<const char *>(lfirst(cell)), name) == 0)
            ++n;
    pthread_mutex_unlock(&gFuncBlacklist_cs);
    return n;
}

TEST_F(ServiceFile, BlackListIsAddedOnceHoweverOftenTheServiceIsRead)
{
    // The list is process-wide; the names are unique to this test.
    write("[s]\nBlackList= svcf_f1;svcf_f2; ;\nBlackList=SVCF_F1;svcf_f3\n");
    // Each round uses a new session, so what keeps a name from being added again has to be the
    // shared list, not anything remembered in a session.
    for (int i = 0; i < 3; ++i) {
        TestSession t;
        ASSERT_EQ(read(t, "s"), 0);
    }
    EXPECT_EQ(blacklistCount("svcf_f1"), 1);
    EXPECT_EQ(blacklistCount("svcf_f2"), 1);
    // The item between the last two semicolons is a single blank and must not be listed as a name.
    EXPECT_EQ(blacklistCount(" "), 0);
    // Its first name is listed already, so the second line adds nothing.
    EXPECT_EQ(blacklistCount("svcf_f3"), 0);
}

TEST_F(ServiceFile, SessionWithoutEngineConnectionKeepsItsOwnOptions)
{
    write("[s]\nUseServerPrepare=0\nHOSTLOADRATE=50\nUseHA=1\nhost=a\n");
    TestSession t;
    // The first two keys of the file belong to the connection and now have nowhere to go. They
    // must be passed over without failing the read, so that UseHA and host after them still
    // arrive. The unique_ptr still owns the connection, so nothing leaks.
    t.s.hdbc = nullptr;
    ASSERT_EQ(read(t, "s"), 0);
    EXPECT_EQ(t.s.UseHA, 1);
    EXPECT_EQ(t.hosts(), std::vector<std::string>{"a"});
}

TEST_F(ServiceFile, TooManyHostsFail)
{
    std::string file = "[s]\n";
    // The bound is inclusive, which writes SERVICE_MAX_HOSTS + 1 lines, one more than allowed.
    // Each line holds a single name, so the limit applies to the sum over all host lines and not
    // to one list.
    for (int i = 0; i <= SERVICE_MAX_HOSTS; ++i)
        file += "host=h" + std::to_string(i) + "\n";
    write(file);
    TestSession t;
    EXPECT_EQ(read(t, "s"), -1);
}

}  // namespace
