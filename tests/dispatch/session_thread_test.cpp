// Sessions of a dispatch service over the replication pair: the logon makes
// one connection per host with the master at the head, a host that is down
// or never answers does not hold it up, statements moved between the
// connections leave nothing behind on the one they left and are freed once
// at the session's end, and commit and rollback end what reads opened on
// the other connections. The monitor thread is process-wide: every scenario
// runs in a child process of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "child_process.h"
#include "connection/connection.h"
#include "interface/oxal_dispatch_session.h"
#include "interface/oxal_int.h"
#include "pair.h"
#include "testenv.h"
#include "xal.h"

namespace ombrix::test {
namespace {

const XalText *XT(const std::string &s) { return reinterpret_cast<const XalText *>(s.c_str()); }

std::string FirstError(XALError *err) {
    XalText msg[2048] = {0};
    sb4 code = 0;
    if (XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
    return reinterpret_cast<const char *>(msg);
}

// A TCP listener that the kernel completes connections for and nobody ever
// reads: a host that accepts and never answers.
class SilentHost {
public:
    SilentHost(const std::string &addr, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd_, 16) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SilentHost() {
        if (fd_ >= 0) close(fd_);
    }
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What a child checks: the first thing that did not hold.
struct Outcome {
    std::string error;
    void Expect(bool ok, const std::string &what) {
        if (!ok && error.empty()) error = what;
    }
};

// One logged-on session of a service in OMBRIX_CONFDIR, in the child.
struct Session {
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    sword rc = XAL_ERROR;
    std::vector<XALStmt *> stmts;

    Session(const PairEnv &pair, const std::string &service) {
        XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr);
        rc = XALLogon(env, err, &svc, XT(pair.user), 0, XT(pair.user_password), 0, XT(service), 0);
    }
    ~Session() {
        for (XALStmt *st : stmts) XALHandleFree(st, XAL_HTYPE_STMT);
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        XALHandleFree(err, XAL_HTYPE_ERROR);
        XALHandleFree(env, XAL_HTYPE_ENV);
    }
    XALSession *sess() const { return svc->pSession; }
    ConnectionClass *head() const { return sess()->hdbc; }
    // The session's connection to host, or NULL.
    ConnectionClass *On(const std::string &host) const {
        for (ConnectionClass *c = head(); c; c = c->nextConnection)
            if (host == c->connInfo.server) return c;
        return nullptr;
    }
    XALStmt *Prepare(const std::string &sql) {
        XALStmt *st = nullptr;
        if (XAL_AllocInContext(env, svc, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT) != 0) return nullptr;
        stmts.push_back(st);
        if (XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, XAL_DEFAULT) != 0)
            return nullptr;
        return st;
    }
    // "" when the statement ran, else the error.
    std::string Execute(XALStmt *st, ub4 iters) {
        if (XALStmtExecute(svc, st, err, iters, 0, nullptr, nullptr, XAL_DEFAULT) == 0) return "";
        const std::string e = FirstError(err);
        return e.empty() ? "failed without a reason" : e;
    }
};

bool Connected(const ConnectionClass *c) { return c && c->sock && c->status == CONN_CONNECTED; }

bool InStatementSlots(const ConnectionClass *c, const StatementClass *stmt) {
    for (int i = 0; c->stmts && i < c->num_stmts; i++)
        if (c->stmts[i] == stmt) return true;
    return false;
}

class DispatchSessionThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(StartPair(dir_.path(), &pair_, &why)) << why;
    }
    void TearDown() override { StopPair(pair_); }

    // Writes the service [name] over the pair with the given changes.
    void Service(const std::string &name, const ServiceKeys &extra) {
        std::string why;
        ASSERT_TRUE(WriteServiceFile(conf_.path(), name, pair_, extra, &why)) << why;
    }
    // Runs fn in a child process whose service files are the test's. The
    // child ends without the exit's leak check: in the sanitizer build it
    // looks for leaks once fn's sessions are gone.
    void InChild(const std::function<std::string()> &fn) {
        const ChildOutcome o = run_in_child([&] {
            setenv("OMBRIX_CONFDIR", conf_.path().c_str(), 1);
            std::string e = fn();
#ifdef __SANITIZE_ADDRESS__
            if (e.empty() && __lsan_do_recoverable_leak_check() != 0) e = "memory leaked (see the report above)";
#endif
            return e;
        });
        EXPECT_EQ(o.error, "") << o.out;
    }
    std::string Hosts(const std::string &a, const std::string &b) { return "(" + a + "|" + b + ")"; }
    std::string PairQueryOr(const std::string &host, const std::string &sql) {
        std::string out, why;
        return PairQuery(pair_, host, sql, &out, &why) ? out : "<" + why + ">";
    }

    TempDir dir_{"ombrix-pair"};
    TempDir conf_{"ombrix-dispatch-conf"};
    PairEnv pair_;
};

// Whatever order the service lists the hosts in, the master heads the chain
// with the service's share of the reads, and the other host gets the rest.
TEST_F(DispatchSessionThreadTest, LogonConnectsEveryHostWithTheMasterFirst) {
    struct Case {
        const char *name;
        bool standbyFirst;
    };
    for (const Case &c : {Case{"primary listed first", false}, Case{"standby listed first", true}}) {
        SCOPED_TRACE(c.name);
        const std::string hosts = c.standbyFirst ? Hosts(pair_.standby_host, pair_.primary_host)
                                                 : Hosts(pair_.primary_host, pair_.standby_host);
        ASSERT_NO_FATAL_FAILURE(Service("PAIR", {{"host", hosts}, {"HOSTLOADRATE", "30"}}));
        InChild([&] {
            Outcome o;
            Session s(pair_, "PAIR");
            if (s.rc != 0) return "logon: " + FirstError(s.err);
            ConnectionClass *head = s.head();
            ConnectionClass *other = head->nextConnection;
            o.Expect(pair_.primary_host == head->connInfo.server,
                     std::string("the head is ") + head->connInfo.server);
            o.Expect(other && pair_.standby_host == other->connInfo.server, "the standby follows the master");
            o.Expect(other && !other->nextConnection, "one connection per host");
            o.Expect(Connected(head) && Connected(other), "both hosts connected");
            o.Expect(head->master == head && other && other->master == head, "every connection knows the master");
            o.Expect(head->weight == 30 && other && other->weight == 70 && s.sess()->iTotalWeight == 100,
                     "weights 30/70 of 100");
            // A write and a read run, whatever connection they go to.
            XALStmt *w = s.Prepare("create table dispatch_t (v int)");
            const std::string e = w ? s.Execute(w, 1) : "prepare: " + FirstError(s.err);
            o.Expect(e == "", "the write runs: " + e);
            return o.error;
        });
        PairQueryOr(pair_.primary_host, "drop table if exists dispatch_t");
    }
}

// The standby is down when the session logs on: the logon succeeds on the
// primary alone, and the session's statements, reads too, run there.
TEST_F(DispatchSessionThreadTest, StandbyDownAtLogonLeavesTheWorkToThePrimary) {
    std::string why;
    ASSERT_TRUE(StopStandby(pair_, &why)) << why;
    ASSERT_NO_FATAL_FAILURE(Service("PAIR", {}));
    InChild([&] {
        Outcome o;
        Session s(pair_, "PAIR");
        if (s.rc != 0) return "logon: " + FirstError(s.err);
        o.Expect(pair_.primary_host == s.head()->connInfo.server && Connected(s.head()), "the primary heads");
        ConnectionClass *standby = s.On(pair_.standby_host);
        o.Expect(standby && !Connected(standby), "the standby's connection is not made");
        XALStmt *w = s.Prepare("create table standby_down_t as select 'standby-down-write' as v");
        const std::string e = w ? s.Execute(w, 1) : "prepare: " + FirstError(s.err);
        o.Expect(e == "", "the write runs: " + e);
        for (int i = 0; i < 4; i++) {
            XALStmt *r = s.Prepare("select v, 'standby-down-read' from standby_down_t");
            const std::string re = r ? s.Execute(r, 0) : "prepare: " + FirstError(s.err);
            o.Expect(re == "", "a read runs: " + re);
        }
        return o.error;
    });
    EXPECT_EQ(CountLogLines(pair_.primary_log, "'standby-down-write'"), 1);
    EXPECT_EQ(CountLogLines(pair_.primary_log, "'standby-down-read'"), 4);
}

// A host that accepts connections and never answers does not hold up the
// logon: with another host up the session begins without it; with nothing
// but such hosts it fails as having no server. A later session whose hosts
// the process's monitor does not list fails the same way.
TEST_F(DispatchSessionThreadTest, HostThatNeverAnswersIsLeftOut) {
    SilentHost silent3("127.0.0.3", pair_.port), silent4("127.0.0.4", pair_.port);
    ASSERT_TRUE(silent3.ok() && silent4.ok()) << "no listener on 127.0.0.3/4:" << pair_.port;
    ASSERT_NO_FATAL_FAILURE(Service("PAIR", {{"host", Hosts(pair_.primary_host, "127.0.0.3")}}));
    std::ofstream(conf_.file("sys_service.conf"), std::ios::app)
        << "[SILENT]\nhost=(127.0.0.3|127.0.0.4)\nport=" << pair_.port << "\ndbname=" << pair_.db
        << "\nUseDispatch=1\nMONITORINTERVAL=1\nResponseTimeout=5\n";

    // The silent host in the list of a session that has the primary too.
    InChild([&] {
        Outcome o;
        Session s(pair_, "PAIR");
        if (s.rc != 0) return "logon: " + FirstError(s.err);
        o.Expect(pair_.primary_host == s.head()->connInfo.server && Connected(s.head()), "the primary heads");
        ConnectionClass *silent = s.On("127.0.0.3");
        o.Expect(silent && !Connected(silent), "the silent host's connection is not made");
        // Hosts the monitor (started for the first session) does not list.
        Session later(pair_, "SILENT");
        o.Expect(later.rc == XAL_ERROR && FirstError(later.err) == "All servers are unavailable",
                 "a later session on unlisted hosts: " + FirstError(later.err));
        return o.error;
    });
    // Nothing but silent hosts, in a process whose monitor is theirs.
    InChild([&] {
        Session s(pair_, "SILENT");
        if (s.rc == 0) return std::string("the logon succeeded");
        const std::string e = FirstError(s.err);
        return e == "All servers are unavailable" ? std::string() : "logon error: " + e;
    });
}

// Statements moved back and forth between the connections: each runs where
// it was moved, it is in exactly one connection's statement slots, and the
// session's end frees each once (the sanitizer build tells a double free or
// a leak).
TEST_F(DispatchSessionThreadTest, StatementsMovedBetweenConnectionsAreFreedOnce) {
    ASSERT_NO_FATAL_FAILURE(Service("PAIR", {{"HOSTLOADRATE", "50"}}));
    InChild([&] {
        Outcome o;
        Session s(pair_, "PAIR");
        if (s.rc != 0) return "logon: " + FirstError(s.err);
        ConnectionClass *primary = s.On(pair_.primary_host), *standby = s.On(pair_.standby_host);
        if (!Connected(primary) || !Connected(standby)) return std::string("both hosts connected");
        std::vector<XALStmt *> reads;
        for (int i = 0; i < 3; i++) reads.push_back(s.Prepare("select " + std::to_string(i) + ", 'moved-read'"));
        for (XALStmt *st : reads) {
            if (!st) return "prepare: " + FirstError(s.err);
            for (ConnectionClass *to : {standby, primary, standby, primary}) {
                if (XAL_MoveStatement(st, to, s.err) != 0) return "move: " + FirstError(s.err);
                o.Expect(st->hstmt->hdbc == to, "the statement points to where it moved");
                o.Expect(InStatementSlots(to, st->hstmt) && !InStatementSlots(to == primary ? standby : primary,
                                                                                  st->hstmt),
                         "the statement is in the slots of its connection only");
                const std::string e = s.Execute(st, 0);
                o.Expect(e == "", std::string("a statement moved to ") + to->connInfo.server + " runs: " + e);
            }
        }
        // The same through the connection choice: reads spread 50/50.
        for (int i = 0; i < 4; i++) {
            if (pickTheConnection(reads[0], s.err) != 0) return "pick: " + FirstError(s.err);
            const std::string e = s.Execute(reads[0], 0);
            o.Expect(e == "", "a picked statement runs: " + e);
        }
        // Ended with the statements still on either connection.
        if (XAL_MoveStatement(reads[1], standby, s.err) != 0) return "move: " + FirstError(s.err);
        return o.error;
    });
    EXPECT_GE(CountLogLines(pair_.standby_log, "'moved-read'"), 6);
    EXPECT_GE(CountLogLines(pair_.primary_log, "'moved-read'"), 6);
}

// Outside autocommit a read on the standby opens a transaction there; the
// session's commit or rollback ends it after the master's.
TEST_F(DispatchSessionThreadTest, TransactionEndEndsTheReadTransactionsOfTheOtherConnections) {
    ASSERT_NO_FATAL_FAILURE(Service("PAIR", {{"AutoCommit", "0"}}));
    for (const char *end : {"commit", "rollback"}) {
        SCOPED_TRACE(end);
        InChild([&] {
            Outcome o;
            Session s(pair_, "PAIR");
            if (s.rc != 0) return "logon: " + FirstError(s.err);
            ConnectionClass *standby = s.On(pair_.standby_host);
            if (!Connected(standby)) return std::string("the standby is connected");
            XALStmt *r = s.Prepare("select 'read-in-transaction'");
            if (!r || XAL_MoveStatement(r, standby, s.err) != 0) return "move: " + FirstError(s.err);
            const std::string e = s.Execute(r, 0);
            o.Expect(e == "", "the read runs: " + e);
            o.Expect(CC_is_in_trans(standby), "the read opened a transaction on the standby");
            const std::string pid = std::to_string(standby->be_pid);
            const std::string state = "select state from pg_stat_activity where pid = " + pid;
            o.Expect(PairQueryOr(pair_.standby_host, state) == "idle in transaction", "the standby waits in it");
            const sword rc = std::string(end) == "commit" ? XALTransCommit(s.svc, s.err, 0)
                                                          : XALTransRollback(s.svc, s.err, 0);
            o.Expect(rc == 0, std::string(end) + ": " + FirstError(s.err));
            o.Expect(!CC_is_in_trans(standby), "the standby's transaction is over");
            o.Expect(PairQueryOr(pair_.standby_host, state) == "idle", "the standby's session is idle");
            return o.error;
        });
    }
}

}  // namespace
}  // namespace ombrix::test
