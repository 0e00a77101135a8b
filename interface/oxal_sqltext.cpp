// Statement-text operations of the call interface. See oxal_sqltext.h for
// the contract.
#include "interface/oxal_sqltext.h"

#include <cstdlib>
#include <cstring>

#include "connection/multibyte.h"

namespace {

// Answers questions about SQL text by stepping a QP_Walk over it, so that quoted forms and
// comments are told apart from code. StepIsCode and StepIsWordByte classify a step, XalSqlWords
// groups word steps into words with their parenthesis depth and statement number, and the look-ups
// for words, the top-level FROM, the table name and anonymous blocks build on those. Comment
// removal and the two counters drive the scanner directly. The skip functions and the text
// comparison look at plain bytes without the scanner.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (Lower((unsigned char)a[i]) != Lower((unsigned char)b[i])) return false;
    return true;
}

// Bytes of the text before its end or a NUL.
size_t TextLength(const char *text, size_t len) { return text ? strnlen(text, len) : 0; }

// A byte of a multibyte character.
bool InMultibyte(const QP_Walk &w) {
    // The encoding state is needed besides the 0x80 test because in some client encodings,
    // Shift-JIS for one, a trailing byte can fall in the ASCII range and would pass for a letter
    // or punctuation.
    return (unsigned char)w.qp.statement[w.pos] >= 0x80 || ENCODE_STATUS(w.qp.encstr) != 0;
}

// The step is code: outside every quoted form and comment and opening none
// (a multibyte character there included).
bool StepIsCode(const QP_Walk &w) {
    if (w.lex == QP_LEX_CODE) return true;
    return w.lex == QP_LEX_TEXT && !w.comment && QP_walk_outside(&w) && InMultibyte(w);
}

bool StepIsWordByte(const QP_Walk &w) {
    if (!StepIsCode(w)) return false;
    // Tested before the byte itself is looked at, so each multibyte character is part of a word
    // whatever its bytes are.
    if (InMultibyte(w)) return true;
    const unsigned char c = (unsigned char)w.qp.statement[w.pos];
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$';
}

// Where the token that starts at `start` ends: the first code blank, ',',
// ';' or parenthesis at or after it, or the end of the text.
size_t TokenEnd(const char *text, size_t len, size_t start, const ConnectionClass *conn) {
    QP_Walk w;
    // The scan starts at the beginning of the text, not at `start`, because only then does the
    // scanner know whether a byte lies inside a quote. Steps before `start` are just passed over.
    if (!QP_walk_begin_conn(&w, text, len, conn)) return start;
    while (QP_walk_next(&w)) {
        if (w.pos < start || !StepIsCode(w)) continue;
        const unsigned char c = (unsigned char)text[w.pos];
        // A blank inside quotes is not code, so the token "a b".t is kept whole.
        if (IsBlank(c) || c == ',' || c == ';' || c == '(' || c == ')') return w.pos;
    }
    // `start` stands for an empty token, which getSqlTableName reads as no name; a refused form is
    // reported the same way.
    return w.lex == QP_LEX_ERROR ? start : len;
}

char *CopyOf(const char *s, size_t n) {
    auto *t = static_cast<char *>(malloc(n + 1));
    if (!t) return nullptr;
    memcpy(t, s, n);
    t[n] = '\0';
    return t;
}

// Stops at one byte, so a text of spaces only stays different from an empty one.
size_t TrimmedSpaces(const char *s, size_t n) {
    while (n > 1 && s[n - 1] == ' ') n--;
    return n;
}

}  // namespace

XalSqlWords::XalSqlWords(const char *text, size_t len, const ConnectionClass *conn) {
    if (!text || !QP_walk_begin_conn(&walk_, text, TextLength(text, len), conn)) {
        // The zeroed walk has no statement, which makes next() return false at once. A null text
        // counts as having no words, not as a failure.
        memset(&walk_, 0, sizeof walk_);
        failed_ = text != nullptr;
    }
}

// A word is known to be complete only at the step after it, so that step is consumed before the
// word is returned. *word may be partly filled when the result is false.
bool XalSqlWords::next(XalSqlWord *word) {
    if (failed_ || !walk_.qp.statement) return false;
    bool in_word = false;
    while (QP_walk_next(&walk_)) {
        if (StepIsWordByte(walk_)) {
            if (!in_word) {
                word->pos = walk_.pos;
                // Depth and statement are taken at the first byte, before the step that ends the
                // word can change them.
                word->depth = depth_;
                word->statement = statement_;
                in_word = true;
            }
            word->len = walk_.pos + walk_.run - word->pos;
            continue;
        }
        if (StepIsCode(walk_)) {
            const char c = walk_.qp.statement[walk_.pos];
            // Counted before the return below, or the step would be lost: in "a(b)" the '(' ends
            // "a" at depth 0 and already puts "b" at depth 1.
            if (c == '(') depth_++;
            if (c == ')') depth_--;
            if (c == ';' && statement_ < INT32_MAX) statement_++;
        }
        if (in_word) return true;
    }
    // A word still open when the scanner refuses the text is dropped, not returned.
    if (walk_.lex == QP_LEX_ERROR) {
        failed_ = true;
        return false;
    }
    // True when the text ends inside a word, which no later step could have closed.
    return in_word;
}

bool XalSqlWordIs(const char *text, const XalSqlWord &w, const char *word) {
    const size_t n = strlen(word);
    return w.len == n && SameIgnoringCase(text + w.pos, word, n);
}

int64_t TrimSqlComment(const char *src, size_t len, char *buf, size_t bufsize, const ConnectionClass *conn) {
    if (!src || !buf || bufsize == 0) return 0;
    buf[0] = '\0';
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, src, TextLength(src, len), conn)) return -1;
    size_t out = 0;
    bool in_comment = false;
    // The scan stops as soon as the buffer is full, so a refused form further on is not noticed
    // and the cut text is returned.
    while (out < bufsize - 1 && QP_walk_next(&w)) {
        if (w.comment) {
            if (!in_comment) buf[out++] = ' ';
            in_comment = w.qp.in_line_comment || w.qp.comment_depth > 0;
            continue;
        }
        in_comment = false;
        // Cuts a run to the room left before the NUL: with bufsize 4 and 2 bytes written, a run of
        // 3 copies 1.
        const size_t n = w.run < bufsize - 1 - out ? w.run : bufsize - 1 - out;
        memcpy(buf + out, src + w.pos, n);
        out += n;
    }
    if (w.lex == QP_LEX_ERROR) {
        buf[0] = '\0';
        return -1;
    }
    buf[out] = '\0';
    return (int64_t)out;
}

int sqlHasWord(const char *sql, size_t len, const char *word, const ConnectionClass *conn) {
    if (!sql || !word) return 0;
    XalSqlWords words(sql, len, conn);
    XalSqlWord w;
    while (words.next(&w))
        if (XalSqlWordIs(sql, w, word)) return 1;
    return 0;
}

int64_t XalSqlTopLevelFrom(const char *sql, size_t len, const ConnectionClass *conn) {
    if (!sql) return -1;
    XalSqlWords words(sql, len, conn);
    XalSqlWord w;
    // In "select extract(year from d) from t" the word at 20 has depth 1 and is passed over; the
    // result is 28.
    while (words.next(&w))
        if (w.depth == 0 && XalSqlWordIs(sql, w, "from")) return (int64_t)w.pos;
    return -1;
}

char *getSqlTableName(const char *sql, size_t len, const ConnectionClass *conn) {
    if (!sql) return nullptr;
    len = TextLength(sql, len);
    const int64_t from = XalSqlTopLevelFrom(sql, len, conn);
    if (from < 0) return nullptr;
    const char *end = sql + len;
    // 4 is the length of "from". For "select a from s.t where b" the FROM is at 9, start is 14 and
    // stop is 17, giving "s.t".
    size_t start = (size_t)(skipSpace(sql + from + 4, end) - sql);
    size_t stop = TokenEnd(sql, len, start, conn);
    // Also the way out for a subquery: in "from (select" the token ends where it starts, at the
    // parenthesis.
    if (stop == start) return nullptr;
    if (stop - start != 4 || !SameIgnoringCase(sql + start, "only", 4)) return CopyOf(sql + start, stop - start);
    start = (size_t)(skipSpace(sql + stop, end) - sql);
    stop = TokenEnd(sql, len, start, conn);
    if (stop == start) return nullptr;
    // Room for "only " (5 bytes), the name and the NUL. The prefix is written anew, so case and
    // spacing in the statement do not matter.
    auto *name = static_cast<char *>(malloc(5 + (stop - start) + 1));
    if (!name) return nullptr;
    memcpy(name, "only ", 5);
    memcpy(name + 5, sql + start, stop - start);
    name[5 + stop - start] = '\0';
    return name;
}

bool IsAnonymousBlock(const char *sql, size_t len, const ConnectionClass *conn) {
    if (!sql) return false;
    len = TextLength(sql, len);

    bool named = false;
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, sql, len, conn)) return false;
    while (!named && QP_walk_next(&w)) {
        // This first pass looks for one named placeholder. In "a::int" the first ':' is followed
        // by ':' and the second preceded by one, so a cast does not count, nor does ":=".
        if (!StepIsCode(w) || sql[w.pos] != ':') continue;
        const unsigned char before = w.pos > 0 ? (unsigned char)sql[w.pos - 1] : 0;
        const unsigned char after = w.pos + 1 < len ? (unsigned char)sql[w.pos + 1] : 0;
        named = !IsAsciiLetter(before) && before != ':' && before != '\'' && before != '"' &&
                (IsAsciiLetter(after) || IsAsciiDigit(after));
    }
    if (!named) return false;

    // The first word opens the text (after blanks and ';') and is followed
    // by a blank, then by something other than ';'.
    XalSqlWords words(sql, len, conn);
    XalSqlWord first;
    if (!words.next(&first)) return false;
    // Everything ahead of the first word must be a blank or ';', so a comment or literal there
    // also gives false.
    for (size_t i = 0; i < first.pos; i++)
        if (!IsBlank((unsigned char)sql[i]) && sql[i] != ';') return false;
    const bool is_begin = XalSqlWordIs(sql, first, "begin");
    if (!is_begin && !XalSqlWordIs(sql, first, "declare")) return false;
    const size_t after = first.pos + first.len;
    if (after >= len || !IsBlank((unsigned char)sql[after])) return false;
    const char *rest = skipSpace(sql + after, sql + len);
    // Together with the blank test above, this turns away "begin;" and "begin ;", which open a
    // transaction, not a block.
    if (rest < sql + len && *rest == ';') return false;

    // A leading BEGIN counts as the required one; after DECLARE it must still be found among the
    // remaining words, which `words` continues with.
    bool begin = is_begin, end = false;
    XalSqlWord w2;
    while (words.next(&w2)) {
        if (XalSqlWordIs(sql, w2, "begin")) begin = true;
        if (XalSqlWordIs(sql, w2, "end")) end = true;
    }
    return begin && end;
}

sword IsSameStrIgnoreBlanks(XALError *errhp, const char *str1, int64_t len1, const char *str2,
                            int64_t len2, int *result) {
    if (!result) return -2;
    if (!str1 || !str2) {
        *result = !str1 && !str2;
        return 0;
    }
    size_t n1 = len1 < 0 ? strlen(str1) : strnlen(str1, (size_t)len1);
    size_t n2 = len2 < 0 ? strlen(str2) : strnlen(str2, (size_t)len2);
    n1 = TrimmedSpaces(str1, n1);
    n2 = TrimmedSpaces(str2, n2);
    *result = n1 == n2 && memcmp(str1, str2, n1) == 0;
    return 0;
}

// The bound is tested before the byte is read, so `end` itself is never dereferenced and p may
// equal it.
const char *skipSpace(const char *p, const char *end) {
    while (p < end && *p && IsBlank((unsigned char)*p)) p++;
    return p;
}

const char *skipValidChar(const char *p, const char *end) {
    while (p < end && *p &&
           (IsAsciiLetter((unsigned char)*p) || IsAsciiDigit((unsigned char)*p) || *p == '_'))
        p++;
    return p;
}

const char *skipUntilMarker(const char *p, const char *end, char c) {
    while (p < end && *p && *p != c) p++;
    return p;
}

int semiCountInBlock(const char *text, size_t len, const ConnectionClass *conn) {
    if (!text) return 0;
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, text, TextLength(text, len), conn)) return 0;
    int count = 0;
    while (QP_walk_next(&w))
        if (StepIsCode(w) && text[w.pos] == ';') count++;
    // If the scanner refuses a form, the count up to that point is returned.
    return count;
}

int dateCountInSQL(const char *text, size_t len, const ConnectionClass *conn) {
    static const char kWord[] = "sysdate";
    constexpr size_t kLen = sizeof kWord - 1;
    if (!text) return 0;
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, text, TextLength(text, len), conn)) return 0;
    int count = 0;
    size_t code_from = 0;  // start of the run of code bytes the step ends
    while (QP_walk_next(&w)) {
        if (!StepIsCode(w) || InMultibyte(w)) {
            code_from = w.pos + w.run;
            continue;
        }
        // Compares the 7 bytes that end at this step, provided all lie in the current run. In
        // "mysysdate" the match comes at position 8, for the bytes from 2 on.
        if (w.pos + 1 - code_from >= kLen && SameIgnoringCase(text + w.pos + 1 - kLen, kWord, kLen)) count++;
    }
    return count;
}
