// Column and parameter bindings: growing the binding arrays of a statement's
// descriptors and its get-data / put-data state, and the engine operations
// MY_BindCol, MY_BindParameter, MY_NumParams and MY_DescribeParam.
//
// The records themselves (BindInfoClass, ParameterInfoClass,
// ParameterImplClass, GetDataInfo, PutDataInfo) and their reset and free
// operations are declared in statement/descriptor.h. Every array is
// malloc/realloc memory owned by the field set that holds it; application
// buffers and length pointers are never freed here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/odbc.h"
#include "statement/descriptor.h"

// Application types that name the bookmark column.
#define SQL_C_BOOKMARK (-27)
#define SQL_C_VARBOOKMARK (-2)

// Length words that mark a parameter value supplied at execution time.
#define SQL_DATA_AT_EXEC (-2)
#define SQL_LEN_DATA_AT_EXEC_OFFSET (-100)
#define SQL_LEN_DATA_AT_EXEC(length) (-(length) + SQL_LEN_DATA_AT_EXEC_OFFSET)

// Largest precision of a numeric or decimal parameter.
#define BIND_MAX_NUMERIC_PRECISION 38

// Fresh get-data / put-data state: nothing allocated.
void GetDataInfoInitialize(GetDataInfo *gdata_info);
void PutDataInfoInitialize(PutDataInfo *pdata_info);

// Growing. An array never shrinks except through the shrink flag of the
// get-data and put-data operations. When memory runs out the old array is
// released and the array is left NULL with its count 0 (the ARD also with
// bindallocated 0); callers turn that into their HY001 errors.
void extend_column_bindings(ARDFields *opts, int16_t num_columns);
void extend_getdata_info(GetDataInfo *gdata_info, int32_t num_columns, bool shrink);
void extend_parameter_bindings(APDFields *opts, int16_t num_params);
// New records: paramType 1, SQLType 99, nameflag 1, nullable -1 and an
// OBType of the connection's identifier width with value 0.
void extend_iparameter_bindings(IPDFields *opts, int16_t num_params);
void extend_putdata_info(PutDataInfo *pdata_info, int32_t num_params, bool shrink);

// Whether the length word marks data supplied at execution time (-2, or
// -100 and below).
bool BIND_is_data_at_exec(SQLLEN length_word);

// Number of parameter markers ("?") in a statement text of len bytes. A "?"
// counts outside single-quoted literals, E'' literals, double-quoted
// identifiers, dollar-quoted strings ($$...$$, $tag$...$tag$), line comments
// (-- to the end of the line) and block comments (/* */, nested), and not
// right after a backslash. No byte of a multibyte character of set ccsc is
// ever taken for a quote, backslash or marker. Inside '' literals a
// backslash escapes the next byte only with backslash_escapes (a server
// that treats backslashes in literals as escapes); inside E'' it always
// does. A doubled quote closes and reopens its literal. An unterminated
// literal, identifier, comment or dollar quote runs to the end of the text.
// The text is read by the statement builder's scanner (QP_walk_next); where
// it refuses a form (see QP_lex_step), the count ends.
int32_t SC_count_parameter_markers(const char *sql, size_t len, int32_t ccsc,
                                   bool backslash_escapes);

// Engine operations: ODBC results 0, -1 (statement diagnostic recorded),
// -2 (NULL statement).
RETCODE MY_BindCol(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                   SQLLEN cbValueMax, SQLLEN *pcbValue);
// Records the binding; values are read only when the statement executes.
RETCODE MY_BindParameter(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                         SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                         SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                         SQLLEN *pcbValue);
// *pcpar receives the marker count of the statement's text; a NULL pcpar
// succeeds without looking.
RETCODE MY_NumParams(HSTMT hstmt, SQLSMALLINT *pcpar);
RETCODE MY_DescribeParam(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType,
                         SQLULEN *pcbColDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable);
