// The settings and look-ups a connect sends after start-up, as the server's
// log shows them for one session: straight to PostgreSQL (a 3.1.0 server to
// the library, so the old-server branches), and through the front as a V8R6
// and as a 6.1.3 OmbrixDB. Also the cached look-ups, and the search path
// travelling as a value whatever it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/compress.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "statement/qresult.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// The statements one session sent, in order, as "statement: <sql>" lines of
// the server log (for the extended protocol, "execute <name>: <sql>").
std::vector<std::string> SessionStatements(const std::string &log_path, int32_t pid) {
    std::vector<std::string> out;
    const std::string log = read_file(log_path);
    const std::string tag = "[" + std::to_string(pid) + "] LOG:  ";
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + tag.size());
        if (rest.rfind("statement: ", 0) == 0) {
            out.push_back(rest.substr(11));
        } else if (rest.rfind("execute ", 0) == 0) {
            const size_t colon = rest.find(": ");
            if (colon != std::string::npos) out.push_back(rest.substr(colon + 2));
        }
    }
    return out;
}

// The statements of one session the server refused (its "STATEMENT:" lines).
std::vector<std::string> SessionRefusals(const std::string &log_path, int32_t pid) {
    std::vector<std::string> out;
    const std::string log = read_file(log_path);
    const std::string tag = "[" + std::to_string(pid) + "] STATEMENT:  ";
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        const size_t start = at + tag.size();
        const size_t end = log.find('\n', start);
        out.push_back(log.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return out;
}

// A single-row answer's text ("" when there is none).
std::string QueryValue(ConnectionClass *conn, const char *sql) {
    QResultClass *res = DBC_send_query(conn, sql, nullptr, DBC_QUERY_INTERNAL);
    std::string v;
    if (res && res->num_total_rows == 1 && res->backend_tuples && res->backend_tuples[0].value)
        v = static_cast<const char *>(res->backend_tuples[0].value);
    if (res) QR_Destructor(res, false);
    return v;
}

int Count(const std::vector<std::string> &v, const std::string &s) {
    int n = 0;
    for (const std::string &x : v) n += x == s;
    return n;
}

const char kHoldable[] =
    "select setting from SYS_SETTINGS where name = 'enable_out_refcursor_holdable'";
const char kFeatures[] = "select setting from SYS_SETTINGS where name = 'server_features'";
const char kReadCommitted[] =
    "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED";

class PostConnectServer : public ServerTest {
protected:
    static std::string Straight(const std::string &extra = "") { return Md5ConnStr(extra); }
};

TEST_F(PostConnectServer, OldServerRoadStraightToPostgresql) {
    Connected k = DriverConnect(Straight(";SearchPath=PUBLIC,sys_catalog;enable_column_executor=1"));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    EXPECT_EQ(conn->ob_version_major, 3);
    const std::vector<std::string> got = SessionStatements(env_.log, conn->be_pid);
    // The empty query " " opens the sequence; PostgreSQL logs it as an
    // empty statement, so the comparison starts after it. No "show
    // case_sensitive" (a 6.1 server only), no compression request.
    const std::vector<std::string> want = {
        "set DateStyle to 'ISO'",
        "set intervalstyle to sql_standard",
        "set ora_date_style = on",
        "show server_encoding",
        kHoldable,
        "set client_encoding to 'UTF8'",
        kFeatures,
        kReadCommitted,
        "select set_config('search_path', 'PUBLIC,sys_catalog', false)",
        "set enable_column_executor = on",
    };
    std::vector<std::string> seq;
    for (const std::string &s : got)
        if (!s.empty() && s != " ") seq.push_back(s);
    EXPECT_EQ(seq, want);
    // PostgreSQL knows neither vendor setting; neither refusal fails the connect.
    EXPECT_EQ(SessionRefusals(env_.log, conn->be_pid),
              (std::vector<std::string>{"set ora_date_style = on",
                                        "set enable_column_executor = on"}));
    // What the old server answered, or the defaults where it could not.
    EXPECT_STREQ(conn->server_encoding, "UTF8");
    EXPECT_EQ(conn->connInfo.out_refcursor_holdable, FeatureNotSupported);
    EXPECT_EQ(conn->connInfo.merge_support_prepare, 0);
    EXPECT_EQ(OidValue(conn->blobj_type), 90u);
    EXPECT_EQ(OidValue(conn->clobj_type), 91u);
    EXPECT_STREQ(conn->connInfo.search_path, "PUBLIC,sys_catalog");
    EXPECT_EQ(QueryValue(conn, "show search_path"), "PUBLIC,sys_catalog");
    EXPECT_EQ(QueryValue(conn, "show DateStyle"), "ISO, MDY");
    EXPECT_EQ(QueryValue(conn, "show intervalstyle"), "sql_standard");
    // A 3.1.0 server has no char_default_type setting: answered without asking.
    EXPECT_EQ(lookup_char_default_type(conn), 1);
    EXPECT_EQ(Count(SessionStatements(env_.log, conn->be_pid), "show char_default_type"), 0);
}

TEST_F(PostConnectServer, CurrentSchemaIsAskedOnce) {
    Connected k = DriverConnect(Straight());
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    const char *first = DBC_get_current_schema(conn);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "PUBLIC");
    EXPECT_EQ(DBC_get_current_schema(conn), first);
    EXPECT_EQ(Count(SessionStatements(env_.log, conn->be_pid), "select current_schema()"), 1);
    EXPECT_EQ(DBC_get_current_schema(nullptr), nullptr);
}

// The search path is a value: quotes, backslashes and would-be SQL in it
// reach the server as one literal. A value the server cannot read as a list
// is refused and dropped, and the connect still succeeds.
TEST_F(PostConnectServer, SearchPathTravelsAsOneLiteral) {
    struct Case {
        const char *setting;
        const char *kept;        // ConnInfo.search_path afterwards
        const char *server;      // show search_path, "" for the server's default
    };
    const Case cases[] = {
        {"a'b,PUBLIC", "a'b,PUBLIC", "a'b,PUBLIC"},
        {"x\\y", "x\\y", "x\\y"},
        {"x', false), set_config('statement_timeout', '1', false) --", "", ""},
        {"PUBLIC') --", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        Connected k = DriverConnect(Straight(std::string(";SearchPath=") + c.setting));
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ConnectionClass *conn = k.conn.get();
        EXPECT_STREQ(conn->connInfo.search_path, c.kept);
        const std::string path = QueryValue(conn, "show search_path");
        if (c.server[0]) {
            EXPECT_EQ(path, c.server);
        } else {
            EXPECT_EQ(path, "\"$user\", \"PUBLIC\"");
        }
        EXPECT_EQ(QueryValue(conn, "show statement_timeout"), "0");
        // Exactly one set_config went out, carrying the setting as a literal.
        const std::vector<std::string> got = SessionStatements(env_.log, conn->be_pid);
        EXPECT_EQ(Count(got, "select set_config('search_path', " +
                                 DBC_quote_literal(conn, c.setting, strlen(c.setting)) +
                                 ", false)"),
                  1);
        // A reconnect of the same object sends a kept path again, a dropped one not.
        ASSERT_EQ(MY_Disconnect(conn), SQL_SUCCESS);
        ASSERT_EQ(DBC_connect(conn, 0, nullptr), 1) << LastDiag(conn).message;
        int sent = 0;
        for (const std::string &s : SessionStatements(env_.log, conn->be_pid))
            sent += s.rfind("select set_config('search_path', ", 0) == 0;
        EXPECT_EQ(sent, c.kept[0] ? 1 : 0);
        if (c.server[0]) {
            EXPECT_EQ(QueryValue(conn, "show search_path"), c.server);
        }
    }
}

// ---- through the front ----

class PostConnectFront : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        if (!loaded_) return;
        state_ = new TempDir("ombrix-postconnect-front");
        const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
        ProcessResult r = run_process({"/usr/bin/python3", src + "/tests/server/front/front.py",
                                       "start", "--state", state_->path() + "/front",
                                       "--server-env", getenv_or("OMBRIX_TEST_SERVER_ENV")});
        started_ = r.ok();
        if (!started_) {
            front_error_ = r.output;
            return;
        }
        const auto vars = parse_env_text(read_file(state_->path() + "/front/front.env"));
        auto it = vars.find("OMBRIX_FRONT_PORT");
        port_ = it == vars.end() ? 0 : atoi(it->second.c_str());
        WriteProfile("pc-v8r6",
                     R"({"auth": "sha512", "settings": {"enable_out_refcursor_holdable": "off",)"
                     R"( "server_features": "3", "char_default_type": "BYTE"}})");
        WriteProfile("pc-v613",
                     R"({"parameters": {"server_version": null},)"
                     R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
                     R"( "settings": {"case_sensitive": "off"}, "compress": true})");
    }
    static void TearDownTestSuite() {
        if (state_) {
            const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
            run_process({"/usr/bin/python3", src + "/tests/server/front/front.py", "stop",
                         "--state", state_->path() + "/front"});
            delete state_;
            state_ = nullptr;
        }
    }
    static void WriteProfile(const std::string &name, const std::string &json) {
        WriteProfileInto(state_->path() + "/front/profiles/", name, json);
    }
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(started_) << front_error_;
        ASSERT_NE(port_, 0);
    }
    static std::string Front(const std::string &app, const std::string &extra = "") {
        return "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
               ";Server=127.0.0.1;Port=" + std::to_string(port_) + ";AppName=" + app + extra;
    }

    static inline TempDir *state_ = nullptr;
    static inline bool started_ = false;
    static inline int port_ = 0;
    static inline std::string front_error_;
};

TEST_F(PostConnectFront, V8R6SequenceAsOnOmbrixDb) {
    Connected k = DriverConnect(Front("pc-v8r6", ";SearchPath=PUBLIC;enable_column_executor=0"));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    EXPECT_EQ(conn->ob_version_major, 8);
    EXPECT_EQ(conn->ob_version_minor, 6);
    // The vendor settings reach PostgreSQL renamed by the front.
    const std::vector<std::string> want = {
        "set DateStyle to 'ISO'",
        "set intervalstyle to sql_standard",
        "set ombrix.ora_date_style = on",
        "show server_encoding",
        kHoldable,
        "set client_encoding to 'UTF8'",
        kFeatures,
        kReadCommitted,
        "select set_config('search_path', 'PUBLIC', false)",
        "set ombrix.enable_column_executor = off",
    };
    std::vector<std::string> seq;
    for (const std::string &s : SessionStatements(env_.log, conn->be_pid))
        if (!s.empty() && s != " ") seq.push_back(s);
    EXPECT_EQ(seq, want);
    EXPECT_EQ(SessionRefusals(env_.log, conn->be_pid), std::vector<std::string>{});
    EXPECT_EQ(conn->connInfo.out_refcursor_holdable, (FeatureSwitcher)0);
    EXPECT_EQ(conn->connInfo.merge_support_prepare, 1);
    EXPECT_STREQ(conn->server_encoding, "UTF8");
    EXPECT_EQ(QueryValue(conn, "show ora_date_style"), "on");
    EXPECT_EQ(QueryValue(conn, "show enable_column_executor"), "off");
    // char_default_type is asked on every call (8.6 has it).
    EXPECT_EQ(lookup_char_default_type(conn), 2);
    EXPECT_EQ(lookup_char_default_type(conn), 2);
    EXPECT_EQ(Count(SessionStatements(env_.log, conn->be_pid), "show ombrix.char_default_type"),
              2);
}

// A 6.1.3 server that reports no server_version: the version comes from
// "select version()" (answered by the front, so not in the server log),
// "show case_sensitive" is asked, and compression is asked for with level 12
// read as 5, scrambled (15), after which the transport is in scrambled
// frames at level 5.
TEST_F(PostConnectFront, V613AsksItsVersionAndCaseSensitivity) {
    Connected k = DriverConnect(Front("pc-v613", ";UseCompress=1;CompressLevel=12;UseTrans=1"));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    EXPECT_STREQ(conn->ob_version, "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu");
    EXPECT_EQ(conn->ob_version_major, 6);
    EXPECT_EQ(conn->ob_version_minor, 1);
    EXPECT_EQ(conn->ob_version_patchno, 3);
    EXPECT_EQ(conn->connInfo.case_sensitive, 0);
    ASSERT_NE(conn->sock, nullptr);
    EXPECT_EQ(conn->connInfo.compress_level, 5);
    EXPECT_EQ(conn->connInfo.use_compress, 1);
    EXPECT_EQ(conn->sock->framing, &SOCK_lzg_framing);
    EXPECT_EQ(conn->sock->compress_level, 5);
    EXPECT_EQ(conn->sock->use_trans, 1);
    EXPECT_NE(read_file(state_->path() + "/front/record.jsonl").find("set comm_compress_encrypt=15"),
              std::string::npos);
    const std::vector<std::string> got = SessionStatements(env_.log, conn->be_pid);
    EXPECT_EQ(Count(got, "show ombrix.case_sensitive"), 1);
    // No row for the holdable setting: not supported.
    EXPECT_EQ(conn->connInfo.out_refcursor_holdable, FeatureNotSupported);
    EXPECT_EQ(conn->connInfo.merge_support_prepare, 0);
    // Still a working session.
    EXPECT_EQ(QueryValue(conn, "select 1"), "1");
}

}  // namespace
