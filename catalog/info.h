// Catalog queries: metadata answered with result sets built in client memory
// on the caller's statement, from queries on the server's system catalog.
//
// What every catalog operation shares lives here: the steps by which a
// result set is made, described, filled and handed back (CAT_enter,
// CAT_result_shell, CAT_new_row, CAT_exit), the name arguments and how they
// become conditions of a catalog query (CAT_Name, CAT_append_name_condition
// and friends), and the pattern and default helpers.
//
// Names reach the SQL text only as literals made by the connection's
// literal writer (DBC_quote_literal): whatever bytes a name holds, it stays
// one literal. A name longer than the server's identifier limit is refused
// (HY090), never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/odbc.h"
#include "connection/oid.h"

struct ConnectionClass;
struct StatementClass;
struct QResultClass;
struct TupleNode;

// Longest schema, table, column, procedure or index name, bytes.
constexpr int32_t CAT_MAX_NAME_LEN = 128;
// A name read back from a catalog query, with its terminator.
constexpr int32_t CAT_NAME_BUFFER = CAT_MAX_NAME_LEN + 1;
// A LIKE pattern made from a name: every byte may gain an escaping
// backslash, and a trailing backslash one more; with the terminator.
constexpr int32_t CAT_PATTERN_BUFFER = 2 * CAT_MAX_NAME_LEN + 2;
// Longest search pattern taken for a name: the longest name with every
// byte escaped ("\_" for "_"). What counts against CAT_MAX_NAME_LEN is the
// name the pattern stands for.
constexpr int32_t CAT_MAX_PATTERN_LEN = 2 * CAT_MAX_NAME_LEN;

// Error of a name argument that is too long or has a negative length other
// than SQL_NTS.
constexpr int32_t CAT_ERR_NAME_LENGTH = 45090;

// ---------------------------------------------------------------------------
// Frame functions.

// Always 0; changes nothing. Every operation that takes a schema calls it
// after recycling the statement.
RETCODE CheckSchema(HDBC hdbc, char *SchemaName, short *pcbSchemaName);

// The LIKE form (for ESCAPE '\') of a search pattern in which a backslash
// escapes "%", "_" or a backslash and stands for itself before anything
// else. Writes at most dst_len bytes into dest and returns the count
// written, terminator excluded; when dest fills up the walk ends and no
// terminator is written. ccsc: the client encoding (bytes inside a
// multibyte character are copied as they are). On a server older than
// 4.1.0 the backslashes come out doubled again, ready for a literal in
// which backslashes are escapes. src NULL or srclen -1: empty, 0; srclen
// -3: NUL-terminated; another negative srclen: -1, dest untouched. dest and
// conn must not be NULL.
int EscapePatternChars(const char *src, int srclen, char *dest, const int dst_len, const int ccsc,
                       const ConnectionClass *conn);

// The LIKE form of a search pattern for a literal that keeps its
// backslashes (and for MatchText), whatever the server's version: as
// EscapePatternChars on a server of 4.1.0 or later.
int CAT_like_pattern(const char *src, int srclen, char *dest, int dst_len, int ccsc);

// Whether the text t (tlen bytes) matches the LIKE pattern p (plen bytes,
// backslash as escape, as EscapePatternChars makes it), both read as
// characters of the client encoding ccsc: "_" stands for one whole
// character, and a byte inside a multibyte character is only itself.
// Without caseSensitive single-byte characters are compared through the
// locale's lower-case table.
bool MatchText(const unsigned char *t, int tlen, const unsigned char *p, int plen,
               bool caseSensitive, int ccsc);

// True when every byte of the NUL-terminated pattern is "%" (also for "").
bool IsAllPercentSign(const char *pattern);

// 1 when a column default is taken for a function call: it holds "(" before
// its first apostrophe, or anywhere when it has none. 0 otherwise and for
// NULL.
int DefaultIsFunction(const char *pString);

// ---------------------------------------------------------------------------
// Column catalog.

// The columns of the tables and views whose schema and name match, one row
// per column in column-number order (see catalog/columns.cpp for the result
// columns). flag: COLUMNS_EXACT, with COLUMNS_AS_STORED or not. The
// catalog name is not used. Lengths: SQL_NTS or a byte count. 0 with the
// result set on the statement; -1 with a diagnostic on the statement; -2
// for a NULL statement.
// MY_Columns flag bits. EXACT: schema and table are names, not patterns
// (upper-cased unless the connection is case-sensitive). EXACT|AS_STORED:
// names as the server keeps them, compared exactly whatever the
// connection's case sensitivity (the statement parse, which folds unquoted
// names itself and keeps quoted ones as written).
constexpr SQLUSMALLINT COLUMNS_EXACT = 1;
constexpr SQLUSMALLINT COLUMNS_AS_STORED = 2;
RETCODE MY_Columns(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                   const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                   const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                   const SQLCHAR *szColumnName, SQLSMALLINT cbColumnName, SQLUSMALLINT flag);

// Result columns of MY_Columns, counted from 0.
enum {
    COLUMNS_TABLE_CAT = 0,
    COLUMNS_TABLE_SCHEM = 1,
    COLUMNS_TABLE_NAME = 2,
    COLUMNS_COLUMN_NAME = 3,
    COLUMNS_DATA_TYPE = 4,
    COLUMNS_TYPE_NAME = 5,
    COLUMNS_PRECISION = 6,
    COLUMNS_LENGTH = 7,
    COLUMNS_SCALE = 8,
    COLUMNS_RADIX = 9,
    COLUMNS_NULLABLE = 10,
    COLUMNS_REMARKS = 11,
    COLUMNS_COLUMN_DEF = 12,
    COLUMNS_SQL_DATA_TYPE = 13,
    COLUMNS_SQL_DATETIME_SUB = 14,
    COLUMNS_CHAR_OCTET_LENGTH = 15,
    COLUMNS_ORDINAL_POSITION = 16,
    COLUMNS_IS_NULLABLE = 17,
    COLUMNS_CHAR_TYPE = 18,
    COLUMNS_DISPLAY_SIZE = 19,
    COLUMNS_FIELD_TYPE = 20,
    COLUMNS_IS_ENCRYPTED = 21,
    COLUMNS_FIELD_COUNT_OLD = 21,  // servers below 6.1.3
    COLUMNS_FIELD_COUNT = 22
};

// ---------------------------------------------------------------------------
// Steps shared by the catalog operations.

// A name argument as given: its bytes (never cut, never escaped) and how it
// came. len counts the bytes of text (a search pattern may hold up to
// CAT_MAX_PATTERN_LEN).
struct CAT_Name {
    char text[CAT_MAX_PATTERN_LEN + 1];
    int32_t len;
    bool nts;  // the length argument was SQL_NTS
};

// Catalog entry: logs the call, refuses a NULL statement (-2, nothing
// else done), recycles the statement (its errors and results dropped) and
// marks it as holding a library-built result. 0 to go on; -1 when the
// statement cannot be recycled (its diagnostic set).
RETCODE CAT_enter(StatementClass *stmt, const char *func);

// Copies a name argument into *out. NULL, or a length of -1, gives an
// empty name; SQL_NTS reads up to the NUL; a count reads that many bytes
// (up to a NUL among them). A name longer than CAT_MAX_NAME_LEN bytes, or
// a negative length other than -1 and SQL_NTS, is refused: false with
// HY090 on the statement naming the argument (what). pattern: the argument
// is a search pattern, and the backslashes that escape "%", "_" or a
// backslash (outside multibyte characters of the connection's client
// encoding) do not count against the limit.
bool CAT_copy_name(StatementClass *stmt, const char *what, const SQLCHAR *name, SQLSMALLINT len,
                   CAT_Name *out, bool pattern = false);

// One column of a catalog result set: name, server type id, size.
// CAT_OID_SIZE as size: the connection's identifier width.
constexpr int16_t CAT_OID_SIZE = -1;
struct CAT_ColumnDesc {
    const char *name;
    uint32_t type;
    int16_t size;
};

// Result shell: a new result of n columns described from cols becomes the
// statement's result (and current result), a result it still held being
// freed; the statement is finished from then on (its next use releases the
// result even when the call fails later); its column bindings grow to n. NULL with 45001/HY001 and alloc_msg on the statement
// when memory runs out.
QResultClass *CAT_result_shell(StatementClass *stmt, const CAT_ColumnDesc *cols, int n,
                               const char *alloc_msg);

// Catalog row: a row of the result's width with every field NULL; NULL with
// 45001/HY001 and row_msg on the statement when memory runs out. Fill it
// with set_tuplefield_*, then CAT_add_row (the list owns it from then).
TupleNode *CAT_new_row(StatementClass *stmt, QResultClass *res, const char *row_msg);
void CAT_add_row(QResultClass *res, TupleNode *row);

// Catalog exit: the statement is finished with no current row, so the
// first fetch returns the first row. Returns 0.
RETCODE CAT_exit(StatementClass *stmt, const char *func);

// A hidden statement of a catalog operation, on the caller's connection,
// dropped on every way out.
struct CAT_HiddenStmt {
    StatementClass *stmt = nullptr;
    CAT_HiddenStmt() = default;
    CAT_HiddenStmt(const CAT_HiddenStmt &) = delete;
    CAT_HiddenStmt &operator=(const CAT_HiddenStmt &) = delete;
    ~CAT_HiddenStmt() { drop(); }
    // Allocates it on the caller's connection (a held one is dropped
    // first); false when none can be had, with no diagnostic set.
    bool alloc(StatementClass *caller);
    // Drops it now; false when the engine refused.
    bool drop();
};

// The hidden statement's error becomes the caller's: all of it (the
// server's text and state) for an execution or a fetch (full), its newest
// record for a binding. Logged under func; returns SQL_ERROR.
RETCODE CAT_fail_from_hidden(StatementClass *stmt, StatementClass *hidden, bool full, const char *func);

// One answer column of a hidden statement's query: its C type, buffer,
// buffer length and length indicator (may be NULL).
struct CAT_Bind {
    SQLSMALLINT ctype;
    void *buf;
    SQLLEN len;
    SQLLEN *ind;
};
// Binds binds[i] to answer column i + 1, for i below n; false at the first
// binding the engine refuses (its diagnostic on h).
bool CAT_bind_answer(StatementClass *h, const CAT_Bind *binds, size_t n);

// Appends text[0..len) as one SQL literal (the connection's literal writer).
void CAT_append_literal(std::string *sql, const ConnectionClass *conn, const char *text, size_t len);

// Name filter modes.
enum CAT_Mode {
    CAT_MODE_PATTERN = 0,     // LIKE, a search pattern
    CAT_MODE_EXACT = 1,       // equality with the name as stored
    CAT_MODE_IDENTIFIER = 2,  // equality of the upper-case forms
    CAT_MODE_STORED = 3       // equality with the name as stored, whatever the case sensitivity
};

// Appends the condition on `column` (for example "u.nspname") for a name
// in a mode; nothing for an empty name. Identifier: " AND UPPER(col) =
// UPPER(lit)". Exact: " AND col = lit" when the connection is
// case-sensitive, else " AND col = UPPER(lit)". Stored: " AND col = lit".
// Pattern: " AND col LIKE
// lit ESCAPE lit" (UPPER(lit) when not case-sensitive), lit being the
// name's LIKE form.
void CAT_append_name_condition(std::string *sql, const ConnectionClass *conn, CAT_Mode mode,
                               const char *column, const char *name, size_t len);

// The schema a query in identifier or exact mode compares with: the
// argument, or, when it is empty while its length argument was not SQL_NTS
// and a table (or procedure) name is given (non-empty, or SQL_NTS), the
// connection's current schema (asked of the server once and kept). NULL
// with *len 0 when no schema condition is to be added.
const char *CAT_schema_for_query(ConnectionClass *conn, const CAT_Name &schema,
                                 const CAT_Name &table, size_t *len);

// The schema and name conditions of a query, in this order: in pattern
// mode the schema as given (empty: every schema), in the other modes the
// schema CAT_schema_for_query gives; then the name.
void CAT_append_schema_and_name(std::string *sql, ConnectionClass *conn, CAT_Mode mode,
                                const char *schema_column, const CAT_Name &schema,
                                const char *name_column, const CAT_Name &name);

// The search path filter: " AND column = lit" with the connection's
// SearchPath setting when it is not empty.
void CAT_append_search_path(std::string *sql, const ConnectionClass *conn, const char *column);

// Public retry: an answer without rows is asked again with the schema
// PUBLIC when the schema argument is the connection's user name (whole
// names, case ignored) and the current schema is PUBLIC (case ignored).
bool CAT_public_retry_applies(ConnectionClass *conn, const CAT_Name &schema);
// The schema PUBLIC as a NUL-terminated name argument, for that retry.
CAT_Name CAT_public_schema();

// Server version test on the numbers learnt at connect.
bool CAT_version_ge(const ConnectionClass *conn, int major, int minor, int patch);
