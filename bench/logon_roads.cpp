// The logon roads of the fetch benchmark: a session opened and closed again
// and again, straight to the server with the MD5 user, through libpq
// (PQconnectdbParams + PQfinish) and through the call interface (XALLogon
// through a service file section + XALLogoff, the context freed). The
// environment and the service file are made before the clock starts, as an
// application makes them once.
#include <libpq-fe.h>

#include <cstring>

#include "bench_common.h"
#include "xal.h"
#include "xal_session.h"

namespace bench {

void run_pq_logon(const Settings &s, Outcome *o) {
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char *vals[] = {s.host.c_str(), s.port.c_str(), s.db.c_str(), s.user.c_str(), s.password.c_str(),
                          "disable", nullptr};
    Meter m;
    m.start();
    int64_t done = 0;
    for (int i = 0; i < s.logons && !o->error[0]; ++i) {
        PGconn *c = PQconnectdbParams(keys, vals, 0);
        if (PQstatus(c) != CONNECTION_OK)
            snprintf(o->error, sizeof o->error, "libpq connect: %s", PQerrorMessage(c));
        else
            ++done;
        PQfinish(c);
    }
    m.stop(o);
    o->rows = done;
    o->checksum = static_cast<uint64_t>(done);
    o->ok = !o->error[0];
}

void run_xal_logon(const Settings &s, Outcome *o) {
    // The session's own logon makes the environment and the service file
    // section; its context is logged off at once, and the road's logons
    // reuse both.
    XalSession base("bench", s.host, s.port, s.db, s.user, s.password, "", o->error, sizeof o->error);
    if (!base.ok()) return;
    Meter m;
    m.start();
    int64_t done = 0;
    for (int i = 0; i < s.logons && !o->error[0]; ++i) {
        XALSvcCtx *svc = nullptr;
        if (XALLogon(base.env, base.err, &svc, xal_text(s.user.c_str()), 0, xal_text(s.password.c_str()), 0,
                     xal_text("bench"), 0) != XAL_SUCCESS) {
            base.fail("logon");
            break;
        }
        if (XALLogoff(svc, base.err) != XAL_SUCCESS) base.fail("logoff");
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        ++done;
    }
    m.stop(o);
    o->rows = done;
    o->checksum = static_cast<uint64_t>(done);
    o->ok = !o->error[0];
}

}  // namespace bench
