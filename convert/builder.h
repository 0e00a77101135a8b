// The statement builder's two records: QueryParse, where the scanner stands
// in the application's SQL text, and QueryBuild, the growing output text and
// the context of one build; their set-up, growth and release; and
// inner_process_tokens, the scanner that consumes the text one byte per call.
//
// The scanner knows the server's lexical forms that can hide a parameter
// marker or a quote: single-quoted literals (with E'' literals, where a
// backslash always escapes), double-quoted identifiers, dollar-quoted
// strings, line comments (--) and nestable block comments (/* */). Nothing
// inside one of those is ever a marker, a brace or a literal boundary, so the
// text the server reads and the text the builder rewrote agree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/multibyte.h"

struct StatementClass;
struct ConnectionClass;
struct APDFields;
struct IPDFields;
struct PutDataInfo;
struct BindPackage;

// Room kept for the current word outside quotes (63 bytes and a NUL).
#define QP_TOKEN_SAVE_SIZE 64
// Buffers grow to the smallest QB_GROWTH_BASE x 2^k above the size needed.
#define QB_GROWTH_BASE 4096
// Room of the nested build made for the text inside an escape's parentheses.
#define QB_NESTED_SIZE 1024
// Longest dollar-quote tag the scanner accepts, delimiters included. A longer
// tag is refused rather than guessed at.
#define QP_DOLLAR_TAG_MAX 64

// The error number of every builder failure of its own.
#define QB_ERROR_NUMBER 65001

// Scanner flags (QueryParse::flags).
#define FLGP_PREPARE_DUMMY_CURSOR 1u
#define FLGP_CURSOR_CHECK_OK 2u
#define FLGP_SELECT_INTO 4u
#define FLGP_SELECT_FOR_UPDATE 8u

// Build flags (QueryBuild::flags).
#define FLGB_PRE_EXECUTING 1u
#define FLGB_INACCURATE_RESULT 2u
#define FLGB_CREATE_KEYSET 4u
#define FLGB_KEYSET_DRIVEN 8u
#define FLGB_BUILD_PREPARE_STATEMENT 0x10u

// The all-ones result of a failed QP_initialize / QB_initialize /
// enlarge_query_statement (the size limit forbids the growth).
#define QB_SIZE_FAILED SIZE_MAX

struct QueryParse {
    const char *statement;
    int32_t statement_type;
    size_t opos;
    int64_t from_pos;
    int64_t where_pos;
    uint32_t stmt_len;
    int32_t in_quote;
    int32_t in_dquote;
    int32_t in_escape;
    char token_save[QP_TOKEN_SAVE_SIZE];
    int32_t token_len;
    int32_t prev_token_end;
    int32_t proc_no_param;
    size_t declare_pos;
    uint32_t flags;
    encoded_str encstr;
    int32_t expose_hidden_columns;
    // The lexical forms beyond quotes and identifiers; all 0 outside them.
    int32_t in_estring;        // the open literal is an E'' literal
    int32_t in_line_comment;   // inside -- up to the line end
    int32_t comment_depth;     // nesting depth of /* */ comments
    int32_t in_dollar;         // inside a dollar-quoted string
    size_t dollar_tag_pos;     // where its opening tag starts in statement
    size_t dollar_tag_len;     // its length, both '$' included
};

struct QueryBuild {
    char *query_statement;  // owned; NULL with a bind package or after a failure
    size_t str_size_limit;  // 0: none
    size_t str_alsize;
    size_t npos;
    int64_t current_row;
    int32_t param_number;
    APDFields *apdopts;
    IPDFields *ipdopts;
    PutDataInfo *pdata;
    size_t load_stmt_len;
    uint32_t flags;
    int32_t lf_conv;
    int32_t ccsc;
    int32_t errornumber;
    const char *errormsg;
    ConnectionClass *conn;
    StatementClass *stmt;
    // How a backslash inside an ordinary literal is read, fixed at set-up:
    // 1 it escapes the next byte, 0 it is an ordinary byte.
    int32_t backslash_escapes;
};

// True when the server reads a backslash inside an ordinary ('...') literal
// as an escape: what the server reported for standard_conforming_strings
// once it has, else the rule of servers below 4.1.0.
bool DBC_backslash_escapes(const ConnectionClass *conn);

// Sets up the scan of the statement's execute text, or its SQL text when none
// is kept (a prepared statement that is not to execute its prepared form
// loses its kept execute text first). Returns stmt_len (the all-ones value
// as an int, -1, without text or for a text of 2^31 bytes or more).
int QP_initialize(QueryParse *qp, StatementClass *stmt);

// size: the length of the application text. conn is normally NULL: then the
// statement's descriptors and connection are attached. Returns the buffer
// size (a build with a bind package gets no text buffer), or QB_SIZE_FAILED
// when size exceeds a non-zero limit or the buffer cannot be allocated.
size_t QB_initialize(QueryBuild *qb, size_t size, StatementClass *stmt, ConnectionClass *conn);
// A nested build: every field of qb_from, then an empty buffer of its own of
// size bytes (none, str_alsize 0, when that allocation fails). It never
// shares or releases the parent's buffer.
void QB_initialize_copy(QueryBuild *qb_to, const QueryBuild *qb_from, unsigned size);
// Releases the output text (if the caller did not take it over).
void QB_Destructor(QueryBuild *qb);

// Grows the output so that position newsize fits. Returns the new allocated
// size; 0 when the allocation failed, QB_SIZE_FAILED when the size limit
// forbids it (both leave the output released and the error recorded).
size_t enlarge_query_statement(QueryBuild *qb, size_t newsize);
// Grows the bind package's value buffer so that newsize bytes fit. Returns
// the new allocated size, 0 on failure (the package is then left without a
// value buffer).
size_t enlarge_bind_param_value(BindPackage *pkg, size_t newsize);

// Output writers: 0 done (or nothing to do without a text buffer), -1 when
// growth failed. QB_append_char writes no terminator; QB_append_bytes and
// QB_append_str end the text with a NUL that npos does not count.
int QB_append_char(QueryBuild *qb, char c);
int QB_append_bytes(QueryBuild *qb, const char *s, size_t n);
int QB_append_str(QueryBuild *qb, const char *s);

// What the byte at qp->opos is to the server's lexer (QP_lex_step).
enum QP_LexClass {
    QP_LEX_ERROR = -1,  // a form the scanner refuses; *error says which
    QP_LEX_CODE = 0,    // outside every quoted form and comment, opening none
    QP_LEX_TEXT = 1,    // *run bytes inside, opening or closing a literal, quoted
                        // identifier, dollar quote or comment, or a multibyte byte
    QP_LEX_DROP = 2     // a CR before LF that line-feed conversion leaves out
};

// The server's lexical reading of the text, one step at qp->opos: updates
// the quote, comment and multibyte state of qp (the walker visits opos) and
// classifies the byte. backslash_escapes: a backslash escapes inside an
// ordinary literal; dquote_backslash: inside a quoted identifier. A run above
// 1 is passed by the caller, which leaves opos on its last byte with the
// walker having visited each byte.
int QP_lex_step(QueryParse *qp, bool backslash_escapes, bool dquote_backslash, bool drop_cr, size_t *run,
                const char **error);

// A walk over a whole text with QP_lex_step, for readers that only need
// the server's lexical reading (markers, words, comments) and no build.
// Texts of up to INT32_MAX bytes; they need no terminator.
struct QP_Walk {
    QueryParse qp;
    size_t len;
    bool backslash_escapes;
    bool dquote_backslash;
    size_t pos;         // first byte of the step QP_walk_next classified
    size_t run;         // its length in bytes (1 or more)
    int lex;            // its QP_LexClass
    const char *error;  // why the step was QP_LEX_ERROR
    bool comment;       // the step opened, continued or closed a comment
};

// Sets up the walk of len bytes of text in character set ccsc with the
// given backslash rules (see QP_lex_step). false when len is too large.
bool QP_walk_begin(QP_Walk *w, const char *text, size_t len, int32_t ccsc, bool backslash_escapes,
                   bool dquote_backslash);
// The same with the rules of conn: its client encoding and the way its server
// reads backslashes; NULL conn: single-byte text, backslashes ordinary.
bool QP_walk_begin_conn(QP_Walk *w, const char *text, size_t len, const ConnectionClass *conn);
// Classifies the next step (pos, run, lex). false at the end of the text, or
// on a form the scanner refuses (lex QP_LEX_ERROR, error set).
bool QP_walk_next(QP_Walk *w);
// After a step: the walk stands outside every literal, quoted identifier,
// dollar quote and comment.
inline bool QP_walk_outside(const QP_Walk *w) {
    const QueryParse &q = w->qp;
    return !q.in_quote && !q.in_dquote && !q.in_dollar && !q.in_line_comment && q.comment_depth == 0;
}
// Where "into" of a RETURNING ... INTO clause starts in text: both words read
// as the server reads them on this connection (never inside a literal,
// quoted identifier, dollar quote or comment), "returning" first, each
// followed by white space. -1 when there is none.
int64_t QP_find_returning_into(const char *text, const ConnectionClass *conn);
// Whether text has a FOR UPDATE, FOR SHARE, FOR KEY SHARE or FOR NO KEY
// UPDATE clause: FOR and the word after it read as code on this connection
// (blanks and comments between them), never inside a literal, quoted
// identifier or comment, nor inside parentheses other than those around the
// whole query.
// True for a text too long to walk.
bool QP_may_lock_rows(const char *text, const ConnectionClass *conn);
// Where the code of len bytes of text ends as the server reads them on
// conn: past its last byte that is neither a blank, a ';' nor part of a
// comment. -1 when the text ends inside a literal, quoted identifier, dollar
// quote or block comment, or the scanner refuses it.
int64_t QP_code_end(const char *text, size_t len, const ConnectionClass *conn);

// One scanner step at qp->opos. Returns 0 (go on), -1 (failed: the error is
// in qb->errornumber / errormsg, or recorded on the statement) or 99 (a
// parameter is to be supplied at execution time). The caller advances opos
// by one after each 0 and ends the output with a NUL when the scan is over.
int inner_process_tokens(QueryParse *qp, QueryBuild *qb);

// Replaces the next parameter marker of the build by its value, its numbered
// marker or its bind value. Returns 0, -1 or 99.
int ResolveOneParam(QueryBuild *qb);
// Rewrites the escape clause that opens at qp->opos, leaving opos on the last
// byte consumed; every byte it passes goes through the scanner (or the
// multibyte walker) in order. Returns 0, -1 on failure, or 99 when a
// parameter inside a function's arguments is to be supplied at execution time.
int convert_escape(QueryParse *qp, QueryBuild *qb);
