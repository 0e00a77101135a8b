// Connection settings: the connect-string grammar (with braced values), the
// keywords and their defaults, the completed connect string, password
// masking, and the pure pieces of the start-up (names, digests, messages).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connect.h"
#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/md5.h"
#include "connection/multibyte.h"
#include "connection/socket_message.h"

namespace {

// Drives the path from a connect string to usable settings, and the helpers that need no server.
// Strings go through GetBrowseConnAttrs into a ConnInfo, getDSNdefaults may then fill what was not
// given, and makeConnectString turns the settings back into text. Further tests call the driver
// entry points with strings that are refused, incomplete or only parsed, and check the errors and
// that no socket was opened. The rest compares names, password digests and start-up messages with
// known values or with bytes laid out by hand.
struct Parsed {
    ConnInfo ci;
    char invalid;
};

// Parses a string the way the driver does. With `defaults` false the settings stay as the parser
// left them, so a test can tell a value that was given from one filled in afterwards.
Parsed Parse(const char *s, bool defaults = true) {
    Parsed p{};
    GetBrowseConnAttrs(s, &p.ci, &p.invalid, nullptr, nullptr);
    if (defaults) getDSNdefaults(&p.ci);
    return p;
}

// hide_password returns a heap copy that the caller frees, so the text is taken over before the
// free. A null result becomes visible text, as std::string can't be built from null.
std::string Hidden(const char *s) {
    char *h = hide_password(s);
    std::string out = h ? h : "(null)";
    free(h);
    return out;
}

class Settings : public ::testing::Test {
protected:
    // Fixes the encoding that the defaults pick up, so results don't depend on the machine running
    // the tests. The last argument replaces a value already set.
    void SetUp() override { setenv("OMBRIX_CLIENTENCODING", "UTF8", 1); }
};

}  // namespace

// A bad part sets the invalid flag without undoing the rest: "Database=a;junk;UID=u" is flagged,
// yet the database is still "a". The same goes for unknown keywords and badly closed braces.
TEST_F(Settings, GrammarTable) {
    struct Case {
        const char *in;
        const char *database;
        const char *password;
        char invalid;
    } cases[] = {
        {"Database=a;;;UID=u", "a", "", 0},             // empty parts skipped
        {"Database=a=b;UID=u", "a=b", "", 0},           // value keeps every '='
        {"Database=a;junk;UID=u", "a", "", 1},          // a part without '='
        {"Database=a;NoSuchKey=1", "a", "", 1},         // an unknown keyword
        {"", "", "", 1},                                // empty string
        {"database=x;DATABASE=y", "y", "", 0},          // later pair wins, any case
        {"Database={a;b};PWD={p;w}", "a;b", "p;w", 0},  // braces hold ';'
        {"Database={a}}b};PWD=x", "a}b", "x", 0},       // "}}" is one '}'
        {"Database={}", "", "", 0},                     // empty braced value
        {"Database=a;PWD={p;UID=evil", "a", "", 1},     // unclosed: the rest is swallowed
        {"Database=a;PWD={p}x;UID=u", "a", "", 1},      // text after the brace
        {"Database=a{b;PWD=c}", "a{b", "c}", 0},        // a brace inside a value is plain
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // Defaults stay off, so an empty string here comes from the parser alone.
        Parsed p = Parse(c.in, false);
        EXPECT_STREQ(p.ci.database, c.database);
        EXPECT_STREQ(p.ci.password, c.password);
        EXPECT_EQ(p.invalid, c.invalid);
    }
    // The unclosed brace keeps UID=evil out of the settings.
    EXPECT_STREQ(Parse("Database=a;PWD={p;UID=evil").ci.username, "");
}

// Sets nearly every keyword at once, long names and short codes mixed, and checks the member each
// one lands in. When a keyword is added, both the string and the checks below have to grow.
TEST_F(Settings, KeywordsAndAliases) {
    Parsed p = Parse(
        "ServerName=h1;uid=u;pwd=p;Port=5;A0=1;A1=3.4;A3=1;A2=1;A4=1;A5=1;A6=set x;C3=1;C4=0;"
        "LFConversion=t;UseServerCursor=1;TrueIsMinus1=true;BI=-5;ByteaAsLongVarBinary=1;"
        "UseServerPrepare=0;ExecutePreparedSelect=0;CaseSensitive=1;ClientEncoding=GBK;"
        "RollbackLevel=1;UseExtendedProtocol=0;AutoTransaction=7;ReleaseLoLock=1;UseHA=1;"
        "AppName=app;SSLMode=1;UseCompress=1;CompressLevel=9;UseTrans=1;SearchPath=s1,s2;"
        "enable_column_executor=0;ResponseTimeout=30;KeepAlive=1;KeepAliveIdle=1;"
        "KeepAliveInterval=2;KeepAliveCount=3;Database=d;A7=50;A8=4096;B4=1;B5=0;A9=2;Lie=0;"
        "C0=0;C1=1;B0=100;B1=200;B7=1;B8=1;B9=1;C2=XX_");
    const ConnInfo &ci = p.ci;
    // An unknown keyword would raise the flag, so this also proves that each name in the string is
    // recognised.
    EXPECT_EQ(p.invalid, 0);
    EXPECT_STREQ(ci.server, "h1");
    EXPECT_STREQ(ci.username, "u");
    EXPECT_STREQ(ci.password, "p");
    EXPECT_STREQ(ci.port, "5");
    EXPECT_STREQ(ci.onlyread, "1");
    // The major version goes into the upper 16 bits and the minor into the lower: 3.4 is 3 * 65536
    // + 4.
    EXPECT_EQ(ci.protocol, 0x30004);
    EXPECT_STREQ(ci.show_oid_column, "1");
    EXPECT_STREQ(ci.fake_oid_index, "1");
    EXPECT_STREQ(ci.row_versioning, "1");
    EXPECT_STREQ(ci.show_system_tables, "1");
    EXPECT_STREQ(ci.conn_settings, "set x");
    EXPECT_EQ(ci.disallow_premature, 1);
    EXPECT_EQ(ci.allow_keyset, 0);
    // "t" and "true" are read as 1, here and for true_is_minus1 below.
    EXPECT_EQ(ci.lf_conversion, 1);
    EXPECT_EQ(ci.use_declarefetch, 1);
    EXPECT_EQ(ci.true_is_minus1, 1);
    // The sign has to survive, because this setting holds a type code and not a switch.
    EXPECT_EQ(ci.int8_as, -5);
    EXPECT_EQ(ci.bytea_as_longvarbinary, 1);
    EXPECT_EQ(ci.use_server_side_prepare, 0);
    EXPECT_EQ(ci.execute_prepared_stmt, 0);
    EXPECT_EQ(ci.case_sensitive, 1);
    EXPECT_STREQ(ci.client_encoding, "GBK");
    EXPECT_EQ(ci.rollbackLevel, 1);
    EXPECT_EQ(ci.use_extended_protocol, 0);
    EXPECT_EQ(ci.auto_trans, 7);
    EXPECT_EQ(ci.release_lo_lock, 1);
    EXPECT_EQ(ci.UseHA, 1);
    EXPECT_STREQ(ci.appname, "app");
    EXPECT_EQ(ci.ssl_mode, 1);
    EXPECT_EQ(ci.use_compress, 1);
    EXPECT_EQ(ci.compress_level, 9);
    EXPECT_EQ(ci.use_trans, 1);
    EXPECT_STREQ(ci.search_path, "s1,s2");
    EXPECT_EQ(ci.enable_column_executor, 0);
    EXPECT_EQ(ci.response_timeout, 30);
    EXPECT_EQ(ci.use_keepalive_onoff, 1);
    EXPECT_EQ(ci.keepalive_idle, 1);
    EXPECT_EQ(ci.keepalive_interval, 2);
    EXPECT_EQ(ci.keepalive_count, 3);
    // The values from A7 on, apart from those with a plain member above, are kept in the nested
    // `drivers` struct.
    EXPECT_EQ(ci.drivers.fetch_max, 50);
    EXPECT_EQ(ci.drivers.socket_buffersize, 4096);
    EXPECT_EQ(ci.drivers.disable_optimizer, 1);
    EXPECT_EQ(ci.drivers.ksqo, 0);
    EXPECT_EQ(ci.drivers.unknown_sizes, 2);
    EXPECT_EQ(ci.drivers.lie, 0);
    EXPECT_EQ(ci.drivers.parse, 0);
    EXPECT_EQ(ci.drivers.cancel_as_freestmt, 1);
    EXPECT_EQ(ci.drivers.max_varchar_size, 100);
    EXPECT_EQ(ci.drivers.max_text_size, 200);
    EXPECT_EQ(ci.drivers.text_as_longvarchar, 1);
    EXPECT_EQ(ci.drivers.unknowns_as_longvarchar, 1);
    EXPECT_EQ(ci.drivers.bools_as_char, 1);
    EXPECT_STREQ(ci.drivers.extra_systable_prefixes, "XX_");
}

// Only the database and user are given, so the members checked here show what getDSNdefaults fills
// in.
TEST_F(Settings, Defaults) {
    const ConnInfo ci = Parse("Database=d;UID=u").ci;
    EXPECT_STREQ(ci.port, "54321");
    EXPECT_STREQ(ci.onlyread, "0");
    // Version 3.1 in the packed form, the same value that unusable Protocol strings fall back to.
    EXPECT_EQ(ci.protocol, 0x30001);
    EXPECT_EQ(ci.response_timeout, 214783647);
    EXPECT_EQ(ci.use_server_side_prepare, 1);
    EXPECT_EQ(ci.execute_prepared_stmt, 1);
    EXPECT_EQ(ci.use_extended_protocol, 1);
    EXPECT_EQ(ci.allow_keyset, 1);
    EXPECT_EQ(ci.int8_as, 0);
    EXPECT_EQ(ci.compress_level, 5);
#ifndef _WIN32  // the Windows socket layer's own (tests/windows)
    EXPECT_EQ(ci.keepalive_idle, 7200);
    EXPECT_EQ(ci.keepalive_interval, 75);
    EXPECT_EQ(ci.keepalive_count, 9);
#endif
    EXPECT_EQ(ci.UseHA, 0);
    EXPECT_EQ(ci.auto_trans, -1);             // stays "not given"
    EXPECT_EQ(ci.enable_column_executor, -1);
    EXPECT_STREQ(ci.client_encoding, "UTF8");  // from OMBRIX_CLIENTENCODING
}

// Covers how values are read when they aren't plain numbers. A protocol without a minor part gets
// 0, and one whose major part is zero, negative or no number falls back to 3.1. True and false
// words work for number settings too, so CompressLevel=true is 1. "yes" is not such a word and
// reads as 0, while "7abc" keeps its leading 7.
TEST_F(Settings, ValueForms) {
    struct Case {
        const char *in;
        int32_t protocol;
        int compress_level;
        int use_compress;
    } cases[] = {
        {"Protocol=3.4", 0x30004, 5, 0},
        {"Protocol=3", 0x30000, 5, 0},
        {"Protocol=0", 0x30001, 5, 0},
        {"Protocol=-2.0", 0x30001, 5, 0},
        {"Protocol=junk", 0x30001, 5, 0},
        {"CompressLevel=true", 0x30001, 1, 0},
        {"UseCompress=yes", 0x30001, 5, 0},
        {"UseCompress=T;CompressLevel=F", 0x30001, 0, 1},
        {"CompressLevel=7abc", 0x30001, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const ConnInfo ci = Parse(c.in).ci;
        EXPECT_EQ(ci.protocol, c.protocol);
        EXPECT_EQ(ci.compress_level, c.compress_level);
        EXPECT_EQ(ci.use_compress, c.use_compress);
    }
}

// SSLMode is off or on: any other value is refused before a connect is
// tried, never read as off (which would send the session in clear text).
TEST_F(Settings, SslModeValues) {
    struct Case {
        const char *value;
        int mode;  // SSL_MODE_UNKNOWN: refused
    } cases[] = {
        {"0", 0}, {"1", 1}, {"true", 1}, {"FALSE", 0}, {"t", 1}, {"F", 0},
        {"2", SSL_MODE_UNKNOWN}, {"yes", SSL_MODE_UNKNOWN}, {"on", SSL_MODE_UNKNOWN},
        {"", SSL_MODE_UNKNOWN}, {"-1", SSL_MODE_UNKNOWN}, {"1x", SSL_MODE_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("SSLMode=") + c.value);
        // Names under .invalid are reserved and never resolve, so the string can't reach a real
        // host.
        const std::string in = std::string("Database=d;UID=u;Server=nowhere.invalid;Port=1;SSLMode=") + c.value;
        EXPECT_EQ(Parse(in.c_str()).ci.ssl_mode, c.mode);
        // Accepted modes end here, because connecting with them would try the network.
        if (c.mode != SSL_MODE_UNKNOWN) continue;
        ConnectionClass *conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(in.c_str()), SQL_NTS, nullptr,
                                   0, nullptr, 0),
                  SQL_ERROR);
        // An ASSERT, since the lines below read the first error entry and need it to exist.
        ASSERT_EQ(conn->err_count, 1);
        EXPECT_EQ(conn->__error_number[0], 1900);
        EXPECT_STREQ(conn->__error_message[0], "SSLMode is uncorrect: SSLMode is 0 (off) or 1 (TLS required)");
        EXPECT_EQ(conn->sock, nullptr);  // no connect was tried
        EXPECT_EQ(DBC_Destructor(conn), 1);
    }
    // Leaving the keyword out means off, whereas giving it with an empty value is refused.
    EXPECT_EQ(Parse("Database=d").ci.ssl_mode, 0);
}

// CX packs several settings into one hexadecimal word. 7 has its three lowest bits set, which
// turns on three of the flags and leaves use_declarefetch at 0.
TEST_F(Settings, CxFlagWord) {
    ConnInfo ci = Parse("CX=7", false).ci;  // version 3: only the four flags
    EXPECT_EQ(ci.disallow_premature, 1);
    EXPECT_EQ(ci.allow_keyset, 1);
    EXPECT_EQ(ci.lf_conversion, 1);
    EXPECT_EQ(ci.use_declarefetch, 0);
    // Parsed without defaults, so -1 shows that this form of the word says nothing about the
    // protocol.
    EXPECT_EQ(ci.protocol, -1);
    ci = Parse("CX=0410000000", false).ci;
    EXPECT_EQ(ci.protocol, 0x30004);
    EXPECT_EQ(ci.drivers.unknown_sizes, 2);
    ci = Parse("CX=04000040", false).ci;  // bit 6
    // Hexadecimal 40 is 1 << 6, and that bit selects 3.2; with no bit set the next word gives 2.0.
    EXPECT_EQ(ci.protocol, 0x30002);
    ci = Parse("CX=04000000", false).ci;
    EXPECT_EQ(ci.protocol, 0x20000);
}

TEST_F(Settings, DsnAndDriverExcludeEachOther) {
    // Both are named, but only the data source is kept and the driver name stays empty. The
    // completed string must then begin with DSN and not name a driver.
    ConnInfo ci = Parse("DSN=a;driver=b;Database=d;UID=u").ci;
    EXPECT_STREQ(ci.dsn, "a");
    EXPECT_STREQ(ci.drivername, "");
    char out[MAX_CONNECT_STRING];
    makeConnectString(out, &ci);
    // Searching backwards from position 0 can only match at the very front, which makes this a
    // "starts with" test.
    EXPECT_EQ(std::string(out).rfind("DSN=a;DATABASE=d;", 0), 0u) << out;
    ci = Parse("Driver={Ombrix Unicode};Database=d").ci;
    // The braces only delimit the value and are not part of the name; the blank inside it is kept.
    EXPECT_STREQ(ci.drivername, "Ombrix Unicode");
}

TEST_F(Settings, ValuesAreCutToTheirMember) {
    const std::string longdb(500, 'd');
    const ConnInfo ci = Parse(("Database=" + longdb + ";Port=12345678901234").c_str()).ci;
    // One byte of the member is left for the NUL, so a value that is too long is cut and still
    // terminated.
    EXPECT_EQ(strlen(ci.database), sizeof ci.database - 1);
    // The same rule on a small member: of the 14 digits given, 9 remain. The cut is silent, so the
    // port has to be checked for its range later.
    EXPECT_STREQ(ci.port, "123456789");
}

// The Windows builds write their own form (tests/windows).
#ifndef _WIN32
TEST_F(Settings, CompletedConnectString) {
    ConnInfo ci = Parse("Driver=x;Database=d;UID=u;PWD=p;Server=h;Port=1;SSLMode=1;UseCompress=1")
                      .ci;
    char out[MAX_CONNECT_STRING];
    makeConnectString(out, &ci);
    // With compression on, the level and UseTrans are written too although the input named
    // neither, so reading the string back doesn't depend on defaults. The second string below has
    // no compression and omits them.
    EXPECT_STREQ(out,
                 "DRIVER=x;DATABASE=d;UID=u;PWD=p;SERVER=h;PORT=1;SSLMode=1;UseCompress=1;"
                 "CompressLevel=5;UseTrans=0");
    // Values with ';' or a leading '{' come back braced, and read back the same.
    ci = Parse("Database=d;UID={a;b};PWD={{x}}};SearchPath={s;t}").ci;
    // In {{x}}} the first brace opens the value, the next is plain text, "}}" stands for one
    // closing brace and the last one ends the value.
    EXPECT_STREQ(ci.password, "{x}");
    makeConnectString(out, &ci);
    // The user and search path need braces for their ';', the password for its leading '{'.
    // Without them, reading the string back would split or unwrap the values.
    EXPECT_STREQ(out, "DRIVER=;DATABASE=d;UID={a;b};PWD={{x}}};SERVER=;PORT=54321;SearchPath={s;t}");
    const ConnInfo back = Parse(out).ci;
    EXPECT_STREQ(back.username, "a;b");
    EXPECT_STREQ(back.password, "{x}");
    EXPECT_STREQ(back.search_path, "s;t");
}
#endif

// Each character of the value becomes one x, so the length stays visible; for a braced value the
// braces count as well, which gives 5 for {a;b}. Where the braces are broken, the mask covers
// everything the parser might have taken as part of the value, even under other keywords. With an
// unclosed brace after "Server=" those are the 24 characters up to the end.
TEST_F(Settings, HidePassword) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"UID=u;PWD=secret;Database=d", "UID=u;PWD=xxxxxx;Database=d"},
        {"pwd=ab;PassWord=cde", "pwd=xx;PassWord=xxx"},
        {"PWD={a;b};UID=u", "PWD=xxxxx;UID=u"},        // braced: masked whole
        {"PWD={a;UID=u", "PWD=xxxxxxxx"},              // unclosed: to the end
        // A brace never closed hides the pairs after it from the parser: all of it goes.
        {"Server={db1;UID=scott;PWD=tiger", "Server=xxxxxxxxxxxxxxxxxxxxxxxx"},
        {"UID=u;Database={d;PWD=tiger", "UID=u;Database=xxxxxxxxxxxx"},
        // Text after a closing brace: that value is not trusted either.
        {"Database={d}PWD=tiger;UID=u", "Database=xxxxxxxxxxxx;UID=u"},
        // Read without braces, a braced value can hold a password pair.
        {"Server={db1;PWD=tiger};UID=u", "Server={db1;PWD=xxxxxx;UID=u"},
        {"Database=PWD=x", "Database=PWD=x"},          // not a password pair
        {"UID=u; pwd =ab", "UID=u; pwd =xx"},          // blanks around the keyword
        {"UID=u", "UID=u"},
        {"", ""},
    };
    // Going through Hidden compares the returned copy and frees it for each row.
    for (const Case &c : cases) EXPECT_EQ(Hidden(c.in), c.out) << c.in;
    EXPECT_EQ(hide_password(nullptr), nullptr);
}

// Only digits are accepted: no sign, no blanks, no hexadecimal, though leading zeros are fine. The
// range must be checked before the value is narrowed: 65536 would become 0 in 16 bits, and
// 4294967297 would become 1 in 32.
TEST(StartupNames, PortNumbers) {
    struct Case {
        const char *text;
        int port;  // -1: refused
    } cases[] = {
        {"1", 1}, {"54321", 54321}, {"65535", 65535}, {"00080", 80},
        {"0", -1}, {"65536", -1}, {"70000", -1}, {"4294967297", -1}, {"-1", -1},
        {"+80", -1}, {" 80", -1}, {"80 ", -1}, {"80x", -1}, {"0x50", -1}, {"", -1},
    };
    for (const Case &c : cases) {
        // A refused text must leave the caller's variable alone, and 7 appears in no accepted row.
        uint16_t port = 7;
        const bool ok = DBC_parse_port(c.text, &port);
        EXPECT_EQ(ok, c.port >= 0) << "'" << c.text << "'";
        EXPECT_EQ(port, ok ? c.port : 7) << "'" << c.text << "'";
    }
    uint16_t port = 0;
    EXPECT_FALSE(DBC_parse_port(nullptr, &port));
}

// Null, empty and unreadable text all give 0, so the result can't tell them from a real 0. Numbers
// too large for an int stop at 2147483647 instead of wrapping.
TEST_F(Settings, ParseIntValueTable) {
    struct Case {
        const char *in;
        int out;
    } cases[] = {{"true", 1}, {"T", 1}, {"FALSE", 0}, {"f", 0}, {"", 0}, {nullptr, 0},
                 {"12", 12},  {"-3", -3}, {"yes", 0}, {"4x", 4}, {"99999999999", 2147483647}};
    // The input may be null, which must not be streamed as a C string.
    for (const Case &c : cases) EXPECT_EQ(ParseIntValue(c.in), c.out) << (c.in ? c.in : "NULL");
}

// The Windows builds check the transport modes instead (tests/windows).
#ifndef _WIN32
TEST_F(Settings, MissingPortIsReported) {
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    ConnInfo &ci = conn->connInfo;
    // Sets the database alone, so the check finds the server missing and the reset has a value to
    // clear.
    strcpy(ci.database, "d");
    // "Missing Server," has 15 characters and fills this buffer exactly, with the last byte for
    // the NUL.
    char msg[16];
    EXPECT_EQ(CheckModeOptsInConnInfo(&ci, conn, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "Missing Server,");
    EXPECT_STREQ(ci.database, "");  // settings reset
    ASSERT_EQ(conn->err_count, 1);
    EXPECT_EQ(conn->__error_number[0], 65000);
    EXPECT_EQ(DBC_Destructor(conn), 1);
}
#endif

// MY_DriverInit stores the parsed settings without opening a socket. A string without a user is
// not an error but SQL_NO_DATA_FOUND, and MY_DriverConnect answers the same before it tries the
// network.
TEST_F(Settings, DriverInitParsesWithoutConnecting) {
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    const auto *in = reinterpret_cast<const SQLCHAR *>("Database=d;UID=u;Port=9");
    EXPECT_EQ(MY_DriverInit(conn, nullptr, in, SQL_NTS), SQL_SUCCESS);
    EXPECT_STREQ(conn->connInfo.port, "9");
    EXPECT_EQ(conn->sock, nullptr);
    const auto *no_user = reinterpret_cast<const SQLCHAR *>("Database=d");
    EXPECT_EQ(MY_DriverInit(conn, nullptr, no_user, SQL_NTS), SQL_NO_DATA_FOUND);
    EXPECT_EQ(MY_DriverConnect(conn, nullptr, no_user, SQL_NTS, nullptr, 0, nullptr, 0),
              SQL_NO_DATA_FOUND);
    // A counted input stops at its count.
    EXPECT_EQ(MY_DriverInit(conn, nullptr, in, 19), SQL_SUCCESS);
    // 19 characters end in the middle of the Port keyword, at "Po". The earlier 9 is gone as well,
    // so each call starts from fresh settings and the default port returns.
    EXPECT_STREQ(conn->connInfo.port, "54321");
    // A null connection is reported as an invalid handle, so nothing is parsed for it.
    EXPECT_EQ(MY_DriverInit(nullptr, nullptr, in, SQL_NTS), SQL_INVALID_HANDLE);
    EXPECT_EQ(DBC_Destructor(conn), 1);
}

// ---- pure pieces of the start-up ----

TEST(StartupNames, DeEscapeString) {
    struct Case {
        const char *in;
        const char *out;  // nullptr: malformed
    } cases[] = {
        {"", ""},           {"abc", "abc"},       {"\"MyDb\"", "MyDb"}, {"\"a\"\"b\"", "a\"b"},
        {"\"", nullptr},    {"\"abc", nullptr},   {"a\"b", nullptr},    {"\"a\"b\"", nullptr},
        {"\"\"", ""},
    };
    for (const Case &c : cases) {
        // Text without quotes is passed through. In quoted text the outer pair is dropped and a
        // doubled quote stands for one. An unclosed quote, or a single one in the middle, makes
        // the text malformed and gives null rather than a repaired name.
        char *r = DeEscapeString(c.in, '"');
        if (c.out) {
            ASSERT_NE(r, nullptr) << c.in;
            EXPECT_STREQ(r, c.out);
        } else {
            EXPECT_EQ(r, nullptr) << c.in;
        }
        // The result is a heap copy owned by the caller; malformed rows pass null, which free
        // accepts.
        free(r);
    }
}

// Only ASCII letters change, and bytes belonging to a multibyte character must be skipped as a
// unit. In GBK the second byte can equal 'a' (0x61), and folding it would produce a different
// character, so the result depends on the encoding passed in.
TEST(StartupNames, UpcaseIdentifier) {
    struct Case {
        const char *in;
        int enc;
        const char *out;
    } cases[] = {
        {"alice", OB_UTF8, "ALICE"},
        {"mydb_1", OB_GBK, "MYDB_1"},
        {"\xC3\xA9t\xC3\xA9", OB_UTF8, "\xC3\xA9T\xC3\xA9"},  // UTF-8 kept
        {"\xB1\x61x", OB_GBK, "\xB1\x61X"},                   // GBK second byte 'a' kept
        {"\xB1\x61x", OB_UTF8, "\xB1\x41X"},                  // not a pair in UTF-8
    };
    for (const Case &c : cases) {
        char *r = upcase_identifier(c.in, strlen(c.in), c.enc);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.out) << c.in;
        free(r);
    }
    // The length limits what is read, and the result gets its own terminator.
    char *r = upcase_identifier("abc", 2, OB_UTF8);
    EXPECT_STREQ(r, "AB");
    free(r);
}

TEST(StartupDigests, KnownAnswers) {
    // 32 hexadecimal digits and the NUL.
    char hex[33];
    ASSERT_EQ(md5_hash("", 0, hex), 1);
    EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
    ASSERT_EQ(md5_hash("abc", 3, hex), 1);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    // Long enough to run through many blocks: 1000000 / 64 is exactly 15625, so the padding needs
    // a block of its own.
    const std::string million(1000000, 'a');
    ASSERT_EQ(md5_hash(million.data(), million.size(), hex), 1);
    EXPECT_STREQ(hex, "7707d6ae4e027c70eea2a935c2296f21");
    char md5[MD5_PASSWD_LEN + 1];
    ASSERT_EQ(EncryptMD5("pw", "ALICE", 5, md5), 1);
    // Rebuilds the expected digest from the password followed directly by the salt, in that order.
    ASSERT_EQ(md5_hash("pwALICE", 7, hex), 1);
    EXPECT_EQ(std::string(md5), std::string("md5") + hex);
    char sha[SHA512_PASSWD_LEN + 1];
    // Success is 0 here but 1 for md5_hash and EncryptMD5, so the results can't be tested the same
    // way. With an empty salt the digest is that of "abc" alone, behind the "sha512" prefix.
    ASSERT_EQ(EncryptSHA512("abc", "", 0, sha), 0);
    EXPECT_STREQ(sha,
                 "sha512ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a2"
                 "74fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(StartupDigests, PasswordAnswers) {
    // Reference values computed independently (Python hashlib) for ALICE /
    // Alice.Pw1 and the salt 0a0b0c0d.
    const uint8_t salt[4] = {0x0a, 0x0b, 0x0c, 0x0d};
    std::string answer;
    ASSERT_TRUE(DBC_password_answer(false, "Alice.Pw1", "ALICE", salt, 4, &answer));
    // 3 characters of prefix and 32 hexadecimal digits.
    EXPECT_EQ(answer.size(), 35u);
    EXPECT_EQ(answer, "md56055d2ab116409f7327e165ce2b2cc9a");
    // The first argument switches to SHA-512, whose answer has 6 + 128 = 134 characters. The same
    // string is reused, so the earlier answer must be replaced and not extended.
    ASSERT_TRUE(DBC_password_answer(true, "Alice.Pw1", "ALICE", salt, 4, &answer));
    EXPECT_EQ(answer.size(), 134u);
    EXPECT_EQ(answer,
              "sha512389bcdb2d36299d50922deab89d56bd37116f053fdc3b2edc4ddc1aedb8e6fffeba0b0dc0f635157"
              "a637cef46c75e3d7bb39903d81c1b496b39f3fb7b8e3a9ce");
}

TEST(StartupMessages, Builders) {
    std::string m = DBC_build_startup_v3("MYDB", "alice", "app", "UTF8");
    // The 25 fixed bytes are the length and version (8), "database" and "user" with their NULs (9
    // + 5), the NULs of both values (2) and the closing zero (1). Then come the lengths 4 and 5 of
    // the two values. 18 and 17 are the optional names with their own NUL and that of their value,
    // and 3 and 4 the lengths of those values.
    const size_t expected = 25 + 4 + 5 + 18 + 3 + 17 + 4;
    ASSERT_EQ(m.size(), expected);
    const auto *p = reinterpret_cast<const uint8_t *>(m.data());
    // The length field counts its own four bytes, so it equals the size of the message.
    EXPECT_EQ(SOCK_load_be32(p), expected);
    EXPECT_EQ(SOCK_load_be32(p + 4), 196608u);
    // The size is passed explicitly, as the text contains NULs and would otherwise end at the
    // first.
    EXPECT_EQ(m.substr(8), std::string("database\0MYDB\0user\0alice\0application_name\0app\0"
                                       "client_encoding\0UTF8\0\0",
                                       expected - 8));
    // Null for the optional values leaves out their names too, so only the 25 fixed bytes and two
    // letters remain.
    EXPECT_EQ(DBC_build_startup_v3("D", "U", nullptr, nullptr).size(), 25u + 2);

    // This older form has a fixed size, with fields at fixed places. The 70-character database
    // name is cut to its 64 bytes, so the user begins at 8 + 64 = 72 and is not overwritten.
    m = DBC_build_startup_v2(std::string(70, 'd').c_str(), "u");
    ASSERT_EQ(m.size(), 296u);
    p = reinterpret_cast<const uint8_t *>(m.data());
    EXPECT_EQ(SOCK_load_be32(p), 296u);
    EXPECT_EQ(SOCK_load_be32(p + 4), 0x20000u);
    EXPECT_EQ(m.substr(8, 64), std::string(64, 'd'));
    EXPECT_EQ(m[72], 'u');
    // Everything behind the one-letter user must be zero, or stray memory would be sent to the
    // server.
    EXPECT_EQ(m.find_first_not_of('\0', 73), std::string::npos);

    // The length is 4 + 8 + 1 = 13 and leaves out the leading type byte. Without that byte the
    // message is one shorter but the length field stays the same.
    EXPECT_EQ(DBC_build_password("12345678", true), std::string("p\0\0\0\x0d" "12345678\0", 14));
    EXPECT_EQ(DBC_build_password("12345678", false), std::string("\0\0\0\x0d" "12345678\0", 13));
    // Numbers are sent with the high byte first, and a negative one as its two's complement, so -1
    // becomes four FF bytes.
    EXPECT_EQ(DBC_build_cancel(0x01020304, -1),
              std::string("\0\0\0\x10\x04\xD2\x16\x2E\x01\x02\x03\x04\xFF\xFF\xFF\xFF", 16));
}

// Each field is a letter and a text ending in NUL, and one more NUL closes the list. M is the
// message, W is added to it on a new line, and C is the state, cut to five characters. Letters
// such as S are skipped. A body that ends before the closing NUL is refused, even when its fields
// are complete.
TEST(StartupMessages, ErrorFields) {
    struct Case {
        // A std::string with an explicit size, because the bodies contain NULs that a C string
        // would stop at.
        std::string body;
        bool ok;
        const char *sqlstate;
        std::string message;
    } cases[] = {
        {std::string("SFATAL\0C28P01\0Mbad password\0\0", 29), true, "28P01", "bad password"},
        {std::string("Mm\0Wctx\0\0", 9), true, "", "m\nctx"},
        {std::string("CTOOLONGSTATE\0\0", 15), true, "TOOLO", ""},
        {std::string("Mno end", 7), false, "", ""},
        {std::string("Mm\0", 3), false, "", ""},  // no final 0
        {std::string(), false, "", ""},
    };
    for (const Case &c : cases) {
        StartupError err;
        const bool ok = DBC_parse_error_fields(reinterpret_cast<const uint8_t *>(c.body.data()),
                                               c.body.size(), &err);
        EXPECT_EQ(ok, c.ok);
        if (!ok) continue;
        EXPECT_STREQ(err.sqlstate, c.sqlstate);
        EXPECT_EQ(err.message, c.message);
    }
    // Message and context together stay within 4095 characters.
    const std::string big = "M" + std::string(5000, 'm') + '\0' + "W" + std::string(5000, 'w') +
                            '\0' + '\0';
    StartupError err;
    ASSERT_TRUE(DBC_parse_error_fields(reinterpret_cast<const uint8_t *>(big.data()), big.size(), &err));
    EXPECT_EQ(err.message.size(), 4095u);
    // The 5000-character message already uses up the limit, so nothing of the context may appear.
    EXPECT_EQ(err.message.find('w'), std::string::npos);
}

TEST(StartupMessages, AuthAndParameters) {
    AuthRequest req;
    // Four bytes of code, high byte first, then the salt. Code 5 requires four salt bytes and code
    // 4 two, so the 7-byte call below is one short.
    const uint8_t md5[] = {0, 0, 0, 5, 1, 2, 3, 4};
    ASSERT_TRUE(DBC_parse_auth_request(md5, sizeof md5, &req));
    EXPECT_EQ(req.code, 5);
    EXPECT_EQ(req.salt_len, 4);
    EXPECT_FALSE(DBC_parse_auth_request(md5, 7, &req));  // salt cut short
    const uint8_t crypt[] = {0, 0, 0, 4, 9, 9};
    ASSERT_TRUE(DBC_parse_auth_request(crypt, sizeof crypt, &req));
    EXPECT_EQ(req.salt_len, 2);
    // Three bytes don't even hold the code, so the length must be checked before it is read.
    EXPECT_FALSE(DBC_parse_auth_request(crypt, 3, &req));

    std::string name, value;
    // Name and value each end in NUL: 8 + 1 + 2 + 1 = 12. With 11 the last NUL is missing and the
    // message is refused, so the parser never reads past the given size to find one.
    const std::string ps("oid_bits\0" "64\0", 12);
    ASSERT_TRUE(DBC_parse_parameter_status(reinterpret_cast<const uint8_t *>(ps.data()), ps.size(),
                                           &name, &value));
    EXPECT_EQ(name, "oid_bits");
    EXPECT_EQ(value, "64");
    EXPECT_FALSE(DBC_parse_parameter_status(reinterpret_cast<const uint8_t *>(ps.data()), 11,
                                            &name, &value));
    EXPECT_FALSE(DBC_parse_parameter_status(reinterpret_cast<const uint8_t *>("abc"), 3, &name,
                                            &value));
}

// The "V8R6" form gives 8.6.0, but "V3R2" is mapped to 3.1.0 while its text is kept. Any value not
// in this form gets a fixed text and 3.1.0, even when it begins with a readable number such as
// 8.6.
TEST(StartupMessages, ServerVersion) {
    struct Case {
        const char *value;
        const char *text;
        int major, minor, patch;
    } cases[] = {
        {"V8R6", "V8R6", 8, 6, 0},
        {"V3R2", "V3R2", 3, 1, 0},
        {"8.6", "Ombrix 3.1.0", 3, 1, 0},
        {"15.18 (Debian 15.18-0+deb12u1)", "Ombrix 3.1.0", 3, 1, 0},
    };
    for (const Case &c : cases) {
        char text[128];
        int16_t ma, mi, pa;
        DBC_parse_server_version(c.value, text, &ma, &mi, &pa);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(ma, c.major);
        EXPECT_EQ(mi, c.minor);
        EXPECT_EQ(pa, c.patch);
    }
}

// Picks the version for the next attempt, with 0 meaning there is none. If the message names a
// range, its upper end is used, so 3.1 goes up to 3.2; an upper end equal to the version just
// tried gives 0, which prevents an endless retry. Without a range, or without a message, the minor
// version drops by one: 3.4 becomes 3.3.
TEST(StartupMessages, ChangeProtocol) {
    struct Case {
        int curr;
        const char *msg;
        int out;
    } cases[] = {
        {0x30004, "server supports: 3.0 to 3.2", 0x30002},
        {0x30001, "server supports: 3.0 to 3.2", 0x30002},
        {0x30004, "server supports: 3.4 to 3.4", 0},
        {0x30004, "server supports: 2.0 to 2.0", 0x20000},
        {0x30002, "something else", 0x30001},
        {0x20000, "something else", 0},
        {0x30004, nullptr, 0x30003},
    };
    for (const Case &c : cases) EXPECT_EQ(change_protocol(c.curr, c.msg), c.out) << c.msg;
}

TEST_F(Settings, ReparsingFreesTheServerList) {
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    ConnInfo &ci = conn->connInfo;
    // Built from heap memory, as the parser releases both the array and its strings.
    ci.pServers = static_cast<char **>(calloc(1, sizeof(char *)));
    ci.pServers[0] = strdup("h");
    // The count has to match the array and must be cleared along with it, or a later pass would
    // walk freed entries.
    ci.cServers = 1;
    char invalid;
    GetBrowseConnAttrs("Database=d", &ci, &invalid, nullptr, nullptr);  // no leak (LeakSanitizer)
    EXPECT_EQ(ci.pServers, nullptr);
    EXPECT_EQ(ci.cServers, 0);
    EXPECT_EQ(DBC_Destructor(conn), 1);
}
