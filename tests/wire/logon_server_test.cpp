// Logon and sessions against the test server: by connect identifier and by
// service section, over TCP and the Unix socket, straight (MD5, clear text)
// and through the front as V8R6 with SHA-512; refused logons; the server
// version; cancelling a running statement with XALCloseSvcSocket; two
// threads logging on through one environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "connect_support.h"
#include "connection/connection.h"
#include "interface/oxal_int.h"
#include "rendezvous.h"
#include "statement/diagnostics.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

const XalText *T(const std::string &s) { return reinterpret_cast<const XalText *>(s.c_str()); }

class LogonServer : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        if (!loaded_) return;
        front_ = new TempDir("ombrix-logon-front");
        const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
        ProcessResult r = run_process({"/usr/bin/python3", src + "/tests/server/front/front.py",
                                       "start", "--state", front_->path() + "/front",
                                       "--server-env", getenv_or("OMBRIX_TEST_SERVER_ENV")});
        if (!r.ok()) {
            front_error_ = r.output;
            return;
        }
        const auto vars = parse_env_text(read_file(front_->path() + "/front/front.env"));
        auto it = vars.find("OMBRIX_FRONT_PORT");
        front_port_ = it == vars.end() ? 0 : atoi(it->second.c_str());
        // Connections naming the application "sha" log in with SHA-512.
        WriteProfileInto(front_->path() + "/front/profiles/", "sha", R"({"auth": "sha512"})");
    }
    static void TearDownTestSuite() {
        if (!front_) return;
        const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
        run_process({"/usr/bin/python3", src + "/tests/server/front/front.py", "stop", "--state",
                     front_->path() + "/front"});
        delete front_;
        front_ = nullptr;
    }

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0,
                                 nullptr),
                  0);
    }
    void TearDown() override {
        unsetenv("OMBRIX_CONFDIR");
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }

    static std::string Identifier(int port) {
        return "127.0.0.1:" + std::to_string(port) + "/" + env_.db;
    }
    // A service file with one section [name] of the given key lines in a
    // folder of its own, found through OMBRIX_CONFDIR.
    void ServiceFile(const std::string &name, const std::string &lines) {
        conf_ = std::make_unique<TempDir>("ombrix-logon-conf");
        std::ofstream(conf_->file("sys_service.conf"))
            << "[other]\nhost=192.0.2.1\n[" << name << "]\n" << lines;
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
    }

    std::string Version(XALSvcCtx *svc) {
        XalText buf[512] = {0};
        EXPECT_EQ(XALServerVersion(svc, err, buf, sizeof buf, XAL_HTYPE_SVCCTX), 0);
        return reinterpret_cast<const char *>(buf);
    }
    std::string FirstError(sb4 *code = nullptr) {
        XalText msg[1024] = {0};
        sb4 c = 0;
        if (XALErrorGet(err, 1, nullptr, &c, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
        if (code) *code = c;
        return reinterpret_cast<const char *>(msg);
    }
    // Logs on as the MD5 user by identifier and allocates the session's first
    // statement; false, with the failure recorded, when either fails.
    bool LogonWithStatement(XALSvcCtx **svc, XALStmt **st) {
        if (XALLogon(env, err, svc, T(env_.user_md5), 0, T(env_.password_md5), 0,
                     T(Identifier(env_.port)), 0) != 0) {
            ADD_FAILURE() << "logon: " << FirstError();
            return false;
        }
        const sword rc = XALHandleAlloc(env, reinterpret_cast<void **>(st), XAL_HTYPE_STMT, 0, nullptr);
        EXPECT_EQ(rc, XAL_SUCCESS);
        return rc == XAL_SUCCESS;
    }
    void LogoffAndFree(XALSvcCtx *svc) {
        EXPECT_EQ(XALLogoff(svc, err), 0);
        EXPECT_EQ(svc->pSession, nullptr);
        EXPECT_EQ(svc->pServer, nullptr);
        EXPECT_EQ(XALHandleFree(svc, XAL_HTYPE_SVCCTX), 0);
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    std::unique_ptr<TempDir> conf_;
    static inline TempDir *front_ = nullptr;
    static inline int front_port_ = 0;
    static inline std::string front_error_;
};

TEST_F(LogonServer, LogonAndLogoff) {
    ASSERT_NE(front_port_, 0) << front_error_;
    struct Case {
        const char *name;
        std::string user, password;
        std::string dblink;     // an identifier, or the section name
        std::string section;    // the section's key lines; empty: no service file
        const char *version;    // part of the version text
    } cases[] = {
        {"md5 by identifier", env_.user_md5, env_.password_md5, Identifier(env_.port), "",
         "PostgreSQL"},
        {"clear text by identifier", env_.user_clear, env_.password_clear, Identifier(env_.port),
         "", "PostgreSQL"},
        {"md5 by section over tcp", env_.user_md5, env_.password_md5, "Sales",
         "host=127.0.0.1\nport=" + std::to_string(env_.port) + "\ndbname=" + env_.db + "\n",
         "PostgreSQL"},
#ifndef _WIN32  // no local sockets on Windows
        {"clear text by section over the unix socket", env_.user_clear, env_.password_clear,
         "sales", "port=" + std::to_string(env_.port) + "\ndbname=" + env_.db +
                      "\nExtendedProperties=Server=\n",
         "PostgreSQL"},
#endif
        {"sha-512 through the front", env_.user_md5, env_.password_md5, "front",
         "host=127.0.0.1\nport=" + std::to_string(front_port_) + "\ndbname=" + env_.db +
             "\nAppName=sha\n",
         "OmbrixDB 8.6.0"},
#ifndef _WIN32
        {"sha-512 through the front over the unix socket", env_.user_clear, env_.password_clear,
         "front", "port=" + std::to_string(front_port_) + "\ndbname=" + env_.db +
                      "\nAppName=sha\nExtendedProperties=Server=\n",
         "OmbrixDB 8.6.0"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.section.empty()) ServiceFile(c.dblink == "sales" ? "SALES" : c.dblink, c.section);
        XALSvcCtx *svc = nullptr;
        ASSERT_EQ(XALLogon(env, err, &svc, T(c.user), 0, T(c.password), 0, T(c.dblink), 0), 0)
            << FirstError();
        ASSERT_NE(svc, nullptr);
        ASSERT_NE(svc->pSession, nullptr);
        ConnectionClass *conn = svc->pSession->hdbc;
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->status, CONN_CONNECTED);
        const bool viaSocket = c.section.find("Server=\n") != std::string::npos;
        EXPECT_STREQ(conn->connInfo.server, viaSocket ? "" : "127.0.0.1");
        if (c.section.find("AppName=sha") != std::string::npos) {
            EXPECT_STREQ(conn->ob_version, "V8R6");
        }
        EXPECT_NE(Version(svc).find(c.version), std::string::npos) << Version(svc);
        LogoffAndFree(svc);
        unsetenv("OMBRIX_CONFDIR");
    }
}

// A session begun by hand: attach, begin, end, begin again, detach.
TEST_F(LogonServer, AttachBeginEnd) {
    XALSvcCtx *svc = nullptr;
    XALServer *srv = nullptr;
    XALSession *sess = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&svc), XAL_HTYPE_SVCCTX, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&srv), XAL_HTYPE_SERVER, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&sess), XAL_HTYPE_SESSION, 0, nullptr),
              0);
    svc->pServer = srv;
    const std::string id = Identifier(env_.port);
    ASSERT_EQ(XALServerAttach(srv, err, T(id), -1, 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(srv->dblink), id.c_str());
    sess->User = reinterpret_cast<XalText *>(strdup(env_.user_md5.c_str()));
    sess->Password = reinterpret_cast<XalText *>(strdup(env_.password_md5.c_str()));

    ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << FirstError();
    // A second begin would lose the open connection.
    EXPECT_EQ(XALSessionBegin(svc, err, sess, 1, 0), XAL_ERROR);
    EXPECT_EQ(FirstError(), "The session has already been begun");
    EXPECT_NE(Version(svc).find("PostgreSQL"), std::string::npos);
    EXPECT_EQ(XALSessionEnd(svc, err, sess, 0), 0);
    EXPECT_EQ(sess->hdbc, nullptr);

    // After the end the session starts afresh on a new engine connection,
    // with the credentials set on the handle, or with others set since.
    ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << FirstError();
    EXPECT_EQ(sess->hdbc->status, CONN_CONNECTED);
    EXPECT_EQ(XALSessionEnd(svc, err, sess, 0), 0);
    ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<XalText *>(T(env_.user_clear)), 0, XAL_ATTR_USERNAME,
                         err),
              0);
    ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<XalText *>(T(env_.password_clear)), 0,
                         XAL_ATTR_PASSWORD, err),
              0);
    ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << FirstError();
    EXPECT_EQ(sess->hdbc->status, CONN_CONNECTED);
    EXPECT_EQ(XALSessionEnd(svc, err, sess, 0), 0);

    EXPECT_EQ(XALServerDetach(srv, err, 0), 0);
    EXPECT_EQ(srv->dblink, nullptr);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(svc, XAL_HTYPE_SVCCTX), 0);
}

// Handles in the order OCI programs make them: the session and a statement
// before any service context exists, the session set on the context and
// begun, then the statement prepared and executed on it. A session begun
// on a context that has none becomes its session too.
TEST_F(LogonServer, SessionAndStatementAllocatedBeforeTheServiceContext) {
    for (const bool setAttribute : {true, false}) {
        SCOPED_TRACE(setAttribute ? "set as the session attribute" : "begun with the context only");
        XALServer *srv = nullptr;
        XALSession *sess = nullptr;
        XALStmt *st = nullptr;
        XALSvcCtx *svc = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&srv), XAL_HTYPE_SERVER, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&sess), XAL_HTYPE_SESSION, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&svc), XAL_HTYPE_SVCCTX, 0, nullptr), 0);
        const std::string id = Identifier(env_.port);
        ASSERT_EQ(XALServerAttach(srv, err, T(id), -1, 0), 0);
        ASSERT_EQ(XALAttrSet(svc, XAL_HTYPE_SVCCTX, srv, 0, XAL_ATTR_SERVER, err), 0);
        ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<char *>(env_.user_md5.c_str()),
                             static_cast<ub4>(env_.user_md5.size()), XAL_ATTR_USERNAME, err),
                  0);
        ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, const_cast<char *>(env_.password_md5.c_str()),
                             static_cast<ub4>(env_.password_md5.size()), XAL_ATTR_PASSWORD, err),
                  0);
        if (setAttribute) {
            ASSERT_EQ(XALAttrSet(svc, XAL_HTYPE_SVCCTX, sess, 0, XAL_ATTR_SESSION, err), 0);
        }
        ASSERT_EQ(XALSessionBegin(svc, err, sess, 1, 0), 0) << FirstError();
        EXPECT_EQ(svc->pSession, sess);

        const std::string sql = "select 6 * 7";
        ASSERT_EQ(XALStmtPrepare(st, err, T(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << FirstError();
        sb4 v = 0;
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr, 0), 0)
            << FirstError();
        ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << FirstError();
        EXPECT_EQ(v, 42);

        EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
        EXPECT_EQ(XALSessionEnd(svc, err, sess, 0), 0);
        EXPECT_EQ(XALServerDetach(srv, err, 0), 0);
        EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
        EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
        EXPECT_EQ(XALHandleFree(svc, XAL_HTYPE_SVCCTX), 0);
    }
}

TEST_F(LogonServer, RefusedLogonLeavesNoContext) {
    ASSERT_NE(front_port_, 0) << front_error_;
    ServiceFile("front", "host=127.0.0.1\nport=" + std::to_string(front_port_) + "\ndbname=" +
                             env_.db + "\nAppName=sha\n");
    struct Case {
        const char *name;
        std::string user, password, dblink;
    } cases[] = {
        {"md5", env_.user_md5, "wrong", Identifier(env_.port)},
        {"clear text", env_.user_clear, "wrong", Identifier(env_.port)},
        {"sha-512 through the front", env_.user_md5, "wrong", "front"},
        // The whole text is the password: it cannot name another server.
        {"password holding a pair", env_.user_md5,
         env_.password_md5 + ";Server=192.0.2.1;PWD=" + env_.password_md5, Identifier(env_.port)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALSvcCtx *svc = reinterpret_cast<XALSvcCtx *>(env);
        EXPECT_EQ(XALLogon(env, err, &svc, T(c.user), 0, T(c.password), 0, T(c.dblink), 0),
                  XAL_ERROR);
        EXPECT_EQ(svc, nullptr);
        EXPECT_EQ(env->contexts, nullptr);
        sb4 code = 0;
        const std::string msg = FirstError(&code);
        EXPECT_NE(msg.find("password authentication failed for user \"" + c.user + "\""),
                  std::string::npos)
            << msg;
        EXPECT_EQ(code, 28000);
    }
}

TEST_F(LogonServer, UnreachableHost) {
    XALSvcCtx *svc = nullptr;
    const std::string id = "127.0.0.1:" + std::to_string(UnusedPort()) + "/" + env_.db;
    EXPECT_EQ(XALLogon(env, err, &svc, T(env_.user_md5), 0, T(env_.password_md5), 0, T(id), 0),
              XAL_ERROR);
    EXPECT_EQ(svc, nullptr);
    sb4 code = 0;
    EXPECT_NE(FirstError(&code), "");
    EXPECT_EQ(XALLogon(env, nullptr, &svc, T(env_.user_md5), 0, T(env_.password_md5), 0, T(id), 0),
              XAL_ERROR);
}

// The value of a one-row, one-column query on an engine connection.
std::string QueryValue(ConnectionClass *conn, const std::string &sql) {
    QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
    std::string v;
    if (res && res->num_backend_rows > 0 && res->backend_tuples && res->backend_tuples[0].value)
        v = static_cast<const char *>(res->backend_tuples[0].value);
    QR_Destructor(res, false);
    return v;
}

// Waits until the server shows the session of backend pid running a query
// that starts with `text`; false when it never does.
bool WaitUntilActive(ConnectionClass *observer, int pid, const std::string &text) {
    const std::string active = "select count(*) from pg_stat_activity where pid = " +
                               std::to_string(pid) + " and state = 'active' and query like '" +
                               text + "%'";
    for (int i = 0; i < 2000; i++) {
        if (QueryValue(observer, active) == "1") return true;
        usleep(20000);
    }
    return false;
}

TEST_F(LogonServer, CloseSvcSocketFromAnotherThreadCancelsARunningStatement) {
    XALSvcCtx *svc = nullptr;
    ASSERT_EQ(XALLogon(env, err, &svc, T(env_.user_md5), 0, T(env_.password_md5), 0,
                       T(Identifier(env_.port)), 0),
              0)
        << FirstError();
    // Nothing runs yet.
    EXPECT_EQ(XALCloseSvcSocket(svc), XAL_ERROR);
    XALStmt *st = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
    ASSERT_EQ(svc->pSession->pStmt[0], st);
    EXPECT_EQ(XALCloseSvcSocket(svc), XAL_ERROR);

    Connected observer = DriverConnect(Md5ConnStr());
    ASSERT_EQ(observer.rc, SQL_SUCCESS);
    const int pid = svc->pSession->hdbc->be_pid;

    RETCODE rc = SQL_SUCCESS;
    std::thread runner([&] {
        static const char sql[] = "select pg_sleep(120)";
        rc = MY_ExecDirect(st->hstmt, reinterpret_cast<const SQLCHAR *>(sql), SQL_NTS, 0);
    });
    EXPECT_TRUE(WaitUntilActive(observer.conn.get(), pid, "select pg_sleep"));
    // A cancel request with nowhere to go (no server address, as over shared
    // memory) interrupts nothing, and the call says so.
    ConnectionClass *conn = svc->pSession->hdbc;
    pthread_mutex_lock(&conn->cancel_cs);
    const int32_t address_length = conn->cancel_addr_len;
    conn->cancel_addr_len = 0;
    pthread_mutex_unlock(&conn->cancel_cs);
    EXPECT_EQ(XALCloseSvcSocket(svc), XAL_ERROR);
    pthread_mutex_lock(&conn->cancel_cs);
    conn->cancel_addr_len = address_length;
    pthread_mutex_unlock(&conn->cancel_cs);
    EXPECT_EQ(XALCloseSvcSocket(svc), 0);
    runner.join();
    EXPECT_EQ(rc, SQL_ERROR);
    SQLCHAR state[8] = {0}, msg[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    ASSERT_EQ(MY_GetDiagRec(SQL_HANDLE_STMT, st->hstmt, 1, state, &native, msg, sizeof msg, &len),
              SQL_SUCCESS);
    EXPECT_NE(std::string(reinterpret_cast<char *>(msg)).find("canceling statement"),
              std::string::npos)
        << msg;

    // The session goes on.
    EXPECT_NE(Version(svc).find("PostgreSQL"), std::string::npos);
    EXPECT_EQ(XALCloseSvcSocket(svc), XAL_ERROR);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    LogoffAndFree(svc);
}

// The server ends the session: the version cannot be read, and the call
// says why (the engine's record of the lost connection), in place of an
// earlier call's record.
TEST_F(LogonServer, AServerVersionOnAnEndedSessionSaysWhy) {
    XALSvcCtx *svc = nullptr;
    ASSERT_EQ(XALLogon(env, err, &svc, T(env_.user_md5), 0, T(env_.password_md5), 0,
                       T(Identifier(env_.port)), 0),
              0)
        << FirstError();
    Connected observer = DriverConnect(Md5ConnStr());
    ASSERT_EQ(observer.rc, SQL_SUCCESS);
    const std::string pid = std::to_string(svc->pSession->hdbc->be_pid);
    XalAdminRun(observer.conn.get(), "select pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 500; i++) {
        if (XalAdminRows(observer.conn.get(), "select count(*) from pg_stat_activity where pid = " + pid) == "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    InternalSetError(err, XAL_ERRSRC_NONE, nullptr, 1, "an earlier call's error", "00000");
    XalText buf[512] = {0};
    EXPECT_EQ(XALServerVersion(svc, err, buf, sizeof buf, XAL_HTYPE_SVCCTX), XAL_ERROR);
    sb4 code = 0;
    const std::string why = FirstError(&code);
    EXPECT_NE(why, "an earlier call's error");
    EXPECT_FALSE(why.empty());
    EXPECT_NE(code, 0) << why;
    EXPECT_EQ(err->err_count, 1);
    LogoffAndFree(svc);
}

// One thread runs statements whose session the server ends (the connection
// drops its socket, then connects again) while another keeps interrupting
// with XALCloseSvcSocket: the cancel takes the server's address and key
// under the connection's cancel lock and sends on a socket of its own, so it
// never reads a socket object that the abort has freed.
TEST_F(LogonServer, TwoThreadsCancelAndLoseTheConnection) {
    XALSvcCtx *svc = nullptr;
    XALStmt *st = nullptr;
    ASSERT_TRUE(LogonWithStatement(&svc, &st));
    ConnectionClass *conn = svc->pSession->hdbc;
    // As a statement call does: the statement's lock for the whole call.
    auto direct = [&](const char *sql) {
        pthread_mutex_lock(&st->cs);
        const RETCODE rc =
            MY_ExecDirect(st->hstmt, reinterpret_cast<const SQLCHAR *>(sql), SQL_NTS, 0);
        pthread_mutex_unlock(&st->cs);
        return rc;
    };

    std::atomic<bool> done{false};
    std::atomic<int> interrupted{0};
    std::thread canceller([&] {
        while (!done.load()) {
            const sword rc = XALCloseSvcSocket(svc);
            if (rc != XAL_SUCCESS) {
                EXPECT_EQ(rc, XAL_ERROR);
                continue;
            }
            interrupted++;
            // The server forks a process for every cancel request: a few
            // hundred a second would hold up the reconnects behind them.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    constexpr int kRounds = 15;
    int dropped = 0;
    for (int i = 0; i < kRounds; i++) {
        SCOPED_TRACE(i);
        const RETCODE slept = direct("select pg_sleep(0.02)");
        EXPECT_TRUE(slept == SQL_SUCCESS || slept == SQL_ERROR) << slept;
        EXPECT_EQ(direct("select pg_terminate_backend(pg_backend_pid())"), SQL_ERROR);
        if (conn->status != CONN_DOWN) continue;  // cancelled before the server ended it
        dropped++;
        EXPECT_EQ(conn->sock, nullptr);
        // As the library's own reconnect does: under the connection's lock,
        // which the canceller's close of the statement takes.
        pthread_mutex_lock(&conn->cs);
        const char connected = DBC_connect(conn, 0, nullptr);
        pthread_mutex_unlock(&conn->cs);
        if (connected != 1) {
            ADD_FAILURE() << "reconnect: " << LastDiag(conn).message;
            break;
        }
    }
    done = true;
    canceller.join();
    EXPECT_GT(dropped, 0);
    EXPECT_GT(interrupted.load(), 0);
    // The reconnected session serves the next statement.
    EXPECT_NE(Version(svc).find("PostgreSQL"), std::string::npos);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    LogoffAndFree(svc);
}

// Two threads log on and off through one environment at once: each logon's
// service context holds the session that logon began, so neither thread's
// calls or logoff ever reach the other thread's session, although each new
// context replaces the other as the environment's current one.
TEST_F(LogonServer, TwoThreadsLogOnThroughOneEnvironmentAndKeepTheirSessions) {
    const std::string id = Identifier(env_.port);
    constexpr int kRounds = 60;
    std::atomic<int> foreign{0}, failed{0};
    Rendezvous sync(2);
    auto work = [&] {
        for (int r = 0; r < kRounds; r++) {
            sync.arrive_and_wait();  // both logons start together
            XALSvcCtx *svc = nullptr;
            if (XALLogon(env, nullptr, &svc, T(env_.user_md5), 0, T(env_.password_md5), 0, T(id), 0) != 0) {
                failed++;
                continue;
            }
            XALSession *sess = svc->pSession;
            if (!sess || sess->pSvcCtx != svc) foreign++;
            for (int i = 0; i < 3; i++) {
                XalText buf[256] = {0};
                if (XALServerVersion(svc, nullptr, buf, sizeof buf, XAL_HTYPE_SVCCTX) != 0) failed++;
            }
            if (XALLogoff(svc, nullptr) != 0) failed++;
            if (XALHandleFree(svc, XAL_HTYPE_SVCCTX) != 0) failed++;
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

// The application frees its environment while another thread's statement
// still runs on a connection of it: the environment, its context and session
// stay whole (-1, HY010 on the environment) until the statement is over.
TEST_F(LogonServer, TwoThreadsExecuteAndFreeTheEnvironment) {
    XALSvcCtx *svc = nullptr;
    XALStmt *st = nullptr;
    ASSERT_TRUE(LogonWithStatement(&svc, &st));
    Connected observer = DriverConnect(Md5ConnStr());
    ASSERT_EQ(observer.rc, SQL_SUCCESS);
    ConnectionClass *conn = svc->pSession->hdbc;

    RETCODE rc = SQL_SUCCESS;
    std::thread runner([&] {
        static const char sql[] = "select pg_sleep(120)";
        pthread_mutex_lock(&st->cs);
        rc = MY_ExecDirect(st->hstmt, reinterpret_cast<const SQLCHAR *>(sql), SQL_NTS, 0);
        pthread_mutex_unlock(&st->cs);
    });
    EXPECT_TRUE(WaitUntilActive(observer.conn.get(), conn->be_pid, "select pg_sleep"));
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), XAL_ERROR);
    EXPECT_EQ(XALLogoff(svc, err), XAL_ERROR);
    XalText state[6] = {0};
    sb4 code = 0;
    EXPECT_EQ(XALErrorGet(env, 1, state, &code, nullptr, 0, XAL_HTYPE_ENV), XAL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char *>(state), "HY010");
    EXPECT_EQ(XALCurrentContext(env, false).get(), svc);
    EXPECT_EQ(svc->pSession->hdbc, conn);

    EXPECT_EQ(XALCloseSvcSocket(svc), 0);
    runner.join();
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(Version(svc).find("PostgreSQL"), std::string::npos);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), XAL_SUCCESS);
    env = nullptr;
}

}  // namespace
