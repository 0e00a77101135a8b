// Piecewise operations against the test server, straight and through the
// front: a data-at-execution bind fed in pieces (with the refused pieces
// checked before anything is sent), a dynamic-fetch define read in pieces
// whatever the value's length, and the calls' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy.h"
#include "interface/oxal_execute.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalPiece : public XalServerTest {
protected:
    struct Piece {
        XALDefine *define = nullptr;
        std::string bytes;
        ub4 len = 0;
        sb2 ind = 0;
    };
    // The piece info of a statement in a piecewise operation.
    struct Awaited {
        void *h = nullptr;
        ub4 type = 0;
        ub1 inout = 0;
        ub1 piece = 0;
    };
    Awaited Info(XALStmt *st) {
        Awaited a;
        ub4 iter = 9, idx = 9;
        EXPECT_EQ(XALStmtGetPieceInfo(st, err, &a.h, &a.type, &a.inout, &iter, &idx, &a.piece), 0) << Error();
        EXPECT_EQ(iter, 1u);
        EXPECT_EQ(idx, 0u);
        return a;
    }
    // The table's (id, body) rows by id: id into *id, body a dynamic-fetch
    // define of 100 bytes (its handle into *body when asked). `rows` follows
    // "insert into <table>".
    XALStmt *IdAndBodyInPieces(const std::string &rows, int *id, XALDefine **body = nullptr) {
        if (Run("create table " + table + " (id int, body text)") != 0) return nullptr;
        Admin("insert into " + table + " " + rows);
        XALStmt *st = Prepared("select id, body from " + table + " order by id");
        if (!st) return nullptr;
        if (XALDefineByPos(st, nullptr, err, 1, id, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT) != 0 ||
            XALDefineByPos(st, body, err, 2, unused_, sizeof unused_, SQLT_CHR, nullptr, nullptr, nullptr,
                           XAL_DYNAMIC_FETCH) != 0) {
            XALHandleFree(st, XAL_HTYPE_STMT);
            return nullptr;
        }
        return st;
    }
    // An insert into a new table of `columns` whose placeholders in
    // `values` are data-at-execution text binds of `size` bytes (at most
    // 100), one handle into each of `binds` in placeholder order.
    XALStmt *InsertInPieces(const std::string &columns, const std::string &values, sb4 size,
                            std::initializer_list<XALBind **> binds) {
        if (Run("create table " + table + " (" + columns + ")") != 0) return nullptr;
        XALStmt *st = Prepared("insert into " + table + " values (" + values + ")");
        if (!st) return nullptr;
        ub4 position = 0;
        for (XALBind **bind : binds) {
            if (XALBindByPos(st, bind, err, ++position, unused_, size, SQLT_CHR, nullptr, nullptr, nullptr, 0,
                             nullptr, XAL_DATA_AT_EXEC) != 0) {
                XALHandleFree(st, XAL_HTYPE_STMT);
                return nullptr;
            }
        }
        return st;
    }
    // Hands `bytes` to a data-at-execution bind as a piece of kind `piece`;
    // an accepted piece has the return code 0.
    sword Put(void *bind, const std::string &bytes, ub1 piece) {
        ub4 len = static_cast<ub4>(bytes.size());
        sb2 ind = 0;
        ub2 rcode = 9;
        const sword rc = XALStmtSetPieceInfo(bind, XAL_HTYPE_BIND, err, bytes.data(), &len, piece, &ind, &rcode);
        if (rc == XAL_SUCCESS) {
            EXPECT_EQ(rcode, 0);
        }
        return rc;
    }
    char unused_[100];
    // Takes one piece of at most `room` bytes of the define waiting.
    Piece Take(XALStmt *st, ub4 room, ub1 expected_piece) {
        const Awaited a = Info(st);
        void *h = a.h;
        EXPECT_EQ(a.type, static_cast<ub4>(XAL_HTYPE_DEFINE));
        EXPECT_EQ(a.inout, XAL_PARAM_OUT);
        EXPECT_EQ(a.piece, expected_piece);
        char buf[512];
        memset(buf, '#', sizeof buf);
        Piece p;
        p.define = static_cast<XALDefine *>(h);
        p.len = room;
        ub2 rcode = 7;
        EXPECT_EQ(XALStmtSetPieceInfo(h, XAL_HTYPE_DEFINE, err, buf, &p.len, XAL_NEXT_PIECE, &p.ind, &rcode), 0)
            << Error();
        EXPECT_EQ(rcode, 0);
        EXPECT_EQ(buf[p.len], '#') << "a piece is the value's bytes only";
        p.bytes.assign(buf, p.len);
        return p;
    }
};

TEST_P(XalPiece, BindInPiecesChecksEachPieceBeforeSendingIt) {
    XALBind *bind = nullptr;
    XALStmt *st = InsertInPieces("id int, body text", "1, :body", 100, {&bind});
    ASSERT_NE(st, nullptr) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_NEED_DATA) << Error();

    Awaited a = Info(st);
    void *h = a.h;
    EXPECT_EQ(h, bind);
    EXPECT_EQ(a.type, static_cast<ub4>(XAL_HTYPE_BIND));
    EXPECT_EQ(a.inout, XAL_PARAM_IN);
    EXPECT_EQ(a.piece, XAL_FIRST_PIECE);
    EXPECT_EQ(XALStmtSetPieceInfo(h, XAL_HTYPE_DEFINE, err, "a", nullptr, XAL_NEXT_PIECE, nullptr, nullptr),
              XAL_INVALID_HANDLE)
        << "the type must be the handle's";

    const std::string first(60, 'a');
    ASSERT_EQ(Put(h, first, XAL_FIRST_PIECE), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_NEED_DATA) << Error();
    a = Info(st);
    EXPECT_EQ(a.h, bind);
    EXPECT_EQ(a.piece, XAL_NEXT_PIECE);

    // Refused pieces send nothing: an empty piece that is not the last,
    // and a piece longer than the 40 bytes still expected.
    EXPECT_EQ(Put(h, "", XAL_NEXT_PIECE), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24306);
    EXPECT_EQ(Error(), "Bad buffer for piece.");
    EXPECT_EQ(Put(h, std::string(41, 'z'), XAL_LAST_PIECE), XAL_ERROR);
    EXPECT_EQ(Error(), "Invalid length for piece.");
    EXPECT_EQ(bind->piece, XAL_NEXT_PIECE) << "a refused piece changes nothing";
    EXPECT_EQ(bind->remain_sz, 40);

    const std::string last(40, 'b');
    ASSERT_EQ(Put(h, last, XAL_LAST_PIECE), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Rows("select length(body), body from " + table), "100|" + first + last);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

TEST_P(XalPiece, DefineInPiecesEndsWhenTheValueIsComplete) {
    int id = 0;
    XALDefine *body = nullptr;
    XALStmt *st = IdAndBodyInPieces("values (1, repeat('x', 25)), (2, 'short'), (3, null), (4, repeat('y', 250)),"
                                    " (5, 'stopped early')",
                                    &id, &body);
    ASSERT_NE(st, nullptr) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();

    // 25 bytes, shorter than the define's 100: 10, 10, 5, then done.
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    EXPECT_EQ(id, 1);
    EXPECT_EQ(st->when_to_need_data, FETCH);
    Piece p = Take(st, 10, XAL_FIRST_PIECE);
    EXPECT_EQ(p.define, body);
    EXPECT_EQ(p.bytes, std::string(10, 'x'));
    EXPECT_EQ(p.ind, 10);
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA);
    EXPECT_EQ(Take(st, 10, XAL_NEXT_PIECE).bytes, std::string(10, 'x'));
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA);
    p = Take(st, 10, XAL_NEXT_PIECE);
    EXPECT_EQ(p.bytes, std::string(5, 'x'));
    EXPECT_EQ(p.len, 5u);
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << "the value is complete";

    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Take(st, 10, XAL_FIRST_PIECE).bytes, "short");
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0);

    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA);
    EXPECT_EQ(id, 3);
    p = Take(st, 10, XAL_FIRST_PIECE);
    EXPECT_EQ(p.ind, -1);
    EXPECT_EQ(p.len, 0u);
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0);

    // 250 bytes, longer than the define: pieces until the value's end.
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA);
    EXPECT_EQ(id, 4);
    std::string all = Take(st, 100, XAL_FIRST_PIECE).bytes;
    for (int i = 0; i < 5 && XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0) == XAL_NEED_DATA; ++i)
        all += Take(st, 100, XAL_NEXT_PIECE).bytes;
    EXPECT_EQ(all, std::string(250, 'y'));

    // The application may end a value early with the last piece.
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA);
    EXPECT_EQ(id, 5);
    char buf[8];
    ub4 len = sizeof buf;
    sb2 ind = 5;
    ub2 rcode = 5;
    ASSERT_EQ(XALStmtSetPieceInfo(body, XAL_HTYPE_DEFINE, err, buf, &len, XAL_LAST_PIECE, &ind, &rcode), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0);
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

TEST_P(XalPiece, CallsOutsideAPiecewiseOperationAreRefused) {
    XALStmt *st = Prepared("select 1");
    ASSERT_NE(st, nullptr);
    void *h = nullptr;
    ub4 type = 0;
    ub1 inout = 0, piece = 0;
    EXPECT_EQ(XALStmtGetPieceInfo(st, err, &h, &type, &inout, nullptr, nullptr, &piece), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24305);
    EXPECT_EQ(Error(), "Bad bind or define context.");
    EXPECT_EQ(XALStmtGetPieceInfo(st, err, nullptr, &type, &inout, nullptr, nullptr, &piece), XAL_ERROR);
    EXPECT_EQ(XALStmtGetPieceInfo(nullptr, err, &h, &type, &inout, nullptr, nullptr, &piece), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALStmtGetPieceInfo(st, nullptr, &h, &type, &inout, nullptr, nullptr, &piece), XAL_INVALID_HANDLE);

    char buf[4];
    ub4 len = sizeof buf;
    sb2 ind = 0;
    ub2 rcode = 0;
    EXPECT_EQ(XALStmtSetPieceInfo(nullptr, XAL_HTYPE_BIND, err, buf, &len, XAL_NEXT_PIECE, &ind, &rcode), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24305);
    EXPECT_EQ(XALStmtSetPieceInfo(st, XAL_HTYPE_STMT, err, buf, &len, XAL_NEXT_PIECE, &ind, &rcode), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24305) << "a statement handle is no bind or define";
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d, err, 1, buf, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DEFAULT), 0);
    EXPECT_EQ(XALStmtSetPieceInfo(d, XAL_HTYPE_BIND, err, buf, &len, XAL_NEXT_PIECE, &ind, &rcode),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALStmtSetPieceInfo(d, XAL_HTYPE_DEFINE, err, nullptr, &len, XAL_NEXT_PIECE, &ind, &rcode), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24306);

    // After an ordinary fetch no define awaits a piece, and a
    // data-at-execution bind awaits none before its execute: nothing is read
    // or sent, and the bind keeps what it expects.
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    for (ub1 p : {XAL_FIRST_PIECE, XAL_LAST_PIECE}) {
        memset(buf, '#', sizeof buf);
        len = sizeof buf;
        EXPECT_EQ(XALStmtSetPieceInfo(d, XAL_HTYPE_DEFINE, err, buf, &len, p, &ind, &rcode), XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 24305) << Error();
        EXPECT_EQ(std::string(buf, sizeof buf), "####");
    }
    XALStmt *ins = Prepared("select :1::text");
    ASSERT_NE(ins, nullptr);
    char value[8] = "abc";
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(ins, &b, err, 1, value, 8, SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr,
                           XAL_DATA_AT_EXEC),
              0);
    const sb4 expected = b->remain_sz;
    len = 3;
    EXPECT_EQ(XALStmtSetPieceInfo(b, XAL_HTYPE_BIND, err, "xyz", &len, XAL_LAST_PIECE, &ind, &rcode), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24305) << Error();
    EXPECT_EQ(b->remain_sz, expected);
    XALHandleFree(ins, XAL_HTYPE_STMT);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A piece handed to a bind or define other than the one awaited is refused:
// it never becomes the awaited entry's value, and the operation goes on.
TEST_P(XalPiece, PieceForAnEntryNotAwaitedIsRefused) {
    XALBind *a = nullptr, *b = nullptr;
    XALStmt *st = InsertInPieces("a text, b text", ":a, :b", 16, {&a, &b});
    ASSERT_NE(st, nullptr) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_NEED_DATA) << Error();
    ASSERT_EQ(Info(st).h, a);
    EXPECT_EQ(Put(b, "BBB", XAL_LAST_PIECE), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24305) << Error();
    ASSERT_EQ(Put(a, "AAA", XAL_LAST_PIECE), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), XAL_NEED_DATA) << Error();
    ASSERT_EQ(Info(st).h, b);
    ASSERT_EQ(Put(b, "bb", XAL_LAST_PIECE), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Rows("select a, b from " + table), "AAA|bb");
    XALHandleFree(st, XAL_HTYPE_STMT);

    XALStmt *q = Prepared("select 'one'::text, 'two'::text");
    ASSERT_NE(q, nullptr);
    char unused[16];
    XALDefine *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(XALDefineByPos(q, &d1, err, 1, unused, 16, SQLT_CHR, nullptr, nullptr, nullptr, XAL_DYNAMIC_FETCH), 0);
    ASSERT_EQ(XALDefineByPos(q, &d2, err, 2, unused, 16, SQLT_CHR, nullptr, nullptr, nullptr, XAL_DYNAMIC_FETCH), 0);
    ASSERT_EQ(XALStmtExecute(svc, q, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(XALStmtFetch(q, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    char buf[16];
    memset(buf, '#', sizeof buf);
    ub4 len = 10;
    sb2 ind = 0;
    ub2 rcode = 0;
    EXPECT_EQ(XALStmtSetPieceInfo(d2, XAL_HTYPE_DEFINE, err, buf, &len, XAL_NEXT_PIECE, &ind, &rcode), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 24305) << Error();
    EXPECT_EQ(buf[0], '#');
    Piece p = Take(q, 10, XAL_FIRST_PIECE);
    EXPECT_EQ(p.define, d1);
    EXPECT_EQ(p.bytes, "one");
    ASSERT_EQ(XALStmtFetch(q, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    p = Take(q, 10, XAL_FIRST_PIECE);
    EXPECT_EQ(p.define, d2);
    EXPECT_EQ(p.bytes, "two");
    EXPECT_EQ(XALStmtFetch(q, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    XALHandleFree(q, XAL_HTYPE_STMT);
}

// An array execute asks for a data-at-execution bind's value once per row:
// each row's value starts at its first piece and may take the bind's whole
// size.
TEST_P(XalPiece, BindInPiecesForEachRowOfAnArrayExecute) {
    XALBind *bind = nullptr;
    XALStmt *st = InsertInPieces("body text", ":body", 10, {&bind});
    ASSERT_NE(st, nullptr) << Error();
    // Row 1 in one piece of the whole size, row 2 in two, row 3 in one.
    const std::vector<std::vector<std::string>> rows = {{"0123456789"}, {"abcde", "fghij"}, {"xyz"}};
    sword rc = XALStmtExecute(svc, st, err, 3, 0, nullptr, nullptr, 0);
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t k = 0; k < rows[row].size(); ++k) {
            SCOPED_TRACE("row " + std::to_string(row) + " piece " + std::to_string(k));
            ASSERT_EQ(rc, XAL_NEED_DATA) << Error();
            const Awaited a = Info(st);
            EXPECT_EQ(a.h, bind);
            EXPECT_EQ(a.piece, k == 0 ? XAL_FIRST_PIECE : XAL_NEXT_PIECE);
            const ub1 mine = k + 1 == rows[row].size() ? XAL_LAST_PIECE : k == 0 ? XAL_FIRST_PIECE : XAL_NEXT_PIECE;
            ASSERT_EQ(Put(a.h, rows[row][k], mine), 0) << Error();
            rc = XALStmtExecute(svc, st, err, 3, 0, nullptr, nullptr, 0);
        }
    }
    EXPECT_EQ(rc, 0) << Error();
    EXPECT_EQ(Rows("select body from " + table + " order by body"), "0123456789;abcdefghij;xyz");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A row of an array execute in pieces that the server refuses, the first
// or a later one: the execute fails with that row's SQLSTATE (here a
// duplicate key), and the rows before it stay stored.
TEST_P(XalPiece, ArrayExecuteInPiecesFailsWithTheFailingRowsState) {
    XALBind *bind = nullptr;
    XALStmt *st = InsertInPieces("body text unique", ":body", 10, {&bind});
    ASSERT_NE(st, nullptr) << Error();
    for (const int failing : {0, 2}) {
        SCOPED_TRACE("row " + std::to_string(failing));
        Admin("delete from " + table);
        if (failing == 0) Admin("insert into " + table + " values ('v0')");
        sword rc = XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, 0);
        for (int row = 0; row < 4 && rc == XAL_NEED_DATA; ++row) {
            const std::string value = "v" + std::to_string(row == failing && failing > 0 ? 0 : row);
            ASSERT_EQ(Put(Info(st).h, value, XAL_LAST_PIECE), 0) << Error();
            rc = XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, 0);
        }
        EXPECT_EQ(rc, XAL_ERROR);
        XalText state[6] = {0};
        sb4 code = 0;
        ASSERT_EQ(XALErrorGet(err, 1, state, &code, nullptr, 0, XAL_HTYPE_ERROR), 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(state), "23000") << Error();
        EXPECT_NE(Error().find("duplicate key"), std::string::npos) << Error();
        EXPECT_EQ(Rows("select body from " + table + " order by body"), failing == 0 ? "v0" : "v0;v1");
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A piece whose indicator is -1 makes the value NULL and ends it, whatever
// its length and piece code; the rows around it keep their values.
TEST_P(XalPiece, BindPieceWithIndicatorMinusOneStoresNull) {
    XALBind *bind = nullptr;
    XALStmt *st = InsertInPieces("n serial, body text", "default, :body", 10, {&bind});
    ASSERT_NE(st, nullptr) << Error();
    struct Row {
        const char *bytes;
        ub1 piece;
        sb2 ind;
    } rows[] = {{"abc", XAL_LAST_PIECE, 0}, {"", XAL_LAST_PIECE, -1}, {"", XAL_FIRST_PIECE, -1}, {"xyz", XAL_ONE_PIECE, -1}};
    sword rc = XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.bytes);
        ASSERT_EQ(rc, XAL_NEED_DATA) << Error();
        const Awaited a = Info(st);
        EXPECT_EQ(a.h, bind);
        EXPECT_EQ(a.piece, XAL_FIRST_PIECE);
        ub4 len = static_cast<ub4>(strlen(r.bytes));
        ub2 rcode = 9;
        ASSERT_EQ(XALStmtSetPieceInfo(a.h, XAL_HTYPE_BIND, err, r.bytes, &len, r.piece, &r.ind, &rcode), 0)
            << Error();
        rc = XALStmtExecute(svc, st, err, 4, 0, nullptr, nullptr, 0);
    }
    EXPECT_EQ(rc, 0) << Error();
    EXPECT_EQ(Rows("select coalesce(body, '<null>') from " + table + " order by n"), "abc;<null>;<null>;<null>");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A piece with indicator -1 after earlier pieces of the same value: the
// value is NULL (the earlier bytes dropped), or the call is refused with
// its reason; never a failure that says nothing.
TEST_P(XalPiece, BindNullPieceAfterEarlierPieces) {
    XALBind *bind = nullptr;
    XALStmt *st = InsertInPieces("n serial, body text", "default, :body", 10, {&bind});
    ASSERT_NE(st, nullptr) << Error();
    sword rc = XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0);
    ASSERT_EQ(rc, XAL_NEED_DATA) << Error();
    Awaited a = Info(st);
    ub4 len = 2;
    ub2 rcode = 9;
    sb2 ind = 0;
    ASSERT_EQ(XALStmtSetPieceInfo(a.h, XAL_HTYPE_BIND, err, "ab", &len, XAL_FIRST_PIECE, &ind, &rcode), 0) << Error();
    rc = XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0);
    ASSERT_EQ(rc, XAL_NEED_DATA) << Error();
    a = Info(st);
    ind = -1;
    len = 0;
    rc = XALStmtSetPieceInfo(a.h, XAL_HTYPE_BIND, err, "", &len, XAL_NEXT_PIECE, &ind, &rcode);
    if (rc == 0) {
        rc = XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0);
        EXPECT_EQ(rc, 0) << Error();
        EXPECT_EQ(Rows("select coalesce(body, '<null>') from " + table + " order by n"), "<null>");
    } else {
        EXPECT_FALSE(Error().empty());
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A piece of a define of fixed size comes whole: a buffer smaller than the
// type is refused before anything is written, and one large enough gets
// the value alone.
TEST_P(XalPiece, DefinePieceOfAFixedSizeTypeComesWhole) {
    XALStmt *st = Prepared("select 1234567::float8, 42::int4");
    ASSERT_NE(st, nullptr);
    double dbl = 0;
    int num = 0;
    XALDefine *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d1, err, 1, &dbl, 8, SQLT_FLT, nullptr, nullptr, nullptr, XAL_DYNAMIC_FETCH), 0);
    ASSERT_EQ(XALDefineByPos(st, &d2, err, 2, &num, 4, SQLT_INT, nullptr, nullptr, nullptr, XAL_DYNAMIC_FETCH), 0);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    struct Case {
        XALDefine *define;
        ub4 width;
    };
    const Case cases[] = {{d1, 8}, {d2, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        // Exactly the bytes given, so that a write past them is caught.
        char *small = static_cast<char *>(malloc(c.width - 1));
        ASSERT_NE(small, nullptr);
        ub4 len = c.width - 1;
        sb2 ind = 7;
        ub2 rcode = 0;
        EXPECT_EQ(XALStmtSetPieceInfo(c.define, XAL_HTYPE_DEFINE, err, small, &len, XAL_FIRST_PIECE, &ind, &rcode),
                  XAL_ERROR);
        EXPECT_EQ(ErrorCode(), 24307) << Error();
        free(small);
        unsigned char buf[16];
        memset(buf, '#', sizeof buf);
        len = sizeof buf;
        ASSERT_EQ(XALStmtSetPieceInfo(c.define, XAL_HTYPE_DEFINE, err, buf, &len, XAL_FIRST_PIECE, &ind, &rcode), 0)
            << Error();
        EXPECT_EQ(len, c.width);
        EXPECT_EQ(ind, static_cast<sb2>(c.width));
        EXPECT_EQ(buf[c.width], '#');
        if (c.width == 8) {
            double v = 0;
            memcpy(&v, buf, sizeof v);
            EXPECT_EQ(v, 1234567.0);
        } else {
            int v = 0;
            memcpy(&v, buf, sizeof v);
            EXPECT_EQ(v, 42);
        }
        const sword next = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
        EXPECT_EQ(next, c.width == 8 ? XAL_NEED_DATA : XAL_SUCCESS) << Error();
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A text piece longer than an indicator can tell has the indicator -2; the
// length is in *alenp, and the next piece goes on where it stopped.
TEST_P(XalPiece, DefinePieceOverA16BitLength) {
    XALStmt *st = Prepared("select repeat('z', 40000) || repeat('w', 10000)");
    ASSERT_NE(st, nullptr);
    char unused[16];
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d, err, 1, unused, 60000, SQLT_CHR, nullptr, nullptr, nullptr, XAL_DYNAMIC_FETCH),
              0);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    std::vector<char> buf(40001, '#');
    ub4 len = 40000;
    sb2 ind = 0;
    ub2 rcode = 0;
    ASSERT_EQ(XALStmtSetPieceInfo(d, XAL_HTYPE_DEFINE, err, buf.data(), &len, XAL_FIRST_PIECE, &ind, &rcode), 0)
        << Error();
    EXPECT_EQ(len, 40000u);
    EXPECT_EQ(ind, -2);
    EXPECT_EQ(std::string(buf.data(), len), std::string(40000, 'z'));
    EXPECT_EQ(buf[40000], '#');
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    std::fill(buf.begin(), buf.end(), '#');
    len = 40000;
    ASSERT_EQ(XALStmtSetPieceInfo(d, XAL_HTYPE_DEFINE, err, buf.data(), &len, XAL_NEXT_PIECE, &ind, &rcode), 0)
        << Error();
    EXPECT_EQ(len, 10000u);
    EXPECT_EQ(ind, 10000);
    EXPECT_EQ(std::string(buf.data(), len), std::string(10000, 'w'));
    EXPECT_EQ(buf[10000], '#');
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// One thread executes and fetches a query with a define read in pieces
// while another asks for the piece info and takes pieces of the same
// statement: each piece call waits for the statement, so neither reads the
// piecewise state while the other changes it. Which piece each one gets is
// the application's affair; every call gives a result of its own.
TEST_P(XalPiece, PieceCallsFromAnotherThreadWaitForTheStatement) {
    int id = 0;
    XALStmt *st = IdAndBodyInPieces("select g, repeat('x', 25 * g) from generate_series(1, 8) g", &id);
    ASSERT_NE(st, nullptr) << Error();
    XALError *err2 = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr), 0);

    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread fetcher([&] {
        for (int round = 0; round < 40; round++) {
            if (XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0) != XAL_SUCCESS) odd++;
            for (int i = 0; i < 200; i++) {
                const sword rc = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
                if (rc == XAL_NO_DATA) break;
                if (rc != XAL_SUCCESS && rc != XAL_NEED_DATA) odd++;
            }
        }
        done = true;
    });
    while (!done) {
        void *h = nullptr;
        ub4 type = 0;
        ub1 inout = 0, piece = 0;
        if (XALStmtGetPieceInfo(st, err2, &h, &type, &inout, nullptr, nullptr, &piece) != XAL_SUCCESS) continue;
        if (type != XAL_HTYPE_DEFINE) {
            odd++;
            continue;
        }
        char buf[16];
        ub4 len = sizeof buf;
        sb2 ind = 0;
        ub2 rcode = 0;
        const sword rc = XALStmtSetPieceInfo(h, type, err2, buf, &len, XAL_NEXT_PIECE, &ind, &rcode);
        if (rc != XAL_SUCCESS && rc != XAL_ERROR) odd++;
    }
    fetcher.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    XALHandleFree(st, XAL_HTYPE_STMT);
    XALHandleFree(err2, XAL_HTYPE_ERROR);
}

// A piece call on a define made while a re-prepare on another thread frees
// the defines either comes first or finds the define gone (invalid handle);
// it never reads a freed define.
TEST_P(XalPiece, SetPieceInfoFromAnotherThreadDuringARePrepare) {
    for (int round = 0; round < 3; round++) {
        XALStmt *st = Prepared("select pg_sleep(0.3)::text");
        ASSERT_NE(st, nullptr);
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, 1, unused_, sizeof unused_, SQLT_CHR, nullptr, nullptr, nullptr,
                                 XAL_DYNAMIC_FETCH),
                  0);
        char buf[16];
        ub4 len = sizeof buf;
        sb2 ind = 0;
        ub2 rcode = 0;
        sword rc = XAL_SUCCESS;
        DuringARePrepareOnAnotherThread(st, [&] {
            rc = XALStmtSetPieceInfo(d, XAL_HTYPE_DEFINE, err, buf, &len, XAL_FIRST_PIECE, &ind, &rcode);
        });
        // Coming first, it finds no piece waiting.
        EXPECT_TRUE(rc == XAL_ERROR || rc == XAL_INVALID_HANDLE) << rc;
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// A bytea value longer than one engine read, taken in pieces as bytes and
// as its hexadecimal text: every byte comes once and in order, whatever
// the piece's size against the value and the engine's runs.
TEST_P(XalPiece, ByteaDefineInPiecesDeliversEveryByteOnce) {
    constexpr int kBytes = 20000;
    // The straight road takes the server for one older than 4.1, which
    // sends bytea in its escaped form.
    if (!Front()) {
        ASSERT_EQ(Run("set bytea_output = escape"), 0) << Error();
    }
    const std::string pattern_sql =
        "select decode(string_agg(lpad(to_hex((g * 7 + g / 256) % 256), 2, '0'), '' order by g), 'hex')"
        " from generate_series(0, " + std::to_string(kBytes - 1) + ") g";
    std::string bytes(kBytes, '\0');
    std::string hex;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < kBytes; ++i) {
        const auto b = static_cast<unsigned char>((i * 7 + i / 256) % 256);
        bytes[i] = static_cast<char>(b);
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    struct Case {
        const char *name;
        ub2 dty;
        ub4 piece;
    };
    const Case cases[] = {{"bin", SQLT_BIN, 3000},  {"bin", SQLT_BIN, 10000}, {"long bin", SQLT_LBI, 3000},
                          {"long bin", SQLT_LBI, 10000}, {"text", SQLT_CHR, 3000}, {"text", SQLT_CHR, 10000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(c.piece));
        XALStmt *st = Prepared(pattern_sql);
        ASSERT_NE(st, nullptr);
        char unused[16];
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, 1, unused, 2 * kBytes + 1, c.dty, nullptr, nullptr, nullptr,
                                 XAL_DYNAMIC_FETCH),
                  0)
            << Error();
        ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
        std::string all;
        sword rc = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
        std::vector<char> buf(c.piece + 1);
        for (int i = 0; i < 50 && rc == XAL_NEED_DATA; ++i) {
            std::fill(buf.begin(), buf.end(), '#');
            ub4 len = c.piece;
            sb2 ind = 0;
            ub2 rcode = 0;
            ASSERT_EQ(XALStmtSetPieceInfo(d, XAL_HTYPE_DEFINE, err, buf.data(), &len, XAL_NEXT_PIECE, &ind, &rcode),
                      0)
                << Error();
            ASSERT_LE(len, c.piece);
            EXPECT_EQ(buf[len], '#');
            all.append(buf.data(), len);
            rc = XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0);
        }
        EXPECT_EQ(rc, 0) << Error();
        if (c.dty == SQLT_CHR) {
            // The server's own hex text may carry its "\x" mark.
            if (all.rfind("\\x", 0) == 0) all.erase(0, 2);
            EXPECT_EQ(all.size(), hex.size());
            EXPECT_TRUE(all == hex) << "the hex text is not the value's, once and in order";
        } else {
            EXPECT_EQ(all.size(), bytes.size());
            EXPECT_TRUE(all == bytes) << "the bytes are not the value's, once and in order";
        }
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// An execute while a piecewise fetch waits for a piece starts the fetch
// afresh: the next fetch reads the first row again, writes every define and
// hands out its piecewise value from the start.
TEST_P(XalPiece, ReExecuteDuringAPiecewiseFetchStartsAfresh) {
    int id = 0;
    XALStmt *st = IdAndBodyInPieces("values (7, repeat('a', 10) || repeat('b', 15)), (8, 'second')", &id);
    ASSERT_NE(st, nullptr) << Error();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
        void *h = nullptr;
        ub4 type = 0;
        ub1 inout = 0, piece = 0;
        EXPECT_EQ(XALStmtGetPieceInfo(st, err, &h, &type, &inout, nullptr, nullptr, &piece), XAL_ERROR)
            << "no piece is awaited after an execute";
        EXPECT_EQ(ErrorCode(), 24305);
        id = 0;
        ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
        EXPECT_EQ(id, 7);
        // The first round leaves the value half read.
        EXPECT_EQ(Take(st, 10, XAL_FIRST_PIECE).bytes, std::string(10, 'a'));
    }
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    EXPECT_EQ(Take(st, 100, XAL_NEXT_PIECE).bytes, std::string(15, 'b'));
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
    EXPECT_EQ(id, 8);
    EXPECT_EQ(Take(st, 100, XAL_FIRST_PIECE).bytes, "second");
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
    XALHandleFree(st, XAL_HTYPE_STMT);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalPiece, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

// An insert whose session goes through a relay that cuts its connection at
// a chosen byte of the exchange that runs it (each cut costs a logon).
class XalPieceLoss : public XalPiece {
protected:
    void SetUp() override {
        XalPiece::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Run("create table " + table + " (id int, body text)"), 0) << Error();
        proxy_ = std::make_unique<FaultProxy>("127.0.0.1", Port());
        ASSERT_TRUE(proxy_->ok()) << proxy_->why();
    }
    void TearDown() override {
        proxy_.reset();
        XalPiece::TearDown();
    }
    struct Outcome {
        sword rc = XAL_SUCCESS;
        std::string state, text;
        bool io = false;
        int64_t server_bytes = 0, client_bytes = 0;  // of the execute that runs the statement
    };
    // The insert of "aaabbbbcc" on a new session through the relay: in three
    // pieces or bound whole, in autocommit or in a transaction (committed
    // when the execute succeeds), the connection cut after `cut` bytes of
    // `side` of the execute that runs it (-1: not cut).
    Outcome Insert(bool in_pieces, bool transaction, int64_t cut, FaultProxy::Side side) {
        Outcome o;
        const std::string target = "127.0.0.1:" + std::to_string(proxy_->port()) + "/" + env_.db;
        XALSvcCtx *s = nullptr;
        EXPECT_EQ(XALLogon(env, err, &s, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT(target), 0), 0)
            << Error();
        if (!s) return o;
        XALStmt *st = Prepared("insert into " + table + " values (1, :body)", s);
        XALBind *b = nullptr;
        char whole[10] = "aaabbbbcc";
        EXPECT_EQ(XALBindByPos(st, &b, err, 1, in_pieces ? unused_ : whole, in_pieces ? 20 : 9, SQLT_CHR, nullptr,
                               nullptr, nullptr, 0, nullptr, in_pieces ? XAL_DATA_AT_EXEC : XAL_DEFAULT),
                  0);
        if (transaction) {
            EXPECT_EQ(XALTransStart(s, err, 0, 0), 0) << Error();
        }
        const std::vector<std::string> pieces = {"aaa", "bbbb", "cc"};
        for (size_t i = 0; in_pieces && i < pieces.size(); i++) {
            EXPECT_EQ(XALStmtExecute(s, st, err, 1, 0, nullptr, nullptr, 0), XAL_NEED_DATA) << Error();
            const ub1 piece = i + 1 == pieces.size() ? XAL_LAST_PIECE : i == 0 ? XAL_FIRST_PIECE : XAL_NEXT_PIECE;
            EXPECT_EQ(Put(b, pieces[i], piece), 0) << Error();
        }
        const FaultProxy::Traffic before = proxy_->traffic();
        if (cut >= 0) proxy_->CutFromNow(cut, side);
        o.rc = XALStmtExecute(s, st, err, 1, 0, nullptr, nullptr, 0);
        const FaultProxy::Traffic after = proxy_->traffic();
        o.server_bytes = after.server_bytes - before.server_bytes;
        o.client_bytes = after.client_bytes - before.client_bytes;
        if (o.rc != XAL_SUCCESS) {
            XalText state[6] = {0};
            XalText msg[1024] = {0};
            sb4 code = 0;
            XALErrorGet(err, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
            o.state = reinterpret_cast<const char *>(state);
            o.text = reinterpret_cast<const char *>(msg);
            o.io = isIOError(err) == 1;
        } else if (transaction) {
            o.rc = XALTransCommit(s, err, 0);
        }
        XALHandleFree(st, XAL_HTYPE_STMT);
        XALLogoff(s, err);
        XALHandleFree(s, XAL_HTYPE_SVCCTX);
        return o;
    }
    // Cuts the exchange that runs the insert after each byte of the answer
    // and after a sample of the request's bytes (its first and last among
    // them): what the execute reports must be what the server stored. A success stored
    // the row. A failure is an I/O error of class 08 that, in autocommit,
    // says whether the statement ran is not known (the row may well be
    // stored); inside a transaction, that its work is rolled back (nothing
    // stored). `lost_before_run`: a failure may also say only that the
    // connection was lost, when nothing was stored (the statement's own
    // server prepare was cut).
    void CheckCuts(bool in_pieces, bool transaction, bool lost_before_run) {
        Admin("delete from " + table);
        const Outcome whole = Insert(in_pieces, transaction, -1, FaultProxy::Side::Server);
        ASSERT_EQ(whole.rc, XAL_SUCCESS) << whole.text;
        ASSERT_EQ(Rows("select body from " + table), "aaabbbbcc");
        ASSERT_GT(whole.server_bytes, 0);
        ASSERT_GT(whole.client_bytes, 0);
        const std::string plain = "Not connected to OmbrixDB: the connection was lost";
        std::vector<std::string> wrong;
        for (const FaultProxy::Side side : {FaultProxy::Side::Server, FaultProxy::Side::Client}) {
            const bool server = side == FaultProxy::Side::Server;
            const int64_t bytes = server ? whole.server_bytes : whole.client_bytes;
            const int64_t step = server ? 1 : std::max<int64_t>(1, bytes / 12);
            std::vector<int64_t> cuts;
            for (int64_t cut = 0; cut < bytes; cut += step) cuts.push_back(cut);
            if (cuts.back() != bytes - 1) cuts.push_back(bytes - 1);
            for (const int64_t cut : cuts) {
                Admin("delete from " + table);
                const Outcome o = Insert(in_pieces, transaction, cut, side);
                const std::string stored = Rows("select count(*) from " + table);
                bool right = o.rc == XAL_SUCCESS;
                if (right) {
                    right = stored == "1";
                } else if (o.rc == XAL_ERROR && o.io && o.state == "08S01") {
                    const std::string said = transaction ? "whose work is rolled back" : "whether it ran is not known";
                    right = (o.text.find(said) != std::string::npos && (stored == "0" || !transaction)) ||
                            (lost_before_run && o.text == plain && stored == "0");
                }
                if (!right)
                    wrong.push_back(std::string("cut after ") + std::to_string(cut) + " bytes of the " +
                                    (server ? "answer" : "request") + ": rc " + std::to_string(o.rc) + " [" +
                                    o.state + "] " + o.text + ", stored " + stored);
            }
        }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " cuts reported wrongly:\n" << ::testing::PrintToString(wrong);
    }
    std::unique_ptr<FaultProxy> proxy_;
};

// The last piece given in autocommit: the execute that follows runs the
// statement, and a loss before the server confirms it leaves unknown
// whether the row is stored, which the record says.
TEST_P(XalPieceLoss, InAutocommitALossAfterTheLastPieceSaysWhetherTheStatementRanIsNotKnown) {
    CheckCuts(true, false, false);
}

// The same inside a transaction: the transaction's work is rolled back.
TEST_P(XalPieceLoss, InATransactionALossAfterTheLastPieceSaysItsWorkIsRolledBack) {
    CheckCuts(true, true, false);
}

// A value bound whole: the execute prepares the statement on the server and
// runs it; a loss once the run went out says as much as with pieces.
TEST_P(XalPieceLoss, AValueBoundWholeSaysTheSame) {
    CheckCuts(false, false, true);
    CheckCuts(false, true, true);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalPieceLoss, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
