// XALDescribeAny: the columns of a table or view, the arguments of a
// procedure or function, or the routines of a schema, as a parameter list
// that the describe handle holds and the application walks with
// XALAttrGet and XALParamGet.
//
// Tables and routines are described through a temporary engine statement
// on the session's first connection; the schema listing is a simple query
// sent on that connection. Names reach SQL only as quoted identifiers or
// string literals.
#include "interface/oxal_describe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/proccols.h"
#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/odbc.h"
#include "connection/options.h"
#include "connection/query.h"
#include "interface/oxal_attr.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "interface/oxal_text.h"
#include "interface/oxal_typemap.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/diagnostics.h"
#include "statement/fetch.h"
#include "statement/metadata.h"
#include "statement/parse.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"


namespace {

constexpr const char *kFunc = "XALDescribeAny";

constexpr int kErrGeneral = 65001;
constexpr int kErrNoMemory = 1019;
constexpr int kErrNoServer = 1034;
constexpr int kErrNoObject = 4043;
constexpr int kErrAmbiguous = 6553;
constexpr int kErrBadArgument = 21560;

// Object types of the call.
constexpr ub1 kObjUnknown = 0;
constexpr ub1 kObjTable = 1;
constexpr ub1 kObjView = 2;
constexpr ub1 kObjProcedure = 3;
constexpr ub1 kObjFunction = 4;
constexpr ub1 kObjSchema = 5;

// ptype of a routine's argument.
constexpr ub1 kPtypeArgument = 10;

// Most arguments a routine's list holds (a list position is a ub4, the
// server allows far fewer).
constexpr size_t kMaxArguments = 65535;

void Record(XALError *errhp, int kind, void *handle, int code, const char *msg, const char *state) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, kind, handle, code, msg, state);
}

void RecordNoMemory(XALError *errhp) {
    Record(errhp, XAL_ERRSRC_NONE, nullptr, kErrNoMemory, " unable to allocate memory in the user side", "00000");
}

// The newest diagnostic of the engine statement onto the error handle.
void RecordEngineError(XALError *errhp, StatementClass *stmt) {
    if (!errhp) return;
    SQLCHAR state[16] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[256] = {0};
    SQLSMALLINT len = 0;
    const SQLSMALLINT rec = static_cast<SQLSMALLINT>(stmt->err_count > 0 ? stmt->err_count : 1);
    InternalClearError(errhp);
    if (MY_GetDiagRec(SQL_HANDLE_STMT, stmt, rec, state, &native, msg, sizeof msg, &len) != SQL_SUCCESS) {
        InternalSetError(errhp, XAL_ERRSRC_STATEMENT, stmt, kErrGeneral, "The describe failed without a diagnostic",
                         "HY000");
        return;
    }
    InternalSetError(errhp, XAL_ERRSRC_STATEMENT, stmt, native, reinterpret_cast<const char *>(msg),
                     reinterpret_cast<const char *>(state));
}

// A new list (head type 53) with n zeroed elements; NULL when memory is
// short. It belongs to the describe handle it is hung on: XALDescriptorFree
// leaves it, as it leaves the elements of statement lists, and the next
// describe on the handle or the handle's release frees it (FreeList).
XALParam *NewList(size_t n, ub1 ptype, XALSvcCtx *ctx, XALEnv *env) {
    auto *list = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
    if (!list) return nullptr;
    list->sublist = static_cast<XALParam *>(calloc(n > 0 ? n : 1, sizeof(XALParam)));
    if (!list->sublist) {
        free(list);
        return nullptr;
    }
    list->head.handle_type = XAL_DTYPE_PARAM;
    list->ptype = ptype;
    list->count = static_cast<ub4>(n);
    list->pSvcCtx = ctx;
    list->pEnv = env;
    return list;
}

void DropList(XALParam *list) {
    if (!list) return;
    ParamFree(list);
    free(list);
}

// Frees a list that was hung on a describe handle: it and the elements and
// argument lists handed out from it leave the registry and are freed under
// the lists' lock, so that a reader that finds one of them live under that
// lock reads it whole. The caller holds the lock.
void FreeHungList(XALParam *list) {
    if (!list) return;
    XALUnregisterHandle(list);
    DropList(list);
}

// What one describe builds, whatever the object.
struct DescribeRun {
    XALSvcCtx *ctx;
    XALSession *sess;
    ConnectionClass *conn;
    StatementClass *stmt;  // the temporary engine statement
    XALDescribe *dsc;
    XALError *errhp;
    std::string name;      // the name argument as narrow text
    XALParam *list = nullptr;
};

// Reads the name argument; false with the refusal recorded.
bool ReadName(DescribeRun &r, XalObjectName *out) {
    const bool cs = DBC_case_sensitive(r.conn);
    const XalNameStatus st =
        XAL_ParseObjectName(r.name.data(), r.name.size(), DBC_client_ccsc(r.conn), cs, out);
    if (st == XalNameStatus::Ok) return true;
    std::string msg = std::string(XAL_NameStatusText(st)) + ": \"" + r.name + "\"";
    Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrBadArgument, msg.c_str(), "00000");
    return false;
}

// -------------------------------------------------------------------------
// Tables and views.

// The server's description of a row does not say which columns take NULL
// (nullability 2, unknown). The statement's parse reads it from the catalog,
// through the connection's cache of table columns, on a statement of its own
// so that the description stays as the server gave it; a column it cannot
// match by position and name, or whose nullability it cannot tell either,
// keeps isnull 1 (it may be NULL).
void NullabilityFromCatalog(const DescribeRun &r, const std::string &sql, const IRDFields *described,
                            XALParam *list, int n) {
    bool unknown = false;
    for (int i = 0; i < n && !unknown; i++)
        unknown = described->fi[i] && described->fi[i]->nullable != 0 && described->fi[i]->nullable != 1;
    if (!unknown) return;
    HSTMT h = nullptr;
    if (MY_AllocStmt(r.conn, &h) != SQL_SUCCESS || !h) return;
    auto *parsed = static_cast<StatementClass *>(h);
    parsed->internal = 1;
    parsed->statement = strdup(sql.c_str());
    parsed->statement_type = STMT_TYPE_SELECT;
    if (parsed->statement && parse_statement(parsed)) {
        const IRDFields *ird = SC_get_IRDF(parsed);
        for (int i = 0; ird->fi && i < n && i < ird->nfields; i++) {
            const FIELD_INFO *from = ird->fi[i], *fi = described->fi[i];
            if (!from || !fi || strcmp(from->name, fi->alias) != 0) continue;
            if (fi->nullable != 0 && fi->nullable != 1 && from->nullable == 0) list->sublist[i].isnull = 0;
        }
    }
    MY_FreeStmt(h, SQL_DROP);
}

RETCODE DescribeTable(DescribeRun &r, ub1 objtyp) {
    XalObjectName name;
    if (!ReadName(r, &name)) return SQL_ERROR;
    std::string sql = "SELECT * FROM ";
    if (name.has_schema) sql += XAL_QuoteIdentifier(name.schema.text) + ".";
    sql += XAL_QuoteIdentifier(name.object.text) + " where 1=0";
    QLOG(DEBUG3, "%s: %s\n", kFunc, sql.c_str());

    RETCODE rc = DBC_exec_guarded(r.stmt, sql.c_str());
    if (rc == SQL_ERROR) {
        RecordEngineError(r.errhp, r.stmt);
        return SQL_ERROR;
    }
    // The server's description of the row-less answer is in the
    // implementation row descriptor, completed from the catalog by the
    // statement's parse when the connection parses statements.
    const IRDFields *ird = SC_get_IRDF(r.stmt);
    SQLSMALLINT ncols = 0;
    if (MY_NumResultCols(r.stmt, &ncols) == SQL_ERROR) {
        RecordEngineError(r.errhp, r.stmt);
        return SQL_ERROR;
    }
    const int n = ird->fi ? std::min<int>(ncols, ird->nfields) : 0;
    XALParam *list = NewList(static_cast<size_t>(n), objtyp, r.ctx, r.sess->pEnv);
    if (!list) {
        RecordNoMemory(r.errhp);
        return SQL_ERROR;
    }
    const int xaldat = r.sess->UseXalDat;
    const int special_float = r.sess->UseSpecialFloat;
    for (int i = 0; i < n; i++) {
        const FIELD_INFO *fi = ird->fi[i];
        if (!fi) continue;
        XALParam &p = list->sublist[i];
        p.pSvcCtx = r.ctx;
        if (!XAL_ParamSetName(&p, fi->alias, strnlen(fi->alias, sizeof fi->alias))) {
            DropList(list);
            RecordNoMemory(r.errhp);
            return SQL_ERROR;
        }
        p.typecode = GetTypeCode(fi->type, fi->SQLType, fi->decimal_digits, xaldat);
        p.data_type = GetDataType(fi->type, fi->SQLType, fi->decimal_digits, xaldat);
        p.data_size = GetDataSize(fi->type, static_cast<int64_t>(fi->length));
        p.precision = GetPrecision(fi->type, fi->column_size, special_float);
        p.scale = GetScale(fi->type, fi->decimal_digits);
        // Only a column known NOT NULL never holds NULL.
        p.isnull = fi->nullable == 0 ? 0 : 1;
        p.is_explicit = 1;
    }
    NullabilityFromCatalog(r, sql, ird, list, n);
    r.list = list;
    return rc;
}

// -------------------------------------------------------------------------
// Procedures and functions.

// One argument as the catalog gives it.
struct ArgumentRow {
    char name[2 * XAL_MAX_OBJECT_NAME + 2];
    SQLLEN name_len;
    SQLSMALLINT column_type;
    SQLLEN column_type_ind;
    SQLSMALLINT data_type;
    SQLUINTEGER column_size;
    SQLLEN column_size_ind;
    SQLSMALLINT decimal_digits;
    SQLLEN decimal_digits_ind;
    SQLSMALLINT nullable;
    SQLLEN nullable_ind;
    uint64_t dbtype;
    SQLLEN dbtype_ind;
};

XALTypeParamMode ModeOf(const ArgumentRow &a) {
    if (a.column_type_ind == SQL_NULL_DATA) return XAL_TYPEPARAM_IN;
    if (a.column_type == PROCCOLS_PARAM_INPUT_OUTPUT) return XAL_TYPEPARAM_INOUT;
    if (a.column_type == PROCCOLS_PARAM_OUTPUT || a.column_type == PROCCOLS_RETURN_VALUE) return XAL_TYPEPARAM_OUT;
    return XAL_TYPEPARAM_IN;
}

// The routines named as the name says; rc receives -1 when the look-up
// itself failed (recorded).
XalRoutineCount CountRoutines(DescribeRun &r, const XalObjectName &name, RETCODE *rc) {
    XalRoutineCount out;
    *rc = XAL_CountRoutines(r.stmt, name.has_schema ? &name.schema.text : nullptr, name.object.text, true, &out);
    if (*rc == SQL_ERROR) RecordEngineError(r.errhp, r.stmt);
    return out;
}

RETCODE DescribeRoutine(DescribeRun &r, ub1 objtyp) {
    XalObjectName name;
    if (!ReadName(r, &name)) return SQL_ERROR;
    // Exact names: quoted parts keep their letters, unquoted ones are folded
    // already, and the pattern characters in them match only themselves.
    const int ccsc = DBC_client_ccsc(r.conn);
    const std::string owner = name.has_schema ? XAL_EscapeSearchPattern(name.schema.text, ccsc) : std::string();
    const std::string proc = XAL_EscapeSearchPattern(name.object.text, ccsc);
    RETCODE rc = MY_ProcedureColumns(
        r.stmt, nullptr, 0, name.has_schema ? reinterpret_cast<const SQLCHAR *>(owner.c_str()) : nullptr,
        name.has_schema ? static_cast<SQLSMALLINT>(owner.size()) : 0, reinterpret_cast<const SQLCHAR *>(proc.c_str()),
        static_cast<SQLSMALLINT>(proc.size()), nullptr, 0, 1);
    if (rc == SQL_ERROR) {
        RecordEngineError(r.errhp, r.stmt);
        return SQL_ERROR;
    }

    ArgumentRow row;
    const int oid_bytes = r.conn->oid_bits == 64 ? 8 : 4;
    struct Binding {
        SQLUSMALLINT col;
        SQLSMALLINT ctype;
        void *buf;
        SQLLEN size;
        SQLLEN *ind;
    };
    const Binding binds[] = {
        {PROCCOLS_COLUMN_NAME, SQL_C_CHAR, row.name, static_cast<SQLLEN>(sizeof row.name), &row.name_len},
        {PROCCOLS_COLUMN_TYPE, SQL_C_SSHORT, &row.column_type, 0, &row.column_type_ind},
        {PROCCOLS_DATA_TYPE, SQL_C_SSHORT, &row.data_type, 0, nullptr},
        {PROCCOLS_COLUMN_SIZE, SQL_C_ULONG, &row.column_size, 0, &row.column_size_ind},
        {PROCCOLS_DECIMAL_DIGITS, SQL_C_SSHORT, &row.decimal_digits, 0, &row.decimal_digits_ind},
        {PROCCOLS_NULLABLE, SQL_C_SSHORT, &row.nullable, 0, &row.nullable_ind},
        {PROCCOLS_COLUMN_DBTYPE, SQL_C_UBIGINT, &row.dbtype, 0, &row.dbtype_ind},
    };
    for (const Binding &b : binds) {
        if (MY_BindCol(r.stmt, b.col, b.ctype, b.buf, b.size, b.ind) == SQL_ERROR) {
            RecordEngineError(r.errhp, r.stmt);
            return SQL_ERROR;
        }
    }

    std::vector<ArgumentRow> rows;
    for (;;) {
        memset(&row, 0, sizeof row);
        const RETCODE f = MY_Fetch(r.stmt);
        if (f == SQL_NO_DATA_FOUND) {
            rc = f;
            break;
        }
        if (f == SQL_ERROR) {
            RecordEngineError(r.errhp, r.stmt);
            return SQL_ERROR;
        }
        if (rows.size() >= kMaxArguments) {
            Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, "The routine has more arguments than a list holds",
                   "00000");
            return SQL_ERROR;
        }
        rows.push_back(row);
        if (f != SQL_SUCCESS && f != SQL_SUCCESS_WITH_INFO) {
            rc = f;
            break;
        }
    }
    // A name several routines share (overloads, or routines of several
    // schemas) cannot say which one is meant: refused, never their
    // arguments merged into one list. No argument: a routine without
    // arguments, or no routine at all. (A routine of a package, which the
    // look-up may find by the owner, is not counted: its rows stand.)
    MY_FreeStmt(r.stmt, SQL_UNBIND);
    RETCODE look = SQL_SUCCESS;
    const XalRoutineCount count = CountRoutines(r, name, &look);
    if (look == SQL_ERROR) return SQL_ERROR;
    if (count.described > 1) {
        const std::string msg = "object " + r.name + " names " + std::to_string(count.described) +
                                " routines (overloads or routines of several schemas): a describe by name cannot "
                                "tell which one is meant";
        Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrAmbiguous, msg.c_str(), "42725");
        return SQL_ERROR;
    }
    if (rows.empty() && count.found == 0) {
        const std::string msg = "object " + r.name + " does not exist";
        Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrNoObject, msg.c_str(), "42704");
        return SQL_ERROR;
    }

    XALParam *list = NewList(rows.size(), objtyp, r.ctx, r.sess->pEnv);
    if (!list) {
        RecordNoMemory(r.errhp);
        return SQL_ERROR;
    }
    const int xaldat = r.sess->UseXalDat;
    const int special_float = r.sess->UseSpecialFloat;
    for (size_t i = 0; i < rows.size(); i++) {
        const ArgumentRow &a = rows[i];
        XALParam &p = list->sublist[i];
        const size_t len = a.name_len == SQL_NULL_DATA ? 0 : static_cast<size_t>(a.name_len);
        if (a.name_len >= static_cast<SQLLEN>(sizeof a.name)) {
            DropList(list);
            Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, "An argument name is too long to be described",
                   "00000");
            return SQL_ERROR;
        }
        if (!XAL_ParamSetName(&p, a.name, len)) {
            DropList(list);
            RecordNoMemory(r.errhp);
            return SQL_ERROR;
        }
        const Oid type = CreateOid(static_cast<int16_t>(oid_bytes), a.dbtype_ind == SQL_NULL_DATA ? 0 : a.dbtype);
        const int digits = a.decimal_digits_ind == SQL_NULL_DATA ? 0 : a.decimal_digits;
        const int64_t size = a.column_size_ind == SQL_NULL_DATA ? 0 : static_cast<int64_t>(a.column_size);
        p.ptype = kPtypeArgument;
        p.pSvcCtx = r.ctx;
        p.iomode = ModeOf(a);
        p.typecode = GetTypeCode(type, a.data_type, digits, xaldat);
        p.data_type = GetDataType(type, a.data_type, digits, xaldat);
        p.data_size = GetDataSize(type, size);
        p.precision = GetPrecision(type, size > INT16_MAX ? INT16_MAX : static_cast<int>(size), special_float);
        p.scale = a.decimal_digits_ind == SQL_NULL_DATA ? 0 : GetScale(type, a.decimal_digits);
        p.isnull = a.nullable_ind != SQL_NULL_DATA && a.nullable == 1 ? 1 : 0;
        p.is_explicit = 1;
    }
    r.list = list;
    return rc;
}

// An unknown type: a routine when the catalog knows the name as one (in the
// name's schema, when it has one), else a table. -1 when the look-up failed
// (recorded).
RETCODE Probe(DescribeRun &r, ub1 *objtyp) {
    XalObjectName name;
    if (!ReadName(r, &name)) return SQL_ERROR;
    std::string sql = "select * from SYS_PROC where proname = " +
                      DBC_quote_literal(r.conn, name.object.text.data(), name.object.text.size());
    if (name.has_schema)
        sql += " and pronamespace in (select oid from SYS_NAMESPACE where nspname = " +
               DBC_quote_literal(r.conn, name.schema.text.data(), name.schema.text.size()) + ")";
    sql += ";";
    QLOG(DEBUG3, "%s: %s\n", kFunc, sql.c_str());
    const RETCODE rc = DBC_exec_guarded(r.stmt, sql.c_str());
    if (rc == SQL_ERROR) {
        RecordEngineError(r.errhp, r.stmt);
        return SQL_ERROR;
    }
    const RETCODE f = MY_Fetch(r.stmt);
    if (f == SQL_ERROR) {
        RecordEngineError(r.errhp, r.stmt);
        return SQL_ERROR;
    }
    *objtyp = f == SQL_NO_DATA_FOUND ? kObjTable : kObjProcedure;
    MY_FreeStmt(r.stmt, SQL_CLOSE);
    return SQL_SUCCESS;
}

// -------------------------------------------------------------------------
// The routines of a schema.

// A field of a simple query's answer as text; "" for NULL.
const char *FieldText(const QResultClass *res, int64_t row, int col) {
    const TupleField &f = res->backend_tuples[row * res->num_fields + col];
    return f.value ? static_cast<const char *>(f.value) : "";
}

// A warning the server sent with its answer is no failure.
bool AnswerFailed(const QResultClass *res) {
    return res->status == OBRES_FATAL_ERROR || res->status == OBRES_BAD_RESPONSE ||
           res->status == OBRES_INTERNAL_ERROR;
}

void RecordAnswerError(DescribeRun &r, const QResultClass *res, const char *otherwise) {
    Record(r.errhp, XAL_ERRSRC_CONNECTION, r.conn, kErrGeneral, res->message ? res->message : otherwise,
           res->sqlstate[0] ? res->sqlstate : "HY000");
}

RETCODE ListSchema(DescribeRun &r, const char *schema) {
    const bool cs = DBC_case_sensitive(r.conn);
    std::string sql =
        "SELECT PRONAME, PROTYPE, NSPNAME FROM SYS_PROC, SYS_NAMESPACE WHERE SYS_PROC.PRONAMESPACE = SYS_NAMESPACE.OID "
        "AND NSPNAME != 'SYS_CATALOG' AND NSPNAME != 'INFORMATION_SCHEMA'";
    const size_t schema_len = schema ? strlen(schema) : 0;
    if (schema) {
        if (schema_len >= sizeof(XALParam::schema_name)) {
            char msg[96];
            snprintf(msg, sizeof msg, "The schema name is longer than %zu bytes", sizeof(XALParam::schema_name) - 1);
            Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrBadArgument, msg, "00000");
            return SQL_ERROR;
        }
        const std::string lit = DBC_quote_literal(r.conn, schema, schema_len);
        sql += cs ? " AND nspname = " + lit + ";" : " AND nspname = UPPER(" + lit + ");";
    }
    QLOG(DEBUG3, "%s: %s\n", kFunc, sql.c_str());
    QResultClass *res = DBC_send_guarded_query(r.conn, sql.c_str(), 0);
    if (!res) {
        Record(r.errhp, XAL_ERRSRC_CONNECTION, r.conn, kErrNoServer, "Could not connect to the server.", "00000");
        return SQL_ERROR;
    }
    struct ResultGuard {
        QResultClass *res;
        ~ResultGuard() { QR_Destructor(res, false); }
    } guard{res};
    // An answer that holds the server's refusal is no listing.
    if (AnswerFailed(res)) {
        RecordAnswerError(r, res, "The schema listing failed");
        return SQL_ERROR;
    }
    const int64_t n = res->num_fields >= 3 && res->backend_tuples ? res->num_total_rows : 0;
    // No routine: an empty schema, or no schema of that name.
    if (n == 0 && schema) {
        const std::string look = "select 1 from SYS_NAMESPACE where nspname = " +
                                 (cs ? DBC_quote_literal(r.conn, schema, schema_len)
                                     : "UPPER(" + DBC_quote_literal(r.conn, schema, schema_len) + ")");
        QResultClass *found = DBC_send_guarded_query(r.conn, look.c_str(), 0);
        if (!found) {
            Record(r.errhp, XAL_ERRSRC_CONNECTION, r.conn, kErrNoServer, "Could not connect to the server.", "00000");
            return SQL_ERROR;
        }
        if (AnswerFailed(found)) {
            RecordAnswerError(r, found, "The schema look-up failed");
            QR_Destructor(found, false);
            return SQL_ERROR;
        }
        const bool exists = found->num_total_rows > 0;
        QR_Destructor(found, false);
        if (!exists) {
            const std::string msg = std::string("schema ") + schema + " does not exist";
            Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrNoObject, msg.c_str(), "3F000");
            return SQL_ERROR;
        }
    }
    if (n < 0 || static_cast<uint64_t>(n) > kMaxArguments * 16u) {
        Record(r.errhp, XAL_ERRSRC_NONE, nullptr, kErrGeneral, "The schema holds more routines than a list holds",
               "00000");
        return SQL_ERROR;
    }
    XALParam *list = NewList(static_cast<size_t>(n), kObjSchema, r.ctx, r.sess->pEnv);
    if (!list) {
        RecordNoMemory(r.errhp);
        return SQL_ERROR;
    }
    for (int64_t k = 0; k < n; k++) {
        XALParam &p = list->sublist[k];
        const char *proname = FieldText(res, k, 0);
        const char *protype = FieldText(res, k, 1);
        p.pSvcCtx = r.ctx;
        p.ptype = protype[0] == 'p' ? kObjProcedure : protype[0] == 'f' ? kObjFunction : 0;
        if (!XAL_ParamSetName(&p, proname, strlen(proname))) {
            DropList(list);
            RecordNoMemory(r.errhp);
            return SQL_ERROR;
        }
        // Each routine carries its schema's name as the catalog holds it (the
        // server folded the name given), which its arguments are looked up
        // by; a name too long for the record is left empty: the look-up then
        // goes by the routine's name alone.
        const char *nspname = FieldText(res, k, 2);
        const size_t nsplen = strlen(nspname);
        const size_t keep = nsplen < sizeof p.schema_name ? nsplen : 0;
        memcpy(p.schema_name, nspname, keep);
        p.schema_name[keep] = '\0';
    }
    r.list = list;
    if (r.errhp) InternalClearError(r.errhp);
    return SQL_SUCCESS;
}

}  // namespace

// -------------------------------------------------------------------------
// Names.

XalNameStatus XAL_ParseObjectName(const char *text, size_t len, int ccsc, bool case_sensitive,
                                  XalObjectName *out) {
    *out = XalObjectName();
    if (!text) return XalNameStatus::Empty;
    const std::string src(text, strnlen(text, len));
    encoded_str enc;
    encoded_str_constr(&enc, ccsc, src.c_str());
    std::vector<XalNamePart> parts;
    size_t i = 0;
    const size_t n = src.size();
    // Reads the byte at i; true when it is a character of its own (not a
    // byte of a multibyte character).
    auto single = [&](size_t at) {
        encoded_byte_check(&enc, static_cast<int32_t>(at));
        return ENCODE_STATUS(enc) == 0;
    };
    for (;;) {
        XalNamePart part;
        if (i < n && src[i] == '"' && single(i)) {
            part.quoted = true;
            size_t k = i + 1;
            bool closed = false;
            while (k < n) {
                const bool one = single(k);
                if (one && src[k] == '"') {
                    if (k + 1 < n && src[k + 1] == '"' && single(k + 1)) {
                        part.text += '"';
                        k += 2;
                        continue;
                    }
                    closed = true;
                    k++;
                    break;
                }
                part.text += src[k];
                k++;
            }
            if (!closed) return XalNameStatus::BadQuote;
            if (k < n && !(src[k] == '.' && single(k))) return XalNameStatus::BadQuote;
            i = k;
        } else {
            size_t k = i;
            while (k < n) {
                const bool one = single(k);
                if (one && src[k] == '.') break;
                char c = src[k];
                if (one && !case_sensitive && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                part.text += c;
                k++;
            }
            i = k;
        }
        if (part.text.empty()) return XalNameStatus::Empty;
        if (part.text.size() > XAL_MAX_OBJECT_NAME) return XalNameStatus::TooLong;
        parts.push_back(std::move(part));
        if (i >= n) break;
        i++;  // the dot
        if (i >= n) return XalNameStatus::Empty;
        if (parts.size() == 2) return XalNameStatus::TooManyParts;
    }
    if (parts.size() == 2) {
        out->schema = std::move(parts[0]);
        out->object = std::move(parts[1]);
        out->has_schema = true;
    } else {
        out->object = std::move(parts[0]);
    }
    return XalNameStatus::Ok;
}

std::string XAL_QuoteIdentifier(const std::string &name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string XAL_EscapeSearchPattern(const std::string &name, int ccsc) {
    std::string out;
    out.reserve(name.size() * 2);
    encoded_str enc;
    encoded_str_constr(&enc, ccsc, name.c_str());
    for (size_t i = 0; i < name.size(); i++) {
        encoded_nextchar(&enc);
        const char c = name[i];
        if (ENCODE_STATUS(enc) == 0 && (c == '\\' || c == '%' || c == '_')) out += '\\';
        out += c;
    }
    return out;
}

RETCODE XAL_CountRoutines(StatementClass *stmt, const std::string *schema, const std::string &name, bool exact,
                          XalRoutineCount *out) {
    *out = XalRoutineCount();
    ConnectionClass *conn = stmt->hdbc;
    auto compared = [&](const std::string &text) {
        const std::string lit = DBC_quote_literal(conn, text.data(), text.size());
        return exact ? lit : "UPPER(" + lit + ")";
    };
    std::string sql = "select n.nspname from SYS_PROC p, SYS_NAMESPACE n where p.pronamespace = n.oid and p.proname = " +
                      compared(name);
    if (schema) sql += " and n.nspname = " + compared(*schema);
    RETCODE rc = DBC_exec_guarded(stmt, sql.c_str());
    if (rc == SQL_ERROR) return rc;
    const char *path = conn->connInfo.search_path;
    const std::string search_path(path, strnlen(path, sizeof conn->connInfo.search_path));
    for (;;) {
        rc = MY_Fetch(stmt);
        if (rc == SQL_NO_DATA_FOUND) break;
        if (rc == SQL_ERROR) return rc;
        char nsp[2 * XAL_MAX_OBJECT_NAME + 2] = {0};
        SQLLEN len = 0;
        if (MY_GetData(stmt, 1, SQL_C_CHAR, nsp, sizeof nsp, &len) == SQL_ERROR) return SQL_ERROR;
        out->found++;
        // A name longer than the room comes cut, without a terminator.
        const std::string nspname = len == SQL_NULL_DATA ? std::string() : std::string(nsp, strnlen(nsp, sizeof nsp));
        // The argument look-up leaves out the system schemas, and keeps to
        // the connection's SearchPath schema when it has one.
        const bool system = nspname.rfind("SYS_", 0) == 0 || nspname == "INFORMATION_SCHEMA";
        if (!system && (search_path.empty() || nspname == search_path)) out->described++;
    }
    MY_FreeStmt(stmt, SQL_CLOSE);
    return SQL_SUCCESS;
}

const char *XAL_NameStatusText(XalNameStatus st) {
    switch (st) {
        case XalNameStatus::Ok: return "";
        case XalNameStatus::Empty: return "The object name is empty or has an empty part";
        case XalNameStatus::TooLong: return "The object name has a part longer than 128 bytes";
        case XalNameStatus::BadQuote: return "The object name has an unterminated or misplaced double quote";
        case XalNameStatus::TooManyParts: return "The object name has more parts than schema and object";
    }
    return "";
}

// -------------------------------------------------------------------------
// The call.

namespace {

// Runs the describe of objtyp on the temporary statement: the engine's
// result (0, 1 or 100 success; -1 failure, recorded).
RETCODE Attempt(DescribeRun &r, ub1 objtyp, const XalTextArg &name) {
    switch (objtyp) {
        case kObjUnknown: {
            ub1 found = kObjTable;
            if (Probe(r, &found) == SQL_ERROR) return SQL_ERROR;
            return found == kObjTable ? DescribeTable(r, kObjTable) : DescribeRoutine(r, kObjProcedure);
        }
        case kObjTable:
        case kObjView: return DescribeTable(r, objtyp);
        case kObjProcedure:
        case kObjFunction: return DescribeRoutine(r, objtyp);
        case kObjSchema: return ListSchema(r, name.isNull() ? nullptr : name.c_str());
        default: return SQL_SUCCESS;
    }
}

struct DescribeAttempt {
    DescribeRun *r;
    ub1 objtyp;
    const XalTextArg *name;
};

// One attempt on the connection the temporary statement is on now; what an
// attempt before it left is dropped.
RETCODE RunAttempt(void *arg) {
    auto *a = static_cast<DescribeAttempt *>(arg);
    a->r->conn = a->r->stmt->hdbc;
    DropList(a->r->list);
    a->r->list = nullptr;
    return Attempt(*a->r, a->objtyp, *a->name);
}

sword Describe(XALSvcCtx *svchp, XALError *errhp, const XalText *objptr, ub4 objnm_len, ub1 objtyp,
               XALDescribe *dschp) {
    // Object types past the schema listing describe nothing.
    if (objtyp > kObjSchema) return XAL_SUCCESS;

    // The session stays as it is while the context's lock is held: a
    // session end on another thread comes wholly before or after.
    XALLockGuard ctx_lock(&svchp->cs);
    XALSession *sess = svchp->pSession;
    if (!XALHandleIsLive(sess, XAL_HTYPE_SESSION) || !sess->hdbc) {
        Record(errhp, XAL_ERRSRC_NONE, nullptr, 3114, "Not connected to OmbrixDB", "08003");
        return XAL_ERROR;
    }
    ConnectionClass *conn = sess->hdbc;
    if (!XAL_SessionFree(conn, errhp)) return XAL_ERROR;

    // Routine names come with their length; the other names are terminated.
    const bool routine = objtyp == kObjProcedure || objtyp == kObjFunction;
    XalTextArg name(sess->pEnv, objptr, routine ? static_cast<int64_t>(objnm_len) : XalTextArg::kNts);
    if (!name.ok()) {
        if (name.status() == XalTextArg::Status::NoMemory) RecordNoMemory(errhp);
        else if (name.status() == XalTextArg::Status::CutAtNul) XAL_RecordTextCut(errhp, "object name");
        else
            Record(errhp, XAL_ERRSRC_NONE, nullptr, kErrBadArgument,
                   "The object name cannot be converted to the client encoding", "00000");
        return XAL_ERROR;
    }
    if (name.isNull() && objtyp != kObjSchema) {
        Record(errhp, XAL_ERRSRC_NONE, nullptr, kErrBadArgument, "The object name is NULL", "00000");
        return XAL_ERROR;
    }
    QLOG(DEBUG2, "[XALDescribeAny]: svchp = %p, objptr = %s, objtyp = %u, dschp = %p\n", (void *)svchp,
         name.isNull() ? "(null)" : name.c_str(), static_cast<unsigned>(objtyp), (void *)dschp);

    HSTMT hstmt = nullptr;
    RETCODE rc;
    {
        XALLockGuard conn_lock(&conn->cs);
        rc = MY_AllocStmt(conn, &hstmt);
        if (rc != SQL_SUCCESS)
            XAL_ReportEngineDiag(errhp, SQL_HANDLE_DBC, conn, "The describe's statement could not be allocated");
    }
    if (rc != SQL_SUCCESS) {
        QLOG(ERROR, "%s: MY_AllocStmt failed, rc=%d\n", kFunc, rc);
        return rc;
    }
    DescribeRun r{svchp, sess, conn, static_cast<StatementClass *>(hstmt), dschp, errhp,
                  name.isNull() ? std::string() : std::string(name.c_str(), name.length())};
    {
        // In dispatch mode a describe whose server was lost is made again
        // on the new master, the statement moved there.
        STMT_CallLock stmt_lock(r.stmt);
        DescribeAttempt attempt{&r, objtyp, &name};
        rc = XAL_CatalogRetry(sess, r.stmt, errhp, true, RunAttempt, &attempt);
    }
    RETCODE freed;
    {
        ConnectionClass *on = r.stmt->hdbc;
        XALLockGuard conn_lock(&on->cs);
        freed = MY_FreeStmt(hstmt, SQL_DROP);
        // A statement that stays has its reason: the describe itself is done.
        if (freed != SQL_SUCCESS && rc != SQL_ERROR && r.list)
            XAL_ReportEngineDiag(errhp, SQL_HANDLE_STMT, hstmt, "The describe's statement could not be released");
    }
    if (rc == SQL_ERROR) {
        DropList(r.list);
        return XAL_ERROR;
    }
    if (!r.list) return XAL_SUCCESS;
    if (!XALRegisterHandle(r.list)) {
        DropList(r.list);
        RecordNoMemory(errhp);
        return XAL_ERROR;
    }
    // The new list replaces the one an earlier describe left; a reader of
    // the handle or of the old list on another thread has the one or the
    // other, and is done with the old one before it is freed.
    {
        XALLockGuard list_lock(XAL_ListLock());
        dschp->desctype = XAL_DTYPE_PARAM;
        auto *old = static_cast<XALParam *>(dschp->handle);
        dschp->handle = r.list;
        FreeHungList(old);
    }
    return freed == SQL_SUCCESS ? XAL_SUCCESS : XAL_ERROR;
}

}  // namespace

void XAL_DescribeRelease(XALDescribe *d) {
    XALLockGuard list_lock(XAL_ListLock());
    auto *list = static_cast<XALParam *>(d->handle);
    d->handle = nullptr;
    FreeHungList(list);
}

XALAPI sword XALDescribeAny(XALSvcCtx *svchp, XALError *errhp, void *objptr, ub4 objnm_len, ub1 objptr_typ,
                            ub1 info_level, ub1 objtyp, XALDescribe *dschp) {
    QLOG(DEBUG2, "[XALDescribeAny]: svchp = %p, objptr = %p, objnm_len = %u, objptr_typ = %u, info_level = %u, "
                 "objtyp = %u, dschp = %p\n",
         (void *)svchp, objptr, objnm_len, static_cast<unsigned>(objptr_typ), static_cast<unsigned>(info_level),
         static_cast<unsigned>(objtyp), (void *)dschp);
    if (!svchp || !dschp || !XALHandleIsLive(svchp, XAL_HTYPE_SVCCTX) || !XALOptionalErrorIsLive(errhp))
        return XAL_INVALID_HANDLE;
    // The describe holds its handle: a release on another thread waits for
    // it to end, and one that has begun already refuses it.
    XALHandleHold hold(dschp, XAL_HTYPE_DESCRIBE);
    if (!hold.held()) return XAL_INVALID_HANDLE;
    sword rc;
    try {
        rc = Describe(svchp, errhp, static_cast<const XalText *>(objptr), objnm_len, objtyp, dschp);
    } catch (...) {
        RecordNoMemory(errhp);
        rc = XAL_ERROR;
    }
    if (rc == XAL_SUCCESS) QLOG(DEBUG2, "[XALDescribeAny]: return SUCCESS\n");
    else QLOG(DEBUG2, "[XALDescribeAny]: return %d\n", rc);
    return rc;
}
