// Column and parameter bindings of a statement.
#include "statement/bind.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/postconnect.h"
#include "convert/builder.h"
#include "convert/otypes.h"
#include "convert/typerules.h"
#include "statement/columninfo.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Zeroing the whole record nulls its pointers, so a later free of ttlbuf on a record that was
// never bound does nothing. data_left then needs -1, since 0 would be a real amount of remaining
// data, and both type fields need SQL_C_DEFAULT.
void InitBindInfo(BindInfoClass *b) {
    memset(b, 0, sizeof *b);
    b->data_left = -1;
    b->returntype = SQL_C_DEFAULT;
    b->SQLType = SQL_C_DEFAULT;
}

// Width in bytes of an identifier on this connection: 8 for 64-bit identifiers, otherwise 4. A
// null connection also gives 4, so a descriptor without a statement can still build its records.
int16_t OidWidth(const ConnectionClass *conn) { return conn && conn->oid_bits == 64 ? 8 : 4; }

// Records the diagnostic on the statement and returns SQL_ERROR, so a caller can refuse a call in
// one return statement. The log flag decides only whether the failure is also written to the log;
// the diagnostic is set either way.
RETCODE StmtFail(StatementClass *stmt, const char *func, int32_t number, const char *message,
                 const char *state, bool log) {
    STMT_set_fullerror(stmt, number, message, state);
    if (log) STMT_log_error(func, "", stmt);
    return SQL_ERROR;
}

// Columns of the current result that the application sees: the keyset
// columns at the end are hidden.
int32_t VisibleColumns(const QResultClass *res) {
    // No result yet counts as 0 columns, which MY_BindCol takes as "unknown", not as "no column
    // may be bound".
    if (!res) return 0;
    // The count in the column descriptions wins over the result's own count when descriptions
    // exist. With 5 described columns and a keyset the application sees 3; a count below 2 with a
    // keyset is held at 0.
    int32_t n = res->fields ? res->fields->num_fields : res->num_fields;
    if (res->haskeyset) n -= 2;
    return n < 0 ? 0 : n;
}

}  // namespace

void GetDataInfoInitialize(GetDataInfo *gdata_info) {
    gdata_info->allocated = 0;
    gdata_info->gdata = nullptr;
}

void PutDataInfoInitialize(PutDataInfo *pdata_info) {
    pdata_info->allocated = 0;
    pdata_info->pdata = nullptr;
}

// Grows the array to at least num_columns records and never shrinks it. Existing bindings keep
// their place, so column k stays at index k - 1. Pointers into the old array are invalid after a
// call that grows it.
void extend_column_bindings(ARDFields *opts, int16_t num_columns) {
    static const char func[] = "extend_column_bindings";
    if (num_columns <= 0 || opts->allocated >= num_columns) return;
    auto *fresh = static_cast<BindInfoClass *>(malloc(sizeof(BindInfoClass) * num_columns));
    if (!fresh) {
        MYLOG(ERROR, "%s: unable to create %d new bindings from %d old bindings\n", func,
              num_columns, opts->allocated);
        // The old records' buffers go with them.
        ARD_unbind_cols(opts, true);
        opts->allocated = 0;
        opts->bindallocated = 0;
        return;
    }
    // Every new record is initialised first and the old ones are then copied over the front.
    // Growing from 2 to 5 thus leaves records 0 and 1 as they were and records 2 to 4 unbound.
    for (int i = 0; i < num_columns; i++) InitBindInfo(&fresh[i]);
    if (opts->bindings && opts->allocated > 0)
        memcpy(fresh, opts->bindings, sizeof(BindInfoClass) * opts->allocated);
    // Only the array itself is released. The copy was shallow, so buffers such as ttlbuf now
    // belong to the records in the new array and must not be freed here.
    free(opts->bindings);
    opts->bindings = fresh;
    opts->allocated = num_columns;
}

// Grows the get-data state, or cuts it back when shrink is set. Without shrink a smaller
// num_columns changes nothing, and a negative one is ignored in both modes.
void extend_getdata_info(GetDataInfo *gdata_info, int32_t num_columns, bool shrink) {
    static const char func[] = "extend_getdata_info";
    if (num_columns < 0) return;
    if (gdata_info->allocated < num_columns) {
        auto *fresh = static_cast<GetDataClass *>(malloc(sizeof(GetDataClass) * num_columns));
        if (!fresh) {
            MYLOG(ERROR, "%s: unable to create %d new gdata from %d old gdata\n", func,
                  num_columns, gdata_info->allocated);
            GDATA_unbind_cols(gdata_info, true);
            return;
        }
        for (int32_t i = 0; i < num_columns; i++) {
            fresh[i].ttlbuf = nullptr;
            fresh[i].ttlbuflen = 0;
            fresh[i].ttlbufused = 0;
            // A data_left of -1 marks a column from which no part has been read yet, the same
            // value MY_BindCol restores when a column is bound again.
            fresh[i].data_left = -1;
        }
        if (gdata_info->gdata && gdata_info->allocated > 0)
            memcpy(fresh, gdata_info->gdata, sizeof(GetDataClass) * gdata_info->allocated);
        // The ttlbuf pointers were copied along with the records, so ownership has moved to the
        // new array and only the old block is freed.
        free(gdata_info->gdata);
        gdata_info->gdata = fresh;
        gdata_info->allocated = num_columns;
    } else if (shrink && num_columns < gdata_info->allocated) {
        // reset_a_getdata_info takes column numbers counted from 1. Shrinking from 5 to 3 resets
        // columns 5 and 4, and this must come before allocated drops, while those records still
        // count as part of the array.
        for (int32_t i = gdata_info->allocated; i > num_columns; i--)
            reset_a_getdata_info(gdata_info, i);
        gdata_info->allocated = num_columns;
        // An array cut to nothing is released as well, so that allocated 0 goes together with a
        // null pointer. After any other shrink the block keeps its size and only the count falls.
        if (num_columns == 0) {
            free(gdata_info->gdata);
            gdata_info->gdata = nullptr;
        }
    }
}

void extend_parameter_bindings(APDFields *opts, int16_t num_params) {
    static const char func[] = "extend_parameter_bindings";
    if (num_params <= 0 || opts->allocated >= num_params) return;
    // The result goes into a separate pointer because a failed realloc leaves the old block alive.
    // Writing straight to opts->parameters would lose the only pointer to it and to the buffers
    // its records own.
    auto *grown = static_cast<ParameterInfoClass *>(
        realloc(opts->parameters, sizeof(ParameterInfoClass) * num_params));
    if (!grown) {
        MYLOG(ERROR, "%s: unable to create %d new bindings from %d old bindings\n", func,
              num_params, opts->allocated);
        // The records own their EXEC_used and EXEC_buffer memory, so these go before the array
        // does. The application's buffer and length pointers in the same records are left alone.
        for (int i = 0; opts->parameters && i < opts->allocated; i++) {
            free(opts->parameters[i].EXEC_used);
            free(opts->parameters[i].EXEC_buffer);
        }
        free(opts->parameters);
        opts->parameters = nullptr;
        opts->allocated = 0;
        opts->bindallocated = 0;
        return;
    }
    // realloc does not initialise the added tail, so each new record is cleared before its types
    // are set. Records below the old count keep their bindings.
    for (int i = opts->allocated; i < num_params; i++) {
        memset(&grown[i], 0, sizeof grown[i]);
        grown[i].CType = SQL_C_DEFAULT;
        grown[i].SQLType = SQL_C_DEFAULT;
    }
    opts->parameters = grown;
    opts->allocated = num_params;
}

void extend_iparameter_bindings(IPDFields *opts, int16_t num_params) {
    static const char func[] = "extend_iparameter_bindings";
    // This field set has no separate allocated field: count is both the number of records and the
    // size of the array. MY_DescribeParam uses it as the upper limit for parameter numbers.
    if (num_params <= 0 || opts->count >= num_params) return;
    auto *grown = static_cast<ParameterImplClass *>(
        realloc(opts->parameters, sizeof(ParameterImplClass) * num_params));
    if (!grown) {
        MYLOG(ERROR, "%s: unable to create %d new bindings from %d old bindings\n", func,
              num_params, opts->count);
        free(opts->parameters);
        opts->parameters = nullptr;
        opts->count = 0;
        return;
    }
    // The descriptor may have no statement. The connection is then null and OidWidth falls back to
    // 4 bytes.
    const ConnectionClass *conn = opts->stmt ? opts->stmt->hdbc : nullptr;
    // A negative count is treated as an empty array, so initialisation cannot start before the
    // first record.
    for (int i = opts->count < 0 ? 0 : opts->count; i < num_params; i++) {
        ParameterImplClass *p = &grown[i];
        memset(p, 0, sizeof *p);
        p->paramType = 1;
        p->SQLType = SQL_C_DEFAULT;
        p->nameflag = 1;
        p->nullable = -1;
        p->OBType.len = OidWidth(conn);
        p->OBType.u.u8 = 0;
    }
    opts->parameters = grown;
    opts->count = num_params;
}

void extend_putdata_info(PutDataInfo *pdata_info, int32_t num_params, bool shrink) {
    static const char func[] = "extend_putdata_info";
    if (num_params < 0) return;
    if (pdata_info->allocated < num_params) {
        auto *grown = static_cast<PutDataClass *>(
            realloc(pdata_info->pdata, sizeof(PutDataClass) * num_params));
        if (!grown) {
            MYLOG(ERROR, "%s: unable to create %d new pdata from %d old pdata\n", func,
                  num_params, pdata_info->allocated);
            // The failed realloc left the old records in place, so what they hold is released
            // before the pointer and count are reset. Callers recognise the failure by the null
            // pdata.
            PDATA_free_params(pdata_info, 0);
            pdata_info->pdata = nullptr;
            pdata_info->allocated = 0;
            return;
        }
        // Clears only the added records. Growing from 2 to 5 zeroes records 2 to 4, which gives
        // them null EXEC_used and EXEC_buffer pointers that MY_BindParameter can pass to free.
        memset(grown + pdata_info->allocated, 0,
               sizeof(PutDataClass) * (num_params - pdata_info->allocated));
        pdata_info->pdata = grown;
        pdata_info->allocated = num_params;
    } else if (shrink && num_params < pdata_info->allocated) {
        // Parameter numbers count from 1 here, and the highest go first. Each dropped record is
        // reset while allocated still covers it; lowering the count earlier would leave its
        // buffers without an owner.
        for (int32_t i = pdata_info->allocated; i > num_params; i--)
            reset_a_putdata_info(pdata_info, i);
        pdata_info->allocated = num_params;
        if (num_params == 0) {
            free(pdata_info->pdata);
            pdata_info->pdata = nullptr;
        }
    }
}

bool BIND_is_data_at_exec(SQLLEN length_word) {
    // SQL_LEN_DATA_AT_EXEC(5) is -105 and falls under the second test, while -2 matches the first.
    // Values from -99 to -3, as well as -1, 0 and positive lengths, do not mark data at execution.
    return length_word == SQL_DATA_AT_EXEC || length_word <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

int32_t SC_count_parameter_markers(const char *sql, size_t len, int32_t ccsc,
                                   bool backslash_escapes) {
    // The statement builder's own reading of the text, so that both find
    // the same markers. A statement executed again and again asks for the
    // same text each time: the last answer of the thread is kept with the
    // text and the reading it was made with.
    struct Counted {
        // The text is an owned copy compared by content, not by pointer, because a caller may
        // reuse the same buffer for another statement.
        std::string text;
        int32_t ccsc = 0;
        bool backslash_escapes = false;
        // A count of -1 means that nothing is kept. A real count of 0 is a valid answer and is
        // reused like any other.
        int32_t count = -1;
    };
    // One entry per thread, so no lock is needed. A different text, character set or backslash
    // rule replaces it.
    thread_local Counted last;
    if (sql == nullptr) return 0;
    if (last.count >= 0 && last.ccsc == ccsc && last.backslash_escapes == backslash_escapes &&
        last.text.size() == len && memcmp(last.text.data(), sql, len) == 0)
        return last.count;
    QP_Walk w;
    // If the walk cannot begin, the answer is 0 and the kept entry stays as it was, still matching
    // its own text.
    if (!QP_walk_begin(&w, sql, len, ccsc, backslash_escapes, false)) return 0;
    int32_t count = 0;
    // Only a "?" that the scanner reports as plain code is a marker. In "select '?', ?" the first
    // one lies inside a literal and is passed over, so the count is 1.
    while (QP_walk_next(&w))
        if (w.lex == QP_LEX_CODE && sql[w.pos] == '?') count++;
    // The entry is made invalid before its text is replaced and valid again only after all its
    // fields are set. If the assignment throws, no mixture of old and new fields can match a later
    // call.
    last.count = -1;
    try {
        last.text.assign(sql, len);
    } catch (...) {
        return count;  // not kept: counted again next time
    }
    last.ccsc = ccsc;
    last.backslash_escapes = backslash_escapes;
    last.count = count;
    return count;
}

// Binds a result column, or unbinds it when rgbValue is null; column 0 is the bookmark and has its
// own record. The function only records where data goes and fetches nothing. Errors found by the
// checks are returned before the descriptor is changed.
RETCODE MY_BindCol(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType, SQLPOINTER rgbValue,
                   SQLLEN cbValueMax, SQLLEN *pcbValue) {
    static const char func[] = "MY_BindCol";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    if (stmt->status == STMT_EXECUTING)
        return StmtFail(stmt, func, 45010, "Can't bind columns while statement is still executing.",
                        "HY010", true);
    STMT_clear_error(stmt);

    const QResultClass *res = SC_get_Curres(stmt);
    // A count of 0 covers a statement without a result, whose columns may be bound before it is
    // executed. The upper limit is then only INT16_MAX.
    const int32_t visible = VisibleColumns(res);
    // Column numbers live in 16-bit descriptor counts.
    if ((visible != 0 && icol > visible) || icol > INT16_MAX)
        return StmtFail(stmt, func, 7019, "Invalid column number", "07009", false);

    ARDFields *opts = SC_get_ARDF(stmt);
    if (icol == 0) {
        // A null buffer unbinds the bookmark by clearing its pointers. The record stays allocated
        // for reuse, and if none was ever made there is nothing to do.
        if (!rgbValue) {
            if (opts->bookmark) {
                opts->bookmark->buffer = nullptr;
                opts->bookmark->used = nullptr;
                opts->bookmark->indicator = nullptr;
                opts->bookmark->i_precision = 0;
            }
            return SQL_SUCCESS;
        }
        if (fCType != SQL_C_BOOKMARK && fCType != SQL_C_VARBOOKMARK) {
            MYLOG(ERROR, "Column 0 is type %d not of type SQL_C_BOOKMARK\n", fCType);
            return StmtFail(stmt, func, 7016, "Column 0 is not of type SQL_C_BOOKMARK", "07006",
                            true);
        }
        // Every road writes and reads a bookmark whole.
        if (fCType == SQL_C_VARBOOKMARK && cbValueMax < (SQLLEN)sizeof(uint32_t))
            return StmtFail(stmt, func, 45090, "Invalid string or buffer length", "HY090", true);
        BindInfoClass *bm = ARD_AllocBookmark(opts);
        if (!bm)
            return StmtFail(stmt, func, 45001, "Could not allocate memory for bindings.", "HY001",
                            true);
        bm->returntype = fCType;
        bm->SQLType = fCType;
        bm->buffer = rgbValue;
        bm->used = pcbValue;
        bm->indicator = pcbValue;
        bm->buflen = cbValueMax;
        return SQL_SUCCESS;
    }

    // Types can be checked only once a described result exists. A visible count above 0 also
    // implies that res is not null and that icol is within the described columns, so icol - 1 is a
    // valid index.
    if (visible > 0 && res->fields && res->fields->adtid) {
        const int16_t sqltype = obtype_to_concise_type(stmt->hdbc, res->fields->adtid[icol - 1]);
        MYLOG(DEBUG3, "sqltype = %d\n", sqltype);
        if (!validate_sqltype_to_ctype(sqltype, fCType)) {
            MYLOG(ERROR, "sqltype(%d) to fCType(%d) is invalid\n", sqltype, fCType);
            return StmtFail(stmt, func, 45003, "Invalid buffer type.", "HY003", true);
        }
    }

    // The range check above keeps icol within INT16_MAX, so the narrowing loses nothing. The
    // column's records are at index col - 1 in both arrays.
    const auto col = static_cast<int16_t>(icol);
    if (opts->allocated < col) extend_column_bindings(opts, col);
    if (opts->bindallocated < col) opts->bindallocated = col;
    GetDataInfo *gdata = &stmt->gdata_info;
    if (gdata->allocated < col) extend_getdata_info(gdata, col, false);
    if (!opts->bindings || !gdata->gdata)
        return StmtFail(stmt, func, 45001, "Could not allocate memory for bindings.", "HY001",
                        true);

    BindInfoClass *b = &opts->bindings[col - 1];
    GetDataClass *g = &gdata->gdata[col - 1];
    // Binding and unbinding both restart piecewise reading of the column, so a position left from
    // an earlier buffer is not carried over to the new one.
    g->data_left = -1;
    if (rgbValue) {
        b->buflen = cbValueMax;
        b->returntype = fCType;
        b->SQLType = fCType;
        b->buffer = rgbValue;
        // The length and the null indicator share the application's one pointer. The two fields
        // are separate in the record, but this call always sets them alike.
        b->used = pcbValue;
        b->indicator = pcbValue;
        b->d_i_code = sqltype_to_sub(fCType);
        b->i_precision = 0;
        // This call has no precision argument, so a numeric buffer starts with the largest
        // allowed, 38, and scale 0. Other types carry 0.
        b->precision = fCType == SQL_C_NUMERIC ? BIND_MAX_NUMERIC_PRECISION : 0;
        b->scale = 0;
        b->number_text = false;
        MYLOG(DEBUG3, "       bound buffer[%d] = %p\n", col, rgbValue);
        return SQL_SUCCESS;
    }
    b->buflen = 0;
    b->buffer = nullptr;
    b->used = nullptr;
    b->indicator = nullptr;
    b->i_precision = 0;
    b->returntype = SQL_C_DEFAULT;
    b->SQLType = SQL_C_DEFAULT;
    b->d_i_code = 0;
    b->precision = 0;
    b->scale = 0;
    b->number_text = false;
    // ttlbuf belongs to the driver, unlike the application's buffer, and both the binding and the
    // get-data record can hold one. The pointers are nulled after the free so that a later unbind
    // does not release them twice.
    free(b->ttlbuf);
    b->ttlbuf = nullptr;
    b->ttlbuflen = 0;
    b->ttlbufused = 0;
    free(g->ttlbuf);
    g->ttlbuf = nullptr;
    g->ttlbuflen = 0;
    g->ttlbufused = 0;
    return SQL_SUCCESS;
}

// Checks the arguments, grows three parallel arrays and fills the records of one parameter: the
// application side, the implementation side and the put-data state. The caller's buffers are
// stored by pointer and must stay valid until the statement executes.
RETCODE MY_BindParameter(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                         SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                         SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                         SQLLEN *pcbValue) {
    static const char func[] = "MY_BindParameter";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_clear_error(stmt);
    ConnectionClass *conn = stmt->hdbc;

    // Parameter numbers live in 16-bit descriptor counts and count from 1.
    if (ipar == 0 || ipar > INT16_MAX)
        return StmtFail(stmt, func, 7009, "Invalid parameter number for SQLBindParameter.",
                        "07009", false);

    // All argument checks come before the first array grows, so a refused call leaves the
    // descriptors as they were. The value starts at 0, and a 0 after the mapping means that the
    // SQL type has no counterpart.
    Oid obtype;
    obtype.len = OidWidth(conn);
    obtype.u.u8 = 0;
    sqltype_to_obtype(conn, fSqlType, &obtype);
    if (obtype.u.u8 == 0)
        return StmtFail(stmt, func, 45004, "Unknown SQL type", "HY004", false);
    if (!is_valid_ctype(fCType))
        return StmtFail(stmt, func, 45003, "Invalid application buffer type", "HY003", false);
    if (!validate_ctype_to_sqltype(fCType, fSqlType))
        return StmtFail(stmt, func, 7006, "Restricted data type attribute violation", "07006",
                        false);
    // Precision must lie in 1 to 38 and scale in 0 to the precision. Precision 10 with scale 2
    // passes; precision 3 with scale 5 is refused. The sign of ibScale is tested first because the
    // cast would turn a negative scale into a huge number.
    if ((fSqlType == SQL_NUMERIC || fSqlType == SQL_DECIMAL) &&
        (cbColDef < 1 || cbColDef > BIND_MAX_NUMERIC_PRECISION || ibScale < 0 ||
         static_cast<SQLULEN>(ibScale) > cbColDef))
        return StmtFail(stmt, func, 45104, "Ivalid precision or scale", "HY104", false);

    const auto n = static_cast<int16_t>(ipar);
    APDFields *apd = SC_get_APDF(stmt);
    IPDFields *ipd = SC_get_IPDF(stmt);
    if (apd->allocated < n) extend_parameter_bindings(apd, n);
    if (ipd->count < n) extend_iparameter_bindings(ipd, n);
    if (stmt->pdata_info.allocated < n) extend_putdata_info(&stmt->pdata_info, n, false);
    // The extend functions return nothing, so a null array is the sign that memory ran out. All
    // three must exist before any record is written.
    if (!apd->parameters || !ipd->parameters || !stmt->pdata_info.pdata)
        return StmtFail(stmt, func, 45001, "No more memory to extend the bindings.", "HY001",
                        false);
    // Raised only after the arrays are known to exist, so the bound count does not cover missing
    // records. Binding a lower number later does not reduce it.
    if (apd->bindallocated < n) apd->bindallocated = n;

    ParameterInfoClass *ap = &apd->parameters[n - 1];
    ap->buflen = cbValueMax;
    ap->buffer = rgbValue;
    ap->CType = fCType;
    ap->used = pcbValue;
    ap->indicator = pcbValue;
    ap->paramType = fParamType;
    ap->SQLType = fSqlType;
    ap->d_i_code = sqltype_to_sub(fSqlType);
    ap->number_text = false;
    // The meaning of ibScale depends on the C type. For a numeric it is the scale, next to the
    // precision from cbColDef; for timestamps and second intervals it is the number of fractional
    // digits and is stored as precision.
    switch (fCType) {
        case SQL_C_NUMERIC:
            if (cbColDef != 0) ap->precision = static_cast<int16_t>(cbColDef);
            if (ibScale > 0) ap->scale = ibScale;
            break;
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_INTERVAL_SECOND:
        case SQL_C_INTERVAL_DAY_TO_SECOND:
            if (ibScale > 0) ap->precision = ibScale;
            break;
        default: break;
    }
    // A C type with a fixed length overrides the caller's cbValueMax. A 4-byte type bound with
    // cbValueMax 0 gets a buflen of 4, while types without a fixed length keep the caller's value.
    const int32_t fixed = ctype_length(fCType);
    if (fixed > 0) ap->buflen = fixed;

    // When parameter information can be obtained and the statement is marked for preparing, the
    // implementation record is left as it stands. Otherwise the caller's declaration is the source
    // for it, and MY_DescribeParam later reports these values.
    if (!(CanGetParamInfo(conn, stmt) && stmt->prepare)) {
        ParameterImplClass *ip = &ipd->parameters[n - 1];
        ip->SQLType = fSqlType;
        ip->d_i_code = sqltype_to_sub(fSqlType);
        ip->paramType = fParamType;
        ip->column_size = cbColDef;
        ip->decimal_digits = ibScale;
        ip->precision = ap->precision;
        ip->scale = ap->scale;
        ip->OBType = obtype;
    }

    // Data collected for an earlier binding of this parameter does not belong to the new one, so
    // it is dropped. Nulling the pointers prevents a second free on the next call.
    PutDataClass *pd = &stmt->pdata_info.pdata[n - 1];
    free(pd->EXEC_used);
    free(pd->EXEC_buffer);
    pd->EXEC_used = nullptr;
    pd->EXEC_buffer = nullptr;

    const SQLLEN *word = pcbValue;
    // The offset counts bytes, not SQLLEN elements, hence the cast to char. With an offset of 16
    // the word is read 16 bytes past pcbValue; ap->used keeps the pointer without the offset.
    if (word && apd->param_offset_ptr)
        word = reinterpret_cast<const SQLLEN *>(reinterpret_cast<const char *>(word) +
                                                *apd->param_offset_ptr);
    ap->data_at_exec = (word && BIND_is_data_at_exec(*word)) ? 1 : 0;

    if (stmt->status == STMT_PREMATURE) STMT_recycle_statement(stmt);

    MYLOG(DEBUG3,
          "%s: ipar = %d, paramType = %d, fCType = %d, fSqlType = %d, cbColDef = %llu, "
          "ibScale = %d, rgbValue = %p, *pcbValue = %lld, data_at_exec = %d\n",
          func, ipar, fParamType, fCType, fSqlType, static_cast<unsigned long long>(cbColDef),
          ibScale, rgbValue, word ? static_cast<long long>(*word) : -777LL, ap->data_at_exec);
    return SQL_SUCCESS;
}

RETCODE MY_NumParams(HSTMT hstmt, SQLSMALLINT *pcpar) {
    static const char func[] = "MY_NumParams";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    // A null pcpar asks for nothing and succeeds even without a statement text. Otherwise the
    // output is set to 0 first, so it is defined on the error return too.
    if (!pcpar) return SQL_SUCCESS;
    *pcpar = 0;
    if (!stmt->statement)
        return StmtFail(stmt, func, 45010, "MY_NumParams called with no statement ready.", "HY010",
                        false);
    const ConnectionClass *conn = stmt->hdbc;
    // The same backslash rule as the statement builder, so that both count
    // the same markers.
    const bool backslash_escapes = DBC_backslash_escapes(conn);
    // Without a connection the character set passed is 0. The result is limited to 32767, the most
    // that the 16-bit output can hold, so a larger count cannot turn negative.
    const int32_t n = SC_count_parameter_markers(stmt->statement, strlen(stmt->statement),
                                                 conn ? DBC_client_ccsc(conn) : 0, backslash_escapes);
    *pcpar = static_cast<SQLSMALLINT>(n > SHRT_MAX ? SHRT_MAX : n);
    return SQL_SUCCESS;
}

RETCODE MY_DescribeParam(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType,
                         SQLULEN *pcbColDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
    static const char func[] = "MY_DescribeParam";
    MYLOG(DEBUG2, "%s: entering...\n", func);
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_clear_error(stmt);
    // With no output requested the call succeeds before the parameter number is looked at, so even
    // number 0 is accepted here.
    if (!pfSqlType && !pcbColDef && !pibScale && !pfNullable) return SQL_SUCCESS;
    const IPDFields *ipd = SC_get_IPDF(stmt);
    // Only parameters that have an implementation record can be described. Numbers count from 1,
    // so with a count of 3 the valid ones are 1 to 3.
    if (ipar == 0 || ipar > ipd->count || !ipd->parameters)
        return StmtFail(stmt, func, 7009, "Invalid parameter number for SQLDescribeParam.",
                        "07009", false);
    const ParameterImplClass *p = &ipd->parameters[ipar - 1];
    if (pfSqlType) {
        // The type derived from the server type takes precedence. When there is none, marked by
        // -1, the SQL type kept in the record is reported.
        const int16_t t = ParseSQLType(p->OBType, p->charType);
        *pfSqlType = t == -1 ? p->SQLType : t;
    }
    if (pcbColDef) *pcbColDef = p->column_size;
    if (pibScale) *pibScale = p->decimal_digits;
    if (pfNullable)
        *pfNullable = CanGetParamInfo(stmt->hdbc, stmt) ? p->nullable
                                                         : obtype_nullable(stmt->hdbc, p->OBType);
    return SQL_SUCCESS;
}
