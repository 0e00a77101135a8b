// Direct-path loading without a connection: COPY statement, streams, replies.
#include "interface/oxal_dirpath_codec.h"

#include <algorithm>
#include <cstring>

#include "connection/multibyte.h"
#include "connection/socket_message.h"
#include "convert/datetime.h"
#include "interface/oxal_describe.h"

const unsigned char DP_BINARY_SIGNATURE[DP_BINARY_SIGNATURE_SIZE] = {'O', 'B', 'C', 'O', 'P', 'Y', '\n',
                                                                     0xFF, 0x0D, 0x0A, 0x00};

namespace {

constexpr int64_t kUsecsPerDay = 86400000000LL;
constexpr int kJulianDay2000 = 2451545;

// Character sets whose multibyte characters may hold bytes below 0x80 (a
// backslash among them): escaping must skip those characters whole.
bool EmbedsAscii(int ccsc) {
    return ccsc == OB_GBK || ccsc == OB_GB18030 || ccsc == OB_SJIS || ccsc == OB_BIG5 || ccsc == OB_UHC ||
           ccsc == OB_JOHAB;
}

// The escape letter of a byte COPY text gives a meaning to; 0 for any other.
// `stop` also marks the NUL that ends a value before its length.
struct EscapeTable {
    unsigned char letter[256] = {};
    bool stop[256] = {};
    constexpr EscapeTable() {
        letter['\\'] = '\\';
        letter['\t'] = 't';
        letter['\n'] = 'n';
        letter['\r'] = 'r';
        for (int c = 0; c < 256; c++) stop[c] = letter[c] != 0 || c == 0;
    }
};
constexpr EscapeTable kEscapes;

class Writer {
public:
    Writer(unsigned char *buf, size_t cap, size_t used) : buf_(buf), cap_(cap), pos_(used) {}
    size_t pos() const { return pos_; }
    void rewind(size_t to) { pos_ = to; }
    // Room for n more bytes with `reserve` bytes kept back after them.
    bool room(size_t n, size_t reserve = 0) const { return cap_ - pos_ >= n + reserve; }
    void put(const void *p, size_t n) {
        memcpy(buf_ + pos_, p, n);
        pos_ += n;
    }
    void byte(unsigned char b) { buf_[pos_++] = b; }
    // Where the next byte goes, and the position after bytes written there.
    unsigned char *at() const { return buf_ + pos_; }
    void advance_to(const unsigned char *p) { pos_ = static_cast<size_t>(p - buf_); }
    void be16(uint16_t v) {
        SOCK_store_be16(buf_ + pos_, v);
        pos_ += 2;
    }
    void be32(uint32_t v) {
        SOCK_store_be32(buf_ + pos_, v);
        pos_ += 4;
    }
    void be64(uint64_t v) {
        SOCK_store_be64(buf_ + pos_, v);
        pos_ += 8;
    }

private:
    unsigned char *buf_;
    size_t cap_;
    size_t pos_;
};

enum class CellResult { Ok, NoRoom, Bad };

// One text value, its first len bytes or fewer up to a NUL, escaped; NoRoom
// when it does not fit, Bad when it ends inside a multibyte character of a
// character set whose characters may hold ASCII bytes.
CellResult PutTextValue(Writer &w, const unsigned char *p, size_t len, int ccsc) {
    if (!EmbedsAscii(ccsc)) {
        // One pass: runs of plain bytes copied whole, up to the end or a NUL.
        const unsigned char *end = p + len;
        while (p < end) {
            const unsigned char *q = p;
            while (q < end && !kEscapes.stop[*q]) q++;
            const size_t run = static_cast<size_t>(q - p);
            if (!w.room(run)) return CellResult::NoRoom;
            w.put(p, run);
            if (q == end || *q == 0) break;
            if (!w.room(2)) return CellResult::NoRoom;
            w.byte('\\');
            w.byte(kEscapes.letter[*q]);
            p = q + 1;
        }
        return CellResult::Ok;
    }
    const unsigned char *end = len ? p + strnlen(reinterpret_cast<const char *>(p), len) : p;
    int32_t state = 0;
    for (; p < end; p++) {
        // State 0 after a byte: a character of its own (a byte of a
        // multibyte character never leaves it there).
        state = OB_CS_stat(state, *p, ccsc);
        const unsigned char esc = state == 0 ? kEscapes.letter[*p] : 0;
        if (esc) {
            if (!w.room(2)) return CellResult::NoRoom;
            w.byte('\\');
            w.byte(esc);
        } else {
            if (!w.room(1)) return CellResult::NoRoom;
            w.byte(*p);
        }
    }
    // A value ending inside a character would make the separator after it
    // that character's next byte (the caller drops the row written so far).
    return state > 1 ? CellResult::Bad : CellResult::Ok;
}

// The bytes of a native integer or float of n bytes in network order.
uint64_t NativeValue(const unsigned char *p, size_t n) {
    switch (n) {
        case 2: {
            uint16_t v;
            memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, p, 4);
            return v;
        }
        default: {
            uint64_t v;
            memcpy(&v, p, 8);
            return v;
        }
    }
}

CellResult PutBinaryValue(Writer &w, ub2 type, const ColArray &cell, size_t reserve, const char **why) {
    if (cell.len == -1) {
        if (!w.room(4, reserve)) return CellResult::NoRoom;
        w.be32(0xFFFFFFFFu);
        return CellResult::Ok;
    }
    if (cell.len < 0) {
        *why = "a negative length other than -1 (NULL)";
        return CellResult::Bad;
    }
    size_t n = static_cast<size_t>(cell.len);
    if (n > 0 && !cell.value) {
        *why = "no value for a length above 0";
        return CellResult::Bad;
    }
    // A terminated string's length may be its buffer's: it ends at its NUL.
    if (n > 0 && (type == DP_TYPE_STRING || type == DP_TYPE_CHARZ))
        n = strnlen(reinterpret_cast<const char *>(cell.value), n);
    switch (type) {
        case DP_TYPE_INTEGER:
        case DP_TYPE_FLOAT: {
            const bool ok = type == DP_TYPE_INTEGER ? (n == 2 || n == 4 || n == 8) : (n == 4 || n == 8);
            if (!ok) {
                *why = type == DP_TYPE_INTEGER ? "an integer whose length is not 2, 4 or 8 bytes"
                                               : "a floating-point value whose length is not 4 or 8 bytes";
                return CellResult::Bad;
            }
            if (!w.room(4 + n, reserve)) return CellResult::NoRoom;
            w.be32(static_cast<uint32_t>(n));
            const uint64_t v = NativeValue(cell.value, n);
            if (n == 2)
                w.be16(static_cast<uint16_t>(v));
            else if (n == 4)
                w.be32(static_cast<uint32_t>(v));
            else
                w.be64(v);
            return CellResult::Ok;
        }
        case DP_TYPE_DATE: {
            XALDate d;
            int64_t usecs = 0;
            if (n != 7 || !DP_DecodeDate(cell.value, &d) || tm2timestamp(&d, &usecs) != 0) {
                *why = n != 7 ? "a date whose length is not 7 bytes" : "a date with a field out of its range";
                return CellResult::Bad;
            }
            if (!w.room(12, reserve)) return CellResult::NoRoom;
            w.be32(8);
            w.be64(static_cast<uint64_t>(usecs));
            return CellResult::Ok;
        }
        default:
            if (n > INT32_MAX) {
                *why = "a value longer than 2 GiB";
                return CellResult::Bad;
            }
            if (!w.room(4 + n, reserve)) return CellResult::NoRoom;
            w.be32(static_cast<uint32_t>(n));
            if (n) w.put(cell.value, n);
            return CellResult::Ok;
    }
}

CellResult PutTextCell(Writer &w, const ColArray &cell, int ccsc, const char **why) {
    if (cell.len == -1) {
        if (!w.room(2)) return CellResult::NoRoom;
        w.byte('\\');
        w.byte('N');
        return CellResult::Ok;
    }
    if (cell.len < 0) {
        *why = "a negative length other than -1 (NULL)";
        return CellResult::Bad;
    }
    if (cell.len > 0 && !cell.value) {
        *why = "no value for a length above 0";
        return CellResult::Bad;
    }
    const CellResult res = PutTextValue(w, cell.value, static_cast<size_t>(cell.len), ccsc);
    if (res == CellResult::Bad) *why = "a value ending inside a multibyte character";
    return res;
}

}  // namespace

int date2j(int y, int m, int d) {
    // In 64 bits: the day count of any int year fits, its intermediate sums may not.
    int64_t year = y + 4800;
    int64_t month = m;
    if (month > 2) {
        month += 1;
    } else {
        month += 13;
        year -= 1;
    }
    int64_t julian = year * 365 - 32167;
    julian += year / 4 - year / 100 + year / 400;
    julian += 7834 * month / 256 + d;
    return static_cast<int>(julian);
}

int tm2timestamp(XALDate *tm, int64_t *result) {
    // date2j counts 1 BC as year 0, the library as year -1.
    const int year = tm->XALDateYYYY < 0 ? tm->XALDateYYYY + 1 : tm->XALDateYYYY;
    const int64_t days = static_cast<int64_t>(date2j(year, tm->XALDateMM, tm->XALDateDD)) - kJulianDay2000;
    if (days > INT64_MAX / kUsecsPerDay || days < INT64_MIN / kUsecsPerDay) return -1;
    const int64_t time = (static_cast<int64_t>(tm->XALDateTime.XALTimeHH) * 3600 +
                          static_cast<int64_t>(tm->XALDateTime.XALTimeMI) * 60 + tm->XALDateTime.XALTimeSS) *
                         1000000;
    const int64_t base = days * kUsecsPerDay;
    if (base > INT64_MAX - time) return -1;
    *result = base + time;
    return 0;
}

bool DP_DecodeDate(const unsigned char *p, XALDate *out) {
    const int year = p[0] * 100 + p[1] - 10100;
    const int month = p[2], day = p[3], hour = p[4] - 1, minute = p[5] - 1, second = p[6] - 1;
    // No year 0: 1 BC is year -1.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > DaysOfMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    out->XALDateYYYY = static_cast<sb2>(year);
    out->XALDateMM = static_cast<ub1>(month);
    out->XALDateDD = static_cast<ub1>(day);
    out->XALDateTime.XALTimeHH = static_cast<ub1>(hour);
    out->XALDateTime.XALTimeMI = static_cast<ub1>(minute);
    out->XALDateTime.XALTimeSS = static_cast<ub1>(second);
    return true;
}

DP_NameStatus DP_CopyStatement(const char *table, const std::vector<const char *> &columns, bool binary,
                               int ccsc, bool case_sensitive, std::string *out, size_t *bad) {
    XalObjectName name;
    if (!table || XAL_ParseObjectName(table, strlen(table), ccsc, case_sensitive, &name) != XalNameStatus::Ok)
        return DP_NameStatus::BadTable;
    std::string sql = binary ? "COPY BINARY " : "COPY ";
    if (name.has_schema) sql += XAL_QuoteIdentifier(name.schema.text) + ".";
    sql += XAL_QuoteIdentifier(name.object.text);
    sql += '(';
    for (size_t i = 0; i < columns.size(); i++) {
        XalObjectName col;
        if (!columns[i] ||
            XAL_ParseObjectName(columns[i], strlen(columns[i]), ccsc, case_sensitive, &col) != XalNameStatus::Ok ||
            col.has_schema) {
            *bad = i;
            return DP_NameStatus::BadColumn;
        }
        if (i) sql += ',';
        sql += XAL_QuoteIdentifier(col.object.text);
    }
    sql += ") FROM STDIN";
    *out = std::move(sql);
    return DP_NameStatus::Ok;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Whether a word of 8 bytes holds a byte COPY text escapes or a NUL (all of
// them below 0x0E but the backslash); bytes 1 to 8, 0x0B and 0x0C answer yes
// as well, for the byte-wise path to look at.
inline bool MayNeedEscape64(uint64_t v) {
    const uint64_t below = (v - kOnes * 0x0E) & ~v & kHighs;
    const uint64_t x = v ^ (kOnes * '\\');
    const uint64_t backslash = (x - kOnes) & ~x & kHighs;
    return (below | backslash) != 0;
}
inline bool MayNeedEscape32(uint32_t v) {
    constexpr uint32_t ones = 0x01010101u, highs = 0x80808080u;
    const uint32_t below = (v - ones * 0x0E) & ~v & highs;
    const uint32_t x = v ^ (ones * '\\');
    const uint32_t backslash = (x - ones) & ~x & highs;
    return (below | backslash) != 0;
}

// A text value escaped into out, which has room for twice its length (every
// byte escaped), in a character set whose characters hold no ASCII byte; it
// ends at its length or at a NUL. Returns the end of what was written. Plain
// words are copied whole (the last one overlapping the one before it: its
// bytes are the same), anything else byte by byte.
inline unsigned char *EscapeText(unsigned char *out, const unsigned char *p, size_t len) {
    const unsigned char *const end = p + len;
    if (len >= 8) {
        for (; end - p >= 8; p += 8, out += 8) {
            uint64_t v;
            memcpy(&v, p, 8);
            if (MayNeedEscape64(v)) goto bytewise;
            memcpy(out, &v, 8);
        }
        if (p == end) return out;
        {
            const size_t back = 8 - static_cast<size_t>(end - p);
            uint64_t v;
            memcpy(&v, end - 8, 8);
            if (MayNeedEscape64(v)) goto bytewise;
            memcpy(out - back, &v, 8);
            return out + (8 - back);
        }
    } else if (len >= 4) {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, end - 4, 4);
        if (!MayNeedEscape32(a) && !MayNeedEscape32(b)) {
            memcpy(out, &a, 4);
            memcpy(out + len - 4, &b, 4);
            return out + len;
        }
    }
bytewise:
    while (p < end) {
        const unsigned char c = *p++;
        if (!kEscapes.stop[c]) [[likely]] {
            *out++ = c;
            continue;
        }
        if (c == 0) break;
        *out++ = '\\';
        *out++ = kEscapes.letter[c];
    }
    return out;
}

// Cells of the binary form as the encoder treats them.
enum class BinaryKind : unsigned char { Integer, Float, Date, Terminated, Bytes };

BinaryKind KindOf(ub2 type) {
    switch (type) {
        case DP_TYPE_INTEGER: return BinaryKind::Integer;
        case DP_TYPE_FLOAT: return BinaryKind::Float;
        case DP_TYPE_DATE: return BinaryKind::Date;
        case DP_TYPE_STRING:
        case DP_TYPE_CHARZ: return BinaryKind::Terminated;
        default: return BinaryKind::Bytes;
    }
}

inline void StoreBe16(unsigned char *p, uint16_t v) {
    v = __builtin_bswap16(v);
    memcpy(p, &v, 2);
}
inline void StoreBe32(unsigned char *p, uint32_t v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
inline void StoreBe64(unsigned char *p, uint64_t v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// The day part of the last 7-byte date converted: rows of one load often
// share their day, whose checks and day count are then made once.
struct DayMemo {
    bool set = false;
    unsigned char ymd[4] = {};
    int64_t base = 0;  // microseconds from 2000-01-01 to the day's midnight
};

// The 7-byte date at p as microseconds since 2000; false when a field is out
// of its range or the value does not fit.
bool DateMicros(const unsigned char *p, DayMemo *memo, int64_t *usecs) {
    const int hour = p[4] - 1, minute = p[5] - 1, second = p[6] - 1;
    if (memo->set && memcmp(memo->ymd, p, 4) == 0) {
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
        const int64_t time = (static_cast<int64_t>(hour) * 3600 + minute * 60 + second) * 1000000;
        if (memo->base > INT64_MAX - time) return false;
        *usecs = memo->base + time;
        return true;
    }
    XALDate d;
    if (!DP_DecodeDate(p, &d) || tm2timestamp(&d, usecs) != 0) return false;
    // The midnight of the same day fits wherever the day's later instants do.
    d.XALDateTime.XALTimeHH = d.XALDateTime.XALTimeMI = d.XALDateTime.XALTimeSS = 0;
    if (tm2timestamp(&d, &memo->base) == 0) {
        memcpy(memo->ymd, p, 4);
        memo->set = true;
    }
    return true;
}

// Copies n bytes, without a call for the short values most cells hold.
inline void CopyBytes(unsigned char *out, const unsigned char *in, size_t n) {
    if (n > 16 && n <= 32) {
        uint64_t a[2], b[2];
        memcpy(a, in, 16);
        memcpy(b, in + n - 16, 16);
        memcpy(out, a, 16);
        memcpy(out + n - 16, b, 16);
    } else if (n >= 8 && n <= 16) {
        uint64_t a, b;
        memcpy(&a, in, 8);
        memcpy(&b, in + n - 8, 8);
        memcpy(out, &a, 8);
        memcpy(out + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        memcpy(&a, in, 4);
        memcpy(&b, in + n - 4, 4);
        memcpy(out, &a, 4);
        memcpy(out + n - 4, &b, 4);
    } else if (n > 0 && n < 4) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    } else if (n) {
        memcpy(out, in, n);
    }
}

// One binary value of a known length at out, which has room for its
// largest form: 4 + max(n, 8) bytes. False, with nothing counted as
// written, for a cell the form cannot carry (the checked road says why).
inline bool PutBinaryFast(unsigned char *&out, BinaryKind kind, const ColArray &cell, DayMemo *days) {
    size_t n = static_cast<size_t>(cell.len);
    switch (kind) {
        case BinaryKind::Integer:
        case BinaryKind::Float: {
            const unsigned char *v = cell.value;
            if (n == 8) {
                uint64_t x;
                memcpy(&x, v, 8);
                StoreBe32(out, 8);
                StoreBe64(out + 4, x);
                out += 12;
                return true;
            }
            if (n == 4) {
                uint32_t x;
                memcpy(&x, v, 4);
                StoreBe32(out, 4);
                StoreBe32(out + 4, x);
                out += 8;
                return true;
            }
            if (n == 2 && kind == BinaryKind::Integer) {
                uint16_t x;
                memcpy(&x, v, 2);
                StoreBe32(out, 2);
                StoreBe16(out + 4, x);
                out += 6;
                return true;
            }
            return false;
        }
        case BinaryKind::Date: {
            int64_t usecs = 0;
            if (n != 7 || !DateMicros(cell.value, days, &usecs)) return false;
            StoreBe32(out, 8);
            StoreBe64(out + 4, static_cast<uint64_t>(usecs));
            out += 12;
            return true;
        }
        case BinaryKind::Terminated:
            if (n) n = strnlen(reinterpret_cast<const char *>(cell.value), n);
            [[fallthrough]];
        case BinaryKind::Bytes:
            StoreBe32(out, static_cast<uint32_t>(n));
            CopyBytes(out + 4, cell.value, n);
            out += 4 + n;
            return true;
    }
    return false;
}

}  // namespace

DP_EncodeResult DP_EncodeRows(ub1 input, const ub2 *types, ub2 ncols, const ColArray *cells, ub4 rows, int ccsc,
                              unsigned char *buf, size_t cap, size_t *used) {
    DP_EncodeResult r;
    const size_t start = *used;
    Writer w(buf, cap, start);
    const bool binary = input == DP_INPUT_BINARY;
    if (binary) {
        if (start != 0) {
            r.status = DP_EncodeStatus::NotReset;
            return r;
        }
        if (!w.room(DP_BINARY_HEADER_SIZE + DP_BINARY_TRAILER_SIZE)) {
            r.status = DP_EncodeStatus::RowTooLarge;
            return r;
        }
        w.put(DP_BINARY_SIGNATURE, DP_BINARY_SIGNATURE_SIZE);
        w.be32(0);
        w.be32(0);
    }
    // Text written without a check of each byte (no character of the set
    // holds an ASCII byte) wherever the buffer has room for its worst case.
    const bool plain_text = !binary && !EmbedsAscii(ccsc);
    BinaryKind small_kinds[16];
    std::vector<BinaryKind> many_kinds;
    BinaryKind *kinds = small_kinds;
    if (binary) {
        if (ncols > 16) {
            many_kinds.resize(ncols);
            kinds = many_kinds.data();
        }
        for (ub2 c = 0; c < ncols; c++) kinds[c] = KindOf(types[c]);
    }
    DayMemo days;
    for (ub4 row = 0; row < rows; row++) {
        const size_t row_start = w.pos();
        const ColArray *cell = cells + static_cast<size_t>(row) * ncols;
        CellResult res = CellResult::Ok;
        ub2 col = 0;
        // The usual row is written without a check of each byte: cells of
        // known lengths (or NULL), each with room for its largest form. Any
        // other row is written again from its start on the checked road,
        // cell by cell, which finds what stops it.
        bool usual = false;
        if (binary) {
            unsigned char *out = w.at();
            unsigned char *const limit = buf + cap - DP_BINARY_TRAILER_SIZE;
            if (limit - out >= 2) {
                StoreBe16(out, ncols);
                out += 2;
                ub2 c = 0;
                for (; c < ncols; c++) {
                    const ColArray &v = cell[c];
                    if (v.len == -1 && limit - out >= 4) {
                        StoreBe32(out, 0xFFFFFFFFu);
                        out += 4;
                        continue;
                    }
                    if (v.len < 0 || (v.len > 0 && !v.value) ||
                        static_cast<size_t>(limit - out) < 4 + std::max<size_t>(static_cast<size_t>(v.len), 8) ||
                        !PutBinaryFast(out, kinds[c], v, &days))
                        break;
                }
                if (c == ncols) {
                    w.advance_to(out);
                    usual = true;
                }
            }
        } else if (plain_text) {
            unsigned char *out = w.at();
            unsigned char *const limit = buf + cap;
            ub2 c = 0;
            for (; c < ncols; c++) {
                const ColArray &v = cell[c];
                // The value escaped whole, the separator before it and the
                // line feed after the row (in 64 bits: twice the largest
                // length wraps a 32-bit size_t).
                if (v.len < -1 || (v.len > 0 && !v.value) ||
                    static_cast<uint64_t>(limit - out) < 2 * static_cast<uint64_t>(v.len < 0 ? 1 : v.len) + 2)
                    break;
                if (c) *out++ = '\t';
                if (v.len == -1) {
                    out[0] = '\\';
                    out[1] = 'N';
                    out += 2;
                } else {
                    out = EscapeText(out, v.value, static_cast<size_t>(v.len));
                }
            }
            if (c == ncols) {
                *out++ = '\n';
                w.advance_to(out);
                usual = true;
            }
        }
        if (!usual) {
            if (binary) {
                if (!w.room(2, DP_BINARY_TRAILER_SIZE))
                    res = CellResult::NoRoom;
                else
                    w.be16(ncols);
                for (; res == CellResult::Ok && col < ncols; col++) {
                    res = PutBinaryValue(w, types[col], cell[col], DP_BINARY_TRAILER_SIZE, &r.why);
                    if (res != CellResult::Ok) break;
                }
            } else {
                for (; res == CellResult::Ok && col < ncols; col++) {
                    if (col) {
                        if (!w.room(1)) {
                            res = CellResult::NoRoom;
                            break;
                        }
                        w.byte('\t');
                    }
                    res = PutTextCell(w, cell[col], ccsc, &r.why);
                    if (res != CellResult::Ok) break;
                }
                // Every row ends with its line feed: a last row that is one
                // empty value would otherwise be no row at all.
                if (res == CellResult::Ok) {
                    if (w.room(1))
                        w.byte('\n');
                    else
                        res = CellResult::NoRoom;
                }
            }
        }
        if (res != CellResult::Ok) {
            w.rewind(row_start);
            if (res == CellResult::Bad) {
                r.status = DP_EncodeStatus::BadCell;
                r.bad_row = row;
                r.bad_col = static_cast<ub2>(col);
            } else {
                // A row that does not fit a buffer holding nothing else never will.
                const size_t empty = binary ? DP_BINARY_HEADER_SIZE : 0;
                r.status = row_start == empty ? DP_EncodeStatus::RowTooLarge : DP_EncodeStatus::Full;
            }
            break;
        }
        r.rows++;
    }
    if (binary) {
        if (r.status == DP_EncodeStatus::RowTooLarge && r.rows == 0) {
            *used = 0;
            return r;
        }
        w.be16(0xFFFFu);
    }
    *used = w.pos();
    return r;
}

bool DP_ParseCopyInResponse(const uint8_t *body, uint32_t len) {
    // The overall format and each column's are 0 (text) or 1 (binary); the
    // column count is an int16.
    if (len < 3 || body[0] > 1) return false;
    const int16_t n = static_cast<int16_t>(SOCK_load_be16(body + 1));
    if (n < 0 || len != 3 + 2 * static_cast<uint32_t>(n)) return false;
    for (int16_t i = 0; i < n; i++)
        if (SOCK_load_be16(body + 3 + 2 * i) > 1) return false;
    return true;
}

bool DP_ParseCopyTag(const uint8_t *body, uint32_t len, uint64_t *rows) {
    const auto *text = reinterpret_cast<const char *>(body);
    const size_t n = strnlen(text, len);
    if (n == len || n < 6 || memcmp(text, "COPY ", 5) != 0) return false;
    uint64_t v = 0;
    for (size_t i = 5; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *rows = v;
    return true;
}
