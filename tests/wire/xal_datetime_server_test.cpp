// Intervals and datetimes of the call interface against the server,
// straight and through the front: values converted for the engine and texts
// written by the interface mean on the server what they mean on the client,
// and the server's own texts read back as the same values, negative and
// fractional ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "interface/oxal_datetime.h"
#include "interface/oxal_int.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal.h"

using namespace ombrix::test;

namespace {

// Checks the call interface's interval and datetime conversions by asking the server for the
// expected answer. Two sessions on the same port take part: k_ goes through the engine's statement
// functions and supplies the server's reading by way of ServerText and ServerInterval, while svc,
// opened by Logon, belongs to the interface under test. Settings made on one session do not reach
// the other, which the zone and interval style tests depend on. Descriptors come from Descriptor
// and stay alive until TearDown, so a test may return early from a failed assertion. The whole
// suite runs once for each Route.
const XalText *T(const char *s) { return reinterpret_cast<const XalText *>(s); }

// Selects the port in SetUp. Its integer value also goes into the table name of the zoned test, so
// the two instances do not share a table.
enum class Route { Straight, Front };

// The result becomes part of the test's name, for which GoogleTest accepts only distinct names
// without spaces or punctuation.
std::string RouteName(const testing::TestParamInfo<Route> &info) {
    return info.param == Route::Straight ? "Straight" : "ThroughTheFront";
}

// The handles start as null and port_ as 0, so TearDown can tell how far SetUp and Logon came and
// releases only the handles that exist.
class XalDateTimeServer : public ServerTest, public testing::WithParamInterface<Route> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so this one has to
        // look for the failure itself before it uses env_.
        if (HasFatalFailure()) return;
        port_ = GetParam() == Route::Straight ? env_.port : SharedFrontPort();
        ASSERT_NE(port_, 0) << "the front is not running";
        // Opened with the same account and port as the later Logon, so both sessions take the same
        // road and a difference in their results comes from the client code.
        k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                           ";Server=127.0.0.1;Port=" + std::to_string(port_));
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), XAL_SUCCESS);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), XAL_SUCCESS);
    }
    // Releases in reverse order of creation: the session first, while err can still take its
    // errors, then the descriptors, the error handle and finally the environment they were all
    // allocated from. A test that did not call Logon has a null svc and skips the logoff.
    void TearDown() override {
        if (svc) {
            EXPECT_EQ(XALLogoff(svc, err), XAL_SUCCESS);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        // The list mixes intervals and datetimes as plain pointers. The kind that the free call
        // needs is read from the head that each descriptor starts with.
        for (void *d : descriptors_) XALDescriptorFree(d, static_cast<XALHandleHead *>(d)->handle_type);
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }
    // Kept out of SetUp because the interval round trip needs no session of its own. The user,
    // password and database texts are passed with length 0 and end at their NUL.
    void Logon() {
        const std::string id = "127.0.0.1:" + std::to_string(port_) + "/" + env_.db;
        ASSERT_EQ(XALLogon(env, err, &svc, T(env_.user_md5.c_str()), 0, T(env_.password_md5.c_str()), 0,
                           T(id.c_str()), 0),
                  XAL_SUCCESS)
            << ErrorText();
    }
    // The cast to D is unchecked, so the caller must pair the type with the kind: XALInterval with
    // the interval kinds, XALDateTime with the timestamp and time kinds. The fixture owns the
    // result and the test must not free it.
    template <typename D>
    D *Descriptor(ub4 kind) {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, kind, 0, nullptr), XAL_SUCCESS);
        descriptors_.push_back(d);
        return static_cast<D *>(d);
    }
    // Reads the first record of err. Without a record the result is empty and *code keeps its
    // value, which is why callers set code to 0 beforehand.
    std::string ErrorText(sb4 *code = nullptr) {
        sb4 c = 0;
        XalText msg[512] = {0};
        if (XALErrorGet(err, 1, nullptr, &c, msg, sizeof msg, XAL_HTYPE_ERROR) != XAL_SUCCESS) return "";
        if (code) *code = c;
        return reinterpret_cast<const char *>(msg);
    }

    // Runs sql with the parameters and returns the first row's first column
    // as text, or "<error: ...>".
    std::string ServerText(const std::string &sql, std::vector<TestParam> params) {
        // The parameters were taken by value, so the buffers bound below belong to this call and
        // last until the statement has run.
        HSTMT h = nullptr;
        if (MY_AllocStmt(k_.conn.get(), &h) != SQL_SUCCESS) return "<no statement>";
        StatementClass *s = static_cast<StatementClass *>(h);
        std::string out;
        for (size_t i = 0; i < params.size(); i++) {
            // A reference, not a copy: the binding is given the addresses of p.buffer and
            // p.length, and those must still be valid when the statement executes.
            TestParam &p = params[i];
            if (MY_BindParameter(s, static_cast<SQLUSMALLINT>(i + 1), 1, p.ctype, p.sqltype, p.column_size, p.scale,
                                 p.buffer.data(), static_cast<SQLLEN>(p.buffer.size()), &p.length) != SQL_SUCCESS)
                out = "<error: bind>";
        }
        char buf[256] = {0};
        SQLLEN len = 0;
        // A failed bind has already filled out, and the statement is then not executed with a
        // missing parameter.
        if (out.empty()) {
            // The steps stop at the first failure. Execute and get-data may succeed with a
            // warning, but the fetch must return exactly SQL_SUCCESS, so a query without rows ends
            // in the error text instead of passing as an empty value.
            if (MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0) < 0 ||
                MY_Fetch(s) != SQL_SUCCESS || MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len) < 0) {
                int32_t n = 0;
                char *m = nullptr, *st = nullptr;
                // The message is copied into out before the statement is dropped below. When no
                // message is set, the text holds a question mark. The "<error" prefix is what the
                // masked reading test looks for to learn that the server refused a text.
                STMT_get_error(s, &n, &m, &st, 0);
                out = std::string("<error: ") + (m ? m : "?") + ">";
            } else {
                out = buf;
            }
        }
        MY_FreeStmt(s, SQL_DROP);
        return out;
    }
    // The server's interval value of text, fetched into the engine's structure.
    bool ServerInterval(const std::string &text, bool year_month, SQL_INTERVAL_STRUCT *iv) {
        HSTMT h = nullptr;
        if (MY_AllocStmt(k_.conn.get(), &h) != SQL_SUCCESS) return false;
        StatementClass *s = static_cast<StatementClass *>(h);
        TestParam p = TestParam::Char(text, SQL_VARCHAR);
        SQLLEN len = 0;
        // Each step runs only if the one before it succeeded. The last one demands plain
        // SQL_SUCCESS, stricter than ServerText, so that a warning about a cut fraction counts as
        // a failure. The C type follows year_month because an interval structure holds either
        // years and months or days and time.
        const bool ok =
            MY_BindParameter(s, 1, 1, p.ctype, p.sqltype, 0, 0, p.buffer.data(), static_cast<SQLLEN>(p.buffer.size()),
                             &p.length) == SQL_SUCCESS &&
            MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>("select cast(? as interval)"), SQL_NTS, 0) >= 0 &&
            MY_Fetch(s) == SQL_SUCCESS &&
            MY_GetData(s, 1, year_month ? SQL_C_INTERVAL_YEAR_TO_MONTH : SQL_C_INTERVAL_DAY_TO_SECOND, iv,
                       sizeof *iv, &len) == SQL_SUCCESS;
        MY_FreeStmt(s, SQL_DROP);
        return ok;
    }

    // Used for k_ in SetUp and again in Logon. The value 0 means that the front gave no port, and
    // SetUp stops there.
    int port_ = 0;
    Connected k_;
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;

private:
    // Filled by Descriptor and emptied by TearDown. It holds untyped pointers because both
    // descriptor structures go into the one list.
    std::vector<void *> descriptors_;
};

// A year-month case gives only the first two values of f and the language sets the rest to zero.
// The fraction is in nanoseconds: 50000000 after one second is the text 0:00:01.05.
struct IntervalCase {
    const char *name;
    bool year_month;
    sb4 f[5];          // year, month or day, hour, minute, second, fsec
    const char *text;  // the server's text (sql_standard)
};

// Every way across the wire and back keeps the sign of every field and the
// nanosecond fraction.
TEST_P(XalDateTimeServer, IntervalsRoundTripWithTheirSignsAndFractions) {
    // In the server's style one leading minus covers every field after it, so -3, -4, -5, -6 and
    // -789000000 are written -3 4:05:06.789. The smallest step is a microsecond, 1000 nanoseconds,
    // and its sign must survive although all the larger fields are zero.
    const IntervalCase cases[] = {
        {"year-month", true, {1, 2}, "1-2"},
        {"minus half a year", true, {0, -6}, "-0-6"},
        {"minus years and months", true, {-3, -11}, "-3-11"},
        {"day-second", false, {3, 4, 5, 6, 789000000}, "3 4:05:06.789"},
        {"minus two hours", false, {0, -2, 0, 0, 0}, "-2:00:00"},
        {"five hundredths", false, {0, 0, 0, 1, 50000000}, "0:00:01.05"},
        {"negative day and fraction", false, {-3, -4, -5, -6, -789000000}, "-3 4:05:06.789"},
        {"minus a microsecond", false, {0, 0, 0, 0, -1000}, "-0:00:00.000001"},
        {"zero", false, {0, 0, 0, 0, 0}, "0"},
    };
    for (const IntervalCase &c : cases) {
        SCOPED_TRACE(c.name);
        XALInterval *iv = Descriptor<XALInterval>(c.year_month ? XAL_DTYPE_INTERVAL_YM : XAL_DTYPE_INTERVAL_DS);
        if (c.year_month) ASSERT_EQ(XALIntervalSetYearMonth(env, err, c.f[0], c.f[1], iv), XAL_SUCCESS);
        else ASSERT_EQ(XALIntervalSetDaySecond(env, err, c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], iv), XAL_SUCCESS);

        // The structure the execute binds.
        SQL_INTERVAL_STRUCT bound;
        // Clears the union and the padding too, so the bytes handed over as a raw parameter hold
        // nothing indeterminate.
        memset(&bound, 0, sizeof bound);
        XALIntervalToSQLInterval(iv, &bound);
        // The C type and the SQL type below must name the same interval kind as the descriptor,
        // since they decide which half of the structure is read.
        const SQLSMALLINT ctype = c.year_month ? SQL_C_INTERVAL_YEAR_TO_MONTH : SQL_C_INTERVAL_DAY_TO_SECOND;
        const SQLSMALLINT sqltype = c.year_month ? SQL_INTERVAL_YEAR_TO_MONTH : SQL_INTERVAL_DAY_TO_SECOND;
        // The inner cast makes the server take the parameter as an interval and the outer one
        // makes it print the value, so the comparison is with what the server understood and not
        // with what the client sent.
        EXPECT_EQ(ServerText("select cast(cast(? as interval) as text)", {TestParam::Raw(ctype, sqltype, bound)}),
                  c.text);

        // The interface's text.
        XalText text[64];
        size_t len = 0;
        ASSERT_EQ(XALIntervalToText(env, err, iv, 1, 9, text, sizeof text, &len), XAL_SUCCESS);
        // Built from the reported length, so a wrong len shows up in the text that the server is
        // then given.
        const std::string ours(reinterpret_cast<const char *>(text), len);
        EXPECT_EQ(ServerText("select cast(cast(? as interval) as text)", {TestParam::Char(ours, SQL_VARCHAR)}),
                  c.text)
            << ours;

        // The server's text and the structure the fetch fills read back as
        // the interval set.
        const ub4 kind = c.year_month ? XAL_DTYPE_INTERVAL_YM : XAL_DTYPE_INTERVAL_DS;
        // Two ways back are tested apart and compared together in the loop below: back is parsed
        // from the server's text, from_fetch is converted from the structure that a fetch filled.
        XALInterval *back = Descriptor<XALInterval>(kind);
        ASSERT_EQ(XALIntervalFromText(env, err, T(c.text), strlen(c.text), back), XAL_SUCCESS);
        SQL_INTERVAL_STRUCT fetched;
        memset(&fetched, 0, sizeof fetched);
        ASSERT_TRUE(ServerInterval(c.text, c.year_month, &fetched));
        XALInterval *from_fetch = Descriptor<XALInterval>(kind);
        EXPECT_TRUE(SQLIntervalToXALInterval(&fetched, from_fetch));
        // A descriptor of the other kind is refused and keeps its kind.
        XALInterval *other = Descriptor<XALInterval>(c.year_month ? XAL_DTYPE_INTERVAL_DS : XAL_DTYPE_INTERVAL_YM);
        // This conversion takes no error handle and reports by its result alone, so the error
        // record examined below is the one from XALIntervalFromText.
        EXPECT_FALSE(SQLIntervalToXALInterval(&fetched, other));
        EXPECT_EQ(XALIntervalFromText(env, err, T(c.text), strlen(c.text), other), XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(ErrorText(&code), "the interval is invalid");
        EXPECT_EQ(code, 1867);
        // A refused conversion must not retype the descriptor, because TearDown frees it by this
        // very field.
        EXPECT_EQ(other->head.handle_type, c.year_month ? ub4{XAL_DTYPE_INTERVAL_DS} : ub4{XAL_DTYPE_INTERVAL_YM});
        for (XALInterval *got : {back, from_fetch}) {
            if (c.year_month) {
                EXPECT_EQ(got->head.handle_type, ub4{XAL_DTYPE_INTERVAL_YM});
                EXPECT_EQ(got->year, c.f[0]);
                EXPECT_EQ(got->month, c.f[1]);
            } else {
                EXPECT_EQ(got->head.handle_type, ub4{XAL_DTYPE_INTERVAL_DS});
                // Gathered in the order of IntervalCase::f, so one memcmp compares all five. Both
                // are plain arrays of sb4 without padding.
                const sb4 fields[5] = {got->day, got->hour, got->minute, got->second, got->fsec};
                EXPECT_EQ(memcmp(fields, c.f, sizeof fields), 0)
                    << fields[0] << ' ' << fields[1] << ':' << fields[2] << ':' << fields[3] << '.' << fields[4];
            }
        }
    }
}

// The field types are those XALDateTimeConstruct takes, with fsec in nanoseconds. No expected text
// is stored, because each test obtains it from the server.
struct StampCase {
    const char *name;
    sb2 year;
    ub1 month, day, hour, min, sec;
    ub4 fsec;
};

// The fractions probe rounding to microseconds: 123456789 ns becomes .123457, while 999999600 ns
// is 999999.6 microseconds, which rounds up to a full second and moves 1999-12-31 23:59:59 to
// 2000-01-01 00:00:00. Year 5 probes the padding of short years.
const StampCase kStamps[] = {
    {"whole seconds", 2021, 3, 4, 5, 6, 7, 0},
    {"milliseconds", 1999, 12, 31, 23, 59, 59, 120000000},
    {"nanoseconds round to microseconds", 2024, 2, 29, 12, 0, 0, 123456789},
    {"rounding carries into the next year", 1999, 12, 31, 23, 59, 59, 999999600},
    {"early year", 5, 1, 2, 3, 4, 5, 1000},
};

// Gives the engine's form of the descriptor, which k_ can bind. It starts zeroed, so no field is
// left indeterminate.
TIMESTAMP_STRUCT Stamp(const XALDateTime *dt) {
    TIMESTAMP_STRUCT ts{};
    XALDateTimeToSQLTimestamp(dt, &ts);
    return ts;
}

// Without a mask the interface writes what the server writes for the same
// timestamp, and reads the server's text back as the server's value.
TEST_P(XalDateTimeServer, DatetimeTextIsTheServersTimestampText) {
    Logon();
    XALDateTime *dt = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    XALDateTime *back = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    for (const StampCase &c : kStamps) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(XALDateTimeConstruct(env, err, dt, c.year, c.month, c.day, c.hour, c.min, c.sec, c.fsec, nullptr, 0),
                  XAL_SUCCESS);
        const std::string server = ServerText("select cast(cast(? as timestamp) as text)",
                                              {TestParam::Raw(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Stamp(dt))});
        XalText buf[64];
        // Goes in as the room in buf, terminator included, and comes back as the length of the
        // text without it.
        ub4 size = sizeof buf;
        ASSERT_EQ(XALDateTimeToText(env, err, dt, nullptr, 0, 0, nullptr, 0, &size, buf), XAL_SUCCESS) << ErrorText();
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf)), server);
        EXPECT_EQ(size, server.size());

        ASSERT_EQ(XALDateTimeFromText(env, err, T(server.c_str()), server.size(), nullptr, 0, nullptr, 0, back),
                  XAL_SUCCESS)
            << ErrorText();
        // A second variable is needed because size now holds the text's length. Passed again as
        // the room, it would be one byte too small for the same text.
        ub4 again_size = sizeof buf;
        ASSERT_EQ(XALDateTimeToText(env, err, back, nullptr, 0, 0, nullptr, 0, &again_size, buf), XAL_SUCCESS);
        // Closes the circle from the server's text to the descriptor and back to text, so a field
        // misread on the way in shows up here.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf)), server);
        EXPECT_EQ(back->fsec % 1000, 0u) << "the server keeps microseconds";
    }
}

// A mask of numeric elements is written as the server's to_char writes it,
// with the precision digit given to every FF.
TEST_P(XalDateTimeServer, MaskedDatetimeTextIsTheServersToChar) {
    Logon();
    // The interface takes the digits of the fraction beside the mask, the server only inside it,
    // so server_mask spells out what mask and fsprec mean together. With fsprec 3 a bare FF
    // becomes FF3, while FF6 keeps its own digit although fsprec is 2.
    struct MaskCase {
        const char *mask;
        ub1 fsprec;
        const char *server_mask;
    };
    const MaskCase masks[] = {
        {"YYYY-MM-DD HH24:MI:SS.FF", 3, "YYYY-MM-DD HH24:MI:SS.FF3"},
        {"YYYY-MM-DD HH24:MI:SS.FF6", 2, "YYYY-MM-DD HH24:MI:SS.FF6"},
        {"DD/MM/YYYY HH12:MI:SS AM", 0, "DD/MM/YYYY HH12:MI:SS AM"},
        {"HH:MI PM; MS US", 0, "HH:MI PM; MS US"},
        {"SS.FF1,FF2", 9, "SS.FF1,FF2"},
    };
    XALDateTime *dt = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    for (const StampCase &c : kStamps) {
        ASSERT_EQ(XALDateTimeConstruct(env, err, dt, c.year, c.month, c.day, c.hour, c.min, c.sec, c.fsec, nullptr, 0),
                  XAL_SUCCESS);
        for (const MaskCase &m : masks) {
            SCOPED_TRACE(std::string(c.name) + " / " + m.mask);
            const std::string server = ServerText(
                "select to_char(cast(? as timestamp), ?)",
                {TestParam::Raw(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Stamp(dt)),
                 TestParam::Char(m.server_mask, SQL_VARCHAR)});
            XalText buf[64];
            ub4 size = sizeof buf;
            // The mask length is passed as a ub1, so a mask given this way can be at most 255
            // bytes long.
            ASSERT_EQ(XALDateTimeToText(env, err, dt, T(m.mask), static_cast<ub1>(strlen(m.mask)), m.fsprec, nullptr,
                                        0, &size, buf),
                      XAL_SUCCESS)
                << ErrorText();
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf)), server);
        }
    }
}

// The text and its terminator must fit: one byte less is 1877 with an
// empty, terminated buffer.
TEST_P(XalDateTimeServer, DatetimeTextBufferExactlyTooSmall) {
    Logon();
    XALDateTime *dt = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    ASSERT_EQ(XALDateTimeConstruct(env, err, dt, 2021, 3, 4, 5, 6, 7, 500000000, nullptr, 0), XAL_SUCCESS);
    const char *mask = "YYYY-MM-DD HH24:MI:SS.FF";
    // The cast gives both list elements the same type, without which the loop's list would not
    // compile. Null stands for the interface's own format.
    for (const char *fmt : {static_cast<const char *>(nullptr), mask}) {
        SCOPED_TRACE(fmt ? fmt : "no mask");
        const ub1 fmt_length = fmt ? static_cast<ub1>(strlen(fmt)) : 0;
        // Half a second is written differently on the two roads: without a mask trailing zeros are
        // dropped, with a bare FF and precision 3 all three digits stay.
        const std::string expected = fmt ? "2021-03-04 05:06:07.500" : "2021-03-04 05:06:07.5";
        // The four extra bytes leave room for the terminator and for a marker behind it that shows
        // a write past the announced size.
        std::vector<XalText> buf(expected.size() + 4, 'x');
        ub4 size = static_cast<ub4>(expected.size() + 1);
        ASSERT_EQ(XALDateTimeToText(env, err, dt, T(fmt), fmt_length, 3, nullptr, 0, &size, buf.data()), XAL_SUCCESS);
        EXPECT_EQ(size, expected.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf.data())), expected);

        // Refilled so that the terminator checked below must come from the failing call and not
        // from the successful one before it.
        std::fill(buf.begin(), buf.end(), 'x');
        // The masked text has 23 characters and needs 24 bytes. Announcing 23 leaves room for
        // every character but not for the terminator, which must be an error and not a text
        // without an end.
        size = static_cast<ub4>(expected.size());
        EXPECT_EQ(XALDateTimeToText(env, err, dt, T(fmt), fmt_length, 3, nullptr, 0, &size, buf.data()), XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(ErrorText(&code), "the buff size is too small");
        EXPECT_EQ(code, 1877);
        EXPECT_EQ(buf[0], '\0');
        // This is the first byte beyond the announced size. It must still be the marker, even
        // though the vector itself is longer.
        EXPECT_EQ(buf[expected.size()], 'x');
    }
}

// Masks the client does not format, and masked texts to read, go to the
// server as bound values of a statement of its own.
TEST_P(XalDateTimeServer, ServerFormatsAndReadsWhatTheClientDoesNot) {
    // The text calls are given env and err but no session, so one must already be open in the
    // environment for them to reach the server.
    Logon();
    XALDateTime *dt = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    ASSERT_EQ(XALDateTimeConstruct(env, err, dt, 2021, 3, 4, 17, 6, 7, 123456000, nullptr, 0), XAL_SUCCESS);
    const char *named = "FMMonth DD, YYYY \"at\" HH24:MI";
    const std::string server =
        ServerText("select to_char(cast(? as timestamp), ?)",
                   {TestParam::Raw(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Stamp(dt)), TestParam::Char(named, SQL_VARCHAR)});
    // Fixes the expected text itself, so an error string from ServerText cannot become the
    // standard for the comparison. FM removes the padding of the month name only, and the day
    // keeps its zero.
    ASSERT_EQ(server, "March 04, 2021 at 17:06");
    // Every FF without a digit receives the precision, also on this road.
    const char *fractions = "FMMonth SS.FF.FF";
    const std::string server_fractions = ServerText(
        "select to_char(cast(? as timestamp), ?)",
        {TestParam::Raw(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, Stamp(dt)), TestParam::Char("FMMonth SS.FF3.FF3", SQL_VARCHAR)});
    // Precision 3 cuts 123456000 ns to the digits 123, and they appear once for each of the two
    // fraction elements.
    ASSERT_EQ(server_fractions, "March 07.123.123");
    ub4 fsize = 64;
    XalText fbuf[64];
    ASSERT_EQ(XALDateTimeToText(env, err, dt, T(fractions), static_cast<ub1>(strlen(fractions)), 3, nullptr, 0, &fsize,
                                fbuf),
              XAL_SUCCESS)
        << ErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(fbuf)), server_fractions);
    XalText buf[64];
    ub4 size = sizeof buf;
    ASSERT_EQ(XALDateTimeToText(env, err, dt, T(named), static_cast<ub1>(strlen(named)), 0, nullptr, 0, &size, buf),
              XAL_SUCCESS)
        << ErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf)), server);
    EXPECT_EQ(size, server.size());
    // The server's text cut by the buffer is 1877, the buffer terminated.
    size = static_cast<ub4>(server.size());
    EXPECT_EQ(XALDateTimeToText(env, err, dt, T(named), static_cast<ub1>(strlen(named)), 0, nullptr, 0, &size, buf),
              XAL_ERROR);
    sb4 code = 0;
    EXPECT_EQ(ErrorText(&code), "the buff size is too small");
    EXPECT_EQ(code, 1877);
    EXPECT_EQ(buf[0], '\0');

    // All the texts name the same moment, 2021-03-04 17:06:07, so only the fraction differs
    // between cases and needs a field here.
    struct FromCase {
        const char *text;
        const char *mask;
        ub4 fsec;  // the precision the mask asks for
    };
    // The same .123456 reads as 123456000 ns under FF6 and as 120000000 ns under FF2. Digits are
    // taken from the left, so .9 under US is 900000 microseconds and not nine. A mask without a
    // fraction leaves zero.
    const FromCase cases[] = {
        {"2021-03-04 17:06:07.123456", "YYYY-MM-DD HH24:MI:SS.FF6", 123456000},
        {"2021-03-04 17:06:07.123456", "YYYY-MM-DD HH24:MI:SS.FF2", 120000000},
        {"04/03/2021 17:06:07.9", "DD/MM/YYYY HH24:MI:SS.US", 900000000},
        {"4 March 2021 17:06:07", "DD Month YYYY HH24:MI:SS", 0},
    };
    XALDateTime *back = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    for (const FromCase &c : cases) {
        SCOPED_TRACE(c.mask);
        // Resets the descriptor to another moment. The cases share most of their expected fields,
        // and a call that wrote nothing would otherwise pass on the values of the case before.
        ASSERT_EQ(XALDateTimeConstruct(env, err, back, 1, 1, 1, 0, 0, 0, 0, nullptr, 0), XAL_SUCCESS);
        ASSERT_EQ(XALDateTimeFromText(env, err, T(c.text), strlen(c.text), T(c.mask), static_cast<ub1>(strlen(c.mask)),
                                      nullptr, 0, back),
                  XAL_SUCCESS)
            << ErrorText();
        EXPECT_EQ(back->year, 2021);
        EXPECT_EQ(back->month, 3);
        EXPECT_EQ(back->day, 4);
        EXPECT_EQ(back->hour, 17);
        EXPECT_EQ(back->sec, 7);
        EXPECT_EQ(back->fsec, c.fsec);
    }
    // A text the server cannot read is the server's error.
    InternalClearError(err);
    EXPECT_EQ(XALDateTimeFromText(env, err, T("no date"), 7, T("YYYY-MM-DD"), 10, nullptr, 0, back), XAL_ERROR);
    // Only the presence of a message is checked, as the wording is the server's. The record was
    // cleared just before, so an older error cannot satisfy this.
    EXPECT_NE(ErrorText(), "");
}

// A masked text is read to the value the server reads from it, whichever
// side reads it; a text the server refuses is refused.
TEST_P(XalDateTimeServer, MaskedTextReadsAsTheServerReadsIt) {
    Logon();
    struct Case {
        const char *text;
        const char *mask;
    };
    // No verdict is stored with a case. Single digits, other separators, impossible dates and hour
    // 24 are judged by the server, and the interface has to agree with it either way.
    const Case cases[] = {
        {"2021-03-04 17:06:07", "YYYY-MM-DD HH24:MI:SS"},
        {"04/03/2021", "DD/MM/YYYY"},
        {"2024-02-29", "YYYY-MM-DD"},
        {"17:06 2021.12.31", "HH24:MI YYYY.MM.DD"},
        {"2021-3-4 5:06:07", "YYYY-MM-DD HH24:MI:SS"},
        {"2021/03/04", "YYYY-MM-DD"},
        {"2021-02-30", "YYYY-MM-DD"},
        {"2021-13-01", "YYYY-MM-DD"},
        {"2021-03-04 24:00:00", "YYYY-MM-DD HH24:MI:SS"},
    };
    XALDateTime *dt = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.mask);
        // The text is brought to whole seconds, the form in which the interface's unmasked text of
        // dt is compared with it below.
        const std::string server =
            ServerText("select cast(cast(to_timestamp(?, ?) as timestamp(0)) as text)",
                       {TestParam::Char(c.text, SQL_VARCHAR), TestParam::Char(c.mask, SQL_VARCHAR)});
        // The result is kept and not asserted at once, because whether success or failure is right
        // depends on the server's answer.
        const sword rc = XALDateTimeFromText(env, err, T(c.text), strlen(c.text), T(c.mask),
                                             static_cast<ub1>(strlen(c.mask)), nullptr, 0, dt);
        // Tests for the prefix at position 0, which ServerText puts before the message of a failed
        // statement.
        if (server.rfind("<error", 0) == 0) {
            EXPECT_EQ(rc, XAL_ERROR) << server;
            continue;
        }
        ASSERT_EQ(rc, XAL_SUCCESS) << ErrorText();
        XalText buf[64];
        ub4 size = sizeof buf;
        ASSERT_EQ(XALDateTimeToText(env, err, dt, nullptr, 0, 0, nullptr, 0, &size, buf), XAL_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf)), server);
    }
}

// Bound and defined through the statement calls, descriptors come back from
// the server with every field as it was sent (the datetime's fraction as the
// server keeps it, in microseconds).
TEST_P(XalDateTimeServer, DescriptorsRoundTripThroughBindAndDefine) {
    Logon();
    XALStmt *st = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
    // The casts fix the type of each parameter. The names are not used for binding: the calls
    // below go by position, 1 for :ds, 2 for :ym and 3 for :ts.
    const char *sql = "select cast(:ds as interval), cast(:ym as interval), cast(:ts as timestamp)";
    ASSERT_EQ(XALStmtPrepare(st, err, T(sql), static_cast<ub4>(strlen(sql)), 1, XAL_DEFAULT), XAL_SUCCESS)
        << ErrorText();
    struct Case {
        const char *name;
        sb4 ds[5];
        sb4 ym[2];
        ub4 fsec;
    };
    // Every fraction is a whole number of microseconds, for example 999999000 ns is 999999, so the
    // server can keep it exactly and the values can be compared without rounding.
    const Case cases[] = {
        {"negative and fractional", {-1, -2, -3, -4, -500000000}, {0, -6}, 999999000},
        {"minus two hours, five hundredths", {0, -2, 0, 0, -50000000}, {-2, -11}, 50000000},
        {"positive", {3, 4, 5, 6, 789000}, {1, 2}, 1000},
    };
    XALInterval *ds = Descriptor<XALInterval>(XAL_DTYPE_INTERVAL_DS);
    XALInterval *ym = Descriptor<XALInterval>(XAL_DTYPE_INTERVAL_YM);
    XALDateTime *ts = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    XALInterval *ds_out = Descriptor<XALInterval>(XAL_DTYPE_INTERVAL_DS);
    XALInterval *ym_out = Descriptor<XALInterval>(XAL_DTYPE_INTERVAL_YM);
    XALDateTime *ts_out = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP);
    XALBind *b[3] = {};
    XALDefine *d[3] = {};
    // Bound is the address of the pointer variable, with the size of a pointer, not the descriptor
    // itself. The variables must therefore stay in scope for all the executes below.
    ASSERT_EQ(XALBindByPos(st, &b[0], err, 1, &ds, sizeof ds, SQLT_INTERVAL_DS, nullptr, nullptr, nullptr, 0, nullptr,
                           XAL_DEFAULT),
              XAL_SUCCESS)
        << ErrorText();
    ASSERT_EQ(XALBindByPos(st, &b[1], err, 2, &ym, sizeof ym, SQLT_INTERVAL_YM, nullptr, nullptr, nullptr, 0, nullptr,
                           XAL_DEFAULT),
              XAL_SUCCESS);
    ASSERT_EQ(XALBindByPos(st, &b[2], err, 3, &ts, sizeof ts, SQLT_TIMESTAMP, nullptr, nullptr, nullptr, 0, nullptr,
                           XAL_DEFAULT),
              XAL_SUCCESS);
    // The outputs are separate descriptors from the inputs. With shared ones, a fetch that wrote
    // nothing would look like a correct round trip.
    ASSERT_EQ(XALDefineByPos(st, &d[0], err, 1, &ds_out, sizeof ds_out, SQLT_INTERVAL_DS, nullptr, nullptr, nullptr,
                             XAL_DEFAULT),
              XAL_SUCCESS)
        << ErrorText();
    ASSERT_EQ(XALDefineByPos(st, &d[1], err, 2, &ym_out, sizeof ym_out, SQLT_INTERVAL_YM, nullptr, nullptr, nullptr,
                             XAL_DEFAULT),
              XAL_SUCCESS);
    ASSERT_EQ(XALDefineByPos(st, &d[2], err, 3, &ts_out, sizeof ts_out, SQLT_TIMESTAMP, nullptr, nullptr, nullptr,
                             XAL_DEFAULT),
              XAL_SUCCESS);
    // The statement is prepared, bound and defined once. Each turn only changes what the bound
    // descriptors contain, so this also tests that an execute reads them afresh.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(XALIntervalSetDaySecond(env, err, c.ds[0], c.ds[1], c.ds[2], c.ds[3], c.ds[4], ds), XAL_SUCCESS);
        ASSERT_EQ(XALIntervalSetYearMonth(env, err, c.ym[0], c.ym[1], ym), XAL_SUCCESS);
        ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2021, 12, 31, 23, 59, 59, c.fsec, nullptr, 0), XAL_SUCCESS);
        // One iteration also fetches the first row into the defined descriptors, so no separate
        // fetch follows.
        ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), XAL_SUCCESS) << ErrorText();
        const sb4 got[5] = {ds_out->day, ds_out->hour, ds_out->minute, ds_out->second, ds_out->fsec};
        EXPECT_EQ(memcmp(got, c.ds, sizeof got), 0)
            << got[0] << ' ' << got[1] << ':' << got[2] << ':' << got[3] << '.' << got[4];
        EXPECT_EQ(ym_out->year, c.ym[0]);
        EXPECT_EQ(ym_out->month, c.ym[1]);
        EXPECT_EQ(ts_out->sec, 59);
        EXPECT_EQ(ts_out->fsec, c.fsec);
    }
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), XAL_SUCCESS);
}

// Zoned descriptors keep their zone both ways: the server stores the
// instant the fields and zone name (a zone west of UTC moves it to the next
// day), a time keeps its zone, a descriptor without a zone is read in the
// session's zone; fetched and returned values carry the zone the server
// gives them.
TEST_P(XalDateTimeServer, ZonedDescriptorsKeepTheirZone) {
    Logon();
    // A different name for each route. The drop before the create removes a table left by a run
    // that stopped early.
    const std::string table = "xal_zoned_" + std::to_string(static_cast<int>(GetParam()));
    // Runs one statement on a handle of its own. Each pair is a type code and the address of a
    // descriptor pointer, and its place in the list gives the position, counted from 1. Failures
    // are recorded but do not stop the test.
    auto exec = [&](const std::string &sql, std::vector<std::pair<ub2, void *>> binds,
                    std::vector<std::pair<ub2, void *>> defines = {}) {
        XALStmt *st = nullptr;
        EXPECT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
        EXPECT_EQ(XALStmtPrepare(st, err, T(sql.c_str()), static_cast<ub4>(sql.size()), 1, XAL_DEFAULT), XAL_SUCCESS)
            << ErrorText();
        for (size_t i = 0; i < binds.size(); i++)
            EXPECT_EQ(XALBindByPos(st, nullptr, err, static_cast<ub4>(i + 1), binds[i].second, sizeof(void *),
                                   binds[i].first, nullptr, nullptr, nullptr, 0, nullptr, XAL_DEFAULT),
                      XAL_SUCCESS);
        // Defined before the execute, because that call already delivers the first row.
        for (size_t i = 0; i < defines.size(); i++)
            EXPECT_EQ(XALDefineByPos(st, nullptr, err, static_cast<ub4>(i + 1), defines[i].second, sizeof(void *),
                                     defines[i].first, nullptr, nullptr, nullptr, XAL_DEFAULT),
                      XAL_SUCCESS);
        EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), XAL_SUCCESS) << sql << ": "
                                                                                                   << ErrorText();
        XALHandleFree(st, XAL_HTYPE_STMT);
    };
    // Puts every field and the zone into one string, so one comparison covers them all. The zone
    // is taken by its length and not up to a NUL.
    auto fields = [](const XALDateTime *d) {
        char b[80];
        snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u [%s]", d->year, d->month, d->day, d->hour, d->min,
                 d->sec, d->fsec, std::string(d->timezone, d->timezone_length).c_str());
        return std::string(b);
    };
    exec("drop table if exists " + table, {});
    exec("create table " + table + " (id int, ts timestamptz, tt timetz)", {});
    auto *ts = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP_TZ);
    auto *tt = Descriptor<XALDateTime>(XAL_DTYPE_TIME_TZ);
    auto *ltz = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP_LTZ);
    // The instant is the local time less the offset: 23:59:59.999999 at +05:30 is 18:29:59.999999
    // UTC on the same day, and at -08:00 it is 07:59:59.999999 on March 1, the day after February
    // 29. The server's time text drops zero minutes from the zone, hence -08.
    struct Case {
        int id;
        const char *zone;
        const char *utc;
        const char *time;
    } cases[] = {
        {1, "+05:30", "2024-02-29 18:29:59.999999", "23:59:59+05:30"},
        {2, "-08:00", "2024-03-01 07:59:59.999999", "23:59:59-08"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2024, 2, 29, 23, 59, 59, 999999000, T(c.zone), 6), XAL_SUCCESS);
        // The date 1-1-1 only fills the arguments of the call: the column is a time with its zone
        // and the check reads no date from it.
        ASSERT_EQ(XALDateTimeConstruct(env, err, tt, 1, 1, 1, 23, 59, 59, 0, T(c.zone), 6), XAL_SUCCESS);
        exec("insert into " + table + " values (" + std::to_string(c.id) + ", :1, :2)",
             {{SQLT_TIMESTAMP_TZ, &ts}, {SQLT_TIME_TZ, &tt}});
        // Read through k_, so the rows have to be visible to another session. Converting to UTC
        // makes the text independent of that session's own zone.
        EXPECT_EQ(ServerText("select to_char(ts at time zone 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') || ' ' || tt::text from " +
                                 table + " where id = " + std::to_string(c.id),
                             {}),
                  std::string(c.utc) + " " + c.time);
    }
    // No zone: the session's.
    ASSERT_EQ(XALDateTimeConstruct(env, err, ltz, 2024, 2, 29, 23, 59, 59, 0, nullptr, 0), XAL_SUCCESS);
    // Changes the zone of svc only. The descriptor carries none, so 23:59:59 is taken at -03:00
    // and stored as 02:59:59 UTC of the next day.
    exec("set time zone interval '-03:00' hour to minute", {});
    exec("insert into " + table + " (id, ts) values (3, :1)", {{SQLT_TIMESTAMP_LTZ, &ltz}});
    EXPECT_EQ(ServerText("select to_char(ts at time zone 'UTC', 'YYYY-MM-DD HH24:MI:SS') from " + table +
                             " where id = 3",
                         {}),
              "2024-03-01 02:59:59");

    // Fetched and returned in the session's zone, with that zone.
    exec("set time zone interval '+05:30' hour to minute", {});
    auto *ts_out = Descriptor<XALDateTime>(XAL_DTYPE_TIMESTAMP_TZ);
    auto *tt_out = Descriptor<XALDateTime>(XAL_DTYPE_TIME_TZ);
    exec("select ts, tt from " + table + " where id = 2", {}, {{SQLT_TIMESTAMP_TZ, &ts_out}, {SQLT_TIME_TZ, &tt_out}});
    // Row 2 holds 07:59:59.999999 UTC, which is 13:29:59.999999 at +05:30. The -08:00 it was sent
    // with is gone, since a timestamptz stores only the instant.
    EXPECT_EQ(fields(ts_out), "2024-03-01 13:29:59.999999000 [+05:30]");
    // Skips the ten characters of the date and the space after it. Unlike the timestamp, a timetz
    // stores its zone, so -08:00 comes back although the session is at +05:30.
    EXPECT_EQ(fields(tt_out).substr(11), "23:59:59.000000000 [-08:00]");
    ASSERT_EQ(XALDateTimeConstruct(env, err, ts, 2024, 2, 29, 23, 59, 59, 0, T("-08:00"), 6), XAL_SUCCESS);
    // The second bind receives a value instead of sending one: the returning clause makes it an
    // output. ts_out still has the fraction .999999 from the select, so a missing write would be
    // noticed.
    exec("update " + table + " set ts = :1 where id = 1 returning ts into :2",
         {{SQLT_TIMESTAMP_TZ, &ts}, {SQLT_TIMESTAMP_TZ, &ts_out}});
    EXPECT_EQ(fields(ts_out), "2024-03-01 13:29:59.000000000 [+05:30]");
    exec("drop table " + table, {});
}

// Intervals whose fields the server holds with mixed signs (ordinary
// arithmetic makes them) fetch into a descriptor with their value: one sign,
// the total split again. Read in both interval styles the server prints.
TEST_P(XalDateTimeServer, IntervalsOfMixedSignsFetchWithTheirValue) {
    Logon();
    struct Case {
        const char *name;
        const char *expr;
        bool year_month;
        sb4 f[5];                // year, month or day, hour, minute, second, fsec
        const char *text[2];     // sql_standard, postgres
    };
    // The fields follow from the total: a day less two hours is 24 - 2 = 22 hours, a day less a
    // quarter second is 23:59:59.75, and 3 days less 74 hours is 72 - 74 = -2 hours. The server's
    // text still shows the mixed signs, so the two columns differ on purpose.
    const Case cases[] = {
        {"a day minus two hours", "interval '1 day -2 hours'", false, {0, 22, 0, 0, 0},
         {"+0-0 +1 -2:00:00", "1 day -02:00:00"}},
        {"minus a day plus two hours", "interval '-1 day +2 hours'", false, {0, -22, 0, 0, 0},
         {"+0-0 -1 +2:00:00", "-1 days +02:00:00"}},
        {"a day minus a quarter second", "interval '1 day -0.25 second'", false, {0, 23, 59, 59, 750000000},
         {"+0-0 +1 -0:00:00.25", "1 day -00:00:00.25"}},
        {"more hours off than the days hold", "interval '3 days -74 hours'", false, {0, -2, 0, 0, 0},
         {"+0-0 +3 -74:00:00", "3 days -74:00:00"}},
        {"an hour minus half a second", "interval '1 hour' - interval '0.5 second'", false, {0, 0, 59, 59, 500000000},
         {"0:59:59.5", "00:59:59.5"}},
        {"days and hours, one sign", "interval '-3 days -4 hours'", false, {-3, -4, 0, 0, 0},
         {"-3 4:00:00", "-3 days -04:00:00"}},
        {"years and months", "interval '1 year 2 months'", true, {1, 2}, {"1-2", "1 year 2 mons"}},
    };
    XALStmt *st = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
    const char *const styles[] = {"sql_standard", "postgres"};
    // The index chooses both the style set on the session and the matching entry of Case::text.
    for (int style = 0; style < 2; style++) {
        SCOPED_TRACE(styles[style]);
        // Sent through st, because the style belongs to the session that fetches, and setting it
        // on k_ would have no effect here.
        const std::string set = std::string("set intervalstyle to ") + styles[style];
        ASSERT_EQ(XALStmtPrepare(st, err, T(set.c_str()), static_cast<ub4>(set.size()), 1, XAL_DEFAULT), XAL_SUCCESS);
        ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), XAL_SUCCESS) << ErrorText();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // The expression is selected twice, as an interval and as text. The text column shows
            // that the style really is in force for the row whose interval is checked.
            const std::string sql = std::string("select ") + c.expr + ", cast(" + c.expr + " as text)";
            ASSERT_EQ(XALStmtPrepare(st, err, T(sql.c_str()), static_cast<ub4>(sql.size()), 1, XAL_DEFAULT),
                      XAL_SUCCESS);
            // A new descriptor for each case and style, so no field can be left over from the one
            // before.
            XALInterval *iv = Descriptor<XALInterval>(c.year_month ? XAL_DTYPE_INTERVAL_YM : XAL_DTYPE_INTERVAL_DS);
            char text[64] = {0};
            // The define points at iv and text, which live for this turn only. The statement is
            // prepared and defined anew in the next turn before it runs again.
            ASSERT_EQ(XALDefineByPos(st, nullptr, err, 1, &iv, sizeof iv,
                                     c.year_month ? SQLT_INTERVAL_YM : SQLT_INTERVAL_DS, nullptr, nullptr, nullptr,
                                     XAL_DEFAULT),
                      XAL_SUCCESS);
            ASSERT_EQ(XALDefineByPos(st, nullptr, err, 2, text, sizeof text, SQLT_STR, nullptr, nullptr, nullptr,
                                     XAL_DEFAULT),
                      XAL_SUCCESS);
            EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, XAL_DEFAULT), XAL_SUCCESS) << ErrorText();
            EXPECT_STREQ(text, c.text[style]);
            // Puts either kind into the layout of Case::f. A year-month value has zeros in the
            // last three places, as the table does where it gives two values only.
            const sb4 got[5] = {c.year_month ? iv->year : iv->day, c.year_month ? iv->month : iv->hour,
                                c.year_month ? 0 : iv->minute, c.year_month ? 0 : iv->second,
                                c.year_month ? 0 : iv->fsec};
            EXPECT_EQ(memcmp(got, c.f, sizeof got), 0)
                << got[0] << ' ' << got[1] << ':' << got[2] << ':' << got[3] << '.' << got[4];
        }
    }
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), XAL_SUCCESS);
}

// The Front instance also needs the shared front to be running: without its port, SetUp fails each
// of these tests and does not skip them.
INSTANTIATE_TEST_SUITE_P(Routes, XalDateTimeServer, testing::Values(Route::Straight, Route::Front), RouteName);

}  // namespace
