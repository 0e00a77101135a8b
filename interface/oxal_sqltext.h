// Operations on statement texts shared by the prepare, the execute and the
// dispatch of the call interface.
//
// Texts are read as the server reads them (the statement builder's scanner,
// QP_Walk): words, markers, parentheses and semicolons count only in code,
// never inside a literal, quoted identifier, dollar quote or comment. `conn`
// gives the reading rules of a session (its client encoding, how its server
// reads backslashes); NULL reads single-byte text with ordinary backslashes.
// Every text comes with its length in bytes; a NUL inside it ends it there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/builder.h"
#include "interface/oxal_int.h"

// A word: a run of letters, digits, '_', '$' and multibyte characters in
// code, at a depth of parentheses (0 at the top level), in the statement
// that `statement` ';' in code before it end.
struct XalSqlWord {
    size_t pos;
    size_t len;
    int depth;
    int statement;
};

// The words of a text, in order.
class XalSqlWords {
public:
    XalSqlWords(const char *text, size_t len, const ConnectionClass *conn);
    // The next word; false at the end of the text or where the scanner
    // refuses a form (failed() then).
    bool next(XalSqlWord *w);
    bool failed() const { return failed_; }

private:
    QP_Walk walk_;
    bool started_ = false;
    bool failed_ = false;
    int depth_ = 0;
    int statement_ = 0;
};

// The word at w equals `word` (ASCII letters compared case-insensitively).
bool XalSqlWordIs(const char *text, const XalSqlWord &w, const char *word);

// Copies the text into buf with every comment replaced by one blank, so
// that the tokens on either side stay apart; nothing inside a literal,
// quoted identifier or dollar quote changes. Reads at most len bytes of src
// and writes at most bufsize - 1 bytes and a NUL. Returns the bytes
// written; 0 (nothing written) when src or buf is NULL or bufsize is 0; -1
// (buf empty) when the text holds a form the scanner refuses.
int64_t TrimSqlComment(const char *src, size_t len, char *buf, size_t bufsize,
                       const ConnectionClass *conn = nullptr);

// 1 when the text holds `word` as a word of its own (compared
// case-insensitively), else 0.
int sqlHasWord(const char *sql, size_t len, const char *word, const ConnectionClass *conn = nullptr);

// Position of the top-level FROM of a query (the first "from" word at
// parenthesis depth 0), or -1.
int64_t XalSqlTopLevelFrom(const char *sql, size_t len, const ConnectionClass *conn = nullptr);

// The table named after the top-level FROM, as written (a quoted name
// whole), up to the next blank, ',', ';' or parenthesis; "only t" for
// FROM ONLY t. A new text the caller frees, or NULL when there is no such
// FROM or no name after it (or memory is short).
char *getSqlTableName(const char *sql, size_t len, const ConnectionClass *conn = nullptr);

// The text is an anonymous block that uses named placeholders: its first
// word is BEGIN, or DECLARE with a BEGIN later, the word END follows, what
// comes after that first keyword is not ';', and it holds a ':' in code
// that follows neither a letter, a colon nor a quote and comes before a
// letter or digit.
bool IsAnonymousBlock(const char *sql, size_t len, const ConnectionClass *conn = nullptr);

// Compares two texts without their trailing spaces (a text of spaces only
// keeps its first). A length below 0 means NUL-terminated; a NUL inside a
// length ends the text there. *result: 1 equal (both NULL too), 0 not.
// Returns 0, or -2 when result is NULL. errhp is not used: nothing is
// allocated, so nothing can fail.
sword IsSameStrIgnoreBlanks(XALError *errhp, const char *str1, int64_t len1, const char *str2,
                            int64_t len2, int *result);

// Positions in [p, end): the first that is not white space (space, tab, line
// feed, vertical tab, form feed, carriage return); the first that is not a
// letter, digit or '_'; the first that holds c. A NUL also stops each; end
// when none does.
const char *skipSpace(const char *p, const char *end);
const char *skipValidChar(const char *p, const char *end);
const char *skipUntilMarker(const char *p, const char *end, char c);

// Number of ';' in code.
int semiCountInBlock(const char *text, size_t len, const ConnectionClass *conn = nullptr);
// Number of positions in code where "sysdate" begins (case-insensitively,
// no word boundary needed).
int dateCountInSQL(const char *text, size_t len, const ConnectionClass *conn = nullptr);
