// Driver and data-source information and function support: answers made by
// the library itself from the connection's settings, without asking the
// server.
#pragma once

#include "connection/odbc.h"

// Full driver version: the library's own information code.
#define MY_INFO_DRIVER_FULL_VER 201

// Answers one information item (the ODBC info types 0 to 115 the library
// knows, and MY_INFO_DRIVER_FULL_VER). A text answer is written NUL-terminated
// and cut to cbInfoValueMax bytes; an integer answer is 2 or 4 bytes, written
// whole whatever cbInfoValueMax says. Nothing is written when rgbInfoValue is
// NULL. *pcbInfoValue, when given, receives the answer's full length in bytes
// (a text's length without the terminator; 2 or 4). 0 answered; 1 the text
// did not fit (215 on the connection); -1 a code the library does not know
// (209 on the connection); -2 for a NULL connection.
RETCODE MY_GetInfo(HDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                   SQLSMALLINT cbInfoValueMax, SQLSMALLINT *pcbInfoValue);

// Whether an engine operation is supported: for fFunction 0 the 100 flags
// of the ODBC 2 array at pfExists (index = function code), for any other
// code pfExists[0] = 1 or 0. 0 answered; -1 for a NULL pfExists (206 on the
// connection); -2 for a NULL connection.
RETCODE MY_GetFunctions(HDBC hdbc, SQLUSMALLINT fFunction, SQLUSMALLINT *pfExists);

// Number of flags MY_GetFunctions writes for fFunction 0.
#define MY_FUNCTIONS_ARRAY_SIZE 100
