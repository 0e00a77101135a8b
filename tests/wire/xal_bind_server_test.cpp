// Binds and defines on statements prepared and executed against the test
// server, straight and through the front: a name bound at every position
// it occurs, a name or position the statement does not have, bind
// information of a prepared text, defines made before and after the
// execute, and rows written and read through arrays of structs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connect_support.h"
#include "interface/oxal_int.h"
#include "testenv.h"
#include "xal.h"

using namespace ombrix::test;

namespace {

const XalText *T(const char *s) { return reinterpret_cast<const XalText *>(s); }

enum class Road { Straight, Front };

class XalBindServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        if (!loaded_) return;
        front_ = new TempDir("ombrix-bind-front");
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
        int port = env_.port;
        if (GetParam() == Road::Front) {
            ASSERT_NE(front_port_, 0) << front_error_;
            port = front_port_;
        }
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0,
                                 nullptr),
                  0);
        const std::string id = "127.0.0.1:" + std::to_string(port) + "/" + env_.db;
        ASSERT_EQ(XALLogon(env, err, &svc, T(env_.user_md5.c_str()), 0,
                           T(env_.password_md5.c_str()), 0, T(id.c_str()), 0),
                  0)
            << Message();
        stmt = NewStatement();
        // A table of this test's own, gone with its session.
        Run("create temporary table bind_t (a int, b int, c varchar(20))");
    }
    void TearDown() override {
        for (XALStmt *s : stmts_) XALHandleFree(s, XAL_HTYPE_STMT);
        if (svc) XALLogoff(svc, err);
        if (svc) XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }

    XALStmt *NewStatement() {
        XALStmt *s = nullptr;
        EXPECT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&s), XAL_HTYPE_STMT, 0, nullptr),
                  0);
        stmts_.push_back(s);
        return s;
    }

    std::string Message() {
        sb4 code = 0;
        XalText msg[512] = {};
        XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
        return std::to_string(code) + ": " + reinterpret_cast<const char *>(msg);
    }
    sb4 Code() {
        sb4 code = 0;
        XalText msg[512] = {};
        if (XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return 0;
        return code;
    }

    sword Prepare(XALStmt *s, const char *sql) {
        return XALStmtPrepare(s, err, T(sql), static_cast<ub4>(strlen(sql)), 1, 0);
    }
    void Run(const char *sql) {
        XALStmt *s = NewStatement();
        ASSERT_EQ(Prepare(s, sql), 0) << Message();
        ASSERT_EQ(XALStmtExecute(svc, s, err, 1, 0, nullptr, nullptr, 0), 0) << Message();
    }

    // Rows of bind_t as "a,b,c" texts in the order of a.
    std::vector<std::string> Rows() {
        XALStmt *s = NewStatement();
        EXPECT_EQ(Prepare(s, "select a, b, c from bind_t order by a"), 0) << Message();
        EXPECT_EQ(XALStmtExecute(svc, s, err, 0, 0, nullptr, nullptr, 0), 0) << Message();
        int32_t a = 0, b = 0;
        char c[21] = {};
        sb2 ind[3] = {};
        EXPECT_EQ(XALDefineByPos(s, nullptr, err, 1, &a, 4, SQLT_INT, &ind[0], nullptr, nullptr, 0),
                  0);
        EXPECT_EQ(XALDefineByPos(s, nullptr, err, 2, &b, 4, SQLT_INT, &ind[1], nullptr, nullptr, 0),
                  0);
        EXPECT_EQ(XALDefineByPos(s, nullptr, err, 3, c, sizeof c, SQLT_STR, &ind[2], nullptr,
                                 nullptr, 0),
                  0);
        std::vector<std::string> rows;
        while (XALStmtFetch(s, err, 1, XAL_FETCH_NEXT, 0) == 0) {
            rows.push_back((ind[0] ? "null" : std::to_string(a)) + "," +
                           (ind[1] ? "null" : std::to_string(b)) + "," + (ind[2] ? "null" : c));
        }
        return rows;
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    XALStmt *stmt = nullptr;

private:
    std::vector<XALStmt *> stmts_;
    static inline TempDir *front_ = nullptr;
    static inline int front_port_ = 0;
    static inline std::string front_error_;
};

TEST_P(XalBindServer, NameUsedTwiceIsBoundAtBothPositions) {
    ASSERT_EQ(Prepare(stmt, "insert into bind_t values (:x, :y, 'r' || :X)"), 0) << Message();
    int32_t x = 7, y = 8;
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByName(stmt, &b, err, T("x"), 1, &x, 4, SQLT_INT, nullptr, nullptr, nullptr,
                            0, nullptr, 0),
              0)
        << Message();
    ASSERT_EQ(XALBindByName(stmt, nullptr, err, T(":Y"), 2, &y, 4, SQLT_INT, nullptr, nullptr,
                            nullptr, 0, nullptr, 0),
              0)
        << Message();
    ASSERT_EQ(XALStmtExecute(svc, stmt, err, 1, 0, nullptr, nullptr, 0), 0) << Message();
    EXPECT_EQ(Rows(), std::vector<std::string>{"7,8,r7"});
    // The bind handle given back is the last position of the name.
    EXPECT_EQ(b->position, 3u);
}

TEST_P(XalBindServer, NameOrPositionTheStatementDoesNotHaveRunsNothing) {
    ASSERT_EQ(Prepare(stmt, "insert into bind_t (a) values (:a)"), 0) << Message();
    int32_t v = 1;
    EXPECT_EQ(XALBindByName(stmt, nullptr, err, T(":b"), 2, &v, 4, SQLT_INT, nullptr, nullptr,
                            nullptr, 0, nullptr, 0),
              -1);
    EXPECT_EQ(Code(), 1036);
    EXPECT_NE(Message().find("\":b\""), std::string::npos) << Message();
    EXPECT_EQ(XALBindByPos(stmt, nullptr, err, 2, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              -1);
    EXPECT_EQ(Code(), 1036);
    EXPECT_TRUE(Rows().empty());

    // A statement without placeholders has none to bind.
    XALStmt *s = NewStatement();
    ASSERT_EQ(Prepare(s, "insert into bind_t (a) values (2)"), 0) << Message();
    EXPECT_EQ(XALBindByPos(s, nullptr, err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              -1);
    EXPECT_EQ(Code(), 1036);
}

TEST_P(XalBindServer, BindInformationOfPreparedText) {
    ASSERT_EQ(Prepare(stmt, "select :a::int, :b::text, :A::int, ':c'"), 0) << Message();
    sb4 found = 0;
    XalText *names[4] = {};
    ub1 lens[4] = {};
    ub1 dupl[4] = {};
    ASSERT_EQ(XALStmtGetBindInfo(stmt, err, 4, 1, &found, names, lens, nullptr, nullptr, dupl,
                                 nullptr),
              0)
        << Message();
    ASSERT_EQ(found, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(names[0]), lens[0]), "a");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(names[1]), lens[1]), "b");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(names[2]), lens[2]), "A");
    EXPECT_EQ(std::vector<int>(dupl, dupl + 3), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(XALStmtGetBindInfo(stmt, err, 4, 4, &found, names, lens, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_NO_DATA);
}

TEST_P(XalBindServer, DefinesBeforeAndAfterTheExecute) {
    Run("insert into bind_t values (1, 10, 'one'), (2, 20, 'two')");
    // Defined before the columns are known.
    ASSERT_EQ(Prepare(stmt, "select a, c from bind_t order by a"), 0) << Message();
    int32_t a = 0;
    char c[8] = {};
    XALDefine *da = nullptr;
    ASSERT_EQ(XALDefineByPos(stmt, &da, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), 0)
        << Message();
    ASSERT_EQ(XALDefineByPos(stmt, nullptr, err, 2, c, sizeof c, SQLT_STR, nullptr, nullptr,
                             nullptr, 0),
              0)
        << Message();
    ASSERT_EQ(XALStmtExecute(svc, stmt, err, 0, 0, nullptr, nullptr, 0), 0) << Message();
    // The handle given out before the execute is still the define.
    EXPECT_EQ(XALDefineArrayOfStruct(da, err, 4, 2, 2, 2), 0);
    ASSERT_EQ(XALStmtFetch(stmt, err, 1, XAL_FETCH_NEXT, 0), 0) << Message();
    EXPECT_EQ(a, 1);
    EXPECT_STREQ(c, "one");

    // Defined after: the statement's columns are the limit.
    XALStmt *s = NewStatement();
    ASSERT_EQ(Prepare(s, "select a, c from bind_t order by a"), 0) << Message();
    ASSERT_EQ(XALStmtExecute(svc, s, err, 0, 0, nullptr, nullptr, 0), 0) << Message();
    EXPECT_EQ(XALDefineByPos(s, nullptr, err, 3, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0),
              -1);
    EXPECT_EQ(Code(), 1007);
    ASSERT_EQ(XALDefineByPos(s, nullptr, err, 2, c, sizeof c, SQLT_STR, nullptr, nullptr, nullptr,
                             0),
              0);
    ASSERT_EQ(XALDefineByPos(s, nullptr, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0),
              0);
    ASSERT_EQ(XALStmtFetch(s, err, 1, XAL_FETCH_NEXT, 0), 0) << Message();
    EXPECT_EQ(a, 1);
    EXPECT_STREQ(c, "one");
}

struct Row {
    int32_t a;
    sb2 a_ind;
    char c[12];
    sb2 c_ind;
    ub2 c_len;
};

TEST_P(XalBindServer, ArraysOfStructsBothWays) {
    Row in[3] = {{1, 0, "one", 0, 3}, {2, 0, "", -1, 0}, {3, -1, "three", 0, 5}};
    ASSERT_EQ(Prepare(stmt, "insert into bind_t (b, a, c) values (:n, :n * 10, :c)"), 0)
        << Message();
    // :n stands twice: each of its positions takes the distances through its own handle.
    for (ub4 pos : {1u, 2u}) {
        XALBind *h = nullptr;
        ASSERT_EQ(XALBindByPos(stmt, &h, err, pos, &in[0].a, 4, SQLT_INT, &in[0].a_ind, nullptr,
                               nullptr, 0, nullptr, 0),
                  0);
        ASSERT_EQ(XALBindArrayOfStruct(h, err, sizeof(Row), sizeof(Row), 0, 0), 0);
    }
    XALBind *bc = nullptr;
    ASSERT_EQ(XALBindByName(stmt, &bc, err, T(":c"), 2, in[0].c, sizeof in[0].c, SQLT_STR,
                            &in[0].c_ind, nullptr, nullptr, 0, nullptr, 0),
              0)
        << Message();
    ASSERT_EQ(XALBindArrayOfStruct(bc, err, sizeof(Row), sizeof(Row), 0, 0), 0);
    ASSERT_EQ(XALStmtExecute(svc, stmt, err, 3, 0, nullptr, nullptr, 0), 0) << Message();

    XALStmt *s = NewStatement();
    ASSERT_EQ(Prepare(s, "select b, c from bind_t order by a nulls last"), 0) << Message();
    ASSERT_EQ(XALStmtExecute(svc, s, err, 0, 0, nullptr, nullptr, 0), 0) << Message();
    Row out[4];
    memset(out, 0x55, sizeof out);
    XALDefine *da = nullptr, *dc = nullptr;
    ASSERT_EQ(XALDefineByPos(s, &da, err, 1, &out[0].a, 4, SQLT_INT, &out[0].a_ind, nullptr,
                             nullptr, 0),
              0);
    ASSERT_EQ(XALDefineByPos(s, &dc, err, 2, out[0].c, sizeof out[0].c, SQLT_STR, &out[0].c_ind,
                             &out[0].c_len, nullptr, 0),
              0);
    ASSERT_EQ(XALDefineArrayOfStruct(da, err, sizeof(Row), sizeof(Row), 0, 0), 0);
    ASSERT_EQ(XALDefineArrayOfStruct(dc, err, sizeof(Row), sizeof(Row), sizeof(Row), 0), 0);
    const sword rc = XALStmtFetch(s, err, 4, XAL_FETCH_NEXT, 0);
    EXPECT_TRUE(rc == 0 || rc == XAL_NO_DATA) << rc << " " << Message();
    EXPECT_EQ(out[0].a, 1);
    EXPECT_STREQ(out[0].c, "one");
    EXPECT_EQ(out[0].c_len, 3);
    EXPECT_EQ(out[1].a, 2);
    EXPECT_EQ(out[1].c_ind, -1);
    EXPECT_EQ(out[2].a_ind, -1);
    EXPECT_STREQ(out[2].c, "three");
    // The fourth struct was not written.
    EXPECT_EQ(out[3].a, 0x55555555);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalBindServer, ::testing::Values(Road::Straight, Road::Front),
                         [](const auto &info) {
                             return info.param == Road::Straight ? "Straight" : "Front";
                         });

}  // namespace
