// The client encoding in force on a session, straight to PostgreSQL and
// through the front: the connection follows every change the server reports
// (the application's own SET included) and the connection attribute, reads
// encoding names as the server does, converts wide text and escapes literals
// by the encoding the server is using, and lets another thread read the
// encoding in force while it changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/multibyte.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Route { kStraight, kFront };

// The route prints by name: test names stay the same from run to run.
void PrintTo(Route r, std::ostream *os) { *os << (r == Route::kStraight ? "Straight" : "Front"); }

class ClientEncoding : public ServerTest, public ::testing::WithParamInterface<Route> {
protected:
    // A session on the route under test; extra pairs appended.
    Connected Open(const std::string &extra) {
        int port = env_.port;
        if (GetParam() == Route::kFront) {
            port = SharedFrontPort();
            if (port == 0) {
                ADD_FAILURE() << "the server front is not running";
                return {};
            }
        }
        return DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                             ";Server=127.0.0.1;Port=" + std::to_string(port) + extra);
    }

    static StatementClass *Alloc(ConnectionClass *c) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    static std::string StmtError(StatementClass *s) {
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        if (!STMT_get_error(s, &number, &message, &sqlstate, 0)) return "";
        return std::string(sqlstate ? sqlstate : "") + " " + (message ? message : "");
    }
    static std::string Value(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        std::string v = "<none>";
        if (res && res->num_total_rows > 0 && res->num_fields > 0 && res->backend_tuples[0].value)
            v.assign(static_cast<const char *>(res->backend_tuples[0].value), (size_t)res->backend_tuples[0].len);
        QR_Destructor(res, false);
        return v;
    }

    // A wide é as a parameter compared with chr(233): the server must
    // receive the character itself, in whatever encoding is in force.
    static std::string WideParameterArrives(ConnectionClass *c) {
        StatementClass *s = Alloc(c);
        if (!s) return "<no statement>";
        SQLWCHAR e_acute[2] = {0xE9, 0};
        SQLLEN len = sizeof(SQLWCHAR);
        std::string out = "<error>";
        if (MY_BindParameter(s, 1, 1, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, e_acute, sizeof e_acute, &len) ==
                SQL_SUCCESS &&
            MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("select case when ? = chr(233) then 'same' else 'other' end"), SQL_NTS, 0) >= 0 &&
            MY_Fetch(s) == SQL_SUCCESS) {
            char buf[16] = {};
            SQLLEN got = 0;
            if (MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &got) >= 0) out = buf;
        } else {
            out += " " + StmtError(s);
        }
        MY_FreeStmt(s, SQL_DROP);
        return out;
    }

    // chr(233) fetched as wide text: one unit, é.
    static void WideFetchIsEAcute(ConnectionClass *c) {
        StatementClass *s = Alloc(c);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("select chr(233)"), SQL_NTS, 0), 0)
            << StmtError(s);
        ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << StmtError(s);
        SQLWCHAR buf[4] = {};
        SQLLEN len = 0;
        EXPECT_EQ(MY_GetData(s, 1, SQL_C_WCHAR, buf, sizeof buf, &len), SQL_SUCCESS) << StmtError(s);
        EXPECT_EQ(len, (SQLLEN)sizeof(SQLWCHAR));
        EXPECT_EQ(buf[0], 0xE9);
        MY_FreeStmt(s, SQL_DROP);
    }
};

// The application's own SET client_encoding, and RESET, change the encoding
// the connection converts and escapes by.
TEST_P(ClientEncoding, FollowsTheApplicationsOwnSet) {
    Connected k = Open(";ClientEncoding=UTF8");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();
    ASSERT_EQ(c->ccsc, OB_UTF8);

    StatementClass *s = Alloc(c);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("set client_encoding to 'latin1'"), SQL_NTS, 0), 0)
        << StmtError(s);
    MY_FreeStmt(s, SQL_DROP);
    EXPECT_EQ(c->ccsc, OB_LATIN1);
    EXPECT_STREQ(c->client_encoding, "LATIN1");
    // The attribute reads the encoding in force, not the connect setting.
    char name[32] = {};
    SQLINTEGER len = 0;
    ASSERT_EQ(MY_GetConnectAttr(c, SQL_ODB_CLIENT_ENCODING, name, sizeof name, &len), SQL_SUCCESS);
    EXPECT_STREQ(name, "LATIN1");
    EXPECT_EQ(WideParameterArrives(c), "same");
    WideFetchIsEAcute(c);

    QResultClass *res = DBC_send_query(c, "reset client_encoding", nullptr, 0);
    QR_Destructor(res, false);
    EXPECT_EQ(c->ccsc, OB_UTF8);
    EXPECT_EQ(WideParameterArrives(c), "same");
    WideFetchIsEAcute(c);
}

// The connection attribute sets both the code and the name in force.
TEST_P(ClientEncoding, AttributeSetsTheEncodingInForce) {
    Connected k = Open(";ClientEncoding=UTF8");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();
    ASSERT_EQ(MY_SetConnectOption(c, SQL_ODB_CLIENT_ENCODING, (SQLULEN)(uintptr_t) "WIN1252"), SQL_SUCCESS);
    EXPECT_EQ(c->ccsc, OB_WIN1252);
    EXPECT_STREQ(c->client_encoding, "WIN1252");
    EXPECT_EQ(Value(c, "show client_encoding"), "WIN1252");
    EXPECT_EQ(WideParameterArrives(c), "same");
    WideFetchIsEAcute(c);
    // The encoding in force is the one compared with: back to UTF8 is sent.
    ASSERT_EQ(MY_SetConnectOption(c, SQL_ODB_CLIENT_ENCODING, (SQLULEN)(uintptr_t) "UTF8"), SQL_SUCCESS);
    EXPECT_EQ(c->ccsc, OB_UTF8);
    EXPECT_EQ(Value(c, "show client_encoding"), "UTF8");
}

// ClientEncoding names as the server reads them: letter case and marks do
// not matter, and its aliases name the same set.
TEST_P(ClientEncoding, NamesAsTheServerReadsThem) {
    const std::pair<const char *, int> names[] = {
        {"gbk", OB_GBK}, {"WIN936", OB_GBK}, {"sjis", OB_SJIS}, {"big5", OB_BIG5},
        {"Windows949", OB_UHC}, {"utf-8", OB_UTF8}, {"iso-8859-1", OB_LATIN1},
    };
    for (const auto &[name, code] : names) {
        SCOPED_TRACE(name);
        Connected k = Open(std::string(";ClientEncoding=") + name);
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        EXPECT_EQ(k.conn->ccsc, code);
        EXPECT_EQ(OB_CS_code(Value(k.conn.get(), "show client_encoding").c_str()), code);
    }
}

// With ClientEncoding=gbk and backslashes escaping in literals, a search
// path whose GBK character ends in 0x5C keeps that byte whole: the value
// arrives as given, with its quote inside the literal.
TEST_P(ClientEncoding, SearchPathEscapedByTheEncodingInForce) {
    const std::string path = "\xBF\x5C'x";
    Connected k = Open(";ClientEncoding=gbk");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();
    QResultClass *res = DBC_send_query(c, "set standard_conforming_strings = off", nullptr, 0);
    QR_Destructor(res, false);
    ASSERT_EQ(c->std_strings, 0);
    EXPECT_EQ(c->ccsc, OB_GBK);
    EXPECT_EQ(MY_SetConnectAttr(c, SQL_ODB_SEARCH_PATH, (SQLPOINTER)path.c_str(), SQL_NTS), SQL_SUCCESS)
        << LastDiag(c).message;
    EXPECT_EQ(Value(c, "select current_setting('search_path')"), path);
}

// The encoding in force read by one thread while another thread's statements
// change it (the server reports each change): the reader sees one whole name
// or the other, never freed memory.
TEST_P(ClientEncoding, AnotherThreadReadsTheAttributeWhileTheServerReportsChanges) {
    Connected k = Open(";ClientEncoding=UTF8");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();

    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!done.load()) {
            char name[32] = {};
            SQLINTEGER len = 0;
            if (MY_GetConnectAttr(c, SQL_ODB_CLIENT_ENCODING, name, sizeof name, &len) != SQL_SUCCESS ||
                (strcmp(name, "UTF8") != 0 && strcmp(name, "LATIN1") != 0))
                odd++;
        }
    });
    for (int i = 0; i < 400; i++) {
        QResultClass *res =
            DBC_send_query(c, i % 2 ? "set client_encoding to 'UTF8'" : "set client_encoding to 'LATIN1'", nullptr, 0);
        QR_Destructor(res, false);
    }
    done = true;
    reader.join();
    EXPECT_EQ(odd.load(), 0);
}

std::string RouteName(const ::testing::TestParamInfo<Route> &info) {
    return info.param == Route::kStraight ? "Straight" : "Front";
}

INSTANTIATE_TEST_SUITE_P(Routes, ClientEncoding, ::testing::Values(Route::kStraight, Route::kFront), RouteName);

}  // namespace
