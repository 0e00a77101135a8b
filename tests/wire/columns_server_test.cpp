// The column catalog against the test server, straight (the library takes
// PostgreSQL for a 3.1.0 server) and through the front as V8R6 and as 6.1.3:
// the rows of fixture tables, the name filters, names at and over the length
// limit and names holding quotes and backslashes, the PUBLIC retry, and
// column defaults evaluated without disturbing an open transaction.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog_support.h"
#include "connect_support.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

using Road = CatalogRoad;
using Row = CatalogRow;
const std::string &kNull = kCatalogNull;

class ColumnsServer : public CatalogServer {
protected:
    RETCODE Columns(const std::string *schema, const std::string *table, const std::string *column,
                    SQLUSMALLINT flag, StatementClass *on = nullptr) {
        return MY_Columns(on ? on : stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table), ArgLen(table),
                          Arg(column), ArgLen(column), flag);
    }
    int FieldCount() const { return GetParam() == Road::Straight ? 21 : 22; }
    bool Identity() const { return GetParam() != Road::Straight; }
};

// Log lines of the session since the mark that hold `what`.
int LogCount(const ServerLogMark &mark, const std::string &what) {
    int n = 0;
    for (const std::string &line : mark.Lines(" LOG:  "))
        if (line.find(what) != std::string::npos) n++;
    return n;
}

const char *const kCatalogQuery = "FROM SYS_CATALOG.SYS_NAMESPACE u";

// COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH,
// DECIMAL_DIGITS, NULLABLE, COLUMN_DEF, ORDINAL_POSITION, IS_NULLABLE,
// CHAR_TYPE, DISPLAY_SIZE, FIELD_TYPE.
const std::vector<int> kShown = {3, 4, 5, 6, 7, 8, 10, 12, 16, 17, 18, 19, 20};

// A table with a dropped column in the middle, a quoted mixed-case name,
// sized and unsized types, literal, expression and function defaults, an
// identity column and an encrypted one.
TEST_P(ColumnsServer, RowsOfAFixtureTable) {
    const std::string t = Q(tag);
    Create("table", t,
           "(\"ID\" int4 not null, \"GONE\" int4, \"NAME\" varchar(20) default 'it''s',"
           " \"Mixed Case\" numeric(10,2) default 1.5, \"TS\" timestamp(3), \"T0\" timestamp(0),"
           " \"TN\" timestamp, \"FLAG\" char(4), \"NOTE\" text default 'a\\b',"
           " \"SEQ\" int4 generated always as identity, \"N\" int8 default (1 + 1),"
           " \"AT\" timestamp default now(), \"IV\" interval day to second(2), \"SECRET\" text)");
    Exec("alter table " + t + " drop column \"GONE\"");
    Exec("comment on column " + t + ".\"SECRET\" is 'ENCRYPTED'");
    const ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(Columns(nullptr, &tag, nullptr, 1), SQL_SUCCESS) << StmtError();

    const std::string seq_type = Identity() ? "INT IDENTITY" : "INT";
    const std::vector<Row> expected = {
        {"ID", "4", "INT", "10", "4", "0", "0", kNull, "1", "NO", kNull, "11", "23"},
        {"NAME", "-9", "VARCHAR", "20", "20", kNull, "1", "'it''s'", "2", "YES", "1", "20", "1043"},
        {"Mixed Case", "2", "NUMERIC", "10", "12", "2", "1", "1.5", "3", "YES", kNull, "12", "1700"},
        {"TS", "93", "TIMESTAMP", "23", "16", "3", "1", kNull, "4", "YES", kNull, "23", "1114"},
        {"T0", "93", "TIMESTAMP", "19", "16", "0", "1", kNull, "5", "YES", kNull, "19", "1114"},
        {"TN", "93", "TIMESTAMP", "26", "16", "6", "1", kNull, "6", "YES", kNull, "26", "1114"},
        {"FLAG", "-8", "CHAR", "4", "4", kNull, "1", kNull, "7", "YES", "1", "4", "1042"},
        {"NOTE", "-9", "TEXT", "8000", "8000", kNull, "1", "'a\\b'", "8", "YES", "1", "8000", "25"},
        {"SEQ", "4", seq_type, "10", "4", "0", "0", kNull, "9", "NO", kNull, "11", "23"},
        {"N", "-5", "BIGINT", "19", "20", "0", "1", "(1 + 1)", "10", "YES", kNull, "20", "20"},
        {"AT", "93", "TIMESTAMP", "26", "16", "6", "1", "now()", "11", "YES", kNull, "26", "1114"},
        {"IV", "110", "INTERVAL DAY TO SECOND", "13", "34", "2", "1", kNull, "12", "YES", kNull, "13", "1186"},
        {"SECRET", "-9", "TEXT", "8000", "8000", kNull, "1", kNull, "13", "YES", "1", "8000", "25"},
    };
    EXPECT_EQ(Rows(kShown), expected) << DumpRows(Rows(kShown));
    QResultClass *res = SC_get_Result(stmt);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_fields, FieldCount());
    for (const Row &r : Rows({0, 1, 2, 9, 11, 13, 14})) {
        const bool dated = r[5] == "9" || r[5] == "10";
        EXPECT_EQ(r, (Row{"TESTDB", "PUBLIC", tag, r[3], "", r[5], dated ? r[6] : kNull}));
    }
    if (FieldCount() == 22) {
        std::vector<Row> encrypted(expected.size(), Row{"0"});
        encrypted.back() = Row{"1"};
        EXPECT_EQ(Rows({21}), encrypted);
    }
    // The three literal defaults went to the server in one statement.
    EXPECT_EQ(LogCount(mark, "select ("), 1);
    EXPECT_EQ(LogCount(mark, kCatalogQuery), 1);

    // The result reads like any other.
    char name[64] = "";
    SQLLEN ind = 0;
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(MY_GetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &ind), SQL_SUCCESS);
    EXPECT_STREQ(name, "ID");
}

// Which tables and columns each way of naming them finds: "TABLE.COLUMN:
// ORDINAL" of every row.
struct FilterCase {
    const char *name;
    const char *schema;  // NULL: none
    std::string table;   // $ stands for the test's tag
    const char *column;  // NULL: none
    SQLUSMALLINT flag;
    int metadata_id;
    int case_sensitive;
    std::vector<std::string> found;  // $ for the tag
};

TEST_P(ColumnsServer, NameFilters) {
    Create("table", Q(tag), "(\"ID\" int4, \"NAME\" text, \"NOTE\" text)");
    Create("table", Q(tag + "X"), "(\"A\" int4)");
    Create("table", Q("Cols_" + tag + "m"), "(\"Q\" int4)");
    Create("table", Q("O'B\\X" + tag), "(\"K\" int4)");
    Create("table", Q("P%Q" + tag), "(\"R\" int4)");
    Create("view", Q("V" + tag), "as select 1 as \"W\"");
    const std::string mixed = "Cols_" + tag + "m";
    const FilterCase cases[] = {
        {"Exact", nullptr, "$", nullptr, 1, 0, 0, {"$.ID:1", "$.NAME:2", "$.NOTE:3"}},
        {"ExactLowerFound", nullptr, "lower", nullptr, 1, 0, 0, {"$.ID:1", "$.NAME:2", "$.NOTE:3"}},
        {"ExactMixedNotFound", nullptr, "mixed", nullptr, 1, 0, 0, {}},
        {"ExactMixedCaseSensitive", nullptr, "mixed", nullptr, 1, 0, 1, {"mixed.Q:1"}},
        {"IdentifierMixed", nullptr, "mixedlower", nullptr, 1, 1, 0, {"mixed.Q:1"}},
        {"ExactSchema", "PUBLIC", "$", "ID", 1, 0, 0, {"$.ID:1"}},
        {"ExactOtherSchema", "NOSUCH", "$", nullptr, 1, 0, 0, {}},
        {"ExactQuoteBackslash", nullptr, "O'B\\X$", nullptr, 1, 0, 0, {"O'B\\X$.K:1"}},
        {"PatternLoneBackslash", nullptr, "O'B\\X$", nullptr, 0, 0, 0, {"O'B\\X$.K:1"}},
        {"PatternEscapedBackslash", nullptr, "O'B\\\\X$", nullptr, 0, 0, 0, {"O'B\\X$.K:1"}},
        {"PatternEscapedPercent", nullptr, "P\\%Q$", nullptr, 0, 0, 0, {"P%Q$.R:1"}},
        {"PatternEscapedPercentNoMatch", nullptr, "P\\%$", nullptr, 0, 0, 0, {}},
        {"PatternTwoTables", nullptr, "esc%", nullptr, 0, 0, 0, {"$.ID:1", "$.NAME:2", "$.NOTE:3", "$X.A:1"}},
        {"PatternColumnKeepsPositions", nullptr, "esc%", "N%", 0, 0, 0, {"$.NAME:2", "$.NOTE:3"}},
        {"PatternColumnUnderscore", nullptr, "$", "N_ME", 0, 0, 0, {"$.NAME:2"}},
        {"ExactColumnIgnoresCase", nullptr, "$", "note", 1, 0, 0, {"$.NOTE:3"}},
        {"ExactColumnCaseSensitive", nullptr, "$", "note", 1, 0, 1, {}},
        {"View", nullptr, "V$", nullptr, 1, 0, 0, {"V$.W:1"}},
        // The system schema is excluded unless named exactly as stored.
        {"LowerCaseSystemSchemaExcluded", "sys_catalog", "SYS_CLASS", "RELNAME", 1, 0, 0, {}},
    };
    for (const FilterCase &c : cases) {
        auto expand = [&](std::string s) {
            if (s == "mixed") return mixed;
            if (s == "mixedlower") {
                for (char &ch : s = mixed) ch = static_cast<char>(tolower(ch));
                return s;
            }
            if (s == "lower") {
                for (char &ch : s = tag) ch = static_cast<char>(tolower(ch));
                return s;
            }
            if (s.compare(0, 3, "esc") == 0) {
                // The tag with its underscores taken literally, so no other
                // session's tables match.
                std::string e;
                for (char ch : tag) e += ch == '_' ? std::string("\\_") : std::string(1, ch);
                return e + s.substr(3);
            }
            for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, tag);
            return s;
        };
        const std::string table = expand(c.table);
        const std::string schema = c.schema ? c.schema : "";
        const std::string column = c.column ? c.column : "";
        stmt->options.metadata_id = static_cast<uint32_t>(c.metadata_id);
        conn->connInfo.case_sensitive = static_cast<signed char>(c.case_sensitive);
        ASSERT_EQ(Columns(c.schema ? &schema : nullptr, &table, c.column ? &column : nullptr, c.flag), SQL_SUCCESS)
            << c.name << ": " << StmtError();
        std::vector<std::string> found, want;
        for (const Row &r : Rows({2, 3, 16})) found.push_back(r[0] + "." + r[1] + ":" + r[2]);
        for (const std::string &w : c.found) {
            const size_t dot = w.find('.');
            want.push_back(expand(w.substr(0, dot)) + w.substr(dot));
        }
        EXPECT_EQ(found, want) << c.name;
    }
}

// A name of the server's longest length is sent whole (as one literal); one
// byte more is refused before anything is sent.
TEST_P(ColumnsServer, LongestNameSentLongerRefused) {
    std::string longest(CAT_MAX_NAME_LEN, 'L');
    longest[1] = '\'';
    const std::string longer(CAT_MAX_NAME_LEN + 1, 'L');
    const struct {
        const char *what;
        const std::string *schema;
        const std::string *table;
        const std::string *column;
    } cases[] = {{"table", nullptr, &longest, nullptr},
                 {"schema", &longest, &tag, nullptr},
                 {"column", nullptr, &tag, &longest}};
    for (const auto &c : cases) {
        const ServerLogMark mark(env_.log, conn->be_pid);
        EXPECT_EQ(Columns(c.schema, c.table, c.column, 0), SQL_SUCCESS) << c.what << ": " << StmtError();
        EXPECT_TRUE(Rows({3}).empty()) << c.what;
        if (c.column == nullptr) {
            std::string literal;
            for (char ch : longest) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
            EXPECT_EQ(LogCount(mark, "UPPER('" + literal + "') ESCAPE"), 1) << c.what;
        }
    }
    for (const auto &c : cases) {
        const std::string *schema = c.schema ? &longer : nullptr;
        const std::string *table = c.table == &longest ? &longer : c.table;
        const std::string *column = c.column ? &longer : nullptr;
        const ServerLogMark mark(env_.log, conn->be_pid);
        EXPECT_EQ(Columns(schema, table, column, 1), SQL_ERROR) << c.what;
        const std::string error = StmtError();
        EXPECT_EQ(error.substr(0, 5), "HY090") << c.what;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
        EXPECT_EQ(LogCount(mark, kCatalogQuery), 0) << c.what;
    }
}

// The user's name as schema finds nothing; the current schema is PUBLIC,
// so the query runs once more for PUBLIC, and only once.
TEST_P(ColumnsServer, PublicRetry) {
    Create("table", Q(tag), "(\"ID\" int4)");
    std::string user = env_.user_md5;
    for (char &ch : user) ch = static_cast<char>(tolower(ch));
    const std::string missing = tag + "_NONE";
    const struct {
        const std::string *table;
        size_t rows;
        int queries;
    } cases[] = {{&tag, 1, 2}, {&missing, 0, 2}};
    for (const auto &c : cases) {
        const ServerLogMark mark(env_.log, conn->be_pid);
        ASSERT_EQ(Columns(&user, c.table, nullptr, 1), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(Rows({1, 3}).size(), c.rows);
        EXPECT_EQ(LogCount(mark, kCatalogQuery), c.queries);
        EXPECT_EQ(LogCount(mark, "u.nspname = UPPER('PUBLIC')"), 1);
    }
    const std::string other = "SOMEONE";
    const ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(Columns(&other, &tag, nullptr, 1), SQL_SUCCESS);
    EXPECT_EQ(LogCount(mark, kCatalogQuery), 1);
}

// A default that the server cannot evaluate (its type lies in a schema the
// user may no longer use) shows as an empty text; the others of its table
// still show; inside the application's transaction the failure is rolled
// back to a savepoint and the transaction goes on with its work (on servers
// with savepoints).
TEST_P(ColumnsServer, FailingDefaultLeavesTheTransactionUsable) {
    const std::string schema = Q("S_" + tag);
    Exec("create schema " + schema);
    dropped_.push_back("schema if exists " + schema + " cascade");
    Exec("create type " + schema + ".\"E\" as enum ('a', 'b')");
    Create("table", Q(tag),
           "(\"A\" " + schema + ".\"E\" default 'a', \"B\" varchar(5) default 'x', \"C\" int4 default 7)");
    Exec("revoke usage on schema " + schema + " from " + Q(env_.user_md5));
    Create("table", Q(tag + "W"), "(\"V\" int4)");
    for (const bool in_transaction : {true, false}) {
        if (in_transaction) {
            ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
            QResultClass *res = DBC_send_query(conn, ("insert into " + Q(tag + "W") + " values (1)").c_str(),
                                               nullptr, DBC_QUERY_GO_INTRANS);
            ASSERT_NE(res, nullptr);
            QR_Destructor(res, false);
            ASSERT_TRUE(CC_is_in_trans(conn));
        }
        const ServerLogMark mark(env_.log, conn->be_pid);
        ASSERT_EQ(Columns(nullptr, &tag, nullptr, 1), SQL_SUCCESS) << StmtError();
        if (in_transaction && GetParam() == Road::Straight) {
            // A server without savepoints: no savepoint is asked for; the
            // refused default ends the transaction as any refused statement
            // does, and its commit says so.
            EXPECT_EQ(LogCount(mark, "SAVEPOINT"), 0);
            EXPECT_EQ(MY_Transact(nullptr, conn, 0 /* commit */), SQL_ERROR);
            ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
            continue;
        }
        EXPECT_EQ(Rows({3, 12}), (std::vector<Row>{{"A", ""}, {"B", "'x'"}, {"C", "7"}}));
        // The table's statement, then each default alone.
        EXPECT_EQ(LogCount(mark, "select ("), 4);
        // In a transaction each runs under a savepoint, rolled back to when
        // it failed (and so does the catalog query: its savepoint and release).
        EXPECT_EQ(LogCount(mark, "SAVEPOINT IQ_"), in_transaction ? 3 + 3 + 2 + 2 + 2 : 0);
        if (!in_transaction) continue;
        EXPECT_TRUE(CC_is_in_trans(conn));
        QResultClass *res = DBC_send_query(conn, ("select count(*) from " + Q(tag + "W")).c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr);
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << (res->message ? res->message : "");
        ASSERT_EQ(res->num_total_rows, 1);
        EXPECT_STREQ(static_cast<const char *>(res->backend_tuples[0].value), "1");
        QR_Destructor(res, false);
        Exec("rollback");
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
    }
}

// A transaction that a refused statement of the application's left taking
// no commands: the catalog says so (its query was never sent) instead of
// failing without a reason.
TEST_P(ColumnsServer, AbortedTransactionIsNamedAsTheReason) {
    Create("table", Q(tag), "(\"ID\" int4)");
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
    QResultClass *res = DBC_send_query(conn, "select 1/0", nullptr, DBC_QUERY_GO_INTRANS);
    if (res) QR_Destructor(res, false);
    ASSERT_TRUE(CC_is_in_trans(conn));
    EXPECT_EQ(Columns(nullptr, &tag, nullptr, 1), SQL_ERROR);
    // A server that runs the query as it is answers for itself, and its
    // state reads in the library's older form.
    EXPECT_EQ(StmtError().substr(0, 5), GetParam() == Road::Straight ? "25S03" : "25P02") << StmtError();
    Exec("rollback");
    ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
}

// The oid row in front and the xmin row at the end, for tables only, and
// never for a statement marked internal.
TEST_P(ColumnsServer, OidAndXminRows) {
    Create("table", Q(tag), "(\"ID\" int4, \"NAME\" text)");
    Create("table", Q("SYS_" + tag), "(\"S\" int4)");
    Create("view", Q("V" + tag), "as select 1 as \"W\"");
    const std::string sys = "SYS_" + tag, view = "V" + tag;
    const struct {
        const char *name;
        const char *settings;
        const std::string *table;
        bool internal;
        std::vector<std::string> rows;  // COLUMN_NAME:ORDINAL_POSITION:FIELD_TYPE
    } cases[] = {
        {"Plain", "", &tag, false, {"ID:1:23", "NAME:2:25"}},
        {"ShowOid", ";ShowOidColumn=1", &tag, false, {"oid:1:26", "ID:2:23", "NAME:3:25"}},
        {"RowVersioning", ";RowVersioning=1", &tag, false, {"ID:1:23", "NAME:2:25", "xmin:2:28"}},
        {"Both", ";ShowOidColumn=1;RowVersioning=1", &tag, false,
         {"oid:1:26", "ID:2:23", "NAME:3:25", "xmin:2:28"}},
        {"BothInternal", ";ShowOidColumn=1;RowVersioning=1", &tag, true, {"ID:1:23", "NAME:2:25"}},
        {"SysTable", "", &sys, false, {"oid:1:26", "S:2:23"}},
        {"SysTableInternal", "", &sys, true, {"S:1:23"}},
        {"View", ";ShowOidColumn=1;RowVersioning=1", &view, false, {"W:1:23"}},
    };
    for (const auto &c : cases) {
        Connected k = Open(c.settings);
        ASSERT_EQ(k.rc, SQL_SUCCESS) << c.name;
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(k.conn.get(), &h), SQL_SUCCESS);
        StatementClass *s = static_cast<StatementClass *>(h);
        s->internal = c.internal ? 1 : 0;
        ASSERT_EQ(Columns(nullptr, c.table, nullptr, 1, s), SQL_SUCCESS) << c.name << ": " << StmtError(s);
        std::vector<std::string> rows;
        for (const Row &r : Rows({3, 16, 20}, s)) rows.push_back(r[0] + ":" + r[1] + ":" + r[2]);
        EXPECT_EQ(rows, c.rows) << c.name;
        MY_FreeStmt(s, SQL_DROP);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ColumnsServer, ::testing::ValuesIn(kCatalogRoads),
                         CatalogRoadName);

}  // namespace
