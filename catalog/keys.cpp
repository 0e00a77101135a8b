// The key catalogs: MY_PrimaryKeys (the columns of one table's primary key)
// and MY_ForeignKeys (the column pairs of foreign keys).
#include "catalog/keys.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

// Drops the hidden statement on every way out.
struct HiddenStmt {
    StatementClass *stmt = nullptr;
    ~HiddenStmt() {
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
    }
};

// A hidden statement on the caller's connection; false with 45001/HY001
// and msg on the caller's statement when none can be had.
bool alloc_hidden(StatementClass *stmt, HiddenStmt *hidden, const char *msg) {
    HSTMT h = nullptr;
    if (!SQL_SUCCEEDED(MY_AllocStmt(SC_get_conn(stmt), &h)) || h == nullptr) {
        STMT_set_fullerror(stmt, 45001, msg, "HY001");
        return false;
    }
    hidden->stmt = static_cast<StatementClass *>(h);
    return true;
}

// The hidden statement's error becomes the caller's (all of it for an
// execution or fetch, the last record for a binding); -1.
RETCODE fail_from_hidden(const char *func, StatementClass *stmt, StatementClass *hidden, bool full) {
    if (full) STMT_full_error_copy(stmt, hidden);
    else STMT_error_copy(stmt, hidden);
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

bool fetched_row(RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// ---------------------------------------------------------------------------
// Primary keys.

const char *const kPkFunc = "MY_PrimaryKeys";
const char *const kPkShellMsg = "Couldn't allocate statement for SQLPrimaryKeys result.";
const char *const kPkAllocMsg = "Couldn't allocate statement for Primary Key result.";
const char *const kPkRowMsg = "Couldn't allocate memory for row in SQLPrimaryKeys";

const CAT_ColumnDesc kPkColumns[PKEYS_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128},   {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128},  {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"KEY_SEQ", OB_TYPE_INT2, 2},          {"PK_NAME", OB_TYPE_VARCHAR, 128},
};

struct PkAnswer {
    char schema[CAT_NAME_BUFFER];
    char table[CAT_NAME_BUFFER];
    char column[CAT_NAME_BUFFER];
    int16_t key_seq;
    char pk_name[CAT_NAME_BUFFER];
};

bool bind_pk_answer(StatementClass *h, PkAnswer *a) {
    return SQL_SUCCEEDED(MY_BindCol(h, 1, SQL_C_CHAR, a->schema, sizeof a->schema, nullptr)) &&
           SQL_SUCCEEDED(MY_BindCol(h, 2, SQL_C_CHAR, a->table, sizeof a->table, nullptr)) &&
           SQL_SUCCEEDED(MY_BindCol(h, 3, SQL_C_CHAR, a->column, sizeof a->column, nullptr)) &&
           SQL_SUCCEEDED(MY_BindCol(h, 4, SQL_C_SHORT, &a->key_seq, sizeof a->key_seq, nullptr)) &&
           SQL_SUCCEEDED(MY_BindCol(h, 5, SQL_C_CHAR, a->pk_name, sizeof a->pk_name, nullptr));
}

// Query 1 finds the key through the table; query 2 through the key's index
// named as the table (older catalogs).
std::string compose_pk_query(const ConnectionClass *conn, int qno, CAT_Mode mode, const char *scm,
                             size_t scm_len, const CAT_Name &table) {
    std::string q;
    q.reserve(1024);
    q += qno == 1 ? "SELECT n.nspname, c.relname, ta.attname, ia.attnum, con.conname"
                  : "SELECT n.nspname, c.relname, ta.attname, ia.attnum, conname";
    q += " FROM SYS_CATALOG.SYS_ATTRIBUTE ta, SYS_CATALOG.SYS_ATTRIBUTE ia, SYS_CATALOG.SYS_CLASS c,"
         " SYS_CATALOG.SYS_INDEX i, SYS_CATALOG.SYS_NAMESPACE n, SYS_CATALOG.SYS_CONSTRAINT con";
    if (qno == 1)
        q += " WHERE con.contype = 'p' AND i.indisprimary = 't' AND c.oid = i.indrelid"
             " AND c.oid = con.conrelid AND n.oid = c.relnamespace AND ia.attrelid = i.indexrelid"
             " AND ta.attrelid = i.indrelid AND ta.attnum = i.indkey[ia.attnum-1]";
    else
        q += " WHERE con.contype = 'p' AND c.oid = i.indexrelid AND c.oid = con.conrelid"
             " AND n.oid = c.relnamespace AND ia.attrelid = i.indexrelid AND ta.attrelid = i.indrelid"
             " AND ta.attnum = i.indkey[ia.attnum-1]";
    CAT_append_name_condition(&q, conn, mode, "n.nspname", scm, scm_len);
    CAT_append_name_condition(&q, conn, mode, "c.relname", table.text, static_cast<size_t>(table.len));
    if (CAT_version_ge(conn, 6, 1, 1)) q += " AND c.relparttyp IN('t', 'n')";
    q += " ORDER BY n.nspname, c.relname, ia.attnum";
    return q;
}

}  // namespace

RETCODE MY_PrimaryKeys(HSTMT hstmt, const SQLCHAR * /*szTableQualifier*/, SQLSMALLINT /*cbTableQualifier*/,
                       const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                       const SQLCHAR *szTableName, SQLSMALLINT cbTableName) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    RETCODE rc = CAT_enter(stmt, kPkFunc);
    if (rc != SQL_SUCCESS) return rc;
    ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG2, "%s: stmt = %p, scnm = %p, len = %d\n", kPkFunc, (void *)stmt, (const void *)szTableOwner,
          (int)cbTableOwner);

    CAT_Name owner, table;
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &owner) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table))
        return SQL_ERROR;
    short owner_len = static_cast<short>(owner.nts ? SQL_NTS : owner.len);
    if (CheckSchema(conn, owner.text, &owner_len) != SQL_SUCCESS) return SQL_ERROR;

    QResultClass *res = CAT_result_shell(stmt, kPkColumns, PKEYS_FIELD_COUNT, kPkShellMsg);
    if (res == nullptr) return SQL_ERROR;
    HiddenStmt hidden;
    if (!alloc_hidden(stmt, &hidden, kPkAllocMsg)) return SQL_ERROR;
    StatementClass *h = hidden.stmt;
    if (table.len == 0) {
        STMT_set_fullerror(stmt, 65000, "No Table specified to SQLPrimaryKeys.", "HY000");
        return SQL_ERROR;
    }

    const CAT_Mode mode = stmt->options.metadata_id == 1 ? CAT_MODE_IDENTIFIER : CAT_MODE_EXACT;
    const char *cat = conn->connInfo.database;
    CAT_Name schema = owner;
    bool public_pass = false;
    PkAnswer a;
    for (;;) {
        // The schema compared with: the argument, or the current schema.
        const char *scm = schema.text;
        size_t scm_len = static_cast<size_t>(schema.len);
        if (scm_len == 0) {
            scm = DBC_get_current_schema(conn);
            scm_len = scm ? strlen(scm) : 0;
        }
        rc = SQL_NO_DATA;
        for (int qno = 1; qno <= 2 && rc == SQL_NO_DATA; qno++) {
            const std::string query = compose_pk_query(conn, qno, mode, scm, scm_len, table);
            MYLOG(DEBUG3, "%s: tables_query = '%s'\n", kPkFunc, query.c_str());
            if (!SQL_SUCCEEDED(DBC_exec_guarded(h, query.c_str())))
                return fail_from_hidden(kPkFunc, stmt, h, true);
            memset(&a, 0, sizeof a);
            if (!bind_pk_answer(h, &a)) return fail_from_hidden(kPkFunc, stmt, h, false);
            rc = MY_Fetch(h);
            if (!fetched_row(rc) && rc != SQL_NO_DATA) return fail_from_hidden(kPkFunc, stmt, h, true);
        }
        if (fetched_row(rc)) break;
        if (public_pass) return CAT_exit(stmt, kPkFunc);
        // Nothing found: once more in PUBLIC, when the schema was the user's
        // own name while the current schema is PUBLIC, or when no schema was
        // given and the current schema is not PUBLIC already.
        const bool retry = CAT_public_retry_applies(conn, schema) ||
                           (schema.len == 0 && (scm == nullptr || scm_len != 6 ||
                                                strncasecmp(scm, "PUBLIC", 6) != 0));
        if (!retry) return CAT_exit(stmt, kPkFunc);
        public_pass = true;
        memset(&schema, 0, sizeof schema);
        strcpy(schema.text, "PUBLIC");
        schema.len = 6;
        schema.nts = true;
    }

    while (fetched_row(rc)) {
        TupleNode *row = CAT_new_row(stmt, res, kPkRowMsg);
        if (row == nullptr) return SQL_ERROR;
        TupleField *f = row->tuple;
        set_tuplefield_string(&f[PKEYS_TABLE_CAT], cat);
        set_tuplefield_string(&f[PKEYS_TABLE_SCHEM], a.schema);
        set_tuplefield_string(&f[PKEYS_TABLE_NAME], a.table);
        set_tuplefield_string(&f[PKEYS_COLUMN_NAME], a.column);
        set_tuplefield_int2(&f[PKEYS_KEY_SEQ], a.key_seq);
        set_tuplefield_string(&f[PKEYS_PK_NAME], a.pk_name);
        CAT_add_row(res, row);
        MYLOG(DEBUG3, "%s: tablename = '%s', attname = '%s', key_seq = %d\n", kPkFunc, a.table, a.column,
              (int)a.key_seq);
        rc = MY_Fetch(h);
    }
    if (rc != SQL_NO_DATA) return fail_from_hidden(kPkFunc, stmt, h, true);
    return CAT_exit(stmt, kPkFunc);
}
