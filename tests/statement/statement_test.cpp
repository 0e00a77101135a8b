// The engine statement without a server: classification by first keyword,
// allocation on an unconnected connection and its statement slots, freeing
// options, recycling, diagnostics and the need-data queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/multibyte.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// ---------------------------------------------------------------------------
// Classification

struct TypeCase {
    // Used as the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char *name;
    const char *text;
    int type;  // detail 1
    int code;  // detail 0
};

// GoogleTest finds this overload through the namespace of TypeCase, so it has to stay beside the
// type. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

// The code can depend on more than the keyword: an UPDATE gives 82 with a WHERE and 0 without, and
// a DELETE gives 19 or 0. A WHERE that ends the text does not count, but one followed by a single
// blank does.
const TypeCase kTypeCases[] = {
    {"ParenthesisedSelect", "  (select 1)", STMT_TYPE_SELECT, 0},
    {"SelectWithoutWordBoundary", "selected", STMT_TYPE_SELECT, 0},  // no word boundary
    {"MixedCaseSelect", "SeLeCt * from t", STMT_TYPE_SELECT, 0},
    {"BlanksAndParentheses", "\t\r\n((  SELECT 1))", STMT_TYPE_SELECT, 0},
    {"LeadingLineComment", "-- leading comment\nselect 1", STMT_TYPE_SELECT, 0},
    {"NestedBlockComment", "/* a /* nested */ comment */ insert into t values (1)", STMT_TYPE_INSERT,
     50},
    {"UnterminatedComment", "/* unterminated select", STMT_TYPE_UNKNOWN, 0},
    {"OnlyAComment", "-- only a comment", STMT_TYPE_UNKNOWN, 0},
    {"UpdateWithWhere", "update t set a = 1 where b = 2", STMT_TYPE_UPDATE, 82},
    {"UpdateWithoutWhere", "update t set a = 1", STMT_TYPE_UPDATE, 0},
    // WHERE as the last five characters.
    {"UpdateEndingInWhere", "UPDATE t SET a = 1 WHERE", STMT_TYPE_UPDATE, 0},
    {"UpdateWhereThenBlank", "UPDATE t SET a = 1 WHERE ", STMT_TYPE_UPDATE, 82},
    {"DeleteWithWhere", "delete from t where a = 1", STMT_TYPE_DELETE, 19},
    {"DeleteEndingInWhere", "delete from t WHERE", STMT_TYPE_DELETE, 0},
    {"DeleteWithoutWhere", "delete from t", STMT_TYPE_DELETE, 0},
    {"CallEscape", "{call p(?)}", STMT_TYPE_PROCCALL, 0},
    {"CallEscapeWithResult", "{ ? = call f(?)}", STMT_TYPE_PROCCALL, 0},
    {"AnonymousBlock", "begin null; end;", STMT_TYPE_PROCCALL, 0},
    {"BareCall", "call p()", STMT_TYPE_UNKNOWN, 7},
    {"Vacuum", "vacuum", STMT_TYPE_UNKNOWN, 0},
    {"Empty", "", STMT_TYPE_UNKNOWN, 0},
    {"OnlyBlanks", "   ", STMT_TYPE_UNKNOWN, 0},
    {"WithQuery", "with x as (select 1) select * from x", STMT_TYPE_SELECT, 0},
    {"Values", "values (1), (2)", STMT_TYPE_SELECT, 0},
    {"Table", "table t", STMT_TYPE_SELECT, 0},
    // A WITH text is what its main statement is...
    {"WithInsert", "with x as (select 1 as a) insert into t select a from x", STMT_TYPE_INSERT, 50},
    {"WithUpdate", "WITH x AS (select 1 AS a) UPDATE t SET b = 1 WHERE a IN (select a from x)",
     STMT_TYPE_UPDATE, 82},
    {"WithDelete", "with x as (select 1 as a) delete from t", STMT_TYPE_DELETE, 0},
    {"WithMerge", "with s as (select 1 as a) merge into t using s on t.a = s.a when matched then delete",
     STMT_TYPE_MERGE, 0},
    {"WithValues", "with x as (select 1) values (1)", STMT_TYPE_SELECT, 0},
    {"WithParenthesisedQuery", "with x as (select 1) (select * from x)", STMT_TYPE_SELECT, 0},
    {"WithRecursiveColumnsAndSeveralEntries",
     "with recursive r(n) as (select 1 union all select n + 1 from r where n < 3), "
     "m (a, b) as materialized (select 1, 2), nm as not materialized (values (1)) "
     "insert into t select n from r",
     STMT_TYPE_INSERT, 50},
    {"WithSearchAndCycleClauses",
     "with recursive r(n, m) as (select 1, 2 union all select n + 1, m from r) "
     "search depth first by n, m set ord cycle n, m set is_cycle to true default false using path, "
     "z as (select 1) delete from t",
     STMT_TYPE_DELETE, 0},
    {"WithNestedInAnEntry", "with x as (with y as (select 1) select * from y) select * from x", STMT_TYPE_SELECT,
     0},
    // ... or a change when a statement of its list changes data.
    {"WithDeletingEntry", "with d as (delete from t where a = 1 returning a) select a from d", STMT_TYPE_DELETE,
     19},
    {"WithUpdatingSecondEntry", "with q as (select 1), u as ( /* c */ (update t set a = 2 returning a)) table u",
     STMT_TYPE_UPDATE, 0},
    {"WithInsertingEntryBehindItsOwnWith",
     "with i as (with v as (select 1) insert into t select * from v returning *) select * from i",
     STMT_TYPE_INSERT, 50},
    // Words that only look like verbs are not read as statements.
    {"WithVerbsInLiteralsAndIdentifiers",
     "with \"insert\" as (select 'delete' as \"update\", $$insert$$ as d) select * from \"insert\"",
     STMT_TYPE_SELECT, 0},
    {"WithVerbsInComments", "with x as (select 1 -- ) insert\n /* ) delete */) select * from x", STMT_TYPE_SELECT,
     0},
    {"WithEntryNamedAsAVerb", "with insert as (select 1) select * from insert", STMT_TYPE_SELECT, 0},
    {"WithForUpdateEntry", "with x as (select * from t for update) select * from x", STMT_TYPE_SELECT, 0},
    {"WithUnfinished", "with x as (select 1", STMT_TYPE_SELECT, 0},
    {"WithoutList", "with", STMT_TYPE_SELECT, 0},
    {"CreateIndex", "create index i on t(a)", STMT_TYPE_CREATE, -1},
    {"DropIndex", "drop index i", STMT_TYPE_DROP, -2},
    {"CreateTable", "create table t(a int)", STMT_TYPE_CREATE, 77},
    {"CreateSequence", "create sequence s", STMT_TYPE_CREATE, 0},
    {"Merge", "merge into t using s on (t.a = s.a) when matched then update set b = 1",
     STMT_TYPE_MERGE, 0},
    {"MergeWithoutInto", "merge t", STMT_TYPE_UNKNOWN, 0},
    {"RollbackToSavepoint", "rollback to savepoint a", STMT_TYPE_ROLLBACK, 0},
    {"LockTable", "lock table t", STMT_TYPE_LOCK, 0},
    {"ReleaseSavepoint", "release savepoint a", STMT_TYPE_RELEASE, 0},
};

class StatementType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(StatementType, TypeAndCode) {
    const TypeCase &c = GetParam();
    // One function answers both questions: the second argument selects the type when it is 1 and
    // the code when it is 0. Checking both on the same text keeps the two answers in step.
    EXPECT_EQ(statement_type(c.text, 1), c.type) << c.text;
    EXPECT_EQ(statement_type(c.text, 0), c.code) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Texts, StatementType, ::testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every row of the table is reachable: its keyword, in lower case after a
// blank and a parenthesis, classifies as that row.
TEST(StatementTypeTable, EveryKeywordMatchesItsOwnRow) {
    int rows = 0;
    // The table ends at an entry with a null keyword, so that sentinel must stay last. A row
    // hidden behind another one that also matches its text would show up here as a wrong type or
    // code.
    for (const STMT_TypeEntry *e = Statement_Type; e->keyword; e++, rows++) {
        std::string text = std::string(" (") + e->keyword + " x";
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char &ch : text) ch = (char)tolower((unsigned char)ch);
        EXPECT_EQ(statement_type(text.c_str(), 1), e->type) << text;
        EXPECT_EQ(statement_type(text.c_str(), 0), e->code) << text;
    }
    // The row count is pinned, so adding or removing a keyword means changing this number too. It
    // also catches a sentinel that cuts the table short.
    EXPECT_EQ(rows, 46);
}

TEST(StatementTypeTable, NullText) {
    // Null text gets the same answers as an empty string: the unknown type and code 0.
    EXPECT_EQ(statement_type(nullptr, 1), STMT_TYPE_UNKNOWN);
    EXPECT_EQ(statement_type(nullptr, 0), 0);
}

// A WITH is read as its connection's server reads the text: in its client
// encoding and with its backslash rule, so a literal ends where the server
// ends it and a data-changing list entry after it is seen. Without a
// connection the text is single-byte and backslashes are ordinary.
TEST(StatementTypeTable, WithIsReadByItsConnectionsRules) {
    // This tail tells whether the reader found the end of the literal before it. If it did, the
    // insert entry is seen and the type is INSERT; if the literal swallows the tail, the text
    // stays a SELECT.
    const std::string change = ", d as (insert into t values (7) returning id) select id from d, a";
    // The SQL holds 'it\'s'. With backslash escapes the literal ends after the s. With standard
    // strings it ends after the backslash, and the next quote opens a second literal that runs to
    // the end of the text.
    const std::string escaped_quote = "with a as (select 'it\\'s' as s)" + change;
    // The SQL holds 'c:\'. Here the outcome is reversed: standard strings close the literal at the
    // quote, while backslash escapes turn that quote into content and the literal never ends.
    const std::string trailing_backslash = "with a as (select 'c:\\' as s)" + change;
    // The E prefix turns on backslash escapes even under standard strings. Read byte by byte, 0x5c
    // is a backslash that escapes the closing quote; read as the second byte of a Shift JIS
    // character it is not, and the quote closes the literal.
    const std::string trail_byte = "with a as (select E'\x83\x5c' as s)" + change;  // one Shift JIS character
    const struct {
        const char *name;
        // A reference, so the strings built above must outlive this array.
        const std::string &text;
        int32_t ccsc;
        bool backslash_escapes;
        int type;
    } cases[] = {
        {"escaped quote, backslash escapes", escaped_quote, OB_SQL_ASCII, true, STMT_TYPE_INSERT},
        {"escaped quote, standard strings", escaped_quote, OB_SQL_ASCII, false, STMT_TYPE_SELECT},
        {"trailing backslash, standard strings", trailing_backslash, OB_SQL_ASCII, false, STMT_TYPE_INSERT},
        {"trailing backslash, backslash escapes", trailing_backslash, OB_SQL_ASCII, true, STMT_TYPE_SELECT},
        {"trail byte 0x5c in Shift JIS", trail_byte, OB_SJIS, false, STMT_TYPE_INSERT},
        {"the same bytes as single-byte text", trail_byte, OB_SQL_ASCII, false, STMT_TYPE_SELECT},
    };
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // Marks the setting as reported, so the std_strings value chosen for each case below is the
    // one that counts.
    conn->std_strings_reported = 1;
    for (const auto &c : cases) {
        conn->ccsc = c.ccsc;
        // The two flags have opposite senses: standard strings on means that backslashes in plain
        // literals are ordinary characters.
        conn->std_strings = c.backslash_escapes ? 0 : 1;
        EXPECT_EQ(statement_type(c.text.c_str(), 1, conn), c.type) << c.name;
    }
    DBC_Destructor(conn);
    // With no connection the plain literal 'c:\' closes at its quote, so the insert is found. The
    // E literal in the next check still honours its backslash, so it hides the insert.
    EXPECT_EQ(statement_type(trailing_backslash.c_str(), 1), STMT_TYPE_INSERT);
    EXPECT_EQ(statement_type(trail_byte.c_str(), 1), STMT_TYPE_SELECT);
}

// ---------------------------------------------------------------------------
// Allocation on a connection (no server needed).

struct DbcDeleter {
    // Lets a unique_ptr release the connection through the library's own clean-up, which also
    // takes the statements still in its slots.
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
using DbcPtr = std::unique_ptr<ConnectionClass, DbcDeleter>;

// Gives each test a fresh connection that has never reached a server. The connection owns the
// statements allocated on it, so a test may leave them undropped, and the raw pointers stay usable
// until the connection goes or the statement is dropped.
class StatementAlloc : public ::testing::Test {
protected:
    void SetUp() override {
        conn.reset(DBC_Constructor());
        // A fatal failure in SetUp keeps the test body from running with a null connection.
        ASSERT_NE(conn, nullptr);
    }
    // The handle is the statement pointer itself, so a cast is enough to reach its fields. The
    // check has to be non-fatal because ASSERT macros cannot be used in a function that returns a
    // value.
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn.get(), &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    // Counts the occupied slots. num_stmts is the size of the array, which includes empty slots,
    // so it cannot serve as the number of statements.
    int Slots() const {
        int n = 0;
        for (int i = 0; i < conn->num_stmts; i++) n += conn->stmts[i] != nullptr;
        return n;
    }
    DbcPtr conn;
};

TEST_F(StatementAlloc, NewStatementTakesConnectionDefaults) {
    // The defaults must be set before the allocation, since the new statement takes its options
    // from the connection at that moment.
    conn->stmtOptions.maxRows = 7;
    conn->stmtOptions.cursor_type = SQL_CURSOR_STATIC;
    conn->ardOptions.size_of_rowset = 5;
    conn->ardOptions.bind_size = 24;
    // Allocated directly instead of through Alloc, because phstmt is compared with the address of
    // this very variable.
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(conn.get(), &h), SQL_SUCCESS);
    auto *s = static_cast<StatementClass *>(h);
    EXPECT_EQ(s->hdbc, conn.get());
    EXPECT_EQ(s->phstmt, &h);
    EXPECT_EQ(s->status, STMT_ALLOCATED);
    EXPECT_EQ(s->statement_type, STMT_TYPE_UNCLASSIFIED);
    EXPECT_EQ(s->options.maxRows, 7);
    // The statement holds two sets of options, the working one and the original one that recycling
    // restores from. Connection defaults must reach both.
    EXPECT_EQ(s->options_orig.cursor_type, SQL_CURSOR_STATIC);
    EXPECT_EQ(s->options.scroll_concurrency, 1);
    EXPECT_EQ(s->options.retrieve_data, 1);
    // The four descriptor pointers start out at the descriptors embedded in the statement, so the
    // SC_get accessors below read the embedded ones.
    EXPECT_EQ(s->ard, &s->ardi);
    EXPECT_EQ(s->apd, &s->apdi);
    EXPECT_EQ(s->ird, &s->irdi);
    EXPECT_EQ(s->ipd, &s->ipdi);
    EXPECT_EQ(s->ardi.desc_type, (uint32_t)SQL_ATTR_APP_ROW_DESC);
    EXPECT_EQ(s->apdi.desc_type, (uint32_t)SQL_ATTR_APP_PARAM_DESC);
    EXPECT_EQ(s->irdi.desc_type, (uint32_t)SQL_ATTR_IMP_ROW_DESC);
    EXPECT_EQ(s->ipdi.desc_type, (uint32_t)SQL_ATTR_IMP_PARAM_DESC);
    EXPECT_EQ(SC_get_ARDF(s)->size_of_rowset, 5u);
    EXPECT_EQ(SC_get_ARDF(s)->bind_size, 24);
    EXPECT_EQ(SC_get_ARDF(s)->stmt, s);
    EXPECT_NE(SC_get_ARDF(s)->bookmark, nullptr);
    EXPECT_NE(SC_get_APDF(s)->bookmark, nullptr);
    EXPECT_NE(SC_get_IPDF(s)->bookmark, nullptr);
    // In these fields -1 stands for "none", since 0 would be a valid position or index. The casts
    // give the braced list a single element type, which the loop needs.
    for (int v : {(int)s->currTuple, (int)s->rowset_start, s->current_col, s->data_at_exec,
                  s->lobj_fd, (int)s->from_pos, (int)s->where_pos, (int)s->error_recsize})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(Slots(), 0);
}

TEST_F(StatementAlloc, HandleErrors) {
    // Without a connection there is nowhere to record an error, so the return code alone reports
    // it. With a connection but no output pointer, the failure becomes a record on the connection.
    HSTMT h = reinterpret_cast<HSTMT>(0x1);
    EXPECT_EQ(MY_AllocStmt(nullptr, &h), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_AllocStmt(conn.get(), nullptr), SQL_ERROR);
    // Fatal, because the checks below read record 0.
    ASSERT_EQ(conn->err_count, 1);
    EXPECT_EQ(conn->__error_number[0], 45209);
    EXPECT_STREQ(conn->__error_message[0], "The outputHandle is NULL in SQLAllocStmt");
    EXPECT_STREQ(conn->sqlstate[0], "HY009");
    EXPECT_EQ(MY_FreeStmt(nullptr, SQL_DROP), SQL_INVALID_HANDLE);
}

// The slot array grows by 16 when full and keeps every statement; freed
// slots are reused.
TEST_F(StatementAlloc, SlotsGrowAndAreReused) {
    ASSERT_EQ(conn->num_stmts, 16);
    std::vector<StatementClass *> stmts;
    // Forty statements take the array from 16 to 32 and then to 48 slots. Sixteen stay occupied up
    // to the first growth, so a lost pointer would lower the count.
    for (int i = 0; i < 40; i++) stmts.push_back(Alloc());
    EXPECT_EQ(conn->num_stmts, 48);
    EXPECT_EQ(Slots(), 40);
    // Dropping every second statement leaves holes all through the array instead of a free tail.
    // The 20 new statements must fill those holes, so the size stays at 48.
    for (int i = 0; i < 40; i += 2) ASSERT_EQ(MY_FreeStmt(stmts[i], SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(Slots(), 20);
    for (int i = 0; i < 20; i++) Alloc();
    EXPECT_EQ(conn->num_stmts, 48);
    EXPECT_EQ(Slots(), 40);
    // The rest die with the connection's clean-up (ASan checks nothing leaks).
}

TEST_F(StatementAlloc, FreeOptions) {
    StatementClass *s = Alloc();
    // The value 4 matches none of the accepted options. The call fails and leaves the statement
    // allocated, with one record explaining why.
    EXPECT_EQ(MY_FreeStmt(s, 4), SQL_ERROR);
    ASSERT_EQ(s->err_count, 1);
    EXPECT_EQ(s->__error_number[0], 45092);
    EXPECT_STREQ(s->__error_message[0], "Invalid option passed to FreeStmt.");
    EXPECT_STREQ(s->sqlstate[0], "HY092");

    // Unbind and reset-parameters keep the statement; their arrays go.
    ARDFields *ard = SC_get_ARDF(s);
    // The arrays and buffers planted here come from calloc and malloc because the library releases
    // them with the C allocator.
    ard->bindings = static_cast<BindInfoClass *>(calloc(2, sizeof(BindInfoClass)));
    ard->allocated = 2;
    ard->bindallocated = 2;
    ard->bindings[1].ttlbuf = static_cast<char *>(malloc(10));
    EXPECT_EQ(MY_FreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->err_count, 0);  // records cleared first
    EXPECT_EQ(ard->bindallocated, 0);
    // Unbinding releases the buffer of each column and resets its entry, but the bindings array
    // itself is still there to be read. The return type goes from the zero left by calloc to
    // SQL_C_DEFAULT, which shows that the entry was rewritten.
    EXPECT_EQ(ard->bindings[1].ttlbuf, nullptr);
    EXPECT_EQ(ard->bindings[1].returntype, SQL_C_DEFAULT);

    APDFields *apd = SC_get_APDF(s);
    apd->parameters = static_cast<ParameterInfoClass *>(calloc(3, sizeof(ParameterInfoClass)));
    apd->allocated = 3;
    apd->parameters[0].EXEC_buffer = static_cast<char *>(malloc(4));
    s->exec_start_row = 3;
    // Unlike unbinding, resetting the parameters frees the whole array together with the buffer in
    // its first entry, and returns exec_start_row to its "none" value.
    EXPECT_EQ(MY_FreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(apd->parameters, nullptr);
    EXPECT_EQ(apd->allocated, 0);
    EXPECT_EQ(s->exec_start_row, -1);

    s->status = STMT_FINISHED;
    s->transition_status = STMT_TRANSITION_EXTENDED_FETCH;
    // Closing keeps the statement but takes it from finished back to ready and ends the
    // extended-fetch state, so it can be executed again.
    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->status, STMT_READY);
    EXPECT_EQ(s->transition_status, 0);
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

TEST_F(StatementAlloc, ExecutingStatementIsNotDroppedOrRecycled) {
    StatementClass *s = Alloc();
    s->status = STMT_EXECUTING;
    // An executing statement must survive a drop: the call fails, the slot stays occupied, and the
    // pointer remains valid for the checks that follow.
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_ERROR);
    EXPECT_EQ(s->__error_number[0], 45010);
    EXPECT_STREQ(s->__error_message[0], "Statement is currently executing a transaction.");
    EXPECT_STREQ(s->sqlstate[0], "HY010");
    EXPECT_EQ(Slots(), 1);
    EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_ERROR);
    EXPECT_EQ(s->__error_number[0], 45010);
    // Calling the destructor directly is refused as well, with its own number 3 instead of 45010.
    // It is found in record 0, so the record from the earlier call is gone by then.
    EXPECT_FALSE(STMT_Destructor(s));
    EXPECT_EQ(s->__error_number[0], 3);
    // The status has to leave STMT_EXECUTING first, or this drop would be refused like the one
    // above.
    s->status = STMT_FINISHED;
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

TEST_F(StatementAlloc, RecycleReturnsToReady) {
    StatementClass *s = Alloc();
    EXPECT_TRUE(STMT_recycle_statement(s));
    EXPECT_EQ(s->status, STMT_ALLOCATED);  // nothing to recycle yet

    // From here on the statement is given something in each area that recycling must clear. The
    // heap pieces are made with strdup, malloc or calloc, because recycling frees them.
    s->status = STMT_FINISHED;
    s->statement = strdup("select 1");
    s->stmt_with_params = strdup("select 1");
    s->load_statement = strdup("x");
    s->bind_package = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
    s->bind_package->param_value = static_cast<char *>(malloc(BIND_PACKAGE_VALUE_INIT));
    s->result = QR_Constructor();
    // Both fields point at the same result, so it must be freed once and both pointers cleared.
    s->curres = s->result;
    s->currTuple = 5;
    s->rowset_start = 3;
    s->last_fetch_count = 9;
    s->lobj_fd = 4;
    // Recycling copies the original options over the working ones, so maxRows goes from 99 back to
    // 10. The cursor type was changed in the working set alone and therefore returns to 0.
    s->options.maxRows = 99;
    s->options_orig.maxRows = 10;
    s->options.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
    s->options.use_bookmarks = 1;  // not among the restored options
    IRDFields *ird = SC_get_IRDF(s);
    // fi is an array of pointers with room for FI_ALLOC_STEP entries, and nfields tells how many
    // are in use. Recycling has to release the entry as well as the array.
    ird->fi = static_cast<FIELD_INFO **>(calloc(FI_ALLOC_STEP, sizeof(FIELD_INFO *)));
    ird->fi[0] = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)));
    ird->nfields = 1;
    STMT_set_error(s, 1, "old");
    // The queued action has a null function, so recycling must discard it without calling it. Its
    // data block still has to be freed.
    ASSERT_NE(enqueueNeedDataCallback(s, nullptr, malloc(8)), -1);

    EXPECT_TRUE(STMT_recycle_statement(s));
    EXPECT_EQ(s->status, STMT_READY);
    EXPECT_STREQ(s->statement, "select 1");  // the SQL text survives
    EXPECT_EQ(s->stmt_with_params, nullptr);
    EXPECT_EQ(s->load_statement, nullptr);
    EXPECT_EQ(s->bind_package, nullptr);
    EXPECT_EQ(s->result, nullptr);
    EXPECT_EQ(s->curres, nullptr);
    EXPECT_EQ(s->currTuple, -1);
    EXPECT_EQ(s->rowset_start, -1);
    EXPECT_EQ(s->last_fetch_count, 0);
    EXPECT_EQ(s->lobj_fd, -1);
    EXPECT_EQ(s->options.maxRows, 10);
    EXPECT_EQ(s->options.cursor_type, 0);
    EXPECT_EQ(s->options.use_bookmarks, 1);
    EXPECT_EQ(ird->nfields, 0);
    EXPECT_EQ(ird->fi, nullptr);
    EXPECT_EQ(s->err_count, 0);
    EXPECT_EQ(s->num_callbacks, 0);

    // A status that recycling does not handle makes it fail with an internal error instead of
    // guessing what to free.
    s->status = (STMT_Status)9;
    EXPECT_FALSE(STMT_recycle_statement(s));
    EXPECT_EQ(s->__error_number[0], 65000);
    EXPECT_STREQ(s->__error_message[0], "An internal error occured while recycling statements");
    // Puts back an ordinary status before the fixture destroys the connection and this statement
    // with it.
    s->status = STMT_READY;
}

TEST_F(StatementAlloc, PreExecuteGivesPlaceholderForNonQueries) {
    StatementClass *s = Alloc();
    s->statement_type = STMT_TYPE_INSERT;
    // From any other status the call does nothing and reports nothing, so the statement stays as
    // allocated.
    STMT_pre_execute(s);  // only from READY
    EXPECT_EQ(s->status, STMT_ALLOCATED);
    s->status = STMT_READY;
    STMT_pre_execute(s);
    EXPECT_EQ(s->status, STMT_PREMATURE);
    ASSERT_NE(s->result, nullptr);
    // The placeholder reports OBRES_TUPLES_OK although nothing has run. The premature status and
    // inaccurate_result tell it apart from a real result, and recycling removes both the
    // placeholder and the flag.
    EXPECT_EQ(s->result->status, OBRES_TUPLES_OK);
    EXPECT_EQ(s->inaccurate_result, 1);
    EXPECT_TRUE(STMT_recycle_statement(s));
    EXPECT_EQ(s->result, nullptr);
    EXPECT_EQ(s->inaccurate_result, 0);
}

TEST_F(StatementAlloc, ReturningInto) {
    StatementClass *s = Alloc();
    struct Case {
        int type;
        const char *sql;
        // Zero-based offset of the INTO that follows RETURNING, or -1 when there is none. In
        // "update t set a=1 returning a into :x", RETURNING starts at 17 and INTO at 29. An INTO
        // before RETURNING, as in "insert into t", does not count, and neither does either word in
        // a SELECT.
        intptr_t at;
    } cases[] = {
        {STMT_TYPE_INSERT, "insert into t values(1) RETURNING a INTO :x", 36},
        {STMT_TYPE_UPDATE, "update t set a=1 returning a into :x", 29},
        {STMT_TYPE_UPDATE, "update t set a=1 returning a", -1},
        {STMT_TYPE_SELECT, "select a into b from t returning into", -1},
        {STMT_TYPE_INSERT, "insert into t select 1", -1},
        // Only words the server reads as words count.
        {STMT_TYPE_INSERT, "insert into t values('it''s returning a into') returning a into :x", 59},
        {STMT_TYPE_UPDATE, "update t set a=1 returning a\ninto :x", 29},
        {STMT_TYPE_UPDATE, "update t set nonreturning = 1 returning intox, a into :x", 49},
        {STMT_TYPE_UPDATE, "update t set a=? -- returning goods into stock\nwhere id=?", -1},
        {STMT_TYPE_UPDATE, "update t set a=1 /* returning a into :x */ where b=1", -1},
        {STMT_TYPE_UPDATE, "update t set a=$$ returning a into $$ where b=1", -1},
        {STMT_TYPE_UPDATE, "update t set \"returning\" = 1, \"into \" = 2", -1},
        // Both words belong to one statement of the text.
        {STMT_TYPE_UPDATE, "update t set a=1 returning a; insert into u select ?", -1},
        {STMT_TYPE_UPDATE, "update t set a=1 returning a; insert into u values(1) returning b into :x", 66},
        {STMT_TYPE_UPDATE, "update t set a=';' returning a into :x", 31},
        // A server that reads backslashes in literals as escapes (this
        // connection reported no standard_conforming_strings and no version).
        {STMT_TYPE_UPDATE, "update t set a = 'x\\' returning a into :y --' where b=1", -1},
    };
    for (const Case &c : cases) {
        // One statement serves all the cases, so each search must set the flag afresh. A match
        // followed by a miss would otherwise leave it at 1.
        s->statement_type = c.type;
        EXPECT_EQ(STMT_find_returning_into(s, c.sql), c.at) << c.sql;
        EXPECT_EQ(s->isdmlwith_retuning_into, c.at >= 0 ? 1 : 0) << c.sql;
    }
}

TEST_F(StatementAlloc, CanGetParamInfoByProtocolTypeAndVersion) {
    StatementClass *s = Alloc();
    struct Case {
        int32_t protocol;
        uint32_t server_prepare;
        int16_t major, minor, patch;
        int type;
        char merge_support;
        // With protocol 0x30001 and server prepare on, the answer depends on the statement type,
        // and for MERGE also on the reported support. With 0x30000 a SELECT is refused and
        // procedure calls depend on the version, but not in rising order: 4.0.9 no, 4.1.0 yes,
        // 5.0.9 yes, 5.1.0 no, 6.1.0 yes.
        char expect;
    } cases[] = {
        {0x30001, 1, 8, 6, 0, STMT_TYPE_SELECT, 0, 1},
        {0x30001, 1, 8, 6, 0, STMT_TYPE_DELETE, 0, 1},
        {0x30001, 1, 8, 6, 0, STMT_TYPE_CREATE, 0, 0},
        {0x30001, 1, 8, 6, 0, STMT_TYPE_MERGE, 1, 1},
        {0x30001, 1, 8, 6, 0, STMT_TYPE_MERGE, 0, 0},
        {0x30000, 1, 8, 6, 0, STMT_TYPE_SELECT, 0, 0},
        {0x30000, 0, 6, 1, 0, STMT_TYPE_PROCCALL, 0, 1},
        {0x30000, 0, 5, 1, 0, STMT_TYPE_PROCCALL, 0, 0},
        {0x30000, 0, 5, 0, 9, STMT_TYPE_PROCCALL_RET, 0, 1},
        {0x30000, 0, 4, 1, 0, STMT_TYPE_PROCCALL, 0, 1},
        {0x30000, 0, 4, 0, 9, STMT_TYPE_PROCCALL, 0, 0},
    };
    for (const Case &c : cases) {
        // The answer draws on the connection's protocol and version, the statement's own options
        // and its type, so each case sets them all and inherits nothing from the one before.
        conn->connInfo.protocol = c.protocol;
        conn->connInfo.merge_support_prepare = c.merge_support;
        s->options.use_server_prepare = c.server_prepare;
        conn->ob_version_major = c.major;
        conn->ob_version_minor = c.minor;
        conn->ob_version_patchno = c.patch;
        s->statement_type = c.type;
        EXPECT_EQ(CanGetParamInfo(conn.get(), s), c.expect)
            << c.protocol << " " << c.major << "." << c.minor << "." << c.patch << " type " << c.type;
    }
    conn->connInfo.protocol = 0x30001;
    conn->stmtOptions.use_server_prepare = 1;
    // Without a statement there is no type to look at, and the server-prepare setting comes from
    // the connection's default statement options. Switching that one setting flips the answer.
    EXPECT_EQ(CanGetParamInfo(conn.get(), nullptr), 1);
    conn->stmtOptions.use_server_prepare = 0;
    EXPECT_EQ(CanGetParamInfo(conn.get(), nullptr), 0);
}

// ---------------------------------------------------------------------------
// Diagnostics

struct StmtDeleter {
    // These statements have no connection to clean them up, so the pointer calls the statement
    // destructor itself.
    void operator()(StatementClass *s) const { STMT_Destructor(s); }
};
using StmtPtr = std::unique_ptr<StatementClass, StmtDeleter>;

TEST(StatementErrors, RecordLimitAndSqlstateLength) {
    StmtPtr s(STMT_Constructor());
    ASSERT_NE(s, nullptr);
    // Sixteen records fit. Each gets its index as its number, so record 15 still holding 15 shows
    // that the later attempts overwrote nothing.
    for (int i = 0; i < 16; i++) EXPECT_EQ(STMT_set_fullerror(s.get(), i, "m", "HY000"), 0);
    STMT_set_error(s.get(), 99, "seventeenth");
    EXPECT_EQ(s->err_count, 16);
    // The return value separates the outcomes: 0 for stored, 1 for a full list and -1 for an
    // SQLSTATE that is missing or not five characters long. STMT_set_error above drops its record
    // without a sign.
    EXPECT_EQ(STMT_set_fullerror(s.get(), 99, "seventeenth", "HY000"), 1);
    EXPECT_EQ(s->__error_number[15], 15);
    STMT_clear_error(s.get());
    EXPECT_EQ(s->err_count, 0);
    EXPECT_EQ(STMT_set_fullerror(s.get(), 5, "four", "HY00"), -1);
    EXPECT_EQ(STMT_set_fullerror(s.get(), 5, "six", "HY0000"), -1);
    EXPECT_EQ(STMT_set_fullerror(s.get(), 5, "none", nullptr), -1);
    EXPECT_EQ(s->err_count, 0);
    // A rejected call must not leave part of its SQLSTATE behind, so the cleared record still
    // reads "00000".
    EXPECT_STREQ(s->sqlstate[0], "00000");
}

TEST(StatementErrors, MessageNumberAndCopies) {
    StmtPtr s(STMT_Constructor()), t(STMT_Constructor());
    // A message without a number opens a record of its own with number 0.
    STMT_set_errormsg(s.get(), "only text");
    ASSERT_EQ(s->err_count, 1);
    EXPECT_EQ(s->__error_number[0], 0);
    STMT_set_errornumber(s.get(), 42);
    // The number set just before opened the second record, and this message completes it instead
    // of opening a third. Three calls therefore give two records.
    STMT_set_errormsg(s.get(), "replaced");
    ASSERT_EQ(s->err_count, 2);
    EXPECT_EQ(s->__error_number[1], 42);
    EXPECT_STREQ(s->__error_message[1], "replaced");
    STMT_set_fullerror(s.get(), 7, "newest", "42P01");

    // The source holds three records by now, but just the newest is copied, so the target ends up
    // with one.
    STMT_error_copy(t.get(), s.get());
    ASSERT_EQ(t->err_count, 1);
    EXPECT_EQ(t->__error_number[0], 7);
    EXPECT_STREQ(t->__error_message[0], "newest");
    EXPECT_STREQ(t->sqlstate[0], "42P01");
    STMT_error_copy(t.get(), nullptr);
    EXPECT_EQ(t->err_count, 1);

    // Appends the newest record behind the one already there, which makes two. A null source,
    // tried just before, changes nothing.
    STMT_full_error_copy(t.get(), s.get());
    ASSERT_EQ(t->err_count, 2);
    EXPECT_STREQ(t->__error_message[1], "newest");
    EXPECT_EQ(t->errormsg_created, 1);
}

TEST(StatementErrors, GetErrorComposesFromResult) {
    StmtPtr s(STMT_Constructor());
    // A result that carries only a notice (protocol 3): its SQLSTATE becomes record 1.
    QResultClass *res = QR_Constructor();
    res->notice = strdup("some notice");
    // Six bytes cover the five characters and the terminating zero.
    memcpy(res->sqlstate, "01000", 6);
    // The statement takes over the result, so the test does not free it. The strings placed in it
    // come from strdup for the same reason.
    s->result = s->curres = res;
    int32_t number = -1;
    char *msg = nullptr, *state = nullptr;
    ASSERT_TRUE(STMT_get_error(s.get(), &number, &msg, &state, 1));
    EXPECT_STREQ(msg, "some notice");
    EXPECT_STREQ(state, "01000");
    // The notice yields a single record, so asking for the second one fails.
    EXPECT_FALSE(STMT_get_error(s.get(), &number, &msg, &state, 2));

    // A server error: its text (leading blanks dropped) and SQLSTATE.
    STMT_clear_error(s.get());
    free(res->notice);
    res->notice = nullptr;
    res->message = strdup("  relation does not exist");
    memcpy(res->sqlstate, "42P01", 6);
    // The record supplies the number 110, while the result's own message and SQLSTATE take
    // precedence over the text given here.
    STMT_set_error(s.get(), 110, "ignored text");
    ASSERT_TRUE(STMT_get_error(s.get(), &number, &msg, &state, 0));
    EXPECT_EQ(number, 110);
    EXPECT_STREQ(msg, "relation does not exist");
    EXPECT_STREQ(state, "42P01");
}

TEST(StatementErrors, ComposedTextIsBounded) {
    StmtPtr s(STMT_Constructor());
    std::string long_text(10000, 'x');
    STMT_set_error(s.get(), 1, long_text.c_str());
    char *m = STMT_create_errormsg(s.get());
    ASSERT_NE(m, nullptr);
    // The 10000 characters are cut to exactly STMT_MAX_ERRORMSG, not counting the terminator. The
    // returned text belongs to the caller, who frees it.
    EXPECT_EQ(strlen(m), (size_t)STMT_MAX_ERRORMSG);
    free(m);
    STMT_clear_error(s.get());
    // With no record there is nothing to compose, and the answer is null instead of an empty
    // string, so callers must check for it.
    EXPECT_EQ(STMT_create_errormsg(s.get()), nullptr);
}

// ---------------------------------------------------------------------------
// Need-data queue

std::vector<int> g_ran;

// Hands the incoming code on unchanged, so the queue keeps draining. It does not free the data,
// which belongs to the queue.
RETCODE Record(RETCODE rc, void *data) {
    g_ran.push_back(*static_cast<int *>(data));
    return rc;
}
// Ignores the incoming code and asks for data, which stops the queue after this action.
RETCODE AskForData(RETCODE, void *data) {
    g_ran.push_back(*static_cast<int *>(data));
    return SQL_NEED_DATA;
}

// The tag lives on the heap because the queue frees the data it is given; the address of a local
// variable would not do.
int *Tag(int v) {
    int *p = static_cast<int *>(malloc(sizeof(int)));
    *p = v;
    return p;
}

TEST(NeedDataQueue, DrainsUntilAnActionNeedsData) {
    StmtPtr s(STMT_Constructor());
    g_ran.clear();
    // The return value is the queue length after adding, so 1 and then 2.
    EXPECT_EQ(enqueueNeedDataCallback(s.get(), Record, Tag(1)), 1);
    EXPECT_EQ(enqueueNeedDataCallback(s.get(), Record, Tag(2)), 2);
    EXPECT_EQ(dequeueNeedDataCallback(SQL_SUCCESS, s.get()), SQL_SUCCESS);
    EXPECT_EQ(g_ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(s->num_callbacks, 0);

    g_ran.clear();
    enqueueNeedDataCallback(s.get(), AskForData, Tag(3));
    enqueueNeedDataCallback(s.get(), Record, Tag(4));
    // The action that asks for data has been used up, and the one behind it stays queued: tag 3
    // ran and tag 4 is left.
    EXPECT_EQ(dequeueNeedDataCallback(SQL_SUCCESS, s.get()), SQL_NEED_DATA);
    EXPECT_EQ(g_ran, (std::vector<int>{3}));
    EXPECT_EQ(s->num_callbacks, 1);
    // A need-data code is handed back untouched.
    EXPECT_EQ(dequeueNeedDataCallback(SQL_NEED_DATA, s.get()), SQL_NEED_DATA);
    EXPECT_EQ(s->num_callbacks, 1);
    // An error code does not stop the queue as a need-data code does. Tag 4 runs and passes the
    // error through.
    EXPECT_EQ(dequeueNeedDataCallback(SQL_ERROR, s.get()), SQL_ERROR);
    EXPECT_EQ(g_ran, (std::vector<int>{3, 4}));
    // On an empty queue the code given comes straight back.
    EXPECT_EQ(dequeueNeedDataCallback(SQL_SUCCESS_WITH_INFO, s.get()), SQL_SUCCESS_WITH_INFO);
}

TEST(NeedDataQueue, GrowsAndCancelFreesWithoutRunning) {
    StmtPtr s(STMT_Constructor());
    g_ran.clear();
    // Ten actions leave room for 12, so the storage grows in steps larger than one and must carry
    // the earlier entries along.
    for (int i = 0; i < 10; i++) EXPECT_EQ(enqueueNeedDataCallback(s.get(), Record, Tag(i)), i + 1);
    EXPECT_EQ(s->allocated_callbacks, 12);
    // The delegate points at the statement itself, which is enough to show that cancelling clears
    // the pointer without following it to destroy anything.
    s->execute_delegate = s.get();
    cancelNeedDataState(s.get());
    EXPECT_EQ(s->num_callbacks, 0);
    EXPECT_EQ(s->execute_delegate, nullptr);
    EXPECT_TRUE(g_ran.empty());
    enqueueNeedDataCallback(s.get(), Record, Tag(5));  // freed by the destructor
}

}  // namespace
