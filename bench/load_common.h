// What the roads of the load benchmark share: the settings, the result of
// one attempt, and the values of row g as the application makes them (the
// same for every road). Kept apart from libpq's header and from the library's
// internal one, which both name an Oid.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"

namespace loadbench {

using bench::Meter;

constexpr int kCols = 9;
constexpr char kTable[] = "bench_load";
constexpr const char *kColumnNames[kCols] = {"id", "n", "amount", "ratio", "label", "code", "day", "at", "flag"};
// Room for one value in either form (a label of a 20-digit row number).
constexpr size_t kValueRoom = 40;
// Largest row of either form: every value at its room, escaped (doubled),
// with its separator or length word.
constexpr size_t kMaxRow = 2 + kCols * (2 * kValueRoom + 4);

enum Form { kText, kBinary };

struct LoadSettings {
    std::string host, port, front_port, db, user, password;
    int64_t rows = 1000000;
    int64_t small_rows = 100000;  // the second row count, for memory
    int reps = 3;
    std::vector<uint32_t> buffers = {64u << 10, 1u << 20};
    bool via_front = false;   // every road through the server front
    bool per_buffer = false;  // the libpq roads of a COPY per buffer too

    const std::string &road_port() const { return via_front ? front_port : port; }
};

struct Result {
    bool ok = false;
    double seconds = 0, cpu = 0, sys = 0;
    int64_t rss = 0;
    int64_t rows = 0;    // rows the server reported loaded
    int64_t copies = 0;  // COPY exchanges
    char error[256] = {0};
};

inline void stop(const Meter &m, Result *o) {
    bench::Outcome out;
    m.stop(&out);
    o->seconds = out.seconds;
    o->cpu = out.cpu_seconds;
    o->sys = out.sys_seconds;
    o->rss = out.rss_delta;
    o->ok = !o->error[0];
}

// ---------------------------------------------------------------------------
// The values of row g, as the application makes them.

struct Civil {
    int y, m, d;
};
// Days since 2000-01-01 to the civil date (proleptic Gregorian).
inline Civil civil_from_days(int64_t days2000) {
    const int64_t z = days2000 + 10957 + 719468;  // days since 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

inline int64_t row_n(int64_t g) { return (g * 7919) % 1000003; }
inline int64_t row_cents(int64_t g) { return (g * 31) % 100000000; }
inline double row_ratio(int64_t g) { return static_cast<double>(g) / 7.0; }
inline int64_t row_day(int64_t g) { return g % 10000; }  // days after 2000-01-01
inline int64_t row_seconds(int64_t g) { return g; }      // seconds after 2000-01-01 00:00:00
inline bool row_flag(int64_t g) { return g % 3 == 0; }

inline char *put_digits(char *p, int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    return p + width;
}
inline char *put_int(char *p, int64_t v) { return std::to_chars(p, p + 20, v).ptr; }
inline char *put_date(char *p, const Civil &c) {
    p = put_digits(p, c.y, 4);
    *p++ = '-';
    p = put_digits(p, c.m, 2);
    *p++ = '-';
    return put_digits(p, c.d, 2);
}
inline char *put_label(char *p, int64_t g) {
    memcpy(p, "label number ", 13);
    return put_int(p + 13, g);
}
inline char *put_code(char *p, int64_t g) {
    p[0] = 'C';
    p[1] = '-';
    return put_int(p + 2, g % 9973);
}

// The values of a row as COPY text shows them.
struct TextRow {
    char v[kCols][kValueRoom];
    uint32_t len[kCols];
};

inline void make_text_row(int64_t g, TextRow *r) {
    auto set = [&](int c, char *end) { r->len[c] = static_cast<uint32_t>(end - r->v[c]); };
    set(0, put_int(r->v[0], g));
    set(1, put_int(r->v[1], row_n(g)));
    {
        const int64_t cents = row_cents(g);
        char *p = put_int(r->v[2], cents / 100);
        *p++ = '.';
        set(2, put_digits(p, cents % 100, 2));
    }
    set(3, std::to_chars(r->v[3], r->v[3] + kValueRoom, row_ratio(g)).ptr);
    set(4, put_label(r->v[4], g));
    set(5, put_code(r->v[5], g));
    set(6, put_date(r->v[6], civil_from_days(row_day(g))));
    {
        const int64_t s = row_seconds(g);
        char *p = put_date(r->v[7], civil_from_days(s / 86400));
        const int64_t t = s % 86400;
        *p++ = ' ';
        p = put_digits(p, t / 3600, 2);
        *p++ = ':';
        p = put_digits(p, t / 60 % 60, 2);
        *p++ = ':';
        set(7, put_digits(p, t % 60, 2));
    }
    r->v[8][0] = row_flag(g) ? 't' : 'f';
    r->len[8] = 1;
}

inline void store_be16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void store_be32(unsigned char *p, uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
inline void store_be64(unsigned char *p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// numeric(12,2) of `cents` hundredths in PostgreSQL's binary form: digit
// count, weight, sign, display scale, base-10000 digits (no leading or
// trailing zero digits). Returns its length.
inline size_t numeric_binary(int64_t cents, unsigned char *out) {
    uint16_t digits[4];
    int nd = 0;
    for (int64_t v = cents * 100; v > 0; v /= 10000) digits[nd++] = static_cast<uint16_t>(v % 10000);
    // digits[] is least significant first; the last one is the 1e-4 place.
    const int weight = nd > 0 ? nd - 2 : 0;
    int low = 0;
    while (low < nd && digits[low] == 0) ++low;
    const int n = nd - low;
    store_be16(out, static_cast<uint16_t>(n));
    store_be16(out + 2, static_cast<uint16_t>(static_cast<int16_t>(weight)));
    store_be16(out + 4, 0);  // positive
    store_be16(out + 6, 2);  // display scale
    for (int i = 0; i < n; ++i) store_be16(out + 8 + 2 * i, digits[nd - 1 - i]);
    return 8 + 2 * static_cast<size_t>(n);
}

// The values of a row as the call interface's binary form takes them: native
// integers and doubles (SQLT_INT, SQLT_FLT), the timestamp as a 7-byte date
// (SQLT_DAT), and the bytes PostgreSQL's binary form has for the numeric,
// the date (days since 2000-01-01, big-endian) and the bool (SQLT_BIN); the
// strings as bytes (SQLT_CHR).
struct NativeRow {
    int64_t id;
    int32_t n;
    double ratio;
    unsigned char amount[16];
    unsigned char day[4];
    unsigned char at[7];
    unsigned char flag;
    char label[34];  // "label number " and up to 20 digits
    char code[8];    // "C-" and up to 4 digits
    uint8_t amount_len, label_len, code_len;
};

inline void make_native_row(int64_t g, NativeRow *r) {
    r->id = g;
    r->n = static_cast<int32_t>(row_n(g));
    r->ratio = row_ratio(g);
    r->amount_len = static_cast<uint8_t>(numeric_binary(row_cents(g), r->amount));
    store_be32(r->day, static_cast<uint32_t>(row_day(g)));
    const int64_t s = row_seconds(g);
    const Civil c = civil_from_days(s / 86400);
    const int64_t t = s % 86400;
    const int y = c.y + 10100;
    const unsigned char at[7] = {static_cast<unsigned char>(y / 100), static_cast<unsigned char>(y % 100),
                                 static_cast<unsigned char>(c.m),     static_cast<unsigned char>(c.d),
                                 static_cast<unsigned char>(t / 3600 + 1), static_cast<unsigned char>(t / 60 % 60 + 1),
                                 static_cast<unsigned char>(t % 60 + 1)};
    memcpy(r->at, at, 7);
    r->flag = row_flag(g) ? 1 : 0;
    r->label_len = static_cast<uint8_t>(put_label(r->label, g) - r->label);
    r->code_len = static_cast<uint8_t>(put_code(r->code, g) - r->code);
}

// The call-interface road (load_xal.cpp).
void run_xal(const LoadSettings &s, Form form, uint32_t buffer, int64_t rows, Result *o);
// The rows its column array holds with streams of `buffer` bytes: what one
// conversion, and so one binary stream, carries.
int64_t xal_array_rows(Form form, uint32_t buffer, int64_t rows);

}  // namespace loadbench
