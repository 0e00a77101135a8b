// The index query of the index catalog without a server: its partition
// condition by server version, and the name conditions and search path it
// carries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "catalog/info.h"
#include "catalog/special.h"
#include "connection/connection.h"

namespace {

// Writes a server version into connection objects that never connect and compares the SQL text
// from STAT_index_query with the expected pieces. The version cases read the query from its end:
// table condition, optional partition condition, then ORDER BY up to the last character. The name
// test feeds the same builder quoted names in both catalog modes, then switches the connection to
// case-sensitive names with a search path.
struct ConnDeleter {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
using ConnPtr = std::unique_ptr<ConnectionClass, ConnDeleter>;

ConnPtr Conn(int major, int minor, int patch) {
    ConnPtr c(DBC_Constructor());
    c->ob_version_major = static_cast<int16_t>(major);
    c->ob_version_minor = static_cast<int16_t>(minor);
    c->ob_version_patchno = static_cast<int16_t>(patch);
    return c;
}

struct VersionCase {
    const char *name;
    int major, minor, patch;
    const char *condition;  // "" for none
};
void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class IndexQueryVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(IndexQueryVersion, PartitionCondition) {
    const VersionCase &c = GetParam();
    ConnPtr conn = Conn(c.major, c.minor, c.patch);
    const std::string q = STAT_index_query(conn.get(), CAT_MODE_EXACT, nullptr, 0, "T", 1);
    // The ORDER BY must be present and must finish the text, so whatever stands right before it is
    // the last condition. For 6.1.1 that is the d.relname condition plus the IN('t', 'n') list;
    // for 6.1.0 it is the d.relname condition alone.
    const size_t order = q.find(" ORDER BY i.indisprimary desc, i.indisunique, n.nspname, c.relname");
    ASSERT_NE(order, std::string::npos) << q;
    EXPECT_EQ(order + strlen(" ORDER BY i.indisprimary desc, i.indisunique, n.nspname, c.relname"),
              q.size());
    const std::string tail = std::string(" AND d.relname = UPPER('T')") + c.condition;
    // Guards the subtraction below: as size_t it would wrap around for a shorter query, and substr
    // would throw.
    ASSERT_GE(order, tail.size());
    EXPECT_EQ(q.substr(order - tail.size(), tail.size()), tail) << q;
    // The tail shows only the end of the query; this search covers the whole text, so a version
    // without the condition cannot carry it elsewhere.
    EXPECT_EQ(q.find("relparttyp") != std::string::npos, *c.condition != '\0') << q;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, IndexQueryVersion,
    ::testing::Values(VersionCase{"V8", 8, 0, 0, " AND c.relparttyp IN('g', 't', 'n')"},
                      VersionCase{"V710", 7, 1, 0, " AND c.relparttyp IN('g', 't', 'n')"},
                      VersionCase{"V709", 7, 0, 9, " AND c.relparttyp IN('t', 'n')"},
                      VersionCase{"V613", 6, 1, 3, " AND c.relparttyp IN('t', 'n')"},
                      VersionCase{"V611", 6, 1, 1, " AND c.relparttyp IN('t', 'n')"},
                      VersionCase{"V610", 6, 1, 0, ""},
                      VersionCase{"V310", 3, 1, 0, ""}),
    [](const ::testing::TestParamInfo<VersionCase> &i) { return std::string(i.param.name); });

// Schema and table conditions in both modes, apostrophes doubled, the
// search path last among them.
TEST(IndexQuery, NameConditionsAndSearchPath) {
    ConnPtr conn = Conn(6, 1, 0);
    const char *schema = "O'S";
    // The lengths count the names as given, 3 for O'S and 3 for t'x, before the apostrophes are
    // doubled.
    EXPECT_NE(STAT_index_query(conn.get(), CAT_MODE_EXACT, schema, 3, "t'x", 3)
                  .find(" AND n.nspname = UPPER('O''S') AND d.relname = UPPER('t''x') ORDER BY"),
              std::string::npos);
    EXPECT_NE(STAT_index_query(conn.get(), CAT_MODE_IDENTIFIER, schema, 3, "t", 1)
                  .find(" AND UPPER(n.nspname) = UPPER('O''S') AND UPPER(d.relname) = UPPER('t') ORDER BY"),
              std::string::npos);
    // Case-sensitive names are compared without UPPER. With an empty schema, the search path
    // supplies the n.nspname condition, placed after the table condition instead of before it.
    conn->connInfo.case_sensitive = 1;
    strcpy(conn->connInfo.search_path, "P'Q");
    EXPECT_NE(STAT_index_query(conn.get(), CAT_MODE_EXACT, "", 0, "t", 1)
                  .find(" AND c.relam = a.oid AND d.relname = 't' AND n.nspname = 'P''Q' ORDER BY"),
              std::string::npos);
}

}  // namespace
