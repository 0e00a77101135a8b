// The server type catalogue and what a server type means in ODBC terms.
//
// Two immutable catalogues exist, one for servers of 6.1 and later and one for
// older servers; each connection holds a pointer to the one chosen at its
// connect, so connections to servers of different versions never disturb each
// other. Every look-up reads the connection's catalogue first (first matching
// row wins) and falls back to fixed per-type rules steered by the
// connection's settings. A NULL connection, or one that has not chosen a
// catalogue yet, gets the fixed rules alone with the default settings.
//
// Look-ups that depend on a result column take an OBTYPE_COLUMN describing
// it, or NULL when the value belongs to no result column. None of them fails
// or allocates; returned texts are static and never freed by the caller.
#pragma once

#include <cstdint>

#include "connection/oid.h"

struct ConnectionClass;
struct StatementClass;
struct QResultClass;

// One row of a catalogue. An empty type_name marks the end row.
struct TYPE_INFO {
    uint64_t type_oid;
    char type_name[25];
    int16_t data_type;
    int32_t column_size;  // -1: NULL
    char literal_prefix[3];
    char literal_suffix[2];
    char create_param[16];
    int16_t nullable;
    int16_t case_sentitive;
    int16_t searchable;
    int16_t unsigned_attribute;
    int16_t fixed_prec_scale;
    int16_t auto_increment;
    char local_type_name[25];
    int16_t minimum_scale;   // -1: NULL
    int16_t maximum_scale;   // -1: NULL
    int16_t sql_data_type;
    int16_t sql_datetime_sub;  // -1: NULL
    int32_t num_prec_radix;    // -1: NULL
    int16_t interval_precision;  // -1: NULL
};

#define ODB_TYPE_INFO6_ROWS 20
#define ODB_TYPE_INFO4_ROWS 17

// Servers of version 6.1 and later; rows then the end row.
extern const TYPE_INFO ODB_TYPE_INFO6[ODB_TYPE_INFO6_ROWS + 1];
// Older servers.
extern const TYPE_INFO ODB_TYPE_INFO4[ODB_TYPE_INFO4_ROWS + 1];

// SQL types listed by the type-information result set, in its order, ended by 0.
extern const int16_t sqlTypes[19];

// Bits of ConnectionClass::type_quoted_prefixes: the row's literal prefix is a
// single quote on this connection instead of the catalogue's "X'".
#define OBTYPE_QUOTE_BLOB 0x01   // the BLOB row of older servers (type 90)
#define OBTYPE_QUOTE_BYTEA 0x02  // the BYTEA row (type 17)

// Well-known server type ids.
#define OB_TYPE_TINYINT 9
#define OB_TYPE_BOOL 16
#define OB_TYPE_BYTEA 17
#define OB_TYPE_CHAR 18
#define OB_TYPE_NAME 19
#define OB_TYPE_INT8 20
#define OB_TYPE_INT2 21
#define OB_TYPE_INT4 23
#define OB_TYPE_TEXT 25
#define OB_TYPE_OID 26
#define OB_TYPE_XID 28
#define OB_TYPE_LO_BLOB 90
#define OB_TYPE_LO_CLOB 91
#define OB_TYPE_XML 142
#define OB_TYPE_CHAR2 409
#define OB_TYPE_CHAR4 410
#define OB_TYPE_CHAR8 411
#define OB_TYPE_FLOAT4 700
#define OB_TYPE_FLOAT8 701
#define OB_TYPE_ABSTIME 702
#define OB_TYPE_MONEY 790
#define OB_TYPE_BPCHAR 1042
#define OB_TYPE_VARCHAR 1043
#define OB_TYPE_DATE 1082
#define OB_TYPE_TIME 1083
#define OB_TYPE_TIMESTAMP_NO_TMZONE 1114
#define OB_TYPE_DATETIME 1184
#define OB_TYPE_INTERVAL 1186
#define OB_TYPE_TIME_WITH_TMZONE 1266
#define OB_TYPE_TIMESTAMP 1296
#define OB_TYPE_BIT 1560
#define OB_TYPE_VARBIT 1562
#define OB_TYPE_NUMERIC 1700
#define OB_TYPE_BPCHARBYTE 8016
#define OB_TYPE_BPCHARBYTE_ARRAY 8017
#define OB_TYPE_VARCHARBYTE 8018
#define OB_TYPE_VARCHARBYTE_ARRAY 8019
#define OB_TYPE_ORA_DATE 8020
#define OB_TYPE_DATETIME2 9096
#define OB_TYPE_CLOB 11658
#define OB_TYPE_BLOB 11659

// Large-object id columns: a column whose value is the id of a large object
// held by the server. A type is one when it is the connection's looked-up
// BLOB or CLOB type, or the BLOB, CLOB or NCLOB row of its catalogue.
#define OB_LOB_NONE 0
#define OB_LOB_BLOB 1
#define OB_LOB_CLOB 2
int obtype_lob_kind(const ConnectionClass *conn, Oid type);

// Sets the connection's catalogue from ob_version_major/minor/patchno, which
// must be known: ODB_TYPE_INFO6 from 6.1 on, else ODB_TYPE_INFO4. Also sets
// the connection's quoted prefixes: the BLOB row's below 4.1.1 and for 5.0.x,
// the BYTEA row's below 4.1.0. Touches nothing outside the connection.
void obtype_choose_catalogue(ConnectionClass *conn);

// The rows in force for the connection, ended by the end row; an empty
// catalogue (the end row alone) before a choice or for NULL. Never NULL.
const TYPE_INFO *obtype_catalogue(const ConnectionClass *conn);
// A row's literal prefix as the connection sees it; NULL when it has none.
const char *obtype_row_literal_prefix(const ConnectionClass *conn, const TYPE_INFO *row);

// What the size rules read of the result column a value belongs to. The
// statement layer fills it from its current result; `described` is false when
// there is no current result, the result has no column information, or the
// column number is outside it.
struct OBTYPE_COLUMN {
    bool manual_result;     // the result was built by the library (catalog results)
    bool described;
    int32_t atttypmod;      // net type modifier: see obtype_column_typmod
    int32_t adtsize;        // the column's declared size
    int32_t display_size;   // longest value seen so far in the column
};

// The net modifier the size rules take, from the one a row description
// carries: for every type but the time, timestamp, interval and bit types the
// server counts its length header (varhdrsz) in, and marks byte-length
// semantics by a negative value (-m with m at least varhdrsz). numeric(10,2)
// arrives as 655366 and becomes (10 << 16) | 2; varchar(20) arrives as 24 or
// -24 and becomes 20. A modifier that holds no length gives -1, and so does
// an interval's, whose fields and precisions getIntervalTypeMod decodes.
int32_t obtype_column_typmod(const ConnectionClass *conn, Oid type, int32_t atttypmod);

// handle_unknown_size_as: 0 report the maximum, 1 report -1, 2 the longest
// value seen (the connection's UnknownSizes).
#define UNKNOWNS_AS_MAX 0
#define UNKNOWNS_AS_DONTKNOW 1
#define UNKNOWNS_AS_LONGEST 2

const char *obtype_to_name(const ConnectionClass *conn, Oid type);
int16_t obtype_to_concise_type(const ConnectionClass *conn, Oid type);
int16_t obtype_to_sqldesctype(const ConnectionClass *conn, Oid type);
int16_t obtype_to_datetime_sub(const ConnectionClass *conn, Oid type);
int16_t obtype_to_ctype(const ConnectionClass *conn, Oid type);

int32_t obtype_column_size(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                           int handle_unknown_size_as);
int32_t obtype_precision(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                         int handle_unknown_size_as);
int16_t obtype_scale(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col);
int16_t obtype_decimal_digits(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col);
int32_t obtype_display_size(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                            int handle_unknown_size_as);
int32_t obtype_buffer_length(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                             int handle_unknown_size_as);
int32_t obtype_desclength(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                          int handle_unknown_size_as);
int32_t obtype_transfer_octet_length(const ConnectionClass *conn, Oid type,
                                     const OBTYPE_COLUMN *col, int handle_unknown_size_as);

int16_t obtype_radix(const ConnectionClass *conn, Oid type);
int16_t obtype_nullable(const ConnectionClass *conn, Oid type);
int16_t obtype_auto_increment(const ConnectionClass *conn, Oid type);
int16_t obtype_case_sensitive(const ConnectionClass *conn, Oid type);
// The two sizes are not consulted.
int16_t obtype_money(const ConnectionClass *conn, Oid type, int32_t column_size,
                     int16_t decimal_digits);
int16_t obtype_searchable(const ConnectionClass *conn, Oid type);
int16_t obtype_unsigned(const ConnectionClass *conn, Oid type);
const char *obtype_literal_prefix(const ConnectionClass *conn, Oid type);
const char *obtype_literal_suffix(const ConnectionClass *conn, Oid type);
const char *obtype_create_params(const ConnectionClass *conn, Oid type);

// Transfer format of a result column / of a parameter bound with C type ctype:
// 1 binary, 0 text.
int16_t obtype_format(Oid type);
int16_t obtype_bind_format(Oid type, int16_t ctype);

// Length semantics of a character type: 1 characters, 2 bytes, 0 not a
// character type. NULL conn: the default header size 4.
int16_t getCharType(const ConnectionClass *conn, Oid type, int32_t typemod);

// Server type that parameters of an SQL type are sent as, written into *out
// at the width already in out->len (4 or 8; any other width leaves *out
// untouched). The last catalogue row with that SQL type wins, then fixed
// defaults; 0 when there is none.
void sqltype_to_obtype(const ConnectionClass *conn, int16_t fSqlType, Oid *out);

// Interval type modifier -> SQL interval type and its two precisions; any
// output may be NULL.
void getIntervalTypeMod(int32_t atttypmod, int16_t *SQLType, uint32_t *precision1,
                        int16_t *precision2);
// Sizes of an SQL interval type; any output may be NULL. display_size is
// written only for the types that define one.
void getIntervalTypeInfo(int16_t SQLType, uint32_t precision1, int16_t precision2,
                         uint32_t *column_size, int16_t *decimal_digits, int32_t *display_size,
                         int32_t *leading_precision);

// Result columns of a type-information row, counted from 0.
enum {
    TYPEINFO_TYPE_NAME = 0,
    TYPEINFO_DATA_TYPE = 1,
    TYPEINFO_PRECISION = 2,
    TYPEINFO_LITERAL_PREFIX = 3,
    TYPEINFO_LITERAL_SUFFIX = 4,
    TYPEINFO_CREATE_PARAMS = 5,
    TYPEINFO_NULLABLE = 6,
    TYPEINFO_CASE_SENSITIVE = 7,
    TYPEINFO_SEARCHABLE = 8,
    TYPEINFO_UNSIGNED_ATTRIBUTE = 9,
    TYPEINFO_MONEY = 10,
    TYPEINFO_AUTO_INCREMENT = 11,
    TYPEINFO_LOCAL_TYPE_NAME = 12,
    TYPEINFO_MINIMUM_SCALE = 13,
    TYPEINFO_MAXIMUM_SCALE = 14,
    TYPEINFO_SQL_DATA_TYPE = 15,
    TYPEINFO_SQL_DATETIME_SUB = 16,
    TYPEINFO_NUM_PREC_RADIX = 17,
    TYPEINFO_INTERVAL_PRECISION = 18,
    TYPEINFO_CHAR_TYPE = 19,
    TYPEINFO_FIELD_COUNT = 20
};

// Appends to res one row for every row of the statement's connection's
// catalogue whose SQL data type is sqlType, in catalogue order, with the
// columns above (a field whose value is "none" is NULL; the literal prefix
// as the connection sees it; CHAR_TYPE only for the CHAR and VARCHAR rows,
// the server's default length semantics, asked at most once a call).
// result_cols must be the width of res's row list; fields past
// TYPEINFO_FIELD_COUNT stay NULL. 0 done; -1 when a row cannot be made
// (out of memory, or res has no row list of result_cols columns): the rows
// already added stay; -2 when the statement has no connection (logged, not
// recorded).
int AddTypeInfo(StatementClass *stmt, QResultClass *res, int result_cols, int16_t sqlType);
