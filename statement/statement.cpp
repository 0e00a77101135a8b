// The engine statement: allocation and freeing on a connection, recycling,
// classification by first keyword, diagnostics and the need-data queue.
#include "statement/statement.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/extended.h"
#include "connection/misc.h"
#include "connection/mystring.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/builder.h"
#include "convert/lobj.h"
#include "connection/multibyte.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/prepare.h"
#include "statement/qresult.h"

// The classification table, first match wins (so every longer keyword comes
// before its prefix). Codes are the ODBC dynamic-function codes.
const STMT_TypeEntry Statement_Type[] = {
    {STMT_TYPE_ALTER, "ALTER DOMAIN", 3},
    {STMT_TYPE_ALTER, "ALTER TABLE", 4},
    {STMT_TYPE_CREATE, "CREATE ASSERTION", 6},
    {STMT_TYPE_CREATE, "CREATE CHARACTER SET", 8},
    {STMT_TYPE_CREATE, "CREATE COLLATION", 10},
    {STMT_TYPE_CREATE, "CREATE INDEX", -1},
    {STMT_TYPE_CREATE, "CREATE TABLE", 77},
    {STMT_TYPE_CREATE, "CREATE VIEW", 84},
    {STMT_TYPE_CREATE, "CREATE SCHEMA", 64},
    {STMT_TYPE_CREATE, "CREATE TRANSLATION", 79},
    {STMT_TYPE_SELECT, "SELECT CURSOR", 85},
    {STMT_TYPE_DELETE, "DYNAMIC DELETE CURSOR", 38},
    {STMT_TYPE_DELETE, "DELETE WHERE", 19},
    {STMT_TYPE_CREATE, "CREATE DOMAIN", 23},
    {STMT_TYPE_DROP, "DROP ASSERTION", 24},
    {STMT_TYPE_DROP, "DROP CHARACTER SET", 25},
    {STMT_TYPE_DROP, "DROP COLLATION", 26},
    {STMT_TYPE_DROP, "DROP DOMAIN", 27},
    {STMT_TYPE_DROP, "DROP INDEX", -2},
    {STMT_TYPE_DROP, "DROP SCHEMA", 31},
    {STMT_TYPE_DROP, "DROP TABLE", 32},
    {STMT_TYPE_DROP, "DROP TRANSLATION", 33},
    {STMT_TYPE_DROP, "DROP VIEW", 36},
    {STMT_TYPE_GRANT, "GRANT", 48},
    {STMT_TYPE_INSERT, "INSERT", 50},
    {STMT_TYPE_UNKNOWN, "CALL", 7},
    {STMT_TYPE_REVOKE, "REVOKE", 59},
    {STMT_TYPE_UPDATE, "DYNAMIC UPDATE CURSOR", 81},
    {STMT_TYPE_UPDATE, "UPDATE WHERE", 82},
    {STMT_TYPE_SELECT, "SELECT", 0},
    {STMT_TYPE_SELECT, "WITH", 0},
    {STMT_TYPE_SELECT, "VALUES", 0},
    {STMT_TYPE_SELECT, "TABLE", 0},
    {STMT_TYPE_UPDATE, "UPDATE", 0},
    {STMT_TYPE_DELETE, "DELETE", 0},
    {STMT_TYPE_CREATE, "CREATE", 0},
    {STMT_TYPE_ALTER, "ALTER", 0},
    {STMT_TYPE_DROP, "DROP", 0},
    {STMT_TYPE_PROCCALL, "{", 0},
    {STMT_TYPE_LOCK, "LOCK", 0},
    {STMT_TYPE_SAVEPOINT, "SAVEPOINT", 0},
    {STMT_TYPE_RELEASE, "RELEASE", 0},
    {STMT_TYPE_ROLLBACK, "ROLLBACK", 0},
    {STMT_TYPE_EXECUTE, "EXECUTE", 0},
    {STMT_TYPE_MERGE, "MERGE INTO", 0},
    {STMT_TYPE_PROCCALL, "BEGIN", 0},
    {0, nullptr, 0}};

namespace {

// ODBC dynamic-function codes given for an UPDATE or DELETE with a WHERE.
constexpr int kCodeUpdateWhere = 82;
// These two codes are set by statement_type itself when it finds a WHERE. A plain UPDATE or DELETE
// row of the table carries 0, since its prefix alone cannot tell.
constexpr int kCodeDeleteWhere = 19;

// Past white space, opening parentheses and comments before the first keyword.
const char *SkipLeading(const char *p) { return skip_blanks_and_comments(p, true); }

// A null source gives null, so a record may exist without text. The copy comes from strdup and has
// to be released with free.
char *CopyText(const char *s) { return s ? strdup(s) : nullptr; }

// Nulling the pointer after the free lets a slot be reset again and again. The six bytes copied
// are the five digits and their terminator.
void ResetRecord(StatementClass *self, int i) {
    free(self->__error_message[i]);
    self->__error_message[i] = nullptr;
    self->__error_number[i] = 0;
    memcpy(self->sqlstate[i], "00000", 6);
}

// Keeps a null pointer out of the %s arguments of the log calls.
const char *OrNull(const char *s) { return s ? s : "(NULL)"; }

// The first five characters of src (fewer when it is shorter) as a SQLSTATE.
void CopyState(char dst[6], const char *src) {
    // The bound of five leaves room for the terminator in dst[5]: "42P01: text" yields "42P01",
    // and a source of "08" yields "08".
    size_t n = 0;
    while (n < 5 && src[n]) n++;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// A statement without a connection counts as not using declare/fetch.
bool UsesDeclareFetch(const ConnectionClass *conn) {
    return conn && conn->connInfo.use_declarefetch > 0;
}

// Commits the connection's open automatic transaction when closing or
// dropping a statement that holds no declare/fetch cursor (whose own close
// ends it), unless another statement still reads a cursor in it. false when
// the commit failed.
bool CommitOnClose(StatementClass *stmt) {
    ConnectionClass *conn = stmt->hdbc;
    if (!conn) return true;
    const bool forward_only = stmt->options.cursor_type == SQL_CURSOR_FORWARD_ONLY;
    // A forward-only statement with declare/fetch on leaves the transaction to its cursor.
    // Committing here would end the transaction under that cursor before its own close ran.
    if (forward_only && UsesDeclareFetch(conn)) return true;
    // The look at the transaction and the commit are one step for other
    // threads ending or using it.
    DBC_Lock hold(conn);
    return DBC_autocommit_end(conn) != 0;
}

// Frees the two arrays before the struct that points to them, then clears the pointer.
// STMT_Destructor comes here twice, once through STMT_initialize_stmts, and the second call finds
// nothing to do.
void FreeBindPackage(StatementClass *self) {
    if (!self->bind_package) return;
    free(self->bind_package->param_format);
    free(self->bind_package->param_value);
    free(self->bind_package);
    self->bind_package = nullptr;
}

}  // namespace

void InitializeStatementOptions(StatementOptions *opt) {
    // Zero is the starting value of each option not set below. For cursor_type that is
    // SQL_CURSOR_FORWARD_ONLY, which ODBC defines as 0.
    memset(opt, 0, sizeof *opt);
    opt->scroll_concurrency = SQL_CONCUR_READ_ONLY;
    opt->retrieve_data = 1;
}

// ---------------------------------------------------------------------------
// Classification.

namespace {

// Compares only as many characters as the keyword has, ignoring case, and stops at the first hit.
// "create table t" therefore meets CREATE TABLE (77) before the bare CREATE, while "create
// function f" falls through to CREATE with code 0. The null keyword of the last row ends the
// search.
const STMT_TypeEntry *MatchKeyword(const char *p) {
    for (const STMT_TypeEntry *e = Statement_Type; e->keyword; e++)
        if (strncasecmp(p, e->keyword, strlen(e->keyword)) == 0) return e;
    return nullptr;
}

// Bytes from 0x80 up count as word bytes, so a multibyte letter does not split a name. The
// terminating NUL does not count, which lets callers test the byte after a keyword even at the end
// of the text.
bool WordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
}

// The word is given by pointer and length because it lies inside a longer text. Checking the
// length first means that neither "se" nor "sets" passes for "set".
bool IsWord(const char *p, size_t n, const char *word) {
    return strlen(word) == n && strncasecmp(p, word, n) == 0;
}

// Type of the statement a word begins: kVerbWith for WITH, -1 for a word
// that begins none of the statements a WITH may lead to.
constexpr int kVerbWith = -100;
// Unlike MatchKeyword this compares whole words, so "selection" does not begin a query here.
int VerbType(const char *p, size_t n) {
    if (IsWord(p, n, "select") || IsWord(p, n, "values") || IsWord(p, n, "table")) return STMT_TYPE_SELECT;
    if (IsWord(p, n, "insert")) return STMT_TYPE_INSERT;
    if (IsWord(p, n, "update")) return STMT_TYPE_UPDATE;
    if (IsWord(p, n, "delete")) return STMT_TYPE_DELETE;
    if (IsWord(p, n, "merge")) return STMT_TYPE_MERGE;
    if (IsWord(p, n, "with")) return kVerbWith;
    return STMT_TYPE_UNKNOWN;
}

// False for SELECT, for kVerbWith and for an unknown verb, so ReadListStatement can pass it
// whatever VerbType returned.
bool ChangesData(int type) {
    return type == STMT_TYPE_INSERT || type == STMT_TYPE_UPDATE || type == STMT_TYPE_DELETE ||
           type == STMT_TYPE_MERGE;
}

// Word and Quoted tokens span a run of bytes. Open, Close, Comma and Other are delivered one byte
// at a time, so "<=" arrives as two Other tokens.
enum class Token { Word, Quoted, Open, Close, Comma, Other };

// Calls on_token(kind, pos, length) for each token of len bytes of text, read
// as the server reads it on conn (a literal, quoted identifier or dollar
// quote is one Quoted token; comments and blanks are no token), until it
// returns false or the text ends.
template <typename OnToken>
void ForEachToken(const char *text, size_t len, const ConnectionClass *conn, OnToken on_token) {
    QP_Walk w;
    // When the walk cannot begin, no token is delivered, and ReadWith then returns its initial
    // shape, a query.
    if (!QP_walk_begin_conn(&w, text, len, conn)) return;
    bool open = false;  // a Word or Quoted token is being read
    Token kind = Token::Word;
    size_t start = 0;
    // Delivers the token being read, if there is one, as ending just before end. It is marked
    // closed before the callback runs, so it cannot be delivered twice. The result is the
    // callback's wish to go on, or true when nothing was open.
    const auto flush = [&](size_t end) {
        if (!open) return true;
        open = false;
        return on_token(kind, start, end - start);
    };
    // Extends the open token when the kind is unchanged, otherwise closes it and starts a new one
    // at pos. In a"b" the quote mark first delivers the Word a and then opens a Quoted token.
    const auto begin = [&](Token k, size_t pos) {
        if (open && kind == k) return true;
        if (!flush(pos)) return false;
        open = true;
        kind = k;
        start = pos;
        return true;
    };
    while (QP_walk_next(&w)) {
        const unsigned char c = (unsigned char)text[w.pos];
        if (w.lex == QP_LEX_CODE && WordByte(c)) {
            if (!begin(Token::Word, w.pos)) return;
            continue;
        }
        if (w.lex != QP_LEX_CODE && !w.comment) {
            if (!begin(Token::Quoted, w.pos)) return;
            // Once the walk is outside again the quote has closed, and the token ends after the
            // run just read, closing mark included. IsReadOnlySetting depends on finding that mark
            // as the last byte.
            if (QP_walk_outside(&w) && !flush(w.pos + w.run)) return;
            continue;
        }
        if (!flush(w.pos)) return;
        // Comments and blanks have done their work by separating tokens and are not delivered
        // themselves.
        if (w.lex != QP_LEX_CODE || isspace(c)) continue;
        const Token k = c == '(' ? Token::Open : c == ')' ? Token::Close : c == ',' ? Token::Comma : Token::Other;
        if (!on_token(k, w.pos, 1)) return;
    }
    // The text may end inside a word, which no later byte would close.
    flush(len);
}

// What the text after a WITH's word does: the type of its main statement
// (where it begins, when it begins with a word) and of the first statement
// of its list that changes data.
struct WithShape {
    // SELECT with a null place stays in force until a main statement is recognised. statement_type
    // then reports a query with code 0.
    int main = STMT_TYPE_SELECT;
    const char *main_at = nullptr;
    int change = STMT_TYPE_SELECT;  // SELECT: none
    const char *change_at = nullptr;
};

// Deeper WITH lists inside a list's statements are not read (the server
// takes data-changing statements only in the outermost list).
constexpr int kWithLevels = 4;

// Declared ahead because ReadListStatement and ReadWith call each other for nested WITH lists.
WithShape ReadWith(const char *text, size_t len, int level, const ConnectionClass *conn);

// The statement of one list entry, text[0..len): whether it changes data.
void ReadListStatement(const char *text, size_t len, int level, const ConnectionClass *conn, WithShape *shape) {
    // The first change found stands; later entries of the list are not examined.
    if (shape->change != STMT_TYPE_SELECT) return;
    const char *end = text + len;
    const char *p = skip_blanks_and_comments(text, true);
    size_t n = 0;
    while (p + n < end && WordByte((unsigned char)p[n])) n++;
    // The skipping above is not given the entry's length, so p is checked against end before use.
    // An entry of only blanks, or one that starts with no word, changes nothing.
    if (p >= end || n == 0) return;
    int type = VerbType(p, n);
    const char *at = p;
    // level counts from 0, so nested lists are read at levels 1 to 3. A WITH found at level 3
    // keeps the type kVerbWith, which is not a change, and the recursion ends there.
    if (type == kVerbWith && level + 1 < kWithLevels) {
        const WithShape inner = ReadWith(p + n, (size_t)(end - p - n), level + 1, conn);
        // For a nested WITH its main statement counts before the entries of its own list. Type and
        // place are picked by the same test, so they describe the same statement.
        type = ChangesData(inner.main) ? inner.main : inner.change;
        at = ChangesData(inner.main) ? inner.main_at : inner.change_at;
    }
    if (!ChangesData(type)) return;
    shape->change = type;
    shape->change_at = at;
}

// WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (statement)
// [SEARCH ... SET name] [CYCLE ... USING name] [, ...] main statement. A text
// that does not read so counts as a query.
WithShape ReadWith(const char *text, size_t len, int level, const ConnectionClass *conn) {
    // A state machine over the tokens. For "WITH a AS (INSERT ...) SELECT 1" it goes from kName to
    // kAfterName at a, to kAfterAs at AS, and to kAfterEntry at the closing parenthesis, where the
    // INSERT is recorded as the change. The word SELECT then sets the main statement and ends the
    // reading.
    enum { kName, kAfterName, kAfterAs, kAfterEntry, kSearch, kCycle, kClauseName } state = kName;
    WithShape shape;
    int depth = 0;
    bool first = true;
    bool columns = false;  // the parenthesis open at depth 1 holds a column list
    // Offset of the first byte after the parenthesis that opens an entry's statement. It is used
    // only when that parenthesis closes.
    size_t body = 0;
    ForEachToken(text, len, conn, [&](Token k, size_t pos, size_t n) {
        const char *w = text + pos;
        // RECURSIVE is a keyword only as the very first token, so the callback notes whether any
        // token came before. After a comma the same word is an entry's name.
        const bool was_first = first;
        first = false;
        if (k == Token::Open) {
            // Only the outermost parenthesis has a meaning of its own; deeper ones are just
            // counted so that their closings match.
            if (depth++ > 0) return true;
            if (state == kAfterName) {
                columns = true;
            } else if (state == kAfterAs) {
                columns = false;
                body = pos + 1;
            } else if (state == kAfterEntry) {
                return false;  // a query in parentheses
            } else if (state != kSearch && state != kCycle) {
                // A parenthesis where a name should stand, or right after a clause keyword, fits
                // no state. Reading stops with what the shape holds so far.
                return false;
            }
            return true;
        }
        if (k == Token::Close) {
            if (depth == 0) return false;
            // Inside a SEARCH or CYCLE clause a closing parenthesis ends nothing of interest.
            // Without this test the clause's text would be taken for another entry's statement.
            if (--depth > 0 || state == kSearch || state == kCycle) return true;
            // The end of a column list leaves the state at kAfterName, since AS is still to come.
            if (columns) return true;
            // The entry runs from body to just before the closing parenthesis. In " a AS (SELECT
            // 1)" the opening one is at offset 6, so body is 7, the closing one is at 15, and 8
            // bytes are passed on.
            ReadListStatement(text + body, pos - body, level, conn, &shape);
            state = kAfterEntry;
            return true;
        }
        // Tokens inside parentheses do not move the state. ReadListStatement looks at the entry's
        // text again once its end is known.
        if (depth > 0) return true;
        switch (state) {
            case kName:
                if (k == Token::Word && was_first && IsWord(w, n, "recursive")) return true;
                if (k != Token::Word && k != Token::Quoted) return false;
                state = kAfterName;
                return true;
            case kAfterName:
                // A name may take more than one token (U&"...").
                if (k == Token::Word && IsWord(w, n, "as")) state = kAfterAs;
                return true;
            case kAfterAs:
                // NOT and MATERIALIZED leave the state unchanged, so the parenthesis after them
                // still opens the statement. Anything else ends the reading.
                return k == Token::Word && (IsWord(w, n, "not") || IsWord(w, n, "materialized"));
            case kAfterEntry:
                if (k == Token::Comma) {
                    state = kName;
                } else if (k == Token::Word && IsWord(w, n, "search")) {
                    state = kSearch;
                } else if (k == Token::Word && IsWord(w, n, "cycle")) {
                    state = kCycle;
                } else {
                    // Neither a comma nor a clause follows the entry, so this token begins the
                    // main statement. An unrecognised verb or a second WITH leaves main as SELECT
                    // with no place.
                    const int type = k == Token::Word ? VerbType(w, n) : STMT_TYPE_UNKNOWN;
                    if (type != STMT_TYPE_UNKNOWN && type != kVerbWith) {
                        shape.main = type;
                        shape.main_at = w;
                    }
                    // The first word of the main statement settles its type, so the rest of the
                    // text is not walked.
                    return false;
                }
                return true;
            case kSearch:
            case kCycle:
                // Skips the clause up to the word before its last name, SET for SEARCH and USING
                // for CYCLE. The SET inside a CYCLE clause is passed over because its name is not
                // the last one.
                if (k == Token::Word && IsWord(w, n, state == kSearch ? "set" : "using")) state = kClauseName;
                return true;
            case kClauseName:
                if (k != Token::Word && k != Token::Quoted) return false;
                // Back to kAfterEntry after the clause's name, so a CYCLE may follow a SEARCH, and
                // a comma or the main statement may follow either.
                state = kAfterEntry;
                return true;
        }
        return false;
    });
    return shape;
}

}  // namespace

// Gives the statement's type when detail is 1 and its dynamic-function code otherwise. "delete
// from t where id = 1" matches the plain DELETE row and yields STMT_TYPE_DELETE or, through the
// WHERE search, code 19. An unmatched or null text yields STMT_TYPE_UNKNOWN or 0.
int statement_type(const char *statement, int detail, const ConnectionClass *conn) {
    if (!statement) return detail == 1 ? STMT_TYPE_UNKNOWN : 0;
    const char *p = SkipLeading(statement);
    const STMT_TypeEntry *hit = nullptr;
    // The byte after WITH must not continue the word. Reading p[4] stays within the text because
    // the four letters before it have matched.
    if (strncasecmp(p, "WITH", 4) == 0 && !WordByte((unsigned char)p[4])) {
        // A WITH text is what its main statement is, or a change when a
        // statement of its list changes data: neither may be read through a
        // cursor, and each runs once per set of parameters.
        const WithShape shape = ReadWith(p + 4, strlen(p + 4), 0, conn);
        // A change in the list counts only when the main statement is a query. WITH x AS (DELETE
        // ...) INSERT ... is an INSERT, while the same list before a SELECT makes a DELETE.
        const bool change = shape.main == STMT_TYPE_SELECT && shape.change != STMT_TYPE_SELECT;
        const int type = change ? shape.change : shape.main;
        const char *at = change ? shape.change_at : shape.main_at;
        hit = at ? MatchKeyword(at) : nullptr;
        // The type from the tokens holds even when the table has no matching row for it. "merge t"
        // after a WITH finds no MERGE INTO row and is still reported as a MERGE, with code 0.
        if (!hit || hit->type != type) return detail == 1 ? type : 0;
        // The WHERE search below starts at the chosen verb, so a WHERE in front of it does not
        // count.
        p = at;
    } else {
        hit = MatchKeyword(p);
    }
    if (!hit) return detail == 1 ? STMT_TYPE_UNKNOWN : 0;
    int code = hit->code;
    if (hit->type == STMT_TYPE_UPDATE || hit->type == STMT_TYPE_DELETE) {
        // WHERE must start before the last five characters of the text.
        const size_t len = strlen(p);
        for (size_t i = 0; i + 5 < len; i++) {
            if (strncasecmp(p + i, "WHERE", 5) == 0) {
                code = hit->type == STMT_TYPE_UPDATE ? kCodeUpdateWhere : kCodeDeleteWhere;
                break;
            }
        }
    }
    return detail == 1 ? hit->type : code;
}

namespace {

// A name of the settings that keep a session or its transaction read-only,
// as a word or a quoted identifier (the server looks setting names up in
// any letter case).
bool IsReadOnlySetting(const char *w, Token k, size_t n) {
    // A quoted token still carries its marks. Only double quotes make an identifier, so a string
    // literal is refused here, and the marks are cut off before the name is compared.
    if (k == Token::Quoted) {
        if (n < 2 || w[0] != '"' || w[n - 1] != '"') return false;
        w++;
        n -= 2;
    } else if (k != Token::Word) {
        return false;
    }
    return IsWord(w, n, "default_transaction_read_only") || IsWord(w, n, "transaction_read_only");
}

}  // namespace

// Reads each statement of the text and stops at the first that could end read-only mode: SET or
// RESET of one of the two settings, RESET ALL, DISCARD ALL, or READ WRITE among the modes of a
// transaction. The assigned value is not looked at, so SET transaction_read_only = on gives true
// as well.
bool STMT_makes_writable(const char *text, const ConnectionClass *conn) {
    if (!text) return false;
    enum class Verb { Set, Reset, Discard, Begin, Other };
    bool found = false;
    // Per statement: its first word, the tokens read, where the setting's
    // name stands, whether READ WRITE would make it writable.
    Verb verb = Verb::Other;
    size_t index = 0;
    size_t name_at = 0;
    bool modes = false;
    bool after_read = false;
    bool unicode_name = false;
    ForEachToken(text, strlen(text), conn, [&](Token k, size_t pos, size_t n) {
        const char *w = text + pos;
        // A semicolon inside a literal or quoted name belongs to a Quoted token, so only a real
        // separator restarts the count. The verb needs no reset because the next token, with index
        // 0, sets it anew.
        if (k == Token::Other && *w == ';') {
            index = 0;
            modes = after_read = unicode_name = false;
            return true;
        }
        const size_t i = index++;
        const bool word = k == Token::Word;
        // A statement that starts with anything but a listed word becomes Verb::Other. Neither its
        // names nor its modes are then tested.
        if (i == 0) {
            verb = !word                                          ? Verb::Other
                   : IsWord(w, n, "set")                          ? Verb::Set
                   : IsWord(w, n, "reset")                        ? Verb::Reset
                   : IsWord(w, n, "discard")                      ? Verb::Discard
                   : IsWord(w, n, "start") || IsWord(w, n, "begin") ? Verb::Begin
                                                                  : Verb::Other;
            name_at = 1;
            // BEGIN and START take transaction modes directly, so they are watched from the next
            // token on. For SET the modes open only after TRANSACTION or CHARACTERISTICS.
            modes = verb == Verb::Begin;
            return true;
        }
        if (unicode_name) {
            // U&"..." : a name written with escapes is not read; refused.
            found = k == Token::Other && *w == '&';
            // Without the & the u was an ordinary setting name, and the statement is read on as
            // usual.
            unicode_name = false;
            if (found) return false;
        }
        if (i == name_at) {
            switch (verb) {
                case Verb::Set:
                    // SET [SESSION | LOCAL] name, SET SESSION CHARACTERISTICS
                    // AS TRANSACTION modes, SET TRANSACTION modes.
                    if (word && i == 1 && (IsWord(w, n, "session") || IsWord(w, n, "local"))) {
                        // The scope word moves the name one token further. In SET SESSION
                        // CHARACTERISTICS AS TRANSACTION READ WRITE, token 2 is CHARACTERISTICS,
                        // which opens the modes, and WRITE straight after READ then gives true.
                        // The test i == 1 lets one scope word pass, not two.
                        name_at = 2;
                        return true;
                    }
                    [[fallthrough]];
                case Verb::Reset:
                    // ALL is accepted for RESET only, since it puts every setting back, the
                    // read-only ones included.
                    if (IsReadOnlySetting(w, k, n) || (verb == Verb::Reset && word && IsWord(w, n, "all"))) {
                        found = true;
                        return false;
                    }
                    // A bare u may be the start of U&"...", whose parts come as separate tokens.
                    // The next token decides.
                    unicode_name = word && IsWord(w, n, "u");
                    modes = verb == Verb::Set && word &&
                            (IsWord(w, n, "characteristics") || IsWord(w, n, "transaction"));
                    return true;
                case Verb::Discard:
                    // DISCARD ALL resets the session's settings as RESET ALL does; the other forms
                    // of DISCARD leave them alone.
                    found = word && IsWord(w, n, "all");
                    return !found;
                default:
                    break;
            }
        }
        if (modes) {
            if (word && after_read && IsWord(w, n, "write")) {
                found = true;
                return false;
            }
            // Set anew for each token, so WRITE counts only directly after READ. READ ONLY clears
            // the mark again.
            after_read = word && IsWord(w, n, "read");
        }
        return true;
    });
    return found;
}

// ---------------------------------------------------------------------------
// Construction and destruction.

StatementClass *STMT_Constructor() {
    // calloc makes each pointer null and each counter zero, so only fields with another starting
    // value are set below. The connection is still null here; MY_AllocStmt attaches it.
    auto *self = static_cast<StatementClass *>(calloc(1, sizeof(StatementClass)));
    if (!self) return nullptr;
    const pthread_mutexattr_t *attr = getMutexAttr();
    // On failure the block is simply freed. STMT_Destructor must not be used yet, since it would
    // destroy a mutex that was never made.
    if (!attr || pthread_mutex_init(&self->cs, attr) != 0) {
        free(self);
        return nullptr;
    }
    self->status = STMT_ALLOCATED;
    for (int i = 0; i < STMT_MAX_ERRORS; i++) memcpy(self->sqlstate[i], "00000", 6);
    // The four descriptors are part of the statement's own memory. They are torn down in
    // STMT_Destructor by DESC_Destructor and not freed separately.
    InitializeEmbeddedDescriptor(&self->ardi, self, SQL_ATTR_APP_ROW_DESC);
    InitializeEmbeddedDescriptor(&self->apdi, self, SQL_ATTR_APP_PARAM_DESC);
    InitializeEmbeddedDescriptor(&self->irdi, self, SQL_ATTR_IMP_ROW_DESC);
    InitializeEmbeddedDescriptor(&self->ipdi, self, SQL_ATTR_IMP_PARAM_DESC);
    self->statement_type = STMT_TYPE_UNCLASSIFIED;
    self->stmt_size_limit = -1;
    // With -1 the cursor stands before the first row, and STMT_get_bookmark gives 0, one below the
    // first row's bookmark.
    self->currTuple = -1;
    self->rowset_start = -1;
    self->current_col = -1;
    self->data_at_exec = -1;
    self->save_data_at_exec = -1;
    self->current_exec_param = -1;
    self->exec_start_row = -1;
    self->exec_end_row = -1;
    self->exec_current_row = -1;
    self->batch_first_row = -1;
    // Must be -1 and not the zero of calloc: STMT_lobj_read_live and STMT_end_lobj_read treat 0 as
    // an open descriptor.
    self->lobj_fd = -1;
    self->lobj_piece_written = -1;
    self->from_pos = -1;
    self->where_pos = -1;
    self->error_recsize = -1;
    return self;
}

// Detaches the whole result chain from the statement under the connection's lock and frees it
// after the lock is released. result and curres are null afterwards, so a repeated call does
// nothing more.
void STMT_free_results(StatementClass *self) {
    QResultClass *res = self->result;
    ConnectionClass *conn = self->hdbc;
    // The connection's cursor bookkeeping walks its statements' results
    // under its lock: the chain leaves the statement before it is freed.
    // Whether it is live is read there too: another thread's execution
    // changes its status.
    if (conn) pthread_mutex_lock(&conn->cs);
    self->result = nullptr;
    self->curres = nullptr;
    // Without a live connection no cursor close may be attempted.
    const bool live = conn && conn->sock && conn->status != CONN_NOT_CONNECTED &&
                      conn->status != CONN_DOWN;
    if (conn) pthread_mutex_unlock(&conn->cs);
    if (!res) return;
    // Without a live connection each result of the chain loses its connection pointer, so that
    // freeing it cannot send anything to the server.
    if (!live)
        for (QResultClass *r = res; r; r = r->next) r->conn = nullptr;
    QR_Destructor(res, live);
}

// Frees the statement and what it owns, or returns false and leaves it whole while it is
// executing. Work that may talk to the server, such as ending a large-object read or closing the
// plan, needs hdbc and therefore comes before the final free.
bool STMT_Destructor(StatementClass *self) {
    if (!self) return false;
    MYLOG(DEBUG2, "%s: entering self=%p\n", "STMT_Destructor", (void *)self);
    // Old records go first, so after a refusal the executing error is the only one on the
    // statement.
    STMT_clear_error(self);
    if (self->status == STMT_EXECUTING) {
        STMT_set_error(self, 3, "Statement is currently executing a transaction.");
        return false;
    }
    // Ended while the statement still knows its descriptor; this may also commit the transaction
    // opened for the read.
    STMT_end_lobj_read(self, true);
    STMT_free_results(self);
    STMT_initialize_stmts(self, true);
    GDATA_unbind_cols(&self->gdata_info, true);
    PDATA_free_params(&self->pdata_info, 0);
    STMT_free_ti(self);
    free(self->ti_join_type);
    self->ti_join_type = nullptr;
    DESC_Destructor(&self->ardi);
    DESC_Destructor(&self->apdi);
    DESC_Destructor(&self->irdi);
    DESC_Destructor(&self->ipdi);
    STMT_clear_error(self);
    // Actions still queued are released, not run. The queue must be emptied before its array is
    // freed on the next line.
    cancelNeedDataState(self);
    free(self->callbacks);
    self->callbacks = nullptr;
    FreeBindPackage(self);
    free(self->preparedOidTypes);
    // Has the server drop a plan still prepared under this statement. The plan's name may be built
    // from the statement's address, so this has to happen while the statement exists.
    STMT_set_prepared(self, 0);
    // Destroyed only now, after the last step that works on the statement's contents.
    pthread_mutex_destroy(&self->cs);
    free(self);
    return true;
}

// Creates a statement, enters it in the connection's table and gives it the connection's default
// options. Past the argument checks a failure sets *phstmt to null and undoes the steps already
// taken. Diagnostics go on the connection, because the caller has no statement to ask.
RETCODE MY_AllocStmt(HDBC hdbc, HSTMT *phstmt) {
    static const char *const func = "MY_AllocStmt";
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!conn) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    if (!phstmt) {
        DBC_set_fullerror(conn, 45209, "The outputHandle is NULL in SQLAllocStmt", "HY009");
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    StatementClass *stmt = STMT_Constructor();
    if (!stmt) {
        DBC_set_fullerror(conn, 45001, "No more memory to allocate a further SQL-statement",
                          "HY001");
        *phstmt = nullptr;
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    stmt->hdbc = conn;
    // The constructor ran without a connection, so the embedded descriptors receive theirs here.
    stmt->ardi.conn_conn = stmt->apdi.conn_conn = stmt->irdi.conn_conn = stmt->ipdi.conn_conn = conn;
    if (!DBC_add_statement(conn, stmt)) {
        DBC_set_fullerror(conn, 45014, "Maximum number of statements exceeded.", "HY014");
        // The statement never got a slot. Clearing hdbc keeps the destructor from working on a
        // connection that does not know it.
        stmt->hdbc = nullptr;
        STMT_Destructor(stmt);
        *phstmt = nullptr;
        return SQL_ERROR;
    }
    // Two copies are kept: options is the working set, and options_orig is what
    // STMT_recycle_statement later restores from.
    stmt->options = conn->stmtOptions;
    stmt->options_orig = conn->stmtOptions;
    // The connection's row defaults never hold bindings of their own: take
    // the settings, not any array.
    ARDFields *ard = SC_get_ARDF(stmt);
    ARDFields_copy(&conn->ardOptions, ard);
    ard->stmt = stmt;
    ard->bindings = nullptr;
    ard->bookmark = nullptr;
    ard->allocated = 0;
    ard->bindallocated = 0;
    // Bookmark records are made up front for the row and parameter descriptors. STMT_unbind_cols
    // later clears the row one without freeing it.
    if (!ARD_AllocBookmark(ard) || !APD_AllocBookmark(SC_get_APDF(stmt)) ||
        !IPD_AllocBookmark(SC_get_IPDF(stmt))) {
        // Out of the connection's table first, so that no slot points to the freed statement.
        DBC_remove_statement(conn, stmt);
        STMT_Destructor(stmt);
        DBC_set_fullerror(conn, 45001, "No more memory to allocate a further SQL-statement",
                          "HY001");
        *phstmt = nullptr;
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    stmt->phstmt = phstmt;
    // Replaces the -1 of the constructor with the connection's limit.
    stmt->stmt_size_limit = DBC_get_max_query_len(conn);
    *phstmt = stmt;
    return SQL_SUCCESS;
}

// SQL_CLOSE drops the results but keeps the handle, its text and its column bindings. SQL_DROP
// frees the handle. SQL_UNBIND and SQL_RESET_PARAMS touch only the column or the parameter side
// and leave an open result alone.
RETCODE MY_FreeStmt(HSTMT hstmt, SQLUSMALLINT fOption) {
    static const char *const func = "MY_FreeStmt";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    MYLOG(DEBUG2, "%s: entering...hstmt=%p, fOption=%d\n", func, hstmt, (int)fOption);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_clear_error(stmt);
    // A large-object value half read ends before the close looks at the
    // transaction. A refused close fails the call (the handle stays, the
    // value is given up): inside the application's transaction it has
    // aborted that transaction.
    bool close_failed = false;
    if ((fOption == SQL_CLOSE || fOption == SQL_DROP) && !STMT_end_lobj_read(stmt, true, &close_failed)) {
        // Both failures share number and state; close_failed tells a refused close from a
        // transaction that could not be ended.
        STMT_set_fullerror(stmt, 65001,
                           close_failed ? "Could not close large object." : "Could not commit (in-line) a transaction",
                           "HY000");
        STMT_log_error(func, "", stmt);
        return SQL_ERROR;
    }
    switch (fOption) {
        case SQL_CLOSE:
            // The commit comes before recycling, so when it fails the statement keeps its results
            // and status.
            if (!CommitOnClose(stmt)) return SQL_ERROR;
            MYLOG(DEBUG3, "%s(SQL_CLOSE): Commit for large objects\n", func);
            stmt->transition_status = 0;
            if (!STMT_recycle_statement(stmt)) {
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
            }
            return SQL_SUCCESS;
        case SQL_DROP: {
            // Tried before the statement leaves its slot: after a failed commit the handle is
            // still valid and the application may call again.
            if (!CommitOnClose(stmt)) return SQL_ERROR;
            MYLOG(DEBUG3, "%s(SQL_DROP): Commit for large objects\n", func);
            ConnectionClass *conn = stmt->hdbc;
            // An executing statement stays in its slot and is not freed.
            if (stmt->status == STMT_EXECUTING ||
                (conn && !DBC_remove_statement(conn, stmt))) {
                STMT_set_fullerror(stmt, 45010, "Statement is currently executing a transaction.",
                                   "HY010");
                return SQL_ERROR;
            }
            // The statement has left its connection by now. After this call the pointer is dead,
            // so nothing may be logged or set on it.
            STMT_Destructor(stmt);
            return SQL_SUCCESS;
        }
        case SQL_UNBIND:
            STMT_unbind_cols(stmt);
            return SQL_SUCCESS;
        case SQL_RESET_PARAMS:
            // Option 0 also resets the range of parameter rows to execute; recycling passes 1 and
            // leaves that range as it is.
            STMT_free_params(stmt, 0);
            return SQL_SUCCESS;
        default:
            STMT_set_fullerror(stmt, 45092, "Invalid option passed to FreeStmt.", "HY092");
            return SQL_ERROR;
    }
}

// Ties the open large object to the transaction it was opened in. One is added so that 0 can mean
// unclaimed even when the connection's serial is 0: serial 7 is stored as 8.
void STMT_claim_lobj_read(StatementClass *self) {
    if (self->hdbc) self->lobj_trans_serial = self->hdbc->trans_serial + 1;
}

// Tells whether a read is still there to be ended, and forgets one whose transaction is over.
// Callers may use the descriptor only after it returned true.
bool STMT_lobj_read_live(StatementClass *self) {
    if (self->lobj_fd < 0 && !self->lobj_inline_trans) return false;
    // A descriptor nobody claimed (a value sent at execution) is closed as it is.
    if (self->lobj_trans_serial == 0) return true;
    const ConnectionClass *conn = self->hdbc;
    // Both conditions are needed: a transaction is open, and it is the one claimed. A read claimed
    // at serial 7 holds 8, and once the serial is 8 the sum is 9, so the read counts as gone.
    if (conn && CC_is_in_trans(conn) && conn->trans_serial + 1 == self->lobj_trans_serial) return true;
    // The server closes large-object descriptors when their transaction ends. The fields are just
    // cleared, since a close sent now could hit another object under the same number.
    self->lobj_fd = -1;
    self->lobj_remote = 0;
    self->lobj_inline_trans = 0;
    self->lobj_trans_serial = 0;
    return false;
}

// Closes the descriptor, then ends the transaction if it was opened for this read alone. True
// means that nothing was open or that each step worked. close_failed separates a refused close
// from a failed commit or rollback.
bool STMT_end_lobj_read(StatementClass *self, bool ok, bool *close_failed) {
    ConnectionClass *conn = self->hdbc;
    // Set before the early return, so the caller finds a defined value even when nothing was open.
    if (close_failed) *close_failed = false;
    if (!STMT_lobj_read_live(self)) return true;
    self->lobj_trans_serial = 0;
    // A close the server refused is a failure in any transaction: in the
    // application's it has aborted that transaction.
    bool closed = true;
    if (self->lobj_fd >= 0) {
        if (conn && lob_close_dblink(conn, self->lobj_fd, self->lobj_remote != 0) < 0) closed = false;
        self->lobj_fd = -1;
    }
    if (close_failed) *close_failed = !closed;
    self->lobj_remote = 0;
    // A transaction that is not the read's own belongs to the application and stays open; only the
    // result of the close is reported.
    if (!self->lobj_inline_trans) return closed;
    self->lobj_inline_trans = 0;
    if (!conn || !CC_is_in_trans(conn)) return closed;
    // Commits only if the caller had success and the close was accepted, and rolls back otherwise.
    // The function still returns false after a refused close, even when the rollback succeeds.
    const bool ended = ((ok && closed) ? DBC_commit_own(conn) : DBC_abort_own(conn)) != 0;
    return closed && ended;
}

// Brings a used statement back to STMT_READY so that its text can run again: results, parse data
// and row positions go, the text and column bindings stay. An executing statement is refused
// before anything is released.
bool STMT_recycle_statement(StatementClass *self) {
    if (!self) return false;
    ConnectionClass *conn = self->hdbc;
    STMT_clear_error(self);
    switch (self->status) {
        // A statement that was never used has nothing to release and keeps its status.
        case STMT_ALLOCATED:
            return true;
        case STMT_PREMATURE:
            // Applies only to a query that ran early to describe itself, in a transaction with
            // autocommit off, and where the connection does not disallow premature execution.
            if (conn && !CC_is_in_autocommit(conn) && CC_is_in_trans(conn) &&
                (self->miscinfo & STMT_MISC_QUERY) && conn->connInfo.disallow_premature <= 0)
                // Before 4.1 this rolls back the application's transaction:
                // marked, so its commit fails.
                DBC_abort_after_failure(conn);
            break;
        case STMT_READY:
        case STMT_FINISHED:
            break;
        case STMT_EXECUTING:
            STMT_set_fullerror(self, 45010, "Statement is currently executing a transaction.",
                               "HY010");
            return false;
        default:
            STMT_set_fullerror(self, 65000, "An internal error occured while recycling statements",
                               "HY000");
            return false;
    }
    // Must come before lobj_fd is overwritten with -1 further down, or an open descriptor could no
    // longer be closed.
    STMT_end_lobj_read(self, true);
    STMT_free_ti(self);
    IRDFields_free(&self->irdi.irdopts);
    self->parse_status = 0;
    self->updatable = 0;
    STMT_free_results(self);
    self->inaccurate_result = 0;
    self->status = STMT_READY;
    self->manual_result = 0;
    self->currTuple = -1;
    self->rowset_start = -1;
    self->current_col = -1;
    self->bind_row = 0;
    self->last_fetch_count = 0;
    self->last_fetch_count_include_ommitted = 0;
    STMT_clear_error(self);
    self->lobj_fd = -1;
    STMT_free_params(self, 1);
    // false keeps the application's statement text and execute_statement; only the texts built for
    // one execution are dropped.
    STMT_initialize_stmts(self, false);
    cancelNeedDataState(self);
    // These seven options return to the values in options_orig. Fields not named here, such as
    // retrieve_data, keep their current value.
    const StatementOptions &o = self->options_orig;
    self->options.scroll_concurrency = o.scroll_concurrency;
    self->options.cursor_type = o.cursor_type;
    self->options.keyset_size = o.keyset_size;
    self->options.maxLength = o.maxLength;
    self->options.maxRows = o.maxRows;
    self->options.simulate_cursor = o.simulate_cursor;
    self->options.query_timeout = o.query_timeout;
    return true;
}

// Releases the texts built for execution and the bind package, and with true also the statement's
// own texts, as the destructor asks. It returns 0 in every case.
int STMT_initialize_stmts(StatementClass *self, bool initializeOriginal) {
    if (initializeOriginal) {
        free(self->statement);
        self->statement = nullptr;
        free(self->execute_statement);
        self->execute_statement = nullptr;
    }
    free(self->stmt_with_params);
    self->stmt_with_params = nullptr;
    // Length and allocated size fall together with the pointer, so no later step can take the
    // freed buffer's size for usable room.
    self->stmt_with_params_len = 0;
    self->stmt_with_params_allocsize = 0;
    free(self->load_statement);
    self->load_statement = nullptr;
    FreeBindPackage(self);
    return 0;
}

// Gives up a set of parameter rows collected for batch execution. The package and its buffers stay
// allocated; only the contents are dropped.
void STMT_forget_row_set(StatementClass *self) {
    self->batch_execute = 0;
    self->bind_paramset_size = 0;
    self->batch_first_row = -1;
    BindPackage *pkg = self->bind_package;
    if (!pkg) return;
    // The values may be secrets: they do not outlive the rows given up.
    if (pkg->param_value && pkg->param_value_len > 0) memset(pkg->param_value, 0, (size_t)pkg->param_value_len);
    // Cleared only after the wipe above, which needs the old length to know how many bytes to
    // overwrite.
    pkg->param_value_len = 0;
}

// Passes option on to the three parameter stores and resets the data-at-execution positions in
// either case. The row range of a parameter array is reset only for option 0.
void STMT_free_params(StatementClass *self, char option) {
    APD_free_params(SC_get_APDF(self), option);
    IPD_free_params(SC_get_IPDF(self), option);
    PDATA_free_params(&self->pdata_info, option);
    self->data_at_exec = -1;
    self->save_data_at_exec = -1;
    self->current_exec_param = -1;
    self->put_data = 0;
    if (option == 0) {
        self->exec_start_row = -1;
        self->exec_end_row = -1;
        self->exec_current_row = -1;
    }
}

// Forgets the application's column buffers. The bookmark record made by MY_AllocStmt stays
// allocated and only loses its three pointers, so it can be bound again. The result is true in
// every case.
bool STMT_unbind_cols(StatementClass *self) {
    ARDFields *opts = SC_get_ARDF(self);
    ARD_unbind_cols(opts, false);
    GDATA_unbind_cols(&self->gdata_info, false);
    if (opts->bookmark) {
        opts->bookmark->buffer = nullptr;
        opts->bookmark->used = nullptr;
        opts->bookmark->indicator = nullptr;
    }
    return true;
}

// The ntab entries are freed before the array that holds them. The count drops to 0 in any case,
// so it never outlives the array.
void STMT_free_ti(StatementClass *self) {
    if (self->ti) {
        for (int i = 0; i < self->ntab; i++) free(self->ti[i]);
        free(self->ti);
        self->ti = nullptr;
    }
    self->ntab = 0;
}

// ---------------------------------------------------------------------------
// Execution support.

void STMT_pre_execute(StatementClass *self) {
    if (!self || self->status != STMT_READY) return;
    self->miscinfo = 0;
    STMT_set_hold_uncommitted(self, false);
    // A query is described by executing it early; its real result is kept
    // when the text ran as a query.
    if (self->statement_type == STMT_TYPE_SELECT) {
        // Raised only around this call, so that MY_Execute can tell a describing run from one the
        // application asked for.
        self->pre_executing = 1;
        const RETCODE rc = MY_Execute(self, 0);
        self->pre_executing = 0;
        // A failed execution describes nothing; its diagnostics stay.
        if (rc == SQL_ERROR) return;
        // Marks the result as obtained ahead of the application's own execution.
        // STMT_recycle_statement treats this status apart from STMT_FINISHED.
        if (self->status == STMT_FINISHED) self->status = STMT_PREMATURE;
        if (self->miscinfo & STMT_MISC_QUERY) return;
    }
    // Other statements, and a SELECT that did not run as a query, get an empty result in place of
    // a real one. inaccurate_result is set below to mark it as such.
    QResultClass *res = QR_Constructor();
    if (!res) return;
    res->status = OBRES_TUPLES_OK;
    STMT_free_results(self);
    self->result = res;
    self->curres = res;
    self->inaccurate_result = 1;
    self->status = STMT_PREMATURE;
}

void STMT_set_prepared(StatementClass *self, char prepared) {
    // An unchanged flag sends nothing, so a statement that was never prepared can be destroyed
    // without any exchange with the server.
    if (!self || self->prepared == prepared) return;
    ConnectionClass *conn = self->hdbc;
    // Under the connection's lock: an exchange of another thread ends first,
    // and the plan's Close then goes out, never skipped for it.
    DBC_Lock lock(conn);
    // Only the change to 0 on a connected session has a plan to drop; in other cases just the flag
    // changes.
    if (prepared == 0 && conn && conn->status == CONN_CONNECTED && conn->sock) {
        if (conn->connInfo.use_extended_protocol > 0 && COL_conn_protocol(conn) >= COL_PROTOCOL_3) {
            // Close with its Sync: a later Parse of the same name must not
            // find the old plan.
            DBC_send_close(conn, self, 'S', 1);
        } else {
            // On the simple path the plan is named after the statement's address, so the same
            // statement must still exist to form the name. The answer is discarded, and the flag
            // is cleared whatever it said.
            char plan[64];
            snprintf(plan, sizeof plan, "DEALLOCATE _PLAN%p", (void *)self);
            QResultClass *res = DBC_send_query(conn, plan, nullptr, 0);
            QR_Destructor(res, false);
        }
    }
    self->prepared = prepared;
}

// Returns the offset found in sql, or -1 when there is none or the statement is not an INSERT,
// UPDATE or DELETE. Alongside it records how many of the application's markers are targets.
intptr_t STMT_find_returning_into(StatementClass *self, const char *sql) {
    if (!self) return -1;
    // Cleared before any return, so values from an earlier text do not survive.
    self->isdmlwith_retuning_into = 0;
    self->returning_into_targets = 0;
    if (!sql || (self->statement_type != STMT_TYPE_INSERT && self->statement_type != STMT_TYPE_UPDATE &&
                 self->statement_type != STMT_TYPE_DELETE))
        return -1;
    const int64_t into = QP_find_returning_into(sql, self->hdbc);
    if (into < 0) return -1;
    self->isdmlwith_retuning_into = 1;
    // The targets are the application's markers: a text built from the
    // statement has left them out already.
    const char *text = self->statement ? self->statement : sql;
    // An offset is good only for the text it was found in. When sql is a rebuilt text, the search
    // is repeated in the statement's own.
    const int64_t at = text == sql ? into : QP_find_returning_into(text, self->hdbc);
    if (at >= 0) {
        const ConnectionClass *conn = self->hdbc;
        const char *rest = text + at;
        // Counting starts at the offset found, so the markers before it are left out: in "insert
        // into t values (?) returning id into ?" the result is 1.
        self->returning_into_targets = SC_count_parameter_markers(
            rest, strlen(rest), conn ? DBC_client_ccsc(conn) : 0, conn ? DBC_backslash_escapes(conn) : false);
    }
    return (intptr_t)into;
}

// Without a statement the answer comes from the connection's protocol and its default for
// server-side prepare. With one, the statement's type and option decide, and procedure calls go by
// server version.
char CanGetParamInfo(ConnectionClass *hdbc, StatementClass *hstmt) {
    if (!hstmt) {
        return hdbc && COL_conn_protocol(hdbc) > COL_PROTOCOL_3 && hdbc->stmtOptions.use_server_prepare
                   ? 1
                   : 0;
    }
    const ConnectionClass *conn = hstmt->hdbc;
    if (!conn) return 0;
    const int t = hstmt->statement_type;
    if (COL_conn_protocol(conn) > COL_PROTOCOL_3 && hstmt->options.use_server_prepare) {
        // The range test relies on the type numbers from STMT_TYPE_SELECT to STMT_TYPE_DELETE
        // being consecutive. A new type numbered between them would be included.
        if (t >= STMT_TYPE_SELECT && t <= STMT_TYPE_DELETE) return 1;
        if (t == STMT_TYPE_MERGE && hdbc && hdbc->connInfo.merge_support_prepare > 0) return 1;
    }
    if (t != STMT_TYPE_PROCCALL && t != STMT_TYPE_PROCCALL_RET) return 0;
    // Procedure calls qualify from 4.1 up to but not including 5.1, and again from 6.1: 5.0 gives
    // 1, 5.1 and 6.0 give 0.
    const bool v41_to_51 = DBC_version_ge(conn, 4, 1, 0) && !DBC_version_ge(conn, 5, 1, 0);
    return (v41_to_51 || DBC_version_ge(conn, 6, 1, 0)) ? 1 : 0;
}

// The clock is read at the first call and kept, so later calls for the same statement see one time
// until stmt_time is 0 again. A null statement gets the current time.
time_t STMT_get_time(StatementClass *stmt) {
    if (!stmt) return time(nullptr);
    if (stmt->stmt_time == 0) stmt->stmt_time = time(nullptr);
    return stmt->stmt_time;
}

// Bookmarks count from 1 while rows count from 0: row 0 has bookmark 1, and the position before
// the first row gives 0.
intptr_t STMT_get_bookmark(const StatementClass *self) { return self->currTuple + 1; }

void STMT_set_query_timeout(StatementClass *self, uint32_t query_timeout) {
    if (!self || !self->hdbc) return;
    char sql[64];
    // The server takes a bare number for this setting as milliseconds, and 0 switches the limit
    // off.
    snprintf(sql, sizeof sql, "set statement_timeout to %u", query_timeout);
    QR_Destructor(DBC_send_query(self->hdbc, sql, nullptr, 0), false);
}

// ---------------------------------------------------------------------------
// Diagnostics.

void STMT_set_error(StatementClass *self, int32_t number, const char *message) {
    // Once the table is full further records are dropped and the earlier ones kept.
    if (!self || self->err_count < 0 || self->err_count >= STMT_MAX_ERRORS) return;
    const int i = self->err_count;
    free(self->__error_message[i]);
    self->__error_message[i] = CopyText(message);
    self->__error_number[i] = number;
    self->err_count++;
    // Tells STMT_get_error that the newest record has yet to be completed from the current result.
    self->errormsg_created = 0;
}

// Returns 0 when the record was added, 1 when the table is full, and -1 for a null statement or a
// state that is not five characters long.
int STMT_set_fullerror(StatementClass *self, int32_t number, const char *message,
                       const char *sqlstate) {
    if (!self) return -1;
    if (self->err_count < 0) self->err_count = 0;
    if (self->err_count >= STMT_MAX_ERRORS) return 1;
    const int i = self->err_count;
    free(self->__error_message[i]);
    self->__error_message[i] = CopyText(message);
    self->__error_number[i] = number;
    // With an unusable state err_count stays as it was. The slot just written does not count as a
    // record, and the next one overwrites it.
    if (!sqlstate || strlen(sqlstate) != 5) return -1;
    memcpy(self->sqlstate[i], sqlstate, 6);
    self->err_count++;
    self->errormsg_created = 0;
    return 0;
}

void STMT_set_errornumber(StatementClass *self, int32_t number) {
    // The record starts without text; compose_record can supply it from the server's answer.
    STMT_set_error(self, number, nullptr);
}

void STMT_set_errormsg(StatementClass *self, const char *message) {
    if (!self) return;
    // Changes the text of the newest record and keeps its number. When there is none yet, a record
    // with number 0 is made to carry it.
    if (self->err_count <= 0) {
        STMT_set_error(self, 0, message);
        return;
    }
    const int i = self->err_count - 1;
    free(self->__error_message[i]);
    self->__error_message[i] = CopyText(message);
    self->errormsg_created = 0;
}

void STMT_clear_error(StatementClass *self) {
    if (!self) return;
    // Goes over every slot and not just the counted ones, since text may also sit in a slot that
    // was written but never counted.
    for (int i = 0; i < STMT_MAX_ERRORS; i++) ResetRecord(self, i);
    self->err_count = 0;
    self->errormsg_created = 0;
    self->errorpos = 0;
    self->error_recsize = -1;
    self->diag_row_count = 0;
}

// Appends the newest record of from to those of self. Its older records stay behind, and nothing
// is added when from has none.
void STMT_error_copy(StatementClass *self, StatementClass *from) {
    if (!self || !from || self->err_count >= STMT_MAX_ERRORS) return;
    // The source's newest record takes the server's state and text when it
    // is first read: make it before copying.
    if (!from->errormsg_created) STMT_get_error(from, nullptr, nullptr, nullptr, from->err_count);
    if (from->err_count <= 0) return;
    const int j = from->err_count - 1;
    const int i = self->err_count;
    free(self->__error_message[i]);
    self->__error_message[i] = CopyText(from->__error_message[j]);
    self->__error_number[i] = from->__error_number[j];
    memcpy(self->sqlstate[i], from->sqlstate[j], 6);
    self->err_count++;
    // The copied record counts as the newest of self and is completed against self's own result
    // when first read.
    self->errormsg_created = 0;
}

void STMT_full_error_copy(StatementClass *self, StatementClass *from) {
    if (!self || !from || self->err_count >= STMT_MAX_ERRORS) return;
    // The source's newest record takes the server's state when it is first
    // read: make it before copying.
    if (!from->errormsg_created) STMT_get_error(from, nullptr, nullptr, nullptr, from->err_count);
    // Composed directly from the source's current result, so the new record owns this string.
    // Unlike STMT_error_copy, a record is added even when the source has none.
    char *msg = STMT_create_errormsg(from);
    const int i = self->err_count;
    free(self->__error_message[i]);
    self->__error_message[i] = msg;
    if (from->err_count > 0) {
        self->__error_number[i] = from->__error_number[from->err_count - 1];
        memcpy(self->sqlstate[i], from->sqlstate[from->err_count - 1], 6);
    }
    self->err_count++;
    // The text is complete already; leaving this at 0 would have it composed a second time.
    self->errormsg_created = 1;
}

namespace {

// The newest record's text composed from the answer `res` (the current
// result, or the failed answer the record speaks for): its message, or the
// newest record's own, or its notice; the connection's newest text when the
// answer had no message, and the socket's. The connection's records are
// spent with it.
char *compose_errormsg(StatementClass *self, const QResultClass *res) {
    std::string msg;
    bool detailed = false;
    if (res && res->message) {
        const char *m = res->message;
        while (*m == ' ') m++;
        msg = m;
        detailed = true;
    } else if (self->err_count > 0 && self->__error_message[self->err_count - 1]) {
        msg = self->__error_message[self->err_count - 1];
    }
    // The notice is used only when neither the answer nor the newest record offered any text.
    if (msg.empty() && res && res->notice) msg = res->notice;
    // Trimmed before the additions and once more after them, so the result never exceeds
    // STMT_MAX_ERRORMSG bytes.
    if (msg.size() > STMT_MAX_ERRORMSG) msg.resize(STMT_MAX_ERRORMSG);
    ConnectionClass *conn = self->hdbc;
    if (conn) {
        // Empty parts are skipped, so no separator is left dangling: "a" followed by the socket's
        // "b" becomes "a", a semicolon, a line break and "b".
        auto append = [&msg](const char *t) {
            if (!t || !*t) return;
            msg += ";\n";
            msg += t;
        };
        // Under the connection's lock: another thread's transaction call
        // writes its records meanwhile.
        DBC_Lock records(conn);
        if (!detailed && conn->err_count > 0) append(conn->__error_message[conn->err_count - 1]);
        if (conn->sock) append(conn->sock->errormsg);
        // The connection's records now live on in this text. Left in place, they would turn up
        // again in the next message composed on the same connection.
        DBC_clear_error(conn);
    }
    if (msg.size() > STMT_MAX_ERRORMSG) msg.resize(STMT_MAX_ERRORMSG);
    // No text at all is given as null, which compose_record takes as a reason not to create a
    // record.
    if (msg.empty()) return nullptr;
    return strdup(msg.c_str());
}

// Makes the newest record whole from the answer `res`: its text (above),
// and the answer's SQLSTATE when it carries a notice or a server error.
void compose_record(StatementClass *self, const QResultClass *res) {
    char *msg = compose_errormsg(self, res);
    // With no record yet, index 0 is used, the slot the first record will occupy.
    const int newest = self->err_count > 0 ? self->err_count - 1 : 0;
    if (res && res->notice) {
        const char *from = res->sqlstate;
        // Below protocol 3 the state is taken from the first characters of the notice itself,
        // after any blanks.
        if (self->hdbc && COL_conn_protocol(self->hdbc) < COL_PROTOCOL_3) {
            from = res->notice;
            while (*from == ' ') from++;
        }
        CopyState(self->sqlstate[newest], from);
        // A notice alone is enough to make a record, so a successful statement can still report
        // one.
        if (self->err_count == 0) self->err_count = 1;
    }
    // A server error's state replaces the one taken from a notice; an empty or "00000" state
    // leaves it alone.
    if (res && res->message && res->sqlstate[0] && strcmp(res->sqlstate, "00000") != 0) {
        CopyState(self->sqlstate[newest], res->sqlstate);
    }
    if (self->err_count == 0) {
        if (msg) {
            ResetRecord(self, 0);
            self->__error_message[0] = msg;
            self->err_count = 1;
        }
    } else {
        // The old text may be freed only now, because compose_errormsg can have copied from it.
        // The record takes ownership of msg, which may be null.
        free(self->__error_message[self->err_count - 1]);
        self->__error_message[self->err_count - 1] = msg;
    }
    self->errormsg_created = 1;
    self->errorpos = 0;
    self->error_recsize = -1;
}

}  // namespace

char *STMT_create_errormsg(StatementClass *self) {
    if (!self) return nullptr;
    // The caller owns the returned string and must free it. The call also clears the connection's
    // records, so a second one may return less.
    return compose_errormsg(self, self->curres);
}

void STMT_set_result_error(StatementClass *self, int32_t number, const QResultClass *res) {
    if (!self) return;
    const int32_t before = self->err_count;
    STMT_set_errornumber(self, number);
    // The count stays the same when the table was full. Composing then would overwrite an older
    // record that belongs to another failure.
    if (self->err_count != before) compose_record(self, res);
}

bool STMT_get_error(StatementClass *self, int32_t *number, char **message, char **sqlstate,
                    int RecNumber) {
    if (!self) return false;
    // The newest record is completed on first read, so a server error gets its text and state only
    // when someone asks.
    if (!self->errormsg_created) compose_record(self, self->curres);
    if (self->err_count <= 0 || RecNumber > self->err_count) return false;
    // Records are numbered from 1, and a number below 1 means the newest. With three records, 0
    // picks index 2, 2 picks index 1, and 4 has already returned false. The pointers handed out
    // belong to the statement and end with the next change of its records.
    const int i = RecNumber < 1 ? self->err_count - 1 : RecNumber - 1;
    if (number) *number = self->__error_number[i];
    if (message) *message = self->__error_message[i];
    if (sqlstate) *sqlstate = self->sqlstate[i];
    return true;
}

void STMT_log_error(const char *func, const char *desc, const StatementClass *self) {
#define NULLCHECK(a) ((a) ? (a) : "(NULL)")
    if (!self) {
        MYLOG(ERROR, "INVALID STATEMENT HANDLE ERROR: func = %s, desc = '%s'\n", OrNull(func),
              OrNull(desc));
        return;
    }
    // Only the newest record is logged at error level. The state of the statement and its result
    // follows at debug level.
    if (self->err_count > 0) {
        const int i = self->err_count - 1;
        MYLOG(ERROR, "STATEMENT ERROR: func=%s, desc='%s', errnum=%d, errmsg='%s'\n", OrNull(func),
              OrNull(desc), self->__error_number[i], OrNull(self->__error_message[i]));
    }
    const char *ind = "                 ";
    const ARDFields *ard = &self->ard->ardopts;
    const APDFields *apd = &self->apd->apdopts;
    MYLOG(DEBUG3, "%s------------------------------------------------------------\n", ind);
    MYLOG(DEBUG3, "%shdbc=%u, stmt=%u, result=%u\n", ind, (unsigned)(uintptr_t)self->hdbc,
          (unsigned)(uintptr_t)self, (unsigned)(uintptr_t)self->result);
    MYLOG(DEBUG3, "%smanual_result=%d, prepare=%d, internal=%d\n", ind, self->manual_result,
          self->prepare, self->internal);
    MYLOG(DEBUG3, "%sbindings=%u, bindings_allocated=%d\n", ind,
          (unsigned)(uintptr_t)ard->bindings, ard->allocated);
    MYLOG(DEBUG3, "%sparameters=%u, parameters_allocated=%d\n", ind,
          (unsigned)(uintptr_t)apd->parameters, apd->allocated);
    MYLOG(DEBUG3, "%sstatement_type=%d, statement='%s'\n", ind, self->statement_type,
          NULLCHECK(self->statement));
    MYLOG(DEBUG3, "%sstmt_with_params='%s'\n", ind, NULLCHECK(self->stmt_with_params));
    MYLOG(DEBUG3, "%sdata_at_exec=%d, current_exec_param=%d, put_data=%d\n", ind,
          self->data_at_exec, self->current_exec_param, self->put_data);
    MYLOG(DEBUG3, "%scurrTuple=%d, current_col=%d, lobj_fd=%d\n", ind, (int)self->currTuple,
          self->current_col, self->lobj_fd);
    // The extended fetch keeps a rowset size of its own, so the logged value follows the kind of
    // fetch in use.
    const unsigned rowset = self->transition_status == STMT_TRANSITION_EXTENDED_FETCH
                                ? ard->size_of_rowset_odbc2
                                : ard->size_of_rowset;
    MYLOG(DEBUG3,
          "%smaxRows=%d, rowset_size=%u, keyset_size=%d, cursor_type=%d, scroll_concurrency=%d\n",
          ind, self->options.maxRows, rowset, self->options.keyset_size, self->options.cursor_type,
          self->options.scroll_concurrency);
    MYLOG(DEBUG3, "%scursor_name='%s'\n", ind, self->cursor_name);
    MYLOG(DEBUG3, "%s----------------QResult Info -------------------------------\n", ind);
    if (const QResultClass *res = self->result) {
        MYLOG(DEBUG3, "%sfields=%u, manual_tuples=%u, backend_tuples=%u, tupleField=%d, conn=%u\n",
              ind, (unsigned)(uintptr_t)res->fields, (unsigned)(uintptr_t)res->manual_tuples,
              (unsigned)(uintptr_t)res->backend_tuples, (int)(uintptr_t)res->tupleField,
              (unsigned)(uintptr_t)res->conn);
        MYLOG(DEBUG3, "%sfetch_count=%d, num_total_rows=%d, num_fields=%d, cursor='%s'\n", ind,
              (int)res->fetch_count, (int)res->num_total_rows, res->num_fields,
              NULLCHECK(res->cursor));
        MYLOG(DEBUG3, "%smessage='%s', command='%s', notice='%s'\n", ind, NULLCHECK(res->message),
              NULLCHECK(res->command), NULLCHECK(res->notice));
        MYLOG(DEBUG3, "%sstatus=%d, inTuples=%d\n", ind, res->status, res->inTuples);
    }
    DBC_log_error(func, desc, self->hdbc);
#undef NULLCHECK
}

// ---------------------------------------------------------------------------
// Need-data queue.

int enqueueNeedDataCallback(StatementClass *stmt, NeedDataCallfunc func, void *data,
                            NeedDataReleasefunc release) {
    // Returns the new number of queued actions, or -1 when nothing was queued. After a success the
    // queue owns data and releases it with free, so it must come from malloc. After -1 it still
    // belongs to the caller.
    if (!stmt) return -1;
    if (stmt->num_callbacks >= stmt->allocated_callbacks) {
        // The capacity is a 16-bit number, so growth that would pass UINT16_MAX is refused before
        // it can wrap round to a small value.
        if (stmt->allocated_callbacks > UINT16_MAX - STMT_CALLBACK_STEP) return -1;
        const size_t n = (size_t)stmt->allocated_callbacks + STMT_CALLBACK_STEP;
        auto *grown =
            static_cast<NeedDataCallback *>(realloc(stmt->callbacks, n * sizeof(NeedDataCallback)));
        // A failed realloc leaves the old array valid, and the actions already queued stay in
        // place.
        if (!grown) return -1;
        stmt->callbacks = grown;
        stmt->allocated_callbacks = (uint16_t)n;
    }
    stmt->callbacks[stmt->num_callbacks].func = func;
    stmt->callbacks[stmt->num_callbacks].data = data;
    stmt->callbacks[stmt->num_callbacks].release = release;
    stmt->num_callbacks++;
    MYLOG(DEBUG3, "enqueueNeedDataCallack stmt=%x, func=%x, count=%d\n",
          (unsigned)(uintptr_t)stmt, (unsigned)(uintptr_t)func, stmt->num_callbacks);
    return stmt->num_callbacks;
}

// Runs the queued actions in the order they were added, handing each the result of the one before.
// SQL_NEED_DATA stops the loop with the rest still queued, to be resumed by a later call.
RETCODE dequeueNeedDataCallback(RETCODE retcode, StatementClass *stmt) {
    if (!stmt) return retcode;
    MYLOG(DEBUG3, "dequeueNeedDataCallback ret = %d count = %d\n", retcode, stmt->num_callbacks);
    RETCODE ret = retcode;
    // Drained iteratively: each action decides with its result whether the
    // next one runs.
    while (ret != SQL_NEED_DATA && stmt->num_callbacks > 0) {
        // Copied and taken off the queue before it runs, because an action may queue another one,
        // and the realloc in that step can move the array.
        const NeedDataCallback cb = stmt->callbacks[0];
        stmt->num_callbacks--;
        if (stmt->num_callbacks > 0)
            memmove(stmt->callbacks, stmt->callbacks + 1,
                    stmt->num_callbacks * sizeof(NeedDataCallback));
        ret = cb.func ? cb.func(ret, cb.data) : ret;
        // Freed even when the action asks for more data. One that has to continue later must have
        // queued a fresh entry with its own data.
        free(cb.data);
    }
    return ret;
}

// Drops the queued actions without running them, for a statement that is recycled or destroyed in
// the middle of data at execution.
void cancelNeedDataState(StatementClass *stmt) {
    if (!stmt) return;
    // Each entry leaves the queue before its release runs.
    while (stmt->num_callbacks > 0) {
        const NeedDataCallback cb = stmt->callbacks[0];
        stmt->num_callbacks--;
        if (stmt->num_callbacks > 0)
            memmove(stmt->callbacks, stmt->callbacks + 1, stmt->num_callbacks * sizeof(NeedDataCallback));
        // release gives up only what data refers to. The block itself is freed on the next line,
        // so release must not free it too.
        if (cb.release) cb.release(cb.data);
        free(cb.data);
    }
    stmt->execute_delegate = nullptr;
}
