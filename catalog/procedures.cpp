// The procedure list (MY_Procedures): one query whose answer, column names
// included, is the result the caller fetches.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/info.h"
#include "catalog/tables.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

const char kFunc[] = "MY_Procedures";
const char kQueryError[] = "MY_Procedures query error";
constexpr int32_t kErrQuery = 65001;

// Only builds the text; MY_Procedures sends it. The aliases become the column names the caller
// sees, so renaming or reordering one changes the result set itself.
std::string procedures_query(ConnectionClass *conn, CAT_Mode mode, const CAT_Name &owner,
                             const CAT_Name &name) {
    const char *db = conn->connInfo.database;
    std::string q;
    q.reserve(1024);
    q.append(" SELECT ");
    // strnlen stops at the size of the array, so a database name that fills it without a
    // terminator is not read past its end.
    CAT_append_literal(&q, conn, db, strnlen(db, sizeof conn->connInfo.database));
    q.append(" as \"PROCEDURE_CAT\" , nspname as \"PROCEDURE_SCHEM\" ");
    q.append(" , proname AS \"PROCEDURE_NAME\"  , '' AS \"NUM_INPUT_PARAMS\"  , '' AS "
             "\"NUM_OUTPUT_PARAMS\"  , '' AS \"NUM_RESULT_SETS\"  , '' AS \"REMARKS\"  , CASE WHEN "
             "prorettype = 2278 THEN CAST(1 as int2) else cast(2 as int2) END AS \"PROCEDURE_TYPE\" ");
    // Eight columns come before this point and these two make ten. MY_Procedures repeats the same
    // version test to choose its column count, so the two tests must change together.
    if (CAT_version_ge(conn, 6, 1, 3))
        q.append(", PROSTATUS AS \"PROCEDURE_STATUS\"  , p.proisencrypted AS \"IS_ENCRYPTED\"");
    q.append(" FROM SYS_CATALOG.SYS_NAMESPACE n, SYS_CATALOG.SYS_PROC p WHERE p.pronamespace = n.oid"
             " AND nspname NOT LIKE ");
    // The backslash makes the underscore literal: SYS_CATALOG is left out, while a schema called
    // SYSTEM stays in. The length 6 counts the characters after C++ unescaping: S, Y, S,
    // backslash, underscore, percent.
    CAT_append_literal(&q, conn, "SYS\\_%", 6);
    q.append(" ESCAPE ");
    CAT_append_literal(&q, conn, "\\", 1);
    q.append(" AND nspname != 'INFORMATION_SCHEMA'");
    CAT_append_schema_and_name(&q, conn, mode, "nspname", owner, "proname", name);
    CAT_append_search_path(&q, conn, "nspname");
    q.append(" ORDER BY PROCEDURE_SCHEM, PROCEDURE_NAME");
    return q;
}

}  // namespace

RETCODE MY_Procedures(HSTMT hstmt, const SQLCHAR *szProcQualifier, SQLSMALLINT cbProcQualifier,
                      const SQLCHAR *szProcOwner, SQLSMALLINT cbProcOwner,
                      const SQLCHAR *szProcName, SQLSMALLINT cbProcName) {
    (void)szProcQualifier;
    (void)cbProcQualifier;
    auto *stmt = static_cast<StatementClass *>(hstmt);
    // Logged before the handle is checked, so it touches only the arguments. A negative length
    // such as SQL_NTS prints no owner text, and a null owner prints as an empty string.
    MYLOG(DEBUG2, "%s: entering... owner '%.*s' (%d)\n", kFunc, cbProcOwner > 0 ? (int)cbProcOwner : 0,
          szProcOwner ? reinterpret_cast<const char *>(szProcOwner) : "", (int)cbProcOwner);
    if (stmt == nullptr) {
        STMT_log_error(kFunc, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    if (!STMT_recycle_statement(stmt)) return SQL_ERROR;
    ConnectionClass *conn = SC_get_conn(stmt);

    // Only the value 1 selects identifier matching; otherwise owner and name are patterns, and
    // CAT_copy_name is told so through the flag.
    const CAT_Mode mode = stmt->options.metadata_id == 1 ? CAT_MODE_IDENTIFIER : CAT_MODE_PATTERN;
    const bool patterns = mode == CAT_MODE_PATTERN;
    CAT_Name owner, name;
    if (!CAT_copy_name(stmt, "schema", szProcOwner, cbProcOwner, &owner, patterns) ||
        !CAT_copy_name(stmt, "procedure", szProcName, cbProcName, &name, patterns)) {
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }
    // CheckSchema takes the length as a short through a pointer; a null-terminated name is passed
    // as SQL_NTS instead of its counted length.
    short owner_len = static_cast<short>(owner.nts ? SQL_NTS : owner.len);
    if (CheckSchema(conn, owner.text, &owner_len) != SQL_SUCCESS) return SQL_ERROR;

    const std::string query = procedures_query(conn, mode, owner, name);
    MYLOG(DEBUG3, "%s: query = '%s'\n", kFunc, query.c_str());
    // Inside the application's transaction a refusal leaves it as it was.
    QResultClass *answer = DBC_send_guarded_query(conn, query.c_str(), 0);
    // The answer may be null here, hence the test before its message is read. The message belongs
    // to the answer, so it is logged before the destructor runs.
    if (DBC_query_failed(answer)) {
        if (answer && answer->message)
            MYLOG(ERROR, "%s: the server refused: %s\n", kFunc, answer->message);
        QR_Destructor(answer, false);
        STMT_set_fullerror(stmt, kErrQuery, kQueryError, "HY000");
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }

    // A statement never executed keeps through the recycle what a failed
    // catalog call left on it (a library-built result): it goes now.
    if (stmt->result) STMT_free_results(stmt);
    // The rows come from the server and are not assembled here, unlike in MY_SpecialColumns, which
    // sets this to 1.
    stmt->manual_result = 0;
    // From here the statement holds the answer, as both its first and its current result, so this
    // function must not destroy it any more.
    stmt->result = answer;
    stmt->curres = answer;
    stmt->status = STMT_FINISHED;
    extend_column_bindings(SC_get_ARDF(stmt),
                           CAT_version_ge(conn, 6, 1, 3) ? PROCEDURES_FIELD_COUNT : PROCEDURES_FIELD_COUNT_OLD);
    // No row, rowset or column is current until the caller fetches.
    stmt->currTuple = -1;
    stmt->rowset_start = -1;
    stmt->current_col = -1;
    stmt->statement_type = STMT_TYPE_UNCLASSIFIED;
    MYLOG(DEBUG2, "%s: EXIT, stmt = %p\n", kFunc, (void *)stmt);
    return SQL_SUCCESS;
}
