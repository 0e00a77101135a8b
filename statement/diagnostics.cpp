// Diagnostic readers of the engine objects and the SQLSTATEs derived from
// native error numbers.
#include "statement/diagnostics.h"

#include <climits>
#include <cstring>

#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/misc.h"
#include "statement/columninfo.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"

namespace {

// Serves ODBC diagnostic calls by reading the errors kept on environments, connections, statements
// and descriptors and turning them into SQLSTATE, native number and text. A request enters through
// MY_Error, MY_GetDiagRec or MY_GetDiagField, which pick the reader for the handle type. The
// reader fetches a record and fills the caller's buffers. For environments, connections and
// statements a record without a usable SQLSTATE gets one derived from its native number through
// the tables below, in the ODBC 2 or 3 form the environment asks for; descriptors return their
// stored state. Statement reads also share error_recsize and errorpos, which divide a long message
// into pieces over successive calls.
struct DerivedState {
    int32_t native;
    // Both spellings must be exactly five characters, because OB_sqlstate_set copies six bytes,
    // terminator included.
    const char *ver3;
    const char *ver2;
};

// Connection records; any number not listed gives HY000 / S1000.
const DerivedState kConnStates[] = {
    {10, "HYC00", "S1C00"},  {209, "HYC00", "S1C00"}, {16, "01S02", "01S02"},
    {213, "01S02", "01S02"}, {29, "22002", "22002"},  {101, "08001", "08001"},
    {202, "08001", "08001"}, {104, "08S01", "08S01"}, {109, "08S01", "08S01"},
    {201, "IM002", "IM002"}, {203, "HY001", "S1001"}, {208, "HY001", "S1001"},
    {205, "IM001", "IM001"}, {206, "HY009", "S1009"}, {207, "HY010", "S1010"},
    {210, "28000", "28000"}, {211, "28000", "28000"}, {215, "01004", "01004"},
    {-2, "01004", "01004"},
};

// Statement records; any number not listed gives HY000 / S1000.
const DerivedState kStmtStates[] = {
    {-4, "01001", "01001"}, {-3, "01S06", "01S06"}, {-2, "01004", "01004"},
    {-1, "00000", "00000"}, {2, "HY010", "S1010"},  {3, "HY010", "S1010"},
    {4, "HY001", "S1001"},  {6, "HY001", "S1001"},  {5, "07009", "S1002"},
    {13, "07009", "S1002"}, {10, "HYC00", "S1C00"}, {11, "07009", "S1093"},
    {12, "HY092", "S1092"}, {14, "07006", "07006"}, {15, "07005", "24000"},
    {16, "01S02", "01S02"}, {17, "42S01", "S0001"}, {18, "S1015", "S1015"},
    {19, "34000", "34000"}, {20, "HY024", "S1009"}, {21, "HY107", "S1107"},
    {22, "HY008", "S1008"}, {23, "HY109", "S1109"}, {25, "HY011", "S1011"},
    {27, "08S01", "08S01"}, {28, "HY092", "HY092"}, {29, "22002", "22002"},
    {30, "01S01", "01S01"}, {31, "HY091", "HY091"}, {32, "HYC00", "HYC00"},
    {33, "HY106", "S1106"}, {34, "07002", "07002"}, {35, "07S01", "07S01"},
    {36, "07S01", "07S01"},
};

// The fallback for numbers not in a table. FindState returns it without comparing its native
// field, so the 0 there matches nothing.
const DerivedState kGeneralError = {0, "HY000", "S1000"};
const DerivedState kEnvNoMemory = {1, "HY001", "S1001"};

// The array is taken by reference so that its length is deduced and a table can grow without a
// separate count. The result refers to static data and stays valid after the call.
template <size_t N>
const DerivedState &FindState(const DerivedState (&table)[N], int32_t native) {
    for (const DerivedState &s : table)
        if (s.native == native) return s;
    return kGeneralError;
}

// Returns null only for handle types that have no derivation, such as descriptors. A known type
// with an unlisted number still gets the general error, so null never means an unknown number.
const DerivedState *DerivedFor(int handle_type, int32_t native) {
    switch (handle_type) {
        case SQL_HANDLE_ENV: return native == 1 ? &kEnvNoMemory : &kGeneralError;
        case SQL_HANDLE_DBC: return &FindState(kConnStates, native);
        case SQL_HANDLE_STMT: return &FindState(kStmtStates, native);
        default: return nullptr;
    }
}

// "00000" counts as unset because a record that exists but carries the success state still needs a
// real one. Only five characters are compared.
bool StateIsUnset(const char *state) { return !state || strncmp(state, "00000", 5) == 0; }

// The stored state, or the one derived for the record's native number.
void WriteState(const EnvironmentClass *env, int handle_type, SQLCHAR *szSqlState,
                const char *state, int32_t native) {
    if (!szSqlState) return;
    // A stored state is passed on as it is, whatever the ODBC version; only a derived one has two
    // spellings. For example, connection error 203 stored with "00000" comes out as HY001, or as
    // S1001 when the environment's flag bit 1 is set.
    const DerivedState *d = StateIsUnset(state) ? DerivedFor(handle_type, native) : nullptr;
    if (d) {
        OB_sqlstate_set(env, szSqlState, d->ver3, d->ver2);
        return;
    }
    // Reached with a null state only when the handle type has no derivation, so the caller still
    // gets five valid characters.
    if (!state) state = "00000";
    // Five characters are copied and the terminator is written separately, so the stored state
    // needs none. The caller's buffer must hold six bytes.
    memcpy(szSqlState, state, 5);
    szSqlState[5] = '\0';
}

// Resets the outputs so that a caller that ignores the return code does not read text left from an
// earlier record. The native error output is not among them and keeps its old value.
RETCODE NoData(SQLCHAR *szSqlState, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
               SQLSMALLINT *pcbErrorMsg) {
    if (szSqlState) memcpy(szSqlState, "00000", 6);
    if (pcbErrorMsg) *pcbErrorMsg = 0;
    if (szErrorMsg && cbErrorMsgMax > 0) szErrorMsg[0] = '\0';
    return SQL_NO_DATA_FOUND;
}

// Lengths are returned in 16 bits. A 40000-byte message is reported as 32767 rather than wrapping
// to a negative number.
SQLSMALLINT ClampLength(size_t len) {
    return static_cast<SQLSMALLINT>(len > SHRT_MAX ? SHRT_MAX : len);
}

// Copies at most cbMax - 1 bytes of text and a NUL; nothing when cbMax < 1.
void CopyCut(SQLCHAR *out, SQLSMALLINT cbMax, const char *text, size_t len) {
    if (!out || cbMax <= 0) return;
    // The comparison is strict to leave room for the NUL: with cbMax 10, a 9-byte text is copied
    // whole and a 10-byte text is cut to 9.
    const size_t n = len < static_cast<size_t>(cbMax) ? len : static_cast<size_t>(cbMax) - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

// Bit 1 of the environment's flag selects the ODBC 2 spelling. Without an environment the ODBC 3
// spelling is used.
void OB_sqlstate_set(const EnvironmentClass *env, SQLCHAR *szSqlState, const char *ver3str,
                     const char *ver2str) {
    const char *s = (env && (env->flag & 1)) ? ver2str : ver3str;
    memcpy(szSqlState, s, 6);
}

// Takes the version as an argument, for callers without an environment at hand. Returns null for a
// handle type without derived states; the string is static and must not be freed.
const char *OB_derived_sqlstate(int handle_type, int32_t native, bool odbc2) {
    const DerivedState *d = DerivedFor(handle_type, native);
    if (!d) return nullptr;
    return odbc2 ? d->ver2 : d->ver3;
}

RETCODE MY_EnvError(HENV henv, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                    SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                    SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag) {
    auto *env = static_cast<EnvironmentClass *>(henv);
    MYLOG(DEBUG2, "%s: entering env=%p, RecNumber=%d\n", "MY_EnvError", henv, RecNumber);
    if (!env) return SQL_INVALID_HANDLE;
    if (cbErrorMsgMax < 0) return SQL_ERROR;

    int32_t number = 0;
    char *msg = nullptr;
    char *state = nullptr;
    // An empty message still counts as a record here, whereas the connection and statement readers
    // treat it as no data.
    if (!ENV_get_error(env, &number, &msg, &state, RecNumber) || !msg)
        return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
    if (pfNativeError) *pfNativeError = number;
    WriteState(env, SQL_HANDLE_ENV, szSqlState, state, number);
    const size_t len = strlen(msg);
    // The full length is reported even when the text is cut below: a 25-byte message read into 10
    // bytes gives 25 here and 9 bytes of text.
    if (pcbErrorMsg) *pcbErrorMsg = ClampLength(len);
    CopyCut(szErrorMsg, cbErrorMsgMax, msg, len);
    return SQL_SUCCESS;
}

RETCODE MY_ConnectError(HDBC hdbc, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                        SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                        SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag) {
    auto *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering hdbc=%p, RecNumber=%d\n", "MY_ConnectError", hdbc, RecNumber);
    if (!conn) return SQL_INVALID_HANDLE;
    if (cbErrorMsgMax < 0) return SQL_ERROR;
    // While a command is running on the connection, its records are not read and the caller is
    // told there are none.
    if (conn->status == CONN_EXECUTING)
        return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);

    int32_t number = 0;
    char *msg = nullptr;
    char *state = nullptr;
    if (!DBC_get_error(conn, &number, &msg, &state, RecNumber) || !msg || !msg[0])
        return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);

    if (pfNativeError) *pfNativeError = number;
    WriteState(conn->henv, SQL_HANDLE_DBC, szSqlState, state, number);
    const size_t len = strlen(msg);
    if (cbErrorMsgMax == 0 && pcbErrorMsg) {
        // Asking for the length only: the record stays for the read that follows.
        *pcbErrorMsg = ClampLength(len);
        // Raises the count again for a read of the current record (RecNumber below 1), so that
        // asking for the length does not use the record up. The test keeps the count within
        // CONN_MAX_ERRORS. Numbered reads leave the count alone.
        if (RecNumber < 1 && conn->err_count < CONN_MAX_ERRORS) conn->err_count++;
        return SQL_SUCCESS_WITH_INFO;
    }
    // Unlike the environment reader, this reports the length actually written when the text is
    // cut: a 25-byte message read into 10 bytes gives 9.
    if (pcbErrorMsg) {
        *pcbErrorMsg = (cbErrorMsgMax > 0 && len >= static_cast<size_t>(cbErrorMsgMax))
                           ? static_cast<SQLSMALLINT>(cbErrorMsgMax - 1)
                           : ClampLength(len);
    }
    CopyCut(szErrorMsg, cbErrorMsgMax, msg, len);
    return SQL_SUCCESS;
}

// Returns one piece of the message per call. The first read after a message is composed fixes the
// piece size, one less than the buffer or 511 for an empty buffer. A negative RecNumber continues
// from errorpos, while other numbers start at the beginning of the message. errorpos moves only
// when the caller passes DIAG_FLAG_ADVANCE.
RETCODE MY_StmtError(HSTMT hstmt, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                     SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                     SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag) {
    auto *stmt = static_cast<StatementClass *>(hstmt);
    MYLOG(DEBUG2, "%s: entering hstmt=%p, RecNumber=%d\n", "MY_StmtError", hstmt, RecNumber);
    if (!stmt) return SQL_INVALID_HANDLE;
    if (cbErrorMsgMax < 0) return SQL_ERROR;
    if (stmt->status == STMT_EXECUTING)
        return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);

    int32_t number = 0;
    char *msg = nullptr;
    char *state = nullptr;
    if (!STMT_get_error(stmt, &number, &msg, &state, RecNumber) || !msg || !msg[0])
        return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);

    // The piece size holds until the next message is composed.
    if (stmt->error_recsize < 0)
        stmt->error_recsize = static_cast<int16_t>(cbErrorMsgMax > 0 ? cbErrorMsgMax - 1 : 511);
    // The conversion to unsigned relies on the negative "not yet chosen" value having been
    // replaced just above.
    const size_t recsize = static_cast<size_t>(stmt->error_recsize);
    size_t stapos = 0;
    // Rounds errorpos up to the next piece boundary. With pieces of 99, positions 1 to 99 give 99
    // and position 100 gives 198. The recsize test also guards the division, since a one-byte
    // buffer makes the piece size 0.
    if (RecNumber < 0 && stmt->errorpos > 0 && recsize > 0)
        stapos = ((static_cast<size_t>(stmt->errorpos) - 1) / recsize + 1) * recsize;
    const size_t msglen = strlen(msg);
    // The message has been read to its end. A 20-byte message read with pieces of 99 leaves
    // errorpos at 20, so the next start is 99 and the caller's loop ends here. The outputs are
    // left untouched on this path. The test must also come before the subtraction below, which
    // would wrap around.
    if (msglen < stapos) return SQL_NO_DATA_FOUND;

    const size_t wrtlen = msglen - stapos;
    // The length of this piece, reported to the caller even when fewer bytes fit. With pieces of
    // 99, a 250-byte message read from the start gives 99.
    const size_t pcblen = recsize < wrtlen ? recsize : wrtlen;
    const auto cb = static_cast<size_t>(cbErrorMsgMax);
    size_t count;
    // Chooses how much to copy: the whole rest if it fits with its NUL, else a filled buffer if
    // the caller accepts partial pieces, else a whole piece, else nothing. For 250 bytes left and
    // pieces of 99, a 50-byte buffer gets 49 bytes with DIAG_FLAG_PARTIAL_PIECE and none without
    // it.
    if (cb == 0) count = 0;
    else if (cb > wrtlen) count = wrtlen;
    else if (flag & DIAG_FLAG_PARTIAL_PIECE) count = cb - 1;
    else if (cb > recsize) count = recsize;
    else count = 0;
    // A large buffer still gets no more than one piece: 300 bytes of room for 250 bytes of text in
    // pieces of 99 yields 99.
    if (count > pcblen) count = pcblen;

    if (pcbErrorMsg) *pcbErrorMsg = ClampLength(pcblen);
    if (szErrorMsg && cbErrorMsgMax > 0) {
        memcpy(szErrorMsg, msg + stapos, count);
        szErrorMsg[count] = '\0';
    }
    if (pfNativeError) *pfNativeError = number;
    // A statement without a connection has no environment, so its derived state takes the ODBC 3
    // spelling.
    WriteState(stmt->hdbc ? stmt->hdbc->henv : nullptr, SQL_HANDLE_STMT, szSqlState, state,
               number);
    // Stores where this read ended so that the next read with a negative RecNumber goes on from
    // there. The position is clamped because errorpos is a 16-bit field.
    if (flag & DIAG_FLAG_ADVANCE) {
        const size_t pos = stapos + count;
        stmt->errorpos = static_cast<int16_t>(pos > SHRT_MAX ? SHRT_MAX : pos);
    }
    // Nothing copied, as in a length-only call or with a buffer too small for a whole piece, is
    // reported as success with information so the caller can retry with more room.
    return count == 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

namespace {

// The connection of a descriptor: its own, or its statement's for an
// embedded one.
ConnectionClass *DescConnection(const DescriptorClass *desc) {
    if (desc->conn_conn) return desc->conn_conn;
    // An explicit descriptor has no statement to fall back on.
    if (!desc->embedded) return nullptr;
    const StatementClass *stmt = nullptr;
    // The field sets share a union, so the statement must be read through the member that
    // desc_type names. An undefined kind yields no statement and therefore no connection.
    switch (desc->desc_type) {
        case SQL_ATTR_APP_ROW_DESC: stmt = desc->ardopts.stmt; break;
        case SQL_ATTR_APP_PARAM_DESC: stmt = desc->apdopts.stmt; break;
        case SQL_ATTR_IMP_ROW_DESC: stmt = desc->irdopts.stmt; break;
        case SQL_ATTR_IMP_PARAM_DESC: stmt = desc->ipdopts.stmt; break;
        default: break;
    }
    return stmt ? stmt->hdbc : nullptr;
}

}  // namespace

RETCODE MY_DescError(HDESC hdesc, SQLSMALLINT RecNumber, SQLCHAR *szSqlState,
                     SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                     SQLSMALLINT *pcbErrorMsg, SQLUSMALLINT flag) {
    auto *desc = static_cast<DescriptorClass *>(hdesc);
    MYLOG(DEBUG2, "%s: entering hdesc=%p, RecNumber=%d\n", "MY_DescError", hdesc, RecNumber);
    if (!desc) return SQL_INVALID_HANDLE;
    if (cbErrorMsgMax < 0) return SQL_ERROR;
    // Limits the count to the size of the record arrays, so that the index computed below cannot
    // pass their end.
    const int32_t count = desc->err_count < DESC_MAX_ERRORS ? desc->err_count : DESC_MAX_ERRORS;
    if (count <= 0 || RecNumber > count)
        return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
    // Records are numbered from 1 in the order of the arrays, and a number below 1 means the last
    // one held. With three records, RecNumber 0 reads index 2 and RecNumber 1 reads index 0.
    const int i = RecNumber < 1 ? count - 1 : RecNumber - 1;
    const char *msg = desc->__error_message[i];
    if (!msg) return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);

    if (pfNativeError) *pfNativeError = desc->__error_number[i];
    // The stored state is returned without derivation, so the environment's ODBC version has no
    // effect on descriptor errors.
    if (szSqlState) {
        memcpy(szSqlState, desc->sqlstate[i], 5);
        szSqlState[5] = '\0';
    }
    const size_t len = strlen(msg);
    if (pcbErrorMsg) *pcbErrorMsg = ClampLength(len);
    CopyCut(szErrorMsg, cbErrorMsgMax, msg, len);
    return SQL_SUCCESS;
}

// Reads from the most specific handle given: statement, then connection, then environment. With
// all three null the answer is no data, not an invalid handle.
RETCODE MY_Error(HENV henv, HDBC hdbc, HSTMT hstmt, SQLCHAR *szSqlState,
                 SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                 SQLSMALLINT *pcbErrorMsg, SQLSMALLINT RecNumber) {
    MYLOG(DEBUG2, "%s: entering\n", "MY_Error");
    if (cbErrorMsgMax < 0) return SQL_ERROR;
    // Together these flags let a caller repeat the call with a small buffer and a negative
    // RecNumber, each statement read moving errorpos forward. The connection and environment
    // readers get the same flags through the common signature.
    const SQLUSMALLINT flag = DIAG_FLAG_PARTIAL_PIECE | DIAG_FLAG_ADVANCE;
    if (hstmt)
        return MY_StmtError(hstmt, RecNumber, szSqlState, pfNativeError, szErrorMsg,
                            cbErrorMsgMax, pcbErrorMsg, flag);
    if (hdbc)
        return MY_ConnectError(hdbc, RecNumber, szSqlState, pfNativeError, szErrorMsg,
                               cbErrorMsgMax, pcbErrorMsg, flag);
    if (henv)
        return MY_EnvError(henv, RecNumber, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                           pcbErrorMsg, flag);
    return NoData(szSqlState, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
}

namespace {

// The four readers share this signature so that the entry points below can choose one by handle
// type and call it without further cases.
typedef RETCODE (*DiagReader)(void *, SQLSMALLINT, SQLCHAR *, SQLINTEGER *, SQLCHAR *,
                              SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT);

DiagReader ReaderOf(SQLSMALLINT HandleType) {
    switch (HandleType) {
        case SQL_HANDLE_ENV: return MY_EnvError;
        case SQL_HANDLE_DBC: return MY_ConnectError;
        case SQL_HANDLE_STMT: return MY_StmtError;
        case SQL_HANDLE_DESC: return MY_DescError;
        default: return nullptr;
    }
}

// A text field: at most BufferLength bytes written, always terminated when
// there is room; 1 when the text was cut.
RETCODE PutText(const char *text, SQLPOINTER out, SQLSMALLINT BufferLength,
                SQLSMALLINT *StringLengthPtr) {
    if (BufferLength < 0) return SQL_ERROR;
    const size_t len = strlen(text);
    if (StringLengthPtr) *StringLengthPtr = ClampLength(len);
    if (!out) return SQL_SUCCESS;
    CopyCut(static_cast<SQLCHAR *>(out), BufferLength, text, len);
    // A text that exactly fills the buffer is already cut, since the NUL needs a byte: the
    // 8-character "ISO 9075" needs 9 bytes for plain success. A null output pointer returned
    // success above, with only the length reported.
    return len >= static_cast<size_t>(BufferLength) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Integer fields have a fixed size, so the caller's buffer length is not consulted. The value is
// copied bytewise because the output is an untyped pointer that may not be aligned.
void PutInteger(SQLPOINTER out, SQLINTEGER value, SQLSMALLINT *StringLengthPtr) {
    if (out) memcpy(out, &value, sizeof value);
    if (StringLengthPtr) *StringLengthPtr = static_cast<SQLSMALLINT>(sizeof value);
}

// An environment has no single connection, and a statement or descriptor may have none, so these
// cases give an empty name instead of an error.
const char *ServerName(SQLSMALLINT HandleType, void *Handle) {
    const ConnectionClass *conn = nullptr;
    switch (HandleType) {
        case SQL_HANDLE_DBC: conn = static_cast<ConnectionClass *>(Handle); break;
        case SQL_HANDLE_STMT: conn = static_cast<StatementClass *>(Handle)->hdbc; break;
        case SQL_HANDLE_DESC: conn = DescConnection(static_cast<DescriptorClass *>(Handle)); break;
        default: break;
    }
    return conn ? conn->connInfo.dsn : "";
}

SQLINTEGER CursorRowCount(const StatementClass *stmt) {
    const QResultClass *res = stmt->curres;
    // -1 tells the caller that the row count is not known: the statement has not finished, holds
    // no current result, or is marked STMT_MISC_CURSOR.
    if (stmt->status != STMT_FINISHED || !res || (stmt->miscinfo & STMT_MISC_CURSOR)) return -1;
    // A result without columns has no rows to count. The count in the field description is
    // preferred when there is one.
    const int32_t cols = res->fields ? res->fields->num_fields : res->num_fields;
    if (cols <= 0) return -1;
    // The tuple list's own count is used when the result has one, and the result's total
    // otherwise.
    const int64_t rows = res->manual_tuples ? res->manual_tuples->num_tuples : res->num_total_rows;
    // dl_count is taken off in 64 bits, so 10 rows with a dl_count of 2 give 8, and the limits
    // below then fit the result to the 32-bit field.
    const int64_t n = rows - res->dl_count;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<SQLINTEGER>(n);
}

}  // namespace

RETCODE MY_GetDiagRec(SQLSMALLINT HandleType, void *Handle, SQLSMALLINT RecNumber,
                      SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText,
                      SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
    MYLOG(DEBUG2, "%s: entering type=%d rec=%d\n", "MY_GetDiagRec", HandleType, RecNumber);
    if (!Handle) return SQL_INVALID_HANDLE;
    const DiagReader reader = ReaderOf(HandleType);
    if (!reader) return SQL_ERROR;
    // The flags are 0, so reading a record does not move a statement's errorpos, and a statement
    // buffer too small for a whole piece receives only a terminator along with the piece's length.
    const RETCODE ret = reader(Handle, RecNumber, Sqlstate, NativeError, MessageText,
                               BufferLength, TextLength, 0);
    MYLOG(DEBUG2, "%s: exiting %d\n", "MY_GetDiagRec", ret);
    return ret;
}

RETCODE MY_GetDiagField(SQLSMALLINT HandleType, void *Handle, SQLSMALLINT RecNumber,
                        SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                        SQLSMALLINT BufferLength, SQLSMALLINT *StringLengthPtr) {
    MYLOG(DEBUG2, "%s: entering type=%d rec=%d id=%d\n", "MY_GetDiagField", HandleType, RecNumber,
          DiagIdentifier);
    if (!Handle) return SQL_INVALID_HANDLE;
    // Looked up even for fields that need no reader, so that an unsupported handle type is refused
    // before any case casts the handle.
    const DiagReader reader = ReaderOf(HandleType);
    if (!reader) return SQL_ERROR;
    const bool is_stmt = HandleType == SQL_HANDLE_STMT;

    switch (DiagIdentifier) {
        case SQL_DIAG_CLASS_ORIGIN:
        case SQL_DIAG_SUBCLASS_ORIGIN:
            return PutText("ISO 9075", DiagInfoPtr, BufferLength, StringLengthPtr);
        case SQL_DIAG_CONNECTION_NAME:
            return PutText("", DiagInfoPtr, BufferLength, StringLengthPtr);
        case SQL_DIAG_SERVER_NAME:
            return PutText(ServerName(HandleType, Handle), DiagInfoPtr, BufferLength,
                           StringLengthPtr);
        case SQL_DIAG_MESSAGE_TEXT:
            return reader(Handle, RecNumber, nullptr, nullptr, static_cast<SQLCHAR *>(DiagInfoPtr),
                          BufferLength, StringLengthPtr, 0);
        case SQL_DIAG_NATIVE: {
            SQLINTEGER native = 0;
            // A zero-length read wants only the number. A statement answers it with success with
            // information because no text was copied, which is turned into plain success below. If
            // the statement's piece size was not yet fixed, this read sets it to 511.
            RETCODE ret = reader(Handle, RecNumber, nullptr, &native, nullptr, 0, nullptr, 0);
            if (ret == SQL_SUCCESS_WITH_INFO) ret = SQL_SUCCESS;
            // Written even when there is no record, in which case the value is 0 and the return
            // code tells the caller so.
            PutInteger(DiagInfoPtr, native, StringLengthPtr);
            return ret;
        }
        case SQL_DIAG_SQLSTATE: {
            // Starting from the success state leaves a valid string for PutText when the reader
            // returns without filling it.
            SQLCHAR state[6] = "00000";
            RETCODE ret = reader(Handle, RecNumber, state, nullptr, nullptr, 0, nullptr, 0);
            if (ret == SQL_SUCCESS_WITH_INFO) ret = SQL_SUCCESS;
            const RETCODE put = PutText(reinterpret_cast<const char *>(state), DiagInfoPtr,
                                        BufferLength, StringLengthPtr);
            if (put == SQL_ERROR) return SQL_ERROR;
            // A missing record outranks the outcome of the copy. For an existing record the copy
            // decides: five characters and a NUL need 6 bytes, and a smaller buffer gives success
            // with information.
            return ret == SQL_SUCCESS ? put : ret;
        }
        case SQL_DIAG_NUMBER: {
            SQLINTEGER n = 0;
            RETCODE ret = SQL_SUCCESS;
            switch (HandleType) {
                case SQL_HANDLE_ENV: {
                    // The environment is counted by probing: 1 if the requested record can be
                    // read, otherwise 0 with the reader's return code.
                    ret = MY_EnvError(Handle, RecNumber, nullptr, nullptr, nullptr, 0, nullptr, 0);
                    if (ret == SQL_SUCCESS || ret == SQL_SUCCESS_WITH_INFO) {
                        n = 1;
                        ret = SQL_SUCCESS;
                    }
                    break;
                }
                case SQL_HANDLE_DBC: n = static_cast<ConnectionClass *>(Handle)->err_count; break;
                case SQL_HANDLE_DESC: n = static_cast<DescriptorClass *>(Handle)->err_count; break;
                // Only statements reach this, since ReaderOf has already refused every type other
                // than the four handled here.
                default: {
                    auto *stmt = static_cast<StatementClass *>(Handle);
                    SQLSMALLINT len = 0;
                    // Passing no advance flag keeps the count from disturbing a message that is
                    // being read piece by piece.
                    ret = MY_StmtError(stmt, -1, nullptr, nullptr, nullptr, 0, &len, 0);
                    if ((ret == SQL_SUCCESS || ret == SQL_SUCCESS_WITH_INFO) && len > 0 &&
                        stmt->error_recsize > 0)
                        n = (len - 1) / stmt->error_recsize + 1;
                    if (ret == SQL_SUCCESS_WITH_INFO) ret = SQL_SUCCESS;
                    break;
                }
            }
            PutInteger(DiagInfoPtr, n, StringLengthPtr);
            return ret;
        }
        case SQL_DIAG_ROW_COUNT:
            // Row counts and row positions belong to statements, so this and the cases below
            // refuse other handles and leave the outputs unset.
            if (!is_stmt) return SQL_ERROR;
            PutInteger(DiagInfoPtr,
                       static_cast<SQLINTEGER>(static_cast<StatementClass *>(Handle)->diag_row_count),
                       StringLengthPtr);
            return SQL_SUCCESS;
        case SQL_DIAG_CURSOR_ROW_COUNT:
            if (!is_stmt) return SQL_ERROR;
            PutInteger(DiagInfoPtr, CursorRowCount(static_cast<StatementClass *>(Handle)),
                       StringLengthPtr);
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_NUMBER:
        case SQL_DIAG_COLUMN_NUMBER:
            if (!is_stmt) return SQL_ERROR;
            // -2 is the ODBC value for a row or column number that cannot be determined.
            PutInteger(DiagInfoPtr, -2, StringLengthPtr);
            return SQL_SUCCESS;
        default:
            return SQL_ERROR;
    }
}
