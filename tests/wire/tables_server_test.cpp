// The table list against the test server on the three roads: the rows of
// objects made for the test (two schemas holding a table of the same name,
// views, a partitioned table, names with underscores, quotes and
// backslashes), the name patterns and identifier names, the table-type list,
// the system tables and the ShowSystemTables setting, the three
// enumerations, the columns each server version has, the PUBLIC retry, and
// the names and lists that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

const char *const kApp611 = "tables-v611";
const char *const kTableQuery = "FROM SYS_CATALOG.SYS_CLASS, SYS_CATALOG.SYS_NAMESPACE";

int LogCount(const ServerLogMark &mark, const std::string &what) {
    int n = 0;
    for (const std::string &line : mark.Lines(" LOG:  "))
        if (line.find(what) != std::string::npos) n++;
    return n;
}

class TablesServer : public CatalogServer {
protected:
    static void SetUpTestSuite() {
        CatalogServer::SetUpTestSuite();
        WriteFrontProfile(kApp611, R"({"parameters": {"server_version": null},)"
                                   R"( "version_text": "OmbrixDB 6.1.1 on x86_64-pc-linux-gnu"})");
    }

    // The schemas and objects of the listing tests: two schemas with a table
    // "T" each; in the first also tables whose names differ at an
    // underscore, a name with an apostrophe and a backslash, a view and a
    // partitioned table with one partition.
    void MakeObjects() {
        s1 = tag + "S1";
        s2 = tag + "S2";
        Create("schema", Q(s1), "", "cascade");
        Create("schema", Q(s2), "", "cascade");
        for (const std::string &t : {std::string("T"), std::string("T_X"), std::string("TAX"), kOdd})
            Exec("create table " + Q(s1) + "." + Q(t) + " (\"A\" int4)");
        Exec("create table " + Q(s2) + ".\"T\" (\"A\" int4)");
        Exec("create view " + Q(s1) + ".\"V\" as select 1 as \"A\"");
        Exec("create table " + Q(s1) + ".\"P\" (\"A\" int4) partition by range (\"A\")");
        Exec("create table " + Q(s1) + ".\"P1\" partition of " + Q(s1) + ".\"P\" for values from (0) to (10)");
    }

    RETCODE Tables(const std::string *cat, const std::string *schema, const std::string *table,
                   const std::string *types, StatementClass *on = nullptr) {
        return MY_Tables(on ? on : stmt, Arg(cat), ArgLen(cat), Arg(schema), ArgLen(schema), Arg(table),
                         ArgLen(table), Arg(types), ArgLen(types));
    }
    bool Partitions() const { return GetParam() != CatalogRoad::Straight; }
    int FieldCount() const { return GetParam() == CatalogRoad::Straight ? 5 : 7; }

    const std::string kOdd = "O'Q\\R";  // O, apostrophe, Q, backslash, R
    std::string s1, s2;
};

// Name patterns and the type list on the test's objects: schema, name and
// type of each row, in the order of the result.
TEST_P(TablesServer, RowsOfPatternsAndTypes) {
    MakeObjects();
    const std::string both = tag + "S_";
    const std::string T = "TABLE", V = "VIEW";
    // The partition is a table of its own to a server without partitions.
    std::vector<CatalogRow> all = {{s1, kOdd, T}, {s1, "P", T}, {s1, "P1", T}, {s1, "T", T},
                                   {s1, "TAX", T}, {s1, "T_X", T}, {s1, "V", V}};
    if (Partitions()) all.erase(all.begin() + 2);
    std::vector<CatalogRow> tables(all.begin(), all.end() - 1);
    const struct {
        const char *what;
        const std::string *schema;
        std::string table;
        const char *types;  // nullptr: NULL
        std::vector<CatalogRow> rows;
    } cases[] = {
        {"every object of a schema", &s1, "", nullptr, all},
        {"percent", &s1, "%", "", all},
        {"same name in two schemas", &both, "T", nullptr, {{s1, "T", T}, {s2, "T", T}}},
        {"underscore matches any", &s1, "T_X", nullptr, {{s1, "TAX", T}, {s1, "T_X", T}}},
        {"escaped underscore", &s1, "T\\_X", nullptr, {{s1, "T_X", T}}},
        {"percent and escaped underscore", &both, "%\\_%", nullptr, {{s1, "T_X", T}}},
        {"apostrophe, escaped backslash", &s1, "O'Q\\\\R", nullptr, {{s1, kOdd, T}}},
        {"apostrophe, backslash before a letter", &s1, kOdd, nullptr, {{s1, kOdd, T}}},
        {"views only", &s1, "", "VIEW", {{s1, "V", V}}},
        {"tables only, quoted", &s1, "", "'TABLE'", tables},
        {"prefix of an entry", &s1, "T%", "TABLES", {{s1, "T", T}, {s1, "TAX", T}, {s1, "T_X", T}}},
        {"blank and apostrophe, two entries", &s1, "V%", "view, 'TABLE'", {{s1, "V", V}}},
        {"no recognised entry", &s1, "", "SYNONYM,ALIAS", {}},
    };
    for (const auto &c : cases) {
        const std::string types = c.types ? c.types : "";
        ASSERT_EQ(Tables(nullptr, c.schema, &c.table, c.types ? &types : nullptr), SQL_SUCCESS)
            << c.what << ": " << StmtError();
        const std::vector<CatalogRow> rows = Rows({TABLES_TABLE_SCHEM, TABLES_TABLE_NAME, TABLES_TABLE_TYPE});
        EXPECT_EQ(rows, c.rows) << c.what << "\n" << DumpRows(rows);
    }
}

// Whole rows, and the columns each server version has: HAS_PARTITON from
// 6.1.1 (1 for the partitioned table, whose partitions are left out),
// IS_ENCRYPTED from 6.1.3.
TEST_P(TablesServer, ColumnsByVersion) {
    MakeObjects();
    const std::string name = "P%";
    ASSERT_EQ(Tables(nullptr, &s1, &name, nullptr), SQL_SUCCESS) << StmtError();
    QResultClass *res = SC_get_Result(stmt);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_fields, FieldCount());
    std::vector<std::string> names = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE",
                                      "REMARKS", "HAS_PARTITON", "IS_ENCRYPTED"};
    names.resize(static_cast<size_t>(FieldCount()));
    EXPECT_EQ(ColumnNames(), names);
    // Fetched as any result: the first fetch gives the first row.
    const std::vector<CatalogRow> fetched = FetchedRows(3);
    ASSERT_FALSE(fetched.empty());
    EXPECT_EQ(fetched[0], (CatalogRow{"TESTDB", s1, "P"}));
    std::vector<int> cols = {0, 1, 2, 3, 4};
    if (GetParam() == CatalogRoad::Straight) {
        EXPECT_EQ(Rows(cols), (std::vector<CatalogRow>{{"TESTDB", s1, "P", "TABLE", ""},
                                                       {"TESTDB", s1, "P1", "TABLE", ""}}));
    } else {
        cols.push_back(5);
        cols.push_back(6);
        EXPECT_EQ(Rows(cols), (std::vector<CatalogRow>{{"TESTDB", s1, "P", "TABLE", "", "1", "0"}}));
        const std::string t = "T";
        ASSERT_EQ(Tables(nullptr, &s1, &t, nullptr), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(Rows(cols), (std::vector<CatalogRow>{{"TESTDB", s1, "T", "TABLE", "", "0", "0"}}));

        // A 6.1.1 server: the partition flag without the encryption flag.
        Connected k = DriverConnect(Md5ConnStr(std::string(";AppName=") + kApp611, SharedFrontPort()));
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ASSERT_EQ(k.conn->ob_version_patchno, 1);
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(k.conn.get(), &h), SQL_SUCCESS);
        auto *other = static_cast<StatementClass *>(h);
        EXPECT_EQ(Tables(nullptr, &s1, &name, nullptr, other), SQL_SUCCESS) << StmtError(other);
        EXPECT_EQ(SC_get_Result(other)->num_fields, 6);
        EXPECT_EQ(Rows({2, 5}, other), (std::vector<CatalogRow>{{"P", "1"}}));
        MY_FreeStmt(other, SQL_DROP);
    }
}

// Identifier names (the metadata-id attribute): compared without regard to
// case, "_" and "%" are themselves; an empty schema given with a length of
// 0 is the current schema, given as an empty NUL-terminated text every
// schema.
TEST_P(TablesServer, IdentifierNames) {
    MakeObjects();
    Create("table", Q(tag), "(\"A\" int4)");
    stmt->options.metadata_id = 1;
    std::string lower = s1;
    for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const struct {
        const char *what;
        std::string schema;
        std::string table;
        std::vector<CatalogRow> rows;
    } cases[] = {
        {"letter case ignored", lower, "t", {{s1, "T", "TABLE"}}},
        {"underscore is itself", s1, "T_X", {{s1, "T_X", "TABLE"}}},
        {"percent is itself", s1, "%", {}},
        {"apostrophe and backslash", s1, kOdd, {{s1, kOdd, "TABLE"}}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Tables(nullptr, &c.schema, &c.table, nullptr), SQL_SUCCESS) << c.what << ": " << StmtError();
        EXPECT_EQ(Rows({1, 2, 3}), c.rows) << c.what;
    }
    // Current schema (PUBLIC) for a zero-length schema.
    ASSERT_EQ(MY_Tables(stmt, nullptr, 0, reinterpret_cast<const SQLCHAR *>(""), 0,
                        reinterpret_cast<const SQLCHAR *>(tag.c_str()), SQL_NTS, nullptr, 0),
              SQL_SUCCESS)
        << StmtError();
    EXPECT_EQ(Rows({1, 2}), (std::vector<CatalogRow>{{"PUBLIC", tag}}));
    const ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(MY_Tables(stmt, nullptr, 0, reinterpret_cast<const SQLCHAR *>(""), SQL_NTS,
                        reinterpret_cast<const SQLCHAR *>("T"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    const std::vector<CatalogRow> rows = Rows({1, 2});
    EXPECT_NE(std::find(rows.begin(), rows.end(), CatalogRow{s1, "T"}), rows.end()) << DumpRows(rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), CatalogRow{s2, "T"}), rows.end()) << DumpRows(rows);
    EXPECT_EQ(LogCount(mark, "UPPER(nspname)"), 0);
}

// The system catalog's tables are "SYSTEM TABLE"s, listed when asked for;
// the system schemas are left out otherwise, unless ShowSystemTables is on.
TEST_P(TablesServer, SystemTables) {
    const std::string sys = "SYS_CATALOG", info = "INFORMATION_SCHEMA";
    const std::string pg_class = "PG\\_CLASS", sys_class = "SYS\\_CLASS", tables = "TABLES";
    const std::string system = "SYSTEM TABLE", system_and_views = "'SYSTEM TABLE','VIEW'";
    const std::string views = "VIEW";
    // A table of the system catalog's schema (object id 11).
    ASSERT_EQ(Tables(nullptr, &sys, &pg_class, &system), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({1, 2, 3}), (std::vector<CatalogRow>{{"SYS_CATALOG", "PG_CLASS", "SYSTEM TABLE"}}));
    ASSERT_EQ(Tables(nullptr, &sys, &pg_class, nullptr), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({2}), std::vector<CatalogRow>{});
    // Two SYS_CLASS views in schemas shown as SYS_CATALOG: the one of the
    // system catalog's schema is a system table, the other a view.
    ASSERT_EQ(Tables(nullptr, &sys, &sys_class, &system_and_views), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> rows = Rows({1, 2, 3});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<CatalogRow>{{"SYS_CATALOG", "SYS_CLASS", "SYSTEM TABLE"},
                                             {"SYS_CATALOG", "SYS_CLASS", "VIEW"}}));
    // Views only: the system schemas are left out.
    ASSERT_EQ(Tables(nullptr, &sys, &sys_class, &views), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({2}), std::vector<CatalogRow>{});
    ASSERT_EQ(Tables(nullptr, &info, &tables, &views), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({2}), std::vector<CatalogRow>{});

    // ShowSystemTables on: the system schemas' views are listed, but a
    // table of the system catalog's schema only as a system table.
    Connected k = Open(";ShowSystemTables=1");
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(k.conn.get(), &h), SQL_SUCCESS);
    auto *other = static_cast<StatementClass *>(h);
    ASSERT_EQ(Tables(nullptr, &info, &tables, &views, other), SQL_SUCCESS) << StmtError(other);
    EXPECT_EQ(Rows({1, 2, 3}, other), (std::vector<CatalogRow>{{"INFORMATION_SCHEMA", "TABLES", "VIEW"}}));
    ASSERT_EQ(Tables(nullptr, &sys, &sys_class, &views, other), SQL_SUCCESS) << StmtError(other);
    EXPECT_EQ(Rows({1, 2, 3}, other), (std::vector<CatalogRow>{{"SYS_CATALOG", "SYS_CLASS", "VIEW"}}));
    MY_FreeStmt(other, SQL_DROP);
}

// The three enumerations: the catalog, the schemas holding tables or views
// (system schemas left out, in name order, each once), the table types.
TEST_P(TablesServer, Enumerations) {
    MakeObjects();
    const std::string empty, percent = "%";
    ASSERT_EQ(Tables(&percent, &empty, &empty, nullptr), SQL_SUCCESS) << StmtError();
    CatalogRow none(static_cast<size_t>(FieldCount() - 1), kCatalogNull);
    CatalogRow catalog = none;
    catalog.insert(catalog.begin(), "TESTDB");
    std::vector<int> every;
    for (int i = 0; i < FieldCount(); i++) every.push_back(i);
    EXPECT_EQ(Rows(every), std::vector<CatalogRow>{catalog});

    ASSERT_EQ(Tables(&empty, &empty, &empty, &percent), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> types;
    for (const char *t : {"TABLE", "VIEW", "SYSTEM TABLE"}) {
        CatalogRow r(static_cast<size_t>(FieldCount()), kCatalogNull);
        r[TABLES_TABLE_TYPE] = t;
        types.push_back(r);
    }
    EXPECT_EQ(Rows(every), types);

    ASSERT_EQ(Tables(&empty, &percent, &empty, nullptr), SQL_SUCCESS) << StmtError();
    const std::vector<CatalogRow> rows = Rows(every);
    std::vector<std::string> schemas;
    for (const CatalogRow &r : rows) {
        CatalogRow rest = r;
        rest.erase(rest.begin() + TABLES_TABLE_SCHEM);
        EXPECT_EQ(rest, none) << DumpRows(rows);
        schemas.push_back(r[TABLES_TABLE_SCHEM]);
    }
    EXPECT_TRUE(std::is_sorted(schemas.begin(), schemas.end())) << DumpRows(rows);
    EXPECT_EQ(std::adjacent_find(schemas.begin(), schemas.end()), schemas.end()) << DumpRows(rows);
    for (const std::string &s : {s1, s2, std::string("PUBLIC")})
        EXPECT_EQ(std::count(schemas.begin(), schemas.end(), s), 1) << s;
    for (const std::string &s : schemas) {
        EXPECT_NE(s.rfind("SYS_", 0), 0u) << s;
        EXPECT_NE(s, "INFORMATION_SCHEMA");
    }
    // A schema holding only functions holds no table.
    EXPECT_EQ(std::count(schemas.begin(), schemas.end(), "PROC_CAT"), 0);

    // Not an enumeration: the name is given, or an argument is NULL.
    const std::string t = "T";
    ASSERT_EQ(Tables(&percent, &empty, &t, nullptr), SQL_SUCCESS) << StmtError();
    for (const CatalogRow &r : Rows({2})) EXPECT_EQ(r[0], "T");
    ASSERT_EQ(Tables(&empty, &s1, nullptr, &percent), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({1}).size(), 0u);
}

// The user's name as schema finds nothing while the current schema is
// PUBLIC: the query runs once more for PUBLIC, and only once.
TEST_P(TablesServer, PublicRetry) {
    Create("table", Q(tag), "(\"A\" int4)");
    std::string user = env_.user_md5;
    for (char &ch : user) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const std::string missing = tag + "NONE";
    const struct {
        const std::string *table;
        size_t rows;
    } cases[] = {{&tag, 1}, {&missing, 0}};
    for (const auto &c : cases) {
        const ServerLogMark mark(env_.log, conn->be_pid);
        ASSERT_EQ(Tables(nullptr, &user, c.table, nullptr), SQL_SUCCESS) << StmtError();
        const std::vector<CatalogRow> rows = Rows({1, 2});
        EXPECT_EQ(rows.size(), c.rows) << DumpRows(rows);
        if (c.rows) {
            EXPECT_EQ(rows[0], (CatalogRow{"PUBLIC", tag}));
        }
        EXPECT_EQ(LogCount(mark, kTableQuery), 2);
        EXPECT_EQ(LogCount(mark, "'PUBLIC'"), 1);
    }
    const std::string other = "SOMEONE";
    const ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(Tables(nullptr, &other, &tag, nullptr), SQL_SUCCESS);
    EXPECT_EQ(LogCount(mark, kTableQuery), 1);
}

// Two threads of one connection that both need the current schema first:
// the connection asks for it and keeps one copy, the one both get (a copy
// made by the thread that lost the race was never freed).
TEST_P(TablesServer, CurrentSchemaWantedByTwoThreadsAtOnce) {
    ASSERT_EQ(conn->current_schema, nullptr);
    CAT_Name schema{}, table{};
    table.text[0] = 'T';
    table.len = 1;
    const char *got[2] = {nullptr, nullptr};
    std::thread first([&] {
        size_t len = 0;
        got[0] = CAT_schema_for_query(conn, schema, table, &len);
    });
    size_t len = 0;
    got[1] = CAT_schema_for_query(conn, schema, table, &len);
    first.join();
    ASSERT_NE(conn->current_schema, nullptr);
    EXPECT_EQ(got[0], conn->current_schema);
    EXPECT_EQ(got[1], conn->current_schema);
    EXPECT_STREQ(conn->current_schema, "PUBLIC");
}

// A catalog call that fails after it made its result (a fetch that fails
// midway, a row that cannot be allocated) leaves that result on the
// statement; when the statement was never executed before, the next
// execution there must still answer with its own rows, not the old ones.
TEST_P(TablesServer, ExecutionAfterAFailedListReadsItsOwnRows) {
    StatementClass *fresh = Alloc();
    const CAT_ColumnDesc cols[] = {{"A", 1043, 128}};
    ASSERT_EQ(CAT_enter(fresh, "test"), SQL_SUCCESS);
    QResultClass *left = CAT_result_shell(fresh, cols, 1, "no memory");
    ASSERT_NE(left, nullptr);
    TupleNode *row = CAT_new_row(fresh, left, "no memory");
    ASSERT_NE(row, nullptr);
    set_tuplefield_string(&row->tuple[0], "LEFT");
    CAT_add_row(left, row);
    ASSERT_EQ(MY_ExecDirect(fresh, reinterpret_cast<const SQLCHAR *>("select 42"), SQL_NTS, 0), SQL_SUCCESS)
        << StmtError(fresh);
    EXPECT_EQ(FetchedRows(1, fresh), (std::vector<CatalogRow>{{"42"}}));
    EXPECT_EQ(MY_FreeStmt(fresh, SQL_DROP), SQL_SUCCESS);
}

// What is refused before any query: a name over 128 bytes (never cut), a
// negative length, a type list of more than 32 entries. A long type list
// within 32 entries is read whole. A NULL statement is an invalid handle.
TEST_P(TablesServer, RefusedArguments) {
    MakeObjects();
    const std::string longest(128, 'N'), longer(129, 'N');
    std::string many;
    for (int i = 0; i < 33; i++) many += i ? ",TABLE" : "TABLE";
    const ServerLogMark mark(env_.log, conn->be_pid);
    const struct {
        const char *what;
        const std::string *schema;
        const std::string *table;
        const std::string *types;
        const char *error;  // nullptr: accepted
    } cases[] = {
        {"128-byte name", nullptr, &longest, nullptr, nullptr},
        {"129-byte name", nullptr, &longer, nullptr, "table"},
        {"129-byte schema", &longer, nullptr, nullptr, "schema"},
        {"33 type entries", &s1, nullptr, &many, "more than 32"},
    };
    int queries = 0;
    for (const auto &c : cases) {
        const RETCODE rc = Tables(nullptr, c.schema, c.table, c.types);
        if (c.error == nullptr) {
            EXPECT_EQ(rc, SQL_SUCCESS) << c.what << ": " << StmtError();
            queries++;
            continue;
        }
        EXPECT_EQ(rc, SQL_ERROR) << c.what;
        const std::string error = StmtError();
        EXPECT_EQ(error.substr(0, 5), "HY090") << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(LogCount(mark, kTableQuery), queries);

    EXPECT_EQ(MY_Tables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, reinterpret_cast<const SQLCHAR *>("VIEW"), -5),
              SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");

    // 32 entries, 300 bytes, the view asked for by the last one.
    std::string long_list;
    for (int i = 0; i < 31; i++) long_list += "'SOMETHING ELSE',";
    long_list += "  'VIEW'";
    ASSERT_GT(long_list.size(), 300u);
    ASSERT_EQ(Tables(nullptr, &s1, nullptr, &long_list), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({2, 3}), (std::vector<CatalogRow>{{"V", "VIEW"}}));

    EXPECT_EQ(MY_Tables(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
}

// Inside the application's transaction the list leaves the transaction as
// it was; when the server refuses the query (the transaction has failed)
// the caller gets the server's reason.
TEST_P(TablesServer, InsideATransaction) {
    Create("table", Q(tag), "(\"A\" int4)");
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    QResultClass *res = DBC_send_query(conn, ("insert into " + Q(tag) + " values (1)").c_str(), nullptr,
                                       DBC_QUERY_GO_INTRANS);
    QR_Destructor(res, false);
    ASSERT_TRUE(CC_is_in_trans(conn));
    ASSERT_EQ(Tables(nullptr, nullptr, &tag, nullptr), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({1, 2}), (std::vector<CatalogRow>{{"PUBLIC", tag}}));
    EXPECT_TRUE(CC_is_in_trans(conn));
    res = DBC_send_query(conn, ("select count(*) from " + Q(tag)).c_str(), nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_NE(res->status, OBRES_FATAL_ERROR);
    EXPECT_EQ(res->num_total_rows, 1);
    QR_Destructor(res, false);

    res = DBC_send_query(conn, "select 1/0", nullptr, 0);
    QR_Destructor(res, false);
    EXPECT_EQ(Tables(nullptr, nullptr, &tag, nullptr), SQL_ERROR);
    // Without savepoints (straight) the query itself is refused; with them
    // the savepoint before it, and the query is not sent.
    const char *reason = GetParam() == CatalogRoad::Straight ? "current transaction is aborted"
                                                              : "25P02 The transaction takes no commands";
    EXPECT_NE(StmtError().find(reason), std::string::npos) << StmtError();
    EXPECT_EQ(MY_Transact(nullptr, conn, 1 /* rollback */), SQL_SUCCESS);
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Roads, TablesServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

}  // namespace
