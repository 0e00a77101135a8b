// The call-interface road of the load benchmark: a direct-path context on
// the table, its column array filled a batch at a time, converted into the
// stream and loaded whenever the stream fills.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "interface/oxal_int.h"
#include "load_common.h"
#include "xal.h"
#include "xal_session.h"

namespace loadbench {
namespace {

// ---------------------------------------------------------------------------
// The call interface: a direct-path context on the table.

// The road's session (logged on through a service file section of its own)
// with the direct-path context, its column array and its stream.
class XalLoad : public bench::XalSession {
public:
    XalLoad(const LoadSettings &s, Result *o)
        : XalSession("load", s.host, s.road_port(), s.db, s.user, s.password, "", o->error, sizeof o->error), o_(o) {}
    ~XalLoad() {
        if (stream_) XALHandleFree(stream_, XAL_HTYPE_DIRPATH_STREAM);
        if (array_) XALHandleFree(array_, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (ctx_) XALHandleFree(ctx_, XAL_HTYPE_DIRPATH_CTX);
    }

    // The context, its column array and stream: the table and columns named
    // in double quotes (kept as written), each column with its type and the
    // widest value this load gives it, from which the array's rows follow.
    // Returns the rows one array holds (0 on failure).
    ub4 describe(Form form, uint32_t buffer, const ub2 *types, const ub2 *sizes) {
        if (!ok()) return 0;
        if (XALHandleAlloc(env, reinterpret_cast<void **>(&ctx_), XAL_HTYPE_DIRPATH_CTX, 0, nullptr) != 0) {
            fail("context");
            return 0;
        }
        const std::string table = std::string("\"") + kTable + "\"";
        ub2 ncols = kCols;
        ub4 size = buffer;
        ub1 input = form == kBinary ? 2 : 1;
        void *list = nullptr;
        if (XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, (void *)table.c_str(), 0, XAL_ATTR_NAME, err) != 0 ||
            XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, err) != 0 ||
            XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, &size, 0, XAL_ATTR_BUF_SIZE, err) != 0 ||
            XALAttrSet(ctx_, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, err) != 0 ||
            XALAttrGet(ctx_, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, err) != 0) {
            fail("context attributes");
            return 0;
        }
        for (ub4 i = 0; i < kCols; i++) {
            void *col = nullptr;
            const std::string name = std::string("\"") + kColumnNames[i] + "\"";
            ub2 type = types[i], width = sizes[i];
            if (XALParamGet(list, XAL_DTYPE_PARAM, err, &col, i + 1) != 0 ||
                XALAttrSet(col, XAL_DTYPE_PARAM, (void *)name.c_str(), 0, XAL_ATTR_NAME, err) != 0 ||
                XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err) != 0 ||
                XALAttrSet(col, XAL_DTYPE_PARAM, &width, 0, XAL_ATTR_DATA_SIZE, err) != 0) {
                fail("column attributes");
                return 0;
            }
        }
        ub4 rows = 0;
        if (XALDirPathPrepare(ctx_, svc, err) != 0 ||
            XALHandleAlloc(ctx_, reinterpret_cast<void **>(&array_), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr) !=
                0 ||
            XALHandleAlloc(ctx_, reinterpret_cast<void **>(&stream_), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr) != 0 ||
            XALAttrGet(array_, XAL_HTYPE_DIRPATH_COLUMN_ARRAY, &rows, nullptr, XAL_ATTR_NUM_ROWS, err) != 0 ||
            rows == 0) {
            fail("prepare");
            return 0;
        }
        return rows;
    }

    sword set(ub4 row, ub2 col, const void *value, ub4 len) {
        return XALDirPathColArrayEntrySet(array_, err, row, col, (ub1 *)value, len, 0);
    }

    // Converts rows 0 .. n-1 of the array, loading every stream that fills;
    // a binary stream is loaded after every conversion (each one is a whole
    // binary COPY file). False on a failure.
    bool convert(ub4 n, bool binary) {
        ub4 off = 0;
        while (off < n) {
            const sword rc = XALDirPathColArrayToStream(array_, ctx_, stream_, err, n - off, off);
            if (rc != XAL_SUCCESS && rc != XAL_CONTINUE) {
                fail("convert");
                return false;
            }
            ub4 done = 0;
            XALAttrGet(array_, XAL_HTYPE_DIRPATH_COLUMN_ARRAY, &done, nullptr, XAL_ATTR_ROW_COUNT, err);
            off += done;
            pending_ = pending_ || done > 0;
            if ((rc == XAL_CONTINUE || binary) && !load()) return false;
        }
        XALDirPathColArrayReset(array_, err);
        return true;
    }

    // Loads the stream; a binary one with PostgreSQL's signature in place of
    // the server's when the load goes straight to PostgreSQL.
    bool load() {
        if (!pending_) return true;
        if (pg_signature_ && stream_->buf_used >= 11) memcpy(stream_->buf, "PGCOPY\n\377\r\n\0", 11);
        if (XALDirPathLoadStream(ctx_, stream_, err) != XAL_SUCCESS) {
            fail("load");
            return false;
        }
        ub4 loaded = 0;
        XALAttrGet(stream_, XAL_HTYPE_DIRPATH_STREAM, &loaded, nullptr, XAL_ATTR_ROW_COUNT, err);
        o_->rows += loaded;
        o_->copies++;
        XALDirPathStreamReset(stream_, err);
        pending_ = false;
        return true;
    }

    bool finish() {
        if (!load()) return false;
        if (XALDirPathFinish(ctx_, err) != XAL_SUCCESS) {
            fail("finish");
            return false;
        }
        return true;
    }

private:
    Result *o_;
    XALDirPathCtx *ctx_ = nullptr;
    XALDirPathColArray *array_ = nullptr;
    XALDirPathStream *stream_ = nullptr;
    bool pending_ = false;

public:
    bool pg_signature_ = false;
};

// The column types and widths the application describes: those of this
// load's widest values (the id and the label grow with the row count). Text:
// every value is text (SQLT_CHR); binary: see NativeRow.
constexpr ub2 kTextTypes[kCols] = {SQLT_CHR, SQLT_CHR, SQLT_CHR, SQLT_CHR, SQLT_CHR,
                                   SQLT_CHR, SQLT_CHR, SQLT_CHR, SQLT_CHR};
constexpr ub2 kBinaryTypes[kCols] = {SQLT_INT, SQLT_INT, SQLT_BIN, SQLT_FLT, SQLT_CHR,
                                     SQLT_CHR, SQLT_BIN, SQLT_DAT, SQLT_BIN};

void column_sizes(bool binary, int64_t rows, ub2 *sizes) {
    char digits[24];
    const ub2 id = static_cast<ub2>(put_int(digits, rows) - digits);
    const ub2 text[kCols] = {id, 7, 9, 24, static_cast<ub2>(13 + id), 6, 10, 19, 1};
    const ub2 native[kCols] = {8, 4, 14, 8, static_cast<ub2>(13 + id), 6, 4, 7, 1};
    memcpy(sizes, binary ? native : text, sizeof text);
}

}  // namespace

int64_t xal_array_rows(Form form, uint32_t buffer, int64_t rows) {
    // The rows XAL_ATTR_NUM_ROWS reports, which run_xal converts at a time:
    // the buffer over the row size XALDirPathPrepare estimates (each
    // column's width and 5, and 23 a row) and one.
    ub2 sizes[kCols];
    column_sizes(form == kBinary, rows, sizes);
    uint64_t row_size = 23;
    for (ub2 w : sizes) row_size += w + 5u;
    return static_cast<int64_t>(uint64_t{buffer} / (row_size + 1));
}

void run_xal(const LoadSettings &s, Form form, uint32_t buffer, int64_t rows, Result *o) {
    XalLoad load(s, o);
    if (!load.ok()) return;
    load.pg_signature_ = form == kBinary && !s.via_front;
    Meter m;
    m.start();
    const bool binary = form == kBinary;
    ub2 sizes[kCols];
    column_sizes(binary, rows, sizes);
    const ub4 per_array = load.describe(form, buffer, binary ? kBinaryTypes : kTextTypes, sizes);
    // The batch the cells point into: native rows, or the text of a batch's
    // values one after the other (each at most its described width).
    size_t text_row = 0;
    for (ub2 w : sizes) text_row += w;
    std::vector<NativeRow> native(binary ? per_array : 0);
    std::vector<char> text(binary ? 0 : per_array * text_row);
    TextRow tr;
    bool good = per_array > 0;
    for (int64_t first = 1; good && first <= rows; first += per_array) {
        const ub4 n = static_cast<ub4>(std::min<int64_t>(per_array, rows - first + 1));
        for (ub4 r = 0; r < n && good; ++r) {
            sword rc = 0;
            if (binary) {
                NativeRow &v = native[r];
                make_native_row(first + r, &v);
                rc |= load.set(r, 0, &v.id, 8);
                rc |= load.set(r, 1, &v.n, 4);
                rc |= load.set(r, 2, v.amount, v.amount_len);
                rc |= load.set(r, 3, &v.ratio, 8);
                rc |= load.set(r, 4, v.label, v.label_len);
                rc |= load.set(r, 5, v.code, v.code_len);
                rc |= load.set(r, 6, v.day, 4);
                rc |= load.set(r, 7, v.at, 7);
                rc |= load.set(r, 8, &v.flag, 1);
            } else {
                make_text_row(first + r, &tr);
                char *at = &text[r * text_row];
                for (ub2 c = 0; c < kCols; ++c) {
                    if (tr.len[c] > sizes[c]) {
                        snprintf(o->error, sizeof o->error, "row %" PRId64 ", column %u: wider than described",
                                 first + r, c + 1u);
                        good = false;
                        break;
                    }
                    memcpy(at, tr.v[c], tr.len[c]);
                    rc |= load.set(r, c, at, tr.len[c]);
                    at += sizes[c];
                }
            }
            if (good && rc != XAL_SUCCESS) {
                load.fail("entry set");
                good = false;
            }
        }
        good = good && load.convert(n, binary);
    }
    if (good) load.finish();
    stop(m, o);
}

}  // namespace loadbench
