// ODBC 3 style attributes: statement attributes, connection attributes and
// descriptor fields, and the operations that set how many records a
// descriptor's binding arrays hold. What maps onto a descriptor field or a
// statement/connection member is handled here; every other identifier goes
// to the option calls of connection/options.h, cut to 16 bits.
//
// Results are ODBC codes (0, 1, 100, -1 with a diagnostic on the object
// addressed, -2 for a NULL or kind-less handle). No lock is taken here.
#pragma once

#include <cstdint>

#include "connection/odbc.h"
#include "statement/descriptor.h"

// Statement attributes handled here.
#define SQL_ATTR_CURSOR_SCROLLABLE (-1)
#define SQL_ATTR_CURSOR_SENSITIVITY (-2)
#define SQL_ATTR_ENABLE_AUTO_IPD 15
#define SQL_ATTR_FETCH_BOOKMARK_PTR 16
#define SQL_ATTR_PARAM_BIND_OFFSET_PTR 17
#define SQL_ATTR_PARAM_BIND_TYPE 18
#define SQL_ATTR_PARAM_OPERATION_PTR 19
#define SQL_ATTR_PARAM_STATUS_PTR 20
#define SQL_ATTR_PARAMS_PROCESSED_PTR 21
#define SQL_ATTR_PARAMSET_SIZE 22
#define SQL_ATTR_ROW_BIND_OFFSET_PTR 23
#define SQL_ATTR_ROW_OPERATION_PTR 24
#define SQL_ATTR_ROW_STATUS_PTR 25
#define SQL_ATTR_ROWS_FETCHED_PTR 26
#define SQL_ATTR_ROW_ARRAY_SIZE 27
#define SQL_ATTR_AUTO_IPD 10001
#define SQL_ATTR_METADATA_ID 10014

// Connection attributes handled here (the others are the option codes).
#define SQL_ATTR_ASYNC_ENABLE 4
#define SQL_ATTR_CURRENT_CATALOG 109
#define SQL_ATTR_CONNECTION_TIMEOUT 113
#define SQL_ATTR_ENLIST_IN_DTC 1207
#define SQL_ATTR_CONNECTION_DEAD 1209
#define SQL_ATTR_ODB_1202 1202

// Descriptor field identifiers.
#define SQL_DESC_CONCISE_TYPE 2
#define SQL_DESC_DISPLAY_SIZE 6
#define SQL_DESC_UNSIGNED 8
#define SQL_DESC_FIXED_PREC_SCALE 9
#define SQL_DESC_UPDATABLE 10
#define SQL_DESC_AUTO_UNIQUE_VALUE 11
#define SQL_DESC_CASE_SENSITIVE 12
#define SQL_DESC_SEARCHABLE 13
#define SQL_DESC_TYPE_NAME 14
#define SQL_DESC_TABLE_NAME 15
#define SQL_DESC_SCHEMA_NAME 16
#define SQL_DESC_CATALOG_NAME 17
#define SQL_DESC_LABEL 18
#define SQL_DESC_ARRAY_SIZE 20
#define SQL_DESC_ARRAY_STATUS_PTR 21
#define SQL_DESC_BASE_COLUMN_NAME 22
#define SQL_DESC_BASE_TABLE_NAME 23
#define SQL_DESC_BIND_OFFSET_PTR 24
#define SQL_DESC_BIND_TYPE 25
#define SQL_DESC_DATETIME_INTERVAL_PRECISION 26
#define SQL_DESC_LITERAL_PREFIX 27
#define SQL_DESC_LITERAL_SUFFIX 28
#define SQL_DESC_LOCAL_TYPE_NAME 29
#define SQL_DESC_NUM_PREC_RADIX 32
#define SQL_DESC_PARAMETER_TYPE 33
#define SQL_DESC_ROWS_PROCESSED_PTR 34
#define SQL_DESC_COUNT 1001
#define SQL_DESC_TYPE 1002
#define SQL_DESC_LENGTH 1003
#define SQL_DESC_OCTET_LENGTH_PTR 1004
#define SQL_DESC_PRECISION 1005
#define SQL_DESC_SCALE 1006
#define SQL_DESC_DATETIME_INTERVAL_CODE 1007
#define SQL_DESC_NULLABLE 1008
#define SQL_DESC_INDICATOR_PTR 1009
#define SQL_DESC_DATA_PTR 1010
#define SQL_DESC_NAME 1011
#define SQL_DESC_UNNAMED 1012
#define SQL_DESC_OCTET_LENGTH 1013
#define SQL_DESC_ALLOC_TYPE 1099

// SQL_DESC_ALLOC_TYPE values.
#define SQL_DESC_ALLOC_AUTO 1
#define SQL_DESC_ALLOC_USER 2

// Native number of the record written when a text answer was cut to the
// caller's buffer (SQLSTATE 01004).
#define ATTR_TRUNCATED_NUMBER (-2)

RETCODE MY_GetStmtAttr(HSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                       SQLINTEGER BufferLength, SQLINTEGER *StringLength);
// Value is an integer or a pointer, by attribute.
RETCODE MY_SetStmtAttr(HSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                       SQLINTEGER StringLength);
// Integers are written as 32 bits (length 4). The text attributes (current
// catalog 109, client encoding 1252, search path 1268) report their full
// length; a buffer too small for the text and its terminator receives the
// text cut and terminated, with result 1 and a 01004 record.
RETCODE MY_GetConnectAttr(HDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                          SQLINTEGER BufferLength, SQLINTEGER *StringLength);
// The search path (1268) is sent as the argument of set_config, a literal
// that no value can break out of; a value of more than 255 characters is
// refused.
RETCODE MY_SetConnectAttr(HDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                          SQLINTEGER StringLength);

RETCODE MY_GetDescField(HDESC DescriptorHandle, SQLSMALLINT RecNumber,
                        SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                        SQLINTEGER *StringLength);
RETCODE MY_SetDescField(HDESC DescriptorHandle, SQLSMALLINT RecNumber,
                        SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength);

// Set the number of bound records (SQL_DESC_COUNT, and making a record
// exist before its type is set). With maxset 1 the count only grows. A
// count lowered with maxset 0 resets the records above it, and a count of 0
// frees the array. false when memory for a larger array could not be had
// (the array is then empty, as the growing operations leave it).
bool column_bindings_set(ARDFields *opts, int16_t cols, bool maxset);
bool parameter_bindings_set(APDFields *opts, int16_t params, bool maxset);
bool parameter_ibindings_set(IPDFields *opts, int16_t params, bool maxset);
