// Texts given with their length through include/xal.h, on a session of a
// narrow and of a UTF-16 environment: a text that holds a NUL before the end
// of its length is refused with its record, and nothing of it reaches the
// server (the session's backend logs nothing, the rows a cut text would have
// touched are still there). NULs that only end the text or pad it to its
// length are the text's end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "interface/oxal_int.h"
#include "statement_text_support.h"
#include "xal.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

enum class TextForm { Narrow, Utf16 };

std::string TextFormName(const ::testing::TestParamInfo<TextForm> &i) {
    return i.param == TextForm::Narrow ? "Narrow" : "Utf16";
}

class XalCountedTextServer : public ServerTest, public ::testing::WithParamInterface<TextForm> {
protected:
    // An argument in the environment's form: the bytes and their length.
    struct Arg {
        std::vector<unsigned char> bytes;
        const XalText *p() const { return bytes.data(); }
        ub4 len() const { return static_cast<ub4>(bytes.size()); }
    };

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env, Utf16() ? XAL_UTF16 : 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        const Arg user = Text(env_.user_md5 + std::string(1, '\0')), pwd = Text(env_.password_md5 + std::string(1, '\0')),
                  db = Text("127.0.0.1:" + std::to_string(env_.port) + "/" + env_.db + std::string(1, '\0'));
        ASSERT_EQ(XALLogon(env, err, &svc, user.p(), 0, pwd.p(), 0, db.p(), 0), 0) << Error();
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        const std::string id = std::to_string(svc->pSession->hdbc->be_pid) + "_" + std::to_string(getpid());
        table = "xn_" + id;
        proc = "XN_P_" + id;
        XalAdminRun(admin_.conn.get(), "create table " + table + " (k int, v text)");
        XalAdminRun(admin_.conn.get(), "insert into " + table + " values (1, 'a'), (1, 'b')");
        XalAdminRun(admin_.conn.get(), "create procedure \"" + proc + "\"(a int) language sql as 'select 1'");
    }
    void TearDown() override {
        if (admin_.conn && !table.empty()) {
            XalAdminRun(admin_.conn.get(), "drop table if exists " + table);
            XalAdminRun(admin_.conn.get(), "drop procedure if exists \"" + proc + "\"");
        }
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }

    bool Utf16() const { return GetParam() == TextForm::Utf16; }
    // s (ASCII, NULs included) as the environment takes text: bytes, or
    // UCS-2 units in the machine's order; the length counts every byte.
    Arg Text(const std::string &s) const {
        Arg a;
        if (!Utf16()) {
            a.bytes.assign(s.begin(), s.end());
            return a;
        }
        const std::u16string u(s.begin(), s.end());
        a.bytes.resize(2 * u.size());
        memcpy(a.bytes.data(), u.data(), a.bytes.size());
        return a;
    }
    XALStmt *NewStmt() {
        XALStmt *st = nullptr;
        EXPECT_EQ(XAL_AllocInContext(env, svc, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT), 0);
        return st;
    }
    sword Prepare(XALStmt *st, const std::string &sql) {
        const Arg a = Text(sql);
        return XALStmtPrepare(st, err, a.p(), a.len(), 0, 0);
    }
    std::string Error(sb4 *code = nullptr, std::string *state = nullptr) {
        XalText msg[1024] = {0}, sqlstate[6] = {0};
        sb4 c = 0;
        if (XALErrorGet(err, 1, sqlstate, &c, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
        if (code) *code = c;
        if (state) *state = reinterpret_cast<const char *>(sqlstate);
        return reinterpret_cast<const char *>(msg);
    }
    std::string Rows() { return XalAdminRows(admin_.conn.get(), "select k, v from " + table + " order by v"); }
    // What the session's backend logged since the mark, one line each.
    std::string Logged(const ServerLogMark &mark) {
        std::string all;
        for (const std::string &line : mark.Lines(" LOG:  ")) all += line + "\n";
        return all;
    }
    int32_t Pid() const { return svc->pSession->hdbc->be_pid; }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    std::string table, proc;
    Connected admin_;
};

const std::string kNul(1, '\0');

// Each call is given a text that its NUL would cut short: refused with
// 21560 (HY090) naming the argument, with nothing sent.
TEST_P(XalCountedTextServer, TextsHoldingANulBeforeTheirEndAreRefused) {
    XALStmt *st = NewStmt();
    ASSERT_NE(st, nullptr);
    XALDescribe *dsc = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&dsc), XAL_HTYPE_DESCRIBE, 0, nullptr), 0);
    XALDateTime *dt = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&dt), XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
    ASSERT_EQ(XALDateTimeConstruct(env, err, dt, 2024, 1, 2, 10, 0, 0, 0, nullptr, 0), XAL_SUCCESS);
    const std::string remove = "delete from " + table + " where k = 1" + kNul + " and v = 'a'";
    struct Case {
        const char *name;
        const char *what;
        std::function<sword()> call;
    };
    std::vector<Case> cases = {
        {"statement text", "statement text", [&] { return Prepare(st, remove); }},
        {"statement text, NULs between", "statement text",
         [&] { return Prepare(st, "select 1" + kNul + kNul + "--"); }},
        {"placeholder name", "placeholder name",
         [&] {
             EXPECT_EQ(Prepare(st, "delete from " + table + " where v = :v"), XAL_SUCCESS) << Error();
             static char value[] = "a";
             XALBind *bind = nullptr;
             const Arg name = Text(":v" + kNul + "x");
             return XALBindByName(st, &bind, err, name.p(), static_cast<sb4>(name.len()), value, sizeof value,
                                  SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0);
         }},
        {"routine name", "object name",
         [&] {
             const Arg name = Text(proc + kNul + ".X");
             return XALDescribeAny(svc, err, const_cast<XalText *>(name.p()), name.len(), 0, 0, XAL_PTYPE_PROC,
                                   dsc);
         }},
    };
    // The datetime text calls read narrow text in either environment.
    if (!Utf16()) {
        static const std::string day = "2024-01-02", mask = "YYYY-MM-DD" + kNul + "HH24";
        cases.push_back({"datetime text", "datetime text", [&] {
                             const std::string text = day + kNul + " 10:00:00";
                             return XALDateTimeFromText(env, err, XT(text), text.size(), nullptr, 0, nullptr, 0, dt);
                         }});
        cases.push_back({"datetime text's mask", "format", [&] {
                             return XALDateTimeFromText(env, err, XT(day), day.size(), XT(mask),
                                                        static_cast<ub1>(mask.size()), nullptr, 0, dt);
                         }});
        cases.push_back({"datetime format", "format", [&] {
                             const std::string format = "YYYY" + kNul + "-MM";
                             XalText buf[64];
                             ub4 size = sizeof buf;
                             return XALDateTimeToText(env, err, dt, XT(format), static_cast<ub1>(format.size()), 0,
                                                      nullptr, 0, &size, buf);
                         }});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ServerLogMark mark(env_.log, Pid());
        EXPECT_EQ(c.call(), XAL_ERROR);
        sb4 code = 0;
        std::string state;
        const std::string why = Error(&code, &state);
        EXPECT_EQ(code, 21560) << why;
        EXPECT_EQ(state, "HY090") << why;
        EXPECT_NE(why.find(std::string("The ") + c.what + " holds a NUL"), std::string::npos) << why;
        EXPECT_EQ(Logged(mark), "");
    }
    // The describe handle got no list.
    void *list = nullptr;
    EXPECT_EQ(XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &list, nullptr, XAL_ATTR_PARAM, nullptr), XAL_ERROR);
    EXPECT_EQ(Rows(), "1|a;1|b");
    EXPECT_EQ(dt->day, 2);
    EXPECT_EQ(dt->hour, 10);
    EXPECT_EQ(XALDescriptorFree(dt, XAL_DTYPE_TIMESTAMP), 0);
    EXPECT_EQ(XALHandleFree(dsc, XAL_HTYPE_DESCRIBE), 0);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
}

// A refused text leaves the handle without a statement: an execute after it
// runs neither the cut text nor the one prepared before. A length that
// counts the terminator, or pads the text with NULs, is no cut.
TEST_P(XalCountedTextServer, AStatementCutAtANulRunsNothing) {
    XALStmt *st = NewStmt();
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(Prepare(st, "delete from " + table), XAL_SUCCESS) << Error();
    const ServerLogMark mark(env_.log, Pid());
    ASSERT_EQ(Prepare(st, "delete from " + table + " where k = 1" + kNul + " and v = 'a'"), XAL_ERROR);
    EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_ERROR);
    EXPECT_NE(Error().find("has not been prepared"), std::string::npos) << Error();
    EXPECT_EQ(Logged(mark), "");
    EXPECT_EQ(Rows(), "1|a;1|b");

    ASSERT_EQ(Prepare(st, "delete from " + table + " where v = 'a'" + kNul + kNul + kNul), XAL_SUCCESS) << Error();
    EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_SUCCESS) << Error();
    EXPECT_EQ(Rows(), "1|b");
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, XalCountedTextServer, ::testing::Values(TextForm::Narrow, TextForm::Utf16),
                         TextFormName);

}  // namespace
