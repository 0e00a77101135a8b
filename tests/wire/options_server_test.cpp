// Connection options and attributes against the test server: switching
// autocommit commits the open transaction where it must, the isolation level reaches
// the session, a client encoding or search path equal to the current one
// (in other letters) sends nothing, a hostile search path is stored as data
// whatever the server's backslash rule, and a connection whose backend was
// terminated reads as dead. What a session sent is read from the server log
// by its backend pid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/query.h"
#include "statement/attributes.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

class OptionsServer : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        k_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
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
    // The code of a text run on a statement of its own; `message` gets its
    // first diagnostic's message ("" for none).
    static RETCODE Direct(ConnectionClass *c, const std::string &sql, std::string *message) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c, &h), SQL_SUCCESS);
        auto *stmt = static_cast<StatementClass *>(h);
        const RETCODE rc = MY_ExecDirect(stmt, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
        int32_t number = 0;
        char *text = nullptr, *sqlstate = nullptr;
        *message = STMT_get_error(stmt, &number, &text, &sqlstate, 0) == 1 && text ? text : "";
        EXPECT_EQ(MY_FreeStmt(h, SQL_DROP), SQL_SUCCESS);
        return rc;
    }
    // The statements this session sent that contain `needle`, read from the
    // server log once a marker query of the session shows there.
    std::vector<std::string> Sent(const std::string &needle) {
        const std::string marker = "options-marker-" + std::to_string(++markers_);
        Exec(conn, "select '" + marker + "'");
        const std::string pid = "[" + std::to_string(conn->be_pid) + "]";
        std::string log;
        for (int tries = 0; tries < 500; tries++) {
            log = read_file(env_.log);
            if (log.find(marker) != std::string::npos) break;
            usleep(10000);
        }
        std::vector<std::string> found;
        size_t pos = 0;
        while (pos < log.size()) {
            size_t end = log.find('\n', pos);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(pos, end - pos);
            if (line.find(pid) != std::string::npos && line.find("statement: ") != std::string::npos &&
                line.find(needle) != std::string::npos)
                found.push_back(line);
            pos = end + 1;
        }
        return found;
    }
    Connected k_;
    ConnectionClass *conn = nullptr;
    int markers_ = 0;
};

TEST_F(OptionsServer, AutocommitOnCommitsTheOpenTransaction) {
    const std::string table = "opt_autocommit_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    ASSERT_EQ(DBC_begin(conn), 1);
    Exec(conn, "insert into " + table + " values (1)");
    ASSERT_TRUE(CC_is_in_trans(conn));

    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
    EXPECT_TRUE(CC_is_in_autocommit(conn));
    EXPECT_FALSE(CC_is_in_trans(conn));
    Connected other = DriverConnect(Md5ConnStr());
    ASSERT_EQ(other.rc, SQL_SUCCESS);
    EXPECT_EQ(Value(other.conn.get(), "select count(*) from " + table), "1");
    Exec(conn, "drop table " + table);
}

// Switching autocommit with a transaction open: which switches commit it
// (seen from a second session) and which leave it open, and where the
// setting ends up.
TEST_F(OptionsServer, AutocommitSwitchWithAnOpenTransaction) {
    struct Case {
        const char *name;
        bool autocommit_before;
        SQLULEN value;
        RETCODE rc;
        bool committed;
        bool autocommit_after;
    };
    const Case cases[] = {
        {"off while a manual transaction is open", false, 0, SQL_SUCCESS, false, false},
        {"illegal value in a manual transaction", false, 2, SQL_ERROR, false, false},
        {"off while autocommit holds one open", true, 0, SQL_SUCCESS, true, false},
        {"illegal value while autocommit holds one open", true, 2, SQL_ERROR, true, true},
    };
    const std::string table = "opt_switch_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    Connected other = DriverConnect(Md5ConnStr());
    ASSERT_EQ(other.rc, SQL_SUCCESS);
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, c.autocommit_before ? 1 : 0), SQL_SUCCESS);
        ASSERT_EQ(DBC_begin(conn), 1);
        const std::string value = std::to_string(++row);
        Exec(conn, "insert into " + table + " values (" + value + ")");
        ASSERT_TRUE(CC_is_in_trans(conn));

        EXPECT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, c.value), c.rc);
        if (c.rc == SQL_ERROR) {
            EXPECT_EQ(LastDiag(conn).number, 45009);
            EXPECT_EQ(LastDiag(conn).sqlstate, "HY009");
        }
        EXPECT_EQ(CC_is_in_autocommit(conn), c.autocommit_after);
        EXPECT_EQ(CC_is_in_trans(conn), !c.committed);
        EXPECT_EQ(Value(other.conn.get(), "select count(*) from " + table + " where a = " + value),
                  c.committed ? "1" : "0");
        if (CC_is_in_trans(conn)) {
            ASSERT_EQ(DBC_commit(conn), 1);
        }
    }
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
    Exec(conn, "drop table " + table);
}

TEST_F(OptionsServer, IsolationReachesTheSession) {
    const size_t before = Sent("ISOLATION LEVEL").size();
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
    EXPECT_EQ(Value(conn, "show transaction_isolation"), "serializable");
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_TXN_ISOLATION, 3), SQL_ERROR);
    EXPECT_EQ(LastDiag(conn).number, 45009);
    EXPECT_EQ(conn->isolation, (uint32_t)SQL_TXN_SERIALIZABLE);
    EXPECT_EQ(Value(conn, "show transaction_isolation"), "serializable");
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_SUCCESS);
    EXPECT_EQ(Value(conn, "show transaction_isolation"), "read committed");
    EXPECT_EQ(Sent("ISOLATION LEVEL").size() - before, 2u);
}

TEST_F(OptionsServer, ClientEncoding) {
    ASSERT_STREQ(conn->connInfo.client_encoding, "UTF8");
    // The current value in other letters: nothing goes out.
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_ODB_CLIENT_ENCODING, (SQLPOINTER) "utf8", SQL_NTS), SQL_SUCCESS);
    EXPECT_TRUE(Sent("SET CLIENT_ENCODING").empty());

    ASSERT_EQ(MY_SetConnectOption(conn, SQL_ODB_CLIENT_ENCODING, (SQLULEN)(uintptr_t) "LATIN1"),
              SQL_SUCCESS);
    EXPECT_STREQ(conn->connInfo.client_encoding, "LATIN1");
    EXPECT_EQ(Value(conn, "show client_encoding"), "LATIN1");
    // A name the server does not know leaves the setting alone.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_CLIENT_ENCODING, (SQLULEN)(uintptr_t) "NOSUCHSET"),
              SQL_ERROR);
    EXPECT_EQ(LastDiag(conn).number, 65001);
    EXPECT_STREQ(conn->connInfo.client_encoding, "LATIN1");
    // Something that is no name at all is not sent.
    EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_CLIENT_ENCODING,
                                  (SQLULEN)(uintptr_t) "UTF8'; select 'x"),
              SQL_ERROR);
    const auto sent = Sent("SET CLIENT_ENCODING");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("SET CLIENT_ENCODING TO 'LATIN1'"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("SET CLIENT_ENCODING TO 'NOSUCHSET'"), std::string::npos) << sent[1];
    EXPECT_EQ(Value(conn, "show client_encoding"), "LATIN1");
}

TEST_F(OptionsServer, SearchPath) {
    const char *path = "\"$user\", \"PUBLIC\"";
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_ODB_SEARCH_PATH, (SQLPOINTER)path, SQL_NTS), SQL_SUCCESS)
        << LastDiag(conn).message;
    EXPECT_STREQ(conn->connInfo.search_path, path);
    EXPECT_EQ(Value(conn, "show search_path"), path);
    char buf[64];
    SQLINTEGER len = 0;
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ODB_SEARCH_PATH, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, path);
    EXPECT_EQ(len, (SQLINTEGER)strlen(path));

    // The same path in other letters: nothing goes out.
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_ODB_SEARCH_PATH, (SQLPOINTER) "\"$USER\", \"public\"", SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(Sent("set_config('search_path'").size(), 1u);
    EXPECT_STREQ(conn->connInfo.search_path, path);
}

// A value made to close the literal and run a statement of its own is
// stored as it is, under either backslash rule of the server.
TEST_F(OptionsServer, HostileSearchPathIsData) {
    const std::string table = "opt_path_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    struct Case {
        const char *scs;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"on", "\"p'); insert into " + table + " values (1); --\""},
        {"off", "\"q\\'); insert into " + table + " values (2); --\""},
        {"on", "\"r\\'); insert into " + table + " values (3); --\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Exec(conn, std::string("set standard_conforming_strings = ") + c.scs);
        ASSERT_EQ(conn->std_strings, std::string(c.scs) == "on" ? 1 : 0);
        ASSERT_EQ(MY_SetConnectAttr(conn, SQL_ODB_SEARCH_PATH, (SQLPOINTER)c.value.c_str(), SQL_NTS),
                  SQL_SUCCESS)
            << LastDiag(conn).message;
        EXPECT_EQ(Value(conn, "select current_setting('search_path')"), c.value);
        EXPECT_EQ(std::string(conn->connInfo.search_path), c.value);
    }
    Exec(conn, "set standard_conforming_strings = on");
    Exec(conn, "set search_path = \"PUBLIC\"");
    EXPECT_EQ(Value(conn, "select count(*) from " + table), "0");
    Exec(conn, "drop table " + table);
}

TEST_F(OptionsServer, OverlongSearchPathSendsNothing) {
    const std::string longpath(300, 'a');
    EXPECT_EQ(MY_SetConnectAttr(conn, SQL_ODB_SEARCH_PATH, (SQLPOINTER)longpath.c_str(), SQL_NTS),
              SQL_ERROR);
    EXPECT_TRUE(Sent("set_config").empty());
}

TEST_F(OptionsServer, ConnectionDead) {
    int32_t dead = -1;
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, 0);
    Connected other = DriverConnect(Md5ConnStr());
    ASSERT_EQ(other.rc, SQL_SUCCESS);
    EXPECT_EQ(Value(other.conn.get(), "select pg_terminate_backend(" + std::to_string(conn->be_pid) + ")"),
              "t");
    // The backend ends once it takes the signal: the next exchange finds it gone.
    for (int tries = 0; tries < 100 && conn->status == CONN_CONNECTED; tries++) {
        QResultClass *res = DBC_send_query(conn, "select 1", nullptr, 0);
        if (res) QR_Destructor(res, false);
        if (conn->status == CONN_CONNECTED) usleep(20000);
    }
    EXPECT_EQ(conn->status, CONN_DOWN);
    ASSERT_EQ(MY_GetConnectAttr(conn, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, 1);
    uint32_t opt = 0;
    ASSERT_EQ(MY_GetConnectOption(conn, SQL_ATTR_CONNECTION_DEAD, &opt), SQL_SUCCESS);
    EXPECT_EQ(opt, 1u);
}

// A read-only connection makes the session itself read-only: writes that
// the first-word check lets through (CALL, DO) are refused by the server,
// and nothing they tried to change is there afterwards.
TEST_F(OptionsServer, ReadOnlySessionRefusesEveryWrite) {
    const std::string table = "opt_ro_" + std::to_string(conn->be_pid);
    const std::string proc = "opt_ro_proc_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    Exec(conn, "insert into " + table + " values (1)");
    Exec(conn, "create procedure " + proc + "() language sql as 'insert into " + table +
                   " values (2)'");

    Connected ro = DriverConnect(Md5ConnStr(";ReadOnly=1"));
    ASSERT_EQ(ro.rc, SQL_SUCCESS) << LastDiag(ro.conn.get()).message;
    EXPECT_EQ(Value(ro.conn.get(), "show default_transaction_read_only"), "on");
    struct Case {
        const char *name;
        std::string sql;
    };
    const std::vector<Case> cases = {
        {"call of a writing procedure", "call " + proc + "()"},
        {"anonymous block", "do $$ begin insert into " + table + " values (3); end $$"},
        {"with ... delete", "with d as (delete from " + table + " returning a) select count(*) from d"},
        {"with ... insert", "with i as (insert into " + table + " values (4) returning a) select a from i"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(Direct(ro.conn.get(), c.sql, &text), SQL_ERROR);
        // The server's refusal, or the first-word check's where it knows
        // the text for a change.
        EXPECT_TRUE(text.find("read-only transaction") != std::string::npos ||
                    text.find("Connection is readonly") != std::string::npos)
            << text;
    }
    // Reading still works, and the table is as it was.
    std::string text;
    EXPECT_EQ(Direct(ro.conn.get(), "select count(*) from " + table, &text), SQL_SUCCESS) << text;
    EXPECT_EQ(Value(conn, "select string_agg(a::text, ',') from " + table), "1");
    Exec(conn, "drop procedure " + proc);
    Exec(conn, "drop table " + table);
}

// A read-only connection refuses the statements that would make the session
// or its transaction writable again, however they are written and wherever
// they stand in a text of several statements, so that the write after them
// is still refused by the server; statements that only mention such words
// in a literal, a comment or another setting still run.
TEST_F(OptionsServer, ReadOnlySessionCannotBeMadeWritable) {
    const std::string table = "opt_rw_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    Exec(conn, "insert into " + table + " values (1)");

    Connected ro = DriverConnect(Md5ConnStr(";ReadOnly=1"));
    ASSERT_EQ(ro.rc, SQL_SUCCESS) << LastDiag(ro.conn.get()).message;
    ConnectionClass *c = ro.conn.get();
    std::string message;
    auto direct = [&](const std::string &sql) { return Direct(c, sql, &message); };
    // A write the first-word check lets through: only the session refuses it.
    const std::string write = "do $$ begin delete from " + table + "; end $$";
    const char *const refused[] = {
        "set default_transaction_read_only = off",
        "SET SESSION Default_Transaction_Read_Only TO DEFAULT",
        "set \"default_transaction_read_only\" = 'off'",
        "set/* a comment */default_transaction_read_only=false",
        "set local transaction_read_only = off",
        "set session characteristics as transaction isolation level read committed, read write",
        "reset default_transaction_read_only",
        "reset all",
        "discard all",
        "start transaction read write",
        "begin isolation level serializable read -- a comment\n write",
        "select 1; set default_transaction_read_only = off",
        "start transaction; set transaction read write",
    };
    for (const char *sql : refused) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(direct(sql), SQL_ERROR);
        EXPECT_NE(message.find("Connection is readonly"), std::string::npos) << message;
        EXPECT_EQ(Value(c, "show default_transaction_read_only"), "on");
        EXPECT_EQ(direct(write), SQL_ERROR);
        EXPECT_NE(message.find("read-only transaction"), std::string::npos) << message;
    }
    const char *const allowed[] = {
        "set application_name = 'reset all'",
        "select 'set default_transaction_read_only = off'",
        "-- set default_transaction_read_only = off\nselect 1",
        "set session characteristics as transaction read only",
    };
    for (const char *sql : allowed) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(direct(sql), SQL_SUCCESS) << message;
    }
    EXPECT_EQ(Value(conn, "select string_agg(a::text, ',') from " + table), "1");
    Exec(conn, "drop table " + table);
}

// Statements that lift the setting without naming it first (a function, a
// block, a procedure) pass the check by first word: the server reports the
// change, and the session is made read-only again before anything else runs,
// so that the write after them is still refused.
TEST_F(OptionsServer, ReadOnlySessionIsPutBackWhenSomethingLiftsIt) {
    const std::string table = "opt_lift_" + std::to_string(conn->be_pid);
    const std::string proc = "opt_lift_proc_" + std::to_string(conn->be_pid);
    Exec(conn, "create table " + table + " (a int)");
    Exec(conn, "insert into " + table + " values (1)");
    Exec(conn, "create procedure " + proc +
                   "() language plpgsql as $$begin perform set_config('default_transaction_read_only', 'off', "
                   "false); end$$");

    Connected ro = DriverConnect(Md5ConnStr(";ReadOnly=1"));
    ASSERT_EQ(ro.rc, SQL_SUCCESS) << LastDiag(ro.conn.get()).message;
    ConnectionClass *c = ro.conn.get();
    std::string message;
    auto direct = [&](const std::string &sql) { return Direct(c, sql, &message); };
    // A write the first-word check lets through: only the session refuses it.
    const std::string write = "do $$ begin delete from " + table + "; end $$";
    const std::string lifts[] = {
        "select set_config('default_transaction_read_only', 'off', false)",
        "do $$begin set default_transaction_read_only = off; end$$",
        "call " + proc + "()",
    };
    for (const std::string &sql : lifts) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(direct(sql), SQL_SUCCESS) << message;
        EXPECT_EQ(direct(write), SQL_ERROR);
        EXPECT_NE(message.find("read-only transaction"), std::string::npos) << message;
        EXPECT_EQ(Value(c, "show default_transaction_read_only"), "on");
    }
    EXPECT_EQ(Value(conn, "select string_agg(a::text, ',') from " + table), "1");
    Exec(conn, "drop procedure " + proc);
    Exec(conn, "drop table " + table);
}

// Option 1269 against a server that has the setting (served through the
// front) and one that has not: applied and read back with SHOW, or refused.
TEST_F(OptionsServer, ReturnedCursorsHoldable) {
    const int front = SharedFrontPort();
    ASSERT_NE(front, 0) << "the front is not running";
    WriteFrontProfile("opt-holdable", R"({"settings": {"enable_out_refcursor_holdable": "off"}})");
    WriteFrontProfile("opt-no-holdable", R"({"settings": {}})");
    auto open = [&](const char *app) { return DriverConnect(Md5ConnStr(std::string(";AppName=") + app, front)); };

    Connected with = open("opt-holdable");
    ASSERT_EQ(with.rc, SQL_SUCCESS) << LastDiag(with.conn.get()).message;
    ConnectionClass *c = with.conn.get();
    ASSERT_EQ(c->connInfo.out_refcursor_holdable, (FeatureSwitcher)0);
    for (SQLULEN v : {1, 0, 1}) {
        SCOPED_TRACE(v);
        ASSERT_EQ(MY_SetConnectOption(c, SQL_ODB_OUT_REFCURSOR_HOLDABLE, v), SQL_SUCCESS)
            << LastDiag(c).message;
        EXPECT_EQ(c->connInfo.out_refcursor_holdable, (FeatureSwitcher)v);
        EXPECT_EQ(Value(c, "show enable_out_refcursor_holdable"), v ? "on" : "off");
    }
    EXPECT_EQ(MY_SetConnectOption(c, SQL_ODB_OUT_REFCURSOR_HOLDABLE, 2), SQL_ERROR);
    EXPECT_EQ(LastDiag(c).message, "Invalid option value. Available: 0, 1");
    EXPECT_EQ(Value(c, "show enable_out_refcursor_holdable"), "on");

    Connected without = open("opt-no-holdable");
    ASSERT_EQ(without.rc, SQL_SUCCESS) << LastDiag(without.conn.get()).message;
    ConnectionClass *n = without.conn.get();
    EXPECT_EQ(n->connInfo.out_refcursor_holdable, FeatureNotSupported);
    EXPECT_EQ(MY_SetConnectOption(n, SQL_ODB_OUT_REFCURSOR_HOLDABLE, 1), SQL_ERROR);
    EXPECT_EQ(LastDiag(n).number, 21001);
    EXPECT_EQ(LastDiag(n).message, "Feature not supported by backend.");
    EXPECT_EQ(LastDiag(n).sqlstate, "21001");
}

// Option 1269 is a session setting that a rollback of the transaction it was
// set in would undo under the engine: inside the application's transaction
// it is refused, outside one it is applied; either way the engine's value is
// the server's once the transaction has ended.
TEST_F(OptionsServer, ReturnedCursorsHoldableOutsideTransactions) {
    const int front = SharedFrontPort();
    ASSERT_NE(front, 0) << "the front is not running";
    WriteFrontProfile("opt-holdable-trans", R"({"settings": {"enable_out_refcursor_holdable": "off"}})");
    Connected k = DriverConnect(Md5ConnStr(";AppName=opt-holdable-trans", front));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *c = k.conn.get();
    struct Case {
        const char *name;
        bool open_transaction;
        SQLUSMALLINT end;  // how the application ends its transaction: 0 commit, 1 rollback
        RETCODE rc;
    } cases[] = {
        {"inside a transaction then rolled back", true, 1, SQL_ERROR},
        {"inside a transaction then committed", true, 0, SQL_ERROR},
        {"manual commit, no transaction open", false, 1, SQL_SUCCESS},
    };
    ASSERT_EQ(MY_SetConnectOption(c, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const auto before = c->connInfo.out_refcursor_holdable;
        if (t.open_transaction) {
            ASSERT_EQ(DBC_begin(c), 1);
        }
        EXPECT_EQ(MY_SetConnectOption(c, SQL_ODB_OUT_REFCURSOR_HOLDABLE, before ? 0 : 1), t.rc);
        if (t.rc == SQL_ERROR) {
            EXPECT_EQ(LastDiag(c).sqlstate, "HY010");
            EXPECT_EQ(c->connInfo.out_refcursor_holdable, before);
        }
        EXPECT_EQ(MY_Transact(nullptr, c, t.end), SQL_SUCCESS) << LastDiag(c).message;
        EXPECT_EQ(Value(c, "show enable_out_refcursor_holdable"), c->connInfo.out_refcursor_holdable ? "on" : "off");
    }
    EXPECT_EQ(c->connInfo.out_refcursor_holdable, (FeatureSwitcher)1);
}

}  // namespace
