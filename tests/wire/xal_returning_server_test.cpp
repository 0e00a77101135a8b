// Changes that give values back through XALStmtExecute, straight and
// through the front: RETURNING ... INTO of INSERT, UPDATE and DELETE, once
// and as an array of iterations, with one or several INTO targets, and the
// statement's row count after changes that return rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interface/oxal_number.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalReturning : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        Admin("create table " + table + " (k int, t text)");
        Admin("grant all on " + table + " to public");
    }
    sword Bind(XALStmt *st, ub4 pos, void *value, sb4 size, ub2 dty, void *ind = nullptr) {
        return XALBindByPos(st, nullptr, err, pos, value, size, dty, ind, nullptr, nullptr, 0, nullptr,
                            XAL_DEFAULT);
    }
    sword Exec(XALStmt *st, ub4 iters = 1) { return XALStmtExecute(svc, st, err, iters, 0, nullptr, nullptr, 0); }
    ub4 RowCount(XALStmt *st) {
        ub4 n = 12345;
        EXPECT_EQ(XALAttrGet(st, XAL_HTYPE_STMT, &n, nullptr, XAL_ATTR_ROW_COUNT, err), 0) << Error();
        return n;
    }
};

// Each iteration's returned value lands in that iteration's element of the
// output array.
TEST_P(XalReturning, ArrayExecuteGivesEachIterationItsOwnValue) {
    XALStmt *st = Prepared("insert into " + table + " (k, t) values (:1, 'x') returning k * 10 into :2");
    int32_t in[3] = {1, 2, 3};
    int32_t out[3] = {0, 0, 0};
    sb2 ind[3] = {-7, -7, -7};
    ASSERT_EQ(Bind(st, 1, in, 4, SQLT_INT), 0);
    ASSERT_EQ(Bind(st, 2, out, 4, SQLT_INT, ind), 0);
    ASSERT_EQ(Exec(st, 3), 0) << Error();
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 30);
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(ind[2], 0);
    EXPECT_EQ(Rows("select k from " + table + " order by k"), "1;2;3");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// Several INTO targets each take their own returned column, in order, once
// or as an array; INSERT, UPDATE and DELETE alike.
TEST_P(XalReturning, EachIntoTargetTakesItsOwnColumn) {
    {
        XALStmt *st = Prepared("insert into " + table + " (k, t) values (:1, :2) returning k, t into :3, :4");
        int32_t k[2] = {5, 6};
        char t[2][8] = {"five", "six"};
        int32_t rk[2] = {0, 0};
        char rt[2][8] = {"", ""};
        ASSERT_EQ(Bind(st, 1, k, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, t, sizeof t[0], SQLT_STR), 0);
        ASSERT_EQ(Bind(st, 3, rk, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 4, rt, sizeof rt[0], SQLT_STR), 0);
        ASSERT_EQ(Exec(st, 2), 0) << Error();
        EXPECT_EQ(rk[0], 5);
        EXPECT_EQ(rk[1], 6);
        EXPECT_STREQ(rt[0], "five");
        EXPECT_STREQ(rt[1], "six");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    {
        XALStmt *st = Prepared("update " + table + " set t = t || '!' where k = :1 returning t, k into :2, :3");
        int32_t k = 6, rk = 0;
        char rt[8] = "";
        ASSERT_EQ(Bind(st, 1, &k, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, rt, sizeof rt, SQLT_STR), 0);
        ASSERT_EQ(Bind(st, 3, &rk, 4, SQLT_INT), 0);
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_STREQ(rt, "six!");
        EXPECT_EQ(rk, 6);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    {
        XALStmt *st = Prepared("delete from " + table + " where k = :1 returning t, k into :2, :3");
        int32_t k = 5, rk = 0;
        char rt[8] = "";
        ASSERT_EQ(Bind(st, 1, &k, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, rt, sizeof rt, SQLT_STR), 0);
        ASSERT_EQ(Bind(st, 3, &rk, 4, SQLT_INT), 0);
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_STREQ(rt, "five");
        EXPECT_EQ(rk, 5);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select k, t from " + table + " order by k"), "6|six!");
}

// As many INTO targets as RETURNING columns, or the execute says so
// clearly. A server that describes the statement before it runs (through
// the front) refuses it before anything changes; straight, the answer shows
// it once the statement has run: the execute succeeds with that
// information and no target takes a value.
TEST_P(XalReturning, IntoTargetsThatDoNotMatchTheColumnsAreRefused) {
    const std::string texts[] = {
        "insert into " + table + " (k, t) values (:1, 'x') returning k, t into :2",
        "insert into " + table + " (k, t) values (:1, 'x') returning k into :2, :3",
    };
    for (const std::string &sql : texts) {
        SCOPED_TRACE(sql);
        XALStmt *st = Prepared(sql);
        int32_t k = 1, a = -3, b = -3;
        ASSERT_EQ(Bind(st, 1, &k, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, &a, 4, SQLT_INT), 0);
        if (st->cParams > 2) {
            ASSERT_EQ(Bind(st, 3, &b, 4, SQLT_INT), 0);
        }
        EXPECT_EQ(Exec(st), GetParam() == XalRoad::Front ? XAL_ERROR : XAL_SUCCESS_WITH_INFO);
        EXPECT_NE(Error().find("RETURNING"), std::string::npos) << Error();
        EXPECT_EQ(a, -3);
        EXPECT_EQ(b, -3);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), GetParam() == XalRoad::Front ? "0" : "2");
}

// The row count of a change that returns rows is the rows it changed, with
// or without INTO, summed over an array execute.
TEST_P(XalReturning, RowCountOfChangesThatReturnRows) {
    Admin("insert into " + table + " select g, 'r' from generate_series(1, 4) g");
    {
        XALStmt *st = Prepared("update " + table + " set t = 'u' where k <= 3 returning k");
        ASSERT_EQ(Exec(st, 0), 0) << Error();
        EXPECT_EQ(RowCount(st), 3u);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    {
        XALStmt *st = Prepared("delete from " + table + " where k <= :1 returning k into :2");
        int32_t k = 3, rk = 0;
        ASSERT_EQ(Bind(st, 1, &k, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, &rk, 4, SQLT_INT), 0);
        ASSERT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(RowCount(st), 3u);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    {
        XALStmt *st = Prepared("insert into " + table + " (k, t) values (:1, 'i') returning k into :2");
        int32_t k[4] = {11, 12, 13, 14}, rk[4] = {0, 0, 0, 0};
        ASSERT_EQ(Bind(st, 1, k, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, rk, 4, SQLT_INT), 0);
        ASSERT_EQ(Exec(st, 4), 0) << Error();
        EXPECT_EQ(RowCount(st), 4u);
        EXPECT_EQ(rk[3], 14);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    EXPECT_EQ(Rows("select count(*) from " + table), "5");
}

// A statement handle prepared again with another text forgets the INTO
// targets of its earlier RETURNING ... INTO: a query runs and fetches, a
// change without RETURNING leaves its last bind an input.
TEST_P(XalReturning, PreparedAgainWithoutIntoForgetsTheTargets) {
    Admin("insert into " + table + " values (1, 'a'), (2, 'b')");
    XALStmt *st = Prepared("insert into " + table + " (k, t) values (:1, 'x') returning k into :2");
    int32_t k = 7, rk = 0;
    ASSERT_EQ(Bind(st, 1, &k, 4, SQLT_INT), 0);
    ASSERT_EQ(Bind(st, 2, &rk, 4, SQLT_INT), 0);
    ASSERT_EQ(Exec(st), 0) << Error();
    EXPECT_EQ(rk, 7);
    {
        const std::string q = "select k, t from " + table + " order by k";
        ASSERT_EQ(XALStmtPrepare(st, err, XT(q), static_cast<ub4>(q.size()), 0, 0), 0) << Error();
        EXPECT_EQ(Exec(st, 0), 0) << Error();
    }
    {
        const std::string q = "update " + table + " set k = :1 where k = :2";
        ASSERT_EQ(XALStmtPrepare(st, err, XT(q), static_cast<ub4>(q.size()), 0, 0), 0) << Error();
        int32_t to = 70, from = 7;
        ASSERT_EQ(Bind(st, 1, &to, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, &from, 4, SQLT_INT), 0);
        EXPECT_EQ(Exec(st), 0) << Error();
        EXPECT_EQ(from, 7);
        EXPECT_EQ(RowCount(st), 1u);
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
    EXPECT_EQ(Rows("select k from " + table + " order by k"), "1;2;70");
}

// A change that returns no row leaves its INTO targets NULL (or reports
// that nothing came back); never a success with the targets untouched.
TEST_P(XalReturning, NoRowReturnedIsNotAStaleValue) {
    XALStmt *st = Prepared("update " + table + " set t = 'u' where k = :1 returning k into :2");
    int32_t k = 99, rk = 1234;
    sb2 ind = 5;
    ASSERT_EQ(Bind(st, 1, &k, 4, SQLT_INT), 0);
    ASSERT_EQ(Bind(st, 2, &rk, 4, SQLT_INT, &ind), 0);
    const sword rc = Exec(st);
    EXPECT_TRUE(rc != 0 || ind == -1) << rc << " " << rk << " " << ind;
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// Returned values whose server text is longer than their staging room: a
// number lands in each iteration's XALNumber rounded as the number
// conversion rounds, or is refused with that conversion's error; never read
// past its room or on into the next iteration's. A datetime text cut to its
// room is refused, never read in part. The statement has run either way: a
// refusal leaves that element and its indicator as they were, the other
// iterations take their values, and the execute succeeds with information.
TEST_P(XalReturning, ValuesWithTextsLongerThanTheStagingRoom) {
    auto bytes = [](const XALNumber &n) {
        return std::string(reinterpret_cast<const char *>(n.XALNumberPart), n.XALNumberPart[0] + 1u);
    };
    auto number = [&](const char *text) {
        XALNumber n;
        memset(&n, 0, sizeof n);
        EXPECT_EQ(StringToXALNumber(nullptr, text, &n), 0) << text;
        return bytes(n);
    };
    struct Case {
        const char *name;
        const char *expr;
        const char *reads;  // nullptr: refused
        sb4 code;
    } cases[] = {
        {"third at scale 300", "1::numeric(400, 300) / 3", "0.333333333333333333333333333333333333333333333", 0},
        {"thousandth at scale 400", "cast(0.001 as numeric(1000, 400))", "0.001", 0},
        {"zero at scale 400", "cast(0 as numeric(1000, 400))", "0", 0},
        {"nonzero value below the range", "1e-300::numeric", nullptr, 1426},
        {"text that stops being a number past the room", "repeat('1', 300) || 'x'", nullptr, 22018},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XALStmt *st = Prepared("insert into " + table +
                               " (k, t) values (:1, 'x') returning case when k = 2 then '7' else " + c.expr +
                               " end into :2");
        int32_t in[3] = {1, 2, 3};
        XALNumber out[3];
        memset(out, 0, sizeof out);
        sb2 ind[3] = {7, 7, 7};
        ASSERT_EQ(Bind(st, 1, in, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, out, sizeof out[0], SQLT_VNU, ind), 0);
        Admin("delete from " + table);
        const sword rc = Exec(st, 3);
        EXPECT_EQ(bytes(out[1]), number("7"));
        EXPECT_EQ(ind[1], 0);
        if (c.reads) {
            ASSERT_EQ(rc, 0) << Error();
            EXPECT_EQ(bytes(out[0]), number(c.reads));
            EXPECT_EQ(bytes(out[2]), number(c.reads));
            EXPECT_EQ(ind[2], 0);
        } else {
            EXPECT_EQ(rc, XAL_SUCCESS_WITH_INFO);
            EXPECT_EQ(ErrorCode(), c.code) << Error();
            EXPECT_NE(Error().find("placeholder 2 (iteration 0)"), std::string::npos) << Error();
            EXPECT_EQ(out[0].XALNumberPart[0], 0);
            EXPECT_EQ(out[2].XALNumberPart[0], 0);
            EXPECT_EQ(ind[0], 7);
            EXPECT_EQ(ind[2], 7);
        }
        EXPECT_EQ(Rows("select count(*) from " + table), "3");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    {
        SCOPED_TRACE("zoned datetime");
        XALDateTime *ts = nullptr;
        ASSERT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&ts), XAL_DTYPE_TIMESTAMP_TZ, 0, nullptr), 0);
        XALStmt *st = Prepared("insert into " + table +
                               " (k, t) values (1, '2020-01-02 03:04:05.' || repeat('1', 60) || '+05')"
                               " returning t into :1");
        ASSERT_EQ(Bind(st, 1, &ts, sizeof ts, SQLT_TIMESTAMP_TZ), 0);
        Admin("delete from " + table);
        EXPECT_EQ(Exec(st), XAL_SUCCESS_WITH_INFO)
            << "read as " << ts->year << "-" << +ts->month << "-" << +ts->day << " zone "
            << std::string(ts->timezone, ts->timezone_length);
        EXPECT_EQ(ErrorCode(), 65001) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table), "1");
        XALHandleFree(st, XAL_HTYPE_STMT);
        XALDescriptorFree(ts, XAL_DTYPE_TIMESTAMP_TZ);
    }
}

// A returned value its INTO target cannot take (a number beyond the
// target's integer, a text that is no number): the statement has run and
// its rows are stored, so the execute succeeds with information, its record
// naming the target and iteration with the conversion's SQLSTATE. That
// target keeps its value and indicator, every other value is delivered, and
// the rows stand as the call says (in a transaction, until its commit).
TEST_P(XalReturning, AValueItsTargetRefusesLeavesTheStatementDone) {
    Admin("alter table " + table + " add column n numeric");
    const std::string big = "123456789012345678901234567890";
    static constexpr char kNumber[] = "case when k = 2 then n else k end";
    static constexpr char kText[] = "case when k = 2 then t else k::text end";
    struct Case {
        const char *name;
        const char *returned;  // the first column returned: the refused value at k = 2, else k
        ub4 iters;             // 1: k = 2 alone; 3: k = 1, 2, 3
        bool transaction;
        sb4 code;
        const char *state;
    } cases[] = {
        {"30 digits into an 8-byte integer", kNumber, 1, false, 22003, "22003"},
        {"a text into an integer", kText, 1, false, 22018, "22018"},
        {"30 digits inside a transaction", kNumber, 1, true, 22003, "22003"},
        {"30 digits at the second of three iterations", kNumber, 3, false, 22003, "22003"},
        {"a text at the second of three iterations in a transaction", kText, 3, true, 22018, "22018"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        XALStmt *st = Prepared("insert into " + table + " (k, t, n) values (:1, 'abc', " + big +
                               ") returning " + c.returned + ", k into :2, :3");
        int32_t in3[3] = {1, 2, 3};
        int32_t in1 = 2;
        int64_t out[3] = {77, 77, 77};
        sb2 ind[3] = {5, 5, 5};
        int32_t keys[3] = {0, 0, 0};
        ASSERT_EQ(Bind(st, 1, c.iters == 1 ? &in1 : in3, 4, SQLT_INT), 0);
        ASSERT_EQ(Bind(st, 2, out, sizeof out[0], SQLT_INT, ind), 0);
        ASSERT_EQ(Bind(st, 3, keys, sizeof keys[0], SQLT_INT), 0);
        if (c.transaction) {
            ASSERT_EQ(XALTransStart(svc, err, 0, 0), 0) << Error();
        }
        EXPECT_EQ(Exec(st, c.iters), XAL_SUCCESS_WITH_INFO) << Error();
        XalText state[6] = {0};
        sb4 code = 0;
        ASSERT_EQ(XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(code, c.code) << Error();
        EXPECT_STREQ(reinterpret_cast<const char *>(state), c.state);
        const ub4 refused = c.iters == 1 ? 0 : 1;
        EXPECT_NE(Error().find("placeholder 2 (iteration " + std::to_string(refused) + ")"), std::string::npos)
            << Error();
        EXPECT_NE(Error().find("the statement ran"), std::string::npos) << Error();
        for (ub4 i = 0; i < c.iters; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(keys[i], c.iters == 1 ? 2 : static_cast<int32_t>(i + 1));
            EXPECT_EQ(out[i], i == refused ? 77 : static_cast<int64_t>(i + 1));
            EXPECT_EQ(ind[i], i == refused ? 5 : 0);
        }
        if (c.transaction) {
            EXPECT_EQ(Rows("select count(*) from " + table), "0");
            ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        }
        EXPECT_EQ(Rows("select k from " + table + " order by k"), c.iters == 1 ? "2" : "1;2;3");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// A returned text cut to its INTO target: the statement ran and the cut
// value is delivered. Without indicators the execute says so, as a fetch
// does: success with information and one record 1406 (01004); with
// indicators the indicator tells the cut (the length, one less) and the
// execute succeeds.
TEST_P(XalReturning, AReturnedTextCutToItsTargetIsTold) {
    struct Case {
        const char *name;
        ub2 dty;
        sb4 size;
        bool indicators;
        const char *delivered;  // the target's bytes after the execute
    } cases[] = {
        {"SQLT_STR of 5 bytes", SQLT_STR, 5, false, "abcd"},
        {"SQLT_CHR of 4 bytes", SQLT_CHR, 4, false, "abcd"},
        {"SQLT_VCS of 4 bytes and its prefix", SQLT_VCS, 6, false, "\x04\x00" "abcd"},
        {"SQLT_STR of 5 bytes with indicators", SQLT_STR, 5, true, "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        XALStmt *st = Prepared("insert into " + table + " (k, t) values (1, 'abcdefghij') returning t into :1");
        char out[16];
        memset(out, '#', sizeof out);
        sb2 ind = 7;
        ASSERT_EQ(Bind(st, 1, out, c.size, c.dty, c.indicators ? &ind : nullptr), 0);
        const sword rc = Exec(st);
        if (c.indicators) {
            EXPECT_EQ(rc, XAL_SUCCESS) << Error();
            EXPECT_EQ(ind, 9);
        } else {
            EXPECT_EQ(rc, XAL_SUCCESS_WITH_INFO) << Error();
            XalText state[6] = {0};
            sb4 code = 0;
            ASSERT_EQ(XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
            EXPECT_EQ(code, 1406) << Error();
            EXPECT_STREQ(reinterpret_cast<const char *>(state), "01004");
        }
        const std::string want(c.delivered, c.dty == SQLT_VCS ? 6 : 4);
        EXPECT_EQ(std::string(out, want.size()), want);
        EXPECT_EQ(Rows("select t from " + table), "abcdefghij");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, XalReturning, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
