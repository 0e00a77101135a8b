// Parsers for values the server sends as text: dates, times and timestamps
// into the ODBC structures, intervals into SQL_INTERVAL_STRUCT, and the two
// text forms of bytea into bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/oid.h"
#include "convert/sqltypes.h"

struct StatementClass;

// What a date/time text held. m_type: MDT_DATE and/or MDT_TIME; 0 for the
// special texts (infinity and the like).
#define MDT_DATE 1
#define MDT_TIME 2
struct MyDateTime {
    int m_type;
    int m_year;
    int m_month;
    int m_day;
    int m_hour;
    int m_minute;
    int m_second;
    unsigned m_fraction;  // nanoseconds
    int m_timezone;       // hours of the zone suffix; read, not applied
};

// Layout codes of YMDHMSToDate.
#define YMD_NONE 0
#define YMD_TWO_DIGIT_YEAR 1
#define HMS_NONE 6
#define HMS_HHMMSS 7
#define CLOCK_24 8
#define CLOCK_AM 9
#define CLOCK_PM 10

// The longest date/time text (after trimming) that is parsed.
#define DATETIME_TEXT_MAX 35

// Parses pString and stores it into ts as CType asks (a DATE_STRUCT,
// TIME_STRUCT or TIMESTAMP_STRUCT). False, nothing written, when the text is
// no valid date/time or the kind of value read does not fit the C type for
// the column's server type. stmt supplies today's date for time-only text.
bool convert_to_datetime(StatementClass *stmt, const char *pString, Oid FieldType, int16_t CType, void *ts);

// 0 when inpstring is an interval text (year-month or day-second), -1 when
// not (result may then be partly written). NULL arguments: 0, nothing done.
int IntervalFromText(const char *inpstring, SQL_INTERVAL_STRUCT *result);

// Decodes bytea text (hex "\x..." or escape form) into a new buffer (the
// caller frees it) of *retbuflen bytes plus one unset byte; NULL for NULL
// text or when memory runs out.
unsigned char *VCIUnescapeBytea(const unsigned char *strtext, int *retbuflen);

// Steps of the date/time parser, exposed for tests.
int YMDHMSToDate(MyDateTime *dt, const char *pString, int YMDFormat, int HMSFormat, int AMPMFormat, bool hasBC);
int YMDFormat(size_t Length, int numOfY);
int GetValue(const char *pString, size_t Length, int *Value);
int DaysOfMonth(int year, int month);
bool IsDigitals(const char *pString, size_t Length);
bool IsSixDigitals(const char *pString, char ch);
