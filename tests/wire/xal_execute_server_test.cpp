// XALStmtExecute against the test server, straight and through the front:
// every external type bound as input and read back as the server stores
// it, arrays of iterations with rowoff, indicators, a name bound twice, ref
// cursors, the DDL rule, mode 16, the first fetch, the reuse of the server
// plan and a connection lost inside a transaction.
//
// Output binds (anonymous blocks, RETURNING ... INTO) are not here: the
// test server runs no anonymous blocks with placeholders, and the engine
// refuses output parameters until its fetch path delivers them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "connection/socket.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_number.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

// A transport around the socket's own that counts its writes.
struct WriteCounter {
    static inline const SOCK_Transport *inner = nullptr;
    static inline int writes = 0;
    // Parse messages among what was written, read frame by frame from the
    // first byte written after Install (the stream is between messages then).
    static inline int parses = 0;
    static inline uint32_t frame_left = 0;  // bytes of the current message still to come
    static inline int header_have = 0;      // bytes of the next header seen so far
    static inline uint32_t length = 0;
    static int32_t recv(SocketClass *s, void *buf, int32_t len, SOCK_IoStatus *st) {
        return inner->recv(s, buf, len, st);
    }
    static int32_t send(SocketClass *s, const void *buf, int32_t len, SOCK_IoStatus *st) {
        writes++;
        const int32_t sent = inner->send(s, buf, len, st);
        const auto *p = static_cast<const unsigned char *>(buf);
        for (int32_t i = 0; i < sent; i++) {
            if (header_have == 0 && frame_left > 0) {
                const uint32_t take = std::min<uint32_t>(frame_left, static_cast<uint32_t>(sent - i));
                frame_left -= take;
                i += static_cast<int32_t>(take) - 1;
            } else if (header_have == 0) {
                if (p[i] == 'P') parses++;
                header_have = 1;
                length = 0;
            } else {
                length = (length << 8) | p[i];
                if (++header_have == 5) {
                    header_have = 0;
                    frame_left = length - 4;  // the length counts itself
                }
            }
        }
        return sent;
    }
    static void close(SocketClass *s) { inner->close(s); }
    static inline const SOCK_Transport transport{"counter", &WriteCounter::recv, &WriteCounter::send,
                                                 &WriteCounter::close};
    static void Install(ConnectionClass *c) {
        inner = c->sock->transport;
        c->sock->transport = &transport;
        writes = 0;
        parses = 0;
        frame_left = 0;
        header_have = 0;
    }
    static void Remove(ConnectionClass *c) {
        if (c->sock && c->sock->transport == &transport) c->sock->transport = inner;
    }
};

class XalExecute : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        Admin("create table " + table +
              " (id int, c_int int, c_small smallint, c_big bigint, c_real real, c_dbl float8,"
              " c_txt text, c_vc varchar(40), c_ch char(5), c_num numeric(20,6), c_bin bytea,"
              " c_date date, c_ts timestamp, c_time time, c_iv interval)");
        Admin("grant all on " + table + " to public");
    }

    sword Bind(XALStmt *st, ub4 pos, void *value, sb4 size, ub2 dty, void *ind = nullptr,
               ub4 mode = XAL_DEFAULT) {
        XALBind *b = nullptr;
        return XALBindByPos(st, &b, err, pos, value, size, dty, ind, nullptr, nullptr, 0, nullptr, mode);
    }
    sword Exec(XALStmt *st, ub4 iters = 1, ub4 rowoff = 0, ub4 mode = XAL_DEFAULT) {
        return XALStmtExecute(svc, st, err, iters, rowoff, nullptr, nullptr, mode);
    }
    XALDateTime *DateTime(ub4 type) {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, type, 0, nullptr), 0);
        descriptors_.push_back({d, type});
        return static_cast<XALDateTime *>(d);
    }
    XALInterval *Interval(ub4 type) { return reinterpret_cast<XALInterval *>(DateTime(type)); }
    void TearDown() override {
        for (auto &d : descriptors_) XALDescriptorFree(d.first, d.second);
        XalServerTest::TearDown();
    }
    std::vector<std::pair<void *, ub4>> descriptors_;
};

// One external type bound as the only placeholder of an insert: the bytes
// the application holds, and the text of what the server stored.
struct InputCase {
    const char *name;
    ub2 dty;
    const char *column;
    const char *expr;  // the placeholder as written in the statement
    std::string expected;
};

TEST_P(XalExecute, EveryExternalTypeBoundAsInput) {
    int32_t i4 = -42;
    int16_t i2 = 32000;
    int64_t i8 = -9000000000LL;
    uint32_t u4 = 123456;
    float f4 = 0.25f;
    double f8 = 2.5;
    char str[16] = "hello";
    char chr[3] = {'a', 'b', 'c'};
    char afc[5] = {'x', 'y', ' ', ' ', ' '};
    unsigned char vcs[8] = {0};
    const ub2 vcsLen = 3;
    memcpy(vcs, &vcsLen, 2);
    memcpy(vcs + 2, "xyzQQQ", 6);
    unsigned char vbi[6] = {0};
    const ub2 vbiLen = 2;
    memcpy(vbi, &vbiLen, 2);
    vbi[2] = 0x01;
    vbi[3] = 0xFF;
    unsigned char bin[3] = {0x00, 0x01, 0x02};
    XALNumber num;
    ASSERT_EQ(StringToXALNumber(nullptr, "-123.45", &num), 0);
    unsigned char dat[7] = {120, 124, 2, 29, 14, 46, 11};  // 2024-02-29 13:45:10
    XALDate odt{};
    odt.XALDateYYYY = 1999;
    odt.XALDateMM = 12;
    odt.XALDateDD = 31;
    odt.XALDateTime = {23, 59, 58};
    XALDateTime *ts = DateTime(XAL_DTYPE_TIMESTAMP);
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2001, 2, 3, 4, 5, 6, 500000000, nullptr, 0), 0) << Error();
    XALDateTime *date = DateTime(XAL_DTYPE_DATE);
    ASSERT_EQ(XALDateTimeConstruct(env, err, date, 2010, 11, 12, 0, 0, 0, 0, nullptr, 0), 0) << Error();
    XALDateTime *time = DateTime(XAL_DTYPE_TIME);
    ASSERT_EQ(XALDateTimeConstruct(env, err, time, 2000, 1, 1, 7, 8, 9, 0, nullptr, 0), 0) << Error();
    XALInterval *ds = Interval(XAL_DTYPE_INTERVAL_DS);
    ds->day = 3;
    ds->hour = 4;
    ds->minute = 5;
    ds->second = 6;
    XALInterval *negds = Interval(XAL_DTYPE_INTERVAL_DS);
    negds->hour = -2;
    negds->minute = -30;
    XALInterval *ym = Interval(XAL_DTYPE_INTERVAL_YM);
    ym->year = 1;
    ym->month = 2;

    struct Row {
        InputCase c;
        void *value;
        sb4 size;
    } rows[] = {
        {{"int4", SQLT_INT, "c_int", ":v", "-42"}, &i4, 4},
        {{"int2", SQLT_INT, "c_small", ":v", "32000"}, &i2, 2},
        {{"int8", SQLT_INT, "c_big", ":v", "-9000000000"}, &i8, 8},
        {{"unsigned", SQLT_UIN, "c_int", ":v", "123456"}, &u4, 4},
        {{"float4", SQLT_FLT, "c_real", ":v", "0.25"}, &f4, 4},
        {{"float8", SQLT_FLT, "c_dbl", ":v", "2.5"}, &f8, 8},
        {{"str", SQLT_STR, "c_txt", ":v", "hello"}, str, sizeof str},
        {{"chr", SQLT_CHR, "c_vc", ":v", "abc"}, chr, sizeof chr},
        {{"afc", SQLT_AFC, "c_ch", ":v", "xy"}, afc, sizeof afc},
        {{"vcs", SQLT_VCS, "c_vc", ":v", "xyz"}, vcs, sizeof vcs},
        {{"vbi", SQLT_VBI, "c_bin", ":v", "\\x01ff"}, vbi, sizeof vbi},
        {{"bin", SQLT_BIN, "c_bin", ":v", "\\x000102"}, bin, sizeof bin},
        {{"vnu", SQLT_VNU, "c_num", "cast(:v as numeric)", "-123.450000"}, &num, sizeof num},
        {{"dat", SQLT_DAT, "c_ts", ":v", "2024-02-29 13:45:10"}, dat, sizeof dat},
        {{"odt", SQLT_ODT, "c_ts", ":v", "1999-12-31 23:59:58"}, &odt, sizeof odt},
        {{"timestamp", SQLT_TIMESTAMP, "c_ts", ":v", "2001-02-03 04:05:06.5"}, &ts, sizeof ts},
        {{"date", SQLT_DATE, "c_date", ":v", "2010-11-12"}, &date, sizeof date},
        {{"time", SQLT_TIME, "c_time", ":v", "07:08:09"}, &time, sizeof time},
        // The library's sessions read intervals in the SQL standard style.
        {{"interval ds", SQLT_INTERVAL_DS, "c_iv", ":v", "3 4:05:06"}, &ds, sizeof ds},
        {{"negative interval ds", SQLT_INTERVAL_DS, "c_iv", ":v", "-2:30:00"}, &negds, sizeof negds},
        {{"interval ym", SQLT_INTERVAL_YM, "c_iv", ":v", "1-2"}, &ym, sizeof ym},
    };
    int id = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.c.name);
        id++;
        // Straight to PostgreSQL the library takes the server for 3.1.0,
        // whose type table has no binary parameter the text build can write.
        // (SQLT_LNG is announced as the server's CLOB type, which the test
        // server does not have.)
        const bool needsNewServer = r.c.dty == SQLT_BIN || r.c.dty == SQLT_VBI;
        if (needsNewServer && !Front()) continue;
        const std::string sql = "insert into " + table + " (id, " + r.c.column + ") values (" +
                                std::to_string(id) + ", " + r.c.expr + ")";
        XALStmt *st = Prepared(sql);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(Bind(st, 1, r.value, r.size, r.c.dty), 0) << Error();
        EXPECT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(Rows("select " + std::string(r.c.column) + "::text from " + table +
                       " where id = " + std::to_string(id)),
                  r.c.expected);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

TEST_P(XalExecute, LobBindsOfNoLocatorAreRefusedClearly) {
    void *locator = nullptr;
    for (ub2 dty : {static_cast<ub2>(SQLT_CLOB), static_cast<ub2>(SQLT_BLOB)}) {
        SCOPED_TRACE(dty);
        XALStmt *st = Prepared("insert into " + table + " (id, c_txt) values (1, :v)");
        ASSERT_EQ(Bind(st, 1, &locator, sizeof locator, dty), 0);
        EXPECT_EQ(Exec(st), XAL_ERROR);
        EXPECT_EQ(Error(), "The bind's LOB locator is not a live locator (placeholder 1)");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    // A large object supplied at execution is bound to locators: a value
    // that is not one is refused before any object is made.
    char text[8] = "piece";
    XALStmt *st = Prepared("insert into " + table + " (id, c_txt) values (1, :v)");
    ASSERT_EQ(Bind(st, 1, text, sizeof text, SQLT_LNG, nullptr, XAL_DATA_AT_EXEC), 0);
    EXPECT_EQ(Exec(st), XAL_ERROR);
    EXPECT_EQ(Error(), "The bind's value is not a LOB locator (placeholder 1)");
    XALHandleFree(st, XAL_HTYPE_STMT);
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// Values given or taken through bind callbacks are a later feature: a bind
// with an input or output callback is refused before the server sees the
// statement, and the callback is never called.
int g_callback_calls = 0;
sb4 GiveValue(void *, XALBind *, ub4, ub4, void **bufpp, ub4 *alenp, ub1 *piecep, void **indpp) {
    ++g_callback_calls;
    static char text[] = "from the callback";
    static sb2 ind = 0;
    *bufpp = text;
    *alenp = sizeof text - 1;
    *piecep = XAL_ONE_PIECE;
    *indpp = &ind;
    return XAL_CONTINUE;
}
sb4 TakeValue(void *, XALBind *, ub4, ub4, void **, ub4 **, ub1 *, void **, ub2 **) {
    ++g_callback_calls;
    return XAL_CONTINUE;
}

TEST_P(XalExecute, CallbackBindsAreRefusedClearly) {
    struct Case {
        const char *name;
        ub4 mode;
        XALCallbackInBind in;
        XALCallbackOutBind out;
    } cases[] = {
        {"input callback, value at execution", XAL_DATA_AT_EXEC, &GiveValue, nullptr},
        {"output callback", XAL_DEFAULT, nullptr, &TakeValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char text[100] = "bound";
        XALStmt *st = Prepared("insert into " + table + " (id, c_txt) values (1, :v)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st, &b, err, 1, text, sizeof text, SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr,
                               c.mode),
                  0);
        ASSERT_EQ(XALBindDynamic(b, err, nullptr, c.in, nullptr, c.out), 0);
        g_callback_calls = 0;
        EXPECT_EQ(Exec(st), XAL_ERROR);
        EXPECT_NE(Error().find("callbacks are not available"), std::string::npos) << Error();
        EXPECT_EQ(g_callback_calls, 0);
        EXPECT_EQ(st->hstmt->prepared, 0);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// A number bind is read whole: a buffer smaller than an XALNumber is refused
// before anything reaches the server, whatever its length byte claims.
TEST_P(XalExecute, NumberBindSmallerThanANumberIsRefused) {
    auto buf = std::make_unique<unsigned char[]>(4);
    buf[0] = 21;  // a length byte that says 21 bytes follow
    buf[1] = 0xC1;
    buf[2] = 2;
    buf[3] = 3;
    XALStmt *st = Prepared("insert into " + table + " (id, c_num) values (1, :v)");
    ASSERT_EQ(Bind(st, 1, buf.get(), 4, SQLT_VNU), 0);
    EXPECT_EQ(Exec(st), XAL_ERROR);
    EXPECT_EQ(Error(), "The bind's value size is too small for its external type (placeholder 1)");
    EXPECT_EQ(st->hstmt->prepared, 0);
    XALHandleFree(st, XAL_HTYPE_STMT);
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// Every iteration's value of a bind is staged in one buffer: values whose
// total passes what a 32-bit size holds are refused before any is read or
// sent, never staged into a buffer whose size wrapped.
TEST_P(XalExecute, BindValuesTooLargeToStageAreRefused) {
    constexpr sb4 kSize = 0x55555556;  // three of them pass 2^32 by 2 bytes
    const size_t span = 3 * static_cast<size_t>(kSize);
    // Address room only: a refused execute reads none of it.
    void *values = mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(values, MAP_FAILED);
    XALStmt *st = Prepared("insert into " + table + " (id, c_vc) values (1, :v)");
    ASSERT_EQ(Bind(st, 1, values, kSize, SQLT_CHR), 0);
    EXPECT_EQ(Exec(st, 3), XAL_ERROR);
    EXPECT_EQ(Error(), "The bind's values are too large to stage in one execute (placeholder 1)");
    XALHandleFree(st, XAL_HTYPE_STMT);
    munmap(values, span);
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// A datetime or interval bind whose element is no live descriptor of its
// type (none, one freed, one of the other family, another handle) is refused
// before anything reaches the server, and never read.
TEST_P(XalExecute, DescriptorBindOfAFreedOrWrongDescriptorIsRefused) {
    void *freed = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &freed, XAL_DTYPE_TIMESTAMP, 0, nullptr), 0);
    ASSERT_EQ(XALDescriptorFree(freed, XAL_DTYPE_TIMESTAMP), 0);
    struct Case {
        const char *name;
        const char *column;
        ub2 dty;
        void *desc;
        const char *error;
    } cases[] = {
        {"no descriptor", "c_ts", SQLT_TIMESTAMP, nullptr, "The bind's descriptor is NULL (placeholder 1)"},
        {"freed timestamp", "c_ts", SQLT_TIMESTAMP, freed,
         "The bind's descriptor is not a live descriptor of its type (placeholder 1)"},
        {"interval for a date", "c_date", SQLT_DATE, Interval(XAL_DTYPE_INTERVAL_YM),
         "The bind's descriptor is not a live descriptor of its type (placeholder 1)"},
        {"timestamp for an interval", "c_iv", SQLT_INTERVAL_DS, DateTime(XAL_DTYPE_TIMESTAMP),
         "The bind's descriptor is not a live descriptor of its type (placeholder 1)"},
        {"error handle for a time", "c_time", SQLT_TIME, err,
         "The bind's descriptor is not a live descriptor of its type (placeholder 1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALStmt *st = Prepared("insert into " + table + " (id, " + c.column + ") values (1, :v)");
        void *element = c.desc;
        ASSERT_EQ(Bind(st, 1, &element, sizeof element, c.dty), 0);
        EXPECT_EQ(Exec(st), XAL_ERROR);
        EXPECT_EQ(Error(), c.error);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// A number bind whose size cannot hold its value whole (an integer not of
// 1, 2, 4 or 8 bytes, a float below 4 bytes or between 4 and 8) is refused
// rather than sent cut.
TEST_P(XalExecute, NumberBindOfASizeItsTypeCannotHoldIsRefused) {
    struct Case {
        const char *name;
        ub2 dty;
        sb4 size;
    } cases[] = {{"integer of 3 bytes", SQLT_INT, 3},
                 {"integer of 5 bytes", SQLT_INT, 5},
                 {"unsigned integer of 16 bytes", SQLT_UIN, 16},
                 {"float of 2 bytes", SQLT_FLT, 2},
                 {"float of 6 bytes", SQLT_FLT, 6}};
    unsigned char buf[16] = {7};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALStmt *st = Prepared("insert into " + table + " (id, c_dbl) values (1, :v)");
        ASSERT_EQ(Bind(st, 1, buf, c.size, c.dty), 0);
        EXPECT_EQ(Exec(st), XAL_ERROR);
        EXPECT_EQ(Error(), "The bind's value size is too small for its external type (placeholder 1)");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// An element of a descriptor, locator or cursor bind holds a pointer, read
// whole: a value size smaller than a pointer is refused before anything
// reaches the server, as a number's smaller than a number is, and the
// element (a heap block of exactly that size) is never read. A locator or
// cursor bind without its array or variable is refused too.
TEST_P(XalExecute, PointerBindsSmallerThanAPointerAreRefused) {
    struct Case {
        const char *name;
        const char *column;
        ub2 dty;
        ub4 mode;
    } cases[] = {
        {"timestamp with time zone", "c_ts", SQLT_TIMESTAMP_TZ, XAL_DEFAULT},
        {"timestamp", "c_ts", SQLT_TIMESTAMP, XAL_DEFAULT},
        {"date", "c_date", SQLT_DATE, XAL_DEFAULT},
        {"time", "c_time", SQLT_TIME, XAL_DEFAULT},
        {"day to second interval", "c_iv", SQLT_INTERVAL_DS, XAL_DEFAULT},
        {"clob", "c_txt", SQLT_CLOB, XAL_DEFAULT},
        {"blob", "c_bin", SQLT_BLOB, XAL_DEFAULT},
        {"ref cursor", "c_txt", SQLT_RSET, XAL_DEFAULT},
        {"blob at execution", "c_bin", SQLT_BLOB, XAL_DATA_AT_EXEC},
        {"long raw at execution", "c_bin", SQLT_LBI, XAL_DATA_AT_EXEC},
    };
    for (const Case &c : cases) {
        for (sb4 size : {sb4{4}, static_cast<sb4>(sizeof(void *)) - 1}) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(size) + " bytes");
            auto element = std::make_unique<unsigned char[]>(static_cast<size_t>(size));
            memset(element.get(), 0x5A, static_cast<size_t>(size));
            XALStmt *st = Prepared("insert into " + table + " (id, " + c.column + ") values (1, :v)");
            ASSERT_EQ(Bind(st, 1, element.get(), size, c.dty, nullptr, c.mode), 0);
            EXPECT_EQ(Exec(st), XAL_ERROR);
            EXPECT_EQ(Error(), "The bind's value size is too small for its external type (placeholder 1)");
            EXPECT_EQ(st->hstmt->prepared, 0);
            XALHandleFree(st, XAL_HTYPE_STMT);
        }
    }
    for (ub2 dty : {SQLT_CLOB, SQLT_BLOB, SQLT_RSET}) {
        SCOPED_TRACE("type " + std::to_string(dty) + " without its variable");
        XALStmt *st = Prepared("insert into " + table + " (id, c_txt) values (1, :v)");
        ASSERT_EQ(Bind(st, 1, nullptr, sizeof(void *), dty), 0);
        EXPECT_EQ(Exec(st), XAL_ERROR);
        EXPECT_EQ(Error(), "not all variables bound: the bind has no value buffer (placeholder 1)");
        EXPECT_EQ(ErrorCode(), 1008);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// Iterations past the first read their values at the bind's skips: a skip
// shorter than one element (the pointer a descriptor or locator element
// holds, an integer, a date, a number, an indicator), or a pointer element
// of no size with no skip, would read into the next element and the last
// past the array (each array here a heap block of exactly two such short
// elements). Refused before any value is read.
TEST_P(XalExecute, BindSkipsShorterThanAnElementAreRefusedForArrays) {
    XALLobLocator *lob = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&lob), XAL_DTYPE_LOB, 0, nullptr), 0);
    descriptors_.push_back({lob, XAL_DTYPE_LOB});
    ASSERT_EQ(XALLobCreateTemporary(svc, err, lob, 0, 1, XAL_TEMP_BLOB, 0, 10), 0) << Error();
    void *stamp = DateTime(XAL_DTYPE_TIMESTAMP);
    constexpr const char *kValues = "The bind's skip between values is smaller than one value of its external type";
    constexpr const char *kSize = "The bind's value size is too small for its external type";
    struct Case {
        const char *name;
        const char *column;
        ub2 dty;
        sb4 value_sz;
        void *pointer;   // element 0's descriptor or locator
        ub4 pvskip;      // 0: as the bind leaves it
        ub4 indskip;     // 0: no indicators
        size_t bytes;    // of the values' block
        const char *error;
    } cases[] = {
        {"timestamp descriptors 4 bytes apart", "c_ts", SQLT_TIMESTAMP, 8, stamp, 4, 0, 8, kValues},
        {"blob locators 4 bytes apart", "c_bin", SQLT_BLOB, 8, lob, 4, 0, 8, kValues},
        {"blob locators of size -1 without a skip", "c_bin", SQLT_BLOB, -1, lob, 0, 0, sizeof(void *), kSize},
        {"integers 2 bytes apart", "c_int", SQLT_INT, 4, nullptr, 2, 0, 4, kValues},
        {"7-byte dates 4 bytes apart", "c_date", SQLT_DAT, 7, nullptr, 4, 0, 8, kValues},
        {"numbers 8 bytes apart", "c_txt", SQLT_VNU, sizeof(XALNumber), nullptr, 8, 0, 16, kValues},
        {"indicators 1 byte apart", "c_int", SQLT_INT, 4, nullptr, 0, 1, 8,
         "The bind's skip between indicators is smaller than an indicator"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto values = std::make_unique<unsigned char[]>(c.bytes);
        memset(values.get(), 0, c.bytes);
        if (c.pointer) memcpy(values.get(), &c.pointer, sizeof c.pointer);
        // Two indicators 1 byte apart take 3 bytes: the block holds 2.
        auto inds = std::make_unique<unsigned char[]>(2);
        memset(inds.get(), 0, 2);
        XALStmt *st = Prepared("insert into " + table + " (id, " + c.column + ") values (1, :v)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st, &b, err, 1, values.get(), c.value_sz, c.dty, c.indskip ? inds.get() : nullptr,
                               nullptr, nullptr, 0, nullptr, XAL_DEFAULT),
                  0);
        if (c.pvskip || c.indskip) {
            ASSERT_EQ(XALBindArrayOfStruct(b, err, c.pvskip ? c.pvskip : b->pvskip, c.indskip ? c.indskip : 2, 2, 2),
                      0);
        }
        EXPECT_EQ(Exec(st, 2), XAL_ERROR);
        EXPECT_EQ(Error(), std::string(c.error) + " (placeholder 1)");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
}

// Iteration i takes element rowoff + i; iters 0 runs one iteration; a
// rowoff beyond iters runs nothing.
TEST_P(XalExecute, ArraysOfIterationsWithRowoff) {
    int32_t ids[5] = {10, 11, 12, 13, 14};
    char names[5][4] = {"a", "b", "c", "d", "e"};
    struct Case {
        const char *name;
        ub4 iters, rowoff;
        sword rc;
        std::string rows;
    } cases[] = {
        {"all five", 5, 0, 0, "10|a;11|b;12|c;13|d;14|e"},
        {"from the third", 5, 2, 0, "12|c;13|d;14|e"},
        {"iters 0 runs one", 0, 0, 0, "10|a"},
        {"rowoff equal to iters runs none", 3, 3, 0, ""},
        {"rowoff beyond iters is refused", 2, 3, XAL_ERROR, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        XALStmt *st = Prepared("insert into " + table + " (id, c_txt) values (:id, :name)");
        ASSERT_EQ(Bind(st, 1, ids, sizeof ids[0], SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, names, sizeof names[0], SQLT_STR), 0);
        EXPECT_EQ(Exec(st, c.iters, c.rowoff), c.rc) << Error();
        if (c.rc == XAL_ERROR) {
            EXPECT_EQ(Error(), "rowoff (3) is greater than iters (2): nothing was executed");
        }
        EXPECT_EQ(Rows("select id, c_txt from " + table + " order by id"), c.rows);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// An array of iterations stops at the row that fails, wherever it stands:
// the execute fails with that row's error and the server's SQLSTATE, the
// rows before it stay stored (autocommit) and the row count says how many.
// Rows that succeed, with or without a notice of the server, leave no
// record that would hide a later row's failure or its SQLSTATE.
TEST_P(XalExecute, ArrayOfIterationsFailsAtItsFailingRow) {
    constexpr ub4 kRows = 40;
    const std::string notice_fn = table + "_note";
    Admin("create unique index on " + table + " (id)");
    Admin("alter table " + table + " alter column id set not null");
    struct Case {
        const char *name;
        ub4 failing;       // 0-based row that fails
        bool null_value;   // the failing row's id is NULL (else a duplicate)
        bool notices;      // every row draws a server notice
        bool session_ends; // the failing row ends its own session
        sb4 code;
        const char *state;
    } cases[] = {
        {"duplicate at row 1", 1, false, false, false, 65002, "23000"},
        {"duplicate at row 3", 3, false, false, false, 65002, "23000"},
        {"duplicate at row 16", 16, false, false, false, 65002, "23000"},
        {"duplicate at row 17", 17, false, false, false, 65002, "23000"},
        {"duplicate at the last row", kRows - 1, false, false, false, 65002, "23000"},
        {"duplicate at row 20 after rows with notices", 20, false, true, false, 65002, "23000"},
        {"NULL into a NOT NULL column at row 0", 0, true, false, false, 65002, "23000"},
        {"NULL into a NOT NULL column at row 5", 5, true, false, false, 65002, "23000"},
        {"NULL at row 5 after rows with notices", 5, true, true, false, 65002, "23000"},
        {"session ended at row 20", 20, false, false, true, 3114, "08S01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        Admin("drop trigger if exists note on " + table);
        if (c.notices) {
            Admin("create or replace function " + notice_fn +
                  "() returns trigger language plpgsql as $$ begin raise notice 'row %', new.id; return new; end $$");
            Admin("create trigger note before insert on " + table + " for each row execute function " + notice_fn +
                  "()");
        }
        int32_t ids[kRows];
        sb2 inds[kRows] = {};
        for (ub4 i = 0; i < kRows; i++) ids[i] = static_cast<int32_t>(i + 1);
        std::string sql = "insert into " + table + " (id) values (:1)";
        if (c.session_ends) {
            // The failing row's value ends the backend that runs it.
            sql = "insert into " + table + " (id) select v from (select :1::int as v) x where v <> " +
                  std::to_string(c.failing + 1) + " or pg_terminate_backend(pg_backend_pid())";
        } else if (c.null_value) {
            inds[c.failing] = -1;
        } else {
            ids[c.failing] = 1;
        }
        XALStmt *st = Prepared(sql);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(Bind(st, 1, ids, sizeof ids[0], SQLT_INT, inds), 0);
        EXPECT_EQ(Exec(st, kRows), XAL_ERROR) << "a failed row reported as done";
        XalText state[6] = {0};
        sb4 code = 0;
        ASSERT_EQ(XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(code, c.code) << Error();
        EXPECT_STREQ(reinterpret_cast<const char *>(state), c.state) << Error();
        ub4 count = 0;
        EXPECT_EQ(XALAttrGet(st, XAL_HTYPE_STMT, &count, nullptr, XAL_ATTR_ROW_COUNT, err), 0);
        EXPECT_EQ(count, c.failing);
        EXPECT_EQ(Rows("select count(*), coalesce(max(id), 0) from " + table),
                  std::to_string(c.failing) + "|" + std::to_string(c.failing));
        XALHandleFree(st, XAL_HTYPE_STMT);
        if (c.session_ends) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
            svc = nullptr;
            ASSERT_TRUE(Logon(&svc));
        }
    }
    Admin("drop trigger if exists note on " + table);
    Admin("drop function if exists " + notice_fn + "()");
}

// A serialization failure at any row of an array execute keeps its
// SQLSTATE (40001), which tells the application to retry the transaction,
// as the first row's does; the transaction's rows go with its rollback and
// the other session's change stands.
TEST_P(XalExecute, ArrayOfIterationsKeepsASerializationFailure) {
    for (const ub4 failing : {0u, 2u}) {
        SCOPED_TRACE("row " + std::to_string(failing));
        Admin("delete from " + table);
        Admin("insert into " + table + " (id, c_int) select g, 0 from generate_series(1, 5) g");
        ASSERT_EQ(XALTransStart(svc, err, 0, XAL_TRANS_SERIALIZABLE), 0) << Error();
        // The transaction's snapshot is taken by its first read.
        ASSERT_EQ(Run("select count(*) from " + table), 0) << Error();
        Admin("update " + table + " set c_int = 7 where id = " + std::to_string(failing + 1));
        XALStmt *st = Prepared("update " + table + " set c_int = 1 where id = :1");
        int32_t ids[5] = {1, 2, 3, 4, 5};
        ASSERT_EQ(Bind(st, 1, ids, sizeof ids[0], SQLT_INT), 0);
        EXPECT_EQ(Exec(st, 5), XAL_ERROR) << "a failed row reported as done";
        XalText state[6] = {0};
        sb4 code = 0;
        ASSERT_EQ(XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(state), "40001") << Error();
        XALHandleFree(st, XAL_HTYPE_STMT);
        EXPECT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
        EXPECT_EQ(Rows("select id, c_int from " + table + " where c_int <> 0 order by id"),
                  std::to_string(failing + 1) + "|7");
    }
}

// A change written with a leading WITH, or a query whose WITH list changes
// data, runs once per iteration with its own values, as a change does.
TEST_P(XalExecute, ArraysOfIterationsOfChangesWrittenWithWith) {
    int32_t ids[3] = {1, 2, 3};
    const std::string texts[] = {
        "with x as (select :1::int as id) insert into " + table + " (id) select id from x",
        "with x as (insert into " + table + " (id) values (:1) returning id) select id from x",
        "with \"select\" as (select :1::int as id) /* select */ insert into " + table +
            " (id) select id from \"select\"",
    };
    for (const std::string &sql : texts) {
        SCOPED_TRACE(sql);
        Admin("delete from " + table);
        XALStmt *st = Prepared(sql);
        ASSERT_EQ(Bind(st, 1, ids, sizeof ids[0], SQLT_INT), 0);
        EXPECT_EQ(Exec(st, 3), 0) << Error();
        EXPECT_EQ(Rows("select id from " + table + " order by id"), "1;2;3");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// -1 stores NULL; an indicator below -1 is a value, and the application's
// indicator reads 0 afterwards.
TEST_P(XalExecute, Indicators) {
    int32_t ids[3] = {1, 2, 3};
    int32_t values[3] = {7, 8, 9};
    sb2 inds[3] = {0, -1, -5};
    XALStmt *st = Prepared("insert into " + table + " (id, c_int) values (:1, :2)");
    ASSERT_EQ(Bind(st, 1, ids, 4, SQLT_INT), 0);
    ASSERT_EQ(Bind(st, 2, values, 4, SQLT_INT, inds), 0);
    ASSERT_EQ(Exec(st, 3), 0) << Error();
    EXPECT_EQ(Rows("select id, coalesce(c_int::text, 'null') from " + table + " order by id"),
              "1|7;2|null;3|9");
    EXPECT_EQ(inds[1], -1);
    EXPECT_EQ(inds[2], 0);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// Records of a C application's packed structs: the int and the indicator
// of each lie at odd addresses, and are read (and the indicator below -1
// written back as 0) wherever they lie.
#pragma pack(push, 1)
struct PackedRow {
    char tag;
    int32_t id;
    sb2 ind;
    char name[6];
};
#pragma pack(pop)

TEST_P(XalExecute, ArraysOfPackedRecordsAtOddAddresses) {
    PackedRow rows[3];
    memset(rows, 0, sizeof rows);
    const sb2 inds[3] = {0, -1, -5};
    for (int i = 0; i < 3; ++i) {
        rows[i].id = i + 1;
        rows[i].ind = inds[i];
        snprintf(rows[i].name, sizeof rows[i].name, "r%d", i + 1);
    }
    char *base = reinterpret_cast<char *>(rows);
    XALStmt *st = Prepared("insert into " + table + " (id, c_txt) values (:1, :2)");
    XALBind *b1 = nullptr, *b2 = nullptr;
    ASSERT_EQ(XALBindByPos(st, &b1, err, 1, base + offsetof(PackedRow, id), 4, SQLT_INT, nullptr, nullptr, nullptr,
                           0, nullptr, XAL_DEFAULT),
              0);
    ASSERT_EQ(XALBindArrayOfStruct(b1, err, sizeof(PackedRow), 0, 0, 0), 0);
    ASSERT_EQ(XALBindByPos(st, &b2, err, 2, rows[0].name, 6, SQLT_STR, base + offsetof(PackedRow, ind), nullptr,
                           nullptr, 0, nullptr, XAL_DEFAULT),
              0);
    ASSERT_EQ(XALBindArrayOfStruct(b2, err, sizeof(PackedRow), sizeof(PackedRow), 0, 0), 0);
    ASSERT_EQ(Exec(st, 3), 0) << Error();
    EXPECT_EQ(Rows("select id, coalesce(c_txt, 'null') from " + table + " order by id"), "1|r1;2|null;3|r3");
    EXPECT_EQ(sb2{rows[2].ind}, 0);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

TEST_P(XalExecute, UnboundPlaceholderIsRefused) {
    int32_t id = 1;
    XALStmt *st = Prepared("insert into " + table + " (id, c_int) values (:1, :2)");
    ASSERT_EQ(Bind(st, 1, &id, 4, SQLT_INT), 0);
    EXPECT_EQ(Exec(st), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1008);
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// One name in two places is bound at both by one call.
TEST_P(XalExecute, NameUsedTwice) {
    int32_t v = 21;
    XALStmt *st = Prepared("insert into " + table + " (id, c_int) values (:v, :v * 2)");
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByName(st, &b, err, XT(":v"), 2, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                            XAL_DEFAULT),
              0)
        << Error();
    ASSERT_EQ(Exec(st), 0) << Error();
    EXPECT_EQ(Rows("select id, c_int from " + table), "21|42");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A query's iters are rows for the first fetch: 0 runs it and fetches
// nothing, 1 leaves the first row in the defines, and a query without rows
// reports 1403.
TEST_P(XalExecute, FirstFetchOfAQuery) {
    Admin("insert into " + table + " (id, c_int) values (1, 100), (2, 200)");
    const std::string sql = "select c_int from " + table + " where id >= :1 order by id";
    XALStmt *st = Prepared(sql);
    int32_t from = 1;
    int32_t out[2] = {0, 0};
    sb2 ind[2] = {7, 7};
    ASSERT_EQ(Bind(st, 1, &from, 4, SQLT_INT), 0);
    EXPECT_EQ(Exec(st, 0), 0) << Error();
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d, err, 1, out, 4, SQLT_INT, ind, nullptr, nullptr, XAL_DEFAULT), 0)
        << Error();
    EXPECT_EQ(out[0], 0);

    ASSERT_EQ(Exec(st, 1), 0) << Error();
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(ind[0], 0);
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    EXPECT_EQ(out[0], 200);

    from = 3;
    EXPECT_EQ(Exec(st, 1), XAL_NO_DATA);
    sb4 code = 0;
    EXPECT_EQ(Error(&code), "No Data Found");
    EXPECT_EQ(code, 1403);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

TEST_P(XalExecute, DescribeOnlyModeRunsNothing) {
    XALStmt *st = Prepared("insert into " + table + " (id) values (1)");
    EXPECT_EQ(Exec(st, 1, 0, XAL_DESCRIBE_ONLY), 0);
    EXPECT_EQ(Rows("select count(*) from " + table), "0");
    EXPECT_EQ(XALStmtExecute(svc, st, nullptr, 1, 0, nullptr, nullptr, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALStmtExecute(nullptr, st, err, 1, 0, nullptr, nullptr, 0), XAL_INVALID_HANDLE);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// With AutoCommitDDL a schema change commits the open transaction before
// it and its own after it; without, both stay in the transaction.
TEST_P(XalExecute, SchemaChangeInsideATransaction) {
    for (const char ddl : {1, 0}) {
        SCOPED_TRACE(ddl ? "AutoCommitDDL on" : "AutoCommitDDL off");
        Admin("delete from " + table);
        Admin("drop table if exists " + table + "_ddl");
        svc->pSession->AutoCommitDDL = ddl;
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
        ASSERT_EQ(Run("insert into " + table + " (id) values (1)"), 0) << Error();
        ASSERT_EQ(Run("create table " + table + "_ddl (a int)"), 0) << Error();
        if (ddl) {
            EXPECT_EQ(Rows("select count(*) from " + table), "1");
        }
        ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
        EXPECT_EQ(Rows("select count(*) from " + table), ddl ? "1" : "0");
        EXPECT_EQ(Rows("select count(*) from pg_class where relname = '" + table + "_ddl'"), ddl ? "1" : "0");
    }
    Admin("drop table if exists " + table + "_ddl");
}

// A ref cursor bound to a function's argument: the execute reads the
// cursor's rows into the statement handle it hands back.
TEST_P(XalExecute, RefCursorRowsComeBackOnTheirOwnHandle) {
    Admin("insert into " + table + " (id, c_int) values (1, 5), (2, 6), (3, 7)");
    const std::string fn = table + "_open";
    // The server folds the unquoted name of "fetch all in": the cursor is
    // opened under the folded name.
    Admin("create or replace function " + fn +
          "(n text) returns refcursor language plpgsql as $$ declare c refcursor := lower(n); begin "
          "open c for select c_int from " +
          table + " order by id; return c; end $$");
    XALStmt *st = Prepared("select " + fn + "(:cur)");
    XALStmt *cur = nullptr;
    ASSERT_EQ(Bind(st, 1, &cur, sizeof cur, SQLT_CUR), 0);
    ASSERT_EQ(Exec(st, 0), 0) << Error();
    ASSERT_NE(cur, nullptr);
    int32_t values[3] = {0, 0, 0};
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(cur, &d, err, 1, values, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0)
        << Error();
    ASSERT_EQ(XALStmtFetch(cur, err, 3, XAL_FETCH_NEXT, 0), 0) << Error();
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[1], 6);
    EXPECT_EQ(values[2], 7);
    EXPECT_EQ(svc->pSession->iCursor, 1u);
    // The execute's own transaction is over: the session is back in autocommit.
    EXPECT_TRUE(CC_is_in_autocommit(svc->pSession->hdbc));
    EXPECT_FALSE(CC_is_in_trans(svc->pSession->hdbc));
    XALHandleFree(cur, XAL_HTYPE_STMT);
    XALHandleFree(st, XAL_HTYPE_STMT);
    Admin("drop function " + fn + "(text)");
}

// An execute with a ref cursor bound that fails (the server refuses the
// statement, or the statement opens no cursor of the bound name) leaves
// the session as it found it: in autocommit, with nothing of the execute
// kept open, so the next insert is committed at once.
TEST_P(XalExecute, FailedRefCursorExecuteLeavesAutocommitOn) {
    const std::string fn = table + "_fail";
    Admin("create or replace function " + fn +
          "(n text) returns refcursor language plpgsql as $$ begin raise exception 'refused'; end $$");
    struct Case {
        const char *name;
        std::string sql;
        sword rc;
    };
    const std::vector<Case> cases = {
        {"the server refuses the statement", "select " + fn + "(:cur)", XAL_ERROR},
        {"no cursor opened", "update " + table + " set c_int = 1 where id < 0 and :cur is not null", XAL_ERROR},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALStmt *st = Prepared(c.sql);
        XALStmt *cur = nullptr;
        ASSERT_EQ(Bind(st, 1, &cur, sizeof cur, SQLT_CUR), 0);
        EXPECT_EQ(Exec(st, 0), c.rc) << Error();
        EXPECT_TRUE(CC_is_in_autocommit(svc->pSession->hdbc));
        EXPECT_FALSE(CC_is_in_trans(svc->pSession->hdbc));
        ++id;
        ASSERT_EQ(Run("insert into " + table + " (id) values (" + std::to_string(id) + ")"), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id)), "1")
            << "the insert is not committed";
        if (cur) XALHandleFree(cur, XAL_HTYPE_STMT);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    Admin("drop function " + fn + "(text)");
}

// A ref cursor bound to an execute that waits for a value in pieces: the
// session keeps autocommit while the pieces come (a statement run meanwhile
// commits on its own), the execute runs in a transaction of its own when
// its last piece comes, and ends it whichever way it went: the cursor's rows
// are read and the work committed after a success, the work rolled back
// after a failure; an execute given up mid-pieces ran nothing. The session
// is in autocommit afterwards: an insert is seen at once by another session.
TEST_P(XalExecute, RefCursorBoundWithAValueInPieces) {
    const std::string fn = table + "_pieces";
    // Stores the value, then opens the cursor under the bound name over the
    // values stored; 'refused' fails after storing, 'no cursor' opens none.
    Admin("create or replace function " + fn +
          "(n text, v text) returns refcursor language plpgsql as $$ declare c refcursor := lower(n); begin "
          "insert into " + table + " (id, c_txt) values (0, v); "
          "if v = 'refused' then raise exception 'refused'; end if; "
          "if v <> 'no cursor' then open c for select c_txt from " + table + " where id = 0; end if; "
          "return c; end $$");
    struct Case {
        const char *name;
        std::vector<std::string> pieces;  // empty: given up after a first piece
        sword rc;
        const char *stored;  // the value the cursor reads back and the table keeps, or nullptr
    };
    const std::vector<Case> cases = {
        {"the cursor's rows after the last piece", {"pie", "ces"}, XAL_SUCCESS, "pieces"},
        {"the statement fails after the last piece", {"refu", "sed"}, XAL_ERROR, nullptr},
        {"no cursor of the bound name", {"no c", "ursor"}, XAL_ERROR, nullptr},
        {"the statement freed mid-pieces", {}, XAL_SUCCESS, nullptr},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        XALStmt *st = Prepared("select " + fn + "(:cur, :v)");
        ASSERT_NE(st, nullptr) << Error();
        XALStmt *cur = nullptr;
        char unused[32];
        XALBind *v = nullptr;
        ASSERT_EQ(Bind(st, 1, &cur, sizeof cur, SQLT_CUR), 0) << Error();
        ASSERT_EQ(XALBindByPos(st, &v, err, 2, unused, sizeof unused, SQLT_CHR, nullptr, nullptr, nullptr, 0,
                               nullptr, XAL_DATA_AT_EXEC),
                  0)
            << Error();
        ASSERT_EQ(Exec(st, 0), XAL_NEED_DATA) << Error();
        const std::vector<std::string> pieces = c.pieces.empty() ? std::vector<std::string>{"given up"} : c.pieces;
        sword rc = XAL_NEED_DATA;
        for (size_t i = 0; i < pieces.size(); i++) {
            ub4 len = static_cast<ub4>(pieces[i].size());
            const ub1 piece = i == 0 ? XAL_FIRST_PIECE : i + 1 == pieces.size() ? XAL_LAST_PIECE : XAL_NEXT_PIECE;
            sb2 ind = 0;
            ub2 rcode = 0;
            ASSERT_EQ(XALStmtSetPieceInfo(v, XAL_HTYPE_BIND, err, pieces[i].data(), &len, piece, &ind, &rcode), 0)
                << Error();
            if (i == 0) {
                ++id;
                ASSERT_EQ(Run("insert into " + table + " (id) values (" + std::to_string(id) + ")"), 0) << Error();
                EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id)), "1")
                    << "a statement run while the pieces come is committed on its own";
            }
            if (c.pieces.empty()) break;
            rc = Exec(st, 0);
            if (i + 1 < pieces.size()) {
                ASSERT_EQ(rc, XAL_NEED_DATA) << Error();
            }
        }
        if (c.pieces.empty()) {
            XALHandleFree(st, XAL_HTYPE_STMT);
            st = nullptr;
        } else {
            EXPECT_EQ(rc, c.rc) << Error();
        }
        ConnectionClass *conn = svc->pSession->hdbc;
        const bool autocommit = CC_is_in_autocommit(conn) && !CC_is_in_trans(conn);
        // A transaction left open would hold the table the fixture drops.
        if (!autocommit) XALTransRollback(svc, err, 0);
        ASSERT_TRUE(autocommit) << "the session is left outside autocommit";
        if (c.stored) {
            ASSERT_NE(cur, nullptr);
            char value[32] = "";
            XALDefine *d = nullptr;
            ASSERT_EQ(XALDefineByPos(cur, &d, err, 1, value, sizeof value, SQLT_STR, nullptr, nullptr, nullptr,
                                     XAL_DEFAULT),
                      0)
                << Error();
            ASSERT_EQ(XALStmtFetch(cur, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
            EXPECT_STREQ(value, c.stored);
        }
        EXPECT_EQ(Rows("select coalesce(string_agg(c_txt, ','), '-') from " + table + " where id = 0"),
                  c.stored ? c.stored : "-");
        ++id;
        ASSERT_EQ(Run("insert into " + table + " (id) values (" + std::to_string(id) + ")"), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id)), "1")
            << "the insert after the execute is not committed";
        if (cur) XALHandleFree(cur, XAL_HTYPE_STMT);
        if (st) XALHandleFree(st, XAL_HTYPE_STMT);
    }
    Admin("drop function " + fn + "(text, text)");
}

// The plan made by an execute serves the next one with the same text and
// types (no Parse); other types, or a schema change through the session,
// make it again.
TEST_P(XalExecute, ServerPlanIsReusedWhileNothingChanged) {
    if (!Front()) GTEST_SKIP() << "a server taken for 3.1.0 gets no server plans";
    Admin("insert into " + table + " (id, c_int) values (1, 10), (2, 20)");
    XALStmt *st = Prepared("select * from " + table + " where id = cast(:1 as int)");
    ConnectionClass *conn = svc->pSession->hdbc;
    // Parse messages one execute sends.
    auto parses_of_exec = [&]() {
        WriteCounter::Install(conn);
        const sword rc = Exec(st, 0);
        WriteCounter::Remove(conn);
        EXPECT_EQ(rc, 0) << Error();
        return WriteCounter::parses;
    };
    int32_t id = 1;
    ASSERT_EQ(Bind(st, 1, &id, 4, SQLT_INT), 0);
    EXPECT_EQ(parses_of_exec(), 1);
    StatementClass *hstmt = st->hstmt;
    ASSERT_NE(st->plan, nullptr);
    id = 2;
    EXPECT_EQ(parses_of_exec(), 0);
    EXPECT_EQ(st->cCols, 15);

    // The same placeholder as text: announced otherwise, prepared again.
    char text[4] = "1";
    ASSERT_EQ(Bind(st, 1, text, sizeof text, SQLT_STR), 0);
    EXPECT_EQ(parses_of_exec(), 1);
    EXPECT_EQ(st->hstmt, hstmt);
    EXPECT_EQ(parses_of_exec(), 0);

    // A new column, added through the session, shows in the description.
    ASSERT_EQ(Run("alter table " + table + " add column c_new int"), 0) << Error();
    EXPECT_EQ(parses_of_exec(), 1);
    EXPECT_EQ(st->cCols, 16);

    // Another session's change of the result's shape: the server refuses
    // the kept plan, which is made again, and the statement runs.
    Admin("alter table " + table + " add column c_other int");
    ASSERT_EQ(Exec(st, 0), 0) << Error();
    EXPECT_EQ(st->cCols, 17);
    // Inside a transaction the refusal is reported.
    Admin("alter table " + table + " drop column c_other");
    ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
    EXPECT_EQ(Exec(st, 0), XAL_ERROR);
    EXPECT_NE(Error().find("cached plan must not change result type"), std::string::npos) << Error();
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0);
    ASSERT_EQ(Exec(st, 0), 0) << Error();
    EXPECT_EQ(st->cCols, 16);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// An execute that reuses its plan is one exchange in one write.
TEST_P(XalExecute, ReusedPlanIsOneWrite) {
    if (!Front()) GTEST_SKIP() << "a server taken for 3.1.0 gets no server plans";
    Admin("insert into " + table + " (id, c_int) values (1, 10), (2, 20)");
    XALStmt *st = Prepared("select c_int from " + table + " where id = :1");
    int32_t id = 1, out = 0;
    ASSERT_EQ(Bind(st, 1, &id, 4, SQLT_INT), 0);
    XALDefine *d = nullptr;
    ASSERT_EQ(Exec(st, 0), 0) << Error();
    ASSERT_EQ(XALDefineByPos(st, &d, err, 1, &out, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    ConnectionClass *conn = svc->pSession->hdbc;
    for (int32_t want : {10, 20, 10}) {
        id = want / 10;
        WriteCounter::Install(conn);
        ASSERT_EQ(Exec(st, 1), 0) << Error();
        EXPECT_EQ(WriteCounter::writes, 1);
        WriteCounter::Remove(conn);
        EXPECT_EQ(out, want);
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A value supplied in pieces: the execute asks for it (99), takes a piece
// per call, and runs the statement after the last.
TEST_P(XalExecute, ValueSuppliedInPieces) {
    XALStmt *st = Prepared("insert into " + table + " (id, c_vc) values (:1, :2)");
    int32_t id = 7;
    char unused[16] = {0};
    ASSERT_EQ(Bind(st, 1, &id, 4, SQLT_INT), 0);
    ASSERT_EQ(Bind(st, 2, unused, sizeof unused, SQLT_CHR, nullptr, XAL_DATA_AT_EXEC), 0);
    ASSERT_EQ(Exec(st), XAL_NEED_DATA) << Error();
    EXPECT_EQ(st->when_to_need_data, EXECUTE);
    EXPECT_EQ(st->param_need_data, 2u);
    const char *pieces[] = {"abc", "def", "g"};
    const ub1 kinds[] = {XAL_FIRST_PIECE, XAL_NEXT_PIECE, XAL_LAST_PIECE};
    for (int i = 0; i < 3; i++) {
        void *h = nullptr;
        ub4 type = 0, iter = 0, idx = 0;
        ub1 inout = 0, piece = 0;
        ASSERT_EQ(XALStmtGetPieceInfo(st, err, &h, &type, &inout, &iter, &idx, &piece), 0) << Error();
        EXPECT_EQ(h, &st->pBind[1]);
        EXPECT_EQ(piece, i == 0 ? XAL_FIRST_PIECE : XAL_NEXT_PIECE);
        ub4 len = static_cast<ub4>(strlen(pieces[i]));
        sb2 ind = 0;
        ub2 rcode = 9;
        ASSERT_EQ(XALStmtSetPieceInfo(h, XAL_HTYPE_BIND, err, pieces[i], &len, kinds[i], &ind, &rcode), 0)
            << Error();
        EXPECT_EQ(Exec(st), i < 2 ? XAL_NEED_DATA : XAL_SUCCESS) << Error();
    }
    EXPECT_EQ(st->when_to_need_data, NONE);
    EXPECT_EQ(Rows("select id, c_vc from " + table), "7|abcdefg");
    // The statement runs again with new pieces.
    id = 8;
    ASSERT_EQ(Exec(st), XAL_NEED_DATA) << Error();
    ub4 len = 2;
    sb2 ind = 0;
    ub2 rcode = 0;
    ASSERT_EQ(
        XALStmtSetPieceInfo(&st->pBind[1], XAL_HTYPE_BIND, err, "zz", &len, XAL_LAST_PIECE, &ind, &rcode), 0);
    ASSERT_EQ(Exec(st), XAL_SUCCESS) << Error();
    EXPECT_EQ(Rows("select id, c_vc from " + table + " order by id"), "7|abcdefg;8|zz");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

TEST_P(XalExecute, IsIOErrorReadsTheFirstRecord) {
    EXPECT_EQ(isIOError(nullptr), 0);
    InternalClearError(err);
    EXPECT_EQ(isIOError(err), 0);
    for (int code : {1014, 1034, 1092, 3114, 2800}) {
        InternalClearError(err);
        InternalSetError(err, XAL_ERRSRC_NONE, nullptr, code, "lost", "08S01");
        EXPECT_EQ(isIOError(err), 1) << code;
    }
    InternalClearError(err);
    InternalSetError(err, XAL_ERRSRC_NONE, nullptr, 942, "no table", "42P01");
    InternalSetError(err, XAL_ERRSRC_NONE, nullptr, 3114, "lost", "08S01");
    EXPECT_EQ(isIOError(err), 0);
}

// A lost connection inside a transaction is reported as 3114 and nothing
// runs again, with or without UseHA; with UseHA the next execute runs on a
// new connection in the session's own mode.
TEST_P(XalExecute, ConnectionLostInsideATransaction) {
    for (const char ha : {0, 1}) {
        SCOPED_TRACE(ha ? "UseHA" : "no UseHA");
        Admin("delete from " + table);
        svc->pSession->UseHA = ha;
        ConnectionClass *conn = svc->pSession->hdbc;
        ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0);
        ASSERT_EQ(Run("insert into " + table + " (id) values (1)"), 0) << Error();
        Admin("select pg_terminate_backend(" + std::to_string(conn->be_pid) + ")");
        EXPECT_EQ(Run("insert into " + table + " (id) values (2)"), XAL_ERROR);
        sb4 code = 0;
        EXPECT_NE(Error(&code).find("lost inside a transaction"), std::string::npos) << Error();
        EXPECT_EQ(code, 3114);
        EXPECT_EQ(isIOError(err), 1);
        EXPECT_EQ(Rows("select count(*) from " + table), "0");

        const sword again = Run("insert into " + table + " (id) values (3)");
        if (ha) {
            // The new session keeps the statement in a transaction until the
            // application ends the one that was lost: its commit fails and
            // takes the statement with it.
            EXPECT_EQ(again, 0) << Error();
            EXPECT_FALSE(CC_is_in_autocommit(conn));
            EXPECT_EQ(XALTransCommit(svc, err, 0), XAL_ERROR);
            EXPECT_EQ(ErrorCode(), 3114) << Error();
            EXPECT_TRUE(CC_is_in_autocommit(conn));
            EXPECT_EQ(Rows("select count(*) from " + table), "0");
        } else {
            EXPECT_EQ(again, XAL_ERROR);
            EXPECT_EQ(ErrorCode(), 3114);
            EXPECT_EQ(Error(), "Not connected to OmbrixDB");
            EXPECT_EQ(Rows("select count(*) from " + table), "0");
        }
        if (!ha) {
            // A new session for the next round.
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
            svc = nullptr;
            ASSERT_TRUE(Logon(&svc));
        }
    }
}

// A statement freed on one thread while another executes it: the free
// waits for the execute to end, and the execute finishes on a whole handle.
TEST_P(XalExecute, FreeFromAnotherThreadWaitsForTheRunningExecute) {
    XALStmt *st = Prepared("select pg_sleep(2)");
    ASSERT_NE(st, nullptr);
    std::atomic<sword> rc{-99};
    std::thread runner([&] { rc = XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0); });
    const std::string active = "select count(*) from pg_stat_activity where pid = " +
                               std::to_string(svc->pSession->hdbc->be_pid) +
                               " and state = 'active' and query like '%pg_sleep%'";
    bool running = false;
    for (int i = 0; i < 3000 && !running; i++) {
        running = Rows(active) == "1";
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(running);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    runner.join();
    EXPECT_EQ(rc, XAL_SUCCESS) << Error();
    EXPECT_EQ(Run("select 1"), XAL_SUCCESS) << Error();
}

INSTANTIATE_TEST_SUITE_P(Roads, XalExecute, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
