// Routing of a dispatch session's statements: the class of a statement text
// (master, any server, every server) and the weighted choice of a
// connection for reads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/environ.h"
#include "connection/olist.h"
#include "interface/oxal_dispatch.h"

namespace {

// Short names for the three classes, so that each case below stays one readable row: W is the
// master, R is one server picked for a read, A is every server.
constexpr int W = XAL_STMT_WRITE;
constexpr int R = XAL_STMT_READ;
constexpr int A = XAL_STMT_ALL;

// One statement text and the class it must get. In the parameterized suites the name becomes part
// of the test's name, so it has to consist of letters, digits and underscores and be unique within
// its instantiation. The blacklist test uses it as a failure label.
struct ClassCase {
    const char *name;
    const char *sql;
    int expected;
};

// GoogleTest prints a parameter through this operator, which it finds because it sits in the same
// namespace as ClassCase. Without it, a failing case would be shown as raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const ClassCase &c) { return os << c.name << ": " << c.sql; }

class ClassifyStatement : public ::testing::TestWithParam<ClassCase> {};

// Runs each text through both entry points, the one that reads up to the terminator and the one
// that takes a length. With the exact length they have to agree, so a difference points at how the
// text's end is found and not at the rules.
TEST_P(ClassifyStatement, GoesWhereItCanRun) {
    const ClassCase &c = GetParam();
    EXPECT_EQ(analysisStatement(c.sql), c.expected);
    EXPECT_EQ(XAL_ClassifyStatement(c.sql, strlen(c.sql)), c.expected);
}

// A generic lambda, because GoogleTest hands it a parameter info object whose type depends on the
// suite. Without a name generator the cases would be numbered, and adding a row would renumber
// those after it.
auto CaseName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ClassifyStatement,
    ::testing::Values(ClassCase{"plain_select", "SELECT * FROM t", R},
                      ClassCase{"select_in_parentheses_after_a_blank", " (select 1)", R},
                      ClassCase{"nextval_call", "select nextval('s')", W},
                      ClassCase{"set_search_path", "SET search_path = x", A},
                      ClassCase{"savepoint", "savepoint a", A},
                      ClassCase{"insert", "insert into t values(1)", W},
                      ClassCase{"write_word_in_a_literal", "select 'update' from t", R}),
    CaseName);

// Each statement of the widened write list, as it is written.
INSTANTIATE_TEST_SUITE_P(
    Writes, ClassifyStatement,
    ::testing::Values(
        ClassCase{"declare", "declare c cursor for select 1", W},
        ClassCase{"explain", "explain select * from t", W},
        ClassCase{"replace", "replace into t values (1)", W},
        ClassCase{"prepare", "prepare p as select 1", W}, ClassCase{"execute", "execute p", W},
        ClassCase{"create", "create table t (a int)", W}, ClassCase{"drop", "drop table t", W},
        ClassCase{"update", "update t set a = 1", W}, ClassCase{"delete", "delete from t", W},
        ClassCase{"select_into", "select a into t2 from t", W},
        ClassCase{"age_call", "select age(d) from t", W},
        ClassCase{"deny", "deny select on t to u", W},
        ClassCase{"grant", "grant select on t to u", W},
        ClassCase{"revoke", "revoke select on t from u", W},
        ClassCase{"curval", "select curval('s')", W}, ClassCase{"currval", "select currval('s')", W},
        ClassCase{"setval", "select setval('s', 10)", W}, ClassCase{"lastval", "select lastval()", W},
        ClassCase{"audit", "audit select on t", W},
        ClassCase{"alter", "ALTER TABLE t ADD COLUMN b int", W}, ClassCase{"truncate", "TRUNCATE t", W},
        ClassCase{"copy_from", "COPY t FROM STDIN", W}, ClassCase{"copy_to", "COPY t TO STDOUT", W},
        ClassCase{"call", "CALL p(1)", W}, ClassCase{"do_block", "DO $$BEGIN PERFORM 1; END$$", W},
        ClassCase{"lock", "LOCK TABLE t IN SHARE MODE", W},
        ClassCase{"merge", "MERGE INTO t USING s ON t.a = s.a WHEN MATCHED THEN DELETE", W},
        ClassCase{"refresh", "REFRESH MATERIALIZED VIEW v", W}, ClassCase{"vacuum", "VACUUM t", W},
        ClassCase{"reindex", "REINDEX TABLE t", W}, ClassCase{"cluster", "CLUSTER t USING i", W},
        ClassCase{"comment", "COMMENT ON TABLE t IS 'x'", W},
        ClassCase{"security_label", "SECURITY LABEL ON TABLE t IS 'x'", W},
        ClassCase{"import", "IMPORT FOREIGN SCHEMA s FROM SERVER f INTO l", W},
        ClassCase{"for_update", "select * from t for update", W},
        ClassCase{"for_no_key_update", "select * from t for no key update", W},
        ClassCase{"for_share", "select * from t for share", W},
        ClassCase{"for_key_share", "select * from t FOR KEY SHARE", W},
        ClassCase{"for_update_in_a_subquery", "select * from (select a from t for update) s", W},
        ClassCase{"for_share_in_a_subquery", "select * from (select a from t for share of t) s", W},
        ClassCase{"with_deleting_body", "with d as (delete from t returning *) select * from d", W},
        ClassCase{"with_updating_body", "WITH u AS (UPDATE t SET a = 1 RETURNING a) SELECT a FROM u", W},
        ClassCase{"with_inserting_main_statement", "with v as (select 1 a) insert into t select a from v", W},
        ClassCase{"unknown_first_word", "listen chan", W}, ClassCase{"notify", "notify chan", W},
        ClassCase{"analyze", "analyze t", W}, ClassCase{"fetch_from_a_cursor", "fetch 10 from c", W},
        ClassCase{"release_savepoint", "release savepoint a", W},
        ClassCase{"deallocate_one_plan", "deallocate p", W},
        ClassCase{"commit_prepared", "commit prepared 'x'", W},
        ClassCase{"rollback_prepared", "ROLLBACK PREPARED 'x'", W},
        ClassCase{"begin_opening_a_block", "BEGIN insert into t values (1); END;", W},
        ClassCase{"begin_block_calling_a_procedure", "begin p(:a); end;", W},
        ClassCase{"leading_word_that_starts_like_set", "settings_view", W},
        ClassCase{"empty_text", "", W}, ClassCase{"blanks_only", "  \n ", W},
        ClassCase{"semicolons_only", " ; ;", W},
        ClassCase{"comment_only", "/* select */", W}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Reads, ClassifyStatement,
    ::testing::Values(
        ClassCase{"identifiers_holding_write_words", "select updated_at, insert_id, set_name from t", R},
        ClassCase{"quoted_identifier", "select \"update\", \"Drop\" from t", R},
        ClassCase{"line_comment", "select a -- update t\n from t", R},
        ClassCase{"block_comment", "select /* delete from t */ a from t", R},
        ClassCase{"nested_block_comment", "select /* a /* insert */ drop */ 1", R},
        ClassCase{"dollar_quote", "select $$update t$$ from t", R},
        ClassCase{"tagged_dollar_quote", "select $q$ drop table t $q$", R},
        ClassCase{"escaped_quote_in_an_escape_string", "select E'it\\'s an update' from t", R},
        ClassCase{"doubled_quote", "select 'it''s an insert' from t", R},
        ClassCase{"comment_before_the_first_word", "/* hint */ select 1", R},
        ClassCase{"with_reading_body", "with r as (select a from t) select * from r", R},
        ClassCase{"recursive_with",
                  "with recursive r(n) as (select 1 union all select n + 1 from r where n < 3) "
                  "select * from r",
                  R},
        ClassCase{"values", "values (1), (2)", R}, ClassCase{"table", "TABLE t", R},
        ClassCase{"show", "show search_path", R},
        ClassCase{"column_named_share", "select share from t", R},
        ClassCase{"word_after_update_prefix", "select * from endpoint", R},
        ClassCase{"function_call_not_listed", "select upper(a) from t", R},
        ClassCase{"two_reads", "select 1; select 2;", R},
        ClassCase{"word_starting_like_an_advisory_lock", "select pg_advisory_locks from t", R}),
    CaseName);

// These change the session or its transaction, so each server that may later serve a read has to
// see them. The class outranks a read: "set a = 1; select 1" goes to every server. A write in turn
// outranks it, as "set a = 1; delete from t" among the several-statement cases shows. Near
// relatives such as "commit prepared 'x'" or a BEGIN that opens a block are expected on the master
// instead.
INSTANTIATE_TEST_SUITE_P(
    ToEveryServer, ClassifyStatement,
    ::testing::Values(
        ClassCase{"set", "set a = 1", A}, ClassCase{"set_after_parenthesis", " ( set a = 1", A},
        ClassCase{"set_after_a_comment", "-- note\nSET TIME ZONE 'UTC'", A},
        ClassCase{"discard", "DISCARD ALL", A}, ClassCase{"deallocate_all", "DEALLOCATE ALL", A},
        ClassCase{"deallocate_prepare_all", "deallocate prepare all", A},
        ClassCase{"begin", "begin", A}, ClassCase{"begin_semicolon", "BEGIN;", A},
        ClassCase{"begin_work", "begin work", A},
        ClassCase{"begin_isolation", "BEGIN ISOLATION LEVEL SERIALIZABLE", A},
        ClassCase{"start_transaction", "start transaction read only", A},
        ClassCase{"commit", "COMMIT", A}, ClassCase{"commit_work", "commit work", A},
        ClassCase{"end", "end", A}, ClassCase{"rollback", "rollback", A},
        ClassCase{"abort", "abort", A},
        ClassCase{"rollback_to_savepoint", "ROLLBACK TO SAVEPOINT a", A},
        ClassCase{"two_settings", "set a = 1; set b = 2", A},
        ClassCase{"setting_then_read", "set a = 1; select 1", A},
        // A setting put back to its default: left on the master alone, the
        // standby would keep the value SET gave it.
        ClassCase{"reset", "RESET search_path", A}, ClassCase{"reset_all", "reset all", A}),
    CaseName);

// A text of several statements goes to the master when one of them writes.
INSTANTIATE_TEST_SUITE_P(
    SeveralStatements, ClassifyStatement,
    ::testing::Values(ClassCase{"transaction_around_a_write", "begin; insert into t values (1); commit", W},
                      ClassCase{"setting_then_write", "set a = 1; delete from t", W},
                      ClassCase{"read_then_write", "select 1; delete from t", W},
                      ClassCase{"semicolon_in_a_literal", "select 'a; delete from t' from t", R},
                      ClassCase{"semicolon_in_a_dollar_quote", "select $$; drop table t$$", R}),
    CaseName);

// An advisory lock is held on the server that takes it: taken on a standby
// it excludes none of the sessions that lock on the master.
INSTANTIATE_TEST_SUITE_P(
    AdvisoryLocks, ClassifyStatement,
    ::testing::Values(ClassCase{"advisory_lock", "select pg_advisory_lock(1)", W},
                      ClassCase{"advisory_xact_lock_shared", "SELECT PG_ADVISORY_XACT_LOCK_SHARED(1, 2)", W},
                      ClassCase{"try_advisory_lock", "select pg_try_advisory_lock(7)", W},
                      ClassCase{"advisory_unlock", "select pg_advisory_unlock (1)", W},
                      ClassCase{"advisory_unlock_all", "select pg_advisory_unlock_all()", W}),
    CaseName);

// Every write word makes a read a write where it stands as a word of its
// own, and nowhere else.
const char *const kWriteWords[] = {
    "declare", "explain", "replace", "prepare", "execute", "create",  "drop",    "update",  "insert",
    "delete",  "age",     "set",     "into",    "deny",    "grant",   "revoke",  "nextval", "curval",
    "currval", "setval",  "lastval", "audit",   "alter",   "truncate", "copy",   "call",    "do",
    "lock",    "merge",   "refresh", "vacuum",  "reindex", "cluster", "comment", "import"};

class WriteWord : public ::testing::TestWithParam<const char *> {};

// Builds eight statements around one word, so a word added to kWriteWords is tried in each
// position without further rows.
TEST_P(WriteWord, CountsOnlyAsAWordOfItsOwnInCode) {
    const std::string word = GetParam();
    std::string upper = word;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    // The first three place the word in code: bare, in upper case before a parenthesis, and inside
    // a subquery. The fourth joins it to other identifier characters. With "set" it holds a_set,
    // set_b and set$1, none of which is the word itself, since "_" and "$" continue an identifier.
    // The last four hide it in a literal, a quoted identifier, a comment and a dollar quote. "set"
    // gives W here because it is not the statement's first word, where it would give A.
    const struct {
        std::string sql;
        int expected;
    } cases[] = {
        {"select " + word + " from t", W},
        {"select a from t where " + upper + "(a)", W},
        {"select a from (select " + word + " from t) s", W},
        {"select a_" + word + ", " + word + "_b, " + word + "$1 from t", R},
        {"select '" + word + "' from t", R},
        {"select \"" + word + "\" from t", R},
        {"select a /* " + word + " */ from t", R},
        {"select $$" + word + "$$ from t", R},
    };
    for (const auto &c : cases) EXPECT_EQ(analysisStatement(c.sql.c_str()), c.expected) << c.sql;
}

// The word itself serves as the test name, which works while the list holds plain letters without
// duplicates.
INSTANTIATE_TEST_SUITE_P(All, WriteWord, ::testing::ValuesIn(kWriteWords),
                         [](const auto &info) { return std::string(info.param); });

// The text is a plain read by its meaning, a select of one dollar-quoted literal, but its
// 80-character tag is more than the scanner takes. Text that cannot be scanned has an unknown
// effect, so it must be treated as a write and not sent to a standby.
TEST(ClassifyStatementText, TextTheScannerRefusesGoesToTheMaster) {
    const std::string tag(80, 't');
    const std::string sql = "select $" + tag + "$ x $" + tag + "$ from t";
    EXPECT_EQ(analysisStatement(sql.c_str()), W);
}

// Nine characters cover "select 1;" and leave the delete outside, so the answer is R, while the
// full length brings it in and gives W. A NUL inside the counted range ends the text too: the
// delete behind it is not seen. Length 0 counts as empty text and gives W, and a null pointer
// gives W even with length 5, so the pointer has to be checked before the length is used.
TEST(ClassifyStatementText, CountedTextEndsAtItsLengthOrAtANul) {
    const char text[] = "select 1; delete from t";
    EXPECT_EQ(XAL_ClassifyStatement(text, 9), R);
    EXPECT_EQ(XAL_ClassifyStatement(text, sizeof text - 1), W);
    const char with_nul[] = "select 1\0; delete from t";
    EXPECT_EQ(XAL_ClassifyStatement(with_nul, sizeof with_nul - 1), R);
    EXPECT_EQ(XAL_ClassifyStatement(text, 0), W);
    EXPECT_EQ(XAL_ClassifyStatement(nullptr, 5), W);
    EXPECT_EQ(analysisStatement(nullptr), W);
}

// Lists a function name in the process's blacklist, as the service file
// reader does.
void ListFunction(const char *name) {
    // The mutex covers both the read of gFuncBlacklist and the store of the new list, so that no
    // other holder of the lock sees or changes the list between the two steps.
    pthread_mutex_lock(&gFuncBlacklist_cs);
    // The list gets its own copy of the name, independent of the caller's string. Nothing here
    // takes the entry out again, so the name stays listed for tests that run later in the same
    // process.
    List *list = lappend(gFuncBlacklist, strdup(name));
    ASSERT_NE(list, nullptr);
    gFuncBlacklist = list;
    pthread_mutex_unlock(&gFuncBlacklist_cs);
}

TEST(ClassifyStatementText, CallOfABlacklistedFunctionIsAWrite) {
    // Checked before the name is listed: the same text is a read now and a write afterwards, which
    // shows that the list entry makes the difference and not the call as such.
    EXPECT_EQ(analysisStatement("select dsp_log_f(1)"), R);
    ListFunction("dsp_log_f");
    const ClassCase cases[] = {
        {"listed_call", "select dsp_log_f(1)", W},
        {"listed_call_other_case", "SELECT DSP_LOG_F(1)", W},
        {"listed_call_with_schema", "select s.dsp_log_f(1)", W},
        {"blank_before_parenthesis", "select dsp_log_f (1)", W},
        {"comment_before_parenthesis", "select dsp_log_f /* x */ (1)", W},
        {"call_in_a_subquery", "select * from t where a in (select dsp_log_f(b) from u)", W},
        {"name_without_call", "select dsp_log_f from t", R},
        {"longer_name", "select dsp_log_f2(1)", R},
        {"call_in_a_literal", "select 'dsp_log_f(1)'", R},
        {"call_in_a_comment", "select 1 -- dsp_log_f(1)\n", R},
        {"other_function", "select dsp_other(1)", R},
    };
    // The name must match as a whole identifier, whatever its case or schema prefix, and a
    // parenthesis must follow it, with blanks or a comment allowed between them. So
    // "dsp_log_f2(1)" and a column called dsp_log_f remain reads.
    for (const ClassCase &c : cases) EXPECT_EQ(analysisStatement(c.sql), c.expected) << c.name;
}

// A chain of engine connections as a dispatch session holds them.
struct Chain {
    // Owns the connections, while the nextConnection links are plain pointers into them. The links
    // survive a move of the vector's elements because the connections themselves stay where they
    // were allocated.
    std::vector<std::unique_ptr<ConnectionClass>> conns;

    // Creates the connections first and links them afterwards, so for n = 3 the chain is 0, 1, 2.
    // The last one keeps the nextConnection its constructor gave it. n must be at least 1, since
    // head() reads the first element.
    explicit Chain(int n) {
        for (int i = 0; i < n; i++) conns.push_back(std::make_unique<ConnectionClass>());
        for (int i = 0; i + 1 < n; i++) conns[i]->nextConnection = conns[i + 1].get();
    }
    ConnectionClass *head() { return conns[0].get(); }
    // Index of the connection a read goes to.
    int Pick(int total) {
        // Each call moves the running weights on, so the number of calls made before a check is
        // part of what is tested.
        ConnectionClass *c = XAL_WeightedPick(head(), total);
        for (size_t i = 0; i < conns.size(); i++)
            if (conns[i].get() == c) return (int)i;
        // Reached when the pick is null or not a connection of this chain.
        return -1;
    }
};

// The head gets the weight it is given, and the others split what is left of 100: with 20 for the
// head, (100 - 20) / 2 = 40 each. The total starts at -1 so that the 100 can only have come from
// the call.
TEST(WeightedPick, SharesTheRestEquallyAndVisitsInTheSmoothOrder) {
    Chain chain(3);
    int total = -1;
    XAL_SetWeights(chain.head(), 20, &total);
    EXPECT_EQ(chain.conns[0]->weight, 20);
    EXPECT_EQ(chain.conns[1]->weight, 40);
    EXPECT_EQ(chain.conns[2]->weight, 40);
    ASSERT_EQ(total, 100);
    // In smooth weighted round robin each pick adds the weights, takes the largest running value
    // (the earlier one on a tie) and subtracts the total from it. From 0,0,0 the sums are
    // 20,40,40, so connection 1 wins and drops to -60. Next come 40,-20,80 for connection 2,
    // 60,20,20 for 0, -20,60,60 for 1 and 0,0,100 for 2. That brings the values back to 0,0,0, so
    // the cycle is five picks long.
    const std::vector<int> expected = {1, 2, 0, 1, 2};
    std::vector<int> seen;
    for (int i = 0; i < 5; i++) seen.push_back(chain.Pick(total));
    EXPECT_EQ(seen, expected);

    // A rearrange starts the sequence afresh.
    chain.Pick(total);
    // Five picks end where they began, so these two extra ones are needed to leave the sequence in
    // mid-cycle. Without a reset in XAL_SetWeights the next pick would be connection 0 and not 1.
    chain.Pick(total);
    XAL_SetWeights(chain.head(), 20, &total);
    seen.clear();
    for (int i = 0; i < 5; i++) seen.push_back(chain.Pick(total));
    EXPECT_EQ(seen, expected);
}

// With 0 for the head the other two get 50 each and alternate, which makes exactly 500 picks each
// out of 1000.
TEST(WeightedPick, HeadWithWeightZeroIsNeverChosen) {
    Chain chain(3);
    int total = 0;
    XAL_SetWeights(chain.head(), 0, &total);
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 1000; i++) counts[chain.Pick(total)]++;
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 500);
    EXPECT_EQ(counts[2], 500);
}

// The numbers of picks are whole cycles, so the counts can be compared exactly. Weights 30 and 70,
// for example, repeat after 10 picks, and 100 picks give 30 and 70. A server that stands alone is
// chosen even with weight 0, as there is no other to take the read.
TEST(WeightedPick, SpreadsExactlyByWeight) {
    const struct {
        int hosts;
        int head_weight;
        int picks;
        std::vector<int> counts;
    } cases[] = {
        {2, 30, 100, {30, 70}},
        {3, 20, 100, {20, 40, 40}},
        {4, 0, 99, {0, 33, 33, 33}},  // each gets floor(100 / 3)
        {2, 100, 50, {50, 0}},
        {1, 0, 10, {10}},
        {1, 100, 10, {10}},
    };
    for (const auto &c : cases) {
        // A new chain for each case, so that running weights left by one case cannot shift the
        // counts of the next.
        Chain chain(c.hosts);
        int total = 0;
        XAL_SetWeights(chain.head(), c.head_weight, &total);
        std::vector<int> counts(c.hosts, 0);
        for (int i = 0; i < c.picks; i++) {
            const int at = chain.Pick(total);
            // Must come before the count is raised, because Pick reports an unknown connection as
            // -1, which is no valid index.
            ASSERT_GE(at, 0);
            counts[at]++;
        }
        EXPECT_EQ(counts, c.counts) << c.hosts << " hosts, head weight " << c.head_weight;
    }
}

// The weights are 10, 45 and 45. If a pick subtracted the stale total of 1, each call would add
// 100 and take away 1, and the running weights would drift by 99 a call, about 99 million by the
// end. The bound therefore holds only if the pick does not rely on the total it is given.
TEST(WeightedPick, RunningWeightsStayBoundedOverAMillionPicks) {
    // The second total is stale (weights changed after it was computed).
    for (int given_total : {100, 1}) {
        Chain chain(3);
        int total = 0;
        XAL_SetWeights(chain.head(), 10, &total);
        int worst = 0;
        for (int i = 0; i < 1000000; i++) {
            chain.Pick(given_total);
            // Looks at every connection after each pick, since a peak in the middle of a cycle
            // would be missed by a look at the end. The largest magnitude is collected and
            // compared once, with the real total and not the given one.
            for (const auto &c : chain.conns) worst = std::max(worst, std::abs(c->currentWeight));
        }
        EXPECT_LE(worst, total) << "given total " << given_total;
    }
}

// Without a head there is nothing to pick, and the total must still be written: it goes from -1 to
// 0, so a caller does not keep an old value.
TEST(WeightedPick, EmptyChain) {
    EXPECT_EQ(XAL_WeightedPick(nullptr, 100), nullptr);
    int total = -1;
    XAL_SetWeights(nullptr, 20, &total);
    EXPECT_EQ(total, 0);
}

}  // namespace
