// Procedure-call escapes against the test server: the description of a
// call's markers from the procedure-parameter catalog, the text sent, and
// the output, input/output and return values read back, straight to
// PostgreSQL (taken for a 3.1.0 server, which takes each argument behind its
// type name) and through the front as V8R6 and as 6.1.3; then the same calls
// through the call interface's binds, ref cursors included.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/prepare.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

enum class Road { Direct, FrontV8R6, FrontV613 };

FrontRoad Info(Road r) {
    switch (r) {
        case Road::Direct: return {"Direct", "", ""};
        case Road::FrontV8R6: return {"FrontV8R6", "proccall-v8r6", "{}"};
        case Road::FrontV613:
            return {"FrontV613", "proccall-v613",
                    R"({"parameters": {"server_version": "V6R1"},)"
                    R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu, compiled by gcc, 64-bit",)"
                    R"( "lob_type_ids": {"blob": 11659, "clob": 11658}})"};
    }
    return {"", "", ""};
}

void PrintTo(Road r, std::ostream *os) { *os << Info(r).name; }
std::string RoadName(const ::testing::TestParamInfo<Road> &i) { return Info(i.param).name; }

void WriteProfiles() {
    for (Road r : {Road::FrontV8R6, Road::FrontV613}) WriteFrontProfile(Info(r).app, Info(r).profile);
}

Diag NewestDiag(StatementClass *s) {
    Diag d;
    int32_t number = 0;
    char *message = nullptr, *state = nullptr;
    if (STMT_get_error(s, &number, &message, &state, 0)) {
        d.number = number;
        d.message = message ? message : "";
        d.sqlstate = state ? state : "";
    }
    return d;
}

class ProcCall : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        WriteProfiles();
    }
    void SetUp() override {
        ServerTest::SetUp();
        const bool front = GetParam() != Road::Direct;
        const int port = front ? SharedFrontPort() : env_.port;
        ASSERT_NE(port, 0) << "the front is not running";
        k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                           ";Server=127.0.0.1;Port=" + std::to_string(port) +
                           (front ? std::string(";AppName=") + Info(GetParam()).app : std::string()));
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        ASSERT_EQ(MY_AllocStmt(conn, reinterpret_cast<HSTMT *>(&s)), SQL_SUCCESS);
    }
    void TearDown() override {
        if (s) MY_FreeStmt(s, SQL_DROP);
    }
    bool Old() const { return GetParam() == Road::Direct; }

    RETCODE Prepare(const std::string &sql) {
        return MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1);
    }
    const ParameterImplClass &Ipd(int i) const { return SC_get_IPDF(s)->parameters[i]; }
    std::string Sent() const { return s->stmt_with_params ? s->stmt_with_params : ""; }

    Connected k_;
    ConnectionClass *conn = nullptr;
    StatementClass *s = nullptr;
};

// A procedure with an input, an output and an input/output parameter: the
// markers are described from the catalog, the output marker sends NULL,
// and the values come back from the call's row. A server below 4.1.0 takes
// each argument behind its parameter's type name (which PostgreSQL refuses).
TEST_P(ProcCall, InputOutputAndInputOutputParameters) {
    ASSERT_EQ(Prepare("{call call_io(?, ?, ?)}"), SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(s->statement_type, STMT_TYPE_PROCCALL);
    ASSERT_EQ(SC_get_IPDF(s)->count, 3);
    const struct {
        int16_t mode;
        int32_t locate_new;  // from 6.1.0: outputs counted in argument order
        int32_t locate_old;  // before: the argument's position
        const char *name;
    } expect[] = {{1, -1, 1, "a"}, {4, 0, 2, "b"}, {2, 1, 3, "c"}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Ipd(i).paramType, expect[i].mode);
        EXPECT_EQ(Ipd(i).param_locate, Old() ? expect[i].locate_old : expect[i].locate_new);
        EXPECT_STRCASEEQ(Ipd(i).actualname, expect[i].name);
    }
    EXPECT_EQ(OidValue(Ipd(0).OBType), 23u);

    int32_t a = 21, b = -1;
    char c[16] = "x";
    SQLLEN a_len = 0, b_len = 0, c_len = SQL_NTS;
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &a, 0, &a_len), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(s, 2, 4, SQL_C_LONG, SQL_INTEGER, 0, 0, &b, 0, &b_len), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(s, 3, 2, SQL_C_CHAR, SQL_VARCHAR, 15, 0, c, sizeof c, &c_len), SQL_SUCCESS);
    const RETCODE rc = MY_Execute(s, 0);
    if (Old()) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(Sent(), "call          call_io(INT  21,INT   null,VARCHAR   'x')");
        return;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(Sent(), "call call_io(21, null, 'x')");
    EXPECT_EQ(b, 42);
    EXPECT_EQ(b_len, 4);
    EXPECT_STREQ(c, "x!");
    EXPECT_EQ(c_len, 2);
}

// The return-value form: its marker stands for the function's value, the
// others for its arguments from the first.
TEST_P(ProcCall, ReturnValue) {
    if (Old()) GTEST_SKIP() << "PostgreSQL calls no function with CALL";
    int32_t ret = 0, a = 41, answer = 0;
    SQLLEN ret_len = 0, a_len = 0, answer_len = 0;
    ASSERT_EQ(Prepare("{ ? = call call_ret(?) }"), SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(s->statement_type, STMT_TYPE_PROCCALL_RET);
    ASSERT_EQ(SC_get_IPDF(s)->count, 2);
    EXPECT_EQ(Ipd(0).paramType, 5);
    EXPECT_STREQ(Ipd(0).actualname, "RETURN_VALUE");
    EXPECT_EQ(Ipd(0).param_locate, 0);
    EXPECT_EQ(Ipd(1).paramType, 1);
    ASSERT_EQ(MY_BindParameter(s, 1, 5, SQL_C_LONG, SQL_INTEGER, 0, 0, &ret, 0, &ret_len), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(s, 2, 1, SQL_C_LONG, SQL_INTEGER, 0, 0, &a, 0, &a_len), SQL_SUCCESS);
    ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(Sent(), "CALL call_ret(41) ");
    EXPECT_EQ(ret, 42);

    ASSERT_EQ(MY_FreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(Prepare("{?=call call_answer()}"), SQL_SUCCESS) << NewestDiag(s).message;
    ASSERT_EQ(SC_get_IPDF(s)->count, 1);
    ASSERT_EQ(MY_BindParameter(s, 1, 5, SQL_C_LONG, SQL_INTEGER, 0, 0, &answer, 0, &answer_len), SQL_SUCCESS);
    ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(answer, 42);
}

// A procedure without parameters runs with an empty argument list on every
// server, old ones included.
TEST_P(ProcCall, ProcedureWithoutArgumentList) {
    ASSERT_EQ(Prepare("{call call_none }"), SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(SC_get_IPDF(s)->count, 0);
    ASSERT_EQ(MY_Execute(s, 0), SQL_SUCCESS) << NewestDiag(s).message;
    EXPECT_EQ(Sent(), Old() ? "call          call_none()" : "call call_none()");
}

// The arguments of a call are counted as the server reads the text:
// commas and parentheses inside literals, dollar quotes and comments count
// for nothing, and a "?" there is no marker. A count that differs from the
// procedure's parameters fails the prepare.
TEST_P(ProcCall, ArgumentsCountedAsTheServerReadsThem) {
    const struct {
        const char *sql;
        int markers;  // -1: the prepare fails
    } cases[] = {
        {"{call call_args('a,(b', $$c,)$$ /* , ( */)}", 0},
        {"{call call_args(?, ' ?, (')}", 1},
        {"{call call_args(-- ,\n ?, (?))}", 2},
        {"{call call_args(?, \"x,y\")}", 1},
        {"{call call_args(?)}", -1},
        {"{call call_args(?, ?, ?)}", -1},
        {"{call call_args}", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        const RETCODE rc = Prepare(c.sql);
        if (c.markers < 0) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_NE(NewestDiag(s).message.find("where the procedure has 2 parameters"), std::string::npos)
                << NewestDiag(s).message;
            continue;
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << NewestDiag(s).message;
        EXPECT_EQ(SC_get_IPDF(s)->count, c.markers);
    }
    // Run as text: old servers get the type names after the same commas
    // (and PostgreSQL reads a type name before a literal as a typed literal).
    ASSERT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("{call call_args('a,(b', $$c,)$$ /* , ( */)}"),
                            SQL_NTS, 0),
              SQL_SUCCESS)
        << NewestDiag(s).message;
    EXPECT_EQ(Sent(), Old() ? "call          call_args(TEXT  'a,(b',TEXT   $$c,)$$ /* , ( */)"
                            : "call call_args('a,(b', $$c,)$$ /* , ( */)");
}

// The tables of a call are bounded: a procedure with more parameters than
// a call describes, and a call with more markers, are refused.
TEST_P(ProcCall, MoreThanAHundredParametersIsAnError) {
    std::string markers;
    for (int i = 0; i < 100; i++) markers += i ? ", ?" : "?";
    EXPECT_EQ(Prepare("{? = call call_wide(" + markers + ")}"), SQL_ERROR);
    EXPECT_EQ(NewestDiag(s).message, "The called procedure has more than 100 parameters");
    EXPECT_EQ(Prepare("{call call_args(" + markers + ", ?)}"), SQL_ERROR);
    EXPECT_EQ(NewestDiag(s).message, "The procedure call has more than 100 parameter markers");
    EXPECT_EQ(Prepare("{call " + std::string(129, 'p') + "(?)}"), SQL_ERROR);
    EXPECT_EQ(NewestDiag(s).message, "The called procedure's name is longer than 128 bytes");
}

// A call run as text over an array of parameter rows describes its markers
// from the catalog once, as a call of one row does, not once a row.
TEST_P(ProcCall, AnArrayCallReadsTheCatalogOnce) {
    const auto catalog_reads = [&](size_t from) {
        const std::string log = read_file(env_.log);
        const std::string tag = "[" + std::to_string(conn->be_pid) + "] LOG:  statement: ";
        int n = 0;
        for (size_t at = log.find(tag, from); at != std::string::npos; at = log.find(tag, at + 1)) {
            const size_t end = log.find('\n', at);
            if (log.substr(at, end - at).find("SYS_PROC") != std::string::npos) n++;
        }
        return n;
    };
    char a[3][4] = {"a1", "a2", "a3"}, b[3][4] = {"b1", "b2", "b3"};
    SQLLEN lens[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    uint16_t status[3] = {99, 99, 99};
    ASSERT_EQ(MY_BindParameter(s, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 3, 0, a, sizeof a[0], lens), SQL_SUCCESS);
    ASSERT_EQ(MY_BindParameter(s, 2, 1, SQL_C_CHAR, SQL_VARCHAR, 3, 0, b, sizeof b[0], lens), SQL_SUCCESS);
    SC_get_IPDF(s)->param_status_ptr = status;
    int reads[2] = {0, 0};
    for (const int rows : {1, 3}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        SC_get_APDF(s)->paramset_size = rows;
        const size_t mark = read_file(env_.log).size();
        ASSERT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("{call call_args(?, ?)}"), SQL_NTS, 0),
                  SQL_SUCCESS)
            << NewestDiag(s).message;
        EXPECT_EQ(std::vector<uint16_t>(status, status + rows), std::vector<uint16_t>(rows, 0));
        reads[rows == 1 ? 0 : 1] = catalog_reads(mark);
    }
    EXPECT_GT(reads[0], 0);
    // Below 4.1 the text of each further row is built with the arguments'
    // type names, which that build reads.
    EXPECT_EQ(reads[1] - reads[0], Old() ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, ProcCall, ::testing::Values(Road::Direct, Road::FrontV8R6, Road::FrontV613),
                         RoadName);

// The same calls through the call interface, on the servers that run them.
class XalProcCall : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        WriteProfiles();
    }
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_NE(SharedFrontPort(), 0) << "the front is not running";
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        conf_ = std::make_unique<TempDir>("ombrix-proccall-conf");
        std::ofstream f(conf_->file("sys_service.conf"));
        f << "[pcall]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << SharedFrontPort() << "\n"
          << "ExtendedProperties=\"AppName=" << Info(GetParam()).app << "\"\n";
        f.close();
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("pcall"), 0), 0)
            << Error();
    }
    void TearDown() override { XalEndServiceSession(env, err, svc, nullptr); }
    std::string Error() { return XalFirstError(err); }
    XALStmt *Prepared(const std::string &sql) {
        XALStmt *st = nullptr;
        EXPECT_EQ(XAL_AllocInContext(env, svc, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT), 0);
        EXPECT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0), 0) << Error();
        return st;
    }
    sword Exec(XALStmt *st) { return XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0); }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    std::unique_ptr<TempDir> conf_;
};

// In, out and in-out binds by position and by name.
TEST_P(XalProcCall, InOutAndInOutBinds) {
    for (const bool by_name : {false, true}) {
        SCOPED_TRACE(by_name ? "by name" : "by position");
        XALStmt *st = Prepared(by_name ? "{call call_io(:a, :b, :c)}" : "{call call_io(?, ?, ?)}");
        int32_t a = 5, b = 0;
        char c[8] = "ab";
        sb2 b_ind = -7, c_ind = -7;
        XALBind *h[3] = {nullptr, nullptr, nullptr};
        if (by_name) {
            ASSERT_EQ(XALBindByName(st, &h[0], err, XT(":a"), 2, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                    nullptr, XAL_DEFAULT),
                      0)
                << Error();
            ASSERT_EQ(XALBindByName(st, &h[1], err, XT(":b"), 2, &b, 4, SQLT_INT, &b_ind, nullptr, nullptr, 0,
                                    nullptr, XAL_DEFAULT),
                      0)
                << Error();
            ASSERT_EQ(XALBindByName(st, &h[2], err, XT(":c"), 2, c, sizeof c, SQLT_STR, &c_ind, nullptr, nullptr,
                                    0, nullptr, XAL_DEFAULT),
                      0)
                << Error();
        } else {
            ASSERT_EQ(XALBindByPos(st, &h[0], err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                   XAL_DEFAULT),
                      0);
            ASSERT_EQ(XALBindByPos(st, &h[1], err, 2, &b, 4, SQLT_INT, &b_ind, nullptr, nullptr, 0, nullptr,
                                   XAL_DEFAULT),
                      0);
            ASSERT_EQ(XALBindByPos(st, &h[2], err, 3, c, sizeof c, SQLT_STR, &c_ind, nullptr, nullptr, 0,
                                   nullptr, XAL_DEFAULT),
                      0);
        }
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(b, 10);
        EXPECT_EQ(b_ind, 0);
        EXPECT_STREQ(c, "ab!");
        EXPECT_EQ(c_ind, 0);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// An output value its bind cannot take (40000 into a 2-byte integer): the
// call has run, so the execute succeeds with information naming that bind
// with the conversion's SQLSTATE; the bind keeps its value and indicator,
// the other outputs are delivered.
TEST_P(XalProcCall, AnOutValueItsBindCannotTakeLeavesTheCallDone) {
    XALStmt *st = Prepared("{call call_io(?, ?, ?)}");
    int32_t a = 20000;
    sb2 b = -9;
    char c[8] = "ab";
    sb2 b_ind = 7, c_ind = 7;
    XALBind *h[3] = {nullptr, nullptr, nullptr};
    ASSERT_EQ(XALBindByPos(st, &h[0], err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT),
              0);
    ASSERT_EQ(XALBindByPos(st, &h[1], err, 2, &b, 2, SQLT_INT, &b_ind, nullptr, nullptr, 0, nullptr, XAL_DEFAULT),
              0);
    ASSERT_EQ(XALBindByPos(st, &h[2], err, 3, c, sizeof c, SQLT_STR, &c_ind, nullptr, nullptr, 0, nullptr,
                           XAL_DEFAULT),
              0);
    ASSERT_EQ(Exec(st), XAL_SUCCESS_WITH_INFO) << Error();
    XalText state[6] = {0};
    sb4 code = 0;
    ASSERT_EQ(XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
    EXPECT_EQ(code, 22003) << Error();
    EXPECT_STREQ(reinterpret_cast<const char *>(state), "22003");
    EXPECT_NE(Error().find("placeholder 2"), std::string::npos) << Error();
    EXPECT_EQ(b, -9);
    EXPECT_EQ(b_ind, 7);
    EXPECT_STREQ(c, "ab!");
    EXPECT_EQ(c_ind, 0);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A function's value comes back into the return-value bind.
TEST_P(XalProcCall, FunctionValue) {
    XALStmt *st = Prepared("{? = call call_ret(:a)}");
    int32_t ret = 0, a = 1;
    XALBind *h[2] = {nullptr, nullptr};
    ASSERT_EQ(XALBindByPos(st, &h[0], err, 1, &ret, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                           XAL_DEFAULT),
              0);
    ASSERT_EQ(XALBindByPos(st, &h[1], err, 2, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT),
              0);
    ASSERT_EQ(Exec(st), 0) << Error();
    EXPECT_EQ(ret, 2);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A ref cursor returned by a function, and one a procedure opens under the
// name it is given: the rows are read through the handle the execute gives.
// A returned name is fetched as the server holds it: the server's own name
// of a cursor opened without one, and a name with capitals, a space and a
// double quote.
TEST_P(XalProcCall, RefCursors) {
    const struct {
        const char *sql;
        const char *rows;
    } cases[] = {
        {"{? = call call_cur(3)}", "1;2;3"},
        {"{call call_cur_io(?)}", "x;y"},
        {"{? = call call_cur_unnamed(2)}", "1;2"},
        {"{? = call call_cur_mixed(3)}", "1;2;3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        XALStmt *st = Prepared(c.sql);
        XALStmt *cur = nullptr;
        XALBind *h = nullptr;
        ASSERT_EQ(XALBindByPos(st, &h, err, 1, &cur, sizeof cur, SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr,
                               XAL_DEFAULT),
                  0);
        ASSERT_EQ(Exec(st), 0) << Error();
        ASSERT_NE(cur, nullptr);
        char v[3][8] = {};
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(cur, &d, err, 1, v, sizeof v[0], SQLT_STR, nullptr, nullptr, nullptr, XAL_DEFAULT),
                  0)
            << Error();
        const sword rc = XALStmtFetch(cur, err, 3, XAL_FETCH_NEXT, 0);
        EXPECT_TRUE(rc == 0 || rc == 100) << Error();
        std::string rows;
        for (auto &r : v)
            if (r[0]) rows += (rows.empty() ? "" : ";") + std::string(r);
        EXPECT_EQ(rows, c.rows);
        XALHandleFree(cur, XAL_HTYPE_STMT);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, XalProcCall, ::testing::Values(Road::FrontV8R6, Road::FrontV613), RoadName);

}  // namespace
