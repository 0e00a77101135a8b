// Conversions between the interface's date, datetime and interval values
// and the engine's date, time, timestamp and interval structures, used by
// the execute and the fetch. A NULL argument makes each do nothing; fields a
// converter does not name are left as they were.
#pragma once

#include "convert/sqltypes.h"
#include "interface/oxal_int.h"

// 7-byte external date (SQLT_DAT) and 11-byte timestamp (SQLT_OTIME). The
// two writers return false, nothing written, for a year outside the years
// the form holds; the caller reports kXALDateOverflow.
constexpr int kXALDatMinYear = -10099;
constexpr int kXALDatMaxYear = 15599;
constexpr int kXALDateOverflow = 1841;
constexpr char kXALDateOverflowText[] = "datetime field overflow: the year does not fit the external date";
constexpr char kXALDateOverflowState[] = "22008";
void XALDatToSQLTimestamp(const ub1 *src, TIMESTAMP_STRUCT *dst);
bool SQLTimestampToXALDat(const TIMESTAMP_STRUCT *src, ub1 *dst);
void XALDTIMEToSQLTimestamp(const ub1 *src, TIMESTAMP_STRUCT *dst);
bool SQLTimestampToXALDTIME(const TIMESTAMP_STRUCT *src, ub1 *dst);
// XALDate (SQLT_ODT).
void XALODTToSQLTimestamp(const XALDate *src, TIMESTAMP_STRUCT *dst);
void SQLTimestampToXALODT(const TIMESTAMP_STRUCT *src, XALDate *dst);
// Datetime descriptors.
void XALDateTimeToSQLDate(const XALDateTime *src, DATE_STRUCT *dst);
void SQLDateToXALDateTime(const DATE_STRUCT *src, XALDateTime *dst);
void XALDateTimeToSQLTime(const XALDateTime *src, TIME_STRUCT *dst);
void SQLTimeToXALDateTime(const TIME_STRUCT *src, XALDateTime *dst);
void XALDateTimeToSQLTimestamp(const XALDateTime *src, TIMESTAMP_STRUCT *dst);
void SQLTimestampToXALDateTime(const TIMESTAMP_STRUCT *src, XALDateTime *dst);
// Zoned datetime descriptors (SQLT_TIMESTAMP_TZ, SQLT_TIME_TZ,
// SQLT_TIMESTAMP_LTZ) travel as the server's text, which keeps the zone the
// engine structures have no room for. The writer makes "YYYY-MM-DD
// HH:MI:SS.fffffffff" (time_only: the time alone), followed by the
// descriptor's zone when it has one (none: the session's zone applies) and
// " BC" for a year below 1; false when it does not fit n bytes.
constexpr size_t kXALZonedTextSize = 64;
bool XALDateTimeToZonedText(const XALDateTime *src, bool time_only, char *out, size_t n);
// Reads the server's ISO text of a date, time or timestamp, with or without
// zone ("2024-02-29 18:29:59.999999+05:30", "23:59:59-08", "... BC") into the
// descriptor: date fields when the text has a date and time_only is false,
// the time with its fraction, and the zone as "+HH:MM" (empty when the text
// has none). False, nothing written, for a text of another form.
bool XALZonedTextToDateTime(const char *text, size_t len, bool time_only, XALDateTime *dst);
// Interval descriptors (kinds 62 and 63); the sign travels both ways.
void XALIntervalToSQLInterval(const XALInterval *src, SQL_INTERVAL_STRUCT *dst);
// False (nothing written) when the value is not of the descriptor's kind.
bool SQLIntervalToXALInterval(const SQL_INTERVAL_STRUCT *src, XALInterval *dst);
