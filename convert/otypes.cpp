// Server type catalogue and the obtype_* look-ups.
#include "convert/otypes.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"
#include "statement/tuplelist.h"

namespace {

// Copies a literal into a fixed field; a literal that does not fit fails the
// build (the tables are constant-initialised).
template <size_t N>
constexpr void set_text(char (&field)[N], const char *text) {
    size_t i = 0;
    for (; text[i] != '\0'; i++) {
        // The test keeps one byte back for the NUL. With N = 4 a three-letter text passes, while a
        // fourth letter has i + 1 = 4 and reaches the throw, which constant evaluation cannot
        // execute, so the build stops there.
        if (i + 1 >= N) throw "catalogue text too long";
        field[i] = text[i];
    }
    // At least one NUL is written here, because the check above keeps i below N when the text
    // ends.
    for (; i < N; i++) field[i] = '\0';
}

// One catalogue row; every row is nullable, of no fixed precision, without an
// interval precision, and has its own name as local name.
constexpr TYPE_INFO row(uint64_t oid, const char *name, int16_t data_type, int32_t column_size,
                        const char *prefix, const char *suffix, const char *create_param,
                        int16_t case_sensitive, int16_t searchable, int16_t unsigned_attribute,
                        int16_t auto_increment, int16_t minimum_scale, int16_t maximum_scale,
                        int16_t sql_data_type, int16_t sql_datetime_sub, int32_t radix) {
    // Value-initialised first, so a member that gets no assignment below still has a defined value
    // in the constant tables.
    TYPE_INFO r{};
    r.type_oid = oid;
    set_text(r.type_name, name);
    r.data_type = data_type;
    r.column_size = column_size;
    set_text(r.literal_prefix, prefix);
    set_text(r.literal_suffix, suffix);
    set_text(r.create_param, create_param);
    r.nullable = 1;
    r.case_sentitive = case_sensitive;
    r.searchable = searchable;
    r.unsigned_attribute = unsigned_attribute;
    r.fixed_prec_scale = 0;
    r.auto_increment = auto_increment;
    set_text(r.local_type_name, name);
    r.minimum_scale = minimum_scale;
    r.maximum_scale = maximum_scale;
    r.sql_data_type = sql_data_type;
    r.sql_datetime_sub = sql_datetime_sub;
    r.num_prec_radix = radix;
    // With -1 here fill_type_info_row leaves the interval precision field of the result row unset.
    r.interval_precision = -1;
    return r;
}

// Ends a catalogue. Its empty type_name is what the scans in find_row, sqltype_to_obtype and
// AddTypeInfo stop at, so a table without it would be read past its end.
constexpr TYPE_INFO end_row() { return TYPE_INFO{}; }

// Rows shared by both catalogues; `ai` is the auto-increment mark of the
// integer rows (set only for newer servers).
constexpr TYPE_INFO bool_row() { return row(16, "BOOL", -7, 1, "'", "'", "", 0, 2, -1, 0, 0, 0, -7, -1, -1); }
constexpr TYPE_INFO bytea_row() { return row(17, "BYTEA", -3, 8000, "X'", "'", "", 0, 2, -1, 0, 0, 0, -3, -1, -1); }
constexpr TYPE_INFO bigint_row(int16_t ai) { return row(20, "BIGINT", -5, 19, "", "", "", 0, 2, 0, ai, 0, 0, -5, -1, 10); }
constexpr TYPE_INFO smallint_row(int16_t ai) { return row(21, "SMALLINT", 5, 5, "", "", "", 0, 2, 0, ai, 0, 0, 5, -1, 10); }
constexpr TYPE_INFO int_row(int16_t ai) { return row(23, "INT", 4, 10, "", "", "", 0, 2, 0, ai, 0, 0, 4, -1, 10); }
constexpr TYPE_INFO tinyint_row(int16_t ai) { return row(9, "TINYINT", -6, 3, "", "", "", 0, 2, 0, ai, 0, 0, -6, -1, 10); }
constexpr TYPE_INFO real_row() { return row(700, "REAL", 7, 7, "", "", "", 0, 2, 0, 0, 0, 0, 7, -1, 10); }
constexpr TYPE_INFO double_row() { return row(701, "DOUBLE", 8, 15, "", "", "", 0, 2, 0, 0, 0, 0, 8, -1, 10); }
// The name is a parameter because one oid can appear under two names: ODB_TYPE_INFO6 lists both
// CHAR and BPCHARBYTE with oid 1042.
constexpr TYPE_INFO char_row(const char *name) { return row(1042, name, 1, 254, "'", "'", "length", 1, 3, -1, 0, -1, 0, 1, -1, -1); }
constexpr TYPE_INFO varchar_row(const char *name) { return row(1043, name, 12, 254, "'", "'", "max length", 1, 3, -1, 0, -1, 0, 12, -1, -1); }
constexpr TYPE_INFO text_row() { return row(25, "TEXT", 12, 8000, "'", "'", "", 1, 3, -1, 0, 0, 0, 12, -1, -1); }
// The date and time rows hold two codings at once: DATE has 91 as its own code, and 9 with
// sub-code 1 as the general code plus its subdivision. obtype_to_sqldesctype and
// obtype_to_datetime_sub have to agree with this pair.
constexpr TYPE_INFO date_row() { return row(1082, "DATE", 91, 10, "'", "'", "", 0, 2, -1, 0, 0, 0, 9, 1, -1); }
constexpr TYPE_INFO time_row() { return row(1083, "TIME", 92, 15, "'", "'", "", 0, 2, -1, 0, 0, 6, 9, 2, -1); }
constexpr TYPE_INFO timestamp_row() { return row(1114, "TIMESTAMP", 93, 26, "'", "'", "", 0, 2, -1, 0, 0, 6, 9, 3, -1); }
constexpr TYPE_INFO numeric_row() { return row(1700, "NUMERIC", 2, 38, "", "", "precision,scale", 0, 2, 0, 0, 0, 38, 2, -1, 10); }

// Used when there is no connection or no catalogue has been chosen. Scans then end at once without
// a null test, and each look-up falls through to its own rules.
const TYPE_INFO kEmptyCatalogue[1] = {end_row()};

}  // namespace

// Row order matters in both directions. find_row takes the first row of an oid, so 1042 answers
// CHAR and 11658 answers CLOB. sqltype_to_obtype takes the last row of a data type, so 12 answers
// TEXT (25) and not VARCHAR. Moving or adding a row can change either result.
constinit const TYPE_INFO ODB_TYPE_INFO6[ODB_TYPE_INFO6_ROWS + 1] = {
    bool_row(),
    bytea_row(),
    bigint_row(1),
    smallint_row(1),
    int_row(1),
    tinyint_row(1),
    real_row(),
    double_row(),
    char_row("CHAR"),
    char_row("BPCHARBYTE"),
    varchar_row("VARCHAR"),
    varchar_row("VARCHARBYTE"),
    text_row(),
    row(11658, "CLOB", -1, 1073741823, "'", "'", "", 1, 3, -1, 0, 0, 0, 12, -1, -1),
    row(11658, "NCLOB", -1, 1073741823, "'", "'", "", 1, 3, -1, 0, 0, 0, 12, -1, -1),
    row(11659, "BLOB", -4, 2147483647, "X'", "'", "", 0, 0, -1, 0, 0, 0, -4, -1, -1),
    date_row(),
    time_row(),
    timestamp_row(),
    numeric_row(),
    end_row(),
};

// Against ODB_TYPE_INFO6 the integer rows carry no auto-increment mark, there are no BPCHARBYTE,
// VARCHARBYTE or NCLOB rows, and the large objects have oids 90 and 91 instead of 11659 and 11658.
// The order rules of that table hold here too.
constinit const TYPE_INFO ODB_TYPE_INFO4[ODB_TYPE_INFO4_ROWS + 1] = {
    bool_row(),
    bytea_row(),
    bigint_row(0),
    smallint_row(0),
    int_row(0),
    tinyint_row(0),
    real_row(),
    double_row(),
    char_row("CHAR"),
    varchar_row("VARCHAR"),
    text_row(),
    row(90, "BLOB", -4, 2147483647, "X'", "'", "", 0, 0, -1, 0, 0, 0, -4, -1, -1),
    row(91, "CLOB", -1, 1073741823, "'", "'", "", 1, 0, -1, 0, 0, 0, -1, -1, -1),
    date_row(),
    time_row(),
    timestamp_row(),
    numeric_row(),
    end_row(),
};

// Eighteen type codes and a closing 0, a value that no catalogue row uses as its data type. The
// codes -8 and -9 have no row either; sqltype_to_obtype maps them in its switch.
const int16_t sqlTypes[19] = {5, 4, 7, 8, -7, -6, -5, -3, -4, 1, 12, -8, -9, -1, 2, 91, 92, 93, 0};

namespace {

// Default settings for look-ups made without a connection.
constexpr int32_t kDefaultMaxVarcharSize = 254;
constexpr int32_t kDefaultMaxTextSize = 8000;
// Header size that a length typmod includes: obtype_column_typmod takes it off, so a typmod of 14
// means a length of 10.
constexpr int kDefaultVarhdrsz = 4;

// (major, minor, patch) of the connection's server compared with the given
// version: negative below, 0 equal, positive above.
int version_cmp(const ConnectionClass *conn, int major, int minor, int patch) {
    // The first component that differs decides. For 5.0.9 against 5.1.0 the majors are equal and
    // minor 0 is below 1, so the result is -1 whatever the patch numbers are.
    if (conn->ob_version_major != major) return conn->ob_version_major < major ? -1 : 1;
    if (conn->ob_version_minor != minor) return conn->ob_version_minor < minor ? -1 : 1;
    if (conn->ob_version_patchno != patch) return conn->ob_version_patchno < patch ? -1 : 1;
    return 0;
}

// Servers below 4.1.1, and 5.0.x, take binary large-object literals quoted
// like text.
bool blob_prefix_quoted(const ConnectionClass *conn) {
    // The second range is half open: 5.0.0 is inside and 5.1.0 is not. Versions from 4.1.1 up to,
    // but not including, 5.0.0 fail both tests.
    return version_cmp(conn, 4, 1, 1) < 0 ||
           (version_cmp(conn, 5, 0, 0) >= 0 && version_cmp(conn, 5, 1, 0) < 0);
}

// Gives the first row with this oid, or null when the catalogue has none or is the empty one. Null
// is an ordinary answer: callers then use their switch or attr_of.
const TYPE_INFO *find_row(const ConnectionClass *conn, uint64_t type) {
    for (const TYPE_INFO *r = obtype_catalogue(conn); r->type_name[0] != '\0'; r++)
        if (r->type_oid == type) return r;
    return nullptr;
}

// The connection's large-object handle types; an unset identifier matches nothing.
bool is_oid_type(const Oid &id, uint64_t type) {
    // An identifier whose len is neither 4 nor 8 is turned away before OidValue is asked. The zero
    // test keeps an unset handle from matching a type of 0.
    return (id.len == 4 || id.len == 8) && OidValue(id) != 0 && OidValue(id) == type;
}
// Handle types belong to a connection, so without one nothing matches.
bool is_blobj(const ConnectionClass *conn, uint64_t type) {
    return conn && is_oid_type(conn->blobj_type, type);
}
bool is_clobj(const ConnectionClass *conn, uint64_t type) {
    return conn && is_oid_type(conn->clobj_type, type);
}

}  // namespace

// The connection's handle types are tried first, then the catalogue by name, since the oids differ
// between the tables: BLOB is 11659 in one and 90 in the other. Without a connection both steps
// find nothing, so even oid 90 gives OB_LOB_NONE.
int obtype_lob_kind(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (is_blobj(conn, t)) return OB_LOB_BLOB;
    if (is_clobj(conn, t)) return OB_LOB_CLOB;
    if (const TYPE_INFO *r = find_row(conn, t)) {
        if (std::strcmp(r->type_name, "BLOB") == 0) return OB_LOB_BLOB;
        if (std::strcmp(r->type_name, "CLOB") == 0 || std::strcmp(r->type_name, "NCLOB") == 0)
            return OB_LOB_CLOB;
    }
    return OB_LOB_NONE;
}

namespace {

// This and the option readers below treat a null connection as the option being off, which lets
// the type look-ups run without one.
bool bools_as_char(const ConnectionClass *conn) {
    return conn && conn->connInfo.drivers.bools_as_char != 0;
}
bool text_as_longvarchar(const ConnectionClass *conn) {
    return conn && conn->connInfo.drivers.text_as_longvarchar != 0;
}
bool unknowns_as_longvarchar(const ConnectionClass *conn) {
    return conn && conn->connInfo.drivers.unknowns_as_longvarchar != 0;
}
bool true_is_minus1(const ConnectionClass *conn) {
    // Tests for above zero, not for non-zero: a negative setting counts as off.
    return conn && conn->connInfo.true_is_minus1 > 0;
}
// The SQL type set for 8-byte integers; 0 when none (values below -100 mean
// "not given").
int16_t int8_as(const ConnectionClass *conn) {
    // A setting of 0 has the same effect as none, because concise_type_rule reads 0 as "use the
    // normal code", -5.
    if (!conn || conn->connInfo.int8_as < -100) return 0;
    return conn->connInfo.int8_as;
}
// Without a connection identifiers count as 32 bits wide. With one, every width other than 32 gets
// the answers for the wide form, for example a column size of 19 instead of 10.
bool oid_32(const ConnectionClass *conn) { return !conn || conn->oid_bits == 32; }
bool xid_32(const ConnectionClass *conn) { return !conn || conn->xid_bits == 32; }
int32_t max_varchar_size(const ConnectionClass *conn) {
    return conn ? conn->connInfo.drivers.max_varchar_size : kDefaultMaxVarcharSize;
}
int32_t max_text_size(const ConnectionClass *conn) {
    return conn ? conn->connInfo.drivers.max_text_size : kDefaultMaxTextSize;
}

// The split from the varchar family matters in char_column_size: for these types an undeclared
// length falls back to the column's display size under every way of handling unknown sizes.
bool is_bpchar_family(uint64_t t) {
    return t == OB_TYPE_BPCHAR || t == OB_TYPE_BPCHARBYTE || t == OB_TYPE_BPCHARBYTE_ARRAY;
}
bool is_varchar_family(uint64_t t) {
    return t == OB_TYPE_VARCHAR || t == OB_TYPE_VARCHARBYTE || t == OB_TYPE_VARCHARBYTE_ARRAY;
}
bool is_fixed_char_type(uint64_t t) { return is_bpchar_family(t) || is_varchar_family(t); }

// Attributes of types without a catalogue row.
struct TypeAttr {
    // In radix, auto_increment and unsigned_attribute -1 stands for "does not apply"; a null
    // pointer means there is no such text. The initialisers below are positional, so a new member
    // must not shift this order.
    int16_t radix, auto_increment, case_sensitive, money, searchable, unsigned_attribute;
    const char *prefix, *suffix, *create_params;
};

constexpr TypeAttr kAttrNumber{10, 0, 0, 0, 2, 0, nullptr, nullptr, nullptr};
// Differs from kAttrNumber in the unsigned mark alone.
constexpr TypeAttr kAttrId{10, 0, 0, 0, 2, 1, nullptr, nullptr, nullptr};
constexpr TypeAttr kAttrMoney{10, 0, 0, 1, 2, 0, nullptr, nullptr, nullptr};
constexpr TypeAttr kAttrNumeric{10, 0, 0, 0, 2, 0, nullptr, nullptr, "precision,scale"};
constexpr TypeAttr kAttrBool{-1, 0, 0, 0, 2, -1, "'", "'", nullptr};
constexpr TypeAttr kAttrBinary{-1, -1, 0, 0, 2, -1, "X'", "'", nullptr};
// Differs from kAttrBinary in searchable alone, 0 instead of 2.
constexpr TypeAttr kAttrLoBlob{-1, -1, 0, 0, 0, -1, "X'", "'", nullptr};
constexpr TypeAttr kAttrLoClob{-1, -1, 1, 0, 0, -1, "'", "'", nullptr};
constexpr TypeAttr kAttrText{-1, -1, 1, 0, 3, -1, "'", "'", nullptr};
constexpr TypeAttr kAttrBpchar{-1, -1, 1, 0, 3, -1, "'", "'", "length"};
constexpr TypeAttr kAttrVarchar{-1, -1, 1, 0, 3, -1, "'", "'", "max length"};
constexpr TypeAttr kAttrDatetime{-1, 0, 0, 0, 2, -1, "'", "'", nullptr};
constexpr TypeAttr kAttrOther{-1, -1, 0, 0, 2, -1, "'", "'", nullptr};

// Answers for types that find_row did not find. The result always refers to one of the constants
// above, so callers need no null test; an unlisted oid gets kAttrOther, with quoted literals and
// no radix.
const TypeAttr &attr_of(uint64_t t) {
    switch (t) {
        case 9: case 20: case 21: case 23: case 700: case 701:
            return kAttrNumber;
        case 26: case 28:
            return kAttrId;
        case 790:
            return kAttrMoney;
        case 1700:
            return kAttrNumeric;
        case 16:
            return kAttrBool;
        case 17: case 11659:
            return kAttrBinary;
        case 90:
            return kAttrLoBlob;
        case 91:
            return kAttrLoClob;
        case 142:
            return kAttrLoClob;  // same answers: character, not searchable
        case 18: case 19: case 409: case 410: case 411: case 25: case 11658:
            return kAttrText;
        case 1042: case 8016: case 8017:
            return kAttrBpchar;
        case 1043: case 8018: case 8019:
            return kAttrVarchar;
        case 702: case 1082: case 1083: case 1114: case 1184: case 1266: case 1296: case 8020:
        case 9096:
            return kAttrDatetime;
        default:
            return kAttrOther;
    }
}

// Used when no catalogue row answers. Dates and times come out as 9, 10 and 11 here, while the
// rows hold 91, 92 and 93: oid 1082 gives 9 without a connection and 91 with a catalogue. Code
// that reads a concise type must therefore accept both numberings.
int16_t concise_type_rule(const ConnectionClass *conn, uint64_t t) {
    switch (t) {
        case 9: return -6;
        case 16: return bools_as_char(conn) ? 1 : -7;
        case 17: case 11659: return -3;
        case 18: case 19: case 409: case 410: case 411: return 1;
        case 20: return int8_as(conn) != 0 ? int8_as(conn) : -5;
        case 21: return 5;
        case 23: return 4;
        case 25: case 142: case 11658: return text_as_longvarchar(conn) ? -1 : 12;
        case 26: return oid_32(conn) ? 4 : -5;
        case 28: return xid_32(conn) ? 4 : -5;
        case 90: return -4;
        case 91: return -1;
        case 700: return 7;
        case 701: return 8;
        case 790: return 6;
        case 702: case 1114: case 1184: case 1296: case 8020: case 9096: return 11;
        case 1082: return 9;
        case 1083: case 1266: return 10;
        case 1042: case 8016: case 8017: return 1;
        case 1043: case 8018: case 8019: return 12;
        case 1700: return 2;
        default:
            // Handle types are known only at run time and cannot be case labels. Being tested
            // last, they give way to an oid listed above.
            if (is_blobj(conn, t)) return -4;
            if (is_clobj(conn, t)) return -1;
            return unknowns_as_longvarchar(conn) ? -1 : 12;
    }
}

int16_t datetime_sub_of_concise(int16_t concise) {
    switch (concise) {
        case 9: case 91: return 1;
        case 10: case 92: return 2;
        case 11: case 93: return 3;
        default: return -1;
    }
}

// A described column answers with its typmod, and with 6 when that is negative. A column not yet
// described gives 0 if it belongs to a manual result, else 6; no column at all also gives 6.
int16_t timestamp_decimal_digits(const OBTYPE_COLUMN *col) {
    if (!col) return 6;
    if (!col->described) return col->manual_result ? 0 : 6;
    // The typmod is the digit count itself, with no header to take off. The cap keeps the cast to
    // 16 bits from wrapping.
    return col->atttypmod >= 0 ? (int16_t)std::min<int32_t>(col->atttypmod, INT16_MAX) : 6;
}

int32_t timestamp_column_size(uint64_t t, const OBTYPE_COLUMN *col) {
    int32_t width;
    switch (t) {
        case 1083: width = 8; break;
        case 1266: width = 11; break;
        case 1184: width = 22; break;
        default: width = 19; break;
    }
    int32_t s = timestamp_decimal_digits(col);
    // The extra 1 is the decimal point, needed only when digits follow. Oid 1114 with typmod 3
    // gives 19 + 3 + 1 = 23, with typmod 0 it gives 19, and without a column 19 + 6 + 1 = 26, the
    // size in timestamp_row.
    return s <= 0 ? width : width + s + 1;
}

constexpr int32_t kNumericMaxPrecision = 38;
// Answer of numeric_decimal_digits when it has neither a typmod nor a positive size to go by.
constexpr int32_t kNumericUnknownScale = 256;

int32_t numeric_column_size(const OBTYPE_COLUMN *col) {
    if (!col || !col->described) return kNumericMaxPrecision;
    // The upper 16 bits of the typmod hold the precision and the lower 16 the scale. NUMERIC(10,2)
    // is 10 * 65536 + 2 = 655362: the shift gives 10 here, and the mask in numeric_decimal_digits
    // gives 2.
    if (col->atttypmod >= 0) return (int32_t)((uint32_t)col->atttypmod >> 16);
    if (col->manual_result)
        return col->adtsize > 0 ? 2 * std::min<int32_t>(col->adtsize, INT32_MAX / 2)
                                : kNumericMaxPrecision;
    int32_t p = col->display_size;
    if (p <= 0) return kNumericMaxPrecision;
    // Without a typmod the size is twice the display size but at least 10: 3 gives 10 and 8 gives
    // 16. The cap comes before the doubling so that the product stays within 32 bits.
    return std::max<int32_t>(2 * std::min<int32_t>(p, INT32_MAX / 2), 10);
}

int16_t numeric_decimal_digits(const OBTYPE_COLUMN *col) {
    if (!col || !col->described) return kNumericUnknownScale;
    if (col->atttypmod >= 0) return (int16_t)(uint16_t)(col->atttypmod & 0xFFFF);
    int32_t v;
    // A manual result takes its adtsize undoubled, where numeric_column_size doubles it: an
    // adtsize of 8 means scale 8 and size 16.
    if (col->manual_result) {
        v = col->adtsize > 0 ? col->adtsize : kNumericUnknownScale;
    } else {
        int32_t p = col->display_size;
        // The minimum of 5 is half the minimum of 10 in numeric_column_size, so a display size of
        // 3 gives scale 5 with size 10.
        v = p <= 0 ? kNumericUnknownScale : std::max<int32_t>(p, 5);
    }
    return (int16_t)std::min<int32_t>(v, INT16_MAX);
}

// Finds a length in steps: the configured limit for the type, then the declared length, then what
// handle_unknown_size_as asks for. A text column with limit 8000, display size 120 and no typmod
// gives 8000 for UNKNOWNS_AS_MAX, 120 for UNKNOWNS_AS_LONGEST and -1 otherwise.
int32_t char_column_size(const ConnectionClass *conn, uint64_t t, const OBTYPE_COLUMN *col,
                         int handle_unknown_size_as) {
    int32_t maxsize;
    switch (t) {
        case 17: case 25: case 142: case 11658: case 11659:
            maxsize = max_text_size(conn);
            break;
        default:
            if (is_fixed_char_type(t))
                maxsize = max_varchar_size(conn);
            else
                maxsize = unknowns_as_longvarchar(conn) ? max_text_size(conn) : max_varchar_size(conn);
            break;
    }
    // Only exactly 8001 becomes 0; 8000 and 8002 stay. It is done before the first return, so
    // every path below, the maximum with p included, sees the changed limit.
    if (maxsize == 8001) maxsize = 0;
    if (!col) return maxsize;
    // For a described manual result adtsize is passed on as it stands, with no comparison to the
    // limit.
    if (col->manual_result) return col->described ? col->adtsize : maxsize;
    if (!col->described) return maxsize;
    int32_t p = col->display_size;
    if (p == 0) return maxsize;
    int32_t attlen = col->atttypmod;
    // For the CHAR and VARCHAR families the declared length wins even when it is below the display
    // size: 10 declared with p = 20 gives 10. For other types a typmod smaller than p is ignored.
    if (attlen > 0 && (attlen >= p || is_fixed_char_type(t))) return attlen;
    int32_t unknown = handle_unknown_size_as != UNKNOWNS_AS_MAX ? -1 : std::max(maxsize, p);
    // The bpchar family skips this return and goes on to p, whichever handling was asked for.
    if (!is_bpchar_family(t) && handle_unknown_size_as != UNKNOWNS_AS_LONGEST) return unknown;
    MYLOG(DEBUG3, "getCharColumnSize: LONGEST: p = %d\n", p);
    // A negative display size is no usable width, so the answer falls back to the one worked out
    // for an unknown size.
    return p >= 0 ? p : unknown;
}

// Bytes that n characters may take on the wire; an unknown (negative) size
// stays unknown.
int32_t char_octets(const ConnectionClass *conn, int32_t n) {
    if (n < 0) return n;
    int64_t v = max_varchar_size(conn);
    int64_t three = 3 * (int64_t)n;
    // Three bytes a character, unless the varchar limit lies between n and that product. With a
    // limit of 254, n = 50 gives 150, n = 100 gives 254, and n = 300 gives 900 because the limit
    // is below n itself. The 64-bit arithmetic keeps 3 * n from overflowing before the cap.
    int64_t r = (v >= n && v < three) ? v : three;
    return (int32_t)std::min<int64_t>(r, INT32_MAX);
}

}  // namespace

// Derives the connection's catalogue and its quoted prefixes from the server version. The
// ob_version_* fields must be filled before the call; while type_catalogue is null the look-ups
// see the empty catalogue.
void obtype_choose_catalogue(ConnectionClass *conn) {
    if (!conn) return;
    // The lowest 16-bit patch number makes the test depend on 6.1 alone: a server of that release
    // passes even if its patch number is 0 or -1.
    bool newer = version_cmp(conn, 6, 1, INT16_MIN) >= 0;
    conn->type_catalogue = newer ? ODB_TYPE_INFO6 : ODB_TYPE_INFO4;
    unsigned char quoted = 0;
    if (!newer) {
        if (blob_prefix_quoted(conn)) quoted |= OBTYPE_QUOTE_BLOB;
        // The two limits differ by one patch: 4.0.3 sets both bits, while 4.1.0 sets only the BLOB
        // one, because blob_prefix_quoted holds up to 4.1.1.
        if (version_cmp(conn, 4, 1, 0) < 0) quoted |= OBTYPE_QUOTE_BYTEA;
    }
    conn->type_quoted_prefixes = quoted;
    MYLOG(DEBUG2, "obtype_choose_catalogue: server %d.%d.%d uses ODB_TYPE_INFO%d, quoted prefixes %x\n",
          conn->ob_version_major, conn->ob_version_minor, conn->ob_version_patchno,
          newer ? 6 : 4, quoted);
}

// Never returns null, so callers can start reading rows at once; the scan ends at the row with an
// empty name.
const TYPE_INFO *obtype_catalogue(const ConnectionClass *conn) {
    return conn && conn->type_catalogue ? conn->type_catalogue : kEmptyCatalogue;
}

// The tables are constant and shared by all connections, so what varies with the server is laid
// over them here. The suffix needs no such step, since both the X' form and the plain quoted form
// close with the same quote. An empty prefix comes back as null.
const char *obtype_row_literal_prefix(const ConnectionClass *conn, const TYPE_INFO *row) {
    if (!row) return nullptr;
    unsigned char quoted = conn ? conn->type_quoted_prefixes : 0;
    if ((row->type_oid == OB_TYPE_LO_BLOB && (quoted & OBTYPE_QUOTE_BLOB)) ||
        (row->type_oid == OB_TYPE_BYTEA && (quoted & OBTYPE_QUOTE_BYTEA)))
        return "'";
    return row->literal_prefix[0] ? row->literal_prefix : nullptr;
}

// The catalogue's name comes first; the switch serves types the chosen table lacks, such as OID on
// any server or 11659 where ODB_TYPE_INFO4 is in use. The pointer leads to a literal or into the
// catalogue, so the caller must not free it.
const char *obtype_to_name(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->type_name;
    switch (t) {
        case 9: return "TINYINT";
        case 16: return "BOOL";
        case 17: return "BYTEA";
        case 18: return "CHAR";
        case 19: return "NAME";
        case 20: return "BIGINT";
        case 21: return "SMALLINT";
        case 23: return "INT";
        case 25: return "TEXT";
        case 26: return "OID";
        case 90: return "BLOB";
        case 91: return "CLOB";
        case 142: return "XML";
        case 409: return "CHAR2";
        case 410: return "CHAR4";
        case 411: return "CHAR8";
        case 700: return "REAL";
        case 701: return "DOUBLE";
        case 702: return "ABSTIME";
        case 790: return "MONEY";
        case 1042: return "CHAR";
        case 1043: return "VARCHAR";
        case 1082: return "DATE";
        case 1083: return "TIME";
        case 1114: return "TIMESTAMP";
        case 1184: return "TIMESTAMP WITH TIME ZONE";
        case 1266: return "TIME WITH TIME ZONE";
        case 1296: return "TIMESTAMP";
        case 1560: return "BIT";
        case 1562: return "VARBIT";
        case 1700: return "NUMERIC";
        case 8016: return "BPCHARBYTE";
        case 8017: return "_BPCHARBYTE";
        case 8018: return "VARCHARBYTE";
        case 8019: return "_VARCHARBYTE";
        case 8020: return "ORA_DATE";
        case 9096: return "DATETIME";
        case 11658: return "CLOB";
        case 11659: return "BLOB";
        default:
            if (is_blobj(conn, t)) return "BLOB";
            if (is_clobj(conn, t)) return "CLOB";
            return "UNKNOWN";
    }
}

int16_t obtype_to_concise_type(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->data_type;
    MYLOG(DEBUG3, "Not found in ODB_TYPE_INFO\n");
    return concise_type_rule(conn, t);
}

int16_t obtype_to_sqldesctype(const ConnectionClass *conn, Oid type) {
    // Intervals have no catalogue row and would otherwise end up with the code for unknown types,
    // so they are answered first.
    if (OidValue(type) == OB_TYPE_INTERVAL) return 10;
    int16_t concise = obtype_to_concise_type(conn, type);
    switch (concise) {
        // Both numberings of the date and time codes fold into 9, and obtype_to_datetime_sub tells
        // them apart: DATE is 9 with sub-code 1, TIMESTAMP is 9 with sub-code 3.
        case 9: case 10: case 11: case 91: case 92: case 93: return 9;
        default: return concise;
    }
}

int16_t obtype_to_datetime_sub(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->sql_datetime_sub;
    return datetime_sub_of_concise(concise_type_rule(conn, t));
}

// Does not consult the catalogue, whose rows hold no C type. Types without a case, NUMERIC and
// TIME WITH TIME ZONE among them, come out as 1, and so do the connection's CLOB handles; its BLOB
// handles give -2 like BYTEA.
int16_t obtype_to_ctype(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    switch (t) {
        case 9: return -26;
        case 16: return bools_as_char(conn) ? 1 : -7;
        case 17: case 11659: case 90: return -2;
        case 20: return -25;
        case 21: return -15;
        case 23: return -16;
        case 26: return oid_32(conn) ? -18 : -27;
        case 28: return xid_32(conn) ? -18 : -27;
        case 700: case 790: return 7;
        case 701: return 8;
        case 702: case 1114: case 1184: case 1296: case 8020: case 9096: return 11;
        case 1082: return 9;
        case 1083: return 10;
        default:
            if (is_blobj(conn, t)) return -2;
            return 1;
    }
}

// Most types have one fixed size. Only the time, NUMERIC and character branches look at col, and
// each accepts a null one by falling back to its default. A result of -1 means the size is
// unknown, which can come from char_column_size.
int32_t obtype_column_size(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                           int handle_unknown_size_as) {
    uint64_t t = OidValue(type);
    switch (t) {
        case 9: return 3;
        // One character more when true is shown as -1, for the minus sign.
        case 16: return true_is_minus1(conn) ? 2 : 1;
        case 18: return 1;
        case 19: return 63;
        case 20: return 19;
        case 21: return 5;
        case 23: return 10;
        case 26: return oid_32(conn) ? 10 : 19;
        case 28: return xid_32(conn) ? 10 : 19;
        case 90: return 2147483647;
        case 91: return 1073741823;
        case 409: return 2;
        case 410: return 4;
        case 411: return 8;
        case 700: case 790: return 7;
        case 701: return 15;
        case 702: case 1296: return 22;
        case 1082: return 10;
        case 1083: case 1114: case 1184: case 1266: case 8020: case 9096:
            return timestamp_column_size(t, col);
        case 1700: return numeric_column_size(col);
        default:
            if (is_blobj(conn, t)) return 2147483647;
            if (is_clobj(conn, t)) return 1073741823;
            return char_column_size(conn, t, col, handle_unknown_size_as);
    }
}

// A result of -1 means the type has no precision here. NUMERIC gives the same value as its column
// size, and the timestamp types give their fraction digits, not their width.
int32_t obtype_precision(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                         int handle_unknown_size_as) {
    switch (OidValue(type)) {
        case 1114: case 1184: case 8020: case 9096: return timestamp_decimal_digits(col);
        case 1700: return numeric_column_size(col);
        default: return -1;
    }
}

int16_t obtype_scale(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col) {
    return OidValue(type) == OB_TYPE_NUMERIC ? numeric_decimal_digits(col) : -1;
}

// Keeps 0 and -1 apart: 0 is a number or boolean without decimals, -1 a type for which decimal
// digits make no sense.
int16_t obtype_decimal_digits(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col) {
    switch (OidValue(type)) {
        case 9: case 16: case 20: case 21: case 23: case 26: case 28: case 700: case 701:
        case 702: case 790: case 1296:
            return 0;
        case 1083: case 1114: case 1184: case 1266: case 8020: case 9096:
            return timestamp_decimal_digits(col);
        case 1700: return numeric_decimal_digits(col);
        default: return -1;
    }
}

// The signed integers get one place more than their column size, for the sign: INT is 11 against
// 10. Types not listed are shown in exactly their column size.
int32_t obtype_display_size(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                            int handle_unknown_size_as) {
    switch (OidValue(type)) {
        case 9: return 4;
        case 20: return 20;
        case 21: return 6;
        case 23: return 11;
        case 26: return oid_32(conn) ? 10 : 20;
        case 28: return xid_32(conn) ? 10 : 20;
        case 700: return 13;
        case 701: return 22;
        case 790: return 15;
        case 1700: {
            int32_t size = numeric_column_size(col);
            // Two places are added, for the sign and the decimal point: NUMERIC(10,2) gives 12.
            return size < 0 ? size : size + 2;
        }
        default: return obtype_column_size(conn, type, col, handle_unknown_size_as);
    }
}

int32_t obtype_buffer_length(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                             int handle_unknown_size_as) {
    uint64_t t = OidValue(type);
    switch (t) {
        case 9: return 1;
        case 20: return 20;
        case 21: return 2;
        case 23: case 700: case 790: return 4;
        // Converts the connection's identifier width to bytes, 32 bits to 4 and 64 bits to 8, with
        // 32 assumed when there is no connection.
        case 26: return (conn ? conn->oid_bits : 32) / 8;
        case 28: return (conn ? conn->xid_bits : 32) / 8;
        case 701: return 8;
        case 702: case 1114: case 1184: case 1296: case 8020: case 9096: return 16;
        case 1082: case 1083: case 1266: return 6;
        case 1186: return 34;
        case 1700: return numeric_column_size(col) + 2;
        default:
            if (is_fixed_char_type(t))
                return char_octets(conn, obtype_column_size(conn, type, col, handle_unknown_size_as));
            return obtype_column_size(conn, type, col, handle_unknown_size_as);
    }
}

// For the integers this is the column size, without a place for the sign, while REAL and DOUBLE
// give their display size, 13 and 22.
int32_t obtype_desclength(const ConnectionClass *conn, Oid type, const OBTYPE_COLUMN *col,
                          int handle_unknown_size_as) {
    switch (OidValue(type)) {
        case 9: return 3;
        case 20: return 19;
        case 21: return 5;
        case 23: return 10;
        case 26: return oid_32(conn) ? 10 : 19;
        case 28: return xid_32(conn) ? 10 : 19;
        case 700: case 790: return 13;
        case 701: return 22;
        case 1700: return numeric_column_size(col);
        default: return obtype_column_size(conn, type, col, handle_unknown_size_as);
    }
}

int32_t obtype_transfer_octet_length(const ConnectionClass *conn, Oid type,
                                     const OBTYPE_COLUMN *col, int handle_unknown_size_as) {
    uint64_t t = OidValue(type);
    switch (t) {
        case 17: case 25: case 142: case 11658: case 11659:
            // Text and binary types keep their column size as it is; the widening by char_octets
            // applies only to the CHAR and VARCHAR families below. Other types have no octet
            // length and give -1.
            return obtype_column_size(conn, type, col, handle_unknown_size_as);
        default:
            if (is_fixed_char_type(t))
                return char_octets(conn, obtype_column_size(conn, type, col, handle_unknown_size_as));
            return -1;
    }
}

int16_t obtype_radix(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return (int16_t)r->num_prec_radix;
    return attr_of(t).radix;
}

int16_t obtype_nullable(const ConnectionClass *conn, Oid type) {
    if (const TYPE_INFO *r = find_row(conn, OidValue(type))) return r->nullable;
    return 1;
}

int16_t obtype_auto_increment(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    // A row's mark is reduced to 0 or 1, so INT gives 1 with ODB_TYPE_INFO6 and 0 with
    // ODB_TYPE_INFO4. A type without a row may also give -1, from attr_of.
    if (const TYPE_INFO *r = find_row(conn, t)) return r->auto_increment != 0 ? 1 : 0;
    return attr_of(t).auto_increment;
}

int16_t obtype_case_sensitive(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->case_sentitive;
    return attr_of(t).case_sensitive;
}

int16_t obtype_money(const ConnectionClass *conn, Oid type, int32_t column_size,
                     int16_t decimal_digits) {
    uint64_t t = OidValue(type);
    // Every row has 0 here. MONEY is in neither table, so its 1 comes from attr_of.
    if (const TYPE_INFO *r = find_row(conn, t)) return r->fixed_prec_scale;
    return attr_of(t).money;
}

int16_t obtype_searchable(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->searchable;
    return attr_of(t).searchable;
}

int16_t obtype_unsigned(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->unsigned_attribute;
    return attr_of(t).unsigned_attribute;
}

const char *obtype_literal_prefix(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return obtype_row_literal_prefix(conn, r);
    // Oid 90 has no row in ODB_TYPE_INFO6 or in the empty catalogue, so the version is compared
    // directly instead of reading the stored quoted-prefix bits. Without a connection the X' form
    // is given.
    if (t == OB_TYPE_LO_BLOB) return conn && blob_prefix_quoted(conn) ? "'" : "X'";
    return attr_of(t).prefix;
}

const char *obtype_literal_suffix(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    // The tables store a missing suffix as an empty string; it is turned into null so that callers
    // have one test for both sources.
    if (const TYPE_INFO *r = find_row(conn, t)) return r->literal_suffix[0] ? r->literal_suffix : nullptr;
    return attr_of(t).suffix;
}

const char *obtype_create_params(const ConnectionClass *conn, Oid type) {
    uint64_t t = OidValue(type);
    if (const TYPE_INFO *r = find_row(conn, t)) return r->create_param[0] ? r->create_param : nullptr;
    return attr_of(t).create_params;
}

// Not the same list as in obtype_bind_format: BOOL gives 0 here but can give 1 when bound. A
// change to one does not carry over to the other.
int16_t obtype_format(Oid type) {
    switch (OidValue(type)) {
        case 9: case 17: case 20: case 21: case 23: case 26: case 28: case 700: case 701: case 11659:
            return 1;
        default:
            return 0;
    }
}

// The answer can depend on the C type too. Numbers and BOOL give 1 unless they are bound as ctype
// 1, the code obtype_to_ctype uses for its character default: INT with -16 gives 1, with 1 it
// gives 0. TEXT, CLOB and XML work the other way round and need one particular ctype to give 1.
int16_t obtype_bind_format(Oid type, int16_t ctype) {
    switch (OidValue(type)) {
        case 9: case 16: case 20: case 21: case 23: case 700: case 701:
            return ctype != 1 ? 1 : 0;
        case 17: case 26: case 28: case 90: case 91: case 11659:
            return 1;
        case 25: case 11658:
            return ctype == 20001 ? 1 : 0;
        case 142:
            return ctype == -2 ? 1 : 0;
        default:
            return 0;
    }
}

int32_t obtype_column_typmod(const ConnectionClass *conn, Oid type, int32_t atttypmod) {
    switch (OidValue(type)) {
        case 1083: case 1114: case 1184: case 1266: case 1560: case 1562:
            // For these types the typmod is a plain count with no header in it, so taking the
            // header off would make it too small.
            return atttypmod;
        case 1186:
            return -1;  // fields and precisions (getIntervalTypeMod), no length
        default:
            break;
    }
    int64_t varhdrsz = conn ? conn->varhdrsz : kDefaultVarhdrsz;
    int64_t m = atttypmod;
    // A length can arrive negated; getCharType reads the sign for its own answer. With a header of
    // 4, both 14 and -14 give 10, while everything from -3 to 3 gives -1, no length. The 64-bit
    // value lets even the lowest 32-bit typmod be negated.
    if (m <= -varhdrsz) m = -m;
    return m >= varhdrsz ? (int32_t)(m - varhdrsz) : -1;
}

// Gives 0 for a type that is not character data, 2 when the typmod is a negated length, and 1
// otherwise. With a header of 4, -14 gives 2, while 14 and the "no length" value -1 both give 1.
int16_t getCharType(const ConnectionClass *conn, Oid type, int32_t typemod) {
    uint64_t t = OidValue(type);
    switch (t) {
        case 25: case 91: case 11658: case 11659:
            break;
        default:
            if (!is_fixed_char_type(t)) return 0;
            break;
    }
    int64_t varhdrsz = conn ? conn->varhdrsz : kDefaultVarhdrsz;
    return -(int64_t)typemod >= varhdrsz ? 2 : 1;
}

void sqltype_to_obtype(const ConnectionClass *conn, int16_t fSqlType, Oid *out) {
    // The target is read as well as written: its len chooses the width of the new identifier, so
    // the caller must set it to 4 or 8 beforehand. With another len it is left untouched.
    if (!out || (out->len != 4 && out->len != 8)) return;
    const TYPE_INFO *match = nullptr;
    // The scan runs to the end on purpose of its result: the last matching row wins, which gives
    // TEXT for 12 where stopping early would give VARCHAR.
    for (const TYPE_INFO *r = obtype_catalogue(conn); r->type_name[0] != '\0'; r++)
        if (r->data_type == fSqlType) match = r;
    uint64_t value = 0;
    if (match) {
        value = match->type_oid;
    } else {
        // Holds only codes that no catalogue row has. With the empty catalogue a code such as 4 or
        // 12 therefore finds nothing in either place, and the identifier is built from 0.
        switch (fSqlType) {
            case 3: value = 1700; break;
            case 6: value = 701; break;
            case 9: value = 1082; break;
            case 10: value = 1083; break;
            case 11: value = 1114; break;
            case -9: value = 1043; break;
            case -8: value = 1042; break;
            case -2: value = 17; break;
            case -10:
                // The CLOB handle is copied whole, its len included, so the caller's chosen width
                // may change on this path. If the handle is unset the value stays 0.
                if (conn && (conn->clobj_type.len == 4 || conn->clobj_type.len == 8)) {
                    *out = conn->clobj_type;
                    return;
                }
                break;
            default:
                // All interval codes share the one server type; which fields they cover is not
                // kept.
                if (fSqlType >= 101 && fSqlType <= 113) value = 1186;
                break;
        }
    }
    *out = CreateOid(out->len, value);
}

// Splits an interval typmod into three parts: bits 0 to 7 are the second precision, bits 8 to 15
// the first, and bits 16 to 30 a mask of fields. 7176 * 65536 + 2 * 256 + 6 = 470286854 gives type
// 110 with precisions 2 and 6. Each output may be null and is then skipped.
void getIntervalTypeMod(int32_t atttypmod, int16_t *SQLType, uint32_t *precision1,
                        int16_t *precision2) {
    int16_t type = 10;
    uint32_t p1;
    int16_t p2;
    // A negative typmod carries no fields or precisions, so fixed answers replace the unpacking.
    if (atttypmod < 0) {
        type = 12;
        p1 = 40;
        p2 = 0;
    } else {
        p1 = ((uint32_t)atttypmod >> 8) & 0xFF;
        p2 = (int16_t)(atttypmod & 0xFF);
        // The masks combine by adding: 6 is 2 + 4, and 7176 is 8 + 1024 + 2048 + 4096, the four
        // that alone give 103 to 106. A combination not listed keeps the general type 10.
        switch (((uint32_t)atttypmod >> 16) & 0x7FFF) {
            case 2: type = 102; break;
            case 4: type = 101; break;
            case 6: type = 107; break;
            case 8: type = 103; break;
            case 1024: type = 104; break;
            case 2048: type = 105; break;
            case 4096: type = 106; break;
            case 7176: type = 110; break;
            default: break;
        }
    }
    if (SQLType) *SQLType = type;
    if (precision1) *precision1 = p1;
    if (precision2) *precision2 = p2;
}

void getIntervalTypeInfo(int16_t SQLType, uint32_t precision1, int16_t precision2,
                         uint32_t *column_size, int16_t *decimal_digits, int32_t *display_size,
                         int32_t *leading_precision) {
    // These starting values serve a code not listed below: column size 3 and digits -1. Its
    // *display_size is not written at all, so the caller should set that beforehand.
    uint32_t size = 2;
    int16_t digits = -1;
    // The added 1 is the point before the fraction and is left out when there is none: precisions
    // 2 and 6 give 9, while 2 and 0 give 2.
    uint32_t p12 = precision2 != 0 ? precision1 + (uint32_t)precision2 + 1 : precision1;
    switch (SQLType) {
        case 101: case 102: case 103: case 104: case 105:
            size = precision1;
            if (display_size) *display_size = (int32_t)(precision1 + 1);
            break;
        case 106:
            size = p12;
            digits = precision2;
            if (display_size) *display_size = (int32_t)(p12 + 1);
            break;
        case 107:
            size = precision1 + 3;
            if (display_size) *display_size = (int32_t)(precision1 + 4);
            break;
        case 110:
            // With precisions 2 and 6 this is 9 + 9 = 18; the 1 added at the end makes the column
            // size 19, equal to the display size p12 + 10.
            size = p12 + 9;
            digits = precision2;
            if (display_size) *display_size = (int32_t)(p12 + 10);
            break;
        default:
            break;
    }
    if (leading_precision) *leading_precision = (int32_t)precision1;
    // The common 1 is added here and not in the cases, which is why each case stores one less than
    // its display size.
    if (column_size) *column_size = size + 1;
    if (decimal_digits) *decimal_digits = digits;
}

// ---------------------------------------------------------------------------
// Type-information rows.

namespace {

// Fills one node from a catalogue row; false when a value could not be
// stored (out of memory).
bool fill_type_info_row(TupleNode *node, int result_cols, const ConnectionClass *conn,
                        const TYPE_INFO *r, int16_t char_type) {
    bool ok = true;
    // A column beyond result_cols yields null and its value is skipped, so a result with fewer
    // columns is filled as far as it goes.
    auto field = [&](int i) -> TupleField * { return i < result_cols ? &node->tuple[i] : nullptr; };
    // Null or empty text leaves the field as TL_new_node made it. Here and in the two helpers
    // below the setter stands before "&& ok", so later fields are still tried after a failure
    // while ok stays false.
    auto text = [&](int i, const char *v) {
        if (TupleField *f = field(i); f && v && v[0]) ok = set_tuplefield_string(f, v) && ok;
    };
    // The flag is needed because -1 is a real value in some columns: it is the data type of the
    // CLOB rows, so the type columns must pass false or they would lose it.
    auto int2 = [&](int i, int16_t v, bool null_when_minus1) {
        if (TupleField *f = field(i); f && !(null_when_minus1 && v == -1))
            ok = set_tuplefield_int2(f, v) && ok;
    };
    // Always treats -1 as absent, which fits its two uses, the column size and the radix.
    auto int4 = [&](int i, int32_t v) {
        if (TupleField *f = field(i); f && v != -1) ok = set_tuplefield_int4(f, v) && ok;
    };
    text(TYPEINFO_TYPE_NAME, r->type_name);
    int2(TYPEINFO_DATA_TYPE, r->data_type, false);
    int4(TYPEINFO_PRECISION, r->column_size);
    // Goes through obtype_row_literal_prefix and not the row's own text, so that the listing
    // agrees with obtype_literal_prefix on servers that want a plain quote.
    text(TYPEINFO_LITERAL_PREFIX, obtype_row_literal_prefix(conn, r));
    text(TYPEINFO_LITERAL_SUFFIX, r->literal_suffix);
    text(TYPEINFO_CREATE_PARAMS, r->create_param);
    int2(TYPEINFO_NULLABLE, r->nullable, false);
    int2(TYPEINFO_CASE_SENSITIVE, r->case_sentitive, false);
    int2(TYPEINFO_SEARCHABLE, r->searchable, false);
    int2(TYPEINFO_UNSIGNED_ATTRIBUTE, r->unsigned_attribute, true);
    int2(TYPEINFO_MONEY, r->fixed_prec_scale, false);
    int2(TYPEINFO_AUTO_INCREMENT, r->auto_increment != 0 ? 1 : 0, false);
    text(TYPEINFO_LOCAL_TYPE_NAME, r->local_type_name);
    int2(TYPEINFO_MINIMUM_SCALE, r->minimum_scale, true);
    int2(TYPEINFO_MAXIMUM_SCALE, r->maximum_scale, true);
    int2(TYPEINFO_SQL_DATA_TYPE, r->sql_data_type, false);
    int2(TYPEINFO_SQL_DATETIME_SUB, r->sql_datetime_sub, true);
    int4(TYPEINFO_NUM_PREC_RADIX, r->num_prec_radix);
    int2(TYPEINFO_INTERVAL_PRECISION, r->interval_precision, true);
    if (char_type != 0) int2(TYPEINFO_CHAR_TYPE, char_type, false);
    return ok;
}

// Compares names, not oids, because in ODB_TYPE_INFO6 BPCHARBYTE and VARCHARBYTE share 1042 and
// 1043 with CHAR and VARCHAR and must not match.
bool is_char_row(const TYPE_INFO *r) {
    return strcasecmp(r->type_name, "CHAR") == 0 || strcasecmp(r->type_name, "VARCHAR") == 0;
}

}  // namespace

// Appends one result row for each catalogue row of sqlType, in table order. A type with no rows is
// a success that adds nothing. Returns -2 without a connection and -1 for an unfit result or a
// failed allocation; rows added before such a failure stay in res.
int AddTypeInfo(StatementClass *stmt, QResultClass *res, int result_cols, int16_t sqlType) {
    ConnectionClass *conn = stmt ? SC_get_conn(stmt) : nullptr;
    if (conn == nullptr) {
        DBC_log_error("AddTypeInfo", "", nullptr);
        return -2;
    }
    if (res == nullptr || res->manual_tuples == nullptr || result_cols < 1 ||
        res->manual_tuples->num_fields != result_cols)
        return -1;
    int16_t char_type = 0;  // asked of the server for the first CHAR or VARCHAR row
    for (const TYPE_INFO *r = obtype_catalogue(conn); r->type_name[0] != '\0'; r++) {
        if (r->data_type != sqlType) continue;
        TupleNode *node = TL_new_node(result_cols);
        if (node == nullptr) return -1;
        const bool char_row = is_char_row(r);
        // The answer is kept for later rows, and a type without CHAR or VARCHAR rows never causes
        // the look-up. For sqlType 1 with ODB_TYPE_INFO6 the CHAR row gets it, while BPCHARBYTE is
        // filled with 0, which leaves its field unset.
        if (char_row && char_type == 0) char_type = lookup_char_default_type(conn);
        if (!fill_type_info_row(node, result_cols, conn, r, char_row ? char_type : 0)) {
            // The node has not been linked into the result yet, so it must be released here;
            // nothing else refers to it.
            TL_free_node(node, result_cols);
            return -1;
        }
        TL_add_tuple(res->manual_tuples, node);
    }
    return 0;
}
