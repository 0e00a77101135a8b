// Type mapping of binds and defines: external data types to the engine's SQL
// and application types, and the server's types to the external types, type
// codes, sizes, precisions and scales of parameter and column descriptions.
// All pure.
#pragma once

#include "connection/oid.h"
#include "xal.h"

// Engine SQL type of a bind of dty with value size `size`; 0 for none.
int GetSQLType(ub2 dty, sb4 size);
// Engine application (C) type of a bind or define of dty; 0 for none.
int GetCType(ub2 dty, sb4 size);
// True when a number type (SQLT_NUM, SQLT_INT, SQLT_UIN, SQLT_FLT) of `size`
// bytes cannot hold the value it is copied as whole: an integer not of 1, 2,
// 4 or 8 bytes, a float or numeric below its width. Binds and defines of such
// a size are refused, as neither may cut a number.
bool NumberSizeUnfit(ub2 dty, sb4 size);
// True when desc is a live descriptor whose layout dty's values are written
// in: a datetime descriptor for SQLT_DATE, SQLT_TIME* and SQLT_TIMESTAMP*,
// an interval descriptor for SQLT_INTERVAL_YM and _DS (a value of the
// other interval kind is the conversion's to refuse).
bool XAL_DescriptorFitsType(const void *desc, ub2 dty);
// True when an element of dty in the application's array is a pointer the
// application stores (to a datetime or interval descriptor, a LOB locator or
// a statement handle): it is read whole, so a value size or a skip smaller
// than a pointer cannot hold one.
bool XAL_ElementIsPointer(ub2 dty);
// External type / type code of a server type; sqltype is the column's or
// parameter's SQL type, UseXalDat the session's option (0, 1 or 2).
ub2 GetDataType(const Oid &type, int sqltype, int scale, int UseXalDat);
ub2 GetTypeCode(const Oid &type, int sqltype, int scale, int UseXalDat);
ub2 GetDataSize(const Oid &type, int64_t length);
sb2 GetPrecision(const Oid &type, int precision, int UseSpecialFloat);
sb1 GetScale(const Oid &type, int scale);
