// A session of a dispatch service over the replication pair, driven through
// include/xal.h, for the end-to-end tests of routing and failover. Each test
// runs its scenario in a child process of its own: the monitor thread is
// process-wide and outlives every session.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "pair.h"
#include "testenv.h"
#include "xal.h"

namespace ombrix::test {

inline const XalText *DText(const std::string &s) {
    return reinterpret_cast<const XalText *>(s.c_str());
}

// A logged-on session; every call reports what went wrong in why.
class DispatchSession {
public:
    DispatchSession() = default;
    DispatchSession(const DispatchSession &) = delete;
    DispatchSession &operator=(const DispatchSession &) = delete;
    ~DispatchSession() {
        if (svc_) {
            XALLogoff(svc_, err_);
            XALHandleFree(svc_, XAL_HTYPE_SVCCTX);
        }
        if (err_) XALHandleFree(err_, XAL_HTYPE_ERROR);
        if (env_) XALHandleFree(env_, XAL_HTYPE_ENV);
    }

    // Logs on to service section of the service file OMBRIX_CONFDIR names.
    bool Logon(const PairEnv &pair, const std::string &section, std::string *why) {
        if (XALEnvCreate(&env_, XAL_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != 0 ||
            XALHandleAlloc(env_, reinterpret_cast<void **>(&err_), XAL_HTYPE_ERROR, 0, nullptr) != 0) {
            *why = "no environment";
            return false;
        }
        if (XALLogon(env_, err_, &svc_, DText(pair.user), 0, DText(pair.user_password), 0, DText(section), 0) !=
            0) {
            *why = "logon: " + Error();
            svc_ = nullptr;
            return false;
        }
        return true;
    }

    // Runs sql once; *value gets the first column of the first row of a
    // query when value is given. The call's result; *code the error's code.
    sword Run(const std::string &sql, sb4 *code = nullptr, std::string *value = nullptr) {
        XALStmt *st = nullptr;
        if (code) *code = 0;
        if (XALHandleAlloc(env_, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != 0) return -1;
        sword rc = XALStmtPrepare(st, err_, DText(sql), static_cast<ub4>(sql.size()), 1, XAL_DEFAULT);
        char buf[256] = {0};
        sb2 ind = 0;
        XALDefine *def = nullptr;
        if (rc == 0 && value)
            rc = XALDefineByPos(st, &def, err_, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr, XAL_DEFAULT);
        if (rc == 0) rc = XALStmtExecute(svc_, st, err_, value ? 1 : 0, 0, nullptr, nullptr, XAL_DEFAULT);
        if (rc != 0 && code) Error(code);
        if (rc == 0 && value) *value = ind == -1 ? "NULL" : buf;
        XALHandleFree(st, XAL_HTYPE_STMT);
        return rc;
    }

    // Record 1 of the error handle.
    std::string Error(sb4 *code = nullptr) {
        char msg[1024] = {0};
        sb4 c = 0;
        if (XALErrorGet(err_, 1, nullptr, &c, reinterpret_cast<XalText *>(msg), sizeof msg, XAL_HTYPE_ERROR) != 0)
            return "";
        if (code) *code = c;
        return std::to_string(c) + " " + msg;
    }

    XALEnv *env() const { return env_; }
    XALSvcCtx *svc() const { return svc_; }
    XALError *err() const { return err_; }

private:
    XALEnv *env_ = nullptr;
    XALError *err_ = nullptr;
    XALSvcCtx *svc_ = nullptr;
};

// Waits, a bounded number of looks, until the log holds want lines with
// needle; the count seen last.
inline int WaitLogLines(const std::string &log, const std::string &needle, int want) {
    int n = CountLogLines(log, needle);
    for (int i = 0; i < 100 && n < want; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        n = CountLogLines(log, needle);
    }
    return n;
}

// The single value psql reads on host, or "<error ...>".
inline std::string PairValue(const PairEnv &pair, const std::string &host, const std::string &sql) {
    std::string out, why;
    if (!PairQuery(pair, host, sql, &out, &why)) return "<error " + why + ">";
    return out;
}

// A test on a replication pair of its own, started before and stopped after
// each test; scenarios run in child processes logged on to its service.
class PairSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(StartPair(state_.path(), &pair_, &why)) << why;
        started_ = true;
    }
    void TearDown() override {
        if (started_) StopPair(pair_);
    }

    // Writes the service file with extra keys and runs fn in a child that
    // logged on to it.
    void InChild(const ServiceKeys &extra, const std::function<std::string(DispatchSession &)> &fn) {
        std::string why;
        ASSERT_TRUE(WriteServiceFile(conf_.path(), "PAIR", pair_, extra, &why)) << why;
        const ChildOutcome out = run_in_child([&]() -> std::string {
            setenv("OMBRIX_CONFDIR", conf_.path().c_str(), 1);
            DispatchSession s;
            std::string err;
            if (!s.Logon(pair_, "PAIR", &err)) return err;
            return fn(s);
        });
        EXPECT_EQ(out.exit_code, 0) << out.error << "\n" << out.out;
    }

    TempDir state_{"ombrix-dispatch-pair"};
    TempDir conf_{"ombrix-dispatch-conf"};
    PairEnv pair_;
    bool started_ = false;
};

}  // namespace ombrix::test
