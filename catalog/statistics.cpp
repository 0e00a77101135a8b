// The index catalog (MY_Statistics): the indexes of one table, one row per
// key column, named through the table's columns by their column number, with
// an optional made-up unique index on "oid" in front.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/special.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

const char *const kFunc = "MY_Statistics";
const char *const kAllocMsg = "Couldn't allocate statement for SQLStatistics result.";
const char *const kRowMsg = "Couldn't allocate memory for row in SQLStatistics";
const char *const kNoTableMsg = "No table name passed to SQLStatistics.";
const char *const kColumnsAllocMsg = "AllocStmt failed in SQLStatistics for columns.";
const char *const kIndexAllocMsg = "AllocStmt failed in SQLStatistics for indices.";
const char *const kColumnsGrowMsg = "Couldn't allocate memory for the columns in SQLStatistics";

// Entries of an index key the server reports: at most 32 column numbers.
constexpr int kKeySlots = 32;

// The entries must keep the order of the STATISTICS_ enum in special.h, because the rows are
// filled through those indexes.
const CAT_ColumnDesc kColumns[STATISTICS_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128},
    {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128},
    {"NON_UNIQUE", OB_TYPE_INT2, 2},
    {"INDEX_QUALIFIER", OB_TYPE_VARCHAR, 128},
    {"INDEX_NAME", OB_TYPE_VARCHAR, 128},
    {"TYPE", OB_TYPE_INT2, 2},
    {"ORDINAL_POSITION", OB_TYPE_INT2, 2},
    {"COLUMN_NAME", OB_TYPE_VARCHAR, 128},
    {"ASC_OR_DESC", OB_TYPE_CHAR, 1},
    {"CARDINALITY", OB_TYPE_INT4, 4},
    {"PAGES", OB_TYPE_INT4, 4},
    {"FILTER_CONDITION", OB_TYPE_VARCHAR, 128},
};

// One column of a table the index query may name: the table by schema and
// name, the column by its number in the table (dropped columns keep their
// numbers, so a position among the live columns would not do).
struct TableCol {
    char schema[CAT_NAME_BUFFER];
    char table[CAT_NAME_BUFFER];
    char column[CAT_NAME_BUFFER];
    // Signed 16 bits, the same type as the entries of an index key, so that FindColName can
    // compare them directly.
    int16_t number;
};

// The name of column `number` of schema.table, NULL when the list has none.
const char *FindColName(const std::vector<TableCol> &cols, const char *schema, const char *table,
                        int16_t number) {
    // A plain scan that compares the number first and the strings only on a match. With column 2
    // dropped, the list holds the numbers 1 and 3, and a key entry of 3 finds the second element.
    // The returned pointer leads into the vector, so it holds only while the vector is unchanged.
    for (const TableCol &c : cols) {
        if (c.number == number && strcmp(c.table, table) == 0 && strcmp(c.schema, schema) == 0)
            return c.column;
    }
    return nullptr;
}

// One answer row of the index query.
struct IndexRow {
    char schema[CAT_NAME_BUFFER];
    SQLLEN schema_ind;
    char table[CAT_NAME_BUFFER];
    SQLLEN table_ind;
    char index[CAT_NAME_BUFFER];
    SQLLEN index_ind;
    // 32 slots of 2 bytes, 64 bytes in all. A zero ends the key early; a key that uses all the
    // slots has no terminator, so readers must also stop at kKeySlots.
    int16_t key[kKeySlots];
    // Flags arrive as text. unique and clustered are read through setting_on, while hasrules is
    // compared with the character '1'.
    char unique[10];
    char clustered[10];
    char am[128];
    char hasrules[10];
};

// Goes by the leading number: "1" is on; "0", an empty string and text without leading digits are
// off.
bool setting_on(const char *text) { return atoi(text) != 0; }

// The conditions both queries share: schema, table, search path.
void append_table_conditions(std::string *q, const ConnectionClass *conn, CAT_Mode mode,
                             const char *schema, size_t schema_len, const char *table,
                             size_t table_len) {
    // Without a schema this condition is left out, but the search path is still applied below. The
    // aliases n and d are fixed here, so both queries must use them for the namespace and the
    // table.
    if (schema != nullptr && schema_len > 0)
        CAT_append_name_condition(q, conn, mode, "n.nspname", schema, schema_len);
    CAT_append_name_condition(q, conn, mode, "d.relname", table, table_len);
    CAT_append_search_path(q, conn, "n.nspname");
}

// Produces one row per live user column. System columns have numbers below 1 and are left out,
// which is why MY_Statistics names the oid column itself. The order of the selected columns is the
// one read_columns binds: schema, table, number, name.
std::string columns_query(const ConnectionClass *conn, CAT_Mode mode, const char *schema,
                          size_t schema_len, const char *table, size_t table_len) {
    std::string q;
    q.reserve(1024);
    q += "SELECT n.nspname, d.relname, a.attnum, a.attname"
         " FROM SYS_CATALOG.SYS_ATTRIBUTE a, SYS_CATALOG.SYS_CLASS d, SYS_CATALOG.SYS_NAMESPACE n"
         " WHERE n.oid = d.relnamespace AND d.oid = a.attrelid AND a.attnum > 0"
         " AND (NOT a.attisdropped)";
    append_table_conditions(&q, conn, mode, schema, schema_len, table, table_len);
    q += " ORDER BY n.nspname, d.relname, a.attnum";
    return q;
}

// Failure: logged, the statement's error logged, -1. A result set made
// before the failure stays with the statement, finished, so that its rows
// can be read and the next recycle frees it (a statement never executed
// before would otherwise keep it past the recycle).
RETCODE fail(StatementClass *stmt) {
    // Comes before the error is logged and returned, so that rows already built remain readable.
    // Its own return value is not used, since the caller must see SQL_ERROR.
    if (stmt->result != nullptr) CAT_exit(stmt, kFunc);
    MYLOG(ERROR, "%s: EXIT, %s, stmt = %p\n", kFunc, "error", (void *)stmt);
    STMT_log_error(kFunc, "", stmt);
    return SQL_ERROR;
}

// Moves the diagnostic from the hidden statement to the caller's before the hidden one goes away,
// then ends as fail() does. full selects which of the two copy routines is used.
RETCODE fail_from_hidden(StatementClass *stmt, StatementClass *hidden, bool full) {
    if (full) STMT_full_error_copy(stmt, hidden);
    else STMT_error_copy(stmt, hidden);
    return fail(stmt);
}

// Sets the out-of-memory state HY001 on the caller's statement; msg says which of the two hidden
// statements could not be made.
bool alloc_hidden(StatementClass *stmt, CAT_HiddenStmt *out, const char *msg) {
    if (out->alloc(stmt)) return true;
    STMT_set_fullerror(stmt, 45001, msg, "HY001");
    return false;
}

// Reads the columns of the tables the index query may name into *cols.
// False with the diagnostic on stmt.
bool read_columns(StatementClass *stmt, CAT_Mode mode, const char *schema, size_t schema_len,
                  const CAT_Name &table, std::vector<TableCol> *cols) {
    ConnectionClass *conn = SC_get_conn(stmt);
    CAT_HiddenStmt hidden;
    if (!alloc_hidden(stmt, &hidden, kColumnsAllocMsg)) return false;
    StatementClass *h = hidden.stmt;
    const std::string q = columns_query(conn, mode, schema, schema_len, table.text,
                                        static_cast<size_t>(table.len));
    MYLOG(DEBUG3, "%s: columns query = '%s'\n", kFunc, q.c_str());
    if (!SQL_SUCCEEDED(DBC_exec_guarded(h, q.c_str()))) {
        // fail() has already run inside this helper when it returns, so MY_Statistics answers
        // false with a bare SQL_ERROR and does not call fail() again.
        fail_from_hidden(stmt, h, true);
        return false;
    }
    // One buffer serves all rows: it is bound once, every fetch overwrites it, and push_back below
    // stores a copy.
    TableCol c;
    memset(&c, 0, sizeof c);
    if (!SQL_SUCCEEDED(MY_BindCol(h, 1, SQL_C_CHAR, c.schema, sizeof c.schema, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 2, SQL_C_CHAR, c.table, sizeof c.table, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 3, SQL_C_SHORT, &c.number, sizeof c.number, nullptr)) ||
        !SQL_SUCCEEDED(MY_BindCol(h, 4, SQL_C_CHAR, c.column, sizeof c.column, nullptr))) {
        fail_from_hidden(stmt, h, false);
        return false;
    }
    // Room for every row the answer holds at once; more rows than it said
    // (a cursor read in blocks) grow the list geometrically.
    const QResultClass *r = SC_get_Result(h);
    // A count of 0 or less, or one above 65536, skips the reservation, and the list then grows as
    // rows arrive. The upper bound keeps one large count from claiming a large block ahead of
    // time.
    if (r != nullptr && r->num_total_rows > 0 && r->num_total_rows <= 65536) {
        try {
            cols->reserve(static_cast<size_t>(r->num_total_rows));
        } catch (const std::bad_alloc &) {
            // The exception ends here as an ordinary diagnostic, so it does not travel out through
            // the calling functions.
            STMT_set_fullerror(stmt, 45001, kColumnsGrowMsg, "HY001");
            fail(stmt);
            return false;
        }
    }
    RETCODE rc;
    while ((rc = MY_Fetch(h)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        MYLOG(DEBUG3, "%s: table_name = '%s', column_name = '%s'\n", kFunc, c.table, c.column);
        try {
            cols->push_back(c);
        } catch (const std::bad_alloc &) {
            STMT_set_fullerror(stmt, 45001, kColumnsGrowMsg, "HY001");
            fail(stmt);
            return false;
        }
    }
    // A list cut short by an error would make existing columns look missing later, so anything but
    // SQL_NO_DATA fails the call.
    if (rc != SQL_NO_DATA) {
        fail_from_hidden(stmt, h, true);
        return false;
    }
    return true;
}

bool bind_index_row(StatementClass *h, IndexRow *a) {
    // The entries follow the select list of STAT_index_query one by one, from schema to hasrules;
    // its ninth column, the repeated schema, is not bound. The IndexRow must stay at the same
    // address for as long as rows are fetched into it.
    const CAT_Bind binds[] = {
        {SQL_C_CHAR, a->schema, sizeof a->schema, &a->schema_ind},
        {SQL_C_CHAR, a->table, sizeof a->table, &a->table_ind},
        {SQL_C_CHAR, a->index, sizeof a->index, &a->index_ind},
        // The key vector: its numbers as 16-bit integers, 32 of them.
        {SQL_C_DEFAULT, a->key, sizeof a->key, nullptr},
        {SQL_C_CHAR, a->unique, sizeof a->unique, nullptr},
        {SQL_C_CHAR, a->clustered, sizeof a->clustered, nullptr},
        {SQL_C_CHAR, a->am, sizeof a->am, nullptr},
        {SQL_C_CHAR, a->hasrules, sizeof a->hasrules, nullptr},
    };
    return CAT_bind_answer(h, binds, sizeof binds / sizeof binds[0]);
}

// A fetched text, "" for NULL.
const char *text_or_empty(const char *buf, SQLLEN ind) { return ind == SQL_NULL_DATA ? "" : buf; }

// Sets the six fields that are the same in every row. The caller must fill the other seven:
// schema, table, uniqueness, index name, type, position and column name.
void fill_common(TupleField *f, const char *cat) {
    set_tuplefield_string(&f[STATISTICS_TABLE_CAT], cat);
    set_tuplefield_string(&f[STATISTICS_INDEX_QUALIFIER], "");
    set_tuplefield_string(&f[STATISTICS_ASC_OR_DESC], "A");
    set_tuplefield_null(&f[STATISTICS_CARDINALITY]);
    set_tuplefield_null(&f[STATISTICS_PAGES]);
    set_tuplefield_null(&f[STATISTICS_FILTER_CONDITION]);
}

}  // namespace

std::string STAT_index_query(const ConnectionClass *conn, CAT_Mode mode, const char *schema,
                             size_t schema_len, const char *table, size_t table_len) {
    std::string q;
    q.reserve(1024);
    // SYS_CLASS is joined twice: d is the table and c the index on it. The name conditions
    // therefore apply to d, while the index name and access method come through c.
    q += "SELECT n.nspname, d.relname, c.relname, i.indkey, i.indisunique, i.indisclustered,"
         " a.amname, c.relhasrules, n.nspname"
         " FROM SYS_CATALOG.SYS_INDEX i, SYS_CATALOG.SYS_CLASS c, SYS_CATALOG.SYS_CLASS d,"
         " SYS_CATALOG.SYS_AM a, SYS_CATALOG.SYS_NAMESPACE n"
         " WHERE n.oid = d.relnamespace AND d.oid = i.indrelid AND i.indexrelid = c.oid"
         " AND c.relam = a.oid";
    append_table_conditions(&q, conn, mode, schema, schema_len, table, table_len);
    // The newest version is tested first, because 7.1.0 would also pass the second test. A 7.1.0
    // server gets three partition kinds, 6.1.1 up to 7.1.0 gets two, and anything older gets no
    // condition.
    if (CAT_version_ge(conn, 7, 1, 0)) q += " AND c.relparttyp IN('g', 't', 'n')";
    else if (CAT_version_ge(conn, 6, 1, 1)) q += " AND c.relparttyp IN('t', 'n')";
    // Descending order on indisprimary puts the primary key's index in front, and the fetch loop
    // keeps the server's order.
    q += " ORDER BY i.indisprimary desc, i.indisunique, n.nspname, c.relname";
    return q;
}

// Runs two queries in turn: the table's columns first, then its indexes, whose keys hold only
// column numbers. Each index row is then spread over one result row per key column.
RETCODE MY_Statistics(HSTMT hstmt, const SQLCHAR *, SQLSMALLINT, const SQLCHAR *szTableOwner,
                      SQLSMALLINT cbTableOwner, const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                      SQLUSMALLINT fUnique, SQLUSMALLINT) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    // A refusal is returned unchanged, without fail(), which would read from a statement that may
    // be null.
    RETCODE rc = CAT_enter(stmt, kFunc);
    if (rc != SQL_SUCCESS) return rc;
    ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG2, "%s: stmt = %p, scnm = %p, len = %d\n", kFunc, (void *)stmt, (const void *)szTableOwner,
          (int)cbTableOwner);

    CAT_Name schema, table;
    if (!CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &schema) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &table))
        return fail(stmt);
    short schema_len = static_cast<short>(schema.nts ? SQL_NTS : schema.len);
    if (CheckSchema(conn, schema.text, &schema_len) != SQL_SUCCESS) return fail(stmt);

    // Built before the table name is checked, so even a refused empty name leaves a finished,
    // empty result set on the statement beside the error.
    QResultClass *res = CAT_result_shell(stmt, kColumns, STATISTICS_FIELD_COUNT, kAllocMsg);
    if (res == nullptr) return fail(stmt);

    if (table.len == 0) {
        STMT_set_fullerror(stmt, 65000, kNoTableMsg, "HY000");
        return fail(stmt);
    }
    const CAT_Mode mode = stmt->options.metadata_id == 1 ? CAT_MODE_IDENTIFIER : CAT_MODE_EXACT;
    size_t qualifier_len = 0;
    // The same schema goes into both queries. If they differed, the index query could name a table
    // whose columns were not read.
    const char *qualifier = CAT_schema_for_query(conn, schema, table, &qualifier_len);

    std::vector<TableCol> cols;
    // The whole column list is in memory before the index query starts, so names can be looked up
    // without another query per key column.
    if (!read_columns(stmt, mode, qualifier, qualifier_len, table, &cols)) return SQL_ERROR;

    CAT_HiddenStmt hidden;
    if (!alloc_hidden(stmt, &hidden, kIndexAllocMsg)) return fail(stmt);
    StatementClass *h = hidden.stmt;
    const std::string q = STAT_index_query(conn, mode, qualifier, qualifier_len, table.text,
                                           static_cast<size_t>(table.len));
    MYLOG(DEBUG3, "%s: index query = '%s'\n", kFunc, q.c_str());
    if (!SQL_SUCCEEDED(DBC_exec_guarded(h, q.c_str()))) return fail_from_hidden(stmt, h, true);

    IndexRow a;
    memset(&a, 0, sizeof a);
    if (!bind_index_row(h, &a)) return fail_from_hidden(stmt, h, false);
    // Set after the binding and before the first fetch: when the table has no index, nothing
    // overwrites it and the oid row below can still be added.
    strcpy(a.hasrules, "0");
    // Fetched ahead of the loop because the made-up oid row takes its schema, table name and rules
    // flag from the first index row. The loop then starts with that row still in the buffers.
    rc = MY_Fetch(h);
    MYLOG(DEBUG3, "%s: index_query fetch return %d.\n", kFunc, (int)rc);

    const char *cat = conn->connInfo.database;
    // When this setting is off, every row is reported as non-unique, the made-up one included.
    const bool unique_index = conn->connInfo.drivers.unique_index != 0;
    if (a.hasrules[0] != '1' && setting_on(conn->connInfo.show_oid_column) &&
        setting_on(conn->connInfo.fake_oid_index)) {
        const bool have_row = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
        TupleNode *row = CAT_new_row(stmt, res, kRowMsg);
        if (row == nullptr) return fail(stmt);
        TupleField *f = row->tuple;
        fill_common(f, cat);
        // With no index row there is nothing to take the names from, so schema and table are empty
        // strings.
        set_tuplefield_string(&f[STATISTICS_TABLE_SCHEM], have_row ? text_or_empty(a.schema, a.schema_ind) : "");
        set_tuplefield_string(&f[STATISTICS_TABLE_NAME], have_row ? text_or_empty(a.table, a.table_ind) : "");
        set_tuplefield_int2(&f[STATISTICS_NON_UNIQUE], unique_index ? 0 : 1);
        // For a table passed as ORDERS this gives ORDERS_idx_fake_oid. It uses the name from the
        // call, which is available even when no index was fetched.
        const std::string name = std::string(table.text, static_cast<size_t>(table.len)) + "_idx_fake_oid";
        set_tuplefield_string(&f[STATISTICS_INDEX_NAME], name.c_str());
        set_tuplefield_int2(&f[STATISTICS_TYPE], 3);
        set_tuplefield_int2(&f[STATISTICS_ORDINAL_POSITION], 1);
        set_tuplefield_string(&f[STATISTICS_COLUMN_NAME], "oid");
        CAT_add_row(res, row);
    }

    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        const bool unique = setting_on(a.unique);
        // 1 takes every index and 0 only the unique ones. For other values no row is added, yet
        // the answer is still read to its end, so a fetch error is reported all the same.
        if (fUnique == 1 || (fUnique == 0 && unique)) {
            const char *row_schema = text_or_empty(a.schema, a.schema_ind);
            const char *row_table = text_or_empty(a.table, a.table_ind);
            // The clustered flag wins over the access method: a clustered hash index gives 1, a
            // plain hash index 2, and the rest 3. Only the first four characters of the method
            // name are compared.
            const int16_t type = setting_on(a.clustered) ? 1 : (strncmp(a.am, "hash", 4) == 0 ? 2 : 3);
            // A key of 3, 1, 0 gives two rows: position 1 for column number 3 and position 2 for
            // column number 1. The slot test comes first, so a full key is not read past its last
            // entry.
            for (int k = 0; k < kKeySlots && a.key[k] != 0; k++) {
                const int16_t number = a.key[k];
                TupleNode *row = CAT_new_row(stmt, res, kRowMsg);
                if (row == nullptr) return fail(stmt);
                TupleField *f = row->tuple;
                fill_common(f, cat);
                set_tuplefield_string(&f[STATISTICS_TABLE_SCHEM], row_schema);
                set_tuplefield_string(&f[STATISTICS_TABLE_NAME], row_table);
                // 0 needs both a unique index and the setting switched on; either one missing
                // gives 1.
                set_tuplefield_int2(&f[STATISTICS_NON_UNIQUE], !unique_index || !unique ? 1 : 0);
                set_tuplefield_string(&f[STATISTICS_INDEX_NAME], text_or_empty(a.index, a.index_ind));
                set_tuplefield_int2(&f[STATISTICS_TYPE], type);
                set_tuplefield_int2(&f[STATISTICS_ORDINAL_POSITION], static_cast<int16_t>(k + 1));
                // The two negative cases must come before the lookup, since the column list holds
                // only numbers above 0.
                if (number == -2) {
                    MYLOG(DEBUG3, "%s: column %d is oid\n", kFunc, (int)number);
                    set_tuplefield_string(&f[STATISTICS_COLUMN_NAME], "oid");
                } else if (number < 0) {
                    MYLOG(DEBUG3, "%s: column %d is unknown\n", kFunc, (int)number);
                    set_tuplefield_string(&f[STATISTICS_COLUMN_NAME], "UNKNOWN");
                } else if (const char *name = FindColName(cols, row_schema, row_table, number)) {
                    MYLOG(DEBUG3, "%s: column %d is '%s'\n", kFunc, (int)number, name);
                    set_tuplefield_string(&f[STATISTICS_COLUMN_NAME], name);
                } else {
                    MYLOG(DEBUG3, "%s: column %d of '%s' not found\n", kFunc, (int)number, row_table);
                    // The row is kept with a NULL name instead of being skipped, so the positions
                    // of the key's other columns still run without a gap.
                    set_tuplefield_null(&f[STATISTICS_COLUMN_NAME]);
                }
                CAT_add_row(res, row);
            }
        }
        // Overwrites all bound buffers, so nothing may hold on to row_schema or row_table beyond
        // this point.
        rc = MY_Fetch(h);
    }
    // After a failed fetch the rows built so far stay on the statement, but the call itself
    // returns SQL_ERROR.
    if (rc != SQL_NO_DATA) return fail_from_hidden(stmt, h, true);
    hidden.drop();
    MYLOG(DEBUG2, "%s: EXIT, %s, stmt = %p\n", kFunc, "success", (void *)stmt);
    return CAT_exit(stmt, kFunc);
}
