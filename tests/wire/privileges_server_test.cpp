// The table and column privilege catalogs against the test server, straight
// (the library takes PostgreSQL for a 3.1.0 server) and through the front as
// V8R6 and as 6.1.3: the rows of the fixture's tables (an owner, grants with
// grant option, a grant passed on by a second grantor, PUBLIC, superusers,
// names with blanks, quotes and backslashes, an access list longer than 199
// characters), search patterns and exact names, the PUBLIC retry, and the
// member look-up of group grants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/privileges.h"
#include "catalog_support.h"
#include "statement/prepare.h"

using namespace ombrix::test;

namespace {

const char *const kTableQuery = "SYS_CATALOG.SYS_USER u WHERE";
const char *const kColumnQuery = "SYS_CATALOG.SYS_ATTRIBUTE a WHERE";
const std::string kSchema = "PRIV_S";
const std::string kGrants = "GRANTS";

int LogCount(const ServerLogMark &mark, const std::string &what) {
    int n = 0;
    for (const std::string &line : mark.Lines(" LOG:  "))
        if (line.find(what) != std::string::npos) n++;
    return n;
}

class PrivilegesServer : public CatalogServer {
protected:
    RETCODE Tables(const std::string *schema, const std::string *table, SQLUSMALLINT flag) {
        return MY_TablePrivileges(stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table), ArgLen(table), flag);
    }
    RETCODE Columns(const std::string *schema, const std::string *table, const std::string *column) {
        return MY_ColumnPrivileges(stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table), ArgLen(table),
                                   Arg(column), ArgLen(column));
    }
    // Rows whose grantee (column col) is one of the fixture's roles or the
    // superuser: other tests' roles come and go.
    std::vector<CatalogRow> FixtureRows(const std::vector<int> &cols, size_t grantee_at) {
        std::vector<CatalogRow> out;
        for (CatalogRow &r : Rows(cols))
            if (r[grantee_at].rfind("PRIV_", 0) == 0 || r[grantee_at] == env_.superuser ||
                r[grantee_at] == "PUBLIC")
                out.push_back(r);
        return out;
    }
    // The distinct table names of the statement's rows, in order.
    std::vector<std::string> TableNames(int col = TABPRIV_TABLE_NAME) {
        std::vector<std::string> out;
        for (const CatalogRow &r : Rows({col}))
            if (out.empty() || out.back() != r[0]) out.push_back(r[0]);
        return out;
    }
};

const std::vector<int> kTabShown = {TABPRIV_TABLE_SCHEM, TABPRIV_TABLE_NAME, TABPRIV_GRANTOR, TABPRIV_GRANTEE,
                                    TABPRIV_PRIVILEGE, TABPRIV_IS_GRANTABLE};

// Rows letter place by letter place, user by user; each grantor of a letter
// its own row, grantable where it was given with grant option; PUBLIC's
// letter reaches every user; the owner and the superuser hold every right
// from the system. The group role is no user of the catalog.
TEST_P(PrivilegesServer, TableRowsOfTheFixture) {
    {
        // Servers from 6.1.1 keep partitions apart; older ones know none.
        const ServerLogMark mark(env_.log, conn->be_pid);
        ASSERT_EQ(Tables(&kSchema, &kGrants, PRIV_EXACT), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(LogCount(mark, "c.relparttyp IN('t', 'n')"), GetParam() == CatalogRoad::Straight ? 0 : 1);
    }
    const std::string su = env_.superuser, A = "PRIV_ALICE", B = "PRIV_BOB", C = "PRIV_CAROL",
                      O = "PRIV_O\"Q\\x", S = "PRIV_a b", G = "GRANTS";
    const std::vector<CatalogRow> expected = {
        {kSchema, G, "_SYSTEM", A, "INSERT", "YES"}, {kSchema, G, A, B, "SELECT", "YES"},
        {kSchema, G, B, C, "SELECT", "NO"},          {kSchema, G, A, C, "SELECT", "NO"},
        {kSchema, G, A, O, "INSERT", "NO"},          {kSchema, G, A, S, "INSERT", "NO"},
        {kSchema, G, "_SYSTEM", su, "INSERT", "YES"},
        {kSchema, G, "_SYSTEM", A, "SELECT", "YES"}, {kSchema, G, A, B, "UPDATE", "YES"},
        {kSchema, G, A, C, "INSERT", "NO"},          {kSchema, G, A, O, "REFERENCES", "NO"},
        {kSchema, G, A, S, "SELECT", "NO"},          {kSchema, G, "_SYSTEM", su, "DELETE", "YES"},
        {kSchema, G, "_SYSTEM", A, "UPDATE", "YES"}, {kSchema, G, A, B, "INSERT", "NO"},
        {kSchema, G, "_SYSTEM", su, "REFERENCES", "YES"},
        {kSchema, G, "_SYSTEM", A, "DELETE", "YES"}, {kSchema, G, "_SYSTEM", su, "SELECT", "YES"},
        // TRUNCATE's letter D is no privilege the catalog names.
        {kSchema, G, "_SYSTEM", A, "", "YES"},       {kSchema, G, "_SYSTEM", su, "UPDATE", "YES"},
        {kSchema, G, "_SYSTEM", A, "REFERENCES", "YES"}};
    const std::vector<CatalogRow> got = FixtureRows(kTabShown, 3);
    EXPECT_EQ(got, expected) << DumpRows(got);
    for (const CatalogRow &r : Rows({TABPRIV_TABLE_CAT})) EXPECT_EQ(r[0], conn->connInfo.database);

    // Without an access list: the owner's and the superuser's five rights.
    const std::string plain = "PLAIN";
    ASSERT_EQ(Tables(&kSchema, &plain, PRIV_EXACT), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> rows = Rows({TABPRIV_GRANTOR, TABPRIV_GRANTEE, TABPRIV_PRIVILEGE, TABPRIV_IS_GRANTABLE});
    std::vector<CatalogRow> want;
    for (const char *p : {"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"})
        for (const std::string &who : {A, su}) want.push_back({"_SYSTEM", who, p, "YES"});
    EXPECT_EQ(rows, want) << DumpRows(rows);
}

const std::vector<int> kColShown = {COLPRIV_TABLE_CAT, COLPRIV_TABLE_SCHEM, COLPRIV_TABLE_NAME, COLPRIV_COLUMN_NAME,
                                    COLPRIV_GRANTOR, COLPRIV_GRANTEE, COLPRIV_PRIVILEGE, COLPRIV_IS_GRANTABLE};

// Privilege by privilege, within one in the access list's order; the grantor
// of each entry, grantable with grant option or for the owner. The access
// list is longer than 199 characters and its last entry still counts. The
// catalog reads the table's access list for every column: a grant on one
// column alone (NOTE to PRIV_CAROL for UPDATE) lives in that column's own
// list and is not shown.
TEST_P(PrivilegesServer, ColumnRowsOfTheFixture) {
    {
        QResultClass *res = DBC_send_query(
            conn, "select length(relacl::text) from pg_class where oid = '\"PRIV_S\".\"GRANTS\"'::regclass",
            nullptr, 0);
        ASSERT_NE(res, nullptr);
        ASSERT_GT(std::stoi(static_cast<const char *>(res->backend_tuples[0].value)), 199);
        QR_Destructor(res, false);
    }
    const std::string A = "PRIV_ALICE", B = "PRIV_BOB", C = "PRIV_CAROL";
    auto expected_for = [&](const std::string &col) {
        std::vector<CatalogRow> e;
        const std::vector<std::vector<std::string>> grants = {
            {A, A, "INSERT", "YES"},         {A, "PUBLIC", "INSERT", "NO"},     {A, A, "SELECT", "YES"},
            {A, B, "SELECT", "YES"},         {B, C, "SELECT", "NO"},            {A, C, "SELECT", "NO"},
            {A, "PRIV_a b", "SELECT", "NO"}, {A, A, "UPDATE", "YES"},           {A, B, "UPDATE", "YES"},
            {A, A, "DELETE", "YES"},         {A, "PRIV_STAFF", "DELETE", "NO"}, {A, A, "REFERENCES", "YES"},
            {A, "PRIV_O\"Q\\x", "REFERENCES", "NO"}, {A, A, "TRIGGER", "YES"},   {A, A, "UNKNOWN", "YES"}};
        for (const auto &g : grants) e.push_back({"", kSchema, kGrants, col, g[0], g[1], g[2], g[3]});
        return e;
    };
    const std::string all = "%";
    ASSERT_EQ(Columns(&kSchema, &kGrants, &all), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> want;
    for (const char *col : {"ID", "NAX", "NOTE", "N_X"}) {
        const std::vector<CatalogRow> e = expected_for(col);
        want.insert(want.end(), e.begin(), e.end());
    }
    const std::vector<CatalogRow> got = Rows(kColShown);
    EXPECT_EQ(got, want) << DumpRows(got);

    // A table without an access list has no rows.
    const std::string plain = "PLAIN";
    ASSERT_EQ(Columns(&kSchema, &plain, nullptr), SQL_SUCCESS) << StmtError();
    EXPECT_TRUE(Rows(kColShown).empty());
}

// An access list of thousands of characters with more than 100 grantees of
// one privilege is read and listed whole.
TEST_P(PrivilegesServer, LongAccessListIsListedWhole) {
    const std::string many = "MANY", id = "ID";
    ASSERT_EQ(Columns(&kSchema, &many, &id), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> want = {{"PRIV_ALICE", "INSERT"}, {"PRIV_ALICE", "SELECT"}};
    for (int i = 1; i <= 120; i++) {
        char name[32];
        snprintf(name, sizeof name, "PRIV_MEMBER_%03d", i);
        want.push_back({name, "SELECT"});
    }
    for (const char *p : {"UPDATE", "DELETE", "REFERENCES", "TRIGGER", "UNKNOWN"}) want.push_back({"PRIV_ALICE", p});
    const std::vector<CatalogRow> got = Rows({COLPRIV_GRANTEE, COLPRIV_PRIVILEGE});
    EXPECT_EQ(got, want) << DumpRows(got);
    // The table catalog: group roles are no users; the owner's rights stay.
    ASSERT_EQ(Tables(&kSchema, &many, PRIV_EXACT), SQL_SUCCESS) << StmtError();
    for (const CatalogRow &r : FixtureRows({TABPRIV_GRANTOR, TABPRIV_GRANTEE}, 1)) {
        EXPECT_EQ(r[0], "_SYSTEM");
        EXPECT_TRUE(r[1] == "PRIV_ALICE" || r[1] == env_.superuser) << r[1];
    }
}

// Column names: "_" stands for one character, an escaped one only for
// itself; with metadata-id the name is compared without regard to case and
// holds no wildcard.
TEST_P(PrivilegesServer, ColumnPatterns) {
    const struct {
        const char *name;
        std::string pattern;
        int metadata_id;
        std::vector<std::string> columns;
    } cases[] = {{"Underscore", "N_X", 0, {"NAX", "N_X"}},
                 {"EscapedUnderscore", "N\\_X", 0, {"N_X"}},
                 {"Percent", "N%", 0, {"NAX", "NOTE", "N_X"}},
                 {"MetadataId", "n_x", 1, {"N_X"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stmt->options.metadata_id = static_cast<uint32_t>(c.metadata_id);
        ASSERT_EQ(Columns(&kSchema, &kGrants, &c.pattern), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(TableNames(COLPRIV_COLUMN_NAME), c.columns);
    }
}

// Table names as patterns ("%", "_", an escaped "_" or "%"), as exact names,
// and with metadata-id; names holding an apostrophe and a backslash.
TEST_P(PrivilegesServer, TablePatternsAndNames) {
    const struct {
        const char *name;
        std::string schema, table;
        SQLUSMALLINT flag;
        int metadata_id;
        std::vector<std::string> tables;
    } cases[] = {
        {"Underscore", "PRIV_S", "A_B", 0, 0, {"A%B", "AXB", "A_B"}},
        {"EscapedUnderscore", "PRIV\\_S", "A\\_B", 0, 0, {"A_B"}},
        {"EscapedPercent", "PRIV%", "A\\%B", 0, 0, {"A%B"}},
        {"Percent", "PRIV_S", "A%", 0, 0, {"A%B", "AXB", "A_B"}},
        {"ExactUnderscore", "PRIV_S", "A_B", PRIV_EXACT, 0, {"A_B"}},
        {"ExactPercent", "PRIV_S", "A%B", PRIV_EXACT, 0, {"A%B"}},
        {"ExactIsNotFolded", "priv_s", "A_B", PRIV_EXACT, 0, {}},
        {"MetadataId", "priv_s", "a_b", 0, 1, {"A_B"}},
        {"ApostropheAndBackslash", "PRIV_S", "Q'T\\X", 0, 0, {"Q'T\\X"}},
        {"ExactApostropheAndBackslash", "PRIV_S", "Q'T\\X", PRIV_EXACT, 0, {"Q'T\\X"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stmt->options.metadata_id = static_cast<uint32_t>(c.metadata_id);
        ASSERT_EQ(Tables(&c.schema, &c.table, c.flag), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(TableNames(), c.tables);
    }
    stmt->options.metadata_id = 0;
    const std::string quoted = "Q'T\\X";
    ASSERT_EQ(Tables(&kSchema, &quoted, PRIV_EXACT), SQL_SUCCESS) << StmtError();
    std::vector<CatalogRow> bob;
    for (const CatalogRow &r : FixtureRows({TABPRIV_GRANTOR, TABPRIV_GRANTEE, TABPRIV_PRIVILEGE}, 1))
        if (r[1] == "PRIV_BOB") bob.push_back(r);
    EXPECT_EQ(bob, (std::vector<CatalogRow>{{"PRIV_ALICE", "PRIV_BOB", "SELECT"}}));

    // A name over the limit is refused, never cut.
    const std::string long_name(CAT_MAX_NAME_LEN + 1, 'T');
    EXPECT_EQ(Tables(&kSchema, &long_name, PRIV_EXACT), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(Columns(&kSchema, &long_name, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
}

// The user's name as schema finds nothing; the current schema is PUBLIC, so
// the query runs once more for PUBLIC, and only once; another schema name
// is not retried.
TEST_P(PrivilegesServer, PublicRetry) {
    Create("table", Q(tag), "(\"ID\" int4)");
    Exec("grant select on " + Q(tag) + " to \"PRIV_BOB\"");
    std::string user = env_.user_md5;
    for (char &ch : user) ch = static_cast<char>(tolower(ch));
    const std::string missing = tag + "_NONE", other = "SOMEONE", all = "%";
    const struct {
        const char *name;
        const std::string *schema, *table;
        bool rows;
        int queries;
    } cases[] = {{"Found", &user, &tag, true, 2}, {"Missing", &user, &missing, false, 2},
                 {"OtherSchema", &other, &tag, false, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            const ServerLogMark mark(env_.log, conn->be_pid);
            ASSERT_EQ(Tables(c.schema, c.table, PRIV_EXACT), SQL_SUCCESS) << StmtError();
            EXPECT_EQ(!Rows({TABPRIV_TABLE_NAME}).empty(), c.rows);
            EXPECT_EQ(LogCount(mark, kTableQuery), c.queries);
        }
        {
            const ServerLogMark mark(env_.log, conn->be_pid);
            ASSERT_EQ(Columns(c.schema, c.table, &all), SQL_SUCCESS) << StmtError();
            const std::vector<CatalogRow> rows = Rows({COLPRIV_TABLE_SCHEM, COLPRIV_GRANTEE, COLPRIV_PRIVILEGE});
            if (c.rows) {
                EXPECT_EQ(rows, (std::vector<CatalogRow>{{"PUBLIC", env_.user_md5, "INSERT"},
                                                         {"PUBLIC", env_.user_md5, "SELECT"},
                                                         {"PUBLIC", "PRIV_BOB", "SELECT"},
                                                         {"PUBLIC", env_.user_md5, "UPDATE"},
                                                         {"PUBLIC", env_.user_md5, "DELETE"},
                                                         {"PUBLIC", env_.user_md5, "REFERENCES"},
                                                         {"PUBLIC", env_.user_md5, "TRIGGER"},
                                                         {"PUBLIC", env_.user_md5, "UNKNOWN"}}))
                    << DumpRows(rows);
            } else {
                EXPECT_TRUE(rows.empty());
            }
            EXPECT_EQ(LogCount(mark, kColumnQuery), c.queries);
        }
    }
}

// A group grant reaches the members the server's group catalog lists; a
// group's name reaches the query as one literal.
TEST_P(PrivilegesServer, GroupMembers) {
    auto ids_of = [&](const std::string &where) {
        std::vector<std::string> ids;
        QResultClass *res =
            DBC_send_query(conn, ("select usesysid from pg_user where " + where).c_str(), nullptr, 0);
        EXPECT_NE(res, nullptr);
        if (!res) return ids;
        for (int64_t r = 0; r < res->num_total_rows; r++)
            ids.push_back(static_cast<const char *>(res->backend_tuples[r].value));
        QR_Destructor(res, false);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const struct {
        std::string group, members;
    } cases[] = {{"PRIV_STAFF", "usename in ('PRIV_BOB', 'PRIV_CAROL')"},
                 {"PRIV_G'RP", "usename = 'PRIV_a b'"},
                 {"PRIV_NOBODY", "false"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        std::vector<std::string> ids;
        ASSERT_TRUE(PRIV_group_members(stmt, c.group, &ids)) << StmtError();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, ids_of(c.members));
    }
}

// An access list over the entry limit (the fixture's OVERFULL) fails either
// catalog with its own error, and the statement, never executed before,
// then runs a query of its own and reads that query's rows.
TEST_P(PrivilegesServer, OverLongListFailsAndLeavesTheStatementUsable) {
    const std::string table = "OVERFULL", all = "%";
    auto usable = [&](StatementClass *s) {
        ASSERT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("select 42"), SQL_NTS, 0), SQL_SUCCESS)
            << StmtError(s);
        ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << StmtError(s);
        char buf[16] = "";
        SQLLEN len = 0;
        ASSERT_EQ(MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS) << StmtError(s);
        EXPECT_STREQ(buf, "42");
    };
    EXPECT_EQ(Columns(&kSchema, &table, &all), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY000") << StmtError();
    usable(stmt);
    StatementClass *fresh = Alloc();
    EXPECT_EQ(MY_TablePrivileges(fresh, nullptr, 0, Arg(&kSchema), ArgLen(&kSchema), Arg(&table),
                                 ArgLen(&table), PRIV_EXACT),
              SQL_ERROR);
    EXPECT_EQ(StmtError(fresh).substr(0, 5), "HY000") << StmtError(fresh);
    usable(fresh);
    MY_FreeStmt(fresh, SQL_DROP);
}

INSTANTIATE_TEST_SUITE_P(Roads, PrivilegesServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

}  // namespace
