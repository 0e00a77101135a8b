// What the roads of the fetch benchmark share: the settings, the row every
// road fills, the checksum of the values read, and the clock and memory
// meter of one attempt. Kept apart from the engine's headers and from
// libpq's, which both name an Oid.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "connection/odbc.h"
#include "convert/sqltypes.h"

struct ConnectionClass;

namespace bench {

constexpr int kColumns = 9;
constexpr size_t kNumericRoom = 24;  // numeric(12,2) text and its terminator
constexpr size_t kTextRoom = 64;
// The large-object roads: rows of this many bytes, each byte the row's id
// modulo 256, into this table (emptied, with its objects, before each road).
constexpr int kLobBytes = 4096;
constexpr char kLobTable[] = "bench_lobs";
constexpr char kLobEmpty[] = "select lo_unlink(b::oid) from bench_lobs; truncate bench_lobs";
// What the server stores after a road: rows, bytes, and whether every value
// is its row's.
constexpr char kLobCheck[] =
    "select count(*), coalesce(sum(length(lo_get(b))), 0), "
    "coalesce(bool_and(lo_get(b) = decode(repeat(lpad(to_hex(id % 256), 2, '0'), 4096), 'hex')), true) "
    "from bench_lobs";

// The roads of one large value: a row of bench_big (id 1) whose BLOB ("B") or
// CLOB ("C") is written and read back in pieces of this size. The row and its
// objects are made again before each attempt, outside the clock.
constexpr uint32_t kBigPiece = 1 << 20;
constexpr const char *kBigReset[] = {
    "select lo_unlink(\"B\"::oid), lo_unlink(\"C\"::oid) from bench_big", "truncate bench_big",
    "insert into bench_big (id, \"B\", \"C\") values (1, lo_create(0), lo_create(0))"};

const char *const kQuery =
    "select id, n, amount, ratio, label, code, day, at, flag from bench_rows";

// The single-row query of the prepared-execute roads, with its parameter in
// each interface's own notation.
const char *const kKeyQueryXal =
    "select id, n, amount, ratio, label, code, day, at, flag from bench_rows where id = :1";
const char *const kKeyQueryPq =
    "select id, n, amount, ratio, label, code, day, at, flag from bench_rows where id = $1";

struct Settings {
    std::string host, port, db, user, password;
    int64_t rows = 1000000;
    int reps = 3;
    int fetch = 10000;     // rows a server-cursor FETCH asks for
    int rowset = 1000;     // rows one MY_ExtendedFetch or XALStmtFetch delivers
    int executes = 10000;  // executes of the prepared single-row query
    int lob_rows = 10000;  // rows of the large-object insert roads
    int lob_mib = 64;      // size of the large value, in pieces of kBigPiece
    int logons = 200;      // logons (and logoffs) of the logon roads
    // The server front's port: the large-object roads go through it, as the
    // library announces the server's own BLOB type for their parameter; so do
    // the compressed roads and their uncompressed peer.
    std::string lob_port;
    // The front's profile (application name) that answers the compression
    // request and records nothing; every road through the front for the
    // compression figures connects with it.
    std::string compress_app = "bench-compress";
    long front_pid = 0;  // the front's process, for its CPU time (0: unknown)
    // The peer the compressed roads and their uncompressed peer go through:
    // the front (its port and process), or with --peer relay the native
    // compressing relay (bench/compress_relay.cpp) in front of the server.
    std::string compress_port;
    long compress_pid = 0;
    bool relay = false;
};

// How a road reaches the server: straight over TLS (the library's SSLMode=1,
// libpq's sslmode=require: encrypted, the certificate not verified), or
// through the server front with plain or compressed framing (level 1 to 9,
// scrambled or not). The default is plain TCP straight to the server.
struct Transport {
    bool tls = false;
    bool via_front = false;
    int compress_level = 0;  // 0: plain framing
    bool scrambled = false;
};

// The key of the k-th prepared execute: every road reads the same rows.
inline int64_t execute_key(const Settings &s, int k) { return 1 + (int64_t(k) * 7919 + 13) % s.rows; }

// One row as the application holds it, with the engine's length words.
struct Row {
    int64_t id;
    int32_t n;
    char amount[kNumericRoom];
    double ratio;
    char label[kTextRoom];
    char code[kTextRoom];
    DATE_STRUCT day;
    TIMESTAMP_STRUCT at;
    unsigned char flag;
    SQLLEN len[kColumns];
};

// Fold of every value: a hash of each row (NULL hashes as a marker), the
// rows summed, so the order the server sends them in does not matter.
struct Checksum {
    uint64_t h = 0;
    uint64_t cur = 0;
    void mix(uint64_t v) {
        cur ^= v;
        cur *= 1099511628211ULL;
    }
    void mix_text(const char *s) {
        for (; *s; ++s) mix(static_cast<unsigned char>(*s));
        mix(0xfe);
    }
    void row(const Row &r) {
        cur = 1469598103934665603ULL;
        row_values(r);
        h += cur;
    }
    void row_values(const Row &r) {
        auto is_null = [&](int c) {
            if (r.len[c] == SQL_NULL_DATA) {
                mix(0xdead);
                return true;
            }
            return false;
        };
        if (!is_null(0)) mix(static_cast<uint64_t>(r.id));
        if (!is_null(1)) mix(static_cast<uint32_t>(r.n));
        if (!is_null(2)) mix_text(r.amount);
        if (!is_null(3)) {
            uint64_t bits;
            memcpy(&bits, &r.ratio, sizeof bits);
            mix(bits);
        }
        if (!is_null(4)) mix_text(r.label);
        if (!is_null(5)) mix_text(r.code);
        if (!is_null(6)) mix((uint64_t(uint16_t(r.day.year)) << 32) | (r.day.month << 8) | r.day.day);
        if (!is_null(7)) {
            mix((uint64_t(uint16_t(r.at.year)) << 32) | (r.at.month << 8) | r.at.day);
            mix((uint64_t(r.at.hour) << 32) | (r.at.minute << 8) | r.at.second);
            mix(r.at.fraction);
        }
        if (!is_null(8)) mix(r.flag);
    }
};

// The row of the typed roads: every value in the type its define asks for
// (the numeric and the double as doubles, the bool as a 4-byte integer, the
// strings, the date and the timestamp as text), with the same length words.
constexpr size_t kDateRoom = 16;       // "YYYY-MM-DD" and its terminator
constexpr size_t kTimestampRoom = 32;  // "YYYY-MM-DD HH:MM:SS.ffffff" and its terminator
struct TypedRow {
    int64_t id;
    int32_t n;
    double amount;
    double ratio;
    char label[kTextRoom];
    char code[kTextRoom];
    char day[kDateRoom];
    char at[kTimestampRoom];
    int32_t flag;
    SQLLEN len[kColumns];
};

inline uint64_t double_bits(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The same fold for a typed row.
struct TypedChecksum : Checksum {
    void row(const TypedRow &r) {
        cur = 1469598103934665603ULL;
        const uint64_t v[kColumns] = {static_cast<uint64_t>(r.id), static_cast<uint32_t>(r.n),
                                      double_bits(r.amount), double_bits(r.ratio), 0, 0, 0, 0,
                                      static_cast<uint32_t>(r.flag)};
        const char *t[kColumns] = {nullptr, nullptr, nullptr, nullptr, r.label, r.code, r.day, r.at, nullptr};
        for (int c = 0; c < kColumns; ++c) {
            if (r.len[c] == SQL_NULL_DATA) mix(0xdead);
            else if (t[c]) mix_text(t[c]);
            else mix(v[c]);
        }
        h += cur;
    }
};

// Text values as the server writes them, parsed as an application would.
template <class T>
T parse_int(const char *s, int len) {
    T v = 0;
    std::from_chars(s, s + len, v);
    return v;
}

inline void copy_text(char *dst, size_t room, const char *s, int len, SQLLEN *out_len) {
    const size_t n = std::min(static_cast<size_t>(len), room - 1);
    memcpy(dst, s, n);
    dst[n] = '\0';
    *out_len = len;
}

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS[.ffffff]" (DateStyle ISO).
inline void parse_date(const char *s, DATE_STRUCT *d) {
    d->year = parse_int<int16_t>(s, 4);
    d->month = parse_int<uint16_t>(s + 5, 2);
    d->day = parse_int<uint16_t>(s + 8, 2);
}

inline void parse_timestamp(const char *s, int len, TIMESTAMP_STRUCT *t) {
    DATE_STRUCT d;
    parse_date(s, &d);
    t->year = d.year;
    t->month = d.month;
    t->day = d.day;
    t->hour = parse_int<uint16_t>(s + 11, 2);
    t->minute = parse_int<uint16_t>(s + 14, 2);
    t->second = parse_int<uint16_t>(s + 17, 2);
    uint32_t frac = 0;
    int digits = 0;
    if (len > 20 && s[19] == '.') {
        for (int i = 20; i < len && digits < 9; ++i, ++digits) frac = frac * 10 + uint32_t(s[i] - '0');
    }
    for (; digits < 9; ++digits) frac *= 10;
    t->fraction = frac;
}

// The large value, piece by piece: every piece the same pattern (any byte
// for a BLOB, lower-case letters for a CLOB) stamped with its number, so
// that a piece out of place changes the checksum.
class BigValue {
public:
    explicit BigValue(bool clob) : piece_(new char[kBigPiece]) {
        for (uint32_t i = 0; i < kBigPiece; ++i) {
            const uint32_t v = i * 7 + (i >> 8);
            piece_[i] = clob ? static_cast<char>('a' + v % 26) : static_cast<char>(v & 0xff);
        }
        clob_ = clob;
    }
    ~BigValue() { delete[] piece_; }
    BigValue(const BigValue &) = delete;
    BigValue &operator=(const BigValue &) = delete;
    // Piece k (from 0) of the value.
    char *piece(uint32_t k) {
        for (int d = 7; d >= 0; --d, k >>= 4) {
            const uint32_t x = k & 15;
            piece_[d] = clob_ ? static_cast<char>(x < 10 ? '0' + x : 'a' + x - 10) : static_cast<char>(x);
        }
        return piece_;
    }

private:
    char *piece_;
    bool clob_ = false;
};

// Folds bytes read, in order, into h (8 bytes at a time; the roads read in
// pieces of kBigPiece, so the words fall alike).
inline uint64_t fold_bytes(uint64_t h, const char *p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ULL;
    }
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
    return h;
}

// The checksum of the whole value as the roads must read it back.
inline uint64_t big_value_checksum(const Settings &s, bool clob) {
    BigValue v(clob);
    uint64_t h = 1469598103934665603ULL;
    for (int k = 0; k < s.lob_mib; ++k) h = fold_bytes(h, v.piece(static_cast<uint32_t>(k)), kBigPiece);
    return h;
}

struct Outcome {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;  // user + system time of the client process
    double sys_seconds = 0;  // of which system time (page faults, socket reads)
    int64_t rss_delta = 0;  // bytes
    int64_t rss_write = 0;  // bytes: the peak of the large-value roads' write, before their read
    // Bytes the client's TCP sockets received and sent (acknowledged) while
    // the clock ran: what crossed the wire, TLS records or frames included.
    int64_t wire_in = 0;
    int64_t wire_out = 0;
    // The server front's CPU time (user + system) over the whole attempt,
    // connecting included, for the roads through it: read by the parent.
    double front_cpu = 0;
    // The TLS protocol and cipher the road's session used ("" in clear).
    char tls[64] = {0};
    int64_t rows = 0;
    uint64_t checksum = 0;
    char error[256] = {0};
};

// The value of the environment variable name, fallback when unset or empty.
inline const char *env_or(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

// The middle value of v (the upper one of an even count); 0 when v is empty.
template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

inline int64_t proc_status_kb(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int64_t kb = -1;
    const size_t klen = strlen(key);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, key, klen) == 0 && line[klen] == ':') {
            kb = strtoll(line + klen + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

// The bytes received and sent (acknowledged by the peer) so far by the TCP
// sockets this process holds, from the kernel's counters (wire.cpp).
void wire_bytes(int64_t *in, int64_t *out);

inline bool reset_peak_rss() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

// Starts the clock and the memory mark; stop() fills the outcome.
class Meter {
public:
    void start() {
        reset_peak_rss();
        base_kb_ = proc_status_kb("VmRSS");
        wire_bytes(&in0_, &out0_);
        cpu0_ = cpu_now(&sys0_);
        t0_ = std::chrono::steady_clock::now();
    }
    void stop(Outcome *o) const {
        const auto t1 = std::chrono::steady_clock::now();
        o->seconds = std::chrono::duration<double>(t1 - t0_).count();
        double sys = 0;
        o->cpu_seconds = cpu_now(&sys) - cpu0_;
        o->sys_seconds = sys - sys0_;
        o->rss_delta = peak_so_far();
        int64_t in = 0, out = 0;
        wire_bytes(&in, &out);
        o->wire_in = in - in0_;
        o->wire_out = out - out0_;
    }
    // Peak RSS delta since start(), in bytes.
    int64_t peak_so_far() const { return (proc_status_kb("VmHWM") - base_kb_) * 1024; }

private:
    static double cpu_now(double *sys) {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        *sys = double(ru.ru_stime.tv_sec) + double(ru.ru_stime.tv_usec) / 1e6;
        return double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) / 1e6 + *sys;
    }
    double cpu0_ = 0, sys0_ = 0;
    int64_t base_kb_ = 0;
    int64_t in0_ = 0, out0_ = 0;
    std::chrono::steady_clock::time_point t0_;
};

// The libpq roads (pq_roads.cpp); the whole result and single-row mode
// straight to the server, in clear or over TLS.
void run_pq_whole(const Settings &s, const Transport &t, Outcome *o);
void run_pq_single_row(const Settings &s, const Transport &t, Outcome *o);
void run_pq_prepared(const Settings &s, Outcome *o);
// The typed roads' peers: the whole result by PQexec, and PQexecPrepared of
// the single-row query, each value parsed into a TypedRow.
void run_pq_typed_whole(const Settings &s, Outcome *o);
void run_pq_typed_prepared(const Settings &s, Outcome *o);
// lob_rows rows of a 4 KiB BLOB each, a transaction per row: lo_creat,
// lo_open, lo_write, lo_close and the INSERT naming the object.
void run_pq_lob_rows(const Settings &s, Outcome *o);

// The TLS protocol and cipher of an engine connection's session into o->tls
// (xal_roads.cpp).
void note_tls(const ConnectionClass *conn, Outcome *o);

// The call-interface roads (xal_roads.cpp): the whole result fetched into
// arrays of defines, dates and timestamps as text or into descriptors, with
// the default settings or a server cursor, over the given transport; and the
// prepared single-row query.
void run_xal_fetch(const Settings &s, bool declare_fetch, bool descriptors, const Transport &t, Outcome *o);
void run_xal_prepared(const Settings &s, Outcome *o);
// The typed roads: the whole result fetched into typed defines (bigint and
// int into SQLT_INT, numeric and float8 into SQLT_FLT, the strings, date and
// timestamp into SQLT_STR, bool into a 4-byte SQLT_INT), and the prepared
// single-row query into the same defines.
void run_xal_typed_fetch(const Settings &s, Outcome *o);
void run_xal_typed_prepared(const Settings &s, Outcome *o);
// The same rows inserted by one prepared INSERT whose BLOB is bound at
// execution, its value given by an input callback in one piece.
void run_xal_lob_rows(const Settings &s, Outcome *o);

// One large value (Settings::lob_mib MiB) written into the row's BLOB or
// CLOB and read back, in pieces of kBigPiece: libpq through lo_creat,
// lo_open, lo_write, lo_close and an UPDATE naming the object, then lo_open
// and lo_read; the call interface through a locator of a FOR UPDATE fetch
// written piecewise (FIRST, NEXT..., LAST; the write stores the value back
// into the row), then a locator of a new fetch read piecewise.
void run_pq_big_lob(const Settings &s, bool clob, Outcome *o);
void run_xal_big_lob(const Settings &s, bool clob, Outcome *o);

// Settings::logons sessions opened and closed, straight to the server with
// the MD5 user: libpq's PQconnectdbParams and PQfinish, the call
// interface's XALLogon and XALLogoff (logon_roads.cpp).
void run_pq_logon(const Settings &s, Outcome *o);
void run_xal_logon(const Settings &s, Outcome *o);

}  // namespace bench
