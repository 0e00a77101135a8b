// Type mapping of binds and defines. See oxal_typemap.h for the contract.
#include "interface/oxal_typemap.h"

#include <algorithm>

#include "connection/misc.h"
#include "convert/sqltypes.h"
#include "interface/oxal_int.h"
#include "statement/dataexec.h"

namespace {

// Server type identifiers the interface describes.
enum : uint64_t {
    // These identifiers are compared with OidValue() in KindOf only. Types that KindOf folds into
    // an existing kind are written there as bare numbers, so a search for a type has to cover both
    // places.
    kTinyint = 9,
    kBool = 16,
    kBytea = 17,
    kName = 19,
    kBigint = 20,
    kSmallint = 21,
    kInt = 23,
    kText = 25,
    kOidType = 26,
    kBlobType = 90,
    kClobType = 91,
    kReal = 700,
    kDouble = 701,
    kUnknown = 705,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kInterval = 1186,
    kNumeric = 1700,
    kRefCursor = 1790,
    kClob = 11658,
    kBlob = 11659,
};

// Kinds of server type, each one row of the description table.
enum class Kind {
    // An identifier KindOf does not list. Its data type and type code are both 0, while its
    // length, precision and scale still pass through, limited to their ranges.
    Other,
    Tinyint,
    // Known by name, yet described with 0 by GetDataType and GetTypeCode, just as Other is.
    Bool,
    Bytea,
    Name,
    Bigint,
    Smallint,
    Int,
    Text,       // text and the types described as text
    OidType,
    BlobType,
    ClobType,
    Real,
    Double,
    Unknown,
    Char,       // blank-padded character types
    Varchar,
    Date,
    Time,
    Timestamp,
    // Kept apart from Timestamp because GetTypeCode ignores UseXalDat for it, and GetDataSize
    // reports the given length instead of the fixed 7.
    TimestampLike,  // timestamps known only by identifier
    TimestampTz,
    Interval,
    Numeric,
    RefCursor,
    Clob,
    Blob,
};

// The one step from identifier to kind; the five describing functions at the end switch on its
// result. A new type that behaves like an existing one needs only a case here. A new kind also
// needs a row in GetDataType and GetTypeCode, and a look at the defaults of GetDataSize,
// GetPrecision and GetScale, which would otherwise take the caller's values.
Kind KindOf(const Oid &type) {
    switch (OidValue(type)) {
        case kTinyint: return Kind::Tinyint;
        case kBool: return Kind::Bool;
        case kBytea: return Kind::Bytea;
        case kName: return Kind::Name;
        case kBigint: return Kind::Bigint;
        case kSmallint: return Kind::Smallint;
        case kInt: return Kind::Int;
        case kText:
        case 114: case 142: case 600: case 601: case 602: case 603: case 604: case 628:
        case 718: case 869: case 1562: case 3802:
            return Kind::Text;
        case kOidType: return Kind::OidType;
        case kBlobType: return Kind::BlobType;
        case kClobType: return Kind::ClobType;
        case kReal: return Kind::Real;
        case kDouble: return Kind::Double;
        case kUnknown: return Kind::Unknown;
        case kBpchar: case 1560: case 8016: case 8017: return Kind::Char;
        case kVarchar: case 8018: case 8019: return Kind::Varchar;
        case kDate: return Kind::Date;
        case kTime: return Kind::Time;
        case kTimestamp: return Kind::Timestamp;
        case 8020: case 9096: return Kind::TimestampLike;
        case kTimestampTz: return Kind::TimestampTz;
        case kInterval: return Kind::Interval;
        case kNumeric: return Kind::Numeric;
        case kRefCursor: return Kind::RefCursor;
        case kClob: return Kind::Clob;
        case kBlob: return Kind::Blob;
        default: return Kind::Other;
    }
}

// A timestamp is described as a timestamp (rather than a date) when the
// session asks for it always (2), or (1) for one with fractional seconds.
bool AsTimestamp(int scale, int UseXalDat) {
    // With UseXalDat 1, scale 6 gives true and scale 0 gives false; with 2 both give true, with 0
    // neither. Any other non-zero setting acts like 1, and a negative scale counts as fractional.
    return UseXalDat != 0 && (UseXalDat == 2 || scale != 0);
}

// `as_text` is the caller's own code for an interval the server describes as varchar: GetDataType
// passes SQLT_CHR, GetTypeCode SQLT_VCS. Any SQL type not listed gives 0, the same answer as for
// an unknown server type.
ub2 IntervalBySqlType(int sqltype, ub2 as_text) {
    switch (sqltype) {
        case SQL_VARCHAR: return as_text;
        case SQL_INTERVAL_YEAR_TO_MONTH: return SQLT_INTERVAL_YM;
        case SQL_INTERVAL_DAY_TO_SECOND: return SQLT_INTERVAL_DS;
        default: return 0;
    }
}

// Integer types by their width in bytes.
int IntegerType(sb4 size, int one, int two, int eight, int other) {
    // Width 4 has no case of its own: it shares `other` with widths that match no integer, such as
    // 0 or 3. The result therefore does not prove the width valid; NumberSizeUnfit makes that
    // check.
    switch (size) {
        case 1: return one;
        case 2: return two;
        case 8: return eight;
        default: return other;
    }
}

}  // namespace

// The SQL type for an external type code. `size` matters only for integers and floats. Keep the
// cases in step with GetCType, which gives the C side of the same code.
int GetSQLType(ub2 dty, sb4 size) {
    QLOG(DEBUG3, "%s: dty=%u, size=%d\n", "GetSQLType", static_cast<unsigned>(dty), size);
    switch (dty) {
        case SQLT_CHR: case SQLT_STR: case SQLT_VCS: case SQLT_LVC: case SQLT_AVC:
            return SQL_VARCHAR;
        case SQLT_LNG: case SQLT_CLOB: return SQL_LONGVARCHAR;
        // SQLT_VNU is character data on the SQL side although GetCType has no C type for it.
        case SQLT_AFC: case SQLT_VNU: return SQL_CHAR;
        case SQLT_NUM: return SQL_NUMERIC;
        case SQLT_INT: case SQLT_UIN:
            // Signed and unsigned integers share the SQL types here; only GetCType keeps them
            // apart. An SQLT_UIN of 8 bytes is SQL_BIGINT here and SQL_C_UBIGINT there.
            return IntegerType(size, SQL_TINYINT, SQL_SMALLINT, SQL_BIGINT, SQL_INTEGER);
        case SQLT_FLT: return size == 4 ? SQL_REAL : SQL_DOUBLE;
        case SQLT_DAT: case SQLT_ODT: case SQLT_OTIME: case SQLT_TIMESTAMP:
        case SQLT_TIMESTAMP_TZ: case SQLT_TIMESTAMP_LTZ:
            return SQL_TYPE_TIMESTAMP;
        case SQLT_VBI: case SQLT_LVB: return SQL_VARBINARY;
        case SQLT_BIN: return SQL_BINARY;
        case SQLT_LBI: case SQLT_BLOB: return SQL_LONGVARBINARY;
        case SQLT_DATE: return SQL_TYPE_DATE;
        case SQLT_TIME: case SQLT_TIME_TZ: return SQL_TYPE_TIME;
        case SQLT_INTERVAL_YM: return SQL_INTERVAL_YEAR_TO_MONTH;
        case SQLT_INTERVAL_DS: return SQL_INTERVAL_DAY_TO_SECOND;
        default: return SQL_UNKNOWN_TYPE;
    }
}

// The C type of the application's buffer for an external type code, or 0 when there is none, so a
// caller has to handle 0 before using the result. NumberSizeUnfit takes the expected width from
// this choice, so a changed number case here also changes which sizes it refuses.
int GetCType(ub2 dty, sb4 size) {
    QLOG(DEBUG3, "%s: dty=%u, size=%d\n", "GetCType", static_cast<unsigned>(dty), size);
    switch (dty) {
        case SQLT_CHR: case SQLT_STR: case SQLT_VCS: case SQLT_LVC: case SQLT_AVC:
        case SQLT_LNG: case SQLT_AFC: case SQLT_CLOB:
            return SQL_C_CHAR;
        case SQLT_NUM: return SQL_C_NUMERIC;
        case SQLT_INT:
            return IntegerType(size, SQL_C_TINYINT, SQL_C_SHORT, SQL_C_SBIGINT, SQL_C_LONG);
        case SQLT_UIN:
            return IntegerType(size, SQL_C_UTINYINT, SQL_C_USHORT, SQL_C_UBIGINT, SQL_C_ULONG);
        case SQLT_FLT: return size == 4 ? SQL_C_FLOAT : SQL_C_DOUBLE;
        case SQLT_DAT: case SQLT_ODT: case SQLT_OTIME: case SQLT_TIMESTAMP:
        case SQLT_TIMESTAMP_TZ: case SQLT_TIMESTAMP_LTZ:
            return SQL_C_TYPE_TIMESTAMP;
        case SQLT_VBI: case SQLT_LVB: case SQLT_BIN: case SQLT_LBI: case SQLT_BLOB:
            return SQL_C_BINARY;
        case SQLT_DATE: return SQL_C_TYPE_DATE;
        case SQLT_TIME: case SQLT_TIME_TZ: return SQL_C_TYPE_TIME;
        case SQLT_INTERVAL_YM: return SQL_C_INTERVAL_YEAR_TO_MONTH;
        case SQLT_INTERVAL_DS: return SQL_C_INTERVAL_DAY_TO_SECOND;
        default: return 0;  // SQLT_VNU among them: converted by the interface itself
    }
}

// True when a number's buffer size does not suit the C type GetCType picks for it. Integers must
// match exactly: size 3 falls to the 4-byte type, and 3 != 4 is unfit. SQLT_NUM and SQLT_FLT may
// be larger but not smaller: a float of size 6 is taken as an 8-byte double and is unfit, one of
// size 16 fits.
bool NumberSizeUnfit(ub2 dty, sb4 size) {
    const bool integer = dty == SQLT_INT || dty == SQLT_UIN;
    // Other types are never unfit here, whatever their size.
    if (!integer && dty != SQLT_NUM && dty != SQLT_FLT) return false;
    const int32_t width = PD_fixed_value_size(static_cast<int16_t>(GetCType(dty, size)));
    return integer ? size != width : size < width;
}

bool XAL_DescriptorFitsType(const void *desc, ub2 dty) {
    // This has to come first: the next line reads the handle head through the pointer, which would
    // be a read of arbitrary memory for a pointer that is no handle.
    if (!XALHandleIsKnown(desc)) return false;
    const ub4 kind = static_cast<const XALHandleHead *>(desc)->handle_type;
    // Either interval descriptor is accepted for either interval type; the two are not told apart
    // here.
    if (dty == SQLT_INTERVAL_YM || dty == SQLT_INTERVAL_DS)
        return kind == XAL_DTYPE_INTERVAL_YM || kind == XAL_DTYPE_INTERVAL_DS;
    // Every other `dty` is held to the date and timestamp descriptors, without a look at which one
    // it is. The test needs the XAL_DTYPE values from DATE to TIMESTAMP_LTZ to stay one unbroken
    // range.
    return kind >= XAL_DTYPE_DATE && kind <= XAL_DTYPE_TIMESTAMP_LTZ;
}

// True for types whose array element is a pointer rather than the value itself. SQLT_DAT, SQLT_ODT
// and SQLT_OTIME are not among them, although GetCType gives them the same C type as
// SQLT_TIMESTAMP.
bool XAL_ElementIsPointer(ub2 dty) {
    switch (dty) {
        case SQLT_DATE: case SQLT_TIME: case SQLT_TIME_TZ: case SQLT_TIMESTAMP: case SQLT_TIMESTAMP_TZ:
        case SQLT_TIMESTAMP_LTZ: case SQLT_INTERVAL_YM: case SQLT_INTERVAL_DS: case SQLT_CLOB: case SQLT_BLOB:
        case SQLT_CUR: case SQLT_RSET:
            return true;
        default: return false;
    }
}

// `sqltype` is used for intervals only, `scale` and `UseXalDat` for timestamps only. The result
// can differ from GetTypeCode for the same column: an int is SQLT_NUM here and SQLT_INT there, a
// date SQLT_DATE here and SQLT_DAT there.
ub2 GetDataType(const Oid &type, int sqltype, int scale, int UseXalDat) {
    QLOG(DEBUG3, "%s: type=%llu, sqltype=%d, scale=%d, UseXalDat=%d\n", "GetDataType",
         static_cast<unsigned long long>(OidValue(type)), sqltype, scale, UseXalDat);
    // Every kind is listed and there is no default, so a compiler that warns about unhandled
    // enumerators points out a kind added later.
    switch (KindOf(type)) {
        case Kind::Tinyint: case Kind::Bigint: case Kind::Smallint: case Kind::Int:
        case Kind::OidType: case Kind::Numeric:
            return SQLT_NUM;
        case Kind::Bytea: return SQLT_BIN;
        case Kind::Name: case Kind::Char: return SQLT_AFC;
        case Kind::Text: case Kind::Varchar: return SQLT_CHR;
        case Kind::BlobType: case Kind::Blob: return SQLT_BLOB;
        case Kind::ClobType: case Kind::Clob: return SQLT_CLOB;
        case Kind::Real: case Kind::Double: return SQLT_FLT;
        case Kind::Unknown: return SQLT_VCS;
        case Kind::Date: return SQLT_DATE;
        case Kind::Time: return SQLT_TIME;
        case Kind::Timestamp: case Kind::TimestampLike:
            return AsTimestamp(scale, UseXalDat) ? SQLT_TIMESTAMP : SQLT_DAT;
        case Kind::TimestampTz:
            return AsTimestamp(scale, UseXalDat) ? SQLT_TIMESTAMP_TZ : SQLT_DAT;
        case Kind::Interval: return IntervalBySqlType(sqltype, SQLT_CHR);
        case Kind::RefCursor: return SQLT_CUR;
        case Kind::Bool: case Kind::Other: return 0;
    }
    // Not reached for a kind KindOf returns, since each case above returns.
    return 0;
}

ub2 GetTypeCode(const Oid &type, int sqltype, int scale, int UseXalDat) {
    QLOG(DEBUG3, "%s: type=%llu, sqltype=%d, scale=%d, UseXalDat=%d\n", "GetTypeCode",
         static_cast<unsigned long long>(OidValue(type)), sqltype, scale, UseXalDat);
    switch (KindOf(type)) {
        case Kind::Tinyint: return 27;
        case Kind::Bytea: return SQLT_LVB;
        case Kind::Name: case Kind::Char: return SQLT_AFC;
        case Kind::Smallint: return 246;
        case Kind::Int: return SQLT_INT;
        case Kind::Text: case Kind::Varchar: case Kind::Unknown: return SQLT_VCS;
        case Kind::OidType: case Kind::Numeric: return SQLT_NUM;
        case Kind::BlobType: case Kind::Blob: return SQLT_BLOB;
        case Kind::ClobType: case Kind::Clob: return SQLT_CLOB;
        case Kind::Real: return 21;
        case Kind::Double: return 22;
        case Kind::Date: return SQLT_DAT;
        case Kind::Time: return SQLT_TIME;
        case Kind::Timestamp:
            return AsTimestamp(scale, UseXalDat) ? SQLT_TIMESTAMP : SQLT_DAT;
        // A timestamp code even with UseXalDat 0, where GetDataType would answer SQLT_DAT for the
        // same type.
        case Kind::TimestampLike: return SQLT_TIMESTAMP;
        case Kind::TimestampTz:
            return AsTimestamp(scale, UseXalDat) ? SQLT_TIMESTAMP_TZ : SQLT_DAT;
        case Kind::Interval: return IntervalBySqlType(sqltype, SQLT_VCS);
        case Kind::RefCursor: return SQLT_CUR;
        // Bigint has no code here although GetDataType calls it SQLT_NUM, so a 0 from this
        // function does not mean that the type is unknown.
        case Kind::Bigint: case Kind::Bool: case Kind::Other: return 0;
    }
    return 0;
}

// A length beyond 16 bits is reported as the largest one rather than wrapped.
ub2 GetDataSize(const Oid &type, int64_t length) {
    QLOG(DEBUG3, "%s: type=%llu, length=%lld\n", "GetDataSize",
         static_cast<unsigned long long>(OidValue(type)), static_cast<long long>(length));
    // Kinds with a size of their own ignore `length`; the rest, TimestampLike and Interval among
    // them, fall through to the limit below.
    switch (KindOf(type)) {
        case Kind::Tinyint: return 1;
        case Kind::Bigint: return 8;
        case Kind::Smallint: return 2;
        case Kind::Int: case Kind::Real: return 4;
        case Kind::OidType: case Kind::Numeric: return 22;
        case Kind::Double: return 8;
        case Kind::Date: case Kind::Time: case Kind::Timestamp: case Kind::TimestampTz: return 7;
        default: break;
    }
    // An unknown length (-1) is the largest one, as a 16-bit reading of it gives.
    if (length < 0 || length > UINT16_MAX) return UINT16_MAX;
    // In range by now, so the cast loses nothing: 65535 stays as it is, while 70000 was answered
    // with 65535 above instead of wrapping to 4464.
    return static_cast<ub2>(length);
}

sb2 GetPrecision(const Oid &type, int precision, int UseSpecialFloat) {
    QLOG(DEBUG3, "%s: type=%llu, precision=%d, UseSpecialFloat=%d\n", "GetPrecision",
         static_cast<unsigned long long>(OidValue(type)), precision, UseSpecialFloat);
    switch (KindOf(type)) {
        case Kind::Real: return 24;
        // Only the exact value 1 selects 50; any other setting gives 53.
        case Kind::Double: return UseSpecialFloat == 1 ? 50 : 53;
        // Clamped before the narrowing cast: 40000 becomes 32767, where the cast alone would turn
        // it negative.
        default: return static_cast<sb2>(std::clamp(precision, INT16_MIN, INT16_MAX));
    }
}

sb1 GetScale(const Oid &type, int scale) {
    QLOG(DEBUG3, "%s: type=%llu, scale=%d\n", "GetScale",
         static_cast<unsigned long long>(OidValue(type)), scale);
    switch (KindOf(type)) {
        // Fixed for both float kinds, whatever scale was given. Another kind can return -127 too,
        // when that is its own scale, so the value alone does not identify a float.
        case Kind::Real: case Kind::Double: return -127;
        // A scale of 200 becomes 127; the bare cast would make it -56.
        default: return static_cast<sb1>(std::clamp(scale, INT8_MIN, INT8_MAX));
    }
}
