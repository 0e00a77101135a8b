// The libpq roads of the fetch benchmark: the text of every value parsed
// into the row, as an application would, from the whole result at once and
// in single-row mode.
#include <libpq-fe.h>

#include <charconv>

#include "bench_common.h"

namespace bench {
namespace {

template <class T>
T parse_int(const char *s, int len) {
    T v = 0;
    std::from_chars(s, s + len, v);
    return v;
}

void copy_text(char *dst, size_t room, const char *s, int len, SQLLEN *out_len) {
    const size_t n = std::min(static_cast<size_t>(len), room - 1);
    memcpy(dst, s, n);
    dst[n] = '\0';
    *out_len = len;
}

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS[.ffffff]" (DateStyle ISO).
void parse_date(const char *s, DATE_STRUCT *d) {
    d->year = parse_int<int16_t>(s, 4);
    d->month = parse_int<uint16_t>(s + 5, 2);
    d->day = parse_int<uint16_t>(s + 8, 2);
}

void parse_timestamp(const char *s, int len, TIMESTAMP_STRUCT *t) {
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

void pq_row(const PGresult *res, int i, Row *r) {
    for (int c = 0; c < kColumns; ++c) {
        if (PQgetisnull(res, i, c)) {
            r->len[c] = SQL_NULL_DATA;
            continue;
        }
        const char *v = PQgetvalue(res, i, c);
        const int len = PQgetlength(res, i, c);
        switch (c) {
            case 0: r->id = parse_int<int64_t>(v, len); r->len[c] = 8; break;
            case 1: r->n = parse_int<int32_t>(v, len); r->len[c] = 4; break;
            case 2: copy_text(r->amount, sizeof r->amount, v, len, &r->len[c]); break;
            case 3: std::from_chars(v, v + len, r->ratio); r->len[c] = 8; break;
            case 4: copy_text(r->label, sizeof r->label, v, len, &r->len[c]); break;
            case 5: copy_text(r->code, sizeof r->code, v, len, &r->len[c]); break;
            case 6: parse_date(v, &r->day); r->len[c] = sizeof r->day; break;
            case 7: parse_timestamp(v, len, &r->at); r->len[c] = sizeof r->at; break;
            case 8: r->flag = v[0] == 't'; r->len[c] = 1; break;
        }
    }
}

PGconn *pq_connect(const Settings &s, Outcome *o) {
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *vals[] = {s.host.c_str(), s.port.c_str(), s.db.c_str(), s.user.c_str(), s.password.c_str(),
                          nullptr};
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        snprintf(o->error, sizeof o->error, "libpq connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    return c;
}

}  // namespace

void run_pq_whole(const Settings &s, Outcome *o) {
    PGconn *c = pq_connect(s, o);
    if (!c) return;
    Meter m;
    m.start();
    PGresult *res = PQexec(c, kQuery);
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        snprintf(o->error, sizeof o->error, "libpq: %s", PQresultErrorMessage(res));
    } else {
        Checksum sum;
        Row r;
        const int n = PQntuples(res);
        for (int i = 0; i < n; ++i) {
            pq_row(res, i, &r);
            sum.row(r);
        }
        o->rows = n;
        o->checksum = sum.h;
        o->ok = true;
    }
    PQclear(res);
    m.stop(o);
    PQfinish(c);
}

void run_pq_single_row(const Settings &s, Outcome *o) {
    PGconn *c = pq_connect(s, o);
    if (!c) return;
    Meter m;
    m.start();
    if (!PQsendQuery(c, kQuery) || !PQsetSingleRowMode(c)) {
        snprintf(o->error, sizeof o->error, "libpq: %s", PQerrorMessage(c));
        PQfinish(c);
        return;
    }
    Checksum sum;
    Row r;
    int64_t rows = 0;
    bool failed = false;
    while (PGresult *res = PQgetResult(c)) {
        const ExecStatusType st = PQresultStatus(res);
        if (st == PGRES_SINGLE_TUPLE) {
            pq_row(res, 0, &r);
            sum.row(r);
            ++rows;
        } else if (st != PGRES_TUPLES_OK) {
            snprintf(o->error, sizeof o->error, "libpq: %s", PQresultErrorMessage(res));
            failed = true;
        }
        PQclear(res);
    }
    m.stop(o);
    o->rows = rows;
    o->checksum = sum.h;
    o->ok = !failed;
    PQfinish(c);
}

}  // namespace bench
