// The call-interface session of a benchmark road: the environment, its error
// handle and a service context logged on through a section of a service file
// written into a directory of its own (removed at the end). What fails is
// written into the road's error text (the first failure only).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xal.h"

namespace bench {

inline const XalText *xal_text(const char *s) { return reinterpret_cast<const XalText *>(s); }

class XalSession {
public:
    // The section [section] names host, port and db; extra holds more lines
    // of it ("" for none).
    XalSession(const char *section, const std::string &host, const std::string &port, const std::string &db,
               const std::string &user, const std::string &password, const std::string &extra, char *error,
               size_t error_size)
        : error_(error), error_size_(error_size) {
        char tmpl[] = "/tmp/ombrix-bench-conf.XXXXXX";
        if (!mkdtemp(tmpl)) {
            snprintf(error_, error_size_, "xal: no directory for the service file");
            return;
        }
        dir_ = tmpl;
        const std::string path = dir_ + "/sys_service.conf";
        FILE *f = fopen(path.c_str(), "w");
        if (!f) {
            snprintf(error_, error_size_, "xal: cannot write %s", path.c_str());
            return;
        }
        fprintf(f, "[%s]\nhost=%s\nport=%s\ndbname=%s\n%s", section, host.c_str(), port.c_str(), db.c_str(),
                extra.c_str());
        fclose(f);
        setenv("OMBRIX_CONFDIR", dir_.c_str(), 1);
        if (XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != XAL_SUCCESS ||
            XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr) != XAL_SUCCESS) {
            snprintf(error_, error_size_, "xal: no environment");
            return;
        }
        if (XALLogon(env, err, &svc, xal_text(user.c_str()), 0, xal_text(password.c_str()), 0, xal_text(section),
                     0) != XAL_SUCCESS)
            fail("logon");
    }
    ~XalSession() {
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
        if (!dir_.empty()) {
            unlink((dir_ + "/sys_service.conf").c_str());
            rmdir(dir_.c_str());
        }
    }
    XalSession(const XalSession &) = delete;
    XalSession &operator=(const XalSession &) = delete;

    bool ok() const { return !error_[0]; }

    // Records the first error of the error handle against what failed.
    void fail(const char *what) {
        if (error_[0]) return;
        XalText msg[200] = {0};
        sb4 code = 0;
        XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
        snprintf(error_, error_size_, "xal %s: %d %s", what, static_cast<int>(code),
                 reinterpret_cast<const char *>(msg));
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;

private:
    char *error_;
    size_t error_size_;
    std::string dir_;
};

}  // namespace bench
