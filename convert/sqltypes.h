// The ODBC numeric codes the engine uses for SQL data types, application (C)
// buffer types and descriptor date/time and interval sub-codes, plus the two
// locator buffer types of this library. Our own declarations of the standard
// numbers: no vendor ODBC header is included anywhere.
#pragma once

#include <cstdint>

// SQL data types.
#define SQL_UNKNOWN_TYPE 0
#define SQL_CHAR 1
#define SQL_NUMERIC 2
#define SQL_DECIMAL 3
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_DATETIME 9
#define SQL_DATE 9
#define SQL_INTERVAL 10
#define SQL_TIME 10
#define SQL_TIMESTAMP 11
#define SQL_VARCHAR 12
#define SQL_TYPE_DATE 91
#define SQL_TYPE_TIME 92
#define SQL_TYPE_TIMESTAMP 93
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_BIGINT (-5)
#define SQL_TINYINT (-6)
#define SQL_BIT (-7)
#define SQL_WCHAR (-8)
#define SQL_WVARCHAR (-9)
#define SQL_WLONGVARCHAR (-10)
#define SQL_GUID (-11)

#define SQL_INTERVAL_YEAR 101
#define SQL_INTERVAL_MONTH 102
#define SQL_INTERVAL_DAY 103
#define SQL_INTERVAL_HOUR 104
#define SQL_INTERVAL_MINUTE 105
#define SQL_INTERVAL_SECOND 106
#define SQL_INTERVAL_YEAR_TO_MONTH 107
#define SQL_INTERVAL_DAY_TO_HOUR 108
#define SQL_INTERVAL_DAY_TO_MINUTE 109
#define SQL_INTERVAL_DAY_TO_SECOND 110
#define SQL_INTERVAL_HOUR_TO_MINUTE 111
#define SQL_INTERVAL_HOUR_TO_SECOND 112
#define SQL_INTERVAL_MINUTE_TO_SECOND 113

// Date/time sub-codes of a verbose SQL_DATETIME descriptor type.
#define SQL_CODE_DATE 1
#define SQL_CODE_TIME 2
#define SQL_CODE_TIMESTAMP 3

// Interval sub-codes of a verbose SQL_INTERVAL descriptor type.
#define SQL_CODE_YEAR 1
#define SQL_CODE_MONTH 2
#define SQL_CODE_DAY 3
#define SQL_CODE_HOUR 4
#define SQL_CODE_MINUTE 5
#define SQL_CODE_SECOND 6
#define SQL_CODE_YEAR_TO_MONTH 7
#define SQL_CODE_DAY_TO_HOUR 8
#define SQL_CODE_DAY_TO_MINUTE 9
#define SQL_CODE_DAY_TO_SECOND 10
#define SQL_CODE_HOUR_TO_MINUTE 11
#define SQL_CODE_HOUR_TO_SECOND 12
#define SQL_CODE_MINUTE_TO_SECOND 13

// Application buffer types.
#define SQL_C_CHAR 1
#define SQL_C_NUMERIC 2
#define SQL_C_LONG 4
#define SQL_C_SHORT 5
#define SQL_C_FLOAT 7
#define SQL_C_DOUBLE 8
#define SQL_C_DATE 9
#define SQL_C_TIME 10
#define SQL_C_TIMESTAMP 11
#define SQL_C_TYPE_DATE 91
#define SQL_C_TYPE_TIME 92
#define SQL_C_TYPE_TIMESTAMP 93
#define SQL_C_DEFAULT 99
#define SQL_C_BINARY (-2)
#define SQL_C_TINYINT (-6)
#define SQL_C_BIT (-7)
#define SQL_C_WCHAR (-8)
#define SQL_C_SSHORT (-15)
#define SQL_C_SLONG (-16)
#define SQL_C_USHORT (-17)
#define SQL_C_ULONG (-18)
#define SQL_C_SBIGINT (-25)
#define SQL_C_STINYINT (-26)
#define SQL_C_UBIGINT (-27)
#define SQL_C_UTINYINT (-28)

#define SQL_C_INTERVAL_YEAR 101
#define SQL_C_INTERVAL_MONTH 102
#define SQL_C_INTERVAL_DAY 103
#define SQL_C_INTERVAL_HOUR 104
#define SQL_C_INTERVAL_MINUTE 105
#define SQL_C_INTERVAL_SECOND 106
#define SQL_C_INTERVAL_YEAR_TO_MONTH 107
#define SQL_C_INTERVAL_DAY_TO_HOUR 108
#define SQL_C_INTERVAL_DAY_TO_MINUTE 109
#define SQL_C_INTERVAL_DAY_TO_SECOND 110
#define SQL_C_INTERVAL_HOUR_TO_MINUTE 111
#define SQL_C_INTERVAL_HOUR_TO_SECOND 112
#define SQL_C_INTERVAL_MINUTE_TO_SECOND 113

// The buffer holds a pointer to a large-object locator of the call interface:
// a binary one (BLOB) or a character one (CLOB).
#define SQL_C_BLOBLOCATER_PTR 20000
#define SQL_C_CLOBLOCATER_PTR 20001

// Application buffer layouts of the date, time, timestamp, numeric and
// interval types (the standard ODBC layouts).
struct DATE_STRUCT {
    int16_t year;
    uint16_t month;
    uint16_t day;
};

struct TIME_STRUCT {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};

struct TIMESTAMP_STRUCT {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;  // nanoseconds
};

#define SQL_MAX_NUMERIC_LEN 16

// val: the unscaled value, little-endian base 256; sign 1 positive, 0 negative.
struct SQL_NUMERIC_STRUCT {
    uint8_t precision;
    int8_t scale;
    uint8_t sign;
    uint8_t val[SQL_MAX_NUMERIC_LEN];
};

struct SQL_YEAR_MONTH_STRUCT {
    uint32_t year;
    uint32_t month;
};

struct SQL_DAY_SECOND_STRUCT {
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t fraction;
};

// interval_sign 1: the interval is negative.
struct SQL_INTERVAL_STRUCT {
    int32_t interval_type;  // SQL_IS_YEAR 1 ... SQL_IS_MINUTE_TO_SECOND 13
    int16_t interval_sign;
    union {
        SQL_YEAR_MONTH_STRUCT year_month;
        SQL_DAY_SECOND_STRUCT day_second;
    } intval;
};

// interval_type values of SQL_INTERVAL_STRUCT.
#define SQL_IS_YEAR 1
#define SQL_IS_MONTH 2
#define SQL_IS_DAY 3
#define SQL_IS_HOUR 4
#define SQL_IS_MINUTE 5
#define SQL_IS_SECOND 6
#define SQL_IS_YEAR_TO_MONTH 7
#define SQL_IS_DAY_TO_HOUR 8
#define SQL_IS_DAY_TO_MINUTE 9
#define SQL_IS_DAY_TO_SECOND 10
#define SQL_IS_HOUR_TO_MINUTE 11
#define SQL_IS_HOUR_TO_SECOND 12
#define SQL_IS_MINUTE_TO_SECOND 13
