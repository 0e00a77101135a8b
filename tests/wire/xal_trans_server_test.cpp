// Explicit transactions of a session against the test server, straight and
// through the front: what a second session sees, isolation flags, the
// autocommit mode they leave, commits of work that was rolled back or lost,
// statements of another session, and the refused two-phase calls.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "connection/socket.h"
#ifndef _WIN32
#include "fault_proxy.h"
#endif
#include "statement/fetch.h"
#include "statement/statement.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalTrans : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        Admin("create table " + table + " (id int)");
        Admin("grant all on " + table + " to public");
        conn = svc->pSession->hdbc;
    }
    std::string Count() { return Rows("select count(*) from " + table); }
    std::string Insert() { return Run("insert into " + table + " values (1)") == 0 ? "" : Error(); }
    // The session's isolation as its own server session reports it.
    std::string ServerIsolation() {
        QResultClass *res = DBC_send_query(conn, "show transaction_isolation", nullptr, 0);
        std::string v = "<none>";
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            v = static_cast<const char *>(res->backend_tuples[0].value);
        QR_Destructor(res, false);
        return v;
    }

    // A second session logged on through a service section whose
    // connections take `properties`; NULL (with a failure) when refused.
    XALSvcCtx *LogonSection(const std::string &properties) {
        conf_ = std::make_unique<TempDir>("ombrix-trans-conf");
        std::ofstream(conf_->file("sys_service.conf"))
            << "[trans]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << Port() << "\nExtendedProperties=\""
            << properties << "\"\n";
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        XALSvcCtx *out = nullptr;
        EXPECT_EQ(XALLogon(env, err, &out, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("trans"), 0), 0)
            << Error();
        unsetenv("OMBRIX_CONFDIR");
        return out;
    }

    ConnectionClass *conn = nullptr;
    std::unique_ptr<TempDir> conf_;
};

TEST_P(XalTrans, WorkIsSeenByAnotherSessionOnlyAfterCommit) {
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0);
    EXPECT_FALSE(CC_is_in_autocommit(conn));
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "0");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
    EXPECT_TRUE(CC_is_in_autocommit(conn));

    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Insert(), "");
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
    EXPECT_TRUE(CC_is_in_autocommit(conn));

    // Back in autocommit: each statement is seen at once.
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "2");
}

TEST_P(XalTrans, SecondStartInsideATransactionIsRefused) {
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(XALTransStart(svc, err, 0, 0), XAL_ERROR);
    sb4 code = 0;
    EXPECT_NE(Error(&code).find("already"), std::string::npos) << "the refusal says why: '" << Error() << "'";
    EXPECT_NE(code, 0);
    // The open transaction is untouched.
    EXPECT_TRUE(CC_is_in_trans(conn));
    EXPECT_EQ(Count(), "0");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
}

// The flags are bits: serializable wins over read committed; no isolation
// bit leaves the level as it was.
TEST_P(XalTrans, IsolationFlags) {
    struct Case {
        const char *name;
        ub4 flags;
        uint32_t isolation;
        const char *server;
    } cases[] = {
        {"serializable", 1024, 8, "serializable"},
        {"read committed", 256, 2, "read committed"},
        {"serializable with other bits", 1024 | 256 | 1, 8, "serializable"},
        {"no isolation bit keeps serializable", 1, 8, "serializable"},
        {"read committed by 512", 512, 2, "read committed"},
        {"no flags keep read committed", 0, 2, "read committed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(XALTransStart(svc, err, 0, c.flags), 0);
        EXPECT_EQ(conn->isolation, c.isolation);
        EXPECT_EQ(ServerIsolation(), c.server);
        ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    }
}

// A session without AutoCommit stays out of autocommit after a commit; a
// rollback switches autocommit on whatever the session says.
TEST_P(XalTrans, AutocommitAfterTheEnd) {
    svc->pSession->AutoCommit = 0;
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_FALSE(CC_is_in_autocommit(conn));
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "0");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0);
    EXPECT_EQ(Count(), "1");
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
}

TEST_P(XalTrans, TwoPhaseAndDetachAreRefused) {
    using Call = sword (*)(XALSvcCtx *, XALError *, ub4);
    for (Call call : {&XALTransPrepare, &XALTransDetach}) {
        EXPECT_EQ(call(svc, err, 0), XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(Error(&code), "feature not yet implemented");
        EXPECT_EQ(code, 733);
        EXPECT_EQ(call(svc, nullptr, 0), XAL_INVALID_HANDLE);
        EXPECT_EQ(call(nullptr, err, 0), XAL_INVALID_HANDLE);
    }
    EXPECT_EQ(XALTransStart(nullptr, err, 0, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALTransCommit(nullptr, err, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALTransRollback(nullptr, err, 0), XAL_INVALID_HANDLE);
}

// Work of the transaction is rolled back by the engine (a statement fails
// alone, or as one iteration of an array insert; a query executed early to
// describe it is recycled). Where the rollback took the transaction's
// earlier work with it, the commit fails and says so; where the work was
// kept, the commit keeps it: the commit's result always matches what the
// server kept.
TEST_P(XalTrans, CommitAfterAFailedStatementMatchesWhatTheServerKept) {
    Admin("alter table " + table + " add primary key (id)");
    for (const int how : {1, 5, 0}) {
        SCOPED_TRACE(how == 1   ? "a failed statement"
                     : how == 5 ? "a failed array iteration"
                                : "an early-executed query recycled");
        Admin("delete from " + table);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
        ASSERT_EQ(Run("insert into " + table + " values (100)"), 0) << Error();
        if (how == 0) {
            // The engine's state after a query ran early to describe its
            // result; the next prepare recycles it.
            XALStmt *st = Prepared("select id from " + table);
            ASSERT_NE(st, nullptr);
            st->hstmt->status = STMT_PREMATURE;
            st->hstmt->miscinfo |= STMT_MISC_QUERY;
            const std::string again = "select 1";
            EXPECT_EQ(XALStmtPrepare(st, err, XT(again), static_cast<ub4>(again.size()), 0, 0), 0) << Error();
            XALHandleFree(st, XAL_HTYPE_STMT);
        } else {
            XALStmt *st = Prepared("insert into " + table + " values (:1)");
            ASSERT_NE(st, nullptr);
            int ids[5] = {100, 2, 2, 3, 4};
            int *first = how == 1 ? ids : ids + 1;
            ASSERT_EQ(XALBindByPos(st, nullptr, err, 1, first, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                   XAL_DEFAULT),
                      0);
            EXPECT_EQ(XALStmtExecute(svc, st, err, how == 1 ? 1 : 4, 0, nullptr, nullptr, 0), XAL_ERROR);
            XALHandleFree(st, XAL_HTYPE_STMT);
        }
        const sword rc = XALTransCommit(svc, err, 0);
        const std::string kept = Rows("select id from " + table + " where id = 100");
        if (rc == XAL_SUCCESS) {
            EXPECT_EQ(kept, "100") << "the commit succeeded but the transaction's earlier insert is gone";
        } else {
            EXPECT_EQ(rc, XAL_ERROR);
            EXPECT_EQ(kept, "");
            EXPECT_NE(Error().find("rolled back"), std::string::npos) << Error();
            // The session goes on: the next transaction commits.
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
            EXPECT_EQ(Run("insert into " + table + " values (7)"), 0) << Error();
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
            EXPECT_EQ(Rows("select id from " + table), "7");
        }
    }
}

// The connection is lost inside the transaction: the statement that finds
// the loss reports it, and the commit that follows fails (3114) instead of
// saying the lost work is committed, with and without UseHA.
TEST_P(XalTrans, CommitAfterTheConnectionWasLostFails) {
    for (const char ha : {0, 1}) {
        SCOPED_TRACE(ha ? "UseHA" : "no UseHA");
        Admin("delete from " + table);
        if (!svc) {
            ASSERT_TRUE(Logon(&svc));
        }
        svc->pSession->UseHA = ha;
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
        EXPECT_EQ(Insert(), "");
        Admin("select pg_terminate_backend(" + std::to_string(svc->pSession->hdbc->be_pid) + ")");
        EXPECT_NE(Insert(), "");
        EXPECT_EQ(ErrorCode(), 3114) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR) << "rows on the server: " << Count();
        EXPECT_EQ(ErrorCode(), 3114) << Error();
        EXPECT_EQ(Count(), "0");
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        svc = nullptr;
    }
}

// The application goes on in its transaction after the work was lost, so
// the engine begins a transaction for the next statement by itself: that
// begin does not hide the loss, nor does a commit the engine makes for its
// own work (a large-object read in a transaction of its own), and a schema
// change that commits the transaction by itself (AutoCommitDDL) fails with
// the loss and runs nothing. The commit fails, takes the later work with it
// and ends the transaction (the session is back in autocommit); the
// application's own start of a transaction after a loss starts afresh.
TEST_P(XalTrans, WorkAfterTheLossDoesNotHideTheLostWork) {
    const std::string loid = Rows("select lo_from_bytea(0, 'hello')");
    const std::string ddlTable = table + "_ddl";
    struct Step {
        const char *name;
        std::function<void(bool sessionLost)> run;
    };
    const Step steps[] = {
        {"an insert", [&](bool) { ASSERT_EQ(Run("insert into " + table + " values (7)"), 0) << Error(); }},
        {"a large-object read",
         [&](bool) {
             XALStmt *st = NewStmt();
             ASSERT_NE(st, nullptr);
             char buf[8] = {};
             ReadBytes_Blob(st->hstmt, static_cast<uint32_t>(std::stoul(loid)), buf, 0, 5);
             XALHandleFree(st, XAL_HTYPE_STMT);
         }},
        {"a schema change under AutoCommitDDL",
         [&](bool sessionLost) {
             svc->pSession->AutoCommitDDL = 1;
             EXPECT_EQ(Run("create table " + ddlTable + " (id int)"), XAL_ERROR);
             svc->pSession->AutoCommitDDL = 0;
             if (sessionLost)
                 EXPECT_EQ(ErrorCode(), 3114) << Error();
             else
                 EXPECT_NE(Error().find("rolled back"), std::string::npos) << Error();
             EXPECT_EQ(Rows("select to_regclass('" + ddlTable + "') is null"), "t") << "the schema change ran";
             Admin("drop table if exists " + ddlTable);
         }},
    };
    for (const bool sessionLost : {false, true}) {
        SCOPED_TRACE(sessionLost ? "session lost (UseHA)" : "statement failed");
        // From 4.1 the server keeps the transaction after a failed statement.
        if (!sessionLost && Front()) continue;
        svc->pSession->UseHA = 1;
        const auto lose = [&] {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
            ASSERT_EQ(Run("insert into " + table + " values (100)"), 0) << Error();
            if (sessionLost) {
                Admin("select pg_terminate_backend(" + std::to_string(svc->pSession->hdbc->be_pid) + ")");
                EXPECT_NE(Run("insert into " + table + " values (5)"), 0);
                EXPECT_EQ(ErrorCode(), 3114) << Error();
            } else {
                EXPECT_EQ(Run("insert into " + table + " values (1/0)"), XAL_ERROR);
            }
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            Admin("delete from " + table);
            lose();
            step.run(sessionLost);
            EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR) << "rows on the server: " << Count();
            if (sessionLost)
                EXPECT_EQ(ErrorCode(), 3114) << Error();
            else
                EXPECT_NE(Error().find("rolled back"), std::string::npos) << Error();
            EXPECT_EQ(Count(), "0");
            EXPECT_EQ(Run("insert into " + table + " values (8)"), 0) << Error();
            EXPECT_EQ(Rows("select id from " + table), "8");
        }
        if (sessionLost) continue;
        Admin("delete from " + table);
        lose();
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        EXPECT_EQ(Run("insert into " + table + " values (9)"), 0) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows("select id from " + table + " order by id"), "9");
    }
    Admin("select lo_unlink(" + loid + ")");
}

// A schema change under AutoCommitDDL commits the open transaction before
// it and its own work after it: a commit the server refuses (a deferred
// unique check) fails the execute as the application's commit would fail,
// and the transaction's rows are rolled back. Refused before, the change
// does not run; refused after (the change runs in autocommit once the
// transaction is over), it fails with the server's reason and is rolled
// back with its own work.
TEST_P(XalTrans, SchemaChangeFailsWhenTheServerRefusesItsCommit) {
    const std::string deferred = table + "_deferred";
    const std::string ddlTable = table + "_ddl";
    const std::string twice = table + "_twice";
    Admin("create table " + deferred + " (id int, constraint " + deferred +
          "_u unique (id) deferrable initially deferred)");
    Admin("grant all on " + deferred + " to public");
    Admin("create function " + twice + "() returns int language sql as 'insert into " + deferred +
          " values (1), (1); select 1'");
    const std::string ids = "select coalesce(string_agg(id::text, ',' order by id), '') from " + deferred;
    const struct {
        const char *name;
        std::string work;
        std::string change;
        const char *kept;
        const char *error;
    } cases[] = {
        {"refused before the change", "insert into " + deferred + " values (1), (1)",
         "create table " + ddlTable + " (id int)", "", "rolled back"},
        // The work before the change was committed before it.
        {"refused after the change", "insert into " + deferred + " values (2)",
         "create table " + ddlTable + " as select " + twice + "() as id", "2", "duplicate key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + deferred);
        Admin("drop table if exists " + ddlTable);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run(c.work), 0) << Error();
        svc->pSession->AutoCommitDDL = 1;
        EXPECT_EQ(Run(c.change), XAL_ERROR);
        svc->pSession->AutoCommitDDL = 0;
        EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
        EXPECT_EQ(Rows("select to_regclass('" + ddlTable + "') is null"), "t") << "the schema change was kept";
        EXPECT_EQ(Rows(ids), c.kept);
        // The transaction is over: later work commits on its own.
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_EQ(Run("insert into " + deferred + " values (3)"), 0) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows(ids), std::string(c.kept) + (*c.kept ? "," : "") + "3");
    }
    Admin("drop table if exists " + ddlTable);
    Admin("drop function " + twice);
    Admin("drop table " + deferred);
}

// A schema change whose commit the server refuses reports the server's
// reason however many notices the transaction gathered before it.
TEST_P(XalTrans, SchemaChangeCommitReasonAfterWarnings) {
    const std::string deferred = table + "_warned";
    const std::string ddlTable = table + "_ddl";
    Admin("create table " + deferred + " (id int, constraint " + deferred +
          "_u unique (id) deferrable initially deferred)");
    Admin("grant all on " + deferred + " to public");
    Admin("drop table if exists " + ddlTable);
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    ASSERT_EQ(Run("insert into " + deferred + " values (1), (1)"), 0) << Error();
    for (int i = 0; i < 20; i++) EXPECT_GE(Run("do $$begin raise warning 'w'; end$$"), 0) << Error();
    svc->pSession->AutoCommitDDL = 1;
    EXPECT_EQ(Run("create table " + ddlTable + " (id int)"), XAL_ERROR);
    svc->pSession->AutoCommitDDL = 0;
    EXPECT_NE(Error().find("duplicate key"), std::string::npos) << Error();
    if (CC_is_in_trans(conn)) XALTransRollback(svc, err, 0);
    Admin("drop table if exists " + ddlTable);
    Admin("drop table " + deferred);
}

// A schema change under AutoCommitDDL ends the application's transaction
// as XALTransCommit does: in a session with AutoCommit, the session is then
// back in autocommit and later work commits on its own.
TEST_P(XalTrans, SchemaChangeCommitReturnsTheSessionToAutocommit) {
    const std::string ddlTable = table + "_ddl";
    Admin("drop table if exists " + ddlTable);
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
    EXPECT_EQ(Insert(), "");
    svc->pSession->AutoCommitDDL = 1;
    EXPECT_EQ(Run("create table " + ddlTable + " (id int)"), 0) << Error();
    svc->pSession->AutoCommitDDL = 0;
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(svc->pSession->isInWriteTransaction, 0);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    EXPECT_EQ(Insert(), "");
    EXPECT_EQ(Count(), "2") << "work after the schema change is left in a transaction nobody commits";
    // A transaction left open would hold its locks against the drops below.
    if (CC_is_in_trans(conn)) XALTransRollback(svc, err, 0);
    Admin("drop table if exists " + ddlTable);
}

// A commit the server refuses (a deferred unique check) ends the
// transaction: the error gives the server's reason, and the session goes
// back to its own mode as after any commit. With AutoCommit, later work
// commits on its own and a new transaction can start; without, later work
// is a new transaction whose commit succeeds.
TEST_P(XalTrans, RefusedCommitEndsTheTransaction) {
    const std::string deferred = table + "_refused";
    Admin("create table " + deferred + " (id int, constraint " + deferred +
          "_u unique (id) deferrable initially deferred)");
    Admin("grant all on " + deferred + " to public");
    const std::string ids = "select coalesce(string_agg(id::text, ',' order by id), '') from " + deferred;
    for (const char autoCommit : {1, 0}) {
        SCOPED_TRACE(autoCommit ? "session with AutoCommit" : "session without AutoCommit");
        Admin("delete from " + deferred);
        svc->pSession->AutoCommit = autoCommit;
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run("insert into " + deferred + " values (1), (1)"), 0) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR);
        EXPECT_NE(Error().find("duplicate key"), std::string::npos) << Error();
        EXPECT_EQ(CC_is_in_autocommit(conn), autoCommit == 1);
        EXPECT_EQ(Run("insert into " + deferred + " values (3)"), 0) << Error();
        if (!autoCommit) {
            EXPECT_EQ(Rows(ids), "") << "work of the next transaction is seen before its commit";
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        }
        EXPECT_EQ(Rows(ids), "3") << "work after the refused commit is not committed";
        if (autoCommit) {
            EXPECT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
            EXPECT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
        }
    }
    svc->pSession->AutoCommit = 1;
    if (CC_is_in_trans(conn)) XALTransRollback(svc, err, 0);
    Admin("drop table " + deferred);
}

// Each refused commit reports its own reason, however many came before it
// in the session.
TEST_P(XalTrans, EveryRefusedCommitReportsItsOwnReason) {
    constexpr int kCommits = 8;
    const auto name = [&](int k) { return table + "_refused" + std::to_string(k); };
    for (int k = 1; k <= kCommits; k++) {
        Admin("create table " + name(k) + " (id int unique deferrable initially deferred)");
        Admin("grant all on " + name(k) + " to public");
    }
    for (int k = 1; k <= kCommits; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run("insert into " + name(k) + " values (1), (1)"), 0) << Error();
        EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR);
        EXPECT_NE(Error().find(name(k) + "_id_key"), std::string::npos) << Error();
    }
    for (int k = 1; k <= kCommits; k++) Admin("drop table " + name(k));
}

// With RollbackLevel=1 from a service section, a statement that fails on
// the server inside a transaction is rolled back to its statement
// savepoint: the transaction goes on, and the work before and after the
// failure is committed. A server without statement savepoints rolls the
// whole transaction back instead, and its commit reports the loss.
TEST_P(XalTrans, FailedStatementRollsBackToItsSavepoint) {
    XALSvcCtx *rb = LogonSection("RollbackLevel=1");
    ASSERT_NE(rb, nullptr);
    const bool savepoints = DBC_version_ge(rb->pSession->hdbc, 6, 1, 1);
    const struct {
        const char *name;
        std::string sql;
    } cases[] = {
        {"error while executing", "insert into " + table + " values (1/0)"},
        {"unknown table", "insert into xt_no_such_table values (1)"},
        {"syntax error", "insert into " + table + " valuesx (1)"},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        k += 10;
        const std::string first = std::to_string(k), after = std::to_string(k + 1);
        ASSERT_EQ(XALTransStart(rb, err, 0, 0), 0) << Error();
        ASSERT_EQ(Run("insert into " + table + " values (" + first + ")", 1, rb), 0) << Error();
        EXPECT_EQ(Run(c.sql, 1, rb), XAL_ERROR);
        EXPECT_EQ(Run("insert into " + table + " values (" + after + ")", 1, rb), 0) << Error();
        const sword committed = XALTransCommit(rb, err, 0);
        if (savepoints) {
            EXPECT_EQ(committed, 0) << Error();
            EXPECT_EQ(Rows("select id from " + table + " where id in (" + first + ", " + after + ") order by id"),
                      first + ";" + after);
        } else {
            EXPECT_EQ(committed, XAL_ERROR) << "the lost transaction is reported at its commit";
            EXPECT_EQ(Rows("select id from " + table + " where id in (" + first + ", " + after + ")"), "");
        }
    }
    XALLogoff(rb, err);
    XALHandleFree(rb, XAL_HTYPE_SVCCTX);
}

// With two sessions a statement runs on the service context it is executed
// with, whichever context was the environment's current one when it was
// allocated: an idle statement moves to that session and runs inside its
// transaction. One awaiting its pieces on its session is refused on the
// other, nothing runs there, and it goes on on its own.
TEST_P(XalTrans, StatementRunsOnTheSessionItIsExecutedWith) {
    XALSvcCtx *svc2 = nullptr;
    ASSERT_TRUE(Logon(&svc2));  // the environment's current context now
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    XALStmt *st = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
    const std::string sql = "insert into " + table + " values (1)";
    ASSERT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0), 0) << Error();

    EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Count(), "0") << "outside the transaction of the context it was executed with";
    EXPECT_EQ(XALTransRollback(svc, err, 0), 0);
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(XALStmtExecute(svc2, st, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Count(), "1");
    EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Count(), "2");
    XALHandleFree(st, XAL_HTYPE_STMT);

    XALStmt *pieces = Prepared("insert into " + table + " values (length(:v))");
    ASSERT_NE(pieces, nullptr);
    XALBind *bind = nullptr;
    char unused[16];
    ASSERT_EQ(XALBindByPos(pieces, &bind, err, 1, unused, sizeof unused, SQLT_CHR, nullptr, nullptr, nullptr, 0,
                           nullptr, XAL_DATA_AT_EXEC),
              0)
        << Error();
    ASSERT_EQ(XALStmtExecute(svc, pieces, err, 1, 0, nullptr, nullptr, 0), XAL_NEED_DATA) << Error();
    EXPECT_EQ(XALStmtExecute(svc2, pieces, err, 1, 0, nullptr, nullptr, 0), XAL_ERROR);
    EXPECT_NE(Error().find("another session"), std::string::npos) << Error();
    ub4 len = 3;
    sb2 ind = 0;
    ub2 rcode = 0;
    ASSERT_EQ(XALStmtSetPieceInfo(bind, XAL_HTYPE_BIND, err, "abc", &len, XAL_LAST_PIECE, &ind, &rcode), 0)
        << Error();
    EXPECT_EQ(XALStmtExecute(svc, pieces, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Rows("select id from " + table + " order by id"), "1;1;3");
    XALHandleFree(pieces, XAL_HTYPE_STMT);
    XALLogoff(svc2, err);
    XALHandleFree(svc2, XAL_HTYPE_SVCCTX);
}

// The loss of a connection found by poll() on its socket, and a relay that
// cuts one: POSIX only.
#ifndef _WIN32
// Whether the peer of the connection's socket has closed its end, looked
// at for up to 10 s.
bool PeerClosed(const ConnectionClass *c) {
    for (int i = 0; i < 1000; i++) {
        pollfd p{};
        p.fd = c->sock ? c->sock->socket : -1;
        p.events = POLLRDHUP;
        if (p.fd < 0) return false;
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The session's server session ends (its backend terminated) while the
// connection is idle, inside a transaction for a commit or a rollback: the
// transaction call that finds the loss fails with the execute's 3114, never
// with the socket's number, and the commit or rollback says that the
// transaction was lost with the connection. Nothing of it is stored.
TEST_P(XalTrans, TransactionCallOnALostConnectionReportsTheLoss) {
    static const struct {
        const char *name;
        sword (*call)(XALSvcCtx *, XALError *);
        bool in_transaction;  // a transaction with a row is open when the backend goes
    } cases[] = {
        {"commit", [](XALSvcCtx *s, XALError *e) { return XALTransCommit(s, e, 0); }, true},
        {"rollback", [](XALSvcCtx *s, XALError *e) { return XALTransRollback(s, e, 0); }, true},
        {"start", [](XALSvcCtx *s, XALError *e) { return XALTransStart(s, e, 0, 0); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        if (!svc) {
            ASSERT_TRUE(Logon(&svc));
        }
        ConnectionClass *lost = svc->pSession->hdbc;
        if (c.in_transaction) {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
            ASSERT_EQ(Insert(), "");
        }
        Admin("select pg_terminate_backend(" + std::to_string(lost->be_pid) + ")");
        ASSERT_TRUE(PeerClosed(lost)) << "the server never closed the connection";
        EXPECT_EQ(c.call(svc, err), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 3114) << Error();
        if (c.in_transaction) {
            EXPECT_NE(Error().find("lost inside a transaction"), std::string::npos) << Error();
        }
        EXPECT_EQ(Count(), "0");
        XALLogoff(svc, err);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        svc = nullptr;
    }
}

// The connection is cut after the commit went out, before its answer came
// back: the commit fails with 3114 and says that whether the transaction
// was committed is not known, never that it was lost: the server did
// commit it.
TEST_P(XalTrans, CommitCutBeforeItsAnswerSaysItsOutcomeIsNotKnown) {
    FaultProxy proxy("127.0.0.1", Port());
    ASSERT_TRUE(proxy.ok()) << proxy.why();
    XALSvcCtx *cut = nullptr;
    const std::string dblink = "127.0.0.1:" + std::to_string(proxy.port()) + "/" + env_.db;
    ASSERT_EQ(XALLogon(env, err, &cut, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(dblink), 0), 0) << Error();
    ASSERT_EQ(XALTransStart(cut, err, 0, 0), 0) << Error();
    ASSERT_EQ(Run("insert into " + table + " values (1)", 1, cut), 0) << Error();
    proxy.CutFromNow(1, FaultProxy::Side::Server);
    EXPECT_EQ(XALTransCommit(cut, err, 0), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 3114) << Error();
    EXPECT_NE(Error().find("not known"), std::string::npos) << Error();
    EXPECT_EQ(Count(), "1");
    XALLogoff(cut, err);
    XALHandleFree(cut, XAL_HTYPE_SVCCTX);
}
#endif

INSTANTIATE_TEST_SUITE_P(Roads, XalTrans, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
