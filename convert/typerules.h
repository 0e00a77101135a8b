// Fixed rules between SQL data types, application (C) buffer types and
// descriptor type pairs that hold whatever the server type is. The answers
// that depend on one server type (and sqltype_to_obtype, getIntervalTypeMod,
// getIntervalTypeInfo) live in convert/otypes.h.
//
// Every function is pure: no allocation, no failure, safe from any thread.
#pragma once

#include <cstdint>

#include "convert/sqltypes.h"

struct ConnectionClass;

// Default application type for values of an SQL type. The wide character
// types default to SQL_C_WCHAR without a connection or on a connection that
// uses wide text, else to SQL_C_CHAR. conn may be NULL.
int16_t sqltype_to_default_ctype(const ConnectionClass *conn, int16_t sqltype);

// Fixed byte length of a value of the application type; 0 for the types whose
// length varies (character, binary, numeric structure, 64-bit integers,
// intervals, locators) and for unknown codes.
int32_t ctype_length(int16_t ctype);

// Whether a value of the SQL type may be converted to or from the application
// type. SQL_C_DEFAULT goes with every SQL type; an SQL type the rules do not
// know goes with SQL_C_DEFAULT alone.
bool validate_sqltype_to_ctype(int16_t sqltype, int16_t ctype);
bool validate_ctype_to_sqltype(int16_t ctype, int16_t sqltype);

// Whether the application type is accepted at all.
bool is_valid_ctype(int16_t ctype);

// Verbose descriptor type of a concise SQL type: SQL_DATETIME for the date
// and time types, SQL_INTERVAL for the interval types, else the type itself.
int16_t sqltype_to_desctype(int16_t sqltype);
// Date/time or interval sub-code of a concise SQL type; -1 for other types.
int16_t sqltype_to_sub(int16_t sqltype);
// Concise type of a verbose type and sub-code; a pair that names no concise
// type gives the verbose type back.
int16_t sql_desctype_to_concise_type(int16_t type, int16_t sub);
