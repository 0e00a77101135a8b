// Connect identifiers, the engine connect string of a session, and the
// session calls that fail before any network traffic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "interface/oxal_int.h"
#include "interface/oxal_logon.h"
#include "testenv.h"
#include "xal.h"

using ombrix::test::TempDir;

namespace {

TEST(ConnectIdentifier, Forms) {
    struct Case {
        const char *text;
        bool ok;
        const char *host, *port, *db;
    } cases[] = {
        {"db1:5432/sales", true, "db1", "5432", "sales"},
        {"db1:5432:sales", true, "db1", "5432", "sales"},
        {":/sales", true, "127.0.0.1", "54321", "sales"},
        {"db1:/sales", true, "db1", "54321", "sales"},
        {"db1:5432/", false, "", "", ""},
        {"db1:", false, "", "", ""},
        {"db1:5432", false, "", "", ""},
        {"db1:5432/a/b", true, "db1", "5432", "a/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Checked for the rejected rows too: a malformed identifier must still count as a host
        // form, or it would be taken for a service name.
        EXPECT_TRUE(XAL_IsHostIdentifier(c.text));
        XALConnectIdentifier id;
        ASSERT_EQ(XAL_ParseHostIdentifier(c.text, &id), c.ok);
        // The empty strings in rejected rows are fillers, so the parts are compared only after a
        // successful parse.
        if (!c.ok) continue;
        EXPECT_EQ(id.host, c.host);
        EXPECT_EQ(id.port, c.port);
        EXPECT_EQ(id.database, c.db);
    }
    EXPECT_FALSE(XAL_IsHostIdentifier("sales_service"));
}

TEST(ConnectIdentifier, PartLimits) {
    XALConnectIdentifier id;
    const std::string host(XAL_DBLINK_HOST_MAX, 'h'), port(XAL_DBLINK_PORT_MAX, '1'),
        db(XAL_DBLINK_DATABASE_MAX, 'd');
    // The limits are inclusive and count characters without a terminator: each part at exactly its
    // maximum passes, and each line below makes one part a single character longer.
    EXPECT_TRUE(XAL_ParseHostIdentifier((host + ":" + port + "/" + db).c_str(), &id));
    EXPECT_FALSE(XAL_ParseHostIdentifier((host + "h:1/d").c_str(), &id));
    EXPECT_FALSE(XAL_ParseHostIdentifier(("h:" + port + "1/d").c_str(), &id));
    EXPECT_FALSE(XAL_ParseHostIdentifier(("h:1/" + db + "d").c_str(), &id));
}

// An environment, a service context and a session (with its unconnected
// engine connection), freed in order.
class SessionHandles : public ::testing::Test {
protected:
    // The environment comes first because the other handles are allocated from it. A failed ASSERT
    // leaves the later members null and skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env_, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env_, reinterpret_cast<void **>(&err_), XAL_HTYPE_ERROR, 0,
                                 nullptr),
                  0);
        ASSERT_EQ(XALHandleAlloc(env_, reinterpret_cast<void **>(&ctx_), XAL_HTYPE_SVCCTX, 0,
                                 nullptr),
                  0);
        ASSERT_EQ(XALHandleAlloc(env_, reinterpret_cast<void **>(&srv_), XAL_HTYPE_SERVER, 0,
                                 nullptr),
                  0);
        ASSERT_EQ(XALHandleAlloc(env_, reinterpret_cast<void **>(&sess_), XAL_HTYPE_SESSION, 0,
                                 nullptr),
                  0);
        // XALSessionBegin receives only the context and the session, so the server that
        // XALServerAttach fills has to be reachable through the context.
        ctx_->pServer = srv_;
        sess_->User = Dup("ALICE");
        sess_->Password = Dup("secret");
        sess_->Database = Dup("TESTDB");
        sess_->Port = Dup("5432");
    }
    // The null checks cover a SetUp that stopped halfway. The environment goes last, after the
    // handles allocated from it.
    void TearDown() override {
        if (sess_) XALHandleFree(sess_, XAL_HTYPE_SESSION);
        if (srv_) XALHandleFree(srv_, XAL_HTYPE_SERVER);
        if (err_) XALHandleFree(err_, XAL_HTYPE_ERROR);
        if (env_) XALHandleFree(env_, XAL_HTYPE_ENV);
    }
    // The copy comes from malloc, so tests may release a session field with free() before putting
    // another value in it.
    static XalText *Dup(const char *s) { return reinterpret_cast<XalText *>(strdup(s)); }
    std::string ConnStr(const char *host = "db1") {
        char buf[XAL_CONNSTR_SIZE];
        // EXPECT rather than ASSERT, since googletest's fatal assertions need a function returning
        // void.
        EXPECT_EQ(getODBCConnStr(sess_, sess_->hdbc, host, buf, sizeof buf), 0);
        return buf;
    }
    // Reads the first error record. With no record to read, the result is empty and *code keeps
    // its old value.
    std::string FirstError(sb4 *code = nullptr) {
        XalText msg[512] = {0};
        sb4 c = 0;
        if (XALErrorGet(err_, 1, nullptr, &c, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
        if (code) *code = c;
        return reinterpret_cast<const char *>(msg);
    }

    XALEnv *env_ = nullptr;
    XALError *err_ = nullptr;
    XALSvcCtx *ctx_ = nullptr;
    XALServer *srv_ = nullptr;
    XALSession *sess_ = nullptr;
};

TEST_F(SessionHandles, ConnectStringOrderAndQuoting) {
    EXPECT_EQ(ConnStr(),
              "Driver={OmbrixDB 7 ODBC Driver};Server=db1;Port=5432;Database=TESTDB;UID=ALICE;"
              "PWD=secret");
    // With UpperUser cleared, the user name is sent inside double quotes; the string above has it
    // bare.
    sess_->UpperUser = 0;
    EXPECT_NE(ConnStr().find(";UID=\"ALICE\";PWD=secret"), std::string::npos);

    // A reference, not a copy, so the changes reach the connection that the next ConnStr reads.
    ConnInfo &ci = sess_->hdbc->connInfo;
    ci.use_server_side_prepare = 0;
    ci.response_timeout = 30;
    sess_->ExendedProperties = Dup("Foo=1");
    const std::string s = ConnStr();
    // Neither option appeared in the first string; they show up once the fields are changed.
    // UseServerPrepare directly follows PWD, and the extended properties come before
    // ResponseTimeout.
    EXPECT_NE(s.find("PWD=secret;UseServerPrepare=0;"), std::string::npos) << s;
    EXPECT_NE(s.find(";Foo=1;ResponseTimeout=30"), std::string::npos) << s;

    free(sess_->Port);
    // A null port falls back to 54321. The pointer must be reset after the free, because ConnStr
    // reads it again.
    sess_->Port = nullptr;
    EXPECT_NE(ConnStr().find(";Port=54321;"), std::string::npos);
}

// Application and service-file values cannot add pairs of their own.
TEST_F(SessionHandles, SemicolonValuesAreBraced) {
    free(sess_->Password);
    sess_->Password = Dup("a;Server=evil");
    free(sess_->User);
    sess_->User = Dup("u;x");
    sess_->UpperUser = 0;
    const std::string s = ConnStr("db;1");
    EXPECT_NE(s.find(";Server={db;1};"), std::string::npos) << s;
    // Quoting happens before bracing: u;x becomes "u;x" and then {"u;x"}.
    EXPECT_NE(s.find(";UID={\"u;x\"};PWD={a;Server=evil}"), std::string::npos) << s;
    size_t pos = 0;
    ConnStrPair pair;
    int servers = 0;
    std::string pwd;
    // Reads the string back pair by pair, with pos carrying the position between calls. Unbraced,
    // the password would split at its semicolon and yield a second Server pair.
    while (ConnStr_next_pair(s.c_str(), s.size(), &pos, &pair)) {
        if (pair.keyword == "Server") servers++;
        if (pair.keyword == "PWD") pwd = pair.value;
    }
    EXPECT_EQ(servers, 1);
    EXPECT_EQ(pwd, "a;Server=evil");
}

TEST_F(SessionHandles, ConnectStringThatDoesNotFit) {
    char small[64];
    // The fixture's string is 89 characters long, so 64 bytes cannot hold it. The caller gets -1
    // and an empty string, not a truncated one.
    EXPECT_EQ(getODBCConnStr(sess_, sess_->hdbc, "db1", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    free(sess_->ExendedProperties);
    // This value alone has as many characters as the buffer has bytes, so even the full-size
    // buffer fails.
    sess_->ExendedProperties = Dup(std::string(XAL_CONNSTR_SIZE, 'x').c_str());
    char buf[XAL_CONNSTR_SIZE];
    EXPECT_EQ(getODBCConnStr(sess_, sess_->hdbc, "db1", buf, sizeof buf), -1);
}

TEST_F(SessionHandles, BeginFailsBeforeConnecting) {
    TempDir dir("ombrix-logon");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // library looks it up. The entry leaves out dbname for the "nodb" row.
    std::ofstream(dir.file("sys_service.conf")) << "[nodb]\nhost=127.0.0.1\nport=1\n";
    setenv("OMBRIX_CONFDIR", dir.path().c_str(), 1);
    struct Case {
        const char *dblink;
        const char *message;
    } cases[] = {
        {"db1:5432/", "Can not find sys_service.conf"},
        {"db1:", "Can not find sys_service.conf"},
        {"nosuch", "Service name \"nosuch\" does not exist"},
        {"nodb", "dbname does not been set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dblink);
        // Length -1 goes with a null-terminated name. Attaching succeeds even for unusable names;
        // the error appears only in XALSessionBegin.
        ASSERT_EQ(XALServerAttach(srv_, err_, reinterpret_cast<const XalText *>(c.dblink), -1, 0), 0);
        free(sess_->Database);
        // Drops the TESTDB from SetUp, so the session itself no longer supplies a database name.
        sess_->Database = nullptr;
        sb4 code = 0;
        EXPECT_EQ(XALSessionBegin(ctx_, err_, sess_, 1, 0), XAL_ERROR);
        EXPECT_EQ(FirstError(&code), c.message);
        EXPECT_EQ(code, 65001);
        // Without an error handle the result is the same.
        EXPECT_EQ(XALSessionBegin(ctx_, nullptr, sess_, 1, 0), XAL_ERROR);
    }
    unsetenv("OMBRIX_CONFDIR");
}

TEST_F(SessionHandles, HandleChecks) {
    EXPECT_EQ(XALSessionBegin(nullptr, err_, sess_, 1, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALSessionBegin(ctx_, err_, nullptr, 1, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALSessionEnd(ctx_, err_, nullptr, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALServerAttach(nullptr, err_, nullptr, 0, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALServerDetach(nullptr, err_, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALLogoff(nullptr, err_), XAL_INVALID_HANDLE);
    XALSvcCtx *out = ctx_;
    EXPECT_EQ(XALLogon(nullptr, err_, &out, nullptr, 0, nullptr, 0, nullptr, 0),
              XAL_INVALID_HANDLE);
    // A null output pointer is reported with the same code as a null environment.
    EXPECT_EQ(XALLogon(env_, err_, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
              XAL_INVALID_HANDLE);
    XalText buf[64];
    EXPECT_EQ(XALServerVersion(ctx_, err_, buf, sizeof buf, XAL_HTYPE_STMT), XAL_ERROR);
    // Not connected, nothing runs: nothing to interrupt.
    EXPECT_EQ(XALCloseSvcSocket(ctx_), XAL_ERROR);
    // Unlike the calls above, a null context gives XAL_ERROR here, the same result as an
    // unconnected one.
    EXPECT_EQ(XALCloseSvcSocket(nullptr), XAL_ERROR);
}

// Statement handles fill the session's slots and grow them by 16.
TEST_F(SessionHandles, StatementSlots) {
    // One more than 16, so the last allocation forces the slot array to grow.
    XALStmt *stmts[17] = {};
    for (auto &st : stmts)
        ASSERT_EQ(XALHandleAlloc(env_, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr),
                  0);
    // This counts slots, not live statements: 17 statements occupy 32 slots.
    EXPECT_EQ(sess_->xal_num_stmts, 32);
    EXPECT_EQ(sess_->pStmt[16], stmts[16]);
    ASSERT_NE(stmts[3]->hstmt, nullptr);
    EXPECT_EQ(XALHandleFree(stmts[3], XAL_HTYPE_STMT), 0);
    // Freeing empties the slot without moving the others, and the next allocation takes slot 3
    // again rather than the unused slot 17.
    EXPECT_EQ(sess_->pStmt[3], nullptr);
    ASSERT_EQ(XALHandleAlloc(env_, reinterpret_cast<void **>(&stmts[3]), XAL_HTYPE_STMT, 0,
                             nullptr),
              0);
    EXPECT_EQ(sess_->pStmt[3], stmts[3]);
    // A type that does not match the handle is refused and the statement survives, since the last
    // loop still frees it successfully.
    EXPECT_EQ(XALHandleFree(stmts[3], XAL_HTYPE_SVCCTX), XAL_INVALID_HANDLE);
    // Ending the session forgets the engine statements; the handles stay.
    EXPECT_EQ(XALSessionEnd(ctx_, err_, sess_, 0), 0);
    EXPECT_EQ(stmts[0]->hstmt, nullptr);
    for (auto *st : stmts) EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
}

// A statement made before any session is refused by prepare, with the
// reason, until a session is set on a context of its environment.
TEST(StatementHandle, WithoutASessionPrepareSaysWhy) {
    // Built without the fixture, because its SetUp would already have created a session in the
    // environment.
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    XALStmt *st = nullptr;
    // Allocation succeeds without a session; the refusal comes at prepare.
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
    const char sql[] = "select 1";
    // The length leaves out the terminator: sizeof sql is 9, so 8 is passed.
    EXPECT_EQ(XALStmtPrepare(st, err, reinterpret_cast<const XalText *>(sql), sizeof sql - 1, 1, 0), XAL_ERROR);
    XalText msg[256] = {0};
    sb4 code = 0;
    ASSERT_EQ(XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR), 0);
    EXPECT_NE(std::string(reinterpret_cast<char *>(msg)).find("no session yet"), std::string::npos) << msg;
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    XALHandleFree(err, XAL_HTYPE_ERROR);
    XALHandleFree(env, XAL_HTYPE_ENV);
}

}  // namespace
