// The type-information result set against the test server, straight (the
// library takes PostgreSQL for a 3.1.0 server: the older catalogue, without
// the one-byte integer and long text groups, binary literals quoted like
// text) and through the front as V8R6 and as 6.1.3 (the newer catalogue):
// every row with every column, one SQL type at a time, the described
// columns, and the result read like any other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/typeinfo.h"
#include "catalog_support.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/columninfo.h"

using namespace ombrix::test;

namespace {

const std::string N = kCatalogNull;

// Rows of the newer catalogue (V8R6, 6.1.3), all 20 columns, in the order of
// the full list; the CHAR and VARCHAR rows carry the server's character
// semantics (1: characters).
const std::vector<CatalogRow> kNewerRows = {
    {"SMALLINT", "5", "5", N, N, N, "1", "0", "2", "0", "0", "1", "SMALLINT", "0", "0", "5", N, "10", N, N},
    {"INT", "4", "10", N, N, N, "1", "0", "2", "0", "0", "1", "INT", "0", "0", "4", N, "10", N, N},
    {"REAL", "7", "7", N, N, N, "1", "0", "2", "0", "0", "0", "REAL", "0", "0", "7", N, "10", N, N},
    {"DOUBLE", "8", "15", N, N, N, "1", "0", "2", "0", "0", "0", "DOUBLE", "0", "0", "8", N, "10", N, N},
    {"BOOL", "-7", "1", "'", "'", N, "1", "0", "2", N, "0", "0", "BOOL", "0", "0", "-7", N, N, N, N},
    {"TINYINT", "-6", "3", N, N, N, "1", "0", "2", "0", "0", "1", "TINYINT", "0", "0", "-6", N, "10", N, N},
    {"BIGINT", "-5", "19", N, N, N, "1", "0", "2", "0", "0", "1", "BIGINT", "0", "0", "-5", N, "10", N, N},
    {"BYTEA", "-3", "8000", "X'", "'", N, "1", "0", "2", N, "0", "0", "BYTEA", "0", "0", "-3", N, N, N, N},
    {"BLOB", "-4", "2147483647", "X'", "'", N, "1", "0", "0", N, "0", "0", "BLOB", "0", "0", "-4", N, N, N, N},
    {"CHAR", "1", "254", "'", "'", "length", "1", "1", "3", N, "0", "0", "CHAR", N, "0", "1", N, N, N, "1"},
    {"BPCHARBYTE", "1", "254", "'", "'", "length", "1", "1", "3", N, "0", "0", "BPCHARBYTE", N, "0", "1", N, N, N, N},
    {"VARCHAR", "12", "254", "'", "'", "max length", "1", "1", "3", N, "0", "0", "VARCHAR", N, "0", "12", N, N, N, "1"},
    {"VARCHARBYTE", "12", "254", "'", "'", "max length", "1", "1", "3", N, "0", "0", "VARCHARBYTE", N, "0", "12", N, N, N, N},
    {"TEXT", "12", "8000", "'", "'", N, "1", "1", "3", N, "0", "0", "TEXT", "0", "0", "12", N, N, N, N},
    {"CLOB", "-1", "1073741823", "'", "'", N, "1", "1", "3", N, "0", "0", "CLOB", "0", "0", "12", N, N, N, N},
    {"NCLOB", "-1", "1073741823", "'", "'", N, "1", "1", "3", N, "0", "0", "NCLOB", "0", "0", "12", N, N, N, N},
    {"NUMERIC", "2", "38", N, N, "precision,scale", "1", "0", "2", "0", "0", "0", "NUMERIC", "0", "38", "2", N, "10", N, N},
    {"DATE", "91", "10", "'", "'", N, "1", "0", "2", N, "0", "0", "DATE", "0", "0", "9", "1", N, N, N},
    {"TIME", "92", "15", "'", "'", N, "1", "0", "2", N, "0", "0", "TIME", "0", "6", "9", "2", N, N, N},
    {"TIMESTAMP", "93", "26", "'", "'", N, "1", "0", "2", N, "0", "0", "TIMESTAMP", "0", "6", "9", "3", N, N, N},
};

// Rows of the older catalogue on a 3.1.0 server: no TINYINT and no
// LONGVARCHAR (CLOB) group, integers without auto-increment, and the BYTEA
// and BLOB literals begin with a plain quote.
const std::vector<CatalogRow> kOlderRows = {
    {"SMALLINT", "5", "5", N, N, N, "1", "0", "2", "0", "0", "0", "SMALLINT", "0", "0", "5", N, "10", N, N},
    {"INT", "4", "10", N, N, N, "1", "0", "2", "0", "0", "0", "INT", "0", "0", "4", N, "10", N, N},
    {"REAL", "7", "7", N, N, N, "1", "0", "2", "0", "0", "0", "REAL", "0", "0", "7", N, "10", N, N},
    {"DOUBLE", "8", "15", N, N, N, "1", "0", "2", "0", "0", "0", "DOUBLE", "0", "0", "8", N, "10", N, N},
    {"BOOL", "-7", "1", "'", "'", N, "1", "0", "2", N, "0", "0", "BOOL", "0", "0", "-7", N, N, N, N},
    {"BIGINT", "-5", "19", N, N, N, "1", "0", "2", "0", "0", "0", "BIGINT", "0", "0", "-5", N, "10", N, N},
    {"BYTEA", "-3", "8000", "'", "'", N, "1", "0", "2", N, "0", "0", "BYTEA", "0", "0", "-3", N, N, N, N},
    {"BLOB", "-4", "2147483647", "'", "'", N, "1", "0", "0", N, "0", "0", "BLOB", "0", "0", "-4", N, N, N, N},
    {"CHAR", "1", "254", "'", "'", "length", "1", "1", "3", N, "0", "0", "CHAR", N, "0", "1", N, N, N, "1"},
    {"VARCHAR", "12", "254", "'", "'", "max length", "1", "1", "3", N, "0", "0", "VARCHAR", N, "0", "12", N, N, N, "1"},
    {"TEXT", "12", "8000", "'", "'", N, "1", "1", "3", N, "0", "0", "TEXT", "0", "0", "12", N, N, N, N},
    {"NUMERIC", "2", "38", N, N, "precision,scale", "1", "0", "2", "0", "0", "0", "NUMERIC", "0", "38", "2", N, "10", N, N},
    {"DATE", "91", "10", "'", "'", N, "1", "0", "2", N, "0", "0", "DATE", "0", "0", "9", "1", N, N, N},
    {"TIME", "92", "15", "'", "'", N, "1", "0", "2", N, "0", "0", "TIME", "0", "6", "9", "2", N, N, N},
    {"TIMESTAMP", "93", "26", "'", "'", N, "1", "0", "2", N, "0", "0", "TIMESTAMP", "0", "6", "9", "3", N, N, N},
};

std::vector<int> AllColumns() {
    std::vector<int> cols;
    for (int i = 0; i < TYPEINFO_FIELD_COUNT; i++) cols.push_back(i);
    return cols;
}

class TypeInfoServer : public CatalogServer {
protected:
    bool Newer() const { return GetParam() != CatalogRoad::Straight; }
    std::vector<std::string> Names(StatementClass *on = nullptr) {
        std::vector<std::string> names;
        for (const CatalogRow &r : Rows({TYPEINFO_TYPE_NAME}, on)) names.push_back(r[0]);
        return names;
    }
};

TEST_P(TypeInfoServer, AllTypesEveryColumn) {
    ASSERT_EQ(MY_GetTypeInfo(stmt, 0), SQL_SUCCESS) << StmtError();
    const std::vector<CatalogRow> rows = Rows(AllColumns());
    EXPECT_EQ(rows, Newer() ? kNewerRows : kOlderRows) << DumpRows(rows);
}

// The rows of one SQL type, named, on the older (straight) and the newer
// catalogue.
struct OneTypeCase {
    const char *name;
    SQLSMALLINT sql_type;
    std::vector<std::string> older, newer;
};

TEST_P(TypeInfoServer, OneTypeAtATime) {
    const OneTypeCase cases[] = {
        {"Varchar", SQL_VARCHAR, {"VARCHAR", "TEXT"}, {"VARCHAR", "VARCHARBYTE", "TEXT"}},
        {"Char", SQL_CHAR, {"CHAR"}, {"CHAR", "BPCHARBYTE"}},
        // Asked by name, the groups the full list leaves out for old servers.
        {"TinyintAskedAlone", SQL_TINYINT, {"TINYINT"}, {"TINYINT"}},
        {"LongvarcharAskedAlone", SQL_LONGVARCHAR, {"CLOB"}, {"CLOB", "NCLOB"}},
        {"Longvarbinary", SQL_LONGVARBINARY, {"BLOB"}, {"BLOB"}},
        {"Timestamp", 93, {"TIMESTAMP"}, {"TIMESTAMP"}},
        // No catalogue row has these.
        {"Odbc2Timestamp", 11, {}, {}},
        {"WideChar", -8, {}, {}},
        {"Nine", 9, {}, {}},
        {"Decimal", 3, {}, {}},
    };
    for (const OneTypeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(MY_GetTypeInfo(stmt, c.sql_type), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(Names(), Newer() ? c.newer : c.older);
        // Each row is of the type asked for.
        for (const CatalogRow &r : Rows({TYPEINFO_DATA_TYPE})) EXPECT_EQ(r[0], std::to_string(c.sql_type));
    }
}

TEST_P(TypeInfoServer, DescribedColumns) {
    // Also on an empty answer: 20 columns, no rows.
    ASSERT_EQ(MY_GetTypeInfo(stmt, 9), SQL_SUCCESS) << StmtError();
    QResultClass *res = SC_get_Result(stmt);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_fields, TYPEINFO_FIELD_COUNT);
    ASSERT_NE(res->fields, nullptr);
    struct Column {
        const char *name;
        uint32_t type;
        int16_t size;
    };
    const Column expected[TYPEINFO_FIELD_COUNT] = {
        {"TYPE_NAME", 1043, 128},       {"DATA_TYPE", 21, 2},          {"PRECISION", 23, 4},
        {"LITERAL_PREFIX", 1043, 128},  {"LITERAL_SUFFIX", 1043, 128}, {"CREATE_PARAMS", 1043, 128},
        {"NULLABLE", 21, 2},            {"CASE_SENSITIVE", 21, 2},     {"SEARCHABLE", 21, 2},
        {"UNSIGNED_ATTRIBUTE", 21, 2},  {"MONEY", 21, 2},              {"AUTO_INCREMENT", 21, 2},
        {"LOCAL_TYPE_NAME", 1043, 128}, {"MINIMUM_SCALE", 21, 2},      {"MAXIMUM_SCALE", 21, 2},
        {"SQL_DATA_TYPE", 21, 2},       {"SQL_DATATIME_SUB", 21, 2},   {"NUM_PREC_RADIX", 23, 4},
        {"INTERVAL_PRECISION", 21, 2},  {"CHAR_TYPE", 1043, 128},
    };
    for (int i = 0; i < TYPEINFO_FIELD_COUNT; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(res->fields->name[i], expected[i].name);
        EXPECT_EQ(OidValue(res->fields->adtid[i]), expected[i].type);
        EXPECT_EQ(res->fields->adtsize[i], expected[i].size);
    }
    EXPECT_EQ(MY_Fetch(stmt), SQL_NO_DATA);
}

// The result reads like a query's: fetched row by row, typed by GetData,
// and a second call on the same statement replaces the first one's rows.
TEST_P(TypeInfoServer, ReadLikeAnyResult) {
    ASSERT_EQ(MY_GetTypeInfo(stmt, 0), SQL_SUCCESS) << StmtError();
    ASSERT_EQ(MY_GetTypeInfo(stmt, SQL_VARCHAR), SQL_SUCCESS) << StmtError();
    char name[64] = "";
    int32_t precision = 0;
    int16_t nullable = -1;
    SQLLEN ind = 0;
    std::vector<std::string> names;
    std::vector<int32_t> precisions;
    RETCODE rc;
    while ((rc = MY_Fetch(stmt)) == SQL_SUCCESS) {
        ASSERT_EQ(MY_GetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
        ASSERT_EQ(MY_GetData(stmt, 3, SQL_C_SLONG, &precision, 0, &ind), SQL_SUCCESS);
        ASSERT_EQ(MY_GetData(stmt, 7, SQL_C_SSHORT, &nullable, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(nullable, 1);
        names.push_back(name);
        precisions.push_back(precision);
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    if (Newer()) {
        EXPECT_EQ(names, (std::vector<std::string>{"VARCHAR", "VARCHARBYTE", "TEXT"}));
        EXPECT_EQ(precisions, (std::vector<int32_t>{254, 254, 8000}));
    } else {
        EXPECT_EQ(names, (std::vector<std::string>{"VARCHAR", "TEXT"}));
        EXPECT_EQ(precisions, (std::vector<int32_t>{254, 8000}));
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, TypeInfoServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

// A 6.1.3 server whose character types count bytes: the CHAR and VARCHAR
// rows say 2, the others stay NULL; asked of the server once a call.
class TypeInfoByteSemantics : public ServerTest {};

TEST_F(TypeInfoByteSemantics, CharRowsSayBytes) {
    const char *const app = "typeinfo-v613-byte";
    WriteFrontProfile(app, R"({"parameters": {"server_version": null},)"
                           R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
                           R"( "lob_type_ids": {"blob": 11659, "clob": 11658},)"
                           R"( "settings": {"char_default_type": "BYTE"}})");
    const int port = SharedFrontPort();
    ASSERT_NE(port, 0) << "the server front is not running";
    Connected k = DriverConnect(Md5ConnStr(std::string(";AppName=") + app, port));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
    ConnectionClass *conn = k.conn.get();
    ASSERT_EQ(conn->ob_version_major, 6);
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
    StatementClass *stmt = static_cast<StatementClass *>(h);

    ASSERT_EQ(MY_GetTypeInfo(stmt, SQL_CHAR), SQL_SUCCESS);
    QResultClass *res = SC_get_Result(stmt);
    ASSERT_EQ(res->manual_tuples->num_tuples, 2);
    auto field = [&](int64_t row) {
        const void *v = TL_get_fieldval(res->manual_tuples, row, TYPEINFO_CHAR_TYPE);
        return v ? std::string(static_cast<const char *>(v)) : kCatalogNull;
    };
    EXPECT_EQ(field(0), "2");
    EXPECT_EQ(field(1), kCatalogNull);

    const StatementLog log(env_.log, conn->be_pid);
    ASSERT_EQ(MY_GetTypeInfo(stmt, SQL_VARCHAR), SQL_SUCCESS);
    res = SC_get_Result(stmt);
    ASSERT_EQ(res->manual_tuples->num_tuples, 3);
    EXPECT_EQ(field(0), "2");
    EXPECT_EQ(field(1), kCatalogNull);
    EXPECT_EQ(field(2), kCatalogNull);
    EXPECT_EQ(log.Containing("char_default_type").size(), 1u);
    MY_FreeStmt(stmt, SQL_DROP);
}

}  // namespace
