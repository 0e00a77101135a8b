// Scalar types, return codes and handle types of the engine's ODBC-shaped
// operations. Only what the engine itself uses.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int16_t RETCODE;
typedef int16_t SQLRETURN;
typedef int16_t SQLSMALLINT;
typedef uint16_t SQLUSMALLINT;
typedef int32_t SQLINTEGER;
typedef uint32_t SQLUINTEGER;
typedef int64_t SQLLEN;   // fixed 64-bit on every platform
typedef uint64_t SQLULEN;
typedef unsigned char SQLCHAR;
typedef uint16_t SQLWCHAR;
typedef void *SQLPOINTER;
typedef void *HENV;
typedef void *HDBC;
typedef void *HSTMT;
typedef void *HDESC;

#define SQL_SUCCESS 0
#define SQL_SUCCESS_WITH_INFO 1
#define SQL_ERROR (-1)
#define SQL_INVALID_HANDLE (-2)
#define SQL_NEED_DATA 99
#define SQL_NO_DATA_FOUND 100
#define SQL_NO_DATA 100

#define SQL_NTS (-3)
#define SQL_NULL_DATA (-1)
#define SQL_NO_TOTAL (-4)

#define SQL_HANDLE_ENV 1
#define SQL_HANDLE_DBC 2
#define SQL_HANDLE_STMT 3
#define SQL_HANDLE_DESC 4

#define SQL_SUCCEEDED(rc) (((rc) & (~1)) == 0)
