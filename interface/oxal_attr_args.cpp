// The argument list of a procedure or function (parameter attribute 108),
// read from the server's catalog through the engine.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog/proccols.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/oid.h"
#include "interface/oxal_attr.h"
#include "interface/oxal_describe.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_typemap.h"
#include "statement/bind.h"
#include "statement/diagnostics.h"
#include "statement/fetch.h"
#include "statement/statement.h"

namespace {

constexpr char kGet[] = "XALAttrGet";
constexpr int kErrCatalog = 1034;
constexpr int kErrArgument = 21560;
constexpr int kErrAmbiguous = 6553;
// Most arguments a list holds: its count is read as a 16-bit number.
constexpr size_t kMaxArguments = UINT16_MAX;
// Room for a name of the longest the catalog takes, and one byte more to
// tell a longer one (which would have been cut) from it.
constexpr size_t kNameRoom = PROCCOLS_MAX_NAME_LEN + 2;

struct Argument {
    std::string name;
    SQLSMALLINT column_type;
    SQLSMALLINT data_type;
    SQLUINTEGER column_size;
    SQLSMALLINT decimal_digits;
    bool digits_null;
    SQLSMALLINT nullable;
    uint64_t dbtype;
};

void Report(XALError *errhp, void *hstmt, int code, const char *msg) {
    if (!errhp) return;
    InternalSetError(errhp, XAL_ERRSRC_STATEMENT, hstmt, code, msg, "00000");
}

// The engine's newest diagnostic on hstmt as a further record: the reason
// under the catalog's failure (a name too long, the server's refusal).
void ReportReason(XALError *errhp, StatementClass *hstmt) {
    if (!errhp) return;
    SQLCHAR state[16] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024] = {0};
    SQLSMALLINT len = 0;
    const RETCODE rc = MY_GetDiagRec(SQL_HANDLE_STMT, hstmt, 1, state, &native, msg, sizeof msg, &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return;
    InternalSetError(errhp, XAL_ERRSRC_STATEMENT, hstmt, native, reinterpret_cast<const char *>(msg),
                     reinterpret_cast<const char *>(state));
}

// A name as a catalog search pattern that matches only itself: "%", "_" and
// the backslash escaped (bytes inside a multibyte character left alone).
std::string ExactPattern(const char *name, int ccsc) {
    std::string out;
    encoded_str enc;
    encoded_str_constr(&enc, ccsc, name);
    for (const char *p = name; *p; p++) {
        // Inside a character: one was begun before this byte (2 and above;
        // 1 only says that a whole one has just ended) or goes on after it.
        const bool inside = ENCODE_STATUS(enc) >= 2;
        const int c = encoded_nextchar(&enc);
        if (!inside && ENCODE_STATUS(enc) == 0 && (c == '%' || c == '_' || c == '\\')) out.push_back('\\');
        out.push_back(*p);
    }
    return out;
}

// A routine of a schema listing: a record inside the listing (not an
// allocation of its own) that names a procedure or a function. Its name is
// the catalog's own, as stored.
bool FromSchemaListing(const XALParam *p) {
    return !p->own_allocation && (p->ptype == XAL_PTYPE_PROC || p->ptype == XAL_PTYPE_FUNC);
}

// One attempt: the catalog's rows for the procedure into args. The engine's
// result, or -1 with the failure on errhp.
RETCODE ReadArguments(StatementClass *T, const XALParam *p, std::vector<Argument> *args, XALError *errhp) {
    ConnectionClass *conn = T->hdbc;
    // A listed routine is looked up by its name and schema as the catalog
    // holds them; a name the application gave is compared as the connection
    // compares.
    const bool listed = FromSchemaListing(p);
    const std::string name = ExactPattern(reinterpret_cast<const char *>(XAL_ParamName(p)), conn->ccsc);
    const std::string owner = ExactPattern(reinterpret_cast<const char *>(p->schema_name), conn->ccsc);
    RETCODE rc = MY_ProcedureColumns(
        T, nullptr, 0, owner.empty() ? nullptr : reinterpret_cast<const SQLCHAR *>(owner.c_str()),
        owner.empty() ? 0 : SQL_NTS, reinterpret_cast<const SQLCHAR *>(name.c_str()), SQL_NTS, nullptr, 0,
        listed || conn->connInfo.case_sensitive == 1);
    if (rc == SQL_ERROR) {
        InternalClearError(errhp);
        Report(errhp, T, kErrCatalog, "SQLProcedureColumns query error.");
        ReportReason(errhp, T);
        return SQL_ERROR;
    }

    char colname[kNameRoom] = {0};
    SQLLEN colname_len = 0;
    Argument a{};
    SQLLEN size_ind = 0, digits_ind = 0;
    uint32_t dbtype32 = 0;
    uint64_t dbtype64 = 0;
    const bool wide_ids = conn->oid_bits == 64;
    struct Bind {
        SQLUSMALLINT col;
        SQLSMALLINT type;
        SQLPOINTER buf;
        SQLLEN size;
        SQLLEN *ind;
    };
    const Bind binds[] = {
        {PROCCOLS_COLUMN_NAME, SQL_C_CHAR, colname, sizeof colname, &colname_len},
        {PROCCOLS_COLUMN_TYPE, SQL_C_SSHORT, &a.column_type, 0, nullptr},
        {PROCCOLS_DATA_TYPE, SQL_C_SSHORT, &a.data_type, 0, nullptr},
        {PROCCOLS_COLUMN_SIZE, SQL_C_ULONG, &a.column_size, 0, &size_ind},
        {PROCCOLS_DECIMAL_DIGITS, SQL_C_SSHORT, &a.decimal_digits, 0, &digits_ind},
        {PROCCOLS_NULLABLE, SQL_C_SSHORT, &a.nullable, 0, nullptr},
        {PROCCOLS_COLUMN_DBTYPE, static_cast<SQLSMALLINT>(wide_ids ? SQL_C_UBIGINT : SQL_C_ULONG),
         wide_ids ? static_cast<SQLPOINTER>(&dbtype64) : static_cast<SQLPOINTER>(&dbtype32), 0, nullptr},
    };
    for (const Bind &b : binds) {
        if (MY_BindCol(T, b.col, b.type, b.buf, b.size, b.ind) != SQL_SUCCESS) {
            InternalClearError(errhp);
            Report(errhp, T, kErrCatalog, "Could not bind the procedure's argument columns.");
            return SQL_ERROR;
        }
    }
    for (;;) {
        colname[0] = 0;
        colname_len = 0;
        a = Argument{};
        digits_ind = 0;
        dbtype32 = 0;
        dbtype64 = 0;
        SQLULEN got = 0;
        SQLUSMALLINT status = 0;
        rc = MY_ExtendedFetch(T, SQL_FETCH_NEXT, 0, &got, &status, 0, 1);
        if (rc == SQL_NO_DATA) break;
        if (rc == SQL_ERROR) {
            InternalClearError(errhp);
            Report(errhp, T, kErrCatalog, "Could not fetch.");
            ReportReason(errhp, T);
            return SQL_ERROR;
        }
        if (colname_len >= static_cast<SQLLEN>(sizeof colname - 1)) {
            InternalClearError(errhp);
            Report(errhp, T, kErrArgument, "An argument's name is longer than the catalog's names.");
            return SQL_ERROR;
        }
        if (args->size() >= kMaxArguments) {
            InternalClearError(errhp);
            Report(errhp, T, kErrArgument, "The procedure has more arguments than a list holds.");
            return SQL_ERROR;
        }
        a.name = colname;
        a.digits_null = digits_ind == SQL_NULL_DATA;
        a.dbtype = wide_ids ? dbtype64 : dbtype32;
        args->push_back(a);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    }
    // A name several routines share (overloads, or routines of several
    // schemas) cannot say which one is meant: refused, never their
    // arguments merged into one list.
    MY_FreeStmt(T, SQL_UNBIND);
    XalRoutineCount count;
    const std::string plain_owner = reinterpret_cast<const char *>(p->schema_name);
    if (XAL_CountRoutines(T, plain_owner.empty() ? nullptr : &plain_owner,
                          reinterpret_cast<const char *>(XAL_ParamName(p)),
                          listed || conn->connInfo.case_sensitive == 1, &count) == SQL_ERROR) {
        InternalClearError(errhp);
        Report(errhp, T, kErrCatalog, "SQLProcedureColumns query error.");
        ReportReason(errhp, T);
        return SQL_ERROR;
    }
    if (count.described > 1) {
        const std::string msg = "object " + std::string(reinterpret_cast<const char *>(XAL_ParamName(p))) + " names " +
                                std::to_string(count.described) +
                                " routines (overloads or routines of several schemas): a describe by name cannot "
                                "tell which one is meant";
        InternalClearError(errhp);
        if (errhp) InternalSetError(errhp, XAL_ERRSRC_STATEMENT, T, kErrAmbiguous, msg.c_str(), "42725");
        return SQL_ERROR;
    }
    return rc;
}

XALTypeParamMode ModeOf(SQLSMALLINT column_type) {
    switch (column_type) {
        case PROCCOLS_PARAM_INPUT_OUTPUT: return XAL_TYPEPARAM_INOUT;
        case PROCCOLS_PARAM_OUTPUT:
        case PROCCOLS_RETURN_VALUE: return XAL_TYPEPARAM_OUT;
        default: return XAL_TYPEPARAM_IN;
    }
}

// Frees n elements made by Elements that were never handed out.
void DropElements(XALParam *sub, size_t n) {
    for (size_t i = 0; i < n; i++) ParamFree(&sub[i]);
    free(sub);
}

// The list's elements from the arguments read; NULL when memory is short.
XALParam *Elements(const XALParam *p, const std::vector<Argument> &args, const XALSession *S, int oid_bytes) {
    auto *sub = static_cast<XALParam *>(calloc(args.empty() ? 1 : args.size(), sizeof(XALParam)));
    if (!sub) return nullptr;
    for (size_t i = 0; i < args.size(); i++) {
        const Argument &a = args[i];
        XALParam &e = sub[i];
        const Oid type = CreateOid(static_cast<int16_t>(oid_bytes), a.dbtype);
        e.head.handle_type = XAL_DTYPE_PARAM;
        e.ptype = XAL_PTYPE_ARG;
        e.pSvcCtx = p->pSvcCtx;
        if (!XAL_ParamSetName(&e, a.name.c_str(), a.name.size())) {
            DropElements(sub, i + 1);
            return nullptr;
        }
        e.iomode = ModeOf(a.column_type);
        e.typecode = GetTypeCode(type, a.data_type, a.decimal_digits, S->UseXalDat);
        e.data_type = GetDataType(type, a.data_type, a.decimal_digits, S->UseXalDat);
        e.data_size = GetDataSize(type, static_cast<int64_t>(a.column_size));
        const int size16 = a.column_size > INT16_MAX ? INT16_MAX : static_cast<int>(a.column_size);
        e.precision = GetPrecision(type, size16, S->UseSpecialFloat);
        e.scale = a.digits_null ? 0 : GetScale(type, a.decimal_digits);
        e.is_explicit = 1;
        e.isnull = a.nullable == 1 ? 1 : 0;
    }
    return sub;
}

// Hangs the elements on the description, under the list lock. Another
// thread may have hung a list of its own on it meanwhile: that one stays (it
// may have been handed out) and these elements go; so do they when the
// description went meanwhile with the list it belongs to.
void Hang(XALParam *p, XALParam *sub, const std::vector<Argument> &args) {
    {
        XALLockGuard lock(XAL_ListLock());
        if (XALHandleIsLive(p, XAL_DTYPE_PARAM) && !p->sublist) {
            p->count = static_cast<ub4>(args.size());
            p->sublist = sub;
            // A descriptor of the application's own that only named the
            // object becomes the procedure or function the catalog found, so
            // that its arguments can be walked.
            if (p->ptype != XAL_PTYPE_PROC && p->ptype != XAL_PTYPE_FUNC && !args.empty()) {
                bool function = false;
                for (const Argument &a : args) function = function || a.column_type == PROCCOLS_RETURN_VALUE;
                p->ptype = function ? XAL_PTYPE_FUNC : XAL_PTYPE_PROC;
            }
            return;
        }
    }
    DropElements(sub, args.size());
}

bool Listed(const XALParam *p) {
    XALLockGuard lock(XAL_ListLock());
    return p->sublist != nullptr;
}

// The service context whose session reads the catalog: the description's,
// else (a descriptor of the application's own) its environment's current one.
struct ArgumentsAttempt {
    StatementClass *T;
    const XALParam *p;
    std::vector<Argument> *args;
    XALError *errhp;
};

// One reading of the arguments; what an attempt before it read is dropped.
RETCODE ReadArgumentsAttempt(void *arg) {
    auto *a = static_cast<ArgumentsAttempt *>(arg);
    a->args->clear();
    return ReadArguments(a->T, a->p, a->args, a->errhp);
}

// The description's own context, else the calling thread's current one of
// its environment (held in `current`). A thread that made no context has
// none: the catalog is not read on another thread's session, inside its
// transaction.
XALSvcCtx *ContextOf(const XALParam *p, std::optional<XALCurrentContext> &current) {
    if (XALHandleIsLive(p->pSvcCtx, XAL_HTYPE_SVCCTX)) return p->pSvcCtx;
    if (!XALHandleIsLive(p->pEnv, XAL_HTYPE_ENV)) return nullptr;
    current.emplace(p->pEnv, true);
    if (!current->own()) return nullptr;
    // The catalog is read on an idle session of the thread's own first,
    // the context taken locked: its newest may be one it handed to another
    // thread, whose call there may wait for a row this thread's transaction
    // holds.
    current.reset();
    current.emplace(p->pEnv, true, true);
    return current->own() ? current->get() : nullptr;
}

constexpr char kNoOwnContext[] =
    "Not connected to OmbrixDB: the description has no service context, and this thread has no service context "
    "of its own to read its arguments with (another thread's session is not used, inside its transaction)";

// The description with its list, handed out into attributep.
sword HandOutList(XALParam *p, void *attributep, ub4 *sizep, XALError *errhp) {
    XALLockGuard lock(XAL_ListLock());
    if (!XALHandleIsLive(p, XAL_DTYPE_PARAM)) return XAL_INVALID_HANDLE;
    if (!XAL_ParamHandOut(p)) {
        XAL_SetError(errhp, 45001, "Out of memory", "HY001");
        return XAL_ERROR;
    }
    memcpy(attributep, &p, sizeof p);
    if (sizep) *sizep = sizeof p;
    QLOG(DEBUG3, "%s: GET XAL_ATTR_LIST_ARGUMENTS, count=%u\n", kGet, p->count);
    return XAL_SUCCESS;
}

}  // namespace

sword XAL_GetArgumentList(XALParam *p, void *attributep, ub4 *sizep, XALError *errhp) {
    if (!Listed(p)) {
        std::optional<XALCurrentContext> current;
        XALSvcCtx *ctx = ContextOf(p, current);
        // The session cannot end while its catalog is read.
        XALLockGuard lock(ctx ? &ctx->cs : nullptr);
        XALSession *S = ctx && XALHandleIsLive(ctx->pSession, XAL_HTYPE_SESSION) ? ctx->pSession : nullptr;
        ConnectionClass *conn = S ? S->hdbc : nullptr;
        if (!conn) {
            const bool foreign = current && current->get() && !current->own();
            InternalClearError(errhp);
            if (errhp)
                InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, 3114,
                                 foreign ? kNoOwnContext : "Not connected to OmbrixDB", "08S01");
            return XAL_ERROR;
        }
        if (!XAL_SessionFree(conn, errhp)) return XAL_ERROR;
        // Another thread that asked first, on the same context, has read it.
        if (Listed(p)) return HandOutList(p, attributep, sizep, errhp);
        HSTMT h = nullptr;
        const RETCODE arc = MY_AllocStmt(conn, &h);
        if (arc != SQL_SUCCESS || !h) {
            XALLockGuard connLock(&conn->cs);
            XAL_ReportEngineDiag(errhp, SQL_HANDLE_DBC, conn, "The catalog statement could not be allocated");
            return arc != SQL_SUCCESS ? arc : XAL_ERROR;
        }
        auto *T = static_cast<StatementClass *>(h);
        std::vector<Argument> args;
        RETCODE rc;
        try {
            // In dispatch mode a reading whose server was lost is made
            // again on the new master, the statement moved there.
            ArgumentsAttempt attempt{T, p, &args, errhp};
            rc = XAL_CatalogRetry(S, T, errhp, false, ReadArgumentsAttempt, &attempt);
        } catch (...) {
            XAL_SetError(errhp, 45001, "Out of memory", "HY001");
            rc = SQL_ERROR;
        }
        conn = T->hdbc;
        const int oid_bytes = conn->oid_bits == 64 ? 8 : 4;
        bool filled = false;
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
            XALParam *sub = Elements(p, args, S, oid_bytes);
            filled = sub != nullptr;
            if (filled) {
                Hang(p, sub, args);
            } else {
                InternalClearError(errhp);
                if (errhp) InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, 45001, "Out of memory", "HY001");
            }
        }
        DBC_Lock freeing(conn);
        const RETCODE frc = MY_FreeStmt(T, SQL_DROP);
        freeing.release();
        if (!filled) return XAL_ERROR;
        // A list read stays even when the statement's release fails.
        if (frc != SQL_SUCCESS) {
            XAL_ReportEngineDiag(errhp, SQL_HANDLE_STMT, T, "The catalog statement could not be released");
            return XAL_ERROR;
        }
    }
    return HandOutList(p, attributep, sizep, errhp);
}
