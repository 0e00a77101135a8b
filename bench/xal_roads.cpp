// The call-interface roads of the fetch benchmark: the application logs on
// through a section of its own service file, prepares, defines its arrays
// once and fetches the whole result in rowsets; or executes a prepared
// single-row query with a bound integer, again and again.
//
// Every road fills the benchmark's row from what the defines received (text
// parsed as the libpq roads parse it, descriptors read through the
// interface's calls), so that the checksums compare with the other roads.
#include <cinttypes>
#include <cstring>
#include <vector>

#include <openssl/ssl.h>

#include "bench_common.h"
#include "connection/connection.h"
#include "connection/socket.h"
#include "interface/oxal_int.h"
#include "xal.h"
#include "xal_session.h"

namespace bench {
namespace {

// Only the pointer's type changes; the text is not copied.
const XalText *T(const char *s) { return reinterpret_cast<const XalText *>(s); }

// The session of one road (logged on through a service file section of its
// own), with its statement.
class Session : public XalSession {
public:
    // The base logs on first, so the environment exists when the statement handle is allocated.
    // The service file lines are built by a static function because they are needed before this
    // class's own members are set up.
    Session(const Settings &s, bool declare_fetch, Outcome *o, const Transport &t = Transport())
        : XalSession("bench", s.host, t.via_front ? s.compress_port : s.port, s.db, s.user, s.password,
                     section_lines(s, declare_fetch, t), o->error, sizeof o->error),
          o_(o) {
        if (ok() && XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr) != XAL_SUCCESS)
            snprintf(o->error, sizeof o->error, "xal: no statement handle");
    }
    // Runs before the base's destructor, so the descriptors and the statement are released while
    // the environment they were allocated from is still there.
    ~Session() {
        for (void *d : descriptors_) XALDescriptorFree(d, XAL_DTYPE_TIMESTAMP);
        if (st) XALHandleFree(st, XAL_HTYPE_STMT);
    }

    // Like define, this does nothing once the session has failed. A road can therefore call its
    // setup steps in a row without testing each one, and no later step runs on a statement that
    // was not prepared.
    void prepare(const char *sql) {
        if (ok() && XALStmtPrepare(st, err, T(sql), XAL_NTS_LEN, 1, XAL_DEFAULT) != XAL_SUCCESS) fail("prepare");
    }

    // Positions count from 1. The size is the width of one array element, so the value of row i
    // lands at buf plus i times size, which is where the gather methods look for it.
    void define(ub4 pos, void *buf, sb4 size, ub2 dty, sb2 *ind, ub2 *rlen) {
        XALDefine *d = nullptr;
        if (ok() && XALDefineByPos(st, &d, err, pos, buf, size, dty, ind, rlen, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
            fail("define");
    }

    // The session keeps every descriptor it hands out and frees it in the destructor, so a caller
    // must not free it. On failure the result is null, and the message is written only if no
    // earlier error is held.
    XALDateTime *descriptor() {
        void *d = nullptr;
        if (XALDescriptorAlloc(env, &d, XAL_DTYPE_TIMESTAMP, 0, nullptr) != XAL_SUCCESS) {
            if (ok()) snprintf(o_->error, sizeof o_->error, "xal: no timestamp descriptor");
            return nullptr;
        }
        descriptors_.push_back(d);
        return static_cast<XALDateTime *>(d);
    }

    XALStmt *st = nullptr;

private:
    // The service file lines of the road's settings: a server cursor and TLS
    // through ExtendedProperties; through the front, the application name of
    // its compression profile and, when asked, compression (level, scrambled).
    static std::string section_lines(const Settings &s, bool declare_fetch, const Transport &t) {
        // With a cursor fetch of 100 and TLS the line becomes
        // ExtendedProperties="UseDeclareFetch=1;Fetch=100;SSLMode=1"; with neither it is left out
        // altogether.
        std::string ext;
        if (declare_fetch) ext += "UseDeclareFetch=1;Fetch=" + std::to_string(s.fetch);
        if (t.tls) ext += std::string(ext.empty() ? "" : ";") + "SSLMode=1";
        std::string lines = ext.empty() ? std::string() : "ExtendedProperties=\"" + ext + "\"\n";
        if (t.via_front) lines += "AppName=" + s.compress_app + "\n";
        // Level 0 writes none of the three lines, so the scrambled setting has an effect only
        // together with compression. Level 3 with scrambling gives UseCompress=1, CompressLevel=3
        // and UseTrans=1.
        if (t.compress_level > 0)
            lines += "UseCompress=1\nCompressLevel=" + std::to_string(t.compress_level) +
                     "\nUseTrans=" + (t.scrambled ? "1" : "0") + "\n";
        return lines;
    }

    // Belongs to the caller and must outlive the session.
    Outcome *o_;
    // The destructor frees all of these as timestamps, so no other kind of descriptor may be
    // added.
    std::vector<void *> descriptors_;
};

// Defined arrays of n rows, one per column, with indicators and returned
// lengths; dates and timestamps as text or as descriptors.
struct Arrays {
    // Either the text arrays or the descriptor arrays get room, and the others stay empty. The
    // other methods tell the mode from day.empty(), which works only for n of at least 1.
    Arrays(Session *ses, size_t n, bool descriptors)
        : id(n), num(n), amount(n * kNumericRoom), ratio(n), label(n * kTextRoom), code(n * kTextRoom),
          day_text(descriptors ? 0 : n * kDateRoom), at_text(descriptors ? 0 : n * kTimestampRoom),
          day(descriptors ? n : 0), at(descriptors ? n : 0), flag(n), ind(kColumns, std::vector<sb2>(n)),
          rlen(kColumns, std::vector<ub2>(n)) {
        // The arrays hold bare pointers; the descriptors themselves belong to the session.
        for (size_t i = 0; i < day.size(); ++i) {
            day[i] = ses->descriptor();
            at[i] = ses->descriptor();
        }
    }

    // The statement keeps the addresses of these vectors, so none may be resized between this call
    // and the last fetch. Positions start at 1 while the indicator and length arrays start at 0:
    // column 7 uses index 6.
    void define(Session *ses) {
        ses->define(1, id.data(), 8, SQLT_INT, ind[0].data(), rlen[0].data());
        ses->define(2, num.data(), 4, SQLT_INT, ind[1].data(), rlen[1].data());
        ses->define(3, amount.data(), kNumericRoom, SQLT_STR, ind[2].data(), rlen[2].data());
        ses->define(4, ratio.data(), 8, SQLT_FLT, ind[3].data(), rlen[3].data());
        ses->define(5, label.data(), kTextRoom, SQLT_STR, ind[4].data(), rlen[4].data());
        ses->define(6, code.data(), kTextRoom, SQLT_STR, ind[5].data(), rlen[5].data());
        if (day.empty()) {
            ses->define(7, day_text.data(), kDateRoom, SQLT_STR, ind[6].data(), rlen[6].data());
            ses->define(8, at_text.data(), kTimestampRoom, SQLT_STR, ind[7].data(), rlen[7].data());
        } else {
            // Here an element is a pointer to a descriptor, hence the pointer's size; the fetched
            // value goes into the descriptor it points to.
            ses->define(7, day.data(), sizeof(XALDateTime *), SQLT_TIMESTAMP, ind[6].data(), rlen[6].data());
            ses->define(8, at.data(), sizeof(XALDateTime *), SQLT_TIMESTAMP, ind[7].data(), rlen[7].data());
        }
        ses->define(9, flag.data(), 1, SQLT_INT, ind[8].data(), rlen[8].data());
    }

    // Row i as the benchmark's row.
    void gather(Session *ses, size_t i, Row *r) const {
        // An indicator of -1 means null. From here on the length carries that mark and the lines
        // below test it; the 0 is a placeholder until the real length is known.
        for (int c = 0; c < kColumns; ++c) r->len[c] = ind[c][i] == -1 ? SQL_NULL_DATA : 0;
        // The comma keeps both assignments under the if. With a semicolon instead, the length
        // would be set for nulls as well and the null mark lost.
        if (r->len[0] != SQL_NULL_DATA) r->id = id[i], r->len[0] = 8;
        if (r->len[1] != SQL_NULL_DATA) r->n = num[i], r->len[1] = 4;
        if (r->len[2] != SQL_NULL_DATA) text(r->amount, &amount[i * kNumericRoom], &r->len[2]);
        if (r->len[3] != SQL_NULL_DATA) r->ratio = ratio[i], r->len[3] = 8;
        if (r->len[4] != SQL_NULL_DATA) text(r->label, &label[i * kTextRoom], &r->len[4]);
        if (r->len[5] != SQL_NULL_DATA) text(r->code, &code[i * kTextRoom], &r->len[5]);
        // The text goes through the same parsers as in pq_row, so equal values give equal fields
        // on both roads.
        if (day.empty()) {
            if (r->len[6] != SQL_NULL_DATA) parse_date(&day_text[i * kDateRoom], &r->day);
            if (r->len[7] != SQL_NULL_DATA) {
                // The column was defined as terminated text, so its length can be taken from the
                // buffer itself.
                const char *t = &at_text[i * kTimestampRoom];
                parse_timestamp(t, static_cast<int>(strlen(t)), &r->at);
            }
        } else {
            ub1 mo = 0, d = 0, h = 0, mi = 0, sec = 0;
            sb2 y = 0;
            ub4 fs = 0;
            if (r->len[6] != SQL_NULL_DATA) {
                XALDateTimeGetDate(ses->env, ses->err, day[i], &y, &mo, &d);
                r->day = {y, mo, d};
            }
            if (r->len[7] != SQL_NULL_DATA) {
                // A timestamp takes two calls, one for the date and one for the time of day, and
                // the values must be listed in the order of the target's fields.
                XALDateTimeGetDate(ses->env, ses->err, at[i], &y, &mo, &d);
                XALDateTimeGetTime(ses->env, ses->err, at[i], &h, &mi, &sec, &fs);
                r->at = {y, mo, d, h, mi, sec, fs};
            }
        }
        // Set only here, for the text and the descriptor branch alike; a null keeps its mark.
        if (r->len[6] != SQL_NULL_DATA) r->len[6] = sizeof r->day;
        if (r->len[7] != SQL_NULL_DATA) r->len[7] = sizeof r->at;
        if (r->len[8] != SQL_NULL_DATA) r->flag = static_cast<unsigned char>(flag[i]), r->len[8] = 1;
    }

    // Copies the terminator but does not count it: "abc" moves 4 bytes and sets the length to 3.
    // No size is passed, so the destination must have room for the longest source. TypedArrays
    // uses it too.
    static void text(char *dst, const char *src, SQLLEN *len) {
        const size_t n = strlen(src);
        memcpy(dst, src, n + 1);
        *len = static_cast<SQLLEN>(n);
    }

    std::vector<int64_t> id;
    std::vector<int32_t> num;
    std::vector<char> amount;
    std::vector<double> ratio;
    std::vector<char> label, code, day_text, at_text;
    std::vector<XALDateTime *> day, at;
    std::vector<int8_t> flag;
    // Column first, then row, so that each column's indicators lie in one contiguous run, as a
    // define needs them.
    std::vector<std::vector<sb2>> ind;
    std::vector<std::vector<ub2>> rlen;
};

// Typed defines of n rows: the integers and the bool as integers, the
// numeric and the double as doubles, everything else as terminated text.
struct TypedArrays {
    // Needs no session, unlike Arrays, because dates and timestamps are text here and no
    // descriptors are allocated.
    explicit TypedArrays(size_t n)
        : id(n), num(n), amount(n), ratio(n), label(n * kTextRoom), code(n * kTextRoom), day(n * kDateRoom),
          at(n * kTimestampRoom), flag(n), ind(kColumns, std::vector<sb2>(n)) {}

    // No returned lengths are asked for: gather measures the terminated texts itself and knows the
    // width of the rest. As with Arrays, the vectors must keep their place until the last fetch.
    void define(Session *ses) {
        ses->define(1, id.data(), 8, SQLT_INT, ind[0].data(), nullptr);
        ses->define(2, num.data(), 4, SQLT_INT, ind[1].data(), nullptr);
        // Defining the numeric as an 8-byte float leaves the conversion to the interface, where
        // pq_typed_row parses the text itself.
        ses->define(3, amount.data(), 8, SQLT_FLT, ind[2].data(), nullptr);
        ses->define(4, ratio.data(), 8, SQLT_FLT, ind[3].data(), nullptr);
        ses->define(5, label.data(), kTextRoom, SQLT_STR, ind[4].data(), nullptr);
        ses->define(6, code.data(), kTextRoom, SQLT_STR, ind[5].data(), nullptr);
        ses->define(7, day.data(), kDateRoom, SQLT_STR, ind[6].data(), nullptr);
        ses->define(8, at.data(), kTimestampRoom, SQLT_STR, ind[7].data(), nullptr);
        // Four bytes wide, where Arrays uses one; the element type of flag and the length set in
        // gather have to agree with it.
        ses->define(9, flag.data(), 4, SQLT_INT, ind[8].data(), nullptr);
    }

    // Row i as the typed row.
    void gather(size_t i, TypedRow *r) const {
        // Nulls are marked in the length first, as in Arrays::gather, and each later line fills
        // its field only if that mark is absent.
        for (int c = 0; c < kColumns; ++c) r->len[c] = ind[c][i] == -1 ? SQL_NULL_DATA : 0;
        if (r->len[0] != SQL_NULL_DATA) r->id = id[i], r->len[0] = 8;
        if (r->len[1] != SQL_NULL_DATA) r->n = num[i], r->len[1] = 4;
        if (r->len[2] != SQL_NULL_DATA) r->amount = amount[i], r->len[2] = 8;
        if (r->len[3] != SQL_NULL_DATA) r->ratio = ratio[i], r->len[3] = 8;
        if (r->len[4] != SQL_NULL_DATA) Arrays::text(r->label, &label[i * kTextRoom], &r->len[4]);
        if (r->len[5] != SQL_NULL_DATA) Arrays::text(r->code, &code[i * kTextRoom], &r->len[5]);
        if (r->len[6] != SQL_NULL_DATA) Arrays::text(r->day, &day[i * kDateRoom], &r->len[6]);
        if (r->len[7] != SQL_NULL_DATA) Arrays::text(r->at, &at[i * kTimestampRoom], &r->len[7]);
        if (r->len[8] != SQL_NULL_DATA) r->flag = flag[i], r->len[8] = 4;
    }

    std::vector<int64_t> id;
    std::vector<int32_t> num;
    std::vector<double> amount, ratio;
    std::vector<char> label, code, day, at;
    std::vector<int32_t> flag;
    std::vector<std::vector<sb2>> ind;
};

}  // namespace

// Executes with a count of 0, so the execute brings no rows and all of them come through the fetch
// loop, up to one rowset at a time into the same arrays.
void run_xal_typed_fetch(const Settings &s, Outcome *o) {
    Session ses(s, false, o);
    const size_t R = static_cast<size_t>(s.rowset);
    TypedArrays a(R);
    ses.prepare(kQuery);
    a.define(&ses);
    Meter m;
    m.start();
    TypedChecksum sum;
    int64_t total = 0;
    if (ses.ok() && XALStmtExecute(ses.svc, ses.st, ses.err, 0, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("execute");
    while (ses.ok()) {
        // The end of data is not treated as a failure, since that call may still have brought
        // rows. With 250 rows and a rowset of 100 the last call brings 50; they are gathered and
        // counted before the loop ends.
        const sword rc = XALStmtFetch(ses.st, ses.err, static_cast<ub4>(R), XAL_FETCH_NEXT, XAL_DEFAULT);
        if (rc != XAL_SUCCESS && rc != XAL_SUCCESS_WITH_INFO && rc != XAL_NO_DATA) {
            ses.fail("fetch");
            break;
        }
        ub4 got = 0;
        // The count is that of the last fetch, not a running total. Elements beyond it may still
        // hold rows of the rowset before, so the loop must stop there.
        XALAttrGet(ses.st, XAL_HTYPE_STMT, &got, nullptr, XAL_ATTR_ROWS_FETCHED, ses.err);
        TypedRow r;
        for (ub4 i = 0; i < got; ++i) {
            a.gather(i, &r);
            sum.row(r);
        }
        total += got;
        if (rc == XAL_NO_DATA) break;
    }
    m.stop(o);
    o->rows = total;
    o->checksum = sum.h;
    o->ok = ses.ok();
}

// One execute with a count of 1 both runs the query and fills the defines, so there is no fetch
// call and the arrays need room for one row only.
void run_xal_typed_prepared(const Settings &s, Outcome *o) {
    Session ses(s, false, o);
    TypedArrays a(1);
    ses.prepare(kKeyQueryXal);
    int64_t key = 0;
    XALBind *b = nullptr;
    // The bind holds the address of key, which is read at each execute. Assigning the variable in
    // the loop is therefore enough, and it must stay in place as long as the statement is
    // executed.
    if (ses.ok() && XALBindByPos(ses.st, &b, ses.err, 1, &key, 8, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                 XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("bind");
    a.define(&ses);
    Meter m;
    m.start();
    TypedChecksum sum;
    int64_t rows = 0;
    TypedRow r;
    for (int k = 0; k < s.executes && ses.ok(); ++k) {
        key = execute_key(s, k);
        const sword rc = XALStmtExecute(ses.svc, ses.st, ses.err, 1, 0, nullptr, nullptr, XAL_DEFAULT);
        if (rc == XAL_SUCCESS || rc == XAL_SUCCESS_WITH_INFO) {
            a.gather(0, &r);
            sum.row(r);
            ++rows;
        } else if (rc != XAL_NO_DATA) {
            ses.fail("execute");
        }
    }
    m.stop(o);
    o->rows = rows;
    o->checksum = sum.h;
    o->ok = ses.ok();
}

// Reaches below the call interface to the connection's own TLS session. The text has the same form
// as the one pq_connect writes, protocol then cipher, and is left alone when there is no
// connection, socket or TLS.
void note_tls(const ConnectionClass *conn, Outcome *o) {
    const SocketClass *sock = conn ? conn->sock : nullptr;
    if (sock && sock->ssl)
        snprintf(o->tls, sizeof o->tls, "%s %s", SSL_get_version(sock->ssl), SSL_get_cipher_name(sock->ssl));
}

// The flags choose the variant: declare_fetch adds the server cursor to the service file section,
// descriptors decides how dates and timestamps are received, and t sets the transport. The fetch
// loop is the same for all of them.
void run_xal_fetch(const Settings &s, bool declare_fetch, bool descriptors, const Transport &t, Outcome *o) {
    Session ses(s, declare_fetch, o, t);
    const size_t R = static_cast<size_t>(s.rowset);
    // The defined arrays exist before the clock starts, as in an
    // application that reuses them.
    Arrays a(&ses, R, descriptors);
    ses.prepare(kQuery);
    a.define(&ses);
    Meter m;
    m.start();
    Checksum sum;
    int64_t total = 0;
    if (ses.ok() && XALStmtExecute(ses.svc, ses.st, ses.err, 0, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("execute");
    while (ses.ok()) {
        const sword rc = XALStmtFetch(ses.st, ses.err, static_cast<ub4>(R), XAL_FETCH_NEXT, XAL_DEFAULT);
        if (rc != XAL_SUCCESS && rc != XAL_SUCCESS_WITH_INFO && rc != XAL_NO_DATA) {
            ses.fail("fetch");
            break;
        }
        // Read straight from the statement's own structure, where run_xal_typed_fetch asks for the
        // attribute. Only this many elements belong to the current rowset.
        const ub4 got = ses.st->rows_fetched;
        Row r;
        for (ub4 i = 0; i < got; ++i) {
            a.gather(&ses, i, &r);
            sum.row(r);
        }
        total += got;
        if (rc == XAL_NO_DATA) break;
    }
    m.stop(o);
    o->rows = total;
    o->checksum = sum.h;
    o->ok = ses.ok();
    // Has to happen before the session goes out of scope, as it looks into the live connection;
    // the clock has already stopped.
    if (ses.ok()) note_tls(ses.svc->pSession->hdbc, o);
}

// The counterpart of run_pq_prepared: the key is bound as an 8-byte integer instead of being sent
// as text, and dates and timestamps are received as text and parsed.
void run_xal_prepared(const Settings &s, Outcome *o) {
    Session ses(s, false, o);
    Arrays a(&ses, 1, false);
    ses.prepare(kKeyQueryXal);
    int64_t key = 0;
    XALBind *b = nullptr;
    if (ses.ok() && XALBindByPos(ses.st, &b, ses.err, 1, &key, 8, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                 XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("bind");
    a.define(&ses);
    Meter m;
    m.start();
    Checksum sum;
    int64_t rows = 0;
    Row r;
    for (int k = 0; k < s.executes && ses.ok(); ++k) {
        key = execute_key(s, k);
        const sword rc = XALStmtExecute(ses.svc, ses.st, ses.err, 1, 0, nullptr, nullptr, XAL_DEFAULT);
        if (rc == XAL_SUCCESS || rc == XAL_SUCCESS_WITH_INFO) {
            a.gather(&ses, 0, &r);
            sum.row(r);
            ++rows;
        } else if (rc != XAL_NO_DATA) {
            ses.fail("execute");
        }
    }
    m.stop(o);
    o->rows = rows;
    o->checksum = sum.h;
    o->ok = ses.ok();
}

namespace {

// The value of the row being inserted, handed over in one piece.
struct LobValue {
    char bytes[kLobBytes];
};

// Called back during the execute to supply the data of the second bind. It hands out the address
// of the caller's buffer instead of a copy, so the bytes must not change before the execute
// returns. The null indicator pointer means that no null is signalled.
sb4 LobPiece(void *ctx, XALBind *, ub4, ub4, void **bufpp, ub4 *alenp, ub1 *piecep, void **indpp) {
    *bufpp = static_cast<LobValue *>(ctx)->bytes;
    *alenp = kLobBytes;
    *piecep = XAL_ONE_PIECE;
    *indpp = nullptr;
    return XAL_CONTINUE;
}

}  // namespace

void run_xal_lob_rows(const Settings &s, Outcome *o) {
    Settings via = s;
    via.port = s.lob_port;
    Session ses(via, false, o);
    // The order matters: the rows hold the only references to the large objects, so truncating
    // first would leave the objects behind with nothing to find them by.
    for (const char *sql : {"select lo_unlink(b::oid) from bench_lobs", "truncate bench_lobs"}) {
        ses.prepare(sql);
        if (ses.ok() && XALStmtExecute(ses.svc, ses.st, ses.err, 0, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
            ses.fail("empty");
    }
    ses.prepare("insert into bench_lobs (id, b) values (:1, :2)");
    int32_t key = 0;
    LobValue value;
    XALBind *kb = nullptr, *vb = nullptr;
    // The value's bind has no buffer and no length, because its data is supplied at execute time
    // through LobPiece. The callback is attached to the handle that the second bind returns, so
    // the three calls must stay in this order; the chain stops at the first that fails.
    if (ses.ok() && (XALBindByPos(ses.st, &kb, ses.err, 1, &key, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                  XAL_DEFAULT) != XAL_SUCCESS ||
                     XALBindByPos(ses.st, &vb, ses.err, 2, nullptr, 0, SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                                  nullptr, XAL_DATA_AT_EXEC) != XAL_SUCCESS ||
                     XALBindDynamic(vb, ses.err, &value, LobPiece, nullptr, nullptr) != XAL_SUCCESS))
        ses.fail("bind");
    Meter m;
    m.start();
    // Ids and fill bytes follow the same rule as in run_pq_lob_rows, so both roads store the same
    // rows.
    for (int k = 1; k <= s.lob_rows && ses.ok(); ++k) {
        key = k;
        memset(value.bytes, k % 256, sizeof value.bytes);
        if (XALStmtExecute(ses.svc, ses.st, ses.err, 1, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
            ses.fail("execute");
    }
    m.stop(o);
    int64_t rows = 0, bytes = 0;
    char same[8] = {0};
    // The check reuses the session's statement and runs after the clock has stopped, with three
    // plain variables in place of arrays.
    ses.prepare(kLobCheck);
    ses.define(1, &rows, 8, SQLT_INT, nullptr, nullptr);
    ses.define(2, &bytes, 8, SQLT_INT, nullptr, nullptr);
    ses.define(3, same, sizeof same, SQLT_STR, nullptr, nullptr);
    if (ses.ok() && XALStmtExecute(ses.svc, ses.st, ses.err, 1, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("check");
    o->rows = rows;
    // The flag is fetched as text and accepted as either "t" or "1". The sum is packed as on the
    // libpq road, twice the byte count plus the flag, so the two checksums can be compared.
    o->checksum = static_cast<uint64_t>(bytes) * 2 + (same[0] == 't' || same[0] == '1' ? 1 : 0);
    o->ok = ses.ok();
}


// Writes one large value through a locator and reads it back through a second one, each with its
// own statement, so that the read does not disturb the define that points at the first locator.
void run_xal_big_lob(const Settings &s, bool clob, Outcome *o) {
    Settings via = s;
    via.port = s.lob_port;
    Session ses(via, false, o);
    for (const char *sql : kBigReset) {
        ses.prepare(sql);
        if (ses.ok() && XALStmtExecute(ses.svc, ses.st, ses.err, 0, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
            ses.fail("reset");
    }
    const ub2 dty = clob ? SQLT_CLOB : SQLT_BLOB;
    // These start as null so that the cleanup at the end can tell which of them were allocated.
    XALStmt *reader = nullptr;
    XALLobLocator *wloc = nullptr, *rloc = nullptr;
    if (ses.ok() &&
        (XALHandleAlloc(ses.env, reinterpret_cast<void **>(&reader), XAL_HTYPE_STMT, 0, nullptr) != XAL_SUCCESS ||
         XALDescriptorAlloc(ses.env, reinterpret_cast<void **>(&wloc), XAL_DTYPE_LOB, 0, nullptr) != XAL_SUCCESS ||
         XALDescriptorAlloc(ses.env, reinterpret_cast<void **>(&rloc), XAL_DTYPE_LOB, 0, nullptr) != XAL_SUCCESS))
        snprintf(o->error, sizeof o->error, "xal: no statement or locator");
    const uint64_t want = big_value_checksum(s, clob);
    BigValue value(clob);
    std::vector<char> in(kBigPiece);
    uint64_t h = 1469598103934665603ULL;
    int64_t got = 0;
    // The amount is passed to the interface as a 32-bit number, so the whole value has to stay
    // below 4 GiB.
    const ub4 total = static_cast<ub4>(s.lob_mib) * kBigPiece;

    Meter m;
    m.start();
    // The write: the row's (empty) value fetched FOR UPDATE into a locator,
    // then written in pieces, the first announcing the whole amount; the
    // last stores the value back into the row.
    if (ses.ok() && XALTransStart(ses.svc, ses.err, 60, 0) != XAL_SUCCESS) ses.fail("begin");
    ses.prepare(clob ? "select \"C\" from bench_big where id = 1 for update"
                     : "select \"B\" from bench_big where id = 1 for update");
    // The define takes the address of the locator variable, so the locator must be allocated
    // before the execute and the variable must stay in place.
    ses.define(1, &wloc, sizeof wloc, dty, nullptr, nullptr);
    if (ses.ok() && XALStmtExecute(ses.svc, ses.st, ses.err, 1, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("fetch for update");
    for (int k = 0; k < s.lob_mib && ses.ok(); ++k) {
        const bool last = k == s.lob_mib - 1;
        // One piece is sent as XAL_ONE_PIECE, two as first and last, three as first, next and
        // last. The single piece has to be tested first, as it is both the first and the last.
        const ub1 piece = s.lob_mib == 1 ? XAL_ONE_PIECE : k == 0 ? XAL_FIRST_PIECE : last ? XAL_LAST_PIECE : XAL_NEXT_PIECE;
        ub4 amt = k == 0 ? total : kBigPiece;
        const sword rc = XALLobWrite(ses.svc, ses.err, wloc, &amt, 1, value.piece(static_cast<uint32_t>(k)), kBigPiece,
                                     piece, nullptr, nullptr, 0, 0);
        // Until the last piece the interface must answer that it needs more data. A plain success
        // before that would mean it regards the value as complete, so it counts as a failure here.
        if (rc != (last ? XAL_SUCCESS : XAL_NEED_DATA)) ses.fail("write");
    }
    if (ses.ok() && XALTransCommit(ses.svc, ses.err, 0) != XAL_SUCCESS) ses.fail("commit");
    // Done with the written value, as an application would be.
    XALDescriptorFree(wloc, XAL_DTYPE_LOB);
    wloc = nullptr;
    o->rss_write = m.peak_so_far();

    // The read: the row fetched into a new locator, read whole in pieces.
    const char *select = clob ? "select \"C\" from bench_big where id = 1" : "select \"B\" from bench_big where id = 1";
    if (ses.ok() && XALStmtPrepare(reader, ses.err, T(select), XAL_NTS_LEN, 1, XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("prepare");
    XALDefine *d = nullptr;
    if (ses.ok() && XALDefineByPos(reader, &d, ses.err, 1, &rloc, sizeof rloc, dty, nullptr, nullptr, nullptr,
                                   XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("define");
    if (ses.ok() && XALStmtExecute(ses.svc, reader, ses.err, 1, 0, nullptr, nullptr, XAL_DEFAULT) != XAL_SUCCESS)
        ses.fail("fetch");
    // The amount goes into the first call as 0 and comes back from each call as the size of the
    // piece delivered, which is what checksum and count advance by.
    for (ub4 amt = 0; ses.ok();) {
        const sword rc =
            XALLobRead(ses.svc, ses.err, rloc, &amt, 1, in.data(), kBigPiece, nullptr, nullptr, 0, 0);
        if (rc != XAL_SUCCESS && rc != XAL_NEED_DATA) {
            ses.fail("read");
            break;
        }
        // Folded in before the test for the end, because the call that returns XAL_SUCCESS
        // delivers the last piece.
        h = fold_bytes(h, in.data(), amt);
        got += amt;
        if (rc == XAL_SUCCESS) break;
    }
    m.stop(o);
    // Compared after the clock has stopped; the message gives the number of bytes that came back.
    if (ses.ok() && (got != int64_t{total} || h != want))
        snprintf(o->error, sizeof o->error, "xal: read back %" PRId64 " bytes, not the value written", got);
    // The session frees only its own statement and the timestamps it handed out, so these two are
    // released by hand, while its environment still exists.
    if (rloc) XALDescriptorFree(rloc, XAL_DTYPE_LOB);
    if (reader) XALHandleFree(reader, XAL_HTYPE_STMT);
    o->rows = ses.ok() ? 1 : 0;
    o->checksum = h;
    o->ok = ses.ok();
}

}  // namespace bench
