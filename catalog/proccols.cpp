// The procedure-parameter catalog (MY_ProcedureColumns).
//
// One catalog query, chosen by the server's version, and the rows built from
// its answer:
// - servers 4.1.0 to 5.0.x keep one catalog row per parameter
//   (SYS_PROCPARAM): one answer row per parameter, names filtered on the
//   server;
// - servers 3.1.0 to 4.0.x keep the names and modes of the arguments at the
//   head of the procedure's source ("PROCEDURE A 1; B 3;"): one answer row
//   per procedure;
// - other servers keep them as arrays (proargnames, proargmodes): one
//   answer row per procedure.
// In the last two forms the argument lists are walked in place in the
// answer's text and the parameter name is matched on the client.
#include "catalog/proccols.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "convert/otypes.h"
#include "convert/typerules.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

const char kFunc[] = "MY_ProcedureColumns";
const char kAllocResult[] = "Couldn't allocate memory for SQLProcedureColumns result.";
const char kAllocRow[] = "Couldn't allocate memory for row in SQLProcedureColumns";
const char kQueryError[] = "SQLProcedureColumns query error.";
const char kReturnValue[] = "RETURN_VALUE";
// Reported for a refused catalog query and also for a procedure source whose argument head cannot
// be parsed.
constexpr int32_t kErrQuery = 65001;

// Entry order is the result's column order. The PROCCOLS_ numbers start at 1, so kColumns[0]
// describes column 1 and RowBuilder subtracts one to reach the tuple. Moving an entry means moving
// its number too.
const CAT_ColumnDesc kColumns[PROCCOLS_NUM_COLUMNS] = {
    {"PROCEDURE_CAT", OB_TYPE_VARCHAR, 128},   {"PROCEDUR_SCHEM", OB_TYPE_VARCHAR, 128},
    {"PROCEDURE_NAME", OB_TYPE_VARCHAR, 128},  {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"COLUMN_TYPE", OB_TYPE_INT2, 2},          {"DATA_TYPE", OB_TYPE_INT2, 2},
    {"TYPE_NAME", OB_TYPE_VARCHAR, 128},       {"COLUMN_SIZE", OB_TYPE_INT4, 4},
    {"BUFFER_LENGTH", OB_TYPE_INT4, 4},        {"DECIMAL_DIGITS", OB_TYPE_INT2, 2},
    {"NUM_PREC_RADIX", OB_TYPE_INT2, 2},       {"NULLABLE", OB_TYPE_INT2, 2},
    {"REMARKS", OB_TYPE_VARCHAR, 128},         {"COLUMN_DEF", OB_TYPE_VARCHAR, 128},
    {"SQL_DATA_TYPE", OB_TYPE_INT2, 2},        {"SQL_DATATIME_SUB", OB_TYPE_INT2, 2},
    {"CHAR_OCTET_LENGTH", OB_TYPE_INT4, 4},    {"ORIDINAL_POSITION", OB_TYPE_INT4, 4},
    {"IS_NULLABLE", OB_TYPE_VARCHAR, 128},     {"I_PRECESION", OB_TYPE_INT4, 4},
    {"COLUMN_DBTYPE", OB_TYPE_OID, CAT_OID_SIZE}, {"CHAR_TYPE", OB_TYPE_INT2, 2}};

// The form fixes three things together: which query is sent, which answer enum (A_ or P_) applies,
// and which row function reads the answer. They have to be changed as a set.
enum class Form {
    ParamTable,  // servers 4.1.0 to 5.0.x
    SourceText,  // servers 3.1.0 to 4.0.x
    ArgArray     // every other server
};

// The bounds are half open: 4.1.0 and 5.0.9 give ParamTable, 5.1.0 gives ArgArray, 4.0.9 gives
// SourceText. A server older than 3.1.0 passes neither test and lands in ArgArray with the newest
// ones.
Form form_of(const ConnectionClass *conn) {
    if (CAT_version_ge(conn, 4, 1, 0) && !CAT_version_ge(conn, 5, 1, 0)) return Form::ParamTable;
    if (CAT_version_ge(conn, 3, 1, 0) && !CAT_version_ge(conn, 4, 1, 0)) return Form::SourceText;
    return Form::ArgArray;
}

// Answer columns of the procedure-row forms, and of the parameter-table form.
enum { A_NSPNAME = 0, A_PRONAME, A_PRORETSET, A_RETTYPE, A_PRONARGS, A_ARGTYPES, A_PROTYPE,
       // These positions must follow the select list of procedure_row_query. Slot 7 holds prosrc
       // in the source form and proargnames otherwise. Slots 8 and 9 can be absent from the
       // answer, and AnswerRow::text then gives a null pointer.
       A_ARGNAMES_OR_SRC, A_ARGMODES, A_ARGTYPMODS };
// These positions must follow the select list of param_table_query.
enum { P_NSPNAME = 0, P_PRONAME, P_PARNAME, P_PARMODE, P_PARTYPID, P_PARTYPMOD, P_PARNUM,
       P_PARNOTNULL, P_PROTYPE, P_PRORETTYPE };

// The LIKE form of a search pattern (a backslash escapes "%", "_" and
// itself), as the server's LIKE and MatchText read it.
std::string like_form(const ConnectionClass *conn, const char *src, size_t len) {
    char buf[CAT_PATTERN_BUFFER];
    // A result of zero or less from the conversion becomes an empty string, so the length is never
    // taken from a negative number.
    const int n = CAT_like_pattern(src, (int)len, buf, (int)sizeof buf, DBC_client_ccsc(conn));
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

// One row of the server's answer, read as the row reader stored it: text,
// or (binary transfer) the value in host order.
struct AnswerRow {
    const QResultClass *res;
    const TupleField *f;

    // A column beyond the answer's field count reads like a NULL one. The callers rely on this for
    // columns that only some server versions send, such as proargmodes.
    const char *text(int col) const {
        if (col < 0 || col >= res->num_fields) return nullptr;
        return static_cast<const char *>(f[col].value);
    }
    bool binary(int col) const { return QR_field_format_is(res, col, 1); }
    // Text is parsed as decimal. A binary value is taken by its stored length, 8 or 4 bytes, and
    // another length gives 0, as NULL does.
    uint64_t oid(int col) const {
        const char *v = text(col);
        if (!v) return 0;
        if (binary(col)) {
            if (f[col].len == 8) {
                uint64_t x;
                // memcpy reads the value without assuming that the stored bytes are aligned for a
                // 64-bit integer.
                memcpy(&x, v, 8);
                return x;
            }
            if (f[col].len == 4) {
                uint32_t x;
                memcpy(&x, v, 4);
                return x;
            }
            return 0;
        }
        return strtoull(v, nullptr, 10);
    }
    // Accepts 4-byte and 2-byte binary values, so a 16-bit column such as pronargs can be read
    // with the same call; the short value is widened with its sign.
    int32_t int4(int col) const {
        const char *v = text(col);
        if (!v) return 0;
        if (binary(col)) {
            if (f[col].len == 4) {
                int32_t x;
                memcpy(&x, v, 4);
                return x;
            }
            if (f[col].len == 2) {
                int16_t x;
                memcpy(&x, v, 2);
                return x;
            }
            return 0;
        }
        const long long x = strtoll(v, nullptr, 10);
        // Text outside the 32-bit range is clamped to the nearest limit: 3000000000 gives
        // 2147483647.
        return x < INT32_MIN ? INT32_MIN : x > INT32_MAX ? INT32_MAX : (int32_t)x;
    }
    // First character of a "char" or bool column; 0 for NULL or empty.
    char first(int col) const {
        const char *v = text(col);
        return v ? v[0] : '\0';
    }
};

// What one call works with.
struct Call {
    StatementClass *stmt;
    ConnectionClass *conn;
    Form form;
    CAT_Name owner, proc, column;
    bool metadata_id;
    // Set by the connection's case setting or by the caller's case_sensitive argument, so it can
    // be true while client_cs is false.
    bool server_cs;            // server-side name conditions compare as given
    bool client_cs;            // the client-side parameter-name match compares as given
    // Filled only when metadata_id is off; with it on, parameter_wanted compares against
    // column.text directly.
    std::string column_like;   // LIKE form of the parameter-name pattern
    bool return_value_wanted;  // the parameter-name argument asks for RETURN_VALUE rows
    // Bytes in an object id on this connection, 8 or 4, passed to CreateOid for the ids read from
    // the answer.
    int16_t oid_width;
};

// ---- query text ----

void append_literal(std::string *sql, const Call &c, const char *text, size_t len) {
    CAT_append_literal(sql, c.conn, text, len);
}

// " AND <column> LIKE <pattern> ESCAPE '\'" (UPPER(<pattern>) unless the
// conditions are case-sensitive); nothing for an empty name.
void append_like(std::string *sql, const Call &c, const char *column, const CAT_Name &name) {
    if (name.len <= 0) return;
    const std::string pattern = like_form(c.conn, name.text, (size_t)name.len);
    sql->append(" AND ").append(column).append(c.server_cs ? " LIKE " : " LIKE UPPER(");
    append_literal(sql, c, pattern.data(), pattern.size());
    // Closes the parenthesis opened by the LIKE UPPER( branch; both tests must use the same flag
    // or the query is malformed.
    if (!c.server_cs) sql->append(")");
    sql->append(" ESCAPE ");
    append_literal(sql, c, "\\", 1);
}

// " AND UPPER(<column>) = UPPER(<name>)"; nothing for an empty name.
void append_upper_equal(std::string *sql, const Call &c, const char *column, const char *name,
                        size_t len) {
    if (name == nullptr || len == 0) return;
    sql->append(" AND UPPER(").append(column).append(") = UPPER(");
    append_literal(sql, c, name, len);
    sql->append(")");
}

// The schema systems' exclusion shared by the forms.
void append_system_schemas(std::string *sql, const Call &c) {
    sql->append(" AND nspname NOT LIKE ");
    // The escaped underscore stands for itself, so SYS_CATALOG is excluded while a schema called
    // SYSDBA is not. The length 6 counts the characters after C++ has reduced the double backslash
    // to one.
    append_literal(sql, c, "SYS\\_%", 6);
    sql->append(" ESCAPE ");
    append_literal(sql, c, "\\", 1);
    sql->append(" AND nspname != 'INFORMATION_SCHEMA'");
}

// With metadata_id the names are compared whole and without regard to case, and the schema is the
// one CAT_schema_for_query returns for the owner and procedure. Otherwise both are LIKE patterns.
// owner_column is nspname or pkgname and selects what the owner argument is matched against.
void append_owner_and_name(std::string *sql, Call &c, const char *owner_column) {
    if (c.metadata_id) {
        size_t len = 0;
        const char *schema = CAT_schema_for_query(c.conn, c.owner, c.proc, &len);
        append_upper_equal(sql, c, owner_column, schema, len);
        append_upper_equal(sql, c, "proname", c.proc.text, (size_t)c.proc.len);
    } else {
        append_like(sql, c, owner_column, c.owner);
        append_like(sql, c, "proname", c.proc);
    }
}

// Gives one answer row per parameter, with the parameter name already filtered by the server, so
// this form does not go through parameter_wanted.
std::string param_table_query(Call &c) {
    std::string sql;
    sql.reserve(1024);
    sql.append("SELECT nspname, proname, parname, parmode, partypid, partypmod, parnum, parnotnull, "
               "protype, prorettype FROM SYS_CATALOG.SYS_NAMESPACE n, SYS_CATALOG.SYS_PROC p, "
               "SYS_PROCPARAM r WHERE p.pronamespace = n.oid AND p.oid = r.parproid AND proname NOT LIKE ");
    // As with the schema pattern, the length counts a single backslash: plsql, the backslash, the
    // underscore and the percent sign make 8.
    append_literal(&sql, c, "plsql\\_%", 8);
    sql.append(" ESCAPE ");
    append_literal(&sql, c, "\\", 1);
    append_system_schemas(&sql, c);
    append_owner_and_name(&sql, c, "nspname");
    if (c.metadata_id)
        append_upper_equal(&sql, c, "parname", c.column.text, (size_t)c.column.len);
    else
        append_like(&sql, c, "parname", c.column);
    // The parameters of one procedure stay together, overloads apart.
    sql.append(" ORDER BY nspname, proname, p.oid, parnum");
    return sql;
}

// Gives one answer row per procedure. The parameter name is not part of the conditions, because
// the names are still packed inside an array or the source text; add_procedure_rows filters them
// later. owner_as_package matches the owner against pkgname instead of nspname.
std::string procedure_row_query(Call &c, bool owner_as_package) {
    const ConnectionClass *conn = c.conn;
    std::string sql;
    sql.reserve(1024);
    sql.append("SELECT nspname, proname, proretset");
    // Servers from 6.1.0 up to, but not including, 7.0.0 supply the return type from
    // prorettypedef. It takes the same place in the select list as prorettype, so A_RETTYPE holds
    // for both.
    sql.append(CAT_version_ge(conn, 6, 1, 0) && !CAT_version_ge(conn, 7, 0, 0) ? ", prorettypedef"
                                                                               : ", prorettype");
    sql.append(", pronargs, proargtypes, protype");
    if (c.form == Form::SourceText) {
        sql.append(", prosrc");
    } else {
        // Modifiers exist as a list only from 6.1.0 up to 7.0.0. From 7.0.0 a NULL fills the slot,
        // and before 6.1.0 the column is left out; add_procedure_rows uses the same version bounds
        // when it decides whether to read it.
        sql.append(", proargnames, proargmodes");
        if (CAT_version_ge(conn, 7, 0, 0))
            sql.append(", NULL as proargtypmods");
        else if (CAT_version_ge(conn, 6, 1, 0))
            sql.append(", proargtypmods");
    }
    // Functions that return sets are dropped in the join condition, and the schema exclusions that
    // follow are appended to that same condition, since WHERE has not been written yet.
    sql.append(" FROM SYS_CATALOG.SYS_NAMESPACE JOIN SYS_CATALOG.SYS_PROC on SYS_PROC.pronamespace = "
               "SYS_NAMESPACE.oid AND (not proretset)");
    append_system_schemas(&sql, c);
    if (CAT_version_ge(conn, 7, 0, 0))
        sql.append(" LEFT JOIN SYS_CATALOG.SYS_PACKAGE ON SYS_NAMESPACE.nspname = SYS_PACKAGE.pkgname "
                   "AND SYS_PACKAGE.pkgnamespace = SYS_NAMESPACE.nspparent");
    else if (CAT_version_ge(conn, 6, 1, 2))
        sql.append(" LEFT JOIN SYS_CATALOG.SYS_PACKAGE ON SYS_PROC.propkgoid = SYS_PACKAGE.oid "
                   "AND SYS_PACKAGE.pkgnamespace = SYS_NAMESPACE.oid");
    // The constant condition gives the optional AND clauses something to follow, even when no name
    // is given. The package joins before it are left joins, so procedures outside any package stay
    // in the answer unless a pkgname condition removes them.
    sql.append(" WHERE 1");
    append_owner_and_name(&sql, c, owner_as_package ? "pkgname" : "nspname");
    CAT_append_search_path(&sql, conn, "nspname");
    // Overloads of one name come in a fixed order.
    sql.append(" ORDER BY nspname, proname, proretset, SYS_PROC.oid");
    return sql;
}

// ---- argument lists ----

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// A cursor into one list of an answer value ("{a,b}" or "23 25"); finished
// once it meets the end or "}".
struct ListCursor {
    const char *p = nullptr;  // null: no list
    bool finished = false;

    // Skips an opening brace when there is one, so both {23,25} and 23 25 can be walked.
    explicit ListCursor(const char *text) : p(text) {
        if (p && *p == '{') p++;
        finished = p == nullptr;
    }
    // Skips blanks and commas; false (and finished) at the end of the list.
    bool next_element() {
        if (finished) return false;
        while (*p && (is_blank(*p) || *p == ',')) p++;
        if (*p == '\0' || *p == '}') {
            finished = true;
            return false;
        }
        return true;
    }
    // A decimal number (signed when allowed); the digits are skipped.
    bool number(bool is_signed, int64_t *out) {
        if (!next_element()) return false;
        char *end = nullptr;
        if (is_signed) {
            const long long v = strtoll(p, &end, 10);
            *out = v;
        } else {
            const unsigned long long v = strtoull(p, &end, 10);
            *out = (int64_t)v;
        }
        // For {NULL,5} the first call gives 0 and the second gives 5. Stepping over the word keeps
        // this list in step with the others instead of stalling on the same element.
        if (end == p) {
            // Not a number: step over the element so the walk goes on.
            while (*p && *p != ',' && *p != '}' && !is_blank(*p)) p++;
            *out = 0;
            return true;
        }
        p = end;
        return true;
    }
    // A name element: quoted ("..." with backslash escapes, as the server
    // writes array elements) or bare up to "," or "}" (or a blank). Empty
    // when the list is finished.
    void name(std::string *out) {
        out->clear();
        if (!next_element()) return;
        if (*p == '"') {
            const char *q = p + 1;
            std::string v;
            while (*q && *q != '"') {
                // Drops the backslash and takes the next character literally, so an escaped quote
                // does not end the name. The test of q[1] keeps a backslash at the very end of the
                // text from carrying q past the terminator.
                if (*q == '\\' && q[1]) q++;
                v.push_back(*q++);
            }
            // The partial name is discarded: *out stays empty and the list counts as finished.
            if (*q != '"') {  // the text ended inside the name
                finished = true;
                p = q;
                return;
            }
            p = q + 1;
            out->swap(v);
            return;
        }
        const char *q = p;
        while (*q && *q != ',' && *q != '}' && !is_blank(*q)) q++;
        // A bare name must be followed by a comma, a blank or a closing brace. Running into the
        // end of the text is treated like an unterminated quoted name and gives an empty one.
        if (*q == '\0') {
            finished = true;
            p = q;
            return;
        }
        out->assign(p, (size_t)(q - p));
        // A closing brace is left in place so that the next call sees the end of the list; another
        // separator is consumed. In {a,b} the cursor stands on b after the first name and on the
        // brace after the second.
        p = *q == '}' ? q : q + 1;
    }
    // A mode letter: b in-out, o out, anything else in; 1 once finished.
    int16_t mode() {
        if (!next_element()) return PROCCOLS_PARAM_INPUT;
        const char ch = *p++;
        return ch == 'b' ? PROCCOLS_PARAM_INPUT_OUTPUT : ch == 'o' ? PROCCOLS_PARAM_OUTPUT
                                                                   : PROCCOLS_PARAM_INPUT;
    }
};

// The argument head of an older server's procedure source: after its first
// word, "NAME MODE;" per argument, MODE 1 in, 2 out, 3 in-out.
struct SourceCursor {
    const char *p;

    explicit SourceCursor(const char *src) : p(src ? src : "") {
        while (is_blank(*p)) p++;
        while (*p && !is_blank(*p)) p++;
    }
    // false for a malformed entry; an argument past the last entry gets an
    // empty name and mode in.
    bool next(std::string *name, int16_t *mode) {
        name->clear();
        *mode = PROCCOLS_PARAM_INPUT;
        const char *q = p;
        while (is_blank(*q)) q++;
        // Running out of entries is not an error: pronargs may count more arguments than the
        // source names, and the rest still get rows.
        if (*q == '\0') {
            p = q;
            return true;
        }
        const char *word = q;
        while (*q && !is_blank(*q)) q++;
        name->assign(word, (size_t)(q - word));
        while (is_blank(*q)) q++;
        switch (*q) {
            case '1': *mode = PROCCOLS_PARAM_INPUT; break;
            case '2': *mode = PROCCOLS_PARAM_OUTPUT; break;
            case '3': *mode = PROCCOLS_PARAM_INPUT_OUTPUT; break;
            // Reached for another character and also when the text ends right after a name.
            default: return false;
        }
        // Skips whatever stands between the mode digit and the semicolon. If the last entry has no
        // semicolon, the cursor moves to the end of the text.
        const char *semi = strchr(q, ';');
        p = semi ? semi + 1 : q + strlen(q);
        return true;
    }
};

// ---- rows ----

// The size and type details of one parameter or return value.
struct TypeDetails {
    int16_t sql_type = -1;
    int32_t column_size = -1;
    int16_t decimal_digits = -1;
    int32_t i_precision = 0;
    int16_t char_type = 0;
    int16_t a = -1;  // SQL type by length semantics (procedure-row forms)
};

// Combines the type with its modifier. Without a usable modifier the type's own defaults are
// taken; with one, ParseTypeMod splits it into precision and scale, whose meaning then depends on
// the type.
TypeDetails type_details(const Call &c, const Oid &type, int32_t typmod) {
    const ConnectionClass *conn = c.conn;
    TypeDetails d;
    d.char_type = getCharType(conn, type, typmod);
    if (c.form != Form::ParamTable) d.a = ParseSQLType(type, d.char_type);
    const int64_t h = conn->varhdrsz;
    // A modifier of zero or more is used as it is, and one at or below -varhdrsz is negated. With
    // a varhdrsz of 4, -20 gives 20, while -1 to -3 leave m at -1, meaning no modifier. INT32_MIN
    // is kept out because its negation does not fit in 32 bits.
    int32_t m = -1;
    if (typmod >= 0)
        m = typmod;
    else if ((int64_t)typmod <= -h && typmod != INT32_MIN)
        m = -typmod;
    const uint64_t t = OidValue(type);
    if (m >= 0) {
        int16_t sql_type = obtype_to_concise_type(conn, type);
        int32_t precision = -1;
        int16_t scale = -1;
        ParseTypeMod(conn, c.stmt, type, m, &sql_type, &precision, &scale);
        // The type from ParseSQLType takes precedence when there is one. In the parameter-table
        // form it was not asked for, so the type refined by ParseTypeMod is used.
        d.sql_type = d.a != -1 ? d.a : sql_type;
        switch (t) {
            case OB_TYPE_TIME:
            case OB_TYPE_TIMESTAMP_NO_TMZONE:
            case OB_TYPE_DATETIME:
            case OB_TYPE_TIME_WITH_TMZONE: {
                // The modifier gives the fraction digits; the size follows from them.
                OBTYPE_COLUMN col{};
                // A column description is filled in just far enough to hand obtype_column_size the
                // fraction digits as the modifier.
                col.described = true;
                col.atttypmod = precision;
                d.decimal_digits = (int16_t)precision;
                d.column_size = obtype_column_size(conn, type, &col, -1);
                break;
            }
            case OB_TYPE_INTERVAL: {
                uint32_t size = 0;
                // The interval kind in sql_type selects the sizes. A missing precision is passed
                // as 0, since the parameter is unsigned and -1 would turn into a huge value.
                getIntervalTypeInfo(sql_type, (uint32_t)(precision < 0 ? 0 : precision), scale, &size,
                                    &d.decimal_digits, nullptr, &d.i_precision);
                // The size comes back unsigned and is capped so that the conversion cannot make it
                // negative.
                d.column_size = size > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)size;
                break;
            }
            case OB_TYPE_NUMERIC:
                d.column_size = precision;
                d.decimal_digits = scale;
                break;
            default:
                d.column_size = precision;
                d.decimal_digits = -1;
                break;
        }
    } else {
        d.sql_type = d.a != -1 ? d.a : obtype_to_concise_type(conn, type);
        d.column_size = obtype_column_size(conn, type, nullptr, -1);
        d.decimal_digits = obtype_decimal_digits(conn, type, nullptr);
    }
    return d;
}

// Row building: a row of the result, filled column by column; any value
// that cannot be stored fails the row.
class RowBuilder {
public:
    explicit RowBuilder(Call &c, QResultClass *res) : c_(c), res_(res) {}

    // On failure row_ stays null and ok_ false, which keeps the setters from touching a missing
    // row.
    bool begin() {
        row_ = CAT_new_row(c_.stmt, res_, kAllocRow);
        ok_ = row_ != nullptr;
        return ok_;
    }
    // A null text leaves the column unset and is not a failure.
    void str(int col, const char *v) {
        if (v && ok_) ok_ = set_tuplefield_string(&row_->tuple[col - 1], v) != 0;
    }
    void i2(int col, int32_t v) {
        if (ok_) ok_ = set_tuplefield_int2(&row_->tuple[col - 1], (int16_t)v) != 0;
    }
    // -1 is the marker for no value here, so a column for which -1 is a real value needs i2
    // instead.
    void i2_or_null(int col, int32_t v) {
        if (v != -1) i2(col, v);
    }
    void i4(int col, int32_t v) {
        if (ok_) ok_ = set_tuplefield_int4(&row_->tuple[col - 1], v) != 0;
    }
    void i4_or_null(int col, int32_t v) {
        if (v != -1) i4(col, v);
    }
    void oid(int col, const Oid &v) {
        if (ok_) ok_ = set_tuplefield_oid(&row_->tuple[col - 1], v) != 0;
    }
    // Adds the row; false (with the row message) when a value could not be stored.
    bool end() {
        // Begin has already failed in this case, and CAT_new_row was given the message to report,
        // so none is added here.
        if (!row_) return false;
        if (!ok_) {
            // The row has not been added to the result yet, so it is still the builder's to free,
            // together with the fields stored so far.
            TL_free_node(row_, res_->num_fields);
            row_ = nullptr;
            STMT_set_fullerror(c_.stmt, 45001, kAllocRow, "HY001");
            return false;
        }
        // From here the row belongs to the result; row_ is cleared so that the builder does not
        // touch it again.
        CAT_add_row(res_, row_);
        row_ = nullptr;
        return true;
    }

private:
    Call &c_;
    QResultClass *res_;
    TupleNode *row_ = nullptr;
    bool ok_ = false;
};

void common_columns(RowBuilder &b, const Call &c, const AnswerRow &a, int nsp_col, int name_col) {
    b.str(PROCCOLS_PROCEDURE_CAT, c.conn->connInfo.database);
    b.str(PROCCOLS_PROCEDURE_SCHEM, a.text(nsp_col));
    b.str(PROCCOLS_PROCEDURE_NAME, a.text(name_col));
}

// Describes the return type without a modifier, so sizes and digits are the type's defaults. Both
// answer forms use it, which is why the schema and name columns are parameters.
bool add_return_value_row(Call &c, QResultClass *res, const AnswerRow &a, int nsp_col, int name_col,
                          const Oid &ret) {
    const ConnectionClass *conn = c.conn;
    RowBuilder b(c, res);
    if (!b.begin()) return false;
    common_columns(b, c, a, nsp_col, name_col);
    int16_t a_type = -1;
    if (c.form != Form::ParamTable) a_type = ParseSQLType(ret, getCharType(conn, ret, -1));
    b.str(PROCCOLS_COLUMN_NAME, kReturnValue);
    b.i2(PROCCOLS_COLUMN_TYPE, PROCCOLS_RETURN_VALUE);
    b.i2(PROCCOLS_DATA_TYPE, a_type != -1 ? a_type : obtype_to_concise_type(conn, ret));
    b.str(PROCCOLS_TYPE_NAME, obtype_to_name(conn, ret));
    const int32_t size = obtype_column_size(conn, ret, nullptr, -1);
    b.i4_or_null(PROCCOLS_COLUMN_SIZE, size);
    b.i4(PROCCOLS_BUFFER_LENGTH, obtype_buffer_length(conn, ret, nullptr, -1));
    b.i2_or_null(PROCCOLS_DECIMAL_DIGITS, obtype_decimal_digits(conn, ret, nullptr));
    b.i2_or_null(PROCCOLS_NUM_PREC_RADIX, obtype_radix(conn, ret));
    b.i2(PROCCOLS_NULLABLE, 1);
    b.i2_or_null(PROCCOLS_SQL_DATA_TYPE, a_type != -1 ? a_type : obtype_to_sqldesctype(conn, ret));
    b.i2_or_null(PROCCOLS_SQL_DATETIME_SUB, obtype_to_datetime_sub(conn, ret));
    b.i4_or_null(PROCCOLS_CHAR_OCTET_LENGTH, size);
    // The return value has position 0; the arguments are counted from 1.
    b.i4(PROCCOLS_ORDINAL_POSITION, 0);
    b.str(PROCCOLS_IS_NULLABLE, "YES");
    if (c.form == Form::ParamTable) b.i4(PROCCOLS_INTERVAL_PRECISION, 0);
    b.oid(PROCCOLS_COLUMN_DBTYPE, ret);
    return b.end();
}

// A parameter row of the procedure-row forms.
bool add_argument_row(Call &c, QResultClass *res, const AnswerRow &a, const char *name, int16_t mode,
                      int32_t position, const Oid &type, int32_t typmod) {
    const ConnectionClass *conn = c.conn;
    const TypeDetails d = type_details(c, type, typmod);
    const bool interval = OidValue(type) == OB_TYPE_INTERVAL;
    RowBuilder b(c, res);
    if (!b.begin()) return false;
    common_columns(b, c, a, A_NSPNAME, A_PRONAME);
    b.str(PROCCOLS_COLUMN_NAME, name);
    b.i2(PROCCOLS_COLUMN_TYPE, mode);
    b.i2(PROCCOLS_DATA_TYPE, d.sql_type);
    b.str(PROCCOLS_TYPE_NAME, obtype_to_name(conn, type));
    // Stored even when it is -1, unlike in the parameter-table form, where an unknown size leaves
    // the column unset.
    b.i4(PROCCOLS_COLUMN_SIZE, d.column_size);
    b.i4(PROCCOLS_BUFFER_LENGTH, obtype_buffer_length(conn, type, nullptr, -1));
    b.i2_or_null(PROCCOLS_DECIMAL_DIGITS, d.decimal_digits);
    b.i2_or_null(PROCCOLS_NUM_PREC_RADIX, obtype_radix(conn, type));
    // In ODBC terms 1 is nullable and 2 is nullability unknown; the empty IS_NULLABLE text below
    // is the same for both.
    b.i2(PROCCOLS_NULLABLE, CAT_version_ge(conn, 6, 1, 0) ? 1 : 2);
    b.i2_or_null(PROCCOLS_SQL_DATA_TYPE, d.a != -1 ? d.a : obtype_to_sqldesctype(conn, type));
    b.i2_or_null(PROCCOLS_SQL_DATETIME_SUB,
                 interval ? sqltype_to_sub(d.sql_type) : obtype_to_datetime_sub(conn, type));
    b.i4_or_null(PROCCOLS_CHAR_OCTET_LENGTH, obtype_transfer_octet_length(conn, type, nullptr, -1));
    b.i4(PROCCOLS_ORDINAL_POSITION, position);
    b.str(PROCCOLS_IS_NULLABLE, "");
    b.i4(PROCCOLS_INTERVAL_PRECISION, interval ? d.i_precision : 0);
    b.oid(PROCCOLS_COLUMN_DBTYPE, type);
    return b.end();
}

// A parameter row of the parameter-table form.
bool add_param_table_row(Call &c, QResultClass *res, const AnswerRow &a, const Oid &type,
                         int32_t typmod) {
    const ConnectionClass *conn = c.conn;
    const TypeDetails d = type_details(c, type, typmod);
    const bool interval = OidValue(type) == OB_TYPE_INTERVAL;
    // For an interval the modifier decides the exact SQL type, so the refined one is needed. Other
    // types report the type's plain mapping whatever the modifier says.
    const int16_t sql_type = interval ? d.sql_type : obtype_to_concise_type(conn, type);
    RowBuilder b(c, res);
    if (!b.begin()) return false;
    common_columns(b, c, a, P_NSPNAME, P_PRONAME);
    b.str(PROCCOLS_COLUMN_NAME, a.text(P_PARNAME));
    // A NULL or empty mode counts as an input parameter. A letter outside i, o and b leaves
    // COLUMN_TYPE unset.
    switch (a.first(P_PARMODE)) {
        case '\0':
        case 'i': b.i2(PROCCOLS_COLUMN_TYPE, PROCCOLS_PARAM_INPUT); break;
        case 'o': b.i2(PROCCOLS_COLUMN_TYPE, PROCCOLS_PARAM_OUTPUT); break;
        case 'b': b.i2(PROCCOLS_COLUMN_TYPE, PROCCOLS_PARAM_INPUT_OUTPUT); break;
        default: break;
    }
    b.i2(PROCCOLS_DATA_TYPE, sql_type);
    b.str(PROCCOLS_TYPE_NAME, obtype_to_name(conn, type));
    b.i4_or_null(PROCCOLS_COLUMN_SIZE, d.column_size);
    b.i4(PROCCOLS_BUFFER_LENGTH, obtype_buffer_length(conn, type, nullptr, -1));
    b.i2_or_null(PROCCOLS_DECIMAL_DIGITS, d.decimal_digits);
    b.i2_or_null(PROCCOLS_NUM_PREC_RADIX, obtype_radix(conn, type));
    const char notnull = a.first(P_PARNOTNULL);
    // Three cases: NULL in the catalog gives 2 (unknown), t gives 0 (no nulls), and anything else
    // gives 1 (nullable). IS_NULLABLE below must make the same distinction with an empty text, NO
    // and YES.
    b.i2(PROCCOLS_NULLABLE, notnull == '\0' ? 2 : notnull == 't' ? 0 : 1);
    b.i2_or_null(PROCCOLS_SQL_DATA_TYPE, obtype_to_sqldesctype(conn, type));
    b.i2_or_null(PROCCOLS_SQL_DATETIME_SUB,
                 interval ? sqltype_to_sub(d.sql_type) : obtype_to_datetime_sub(conn, type));
    b.i4_or_null(PROCCOLS_CHAR_OCTET_LENGTH, d.column_size);
    b.i4(PROCCOLS_ORDINAL_POSITION, a.int4(P_PARNUM));
    b.str(PROCCOLS_IS_NULLABLE, notnull == '\0' ? "" : notnull == 't' ? "NO" : "YES");
    b.i4(PROCCOLS_INTERVAL_PRECISION, interval ? d.i_precision : 0);
    b.oid(PROCCOLS_COLUMN_DBTYPE, type);
    if (d.char_type != 0) b.i2(PROCCOLS_CHAR_TYPE, d.char_type);
    return b.end();
}

// Whether a parameter of this name gets a row (procedure-row forms).
bool parameter_wanted(const Call &c, const std::string &name) {
    // Without a name argument unnamed parameters get rows as well.
    if (c.column.len <= 0) return true;
    // The lengths are compared first, because strncasecmp over the argument's length alone would
    // accept a longer name that merely begins with it.
    if (c.metadata_id)
        return name.size() == (size_t)c.column.len &&
               strncasecmp(name.c_str(), c.column.text, (size_t)c.column.len) == 0;
    return MatchText(reinterpret_cast<const unsigned char *>(name.data()), (int)name.size(),
                     reinterpret_cast<const unsigned char *>(c.column_like.data()),
                     (int)c.column_like.size(), c.client_cs, DBC_client_ccsc(c.conn));
}

// The rows of one procedure (procedure-row forms). false with a diagnostic.
bool add_procedure_rows(Call &c, QResultClass *res, const AnswerRow &a, std::string *name) {
    const Oid ret = CreateOid(c.oid_width, a.oid(A_RETTYPE));
    // The return value row comes before the arguments, and only for functions (protype f).
    if (a.first(A_PROTYPE) == 'f' && c.return_value_wanted &&
        !add_return_value_row(c, res, a, A_NSPNAME, A_PRONAME, ret))
        return false;
    // pronargs is a 16-bit column.
    int32_t count = a.int4(A_PRONARGS);
    // Bounds the loop, since lists that run out do not end it: the cursors go on giving defaults
    // until count is reached.
    if (count > INT16_MAX) count = INT16_MAX;
    ListCursor types(a.text(A_ARGTYPES));
    const bool source = c.form == Form::SourceText;
    ListCursor names(source ? nullptr : a.text(A_ARGNAMES_OR_SRC));
    ListCursor modes(source ? nullptr : a.text(A_ARGMODES));
    // A null list makes number return false for each argument, so the modifier stays -1.
    ListCursor typmods(!source && CAT_version_ge(c.conn, 6, 1, 0) && !CAT_version_ge(c.conn, 7, 0, 0)
                           ? a.text(A_ARGTYPMODS)
                           : nullptr);
    SourceCursor head(source ? a.text(A_ARGNAMES_OR_SRC) : nullptr);
    // i is also the reported position and counts arguments that are filtered out. Asking only for
    // B in PROCEDURE A 1; B 3; gives one row, at position 2.
    for (int32_t i = 1; i <= count; i++) {
        int16_t mode = PROCCOLS_PARAM_INPUT;
        if (source) {
            if (!head.next(name, &mode)) {
                char msg[400];
                // snprintf cuts a long message to the buffer, and NULL names are replaced by empty
                // text before they reach the format.
                snprintf(msg, sizeof msg, "The argument list of procedure %s.%s cannot be read.",
                         a.text(A_NSPNAME) ? a.text(A_NSPNAME) : "", a.text(A_PRONAME) ? a.text(A_PRONAME) : "");
                STMT_set_fullerror(c.stmt, kErrQuery, msg, "HY000");
                return false;
            }
        } else {
            mode = modes.mode();
            names.name(name);
        }
        int64_t type_value = 0;
        // If the type list is shorter than pronargs, the call returns false and type_value keeps
        // its preset 0.
        types.number(false, &type_value);
        int64_t typmod = -1;
        if (!typmods.number(true, &typmod)) typmod = -1;
        // The number was parsed as 64 bits, so the range is checked before it is narrowed; a value
        // that does not fit counts as no modifier.
        if (typmod < INT32_MIN || typmod > INT32_MAX) typmod = -1;
        // This test has to come after all the lists have moved on. Skipping an argument earlier
        // would pair the next name with this argument's type and mode.
        if (!parameter_wanted(c, *name)) continue;
        if (!add_argument_row(c, res, a, name->c_str(), mode, i,
                              CreateOid(c.oid_width, (uint64_t)type_value), (int32_t)typmod))
            return false;
    }
    return true;
}

}  // namespace

// Copies and checks the names, settles the comparison rules, runs the query for the server's form,
// then builds the result rows from the answer. The answer stays alive until the last row is built,
// because the rows are read straight from its memory.
RETCODE MY_ProcedureColumns(HSTMT hstmt, const SQLCHAR *szProcQualifier, SQLSMALLINT cbProcQualifier,
                            const SQLCHAR *szProcOwner, SQLSMALLINT cbProcOwner,
                            const SQLCHAR *szProcName, SQLSMALLINT cbProcName,
                            const SQLCHAR *szColumnName, SQLSMALLINT cbColumnName,
                            int case_sensitive) {
    auto *stmt = static_cast<StatementClass *>(hstmt);
    const RETCODE entered = CAT_enter(stmt, kFunc);
    if (entered != SQL_SUCCESS) return entered;
    Call c{};
    c.stmt = stmt;
    c.conn = SC_get_conn(stmt);
    ConnectionClass *conn = c.conn;
    MYLOG(DEBUG2, "%s: owner '%.*s' (%d)\n", kFunc, cbProcOwner > 0 ? (int)cbProcOwner : 0,
          szProcOwner ? reinterpret_cast<const char *>(szProcOwner) : "", (int)cbProcOwner);
    // Search patterns are the default; with the metadata-id attribute set to 1 the arguments are
    // plain identifiers.
    const bool patterns = stmt->options.metadata_id != 1;
    if (!CAT_copy_name(stmt, "schema", szProcOwner, cbProcOwner, &c.owner, patterns) ||
        !CAT_copy_name(stmt, "procedure", szProcName, cbProcName, &c.proc, patterns) ||
        !CAT_copy_name(stmt, "parameter", szColumnName, cbColumnName, &c.column, patterns)) {
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }
    // CheckSchema takes the length by pointer, so it gets a separate short and c.owner.len is not
    // exposed to it.
    short owner_len = (short)c.owner.len;
    const RETCODE checked = CheckSchema(conn, c.owner.text, &owner_len);
    if (checked != SQL_SUCCESS && checked != SQL_SUCCESS_WITH_INFO) return SQL_ERROR;
    c.form = form_of(conn);
    c.metadata_id = stmt->options.metadata_id == 1;
    c.client_cs = DBC_case_sensitive(conn);
    c.server_cs = c.client_cs || case_sensitive != 0;
    c.oid_width = conn->oid_bits == 64 ? 8 : 4;
    if (!c.metadata_id) c.column_like = like_form(conn, c.column.text, (size_t)c.column.len);
    // True with no parameter name, with exactly RETURN_VALUE (this comparison is case-sensitive),
    // or with a pattern made only of percent signs. A pattern such as RETURN% does not ask for
    // these rows.
    c.return_value_wanted = c.column.len == 0 || strcmp(c.column.text, kReturnValue) == 0 ||
                            (!c.metadata_id && IsAllPercentSign(c.column.text));

    // The owner names a package first on servers from 6.1.2, a schema when
    // that finds nothing.
    bool owner_as_package = c.form == Form::ArgArray && CAT_version_ge(conn, 6, 1, 2);
    QResultClass *answer = nullptr;
    // Runs at most twice. The second pass happens only when the owner was tried as a package and
    // nothing was found; it then reads the owner as a schema.
    for (;;) {
        const std::string sql =
            c.form == Form::ParamTable ? param_table_query(c) : procedure_row_query(c, owner_as_package);
        // Inside the application's transaction a refusal leaves the
        // transaction as it was; the caller gets the server's reason.
        answer = DBC_send_guarded_query(conn, sql.c_str(), 0);
        if (DBC_query_failed(answer)) {
            // The answer may be null on failure, so its message and state are looked at only once
            // it is known to exist and to carry a text. Otherwise the general message and HY000
            // are used.
            const bool reason = answer && answer->message && answer->message[0];
            STMT_set_fullerror(stmt, kErrQuery, reason ? answer->message : kQueryError,
                               reason && answer->sqlstate[0] ? answer->sqlstate : "HY000");
            // Destroyed only after the error has been set, because the message and state passed to
            // it lie inside the answer.
            QR_Destructor(answer, false);
            STMT_log_error(kFunc, "", stmt);
            return SQL_ERROR;
        }
        // On the pass that reads the owner as a schema an empty answer is accepted, and the caller
        // gets a result without rows.
        if (answer->num_total_rows > 0 || !owner_as_package) break;
        QR_Destructor(answer, false);
        answer = nullptr;
        owner_as_package = false;
    }

    stmt->manual_result = 1;
    stmt->errormsg_created = 1;
    QResultClass *res = CAT_result_shell(stmt, kColumns, PROCCOLS_NUM_COLUMNS, kAllocResult);
    if (!res) {
        QR_Destructor(answer, false);
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }

    bool ok = true;
    std::string name;
    // The smaller of the two counts bounds the walk, so no row is read beyond those that both
    // agree on.
    const int64_t rows = answer->num_backend_rows < answer->num_total_rows ? answer->num_backend_rows
                                                                           : answer->num_total_rows;
    for (int64_t r = 0; ok && r < rows; r++) {
        // The fields of all rows lie in one flat array: with 8 fields, row 2 starts at index 16.
        const AnswerRow a{answer, answer->backend_tuples + r * answer->num_fields};
        if (c.form != Form::ParamTable) {
            ok = add_procedure_rows(c, res, a, &name);
            continue;
        }
        const Oid type = CreateOid(c.oid_width, a.oid(P_PARTYPID));
        const int32_t typmod = a.int4(P_PARTYPMOD);
        // The return value row is tied to the parameter numbered 1, so it is not repeated for the
        // function's other parameters. The query orders by parnum, which puts it ahead of them.
        if (a.first(P_PROTYPE) == 'f' && a.int4(P_PARNUM) == 1 && c.return_value_wanted)
            ok = add_return_value_row(c, res, a, P_NSPNAME, P_PRONAME,
                                      CreateOid(c.oid_width, a.oid(P_PRORETTYPE)));
        if (ok) ok = add_param_table_row(c, res, a, type, typmod);
    }
    // No row or cursor may be used past this point, as they point into the answer. It is released
    // on success and on failure alike.
    QR_Destructor(answer, false);
    // The failing row function has already set the diagnostic on the statement, so it is only
    // logged here.
    if (!ok) {
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }
    (void)szProcQualifier;
    (void)cbProcQualifier;
    return CAT_exit(stmt, kFunc);
}
