// Statement descriptions into the implementation descriptors.
#include "connection/describe.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/connect.h"
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/postconnect.h"
#include "connection/query.h"
#include "connection/reply.h"
#include "connection/socket.h"
#include "convert/otypes.h"
#include "convert/typerules.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Reads the server's answer to a Parse and Describe exchange and turns it into parameter records
// and column fields. DBC_receive_msg_for_parse_and_describe takes messages one at a time and hands
// them to handlers that share a DescribeReply, which carries the outcome until ReadyForQuery ends
// the loop. Parameter types go through the body check, then the id reader, then
// IPD_describe_parameter. Column descriptions are read into a temporary ColumnInfoClass, and
// Copy_colinfo_to_ird copies them into the row descriptor, linking fields to entries of the
// statement's table list. Both fillers call ParseTypeMod before anything that depends on the SQL
// type.
constexpr int kDefaultVarhdrsz = 4;
// The statement's table list grows by this many entries.
constexpr int kTableStep = 8;
// Fraction digits a modifier may claim: the sizes computed from them stay in range.
constexpr int32_t kMaxFractionDigits = 1000;

// Copy_colinfo_to_ird uses this size as the threshold that separates a real type modifier from
// "none"; IPD_describe_parameter only asks whether it is below 2.
int varhdrsz_of(const ConnectionClass *conn) { return conn ? conn->varhdrsz : kDefaultVarhdrsz; }

// The width has to match what the server sends, because the body check demands an exact length:
// one 8-byte id makes a body of 10 bytes, which read with width 4 needs only 6 and is refused as
// trailing.
int oid_width(const ConnectionClass *conn) { return conn && conn->oid_bits == 64 ? 8 : 4; }

bool is_time_type(uint64_t t) {
    switch (t) {
        case 1083: case 1114: case 1184: case 1266: case 8020: case 9096:
            return true;
        default:
            return false;
    }
}

// These are the same five ids for which sizes_without_modifier takes the length from the column
// size; a change to one list belongs in the other too.
bool is_text_type(uint64_t t) {
    return t == 17 || t == 25 || t == 142 || t == 11658 || t == 11659;
}

// A size from the type catalogue as an unsigned record size; an undetermined
// (negative) size is 0, "not known".
uint64_t catalogue_size(int32_t v) { return v < 0 ? 0 : (uint64_t)v; }

// At most FI_NAME_LEN - 1 bytes of src, terminated (every description of
// every execute copies its names: no formatting).
void copy_name(char *dst, const char *src) {
    // strnlen stops at the limit, so a longer name is cut and not rejected. dst must have room for
    // FI_NAME_LEN bytes. A NULL src gives n = 0, and the terminator written below then clears
    // whatever name a reused record held.
    const size_t n = src ? strnlen(src, FI_NAME_LEN - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

// Compares pointers only and never looks inside t. Copy_colinfo_to_ird relies on that: it asks
// here first, and reads the relid of a linked entry only once the entry is known to be in the
// list.
bool table_listed(const StatementClass *stmt, const TABLE_INFO *t) {
    for (int i = 0; i < stmt->ntab; i++)
        if (stmt->ti[i] == t) return true;
    return false;
}

// The statement's table entry for relid, appended (zeroed, relid set) when
// none has it yet. NULL when memory runs out.
TABLE_INFO *table_for_relid(StatementClass *stmt, const Oid &relid) {
    // Empty slots in the list are skipped, and a match is returned as it is, so columns of one
    // table share a single entry.
    for (int i = 0; i < stmt->ntab; i++)
        if (stmt->ti[i] && IsEqualOid(stmt->ti[i]->relid, relid)) return stmt->ti[i];
    if (stmt->ntab >= INT16_MAX) return nullptr;
    // The array grows only when the count stands on a multiple of the step: at 0 entries it gets
    // room for 8, at 8 for 16. This holds as long as whatever else fills the list allocates in the
    // same steps.
    if (stmt->ntab % kTableStep == 0) {
        auto **grown = static_cast<TABLE_INFO **>(
            realloc(stmt->ti, sizeof(TABLE_INFO *) * (size_t)(stmt->ntab + kTableStep)));
        // A failed realloc leaves the old array valid and still held by stmt->ti, so the entries
        // already listed are not lost.
        if (!grown) return nullptr;
        stmt->ti = grown;
    }
    auto *t = static_cast<TABLE_INFO *>(calloc(1, sizeof(TABLE_INFO)));
    if (!t) return nullptr;
    t->relid = relid;
    // The count goes up only after the entry exists. If calloc failed above, the larger array
    // stays in place and the next call simply reallocates it to the same size.
    stmt->ti[stmt->ntab++] = t;
    return t;
}

// Frees an IRD's field records. The application's rows-fetched and
// row-status pointers describe the statement, not these records: they stay.
void free_fields(IRDFields *ird) {
    uint32_t *rows_fetched = ird->rowsFetched;
    uint16_t *row_status = ird->rowStatusArray;
    IRDFields_free(ird);
    ird->rowsFetched = rows_fetched;
    ird->rowStatusArray = row_status;
}

// Makes room for n zeroed field records in an IRD without any. false (the
// IRD left without fields) when memory runs out.
bool allocate_fields(IRDFields *ird, int16_t n) {
    // Rounds n up to a whole number of steps: 1 gives one step, exactly one step stays one, and
    // one more than a step gives two. The unused slots stay NULL.
    const size_t room = ((size_t)n + FI_ALLOC_STEP - 1) / FI_ALLOC_STEP * FI_ALLOC_STEP;
    auto **fi = static_cast<FIELD_INFO **>(calloc(room, sizeof(FIELD_INFO *)));
    if (!fi) return false;
    for (int16_t i = 0; i < n; i++) {
        // Zeroed records matter to Copy_colinfo_to_ird, which fills name, table and schema only
        // where the first byte is 0 and treats a NULL ti as "no link yet".
        fi[i] = static_cast<FIELD_INFO *>(calloc(1, sizeof(FIELD_INFO)));
        if (!fi[i]) {
            // Only the entries below i were allocated. The IRD itself has not been touched at this
            // point, so nothing in it refers to the freed memory.
            for (int16_t k = 0; k < i; k++) free(fi[k]);
            free(fi);
            return false;
        }
    }
    ird->fi = fi;
    ird->nfields = n;
    return true;
}

// Sizes of a column whose description carries a type modifier.
void sizes_with_modifier(FIELD_INFO *fi, uint64_t t, int32_t prec, int16_t scale,
                         int16_t described_display) {
    fi->column_size = prec;
    // The limit keeps the sums and the narrowing to 16 bits in range: the largest size computed
    // from p is 1000 + 23 = 1023. The numeric and default cases use prec itself.
    const int32_t p = std::min(prec, kMaxFractionDigits);
    bool as_other = false;
    switch (t) {
        // For these four ids the modifier has no say in the column size: a fixed number replaces
        // prec, and the common tail then derives length and display size from it.
        case 9: fi->column_size = 3; as_other = true; break;
        case 20: fi->column_size = 19; as_other = true; break;
        case 21: fi->column_size = 5; as_other = true; break;
        case 23: fi->column_size = 10; as_other = true; break;
        case 1083:
            fi->length = 6;
            fi->decimal_digits = (int16_t)p;
            // Without fraction digits the text is 8 wide; with them it gains the point and the
            // digits, so p = 3 gives 12. The next cases follow the same pattern from 19, 22 and
            // 11: for 1114, p = 3 gives 23.
            fi->column_size = fi->display_size = p <= 0 ? 8 : p + 9;
            break;
        case 1114:
            fi->length = 16;
            fi->decimal_digits = (int16_t)p;
            fi->column_size = fi->display_size = p <= 0 ? 19 : p + 20;
            break;
        case 1184: case 8020: case 9096:
            fi->length = 16;
            fi->decimal_digits = (int16_t)p;
            fi->column_size = fi->display_size = p <= 0 ? 22 : p + 23;
            break;
        case 1266:
            fi->length = 6;
            fi->decimal_digits = (int16_t)p;
            fi->column_size = fi->display_size = p <= 0 ? 11 : p + 12;
            break;
        case 1186: {
            fi->length = 34;
            uint32_t size = 0;
            int16_t digits = 0;
            int32_t display = 0, leading = 0;
            // Works from fi->SQLType, so ParseTypeMod must already have set it. The results start
            // at 0, and the unsigned size is capped before it goes into the signed column_size.
            getIntervalTypeInfo(fi->SQLType, (uint32_t)prec, scale, &size, &digits, &display,
                                &leading);
            fi->column_size = (int32_t)std::min<uint32_t>(size, INT32_MAX);
            fi->decimal_digits = digits;
            fi->display_size = display;
            fi->i_precision = leading;
            break;
        }
        case 1700:
            fi->column_size = prec;
            fi->decimal_digits = scale;
            // Two more than the precision, for a sign and a decimal point: precision 10 with scale
            // 2 gives a display size and length of 12.
            fi->display_size = prec + 2;
            fi->length = prec + 2;
            break;
        default:
            as_other = true;
            break;
    }
    if (as_other) {
        // Runs after the switch because it builds on the column size chosen there. A described
        // display size of 0 means none was given; otherwise the larger wins, so column size 3 with
        // a described 5 displays as 5, and 20 with a described 10 as 20.
        fi->length = fi->column_size;
        fi->display_size = described_display != 0
                               ? std::max<int32_t>(fi->column_size, described_display)
                               : fi->column_size;
    }
}

// Sizes of a column without a type modifier: the catalogue's.
void sizes_without_modifier(const ConnectionClass *conn, FIELD_INFO *fi, uint64_t t,
                            int16_t adtsize) {
    // fi->type must be set before the call, since all three catalogue lookups use it. The column
    // size also has to come before the switch, where the text types copy it into length.
    fi->column_size = obtype_column_size(conn, fi->type, nullptr, -1);
    fi->decimal_digits = obtype_decimal_digits(conn, fi->type, nullptr);
    fi->display_size = obtype_display_size(conn, fi->type, nullptr, -1);
    switch (t) {
        case 17: case 25: case 142: case 11658: case 11659: fi->length = fi->column_size; break;
        case 20: fi->length = 8; break;
        case 90: fi->length = 2147483647; break;
        case 91: fi->length = 1073741823; break;
        case 1082: case 1083: case 1266: fi->length = 6; break;
        case 1114: case 1184: case 8020: case 9096: fi->length = 16; break;
        // Other types keep the storage size from the column description, whatever its sign.
        default: fi->length = adtsize; break;
    }
}

}  // namespace

// Checks go from cheap to dependent: the width, then that the count word is there, then the count,
// then the exact length. *count is written only on success, so a refused body leaves the caller's
// variable as it was.
DESC_ParseStatus DBC_parse_parameter_description(const uint8_t *body, size_t len, int oid_bytes,
                                                 int32_t *count) {
    if (oid_bytes != 4 && oid_bytes != 8) return DESC_PARSE_BAD_WIDTH;
    if (len < 2 || !body) return DESC_PARSE_TRUNCATED;
    // The count is read as signed, so the bytes FF FF become -1 and are refused instead of
    // claiming 65535 parameters.
    const int32_t n = (int16_t)SOCK_load_be16(body);
    if (n < 0 || n > DESC_MAX_PARAMETERS) return DESC_PARSE_BAD_COUNT;
    // Three ids of 4 bytes need 2 + 12 = 14 bytes. With at most 32767 ids of 8 bytes the sum is
    // 262138, so it cannot overflow.
    const size_t need = 2 + (size_t)n * (size_t)oid_bytes;
    if (len < need) return DESC_PARSE_TRUNCATED;
    if (len > need) return DESC_PARSE_TRAILING;
    if (count) *count = n;
    return DESC_PARSE_OK;
}

// Does no checking of its own: the body must have been accepted with the same oid_bytes, and i
// must be below its count. With width 4, id 2 starts at offset 2 + 8 = 10.
Oid DBC_parameter_description_type(const uint8_t *body, int oid_bytes, int32_t i) {
    const uint8_t *p = body + 2 + (size_t)i * (size_t)oid_bytes;
    return oid_bytes == 8 ? CreateOid(8, SOCK_load_be64(p)) : CreateOid(4, SOCK_load_be32(p));
}

void IPD_describe_parameter(ConnectionClass *conn, StatementClass *stmt, ParameterImplClass *rec,
                            int32_t position, Oid type) {
    const uint64_t t = OidValue(type);
    const int varhdrsz = varhdrsz_of(conn);
    rec->charType = getCharType(conn, type, -1);
    int32_t prec = 0;
    int16_t scale = 0;
    // A parameter description carries no modifier, so a fixed one is passed, chosen by the header
    // size. The call must precede the branches below: it supplies prec and scale, and the interval
    // branch and the sub-code both read rec->SQLType.
    ParseTypeMod(conn, stmt, type, varhdrsz < 2 ? 1 : -1, &rec->SQLType, &prec, &scale);
    rec->param_locate = position;
    rec->OBType = type;
    rec->nullable = 1;
    if (is_text_type(t)) {
        // Zero means no size yet; a size left by an earlier binding wins over the configured text
        // size.
        if (rec->column_size == 0)
            rec->column_size = catalogue_size(conn ? conn->connInfo.drivers.max_text_size : 0);
    } else if (t == OB_TYPE_LO_CLOB) {
        if (rec->column_size == 0)
            rec->column_size = catalogue_size(obtype_column_size(conn, type, nullptr, -1));
    } else if (is_time_type(t)) {
        const int32_t p = std::min(prec, kMaxFractionDigits);
        const int32_t size = obtype_column_size(conn, type, nullptr, -1);
        rec->decimal_digits = (int16_t)p;
        // Works from the catalogue size, which counts a point and six fraction digits. If that is
        // 26, p = 0 gives 19 and p = 3 gives 23, the same widths sizes_with_modifier uses for
        // 1114. A negative result becomes 0.
        rec->column_size = catalogue_size(p <= 0 ? size - 7 : size + p - 6);
    } else if (t == OB_TYPE_INTERVAL) {
        uint32_t size = 0;
        int16_t digits = 0;
        int32_t leading = 0;
        getIntervalTypeInfo(rec->SQLType, (uint32_t)prec, scale, &size, &digits, nullptr, &leading);
        rec->column_size = size;
        rec->decimal_digits = digits;
        rec->i_precision = leading;
        // Precision is replaced only when there are fraction digits, so a value already in the
        // record survives otherwise. The numeric branch treats precision and scale the same way.
        if (digits > 0) rec->precision = digits;
    } else if (t == OB_TYPE_NUMERIC) {
        rec->column_size = catalogue_size(prec);
        rec->decimal_digits = scale;
        if (rec->column_size != 0) rec->precision = (int16_t)rec->column_size;
        if (rec->decimal_digits > 0) rec->scale = rec->decimal_digits;
    } else {
        rec->column_size = varhdrsz < 2 ? catalogue_size(prec)
                                        : catalogue_size(obtype_column_size(conn, type, nullptr, -1));
    }
    rec->d_i_code = sqltype_to_sub(rec->SQLType);
}

// Settles the array of records first, then handles each column in a fixed order: names, table
// link, type, sizes. A reused record keeps its base names and table link where these still apply,
// while its alias, type and sizes are written anew.
bool Copy_colinfo_to_ird(const ColumnInfoClass *pcolinfo, int16_t nfields, IRDFields *ird) {
    if (!ird) return false;
    // Tested before pcolinfo is looked at, so an empty description succeeds even with a NULL
    // source, and the existing fields stay.
    if (nfields == 0) return true;
    if (nfields < 0 || !pcolinfo || nfields > pcolinfo->num_fields) return false;
    StatementClass *stmt = ird->stmt;
    ConnectionClass *conn = stmt ? stmt->hdbc : nullptr;
    const int varhdrsz = varhdrsz_of(conn);

    if (ird->nfields != 0 && ird->nfields != nfields) free_fields(ird);
    if (ird->fi && ird->nfields == 0) {
        // An array without counted records holds nothing to reuse (its
        // entries are all NULL).
        free(ird->fi);
        ird->fi = nullptr;
    }
    if (!ird->fi && !allocate_fields(ird, nfields)) {
        MYLOG(ERROR, "Copy_colinfo_to_ird: could not allocate %d field records\n", (int)nfields);
        return false;
    }

    for (int16_t i = 0; i < nfields; i++) {
        FIELD_INFO *fi = ird->fi[i];
        const Oid relid = pcolinfo->adrelid[i];
        const bool has_table = OidValue(relid) != 0;
        copy_name(fi->alias, pcolinfo->name[i]);
        fi->colid = pcolinfo->colid[i];
        // A column without a number or table, such as a computed one, has no base column: it gets
        // its alias, but the names and flags below are not written.
        if (fi->colid > 0 && has_table) {
            // Only empty names are filled, so what a statement parse stored stays, whereas the
            // alias above is overwritten on each copy.
            if (!fi->name[0]) copy_name(fi->name, pcolinfo->column_name[i]);
            if (!fi->table[0]) copy_name(fi->table, pcolinfo->table_name[i]);
            if (!fi->schema[0]) copy_name(fi->schema, pcolinfo->schema_name[i]);
            fi->hidden_column = (char)pcolinfo->hidden_column[i];
            fi->autoUniq = (char)pcolinfo->auto_increment[i];
            fi->key_clolumn = (char)pcolinfo->key_clolumn[i];
        }
        // A link into a table list the statement no longer holds, or to
        // another table of an earlier description, is no link.
        if (fi->ti && stmt &&
            (!table_listed(stmt, fi->ti) ||
             (has_table && OidValue(fi->ti->relid) != 0 && !IsEqualOid(fi->ti->relid, relid))))
            fi->ti = nullptr;
        // A table the statement parse found learns its identifier here.
        if (has_table && fi->ti && OidValue(fi->ti->relid) == 0) fi->ti->relid = relid;
        // Reached with no link either because there never was one or because the check above
        // dropped it. The entry is found or appended by identifier; without a statement there is
        // no list, and the field stays unlinked.
        if (has_table && !fi->ti && stmt) {
            fi->ti = table_for_relid(stmt, relid);
            if (!fi->ti) {
                MYLOG(ERROR, "Copy_colinfo_to_ird: could not allocate a table entry\n");
                // One column without its table fails the whole copy, so callers never see a
                // half-filled set of fields. Entries already appended for earlier columns remain
                // in the statement's list.
                free_fields(ird);
                return false;
            }
        }

        // Set before the calls below, all of which work from fi->type.
        fi->type = pcolinfo->adtid[i];
        const uint8_t notnull = pcolinfo->typenotnull[i];
        // These are the ODBC nullability codes: 1 nullable, 0 no nulls, 2 unknown for any flag
        // other than 0 and 1.
        fi->nullable = notnull == 0 ? 1 : notnull == 1 ? 0 : 2;
        fi->length = pcolinfo->adtsize[i];
        const int32_t atttypmod = pcolinfo->atttypmod[i];
        fi->charType = getCharType(conn, fi->type, atttypmod);

        // Widened first, because the negative of INT32_MIN does not fit in 32 bits.
        const int64_t negated = -(int64_t)atttypmod;
        // Modifiers may arrive negated. With a header size of 4, both -14 and 14 are passed on as
        // 14, while -1 negates to 1, which is below 4, and stays -1, meaning none. INT32_MIN ends
        // up as INT32_MAX.
        const int32_t mod = negated < varhdrsz ? atttypmod : (int32_t)std::min<int64_t>(negated, INT32_MAX);
        int32_t prec = 0;
        int16_t scale = 0;
        ParseTypeMod(conn, stmt, fi->type, mod, &fi->SQLType, &prec, &scale);

        const uint64_t t = OidValue(fi->type);
        // The same threshold decides the sizes: with a header size of 4, the values -1 to -3 mean
        // no modifier, and 0 and up or -4 and down mean there is one.
        if (atttypmod >= 0 || (int64_t)atttypmod <= -(int64_t)varhdrsz)
            sizes_with_modifier(fi, t, prec, scale, pcolinfo->display_size[i]);
        else
            sizes_without_modifier(conn, fi, t, pcolinfo->adtsize[i]);
        fi->d_i_code = sqltype_to_sub(fi->SQLType);
    }
    return true;
}

namespace {

// State of one describe answer being read.
struct DescribeReply {
    ConnectionClass *conn;
    IPDFields *ipd;
    IRDFields *ird;
    char *sqlstate;
    char *errmsg;
    int32_t cbMsg;
    // Moves from success to success-with-info on a notice and to error on a failure. Nothing moves
    // it back from error.
    RETCODE answer = SQL_SUCCESS;
    bool parse_complete = false;
    bool error_kept = false;  // the caller's buffers hold the first error
};

// Only records the failure. The loop keeps reading to ReadyForQuery, so the rest of this answer is
// not left for the next command to trip over.
void fail(DescribeReply &r) { r.answer = SQL_ERROR; }

// Each server error goes into the connection's diagnostics, but only the first reaches the
// caller's buffers, since later ones tend to be consequences.
void on_server_error(DescribeReply &r, const char *state, bool fatal, const char *text) {
    ConnectionClass *c = r.conn;
    const int32_t number = fatal ? DBC_ERR_SERVER_FATAL : DBC_ERR_SERVER_ERROR;
    // When the full record cannot be stored, the plain number and text are kept, so the failure
    // still has a diagnostic.
    if (DBC_set_fullerror(c, number, text, state) < 0) DBC_set_error(c, number, text);
    if (r.parse_complete) MYLOG(ERROR, "DBC_receive_msg_for_parse_and_describe: the error came after ParseComplete\n");
    if (!r.error_kept) {
        if (r.sqlstate) {
            // At most five characters and a terminator are written, which is why the caller's
            // buffer needs 6 bytes.
            const size_t k = strnlen(state, 5);
            memcpy(r.sqlstate, state, k);
            r.sqlstate[k] = '\0';
        }
        if (r.errmsg && r.cbMsg > 0) snprintf(r.errmsg, (size_t)r.cbMsg, "%s", text);
        r.error_kept = true;
    }
    fail(r);
}

void on_parameter_description(DescribeReply &r, const SOCK_Message &m) {
    ConnectionClass *c = r.conn;
    const int width = oid_width(c);
    int32_t n = 0;
    const DESC_ParseStatus st = DBC_parse_parameter_description(m.body, m.length, width, &n);
    if (st != DESC_PARSE_OK) {
        MYLOG(ERROR, "DBC_receive_msg_for_parse_and_describe: parameter description refused (%d)\n",
              (int)st);
        // No fail() here: the error is put on the socket, and the loop gives up on its next read,
        // as it does for a refused row description.
        SOCK_set_error(c->sock, SOCK_ERR_READ, "Malformed parameter description from the server.");
        return;
    }
    MYLOG(DEBUG3, "num_params = %d\n", (int)n);
    IPDFields *ipd = r.ipd;
    // Without a descriptor the body has still been checked above, so a malformed one is noticed
    // either way.
    if (!ipd) return;
    if (ipd->count < n) {
        extend_iparameter_bindings(ipd, (int16_t)n);
        // The outcome of the extension is judged by the descriptor itself: there must be an array
        // and a count that reaches n.
        if (!ipd->parameters || ipd->count < n) {
            MYLOG(ERROR, "extend_iparameter_bindings malloc error\n");
            DBC_set_fullerror(c, DESC_ERR_NO_MEMORY,
                              "Could not allocate the parameter descriptions.", "HY001");
            fail(r);
            return;
        }
    }
    // The count may shrink as well: a descriptor with 5 records and a description of 2 parameters
    // ends at 2.
    ipd->count = (int16_t)n;
    for (int32_t i = 0; i < n; i++) {
        const Oid type = DBC_parameter_description_type(m.body, width, i);
        IPD_describe_parameter(c, ipd->stmt, &ipd->parameters[i], i + 1, type);
        MYLOG(DEBUG3, "parameter %d: type %llu, SQL type %d, column size %llu\n", (int)i + 1,
              (unsigned long long)OidValue(type), (int)ipd->parameters[i].SQLType,
              (unsigned long long)ipd->parameters[i].column_size);
    }
}

void on_row_description(DescribeReply &r, const SOCK_Message &m) {
    ConnectionClass *c = r.conn;
    ColumnInfoClass *ci = COL_Constructor();
    if (!ci) {
        DBC_set_fullerror(c, DESC_ERR_NO_MEMORY, "Could not allocate the column descriptions.", "HY001");
        fail(r);
        return;
    }
    // A refused description marks the socket: the loop then gives up.
    if (COL_read_fields(ci, c, &m) && r.ird) {
        const StatementClass *stmt = r.ird->stmt;
        // A missing statement counts as read-only, so all its columns are kept.
        const bool read_only = !stmt || stmt->options.scroll_concurrency == SQL_CONCUR_READ_ONLY;
        int32_t n = ci->num_fields;
        // The two row-identity columns come last, so 7 described columns leave 5. The floor of 0
        // makes Copy_colinfo_to_ird return without changing the fields.
        if (!read_only) n = std::max(0, n - 2);
        if (!Copy_colinfo_to_ird(ci, (int16_t)n, r.ird)) {
            DBC_set_fullerror(c, DESC_ERR_NO_MEMORY, "Could not allocate the column descriptions.",
                              "HY001");
            fail(r);
        }
    }
    // The column information is only a carrier here. It is destroyed on the failing paths too, so
    // the fields must not keep pointers to it.
    COL_Destructor(ci);
}

}  // namespace

RETCODE DBC_receive_msg_for_parse_and_describe(ConnectionClass *self, IPDFields *ipd,
                                               IRDFields *ird, char *sqlstate, char *errmsg,
                                               int32_t cbMsg) {
    if (!self) return SQL_ERROR;
    DBC_Lock lock(self);
    // Checked before the first read, so a refusal on an older protocol consumes nothing from the
    // socket.
    if (self->sock && COL_conn_protocol(self) < COL_PROTOCOL_3) {
        DBC_set_fullerror(self, DESC_ERR_PROTOCOL_CHAR,
                          "Statement descriptions need protocol 3 (send_parse)", "HY000");
        return SQL_ERROR;
    }
    DescribeReply r{self, ipd, ird, sqlstate, errmsg, cbMsg};
    DBC_Reply wire(self, "send_parse", nullptr, DBC_ReplyFailure::NoResponse);
    bool out_of_place = false;
    for (;;) {
        // A lost or broken stream returns an error whatever r.answer says, and without waiting for
        // ReadyForQuery, which can no longer come.
        if (!wire.next()) return SQL_ERROR;
        // After a message out of place the answer is read to its end unused.
        if (out_of_place && wire.type() != 'Z') continue;
        const SOCK_Message &m = wire.message();
        switch (wire.type()) {
            // ParseComplete, CloseComplete and NoData have no body, so any content means the
            // stream is out of step. NoData leaves the row descriptor as it was.
            case '1':
            case '3':
            case 'n':
                if (m.length != 0) {
                    wire.malformed();
                    break;
                }
                if (m.type == '1') r.parse_complete = true;
                break;
            case 't':
                on_parameter_description(r, m);
                break;
            case 'T':
                on_row_description(r, m);
                break;
            case 'E':
                on_server_error(r, wire.sqlstate(), wire.fatal(), wire.text());
                break;
            case 'N':
                // After a failure its record stays the newest: the caller
                // reports it.
                if (r.answer == SQL_ERROR) break;
                if (DBC_set_fullerror(self, -1, wire.text(), wire.sqlstate()) < 0)
                    DBC_set_error(self, -1, wire.text());
                r.answer = SQL_SUCCESS_WITH_INFO;
                break;
            case 'Z':
                // The regular way out: errors and notices only change r.answer, and it is returned
                // once the server is ready for the next command.
                return r.answer;
            default:
                wire.unexpected(false);
                fail(r);
                out_of_place = true;
                break;
        }
    }
}
