// Large-object values supplied at execution, through the server front (so
// the BLOB and CLOB columns show the server's own type ids): values written
// by input callbacks in pieces, read back by an output callback, stored
// from new, rewritten and bind-owned locators, and every failure leaving
// neither a new object nor an open transaction behind. Contents are read
// by a second session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "statement/prepare.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

constexpr char kPattern[] = "0123456789abcdef";

// The first n bytes of the repeated pattern.
std::string Pattern(size_t n, size_t from = 0) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; i++) s += kPattern[(from + i) % 16];
    return s;
}

// What an input callback answers, call by call: the piece code, the bytes
// and the callback's return value.
struct Step {
    ub1 piece;
    std::string bytes;
    sb4 answer = XAL_CONTINUE;
    ub4 len = UINT32_MAX;  // the length reported when not the bytes' own
};

struct InScript {
    std::vector<std::vector<Step>> perIter;  // one script per iteration
    std::vector<size_t> next;
    std::vector<ub4> iters;                  // the iteration of each call
    std::vector<ub1> piecesSeen;             // the piece code each call was given
    const XALLobLocator *watch = nullptr;    // a locator whose id each call records
    std::vector<ub4> idsSeen;
};

sb4 InCallback(void *ctx, XALBind *, ub4 iter, ub4 index, void **bufpp, ub4 *alenp, ub1 *piecep, void **indpp) {
    auto *s = static_cast<InScript *>(ctx);
    s->iters.push_back(iter);
    s->piecesSeen.push_back(*piecep);
    if (s->watch) s->idsSeen.push_back(s->watch->loid);
    EXPECT_EQ(index, 0u);
    const std::vector<Step> &script = s->perIter.at(iter < s->perIter.size() ? iter : 0);
    if (s->next.size() <= iter) s->next.resize(iter + 1, 0);
    const Step &step = script.at(s->next[iter]++);
    *bufpp = const_cast<char *>(step.bytes.data());
    *alenp = step.len == UINT32_MAX ? static_cast<ub4>(step.bytes.size()) : step.len;
    *piecep = step.piece;
    *indpp = nullptr;
    return step.answer;
}

// An output callback lending a buffer of `room` bytes each call; it keeps
// what the previous call's read left in the buffer and its count.
struct OutSink {
    ub4 room = 100;
    char buf[100] = {0};
    ub4 len = 0;
    int calls = 0;
    std::vector<ub4> counts;
    std::string got;
    void TakeLast() {
        counts.push_back(len);
        got.append(buf, len);
    }
};

sb4 OutCallback(void *ctx, XALBind *, ub4, ub4 index, void **bufpp, ub4 **alenpp, ub1 *, void **indpp,
                ub2 **rcodepp) {
    auto *s = static_cast<OutSink *>(ctx);
    EXPECT_EQ(index, 0u);
    if (s->calls++ > 0) s->TakeLast();
    s->len = s->room;
    *bufpp = s->buf;
    *alenpp = &s->len;
    *indpp = nullptr;
    *rcodepp = nullptr;
    return XAL_CONTINUE;
}

enum class Locator { None, Fresh, HoldingId };
enum class Pieces { One, FirstNextNextLast, OverASlice };

struct StoreCase {
    std::string name;
    ub2 dty;
    Locator locator;
    Pieces pieces;
};

std::vector<Step> PiecesOf(Pieces p, size_t *total) {
    switch (p) {
        case Pieces::One: *total = 37; return {{XAL_ONE_PIECE, Pattern(37)}};
        case Pieces::FirstNextNextLast:
            *total = 5 + 7 + 3 + 11;
            return {{XAL_FIRST_PIECE, Pattern(5)},
                    {XAL_NEXT_PIECE, Pattern(7, 5)},
                    {XAL_NEXT_PIECE, Pattern(3, 12)},
                    {XAL_LAST_PIECE, Pattern(11, 15)}};
        case Pieces::OverASlice:
        default: *total = 16 * 1024 * 1024 + 5; return {{XAL_ONE_PIECE, Pattern(*total)}};
    }
}

bool IsCharacter(ub2 dty) { return dty == SQLT_LNG || dty == SQLT_CLOB; }

class XalLobBind : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(Run("create table " + table + " (id int primary key, c clob, b blob)"), 0) << Error();
    }
    void TearDown() override {
        for (XALLobLocator *l : locators_) XALDescriptorFree(l, XAL_DTYPE_LOB);
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        XalServerTest::TearDown();
    }
    XALLobLocator *NewLocator() {
        XALLobLocator *l = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&l), XAL_DTYPE_LOB, 0, nullptr), 0);
        locators_.push_back(l);
        return l;
    }
    static const char *Column(ub2 dty) { return IsCharacter(dty) ? "c" : "b"; }

    // "insert into <table> (id, <column>) values (<id>, :1)" with the LOB
    // bound at execution: to the locators `locs` (one per iteration, none:
    // no variable), with the callbacks given.
    XALBind *Prepare(ub2 dty, const std::string &id, XALLobLocator **locs, InScript *in, OutSink *out = nullptr) {
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, " + Column(dty) + ") values (" + id + ", :1)");
        XALBind *b = nullptr;
        EXPECT_EQ(XALBindByPos(st_, &b, err, 1, locs, locs ? sizeof(XALLobLocator *) : 0, dty, nullptr, nullptr,
                               nullptr, 0, nullptr, XAL_DATA_AT_EXEC),
                  0)
            << Error();
        EXPECT_EQ(XALBindDynamic(b, err, in, in ? InCallback : nullptr, out, out ? OutCallback : nullptr), 0)
            << Error();
        return b;
    }
    sword Execute(ub4 iters = 1) { return XALStmtExecute(svc, st_, err, iters, 0, nullptr, nullptr, 0); }

    // length|whether the content is the pattern's first n bytes, as a
    // second session reads the row's object.
    std::string Stored(ub2 dty, int id, size_t n) {
        const std::string col = Column(dty);
        return Rows("select length(lo_get(" + col + ")), md5(lo_get(" + col + ")) = md5(substr(repeat('" +
                    kPattern + "', " + std::to_string(n / 16 + 1) + "), 1, " + std::to_string(n) + ")) from " +
                    table + " where id = " + std::to_string(id));
    }
    std::string Expected(size_t n) { return std::to_string(n) + "|t"; }
    std::string ObjectExists(ub4 loid) {
        return Rows("select count(*) from pg_largeobject_metadata where oid = " + std::to_string(loid));
    }
    // The session's transaction state as the server sees it.
    std::string ServerState() {
        return Rows("select state from pg_stat_activity where pid = " +
                    std::to_string(svc->pSession->hdbc->be_pid));
    }
    std::string Count() { return Rows("select count(*) from " + table); }
    // Objects of this user holding exactly this text (other tests run at the
    // same time: a value of the test's own tells its objects apart).
    std::string ObjectsHolding(const std::string &text) {
        return Rows("select count(*) from pg_largeobject_metadata where lomowner = (select oid from pg_roles where "
                    "rolname = current_user) and lo_get(oid) = convert_to('" + text + "', 'UTF8')");
    }

    XALStmt *st_ = nullptr;
    std::vector<XALLobLocator *> locators_;
};

}  // namespace

// ---------------------------------------------------------------------------
// What is stored, by type, locator and pieces.

namespace {

std::vector<StoreCase> StoreCases() {
    std::vector<StoreCase> out;
    static const struct {
        const char *name;
        ub2 dty;
    } types[] = {{"Lng", SQLT_LNG}, {"Clob", SQLT_CLOB}, {"Lbi", SQLT_LBI}, {"Blob", SQLT_BLOB}};
    static const struct {
        const char *name;
        Locator l;
    } locs[] = {{"NoVariable", Locator::None}, {"NewLocator", Locator::Fresh}, {"LocatorWithId", Locator::HoldingId}};
    static const struct {
        const char *name;
        Pieces p;
    } pieces[] = {{"OnePiece", Pieces::One}, {"FirstNextNextLast", Pieces::FirstNextNextLast}};
    for (const auto &t : types)
        for (const auto &l : locs)
            for (const auto &p : pieces)
                out.push_back({std::string(t.name) + "_" + l.name + "_" + p.name, t.dty, l.l, p.p});
    return out;
}

class XalLobBindFront : public XalLobBind {
protected:
    // Stores case c into row `id` (and, for a locator holding an id, first
    // a longer value into row id + 1 through the same locator).
    void Store(const StoreCase &c, int id) {
        SCOPED_TRACE(c.name);
        XALLobLocator *loc = c.locator == Locator::None ? nullptr : NewLocator();
        XALLobLocator *locs[1] = {loc};
        InScript in;
        size_t total = 0;
        if (c.locator == Locator::HoldingId) {
            // An earlier execute gave the locator its object, with a longer
            // value: the rewrite leaves no stale tail.
            in.perIter = {{{XAL_ONE_PIECE, std::string(64 * 1024, 'x')}}};
            Prepare(c.dty, std::to_string(id + 1), locs, &in);
            ASSERT_EQ(Execute(), 0) << Error();
            ASSERT_NE(loc->loid, 0u);
        }
        const ub4 old = loc ? loc->loid : 0;
        in = InScript{};
        in.perIter = {PiecesOf(c.pieces, &total)};
        Prepare(c.dty, std::to_string(id), c.locator == Locator::None ? nullptr : locs, &in);
        ASSERT_EQ(Execute(), 0) << Error();

        EXPECT_EQ(in.next.at(0), in.perIter[0].size()) << "every piece was asked for";
        EXPECT_EQ(in.piecesSeen.front(), XAL_FIRST_PIECE);
        for (size_t i = 1; i < in.piecesSeen.size(); i++) EXPECT_EQ(in.piecesSeen[i], XAL_NEXT_PIECE);
        EXPECT_EQ(Stored(c.dty, id, total), Expected(total));
        if (c.locator == Locator::HoldingId) {
            EXPECT_EQ(loc->loid, old) << "the locator's own object is rewritten";
            EXPECT_EQ(Stored(c.dty, id + 1, total), Expected(total)) << "the earlier row names the same object";
        }
        if (loc) {
            EXPECT_EQ(Rows("select " + std::string(Column(c.dty)) + "::oid from " + table +
                           " where id = " + std::to_string(id)),
                      std::to_string(loc->loid));
        }
        EXPECT_EQ(ServerState(), "idle") << "the bind's transaction was committed";
    }

    // The table holds row 2 alone, so that an array insert of rows 1 to 3
    // meets a duplicate key at its second row; locs: a new locator for each
    // row when `variable`, none otherwise.
    void OnlyRowTwo(bool variable, XALLobLocator *(&locs)[3]) {
        Admin("delete from " + table);
        Admin("insert into " + table + " (id) values (2)");
        for (auto &l : locs) l = variable ? NewLocator() : nullptr;
    }
    // "insert into <table> (id, b) values (:1, :2)" for three rows: ids 1, 2
    // and 3, and the objects supplied at execution, values[k] for row k + 1,
    // into the locators `locs` (none: no variable). Then the application's
    // transaction begins, on a server that keeps it after a failed
    // statement (statement savepoints).
    void PrepareArrayInsertInTheApplicationsTransaction(XALLobLocator **locs, const std::vector<std::string> &values,
                                                        InScript *in) {
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b) values (:1, :2)");
        XALBind *b1 = nullptr, *b2 = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b1, err, 1, ids_, sizeof ids_[0], SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               XAL_DEFAULT),
                  0)
            << Error();
        ASSERT_EQ(XALBindByPos(st_, &b2, err, 2, locs, locs ? sizeof(XALLobLocator *) : 0, SQLT_BLOB, nullptr, nullptr,
                               nullptr, 0, nullptr, XAL_DATA_AT_EXEC),
                  0)
            << Error();
        for (const std::string &v : values) in->perIter.push_back({{XAL_ONE_PIECE, v}});
        ASSERT_EQ(XALBindDynamic(b2, err, in, InCallback, nullptr, nullptr), 0) << Error();
        ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
        svc->pSession->hdbc->connInfo.rollbackLevel = 1;
    }
    // "insert into <table> (id, b, note) values (nextval('<table>_s'), :1,
    // :2)" for two rows, both values supplied at execution: b by the input
    // callback from `in` into the locators `locs` (row 1 the pattern's 30
    // bytes, row 2 its 40), note in pieces through *note.
    void PrepareTwoRowPiecewiseInsert(XALLobLocator **locs, InScript *in, XALBind **note) {
        in->perIter = {{{XAL_ONE_PIECE, Pattern(30)}}, {{XAL_ONE_PIECE, Pattern(40)}}};
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b, note) values (nextval('" + table + "_s'), :1, :2)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        ASSERT_EQ(XALBindDynamic(b, err, in, InCallback, nullptr, nullptr), 0) << Error();
        ASSERT_EQ(XALBindByPos(st_, note, err, 2, noteRows_, sizeof noteRows_[0], SQLT_CHR, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
    }
    // Commits the application's transaction and ends statement savepoints.
    void CommitTheApplicationsTransaction() {
        EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        svc->pSession->hdbc->connInfo.rollbackLevel = 0;
    }

    int ids_[3] = {1, 2, 3};
    char noteRows_[2][16];  // never read: the note comes in pieces
};

}  // namespace

TEST_P(XalLobBindFront, ValueStoredByTypeLocatorAndPieces) {
    int id = 1;
    for (const StoreCase &c : StoreCases()) {
        Store(c, id);
        id += 2;
    }
}

TEST_P(XalLobBindFront, ValueOverOneSliceIsStoredWhole) {
    Store({"Clob_NewLocator_OverASlice", SQLT_CLOB, Locator::Fresh, Pieces::OverASlice}, 1);
    Store({"Blob_NoVariable_OverASlice", SQLT_BLOB, Locator::None, Pieces::OverASlice}, 3);
}

// ---------------------------------------------------------------------------
// Reading back, arrays, transactions.

TEST_P(XalLobBindFront, OutputCallbackGetsTheValueInBufferSizedPieces) {
    XALLobLocator *loc = NewLocator();
    XALLobLocator *locs[1] = {loc};
    InScript in;
    in.perIter = {{{XAL_ONE_PIECE, Pattern(250)}}};
    OutSink out;
    Prepare(SQLT_BLOB, "1", locs, &in, &out);
    ASSERT_EQ(Execute(), 0) << Error();
    out.TakeLast();  // the last read lands after the last call
    EXPECT_EQ(out.calls, 3);
    EXPECT_EQ(out.counts, (std::vector<ub4>{100, 100, 50}));
    EXPECT_EQ(out.got, Pattern(250));
    // The last read wrote its 50 bytes only: the buffer's rest still holds
    // the piece before.
    EXPECT_EQ(std::string(out.buf + 50, 50), Pattern(50, 150));
    EXPECT_EQ(Stored(SQLT_BLOB, 1, 250), Expected(250));
}

namespace {

// Input and output callbacks that try to free the locator the execute is
// serving, then give the value (the pattern's first 20 bytes) and take it
// back as OutCallback does.
struct FreeingCallbacks {
    XALLobLocator *loc = nullptr;
    sword inFree = 99;
    sword outFree = 99;
    std::string value = Pattern(20);
    OutSink out;
};

sb4 FreeingIn(void *ctx, XALBind *, ub4, ub4, void **bufpp, ub4 *alenp, ub1 *piecep, void **indpp) {
    auto *f = static_cast<FreeingCallbacks *>(ctx);
    f->inFree = XALDescriptorFree(f->loc, XAL_DTYPE_LOB);
    *bufpp = f->value.data();
    *alenp = static_cast<ub4>(f->value.size());
    *piecep = XAL_ONE_PIECE;
    *indpp = nullptr;
    return XAL_CONTINUE;
}

sb4 FreeingOut(void *ctx, XALBind *b, ub4 iter, ub4 index, void **bufpp, ub4 **alenpp, ub1 *piecep, void **indpp,
               ub2 **rcodepp) {
    auto *f = static_cast<FreeingCallbacks *>(ctx);
    f->outFree = XALDescriptorFree(f->loc, XAL_DTYPE_LOB);
    return OutCallback(&f->out, b, iter, index, bufpp, alenpp, piecep, indpp, rcodepp);
}

}  // namespace

// The execute goes on using the application's locator after each callback:
// a callback's free of it is refused, and the locator frees normally
// afterwards (TearDown).
TEST_P(XalLobBindFront, CallbacksCannotFreeTheLocatorTheExecuteServes) {
    XALLobLocator *loc = NewLocator();
    XALLobLocator *locs[1] = {loc};
    FreeingCallbacks f;
    f.loc = loc;
    if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
    st_ = Prepared("insert into " + table + " (id, b) values (1, :1)");
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                           nullptr, XAL_DATA_AT_EXEC),
              0)
        << Error();
    ASSERT_EQ(XALBindDynamic(b, err, &f, FreeingIn, &f, FreeingOut), 0) << Error();
    ASSERT_EQ(Execute(), 0) << Error();
    EXPECT_EQ(f.inFree, XAL_ERROR);
    EXPECT_EQ(f.outFree, XAL_ERROR);
    ASSERT_TRUE(XALHandleIsLive(loc, XAL_DTYPE_LOB));
    EXPECT_EQ(loc->busy, 0);
    f.out.TakeLast();
    EXPECT_EQ(f.out.got, f.value);
    EXPECT_EQ(Stored(SQLT_BLOB, 1, 20), Expected(20));
}

TEST_P(XalLobBindFront, ArrayExecuteServesEveryIteration) {
    for (const bool variable : {true, false}) {
        SCOPED_TRACE(variable ? "locators" : "no variable");
        Admin("delete from " + table);
        XALLobLocator *locs[3] = {nullptr, nullptr, nullptr};
        if (variable)
            for (auto &l : locs) l = NewLocator();
        InScript in;
        in.perIter = {{{XAL_ONE_PIECE, Pattern(10)}},
                      {{XAL_FIRST_PIECE, Pattern(4)}, {XAL_LAST_PIECE, Pattern(16, 4)}},
                      {{XAL_ONE_PIECE, Pattern(300)}}};
        // The id comes from a sequence of the statement: one row per iteration.
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        Admin("create sequence if not exists " + table + "_s");
        Admin("select setval('" + table + "_s', 1, false)");
        st_ = Prepared("insert into " + table + " (id, c) values (nextval('" + table + "_s'), :1)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, variable ? locs : nullptr, variable ? sizeof(XALLobLocator *) : 0,
                               SQLT_CLOB, nullptr, nullptr, nullptr, 0, nullptr, XAL_DATA_AT_EXEC),
                  0);
        ASSERT_EQ(XALBindDynamic(b, err, &in, InCallback, nullptr, nullptr), 0);
        ASSERT_EQ(Execute(3), 0) << Error();
        EXPECT_EQ(in.iters, (std::vector<ub4>{0, 1, 1, 2}));
        EXPECT_EQ(Stored(SQLT_CLOB, 1, 10), Expected(10));
        EXPECT_EQ(Stored(SQLT_CLOB, 2, 20), Expected(20));
        EXPECT_EQ(Stored(SQLT_CLOB, 3, 300), Expected(300));
        EXPECT_EQ(Rows("select count(distinct c::oid) from " + table), "3");
    }
}

TEST_P(XalLobBindFront, InsideTheApplicationsTransactionNothingIsEndedAndARollbackRemovesAll) {
    XALLobLocator *loc = NewLocator();
    XALLobLocator *locs[1] = {loc};
    InScript in;
    in.perIter = {{{XAL_ONE_PIECE, Pattern(40)}}};
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    Prepare(SQLT_CLOB, "1", locs, &in);
    ASSERT_EQ(Execute(), 0) << Error();
    EXPECT_EQ(ServerState(), "idle in transaction") << "the application's transaction stays open";
    EXPECT_EQ(Count(), "0") << "nothing was committed";
    ASSERT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(ObjectExists(loc->loid), "0");
}

TEST_P(XalLobBindFront, WithoutCallbackALocatorsValueIsStored) {
    static const struct {
        const char *name;
        ub2 dty;
        size_t value;  // bytes the locator holds; 0: none written
    } cases[] = {{"BlobHoldingAValue", SQLT_BLOB, 300}, {"ClobHoldingAValue", SQLT_CLOB, 20},
                 {"BlobWithoutValue", SQLT_BLOB, 0}, {"LngWithoutValue", SQLT_LNG, 0}};
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        XALLobLocator *loc = NewLocator();
        XALLobLocator *locs[1] = {loc};
        if (c.value > 0) {
            std::string bytes = Pattern(c.value);
            ub4 amount = static_cast<ub4>(bytes.size());
            ASSERT_EQ(XALLobWrite(svc, err, loc, &amount, 1, bytes.data(), amount, XAL_ONE_PIECE, nullptr, nullptr,
                                  0, 0),
                      0)
                << Error();
        }
        Prepare(c.dty, std::to_string(++id), locs, nullptr);
        ASSERT_EQ(Execute(), 0) << Error();
        EXPECT_NE(loc->loid, 0u);
        EXPECT_EQ(Stored(c.dty, id, c.value), Expected(c.value));
    }
}

// ---------------------------------------------------------------------------
// Failures: the execute fails, what the bind created is gone and no
// transaction stays open, in autocommit and inside the application's
// transaction.

namespace {

enum class Fault { CallbackAbandons, UnknownPiece, OverTheLimit, ObjectRemoved, InsertFails };

struct FailCase {
    const char *name;
    Fault fault;
    bool appTransaction;
    ub2 dty;
};

const FailCase kFailCases[] = {
    {"CallbackAbandons", Fault::CallbackAbandons, false, SQLT_BLOB},
    {"CallbackAbandonsInTransaction", Fault::CallbackAbandons, true, SQLT_CLOB},
    {"UnknownPiece", Fault::UnknownPiece, false, SQLT_LBI},
    {"ClobOverItsLimit", Fault::OverTheLimit, false, SQLT_CLOB},
    {"LngOverItsLimitInTransaction", Fault::OverTheLimit, true, SQLT_LNG},
    {"LocatorsObjectRemovedByAnotherSession", Fault::ObjectRemoved, false, SQLT_BLOB},
    {"InsertFailsAfterTheObjectWasMade", Fault::InsertFails, false, SQLT_BLOB},
    {"InsertFailsInTransaction", Fault::InsertFails, true, SQLT_CLOB},
};

}  // namespace

TEST_P(XalLobBindFront, FailureLeavesNoNewObjectAndNoOpenTransaction) {
    int id = 1;
    for (const FailCase &c : kFailCases) {
        SCOPED_TRACE(c.name);
        id += 2;
        XALLobLocator *loc = NewLocator();
        XALLobLocator *locs[1] = {loc};
        InScript in;
        const std::string good = Pattern(30);
        switch (c.fault) {
            case Fault::CallbackAbandons: in.perIter = {{{XAL_FIRST_PIECE, good}, {XAL_NEXT_PIECE, good, 0}}}; break;
            case Fault::UnknownPiece: in.perIter = {{{XAL_FIRST_PIECE, good}, {7, good}}}; break;
            case Fault::OverTheLimit:
                // The length is refused before a byte of it is read.
                in.perIter = {{{XAL_FIRST_PIECE, good}, {XAL_LAST_PIECE, good, XAL_CONTINUE, 0x3fffffffu}}};
                break;
            case Fault::ObjectRemoved:
                // The locator's object, made by an earlier execute, is gone:
                // the server refuses to open it.
                in.perIter = {{{XAL_ONE_PIECE, good}}};
                Prepare(c.dty, std::to_string(id + 1), locs, &in);
                ASSERT_EQ(Execute(), 0) << Error();
                Admin("delete from " + table + " where id = " + std::to_string(id + 1));
                Admin("select lo_unlink(" + std::to_string(loc->loid) + ")");
                in = InScript{};
                in.perIter = {{{XAL_ONE_PIECE, good}}};
                break;
            case Fault::InsertFails:
                in.perIter = {{{XAL_ONE_PIECE, good}}};
                Admin("insert into " + table + " (id) values (" + std::to_string(id) + ")");
                break;
        }
        in.watch = loc;
        const std::string before = Count();
        if (c.appTransaction) {
            ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
        }
        Prepare(c.dty, std::to_string(id), locs, &in);
        EXPECT_EQ(Execute(), XAL_ERROR);
        sb4 code = 0;
        const std::string msg = Error(&code);
        switch (c.fault) {
            case Fault::CallbackAbandons:
                EXPECT_EQ(code, 24801);
                EXPECT_NE(msg.find("the LOB write was abandoned by its callback"), std::string::npos) << msg;
                break;
            case Fault::UnknownPiece:
                EXPECT_EQ(code, 24801);
                EXPECT_NE(msg.find("illegal parameter value in XAL lob function"), std::string::npos) << msg;
                break;
            case Fault::OverTheLimit:
                EXPECT_EQ(code, 24801);
                EXPECT_NE(msg.find("longer than a CLOB holds"), std::string::npos) << msg;
                break;
            case Fault::ObjectRemoved:
                EXPECT_NE(msg.find("could not be opened"), std::string::npos) << msg;
                break;
            case Fault::InsertFails: EXPECT_NE(msg.find("duplicate key"), std::string::npos) << msg; break;
        }
        if (c.appTransaction) {
            EXPECT_EQ(ServerState().rfind("idle in transaction", 0), 0u)
                << "the application's transaction is its own to end";
            EXPECT_EQ(XALTransRollback(svc, err, 0), 0) << Error();
        }
        if (c.fault == Fault::ObjectRemoved) {
            EXPECT_TRUE(in.idsSeen.empty());
        } else {
            ASSERT_FALSE(in.idsSeen.empty()) << "an object was made before the failure";
            EXPECT_EQ(ObjectExists(in.idsSeen.front()), "0") << "the object made for the value is gone";
            EXPECT_EQ(loc->loid, 0u) << "the locator does not name the removed object";
        }
        EXPECT_EQ(ServerState(), "idle");
        EXPECT_EQ(Count(), before);
        // The session goes on.
        in = InScript{};
        in.perIter = {{{XAL_ONE_PIECE, good}}};
        XALLobLocator *fresh[1] = {NewLocator()};
        Prepare(c.dty, std::to_string(id + 1), fresh, &in);
        EXPECT_EQ(Execute(), 0) << Error();
        EXPECT_EQ(Stored(c.dty, id + 1, 30), Expected(30));
    }
}

// A failed execute undoes what its binds did to objects other rows name:
// the locator's object, given to row 2 by an earlier execute, is rewritten
// by the bind of an insert that then meets a duplicate key.
TEST_P(XalLobBindFront, FailedExecuteLeavesARewrittenObjectAsItWas) {
    XALLobLocator *loc = NewLocator();
    XALLobLocator *locs[1] = {loc};
    InScript in;
    in.perIter = {{{XAL_ONE_PIECE, Pattern(40)}}};
    Prepare(SQLT_BLOB, "2", locs, &in);
    ASSERT_EQ(Execute(), 0) << Error();
    const ub4 object = loc->loid;
    ASSERT_NE(object, 0u);

    Admin("insert into " + table + " (id) values (1)");
    in = InScript{};
    in.perIter = {{{XAL_ONE_PIECE, std::string(7, 'x')}}};
    Prepare(SQLT_BLOB, "1", locs, &in);
    EXPECT_EQ(Execute(), XAL_ERROR) << "the insert meets a duplicate key";
    EXPECT_FALSE(in.iters.empty()) << "the object was rewritten before the insert ran";
    EXPECT_EQ(Stored(SQLT_BLOB, 2, 40), Expected(40)) << "a failed execute changed another row's value";
    EXPECT_EQ(loc->loid, object) << "the locator still names the object it had";
    EXPECT_EQ(ServerState(), "idle");
}

// An array insert whose second row meets a duplicate key: the rows and the
// objects made for them go or stay together, so no stored row names a
// removed object and no object made for a row that is not stored stays.
// Afterwards the session is back in autocommit.
TEST_P(XalLobBindFront, FailedArrayExecuteLeavesNoRowWithoutItsObjectAndNoObjectWithoutItsRow) {
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "locators" : "no variable");
        Admin("create sequence if not exists " + table + "_s");
        Admin("select setval('" + table + "_s', 1, false)");
        XALLobLocator *locs[3];
        OnlyRowTwo(variable, locs);
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b) values (nextval('" + table + "_s'), :1)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, variable ? locs : nullptr, variable ? sizeof(XALLobLocator *) : 0,
                               SQLT_BLOB, nullptr, nullptr, nullptr, 0, nullptr, XAL_DATA_AT_EXEC),
                  0);
        InScript in;
        in.perIter = {{{XAL_ONE_PIECE, Pattern(12)}}};
        in.watch = locs[0];
        ASSERT_EQ(XALBindDynamic(b, err, &in, InCallback, nullptr, nullptr), 0);
        EXPECT_EQ(Execute(3), XAL_ERROR);
        EXPECT_EQ(Rows("select count(*) from " + table +
                       " t where b is not null and not exists "
                       "(select 1 from pg_largeobject_metadata m where m.oid = t.b::oid)"),
                  "0")
            << "a stored row names a removed object";
        if (variable) {
            // The first row's object, made before its callback ran: it
            // exists exactly when the first row was stored.
            ASSERT_FALSE(in.idsSeen.empty());
            EXPECT_EQ(ObjectExists(in.idsSeen.front()), Rows("select count(*) from " + table + " where id = 1"))
                << "an object stays without its row, or a row without its object";
        }
        for (XALLobLocator *l : locs) {
            if (l && l->loid != 0) {
                EXPECT_EQ(ObjectExists(l->loid), "1") << "a locator names a removed object";
            }
        }
        EXPECT_EQ(ServerState(), "idle");
        // Autocommit is back: a plain insert is seen by another session.
        ASSERT_EQ(Run("insert into " + table + " (id) values (100)"), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = 100"), "1");
        EXPECT_EQ(ServerState(), "idle");
    }
}

// The same array insert inside the application's transaction, on a server
// that keeps the transaction after a failed statement (here statement
// savepoints): the first row is stored and keeps its object; the objects
// made for the failing row and the row after it (all made before the
// statement ran) are removed, and their locators name nothing again.
TEST_P(XalLobBindFront, AFailedArrayExecuteInTheApplicationsTransactionKeepsOnlyTheStoredRowsObjects) {
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "locators" : "no variable");
        std::vector<std::string> values;
        for (int k = 0; k < 3; ++k)
            values.push_back("row " + std::to_string(k) + (variable ? " locator" : " bare") + " of " + table);
        XALLobLocator *locs[3];
        OnlyRowTwo(variable, locs);
        InScript in;
        ASSERT_NO_FATAL_FAILURE(PrepareArrayInsertInTheApplicationsTransaction(variable ? locs : nullptr, values, &in));
        EXPECT_EQ(Execute(3), XAL_ERROR);
        EXPECT_EQ(ServerState().rfind("idle in transaction", 0), 0u) << "the application's transaction goes on";
        CommitTheApplicationsTransaction();
        ASSERT_EQ(Rows("select count(*) from " + table + " where id = 1"), "1") << "the first row was stored";
        EXPECT_EQ(Rows("select lo_get(b::oid) = convert_to('" + values[0] + "', 'UTF8') from " + table +
                       " where id = 1"),
                  "t");
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ObjectsHolding(values[k]), k == 0 ? "1" : "0") << "row " << k + 1;
        if (variable) {
            EXPECT_EQ(std::to_string(locs[0]->loid), Rows("select b::oid from " + table + " where id = 1"));
            EXPECT_EQ(locs[1]->loid, 0u) << "a locator names a removed object";
            EXPECT_EQ(locs[2]->loid, 0u) << "a locator names a removed object";
        }
        EXPECT_EQ(ServerState(), "idle");
    }
}

// The same array insert sent as one row set (a Bind carrying every row,
// above protocol 3.2) inside the application's transaction: the test server
// refuses the row-set Bind, so no row is stored, and every object the binds
// made must go with the failed execute; no locator may name one.
TEST_P(XalLobBindFront, AFailedRowSetExecuteInTheApplicationsTransactionKeepsNoObject) {
    Admin("delete from " + table);
    std::vector<std::string> values;
    for (int k = 0; k < 3; ++k) values.push_back("row-set row " + std::to_string(k) + " of " + table);
    XALLobLocator *locs[3] = {NewLocator(), NewLocator(), NewLocator()};
    InScript in;
    ASSERT_NO_FATAL_FAILURE(PrepareArrayInsertInTheApplicationsTransaction(locs, values, &in));
    ConnectionClass *conn = svc->pSession->hdbc;
    const int32_t protocol = conn->connInfo.protocol;
    conn->connInfo.protocol = 0x30003;
    EXPECT_EQ(Execute(3), XAL_ERROR);
    conn->connInfo.protocol = protocol;
    CommitTheApplicationsTransaction();
    ASSERT_EQ(Rows("select count(*) from " + table), "0") << "no row was stored";
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ObjectsHolding(values[k]), "0") << "row " << k + 1 << "'s object stays without its row";
        EXPECT_EQ(locs[k]->loid, 0u) << "row " << k + 1 << "'s locator names an object no row names";
    }
}

// ---------------------------------------------------------------------------
// A piecewise execute: the objects of its large-object binds are made
// before the first piece is asked for and stay uncommitted, in the
// statement's transaction, until the statement runs. A piecewise execute
// that fails or is given up leaves no object, its locator as it was, and
// the session back in autocommit.

namespace {

enum class Abandon { FailsAfterPieces, StatementFreed, ExecutedAnew, PreparedAgain, SessionEnded, ConnectionLost };

const struct {
    const char *name;
    Abandon how;
} kAbandonCases[] = {
    {"FailsAfterPieces", Abandon::FailsAfterPieces}, {"StatementFreed", Abandon::StatementFreed},
    {"ExecutedAnew", Abandon::ExecutedAnew},         {"PreparedAgain", Abandon::PreparedAgain},
    {"SessionEnded", Abandon::SessionEnded},         {"ConnectionLost", Abandon::ConnectionLost},
};

}  // namespace

TEST_P(XalLobBindFront, PiecewiseExecuteGivenUpLeavesNoObjectAndAutocommitBack) {
    Admin("alter table " + table + " add column note text");
    int id = 10;
    for (const auto &c : kAbandonCases) {
        SCOPED_TRACE(c.name);
        id += 10;
        if (c.how == Abandon::FailsAfterPieces) Admin("insert into " + table + " (id) values (" + std::to_string(id) + ")");
        XALLobLocator *loc = NewLocator();
        XALLobLocator *locs[1] = {loc};
        InScript in;
        in.perIter = {{{XAL_ONE_PIECE, Pattern(30)}}};
        // The BLOB comes from the callback, the note in pieces.
        XALBind *note = nullptr;
        char unused[16];
        auto prepare = [&] {
            if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
            st_ = Prepared("insert into " + table + " (id, b, note) values (" + std::to_string(id) + ", :1, :2)");
            XALBind *b = nullptr;
            ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr,
                                   nullptr, 0, nullptr, XAL_DATA_AT_EXEC),
                      0)
                << Error();
            ASSERT_EQ(XALBindDynamic(b, err, &in, InCallback, nullptr, nullptr), 0) << Error();
            ASSERT_EQ(XALBindByPos(st_, &note, err, 2, unused, sizeof unused, SQLT_CHR, nullptr, nullptr, nullptr, 0,
                                   nullptr, XAL_DATA_AT_EXEC),
                      0)
                << Error();
        };
        auto lastPiece = [&](const std::string &bytes) {
            ub4 len = static_cast<ub4>(bytes.size());
            sb2 ind = 0;
            ub2 rcode = 0;
            return XALStmtSetPieceInfo(note, XAL_HTYPE_BIND, err, bytes.data(), &len, XAL_LAST_PIECE, &ind, &rcode);
        };
        prepare();
        ConnectionClass *conn = svc->pSession->hdbc;
        ASSERT_EQ(Execute(), XAL_NEED_DATA) << Error();
        const ub4 made = loc->loid;
        ASSERT_NE(made, 0u);
        // Settled while the pieces are awaited: other statements of the
        // session neither join its work nor are undone with it.
        EXPECT_EQ(ObjectExists(made), "1");
        EXPECT_EQ(ServerState(), "idle");

        bool relogon = false;
        switch (c.how) {
            case Abandon::FailsAfterPieces:
                ASSERT_EQ(lastPiece("abc"), 0) << Error();
                EXPECT_EQ(Execute(), XAL_ERROR);
                EXPECT_NE(Error().find("duplicate key"), std::string::npos) << Error();
                break;
            case Abandon::StatementFreed:
                XALHandleFree(st_, XAL_HTYPE_STMT);
                st_ = nullptr;
                break;
            case Abandon::ExecutedAnew: {
                // The sequence given up, as a break of the idle statement does;
                // the next execute starts afresh and runs to its end.
                ASSERT_EQ(MY_Cancel(st_->hstmt), SQL_SUCCESS);
                in = InScript{};
                in.perIter = {{{XAL_ONE_PIECE, Pattern(12)}}};
                ASSERT_EQ(Execute(), XAL_NEED_DATA) << Error();
                EXPECT_NE(loc->loid, made);
                ASSERT_EQ(lastPiece("fresh"), 0) << Error();
                ASSERT_EQ(Execute(), 0) << Error();
                EXPECT_EQ(Stored(SQLT_BLOB, id, 12), Expected(12));
                EXPECT_EQ(Rows("select b::oid, note from " + table + " where id = " + std::to_string(id)),
                          std::to_string(loc->loid) + "|fresh");
                break;
            }
            case Abandon::PreparedAgain: {
                const std::string again = "select 1";
                EXPECT_EQ(XALStmtPrepare(st_, err, XT(again), static_cast<ub4>(again.size()), 0, 0), 0) << Error();
                break;
            }
            case Abandon::SessionEnded:
                ASSERT_EQ(XALSessionEnd(svc, err, svc->pSession, 0), 0) << Error();
                relogon = true;
                break;
            case Abandon::ConnectionLost:
                Admin("select pg_terminate_backend(" + std::to_string(conn->be_pid) + ")");
                // Another statement finds the connection gone; the piecewise
                // execute then reports the loss.
                EXPECT_EQ(Run("select 1"), XAL_ERROR);
                ASSERT_EQ(lastPiece("abc"), 0) << Error();
                EXPECT_EQ(Execute(), XAL_ERROR);
                EXPECT_EQ(ErrorCode(), 3114) << Error();
                relogon = true;
                break;
        }
        // A lost connection cannot remove it.
        EXPECT_EQ(ObjectExists(made), c.how == Abandon::ConnectionLost ? "1" : "0") << "the abandoned object stays";
        if (c.how != Abandon::ExecutedAnew) {
            EXPECT_EQ(loc->loid, 0u) << "the locator names a removed object";
            EXPECT_EQ(Count(), c.how == Abandon::FailsAfterPieces ? "1" : "0");
        }
        if (relogon) {
            if (c.how == Abandon::ConnectionLost) {
                EXPECT_TRUE(CC_is_in_autocommit(conn));
            }
            if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
            st_ = nullptr;
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
            svc = nullptr;
            ASSERT_TRUE(Logon(&svc));
        }
        EXPECT_EQ(ServerState(), "idle");
        // Autocommit is back: a plain insert is seen by another session.
        ASSERT_EQ(Run("insert into " + table + " (id) values (" + std::to_string(id + 1) + ")"), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id + 1)), "1");
        Admin("delete from " + table);
    }
}

INSTANTIATE_TEST_SUITE_P(Front, XalLobBindFront, ::testing::Values(XalRoad::Front), XalRoadName);

// Another statement of the same autocommit session, run while a
// piecewise execute waits for its pieces, reports success: its row must
// stay whatever becomes of the waiting execute (given up or failing).
TEST_P(XalLobBindFront, AnotherStatementRunDuringAPiecewiseWaitKeepsItsWork) {
    Admin("alter table " + table + " add column note text");
    const struct {
        const char *name;
        bool freed;  // the waiting statement freed, or its last piece fails
    } cases[] = {{"StatementFreed", true}, {"FailsAfterPieces", false}};
    int id = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        id += 10;
        if (!c.freed) Admin("insert into " + table + " (id) values (" + std::to_string(id) + ")");
        XALLobLocator *locs[1] = {NewLocator()};
        InScript in;
        in.perIter = {{{XAL_ONE_PIECE, Pattern(30)}}};
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b, note) values (" + std::to_string(id) + ", :1, :2)");
        XALBind *b = nullptr, *note = nullptr;
        char unused[16];
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        ASSERT_EQ(XALBindDynamic(b, err, &in, InCallback, nullptr, nullptr), 0) << Error();
        ASSERT_EQ(XALBindByPos(st_, &note, err, 2, unused, sizeof unused, SQLT_CHR, nullptr, nullptr, nullptr, 0,
                               nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        ASSERT_EQ(Execute(), XAL_NEED_DATA) << Error();
        // The other statement: an autocommit insert, reported done.
        ASSERT_EQ(Run("insert into " + table + " (id) values (" + std::to_string(id + 5) + ")"), 0) << Error();
        if (c.freed) {
            XALHandleFree(st_, XAL_HTYPE_STMT);
            st_ = nullptr;
        } else {
            ub4 len = 3;
            sb2 ind = 0;
            ub2 rcode = 0;
            ASSERT_EQ(XALStmtSetPieceInfo(note, XAL_HTYPE_BIND, err, "abc", &len, XAL_LAST_PIECE, &ind, &rcode), 0);
            EXPECT_EQ(Execute(), XAL_ERROR);
        }
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id + 5)), "1")
            << "the other statement's committed row is gone";
        EXPECT_EQ(ServerState(), "idle");
        Admin("delete from " + table);
    }
}

// An array piecewise execute in autocommit that ends at its later row (the
// row fails, or the statement is freed while the row's pieces are
// awaited): the earlier row ran (and was committed) while the pieces were
// awaited, so the object it names must stay; the later row's object, made
// and settled before the first piece was asked for, must go.
TEST_P(XalLobBindFront, AnArrayPiecewiseExecuteWhoseLaterRowFailsKeepsTheEarlierRowsObject) {
    Admin("alter table " + table + " add column note text check (note <> 'bad')");
    Admin("create sequence if not exists " + table + "_s");
    const struct {
        const char *name;
        bool freed;  // the statement freed during the second row's pieces, or that row fails
    } cases[] = {{"LaterRowFails", false}, {"FreedDuringTheLaterRow", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Admin("delete from " + table);
        Admin("select setval('" + table + "_s', 1, false)");
        XALLobLocator *locs[2] = {NewLocator(), NewLocator()};
        InScript in;
        XALBind *note = nullptr;
        ASSERT_NO_FATAL_FAILURE(PrepareTwoRowPiecewiseInsert(locs, &in, &note));
        ASSERT_EQ(Execute(2), XAL_NEED_DATA) << Error();
        const ub4 second = locs[1]->loid;
        ASSERT_NE(second, 0u);
        ub4 len = 2;
        sb2 ind = 0;
        ub2 rcode = 0;
        ASSERT_EQ(XALStmtSetPieceInfo(note, XAL_HTYPE_BIND, err, "ok", &len, XAL_LAST_PIECE, &ind, &rcode), 0);
        ASSERT_EQ(Execute(2), XAL_NEED_DATA) << Error();
        if (c.freed) {
            XALHandleFree(st_, XAL_HTYPE_STMT);
            st_ = nullptr;
        } else {
            len = 3;
            ASSERT_EQ(XALStmtSetPieceInfo(note, XAL_HTYPE_BIND, err, "bad", &len, XAL_LAST_PIECE, &ind, &rcode), 0);
            EXPECT_EQ(Execute(2), XAL_ERROR);
        }
        ASSERT_EQ(Count(), "1") << "the first row was committed while the second's pieces were awaited";
        const std::string named = Rows("select b::oid from " + table);
        EXPECT_EQ(ObjectExists(static_cast<ub4>(std::stoul(named))), "1")
            << "the committed row names a removed object";
        EXPECT_EQ(std::to_string(locs[0]->loid), named);
        EXPECT_EQ(ObjectExists(second), "0") << "the object of the row not stored stays";
        EXPECT_EQ(locs[1]->loid, 0u) << "the locator names a removed object";
        EXPECT_EQ(ServerState(), "idle");
    }
}

// The same array piecewise execute in autocommit sent as one row set (above
// protocol 3.2): no row runs before the last row's pieces are in, and the
// test server refuses the row-set Bind, so no row is stored. The objects of
// both rows must go, and the locators must name nothing.
TEST_P(XalLobBindFront, AnArrayPiecewiseRowSetExecuteThatFailsKeepsNoObject) {
    Admin("alter table " + table + " add column note text");
    Admin("create sequence if not exists " + table + "_s");
    XALLobLocator *locs[2] = {NewLocator(), NewLocator()};
    InScript in;
    XALBind *note = nullptr;
    ASSERT_NO_FATAL_FAILURE(PrepareTwoRowPiecewiseInsert(locs, &in, &note));
    ConnectionClass *conn = svc->pSession->hdbc;
    const int32_t protocol = conn->connInfo.protocol;
    conn->connInfo.protocol = 0x30003;
    ASSERT_EQ(Execute(2), XAL_NEED_DATA) << Error();
    const ub4 first = locs[0]->loid, second = locs[1]->loid;
    ub4 len = 2;
    sb2 ind = 0;
    ub2 rcode = 0;
    ASSERT_EQ(XALStmtSetPieceInfo(note, XAL_HTYPE_BIND, err, "ok", &len, XAL_LAST_PIECE, &ind, &rcode), 0);
    ASSERT_EQ(Execute(2), XAL_NEED_DATA) << Error();
    ASSERT_EQ(XALStmtSetPieceInfo(note, XAL_HTYPE_BIND, err, "ok", &len, XAL_LAST_PIECE, &ind, &rcode), 0);
    EXPECT_EQ(Execute(2), XAL_ERROR);
    conn->connInfo.protocol = protocol;
    ASSERT_EQ(Count(), "0") << "no row was stored";
    EXPECT_EQ(ObjectExists(first), "0") << "the first row's object stays without its row";
    EXPECT_EQ(ObjectExists(second), "0") << "the second row's object stays without its row";
    EXPECT_EQ(locs[0]->loid, 0u) << "the locator names an object no row names";
    EXPECT_EQ(locs[1]->loid, 0u) << "the locator names an object no row names";
    EXPECT_EQ(ServerState(), "idle");
}

// While an execute's LOB binds hold the transaction they began on an
// autocommit session (their callbacks being asked for or given the value),
// that transaction is the execute's alone: a failure rolls it back whole.
// Other work on the session meanwhile, from a callback or from another
// thread, is refused with a reason instead of running in it, so nothing
// reported done is undone with the execute; once the execute has ended the
// session takes work again, whichever way it ended.
namespace {

struct DuringCallback {
    std::function<void()> other;  // run once, at the first call
    bool ran = false;
    bool abandon = false;         // the input callback then gives the write up
    char buf[100] = {0};          // the output callback's buffer
    ub4 len = 0;
};

sb4 CallbackRunningOther(void *ctx, XALBind *, ub4, ub4, void **bufpp, ub4 *alenp, ub1 *piecep, void **indpp) {
    auto *d = static_cast<DuringCallback *>(ctx);
    if (!d->ran) {
        d->ran = true;
        d->other();
    }
    static const char bytes[] = "0123456789";
    *bufpp = const_cast<char *>(bytes);
    *alenp = 10;
    *piecep = d->abandon ? XAL_FIRST_PIECE : XAL_ONE_PIECE;
    *indpp = nullptr;
    return d->abandon ? 0 : XAL_CONTINUE;
}

sb4 OutputRunningOther(void *ctx, XALBind *, ub4, ub4, void **bufpp, ub4 **alenpp, ub1 *, void **indpp,
                       ub2 **rcodepp) {
    auto *d = static_cast<DuringCallback *>(ctx);
    if (d->ran) return XAL_SUCCESS;  // one buffer holds the value
    d->ran = true;
    d->other();
    d->len = sizeof d->buf;
    *bufpp = d->buf;
    *alenpp = &d->len;
    *indpp = nullptr;
    *rcodepp = nullptr;
    return XAL_CONTINUE;
}

constexpr char kBusy[] = "The session is busy with another call's large-object work";

// The first error record of a fresh error handle after call(err2).
sword CallWithOwnError(XALEnv *env, const std::function<sword(XALError *)> &call, std::string *message) {
    XALError *err2 = nullptr;
    XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr);
    const sword rc = call(err2);
    *message = rc == XAL_SUCCESS ? "" : XalFirstError(err2);
    XALHandleFree(err2, XAL_HTYPE_ERROR);
    return rc;
}

}  // namespace

TEST_P(XalLobBindFront, AnotherStatementDuringACallbackFromItOrAnotherThreadIsRefusedAndLosesNoWork) {
    enum class Ends { Abandoned, InsertFails, Stored };
    const struct {
        const char *name;
        bool output;       // the output callback runs it, else the input callback
        bool otherThread;  // from another thread, else from the callback
        Ends ends;
    } cases[] = {{"InputFromTheCallbackThenAbandoned", false, false, Ends::Abandoned},
                 {"InputFromTheCallbackThenInsertFails", false, false, Ends::InsertFails},
                 {"InputFromTheCallbackThenStored", false, false, Ends::Stored},
                 {"InputFromAnotherThreadThenAbandoned", false, true, Ends::Abandoned},
                 {"InputFromAnotherThreadThenInsertFails", false, true, Ends::InsertFails},
                 {"InputFromAnotherThreadThenStored", false, true, Ends::Stored},
                 {"OutputFromTheCallbackThenInsertFails", true, false, Ends::InsertFails},
                 {"OutputFromAnotherThreadThenStored", true, true, Ends::Stored}};
    int id = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        id += 10;
        if (c.ends == Ends::InsertFails) Admin("insert into " + table + " (id) values (" + std::to_string(id) + ")");
        const std::string other = "insert into " + table + " (id) values (" + std::to_string(id + 5) + ")";
        sword otherRc = XAL_SUCCESS;
        std::string otherError;
        DuringCallback d;
        d.abandon = c.ends == Ends::Abandoned;
        const auto runOther = [&](XALError *err2) {
            XALStmt *st = nullptr;
            XAL_AllocInContext(env, svc, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT);
            XALStmtPrepare(st, err2, XT(other), static_cast<ub4>(other.size()), 0, 0);
            const sword rc = XALStmtExecute(svc, st, err2, 1, 0, nullptr, nullptr, 0);
            XALHandleFree(st, XAL_HTYPE_STMT);
            return rc;
        };
        d.other = [&] {
            if (!c.otherThread) {
                otherRc = CallWithOwnError(env, runOther, &otherError);
                return;
            }
            // The callback waits for that thread: the statement must not
            // wait for the callback's execute to end.
            std::thread t([&] { otherRc = CallWithOwnError(env, runOther, &otherError); });
            t.join();
        };
        XALLobLocator *locs[1] = {NewLocator()};
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b) values (" + std::to_string(id) + ", :1)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        InScript tenBytes;
        tenBytes.perIter = {{{XAL_ONE_PIECE, "0123456789"}}};
        const sword bound = c.output ? XALBindDynamic(b, err, &tenBytes, InCallback, &d, OutputRunningOther)
                                     : XALBindDynamic(b, err, &d, CallbackRunningOther, nullptr, nullptr);
        ASSERT_EQ(bound, 0) << Error();
        const sword rc = Execute();
        EXPECT_EQ(rc, c.ends == Ends::Stored ? XAL_SUCCESS : XAL_ERROR) << Error();
        ASSERT_TRUE(d.ran);
        EXPECT_EQ(otherRc, XAL_ERROR) << "the other statement ran inside the execute's transaction";
        EXPECT_EQ(otherError.rfind(kBusy, 0), 0u) << otherError;
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id + 5)), "0");
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id) + " and b is not null"),
                  c.ends == Ends::Stored ? "1" : "0");
        if (c.output && c.ends == Ends::Stored) {
            EXPECT_EQ(std::string(d.buf, d.len), "0123456789");
        }
        EXPECT_EQ(ServerState(), "idle");
        // The execute over, the session is free again: the statement runs
        // and is kept.
        std::string again;
        ASSERT_EQ(CallWithOwnError(env, runOther, &again), XAL_SUCCESS) << again;
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id + 5)), "1");
        Admin("delete from " + table);
    }
}

// A locator's write-back asked for while a LOB bind's input callback is
// asked for pieces would store the value inside the execute's transaction
// (and be undone with it): it is refused, the row keeps its value, and
// once the execute has ended the same write is stored back.
TEST_P(XalLobBindFront, AWriteBackAskedForDuringAnInputCallbackIsRefusedUntilTheExecuteEnds) {
    Admin("alter table " + table + " add column \"NOTE\" text");
    Admin("insert into " + table + " (id, \"NOTE\") values (1, 'before')");
    XALLobLocator *fetched = NewLocator();
    XALStmt *sel = Prepared("select \"NOTE\" from " + table + " where id = 1 for update");
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(sel, &d, err, 1, &fetched, sizeof fetched, SQLT_CLOB, nullptr, nullptr, nullptr,
                             XAL_DEFAULT), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, sel, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    const auto write = [&](XALError *err2) {
        ub4 amt = 6;
        return XALLobWrite(svc, err2, fetched, &amt, 1, const_cast<char *>("after!"), 6, XAL_ONE_PIECE, nullptr,
                           nullptr, 0, 0);
    };
    sword writeRc = XAL_SUCCESS;
    std::string writeError;
    DuringCallback during;
    during.abandon = true;
    during.other = [&] { writeRc = CallWithOwnError(env, write, &writeError); };
    XALLobLocator *locs[1] = {NewLocator()};
    if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
    st_ = Prepared("insert into " + table + " (id, b) values (2, :1)");
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                           nullptr, XAL_DATA_AT_EXEC), 0) << Error();
    ASSERT_EQ(XALBindDynamic(b, err, &during, CallbackRunningOther, nullptr, nullptr), 0) << Error();
    EXPECT_EQ(Execute(), XAL_ERROR);
    ASSERT_TRUE(during.ran);
    EXPECT_EQ(writeRc, XAL_ERROR) << "the write-back ran inside the execute's transaction";
    EXPECT_NE(writeError.find(kBusy), std::string::npos) << writeError;
    EXPECT_EQ(Rows("select \"NOTE\" from " + table + " where id = 1"), "before");
    EXPECT_EQ(ServerState(), "idle");
    ASSERT_EQ(CallWithOwnError(env, write, &writeError), XAL_SUCCESS) << writeError;
    EXPECT_EQ(Rows("select \"NOTE\" from " + table + " where id = 1"), "after!");
    EXPECT_EQ(ServerState(), "idle");
    XALHandleFree(sel, XAL_HTYPE_STMT);
}

// The application's transaction calls made from a LOB bind's input
// callback (autocommit session) would end or take over the execute's own
// transaction: a commit there kept the new, still empty object, which the
// execute then neither stored nor removed. They are refused; the execute
// stores its row, and no object is left that no row names.
TEST_P(XalLobBindFront, ATransactionCallFromAnInputCallbackIsRefusedAndTheExecuteGoesOn) {
    const struct {
        const char *name;
        sword (*call)(XALSvcCtx *, XALError *);
    } cases[] = {{"Commit", [](XALSvcCtx *s, XALError *e) { return XALTransCommit(s, e, 0); }},
                 {"Rollback", [](XALSvcCtx *s, XALError *e) { return XALTransRollback(s, e, 0); }},
                 {"Start", [](XALSvcCtx *s, XALError *e) { return XALTransStart(s, e, 0, 0); }}};
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        XALLobLocator *locs[1] = {NewLocator()};
        ub4 made = 0;
        sword callRc = XAL_SUCCESS;
        std::string callError;
        DuringCallback during;
        during.other = [&] {
            made = locs[0]->loid;
            callRc = CallWithOwnError(env, [&](XALError *e) { return c.call(svc, e); }, &callError);
        };
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b) values (" + std::to_string(id) + ", :1)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        ASSERT_EQ(XALBindDynamic(b, err, &during, CallbackRunningOther, nullptr, nullptr), 0) << Error();
        EXPECT_EQ(Execute(), XAL_SUCCESS) << Error();
        ASSERT_TRUE(during.ran);
        ASSERT_NE(made, 0u);
        EXPECT_EQ(callRc, XAL_ERROR);
        EXPECT_EQ(callError.rfind(kBusy, 0), 0u) << callError;
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id) + " and b = " +
                       std::to_string(made)), "1");
        EXPECT_EQ(Rows("select length(lo_get(b)) from " + table + " where id = " + std::to_string(id)), "10");
        EXPECT_EQ(ServerState(), "idle");
        // Autocommit is as it was: a statement now is seen by another session.
        ASSERT_EQ(Run("insert into " + table + " (id) values (" + std::to_string(id + 100) + ")"), 0) << Error();
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id + 100)), "1");
    }
}

// A session ended from a LOB bind's input callback (autocommit session, the
// execute's own transaction open) would free the connection the execute goes
// on writing the object through when the callback returns. The end is
// refused; the execute stores its row and the session stays usable.
TEST_P(XalLobBindFront, ASessionEndFromAnInputCallbackIsRefusedAndTheExecuteGoesOn) {
    XALLobLocator *locs[1] = {NewLocator()};
    sword endRc = XAL_SUCCESS;
    std::string endError;
    DuringCallback during;
    during.other = [&] { endRc = CallWithOwnError(env, [&](XALError *e) { return XALLogoff(svc, e); }, &endError); };
    if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
    st_ = Prepared("insert into " + table + " (id, b) values (1, :1)");
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                           nullptr, XAL_DATA_AT_EXEC), 0) << Error();
    ASSERT_EQ(XALBindDynamic(b, err, &during, CallbackRunningOther, nullptr, nullptr), 0) << Error();
    ASSERT_TRUE(svc->pSession != nullptr);
    const sword rc = Execute();
    ASSERT_TRUE(during.ran);
    ASSERT_EQ(endRc, XAL_ERROR) << "the session was ended under its own execute";
    EXPECT_EQ(rc, XAL_SUCCESS) << Error();
    EXPECT_EQ(Rows("select length(lo_get(b)) from " + table + " where id = 1"), "10");
    EXPECT_EQ(ServerState(), "idle");
}

// The statement freed from its own LOB bind's input callback would take the
// execute's run and engine statement away under it. The free is refused; the
// execute stores its row.
TEST_P(XalLobBindFront, AStatementFreeFromItsOwnInputCallbackIsRefusedAndTheExecuteGoesOn) {
    XALLobLocator *locs[1] = {NewLocator()};
    sword freeRc = XAL_SUCCESS;
    DuringCallback during;
    if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
    st_ = Prepared("insert into " + table + " (id, b) values (1, :1)");
    XALStmt *self = st_;
    during.other = [&] { freeRc = XALHandleFree(self, XAL_HTYPE_STMT); };
    XALBind *b = nullptr;
    ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                           nullptr, XAL_DATA_AT_EXEC), 0) << Error();
    ASSERT_EQ(XALBindDynamic(b, err, &during, CallbackRunningOther, nullptr, nullptr), 0) << Error();
    const sword rc = Execute();
    ASSERT_TRUE(during.ran);
    ASSERT_NE(freeRc, XAL_SUCCESS) << "the statement was freed under its own execute";
    EXPECT_EQ(rc, XAL_SUCCESS) << Error();
    EXPECT_EQ(Rows("select length(lo_get(b)) from " + table + " where id = 1"), "10");
}

// Every other call that ends the session under the execute, asked for from
// the bind's input callback: each would free the connection (and the context
// or environment would free the session and the statement's slots) the
// execute goes on with. Each is refused with nothing freed; the execute
// stores its row and the session stays usable.
TEST_P(XalLobBindFront, OtherSessionEndsFromAnInputCallbackAreRefusedAndTheExecuteGoesOn) {
    struct Case {
        const char *name;
        std::function<sword(XALEnv *, XALSvcCtx *, XALError *)> end;
    };
    const Case cases[] = {
        {"session end", [](XALEnv *, XALSvcCtx *s, XALError *e) { return XALSessionEnd(s, e, s->pSession, 0); }},
        {"session free", [](XALEnv *, XALSvcCtx *s, XALError *) { return XALHandleFree(s->pSession, XAL_HTYPE_SESSION); }},
        {"context free", [](XALEnv *, XALSvcCtx *s, XALError *) { return XALHandleFree(s, XAL_HTYPE_SVCCTX); }},
        {"environment free", [](XALEnv *v, XALSvcCtx *, XALError *) { return XALHandleFree(v, XAL_HTYPE_ENV); }},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        XALLobLocator *locs[1] = {NewLocator()};
        sword endRc = XAL_SUCCESS;
        DuringCallback during;
        during.other = [&] { endRc = c.end(env, svc, err); };
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b) values (" + std::to_string(id) + ", :1)");
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        ASSERT_EQ(XALBindDynamic(b, err, &during, CallbackRunningOther, nullptr, nullptr), 0) << Error();
        const sword rc = Execute();
        ASSERT_TRUE(during.ran);
        ASSERT_EQ(endRc, XAL_ERROR) << "the session was ended under its own execute";
        EXPECT_EQ(rc, XAL_SUCCESS) << Error();
        EXPECT_EQ(Rows("select length(lo_get(b)) from " + table + " where id = " + std::to_string(id)), "10");
        EXPECT_EQ(ServerState(), "idle");
    }
}

// A locator whose write is under way, bound at execution without an input
// callback: its pieces so far are not its value yet (the write may still be
// given up), so the execute is refused and stores no row. Once the write
// ends, the same execute stores the whole value. The write either waits for
// its next piece or is asking its own callback for one, which runs the
// execute.
namespace {

struct ExecutingWriter {
    std::function<void()> execute;
    int calls = 0;
};

sb4 ExecuteThenGiveTheLastPiece(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece) {
    auto *w = static_cast<ExecutingWriter *>(ctxp);
    if (w->calls++ == 0) w->execute();
    static_cast<char *>(bufp)[0] = static_cast<char *>(bufp)[1] = 'z';
    *lenp = 2;
    *piece = XAL_LAST_PIECE;
    return XAL_CONTINUE;
}

}  // namespace

TEST_P(XalLobBindFront, ALocatorWhoseWriteIsUnderWayIsNoValueAtExecution) {
    const bool fromCallback[] = {false, true};
    int id = 0;
    for (const bool callback : fromCallback) {
        SCOPED_TRACE(callback ? "asking its callback for a piece" : "waiting for its next piece");
        ++id;
        XALLobLocator *loc = NewLocator();
        XALLobLocator *locs[1] = {loc};
        Prepare(SQLT_BLOB, std::to_string(id), locs, nullptr);
        char buf[4] = {'X', 'Y', 0, 0};
        ub4 amt = 0;
        sword during = XAL_SUCCESS;
        if (callback) {
            ExecutingWriter w;
            w.execute = [&] { during = Execute(); };
            ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 1, buf, 2, XAL_FIRST_PIECE, &w, ExecuteThenGiveTheLastPiece, 0,
                                  0),
                      0)
                << Error();
            ASSERT_EQ(w.calls, 1);
        } else {
            ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 1, buf, 2, XAL_FIRST_PIECE, nullptr, nullptr, 0, 0),
                      XAL_NEED_DATA)
                << Error();
            during = Execute();
            amt = 0;
            ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 1, const_cast<char *>("zz"), 2, XAL_LAST_PIECE, nullptr, nullptr,
                                  0, 0),
                      0)
                << Error();
        }
        EXPECT_EQ(during, XAL_ERROR) << "the execute took the unfinished value";
        EXPECT_EQ(Rows("select count(*) from " + table + " where id = " + std::to_string(id)), "0");
        EXPECT_EQ(ServerState(), "idle");
        ASSERT_EQ(Execute(), 0) << Error();
        EXPECT_EQ(Rows("select encode(lo_get(b), 'escape') from " + table + " where id = " + std::to_string(id)),
                  "XYzz");
    }
}

// The statement prepared or executed again from its own LOB bind's input
// callback would give up the execute's large-object work under it, and
// change the text and bind buffers the execute goes on with (an execute
// again is refused on an autocommit session as the session is busy, but not
// in the application's transaction). Each is refused; the execute stores its
// row, once.
TEST_P(XalLobBindFront, TheStatementPreparedOrExecutedFromItsOwnInputCallbackIsRefused) {
    struct Case {
        const char *name;
        bool inTransaction;
        bool prepare;  // else execute
    } cases[] = {
        {"prepare again", false, true},
        {"prepare again in the application's transaction", true, true},
        {"execute again in the application's transaction", true, false},
    };
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        XALLobLocator *locs[1] = {NewLocator()};
        sword innerRc = XAL_SUCCESS;
        std::string innerError;
        DuringCallback during;
        if (st_) XALHandleFree(st_, XAL_HTYPE_STMT);
        st_ = Prepared("insert into " + table + " (id, b) values (" + std::to_string(id) + ", :1)");
        XALStmt *self = st_;
        const std::string other = "select 1";
        during.other = [&] {
            innerRc = CallWithOwnError(
                env,
                [&](XALError *e) {
                    return c.prepare ? XALStmtPrepare(self, e, XT(other), static_cast<ub4>(other.size()), 0, 0)
                                     : XALStmtExecute(svc, self, e, 1, 0, nullptr, nullptr, 0);
                },
                &innerError);
        };
        XALBind *b = nullptr;
        ASSERT_EQ(XALBindByPos(st_, &b, err, 1, locs, sizeof(XALLobLocator *), SQLT_BLOB, nullptr, nullptr, nullptr,
                               0, nullptr, XAL_DATA_AT_EXEC), 0) << Error();
        ASSERT_EQ(XALBindDynamic(b, err, &during, CallbackRunningOther, nullptr, nullptr), 0) << Error();
        if (c.inTransaction) {
            ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
        }
        const sword rc = Execute();
        ASSERT_TRUE(during.ran);
        EXPECT_EQ(innerRc, XAL_ERROR) << "the statement was taken over under its own execute";
        EXPECT_EQ(rc, XAL_SUCCESS) << Error();
        if (c.inTransaction) {
            EXPECT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        }
        EXPECT_EQ(Rows("select length(lo_get(b)) from " + table + " where id = " + std::to_string(id)), "10")
            << "one row, with the whole value";
        EXPECT_EQ(ServerState(), "idle");
    }
}
