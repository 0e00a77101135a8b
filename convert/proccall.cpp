// Procedure-call escapes: the called procedure's parameters from the
// catalog, and the description of the call's markers (see proccall.h).
//
// The text of a call is read the way the statement builder reads it
// (literals, quoted identifiers, dollar quotes and comments hide commas,
// parentheses and markers), so that the markers described here are the
// markers the builder later fills.
#include "convert/proccall.h"

#include <cstring>

#include "catalog/proccols.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/multibyte.h"
#include "connection/mystring.h"
#include "convert/builder.h"
#include "convert/sqltypes.h"
#include "convert/typerules.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/fetch.h"
#include "statement/statement.h"

namespace {

// Turns a procedure-call escape into a description of its parameter markers.
// Prepare_Procall_GetIPD scans the text once, noting the name's extent and the argument each
// marker belongs to. ProcParamsRead turns the name into search patterns with ProcNamePattern and
// copies the catalog's rows into a table. Only then can argument numbers become row numbers, since
// a function's return value shifts them by one. The argument count is checked against the table
// before any record is written, and that check also keeps the row numbers inside the table.
// Failures are recorded on the caller's statement and come back as -1.
constexpr int32_t kErrPrepare = 65001;
constexpr int32_t kErrNoMemory = 45001;
constexpr const char *kReturnValueName = "RETURN_VALUE";

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An internal statement of the connection, dropped on every way out.
class InternalStmt {
public:
    // A failed allocation leaves the handle null, so the caller must test get() before using it;
    // the destructor then has nothing to drop.
    explicit InternalStmt(ConnectionClass *conn) {
        if (MY_AllocStmt(conn, &h_) != SQL_SUCCESS) h_ = nullptr;
    }
    ~InternalStmt() {
        if (h_) MY_FreeStmt(h_, SQL_DROP);
    }
    // A copy would hold the same handle, and the two destructors would drop it twice.
    InternalStmt(const InternalStmt &) = delete;
    InternalStmt &operator=(const InternalStmt &) = delete;
    HSTMT get() const { return h_; }

private:
    HSTMT h_ = nullptr;
};

// Returns -1 in every case, so that a caller can record the reason and leave with a single return
// statement.
int fail(StatementClass *stmt, int32_t number, const char *message, const char *state = "HY000") {
    STMT_set_fullerror(stmt, number, message, state);
    MYLOG(ERROR, "%s: %s\n", "Prepare_Procall_GetIPD", message);
    return -1;
}

// The internal statement's newest message, or the fallback.
int fail_from(StatementClass *stmt, HSTMT internal, const char *fallback) {
    // Must run while the internal statement is still alive. In "return fail_from(...)" it does,
    // because the returned value is computed before the local InternalStmt is destroyed.
    int32_t number = 0;
    char *message = nullptr;
    char *state = nullptr;
    auto *from = static_cast<StatementClass *>(internal);
    // The internal message is used only when it has text. Its state is passed on only when it is
    // exactly five characters long, the length of an SQLSTATE; otherwise HY000 stands in.
    if (from && STMT_get_error(from, &number, &message, &state, 0) && message && message[0])
        return fail(stmt, kErrPrepare, message, state && strlen(state) == 5 ? state : "HY000");
    return fail(stmt, kErrPrepare, fallback);
}

// True for versions from 4.1.0 up to but not including 5.1.0, and again from 6.1.0. The gap is
// deliberate in the test: 5.0 passes, 5.1 and 6.0 do not, 6.1 does.
bool server_reads_sizes(const ConnectionClass *conn) {
    return (DBC_version_ge(conn, 4, 1, 0) && !DBC_version_ge(conn, 5, 1, 0)) || DBC_version_ge(conn, 6, 1, 0);
}

}  // namespace

// Works in two passes: the first brings the name to its plain form, at most 128 bytes, and the
// second puts the backslashes in. Even if every byte needs one, the result is 256 bytes and a
// terminator, which is exactly what out holds. Unquoted my_proc becomes MY\_PROC, while "my_proc"
// in quotes becomes my\_proc.
bool ProcNamePattern(const char *part, size_t len, int32_t ccsc, char (&out)[2 * PROC_NAME_MAX + 1]) {
    char plain[PROC_NAME_MAX + 1];
    size_t n = 0;
    if (len >= 2 && part[0] == '"' && part[len - 1] == '"') {
        for (size_t i = 1; i + 1 < len; i++) {
            // The bound i + 2 < len keeps the closing quote from being taken as the second half of
            // a pair. In "a""b" (6 bytes) the quote at 2 is followed by one at 3, so one is
            // skipped and the plain name is a"b.
            if (part[i] == '"' && i + 2 < len && part[i + 1] == '"') i++;
            if (n == PROC_NAME_MAX) return false;
            plain[n++] = part[i];
        }
    } else {
        if (len > PROC_NAME_MAX) return false;
        int32_t st = 0;
        for (size_t i = 0; i < len; i++) {
            const unsigned char c = (unsigned char)part[i];
            // 1 before the byte only says that a whole character has ended.
            const bool single = st <= 1 && c < 0x80;
            // The state moves on only after single has been worked out, because single asks about
            // the state before this byte. A later byte of a multibyte character can have the value
            // of a lower-case letter, and changing it would damage the character.
            st = OB_CS_stat(st, c, ccsc);
            plain[n++] = (char)(single && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    size_t o = 0;
    int32_t st = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)plain[i];
        const bool inside = st >= 2;  // a byte of a character begun before it
        st = OB_CS_stat(st, c, ccsc);
        // A backslash is added only for a whole single-byte character. In some character sets the
        // second byte of a character can equal a backslash, and escaping there would split the
        // character.
        if (!inside && st == 0 && (c == '%' || c == '_' || c == '\\')) out[o++] = '\\';
        out[o++] = plain[i];
    }
    out[o] = '\0';
    return true;
}

int ProcParamsRead(StatementClass *stmt, const ProcCallName &name, ProcParams *out) {
    ConnectionClass *conn = SC_get_conn(stmt);
    out->count = 0;
    char schema[2 * PROC_NAME_MAX + 1] = "";
    char proc[2 * PROC_NAME_MAX + 1] = "";
    // For s.p the dot is 1 and the length 3, so the schema is the first byte and the procedure
    // starts at 2. Without a dot, dot equals len, the schema pattern stays empty and the whole
    // text is the procedure.
    const bool has_schema = name.dot < name.len;
    const size_t proc_from = has_schema ? name.dot + 1 : 0;
    if ((has_schema && !ProcNamePattern(name.text, name.dot, DBC_client_ccsc(conn), schema)) ||
        !ProcNamePattern(name.text + proc_from, name.len - proc_from, DBC_client_ccsc(conn), proc))
        return fail(stmt, kErrPrepare, "The called procedure's name is longer than 128 bytes");

    InternalStmt internal(conn);
    if (!internal.get()) return fail(stmt, kErrNoMemory, "SQLAllocStmt failed for params.", "HY001");
    const RETCODE rc = MY_ProcedureColumns(internal.get(), reinterpret_cast<const SQLCHAR *>(""), 0,
                                           reinterpret_cast<const SQLCHAR *>(schema), SQL_NTS,
                                           reinterpret_cast<const SQLCHAR *>(proc), SQL_NTS, nullptr, 0, 1);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return fail_from(stmt, internal.get(), "The called procedure's parameters could not be read");

    // One row is read into `row` and copied into the table.
    PROC_PARAM row;
    // These indicators serve only while a row is being checked. Those for size, digits and
    // interval precision live in PROC_PARAM instead, so that they are copied into the table with
    // their row.
    SQLLEN name_len = 0, type_len = 0, mode_ind = 0, sqltype_ind = 0, nullable_ind = 0, ordinal_ind = 0,
           dbtype_ind = 0;
    const bool wide = conn->oid_bits == 64;
    uint64_t dbtype = 0;
    HSTMT h = internal.get();
    // The columns are bound to addresses inside row and to the locals around it, so these must
    // stay in place until the last fetch. The chain stops at the first binding that fails.
    const bool bound =
        MY_BindCol(h, PROCCOLS_COLUMN_NAME, SQL_C_CHAR, row.param_name, sizeof row.param_name, &name_len) == 0 &&
        MY_BindCol(h, PROCCOLS_COLUMN_TYPE, SQL_C_SHORT, &row.IOtype, 0, &mode_ind) == 0 &&
        MY_BindCol(h, PROCCOLS_DATA_TYPE, SQL_C_SHORT, &row.data_type, 0, &sqltype_ind) == 0 &&
        MY_BindCol(h, PROCCOLS_TYPE_NAME, SQL_C_CHAR, row.type_name, sizeof row.type_name, &type_len) == 0 &&
        MY_BindCol(h, PROCCOLS_COLUMN_SIZE, SQL_C_ULONG, &row.size, 0, &row.size_ind) == 0 &&
        MY_BindCol(h, PROCCOLS_DECIMAL_DIGITS, SQL_C_SHORT, &row.decimal_digits, 0, &row.decimal_digits_ind) ==
            0 &&
        MY_BindCol(h, PROCCOLS_NULLABLE, SQL_C_SHORT, &row.nullable, 0, &nullable_ind) == 0 &&
        MY_BindCol(h, PROCCOLS_INTERVAL_PRECISION, SQL_C_LONG, &row.i_precision, 0, &row.i_precision_ind) == 0 &&
        MY_BindCol(h, PROCCOLS_COLUMN_DBTYPE, wide ? SQL_C_UBIGINT : SQL_C_ULONG, &dbtype, 0, &dbtype_ind) == 0 &&
        MY_BindCol(h, PROCCOLS_ORDINAL_POSITION, SQL_C_LONG, &row.ordinal_position, 0, &ordinal_ind) == 0;
    if (!bound) return fail_from(stmt, h, "The called procedure's parameters could not be read");
    for (;;) {
        // A null column leaves its buffer unwritten, so without this clearing a row would keep
        // values of the row before it.
        memset(&row, 0, sizeof row);
        dbtype = 0;
        const RETCODE f = MY_Fetch(h);
        if (f == SQL_NO_DATA) break;
        if (f != SQL_SUCCESS && f != SQL_SUCCESS_WITH_INFO)
            return fail_from(stmt, h, "The called procedure's parameters could not be read");
        // Tested only once another row has arrived: a procedure with exactly 100 rows is accepted,
        // and the 101st row is refused before it could be written past the table.
        if (out->count == PROC_PARAM_MAX)
            return fail(stmt, kErrPrepare, "The called procedure has more than 100 parameters");
        // A length of 128 still fits with its terminator, and 129 means the text was cut. The
        // casts keep the comparison signed; a null indicator is negative and would otherwise turn
        // into a huge length.
        if (name_len >= (SQLLEN)sizeof row.param_name || type_len >= (SQLLEN)sizeof row.type_name)
            return fail(stmt, kErrPrepare, "A parameter name or type name of the called procedure is too long");
        if (mode_ind == SQL_NULL_DATA) row.IOtype = 0;
        if (nullable_ind == SQL_NULL_DATA) row.nullable = 1;
        if (ordinal_ind == SQL_NULL_DATA) row.ordinal_position = 0;
        // A 4-byte identifier was written into the low half on this
        // machine's byte order only when the buffer was read as 32 bits.
        uint32_t narrow = 0;
        // Copying the first four bytes gives the 32-bit value on either byte order, whereas
        // reading dbtype as a 64-bit number would not on a big-endian machine.
        memcpy(&narrow, &dbtype, sizeof narrow);
        row.column_type.len = wide ? 8 : 4;
        row.column_type.u.u8 = 0;
        if (dbtype_ind != SQL_NULL_DATA) {
            if (wide)
                row.column_type.u.u8 = dbtype;
            else
                row.column_type.u.u4 = narrow;
        }
        out->entry[out->count++] = row;
    }
    return 0;
}

// Text that does not have the opening shape of a call escape returns 0 before the catalog is
// asked. The order afterwards matters: scan, read the catalog, match the counts, then fill the
// records.
int Prepare_Procall_GetIPD(StatementClass *stmt) {
    MYLOG(DEBUG3, "%s: entering...\n", "Prepare_Procall_GetIPD");
    const char *text = stmt->statement;
    if (!text) return 0;
    ConnectionClass *conn = SC_get_conn(stmt);
    const size_t len = strlen(text);
    size_t pos = 0;
    while (pos < len && is_space((unsigned char)text[pos])) pos++;
    if (pos >= len || text[pos] != '{') return 0;
    pos++;
    while (pos < len && is_space((unsigned char)text[pos])) pos++;
    if (pos < len && text[pos] == '?') {
        pos++;
        while (pos < len && is_space((unsigned char)text[pos])) pos++;
        if (pos >= len || (unsigned char)text[pos] >= 0x80) return 0;
        if (text[pos] == '=') {
            // This type is read again after the catalog lookup, where it makes the marker before
            // the name stand for row 0.
            stmt->statement_type = STMT_TYPE_PROCCALL_RET;
        }
        pos++;
        while (pos < len && is_space((unsigned char)text[pos])) pos++;
    }
    // pos never passes len, so the unsigned subtraction cannot wrap. The keyword is matched in
    // either case.
    if (len - pos < 4 || my_strnicmp(text + pos, "call", 4) != 0) return 0;
    pos += 4;
    while (pos < len && is_space((unsigned char)text[pos])) pos++;

    // The rest is read as the builder reads it.
    QP_Walk w;
    if (!QP_walk_begin_conn(&w, text + pos, len - pos, conn))
        return fail(stmt, kErrPrepare, "The procedure call is too long");
    // Positions in name and in the walk both count from the first byte after "call" and its
    // spaces. SIZE_MAX means that no separating dot has been seen yet.
    ProcCallName name{text + pos, 0, SIZE_MAX};
    bool in_name = true;
    int depth = 0;
    // Counts the commas directly inside the call's parentheses, so it is also the zero-based
    // number of the argument being read. It stays 0 for both p() and p(?); args tells those two
    // apart.
    int argno = 0;
    bool args = false;
    int markers = 0;
    int ipdno[PROC_PARAM_MAX];
    // The markers' argument numbers; the rows are known after the catalog.
    int marker_arg[PROC_PARAM_MAX];
    bool marker_ret = false;  // marker 0 is the return value
    bool ended = false;
    while (!ended && QP_walk_next(&w)) {
        const unsigned char c = (unsigned char)w.qp.statement[w.pos];
        const bool code = w.lex == QP_LEX_CODE;
        if (in_name) {
            const bool quoted_part = !code && !w.comment && (c == '"' || w.qp.in_dquote);
            const bool multibyte = !code && QP_walk_outside(&w) && !w.comment && c >= 0x80;
            if ((code && !is_space(c) && c != '(' && c != ';' && c != '}') || quoted_part || multibyte) {
                // Only a dot in plain code separates the schema. For hr."a.b"(?) the dot is 2 and
                // the length 8, as the dot inside the quotes is skipped.
                if (code && c == '.' && name.dot == SIZE_MAX) name.dot = w.pos;
                name.len = w.pos + w.run;
                continue;
            }
            // The character that ends the name is not consumed here: it goes on to the switch
            // below, so that an opening parenthesis right after the name is counted in depth.
            in_name = false;
        }
        if (w.comment) continue;
        if (!code) {
            // A literal counts as an argument even when it is empty, as in p('').
            if (depth == 1) args = true;
            continue;
        }
        switch (c) {
            case '(': depth++; break;
            case ')': depth--; break;
            case ',':
                // Commas at a greater depth belong to a nested expression: p(f(1, 2), ?) has two
                // arguments, and its marker gets number 1.
                if (depth == 1) {
                    argno++;
                    args = true;
                }
                break;
            case '?':
                if (markers == PROC_PARAM_MAX)
                    return fail(stmt, kErrPrepare, "The procedure call has more than 100 parameter markers");
                // Markers are taken at any depth and get the number of the outer argument around
                // them, so several markers can share one number.
                marker_arg[markers++] = argno;
                args = true;
                break;
            case '}':
                if (depth == 0) ended = true;
                break;
            default:
                if (depth == 1 && !is_space(c)) args = true;
                break;
        }
    }
    if (w.lex == QP_LEX_ERROR) return fail(stmt, kErrPrepare, w.error ? w.error : "The procedure call cannot be read");
    // ProcParamsRead recognises a name without a schema by dot being equal to len.
    if (name.dot == SIZE_MAX) name.dot = name.len;
    if (name.len == 0) return fail(stmt, kErrPrepare, "The procedure call names no procedure");

    ProcParams params;
    if (ProcParamsRead(stmt, name, &params) < 0) return -1;
    const int count = params.count;

    // Where the argument numbers start: a function called without taking
    // its value has its arguments from row 1; the return-value form's
    // first marker is row 0.
    int first_arg = 0;
    // Both the name and the direction must match, so a parameter that merely bears the name
    // RETURN_VALUE is not taken for a function's result.
    const bool has_return_row = count > 0 && strcmp(params.entry[0].param_name, kReturnValueName) == 0 &&
                                params.entry[0].IOtype == PROCCOLS_RETURN_VALUE;
    if (has_return_row && stmt->statement_type == STMT_TYPE_PROCCALL) {
        first_arg = 1;
    } else if (stmt->statement_type == STMT_TYPE_PROCCALL_RET) {
        first_arg = 1;
        marker_ret = true;
    }
    // The return-value marker stands before the name: it was not scanned.
    const int total_markers = markers + (marker_ret ? 1 : 0);
    // The scan admits 100 markers by itself, and the return-value marker could make it 101. This
    // must be tested before ipdno, which has 100 places, is filled.
    if (total_markers > PROC_PARAM_MAX)
        return fail(stmt, kErrPrepare, "The procedure call has more than 100 parameter markers");
    int k = 0;
    if (marker_ret) ipdno[k++] = 0;
    // Gives each marker its catalog row. In {? = call f(1, ?)} the scanned marker has number 1 and
    // first_arg is 1, so ipdno becomes 0, 2: the return value and the second argument.
    for (int i = 0; i < markers; i++) ipdno[k++] = first_arg + marker_arg[i];
    const int last_arg = first_arg + argno;

    if (total_markers == 0 && count == 0) return 0;
    // With arguments, the last one must fall on the last row: {? = call f(1, ?)} has last_arg 2
    // and needs 3 rows. Without arguments only the return row may exist, if there is one. Since no
    // marker's number exceeds argno, this also guarantees that each entry of ipdno is a valid row
    // below.
    if (count != (args ? last_arg + 1 : last_arg)) {
        char msg[160];
        snprintf(msg, sizeof msg, "The procedure call has %d arguments where the procedure has %d parameters",
                 args ? argno + 1 : 0, count - first_arg);
        return fail(stmt, kErrPrepare, msg);
    }

    IPDFields *ipd = SC_get_IPDF(stmt);
    // Records are added only when there are too few. A null parameters pointer afterwards is how a
    // failed extension shows.
    if (total_markers > ipd->count) {
        extend_iparameter_bindings(ipd, (int16_t)(count > total_markers ? count : total_markers));
        if (!ipd->parameters) {
            MYLOG(ERROR, "extend_iparameter_bindings malloc error\n");
            return fail(stmt, kErrNoMemory, "No more memory to describe the procedure call's parameters", "HY001");
        }
    }
    const bool sizes = server_reads_sizes(conn);
    const bool counted_outputs = DBC_version_ge(conn, 6, 1, 0);
    for (int i = 0; i < total_markers; i++) {
        const int row = ipdno[i];
        const PROC_PARAM &p = params.entry[row];
        ParameterImplClass *ip = &ipd->parameters[i];
        // The clearing supplies the terminator that the copy below leaves out, and removes the
        // rest of a longer name from an earlier description.
        memset(ip->actualname, 0, sizeof ip->actualname);
        memcpy(ip->actualname, p.param_name, strlen(p.param_name));
        ip->paramType = p.IOtype;
        ip->SQLType = p.data_type;
        ip->OBType = p.column_type;
        // Before 6.1.0 the catalog's own position is used. From 6.1.0 the place is a zero-based
        // count of output values, and a pure input has none, hence -1. For a function with a
        // input, b output and c input and output, b gets 0, c gets 1 and the return value gets 2.
        if (!counted_outputs) {
            ip->param_locate = p.ordinal_position;
        } else if (p.IOtype == PROCCOLS_PARAM_INPUT) {
            ip->param_locate = -1;
        } else {
            // Output values come in argument order, the return value after
            // them.
            int n = 0;
            if (p.IOtype == PROCCOLS_RETURN_VALUE) {
                for (int r = 1; r < count; r++)
                    if (params.entry[r].IOtype == 2 || params.entry[r].IOtype == 4) n++;
            } else {
                for (int r = 0; r < row; r++)
                    if (params.entry[r].IOtype == 2 || params.entry[r].IOtype == 4) n++;
            }
            ip->param_locate = n;
        }
        if (sizes) {
            // A missing size becomes 0 and missing digits become -1. The branches below test for
            // these, so an absent value leaves precision and scale as they were.
            ip->column_size = p.size_ind == SQL_NULL_DATA ? 0 : p.size;
            ip->decimal_digits = p.decimal_digits_ind == SQL_NULL_DATA ? -1 : p.decimal_digits;
            ip->nullable = p.nullable;
            switch (OidValue(p.column_type)) {
                case 1083:
                case 1114:
                case 1184:
                case 1266:
                    if (ip->decimal_digits > 0) ip->precision = ip->decimal_digits;
                    break;
                // For this type the size is the precision and the digits are the scale: size 10
                // with 2 digits gives precision 10 and scale 2.
                case 1700:
                    if (ip->column_size != 0) ip->precision = (int16_t)ip->column_size;
                    if (ip->decimal_digits > 0) ip->scale = ip->decimal_digits;
                    break;
                case 1186:
                    ip->i_precision = p.i_precision;
                    if (ip->decimal_digits > 0) ip->precision = ip->decimal_digits;
                    break;
                default: break;
            }
            // Relies on SQLType having been set above. A type without a sub-code yields -1, which
            // is stored as 0.
            const int16_t sub = sqltype_to_sub(ip->SQLType);
            ip->d_i_code = sub == -1 ? 0 : sub;
        }
    }
    // Set after the records are filled. It also lowers the count when an earlier description had
    // more markers.
    ipd->count = (int16_t)total_markers;
    return 0;
}
