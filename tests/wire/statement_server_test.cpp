// Engine statements on a connection to the test server: closing commits the
// automatic transaction (and keeps a declare/fetch cursor's), dropping a
// prepared statement deallocates its server plan, recycling frees a real
// result, disconnecting frees every statement and explicit descriptor, and a
// cursor that one statement reads keeps its transaction whatever the other
// statements of the connection do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

class StatementServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = Connect("");
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
    }
    Connected Connect(const std::string &extra) {
        return DriverConnect(Md5ConnStr(extra));
    }
    StatementClass *Alloc(ConnectionClass *c) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    // The single value of a one-row, one-column answer ("" for none).
    static std::string Value(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        std::string v;
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            v = reinterpret_cast<const char *>(res->backend_tuples[0].value);
        QR_Destructor(res, false);
        return v;
    }
    static void Exec(ConnectionClass *c, const std::string &sql) {
        QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    Connected k_;
    ConnectionClass *conn = nullptr;
};

// Closing a statement inside the automatic transaction commits it: another
// session sees the row.
TEST_F(StatementServer, CloseCommitsTheAutomaticTransaction) {
    const std::string table = "stmt_close_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    StatementClass *s = Alloc(conn);
    Exec(conn, "begin");
    Exec(conn, "insert into " + table + " values (1)");
    ASSERT_TRUE(CC_is_in_trans(conn));
    ASSERT_TRUE(CC_is_in_autocommit(conn));
    s->status = STMT_FINISHED;

    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_FALSE(CC_is_in_trans(conn));
    Connected other = Connect("");
    ASSERT_EQ(other.rc, SQL_SUCCESS);
    EXPECT_EQ(Value(other.conn.get(), "select count(*) from " + table), "1");
    Exec(conn, "drop table " + table);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// A forward-only statement on a declare/fetch connection may own the
// transaction's cursor: closing it leaves the transaction open.
TEST_F(StatementServer, CloseKeepsTheTransactionOfADeclareFetchCursor) {
    conn->connInfo.use_declarefetch = 1;
    StatementClass *s = Alloc(conn);
    Exec(conn, "begin");
    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_TRUE(CC_is_in_trans(conn));
    s->options.cursor_type = SQL_CURSOR_STATIC;
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_FALSE(CC_is_in_trans(conn));
}

// Dropping the plan of a prepared statement removes it from the server
// (simple protocol: by DEALLOCATE).
TEST_F(StatementServer, UnpreparingDeallocatesTheServerPlan) {
    Connected simple = Connect(";UseExtendedProtocol=0");
    ASSERT_EQ(simple.rc, SQL_SUCCESS);
    conn = simple.conn.get();
    StatementClass *s = Alloc(conn);
    char plan[64];
    snprintf(plan, sizeof plan, "_PLAN%p", (void *)s);
    Exec(conn, std::string("prepare ") + plan + " as select 1");
    STMT_set_prepared(s, 1);
    ASSERT_EQ(Value(conn, "select count(*) from pg_prepared_statements"), "1");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(Value(conn, "select count(*) from pg_prepared_statements"), "0");
    EXPECT_EQ(conn->status, CONN_CONNECTED);
}

TEST_F(StatementServer, QueryTimeoutIsSetOnTheSession) {
    StatementClass *s = Alloc(conn);
    STMT_set_query_timeout(s, 5000);
    EXPECT_EQ(Value(conn, "show statement_timeout"), "5s");
    STMT_set_query_timeout(s, 0);
    EXPECT_EQ(Value(conn, "show statement_timeout"), "0");
}

TEST_F(StatementServer, RecycleFreesARealResult) {
    StatementClass *s = Alloc(conn);
    s->statement = strdup("select generate_series(1, 500)");
    s->result = s->curres = DBC_send_query(conn, s->statement, nullptr, 0);
    ASSERT_NE(s->result, nullptr);
    ASSERT_EQ(s->result->num_total_rows, 500);
    s->status = STMT_FINISHED;
    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->result, nullptr);
    EXPECT_EQ(s->status, STMT_READY);
    EXPECT_STREQ(s->statement, "select generate_series(1, 500)");
}

// Statements (with results) and explicit descriptors left on a connection
// are freed when it disconnects; the connection can connect again and make
// new ones. ASan reports anything left over.
TEST_F(StatementServer, DisconnectFreesStatementsAndDescriptors) {
    for (int i = 0; i < 20; i++) {
        StatementClass *s = Alloc(conn);
        s->result = s->curres = DBC_send_query(conn, "select 1", nullptr, 0);
        s->status = STMT_FINISHED;
    }
    HDESC d = nullptr;
    ASSERT_EQ(MY_AllocDesc(conn, &d), SQL_SUCCESS);
    ASSERT_EQ(MY_Disconnect(conn), SQL_SUCCESS);
    for (int i = 0; i < conn->num_stmts; i++) EXPECT_EQ(conn->stmts[i], nullptr);
    for (int i = 0; i < conn->num_descs; i++) EXPECT_EQ(conn->descs[i], nullptr);
}

// ---------------------------------------------------------------------------
// Autocommit with a declare/fetch cursor: the transaction that holds the
// cursor outlives whatever another statement of the connection does, and
// the close of the last cursor ends it.

// What a second statement of the connection does while the first reads.
struct OtherStatement {
    const char *name;
    RETCODE (*act)(ConnectionClass *c, StatementClass *other, const std::string &table);
    RETCODE rc;
    bool inserts;  // a row that commits with the cursor's transaction
};

void PrintTo(const OtherStatement &o, std::ostream *os) { *os << o.name; }

RETCODE Direct(StatementClass *s, const std::string &sql) {
    return MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
}

std::string StmtState(StatementClass *s) {
    const Diag d = LastStmtDiag(s);
    return d.number == 0 && d.sqlstate.empty() && d.message.empty() ? "" : d.sqlstate + " " + d.message;
}

// The SQLSTATEs of every record of the statement, oldest first.
std::vector<std::string> States(StatementClass *s) {
    std::vector<std::string> states;
    for (int i = 1; i <= s->err_count; i++) {
        int32_t n = 0;
        char *m = nullptr, *st = nullptr;
        if (STMT_get_error(s, &n, &m, &st, i)) states.push_back(st ? st : "");
    }
    return states;
}

// A second connection, whose reader has read the first row of a 10-row
// cursor that comes in blocks of 3.
class CursorTransaction : public StatementServer {
protected:
    void SetUp() override {
        StatementServer::SetUp();
        // A refill that waits for a reply that never comes gives up soon.
        cursor_ = Connect(";UseDeclareFetch=1;Fetch=3;ResponseTimeout=10");
        ASSERT_EQ(cursor_.rc, SQL_SUCCESS) << LastDiag(cursor_.conn.get()).message;
        c = cursor_.conn.get();
        c->stmtOptions.use_server_cursor = 1;
        c->stmtOptions.use_server_prepare = c->connInfo.use_server_side_prepare > 0;
        table = "stmt_cur_" + std::to_string(c->be_pid);
        Exec(conn, "create table " + table + " (a int)");
        reader = Alloc(c);
        ASSERT_EQ(Direct(reader, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << StmtState(reader);
        ASSERT_EQ(MY_BindCol(reader, 1, SQL_C_SLONG, &value, sizeof value, &ind), SQL_SUCCESS);
        ASSERT_EQ(MY_Fetch(reader), SQL_SUCCESS) << StmtState(reader);
        ASSERT_EQ(value, 1);
        ASSERT_TRUE(CC_is_in_trans(c));
    }
    void TearDown() override {
        if (conn && !table.empty()) Exec(conn, "drop table if exists " + table);
    }
    std::string Rows() { return Value(conn, "select count(*) from " + table); }

    Connected cursor_;
    ConnectionClass *c = nullptr;
    StatementClass *reader = nullptr;
    std::string table;
    int32_t value = 0;
    SQLLEN ind = 0;
};

class OtherStatementWhileReading : public CursorTransaction,
                                   public ::testing::WithParamInterface<OtherStatement> {};

TEST_P(OtherStatementWhileReading, TheReaderKeepsItsCursorUntilItCloses) {
    const OtherStatement &o = GetParam();
    StatementClass *other = Alloc(c);
    EXPECT_EQ(o.act(c, other, table), o.rc) << StmtState(other);
    EXPECT_TRUE(CC_is_in_trans(c));
    std::vector<int32_t> rest;
    RETCODE rc;
    while ((rc = MY_Fetch(reader)) == SQL_SUCCESS) {
        rest.push_back(value);
        if (rest.size() == 8) {
            EXPECT_EQ(Rows(), "0");
        }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << StmtState(reader);
    EXPECT_EQ(rest, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The last cursor read to its end ends the transaction.
    EXPECT_FALSE(CC_is_in_trans(c));
    EXPECT_EQ(Rows(), o.inserts ? "1" : "0");
    EXPECT_EQ(MY_FreeStmt(reader, SQL_CLOSE), SQL_SUCCESS) << StmtState(reader);
    EXPECT_FALSE(CC_is_in_trans(c));
    EXPECT_EQ(Rows(), o.inserts ? "1" : "0");
    EXPECT_EQ(MY_FreeStmt(other, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(reader, SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Autocommit, OtherStatementWhileReading,
    ::testing::Values(
        OtherStatement{"Change",
                       [](ConnectionClass *, StatementClass *s, const std::string &t) -> RETCODE {
                           return Direct(s, "insert into " + t + " values (1)");
                       },
                       SQL_SUCCESS, true},
        OtherStatement{"PreparedChange",
                       [](ConnectionClass *, StatementClass *s, const std::string &t) -> RETCODE {
                           static int32_t v = 1;
                           static SQLLEN len = sizeof v;
                           const std::string sql = "insert into " + t + " values (?)";
                           if (MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1) != SQL_SUCCESS ||
                               MY_BindParameter(s, 1, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, &len) != SQL_SUCCESS)
                               return SQL_ERROR;
                           return MY_Execute(s, 0);
                       },
                       SQL_SUCCESS, true},
        OtherStatement{"CloseOfAnotherCursor",
                       [](ConnectionClass *, StatementClass *s, const std::string &) -> RETCODE {
                           const RETCODE rc = Direct(s, "select g from generate_series(1, 5) g");
                           return rc == SQL_SUCCESS ? MY_FreeStmt(s, SQL_CLOSE) : rc;
                       },
                       SQL_SUCCESS, false},
        OtherStatement{"CloseOfAStaticResult",
                       [](ConnectionClass *, StatementClass *s, const std::string &) -> RETCODE {
                           s->options.use_server_cursor = s->options_orig.use_server_cursor = 0;
                           s->options.cursor_type = s->options_orig.cursor_type = SQL_CURSOR_STATIC;
                           const RETCODE rc = Direct(s, "select 1");
                           return rc == SQL_SUCCESS ? MY_FreeStmt(s, SQL_CLOSE) : rc;
                       },
                       SQL_SUCCESS, false},
        // The isolation level cannot change inside the cursor's transaction.
        OtherStatement{"IsolationChange",
                       [](ConnectionClass *conn, StatementClass *, const std::string &) -> RETCODE {
                           return MY_SetConnectOption(conn, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE);
                       },
                       SQL_ERROR, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A server without statement savepoints (the test server taken for 3.1.0)
// rolls back the whole transaction after a failed statement, the cursor
// with it: the reader says so at its next fetch, and the connection goes on.
TEST_F(CursorTransaction, AFailedChangeLosesTheCursorAndTheReaderSaysSo) {
    StatementClass *other = Alloc(c);
    EXPECT_EQ(Direct(other, "insert into " + table + " values ('not a number')"), SQL_ERROR);
    EXPECT_EQ(MY_Fetch(reader), SQL_ERROR);
    EXPECT_EQ(StmtState(reader).substr(0, 5), "24000") << StmtState(reader);
    EXPECT_EQ(MY_FreeStmt(reader, SQL_CLOSE), SQL_SUCCESS) << StmtState(reader);
    EXPECT_EQ(Direct(other, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtState(other);
    EXPECT_EQ(Rows(), "1");
    EXPECT_EQ(MY_FreeStmt(other, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(reader, SQL_DROP), SQL_SUCCESS);
}

// What ends the cursor's transaction after another statement's change.
enum class TheEnd { ReadToTheEndThenAnotherStatement, ReadToTheEndThenTheReaderAgain, ReadToTheEndThenDisconnect,
                    DisconnectWhileReading };

const char *Name(TheEnd e) {
    switch (e) {
        case TheEnd::ReadToTheEndThenAnotherStatement: return "ReadToTheEndThenAnotherStatement";
        case TheEnd::ReadToTheEndThenTheReaderAgain: return "ReadToTheEndThenTheReaderAgain";
        case TheEnd::ReadToTheEndThenDisconnect: return "ReadToTheEndThenDisconnect";
        case TheEnd::DisconnectWhileReading: return "DisconnectWhileReading";
    }
    return "";
}
void PrintTo(TheEnd e, std::ostream *os) { *os << Name(e); }

class ChangeWhileReading : public CursorTransaction, public ::testing::WithParamInterface<TheEnd> {};

// A change made in autocommit while the cursor was open reported success:
// whatever ends the transaction the cursor kept (the server taken for 3.1.0
// rolls back what the engine drops), the change is committed.
TEST_P(ChangeWhileReading, TheChangeIsCommittedWhateverEndsTheTransaction) {
    StatementClass *writer = Alloc(c);
    ASSERT_EQ(Direct(writer, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtState(writer);
    if (GetParam() != TheEnd::DisconnectWhileReading) {
        RETCODE rc;
        while ((rc = MY_Fetch(reader)) == SQL_SUCCESS) {
        }
        ASSERT_EQ(rc, SQL_NO_DATA) << StmtState(reader);
    }
    switch (GetParam()) {
        case TheEnd::ReadToTheEndThenAnotherStatement:
            EXPECT_EQ(Direct(writer, "select 1"), SQL_SUCCESS) << StmtState(writer);
            break;
        case TheEnd::ReadToTheEndThenTheReaderAgain:
            EXPECT_EQ(Direct(reader, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << StmtState(reader);
            break;
        case TheEnd::ReadToTheEndThenDisconnect:
        case TheEnd::DisconnectWhileReading:
            EXPECT_EQ(MY_Disconnect(c), SQL_SUCCESS) << LastDiag(c).message;
            break;
    }
    EXPECT_EQ(Rows(), "1") << "the change reported done in autocommit was rolled back";
}

INSTANTIATE_TEST_SUITE_P(Autocommit, ChangeWhileReading,
                         ::testing::Values(TheEnd::ReadToTheEndThenAnotherStatement,
                                           TheEnd::ReadToTheEndThenTheReaderAgain,
                                           TheEnd::ReadToTheEndThenDisconnect, TheEnd::DisconnectWhileReading),
                         [](const ::testing::TestParamInfo<TheEnd> &i) { return std::string(Name(i.param)); });

// The call that first meets a session the server ended.
struct FirstCallAfterTheLoss {
    const char *name;
    RETCODE (*call)(StatementClass *reader, StatementClass *writer);
    RETCODE rc;
};

void PrintTo(const FirstCallAfterTheLoss &f, std::ostream *os) { *os << f.name; }

int Count(const std::vector<std::string> &states, const std::string &state) {
    return (int)std::count(states.begin(), states.end(), state);
}

class SessionLostWhileReading : public CursorTransaction,
                                public ::testing::WithParamInterface<FirstCallAfterTheLoss> {};

// A change made in autocommit while the cursor was open reported success;
// the server then ends the session, and the change goes with its
// transaction. The call that finds the session gone says so (25S03) when it
// can; otherwise the call that connects again (UseHA) does, beside its own
// record that the connection was made again (01000). The loss is reported
// once.
TEST_P(SessionLostWhileReading, TheLostChangeIsReportedOnce) {
    c->connInfo.UseHA = 1;
    StatementClass *writer = Alloc(c);
    ASSERT_EQ(Direct(writer, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtState(writer);
    ASSERT_TRUE(c->transact_status & CONN_AUTOCOMMIT_PENDING);
    const std::string pid = std::to_string(c->be_pid);
    Exec(conn, "select pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 500 && Value(conn, "select count(*) from pg_stat_activity where pid = " + pid) != "0"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_EQ(GetParam().call(reader, writer), GetParam().rc);
    std::vector<std::string> found = States(reader);
    for (const std::string &st : States(writer)) found.push_back(st);

    const RETCODE again = Direct(writer, "select 2");
    const std::vector<std::string> reconnected = States(writer);
    EXPECT_EQ(again, SQL_SUCCESS_WITH_INFO) << StmtState(writer);
    ASSERT_FALSE(reconnected.empty());
    EXPECT_EQ(reconnected.front(), "01000");
    EXPECT_EQ(Count(found, DBC_PENDING_LOST_STATE) + Count(reconnected, DBC_PENDING_LOST_STATE), 1)
        << "the change reported done was lost with the session";
    EXPECT_EQ(Rows(), "0");
    EXPECT_EQ(MY_FreeStmt(writer, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(reader, SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Autocommit, SessionLostWhileReading,
    ::testing::Values(FirstCallAfterTheLoss{"WritersNextStatement",
                                            [](StatementClass *, StatementClass *writer) -> RETCODE {
                                                return Direct(writer, "select 1");
                                            },
                                            SQL_ERROR},
                      FirstCallAfterTheLoss{"ReadersNextBlock",
                                            [](StatementClass *reader, StatementClass *) -> RETCODE {
                                                RETCODE rc;
                                                while ((rc = MY_Fetch(reader)) == SQL_SUCCESS) {
                                                }
                                                return rc;
                                            },
                                            SQL_ERROR},
                      FirstCallAfterTheLoss{"ReadersClose",
                                            [](StatementClass *reader, StatementClass *) -> RETCODE {
                                                return MY_FreeStmt(reader, SQL_CLOSE);
                                            },
                                            SQL_SUCCESS}),
    [](const auto &info) { return std::string(info.param.name); });

enum class Road { Direct, Front };
void PrintTo(Road r, std::ostream *os) { *os << (r == Road::Direct ? "Direct" : "Front"); }

// A reader whose next block fails to compute, after another statement's
// change in autocommit reported success. Through the front (V8R6) the block
// runs behind a savepoint: the change survives its failure and is
// committed. Straight to the test server (taken for 3.1.0, which has no
// savepoints) the failure aborts the transaction: the change is lost, and
// the reader's error says so beside the server's own.
class ChangeBeforeARefusedBlock : public StatementServer, public ::testing::WithParamInterface<Road> {};

TEST_P(ChangeBeforeARefusedBlock, TheChangeSurvivesOrTheReaderSaysItWasLost) {
    const bool savepoints = GetParam() == Road::Front;
    const int port = savepoints ? SharedFrontPort() : env_.port;
    ASSERT_NE(port, 0) << "the front is not running";
    Connected k = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                                ";Server=127.0.0.1;Port=" + std::to_string(port) +
                                ";UseDeclareFetch=1;Fetch=3;ResponseTimeout=10");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();
    c->stmtOptions.use_server_cursor = 1;
    const std::string table = "stmt_refused_" + std::to_string(c->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    StatementClass *reader = Alloc(c);
    StatementClass *writer = Alloc(c);
    ASSERT_EQ(Direct(reader, "select 10 / (g - 5) from generate_series(1, 10) g"), SQL_SUCCESS) << StmtState(reader);
    ASSERT_EQ(MY_Fetch(reader), SQL_SUCCESS) << StmtState(reader);
    ASSERT_EQ(Direct(writer, "insert into " + table + " values (1)"), SQL_SUCCESS) << StmtState(writer);
    RETCODE rc;
    while ((rc = MY_Fetch(reader)) == SQL_SUCCESS) {
    }
    EXPECT_EQ(rc, SQL_ERROR);
    const std::vector<std::string> division{"22012"}, lost{"22012", DBC_PENDING_LOST_STATE};
    EXPECT_EQ(States(reader), savepoints ? division : lost);
    // The cursor is not continued past the block that failed.
    EXPECT_EQ(MY_Fetch(reader), SQL_ERROR);
    EXPECT_EQ(StmtState(reader).substr(0, 5), "24000") << StmtState(reader);
    EXPECT_EQ(Direct(writer, "select 1"), SQL_SUCCESS) << StmtState(writer);
    EXPECT_EQ(Value(conn, "select count(*) from " + table), savepoints ? "1" : "0");
    EXPECT_EQ(MY_FreeStmt(reader, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(MY_FreeStmt(writer, SQL_DROP), SQL_SUCCESS);
    Exec(conn, "drop table " + table);
}

INSTANTIATE_TEST_SUITE_P(Roads, ChangeBeforeARefusedBlock, ::testing::Values(Road::Direct, Road::Front),
                         [](const ::testing::TestParamInfo<Road> &i) {
                             return std::string(i.param == Road::Direct ? "Direct" : "Front");
                         });

}  // namespace
