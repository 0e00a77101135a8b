// The type-information rows on connections that were never connected (servers
// of versions that need no look-up of their character semantics): the
// version boundaries of the full list and of the binary literal prefixes,
// each connection seeing its own prefixes whatever others connected to, and
// the guards of AddTypeInfo.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/typeinfo.h"
#include "connection/connection.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"

namespace {

struct ConnDeleter {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
using ConnPtr = std::unique_ptr<ConnectionClass, ConnDeleter>;

// A connection looking like a server of the given version, its catalogue
// chosen as the connect chooses it, with one statement.
struct Session {
    ConnPtr conn;
    StatementClass *stmt = nullptr;
    Session(int major, int minor, int patch) : conn(DBC_Constructor()) {
        conn->ob_version_major = static_cast<int16_t>(major);
        conn->ob_version_minor = static_cast<int16_t>(minor);
        conn->ob_version_patchno = static_cast<int16_t>(patch);
        obtype_choose_catalogue(conn.get());
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn.get(), &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
    }
    ~Session() {
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
    }
    // "NAME PREFIX" of every row (PREFIX "-" when NULL).
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        QResultClass *res = SC_get_Result(stmt);
        if (!res || !res->manual_tuples) return out;
        for (int64_t r = 0; r < res->manual_tuples->num_tuples; r++) {
            const char *name = static_cast<const char *>(TL_get_fieldval(res->manual_tuples, r, 0));
            const void *prefix = TL_get_fieldval(res->manual_tuples, r, TYPEINFO_LITERAL_PREFIX);
            out.push_back(std::string(name) + " " + (prefix ? static_cast<const char *>(prefix) : "-"));
        }
        return out;
    }
    std::vector<std::string> Ask(SQLSMALLINT type) {
        EXPECT_EQ(MY_GetTypeInfo(stmt, type), SQL_SUCCESS);
        return Rows();
    }
};

using Names = std::vector<std::string>;

struct PrefixCase {
    const char *name;
    int major, minor, patch;
    Names binary;  // SQL_VARBINARY then SQL_LONGVARBINARY rows
};

void PrintTo(const PrefixCase &c, std::ostream *os) { *os << c.name; }

class BinaryPrefixes : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(BinaryPrefixes, FollowTheServerVersion) {
    Session s(GetParam().major, GetParam().minor, GetParam().patch);
    Names got = s.Ask(SQL_VARBINARY);
    for (std::string &r : s.Ask(SQL_LONGVARBINARY)) got.push_back(r);
    EXPECT_EQ(got, GetParam().binary);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, BinaryPrefixes,
    ::testing::Values(PrefixCase{"Old3", 3, 1, 0, {"BYTEA '", "BLOB '"}},
                      PrefixCase{"Last40", 4, 0, 9, {"BYTEA '", "BLOB '"}},
                      PrefixCase{"First410", 4, 1, 0, {"BYTEA X'", "BLOB '"}},
                      PrefixCase{"First411", 4, 1, 1, {"BYTEA X'", "BLOB X'"}},
                      PrefixCase{"Five0", 5, 0, 2, {"BYTEA X'", "BLOB '"}},
                      PrefixCase{"Five1", 5, 1, 0, {"BYTEA X'", "BLOB X'"}},
                      PrefixCase{"Newer610", 6, 1, 0, {"BYTEA X'", "BLOB X'"}}),
    [](const ::testing::TestParamInfo<PrefixCase> &i) { return std::string(i.param.name); });

// A connection to an old server leaves the prefixes of a later connection to
// a newer one (same catalogue) alone, and the other way round.
TEST(TypeInfo, PrefixesBelongToTheirConnection) {
    Session old_server(3, 1, 0);
    Session newer(4, 1, 1);
    EXPECT_EQ(old_server.Ask(SQL_VARBINARY), Names{"BYTEA '"});
    EXPECT_EQ(newer.Ask(SQL_VARBINARY), Names{"BYTEA X'"});
    EXPECT_EQ(newer.Ask(SQL_LONGVARBINARY), Names{"BLOB X'"});
    EXPECT_EQ(old_server.Ask(SQL_LONGVARBINARY), Names{"BLOB '"});
}

// The full list has the TINYINT and LONGVARCHAR groups from 4.1.0 on.
TEST(TypeInfo, FullListVersionBoundary) {
    auto names = [](Session &s) {
        Names n;
        for (const std::string &r : s.Ask(0)) n.push_back(r.substr(0, r.find(' ')));
        return n;
    };
    Session below(4, 0, 9), from(4, 1, 0);
    const Names old_names = {"SMALLINT", "INT", "REAL", "DOUBLE", "BOOL", "BIGINT", "BYTEA", "BLOB",
                             "CHAR", "VARCHAR", "TEXT", "NUMERIC", "DATE", "TIME", "TIMESTAMP"};
    const Names new_names = {"SMALLINT", "INT", "REAL", "DOUBLE", "BOOL", "TINYINT", "BIGINT", "BYTEA",
                             "BLOB", "CHAR", "VARCHAR", "TEXT", "CLOB", "NUMERIC", "DATE", "TIME",
                             "TIMESTAMP"};
    EXPECT_EQ(names(below), old_names);
    EXPECT_EQ(names(from), new_names);
}

TEST(AddTypeInfo, NoRowForNineOnEitherCatalogue) {
    for (int major : {3, 6}) {
        Session s(major, 1, 0);
        ASSERT_EQ(MY_GetTypeInfo(s.stmt, 9), SQL_SUCCESS);
        QResultClass *res = SC_get_Result(s.stmt);
        EXPECT_EQ(AddTypeInfo(s.stmt, res, TYPEINFO_FIELD_COUNT, 9), 0);
        EXPECT_EQ(res->manual_tuples->num_tuples, 0);
    }
}

TEST(AddTypeInfo, WidthMustBeTheResultsOwn) {
    Session s(3, 1, 0);
    ASSERT_EQ(MY_GetTypeInfo(s.stmt, 9), SQL_SUCCESS);
    QResultClass *res = SC_get_Result(s.stmt);
    EXPECT_EQ(AddTypeInfo(s.stmt, res, TYPEINFO_FIELD_COUNT - 1, SQL_VARCHAR), -1);
    EXPECT_EQ(AddTypeInfo(s.stmt, res, TYPEINFO_FIELD_COUNT + 1, SQL_VARCHAR), -1);
    EXPECT_EQ(AddTypeInfo(s.stmt, nullptr, TYPEINFO_FIELD_COUNT, SQL_VARCHAR), -1);
    EXPECT_EQ(res->manual_tuples->num_tuples, 0);
    EXPECT_EQ(AddTypeInfo(s.stmt, res, TYPEINFO_FIELD_COUNT, SQL_VARCHAR), 0);
    EXPECT_EQ(s.Rows(), (Names{"VARCHAR '", "TEXT '"}));
}

TEST(AddTypeInfo, NoConnection) {
    StatementClass *stmt = STMT_Constructor();
    ASSERT_NE(stmt, nullptr);
    ASSERT_EQ(stmt->hdbc, nullptr);
    EXPECT_EQ(AddTypeInfo(stmt, nullptr, TYPEINFO_FIELD_COUNT, SQL_VARCHAR), -2);
    STMT_Destructor(stmt);
}

}  // namespace
