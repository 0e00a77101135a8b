// Statement parsing without a server: the token reader, and whole parses on
// a connection whose catalog cache already holds the tables' columns (so
// no catalog query is sent): fields, tables, joins, updatability, the
// expansion of '*', and the helpers beside the parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "statement/descriptor.h"
#include "statement/parse.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"

namespace {

// One row of the token table. `kinds` and `delims` hold one character for each entry of `tokens`,
// in the same order, so a change to one of the three means a change to the other two.
struct TokenCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique in its table and made of letters, digits and underscores.
    const char *name;
    const char *text;
    // token texts with their kind: "'" literal, "\"" quoted name, "#" number,
    // "" plain; and the delimiter after each
    std::vector<std::string> tokens;
    std::string kinds;
    std::string delims;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages, instead of a dump of the object's bytes.
void PrintTo(const TokenCase &c, std::ostream *os) { *os << c.name; }

class TokenReader : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenReader, SplitsTheText) {
    const TokenCase &c = GetParam();
    std::vector<std::string> got;
    std::string kinds, delims;
    // One token record serves the whole loop; its text is copied into `got` before the next call
    // can overwrite it.
    auto *t = static_cast<ParseToken *>(malloc(sizeof(ParseToken)));
    size_t pos = 0;
    // The returned position is the start for the next call, and (size_t)-1 means no further token.
    // "BlanksOnly" gets that value on the first call and so expects empty lists.
    while ((pos = parse_next_token(c.text, pos, 0, t)) != (size_t)-1) {
        got.push_back(t->text);
        // The flags are tested in order, so a quoted token is recorded by its quotes even if it
        // were also numeric. A plain token is written as '.', which keeps `kinds` aligned with the
        // tokens.
        kinds += t->quote ? '\'' : t->dquote ? '"' : t->numeric ? '#' : '.';
        // A NUL delimiter is written as the character '0', because an expected string built from a
        // literal would stop at a real NUL. "select a,b from t" gives " ,  0": a blank after
        // select, the comma after a, blanks after b and from, and the end of the text after t.
        delims += t->delim ? t->delim : '0';
    }
    free(t);
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(delims, c.delims);
}

// A comma shows up only as the delimiter of the token before it, while '.', '+', ';' and
// parentheses are tokens themselves; a word that runs straight into one of those reports a blank,
// as count does in "count(*)". A doubled single quote splits a literal ('it''s' gives it and s),
// but a doubled double quote stays in one name as a single character.
INSTANTIATE_TEST_SUITE_P(
    Parse, TokenReader,
    ::testing::Values(
        TokenCase{"Words", "select a,b from t", {"select", "a", "b", "from", "t"}, ".....", " ,  0"},
        TokenCase{"Punctuation", "select t.a+1 from s.t;", {"select", "t", ".", "a", "+", "1", "from", "s", ".", "t", ";"},
                  ".....#.....", "          0"},
        TokenCase{"QuotedParts", "select 'it''s', \"Mixed Name\" , x",
                  {"select", "it", "s", "Mixed Name", "x"}, ".''\".", "  ,,0"},
        TokenCase{"DoubledQuoteInName", "select \"a\"\"b\" from \"T\"\"\"", {"select", "a\"b", "from", "T\""},
                  ".\".\"", "   0"},
        TokenCase{"BackslashInLiteral", "select 'a\\'b'", {"select", "a'b"}, ".'", " 0"},
        TokenCase{"NumberWithDot", "select 12.5e3x, $1", {"select", "12.5e3x", "$1"}, ".#.", " ,0"},
        TokenCase{"Parentheses", "count(*)", {"count", "(", "*", ")"}, "....", "   0"},
        TokenCase{"BlanksOnly", "   ", {}, "", ""},
        TokenCase{"CommentsAreNoTokens", "select a-- from x\n, b /* where /* nested */ order */ from t",
                  {"select", "a", "b", "from", "t"}, ".....", " ,  0"},
        TokenCase{"OpenCommentEndsTheText", "select a /* from t", {"select", "a"}, "..", " 0"},
        TokenCase{"DollarQuotedLiterals", "select $$it's -- $$, $q$a $$ /* b$q$ from t",
                  {"select", "it's -- ", "a $$ /* b", "from", "t"}, ".''..", " ,  0"},
        TokenCase{"DollarsInNames", "select x$$y, a$b$ from t", {"select", "x$$y", "a$b$", "from", "t"}, ".....",
                  " ,  0"}),
    [](const auto &info) { return std::string(info.param.name); });

// A catalog answer as MY_Columns gives it, for the cache.
struct Col {
    const char *name;
    const char *type_name;
    int size;
    int buffer_length;
    const char *digits;  // NULL: none
    int nullable;
    int display;
    // Type number, stored by CatalogRows as a four-byte Oid.
    unsigned type;
};

// Builds one tuple of 21 fields for each column, in the order given, which is also the order '*'
// expands to. The field indexes are fixed positions in the catalog answer, the highest being 20,
// so the 21 in both constructor calls must stay equal and above it. The caller takes over the
// result.
QResultClass *CatalogRows(const std::vector<Col> &cols) {
    QResultClass *res = QR_Constructor();
    res->manual_tuples = TL_Constructor(21);
    for (const Col &c : cols) {
        TupleNode *n = TL_new_node(21);
        TupleField *f = n->tuple;
        set_tuplefield_string(&f[3], c.name);
        set_tuplefield_string(&f[5], c.type_name);
        set_tuplefield_int4(&f[6], c.size);
        set_tuplefield_int4(&f[7], c.buffer_length);
        // Without digits the field is left as the new node has it, rather than set to an empty
        // text or to 0.
        if (c.digits) set_tuplefield_string(&f[8], c.digits);
        set_tuplefield_int2(&f[10], (int16_t)c.nullable);
        set_tuplefield_int2(&f[18], 0);
        set_tuplefield_int4(&f[19], c.display);
        set_tuplefield_oid(&f[20], CreateOid(4, c.type));
        TL_add_tuple(res->manual_tuples, n);
    }
    return res;
}

// Gives each test its own connection and statement, never connected to a server, with three tables
// in the catalog cache. A test calls Parse first and then looks at what the parse left in `stmt`;
// more tables can be added with Cache before that.
class ParseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        // Set by hand, as there is no server here to report a version.
        conn->ob_version_major = 8;
        conn->ob_version_minor = 6;
        // Tables named without a schema are looked up here: "from t" finds PUBLIC.T, and only
        // "other.t" reaches the table cached under OTHER.
        conn->current_schema = strdup("PUBLIC");
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
        // Unquoted names come out of the parse in upper case (id becomes ID), so the cached names
        // are upper case too. "Mixed" is the exception: only the quoted spelling with the same
        // case matches it.
        Cache("PUBLIC", "T", {{"ID", "INT", 10, 4, "0", 0, 11, 23},
                              {"NAME", "VARCHAR", 20, 20, nullptr, 1, 20, 1043},
                              {"Mixed", "NUMERIC", 10, 12, "2", 1, 12, 1700}});
        Cache("PUBLIC", "U", {{"ID", "INT", 10, 4, "0", 0, 11, 23}, {"NOTE", "TEXT", 8000, 8000, nullptr, 0, 8000, 25}});
        // Shares its table name with PUBLIC.T but has a column found nowhere else, so "select zz
        // from other.t" resolves only if the schema is taken into account.
        Cache("OTHER", "T", {{"ZZ", "INT IDENTITY", 10, 4, "0", 0, 11, 23}});
    }
    void TearDown() override {
        // The statement goes before the connection it was allocated on. It is still null if an
        // assertion in SetUp returned early.
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
        EXPECT_EQ(DBC_Destructor(conn), 1);
    }
    // Appends an entry to the connection's column cache without looking for an existing one of the
    // same schema and name. The strings are copied, so the arguments need not outlive the call.
    void Cache(const char *schema, const char *name, const std::vector<Col> &cols) {
        auto *c = static_cast<COL_INFO *>(calloc(1, sizeof(COL_INFO)));
        c->schema = strdup(schema);
        snprintf(c->name, sizeof c->name, "%s", name);
        c->result = CatalogRows(cols);
        // Room is added 16 entries at a time, whenever the count reaches a multiple of 16: the
        // first call makes room for 16, the seventeenth for 32. This holds only while the array is
        // never grown by another step.
        if (conn->ntables % 16 == 0)
            conn->col_info = static_cast<COL_INFO **>(realloc(conn->col_info, sizeof(COL_INFO *) * (conn->ntables + 16)));
        conn->col_info[conn->ntables++] = c;
    }
    // Replaces the statement's text and puts type and status back to their starting values, so one
    // test can parse several texts on the same statement. The type is preset to SELECT; a
    // different type afterwards was set by the parser.
    bool Parse(const char *sql) {
        free(stmt->statement);
        stmt->statement = strdup(sql);
        stmt->statement_type = STMT_TYPE_SELECT;
        stmt->parse_status = STMT_PARSE_NONE;
        return parse_statement(stmt);
    }
    IRDFields *ird() { return SC_get_IRDF(stmt); }
    // "NAME@TABLE" per field, "NAME@-" without a table; the alias after '/'.
    std::string Fields() {
        std::string out;
        for (int i = 0; i < ird()->nfields; ++i) {
            const FIELD_INFO *fi = ird()->fi[i];
            if (i) out += ' ';
            out += fi->name;
            out += '@';
            // Literals, numbers, aggregates and expressions belong to no table and have a null
            // `ti`. Since an expression has no name either, "(id + 1) as n" is written "@-/n".
            out += fi->ti ? fi->ti->name : "-";
            if (fi->alias[0]) out += std::string("/") + fi->alias;
        }
        return out;
    }

    // Null until SetUp has created them, which TearDown relies on for the statement.
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
};

struct ShapeCase {
    const char *name;
    const char *sql;
    bool result;
    char status;
    // Independent of `result`: a parse that misses a column returns false and may still leave the
    // statement updatable, as "UnknownColumn" does, while a complete parse of a join is not
    // updatable.
    bool updatable;
    const char *fields;
    const char *nullable;  // per field: 0 no nulls, 1 nullable, 2 unknown
};

void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

class ParseShapes : public ParseFixture, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ParseShapes, FieldsTablesAndUpdatability) {
    const ShapeCase &c = GetParam();
    // Must come first, since the checks below read the state this call leaves in the statement.
    EXPECT_EQ(Parse(c.sql), c.result);
    EXPECT_EQ(stmt->parse_status, c.status);
    EXPECT_EQ(stmt->updatable != 0, c.updatable);
    EXPECT_EQ(Fields(), c.fields);
    std::string nullable;
    // Turns each field's value into one digit, so "011" stands for three fields: the first without
    // nulls, the other two nullable.
    for (int i = 0; i < ird()->nfields; ++i) nullable += (char)('0' + ird()->fi[i]->nullable);
    EXPECT_EQ(nullable, c.nullable);
    // The field array's room is always a multiple of 32 entries.
    EXPECT_EQ(stmt->ntab > 0, stmt->ti != nullptr);
}

// The join rows use columns cached as not nullable, so a 1 there comes from the join alone: with
// "t left join u", u.note changes from 0 to 1 and t.id stays 0. The union row expects just the
// field of the first select. The subquery row expects a single nameless field for the nested
// select, whose own table u must not show up as the field's table.
INSTANTIATE_TEST_SUITE_P(
    Parse, ParseShapes,
    ::testing::Values(
        ShapeCase{"PlainColumns", "select id, name from t", true, 1, true, "ID@T NAME@T", "01"},
        ShapeCase{"AliasAndQualifiers", "select x.id as k, x.name from t x where id = 1", true, 1, true,
                  "ID@T/k NAME@T", "01"},
        ShapeCase{"Star", "select * from t", true, 1, true, "ID@T NAME@T Mixed@T", "011"},
        ShapeCase{"StarOfOneOfTwoTables", "select u.*, t.id from t, u", true, 1, false, "ID@U NOTE@U ID@T", "000"},
        ShapeCase{"LiteralNumberAggregate", "select id, name as x, 'lit', 5, count(*) from t", false, 2, false,
                  "ID@T NAME@T/x LIT@- 5@- COUNT@-", "01002"},
        ShapeCase{"LeftJoinMakesTheRightSideNullable",
                  "select t.id, u.note from t left join u on t.id = u.id", true, 1, false, "ID@T NOTE@U", "01"},
        ShapeCase{"RightJoinMakesTheLeftSideNullable",
                  "select t.id, u.note from t right outer join u on t.id = u.id", true, 1, false, "ID@T NOTE@U", "10"},
        ShapeCase{"UnionStopsTheParse", "select id from t where id = 1 union select id from u", true, 1, false, "ID@T",
                  "0"},
        ShapeCase{"DistinctIsNotUpdatable", "select distinct name from t", true, 1, false, "NAME@T", "1"},
        ShapeCase{"QuotedNameKeepsItsCase", "select \"Mixed\" from t", true, 1, true, "Mixed@T", "1"},
        ShapeCase{"QuotedNameMatchesExactly", "select \"MIXED\" from t", false, 2, true, "MIXED@T", "2"},
        ShapeCase{"SchemaQualifiedTable", "select zz from other.t", true, 1, true, "ZZ@T", "0"},
        ShapeCase{"UnknownColumn", "select nope from t", false, 2, true, "NOPE@T", "2"},
        ShapeCase{"ExpressionInParentheses", "select (id + 1) as n, name from t", false, 2, true, "@-/n NAME@T",
                  "21"},
        ShapeCase{"NumbersAndLiteralsInExpressions", "select id + 1, 5 * id, 'a' || name from t", false, 2, true,
                  "@- @- @-", "222"},
        ShapeCase{"SubqueryInTheSelectList", "select id, (select max(id) from u) from t", false, 2, true, "ID@T @-",
                  "02"}),
    [](const auto &info) { return std::string(info.param.name); });

// Two shapes end in a fatal status: SELECT INTO, which is also reclassified from SELECT to CREATE,
// and a select without a FROM clause, which keeps its type.
TEST_F(ParseFixture, RefusedShapes) {
    struct Refused {
        const char *sql;
        int32_t type;
    } cases[] = {{"select a into t2 from t", STMT_TYPE_CREATE}, {"select 1", STMT_TYPE_SELECT}};
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_FALSE(Parse(c.sql));
        EXPECT_EQ(stmt->parse_status, STMT_PARSE_FATAL);
        EXPECT_EQ(stmt->statement_type, c.type);
        EXPECT_EQ(stmt->updatable, 0);
    }
}

// A three-part name whose table and schema both fit two tables without a
// schema is ambiguous.
TEST_F(ParseFixture, AmbiguousThreePartNameIsRefused) {
    EXPECT_FALSE(Parse("select s.t.id from t, t"));
    EXPECT_EQ(stmt->parse_status, STMT_PARSE_FATAL);
    // Stops the test here if no error was recorded, because the index err_count - 1 below would
    // then be negative.
    ASSERT_GT(stmt->err_count, 0);
    EXPECT_EQ(stmt->__error_number[stmt->err_count - 1], PARSE_ERR_DUPLICATED_TABLE);
    EXPECT_STREQ(stmt->__error_message[stmt->err_count - 1], "duplicated Table name");
}

// Positions of FROM and of the first keyword after the FROM clause.
TEST_F(ParseFixture, FromAndWherePositions) {
    const char *sql = "select id from t where id = 1 order by id";
    ASSERT_TRUE(Parse(sql));
    // Both positions are byte offsets from the start of the text: here "from" is at 10 and "where"
    // at 17.
    EXPECT_EQ(stmt->from_pos, strstr(sql, "from") - sql);
    EXPECT_EQ(stmt->where_pos, strstr(sql, "where") - sql);
    // Parsed on the same statement, so the 17 left by the first text has to give way to -1.
    ASSERT_TRUE(Parse("select id from t"));
    EXPECT_EQ(stmt->where_pos, -1);
}

// The positions come from the statement's code only: never from a word in a
// comment or a literal, where text spliced in would be lost or change the
// literal.
TEST_F(ParseFixture, PositionsSkipCommentsAndLiterals) {
    struct Case {
        const char *sql;
        // Long enough to be unique in the text, because strstr returns the first match: a bare
        // "from" would find the word inside the comment or literal that the parse has to skip.
        const char *from;   // text at from_pos
        const char *where;  // text at where_pos; nullptr: none
    } cases[] = {
        {"select id from t -- order by id", "from t --", nullptr},
        {"select id /* from u */ from t /* where */ where id = 1", "from t /*", "where id"},
        {"select $$ from u $$, id from t order by id", "from t order", "order by"},
        {"select 'from', id from t", "from t", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Parse(c.sql);
        // The return value is not checked, since an incomplete parse is acceptable here; the
        // positions and the table count must be right all the same.
        EXPECT_NE(stmt->parse_status, STMT_PARSE_FATAL);
        EXPECT_EQ(stmt->ntab, 1);
        EXPECT_EQ(stmt->from_pos, strstr(c.sql, c.from) - c.sql);
        EXPECT_EQ(stmt->where_pos, c.where ? strstr(c.sql, c.where) - c.sql : -1);
    }
    // Literals longer than a token: their words stay inside them.
    const std::string body = std::string(9000, 'x') + " from u where ";
    // The body reads "from u where ", so the searches for "from t" and "where id" below cannot
    // match inside the literal.
    for (const std::string &literal : {"$$" + body + "$$", "'" + body + "'"}) {
        const std::string sql = "select length(" + literal + "), id from t where id = 1";
        // Two characters are enough to tell the two quoting styles apart without printing over
        // 9000 characters.
        SCOPED_TRACE(literal.substr(0, 2));
        Parse(sql.c_str());
        EXPECT_EQ(stmt->ntab, 1);
        EXPECT_EQ(stmt->from_pos, (long)sql.find("from t"));
        EXPECT_EQ(stmt->where_pos, (long)sql.find("where id"));
    }
}

// FETCH FIRST and FOR UPDATE end the FROM clause like ORDER BY: they are
// no alias of the table, and the load text ends before them.
TEST_F(ParseFixture, RowClausesEndTheFromClause) {
    for (const char *sql : {"select id from t fetch first 5 rows only", "select id from t for update"}) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(Parse(sql));
        ASSERT_EQ(stmt->ntab, 1);
        EXPECT_STREQ(stmt->ti[0]->alias, "");
        EXPECT_EQ(stmt->updatable, 1);
        // "t f" matches the table name, a blank and the first letter of fetch or for; adding 2
        // skips to that letter, offset 17 in both texts.
        EXPECT_EQ(stmt->where_pos, strstr(sql, "t f") + 2 - sql);
    }
}

// A name longer than a field holds gives the parse up; nothing is cut.
TEST_F(ParseFixture, OverlongNameFailsTheParse) {
    // 129 characters are one too many and end the parse as fatal. With 128 the name is kept whole,
    // and the parse is merely incomplete because T has no such column.
    const std::string sql = "select " + std::string(129, 'a') + " from t";
    EXPECT_FALSE(Parse(sql.c_str()));
    EXPECT_EQ(stmt->parse_status, STMT_PARSE_FATAL);
    const std::string ok = "select " + std::string(128, 'a') + " from t";
    EXPECT_FALSE(Parse(ok.c_str()));
    EXPECT_EQ(stmt->parse_status, STMT_PARSE_INCOMPLETE);
    EXPECT_EQ(strlen(ird()->fi[0]->name), 128u);
}

// '*' over many columns grows the field array in steps of 32 and keeps the
// fields after it in order.
TEST_F(ParseFixture, StarExpansionGrowsTheFieldArray) {
    std::vector<Col> cols;
    std::vector<std::string> names;
    // All names are built before any Col takes a pointer to them. Adding to `names` later could
    // move the strings and leave the c_str() pointers dangling.
    for (int i = 0; i < 40; ++i) names.push_back("C" + std::to_string(i));
    for (const std::string &n : names) cols.push_back({n.c_str(), "INT", 10, 4, "0", 1, 11, 23});
    Cache("PUBLIC", "WIDE", cols);
    ASSERT_TRUE(Parse("select id, *, id as last from wide, t where 1 = 1"));
    // One field for id, 40 from WIDE, 3 from T and one for the last id make 45, which passes the
    // first 32 entries. Index 0 is id, 1 to 40 are C0 to C39, 41 to 43 are T's columns and 44 is
    // the aliased id.
    ASSERT_EQ(ird()->nfields, 1 + 40 + 3 + 1);
    EXPECT_STREQ(ird()->fi[1]->name, "C0");
    EXPECT_STREQ(ird()->fi[40]->name, "C39");
    EXPECT_STREQ(ird()->fi[41]->name, "ID");
    EXPECT_STREQ(ird()->fi[44]->alias, "last");
    // WIDE is the first table but has no ID column, so the unqualified name must resolve to the
    // second, T.
    EXPECT_EQ(ird()->fi[44]->ti, stmt->ti[1]);
}

// A question mark counts only outside quotes, be it a literal or a quoted name. A null text is
// accepted and needs no parameters.
TEST(ParseHelpers, StmtNeedParams) {
    EXPECT_EQ(StmtNeedParams("select '?' from t where a = ?"), 1);
    EXPECT_EQ(StmtNeedParams("select '?'"), 0);
    EXPECT_EQ(StmtNeedParams("select \"?\" from t"), 0);
    EXPECT_EQ(StmtNeedParams(nullptr), 0);
}

// One record is used for all types and only its type changes. Types 1043 and 1700 give back the
// column size of 20 and type 1114 the 3 decimal digits, while type 23 gives 10, which is neither.
TEST(ParseHelpers, FieldPrecisionByType) {
    FIELD_INFO fi{};
    fi.column_size = 20;
    fi.decimal_digits = 3;
    const struct {
        unsigned type;
        int32_t precision;
    } cases[] = {{9, 3},       {16, 1},   {25, 8000}, {20, 19},   {21, 5},  {23, 10}, {90, 2147483647},
                 {91, 1073741823}, {700, 7}, {701, 15},  {1043, 20}, {1700, 20}, {1114, 3}, {1082, 0}};
    for (const auto &c : cases) {
        fi.type = CreateOid(4, c.type);
        EXPECT_EQ(FLD_precision(&fi), c.precision) << c.type;
    }
    // A null field is accepted and gives -1, which no type in the table above returns.
    EXPECT_EQ(FLD_precision(nullptr), -1);
}

}  // namespace
