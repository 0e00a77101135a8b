// Statement prepare on the client, and the parameter and column
// descriptions the execute rebuilds after the server prepare.
#pragma once

#include "interface/oxal_int.h"

// Builds pParams and the bind array (sized from cParams) from the engine
// statement; the engine's status (0 or 1), or -1.
sb2 InnerGetParamInfo(XALStmt *stmtp);
// Builds pCols and sets cCols from the engine statement's result columns
// (after the server prepare); the engine's status, or -1.
sb2 InnerGetColInfo(XALStmt *stmtp);

#include <string>
#include <vector>

// The client-side rewriting of a statement text, apart from any handle.
struct XalRewrittenText {
    std::string sql;                 // the text to store and send
    std::vector<std::string> names;  // each placeholder's name with its colon; "" for '?'
    bool begins_with_begin = false;  // the text opens with BEGIN
    bool for_update = false;         // ", ctid, xmin " went before the top-level FROM
    std::string table_name;          // the table after that FROM (for_update only)
    bool anonymous_block = false;
    int num_statements = 1;          // 1 minus the ';' that end the text
};

enum class XalRewriteStatus {
    Ok,
    Unreadable,           // a form the scanner refuses (dollar-quote tag, comment depth)
    TooLong,              // a text the scanner cannot walk
    NoFrom,               // a FOR UPDATE query without a top-level FROM
    TooManyPlaceholders,  // more than XAL_MAX_PLACEHOLDERS
    NameTooLong,          // a placeholder name above XAL_MAX_PLACEHOLDER_NAME characters
    NoMemory
};

// Limits of a statement: placeholders (the next one is refused) and
// characters of a placeholder name with its colon.
constexpr int XAL_MAX_PLACEHOLDERS = 2047;
constexpr size_t XAL_MAX_PLACEHOLDER_NAME = 63;

// Rewrites len bytes of text (a NUL ends it earlier) as the prepare stores
// it, reading it by the rules of conn (NULL: see oxal_sqltext.h): comments
// become blanks; leading blanks go, and so do parentheses that enclose the
// whole text; a FOR UPDATE query gains the hidden ctid and xmin columns
// before its top-level FROM; the transaction-identifier function gains its
// "()"; named placeholders become '?'; where the letters off first stand in
// code, with a blank or comma on each side, they become the quoted word
// "OFF". Nothing inside a literal, quoted identifier or dollar quote
// changes. Never throws.
XalRewriteStatus XAL_RewriteStatementText(const char *text, size_t len, const ConnectionClass *conn,
                                          XalRewrittenText *out);
