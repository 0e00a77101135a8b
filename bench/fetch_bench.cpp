// Reads one wide result through the engine's fetch into bound columns,
// through the call interface's fetch into defined arrays and through libpq,
// in the same run against the same server, and prints how long each took
// and how much memory it needed, with the ratios to libpq. A second group
// of roads runs one prepared single-row query many times through the call
// interface and through libpq's PQexecPrepared.
//
// Every road fills the same row layout (64-bit and 32-bit integers, the
// numeric as text, a double, two strings, a date, a timestamp and a bool)
// and folds every value into a checksum, so the roads must agree on the
// data before their times mean anything.
//
// Time runs from sending the query until the last row is read and the
// result (or cursor) released; connecting is outside it. Both wall time and
// the client's CPU time (user + system) are printed: the machine may be
// shared, and CPU time shows the client's own cost.
//
// Memory is the peak resident set (VmHWM) less the resident set before the
// query, measured in a child process of its own for every attempt, after
// the peak has been reset (/proc/self/clear_refs); it counts what the road
// allocated and touched, the library's buffers and caches included.
//
// The server comes from the environment run.sh exports: OMBRIX_TEST_HOST,
// OMBRIX_TEST_PORT, OMBRIX_TEST_DB, OMBRIX_TEST_USER_MD5,
// OMBRIX_TEST_PASSWORD_MD5.
#include <unistd.h>

#include <cinttypes>
#include <vector>

#include "bench_common.h"
#include "isolated.h"
#include "connection/connection.h"
#include "connection/options.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/statement.h"

using namespace bench;

namespace {

// ---------------------------------------------------------------------------
// The engine: MY_ExecDirect, then MY_ExtendedFetch of whole rowsets into
// bound arrays, column-wise or row-wise.

struct EngineRoad {
    bool server_cursor;  // UseDeclareFetch: the result is read in FETCH blocks
    bool row_wise;       // one array of Row, else one array per column
    bool tls = false;    // SSLMode=1
};

std::string stmt_message(StatementClass *st) {
    int32_t n = 0;
    char *msg = nullptr, *state = nullptr;
    if (!STMT_get_error(st, &n, &msg, &state, st->err_count)) return "(no diagnostic)";
    return std::string(state ? state : "") + " " + (msg ? msg : "");
}

std::string conn_message(ConnectionClass *conn) {
    int32_t n = 0;
    char *msg = nullptr, *state = nullptr;
    if (DBC_get_error(conn, &n, &msg, &state, conn->err_count) != 1) return "(no diagnostic)";
    return std::string(state ? state : "") + " " + (msg ? msg : "");
}

// Column-wise arrays, one per column plus its length words.
struct ColumnArrays {
    explicit ColumnArrays(size_t n)
        : id(n), num(n), amount(n * kNumericRoom), ratio(n), label(n * kTextRoom), code(n * kTextRoom),
          day(n), at(n), flag(n), len(kColumns, std::vector<SQLLEN>(n)) {}
    std::vector<int64_t> id;
    std::vector<int32_t> num;
    std::vector<char> amount;
    std::vector<double> ratio;
    std::vector<char> label, code;
    std::vector<DATE_STRUCT> day;
    std::vector<TIMESTAMP_STRUCT> at;
    std::vector<unsigned char> flag;
    std::vector<std::vector<SQLLEN>> len;

    void gather(size_t i, Row *r) const {
        r->id = id[i];
        r->n = num[i];
        memcpy(r->amount, &amount[i * kNumericRoom], kNumericRoom);
        r->ratio = ratio[i];
        memcpy(r->label, &label[i * kTextRoom], kTextRoom);
        memcpy(r->code, &code[i * kTextRoom], kTextRoom);
        r->day = day[i];
        r->at = at[i];
        r->flag = flag[i];
        for (int c = 0; c < kColumns; ++c) r->len[c] = len[c][i];
    }
};

void run_engine(const Settings &s, EngineRoad road, Outcome *o) {
    std::string connstr = "Database=" + s.db + ";UID=" + s.user + ";PWD=" + s.password + ";Server=" + s.host +
                          ";Port=" + s.port;
    if (road.server_cursor) connstr += ";UseDeclareFetch=1;Fetch=" + std::to_string(s.fetch);
    if (road.tls) connstr += ";SSLMode=1";
    ConnectionClass *conn = DBC_Constructor();
    if (!conn) {
        snprintf(o->error, sizeof o->error, "engine: no connection object");
        return;
    }
    SQLCHAR out[1024];
    SQLSMALLINT outlen = 0;
    RETCODE rc = MY_DriverConnect(conn, nullptr, reinterpret_cast<const SQLCHAR *>(connstr.c_str()), SQL_NTS,
                                  out, sizeof out, &outlen, 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        snprintf(o->error, sizeof o->error, "engine connect: %s", conn_message(conn).c_str());
        DBC_Destructor(conn);
        return;
    }
    HSTMT h = nullptr;
    if (MY_AllocStmt(conn, &h) != SQL_SUCCESS) {
        snprintf(o->error, sizeof o->error, "engine: MY_AllocStmt failed");
        MY_Disconnect(conn);
        DBC_Destructor(conn);
        return;
    }
    StatementClass *st = static_cast<StatementClass *>(h);
    const size_t R = static_cast<size_t>(s.rowset);
    MY_SetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(R)), 0);

    // The bound buffers exist before the clock starts, as in an application
    // that reuses them.
    std::vector<Row> rows(road.row_wise ? R : 0);
    ColumnArrays cols(road.row_wise ? 0 : R);
    auto bind = [&](int c, SQLSMALLINT ctype, void *buf, SQLLEN room, SQLLEN *len) {
        if (MY_BindCol(st, static_cast<SQLUSMALLINT>(c + 1), ctype, buf, room, len) != SQL_SUCCESS && !o->error[0])
            snprintf(o->error, sizeof o->error, "engine bind %d: %s", c + 1, stmt_message(st).c_str());
    };
    if (road.row_wise) {
        MY_SetStmtAttr(st, SQL_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
        Row &r = rows[0];
        bind(0, SQL_C_SBIGINT, &r.id, 8, &r.len[0]);
        bind(1, SQL_C_SLONG, &r.n, 4, &r.len[1]);
        bind(2, SQL_C_CHAR, r.amount, kNumericRoom, &r.len[2]);
        bind(3, SQL_C_DOUBLE, &r.ratio, 8, &r.len[3]);
        bind(4, SQL_C_CHAR, r.label, kTextRoom, &r.len[4]);
        bind(5, SQL_C_CHAR, r.code, kTextRoom, &r.len[5]);
        bind(6, SQL_C_TYPE_DATE, &r.day, sizeof r.day, &r.len[6]);
        bind(7, SQL_C_TYPE_TIMESTAMP, &r.at, sizeof r.at, &r.len[7]);
        bind(8, SQL_C_BIT, &r.flag, 1, &r.len[8]);
    } else {
        bind(0, SQL_C_SBIGINT, cols.id.data(), 8, cols.len[0].data());
        bind(1, SQL_C_SLONG, cols.num.data(), 4, cols.len[1].data());
        bind(2, SQL_C_CHAR, cols.amount.data(), kNumericRoom, cols.len[2].data());
        bind(3, SQL_C_DOUBLE, cols.ratio.data(), 8, cols.len[3].data());
        bind(4, SQL_C_CHAR, cols.label.data(), kTextRoom, cols.len[4].data());
        bind(5, SQL_C_CHAR, cols.code.data(), kTextRoom, cols.len[5].data());
        bind(6, SQL_C_TYPE_DATE, cols.day.data(), sizeof(DATE_STRUCT), cols.len[6].data());
        bind(7, SQL_C_TYPE_TIMESTAMP, cols.at.data(), sizeof(TIMESTAMP_STRUCT), cols.len[7].data());
        bind(8, SQL_C_BIT, cols.flag.data(), 1, cols.len[8].data());
    }

    Meter m;
    m.start();
    if (!o->error[0]) {
        rc = MY_ExecDirect(st, reinterpret_cast<const SQLCHAR *>(kQuery), SQL_NTS, 0);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            snprintf(o->error, sizeof o->error, "engine execute: %s", stmt_message(st).c_str());
    }
    Checksum sum;
    int64_t total = 0;
    if (!o->error[0]) {
        std::vector<SQLUSMALLINT> status(R);
        SQLULEN got = 0;
        Row r;
        while ((rc = MY_ExtendedFetch(st, SQL_FETCH_NEXT, 0, &got, status.data(), 0, R)) == SQL_SUCCESS ||
               rc == SQL_SUCCESS_WITH_INFO) {
            for (SQLULEN i = 0; i < got; ++i) {
                if (road.row_wise) {
                    sum.row(rows[i]);
                } else {
                    cols.gather(i, &r);
                    sum.row(r);
                }
            }
            total += static_cast<int64_t>(got);
        }
        if (rc != SQL_NO_DATA)
            snprintf(o->error, sizeof o->error, "engine fetch (rc %d): %s", rc, stmt_message(st).c_str());
        MY_FreeStmt(st, SQL_CLOSE);
    }
    m.stop(o);
    o->rows = total;
    o->checksum = sum.h;
    o->ok = !o->error[0];
    note_tls(conn, o);
    MY_FreeStmt(st, SQL_DROP);
    MY_Disconnect(conn);
    DBC_Destructor(conn);
}

// ---------------------------------------------------------------------------

// Roads of the whole result, and roads of the prepared single-row query:
// each group reads its own rows, so checksums and ratios stay in a group.
enum Group { kWholeResult, kPrepared, kLobRows, kBigBlob, kBigClob, kTls, kCompress, kTyped, kTypedPrepared,
             kLogon, kGroupCount };

// The names --groups takes, in Group order.
const char *const kGroupNames[kGroupCount] = {"whole", "prepared", "lob-rows", "big-lob", "big-lob",
                                              "tls",   "compress", "typed",    "typed",   "logon"};

struct Road {
    const char *name;
    void (*run)(const Settings &, Outcome *);
    Group group;
};

const Transport kPlain;
const Transport kTlsRoad{true, false, 0, false};
// Through the front; compressed at level 1 or 9, scrambled or not.
const Transport kFront{false, true, 0, false};
const Transport kFront1{false, true, 1, false};
const Transport kFront1Scrambled{false, true, 1, true};
const Transport kFront9{false, true, 9, false};
const Transport kFront9Scrambled{false, true, 9, true};

void pq_whole(const Settings &s, Outcome *o) { run_pq_whole(s, kPlain, o); }
void pq_single_row(const Settings &s, Outcome *o) { run_pq_single_row(s, kPlain, o); }
void engine_whole_cols(const Settings &s, Outcome *o) { run_engine(s, {false, false}, o); }
void engine_cursor_cols(const Settings &s, Outcome *o) { run_engine(s, {true, false}, o); }
void engine_cursor_rows(const Settings &s, Outcome *o) { run_engine(s, {true, true}, o); }
void xal_text(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kPlain, o); }
void xal_descriptors(const Settings &s, Outcome *o) { run_xal_fetch(s, false, true, kPlain, o); }
void xal_cursor_text(const Settings &s, Outcome *o) { run_xal_fetch(s, true, false, kPlain, o); }
void xal_cursor_descriptors(const Settings &s, Outcome *o) { run_xal_fetch(s, true, true, kPlain, o); }
void pq_whole_tls(const Settings &s, Outcome *o) { run_pq_whole(s, kTlsRoad, o); }
void pq_single_row_tls(const Settings &s, Outcome *o) { run_pq_single_row(s, kTlsRoad, o); }
void engine_whole_cols_tls(const Settings &s, Outcome *o) { run_engine(s, {false, false, true}, o); }
void engine_cursor_cols_tls(const Settings &s, Outcome *o) { run_engine(s, {true, false, true}, o); }
void xal_text_tls(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kTlsRoad, o); }
void xal_cursor_text_tls(const Settings &s, Outcome *o) { run_xal_fetch(s, true, false, kTlsRoad, o); }
void xal_front(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kFront, o); }
void xal_front1(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kFront1, o); }
void xal_front1_scrambled(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kFront1Scrambled, o); }
void xal_front9(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kFront9, o); }
void xal_front9_scrambled(const Settings &s, Outcome *o) { run_xal_fetch(s, false, false, kFront9Scrambled, o); }
void pq_big_blob(const Settings &s, Outcome *o) { run_pq_big_lob(s, false, o); }
void xal_big_blob(const Settings &s, Outcome *o) { run_xal_big_lob(s, false, o); }
void pq_big_clob(const Settings &s, Outcome *o) { run_pq_big_lob(s, true, o); }
void xal_big_clob(const Settings &s, Outcome *o) { run_xal_big_lob(s, true, o); }

// The peers come first in their group: ratios are taken against them.
const Road kRoads[] = {
    {"libpq whole result -> struct", pq_whole, kWholeResult},
    {"libpq single-row mode -> struct", pq_single_row, kWholeResult},
    {"engine cached result, column-wise rowsets", engine_whole_cols, kWholeResult},
    {"engine server cursor, column-wise rowsets", engine_cursor_cols, kWholeResult},
    {"engine server cursor, row-wise rowsets", engine_cursor_rows, kWholeResult},
    {"xal defines, dates as text", xal_text, kWholeResult},
    {"xal defines, dates in descriptors", xal_descriptors, kWholeResult},
    {"xal UseDeclareFetch, dates as text", xal_cursor_text, kWholeResult},
    {"xal UseDeclareFetch, dates in descriptors", xal_cursor_descriptors, kWholeResult},
    {"libpq PQexecPrepared, single rows", run_pq_prepared, kPrepared},
    {"xal prepared execute, single rows", run_xal_prepared, kPrepared},
    {"libpq lo_creat/lo_write + INSERT, 4 KiB rows", run_pq_lob_rows, kLobRows},
    {"xal LOB bind at execution, 4 KiB rows", run_xal_lob_rows, kLobRows},
    {"libpq lo_write/lo_read, one large BLOB", pq_big_blob, kBigBlob},
    {"xal locator write/read, one large BLOB", xal_big_blob, kBigBlob},
    {"libpq lo_write/lo_read, one large CLOB", pq_big_clob, kBigClob},
    {"xal locator write/read, one large CLOB", xal_big_clob, kBigClob},
    {"libpq whole result, TLS", pq_whole_tls, kTls},
    {"libpq single-row mode, TLS", pq_single_row_tls, kTls},
    {"engine cached result, TLS", engine_whole_cols_tls, kTls},
    {"engine server cursor, TLS", engine_cursor_cols_tls, kTls},
    {"xal defines, dates as text, TLS", xal_text_tls, kTls},
    {"xal UseDeclareFetch, dates as text, TLS", xal_cursor_text_tls, kTls},
    {"xal via front, uncompressed", xal_front, kCompress},
    {"xal via front, level 1", xal_front1, kCompress},
    {"xal via front, level 1 scrambled", xal_front1_scrambled, kCompress},
    {"xal via front, level 9", xal_front9, kCompress},
    {"xal via front, level 9 scrambled", xal_front9_scrambled, kCompress},
    {"libpq whole result -> typed struct", run_pq_typed_whole, kTyped},
    {"xal typed defines", run_xal_typed_fetch, kTyped},
    {"libpq PQexecPrepared -> typed struct", run_pq_typed_prepared, kTypedPrepared},
    {"xal prepared execute, typed defines", run_xal_typed_prepared, kTypedPrepared},
    {"libpq PQconnectdb + PQfinish", run_pq_logon, kLogon},
    {"xal XALLogon + XALLogoff", run_xal_logon, kLogon},
};
constexpr int kRoadCount = sizeof kRoads / sizeof kRoads[0];
constexpr int kPreparedPeer = 9;  // the first road of kPrepared
constexpr int kLobPeer = 11;      // the first road of kLobRows
constexpr int kBigBlobPeer = 13;  // the first road of kBigBlob
constexpr int kBigClobPeer = 15;  // the first road of kBigClob
constexpr int kTlsPeer = 17;      // the first road of kTls
constexpr int kTlsSingleRow = 18;
constexpr int kCompressPeer = 23;  // the first road of kCompress: the same front without compression
constexpr int kTypedPeer = 28;     // the first road of kTyped
constexpr int kTypedPreparedPeer = 30;
constexpr int kLogonPeer = 32;     // the first road of kLogon

int64_t expected_rows(const Settings &s, Group g) {
    if (g == kBigBlob || g == kBigClob) return 1;  // one value
    if (g == kLogon) return s.logons;
    return g == kPrepared || g == kTypedPrepared ? s.executes : g == kLobRows ? s.lob_rows : s.rows;
}
int peer_of(Group g) {
    switch (g) {
        case kPrepared: return kPreparedPeer;
        case kLobRows: return kLobPeer;
        case kBigBlob: return kBigBlobPeer;
        case kBigClob: return kBigClobPeer;
        case kTls: return kTlsPeer;
        case kCompress: return kCompressPeer;
        case kTyped: return kTypedPeer;
        case kTypedPrepared: return kTypedPreparedPeer;
        case kLogon: return kLogonPeer;
        default: return 0;
    }
}

// One attempt in a child process of its own, so that one road's heap and
// peak do not count against the next.
// The CPU time (user + system) process pid has used so far, in seconds; -1
// when it cannot be read.
double process_cpu(long pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    char buf[1024];
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Fields after the command (which may hold spaces) start past its ')':
    // state is the 3rd field, utime the 14th and stime the 15th.
    const char *p = strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

Outcome run_isolated(const Road &road, const Settings &s) {
    const bool front = road.group == kCompress && s.compress_pid > 0;
    const double before = front ? process_cpu(s.compress_pid) : -1;
    Outcome o = run_in_child<Outcome>([&](Outcome *mine) { road.run(s, mine); });
    const double after = before >= 0 ? process_cpu(s.compress_pid) : -1;
    if (after >= 0) o.front_cpu = after - before;
    return o;
}

int usage(const char *argv0) {
    fprintf(stderr, "usage: %s [--rows N] [--reps N] [--fetch N] [--rowset N] [--executes N] [--lob-rows N] "
                    "[--lob-mib N] [--logons N] [--groups LIST] [--peer front|relay] [--only ROAD]\n"
                    "  LIST: comma-separated whole, prepared, lob-rows, big-lob, tls, compress, typed, logon\n"
                    "        (default whole,prepared,lob-rows,big-lob)\n"
                    "  --peer: what the compress roads go through: the server front (default) or the\n"
                    "        native compressing relay in front of the server (\"xal via front\" then\n"
                    "        means through the relay)\n",
            argv0);
    return 2;
}

// The groups named in list (comma-separated) as a bit set; 0 when a name is unknown.
unsigned parse_groups(const std::string &list) {
    unsigned set = 0;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        bool known = false;
        for (int g = 0; g < kGroupCount; ++g) {
            if (name == kGroupNames[g]) {
                set |= 1u << g;
                known = true;
            }
        }
        if (!known) return 0;
        at = comma + 1;
    }
    return set;
}

double mb(int64_t bytes) { return double(bytes) / 1048576.0; }

}  // namespace

int main(int argc, char **argv) {
    Settings s;
    int only = 0;  // 1-based road number to run alone in this process (for a profiler)
    unsigned groups = parse_groups("whole,prepared,lob-rows,big-lob");
    s.host = env_or("OMBRIX_TEST_HOST", "127.0.0.1");
    s.port = env_or("OMBRIX_TEST_PORT", "");
    s.db = env_or("OMBRIX_TEST_DB", "TESTDB");
    s.user = env_or("OMBRIX_TEST_USER_MD5", "ALICE");
    s.password = env_or("OMBRIX_TEST_PASSWORD_MD5", "");
    s.lob_port = env_or("OMBRIX_FRONT_PORT", "");
    s.front_pid = strtol(env_or("OMBRIX_FRONT_PID", "0"), nullptr, 10);
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) return usage(argv[0]);
        const std::string a = argv[i];
        if (a == "--peer") {
            const std::string peer = argv[++i];
            if (peer != "front" && peer != "relay") return usage(argv[0]);
            s.relay = peer == "relay";
            continue;
        }
        if (a == "--groups") {
            groups = parse_groups(argv[++i]);
            if (groups == 0) return usage(argv[0]);
            continue;
        }
        const long long v = strtoll(argv[++i], nullptr, 10);
        if (v <= 0) return usage(argv[0]);
        if (a == "--rows") s.rows = v;
        else if (a == "--reps") s.reps = static_cast<int>(v);
        else if (a == "--fetch") s.fetch = static_cast<int>(v);
        else if (a == "--rowset") s.rowset = static_cast<int>(v);
        else if (a == "--executes") s.executes = static_cast<int>(v);
        else if (a == "--lob-rows") s.lob_rows = static_cast<int>(v);
        else if (a == "--lob-mib" && v <= 2047) s.lob_mib = static_cast<int>(v);
        else if (a == "--logons") s.logons = static_cast<int>(v);
        else if (a == "--only") only = static_cast<int>(v);
        else return usage(argv[0]);
    }
    if (s.port.empty() || s.lob_port.empty()) {
        fprintf(stderr, "fetch_bench: OMBRIX_TEST_PORT or OMBRIX_FRONT_PORT is not set (run through bench/run.sh)\n");
        return 2;
    }
    s.compress_port = s.relay ? env_or("OMBRIX_RELAY_PORT", "") : s.lob_port;
    s.compress_pid = s.relay ? strtol(env_or("OMBRIX_RELAY_PID", "0"), nullptr, 10) : s.front_pid;
    if (s.compress_port.empty()) {
        fprintf(stderr, "fetch_bench: OMBRIX_RELAY_PORT is not set (run through bench/run.sh --peer relay)\n");
        return 2;
    }
    // The engine's client encoding must not follow the machine's locale.
    setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);

    if (only > 0) {
        if (only > kRoadCount) return usage(argv[0]);
        Outcome o;
        kRoads[only - 1].run(s, &o);
        printf("%s: %s, %" PRId64 " rows, %.3f s, CPU %.3f s (sys %.3f s), peak RSS delta %.1f MB, "
               "wire in %.1f MB out %.1f MB\n",
               kRoads[only - 1].name, o.ok ? "ok" : o.error, o.rows, o.seconds, o.cpu_seconds, o.sys_seconds,
               mb(o.rss_delta), mb(o.wire_in), mb(o.wire_out));
        return o.ok ? 0 : 1;
    }
    const auto chosen = [&](Group g) { return (groups >> g) & 1u; };
    printf("query: %s\n", kQuery);
    printf("expected rows %" PRId64 ", attempts per road %d, rowset %d, server-cursor fetch %d, "
           "prepared executes %d\n",
           s.rows, s.reps, s.rowset, s.fetch, s.executes);
    printf("memory: peak RSS delta (VmHWM after less VmRSS before the query, own process per attempt)\n\n");

    // Attempts interleave the roads so that a slow moment of the machine
    // does not fall on one road only.
    std::vector<std::vector<Outcome>> all(kRoadCount);
    bool failed = false;
    for (int rep = 0; rep < s.reps; ++rep) {
        for (int k = 0; k < kRoadCount; ++k) {
            if (!chosen(kRoads[k].group)) continue;
            Outcome o = run_isolated(kRoads[k], s);
            if (!o.ok) {
                fprintf(stderr, "%s: %s\n", kRoads[k].name, o.error);
                failed = true;
            } else if (const int64_t want = expected_rows(s, kRoads[k].group); o.rows != want) {
                fprintf(stderr, "%s: %" PRId64 " rows, expected %" PRId64 "\n", kRoads[k].name, o.rows, want);
                failed = true;
            }
            all[k].push_back(o);
        }
    }
    if (failed) return 1;

    struct Best {
        double seconds;
        double cpu;
        double sys;
        int64_t rss;
        int64_t wire_in;   // median
        int64_t wire_out;  // median
        double front_cpu;  // median
        double user;       // best user CPU time (CPU less system time, per attempt)
    };
    std::vector<Best> best(kRoadCount);
    printf("%-44s %7s %9s %6s %6s %12s %10s  %s\n", "road", "best s", "median s", "CPU s", "sys s",
           "peak RSS MB", "bytes/row", "checksum");
    for (int k = 0; k < kRoadCount; ++k) {
        if (all[k].empty()) continue;
        std::vector<double> t, cpu, sys;
        std::vector<int64_t> mem, in, out;
        std::vector<double> front, user;
        for (const Outcome &o : all[k]) {
            user.push_back(o.cpu_seconds - o.sys_seconds);
            t.push_back(o.seconds);
            cpu.push_back(o.cpu_seconds);
            sys.push_back(o.sys_seconds);
            mem.push_back(o.rss_delta);
            in.push_back(o.wire_in);
            out.push_back(o.wire_out);
            front.push_back(o.front_cpu);
        }
        std::sort(t.begin(), t.end());
        std::sort(cpu.begin(), cpu.end());
        std::sort(sys.begin(), sys.end());
        std::sort(mem.begin(), mem.end());
        best[k] = {t.front(), cpu.front(), sys.front(), mem[mem.size() / 2], median(in), median(out),
                   median(front), *std::min_element(user.begin(), user.end())};
        // Bytes per row mean nothing for the roads of one large value.
        char per_row[32] = "-";
        if (kRoads[k].group != kBigBlob && kRoads[k].group != kBigClob)
            snprintf(per_row, sizeof per_row, "%.1f", double(best[k].rss) / double(expected_rows(s, kRoads[k].group)));
        printf("%-44s %7.3f %9.3f %6.3f %6.3f %12.1f %10s  %016" PRIx64 "\n", kRoads[k].name, t.front(),
               t[t.size() / 2], best[k].cpu, best[k].sys, mb(best[k].rss), per_row, all[k][0].checksum);
    }
    // The roads of a group must have read the same data.
    for (int k = 0; k < kRoadCount; ++k) {
        const int peer = peer_of(kRoads[k].group);
        for (const Outcome &o : all[k]) {
            if (o.checksum != all[peer][0].checksum) {
                fprintf(stderr, "checksum of %s differs from %s: the roads did not read the same values\n",
                        kRoads[k].name, kRoads[peer].name);
                failed = true;
            }
        }
    }

    const auto ratio = [&](int k, int p, double Best::*field) {
        return best[p].*field > 0 ? best[k].*field / best[p].*field : 0.0;
    };
    if (chosen(kWholeResult)) {
        printf("\nratios to libpq (best wall time; best client CPU time; median peak RSS delta):\n");
        for (int k = 2; k < kRoadCount; ++k) {
            if (kRoads[k].group != kWholeResult) continue;
            for (int p = 0; p < 2; ++p) {
                printf("  %-44s vs %-32s time %5.2fx  CPU %5.2fx  memory %7.2fx\n", kRoads[k].name,
                       kRoads[p].name, ratio(k, p, &Best::seconds), ratio(k, p, &Best::cpu),
                       best[p].rss > 0 ? double(best[k].rss) / double(best[p].rss) : 0.0);
            }
        }
    }
    if (chosen(kTyped)) {
        // User time apart: libpq's whole result pays for its page faults in
        // system time, which a loaded machine inflates.
        printf("\ntyped defines against libpq's whole result (best wall time; best client CPU time, and its "
               "user part; median peak RSS delta):\n");
        for (int k = kTypedPeer; k < kRoadCount && kRoads[k].group == kTyped; ++k)
            printf("  %-44s %7.3f s  CPU %6.3f s  user %6.3f s\n", kRoads[k].name, best[k].seconds, best[k].cpu,
                   best[k].user);
        for (int k = kTypedPeer + 1; k < kRoadCount && kRoads[k].group == kTyped; ++k)
            printf("  %-44s vs %-36s time %5.2fx  CPU %5.2fx  user %5.2fx  memory %5.2fx\n", kRoads[k].name,
                   kRoads[kTypedPeer].name, ratio(k, kTypedPeer, &Best::seconds), ratio(k, kTypedPeer, &Best::cpu),
                   ratio(k, kTypedPeer, &Best::user),
                   best[kTypedPeer].rss > 0 ? double(best[k].rss) / double(best[kTypedPeer].rss) : 0.0);
    }
    // Groups timed per execute or row: the mean of the best attempt, and the
    // ratio to the group's peer.
    const auto per_row = [&](Group g, const char *title, int count) {
        if (!chosen(g)) return;
        const int peer = peer_of(g);
        printf("\n%s (%d each; mean of the best attempt):\n", title, count);
        for (int k = peer; k < kRoadCount && kRoads[k].group == g; ++k)
            printf("  %-44s mean %7.1f us  CPU %7.1f us\n", kRoads[k].name, 1e6 * best[k].seconds / count,
                   1e6 * best[k].cpu / count);
        for (int k = peer + 1; k < kRoadCount && kRoads[k].group == g; ++k)
            printf("  %-44s vs %-32s mean %5.2fx  CPU %5.2fx\n", kRoads[k].name, kRoads[peer].name,
                   ratio(k, peer, &Best::seconds), ratio(k, peer, &Best::cpu));
    };
    per_row(kPrepared, "prepared single-row executes", s.executes);
    per_row(kTypedPrepared, "prepared single-row executes into typed defines", s.executes);
    per_row(kLobRows, "rows of a 4 KiB BLOB, both through the server front", s.lob_rows);
    per_row(kLogon, "logon and logoff, straight to the server with the MD5 user", s.logons);

    // One large value per road: time and memory against the peer, and the
    // peak against the value's size (the write's peak, before the read, and
    // the whole road's).
    if (chosen(kBigBlob)) {
        const double value_bytes = double(s.lob_mib) * kBigPiece;
        std::vector<int64_t> write_peak(kRoadCount);
        for (int k = 0; k < kRoadCount; ++k) {
            std::vector<int64_t> w;
            for (const Outcome &o : all[k]) w.push_back(o.rss_write);
            write_peak[k] = median(std::move(w));
        }
        printf("\none value of %d MiB written and read back in 1 MiB pieces, both through the server front\n"
               "(best wall time; best client CPU time; median peak RSS delta, of the write and of the whole "
               "road):\n",
               s.lob_mib);
        for (Group g : {kBigBlob, kBigClob}) {
            const int peer = peer_of(g);
            for (int k = peer; k < kRoadCount && kRoads[k].group == g; ++k)
                printf("  %-44s %7.3f s  CPU %6.3f s  peak write %6.1f MB  road %6.1f MB  %.2fx the value\n",
                       kRoads[k].name, best[k].seconds, best[k].cpu, mb(write_peak[k]), mb(best[k].rss),
                       double(best[k].rss) / value_bytes);
            for (int k = peer + 1; k < kRoadCount && kRoads[k].group == g; ++k)
                printf("  %-44s vs %-38s time %5.2fx  CPU %5.2fx  memory %5.2fx\n", kRoads[k].name,
                       kRoads[peer].name, ratio(k, peer, &Best::seconds), ratio(k, peer, &Best::cpu),
                       best[peer].rss > 0 ? double(best[k].rss) / double(best[peer].rss) : 0.0);
        }
    }

    // The whole result over TLS, straight to the server, against libpq over
    // TLS (sslmode=require) in the same run; and what crossed the wire.
    if (chosen(kTls)) {
        printf("\nthe %" PRId64 " rows over TLS, straight to the server (best wall time; best client CPU time; "
               "median bytes received):\n",
               s.rows);
        for (int k = kTlsPeer; k < kRoadCount && kRoads[k].group == kTls; ++k)
            printf("  %-44s %7.3f s  CPU %6.3f s  wire in %7.1f MB  %s\n", kRoads[k].name, best[k].seconds,
                   best[k].cpu, mb(best[k].wire_in), all[k][0].tls[0] ? all[k][0].tls : "NOT TLS");
        for (int k = kTlsSingleRow + 1; k < kRoadCount && kRoads[k].group == kTls; ++k)
            for (int p : {kTlsPeer, kTlsSingleRow})
                printf("  %-44s vs %-32s time %5.2fx  CPU %5.2fx\n", kRoads[k].name, kRoads[p].name,
                       ratio(k, p, &Best::seconds), ratio(k, p, &Best::cpu));
    }

    // The whole result through the front, compressed (level 1 and 9,
    // scrambled or not) against the same front without compression.
    if (chosen(kCompress)) {
        printf("\nthe %" PRId64 " rows through %s, every road (best wall time; best client CPU "
               "time; median bytes on the client's socket; median CPU of the %s process over the attempt):\n",
               s.rows, s.relay ? "the compressing relay" : "the server front", s.relay ? "relay's" : "front's");
        for (int k = kCompressPeer; k < kRoadCount && kRoads[k].group == kCompress; ++k)
            printf("  %-44s %7.3f s  CPU %6.3f s  sys %6.3f s  wire in %7.1f MB  out %6.2f MB  %s CPU %7.3f s\n",
                   kRoads[k].name, best[k].seconds, best[k].cpu, best[k].sys, mb(best[k].wire_in),
                   mb(best[k].wire_out), s.relay ? "relay" : "front", best[k].front_cpu);
        for (int k = kCompressPeer + 1; k < kRoadCount && kRoads[k].group == kCompress; ++k)
            printf("  %-44s vs uncompressed  time %5.2fx  CPU %5.2fx  wire in %5.2fx\n", kRoads[k].name,
                   ratio(k, kCompressPeer, &Best::seconds), ratio(k, kCompressPeer, &Best::cpu),
                   best[kCompressPeer].wire_in > 0
                       ? double(best[k].wire_in) / double(best[kCompressPeer].wire_in)
                       : 0.0);
    }
    return failed ? 1 : 0;
}
