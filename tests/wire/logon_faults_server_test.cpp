// Logons through a relay that injects faults, straight to PostgreSQL: the
// connection cut at every byte of the exchange after the start-up, either
// way, is reported as lost and names the step it was lost in; a server
// notice before any message of the logon changes nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connect_support.h"
#include "fault_proxy.h"
#include "testenv.h"
#include "xal.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

// What one logon reported.
struct Outcome {
    sword rc = 0;
    sb4 code = 0;
    std::string state, message;
};

std::string Describe(const Outcome &o) {
    return "rc " + std::to_string(o.rc) + ", " + std::to_string(o.code) + " [" + o.state + "] " + o.message;
}

class LogonFaults : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env_h, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env_h, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        proxy = std::make_unique<FaultProxy>("127.0.0.1", env_.port);
        ASSERT_TRUE(proxy->ok()) << proxy->why();
    }
    void TearDown() override {
        proxy.reset();
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env_h) XALHandleFree(env_h, XAL_HTYPE_ENV);
        if (conf_) unsetenv("OMBRIX_CONFDIR");
    }

    // Later logons go through a service section whose sessions carry these
    // connect settings.
    void UseSettings(const std::string &settings) {
        conf_ = std::make_unique<TempDir>("ombrix-logon-faults");
        std::ofstream(conf_->file("sys_service.conf"))
            << "[faults]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << proxy->port()
            << "\nExtendedProperties=\"" << settings << "\"\n";
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        target_ = "faults";
    }

    // Logs on through the relay; a session that was begun is ended at once.
    // *traffic, when given, gets what the logon's connection relayed.
    Outcome Logon(FaultProxy::Traffic *traffic = nullptr) {
        Outcome o;
        XALSvcCtx *svc = nullptr;
        const std::string id =
            target_.empty() ? "127.0.0.1:" + std::to_string(proxy->port()) + "/" + env_.db : target_;
        o.rc = XALLogon(env_h, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(id), 0);
        if (traffic) *traffic = proxy->traffic();
        if (o.rc != XAL_SUCCESS) {
            XalText state[6] = {0};
            XalText msg[1024] = {0};
            XALErrorGet(err, 1, state, &o.code, msg, sizeof msg, XAL_HTYPE_ERROR);
            o.state = reinterpret_cast<const char *>(state);
            o.message = reinterpret_cast<const char *>(msg);
        }
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        return o;
    }

    XALEnv *env_h = nullptr;
    XALError *err = nullptr;
    std::unique_ptr<FaultProxy> proxy;
    std::string target_;  // a service name, else the relay's host:port/database
    std::unique_ptr<TempDir> conf_;
};

// The step a lost-connection message names, or "" when it names none.
std::string NamedStep(const std::string &message) {
    const std::string lead = "post-connect step \"";
    const size_t at = message.find(lead);
    if (at == std::string::npos) return "";
    const size_t from = at + lead.size();
    const size_t to = message.find("\":", from);
    return to == std::string::npos ? "" : message.substr(from, to - from);
}

struct CutSide {
    const char *name;
    FaultProxy::Side side;
    // Connect settings that add post-connect steps after those of a plain
    // logon, or null. Only the answers of the added steps are cut: the
    // exchange before them is a plain logon's.
    const char *settings;
};

void PrintTo(const CutSide &c, std::ostream *os) { *os << c.name; }

class LogonCut : public LogonFaults, public ::testing::WithParamInterface<CutSide> {};

// The connection cut after every number of bytes of the exchange that
// follows the start-up (the server's answers, or the library's queries):
// each logon fails with a record of the lost connection (SQLSTATE class
// 08) that names the step it was lost in, never with the failure of a
// later step that only followed from the loss. Cuts later in the exchange
// name the same step or a later one; cut anywhere in the answers, every
// step is named by some cut.
TEST_P(LogonCut, EveryByteAfterStartUpReportsTheLostConnectionAndItsStep) {
    const FaultProxy::Side side = GetParam().side;
    // The answers after the start-up, one per step.
    const auto answers = [](const FaultProxy::Traffic &t) {
        return std::count(t.server_types.begin() + (long)t.server_types.find('Z') + 1, t.server_types.end(), 'Z');
    };
    int64_t first = 0;
    int64_t steps = 0;
    if (GetParam().settings) {
        FaultProxy::Traffic plain;
        const Outcome o = Logon(&plain);
        ASSERT_EQ(o.rc, XAL_SUCCESS) << Describe(o);
        first = side == FaultProxy::Side::Server ? plain.server_bytes : plain.client_bytes;
        steps -= answers(plain);
        UseSettings(GetParam().settings);
    }
    FaultProxy::Traffic clean;
    const Outcome whole = Logon(&clean);
    ASSERT_EQ(whole.rc, XAL_SUCCESS) << Describe(whole);
    const int64_t total = side == FaultProxy::Side::Server ? clean.server_bytes : clean.client_bytes;
    steps += answers(clean);
    ASSERT_GT(total, first);
    ASSERT_GT(steps, 0);

    int64_t wrong_count = 0;
    std::vector<std::string> wrong;  // the first few
    std::vector<std::string> named;  // the steps named, a run of equal ones kept once
    for (int64_t n = first; n < total; n++) {
        FaultProxy::Fault f;
        f.side = side;
        f.cut_after = n;
        proxy->SetFault(f);
        FaultProxy::Traffic t;
        const Outcome o = Logon(&t);
        const std::string step = NamedStep(o.message);
        const bool lost = o.rc == XAL_ERROR && o.state.compare(0, 2, "08") == 0 &&
                          o.message.find("connection to the server was lost") != std::string::npos &&
                          !step.empty();
        if (!t.cut || !lost) {
            if (wrong_count++ < 10)
                wrong.push_back("cut after " + std::to_string(n) + (t.cut ? "" : " (not cut)") + ": " + Describe(o));
            continue;
        }
        if (named.empty() || named.back() != step) named.push_back(step);
    }
    EXPECT_EQ(wrong_count, 0) << "cuts of " << total - first << " reported wrongly; the first:\n"
                              << ::testing::PrintToString(wrong);
    std::map<std::string, int> seen;
    for (const std::string &s : named) seen[s]++;
    for (const auto &[step, runs] : seen) EXPECT_EQ(runs, 1) << "named again after a later step: " << step;
    if (side == FaultProxy::Side::Server) {
        EXPECT_EQ((int64_t)named.size(), steps) << ::testing::PrintToString(named);
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, LogonCut,
                         ::testing::Values(CutSide{"ServerBytes", FaultProxy::Side::Server, nullptr},
                                           CutSide{"ClientBytes", FaultProxy::Side::Client, nullptr},
                                           // The search path, the column executor and a read-only session.
                                           CutSide{"ServerBytesWithSessionSettings", FaultProxy::Side::Server,
                                                   "SearchPath=PUBLIC;enable_column_executor=0;ReadOnly=1"}),
                         [](const ::testing::TestParamInfo<CutSide> &i) { return std::string(i.param.name); });

class LogonNotice : public LogonFaults, public ::testing::WithParamInterface<const char *> {};

// A notice before any message the server sends during the logon (its
// start-up, and the answers of every post-connect step) changes nothing:
// the logon succeeds.
TEST_P(LogonNotice, BeforeAnyServerMessageTheLogonSucceeds) {
    FaultProxy::Traffic clean;
    const Outcome whole = Logon(&clean);
    ASSERT_EQ(whole.rc, XAL_SUCCESS) << Describe(whole);
    const std::string &types = clean.server_types;
    ASSERT_FALSE(types.empty());
    for (size_t k = 0; k < types.size(); k++) {
        FaultProxy::Fault f;
        f.notice_before = (int64_t)k;
        f.severity = GetParam();
        proxy->SetFault(f);
        const Outcome o = Logon();
        EXPECT_EQ(o.rc, XAL_SUCCESS) << "notice before message " << k << " ('" << types[k] << "' of " << types
                                     << "): " << Describe(o);
    }
}

INSTANTIATE_TEST_SUITE_P(Severities, LogonNotice, ::testing::Values("NOTICE", "WARNING"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
