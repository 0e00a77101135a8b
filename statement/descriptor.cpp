// Descriptors: construction, release, the explicit-descriptor registry of a
// connection, copies between kinds and the diagnostic store.
#include "statement/descriptor.h"

#include <pthread.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/mystring.h"
#include "convert/otypes.h"
#include "statement/columninfo.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// The explicit-descriptor registry grows by this many slots.
constexpr int kDescRegistryStep = 10;

// Puts the diagnostic store back to the state DESC_Constructor gives it. It walks all
// DESC_MAX_ERRORS slots rather than just err_count of them, which works because unused slots hold
// null and free accepts null. Both the destructor and DESC_clear_error go through here.
void ClearRecords(DescriptorClass *desc) {
    for (int i = 0; i < DESC_MAX_ERRORS; i++) {
        free(desc->__error_message[i]);
        desc->__error_message[i] = nullptr;
        desc->__error_number[i] = 0;
        // Six bytes cover the five characters and the terminating NUL, so each sqlstate slot stays
        // a valid C string.
        memcpy(desc->sqlstate[i], "00000", 6);
    }
    desc->err_count = 0;
}

// Returns one binding to its unbound state without freeing the entry itself. The buffer has to go
// first, because the memset wipes the only pointer to it. The three fields set afterwards are
// those whose unbound value is not zero.
void ResetBindInfo(BindInfoClass *b) {
    free(b->ttlbuf);
    memset(b, 0, sizeof *b);
    b->data_left = -1;
    b->returntype = SQL_C_DEFAULT;
    b->SQLType = SQL_C_DEFAULT;
}

// Drops the data-at-execution storage of one parameter. Nulling both pointers makes a repeated
// call on the same entry harmless, and the entry itself stays with its array or bookmark slot.
void FreeParamExec(ParameterInfoClass *p) {
    free(p->EXEC_used);
    free(p->EXEC_buffer);
    p->EXEC_used = nullptr;
    p->EXEC_buffer = nullptr;
}

// A copy of n bytes (n clamped to 0 or more) with a NUL after them; NULL
// when src is NULL or memory runs out (*ok cleared then).
char *CopyBytes(const char *src, SQLLEN n, bool *ok) {
    if (!src) return nullptr;
    // A negative count yields an empty string of one byte, so the caller still gets an allocated
    // result to free.
    if (n < 0) n = 0;
    auto *out = static_cast<char *>(malloc((size_t)n + 1));
    if (!out) {
        *ok = false;
        return nullptr;
    }
    if (n > 0) memcpy(out, src, (size_t)n);
    out[n] = '\0';
    return out;
}

// Allocates n zeroed entries for a new descriptor array. A count of 0 or less gives null and
// leaves *ok alone, since an empty source is not a failure; callers must therefore test ok and not
// the pointer. The flag is only ever cleared here, so several allocations can share one flag and
// one check.
template <typename T>
T *NewZeroed(int16_t n, bool *ok) {
    if (n <= 0) return nullptr;
    auto *p = static_cast<T *>(calloc((size_t)n, sizeof(T)));
    if (!p) *ok = false;
    return p;
}

// The connection a descriptor's statement (or the descriptor itself) uses.
ConnectionClass *DescConn(const DescriptorClass *desc, const StatementClass *stmt) {
    // The statement's connection wins; conn_conn serves when there is no statement or it has no
    // connection. The result can be null, and the type helpers in this file accept that.
    if (stmt && stmt->hdbc) return stmt->hdbc;
    return desc ? desc->conn_conn : nullptr;
}

// Gives the width in bytes used when building a type id: 8 when the connection reports 64-bit ids,
// otherwise 4, also for a null connection.
int16_t OidWidth(const ConnectionClass *conn) {
    return conn && conn->oid_bits == 64 ? 8 : 4;
}

// What the size rules see of result column k (from 0) of the statement's
// current result.
OBTYPE_COLUMN ColumnOf(const StatementClass *stmt, int k) {
    OBTYPE_COLUMN col{};
    // The current result is preferred, and the statement's main result stands in when none is
    // current.
    const QResultClass *res = stmt ? (stmt->curres ? stmt->curres : stmt->result) : nullptr;
    col.manual_result = stmt && stmt->manual_result;
    col.atttypmod = -1;
    col.adtsize = -1;
    // Without field information, or with k outside 0 to num_fields - 1, the column goes back with
    // described still false and -1 for the modifier and size, so the size rules run without
    // reading past the arrays.
    if (!res || !res->fields || k < 0 || k >= res->fields->num_fields) return col;
    const ColumnInfoClass *ci = res->fields;
    col.described = true;
    const Oid type = ci->adtid ? ci->adtid[k] : CreateOid(4, 0);
    // The stored modifier is not used raw: it passes through obtype_column_typmod together with
    // the column's type. Each of these arrays may be absent, in which case the neutral value set
    // above is kept.
    col.atttypmod = ci->atttypmod ? obtype_column_typmod(stmt->hdbc, type, ci->atttypmod[k]) : -1;
    col.adtsize = ci->adtsize ? ci->adtsize[k] : -1;
    col.display_size = ci->display_size ? ci->display_size[k] : 0;
    return col;
}

// Picks the unknown-size policy for descriptor copies. UNKNOWNS_AS_DONTKNOW is turned into
// UNKNOWNS_AS_MAX, and so is a missing connection, so the size functions called from SizesOf are
// not handed the "don't know" setting.
int UnknownSizes(const ConnectionClass *conn) {
    if (!conn) return UNKNOWNS_AS_MAX;
    const int v = conn->connInfo.drivers.unknown_sizes;
    return v == UNKNOWNS_AS_DONTKNOW ? UNKNOWNS_AS_MAX : v;
}

// Sizes of one IRD field as a descriptor copy takes them.
struct FieldSizes {
    int32_t column_size;
    int32_t precision;
    int16_t scale;
};

// Works out the sizes of field k from the field record and the matching result column. It reads
// stmt->hdbc at once, so stmt must not be null; FieldToImpl and FieldToApp both return before
// calling it when they have no statement.
FieldSizes SizesOf(const StatementClass *stmt, const FIELD_INFO *fi, int k) {
    const ConnectionClass *conn = stmt->hdbc;
    const OBTYPE_COLUMN col = ColumnOf(stmt, k);
    const int unknown = UnknownSizes(conn);
    FieldSizes s{};
    // A positive size already on the field is taken as it is, for example 20 stays 20. A size of 0
    // or less means it is not known there, and the length is derived from the type and column
    // instead.
    s.column_size = fi->column_size > 0 ? fi->column_size
                                        : obtype_desclength(conn, fi->type, &col, unknown);
    s.precision = obtype_precision(conn, fi->type, &col, unknown);
    s.scale = obtype_scale(conn, fi->type, &col);
    return s;
}

// Tells whether an IRD has fields worth copying: its statement has either finished executing or
// been marked as prepared. A null statement counts as not described.
bool StatementDescribed(const StatementClass *stmt) {
    return stmt && (stmt->status == STMT_FINISHED || stmt->prepare != 0);
}

// ---------------------------------------------------------------------------
// The copies. Each builds the target's new arrays before releasing the old
// ones, so a copy that runs out of memory leaves the target as it was.

RETCODE CopyARDtoARD(const ARDFields *src, ARDFields *tgt) {
    bool ok = true;
    BindInfoClass *arr = NewZeroed<BindInfoClass>(src->allocated, &ok);
    BindInfoClass *bm = src->bookmark ? NewZeroed<BindInfoClass>(1, &ok) : nullptr;
    // One of the two allocations may have succeeded, so both are released; free ignores the null
    // one. Nothing in the target has been touched yet.
    if (!ok) {
        free(arr);
        free(bm);
        return SQL_ERROR;
    }
    // Piecewise-read buffers stay with the source: the copy starts afresh.
    for (int i = 0; i < src->allocated; i++) {
        arr[i] = src->bindings[i];
        arr[i].ttlbuf = nullptr;
        arr[i].ttlbuflen = arr[i].ttlbufused = 0;
        arr[i].data_left = -1;
    }
    if (bm) {
        *bm = *src->bookmark;
        bm->ttlbuf = nullptr;
        bm->ttlbuflen = bm->ttlbufused = 0;
        bm->data_left = -1;
    }
    // ARDFields_copy overwrites the whole structure, including the owning statement and the array
    // and bookmark pointers. The statement is saved here and those three are put back afterwards,
    // otherwise the target would belong to the source's statement and share its arrays.
    StatementClass *keep = tgt->stmt;
    // The old bindings must be released before the structure copy, which would overwrite the last
    // pointer to them. The bookmark needs its own release because ARD_unbind_cols deals with the
    // column array alone.
    ARD_unbind_cols(tgt, true);
    if (tgt->bookmark) ResetBindInfo(tgt->bookmark);
    free(tgt->bookmark);
    ARDFields_copy(src, tgt);
    tgt->stmt = keep;
    tgt->bindings = arr;
    tgt->bookmark = bm;
    return SQL_SUCCESS;
}

// Follows the same order as CopyARDtoARD: build, release the old storage, assign the structure,
// then restore the statement and install the new arrays. The application's buffer and indicator
// addresses are shared by both descriptors afterwards.
RETCODE CopyAPDtoAPD(const APDFields *src, APDFields *tgt) {
    bool ok = true;
    ParameterInfoClass *arr = NewZeroed<ParameterInfoClass>(src->allocated, &ok);
    ParameterInfoClass *bm = src->bookmark ? NewZeroed<ParameterInfoClass>(1, &ok) : nullptr;
    if (!ok) {
        free(arr);
        free(bm);
        return SQL_ERROR;
    }
    // Data-at-execution buffers belong to the source's pending execution.
    for (int i = 0; i < src->allocated; i++) {
        arr[i] = src->parameters[i];
        arr[i].EXEC_used = nullptr;
        arr[i].EXEC_buffer = nullptr;
    }
    if (bm) {
        *bm = *src->bookmark;
        bm->EXEC_used = nullptr;
        bm->EXEC_buffer = nullptr;
    }
    StatementClass *keep = tgt->stmt;
    // Also zeroes header fields such as paramset_size, which does no harm here because the
    // structure assignment below replaces them with the source's values.
    APD_free_params(tgt, 0);
    if (tgt->bookmark) FreeParamExec(tgt->bookmark);
    free(tgt->bookmark);
    *tgt = *src;
    tgt->stmt = keep;
    tgt->parameters = arr;
    tgt->bookmark = bm;
    return SQL_SUCCESS;
}

RETCODE CopyIPDtoIPD(const IPDFields *src, IPDFields *tgt) {
    bool ok = true;
    ParameterImplClass *arr = NewZeroed<ParameterImplClass>(src->count, &ok);
    ParameterImplClass *bm = src->bookmark ? NewZeroed<ParameterImplClass>(1, &ok) : nullptr;
    if (!ok) {
        free(arr);
        free(bm);
        return SQL_ERROR;
    }
    // The entries are copied flat because they carry no separately allocated storage that this
    // file releases; data_ptr and the indicator pointers are simply shared. The count test avoids
    // passing null pointers to memcpy for an empty source.
    if (src->count > 0) memcpy(arr, src->parameters, (size_t)src->count * sizeof *arr);
    if (bm) *bm = *src->bookmark;
    // The statement link belongs to the target and must survive the structure assignment, just as
    // the new array and bookmark must replace the source's pointers it brings in.
    StatementClass *keep = tgt->stmt;
    free(tgt->parameters);
    free(tgt->bookmark);
    *tgt = *src;
    tgt->stmt = keep;
    tgt->parameters = arr;
    tgt->bookmark = bm;
    return SQL_SUCCESS;
}

// One ARD entry as a parameter binding. The target gets its own copies of
// the engine buffers (never the source's storage).
void BindToParam(const BindInfoClass &b, ParameterInfoClass *p, bool *ok) {
    p->CType = b.returntype;
    p->SQLType = b.SQLType;
    p->d_i_code = b.d_i_code;
    p->i_precision = b.i_precision;
    p->precision = b.precision;
    p->scale = b.scale;
    // The application's own addresses are copied as pointers, so both descriptors refer to the
    // same application memory. Only ttlbuf, which the driver allocated, is duplicated below.
    p->buffer = b.buffer;
    p->buflen = b.buflen;
    p->indicator = b.indicator;
    p->used = b.used;
    p->data_at_exec = b.dummy_data;
    if (b.ttlbuf) {
        SQLLEN n = b.ttlbufused;
        // The used count may be larger than what the buffer holds, so the copy stops at the
        // buffer's length: with ttlbufused 500 and ttlbuflen 100, 100 bytes are copied and
        // EXEC_used records 100.
        if (n > b.ttlbuflen) n = b.ttlbuflen;
        p->EXEC_buffer = CopyBytes(b.ttlbuf, n, ok);
        // The length lives in its own allocation, as FreeParamExec expects. If either allocation
        // fails, ok is cleared and whatever was obtained stays in *p for the caller to release.
        p->EXEC_used = static_cast<SQLLEN *>(malloc(sizeof(SQLLEN)));
        if (p->EXEC_used) *p->EXEC_used = n < 0 ? 0 : n;
        else *ok = false;
    }
}

// The reverse of BindToParam. The pending data is duplicated only when with_buffer is set; without
// it the binding gets no buffer and a used count of 0. The target entry is expected to be zeroed
// beforehand, since not every field is assigned on every path.
void ParamToBind(const ParameterInfoClass &p, BindInfoClass *b, bool with_buffer, bool *ok) {
    b->returntype = p.CType;
    b->SQLType = p.SQLType;
    b->d_i_code = p.d_i_code;
    b->i_precision = p.i_precision;
    b->precision = p.precision;
    b->scale = p.scale;
    b->buffer = p.buffer;
    b->buflen = p.buflen;
    b->indicator = p.indicator;
    b->used = p.used;
    b->dummy_data = p.data_at_exec;
    b->data_left = -1;
    // A missing or negative length counts as 0. A length of 12 gives ttlbufused and ttlbuflen of
    // 12, in an allocation of 13 bytes because CopyBytes adds a NUL.
    const SQLLEN n = p.EXEC_used && *p.EXEC_used > 0 ? *p.EXEC_used : 0;
    if (p.EXEC_used) b->ttlbufused = n;
    if (with_buffer && p.EXEC_buffer) {
        b->ttlbuf = CopyBytes(p.EXEC_buffer, n, ok);
        b->ttlbuflen = b->ttlbuf ? n : 0;
    } else {
        b->ttlbufused = 0;
    }
}

// Frees the execution data of n entries and then the array. It also serves half-built arrays: they
// come from calloc, so entries not reached before a failure hold null pointers and the full sweep
// is fine.
void FreeParamArray(ParameterInfoClass *arr, int n) {
    if (!arr) return;
    for (int i = 0; i < n; i++) FreeParamExec(&arr[i]);
    free(arr);
}

// The binding counterpart of FreeParamArray; n must be the number of entries allocated, not the
// number bound, or buffers in the remaining entries would be lost.
void FreeBindArray(BindInfoClass *arr, int n) {
    if (!arr) return;
    for (int i = 0; i < n; i++) free(arr[i].ttlbuf);
    free(arr);
}

// Converts row bindings to parameter bindings. Unlike the same-kind copies it assigns header
// fields one by one, so the target's statement stays, and so does an existing bookmark when the
// source has none.
RETCODE CopyARDtoAPD(const ARDFields *src, APDFields *tgt) {
    bool ok = true;
    ParameterInfoClass *arr = NewZeroed<ParameterInfoClass>(src->allocated, &ok);
    ParameterInfoClass *bm = nullptr;
    // A bookmark entry is allocated only when the target lacks one; an existing entry is reused
    // and refilled after the point where failure is possible.
    if (src->bookmark && !tgt->bookmark) bm = NewZeroed<ParameterInfoClass>(1, &ok);
    for (int i = 0; ok && i < src->allocated; i++) BindToParam(src->bindings[i], &arr[i], &ok);
    // The bookmark is converted into a local first, so running out of memory halfway leaves the
    // target's bookmark intact. Once everything has succeeded, its buffers are handed over by
    // plain assignment.
    ParameterInfoClass bmv{};
    if (ok && src->bookmark) BindToParam(*src->bookmark, &bmv, &ok);
    if (!ok) {
        FreeParamArray(arr, src->allocated);
        FreeParamExec(&bmv);
        free(bm);
        return SQL_ERROR;
    }
    FreeParamArray(tgt->parameters, tgt->allocated);
    tgt->parameters = arr;
    tgt->paramset_size = src->size_of_rowset;
    tgt->paramset_size_dummy = src->size_of_rowset_odbc2;
    tgt->param_bind_type = src->bind_size;
    // The row and parameter operation arrays are the same ODBC header field, the array status
    // pointer, seen from different descriptor kinds. That is why this and the other cross-kind
    // copies carry it across under different names.
    tgt->param_operation_ptr = src->row_operation_ptr;
    tgt->param_offset_ptr = src->row_offset_ptr;
    tgt->allocated = src->allocated;
    tgt->bindallocated = src->bindallocated;
    if (bm) tgt->bookmark = bm;
    if (src->bookmark) {
        // The target surely has a bookmark at this point, either its own or the one just
        // installed. Its old execution buffers are freed before the assignment overwrites their
        // pointers.
        FreeParamExec(tgt->bookmark);
        *tgt->bookmark = bmv;
    }
    return SQL_SUCCESS;
}

// Mirrors CopyARDtoAPD, with the column array taking over duplicated execution data. The old
// target bindings are released only after each new entry has been filled.
RETCODE CopyAPDtoARD(const APDFields *src, ARDFields *tgt) {
    bool ok = true;
    BindInfoClass *arr = NewZeroed<BindInfoClass>(src->allocated, &ok);
    BindInfoClass *bm = nullptr;
    if (src->bookmark && !tgt->bookmark) bm = NewZeroed<BindInfoClass>(1, &ok);
    for (int i = 0; ok && i < src->allocated; i++) ParamToBind(src->parameters[i], &arr[i], true, &ok);
    BindInfoClass bmv{};
    // The bookmark is converted without its buffer, so bmv owns no memory and the failure path has
    // nothing of it to free.
    if (ok && src->bookmark) ParamToBind(*src->bookmark, &bmv, false, &ok);
    if (!ok) {
        FreeBindArray(arr, src->allocated);
        free(bm);
        return SQL_ERROR;
    }
    FreeBindArray(tgt->bindings, tgt->allocated);
    tgt->bindings = arr;
    tgt->size_of_rowset = src->paramset_size;
    tgt->size_of_rowset_odbc2 = src->paramset_size_dummy;
    tgt->bind_size = src->param_bind_type;
    tgt->row_operation_ptr = src->param_operation_ptr;
    tgt->row_offset_ptr = src->param_offset_ptr;
    tgt->allocated = src->allocated;
    tgt->bindallocated = src->bindallocated;
    if (bm) tgt->bookmark = bm;
    if (src->bookmark) {
        free(tgt->bookmark->ttlbuf);
        *tgt->bookmark = bmv;
    }
    return SQL_SUCCESS;
}

// Derives an implementation record from an application parameter. It writes into an existing
// record and leaves fields such as the names untouched, so array entries rely on having been
// zeroed.
void ParamToImpl(const ParameterInfoClass &p, ParameterImplClass *ip, const ConnectionClass *conn) {
    ip->paramType = p.paramType;
    ip->SQLType = p.SQLType;
    ip->d_i_code = p.d_i_code;
    ip->i_precision = p.i_precision;
    ip->precision = p.precision;
    ip->scale = p.scale;
    // The type id starts as zero at the connection's width, so it has a defined value before
    // sqltype_to_obtype is given its address.
    ip->OBType = CreateOid(OidWidth(conn), 0);
    sqltype_to_obtype(conn, p.SQLType, &ip->OBType);
    // The size is unsigned while buflen is signed. Without the test a buflen of -1 would turn into
    // an enormous size; it becomes 0 instead.
    ip->column_size = p.buflen > 0 ? (uint64_t)p.buflen : 0;
    ip->indicator = p.indicator;
    ip->used = p.used;
}

// Replaces the target's parameter array and, if the source has a bookmark, its bookmark record.
// Conversion itself cannot fail, so the only check comes after the allocations, before the old
// array is freed.
RETCODE CopyAPDtoIPD(const APDFields *src, IPDFields *tgt, const ConnectionClass *conn) {
    bool ok = true;
    ParameterImplClass *arr = NewZeroed<ParameterImplClass>(src->allocated, &ok);
    ParameterImplClass *bm = nullptr;
    if (src->bookmark && !tgt->bookmark) bm = NewZeroed<ParameterImplClass>(1, &ok);
    if (!ok) {
        free(arr);
        return SQL_ERROR;
    }
    for (int i = 0; i < src->allocated; i++) ParamToImpl(src->parameters[i], &arr[i], conn);
    free(tgt->parameters);
    tgt->parameters = arr;
    tgt->param_status_ptr = src->param_operation_ptr;
    tgt->count = src->allocated;
    if (bm) tgt->bookmark = bm;
    if (src->bookmark) ParamToImpl(*src->bookmark, tgt->bookmark, conn);
    return SQL_SUCCESS;
}

// Fills an implementation record from a result field in two stages: what the field alone provides,
// then the type and sizes, which need the statement. A null field leaves the zeroed record as it
// is.
void FieldToImpl(const FIELD_INFO *fi, int k, ParameterImplClass *ip, const StatementClass *stmt) {
    if (!fi) return;
    ip->decimal_digits = fi->decimal_digits;
    ip->length = fi->length > 0 ? (uint64_t)fi->length : 0;
    ip->nullable = fi->nullable;
    // The alias is preferred because it is the name the query gave the column; an empty alias
    // falls back to the field's own name.
    const char *name = fi->alias[0] ? fi->alias : fi->name;
    strncpy_null(ip->bindname, name, sizeof ip->bindname);
    memset(ip->actualname, 0, sizeof ip->actualname);
    // Copies the whole of bindname, padding included, so actualname has to be at least as large as
    // bindname.
    memcpy(ip->actualname, ip->bindname, sizeof ip->bindname);
    if (!stmt) return;
    ip->OBType = fi->type;
    ip->SQLType = fi->SQLType;
    ip->d_i_code = fi->d_i_code;
    ip->i_precision = fi->i_precision;
    const FieldSizes s = SizesOf(stmt, fi, k);
    ip->column_size = s.column_size > 0 ? (uint64_t)s.column_size : 0;
    ip->precision = (int16_t)s.precision;
    ip->scale = s.scale;
}

// Turns result fields into parameter records. A missing field array or an empty slot gives a
// zeroed record, so positions still match the columns. The target's statement and bookmark are
// left alone.
RETCODE CopyIRDtoIPD(const IRDFields *src, IPDFields *tgt) {
    bool ok = true;
    ParameterImplClass *arr = NewZeroed<ParameterImplClass>(src->nfields, &ok);
    if (!ok) return SQL_ERROR;
    for (int i = 0; i < src->nfields; i++)
        FieldToImpl(src->fi ? src->fi[i] : nullptr, i, &arr[i], src->stmt);
    free(tgt->parameters);
    tgt->parameters = arr;
    tgt->param_processed_ptr = src->rowsFetched;
    tgt->param_status_ptr = src->rowStatusArray;
    tgt->count = src->nfields;
    return SQL_SUCCESS;
}

// One IRD field as an application record: an unbound entry sized to the
// column. The application type stays the default (99), resolved from the
// SQL type when a value is converted.
template <typename Rec>
void FieldToApp(const FIELD_INFO *fi, int k, Rec *r, const StatementClass *stmt) {
    if (!fi) return;
    // The length comes from the field itself and is set even without a statement; the SQL type and
    // sizes below need one.
    r->buflen = fi->length;
    if (!stmt) return;
    r->SQLType = fi->SQLType;
    r->d_i_code = fi->d_i_code;
    r->i_precision = fi->i_precision;
    const FieldSizes s = SizesOf(stmt, fi, k);
    // A negative precision, which stands for no usable value, is stored as 0: -1 becomes 0, while
    // 10 stays 10.
    r->precision = (int16_t)(s.precision < 0 ? 0 : s.precision);
    r->scale = s.scale;
}

RETCODE CopyIRDtoARD(const IRDFields *src, ARDFields *tgt) {
    bool ok = true;
    BindInfoClass *arr = NewZeroed<BindInfoClass>(src->nfields, &ok);
    if (!ok) return SQL_ERROR;
    for (int i = 0; i < src->nfields; i++) {
        // The array is zeroed by calloc, so the non-zero defaults of an unbound entry are set by
        // hand, the same three ResetBindInfo uses. They go in before FieldToApp, which leaves them
        // standing when there is no field.
        arr[i].data_left = -1;
        arr[i].returntype = SQL_C_DEFAULT;
        arr[i].SQLType = SQL_C_DEFAULT;
        FieldToApp(src->fi ? src->fi[i] : nullptr, i, &arr[i], src->stmt);
    }
    ARD_unbind_cols(tgt, true);
    tgt->bindings = arr;
    tgt->row_operation_ptr = src->rowStatusArray;
    tgt->allocated = src->nfields;
    // None of the new entries is bound to application memory yet. With the count at 0,
    // reset_a_column_binding accepts no column number above 0.
    tgt->bindallocated = 0;
    return SQL_SUCCESS;
}

RETCODE CopyIRDtoAPD(const IRDFields *src, APDFields *tgt) {
    bool ok = true;
    ParameterInfoClass *arr = NewZeroed<ParameterInfoClass>(src->nfields, &ok);
    if (!ok) return SQL_ERROR;
    for (int i = 0; i < src->nfields; i++) {
        arr[i].CType = SQL_C_DEFAULT;
        arr[i].SQLType = SQL_C_DEFAULT;
        FieldToApp(src->fi ? src->fi[i] : nullptr, i, &arr[i], src->stmt);
    }
    // FreeParamArray is used here instead of APD_free_params because the latter also clears header
    // fields; this way the target keeps its paramset_size and offset pointer.
    FreeParamArray(tgt->parameters, tgt->allocated);
    tgt->parameters = arr;
    tgt->param_operation_ptr = src->rowStatusArray;
    tgt->allocated = src->nfields;
    tgt->bindallocated = 0;
    return SQL_SUCCESS;
}

// Copies the five type fields that parameter and binding records have in common, through pointers
// because the two record types are unrelated.
void ImplToApp(const ParameterImplClass &ip, int16_t *sqltype, int16_t *d_i_code,
               int32_t *i_precision, int16_t *precision, int16_t *scale) {
    *sqltype = ip.SQLType;
    *d_i_code = ip.d_i_code;
    *i_precision = ip.i_precision;
    *precision = ip.precision;
    *scale = ip.scale;
}

// Sizes above INT64_MAX would turn negative in a signed length, where negative values can carry
// other meanings, so they are capped at INT64_MAX.
SQLLEN ClampLen(uint64_t v) { return v > (uint64_t)INT64_MAX ? INT64_MAX : (SQLLEN)v; }

RETCODE CopyIPDtoAPD(const IPDFields *src, APDFields *tgt) {
    bool ok = true;
    ParameterInfoClass *arr = NewZeroed<ParameterInfoClass>(src->count, &ok);
    ParameterInfoClass *bm = nullptr;
    if (src->bookmark && !tgt->bookmark) bm = NewZeroed<ParameterInfoClass>(1, &ok);
    if (!ok) {
        free(arr);
        return SQL_ERROR;
    }
    // One conversion serves both the array and the bookmark. It does not assign every field,
    // data_at_exec for example, so the record must be zeroed beforehand.
    auto fill = [](const ParameterImplClass &ip, ParameterInfoClass *p) {
        p->paramType = ip.paramType;
        p->CType = SQL_C_DEFAULT;
        ImplToApp(ip, &p->SQLType, &p->d_i_code, &p->i_precision, &p->precision, &p->scale);
        p->buflen = ClampLen(ip.column_size);
        p->buffer = ip.data_ptr;
        p->indicator = ip.indicator;
        p->used = ip.used;
    };
    for (int i = 0; i < src->count; i++) fill(src->parameters[i], &arr[i]);
    FreeParamArray(tgt->parameters, tgt->allocated);
    tgt->parameters = arr;
    tgt->param_operation_ptr = src->param_status_ptr;
    tgt->allocated = src->count;
    // The bound count may not exceed the new array. With 8 bound and 5 records copied it drops to
    // 5; with 3 bound it stays 3.
    if (tgt->bindallocated > tgt->allocated) tgt->bindallocated = tgt->allocated;
    if (bm) tgt->bookmark = bm;
    if (src->bookmark) {
        FreeParamExec(tgt->bookmark);
        // A reused bookmark may still hold values from its earlier use, and fill would leave some
        // of them in place, so it is cleared first. Its execution buffers have to be freed before
        // that.
        memset(tgt->bookmark, 0, sizeof *tgt->bookmark);
        fill(*src->bookmark, tgt->bookmark);
    }
    return SQL_SUCCESS;
}

RETCODE CopyIPDtoARD(const IPDFields *src, ARDFields *tgt) {
    bool ok = true;
    BindInfoClass *arr = NewZeroed<BindInfoClass>(src->count, &ok);
    BindInfoClass *bm = nullptr;
    if (src->bookmark && !tgt->bookmark) bm = NewZeroed<BindInfoClass>(1, &ok);
    if (!ok) {
        free(arr);
        return SQL_ERROR;
    }
    auto fill = [](const ParameterImplClass &ip, BindInfoClass *b) {
        b->returntype = SQL_C_DEFAULT;
        b->data_left = -1;
        ImplToApp(ip, &b->SQLType, &b->d_i_code, &b->i_precision, &b->precision, &b->scale);
        b->buflen = ClampLen(ip.column_size);
        b->indicator = ip.indicator;
        b->used = ip.used;
    };
    for (int i = 0; i < src->count; i++) fill(src->parameters[i], &arr[i]);
    // Releases the old bindings and also sets bindallocated to 0, which is not raised again here,
    // so the copied entries count as unbound.
    ARD_unbind_cols(tgt, true);
    tgt->bindings = arr;
    tgt->row_operation_ptr = src->param_status_ptr;
    tgt->allocated = src->count;
    if (bm) tgt->bookmark = bm;
    if (src->bookmark) {
        // The buffer is freed while its pointer still exists; the memset on the following line
        // erases it.
        free(tgt->bookmark->ttlbuf);
        memset(tgt->bookmark, 0, sizeof *tgt->bookmark);
        fill(*src->bookmark, tgt->bookmark);
    }
    return SQL_SUCCESS;
}

// Aims every statement of conn that uses desc as its ARD or APD back at its
// own embedded descriptor.
void DetachFromStatements(ConnectionClass *conn, const DescriptorClass *desc) {
    // The caller must hold the connection's lock, as MY_FreeDesc does, because the statement array
    // is walked here. Empty slots in that array are skipped.
    if (!conn || !conn->stmts) return;
    for (int i = 0; i < conn->num_stmts; i++) {
        StatementClass *s = conn->stmts[i];
        if (!s) continue;
        if (s->ard == desc) s->ard = &s->ardi;
        if (s->apd == desc) s->apd = &s->apdi;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void DESC_Constructor(DescriptorClass *desc, char embedded, StatementClass *) {
    if (!desc) return;
    // Whatever the memory held before is overwritten, not released, so this is for raw storage or
    // a descriptor already destroyed. It leaves type_defined at 0, which makes ReleaseFields do
    // nothing until a kind is set.
    memset(desc, 0, sizeof *desc);
    for (int i = 0; i < DESC_MAX_ERRORS; i++) memcpy(desc->sqlstate[i], "00000", 6);
    desc->embedded = embedded;
}

void InitializeARDFields(ARDFields *opts) {
    memset(opts, 0, sizeof *opts);
    // A rowset holds one row until the application asks for more, so these cannot stay at the zero
    // the memset leaves.
    opts->size_of_rowset = 1;
    opts->size_of_rowset_odbc2 = 1;
    opts->bind_size = 0;
}

void InitializeAPDFields(APDFields *opts) {
    memset(opts, 0, sizeof *opts);
    // One set of parameters is the starting point. APD_free_params sets this size to 0, so a
    // descriptor that is reused after it needs this function again.
    opts->paramset_size = 1;
    opts->paramset_size_dummy = 1;
    opts->param_bind_type = 0;
}

// Prepares a descriptor that lives inside a statement, links the two in both directions and fixes
// its kind. The embedded flag makes MY_FreeDesc leave it alone. The implementation kinds need no
// initializer of their own, as the constructor's zeroes are their starting state.
void InitializeEmbeddedDescriptor(DescriptorClass *desc, StatementClass *stmt, uint32_t desc_type) {
    if (!desc) return;
    DESC_Constructor(desc, 1, stmt);
    desc->conn_conn = stmt ? stmt->hdbc : nullptr;
    switch (desc_type) {
        case SQL_ATTR_APP_ROW_DESC:
            InitializeARDFields(&desc->ardopts);
            desc->ardopts.stmt = stmt;
            if (stmt) stmt->ard = desc;
            break;
        case SQL_ATTR_APP_PARAM_DESC:
            InitializeAPDFields(&desc->apdopts);
            desc->apdopts.stmt = stmt;
            if (stmt) stmt->apd = desc;
            break;
        case SQL_ATTR_IMP_ROW_DESC:
            desc->irdopts.stmt = stmt;
            if (stmt) stmt->ird = desc;
            break;
        case SQL_ATTR_IMP_PARAM_DESC:
            desc->ipdopts.stmt = stmt;
            if (stmt) stmt->ipd = desc;
            break;
        default:
            // An unknown kind leaves type_defined at 0, so later releases and copies treat the
            // descriptor as having no fields.
            return;
    }
    desc->type_defined = 1;
    desc->desc_type = desc_type;
}

// Releases what the fields of a fixed kind own; the records stay.
static void ReleaseFields(DescriptorClass *desc) {
    // Without a fixed kind there is no telling which set of fields is in use, so nothing is
    // released.
    if (!desc->type_defined) return;
    switch (desc->desc_type) {
        case SQL_ATTR_APP_ROW_DESC: {
            ARDFields *f = &desc->ardopts;
            // ARD_unbind_cols does not look at the bookmark, so it is released separately, its
            // buffer before the entry. The pointer is nulled so that a second release finds
            // nothing.
            if (f->bookmark) {
                free(f->bookmark->ttlbuf);
                free(f->bookmark);
                f->bookmark = nullptr;
            }
            ARD_unbind_cols(f, true);
            break;
        }
        case SQL_ATTR_APP_PARAM_DESC: {
            APDFields *f = &desc->apdopts;
            if (f->bookmark) {
                FreeParamExec(f->bookmark);
                free(f->bookmark);
                f->bookmark = nullptr;
            }
            APD_free_params(f, 0);
            break;
        }
        case SQL_ATTR_IMP_ROW_DESC:
            IRDFields_free(&desc->irdopts);
            break;
        case SQL_ATTR_IMP_PARAM_DESC: {
            IPDFields *f = &desc->ipdopts;
            // This must not depend on IPD_free_params, which returns early when there is no
            // parameter array and does not touch the bookmark.
            free(f->bookmark);
            f->bookmark = nullptr;
            IPD_free_params(f, 0);
            break;
        }
        default:
            break;
    }
}

// Releases what the descriptor owns but not its own memory, since embedded ones are part of a
// statement. For an explicit one MY_FreeDesc calls free afterwards. Calling it twice is harmless
// because the released pointers are nulled.
void DESC_Destructor(DescriptorClass *desc) {
    if (!desc) return;
    ClearRecords(desc);
    ReleaseFields(desc);
}

// Returns the existing bookmark entry or creates a zeroed one on first use. The descriptor owns
// it, and the result is null when memory runs out, so callers have to check. The two functions
// below work alike for their kinds.
BindInfoClass *ARD_AllocBookmark(ARDFields *opts) {
    if (!opts->bookmark) {
        opts->bookmark = static_cast<BindInfoClass *>(calloc(1, sizeof(BindInfoClass)));
    }
    return opts->bookmark;
}

ParameterInfoClass *APD_AllocBookmark(APDFields *opts) {
    if (!opts->bookmark) {
        opts->bookmark = static_cast<ParameterInfoClass *>(calloc(1, sizeof(ParameterInfoClass)));
    }
    return opts->bookmark;
}

ParameterImplClass *IPD_AllocBookmark(IPDFields *opts) {
    if (!opts->bookmark) {
        opts->bookmark = static_cast<ParameterImplClass *>(calloc(1, sizeof(ParameterImplClass)));
    }
    return opts->bookmark;
}

void IRDFields_free(IRDFields *opts) {
    if (!opts->fi) return;
    // Both the field records and the array of pointers to them belong to the IRD; empty slots are
    // null and pass through free.
    for (int i = 0; i < opts->nfields; i++) free(opts->fi[i]);
    free(opts->fi);
    opts->fi = nullptr;
    opts->nfields = 0;
    opts->rowsFetched = nullptr;
    opts->rowStatusArray = nullptr;
}

// A shallow copy: afterwards both structures point to the same bindings, bookmark and statement. A
// caller has to replace those pointers in the target, as CopyARDtoARD does, or the same memory
// would be freed twice.
void ARDFields_copy(const ARDFields *src, ARDFields *target) { *target = *src; }

// Copies row bindings into parameter records, returning 0 or -1 instead of a RETCODE; MY_CopyDesc
// translates that. The new array is complete before the old one is freed, and an existing bookmark
// is kept if the source has none.
int ARD_To_IPD(const ARDFields *ard_src, IPDFields *ipd_tgt) {
    // The target's statement decides the connection and the source's is the fallback. With
    // neither, conn is null and the type ids get the default width of 4.
    const StatementClass *stmt = ipd_tgt->stmt ? ipd_tgt->stmt : ard_src->stmt;
    const ConnectionClass *conn = stmt ? stmt->hdbc : nullptr;
    bool ok = true;
    ParameterImplClass *arr = NewZeroed<ParameterImplClass>(ard_src->allocated, &ok);
    ParameterImplClass *bm = nullptr;
    if (ard_src->bookmark && !ipd_tgt->bookmark) bm = NewZeroed<ParameterImplClass>(1, &ok);
    if (!ok) {
        free(arr);
        return -1;
    }
    auto fill = [conn](const BindInfoClass &b, ParameterImplClass *ip) {
        ip->paramType = 1;
        ip->SQLType = b.SQLType;
        ip->d_i_code = b.d_i_code;
        ip->i_precision = b.i_precision;
        ip->precision = b.precision;
        ip->scale = b.scale;
        ip->OBType = CreateOid(OidWidth(conn), 0);
        sqltype_to_obtype(conn, b.SQLType, &ip->OBType);
        ip->data_ptr = b.buffer;
        ip->column_size = b.buflen > 0 ? (uint64_t)b.buflen : 0;
        ip->indicator = b.indicator;
    };
    for (int i = 0; i < ard_src->allocated; i++) fill(ard_src->bindings[i], &arr[i]);
    free(ipd_tgt->parameters);
    ipd_tgt->parameters = arr;
    ipd_tgt->param_status_ptr = ard_src->row_operation_ptr;
    ipd_tgt->count = ard_src->allocated;
    if (bm) ipd_tgt->bookmark = bm;
    if (ard_src->bookmark) fill(*ard_src->bookmark, ipd_tgt->bookmark);
    return 0;
}

// ---------------------------------------------------------------------------
// Releasing records.

void reset_a_column_binding(ARDFields *opts, int16_t icol) {
    // Column 0 is the bookmark and passes even with no columns bound. Others must lie within the
    // bound count, and the next test also checks them against the array size. Column 3 is
    // bindings[2].
    if (icol < 0 || icol > opts->bindallocated) return;
    BindInfoClass *b = nullptr;
    if (icol == 0) b = opts->bookmark;
    else if (icol <= opts->allocated && opts->bindings) b = &opts->bindings[icol - 1];
    if (b) ResetBindInfo(b);
}

void ARD_unbind_cols(ARDFields *opts, bool freeAll) {
    // Goes over all allocated entries and not just the bound ones, so buffers beyond bindallocated
    // are freed too. With freeAll false the array stays for reuse, each entry unbound.
    for (int i = 0; i < opts->allocated && opts->bindings; i++) ResetBindInfo(&opts->bindings[i]);
    opts->bindallocated = 0;
    if (freeAll) {
        free(opts->bindings);
        opts->bindings = nullptr;
        opts->allocated = 0;
    }
}

void reset_a_getdata_info(GetDataInfo *gdata, int32_t icol) {
    // Columns are numbered from 1 here and there is no bookmark case, so 0 is ignored along with
    // numbers past the array.
    if (!gdata->gdata || icol < 1 || icol > gdata->allocated) return;
    GetDataClass *g = &gdata->gdata[icol - 1];
    free(g->ttlbuf);
    g->ttlbuf = nullptr;
    // -1 marks that no read of this column is in progress, the same starting value bindings use.
    g->data_left = -1;
    g->ttlbufused = 0;
    g->ttlbuflen = 0;
}

void GDATA_unbind_cols(GetDataInfo *gdata, bool freeAll) {
    // Starts at 1 because reset_a_getdata_info takes column numbers, not array indexes. Each
    // buffer has to be released before the array holding its pointer is freed.
    for (int32_t i = 1; i <= gdata->allocated; i++) reset_a_getdata_info(gdata, i);
    if (freeAll) {
        free(gdata->gdata);
        gdata->gdata = nullptr;
        gdata->allocated = 0;
    }
}

void reset_a_parameter_binding(APDFields *opts, int16_t ipar) {
    if (!opts->parameters || ipar < 1 || ipar > opts->allocated) return;
    ParameterInfoClass *p = &opts->parameters[ipar - 1];
    // The execution data must be freed before the memset erases the pointers to it. The types then
    // get their default marker, which is not zero.
    FreeParamExec(p);
    memset(p, 0, sizeof *p);
    p->CType = SQL_C_DEFAULT;
    p->SQLType = SQL_C_DEFAULT;
    p->data_at_exec = 0;
}

void reset_a_iparameter_binding(IPDFields *opts, int16_t ipar) {
    if (!opts->parameters || ipar < 1 || ipar > opts->count) return;
    // Clearing is enough, as an implementation record holds no memory this file frees on its
    // behalf; data_ptr is just dropped.
    memset(&opts->parameters[ipar - 1], 0, sizeof(ParameterImplClass));
}

void reset_a_putdata_info(PutDataInfo *pdata, int32_t ipar) {
    if (!pdata->pdata || ipar < 1 || ipar > pdata->allocated) return;
    PutDataClass *p = &pdata->pdata[ipar - 1];
    free(p->EXEC_used);
    free(p->EXEC_buffer);
    p->EXEC_used = nullptr;
    p->EXEC_buffer = nullptr;
    // Forgets the large object id along with the buffers, so the entry no longer refers to the
    // object of an earlier execution.
    p->lobj_oid.u.u8 = 0;
}

void APD_free_params(APDFields *opts, char option) {
    // Any option other than 0 makes this do nothing. With no parameter array it also returns
    // early, leaving the header fields and the bookmark as they are.
    if (option != 0 || !opts->parameters) return;
    FreeParamArray(opts->parameters, opts->allocated);
    opts->parameters = nullptr;
    opts->allocated = 0;
    opts->bindallocated = 0;
    opts->param_offset_ptr = nullptr;
    opts->param_operation_ptr = nullptr;
    opts->paramset_size = 0;
}

void IPD_free_params(IPDFields *opts, char option) {
    // The same rule as APD_free_params: option 0 is required, and without an array the status
    // pointers are not cleared. The bookmark is the caller's concern.
    if (option != 0 || !opts->parameters) return;
    free(opts->parameters);
    opts->parameters = nullptr;
    opts->count = 0;
    opts->param_processed_ptr = nullptr;
    opts->param_status_ptr = nullptr;
}

void PDATA_free_params(PutDataInfo *pdata, char option) {
    // Differs from the two functions above in its options: the buffers are released for any
    // option, while 0 additionally frees the array. Other values keep the empty entries for reuse.
    if (!pdata->pdata) return;
    for (int32_t i = 0; i < pdata->allocated; i++) {
        free(pdata->pdata[i].EXEC_used);
        free(pdata->pdata[i].EXEC_buffer);
        pdata->pdata[i].EXEC_used = nullptr;
        pdata->pdata[i].EXEC_buffer = nullptr;
    }
    if (option == 0) {
        free(pdata->pdata);
        pdata->pdata = nullptr;
        pdata->allocated = 0;
    }
}

// ---------------------------------------------------------------------------
// Explicit descriptors.

RETCODE MY_AllocDesc(HDBC ConnectionHandle, HDESC *DescriptorHandle) {
    auto *conn = static_cast<ConnectionClass *>(ConnectionHandle);
    MYLOG(DEBUG2, "%s: entering...\n", "MY_AllocDesc");
    if (!conn || !DescriptorHandle) return SQL_INVALID_HANDLE;
    *DescriptorHandle = nullptr;
    auto *desc = static_cast<DescriptorClass *>(malloc(sizeof(DescriptorClass)));
    if (!desc) {
        DBC_set_error(conn, 203, "No more memory ti allocate a further descriptor");
        return SQL_ERROR;
    }
    // The 0 marks the descriptor as explicit, so MY_FreeDesc will really free it. It has no kind
    // yet; the first MY_CopyDesc into it sets one.
    DESC_Constructor(desc, 0, nullptr);
    desc->conn_conn = conn;

    // The lock covers both the search and the growth, since two threads could otherwise take the
    // same slot or use an array that realloc has moved.
    pthread_mutex_lock(&conn->cs);
    bool stored = false;
    for (int i = 0; conn->descs && i < conn->num_descs; i++) {
        // A null slot is one left by MY_FreeDesc or never used, and is filled before the array is
        // made longer.
        if (!conn->descs[i]) {
            conn->descs[i] = desc;
            stored = true;
            break;
        }
    }
    // Keeps the new count within a 32-bit int: with INT32_MAX at 2147483647 and a step of 10,
    // growth is refused once the count is above 2147483637.
    if (!stored && conn->num_descs >= 0 && conn->num_descs <= INT32_MAX - kDescRegistryStep) {
        const size_t n = (size_t)conn->num_descs + kDescRegistryStep;
        // The result goes into a separate variable because a failed realloc leaves the old array
        // valid, and overwriting conn->descs with null would lose it.
        auto **grown = static_cast<DescriptorClass **>(realloc(conn->descs, n * sizeof(DescriptorClass *)));
        if (grown) {
            // The added slots must be null, as that is how free ones are recognized. Growing from
            // 10 to 20 puts the new descriptor in slot 10 and leaves 11 to 19 free.
            memset(grown + conn->num_descs, 0, kDescRegistryStep * sizeof *grown);
            grown[conn->num_descs] = desc;
            conn->descs = grown;
            conn->num_descs = (int)n;
            stored = true;
        }
    }
    pthread_mutex_unlock(&conn->cs);
    if (!stored) {
        // A plain free is enough: the descriptor has been constructed but owns no fields or
        // messages yet.
        free(desc);
        DBC_set_error(conn, 203, "Maximum number of descriptors exceeded");
        return SQL_ERROR;
    }
    *DescriptorHandle = desc;
    return SQL_SUCCESS;
}

RETCODE MY_FreeDesc(HDESC DescriptorHandle) {
    auto *desc = static_cast<DescriptorClass *>(DescriptorHandle);
    MYLOG(DEBUG2, "%s: entering...\n", "MY_FreeDesc");
    if (!desc) return SQL_INVALID_HANDLE;
    // An embedded descriptor is part of its statement's memory and cannot be freed by itself, so
    // the request succeeds without changing anything.
    if (desc->embedded) return SQL_SUCCESS;
    ConnectionClass *conn = desc->conn_conn;
    if (conn) {
        pthread_mutex_lock(&conn->cs);
        for (int i = 0; conn->descs && i < conn->num_descs; i++) {
            if (conn->descs[i] == desc) {
                conn->descs[i] = nullptr;
                break;
            }
        }
        // Statements still using this descriptor have to be redirected before it is freed, or they
        // would keep a pointer to released memory. It happens under the same lock as the removal
        // from the registry.
        DetachFromStatements(conn, desc);
        pthread_mutex_unlock(&conn->cs);
    }
    DESC_Destructor(desc);
    free(desc);
    return SQL_SUCCESS;
}

RETCODE MY_CopyDesc(HDESC SourceDescHandle, HDESC TargetDescHandle) {
    auto *src = static_cast<DescriptorClass *>(SourceDescHandle);
    auto *tgt = static_cast<DescriptorClass *>(TargetDescHandle);
    MYLOG(DEBUG2, "%s: entering...\n", "MY_CopyDesc");
    if (!src || !tgt) return SQL_INVALID_HANDLE;
    const uint32_t sk = src->desc_type;
    // The range test relies on the four ODBC descriptor kinds having consecutive values, from the
    // application row to the implementation parameter descriptor.
    const bool known = sk >= SQL_ATTR_APP_ROW_DESC && sk <= SQL_ATTR_IMP_PARAM_DESC;
    if (!src->type_defined || !known) {
        DESC_set_fullerror(tgt, 1, "source handle type undefined", "xxxxx");
        return SQL_ERROR;
    }
    // Comes before the self-copy test, so copying an IRD onto itself is reported as an error.
    // Errors in this function are recorded on the target descriptor.
    if (tgt->type_defined && tgt->desc_type == SQL_ATTR_IMP_ROW_DESC) {
        DESC_set_fullerror(tgt, 1, "Cannot modify an implementation row descriptor", "HY016");
        return SQL_ERROR;
    }
    // Returning here keeps a self-copy from replacing its own arrays, which would drop buffers the
    // same-kind copies deliberately leave out.
    if (src == tgt) return SQL_SUCCESS;
    if (sk == SQL_ATTR_IMP_ROW_DESC && !StatementDescribed(src->irdopts.stmt)) {
        DESC_set_fullerror(tgt, 35, "Associated statement is not prepared", "HY007");
        return SQL_ERROR;
    }

    // An explicit target takes the source's kind (an IRD source makes it an
    // application row descriptor: nothing may write into an IRD) and from
    // then on owns its fields like any descriptor of that kind.
    uint32_t tk = tgt->desc_type;
    if (!tgt->embedded) {
        tk = sk == SQL_ATTR_IMP_ROW_DESC ? (uint32_t)SQL_ATTR_APP_ROW_DESC : sk;
        if (!tgt->type_defined || tgt->desc_type != tk) {
            // The old fields must be released while desc_type still names their kind, because
            // ReleaseFields chooses what to free by it. When the kind already matches, this is
            // skipped and the copy routine replaces the contents.
            ReleaseFields(tgt);
            // Clears everything from ardopts to the end of the structure, so no pointer of the
            // former kind is read as a field of the new one. The application kinds then get their
            // non-zero starting values.
            memset(&tgt->ardopts, 0, sizeof(DescriptorClass) - offsetof(DescriptorClass, ardopts));
            if (tk == SQL_ATTR_APP_ROW_DESC) InitializeARDFields(&tgt->ardopts);
            if (tk == SQL_ATTR_APP_PARAM_DESC) InitializeAPDFields(&tgt->apdopts);
            tgt->desc_type = tk;
            tgt->type_defined = 1;
        }
    }

    const StatementClass *sstmt = nullptr;
    switch (sk) {
        case SQL_ATTR_APP_ROW_DESC: sstmt = src->ardopts.stmt; break;
        case SQL_ATTR_APP_PARAM_DESC: sstmt = src->apdopts.stmt; break;
        case SQL_ATTR_IMP_ROW_DESC: sstmt = src->irdopts.stmt; break;
        default: sstmt = src->ipdopts.stmt; break;
    }
    const StatementClass *tstmt = nullptr;
    switch (tk) {
        case SQL_ATTR_APP_ROW_DESC: tstmt = tgt->ardopts.stmt; break;
        case SQL_ATTR_APP_PARAM_DESC: tstmt = tgt->apdopts.stmt; break;
        case SQL_ATTR_IMP_PARAM_DESC: tstmt = tgt->ipdopts.stmt; break;
        default: break;
    }
    // The target's connection is preferred because the converted type ids will be used there; the
    // source's is a fallback. Of the copies below, only CopyAPDtoIPD is passed this value.
    const ConnectionClass *conn = DescConn(tgt, tstmt);
    if (!conn) conn = DescConn(src, sstmt);

    // Starts as an error so that a pair of kinds with no branch below, such as an embedded target
    // whose kind was never set, fails instead of reporting success.
    RETCODE rc = SQL_ERROR;
    switch (sk) {
        case SQL_ATTR_APP_ROW_DESC:
            if (tk == SQL_ATTR_APP_ROW_DESC) rc = CopyARDtoARD(&src->ardopts, &tgt->ardopts);
            else if (tk == SQL_ATTR_APP_PARAM_DESC) rc = CopyARDtoAPD(&src->ardopts, &tgt->apdopts);
            else if (tk == SQL_ATTR_IMP_PARAM_DESC)
                rc = ARD_To_IPD(&src->ardopts, &tgt->ipdopts) == 0 ? SQL_SUCCESS : SQL_ERROR;
            break;
        case SQL_ATTR_APP_PARAM_DESC:
            if (tk == SQL_ATTR_APP_PARAM_DESC) rc = CopyAPDtoAPD(&src->apdopts, &tgt->apdopts);
            else if (tk == SQL_ATTR_APP_ROW_DESC) rc = CopyAPDtoARD(&src->apdopts, &tgt->ardopts);
            else if (tk == SQL_ATTR_IMP_PARAM_DESC)
                rc = CopyAPDtoIPD(&src->apdopts, &tgt->ipdopts, conn);
            break;
        case SQL_ATTR_IMP_ROW_DESC:
            if (tk == SQL_ATTR_APP_ROW_DESC) rc = CopyIRDtoARD(&src->irdopts, &tgt->ardopts);
            else if (tk == SQL_ATTR_APP_PARAM_DESC) rc = CopyIRDtoAPD(&src->irdopts, &tgt->apdopts);
            else if (tk == SQL_ATTR_IMP_PARAM_DESC) rc = CopyIRDtoIPD(&src->irdopts, &tgt->ipdopts);
            break;
        case SQL_ATTR_IMP_PARAM_DESC:
            if (tk == SQL_ATTR_IMP_PARAM_DESC) rc = CopyIPDtoIPD(&src->ipdopts, &tgt->ipdopts);
            else if (tk == SQL_ATTR_APP_PARAM_DESC) rc = CopyIPDtoAPD(&src->ipdopts, &tgt->apdopts);
            else if (tk == SQL_ATTR_APP_ROW_DESC) rc = CopyIPDtoARD(&src->ipdopts, &tgt->ardopts);
            break;
        default:
            break;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Diagnostic store.

int DESC_set_fullerror(DescriptorClass *desc, int32_t number, const char *message,
                       const char *sqlstate) {
    // Returns 0 when the record was stored, 1 when the store is full and -1 for a null descriptor
    // or a malformed state.
    if (!desc) return -1;
    // When all slots are taken the new record is dropped, so the earliest errors are the ones
    // kept.
    if (desc->err_count >= DESC_MAX_ERRORS) return 1;
    if (desc->err_count < 0) desc->err_count = 0;
    // Exactly five characters are required because six bytes, including the NUL, are copied below;
    // a shorter string would be read past its end.
    if (!sqlstate || strlen(sqlstate) != 5) return -1;
    const int i = desc->err_count;
    free(desc->__error_message[i]);
    // The text is duplicated, so callers may pass literals or temporary buffers. If the
    // duplication fails the record is still counted, with its number and state but a null message.
    desc->__error_message[i] = message ? strdup(message) : nullptr;
    desc->__error_number[i] = number;
    memcpy(desc->sqlstate[i], sqlstate, 6);
    desc->err_count++;
    return 0;
}

void DESC_clear_error(DescriptorClass *desc) {
    if (desc) ClearRecords(desc);
}
