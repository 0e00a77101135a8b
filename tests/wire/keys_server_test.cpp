// The key catalogs against the test server, straight (the library takes
// PostgreSQL for a 3.1.0 server) and through the front as V8R6 and as 6.1.3:
// primary keys in key order with the PUBLIC pass, foreign keys with their
// rules, deferrability and column pairs; and the reading of column-number
// arrays and action letters.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "catalog/info.h"
#include "catalog/keys.h"
#include "catalog_support.h"
#include "connection/options.h"
#include "connection/postconnect.h"
#include "statement/bind.h"

using namespace ombrix::test;

namespace {

// A front profile that leaves PostgreSQL's own version (15.18): the library
// reads it as 3.1.0, as on the straight road.
const char *const kPg15App = "keys-pg15";

// Log lines of the session since the mark that hold `what`.
int LogCount(const ServerLogMark &mark, const std::string &what) {
    int n = 0;
    for (const std::string &line : mark.Lines(" LOG:  "))
        if (line.find(what) != std::string::npos) n++;
    return n;
}

const char *const kPkQuery = "SYS_CATALOG.SYS_CONSTRAINT con WHERE con.contype = 'p'";
const char *const kPkQuery2 = "WHERE con.contype = 'p' AND c.oid = i.indexrelid";

class KeysServer : public CatalogServer {
protected:
    static void SetUpTestSuite() {
        CatalogServer::SetUpTestSuite();
        WriteFrontProfile(kPg15App, R"({"parameters": {"server_version": "15.18"}, "version_text": null})");
    }
    RETCODE PrimaryKeys(const std::string *schema, const std::string *table) {
        return MY_PrimaryKeys(stmt, nullptr, 0, Arg(schema), ArgLen(schema), Arg(table), ArgLen(table));
    }
    std::vector<CatalogRow> PkRows() {
        return Rows({PKEYS_TABLE_CAT, PKEYS_TABLE_SCHEM, PKEYS_TABLE_NAME, PKEYS_COLUMN_NAME, PKEYS_KEY_SEQ,
                     PKEYS_PK_NAME});
    }
    RETCODE ForeignKeys(const std::string *pk_schema, const std::string *pk_table, const std::string *fk_schema,
                        const std::string *fk_table) {
        return MY_ForeignKeys(stmt, nullptr, 0, Arg(pk_schema), ArgLen(pk_schema), Arg(pk_table),
                              ArgLen(pk_table), nullptr, 0, Arg(fk_schema), ArgLen(fk_schema), Arg(fk_table),
                              ArgLen(fk_table));
    }
    std::vector<CatalogRow> FkRows() {
        std::vector<int> all;
        for (int i = 0; i < FKEYS_FIELD_COUNT; i++) all.push_back(i);
        return Rows(all);
    }
    // PostgreSQL 15 refuses the foreign-key query's derived table without an
    // alias, which the server front gives it: the straight road's library
    // (3.1.0) is reached through the front with PostgreSQL's own version.
    void ThroughFrontOnStraight() {
        if (GetParam() != CatalogRoad::Straight) return;
        const int port = SharedFrontPort();
        ASSERT_NE(port, 0) << "the server front is not running";
        Connected k = DriverConnect(Md5ConnStr("", port) + ";AppName=" + kPg15App);
        ASSERT_EQ(k.rc, SQL_SUCCESS) << LastDiag(k.conn.get()).message;
        ASSERT_EQ(k.conn->ob_version_major, 3);
        ASSERT_EQ(k.conn->ob_version_minor, 1);
        ASSERT_EQ(k.conn->ob_version_patchno, 0);
        MY_FreeStmt(stmt, SQL_DROP);
        k_ = std::move(k);
        conn = k_.conn.get();
        stmt = Alloc();
    }
    bool Partitions() const {
        return conn->ob_version_major > 6 ||
               (conn->ob_version_major == 6 && (conn->ob_version_minor > 1 || conn->ob_version_patchno >= 1));
    }
};

// ---------------------------------------------------------------------------
// Primary keys.

// A composite key whose order is not the columns' order, in a schema and a
// table whose names hold an apostrophe, a backslash and a double quote: one
// row per key column in key order, found by query 1 alone.
TEST_P(KeysServer, PrimaryKeyColumnsInKeyOrder) {
    const std::string s = tag + "PK'S\\", t = "T'X\\\"Y";
    Create("schema", Q(s), "", "cascade");
    Exec("create table " + Q(s) + "." + Q(t) + " (\"A\" int, \"B\" int, \"C\" int, constraint \"T_PK\""
         " primary key (\"C\", \"A\"))");
    const ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(PrimaryKeys(&s, &t), SQL_SUCCESS) << StmtError();
    const std::string db = conn->connInfo.database;
    const std::vector<CatalogRow> want = {{db, s, t, "C", "1", "T_PK"}, {db, s, t, "A", "2", "T_PK"}};
    EXPECT_EQ(PkRows(), want) << DumpRows(PkRows());
    EXPECT_EQ(LogCount(mark, kPkQuery), 1);
    EXPECT_EQ(LogCount(mark, kPkQuery2), 0);
    EXPECT_EQ(LogCount(mark, "relparttyp"), Partitions() ? 1 : 0);
}

// Two schemas hold a table of one name with different keys; names are
// compared whole (no pattern), upper-cased unless the statement takes
// identifiers (metadata-id), when both sides are upper-cased.
TEST_P(KeysServer, PrimaryKeyNameMatching) {
    const std::string s1 = tag + "PK1", s2 = tag + "PK2", t = "TWIN";
    Create("schema", Q(s1), "", "cascade");
    Create("schema", Q(s2), "", "cascade");
    Exec("create table " + Q(s1) + ".\"TWIN\" (\"A\" int primary key, \"B\" int)");
    Exec("create table " + Q(s2) + ".\"TWIN\" (\"A\" int, \"B\" int, constraint \"TWIN2_PK\" primary key (\"B\"))");
    Exec("create table " + Q(s2) + ".\"Twin_x\" (\"A\" int primary key)");
    std::string s1_lower = s1;
    for (char &c : s1_lower) c = static_cast<char>(tolower(c));
    const std::string db = conn->connInfo.database;
    const struct {
        const char *name;
        uint32_t metadata_id;
        std::string schema, table;
        std::vector<CatalogRow> rows;
    } cases[] = {
        {"first schema", 0, s1, t, {{db, s1, t, "A", "1", "TWIN_pkey"}}},
        {"second schema", 0, s2, t, {{db, s2, t, "B", "1", "TWIN2_PK"}}},
        {"lower case folded up", 0, s1_lower, "twin", {{db, s1, t, "A", "1", "TWIN_pkey"}}},
        {"no pattern", 0, s2, "TWI_", {}},
        {"mixed-case table not found by its own name", 0, s2, "Twin_x", {}},
        {"identifiers", 1, s2, "twin_X", {{db, s2, "Twin_x", "A", "1", "Twin_x_pkey"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        stmt->options.metadata_id = c.metadata_id;
        ASSERT_EQ(PrimaryKeys(&c.schema, &c.table), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(PkRows(), c.rows) << DumpRows(PkRows());
    }
}

// An empty or absent table name fails before any query; names over 128
// bytes are refused, never cut.
TEST_P(KeysServer, PrimaryKeyArgumentsRefused) {
    const std::string empty, s = "PUBLIC", t = "T", longer(129, 'N');
    const ServerLogMark mark(env_.log, conn->be_pid);
    EXPECT_EQ(PrimaryKeys(&s, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtError(), "HY000 No Table specified to SQLPrimaryKeys.");
    EXPECT_EQ(PrimaryKeys(&s, &empty), SQL_ERROR);
    EXPECT_EQ(StmtError(), "HY000 No Table specified to SQLPrimaryKeys.");
    EXPECT_EQ(LogCount(mark, kPkQuery), 0);
    EXPECT_EQ(PrimaryKeys(&longer, &t), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(PrimaryKeys(&s, &longer), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(MY_PrimaryKeys(nullptr, nullptr, 0, nullptr, 0, nullptr, 0), SQL_INVALID_HANDLE);
}

// Two threads of one connection that both need the current schema before
// it is known (the primary keys without a schema) ask the server for it
// once: the second finds it kept, and no second answer replaces (and leaks)
// the first.
TEST_P(KeysServer, CurrentSchemaAskedOnceByTwoThreads) {
    free(conn->current_schema);
    conn->current_schema = nullptr;
    const ServerLogMark mark(env_.log, conn->be_pid);
    const char *got[2] = {nullptr, nullptr};
    std::thread callers[2];
    {
        DBC_Lock lock(conn);
        for (int i = 0; i < 2; i++) callers[i] = std::thread([&, i] { got[i] = DBC_get_current_schema(conn); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    for (std::thread &t : callers) t.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], conn->current_schema);
    EXPECT_EQ(LogCount(mark, "select current_schema()"), 1);
}

// The PUBLIC pass: the user's own name (any case) while the current schema
// is PUBLIC, or no schema while the current schema is another; never for a
// schema that only begins with the user's name, and at most once.
TEST_P(KeysServer, PrimaryKeyPublicPass) {
    const std::string t = tag + "PUBT", missing = tag + "NONE";
    Create("table", "\"PUBLIC\"." + Q(t), "(\"K\" int, constraint " + Q(t + "_PK") + " primary key (\"K\"))");
    std::string user = env_.user_md5, userx = env_.user_md5 + "X";
    for (char &c : user) c = static_cast<char>(tolower(c));
    const std::string db = conn->connInfo.database;
    const std::vector<CatalogRow> found = {{db, "PUBLIC", t, "K", "1", t + "_PK"}};
    const struct {
        const char *name;
        const std::string *schema, *table;
        size_t rows;
        int queries, public_queries;
    } cases[] = {
        {"user's name", &user, &t, 1, 3, 1},
        {"user's name, no such table", &user, &missing, 0, 4, 2},
        {"name beginning with the user's", &userx, &t, 0, 2, 0},
        {"no schema, current schema PUBLIC", nullptr, &missing, 0, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ServerLogMark mark(env_.log, conn->be_pid);
        ASSERT_EQ(PrimaryKeys(c.schema, c.table), SQL_SUCCESS) << StmtError();
        EXPECT_EQ(PkRows().size(), c.rows) << DumpRows(PkRows());
        if (c.rows) {
            EXPECT_EQ(PkRows(), found);
        }
        EXPECT_EQ(LogCount(mark, kPkQuery), c.queries);
        EXPECT_EQ(LogCount(mark, "n.nspname = UPPER('PUBLIC')"), c.public_queries);
    }

    // Another current schema: an absent schema means it, then PUBLIC once.
    const std::string own = tag + "OWN";
    Create("schema", Q(own), "", "cascade");
    Connected k = Open("");
    ASSERT_EQ(k.rc, SQL_SUCCESS);
    QResultClass *r = DBC_send_query(k.conn.get(), ("set search_path = " + Q(own)).c_str(), nullptr, 0);
    ASSERT_NE(r, nullptr);
    QR_Destructor(r, false);
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(k.conn.get(), &h), SQL_SUCCESS);
    const ServerLogMark mark(env_.log, k.conn->be_pid);
    ASSERT_EQ(MY_PrimaryKeys(h, nullptr, 0, nullptr, 0, Arg(&t), SQL_NTS), SQL_SUCCESS) << StmtError(
        static_cast<StatementClass *>(h));
    EXPECT_EQ(Rows({0, 1, 2, 3, 4, 5}, static_cast<StatementClass *>(h)), found);
    EXPECT_EQ(LogCount(mark, "n.nspname = UPPER(" + std::string("'") + own + "')"), 2);
    EXPECT_EQ(LogCount(mark, kPkQuery), 3);
    MY_FreeStmt(h, SQL_DROP);
}

// ---------------------------------------------------------------------------
// Foreign keys.

// Two schemas (one named with an apostrophe and a backslash) each hold a
// referenced table of the same name with other columns at the same
// numbers. The referencing table (named with a double quote) holds three
// keys: a composite one on a primary key with its columns in another order,
// a composite one on a unique constraint, and one on a unique index that
// belongs to no constraint; between them every action letter and every
// deferrability. A dropped column comes before the referencing columns.
class ForeignKeysServer : public KeysServer {
protected:
    void SetUp() override {
        KeysServer::SetUp();
        if (HasFatalFailure()) return;
        ThroughFrontOnStraight();
        if (HasFatalFailure()) return;
        s1 = tag + "FK'1\\";
        s2 = tag + "FK2";
        p = tag + "P";
        Create("schema", Q(s1), "", "cascade");
        Create("schema", Q(s2), "", "cascade");
        Exec("create table " + Q(s1) + "." + Q(p) +
             " (\"A\" int, \"B\" int, \"N\" int, constraint \"P_PK\" primary key (\"A\", \"B\"))");
        Exec("create table " + Q(s2) + "." + Q(p) +
             " (\"X\" int, \"Y\" int, \"Z\" int, constraint \"P_UQ\" unique (\"Z\", \"Y\"))");
        Exec("create table " + Q(s2) + ".\"Q\" (\"K\" int, \"L\" int)");
        Exec("create unique index \"Q_IDX\" on " + Q(s2) + ".\"Q\" (\"L\")");
        Exec("create table " + Q(s1) + "." + Q(c) +
             " (\"GONE\" int, \"C1\" int, \"C2\" int, \"C3\" int, \"C4\" int, \"C5\" int,"
             " constraint \"FK_A\" foreign key (\"C2\", \"C1\") references " + Q(s1) + "." + Q(p) +
             " (\"A\", \"B\") on update cascade on delete set null deferrable initially deferred,"
             " constraint \"FK_B\" foreign key (\"C3\", \"C4\") references " + Q(s2) + "." + Q(p) +
             " (\"Z\", \"Y\") on update restrict on delete no action deferrable initially immediate,"
             " constraint \"FK_C\" foreign key (\"C5\") references " + Q(s2) + ".\"Q\" (\"L\")"
             " on update set default on delete cascade)");
        Exec("alter table " + Q(s1) + "." + Q(c) + " drop column \"GONE\"");
        const std::string db = conn->connInfo.database;
        fk_a = {{db, s1, p, "A", db, s1, c, "C2", "1", "0", "2", "FK_A", "P_PK", kCatalogNull, "5"},
                {db, s1, p, "B", db, s1, c, "C1", "2", "0", "2", "FK_A", "P_PK", kCatalogNull, "5"}};
        fk_b = {{db, s2, p, "Z", db, s1, c, "C3", "1", "3", "3", "FK_B", "P_UQ", kCatalogNull, "6"},
                {db, s2, p, "Y", db, s1, c, "C4", "2", "3", "3", "FK_B", "P_UQ", kCatalogNull, "6"}};
        fk_c = {{db, s2, "Q", "L", db, s1, c, "C5", "1", "4", "0", "FK_C", "Q_IDX", kCatalogNull, "7"}};
    }
    static std::vector<CatalogRow> Join(std::initializer_list<const std::vector<CatalogRow> *> parts) {
        std::vector<CatalogRow> out;
        for (const auto *part : parts) out.insert(out.end(), part->begin(), part->end());
        return out;
    }
    std::string s1, s2, p;
    const std::string c = "C\"H", q = "Q";
    std::vector<CatalogRow> fk_a, fk_b, fk_c;
};

TEST_P(ForeignKeysServer, RowsByReferencedAndReferencingTable) {
    const std::string pct = "%", empty, c_lower = "c\"h";
    const std::vector<CatalogRow> none;
    const struct {
        const char *name;
        const std::string *pk_schema, *pk_table, *fk_schema, *fk_table;
        std::vector<CatalogRow> rows;
    } cases[] = {
        {"referencing table", nullptr, nullptr, &s1, &c, Join({&fk_a, &fk_b, &fk_c})},
        {"referenced table, first schema", &s1, &p, nullptr, nullptr, fk_a},
        {"referenced table, second schema", &s2, &p, nullptr, nullptr, fk_b},
        {"referenced table in any schema", nullptr, &p, nullptr, nullptr, Join({&fk_a, &fk_b})},
        {"unique index of no constraint", &s2, &q, &empty, &empty, fk_c},
        {"both tables", &s2, &q, &s1, &c, fk_c},
        {"referencing schema, table %", nullptr, nullptr, &s1, &pct, Join({&fk_a, &fk_b, &fk_c})},
        {"referenced schema, table %", &s2, &pct, nullptr, nullptr, Join({&fk_b, &fk_c})},
        {"names are not folded", nullptr, nullptr, &s1, &c_lower, none},
        {"no key between them", &s1, &p, &s2, &q, none},
    };
    for (uint32_t metadata_id : {0u, 1u}) {
        // Identifiers or not, names are compared as they are.
        stmt->options.metadata_id = metadata_id;
        for (const auto &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (metadata_id ? ", metadata-id" : ""));
            ASSERT_EQ(ForeignKeys(k.pk_schema, k.pk_table, k.fk_schema, k.fk_table), SQL_SUCCESS) << StmtError();
            EXPECT_EQ(FkRows(), k.rows) << DumpRows(FkRows());
        }
    }
}

// The version condition on the referencing table, in both branches from
// 6.1.1 on; the result set is read by the ordinary fetch.
TEST_P(ForeignKeysServer, VersionConditionAndFetch) {
    const ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(ForeignKeys(&s2, &q, nullptr, nullptr), SQL_SUCCESS) << StmtError();
    const std::vector<std::string> lines = mark.Lines(" LOG:  ");
    int found = 0;
    for (const std::string &line : lines) {
        if (line.find("con_fk.contype = 'f'") == std::string::npos) continue;
        found++;
        size_t n = 0;
        for (size_t at = line.find("t_fk.relparttyp IN('t', 'n')"); at != std::string::npos;
             at = line.find("t_fk.relparttyp IN('t', 'n')", at + 1))
            n++;
        EXPECT_EQ(n, Partitions() ? 2u : 0u) << line;
        // Column names are looked up by the tables' object ids.
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(LogCount(mark, "c.relname = "), 0);
    SQLSMALLINT seq = 0, defer = 0;
    char name[129] = "";
    ASSERT_EQ(MY_BindCol(stmt, FKEYS_FK_NAME + 1, SQL_C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
    ASSERT_EQ(MY_BindCol(stmt, FKEYS_KEY_SEQ + 1, SQL_C_SHORT, &seq, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(MY_BindCol(stmt, FKEYS_DEFERRABILITY + 1, SQL_C_SHORT, &defer, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    EXPECT_STREQ(name, "FK_C");
    EXPECT_EQ(seq, 1);
    EXPECT_EQ(defer, FKEYS_NOT_DEFERRABLE);
    EXPECT_EQ(MY_Fetch(stmt), SQL_NO_DATA);
}

// Names over 128 bytes are refused, never cut; a failing query is a
// failure with the server's diagnostic.
TEST_P(ForeignKeysServer, RefusalsAndFailures) {
    const std::string longer(129, 'N'), ok = "T";
    EXPECT_EQ(ForeignKeys(&longer, &ok, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(ForeignKeys(nullptr, nullptr, nullptr, &longer), SQL_ERROR);
    EXPECT_EQ(StmtError().substr(0, 5), "HY090");
    EXPECT_EQ(MY_ForeignKeys(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              SQL_INVALID_HANDLE);
    // Inside a transaction that the server has aborted the operation fails
    // and says why: with the server's refusal (servers without savepoints),
    // or without sending its query (25P02).
    for (bool primary : {false, true}) {
        SCOPED_TRACE(primary ? "primary keys" : "foreign keys");
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 0), SQL_SUCCESS);
        QResultClass *r = DBC_send_query(conn, "select 1/0", nullptr, DBC_QUERY_GO_INTRANS);
        if (r) QR_Destructor(r, false);
        ASSERT_TRUE(CC_is_in_trans(conn));
        EXPECT_EQ(primary ? PrimaryKeys(&s1, &p) : ForeignKeys(&s2, &q, nullptr, nullptr), SQL_ERROR);
        EXPECT_NE(StmtError().find("transaction"), std::string::npos) << StmtError();
        Exec("rollback");
        ASSERT_EQ(MY_SetConnectOption(conn, SQL_AUTOCOMMIT, 1), SQL_SUCCESS);
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Roads, KeysServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);
INSTANTIATE_TEST_SUITE_P(Roads, ForeignKeysServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

// ---------------------------------------------------------------------------
// Column-number arrays and action letters, from canned texts.

namespace {

struct ConkeyCase {
    const char *name;
    const char *text;
    int cap;
    bool ok;
    std::vector<int> numbers;
};

class ConkeyText : public ::testing::TestWithParam<ConkeyCase> {};

TEST_P(ConkeyText, Numbers) {
    const ConkeyCase &c = GetParam();
    int out[8];
    for (int &v : out) v = -77;
    int num = -1;
    EXPECT_EQ(func_conkey(c.text, out, c.cap, &num), c.ok);
    EXPECT_EQ(num, static_cast<int>(c.numbers.size()));
    EXPECT_EQ(std::vector<int>(out, out + num), c.numbers);
    for (int i = c.cap; i < 8; i++) EXPECT_EQ(out[i], -77) << "written past the room at " << i;
}

const ConkeyCase kConkeyCases[] = {
    {"Two", "{2,5}", 4, true, {2, 5}},
    {"One", "{7}", 4, true, {7}},
    {"Empty", "{}", 4, true, {}},
    {"Blanks", " { 3 , 4 } ", 4, true, {3, 4}},
    {"ExactlyTheRoom", "{1,2,3}", 3, true, {1, 2, 3}},
    {"MoreThanTheRoom", "{1,2,3,4}", 3, false, {}},
    {"ManyMoreThanTheRoom", "{1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1}", 2, false, {}},
    {"NoBraces", "1,2", 4, false, {}},
    {"Unclosed", "{1,2", 4, false, {}},
    {"EmptyElement", "{1,,2}", 4, false, {}},
    {"TrailingComma", "{1,}", 4, false, {}},
    {"Letters", "{a,b}", 4, false, {}},
    {"DigitsThenLetters", "{1x}", 4, false, {}},
    {"Zero", "{0}", 4, false, {}},
    {"Negative", "{-1}", 4, false, {}},
    {"TooLarge", "{32768}", 4, false, {}},
    {"Huge", "{99999999999999999999999}", 4, false, {}},
    {"TextAfter", "{1};drop", 4, false, {}},
    {"Nested", "{{1}}", 4, false, {}},
    {"EmptyText", "", 4, false, {}},
    {"Null", nullptr, 4, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Keys, ConkeyText, ::testing::ValuesIn(kConkeyCases),
                         [](const ::testing::TestParamInfo<ConkeyCase> &i) { return std::string(i.param.name); });

TEST(KeysRules, ActionLetters) {
    const struct {
        char letter;
        int code;
    } cases[] = {{'a', FKEYS_NO_ACTION}, {'r', FKEYS_NO_ACTION}, {'c', FKEYS_CASCADE}, {'n', FKEYS_SET_NULL},
                 {'d', FKEYS_SET_DEFAULT}, {'x', -1}, {'A', -1}, {'\0', -1}};
    for (const auto &c : cases) EXPECT_EQ(rule_upd_del(c.letter), c.code) << "letter " << int(c.letter);
}

}  // namespace
