// The table list (MY_Tables): the tables and views a schema pattern, a name
// pattern and a list of types find, or one of the three enumerations
// (catalog, schemas, table types).
#include "catalog/tables.h"

#include <strings.h>

#include <cctype>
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
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuple.h"

namespace {

// Turns one catalog call into a result set on the caller's statement, either from constants and
// the connection's database name or from a query run on a hidden statement. MY_Tables copies and
// checks the arguments, picks the kind of call, runs and binds the query, and then fetches each
// answer into one AnswerRow and copies it through a RowBuilder. The type request acts twice:
// table_query uses it to decide about system schemas, row_type to drop and label rows. The server
// version tests in the two query builders, bind_answer and the result's column count must stay in
// step.
const char kFunc[] = "MY_Tables";
const char kAllocMsg[] = "Couldn't allocate statement for SQLTables result.";
const char kRowMsg[] = "Couldn't allocate memory for row in SQLTables";

// The object id of the system catalog's schema.
constexpr uint64_t kSystemNamespace = 11;

// Rows are filled by the TABLES_* indexes, so the order here must match them. Older servers get
// only the first 5 or 6 entries, which is why the version-dependent columns come last.
const CAT_ColumnDesc kColumns[TABLES_FIELD_COUNT] = {
    {"TABLE_CAT", OB_TYPE_VARCHAR, 128},  {"TABLE_SCHEM", OB_TYPE_VARCHAR, 128},
    {"TABLE_NAME", OB_TYPE_VARCHAR, 128}, {"TABLE_TYPE", OB_TYPE_VARCHAR, 128},
    {"REMARKS", OB_TYPE_VARCHAR, 254},    {"HAS_PARTITON", OB_TYPE_INT2, 2},
    {"IS_ENCRYPTED", OB_TYPE_INT2, 2},
};

// These three texts are both the words parse_type_list looks for and the values written to
// TABLE_TYPE, so changing one changes both.
const char kTypeTable[] = "TABLE";
const char kTypeView[] = "VIEW";
const char kTypeSystem[] = "SYSTEM TABLE";

// The types a call asks for.
struct TypeRequest {
    // All three may stay false: a list holding only "SYNONYM" sets nothing, and row_type then
    // drops each row, giving an empty result rather than an error.
    bool system = false;
    bool tables = false;
    bool views = false;
};

enum class Enumeration { None, Catalog, Schema, TableType };

// Reads the table-type argument: NULL (or SQL_NULL_DATA) gives an absent
// list; SQL_NTS reads to the NUL; a count reads that many bytes (up to a NUL
// among them). Another negative length is refused (HY090).
bool copy_type_list(StatementClass *stmt, const SQLCHAR *arg, SQLSMALLINT len, std::string *out,
                    bool *given) {
    out->clear();
    *given = arg != nullptr && len != SQL_NULL_DATA;
    if (!*given) return true;
    const char *s = reinterpret_cast<const char *>(arg);
    if (len == SQL_NTS) {
        out->assign(s);
    } else if (len < 0) {
        STMT_set_fullerror(stmt, CAT_ERR_NAME_LENGTH,
                           "Invalid string or buffer length of the table type list", "HY090");
        return false;
    } else {
        // A length of 0 gives an empty list that still counts as given; MY_Tables then asks for
        // tables and views, as for an absent one.
        out->assign(s, strnlen(s, static_cast<size_t>(len)));
    }
    return true;
}

// Splits the list at "," (empty pieces are no entries) and recognises each
// entry by its beginning, letter case ignored, after blanks and one
// apostrophe. The list is read whole, never cut at a buffer's size (a cut
// could turn the last entry into another word); a list of more entries
// than allowed is refused rather than read in part. False (HY090 on the
// statement) then.
bool parse_type_list(StatementClass *stmt, const std::string &list, TypeRequest *req) {
    int entries = 0;
    size_t pos = 0;
    // Setting pos to one past the separator ends the loop after the last piece. In "TABLE,,VIEW"
    // (11 bytes) the pieces are 0 to 5, an empty one at 6, and 7 to 11; pos then becomes 12 and
    // the loop stops.
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        if (end > pos) {
            // Unknown and repeated words count too: the 32nd non-empty piece is still read, the
            // 33rd refuses the list.
            if (++entries > TABLES_MAX_TYPE_ENTRIES) {
                char msg[96];
                snprintf(msg, sizeof msg, "The table type list has more than %d entries",
                         TABLES_MAX_TYPE_ENTRIES);
                STMT_set_fullerror(stmt, CAT_ERR_NAME_LENGTH, msg, "HY090");
                return false;
            }
            size_t i = pos;
            while (i < end && isspace(static_cast<unsigned char>(list[i]))) i++;
            // A closing apostrophe needs no step of its own: " 'VIEW'" becomes "VIEW'" here, which
            // still begins with VIEW.
            if (i < end && list[i] == '\'') i++;
            const char *entry = list.data() + i;
            const size_t n = end - i;
            auto starts = [&](const char *word) {
                // The entry is not NUL-terminated at its end, so its length is tested first;
                // otherwise the comparison could run on into the next entry.
                const size_t w = strlen(word);
                return n >= w && strncasecmp(entry, word, w) == 0;
            };
            // None of the three words begins another, so an entry sets at most one flag. "SYSTEM"
            // alone is shorter than "SYSTEM TABLE" and sets none.
            if (starts(kTypeSystem)) req->system = true;
            else if (starts(kTypeTable)) req->tables = true;
            else if (starts(kTypeView)) req->views = true;
        }
        pos = end + 1;
    }
    return true;
}

RETCODE fail_from_hidden(StatementClass *stmt, StatementClass *hidden, bool full) {
    return CAT_fail_from_hidden(stmt, hidden, full, kFunc);
}

// Adds conditions that start with AND, so the query must already have a WHERE condition. The
// underscore is escaped because LIKE takes a bare one for any character: "SYS_%" would also hide a
// schema named SYSADM. The 6 is the byte count of SYS\_% after C++ has read the doubled backslash.
void append_system_schema_exclusion(std::string *q, const ConnectionClass *conn) {
    q->append(" AND SYS_NAMESPACE.nspname NOT LIKE ");
    CAT_append_literal(q, conn, "SYS\\_%", 6);
    q->append(" ESCAPE ");
    CAT_append_literal(q, conn, "\\", 1);
    q->append(" AND SYS_NAMESPACE.nspname != 'INFORMATION_SCHEMA'");
}

// Lists each schema holding at least one table or view, once. The nulls keep nspname in second
// place and the column count equal to table_query's, so bind_answer serves both queries. System
// schemas are left out here whatever ShowSystemTables says.
std::string schema_query(const ConnectionClass *conn) {
    std::string q;
    q.reserve(512);
    q.append("SELECT DISTINCT null, nspname, null, null");
    if (CAT_version_ge(conn, 6, 1, 1)) q.append(", null");
    if (CAT_version_ge(conn, 6, 1, 3)) q.append(", null");
    q.append(" FROM SYS_CATALOG.SYS_CLASS, SYS_CATALOG.SYS_NAMESPACE WHERE relkind IN ('r','R','v')");
    append_system_schema_exclusion(&q, conn);
    q.append(" AND SYS_NAMESPACE.oid = relnamespace ORDER BY nspname");
    return q;
}

// Text that does not begin with a number, an empty one included, reads as 0 and so counts as off.
bool setting_on(const char *text) { return atoi(text) != 0; }

// Builds the list query; its select list must keep the order in which bind_answer binds. Types are
// not part of the conditions, apart from the system schemas, so a call for views alone still
// fetches tables and leaves row_type to drop them.
std::string table_query(ConnectionClass *conn, CAT_Mode mode, const CAT_Name &owner,
                        const CAT_Name &name, const TypeRequest &req) {
    std::string q;
    q.reserve(1024);
    q.append("SELECT relname, nspname, relkind, relnamespace");
    if (CAT_version_ge(conn, 6, 1, 1)) q.append(", SYS_CLASS.relparttyp");
    // This test must come before the 6.1.3 one, which a 7.1.1 server also passes. The case
    // expression turns the letter into 0 or 1, the form MY_Tables compares with '1'.
    if (CAT_version_ge(conn, 7, 1, 1))
        q.append(", (case SYS_CLASS.relisencrypted when 'n' then 0 else 1 end) as relisencrypted");
    else if (CAT_version_ge(conn, 6, 1, 3))
        q.append(", SYS_CLASS.relisencrypted");
    q.append(" FROM SYS_CATALOG.SYS_CLASS, SYS_CATALOG.SYS_NAMESPACE");
    q.append(" WHERE SYS_NAMESPACE.oid = relnamespace AND relkind IN ('r','R','v')");
    CAT_append_schema_and_name(&q, conn, mode, "nspname", owner, "relname", name);
    // Either the setting or a request for system tables lifts the exclusion. It covers more
    // schemas than the one row_type labels as system, so tables of another SYS_ schema can then
    // appear as TABLE.
    if (!setting_on(conn->connInfo.show_system_tables) && !req.system)
        append_system_schema_exclusion(&q, conn);
    if (CAT_version_ge(conn, 6, 1, 1)) q.append(" AND SYS_CLASS.relparttyp IN('t', 'n')");
    q.append(" ORDER BY relkind, nspname, relname");
    return q;
}

// One answer row of the hidden query.
struct AnswerRow {
    // The hidden statement writes into these members on each fetch, so the object must stay in
    // place while rows are read. The two flag buffers hold one character and its NUL.
    char table_name[CAT_NAME_BUFFER];
    char table_owner[CAT_NAME_BUFFER];
    char relkind[128];
    uint64_t relnamespace;
    char partition_type[2];
    char is_encrypted[2];
    SQLLEN ind[6];
};

bool bind_answer(StatementClass *h, const ConnectionClass *conn, AnswerRow *a) {
    // The namespace id is read whole: an id past 2^31 must not fail the
    // fetch, only 11 matters.
    const CAT_Bind binds[] = {
        {SQL_C_CHAR, a->table_name, sizeof a->table_name, &a->ind[0]},
        {SQL_C_CHAR, a->table_owner, sizeof a->table_owner, &a->ind[1]},
        {SQL_C_CHAR, a->relkind, sizeof a->relkind, &a->ind[2]},
        {SQL_C_UBIGINT, &a->relnamespace, sizeof a->relnamespace, &a->ind[3]},
        {SQL_C_CHAR, a->partition_type, sizeof a->partition_type, &a->ind[4]},
        {SQL_C_CHAR, a->is_encrypted, sizeof a->is_encrypted, &a->ind[5]},
    };
    // Must equal the number of columns both query builders select for the same server: 4, then 5
    // from 6.1.1 and 6 from 6.1.3.
    size_t count = 4;
    if (CAT_version_ge(conn, 6, 1, 1)) count = 5;
    if (CAT_version_ge(conn, 6, 1, 3)) count = 6;
    return CAT_bind_answer(h, binds, count);
}

// A row of the result: fields set in order; false (with the row message)
// when memory runs out.
class RowBuilder {
public:
    // A failed allocation is only remembered: the setters then do nothing and add returns false,
    // so callers check once, at add.
    RowBuilder(StatementClass *stmt, QResultClass *res) : stmt_(stmt), res_(res) {
        row_ = CAT_new_row(stmt, res, kRowMsg);
        ok_ = row_ != nullptr;
    }
    // Frees a row that was not handed over, on any early exit. It reads num_fields from the
    // result, which must therefore outlive the builder.
    ~RowBuilder() {
        if (row_) TL_free_node(row_, res_->num_fields);
    }
    // A null text leaves the field as the new row had it and is no failure. After one failed
    // setter the later ones are skipped, so the failure is kept until add.
    void str(int col, const char *v) {
        if (ok_ && v) ok_ = set_tuplefield_string(&row_->tuple[col], v) != 0;
    }
    void i2(int col, int16_t v) {
        if (ok_) ok_ = set_tuplefield_int2(&row_->tuple[col], v) != 0;
    }
    bool add() {
        if (!row_) return false;
        if (!ok_) {
            STMT_set_fullerror(stmt_, 45001, kRowMsg, "HY001");
            return false;
        }
        CAT_add_row(res_, row_);
        // The result owns the row from here on; without this reset the destructor would free it a
        // second time.
        row_ = nullptr;
        return true;
    }

private:
    StatementClass *stmt_;
    QResultClass *res_;
    TupleNode *row_ = nullptr;
    bool ok_ = false;
};

// The type of an answer row, or nullptr when the call does not ask for it.
// A row is listed only under a type the call asked for: a view of the
// system catalog's schema is a system table, so a call asking for views
// alone (with ShowSystemTables on) does not list it.
const char *row_type(const AnswerRow &a, const TypeRequest &req) {
    if (a.relnamespace == kSystemNamespace) return req.system ? kTypeSystem : nullptr;
    if (a.relkind[0] == 'v') return req.views ? kTypeView : nullptr;
    // Both queries admit only 'r', 'R' and 'v', so what remains here is a table.
    return req.tables ? kTypeTable : nullptr;
}

}  // namespace

RETCODE MY_Tables(HSTMT hstmt, const SQLCHAR *szTableQualifier, SQLSMALLINT cbTableQualifier,
                  const SQLCHAR *szTableOwner, SQLSMALLINT cbTableOwner,
                  const SQLCHAR *szTableName, SQLSMALLINT cbTableName,
                  const SQLCHAR *szTableType, SQLSMALLINT cbTableType) {
    auto *stmt = static_cast<StatementClass *>(hstmt);
    RETCODE rc = CAT_enter(stmt, kFunc);
    if (rc != SQL_SUCCESS) return rc;
    ConnectionClass *conn = SC_get_conn(stmt);
    // An owner passed with a byte count may lack a NUL, so the precision bounds the read. For
    // SQL_NTS the precision is 0 and only the length is logged.
    MYLOG(DEBUG2, "%s: owner '%.*s' (%d)\n", kFunc, cbTableOwner > 0 ? (int)cbTableOwner : 0,
          szTableOwner ? reinterpret_cast<const char *>(szTableOwner) : "", (int)cbTableOwner);

    const CAT_Mode mode = stmt->options.metadata_id == 1 ? CAT_MODE_IDENTIFIER : CAT_MODE_PATTERN;
    const bool patterns = mode == CAT_MODE_PATTERN;
    CAT_Name catalog, owner, name;
    std::string types;
    bool types_given = false;
    // The chain stops at the first argument refused. The catalog serves only to recognise the
    // enumerations below; it does not filter the list.
    if (!CAT_copy_name(stmt, "catalog", szTableQualifier, cbTableQualifier, &catalog) ||
        !CAT_copy_name(stmt, "schema", szTableOwner, cbTableOwner, &owner, patterns) ||
        !CAT_copy_name(stmt, "table", szTableName, cbTableName, &name, patterns) ||
        !copy_type_list(stmt, szTableType, cbTableType, &types, &types_given)) {
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }
    // CheckSchema takes the length by address, so it gets a copy and owner.len stays as read.
    short owner_len = static_cast<short>(owner.nts ? SQL_NTS : owner.len);
    if (CheckSchema(conn, owner.text, &owner_len) != SQL_SUCCESS) return SQL_ERROR;

    Enumeration what = Enumeration::None;
    // The raw pointers are tested because a NULL argument is not an empty one: catalog "%" with a
    // NULL name is an ordinary list. So is "%" for both catalog and owner, since each enumeration
    // needs the other of the two empty.
    if (szTableQualifier && szTableOwner && szTableName && name.len == 0) {
        if (strcmp(catalog.text, "%") == 0 && owner.len == 0) what = Enumeration::Catalog;
        else if (strcmp(owner.text, "%") == 0 && catalog.len == 0) what = Enumeration::Schema;
        else if (types_given && types == "%" && owner.len == 0 && catalog.len == 0)
            what = Enumeration::TableType;
    }

    TypeRequest req;
    // Enumerations leave the type list unparsed, so its entry limit does not apply to them.
    if (what == Enumeration::None) {
        if (types.empty()) {
            req.tables = req.views = true;
        } else if (!parse_type_list(stmt, types, &req)) {
            STMT_log_error(kFunc, "", stmt);
            return SQL_ERROR;
        }
    }

    CAT_HiddenStmt hidden;
    if (!hidden.alloc(stmt)) {
        STMT_set_fullerror(stmt, 45001, kAllocMsg, "HY001");
        return SQL_ERROR;
    }
    StatementClass *h = hidden.stmt;

    AnswerRow a;
    memset(&a, 0, sizeof a);
    const bool queried = what == Enumeration::None || what == Enumeration::Schema;
    if (queried) {
        std::string query =
            what == Enumeration::Schema ? schema_query(conn) : table_query(conn, mode, owner, name, req);
        MYLOG(DEBUG3, "%s: query = '%s'\n", kFunc, query.c_str());
        rc = DBC_exec_guarded(h, query.c_str());
        if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
        const QResultClass *r = SC_get_Result(h);
        // The retry swaps only the owner and keeps mode, name and types. It runs before
        // bind_answer, so the binding belongs to whichever answer is fetched.
        if (what == Enumeration::None && r != nullptr && r->num_total_rows == 0 &&
            CAT_public_retry_applies(conn, owner)) {
            const CAT_Name pub = CAT_public_schema();
            query = table_query(conn, mode, pub, name, req);
            MYLOG(DEBUG3, "%s: query = '%s'\n", kFunc, query.c_str());
            rc = DBC_exec_guarded(h, query.c_str());
            if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
        }
        if (!bind_answer(h, conn, &a)) return fail_from_hidden(stmt, h, false);
    }

    // The tests run from old to new and the last one passed wins: a 6.1.3 server passes both and
    // gets 7 columns.
    int nfields = TABLES_FIELD_COUNT_OLD;
    if (CAT_version_ge(conn, 6, 1, 1)) nfields = TABLES_FIELD_COUNT_611;
    if (CAT_version_ge(conn, 6, 1, 3)) nfields = TABLES_FIELD_COUNT;
    QResultClass *res = CAT_result_shell(stmt, kColumns, nfields, kAllocMsg);
    if (res == nullptr) return SQL_ERROR;
    const char *cat = conn->connInfo.database;

    switch (what) {
        case Enumeration::Catalog: {
            RowBuilder b(stmt, res);
            b.str(TABLES_TABLE_CAT, cat);
            if (!b.add()) return SQL_ERROR;
            return CAT_exit(stmt, kFunc);
        }
        case Enumeration::TableType:
            for (const char *type : {kTypeTable, kTypeView, kTypeSystem}) {
                RowBuilder b(stmt, res);
                b.str(TABLES_TABLE_TYPE, type);
                if (!b.add()) return SQL_ERROR;
            }
            return CAT_exit(stmt, kFunc);
        case Enumeration::Schema:
        case Enumeration::None:
            break;
    }

    for (;;) {
        // The indicators are not read, so a NULL column shows only as a cleared buffer. Without
        // this, a NULL after a row with 't' would be reported as partitioned too. Fields left
        // unbound for older servers stay empty as well.
        a.table_owner[0] = a.table_name[0] = a.relkind[0] = '\0';
        a.partition_type[0] = a.is_encrypted[0] = '\0';
        a.relnamespace = 0;
        rc = MY_Fetch(h);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail_from_hidden(stmt, h, true);
        if (what == Enumeration::Schema) {
            RowBuilder b(stmt, res);
            b.str(TABLES_TABLE_SCHEM, a.table_owner);
            if (!b.add()) return SQL_ERROR;
            continue;
        }
        const char *type = row_type(a, req);
        if (type == nullptr) continue;
        RowBuilder b(stmt, res);
        b.str(TABLES_TABLE_CAT, cat);
        b.str(TABLES_TABLE_SCHEM, a.table_owner);
        b.str(TABLES_TABLE_NAME, a.table_name);
        b.str(TABLES_TABLE_TYPE, type);
        b.str(TABLES_REMARKS, "");
        // Column indexes count from 0, so a column exists only when nfields is greater than its
        // index: with 5 columns neither is written, with 6 only the first. Writing without the
        // test would run past the row's end.
        if (nfields > TABLES_HAS_PARTITON) b.i2(TABLES_HAS_PARTITON, a.partition_type[0] == 't' ? 1 : 0);
        if (nfields > TABLES_IS_ENCRYPTED) b.i2(TABLES_IS_ENCRYPTED, a.is_encrypted[0] == '1' ? 1 : 0);
        if (!b.add()) return SQL_ERROR;
    }
    return CAT_exit(stmt, kFunc);
}
