// Statement, connection and descriptor attributes, and the record-count
// operations of the binding arrays.
#include "statement/attributes.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/options.h"
#include "connection/query.h"
#include "convert/otypes.h"
#include "convert/typerules.h"
#include "statement/bind.h"
#include "statement/metadata.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Shared text of the 01004 warning, so that a cut connection attribute (conn_text) and a cut
// descriptor field (DescOut::text) are reported in the same words.
constexpr const char kTruncated[] = "String data, right truncated";

// Output writers: a NULL destination receives nothing.
void put_i32(SQLPOINTER p, int32_t v) {
    // The bytes are copied instead of stored through a typed pointer, because nothing here
    // guarantees that the application's address is aligned for the type.
    if (p) memcpy(p, &v, sizeof v);
}
void put_i16(SQLPOINTER p, int16_t v) {
    if (p) memcpy(p, &v, sizeof v);
}
void put_ptr(SQLPOINTER p, const void *v) {
    if (p) memcpy(p, &v, sizeof v);
}
void put_len(SQLINTEGER *StringLength, SQLINTEGER n) {
    if (StringLength) *StringLength = n;
}

// Copies text into a caller's buffer of BufferLength bytes. The full length
// is reported; a buffer too small receives the text cut and terminated and
// the answer is false (nothing is written without a buffer, which is not a
// cut).
bool put_text(const char *text, SQLPOINTER Value, SQLINTEGER BufferLength,
              SQLINTEGER *StringLength) {
    // A null text is answered as an empty one: length 0 and a lone terminator, not an error.
    if (!text) text = "";
    const size_t len = strlen(text);
    // The length goes out before the buffer is looked at, so a call with a null Value still learns
    // how long the text is. The terminator is not counted: "hello" reports 5 but needs a buffer of
    // 6.
    put_len(StringLength, (SQLINTEGER)std::min<size_t>(len, INT32_MAX));
    if (!Value) return true;
    auto *out = static_cast<char *>(Value);
    // The comparison is strict because the terminator takes a byte as well. For "hello", 6 bytes
    // hold it whole, 5 bytes get "hell" and 1 byte gets just the terminator, the last two with the
    // answer false.
    if (BufferLength > 0 && (size_t)BufferLength > len) {
        memcpy(out, text, len + 1);
        return true;
    }
    // A zero or negative length leaves the buffer untouched and still counts as a cut. Without
    // this test the terminator would be written in front of the buffer.
    if (BufferLength > 0) {
        memcpy(out, text, (size_t)BufferLength - 1);
        out[BufferLength - 1] = '\0';
    }
    return false;
}

// Records the error on the statement and logs it, then hands back SQL_ERROR so that a switch case
// can return the call directly. The caller's func is passed in to make the log name the entry
// point and not this helper.
RETCODE stmt_unsupported(StatementClass *stmt, const char *func, const char *message) {
    STMT_set_error(stmt, 28, message);
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

// Same pattern as stmt_unsupported, for an attribute that is known but was given a value outside
// its range; here the SQLSTATE is stated explicitly.
RETCODE stmt_bad_value(StatementClass *stmt, const char *func) {
    STMT_set_fullerror(stmt, 20, "Invalid attribute value", "HY024");
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

// Sets the diagnostic on the descriptor itself, since a descriptor call has no statement to report
// on, and returns SQL_ERROR for the caller to pass on. Unlike the statement helpers it writes no
// log entry.
RETCODE desc_error(DescriptorClass *desc, int32_t number, const char *message,
                   const char *sqlstate) {
    DESC_set_fullerror(desc, number, message, sqlstate);
    return SQL_ERROR;
}

RETCODE desc_no_memory(DescriptorClass *desc) {
    return desc_error(desc, 45001, "Could not allocate memory for bindings.", "HY001");
}

// Row and parameter-set sizes: at least 1, at most 32 bits.
bool valid_array_size(SQLLEN v) { return v >= 1 && (uint64_t)v <= UINT32_MAX; }

// A record count as the 16-bit counters hold it.
bool valid_count(SQLLEN v) { return v >= 0 && v <= INT16_MAX; }

// The connection whose type rules apply to a descriptor's records: that of
// its statement for an embedded descriptor, none for an explicit one.
const ConnectionClass *desc_types_conn(const DescriptorClass *desc) {
    return desc->embedded ? desc->conn_conn : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record counts.

bool column_bindings_set(ARDFields *opts, int16_t cols, bool maxset) {
    // A negative count succeeds with nothing changed. set_ard_field passes a record number here
    // before testing its range, and relies on its own later test to reject a negative one.
    if (cols < 0 || cols == opts->bindallocated) return true;
    if (cols > opts->bindallocated) {
        extend_column_bindings(opts, cols);
        // The extension gives no status that is looked at here, so success is read from the array
        // pointer. bindallocated is raised only after this test, because it must not announce
        // records when there is no array.
        if (!opts->bindings) return false;
        opts->bindallocated = cols;
        return true;
    }
    // With maxset the count is a floor and not a target: giving a type to record 2 of 5 must not
    // drop records 3 to 5. set_ard_field passes true for the type fields and false for
    // SQL_DESC_COUNT.
    if (maxset) return true;
    // Record numbers start at 1, so going from 5 to 3 resets records 5 and 4 and leaves 1 to 3
    // alone. The resets work on the array and therefore have to come before it is freed.
    for (int16_t i = opts->bindallocated; i > cols; i--) reset_a_column_binding(opts, i);
    opts->bindallocated = cols;
    // Only a count of 0 gives the array back. Another lower count keeps the memory and leaves
    // allocated where it was, so allocated describes the array and bindallocated the records that
    // count as bound.
    if (cols == 0) {
        free(opts->bindings);
        opts->bindings = nullptr;
        opts->allocated = 0;
    }
    return true;
}

// Two counts are kept here: allocated for the records in the array and bindallocated for those in
// use. A rise beyond allocated extends the array, a rise within it only prepares records that
// exist, and a fall takes place only without maxset. False means that no array is there after the
// extension.
bool parameter_bindings_set(APDFields *opts, int16_t params, bool maxset) {
    if (params < 0 || params == opts->bindallocated) return true;
    if (params > opts->allocated) {
        extend_parameter_bindings(opts, params);
        if (!opts->parameters) return false;
        opts->bindallocated = params;
        return true;
    }
    if (params > opts->bindallocated) {
        // These records exist but were not in use, so their types are put back to the default
        // first. With 8 allocated and 3 bound, a request for 5 touches indexes 3 and 4, which are
        // records 4 and 5.
        for (int16_t i = opts->bindallocated; i < params; i++) {
            opts->parameters[i].CType = SQL_C_DEFAULT;
            opts->parameters[i].SQLType = SQL_C_DEFAULT;
        }
        opts->bindallocated = params;
        return true;
    }
    if (maxset) return true;
    // The loop starts from allocated and not from bindallocated, because the records between the
    // two lie outside the new count as well. With 8 allocated, 5 bound and a new count of 3,
    // records 8 down to 4 are reset.
    for (int16_t i = opts->allocated; i > params; i--) reset_a_parameter_binding(opts, i);
    opts->allocated = params;
    // No bound count may stand above the records that exist.
    opts->bindallocated = params;
    // Both counts are 0 by now, so the range tests of set_apd_field and get_apd_field let no
    // record number of 1 or more reach the null array.
    if (params == 0) {
        free(opts->parameters);
        opts->parameters = nullptr;
    }
    return true;
}

// The same rules for implementation records, where the single member count stands for both
// existing and used ones. On growth count is not written here: extend_iparameter_bindings has to
// raise it, since set_ipd_field tests the record number against count straight afterwards.
bool parameter_ibindings_set(IPDFields *opts, int16_t params, bool maxset) {
    if (params < 0 || params == opts->count) return true;
    if (params > opts->count) {
        extend_iparameter_bindings(opts, params);
        return opts->parameters != nullptr;
    }
    if (maxset) return true;
    for (int16_t i = opts->count; i > params; i--) reset_a_iparameter_binding(opts, i);
    opts->count = params;
    if (params == 0) {
        free(opts->parameters);
        opts->parameters = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Statement attributes.

RETCODE MY_GetStmtAttr(HSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                       SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    static const char *const func = "MY_GetStmtAttr";
    (void)BufferLength;
    auto *stmt = static_cast<StatementClass *>(StatementHandle);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG3, "%s: Attribute = %d\n", func, (int)Attribute);
    SQLINTEGER len = 4;
    switch (Attribute) {
        case SQL_ATTR_CURSOR_SCROLLABLE:
            // Not stored as an attribute of its own but derived from the cursor type: every type
            // other than forward-only reads as scrollable. MY_SetStmtAttr does the reverse by
            // changing the cursor type.
            put_i32(Value, stmt->options.cursor_type != SQL_CURSOR_FORWARD_ONLY ? 1 : 0);
            break;
        case SQL_ATTR_CURSOR_SENSITIVITY:
            // Derived from the concurrency: a read-only cursor reads as 1 (insensitive), any other
            // as 0 (unspecified).
            put_i32(Value, stmt->options.scroll_concurrency == SQL_CONCUR_READ_ONLY ? 1 : 0);
            break;
        case SQL_ATTR_ENABLE_AUTO_IPD:
        case SQL_ATTR_AUTO_IPD:
            // Leaves the switch by returning, so neither Value nor StringLength is written.
            return stmt_unsupported(stmt, func, "Unsupported statement option (Get)");
        case SQL_ATTR_FETCH_BOOKMARK_PTR: put_ptr(Value, stmt->options.bookmark_ptr); break;
        // Parameter settings live in the descriptors and not in the statement. What the
        // application supplies (offset, bind type, operation array, set size) is in the APD; where
        // outcomes are written (status array, processed count) is in the IPD. The row attributes
        // below are split between ARD and IRD in the same way.
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR: put_ptr(Value, SC_get_APDF(stmt)->param_offset_ptr); break;
        case SQL_ATTR_PARAM_BIND_TYPE: put_i32(Value, SC_get_APDF(stmt)->param_bind_type); break;
        case SQL_ATTR_PARAM_OPERATION_PTR: put_ptr(Value, SC_get_APDF(stmt)->param_operation_ptr); break;
        case SQL_ATTR_PARAM_STATUS_PTR: put_ptr(Value, SC_get_IPDF(stmt)->param_status_ptr); break;
        case SQL_ATTR_PARAMS_PROCESSED_PTR: put_ptr(Value, SC_get_IPDF(stmt)->param_processed_ptr); break;
        case SQL_ATTR_PARAMSET_SIZE: put_i32(Value, (int32_t)SC_get_APDF(stmt)->paramset_size); break;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR: put_ptr(Value, SC_get_ARDF(stmt)->row_offset_ptr); break;
        case SQL_ATTR_ROW_OPERATION_PTR: put_ptr(Value, SC_get_ARDF(stmt)->row_operation_ptr); break;
        case SQL_ATTR_ROW_STATUS_PTR: put_ptr(Value, SC_get_IRDF(stmt)->rowStatusArray); break;
        case SQL_ATTR_ROWS_FETCHED_PTR: put_ptr(Value, SC_get_IRDF(stmt)->rowsFetched); break;
        case SQL_ATTR_ROW_ARRAY_SIZE: put_i32(Value, (int32_t)SC_get_ARDF(stmt)->size_of_rowset); break;
        case SQL_ATTR_APP_ROW_DESC: put_ptr(Value, stmt->ard); break;
        case SQL_ATTR_APP_PARAM_DESC: put_ptr(Value, stmt->apd); break;
        case SQL_ATTR_IMP_ROW_DESC: put_ptr(Value, stmt->ird); break;
        case SQL_ATTR_IMP_PARAM_DESC: put_ptr(Value, stmt->ipd); break;
        case SQL_ATTR_METADATA_ID:
            put_i32(Value, (int32_t)stmt->options.metadata_id);
            len = 0;
            break;
        default: {
            // Whatever is not listed above goes to the older option call, whose option number has
            // 16 bits. That call is given no place for a length, so 4 is filled in here, and only
            // on plain success.
            const RETCODE rc = MY_GetStmtOption(stmt, (SQLUSMALLINT)Attribute, Value);
            if (rc == SQL_SUCCESS) put_len(StringLength, 4);
            return rc;
        }
    }
    put_len(StringLength, len);
    return SQL_SUCCESS;
}

RETCODE MY_SetStmtAttr(HSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                       SQLINTEGER StringLength) {
    static const char *const func = "MY_SetStmtAttr";
    (void)StringLength;
    auto *stmt = static_cast<StatementClass *>(StatementHandle);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    // An attribute's value may be the pointer argument itself. It is read both ways: v unsigned
    // for flags and options, sv signed so that -1 shows up as negative in a range test instead of
    // as a huge count.
    const auto v = (SQLULEN)(uintptr_t)Value;
    const auto sv = (SQLLEN)(intptr_t)Value;
    MYLOG(DEBUG3, "%s: Attribute = %d, Value = %p\n", func, (int)Attribute, Value);
    switch (Attribute) {
        case SQL_ATTR_CURSOR_SCROLLABLE:
            if (v == 1) {
                // A cursor that can already scroll keeps its type, so asking for scrollable does
                // not turn a keyset or dynamic cursor into a static one. Only a forward-only
                // cursor is changed, to static.
                if (stmt->options.cursor_type != SQL_CURSOR_FORWARD_ONLY) return SQL_SUCCESS;
                return set_statement_option(nullptr, stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
            }
            if (v == 0)
                return set_statement_option(nullptr, stmt, SQL_CURSOR_TYPE,
                                            SQL_CURSOR_FORWARD_ONLY);
            // Values other than 0 and 1 are refused with HY024 before any option is changed.
            return stmt_bad_value(stmt, func);
        case SQL_ATTR_CURSOR_SENSITIVITY:
        case SQL_ATTR_ENABLE_AUTO_IPD:
        case SQL_ATTR_AUTO_IPD:
        case SQL_ATTR_IMP_ROW_DESC:
        case SQL_ATTR_IMP_PARAM_DESC:
            // Cursor sensitivity and the two implementation descriptors can be read through
            // MY_GetStmtAttr but not set. Automatic IPD is refused in both directions.
            return stmt_unsupported(stmt, func, "Unsupported statement option (Set)");
        case SQL_ATTR_FETCH_BOOKMARK_PTR: stmt->options.bookmark_ptr = Value; break;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
            // Only the address is kept and nothing is read through it here, so the application's
            // variable must outlive its use by later calls. The same goes for the other pointer
            // attributes below; a null Value clears the setting.
            SC_get_APDF(stmt)->param_offset_ptr = static_cast<int32_t *>(Value);
            break;
        case SQL_ATTR_PARAM_BIND_TYPE: SC_get_APDF(stmt)->param_bind_type = (int32_t)sv; break;
        case SQL_ATTR_PARAM_OPERATION_PTR:
            SC_get_APDF(stmt)->param_operation_ptr = static_cast<uint16_t *>(Value);
            break;
        case SQL_ATTR_PARAM_STATUS_PTR:
            SC_get_IPDF(stmt)->param_status_ptr = static_cast<uint16_t *>(Value);
            break;
        case SQL_ATTR_PARAMS_PROCESSED_PTR:
            SC_get_IPDF(stmt)->param_processed_ptr = static_cast<uint32_t *>(Value);
            break;
        case SQL_ATTR_PARAMSET_SIZE:
            // The test is made on the full value, before it is narrowed to 32 bits: 4294967297
            // would otherwise be stored as 1. Zero and negative sizes are refused too, and the old
            // size then stays in force.
            if (!valid_array_size(sv)) return stmt_bad_value(stmt, func);
            SC_get_APDF(stmt)->paramset_size = (uint32_t)v;
            break;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR:
            SC_get_ARDF(stmt)->row_offset_ptr = static_cast<int32_t *>(Value);
            break;
        case SQL_ATTR_ROW_OPERATION_PTR:
            SC_get_ARDF(stmt)->row_operation_ptr = static_cast<uint16_t *>(Value);
            break;
        case SQL_ATTR_ROW_STATUS_PTR:
            SC_get_IRDF(stmt)->rowStatusArray = static_cast<uint16_t *>(Value);
            break;
        case SQL_ATTR_ROWS_FETCHED_PTR:
            SC_get_IRDF(stmt)->rowsFetched = static_cast<uint32_t *>(Value);
            break;
        case SQL_ATTR_ROW_ARRAY_SIZE:
            if (!valid_array_size(sv)) return stmt_bad_value(stmt, func);
            SC_get_ARDF(stmt)->size_of_rowset = (uint32_t)v;
            break;
        case SQL_ATTR_APP_ROW_DESC:
            // A null handle puts back the statement's own descriptor, ardi, so that stmt->ard does
            // not become null through this call. Only the pointer is switched: the descriptor that
            // was in use is neither freed nor copied from.
            stmt->ard = Value ? static_cast<DescriptorClass *>(Value) : &stmt->ardi;
            break;
        case SQL_ATTR_APP_PARAM_DESC:
            stmt->apd = Value ? static_cast<DescriptorClass *>(Value) : &stmt->apdi;
            break;
        case SQL_ATTR_METADATA_ID: stmt->options.metadata_id = (uint32_t)v; break;
        default:
            // The result of the older option call is returned as it is, including its refusal of a
            // number that it does not know.
            return MY_SetStmtOption(stmt, (SQLUSMALLINT)Attribute, v);
    }
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Connection attributes.

namespace {

// Answers a text attribute. A cut text is a success with a warning and not an error: the
// application has the front part in its buffer and the full length in StringLength, and can call
// again with more room.
RETCODE conn_text(ConnectionClass *conn, const char *text, SQLPOINTER Value,
                  SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    if (put_text(text, Value, BufferLength, StringLength)) return SQL_SUCCESS;
    DBC_set_fullerror(conn, ATTR_TRUNCATED_NUMBER, kTruncated, "01004");
    return SQL_SUCCESS_WITH_INFO;
}

// Changes the search path on the server first and in ci->search_path second, so that the local
// copy does not run ahead of the server. Each failure is set on the connection, logged under the
// name of the public entry point and leaves the old value in place.
RETCODE set_search_path(ConnectionClass *conn, SQLPOINTER Value, SQLINTEGER StringLength) {
    static const char *const func = "MY_SetConnectAttr";
    ConnInfo *ci = &conn->connInfo;
    // SQL_NTS is itself a negative number, so it has to be let through by name while every other
    // negative length is refused.
    if (!Value || (StringLength < 0 && StringLength != SQL_NTS)) {
        DBC_set_fullerror(conn, 45009, "Invalid search_path value", "HY009");
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    const char *text = static_cast<const char *>(Value);
    // A text cannot carry a NUL to the server: a given length stops at one.
    const size_t len = StringLength == SQL_NTS
                           ? strlen(text)
                           : strnlen(text, (size_t)StringLength);
    // This limit also protects the local copy: the last step writes len + 1 bytes into
    // ci->search_path and makes no test of its own.
    if (len > SEARCH_PATH_MAX_LEN) {
        DBC_set_fullerror(conn, 65001, "The search_path value is longer than 255 characters",
                          "HY024");
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    // A copy with its own terminator is needed because a caller who states a length need not have
    // terminated the text, while the comparison and the final copy both count on a terminator.
    const std::string value(text, len);
    // A value equal to the current one, letter case aside, succeeds without a trip to the server.
    if (strcasecmp(value.c_str(), ci->search_path) == 0) return SQL_SUCCESS;
    // The value travels as a literal argument, never as part of the command.
    const std::string sql = "select set_config('search_path', " +
                            DBC_quote_literal(conn, value.data(), value.size()) + ", false)";
    QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
    // No result at all, a bad response and a fatal error all count as failure. The status is read
    // before the result is destroyed, since it is a member of it.
    const bool ok = res && res->status != OBRES_BAD_RESPONSE && res->status != OBRES_FATAL_ERROR;
    if (res) QR_Destructor(res, false);
    if (!ok) {
        DBC_set_fullerror(conn, 65001, "error setting search_path", "HY000");
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    // Reached only once the server has taken the value, so MY_GetConnectAttr answers with it and
    // the next call compares against it. The extra byte carries the terminator.
    memcpy(ci->search_path, value.c_str(), len + 1);
    return SQL_SUCCESS;
}

}  // namespace

RETCODE MY_GetConnectAttr(HDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                          SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
    static const char *const func = "MY_GetConnectAttr";
    auto *conn = static_cast<ConnectionClass *>(ConnectionHandle);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!conn) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG3, "%s: Attribute = %d\n", func, (int)Attribute);
    const ConnInfo *ci = &conn->connInfo;
    // Cases that break out of the switch leave a 32-bit answer here, which is written once at the
    // end. Text attributes and the default case return on their own because their lengths differ.
    int32_t v;
    switch (Attribute) {
        case SQL_ATTR_ASYNC_ENABLE:
        case SQL_ATTR_CONNECTION_TIMEOUT:
        case SQL_ATTR_AUTO_IPD:
            v = 0;
            break;
        case SQL_ATTR_CONNECTION_DEAD:
            // Answered from the status that the driver holds, without asking the server. A link
            // that broke unnoticed reads as alive until some exchange changes the status.
            v = conn->status == CONN_NOT_CONNECTED || conn->status == CONN_DOWN ? 1 : 0;
            break;
        case SQL_ATTR_CURRENT_CATALOG:
            return conn_text(conn, ci->database, Value, BufferLength, StringLength);
        case SQL_ODB_CASE_SENSITIVE: {
            // Read under the connection's lock, never the value a catalog
            // call holds for a nested call.
            DBC_Lock lock(conn);
            v = ci->case_sensitive;
            break;
        }
        case SQL_ODB_CLIENT_ENCODING: {
            // The encoding in force (it follows the server's reports), else
            // the setting; another thread's exchange may replace it meanwhile.
            DBC_Lock lock(conn);
            // The text is copied into the caller's buffer before the lock is released at the end
            // of the return, so the encoding string cannot be replaced halfway through the copy by
            // a thread that holds the lock.
            return conn_text(conn, conn->client_encoding ? conn->client_encoding : ci->client_encoding,
                             Value, BufferLength, StringLength);
        }
        case SQL_ODB_USE_SERVER_PREPARE: v = (int32_t)conn->stmtOptions.use_server_prepare; break;
        case SQL_ODB_EXECUTE_PREPARED: v = (int32_t)conn->stmtOptions.execute_prepared_stmt; break;
        case SQL_ODB_USE_SERVER_CURSOR: v = (int32_t)conn->stmtOptions.use_server_cursor; break;
        case SQL_ODB_ROLLBACK_LEVEL: v = ci->rollbackLevel; break;
        case SQL_ODB_EXTENDED_PROTOCOL: v = ci->use_extended_protocol; break;
        case SQL_ODB_SEARCH_PATH:
            return conn_text(conn, ci->search_path, Value, BufferLength, StringLength);
        case SQL_ODB_OUT_REFCURSOR_HOLDABLE: v = ci->out_refcursor_holdable; break;
        case SQL_ATTR_METADATA_ID: v = (int32_t)conn->stmtOptions.metadata_id; break;
        default: {
            const RETCODE rc = MY_GetConnectOption(conn, (SQLUSMALLINT)Attribute, Value);
            const auto option = (SQLUSMALLINT)Attribute;
            // The compression options answer in one byte.
            const bool one_byte = option >= SQL_ODB_USE_COMPRESS && option <= SQL_ODB_USE_TRANS;
            // The older option call has no length argument, so the length is supplied here, and
            // StringLength stays untouched unless the call succeeded plainly.
            if (rc == SQL_SUCCESS) put_len(StringLength, one_byte ? 1 : 4);
            return rc;
        }
    }
    put_i32(Value, v);
    put_len(StringLength, 4);
    return SQL_SUCCESS;
}

RETCODE MY_SetConnectAttr(HDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                          SQLINTEGER StringLength) {
    static const char *const func = "MY_SetConnectAttr";
    auto *conn = static_cast<ConnectionClass *>(ConnectionHandle);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!conn) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    MYLOG(DEBUG3, "%s: Attribute = %d, Value = %p\n", func, (int)Attribute, Value);
    const auto v = (SQLULEN)(uintptr_t)Value;
    switch (Attribute) {
        case SQL_ATTR_ASYNC_ENABLE:
        case SQL_ATTR_CONNECTION_TIMEOUT:
        case SQL_ATTR_AUTO_IPD:
        case SQL_ATTR_ENLIST_IN_DTC:
        case SQL_ATTR_CONNECTION_DEAD:
            // The timeout, asynchronous and automatic IPD attributes read as a constant 0 in
            // MY_GetConnectAttr, and the dead flag follows the connection's status, so there is no
            // stored setting for these to change.
            DBC_set_error(conn, 32, "Unsupported connect attribute (Set)");
            DBC_log_error(func, "", conn);
            return SQL_ERROR;
        case SQL_ATTR_ODB_1202:
            // Accepted with nothing stored, so that passing it is not an error.
            return SQL_SUCCESS;
        case SQL_ODB_SEARCH_PATH:
            return set_search_path(conn, Value, StringLength);
        case SQL_ATTR_METADATA_ID:
            conn->stmtOptions.metadata_id = (uint32_t)v;
            return SQL_SUCCESS;
        case SQL_ODB_CLIENT_ENCODING:
            // A length of 0 or more means that the text may lack a terminator. A negative length
            // such as SQL_NTS, or a null pointer, is passed on unchanged below.
            if (Value && StringLength >= 0) {
                // The option reads a terminated text: give it one of the
                // stated length.
                const std::string text(static_cast<const char *>(Value),
                                       strnlen(static_cast<const char *>(Value),
                                               (size_t)StringLength));
                // The copy is destroyed when this block ends, so the pointer handed over is good
                // for the duration of this call and no longer.
                return MY_SetConnectOption(conn, SQL_ODB_CLIENT_ENCODING,
                                           (SQLULEN)(uintptr_t)text.c_str());
            }
            return MY_SetConnectOption(conn, SQL_ODB_CLIENT_ENCODING, v);
        default:
            return MY_SetConnectOption(conn, (SQLUSMALLINT)Attribute, v);
    }
}

// ---------------------------------------------------------------------------
// Descriptor fields: setting.

namespace {

// Works in stages whose order matters. Header fields are settled first and ignore RecNumber; a
// type field may then make room for its record; next the record number is tested; record 0 goes to
// the bookmark entry, and only then is a column record touched.
RETCODE set_ard_field(DescriptorClass *desc, SQLSMALLINT RecNumber, SQLSMALLINT Field,
                      SQLPOINTER Value) {
    ARDFields *o = &desc->ardopts;
    const auto iv = (SQLLEN)(intptr_t)Value;
    switch (Field) {
        case SQL_DESC_ARRAY_SIZE:
            if (!valid_array_size(iv))
                return desc_error(desc, 20, "Invalid attribute value", "HY024");
            o->size_of_rowset = (uint32_t)iv;
            return SQL_SUCCESS;
        case SQL_DESC_ARRAY_STATUS_PTR:
            o->row_operation_ptr = static_cast<uint16_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            o->row_offset_ptr = static_cast<int32_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            o->bind_size = (int32_t)iv;
            return SQL_SUCCESS;
        case SQL_DESC_COUNT:
            if (!valid_count(iv)) return desc_error(desc, 13, "invalid column number", "07009");
            // Here maxset is false because an explicit count is meant exactly: a lower one unbinds
            // the columns above it.
            return column_bindings_set(o, (int16_t)iv, false) ? SQL_SUCCESS : desc_no_memory(desc);
        default:
            break;
    }
    // Giving a type to a record is what brings it into being: with 3 records, a type for record 5
    // extends the array to 5. Other fields, such as a data pointer, do not extend it and fail the
    // range test when the record is missing. This step must therefore precede that test.
    if ((Field == SQL_DESC_CONCISE_TYPE || Field == SQL_DESC_TYPE ||
         Field == SQL_DESC_DATETIME_INTERVAL_CODE) &&
        !column_bindings_set(o, RecNumber, true))
        return desc_no_memory(desc);
    if (RecNumber < 0 || RecNumber > o->allocated)
        return desc_error(desc, 13, "invalid column number", "07009");
    if (RecNumber == 0) {
        // The bookmark entry is obtained on first use and is kept apart from the bindings array,
        // which starts at record 1. Only its three pointers can be set.
        BindInfoClass *bm = ARD_AllocBookmark(o);
        if (!bm) return desc_no_memory(desc);
        switch (Field) {
            case SQL_DESC_DATA_PTR: bm->buffer = Value; return SQL_SUCCESS;
            case SQL_DESC_OCTET_LENGTH_PTR: bm->used = static_cast<SQLLEN *>(Value); return SQL_SUCCESS;
            case SQL_DESC_INDICATOR_PTR:
                // The bookmark takes one address for both length and indicator, so the octet
                // length pointer has to be set first. An indicator that differs from it is refused
                // and the entry keeps its old one.
                if (Value != bm->used)
                    return desc_error(desc, 31, "INDICATOR != OCTET_LENGTH_PTR", "HY000");
                bm->indicator = static_cast<SQLLEN *>(Value);
                return SQL_SUCCESS;
            default:
                return desc_error(desc, 13, "invalid column number", "07009");
        }
    }
    // RecNumber is between 1 and allocated here, so record 1 maps to index 0 and the last record
    // to the last element.
    BindInfoClass *b = &o->bindings[RecNumber - 1];
    const ConnectionClass *conn = desc_types_conn(desc);
    switch (Field) {
        case SQL_DESC_CONCISE_TYPE:
            b->SQLType = (int16_t)iv;
            // The subcode and the C type are both derived from the SQL type just stored, so the
            // three agree after a concise type is set. Any of them set earlier is overwritten.
            b->d_i_code = sqltype_to_sub(b->SQLType);
            b->returntype = sqltype_to_default_ctype(conn, b->SQLType);
            break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: b->i_precision = (int32_t)iv; break;
        case SQL_DESC_TYPE:
            // The reset comes before the store, since it would otherwise wipe the new type.
            // Setting the type therefore discards the record's earlier settings, and an
            // application has to set it before the pointers and lengths.
            reset_a_column_binding(o, RecNumber);
            b->SQLType = (int16_t)iv;
            break;
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: b->buflen = iv; break;
        case SQL_DESC_OCTET_LENGTH_PTR: b->used = static_cast<SQLLEN *>(Value); break;
        case SQL_DESC_PRECISION: b->precision = (int16_t)iv; break;
        case SQL_DESC_SCALE: b->scale = (int16_t)iv; break;
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            b->d_i_code = (int16_t)iv;
            // The code refines the type already in the record into a concise one, so it has an
            // effect only when the type was set before it. The C type is then derived again from
            // the combined type.
            b->SQLType = sql_desctype_to_concise_type(b->SQLType, b->d_i_code);
            b->returntype = sqltype_to_default_ctype(conn, b->SQLType);
            break;
        case SQL_DESC_INDICATOR_PTR: b->indicator = static_cast<SQLLEN *>(Value); break;
        case SQL_DESC_DATA_PTR: b->buffer = Value; break;
        default:
            return desc_error(desc, 31, "invalid descriptor identifier", "HY091");
    }
    return SQL_SUCCESS;
}

// Follows the stages of set_ard_field with parameter records: header fields, room for a typed
// record, range test, bookmark entry, then the record itself. The differences lie in the two
// counts of the array and in how a plain type is stored.
RETCODE set_apd_field(DescriptorClass *desc, SQLSMALLINT RecNumber, SQLSMALLINT Field,
                      SQLPOINTER Value) {
    APDFields *o = &desc->apdopts;
    const auto iv = (SQLLEN)(intptr_t)Value;
    switch (Field) {
        case SQL_DESC_ARRAY_SIZE:
            if (!valid_array_size(iv))
                return desc_error(desc, 20, "Invalid attribute value", "HY024");
            o->paramset_size = (uint32_t)iv;
            return SQL_SUCCESS;
        case SQL_DESC_ARRAY_STATUS_PTR:
            o->param_operation_ptr = static_cast<uint16_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            o->param_offset_ptr = static_cast<int32_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_BIND_TYPE:
            o->param_bind_type = (int32_t)iv;
            return SQL_SUCCESS;
        case SQL_DESC_COUNT:
            if (!valid_count(iv)) return desc_error(desc, 11, "bad parameter number", "07009");
            return parameter_bindings_set(o, (int16_t)iv, false) ? SQL_SUCCESS
                                                                 : desc_no_memory(desc);
        default:
            break;
    }
    // The call may extend the array or only bring idle records into use: with 8 allocated and 3
    // bound, a type for record 5 raises the bound count to 5 and resets the types of records 4 and
    // 5 before record 5 gets its new one.
    if ((Field == SQL_DESC_CONCISE_TYPE || Field == SQL_DESC_TYPE ||
         Field == SQL_DESC_DATETIME_INTERVAL_CODE) &&
        !parameter_bindings_set(o, RecNumber, true))
        return desc_no_memory(desc);
    // The limit is allocated and not the bound count, so a pointer or length can be stored in a
    // record that exists but is not yet bound.
    if (RecNumber < 0 || RecNumber > o->allocated)
        return desc_error(desc, 11, "bad parameter number", "07009");
    if (RecNumber == 0) {
        ParameterInfoClass *bm = APD_AllocBookmark(o);
        if (!bm) return desc_no_memory(desc);
        switch (Field) {
            case SQL_DESC_DATA_PTR: bm->buffer = Value; return SQL_SUCCESS;
            case SQL_DESC_OCTET_LENGTH_PTR: bm->used = static_cast<SQLLEN *>(Value); return SQL_SUCCESS;
            case SQL_DESC_INDICATOR_PTR:
                // As for the row bookmark, the length pointer must be in place before the
                // indicator, and both must be the same address.
                if (Value != bm->used)
                    return desc_error(desc, 31, "INDICATOR != OCTET_LENGTH_PTR", "07009");
                bm->indicator = static_cast<SQLLEN *>(Value);
                return SQL_SUCCESS;
            default:
                return desc_error(desc, 13, "invalid column number", "07009");
        }
    }
    ParameterInfoClass *p = &o->parameters[RecNumber - 1];
    const ConnectionClass *conn = desc_types_conn(desc);
    switch (Field) {
        case SQL_DESC_CONCISE_TYPE:
            p->SQLType = (int16_t)iv;
            p->d_i_code = sqltype_to_sub(p->SQLType);
            p->CType = sqltype_to_default_ctype(conn, p->SQLType);
            break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: p->i_precision = (int32_t)iv; break;
        case SQL_DESC_TYPE:
            // Both types take the given value as it stands and the record is not reset, so buffer,
            // length and indicator settings made before the type survive. That differs from
            // SQL_DESC_TYPE on a column record.
            p->SQLType = (int16_t)iv;
            p->CType = (int16_t)iv;
            break;
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: p->buflen = iv; break;
        case SQL_DESC_OCTET_LENGTH_PTR: p->used = static_cast<SQLLEN *>(Value); break;
        case SQL_DESC_PRECISION: p->precision = (int16_t)iv; break;
        case SQL_DESC_SCALE: p->scale = (int16_t)iv; break;
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            p->d_i_code = (int16_t)iv;
            p->SQLType = sql_desctype_to_concise_type(p->SQLType, p->d_i_code);
            p->CType = sqltype_to_default_ctype(conn, p->SQLType);
            break;
        case SQL_DESC_INDICATOR_PTR: p->indicator = static_cast<SQLLEN *>(Value); break;
        case SQL_DESC_DATA_PTR: p->buffer = Value; break;
        default:
            return desc_error(desc, 31, "invaid descriptor identifier", "HY091");
    }
    return SQL_SUCCESS;
}

// The driver describes the result columns itself, so only the two places where it delivers row
// status and row count can be set. Neither depends on a record, which is why no record number is
// passed in.
RETCODE set_ird_field(DescriptorClass *desc, SQLSMALLINT Field, SQLPOINTER Value) {
    IRDFields *o = &desc->irdopts;
    switch (Field) {
        case SQL_DESC_ARRAY_STATUS_PTR:
            o->rowStatusArray = static_cast<uint16_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            o->rowsFetched = static_cast<uint32_t *>(Value);
            return SQL_SUCCESS;
        default:
            return desc_error(desc, 31, "invalid descriptor identifier", "HY091");
    }
}

// The staging is that of the application descriptors, but there is no bookmark entry, so record 0
// is out of range. BufferLength matters only for the parameter's name.
RETCODE set_ipd_field(DescriptorClass *desc, SQLSMALLINT RecNumber, SQLSMALLINT Field,
                      SQLPOINTER Value, SQLINTEGER BufferLength) {
    IPDFields *o = &desc->ipdopts;
    const auto iv = (SQLLEN)(intptr_t)Value;
    switch (Field) {
        case SQL_DESC_ARRAY_STATUS_PTR:
            o->param_status_ptr = static_cast<uint16_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            o->param_processed_ptr = static_cast<uint32_t *>(Value);
            return SQL_SUCCESS;
        case SQL_DESC_COUNT:
            if (!valid_count(iv)) return desc_error(desc, 11, "bad parameter number", "07009");
            return parameter_ibindings_set(o, (int16_t)iv, false) ? SQL_SUCCESS
                                                                  : desc_no_memory(desc);
        case SQL_DESC_UNNAMED:
            // Only the value 1 (unnamed) is accepted, and nothing is stored for it. It matches
            // get_ipd_field, which answers 1 for every record.
            if (iv == 1) return SQL_SUCCESS;
            return desc_error(desc, 31, "invalid descriptor identifier", "HY092");
        default:
            break;
    }
    // The parameter's direction also makes room for its record here, as well as the three type
    // fields, so an application may set it first. The count is again only raised.
    if ((Field == SQL_DESC_CONCISE_TYPE || Field == SQL_DESC_TYPE ||
         Field == SQL_DESC_DATETIME_INTERVAL_CODE || Field == SQL_DESC_PARAMETER_TYPE) &&
        !parameter_ibindings_set(o, RecNumber, true))
        return desc_no_memory(desc);
    if (RecNumber < 1 || RecNumber > o->count)
        return desc_error(desc, 11, "bad parameter number", "07009");
    ParameterImplClass *p = &o->parameters[RecNumber - 1];
    // Taken directly from the descriptor, without the embedded test of desc_types_conn. It may be
    // null, and the steps below allow for that.
    const ConnectionClass *conn = desc->conn_conn;
    switch (Field) {
        case SQL_DESC_CONCISE_TYPE:
            p->SQLType = (int16_t)iv;
            p->d_i_code = sqltype_to_sub(p->SQLType);
            // A server type that is already known stays, and only an empty one is derived from the
            // SQL type. The identifier width has to be settled before the derivation: 8 bytes on a
            // connection with 64-bit identifiers, 4 otherwise or without a connection.
            if (OidValue(p->OBType) == 0) {
                // A record zeroed by a reset has lost its identifier width.
                if (p->OBType.len != 4 && p->OBType.len != 8)
                    p->OBType.len = conn && conn->oid_bits == 64 ? 8 : 4;
                sqltype_to_obtype(conn, p->SQLType, &p->OBType);
            }
            break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: p->i_precision = (int32_t)iv; break;
        case SQL_DESC_PARAMETER_TYPE: p->paramType = (int16_t)iv; break;
        case SQL_DESC_TYPE:
            // Reset before store, as for a column record: earlier settings of this parameter, its
            // name and direction included, have to be given again after the type if the reset
            // clears them.
            reset_a_iparameter_binding(o, RecNumber);
            p->SQLType = (int16_t)iv;
            break;
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: p->column_size = (uint64_t)iv; break;
        case SQL_DESC_PRECISION: p->precision = (int16_t)iv; break;
        case SQL_DESC_SCALE: p->scale = (int16_t)iv; break;
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            p->d_i_code = (int16_t)iv;
            p->SQLType = sql_desctype_to_concise_type(p->SQLType, p->d_i_code);
            break;
        // Accepted without effect, so that a caller who sets a data pointer on this descriptor
        // gets no error; the record itself keeps no such pointer here.
        case SQL_DESC_DATA_PTR: break;
        case SQL_DESC_NAME: {
            const char *name = static_cast<const char *>(Value);
            size_t len = 0;
            if (name) {
                // A stated length is an upper bound and the text may end sooner; a negative length
                // means that it is terminated. The name is then cut without a warning to
                // PARAM_NAME_LEN - 1 bytes to leave room for the terminator.
                len = BufferLength >= 0 ? strnlen(name, (size_t)BufferLength) : strlen(name);
                len = std::min<size_t>(len, PARAM_NAME_LEN - 1);
                memcpy(p->bindname, name, len);
            }
            // Runs for a null name too, where len is still 0, so a null pointer clears the stored
            // name.
            p->bindname[len] = '\0';
            break;
        }
        default:
            return desc_error(desc, 31, "invalid descriptor identifier", "HY091");
    }
    return SQL_SUCCESS;
}

}  // namespace

// Picks the setter by the kind of descriptor, since the same field number refers to different
// members in each. Value is passed on untouched: whether it is a number or an address depends on
// the field.
RETCODE MY_SetDescField(HDESC DescriptorHandle, SQLSMALLINT RecNumber,
                        SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
    static const char *const func = "MY_SetDescField";
    auto *desc = static_cast<DescriptorClass *>(DescriptorHandle);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!desc) return SQL_INVALID_HANDLE;
    MYLOG(DEBUG3, "%s: h=%p rec=%d field=%d val=%p\n", func, (void *)desc, (int)RecNumber,
          (int)FieldIdentifier, Value);
    switch (desc->desc_type) {
        case SQL_ATTR_APP_ROW_DESC: return set_ard_field(desc, RecNumber, FieldIdentifier, Value);
        case SQL_ATTR_APP_PARAM_DESC: return set_apd_field(desc, RecNumber, FieldIdentifier, Value);
        case SQL_ATTR_IMP_ROW_DESC: return set_ird_field(desc, FieldIdentifier, Value);
        case SQL_ATTR_IMP_PARAM_DESC:
            return set_ipd_field(desc, RecNumber, FieldIdentifier, Value, BufferLength);
        // A kind outside the four means that the handle is no usable descriptor, so no diagnostic
        // is set on it.
        default: return SQL_INVALID_HANDLE;
    }
}

// ---------------------------------------------------------------------------
// Descriptor fields: reading.

namespace {

// One answer of MY_GetDescField, written with the length its kind has.
struct DescOut {
    // The descriptor being read, which also receives the diagnostics of the answer.
    DescriptorClass *desc;
    SQLPOINTER Value;
    SQLINTEGER BufferLength;
    // May be null, like Value. The writers then skip that half of the answer, so a caller can ask
    // for the length alone.
    SQLINTEGER *StringLength;

    // The argument is wider than the answer so that callers can pass mixed expressions; 2 bytes
    // are written, and a caller has to provide a 16-bit variable for these fields.
    RETCODE i16(int32_t v) const {
        put_i16(Value, (int16_t)v);
        put_len(StringLength, 2);
        return SQL_SUCCESS;
    }
    RETCODE i32(int64_t v) const {
        put_i32(Value, (int32_t)v);
        put_len(StringLength, 4);
        return SQL_SUCCESS;
    }
    // The length is that of a pointer in the running build, 8 on a 64-bit one, and the address
    // itself is written, not what it points to.
    RETCODE ptr(const void *p) const {
        put_ptr(Value, p);
        put_len(StringLength, (SQLINTEGER)sizeof(void *));
        return SQL_SUCCESS;
    }
    // Pairs a cut text with 01004 on the descriptor, as conn_text does on the connection.
    RETCODE text(const char *t) const {
        if (put_text(t, Value, BufferLength, StringLength)) return SQL_SUCCESS;
        DESC_set_fullerror(desc, ATTR_TRUNCATED_NUMBER, kTruncated, "01004");
        return SQL_SUCCESS_WITH_INFO;
    }
};

// A record number out of range: 100 for one past the last record, else -1.
RETCODE record_out_of_range(DescriptorClass *desc, SQLSMALLINT RecNumber, int32_t upper,
                            bool columns) {
    if (columns) DESC_set_fullerror(desc, 13, "invalid column number", "07009");
    else DESC_set_fullerror(desc, 11, "bad parameter number", "07009");
    // One past the end lets an application walk the records until SQL_NO_DATA: with 3 records, 4
    // gives SQL_NO_DATA while 5 and -1 give SQL_ERROR. The diagnostic is set in both cases. The
    // sum is made in 32 bits, so an upper of 32767 does not wrap.
    return RecNumber == upper + 1 ? SQL_NO_DATA : SQL_ERROR;
}

// Record fields of an ARD or APD entry, whose members have the same names.
template <typename Entry>
RETCODE get_app_record(const DescOut &out, const Entry *e, SQLSMALLINT Field,
                       const char *unknown_text) {
    switch (Field) {
        case SQL_DESC_CONCISE_TYPE: return out.i16(e->SQLType);
        // The record holds only the concise type, and the general type is derived on each read. A
        // datetime type can therefore answer differently here than for the concise field.
        case SQL_DESC_TYPE: return out.i16(sqltype_to_desctype(e->SQLType));
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: return out.i32(e->i_precision);
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: return out.i32(e->buflen);
        case SQL_DESC_OCTET_LENGTH_PTR: return out.ptr(e->used);
        case SQL_DESC_PRECISION: return out.i16(e->precision);
        case SQL_DESC_SCALE: return out.i16(e->scale);
        // A negative code inside the record means that the type has none, and it is shown to the
        // application as 0.
        case SQL_DESC_DATETIME_INTERVAL_CODE: return out.i16(std::max<int16_t>(e->d_i_code, 0));
        case SQL_DESC_INDICATOR_PTR: return out.ptr(e->indicator);
        case SQL_DESC_DATA_PTR: return out.ptr(e->buffer);
        case SQL_DESC_NUM_PREC_RADIX: return out.i32(10);
        default: return desc_error(out.desc, 31, unknown_text, "HY091");
    }
}

// The bookmark entry (record 0) of an application descriptor: its pointers
// read as none while there is no entry.
template <typename Entry>
RETCODE get_app_bookmark(const DescOut &out, const Entry *bm, SQLSMALLINT Field,
                         const char *unknown_text) {
    // Reading does not create the entry, in contrast to the setters. With no entry the three
    // pointers read as null and every other field is an error.
    if (bm) return get_app_record(out, bm, Field, unknown_text);
    if (Field == SQL_DESC_OCTET_LENGTH_PTR || Field == SQL_DESC_INDICATOR_PTR ||
        Field == SQL_DESC_DATA_PTR)
        return out.ptr(nullptr);
    return desc_error(out.desc, 13, "invalid column number", "07009");
}

RETCODE get_ard_field(const DescOut &out, SQLSMALLINT RecNumber, SQLSMALLINT Field) {
    DescriptorClass *desc = out.desc;
    const ARDFields *o = &desc->ardopts;
    switch (Field) {
        case SQL_DESC_ARRAY_SIZE: return out.i32(o->size_of_rowset);
        case SQL_DESC_ARRAY_STATUS_PTR: return out.ptr(o->row_operation_ptr);
        case SQL_DESC_BIND_OFFSET_PTR: return out.ptr(o->row_offset_ptr);
        case SQL_DESC_BIND_TYPE: return out.i32(o->bind_size);
        // The answer is the number of bound columns, which can be lower than the number of records
        // in the array after the count was reduced. The range test below uses the same number, so
        // a walk up to the count meets no refusal from it.
        case SQL_DESC_COUNT: return out.i16(o->bindallocated);
        case SQL_DESC_ALLOC_TYPE:
            return out.i16(desc->embedded ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
        default: break;
    }
    if (RecNumber < 0 || RecNumber > o->bindallocated)
        return record_out_of_range(desc, RecNumber, o->bindallocated, true);
    static const char *const unknown = "invalid descriptor identifier";
    if (RecNumber == 0) return get_app_bookmark(out, o->bookmark, Field, unknown);
    // The bound count alone does not prove that a record is in memory, so the array and its own
    // size are tested as well before it is indexed.
    if (!o->bindings || RecNumber > o->allocated)
        return desc_error(desc, 13, "invalid column number", "07009");
    return get_app_record(out, &o->bindings[RecNumber - 1], Field, unknown);
}

// Reads like get_ard_field, but both the count and the range test go by allocated. One number
// serves both, and it also bounds the array, so no second test is needed before indexing.
RETCODE get_apd_field(const DescOut &out, SQLSMALLINT RecNumber, SQLSMALLINT Field) {
    DescriptorClass *desc = out.desc;
    const APDFields *o = &desc->apdopts;
    switch (Field) {
        case SQL_DESC_ARRAY_SIZE: return out.i32(o->paramset_size);
        case SQL_DESC_ARRAY_STATUS_PTR: return out.ptr(o->param_operation_ptr);
        case SQL_DESC_BIND_OFFSET_PTR: return out.ptr(o->param_offset_ptr);
        case SQL_DESC_BIND_TYPE: return out.i32(o->param_bind_type);
        case SQL_DESC_COUNT: return out.i16(o->allocated);
        case SQL_DESC_ALLOC_TYPE:
            return out.i16(desc->embedded ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
        default: break;
    }
    if (RecNumber < 0 || RecNumber > o->allocated)
        return record_out_of_range(desc, RecNumber, o->allocated, false);
    static const char *const unknown = "invalid descriptor identifer";
    if (RecNumber == 0) return get_app_bookmark(out, o->bookmark, Field, unknown);
    return get_app_record(out, &o->parameters[RecNumber - 1], Field, unknown);
}

// The IRD fields that the column-attribute operation answers.
bool is_column_attribute_field(SQLSMALLINT f) {
    // The gate to get_ird_column_attribute. A field named in the text or integer list below must
    // stand here as well, since those lists are consulted only after this one has let the field
    // through.
    switch (f) {
        case 2: case 6: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
        case 16: case 17: case 18: case 22: case 23: case 27: case 28: case 29: case 32:
        case 1001: case 1002: case 1003: case 1005: case 1006: case 1008: case 1011: case 1012:
        case 1013:
            return true;
        default:
            return false;
    }
}

// Text answers of the column-attribute operation.
bool is_column_attribute_text(SQLSMALLINT f) {
    switch (f) {
        case 14: case 15: case 16: case 17: case 18: case 22: case 23: case 27: case 28: case 29: case 1011:
            return true;
        default:
            return false;
    }
}

// Fields whose value is a length or size (32-bit); the others are small
// integers.
bool is_column_attribute_integer(SQLSMALLINT f) {
    // Decides how many bytes are written into the application's variable. A wrong entry would
    // either overrun a 16-bit variable or leave half of a 32-bit one unset.
    switch (f) {
        case 6: case 11: case 12: case 32: case 1003: case 1013:
            return true;
        default:
            return false;
    }
}

// An IRD record field answered by the column-attribute operation of the
// descriptor's statement; its diagnostics are copied onto the descriptor.
RETCODE get_ird_column_attribute(const DescOut &out, SQLSMALLINT RecNumber, SQLSMALLINT Field) {
    DescriptorClass *desc = out.desc;
    StatementClass *stmt = desc->irdopts.stmt;
    // The column descriptions are reached through the statement, so a row descriptor without one
    // has nothing to answer with.
    if (!stmt) return desc_error(desc, 31, "invalid descriptor identifier", "HY091");
    // The count concerns the whole result and is asked for with column 0, whatever record number
    // the caller passed.
    const SQLUSMALLINT col = Field == SQL_DESC_COUNT ? 0 : (SQLUSMALLINT)RecNumber;
    RETCODE rc;
    if (is_column_attribute_text(Field)) {
        // The column operation takes a 16-bit length, so the room is clamped instead of cast:
        // 40000 becomes 32767 and -1 becomes 0. A plain cast would turn 40000 into a negative
        // number.
        const SQLSMALLINT room = (SQLSMALLINT)std::min<SQLINTEGER>(out.BufferLength < 0 ? 0 : out.BufferLength, INT16_MAX);
        SQLSMALLINT len = 0;
        SQLLEN number = 0;
        rc = MY_ColAttributes(stmt, col, (SQLUSMALLINT)Field, out.Value, room, &len, &number);
        // A cut text also reports its length, so the caller can see from SQL_SUCCESS_WITH_INFO and
        // the length together how much room was needed.
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) put_len(out.StringLength, len);
    } else {
        SQLLEN number = 0;
        rc = MY_ColAttributes(stmt, col, (SQLUSMALLINT)Field, nullptr, 0, nullptr, &number);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            // The number is fitted to the width of the field before it is written. What these
            // writers return is dropped, because the outcome to report is that of the column
            // operation.
            if (is_column_attribute_integer(Field)) out.i32(SaturateI32(number));
            else out.i16(SaturateI16(number));
        }
    }
    if (rc != SQL_SUCCESS) {
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        // The application looks for diagnostics on the handle it called with, which is the
        // descriptor, so warnings and errors alike are carried over. A state that does not have
        // exactly 5 characters is replaced by HY000.
        if (STMT_get_error(stmt, &number, &message, &sqlstate, stmt->err_count) && message)
            DESC_set_fullerror(desc, number, message, sqlstate && strlen(sqlstate) == 5 ? sqlstate : "HY000");
    }
    return rc;
}

// Descriptor-wide fields are answered first. Record fields then mostly go to the column-attribute
// operation, and only the two interval fields are read from the field information directly.
RETCODE get_ird_field(const DescOut &out, SQLSMALLINT RecNumber, SQLSMALLINT Field) {
    DescriptorClass *desc = out.desc;
    const IRDFields *o = &desc->irdopts;
    switch (Field) {
        case SQL_DESC_ARRAY_STATUS_PTR: return out.ptr(o->rowStatusArray);
        case SQL_DESC_ROWS_PROCESSED_PTR: return out.ptr(o->rowsFetched);
        case SQL_DESC_ALLOC_TYPE: return out.i16(SQL_DESC_ALLOC_AUTO);
        default: break;
    }
    // The count is exempt because it belongs to no record and may be asked with any number, 0
    // included.
    if (Field != SQL_DESC_COUNT && (RecNumber < 1 || RecNumber > o->nfields))
        return record_out_of_range(desc, RecNumber, o->nfields, true);
    if (is_column_attribute_field(Field)) return get_ird_column_attribute(out, RecNumber, Field);
    // The count has left through the branch above, so RecNumber is at least 1 and within nfields
    // when it is used as an index. A missing array or entry gives null, and the interval fields
    // then read as 0.
    const FIELD_INFO *fi = o->fi ? o->fi[RecNumber - 1] : nullptr;
    switch (Field) {
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: return out.i32(fi ? fi->i_precision : 0);
        case SQL_DESC_DATETIME_INTERVAL_CODE:
            return out.i16(fi ? std::max<int16_t>(fi->d_i_code, 0) : 0);
        default: return desc_error(desc, 31, "invalid descriptor identifier", "HY091");
    }
}

// Combines what the application stored in the record with what follows from its server type. The
// record is tested against count first, and there is no record 0.
RETCODE get_ipd_field(const DescOut &out, SQLSMALLINT RecNumber, SQLSMALLINT Field) {
    DescriptorClass *desc = out.desc;
    const IPDFields *o = &desc->ipdopts;
    switch (Field) {
        case SQL_DESC_ARRAY_STATUS_PTR: return out.ptr(o->param_status_ptr);
        case SQL_DESC_ROWS_PROCESSED_PTR: return out.ptr(o->param_processed_ptr);
        case SQL_DESC_COUNT: return out.i16(o->count);
        case SQL_DESC_ALLOC_TYPE: return out.i16(SQL_DESC_ALLOC_AUTO);
        default: break;
    }
    if (RecNumber < 1 || RecNumber > o->count)
        return record_out_of_range(desc, RecNumber, o->count, false);
    const ParameterImplClass *p = &o->parameters[RecNumber - 1];
    const ConnectionClass *conn = desc->conn_conn;
    // Without a connection there is no setting to consult, and sizes that are not known are then
    // treated as the maximum.
    const int unknown_sizes = conn ? conn->connInfo.drivers.unknown_sizes : UNKNOWNS_AS_MAX;
    switch (Field) {
        case SQL_DESC_CONCISE_TYPE: return out.i16(p->SQLType);
        case SQL_DESC_TYPE: return out.i16(sqltype_to_desctype(p->SQLType));
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: return out.i32(p->i_precision);
        case SQL_DESC_PARAMETER_TYPE: return out.i16(p->paramType);
        case SQL_DESC_LENGTH:
        case SQL_DESC_OCTET_LENGTH: return out.i32((int64_t)p->column_size);
        case SQL_DESC_PRECISION:
            // Zero stands for not set: a precision given by the application wins, otherwise one is
            // derived from the server type. Scale follows the same rule, so a scale explicitly set
            // to 0 is also answered from the type.
            return out.i16(p->precision != 0
                               ? p->precision
                               : obtype_precision(conn, p->OBType, nullptr, unknown_sizes));
        case SQL_DESC_SCALE:
            return out.i16(p->scale != 0 ? p->scale : obtype_scale(conn, p->OBType, nullptr));
        case SQL_DESC_DATETIME_INTERVAL_CODE: return out.i16(std::max<int16_t>(p->d_i_code, 0));
        case SQL_DESC_NULLABLE: return out.i16(obtype_nullable(conn, p->OBType));
        case SQL_DESC_NAME: return out.text(p->bindname);
        // Constant, even for a parameter with a stored name, in line with the setter, which
        // accepts no other value.
        case SQL_DESC_UNNAMED: return out.i16(1);
        case SQL_DESC_TYPE_NAME: return out.text(obtype_to_name(conn, p->OBType));
        case SQL_DESC_UNSIGNED: return out.i16(obtype_unsigned(conn, p->OBType) != 0 ? 1 : 0);
        case SQL_DESC_FIXED_PREC_SCALE:
            return out.i16(obtype_money(conn, p->OBType, (int32_t)p->column_size,
                                        p->decimal_digits) != 0
                               ? 1
                               : 0);
        case SQL_DESC_CASE_SENSITIVE:
            return out.i32(obtype_case_sensitive(conn, p->OBType) != 0 ? 1 : 0);
        case SQL_DESC_NUM_PREC_RADIX: return out.i32(10);
        default: return desc_error(desc, 31, "invalid descriptor identifier", "HY091");
    }
}

}  // namespace

// Bundles the output arguments once, so that the four readers share the same writers and cannot
// disagree on lengths. After that it dispatches on the kind of descriptor like MY_SetDescField.
RETCODE MY_GetDescField(HDESC DescriptorHandle, SQLSMALLINT RecNumber,
                        SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                        SQLINTEGER *StringLength) {
    static const char *const func = "MY_GetDescField";
    auto *desc = static_cast<DescriptorClass *>(DescriptorHandle);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!desc) return SQL_INVALID_HANDLE;
    MYLOG(DEBUG3, "%s: h=%p rec=%d field=%d\n", func, (void *)desc, (int)RecNumber,
          (int)FieldIdentifier);
    const DescOut out{desc, Value, BufferLength, StringLength};
    switch (desc->desc_type) {
        case SQL_ATTR_APP_ROW_DESC: return get_ard_field(out, RecNumber, FieldIdentifier);
        case SQL_ATTR_APP_PARAM_DESC: return get_apd_field(out, RecNumber, FieldIdentifier);
        case SQL_ATTR_IMP_ROW_DESC: return get_ird_field(out, RecNumber, FieldIdentifier);
        case SQL_ATTR_IMP_PARAM_DESC: return get_ipd_field(out, RecNumber, FieldIdentifier);
        default:
            // Here an unknown kind is reported as an error with a diagnostic, whereas
            // MY_SetDescField answers SQL_INVALID_HANDLE.
            return desc_error(desc, 13, "Invalid descriptor field identifier", "HY091");
    }
}
