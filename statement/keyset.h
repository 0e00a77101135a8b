// Row identity of updatable results: the status bits kept per keyset entry,
// the identity read from a row's two trailing columns, re-reading single
// rows and whole rowsets by identity, and the per-result list of rows that
// positioned operations changed inside the open transaction, made final by
// a commit and undone in the client's copy by a rollback.
#pragma once

#include <cstdint>

#include "connection/odbc.h"
#include "connection/oid.h"
#include "statement/qresult.h"

struct ConnectionClass;
struct StatementClass;

// KeySet::status bits.
#define KEYSET_ROW_STATUS_MASK 0x0007  // ODBC row status to report
#define KEYSET_SELF_ADDING 0x0008      // added in the open transaction
#define KEYSET_SELF_DELETING 0x0010    // deleted in the open transaction
#define KEYSET_SELF_UPDATING 0x0020    // updated in the open transaction
#define KEYSET_SELF_ADDED 0x0040       // added, committed
#define KEYSET_SELF_DELETED 0x0080     // deleted, committed
#define KEYSET_SELF_UPDATED 0x0100     // updated, committed
#define KEYSET_NEEDS_REREAD 0x0200
#define KEYSET_IN_ROWSET 0x0400
#define KEYSET_OTHER_DELETED 0x0800    // found deleted when re-read
#define KEYSET_PENDING_MASK 0x0038

// ODBC row status values.
#define ROW_STATUS_SUCCESS 0
#define ROW_STATUS_DELETED 1
#define ROW_STATUS_UPDATED 2
#define ROW_STATUS_NOROW 3
#define ROW_STATUS_ADDED 4
#define ROW_STATUS_ERROR 5

// First room of a result's change list.
#define KEYSET_ROLLBACK_INIT 10
#define KEYSET_DELETED_INIT 10

// Diagnostic numbers of this module.
#define KEYSET_ERR_NO_RESULT 15
#define KEYSET_ERR_READ_ONLY 28
#define KEYSET_ERR_ALREADY_DELETED (-4)
#define KEYSET_ERR_CONTENT_DELETED 1001
#define KEYSET_ERR_RELOAD_FAILED 65002

// Flags of positioned_load.
#define LOAD_BY_LATEST_TID 0x01  // follow the update chain (currtid2)
#define LOAD_LAST_INSERTED 0x02  // the row the connection inserted last

Oid getOid(const QResultClass *res, int64_t index);
void getTid(const QResultClass *res, int64_t index, uint32_t *blocknum, uint16_t *offset);
Oid getXmin(const QResultClass *res, int64_t index);

// Fills keyset from the two trailing fields of a row (address, xmin).
// False (keyset untouched but for the fields parsed) when either is NULL or
// malformed.
bool KeySetSet(const ConnectionClass *conn, const TupleField *tuple, int32_t num_fields,
               KeySet *keyset, int16_t format_code);

// Runs the statement's load text with a condition selecting one row; the
// result, or NULL when the query failed or there is no load text.
QResultClass *positioned_load(StatementClass *stmt, uint32_t flag, const Oid *oid,
                              const char *tidval, const Oid *xmin);

// Re-reads row global_ridx of the current result into its cache slot.
// 0 re-read; 1 the row is gone (warning 1001) or was already deleted; -1
// failure. *count (may be NULL) receives the rows found.
RETCODE STMT_pos_reload(StatementClass *stmt, int64_t global_ridx, uint16_t *count,
                        int32_t logChanges);
// With flag set, re-reads the rows of the current rowset. 0 or -1.
RETCODE STMT_pos_reload_needed(StatementClass *stmt, bool flag);

// Records one changed row: its keyset entry's address and version before the
// change (keyset may be NULL: address 0, 0, no version).
// Records a change for the transaction's rollback; false when the list
// (at most UINT16_MAX entries) is full or cannot grow.
bool AddRollback(ConnectionClass *conn, QResultClass *res, int64_t index, const KeySet *keyset);
// Inserts index into the result's ascending deleted list (once); false as
// AddRollback.
bool AddDeleted(QResultClass *res, int64_t index);
// Makes room for one more entry in the result's change list, and for a
// delete in its deleted list too, before a change is sent: a change made is
// always recorded. kChangeRecordable, else why not.
enum ChangeRoom { kChangeRecordable, kChangeListFull, kChangeNoMemory };
ChangeRoom ReserveChange(QResultClass *res, bool deleting);
// Removes index from the result's deleted list.
void DiscardDeleted(QResultClass *res, int64_t index);
// For every result of every statement of conn: undo 0 makes the recorded
// changes final, else undoes them in the client's copy. The list is emptied.
void ProcessRollback(ConnectionClass *conn, bool undo);

// Whether the row counts as deleted for scrolling (0x10 or 0x800).
inline bool KEYSET_is_deleted(uint16_t status) {
    return (status & (KEYSET_SELF_DELETING | KEYSET_OTHER_DELETED)) != 0;
}
