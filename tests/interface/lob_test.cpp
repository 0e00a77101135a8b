// LOB locators in client memory: polling and callback reads, piecewise and
// callback writes, offsets and amounts at the value's edges, the backup a
// failed write sequence restores, the size limits and the room the value
// grows in. Locators here belong to no row, so nothing reaches a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interface/oxal_int.h"
#include "interface/oxal_lo.h"

namespace {

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxy";  // 25 bytes

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return info.param.name;
    }
};

// A call's expected answer and what it answered.
struct Refusal {
    const char *name;
    sword rc;
    sword got;
};

class LobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        void *h = nullptr;
        ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_ERROR, 0, nullptr), 0);
        err = static_cast<XALError *>(h);
        ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_SVCCTX, 0, nullptr), 0);
        svc = static_cast<XALSvcCtx *>(h);
        ASSERT_EQ(XALDescriptorAlloc(env, &h, XAL_DTYPE_LOB, 0, nullptr), 0);
        loc = static_cast<XALLobLocator *>(h);
    }
    void TearDown() override {
        if (other) {
            EXPECT_EQ(XALDescriptorFree(other, XAL_DTYPE_LOB), 0);
        }
        if (loc) {
            EXPECT_EQ(XALDescriptorFree(loc, XAL_DTYPE_LOB), 0);
        }
        EXPECT_EQ(XALHandleFree(svc, XAL_HTYPE_SVCCTX), 0);
        EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
        EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    }

    // A locator of `type` holding `value`, written through the call itself;
    // no value at all when value is NULL.
    void Make(lobType type, const char *value) {
        loc->type = type;
        if (!value) return;
        std::string v = value;
        ub4 amt = static_cast<ub4>(v.size());
        ASSERT_EQ(Write(&amt, 1, v.data(), amt, XAL_ONE_PIECE), XAL_SUCCESS);
    }
    // `other`: a second locator, a temporary CLOB holding `value`.
    void MakeOther(const char *value) {
        void *h = nullptr;
        ASSERT_EQ(XALDescriptorAlloc(env, &h, XAL_DTYPE_LOB, 0, nullptr), 0);
        other = static_cast<XALLobLocator *>(h);
        ASSERT_EQ(XALLobCreateTemporary(svc, err, other, 0, 0, XAL_TEMP_CLOB, 0, 0), 0);
        ub4 amt = static_cast<ub4>(strlen(value));
        ASSERT_EQ(XALLobWrite(svc, err, other, &amt, 1, const_cast<char *>(value), amt, XAL_ONE_PIECE, nullptr,
                              nullptr, 0, 0),
                  0);
    }
    std::string OtherValue() const { return other->len > 0 ? std::string(other->buf, other->len) : ""; }
    sword Write(ub4 *amt, ub4 offset, const void *buf, ub4 buflen, ub1 piece, void *ctx = nullptr,
                XALCallbackLobWrite cb = nullptr) {
        return XALLobWrite(svc, err, loc, amt, offset, const_cast<void *>(buf), buflen, piece, ctx, cb,
                           0, 0);
    }
    std::string Value() const { return loc->len > 0 ? std::string(loc->buf, loc->len) : ""; }
    // The code of the error handle's record, 0 when there is none.
    sb4 Code() {
        sb4 code = 0;
        XalText state[6] = {0};
        XalText msg[512] = {0};
        if (XALErrorGet(err, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return 0;
        message = reinterpret_cast<char *>(msg);
        return code;
    }
    // Every call refused as expected, the value untouched, no sequence open.
    void ExpectRefused(std::initializer_list<Refusal> cases, const std::string &value) {
        for (const Refusal &r : cases) EXPECT_EQ(r.got, r.rc) << r.name;
        EXPECT_EQ(Value(), value);
        ExpectSequenceOver();
    }
    // The locator is closed again and holds no backup after a sequence.
    void ExpectSequenceOver() {
        EXPECT_EQ(loc->lobj_fd, -1);
        EXPECT_EQ(loc->status_piece, 0);
        EXPECT_EQ(loc->remain_rlen, -1);
        EXPECT_EQ(loc->backup_buf, nullptr);
    }

public:
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    XALLobLocator *loc = nullptr;
    XALLobLocator *other = nullptr;  // made by MakeOther
    std::string message;
};

// ---- Polling reads of the 25-byte CLOB "a".."y" ----

struct ReadStep {
    sword rc;
    ub4 amt;           // *amtp after the call
    const char *bytes; // the piece delivered
};

struct PollingReadCase {
    const char *name;
    ub4 amt;
    ub4 offset;
    ub4 bufl;
    std::vector<ReadStep> steps;
};

void PrintTo(const PollingReadCase &c, std::ostream *os) { *os << c.name; }

class LobPollingReadTest : public LobTest, public ::testing::WithParamInterface<PollingReadCase> {};

TEST_P(LobPollingReadTest, DeliversPiecesThenEndsTheSequence) {
    const PollingReadCase &c = GetParam();
    Make(lobType_CLOB, kAlphabet.c_str());
    for (size_t i = 0; i < c.steps.size(); i++) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        std::vector<char> buf(c.bufl + 4, 'Z');
        ub4 amt = c.amt;  // the same arguments on every call
        ASSERT_EQ(XALLobRead(svc, err, loc, &amt, c.offset, buf.data(), c.bufl, nullptr, nullptr, 0, 0),
                  c.steps[i].rc);
        ASSERT_EQ(amt, c.steps[i].amt);
        EXPECT_EQ(std::string(buf.data(), amt), c.steps[i].bytes);
        // Only the bytes delivered are written: the rest of the buffer the
        // caller named, and what lies past it, keep what they held.
        EXPECT_EQ(std::string(buf.begin() + amt, buf.end()), std::string(c.bufl + 4 - amt, 'Z'));
    }
    ExpectSequenceOver();
    EXPECT_EQ(Value(), kAlphabet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LobPollingReadTest,
    ::testing::Values(
        PollingReadCase{"TenFromOffsetOneInFourBytePieces", 10, 1, 4,
                        {{99, 4, "abcd"}, {99, 4, "efgh"}, {0, 2, "ij"}}},
        PollingReadCase{"AmountZeroReadsTheWholeValue", 0, 1, 64, {{0, 25, kAlphabet.c_str()}}},
        PollingReadCase{"AmountExactlyTheValue", 25, 1, 25, {{0, 25, kAlphabet.c_str()}}},
        PollingReadCase{"AmountOverTheValueStopsAtItsEnd", 40, 1, 64, {{0, 25, kAlphabet.c_str()}}},
        PollingReadCase{"AmountOverTheEndInPieces", 10, 22, 2, {{99, 2, "vw"}, {0, 2, "xy"}}},
        PollingReadCase{"AmountZeroFromTheMiddleInPieces", 0, 20, 4, {{99, 4, "tuvw"}, {0, 2, "xy"}}},
        PollingReadCase{"AmountEndingOnAPieceBoundary", 8, 3, 4, {{99, 4, "cdef"}, {0, 4, "ghij"}}},
        PollingReadCase{"OneByteIntoALargerBuffer", 1, 5, 8, {{0, 1, "e"}}},
        PollingReadCase{"OffsetAtTheLastByte", 0, 25, 8, {{0, 1, "y"}}},
        PollingReadCase{"OffsetJustPastTheEnd", 5, 26, 8, {{0, 0, ""}}},
        PollingReadCase{"OffsetThirtyOfTwentyFiveBytes", 5, 30, 8, {{0, 0, ""}}},
        PollingReadCase{"OffsetAtTheTopOfTheOffsets", 5, 0xffffffffu, 8, {{0, 0, ""}}}),
    CaseName());

// ---- Callback reads ----

struct Delivered {
    ub1 piece;
    std::string bytes;
};

struct ReadCallbackCase {
    const char *name;
    ub4 amt;
    ub4 offset;
    ub4 bufl;
    int stopAfter;                 // the callback stops after this many calls; 0 never
    std::vector<Delivered> calls;  // what the callback received
    ub4 amtOut;
    const char *inBuffer;          // what the buffer holds when no callback ran
};

void PrintTo(const ReadCallbackCase &c, std::ostream *os) { *os << c.name; }

struct ReadRecorder {
    int stopAfter = 0;
    std::vector<Delivered> calls;
};

sb4 RecordPiece(void *ctxp, const void *bufp, ub4 len, ub1 piece) {
    auto *r = static_cast<ReadRecorder *>(ctxp);
    r->calls.push_back({piece, std::string(static_cast<const char *>(bufp), len)});
    return static_cast<int>(r->calls.size()) == r->stopAfter ? 0 : XAL_CONTINUE;
}

class LobCallbackReadTest : public LobTest, public ::testing::WithParamInterface<ReadCallbackCase> {};

TEST_P(LobCallbackReadTest, HandsEachPieceToTheCallback) {
    const ReadCallbackCase &c = GetParam();
    Make(lobType_CLOB, kAlphabet.c_str());
    ReadRecorder rec;
    rec.stopAfter = c.stopAfter;
    std::vector<char> buf(c.bufl, 'Z');
    ub4 amt = c.amt;
    ASSERT_EQ(XALLobRead(svc, err, loc, &amt, c.offset, buf.data(), c.bufl, &rec, RecordPiece, 0, 0),
              XAL_SUCCESS);
    EXPECT_EQ(amt, c.amtOut);
    ASSERT_EQ(rec.calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); i++) {
        EXPECT_EQ(rec.calls[i].piece, c.calls[i].piece) << "call " << i + 1;
        EXPECT_EQ(rec.calls[i].bytes, c.calls[i].bytes) << "call " << i + 1;
    }
    if (c.inBuffer) {
        EXPECT_EQ(std::string(buf.data(), amt), c.inBuffer);
        EXPECT_EQ(std::string(buf.begin() + amt, buf.end()), std::string(c.bufl - amt, 'Z'))
            << "only the bytes delivered are written";
    }
    ExpectSequenceOver();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LobCallbackReadTest,
    ::testing::Values(
        ReadCallbackCase{"TenInPiecesOfFour", 10, 1, 4, 0,
                         {{XAL_FIRST_PIECE, "abcd"}, {XAL_NEXT_PIECE, "efgh"}, {XAL_LAST_PIECE, "ij"}}, 10,
                         nullptr},
        ReadCallbackCase{"TwoFullPieces", 8, 1, 4, 0, {{XAL_FIRST_PIECE, "abcd"}, {XAL_LAST_PIECE, "efgh"}}, 8,
                         nullptr},
        ReadCallbackCase{"WholeValueInOneLastPiece", 0, 1, 64, 0, {{XAL_LAST_PIECE, kAlphabet}}, 25, nullptr},
        ReadCallbackCase{"ToTheEndFromTheMiddle", 0, 18, 4, 0,
                         {{XAL_FIRST_PIECE, "rstu"}, {XAL_LAST_PIECE, "vwxy"}}, 8,
                         nullptr},
        ReadCallbackCase{"StoppedByTheCallbackAfterTheFirst", 0, 1, 4, 1, {{XAL_FIRST_PIECE, "abcd"}}, 4, nullptr},
        ReadCallbackCase{"ShortRemainderComesWithoutTheCallback", 8, 20, 8, 0, {}, 6, "tuvwxy"}),
    CaseName());

// ---- A value changed while it is being read ----
// The read goes on from the locator's memory after each callback and between
// polling calls: once the value has been released or replaced there, the
// read ends with 24801 and delivers nothing from the old memory.

struct ValueChangeCase {
    const char *name;
    // Changes the value of `l` (the locator being read); `other` holds "bb".
    std::function<sword(LobTest &, XALLobLocator *l, XALLobLocator *other)> change;
    sword nextPoll;  // what a polling call after the change answers
};

void PrintTo(const ValueChangeCase &c, std::ostream *os) { *os << c.name; }

const ValueChangeCase kValueChanges[] = {
    {"FreesTheTemporaryLob",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) { return XALLobFreeTemporary(t.svc, t.err, l); },
     XAL_INVALID_HANDLE},
    {"MakesItATemporaryLobAgain",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) {
         return XALLobCreateTemporary(t.svc, t.err, l, 0, 0, XAL_TEMP_CLOB, 0, 0);
     },
     XAL_INVALID_HANDLE},
    {"AssignsAShorterValueOverIt",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *other) { return XALLobAssign(t.env, t.err, other, &l); },
     XAL_ERROR},
    {"TrimsIt", [](LobTest &t, XALLobLocator *l, XALLobLocator *) { return XALLobTrim(t.svc, t.err, l, 2); },
     XAL_ERROR},
};

// A temporary CLOB of 4096 'a's and another holding "bb".
class LobAndOtherTest : public LobTest {
protected:
    void SetUp() override {
        LobTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeOther("bb"));
        ASSERT_EQ(XALLobCreateTemporary(svc, err, loc, 0, 0, XAL_TEMP_CLOB, 0, 0), 0);
        std::string v(4096, 'a');
        ub4 amt = static_cast<ub4>(v.size());
        ASSERT_EQ(Write(&amt, 1, v.data(), amt, XAL_ONE_PIECE), XAL_SUCCESS);
    }
};

class LobValueChangedDuringReadTest : public LobAndOtherTest,
                                      public ::testing::WithParamInterface<ValueChangeCase> {};

struct ChangingReader {
    LobTest *t;
    XALLobLocator *other;
    const ValueChangeCase *c;
    int calls = 0;
    std::string got;
};

sb4 ChangeOnFirstPiece(void *ctxp, const void *bufp, ub4 len, ub1) {
    auto *r = static_cast<ChangingReader *>(ctxp);
    r->got.append(static_cast<const char *>(bufp), len);
    if (r->calls++ == 0) {
        EXPECT_EQ(r->c->change(*r->t, r->t->loc, r->other), XAL_SUCCESS);
    }
    return XAL_CONTINUE;
}

TEST_P(LobValueChangedDuringReadTest, ByTheReadCallbackEndsTheRead) {
    ChangingReader r{this, other, &GetParam(), 0, {}};
    char buf[64];
    ub4 amt = 0;
    EXPECT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, sizeof buf, &r, ChangeOnFirstPiece, 0, 0), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.got, std::string(64, 'a'));
    EXPECT_EQ(amt, 64u);
}

TEST_P(LobValueChangedDuringReadTest, BetweenPollingCallsEndsTheRead) {
    char buf[64];
    ub4 amt = 0;
    ASSERT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0), XAL_NEED_DATA);
    ASSERT_EQ(GetParam().change(*this, loc, other), XAL_SUCCESS);
    memset(buf, 'Z', sizeof buf);
    amt = 0;
    const sword rc = XALLobRead(svc, err, loc, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0);
    EXPECT_EQ(rc, GetParam().nextPoll);
    if (rc == XAL_ERROR) {
        EXPECT_EQ(Code(), 24801);
        EXPECT_EQ(amt, 0u);
        EXPECT_EQ(std::string(buf, 2), "ZZ") << "nothing delivered";
    }
    EXPECT_EQ(loc->remain_rlen, -1) << "the read's sequence is over";
}

INSTANTIATE_TEST_SUITE_P(Changes, LobValueChangedDuringReadTest, ::testing::ValuesIn(kValueChanges), CaseName());

// The same changes made by a write's callback between its pieces: the write
// is over with the change, and the pieces the callback gives after it go
// nowhere (neither into the new value nor back over it as the old one).
struct ChangingWriter {
    LobTest *t;
    XALLobLocator *other;
    const ValueChangeCase *c;
    int calls = 0;
};

sb4 ChangeThenGiveTheLastPiece(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece) {
    auto *w = static_cast<ChangingWriter *>(ctxp);
    if (w->calls++ == 0) {
        EXPECT_EQ(w->c->change(*w->t, w->t->loc, w->other), XAL_SUCCESS);
    }
    memcpy(bufp, "zz", 2);
    *lenp = 2;
    *piece = XAL_LAST_PIECE;
    return XAL_CONTINUE;
}

TEST_P(LobValueChangedDuringReadTest, ByAWriteCallbackEndsTheWrite) {
    // What each change leaves: no value, an empty temporary LOB, "bb", the
    // first two bytes of what the first piece wrote.
    const std::string left = std::string(GetParam().name) == "AssignsAShorterValueOverIt" ? "bb"
                             : std::string(GetParam().name) == "TrimsIt"                  ? "ab"
                                                                                          : "";
    ChangingWriter w{this, other, &GetParam(), 0};
    char buf[8];
    memcpy(buf, "abcdefgh", 8);
    ub4 amt = 0;
    EXPECT_EQ(Write(&amt, 1, buf, sizeof buf, XAL_FIRST_PIECE, &w, ChangeThenGiveTheLastPiece), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(Value(), left);
}

// The other calls a write's callback may make on the locator it writes.
// Each ends the write there: an edit works on the value as the locator holds
// it (the first piece "abcdefgh" over 4096 'a's) and the write, asking for
// its next piece, ends with an error, adds nothing and puts nothing back.
struct EditDuringWriteCase {
    const char *name;
    std::function<sword(LobTest &, XALLobLocator *l, XALLobLocator *other)> change;
    std::string left;
};

void PrintTo(const EditDuringWriteCase &c, std::ostream *os) { *os << c.name; }

const std::string kFirstPieceOverAs = "abcdefgh" + std::string(4088, 'a');

const EditDuringWriteCase kEditsDuringWrite[] = {
    {"ErasesItsStart",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) {
         ub4 n = 2;
         return XALLobErase(t.svc, t.err, l, &n, 1);
     },
     "  " + kFirstPieceOverAs.substr(2)},
    {"CopiesOverItsStart",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *other) { return XALLobCopy(t.svc, t.err, l, other, 2, 1, 1); },
     "bb" + kFirstPieceOverAs.substr(2)},
    {"AppendsToIt",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *other) { return XALLobAppend(t.svc, t.err, l, other); },
     kFirstPieceOverAs + "bb"},
    {"WritesItsStartInOnePiece",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) {
         ub4 n = 2;
         return XALLobWrite(t.svc, t.err, l, &n, 1, const_cast<char *>("cc"), 2, XAL_ONE_PIECE, nullptr, nullptr,
                            0, 0);
     },
     "cc" + kFirstPieceOverAs.substr(2)},
    {"ClosesIt", [](LobTest &t, XALLobLocator *l, XALLobLocator *) { return XALLobClose(t.svc, t.err, l); },
     std::string(4096, 'a')},
};

class LobEditedDuringWriteTest : public LobAndOtherTest,
                                 public ::testing::WithParamInterface<EditDuringWriteCase> {};

sb4 EditThenGiveTheLastPiece(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece) {
    auto *w = static_cast<std::pair<LobEditedDuringWriteTest *, int> *>(ctxp);
    if (w->second++ == 0) {
        EXPECT_EQ(w->first->GetParam().change(*w->first, w->first->loc, w->first->other), XAL_SUCCESS);
    }
    memcpy(bufp, "zz", 2);
    *lenp = 2;
    *piece = XAL_LAST_PIECE;
    return XAL_CONTINUE;
}

TEST_P(LobEditedDuringWriteTest, ByTheWriteCallbackEndsTheWrite) {
    std::pair<LobEditedDuringWriteTest *, int> w{this, 0};
    char buf[8];
    memcpy(buf, "abcdefgh", 8);
    ub4 amt = 0;
    EXPECT_EQ(Write(&amt, 1, buf, sizeof buf, XAL_FIRST_PIECE, &w, EditThenGiveTheLastPiece), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    EXPECT_EQ(w.second, 1);
    EXPECT_EQ(Value(), GetParam().left);
    ExpectSequenceOver();
}

INSTANTIATE_TEST_SUITE_P(Edits, LobEditedDuringWriteTest, ::testing::ValuesIn(kEditsDuringWrite), CaseName());

// ---- Reading edge values and bad arguments ----

TEST_F(LobTest, ReadingAnEmptyValueSetsTheAmountToZero) {
    Make(lobType_BLOB, nullptr);
    loc->len = loc->len_in_byte = 0;
    char buf[8] = {'Z'};
    ub4 amt = 7;
    ASSERT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, sizeof buf, nullptr, nullptr, 0, 0), XAL_SUCCESS);
    EXPECT_EQ(amt, 0u);
    EXPECT_EQ(buf[0], 'Z');
    ExpectSequenceOver();
}

TEST_F(LobTest, ReadRefusals) {
    Make(lobType_CLOB, "value");
    char buf[8];
    ub4 amt = 0;
    ExpectRefused({
        {"zero offset", XAL_ERROR, XALLobRead(svc, err, loc, &amt, 0, buf, 8, nullptr, nullptr, 0, 0)},
        {"no amount", XAL_ERROR, XALLobRead(svc, err, loc, nullptr, 1, buf, 8, nullptr, nullptr, 0, 0)},
        {"no buffer", XAL_ERROR, XALLobRead(svc, err, loc, &amt, 1, nullptr, 8, nullptr, nullptr, 0, 0)},
        {"empty buffer", XAL_ERROR, XALLobRead(svc, err, loc, &amt, 1, buf, 0, nullptr, nullptr, 0, 0)},
        {"no locator", XAL_INVALID_HANDLE, XALLobRead(svc, err, nullptr, &amt, 1, buf, 8, nullptr, nullptr, 0, 0)},
        {"no error handle", XAL_INVALID_HANDLE, XALLobRead(svc, nullptr, loc, &amt, 1, buf, 8, nullptr, nullptr, 0, 0)},
        {"no service context", XAL_INVALID_HANDLE,
         XALLobRead(nullptr, err, loc, &amt, 1, buf, 8, nullptr, nullptr, 0, 0)},
        {"error handle as service context", XAL_INVALID_HANDLE,
         XALLobRead(reinterpret_cast<XALSvcCtx *>(err), err, loc, &amt, 1, buf, 8, nullptr, nullptr, 0, 0)},
        },
        "value");
}

TEST_F(LobTest, ReadingALocatorWithoutValueOrTypeIsAnInvalidHandle) {
    char buf[8];
    ub4 amt = 0;
    loc->type = lobType_CLOB;  // typed, no value
    EXPECT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, 8, nullptr, nullptr, 0, 0), XAL_INVALID_HANDLE);
    loc->type = lobType_NONE;  // a value written, no type
    amt = 3;
    ASSERT_EQ(Write(&amt, 1, "abc", 3, XAL_ONE_PIECE), XAL_SUCCESS);
    EXPECT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, 8, nullptr, nullptr, 0, 0), XAL_INVALID_HANDLE);
}

TEST_F(LobTest, FreedLocatorIsAnInvalidHandleForEveryCall) {
    Make(lobType_CLOB, "abc");
    ASSERT_EQ(XALDescriptorFree(loc, XAL_DTYPE_LOB), 0);
    XALLobLocator *gone = loc;
    loc = nullptr;
    char buf[8] = "x";
    ub4 amt = 1, len = 0;
    EXPECT_EQ(XALLobRead(svc, err, gone, &amt, 1, buf, 8, nullptr, nullptr, 0, 0), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALLobWrite(svc, err, gone, &amt, 1, buf, 1, XAL_ONE_PIECE, nullptr, nullptr, 0, 0),
              XAL_INVALID_HANDLE);
    EXPECT_EQ(XALLobGetLength(svc, err, gone, &len), XAL_INVALID_HANDLE);
}

// ---- Writes without a callback ----

struct WriteStep {
    ub1 piece;
    ub4 amt;
    ub4 offset;
    std::string data;  // bufp and buflen
    sword rc;
    ub4 amtOut;        // *amtp after the call (on success or 99)
    sb4 code;          // the error record, 0 for none
};

struct WriteCase {
    const char *name;
    lobType type;
    const char *initial;  // NULL: no value
    int trimTo;           // the value cut to this length (room kept); -1 not cut
    std::vector<WriteStep> steps;
    std::string value;    // the value afterwards
    int len;              // its length (-1: no value)
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

const ub4 kUnknownPiece = 7;

class LobWriteTest : public LobTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(LobWriteTest, ChangesTheValueOrLeavesItAsItWas) {
    const WriteCase &c = GetParam();
    Make(c.type, c.initial);
    if (c.trimTo >= 0) loc->len = loc->len_in_byte = c.trimTo;
    for (size_t i = 0; i < c.steps.size(); i++) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const WriteStep &s = c.steps[i];
        ub4 amt = s.amt;
        ASSERT_EQ(Write(&amt, s.offset, s.data.data(), static_cast<ub4>(s.data.size()), s.piece), s.rc);
        EXPECT_EQ(Code(), s.code);
        if (s.rc != XAL_ERROR) {
            EXPECT_EQ(amt, s.amtOut);
        }
    }
    EXPECT_EQ(Value(), c.value);
    EXPECT_EQ(loc->len, c.len);
    EXPECT_EQ(loc->len_in_byte, c.len);
    ExpectSequenceOver();
}

const std::string kHundredth = std::string(99, '\0') + "data";

INSTANTIATE_TEST_SUITE_P(
    Cases, LobWriteTest,
    ::testing::Values(
        WriteCase{"OnePieceIntoALocatorWithoutValue", lobType_CLOB, nullptr, -1,
                  {{XAL_ONE_PIECE, 5, 1, "hello", 0, 5, 0}}, "hello", 5},
        WriteCase{"OnePieceOverTheMiddle", lobType_CLOB, "abcdefgh", -1,
                  {{XAL_ONE_PIECE, 2, 3, "XY", 0, 2, 0}}, "abXYefgh", 8},
        WriteCase{"OnePieceAtTheEnd", lobType_BLOB, "abc", -1, {{XAL_ONE_PIECE, 2, 4, "de", 0, 2, 0}}, "abcde", 5},
        WriteCase{"OnePiecePastTheEndLeavesZeroBytes", lobType_BLOB, "abc", -1,
                  {{XAL_ONE_PIECE, 1, 6, "Z", 0, 1, 0}}, std::string("abc\0\0Z", 6), 6},
        WriteCase{"PastTheEndOfACutValueLeavesZeroBytes", lobType_CLOB, "abcdefgh", 3,
                  {{XAL_ONE_PIECE, 1, 6, "Z", 0, 1, 0}}, std::string("abc\0\0Z", 6), 6},
        WriteCase{"PastTheRoomOfACutValueLeavesZeroBytes", lobType_CLOB, "abcdefgh", 3,
                  {{XAL_ONE_PIECE, 1, 20, "Z", 0, 1, 0}}, std::string("abc") + std::string(16, '\0') + "Z", 20},
        WriteCase{"OnePieceAtOffsetHundredOfAnEmptyClob", lobType_CLOB, nullptr, -1,
                  {{XAL_ONE_PIECE, 4, 100, "data", 0, 4, 0}}, kHundredth, 103},
        WriteCase{"OnePieceOfFewerBytesThanTheBuffer", lobType_CLOB, nullptr, -1,
                  {{XAL_ONE_PIECE, 2, 1, "abcd", 0, 2, 0}}, "ab", 2},
        WriteCase{"OnePieceOfAmountZeroIsRefused", lobType_CLOB, "abc", -1,
                  {{XAL_ONE_PIECE, 0, 1, "xyz", XAL_ERROR, 0, 24801}}, "abc", 3},
        WriteCase{"OnePieceOverTheBufferIsRefused", lobType_CLOB, "abc", -1,
                  {{XAL_ONE_PIECE, 6, 1, "xyzxy", XAL_ERROR, 0, 24811}}, "abc", 3},
        WriteCase{"OnePieceRefusedOnALocatorWithoutValue", lobType_BLOB, nullptr, -1,
                  {{XAL_ONE_PIECE, 0, 1, "xyz", XAL_ERROR, 0, 24801}}, "", -1},
        WriteCase{"FirstNextLastAnnounced", lobType_CLOB, nullptr, -1,
                  {{XAL_FIRST_PIECE, 10, 1, "abcd", 99, 4, 0},
                   {XAL_NEXT_PIECE, 0, 1, "efgh", 99, 4, 0},
                   {XAL_LAST_PIECE, 0, 1, "ij", 0, 10, 0}},
                  "abcdefghij", 10},
        WriteCase{"FirstNextLastNotAnnounced", lobType_BLOB, "0123456789AB", -1,
                  {{XAL_FIRST_PIECE, 0, 3, "abcd", 99, 4, 0},
                   {XAL_NEXT_PIECE, 0, 1, "efgh", 99, 4, 0},
                   {XAL_LAST_PIECE, 0, 1, "ij", 0, 10, 0}},
                  "01abcdefghij", 12},
        WriteCase{"OffsetsOfLaterPiecesAreIgnored", lobType_CLOB, nullptr, -1,
                  {{XAL_FIRST_PIECE, 0, 1, "ab", 99, 2, 0},
                   {XAL_NEXT_PIECE, 0, 50, "cd", 99, 2, 0},
                   {XAL_LAST_PIECE, 0, 99, "ef", 0, 6, 0}},
                  "abcdef", 6},
        WriteCase{"FirstWithinTheBufferIsOnePiece", lobType_CLOB, nullptr, -1,
                  {{XAL_FIRST_PIECE, 3, 1, "abcdef", 0, 3, 0}}, "abc", 3},
        WriteCase{"LastShortOfTheAnnouncedTotalRestores", lobType_CLOB, "original", -1,
                  {{XAL_FIRST_PIECE, 20, 1, "abcd", 99, 4, 0}, {XAL_LAST_PIECE, 0, 1, "ef", XAL_ERROR, 0, 24811}},
                  "original", 8},
        WriteCase{"PieceAfterTheAnnouncedTotalRestores", lobType_BLOB, "original", -1,
                  {{XAL_FIRST_PIECE, 6, 1, "abcd", 99, 4, 0},
                   {XAL_NEXT_PIECE, 0, 1, "ef", 99, 2, 0},
                   {XAL_NEXT_PIECE, 0, 1, "gh", XAL_ERROR, 0, 24801}},
                  "original", 8},
        WriteCase{"NextWithoutFirst", lobType_CLOB, "abc", -1,
                  {{XAL_NEXT_PIECE, 0, 1, "xy", XAL_ERROR, 0, 24854}}, "abc", 3},
        WriteCase{"LastWithoutFirst", lobType_CLOB, nullptr, -1,
                  {{XAL_LAST_PIECE, 0, 1, "xy", XAL_ERROR, 0, 24854}}, "", -1},
        WriteCase{"UnknownPieceAtTheStart", lobType_CLOB, "abc", -1,
                  {{kUnknownPiece, 2, 1, "xy", XAL_ERROR, 0, 24801}}, "abc", 3},
        WriteCase{"UnknownPieceInASequenceRestores", lobType_CLOB, "original", -1,
                  {{XAL_FIRST_PIECE, 0, 1, "abcd", 99, 4, 0}, {kUnknownPiece, 0, 1, "ef", XAL_ERROR, 0, 24801}},
                  "original", 8},
        WriteCase{"UnknownPieceRestoresALocatorWithoutValue", lobType_BLOB, nullptr, -1,
                  {{XAL_FIRST_PIECE, 0, 1, "abcd", 99, 4, 0}, {kUnknownPiece, 0, 1, "ef", XAL_ERROR, 0, 24801}},
                  "", -1},
        WriteCase{"NewSequenceAfterARefusedOne", lobType_CLOB, "abc", -1,
                  {{XAL_NEXT_PIECE, 0, 1, "xy", XAL_ERROR, 0, 24854}, {XAL_ONE_PIECE, 2, 2, "XY", 0, 2, 0}},
                  "aXY", 3}),
    CaseName());

TEST_F(LobTest, WriteRefusalsChangeNothing) {
    Make(lobType_CLOB, "value");
    ub4 amt = 1;
    ExpectRefused({
        {"zero offset", XAL_ERROR, Write(&amt, 0, "x", 1, XAL_ONE_PIECE)},
        {"no amount", XAL_ERROR, Write(nullptr, 1, "x", 1, XAL_ONE_PIECE)},
        {"no buffer with a length", XAL_ERROR, Write(&amt, 1, nullptr, 1, XAL_ONE_PIECE)},
        {"no locator", XAL_INVALID_HANDLE,
         XALLobWrite(svc, err, nullptr, &amt, 1, nullptr, 0, XAL_ONE_PIECE, nullptr, nullptr, 0, 0)},
        {"no error handle", XAL_INVALID_HANDLE,
         XALLobWrite(svc, nullptr, loc, &amt, 1, nullptr, 0, XAL_ONE_PIECE, nullptr, nullptr, 0, 0)},
        {"no service context", XAL_INVALID_HANDLE,
         XALLobWrite(nullptr, err, loc, &amt, 1, nullptr, 0, XAL_ONE_PIECE, nullptr, nullptr, 0, 0)},
        },
        "value");
}

TEST_F(LobTest, WritesUnderBufferingMarkTheLocatorUpdated) {
    Make(lobType_CLOB, "abc");
    EXPECT_EQ(loc->updated, 0);
    loc->enable_buffer = 1;
    ub4 amt = 2;
    ASSERT_EQ(Write(&amt, 1, "XY", 2, XAL_ONE_PIECE), XAL_SUCCESS);
    EXPECT_EQ(loc->updated, 1);
    EXPECT_EQ(Value(), "XYc");
}

// A read while a piecewise write waits for its next piece would show a value
// the write may still abandon; a write after an unfinished polling read
// starts its own sequence at its own offset.
TEST_F(LobTest, ReadAndWriteSequencesDoNotMix) {
    Make(lobType_CLOB, kAlphabet.c_str());
    char buf[4];
    ub4 amt = 0;
    ASSERT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, 4, nullptr, nullptr, 0, 0), XAL_NEED_DATA);
    amt = 2;
    ASSERT_EQ(Write(&amt, 3, "XY", 2, XAL_ONE_PIECE), XAL_SUCCESS);
    EXPECT_EQ(Value().substr(0, 6), "abXYef");
    ExpectSequenceOver();

    amt = 0;
    ASSERT_EQ(Write(&amt, 1, "12", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    amt = 0;
    EXPECT_EQ(XALLobRead(svc, err, loc, &amt, 1, buf, 4, nullptr, nullptr, 0, 0), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    amt = 0;
    ASSERT_EQ(Write(&amt, 1, "34", 2, XAL_LAST_PIECE), XAL_SUCCESS);
    EXPECT_EQ(amt, 4u);
    EXPECT_EQ(Value().substr(0, 6), "1234ef");
}

// ---- Writes through a callback ----

struct CallbackPiece {
    sb4 answer;
    ub1 piece;
    std::string data;
    ub4 len;  // the length it reports; the data's length when 0
};

struct CallbackWriteCase {
    const char *name;
    const char *initial;
    ub1 piece;
    ub4 amt;
    std::string data;
    std::vector<CallbackPiece> script;
    sword rc;
    ub4 amtOut;
    sb4 code;
    std::string value;
    size_t calls;
};

void PrintTo(const CallbackWriteCase &c, std::ostream *os) { *os << c.name; }

struct WriteScript {
    const std::vector<CallbackPiece> *pieces;
    size_t calls = 0;
};

sb4 NextScriptedPiece(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece) {
    auto *s = static_cast<WriteScript *>(ctxp);
    if (s->calls >= s->pieces->size()) return -1;
    const CallbackPiece &p = (*s->pieces)[s->calls++];
    memcpy(bufp, p.data.data(), std::min<size_t>(p.data.size(), *lenp));
    *lenp = p.len ? p.len : static_cast<ub4>(p.data.size());
    *piece = p.piece;
    return p.answer;
}

class LobCallbackWriteTest : public LobTest, public ::testing::WithParamInterface<CallbackWriteCase> {};

TEST_P(LobCallbackWriteTest, AppendsWhatTheCallbackGives) {
    const CallbackWriteCase &c = GetParam();
    Make(lobType_CLOB, c.initial);
    WriteScript script{&c.script};
    std::string buf = c.data;
    buf.resize(8, '\0');  // the callback's pieces are at most 8 bytes
    ub4 amt = c.amt;
    ASSERT_EQ(Write(&amt, 1, buf.data(), static_cast<ub4>(buf.size()), c.piece, &script, NextScriptedPiece),
              c.rc);
    EXPECT_EQ(Code(), c.code);
    if (c.rc == XAL_SUCCESS) {
        EXPECT_EQ(amt, c.amtOut);
    }
    EXPECT_EQ(script.calls, c.calls);
    EXPECT_EQ(Value(), c.value);
    ExpectSequenceOver();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LobCallbackWriteTest,
    ::testing::Values(
        CallbackWriteCase{"FirstThenNextAndLastFromTheCallback", nullptr, XAL_FIRST_PIECE, 0, "abcdefgh",
                          {{XAL_CONTINUE, XAL_NEXT_PIECE, "ij", 0}, {XAL_CONTINUE, XAL_LAST_PIECE, "kl", 0}},
                          0, 12, 0, "abcdefghijkl", 2},
        CallbackWriteCase{"AbortBeforeTheLastRestores", "original", XAL_FIRST_PIECE, 0, "abcdefgh",
                          {{XAL_CONTINUE, XAL_NEXT_PIECE, "ij", 0}, {-1, XAL_NEXT_PIECE, "", 0}},
                          XAL_ERROR, 0, 24801, "original", 2},
        CallbackWriteCase{"AbortWithTheLastPieceRestores", "original", XAL_FIRST_PIECE, 0, "abcdefgh",
                          {{0, XAL_LAST_PIECE, "ij", 0}}, XAL_ERROR, 0, 24801, "original", 1},
        CallbackWriteCase{"PieceLongerThanTheBufferRestores", "original", XAL_FIRST_PIECE, 0, "abcdefgh",
                          {{XAL_CONTINUE, XAL_LAST_PIECE, "ij", 9}}, XAL_ERROR, 0, 24801, "original", 1},
        CallbackWriteCase{"UnknownPieceGoesStraightToTheCallback", "abcdef", kUnknownPiece, 0, "",
                          {{XAL_CONTINUE, XAL_LAST_PIECE, "xyz", 0}}, 0, 3, 0, "xyzdef", 1},
        CallbackWriteCase{"OnePieceNeverCallsIt", "abcdef", XAL_ONE_PIECE, 2, "XY",
                          {{XAL_CONTINUE, XAL_LAST_PIECE, "zz", 0}}, 0, 2, 0, "XYcdef", 0}),
    CaseName());

// ---- Limits: offsets near the top, refused before any memory is used ----

struct LimitCase {
    const char *name;
    lobType type;
    ub1 piece;
    ub4 offset;
    ub4 amt;
    const char *data;
    const char *message;
    bool amountReset;  // *amtp set to -1
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class LobLimitTest : public LobTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LobLimitTest, RefusedBeforeMemoryIsTouched) {
    const LimitCase &c = GetParam();
    Make(c.type, nullptr);
    ub4 amt = c.amt;
    ASSERT_EQ(Write(&amt, c.offset, c.data, static_cast<ub4>(strlen(c.data)), c.piece), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    EXPECT_EQ(message, c.message);
    if (c.amountReset) {
        EXPECT_EQ(amt, static_cast<ub4>(-1));
    }
    EXPECT_EQ(loc->buf, nullptr);
    EXPECT_EQ(loc->allocated, -1);
    EXPECT_EQ(loc->len, -1);
    ExpectSequenceOver();
}

const char kSeekFailed[] = "seek to offset failed in XAL lob function";
const char kIllegal[] = "illegal parameter value in XAL lob function";

INSTANTIATE_TEST_SUITE_P(
    Cases, LobLimitTest,
    ::testing::Values(
        LimitCase{"ClobOffsetOnePastTheLimit", lobType_CLOB, XAL_ONE_PIECE, 0x40000000u, 1, "x", kSeekFailed, true},
        LimitCase{"BlobOffsetOnePastTheLimit", lobType_BLOB, XAL_ONE_PIECE, 0x80000000u, 1, "x", kSeekFailed, true},
        LimitCase{"BlobTopOffset", lobType_BLOB, XAL_FIRST_PIECE, 0xffffffffu, 0, "x", kSeekFailed, true},
        LimitCase{"ClobPieceEndingPastTheLimit", lobType_CLOB, XAL_ONE_PIECE, 0x3fffffffu, 2, "xy", kIllegal,
                  false},
        LimitCase{"BlobPieceEndingPastTheLimit", lobType_BLOB, XAL_FIRST_PIECE, 0x7fffffffu, 0, "xy", kIllegal,
                  false},
        LimitCase{"ClobAnnouncedTotalPastTheLimit", lobType_CLOB, XAL_FIRST_PIECE, 2, 0x3fffffffu, "xy", kIllegal,
                  false},
        LimitCase{"BlobAnnouncedTotalPastTheLimit", lobType_BLOB, XAL_FIRST_PIECE, 0x40000000u, 0x40000001u, "xy",
                  kIllegal, false},
        // Past the CLOB limit, so refused for the total, not for the offset.
        LimitCase{"LocatorWithoutTypeHasTheBlobLimit", lobType_NONE, XAL_FIRST_PIECE, 0x40000000u, 0x40000001u,
                  "xy", kIllegal, false}),
    CaseName());

TEST_F(LobTest, PositionAndAppendPrimitivesKeepToTheLimits) {
    loc->type = lobType_CLOB;
    EXPECT_EQ(setCLOBOffset(loc, 0), -1);
    EXPECT_EQ(setCLOBOffset(loc, 0x40000000u), -1);
    EXPECT_EQ(setBLOBOffset(loc, 0x80000000u), -1);
    EXPECT_EQ(loc->buf, nullptr);

    // A position inside the room only moves `cur`; one past it grows the
    // room by the slack beyond the offset.
    ASSERT_EQ(setCLOBOffset(loc, 1), 0);
    EXPECT_EQ(loc->allocated, 0x100000);
    ASSERT_EQ(setCLOBOffset(loc, 0x100000), 0);
    EXPECT_EQ(loc->allocated, 0x100000);
    ASSERT_EQ(setBLOBOffset(loc, 0x100001), 0);
    EXPECT_EQ(loc->allocated, 0x100001 + 0xfffff);
    EXPECT_EQ(loc->cur, loc->buf + 0x100000);
    EXPECT_EQ(writeToBLOB(loc, "ab", 2), 2);
    EXPECT_EQ(loc->len, 0x100002);
    EXPECT_EQ(writeToBLOB(loc, nullptr, 0), 0);
}

// ---- Values larger than the room's growth steps ----

struct GrowthCase {
    const char *name;
    ub4 size;   // bytes of the value
    ub4 piece;  // written in pieces of this size (FIRST, NEXT..., LAST)
};

void PrintTo(const GrowthCase &c, std::ostream *os) { *os << c.name; }

// n bytes that differ for every salt below 4096 (windows of one long run).
const char *Pattern(size_t n, unsigned salt) {
    static std::vector<char> run;
    if (run.size() < n + 4096) {
        run.resize(n + 4096);
        for (size_t i = 0; i < run.size(); i++) run[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    }
    return run.data() + salt % 4096;
}

class LobGrowthTest : public LobTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(LobGrowthTest, ReadsBackWhatWasWritten) {
    const GrowthCase &c = GetParam();
    Make(lobType_BLOB, nullptr);
    const char *value = Pattern(c.size, 7);
    for (ub4 at = 0; at < c.size; at += c.piece) {
        const ub4 n = std::min(c.piece, c.size - at);
        const bool last = at + n == c.size;
        ub4 amt = at == 0 ? c.size : 0;
        const ub1 piece = c.piece >= c.size ? XAL_ONE_PIECE
                          : at == 0         ? XAL_FIRST_PIECE
                          : last            ? XAL_LAST_PIECE
                                            : XAL_NEXT_PIECE;
        ASSERT_EQ(Write(&amt, 1, value + at, n, piece), last ? XAL_SUCCESS : XAL_NEED_DATA) << "at " << at;
    }
    ASSERT_EQ(loc->len, static_cast<int>(c.size));
    EXPECT_GE(loc->allocated, loc->len);
    std::vector<char> back(c.size + 1, 'Z');
    ub4 amt = 0;
    ASSERT_EQ(XALLobRead(svc, err, loc, &amt, 1, back.data(), c.size + 1, nullptr, nullptr, 0, 0), XAL_SUCCESS);
    ASSERT_EQ(amt, c.size);
    EXPECT_EQ(memcmp(value, back.data(), c.size), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LobGrowthTest,
                         ::testing::Values(GrowthCase{"OneByteShortOfTheFirstRoom", 0xfffff, 0xfffff},
                                           GrowthCase{"ExactlyTheFirstRoom", 0x100000, 0x100000},
                                           GrowthCase{"OneByteOverTheFirstRoom", 0x100001, 0x100001},
                                           GrowthCase{"ThreeMiBInOnePiece", 3u << 20, 3u << 20},
                                           GrowthCase{"AcrossSeveralGrowthsInOddPieces", (5u << 20) + 3, 700001}),
                         CaseName());

// A 64 MiB value written in 1 MiB pieces, written over again and read back:
// at no point does the locator hold more than the value (with the room's
// slack of one growth step) and one backup of it.
TEST_F(LobTest, LargeValueKeepsAtMostTheValueAndOneBackup) {
    constexpr ub4 kPiece = 1u << 20;
    constexpr ub4 kPieces = 64;
    constexpr int64_t kValue = int64_t{kPiece} * kPieces;
    constexpr int64_t kGrowthStep = kPiece + 0x100000;
    Make(lobType_BLOB, nullptr);
    auto writeAll = [&](unsigned salt, int64_t backupExpected) {
        int64_t peak = 0;
        for (ub4 k = 0; k < kPieces; k++) {
            const char *piece = Pattern(kPiece, salt + k);
            ub4 amt = k == 0 ? static_cast<ub4>(kValue) : 0;
            const ub1 code = k == 0 ? XAL_FIRST_PIECE : k + 1 == kPieces ? XAL_LAST_PIECE : XAL_NEXT_PIECE;
            ASSERT_EQ(Write(&amt, 1, piece, kPiece, code), k + 1 == kPieces ? XAL_SUCCESS : XAL_NEED_DATA);
            const int64_t backup = loc->backup_len_in_byte > 0 ? loc->backup_len_in_byte : 0;
            if (k + 1 < kPieces) {
                EXPECT_EQ(backup, backupExpected) << "piece " << k;
            }
            peak = std::max(peak, int64_t{loc->allocated} + backup);
        }
        EXPECT_LE(peak, kValue + kGrowthStep + backupExpected);
        EXPECT_EQ(loc->backup_buf, nullptr);
        EXPECT_EQ(loc->len, kValue);
    };
    writeAll(1, 0);
    const int room = loc->allocated;
    writeAll(100, kValue);
    EXPECT_EQ(loc->allocated, room);  // the same room serves the second write

    std::vector<char> piece(kPiece);
    for (ub4 k = 0; k < kPieces; k++) {
        ub4 amt = 0;
        ASSERT_EQ(XALLobRead(svc, err, loc, &amt, 1, piece.data(), kPiece, nullptr, nullptr, 0, 0),
                  k + 1 == kPieces ? XAL_SUCCESS : XAL_NEED_DATA);
        ASSERT_EQ(amt, kPiece);
        ASSERT_EQ(memcmp(piece.data(), Pattern(kPiece, 100 + k), kPiece), 0) << "piece " << k;
    }
    EXPECT_EQ(loc->allocated, room);
    EXPECT_EQ(loc->backup_buf, nullptr);
}

// ---- Length ----

TEST_F(LobTest, GetLength) {
    ub4 len = 99;
    ASSERT_EQ(XALLobGetLength(svc, err, loc, &len), XAL_SUCCESS);
    EXPECT_EQ(len, 0u);  // no value
    Make(lobType_CLOB, kAlphabet.c_str());
    ASSERT_EQ(XALLobGetLength(svc, err, loc, &len), XAL_SUCCESS);
    EXPECT_EQ(len, 25u);
    EXPECT_EQ(XALLobGetLength(svc, err, loc, nullptr), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    EXPECT_EQ(XALLobGetLength(svc, err, nullptr, &len), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALLobGetLength(nullptr, err, loc, &len), XAL_INVALID_HANDLE);
}

}  // namespace

// ---- Sequences on a locator opened by XALLobOpen and on one opened by each call ----

class LobSequenceTest : public LobTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        LobTest::SetUp();
        Make(lobType_CLOB, kAlphabet.c_str());
        if (opened()) {
            ASSERT_EQ(XALLobOpen(svc, err, loc, XAL_LOB_READWRITE), XAL_SUCCESS);
        }
    }
    void TearDown() override {
        if (opened()) {
            EXPECT_EQ(XALLobClose(svc, err, loc), XAL_SUCCESS);
        }
        LobTest::TearDown();
    }
    bool opened() const { return GetParam(); }
    // Between sequences an opened locator stays open, ready for a new one.
    void ExpectBetweenSequences() {
        EXPECT_EQ(loc->lobj_fd, opened() ? 1 : -1);
        EXPECT_EQ(loc->status_offset, opened() ? 1 : 0);
        EXPECT_EQ(loc->status_piece, 0);
        EXPECT_EQ(loc->backup_buf, nullptr);
    }
    sword Read(ub4 *amt, ub4 offset, char *buf, ub4 bufl) {
        return XALLobRead(svc, err, loc, amt, offset, buf, bufl, nullptr, nullptr, 0, 0);
    }
};

TEST_P(LobSequenceTest, EachWriteSequenceStartsAtItsOffsetWithItsOwnTotal) {
    ub4 amt = 10;
    ASSERT_EQ(Write(&amt, 1, "ABCD", 4, XAL_FIRST_PIECE), XAL_NEED_DATA);
    EXPECT_EQ(loc->lobj_fd, 1);
    amt = 0;
    ASSERT_EQ(Write(&amt, 1, "EFGH", 4, XAL_NEXT_PIECE), XAL_NEED_DATA);
    ASSERT_EQ(Write(&amt, 1, "IJ", 2, XAL_LAST_PIECE), XAL_SUCCESS);
    EXPECT_EQ(amt, 10u);
    ExpectBetweenSequences();

    // No total announced this time: the earlier one does not count.
    amt = 0;
    ASSERT_EQ(Write(&amt, 20, "12", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    ASSERT_EQ(Write(&amt, 1, "34", 2, XAL_LAST_PIECE), XAL_SUCCESS);
    EXPECT_EQ(amt, 4u);
    ExpectBetweenSequences();
    EXPECT_EQ(Value(), "ABCDEFGHIJklmnopqrs1234xy");
    EXPECT_EQ(loc->len, 25);
}

TEST_P(LobSequenceTest, EachPollingReadStartsAtItsOffset) {
    char buf[4];
    ub4 amt = 6;
    ASSERT_EQ(Read(&amt, 1, buf, 4), XAL_NEED_DATA);
    EXPECT_EQ(std::string(buf, amt), "abcd");
    EXPECT_EQ(loc->lobj_fd, 1);
    amt = 6;
    ASSERT_EQ(Read(&amt, 9, buf, 4), XAL_SUCCESS);  // a continuation: its offset is not looked at
    EXPECT_EQ(std::string(buf, amt), "ef");
    ExpectBetweenSequences();

    amt = 2;
    ASSERT_EQ(Read(&amt, 3, buf, 4), XAL_SUCCESS);
    EXPECT_EQ(std::string(buf, amt), "cd");
    ExpectBetweenSequences();
}

TEST_P(LobSequenceTest, RefusedSequenceLeavesTheLocatorReadyForTheNext) {
    ub4 amt = 0;
    ASSERT_EQ(Write(&amt, 1, "ab", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    ASSERT_EQ(Write(&amt, 1, "cd", 2, kUnknownPiece), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    ExpectBetweenSequences();
    EXPECT_EQ(Value(), kAlphabet);
    amt = 2;
    ASSERT_EQ(Write(&amt, 2, "XY", 2, XAL_ONE_PIECE), XAL_SUCCESS);
    EXPECT_EQ(Value().substr(0, 4), "aXYd");
    ExpectBetweenSequences();
}

// Closing the locator gives up a piecewise write waiting for its next piece:
// nothing was stored, so the value is the one the write started from.
TEST_P(LobSequenceTest, CloseBetweenPiecesAbandonsTheWrite) {
    ub4 amt = 0;
    ASSERT_EQ(Write(&amt, 3, "XYZXYZXYZ", 9, XAL_FIRST_PIECE), XAL_NEED_DATA);
    ASSERT_EQ(XALLobClose(svc, err, loc), XAL_SUCCESS);
    EXPECT_EQ(Value(), kAlphabet);
    EXPECT_EQ(loc->backup_buf, nullptr) << "no backup outlives its sequence";
    if (opened()) {
        ASSERT_EQ(XALLobOpen(svc, err, loc, XAL_LOB_READWRITE), XAL_SUCCESS);
    }
    char buf[32];
    amt = 0;
    ASSERT_EQ(Read(&amt, 1, buf, sizeof buf), XAL_SUCCESS);
    EXPECT_EQ(std::string(buf, amt), kAlphabet);
    // The next write sequence backs up, and on failure restores, that value.
    amt = 0;
    ASSERT_EQ(Write(&amt, 1, "ab", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    ASSERT_EQ(Write(&amt, 1, "cd", 2, kUnknownPiece), XAL_ERROR);
    EXPECT_EQ(Value(), kAlphabet);
}

INSTANTIATE_TEST_SUITE_P(Locators, LobSequenceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Opened" : "OpenedByEachCall");
                         });

namespace {

// A value given to the locator after a piecewise write was left waiting
// (by assignment here; a fetch into the locator does the same) is the
// locator's value: closing the locator gives up the write, and must not
// bring back the value the abandoned write started from.
TEST_F(LobTest, CloseAfterAbandonedWriteKeepsALaterAssignedValue) {
    Make(lobType_BLOB, "old-value");
    ub4 amt = 0;
    ASSERT_EQ(Write(&amt, 1, "XY", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    void *h = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &h, XAL_DTYPE_LOB, 0, nullptr), 0);
    auto *src = static_cast<XALLobLocator *>(h);
    src->type = lobType_BLOB;
    ub4 n = 5;
    ASSERT_EQ(XALLobWrite(svc, err, src, &n, 1, const_cast<char *>("fresh"), 5, XAL_ONE_PIECE, nullptr, nullptr,
                          0, 0),
              XAL_SUCCESS);
    ASSERT_EQ(XALLobAssign(env, err, src, &loc), XAL_SUCCESS);
    ASSERT_EQ(Value(), "fresh");
    // The new value ended the write, and with it the opening the write made:
    // the close may find nothing open, and must leave the value alone.
    XALLobClose(svc, err, loc);
    EXPECT_EQ(Value(), "fresh") << "the abandoned write's backup replaced the assigned value";
    EXPECT_EQ(XALDescriptorFree(src, XAL_DTYPE_LOB), 0);
}

}  // namespace

// ---- Calls made while a piecewise write waits for its next piece ----
// The write's pieces so far are in the value but are not the value yet: a
// close still gives them up. Any other call that would start a write, edit
// the value or read it (also as an edit's source) is refused with 24801 and
// changes nothing; the waiting write goes on and ends with only its own
// pieces.

namespace {

struct WaitingWriteCase {
    const char *name;
    // The call, on `l` (the locator whose write waits) and `other` ("12").
    std::function<sword(LobTest &, XALLobLocator *l, XALLobLocator *other)> call;
};

void PrintTo(const WaitingWriteCase &c, std::ostream *os) { *os << c.name; }

const WaitingWriteCase kCallsWhileAWriteWaits[] = {
    {"OnePieceWrite",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) {
         ub4 amt = 2;
         return XALLobWrite(t.svc, t.err, l, &amt, 6, const_cast<char *>("!!"), 2, XAL_ONE_PIECE, nullptr, nullptr, 0, 0);
     }},
    {"FirstPieceOfANewWrite",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) {
         ub4 amt = 0;
         return XALLobWrite(t.svc, t.err, l, &amt, 6, const_cast<char *>("!!"), 2, XAL_FIRST_PIECE, nullptr, nullptr, 0, 0);
     }},
    {"Trim", [](LobTest &t, XALLobLocator *l, XALLobLocator *) { return XALLobTrim(t.svc, t.err, l, 3); }},
    {"Erase",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *) {
         ub4 amt = 2;
         return XALLobErase(t.svc, t.err, l, &amt, 1);
     }},
    {"CopyIntoIt",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *o) { return XALLobCopy(t.svc, t.err, l, o, 2, 1, 1); }},
    {"CopyFromIt",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *o) { return XALLobCopy(t.svc, t.err, o, l, 4, 1, 1); }},
    {"AppendToIt", [](LobTest &t, XALLobLocator *l, XALLobLocator *o) { return XALLobAppend(t.svc, t.err, l, o); }},
    {"AppendFromIt",
     [](LobTest &t, XALLobLocator *l, XALLobLocator *o) { return XALLobAppend(t.svc, t.err, o, l); }},
};

class LobWaitingWriteTest : public LobTest, public ::testing::WithParamInterface<WaitingWriteCase> {
protected:
    void SetUp() override {
        LobTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeOther("12"));
        Make(lobType_CLOB, "abcdefgh");
        ub4 amt = 0;
        ASSERT_EQ(Write(&amt, 3, "XY", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    }
};

TEST_P(LobWaitingWriteTest, IsRefusedAndTheWriteEndsWithItsOwnPieces) {
    EXPECT_EQ(GetParam().call(*this, loc, other), XAL_ERROR);
    EXPECT_EQ(Code(), 24801);
    EXPECT_EQ(OtherValue(), "12");
    ub4 amt = 0;
    ASSERT_EQ(Write(&amt, 1, "Z", 1, XAL_LAST_PIECE), XAL_SUCCESS);
    EXPECT_EQ(amt, 3u);
    EXPECT_EQ(Value(), "abXYZfgh");
    ExpectSequenceOver();
}

TEST_P(LobWaitingWriteTest, IsRefusedAndAClosePutsTheValueBack) {
    EXPECT_EQ(GetParam().call(*this, loc, other), XAL_ERROR);
    ASSERT_EQ(XALLobClose(svc, err, loc), XAL_SUCCESS);
    EXPECT_EQ(Value(), "abcdefgh");
    EXPECT_EQ(OtherValue(), "12");
    ExpectSequenceOver();
}

INSTANTIATE_TEST_SUITE_P(Calls, LobWaitingWriteTest, ::testing::ValuesIn(kCallsWhileAWriteWaits), CaseName());

// A one-piece write at its own offset while a piecewise write waits for its
// next piece is refused: it must not land at the waiting write's position,
// nor store that write's unfinished piece along with its own.
TEST_F(LobTest, OnePieceWriteDuringAWaitingPiecewiseWriteLandsAtItsOffset) {
    Make(lobType_CLOB, "abcdefgh");
    ub4 amt = 0;
    ASSERT_EQ(Write(&amt, 1, "XYZ", 3, XAL_FIRST_PIECE), XAL_NEED_DATA);
    amt = 2;
    const sword rc = Write(&amt, 5, "12", 2, XAL_ONE_PIECE);
    if (rc == XAL_SUCCESS) {
        EXPECT_EQ(Value(), "abcd12gh") << "the write landed at the waiting write's position and kept its piece";
    } else {
        // Refused: the waiting write's piece is not the value yet.
        ASSERT_EQ(XALLobClose(svc, err, loc), XAL_SUCCESS);
        EXPECT_EQ(Value(), "abcdefgh");
    }
}

// An edit (trim) made while a piecewise write waits is answered with
// success; giving up the write afterwards must not silently undo it.
TEST_F(LobTest, TrimDuringAWaitingPiecewiseWriteIsNotLostWhenTheWriteIsGivenUp) {
    Make(lobType_CLOB, "abcdefgh");
    ub4 amt = 0;
    ASSERT_EQ(Write(&amt, 1, "XY", 2, XAL_FIRST_PIECE), XAL_NEED_DATA);
    const sword rc = XALLobTrim(svc, err, loc, 3);
    ASSERT_EQ(XALLobClose(svc, err, loc), XAL_SUCCESS);
    if (rc == XAL_SUCCESS) {
        EXPECT_EQ(loc->len, 3) << "the trim answered success, then the close put the old value back: " << Value();
    }
}

// ---- A callback freeing the locator its call is working on ----
// The call uses the locator again when the callback returns: the free is
// refused and frees nothing, on every way the call ends; once the call is
// over the locator frees normally (the fixture's TearDown).

struct Freer {
    LobTest *t;
    sb4 answer;           // what the callback answers
    bool readFirst;       // the callback reads the whole locator itself first
    sword freed = 99;     // what the free answered
    sword innerRead = 99; // what the callback's own read answered
};

void TryFree(Freer *f) {
    if (f->readFirst) {
        char all[64];
        ub4 amt = 0;
        f->innerRead = XALLobRead(f->t->svc, f->t->err, f->t->loc, &amt, 1, all, sizeof all, nullptr, nullptr, 0, 0);
    }
    f->freed = XALDescriptorFree(f->t->loc, XAL_DTYPE_LOB);
}

sb4 FreeFromReadCallback(void *ctxp, const void *, ub4, ub1) {
    auto *f = static_cast<Freer *>(ctxp);
    TryFree(f);
    return f->answer;
}

sb4 FreeFromWriteCallback(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece) {
    auto *f = static_cast<Freer *>(ctxp);
    TryFree(f);
    memcpy(bufp, "Z", 1);
    *lenp = 1;
    *piece = XAL_LAST_PIECE;
    return f->answer;
}

struct FreeInCallbackCase {
    const char *name;
    bool write;
    sb4 answer;
    bool readFirst;
    sword rc;           // what the read or write answers
    std::string value;  // the value afterwards
};

void PrintTo(const FreeInCallbackCase &c, std::ostream *os) { *os << c.name; }

class LobFreeInCallbackTest : public LobTest, public ::testing::WithParamInterface<FreeInCallbackCase> {};

TEST_P(LobFreeInCallbackTest, IsRefusedWhileTheCallRuns) {
    const FreeInCallbackCase &c = GetParam();
    Make(lobType_CLOB, kAlphabet.c_str());
    Freer f{this, c.answer, c.readFirst};
    char buf[4] = {'A', 'B'};  // the write's first piece; the callback's pieces land here too
    ub4 amt = 0;
    const sword rc = c.write ? Write(&amt, 1, buf, 2, XAL_FIRST_PIECE, &f, FreeFromWriteCallback)
                             : XALLobRead(svc, err, loc, &amt, 1, buf, sizeof buf, &f, FreeFromReadCallback, 0, 0);
    EXPECT_EQ(f.freed, XAL_ERROR);
    ASSERT_TRUE(XALHandleIsLive(loc, XAL_DTYPE_LOB));
    if (c.readFirst) {
        EXPECT_EQ(f.innerRead, XAL_SUCCESS);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(Value(), c.value);
    EXPECT_EQ(loc->busy, 0) << "the call left its locator marked";
}

const std::string kABZ = "ABZ" + kAlphabet.substr(3);

INSTANTIATE_TEST_SUITE_P(
    Calls, LobFreeInCallbackTest,
    ::testing::Values(FreeInCallbackCase{"ReadCallback", false, XAL_CONTINUE, false, XAL_SUCCESS, kAlphabet},
                      FreeInCallbackCase{"ReadCallbackThatStops", false, -1, false, XAL_SUCCESS, kAlphabet},
                      // The callback's own read ends the outer sequence: the
                      // outer read fails, and the locator stays the outer
                      // call's until it returns.
                      FreeInCallbackCase{"ReadCallbackAfterItsOwnRead", false, XAL_CONTINUE, true, XAL_ERROR,
                                         kAlphabet},
                      FreeInCallbackCase{"WriteCallback", true, XAL_CONTINUE, false, XAL_SUCCESS, kABZ},
                      FreeInCallbackCase{"WriteCallbackThatAbandons", true, -1, false, XAL_ERROR, kAlphabet}),
    CaseName());

}  // namespace
