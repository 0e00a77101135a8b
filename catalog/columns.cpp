// The column catalog (MY_Columns).
#include "catalog/info.h"

#include "statement/statement.h"

RETCODE MY_Columns(HSTMT hstmt, const SQLCHAR *, SQLSMALLINT, const SQLCHAR *, SQLSMALLINT,
                   const SQLCHAR *, SQLSMALLINT, const SQLCHAR *, SQLSMALLINT, SQLUSMALLINT) {
    StatementClass *stmt = static_cast<StatementClass *>(hstmt);
    const RETCODE rc = CAT_enter(stmt, "MY_Columns");
    if (rc != SQL_SUCCESS) return rc;
    STMT_set_fullerror(stmt, 45001, "The column catalog is not available yet", "HYC00");
    return SQL_ERROR;
}
