// Changing and re-reading the rows of an updatable result by position:
// MY_SetPos over the rowset fetch last delivered (position, refresh,
// update, delete, add; one row or the whole rowset) and MY_BulkOperations
// over rows named by their bookmarks. Each change is SQL on the row's
// table, the row named by its address and version (ctid and xmin), the
// values always bound parameters; the keyset records what happened so that
// later fetches report it and a commit or rollback settles it.
//
// Results are ODBC codes: 0, 1 (with information), 99 (data needed at
// execution: continued through MY_ParamData / MY_PutData), -1 (diagnostic
// on the statement), -2 (NULL statement).
#pragma once

#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"

struct StatementClass;
struct KeySet;

// Operation codes of MY_SetPos.
#define SQL_POSITION 0
#define SQL_REFRESH 1
#define SQL_UPDATE 2
#define SQL_DELETE 3
#define SQL_ADD 4
// Operation codes of MY_BulkOperations (with SQL_ADD).
#define SQL_UPDATE_BY_BOOKMARK 5
#define SQL_DELETE_BY_BOOKMARK 6
#define SQL_FETCH_BY_BOOKMARK 7

// A bound length word that leaves its column out of an update or insert.
#define SQL_IGNORE (-6)

// Diagnostic numbers of positioned operations.
#define SETPOS_ERR_ALLOC_STMT 4
#define SETPOS_ERR_NO_MEMORY 7
#define SETPOS_ERR_READ_ONLY_OPTION 10
#define SETPOS_ERR_NO_RESULT 15
#define SETPOS_ERR_CURSOR_POSITION 23
#define SETPOS_ERR_READ_ONLY 28
#define SETPOS_ERR_CHANGED 1001
#define SETPOS_ERR_SETPOS_FAILED 65002
#define SETPOS_ERR_ROW_RANGE 45107

// The first room of the keyset and row cache when an added row needs room.
#define SETPOS_GROW_INIT 100

// irow: row of the rowset from 1, 0 for every row of it. fLock is logged.
RETCODE MY_SetPos(HSTMT hstmt, SQLULEN irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock);
// operation: SQL_ADD, SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK or
// SQL_FETCH_BY_BOOKMARK; the rows are the ARD's row array, named (but for
// SQL_ADD) by the bookmarks bound in it.
RETCODE MY_BulkOperations(HSTMT hstmt, SQLSMALLINT operation);

// The loop of MY_SetPos, and its continuation after data at execution.
RETCODE spos_callback(RETCODE retcode, void *para);
// The loop of MY_BulkOperations, and its continuation.
RETCODE bulk_ope_callback(RETCODE retcode, void *para);

// One row each: irow is the row of the bound arrays (from 0), global_ridx
// the row's index in the result. The row status entry irow of the IRD
// receives the outcome.
RETCODE STMT_pos_refresh(StatementClass *stmt, intptr_t irow, int64_t global_ridx);
RETCODE STMT_pos_update(StatementClass *stmt, intptr_t irow, int64_t global_ridx);
RETCODE STMT_pos_delete(StatementClass *stmt, intptr_t irow, int64_t global_ridx);
RETCODE STMT_pos_add(StatementClass *stmt, intptr_t irow);
// Complete an update or an insert once its inner statement ran.
RETCODE pos_update_callback(RETCODE retcode, void *para);
RETCODE pos_add_callback(RETCODE retcode, void *para);

// Loads the row the connection just inserted, named by the address and
// version the insert returned, and appends it to the current result:
// 0 appended; 100 not found; -1 failure (several rows: warning 1001).
RETCODE STMT_pos_newload(StatementClass *stmt, const KeySet *inserted);
