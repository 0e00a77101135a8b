/*
 * Answers which application types an SQL type converts to, which application type it defaults to,
 * how long a fixed-size value is, and how concise type codes map to verbose type and sub-code
 * pairs. The conversion check is table-like: ctype_bit turns an application type into a bit
 * number, convertible_ctypes turns an SQL type into a mask, and a validator tests one against the
 * other. The remaining functions are plain switches over the codes. Nothing here keeps state, so
 * calls may come in any order.
 */
#include "convert/typerules.h"

#include "connection/connection.h"

namespace {

// Relies on the interval codes being contiguous. It is applied to SQL and application codes alike,
// since ODBC gives both the same numbers.
bool is_interval(int16_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// Each application type the conversion rules name gets one bit, so that the
// set of types an SQL type converts to is one 64-bit mask.
enum CtypeBit : int {
    // The order is private to the masks and unrelated to the ODBC code values, but the interval
    // block must stay contiguous because its bits are computed, not listed. A new type needs an
    // enumerator before B_INTERVAL_FIRST, a case in ctype_bit and a place in the masks that should
    // allow it.
    B_CHAR, B_WCHAR, B_NUMERIC, B_LONG, B_SHORT, B_FLOAT, B_DOUBLE, B_BINARY,
    B_TINYINT, B_BIT, B_SSHORT, B_SLONG, B_USHORT, B_ULONG, B_SBIGINT, B_STINYINT,
    B_UBIGINT, B_UTINYINT, B_DATE, B_TIME, B_TIMESTAMP, B_TYPE_DATE, B_TYPE_TIME,
    B_TYPE_TIMESTAMP, B_BLOBLOCATER, B_CLOBLOCATER,
    B_INTERVAL_FIRST,  // 13 bits, one per interval type in code order
    B_COUNT = B_INTERVAL_FIRST + 13
};
static_assert(B_COUNT <= 64);

// -1 for a type no rule names (SQL_C_DEFAULT included: it is handled apart).
int ctype_bit(int16_t ctype) {
    switch (ctype) {
        case SQL_C_CHAR: return B_CHAR;
        case SQL_C_WCHAR: return B_WCHAR;
        case SQL_C_NUMERIC: return B_NUMERIC;
        case SQL_C_LONG: return B_LONG;
        case SQL_C_SHORT: return B_SHORT;
        case SQL_C_FLOAT: return B_FLOAT;
        case SQL_C_DOUBLE: return B_DOUBLE;
        case SQL_C_BINARY: return B_BINARY;
        case SQL_C_TINYINT: return B_TINYINT;
        case SQL_C_BIT: return B_BIT;
        case SQL_C_SSHORT: return B_SSHORT;
        case SQL_C_SLONG: return B_SLONG;
        case SQL_C_USHORT: return B_USHORT;
        case SQL_C_ULONG: return B_ULONG;
        case SQL_C_SBIGINT: return B_SBIGINT;
        case SQL_C_STINYINT: return B_STINYINT;
        case SQL_C_UBIGINT: return B_UBIGINT;
        case SQL_C_UTINYINT: return B_UTINYINT;
        case SQL_C_DATE: return B_DATE;
        case SQL_C_TIME: return B_TIME;
        case SQL_C_TIMESTAMP: return B_TIMESTAMP;
        case SQL_C_TYPE_DATE: return B_TYPE_DATE;
        case SQL_C_TYPE_TIME: return B_TYPE_TIME;
        case SQL_C_TYPE_TIMESTAMP: return B_TYPE_TIMESTAMP;
        case SQL_C_BLOBLOCATER_PTR: return B_BLOBLOCATER;
        case SQL_C_CLOBLOCATER_PTR: return B_CLOBLOCATER;
        default:
            // The offset from the year code picks the bit: code 103 gives B_INTERVAL_FIRST + 2.
            if (is_interval(ctype)) return B_INTERVAL_FIRST + (ctype - SQL_C_INTERVAL_YEAR);
            return -1;
    }
}

// The one is widened before shifting because bit numbers go up to 38, beyond a 32-bit int.
constexpr uint64_t bit(int b) { return uint64_t{1} << b; }
// Does no range check, so callers must pass an interval code: 100 would land on the bit just below
// the block, B_CLOBLOCATER.
constexpr uint64_t interval_bit(int16_t code) { return bit(B_INTERVAL_FIRST + (code - SQL_C_INTERVAL_YEAR)); }

constexpr uint64_t kText = bit(B_CHAR) | bit(B_WCHAR);
constexpr uint64_t kIntegers = bit(B_LONG) | bit(B_SHORT) | bit(B_TINYINT) | bit(B_BIT) |
                               bit(B_SSHORT) | bit(B_SLONG) | bit(B_USHORT) | bit(B_ULONG) |
                               bit(B_SBIGINT) | bit(B_STINYINT) | bit(B_UBIGINT) | bit(B_UTINYINT);
// Includes text and binary, so the masks built on it need not add them again.
constexpr uint64_t kNumbers = kText | bit(B_NUMERIC) | kIntegers | bit(B_FLOAT) | bit(B_DOUBLE) | bit(B_BINARY);
// The older date/time codes and the SQL_C_TYPE_ ones are distinct values with a bit each, so a
// rule has to name both forms.
constexpr uint64_t kDateTimes = bit(B_DATE) | bit(B_TIME) | bit(B_TIMESTAMP) | bit(B_TYPE_DATE) |
                                bit(B_TYPE_TIME) | bit(B_TYPE_TIMESTAMP);
// Codes 101 to 106 are the ODBC intervals with a single field, year through second; 107 to 113
// below span several fields.
constexpr uint64_t kSingleIntervals = interval_bit(101) | interval_bit(102) | interval_bit(103) |
                                      interval_bit(104) | interval_bit(105) | interval_bit(106);
constexpr uint64_t kAllIntervals = kSingleIntervals | interval_bit(107) | interval_bit(108) |
                                   interval_bit(109) | interval_bit(110) | interval_bit(111) |
                                   interval_bit(112) | interval_bit(113);

// Everything that has a bit except B_BLOBLOCATER.
constexpr uint64_t kFromCharacter = kNumbers | kDateTimes | kAllIntervals | bit(B_CLOBLOCATER);
// A number may become a single-field interval but not one spanning several fields.
constexpr uint64_t kFromExact = kNumbers | kSingleIntervals;
constexpr uint64_t kFromApprox = kNumbers;
// A date converts to a timestamp but not to a time; kFromTime mirrors this.
constexpr uint64_t kFromDate = kText | bit(B_BINARY) | bit(B_DATE) | bit(B_TIMESTAMP) |
                               bit(B_TYPE_DATE) | bit(B_TYPE_TIMESTAMP);
constexpr uint64_t kFromTime = kText | bit(B_BINARY) | bit(B_TIME) | bit(B_TIMESTAMP) |
                               bit(B_TYPE_TIME) | bit(B_TYPE_TIMESTAMP);
constexpr uint64_t kFromTimestamp = kText | bit(B_BINARY) | kDateTimes;
// Leaves out float and double, unlike kNumbers. The interval's own bit is added in
// convertible_ctypes.
constexpr uint64_t kFromSingleInterval = kText | bit(B_NUMERIC) | kIntegers | bit(B_BINARY);
constexpr uint64_t kFromBinary = kText | bit(B_BINARY) | bit(B_ULONG) | bit(B_UBIGINT) | bit(B_BLOBLOCATER);

// Application types an SQL type converts to (SQL_C_DEFAULT aside).
uint64_t convertible_ctypes(int16_t sqltype) {
    switch (sqltype) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            return kFromCharacter;
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
        case SQL_BIGINT: case SQL_TINYINT:
            return kFromExact;
        // SQL_BIT shares the approximate set, so unlike the integers it converts to no interval.
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_BIT:
            return kFromApprox;
        case SQL_DATE: case SQL_TYPE_DATE:
            return kFromDate;
        case SQL_TIME: case SQL_TYPE_TIME:
            return kFromTime;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
            return kFromTimestamp;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            return kFromBinary;
        default:
            // A single-field interval also converts to numbers, one spanning several fields only
            // to text; either way the only interval type allowed is its own. SQL_INTERVAL_DAY
            // therefore goes to SQL_C_SLONG, while SQL_INTERVAL_DAY_TO_SECOND does not.
            if (sqltype >= SQL_INTERVAL_YEAR && sqltype <= SQL_INTERVAL_SECOND)
                return kFromSingleInterval | interval_bit(sqltype);
            if (is_interval(sqltype)) return kText | interval_bit(sqltype);
            return 0;
    }
}

}  // namespace

int16_t sqltype_to_default_ctype(const ConnectionClass *conn, int16_t sqltype) {
    switch (sqltype) {
        case SQL_INTEGER: return SQL_C_SLONG;
        case SQL_SMALLINT: return SQL_C_SSHORT;
        case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
        case SQL_REAL: return SQL_C_FLOAT;
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
            // Returning the SQL code works because ODBC gives the matching application type the
            // same number, as with the intervals below.
            return sqltype;
        case SQL_INTERVAL_YEAR: case SQL_INTERVAL_MONTH: case SQL_INTERVAL_DAY:
        case SQL_INTERVAL_HOUR: case SQL_INTERVAL_MINUTE: case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_YEAR_TO_MONTH: case SQL_INTERVAL_DAY_TO_SECOND:
            return sqltype;
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            return (conn == nullptr || conn->unicode) ? SQL_C_WCHAR : SQL_C_CHAR;
        case SQL_BIT: return SQL_C_BIT;
        case SQL_TINYINT: return SQL_C_STINYINT;
        case SQL_BIGINT: return SQL_C_SBIGINT;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
        default: return SQL_C_CHAR;
    }
}

int32_t ctype_length(int16_t ctype) {
    switch (ctype) {
        case SQL_C_LONG: case SQL_C_FLOAT: case SQL_C_SLONG: case SQL_C_ULONG: return 4;
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
        case SQL_C_DOUBLE: return 8;
        // DATE_STRUCT and TIME_STRUCT: three 16-bit fields.
        case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: return 6;
        // TIMESTAMP_STRUCT: six 16-bit fields and a 32-bit fraction.
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return 16;
        case SQL_C_TINYINT: case SQL_C_BIT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
        // Zero does not mean the code is invalid: SQL_C_CHAR gives 0 yet passes is_valid_ctype.
        default: return 0;
    }
}

bool validate_sqltype_to_ctype(int16_t sqltype, int16_t ctype) {
    if (ctype == SQL_C_DEFAULT) return true;
    int b = ctype_bit(ctype);
    // The sign test must come first, since shifting by -1 is undefined. For SQL_TYPE_DATE,
    // SQL_C_TYPE_TIMESTAMP is in the mask and passes, while SQL_C_TYPE_TIME is not and fails.
    return b >= 0 && (convertible_ctypes(sqltype) & bit(b)) != 0;
}

bool validate_ctype_to_sqltype(int16_t ctype, int16_t sqltype) {
    // One rule set serves both directions. The arguments swap places, and as both are int16_t the
    // compiler won't catch a mix-up.
    return validate_sqltype_to_ctype(sqltype, ctype);
}

bool is_valid_ctype(int16_t ctype) {
    return ctype == SQL_C_DEFAULT || ctype_bit(ctype) >= 0;
}

// Expects a concise type. In ODBC, SQL_INTERVAL has the same value as SQL_TIME, so passing a
// verbose result back in would turn an interval into SQL_DATETIME.
int16_t sqltype_to_desctype(int16_t sqltype) {
    switch (sqltype) {
        case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP:
        case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
            return SQL_DATETIME;
        default:
            return is_interval(sqltype) ? SQL_INTERVAL : sqltype;
    }
}

int16_t sqltype_to_sub(int16_t sqltype) {
    switch (sqltype) {
        case SQL_DATE: case SQL_TYPE_DATE: return SQL_CODE_DATE;
        case SQL_TIME: case SQL_TYPE_TIME: return SQL_CODE_TIME;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
        default:
            // Sub-codes run parallel to the concise codes: SQL_INTERVAL_DAY, 103, gives 103 - 101
            // + 1 = 3.
            return is_interval(sqltype) ? (int16_t)(sqltype - SQL_INTERVAL_YEAR + SQL_CODE_YEAR) : -1;
    }
}

int16_t sql_desctype_to_concise_type(int16_t type, int16_t sub) {
    if (type == SQL_DATETIME) {
        switch (sub) {
            // The result is the SQL_TYPE_ form, so a round trip turns SQL_DATE into SQL_TYPE_DATE.
            case SQL_CODE_DATE: return SQL_TYPE_DATE;
            case SQL_CODE_TIME: return SQL_TYPE_TIME;
            case SQL_CODE_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
            default: return type;
        }
    }
    if (type == SQL_INTERVAL) {
        // Accepts sub-codes 1 to 7 and 10, the same eight intervals that sqltype_to_default_ctype
        // maps to themselves. Sub-code 10 gives 101 + 10 - 1 = 110, SQL_INTERVAL_DAY_TO_SECOND.
        if ((sub >= SQL_CODE_YEAR && sub <= SQL_CODE_YEAR_TO_MONTH) || sub == SQL_CODE_DAY_TO_SECOND)
            return (int16_t)(SQL_INTERVAL_YEAR + sub - SQL_CODE_YEAR);
        return type;
    }
    return type;
}
