// Statement parsing for column information: a SELECT's text is read token by
// token for its select list and the tables of its FROM clause; the columns
// are then looked up in the server's catalog (MY_Columns on an internal
// statement), whose answers the connection caches per table. The result is
// the statement's IRD field information, its table list and whether its
// result can be changed through positioned operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "statement/descriptor.h"

struct ConnectionClass;
struct QResultClass;
struct StatementClass;

// One cached catalog answer: the columns of one table.
struct COL_INFO {
    QResultClass *result;  // owned: the MY_Columns row list
    char *schema;          // owned copy
    char name[FI_NAME_LEN + 1];
    int32_t ccsc;          // the client encoding of its names
};

// Join between table k and table k + 1 of the FROM clause.
enum TABLE_JOIN_TYPE { TABLE_JOIN_LEFT = 0, TABLE_JOIN_RIGHT = 1, TABLE_JOIN_FULL = 2, TABLE_JOIN_INNER = 3 };

// Statement error numbers of the parse.
#define PARSE_ERR_DUPLICATED_TABLE 65001
#define PARSE_ERR_NO_MEMORY 45001
// A warning: a catalog look-up of the parse failed (the statement is
// described without it).
#define PARSE_ERR_CATALOG_LOOKUP 1000

// Token reader. The longest token: a longer word is cut here and read on as
// the next token.
#define PARSE_TOKEN_SIZE 8000

struct ParseToken {
    char text[PARSE_TOKEN_SIZE];
    bool quote;    // was a single-quoted literal (quotes not stored)
    bool dquote;   // was a double-quoted name (quotes not stored)
    bool numeric;  // began with a digit
    char delim;    // ',' when a comma follows, ' ' when more text follows, '\0' at the end
    size_t offset; // offset of the token in the text
};

// Reads the token starting at or after text[pos] (blanks and commas are
// skipped). Returns the position after the token and the blanks behind it,
// or (size_t)-1 when the text holds no more token. Bytes of a multibyte
// character of character set ccsc are copied as they are and never end a
// token.
size_t parse_next_token(const char *text, size_t pos, int32_t ccsc, ParseToken *tok);

// Parses the statement's text (see above). true when every column was
// resolved. Sets parse_status (1 complete, 2 incomplete, 3 failed), the
// statement's updatable flag, from_pos and where_pos, its tables and the
// IRD's fields. May send catalog queries on the statement's connection.
bool parse_statement(StatementClass *stmt);

// Copies row k of a cached catalog answer into fi; nothing when either is
// missing. A NULL value leaves the member as it was. Reading an entry of the
// connection's cache moves its row list's position: the caller holds the
// connection's lock.
void getColInfo(const COL_INFO *col_info, FIELD_INFO *fi, int64_t k);
// 1 when fi's name is a column of the cached table (fi then filled), else 0.
// A double-quoted name is matched exactly; another exactly first (it is
// upper-cased), else ignoring case.
int searchColInfo(const COL_INFO *col_info, FIELD_INFO *fi);
// Upper-cases name in place unless dquote; bytes of multibyte characters of
// the connection's client encoding stay as they are.
void upper_the_name(char *name, const ConnectionClass *conn, bool dquote);
// Precision of a parsed field by its server type; -1 for NULL.
int32_t FLD_precision(const FIELD_INFO *fi);
// 1 when the text holds a '?' outside single- and double-quoted parts.
int StmtNeedParams(const char *command);

// Frees the connection's catalog cache (each entry's result, schema and the
// entry); ntables 0.
void DBC_free_col_info(ConnectionClass *conn);
