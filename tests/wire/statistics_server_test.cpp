// The index catalog against the test server on the three roads: the rows of
// a table's indexes (a dropped column before indexed ones, hash, clustered,
// expression and composite indexes), the uniqueness choice and setting, two
// schemas holding tables of the same name, the made-up oid index, names
// holding quotes and backslashes, refused arguments, and the key vector as
// the fetch converts it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/special.h"
#include "catalog_support.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/statement.h"

using namespace ombrix::test;

namespace {

class StatisticsServer : public CatalogServer {
protected:
    RETCODE Stats(const std::string *schema, const std::string *table, SQLUSMALLINT unique,
                  StatementClass *on = nullptr) {
        return MY_Statistics(on ? on : stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table),
                             ArgLen(table), unique, 0);
    }
    // TABLE_SCHEM .. FILTER_CONDITION of every row.
    std::vector<CatalogRow> All() { return Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); }

    // A table whose second column is dropped before its indexes are made:
    // "A" is column 1, "B" 3, "C" 4, "D" 5. A primary key on "A", a unique
    // index on ("C", "B"), a hash index on "D", a clustered index on "D" and
    // an index on "B", an expression and "D".
    void MakeIndexedTable(const std::string &schema_prefix = "") {
        const std::string t = schema_prefix + Q(tag);
        Create("table", t,
               "(\"A\" int4, \"GONE\" int4, \"B\" int4, \"C\" text, \"D\" int4)");
        Exec("alter table " + t + " drop column \"GONE\"");
        Exec("alter table " + t + " add constraint " + Q(tag + "PK") + " primary key (\"A\")");
        Exec("create unique index " + Q(tag + "U") + " on " + t + " (\"C\", \"B\")");
        Exec("create index " + Q(tag + "H") + " on " + t + " using hash (\"D\")");
        Exec("create index " + Q(tag + "N") + " on " + t + " (\"D\")");
        Exec("cluster " + t + " using " + Q(tag + "N"));
        Exec("create index " + Q(tag + "E") + " on " + t + " (\"B\", (lower(\"C\")), \"D\")");
    }
};

INSTANTIATE_TEST_SUITE_P(Roads, StatisticsServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

const std::string N = kCatalogNull;

// Every index of the table, in the catalog's order: the primary key first,
// then the non-unique indexes by name, then the unique ones. Key columns are
// named by their column number (the dropped column leaves a gap), an
// expression ends its index's rows.
TEST_P(StatisticsServer, IndexRowsOfATableWithADroppedColumn) {
    MakeIndexedTable();
    ASSERT_EQ(Stats(nullptr, &tag, 1), SQL_SUCCESS) << StmtError();
    const std::string &t = tag;
    const std::vector<CatalogRow> expected = {
        {"PUBLIC", t, "0", "", t + "PK", "3", "1", "A", "A", N, N, N},
        {"PUBLIC", t, "1", "", t + "E", "3", "1", "B", "A", N, N, N},
        {"PUBLIC", t, "1", "", t + "H", "2", "1", "D", "A", N, N, N},
        {"PUBLIC", t, "1", "", t + "N", "1", "1", "D", "A", N, N, N},
        {"PUBLIC", t, "0", "", t + "U", "3", "1", "C", "A", N, N, N},
        {"PUBLIC", t, "0", "", t + "U", "3", "2", "B", "A", N, N, N},
    };
    EXPECT_EQ(All(), expected) << DumpRows(All());
    for (const CatalogRow &r : Rows({0})) EXPECT_EQ(r[0], "TESTDB");
    QResultClass *res = SC_get_Result(stmt);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_fields, STATISTICS_FIELD_COUNT);

    // The result reads like any other.
    char name[64] = "";
    SQLLEN ind = 0;
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(MY_GetData(stmt, 9, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
    EXPECT_STREQ(name, "A");
}

// The uniqueness choice and the UniqueIndex setting: "INDEX_NAME:ORDINAL
// COLUMN NON_UNIQUE" of every row.
TEST_P(StatisticsServer, UniquenessChoiceAndSetting) {
    MakeIndexedTable();
    struct Case {
        const char *name;
        SQLUSMALLINT unique;
        char unique_index;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"UniqueOnly", 0, 1, {"PK:1 A 0", "U:1 C 0", "U:2 B 0"}},
        {"UniqueOnlySettingOff", 0, 0, {"PK:1 A 1", "U:1 C 1", "U:2 B 1"}},
        {"AllSettingOff", 1, 0, {"PK:1 A 1", "E:1 B 1", "H:1 D 1", "N:1 D 1", "U:1 C 1", "U:2 B 1"}},
        {"None", 2, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conn->connInfo.drivers.unique_index = c.unique_index;
        ASSERT_EQ(Stats(nullptr, &tag, c.unique), SQL_SUCCESS) << StmtError();
        std::vector<std::string> got;
        for (const CatalogRow &r : Rows({5, 7, 8, 3}))
            got.push_back(r[0].substr(tag.size()) + ":" + r[1] + " " + r[2] + " " + r[3]);
        EXPECT_EQ(got, c.rows);
    }
}

// Two schemas each holding a table of the test's name, with different
// columns: each index names the columns of its own table.
TEST_P(StatisticsServer, TwoSchemasWithTheSameTableName) {
    const std::string s1 = tag + "S1", s2 = tag + "S2";
    Create("schema", Q(s1), "", "cascade");
    Create("schema", Q(s2), "", "cascade");
    Exec("create table " + Q(s1) + "." + Q(tag) + " (\"P\" int4, \"Q\" int4)");
    Exec("create table " + Q(s2) + "." + Q(tag) + " (\"X\" int4, \"Y\" int4)");
    Exec("create index " + Q(tag + "I1") + " on " + Q(s1) + "." + Q(tag) + " (\"Q\")");
    Exec("create index " + Q(tag + "I2") + " on " + Q(s2) + "." + Q(tag) + " (\"Y\", \"X\")");
    const std::string all = "";
    struct Case {
        const char *name;
        const std::string *schema;
        std::vector<std::string> rows;  // "SCHEMA INDEX:ORDINAL COLUMN", tag left out
    };
    const Case cases[] = {
        {"First", &s1, {"S1 I1:1 Q"}},
        {"Second", &s2, {"S2 I2:1 Y", "S2 I2:2 X"}},
        {"AnySchema", &all, {"S1 I1:1 Q", "S2 I2:1 Y", "S2 I2:2 X"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty schema as a NUL-terminated text: every schema.
        const RETCODE rc = c.schema == &all
                               ? MY_Statistics(stmt, nullptr, 0, Arg(&all), SQL_NTS, Arg(&tag),
                                               ArgLen(&tag), 1, 0)
                               : Stats(c.schema, &tag, 1);
        ASSERT_EQ(rc, SQL_SUCCESS) << StmtError();
        std::vector<std::string> got;
        for (const CatalogRow &r : Rows({1, 5, 7, 8}))
            got.push_back(r[0].substr(tag.size()) + " " + r[1].substr(tag.size()) + ":" + r[2] + " " + r[3]);
        EXPECT_EQ(got, c.rows);
    }
}

// Ways of naming the table: the case rules of exact and identifier mode,
// the current schema for a schema of length 0, names with an apostrophe, a
// backslash and pattern characters (compared as they are).
TEST_P(StatisticsServer, NamingTheTable) {
    const std::string mixed = "Stat_" + tag + "m";
    const std::string odd = "O'B\\X%_" + tag;
    Create("table", Q(tag), "(\"K\" int4 primary key)");
    Create("table", Q(mixed), "(\"M\" int4 primary key)");
    Create("table", Q(odd), "(\"Z\" int4 primary key)");
    Create("table", Q("O'B\\XYZ" + tag), "(\"W\" int4 primary key)");
    Create("view", Q(tag + "V"), "as select * from " + Q(tag));
    std::string lower = tag;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string pub = "PUBLIC";
    const std::string empty = "";
    struct Case {
        const char *name;
        const std::string *schema;
        std::string table;
        int metadata_id;
        int case_sensitive;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {"Exact", &pub, tag, 0, 0, {"K"}},
        {"ExactLowerFolded", &pub, lower, 0, 0, {"K"}},
        {"ExactMixedNotFound", &pub, mixed, 0, 0, {}},
        {"ExactMixedCaseSensitive", &pub, mixed, 0, 1, {"M"}},
        {"CaseSensitiveLowerNotFound", &pub, lower, 0, 1, {}},
        {"IdentifierMixedAnyCase", &pub, "STAT_" + tag + "M", 1, 0, {"M"}},
        {"CurrentSchemaForLengthZero", &empty, tag, 0, 0, {"K"}},
        {"QuoteBackslashPattern", &pub, odd, 0, 1, {"Z"}},
        {"ViewHasNoIndex", &pub, tag + "V", 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stmt->options.metadata_id = static_cast<uint32_t>(c.metadata_id);
        conn->connInfo.case_sensitive = static_cast<signed char>(c.case_sensitive);
        ASSERT_EQ(Stats(c.schema, &c.table, 1), SQL_SUCCESS) << StmtError();
        std::vector<std::string> got;
        for (const CatalogRow &r : Rows({8})) got.push_back(r[0]);
        EXPECT_EQ(got, c.columns);
    }
}

// The made-up unique index on "oid": in front when ShowOidColumn and
// FakeOidIndex are both on, named after the table argument, with the schema
// and table of the first index row (empty when the table has no index).
TEST_P(StatisticsServer, MadeUpOidIndex) {
    Create("table", Q(tag), "(\"A\" int4 primary key)");
    Create("table", Q(tag + "BARE"), "(\"A\" int4)");
    const std::string bare = tag + "BARE";
    struct Case {
        const char *name;
        const char *show, *fake;
        char unique_index;
        const std::string *table;
        std::vector<CatalogRow> rows;  // TABLE_SCHEM, TABLE_NAME, NON_UNIQUE, INDEX_NAME, TYPE, ORD, COLUMN
    };
    const Case cases[] = {
        {"BothOn", "1", "1", 1, &tag,
         {{"PUBLIC", tag, "0", tag + "_idx_fake_oid", "3", "1", "oid"},
          {"PUBLIC", tag, "0", tag + "_pkey", "3", "1", "A"}}},
        {"UniqueIndexOff", "1", "1", 0, &tag,
         {{"PUBLIC", tag, "1", tag + "_idx_fake_oid", "3", "1", "oid"},
          {"PUBLIC", tag, "1", tag + "_pkey", "3", "1", "A"}}},
        {"NoIndex", "1", "1", 1, &bare, {{"", "", "0", bare + "_idx_fake_oid", "3", "1", "oid"}}},
        {"OnlyShowOid", "1", "0", 1, &tag, {{"PUBLIC", tag, "0", tag + "_pkey", "3", "1", "A"}}},
        {"OnlyFake", "0", "1", 1, &bare, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        strcpy(conn->connInfo.show_oid_column, c.show);
        strcpy(conn->connInfo.fake_oid_index, c.fake);
        conn->connInfo.drivers.unique_index = c.unique_index;
        ASSERT_EQ(Stats(nullptr, c.table, 1), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(Rows({1, 2, 3, 5, 6, 7, 8}), c.rows) << DumpRows(Rows({1, 2, 3, 5, 6, 7, 8}));
    }
}

// Arguments refused before any query: an empty table name, a name over the
// limit, no statement.
TEST_P(StatisticsServer, RefusedArguments) {
    const std::string empty = "";
    EXPECT_EQ(MY_Statistics(stmt, nullptr, 0, nullptr, 0, Arg(&empty), SQL_NTS, 1, 0), SQL_ERROR);
    EXPECT_EQ(StmtError(), "HY000 No table name passed to SQLStatistics.");
    EXPECT_EQ(MY_Statistics(stmt, nullptr, 0, nullptr, 0, nullptr, 0, 1, 0), SQL_ERROR);
    EXPECT_EQ(StmtError(), "HY000 No table name passed to SQLStatistics.");
    const std::string longest(128, 'T'), over(129, 'T');
    EXPECT_EQ(Stats(nullptr, &longest, 1), SQL_SUCCESS) << StmtError();
    EXPECT_TRUE(Rows({8}).empty());
    EXPECT_EQ(Stats(nullptr, &over, 1), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(Stats(&over, &tag, 1), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(MY_Statistics(nullptr, nullptr, 0, nullptr, 0, Arg(&tag), ArgLen(&tag), 1, 0),
              SQL_INVALID_HANDLE);
}

// The key vector as the index query reads it: bound with the default C
// type into 32 16-bit numbers, the slots after the last number 0, never
// more than 32 numbers written whatever the vector holds.
TEST_P(StatisticsServer, KeyVectorConversion) {
    struct Case {
        const char *name;
        std::string value;
        std::vector<int16_t> slots;  // the rest 0
    };
    std::string forty;
    std::vector<int16_t> first32;
    for (int i = 1; i <= 40; i++) {
        forty += (i > 1 ? " " : "") + std::to_string(i);
        if (i <= 32) first32.push_back(static_cast<int16_t>(i));
    }
    const Case cases[] = {
        {"Three", "3 1 2", {3, 1, 2}},
        {"ExpressionAndSystemColumn", "4 0 -2", {4, 0, -2}},
        {"Empty", "", {}},
        {"FortyKeepsThirtyTwo", forty, first32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatementClass *s = Alloc();
        ASSERT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(
                                       ("select '" + c.value + "'::int2vector").c_str()),
                                SQL_NTS, 0),
                  SQL_SUCCESS);
        int16_t buf[40];
        for (int16_t &v : buf) v = 0x5A5A;
        ASSERT_TRUE(SQL_SUCCEEDED(MY_BindCol(s, 1, SQL_C_DEFAULT, buf, 64, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(MY_Fetch(s))) << StmtError(s);
        std::vector<int16_t> want(c.slots);
        want.resize(32, 0);
        EXPECT_EQ(std::vector<int16_t>(buf, buf + 32), want);
        for (int i = 32; i < 40; i++) EXPECT_EQ(buf[i], 0x5A5A) << "slot " << i << " overwritten";
        MY_FreeStmt(s, SQL_DROP);
    }
}

}  // namespace
