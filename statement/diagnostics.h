// Reading back the diagnostic records of the engine's environments,
// connections, statements and descriptors: the per-kind readers, the
// ODBC-shaped MY_GetDiagRec / MY_GetDiagField / MY_Error, and the SQLSTATE
// that a record stored without one ("00000") is given from its native number.
//
// The readers take no lock and allocate nothing. A connection or statement
// read may change the object (composed message, removed record, piece size,
// read position), so the caller keeps other threads off it while reading.
#pragma once

#include <cstdint>

#include "connection/odbc.h"

struct EnvironmentClass;

// Diagnostic field identifiers of MY_GetDiagField.
#define SQL_DIAG_NUMBER 2
#define SQL_DIAG_ROW_COUNT 3
#define SQL_DIAG_SQLSTATE 4
#define SQL_DIAG_NATIVE 5
#define SQL_DIAG_MESSAGE_TEXT 6
#define SQL_DIAG_CLASS_ORIGIN 8
#define SQL_DIAG_SUBCLASS_ORIGIN 9
#define SQL_DIAG_CONNECTION_NAME 10
#define SQL_DIAG_SERVER_NAME 11
#define SQL_DIAG_CURSOR_ROW_COUNT (-1249)
#define SQL_DIAG_ROW_NUMBER (-1248)
#define SQL_DIAG_COLUMN_NUMBER (-1247)

// MY_StmtError's flag bits.
#define DIAG_FLAG_PARTIAL_PIECE 1  // a buffer too small still takes what fits
#define DIAG_FLAG_ADVANCE 2        // advance the statement's read position

// Copies ver2str (6 bytes with its NUL) into szSqlState when the environment
// reports ODBC 2 states (flag bit 0), else ver3str. A NULL environment gets
// the ODBC 3 form.
void OB_sqlstate_set(const EnvironmentClass *env, SQLCHAR *szSqlState, const char *ver3str,
                     const char *ver2str);

// The SQLSTATE derived for a record of kind handle_type (SQL_HANDLE_ENV,
// SQL_HANDLE_DBC or SQL_HANDLE_STMT) stored with native number `native` and
// no state; odbc2 selects the ODBC 2 form. A static 5-character text; NULL
// for any other kind (descriptor records always carry their state).
const char *OB_derived_sqlstate(int handle_type, int32_t native, bool odbc2);

// Per-kind readers. RecNumber counts from 1; below 1 means the newest
// record. Outputs may be NULL. Result: 0, 1 (success with information),
// 100 (nothing to give: "00000", length 0, empty text), -1 (negative
// cbErrorMsgMax) or -2 (NULL object). `flag` is looked at by the statement
// reader only (DIAG_FLAG_*).
RETCODE MY_EnvError(HENV henv, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                    SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                    SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag);
// A read with RecNumber below 1 removes the newest record from the store;
// a length-only read (cbErrorMsgMax 0 with pcbErrorMsg) puts it back and
// answers 1.
RETCODE MY_ConnectError(HDBC hdbc, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                        SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                        SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag);
// The statement's text comes in pieces of error_recsize characters (fixed by
// the first read after a new message: cbErrorMsgMax - 1, or 511); a negative
// RecNumber continues from the first piece not yet fully delivered.
RETCODE MY_StmtError(HSTMT hstmt, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                     SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                     SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag);
RETCODE MY_DescError(HDESC hdesc, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                     SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                     SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag);

// ODBC 2 reader: the statement if given, else the connection, else the
// environment, read with both flag bits.
RETCODE MY_Error(HENV henv, HDBC hdbc, HSTMT hstmt, SQLCHAR *szSqlState,
                 SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                 SQLSMALLINT *pcbErrorMsg, SQLSMALLINT RecNumber);

// HandleType 1..4 selects the reader (the statement's with flag 0). -2 for a
// NULL Handle, -1 for any other HandleType.
RETCODE MY_GetDiagRec(SQLSMALLINT HandleType, void *Handle, SQLSMALLINT RecNumber,
                      SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText,
                      SQLSMALLINT BufferLength, SQLSMALLINT *TextLength);

// One header or record field. Integer fields write one SQLINTEGER. Text
// fields never write more than BufferLength bytes: a text that does not fit
// is cut and terminated, and the result is 1 (no record is added); a negative
// BufferLength for a text field returns -1. -2 for a NULL Handle; -1 for an
// unknown HandleType or identifier, or one the kind does not handle.
RETCODE MY_GetDiagField(SQLSMALLINT HandleType, void *Handle, SQLSMALLINT RecNumber,
                        SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                        SQLSMALLINT BufferLength, SQLSMALLINT *StringLengthPtr);
