// Data at execution: MY_ParamData and MY_PutData.
#include "statement/dataexec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/oid.h"
#include "convert/lobj.h"
#include "convert/o_wchar.h"
#include "convert/sqltypes.h"
#include "convert/typerules.h"
#include "convert/valuetext.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/prepare.h"
#include "statement/statement.h"

namespace {

// Parameter-row operation that skips the row.
constexpr uint16_t PARAM_ROW_IGNORE = 1;

// Mode of a large object created for pieces, and the mode it is opened in.
constexpr int32_t PUTDATA_LO_CREATE_MODE = 0x60000;
constexpr int32_t PUTDATA_LO_OPEN_MODE = 0x20000;

// The ODBC length word that asks for the column's default.
constexpr SQLLEN PUTDATA_DEFAULT_PARAM = -5;

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using MallocPtr = std::unique_ptr<char, FreeDeleter>;

RETCODE Fail(StatementClass *stmt, const char *func, int32_t number, const char *message,
             const char *state) {
    STMT_set_fullerror(stmt, number, message, state);
    STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

// A large-object type id of the connection names the parameter's server
// type only once the connection has learnt it (a width of 4 or 8, not 0).
bool IsLobType(const Oid &lobType, const Oid &paramType) {
    if (lobType.len != 4 && lobType.len != 8) return false;
    if (paramType.len != 4 && paramType.len != 8) return false;
    return OidValue(lobType) != 0 && OidValue(lobType) == OidValue(paramType);
}

// Last row of the parameter array, as the execution counts it.
intptr_t EndRow(const StatementClass *estmt) {
    if (estmt->exec_end_row >= 0) return estmt->exec_end_row;
    const APDFields *apd = &estmt->apd->apdopts;
    const intptr_t size = apd->paramset_size > 0 ? (intptr_t)apd->paramset_size : 1;
    return size - 1;
}

// First row from `row` on that is not marked ignore.
intptr_t SkipIgnoredRows(const StatementClass *estmt, intptr_t row, intptr_t end) {
    const uint16_t *ops = estmt->apd->apdopts.param_operation_ptr;
    if (!ops) return row;
    while (row <= end && ops[row] == PARAM_ROW_IGNORE) row++;
    return row;
}

// The data-at-execution sequence is over: the queued actions run with its
// result, and the statement executes on its own again.
RETCODE EndSequence(StatementClass *stmt, RETCODE retval) {
    stmt->execute_delegate = nullptr;
    return dequeueNeedDataCallback(retval, stmt);
}

// A new parameter row of the sequence starts as the execution starts its
// rows: status cell "error" until it ran, one more row processed.
void StartRow(StatementClass *estmt) {
    IPDFields *ipd = &estmt->ipd->ipdopts;
    const intptr_t row = estmt->exec_current_row;
    if (ipd->param_status_ptr && row >= 0) ipd->param_status_ptr[row] = 5;
    if (ipd->param_processed_ptr) (*ipd->param_processed_ptr)++;
}

// Writes len bytes into the open object of the statement, in slices
// (LO_SLICE). False when a call failed or wrote less than it was given.
bool WriteLobPiece(ConnectionClass *conn, int32_t fd, PD_LobKind kind, const char *data, SQLLEN len,
                   bool later) {
    const bool ok = lo_write_all(conn, fd, kind == PD_CLOB, data, len);
    MYLOG(DEBUG3, "lo_write_%s%s: cbValue = %lld, %s\n", kind == PD_CLOB ? "clob" : "blob", later ? "(>1)" : "",
          (long long)len, ok ? "written" : "failed");
    return ok;
}

RETCODE PieceFailure(StatementClass *stmt, const char *func, PD_PieceStatus st) {
    switch (st) {
        case PD_PIECE_NO_MEMORY:
            return Fail(stmt, func, 45001, "Out of memory", "HY001");
        case PD_PIECE_BAD_HEX:
            return Fail(stmt, func, 65001,
                        "A character piece for a binary large object is not hexadecimal text of "
                        "whole bytes",
                        "HY000");
        case PD_PIECE_BAD_WIDE:
            return Fail(stmt, func, 65001,
                        "Could not convert a wide character piece to the client encoding", "HY000");
        case PD_PIECE_ODD_WIDE:
        default:
            return Fail(stmt, func, 45090, "Invalid string or buffer length", "HY090");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure steps.

int32_t PD_fixed_value_size(int16_t ctype) {
    const int32_t n = ctype_length(ctype);
    if (n > 0) return n;
    switch (ctype) {
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            return 8;
        case SQL_C_NUMERIC:
            return (int32_t)sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_BLOBLOCATER_PTR:
        case SQL_C_CLOBLOCATER_PTR:
            return (int32_t)sizeof(void *);
        default:
            if (ctype >= SQL_C_INTERVAL_YEAR && ctype <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
                return (int32_t)sizeof(SQL_INTERVAL_STRUCT);
            return 0;
    }
}

SQLLEN PD_piece_length(int16_t ctype, const void *rgbValue, SQLLEN cbValue) {
    if (cbValue == SQL_NTS) {
        // A value of fixed size has no terminator to look for.
        const int32_t fixed = PD_fixed_value_size(ctype);
        if (fixed > 0) return fixed;
        if (ctype == SQL_C_WCHAR) {
            if (!rgbValue) return SQL_NTS;
            // The text may lie at any address: its units are read bytewise.
            const char *p = static_cast<const char *>(rgbValue);
            SQLLEN units = 0;
            for (;; units++) {
                uint16_t u;
                memcpy(&u, p + 2 * units, 2);
                if (u == 0) break;
            }
            return 2 * units;
        }
        if (ctype == SQL_C_CHAR) return rgbValue ? (SQLLEN)strlen(static_cast<const char *>(rgbValue)) : SQL_NTS;
        return SQL_NTS;
    }
    if (cbValue < 0) return cbValue;
    if (ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR || ctype == SQL_C_BINARY) return cbValue;
    return PD_fixed_value_size(ctype);
}

PD_PieceStatus PD_lob_piece(PD_LobKind kind, int16_t ctype, const void *data, SQLLEN len,
                            const char **out, SQLLEN *outlen, char **owned, int ccsc) {
    *out = static_cast<const char *>(data);
    *outlen = len;
    *owned = nullptr;
    if (kind == PD_NOT_LOB || len <= 0) return PD_PIECE_OK;
    const bool wide = ctype == SQL_C_WCHAR;
    if (kind == PD_CLOB && !wide) return PD_PIECE_OK;
    if (kind == PD_BLOB && !wide && ctype != SQL_C_CHAR) return PD_PIECE_OK;

    const char *text = static_cast<const char *>(data);
    SQLLEN textlen = len;
    MallocPtr gbk;
    if (wide) {
        if (len % 2 != 0) return PD_PIECE_ODD_WIDE;
        const SQLLEN units = len / 2;
        if (units > (SQLLEN)(UINT32_MAX / UCS2_CLIENT_BYTES_PER_UNIT - 1) || units > INT32_MAX)
            return PD_PIECE_NO_MEMORY;
        // Wide text goes out in the client encoding in force.
        const size_t gbk_size = UCS2_CLIENT_BYTES_PER_UNIT * (size_t)units + 1;
        // Units are converted from an aligned copy when the piece is not
        // aligned; the copy lies after the output in the same block.
        const bool aligned = ((uintptr_t)data % alignof(SQLWCHAR)) == 0;
        const size_t copy_at = (gbk_size + 1) & ~(size_t)1;
        gbk.reset(static_cast<char *>(malloc(aligned ? gbk_size : copy_at + 2 * (size_t)units)));
        if (!gbk) return PD_PIECE_NO_MEMORY;
        const SQLWCHAR *src = static_cast<const SQLWCHAR *>(data);
        if (!aligned) {
            memcpy(gbk.get() + copy_at, data, 2 * (size_t)units);
            src = reinterpret_cast<const SQLWCHAR *>(gbk.get() + copy_at);
        }
        const uint32_t n = ucs2_to_client(ccsc, src, (int32_t)units, gbk.get(), (uint32_t)gbk_size);
        // A zero unit ends the text: only an empty result from a text that
        // starts with a character is a failed conversion.
        if (n == 0 && src[0] != 0) return PD_PIECE_BAD_WIDE;
        text = gbk.get();
        textlen = n;
    }
    if (kind == PD_CLOB) {
        *out = text;
        *outlen = textlen;
        *owned = gbk.release();
        return PD_PIECE_OK;
    }
    // Binary object: hexadecimal text, two digits a byte.
    if (textlen % 2 != 0) return PD_PIECE_BAD_HEX;
    if (textlen == 0) {
        *out = text;
        *outlen = 0;
        *owned = gbk.release();
        return PD_PIECE_OK;
    }
    if (textlen > INT32_MAX) return PD_PIECE_NO_MEMORY;
    MallocPtr bytes(static_cast<char *>(malloc((size_t)(textlen / 2))));
    if (!bytes) return PD_PIECE_NO_MEMORY;
    const int got = OB_hex2bin(text, bytes.get(), (int)textlen, (size_t)(textlen / 2));
    if (got < 0 || (SQLLEN)got != textlen / 2) return PD_PIECE_BAD_HEX;
    *out = bytes.get();
    *outlen = got;
    *owned = bytes.release();
    return PD_PIECE_OK;
}

// ---------------------------------------------------------------------------
// MY_ParamData

RETCODE MY_ParamData(HSTMT hstmt, SQLPOINTER *prgbValue) {
    static const char func[] = "MY_ParamData";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    MYLOG(DEBUG2, "%s: entering...\n", func);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    STMT_clear_error(stmt);
    // Another call's positioned change holds the session in a transaction
    // of its own: the statement waits until that call has ended.
    if (DBC_engine_busy_for(SC_get_conn(stmt), stmt))
        return Fail(stmt, func, 45010, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
    StatementClass *estmt = stmt->execute_delegate ? stmt->execute_delegate : stmt;
    APDFields *apd = SC_get_APDF(estmt);
    MYLOG(DEBUG3, "%s: save_data_at_exec = %d, data_at_exec = %d, params_alloc = %d\n", func,
          estmt->save_data_at_exec, estmt->data_at_exec, apd->allocated);

    if (estmt->data_at_exec < 0)
        return Fail(stmt, func, 45010, "No execution-time parameters for this statement", "HY010");
    if (estmt->data_at_exec > apd->allocated)
        return Fail(stmt, func, 45010, "Too many execution-time parameters were present", "HY010");

    // The object the last pieces went into is complete.
    ConnectionClass *conn = SC_get_conn(estmt);
    if (estmt->lobj_fd >= 0) {
        const bool closed = conn == nullptr || lob_close(conn, estmt->lobj_fd) >= 0;
        estmt->lobj_fd = -1;
        if (!closed) {
            // The refused close has aborted the transaction the object was
            // written in: one autocommit began for the pieces is rolled
            // back; the application's is left for it to roll back.
            if (CC_is_in_autocommit(conn) && CC_is_in_trans(conn)) DBC_abort_own(conn);
            // The value went with that transaction: the sequence is given up
            // as a cancel gives it up, so no row runs naming the object.
            estmt->data_at_exec = -1;
            estmt->save_data_at_exec = -1;
            estmt->current_exec_param = -1;
            estmt->put_data = 0;
            estmt->exec_current_row = -1;
            cancelNeedDataState(stmt);
            return Fail(stmt, func, 65001, "Could not close large object.", "HY000");
        }
        const bool cursor_free = estmt->options.cursor_type != SQL_CURSOR_FORWARD_ONLY ||
                                 conn == nullptr || conn->connInfo.use_declarefetch <= 0;
        if (conn && cursor_free && !DBC_autocommit_end(conn))
            return Fail(stmt, func, 65000, "Could not commit (in-line) a transaction", "HY000");
    }

    // The row being supplied.
    intptr_t end_row = EndRow(estmt);
    if (estmt->exec_current_row < 0)
        estmt->exec_current_row = estmt->exec_start_row > 0 ? estmt->exec_start_row : 0;
    estmt->exec_current_row = SkipIgnoredRows(estmt, estmt->exec_current_row, end_row);
    if (estmt->exec_current_row > end_row) {
        estmt->exec_current_row = -1;
        return EndSequence(stmt, SQL_SUCCESS);
    }

    if (estmt->data_at_exec == 0) {
        RETCODE retval;
        bool exec_end = false;
        for (;;) {
            retval = Exec_with_parameters_resolved(estmt, &exec_end);
            if (estmt != stmt && retval == SQL_ERROR) STMT_error_copy(stmt, estmt);
            if (exec_end) return EndSequence(stmt, retval);
            if (retval == SQL_ERROR) return retval;
            if (retval == SQL_NEED_DATA) {
                estmt->data_at_exec = estmt->save_data_at_exec;
                break;
            }
            end_row = EndRow(estmt);
            intptr_t next = estmt->exec_current_row;
            if (next >= 0) next = SkipIgnoredRows(estmt, next, end_row);
            if (next < 0 || next > end_row) {
                estmt->exec_current_row = -1;
                if (estmt->batch_execute) {
                    // Only the collected batch is left to send.
                    estmt->batch_execute = 0;
                    exec_end = true;
                    continue;
                }
                return EndSequence(stmt, retval);
            }
            estmt->exec_current_row = next;
            estmt->data_at_exec = estmt->save_data_at_exec;
            StartRow(estmt);
            break;
        }
    }

    // The next parameter to supply.
    int32_t i = estmt->current_exec_param >= 0 ? estmt->current_exec_param + 1 : 0;
    for (; apd->parameters && i < apd->allocated; i++) {
        if (!apd->parameters[i].data_at_exec) continue;
        MYLOG(DEBUG3, "%s: apdopts->parameters[%d].data_at_exec == 1\n", func, i);
        estmt->data_at_exec--;
        estmt->current_exec_param = i;
        estmt->put_data = 0;
        const ParameterInfoClass *p = &apd->parameters[i];
        void *value = p->buffer;
        if (estmt != stmt && p->buffer) {
            const intptr_t offset = apd->param_offset_ptr ? *apd->param_offset_ptr : 0;
            const intptr_t row = estmt->exec_current_row > 0 ? estmt->exec_current_row : 0;
            const intptr_t size = apd->param_bind_type > 0 ? apd->param_bind_type : (intptr_t)p->buflen;
            value = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p->buffer) + offset +
                                             row * size);
        }
        MYLOG(DEBUG3, "%s: prgbValue = %x\n", func, (unsigned)(uintptr_t)value);
        if (prgbValue) *prgbValue = value;
        break;
    }
    return SQL_NEED_DATA;
}

// ---------------------------------------------------------------------------
// MY_PutData

RETCODE MY_PutData(HSTMT hstmt, SQLPOINTER rgbValue, SQLLEN cbValue) {
    static const char func[] = "MY_PutData";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    MYLOG(DEBUG3, "%s: entering...\n", func);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    STMT_clear_error(stmt);
    // A piece may go to the server (a large object): not into another call's
    // transaction.
    if (DBC_engine_busy_for(SC_get_conn(stmt), stmt))
        return Fail(stmt, func, 45010, DBC_ENGINE_BUSY, DBC_ENGINE_BUSY_STATE);
    StatementClass *estmt = stmt->execute_delegate ? stmt->execute_delegate : stmt;
    const int32_t ipar = estmt->current_exec_param;
    APDFields *apd = SC_get_APDF(estmt);
    if (ipar < 0 || !apd->parameters || ipar >= apd->allocated)
        return Fail(stmt, func, 45010, "Previous call was not SQLPutData or SQLParamData", "HY010");

    PutDataInfo *pdata_info = &estmt->pdata_info;
    if (pdata_info->allocated < apd->allocated)
        extend_putdata_info(pdata_info, apd->allocated, false);
    if (!pdata_info->pdata || ipar >= pdata_info->allocated)
        return Fail(stmt, func, 45001, "Out of memory in SQLPutData (1)", "HY001");

    ConnectionClass *conn = SC_get_conn(estmt);
    const ParameterInfoClass *ap = &apd->parameters[ipar];
    const IPDFields *ipd = SC_get_IPDF(estmt);
    const ParameterImplClass *ip =
        (ipd->parameters && ipar < ipd->count) ? &ipd->parameters[ipar] : nullptr;
    PutDataClass *pd = &pdata_info->pdata[ipar];

    int16_t ctype = ap->CType;
    if (ctype == SQL_C_DEFAULT) {
        const int16_t sqltype = (ip && ip->SQLType != SQL_C_DEFAULT) ? ip->SQLType : ap->SQLType;
        ctype = sqltype_to_default_ctype(conn, sqltype);
    }

    PD_LobKind kind = PD_NOT_LOB;
    if (conn && ip) {
        if (IsLobType(conn->blobj_type, ip->OBType)) kind = PD_BLOB;
        else if (IsLobType(conn->clobj_type, ip->OBType)) kind = PD_CLOB;
    }

    const SQLLEN putlen = PD_piece_length(ctype, rgbValue, cbValue);
    // A value pointer is needed for anything but NULL, the default and an
    // empty piece.
    if (!rgbValue && (putlen > 0 || cbValue == SQL_NTS))
        return Fail(stmt, func, 45009, "Invalid use of null pointer", "HY009");
    const bool no_value = cbValue == SQL_NULL_DATA || cbValue == PUTDATA_DEFAULT_PARAM;
    // A first piece of a length no value has leaves the parameter untouched.
    if (!estmt->put_data && putlen < 0 && !no_value)
        return Fail(stmt, func, 45090, "Invalid string or buffer length", "HY090");
    const char *putbuf = static_cast<const char *>(rgbValue);
    SQLLEN writelen = putlen;
    MallocPtr converted;
    if (kind != PD_NOT_LOB && putlen > 0) {
        char *owned = nullptr;
        const PD_PieceStatus st = PD_lob_piece(kind, ctype, rgbValue, putlen, &putbuf, &writelen, &owned,
                                                     DBC_client_ccsc(SC_get_conn(stmt)));
        converted.reset(owned);
        if (st != PD_PIECE_OK) return PieceFailure(stmt, func, st);
    }

    if (!estmt->put_data) {
        // First piece.
        MYLOG(DEBUG3, "%s: (1) cbValue = %lld\n", func, (long long)cbValue);
        estmt->put_data = 1;
        if (!pd->EXEC_used) {
            pd->EXEC_used = static_cast<SQLLEN *>(malloc(sizeof(SQLLEN)));
            if (!pd->EXEC_used) return Fail(stmt, func, 45001, "Out of memory in SQLPutData (1)", "HY001");
        }
        // A value from an earlier row or execution is replaced.
        free(pd->EXEC_buffer);
        pd->EXEC_buffer = nullptr;
        pd->lobj_oid.u.u8 = 0;
        *pd->EXEC_used = no_value ? cbValue : writelen;
        if (no_value) return SQL_SUCCESS;

        if (kind != PD_NOT_LOB) {
            if (!CC_is_in_trans(conn) && !DBC_begin(conn))
                return Fail(stmt, func, 65001, "Could not begin (in-line) a transaction", "HY000");
            const Oid id = kind == PD_BLOB ? lo_creat_blob(conn, PUTDATA_LO_CREATE_MODE)
                                           : lo_creat_clob(conn, PUTDATA_LO_CREATE_MODE);
            if (OidValue(id) == 0 || (id.len != 4 && id.len != 8))
                return Fail(stmt, func, 65001, "Could not create large object.", "HY000");
            pd->lobj_oid = id;
            estmt->lobj_fd = lob_open(conn, id, PUTDATA_LO_OPEN_MODE);
            if (estmt->lobj_fd < 0)
                return Fail(stmt, func, 65001, "Could not open large object for writing.", "HY000");
            if (!WriteLobPiece(conn, estmt->lobj_fd, kind, putbuf, writelen, false))
                return Fail(stmt, func, 65001, "Could not write to large object.", "HY000");
            return SQL_SUCCESS;
        }

        if (writelen > PUTDATA_MAX_LENGTH)
            return Fail(stmt, func, 65001, "The value supplied at execution is too long", "HY000");
        // Two zero bytes follow the value: a character or wide-character
        // value is terminated within the block.
        pd->EXEC_buffer = static_cast<char *>(malloc((size_t)writelen + 2));
        if (!pd->EXEC_buffer) return Fail(stmt, func, 45001, "Out of memory", "HY001");
        if (writelen > 0) memcpy(pd->EXEC_buffer, putbuf, (size_t)writelen);
        pd->EXEC_buffer[writelen] = '\0';
        pd->EXEC_buffer[writelen + 1] = '\0';
        return SQL_SUCCESS;
    }

    // Later pieces.
    MYLOG(DEBUG3, "%s: (>1) cbValue = %lld\n", func, (long long)cbValue);
    if (!pd->EXEC_used || *pd->EXEC_used < 0)
        return Fail(stmt, func, 45020, "Attempt to concatenate a null value", "HY020");

    if (kind != PD_NOT_LOB) {
        if (writelen < 0) {
            STMT_log_error(func, "bad cbValue", stmt);
            return SQL_ERROR;
        }
        if (estmt->lobj_fd < 0 ||
            !WriteLobPiece(conn, estmt->lobj_fd, kind, putbuf, writelen, true))
            return Fail(stmt, func, 65001, "Could not write to large object.", "HY000");
        *pd->EXEC_used += writelen;
        return SQL_SUCCESS;
    }

    if (ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR && ctype != SQL_C_BINARY)
        return Fail(stmt, func, 45019, "Non-character and non-binary data sent in pieces", "HY019");
    if (putlen < 1) {
        STMT_log_error(func, "bad cbValue", stmt);
        return SQL_ERROR;
    }
    const SQLLEN old_pos = *pd->EXEC_used;
    if (putlen > PUTDATA_MAX_LENGTH - old_pos)
        return Fail(stmt, func, 65001, "The value supplied at execution is too long", "HY000");
    const SQLLEN used = old_pos + putlen;
    MYLOG(DEBUG3, "        cbValue = %d, old_pos = %lld, *used = %lld\n", (int)putlen,
          (long long)old_pos, (long long)used);
    char *grown = static_cast<char *>(realloc(pd->EXEC_buffer, (size_t)used + 2));
    if (!grown) return Fail(stmt, func, 45001, "Out of memory", "HY001");
    pd->EXEC_buffer = grown;
    memcpy(grown + old_pos, putbuf, (size_t)putlen);
    grown[used] = '\0';
    grown[used + 1] = '\0';
    *pd->EXEC_used = used;
    return SQL_SUCCESS;
}
