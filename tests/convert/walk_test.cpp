// The walk over a whole text with the statement builder's scanner: steps
// that cover the text once, in order, with the lexical class of each and
// whether it belongs to a comment.
#include <gtest/gtest.h>

#include <string>

#include "connection/multibyte.h"
#include "convert/builder.h"

namespace {

// One letter a step: c code, t text (a literal, identifier, dollar quote or
// an escape), m comment; a run of n bytes repeats its letter n times.
std::string Classes(const std::string &text, int32_t ccsc = OB_SQL_ASCII, bool backslash_escapes = false) {
    QP_Walk w;
    EXPECT_TRUE(QP_walk_begin(&w, text.data(), text.size(), ccsc, backslash_escapes, false));
    std::string out;
    size_t next = 0;
    while (QP_walk_next(&w)) {
        EXPECT_EQ(w.pos, next) << text;
        EXPECT_GE(w.run, 1u);
        next = w.pos + w.run;
        const char letter = w.comment ? 'm' : w.lex == QP_LEX_CODE ? 'c' : 't';
        out.append(w.run, letter);
    }
    EXPECT_NE(w.lex, QP_LEX_ERROR) << text;
    EXPECT_EQ(next, text.size()) << text;
    return out;
}

TEST(ScannerWalk, StepsCoverTheTextOnce) {
    const struct {
        std::string text, classes;
    } cases[] = {
        {"a'b'c", "ctttc"},
        {"a--b\nc", "cmmmmc"},
        {"a/*b/*c*/d*/e", "cmmmmmmmmmmmc"},
        {"$$x$$;", "tttttc"},
        {"$t$ ' $t$?", "tttttttttc"},
        {"\"a\"\"b\"?", "ttttttc"},
        {"e'\\''?", "cttttc"},
        {"\\??", "ttc"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(Classes(c.text), c.classes) << c.text;
    // A multibyte character is text to the scanner: its trail byte is never
    // a quote or backslash.
    EXPECT_EQ(Classes(std::string("a\x81\x5c'x'"), OB_GBK), "cttttt");
    // With backslash escapes, a backslash in a literal hides the quote after it.
    EXPECT_EQ(Classes("'\\''?", OB_SQL_ASCII, true), "ttttc");
}

TEST(ScannerWalk, RefusedFormEndsTheWalk) {
    const std::string text = "select $" + std::string(80, 'a') + "$ x";
    QP_Walk w;
    ASSERT_TRUE(QP_walk_begin(&w, text.data(), text.size(), OB_SQL_ASCII, false, false));
    size_t steps = 0;
    while (QP_walk_next(&w)) steps++;
    EXPECT_EQ(w.lex, QP_LEX_ERROR);
    EXPECT_NE(w.error, nullptr);
    EXPECT_EQ(steps, 7u);
    EXPECT_FALSE(QP_walk_next(&w));
}

// A row-lock clause is FOR and its word read as code: blanks and comments
// may stand between them; the same words in a literal, a quoted identifier
// or a comment, as parts of longer words, or inside a function's
// parentheses, are none. Parentheses around the whole query keep its level.
TEST(ScannerWalk, RowLockClausesAreReadAsCode) {
    const struct {
        const char *text;
        bool locks;
    } cases[] = {
        {"select * from t for share", true},
        {"select * from t FOR KEY SHARE nowait", true},
        {"select * from t for\n\tno key update", true},
        {"select * from t for /* rows */ share", true},
        {"select * from t for/**/share", true},
        {"select * from t\nfor--c\nshare", true},
        {"(select * from t for share)", true},
        {"select * from t for update", true},
        {"select * from t for update;", true},
        {"select * from t FOR UPDATE--rows", true},
        {"select * from t for update/* rows */ nowait", true},
        {"select * from (select * from t for update) s", false},
        {"select 'for update' from t", false},
        {"select * from t where a = 'rows for share'", false},
        {"select 1 as \"x for key\" from t", false},
        {"select * from t -- for share\n", false},
        {"select $$ for no $$ from t", false},
        {"select before for_share from t", false},
        {"select * from t for 'x' share", false},
        {"select E'\\' for share' from t", false},
        {"select /* /* */ for share */ 1 from t", false},
        {"select $a$ $b$ for share $a$ from t", false},
        {"select U&\"x for share\" from t", false},
        {"select substring(note for key) from t", false},
        {"select overlay(note placing 'x' from 1 for share) from t", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(QP_may_lock_rows(c.text, nullptr), c.locks) << c.text;
    EXPECT_FALSE(QP_may_lock_rows(nullptr, nullptr));
}

}  // namespace
