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
// Interval descriptors (kinds 62 and 63); the sign travels both ways.
void XALIntervalToSQLInterval(const XALInterval *src, SQL_INTERVAL_STRUCT *dst);
// False (nothing written) when the value is not of the descriptor's kind.
bool SQLIntervalToXALInterval(const SQL_INTERVAL_STRUCT *src, XALInterval *dst);
