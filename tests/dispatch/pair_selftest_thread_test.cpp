// The replication pair the dispatch tests run on: what is committed on the
// primary can be read on the standby at once, each server logs what it ran,
// and after the primary is killed and the standby promoted (or the standby
// stopped) the remaining server takes writes without waiting for a standby.
#include <gtest/gtest.h>

#include <string>

#include "pair.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

class PairThreadSelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(StartPair(dir_.path(), &pair_, &why)) << why;
    }
    void TearDown() override {
        std::string why;
        EXPECT_TRUE(StopPair(pair_, &why)) << why;
    }

    // The rows sql gives on host; a failure is recorded and gives "<failed>".
    std::string Query(const std::string &host, const std::string &sql) {
        std::string out, why;
        if (!PairQuery(pair_, host, sql, &out, &why)) {
            ADD_FAILURE() << why;
            return "<failed>";
        }
        return out;
    }

    TempDir dir_{"ombrix-pair"};
    PairEnv pair_;
};

TEST_F(PairThreadSelfTest, CommittedWriteIsReadOnTheStandbyAndEachServerLogsItsOwn) {
    EXPECT_NE(pair_.primary_host, pair_.standby_host);
    EXPECT_EQ(Query(pair_.primary_host, "select sys_is_in_recovery()"), "f");
    EXPECT_EQ(Query(pair_.standby_host, "select sys_is_in_recovery()"), "t");

    Query(pair_.primary_host, "create table pair_probe(v text); insert into pair_probe values ('written-on-primary')");
    EXPECT_EQ(Query(pair_.standby_host, "select v from pair_probe"), "written-on-primary");

    // The primary's log holds the write once, the standby's only the read;
    // a backend's own lines are told apart by its pid.
    EXPECT_EQ(CountLogLines(pair_.primary_log, "'written-on-primary'"), 1);
    EXPECT_EQ(CountLogLines(pair_.standby_log, "'written-on-primary'"), 0);
    const std::string pid = Query(pair_.standby_host, "select pg_backend_pid(), 'tagged-read'");
    const int backend = std::stoi(pid.substr(0, pid.find('|')));
    EXPECT_EQ(CountLogLines(pair_.standby_log, "'tagged-read'", backend), 1);
    EXPECT_EQ(CountLogLines(pair_.standby_log, "'tagged-read'", backend + 1), 0);
    EXPECT_EQ(CountLogLines(pair_.primary_log, "'tagged-read'"), 0);
}

TEST_F(PairThreadSelfTest, PromotedStandbyTakesWritesAfterThePrimaryIsKilled) {
    Query(pair_.primary_host, "create table pair_probe(v int); insert into pair_probe values (1)");
    std::string why;
    ASSERT_TRUE(KillPrimary(pair_, &why)) << why;
    std::string out;
    EXPECT_FALSE(PairQuery(pair_, pair_.primary_host, "select 1", &out, nullptr)) << "the primary still answers";
    ASSERT_TRUE(Promote(pair_, &why)) << why;

    EXPECT_EQ(Query(pair_.standby_host, "select sys_is_in_recovery()"), "f");
    // A commit that waited for a standby of its own would hang here.
    EXPECT_EQ(Query(pair_.standby_host, "insert into pair_probe values (2); select string_agg(v::text, ',' order by v) "
                                        "from pair_probe"),
              "1,2");
}

TEST_F(PairThreadSelfTest, PrimaryTakesWritesAfterTheStandbyIsStopped) {
    std::string why;
    ASSERT_TRUE(StopStandby(pair_, &why)) << why;
    std::string out;
    EXPECT_FALSE(PairQuery(pair_, pair_.standby_host, "select 1", &out, nullptr)) << "the standby still answers";
    // Without the standby gone from synchronous_standby_names this commit
    // would wait for ever.
    EXPECT_EQ(Query(pair_.primary_host, "create table pair_probe(v int); insert into pair_probe values (7); "
                                        "select v from pair_probe"),
              "7");
}

}  // namespace
}  // namespace ombrix::test
