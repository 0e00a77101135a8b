// Moving a statement's position through its current result and delivering
// rows into the application's buffers: single-row and rowset fetch with
// scrolling over a cached result, a forward server cursor read in blocks
// and a scrollable server cursor moved with MOVE commands; get-data in
// pieces; row counts, further results, cursor names and scroll options.
//
// Results are ODBC codes: 0, 1 (with information), -1 (diagnostic on the
// statement), -2 (NULL statement), 100 (no data).
#pragma once

#include <cstdint>

#include "connection/odbc.h"

struct StatementClass;
struct QResultClass;

// Fetch orientations.
#define SQL_FETCH_NEXT 1
#define SQL_FETCH_FIRST 2
#define SQL_FETCH_LAST 3
#define SQL_FETCH_PRIOR 4
#define SQL_FETCH_ABSOLUTE 5
#define SQL_FETCH_RELATIVE 6
#define SQL_FETCH_BOOKMARK 8

// Room of a MOVE command.
#define FETCH_MOVE_COMMAND_MAX 256

// Diagnostic numbers of the fetch.
#define FETCH_ERR_BAD_MOVE_REPLY 65003   // a MOVE/FETCH reply that contradicts itself
#define FETCH_ERR_BAD_CURSOR_STATE 65004 // scrollable cursor without name or with a bad position
#define FETCH_ERR_CURSOR_CLOSED 65005    // the end of its transaction closed the server cursor
#define FETCH_ERR_BAD_ROWSET_SIZE 65006  // a rowset size above FETCH_MAX_ROWSET

// The largest rowset a rowset fetch takes.
#define FETCH_MAX_ROWSET 2147483647u

RETCODE MY_Fetch(HSTMT hstmt);
RETCODE MY_ExtendedFetch(HSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN *pcrow,
                         SQLUSMALLINT *rgfRowStatus, SQLLEN bookmark_offset, SQLULEN rowsetSize);
// Advances to the next row and converts its bound columns.
RETCODE STMT_fetch(StatementClass *self);
// Ends a forward cursor's current rowset after its first `rows` rows,
// without a round trip: the engine is left on the last of them as a
// one-row fetch leaves it, and the next forward fetch reads the rest of the
// rowset again from the rows it keeps. False when the rowset has no such
// row (nothing changed).
bool STMT_cut_rowset(StatementClass *self, int64_t rows);

// From row sta, forward (orientation other than SQL_FETCH_PRIOR) or
// backward, the nth row not deleted: nth with its index in *nearest; else 0
// or minus the rows counted, *nearest where the search stopped (-1 or N).
int64_t getNthValid(const QResultClass *res, int64_t sta, uint16_t orientation, uint64_t nth,
                    int64_t *nearest);

// Sends moveCmd and reads the moved-row count and position from its tag
// ("MOVE <m> <p>"). 0; -1 when no reply came (or the tag lacks them); -2
// when the server refused the command (its error recorded on stmt).
int MoveAndGetpos(StatementClass *stmt, const char *moveCmd, int64_t *rows, int64_t *pos);

// number_text: the buffer takes a number's text (FCONV_PLAN::number_text).
RETCODE MY_GetData(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                   SQLLEN cbValueMax, SQLLEN *pcbValue, bool number_text = false);

// Bytes of large object loid from OffSet: the count read, -1 for a bad
// offset or length, 4 when the object cannot be opened.
int32_t ReadBytes_Blob(HSTMT hstmt, uint32_t loid, void *buf, int32_t OffSet, int32_t Length);

RETCODE MY_RowCount(HSTMT hstmt, SQLLEN *pcrow);
RETCODE MY_MoreResults(HSTMT hstmt);
RETCODE MY_GetCursorName(HSTMT hstmt, SQLCHAR *szCursor, SQLSMALLINT cbCursorMax,
                         SQLSMALLINT *pcbCursor);
// A name of 1 to 32 letters, digits and underscores, not beginning with
// SQLCUR or SQL_CUR, unique (without regard to case) on the connection. The
// name is written into cursor commands as it is, so nothing else is taken.
RETCODE MY_SetCursorName(HSTMT hstmt, const SQLCHAR *szCursor, SQLSMALLINT cbCursor);
RETCODE MY_SetScrollOptions(HSTMT hstmt, SQLUSMALLINT fConcurrency, SQLLEN crowKeyset,
                            SQLUSMALLINT crowRowset);
