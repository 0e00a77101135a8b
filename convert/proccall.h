// Procedure calls written as escapes ("{call p(?, ?)}", "{? = call f(?)}"):
// the parameters of the called procedure read from the procedure-parameter
// catalog, and the description of the call's parameter markers built from
// them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"

struct StatementClass;

// Parameters of one procedure that a call can describe (its return value
// included). A procedure with more is refused, never read in part.
#define PROC_PARAM_MAX 100
// Longest schema, procedure or parameter name, in bytes.
#define PROC_NAME_MAX 128

// One parameter of a procedure as the catalog gives it.
struct PROC_PARAM {
    char param_name[PROC_NAME_MAX + 1];
    int16_t IOtype;  // 1 input, 2 input and output, 4 output, 5 return value
    int16_t data_type;
    char type_name[PROC_NAME_MAX + 1];
    uint32_t size;
    SQLLEN size_ind;  // SQL_NULL_DATA when the catalog has no size
    int16_t decimal_digits;
    SQLLEN decimal_digits_ind;
    int16_t nullable;
    int32_t ordinal_position;  // 0 for the return value, else from 1
    int32_t i_precision;
    SQLLEN i_precision_ind;
    Oid column_type;
};

struct ProcParams {
    PROC_PARAM entry[PROC_PARAM_MAX];
    int count;
};

// The procedure name of a call as written in the statement (quotes and
// all): the schema part ends at the first "." outside double quotes.
struct ProcCallName {
    const char *text;
    size_t len;
    size_t dot;  // position of that "." in text, or len when there is none
};

// The catalog's forms of a name part as written: a part in double quotes
// loses them (a doubled quote inside becomes one), any other is upper-cased
// (ASCII letters of single-byte characters of set ccsc); the result is then
// written as a search pattern that matches only itself ("%", "_" and "\"
// behind a backslash). out holds 2 * PROC_NAME_MAX + 1 bytes. false when the
// name is longer than PROC_NAME_MAX bytes.
bool ProcNamePattern(const char *part, size_t len, int32_t ccsc, char (&out)[2 * PROC_NAME_MAX + 1]);

// Reads the parameters of the named procedure from the catalog, on an
// internal statement of stmt's connection, in catalog order (a function's
// return value first). 0, or -1 with the reason recorded on stmt.
int ProcParamsRead(StatementClass *stmt, const ProcCallName &name, ProcParams *out);

// Describes the parameter markers of a call escape in stmt's text from the
// called procedure's parameters: one implementation parameter record per
// marker (name, direction, types, sizes, and where its value stands in the
// row the call returns). A text of type "{? = call" makes the statement's
// type a call with a return value. 0 (described, or no call escape), or -1;
// a reason of its own is recorded on stmt (the caller adds its general one
// when none is).
int Prepare_Procall_GetIPD(StatementClass *stmt);
