// The row identification catalog against the test server on the three
// roads: a composite primary key described column by column in key order,
// tables without a key, the scopes that give nothing without asking the
// server, names holding quotes and backslashes, the row-version column, a
// key column the column catalog does not describe, and the connection's
// case sensitivity, changed only for the nested column catalog and only
// under the connection's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/info.h"
#include "catalog/keys.h"
#include "catalog/special.h"
#include "catalog_support.h"
#include "connection/options.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/fetch.h"
#include "statement/statement.h"

using namespace ombrix::test;

namespace {

class SpecialServer : public CatalogServer {
protected:
    RETCODE Special(SQLUSMALLINT type, const std::string *schema, const std::string *table,
                    SQLUSMALLINT scope = 0, StatementClass *on = nullptr) {
        return MY_SpecialColumns(on ? on : stmt, type, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table),
                                 ArgLen(table), scope, 0);
    }
    std::vector<CatalogRow> All() { return Rows({0, 1, 2, 3, 4, 5, 6, 7}); }
    // Catalog queries the session sent since the mark.
    static int CatalogQueries(const ServerLogMark &mark) {
        int n = 0;
        for (const std::string &line : mark.Lines(" LOG:  "))
            if (line.find("SYS_CATALOG") != std::string::npos) n++;
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Roads, SpecialServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

const std::string N = kCatalogNull;

// A key of two columns, given in another order than the table's and after a
// dropped column: one row per key column in key order, described as the
// column catalog describes them (a varchar has no decimal digits).
TEST_P(SpecialServer, CompositeKeyInKeyOrder) {
    const std::string t = Q(tag);
    Create("table", t,
           "(\"K2\" varchar(10), \"GONE\" int4, \"K1\" numeric(10,2), \"V\" text)");
    Exec("alter table " + t + " drop column \"GONE\"");
    Exec("alter table " + t + " add primary key (\"K1\", \"K2\")");
    conn->connInfo.case_sensitive = 0;
    ASSERT_EQ(Special(1, nullptr, &tag), SQL_SUCCESS) << StmtError();
    const std::vector<CatalogRow> expected = {
        {"0", "K1", "2", "NUMERIC", "10", "12", "2", "1"},
        {"0", "K2", "-9", "VARCHAR", "10", "10", N, "1"},
    };
    EXPECT_EQ(All(), expected) << DumpRows(All());
    EXPECT_EQ(conn->connInfo.case_sensitive, 0);
    QResultClass *res = SC_get_Result(stmt);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_fields, SPECIAL_FIELD_COUNT);

    // The made-up "oid" column of the ShowOidColumn setting is no key column.
    strcpy(conn->connInfo.show_oid_column, "1");
    ASSERT_EQ(Special(1, nullptr, &tag), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(All(), expected) << DumpRows(All());

    // The result reads like any other.
    char name[64] = "";
    SQLLEN ind = 0;
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(MY_GetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
    EXPECT_STREQ(name, "K1");
}

// Which key columns each table and way of naming it gives.
TEST_P(SpecialServer, KeyColumnsByName) {
    const std::string odd = "O'B\\X%_" + tag;
    const std::string mixed = "Spec_" + tag + "m";
    const std::string bare = tag + "BARE";
    Create("table", Q(tag), "(\"ID\" int4 primary key, \"V\" text)");
    Create("table", Q(odd), "(\"Q'\" int4 primary key)");
    Create("table", Q(mixed), "(\"M\" int4 primary key)");
    Create("table", Q(bare), "(\"A\" int4)");
    Create("view", Q(tag + "V"), "as select * from " + Q(tag));
    std::string lower = tag;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string pub = "PUBLIC";
    struct Case {
        const char *name;
        const std::string *schema;
        std::string table;
        SQLUSMALLINT scope;
        int metadata_id;
        int case_sensitive;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {"Plain", &pub, tag, 0, 0, 0, {"ID"}},
        {"NoSchema", nullptr, tag, 0, 0, 0, {"ID"}},
        {"LowerFolded", &pub, lower, 0, 0, 0, {"ID"}},
        {"ScopeThree", &pub, tag, 3, 0, 0, {"ID"}},
        {"ScopeTransaction", &pub, tag, 1, 0, 0, {}},
        {"ScopeSession", &pub, tag, 2, 0, 0, {}},
        {"NoKey", &pub, bare, 0, 0, 0, {}},
        {"ViewHasNoKey", &pub, tag + "V", 0, 0, 0, {}},
        {"Missing", &pub, tag + "NONE", 0, 0, 0, {}},
        {"QuoteBackslash", &pub, odd, 0, 0, 1, {"Q'"}},
        {"MixedCaseSensitive", &pub, mixed, 0, 0, 1, {"M"}},
        {"IdentifierAnyCase", &pub, "SPEC_" + tag + "M", 0, 1, 0, {"M"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stmt->options.metadata_id = static_cast<uint32_t>(c.metadata_id);
        conn->connInfo.case_sensitive = static_cast<signed char>(c.case_sensitive);
        ASSERT_EQ(Special(1, c.schema, &c.table, c.scope), SQL_SUCCESS) << StmtError();
        std::vector<std::string> got;
        for (const CatalogRow &r : Rows({1})) got.push_back(r[0]);
        EXPECT_EQ(got, c.columns);
        EXPECT_EQ(conn->connInfo.case_sensitive, c.case_sensitive);
    }
}

// Scopes 1 and 2 give the empty answer without a word to the server.
TEST_P(SpecialServer, TransactionAndSessionScopesAskNothing) {
    Create("table", Q(tag), "(\"ID\" int4 primary key)");
    for (SQLUSMALLINT scope : {1, 2}) {
        const ServerLogMark mark(env_.log, conn->be_pid);
        ASSERT_EQ(Special(1, nullptr, &tag, scope), SQL_SUCCESS) << StmtError();
        EXPECT_TRUE(All().empty());
        EXPECT_EQ(CatalogQueries(mark), 0) << "scope " << scope;
    }
}

// The row version: one row "ctid" for a table that exists, nothing for one
// that does not; the name is compared as it is, pattern characters too.
TEST_P(SpecialServer, RowVersionColumn) {
    const std::string odd = "A_B'\\" + tag;
    Create("table", Q(tag), "(\"ID\" int4)");
    Create("table", Q(odd), "(\"ID\" int4)");
    Create("view", Q(tag + "V"), "as select * from " + Q(tag));
    const std::string pub = "PUBLIC";
    struct Case {
        const char *name;
        SQLUSMALLINT type;
        std::string table;
        int case_sensitive;
        bool found;
    };
    const Case cases[] = {
        {"Exists", 2, tag, 0, true},
        {"AnyOtherType", 7, tag, 0, true},
        {"Missing", 2, tag + "NONE", 0, false},
        {"View", 2, tag + "V", 0, true},
        {"QuoteBackslash", 2, odd, 1, true},
        {"UnderscoreIsNoPattern", 2, "AXB'\\" + tag, 1, false},
        {"PercentIsNoPattern", 2, tag.substr(0, 3) + "%", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->connInfo.case_sensitive = static_cast<signed char>(c.case_sensitive);
        ASSERT_EQ(Special(c.type, &pub, &c.table), SQL_SUCCESS) << StmtError();
        std::vector<CatalogRow> want;
        // The type catalogue has no row for the row identifier type: it is
        // described as an unknown type is, decimal digits -1 kept.
        if (c.found) want.push_back({"2", "ctid", "12", "UNKNOWN", "254", "254", "-1", "2"});
        EXPECT_EQ(All(), want) << DumpRows(All());
    }
}

// A key the column catalog does not describe (the column catalog keeps to
// the connection's search path setting, the key catalog does not) fails
// the call, with a diagnostic; the case sensitivity is back as it was. A
// partitioned table's key, which both describe, is listed.
TEST_P(SpecialServer, KeyColumnNotDescribedFails) {
    Create("table", Q(tag), "(\"ID\" int4, \"P\" int4, primary key (\"ID\", \"P\")) partition by range (\"P\")");
    conn->connInfo.case_sensitive = 0;
    ASSERT_EQ(Special(1, nullptr, &tag), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(Rows({1}), (std::vector<CatalogRow>{{"ID"}, {"P"}}));
    snprintf(conn->connInfo.search_path, sizeof conn->connInfo.search_path, "%s", "NOWHERE");
    ASSERT_EQ(MY_PrimaryKeys(stmt, nullptr, 0, nullptr, 0, Arg(&tag), ArgLen(&tag)), SQL_SUCCESS);
    ASSERT_EQ(Rows({3}).size(), 2u) << "the key catalog should list the table's key";
    EXPECT_EQ(Special(1, nullptr, &tag), SQL_ERROR);
    conn->connInfo.search_path[0] = '\0';
    EXPECT_EQ(StmtError().substr(0, 6), "HY000 ") << StmtError();
    EXPECT_NE(StmtError().find("ID"), std::string::npos) << StmtError();
    EXPECT_EQ(conn->connInfo.case_sensitive, 0);
}

// Refused arguments: a name over the limit, no statement.
TEST_P(SpecialServer, RefusedArguments) {
    const std::string over(129, 'T');
    EXPECT_EQ(Special(1, nullptr, &over), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(Special(2, &over, &tag), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(MY_SpecialColumns(nullptr, 1, nullptr, 0, nullptr, 0, Arg(&tag), ArgLen(&tag), 0, 0),
              SQL_INVALID_HANDLE);
}

// Another thread reading the case sensitivity under the connection's lock
// never sees the value the nested column catalog runs with.
TEST_P(SpecialServer, ThreadNeverSeesTheTemporaryCaseSensitivity) {
    Create("table", Q(tag), "(\"A\" int4, \"B\" int4, \"C\" int4, primary key (\"A\", \"B\", \"C\"))");
    conn->connInfo.case_sensitive = 0;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            DBC_Lock lock(conn);
            if (conn->connInfo.case_sensitive != 0) seen++;
            reads++;
        }
    });
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(Special(1, nullptr, &tag), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(Rows({1}).size(), 3u);
    }
    done = true;
    reader.join();
    EXPECT_EQ(seen.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(conn->connInfo.case_sensitive, 0);
}

// Another thread composing a catalog query on the same connection while the
// nested column catalog runs with the connection case-sensitive (the flip
// held here as the nested call holds it) composes it with the connection's
// own setting: the name is still folded.
TEST_P(SpecialServer, OtherThreadsCatalogQueryKeepsTheConnectionsCaseSensitivity) {
    conn->connInfo.case_sensitive = 0;
    std::string q;
    std::thread composer;
    {
        DBC_Lock lock(conn);
        conn->connInfo.case_sensitive = 1;
        composer = std::thread([&] { CAT_append_name_condition(&q, conn, CAT_MODE_EXACT, "c.relname", "t", 1); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        conn->connInfo.case_sensitive = 0;
    }
    composer.join();
    EXPECT_EQ(q, " AND c.relname = UPPER('t')");
}

// The application's own case-sensitivity calls on another thread, made
// while the nested column catalog runs with the setting switched on (held
// here as the nested call holds it), wait for it: a reading never sees the
// temporary value, and a setting made is not undone by the put-back.
TEST_P(SpecialServer, ThreadsCaseSensitivityCallsWaitForTheNestedCall) {
    auto during_nested_call = [&](const std::function<void()> &call) {
        std::thread other;
        {
            DBC_Lock lock(conn);
            const signed char saved = conn->connInfo.case_sensitive;
            conn->connInfo.case_sensitive = 1;
            other = std::thread(call);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            conn->connInfo.case_sensitive = saved;
        }
        other.join();
    };
    conn->connInfo.case_sensitive = 0;
    SQLINTEGER seen = -1;
    during_nested_call(
        [&] { EXPECT_EQ(MY_GetConnectAttr(conn, SQL_ODB_CASE_SENSITIVE, &seen, 0, nullptr), SQL_SUCCESS); });
    EXPECT_EQ(seen, 0);
    during_nested_call([&] { EXPECT_EQ(MY_SetConnectOption(conn, SQL_ODB_CASE_SENSITIVE, 1), SQL_SUCCESS); });
    EXPECT_EQ(conn->connInfo.case_sensitive, 1);
    conn->connInfo.case_sensitive = 0;
}

}  // namespace
