// Fetching from the test server: scrolling a 10-row static result, long
// text and bytea read in pieces, a forward server cursor refilled block by
// block (its FETCH commands in the server log), a cancel from another thread
// while a fetch waits on the server, further results, row counts and cursor
// names written into the cursor commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/execute.h"
#include "statement/fetch.h"
#include "statement/keyset.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// The rowset size of the scrolling test: it sizes the bound arrays and is the row count passed to
// MY_ExtendedFetch. The starts and counts in that test's step table are worked out for 4, so
// another value means working out the table again.
constexpr int kRowset = 4;

// Holds one driver connection for a test. A test calls Open first, or fills k_ and conn itself as
// the scroll cursor case does, then takes statements from Alloc, runs SQL through Direct and drops
// each statement before it ends.
class FetchServer : public ServerTest {
protected:
    // The extra text is appended to the connection string as it stands, so it has to begin with a
    // semicolon, as in ";UseDeclareFetch=1;Fetch=3". With no extra text the test runs on the
    // settings Md5ConnStr gives.
    void Open(const std::string &extra = "") {
        k_ = DriverConnect(Md5ConnStr(extra));
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        // The statement options follow the connection's own declare/fetch setting. This is done
        // here, before a test allocates its statement, so the order Open, then Alloc, matters.
        conn->stmtOptions.use_server_cursor = conn->connInfo.use_declarefetch > 0;
    }
    // EXPECT is used rather than ASSERT because gtest's fatal assertions can only return from a
    // void function. The caller owns the statement and frees it with SQL_DROP.
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    // Hands the return code back without judging it, so a caller can ask for any outcome. SQL_NTS
    // makes the driver find the end of the text by its terminating NUL.
    static RETCODE Direct(StatementClass *s, const std::string &sql) {
        return MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
    }

    // k_ owns the connection and conn is a plain pointer into it, so the two have to be set
    // together and conn is valid only as long as k_ keeps that connection.
    Connected k_;
    ConnectionClass *conn = nullptr;
};

// Ten rows numbered 0 to 9 are fetched in rowsets of four. The row's number is also its position,
// so the expected contents of a rowset follow from its start alone.
TEST_F(FetchServer, StaticResultScrollsByEveryOrientation) {
    Open();
    StatementClass *s = Alloc();
    // The cursor type has to be chosen before the execution, since it decides what kind of result
    // the execution makes; fetching backwards needs more than a forward cursor.
    s->options.cursor_type = SQL_CURSOR_STATIC;
    ASSERT_EQ(Direct(s, "select g, 'row' || g from generate_series(0, 9) g"), SQL_SUCCESS) << LastStmtDiag(s).message;
    // Columns are bound to whole arrays, with the element size as the buffer length, so row i of a
    // rowset lands in ids[i] and texts[i]. Eight bytes are enough for "row9" and its NUL.
    int32_t ids[kRowset];
    SQLLEN ind[kRowset];
    char texts[kRowset][8];
    SQLLEN tind[kRowset];
    ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, ids, sizeof ids[0], ind), SQL_SUCCESS);
    ASSERT_EQ(MY_BindCol(s, 2, SQL_C_CHAR, texts, sizeof texts[0], tind), SQL_SUCCESS);
    SQLUSMALLINT st[kRowset];
    SQLULEN rows = 0;
    // One fetch and what it has to give. start is the expected zero-based position of the rowset,
    // which becomes 10 once the fetch runs past the last row; rows is the number of rows
    // delivered. array_rows goes into the descriptor and is separate from the kRowset passed to
    // the call.
    struct Step {
        uint16_t orient;
        SQLLEN irow;
        uint32_t array_rows;
        RETCODE rc;
        int64_t start;
        SQLULEN rows;
    };
    // The steps build on each other and cannot be reordered. After the end (10), PRIOR goes to 10
    // - 4 = 6 and RELATIVE -4 to 2; the next PRIOR would start at -2, so it is moved to 0 with a
    // warning. ABSOLUTE counts from one, and from the end when negative: -2 starts at 10 - 2 = 8
    // and finds two rows, while 11 lies past the end. LAST gives the last full rowset, 6 to 9.
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, 1, SQL_SUCCESS, 0, 4},
        {SQL_FETCH_NEXT, 0, 1, SQL_SUCCESS, 4, 4},
        {SQL_FETCH_NEXT, 0, 1, SQL_SUCCESS, 8, 2},
        {SQL_FETCH_NEXT, 0, 1, SQL_NO_DATA, 10, 0},
        {SQL_FETCH_PRIOR, 0, 1, SQL_SUCCESS, 6, 4},
        {SQL_FETCH_RELATIVE, -4, 1, SQL_SUCCESS, 2, 4},
        {SQL_FETCH_PRIOR, 0, 1, SQL_SUCCESS_WITH_INFO, 0, 4},
        {SQL_FETCH_ABSOLUTE, -2, 1, SQL_SUCCESS, 8, 2},
        {SQL_FETCH_RELATIVE, 0, 1, SQL_SUCCESS, 8, 2},
        {SQL_FETCH_ABSOLUTE, -11, 20, SQL_SUCCESS_WITH_INFO, 0, 4},
        {SQL_FETCH_ABSOLUTE, 11, 1, SQL_NO_DATA, 10, 0},
        {SQL_FETCH_LAST, 0, 1, SQL_SUCCESS, 6, 4},
        {SQL_FETCH_FIRST, 0, 1, SQL_SUCCESS, 0, 4},
    };
    int n = 0;
    for (const Step &e : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        // This matters for ABSOLUTE -11, one row before the first. As 11 is not more than the
        // rowset size of 20 set here, the fetch is moved to the first row with a warning; with a
        // smaller size ODBC puts the cursor before the start and returns no data.
        s->ard->ardopts.size_of_rowset = e.array_rows;
        // Sets every id to -1, which no row holds, so a value left from the step before cannot
        // pass for one fetched now.
        memset(ids, 0xff, sizeof ids);
        EXPECT_EQ(MY_ExtendedFetch(s, e.orient, e.irow, &rows, st, 0, kRowset), e.rc) << LastStmtDiag(s).message;
        EXPECT_EQ(s->rowset_start, e.start);
        EXPECT_EQ(rows, e.rows);
        // 01S06 is the ODBC warning for a rowset that would have begun before the first row and
        // was moved to it. Two steps expect it: the PRIOR from 2 and the ABSOLUTE -11.
        if (e.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(LastStmtDiag(s).sqlstate, "01S06");
        }
        // The status array is checked to its full length: slots past the delivered rows have to be
        // marked as holding no row. A short rowset has two such slots, and a fetch with no data
        // has four.
        for (SQLULEN i = 0; i < kRowset; ++i) {
            if (i < e.rows) {
                EXPECT_EQ(st[i], ROW_STATUS_SUCCESS);
                EXPECT_EQ(ids[i], (int32_t)(e.start + i));
                EXPECT_EQ(std::string(texts[i]), "row" + std::to_string(e.start + i));
            } else {
                EXPECT_EQ(st[i], ROW_STATUS_NOROW);
            }
        }
    }
    MY_FreeStmt(s, SQL_DROP);
}

// Repeated MY_GetData calls on one column continue where the last one stopped. The text is 2000 *
// 10 + 3 = 20003 bytes long and the bytea 1500 * 4 = 6000, both far larger than the buffers they
// are read into.
TEST_F(FetchServer, LongTextAndByteaComeInPieces) {
    Open();
    StatementClass *s = Alloc();
    ASSERT_EQ(Direct(s, "select repeat('abcdefghij', 2000) || 'END', "
                        "decode(repeat('00ff7f80', 1500), 'hex')"),
              SQL_SUCCESS)
        << LastStmtDiag(s).message;
    ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;

    std::string text;
    char buf[1000];
    SQLLEN len = 0;
    RETCODE rc;
    int pieces = 0;
    SQLLEN first_len = -1;
    // SQL_SUCCESS_WITH_INFO means that more of the value is left. Such a piece fills all 1000
    // bytes with data and leaves no room for a NUL, which is why the whole buffer is appended by
    // size and not as a C string.
    while ((rc = MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len)) == SQL_SUCCESS_WITH_INFO) {
        // Only the first call's length is kept: it is the length of the whole value, 20003, not
        // the size of the piece.
        if (first_len < 0) first_len = len;
        text.append(buf, sizeof buf);
        ++pieces;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << LastStmtDiag(s).message;
    // The last piece is the three bytes "END", which do leave room for the terminator, so here the
    // buffer can be appended as a C string.
    text += buf;
    EXPECT_EQ(first_len, 20003);
    // Twenty truncated pieces of 1000 bytes make 20000; the remaining three come with the final
    // SQL_SUCCESS, which the loop does not count.
    EXPECT_EQ(pieces, 20);
    std::string want;
    for (int i = 0; i < 2000; ++i) want += "abcdefghij";
    want += "END";
    EXPECT_EQ(text, want);
    // A value that has been read to its end gives no data when asked for again; it does not start
    // over.
    EXPECT_EQ(MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_NO_DATA);

    std::string bytes;
    unsigned char bbuf[512];
    pieces = 0;
    while ((rc = MY_GetData(s, 2, SQL_C_BINARY, bbuf, sizeof bbuf, &len)) == SQL_SUCCESS_WITH_INFO) {
        bytes.append(reinterpret_cast<char *>(bbuf), sizeof bbuf);
        ++pieces;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << LastStmtDiag(s).message;
    // Binary data has no terminator, so the last piece is cut by the reported length, which by now
    // counts just the bytes still left: 6000 - 11 * 512 = 368.
    bytes.append(reinterpret_cast<char *>(bbuf), (size_t)len);
    ASSERT_EQ(bytes.size(), 6000u);
    EXPECT_EQ(pieces, 11);
    // The four-byte pattern holds a zero byte, 0xff and a byte with only its high bit set, which
    // would show data cut at a NUL or changed by a character conversion. Checking by position also
    // finds a piece that was lost or repeated.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        ASSERT_EQ((unsigned char)bytes[i], 0x00) << i;
        ASSERT_EQ((unsigned char)bytes[i + 1], 0xff) << i;
        ASSERT_EQ((unsigned char)bytes[i + 2], 0x7f) << i;
        ASSERT_EQ((unsigned char)bytes[i + 3], 0x80) << i;
    }
    EXPECT_EQ(MY_GetData(s, 2, SQL_C_BINARY, bbuf, sizeof bbuf, &len), SQL_NO_DATA);
    EXPECT_EQ(MY_Fetch(s), SQL_NO_DATA);
    MY_FreeStmt(s, SQL_DROP);
}

// The same ten rows are read with a block size of 3, once row by row and once in rowsets of 2. Two
// does not divide three, so the second pass has a rowset that straddles two blocks.
TEST_F(FetchServer, ForwardCursorRefillsItsBlocks) {
    Open(";UseDeclareFetch=1;Fetch=3");
    for (const bool rowsets : {false, true}) {
        SCOPED_TRACE(rowsets ? "rowsets of 2" : "single rows");
        StatementClass *s = Alloc();
        const char *name = rowsets ? "blockcur2" : "blockcur1";
        // Each pass has a cursor name of its own, so that the declare and fetch commands found in
        // the log can be told apart by pass. The name has to be set before the execution that
        // declares the cursor.
        ASSERT_EQ(MY_SetCursorName(s, reinterpret_cast<const SQLCHAR *>(name), SQL_NTS), SQL_SUCCESS);
        // Made before the execution, because the declare and the first fetch command are sent by
        // it and are part of what is checked below.
        const StatementLog log(env_.log, conn->be_pid);
        ASSERT_EQ(Direct(s, "select g from generate_series(1, 10) g"), SQL_SUCCESS) << LastStmtDiag(s).message;
        int32_t v[2];
        SQLLEN ind[2];
        ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, v, sizeof v[0], ind), SQL_SUCCESS);
        std::vector<int32_t> got;
        RETCODE rc;
        // Both loops run until something other than SQL_SUCCESS comes back, so a warning or an
        // error ends them too; the check of rc after them makes sure that it was the end of the
        // rows.
        if (rowsets) {
            SQLULEN rows = 0;
            while ((rc = MY_ExtendedFetch(s, SQL_FETCH_NEXT, 0, &rows, nullptr, 0, 2)) == SQL_SUCCESS)
                for (SQLULEN i = 0; i < rows; ++i) got.push_back(v[i]);
        } else {
            while ((rc = MY_Fetch(s)) == SQL_SUCCESS) got.push_back(v[0]);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << LastStmtDiag(s).message;
        const std::vector<int32_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(got, want);
        // The first block comes with the execution; the fetch refills the
        // cache as it runs out (with rowsets: completing the rowset, then
        // blocks of a whole number of rowsets).
        EXPECT_EQ(log.Count(std::string("declare ") + name +
                            " cursor with hold for select g from generate_series(1, 10) g"),
                  1);
        // Keeps the fetch commands in the order the server logged them, so that the comparison
        // covers their order and block sizes as well as their number.
        std::vector<std::string> fetches;
        for (const std::string &st : log.Statements())
            if (st.compare(0, 6, "fetch ") == 0) fetches.push_back(st);
        const std::string in = std::string(" in ") + name;
        // Single rows: three blocks bring 1 to 9 and the fourth only row 10; being short, it ends
        // the result with no further command. Rowsets: the first block holds 1 to 3, the first
        // rowset takes 1 and 2, and the second has 3 in the cache and needs "fetch 1" for row 4.
        // From there each block is 2 rows, the largest multiple of the rowset within 3: 5-6, 7-8,
        // 9-10, and a last one that comes back empty.
        const std::vector<std::string> want_fetches =
            rowsets ? std::vector<std::string>{"fetch 3" + in, "fetch 1" + in, "fetch 2" + in, "fetch 2" + in,
                                               "fetch 2" + in, "fetch 2" + in}
                    : std::vector<std::string>{"fetch 3" + in, "fetch 3" + in, "fetch 3" + in, "fetch 3" + in};
        EXPECT_EQ(fetches, want_fetches);
        // The connection is in step afterwards.
        QResultClass *r = DBC_send_query(conn, "select 42", nullptr, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(static_cast<const char *>(r->backend_tuples[0].value), "42");
        // The result belongs to the caller and is freed here, after its value has been compared.
        QR_Destructor(r, false);
        MY_FreeStmt(s, SQL_DROP);
    }
}

// A commit on another thread while a forward cursor is read ends the
// cursor: every fetch gives the next row until the loss is reported (24000),
// never an early end of the rows. The reader's look at the cursor's name and
// its refill are one step, which the commit's drop of the name never splits.
TEST_F(FetchServer, ACommitOnAnotherThreadNeverCutsTheRowsShort) {
    // A block size of 2 over 400 rows makes about 200 refills, which gives the commit many places
    // to fall between or into them.
    Open(";UseDeclareFetch=1;Fetch=2");
    // Outside autocommit the cursor lives in the open transaction, so the commit really takes it
    // away.
    conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
    StatementClass *s = Alloc();
    ASSERT_EQ(Direct(s, "select g from generate_series(1, 400) g"), SQL_SUCCESS) << LastStmtDiag(s).message;
    int32_t v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
    // Keeps the commit from running before the first row has been read: the other thread spins
    // until the reader sets this flag.
    std::atomic<bool> reading{false};
    std::thread committer([&] {
        while (!reading.load()) std::this_thread::yield();
        EXPECT_EQ(MY_Transact(nullptr, conn, 0), SQL_SUCCESS);  // commit
    });
    // The value the next row must have. After the loop it is one more than the last row read, so
    // 401 stands for all 400 rows.
    int32_t expected = 1;
    RETCODE rc;
    while ((rc = MY_Fetch(s)) == SQL_SUCCESS) {
        EXPECT_EQ(v, expected++);
        reading.store(true);
    }
    // The thread uses the connection, so it has to be finished before the statement is examined
    // and dropped.
    committer.join();
    // The timing decides between two correct outcomes: the commit came too late to matter and all
    // rows were read, or a refill found the cursor gone. Running out of rows before 400 is the one
    // thing that must not happen.
    if (rc == SQL_NO_DATA) {
        EXPECT_EQ(expected, 401) << "the rows ended early";
    } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(LastStmtDiag(s).sqlstate, "24000") << LastStmtDiag(s).message;
    }
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// The single value of a one-row, one-column answer ("" for none).
std::string Value(ConnectionClass *c, const std::string &sql) {
    QResultClass *res = DBC_send_query(c, sql.c_str(), nullptr, 0);
    std::string v;
    // A missing result, a row count other than one, a NULL and an empty text all come back as "",
    // so a caller that has to tell them apart cannot use this. The value is copied into v before
    // the result that holds it is freed.
    if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
        v = static_cast<const char *>(res->backend_tuples[0].value);
    QR_Destructor(res, false);
    return v;
}

// How a fetch reaches rows the server has not computed yet.
struct WaitingFetch {
    // Also used as the last part of the test's name, so it may contain only characters gtest
    // accepts there: letters, digits and underscores.
    const char *name;
    bool scrollable;  // a scroll cursor moved to its row; else a forward cursor's refill
};

// gtest finds this function by its name and parameter type and uses it to show the parameter;
// without it the raw bytes of the struct would be printed.
void PrintTo(const WaitingFetch &w, std::ostream *os) { *os << w.name; }

class CancelWhileFetching : public FetchServer, public ::testing::WithParamInterface<WaitingFetch> {};

// A cancel from another thread while a fetch waits on the server for rows
// that wait on a lock: the server is asked to stop, the fetch fails with
// its cancel error (57014), and the connection goes on.
TEST_P(CancelWhileFetching, CancelFromAnotherThreadStopsAFetchWaitingOnTheServer) {
    const WaitingFetch &w = GetParam();
    // A second session is needed because the first one is busy inside the fetch: this one holds
    // the lock, looks at the server's activity view and lets the lock go at the end.
    Connected locker = DriverConnect(Md5ConnStr(""));
    ASSERT_EQ(locker.rc, SQL_SUCCESS) << LastDiag(locker.conn.get()).message;
    // Scroll cursors are declared on servers from 4.1.2: the front's.
    if (w.scrollable) {
        ASSERT_NE(SharedFrontPort(), 0) << "the front is not running";
        k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                           ";Server=127.0.0.1;Port=" + std::to_string(SharedFrontPort()) +
                           ";UseDeclareFetch=1;Fetch=3");
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        // This branch does not go through Open, so it sets conn and the server cursor option
        // itself.
        conn->stmtOptions.use_server_cursor = 1;
        // A scroll cursor declared in autocommit is held, which computes
        // its rows at once: this one lives in an open transaction instead.
        conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
    } else {
        Open(";UseDeclareFetch=1;Fetch=3");
    }
    StatementClass *s = Alloc();
    if (w.scrollable) s->options.cursor_type = s->options_orig.cursor_type = SQL_CURSOR_STATIC;
    // The fourth row needs a lock that another session takes once the
    // execution has made the cursor.
    const std::string key = std::to_string(731900 + conn->be_pid % 1000);
    // Rows 1 to 3 yield null without touching the lock, and row 4 is the first to ask for it. With
    // a block size of 3 the execution therefore finishes without waiting. The key is derived from
    // the backend's pid, for example 731900 + 345 for pid 12345, to keep test runs side by side
    // from sharing a lock.
    ASSERT_EQ(Direct(s, "select g, case when g > 3 then pg_advisory_lock_shared(" + key +
                            ")::text end from generate_series(1, 10) g"),
              SQL_SUCCESS)
        << LastStmtDiag(s).message;
    // The exclusive lock conflicts with the shared one that row 4 asks for. The function returns
    // void, which is an empty string when cast to text.
    ASSERT_EQ(Value(locker.conn.get(), "select pg_advisory_lock(" + key + ")::text"), "");
    int32_t v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
    // Uses up the first block, so the next MY_Fetch has to ask the server for row 4. The scroll
    // cursor needs no such step, as it moves straight to row 8 and the server must compute the
    // rows before it.
    if (!w.scrollable) {
        for (int i = 1; i <= 3; i++) ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
    }

    // -9 is a marker for a call that has not returned. These variables are atomic because one
    // thread writes them while this one polls.
    std::atomic<RETCODE> fetched{-9};
    std::atomic<bool> fetch_done{false};
    std::thread reader([&] {
        SQLULEN rows = 0;
        fetched = w.scrollable ? MY_ExtendedFetch(s, SQL_FETCH_ABSOLUTE, 8, &rows, nullptr, 0, 1) : MY_Fetch(s);
        // Set after the return code has been stored, so whoever sees the flag also sees the code.
        fetch_done = true;
    });
    // Asks the server itself whether the backend is waiting on a lock. A fixed sleep could send
    // the cancel before the fetch had reached the server, where there would be nothing to stop.
    const std::string waiting = "select count(*) from pg_stat_activity where pid = " + std::to_string(conn->be_pid) +
                                " and state = 'active' and wait_event_type = 'Lock'";
    bool blocked = false;
    // Polls 3000 times with 10 ms between, at least 30 seconds in all, and gives up early if the
    // fetch returns without having waited.
    for (int i = 0; i < 3000 && !blocked && !fetch_done; i++) {
        blocked = Value(locker.conn.get(), waiting) == "1";
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(blocked) << "the fetch never waited on the lock";
    std::atomic<RETCODE> cancelled{-9};
    std::atomic<bool> cancel_done{false};
    // The cancel runs on a thread of its own, so that a cancel which itself blocks behind the
    // fetch is reported as a failure and does not hang the test.
    std::thread canceller([&] {
        cancelled = MY_Cancel(s);
        cancel_done = true;
    });
    // Should no cancel reach the server, the lock is let go after a
    // generous wait, so that neither call can hang the suite.
    for (int i = 0; i < 1500 && !(fetch_done && cancel_done); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Has to be read before the unlock: once the lock is free the fetch finishes by itself, and
    // its end would no longer say anything about the cancel.
    const bool stopped_by_cancel = fetch_done && cancel_done;
    // Comes before the joins, because a fetch still waiting for the lock would otherwise keep them
    // from returning.
    Value(locker.conn.get(), "select pg_advisory_unlock(" + key + ")::text");
    canceller.join();
    reader.join();
    EXPECT_TRUE(stopped_by_cancel) << "the cancel and the fetch waited until the lock was let go";
    EXPECT_EQ(cancelled.load(), SQL_SUCCESS);
    EXPECT_EQ(fetched.load(), SQL_ERROR) << "the fetch read row " << v;
    EXPECT_EQ(LastStmtDiag(s).sqlstate, "57014") << LastStmtDiag(s).message;
    // The connection is in step. The server signals a cancelled backend
    // twice (the process and its group): a late second signal may still
    // cancel the next exchange, and that one failure is the server's.
    if (w.scrollable && MY_Transact(nullptr, conn, 1) != SQL_SUCCESS) {  // roll back
        // The cancelled fetch has aborted the scroll case's open transaction, and the server
        // refuses queries until it is rolled back. The forward case runs in autocommit and has no
        // transaction to leave.
        EXPECT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS) << LastDiag(conn).message;
    }
    // An empty answer here means the query failed, so it is sent once more; a second failure makes
    // the comparison below fail.
    std::string answer = Value(conn, "select 42");
    if (answer.empty()) answer = Value(conn, "select 42");
    EXPECT_EQ(answer, "42");
    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
}

// Runs the test once for each kind of cursor, and the lambda names the runs after the parameter
// rather than by index.
INSTANTIATE_TEST_SUITE_P(Cursors, CancelWhileFetching,
                         ::testing::Values(WaitingFetch{"ForwardCursorRefill", false},
                                           WaitingFetch{"ScrollCursorMove", true}),
                         [](const ::testing::TestParamInfo<WaitingFetch> &i) { return std::string(i.param.name); });

// Two statements sent in one string give two results on the same statement handle. They differ in
// column count and types, so a value or description left from the first would show in the second.
TEST_F(FetchServer, MoreResultsWalksTheChain) {
    Open();
    StatementClass *s = Alloc();
    ASSERT_EQ(Direct(s, "select 1, 'one'; select 'two', 2, 3"), SQL_SUCCESS) << LastStmtDiag(s).message;
    char buf[16];
    SQLLEN len = 0;
    ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS);
    ASSERT_EQ(MY_GetData(s, 2, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(MY_Fetch(s), SQL_NO_DATA);
    ASSERT_EQ(MY_MoreResults(s), SQL_SUCCESS);
    // The first result has two columns, so 3 shows that the row descriptor now describes the
    // second one.
    EXPECT_EQ(s->ird->irdopts.nfields, 3);
    ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
    ASSERT_EQ(MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_STREQ(buf, "two");
    int32_t three = 0;
    ASSERT_EQ(MY_GetData(s, 3, SQL_C_SLONG, &three, sizeof three, &len), SQL_SUCCESS);
    EXPECT_EQ(three, 3);
    // Asked twice because the end of the chain has to be stable: another call must not begin again
    // or fail.
    EXPECT_EQ(MY_MoreResults(s), SQL_NO_DATA);
    EXPECT_EQ(MY_MoreResults(s), SQL_NO_DATA);
    MY_FreeStmt(s, SQL_DROP);
}

// For a change the count is the number of rows affected, for a query the number of rows in its
// result. The same handle is used throughout, so each execution must replace the count before it.
TEST_F(FetchServer, RowCountsOfQueriesAndChanges) {
    Open();
    StatementClass *s = Alloc();
    ASSERT_EQ(Direct(s, "create temporary table fetch_rc (a int)"), SQL_SUCCESS) << LastStmtDiag(s).message;
    ASSERT_EQ(Direct(s, "insert into fetch_rc select generate_series(1, 5)"), SQL_SUCCESS) << LastStmtDiag(s).message;
    SQLLEN n = -9;
    EXPECT_EQ(MY_RowCount(s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(Direct(s, "update fetch_rc set a = a + 1 where a > 2"), SQL_SUCCESS) << LastStmtDiag(s).message;
    EXPECT_EQ(MY_RowCount(s, &n), SQL_SUCCESS);
    // The table holds 1 to 5 and the condition matches 3, 4 and 5.
    EXPECT_EQ(n, 3);
    ASSERT_EQ(Direct(s, "select a from fetch_rc"), SQL_SUCCESS) << LastStmtDiag(s).message;
    EXPECT_EQ(MY_RowCount(s, &n), SQL_SUCCESS);
    // The count is there before any row has been fetched, since the whole result is read at
    // execution when no server cursor is used.
    EXPECT_EQ(n, 5);
    // The count pointer is optional.
    EXPECT_EQ(MY_RowCount(s, nullptr), SQL_SUCCESS);
    MY_FreeStmt(s, SQL_DROP);
}

TEST_F(FetchServer, CursorNamesThatAreNotIdentifiersNeverReachTheServer) {
    Open(";UseDeclareFetch=1;Fetch=3");
    StatementClass *s = Alloc();
    // A cursor name is written into the declare and fetch commands as text, so a name that ends
    // the command, continues it or brings its own quotes would change what the server runs. The
    // driver has to refuse all three with 34000, the state for an invalid cursor name.
    const char *bad[] = {"x; drop table t", "x cursor for select 1;--", "\"x\""};
    for (const char *name : bad) {
        EXPECT_EQ(MY_SetCursorName(s, reinterpret_cast<const SQLCHAR *>(name), SQL_NTS), SQL_ERROR) << name;
        EXPECT_EQ(LastStmtDiag(s).sqlstate, "34000");
    }
    const StatementLog log(env_.log, conn->be_pid);
    ASSERT_EQ(Direct(s, "select 1"), SQL_SUCCESS) << LastStmtDiag(s).message;
    // The statement is still usable after the refusals. With declare/fetch on, its select goes out
    // under a cursor name, so a refused name that had been kept would bring its "drop" into the
    // log.
    for (const std::string &st : log.Statements()) EXPECT_EQ(st.find("drop"), std::string::npos) << st;
    MY_FreeStmt(s, SQL_DROP);
}


// The object holds 17 bytes, at offsets 0 to 16, with "world" starting at 12. It is created on the
// server first, and its id is read back like any other column.
TEST_F(FetchServer, LargeObjectBytesByOffset) {
    Open();
    StatementClass *s = Alloc();
    ASSERT_EQ(Direct(s, "select lo_from_bytea(0, 'hello large world')"), SQL_SUCCESS) << LastStmtDiag(s).message;
    uint32_t loid = 0;
    SQLLEN len = 0;
    ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS);
    ASSERT_EQ(MY_GetData(s, 1, SQL_C_ULONG, &loid, sizeof loid, &len), SQL_SUCCESS);
    // Closes the result but keeps the handle, which the reads below still need.
    MY_FreeStmt(s, SQL_CLOSE);
    char buf[32] = {};
    // 100 bytes are asked for and 17 - 12 = 5 are left, so the return value is the number actually
    // read. The buffer is not taken to be terminated, which is why the text is built with a
    // length.
    EXPECT_EQ(ReadBytes_Blob(s, loid, buf, 12, 100), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(ReadBytes_Blob(s, loid, buf, 0, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(ReadBytes_Blob(s, loid, buf, 18, 4), -1);  // past the end
    EXPECT_EQ(ReadBytes_Blob(s, loid, buf, -1, 4), -1);
    EXPECT_EQ(ReadBytes_Blob(s, 1, buf, 0, 4), 4);       // no such object
    // As a server with statement savepoints, outside autocommit: the read's
    // own transaction, failed with the open, is rolled back all the same.
    const int major = conn->ob_version_major, minor = conn->ob_version_minor, patch = conn->ob_version_patchno;
    // Only the driver's record of the server version changes; the server stays the same. The true
    // values were saved above and have to be put back before the connection is used for the
    // unlink.
    conn->ob_version_major = 6;
    conn->ob_version_minor = 1;
    conn->ob_version_patchno = 1;
    conn->transact_status &= (unsigned char)~CONN_IN_AUTOCOMMIT;
    EXPECT_EQ(ReadBytes_Blob(s, 1, buf, 0, 4), 4);
    // Autocommit is off here, so a transaction left open by the failed read would stay open and be
    // seen at this point.
    EXPECT_FALSE(CC_is_in_trans(conn));
    conn->ob_version_major = major;
    conn->ob_version_minor = minor;
    conn->ob_version_patchno = patch;
    // Back in autocommit, the unlink below takes effect at once and needs no commit.
    conn->transact_status |= CONN_IN_AUTOCOMMIT;
    // A large object is stored in the database and outlives the session, so without this each run
    // would leave one behind.
    EXPECT_EQ(Direct(s, "select lo_unlink(" + std::to_string(loid) + ")"), SQL_SUCCESS) << LastStmtDiag(s).message;
    MY_FreeStmt(s, SQL_DROP);
}

// ---------------------------------------------------------------------------
// Every type the server can send, fetched into the C types it may go to.

template <class T>
std::string Bytes(const T &v) {
    // The object's memory as a string, so that values of any type can sit in one table and be
    // compared byte by byte. Members left unset would be compared as well, which is why the
    // functions below start from a zeroed struct.
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}
// Adds the terminator to the expected bytes so that it is checked too: "-123" becomes five bytes,
// while the reported length stays 4.
std::string Text(const std::string &t) { return t + '\0'; }
// The expected form of a wide string with two-byte characters, low byte first; it works for ASCII
// input only. "hello" gives 12 bytes with its two-byte terminator, of which the indicator counts
// 10.
std::string Wide(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out + std::string(2, '\0');
}
// The year is signed because years BC are negative: the table expects 44 BC as -44.
DATE_STRUCT Date(int16_t y, uint16_t m, uint16_t d) {
    DATE_STRUCT v{};
    v.year = y;
    v.month = m;
    v.day = d;
    return v;
}
TIME_STRUCT Time(uint16_t h, uint16_t m, uint16_t s) {
    TIME_STRUCT v{};
    v.hour = h;
    v.minute = m;
    v.second = s;
    return v;
}
// The fraction is in nanoseconds, so .25 of a second is 250000000.
TIMESTAMP_STRUCT Stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t f) {
    TIMESTAMP_STRUCT v{};
    v.year = y;
    v.month = mo;
    v.day = d;
    v.hour = h;
    v.minute = mi;
    v.second = s;
    v.fraction = f;
    return v;
}
// The magnitude is the number without its decimal point, stored low byte first; sign is 1 for
// positive and 0 for negative. 12345.678 is precision 8, scale 3 and magnitude 12345678. Only the
// low 8 of the 16 value bytes are filled and the rest stay zero.
SQL_NUMERIC_STRUCT Numeric(uint8_t precision, int8_t scale, uint8_t sign, uint64_t magnitude) {
    SQL_NUMERIC_STRUCT v{};
    v.precision = precision;
    v.scale = scale;
    v.sign = sign;
    for (int i = 0; i < 8; ++i) v.val[i] = (uint8_t)(magnitude >> (8 * i));
    return v;
}
// The nanoseconds have to keep the leading zeros of the decimals: 1.05 seconds is 50000000, not
// 500000000. The interval's sign member stays zero, which means positive.
SQL_INTERVAL_STRUCT DaySecond(uint32_t d, uint32_t h, uint32_t m, uint32_t s, uint32_t nanos = 0) {
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = SQL_IS_DAY_TO_SECOND;
    v.intval.day_second.day = d;
    v.intval.day_second.hour = h;
    v.intval.day_second.minute = m;
    v.intval.day_second.second = s;
    v.intval.day_second.fraction = nanos;
    return v;
}
// The expected layout is 64 bytes, that is 32 two-byte slots in the machine's byte order, with
// unused slots zero. {1, 2, 3} fills the first six bytes. More than 32 values would write past the
// string.
std::string Int2Vector(std::initializer_list<int16_t> slots) {
    std::string out(64, '\0');
    int i = 0;
    for (int16_t v : slots) memcpy(&out[2 * i++], &v, 2);
    return out;
}

// Neither marker can be mistaken for a length or for SQL_NULL_DATA, so an indicator the driver did
// not write is recognised.
constexpr SQLLEN kNoIndicator = -12345;  // the case passes no indicator
constexpr SQLLEN kUnwritten = -777;      // the indicator is left as it was

// One value fetched into one C type, as EveryTypeIntoItsCTypes runs it. Only as many bytes as are
// listed get compared, so a case may check just the start of its buffer. For a truncated value the
// indicator is the full length: "abcdef" into 4 bytes reports 6 with 01004.
struct TypeCase {
    const char *expr;      // the selected value
    int16_t ctype;
    SQLLEN buflen;
    std::string bytes;     // expected buffer start ("" : not checked)
    SQLLEN indicator;      // expected length / indicator
    RETCODE rc;
    const char *state;     // newest SQLSTATE after the call, "" for none
};

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so a conversion that went through one
// would lose the last digit. Losing a fraction is a warning (-2.25 becomes -2 with 01S07), losing
// whole digits is an error (22003), and text that is no number gives 22018. A truncated character
// value fills its buffer without a NUL. Blanks around a number are ignored.
const TypeCase kTypeCases[] = {
    // int2, int4, int8 (out of range: an error, and no length is reported)
    {"'-123'::int2", SQL_C_CHAR, 16, Text("-123"), 4, SQL_SUCCESS, ""},
    {"'-123'::int2", SQL_C_SSHORT, 2, Bytes<int16_t>(-123), 2, SQL_SUCCESS, ""},
    {"'-123'::int2", SQL_C_SLONG, 4, Bytes<int32_t>(-123), 4, SQL_SUCCESS, ""},
    {"'-123'::int2", SQL_C_STINYINT, 1, Bytes<int8_t>(-123), 1, SQL_SUCCESS, ""},
    {"'-123'::int2", SQL_C_DOUBLE, 8, Bytes<double>(-123), 8, SQL_SUCCESS, ""},
    {"70000::int4", SQL_C_SLONG, 4, Bytes<int32_t>(70000), 4, SQL_SUCCESS, ""},
    {"70000::int4", SQL_C_CHAR, 16, Text("70000"), 5, SQL_SUCCESS, ""},
    {"70000::int4", SQL_C_SSHORT, 2, "", kUnwritten, SQL_ERROR, "22003"},
    {"70000::int4", SQL_C_UTINYINT, 1, "", kUnwritten, SQL_ERROR, "22003"},
    {"70000::int4", SQL_C_FLOAT, 4, Bytes<float>(70000), 4, SQL_SUCCESS, ""},
    {"9007199254740993::int8", SQL_C_SBIGINT, 8, Bytes<int64_t>(9007199254740993LL), 8, SQL_SUCCESS, ""},
    {"9007199254740993::int8", SQL_C_UBIGINT, 8, Bytes<uint64_t>(9007199254740993ULL), 8, SQL_SUCCESS, ""},
    {"9007199254740993::int8", SQL_C_CHAR, 32, Text("9007199254740993"), 16, SQL_SUCCESS, ""},
    {"9007199254740993::int8", SQL_C_SLONG, 4, "", kUnwritten, SQL_ERROR, "22003"},
    // floating and exact numbers
    {"1.5::float4", SQL_C_FLOAT, 4, Bytes<float>(1.5f), 4, SQL_SUCCESS, ""},
    {"1.5::float4", SQL_C_DOUBLE, 8, Bytes<double>(1.5), 8, SQL_SUCCESS, ""},
    {"1.5::float4", SQL_C_CHAR, 16, Text("1.5"), 3, SQL_SUCCESS, ""},
    {"-2.25::float8", SQL_C_DOUBLE, 8, Bytes<double>(-2.25), 8, SQL_SUCCESS, ""},
    {"-2.25::float8", SQL_C_CHAR, 16, Text("-2.25"), 5, SQL_SUCCESS, ""},
    {"-2.25::float8", SQL_C_SLONG, 4, Bytes<int32_t>(-2), 4, SQL_SUCCESS_WITH_INFO, "01S07"},
    {"'1e+16'::float8", SQL_C_SBIGINT, 8, Bytes<int64_t>(10000000000000000LL), 8, SQL_SUCCESS, ""},
    {"'1.5e-05'::float8", SQL_C_SBIGINT, 8, Bytes<int64_t>(0), 8, SQL_SUCCESS_WITH_INFO, "01S07"},
    {"'1e+16'::float8", SQL_C_NUMERIC, 19, Bytes(Numeric(17, 0, 1, 10000000000000000ULL)), 19, SQL_SUCCESS, ""},
    {"'NaN'::float8", SQL_C_SBIGINT, 8, "", kUnwritten, SQL_ERROR, "22003"},
    {"'Infinity'::float8", SQL_C_SLONG, 4, "", kUnwritten, SQL_ERROR, "22003"},
    {"'Infinity'::float8", SQL_C_DOUBLE, 8, Bytes<double>(HUGE_VAL), 8, SQL_SUCCESS, ""},
    {"'-Infinity'::float4", SQL_C_FLOAT, 4, Bytes<float>(-HUGE_VALF), 4, SQL_SUCCESS, ""},
    {"'1e300'::float8", SQL_C_FLOAT, 4, "", kUnwritten, SQL_ERROR, "22003"},
    {"'1e400'::numeric", SQL_C_DOUBLE, 8, "", kUnwritten, SQL_ERROR, "22003"},
    {"'abc'::text", SQL_C_SLONG, 4, "", kUnwritten, SQL_ERROR, "22018"},
    {"'12abc'::text", SQL_C_SLONG, 4, "", kUnwritten, SQL_ERROR, "22018"},
    {"'12abc'::text", SQL_C_NUMERIC, 19, "", kUnwritten, SQL_ERROR, "22018"},
    {"'12abc'::text", SQL_C_DOUBLE, 8, "", kUnwritten, SQL_ERROR, "22018"},
    {"' 12 '::char(4)", SQL_C_SLONG, 4, Bytes<int32_t>(12), 4, SQL_SUCCESS, ""},
    {"12345.678::numeric", SQL_C_CHAR, 16, Text("12345.678"), 9, SQL_SUCCESS, ""},
    {"12345.678::numeric", SQL_C_NUMERIC, 19, Bytes(Numeric(8, 3, 1, 12345678)), 19, SQL_SUCCESS, ""},
    {"-0.5::numeric", SQL_C_NUMERIC, 19, Bytes(Numeric(1, 1, 0, 5)), 19, SQL_SUCCESS, ""},
    {"12345.678::numeric", SQL_C_DOUBLE, 8, Bytes<double>(12345.678), 8, SQL_SUCCESS, ""},
    {"'12.50'::money", SQL_C_DOUBLE, 8, Bytes<double>(12.5), 8, SQL_SUCCESS, ""},
    {"'12.50'::money", SQL_C_CHAR, 16, Text("$12.50"), 6, SQL_SUCCESS, ""},
    // booleans and bit strings
    {"true", SQL_C_CHAR, 4, Text("1"), 1, SQL_SUCCESS, ""},
    {"false", SQL_C_CHAR, 4, Text("0"), 1, SQL_SUCCESS, ""},
    {"true", SQL_C_BIT, 1, Bytes<uint8_t>(1), 1, SQL_SUCCESS, ""},
    {"true", SQL_C_SLONG, 4, Bytes<int32_t>(1), 4, SQL_SUCCESS, ""},
    {"B'101'", SQL_C_CHAR, 8, Text("101"), 3, SQL_SUCCESS, ""},
    {"B'101'::varbit", SQL_C_CHAR, 8, Text("101"), 3, SQL_SUCCESS, ""},
    // character types
    {"'hello'::text", SQL_C_CHAR, 16, Text("hello"), 5, SQL_SUCCESS, ""},
    {"'hello'::text", SQL_C_WCHAR, 16, Wide("hello"), 10, SQL_SUCCESS, ""},
    {"'abcdef'::text", SQL_C_CHAR, 4, "abcd", 6, SQL_SUCCESS_WITH_INFO, "01004"},
    {"'v1'::varchar", SQL_C_CHAR, 8, Text("v1"), 2, SQL_SUCCESS, ""},
    {"'v1'::varchar", SQL_C_BINARY, 8, "v1", 2, SQL_SUCCESS, ""},
    {"'ab'::char(4)", SQL_C_CHAR, 8, Text("ab  "), 4, SQL_SUCCESS, ""},
    {"'nm'::name", SQL_C_CHAR, 8, Text("nm"), 2, SQL_SUCCESS, ""},
    {"'x'::\"char\"", SQL_C_CHAR, 8, Text("x"), 1, SQL_SUCCESS, ""},
    {"'<a/>'::xml", SQL_C_CHAR, 16, Text("<a/>"), 4, SQL_SUCCESS, ""},
    {"'<a/>'::xml", SQL_C_BINARY, 16, Text("<a/>"), 4, SQL_SUCCESS, ""},
    {"'6ba7b810-9dad-11d1-80b4-00c04fd430c8'::uuid", SQL_C_CHAR, 40,
     Text("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), 36, SQL_SUCCESS, ""},
    // bytes
    {"'\\x00ff7f'::bytea", SQL_C_BINARY, 8, std::string("\x00\xff\x7f", 3), 3, SQL_SUCCESS, ""},
    {"'\\x00ff7f'::bytea", SQL_C_BINARY, 2, std::string("\x00\xff", 2), 3, SQL_SUCCESS_WITH_INFO, "01004"},
    // identifiers
    {"4000000000::oid", SQL_C_ULONG, 4, Bytes<uint32_t>(4000000000u), 4, SQL_SUCCESS, ""},
    {"4000000000::oid", SQL_C_CHAR, 16, Text("4000000000"), 10, SQL_SUCCESS, ""},
    {"'123'::xid", SQL_C_CHAR, 16, Text("123"), 3, SQL_SUCCESS, ""},
    {"'1 2 3'::int2vector", SQL_C_CHAR, 64, Int2Vector({1, 2, 3}), 64, SQL_SUCCESS, ""},
    {"'1 2 3'::int2vector", SQL_C_BINARY, 4, Int2Vector({1, 2}).substr(0, 4), 64, SQL_SUCCESS_WITH_INFO, "01004"},
    // dates, times and intervals
    {"'2024-02-29'::date", SQL_C_TYPE_DATE, 6, Bytes(Date(2024, 2, 29)), 6, SQL_SUCCESS, ""},
    {"'2024-02-29'::date", SQL_C_TYPE_TIMESTAMP, 16, Bytes(Stamp(2024, 2, 29, 0, 0, 0, 0)), 16, SQL_SUCCESS, ""},
    {"'2024-02-29'::date", SQL_C_CHAR, 16, Text("2024-02-29"), 10, SQL_SUCCESS, ""},
    {"'13:45:07'::time", SQL_C_TYPE_TIME, 6, Bytes(Time(13, 45, 7)), 6, SQL_SUCCESS, ""},
    {"'13:45:07'::time", SQL_C_CHAR, 16, Text("13:45:07"), 8, SQL_SUCCESS, ""},
    {"'13:45:07+02'::timetz", SQL_C_CHAR, 16, Text("13:45:07+02"), 11, SQL_SUCCESS, ""},
    {"'2024-02-29 13:45:07.25'::timestamp", SQL_C_TYPE_TIMESTAMP, 16,
     Bytes(Stamp(2024, 2, 29, 13, 45, 7, 250000000)), 16, SQL_SUCCESS, ""},
    {"'2024-02-29 13:45:07.25'::timestamp", SQL_C_TYPE_DATE, 6, Bytes(Date(2024, 2, 29)), 6, SQL_SUCCESS, ""},
    {"'2024-02-29 13:45:07.25'::timestamp", SQL_C_CHAR, 32, Text("2024-02-29 13:45:07.25"), 22, SQL_SUCCESS, ""},
    {"'2024-02-29 13:45:07+00'::timestamptz", SQL_C_CHAR, 32, Text("2024-02-29 13:45:07+00"), 22, SQL_SUCCESS, ""},
    {"'2024-02-29 13:45:07+00'::timestamptz", SQL_C_TYPE_TIMESTAMP, 16, Bytes(Stamp(2024, 2, 29, 13, 45, 7, 0)),
     16, SQL_SUCCESS, ""},
    {"'1 day 02:03:04'::interval", SQL_C_INTERVAL_DAY_TO_SECOND, (SQLLEN)sizeof(SQL_INTERVAL_STRUCT),
     Bytes(DaySecond(1, 2, 3, 4)), (SQLLEN)sizeof(SQL_INTERVAL_STRUCT), SQL_SUCCESS, ""},
    {"'1.5 seconds'::interval", SQL_C_INTERVAL_DAY_TO_SECOND, (SQLLEN)sizeof(SQL_INTERVAL_STRUCT),
     Bytes(DaySecond(0, 0, 0, 1, 500000000)), (SQLLEN)sizeof(SQL_INTERVAL_STRUCT), SQL_SUCCESS, ""},
    {"'1.05 seconds'::interval", SQL_C_INTERVAL_DAY_TO_SECOND, (SQLLEN)sizeof(SQL_INTERVAL_STRUCT),
     Bytes(DaySecond(0, 0, 0, 1, 50000000)), (SQLLEN)sizeof(SQL_INTERVAL_STRUCT), SQL_SUCCESS, ""},
    {"'1.000005 seconds'::interval", SQL_C_INTERVAL_DAY_TO_SECOND, (SQLLEN)sizeof(SQL_INTERVAL_STRUCT),
     Bytes(DaySecond(0, 0, 0, 1, 5000)), (SQLLEN)sizeof(SQL_INTERVAL_STRUCT), SQL_SUCCESS, ""},
    {"'0044-03-15 BC'::date", SQL_C_TYPE_DATE, 6, Bytes(Date(-44, 3, 15)), 6, SQL_SUCCESS, ""},
    {"'24:00:00'::time", SQL_C_TYPE_TIME, 6, Bytes(Time(24, 0, 0)), 6, SQL_SUCCESS, ""},
    // NULLs, and a pair the type rules refuse
    {"null::int4", SQL_C_SLONG, 4, "", SQL_NULL_DATA, SQL_SUCCESS, ""},
    {"null::text", SQL_C_CHAR, 8, "", SQL_NULL_DATA, SQL_SUCCESS, ""},
    {"null::int4", SQL_C_SLONG, 4, "", kNoIndicator, SQL_ERROR, "22002"},
    {"'2024-02-29'::date", SQL_C_SLONG, 4, "", kNoIndicator, SQL_ERROR, "07006"},
};

// A bound column whose value its C type cannot hold fails the row, even when
// a later column of the row only warns.
TEST_F(FetchServer, OutOfRangeColumnFailsTheFetch) {
    Open();
    StatementClass *s = Alloc();
    // The three columns fail in different degrees: the first does not fit an int, the second is
    // cut to four bytes and the third loses its fraction.
    ASSERT_EQ(Direct(s, "select 9007199254740993::int8, 'abcdef'::text, 2.5::numeric"), SQL_SUCCESS)
        << LastStmtDiag(s).message;
    // The starting values occur in none of the columns, so a target the driver left alone can be
    // told from one it wrote.
    int32_t n = -1;
    SQLLEN n_ind = kUnwritten, t_ind = kUnwritten, f_ind = kUnwritten;
    char t[4];
    int16_t f = -1;
    ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, &n, sizeof n, &n_ind), SQL_SUCCESS);
    ASSERT_EQ(MY_BindCol(s, 2, SQL_C_CHAR, t, sizeof t, &t_ind), SQL_SUCCESS);
    ASSERT_EQ(MY_BindCol(s, 3, SQL_C_SSHORT, &f, sizeof f, &f_ind), SQL_SUCCESS);
    EXPECT_EQ(MY_Fetch(s), SQL_ERROR);
    EXPECT_EQ(n_ind, kUnwritten);
    EXPECT_EQ(n, -1);
    bool out_of_range = false;
    // Walks all diagnostic records, numbered from one, because the later columns may add warnings
    // and the out-of-range error need not be the newest.
    for (int k = 1; k <= s->err_count; ++k) {
        int32_t num = 0;
        char *m = nullptr, *st = nullptr;
        if (STMT_get_error(s, &num, &m, &st, k) && st && std::string(st) == "22003") out_of_range = true;
    }
    EXPECT_TRUE(out_of_range);
    // The columns that could be converted were.
    EXPECT_EQ(t_ind, 6);
    // 2.5 loses its fraction and becomes 2; the indicator below is the size of the 16-bit target.
    EXPECT_EQ(f, 2);
    EXPECT_EQ(f_ind, 2);
    MY_FreeStmt(s, SQL_DROP);
}

// The server prints an offset with seconds for local mean time; such a value
// and the end of a day both reach the application's structures.
TEST_F(FetchServer, OffsetsWithSecondsAndTheEndOfADay) {
    Open();
    StatementClass *s = Alloc();
    // Before standard time, Amsterdam's zone was 19 minutes and 32 seconds ahead of UTC, so an
    // 1800 timestamp makes the server print an offset with seconds.
    ASSERT_EQ(Direct(s, "set time zone 'Europe/Amsterdam'"), SQL_SUCCESS) << LastStmtDiag(s).message;
    MY_FreeStmt(s, SQL_CLOSE);
    ASSERT_EQ(Direct(s, "select '1800-01-01 12:00:00+00'::timestamptz, '1800-01-01 12:00:00+00'::timestamptz::text, "
                        "'24:00:00'::time"),
              SQL_SUCCESS)
        << LastStmtDiag(s).message;
    ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
    char text[40] = "";
    SQLLEN ind = 0;
    ASSERT_EQ(MY_GetData(s, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS) << LastStmtDiag(s).message;
    // The server's own text is checked first, to show that the value really carries such an
    // offset: 12:00:00 UTC becomes 12:19:32 local time.
    EXPECT_STREQ(text, "1800-01-01 12:19:32+00:19:32");
    TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(MY_GetData(s, 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_SUCCESS) << LastStmtDiag(s).message;
    // The structure has no place for an offset, so it holds the local time as printed; the
    // offset's seconds must not upset the parsing.
    EXPECT_EQ(Bytes(ts), Bytes(Stamp(1800, 1, 1, 12, 19, 32, 0)));
    TIME_STRUCT tm{};
    ASSERT_EQ(MY_GetData(s, 3, SQL_C_TYPE_TIME, &tm, sizeof tm, &ind), SQL_SUCCESS) << LastStmtDiag(s).message;
    // The end of the day stays hour 24 and is not turned into 00:00:00.
    EXPECT_EQ(Bytes(tm), Bytes(Time(24, 0, 0)));
    MY_FreeStmt(s, SQL_DROP);
}

TEST_F(FetchServer, EveryTypeIntoItsCTypes) {
    Open();
    StatementClass *s = Alloc();
    // The timestamptz cases expect times printed with +00, which depends on the session's zone, so
    // it is fixed here for the whole table.
    ASSERT_EQ(Direct(s, "set time zone 'UTC'"), SQL_SUCCESS) << LastStmtDiag(s).message;
    for (const TypeCase &c : kTypeCases) {
        SCOPED_TRACE(std::string(c.expr) + " as C type " + std::to_string(c.ctype));
        // Ends the previous result so that the handle can be executed again; the first time round
        // that is the result of the set command.
        MY_FreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(Direct(s, std::string("select ") + c.expr), SQL_SUCCESS) << LastStmtDiag(s).message;
        ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
        // Eight bytes more than the driver is told about, all zero, so that a write past the
        // stated length lands in memory the test owns and can be noticed.
        std::vector<char> buf((size_t)c.buflen + 8, '\0');
        // Without an indicator the variable is never passed to the driver, so it starts at the
        // expected value and the comparison below holds by itself.
        SQLLEN ind = c.indicator == kNoIndicator ? kNoIndicator : kUnwritten;
        const RETCODE rc = MY_GetData(s, 1, c.ctype, buf.data(), c.buflen,
                                      c.indicator == kNoIndicator ? nullptr : &ind);
        EXPECT_EQ(rc, c.rc) << LastStmtDiag(s).message;
        EXPECT_EQ(ind, c.indicator);
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::string(buf.data(), c.bytes.size()), c.bytes);
        }
        // With a state listed, the newest diagnostic has to carry it. With none, a success must
        // also have left no diagnostics behind, so an unexpected warning record fails the case.
        if (*c.state) {
            EXPECT_EQ(LastStmtDiag(s).sqlstate, c.state);
        } else if (rc == SQL_SUCCESS) {
            EXPECT_EQ(s->err_count, 0) << LastStmtDiag(s).message;
        }
        EXPECT_EQ(buf[(size_t)c.buflen], '\0') << "written past the buffer";
    }
    MY_FreeStmt(s, SQL_DROP);
}

}  // namespace
