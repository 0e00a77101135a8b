// Statement prepare through include/xal.h on a logged-on session, straight
// and through the front: the text the handle and its engine statement keep,
// what the server receives for FOR UPDATE queries, the placeholder names and
// bind array across prepares, the limits refused with errors, and texts of
// a UTF-16 environment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/oxal_int.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "xal.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

std::string Sql(const XALStmt *st) { return st->sql ? reinterpret_cast<const char *>(st->sql) : "<none>"; }

class XalPrepareServer : public XalServerTest {
protected:
    sword Prepare(XALStmt *st, const std::string &sql) {
        return XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0);
    }
    // The statements the session's backend logged since the mark, one a line.
    static std::string Logged(const ServerLogMark &mark) {
        std::string all;
        for (const std::string &line : mark.Lines(" LOG:  ")) all += line + "\n";
        return all;
    }
};

// Where "from" stands in a string, a subquery, a comment or an identifier,
// the hidden columns still go before the query's own FROM, and that is the
// text the server runs.
TEST_P(XalPrepareServer, ForUpdateQueriesReachTheServerRewritten) {
    Admin("create table " + table + " (a int, b text, \"from\" int)");
    Admin("insert into " + table + " values (1, 'x from y', 2)");
    const std::string t = table;
    const struct {
        const char *name;
        std::string text, sent;
    } cases[] = {
        {"from in a string", "select a from " + t + " where b = 'x from y' for update",
         "select a , ctid, xmin, tableoid from " + t + " where b = 'x from y' for update"},
        {"from in a subquery", "select (select count(*) from " + t + ") as n, a from " + t + " for update",
         "select (select count(*) from " + t + ") as n, a , ctid, xmin, tableoid from " + t + " for update"},
        {"from in a comment", "select a /* from nowhere */ from " + t + " for update",
         "select a   , ctid, xmin, tableoid from " + t + " for update"},
        {"from as an identifier", "select \"from\" from " + t + " for  update",
         "select \"from\" , ctid, xmin, tableoid from " + t + " for  update"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        XALStmt *st = NewStmt();
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(Prepare(st, c.text), XAL_SUCCESS) << Error();
        EXPECT_EQ(Sql(st), c.sent);
        ASSERT_NE(st->hstmt, nullptr);
        EXPECT_STREQ(st->hstmt->statement, c.sent.c_str());
        EXPECT_EQ(st->hasForUpdate, 1);
        EXPECT_STREQ(st->table_name, t.c_str());

        const ServerLogMark mark(env_.log, svc->pSession->hdbc->be_pid);
        const sword rc = XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0);
        EXPECT_TRUE(rc == XAL_SUCCESS || rc == XAL_NO_DATA) << rc << ": " << Error();
        EXPECT_NE(Logged(mark).find(c.sent), std::string::npos) << Logged(mark);
        EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    }
}

TEST_P(XalPrepareServer, KeepsTheRewrittenTextAndPlaceholderNames) {
    XALStmt *st = NewStmt();
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(Prepare(st, "  -- names\n(select :a, ?, :B1 where 'x:y' <> :a::text)"), XAL_SUCCESS) << Error();
    EXPECT_EQ(Sql(st), "select ?, ?, ? where 'x:y' <> ?::text");
    EXPECT_STREQ(st->hstmt->statement, Sql(st).c_str());
    ASSERT_EQ(st->cParams, 4);
    ASSERT_EQ(st->cNames, 4);
    const char *want[] = {":a", "", ":B1", ":a"};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(st->param_by_name[i], want[i]) << i;
    ASSERT_EQ(st->cBinds, 4);
    EXPECT_EQ(st->num_statements, 1);
    EXPECT_EQ(st->hasForUpdate, 0);
    EXPECT_EQ(st->cCols, XAL_MAX_DEFINES);
    EXPECT_EQ(st->pDefine, nullptr);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
}

// A new text with no more placeholders keeps the bind array and its binds;
// a text with more gets a new one; a text with none has none.
TEST_P(XalPrepareServer, BindArrayAcrossPrepares) {
    XALStmt *st = NewStmt();
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(Prepare(st, "select :a::int + :b::int"), XAL_SUCCESS) << Error();
    int value = 7;
    XALBind *bind = nullptr;
    ASSERT_EQ(XALBindByPos(st, &bind, err, 1, &value, sizeof value, SQLT_INT, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              XAL_SUCCESS)
        << Error();
    XALBind *const array = st->pBind;

    ASSERT_EQ(Prepare(st, "select :x::int"), XAL_SUCCESS) << Error();
    EXPECT_EQ(st->pBind, array);
    EXPECT_EQ(st->cParams, 1);
    EXPECT_EQ(st->pBind[0].valuep, &value);

    ASSERT_EQ(Prepare(st, "select ?, ?, ?"), XAL_SUCCESS) << Error();
    EXPECT_EQ(st->cParams, 3);
    EXPECT_GE(st->cBinds, 3);

    ASSERT_EQ(Prepare(st, "select 1"), XAL_SUCCESS) << Error();
    EXPECT_EQ(st->cParams, 0);
    EXPECT_EQ(st->pBind, nullptr);
    EXPECT_EQ(st->param_by_name, nullptr);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
}

TEST_P(XalPrepareServer, RefusedTextsAreErrors) {
    XALStmt *st = NewStmt();
    ASSERT_NE(st, nullptr);
    std::string many = "select ?";
    for (int i = 1; i < 2048; i++) many += ", ?";
    const struct {
        const char *name;
        const XalText *text;
        std::string sql;
        sb4 code;
        const char *message;
    } cases[] = {
        {"no text", nullptr, "", 65001, "NULL"},
        {"2048 placeholders", nullptr, many, 65001, "Parameter array is out of bounds"},
        {"name of 64 characters", nullptr, "select :" + std::string(63, 'n'), 65001, "longer than 63"},
        {"for update without from", nullptr, "select 1 for update", 1019, "illegal sql statement"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Prepare(st, "select 1"), XAL_SUCCESS) << Error();
        const XalText *text = c.sql.empty() ? c.text : XT(c.sql);
        EXPECT_EQ(XALStmtPrepare(st, err, text, static_cast<ub4>(c.sql.size()), 0, 0), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), c.code) << Error();
        EXPECT_NE(Error().find(c.message), std::string::npos) << Error();
        if (c.sql.empty()) continue;
        // A text the rewriter refuses has already released the earlier
        // statement: nothing runs until the handle is prepared again.
        EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_ERROR);
        EXPECT_NE(Error().find("has not been prepared"), std::string::npos) << Error();
    }
    EXPECT_EQ(XALStmtPrepare(nullptr, err, XT(many), 8, 0, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALStmtPrepare(st, nullptr, XT(many), 8, 0, 0), XAL_INVALID_HANDLE);
    // The handle is usable again after a refused text.
    EXPECT_EQ(XALStmtPrepare(st, err, XT(many), 8, 0, 0), XAL_SUCCESS) << Error();
    EXPECT_EQ(Sql(st), "select ?");
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalPrepareServer, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

class XalPrepareUtf16Server : public ServerTest {};

// In a UTF-16 environment the text arrives as UCS-2 and is stored in the
// client encoding.
TEST_F(XalPrepareUtf16Server, ReadsUcs2Text) {
    setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, XAL_UTF16, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    auto ucs2 = [](const std::string &s) {
        std::u16string u(s.begin(), s.end());
        return u;
    };
    const std::u16string user = ucs2(env_.user_md5), pwd = ucs2(env_.password_md5),
                         db = ucs2("127.0.0.1:" + std::to_string(env_.port) + "/" + env_.db);
    auto X = [](const std::u16string &s) { return reinterpret_cast<const XalText *>(s.c_str()); };
    ASSERT_EQ(XALLogon(env, err, &svc, X(user), 0, X(pwd), 0, X(db), 0), 0);
    XALStmt *st = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
    const std::u16string text = u"select :n, '\u00e9' -- rest";
    // The length is in bytes and ends the text before its comment.
    ASSERT_EQ(XALStmtPrepare(st, err, X(text), static_cast<ub4>(2 * 14), 0, 0), XAL_SUCCESS);
    EXPECT_EQ(Sql(st), "select ?, '\xc3\xa9'");
    ASSERT_EQ(st->cNames, 1);
    EXPECT_STREQ(st->param_by_name[0], ":n");
    // An odd byte length cannot be UCS-2.
    EXPECT_EQ(XALStmtPrepare(st, err, X(text), 7, 0, 0), XAL_ERROR);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(XALLogoff(svc, err), 0);
    XALHandleFree(svc, XAL_HTYPE_SVCCTX);
    XALHandleFree(err, XAL_HTYPE_ERROR);
    XALHandleFree(env, XAL_HTYPE_ENV);
    unsetenv("OMBRIX_CLIENTENCODING");
}

}  // namespace
