// A dispatch session through a failover: the primary stopped at once and
// the standby promoted. Outside a transaction the application goes on,
// on the new master; a statement that may have reached the lost master, or
// a transaction open there, fails with the loss reported and nothing runs
// twice; the next transaction commits on the new master.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "dispatch_session.h"
#include "pair.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

constexpr sb4 kLost = 3114;

class DispatchFailoverThreadTest : public PairSessionTest {
protected:
    void SetUp() override {
        PairSessionTest::SetUp();
        if (HasFatalFailure()) return;
        std::string why, out;
        ASSERT_TRUE(PairQuery(pair_, pair_.primary_host,
                              "create table ft (th int, i int, tag text); grant all on ft to \"" + pair_.user +
                                  "\"",
                              &out, &why))
            << why;
    }

    // The primary stopped at once, the standby promoted.
    std::string FailOver() {
        std::string why;
        if (!KillPrimary(pair_, &why)) return "kill: " + why;
        if (!Promote(pair_, &why)) return "promote: " + why;
        return "";
    }

    // Rows of ft with the tag on the new master.
    std::string RowsOnNewMaster(const std::string &tag) {
        return PairValue(pair_, pair_.standby_host, "select count(*) from ft where tag = '" + tag + "'");
    }

};

// Idle through the failover, the next statement (a read the master takes)
// runs on the new master.
TEST_F(DispatchFailoverThreadTest, IdleSessionsNextStatementRunsOnTheNewMaster) {
    InChild({{"HOSTLOADRATE", "100"}}, [this](DispatchSession &s) -> std::string {
        if (s.Run("select 'tg_before'") != 0) return "before: " + s.Error();
        if (std::string f = FailOver(); !f.empty()) return f;
        std::string v;
        if (s.Run("select 'tg_after'", nullptr, &v) != 0) return "after: " + s.Error();
        if (v != "tg_after") return "after read " + v;
        return "";
    });
    EXPECT_EQ(WaitLogLines(pair_.standby_log, "tg_after", 1), 1);
    EXPECT_EQ(CountLogLines(pair_.primary_log, "tg_after"), 0);
}

// Outside a transaction the application goes on: writes before and after
// the failover are all there, each once.
TEST_F(DispatchFailoverThreadTest, OutsideATransactionWritesGoOn) {
    InChild({}, [this](DispatchSession &s) -> std::string {
        if (s.Run("insert into ft values (0, 1, 'tg_out_a')") != 0) return "a: " + s.Error();
        if (std::string f = FailOver(); !f.empty()) return f;
        if (s.Run("insert into ft values (0, 2, 'tg_out_b')") != 0) return "b: " + s.Error();
        if (s.Run("insert into ft values (0, 3, 'tg_out_c')") != 0) return "c: " + s.Error();
        std::string v;
        if (s.Run("select count(*) from ft where tag like 'tg_out_%'", nullptr, &v) != 0) return "count: " + s.Error();
        if (v != "3") return "the session counts " + v + " rows";
        return "";
    });
    for (const char *tag : {"tg_out_a", "tg_out_b", "tg_out_c"}) EXPECT_EQ(RowsOnNewMaster(tag), "1") << tag;
}

// A read running on the master when it is stopped either returned its rows
// before or fails with the loss reported; it never runs again on the new
// master.
TEST_F(DispatchFailoverThreadTest, ReadRunningWhenTheMasterGoesIsNotRunAgain) {
    InChild({{"HOSTLOADRATE", "100"}}, [this](DispatchSession &s) -> std::string {
        std::atomic<sword> rc{1};
        sb4 code = 0;
        std::thread reader([&] {
            sb4 c = 0;
            rc = s.Run("select pg_sleep(5), 'tg_sleeping'", &c);
            code = c;
        });
        // The read is running once the server shows it active.
        std::string active;
        for (int i = 0; i < 200 && active != "1"; i++) {
            active = PairValue(pair_, pair_.primary_host,
                               "select count(*) from pg_stat_activity where state = 'active' and query like "
                               "'%pg_sleep(5), ''tg_sleeping''%' and pid <> pg_backend_pid()");
            if (active != "1") std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string f = active == "1" ? FailOver() : "the read never showed as active";
        reader.join();
        if (!f.empty()) return f;
        if (rc != 0 && code != kLost) return "the read failed with " + s.Error();
        std::string v;
        if (s.Run("select 'tg_sleep_after'", nullptr, &v) != 0) return "after: " + s.Error();
        return "";
    });
    EXPECT_EQ(CountLogLines(pair_.standby_log, "tg_sleeping"), 0);
    EXPECT_EQ(WaitLogLines(pair_.standby_log, "tg_sleep_after", 1), 1);
}

// A transaction open on the master when it is lost fails with the loss
// reported, its statement is not run again, nothing of it commits; the
// application's next transaction commits on the new master.
TEST_F(DispatchFailoverThreadTest, TransactionOpenWhenTheMasterGoesFailsAndTheNextOneCommits) {
    InChild({}, [this](DispatchSession &s) -> std::string {
        if (XALTransStart(s.svc(), s.err(), 0, 0) != 0) return "start: " + s.Error();
        if (s.Run("insert into ft values (0, 1, 'tg_tx_a')") != 0) return "a: " + s.Error();
        if (std::string f = FailOver(); !f.empty()) return f;
        sb4 code = 0;
        if (s.Run("insert into ft values (0, 2, 'tg_tx_b')", &code) == 0) return "b ran in a lost transaction";
        if (code != kLost) return "b: " + s.Error();
        // Whatever the rollback of a lost transaction answers, it ends it.
        XALTransRollback(s.svc(), s.err(), 0);
        if (XALTransStart(s.svc(), s.err(), 0, 0) != 0) return "next start: " + s.Error();
        if (s.Run("insert into ft values (0, 3, 'tg_tx_c')") != 0) return "c: " + s.Error();
        if (XALTransCommit(s.svc(), s.err(), 0) != 0) return "commit: " + s.Error();
        return "";
    });
    // Read before the checks below add their own lines to that log.
    EXPECT_EQ(CountLogLines(pair_.standby_log, "tg_tx_b"), 0);
    EXPECT_EQ(RowsOnNewMaster("tg_tx_a"), "0");
    EXPECT_EQ(RowsOnNewMaster("tg_tx_b"), "0");
    EXPECT_EQ(RowsOnNewMaster("tg_tx_c"), "1");
}

// Committing after the loss, instead of rolling back, does not report the
// lost transaction committed.
TEST_F(DispatchFailoverThreadTest, CommitOfATransactionLostWithTheMasterFails) {
    InChild({}, [this](DispatchSession &s) -> std::string {
        if (XALTransStart(s.svc(), s.err(), 0, 0) != 0) return "start: " + s.Error();
        if (s.Run("insert into ft values (0, 1, 'tg_lost_a')") != 0) return "a: " + s.Error();
        if (std::string f = FailOver(); !f.empty()) return f;
        sb4 code = 0;
        s.Run("insert into ft values (0, 2, 'tg_lost_b')", &code);
        if (code != kLost) return "b: " + s.Error();
        if (XALTransCommit(s.svc(), s.err(), 0) == 0) return "the lost transaction's commit succeeded";
        return "";
    });
    EXPECT_EQ(RowsOnNewMaster("tg_lost_a"), "0");
    EXPECT_EQ(RowsOnNewMaster("tg_lost_b"), "0");
}

// Catalog reads follow the failover too: the arguments of a routine listed
// before it, then a table's columns, are read on the new master.
TEST_F(DispatchFailoverThreadTest, CatalogReadsRunOnTheNewMaster) {
    std::string out, why;
    ASSERT_TRUE(PairQuery(pair_, pair_.primary_host,
                          "create function \"FT_ARGS\"(a int, b text) returns int language sql as 'select 1'", &out,
                          &why))
        << why;
    InChild({}, [this](DispatchSession &s) -> std::string {
        XALDescribe *dsc = nullptr;
        if (XALHandleAlloc(s.env(), reinterpret_cast<void **>(&dsc), XAL_HTYPE_DESCRIBE, 0, nullptr) != 0)
            return "no describe handle";
        const std::string schema = "PUBLIC";
        if (XALDescribeAny(s.svc(), s.err(), const_cast<char *>(schema.c_str()), static_cast<ub4>(schema.size()), 0,
                           0, XAL_PTYPE_SCHEMA, dsc) != 0)
            return "schema: " + s.Error();
        XALParam *list = nullptr;
        ub4 count = 0;
        XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &list, nullptr, XAL_ATTR_PARAM, nullptr);
        XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, nullptr);
        void *routine = nullptr;
        for (ub4 pos = 0; list && pos < count && !routine; pos++) {
            void *e = nullptr;
            const XalText *name = nullptr;
            ub4 size = 0;
            if (XALParamGet(list, XAL_DTYPE_PARAM, s.err(), &e, pos) != 0) break;
            XALAttrGet(e, XAL_DTYPE_PARAM, &name, &size, XAL_ATTR_NAME, s.err());
            if (std::string(reinterpret_cast<const char *>(name), size) == "FT_ARGS") routine = e;
        }
        if (!routine) return "FT_ARGS is not listed";
        if (std::string f = FailOver(); !f.empty()) return f;
        void *args = nullptr;
        ub2 n = 0;
        if (XALAttrGet(routine, XAL_DTYPE_PARAM, &args, nullptr, XAL_ATTR_LIST_ARGUMENTS, s.err()) != 0)
            return "arguments: " + s.Error();
        XALAttrGet(args, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_PARAMS, s.err());
        // a, b and the value it returns.
        if (n != 3) return "FT_ARGS has " + std::to_string(n) + " arguments";
        const std::string table = "\"ft\"";
        if (XALDescribeAny(s.svc(), s.err(), const_cast<char *>(table.c_str()), static_cast<ub4>(table.size()), 0, 0,
                           XAL_PTYPE_TABLE, dsc) != 0)
            return "table: " + s.Error();
        XALAttrGet(dsc, XAL_HTYPE_DESCRIBE, &count, nullptr, XAL_ATTR_PARAM_COUNT, nullptr);
        XALHandleFree(dsc, XAL_HTYPE_DESCRIBE);
        if (count != 3) return "ft has " + std::to_string(count) + " columns";
        return "";
    });
}

}  // namespace
}  // namespace ombrix::test
