// Fetch into defines: rows of an executed query delivered into the
// application's define buffers, indicators and returned lengths.
//
// A call behaves as a run of single-row fetches (the first in the asked
// orientation, the others forward, or backward after a prior): it writes
// the same values, indicators and lengths and leaves the engine on the same
// row. Underneath, each define stays bound in the engine while it does not
// change, forward rows come from the engine in rowsets, and the engine
// converts straight into the application's array wherever its element
// layout is the define's; values the interface converts itself (numbers,
// dates, descriptors, prefixed and padded strings) go through staging arrays
// kept on the define from call to call.
#include "interface/oxal_fetch.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/misc.h"
#include "connection/options.h"
#include "connection/postconnect.h"
#include "convert/convfield.h"
#include "convert/lobvalue.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "interface/oxal_datetime.h"
#include "interface/oxal_element.h"
#include "interface/oxal_lo.h"
#include "interface/oxal_number.h"
#include "interface/oxal_typemap.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/diagnostics.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Rows of one engine rowset at most: a larger array fetch takes several, so
// that staging stays bounded whatever the application asks for.
constexpr ub4 kChunkRows = 1024;
// Room for the text of a number fetched into an XALNumber; the engine
// hands a longer number text in a short form that fits.
constexpr SQLLEN kNumberText = 256;
static_assert(kNumberText >= FCONV_SHORT_NUMBER_SIZE);
// Lengths of the dates and descriptors written as returned lengths.
constexpr SQLLEN kDescriptorLength = 32;
// The engine's number of a lost connection.
constexpr int32_t kErrCommLink = 8901;
// A define the application left unusable for the value fetched.
constexpr int32_t kDefineUnusable = 65001;
// A value cut to a define without indicators.
constexpr int32_t kErrValueCut = 1406;

enum class Kind : unsigned char {
    Skip,      // no buffer: not fetched
    Dynamic,   // taken in pieces after the row is fetched
    Direct,    // the engine's application type, no conversion of ours
    Str,       // terminated text
    Chr,       // blank-free text padded with zero bytes
    Vcs,       // 2-byte length, then the text
    Vbi,       // 2-byte length, then the bytes
    Vnu,       // XALNumber
    Dat,       // 7-byte date
    Odt,       // XALDate
    Otime,     // 11-byte timestamp
    Date,      // datetime descriptors, by the engine structure they come from
    Time,
    Stamp,
    Zoned,     // zoned datetime descriptor, from the server's text
    Interval,  // interval descriptor
    Hidden,    // ctid / xmin / tableoid of a FOR UPDATE row
    Lob,       // the whole value into the application's LOB locator
};

// One define's part in this call.
struct Col {
    XALDefine *d;
    SQLUSMALLINT column;  // 1-based
    Kind kind;
    bool direct;          // the engine writes the application's array
    SQLSMALLINT ctype;
    SQLLEN buflen;        // engine buffer length, or a capture marker
    size_t stride;        // bytes between two engine elements
    char *stage;          // staging element 0 (values, structures or text pointers)
};

// Bytes of one engine element of a fixed-size application type; 0 for the
// variable ones (their elements are as long as the buffer length).
size_t FixedCSize(SQLSMALLINT ctype) {
    switch (ctype) {
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
        case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
        case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: return 1;
        case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_C_DATE: case SQL_C_TYPE_DATE: return sizeof(DATE_STRUCT);
        case SQL_C_TIME: case SQL_C_TYPE_TIME: return sizeof(TIME_STRUCT);
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
        case SQL_C_INTERVAL_YEAR_TO_MONTH: case SQL_C_INTERVAL_DAY_TO_SECOND:
            return sizeof(SQL_INTERVAL_STRUCT);
        default: return 0;
    }
}

bool Utf16Text(const XALStmt *st, const XALDefine *d) {
    if (d->charset_id != 1000) return false;
    const XALEnv *env = st->pSession ? st->pSession->pEnv : st->pSvcCtx ? st->pSvcCtx->pEnv : st->pEnv;
    return env && (env->mode & XAL_UTF16);
}

char *At(void *base, ub4 row, ub4 skip) { return static_cast<char *>(base) + static_cast<size_t>(row) * skip; }

// The statement's own failures travel like the engine's: as a diagnostic
// of the engine statement, which the caller turns into the error record.
sword Fail(XALStmt *st, int32_t number, const char *msg, const char *state) {
    STMT_set_fullerror(st->hstmt, number, msg, state);
    QLOG(ERROR, "%s: %s\n", "InnerXALFetch2", msg);
    return XAL_ERROR;
}

// The newest diagnostic of an engine statement.
struct EngineDiag {
    SQLCHAR state[8] = {0};
    SQLCHAR msg[256] = {0};
    SQLINTEGER native = 0;

    bool Read(StatementClass *hs) {
        SQLSMALLINT len = 0;
        if (hs->err_count <= 0) return false;
        // A message longer than the buffer comes cut (1), still the diagnostic.
        const RETCODE rc = MY_GetDiagRec(SQL_HANDLE_STMT, hs, static_cast<SQLSMALLINT>(hs->err_count), state, &native,
                                         msg, sizeof msg, &len);
        return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    }
    const char *Message() const { return reinterpret_cast<const char *>(msg); }
    const char *State() const { return reinterpret_cast<const char *>(state); }
};

// How a define takes its values; Skip for one without a buffer (a FOR
// UPDATE statement's ctid and xmin columns become hidden defines here).
Kind KindOf(XALStmt *st, XALDefine *d, int p) {
    if (d->mode == XAL_DYNAMIC_FETCH) return Kind::Dynamic;
    if (!d->valuep) {
        // The column descriptions are the entries of pCols's list.
        const XALParam *cols = st->pCols;
        if (st->hasForUpdate != 1 || !cols || !cols->sublist || static_cast<ub4>(p) >= cols->count)
            return Kind::Skip;
        const char *name = reinterpret_cast<const char *>(XAL_ParamName(&cols->sublist[p]));
        ub2 hidden = 0;
        if (strcasecmp(name, "ctid") == 0) hidden = SQLT_CTID;
        else if (strcasecmp(name, "xmin") == 0) hidden = SQLT_XMIN;
        else if (strcasecmp(name, "tableoid") == 0) hidden = SQLT_TABLEOID;
        if (!hidden) return Kind::Skip;
        d->dty = hidden;
        d->position = static_cast<ub4>(p + 1);
        return Kind::Hidden;
    }
    switch (d->dty) {
        case SQLT_CHR: case SQLT_AFC: return Kind::Chr;
        // A row identity asked for into a buffer of the application's is
        // delivered as its text.
        case SQLT_STR: case SQLT_CTID: case SQLT_XMIN: case SQLT_TABLEOID: return Kind::Str;
        case SQLT_VCS: return Kind::Vcs;
        case SQLT_VBI: return Kind::Vbi;
        case SQLT_VNU: return Kind::Vnu;
        case SQLT_DAT: return Kind::Dat;
        case SQLT_ODT: return Kind::Odt;
        case SQLT_OTIME: return Kind::Otime;
        case SQLT_DATE: return Kind::Date;
        case SQLT_TIME: return Kind::Time;
        case SQLT_TIMESTAMP: return Kind::Stamp;
        case SQLT_TIME_TZ: case SQLT_TIMESTAMP_TZ: case SQLT_TIMESTAMP_LTZ: return Kind::Zoned;
        case SQLT_INTERVAL_YM: case SQLT_INTERVAL_DS: return Kind::Interval;
        case SQLT_CLOB: case SQLT_BLOB: return Kind::Lob;
        default: return Kind::Direct;
    }
}

// The engine binding of a define (application type, buffer length, element
// stride) and the bytes one staged value takes (0: no values staged).
void EngineShape(const XALStmt *st, Col *c, ub4 rows, sb4 *elem) {
    XALDefine *d = c->d;
    const sb4 sz = std::max<sb4>(d->value_sz, 0);
    const sb4 room = std::max<sb4>(sz - 2, 0);
    const bool wide = Utf16Text(st, d);
    c->direct = false;
    *elem = 0;
    switch (c->kind) {
        case Kind::Str:
            c->ctype = wide ? SQL_C_WCHAR : SQL_C_CHAR;
            c->buflen = sz;
            break;
        case Kind::Chr:
            c->ctype = wide ? SQL_C_WCHAR : SQL_C_CHAR;
            c->buflen = sz + (wide ? 2 : 1);
            break;
        case Kind::Vcs:
            c->ctype = SQL_C_CHAR;
            c->buflen = room + 1;
            break;
        case Kind::Vbi:
            c->ctype = SQL_C_BINARY;
            c->buflen = std::max<sb4>(room, 1);
            break;
        case Kind::Vnu:
            c->ctype = SQL_C_CHAR;
            c->buflen = kNumberText;
            break;
        case Kind::Zoned:
            c->ctype = SQL_C_CHAR;
            c->buflen = kXALZonedTextSize;
            break;
        case Kind::Dat: case Kind::Odt: case Kind::Otime: case Kind::Stamp:
            c->ctype = SQL_C_TYPE_TIMESTAMP;
            c->buflen = sizeof(TIMESTAMP_STRUCT);
            break;
        case Kind::Date:
            c->ctype = SQL_C_TYPE_DATE;
            c->buflen = sizeof(DATE_STRUCT);
            break;
        case Kind::Time:
            c->ctype = SQL_C_TYPE_TIME;
            c->buflen = sizeof(TIME_STRUCT);
            break;
        case Kind::Interval:
            c->ctype = d->dty == SQLT_INTERVAL_YM ? SQL_C_INTERVAL_YEAR_TO_MONTH : SQL_C_INTERVAL_DAY_TO_SECOND;
            c->buflen = sizeof(SQL_INTERVAL_STRUCT);
            break;
        case Kind::Hidden: case Kind::Lob:
            // Captures: each staged element is the pointer to a value of its own.
            if (c->kind == Kind::Lob) {
                c->ctype = d->dty == SQLT_BLOB ? SQL_C_BINARY : SQL_C_CHAR;
                c->buflen = d->dty == SQLT_BLOB ? CAPTURE_WHOLE_BINARY : CAPTURE_WHOLE_TEXT;
            } else {
                c->ctype = SQL_C_CHAR;
                c->buflen = d->dty == SQLT_CTID   ? CAPTURE_WHOLE_CTID
                            : d->dty == SQLT_XMIN ? CAPTURE_WHOLE_XMIN
                                                  : CAPTURE_WHOLE_TABLEOID;
            }
            c->stride = sizeof(char *);
            *elem = static_cast<sb4>(sizeof(char *));
            return;
        default:
            c->ctype = static_cast<SQLSMALLINT>(GetCType(d->dty, d->value_sz));
            c->buflen = sz;
            break;
    }
    const size_t fixed = FixedCSize(c->ctype);
    c->stride = fixed ? fixed : static_cast<size_t>(c->buflen);
    // The engine fills the application's array itself where the value needs
    // no conversion of ours and its elements lie where the engine puts them.
    if ((c->kind == Kind::Direct || c->kind == Kind::Str) && (fixed == 0 || static_cast<size_t>(sz) >= fixed))
        c->direct = rows == 1 || d->pvskip == c->stride;
    if (!c->direct) *elem = static_cast<sb4>(c->stride);
}

// Makes the define's staging arrays hold `rows` rows of its shape; keeps
// them when they already do. False when memory is short.
bool EnsureStaging(Col *c, ub4 rows, sb4 elem) {
    XALDefine *d = c->d;
    XALDefineBuffer *b = d->pBuffer;
    if (!b || b->rows < rows || b->elem != elem || b->dty != d->dty) {
        if (AllocDefineBuffer(d) != 0) return false;
        b = d->pBuffer;
        QLOG(DEBUG3, "\t\tAllocDefineBuffer pDefine[%u].pBuffer=%p\n", c->column - 1, (void *)b);
        b->ind = static_cast<SQLLEN *>(calloc(rows, sizeof(SQLLEN)));
        if (!b->ind) return false;
        if (elem > 0) {
            void *values = calloc(rows, static_cast<size_t>(elem));
            if (!values) return false;
            switch (c->ctype) {
                case SQL_C_TYPE_TIMESTAMP: b->ts = static_cast<TIMESTAMP_STRUCT *>(values); break;
                case SQL_C_TYPE_DATE: b->d = static_cast<DATE_STRUCT *>(values); break;
                case SQL_C_TYPE_TIME: b->t = static_cast<TIME_STRUCT *>(values); break;
                case SQL_C_INTERVAL_YEAR_TO_MONTH: case SQL_C_INTERVAL_DAY_TO_SECOND:
                    b->intv = static_cast<SQL_INTERVAL_STRUCT *>(values);
                    break;
                default: b->buf = static_cast<char *>(values); break;
            }
        }
        b->rows = rows;
        b->elem = elem;
        b->dty = d->dty;
    }
    c->stage = b->ts ? reinterpret_cast<char *>(b->ts) : b->d ? reinterpret_cast<char *>(b->d)
               : b->t ? reinterpret_cast<char *>(b->t) : b->intv ? reinterpret_cast<char *>(b->intv)
                      : b->buf;
    return true;
}

// Binds the defines for rows from `first` of the call (staging element 0
// is that row); a binding that is already in place is left alone, and an
// engine column no define takes is unbound.
sword BindDefines(XALStmt *st, std::vector<Col> &cols, ub4 first) {
    StatementClass *hs = st->hstmt;
    const ARDFields *ard = SC_get_ARDF(hs);
    for (size_t p = 0; p < cols.size(); ++p) {
        Col &c = cols[p];
        const BindInfoClass *eb =
            ard->bindings && static_cast<int>(p) < ard->allocated ? &ard->bindings[p] : nullptr;
        const bool bound = c.kind != Kind::Skip && c.kind != Kind::Dynamic;
        if (!bound) {
            if (eb && eb->buffer) MY_BindCol(hs, c.column, SQL_C_DEFAULT, nullptr, 0, nullptr);
            continue;
        }
        void *buffer = c.direct ? At(c.d->valuep, first, c.d->pvskip) : c.stage;
        SQLLEN *used = c.d->pBuffer->ind;
        // A number's text comes whole into its staging room, in short form
        // when the server's is longer.
        const bool number_text = c.kind == Kind::Vnu;
        if (eb && eb->buffer == buffer && eb->used == used && eb->buflen == c.buflen && eb->returntype == c.ctype &&
            eb->number_text == number_text)
            continue;
        const RETCODE rc = MY_BindCol(hs, c.column, c.ctype, buffer, c.buflen, used);
        QLOG(DEBUG3, "\t\tMY_BindCol pDefine[%u].position=%u, GetCType(%d), return %d\n", c.column - 1,
             c.column, c.ctype, rc);
        if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
            // The engine keeps none of a binding it refused: the next call binds afresh.
            return XAL_ERROR;
        }
        SC_get_ARDF(hs)->bindings[c.column - 1].number_text = number_text;
    }
    return XAL_SUCCESS;
}

// The engine's row statuses of one rowset.
std::vector<SQLUSMALLINT> &RowStatus(ub4 rows) {
    thread_local std::vector<SQLUSMALLINT> status;
    if (status.size() < rows) status.resize(rows);
    return status;
}

void SetRowsetSize(StatementClass *hs, ub4 rows) {
    // The engine's next-rowset step follows the size of the previous
    // rowset through this option.
    if (SC_get_ARDF(hs)->size_of_rowset_odbc2 != rows)
        MY_SetStmtAttr(hs, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(rows)), 0);
}

// Moves the engine without converting a row: absolute row `row` (1-based),
// or, for row 0, past the last row by the step a single-row fetch would
// have taken. Results are the engine's.
RETCODE Reposition(StatementClass *hs, SQLLEN row) {
    MY_SetStmtAttr(hs, SQL_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(0), 0);
    RETCODE rc;
    if (row > 0) {
        SetRowsetSize(hs, 1);
        rc = MY_ExtendedFetch(hs, SQL_FETCH_ABSOLUTE, row, nullptr, nullptr, 0, 1);
    } else {
        rc = MY_ExtendedFetch(hs, SQL_FETCH_NEXT, 0, nullptr, nullptr, 0, SC_get_ARDF(hs)->size_of_rowset_odbc2);
    }
    MY_SetStmtAttr(hs, SQL_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(1), 0);
    return rc;
}

void SetInd(const XALDefine *d, ub4 row, sb2 value) {
    if (d->indp) XAL_StoreElement<sb2>(At(d->indp, row, d->indskip), value);
}

// A value cut to fit: the indicator carries the whole length; a define
// without indicators leaves it to the call, which returns
// XAL_SUCCESS_WITH_INFO with a record saying so.
void Truncated(XALStmt *st, const XALDefine *d, ub4 row, SQLLEN len) {
    if (d->indp)
        SetInd(d, row, XAL_LengthIndicator(len));
    else
        st->cut_without_indicator = 1;
}

// Whether the engine cut a value it wrote straight in its application
// type: bytes beyond the buffer (text it cuts fills the buffer, without a
// terminator).
bool DirectCut(const Col &c, SQLLEN len, sb4 sz) {
    switch (c.ctype) {
        case SQL_C_BINARY: case SQL_C_CHAR: return len > sz;
        case SQL_C_WCHAR: return len > (sz & ~1);
        default: return false;
    }
}

// Bytes of the application's array one row of the define takes: the
// pointer a descriptor or locator element holds, a fixed layout, or the
// define's size.
size_t ElementBytes(const Col &c) {
    const XALDefine *d = c.d;
    switch (c.kind) {
        case Kind::Date: case Kind::Time: case Kind::Stamp: case Kind::Zoned: case Kind::Interval: case Kind::Lob:
            return sizeof(void *);
        case Kind::Vnu: return sizeof(XALNumber);
        case Kind::Dat: return 7;
        case Kind::Odt: return sizeof(XALDate);
        case Kind::Otime: return 11;
        case Kind::Skip: case Kind::Dynamic: case Kind::Hidden: return 0;
        default: break;
    }
    const size_t fixed = c.kind == Kind::Direct ? FixedCSize(c.ctype) : 0;
    return fixed ? fixed : static_cast<size_t>(std::max<sb4>(d->value_sz, 0));
}

// Rows past the first go at the define's distances: one shorter than an
// element would put a row into the next element and the last row past the
// array's end (and a pointer would be read from there). NULL when the
// distances fit.
const char *StepsUnfit(const Col &c) {
    const XALDefine *d = c.d;
    if (c.kind == Kind::Skip || c.kind == Kind::Dynamic || c.kind == Kind::Hidden) return nullptr;
    if (d->pvskip > 0 && d->pvskip < ElementBytes(c))
        return "The define's skip between values is smaller than one value of its external type";
    if (d->indp && d->indskip == 1) return "The define's skip between indicators is smaller than an indicator";
    if (d->rlenp && d->rlskip == 1) return "The define's skip between returned lengths is smaller than a length";
    return nullptr;
}

// Bytes of a text the engine wrote into a buffer of buflen bytes: whole
// characters of `unit` bytes before a terminator of one character.
SQLLEN TextWritten(SQLLEN len, SQLLEN buflen, SQLLEN unit) {
    return std::max<SQLLEN>(std::min<SQLLEN>(len, (buflen / unit - 1) * unit), 0);
}

// Copies n bytes of a staged value and zeroes the rest of the room, as a
// value staged in a zeroed buffer arrives.
void CopyPadded(char *dst, const char *src, size_t n, size_t room) {
    memcpy(dst, src, n);
    if (room > n) memset(dst + n, 0, room - n);
}

bool DateOverflow(XALStmt *st) {
    STMT_set_fullerror(st->hstmt, kXALDateOverflow, kXALDateOverflowText, kXALDateOverflowState);
    return false;
}

// The type of result column `column` (1-based) of the engine statement.
Oid ColumnType(StatementClass *hs, SQLUSMALLINT column) {
    const QResultClass *res = SC_get_Curres(hs);
    const ColumnInfoClass *fields = res ? res->fields : nullptr;
    if (!fields || !fields->adtid || column < 1 || column > fields->num_fields) return CreateOid(4, 0);
    return fields->adtid[column - 1];
}

// The table column a FOR UPDATE query's result column `column` comes from,
// as the row description tells it (table id, attribute number). Only a
// column of the table whose row identity the hidden columns carry counts
// (the last three columns are the hidden ctid, xmin and tableoid); an
// expression, a system column or another table's column gives 0, 0.
void BaseColumn(const XALStmt *st, SQLUSMALLINT column, uint64_t *relid, int *attnum) {
    *relid = 0;
    *attnum = 0;
    const QResultClass *res = SC_get_Curres(st->hstmt);
    const ColumnInfoClass *f = res ? res->fields : nullptr;
    const int n = f ? f->num_fields : 0;
    if (!f || !f->adrelid || !f->colid || !f->name || n < 4 || column < 1 || column > n - 3) return;
    const int ctid = n - 3;  // index of the hidden ctid column
    if (!f->name[ctid] || strcasecmp(f->name[ctid], "ctid") != 0) return;
    const uint64_t table = OidValue(f->adrelid[ctid]);
    const uint64_t rel = OidValue(f->adrelid[column - 1]);
    const int att = f->colid[column - 1];
    if (table == 0 || rel != table || att <= 0) return;
    *relid = rel;
    *attnum = att;
}

// Fills the locator of row `row` from its captured value (`slot`, taken
// over) or, for a NULL, with a length of 0 and no bytes, which a bind sends
// as NULL again (XAL_LobHoldsNull). A large-object id column
// hands over the id's text: the object is read whole into the locator.
// A FOR UPDATE row's locator is tied to the row and listed on the
// statement, once. False when the fetch must end (diagnostic recorded).
bool FillLocator(XALStmt *st, const Col &c, ub4 row, char **slot, SQLLEN *len, CtidXminListNode *node) {
    static const char func[] = "InnerXALFetch2";
    XALDefine *d = c.d;
    StatementClass *hs = st->hstmt;
    auto *loc = XAL_LoadElement<XALLobLocator *>(At(d->valuep, row, d->pvskip));
    if (!loc || !XALHandleIsLive(loc, XAL_DTYPE_LOB)) {
        STMT_set_fullerror(hs, kDefineUnusable, "The define's LOB locator is not a live locator", "HY009");
        return false;
    }
    char *value = nullptr;
    int64_t n = 0;
    ub4 loid = 0;
    const lobType type = d->dty == SQLT_BLOB ? lobType_BLOB : lobType_CLOB;
    const int64_t limit = type == lobType_CLOB ? XAL_CLOB_MAX_LEN : XAL_BLOB_MAX_LEN;
    if (slot) {
        if (!*slot) {
            STMT_set_fullerror(hs, kDefineUnusable, "The column cannot be fetched into a LOB locator", "HY000");
            return false;
        }
        ConnectionClass *conn = SC_get_conn(hs);
        const Oid coltype = ColumnType(hs, c.column);
        const int kind = obtype_lob_kind(conn, coltype);
        if (kind != OB_LOB_NONE) {
            char *end = nullptr;
            const unsigned long long id = strtoull(*slot, &end, 10);
            const int width = conn->oid_bits == 64 ? 8 : 4;
            if (end == *slot || *end != '\0' || id > UINT32_MAX ||
                lo_read_whole(conn, CreateOid(static_cast<int16_t>(width), id), kind == OB_LOB_CLOB, limit, &value,
                              &n) != 0) {
                // A read the lost connection ended says so: the object is
                // not the reason.
                if (DBC_link_lost(conn) || conn->status == CONN_DOWN)
                    STMT_set_fullerror(hs, kErrCommLink,
                                       "The connection was lost while the large object of a LOB column was read",
                                       "08S01");
                else
                    STMT_set_fullerror(hs, 65001, "Could not read the large object of a LOB column.", "HY000");
                QLOG(FATAL, "%s: case SQLT_%s\t  invoke lo_read_whole() failed!\n", func,
                     type == lobType_BLOB ? "BLOB" : "CLOB");
                return false;
            }
            free(*slot);
            loid = static_cast<ub4>(id);
        } else {
            if (*len > limit) {
                STMT_set_fullerror(hs, 65001, "The column's value is longer than a LOB locator holds.", "HY000");
                return false;
            }
            value = *slot;
            n = *len;
        }
        *slot = nullptr;
        *len = static_cast<SQLLEN>(n);
    }
    XAL_LobEndSequenceForNewValue(loc);
    free(loc->buf);
    loc->buf = value;
    loc->cur = value;
    loc->type = type;
    loc->is_init = 1;
    loc->loid = loid;
    // The row names this object now: it is not the library's to remove.
    loc->made_loid = 0;
    loc->len = static_cast<int>(n);
    loc->len_in_byte = value ? static_cast<int>(n) : -1;
    loc->allocated = value ? static_cast<int>(n) : -1;
    const bool tie = st->hasForUpdate == 1 && node;
    char *column = nullptr;
    uint64_t relid = 0;
    int attnum = 0;
    if (tie) {
        const XALParam *cols = st->pCols;
        const char *name = cols && cols->sublist && c.column <= cols->count
                               ? reinterpret_cast<const char *>(XAL_ParamName(&cols->sublist[c.column - 1]))
                               : "";
        column = strdup(name ? name : "");
        BaseColumn(st, c.column, &relid, &attnum);
    }
    bool listed = false;
    {
        // Never two nodes for one locator: one fetched before leaves its
        // list, whichever statement's it is, without that statement's lock.
        XALLockGuard link(XAL_LobLinkLock());
        XAL_LobUnlinkFromStmtLocked(loc);
        if (!tie) return true;
        listed = column && addLobLocatorToStmt(st, loc) == 0;
        if (listed) {
            loc->column_name = column;
            loc->col_relid = relid;
            loc->col_attnum = attnum;
            // A value that has no column of the row's table is not tied to the row.
            loc->pCtidXminListNode = attnum > 0 ? node : nullptr;
            XAL_LobSetStatement(loc, st);
        }
    }
    if (!listed) {
        free(column);
        QLOG(FATAL, slot ? "%s: case SQLT_CLOB\t  invoke addLobLocatorToStmt() failed!\n"
                         : "%s: case SQL_NULL_DATA\t  invoke addLobLocatorToStmt() failed!\n",
             func);
        STMT_set_fullerror(hs, 45001, "Out of memory while listing the fetched LOB locators.", "HY001");
        return false;
    }
    return true;
}

// Delivers one non-NULL value of row `row` (staging element j); false when
// the value cannot be converted (diagnostic recorded).
bool DeliverValue(XALStmt *st, const Col &c, ub4 row, ub4 j, SQLLEN *len, CtidXminListNode *node) {
    XALDefine *d = c.d;
    const sb4 sz = std::max<sb4>(d->value_sz, 0);
    char *dst = c.kind == Kind::Hidden || c.kind == Kind::Lob ? nullptr : At(d->valuep, row, d->pvskip);
    const char *src = c.stage + static_cast<size_t>(j) * c.stride;
    // The descriptor a datetime or interval define's element points to (the
    // pointer read by copy: a packed record puts it at any address).
    void *desc = nullptr;
    if (c.kind == Kind::Date || c.kind == Kind::Time || c.kind == Kind::Stamp || c.kind == Kind::Zoned ||
        c.kind == Kind::Interval) {
        // No descriptor to hold the value, or one the value's layout would
        // overrun: the fetch fails rather than drop or misplace it.
        desc = XAL_LoadElement<void *>(dst);
        if (!desc || !XAL_DescriptorFitsType(desc, d->dty)) {
            STMT_set_fullerror(st->hstmt, kDefineUnusable,
                               desc ? "The define's descriptor is not a live descriptor of its type"
                                    : "The define's descriptor is NULL",
                               "HY009");
            return false;
        }
    }
    switch (c.kind) {
        case Kind::Direct:
            if (!c.direct) memcpy(dst, src, std::min<size_t>(c.stride, static_cast<size_t>(sz)));
            break;
        case Kind::Str: {
            const SQLLEN unit = c.ctype == SQL_C_WCHAR ? 2 : 1;
            if (sz < unit) {
                if (*len > 0) Truncated(st, d, row, *len);
                break;
            }
            const SQLLEN kept = TextWritten(*len, c.buflen, unit);
            if (!c.direct) {
                CopyPadded(dst, src, static_cast<size_t>(kept), static_cast<size_t>(sz));
            } else if (*len + unit > sz) {
                // The engine fills a bound buffer to its end with a text
                // it cuts: the terminator takes the last character's place.
                memset(dst + kept, 0, static_cast<size_t>(unit));
            }
            if (*len + unit > sz) Truncated(st, d, row, *len);
            break;
        }
        case Kind::Chr: {
            const SQLLEN written = TextWritten(*len, c.buflen, c.ctype == SQL_C_WCHAR ? 2 : 1);
            CopyPadded(dst, src, static_cast<size_t>(std::min<SQLLEN>(written, sz)), static_cast<size_t>(sz));
            if (*len > sz) Truncated(st, d, row, *len);
            break;
        }
        case Kind::Vcs: case Kind::Vbi: {
            const sb4 room = std::max<sb4>(sz - 2, 0);
            if (sz < 2) break;
            // The length prefix tells at most 65535 bytes: a longer value is
            // cut there, whatever the buffer's size.
            const SQLLEN told = std::min<SQLLEN>(room, 0xFFFF);
            const ub2 n = static_cast<ub2>(std::min<SQLLEN>(*len, told));
            memcpy(dst, &n, 2);
            if (c.kind == Kind::Vcs) CopyPadded(dst + 2, src, n, static_cast<size_t>(room));
            else memcpy(dst + 2, src, n);
            if (*len > told) Truncated(st, d, row, *len);
            break;
        }
        case Kind::Vnu:
            if (const int code = XAL_StagedNumberCode(src, *len, static_cast<size_t>(c.buflen),
                                                      reinterpret_cast<XALNumber *>(dst))) {
                STMT_set_fullerror(st->hstmt, code, XALNumberCodeText(code), XALNumberCodeState(code));
                return false;
            }
            // The number is whole whatever the length of the server's text.
            *len = static_cast<SQLLEN>(sizeof(XALNumber));
            break;
        case Kind::Dat:
            if (!SQLTimestampToXALDat(reinterpret_cast<const TIMESTAMP_STRUCT *>(src), reinterpret_cast<ub1 *>(dst)))
                return DateOverflow(st);
            *len = d->value_sz == 7 ? 7 : 8;
            break;
        case Kind::Odt:
            SQLTimestampToXALODT(reinterpret_cast<const TIMESTAMP_STRUCT *>(src), reinterpret_cast<XALDate *>(dst));
            *len = 8;
            break;
        case Kind::Otime:
            if (!SQLTimestampToXALDTIME(reinterpret_cast<const TIMESTAMP_STRUCT *>(src), reinterpret_cast<ub1 *>(dst)))
                return DateOverflow(st);
            *len = 11;
            break;
        case Kind::Date:
            SQLDateToXALDateTime(reinterpret_cast<const DATE_STRUCT *>(src), static_cast<XALDateTime *>(desc));
            *len = kDescriptorLength;
            break;
        case Kind::Time:
            SQLTimeToXALDateTime(reinterpret_cast<const TIME_STRUCT *>(src), static_cast<XALDateTime *>(desc));
            *len = kDescriptorLength;
            break;
        case Kind::Stamp:
            SQLTimestampToXALDateTime(reinterpret_cast<const TIMESTAMP_STRUCT *>(src),
                                      static_cast<XALDateTime *>(desc));
            *len = kDescriptorLength;
            break;
        case Kind::Zoned:
            // A text cut to the staging room is no datetime's: never read in part.
            if (*len < 0 || *len >= static_cast<SQLLEN>(kXALZonedTextSize) ||
                !XALZonedTextToDateTime(src, static_cast<size_t>(*len), d->dty == SQLT_TIME_TZ,
                                        static_cast<XALDateTime *>(desc))) {
                STMT_set_fullerror(st->hstmt, kDefineUnusable,
                                   "The fetched value cannot be held by a datetime descriptor", "22007");
                return false;
            }
            *len = kDescriptorLength;
            break;
        case Kind::Interval:
            if (!SQLIntervalToXALInterval(reinterpret_cast<const SQL_INTERVAL_STRUCT *>(src),
                                          static_cast<XALInterval *>(desc))) {
                STMT_set_fullerror(st->hstmt, 1867, "the interval is invalid", "22015");
                return false;
            }
            *len = kDescriptorLength;
            break;
        case Kind::Lob:
            return FillLocator(st, c, row, reinterpret_cast<char **>(const_cast<char *>(src)), len, node);
        case Kind::Hidden: {
            char **slot = reinterpret_cast<char **>(const_cast<char *>(src));
            char **to = d->dty == SQLT_CTID ? &node->ctid : d->dty == SQLT_XMIN ? &node->xmin : &node->tableoid;
            free(*to);
            *to = *slot;
            *slot = nullptr;
            QLOG(DEBUG3, d->dty == SQLT_CTID   ? "       CTID value fetched!\n"
                         : d->dty == SQLT_XMIN ? "       XMIN value fetched!\n"
                                               : "       TABLEOID value fetched!\n");
            break;
        }
        default:
            break;
    }
    return true;
}

// The row texts a hidden define captured for rows it did not deliver.
void DropCaptured(const std::vector<Col> &cols, ub4 rows) {
    for (const Col &c : cols) {
        if (c.kind != Kind::Hidden && c.kind != Kind::Lob) continue;
        char **slots = reinterpret_cast<char **>(c.stage);
        for (ub4 j = 0; j < rows; ++j) {
            free(slots[j]);
            slots[j] = nullptr;
        }
    }
}

CtidXminListNode *AppendRowNode(XALStmt *st) {
    auto *node = static_cast<CtidXminListNode *>(calloc(1, sizeof(CtidXminListNode)));
    if (!node) {
        QLOG(ERROR, "\t\tpCtidXminListNode = allocCtidXminListNode(stmtp) failed!\n");
        return nullptr;
    }
    QLOG(DEBUG3, "\t\tpCtidXminListNode = allocCtidXminListNode(stmtp) OK!\n");
    CtidXminList &list = st->ctidXminList;
    node->prev = list.tail;
    if (list.tail) list.tail->next = node;
    else list.head = node;
    list.tail = node;
    list.count++;
    return node;
}

// What one engine fetch delivered.
struct Segment {
    RETCODE rc;   // the engine's result
    ub4 got;      // rows the engine fetched
    ub4 done;     // rows delivered into the application's buffers
    bool stop;    // the call ends here (-1)
};

// The engine converts every row of a rowset, each adding its records (a cut
// text's warning, a later row's error): the call stops at the first row
// that failed, as a row-by-row fetch does, and that row's error, the first
// error among the records, becomes the newest, the one the call reports.
void ReportFirstRowError(StatementClass *hs) {
    const int count = std::min<int>(hs->err_count, STMT_MAX_ERRORS);
    // A lost connection is the cause of whatever failed with it: it stays
    // the reported record.
    for (int i = 0; i < count; i++)
        if (strncmp(hs->sqlstate[i], "08", 2) == 0) return;
    int first = -1;
    for (int i = 0; i < count && first < 0; i++)
        if (strncmp(hs->sqlstate[i], "01", 2) != 0 && strncmp(hs->sqlstate[i], "00", 2) != 0) first = i;
    if (first < 0 || first == count - 1) return;
    const std::string message = hs->__error_message[first] ? hs->__error_message[first] : "";
    const int32_t number = hs->__error_number[first];
    char state[6];
    memcpy(state, hs->sqlstate[first], sizeof state);
    // A full stack gives up its newest record for it.
    if (hs->err_count >= STMT_MAX_ERRORS) hs->err_count = STMT_MAX_ERRORS - 1;
    STMT_set_fullerror(hs, number, message.c_str(), state);
}

// One engine fetch of `rows` rows into the call's rows from `first`, and
// their delivery. A NULL for a define without indicators ends the delivery
// after its row; a row the engine failed to convert ends it before.
Segment FetchSegment(XALStmt *st, std::vector<Col> &cols, SQLUSMALLINT type, SQLLEN irow, ub4 rows, ub4 first) {
    StatementClass *hs = st->hstmt;
    Segment s{SQL_SUCCESS, 0, 0, false};
    if (BindDefines(st, cols, first) != XAL_SUCCESS) {
        s.rc = SQL_ERROR;
        s.stop = true;
        return s;
    }
    SetRowsetSize(hs, rows);
    std::vector<SQLUSMALLINT> &status = RowStatus(rows);
    SQLULEN got = 0;
    s.rc = MY_ExtendedFetch(hs, type, irow, &got, status.data(), 0, rows);
    QLOG(DEBUG3, "\t\tMY_ExtendedFetch return %d\n", s.rc);
    s.got = static_cast<ub4>(got);
    if (s.rc == SQL_NO_DATA) s.got = 0;
    // Rows delivered, and rows the row-by-row road would have taken from
    // the engine (a row that failed to convert is taken, not delivered).
    ub4 limit = s.got;
    ub4 taken = s.got;
    if (s.rc == SQL_ERROR || s.rc == SQL_INVALID_HANDLE) {
        s.stop = true;
        ub4 k = 0;
        while (k < limit && status[k] != ROW_STATUS_ERROR) ++k;
        limit = k;
        taken = std::min(k + 1, s.got);
        if (k < s.got) ReportFirstRowError(hs);
    }
    // A NULL without indicator ends the call after its row.
    for (const Col &c : cols) {
        if (c.kind == Kind::Skip || c.kind == Kind::Dynamic || c.kind == Kind::Lob || c.d->indp) continue;
        const SQLLEN *ind = c.d->pBuffer->ind;
        for (ub4 j = 0; j < limit; ++j) {
            if (ind[j] == SQL_NULL_DATA) {
                limit = taken = j + 1;
                st->null_without_indicator = 1;
                s.stop = true;
                break;
            }
        }
    }
    QLOG(DEBUG3, "[ COPY DATA TO DEFINED BUFFER... ]\n");
    // Row nodes first: a FOR UPDATE row is listed with its identity.
    CtidXminListNode *firstNode = nullptr;
    if (st->hasForUpdate == 1) {
        for (ub4 j = 0; j < limit; ++j) {
            CtidXminListNode *node = AppendRowNode(st);
            if (!node) {
                limit = taken = j;
                STMT_set_fullerror(hs, 45001, "Out of memory while listing the fetched rows.", "HY001");
                s.stop = true;
                break;
            }
            if (!firstNode) firstNode = node;
        }
    }
    for (const Col &c : cols) {
        if (c.kind == Kind::Skip || c.kind == Kind::Dynamic) continue;
        XALDefine *d = c.d;
        SQLLEN *ind = d->pBuffer->ind;
        const bool plain = c.direct && c.kind == Kind::Direct;
        // A value of a fixed size is never cut: with nothing to set, the
        // engine's writing is all.
        if (plain && !d->indp && !d->rlenp && FixedCSize(c.ctype) != 0) continue;
        CtidXminListNode *node = firstNode;
        for (ub4 j = 0; j < limit; ++j, node = node ? node->next : nullptr) {
            const ub4 row = first + j;
            SQLLEN len = ind[j];
            if (len == SQL_NULL_DATA) {
                SetInd(d, row, -1);
                if ((c.kind == Kind::Vcs || c.kind == Kind::Vbi) && d->value_sz >= 2)
                    memset(At(d->valuep, row, d->pvskip), 0, 2);
                if (c.kind == Kind::Lob && !FillLocator(st, c, row, nullptr, &len, node)) {
                    limit = j;
                    taken = std::min(taken, j + 1);
                    s.stop = true;
                    break;
                }
                continue;
            }
            SetInd(d, row, 0);
            if (!plain && !DeliverValue(st, c, row, j, &len, node)) {
                limit = j;
                taken = std::min(taken, j + 1);
                s.stop = true;
                break;
            }
            // A value the engine cut to its buffer shows its whole length,
            // as text of ours does.
            if (c.kind == Kind::Direct && DirectCut(c, len, d->value_sz)) Truncated(st, d, row, len);
            // A length past 16 bits shows as the largest, never wrapped.
            if (d->rlenp)
                XAL_StoreElement<ub2>(At(d->rlenp, row, d->rlskip), static_cast<ub2>(std::min<SQLLEN>(len, 0xFFFF)));
        }
    }
    DropCaptured(cols, s.got);
    s.done = limit;
    // A call that ends inside the rowset leaves the engine on the last row
    // it took, as the row-by-row road does; the moving keeps the diagnostic.
    // A forward cursor cannot move back: its rowset is cut there instead,
    // and the next call reads the rest of it.
    if (s.stop && taken < s.got && taken > 0 && hs->rowset_start >= 0 &&
        !(hs->options.cursor_type == SQL_CURSOR_FORWARD_ONLY && STMT_cut_rowset(hs, taken))) {
        EngineDiag diag;
        const bool had = diag.Read(hs);
        Reposition(hs, static_cast<SQLLEN>(hs->rowset_start) + taken);
        if (had) STMT_set_fullerror(hs, diag.native, diag.Message(), diag.State());
    }
    return s;
}

SQLUSMALLINT FetchType(ub2 orientation) {
    switch (orientation) {
        case XAL_FETCH_NEXT: return SQL_FETCH_NEXT;
        // The row the cursor is on, again: a move by none.
        case XAL_FETCH_CURRENT: return SQL_FETCH_RELATIVE;
        case XAL_FETCH_FIRST: return SQL_FETCH_FIRST;
        case XAL_FETCH_LAST: return SQL_FETCH_LAST;
        case XAL_FETCH_PRIOR: return SQL_FETCH_PRIOR;
        case XAL_FETCH_ABSOLUTE: return SQL_FETCH_ABSOLUTE;
        case XAL_FETCH_RELATIVE: return SQL_FETCH_RELATIVE;
        default: return 0;
    }
}

// A piecewise define of the row already fetched: 99 while its value has
// pieces left, then the next one; 0 when the row's last one is done.
sword ContinuePieces(XALStmt *st) {
    const ub4 pos = st->col_need_data[st->current_col_need_data];
    XALDefine *d = pos >= 1 && static_cast<int>(pos) <= st->cDefines ? st->pDefine[pos - 1] : nullptr;
    if (d && d->remain_sz > 0) return XAL_NEED_DATA;
    if (d) d->remain_sz = d->value_sz;
    st->current_col_need_data++;
    if (static_cast<int>(st->current_col_need_data) >= st->cCols ||
        st->col_need_data[st->current_col_need_data] == 0) {
        st->current_col_need_data = 0;
        memset(st->col_need_data, 0, sizeof(ub4) * static_cast<size_t>(st->cCols));
        return XAL_SUCCESS;
    }
    return XAL_NEED_DATA;
}

}  // namespace

bool XAL_FetchMetNullWithoutIndicator(const XALStmt *stmtp) { return stmtp && stmtp->null_without_indicator; }

void XAL_RecordFetchCut(XALError *errhp, const XALStmt *stmtp) {
    if (!errhp) return;
    InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_STATEMENT, stmtp->hstmt, kErrValueCut, "fetched column value was truncated",
                     "01004");
}

sword InnerXALFetch2(XALStmt *stmtp, ub4 iters, sb4 rowoff, ub2 orientation) {
    static const char func[] = "InnerXALFetch2";
    XALStmt *st = stmtp;
    st->null_without_indicator = 0;
    st->cut_without_indicator = 0;
    if (st->cCols <= 0) return XAL_NO_DATA;
    if (!st->pDefine) return XAL_SUCCESS;
    // Every described column gets an entry (a FOR UPDATE query's hidden row
    // identity columns take theirs here).
    const int described = std::min<int>(st->cCols, XAL_MAX_DEFINES);
    if (st->pCols && st->hstmt && st->cDefines < described && XAL_StmtEnsureDefines(st, described) != 0)
        return Fail(st, 45001, "Out of memory for the define buffers.", "HY001");
    const int ncols = std::min<int>(st->cCols, st->cDefines);
    if (!st->col_need_data) {
        st->col_need_data = static_cast<ub4 *>(calloc(static_cast<size_t>(st->cCols), sizeof(ub4)));
        if (!st->col_need_data) return Fail(st, 45001, "Out of memory for the define buffers.", "HY001");
        st->current_col_need_data = 0;
    }
    if (st->col_need_data[st->current_col_need_data] != 0) return ContinuePieces(st);
    StatementClass *hs = st->hstmt;
    if (!hs) return XAL_ERROR;

    thread_local std::vector<Col> cols;
    cols.clear();
    bool dynamic = false;
    for (int p = 0; p < ncols; ++p) {
        XALDefine *d = st->pDefine[p];
        Col c{d, static_cast<SQLUSMALLINT>(p + 1), Kind::Skip, false, 0, 0, 0, nullptr};
        if (d->mode != XAL_DEFAULT && d->mode != XAL_DYNAMIC_FETCH)
            return Fail(st, 65001, "A define's mode is neither the default nor dynamic fetch.", "HY000");
        c.kind = KindOf(st, d, p);
        dynamic = dynamic || c.kind == Kind::Dynamic;
        cols.push_back(c);
    }
    const ub4 want = dynamic ? std::min<ub4>(iters, 1) : iters;
    st->rows_fetched = 0;
    if (want == 0) return XAL_SUCCESS;

    const ub4 chunk = std::min(want, kChunkRows);
    for (Col &c : cols) {
        if (c.kind == Kind::Skip || c.kind == Kind::Dynamic) continue;
        sb4 elem = 0;
        EngineShape(st, &c, chunk, &elem);
        if (const char *why = want > 1 ? StepsUnfit(c) : nullptr) return Fail(st, kDefineUnusable, why, "HY090");
        if (!EnsureStaging(&c, chunk, elem)) return Fail(st, 45001, "Out of memory for the define buffers.", "HY001");
    }

    const SQLUSMALLINT type = FetchType(orientation);
    // The orientations that move from the current row need the engine on
    // the row a single-row fetch would have left current; a forward rowset
    // leaves it on the rowset's first row.
    if ((type == SQL_FETCH_PRIOR || type == SQL_FETCH_RELATIVE) && SC_get_ARDF(hs)->size_of_rowset_odbc2 > 1 &&
        hs->last_fetch_count > 0) {
        const SQLLEN got = hs->last_fetch_count;
        if (got == static_cast<SQLLEN>(SC_get_ARDF(hs)->size_of_rowset_odbc2))
            Reposition(hs, static_cast<SQLLEN>(hs->rowset_start) + got);
        else
            Reposition(hs, 0);
    }

    ub4 done = 0;
    sword result = XAL_SUCCESS;
    Segment s{SQL_SUCCESS, 0, 0, false};
    auto forward = [&](SQLUSMALLINT t, SQLLEN irow) {
        while (done < want) {
            const ub4 rows = std::min(chunk, want - done);
            s = FetchSegment(st, cols, t, irow, rows, done);
            done += s.done;
            if (s.stop || s.got < rows) return;
            t = SQL_FETCH_NEXT;
            irow = 0;
        }
    };
    if (type == SQL_FETCH_NEXT) {
        forward(SQL_FETCH_NEXT, rowoff);
    } else if (type == SQL_FETCH_PRIOR) {
        while (done < want) {
            s = FetchSegment(st, cols, SQL_FETCH_PRIOR, done == 0 ? rowoff : 0, 1, done);
            done += s.done;
            if (s.stop || s.got < 1) break;
        }
    } else {
        s = FetchSegment(st, cols, type, orientation == XAL_FETCH_CURRENT ? 0 : rowoff, 1, 0);
        done += s.done;
        if (!s.stop && s.got == 1) forward(SQL_FETCH_NEXT, 0);
    }
    st->rows_fetched = done;
    st->rows_fetched_total += done;
    if (s.stop) result = XAL_ERROR;
    else if (done < want) result = XAL_NO_DATA;
    else if (dynamic) {
        // The row's piecewise defines wait for XALStmtGetPieceInfo and
        // XALStmtSetPieceInfo.
        ub4 n = 0;
        for (const Col &c : cols) {
            if (c.kind != Kind::Dynamic) continue;
            st->col_need_data[n++] = c.column;
            c.d->piece = XAL_FIRST_PIECE;
            c.d->remain_sz = c.d->value_sz;
        }
        st->current_col_need_data = 0;
        st->when_to_need_data = FETCH;
        result = XAL_NEED_DATA;
    } else if (st->cut_without_indicator) {
        result = XAL_SUCCESS_WITH_INFO;
    }
    QLOG(DEBUG2, "%s: returning %d, stmtp->rows_fetched=%u\n", func, result, st->rows_fetched);
    return result;
}

void XAL_StmtDiagToError(XALError *errhp, StatementClass *hs) {
    InternalClearError(errhp);
    EngineDiag diag;
    if (hs && diag.Read(hs))
        InternalSetError(errhp, XAL_ERRSRC_STATEMENT, hs, diag.native, diag.Message(), diag.State());
    else
        InternalSetError(errhp, XAL_ERRSRC_STATEMENT, hs, 65001, "The call failed without a diagnostic", "HY000");
}

XALAPI sword XALStmtFetch2(XALStmt *stmtp, XALError *errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset,
                           ub4 mode) {
    static const char func[] = "XALStmtFetch2";
    QLOG(DEBUG2, "%s: entering...\n", func);
    QLOG(DEBUG3, "\t\tstmtp=%p, errhp=%p, nrows=%u, orientation=%u, fetchOffset=%d, mode=%u\n", (void *)stmtp,
         (void *)errhp, nrows, orientation, fetchOffset, mode);
    if (!XALHandleIsLive(stmtp, XAL_HTYPE_STMT) || !XALOptionalErrorIsLive(errhp)) return XAL_INVALID_HANDLE;
    XALLockGuard lock(&stmtp->cs);
    sword rc;
    if (!stmtp->hstmt) {
        InternalClearError(errhp);
        InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, 3114, "Not connected to OmbrixDB", "08S01");
        rc = XAL_ERROR;
    } else {
        // A query fetched without any define still moves through its rows,
        // so a loop that fetches until no data ends: the empty entries made
        // for this call receive nothing and go again after it, so the
        // statement stays as it was for its next execute. A query not yet
        // run fails here as it does with defines.
        const bool bare = !stmtp->pDefine && stmtp->cCols > 0;
        if (bare && XAL_StmtEnsureDefines(stmtp, std::min<int>(stmtp->cCols, XAL_MAX_DEFINES)) != 0) {
            rc = Fail(stmtp, 45001, "Out of memory for the define buffers.", "HY001");
        } else {
            rc = InnerXALFetch2(stmtp, nrows, fetchOffset, orientation);
            if (bare) XAL_StmtReleaseDefines(stmtp);
        }
        if (rc == XAL_ERROR && errhp) {
            InternalClearError(errhp);
            if (stmtp->null_without_indicator) {
                InternalSetError(errhp, XAL_ERRSRC_STATEMENT, stmtp->hstmt, 1405, "fetched column value is NULL", "");
            } else {
                XAL_StmtDiagToError(errhp, stmtp->hstmt);
            }
        } else if (rc == XAL_NO_DATA && errhp) {
            InternalClearError(errhp);
            InternalSetError(errhp, XAL_ERRSRC_STATEMENT, stmtp->hstmt, 1403, "No Data Found", "");
        } else if (rc == XAL_SUCCESS_WITH_INFO) {
            XAL_RecordFetchCut(errhp, stmtp);
        }
    }
    QLOG(DEBUG2, "%s: returning %d\n", func, rc);
    return rc;
}

XALAPI sword XALStmtFetch(XALStmt *stmtp, XALError *errhp, ub4 nrows, ub2 orientation, ub4 mode) {
    return XALStmtFetch2(stmtp, errhp, nrows, orientation, 0, mode);
}

void LobLocatorPtrListNodeAppend(XALStmt *stmtp, LobLocatorPtrListNode *node) {
    LobLocatorPtrList &list = stmtp->lobLocatorPtrList;
    node->next = nullptr;
    node->prev = list.tail;
    if (list.tail) list.tail->next = node;
    else list.head = node;
    list.tail = node;
    list.count++;
}

int addLobLocatorToStmt(XALStmt *stmtp, XALLobLocator *locator) {
    auto *node = static_cast<LobLocatorPtrListNode *>(calloc(1, sizeof(LobLocatorPtrListNode)));
    if (!node) return -1;
    node->pLob = locator;
    LobLocatorPtrListNodeAppend(stmtp, node);
    return 0;
}
