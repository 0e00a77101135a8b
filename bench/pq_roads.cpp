// The libpq roads of the fetch benchmark: the text of every value parsed
// into the row, as an application would, from the whole result at once, in
// single-row mode, and from each execute of a prepared single-row query;
// and rows with a large object each, written through the large-object calls.
#include <libpq-fe.h>
#include <libpq/libpq-fs.h>

#include <cinttypes>
#include <cstring>
#include <vector>

#include "bench_common.h"

namespace bench {
namespace {

// The case numbers are the column order of the query's select list, so a column added or moved
// there must be changed here too. The row is reused from one call to the next: a null sets only
// its length and leaves the previous row's value in the field, so a reader has to look at len
// first.
void pq_row(const PGresult *res, int i, Row *r) {
    for (int c = 0; c < kColumns; ++c) {
        // libpq returns an empty string for a null as well as for an empty text, so only this test
        // tells them apart, and it has to come before the parsing.
        if (PQgetisnull(res, i, c)) {
            r->len[c] = SQL_NULL_DATA;
            continue;
        }
        const char *v = PQgetvalue(res, i, c);
        const int len = PQgetlength(res, i, c);
        switch (c) {
            // Fixed-width columns report the size of the parsed C value, not of the text: "12345"
            // gives id 12345 with length 8.
            case 0: r->id = parse_int<int64_t>(v, len); r->len[c] = 8; break;
            case 1: r->n = parse_int<int32_t>(v, len); r->len[c] = 4; break;
            case 2: copy_text(r->amount, sizeof r->amount, v, len, &r->len[c]); break;
            // The text is bounded by pointers here, so no terminator is needed, and the parse does
            // not depend on the locale.
            case 3: std::from_chars(v, v + len, r->ratio); r->len[c] = 8; break;
            case 4: copy_text(r->label, sizeof r->label, v, len, &r->len[c]); break;
            case 5: copy_text(r->code, sizeof r->code, v, len, &r->len[c]); break;
            case 6: parse_date(v, &r->day); r->len[c] = sizeof r->day; break;
            case 7: parse_timestamp(v, len, &r->at); r->len[c] = sizeof r->at; break;
            // In text format the server sends a bool as "t" or "f", so the first character
            // decides.
            case 8: r->flag = v[0] == 't'; r->len[c] = 1; break;
        }
    }
}

// The test server offers TLS: sslmode says whether a road takes it (require:
// encrypted, the certificate not verified) or not (disable).
PGconn *pq_connect(const Settings &s, Outcome *o, const Transport &t = Transport()) {
    // The two arrays are read in parallel up to the first null key, so a new setting needs an
    // entry at the same index in both.
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char *vals[] = {s.host.c_str(), s.port.c_str(), s.db.c_str(), s.user.c_str(), s.password.c_str(),
                          t.tls ? "require" : "disable", nullptr};
    // With the last argument 0 the database name is taken literally; otherwise a name holding an
    // equals sign would be parsed as a connection string.
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    // A failed connect still returns an object that holds the message and must be finished. The
    // text is copied out first, because PQfinish frees it. Callers get null and have nothing to
    // release.
    if (PQstatus(c) != CONNECTION_OK) {
        snprintf(o->error, sizeof o->error, "libpq connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    // Without TLS the tls text stays as the caller left it.
    if (PQsslInUse(c))
        snprintf(o->tls, sizeof o->tls, "%s %s", PQsslAttribute(c, "protocol"), PQsslAttribute(c, "cipher"));
    return c;
}

}  // namespace

// PQexec returns only when the whole result is in client memory, so the clock covers query,
// transfer, parsing and the freeing of the result, but neither the connect nor the disconnect.
void run_pq_whole(const Settings &s, const Transport &t, Outcome *o) {
    PGconn *c = pq_connect(s, o, t);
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
    // The result owns its values and its error message, so it is cleared only after both have been
    // used.
    PQclear(res);
    m.stop(o);
    PQfinish(c);
}

// Each row arrives as a result of its own, which keeps the client from holding the whole set. Rows
// are summed as they come, so after an error midway rows and checksum cover what arrived before
// it, and only ok tells that the run failed.
void run_pq_single_row(const Settings &s, const Transport &t, Outcome *o) {
    PGconn *c = pq_connect(s, o, t);
    if (!c) return;
    Meter m;
    m.start();
    // Single-row mode can be chosen only right after the query is sent and before the first
    // PQgetResult.
    if (!PQsendQuery(c, kQuery) || !PQsetSingleRowMode(c)) {
        snprintf(o->error, sizeof o->error, "libpq: %s", PQerrorMessage(c));
        PQfinish(c);
        return;
    }
    Checksum sum;
    Row r;
    int64_t rows = 0;
    bool failed = false;
    // The results must be read until null before the connection can take another command, so an
    // error does not leave the loop. Three rows give four results: three with one tuple each, then
    // an empty PGRES_TUPLES_OK that marks the end.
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

// The statement is parsed once, before the clock starts; the timed loop sends only its name and a
// new key.
void run_pq_prepared(const Settings &s, Outcome *o) {
    PGconn *c = pq_connect(s, o);
    if (!c) return;
    // No parameter type is given, so the server infers it from the query text.
    PGresult *prep = PQprepare(c, "key", kKeyQueryPq, 1, nullptr);
    const bool prepared = PQresultStatus(prep) == PGRES_COMMAND_OK;
    if (!prepared) snprintf(o->error, sizeof o->error, "libpq prepare: %s", PQresultErrorMessage(prep));
    PQclear(prep);
    if (!prepared) {
        PQfinish(c);
        return;
    }
    Meter m;
    m.start();
    Checksum sum;
    Row r;
    int64_t rows = 0;
    // The longest 64-bit value takes 19 digits, a sign and the terminator, 21 bytes. The parameter
    // array points at this buffer, so rewriting the buffer is all it takes to change the key.
    char key[24];
    const char *params[1] = {key};
    // The error text doubles as the stop flag: the first failed execute ends the loop.
    for (int k = 0; k < s.executes && !o->error[0]; ++k) {
        snprintf(key, sizeof key, "%" PRId64, execute_key(s, k));
        // Null lengths and formats mean a terminated text parameter, and the final 0 asks for text
        // results, which pq_row depends on.
        PGresult *res = PQexecPrepared(c, "key", 1, params, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            snprintf(o->error, sizeof o->error, "libpq: %s", PQresultErrorMessage(res));
        } else {
            // An execute that finds no row is no error; it just adds nothing to the count.
            for (int i = 0; i < PQntuples(res); ++i, ++rows) {
                pq_row(res, i, &r);
                sum.row(r);
            }
        }
        PQclear(res);
    }
    m.stop(o);
    o->rows = rows;
    o->checksum = sum.h;
    o->ok = !o->error[0];
    PQfinish(c);
}

namespace {

// Differs from pq_row in its targets: the numeric becomes a double, date and timestamp stay as the
// server's text, and the flag's length is 4 instead of 1. The fixed lengths have to stay equal to
// those set by TypedArrays::gather.
void pq_typed_row(const PGresult *res, int i, TypedRow *r) {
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
            // As a double the numeric loses its scale: "12.50" and "12.5" give the same value
            // here, while pq_row keeps the text.
            case 2: std::from_chars(v, v + len, r->amount); r->len[c] = 8; break;
            case 3: std::from_chars(v, v + len, r->ratio); r->len[c] = 8; break;
            case 4: copy_text(r->label, sizeof r->label, v, len, &r->len[c]); break;
            case 5: copy_text(r->code, sizeof r->code, v, len, &r->len[c]); break;
            case 6: copy_text(r->day, sizeof r->day, v, len, &r->len[c]); break;
            case 7: copy_text(r->at, sizeof r->at, v, len, &r->len[c]); break;
            case 8: r->flag = v[0] == 't'; r->len[c] = 4; break;
        }
    }
}

}  // namespace

// Takes the same course as run_pq_whole, but through pq_typed_row and TypedChecksum, so its sum is
// to be compared with the other typed roads.
void run_pq_typed_whole(const Settings &s, Outcome *o) {
    PGconn *c = pq_connect(s, o);
    if (!c) return;
    Meter m;
    m.start();
    PGresult *res = PQexec(c, kQuery);
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        snprintf(o->error, sizeof o->error, "libpq: %s", PQresultErrorMessage(res));
    } else {
        TypedChecksum sum;
        TypedRow r;
        const int n = PQntuples(res);
        for (int i = 0; i < n; ++i) {
            pq_typed_row(res, i, &r);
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

// Works as run_pq_prepared does, with typed rows; the keys come from execute_key, as in
// run_xal_typed_prepared, so both ask for the same rows.
void run_pq_typed_prepared(const Settings &s, Outcome *o) {
    PGconn *c = pq_connect(s, o);
    if (!c) return;
    PGresult *prep = PQprepare(c, "key", kKeyQueryPq, 1, nullptr);
    const bool prepared = PQresultStatus(prep) == PGRES_COMMAND_OK;
    if (!prepared) snprintf(o->error, sizeof o->error, "libpq prepare: %s", PQresultErrorMessage(prep));
    PQclear(prep);
    if (!prepared) {
        PQfinish(c);
        return;
    }
    Meter m;
    m.start();
    TypedChecksum sum;
    TypedRow r;
    int64_t rows = 0;
    char key[24];
    const char *params[1] = {key};
    for (int k = 0; k < s.executes && !o->error[0]; ++k) {
        snprintf(key, sizeof key, "%" PRId64, execute_key(s, k));
        PGresult *res = PQexecPrepared(c, "key", 1, params, nullptr, nullptr, 0);
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            snprintf(o->error, sizeof o->error, "libpq: %s", PQresultErrorMessage(res));
        } else {
            for (int i = 0; i < PQntuples(res); ++i, ++rows) {
                pq_typed_row(res, i, &r);
                sum.row(r);
            }
        }
        PQclear(res);
    }
    m.stop(o);
    o->rows = rows;
    o->checksum = sum.h;
    o->ok = !o->error[0];
    PQfinish(c);
}

}  // namespace bench

namespace bench {
namespace {

// Takes over the result and clears it on success and failure alike, so a call can be passed in
// directly and its result must not be used afterwards. Only the first error is kept; a later one
// that follows from it does not replace it.
bool pq_ok(PGconn *c, PGresult *res, ExecStatusType want, Outcome *o, const char *what) {
    const bool ok = PQresultStatus(res) == want;
    if (!ok && !o->error[0]) snprintf(o->error, sizeof o->error, "libpq %s: %s", what, PQerrorMessage(c));
    PQclear(res);
    return ok;
}

}  // namespace

// Large-object descriptors live only inside a transaction, so each row gets its own: the object
// and the row that names it are committed together.
void run_pq_lob_rows(const Settings &s, Outcome *o) {
    Settings via = s;
    via.port = s.lob_port;
    PGconn *c = pq_connect(via, o);
    if (!c) return;
    if (!pq_ok(c, PQexec(c, kLobEmpty), PGRES_COMMAND_OK, o, "empty") ||
        !pq_ok(c, PQprepare(c, "row", "insert into bench_lobs (id, b) values ($1::int, $2::oid)", 2, nullptr),
               PGRES_COMMAND_OK, o, "prepare")) {
        PQfinish(c);
        return;
    }
    char value[kLobBytes];
    Meter m;
    m.start();
    for (int k = 1; k <= s.lob_rows && !o->error[0]; ++k) {
        // Each row has its own fill byte, repeating after 256 rows: row 1 is all ones, row 256 all
        // zeros, row 257 all ones again.
        memset(value, k % 256, sizeof value);
        if (!pq_ok(c, PQexec(c, "BEGIN"), PGRES_COMMAND_OK, o, "begin")) break;
        const Oid id = lo_creat(c, INV_READ | INV_WRITE);
        const int fd = id == InvalidOid ? -1 : lo_open(c, id, INV_WRITE);
        // A short write counts as a failure too. Leaving the loop here keeps the transaction open,
        // and the disconnect below makes the server roll it back.
        if (fd < 0 || lo_write(c, fd, value, sizeof value) != static_cast<int>(sizeof value) || lo_close(c, fd) != 0) {
            snprintf(o->error, sizeof o->error, "libpq large object: %s", PQerrorMessage(c));
            break;
        }
        char key[16], oid[16];
        snprintf(key, sizeof key, "%d", k);
        snprintf(oid, sizeof oid, "%u", id);
        const char *params[2] = {key, oid};
        if (!pq_ok(c, PQexecPrepared(c, "row", 2, params, nullptr, nullptr, 0), PGRES_COMMAND_OK, o, "insert") ||
            !pq_ok(c, PQexec(c, "COMMIT"), PGRES_COMMAND_OK, o, "commit"))
            break;
    }
    m.stop(o);
    if (!o->error[0]) {
        PGresult *res = PQexec(c, kLobCheck);
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
            o->rows = strtoll(PQgetvalue(res, 0, 0), nullptr, 10);
            // Doubling the total leaves the lowest bit free for the flag: 3000 with "t" gives
            // 6001. run_xal_lob_rows packs its check the same way.
            o->checksum = static_cast<uint64_t>(strtoll(PQgetvalue(res, 0, 1), nullptr, 10)) * 2 +
                          (PQgetvalue(res, 0, 2)[0] == 't' ? 1 : 0);
            o->ok = true;
        } else {
            snprintf(o->error, sizeof o->error, "libpq check: %s", PQerrorMessage(c));
        }
        PQclear(res);
    }
    PQfinish(c);
}


void run_pq_big_lob(const Settings &s, bool clob, Outcome *o) {
    Settings via = s;
    via.port = s.lob_port;
    PGconn *c = pq_connect(via, o);
    if (!c) return;
    bool ok = true;
    for (const char *sql : kBigReset) {
        PGresult *res = PQexec(c, sql);
        // Some reset statements may return rows and others not, so a row result is accepted where
        // one came, and anything else has to be a plain command success.
        const ExecStatusType st = PQresultStatus(res);
        ok = ok && pq_ok(c, res, st == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK, o, "reset");
    }
    const char *update = clob ? "update bench_big set \"C\" = $1::oid where id = 1"
                              : "update bench_big set \"B\" = $1::oid where id = 1";
    // The cast to oid fetches the object's number. The quotes keep the column name in upper case,
    // which the server would otherwise fold to lower case.
    const char *select = clob ? "select \"C\"::oid from bench_big where id = 1" : "select \"B\"::oid from bench_big where id = 1";
    if (!ok || !pq_ok(c, PQprepare(c, "upd", update, 1, nullptr), PGRES_COMMAND_OK, o, "prepare")) {
        PQfinish(c);
        return;
    }
    // Worked out before the clock starts, so that the cost of the expected checksum is not
    // measured.
    const uint64_t want = big_value_checksum(s, clob);
    BigValue value(clob);
    std::vector<char> in(kBigPiece);
    uint64_t h = 1469598103934665603ULL;
    int64_t got = 0;
    Meter m;
    m.start();
    // The write: a new object filled piece by piece, named by the row.
    if (pq_ok(c, PQexec(c, "BEGIN"), PGRES_COMMAND_OK, o, "begin")) {
        const Oid id = lo_creat(c, INV_READ | INV_WRITE);
        const int fd = id == InvalidOid ? -1 : lo_open(c, id, INV_WRITE);
        bool written = fd >= 0;
        for (int k = 0; k < s.lob_mib && written; ++k)
            written = lo_write(c, fd, value.piece(static_cast<uint32_t>(k)), kBigPiece) == static_cast<int>(kBigPiece);
        if (!written || lo_close(c, fd) != 0) {
            snprintf(o->error, sizeof o->error, "libpq large object write: %s", PQerrorMessage(c));
        } else {
            char oid[16];
            snprintf(oid, sizeof oid, "%u", id);
            const char *params[1] = {oid};
            if (pq_ok(c, PQexecPrepared(c, "upd", 1, params, nullptr, nullptr, 0), PGRES_COMMAND_OK, o, "update"))
                pq_ok(c, PQexec(c, "COMMIT"), PGRES_COMMAND_OK, o, "commit");
        }
    }
    // Taken between the two halves, so the memory used by the read does not count towards the
    // write.
    o->rss_write = m.peak_so_far();
    // The read: the row's object, piece by piece.
    if (!o->error[0] && pq_ok(c, PQexec(c, "BEGIN"), PGRES_COMMAND_OK, o, "begin")) {
        PGresult *res = PQexec(c, select);
        Oid id = InvalidOid;
        // An oid is an unsigned 32-bit number, so a signed parse into an int would not cover its
        // upper half.
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1)
            id = static_cast<Oid>(strtoul(PQgetvalue(res, 0, 0), nullptr, 10));
        PQclear(res);
        const int fd = id == InvalidOid ? -1 : lo_open(c, id, INV_READ);
        // A failed open sets n to -1, so the check after the loop reports it as a read error; 0
        // means the end of the object.
        int n = fd < 0 ? -1 : 0;
        while (fd >= 0 && (n = lo_read(c, fd, in.data(), kBigPiece)) > 0) {
            // A read may return less than was asked for, so checksum and count advance by n and
            // not by the buffer size.
            h = fold_bytes(h, in.data(), static_cast<size_t>(n));
            got += n;
        }
        if (n < 0 || lo_close(c, fd) != 0)
            snprintf(o->error, sizeof o->error, "libpq large object read: %s", PQerrorMessage(c));
        else
            pq_ok(c, PQexec(c, "COMMIT"), PGRES_COMMAND_OK, o, "commit");
    }
    m.stop(o);
    // The count catches a value cut short, the checksum one of the right length with other bytes.
    if (!o->error[0] && (got != int64_t{s.lob_mib} * kBigPiece || h != want))
        snprintf(o->error, sizeof o->error, "libpq: read back %" PRId64 " bytes, not the value written", got);
    o->rows = o->error[0] ? 0 : 1;
    o->checksum = h;
    o->ok = !o->error[0];
    PQfinish(c);
}

}  // namespace bench
