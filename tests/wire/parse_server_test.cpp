// Statement parsing and result column metadata against the real server,
// straight (taken as 3.1.0) and through the front as V8R6 and as 6.1.3:
// the parsed columns of a table of SELECT shapes against what the server
// itself says of the same query (the row description's table and column,
// pg_attribute), the column attributes of every kind answered from the
// parse and from the server's description alike, and keyset-driven
// updatable cursors reached through the engine's ordinary calls, whose
// rowsets are re-read in one statement each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/multibyte.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/metadata.h"
#include "statement/parse.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Road { Straight, V8R6, V613 };

std::string RoadName(const ::testing::TestParamInfo<Road> &info) {
    switch (info.param) {
        case Road::Straight: return "Straight";
        case Road::V8R6: return "V8R6";
        default: return "V613";
    }
}

std::string Replace(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class ParseServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        Open(&k_, "");
        conn = k_.conn.get();
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        const std::string tag = std::to_string(getpid()) + "_" + std::to_string(conn->be_pid);
        a_ = "pa_" + tag;
        b_ = "\"PB_" + tag + "\"";
        Admin("create table " + a_ +
              " (id int4 primary key, name varchar(20) not null, amount numeric(10,2), note varchar(40000),"
              " \"Mixed\" int4)");
        Admin("create table " + b_ + " (\"ID\" int4 not null, \"TAG\" varchar(8))");
        Admin("insert into " + a_ + " select g, 'n' || g, g * 1.5, 'note ' || g, g from generate_series(1, 25) g");
        Admin("insert into " + b_ + " values (1, 'one'), (2, NULL)");
    }
    void TearDown() override {
        for (StatementClass *s : stmts_) MY_FreeStmt(s, SQL_DROP);
        if (admin_.conn) {
            Admin("drop table if exists " + a_);
            Admin("drop table if exists " + b_);
        }
    }
    // A session on this road; extra pairs appended to the connect string.
    void Open(Connected *k, const std::string &extra) {
        std::string connstr = Md5ConnStr(extra);
        if (GetParam() != Road::Straight) {
            const int port = SharedFrontPort();
            ASSERT_NE(port, 0) << "the server front is not running";
            connstr = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                      ";Server=127.0.0.1;Port=" + std::to_string(port) + extra;
            if (GetParam() == Road::V613) {
                WriteFrontProfile("parse-v613",
                             R"({"parameters": {"server_version": null},)"
                             R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
                             R"( "lob_type_ids": {"blob": 11659, "clob": 11658}})");
                connstr += ";AppName=parse-v613";
            }
        }
        *k = DriverConnect(connstr);
        ASSERT_EQ(k->rc, SQL_SUCCESS) << LastDiag(k->conn.get()).message;
        const int major = GetParam() == Road::Straight ? 3 : GetParam() == Road::V8R6 ? 8 : 6;
        ASSERT_EQ(k->conn->ob_version_major, major);
    }
    void Admin(const std::string &sql) {
        QResultClass *r = DBC_send_query(admin_.conn.get(), sql.c_str(), nullptr, 0);
        ASSERT_NE(r, nullptr) << sql;
        EXPECT_NE(r->status, OBRES_FATAL_ERROR) << sql << ": " << (r->message ? r->message : "");
        QR_Destructor(r, false);
    }
    StatementClass *Alloc(ConnectionClass *c = nullptr) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(c ? c : conn, &h), SQL_SUCCESS);
        // Statements of a session of the test's own go with that session.
        if (!c) stmts_.push_back(static_cast<StatementClass *>(h));
        return static_cast<StatementClass *>(h);
    }
    std::string Sql(const std::string &shape) const { return Replace(Replace(shape, "{A}", a_), "{B}", b_); }
    // Runs `sql` (an id and a name, three rows) on s as a keyset-driven,
    // updatable cursor, runs `change` on another session, then reads the
    // first rowset: "id=name:status" for each row, sorted.
    void KeysetRowsAfterAChange(StatementClass *s, const std::string &sql, const std::string &change,
                                std::vector<std::string> *got) {
        ASSERT_EQ(MY_SetStmtAttr(s, SQL_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(MY_SetStmtAttr(s, SQL_CONCURRENCY, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(MY_SetStmtAttr(s, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0), SQL_SUCCESS)
            << LastStmtDiag(s).message;
        ASSERT_EQ(s->options.cursor_type, SQL_CURSOR_KEYSET_DRIVEN);
        int32_t ids[3] = {};
        SQLLEN id_ind[3];
        char names[3][16] = {};
        SQLLEN name_ind[3];
        ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, ids, sizeof ids[0], id_ind), SQL_SUCCESS);
        ASSERT_EQ(MY_BindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
        Admin(change);
        SQLUSMALLINT status[3] = {};
        SQLULEN rows = 0;
        ASSERT_EQ(MY_ExtendedFetch(s, SQL_FETCH_NEXT, 0, &rows, status, 0, 3), SQL_SUCCESS) << LastStmtDiag(s).message;
        for (SQLULEN r = 0; r < rows; ++r)
            got->push_back(std::to_string(ids[r]) + "=" + names[r] + ":" + std::to_string(status[r]));
        std::sort(got->begin(), got->end());
    }

    Connected k_, admin_;
    ConnectionClass *conn = nullptr;
    std::string a_, b_;
    std::vector<StatementClass *> stmts_;
};

// What the server says of one result column.
struct ServerColumn {
    bool has_table = false;
    std::string schema, table, column;
    bool notnull = false;
    uint32_t type = 0;
    int32_t typmod = -1;
};

struct Shape {
    const char *name;
    const char *sql;
    bool updatable;
    const char *outer;  // per field: '1' on the nullable side of an outer join
};

const Shape kShapes[] = {
    {"PlainColumns", "select id, name from {A}", true, "00"},
    {"AliasesAndWhere", "select a.id as k, a.note from {A} a where a.id > 0", true, "00"},
    {"Star", "select * from {A}", true, "00000"},
    {"LeftJoin", "select {A}.id, b.\"TAG\" from {A} left join {B} b on {A}.id = b.\"ID\"", false, "01"},
    {"Union", "select id, \"Mixed\" from {A} union select \"ID\", 1 from {B}", false, "00"},
    {"Aggregates", "select count(*), max(name) from {A}", false, "00"},
    {"SubqueryInTheSelectList", "select id, (select max(\"TAG\") from {B}) from {A}", true, "00"},
    {"SubqueryInFrom", "select x.id from (select id from {A}) x", false, "0"},
    {"QuotedNames", "select \"ID\", \"TAG\" from {B}", true, "00"},
    {"ExpressionsAndLiterals", "select name || 'x', 5, 'lit', \"Mixed\" from {A}", true, "0000"},
    {"Distinct", "select distinct name from {A}", false, "0"},
    {"SchemaQualified", "select \"PUBLIC\".{A}.id, amount from \"PUBLIC\".{A}", true, "00"},
    {"Function", "select upper(name), id from {A} order by id", true, "00"},
};

// The display size the column catalog gives a column of the fixture's types.
int32_t DisplaySize(const ServerColumn &c) {
    switch (c.type) {
        case 23: return 11;
        case 1043: return std::min(c.typmod - 4, 254);  // longer ones as the longest varchar
        case 1700: return ((c.typmod - 4) >> 16) + 2;
        default: return -1;
    }
}

TEST_P(ParseServer, ParsedColumnsAgreeWithTheServer) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::string sql = Sql(shape.sql);
        // What the server says: the row description's table and column of
        // every result column, and the column's catalog row.
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, DBC_QUERY_INTERNAL);
        ASSERT_NE(res, nullptr) << sql;
        ASSERT_NE(res->fields, nullptr);
        std::vector<ServerColumn> server(res->fields->num_fields);
        for (int i = 0; i < res->fields->num_fields; ++i) {
            const uint64_t relid = OidValue(res->fields->adrelid[i]);
            if (relid == 0) continue;
            const std::string q =
                "select n.nspname, c.relname, a.attname, a.attnotnull::int, a.atttypid, a.atttypmod"
                " from pg_attribute a join pg_class c on c.oid = a.attrelid"
                " join pg_namespace n on n.oid = c.relnamespace where a.attrelid = " +
                std::to_string(relid) + " and a.attnum = " + std::to_string(res->fields->colid[i]);
            QResultClass *a = DBC_send_query(admin_.conn.get(), q.c_str(), nullptr, DBC_QUERY_INTERNAL);
            ASSERT_NE(a, nullptr);
            ASSERT_EQ(a->num_total_rows, 1);
            auto v = [&](int c) { return std::string(static_cast<const char *>(a->backend_tuples[c].value)); };
            ServerColumn &s = server[i];
            s.has_table = true;
            s.schema = v(0);
            s.table = v(1);
            s.column = v(2);
            s.notnull = v(3) == "1";
            s.type = (uint32_t)std::stoul(v(4));
            s.typmod = std::stoi(v(5));
            QR_Destructor(a, false);
        }
        QR_Destructor(res, false);

        StatementClass *s = Alloc();
        s->statement = strdup(sql.c_str());
        s->statement_type = STMT_TYPE_SELECT;
        parse_statement(s);
        ASSERT_NE(s->parse_status, STMT_PARSE_FATAL) << LastStmtDiag(s).message;
        EXPECT_EQ(s->updatable != 0, shape.updatable);
        const IRDFields *ird = SC_get_IRDF(s);
        ASSERT_EQ((size_t)ird->nfields, server.size());
        for (int i = 0; i < ird->nfields; ++i) {
            SCOPED_TRACE("column " + std::to_string(i + 1));
            const FIELD_INFO *fi = ird->fi[i];
            const ServerColumn &sc = server[i];
            const bool resolved = fi->ti && fi->ti->col_info && OidValue(fi->type) != 0 && !fi->expr &&
                                  !fi->func && !fi->quote && !fi->numeric;
            if (resolved && !sc.has_table) {
                // Only a statement the parse did not take as updatable (a
                // set operation) may show a table the server does not.
                EXPECT_FALSE(shape.updatable);
            } else if (resolved) {
                // A column the parse found in a table is the server's column.
                EXPECT_STRCASEEQ(fi->ti->name, sc.table.c_str());
                EXPECT_STREQ(fi->ti->schema, sc.schema.c_str());
                EXPECT_STRCASEEQ(fi->name, sc.column.c_str());
                EXPECT_EQ(OidValue(fi->type), sc.type);
                const bool outer = shape.outer[i] == '1';
                EXPECT_EQ(fi->nullable, outer || !sc.notnull ? 1 : 0);
                if (DisplaySize(sc) >= 0) {
                    EXPECT_EQ(fi->display_size, DisplaySize(sc));
                }
                EXPECT_EQ(fi->updatable != 0, shape.updatable);
            } else {
                // Whatever the parse could not place is never written to.
                EXPECT_EQ(fi->updatable, 0);
            }
            if (!sc.has_table) {
                EXPECT_FALSE(resolved && shape.updatable);
            }
        }
    }
}

// The attribute answers of one column, by identifier: numbers as text, texts
// quoted, refusals as "!" and the SQLSTATE.
std::vector<std::string> Attributes(StatementClass *s, int col, const std::vector<SQLUSMALLINT> &ids) {
    std::vector<std::string> out;
    for (SQLUSMALLINT id : ids) {
        char text[256] = "";
        SQLSMALLINT len = 0;
        SQLLEN number = -12345;
        const RETCODE rc = MY_ColAttributes(s, (SQLUSMALLINT)col, id, text, sizeof text, &len, &number);
        if (rc != SQL_SUCCESS) {
            char *m = nullptr, *st = nullptr;
            int32_t n = 0;
            STMT_get_error(s, &n, &m, &st, s->err_count);
            out.push_back("!" + std::string(st ? st : ""));
        } else if (number != -12345) {
            out.push_back(std::to_string(number));
        } else {
            out.push_back("'" + std::string(text) + "'");
        }
    }
    return out;
}

// Every identifier of the column-attribute operation, for every column of a
// table, from a statement prepared on the server (its description) and from
// one that is not (the parse): the two agree, and a few answers are pinned.
TEST_P(ParseServer, ColumnAttributesOfEveryKind) {
    const std::vector<SQLUSMALLINT> ids = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                           18, 22, 23, 27, 28, 29, 32, 1001, 1002, 1003, 1005, 1006, 1008, 1011,
                                           1012, 1013, 1211, 1212, 1262};
    const std::string sql = Sql("select id, name, amount, \"Mixed\", b.\"TAG\" from {A}, {B} b where b.\"ID\" = id");
    // The parse answers on a session that prepares nothing on the server;
    // the server's description (a plan, or an execution where no plan can
    // be had) on one that does not parse.
    Connected parsing, describing;
    Open(&parsing, ";UseServerPrepare=0");
    Open(&describing, ";Parse=0");
    StatementClass *described = Alloc(describing.conn.get());
    StatementClass *parsed = Alloc(parsing.conn.get());
    for (StatementClass *s : {described, parsed})
        ASSERT_EQ(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1), SQL_SUCCESS)
            << LastStmtDiag(s).message;
    SQLSMALLINT n = 0;
    ASSERT_EQ(MY_NumResultCols(parsed, &n), SQL_SUCCESS) << LastStmtDiag(parsed).message;
    EXPECT_EQ(n, 5);
    EXPECT_EQ(parsed->parse_status, STMT_PARSE_COMPLETE);
    ASSERT_EQ(MY_NumResultCols(described, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 5);
    const std::string table = "'PA_" + a_.substr(3) + "'";
    for (int col = 1; col <= 5; ++col) {
        SCOPED_TRACE("column " + std::to_string(col));
        const std::vector<std::string> from_parse = Attributes(parsed, col, ids);
        const std::vector<std::string> from_server = Attributes(described, col, ids);
        for (size_t k = 0; k < ids.size(); ++k) {
            // Nullability, updatability and identity are what the parse
            // reads of the catalog and the statement (a join of two tables
            // is not updatable); the server's description does not know
            // them: they are pinned below, not compared.
            const SQLUSMALLINT id = ids[k];
            if (id == 7 || id == 1008 || id == 10 || id == 11 || id == 1262) continue;
            // Labels: the test server folds unquoted names to lower case.
            EXPECT_STRCASEEQ(from_parse[k].c_str(), from_server[k].c_str()) << "identifier " << id;
        }
        EXPECT_EQ(from_parse[14], col == 5 ? "'PB_" + a_.substr(3) + "'" : table);  // 15 table
        EXPECT_EQ(from_parse[15], "'PUBLIC'");    // 16 schema
        EXPECT_EQ(from_parse[16], "'TESTDB'");    // 17 catalog
        EXPECT_EQ(from_parse[24], "5");           // 1001 count
        EXPECT_EQ(from_parse[9], "0");            // 10 updatable: two tables
        EXPECT_EQ(from_parse[6], col == 3 || col == 4 || col == 5 ? "1" : "0");  // 7 nullable
        EXPECT_EQ(from_parse[33], "!HYC00");      // 1211 before protocol 3.4
    }
    const std::vector<std::string> name = Attributes(parsed, 2, {1, 6, 7, 22});
    EXPECT_EQ(name, (std::vector<std::string>{"'NAME'", "20", "0", "'NAME'"}));
    // An unknown identifier, a column past the end, and the bookmark column.
    EXPECT_EQ(Attributes(parsed, 1, {9999}), std::vector<std::string>{"!HY092"});
    EXPECT_EQ(Attributes(parsed, 6, {2}), std::vector<std::string>{"!07009"});
    EXPECT_EQ(MY_ColAttributes(parsed, 6, 2, nullptr, 0, nullptr, nullptr), SQL_NO_DATA);
    EXPECT_EQ(Attributes(parsed, 0, {1002, 1013}), (std::vector<std::string>{"4", "4"}));

    // The same answers through the implementation row descriptor.
    SQLINTEGER len = 0;
    char text[64] = "";
    ASSERT_EQ(MY_GetDescField(parsed->ird, 5, SQL_DESC_BASE_COLUMN_NAME, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(text, "TAG");
    EXPECT_EQ(len, 3);
    int32_t display = 0;
    ASSERT_EQ(MY_GetDescField(parsed->ird, 5, SQL_DESC_DISPLAY_SIZE, &display, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(display, 8);
    int16_t nullable16 = -1;
    ASSERT_EQ(MY_GetDescField(parsed->ird, 2, SQL_DESC_NULLABLE, &nullable16, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(nullable16, 0);

    // MY_DescribeCol: a name cut to its buffer.
    SQLCHAR cut[3];
    SQLSMALLINT cut_len = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(MY_DescribeCol(parsed, 3, cut, sizeof cut, &cut_len, &type, &size, &scale, &nullable),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char *>(cut), "AM");
    EXPECT_EQ(cut_len, 6);
    EXPECT_EQ(type, SQL_NUMERIC);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(nullable, 1);
}

// A keyset-driven updatable cursor asked for through the statement options:
// the text is parsed and gains the row identity, every rowset is re-read in
// one statement, and rows another session changed or deleted since show as
// such. On a server below 6.1 the cursor becomes a read-only static one.
TEST_P(ParseServer, KeysetDrivenCursorRereadsEachRowsetInOneStatement) {
    StatementClass *s = Alloc();
    ASSERT_EQ(MY_SetStmtAttr(s, SQL_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
              SQL_SUCCESS);
    ASSERT_EQ(MY_SetStmtAttr(s, SQL_CONCURRENCY, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(MY_SetStmtAttr(s, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(25), 0), SQL_SUCCESS);
    // Rows are changed by position in a table of quoted upper-case names,
    // as the server folds unquoted ones.
    const std::string k = "\"PK_" + a_.substr(3) + "\"";
    Admin("create table " + k + " (\"ID\" int4 primary key, \"NAME\" varchar(20))");
    Admin("insert into " + k + " select g, 'n' || g from generate_series(1, 25) g");
    const std::string sql = "select \"ID\", \"NAME\" from " + k + " order by \"ID\"";
    const RETCODE rc = MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
    if (GetParam() == Road::Straight) {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << LastStmtDiag(s).message;
        EXPECT_EQ(s->options.scroll_concurrency, SQL_CONCUR_READ_ONLY);
        EXPECT_EQ(s->options.cursor_type, SQL_CURSOR_STATIC);
        MY_FreeStmt(s, SQL_CLOSE);
        Admin("drop table " + k);
        return;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << LastStmtDiag(s).message;
    EXPECT_EQ(s->updatable, 1);
    ASSERT_NE(SC_get_Curres(s), nullptr);
    EXPECT_TRUE(SC_get_Curres(s)->haskeyset);

    int32_t ids[25];
    SQLLEN id_ind[25];
    char names[25][16];
    SQLLEN name_ind[25];
    ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, ids, sizeof ids[0], id_ind), SQL_SUCCESS);
    ASSERT_EQ(MY_BindCol(s, 2, SQL_C_CHAR, names, sizeof names[0], name_ind), SQL_SUCCESS);
    SQLUSMALLINT status[25];
    SQLULEN rows = 0;

    // Another session changes row 3 and deletes row 5 after the execution.
    Admin("update " + k + " set \"NAME\" = 'changed' where \"ID\" = 3");
    Admin("delete from " + k + " where \"ID\" = 5");
    ServerLogMark mark(env_.log, conn->be_pid);
    ASSERT_EQ(MY_ExtendedFetch(s, SQL_FETCH_NEXT, 0, &rows, status, 0, 25), SQL_SUCCESS) << LastStmtDiag(s).message;
    const std::vector<std::string> sent = mark.Lines(" LOG:  statement: ");
    int rereads = 0;
    for (const std::string &line : sent)
        if (line.find("where ctid = any(array[") != std::string::npos) ++rereads;
    EXPECT_EQ(rereads, 1);
    // The rowset as the keyset shows it: the changed row with its new value
    // and marked updated, the deleted one marked deleted, the others as read.
    ASSERT_EQ(rows, 25u);
    std::string got, want;
    for (SQLULEN r = 0; r < rows; ++r) {
        got += std::to_string(status[r]) + ":";
        got += status[r] == ROW_STATUS_DELETED ? std::string("-") : std::to_string(ids[r]) + "=" + names[r];
        got += " ";
        const int i = (int)r + 1;
        want += i == 3 ? "2:3=changed " : i == 5 ? "1:- " : "0:" + std::to_string(i) + "=n" + std::to_string(i) + " ";
    }
    EXPECT_EQ(got, want);

    // A statement size limit of the connection splits the addresses over as
    // many statements as it needs; the rows stay the same.
    s->stmt_size_limit = (int32_t)strlen(s->load_statement) + 200;
    ServerLogMark again(env_.log, conn->be_pid);
    ASSERT_EQ(MY_ExtendedFetch(s, SQL_FETCH_FIRST, 0, &rows, status, 0, 25), SQL_SUCCESS) << LastStmtDiag(s).message;
    int split = 0;
    for (const std::string &line : again.Lines(" LOG:  statement: ")) {
        if (line.find("where ctid = any(array[") == std::string::npos) continue;
        EXPECT_LE(line.size(), (size_t)s->stmt_size_limit);
        ++split;
    }
    EXPECT_GT(split, 1);
    // (The row found at its new address on the first re-read is now read
    // as it stands.)
    std::string regot, rewant;
    for (SQLULEN r = 0; r < rows; ++r) {
        regot += status[r] == ROW_STATUS_DELETED ? std::string("-") : std::to_string(ids[r]) + "=" + names[r];
        regot += " ";
        const int i = (int)r + 1;
        rewant += i == 3 ? "3=changed " : i == 5 ? "- " : std::to_string(i) + "=n" + std::to_string(i) + " ";
    }
    EXPECT_EQ(regot, rewant);

    // The column attributes of the updatable result.
    int16_t updatable = 0;
    ASSERT_EQ(MY_GetDescField(s->ird, 2, SQL_DESC_UPDATABLE, &updatable, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(updatable, 1);
    MY_FreeStmt(s, SQL_CLOSE);
    Admin("drop table " + k);
}

// Keyset-driven updatable cursors over texts whose words the parse must not
// take from inside a comment or a literal, or whose FROM clause ends in a
// clause the parse must know: the row identity, the keyset query and the
// re-read condition land in the statement's code, so a row another session
// changed is re-read as changed (not lost as deleted, nor the fetch failed).
TEST_P(ParseServer, KeysetDrivenCursorOverCommentsLiteralsAndClauses) {
    if (GetParam() == Road::Straight) GTEST_SKIP() << "below 6.1 such a cursor is read-only";
    const std::string k = "\"PC_" + a_.substr(3) + "\"";
    Admin("create table " + k + " (\"ID\" int4 primary key, \"NAME\" varchar(20))");
    Admin("insert into " + k + " values (1, 'n1'), (2, 'n2'), (3, 'n3')");
    const char *const texts[] = {
        "select \"ID\", \"NAME\" from {K} -- order by \"ID\"",
        "select \"ID\", \"NAME\" from {K} /* where */ where \"ID\" > 0 order by \"ID\"",
        "select \"ID\", \"NAME\", $$ from x $$ as \"LIT\" from {K} order by 1",
        "select /* from */ \"ID\", \"NAME\" from {K} /* open /* nested */ order */\n-- from\norder by \"ID\"",
        "select \"ID\", \"NAME\" from {K} fetch first 3 rows only",
    };
    for (const char *shape : texts) {
        const std::string sql = Replace(shape, "{K}", k);
        SCOPED_TRACE(sql);
        StatementClass *s = Alloc();
        // (A text whose ORDER BY is commented out reads the rows in any order.)
        std::vector<std::string> got;
        ASSERT_NO_FATAL_FAILURE(KeysetRowsAfterAChange(s, sql, "update " + k + " set \"NAME\" = 'changed' where \"ID\" = 2", &got));
        EXPECT_EQ(got, (std::vector<std::string>{"1=n1:0", "2=changed:2", "3=n3:0"}));
        MY_FreeStmt(s, SQL_CLOSE);
        Admin("update " + k + " set \"NAME\" = 'n2' where \"ID\" = 2");
    }
    Admin("drop table " + k);
}

// Columns the parse cannot find in the catalog (functions, expressions,
// names of no table) are described as of unknown nullability, never as
// NOT NULL: max() of an empty table gives NULL.
TEST_P(ParseServer, UnresolvedColumnsAreOfUnknownNullability) {
    Connected parsing;
    Open(&parsing, ";UseServerPrepare=0");
    const std::string e = "\"PE_" + a_.substr(3) + "\"";
    Admin("create table " + e + " (\"A\" int4)");
    const std::string sql = "select max(\"A\"), \"A\" + 1, \"A\", 'x', 7 from " + e;
    StatementClass *s = Alloc(parsing.conn.get());
    ASSERT_EQ(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1), SQL_SUCCESS)
        << LastStmtDiag(s).message;
    std::string got;
    for (SQLUSMALLINT col = 1; col <= 5; ++col) {
        SQLSMALLINT nullable = -1;
        ASSERT_EQ(MY_DescribeCol(s, col, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &nullable), SQL_SUCCESS)
            << LastStmtDiag(s).message;
        SQLLEN attr = -1;
        ASSERT_EQ(MY_ColAttributes(s, col, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &attr), SQL_SUCCESS);
        EXPECT_EQ(attr, nullable) << "column " << col;
        got += std::to_string(nullable);
    }
    EXPECT_EQ(s->parse_status, STMT_PARSE_INCOMPLETE);
    EXPECT_EQ(got, "22100");
    MY_FreeStmt(s, SQL_DROP);
    Admin("drop table " + e);
}

INSTANTIATE_TEST_SUITE_P(Roads, ParseServer, ::testing::Values(Road::Straight, Road::V8R6, Road::V613), RoadName);

}  // namespace

namespace {

// The parse of one text on a statement of its own: each field's name (alias
// or column) and server type, or the parse status when it failed.
std::string ParsedFields(StatementClass *s, const std::string &sql) {
    free(s->statement);
    s->statement = strdup(sql.c_str());
    s->statement_type = STMT_TYPE_SELECT;
    parse_statement(s);
    if (s->parse_status != STMT_PARSE_COMPLETE) return "status " + std::to_string(s->parse_status);
    const IRDFields *ird = SC_get_IRDF(s);
    std::string out;
    for (int i = 0; i < ird->nfields; ++i) {
        const FIELD_INFO *fi = ird->fi[i];
        if (i) out += ' ';
        out += std::string(fi->name) + ":" + std::to_string(OidValue(fi->type));
    }
    return out;
}

// A table name in double quotes is the name as stored: it is looked up as
// written and never takes the columns of a table whose name differs from it
// only in case, whichever of the two the connection's cache met first. An
// unquoted column name is the upper-case spelling, found before a column
// whose name differs from it only in case.
TEST_P(ParseServer, QuotedNamesTakeTheirOwnTablesAndColumns) {
    const std::string tag = a_.substr(3);
    const std::string mixed = "\"Pq_" + tag + "\"", upper = "\"PQ_" + tag + "\"", twins = "\"PW_" + tag + "\"";
    Admin("create table " + mixed + " (\"X\" int4)");
    Admin("create table " + upper + " (\"A\" int4, \"B\" text, \"C\" date)");
    Admin("create table " + twins + " (\"Ab\" int4, \"AB\" text)");
    struct Case {
        std::string sql, fields;
    };
    // In this order on one connection: its cache fills as it goes.
    const Case cases[] = {
        {"select * from " + mixed, "X:23"},
        {"select * from " + upper, "A:23 B:25 C:1082"},
        {"select * from PQ_" + tag, "A:23 B:25 C:1082"},
        {"select x, * from " + mixed, "X:23 X:23"},
        {"select b from \"PUBLIC\"." + upper, "B:25"},
        {"select ab, \"Ab\", \"AB\" from " + twins, "AB:25 Ab:23 AB:25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(ParsedFields(Alloc(), c.sql), c.fields);
    }
    for (const std::string &t : {mixed, upper, twins}) Admin("drop table " + t);
}

// The connection's catalog cache after the session changes its client
// encoding: the parse describes a table read before the change with names
// in the encoding now in force, as the server itself sends them, both for
// `*` and for a column the statement names in the new encoding.
TEST_P(ParseServer, CachedTableAfterAChangeOfClientEncoding) {
    const std::string t = "\"PE_" + a_.substr(3) + "\"";
    struct Spelling {
        const char *encoding, *name;
    };
    struct Case {
        const char *what;
        const char *column;  // as a Unicode escape
        Spelling before, after;
    };
    const Case cases[] = {
        {"CJK from GBK to UTF8", "\\540D", {"GBK", "\xC3\xFB"}, {"UTF8", "\xE5\x90\x8D"}},
        {"CJK from UTF8 to GBK", "\\540D", {"UTF8", "\xE5\x90\x8D"}, {"GBK", "\xC3\xFB"}},
        {"Latin from LATIN1 to UTF8", "\\00E9", {"LATIN1", "\xE9"}, {"UTF8", "\xC3\xA9"}},
    };
    // Name, SQL type and nullability of column col, as the application reads them.
    auto describe = [](StatementClass *s, SQLUSMALLINT col) {
        SQLCHAR name[32] = "";
        SQLSMALLINT len = 0, type = 0, scale = 0, nullable = -1;
        SQLULEN size = 0;
        if (MY_DescribeCol(s, col, name, sizeof name, &len, &type, &size, &scale, &nullable) != SQL_SUCCESS)
            return std::string("failed");
        return std::string(reinterpret_cast<char *>(name)) + ":" + std::to_string(type) + ":" +
               std::to_string(nullable);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Admin("create table " + t + " (\"ID\" int4, U&\"" + c.column + "\" int4 not null)");
        Connected k;
        Open(&k, std::string(";Parse=1;UseServerPrepare=0;ClientEncoding=") + c.before.encoding);
        ASSERT_FALSE(HasFatalFailure());
        ConnectionClass *cn = k.conn.get();
        const std::string star = "select * from " + t;
        auto prepared = [&](const std::string &sql) {
            StatementClass *s = Alloc(cn);
            EXPECT_EQ(MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1), SQL_SUCCESS) << sql;
            return s;
        };
        StatementClass *first = prepared(star);
        EXPECT_EQ(describe(first, 2), std::string(c.before.name) + ":4:0");
        MY_FreeStmt(first, SQL_DROP);
        QResultClass *r =
            DBC_send_query(cn, (std::string("set client_encoding to '") + c.after.encoding + "'").c_str(), nullptr, 0);
        QR_Destructor(r, false);
        ASSERT_EQ(DBC_client_ccsc(cn), OB_CS_code(c.after.encoding));
        const std::string named = std::string("select \"") + c.after.name + "\", \"ID\" from " + t;
        for (const auto &[sql, col] : {std::pair{star, 2}, std::pair{named, 1}}) {
            SCOPED_TRACE(sql);
            StatementClass *s = prepared(sql);
            EXPECT_EQ(describe(s, static_cast<SQLUSMALLINT>(col)), std::string(c.after.name) + ":4:0");
            MY_FreeStmt(s, SQL_DROP);
        }
        Admin("drop table " + t);
    }
}

// Statements of one connection parsed at the same time on two threads, over
// a table whose catalog answer the connection has already cached: every
// parse describes the table's own columns, in the statement's order.
class ParseThread : public ParseServer {};

TEST_P(ParseThread, TwoStatementsDescribeACachedTableAtOnce) {
    // Forty columns of five types; each statement lists them in an order of
    // its own, so that the two walk the cached rows differently.
    struct Type {
        const char *sql, *described;  // SQL type and size as MY_DescribeCol gives them
    };
    const Type types[] = {{"int4", "4:10"}, {"varchar(11)", "-9:11"}, {"numeric(9,3)", "2:9"},
                          {"date", "91:10"}, {"int8", "-5:19"}};
    const std::string t = "\"PT_" + a_.substr(3) + "\"";
    std::string create = "create table " + t + " (", forward, backward, want[2];
    for (int i = 1; i <= 40; ++i) {
        const std::string c = "C" + std::to_string(i);
        const Type &ty = types[i % 5];
        create += (i > 1 ? ", \"" : "\"") + c + "\" " + ty.sql;
        forward += (i > 1 ? ", " : "") + c;
        backward = c + (i > 1 ? ", " : "") + backward;
        want[0] += c + ":" + ty.described + " ";
        want[1] = c + ":" + ty.described + " " + want[1];
    }
    Admin(create + ")");
    Connected parsing;
    Open(&parsing, ";UseServerPrepare=0");
    // Each column as the application reads it: name, SQL type and size.
    auto describe = [](StatementClass *s, const std::string &sql) {
        if (MY_Prepare(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1) != SQL_SUCCESS)
            return std::string("prepare failed");
        SQLSMALLINT n = 0;
        if (MY_NumResultCols(s, &n) != SQL_SUCCESS) return std::string("no column count");
        std::string out;
        for (SQLUSMALLINT col = 1; col <= n; ++col) {
            SQLCHAR name[32] = "";
            SQLSMALLINT len = 0, type = 0, scale = 0, nullable = 0;
            SQLULEN size = 0;
            if (MY_DescribeCol(s, col, name, sizeof name, &len, &type, &size, &scale, &nullable) != SQL_SUCCESS)
                return out + " column " + std::to_string(col) + " failed";
            out += std::string(reinterpret_cast<char *>(name)) + ":" + std::to_string(type) + ":" +
                   std::to_string(size) + " ";
        }
        return out;
    };
    const std::string texts[2] = {"select " + forward + " from " + t, "select " + backward + " from " + t};
    // Each text parsed alone first; the first fills the cache.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(describe(Alloc(parsing.conn.get()), texts[k]), want[k]);
    std::string got[2];
    int wrong[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            StatementClass *s = Alloc(parsing.conn.get());
            for (int round = 0; round < 100; ++round) {
                const std::string seen = describe(s, texts[k]);
                if (seen == want[k]) continue;
                if (wrong[k]++ == 0) got[k] = seen;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int k = 0; k < 2; ++k) EXPECT_EQ(wrong[k], 0) << texts[k] << ": " << got[k];
    Admin("drop table " + t);
}

INSTANTIATE_TEST_SUITE_P(Straight, ParseThread, ::testing::Values(Road::Straight), RoadName);

}  // namespace

namespace {

// A row another session changed is found again through its table's name,
// which the re-read writes into a literal: while the session reads
// backslashes as escapes, a backslash or an apostrophe in the schema's name
// stays part of the name (the table is named without its schema, which the
// parse takes from the catalog as stored).
TEST_P(ParseServer, KeysetRereadNamesItsTableWhateverTheSchemaHolds) {
    if (GetParam() == Road::Straight) GTEST_SKIP() << "below 6.1 such a cursor is read-only";
    const std::string tag = a_.substr(3);
    for (const char *suffix : {"\\", "'S"}) {
        const std::string schema = "\"KS_" + tag + suffix + "\"";
        SCOPED_TRACE(schema);
        Admin("create schema " + schema);
        Admin("create table " + schema + ".\"T\" (\"ID\" int4 primary key, \"NAME\" varchar(20))");
        Admin("insert into " + schema + ".\"T\" values (1, 'n1'), (2, 'n2'), (3, 'n3')");
        Connected session;
        Open(&session, "");
        ConnectionClass *c = session.conn.get();
        // Before the session first asks for its current schema (it keeps it).
        // (The server's warning about backslashes in plain literals is not
        // what this shows: it is turned off.)
        for (const std::string &set : {"set search_path to " + schema, std::string("set standard_conforming_strings = off"),
                                        std::string("set escape_string_warning = off")}) {
            QResultClass *r = DBC_send_query(c, set.c_str(), nullptr, 0);
            ASSERT_NE(r, nullptr);
            ASSERT_NE(r->status, OBRES_FATAL_ERROR) << set;
            QR_Destructor(r, false);
        }
        StatementClass *s = Alloc(c);
        std::vector<std::string> got;
        ASSERT_NO_FATAL_FAILURE(KeysetRowsAfterAChange(s, "select \"ID\", \"NAME\" from \"T\" order by \"ID\"",
                                                       "update " + schema + ".\"T\" set \"NAME\" = 'changed' where \"ID\" = 2",
                                                       &got));
        EXPECT_EQ(got, (std::vector<std::string>{"1=n1:0", "2=changed:2", "3=n3:0"}));
        MY_FreeStmt(s, SQL_DROP);
        Admin("drop schema " + schema + " cascade");
    }
}

}  // namespace
