// Fetch and scrolling over canned results held in the row cache: rowset
// positioning by every orientation, keyset rows deleted through the
// statement, the row codes of conversions, piecewise get-data, bookmarks,
// row counts, further results, cursor names, the keyset change list, and a
// scrollable server cursor moved against canned server replies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/socket.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/descriptor.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/qresult.h"
#include "statement/statement.h"

namespace {

// Lets a unique_ptr own a connection that has to go through DBC_Destructor. In FetchTest the
// pointer is a fixture member, so it outlives TearDown and the statement is dropped while its
// connection still exists.
struct DbcDeleter {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};

// Asks for record number err_count, which is the newest because STMT_get_error counts records from
// 1. A failed lookup, as on a statement without errors, gives an empty string, so tests can
// compare with "" to mean no record.
std::string LastState(StatementClass *s) {
    int32_t n = 0;
    char *msg = nullptr, *state = nullptr;
    if (!STMT_get_error(s, &n, &msg, &state, s->err_count)) return "";
    return state ? state : "";
}

// Reads the newest entry straight from the zero-based array, hence err_count - 1, and gives 0 when
// nothing was recorded. Useful where a test pins the library's own error number rather than the
// SQLSTATE.
int32_t LastNumber(StatementClass *s) {
    return s->err_count > 0 ? s->__error_number[s->err_count - 1] : 0;
}

void SetValue(QResultClass *res, int64_t row, int32_t col, const char *text) {
    // Cells lie row after row in one flat array: with 2 fields, row 3 column 1 is element 3 * 2 +
    // 1 = 7.
    TupleField &f = res->backend_tuples[row * res->num_fields + col];
    // A null text makes the cell an SQL NULL, which is a null value pointer and not an empty
    // string; RowCodesFollowTheConversion depends on that difference.
    if (!text) {
        f.value = nullptr;
        f.len = 0;
        return;
    }
    const size_t len = strlen(text);
    // The bytes live in the result's own tuple memory, so the caller has nothing to free. The
    // terminator is stored too, but len below leaves it out.
    char *p = static_cast<char *>(QR_get_tuple_memory(res, len + 1));
    memcpy(p, text, len + 1);
    f.value = p;
    f.len = (int32_t)len;
}

// A result of `rows` rows: column 1 int4 (the row number), column 2 text
// ("row<n>"); with a keyset also the address and xmin columns.
QResultClass *MakeResult(int64_t rows, bool keyset) {
    QResultClass *res = QR_Constructor();
    // The two key columns come after the visible ones, so columns 0 and 1 keep the same indexes
    // with and without a keyset.
    const int32_t nf = keyset ? 4 : 2;
    COL_set_num_fields(res->fields, nf);
    const Oid none = CreateOid(4, 0);
    COL_set_field_info(res->fields, 0, "id", CreateOid(4, OB_TYPE_INT4), 4, -1, 0, none, 0, 0, "", "", "", 0, 0, 0);
    COL_set_field_info(res->fields, 1, "t", CreateOid(4, OB_TYPE_TEXT), -1, -1, 0, none, 0, 0, "", "", "", 0, 0, 0);
    if (keyset) {
        COL_set_field_info(res->fields, 2, "ctid", CreateOid(4, 27), 6, -1, 0, none, 0, 0, "", "", "", 0, 0, 0);
        COL_set_field_info(res->fields, 3, "xmin", CreateOid(4, 28), 4, -1, 0, none, 0, 0, "", "", "", 0, 0, 0);
    }
    res->num_fields = nf;
    // Zeroed memory makes a cell that was not filled read as NULL. An empty result still allocates
    // room for one row, so the pointer does not depend on what calloc does for size 0.
    res->backend_tuples = static_cast<TupleField *>(calloc((size_t)(rows ? rows : 1) * nf, sizeof(TupleField)));
    res->count_backend_allocated = rows;
    for (int64_t r = 0; r < rows; ++r) {
        SetValue(res, r, 0, std::to_string(r).c_str());
        SetValue(res, r, 1, ("row" + std::to_string(r)).c_str());
        if (keyset) {
            // Addresses count from 1 within block 0: row 0 is "(0,1)" and row 9 is "(0,10)".
            SetValue(res, r, 2, ("(0," + std::to_string(r + 1) + ")").c_str());
            SetValue(res, r, 3, "100");
        }
    }
    if (keyset) {
        res->haskeyset = 1;
        // The binary keyset has to agree with the text in the two key columns: row r sits at block
        // 0, offset r + 1, version 100. The status bits start at 0 from calloc, meaning no pending
        // or finished change.
        res->keyset = static_cast<KeySet *>(calloc((size_t)(rows ? rows : 1), sizeof(KeySet)));
        res->count_keyset_allocated = rows;
        for (int64_t r = 0; r < rows; ++r) {
            res->keyset[r].blocknum = 0;
            res->keyset[r].offset = (uint16_t)(r + 1);
            res->keyset[r].xmin = CreateOid(4, 100);
        }
    }
    // Total and cached row counts are equal, which tells the fetch code that the whole result is
    // in memory. That is how these tests run without a server.
    res->num_total_rows = res->num_backend_rows = rows;
    res->status = OBRES_TUPLES_OK;
    return res;
}

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection is constructed but not connected. Statements on it work because Install
        // hands them a finished result instead of executing anything.
        conn.reset(DBC_Constructor());
        ASSERT_NE(conn, nullptr);
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn.get(), &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
    }
    void TearDown() override {
        // Runs before the conn member is destroyed. Results given to Install are reachable from
        // the statement and are left to this drop, while tests that keep a result to themselves
        // call QR_Destructor.
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
    }
    // Installs res as the statement's executed result and binds both visible
    // columns as arrays of kRows rows.
    void Install(QResultClass *res, int32_t cursor_type = SQL_CURSOR_STATIC) {
        // result is the head of the chain and curres the one being read. Both have to point at
        // res, since MY_MoreResults advances curres while result stays as the way back.
        stmt->result = stmt->curres = res;
        stmt->status = STMT_FINISHED;
        stmt->statement_type = STMT_TYPE_SELECT;
        stmt->options.cursor_type = cursor_type;
        // -1 in both fields means before the first row, so the first SQL_FETCH_NEXT starts at row
        // 0.
        stmt->rowset_start = -1;
        stmt->currTuple = -1;
        // The descriptor gets room for both columns before they are bound. The bindings point into
        // the fixture's arrays, one element for each row of the rowset.
        extend_column_bindings(SC_get_ARDF(stmt), 2);
        ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_SLONG, ids, sizeof(int32_t), id_ind), SQL_SUCCESS);
        ASSERT_EQ(MY_BindCol(stmt, 2, SQL_C_CHAR, texts, sizeof texts[0], text_ind), SQL_SUCCESS);
    }
    RETCODE Ext(uint16_t orient, SQLLEN irow, SQLULEN rows = 4) {
        // Filling with 0xff makes each id read as -1, a value MakeResult does not produce, so a
        // slot that got no data can be told from one that did. The 99 and 12345 below serve the
        // same purpose for the row codes and the row count.
        memset(ids, 0xff, sizeof ids);
        for (auto &s : status) s = 99;
        pcrow = 12345;
        return MY_ExtendedFetch(stmt, orient, irow, &pcrow, status, 0, rows);
    }

    // The bound arrays hold this many rows, so a rowset passed to Ext must not deliver more than
    // 8. The larger row-array sizes in the scroll cases are safe to use because the call itself
    // still asks for 4 rows.
    static constexpr int kRows = 8;
    std::unique_ptr<ConnectionClass, DbcDeleter> conn;
    StatementClass *stmt = nullptr;
    int32_t ids[kRows];
    SQLLEN id_ind[kRows];
    char texts[kRows][16];
    SQLLEN text_ind[kRows];
    SQLUSMALLINT status[kRows];
    SQLULEN pcrow = 0;
};

// Ten rows in steps of four give rowsets starting at 0, 4 and 8, the last holding two rows. A
// short rowset is still a plain success; the fetch after it is the one that reports no data.
TEST_F(FetchTest, StaticCursorNextWalksTenRowsInRowsetsOfFour) {
    Install(MakeResult(10, false));
    const struct {
        int64_t start;
        SQLULEN rows;
    } expect[] = {{0, 4}, {4, 4}, {8, 2}};
    for (const auto &e : expect) {
        ASSERT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
        EXPECT_EQ(stmt->rowset_start, e.start);
        EXPECT_EQ(pcrow, e.rows);
        for (SQLULEN i = 0; i < 4; ++i) {
            if (i < e.rows) {
                EXPECT_EQ(status[i], ROW_STATUS_SUCCESS);
                EXPECT_EQ(ids[i], (int32_t)(e.start + i));
                EXPECT_EQ(std::string(texts[i]), "row" + std::to_string(e.start + i));
            } else {
                // The two unused slots of the short rowset get their own row code, so an
                // application can tell them from delivered rows without looking at pcrow.
                EXPECT_EQ(status[i], ROW_STATUS_NOROW);
            }
        }
    }
    EXPECT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_NO_DATA);
    // Past the end is stored as the row count, 10 here, and not as the last rowset's start.
    // SQL_FETCH_PRIOR can then step back from it.
    EXPECT_EQ(stmt->rowset_start, 10);
    EXPECT_EQ(pcrow, 0u);
}

struct ScrollCase {
    const char *name;
    // Zero-based, whereas the irow of an absolute fetch is one-based; the test converts by adding
    // 1.
    int64_t from;       // rowset start before the call (-1: fresh)
    uint16_t orient;
    SQLLEN irow;
    // Kept apart from the four rows that Ext passes to the call, because the two sizes play
    // different roles when a position lands before the first row.
    uint32_t ard_rows;  // ARD row-array size
    RETCODE rc;
    int64_t start;      // rowset_start after
    const char *state;  // newest SQLSTATE, "" for none
};

// Makes gtest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const ScrollCase &c, std::ostream *os) { *os << c.name; }

class ScrollTest : public FetchTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTest, PositionsTheRowset) {
    const ScrollCase &c = GetParam();
    Install(MakeResult(10, false));
    // Set before the positioning fetch, so both calls in the test see the same array size.
    SC_get_ARDF(stmt)->size_of_rowset = c.ard_rows;
    if (c.from >= 0) {
        // The starting position is reached by a real fetch: from = 4 asks for absolute row 5 and
        // must land at rowset_start 4. A fresh case with from = -1 skips this and keeps the
        // position Install set.
        ASSERT_EQ(Ext(SQL_FETCH_ABSOLUTE, c.from + 1), SQL_SUCCESS);
        ASSERT_EQ(stmt->rowset_start, c.from);
    }
    EXPECT_EQ(Ext(c.orient, c.irow), c.rc);
    EXPECT_EQ(stmt->rowset_start, c.start);
    EXPECT_EQ(LastState(stmt), c.state);
    // Column 1 holds the row number, so the first id delivered proves that the data came from the
    // position reported. Without data there is no row to compare.
    if (c.rc != SQL_NO_DATA) {
        EXPECT_EQ(ids[0], (int32_t)c.start);
    }
}

// Targets are computed from ten rows and a rowset of 4. Prior from 4 gives 0; prior from 2 gives
// -2, which is moved up to 0 with 01S06. Absolute -2 gives 10 - 2 = 8. Absolute -11 gives -1: an
// array of 20 covers the distance and yields the first rowset with a warning, an array of 1 yields
// no data. Last gives 10 - 4 = 6, so it uses the call's rowset and not the array size. Bookmark 3
// is one-based and gives start 2.
INSTANTIATE_TEST_SUITE_P(
    Orientations, ScrollTest,
    ::testing::Values(
        ScrollCase{"PriorFromFour", 4, SQL_FETCH_PRIOR, 0, 1, SQL_SUCCESS, 0, ""},
        ScrollCase{"PriorFromTwo", 2, SQL_FETCH_PRIOR, 0, 1, SQL_SUCCESS_WITH_INFO, 0, "01S06"},
        ScrollCase{"PriorFromStart", 0, SQL_FETCH_PRIOR, 0, 1, SQL_NO_DATA, -1, ""},
        ScrollCase{"AbsoluteMinusTwo", -1, SQL_FETCH_ABSOLUTE, -2, 1, SQL_SUCCESS, 8, ""},
        ScrollCase{"AbsoluteMinusElevenWideArray", -1, SQL_FETCH_ABSOLUTE, -11, 20, SQL_SUCCESS_WITH_INFO, 0,
                   "01S06"},
        ScrollCase{"AbsoluteMinusElevenNarrowArray", -1, SQL_FETCH_ABSOLUTE, -11, 1, SQL_NO_DATA, -1, ""},
        ScrollCase{"AbsoluteEleven", -1, SQL_FETCH_ABSOLUTE, 11, 1, SQL_NO_DATA, 10, ""},
        ScrollCase{"AbsoluteZero", 4, SQL_FETCH_ABSOLUTE, 0, 1, SQL_NO_DATA, -1, ""},
        ScrollCase{"RelativeZeroSameRowset", 3, SQL_FETCH_RELATIVE, 0, 1, SQL_SUCCESS, 3, ""},
        ScrollCase{"RelativePlusThree", 3, SQL_FETCH_RELATIVE, 3, 1, SQL_SUCCESS, 6, ""},
        ScrollCase{"RelativeMinusTwo", 3, SQL_FETCH_RELATIVE, -2, 1, SQL_SUCCESS, 1, ""},
        ScrollCase{"RelativeBeforeStartWarns", 3, SQL_FETCH_RELATIVE, -5, 8, SQL_SUCCESS_WITH_INFO, 0, "01S06"},
        ScrollCase{"RelativePastEnd", 3, SQL_FETCH_RELATIVE, 20, 1, SQL_NO_DATA, 10, ""},
        ScrollCase{"First", 6, SQL_FETCH_FIRST, 0, 1, SQL_SUCCESS, 0, ""},
        ScrollCase{"Last", -1, SQL_FETCH_LAST, 0, 1, SQL_SUCCESS, 6, ""},
        ScrollCase{"BookmarkThree", -1, SQL_FETCH_BOOKMARK, 3, 1, SQL_SUCCESS, 2, ""},
        ScrollCase{"BookmarkPastEnd", -1, SQL_FETCH_BOOKMARK, 15, 1, SQL_NO_DATA, 10, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Offsets and rowset sizes at the ends of their types move the position to
// before the first row or past the last, the way smaller ones of the same
// sign would; nothing wraps around (the sanitizer build aborts on overflow).
struct ExtremeCase {
    const char *name;
    int64_t from;  // rowset start before the call
    uint16_t orient;
    SQLLEN irow;
    // Added to the bookmark row for SQL_FETCH_BOOKMARK; the other orientations in the table pass
    // 0.
    SQLLEN bookmark_offset;
    // The rowset size given to the call. It can exceed what the bound arrays hold, because no case
    // in the table delivers a row.
    SQLULEN rowset;
    uint32_t ard_rows;
    RETCODE rc;
    int64_t start;  // rowset_start after: -1 before the first row, 10 past the last
};

void PrintTo(const ExtremeCase &c, std::ostream *os) { *os << c.name; }

class ExtremeOffsetTest : public FetchTest, public ::testing::WithParamInterface<ExtremeCase> {};

// Each case must end outside the result or be refused, and must leave the statement usable. The
// closing fetch of the first rowset shows that no broken position was left behind.
TEST_P(ExtremeOffsetTest, PositionLeavesTheResultWithoutWrapping) {
    const ExtremeCase &c = GetParam();
    Install(MakeResult(10, false));
    SC_get_ARDF(stmt)->size_of_rowset = c.ard_rows;
    // The position is written directly, because a successful fetch cannot leave the statement at
    // -1 or at 10, from which some cases start.
    stmt->rowset_start = stmt->currTuple = c.from;
    pcrow = 12345;
    // The row code array is null: a rowset near the top of the integer range could not be matched
    // by a real array.
    EXPECT_EQ(MY_ExtendedFetch(stmt, c.orient, c.irow, &pcrow, nullptr, c.bookmark_offset, c.rowset), c.rc);
    EXPECT_EQ(stmt->rowset_start, c.start);
    // A refused rowset size leaves the position where it was, so the start expected in those cases
    // is the same 3 they began with. The no-data cases instead move the position and set the row
    // count to 0.
    if (c.rc == SQL_ERROR) {
        EXPECT_EQ(LastState(stmt), "HY024");
    } else {
        EXPECT_EQ(pcrow, 0u);
    }
    // The statement still scrolls.
    EXPECT_EQ(Ext(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 0);
}

constexpr SQLLEN kMin = INT64_MIN;
constexpr SQLLEN kMax = INT64_MAX;
// Fits the signed range but lies beyond FETCH_MAX_ROWSET, so it tests the limit itself rather than
// the conversion from unsigned to signed.
constexpr SQLULEN kHugeRowset = (SQLULEN)INT64_MAX;

// Adding kMax to 3, or kMin to -1, would overflow, so the expected end is 10 or -1 by direction.
// In the bookmark cases with a nonzero offset the end follows the sign of the offset: kMin with 3
// ends at 10, 5 with kMin ends at -1. FETCH_MAX_ROWSET is still accepted and runs off the end from
// row 3; the two larger sizes are errors that leave the position at 3.
INSTANTIATE_TEST_SUITE_P(
    Orientations, ExtremeOffsetTest,
    ::testing::Values(
        ExtremeCase{"RelativeMaxFromTheMiddle", 3, SQL_FETCH_RELATIVE, kMax, 0, 4, 1, SQL_NO_DATA, 10},
        ExtremeCase{"RelativeMinFromTheMiddle", 3, SQL_FETCH_RELATIVE, kMin, 0, 4, 1, SQL_NO_DATA, -1},
        ExtremeCase{"RelativeMinFromTheMiddleWideArray", 3, SQL_FETCH_RELATIVE, kMin, 0, 4, 20, SQL_NO_DATA, -1},
        ExtremeCase{"RelativeMaxBeforeTheStart", -1, SQL_FETCH_RELATIVE, kMax, 0, 4, 1, SQL_NO_DATA, 10},
        ExtremeCase{"RelativeMinPastTheEnd", 10, SQL_FETCH_RELATIVE, kMin, 0, 4, 1, SQL_NO_DATA, -1},
        ExtremeCase{"AbsoluteMax", -1, SQL_FETCH_ABSOLUTE, kMax, 0, 4, 1, SQL_NO_DATA, 10},
        ExtremeCase{"AbsoluteMin", 3, SQL_FETCH_ABSOLUTE, kMin, 0, 4, 1, SQL_NO_DATA, -1},
        ExtremeCase{"AbsoluteMinWideArray", 3, SQL_FETCH_ABSOLUTE, kMin, 0, 4, 20, SQL_NO_DATA, -1},
        ExtremeCase{"AbsoluteMinPlusOne", 3, SQL_FETCH_ABSOLUTE, kMin + 1, 0, 4, 1, SQL_NO_DATA, -1},
        ExtremeCase{"BookmarkMin", 3, SQL_FETCH_BOOKMARK, kMin, 0, 4, 1, SQL_NO_DATA, -1},
        ExtremeCase{"BookmarkMinWithAForwardOffset", 3, SQL_FETCH_BOOKMARK, kMin, 3, 4, 1, SQL_NO_DATA, 10},
        ExtremeCase{"BookmarkMaxWithOffsetMax", 3, SQL_FETCH_BOOKMARK, kMax, kMax, 4, 1, SQL_NO_DATA, 10},
        ExtremeCase{"BookmarkWithOffsetMin", 3, SQL_FETCH_BOOKMARK, 5, kMin, 4, 1, SQL_NO_DATA, -1},
        ExtremeCase{"NextWithTheLargestRowset", 3, SQL_FETCH_NEXT, 0, 0, FETCH_MAX_ROWSET, 1, SQL_NO_DATA, 10},
        ExtremeCase{"NextWithARowsetPastTheLargest", 3, SQL_FETCH_NEXT, 0, 0, kHugeRowset, 1, SQL_ERROR, 3},
        ExtremeCase{"NextWithARowsetPastTheSignedRange", 3, SQL_FETCH_NEXT, 0, 0, ~(SQLULEN)0, 1, SQL_ERROR, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// Two separate refusals: a known orientation that the forward-only cursor does not allow, and a
// number that is no orientation for a cursor that can scroll. Switching the cursor to static in
// between keeps the first check from answering for the second.
TEST_F(FetchTest, UnknownOrientationAndForwardOnlyAreRefused) {
    Install(MakeResult(3, false), SQL_CURSOR_FORWARD_ONLY);
    EXPECT_EQ(Ext(SQL_FETCH_PRIOR, 0), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "HY106");
    stmt->options.cursor_type = SQL_CURSOR_STATIC;
    EXPECT_EQ(Ext(7, 0), SQL_ERROR);
    EXPECT_EQ(LastNumber(stmt), 33);
}

// Each step breaks one precondition of fetching and puts it back before the next, so each SQLSTATE
// belongs to a single cause.
TEST_F(FetchTest, FetchStateChecks) {
    Install(MakeResult(3, false));
    stmt->status = STMT_READY;
    EXPECT_EQ(MY_Fetch(stmt), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "HY010");
    stmt->status = STMT_FINISHED;
    // With no current result the two entry points answer differently: MY_Fetch reports 07005 and
    // MY_ExtendedFetch reports HY010.
    stmt->curres = nullptr;
    EXPECT_EQ(MY_Fetch(stmt), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "07005");
    EXPECT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "HY010");
    stmt->curres = stmt->result;
    SQLLEN bm = 0;
    stmt->options.use_bookmarks = 1;
    // A bound bookmark column makes MY_Fetch refuse with 07009. MY_ExtendedFetch does fill such a
    // binding, as BoundBookmarkReceivesTheRowNumber shows.
    ASSERT_EQ(MY_BindCol(stmt, 0, SQL_C_VARBOOKMARK, &bm, sizeof bm, nullptr), SQL_SUCCESS);
    EXPECT_EQ(MY_Fetch(stmt), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "07009");
    EXPECT_EQ(MY_Fetch(nullptr), SQL_INVALID_HANDLE);
}

TEST_F(FetchTest, SingleRowFetchWalksToTheEnd) {
    Install(MakeResult(3, false));
    for (int r = 0; r < 3; ++r) {
        ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
        // MY_Fetch reads one row at a time, so each row lands in element 0 of the bound arrays and
        // overwrites the one before.
        EXPECT_EQ(ids[0], r);
        EXPECT_STREQ(texts[0], ("row" + std::to_string(r)).c_str());
    }
    EXPECT_EQ(MY_Fetch(stmt), SQL_NO_DATA);
    // A second call at the end must report no data again and not start over or fail.
    EXPECT_EQ(MY_Fetch(stmt), SQL_NO_DATA);
}

TEST_F(FetchTest, RebindingBetweenRowsChangesTheConversion) {
    Install(MakeResult(3, false));
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 0);
    char text[8];
    SQLLEN len = 0;
    // The binding is looked up for each row, so a conversion chosen for row 0 must not be reused
    // here. Row 1 holds the integer 1, which now arrives as the text "1" with length 1.
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_CHAR, text, sizeof text, &len), SQL_SUCCESS);
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(len, 1);
}

TEST_F(FetchTest, MaxRowsEndsTheResultEarly) {
    Install(MakeResult(5, false));
    // The limit applies to rows already in the cache: five are there, two are delivered and the
    // third fetch ends.
    stmt->options.maxRows = 2;
    EXPECT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(MY_Fetch(stmt), SQL_NO_DATA);
}

TEST_F(FetchTest, RowCodesFollowTheConversion) {
    // A NULL into a binding without an indicator fails its row (status 5),
    // a value too long for its buffer warns, and the other rows go on.
    QResultClass *res = MakeResult(3, false);
    // Row 1 gets a NULL id and row 2 a text of 36 characters for a 16-byte buffer, so the failure
    // and the warning fall on different rows.
    SetValue(res, 1, 0, nullptr);
    SetValue(res, 2, 1, "a text far longer than sixteen bytes");
    Install(res);
    // Replaces the binding made by Install, which had an indicator. Without one there is nowhere
    // to report the NULL, and this is what makes row 1 fail.
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_SLONG, ids, sizeof(int32_t), nullptr), SQL_SUCCESS);
    // One failed row turns the return code of the whole call into an error, yet pcrow counts all
    // three rows. The truncated row 2 keeps the success code; its warning shows up in the error
    // records.
    EXPECT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(pcrow, 3u);
    EXPECT_EQ(status[0], ROW_STATUS_SUCCESS);
    EXPECT_EQ(status[1], ROW_STATUS_ERROR);
    EXPECT_EQ(status[2], ROW_STATUS_SUCCESS);
    bool saw22002 = false, saw01004 = false;
    // Both rows leave a record on the same statement, so the loop goes through all of them,
    // numbered from 1, and does not depend on their order.
    for (int i = 1; i <= stmt->err_count; ++i) {
        int32_t n;
        char *m, *st;
        ASSERT_TRUE(STMT_get_error(stmt, &n, &m, &st, i));
        saw22002 |= std::string(st) == "22002";
        saw01004 |= std::string(st) == "01004";
    }
    EXPECT_TRUE(saw22002);
    EXPECT_TRUE(saw01004);
    // A truncated text fills the buffer; the conversion writes no terminator then.
    EXPECT_EQ(std::string(texts[2], sizeof texts[2]), "a text far longe");
}

TEST_F(FetchTest, IntegerOutOfRangeFailsWithoutWrapping) {
    QResultClass *res = MakeResult(1, false);
    SetValue(res, 0, 0, "70000");
    Install(res);
    int16_t small = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_SSHORT, &small, sizeof small, &ind), SQL_SUCCESS);
    EXPECT_EQ(MY_Fetch(stmt), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "22003");
    // 70000 - 65536 = 4464 is what a plain cast to 16 bits would store, so this value must not
    // appear in the buffer.
    EXPECT_NE(small, (int16_t)4464);
}

TEST_F(FetchTest, KeysetRowDeletedThroughTheStatementKeepsItsSlot) {
    QResultClass *res = MakeResult(10, true);
    // The low bits hold the row code reported to the application, and the KEYSET_ bits record
    // where the change came from.
    res->keyset[1].status = KEYSET_SELF_DELETING | ROW_STATUS_DELETED;
    // The list of deleted rows has to match the keyset bits: it holds row index 1, with one entry
    // in use out of room for four. A count without the matching status bit, or the reverse, would
    // make row positions and row counts disagree.
    res->deleted = static_cast<uint64_t *>(calloc(4, sizeof(uint64_t)));
    res->deleted[0] = 1;
    res->dl_count = 1;
    res->dl_alloc = 4;
    Install(res);
    ASSERT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    // The deleted row keeps its place, so the rowset still covers rows 0 to 3 and not 0 to 4, and
    // pcrow stays 4.
    EXPECT_EQ(pcrow, 4u);
    EXPECT_EQ(status[0], ROW_STATUS_SUCCESS);
    EXPECT_EQ(status[1], ROW_STATUS_DELETED);
    EXPECT_EQ(ids[1], -1);  // nothing delivered into the slot
    EXPECT_EQ(ids[2], 2);
    // The in-rowset mark goes to the rows delivered and skips the deleted one, although it has a
    // slot.
    EXPECT_FALSE(res->keyset[1].status & KEYSET_IN_ROWSET);
    EXPECT_TRUE(res->keyset[2].status & KEYSET_IN_ROWSET);
    SQLLEN count = 0;
    EXPECT_EQ(MY_RowCount(stmt, &count), SQL_SUCCESS);
    // Ten rows less the one in the deleted list.
    EXPECT_EQ(count, 9);
}

// The starting row counts as the first if it is valid. The return value is the number asked for
// when enough rows exist, otherwise the negated number found, and the position then lies just
// outside the result at 10 or -1.
TEST(GetNthValid, SkipsDeletedRowsAndCountsWhatItFound) {
    QResultClass *res = MakeResult(10, true);
    res->keyset[3].status = KEYSET_SELF_DELETING;
    res->keyset[5].status = KEYSET_OTHER_DELETED;
    res->dl_count = 2;
    int64_t at = 0;
    // With rows 3 and 5 gone, three valid rows from 2 are 2, 4 and 6. Backwards from 6 the same
    // three are met and the walk ends at 2.
    EXPECT_EQ(getNthValid(res, 2, SQL_FETCH_NEXT, 3, &at), 3);
    EXPECT_EQ(at, 6);
    EXPECT_EQ(getNthValid(res, 6, SQL_FETCH_PRIOR, 3, &at), 3);
    EXPECT_EQ(at, 2);
    // Rows 8 and 9 are all that is left, so five wanted gives -2.
    EXPECT_EQ(getNthValid(res, 8, SQL_FETCH_NEXT, 5, &at), -2);
    EXPECT_EQ(at, 10);
    // Backwards from 4 the valid rows are 4, 2, 1 and 0, hence -4 and not -5.
    EXPECT_EQ(getNthValid(res, 4, SQL_FETCH_PRIOR, 9, &at), -4);
    EXPECT_EQ(at, -1);
    // A zero count skips the look at each row, even though rows 3 and 5 still carry their deleted
    // bits: three rows from 2 are now 2, 3 and 4. Code that sets a deleted bit therefore has to
    // raise dl_count as well.
    res->dl_count = 0;  // the direct arithmetic
    EXPECT_EQ(getNthValid(res, 2, SQL_FETCH_NEXT, 3, &at), 3);
    EXPECT_EQ(at, 4);
    EXPECT_EQ(getNthValid(res, 8, SQL_FETCH_NEXT, 5, &at), -2);
    EXPECT_EQ(at, 10);
    // Starting beyond the end finds nothing, so the count is 0.
    EXPECT_EQ(getNthValid(res, 14, SQL_FETCH_NEXT, 1, &at), 0);
    EXPECT_EQ(getNthValid(res, 1, SQL_FETCH_PRIOR, 4, &at), -2);
    EXPECT_EQ(at, -1);
    QR_Destructor(res, false);
}

TEST_F(FetchTest, GetDataReadsLongTextInPiecesAndRestartsOnANewRow) {
    QResultClass *res = MakeResult(2, false);
    SetValue(res, 0, 1, "abcdefghijklmnopqrstuvwxyz");
    SetValue(res, 1, 1, "second");
    Install(res);
    // A null buffer removes the binding that Install made for column 2, leaving the text to be
    // read through MY_GetData.
    ASSERT_EQ(MY_BindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    char buf[10];
    SQLLEN len = 0;
    std::string got;
    RETCODE rc;
    int pieces = 0;
    // Each call goes on where the previous one stopped. With 26 letters and a buffer of 10, two
    // calls return ten letters each with a warning, and the third returns "uvwxyz" with success
    // and ends the loop.
    while ((rc = MY_GetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &len)) == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(LastState(stmt), "01004");
        got.append(buf, sizeof buf);  // a full piece carries no terminator
        ++pieces;
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    // The last piece is shorter than the buffer and is terminated, so it can be appended as a C
    // string.
    got += buf;
    EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(pieces, 2);
    // Once the value has been read to its end, another call on the same column reports no data and
    // does not start over.
    EXPECT_EQ(MY_GetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &len), SQL_NO_DATA);
    // The same column again on the next row starts afresh.
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    // The read offset must be dropped when the row changes. If it were kept, this call would start
    // beyond the six characters of "second".
    EXPECT_EQ(MY_GetData(stmt, 2, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "second");
    EXPECT_EQ(len, 6);
}

TEST_F(FetchTest, GetDataChecksColumnRowAndBookmark) {
    Install(MakeResult(2, false));
    char buf[16];
    SQLLEN len = 0;
    // A result alone is not enough: a row must have been fetched before a column can be read.
    EXPECT_EQ(MY_GetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_ERROR);  // before the first row
    EXPECT_EQ(LastState(stmt), "07005");
    ASSERT_EQ(MY_Fetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(MY_GetData(stmt, 3, SQL_C_CHAR, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "07009");
    // Column 0 is the bookmark and is refused while bookmarks are switched off, with the same
    // 07009 as a column past the last.
    EXPECT_EQ(MY_GetData(stmt, 0, SQL_C_VARBOOKMARK, buf, 2, &len), SQL_ERROR);  // bookmarks off
    EXPECT_EQ(LastState(stmt), "07009");
    stmt->options.use_bookmarks = 1;
    // With bookmarks on, column 0 still demands a bookmark type; asking for text is a type error,
    // 07006, and not a bad column number.
    EXPECT_EQ(MY_GetData(stmt, 0, SQL_C_CHAR, buf, sizeof buf, &len), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "07006");
    // Two bytes are too few for the four-byte bookmark. The call warns and reports the full
    // length, and the next call with enough room still gets the whole value.
    EXPECT_EQ(MY_GetData(stmt, 0, SQL_C_VARBOOKMARK, buf, 2, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 4);
    uint32_t bm = 0;
    EXPECT_EQ(MY_GetData(stmt, 0, SQL_C_BOOKMARK, &bm, sizeof bm, &len), SQL_SUCCESS);
    EXPECT_EQ(bm, 1u);
    // Column 1 was already delivered into its binding by the fetch, and can be read again here in
    // another type.
    EXPECT_EQ(MY_GetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "0");
}

TEST_F(FetchTest, BoundBookmarkReceivesTheRowNumber) {
    Install(MakeResult(6, false));
    stmt->options.use_bookmarks = 1;
    uint32_t bms[4] = {0, 0, 0, 0};
    SQLLEN bm_len[4];
    ASSERT_EQ(MY_BindCol(stmt, 0, SQL_C_BOOKMARK, bms, sizeof bms[0], bm_len), SQL_SUCCESS);
    ASSERT_EQ(Ext(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    // Bookmarks are one-based row numbers. Absolute row 3 starts the rowset at index 2, so the
    // four rows carry 3, 4, 5 and 6, and the first one equals the number asked for.
    EXPECT_EQ(bms[0], 3u);
    EXPECT_EQ(bms[3], 6u);
}

TEST_F(FetchTest, RowCountAndMoreResults) {
    QResultClass *first = MakeResult(4, false);
    QResultClass *second = QR_Constructor();
    second->status = OBRES_COMMAND_OK;
    second->recent_processed_row_count = 7;
    // Linked before Install, so the statement takes over both results with the chain's head, and
    // dropping it covers the second as well.
    first->next = second;
    Install(first);
    // A value no row count can have, so the check below proves that the call wrote something.
    SQLLEN count = -5;
    EXPECT_EQ(MY_RowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(MY_MoreResults(stmt), SQL_SUCCESS);
    // Moving on resets the position to before the first row and publishes the new result's count.
    // A result without rows reports the rows the command processed, 7, and one with rows reports
    // how many it holds.
    EXPECT_EQ(stmt->curres, second);
    EXPECT_EQ(stmt->rowset_start, -1);
    EXPECT_EQ(stmt->diag_row_count, 7);
    EXPECT_EQ(MY_RowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(MY_MoreResults(stmt), SQL_NO_DATA);
    // After the last result there is no current one. Asking for a row count is then still a
    // success with 0, and asking for more results keeps reporting no data.
    EXPECT_EQ(stmt->curres, nullptr);
    EXPECT_EQ(MY_RowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(MY_MoreResults(stmt), SQL_NO_DATA);
}

TEST_F(FetchTest, CursorNamesAreIdentifiersUniqueOnTheConnection) {
    // The refusals fall into four groups: names starting with the reserved SQL_CUR or SQLCUR in
    // any case, names over 32 characters, the empty name, and names with characters outside a
    // plain identifier, such as spaces, quotes or bytes beyond ASCII. The last group matters
    // because a cursor name goes unquoted into commands such as "fetch 5 in c1".
    const struct {
        const char *name;
        const char *state;
    } refused[] = {
        {"SQL_CUR1", "34000"},
        {"sql_cur_x", "34000"},
        {"SqlCur2", "34000"},
        {"abcdefghijklmnopqrstuvwxyz0123456", "34000"},  // 33 characters
        {"", "34000"},
        {"c; drop table t", "34000"},
        {"c1 scroll", "34000"},
        {"\"quoted\"", "34000"},
        {"na\xc3\xafve", "34000"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(MY_SetCursorName(stmt, reinterpret_cast<const SQLCHAR *>(r.name), SQL_NTS), SQL_ERROR) << r.name;
        EXPECT_EQ(LastState(stmt), r.state) << r.name;
    }
    // Accepted: 32 characters, and a name that only starts like the reserved ones.
    EXPECT_EQ(MY_SetCursorName(stmt, reinterpret_cast<const SQLCHAR *>("abcdefghijklmnopqrstuvwxyz012345"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(MY_SetCursorName(stmt, reinterpret_cast<const SQLCHAR *>("SQLCU_x"), SQL_NTS), SQL_SUCCESS);
    // An explicit length cuts the text: the first nine characters, "my_cursor", become the name.
    EXPECT_EQ(MY_SetCursorName(stmt, reinterpret_cast<const SQLCHAR *>("my_cursor1xyz"), 9), SQL_SUCCESS);
    EXPECT_STREQ(stmt->cursor_name, "my_cursor");
    // Another statement's name, in any case, is a duplicate.
    HSTMT h2 = nullptr;
    // A second statement on the same connection is needed because names are compared across the
    // connection. It is dropped at once, ahead of the connection.
    ASSERT_EQ(MY_AllocStmt(conn.get(), &h2), SQL_SUCCESS);
    EXPECT_EQ(MY_SetCursorName(h2, reinterpret_cast<const SQLCHAR *>("My_Cursor"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(MY_SetCursorName(h2, reinterpret_cast<const SQLCHAR *>("other"), SQL_NTS), SQL_SUCCESS);
    MY_FreeStmt(h2, SQL_DROP);

    char buf[5];
    SQLSMALLINT len = 0;
    // Room for five bytes gives four characters and a terminator, and len reports the full nine.
    // Truncated column text differs: it fills the whole buffer and has no terminator.
    EXPECT_EQ(MY_GetCursorName(stmt, reinterpret_cast<SQLCHAR *>(buf), sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(buf, "my_c");
    EXPECT_EQ(len, 9);
    EXPECT_EQ(LastState(stmt), "01004");
    char whole[33];
    EXPECT_EQ(MY_GetCursorName(stmt, reinterpret_cast<SQLCHAR *>(whole), sizeof whole, &len), SQL_SUCCESS);
    EXPECT_STREQ(whole, "my_cursor");
    // Emptied by hand to reach the state in which a statement has no cursor name; reading it is
    // then an error and not an empty string.
    stmt->cursor_name[0] = '\0';
    EXPECT_EQ(MY_GetCursorName(stmt, reinterpret_cast<SQLCHAR *>(whole), sizeof whole, &len), SQL_ERROR);
    EXPECT_EQ(LastState(stmt), "34000");
}

// A statement's own name is no duplicate: setting it again, in any case,
// stores it; another statement of the connection still cannot take it.
TEST_F(FetchTest, StatementMaySetItsOwnCursorNameAgain) {
    const auto *name = reinterpret_cast<const SQLCHAR *>("my_cursor");
    ASSERT_EQ(MY_SetCursorName(stmt, name, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(MY_SetCursorName(stmt, name, SQL_NTS), SQL_SUCCESS) << LastState(stmt);
    EXPECT_EQ(MY_SetCursorName(stmt, reinterpret_cast<const SQLCHAR *>("MY_CURSOR"), SQL_NTS), SQL_SUCCESS)
        << LastState(stmt);
    // The new spelling replaces the old one, though the two count as the same name when compared.
    EXPECT_STREQ(stmt->cursor_name, "MY_CURSOR");
    HSTMT other = nullptr;
    ASSERT_EQ(MY_AllocStmt(conn.get(), &other), SQL_SUCCESS);
    EXPECT_EQ(MY_SetCursorName(other, name, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(LastState(static_cast<StatementClass *>(other)), "3C000");
    MY_FreeStmt(other, SQL_DROP);
}

TEST_F(FetchTest, ScrollOptionsSetConcurrencyCursorTypeAndRowset) {
    // The keyset argument -3 selects the static cursor. The rowset of 7 goes into
    // size_of_rowset_odbc2, a different field from the size_of_rowset that the scroll tests set.
    EXPECT_EQ(MY_SetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, -3, 7), SQL_SUCCESS) << LastState(stmt);
    EXPECT_EQ(stmt->options.scroll_concurrency, SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(stmt->options.cursor_type, SQL_CURSOR_STATIC);
    EXPECT_EQ(SC_get_ARDF(stmt)->size_of_rowset_odbc2, 7u);
    EXPECT_EQ(MY_SetScrollOptions(nullptr, 1, 0, 1), SQL_INVALID_HANDLE);
}

// ---- keyset change list ----

struct ChangeCase {
    const char *name;
    // A pending bit combined with a small row code; the case table shows which part survives.
    uint16_t status;  // before
    bool undo;
    uint16_t after;
    bool still_deleted;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class ChangeListTest : public FetchTest, public ::testing::WithParamInterface<ChangeCase> {};

// Plays one change through the list: record the old state, alter the row, then commit or roll
// back. In either case the list must be released, or a later transaction end would apply it again.
TEST_P(ChangeListTest, CommitAndRollbackSettleThePendingBits) {
    const ChangeCase &c = GetParam();
    QResultClass *res = MakeResult(5, true);
    Install(res);
    res->keyset[2].status = c.status;
    res->deleted = static_cast<uint64_t *>(calloc(2, sizeof(uint64_t)));
    res->deleted[0] = 2;
    res->dl_alloc = 2;
    // The deleted list counts row 2 only when the case is a pending delete, so that it agrees with
    // the status bits.
    res->dl_count = (c.status & KEYSET_SELF_DELETING) ? 1 : 0;
    // A copy taken before the row moves. It holds the old address, which is what a rollback has to
    // put back.
    KeySet before = res->keyset[2];
    AddRollback(conn.get(), res, 2, &before);
    EXPECT_EQ(conn->result_uncommitted, 1);
    res->keyset[2].blocknum = 9;  // the change moved the row
    res->keyset[2].offset = 9;
    // The second argument picks the outcome: true undoes the change, false makes it final.
    ProcessRollback(conn.get(), c.undo);
    EXPECT_EQ(res->keyset[2].status, c.after);
    EXPECT_EQ(res->dl_count, c.still_deleted ? 1 : 0);
    EXPECT_EQ(res->rb_count, 0);
    EXPECT_EQ(res->rollback, nullptr);
    if (c.undo) {
        // Back from (9,9) to the address MakeResult gave row 2, which is (0,3).
        EXPECT_EQ(res->keyset[2].blocknum, 0u);
        EXPECT_EQ(res->keyset[2].offset, 3);
    }
}

// A commit turns the pending bit into its finished form and keeps the row code:
// KEYSET_SELF_DELETING | 1 becomes KEYSET_SELF_DELETED | 1. A rollback drops the row code as well;
// an undone delete ends at 0, and an undone update at KEYSET_NEEDS_REREAD.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeListTest,
    ::testing::Values(
        ChangeCase{"CommitDelete", KEYSET_SELF_DELETING | 1, false, KEYSET_SELF_DELETED | 1, false},
        ChangeCase{"CommitUpdate", KEYSET_SELF_UPDATING | 2, false, KEYSET_SELF_UPDATED | 2, false},
        ChangeCase{"RollbackUpdate", KEYSET_SELF_UPDATING | 2, true, KEYSET_NEEDS_REREAD, false},
        ChangeCase{"RollbackDelete", KEYSET_SELF_DELETING | 1, true, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FetchTest, RolledBackInsertIsDroppedFromTheResult) {
    QResultClass *res = MakeResult(5, true);
    Install(res);
    // The inserted row is the last of the five, so undoing the insert can shorten the result to
    // four rows without moving any other row.
    res->keyset[4].status = KEYSET_SELF_ADDING | ROW_STATUS_ADDED;
    AddRollback(conn.get(), res, 4, &res->keyset[4]);
    ProcessRollback(conn.get(), true);
    EXPECT_EQ(res->num_total_rows, 4);
    // The dropped row's cells must be cleared too, or stale values would stay behind in the array
    // beyond the new end.
    EXPECT_EQ(res->backend_tuples[4 * res->num_fields].value, nullptr);
}

TEST(ChangeList, GrowsPastItsFirstRoom) {
    QResultClass *res = MakeResult(30, true);
    // No connection is passed, which limits the test to the list kept on the result. After 25
    // entries the room is 40, and the last entry shows that growing kept the data: row 24 has
    // offset 24 + 1 = 25.
    for (int i = 0; i < 25; ++i) AddRollback(nullptr, res, i, &res->keyset[i]);
    EXPECT_EQ(res->rb_count, 25);
    EXPECT_EQ(res->rb_alloc, 40);
    EXPECT_EQ(res->rollback[24].offset, 25);
    QR_Destructor(res, false);
}

TEST(KeySetSetTest, ReadsAddressAndVersion) {
    TupleField row[3] = {};
    char a[] = "x", addr[] = "(12,7)", xmin[] = "4000000000";
    row[0] = {1, a};
    row[1] = {(int32_t)strlen(addr), addr};
    row[2] = {(int32_t)strlen(xmin), xmin};
    KeySet k{};
    // The key comes from the last two of the three fields, address and then version; the leading
    // field is ordinary data and is ignored.
    ASSERT_TRUE(KeySetSet(nullptr, row, 3, &k, 0));
    EXPECT_EQ(k.blocknum, 12u);
    EXPECT_EQ(k.offset, 7);
    // 4000000000 is above 2147483647, so a reader that goes through a signed 32-bit integer would
    // not return it intact.
    EXPECT_EQ(OidValue(k.xmin), 4000000000u);
    // An address without its parentheses and a NULL address are both refused, so a row that cannot
    // be located does not get a made-up key.
    char bad[] = "12,7";
    row[1] = {4, bad};
    EXPECT_FALSE(KeySetSet(nullptr, row, 3, &k, 0));
    row[1] = {0, nullptr};
    EXPECT_FALSE(KeySetSet(nullptr, row, 3, &k, 0));
}

// A row version (xmin) is a transaction id: unsigned 32 bits, whichever of
// the two readers (a cached row's fields, a row read off the wire) parses it.
struct XminText {
    const char *name;
    const char *text;
    uint32_t value;
};

class XminParse : public ::testing::TestWithParam<XminText> {};

// Feeds the same text to both readers and expects the same number from each, so that a row can be
// compared by version whichever way its key was read.
TEST_P(XminParse, ReadsTheWholeUnsignedRange) {
    const XminText &c = GetParam();
    char addr[] = "(3,4)";
    std::string xmin = c.text;
    TupleField row[3] = {{1, const_cast<char *>("x")},
                         {(int32_t)strlen(addr), addr},
                         {(int32_t)xmin.size(), xmin.data()}};
    KeySet k{};
    ASSERT_TRUE(KeySetSet(nullptr, row, 3, &k, 0));
    EXPECT_EQ(OidValue(k.xmin), c.value);

    QResultClass *res = QR_Constructor();
    // With three fields and haskeyset set, columns 1 and 2 are the key columns, which is why the
    // calls below pass those indexes.
    COL_set_num_fields(res->fields, 3);
    res->haskeyset = 1;
    KeySet w{};
    EXPECT_TRUE(QR_set_key_set(res, &w, 1, reinterpret_cast<const uint8_t *>(addr), (int32_t)strlen(addr)));
    EXPECT_TRUE(QR_set_key_set(res, &w, 2, reinterpret_cast<const uint8_t *>(xmin.data()), (int32_t)xmin.size()));
    EXPECT_EQ(w.blocknum, 3u);
    EXPECT_EQ(w.offset, 4);
    EXPECT_EQ(w.xmin.len, 4);
    EXPECT_EQ(OidValue(w.xmin), c.value);
    QR_Destructor(res, false);
}

// The values sit on both sides of 2147483647, where a signed reader would break, and at
// 4294967295, the top of the unsigned range.
INSTANTIATE_TEST_SUITE_P(Keyset, XminParse,
                         ::testing::Values(XminText{"Frozen", "2", 2u},
                                           XminText{"LargestSigned", "2147483647", 2147483647u},
                                           XminText{"TwoToThe31", "2147483648", 2147483648u},
                                           XminText{"PastTwoToThe31", "3000000000", 3000000000u},
                                           XminText{"Largest", "4294967295", 4294967295u}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FetchTest, ReReadingRefusesAStatementNotKnownUpdatable) {
    // Without the statement's table information the row cannot be re-read.
    Install(MakeResult(3, true), SQL_CURSOR_KEYSET_DRIVEN);
    // The value is meant to be lowered: a failed reload sets the statement to read-only, as the
    // check below shows.
    stmt->options.scroll_concurrency = 4;
    EXPECT_EQ(STMT_pos_reload(stmt, 1, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(LastNumber(stmt), KEYSET_ERR_READ_ONLY);
    EXPECT_EQ(stmt->options.scroll_concurrency, SQL_CONCUR_READ_ONLY);
    // The flag decides whether the missing table information matters. With false there is nothing
    // to refuse, with true the call fails.
    EXPECT_EQ(STMT_pos_reload_needed(stmt, false), SQL_SUCCESS);
    EXPECT_EQ(STMT_pos_reload_needed(stmt, true), SQL_ERROR);
}


// ---- scrollable server cursor against canned replies ----

using Bytes = std::string;
// Integers go most significant byte first. The braces build the string from a list of characters,
// so zero bytes are kept; a C string would end at the first one.
Bytes Be16(int v) { return Bytes{(char)(v >> 8), (char)v}; }
// Also takes negative values: -1 becomes four 0xff bytes, which Describe uses for the type
// modifier.
Bytes Be32(int64_t v) { return Bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
Bytes Cstr(const std::string &s) { return s + Bytes(1, '\0'); }
// One type byte, then a length that counts its own four bytes but not the type byte. An empty body
// therefore has length 4.
Bytes Frame(char type, const Bytes &body) { return Bytes(1, type) + Be32((int64_t)body.size() + 4) + body; }
// Describes a single int4 column named "n", in this order: column count, name, table, column
// number, type, type size, modifier, format. The zero format means that values come as text, which
// is what Row sends.
Bytes Describe() {
    return Frame('T', Be16(1) + Cstr("n") + Be32(0) + Be16(0) + Be32(OB_TYPE_INT4) + Be16(4) + Be32(-1) + Be16(0));
}
// One column: its length, then its digits with no terminator.
Bytes Row(int v) {
    const std::string t = std::to_string(v);
    return Frame('D', Be16(1) + Be32((int64_t)t.size()) + t);
}
Bytes Complete(const std::string &tag) { return Frame('C', Cstr(tag)); }
// The "T" says that the session is inside a transaction, matching the CONN_IN_TRANSACTION state
// set by the fixture.
Bytes Ready() { return Frame('Z', "T"); }
// The reply to "fetch n": rows first..last, then the tag with the position.
Bytes Block(int first, int last, int64_t pos) {
    Bytes b = Describe();
    for (int v = first; v <= last; ++v) b += Row(v);
    // A range with last before first makes an empty block with the tag count 0. For example,
    // Block(0, 4, 5) sends rows 0 to 4 and the tag "FETCH 5 5".
    const int n = last >= first ? last - first + 1 : 0;
    return b + Complete("FETCH " + std::to_string(n) + " " + std::to_string(pos)) + Ready();
}
// m is the number of rows the move passed over and p the position it reached. The library needs
// both.
Bytes Moved(int64_t m, int64_t p) {
    return Complete("MOVE " + std::to_string(m) + " " + std::to_string(p)) + Ready();
}

// Runs a statement against a socket pair whose far end the test plays. Reply queues what the
// server will say, a fetch then runs, and Sent returns the commands that came out. The replies are
// prepared before the commands are read, so a test has to know how many the call will send.
class ScrollCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->connInfo.protocol = 0x30001;
        conn->ob_version_major = 8;
        conn->ob_version_minor = 6;
        conn->sock = SOCK_Constructor(conn);
        ASSERT_NE(conn->sock, nullptr);
        // The library's end does not block, while the test's end keeps blocking, so the writer
        // thread can wait for room in the socket buffer.
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        // Stands in for a real connect: the socket object is built unconnected and given one end
        // of the pair.
        conn->sock->socket = fds[0];
        // Bounds the wait, so a test with too short a reply fails after a while instead of
        // hanging.
        conn->sock->sock_wait_response_seconds = 30;
        conn->status = CONN_CONNECTED;
        conn->transact_status = CONN_IN_TRANSACTION;
        server = fds[1];
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
        // What the execution leaves: a declared scroll cursor and the empty
        // result of its "fetch 0".
        QResultClass *res = QR_Constructor();
        COL_set_num_fields(res->fields, 1);
        COL_set_field_info(res->fields, 0, "n", CreateOid(4, OB_TYPE_INT4), 4, -1, 0, CreateOid(4, 0), 0, 0, "", "",
                           "", 0, 0, 0);
        res->num_fields = 1;
        res->conn = conn;
        res->fetch_cursor = 1;
        // Allocated on the heap because the result holds the name as its own string.
        res->cursor = strdup("c1");
        res->status = OBRES_TUPLES_OK;
        stmt->result = stmt->curres = res;
        stmt->status = STMT_FINISHED;
        stmt->statement_type = STMT_TYPE_SELECT;
        stmt->options.cursor_type = SQL_CURSOR_STATIC;
        // The STMT_MISC_SCROLL_ROWSET flag sends fetches down the path that moves the cursor on
        // the server; a later test removes it to get a forward cursor.
        stmt->miscinfo = STMT_MISC_QUERY | STMT_MISC_CURSOR | STMT_MISC_SCROLL_ROWSET;
        strcpy(stmt->cursor_name, "c1");
        stmt->rowset_start = -1;
        stmt->currTuple = -1;
        extend_column_bindings(SC_get_ARDF(stmt), 1);
        ASSERT_EQ(MY_BindCol(stmt, 1, SQL_C_SLONG, ids, sizeof ids[0], ind), SQL_SUCCESS);
    }
    void TearDown() override {
        // The thread writes to the server socket, so it must have finished before that socket is
        // shut down and closed.
        if (writer.joinable()) writer.join();
        ::shutdown(server, SHUT_WR);  // the cursor's close finds the server gone at once
        // The order matters: dropping the statement closes its cursor and may still use the
        // socket, so the socket goes second. Clearing the pointer then keeps DBC_Destructor from
        // touching it again.
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
        if (conn) {
            SOCK_Destructor(conn->sock, conn);
            conn->sock = nullptr;
            DBC_Destructor(conn);
        }
        if (server >= 0) ::close(server);
    }
    void Reply(const Bytes &bytes) {
        if (writer.joinable()) writer.join();
        // Written from a thread because nobody reads yet when Reply is called, and a reply larger
        // than the socket buffer would block the test. The bytes are captured by copy, and the
        // earlier writer is joined first so that replies cannot mix.
        writer = std::thread([this, bytes] {
            size_t off = 0;
            while (off < bytes.size()) {
                // A write may take part of the data, so the loop goes on from the offset; an error
                // ends the thread quietly and the fetch then runs short of data.
                const ssize_t n = ::write(server, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;
                off += (size_t)n;
            }
        });
    }
    // Every Query message the library has sent so far.
    std::vector<std::string> Sent() {
        if (writer.joinable()) writer.join();
        std::vector<std::string> out;
        for (;;) {
            char head[5];
            // Peeks without waiting, so a drained socket ends the loop. Messages read here are
            // consumed, and the next call returns just what was sent after this one.
            if (::recv(server, head, 5, MSG_DONTWAIT | MSG_PEEK) != 5) break;
            ::recv(server, head, 5, MSG_WAITALL);
            const uint32_t len = SOCK_load_be32((const uint8_t *)head + 1);
            // The length counts itself, so the body is four bytes shorter, and its last byte is
            // the terminator removed below.
            std::string body(len - 4, '\0');
            ::recv(server, body.data(), body.size(), MSG_WAITALL);
            body.pop_back();
            out.push_back(body);
        }
        return out;
    }
    // n must not exceed the eight elements of ids; callers pass the row count that the fetch
    // reported.
    std::vector<int32_t> Ids(SQLULEN n) const { return std::vector<int32_t>(ids, ids + n); }
    RETCODE Ext(uint16_t orient, SQLLEN irow, SQLULEN rowset = 5) {
        return MY_ExtendedFetch(stmt, orient, irow, &rows, nullptr, 0, rowset);
    }

    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    int server = -1;
    std::thread writer;
    int32_t ids[8] = {};
    SQLLEN ind[8] = {};
    SQLULEN rows = 0;
};

TEST_F(ScrollCursorTest, MovesOnTheServerAndFetchesEachRowset) {
    // First rowset: no move, a block of R rows.
    Reply(Block(0, 4, 5));
    ASSERT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(Ids(rows), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Sent(), std::vector<std::string>{"fetch 5 in c1"});
    // currTuple is the first row of the rowset, not the last row read.
    EXPECT_EQ(stmt->currTuple, 0);
    // Next: from the server's position.
    Reply(Block(5, 7, 8));
    ASSERT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(Ids(rows), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(stmt->rowset_start, 5);
    EXPECT_EQ(stmt->curres->serverCursorPos, INT64_MAX);  // a short block reached the end
    // Prior after a short block: back over the rowset and what was fetched.
    Reply(Moved(8, 0) + Block(0, 4, 5));  // eight rows passed on the way back
    // The move goes back 5 rows of rowset, 3 rows of the short block and 1 more because the server
    // stands after the last row: 9 in all. It passes rows 7 to 0, hence the count of 8, and stops
    // before the first row.
    ASSERT_EQ(Ext(SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"fetch 5 in c1", "MOVE BACKWARD 9 IN c1", "fetch 5 in c1"}));
    EXPECT_EQ(stmt->rowset_start, 0);
    // Absolute 3.
    Reply(Moved(1, 2) + Block(2, 6, 7));
    // A fetch reads the rows after the cursor, so the move stops one short: absolute 3 moves to 2,
    // and the block then starts with id 2.
    ASSERT_EQ(Ext(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"MOVE ABSOLUTE 2 IN c1", "fetch 5 in c1"}));
    EXPECT_EQ(Ids(rows), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    // Absolute past the end: the move lands nowhere.
    Reply(Moved(0, 11));
    EXPECT_EQ(Ext(SQL_FETCH_ABSOLUTE, 20), SQL_NO_DATA);
    // The row count of a server cursor is not known here, so INT64_MAX stands for past the end,
    // where a cached result would use its row count. No fetch is sent after a move that found no
    // row.
    EXPECT_EQ(stmt->rowset_start, INT64_MAX);
    EXPECT_EQ(Sent(), std::vector<std::string>{"MOVE ABSOLUTE 19 IN c1"});
}

TEST_F(ScrollCursorTest, PriorFromAfterTheEndMovesBackRowsetPlusOne) {
    stmt->rowset_start = INT64_MAX;
    stmt->curres->serverCursorPos = INT64_MAX;
    // From after ten rows, 5 + 1 rows back passes ids 9 to 4 and stands on the fifth row, so the
    // block delivers ids 5 to 9.
    Reply(Moved(6, 5) + Block(5, 9, 10));
    ASSERT_EQ(Ext(SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"MOVE BACKWARD 6 IN c1", "fetch 5 in c1"}));
    EXPECT_EQ(Ids(rows), (std::vector<int32_t>{5, 6, 7, 8, 9}));
    // An empty block after that ends the data.
    Reply(Describe() + Complete("FETCH 0 0") + Ready());
    EXPECT_EQ(Ext(SQL_FETCH_NEXT, 0), SQL_NO_DATA);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(Sent(), std::vector<std::string>{"fetch 5 in c1"});
    // Still in step with the server.
    Reply(Moved(1, 1) + Block(0, 4, 5));
    ASSERT_EQ(Ext(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    // The first rowset is reached by moving to position 0, before the first row, and then reading
    // forward.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"MOVE ABSOLUTE 0 IN c1", "fetch 5 in c1"}));
}

TEST_F(ScrollCursorTest, MoveReplyWithoutAPositionFailsTheFetch) {
    Reply(Complete("MOVE 3") + Ready());
    EXPECT_EQ(Ext(SQL_FETCH_ABSOLUTE, 4), SQL_ERROR);
    EXPECT_EQ(LastNumber(stmt), FETCH_ERR_BAD_MOVE_REPLY);
    // A negative number of rows is refused as well, even though the tag has both numbers.
    Reply(Moved(-1, 2));
    EXPECT_EQ(Ext(SQL_FETCH_ABSOLUTE, 4), SQL_ERROR);
    // A FETCH tag without its position, on a full block.
    stmt->rowset_start = -1;
    Reply(Describe() + Row(0) + Row(1) + Complete("FETCH 2") + Ready());
    EXPECT_EQ(Ext(SQL_FETCH_NEXT, 0, 2), SQL_ERROR);
    EXPECT_EQ(LastNumber(stmt), FETCH_ERR_BAD_MOVE_REPLY);
}

// A MOVE the server refuses (a cursor another session's commit closed, a
// position it cannot reach): the fetch reports the server's own error, and
// the connection stays in step.
TEST_F(ScrollCursorTest, RefusedMoveReportsTheServersError) {
    // An error message is a list of fields, each a letter and a terminated string, closed by a
    // zero byte: S for the severity, C for the SQLSTATE, M for the text.
    Reply(Frame('E', Cstr("SERROR") + Cstr("C34000") + Cstr("Mcursor \"c1\" does not exist") + Bytes(1, '\0')) +
          Ready());
    EXPECT_EQ(Ext(SQL_FETCH_ABSOLUTE, 4), SQL_ERROR);
    // No fetch follows a refused move, since the cursor would deliver rows from the wrong place.
    EXPECT_EQ(Sent(), std::vector<std::string>{"MOVE ABSOLUTE 3 IN c1"});
    int32_t n = 0;
    char *msg = nullptr, *state = nullptr;
    ASSERT_TRUE(STMT_get_error(stmt, &n, &msg, &state, stmt->err_count));
    EXPECT_STREQ(state, "34000");
    EXPECT_STREQ(msg, "cursor \"c1\" does not exist");
    // Works because the failed call also read the ready message that followed the error; left
    // unread, it would be taken for the answer to this move.
    Reply(Moved(1, 1) + Block(0, 4, 5));
    EXPECT_EQ(Ext(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(Ids(rows), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// A refusal whose ErrorResponse carries no SQLSTATE (a server that leaves
// the code out) still becomes the fetch's record, with its text: of a
// scrollable cursor's MOVE, and of a forward cursor's next block.
TEST_F(ScrollCursorTest, ARefusalWithoutASqlstateKeepsItsText) {
    // The same kind of error message with its C field left out, so the SQLSTATE expected below is
    // the library's general HY000.
    const Bytes refusal =
        Frame('E', Cstr("SERROR") + Cstr("Mrefused without a code") + Bytes(1, '\0')) + Ready();
    auto expectRecord = [&] {
        int32_t n = 0;
        char *msg = nullptr, *state = nullptr;
        ASSERT_TRUE(STMT_get_error(stmt, &n, &msg, &state, stmt->err_count)) << "no record";
        EXPECT_NE(std::string(msg ? msg : "").find("refused without a code"), std::string::npos) << msg;
        EXPECT_STREQ(state, "HY000");
    };
    {
        SCOPED_TRACE("the MOVE");
        Reply(refusal);
        EXPECT_EQ(Ext(SQL_FETCH_ABSOLUTE, 4), SQL_ERROR);
        EXPECT_EQ(Sent(), std::vector<std::string>{"MOVE ABSOLUTE 3 IN c1"});
        expectRecord();
    }
    {
        SCOPED_TRACE("a forward cursor's block");
        // Removes the record of the first part, so that expectRecord cannot pass on it a second
        // time.
        STMT_clear_error(stmt);
        stmt->options.cursor_type = SQL_CURSOR_FORWARD_ONLY;
        // Without STMT_MISC_SCROLL_ROWSET and with a forward-only type, the same statement reads
        // its next block through the plain fetch path.
        stmt->miscinfo = STMT_MISC_QUERY | STMT_MISC_CURSOR;
        Reply(refusal);
        EXPECT_EQ(MY_Fetch(stmt), SQL_ERROR);
        // One command must have gone out; its wording is not pinned here.
        EXPECT_EQ(Sent().size(), 1u);
        expectRecord();
    }
}

// Another thread's commit may drop a cursor's name between a fetch's check
// of it and the refill: the refill then reports the lost cursor, never the
// end of the rows (which would cut them short without a word).
TEST(CursorRefill, ANameDroppedBeforeTheRefillIsALostCursorNotTheEnd) {
    std::unique_ptr<ConnectionClass, DbcDeleter> conn(DBC_Constructor());
    ASSERT_NE(conn, nullptr);
    QResultClass *res = QR_Constructor();
    ASSERT_NE(res, nullptr);
    res->conn = conn.get();
    // The result claims to read from a cursor, but its name is left unset, which is the state
    // after another thread dropped it.
    res->fetch_cursor = 1;
    res->cache_size = 3;
    res->status = OBRES_TUPLES_OK;
    // A full block, read to its last row.
    res->num_backend_rows = res->fetch_count = 3;
    EXPECT_EQ(QR_next_tuple(res, false), 0);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    // After a short block the rows did end.
    res->num_backend_rows = res->fetch_count = 2;
    res->status = OBRES_TUPLES_OK;
    EXPECT_EQ(QR_next_tuple(res, false), -1);
    EXPECT_EQ(res->status, OBRES_END_TUPLES);
    // The result points at the connection and belongs to no statement, so it is released here,
    // before conn goes out of scope.
    QR_Destructor(res, false);
}

// Extreme offsets and rowset sizes, and MOVE replies with the largest
// counts, on a scrollable cursor: the MOVE commands carry saturated counts
// and the position ends before the first row, past the last, or at the
// first rowset with a warning; nothing wraps around.
struct ScrollExtremeCase {
    const char *name;
    int64_t from;      // rowset start before the call (-1 fresh, INT64_MAX past the end)
    int64_t server_at; // the cursor's position on the server (-1, a row, INT64_MAX)
    int64_t fetched;   // rows of the last rowset fetch
    uint16_t orient;
    SQLLEN irow;
    SQLLEN bookmark_offset;
    SQLULEN rowset;
    Bytes reply;
    // The exact commands expected, in order; an empty list means the call must fail before it
    // sends anything.
    std::vector<std::string> sent;
    RETCODE rc;
    int64_t start;     // rowset_start after; for an error the last error number
};

void PrintTo(const ScrollExtremeCase &c, std::ostream *os) { *os << c.name; }

class ScrollExtremeTest : public ScrollCursorTest, public ::testing::WithParamInterface<ScrollExtremeCase> {};

TEST_P(ScrollExtremeTest, MovesWithoutWrapping) {
    const ScrollExtremeCase &c = GetParam();
    // The state is written directly, as if earlier fetches had left it, since positions such as
    // INT64_MAX need no real rows behind them.
    stmt->rowset_start = c.from;
    stmt->curres->serverCursorPos = c.server_at;
    // Both counters get the same value, meaning that no row of the last rowset was left out.
    // Backward moves are computed from them.
    stmt->last_fetch_count = stmt->last_fetch_count_include_ommitted = c.fetched;
    Reply(c.reply);
    EXPECT_EQ(MY_ExtendedFetch(stmt, c.orient, c.irow, &rows, nullptr, c.bookmark_offset, c.rowset), c.rc);
    EXPECT_EQ(Sent(), c.sent);
    if (c.rc == SQL_ERROR) {
        // For errors the start field holds an error number, so it is compared with the newest
        // record and not with the position.
        EXPECT_EQ(LastNumber(stmt), c.start);
    } else {
        EXPECT_EQ(stmt->rowset_start, c.start);
    }
}

// INT64_MAX in decimal, the value at which a count stops growing.
const std::string kMaxCount = "9223372036854775807";

// Prior from 3 sends 5 + 5 fetched = 10, and relative -2 sends 5 + 2 = 7. From past the end, prior
// adds one to the rowset, so FETCH_MAX_ROWSET gives 2147483648. Bookmark INT64_MAX plus 1 stays at
// INT64_MAX and moves to one less. Absolute INT64_MIN needs two commands, to the last row and then
// relative. A rowset past the limit sends nothing. A reported position of INT64_MAX - 2 leaves no
// room for five more rows, so no fetch follows and the reply is an error.
INSTANTIATE_TEST_SUITE_P(
    Orientations, ScrollExtremeTest,
    ::testing::Values(
        ScrollExtremeCase{"RelativeMinFromTheFirstRowset", 0, 5, 5, SQL_FETCH_RELATIVE, INT64_MIN, 0, 5,
                          Moved(5, 0), {"MOVE BACKWARD " + kMaxCount + " IN c1"}, SQL_NO_DATA, -1},
        ScrollExtremeCase{"AbsoluteMin", -1, -1, 0, SQL_FETCH_ABSOLUTE, INT64_MIN, 0, 5, Moved(10, 10) + Moved(0, 0),
                          {"MOVE LAST IN c1", "MOVE RELATIVE -9223372036854775808 IN c1"}, SQL_NO_DATA, -1},
        ScrollExtremeCase{"BookmarkPastTheSignedRange", -1, -1, 0, SQL_FETCH_BOOKMARK, INT64_MAX, 1, 5, Moved(0, 0),
                          {"MOVE ABSOLUTE 9223372036854775806 IN c1"}, SQL_NO_DATA, INT64_MAX},
        ScrollExtremeCase{"BookmarkMinWithOffsetMin", -1, -1, 0, SQL_FETCH_BOOKMARK, INT64_MIN, INT64_MIN, 5,
                          Moved(0, 0), {"MOVE ABSOLUTE 0 IN c1"}, SQL_NO_DATA, -1},
        ScrollExtremeCase{"PriorFromPastTheEndWithTheLargestRowset", INT64_MAX, INT64_MAX, 0, SQL_FETCH_PRIOR, 0, 0,
                          FETCH_MAX_ROWSET, Moved(0, 0), {"MOVE BACKWARD 2147483648 IN c1"}, SQL_NO_DATA, -1},
        ScrollExtremeCase{"LastWithARowsetPastTheLargest", 3, 8, 5, SQL_FETCH_LAST, 0, 0, (SQLULEN)INT64_MAX, "", {},
                          SQL_ERROR, FETCH_ERR_BAD_ROWSET_SIZE},
        ScrollExtremeCase{"PriorOverTheLargestMoveCount", 3, 8, 5, SQL_FETCH_PRIOR, 0, 0, 5,
                          Complete("MOVE " + kMaxCount + " 0") + Ready() + Block(0, 4, 5),
                          {"MOVE BACKWARD 10 IN c1", "fetch 5 in c1"}, SQL_SUCCESS_WITH_INFO, 0},
        ScrollExtremeCase{"RelativeBackOverTheLargestMoveCount", 3, 8, 5, SQL_FETCH_RELATIVE, -2, 0, 5,
                          Complete("MOVE " + kMaxCount + " 0") + Ready() + Block(0, 4, 5),
                          {"MOVE BACKWARD 7 IN c1", "fetch 5 in c1"}, SQL_SUCCESS_WITH_INFO, 0},
        ScrollExtremeCase{"MoveCountPastTheSignedRange", 3, 8, 5, SQL_FETCH_PRIOR, 0, 0, 5,
                          Complete("MOVE 99999999999999999999 0") + Ready(), {"MOVE BACKWARD 10 IN c1"}, SQL_ERROR,
                          FETCH_ERR_BAD_MOVE_REPLY},
        ScrollExtremeCase{"PositionNoRowsetCanFollow", -1, -1, 0, SQL_FETCH_ABSOLUTE, 2, 0, 5,
                          Moved(1, INT64_MAX - 2) + Block(0, 4, 5), {"MOVE ABSOLUTE 1 IN c1"}, SQL_ERROR,
                          FETCH_ERR_BAD_MOVE_REPLY}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
