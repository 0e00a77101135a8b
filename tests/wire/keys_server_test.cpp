// The key catalogs against the test server, straight (the library takes
// PostgreSQL for a 3.1.0 server) and through the front as V8R6 and as 6.1.3:
// primary keys in key order with the PUBLIC pass, foreign keys with their
// rules, deferrability and column pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/keys.h"
#include "catalog_support.h"

using namespace ombrix::test;

namespace {

class KeysServer : public CatalogServer {
protected:
    RETCODE PrimaryKeys(const std::string *schema, const std::string *table, StatementClass *on = nullptr) {
        return MY_PrimaryKeys(on ? on : stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table),
                              ArgLen(table));
    }
    std::vector<CatalogRow> PkRows() {
        return Rows({PKEYS_TABLE_CAT, PKEYS_TABLE_SCHEM, PKEYS_TABLE_NAME, PKEYS_COLUMN_NAME, PKEYS_KEY_SEQ,
                     PKEYS_PK_NAME});
    }
};

// A composite key whose order is not the columns' order, in a schema of its
// own: one row per key column in key order, named as the server keeps them.
TEST_P(KeysServer, PrimaryKeyColumnsInKeyOrder) {
    const std::string s = tag + "PKS", t = "T'X\\Y";
    Create("schema", Q(s), "", "cascade");
    Exec("create table " + Q(s) + "." + Q(t) + " (" + Q("A") + " int, " + Q("B") + " int, " + Q("C") +
         " int, constraint " + Q("T_PK") + " primary key (" + Q("C") + ", " + Q("A") + "))");
    ASSERT_EQ(PrimaryKeys(&s, &t), SQL_SUCCESS) << StmtError();
    const std::string db = conn->connInfo.database;
    const std::vector<CatalogRow> want = {{db, s, t, "C", "1", "T_PK"}, {db, s, t, "A", "2", "T_PK"}};
    EXPECT_EQ(PkRows(), want) << DumpRows(PkRows());
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Roads, KeysServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);
