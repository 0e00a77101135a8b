// Catalog calls whose query the server answers with its rows and a warning:
// with standard_conforming_strings off, every backslash the library writes
// into a literal (the escape character of its LIKE patterns) draws the
// server's "nonstandard use of \\ in a string literal". A warning is no
// failure: each call returns the rows, straight and through the front.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/privileges.h"
#include "catalog/proccols.h"
#include "catalog/tables.h"
#include "catalog_support.h"
#include "convert/builder.h"
#include "statement/prepare.h"

using namespace ombrix::test;

namespace {

class CatalogWarning : public CatalogServer {};

TEST_P(CatalogWarning, RowsComeBackWithTheServersWarning) {
    const std::string s = tag + "W", t = "T", f = "F";
    Create("schema", Q(s), "", "cascade");
    Exec("create table " + Q(s) + "." + Q(t) + " (a int4)");
    Exec("create function " + Q(s) + "." + Q(f) + "(\"A\" int4) returns int4 language sql as 'select 1'");
    Exec("set escape_string_warning = on");
    Exec("set standard_conforming_strings = off");
    ASSERT_TRUE(DBC_backslash_escapes(conn));

    struct Case {
        const char *what;
        std::function<RETCODE()> call;
        std::function<std::vector<CatalogRow>()> rows;
        std::vector<CatalogRow> want;
    };
    const Case cases[] = {
        {"table privileges",
         [&] {
             return MY_TablePrivileges(stmt, nullptr, 0, Arg(&s), ArgLen(&s), Arg(&t), ArgLen(&t), 0);
         },
         [&] {
             // The owner's rights: one row per privilege, each naming the table.
             std::vector<CatalogRow> rows = Rows({TABPRIV_TABLE_SCHEM, TABPRIV_TABLE_NAME});
             if (!rows.empty()) rows.resize(1);
             return rows;
         },
         {{s, t}}},
        {"procedures",
         [&] { return MY_Procedures(stmt, nullptr, 0, Arg(&s), ArgLen(&s), Arg(&f), ArgLen(&f)); },
         [&] {
             std::vector<CatalogRow> rows;
             for (const CatalogRow &r : FetchedRows(3)) rows.push_back({r[1], r[2]});
             return rows;
         },
         {{s, f}}},
        {"procedure columns",
         [&] {
             return MY_ProcedureColumns(stmt, nullptr, 0, Arg(&s), ArgLen(&s), Arg(&f), ArgLen(&f), nullptr, 0, 1);
         },
         [&] {
             std::vector<CatalogRow> rows;
             for (const CatalogRow &r : FetchedRows(4)) rows.push_back({r[2], r[3]});
             return rows;
         },
         {{f, "RETURN_VALUE"}, {f, "A"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RETCODE rc = c.call();
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << StmtError();
        EXPECT_EQ(c.rows(), c.want);
    }
    Exec("set standard_conforming_strings = on");
}

INSTANTIATE_TEST_SUITE_P(Roads, CatalogWarning, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

}  // namespace
