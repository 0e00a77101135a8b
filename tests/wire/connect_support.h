// Helpers of the connect tests: engine connections opened from a connect
// string, their last diagnostic, and free loopback ports (loopback_port.h).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/options.h"
#include "loopback_port.h"
#include "statement/statement.h"
#include "testenv.h"

namespace ombrix::test {

struct DbcDeleter {
    void operator()(ConnectionClass *c) const {
        if (c) {
            EXPECT_EQ(DBC_Destructor(c), 1);
        }
    }
};
using DbcPtr = std::unique_ptr<ConnectionClass, DbcDeleter>;

struct Connected {
    DbcPtr conn;
    RETCODE rc = SQL_ERROR;
    std::string out;  // completed connect string
};

// login_timeout: the application's login time-out in seconds (0: none).
inline Connected DriverConnect(const std::string &connstr, uint32_t login_timeout = 0) {
    Connected c;
    c.conn.reset(DBC_Constructor());
    if (!c.conn) return c;
    if (login_timeout) {
        EXPECT_EQ(MY_SetConnectOption(c.conn.get(), SQL_LOGIN_TIMEOUT, login_timeout), SQL_SUCCESS);
    }
    SQLCHAR out[4096] = {0};
    SQLSMALLINT outlen = 0;
    c.rc = MY_DriverConnect(c.conn.get(), nullptr, reinterpret_cast<const SQLCHAR *>(connstr.c_str()),
                            SQL_NTS, out, sizeof out, &outlen, 0);
    c.out = reinterpret_cast<const char *>(out);
    return c;
}

struct Diag {
    int32_t number = 0;
    std::string message;
    std::string sqlstate;
};

// The connection's newest record as the diagnostic reader composes it.
inline Diag LastDiag(ConnectionClass *conn) {
    Diag d;
    int32_t number = 0;
    char *message = nullptr, *sqlstate = nullptr;
    if (DBC_get_error(conn, &number, &message, &sqlstate, conn->err_count) == 1) {
        d.number = number;
        d.message = message ? message : "";
        d.sqlstate = sqlstate ? sqlstate : "";
    }
    return d;
}

// The statement's newest record.
inline Diag LastStmtDiag(StatementClass *s) {
    Diag d;
    int32_t number = 0;
    char *message = nullptr, *sqlstate = nullptr;
    if (STMT_get_error(s, &number, &message, &sqlstate, s->err_count)) {
        d.number = number;
        d.message = message ? message : "";
        d.sqlstate = sqlstate ? sqlstate : "";
    }
    return d;
}

// Base of the fixtures that talk to the test server: reads its settings once
// and pins the client encoding, so no test depends on the machine's locale.
class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
        std::string error;
        loaded_ = load_server_env(&env_, &error);
        if (!loaded_) load_error_ = error;
    }
    void SetUp() override { ASSERT_TRUE(loaded_) << load_error_; }

    // A connect string for the MD5 role on 127.0.0.1, with extra pairs
    // appended; to the server's port, or to port (the front's) when given.
    static std::string Md5ConnStr(const std::string &extra = "", int port = 0) {
        return "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
               ";Server=127.0.0.1;Port=" + std::to_string(port ? port : env_.port) + extra;
    }

    static inline ServerEnv env_;
    static inline bool loaded_ = false;
    static inline std::string load_error_;
};

// The shared front's record lines of one session: those of the last
// connection that had backend pid `pid`.
inline std::vector<std::string> FrontRecordLines(int32_t pid) {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    const std::string text = read_file(env.substr(0, env.rfind('/')) + "/front/record.jsonl");
    const std::string tag = "\"pid\":" + std::to_string(pid) + ",";
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find(tag) == std::string::npos) continue;
        if (line.find("\"event\":\"backend\"") != std::string::npos) lines.clear();
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace ombrix::test
