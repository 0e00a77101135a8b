// The row identification catalog (MY_SpecialColumns): the primary key's
// columns as the column catalog describes them (the best row identifier),
// or the row-version pseudo-column "ctid".
#include "catalog/special.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/info.h"
#include "catalog/keys.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

const char *const kFunc = "MY_SpecialColumns";
const char *const kStmtAllocMsg = "Couldn't allocate statement for SQLSpecialColumns result.";
const char *const kResultAllocMsg = "Couldn't allocate statement for SQLStatistics result.";
const char *const kFreeMsg = "Couldn't free statement for SQLColumns result.";
const char *const kRowMsg = "Couldn't allocate memory for row in SQLSpecialColumns";
const char *const kQueryMsg = "SQLSpecialColumns query error.";

// The error number the statement maps to its allocation state.
constexpr int32_t kErrNoMemory = 4;
constexpr int32_t kErrQuery = 65001;
// A key column the column catalog does not describe.
constexpr int32_t kErrKeyColumn = 65002;

// The server's row-identifier type.
constexpr uint32_t kTidType = 27;

// Rows are filled through the SPECIAL_ indexes of special.h, so the entries must stay in the order
// of that enum. Swapping two lines here would put values under the wrong column name and type.
const CAT_ColumnDesc kColumns[SPECIAL_FIELD_COUNT] = {
    {"SCOPE", OB_TYPE_INT2, 2},
    {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"DATA_TYPE", OB_TYPE_INT2, 2},
    {"TYPE_NAME", OB_TYPE_VARCHAR, 128},
    {"COLUMN_SIZE", OB_TYPE_INT4, 4},
    {"BUFFER_LENGTH", OB_TYPE_INT4, 4},
    {"DECIMAL_DIGITS", OB_TYPE_INT2, 2},
    {"PSEUDO_COLUMN", OB_TYPE_INT2, 2},
};

// Puts the diagnostic on the caller's statement, not the hidden one, because the hidden one does
// not exist when this fails. Callers only have to return their own failure.
bool alloc_hidden(StatementClass *stmt, CAT_HiddenStmt *out) {
    if (out->alloc(stmt)) return true;
    STMT_set_error(stmt, kErrNoMemory, kStmtAllocMsg);
    return false;
}

// Failure: the statement's error logged, -1. A result set made before the
// failure stays with the statement, finished, so that its rows can be read
// and the next recycle frees it (a statement never executed before would
// otherwise keep it past the recycle).
RETCODE fail(StatementClass *stmt) {
    // CAT_exit finishes the statement with the rows added so far. Its return value is dropped on
    // purpose of the error path: the caller gets SQL_ERROR in either case.
    if (stmt->result != nullptr) CAT_exit(stmt, kFunc);
    STMT_log_error(kFunc, "", stmt);
    MYLOG(DEBUG2, "%s: EXIT, stmt = %p\n", kFunc, (void *)stmt);
    return SQL_ERROR;
}

// The connection's case sensitivity set on for one nested call, under the
// connection's lock so that no other thread sees it, and put back however
// the call ends.
class CaseSensitiveScope {
public:
    // The members are initialized in the order they are declared, so the lock is held before the
    // old setting is read and before the new one is written.
    explicit CaseSensitiveScope(ConnectionClass *conn)
        : lock_(conn), conn_(conn), saved_(conn->connInfo.case_sensitive) {
        conn_->connInfo.case_sensitive = 1;
    }
    // The destructor body runs before the members are destroyed, so the old value is back in place
    // while lock_ is still held.
    ~CaseSensitiveScope() { conn_->connInfo.case_sensitive = saved_; }
    // A copy would restore the setting and release the lock a second time, so copying is ruled
    // out.
    CaseSensitiveScope(const CaseSensitiveScope &) = delete;
    CaseSensitiveScope &operator=(const CaseSensitiveScope &) = delete;

private:
    // Must stay the first member: declared after saved_, it would be taken too late to cover the
    // read of the setting and released too early in relation to the other members.
    DBC_Lock lock_;
    ConnectionClass *conn_;
    signed char saved_;
};

// One key column's row of the column catalog.
struct ColumnRow {
    char table[CAT_NAME_BUFFER];
    char column[CAT_NAME_BUFFER];
    int16_t data_type;
    char type_name[128];
    int32_t column_size;
    int32_t buffer_length;
    // Only the buffer length and the decimal digits have an indicator; best_row uses it to tell a
    // NULL from a real zero.
    SQLLEN buffer_length_ind;
    int16_t decimal_digits;
    SQLLEN decimal_digits_ind;
};

// Describes one key column through the column catalog into *out. False with
// the diagnostic on stmt.
bool describe_key_column(StatementClass *stmt, const SQLCHAR *catalog, SQLSMALLINT catalog_len,
                         const char *schema, const char *table, const char *column, ColumnRow *out) {
    ConnectionClass *conn = SC_get_conn(stmt);
    CAT_HiddenStmt inner;
    if (!alloc_hidden(stmt, &inner)) return false;
    StatementClass *h = inner.stmt;
    RETCODE rc;
    {
        // The key's names come from the catalog in their stored spelling. With the setting on they
        // are not upper-cased, so a table created as "Orders" is still found. The inner block ends
        // the scope right after the call, so the lock is not held during the binding and fetching
        // below.
        CaseSensitiveScope cs(conn);
        rc = MY_Columns(h, catalog, catalog_len, reinterpret_cast<const SQLCHAR *>(schema), SQL_NTS,
                        reinterpret_cast<const SQLCHAR *>(table), SQL_NTS,
                        reinterpret_cast<const SQLCHAR *>(column), SQL_NTS, COLUMNS_EXACT);
    }
    if (!SQL_SUCCEEDED(rc)) {
        // The diagnostic sits on the hidden statement, so it has to be copied to the caller's
        // before inner goes out of scope.
        STMT_full_error_copy(stmt, h);
        return false;
    }
    // Cleared before the buffers are bound, so that strings start empty and both indicators start
    // at 0, which is not SQL_NULL_DATA.
    memset(out, 0, sizeof *out);
    // Positions count from 1 in the column catalog's result: 3 is the table name, 4 the column
    // name, 5 to 9 the type, type name, size, buffer length and decimal digits. A change in the
    // column order of MY_Columns must be followed here.
    if (!SQL_SUCCEEDED(MY_BindCol(h, 3, SQL_C_CHAR, out->table, sizeof out->table, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 4, SQL_C_CHAR, out->column, sizeof out->column, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 5, SQL_C_SHORT, &out->data_type, sizeof out->data_type, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 6, SQL_C_CHAR, out->type_name, sizeof out->type_name, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 7, SQL_C_LONG, &out->column_size, sizeof out->column_size, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 8, SQL_C_LONG, &out->buffer_length, sizeof out->buffer_length,
                                  &out->buffer_length_ind)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 9, SQL_C_SHORT, &out->decimal_digits, sizeof out->decimal_digits,
                                  &out->decimal_digits_ind))) {
        STMT_full_error_copy(stmt, h);
        return false;
    }
    // The column's own row: the made-up "oid" row that the ShowOidColumn
    // setting puts in front of a table's columns is not the key column.
    while ((rc = MY_Fetch(h)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        // Leaving through the break keeps rc at a success value. That is how the tests after the
        // loop tell a found column from a list that ran out or a fetch that failed.
        if (strcmp(out->column, column) == 0) break;
    }
    if (rc == SQL_NO_DATA) {
        // Room for three names of up to CAT_NAME_BUFFER each and the fixed wording, which takes 69
        // characters of the extra 96.
        char msg[3 * CAT_NAME_BUFFER + 96];
        snprintf(msg, sizeof msg, "The column catalog has no column %s of the table %s.%s in SQLSpecialColumns",
                 column, schema, table);
        STMT_set_fullerror(stmt, kErrKeyColumn, msg, "HY000");
        return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
        STMT_full_error_copy(stmt, h);
        return false;
    }
    // The row has already been written to *out, which does not depend on the hidden statement.
    // Dropping it explicitly lets a failure to free it be reported.
    if (!inner.drop()) {
        STMT_set_error(stmt, kErrNoMemory, kFreeMsg);
        return false;
    }
    return true;
}

// The best row identifier: the primary key's columns in key order.
bool best_row(StatementClass *stmt, QResultClass *res, StatementClass *h, const SQLCHAR *catalog,
              SQLSMALLINT catalog_len, const SQLCHAR *schema, SQLSMALLINT schema_len,
              const SQLCHAR *table, SQLSMALLINT table_len, SQLUSMALLINT scope) {
    // Key rows are reported with scope 0, so a request for scope 1 or 2 succeeds with an empty
    // result set and no query is sent.
    if (scope == 1 || scope == 2) return true;
    SQLUINTEGER metadata_id = 0;
    // MY_PrimaryKeys runs on the hidden statement with the caller's raw names. The attribute is
    // carried over so that the names are interpreted there as they would be on the caller's
    // statement.
    if (!SQL_SUCCEEDED(MY_GetStmtAttr(stmt, SQL_ATTR_METADATA_ID, &metadata_id, 0, nullptr))) return false;
    if (metadata_id != 0 &&
        !SQL_SUCCEEDED(MY_SetStmtAttr(h, SQL_ATTR_METADATA_ID,
                                      reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(metadata_id)), -5))) {
        STMT_error_copy(stmt, h);
        return false;
    }
    RETCODE rc = MY_PrimaryKeys(h, catalog, catalog_len, schema, schema_len, table, table_len);
    if (!SQL_SUCCEEDED(rc)) {
        STMT_error_copy(stmt, h);
        return false;
    }
    char key_schema[CAT_NAME_BUFFER] = "", key_table[CAT_NAME_BUFFER] = "", key_column[CAT_NAME_BUFFER] = "";
    // The PKEYS_ constants count from 0 and bound columns from 1, hence the added 1.
    if (!SQL_SUCCEEDED(MY_BindCol(h, PKEYS_TABLE_SCHEM + 1, SQL_C_CHAR, key_schema, sizeof key_schema, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, PKEYS_TABLE_NAME + 1, SQL_C_CHAR, key_table, sizeof key_table, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, PKEYS_COLUMN_NAME + 1, SQL_C_CHAR, key_column, sizeof key_column, nullptr))) {
        STMT_error_copy(stmt, h);
        return false;
    }
    // Each fetch overwrites the three key buffers. describe_key_column opens a hidden statement of
    // its own, so this cursor keeps its place between the rounds. A table without a primary key
    // ends the loop at once and gives an empty result.
    while ((rc = MY_Fetch(h)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        MYLOG(DEBUG3, "%s: key column %s.%s.%s\n", kFunc, key_schema, key_table, key_column);
        ColumnRow c;
        // Described before the result row is created, so a failure here adds nothing for this
        // column. Rows of earlier key columns stay in the result.
        if (!describe_key_column(stmt, catalog, catalog_len, key_schema, key_table, key_column, &c))
            return false;
        TupleNode *row = CAT_new_row(stmt, res, kRowMsg);
        if (row == nullptr) return false;
        TupleField *f = row->tuple;
        set_tuplefield_int2(&f[SPECIAL_SCOPE], 0);
        set_tuplefield_string(&f[SPECIAL_COLUMN_NAME], c.column);
        set_tuplefield_int2(&f[SPECIAL_DATA_TYPE], c.data_type);
        set_tuplefield_string(&f[SPECIAL_TYPE_NAME], c.type_name);
        set_tuplefield_int4(&f[SPECIAL_COLUMN_SIZE], c.column_size);
        // A NULL in the column catalog stays a NULL here; writing the number would turn it into a
        // value the catalog never gave.
        if (c.buffer_length_ind == SQL_NULL_DATA) set_tuplefield_null(&f[SPECIAL_BUFFER_LENGTH]);
        else set_tuplefield_int4(&f[SPECIAL_BUFFER_LENGTH], c.buffer_length);
        if (c.decimal_digits_ind == SQL_NULL_DATA) set_tuplefield_null(&f[SPECIAL_DECIMAL_DIGITS]);
        else set_tuplefield_int2(&f[SPECIAL_DECIMAL_DIGITS], c.decimal_digits);
        // 1 marks an ordinary column; row_version writes 2 for its pseudo-column.
        set_tuplefield_int2(&f[SPECIAL_PSEUDO_COLUMN], 1);
        CAT_add_row(res, row);
    }
    // SQL_NO_DATA is the one normal end of the loop. Any other code means the key may be
    // incomplete, so it is reported as a failure.
    if (rc != SQL_NO_DATA) {
        STMT_error_copy(stmt, h);
        return false;
    }
    return true;
}

// Only whether a row comes back matters; the selected name is not read by row_version.
std::string row_version_query(ConnectionClass *conn, CAT_Mode mode, const CAT_Name &schema,
                              const CAT_Name &table) {
    std::string q;
    q.reserve(512);
    q += "SELECT c.relname FROM SYS_CATALOG.SYS_NAMESPACE u, SYS_CATALOG.SYS_CLASS c"
         " WHERE u.oid = c.relnamespace";
    CAT_append_schema_and_name(&q, conn, mode, "u.nspname", schema, "c.relname", table);
    return q;
}

// The row version: "ctid" when the table exists.
bool row_version(StatementClass *stmt, QResultClass *res, const CAT_Name &schema, const CAT_Name &table) {
    ConnectionClass *conn = SC_get_conn(stmt);
    // Without the metadata-id attribute the names are compared exactly, so an underscore or
    // percent sign in a table name is no wildcard.
    const CAT_Mode mode = stmt->options.metadata_id == 1 ? CAT_MODE_IDENTIFIER : CAT_MODE_EXACT;
    const std::string q = row_version_query(conn, mode, schema, table);
    MYLOG(DEBUG3, "%s: query = '%s'\n", kFunc, q.c_str());
    QResultClass *answer = DBC_send_guarded_query(conn, q.c_str(), 0);
    if (DBC_query_failed(answer)) {
        QR_Destructor(answer, false);
        STMT_set_fullerror(stmt, kErrQuery, kQueryMsg, "HY000");
        return false;
    }
    // The count is taken before the answer is destroyed on the next line.
    const bool found = answer->num_total_rows > 0;
    QR_Destructor(answer, false);
    // A missing table is not an error: the caller gets success and an empty result set.
    if (!found) return true;
    TupleNode *row = CAT_new_row(stmt, res, kRowMsg);
    if (row == nullptr) return false;
    // The type id is built 8 or 4 bytes wide to agree with the connection's oid width, and the
    // type lookups below all use it.
    const Oid tid = CreateOid(conn->oid_bits == 64 ? 8 : 4, kTidType);
    TupleField *f = row->tuple;
    set_tuplefield_int2(&f[SPECIAL_SCOPE], 2);
    set_tuplefield_string(&f[SPECIAL_COLUMN_NAME], "ctid");
    set_tuplefield_int2(&f[SPECIAL_DATA_TYPE], obtype_to_concise_type(conn, tid));
    set_tuplefield_string(&f[SPECIAL_TYPE_NAME], obtype_to_name(conn, tid));
    set_tuplefield_int4(&f[SPECIAL_COLUMN_SIZE], obtype_column_size(conn, tid, nullptr, -1));
    set_tuplefield_int4(&f[SPECIAL_BUFFER_LENGTH], obtype_buffer_length(conn, tid, nullptr, -1));
    set_tuplefield_int2(&f[SPECIAL_DECIMAL_DIGITS], obtype_decimal_digits(conn, tid, nullptr));
    set_tuplefield_int2(&f[SPECIAL_PSEUDO_COLUMN], 2);
    CAT_add_row(res, row);
    MYLOG(DEBUG3, "Add ctid\n");
    return true;
}

}  // namespace

// Both kinds of request share the name checks and the result shell, then split on fColType. fScope
// matters only for the best row identifier.
RETCODE MY_SpecialColumns(HSTMT hstmt, SQLUSMALLINT fColType, const SQLCHAR *szTableQualifier,
                          SQLSMALLINT cbTableQualifier, const SQLCHAR *szTableOwner,
                          SQLSMALLINT cbTableOwner, const SQLCHAR *szTableName,
                          SQLSMALLINT cbTableName, SQLUSMALLINT fScope, SQLUSMALLINT) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    // Returned as it is, without fail(), since the statement may be null and fail() reads from it.
    RETCODE rc = CAT_enter(stmt, kFunc);
    if (rc != SQL_SUCCESS) return rc;
    MYLOG(DEBUG2, "%s: stmt = %p, scnm = %p, len = %d, colType = %d\n", kFunc, (void *)stmt,
          (const void *)szTableOwner, (int)cbTableOwner, (int)fColType);
    ConnectionClass *conn = SC_get_conn(stmt);

    CAT_Name schema, table;
    // The copies serve the schema check and row_version. best_row gets the caller's original
    // arguments, because MY_PrimaryKeys takes names in that form.
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &schema) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table))
        return fail(stmt);
    short schema_len = static_cast<short>(schema.nts ? SQL_NTS : schema.len);
    if (CheckSchema(conn, schema.text, &schema_len) != SQL_SUCCESS) return fail(stmt);

    CAT_HiddenStmt keys;
    if (!alloc_hidden(stmt, &keys)) return fail(stmt);
    // Made before any catalog query, so a later failure still leaves the rows built so far on the
    // statement, where fail() finishes them.
    QResultClass *res = CAT_result_shell(stmt, kColumns, SPECIAL_FIELD_COUNT, kResultAllocMsg);
    if (res == nullptr) return fail(stmt);
    // Marks the result as built in client memory and not received from the server.
    stmt->manual_result = 1;

    if (fColType == 1) {
        if (!best_row(stmt, res, keys.stmt, szTableQualifier, cbTableQualifier, szTableOwner,
                      cbTableOwner, szTableName, cbTableName, fScope))
            return fail(stmt);
    } else if (!row_version(stmt, res, schema, table)) {
        return fail(stmt);
    }
    // The result rows are complete by now, so the outcome of freeing the hidden statement is not
    // checked.
    keys.drop();
    return CAT_exit(stmt, kFunc);
}
