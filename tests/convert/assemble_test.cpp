// The text a statement is sent as: cursor declarations, row limits, the
// pre-execution form, PREPARE and EXECUTE texts and batched parameter rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "convert/assemble.h"
#include "convert/builder.h"
#include "statement/bind.h"
#include "statement/statement.h"

namespace {

// Builds statement texts without a server and compares them with the exact text expected. The
// fixture makes a connection and a statement by hand and fixes the server version and transaction
// state; a test then sets options and SQL text and calls copy_statement_with_parameters, whose
// second argument is 1 for the PREPARE build. Results are read back from the statement itself: the
// text to send, the EXECUTE text, the flags and the options the build may rewrite. One statement
// serves several builds within a test, so whatever an earlier build left behind has to be set anew
// before the next.
struct Version {
    int16_t major, minor, patch;
};

class AssembleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ccsc = OB_UTF8;
        // With the setting reported as on, a backslash in a plain literal is an ordinary character
        // whatever the version says. The table below changes the version from row to row, and this
        // keeps that change from also altering how its literals are scanned.
        conn->std_strings_reported = 1;
        conn->std_strings = 1;
        conn->transact_status = CONN_IN_AUTOCOMMIT;
        SetVersion({8, 6, 0});
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        stmt->hdbc = conn;
    }
    void TearDown() override {
        // The statement is put back to its allocated state before it is destroyed, whatever a
        // build did to it. It goes before the connection because its hdbc still points there.
        stmt->status = STMT_ALLOCATED;
        STMT_Destructor(stmt);
        DBC_Destructor(conn);
    }

    void SetVersion(Version v) {
        conn->ob_version_major = v.major;
        conn->ob_version_minor = v.minor;
        conn->ob_version_patchno = v.patch;
    }

    void SetText(const char *text) {
        // The statement owns its text on the heap, so the old one is freed first; on the first
        // call this frees null, which does nothing. The type is worked out again from the new text
        // because a build can change it: SELECT INTO ends as STMT_TYPE_CREATE, and the next row
        // would otherwise start from that.
        free(stmt->statement);
        stmt->statement = strdup(text);
        stmt->statement_type = statement_type(text, 1);
    }

    // {C} stands for the statement's cursor name, {P} for its address as
    // the plan names print it.
    std::string Expand(std::string s) const {
        char p[32];
        snprintf(p, sizeof p, "%p", (void *)stmt);
        // Call this after the build, since an empty cursor name gets its default only there. Each
        // pass replaces the first marker left and searches again from the start, so a text with
        // three {C}, such as the pre-execution form, is filled completely. The loop ends because
        // neither a cursor name used here nor a printed address contains a marker.
        for (size_t at; (at = s.find("{C}")) != std::string::npos;) s.replace(at, 3, stmt->cursor_name);
        for (size_t at; (at = s.find("{P}")) != std::string::npos;) s.replace(at, 3, p);
        return s;
    }

    // A build that left no text yields a readable mismatch, where making a std::string from the
    // null pointer would be undefined.
    std::string Sent() const {
        return stmt->stmt_with_params != nullptr ? std::string(stmt->stmt_with_params) : std::string("<none>");
    }

    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
};

struct ShapeCase {
    const char *name;
    const char *text;
    int32_t cursor_type;
    uint32_t server_cursor;
    Version version;
    unsigned char transact_status;
    int32_t max_rows;
    const char *expect;
    // Compared as a whole value, so a flag too many fails a row just as a missing one does.
    unsigned expect_misc;
    int32_t expect_type;  // statement type after the build
};

constexpr Version V86{8, 6, 0};

const ShapeCase kShapes[] = {
    {"no cursor", "select 1", SQL_CURSOR_FORWARD_ONLY, 0, V86, CONN_IN_AUTOCOMMIT, 0, "select 1", 0x01, 0},
    {"forward-only server cursor, held", "select 1", SQL_CURSOR_FORWARD_ONLY, 1, V86, CONN_IN_AUTOCOMMIT, 0,
     "declare {C} cursor with hold for select 1", 0x13, 0},
    {"static with hold in autocommit", "select 1", SQL_CURSOR_STATIC, 1, {6, 1, 0}, CONN_IN_AUTOCOMMIT, 0,
     "declare {C} scroll cursor with hold for select 1", 0x1b, 0},
    {"static outside autocommit", "select 1", SQL_CURSOR_STATIC, 1, {6, 1, 0}, CONN_IN_TRANSACTION, 0,
     "declare {C} scroll cursor for select 1", 0x0b, 0},
    {"static on 5.0.1: no scroll cursor", "select 1", SQL_CURSOR_STATIC, 1, {5, 0, 1}, CONN_IN_AUTOCOMMIT, 0,
     "select 1", 0x01, 0},
    {"static on 6.0.0: no scroll cursor", "select 1", SQL_CURSOR_STATIC, 1, {6, 0, 0}, CONN_IN_AUTOCOMMIT, 0,
     "select 1", 0x01, 0},
    {"keyset read only becomes static", "select 1", SQL_CURSOR_KEYSET_DRIVEN, 1, {6, 1, 0}, CONN_IN_AUTOCOMMIT,
     0, "declare {C} scroll cursor with hold for select 1", 0x1b, 0},
    {"SELECT INTO loses its declaration", "select a into t from s", SQL_CURSOR_FORWARD_ONLY, 1, V86,
     CONN_IN_AUTOCOMMIT, 0, "select a into t from s", 0x00, STMT_TYPE_CREATE},
    {"FOR UPDATE loses its declaration", "select a from t for update", SQL_CURSOR_FORWARD_ONLY, 1, V86,
     CONN_IN_AUTOCOMMIT, 0, "select a from t for update", 0x01, 0},
    {"FOR UPDATE and ';' loses its declaration", "select a from t for update;", SQL_CURSOR_FORWARD_ONLY, 1, V86,
     CONN_IN_AUTOCOMMIT, 0, "select a from t for update;", 0x01, 0},
    {"FOR UPDATE past a comment: a cursor without hold", "select a from t for/**/update", SQL_CURSOR_FORWARD_ONLY,
     1, V86, CONN_IN_AUTOCOMMIT, 0, "declare {C} cursor for select a from t for/**/update", 0x03, 0},
    // A tail after the statement's code is cut: in a comment the limit is
    // lost, after a ';' it is a statement of its own.
    {"row limit after a line comment", "select 1 --note", SQL_CURSOR_FORWARD_ONLY, 0, V86, CONN_IN_AUTOCOMMIT, 10,
     "select 1 limit 10;", 0x01, 0},
    {"row limit after a semicolon and a line comment", "select 1; --note", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1 limit 10;", 0x01, 0},
    {"row limit after a semicolon and a block comment", "select 1; /* note */", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1 limit 10;", 0x01, 0},
    {"row limit after a semicolon and a line end", "select 1;\n", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1 limit 10;", 0x01, 0},
    {"row limit after a literal holding --", "select '--'", SQL_CURSOR_FORWARD_ONLY, 0, V86, CONN_IN_AUTOCOMMIT, 10,
     "select '--' limit 10;", 0x01, 0},
    {"row limit after a dollar quote holding ; and --", "select $t$ x; -- $t$;--c", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select $t$ x; -- $t$ limit 10;", 0x01, 0},
    {"row limit after an E literal with an escaped quote", "select E'\\'--' --c", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select E'\\'--' limit 10;", 0x01, 0},
    {"row limit after a quoted name holding ; and --", "select 1 as \"a;--\" -- c", SQL_CURSOR_FORWARD_ONLY, 0,
     V86, CONN_IN_AUTOCOMMIT, 10, "select 1 as \"a;--\" limit 10;", 0x01, 0},
    {"row limit on the last of two statements", "select 1; select 2 --c", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1; select 2 limit 10;", 0x01, 0},
    {"row limit keeps a comment inside the code", "select 1 /*x*/ + 2 --c", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1 /*x*/ + 2 limit 10;", 0x01, 0},
    {"row limit after an open block comment cuts nothing", "select 1 /* c", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1 /* c limit 10;", 0x01, 0},
    {"row limit after blanks and one semicolon", "select 1 ;  ", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 1  limit 10;", 0x01, 0},
    {"limit inside a literal prevents the row limit", "select 'Limit'", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select 'Limit'", 0x01, 0},
    {"limit inside a longer name prevents it", "select xlimitx from t", SQL_CURSOR_FORWARD_ONLY, 0, V86,
     CONN_IN_AUTOCOMMIT, 10, "select xlimitx from t", 0x01, 0},
    {"no row limit under a server cursor", "select 1", SQL_CURSOR_FORWARD_ONLY, 1, V86, CONN_IN_AUTOCOMMIT, 10,
     "declare {C} cursor with hold for select 1", 0x13, 0},
    {"no row limit for other statements", "update t set a = 1", SQL_CURSOR_STATIC, 1, V86, CONN_IN_AUTOCOMMIT,
     10, "update t set a = 1", 0x00, STMT_TYPE_UPDATE},
    {"empty insert", "insert into t () values ()", SQL_CURSOR_FORWARD_ONLY, 0, V86, CONN_IN_AUTOCOMMIT, 0,
     "insert into t DEFAULT VALUES", 0x00, STMT_TYPE_INSERT},
};

TEST_F(AssembleFixture, ExecutionBuildShapes) {
    for (const ShapeCase &c : kShapes) {
        SCOPED_TRACE(c.name);
        SetVersion(c.version);
        conn->transact_status = c.transact_status;
        // An empty name makes the build write its default one. A name already present is kept, so
        // without this line the rows after the first would not exercise the naming.
        stmt->cursor_name[0] = '\0';
        stmt->options.cursor_type = c.cursor_type;
        stmt->options.scroll_concurrency = SQL_CONCUR_READ_ONLY;
        stmt->options.use_server_cursor = c.server_cursor;
        stmt->options.maxRows = c.max_rows;
        SetText(c.text);
        ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_OK);
        EXPECT_EQ(Sent(), Expand(c.expect));
        // The length is stored apart from the text. Rows that cut a tail or drop the declaration
        // shorten the text after it was partly written, and the stored length has to follow.
        EXPECT_EQ(stmt->stmt_with_params_len, (int32_t)strlen(stmt->stmt_with_params));
        EXPECT_EQ(stmt->miscinfo, c.expect_misc);
        // Which transaction a held cursor belongs to is known only once the
        // server answers its DECLARE: the build decides nothing of it.
        EXPECT_FALSE(STMT_hold_uncommitted(stmt));
        EXPECT_EQ(STMT_cursor_kind(stmt), 0u);
        EXPECT_EQ(stmt->statement_type, c.expect_type);
        EXPECT_EQ(stmt->options.scroll_concurrency, SQL_CONCUR_READ_ONLY);
    }
}

TEST_F(AssembleFixture, DefaultCursorNameIsTheStatementAddressAndAGivenNameStays) {
    SetText("select 1");
    stmt->options.use_server_cursor = 1;
    ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_OK);
    char expect[64];
    snprintf(expect, sizeof expect, "SQL_CUR%p", (void *)stmt);
    EXPECT_STREQ(stmt->cursor_name, expect);

    // A name the application gave is used as it stands. The statement is built a second time
    // without clearing the previous result, so the build has to replace the text it made before.
    strcpy(stmt->cursor_name, "MINE");
    ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_OK);
    EXPECT_EQ(Sent(), "declare MINE cursor with hold for select 1");
}

// A keyset cursor with a concurrency other than read only is lowered to a static, read-only one.
// The change is written back into the statement's options even though no server cursor is used and
// the text goes out unaltered, so code that reads the options afterwards sees the cursor that is
// really in effect.
TEST_F(AssembleFixture, UpdatableCursorsAreReadOnlyWithoutTheStatementParser) {
    SetText("select a from t");
    stmt->options.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
    stmt->options.scroll_concurrency = 2;
    stmt->options.use_server_cursor = 0;
    ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_OK);
    EXPECT_EQ(Sent(), "select a from t");
    EXPECT_EQ(stmt->options.cursor_type, SQL_CURSOR_STATIC);
    EXPECT_EQ(stmt->options.scroll_concurrency, SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(stmt->load_statement, nullptr);
}

// A cursor just opened stands before its first row, so "fetch backward" brings the column
// description and no data. The row limit of 5 is set to show that it does not enter this form.
// Outside a transaction the text brings its own BEGIN and COMMIT, because a cursor declared
// without hold lives only inside one.
TEST_F(AssembleFixture, PreExecutionFormDescribesWithoutRows) {
    conn->connInfo.disallow_premature = 1;
    stmt->pre_executing = 1;
    stmt->options.maxRows = 5;
    SetText("select 1");
    conn->transact_status = CONN_IN_AUTOCOMMIT;
    ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_OK);
    EXPECT_EQ(Sent(), Expand("BEGIN;declare {C} scroll cursor for select 1;fetch backward in {C};close {C};COMMIT;"));
    EXPECT_EQ(stmt->inaccurate_result, 1);

    // With a transaction already open the same text must not carry BEGIN or COMMIT, since that
    // COMMIT would end the application's own transaction.
    conn->transact_status = CONN_IN_AUTOCOMMIT | CONN_IN_TRANSACTION;
    ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_OK);
    EXPECT_EQ(Sent(), Expand("declare {C} scroll cursor for select 1;fetch backward in {C};close {C};"));
}

TEST_F(AssembleFixture, PrepareBuildWithoutMarkers) {
    SetText("select 1");
    // The limit of 3 becomes part of the plan's text, so the EXECUTE text kept beside it names the
    // plan alone and needs no limit of its own.
    stmt->options.maxRows = 3;
    ASSERT_EQ(copy_statement_with_parameters(stmt, 1), SC_BUILD_OK);
    EXPECT_EQ(Sent(), Expand("PREPARE _PLAN{P} as select 1 limit 3;"));
    ASSERT_NE(stmt->execute_statement, nullptr);
    EXPECT_EQ(std::string(stmt->execute_statement), Expand("EXECUTE _PLAN{P}"));
    EXPECT_EQ(stmt->miscinfo, 0x05);

    // Old servers take the first EXECUTE in the same text.
    SetVersion({4, 0, 0});
    stmt->options.maxRows = 0;
    free(stmt->execute_statement);
    stmt->execute_statement = nullptr;
    ASSERT_EQ(copy_statement_with_parameters(stmt, 1), SC_BUILD_OK);
    EXPECT_EQ(Sent(), Expand("PREPARE _PLAN{P} as select 1;EXECUTE _PLAN{P}"));

}

TEST_F(AssembleFixture, FailuresLeaveNoText) {
    ASSERT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_FAILED);
    EXPECT_EQ(stmt->stmt_with_params, nullptr);

    SetText("select $tag$ never closed");
    // The text has 25 bytes against a limit of 16. A failed build has to leave the text pointer
    // null and record an error on the statement; the count is asserted first because the last
    // error is read at index err_count - 1.
    stmt->stmt_size_limit = 16;
    EXPECT_EQ(copy_statement_with_parameters(stmt, 0), SC_BUILD_FAILED);
    EXPECT_EQ(stmt->stmt_with_params, nullptr);
    ASSERT_GT(stmt->err_count, 0);
    EXPECT_NE(stmt->__error_number[stmt->err_count - 1], 0);
}

}  // namespace
