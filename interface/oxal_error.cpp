// Error handles: records, the mapping of engine diagnostics to the
// interface's codes, and XALErrorGet.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "connection/environ.h"
#include "connection/misc.h"
#include "interface/oxal_int.h"
#include "statement/diagnostics.h"
#include "statement/statement.h"

namespace {

// One row of the renumbering table. The table is scanned linearly and a zero in the first field
// stops the scan, so code 0 itself can never be renumbered and new rows must go before the closing
// pair.
struct ErrCodePair {
    sb4 from;
    sb4 to;
};

// Engine numbers reported under another code; ends with a zero `from`.
const ErrCodePair convert_errcode[] = {{8901, 1092}, {0, 0}};

// The server's duplicate-key and relation-extension messages, English and
// the Chinese wording in GBK.
const char *const kDuplicateKeyTexts[] = {
    "duplicate key violates unique constraint",
    "duplicate key violates primary key constraint",
    "duplicate key violates unique index",
    // 重复键违反唯一约束
    "\xd6\xd8\xb8\xb4\xbc\xfc\xce\xa5\xb7\xb4\xce\xa8\xd2\xbb\xd4\xbc\xca\xf8",
    // 重复键违反主键约束
    "\xd6\xd8\xb8\xb4\xbc\xfc\xce\xa5\xb7\xb4\xd6\xf7\xbc\xfc\xd4\xbc\xca\xf8",
    // 重复键违反唯一索引
    "\xd6\xd8\xb8\xb4\xbc\xfc\xce\xa5\xb7\xb4\xce\xa8\xd2\xbb\xcb\xf7\xd2\xfd",
};
// The Chinese wording is spelled as byte escapes, so the comparison does not depend on the
// encoding this source is saved in.
const char *const kExtendRelationTexts[] = {
    "could not extend relation",
    // 无法扩展关系
    "\xce\xde\xb7\xa8\xc0\xa9\xd5\xb9\xb9\xd8\xcf\xb5",
};

// Largest buffer size and record number the engine's 16-bit reader takes.
constexpr ub4 kMaxEngineBuffer = 32767;

// A byte-wise, case-sensitive substring search. A null message matches nothing, so the mapping
// rules can be tried on a diagnostic without text.
bool Contains(const char *msg, const char *needle) {
    return msg && strstr(msg, needle) != nullptr;
}

// The array length is deduced from the argument, so these text lists need no end marker, unlike
// convert_errcode.
template <size_t N>
bool ContainsAny(const char *msg, const char *const (&needles)[N]) {
    for (const char *n : needles)
        if (Contains(msg, n)) return true;
    return false;
}

bool StateIs(const char *state, const char *want) { return state && strcmp(state, want) == 0; }

// The interface's code for an engine diagnostic; later rules override earlier ones.
int MapErrorCode(int kind, int code, const char *msg, const char *state) {
    // A rule looks at the text and the state, not at the code set so far, and a diagnostic that
    // matches none keeps its own number. Example: a statement error with state 23000 and
    // "duplicate key violates unique index" becomes 1. Kinds without a case, such as
    // XAL_ERRSRC_NONE, pass through unchanged, which is why codes given to XAL_SetError are stored
    // as they are.
    switch (kind) {
        case XAL_ERRSRC_CONNECTION:
            if (StateIs(state, "08001")) {
                if (Contains(msg, "OmbrixDB is shutting down")) code = 1014;
                if (Contains(msg, "Could not connect to the server")) code = 1034;
            }
            break;
        case XAL_ERRSRC_STATEMENT:
            if (StateIs(state, "23000") && ContainsAny(msg, kDuplicateKeyTexts)) code = 1;
            // The state alone decides here, whatever the message says.
            if (StateIs(state, "42P01") || StateIs(state, "42S02")) code = 942;
            if (StateIs(state, "08S01") && Contains(msg, "Communication link failure")) code = 1092;
            // No state is required: the text alone gives 1653, even when a rule above has already
            // chosen another code.
            if (ContainsAny(msg, kExtendRelationTexts)) code = 1653;
            if (StateIs(state, "08S01") && Contains(msg, "Not connected to OmbrixDB")) code = 3114;
            if (StateIs(state, "08S01") &&
                Contains(msg, "query timeout, please set the ResponseTimeout parameters"))
                code = 2800;
            break;
        case XAL_ERRSRC_DIRPATH:
            // The direct path kind is matched on 23505, where the statement kind is matched on
            // 23000.
            if (StateIs(state, "23505") && ContainsAny(msg, kDuplicateKeyTexts)) code = 1;
            break;
        default: break;
    }
    return code;
}

// Doubles the five record arrays; false (nothing changed) when they cannot grow.
bool GrowRecords(XALError *e) {
    // Growth is by doubling, so a count of zero could never grow, and the upper bound keeps the
    // doubled count within an int.
    if (e->allocated_count <= 0 || e->allocated_count > INT_MAX / 2) return false;
    const size_t oldn = static_cast<size_t>(e->allocated_count);
    const size_t n = oldn * 2;
    // All five new arrays are obtained before the handle is touched, so a failure leaves its
    // records intact. They are zeroed because InternalClearError frees the text pointers of every
    // allocated slot, used or not.
    auto *kinds = static_cast<short *>(calloc(n, sizeof(short)));
    auto *handles = static_cast<void **>(calloc(n, sizeof(void *)));
    auto *numbers = static_cast<int *>(calloc(n, sizeof(int)));
    auto *messages = static_cast<char **>(calloc(n, sizeof(char *)));
    auto *states = static_cast<char **>(calloc(n, sizeof(char *)));
    if (!kinds || !handles || !numbers || !messages || !states) {
        free(kinds);
        free(handles);
        free(numbers);
        free(messages);
        free(states);
        return false;
    }
    memcpy(kinds, e->handletype, oldn * sizeof(short));
    memcpy(handles, e->handle, oldn * sizeof(void *));
    memcpy(numbers, e->__error_number, oldn * sizeof(int));
    // Only the pointers are copied: the texts now belong to the new arrays, so the old arrays are
    // freed below without freeing the strings.
    memcpy(messages, e->__error_message, oldn * sizeof(char *));
    memcpy(states, e->sqlstate, oldn * sizeof(char *));
    free(e->handletype);
    free(e->handle);
    free(e->__error_number);
    free(e->__error_message);
    free(e->sqlstate);
    e->handletype = kinds;
    e->handle = handles;
    e->__error_number = numbers;
    e->__error_message = messages;
    e->sqlstate = states;
    e->allocated_count = static_cast<int>(n);
    return true;
}

// Null comes back both for a null source and for a failed allocation. Callers tell them apart by
// looking at the source again. The caller owns the copy.
char *CopyText(const char *s) {
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    auto *c = static_cast<char *>(malloc(n));
    if (c) memcpy(c, s, n);
    return c;
}

const char *OrNull(const void *p) { return p ? static_cast<const char *>(p) : "NULL"; }

// XALErrorGet on an error handle.
sword ErrorRecordGet(XALError *e, ub4 recordno, XalText *sqlstate, sb4 *errcodep, XalText *bufp,
                     ub4 bufsiz) {
    // Records are numbered from 1. The count is tested for being positive before the cast, so a
    // negative one cannot turn into a huge unsigned limit.
    if (recordno == 0 || e->err_count <= 0 || recordno > static_cast<ub4>(e->err_count))
        return XAL_NO_DATA;
    const size_t i = recordno - 1;
    const char *state = e->sqlstate[i] ? e->sqlstate[i] : "";
    const char *msg = e->__error_message[i] ? e->__error_message[i] : "";
    if (sqlstate) {
        // At most five characters are copied and then terminated, so the caller's buffer needs six
        // bytes.
        const size_t n = strnlen(state, 5);
        memcpy(sqlstate, state, n);
        sqlstate[n] = '\0';
    }
    if (errcodep) {
        *errcodep = e->__error_number[i];
        // The renumbering is applied to the caller's copy only: a stored 8901 is reported as 1092
        // while the record keeps 8901.
        ConvertErrorCode(errcodep);
    }
    // A zero size must be excluded, because bufsiz - 1 would wrap to the largest unsigned value.
    // With bufsiz 10 and a message of 25 bytes, 9 bytes and the terminator are written, and the
    // return is still XAL_SUCCESS.
    if (bufp && bufsiz > 0) {
        const size_t len = strlen(msg);
        size_t n = len;
        if (n > bufsiz - 1) {
            n = bufsiz - 1;
            QLOG(DEBUG3, "The error message was truncated\n");
        }
        memcpy(bufp, msg, n);
        bufp[n] = '\0';
    }
    QLOG(DEBUG3, "\t\tMY_GetDiagRec sqlstate=%s, errcode=%d, msg=%s\n",
         sqlstate ? reinterpret_cast<const char *>(sqlstate) : "NULL",
         errcodep ? *errcodep : 0, OrNull(bufp && bufsiz > 0 ? bufp : nullptr));
    return XAL_SUCCESS;
}

// XALErrorGet on an environment: the engine environment's diagnostics.
sword EnvRecordGet(XALEnv *env, ub4 recordno, XalText *sqlstate, sb4 *errcodep, XalText *bufp,
                   ub4 bufsiz) {
    // Both values are clamped before narrowing to 16 bits: 40000 becomes 32767 instead of a
    // negative number.
    const auto recno = static_cast<SQLSMALLINT>(recordno > kMaxEngineBuffer ? kMaxEngineBuffer
                                                                           : recordno);
    const auto size = static_cast<SQLSMALLINT>(bufsiz > kMaxEngineBuffer ? kMaxEngineBuffer
                                                                        : bufsiz);
    SQLINTEGER native = 0;
    RETCODE rc = MY_EnvError(env->henv, recno, sqlstate, &native, bufp, bufp ? size : 0, nullptr, 0);
    // On any other return the caller's code is left as it was.
    if (errcodep && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
        *errcodep = native;
        ConvertErrorCode(errcodep);
    }
    return rc;
}

}  // namespace

// Replaces the code in place at most once: the first matching row ends the scan, so results are
// not chained through the table. Unlisted codes stay as they are.
void ConvertErrorCode(sb4 *errcode) {
    if (!errcode) return;
    for (const ErrCodePair *p = convert_errcode; p->from != 0; p++) {
        if (p->from == *errcode) {
            *errcode = p->to;
            return;
        }
    }
}

void InternalClearError(XALError *errhp) {
    if (!errhp) return;
    // Walks every allocated slot and leaves the arrays themselves in place for the next records.
    // The handle pointers are only forgotten, since a record does not own what it refers to.
    for (int i = 0; i < errhp->allocated_count; i++) {
        free(errhp->__error_message[i]);
        errhp->__error_message[i] = nullptr;
        free(errhp->sqlstate[i]);
        errhp->sqlstate[i] = nullptr;
        errhp->__error_number[i] = 0;
        errhp->handle[i] = nullptr;
        errhp->handletype[i] = 0;
    }
    errhp->err_count = 0;
}

// Appends a record and keeps those already there, so a caller wanting a single record clears
// first. The error is logged even when there is no handle to store it on.
void InternalSetError(XALError *errhp, int handle_type, void *handle, int error_code,
                      const char *msg, const char *sqlstate) {
    QLOG(DEBUG3, "\t\terrhp=%p, handle_type=%d, handle=%p, error_code=%d, sqlstate=%s\n",
         (void *)errhp, handle_type, handle, error_code, OrNull(sqlstate));
    QLOG(ERROR, "%s\n", OrNull(msg));
    if (!errhp) return;

    const int code = MapErrorCode(handle_type, error_code, msg, sqlstate);
    QLOG(DEBUG3, "\t\terror code %d stored as %d\n", error_code, code);

    if (errhp->err_count >= errhp->allocated_count && !GrowRecords(errhp)) {
        QLOG(ERROR, "%s: no room for another error record, record dropped\n", "InternalSetError");
        return;
    }
    char *msgCopy = CopyText(msg);
    char *stateCopy = CopyText(sqlstate ? sqlstate : "00000");
    // A null message is legitimate and is stored as null, which ErrorRecordGet reads as an empty
    // text. Only a failed copy drops the record.
    if ((msg && !msgCopy) || !stateCopy) {
        free(msgCopy);
        free(stateCopy);
        QLOG(ERROR, "%s: out of memory, record dropped\n", "InternalSetError");
        return;
    }
    // The slot is filled only once both copies exist, and the count is raised last, so a dropped
    // record leaves no half-written entry.
    const int i = errhp->err_count;
    errhp->handletype[i] = static_cast<short>(handle_type);
    errhp->handle[i] = handle;
    errhp->__error_number[i] = code;
    errhp->__error_message[i] = msgCopy;
    errhp->sqlstate[i] = stateCopy;
    errhp->err_count++;
    QLOG(DEBUG3, "\t\trecord %d: handletype=%d, handle=%p, errcode=%d, msg=%s, sqlstate=%s\n",
         errhp->err_count, handle_type, handle, code, OrNull(msgCopy), stateCopy);
    QLOG(DEBUG2, "%s: returnning\n", "InternalSetError");
}

// Replaces whatever the handle held with one record. The old texts are freed before the new ones
// are copied, so msg and sqlstate must not point into this handle's own records.
void XAL_SetError(XALError *errhp, int code, const char *msg, const char *sqlstate) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, code, msg, sqlstate);
}

void XAL_CopyErrors(XALError *to, const XALError *from) {
    // Copying a handle onto itself has to stop here, as the clear below would destroy the source.
    // A null source simply leaves the target empty.
    if (!to || to == from) return;
    InternalClearError(to);
    for (int i = 0; from && i < from->err_count; i++) {
        if (to->err_count >= to->allocated_count && !GrowRecords(to)) return;
        char *msg = CopyText(from->__error_message[i]);
        char *state = CopyText(from->sqlstate[i]);
        // When memory runs out, the records copied so far stay and the rest are left out.
        if ((from->__error_message[i] && !msg) || (from->sqlstate[i] && !state)) {
            free(msg);
            free(state);
            return;
        }
        const int k = to->err_count++;
        to->handletype[k] = from->handletype[i];
        to->handle[k] = from->handle[i];
        // The number was already mapped when it was first stored, so it is copied as it is,
        // without going through InternalSetError again.
        to->__error_number[k] = from->__error_number[i];
        to->__error_message[k] = msg;
        to->sqlstate[k] = state;
    }
}

void XAL_ReportNoMemory(XALError *errhp) {
    XAL_SetError(errhp, 1019, " unable to allocate memory in the user side", "00000");
}

// Leaves exactly one record in normal operation: the newest engine diagnostic of the handle, or
// the fallback text under 65001 when there is none to read. An environment's diagnostic keeps the
// kind XAL_ERRSRC_NONE, so its number is not mapped.
void XAL_ReportEngineDiag(XALError *errhp, SQLSMALLINT handle_type, void *handle, const char *fallback) {
    if (!errhp) return;
    int newest = 0;
    int kind = XAL_ERRSRC_NONE;
    switch (handle_type) {
        case SQL_HANDLE_ENV:
            newest = handle ? static_cast<EnvironmentClass *>(handle)->err_count : 0;
            break;
        case SQL_HANDLE_DBC:
            newest = handle ? static_cast<ConnectionClass *>(handle)->err_count : 0;
            kind = XAL_ERRSRC_CONNECTION;
            break;
        case SQL_HANDLE_STMT:
            newest = handle ? static_cast<StatementClass *>(handle)->err_count : 0;
            kind = XAL_ERRSRC_STATEMENT;
            break;
        default: break;
    }
    SQLCHAR state[16] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024] = {0};
    SQLSMALLINT len = 0;
    // Read by its number: a read of "the newest" takes it off the engine's store.
    RETCODE rc = SQL_NO_DATA;
    // The count doubles as the number of the newest record: with three diagnostics, record 3 is
    // read. A null handle or an unlisted type leaves it at 0, and a count beyond 16 bits is not
    // asked for; both end in the fallback.
    if (newest > 0 && newest <= INT16_MAX)
        rc = MY_GetDiagRec(handle_type, handle, static_cast<SQLSMALLINT>(newest), state, &native, msg, sizeof msg,
                           &len);
    const bool read = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    InternalClearError(errhp);
    if (read)
        InternalSetError(errhp, kind, handle, native, reinterpret_cast<const char *>(msg),
                         reinterpret_cast<const char *>(state));
    else
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, 65001, fallback, "HY000");
}

// The handle is checked against the type the caller claims before any cast. A live handle of a
// type other than environment or error returns XAL_SUCCESS with the output arguments untouched.
XALAPI sword XALErrorGet(void *hndlp, ub4 recordno, XalText *sqlstate, sb4 *errcodep,
                         XalText *bufp, ub4 bufsiz, ub4 type) {
    QLOG(DEBUG1, "%s: entering...\n", "XALErrorGet");
    QLOG(DEBUG3, "\t\thndlp=%p, recordno=%u, sqlstate=%p, errcodep=%p, bufp=%p, bufsiz=%u, "
                 "type=%u\n",
         hndlp, recordno, (void *)sqlstate, (void *)errcodep, (void *)bufp, bufsiz, type);
    sword rc;
    if (!XALHandleIsLive(hndlp, type)) {
        rc = XAL_INVALID_HANDLE;
    } else if (type == XAL_HTYPE_ENV) {
        rc = EnvRecordGet(static_cast<XALEnv *>(hndlp), recordno, sqlstate, errcodep, bufp, bufsiz);
    } else if (type == XAL_HTYPE_ERROR) {
        rc = ErrorRecordGet(static_cast<XALError *>(hndlp), recordno, sqlstate, errcodep, bufp,
                            bufsiz);
    } else {
        rc = XAL_SUCCESS;
    }
    QLOG(DEBUG1, "%s: returning %d\n", "XALErrorGet", rc);
    return rc;
}
