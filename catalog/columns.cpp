// The column catalog (MY_Columns): one row per column of every matching
// table or view, with an optional "oid" row in front and "xmin" row at the
// end, literal defaults turned into literals of the column's type.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

// The name given to the logging, entry, exit and failure helpers, so that what they report carries
// the same function name.
const char *const kFunc = "MY_Columns";
const char *const kAllocMsg = "Couldn't allocate statement for SQLColumns result.";
const char *const kRowMsg = "Couldn't allocate memory for row in SQLColumns";

// The width of the default text the catalog query reads: a default this
// long may have been cut by the query's cast.
constexpr int kDefaultWidth = 254;

// The result columns in the order of the COLUMNS_ indexes that the row builders use; a new entry
// must take the same place in both. IS_ENCRYPTED stands last because servers below 6.1.3 get a
// shorter result made from the front of this table.
const CAT_ColumnDesc kColumns[COLUMNS_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128},
    {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128},
    {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"DATA_TYPE", OB_TYPE_INT2, 2},
    {"TYPE_NAME", OB_TYPE_VARCHAR, 128},
    {"COLUMN_SIZE", OB_TYPE_INT4, 4},
    {"BUFFER_LENGTH", OB_TYPE_INT4, 4},
    {"DECIMAL_DIGITS", OB_TYPE_INT2, 2},
    {"NUM_PREC_RADIX", OB_TYPE_INT2, 2},
    {"NULLABLE", OB_TYPE_INT2, 2},
    {"REMARKS", OB_TYPE_VARCHAR, 254},
    {"COLUMN_DEF", OB_TYPE_VARCHAR, 254},
    {"SQL_DATA_TYPE", OB_TYPE_INT2, 2},
    {"SQL_DATETIME_SUB", OB_TYPE_INT2, 2},
    {"CHAR_OCTET_LENGTH", OB_TYPE_INT4, 4},
    {"ORDINAL_POSITION", OB_TYPE_INT4, 4},
    {"IS_NULLABLE", OB_TYPE_VARCHAR, 254},
    {"CHAR_TYPE", OB_TYPE_INT2, 2},
    {"DISPLAY_SIZE", OB_TYPE_INT4, 4},
    {"FIELD_TYPE", OB_TYPE_OID, CAT_OID_SIZE},
    {"IS_ENCRYPTED", OB_TYPE_INT2, 2},
};

// One answer row of the catalog query, bound column by column.
struct AnswerRow {
    // The members follow the select list of compose_query, and bind_answer binds them in that same
    // order. A change to one of the three needs the same change in the others.
    char schema[CAT_NAME_BUFFER];
    char table[CAT_NAME_BUFFER];
    char column[CAT_NAME_BUFFER];
    uint64_t type_oid;  // 4 or 8 bytes written by the bind
    char type_name[128];
    int16_t attnum;
    int32_t attlen;
    int32_t typmod;
    char notnull[128];
    char hasrules[128];
    char relkind[8];
    // One byte more than the cast width, for the terminator.
    char def[kDefaultWidth + 1];
    // SQL_NULL_DATA when the column has no default, which the outer join yields as NULL. It is the
    // one indicator bound, so the other members must be read by their content alone.
    SQLLEN def_ind;
    // Non-zero marks an identity column. It stays 0 on servers below 6.1.0, where the query does
    // not select it, because MY_Columns clears the row before binding.
    uint64_t seq_oid;
    char encrypted[2];
};

// Clamps instead of wrapping, so sizes computed in 64 bits stay at the int32 limit: 4294967294
// becomes 2147483647.
int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The type helpers answer -1 for "does not apply"; the catalog shows that as NULL and not as a
// number.
void set_int2_or_null(TupleField *f, int16_t v) {
    if (v == -1) set_tuplefield_null(f);
    else set_tuplefield_int2(f, v);
}

// The bind writes 4 or 8 bytes at the start of the 64-bit slot. For 4 bytes the value is copied
// out from the same address, which reads what was written on either byte order; a plain cast would
// take the wrong half on a big-endian machine.
Oid answer_oid(const ConnectionClass *conn, uint64_t raw) {
    if (conn->oid_bits == 64) return CreateOid(8, raw);
    uint32_t v;
    memcpy(&v, &raw, sizeof v);
    return CreateOid(4, v);
}

// A default that is evaluated on the server, and the field it fills.
struct PendingDefault {
    // Points into a row that already belongs to the result, so the result must live, and the row's
    // fields stay where they are, until evaluate_defaults has run.
    TupleField *field;
    // The text and names are copies, since the next fetch overwrites the answer row they came
    // from.
    std::string text;
    Oid type;
    std::string schema;
    std::string table;
};

// The value of a literal default as a literal of the column's type: the
// type's prefix and suffix around the value, its apostrophes doubled when
// the prefix opens a quoted literal. A NULL value reads NULL.
std::string default_literal(const ConnectionClass *conn, const Oid &type, const char *value) {
    if (value == nullptr) return "NULL";
    const char *prefix = obtype_literal_prefix(conn, type);
    const char *suffix = obtype_literal_suffix(conn, type);
    std::string out = prefix ? prefix : "";
    // Only the last character of the prefix is tested, so a prefix with words before its opening
    // quote counts as quoted too. With ' as prefix and suffix, O'Brien becomes 'O''Brien'; with no
    // prefix the value is passed through unchanged.
    const bool quoted = !out.empty() && out.back() == '\'';
    for (const char *p = value; *p; p++) {
        out.push_back(*p);
        if (quoted && *p == '\'') out.push_back('\'');
    }
    if (suffix) out += suffix;
    return out;
}

// Runs "select (d1), (d2), ..." for defaults [first, last) of one table.
// Inside a transaction it runs under a savepoint that a failure rolls back
// to, so the application's transaction is never left aborted. True with the
// values set; false when the server refused (nothing set).
bool evaluate_group(ConnectionClass *conn, std::vector<PendingDefault> &defs, size_t first,
                    size_t last) {
    std::string sql = "select ";
    for (size_t i = first; i < last; i++) {
        if (i > first) sql += ", ";
        // The parentheses keep each default a single expression, so the n-th result field belongs
        // to the n-th default of the group.
        sql += "(" + defs[i].text + ")";
    }
    QResultClass *res = DBC_send_guarded_query(conn, sql.c_str(), 0);
    if (DBC_query_failed(res)) {
        // The result is owned here and is released on both the failing and the normal path.
        QR_Destructor(res, false);
        return false;
    }
    const int32_t n = static_cast<int32_t>(last - first);
    // Checked before any field is read: the loop below indexes n fields of the first row, and a
    // shorter or empty answer would take it past the end. An answer of another shape counts as a
    // refusal and leaves the fields unset.
    const bool one_row = res->num_total_rows == 1 && res->num_backend_rows >= 1 &&
                         res->backend_tuples != nullptr && res->num_fields >= n;
    if (one_row) {
        for (int32_t i = 0; i < n; i++) {
            const TupleField &f = res->backend_tuples[i];
            // A missing value or a negative length is a NULL, which default_literal turns into the
            // word NULL. An empty string stays a value and gets its quotes.
            const char *v = f.value != nullptr && f.len >= 0 ? static_cast<const char *>(f.value) : nullptr;
            PendingDefault &d = defs[first + static_cast<size_t>(i)];
            set_tuplefield_string(d.field, default_literal(conn, d.type, v).c_str());
        }
    }
    QR_Destructor(res, false);
    return one_row;
}

// Evaluates the literal defaults: one statement per table. When a table's
// statement fails, each of its defaults is tried alone so that one bad
// default does not hide the others; a default that fails stays empty.
void evaluate_defaults(ConnectionClass *conn, std::vector<PendingDefault> &defs) {
    size_t first = 0;
    while (first < defs.size()) {
        size_t last = first + 1;
        // Only neighbours are grouped. This is enough because the catalog query orders by schema
        // and table, so the defaults of one table were collected side by side.
        while (last < defs.size() && defs[last].schema == defs[first].schema &&
               defs[last].table == defs[first].table)
            last++;
        // A group of one is not retried, as the same statement would run again. For three defaults
        // with one bad, the group statement fails, then three single ones run and two of them set
        // their fields.
        if (!evaluate_group(conn, defs, first, last) && last - first > 1) {
            for (size_t i = first; i < last; i++) evaluate_group(conn, defs, i, i + 1);
        }
        // A field still without a value here was refused both in the group and alone.
        for (size_t i = first; i < last; i++)
            if (defs[i].field->value == nullptr) set_tuplefield_string(defs[i].field, "");
        first = last;
    }
}

// Picks how the name arguments are compared. Both flags together win over everything, then the
// statement's metadata_id setting, then COLUMNS_EXACT; COLUMNS_AS_STORED without COLUMNS_EXACT
// changes nothing. With no flag and no setting the names are patterns.
CAT_Mode filter_mode(const StatementClass *stmt, SQLUSMALLINT flag) {
    if ((flag & COLUMNS_EXACT) && (flag & COLUMNS_AS_STORED)) return CAT_MODE_STORED;
    if (stmt->options.metadata_id == 1) return CAT_MODE_IDENTIFIER;
    return (flag & COLUMNS_EXACT) ? CAT_MODE_EXACT : CAT_MODE_PATTERN;
}

// Builds the catalog query for the schema and table filters. The column filter is deliberately
// absent: MY_Columns applies it while fetching, so columns that are filtered out still count
// towards the ordinal position.
std::string compose_query(ConnectionClass *conn, CAT_Mode mode, const CAT_Name &schema,
                          const CAT_Name &table) {
    std::string q;
    q.reserve(1024);
    char head[512];
    snprintf(head, sizeof head,
             "SELECT u.nspname, c.relname, a.attname, a.atttypid, t.typname, a.attnum, a.attlen, "
             "a.atttypmod, a.attnotnull, c.relhasrules, c.relkind, d.adsrc::varchar(%d)",
             kDefaultWidth);
    q += head;
    // These optional columns come last and in this order, under the same version tests as in
    // bind_answer. The select list and the bind count must agree for each server version.
    if (CAT_version_ge(conn, 6, 1, 0)) q += ", a.attseqoid";
    if (CAT_version_ge(conn, 6, 1, 3)) q += ", a.attisencrypted";
    // The outer join keeps columns that have no default; an inner join would drop them from the
    // answer.
    q += " FROM SYS_CATALOG.SYS_NAMESPACE u, SYS_CATALOG.SYS_CLASS c, SYS_CATALOG.SYS_TYPE t,"
         " SYS_CATALOG.SYS_ATTRIBUTE a LEFT OUTER JOIN SYS_CATALOG.pg_attrdef d ON"
         " (a.attrelid = d.adrelid AND a.attnum = d.adnum)";
    // Dropped columns stay in the attribute table and have to be filtered out, and attnum > 0
    // leaves out the system columns. The oid and xmin rows are therefore made by hand in
    // add_system_row.
    q += " WHERE u.oid = c.relnamespace AND (NOT a.attisdropped) AND c.relkind IN ('r','R','v')"
         " AND c.oid= a.attrelid AND a.atttypid = t.oid AND (a.attnum > 0) ";
    CAT_append_schema_and_name(&q, conn, mode, "u.nspname", schema, "c.relname", table);
    // Each of these schemas is left out unless the argument is exactly its name, in this case. A
    // pattern such as SYS% is not equal to any of them, so it still excludes all three.
    if (strcmp(schema.text, "SYS_CATALOG") != 0) q += " AND u.nspname != 'SYS_CATALOG'";
    if (strcmp(schema.text, "SYS_TOAST") != 0) q += " AND u.nspname != 'SYS_TOAST'";
    if (strcmp(schema.text, "INFORMATION_SCHEMA") != 0) q += " AND u.nspname != 'INFORMATION_SCHEMA'";
    CAT_append_search_path(&q, conn, "u.nspname");
    if (CAT_version_ge(conn, 6, 1, 1)) q += " AND c.relparttyp IN('t', 'n')";
    // The order carries meaning: MY_Columns restarts the ordinal when the schema or table changes,
    // and evaluate_defaults groups neighbouring entries. Without it both would split one table
    // into pieces.
    q += " ORDER BY u.nspname, c.relname, attnum";
    return q;
}

// Whether a setting such as ShowOidColumn reads as a non-zero number.
bool setting_on(const char *text) { return atoi(text) != 0; }

// The fields the oid and xmin rows share.
bool add_system_row(StatementClass *stmt, QResultClass *res, const char *cat, const AnswerRow &a,
                    const char *column, Oid type, const char *type_name, int32_t ordinal,
                    bool with_encrypted) {
    ConnectionClass *conn = SC_get_conn(stmt);
    TupleNode *row = CAT_new_row(stmt, res, kRowMsg);
    if (row == nullptr) return false;
    TupleField *f = row->tuple;
    set_tuplefield_string(&f[COLUMNS_TABLE_CAT], cat);
    set_tuplefield_string(&f[COLUMNS_TABLE_SCHEM], a.schema);
    set_tuplefield_string(&f[COLUMNS_TABLE_NAME], a.table);
    set_tuplefield_string(&f[COLUMNS_COLUMN_NAME], column);
    set_tuplefield_int2(&f[COLUMNS_DATA_TYPE], obtype_to_concise_type(conn, type));
    set_tuplefield_string(&f[COLUMNS_TYPE_NAME], type_name);
    // These two types have no modifier, so the sizes are asked for with -1 and come from the type
    // alone.
    set_tuplefield_int4(&f[COLUMNS_PRECISION], obtype_column_size(conn, type, nullptr, -1));
    set_tuplefield_int4(&f[COLUMNS_LENGTH], obtype_buffer_length(conn, type, nullptr, -1));
    set_int2_or_null(&f[COLUMNS_SCALE], obtype_decimal_digits(conn, type, nullptr));
    set_int2_or_null(&f[COLUMNS_RADIX], obtype_radix(conn, type));
    set_tuplefield_int2(&f[COLUMNS_NULLABLE], 0);
    set_tuplefield_string(&f[COLUMNS_REMARKS], "");
    set_tuplefield_int2(&f[COLUMNS_SQL_DATA_TYPE], obtype_to_sqldesctype(conn, type));
    set_tuplefield_int4(&f[COLUMNS_CHAR_OCTET_LENGTH],
                        obtype_transfer_octet_length(conn, type, nullptr, -1));
    set_tuplefield_int4(&f[COLUMNS_ORDINAL_POSITION], ordinal);
    set_tuplefield_string(&f[COLUMNS_IS_NULLABLE], "No");
    set_tuplefield_int4(&f[COLUMNS_DISPLAY_SIZE], obtype_display_size(conn, type, nullptr, -1));
    set_tuplefield_oid(&f[COLUMNS_FIELD_TYPE], type);
    // The field exists only in the longer result, so it must not be touched when the result was
    // made without it.
    if (with_encrypted) set_tuplefield_int2(&f[COLUMNS_IS_ENCRYPTED], a.encrypted[0] == '1' ? 1 : 0);
    // The row is handed over once all its fields are set.
    CAT_add_row(res, row);
    return true;
}

// The sizes of one column (see the row table of the column catalog).
struct Sizes {
    // The defaults stand for "not known yet": -1 digits become NULL through set_int2_or_null, and
    // octet_null leaves CHAR_OCTET_LENGTH unset.
    int32_t column_size = 0;
    int32_t buffer_length = 0;
    int16_t decimal_digits = -1;
    bool octet_null = true;
    int32_t octet_length = 0;
    int32_t display_size = 0;
};

// Sizes from the type alone, for types without a case of their own in add_column_row and for
// numeric and time columns declared without a modifier.
void static_sizes(const ConnectionClass *conn, const Oid &type, Sizes *s) {
    s->column_size = obtype_column_size(conn, type, nullptr, -1);
    s->buffer_length = obtype_buffer_length(conn, type, nullptr, -1);
    s->decimal_digits = obtype_decimal_digits(conn, type, nullptr);
    s->octet_null = true;
    s->display_size = obtype_display_size(conn, type, nullptr, -1);
}

// Builds and adds the row of one answer row. pending collects the default
// to evaluate, if any.
bool add_column_row(StatementClass *stmt, QResultClass *res, const char *cat, const AnswerRow &a,
                    int32_t ordinal, bool with_encrypted, std::vector<PendingDefault> *pending) {
    ConnectionClass *conn = SC_get_conn(stmt);
    const Oid T = answer_oid(conn, a.type_oid);
    const uint64_t t = OidValue(T);
    const bool identity = OidValue(answer_oid(conn, a.seq_oid)) != 0;
    // The working copy of the modifier, in 64 bits so that negating and doubling it cannot
    // overflow. a.typmod itself stays as fetched, which getCharType needs.
    int64_t M = a.typmod;

    TupleNode *row = CAT_new_row(stmt, res, kRowMsg);
    if (row == nullptr) return false;
    TupleField *f = row->tuple;
    set_tuplefield_string(&f[COLUMNS_TABLE_CAT], cat);
    set_tuplefield_string(&f[COLUMNS_TABLE_SCHEM], a.schema);
    set_tuplefield_string(&f[COLUMNS_TABLE_NAME], a.table);
    set_tuplefield_string(&f[COLUMNS_COLUMN_NAME], a.column);

    const int16_t char_type = getCharType(conn, T, a.typmod);
    const int16_t sql_type = ParseSQLType(T, char_type);
    // An interval is skipped here because its type code and name depend on the modifier; the
    // interval case of the switch below sets them.
    if (t != OB_TYPE_INTERVAL) {
        set_tuplefield_int2(&f[COLUMNS_DATA_TYPE],
                            sql_type != -1 ? sql_type : obtype_to_concise_type(conn, T));
        // Tested before identity, and on the name the server sent, so the internal name BPCHAR is
        // shown as CHAR.
        if (strcmp(a.type_name, "BPCHAR") == 0) {
            set_tuplefield_string(&f[COLUMNS_TYPE_NAME], "CHAR");
        } else if (identity) {
            std::string name = obtype_to_name(conn, T);
            name += " IDENTITY";
            set_tuplefield_string(&f[COLUMNS_TYPE_NAME], name.c_str());
        } else {
            set_tuplefield_string(&f[COLUMNS_TYPE_NAME], obtype_to_name(conn, T));
        }
    }
    if (char_type != 0) set_tuplefield_int2(&f[COLUMNS_CHAR_TYPE], char_type);
    // A char_type of 2 comes with its length as a negative modifier. With a varhdrsz of 4, -24
    // becomes 24 here and 20 after the header is taken off below.
    if (char_type == 2) M = -M;
    // For the types listed here the modifier is used as it stands; for the others it includes the
    // header size, which is taken off.
    switch (t) {
        case OB_TYPE_TIME: case OB_TYPE_TIMESTAMP_NO_TMZONE: case OB_TYPE_DATETIME:
        case OB_TYPE_INTERVAL: case OB_TYPE_TIME_WITH_TMZONE: case OB_TYPE_BIT: case OB_TYPE_VARBIT:
            break;
        default:
            // The test keeps a missing modifier (-1) negative, so the cases below can still tell
            // it from a real one.
            if (M >= conn->varhdrsz) M -= conn->varhdrsz;
            break;
    }

    Sizes s;
    // Stays true unless a case works out the sizes itself, so a case that finds no usable modifier
    // simply breaks out.
    bool use_static = true;
    bool char_like = false;
    const int32_t max_varchar = conn->connInfo.drivers.max_varchar_size;
    const int32_t max_text = conn->connInfo.drivers.max_text_size;
    switch (t) {
        case OB_TYPE_NUMERIC:
            // Precision is in the high 16 bits and scale in the low ones. NUMERIC(10,2) with a
            // varhdrsz of 4 arrives as 655366, which is 655362 without the header: precision 10,
            // scale 2, and a length and display size of 12 with room for sign and point.
            if (M >= 0) {
                const int32_t p = static_cast<int32_t>(M >> 16);
                s.column_size = p;
                s.buffer_length = saturate(int64_t{p} + 2);
                s.decimal_digits = static_cast<int16_t>(M & 0xFFFF);
                s.display_size = saturate(int64_t{p} + 2);
                use_static = false;
            }
            break;
        case OB_TYPE_BPCHAR: case OB_TYPE_VARCHAR: case OB_TYPE_BPCHARBYTE:
        case OB_TYPE_BPCHARBYTE_ARRAY: case OB_TYPE_VARCHARBYTE: case OB_TYPE_VARCHARBYTE_ARRAY:
        case OB_TYPE_TEXT: case OB_TYPE_BYTEA: case OB_TYPE_XML: case OB_TYPE_CLOB: case OB_TYPE_BLOB:
        case OB_TYPE_LO_BLOB: case OB_TYPE_LO_CLOB: {
            // Chooses which of the connection's two limits applies to the declared length.
            const bool long_text = t == OB_TYPE_TEXT || t == OB_TYPE_BYTEA || t == OB_TYPE_XML ||
                                   t == OB_TYPE_CLOB || t == OB_TYPE_BLOB;
            // The two large object types have fixed sizes and ignore the modifier.
            if (t == OB_TYPE_LO_BLOB) M = 2147483647;
            else if (t == OB_TYPE_LO_CLOB) M = 1073741823;
            else if (long_text) {
                // A length that is missing, below 1 or above the limit is reported as the limit
                // itself. An unbounded column comes in as -1 and takes this path.
                if (M > max_text || M < 1) M = max_text;
            } else if (M > max_varchar || M < 1) {
                M = max_varchar;
            }
            const int32_t m = saturate(M);
            s.column_size = s.buffer_length = s.octet_length = s.display_size = m;
            s.octet_null = false;
            s.decimal_digits = obtype_decimal_digits(conn, T, nullptr);
            use_static = false;
            // Marks the types whose byte sizes may be doubled for GBK below.
            char_like = t != OB_TYPE_BYTEA && t != OB_TYPE_XML && t != OB_TYPE_LO_BLOB;
            break;
        }
        case OB_TYPE_TIME: case OB_TYPE_TIME_WITH_TMZONE: case OB_TYPE_TIMESTAMP_NO_TMZONE:
        case OB_TYPE_DATETIME:
            // The low 16 bits are the number of fractional digits. TIME(3) gives 8 + 1 + 3 = 12,
            // the extra 1 being the decimal point; TIME(0) has no point and stays at 8. Without a
            // modifier the static sizes are used.
            if (M >= 0) {
                const int32_t low = static_cast<int32_t>(M & 0xFFFF);
                int32_t base;
                switch (t) {
                    case OB_TYPE_TIME: base = 8; break;
                    case OB_TYPE_TIME_WITH_TMZONE: base = 11; break;
                    case OB_TYPE_TIMESTAMP_NO_TMZONE: base = 19; break;
                    default: base = 22; break;
                }
                s.column_size = low == 0 ? base : base + 1 + low;
                s.buffer_length = obtype_buffer_length(conn, T, nullptr, -1);
                s.decimal_digits = static_cast<int16_t>(low);
                s.display_size = s.column_size;
                use_static = false;
            }
            break;
        case OB_TYPE_INTERVAL: {
            int16_t code = 0, p2 = 0;
            uint32_t p1 = 0, column_size = 0;
            // -1 is the "none" value for both: it makes the scale NULL and sends the display size
            // to its fallback, should getIntervalTypeInfo leave them alone.
            int16_t digits = -1;
            int32_t display = -1;
            // The modifier holds the kind of interval and its precisions. It has to be taken apart
            // first, because the sizes, the type code and the name all follow from the kind.
            getIntervalTypeMod(static_cast<int32_t>(M), &code, &p1, &p2);
            getIntervalTypeInfo(code, p1, p2, &column_size, &digits, &display, nullptr);
            s.column_size = saturate(column_size);
            s.buffer_length = obtype_buffer_length(conn, T, nullptr, -1);
            s.decimal_digits = digits;
            // A code without a display size of its own shows its column size.
            s.display_size = display >= 0 ? display : s.column_size;
            use_static = false;
            static const struct {
                int16_t code;
                const char *name;
                int16_t sub;
            } kIntervals[] = {{101, "INTERVAL YEAR", 1},           {102, "INTERVAL MONTH", 2},
                              {103, "INTERVAL DAY", 3},            {104, "INTERVAL HOUR", 4},
                              {105, "INTERVAL MINUTE", 5},         {106, "INTERVAL SECOND", 6},
                              {107, "INTERVAL YEAR TO MONTH", 7},  {110, "INTERVAL DAY TO SECOND", 10}};
            // Takes the place of the DATA_TYPE and SQL_DATA_TYPE settings that are skipped for
            // intervals elsewhere in this function: the exact kind goes into the first, the
            // general code into the second.
            set_tuplefield_int2(&f[COLUMNS_DATA_TYPE], code);
            set_tuplefield_int2(&f[COLUMNS_SQL_DATA_TYPE], 10);
            // The subcode is the code less 100, so 103 gives INTERVAL DAY and 3. A code that is
            // not in the table leaves the type name and subcode unset.
            for (const auto &k : kIntervals) {
                if (k.code != code) continue;
                set_tuplefield_string(&f[COLUMNS_TYPE_NAME], k.name);
                set_tuplefield_int2(&f[COLUMNS_SQL_DATETIME_SUB], k.sub);
            }
            break;
        }
        case OB_TYPE_BIT: case OB_TYPE_VARBIT:
            s.column_size = s.buffer_length = saturate(M);
            s.decimal_digits = obtype_decimal_digits(conn, T, nullptr);
            s.display_size = obtype_display_size(conn, T, nullptr, -1);
            use_static = false;
            break;
        default:
            break;
    }
    if (use_static) static_sizes(conn, T, &s);
    // In GBK a character can take two bytes. When char_type is 1 the length, octet length and
    // display size are doubled while the column size stays: 20 gives 20 and 40. Internal
    // statements get the plain figures.
    if (char_like && char_type == 1 && !stmt->internal && conn->server_encoding != nullptr &&
        strcasecmp(conn->server_encoding, "GBK") == 0) {
        // Doubled in 64 bits and then clamped, so a length near the int32 limit does not turn
        // negative.
        const int32_t twice = saturate(2 * M);
        s.buffer_length = s.octet_length = s.display_size = twice;
    }

    set_tuplefield_int4(&f[COLUMNS_PRECISION], s.column_size);
    set_tuplefield_int4(&f[COLUMNS_LENGTH], s.buffer_length);
    set_int2_or_null(&f[COLUMNS_SCALE], s.decimal_digits);
    set_int2_or_null(&f[COLUMNS_RADIX], obtype_radix(conn, T));
    // The flag is bound as text, where true reads "1".
    const bool notnull = a.notnull[0] == '1';
    // A NOT NULL column is 0 whatever its type; otherwise the type decides. IS_NULLABLE further
    // down looks at the flag alone.
    set_tuplefield_int2(&f[COLUMNS_NULLABLE], notnull ? 0 : obtype_nullable(conn, T));
    set_tuplefield_string(&f[COLUMNS_REMARKS], "");
    // An identity column shows no default here, even when the catalog holds one; its type name
    // already says IDENTITY.
    if (a.def_ind != SQL_NULL_DATA && !identity) {
        // A function default is shown as its source text and is not run, since its value may
        // differ from call to call and running it may have side effects.
        if (DefaultIsFunction(a.def)) {
            set_tuplefield_string(&f[COLUMNS_COLUMN_DEF], a.def);
        } else if (strlen(a.def) >= static_cast<size_t>(kDefaultWidth)) {
            // Possibly cut by the query: evaluating it could give another value.
            set_tuplefield_string(&f[COLUMNS_COLUMN_DEF], "");
        } else {
            // The field stays unset for now. evaluate_defaults fills it after the last fetch, so
            // the defaults of a table can share one statement.
            pending->push_back({&f[COLUMNS_COLUMN_DEF], a.def, T, a.schema, a.table});
        }
    }
    if (t != OB_TYPE_INTERVAL) {
        set_tuplefield_int2(&f[COLUMNS_SQL_DATA_TYPE],
                            sql_type != -1 ? sql_type : obtype_to_sqldesctype(conn, T));
        set_int2_or_null(&f[COLUMNS_SQL_DATETIME_SUB], obtype_to_datetime_sub(conn, T));
    }
    // Only the character and binary types of the large case above have an octet length.
    if (!s.octet_null) set_tuplefield_int4(&f[COLUMNS_CHAR_OCTET_LENGTH], s.octet_length);
    set_tuplefield_int4(&f[COLUMNS_ORDINAL_POSITION], ordinal);
    set_tuplefield_string(&f[COLUMNS_IS_NULLABLE], notnull ? "NO" : "YES");
    set_tuplefield_int4(&f[COLUMNS_DISPLAY_SIZE], s.display_size);
    set_tuplefield_oid(&f[COLUMNS_FIELD_TYPE], T);
    if (with_encrypted) set_tuplefield_int2(&f[COLUMNS_IS_ENCRYPTED], a.encrypted[0] == '1' ? 1 : 0);
    CAT_add_row(res, row);
    return true;
}

RETCODE fail_from_hidden(StatementClass *stmt, StatementClass *hidden, bool full) {
    return CAT_fail_from_hidden(stmt, hidden, full, kFunc);
}

// Binds the answer row to the hidden statement. The buffers belong to the caller and are written
// by each MY_Fetch, so the row must outlive the fetching and must not move.
bool bind_answer(StatementClass *h, const ConnectionClass *conn, AnswerRow *a) {
    // Both OID columns use the width of the connection; answer_oid reads them back by the same
    // oid_bits test.
    const SQLSMALLINT oid_ctype = conn->oid_bits == 64 ? SQL_C_UBIGINT : SQL_C_ULONG;
    const SQLLEN oid_len = conn->oid_bits == 64 ? 8 : 4;
    const CAT_Bind binds[] = {
        {SQL_C_CHAR, a->schema, sizeof a->schema, nullptr},
        {SQL_C_CHAR, a->table, sizeof a->table, nullptr},
        {SQL_C_CHAR, a->column, sizeof a->column, nullptr},
        {oid_ctype, &a->type_oid, oid_len, nullptr},
        {SQL_C_CHAR, a->type_name, sizeof a->type_name, nullptr},
        {SQL_C_SHORT, &a->attnum, 2, nullptr},
        {SQL_C_LONG, &a->attlen, 4, nullptr},
        {SQL_C_LONG, &a->typmod, 4, nullptr},
        {SQL_C_CHAR, a->notnull, sizeof a->notnull, nullptr},
        {SQL_C_CHAR, a->hasrules, sizeof a->hasrules, nullptr},
        {SQL_C_CHAR, a->relkind, sizeof a->relkind, nullptr},
        {SQL_C_CHAR, a->def, sizeof a->def, &a->def_ind},
        {oid_ctype, &a->seq_oid, oid_len, nullptr},
        {SQL_C_CHAR, a->encrypted, sizeof a->encrypted, nullptr},
    };
    // The array always lists 14 binds, but only those the query selects are used: 12 below server
    // 6.1.0, 13 from there, 14 from 6.1.3.
    size_t count = 12;
    if (CAT_version_ge(conn, 6, 1, 0)) count = 13;
    if (CAT_version_ge(conn, 6, 1, 3)) count = 14;
    return CAT_bind_answer(h, binds, count);
}

}  // namespace

// Runs the catalog query on a hidden statement, filters and converts its rows into a result built
// on the caller's statement, and then fills in the literal defaults. Errors of the hidden
// statement are carried over to the caller's by fail_from_hidden.
RETCODE MY_Columns(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                   const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                   const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                   const SQLCHAR *szColumnName, SQLSMALLINT cbColumnName, SQLUSMALLINT flag) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    RETCODE rc = CAT_enter(stmt, kFunc);
    if (rc != SQL_SUCCESS) return rc;
    ConnectionClass *conn = SC_get_conn(stmt);

    const CAT_Mode mode = filter_mode(stmt, flag);
    const bool patterns = mode == CAT_MODE_PATTERN;
    CAT_Name schema, table, column;
    // Names are copied before anything is run, so a bad argument ends the call without a query.
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &schema, patterns) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table, patterns) ||
        !CAT_copy_name(stmt, "column", szColumnName, cbColumnName, &column, patterns))
        return SQL_ERROR;
    MYLOG(DEBUG2, "%s: schema '%s' (%d)\n", kFunc, schema.text, (int)cbTableOwner);
    short schema_len = static_cast<short>(schema.nts ? SQL_NTS : schema.len);
    if (CheckSchema(conn, schema.text, &schema_len) != SQL_SUCCESS) return SQL_ERROR;

    // A statement of its own for the catalog query leaves the caller's statement free to receive
    // the finished result.
    CAT_HiddenStmt hidden;
    if (!hidden.alloc(stmt)) {
        STMT_set_fullerror(stmt, 45001, kAllocMsg, "HY001");
        return SQL_ERROR;
    }
    StatementClass *h = hidden.stmt;

    std::string query = compose_query(conn, mode, schema, table);
    MYLOG(DEBUG3, "%s: query = '%s'\n", kFunc, query.c_str());
    rc = DBC_exec_guarded(h, query.c_str());
    if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
    {
        const QResultClass *r = SC_get_Result(h);
        // An empty answer may be asked once more with the public schema in place of the given one.
        // This must come before the binding and the first fetch, which then see only the final
        // answer.
        if (r != nullptr && r->num_total_rows == 0 && CAT_public_retry_applies(conn, schema)) {
            const CAT_Name pub = CAT_public_schema();
            query = compose_query(conn, mode, pub, table);
            rc = DBC_exec_guarded(h, query.c_str());
            if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
        }
    }

    AnswerRow a;
    // Needed for the columns an older server does not send: a zero seq_oid means no identity. It
    // also gives the oid row empty names when no row is found.
    memset(&a, 0, sizeof a);
    if (!bind_answer(h, conn, &a)) return fail_from_hidden(stmt, h, false);

    const bool with_encrypted = CAT_version_ge(conn, 6, 1, 3);
    const int nfields = with_encrypted ? COLUMNS_FIELD_COUNT : COLUMNS_FIELD_COUNT_OLD;
    QResultClass *res = CAT_result_shell(stmt, kColumns, nfields, kAllocMsg);
    if (res == nullptr) return SQL_ERROR;
    const char *cat = conn->connInfo.database;

    // The first row is fetched ahead of the loop because the oid row stands in front and needs its
    // names and relkind. A failed fetch skips both the oid row and the loop and is reported after
    // it.
    rc = MY_Fetch(h);
    const bool first_ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
    // Judged on the first row alone; the answer also decides about the xmin row at the end.
    const bool view = SQL_SUCCEEDED(rc) && a.relkind[0] == 'v';
    int32_t ordinal = 1;
    // SQL_NO_DATA counts as fine, so with ShowOidColumn on even an empty answer gets its oid row,
    // with ordinal 0. Tables whose name begins with SYS_ get the row without the setting.
    if (first_ok && !stmt->internal && !view &&
        (setting_on(conn->connInfo.show_oid_column) || strncmp(a.table, "SYS_", 4) == 0)) {
        const Oid oid = CreateOid(conn->oid_bits == 64 ? 8 : 4, OB_TYPE_OID);
        if (!add_system_row(stmt, res, cat, a, "oid", oid, "OID", rc == SQL_NO_DATA ? 0 : a.attnum,
                            with_encrypted))
            return SQL_ERROR;
        // The oid row takes the first position, so the columns that follow it start at 2.
        ordinal = 2;
    }

    std::vector<PendingDefault> pending;
    const bool cs = DBC_case_sensitive(conn);
    char column_pattern[CAT_PATTERN_BUFFER] = "";
    int column_pattern_len = 0;
    // The pattern is prepared once, before the loop, and is the same for each row.
    if (column.len > 0 && mode == CAT_MODE_PATTERN) {
        // Matched on the client: the form that keeps its backslashes.
        column_pattern_len = CAT_like_pattern(column.text, column.len, column_pattern,
                                              sizeof column_pattern, conn->ccsc);
    }
    // A copy of the latest row for the xmin row, which is written when fetching is over. If no row
    // came it stays zeroed, giving empty names and ordinal 0.
    AnswerRow last;
    memset(&last, 0, sizeof last);
    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        // The next fetch overwrites the answer row, so the names are saved now to find out
        // afterwards whether the table has changed.
        char pre_schema[CAT_NAME_BUFFER], pre_table[CAT_NAME_BUFFER];
        memcpy(pre_schema, a.schema, sizeof pre_schema);
        memcpy(pre_table, a.table, sizeof pre_table);
        bool keep = true;
        // An empty column argument keeps every column.
        if (column.len > 0) {
            const size_t n = strlen(a.column);
            switch (mode) {
                case CAT_MODE_IDENTIFIER:
                    // The length is compared first, so "id" does not match "id2" and the
                    // comparison stays within both names.
                    keep = n == static_cast<size_t>(column.len) && strncasecmp(a.column, column.text, n) == 0;
                    break;
                case CAT_MODE_EXACT:
                    // Here letter case counts only if the connection is case sensitive; the stored
                    // mode below compares bytes whatever the connection says.
                    keep = n == static_cast<size_t>(column.len) &&
                           (cs ? memcmp(a.column, column.text, n) == 0
                               : strncasecmp(a.column, column.text, n) == 0);
                    break;
                case CAT_MODE_STORED:
                    keep = n == static_cast<size_t>(column.len) && memcmp(a.column, column.text, n) == 0;
                    break;
                case CAT_MODE_PATTERN:
                    keep = MatchText(reinterpret_cast<const unsigned char *>(a.column), static_cast<int>(n),
                                     reinterpret_cast<const unsigned char *>(column_pattern),
                                     column_pattern_len, cs, conn->ccsc);
                    break;
            }
        }
        if (keep && !add_column_row(stmt, res, cat, a, ordinal, with_encrypted, &pending))
            return SQL_ERROR;
        last = a;
        // Clears the default of the row just handled, so that its text cannot show up in the next
        // one.
        a.def[0] = '\0';
        a.def_ind = 0;
        rc = MY_Fetch(h);
        // Advances for rows the filter dropped as well, so the ordinal is the position in the
        // table and not in the result: asking only for the third column of a table reports 3 when
        // no oid row was added. After the last row the value is no longer used.
        if (strncmp(a.schema, pre_schema, CAT_NAME_BUFFER) == 0 &&
            strncmp(a.table, pre_table, CAT_NAME_BUFFER) == 0)
            ordinal++;
        else
            ordinal = 1;
    }
    // The loop also ends on an error. Only SQL_NO_DATA means the answer was read to its end;
    // otherwise the call fails instead of returning a partial list.
    if (rc != SQL_NO_DATA) return fail_from_hidden(stmt, h, true);
    // Runs after the last fetch, so these statements do not come between the fetches of the
    // catalog query.
    if (!pending.empty()) evaluate_defaults(conn, pending);

    // The xmin row takes its table names and ordinal from the last row fetched, kept or not, and
    // is passed an empty catalog name.
    if (!view && !stmt->internal && setting_on(conn->connInfo.row_versioning)) {
        const Oid xid = CreateOid(conn->oid_bits == 64 ? 8 : 4, OB_TYPE_XID);
        if (!add_system_row(stmt, res, "", last, "xmin", xid, obtype_to_name(conn, xid), last.attnum,
                            with_encrypted))
            return SQL_ERROR;
    }
    return CAT_exit(stmt, kFunc);
}
