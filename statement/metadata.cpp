// Result column metadata.
#include "statement/metadata.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connection.h"
#include "connection/guard.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "convert/otypes.h"
#include "statement/attributes.h"
#include "statement/columninfo.h"
#include "statement/parse.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Compared with the column's type OID in MY_DescribeCol and MY_ColAttributes, which give this type
// its own rules for size, digits and scale.
constexpr uint64_t kNumeric = 1700;

// The parse answers only when the connection's parse option is on and the statement is a SELECT.
// parse_statement turns a SELECT ... INTO into STMT_TYPE_CREATE, so later calls on such a
// statement no longer take the parse route.
bool parse_option(const StatementClass *stmt) {
    const ConnectionClass *conn = SC_get_conn(stmt);
    return conn && conn->connInfo.drivers.parse && stmt->statement_type == STMT_TYPE_SELECT;
}

// Prepared on the server over protocol 3.1 or later: the IRD holds the
// server's description.
bool described_by_server(const StatementClass *stmt) {
    return stmt->prepared && COL_conn_protocol(SC_get_conn(stmt)) > COL_PROTOCOL_3;
}

bool protocol_above_33(const StatementClass *stmt) {
    return COL_conn_protocol(SC_get_conn(stmt)) > 0x30003;
}

// The result's row fields: its two keyset columns are never counted in them.
int32_t visible_columns(const QResultClass *res) { return res->num_fields < 0 ? 0 : res->num_fields; }

// The two states in which a result may be read for its description: premature, when the statement
// was run just to describe it, and finished, when it ran as usual.
bool has_description(const StatementClass *stmt) {
    return stmt->status == STMT_PREMATURE || stmt->status == STMT_FINISHED;
}

// What the size rules read of result column k of the current result.
OBTYPE_COLUMN column_of(const StatementClass *stmt, int k) {
    OBTYPE_COLUMN col{};
    // The current result comes first, with the statement's first result as the fallback. A column
    // that cannot be found leaves the defaults in place: described stays false, and the modifier
    // and type size stay -1, meaning unknown.
    const QResultClass *res = stmt->curres ? stmt->curres : stmt->result;
    col.manual_result = stmt->manual_result != 0;
    col.atttypmod = -1;
    col.adtsize = -1;
    if (!res || !res->fields || k < 0 || k >= res->fields->num_fields) return col;
    const ColumnInfoClass *ci = res->fields;
    col.described = true;
    // Each array of the column information may be missing by itself, so each has its own fallback.
    // The raw modifier passes through obtype_column_typmod here, whereas result_typmod returns it
    // as stored.
    col.atttypmod = ci->atttypmod ? obtype_column_typmod(stmt->hdbc, ci->adtid[k], ci->atttypmod[k]) : -1;
    col.adtsize = ci->adtsize ? ci->adtsize[k] : -1;
    col.display_size = ci->display_size ? ci->display_size[k] : 0;
    return col;
}

// The current result's type modifier of column k; 0 when not known.
int32_t result_typmod(const StatementClass *stmt, int k) {
    const QResultClass *res = stmt->curres ? stmt->curres : stmt->result;
    // Unknown is 0 here and not -1, because the callers test for -1 to recognise a numeric column
    // declared without precision. With -1 as the fallback, a statement that has no result yet
    // would have its numeric columns described as size 38 with no digits.
    if (!res || !res->fields || !res->fields->atttypmod || k < 0 || k >= res->fields->num_fields) return 0;
    return res->fields->atttypmod[k];
}

// Execution for description, when nothing has run yet.
const QResultClass *described_result(StatementClass *stmt) {
    // The outcome of the pre-execution is read from the statement's status, not from a return
    // value. If the status is neither premature nor finished, the caller gets nullptr and reports
    // HY010.
    STMT_pre_execute(stmt);
    if (!has_description(stmt)) return nullptr;
    return SC_get_Curres(stmt);
}

// Types whose octet length MY_ColAttributes may double for a GBK server. A type missing from this
// list keeps its plain length there.
bool is_char_type(uint64_t t) {
    switch (t) {
        case 25: case 91: case 1042: case 1043: case 8016: case 8017: case 8018: case 8019: case 11658: case 11659:
            return true;
        default:
            return false;
    }
}

// Decides two things that must agree: whether GetColDefInfo adds a.attseqoid to its catalog query,
// and whether MY_ColAttributes may append IDENTITY to a type name.
bool identity_capable(const ConnectionClass *conn) {
    return DBC_version_ge(conn, 6, 2, 0) || (conn->ob_version_major == 6 && conn->ob_version_minor == 1 &&
                                             conn->ob_version_patchno >= 0);
}

// Copies a text answer. false when it was cut.
bool put_text(const char *text, SQLPOINTER out, int64_t room, SQLSMALLINT *plen) {
    // The full length is reported even when the text is cut, so the caller can retry with enough
    // room. For "amount" and room 4 the buffer gets "amo" and a NUL, *plen is 6 and the result is
    // false. Room 6 still cuts, since the NUL needs a seventh byte.
    const size_t len = strlen(text);
    if (plen) *plen = SaturateI16((int64_t)len);
    // Without a buffer the call just asks for the length, which counts as success. A buffer with
    // no room cannot take even the NUL, so nothing is written and the text counts as cut.
    if (!out || room <= 0) return (int64_t)len < room || !out;
    auto *dst = static_cast<char *>(out);
    const size_t n = (int64_t)len < room ? len : (size_t)room - 1;
    memcpy(dst, text, n);
    dst[n] = '\0';
    return (int64_t)len < room;
}

// A catalog look-up of the parse failed during this call (its warning is
// among the call's records).
bool parse_warned(const StatementClass *stmt) {
    // The whole list is scanned because other records may come before or after the warning. The
    // callers clear the statement's errors on entry, so a match belongs to the current call.
    for (int i = 0; i < stmt->err_count; ++i)
        if (stmt->__error_number[i] == PARSE_ERR_CATALOG_LOOKUP) return true;
    return false;
}

// Parses the statement when it has not been; false when the parse failed.
bool parsed(StatementClass *stmt, const char *func) {
    // The statement is parsed once; later calls reuse the stored status and fields. The return
    // value of parse_statement is not used, since it is also false for an incomplete parse, whose
    // field list is still good enough for counting.
    if (stmt->parse_status == STMT_PARSE_NONE) {
        MYLOG(DEBUG3, "%s: calling parse_statement on stmt = %p\n", func, (void *)stmt);
        parse_statement(stmt);
    }
    return stmt->parse_status != STMT_PARSE_FATAL;
}

}  // namespace

// Takes the count from the cheapest source that has it: the IRD for procedure calls and
// server-described statements, then the parse, and last a result obtained by running the statement
// for description. A failed parse is no error here, as control falls through to the result.
RETCODE MY_NumResultCols(HSTMT hstmt, SQLSMALLINT *pccol) {
    static const char *const func = "MY_NumResultCols";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    STMT_clear_error(stmt);
    SQLSMALLINT n = 0;
    // This test comes before the parse, so a statement the server has already described is not
    // parsed just to be counted.
    if (stmt->statement_type == STMT_TYPE_PROCCALL || stmt->statement_type == STMT_TYPE_PROCCALL_RET ||
        described_by_server(stmt)) {
        n = SC_get_IRDF(stmt)->nfields;
    } else if (parse_option(stmt) && parsed(stmt, func)) {
        n = SC_get_IRDF(stmt)->nfields;
        MYLOG(DEBUG3, "%s: PARSE: *pccol = %d\n", func, (int)n);
    } else {
        const QResultClass *res = described_result(stmt);
        MYLOG(DEBUG3, "%s: result = %p, status = %d, numcols = %d\n", func, (const void *)res, (int)stmt->status,
              res ? (int)res->num_fields : -1);
        // No result means that the statement could not be brought to a described state. *pccol is
        // left unwritten on this path.
        if (!res) {
            STMT_set_fullerror(stmt, 45010, "No query has been executed with that handle", "HY010");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        }
        // The result counts its fields in 32 bits and ODBC returns 16, so a larger count is
        // clamped to 32767 instead of wrapping to a negative number.
        n = SaturateI16(visible_columns(res));
    }
    if (pccol) *pccol = n;
    // A catalog look-up that failed during the parse does not spoil the count, so the call
    // succeeds and points the application to the warning.
    return parse_warned(stmt) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Collects name, type, size and digits from one of three sources and then writes the outputs in
// one place. The parse is tried first, a server description replaces its answer, and the result of
// an execution for description is used when neither gave a field. A non-null fi tells the output
// code that a field, and not the result, supplied the answer.
RETCODE MY_DescribeCol(HSTMT hstmt, SQLUSMALLINT icol, SQLCHAR *szColName, SQLSMALLINT cbColNameMax,
                       SQLSMALLINT *pcbColName, SQLSMALLINT *pfSqlType, SQLULEN *pcbColDef,
                       SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
    static const char *const func = "MY_DescribeCol";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s: entering... %d\n", func, (int)icol);
    STMT_clear_error(stmt);
    ConnectionClass *conn = SC_get_conn(stmt);
    // Column 0 is the bookmark column. It belongs to no select list, so it is answered with fixed
    // values before any parse or execution.
    if (icol == 0) {
        if (szColName && cbColNameMax > 0) szColName[0] = '\0';
        if (pcbColName) *pcbColName = 0;
        if (pfSqlType) *pfSqlType = stmt->options.use_bookmarks == 2 ? -2 : 4;
        if (pcbColDef) *pcbColDef = 10;
        if (pibScale) *pibScale = 0;
        if (pfNullable) *pfNullable = 0;
        return SQL_SUCCESS;
    }
    const int idx = icol - 1;
    IRDFields *ird = SC_get_IRDF(stmt);
    const FIELD_INFO *fi = nullptr;
    const char *name = nullptr;
    Oid type = CreateOid(4, 0);
    int16_t charType = 0;
    int64_t size = 0;
    int16_t digits = 0;
    std::string result_name;

    if (parse_option(stmt)) {
        if (stmt->parse_status == STMT_PARSE_NONE) parse_statement(stmt);
        MYLOG(DEBUG3, "%s: PARSE: icol = %d, stmt = %p, stmt->nfld = %d, stmt->fi = %p\n", func, (int)icol,
              (void *)stmt, (int)ird->nfields, (void *)ird->fi);
        // A failed parse, or one that left no field array, is skipped silently and the sources
        // below are tried. An index past the end of a usable field list is a final error, reported
        // without running the statement.
        if (stmt->parse_status != STMT_PARSE_FATAL && ird->fi) {
            if (idx >= ird->nfields) {
                STMT_set_fullerror(stmt, 7019, "Invalid column number in DescribeCol.", "07009");
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
            }
            MYLOG(DEBUG3, "%s: getting info for icol = %d\n", func, (int)icol);
            const FIELD_INFO *f = ird->fi[idx];
            // A zero type means that the parse found the item but the catalog did not describe it.
            // Such a field is not used, so fi stays null and the type comes from a later source.
            if (f && OidValue(f->type) != 0) {
                fi = f;
                type = f->type;
                charType = f->charType;
                name = f->alias[0] ? f->alias : f->name;
                size = f->column_size;
                digits = f->decimal_digits;
                // result_typmod returns 0 when no result exists, so this rule takes effect only
                // once a result reports the modifier as -1. The same test further down sets the
                // SQL type to 8, which keeps type and size consistent.
                if (OidValue(type) == kNumeric && result_typmod(stmt, idx) == -1) {
                    size = 38;
                    digits = 0;
                }
                MYLOG(DEBUG3, "PARSE: fieldtype = %" PRIu64 ", col_name = '%s', column_size = %d\n", OidValue(type),
                      name, (int)size);
            }
        }
    }
    // The server's description overwrites whatever the parse gave. MY_ColAttributes orders them
    // the other way: there the server's description is read only when the parse found no field.
    if (described_by_server(stmt) && ird->fi && idx < ird->nfields && ird->fi[idx]) {
        const FIELD_INFO *f = ird->fi[idx];
        fi = f;
        type = f->type;
        size = f->column_size;
        digits = f->decimal_digits;
        charType = f->charType;
        name = f->alias[0] ? f->alias : f->name;
    }
    if (!fi) {
        const QResultClass *res = described_result(stmt);
        MYLOG(DEBUG3, "%s: res = %p, stmt->status = %d, !finished = %d, !premature = %d\n", func,
              (const void *)res, (int)stmt->status, stmt->status != STMT_FINISHED, stmt->status != STMT_PREMATURE);
        if (!res) {
            STMT_set_fullerror(stmt, 45010, "No query has been assigned to this statement.", "HY010");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        }
        const int32_t visible = visible_columns(res);
        // A statement that returns no columns ends here with 07005, before the index check, so
        // that the application learns there is no result set instead of hearing about a bad column
        // number.
        if (visible < 1 || !res->fields) {
            STMT_set_fullerror(stmt, 7005, "Prepared statement not a cursor-specification", "07005");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        }
        if (idx >= visible) {
            STMT_set_fullerror(stmt, 7019, "Invalid column number in DescribeCol.", "07009");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        }
        // The name is copied into a local string, and name points at that copy for the rest of the
        // call.
        result_name = res->fields->name && res->fields->name[idx] ? res->fields->name[idx] : "";
        name = result_name.c_str();
        type = res->fields->adtid[idx];
        charType = getCharType(conn, type, res->fields->atttypmod[idx]);
        const OBTYPE_COLUMN col = column_of(stmt, idx);
        size = obtype_column_size(conn, type, &col, conn->connInfo.drivers.unknown_sizes);
        digits = obtype_decimal_digits(conn, type, &col);
    }
    if (!name) name = "";
    MYLOG(DEBUG3, "%s: col %d fieldname = '%s', fieldtype = %" PRIu64 ", column_size = %d\n", func, (int)idx, name,
          OidValue(type), (int)size);

    RETCODE ret = parse_warned(stmt) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    const size_t len = strlen(name);
    if (pcbColName) *pcbColName = SaturateI16((int64_t)len);
    // The name is cut to leave room for the NUL. With cbColNameMax 8 and an 8-character name, 7
    // characters are copied, *pcbColName is 8, and the test below reports 01004 because 8 >= 8.
    if (szColName && cbColNameMax > 0) {
        const size_t n = len < (size_t)cbColNameMax ? len : (size_t)cbColNameMax - 1;
        memcpy(szColName, name, n);
        szColName[n] = '\0';
    }
    // A negative buffer size counts as 0, so a non-null buffer without room is reported as too
    // small even for an empty name. The remaining outputs are still filled in, as the cut is just
    // a warning.
    if (szColName && len >= (size_t)(cbColNameMax < 0 ? 0 : cbColNameMax)) {
        STMT_set_fullerror(stmt, 1004, "The buffer was too small for the colName.", "01004");
        ret = SQL_SUCCESS_WITH_INFO;
    }
    if (pfSqlType) {
        // ParseSQLType has the first say, as it also sees the character type. -1 means it has no
        // answer, and then the field's own SQL type or the mapping of the type OID is used.
        int16_t t = ParseSQLType(type, charType);
        // A parsed field carries no SQL type of its own (0): the type's.
        if (t == -1) t = fi && fi->SQLType != 0 ? fi->SQLType : obtype_to_concise_type(conn, type);
        if (OidValue(type) == kNumeric && result_typmod(stmt, idx) == -1) t = 8;
        *pfSqlType = t;
        MYLOG(DEBUG3, "%s: col %d *pfSqlType = %d\n", func, (int)idx, (int)t);
    }
    // Negative sizes and digits mean unknown inside the driver. The size output is unsigned, so a
    // -1 passed through would reach the application as a huge number.
    if (pcbColDef) *pcbColDef = size < 0 ? 0 : (SQLULEN)size;
    if (pibScale) *pibScale = digits < 0 ? 0 : digits;
    if (pfNullable) *pfNullable = fi ? fi->nullable : obtype_nullable(conn, type);
    return ret;
}

// Reads one catalog row for a column and writes it into the field and into its TABLE_INFO, which
// the other fields of the same table share. It runs on demand from MY_ColAttributes, when a name
// it needs is still empty. The field must have a table with a non-zero OID and a positive column
// number, otherwise the answer is -1 and nothing is queried.
int GetColDefInfo(StatementClass *stmt, int32_t colNum) {
    static const char *const func = "GetColDefInfo";
    MYLOG(DEBUG3, "[%s] in:\n", func);
    IRDFields *ird = SC_get_IRDF(stmt);
    if (!ird->fi || colNum < 0 || colNum >= ird->nfields) return -1;
    FIELD_INFO *fi = ird->fi[colNum];
    if (!fi || !fi->ti || OidValue(fi->ti->relid) == 0 || fi->colid <= 0) return -1;
    ConnectionClass *conn = SC_get_conn(stmt);
    TABLE_INFO *ti = fi->ti;
    const bool seq = identity_capable(conn);
    char sql[640];
    // Just an OID and a column number are inserted, both printed as numbers, so the query needs no
    // quoting. The LEFT JOIN keeps the row of a column without a default; its fourth value is then
    // NULL.
    snprintf(sql, sizeof sql,
             "SELECT n.nspname, c.relname, a.attname, d.adsrc%s FROM SYS_CATALOG.SYS_NAMESPACE n, "
             "SYS_CATALOG.pg_class c, SYS_CATALOG.SYS_ATTRIBUTE a LEFT JOIN SYS_CATALOG.SYS_ATTRDEF d ON "
             "d.adrelid = a.attrelid AND d.adnum=a.attnum WHERE c.relnamespace=n.oid AND c.oid=%" PRIu64
             " AND a.attrelid=c.oid AND a.attnum=%d",
             seq ? ", a.attseqoid" : "", OidValue(ti->relid), (int)fi->colid);
    QResultClass *res = DBC_send_guarded_query(conn, sql, 0);
    if (DBC_query_failed(res)) {
        MYLOG(ERROR, "%s: OUT: execute inner SQL command error!\n", func);
        std::string msg = "The catalog look-up of the column failed";
        if (res && res->message) msg += std::string(": ") + res->message;
        // The message and state are taken from the result, so the error must be recorded before
        // the result is destroyed on the next line.
        STMT_set_fullerror(stmt, 65002, msg.c_str(), res && res->sqlstate[0] ? res->sqlstate : "HY000");
        QR_Destructor(res, false);
        return -1;
    }
    // The column must match exactly one row. Four fields are required at least; the fifth,
    // a.attseqoid, is there only when the query asked for it.
    if (res->num_total_rows != 1 || !res->backend_tuples || res->num_fields < 4) {
        MYLOG(ERROR, "%s: OUT: Inner query error! \n", func);
        QR_Destructor(res, false);
        return -1;
    }
    const TupleField *row = res->backend_tuples;
    auto text = [&](int c) -> const char * { return static_cast<const char *>(row[c].value); };
    const char *schema = text(0), *table = text(1), *column = text(2), *def = text(3);
    // A name that does not fit is refused before anything is written. Without this check snprintf
    // would cut it, and the cut name would then be reported as the real one.
    if (!schema || !table || !column || strlen(schema) >= FI_NAME_LEN || strlen(table) >= FI_NAME_LEN ||
        strlen(column) >= FI_NAME_LEN) {
        QR_Destructor(res, false);
        return -1;
    }
    snprintf(ti->schema, sizeof ti->schema, "%s", schema);
    snprintf(ti->name, sizeof ti->name, "%s", table);
    snprintf(fi->dot, sizeof fi->dot, "%s", table);
    snprintf(fi->name, sizeof fi->name, "%s", column);
    fi->updatable = 1;
    uint64_t seqoid = 0;
    // The sequence OID may arrive as four bytes in network order or as text. The bytes 00 00 40 01
    // give 0x4001, which is 16385, and the text "16385" gives the same through strtoull. A binary
    // value of another length leaves seqoid at 0, so the column does not count as an identity.
    if (seq && res->num_fields >= 5 && row[4].value) {
        const int16_t fmt = res->fields && res->fields->format_code ? res->fields->format_code[4] : 0;
        if (COL_conn_protocol(conn) == 0x30002 || fmt == 1) {
            if (row[4].len == 4) {
                const auto *b = static_cast<const unsigned char *>(row[4].value);
                seqoid = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
            }
        } else {
            seqoid = strtoull(static_cast<const char *>(row[4].value), nullptr, 10);
        }
    }
    // Three outcomes are kept in autoUniq: 1 for an identity column, which also loses its
    // updatability, 2 for a default that calls nextval, and 0 for no automatic value. The identity
    // test comes first because it holds whatever the default says.
    if (seqoid > 0) {
        fi->autoUniq = 1;
        fi->updatable = 0;
    } else if (obtype_auto_increment(conn, fi->type) != 0 || !def) {
        fi->autoUniq = 0;
    } else if (strstr(def, "NEXTVAL(") || strstr(def, "nextval(")) {
        fi->autoUniq = 2;
    }
    // The table name has just become known for the whole table, so the other fields that share
    // this TABLE_INFO get it too. A qualifier that is already set stays as it is.
    for (int i = 0; i < ird->nfields; ++i) {
        FIELD_INFO *f = ird->fi[i];
        if (f && f->ti == ti && !f->dot[0]) snprintf(f->dot, sizeof f->dot, "%s", ti->name);
    }
    // row and the text pointers refer to memory of the result, so it is released only after the
    // names, the default and the sequence OID have been read.
    QR_Destructor(res, false);
    MYLOG(DEBUG3, "%s: OUT\n", func);
    return 0;
}

// Works in two stages. The first finds the column's type and, where possible, its field, from the
// parse, the server's description or a result; the second computes the one attribute asked for.
// Case branches set either text or value, and the code after the switch delivers it to rgbDesc or
// pfDesc. Attributes based on catalog facts may call GetColDefInfo on the way.
RETCODE MY_ColAttributes(HSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                         SQLSMALLINT cbDescMax, SQLSMALLINT *pcbDesc, SQLLEN *pfDesc) {
    static const char *const func = "MY_ColAttributes";
    auto *stmt = static_cast<StatementClass *>(hstmt);
    if (!stmt) {
        STMT_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    STMT_CallLock call(stmt);
    MYLOG(DEBUG2, "%s: entering.. col = %d, fDescType = %d, len = %d.\n", func, (int)icol, (int)fDescType,
          (int)cbDescMax);
    STMT_clear_error(stmt);
    if (pcbDesc) *pcbDesc = 0;
    ConnectionClass *conn = SC_get_conn(stmt);
    // An answer given without the catalog the parse could not read comes
    // with the parse's warning (noted when the parse ends: a description
    // run after it starts its own diagnostics).
    bool warned = false;
    auto answered = [&]() -> RETCODE {
        return warned || parse_warned(stmt) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    };
    auto number = [&](int64_t v) {
        if (pfDesc) *pfDesc = (SQLLEN)v;
        return answered();
    };
    // Column 0 is answered here, before any parse. The two count requests go on, because they
    // ignore the column number; other attributes of column 0 succeed with *pfDesc untouched.
    if (icol == 0) {
        switch (fDescType) {
            case SQL_DESC_TYPE: return number(stmt->options.use_bookmarks == 2 ? -2 : 4);
            case SQL_DESC_OCTET_LENGTH: return number(4);
            case SQL_COLUMN_COUNT: case SQL_DESC_COUNT: break;
            default: return SQL_SUCCESS;
        }
    }
    // The don't-know setting is replaced by the maximum, so the size rules below never receive it.
    // MY_DescribeCol passes the setting on unchanged, and the two calls can therefore be given
    // different policies for the same column.
    const int policy = conn->connInfo.drivers.unknown_sizes == UNKNOWNS_AS_DONTKNOW
                           ? UNKNOWNS_AS_MAX
                           : conn->connInfo.drivers.unknown_sizes;
    const bool count_asked = fDescType == SQL_COLUMN_COUNT || fDescType == SQL_DESC_COUNT;
    const int idx = (int)icol - 1;
    IRDFields *ird = SC_get_IRDF(stmt);
    FIELD_INFO *fi = nullptr;
    Oid type = CreateOid(4, 0);
    int16_t charType = 0;
    bool found = false;
    const char *result_name = nullptr;

    if (parse_option(stmt)) {
        if (stmt->parse_status == STMT_PARSE_NONE) {
            MYLOG(DEBUG3, "%s: calling parse_statement\n", func);
            parse_statement(stmt);
        }
        // Noted now because described_result may run further down and start its own diagnostics,
        // after which parse_warned would no longer find the record.
        warned = parse_warned(stmt);
        if (stmt->parse_status != STMT_PARSE_FATAL) {
            if (count_asked) return number(ird->nfields);
            if (ird->fi) {
                if (idx >= ird->nfields) {
                    STMT_set_fullerror(stmt, 7019, "Invalid column number in ColAttributes.", "07009");
                    STMT_log_error(func, "", stmt);
                    // The column just past the last one gives SQL_NO_DATA, and anything further
                    // gives SQL_ERROR. With 3 fields, column 4 has idx 3 and ends with
                    // SQL_NO_DATA, while column 5 has idx 4 and is an error. The 07009 record is
                    // set in both cases.
                    return idx == ird->nfields ? SQL_NO_DATA : SQL_ERROR;
                }
                FIELD_INFO *f = idx >= 0 ? ird->fi[idx] : nullptr;
                if (f && OidValue(f->type) != 0) {
                    fi = f;
                    type = f->type;
                    charType = f->charType;
                    found = true;
                }
            }
        }
    }
    if (!found && described_by_server(stmt)) {
        if (count_asked) return number(ird->nfields);
        if (ird->fi && idx >= 0 && idx < ird->nfields && ird->fi[idx]) {
            fi = ird->fi[idx];
            type = fi->type;
            charType = fi->charType;
            found = true;
        }
    }
    if (!found) {
        const QResultClass *res = described_result(stmt);
        if (!res || !res->fields) {
            STMT_set_fullerror(stmt, 45010, "Can't get column attributes: no result found.", "HY010");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        }
        const int32_t visible = visible_columns(res);
        // The count is answered before the range check, since a count request may come with column
        // 0, whose idx of -1 would fail that check.
        if (count_asked) return number(visible);
        if (idx < 0 || idx >= visible) {
            STMT_set_fullerror(stmt, 7019, "Invalid column number in ColAttributes.", "07009");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
        }
        type = res->fields->adtid[idx];
        charType = getCharType(conn, type, res->fields->atttypmod[idx]);
        result_name = res->fields->name ? res->fields->name[idx] : nullptr;
        // The type now comes from the result, but the parse may still have a field at this
        // position whose type it could not find. That field goes on supplying alias, name and
        // table facts.
        fi = stmt->parse_status != STMT_PARSE_FATAL && ird->fi && idx < ird->nfields ? ird->fi[idx] : nullptr;
    }
    MYLOG(DEBUG3, "colAttr: col %d, field_type = %" PRIu64 "\n", idx, OidValue(type));
    const uint64_t t = OidValue(type);
    const OBTYPE_COLUMN col = column_of(stmt, idx);
    const bool newer_protocol = protocol_above_33(stmt);
    const char *text = nullptr;
    bool text_answer = false;
    int64_t value = 0;
    // GetColDefInfo for a column of a table whose names the field does not
    // hold yet; false when the catalog gives no answer.
    auto complete = [&](bool needed) { return !needed || GetColDefInfo(stmt, idx) == 0; };
    switch (fDescType) {
        case SQL_COLUMN_NAME:
        case SQL_DESC_NAME:
            text_answer = true;
            text = fi ? (fi->alias[0] ? fi->alias : fi->name) : result_name;
            break;
        case SQL_DESC_CONCISE_TYPE: {
            int16_t v = ParseSQLType(type, charType);
            if (v == -1) v = fi && fi->SQLType != 0 ? fi->SQLType : obtype_to_concise_type(conn, type);
            value = v;
            break;
        }
        case SQL_COLUMN_LENGTH:
            // Field sizes below 1 count as unknown and are computed from the type. A negative
            // computed size is reported as 0. The precision, length and octet length cases follow
            // the same pattern.
            value = fi && fi->length >= 1 ? (int64_t)fi->length : obtype_buffer_length(conn, type, &col, policy);
            if (value < 0) value = 0;
            break;
        case SQL_COLUMN_PRECISION:
            value = fi && fi->column_size >= 1 ? fi->column_size : obtype_column_size(conn, type, &col, policy);
            if (value < 0) value = 0;
            break;
        case SQL_COLUMN_SCALE:
            // Here 0 is a real scale and is accepted, because fields start with -1 for unknown
            // digits. SQL_DESC_SCALE treats 0 differently and computes the scale again from the
            // type.
            value = fi && fi->decimal_digits >= 0 ? fi->decimal_digits : obtype_decimal_digits(conn, type, &col);
            if (value < 0) value = 0;
            break;
        case SQL_DESC_DISPLAY_SIZE:
            value = fi ? fi->display_size : obtype_display_size(conn, type, &col, policy);
            // The doubling is done in 64 bits and clamped afterwards: a display size of 1500000000
            // becomes 3000000000 and is returned as 2147483647.
            if (t == 17 || t == 11659) value *= 2;
            value = SaturateI32(value);
            break;
        case SQL_COLUMN_NULLABLE:
        case SQL_DESC_NULLABLE:
            value = fi ? fi->nullable : obtype_nullable(conn, type);
            break;
        case SQL_DESC_UNSIGNED: {
            // An answer of -1 means that signedness does not apply to the type, and it is reported
            // as unsigned.
            const int16_t v = obtype_unsigned(conn, type);
            value = v == -1 ? 1 : v;
            break;
        }
        case SQL_DESC_FIXED_PREC_SCALE:
            value = obtype_money(conn, type, fi ? fi->column_size : -1, fi ? fi->decimal_digits : -1);
            break;
        case SQL_DESC_UPDATABLE: {
            const char *n = fi ? fi->name : result_name;
            // Without a field the answer is 2, which ODBC defines as updatability unknown. A field
            // with no column number keeps the flag set by the parse. For a table column the newer
            // protocol derives the flag from the identity mark, and an older one may first have to
            // complete the field from the catalog.
            if (!fi) {
                value = 2;
            } else if (fi->colid <= 0) {
                value = fi->updatable ? 1 : 0;
            } else if (newer_protocol) {
                fi->updatable = fi->autoUniq == 1 ? 0 : 1;
                value = fi->updatable;
            } else {
                if (!complete(!fi->name[0])) return SQL_ERROR;
                value = fi->updatable ? 1 : 0;
            }
            n = fi ? fi->name : n;
            // These system columns cannot be written, so the name overrides whatever was worked
            // out above, including the unknown answer.
            if (n && (!strcasecmp(n, "oid") || !strcasecmp(n, "ctid") || !strcasecmp(n, "xmin"))) value = 0;
            MYLOG(DEBUG3, "%s: UPDATEABLE = %d\n", func, (int)value);
            break;
        }
        case SQL_DESC_AUTO_UNIQUE_VALUE:
            if (fi && fi->colid > 0) {
                // autoUniq is filled in by GetColDefInfo, so a field without a name is completed
                // first. Both non-zero marks, identity and nextval default, count as automatic.
                if (!complete(!fi->name[0])) return SQL_ERROR;
                value = fi->autoUniq != 0 ? 1 : 0;
            } else {
                const int16_t v = obtype_auto_increment(conn, type);
                value = v == -1 ? 0 : v;
            }
            break;
        case SQL_DESC_CASE_SENSITIVE: value = obtype_case_sensitive(conn, type); break;
        case SQL_DESC_SEARCHABLE: value = obtype_searchable(conn, type); break;
        case SQL_DESC_TYPE_NAME:
        case SQL_DESC_LOCAL_TYPE_NAME: {
            text_answer = true;
            if (fi && fi->colid > 0 && !complete(!fi->name[0])) return SQL_ERROR;
            // The text must outlive this block, because it is copied after the switch. One buffer
            // per thread keeps calls on different threads from overwriting each other's text, and
            // the next such call on the same thread reuses it.
            static thread_local char identity[FI_NAME_LEN + 16];
            text = obtype_to_name(conn, type);
            if (fi && fi->autoUniq == 1 && identity_capable(conn) && text) {
                snprintf(identity, sizeof identity, "%s IDENTITY", text);
                text = identity;
            }
            break;
        }
        case SQL_DESC_TABLE_NAME:
        case SQL_DESC_BASE_TABLE_NAME:
            text_answer = true;
            // Above protocol 3.3 the table name is held in the field itself. Below that it lives
            // in the shared TABLE_INFO and is read from the catalog when the table's OID is known
            // but its name is empty.
            if (newer_protocol) {
                text = fi ? fi->table : "";
            } else if (!fi || !fi->ti) {
                text = "";
            } else {
                if (!complete(OidValue(fi->ti->relid) != 0 && !fi->ti->name[0])) return SQL_ERROR;
                text = fi->ti->name;
            }
            break;
        case SQL_DESC_SCHEMA_NAME:
            text_answer = true;
            if (newer_protocol) {
                text = fi ? fi->schema : "";
            } else if (!fi || !fi->ti) {
                text = "";
            } else if (fi->colid <= 0) {
                text = fi->ti->schema;
            } else {
                if (!complete(!fi->ti->schema[0])) return SQL_ERROR;
                text = fi->ti->schema;
            }
            break;
        case SQL_DESC_CATALOG_NAME:
            text_answer = true;
            text = conn->connInfo.database;
            break;
        case SQL_DESC_LABEL:
            text_answer = true;
            if (fi && fi->alias[0]) MYLOG(DEBUG3, "%s: COLUMN_LABEL = '%s'\n", func, fi->alias);
            text = fi ? (fi->alias[0] ? fi->alias : fi->name) : result_name;
            break;
        case SQL_DESC_BASE_COLUMN_NAME:
            text_answer = true;
            // The base name ignores the alias, unlike SQL_DESC_NAME and SQL_DESC_LABEL, which
            // prefer it.
            if (fi && !newer_protocol && fi->colid > 0 && !complete(!fi->name[0])) return SQL_ERROR;
            text = fi ? fi->name : result_name;
            break;
        case SQL_DESC_LITERAL_PREFIX:
            text_answer = true;
            text = obtype_literal_prefix(conn, type);
            break;
        case SQL_DESC_LITERAL_SUFFIX:
            text_answer = true;
            text = obtype_literal_suffix(conn, type);
            break;
        case SQL_DESC_NUM_PREC_RADIX: value = obtype_radix(conn, type); break;
        case SQL_DESC_TYPE: {
            const int16_t v = ParseSQLType(type, charType);
            value = v != -1 ? v : obtype_to_sqldesctype(conn, type);
            break;
        }
        case SQL_DESC_LENGTH:
            value = fi && fi->column_size >= 1 ? fi->column_size : obtype_desclength(conn, type, &col, policy);
            if (value < 0) value = 0;
            break;
        case SQL_DESC_PRECISION:
            // A negative answer comes from a missing field or from a type whose precision is taken
            // from digits that are still -1. Then the precision is worked out from the type. An
            // answer of 0 is final.
            value = FLD_precision(fi);
            if (value < 0) {
                value = obtype_precision(conn, type, &col, policy);
                if (value < 0) value = 0;
            }
            break;
        case SQL_DESC_SCALE:
            // For other types the scale stays at the initial 0.
            if (t == kNumeric) {
                value = fi && fi->decimal_digits >= 1 ? fi->decimal_digits : obtype_scale(conn, type, &col);
                if (value < 0) value = 0;
            }
            break;
        case SQL_DESC_UNNAMED: value = fi && !fi->name[0] && !fi->alias[0] ? 1 : 0; break;
        case SQL_DESC_OCTET_LENGTH:
            value = fi && fi->length >= 1 ? (int64_t)fi->length
                                          : obtype_transfer_octet_length(conn, type, &col, policy);
            if (value < 0) value = 0;
            // The length is doubled only when all the conditions hold: a character type, a field
            // whose charType is 1, a statement of the application and a GBK server. A length of 20
            // is then reported as 40.
            if (is_char_type(t) && fi && fi->charType == 1 && !stmt->internal && conn->server_encoding &&
                !strcasecmp(conn->server_encoding, "GBK"))
                value *= 2;
            break;
        case SQL_CA_SS_COLUMN_HIDDEN:
        case SQL_CA_SS_COLUMN_KEY:
            if (!newer_protocol) {
                STMT_set_fullerror(stmt, 45800, "this request may be for MS SQL Server", "HYC00");
                STMT_log_error(func, "", stmt);
                return SQL_ERROR;
            }
            value = fi ? (fDescType == SQL_CA_SS_COLUMN_HIDDEN ? fi->hidden_column : fi->key_clolumn) : 0;
            break;
        case SQL_DESC_OCTET_LENGTH_CHARTYPE: value = fi ? fi->charType : 0; break;
        default:
            STMT_set_fullerror(stmt, 45092, "ColAttribute for this type not implemented yet", "HY092");
            STMT_log_error(func, "", stmt);
            return SQL_ERROR;
    }
    // A text attribute whose text is null is delivered as the number 0, and *pcbDesc keeps the 0
    // stored on entry. An empty string is still a text answer and writes a lone NUL.
    if (text_answer && text) {
        if (!put_text(text, rgbDesc, cbDescMax, pcbDesc)) {
            STMT_set_fullerror(stmt, 1004, "The buffer was too small for the rgbDesc.", "01004");
            return SQL_SUCCESS_WITH_INFO;
        }
        return answered();
    }
    return number(text_answer ? 0 : value);
}
