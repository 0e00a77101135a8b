// Connection and statement options (ODBC 2 style), and the session
// isolation command.
#include "connection/options.h"

#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/query.h"
#include "convert/builder.h"
#include "convert/o_wchar.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

constexpr const char kValueChanged[] = "Requested value changed.";
constexpr const char kMsJet[] = "Microsoft Jet";
// The 13 characters of the name without the terminator that sizeof counts.
constexpr size_t kMsJetLen = sizeof kMsJet - 1;

// The result of a command this module sent is usable unless the server
// refused it.
bool command_ok(QResultClass *res) {
    // The status has to be read before the result is destroyed on the next line. A null result
    // counts as a refusal.
    const bool ok = res && res->status != OBRES_BAD_RESPONSE && res->status != OBRES_FATAL_ERROR;
    if (res) QR_Destructor(res, false);
    return ok;
}

// Records the error, logs it and returns SQL_ERROR, so that a caller can refuse in a single return
// statement.
RETCODE conn_error(ConnectionClass *conn, const char *func, int32_t number, const char *message,
                   const char *sqlstate) {
    DBC_set_fullerror(conn, number, message, sqlstate);
    DBC_log_error(func, "", conn);
    return SQL_ERROR;
}

// Commits the open transaction before the autocommit setting changes. A
// commit that fails (the work is lost) keeps the setting as it was and fails
// the call: the application must learn that its work was not committed. A
// COMMIT that was sent recorded why it failed, with the server's reason.
bool commit_before_change(ConnectionClass *conn, const char *func) {
    // Read before the commit is tried, since it decides who words the error: a transaction already
    // lost gets the general message below, while any other failure keeps the one already recorded
    // and is just logged.
    const bool lost_before = conn->transaction_lost != 0;
    if (DBC_commit(conn)) return true;
    if (lost_before)
        conn_error(conn, func, 65001, "The open transaction could not be committed", "HY000");
    else
        DBC_log_error(func, "", conn);
    return false;
}

// Character-set names are letters, digits and '-', '_', '.'; nothing else
// may reach the SET command.
bool valid_encoding_name(const char *name, size_t room) {
    // room is the size of the buffer the name will be stored in. A length equal to room means no
    // terminator was found within it, so the longest accepted name has room - 1 characters.
    const size_t len = strnlen(name, room);
    if (len == 0 || len >= room) return false;
    for (size_t i = 0; i < len; i++) {
        // isalnum is defined for unsigned char values and EOF, so a byte above 127 must not reach
        // it as a negative char.
        const unsigned char c = (unsigned char)name[i];
        if (!isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

// Turning autocommit on or off first ends the open transaction by a commit, and the flag changes
// after that has succeeded. A failed commit therefore leaves both the mode and transact_status's
// autocommit bit as they were.
RETCODE set_autocommit(ConnectionClass *conn, SQLULEN vParam) {
    static const char *const func = "MY_SetConnectOption";
    MYLOG(DEBUG3, "%s: AUTOCOMMIT: transact_status = %d, vparam = %llu\n", func,
          (int)conn->transact_status, (unsigned long long)vParam);
    // The transaction it would end belongs to another call's positioned change.
    if (DBC_engine_busy(conn)) return conn_error(conn, func, 45010, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
    switch (vParam) {
        case 1:
            // Asking for the mode already in force returns before the commit, so it does not end
            // an open transaction.
            if (CC_is_in_autocommit(conn)) return SQL_SUCCESS;
            if (CC_is_in_trans(conn) && !commit_before_change(conn, func)) return SQL_ERROR;
            // A transaction that ended before (lost, reported by the call
            // that found it) has nothing left to commit once autocommit is on.
            conn->transaction_lost = 0;
            conn->transact_status |= CONN_IN_AUTOCOMMIT;
            return SQL_SUCCESS;
        case 0:
            if (!CC_is_in_autocommit(conn)) return SQL_SUCCESS;
            if (CC_is_in_trans(conn) && !commit_before_change(conn, func)) return SQL_ERROR;
            // Clears the autocommit bit and leaves the other bits of transact_status alone. The
            // cast brings the complement, which is computed as int, back to the width of the
            // field.
            conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
            return SQL_SUCCESS;
        default:
            if (CC_is_in_autocommit(conn) && CC_is_in_trans(conn) &&
                !commit_before_change(conn, func))
                return SQL_ERROR;
            return conn_error(conn, func, 45009, "Illegal parameter value for SQL_AUTOCOMMIT",
                              "HY009");
    }
}

// A session setting made inside a transaction is undone by its rollback,
// under the value the connection keeps: autocommit's transaction is ended
// first, and inside the application's the change is refused (HY010) with
// message. True when refused.
bool refuse_inside_transaction(ConnectionClass *conn, const char *func, const char *message) {
    DBC_autocommit_end(conn);
    if (!CC_is_in_trans(conn)) return false;
    conn_error(conn, func, 45010, message, "HY010");
    return true;
}

// Accepts exactly one level. The levels are separate bits (1, 2, 4, 8), so a combination such as 2
// | 8 = 10 matches none of them and is refused.
bool valid_isolation(SQLULEN v) {
    return v == SQL_TXN_READ_UNCOMMITTED || v == SQL_TXN_READ_COMMITTED ||
           v == SQL_TXN_REPEATABLE_READ || v == SQL_TXN_SERIALIZABLE;
}

RETCODE set_isolation(ConnectionClass *conn, SQLULEN vParam) {
    static const char *const func = "MY_SetConnectOption";
    // This comes before the comparison with the current level, so inside the application's
    // transaction even a request for the same level is refused.
    if (refuse_inside_transaction(conn, func,
                                  "Cannot switch isolation level while a transaction is in progress"))
        return SQL_ERROR;
    if (vParam == conn->isolation) return SQL_SUCCESS;
    if (!valid_isolation(vParam))
        return conn_error(conn, func, 45009, "Illegal parameter value for SQL_TXN_ISOLATION",
                          "HY009");
    const uint32_t old = conn->isolation;
    // Must be stored before the command is sent, because DBC_set_txn_isolation builds its text
    // from this field and takes no level as argument. The old value is kept for the case that the
    // server refuses.
    conn->isolation = (uint32_t)vParam;
    // Without a connection the level is just stored, and nothing is sent.
    if (conn->status != CONN_NOT_CONNECTED && DBC_set_txn_isolation(conn) != 0) {
        // The server kept its level: so does the connection.
        conn->isolation = old;
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// The caller holds the connection's lock.
RETCODE set_client_encoding_locked(ConnectionClass *conn, SQLULEN vParam) {
    static const char *const func = "MY_SetConnectOption";
    ConnInfo *ci = &conn->connInfo;
    // For this option the integer argument carries a pointer to a null-terminated name. A null
    // pointer fails the checks below and ends in the error return.
    const char *value = reinterpret_cast<const char *>(vParam);
    // Compared with the encoding in force, which the application's own SET
    // may have changed since the connect.
    const char *in_force = conn->client_encoding ? conn->client_encoding : ci->client_encoding;
    // The comparison ignores case, so "utf8" while "UTF8" is in force sends nothing.
    if (value && strcasecmp(value, in_force) == 0) return SQL_SUCCESS;
    // The limit is the size of the field the name is copied into at the end, so that copy cannot
    // cut it short.
    bool ok = value && valid_encoding_name(value, sizeof ci->client_encoding);
    if (ok) {
        // For the value UTF8 the command reads SET CLIENT_ENCODING TO 'UTF8'.
        const std::string sql =
            "SET CLIENT_ENCODING TO " + DBC_quote_literal(conn, value, strlen(value));
        ok = command_ok(DBC_send_query(conn, sql.c_str(), nullptr, 0));
    }
    // Text is converted and literals escaped by the new encoding from here on.
    if (!ok || !DBC_set_client_encoding(conn, value))
        return conn_error(conn, func, 65001, "error setting client_encoding", "HY000");
    snprintf(ci->client_encoding, sizeof ci->client_encoding, "%s", value);
    return SQL_SUCCESS;
}

// The encoding in force is read, changed on the server and replaced as one
// step for other threads on the connection.
RETCODE set_client_encoding(ConnectionClass *conn, SQLULEN vParam) {
    // Held until the function returns, so it covers the comparison, the command and the update of
    // the stored name.
    DBC_Lock lock(conn);
    return set_client_encoding_locked(conn, vParam);
}

RETCODE set_refcursor_holdable(ConnectionClass *conn, SQLULEN vParam) {
    static const char *const func = "MY_SetConnectOption";
    ConnInfo *ci = &conn->connInfo;
    // Checked before the value is looked at: without support in the server, even the values 0 and
    // 1 are refused.
    if (ci->out_refcursor_holdable == FeatureNotSupported)
        return conn_error(conn, func, 21001, "Feature not supported by backend.", "21001");
    if (vParam > 1)
        return conn_error(conn, func, 65001, "Invalid option value. Available: 0, 1", "HY000");
    // A request for the current value succeeds here, before the transaction check, so unlike the
    // isolation level it is accepted inside a transaction.
    if ((SQLULEN)ci->out_refcursor_holdable == vParam) return SQL_SUCCESS;
    if (refuse_inside_transaction(
            conn, func, "Cannot switch enable_out_refcursor_holdable while a transaction is in progress"))
        return SQL_ERROR;
    const char *sql = vParam ? "SET ENABLE_OUT_REFCURSOR_HOLDABLE TO on"
                             : "SET ENABLE_OUT_REFCURSOR_HOLDABLE TO off";
    if (!command_ok(DBC_send_query(conn, sql, nullptr, 0)))
        return conn_error(conn, func, 65001, "error setting enable_out_refcursor_holdable",
                          "HY000");
    // Stored after the server accepted the command, so a refusal leaves the old value. vParam can
    // only be 0 or 1 at this point.
    ci->out_refcursor_holdable = (FeatureSwitcher)vParam;
    return SQL_SUCCESS;
}

// The driver-manager option 30002 names the application "Microsoft Jet".
bool is_ms_jet(const ConnectionClass *conn, SQLULEN vParam) {
    // vParam is a pointer to the application's name, and 0 is the null pointer.
    if (vParam == 0) return false;
    if (conn->unicode) {
        const auto *w = reinterpret_cast<const SQLWCHAR *>(vParam);
        // The wide text must have exactly 13 units. Checking that first also bounds what the
        // conversion below has to write.
        if (ucs2strlen(w) != kMsJetLen) return false;
        // Room for two bytes for each of the 13 characters, plus the terminator: 27 bytes. A name
        // of the right length in other characters thus still fits and then fails the comparison.
        char buf[2 * kMsJetLen + 1];
        return ucs2_to_gbk(w, -1, buf, sizeof buf) == kMsJetLen && strcmp(buf, kMsJet) == 0;
    }
    // The narrow form compares just the first 13 characters, so longer text that begins with the
    // name matches as well.
    return strncmp(reinterpret_cast<const char *>(vParam), kMsJet, kMsJetLen) == 0;
}

bool is_statement_option(SQLUSMALLINT fOption) {
    // ODBC 2 numbers its settable statement options from 0 (SQL_QUERY_TIMEOUT) to 12
    // (SQL_USE_BOOKMARKS), so one upper bound covers them. Connection options such as
    // SQL_ACCESS_MODE start at 101 and do not fall under it.
    return fOption <= SQL_USE_BOOKMARKS ||
           (fOption >= SQL_ODB_USE_SERVER_PREPARE && fOption <= SQL_ODB_USE_SERVER_CURSOR) ||
           fOption == SQL_ODB_EXTENDED_PROTOCOL;
}

// Writes four bytes. memcpy makes no demand on the alignment of the application's buffer, and a
// null buffer is skipped without an error.
void write_u32(SQLPOINTER p, uint32_t v) {
    if (p) memcpy(p, &v, sizeof v);
}
// Writes a single byte: an application that passes a wider variable must clear it beforehand,
// since the remaining bytes keep their old contents.
void write_byte(SQLPOINTER p, unsigned char v) {
    if (p) *static_cast<unsigned char *>(p) = v;
}

// Records a statement-option refusal on whichever object is addressed.
RETCODE option_error(ConnectionClass *conn, StatementClass *stmt, const char *func,
                     int32_t number, const char *message, const char *sqlstate,
                     const char *logdesc = "") {
    // Relies on the check at the top of set_statement_option that one of the two is set: without a
    // statement, conn is the object addressed.
    if (stmt) {
        STMT_set_fullerror(stmt, number, message, sqlstate);
        STMT_log_error(func, logdesc, stmt);
    } else {
        DBC_set_fullerror(conn, number, message, sqlstate);
        DBC_log_error(func, logdesc, conn);
    }
    return SQL_ERROR;
}

}  // namespace

// Returns text as a quoted SQL literal: it's becomes 'it''s'. Exactly len bytes are read, so the
// text needs no terminator.
std::string DBC_quote_literal(const ConnectionClass *conn, const char *text, size_t len) {
    const bool escapes = DBC_backslash_escapes(conn);
    // Without a connection the text is scanned as SQL_ASCII.
    const int32_t ccsc = conn ? DBC_client_ccsc(conn) : OB_SQL_ASCII;
    std::string out;
    // Room for both quotes and for doubling one byte in eight: 80 bytes of text reserve 92. This
    // only saves reallocations; the string still grows when more bytes are doubled.
    out.reserve(len + 2 + len / 8);
    out.push_back('\'');
    int32_t state = 0;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)text[i];
        // The state after the byte is 0 when the byte stands for itself; the
        // state before it is not 0 right after a whole multibyte character,
        // so it cannot tell a backslash that follows one.
        state = OB_CS_stat(state, c, ccsc);
        out.push_back((char)c);
        // A quote is doubled whatever the state, a backslash only where it stands for itself. In
        // GBK the second byte of a character can have the backslash's code 0x5C, and doubling it
        // there would add a character to the text.
        if (c == '\'') out.push_back('\'');
        else if (c == '\\' && escapes && state == 0) out.push_back('\\');
    }
    out.push_back('\'');
    return out;
}

// Picks the command for the level stored on the connection and sends nothing. The returned text is
// a constant that the caller must not free; null means the stored level is none of the four and
// the error is already recorded.
const char *DBC_txn_isolation_text(ConnectionClass *self) {
    static const char *const func = "DBC_set_txn_isolation";
    switch (self->isolation) {
        case SQL_TXN_READ_UNCOMMITTED:
            return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
        case SQL_TXN_READ_COMMITTED:
            return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED";
        case SQL_TXN_REPEATABLE_READ:
            return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL REPEATABLE READ";
        case SQL_TXN_SERIALIZABLE:
            return "SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE";
        default:
            DBC_set_fullerror(self, 45009, "Illegal parameter value for SQL_TXN_ISOLATION",
                              "HY009");
            DBC_log_error(func, "", self);
            return nullptr;
    }
}

// Judges the server's answer to that command: 0 when accepted, -1 with an error recorded
// otherwise. A missing result counts as a failure. The result stays the caller's to destroy.
int DBC_txn_isolation_answer(ConnectionClass *self, const QResultClass *res) {
    if (!res || res->status == OBRES_BAD_RESPONSE || res->status == OBRES_FATAL_ERROR) {
        DBC_set_fullerror(self, 65001, "ISOLATION change request to the server error", "HY000");
        return -1;
    }
    return 0;
}

// Builds the command, sends it, judges the answer and then releases the result. When no text can
// be built nothing is sent, and the error from DBC_txn_isolation_text stands.
int DBC_set_txn_isolation(ConnectionClass *self) {
    const char *sql = DBC_txn_isolation_text(self);
    if (!sql) return -1;
    QResultClass *res = DBC_send_query(self, sql, nullptr, 0);
    const int rc = DBC_txn_isolation_answer(self, res);
    if (res) QR_Destructor(res, false);
    return rc;
}

RETCODE MY_SetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLULEN vParam) {
    static const char *const func = "MY_SetConnectOption";
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!conn) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG3, "%s: fOption = %d vParam = %llu\n", func, (int)fOption,
          (unsigned long long)vParam);
    ConnInfo *ci = &conn->connInfo;

    // Statement options are sorted out first, so the switch below sees only the connection's own
    // options.
    if (is_statement_option(fOption)) {
        // Every statement of the connection first, then the defaults of
        // statements still to come; only the defaults' answer counts.
        pthread_mutex_lock(&conn->cs);
        // The return codes are dropped on purpose of the rule above: a statement that refuses, for
        // instance because its cursor is open, keeps the refusal as its own error and does not
        // stop the loop.
        for (int i = 0; i < conn->num_stmts; i++)
            if (conn->stmts[i]) set_statement_option(nullptr, conn->stmts[i], fOption, vParam);
        // Released before the defaults are set; the lock protects the walk over the statement
        // array.
        pthread_mutex_unlock(&conn->cs);
        const RETCODE rc = set_statement_option(conn, nullptr, fOption, vParam);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            DBC_set_fullerror(conn, 1902, kValueChanged, "01S02");
            return SQL_SUCCESS_WITH_INFO;
        }
        return rc == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS;
    }

    switch (fOption) {
        // These options are accepted and ignored, so an application that sets them can carry on.
        case SQL_ACCESS_MODE:
        case SQL_CURRENT_QUALIFIER:
        case SQL_QUIET_MODE:
        case SQL_PACKET_SIZE:
            return SQL_SUCCESS;
        case SQL_AUTOCOMMIT:
            return set_autocommit(conn, vParam);
        case SQL_LOGIN_TIMEOUT:
            // Only stored here, cut to 32 bits; SQL_LOGIN_TIMEOUT reads the same field back.
            conn->time_limit = (uint32_t)vParam;
            return SQL_SUCCESS;
        case SQL_OPT_TRACE:
        case SQL_OPT_TRACEFILE:
        case SQL_TRANSLATE_DLL:
        case SQL_TRANSLATE_OPTION:
        case SQL_ODBC_CURSORS:
            DBC_log_error(func, "This connect option (Set) is only used by the Driver Manager",
                          conn);
            return SQL_SUCCESS;
        case SQL_TXN_ISOLATION:
            return set_isolation(conn, vParam);
        case SQL_ODB_CASE_SENSITIVE: {
            // Under the connection's lock: a catalog call that switches the
            // setting for a nested call puts its own value back under it.
            DBC_Lock lock(conn);
            ci->case_sensitive = (signed char)vParam;
            return SQL_SUCCESS;
        }
        case SQL_ODB_CLIENT_ENCODING:
            return set_client_encoding(conn, vParam);
        case SQL_ODB_ROLLBACK_LEVEL:
            // The range is tested on the full value, before the cast: 256 would otherwise become 0
            // and pass.
            if (vParam > 1)
                return conn_error(conn, func, 45009,
                                  "Illegal parameter value for SQL_ODB_ROLLBACK_LEVEL", "HY009");
            ci->rollbackLevel = (signed char)vParam;
            return SQL_SUCCESS;
        case SQL_ODB_USE_COMPRESS:
            ci->use_compress = (signed char)vParam;
            return SQL_SUCCESS;
        case SQL_ODB_COMPRESS_LEVEL:
            ci->compress_level = (signed char)vParam;
            return SQL_SUCCESS;
        case SQL_ODB_USE_TRANS:
            ci->use_trans = (signed char)vParam;
            return SQL_SUCCESS;
        case SQL_ODB_OUT_REFCURSOR_HOLDABLE:
            return set_refcursor_holdable(conn, vParam);
        case SQL_ODB_MS_JET:
            // Any other text, or a null pointer, leaves the switch and is reported as an unknown
            // option below.
            if (is_ms_jet(conn, vParam)) {
                MYLOG(LOG, "Microsoft Jet !!!!\n");
                conn->ms_jet = 1;
                return SQL_SUCCESS;
            }
            break;
        default:
            break;
    }
    // Reached by unknown options and by a name that is_ms_jet did not accept. The number and value
    // go to the log alone, not into the message on the connection.
    DBC_set_fullerror(conn, 21001, "Unknown connect option (Set)", "IM001");
    char option[80];
    snprintf(option, sizeof option, "fOption = %d, vParam = %llu", (int)fOption,
             (unsigned long long)vParam);
    DBC_log_error(func, option, conn);
    return SQL_ERROR;
}

// Answers from fields of the connection without asking the server. Most answers are 32-bit
// numbers, but the compression and use_trans options write one byte, so the caller's buffer must
// suit the option.
RETCODE MY_GetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam) {
    static const char *const func = "MY_GetConnectOption";
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!conn) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    const ConnInfo *ci = &conn->connInfo;
    switch (fOption) {
        case SQL_AUTOCOMMIT:
            write_u32(pvParam, CC_is_in_autocommit(conn) ? 1 : 0);
            return SQL_SUCCESS;
        // These have a fixed answer of 0, whatever was set before.
        case SQL_ASYNC_ENABLE:
        case SQL_ACCESS_MODE:
        case SQL_QUIET_MODE:
        case SQL_CONNECTION_TIMEOUT:
        case 10001:  // SQL_ATTR_AUTO_IPD
        case 10014:  // SQL_ATTR_METADATA_ID
            write_u32(pvParam, 0);
            return SQL_SUCCESS;
        case SQL_LOGIN_TIMEOUT:
            write_u32(pvParam, conn->time_limit);
            return SQL_SUCCESS;
        case SQL_OPT_TRACE:
        case SQL_OPT_TRACEFILE:
        case SQL_TRANSLATE_DLL:
        case SQL_TRANSLATE_OPTION:
        case SQL_ODBC_CURSORS:
            DBC_log_error(func, "This connect option (Get) is only used by the Driver Manager",
                          conn);
            return SQL_SUCCESS;
        case SQL_TXN_ISOLATION:
            write_u32(pvParam, conn->isolation);
            return SQL_SUCCESS;
        case SQL_PACKET_SIZE:
            // Reports the driver's socket buffer size. Setting SQL_PACKET_SIZE is accepted without
            // effect, so it does not change this answer.
            write_u32(pvParam, (uint32_t)ci->drivers.socket_buffersize);
            return SQL_SUCCESS;
        case SQL_ATTR_CONNECTION_DEAD:
            // The answer is 0 (alive) in the states CONN_CONNECTED and CONN_EXECUTING and 1 in any
            // other. It rests on the recorded status, so a link that broke unnoticed still reads
            // as alive.
            write_u32(pvParam,
                      conn->status == CONN_CONNECTED || conn->status == CONN_EXECUTING ? 0 : 1);
            return SQL_SUCCESS;
        case SQL_ODB_USE_COMPRESS:
            write_byte(pvParam, ci->compress_level != 0 ? 1 : 0);
            return SQL_SUCCESS;
        case SQL_ODB_COMPRESS_LEVEL:
            write_byte(pvParam, (unsigned char)ci->compress_level);
            return SQL_SUCCESS;
        case SQL_ODB_USE_TRANS:
            write_byte(pvParam, (unsigned char)ci->use_trans);
            return SQL_SUCCESS;
        default: {
            DBC_set_fullerror(conn, 21001, "Unknown connect option (Get)", "IM001");
            char option[32];
            snprintf(option, sizeof option, "fOption=%d", (int)fOption);
            DBC_log_error(func, option, conn);
            return SQL_ERROR;
        }
    }
}

// Sets one option either on a statement or, with conn given, on the defaults the connection keeps
// for new statements. An adjusted value is stored and reported as SQL_SUCCESS_WITH_INFO with
// 01S02; a refusal returns early through option_error.
RETCODE set_statement_option(ConnectionClass *conn, StatementClass *stmt, SQLUSMALLINT fOption,
                             SQLULEN vParam) {
    static const char *const func = "set_statement_option";
    // The two tests are equal when both pointers are null or both are set, and either case is
    // refused: exactly one target must be given.
    if ((conn == nullptr) == (stmt == nullptr)) return SQL_INVALID_HANDLE;
    const ConnInfo *ci = conn ? &conn->connInfo : (stmt->hdbc ? &stmt->hdbc->connInfo : nullptr);
    // A statement without a connection follows the defaults: Lie on.
    const bool lie = ci ? ci->drivers.lie != 0 : true;
    const bool updatable = ci ? ci->updatable_cursors > 0 : false;
    // From here on opts and ard stand for the chosen target, so most cases need not know whether
    // it is a statement or the defaults.
    StatementOptions *opts = conn ? &conn->stmtOptions : &stmt->options;
    ARDFields *ard = conn ? &conn->ardOptions : SC_get_ARDF(stmt);
    // The signed fields take the low 32 bits of the value.
    const int32_t v32 = (int32_t)vParam;
    bool changed = false;

    switch (fOption) {
        case SQL_QUERY_TIMEOUT:
            MYLOG(DEBUG3, "SetStmtOption: SQL_QUERY_TIMEOUT, vParam = %d\n", v32);
            opts->query_timeout = (uint32_t)vParam;
            // A statement keeps it across recycling only through its
            // as-set copy.
            if (stmt) stmt->options_orig.query_timeout = (uint32_t)vParam;
            break;
        case SQL_MAX_ROWS:
            opts->maxRows = v32;
            if (stmt) stmt->options_orig.maxRows = v32;
            break;
        case SQL_NOSCAN:
            MYLOG(DEBUG3, "SetStmtOption: SQL_NOSCAN, vParam = %d (ignored)\n", v32);
            break;
        case SQL_MAX_LENGTH:
            opts->maxLength = v32;
            if (stmt) stmt->options_orig.maxLength = v32;
            break;
        case SQL_ASYNC_ENABLE:
        case SQL_ODB_STMT_OPTION_1227:
            break;
        case SQL_BIND_TYPE:
            ard->bind_size = v32;
            break;
        case SQL_CURSOR_TYPE:
        case SQL_CONCURRENCY: {
            // An open result was produced under the current type and concurrency, so they cannot
            // change beneath it. The connection's defaults have no result and skip this test.
            if (stmt && SC_get_Result(stmt))
                return option_error(conn, stmt, func, 7005,
                                    "The attr can't be changed because the cursor is open.",
                                    "07005");
            int32_t setval = v32;
            // With lie on, the requested value is stored as it is. With lie off it is lowered to
            // what is supported: without updatable cursors a keyset-driven request becomes static,
            // and a dynamic one becomes forward-only in either case.
            if (!lie) {
                if (fOption == SQL_CURSOR_TYPE) {
                    if (v32 == SQL_CURSOR_STATIC) setval = SQL_CURSOR_STATIC;
                    else if (v32 == SQL_CURSOR_KEYSET_DRIVEN)
                        setval = updatable ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC;
                    else setval = SQL_CURSOR_FORWARD_ONLY;
                } else {
                    // The requested concurrency is not consulted here; the result depends on
                    // updatable alone.
                    setval = updatable ? 3 : SQL_CONCUR_READ_ONLY;
                }
            }
            MYLOG(DEBUG3, "-> %d\n", setval);
            // Selecting the field once lets the two assignments below write the same one in the
            // options in force and in the as-set copy.
            int32_t StatementOptions::*member = fOption == SQL_CURSOR_TYPE
                                                    ? &StatementOptions::cursor_type
                                                    : &StatementOptions::scroll_concurrency;
            opts->*member = setval;
            if (stmt) stmt->options_orig.*member = setval;
            // Going through uint32_t avoids sign extension, which would make a negative setval
            // differ from the same 32 bits in vParam. A request with bits above the low 32 counts
            // as changed, because they were not kept.
            changed = (SQLULEN)(uint32_t)setval != vParam;
            break;
        }
        case SQL_KEYSET_SIZE:
            if (conn) {
                opts->keyset_size = v32;
            } else {
                // The as-set copy takes the new size at once, but an open result keeps the one it
                // works with. With 100 in force and 200 requested, the result stays at 100 and the
                // caller gets the 01S02 warning.
                stmt->options_orig.keyset_size = v32;
                if (!SC_get_Result(stmt)) opts->keyset_size = v32;
                else if (opts->keyset_size != v32) changed = true;
            }
            break;
        case SQL_ROWSET_SIZE: {
            // Keeps the rowset size the last fetch used before it is overwritten. Only the first
            // change after that is saved: fetching with 10 and then setting 20 and 30 leaves 10 in
            // save_rowset_size.
            if (stmt && stmt->last_fetch_count > 0 && stmt->save_rowset_size <= 0)
                stmt->save_rowset_size = (intptr_t)ard->size_of_rowset_odbc2;
            uint32_t size = (uint32_t)vParam;
            // A rowset needs at least one row, so 0 is stored as 1 and the caller is told by the
            // warning.
            if (size == 0) {
                size = 1;
                changed = true;
            }
            ard->size_of_rowset_odbc2 = size;
            break;
        }
        case SQL_SIMULATE_CURSOR:
            // Only a statement accepts this, with the values 0 to 2. As a connection default it is
            // refused, even though the statements already open have taken it by then.
            if (stmt && vParam <= 2) {
                stmt->options.simulate_cursor = v32;
                stmt->options_orig.simulate_cursor = v32;
                break;
            }
            return option_error(
                conn, stmt, func, 45800,
                "Simulated positioned update/delete not supported.  Use the cursor library.",
                "HYC00");
        case SQL_RETRIEVE_DATA:
            // From here down the values go to the options in force and not to the as-set copy.
            opts->retrieve_data = v32;
            break;
        case SQL_USE_BOOKMARKS:
            opts->use_bookmarks = v32;
            break;
        case SQL_ODB_STMT_OPTION_1228:
            return option_error(conn, stmt, func, 45092,
                                "The option may be for MS SQL Server(Set)", "HY092");
        case SQL_ODB_USE_SERVER_PREPARE:
            opts->use_server_prepare = (uint32_t)vParam;
            break;
        case SQL_ODB_EXECUTE_PREPARED:
            opts->execute_prepared_stmt = (uint32_t)vParam;
            break;
        case SQL_ODB_USE_SERVER_CURSOR:
            opts->use_server_cursor = (uint32_t)vParam;
            break;
        default: {
            char option[80];
            snprintf(option, sizeof option, "fOption=%d, vParam=%lld", (int)fOption,
                     (long long)vParam);
            return option_error(conn, stmt, func, 45800, "Unknown statement option (Set)",
                                "HYC00", option);
        }
    }
    if (!changed) return SQL_SUCCESS;
    // The warning goes to the object the option was set on, since that is the handle the
    // application will ask for diagnostics.
    if (stmt) STMT_set_fullerror(stmt, 1902, kValueChanged, "01S02");
    else DBC_set_fullerror(conn, 1902, kValueChanged, "01S02");
    return SQL_SUCCESS_WITH_INFO;
}

RETCODE MY_SetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLULEN vParam) {
    static const char *const func = "MY_SetStmtOption";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    // With no connection passed, the change stays on this statement and the defaults are left
    // alone.
    return set_statement_option(nullptr, stmt, fOption, vParam);
}

namespace {

// Whether the statement stands on a row of its current result that a
// bookmark can name.
bool on_valid_row(const StatementClass *stmt, const QResultClass *res) {
    // For these results the number of rows is known, so the position is checked against both ends:
    // with 5 rows, currTuple must be 0 to 4. A manual result counts its own tuples when it has
    // them.
    if (stmt->manual_result || stmt->options.cursor_type != SQL_CURSOR_FORWARD_ONLY) {
        const int64_t rows = stmt->manual_result && res->manual_tuples
                                 ? res->manual_tuples->num_tuples
                                 : res->num_total_rows;
        return stmt->currTuple >= 0 && stmt->currTuple < rows;
    }
    // A forward-only result is not checked against a row count; a non-null tupleField has to show
    // that there is a current row.
    return stmt->currTuple >= 0 && res->tupleField != nullptr;
}

}  // namespace

// Reads the options in force, not the as-set copy, and writes every answer as four bytes. A null
// pvParam is skipped, yet the call still succeeds.
RETCODE MY_GetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLPOINTER pvParam) {
    static const char *const func = "MY_GetStmtOption";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    const StatementOptions *o = &stmt->options;
    const ARDFields *ard = SC_get_ARDF(stmt);
    switch (fOption) {
        case SQL_QUERY_TIMEOUT: write_u32(pvParam, o->query_timeout); break;
        case SQL_MAX_ROWS:
            write_u32(pvParam, (uint32_t)o->maxRows);
            MYLOG(DEBUG3, "GetSmtOption(): MAX_ROWS, returning %d\n", o->maxRows);
            break;
        // The answer is 1 whatever the application set, as setting SQL_NOSCAN is ignored.
        case SQL_NOSCAN: write_u32(pvParam, 1); break;
        case SQL_MAX_LENGTH: write_u32(pvParam, (uint32_t)o->maxLength); break;
        case SQL_ASYNC_ENABLE: write_u32(pvParam, 0); break;
        case SQL_BIND_TYPE: write_u32(pvParam, (uint32_t)ard->bind_size); break;
        case SQL_CURSOR_TYPE: write_u32(pvParam, (uint32_t)o->cursor_type); break;
        case SQL_CONCURRENCY: write_u32(pvParam, (uint32_t)o->scroll_concurrency); break;
        case SQL_KEYSET_SIZE: write_u32(pvParam, (uint32_t)o->keyset_size); break;
        case SQL_ROWSET_SIZE: write_u32(pvParam, ard->size_of_rowset_odbc2); break;
        case SQL_SIMULATE_CURSOR: write_u32(pvParam, (uint32_t)o->simulate_cursor); break;
        case SQL_RETRIEVE_DATA: write_u32(pvParam, (uint32_t)o->retrieve_data); break;
        case SQL_USE_BOOKMARKS: write_u32(pvParam, (uint32_t)o->use_bookmarks); break;
        case SQL_ODB_USE_SERVER_PREPARE: write_u32(pvParam, o->use_server_prepare); break;
        case SQL_ODB_EXECUTE_PREPARED: write_u32(pvParam, o->execute_prepared_stmt); break;
        case SQL_ODB_USE_SERVER_CURSOR: write_u32(pvParam, o->use_server_cursor); break;
        case SQL_GET_BOOKMARK:
        case SQL_ROW_NUMBER: {
            // The row number is available without bookmarks; only SQL_GET_BOOKMARK needs them
            // enabled.
            if (fOption == SQL_GET_BOOKMARK && !o->use_bookmarks) {
                STMT_set_fullerror(stmt, 45011,
                                   "Operation invalid because use bookmarks not enabled.",
                                   "HY001");
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
            }
            const QResultClass *res = SC_get_Curres(stmt);
            // Must come before on_valid_row, which reads through the result without testing it for
            // null.
            if (!res) {
                STMT_set_error(stmt, 15, "The cursor has no result.");
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
            }
            // STMT_get_bookmark is asked only once a current row is certain; before the first
            // fetch currTuple is negative and the call ends here.
            if (!on_valid_row(stmt, res)) {
                STMT_set_fullerror(stmt, 7005, "Not positioned on a valid row.", "07005");
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
            }
            // Both options give the same value, cut to 32 bits.
            write_u32(pvParam, (uint32_t)STMT_get_bookmark(stmt));
            break;
        }
        default: {
            STMT_set_fullerror(stmt, 45800, "Unknown statement option (Get)", "HYC00");
            char option[32];
            snprintf(option, sizeof option, "fOption=%d", (int)fOption);
            STMT_log_error(func, option, stmt);
            return SQL_ERROR;
        }
    }
    return SQL_SUCCESS;
}
