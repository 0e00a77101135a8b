// The procedure list against the test server on the three roads: the
// server's own answer, fetched as the application fetches it, for
// procedures and functions made for the test (two schemas holding a
// function of the same name, names that differ at an underscore, a name
// with an apostrophe and a backslash, procedures and void functions), the
// name patterns and identifier names, the search path setting, the columns
// of 6.1.3 servers, a database name with an apostrophe, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/info.h"
#include "catalog/tables.h"
#include "catalog_support.h"
#include "connection/options.h"
#include "statement/prepare.h"

using namespace ombrix::test;

namespace {

const char *const kProcQuery = "FROM SYS_CATALOG.SYS_NAMESPACE n, SYS_CATALOG.SYS_PROC p";

int LogCount(const ServerLogMark &mark, const std::string &what) {
    int n = 0;
    for (const std::string &line : mark.Lines(" LOG:  "))
        if (line.find(what) != std::string::npos) n++;
    return n;
}

class ProceduresServer : public CatalogServer {
protected:
    // Two schemas with a function "F" each; in the first also functions
    // whose names differ at an underscore, one named with an apostrophe and
    // a backslash, a procedure, a function returning void and a function
    // marked encrypted.
    void MakeObjects() {
        s1 = tag + "P1";
        s2 = tag + "P2";
        Create("schema", Q(s1), "", "cascade");
        Create("schema", Q(s2), "", "cascade");
        for (const std::string &f : {std::string("F"), std::string("F_X"), std::string("FAX"), kOdd, std::string("E")})
            Exec("create function " + Q(s1) + "." + Q(f) + "(a int4) returns int4 language sql as 'select 1'");
        Exec("create function " + Q(s2) + ".\"F\"() returns text language sql as 'select ''x'''");
        Exec("create procedure " + Q(s1) + ".\"P\"(a int4) language plpgsql as 'begin null; end'");
        Exec("create function " + Q(s1) + ".\"V\"() returns void language plpgsql as 'begin null; end'");
        Exec("comment on function " + Q(s1) + ".\"E\"(int4) is 'ENCRYPTED'");
    }

    RETCODE Procedures(const std::string *schema, const std::string *name, StatementClass *on = nullptr) {
        return MY_Procedures(on ? on : stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(name), ArgLen(name));
    }
    bool V613() const { return GetParam() != CatalogRoad::Straight; }
    int FieldCount() const { return V613() ? 10 : 8; }

    const std::string kOdd = "O'Q\\R";  // O, apostrophe, Q, backslash, R
    std::string s1, s2;
};

// Name patterns and identifier names: schema, name and type of each row, in
// the order of the answer.
TEST_P(ProceduresServer, RowsOfPatterns) {
    MakeObjects();
    const std::string both = tag + "P_";
    const std::vector<CatalogRow> all = {{s1, "E", "2"},   {s1, "F", "2"}, {s1, "FAX", "2"}, {s1, "F_X", "2"},
                                         {s1, kOdd, "2"}, {s1, "P", "1"}, {s1, "V", "1"}};
    std::string lower = s1;
    for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const struct {
        const char *what;
        bool identifier;
        const std::string *schema;
        const char *name;  // nullptr: NULL
        std::vector<CatalogRow> rows;
    } cases[] = {
        {"every procedure of a schema", false, &s1, nullptr, all},
        {"percent", false, &s1, "%", all},
        {"same name in two schemas", false, &both, "F", {{s1, "F", "2"}, {s2, "F", "2"}}},
        {"underscore matches any", false, &s1, "F_X", {{s1, "FAX", "2"}, {s1, "F_X", "2"}}},
        {"escaped underscore", false, &s1, "F\\_X", {{s1, "F_X", "2"}}},
        {"percent and escaped underscore", false, &both, "%\\_%", {{s1, "F_X", "2"}}},
        {"apostrophe, escaped backslash", false, &s1, "O'Q\\\\R", {{s1, kOdd, "2"}}},
        {"apostrophe, backslash before a letter", false, &s1, "O'Q\\R", {{s1, kOdd, "2"}}},
        {"identifier: letter case ignored", true, &lower, "f_x", {{s1, "F_X", "2"}}},
        {"identifier: percent is itself", true, &s1, "%", {}},
        {"identifier: apostrophe and backslash", true, &s1, "O'Q\\R", {{s1, kOdd, "2"}}},
    };
    for (const auto &c : cases) {
        stmt->options.metadata_id = c.identifier ? 1 : 0;
        const std::string name = c.name ? c.name : "";
        ASSERT_EQ(Procedures(c.schema, c.name ? &name : nullptr), SQL_SUCCESS) << c.what << ": " << StmtError();
        std::vector<CatalogRow> rows;
        for (const CatalogRow &r : FetchedRows(8)) rows.push_back({r[1], r[2], r[7]});
        EXPECT_EQ(rows, c.rows) << c.what << "\n" << DumpRows(rows);
    }
}

// Whole rows with the column names the query gives; 6.1.3 servers add the
// status and the encryption flag.
TEST_P(ProceduresServer, ColumnsAndWholeRows) {
    MakeObjects();
    const std::string e = "E";
    ASSERT_EQ(Procedures(&s1, &e), SQL_SUCCESS) << StmtError();
    std::vector<std::string> names = {"PROCEDURE_CAT",     "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS",
                                      "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS", "REMARKS",        "PROCEDURE_TYPE",
                                      "PROCEDURE_STATUS",  "IS_ENCRYPTED"};
    names.resize(static_cast<size_t>(FieldCount()));
    EXPECT_EQ(ColumnNames(), names);
    CatalogRow row = {"TESTDB", s1, "E", "", "", "", "", "2"};
    if (V613()) {
        row.push_back("VALID");
        row.push_back("1");
    }
    EXPECT_EQ(FetchedRows(FieldCount()), std::vector<CatalogRow>{row});
    // Not a list built by the library: the server's rows.
    EXPECT_EQ(stmt->manual_result, 0);
    if (!V613()) return;
    const std::string v = "V";
    ASSERT_EQ(Procedures(&s1, &v), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(FetchedRows(FieldCount()),
              (std::vector<CatalogRow>{{"TESTDB", s1, "V", "", "", "", "", "1", "VALID", "0"}}));
}

// Without names: every procedure outside the system schemas, ordered by
// schema and name; with a SearchPath setting, that schema's only.
TEST_P(ProceduresServer, EverySchemaAndSearchPath) {
    MakeObjects();
    ASSERT_EQ(Procedures(nullptr, nullptr), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> rows;
    for (const CatalogRow &r : FetchedRows(3)) rows.push_back({r[1], r[2]});
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    for (const CatalogRow &r : rows) {
        EXPECT_NE(r[0].rfind("SYS_", 0), 0u) << r[0];
        EXPECT_NE(r[0], "INFORMATION_SCHEMA");
    }
    for (const CatalogRow &want : {CatalogRow{s1, "F"}, CatalogRow{s2, "F"}, CatalogRow{"PROC_CAT", "F_ADD"}})
        EXPECT_EQ(std::count(rows.begin(), rows.end(), want), 1) << want[0] << "." << want[1];

    Connected k = Open(";SearchPath=" + s2);
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(k.conn.get(), &h), SQL_SUCCESS);
    auto *other = static_cast<StatementClass *>(h);
    const std::string f = "F";
    ASSERT_EQ(Procedures(nullptr, &f, other), SQL_SUCCESS) << StmtError(other);
    rows.clear();
    for (const CatalogRow &r : FetchedRows(3, other)) rows.push_back({r[1], r[2]});
    EXPECT_EQ(rows, (std::vector<CatalogRow>{{s2, "F"}}));
    MY_FreeStmt(other, SQL_DROP);
}

// A database name holding an apostrophe and a backslash still makes one
// literal and comes back unchanged.
TEST_P(ProceduresServer, DatabaseNameWithQuotes) {
    MakeObjects();
    char saved[sizeof conn->connInfo.database];
    memcpy(saved, conn->connInfo.database, sizeof saved);
    snprintf(conn->connInfo.database, sizeof conn->connInfo.database, "%s", "O'DB\\X");
    const std::string f = "F";
    const RETCODE rc = Procedures(&s1, &f);
    memcpy(conn->connInfo.database, saved, sizeof saved);
    ASSERT_EQ(rc, SQL_SUCCESS) << StmtError();
    const std::vector<CatalogRow> rows = FetchedRows(3);
    EXPECT_EQ(rows, (std::vector<CatalogRow>{{"O'DB\\X", s1, "F"}}));
}

// Failures: a name over 128 bytes is refused before any query; a query the
// server refuses (here: inside an aborted transaction) is the procedure
// list's query error; a NULL statement is an invalid handle.
TEST_P(ProceduresServer, Failures) {
    const std::string longest(128, 'N'), longer(129, 'N');
    const ServerLogMark mark(env_.log, conn->be_pid);
    EXPECT_EQ(Procedures(nullptr, &longest), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Procedures(nullptr, &longer), SQL_ERROR);
    EXPECT_EQ(StmtError(), "HY090 The procedure name is longer than 128 bytes");
    EXPECT_EQ(Procedures(&longer, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(LogCount(mark, kProcQuery), 1);

    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    QResultClass *res = DBC_send_query(conn, "select 1/0", nullptr, DBC_QUERY_GO_INTRANS);
    QR_Destructor(res, false);
    ASSERT_TRUE(CC_is_in_trans(conn));
    EXPECT_EQ(Procedures(nullptr, nullptr), SQL_ERROR);
    int32_t number = 0;
    char *message = nullptr, *state = nullptr;
    ASSERT_TRUE(STMT_get_error(stmt, &number, &message, &state, 0));
    EXPECT_EQ(number, 65001);
    // The server's reason follows on the straight road, where the query
    // reached the server; elsewhere the savepoint before it was refused.
    EXPECT_EQ(std::string(message).rfind("MY_Procedures query error", 0), 0u) << message;
    EXPECT_STREQ(state, "HY000");
    EXPECT_EQ(MY_Transact(nullptr, conn, 1 /* rollback */), SQL_SUCCESS);
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
    EXPECT_EQ(Procedures(nullptr, &longest), SQL_SUCCESS) << StmtError();

    EXPECT_EQ(MY_Procedures(nullptr, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
}

// A catalog call that failed after making its result leaves that result on
// a statement never executed (the recycle keeps it): the procedure list
// made there afterwards replaces it (the sanitizer build sees a leak
// otherwise) and reads as the server's rows.
TEST_P(ProceduresServer, ReplacesAResultLeftByAFailedCall) {
    MakeObjects();
    StatementClass *fresh = Alloc();
    const CAT_ColumnDesc cols[] = {{"A", 1043, 128}};
    ASSERT_EQ(CAT_enter(fresh, "test"), SQL_SUCCESS);
    ASSERT_NE(CAT_result_shell(fresh, cols, 1, "no memory"), nullptr);
    const std::string e = "E";
    ASSERT_EQ(Procedures(&s1, &e, fresh), SQL_SUCCESS) << StmtError(fresh);
    EXPECT_EQ(fresh->manual_result, 0);
    const std::vector<CatalogRow> rows = FetchedRows(3, fresh);
    EXPECT_EQ(rows, (std::vector<CatalogRow>{{"TESTDB", s1, "E"}}));
    EXPECT_EQ(MY_FreeStmt(fresh, SQL_DROP), SQL_SUCCESS);
}

// Another catalog call of the connection holds the connection's lock while
// it works with case sensitivity switched on (the special columns do so):
// a list asked meanwhile on another thread matches the names with the
// connection's own setting, letter case ignored.
TEST_P(ProceduresServer, CaseSwitchedMeanwhileByAnotherThread) {
    MakeObjects();
    ASSERT_EQ(conn->connInfo.case_sensitive, 0);
    std::string lower = s1;
    for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const std::string v = "v";
    StatementClass *other = Alloc();
    RETCODE rc = SQL_ERROR;
    std::thread lister;
    {
        DBC_Lock held(conn);
        conn->connInfo.case_sensitive = 1;
        lister = std::thread([&] { rc = Procedures(&lower, &v, other); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        conn->connInfo.case_sensitive = 0;
    }
    lister.join();
    ASSERT_EQ(rc, SQL_SUCCESS) << StmtError(other);
    EXPECT_EQ(FetchedRows(3, other), (std::vector<CatalogRow>{{"TESTDB", s1, "V"}}));
    EXPECT_EQ(MY_FreeStmt(other, SQL_DROP), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Roads, ProceduresServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

}  // namespace
