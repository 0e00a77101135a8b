// The key catalogs: MY_PrimaryKeys (the columns of one table's primary key)
// and MY_ForeignKeys (the column pairs of foreign keys).
#include "catalog/keys.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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

// A hidden statement on the caller's connection; false with 45001/HY001
// and msg on the caller's statement when none can be had.
bool alloc_hidden(StatementClass *stmt, CAT_HiddenStmt *hidden, const char *msg) {
    // The allocation sets no diagnostic of its own, so the caller's statement gets one here;
    // otherwise the application would see an error without a reason.
    if (hidden->alloc(stmt)) return true;
    STMT_set_fullerror(stmt, 45001, msg, "HY001");
    return false;
}


// Used by the primary-key path, where a row that came with a warning still counts as a row. The
// foreign-key loop compares with SQL_SUCCESS directly, because a shortened column list there
// cannot be used.
bool fetched_row(RETCODE rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The statement is finished from the moment it holds the result set: rows
// stored before a failure can be fetched, and the next use of the statement
// releases the result (a statement still marked as just allocated would
// keep it).
void finish_early(StatementClass *stmt) {
    stmt->status = STMT_FINISHED;
    // With every position at -1 the statement stands before its first row, so rows added to the
    // result later are fetched from the beginning even if the catalog call stops halfway.
    stmt->currTuple = -1;
    stmt->rowset_start = -1;
    stmt->current_col = -1;
}

// ---------------------------------------------------------------------------
// Primary keys.

const char *const kPkFunc = "MY_PrimaryKeys";
const char *const kPkShellMsg = "Couldn't allocate statement for SQLPrimaryKeys result.";
const char *const kPkAllocMsg = "Couldn't allocate statement for Primary Key result.";
const char *const kPkRowMsg = "Couldn't allocate memory for row in SQLPrimaryKeys";

// The order must follow the PKEYS_ indexes, since MY_PrimaryKeys fills a row by those indexes
// while the application sees the names and types given here.
const CAT_ColumnDesc kPkColumns[PKEYS_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128},   {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128},  {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"KEY_SEQ", OB_TYPE_INT2, 2},          {"PK_NAME", OB_TYPE_VARCHAR, 128},
};

// Receives one row of either primary-key query. The buffers stay bound to the hidden statement and
// each fetch writes over them, so a row must go into the result set before the next MY_Fetch.
struct PkAnswer {
    char schema[CAT_NAME_BUFFER];
    char table[CAT_NAME_BUFFER];
    char column[CAT_NAME_BUFFER];
    // The position of the column inside the key's index (ia.attnum), counted from 1; it is not the
    // column's number in the table. Its 16 bits match the SQL_C_SHORT binding.
    int16_t key_seq;
    char pk_name[CAT_NAME_BUFFER];
};

// Column numbers 1 to 5 follow the select list of compose_pk_query. Both of its queries keep the
// same order, so one binding serves either; a change to that list has to be made here too. The
// first refused binding ends the chain, and its diagnostic stays on h for the caller to pass on.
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
    // indkey lists the table's column numbers in key order and is indexed from 0, while the
    // index's own attributes count from 1, hence attnum-1. For a key on table columns 3 and 1,
    // index attribute 1 reads indkey[0] = 3 and attribute 2 reads indkey[1] = 1, so column 3 comes
    // out with sequence 1 and column 1 with sequence 2.
    if (qno == 1)
        q += " WHERE con.contype = 'p' AND i.indisprimary = 't' AND c.oid = i.indrelid"
             " AND c.oid = con.conrelid AND n.oid = c.relnamespace AND ia.attrelid = i.indexrelid"
             " AND ta.attrelid = i.indrelid AND ta.attnum = i.indkey[ia.attnum-1]";
    else
        q += " WHERE con.contype = 'p' AND c.oid = i.indexrelid AND c.oid = con.conrelid"
             " AND n.oid = c.relnamespace AND ia.attrelid = i.indexrelid AND ta.attrelid = i.indrelid"
             " AND ta.attnum = i.indkey[ia.attnum-1]";
    // An empty schema adds no condition, so the key is then looked for in every schema. The table
    // name is never empty here, because MY_PrimaryKeys refuses that before composing.
    CAT_append_name_condition(&q, conn, mode, "n.nspname", scm, scm_len);
    CAT_append_name_condition(&q, conn, mode, "c.relname", table.text, static_cast<size_t>(table.len));
    // Servers below 6.1.1 get the query without any mention of relparttyp.
    if (CAT_version_ge(conn, 6, 1, 1)) q += " AND c.relparttyp IN('t', 'n')";
    // Rows are stored in the order they are fetched, so this sort is what puts the columns of a
    // key in KEY_SEQ order in the result set.
    q += " ORDER BY n.nspname, c.relname, ia.attnum";
    return q;
}


// ---------------------------------------------------------------------------
// Foreign keys.

const char *const kFkFunc = "MY_ForeignKeys";
const char *const kFkAllocMsg = "Couldn't allocate statement for SQLForeignKeys Key result.";
const char *const kFkRowMsg = "Couldn't allocate memory for row in SQLForeignKeys";

// A catalog answer the operation cannot read (an action letter, a column
// list).
constexpr int32_t kFkErrAnswer = 65000;

// Longest text of a column-number array read back, with its terminator.
constexpr int kKeyArrayText = 8192;
// Most column pairs of one key.
constexpr int kMaxKeyColumns = 1600;

// The order must follow the FKEYS_ indexes used by MY_ForeignKeys. TRIGGER_NAME is described but
// never filled there, so it keeps the NULL that CAT_new_row gives every field.
const CAT_ColumnDesc kFkColumns[FKEYS_FIELD_COUNT] = {
    {"PKTABLE_CAT", OB_TYPE_VARCHAR, 128},   {"PKTABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"PKTABLE_NAME", OB_TYPE_VARCHAR, 128},  {"PKCOLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"FK_TABLE_CAT", OB_TYPE_VARCHAR, 128},  {"FKTABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"FKTABLE_NAME", OB_TYPE_VARCHAR, 128},  {"FKCOLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"KEY_SEQ", OB_TYPE_INT2, 2},            {"UPDATE_RULE", OB_TYPE_INT2, 2},
    {"DELETE_RULE", OB_TYPE_INT2, 2},        {"FK_NAME", OB_TYPE_VARCHAR, 128},
    {"PK_NAME", OB_TYPE_VARCHAR, 128},       {"TRIGGER_NAME", OB_TYPE_VARCHAR, 128},
    {"DEFERRABILITY", OB_TYPE_INT2, 2},
};

// One answer row of the foreign-key query: one constraint.
struct FkAnswer {
    char pk_schema[CAT_NAME_BUFFER];
    char pk_table[CAT_NAME_BUFFER];
    char fk_schema[CAT_NAME_BUFFER];
    char fk_table[CAT_NAME_BUFFER];
    char pk_name[CAT_NAME_BUFFER];
    char fk_name[CAT_NAME_BUFFER];
    uint32_t deferrable;
    uint32_t deferred;
    // One action letter and its terminator; rule_upd_del translates the letter.
    char update_rule[2];
    char delete_rule[2];
    // Array text such as "{3,4}", read by func_conkey. If the text does not fit, the fetch reports
    // success with information instead of plain success, and MY_ForeignKeys ends with an error and
    // does not work from a shortened list.
    char fkey_columns[kKeyArrayText];  // referencing side ("conkey")
    char pkey_columns[kKeyArrayText];  // referenced side ("confkey")
    uint64_t pk_oid;                   // 4 or 8 bytes written by the bind
    uint64_t fk_oid;
};

// With 32-bit identifiers the fetch writes only the first four bytes of the 8-byte field. Copying
// those same four bytes out gives the right number on either byte order; on a big-endian machine,
// using the whole field would turn identifier 5 into 5 * 2^32.
uint64_t answer_oid(const ConnectionClass *conn, uint64_t raw) {
    if (conn->oid_bits == 64) return raw;
    uint32_t v;
    memcpy(&v, &raw, sizeof v);
    return v;
}

// Entry i is bound to answer column i + 1, so the table must list the 14 columns in the order both
// branches of compose_fk_query select them. The width chosen for the two object ids has to agree
// with answer_oid, which decides from the same oid_bits how many bytes to read back.
bool bind_fk_answer(StatementClass *h, const ConnectionClass *conn, FkAnswer *a) {
    const SQLSMALLINT oid_ctype = conn->oid_bits == 64 ? SQL_C_UBIGINT : SQL_C_ULONG;
    const SQLLEN oid_len = conn->oid_bits == 64 ? 8 : 4;
    const CAT_Bind binds[] = {
        {SQL_C_CHAR, a->pk_schema, sizeof a->pk_schema, nullptr},
        {SQL_C_CHAR, a->pk_table, sizeof a->pk_table, nullptr},
        {SQL_C_CHAR, a->fk_schema, sizeof a->fk_schema, nullptr},
        {SQL_C_CHAR, a->fk_table, sizeof a->fk_table, nullptr},
        {SQL_C_CHAR, a->pk_name, sizeof a->pk_name, nullptr},
        {SQL_C_CHAR, a->fk_name, sizeof a->fk_name, nullptr},
        {SQL_C_ULONG, &a->deferrable, sizeof a->deferrable, nullptr},
        {SQL_C_ULONG, &a->deferred, sizeof a->deferred, nullptr},
        {SQL_C_CHAR, a->update_rule, sizeof a->update_rule, nullptr},
        {SQL_C_CHAR, a->delete_rule, sizeof a->delete_rule, nullptr},
        {SQL_C_CHAR, a->fkey_columns, sizeof a->fkey_columns, nullptr},
        {SQL_C_CHAR, a->pkey_columns, sizeof a->pkey_columns, nullptr},
        {oid_ctype, &a->pk_oid, oid_len, nullptr},
        {oid_ctype, &a->fk_oid, oid_len, nullptr},
    };
    return CAT_bind_answer(h, binds, sizeof binds / sizeof binds[0]);
}

// The name conditions of one branch of the foreign-key query: names as the
// server keeps them; an empty name, or a table name "%", adds none.
void append_fk_filters(std::string *q, const ConnectionClass *conn, const CAT_Name &pk_owner,
                       const CAT_Name &pk_table, const CAT_Name &fk_owner, const CAT_Name &fk_table) {
    // A length of 0 makes CAT_append_name_condition add nothing. Only a name that is exactly "%"
    // is treated this way: "a%" is still compared by equality, as a table with that very name.
    auto table_len = [](const CAT_Name &n) {
        return n.len == 1 && n.text[0] == '%' ? size_t{0} : static_cast<size_t>(n.len);
    };
    // An empty schema is not replaced by the current schema, unlike in MY_PrimaryKeys, so keys
    // from every schema are then reported. The aliases n_fk, t_fk, n_pk and t_pk must exist in
    // both branches of the query, because the same conditions are appended to each.
    CAT_append_name_condition(q, conn, CAT_MODE_STORED, "n_fk.nspname", fk_owner.text,
                              static_cast<size_t>(fk_owner.len));
    CAT_append_name_condition(q, conn, CAT_MODE_STORED, "t_fk.relname", fk_table.text, table_len(fk_table));
    CAT_append_name_condition(q, conn, CAT_MODE_STORED, "n_pk.nspname", pk_owner.text,
                              static_cast<size_t>(pk_owner.len));
    CAT_append_name_condition(q, conn, CAT_MODE_STORED, "t_pk.relname", pk_table.text, table_len(pk_table));
    if (CAT_version_ge(conn, 6, 1, 1)) q->append(" AND t_fk.relparttyp IN('t', 'n')");
}

// One row per foreign-key constraint: the first branch finds keys that refer
// to a primary-key or unique constraint (through the index the constraint
// owns), the second keys that refer to a unique index of no constraint.
std::string compose_fk_query(const ConnectionClass *conn, const CAT_Name &pk_owner, const CAT_Name &pk_table,
                             const CAT_Name &fk_owner, const CAT_Name &fk_table) {
    std::string q;
    q.reserve(4096);
    // The outer select lets one ORDER BY sort the rows of both branches. The branches are matched
    // by column position and the outer names come from the first one, so a new column must go to
    // the same place in both lists and in bind_fk_answer.
    q += "SELECT * FROM (";
    q += " SELECT n_pk.nspname as pnsname, t_pk.relname as prelname,  n_fk.nspname as fnspname,"
         " t_fk.relname as frelname, con_pk.conname as pkeyname, con_fk.conname as fkeyname, "
         " con_fk.condeferrable, con_fk.condeferred, con_fk.confupdtype as updaterule, "
         " con_fk.confdeltype as deleterule, con_fk.conkey, con_fk.confkey,  t_pk.oid, t_fk.oid";
    q += " FROM SYS_CATALOG.SYS_NAMESPACE n_pk join SYS_CATALOG.SYS_CLASS t_pk on"
         " (t_pk.relnamespace = n_pk.oid),  SYS_CATALOG.SYS_NAMESPACE n_fk join SYS_CATALOG.SYS_CLASS t_fk on"
         " (t_fk.relnamespace = n_fk.oid),  SYS_CATALOG.SYS_CONSTRAINT con_fk,"
         " SYS_CATALOG.SYS_CONSTRAINT con_pk,  SYS_CATALOG.SYS_INDEX i, SYS_CATALOG.SYS_DEPEND fk_dep_ind, "
         " SYS_CATALOG.SYS_DEPEND ind_dep_pk ";
    // The two SYS_DEPEND rows form a chain: the foreign key depends on an index, and that index
    // depends on the unique or primary-key constraint. This picks the constraint really referred
    // to when the table has several, and its name becomes PK_NAME.
    q += " WHERE con_fk.contype = 'f' AND (con_pk.contype = 'u' or con_pk.contype = 'p') "
         " AND con_fk.conrelid = t_fk.oid  AND con_fk.confrelid = t_pk.oid  AND con_pk.conrelid = t_pk.oid "
         " AND i.indrelid = t_pk.oid  AND fk_dep_ind.objid = con_fk.oid "
         " AND fk_dep_ind.refobjid = i.indexrelid  AND ind_dep_pk.objid = i.indexrelid "
         " AND ind_dep_pk.refobjid = con_pk.oid ";
    append_fk_filters(&q, conn, pk_owner, pk_table, fk_owner, fk_table);
    // A plain UNION also drops equal rows, so a constraint reached through several dependency rows
    // still gives one answer row. With UNION ALL its column pairs would be repeated in the result
    // set.
    q += " UNION";
    // This branch has no constraint to name, so the index's own name (ic.relname) takes the place
    // of the constraint name and ends up as PK_NAME.
    q += " SELECT n_pk.nspname AS pnspname, t_pk.relname AS prelname,   n_fk.nspname AS fnspname,"
         " t_fk.relname AS frelname,  ic.relname AS pkeyname, con_fk.conname AS fkeyname, "
         " con_fk.condeferrable, con_fk.condeferred,  con_fk.confupdtype AS updaterule,"
         " con_fk.confdeltype AS deleterule,  con_fk.conkey, con_fk.confkey,  t_pk.oid, t_fk.oid ";
    q += " FROM SYS_CATALOG.SYS_NAMESPACE n_pk JOIN SYS_CATALOG.SYS_CLASS t_pk ON"
         " (t_pk.relnamespace = n_pk.oid),  SYS_CATALOG.SYS_NAMESPACE n_fk JOIN SYS_CATALOG.SYS_CLASS t_fk ON"
         " (t_fk.relnamespace = n_fk.oid),  SYS_CATALOG.SYS_CONSTRAINT con_fk, "
         " SYS_CATALOG.SYS_INDEX i JOIN SYS_CATALOG.SYS_CLASS ic ON (i.indexrelid = ic.oid), "
         " SYS_CATALOG.SYS_DEPEND fk_dep_ind ";
    q += " WHERE con_fk.contype = 'f' AND i.indisunique  AND con_fk.confrelid = t_pk.oid "
         " AND con_fk.conrelid= t_fk.oid  AND i.indrelid = t_pk.oid  AND fk_dep_ind.objid = con_fk.oid "
         " AND fk_dep_ind.refobjid = i.indexrelid ";
    append_fk_filters(&q, conn, pk_owner, pk_table, fk_owner, fk_table);
    // Leaves out indexes that depend on a constraint, as the first branch covers them. Without
    // this, a key on such an index could come a second time under the index's name, which UNION
    // would not merge when the two names differ.
    q += " AND NOT EXISTS (SELECT * FROM SYS_DEPEND ind_dep_con, SYS_CONSTRAINT con "
         " WHERE ind_dep_con.objid = ic.oid and ind_dep_con.refobjid = con.oid)";
    q += " ) ";
    // Keeps the constraints of one referencing table together. The order of columns within a key
    // is not settled here; it comes from the column lists that MY_ForeignKeys walks.
    q += " ORDER BY fnspname, frelname, fkeyname";
    return q;
}

// The name of column attnum of the table with object id table_oid, read
// on the look-up statement h into out (CAT_NAME_BUFFER bytes). False with a
// diagnostic on stmt: the server's, or one naming the column when the
// table has no such column.
bool getColumnName(StatementClass *stmt, StatementClass *h, int attnum, uint64_t table_oid,
                   const char *table_name, char *out) {
    // Only two numbers are inserted, so nothing needs quoting, and the fixed text with both
    // numbers at their longest (11 and 20 characters) stays below 192 bytes.
    char query[192];
    snprintf(query, sizeof query,
             "select attname from SYS_ATTRIBUTE a, SYS_CLASS c  where a.attrelid = c.oid and a.attnum = %d"
             " and c.oid = %llu",
             attnum, static_cast<unsigned long long>(table_oid));
    // The caller uses the same buffer for one column after another; emptying it first keeps the
    // previous column's name from surviving a failed look-up.
    out[0] = '\0';
    if (!SQL_SUCCEEDED(DBC_exec_guarded(h, query))) {
        CAT_fail_from_hidden(stmt, h, true, kFkFunc);
        return false;
    }
    if (!SQL_SUCCEEDED(MY_BindCol(h, 1, SQL_C_CHAR, out, CAT_NAME_BUFFER, nullptr))) {
        CAT_fail_from_hidden(stmt, h, false, kFkFunc);
        return false;
    }
    const RETCODE rc = MY_Fetch(h);
    // Only plain success is accepted. A name that came back shortened gives success with
    // information, falls into the next test and is reported as a failure.
    if (rc == SQL_SUCCESS) return true;
    if (rc != SQL_NO_DATA) {
        CAT_fail_from_hidden(stmt, h, true, kFkFunc);
        return false;
    }
    char msg[CAT_NAME_BUFFER + 96];
    snprintf(msg, sizeof msg, "Column %d of table %s (oid %llu) not found", attnum, table_name,
             static_cast<unsigned long long>(table_oid));
    STMT_set_fullerror(stmt, kFkErrAnswer, msg, "HY000");
    STMT_log_error(kFkFunc, "", stmt);
    return false;
}

// A diagnostic for an answer the operation cannot read; -1.
RETCODE fail_answer(StatementClass *stmt, const char *what, const FkAnswer &a) {
    char msg[2 * CAT_NAME_BUFFER + 96];
    snprintf(msg, sizeof msg, "Foreign key %s of table %s: %s", a.fk_name, a.fk_table, what);
    MYLOG(ERROR, "%s: %s\n", kFkFunc, msg);
    STMT_set_fullerror(stmt, kFkErrAnswer, msg, "HY000");
    return SQL_ERROR;
}

}  // namespace

// Runs up to two passes over the schema, each trying the two queries of compose_pk_query until one
// returns a row; the second pass looks in PUBLIC. The first row found is already in the bound
// buffers when the search loop ends, and the copying loop starts from it. A table without a
// primary key is no error: the call succeeds with an empty result set. On a failure while rows are
// being copied, those already added stay in the result.
RETCODE MY_PrimaryKeys(HSTMT hstmt, const SQLCHAR * /*szTableQualifier*/, SQLSMALLINT /*cbTableQualifier*/,
                       const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                       const SQLCHAR *szTableName, SQLSMALLINT cbTableName) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    // Must come before anything else touches stmt: it turns away a NULL handle, and it drops the
    // results and errors of the previous call.
    RETCODE rc = CAT_enter(stmt, kPkFunc);
    if (rc != SQL_SUCCESS) return rc;
    ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG2, "%s: stmt = %p, scnm = %p, len = %d\n", kPkFunc, (void *)stmt, (const void *)szTableOwner,
          (int)cbTableOwner);

    // Both names are checked before the result set is made, so a refused name returns with its
    // diagnostic and no new result on the statement.
    CAT_Name owner, table;
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &owner) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table))
        return SQL_ERROR;
    short owner_len = static_cast<short>(owner.nts ? SQL_NTS : owner.len);
    if (CheckSchema(conn, owner.text, &owner_len) != SQL_SUCCESS) return SQL_ERROR;

    QResultClass *res = CAT_result_shell(stmt, kPkColumns, PKEYS_FIELD_COUNT, kPkShellMsg);
    if (res == nullptr) return SQL_ERROR;
    finish_early(stmt);
    CAT_HiddenStmt hidden;
    if (!alloc_hidden(stmt, &hidden, kPkAllocMsg)) return SQL_ERROR;
    StatementClass *h = hidden.stmt;
    // An empty name would add no condition to the query, and the keys of every table in the schema
    // would come back as if they were one key.
    if (table.len == 0) {
        STMT_set_fullerror(stmt, 65000, "No Table specified to SQLPrimaryKeys.", "HY000");
        return SQL_ERROR;
    }

    const CAT_Mode mode = stmt->options.metadata_id == 1 ? CAT_MODE_IDENTIFIER : CAT_MODE_EXACT;
    const char *cat = conn->connInfo.database;
    // A working copy: the retry below replaces it with PUBLIC, and the next pass then compares
    // with that.
    CAT_Name schema = owner;
    // Set once the PUBLIC pass begins, which limits the loop to two passes and so to four queries
    // at most.
    bool public_pass = false;
    PkAnswer a;
    for (;;) {
        // The schema compared with: the argument, or the current schema.
        const char *scm = schema.text;
        size_t scm_len = static_cast<size_t>(schema.len);
        // DBC_get_current_schema may give NULL; the length is then 0 and the query goes out
        // without a schema condition.
        if (scm_len == 0) {
            scm = DBC_get_current_schema(conn);
            scm_len = scm ? strlen(scm) : 0;
        }
        // "No data" is the state that lets the inner loop run: query 1 always runs, and query 2
        // only when query 1 found no row. The reset is needed again for the second pass.
        rc = SQL_NO_DATA;
        for (int qno = 1; qno <= 2 && rc == SQL_NO_DATA; qno++) {
            const std::string query = compose_pk_query(conn, qno, mode, scm, scm_len, table);
            MYLOG(DEBUG3, "%s: tables_query = '%s'\n", kPkFunc, query.c_str());
            if (!SQL_SUCCEEDED(DBC_exec_guarded(h, query.c_str())))
                return CAT_fail_from_hidden(stmt, h, true, kPkFunc);
            // Clears what an earlier query may have left, so the row is built only from what this
            // query's fetch writes.
            memset(&a, 0, sizeof a);
            if (!bind_pk_answer(h, &a)) return CAT_fail_from_hidden(stmt, h, false, kPkFunc);
            // Fetches the first row as the test for an answer. It remains in a, so the copying
            // loop must store it before fetching again.
            rc = MY_Fetch(h);
            if (!fetched_row(rc) && rc != SQL_NO_DATA) return CAT_fail_from_hidden(stmt, h, true, kPkFunc);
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
        // The name is no longer empty, so the next pass skips the current-schema step and compares
        // with PUBLIC itself.
        schema = CAT_public_schema();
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
    if (rc != SQL_NO_DATA) return CAT_fail_from_hidden(stmt, h, true, kPkFunc);
    return CAT_exit(stmt, kPkFunc);
}

// Turns the catalog's action letter into the ODBC rule code. Any other letter, including the zero
// byte of an empty answer, gives -1, which MY_ForeignKeys reports as an unreadable answer instead
// of storing it.
int rule_upd_del(char rule) {
    switch (rule) {
        case 'a': return FKEYS_NO_ACTION;
        // "Restrict" has no code of its own in this mapping and is reported like "no action".
        case 'r': return FKEYS_NO_ACTION;
        case 'c': return FKEYS_CASCADE;
        case 'n': return FKEYS_SET_NULL;
        case 'd': return FKEYS_SET_DEFAULT;
        default: return -1;
    }
}

// Reads an array text into outstr: "{2, 5}" gives 2 and 5 with *num = 2, and "{}" succeeds with
// *num = 0. Blanks are allowed around the braces, numbers and commas. *num is set to the count
// only at the very end, so on failure it is 0 even if some entries of outstr were already written.
// More than cap numbers is a failure, not a cut list.
bool func_conkey(const char *str, int *outstr, int cap, int *num) {
    *num = 0;
    if (str == nullptr || outstr == nullptr || cap < 0) return false;
    const char *p = str;
    while (*p == ' ') p++;
    if (*p++ != '{') return false;
    int count = 0;
    while (*p == ' ') p++;
    if (*p == '}') {
        p++;
    } else {
        for (;;) {
            while (*p == ' ') p++;
            const char *start = p;
            // A digit is required before strtol runs, because strtol returns 0 without an error
            // when it finds no number. A sign is let through: "+3" reads as 3, while "-3" fails
            // the range test below. The check also rejects "{1,}", where a brace follows the
            // comma.
            if (*p == '+' || *p == '-') p++;
            if (*p < '0' || *p > '9') return false;
            // strtol sets errno on overflow but does not clear it on success, so an old value
            // would make a good number look bad.
            errno = 0;
            char *end = nullptr;
            const long v = strtol(start, &end, 10);
            // Keeps column numbers within the positive 16-bit range; 0 and 32768 are both refused.
            if (errno != 0 || v < 1 || v > 32767) return false;
            p = end;
            if (count >= cap) return false;
            outstr[count++] = static_cast<int>(v);
            while (*p == ' ') p++;
            if (*p == ',') {
                p++;
                continue;
            }
            if (*p++ != '}') return false;
            break;
        }
    }
    while (*p == ' ') p++;
    // Text after the closing brace, as in "{1}{2}", makes the whole list unreadable.
    if (*p != '\0') return false;
    *num = count;
    return true;
}

// One query returns a row per constraint; each row is then spread into one result row per column
// pair, with the column names looked up by number on a second hidden statement. There is no retry
// in PUBLIC and no default to the current schema. An answer that cannot be read, or a column that
// is not found, ends the call with an error, while rows stored before it remain in the result.
RETCODE MY_ForeignKeys(HSTMT hstmt, const SQLCHAR * /*szPkTableQualifier*/, SQLSMALLINT /*cbPkTableQualifier*/,
                       const SQLCHAR *szPkTableOwner, SQLSMALLINT cbPkTableOwner,
                       const SQLCHAR *szPkTableName, SQLSMALLINT cbPkTableName,
                       const SQLCHAR * /*szFkTableQualifier*/, SQLSMALLINT /*cbFkTableQualifier*/,
                       const SQLCHAR *szFkTableOwner, SQLSMALLINT cbFkTableOwner,
                       const SQLCHAR *szFkTableName, SQLSMALLINT cbFkTableName) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    RETCODE rc = CAT_enter(stmt, kFkFunc);
    if (rc != SQL_SUCCESS) return rc;
    ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG2, "%s: stmt = %p\n", kFkFunc, (void *)stmt);

    CAT_Name pk_owner, pk_table, fk_owner, fk_table;
    if (!CAT_copy_name(stmt, "referenced schema", szPkTableOwner, cbPkTableOwner, &pk_owner) ||
        !CAT_copy_name(stmt, "referenced table", szPkTableName, cbPkTableName, &pk_table) ||
        !CAT_copy_name(stmt, "referencing schema", szFkTableOwner, cbFkTableOwner, &fk_owner) ||
        !CAT_copy_name(stmt, "referencing table", szFkTableName, cbFkTableName, &fk_table))
        return SQL_ERROR;
    short pk_owner_len = static_cast<short>(pk_owner.nts ? SQL_NTS : pk_owner.len);
    short fk_owner_len = static_cast<short>(fk_owner.nts ? SQL_NTS : fk_owner.len);
    if (CheckSchema(conn, pk_owner.text, &pk_owner_len) != SQL_SUCCESS ||
        CheckSchema(conn, fk_owner.text, &fk_owner_len) != SQL_SUCCESS)
        return SQL_ERROR;

    QResultClass *res = CAT_result_shell(stmt, kFkColumns, FKEYS_FIELD_COUNT, kFkAllocMsg);
    if (res == nullptr) return SQL_ERROR;
    finish_early(stmt);

    // Two statements are needed because the answer on hidden is still being fetched row by row
    // while column names are looked up; running a look-up on hidden would replace that answer.
    // Both are dropped on every return.
    CAT_HiddenStmt hidden, lookup;
    if (!alloc_hidden(stmt, &hidden, kFkAllocMsg)) return SQL_ERROR;
    StatementClass *h = hidden.stmt;

    MYLOG(DEBUG3, "%s: entering Foreign Key Case #2\n", kFkFunc);
    const std::string query = compose_fk_query(conn, pk_owner, pk_table, fk_owner, fk_table);
    MYLOG(DEBUG3, "%s: tables_query = '%s'\n", kFkFunc, query.c_str());
    if (!SQL_SUCCEEDED(DBC_exec_guarded(h, query.c_str()))) return CAT_fail_from_hidden(stmt, h, true, kFkFunc);
    // The answer (two column-number texts) and the column numbers live on
    // the heap: together they are far larger than a stack frame should be.
    struct Work {
        FkAnswer a;
        int pkeys[kMaxKeyColumns];
        int fkeys[kMaxKeyColumns];
        char pkey_text[CAT_NAME_BUFFER];
        char fkey_text[CAT_NAME_BUFFER];
    };
    // The non-throwing form turns a lack of memory into an HY001 diagnostic instead of an
    // exception leaving the call. The parentheses after Work zero the whole block, so the 8-byte
    // object ids and the action letters start from zero. The bindings point into this block, so it
    // has to live as long as rows are fetched.
    std::unique_ptr<Work> work(new (std::nothrow) Work());
    if (!work) {
        STMT_set_fullerror(stmt, 45001, kFkAllocMsg, "HY001");
        return SQL_ERROR;
    }
    FkAnswer &a = work->a;
    if (!bind_fk_answer(h, conn, &a)) return CAT_fail_from_hidden(stmt, h, false, kFkFunc);

    const char *cat = conn->connInfo.database;
    rc = MY_Fetch(h);
    while (rc == SQL_SUCCESS) {
        const int upd = rule_upd_del(a.update_rule[0]);
        const int del = rule_upd_del(a.delete_rule[0]);
        if (upd == -1 || del == -1) return fail_answer(stmt, "unknown referential action", a);
        // The deferred flag counts only for a deferrable constraint. Deferrable 1 with deferred 0
        // gives initially immediate; deferrable 0 gives not deferrable whatever the other flag
        // holds.
        const int defer = a.deferrable == 0 ? FKEYS_NOT_DEFERRABLE
                          : a.deferred != 0  ? FKEYS_INITIALLY_DEFERRED
                                             : FKEYS_INITIALLY_IMMEDIATE;
        int npk = 0, nfk = 0;
        // The two lists are paired by position, so they must have equal lengths. With conkey
        // "{3,4}" and confkey "{1,2}", column 3 refers to column 1 (KEY_SEQ 1) and column 4 to
        // column 2 (KEY_SEQ 2).
        if (!func_conkey(a.pkey_columns, work->pkeys, kMaxKeyColumns, &npk) ||
            !func_conkey(a.fkey_columns, work->fkeys, kMaxKeyColumns, &nfk) || npk != nfk)
            return fail_answer(stmt, "unreadable column list", a);
        const uint64_t pk_oid = answer_oid(conn, a.pk_oid);
        const uint64_t fk_oid = answer_oid(conn, a.fk_oid);
        // Allocated when the first constraint with columns arrives and then kept for the rest, so
        // an answer without foreign keys never needs a second statement.
        if (nfk > 0 && lookup.stmt == nullptr && !alloc_hidden(stmt, &lookup, kFkAllocMsg)) return SQL_ERROR;
        for (int k = 0; k < nfk; k++) {
            // Each number is looked up in its own table: pkeys with the referenced table's object
            // id, fkeys with the referencing one's. getColumnName has already put the diagnostic
            // on stmt when it fails.
            if (!getColumnName(stmt, lookup.stmt, work->pkeys[k], pk_oid, a.pk_table, work->pkey_text) ||
                !getColumnName(stmt, lookup.stmt, work->fkeys[k], fk_oid, a.fk_table, work->fkey_text))
                return SQL_ERROR;
            TupleNode *row = CAT_new_row(stmt, res, kFkRowMsg);
            if (row == nullptr) return SQL_ERROR;
            TupleField *f = row->tuple;
            set_tuplefield_string(&f[FKEYS_PKTABLE_CAT], cat);
            set_tuplefield_string(&f[FKEYS_PKTABLE_SCHEM], a.pk_schema);
            set_tuplefield_string(&f[FKEYS_PKTABLE_NAME], a.pk_table);
            set_tuplefield_string(&f[FKEYS_PKCOLUMN_NAME], work->pkey_text);
            set_tuplefield_string(&f[FKEYS_FKTABLE_CAT], cat);
            set_tuplefield_string(&f[FKEYS_FKTABLE_SCHEM], a.fk_schema);
            set_tuplefield_string(&f[FKEYS_FKTABLE_NAME], a.fk_table);
            set_tuplefield_string(&f[FKEYS_FKCOLUMN_NAME], work->fkey_text);
            // The position in the constraint's column list, counted from 1. It stays within 16
            // bits because func_conkey accepts at most kMaxKeyColumns entries.
            set_tuplefield_int2(&f[FKEYS_KEY_SEQ], static_cast<int16_t>(k + 1));
            set_tuplefield_int2(&f[FKEYS_UPDATE_RULE], static_cast<int16_t>(upd));
            set_tuplefield_int2(&f[FKEYS_DELETE_RULE], static_cast<int16_t>(del));
            set_tuplefield_string(&f[FKEYS_FK_NAME], a.fk_name);
            set_tuplefield_string(&f[FKEYS_PK_NAME], a.pk_name);
            set_tuplefield_int2(&f[FKEYS_DEFERRABILITY], static_cast<int16_t>(defer));
            CAT_add_row(res, row);
            MYLOG(DEBUG3, "%s: pk_table_needed = '%s', pkey_text = '%s'\n", kFkFunc, a.pk_table, work->pkey_text);
            MYLOG(DEBUG3, "%s: fk_table_needed = '%s', fkey_text = '%s'\n", kFkFunc, a.fk_table, work->fkey_text);
            MYLOG(DEBUG3, "%s: upd_rule_type = '%i', del_rule_type = '%i'\n", kFkFunc, upd, del);
        }
        // Overwrites the answer in place, so it may run only after all column pairs of the current
        // constraint have been stored.
        rc = MY_Fetch(h);
    }
    // A cut answer (success with information) is as much a failure as an
    // error: its column lists may be incomplete.
    if (rc != SQL_NO_DATA) return CAT_fail_from_hidden(stmt, h, true, kFkFunc);
    return CAT_exit(stmt, kFkFunc);
}
