// Binds and defines on statements prepared and executed against the test
// server, straight and through the front: a name bound at every position
// it occurs, a name or position the statement does not have, bind
// information of a prepared text, defines made before and after the
// execute, and rows written and read through arrays of structs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xal_support.h"

using namespace ombrix::test;

namespace {

// The tests prepare a statement, attach the caller's variables by name or position, then execute
// it and compare what the table holds or what a fetch wrote into the buffers; some stop at the
// bind or at the bind information. The fixture gives each test a fresh table of a, b and c and one
// ready statement. Prepare comes before any bind, and distances between array elements are set on
// the handle that a bind or define gave back. Statements passed to Keep are freed in teardown,
// while those from Prepared are freed by the test itself.
const XalText *T(const char *s) { return reinterpret_cast<const XalText *>(s); }

class XalBindServer : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // fixture would go on to use a connection that was not made.
        if (HasFatalFailure()) return;
        // No column has a constraint, so tests may insert nulls or fill column a alone.
        ASSERT_EQ(Run("create table " + table + " (a int, b int, c varchar(20))"), 0) << Error();
        stmt = Keep(NewStmt());
    }
    void TearDown() override {
        // Runs after a failed assertion too, so a test that stops halfway still has its kept
        // statements freed, ahead of the base teardown.
        for (XALStmt *s : stmts_) XALHandleFree(s, XAL_HTYPE_STMT);
        XalServerTest::TearDown();
    }

    // Hands the statement over to teardown and returns it, so that a call can wrap NewStmt. A test
    // must not free a kept statement itself, or teardown would free it a second time.
    XALStmt *Keep(XALStmt *s) {
        stmts_.push_back(s);
        return s;
    }
    sword Prepare(XALStmt *s, const std::string &sql) {
        return XALStmtPrepare(s, err, XT(sql), static_cast<ub4>(sql.size()), 0, 0);
    }
    // The table's rows as the server stores them.
    std::string Stored() { return Rows("select a, b, c from " + table + " order by a"); }

    XALStmt *stmt = nullptr;

private:
    std::vector<XALStmt *> stmts_;
};

TEST_P(XalBindServer, NameUsedTwiceIsBoundAtBothPositions) {
    // The text has three placeholders, x, y and X. Names match without regard to case, so x stands
    // at positions 1 and 3.
    ASSERT_EQ(Prepare(stmt, "insert into " + table + " values (:x, :y, 'r' || :X)"), 0) << Error();
    int32_t x = 7, y = 8;
    XALBind *b = nullptr;
    // The name is given without its colon here, length 1, and with it for :Y below, length 2; both
    // forms have to match.
    ASSERT_EQ(XALBindByName(stmt, &b, err, T("x"), 1, &x, 4, SQLT_INT, nullptr, nullptr, nullptr,
                            0, nullptr, 0),
              0)
        << Error();
    ASSERT_EQ(XALBindByName(stmt, nullptr, err, T(":Y"), 2, &y, 4, SQLT_INT, nullptr, nullptr,
                            nullptr, 0, nullptr, 0),
              0)
        << Error();
    ASSERT_EQ(XALStmtExecute(svc, stmt, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    // The r7 shows that the value 7 also reached position 3, which was never bound on its own.
    EXPECT_EQ(Stored(), "7|8|r7");
    // The bind handle given back is the last position of the name.
    EXPECT_EQ(b->position, 3u);
}

TEST_P(XalBindServer, NameOrPositionTheStatementDoesNotHaveRunsNothing) {
    ASSERT_EQ(Prepare(stmt, "insert into " + table + " (a) values (:a)"), 0) << Error();
    int32_t v = 1;
    // The refusal comes from the bind call itself, before any execute, and the message quotes the
    // name as the caller passed it, colon included.
    EXPECT_EQ(XALBindByName(stmt, nullptr, err, T(":b"), 2, &v, 4, SQLT_INT, nullptr, nullptr,
                            nullptr, 0, nullptr, 0),
              -1);
    EXPECT_EQ(ErrorCode(), 1036);
    EXPECT_NE(Error().find("\":b\""), std::string::npos) << Error();
    // The text has one placeholder, so position 2 is just past the last.
    EXPECT_EQ(XALBindByPos(stmt, nullptr, err, 2, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              -1);
    EXPECT_EQ(ErrorCode(), 1036);
    EXPECT_EQ(Stored(), "");

    // A statement without placeholders has none to bind.
    XALStmt *s = Keep(NewStmt());
    ASSERT_EQ(Prepare(s, "insert into " + table + " (a) values (2)"), 0) << Error();
    EXPECT_EQ(XALBindByPos(s, nullptr, err, 1, &v, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                           nullptr, 0),
              -1);
    EXPECT_EQ(ErrorCode(), 1036);
}

TEST_P(XalBindServer, BindInformationOfPreparedText) {
    // The quoted ':c' is a string literal and no placeholder, so three are found although there is
    // room for four.
    ASSERT_EQ(Prepare(stmt, "select :a::int, :b::text, :A::int, ':c'"), 0) << Error();
    sb4 found = 0;
    XalText *names[4] = {};
    ub1 lens[4] = {};
    ub1 dupl[4] = {};
    ASSERT_EQ(XALStmtGetBindInfo(stmt, err, 4, 1, &found, names, lens, nullptr, nullptr, dupl,
                                 nullptr),
              0)
        << Error();
    ASSERT_EQ(found, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(names[0]), lens[0]), "a");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(names[1]), lens[1]), "b");
    // Names keep the case of the text, yet A is flagged below as a repeat of a: only the later
    // occurrence carries the 1.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(names[2]), lens[2]), "A");
    EXPECT_EQ(std::vector<int>(dupl, dupl + 3), (std::vector<int>{0, 0, 1}));
    // Starting at 4, one past the third and last placeholder, there is nothing left to report.
    EXPECT_EQ(XALStmtGetBindInfo(stmt, err, 4, 4, &found, names, lens, nullptr, nullptr, dupl,
                                 nullptr),
              XAL_NO_DATA);
}

TEST_P(XalBindServer, DefinesBeforeAndAfterTheExecute) {
    ASSERT_EQ(Run("insert into " + table + " values (1, 10, 'one'), (2, 20, 'two')"), 0) << Error();
    // Defined before the columns are known.
    ASSERT_EQ(Prepare(stmt, "select a, c from " + table + " order by a"), 0) << Error();
    int32_t a = 0;
    char c[8] = {};
    XALDefine *da = nullptr;
    ASSERT_EQ(XALDefineByPos(stmt, &da, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), 0)
        << Error();
    ASSERT_EQ(XALDefineByPos(stmt, nullptr, err, 2, c, sizeof c, SQLT_STR, nullptr, nullptr,
                             nullptr, 0),
              0)
        << Error();
    // With zero iterations the execute fetches no row, so the buffers are filled by the fetch
    // further down.
    ASSERT_EQ(XALStmtExecute(svc, stmt, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    // The handle given out before the execute is still the define.
    EXPECT_EQ(XALDefineArrayOfStruct(da, err, 4, 2, 2, 2), 0);
    ASSERT_EQ(XALStmtFetch(stmt, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    EXPECT_EQ(a, 1);
    EXPECT_STREQ(c, "one");

    // Defined after: the statement's columns are the limit.
    XALStmt *s = Keep(NewStmt());
    ASSERT_EQ(Prepare(s, "select a, c from " + table + " order by a"), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, s, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    // The query has two columns and they are known by now, so position 3 is refused at once with
    // 1007.
    EXPECT_EQ(XALDefineByPos(s, nullptr, err, 3, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0),
              -1);
    EXPECT_EQ(ErrorCode(), 1007);
    // Column 2 is defined before column 1; the order of the defines does not matter.
    ASSERT_EQ(XALDefineByPos(s, nullptr, err, 2, c, sizeof c, SQLT_STR, nullptr, nullptr, nullptr,
                             0),
              0);
    ASSERT_EQ(XALDefineByPos(s, nullptr, err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0),
              0);
    ASSERT_EQ(XALStmtFetch(s, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    EXPECT_EQ(a, 1);
    EXPECT_STREQ(c, "one");
}

// One array element with its values, indicators and length side by side. Consecutive values of a
// member therefore lie sizeof(Row) apart, not the member's own size, and each array needs that
// distance set. An indicator of -1 marks a null and 0 a value.
struct Row {
    int32_t a;
    sb2 a_ind;
    char c[12];
    sb2 c_ind;
    ub2 c_len;
};

TEST_P(XalBindServer, ArraysOfStructsBothWays) {
    // The second row has a null c and the third a null number, whatever the value fields hold: the
    // 3 is not stored.
    Row in[3] = {{1, 0, "one", 0, 3}, {2, 0, "", -1, 0}, {3, -1, "three", 0, 5}};
    ASSERT_EQ(Prepare(stmt, "insert into " + table + " (b, a, c) values (:n, :n * 10, :c)"), 0)
        << Error();
    // :n stands twice: each of its positions takes the distances through its own handle.
    for (ub4 pos : {1u, 2u}) {
        XALBind *h = nullptr;
        ASSERT_EQ(XALBindByPos(stmt, &h, err, pos, &in[0].a, 4, SQLT_INT, &in[0].a_ind, nullptr,
                               nullptr, 0, nullptr, 0),
                  0);
        // Value and indicator both advance by a whole struct. Left at the 4 bytes of an int, the
        // second value would be read from offset 4, where a_ind lies. The last two distances are 0
        // because no length or return code array was bound.
        ASSERT_EQ(XALBindArrayOfStruct(h, err, sizeof(Row), sizeof(Row), 0, 0), 0);
    }
    XALBind *bc = nullptr;
    ASSERT_EQ(XALBindByName(stmt, &bc, err, T(":c"), 2, in[0].c, sizeof in[0].c, SQLT_STR,
                            &in[0].c_ind, nullptr, nullptr, 0, nullptr, 0),
              0)
        << Error();
    ASSERT_EQ(XALBindArrayOfStruct(bc, err, sizeof(Row), sizeof(Row), 0, 0), 0);
    // Three iterations insert the three structs in one call. Column b gets n and column a gets n *
    // 10, giving 1 and 10, 2 and 20, then two nulls.
    ASSERT_EQ(XALStmtExecute(svc, stmt, err, 3, 0, nullptr, nullptr, 0), 0) << Error();

    XALStmt *s = Keep(NewStmt());
    // Sorting by a returns the rows in the order of the input, with the null row explicitly last
    // so that it lands in out[2].
    ASSERT_EQ(Prepare(s, "select b, c from " + table + " order by a nulls last"), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, s, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    Row out[4];
    // The fill pattern makes a struct that the fetch left alone recognisable afterwards.
    memset(out, 0x55, sizeof out);
    XALDefine *da = nullptr, *dc = nullptr;
    ASSERT_EQ(XALDefineByPos(s, &da, err, 1, &out[0].a, 4, SQLT_INT, &out[0].a_ind, nullptr,
                             nullptr, 0),
              0);
    ASSERT_EQ(XALDefineByPos(s, &dc, err, 2, out[0].c, sizeof out[0].c, SQLT_STR, &out[0].c_ind,
                             &out[0].c_len, nullptr, 0),
              0);
    ASSERT_EQ(XALDefineArrayOfStruct(da, err, sizeof(Row), sizeof(Row), 0, 0), 0);
    // This define also has a length array, so its third distance is set, unlike that of da.
    ASSERT_EQ(XALDefineArrayOfStruct(dc, err, sizeof(Row), sizeof(Row), sizeof(Row), 0), 0);
    // Four rows are asked for and three exist, so the fetch may report the end of the data while
    // still delivering rows; both results are accepted.
    const sword rc = XALStmtFetch(s, err, 4, XAL_FETCH_NEXT, 0);
    EXPECT_TRUE(rc == 0 || rc == XAL_NO_DATA) << rc << " " << Error();
    EXPECT_EQ(out[0].a, 1);
    EXPECT_STREQ(out[0].c, "one");
    EXPECT_EQ(out[0].c_len, 3);
    EXPECT_EQ(out[1].a, 2);
    EXPECT_EQ(out[1].c_ind, -1);
    EXPECT_EQ(out[2].a_ind, -1);
    EXPECT_STREQ(out[2].c, "three");
    // The fourth struct was not written.
    EXPECT_EQ(out[3].a, 0x55555555);
}

// A call on a bind or define entry made while a re-prepare on another
// thread frees the entries either comes first or finds the entry gone
// (invalid handle); it never touches a freed entry.
TEST_P(XalBindServer, EntryCallsFromAnotherThreadDuringARePrepare) {
    enum class Call { DefineSkips, BindSkips, BindDynamic };
    const struct {
        Call call;
        const char *name;
    } cases[] = {{Call::DefineSkips, "XALDefineArrayOfStruct"},
                 {Call::BindSkips, "XALBindArrayOfStruct"},
                 {Call::BindDynamic, "XALBindDynamic"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Which side comes first depends on timing, so each call gets several rounds, each with a
        // new statement and new entries.
        for (int round = 0; round < 3; round++) {
            // One placeholder and a first column to define give the statement both a bind entry
            // and a define entry.
            XALStmt *st = Prepared("select pg_sleep(0.3)::text, :1::int");
            ASSERT_NE(st, nullptr);
            int v = 1;
            char buf[64];
            XALBind *b = nullptr;
            XALDefine *d = nullptr;
            ASSERT_EQ(XALBindByPos(st, &b, err, 1, &v, sizeof v, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                                   XAL_DEFAULT),
                      0);
            ASSERT_EQ(XALDefineByPos(st, &d, err, 1, buf, sizeof buf, SQLT_STR, nullptr, nullptr, nullptr,
                                     XAL_DEFAULT),
                      0);
            // Starts as a result the check below rejects, so a call that never ran fails the test.
            sword rc = XAL_ERROR;
            DuringARePrepareOnAnotherThread(st, [&] {
                switch (c.call) {
                    case Call::DefineSkips: rc = XALDefineArrayOfStruct(d, err, 8, 2, 2, 2); break;
                    case Call::BindSkips: rc = XALBindArrayOfStruct(b, err, 8, 2, 2, 2); break;
                    case Call::BindDynamic: rc = XALBindDynamic(b, err, nullptr, nullptr, nullptr, nullptr); break;
                }
            });
            EXPECT_TRUE(rc == XAL_SUCCESS || rc == XAL_INVALID_HANDLE) << rc;
            XALHandleFree(st, XAL_HTYPE_STMT);
        }
    }
}

// Each of the six tests runs once per road, twelve runs in all, with XalRoadName supplying the
// suffix that tells them apart.
INSTANTIATE_TEST_SUITE_P(Roads, XalBindServer, ::testing::Values(XalRoad::Direct, XalRoad::Front),
                         XalRoadName);

}  // namespace
