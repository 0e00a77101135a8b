// Loads one 9-column table of many rows through the call interface's direct
// path and through libpq's COPY FROM STDIN, in the same run against the same
// server, and prints how long each took, the client's CPU time and its peak
// memory, with the ratios of the library to libpq.
//
// The rows (bigint, int, numeric(12,2), float8, text, varchar, date,
// timestamp, bool) are made by the application from their row number while
// it loads them, a batch at a time, the same way for both: no road holds
// more than one batch, so memory must not grow with the row count (the
// program shows it with a second, smaller row count).
//
// Roads, for each stream form and each buffer size:
//   libpq: one COPY ... FROM STDIN; the application writes the rows into a
//     buffer of that size in the form's bytes (text: values escaped as COPY
//     text requires; binary: PostgreSQL's binary COPY, header and trailer
//     included) and hands every full buffer to PQputCopyData, then
//     PQputCopyEnd and the result;
//   libpq, COPY per buffer (with --per-buffer): the exchange the direct path
//     makes, every full buffer one whole COPY (in the binary form a whole
//     binary COPY file), all of them in one transaction (BEGIN ... COMMIT),
//     to show what the round trip of each stream costs apart from the
//     library;
//   call interface: a direct-path context with a stream buffer of that size;
//     the application fills the column array (XALDirPathColArrayEntrySet of
//     every cell, pointing into its batch of values), converts it
//     (XALDirPathColArrayToStream), loads every full stream
//     (XALDirPathLoadStream, XALDirPathStreamReset) and finishes
//     (XALDirPathFinish commits).
// The table is truncated before every attempt (outside the clock) and read
// back after it: the count and a hash of every row's text must agree across
// all roads.
//
// Both forms go straight to the server for both peers. The library's binary
// stream carries the server's own signature, which PostgreSQL refuses and
// which the test server's front rewrites into PostgreSQL's: here the
// application rewrites those 11 bytes in the stream buffer before each load
// instead, so that the front's relaying (in Python) is not what is measured.
// With --via-front every road goes through the front and the stream is left
// as it is.
//
// Time runs from creating the load's handles (or libpq's COPY) to the
// commit's answer; connecting is outside it. CPU is user + system time of
// the attempt's process. Memory is the peak resident set less the resident
// set before the load, every attempt in a process of its own.
//
// The server comes from the environment bench/load.sh exports:
// OMBRIX_TEST_HOST, OMBRIX_TEST_PORT, OMBRIX_FRONT_PORT, OMBRIX_TEST_DB,
// OMBRIX_TEST_USER_MD5, OMBRIX_TEST_PASSWORD_MD5.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>

#include "load_common.h"
#include "isolated.h"

using namespace loadbench;
using bench::env_or;
using bench::median;

namespace {

// ---------------------------------------------------------------------------
// libpq: one COPY, the application's buffer handed over whenever it is full.

PGconn *pq_connect(const LoadSettings &s, const std::string &port, char *error, size_t room) {
    // The test server offers TLS; these figures are of the plain road.
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char *vals[] = {s.host.c_str(), port.c_str(), s.db.c_str(), s.user.c_str(), s.password.c_str(), "disable", nullptr};
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        snprintf(error, room, "libpq connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    return c;
}

// A text value escaped as COPY text requires.
unsigned char *put_escaped(unsigned char *p, const char *v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char ch = v[i];
        switch (ch) {
            case '\\': *p++ = '\\'; *p++ = '\\'; break;
            case '\t': *p++ = '\\'; *p++ = 't'; break;
            case '\n': *p++ = '\\'; *p++ = 'n'; break;
            case '\r': *p++ = '\\'; *p++ = 'r'; break;
            default: *p++ = static_cast<unsigned char>(ch);
        }
    }
    return p;
}

// PostgreSQL's binary row of row g.
unsigned char *put_binary_row(unsigned char *p, int64_t g) {
    store_be16(p, kCols);
    p += 2;
    auto field = [&](uint32_t len) {
        store_be32(p, len);
        p += 4;
    };
    field(8);
    store_be64(p, static_cast<uint64_t>(g));
    p += 8;
    field(4);
    store_be32(p, static_cast<uint32_t>(row_n(g)));
    p += 4;
    unsigned char num[16];
    const size_t nlen = numeric_binary(row_cents(g), num);
    field(static_cast<uint32_t>(nlen));
    memcpy(p, num, nlen);
    p += nlen;
    field(8);
    const double ratio = row_ratio(g);
    uint64_t bits;
    memcpy(&bits, &ratio, 8);
    store_be64(p, bits);
    p += 8;
    char text[kValueRoom];
    size_t n = static_cast<size_t>(put_label(text, g) - text);
    field(static_cast<uint32_t>(n));
    memcpy(p, text, n);
    p += n;
    n = static_cast<size_t>(put_code(text, g) - text);
    field(static_cast<uint32_t>(n));
    memcpy(p, text, n);
    p += n;
    field(4);
    store_be32(p, static_cast<uint32_t>(row_day(g)));
    p += 4;
    field(8);
    store_be64(p, static_cast<uint64_t>(row_seconds(g)) * 1000000u);
    p += 8;
    field(1);
    *p++ = row_flag(g) ? 1 : 0;
    return p;
}

// One COPY for all rows, the buffer handed to PQputCopyData whenever it is
// full; or (per_buffer) the exchange the direct path makes: every buffer one
// whole COPY (a whole binary COPY file), all of them in one transaction. A
// binary stream of the direct path carries the rows of one column array,
// fewer than its buffer holds: here too a binary COPY then ends after as many
// rows.
void run_pq(const LoadSettings &s, Form form, uint32_t buffer, int64_t rows, bool per_buffer, Result *o) {
    PGconn *c = pq_connect(s, s.road_port(), o->error, sizeof o->error);
    if (!c) return;
    std::string sql = std::string("COPY ") + kTable + " (";
    for (int i = 0; i < kCols; ++i) sql += std::string(i ? ", " : "") + kColumnNames[i];
    sql += form == kBinary ? ") FROM STDIN (FORMAT binary)" : ") FROM STDIN";
    const bool binary = form == kBinary;

    Meter m;
    m.start();
    std::vector<unsigned char> buf(std::max<size_t>(buffer, kMaxRow + 32));
    unsigned char *const begin = buf.data();
    unsigned char *const end = begin + buffer;
    unsigned char *p = begin;
    auto fail = [&](const char *what) {
        if (!o->error[0]) snprintf(o->error, sizeof o->error, "libpq %s: %s", what, PQerrorMessage(c));
        return false;
    };
    auto command = [&](const char *text, ExecStatusType want) {
        PGresult *res = PQexec(c, text);
        const bool good = PQresultStatus(res) == want;
        PQclear(res);
        return good || fail(text);
    };
    auto header = [&]() {
        if (!binary) return;
        memcpy(p, "PGCOPY\n\377\r\n\0", 11);
        store_be32(p + 11, 0);
        store_be32(p + 15, 0);
        p += 19;
    };
    auto trailer = [&]() {
        if (!binary) return;
        store_be16(p, 0xFFFF);
        p += 2;
    };
    auto hand_over = [&]() {
        const bool good =
            p == begin || PQputCopyData(c, reinterpret_cast<const char *>(begin), static_cast<int>(p - begin)) == 1;
        p = begin;
        return good || fail("copy data");
    };
    auto start_copy = [&]() {
        o->copies++;
        return command(sql.c_str(), PGRES_COPY_IN);
    };
    auto end_copy = [&]() {
        if (PQputCopyEnd(c, nullptr) != 1) return fail("copy end");
        while (PGresult *res = PQgetResult(c)) {
            if (PQresultStatus(res) != PGRES_COMMAND_OK)
                fail("COPY");
            else
                o->rows += strtoll(PQcmdTuples(res), nullptr, 10);
            PQclear(res);
        }
        return !o->error[0];
    };

    bool good = (!per_buffer || command("BEGIN", PGRES_COMMAND_OK)) && start_copy();
    if (good) header();
    TextRow tr;
    const int64_t rows_per_copy = per_buffer && binary ? xal_array_rows(form, buffer, rows) : rows;
    int64_t in_copy = 0;
    for (int64_t g = 1; g <= rows && good; ++g, ++in_copy) {
        if (static_cast<size_t>(end - p) < kMaxRow + 2 || in_copy == rows_per_copy) {
            in_copy = 0;
            if (per_buffer) {
                trailer();
                good = hand_over() && end_copy() && start_copy();
                header();
            } else {
                good = hand_over();
            }
        }
        if (binary) {
            p = put_binary_row(p, g);
            continue;
        }
        make_text_row(g, &tr);
        for (int col = 0; col < kCols; ++col) {
            if (col) *p++ = '\t';
            // Only the strings can hold a byte COPY text gives a meaning to.
            if (col == 4 || col == 5)
                p = put_escaped(p, tr.v[col], tr.len[col]);
            else {
                memcpy(p, tr.v[col], tr.len[col]);
                p += tr.len[col];
            }
        }
        *p++ = '\n';
    }
    if (good) {
        trailer();
        good = hand_over() && end_copy() && (!per_buffer || command("COMMIT", PGRES_COMMAND_OK));
    }
    stop(m, o);
    PQfinish(c);
}

// ---------------------------------------------------------------------------

enum Kind { kPq, kPqPerBuffer, kXal };

struct Road {
    Kind kind;
    Form form;
    uint32_t buffer;
    std::string name() const {
        static const char *const kNames[] = {"libpq one COPY", "libpq COPY per buffer", "xal direct path"};
        char b[96];
        snprintf(b, sizeof b, "%s, %s, %u KiB", kNames[kind], form == kBinary ? "binary" : "text", buffer >> 10);
        return b;
    }
    void run(const LoadSettings &s, int64_t rows, Result *o) const {
        if (kind == kXal)
            run_xal(s, form, buffer, rows, o);
        else
            run_pq(s, form, buffer, rows, kind == kPqPerBuffer, o);
    }
};

// One attempt in a process of its own, so that one road's heap and peak do
// not count against the next.
Result run_isolated(const LoadSettings &s, const Road &road, int64_t rows) {
    return bench::run_in_child<Result>([&](Result *mine) { road.run(s, rows, mine); });
}

// The administrator's connection (straight to the server): empties the table
// before an attempt and reads back what it holds after.
class Admin {
public:
    explicit Admin(const LoadSettings &s) { c_ = pq_connect(s, s.port, error_, sizeof error_); }
    ~Admin() {
        if (c_) PQfinish(c_);
    }
    Admin(const Admin &) = delete;
    Admin &operator=(const Admin &) = delete;
    const char *error() const { return error_; }
    bool ok() const { return c_ != nullptr; }
    bool exec(const char *sql) {
        PGresult *r = PQexec(c_, sql);
        const bool good = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!good) fprintf(stderr, "load_bench: %s: %s", sql, PQerrorMessage(c_));
        PQclear(r);
        return good;
    }
    // Rows and the sum of a hash of every row's text.
    std::string contents() {
        PGresult *r = PQexec(c_,
                             "select count(*)::text || ' rows, hash ' || "
                             "coalesce(sum(hashtextextended(t::text, 0)), 0)::text from bench_load t");
        std::string out = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : PQerrorMessage(c_);
        PQclear(r);
        return out;
    }

private:
    PGconn *c_ = nullptr;
    char error_[256] = {0};
};

int usage(const char *argv0) {
    fprintf(stderr,
            "usage: %s [--rows N] [--small-rows N] [--reps N] [--buffers KiB,KiB...] [--via-front] [--per-buffer]\n"
            "          [--only K]   (road K of the list, alone in this process, for a profiler)\n",
            argv0);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    LoadSettings s;
    int only = 0;
    s.host = env_or("OMBRIX_TEST_HOST", "127.0.0.1");
    s.port = env_or("OMBRIX_TEST_PORT", "");
    s.front_port = env_or("OMBRIX_FRONT_PORT", "");
    s.db = env_or("OMBRIX_TEST_DB", "TESTDB");
    s.user = env_or("OMBRIX_TEST_USER_MD5", "ALICE");
    s.password = env_or("OMBRIX_TEST_PASSWORD_MD5", "");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--via-front" || a == "--per-buffer") {
            (a == "--via-front" ? s.via_front : s.per_buffer) = true;
            continue;
        }
        if (i + 1 >= argc) return usage(argv[0]);
        const char *v = argv[++i];
        if (a == "--buffers") {
            s.buffers.clear();
            for (const char *p = v; *p;) {
                char *e = nullptr;
                const long kib = strtol(p, &e, 10);
                if (e == p || kib <= 0 || kib > (1 << 20)) return usage(argv[0]);
                s.buffers.push_back(static_cast<uint32_t>(kib) << 10);
                p = *e == ',' ? e + 1 : e;
                if (*e && *e != ',') return usage(argv[0]);
            }
            if (s.buffers.empty()) return usage(argv[0]);
            continue;
        }
        const long long n = strtoll(v, nullptr, 10);
        if (n <= 0) return usage(argv[0]);
        if (a == "--rows") s.rows = n;
        else if (a == "--small-rows") s.small_rows = n;
        else if (a == "--reps") s.reps = static_cast<int>(n);
        else if (a == "--only") only = static_cast<int>(n);
        else return usage(argv[0]);
    }
    if (s.port.empty() || s.front_port.empty()) {
        fprintf(stderr, "load_bench: OMBRIX_TEST_PORT or OMBRIX_FRONT_PORT is not set (run through bench/load.sh)\n");
        return 2;
    }
    setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);

    // For each form and buffer: the peers, then the call interface.
    std::vector<Road> roads;
    for (Form f : {kText, kBinary})
        for (uint32_t b : s.buffers)
            for (Kind k : {kPq, kPqPerBuffer, kXal})
                if (k != kPqPerBuffer || s.per_buffer) roads.push_back({k, f, b});

    Admin admin(s);
    if (!admin.ok()) {
        fprintf(stderr, "load_bench: %s\n", admin.error());
        return 1;
    }
    if (only > 0) {
        if (only > static_cast<int>(roads.size()) || !admin.exec("truncate bench_load")) return usage(argv[0]);
        Result o;
        roads[only - 1].run(s, s.rows, &o);
        printf("%s: %s, %" PRId64 " rows in %" PRId64 " COPY, %.3f s, CPU %.3f s (sys %.3f s), peak %.1f MB\n",
               roads[only - 1].name().c_str(), o.ok ? "ok" : o.error, o.rows, o.copies, o.seconds, o.cpu, o.sys,
               o.rss / 1048576.0);
        return o.ok ? 0 : 1;
    }

    printf("rows %" PRId64 " (memory also at %" PRId64 "), attempts per road %d, %s\n\n", s.rows, s.small_rows,
           s.reps, s.via_front ? "through the server front" : "straight to the server");
    bool failed = false;
    std::string expected, expected_small;
    // Runs one attempt with the table emptied before and checked after.
    auto attempt = [&](const Road &road, int64_t rows, std::string *want) {
        if (!admin.exec("truncate bench_load") || !admin.exec("checkpoint")) {
            failed = true;
            return Result{};
        }
        Result o = run_isolated(s, road, rows);
        const std::string got = admin.contents();
        if (!o.ok) {
            fprintf(stderr, "%s: %s\n", road.name().c_str(), o.error);
            failed = true;
        } else if (o.rows != rows) {
            fprintf(stderr, "%s: %" PRId64 " rows loaded, expected %" PRId64 "\n", road.name().c_str(), o.rows,
                    rows);
            failed = true;
        }
        if (want->empty()) *want = got;
        if (got != *want) {
            fprintf(stderr, "%s: the table holds %s, the first road left %s\n", road.name().c_str(), got.c_str(),
                    want->c_str());
            failed = true;
        }
        return o;
    };
    std::vector<std::vector<Result>> all(roads.size());
    std::vector<Result> small(roads.size());
    // Attempts interleave the roads so that a slow moment of the machine does
    // not fall on one road only.
    for (int rep = 0; rep < s.reps; ++rep)
        for (size_t k = 0; k < roads.size(); ++k) all[k].push_back(attempt(roads[k], s.rows, &expected));
    for (size_t k = 0; k < roads.size(); ++k) small[k] = attempt(roads[k], s.small_rows, &expected_small);
    if (failed) return 1;
    printf("table after every attempt: %s (%" PRId64 " rows: %s)\n\n", expected.c_str(), s.small_rows,
           expected_small.c_str());

    struct Summary {
        double t, best, cpu, sys, rss;
    };
    std::vector<Summary> sum(roads.size());
    printf("%-44s %8s %7s %6s %6s %7s %10s %10s\n", "road", "median s", "best s", "CPU s", "sys s", "COPYs",
           "peak MB", "peak MB");
    printf("%-44s %8s %7s %6s %6s %7s %10" PRId64 " %10" PRId64 "\n", "(medians; peak at two row counts)", "", "",
           "", "", "", s.rows, s.small_rows);
    for (size_t k = 0; k < roads.size(); ++k) {
        std::vector<double> t, cpu, sys, rss;
        for (const Result &o : all[k]) {
            t.push_back(o.seconds);
            cpu.push_back(o.cpu);
            sys.push_back(o.sys);
            rss.push_back(static_cast<double>(o.rss));
        }
        sum[k] = {median(t), *std::min_element(t.begin(), t.end()), median(cpu), median(sys), median(rss)};
        printf("%-44s %8.3f %7.3f %6.3f %6.3f %7" PRId64 " %10.1f %10.1f\n", roads[k].name().c_str(), sum[k].t,
               sum[k].best, sum[k].cpu, sum[k].sys, all[k][0].copies, sum[k].rss / 1048576.0,
               small[k].rss / 1048576.0);
    }
    printf("\nlibrary / libpq (medians)                 vs one COPY%s\n",
           s.per_buffer ? "                       vs COPY per buffer" : "");
    const size_t group = s.per_buffer ? 3 : 2;
    auto ratios = [](const Summary &x, const Summary &p) {
        printf("   time %5.2fx  CPU %5.2fx  memory %5.2fx", x.t / p.t, p.cpu > 0 ? x.cpu / p.cpu : 0.0,
               p.rss > 0 ? x.rss / p.rss : 0.0);
    };
    for (size_t k = group - 1; k < roads.size(); k += group) {
        printf("  %-6s %5u KiB", roads[k].form == kBinary ? "binary" : "text", roads[k].buffer >> 10);
        ratios(sum[k], sum[k - group + 1]);
        if (s.per_buffer) ratios(sum[k], sum[k - 1]);
        printf("\n");
    }
    return 0;
}
