// Logons through a relay that injects faults, straight to PostgreSQL (and
// through the front for SHA-512): the connection cut at every byte of the
// start-up or of the exchange after it, either way, or stalled in it, is
// reported as lost and names the stage or step it was lost in, never as a
// refused login, which keeps its own record; a server notice before any
// message of the logon changes nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connect_support.h"
#include "fault_proxy.h"
#include "statement_text_support.h"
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
    // connect settings (and these further key lines).
    void UseSettings(const std::string &settings, const std::string &lines = "") {
        conf_ = std::make_unique<TempDir>("ombrix-logon-faults");
        std::ofstream(conf_->file("sys_service.conf"))
            << "[faults]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << proxy->port()
            << "\nExtendedProperties=\"" << settings << "\"\n" << lines;
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        target_ = "faults";
    }
    // Later logons go through a relay to port (the test server's when 0).
    void RelayTo(int port) {
        proxy = std::make_unique<FaultProxy>("127.0.0.1", port ? port : env_.port);
        ASSERT_TRUE(proxy->ok()) << proxy->why();
    }

    // Logs on through the relay; a session that was begun is ended at once.
    // *traffic, when given, gets what the logon's connection relayed.
    Outcome Logon(FaultProxy::Traffic *traffic = nullptr) {
        Outcome o;
        XALSvcCtx *svc = nullptr;
        const std::string id =
            target_.empty() ? "127.0.0.1:" + std::to_string(proxy->port()) + "/" + env_.db : target_;
        const std::string &user = user_.empty() ? env_.user_md5 : user_;
        const std::string &password = user_.empty() ? env_.password_md5 : password_;
        o.rc = XALLogon(env_h, err, &svc, XT(user), 0, XT(password), 0, XT(id), 0);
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
    std::string user_, password_;  // the logon's; the MD5 role's when empty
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

// The ways to log on whose start-up is cut: the server's password check,
// the user, and the bytes cut.
struct StartUpCut {
    const char *name;
    enum Auth { Md5, ClearText, Sha512 } auth;
    FaultProxy::Side side;
    // Every byte is cut; else every byte of the first kDenseBytes (the
    // authentication exchange, where the ways differ) and every
    // kSparseStep-th byte after them, which are alike on every way.
    bool every_byte;
};

constexpr int64_t kDenseBytes = 64;
constexpr int64_t kSparseStep = 16;

void PrintTo(const StartUpCut &c, std::ostream *os) { *os << c.name; }

constexpr char kLostInStartUp[] = "The connection to the server was lost during the start-up (";

// The stage a start-up loss names, or "" when the message is not one.
std::string LostStage(const std::string &message) {
    if (message.rfind(kLostInStartUp, 0) != 0) return "";
    const size_t from = sizeof kLostInStartUp - 1;
    const size_t to = message.find("): ", from);
    return to == std::string::npos ? "" : message.substr(from, to - from);
}

class LogonStartUpCut : public LogonFaults, public ::testing::WithParamInterface<StartUpCut> {
protected:
    // Logons of the case's kind, through a relay to the server (or the front).
    void UseAuth(StartUpCut::Auth auth) {
        if (auth == StartUpCut::ClearText) {
            user_ = env_.user_clear;
            password_ = env_.password_clear;
        }
        if (auth == StartUpCut::Sha512) {
            const int front = SharedFrontPort();
            ASSERT_NE(front, 0) << "the shared front is not running";
            // Sessions naming this application log in with SHA-512 at the front.
            WriteFrontProfile("logon-faults-sha", R"({"auth": "sha512"})");
            ASSERT_NO_FATAL_FAILURE(RelayTo(front));
            UseSettings("AppName=logon-faults-sha");
        }
    }
};

// The connection cut after every number of bytes of the start-up (the
// server's up to its first ReadyForQuery, through the authentication and
// the parameters after it; or the client's start-up and password
// messages): each logon fails with a record of the lost connection
// (08001) that names the stage it was lost in, never a refused login.
// The server's parameters, alike on every way, are cut at every byte on
// one way and at a sample of bytes on the others.
TEST_P(LogonStartUpCut, EveryByteOfTheStartUpReportsTheLostConnection) {
    const StartUpCut &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(UseAuth(c.auth));
    FaultProxy::Fault counting;
    counting.from_start = true;
    proxy->SetFault(counting);
    FaultProxy::Traffic clean;
    const Outcome whole = Logon(&clean);
    ASSERT_EQ(whole.rc, XAL_SUCCESS) << Describe(whole);
    const int64_t total = c.side == FaultProxy::Side::Server ? clean.startup_server_bytes : clean.startup_client_bytes;
    ASSERT_GT(total, 0);

    int64_t wrong_count = 0;
    std::vector<std::string> wrong;  // the first few
    std::map<std::string, int> stages;
    for (int64_t n = 0; n < total; n += c.every_byte || n < kDenseBytes ? 1 : kSparseStep) {
        FaultProxy::Fault f;
        f.side = c.side;
        f.from_start = true;
        f.cut_after = n;
        proxy->SetFault(f);
        FaultProxy::Traffic t;
        const Outcome o = Logon(&t);
        const std::string stage = LostStage(o.message);
        if (!t.cut || o.rc != XAL_ERROR || o.state != "08001" || o.code == 28000 || stage.empty()) {
            if (wrong_count++ < 10)
                wrong.push_back("cut after " + std::to_string(n) + (t.cut ? "" : " (not cut)") + ": " + Describe(o));
            continue;
        }
        stages[stage]++;
    }
    EXPECT_EQ(wrong_count, 0) << "cuts of " << total << " reported wrongly; the first:\n"
                              << ::testing::PrintToString(wrong);
    // Cut in the server's bytes, both before and after the authentication
    // ended (while the parameters arrive).
    if (c.side == FaultProxy::Side::Server) {
        EXPECT_GT(stages["authentication"], 0) << ::testing::PrintToString(stages);
        EXPECT_GT(stages["reading the server's parameters"], 0) << ::testing::PrintToString(stages);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LogonStartUpCut,
    ::testing::Values(StartUpCut{"Md5ServerBytes", StartUpCut::Md5, FaultProxy::Side::Server, true},
                      StartUpCut{"Md5ClientBytes", StartUpCut::Md5, FaultProxy::Side::Client, true},
                      StartUpCut{"ClearTextServerBytes", StartUpCut::ClearText, FaultProxy::Side::Server, false},
                      StartUpCut{"ClearTextClientBytes", StartUpCut::ClearText, FaultProxy::Side::Client, true},
                      StartUpCut{"Sha512ServerBytes", StartUpCut::Sha512, FaultProxy::Side::Server, false},
                      StartUpCut{"Sha512ClientBytes", StartUpCut::Sha512, FaultProxy::Side::Client, true}),
    [](const ::testing::TestParamInfo<StartUpCut> &i) { return std::string(i.param.name); });

// A start-up that stalls (the relay passes nothing more one way and keeps
// the connection open) ends at the response time-out with a record of the
// lost connection that names the stage and the time-out, not a refused login.
TEST_F(LogonFaults, StalledStartUpReportsTheLostConnection) {
    FaultProxy::Fault counting;
    counting.from_start = true;
    proxy->SetFault(counting);
    FaultProxy::Traffic clean;
    ASSERT_EQ(Logon(&clean).rc, XAL_SUCCESS);
    ASSERT_GT(clean.startup_server_bytes, 10);
    ASSERT_GT(clean.startup_client_bytes, 5);
    UseSettings("ResponseTimeout=2");
    struct Case {
        const char *name;
        FaultProxy::Side side;
        int64_t after;
        const char *stage;
    } cases[] = {
        {"no answer to the start-up", FaultProxy::Side::Server, 0, "authentication"},
        // Inside BackendKeyData: AuthenticationOk and the parameters came.
        {"after the authentication", FaultProxy::Side::Server, clean.startup_server_bytes - 10,
         "reading the server's parameters"},
        {"start-up message held back", FaultProxy::Side::Client, 0, "authentication"},
        {"password held back", FaultProxy::Side::Client, clean.startup_client_bytes - 5, "authentication"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy::Fault f;
        f.side = c.side;
        f.from_start = true;
        f.stall_after = c.after;
        proxy->SetFault(f);
        FaultProxy::Traffic t;
        const Outcome o = Logon(&t);
        EXPECT_TRUE(t.cut);
        EXPECT_EQ(o.rc, XAL_ERROR);
        EXPECT_EQ(o.state, "08001") << Describe(o);
        EXPECT_EQ(LostStage(o.message), c.stage) << Describe(o);
        EXPECT_NE(o.message.find("SOCK_wait_for_ready timeout"), std::string::npos) << Describe(o);
    }
}

// A login the server refuses keeps the refusal's record, also when the
// session is read on after it (UseHA) until the server closes it.
TEST_F(LogonFaults, RefusedLoginKeepsItsRecord) {
    struct Case {
        const char *name;
        const char *settings;
    } cases[] = {
        {"plain", ""},
        {"with UseHA", "UseHA=1"},
    };
    password_ = "not the password";
    user_ = env_.user_md5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UseSettings(c.settings);
        const Outcome o = Logon();
        EXPECT_EQ(o.rc, XAL_ERROR);
        EXPECT_EQ(o.code, 28000) << Describe(o);
        EXPECT_EQ(o.state, "28000") << Describe(o);
        EXPECT_EQ(o.message.rfind("password authentication failed", 0), 0u) << Describe(o);
        EXPECT_EQ(o.message.find("closed"), std::string::npos) << Describe(o);
    }
}


// A server that cannot take the session now refuses no credentials: a role
// over its connection limit (too many connections) is reported with the
// server's words as a failed connection (08001), which a later try may get
// past, never as a refused login; a wrong password still is one.
TEST_F(LogonFaults, AServerThatCannotTakeTheSessionNowRefusesNoLogin) {
    const std::string role = "BUSY_R45";
    ProcessOptions po;
    po.env["PGPASSWORD"] = env_.superuser_password;
    const ProcessResult r = run_process(
        {env_.psql(), "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(env_.port), "-U", env_.superuser, "-d",
         env_.db, "-v", "ON_ERROR_STOP=1", "-c", "drop role if exists \"" + role + "\"", "-c",
         "create role \"" + role + "\" login password 'busy' connection limit 0"},
        po);
    ASSERT_TRUE(r.ok()) << r.output;
    user_ = role;
    struct Case {
        const char *name;
        const char *password;
        const char *state;
        const char *words;
    } cases[] = {
        {"over the role's connection limit", "busy", "08001", "too many connections"},
        {"a wrong password", "not busy", "28000", "password authentication failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        password_ = c.password;
        const Outcome o = Logon();
        EXPECT_EQ(o.rc, XAL_ERROR);
        EXPECT_EQ(o.state, c.state) << Describe(o);
        EXPECT_NE(o.message.find(c.words), std::string::npos) << Describe(o);
    }
    run_process({env_.psql(), "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(env_.port), "-U", env_.superuser,
                 "-d", env_.db, "-c", "drop role if exists \"" + role + "\""},
                po);
}

}  // namespace
