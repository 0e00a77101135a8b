// The type-information result set (MY_GetTypeInfo).
#include "catalog/typeinfo.h"

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/statement.h"

namespace {

// Collects the rows AddTypeInfo gives for one SQL type, or for each entry of sqlTypes in turn, in
// a result made on the caller's statement. The empty result must exist before add_rows can fill
// it, and the first failure ends the call with an error. The connection is consulted here only for
// the server's version.
const char *const kFunc = "MY_GetTypeInfo";
const char *const kAllocMsg = "Error creating result.";
const char *const kRowMsg = "Couldn't allocate memory for row in SQLGetTypeInfo";

// AddTypeInfo is told the same field count as the result, so the order and number of entries must
// match the TYPEINFO_* indexes.
const CAT_ColumnDesc kColumns[TYPEINFO_FIELD_COUNT] = {
    {"TYPE_NAME", OB_TYPE_VARCHAR, 128},
    {"DATA_TYPE", OB_TYPE_INT2, 2},
    {"PRECISION", OB_TYPE_INT4, 4},
    {"LITERAL_PREFIX", OB_TYPE_VARCHAR, 128},
    {"LITERAL_SUFFIX", OB_TYPE_VARCHAR, 128},
    {"CREATE_PARAMS", OB_TYPE_VARCHAR, 128},
    {"NULLABLE", OB_TYPE_INT2, 2},
    {"CASE_SENSITIVE", OB_TYPE_INT2, 2},
    {"SEARCHABLE", OB_TYPE_INT2, 2},
    {"UNSIGNED_ATTRIBUTE", OB_TYPE_INT2, 2},
    {"MONEY", OB_TYPE_INT2, 2},
    {"AUTO_INCREMENT", OB_TYPE_INT2, 2},
    {"LOCAL_TYPE_NAME", OB_TYPE_VARCHAR, 128},
    {"MINIMUM_SCALE", OB_TYPE_INT2, 2},
    {"MAXIMUM_SCALE", OB_TYPE_INT2, 2},
    {"SQL_DATA_TYPE", OB_TYPE_INT2, 2},
    {"SQL_DATATIME_SUB", OB_TYPE_INT2, 2},
    {"NUM_PREC_RADIX", OB_TYPE_INT4, 4},
    {"INTERVAL_PRECISION", OB_TYPE_INT2, 2},
    {"CHAR_TYPE", OB_TYPE_VARCHAR, 128},
};

// Rows of one SQL type; false (with the diagnostic on the statement) when a
// row could not be made: a list with rows silently missing would be taken
// for the whole list.
bool add_rows(StatementClass *stmt, QResultClass *res, int16_t sqlType) {
    // Finding no row for the type is not a failure here; -2 means there is no connection, and any
    // other non-zero value is reported as lack of memory.
    const int rc = AddTypeInfo(stmt, res, TYPEINFO_FIELD_COUNT, sqlType);
    if (rc == 0) return true;
    if (rc == -2) STMT_set_fullerror(stmt, 45002, "The statement has no connection.", "08003");
    else STMT_set_fullerror(stmt, 45001, kRowMsg, "HY001");
    STMT_log_error(kFunc, "", stmt);
    return false;
}

}  // namespace

RETCODE MY_GetTypeInfo(HSTMT hstmt, SQLSMALLINT fSqlType) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    RETCODE rc = CAT_enter(stmt, kFunc);
    if (rc != SQL_SUCCESS) return rc;
    const ConnectionClass *conn = SC_get_conn(stmt);
    MYLOG(DEBUG2, "%s: fSqlType = %d\n", kFunc, (int)fSqlType);

    QResultClass *res = CAT_result_shell(stmt, kColumns, TYPEINFO_FIELD_COUNT, kAllocMsg);
    if (res == nullptr) {
        STMT_log_error(kFunc, "", stmt);
        return SQL_ERROR;
    }
    // A type asked for by number skips the version filter below, so SQL_TINYINT goes to
    // AddTypeInfo even for an old server.
    if (fSqlType != 0) {
        if (!add_rows(stmt, res, fSqlType)) return SQL_ERROR;
    } else {
        // Old servers have no one-byte integer and no long text type.
        const bool old_server = !CAT_version_ge(conn, 4, 1, 0);
        // The list ends with a 0 entry, which fits with 0 being the request for all types.
        for (const int16_t *t = sqlTypes; *t != 0; t++) {
            if (old_server && (*t == SQL_TINYINT || *t == SQL_LONGVARCHAR)) continue;
            if (!add_rows(stmt, res, *t)) return SQL_ERROR;
        }
    }
    return CAT_exit(stmt, kFunc);
}
