// MY_DriverConnect and MY_DriverInit: the engine connect string into the
// connection's settings, the connect, and the completed connect string.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/misc.h"
#include "connection/mystring.h"

namespace {

// The input as a NUL-terminated string: cb bytes, or up to its NUL for SQL_NTS.
std::string input_string(const SQLCHAR *in, SQLSMALLINT cb) {
    if (!in) return {};
    const char *s = reinterpret_cast<const char *>(in);
    if (cb == SQL_NTS || cb < 0) return std::string(s);
    return std::string(s, strnlen(s, (size_t)cb));
}

// Logs a connect string with its passwords masked.
void log_masked(int level, const char *format, const char *func, const char *str) {
    if (!mylog_on.load(std::memory_order_relaxed) && !qlog_on.load(std::memory_order_relaxed))
        return;
    char *hidden = hide_password(str);
    MYLOG(level, format, func, hidden ? hidden : "");
    free(hidden);
}

// Steps shared by both calls: parse, defaults, the log. 0, or 100 when the
// user or database is missing.
RETCODE parse_settings(ConnectionClass *conn, const std::string &in, SQLUSMALLINT completion) {
    ConnInfo *ci = &conn->connInfo;
    if (mylog_on.load(std::memory_order_relaxed) || qlog_on.load(std::memory_order_relaxed)) {
        char *hidden = hide_password(in.c_str());
        MYLOG(DEBUG3, "%s: fDriverCompletion = %d, connStrIn = '%s'\n", "MY_DriverConnect",
              (int)completion, hidden ? hidden : "");
        free(hidden);
    }
    char invalid = 0;
    GetBrowseConnAttrs(in.c_str(), ci, &invalid, nullptr, nullptr);
    getDSNinfo(ci, 0);
    ApplyCommonAttributes(in.c_str(), ci);
    if (mylog_on.load(std::memory_order_relaxed)) {
        char *hidden = hide_password(in.c_str());
        MYLOG(DEBUG3, "our_connect_string = '%s'\n", hidden ? hidden : "");
        free(hidden);
    }
    logs_on_off(1, ci->drivers.log_file, ci->drivers.log_level);
    getDSNdefaults(ci);
    ci->focus_password = 0;
    if (ci->ssl_mode == SSL_MODE_UNKNOWN) {
        DBC_set_fullerror(conn, 1900, "SSLMode is uncorrect: SSLMode is 0 (off) or 1 (TLS required)",
                          "01S00");
        return SQL_ERROR;
    }
#ifdef _WIN32
    // A Windows login names its user itself: no user name is needed then.
    if (!ci->database[0] || (!ci->username[0] && ci->os_auth == 0)) return SQL_NO_DATA_FOUND;
#else
    if (!ci->username[0] || !ci->database[0]) return SQL_NO_DATA_FOUND;
#endif
    // New statements of this connection start from these settings.
    conn->stmtOptions.use_server_prepare = ci->use_server_side_prepare > 0 ? 1 : 0;
    conn->stmtOptions.execute_prepared_stmt = ci->execute_prepared_stmt > 0 ? 1 : 0;
    conn->stmtOptions.use_server_cursor = ci->use_declarefetch > 0 ? 1 : 0;
    return SQL_SUCCESS;
}


}  // namespace

RETCODE MY_DriverConnect(HDBC hdbc, void *hwnd, const SQLCHAR *szConnStrIn,
                         SQLSMALLINT cbConnStrIn, SQLCHAR *szConnStrOut,
                         SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut,
                         SQLUSMALLINT fDriverCompletion) {
    static const char func[] = "MY_DriverConnect";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    if (!conn) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    // One connect at a time per object: the check that no session is live,
    // the settings and the connect run under the connection's lock, so a
    // second thread's connect waits, then finds the session made.
    DBC_Lock one_connect(conn);
    // The string would replace the live session's settings and server list.
    if (DBC_refuse_if_connected(conn)) {
        DBC_log_error(func, "Error from DBC_Connect", conn);
        return SQL_ERROR;
    }
    const std::string in = input_string(szConnStrIn, cbConnStrIn);
    const RETCODE parsed = parse_settings(conn, in, fDriverCompletion);
    if (parsed != SQL_SUCCESS) return parsed;

    const char rc = DBC_connect(conn, 0, nullptr);
    if (rc <= 0) {
        DBC_log_error(func, "Error from DBC_Connect", conn);
        return SQL_ERROR;
    }

    char out[MAX_CONNECT_STRING];
    makeConnectString(out, &conn->connInfo);
    const size_t len = strlen(out);
    log_masked(DEBUG3, "%s: connStrOut = \"%s\"\n", func, out);
    MYLOG(DEBUG3, "%s: len = %d\n", func, (int)len);
    RETCODE result = SQL_SUCCESS;
    if (szConnStrOut && cbConnStrOutMax > 0) {
        char *dst = reinterpret_cast<char *>(szConnStrOut);
        strncpy_null(dst, out, cbConnStrOutMax);
        if (len >= (size_t)cbConnStrOutMax) {
            // Never hand back half a pair: end the copy at the last ';' that
            // separates pairs; a ';' inside a braced value is not one.
            size_t cut = 0, pos = 0;
            ConnStrPair pair;
            while (ConnStr_next_pair(out, len, &pos, &pair))
                if (pos < len && pos + 2 <= (size_t)cbConnStrOutMax) cut = pos;
            dst[cut] = '\0';
            MYLOG(ERROR, "%s: The buffer was too small for the ConnStrOut.\n", func);
            DBC_set_fullerror(conn, 1004, "The buffer was too small for the ConnStrOut.", "01004");
            result = SQL_SUCCESS_WITH_INFO;
        }
        log_masked(DEBUG3, "%s: szConnStrOut = \"%s\"\n", func, dst);
    }
    if (pcbConnStrOut) *pcbConnStrOut = (SQLSMALLINT)std::min<size_t>(len, INT16_MAX);
    MYLOG(DEBUG2, "%s: returning %d\n", func, result);
    return result;
}

RETCODE MY_DriverInit(HDBC hdbc, void *hwnd, const SQLCHAR *szConnStrIn, SQLSMALLINT cbConnStrIn) {
    MYLOG(DEBUG2, "%s: entering...\n", "MY_DriverInit");
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    if (!conn) {
        DBC_log_error("MY_DriverInit", "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    DBC_Lock one_connect(conn);
    if (DBC_refuse_if_connected(conn)) {
        DBC_log_error("MY_DriverInit", "", conn);
        return SQL_ERROR;
    }
    return parse_settings(conn, input_string(szConnStrIn, cbConnStrIn), 0);
}
