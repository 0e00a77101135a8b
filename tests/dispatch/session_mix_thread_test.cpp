// A dispatch session and an ordinary one on the same handles in one process:
// once the monitor runs, only the sockets of dispatch connections give up on
// hosts its table does not list. The monitor lives for its process: each
// scenario runs in a child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include "child_process.h"
#include "interface/oxal_int.h"
#include "interface/oxal_monitor.h"
#include "testenv.h"
#include "xal.h"

namespace ombrix::test {
namespace {

XalText *Dup(const std::string &s) { return reinterpret_cast<XalText *>(strdup(s.c_str())); }

std::string FirstError(XALError *err) {
    XalText msg[1024] = {0};
    sb4 code = 0;
    if (XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
    return std::to_string(code) + " " + reinterpret_cast<const char *>(msg);
}

// An ordinary service the session handle begins on after the dispatch one.
struct Ordinary {
    const char *name;
    const char *service;
};
void PrintTo(const Ordinary &o, std::ostream *os) { *os << o.name; }

class DispatchMixThreadTest : public ::testing::TestWithParam<Ordinary> {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(load_server_env(&env_, &why)) << why;
        // Nothing listens on 127.0.0.3 and 127.0.0.4: the monitor's first
        // pass finds no master, and the dispatch session cannot begin.
        std::ofstream(conf_.file("sys_service.conf"))
            << "[gone]\nhost=(127.0.0.3|127.0.0.4)\nport=" << env_.port << "\ndbname=" << env_.db
            << "\nUseDispatch=1\nMONITORINTERVAL=1\nRETRYTIMES=0\n"
            << "[saysno]\nhost=" << env_.host << "\nport=" << env_.port << "\ndbname=" << env_.db
            << "\nUseDispatch=0\n"
            << "[silent]\nhost=" << env_.host << "\nport=" << env_.port << "\ndbname=" << env_.db << "\n";
    }
    ServerEnv env_;
    TempDir conf_{"ombrix-dispatch-mix"};
};

// The session handle that failed to begin on a dispatch service begins on
// an ordinary service afterwards and works there, although the monitor's
// table lists none of that service's hosts.
TEST_P(DispatchMixThreadTest, SessionHandleBegunOnAnOrdinaryServiceAfterADispatchOne) {
    const char *ordinary = GetParam().service;
    const ChildOutcome o = run_in_child([&]() -> std::string {
        setenv("OMBRIX_CONFDIR", conf_.path().c_str(), 1);
        XALEnv *env = nullptr;
        XALError *err = nullptr;
        XALSvcCtx *ctx = nullptr;
        XALServer *srv = nullptr;
        XALSession *sess = nullptr;
        if (XALEnvCreate(&env, XAL_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != 0 ||
            XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr) != 0 ||
            XALHandleAlloc(env, reinterpret_cast<void **>(&ctx), XAL_HTYPE_SVCCTX, 0, nullptr) != 0 ||
            XALHandleAlloc(env, reinterpret_cast<void **>(&srv), XAL_HTYPE_SERVER, 0, nullptr) != 0 ||
            XALHandleAlloc(env, reinterpret_cast<void **>(&sess), XAL_HTYPE_SESSION, 0, nullptr) != 0)
            return "handles";
        ctx->pServer = srv;
        sess->User = Dup(env_.user_md5);
        sess->Password = Dup(env_.password_md5);
        std::string result;
        const auto attach = [&](const char *name) {
            return XALServerAttach(srv, err, reinterpret_cast<const XalText *>(name), -1, 0);
        };
        if (attach("gone") != 0) result = "attach gone: " + FirstError(err);
        if (result.empty() && XALSessionBegin(ctx, err, sess, 1, 0) == 0) result = "the dispatch session began";
        if (result.empty() && attach(ordinary) != 0) result = "attach the ordinary service: " + FirstError(err);
        if (result.empty() && XALSessionBegin(ctx, err, sess, 1, 0) != 0)
            result = "the ordinary session: " + FirstError(err);
        if (result.empty() && XALSessionEnd(ctx, err, sess, 0) != 0) result = "end: " + FirstError(err);
        XALHandleFree(sess, XAL_HTYPE_SESSION);
        XALHandleFree(srv, XAL_HTYPE_SERVER);
        XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
        XALHandleFree(err, XAL_HTYPE_ERROR);
        XALHandleFree(env, XAL_HTYPE_ENV);
        XAL_StopMonitor();
        return result;
    });
    EXPECT_EQ(o.error, "") << o.out;
}

INSTANTIATE_TEST_SUITE_P(Services, DispatchMixThreadTest,
                         ::testing::Values(Ordinary{"SayingNoDispatch", "saysno"},
                                           Ordinary{"SilentOnDispatch", "silent"}),
                         [](const ::testing::TestParamInfo<Ordinary> &info) { return info.param.name; });

}  // namespace
}  // namespace ombrix::test
