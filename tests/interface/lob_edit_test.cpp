// Editing locators in client memory (trim, erase, copy, append), assigning
// and comparing them, open and close, temporary LOBs, buffering and the
// small questions. No server: the locators hold their values in memory and
// belong to no row unless a case ties them to a statement of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "interface/oxal_fetch.h"
#include "interface/oxal_int.h"
#include "interface/oxal_lo.h"
#include "xal.h"

namespace {

using namespace std::string_literals;

// A copy is refused once it would reach the limit itself: one byte at offset kClobLimit makes
// exactly kClobLimit bytes and fails, while a copy ending at kBlobLimit - 1 bytes passes. The
// constants are unsigned because they are combined with ub4 amounts and offsets.
constexpr ub4 kClobLimit = XAL_CLOB_MAX_LEN;
constexpr ub4 kBlobLimit = XAL_BLOB_MAX_LEN;

// A statement as far as locators see one: its lock, the table its FOR
// UPDATE query named, its row and locator lists. Registered as a live
// statement handle so the library follows pointers to it.
struct FakeStmt {
    // The destructor frees st and what hangs from it, so a copied FakeStmt would release the same
    // statement twice.
    FakeStmt(const FakeStmt &) = delete;
    FakeStmt &operator=(const FakeStmt &) = delete;
    explicit FakeStmt(const char *table) {
        // Zeroed memory makes both lists start out empty, with null head and tail and a count of
        // 0, which is what Row and Listed rely on.
        st = static_cast<XALStmt *>(calloc(1, sizeof(XALStmt)));
        st->head.handle_type = XAL_HTYPE_STMT;
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        // A recursive lock lets a library call that already holds the statement's lock take it
        // again on the same thread instead of deadlocking.
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&st->cs, &a);
        pthread_mutexattr_destroy(&a);
        st->table_name = strdup(table);
        // Registration comes last, when the handle type, lock and table name are in place, so a
        // lookup never meets a half-built statement.
        XALRegisterHandle(st);
    }
    // Releasing the locator list writes into the locators still on it, so the locators must
    // outlive this object. A FakeStmt local to a test body meets this, because TearDown frees the
    // locators after the body has ended. The locator list goes before the row list, since locators
    // point at row nodes.
    ~FakeStmt() {
        destroyLobLocatorPtrList(&st->lobLocatorPtrList);
        destroyCtidXminList(&st->ctidXminList);
        free(st->table_name);
        XALUnregisterHandle(st);
        pthread_mutex_destroy(&st->cs);
        free(st);
    }
    // Appends a row identity at the tail and returns its node. The statement owns the node and its
    // two duplicated strings, so the pointer is good until the FakeStmt is destroyed.
    CtidXminListNode *Row(const char *ctid, const char *xmin) {
        auto *n = static_cast<CtidXminListNode *>(calloc(1, sizeof(CtidXminListNode)));
        n->ctid = strdup(ctid);
        n->xmin = strdup(xmin);
        CtidXminList &l = st->ctidXminList;
        // The old tail is read here for the back link, before l.tail moves to the new node below.
        n->prev = l.tail;
        if (l.tail) l.tail->next = n;
        else l.head = n;
        l.tail = n;
        l.count++;
        return n;
    }
    // Ties a locator to a row and column as a FOR UPDATE fetch does.
    void Fetched(XALLobLocator *loc, CtidXminListNode *row, const char *column) {
        // A failed ASSERT leaves just this helper, not the calling test, so the locator would then
        // stay without its row and column.
        ASSERT_EQ(addLobLocatorToStmt(st, loc), 0);
        loc->stmtp = st;
        loc->pCtidXminListNode = row;
        // The locator gets its own heap copy of the name, so it shares no storage with the
        // caller's string.
        loc->column_name = strdup(column);
    }
    // Counts matching nodes rather than answering yes or no, so a locator linked twice shows up as
    // 2.
    int Listed(const XALLobLocator *loc) const {
        int n = 0;
        for (auto *node = st->lobLocatorPtrList.head; node; node = node->next) n += node->pLob == loc;
        return n;
    }
    XALStmt *st;
};

// Fixture that owns the three handles and the locators made through its helpers. Fresh is the root
// of the helpers: Empty gives a locator a type, Lob writes a value into that, and Exact assigns
// the result to another locator to get tight room and no temporary mark.
class LobEdit : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment comes first because the other two handles and the locators are allocated
        // from it.
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&svc), XAL_HTYPE_SVCCTX, 0, nullptr), 0);
    }
    void TearDown() override {
        // Locators go before the environment they were allocated from. One that a test has freed
        // itself must have been taken out of lobs_ with Forget, or it would be freed a second time
        // here.
        for (XALLobLocator *l : lobs_) XALDescriptorFree(l, XAL_DTYPE_LOB);
        XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        XALHandleFree(err, XAL_HTYPE_ERROR);
        XALHandleFree(env, XAL_HTYPE_ENV);
    }

    // Allocates a locator with neither type nor value and records it for TearDown. The returned
    // pointer is a copy of the vector's element, so later growth of lobs_ does not affect it.
    XALLobLocator *Fresh() {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_LOB, 0, nullptr), 0);
        lobs_.push_back(static_cast<XALLobLocator *>(d));
        return lobs_.back();
    }
    // A temporary LOB of `type` holding `value`, written by XALLobWrite (an
    // empty value is a written byte trimmed away).
    XALLobLocator *Lob(lobType type, const std::string &value) {
        XALLobLocator *l = Empty(type);
        std::string bytes = value.empty() ? "x" : value;
        ub4 amt = static_cast<ub4>(bytes.size());
        // The offset is 1 because LOB offsets count from 1. The same number serves as the amount
        // to write and as the size of the buffer, which makes this one complete piece.
        EXPECT_EQ(XALLobWrite(svc, err, l, &amt, 1, bytes.data(), amt, XAL_ONE_PIECE, nullptr, nullptr, 0, 0), 0);
        if (value.empty()) {
            EXPECT_EQ(XALLobTrim(svc, err, l, 0), 0);
        }
        // Checks the setup itself, so a failing write is reported here and not mistaken for a
        // failure of the edit under test.
        EXPECT_EQ(Value(l), value);
        return l;
    }
    // A copy of `value` whose room is exactly its length (what an
    // assignment leaves).
    XALLobLocator *Exact(lobType type, const std::string &value) {
        XALLobLocator *l = Fresh();
        // The intermediate locator stays in lobs_ and is freed by TearDown. The result is not
        // temporary, because an assignment does not pass that mark on.
        EXPECT_EQ(XALLobAssign(env, err, Lob(type, value), &l), 0);
        EXPECT_EQ(l->allocated, static_cast<int>(value.size()));
        return l;
    }
    // A locator of a type that holds no value yet (a new temporary LOB).
    XALLobLocator *Empty(lobType type) {
        // The type is set but the length stays -1 and there is no buffer, which is how a
        // destination without a value looks to the edits.
        XALLobLocator *l = Fresh();
        EXPECT_EQ(XALLobCreateTemporary(svc, err, l, 0, 0, type == lobType_CLOB ? XAL_TEMP_CLOB : XAL_TEMP_BLOB, 0,
                                        0),
                  0);
        return l;
    }
    static std::string Value(const XALLobLocator *l) {
        if (l->len < 0) return "<none>";
        return std::string(l->buf, static_cast<size_t>(l->len));
    }
    // Call this before freeing a locator by hand; TearDown then leaves it alone.
    void Forget(XALLobLocator *l) { std::erase(lobs_, l); }
    // Leaves an earlier call's record (closing a locator that is not open)
    // on the error handle: the next call must not go on showing it.
    void LeaveStaleRecord(XALLobLocator *closed) {
        ASSERT_EQ(XALLobClose(svc, err, closed), XAL_ERROR);
        // 22289 is the record for closing an unopened LOB, which RefusedArgument can tell apart
        // from the 24801 it expects.
        ASSERT_EQ(ErrorCode(), 22289);
    }
    // The refusal of a bad argument is the call's one record, 24801.
    ::testing::AssertionResult RefusedArgument() {
        std::string text;
        const sb4 code = ErrorCode(&text);
        // The count is checked along with the code and text: a call that added its record behind a
        // stale one would leave two, and one that failed silently would leave the old code in
        // first place.
        if (err->err_count != 1 || code != 24801 || text != "illegal parameter value in XAL lob function")
            return ::testing::AssertionFailure()
                   << err->err_count << " records, the first " << code << " \"" << text << "\"";
        return ::testing::AssertionSuccess();
    }
    sb4 ErrorCode(std::string *text = nullptr) {
        XalText msg[512] = {0};
        sb4 code = 0;
        // Reads the first record. When there is none the result is 0 and *text keeps what it held.
        if (XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return 0;
        if (text) *text = reinterpret_cast<const char *>(msg);
        return code;
    }

public:
    // These are public because the lambdas in the case tables are not members of the fixture and
    // reach the handles through a LobEdit reference.
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;

private:
    std::vector<XALLobLocator *> lobs_;
};

// ---------------------------------------------------------------------------
// Edits: each case starts from a destination (and a source for copy and
// append) and checks the result, the value after and the amount reported.

struct EditCase {
    const char *name;
    lobType type;
    std::optional<std::string> dst;  // none: a temporary LOB without a value
    std::optional<std::string> src;  // copy and append only
    // Kept apart from the destination's type so that a case can pair a CLOB with a BLOB; rows
    // without a source use N.
    lobType srcType;
    // Receives the fixture, the destination, the source (null when the row has none) and the
    // amount. The numeric arguments of a trim or copy are already bound inside it.
    std::function<sword(LobEdit &, XALLobLocator *, XALLobLocator *, ub4 *)> edit;
    // Loaded into the amount variable before the call. Erase reads and rewrites it; the other
    // edits ignore it, so their rows have 0 both in and out.
    ub4 amountIn;
    sword rc;
    std::string after;   // the destination's value after the call
    ub4 amountOut;       // *amount after an erase
};

sword TrimTo(LobEdit &t, XALLobLocator *d, ub4 n) { return XALLobTrim(t.svc, t.err, d, n); }
// Returns a callable with n bound, so the table can hold the call before any locator exists. The
// other builders below work the same way.
auto Trim(ub4 n) {
    return [n](LobEdit &t, XALLobLocator *d, XALLobLocator *, ub4 *) { return TrimTo(t, d, n); };
}
// The amount goes in and comes back as the number of bytes blanked. Erasing 100 from offset 6 of 8
// bytes covers positions 6 to 8, so 3 is reported. An offset past the end, such as 9, succeeds,
// changes nothing and leaves the amount as it was; offset 0 is refused.
auto Erase(ub4 offset) {
    return [offset](LobEdit &t, XALLobLocator *d, XALLobLocator *, ub4 *amt) {
        return XALLobErase(t.svc, t.err, d, amt, offset);
    };
}
// Passes a null amount pointer and ignores the row's variable, which therefore keeps its 0.
auto EraseNoAmount() {
    return [](LobEdit &t, XALLobLocator *d, XALLobLocator *, ub4 *) {
        return XALLobErase(t.svc, t.err, d, nullptr, 1);
    };
}
// A gap between the old end and the destination offset is filled: copying 4 bytes to offset 10 of
// "xyz" fills positions 4 to 9, blanks for a CLOB and zeros for a BLOB, and puts the bytes at 10
// to 13. The amount is cut at the source's end, so 100 from offset 5 of 7 bytes copies 3.
auto Copy(ub4 amount, ub4 dstOffset, ub4 srcOffset) {
    return [=](LobEdit &t, XALLobLocator *d, XALLobLocator *s, ub4 *) {
        return XALLobCopy(t.svc, t.err, d, s, amount, dstOffset, srcOffset);
    };
}
auto Append() {
    return [](LobEdit &t, XALLobLocator *d, XALLobLocator *s, ub4 *) { return XALLobAppend(t.svc, t.err, d, s); };
}

constexpr lobType C = lobType_CLOB;
constexpr lobType B = lobType_BLOB;
constexpr lobType N = lobType_NONE;
constexpr auto None = std::nullopt;

// Columns follow EditCase: name, type, destination, source, source type, edit, amount in, result,
// value after, amount out. Values with zero bytes carry the s suffix, because a plain literal
// would end at the first zero when it becomes a std::string. In a failing row the value after
// equals the starting value and the amount comes back unchanged.
const EditCase kEdits[] = {
    // Trim
    {"TrimTenToFour", C, "0123456789", None, N, Trim(4), 0, XAL_SUCCESS, "0123", 0},
    {"TrimToSameLength", C, "0123456789", None, N, Trim(10), 0, XAL_SUCCESS, "0123456789", 0},
    {"TrimToZero", B, "0123456789", None, N, Trim(0), 0, XAL_SUCCESS, "", 0},
    {"TrimLongerFails", C, "0123456789", None, N, Trim(11), 0, XAL_ERROR, "0123456789", 0},
    {"TrimNoValueFails", C, None, None, N, Trim(0), 0, XAL_ERROR, "<none>", 0},
    {"TrimToTheLargestLengthFailsWithoutWrapping", C, "0123456789", None, N, Trim(0xffffffffu), 0, XAL_ERROR,
     "0123456789", 0},
    // Erase
    {"EraseClobFillsBlanks", C, "abcdefgh", None, N, Erase(3), 5, XAL_SUCCESS, "ab     h", 5},
    {"EraseBlobFillsZeros", B, "abcdefgh", None, N, Erase(3), 5, XAL_SUCCESS, "ab\0\0\0\0\0h"s, 5},
    {"EraseAtFirstByte", C, "abcdefgh", None, N, Erase(1), 1, XAL_SUCCESS, " bcdefgh", 1},
    {"EraseAtLastByte", C, "abcdefgh", None, N, Erase(8), 1, XAL_SUCCESS, "abcdefg ", 1},
    {"EraseAmountCutAtTheEnd", C, "abcdefgh", None, N, Erase(6), 100, XAL_SUCCESS, "abcde   ", 3},
    {"EraseLargestAmountCutAtTheEnd", B, "abcdefgh", None, N, Erase(7), 0xffffffffu, XAL_SUCCESS,
     "abcdef\0\0"s, 2},
    {"EraseZeroAmount", C, "abcdefgh", None, N, Erase(3), 0, XAL_SUCCESS, "abcdefgh", 0},
    {"EraseOffsetPastTheEndChangesNothing", C, "abcdefgh", None, N, Erase(9), 5, XAL_SUCCESS, "abcdefgh", 5},
    {"EraseOffsetZeroFails", C, "abcdefgh", None, N, Erase(0), 5, XAL_ERROR, "abcdefgh", 5},
    {"EraseEmptyValueFails", C, "", None, N, Erase(1), 5, XAL_ERROR, "", 5},
    {"EraseNoValueFails", B, None, None, N, Erase(1), 5, XAL_ERROR, "<none>", 5},
    {"EraseWithoutAmountFails", C, "abcdefgh", None, N, EraseNoAmount(), 0, XAL_ERROR, "abcdefgh", 0},
    // Copy
    {"CopyPastTheEndFillsBlanks", C, "xyz", "ABCDEFG", C, Copy(4, 10, 1), 0, XAL_SUCCESS, "xyz      ABCD", 0},
    {"CopyPastTheEndFillsZeros", B, "xyz", "ABCDEFG", B, Copy(4, 10, 1), 0, XAL_SUCCESS, "xyz\0\0\0\0\0\0ABCD"s, 0},
    {"CopyRightAfterTheEnd", C, "xyz", "ABCDEFG", C, Copy(2, 4, 6), 0, XAL_SUCCESS, "xyzFG", 0},
    {"CopyInsideTheValue", C, "abcdefgh", "XY", C, Copy(2, 3, 1), 0, XAL_SUCCESS, "abXYefgh", 0},
    {"CopyOverTheEnd", C, "abcdefgh", "WXYZ", C, Copy(4, 7, 1), 0, XAL_SUCCESS, "abcdefWXYZ", 0},
    {"CopyAmountCutAtTheSourceEnd", C, "ab", "ABCDEFG", C, Copy(100, 3, 5), 0, XAL_SUCCESS, "abEFG", 0},
    {"CopyFromTheSourceLastByte", C, "ab", "ABCDEFG", C, Copy(9, 1, 7), 0, XAL_SUCCESS, "Gb", 0},
    {"CopyIntoNoValue", C, None, "ABCDEFG", C, Copy(4, 1, 2), 0, XAL_SUCCESS, "BCDE", 0},
    {"CopyIntoNoValueAtAnOffset", B, None, "ABC", B, Copy(3, 3, 1), 0, XAL_SUCCESS, "\0\0ABC"s, 0},
    {"CopySourceOffsetPastTheEndFails", C, "ab", "ABCDEFG", C, Copy(1, 1, 8), 0, XAL_ERROR, "ab", 0},
    {"CopyDestinationOffsetZeroFails", C, "ab", "ABCDEFG", C, Copy(1, 0, 1), 0, XAL_ERROR, "ab", 0},
    {"CopySourceOffsetZeroFails", C, "ab", "ABCDEFG", C, Copy(1, 1, 0), 0, XAL_ERROR, "ab", 0},
    {"CopyTypesDifferFails", C, "ab", "ABCDEFG", B, Copy(1, 1, 1), 0, XAL_ERROR, "ab", 0},
    {"CopyEmptySourceFails", C, "ab", "", C, Copy(1, 1, 1), 0, XAL_ERROR, "ab", 0},
    {"CopyOfOneByteAtTheClobLimitFails", C, "ab", "ABCDEFG", C, Copy(1, kClobLimit, 1), 0, XAL_ERROR, "ab", 0},
    {"CopyPastTheClobLimitFails", C, "ab", "ABCDEFG", C, Copy(4, kClobLimit - 2, 1), 0, XAL_ERROR, "ab", 0},
    {"CopyPastTheBlobLimitFails", B, "ab", "ABCDEFG", B, Copy(kBlobLimit, 1, 1), 0, XAL_ERROR, "ab", 0},
    // 0xffffffff + 2 wraps to 1 in 32 bits: the check is made in 64.
    {"CopyAmountThatWrapsFails", B, "ab", "ABCDEFG", B, Copy(0xffffffffu, 2, 1), 0, XAL_ERROR, "ab", 0},
    {"CopyOffsetThatWrapsFails", C, "ab", "ABCDEFG", C, Copy(2, 0xffffffffu, 1), 0, XAL_ERROR, "ab", 0},
    // Append
    {"AppendClob", C, "abc", "de", C, Append(), 0, XAL_SUCCESS, "abcde", 0},
    {"AppendBlob", B, "a\0c"s, "\0e"s, B, Append(), 0, XAL_SUCCESS, "a\0c\0e"s, 0},
    {"AppendIntoNoValue", C, None, "de", C, Append(), 0, XAL_SUCCESS, "de", 0},
    {"AppendTypesDifferFails", C, "abc", "de", B, Append(), 0, XAL_ERROR, "abc", 0},
};

class LobEditCase : public LobEdit, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LobEditCase, ChangesTheValueAsDocumented) {
    const EditCase &c = GetParam();
    // A missing dst is different from an empty one: the first has no value at all, the second a
    // value of length 0. Erase refuses both, while copy and append accept a destination without a
    // value.
    XALLobLocator *dst = c.dst ? Lob(c.type, *c.dst) : Empty(c.type);
    XALLobLocator *src = c.src ? Lob(c.srcType, *c.src) : nullptr;
    ub4 amount = c.amountIn;
    // Taken after the setup writes, so a difference later can come only from the edit.
    const int roomBefore = dst->allocated;
    // This works because dst was never opened, which makes the close fail and leave its record.
    LeaveStaleRecord(dst);
    EXPECT_EQ(c.edit(*this, dst, src, &amount), c.rc);
    EXPECT_EQ(Value(dst), c.after);
    // The two length fields must move together; an edit that updated one of them would leave the
    // locator contradicting itself.
    EXPECT_EQ(dst->len_in_byte, dst->len);
    EXPECT_EQ(amount, c.amountOut);
    if (c.rc != XAL_SUCCESS) {
        EXPECT_TRUE(RefusedArgument()) << "a refused edit has its own record, and shows no earlier call's";
        // Checks that refusal comes before any growth of the buffer, for instance when an offset
        // near the limit would ask for a huge room.
        EXPECT_EQ(dst->allocated, roomBefore) << "a refused edit touches no memory";
    }
    if (src) {
        // Runs for refused edits too, so neither outcome may alter the source.
        EXPECT_EQ(Value(src), *c.src) << "the source never changes";
    }
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Edits, LobEditCase, ::testing::ValuesIn(kEdits),
                         [](const auto &i) { return std::string(i.param.name); });

// The Part's buffer rule: copies and appends grow the destination to what
// they reach, so an amount meaning "the rest" stays small.
TEST_F(LobEdit, CopyGrowsTheRoomToWhatTheCopyReaches) {
    // Starting with exactly 2 bytes of room means the whole of the growth seen below comes from
    // the copy.
    XALLobLocator *dst = Exact(B, "ab");
    XALLobLocator *src = Lob(B, "ABCDEFG");
    // The requested end is 14 + kBlobLimit - 15, or kBlobLimit - 1, which just passes the limit
    // check. Only 7 source bytes exist, so the copy really ends at 14 + 7 = 21 bytes.
    ASSERT_EQ(XALLobCopy(svc, err, dst, src, kBlobLimit - 15, 15, 1), 0);
    EXPECT_EQ(Value(dst), "ab\0\0\0\0\0\0\0\0\0\0\0\0ABCDEFG"s);
    // The value needs 21 bytes and the bound leaves one to spare. Room sized from the requested
    // amount instead of the cut one would be near the BLOB limit.
    EXPECT_LE(dst->allocated, 22);
}

// A value longer than the room a locator starts with, and a room larger
// than the value: the bytes past the value's end never show.
TEST_F(LobEdit, AppendGrowsTheRoomToTheSum) {
    XALLobLocator *dst = Exact(C, std::string(5000, 'a'));
    XALLobLocator *src = Lob(C, std::string(70000, 'b'));
    ASSERT_EQ(XALLobAppend(svc, err, dst, src), 0);
    EXPECT_EQ(Value(dst), std::string(5000, 'a') + std::string(70000, 'b'));
    // The room must be exactly 5000 + 70000, with no slack, when an append outgrows a destination
    // that started full.
    EXPECT_EQ(dst->allocated, 75000);
}

// Source and destination are the same buffer here. Growing it may move the bytes still to be read,
// and the source length has to be the 3 from before the append, not the new one.
TEST_F(LobEdit, AppendToItselfDoublesTheValue) {
    XALLobLocator *l = Lob(C, "abc");
    ASSERT_EQ(XALLobAppend(svc, err, l, l), 0);
    EXPECT_EQ(Value(l), "abcabc");
}

// Four bytes from offset 1 go to offset 3, over part of themselves. A copy that handles overlap
// gives "ababcd"; a plain forward byte loop would reread bytes it had just written and give
// "ababab".
TEST_F(LobEdit, CopyWithinOneLocatorMovesOverlappingBytes) {
    XALLobLocator *l = Lob(C, "abcdef");
    ASSERT_EQ(XALLobCopy(svc, err, l, l, 4, 3, 1), 0);
    EXPECT_EQ(Value(l), "ababcd");
}

// The two sources differ in type alone matters here: a CLOB without a value adds nothing and
// succeeds, while a locator with no type fails the type comparison.
TEST_F(LobEdit, AppendOfASourceWithoutValueChangesNothing) {
    XALLobLocator *dst = Lob(C, "abc");
    EXPECT_EQ(XALLobAppend(svc, err, dst, Empty(C)), 0);
    EXPECT_EQ(Value(dst), "abc");
    EXPECT_EQ(XALLobAppend(svc, err, dst, Fresh()), XAL_ERROR) << "a locator of no type is no CLOB";
    EXPECT_EQ(Value(dst), "abc");
}

// The limit is checked on the lengths before the bytes are touched: the
// destination claims a length near the limit over a small buffer, so a
// check made after the copy would write past the buffer.
TEST_F(LobEdit, AppendPastTheLimitFailsBeforeTouchingMemory) {
    struct Limit {
        lobType type;
        int len;
    };
    for (const Limit &l : {Limit{C, XAL_CLOB_MAX_LEN - 1}, Limit{B, XAL_BLOB_MAX_LEN - 1}}) {
        XALLobLocator *dst = Exact(l.type, "abc");
        // Only the recorded lengths are raised; the buffer still holds 3 bytes. Adding the 2
        // source bytes gives the limit plus 1, so the append must stop at the arithmetic.
        dst->len = dst->len_in_byte = l.len;
        XALLobLocator *src = Lob(l.type, "de");
        EXPECT_EQ(XALLobAppend(svc, err, dst, src), XAL_ERROR) << l.type;
        EXPECT_EQ(dst->len, l.len);
        EXPECT_EQ(dst->allocated, 3);
        // Puts the true length back, so that nothing later in the test or in TearDown works from a
        // length the buffer does not have.
        dst->len = dst->len_in_byte = 3;
    }
}

// Every edit refuses a locator with buffering on, the destination's or the
// source's, and leaves both as they were; with buffering off again it runs.
struct BufferedCase {
    const char *name;
    bool twoLocators;
    // Has a meaning only together with twoLocators: with one locator there is no source, and
    // buffering would be switched on through a null pointer.
    bool bufferSource;
    std::function<sword(LobEdit &, XALLobLocator *, XALLobLocator *)> edit;
};

// The edits must really change "abcdef" when they run, because the test ends by checking that the
// value is different. Trim gives "ab", erase two blanks and "cdef", copy "XYcdef" and append
// "abcdefXY".
const BufferedCase kBuffered[] = {
    {"Trim", false, false, [](LobEdit &t, XALLobLocator *d, XALLobLocator *) { return TrimTo(t, d, 2); }},
    {"Erase", false, false,
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *) {
         // The amount is a local because the edit runs twice and an erase writes into it; a shared
         // variable would carry the first call's result into the second.
         ub4 n = 2;
         return XALLobErase(t.svc, t.err, d, &n, 1);
     }},
    {"CopyIntoBuffered", true, false,
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobCopy(t.svc, t.err, d, s, 2, 1, 1); }},
    {"CopyFromBuffered", true, true,
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobCopy(t.svc, t.err, d, s, 2, 1, 1); }},
    {"AppendToBuffered", true, false,
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobAppend(t.svc, t.err, d, s); }},
    {"AppendFromBuffered", true, true,
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobAppend(t.svc, t.err, d, s); }},
};

class LobBuffered : public LobEdit, public ::testing::WithParamInterface<BufferedCase> {};

// Runs the same edit twice on the same locators, first with buffering on and then off, so
// buffering is the one difference between the refusal and the success.
TEST_P(LobBuffered, RefusedWhileBufferingThenRunsWhenOff) {
    const BufferedCase &c = GetParam();
    XALLobLocator *dst = Lob(C, "abcdef");
    XALLobLocator *src = c.twoLocators ? Lob(C, "XY") : nullptr;
    XALLobLocator *buffered = c.bufferSource ? src : dst;
    ASSERT_EQ(XALLobEnableBuffering(svc, err, buffered), 0);
    LeaveStaleRecord(dst);
    EXPECT_EQ(c.edit(*this, dst, src), XAL_ERROR);
    EXPECT_EQ(Value(dst), "abcdef");
    EXPECT_TRUE(RefusedArgument());
    ASSERT_EQ(XALLobDisableBuffering(svc, err, buffered), 0);
    EXPECT_EQ(c.edit(*this, dst, src), XAL_SUCCESS);
    // Shows that the second call did its work and did not merely report success.
    EXPECT_NE(Value(dst), "abcdef");
}

INSTANTIATE_TEST_SUITE_P(Edits, LobBuffered, ::testing::ValuesIn(kBuffered),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(LobEdit, BufferingNeedsOnlyTheErrorHandleAndLocator) {
    XALLobLocator *l = Lob(C, "abc");
    // A null service context is accepted here, whereas a handle of another type in its place is
    // refused, as the bad-handle table below shows.
    EXPECT_EQ(XALLobEnableBuffering(nullptr, err, l), 0);
    EXPECT_EQ(l->enable_buffer, 1);
    EXPECT_EQ(XALLobDisableBuffering(svc, err, l), 0);
    EXPECT_EQ(l->enable_buffer, 0);
}

TEST_F(LobEdit, FlushSaysWhetherBufferedWritesWereMade) {
    XALLobLocator *l = Lob(C, "abc");
    ASSERT_EQ(XALLobEnableBuffering(svc, err, l), 0);
    LeaveStaleRecord(l);
    EXPECT_EQ(XALLobFlushBuffer(svc, err, l, 0), XAL_ERROR) << "never written while buffering";
    EXPECT_TRUE(RefusedArgument());
    // Set by hand, so the test depends on the flag the flush looks at and not on a buffered write
    // working.
    l->updated = 1;  // what a write while buffering leaves
    EXPECT_EQ(XALLobFlushBuffer(svc, err, l, 0), XAL_SUCCESS);
    EXPECT_EQ(l->updated, 1) << "a flush changes nothing";
}

// ---------------------------------------------------------------------------
// Assign

TEST_F(LobEdit, AssignCopiesTheValueAndKeepsTheDestinationsOwnState) {
    // The embedded zero catches a copy that stops at the end of a C string, and the type differs
    // from the destination's so that the change of type is visible.
    XALLobLocator *src = Lob(B, "a\0b"s);
    src->loid = 16384;
    // The longer old value makes the room shrink from 9 to 3. Exact also gives a locator that is
    // not temporary, so the check of the temporary mark below has something to tell apart.
    XALLobLocator *dst = Exact(C, "old value");
    ASSERT_EQ(XALLobOpen(svc, err, dst, XAL_LOB_READWRITE), 0);
    // Assign takes the address of a locator pointer. A separate variable shows that an existing
    // destination is filled in place and not replaced by another locator.
    XALLobLocator *dstp = dst;
    ASSERT_EQ(XALLobAssign(env, err, src, &dstp), 0);
    EXPECT_EQ(dstp, dst);
    EXPECT_EQ(Value(dst), "a\0b"s);
    EXPECT_NE(dst->buf, src->buf) << "the destination has its own copy";
    EXPECT_EQ(dst->type, lobType_BLOB);
    EXPECT_EQ(dst->loid, 16384u);
    EXPECT_EQ(dst->allocated, 3);
    EXPECT_EQ(dst->lobj_fd, 1) << "open state stays";
    EXPECT_EQ(src->is_temporary, 1);
    EXPECT_EQ(dst->is_temporary, 0) << "temporary mark stays";
    // Changes the source after the assignment; a shared buffer would show the z in the destination
    // too.
    src->buf[0] = 'z';
    EXPECT_EQ(Value(dst), "a\0b"s);
}

TEST_F(LobEdit, AssignFromBufferedWritesFailsAndLeavesTheDestination) {
    XALLobLocator *src = Lob(C, "new");
    // The mark of buffered writes alone is enough to refuse the assignment; buffering itself is
    // not on here.
    src->updated = 1;
    XALLobLocator *dst = Lob(C, "old");
    XALLobLocator *dstp = dst;
    EXPECT_EQ(XALLobAssign(env, err, src, &dstp), XAL_ERROR);
    EXPECT_EQ(Value(dst), "old");
}

TEST_F(LobEdit, AssignWithoutValueLeavesTheDestinationWithout) {
    XALLobLocator *dst = Lob(C, "old");
    XALLobLocator *dstp = dst;
    // A source with no value takes the old value away: the length becomes -1, not 0, and the
    // buffer pointer is null.
    ASSERT_EQ(XALLobAssign(env, err, Fresh(), &dstp), 0);
    EXPECT_EQ(dst->len, -1);
    EXPECT_EQ(dst->buf, nullptr);
}

// The destination leaves the list of the statement it came from and joins
// the source's, once, sharing the source's row; assigned again it is still
// listed once, and assigned from a plain value it belongs to no row.
TEST_F(LobEdit, AssignMovesTheDestinationBetweenStatements) {
    // Both statements are destroyed when the body ends, before TearDown frees the locators that
    // are still on their lists.
    FakeStmt a("t_a"), b("t_b");
    XALLobLocator *dst = Lob(C, "old");
    a.Fetched(dst, a.Row("(0,1)", "100"), "c_old");
    XALLobLocator *src = Lob(C, "new");
    // The xmin is above the largest signed 32-bit number, so a conversion through int would not
    // preserve it.
    CtidXminListNode *row = b.Row("(0,7)", "3000000000");
    b.Fetched(src, row, "c_new");

    XALLobLocator *dstp = dst;
    ASSERT_EQ(XALLobAssign(env, err, src, &dstp), 0);
    EXPECT_EQ(a.Listed(dst), 0);
    EXPECT_EQ(b.Listed(dst), 1);
    EXPECT_EQ(a.st->lobLocatorPtrList.count, 0);
    // The two entries are the source and the destination, which now share one row node.
    EXPECT_EQ(b.st->lobLocatorPtrList.count, 2);
    EXPECT_EQ(dst->stmtp, b.st);
    EXPECT_EQ(dst->pCtidXminListNode, row);
    EXPECT_STREQ(dst->column_name, "c_new");
    // Equal text at different addresses: each locator must own its column name, or releasing one
    // would leave the other with a dangling pointer.
    EXPECT_NE(dst->column_name, src->column_name);

    // Source and destination are already on the same statement, which is where adding without
    // removing first would list the destination twice.
    ASSERT_EQ(XALLobAssign(env, err, src, &dstp), 0);
    EXPECT_EQ(b.Listed(dst), 1) << "never two nodes for one locator";

    // The new source has no statement, so the destination must lose its list entry and its row,
    // statement and column together.
    ASSERT_EQ(XALLobAssign(env, err, Lob(C, "plain"), &dstp), 0);
    EXPECT_EQ(b.Listed(dst), 0);
    EXPECT_EQ(dst->stmtp, nullptr);
    EXPECT_EQ(dst->pCtidXminListNode, nullptr);
    EXPECT_EQ(dst->column_name, nullptr);
}

// A locator assigned from a row's locator joins that row's statement; freed
// by the application it leaves the statement's list, whose release would
// otherwise write into the freed locator.
TEST_F(LobEdit, FreedAssignedLocatorLeavesItsStatementsList) {
    FakeStmt a("t_a");
    XALLobLocator *src = Lob(C, "abc");
    a.Fetched(src, a.Row("(0,1)", "100"), "c");
    // An unused locator is enough as the destination; it gets its statement purely from the
    // assignment.
    XALLobLocator *dst = Fresh();
    ASSERT_EQ(XALLobAssign(env, err, src, &dst), 0);
    ASSERT_EQ(a.Listed(dst), 1);
    // The test frees this locator itself, so TearDown must not see it again.
    Forget(dst);
    ASSERT_EQ(XALDescriptorFree(dst, XAL_DTYPE_LOB), 0);
    EXPECT_EQ(a.Listed(dst), 0) << "the freed locator is still listed";
    // The source is the entry that remains.
    EXPECT_EQ(a.st->lobLocatorPtrList.count, 1);
}

// An edit of a row's locator whose store back fails (the statement here has
// no session) reports the failure and leaves the value the row holds, as a
// failed write does; the locator's room may have grown, its value has not.
struct FailedStoreCase {
    const char *name;
    std::function<sword(LobEdit &, XALLobLocator *, XALLobLocator *)> edit;
};
// GoogleTest picks this overload up to print the parameter; without it, it would print the raw
// bytes of the struct.
void PrintTo(const FailedStoreCase &c, std::ostream *os) { *os << c.name; }

// The edits cover a shorter value, a value of the same length and longer ones. Copying 2 bytes to
// offset 40 of a 10 byte value needs room for 41 bytes, so the buffer may have grown and been
// filled before the store back fails.
const FailedStoreCase kFailedStores[] = {
    {"Trim", [](LobEdit &t, XALLobLocator *d, XALLobLocator *) { return TrimTo(t, d, 3); }},
    {"Erase",
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *) {
         ub4 amount = 4;
         return XALLobErase(t.svc, t.err, d, &amount, 2);
     }},
    {"CopyInside",
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobCopy(t.svc, t.err, d, s, 2, 3, 1); }},
    {"CopyPastTheEnd",
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobCopy(t.svc, t.err, d, s, 2, 40, 1); }},
    {"Append", [](LobEdit &t, XALLobLocator *d, XALLobLocator *s) { return XALLobAppend(t.svc, t.err, d, s); }},
    {"AppendToItself",
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *) { return XALLobAppend(t.svc, t.err, d, d); }},
    {"Write",
     [](LobEdit &t, XALLobLocator *d, XALLobLocator *) {
         ub4 amt = 2;
         char bytes[] = "ZZ";
         return XALLobWrite(t.svc, t.err, d, &amt, 1, bytes, 2, XAL_ONE_PIECE, nullptr, nullptr, 0, 0);
     }},
};

class LobFailedStore : public LobEdit, public ::testing::WithParamInterface<FailedStoreCase> {};

TEST_P(LobFailedStore, LeavesTheValueAsItWas) {
    FakeStmt a("t_a");
    XALLobLocator *loc = Lob(C, "abcdefghij");
    // This tie to a row is what makes an edit store the value back; an unlinked locator would keep
    // the change in memory and succeed.
    a.Fetched(loc, a.Row("(0,1)", "100"), "c");
    XALLobLocator *src = Lob(C, "XY");
    ASSERT_EQ(GetParam().edit(*this, loc, src), XAL_ERROR) << "the store back is refused";
    EXPECT_EQ(ErrorCode(), 24801);
    EXPECT_EQ(Value(loc), "abcdefghij");
    // The byte length has to be restored with the value, not left at what the edit had reached.
    EXPECT_EQ(loc->len_in_byte, 10);
    // No saved copy may stay behind, since a later failure could otherwise bring back an outdated
    // value.
    EXPECT_EQ(loc->backup_buf, nullptr);
    // A later write to a plain locator starts from that value.
    XAL_LobUnlinkFromStmt(loc);
    ub4 amt = 1;
    // Offset 11 is right after the 10 restored bytes. Had the length stayed at an edited one, such
    // as 3 after the trim, the write would leave a gap of blanks instead of giving "abcdefghijk".
    // The cast is there because the call takes a non-const buffer.
    ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 11, const_cast<char *>("k"), 1, XAL_ONE_PIECE, nullptr, nullptr, 0,
                          0),
              0);
    EXPECT_EQ(Value(loc), "abcdefghijk");
}

INSTANTIATE_TEST_SUITE_P(Edits, LobFailedStore, ::testing::ValuesIn(kFailedStores),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Equality

struct Origin {
    // Decides whether a locator is tied to a row at all; the other three fields are read only when
    // it is set.
    const char *table;  // nullptr: not from a statement
    const char *column;
    const char *ctid;
    const char *xmin;
};

struct EqualCase {
    const char *name;
    lobType xType;
    std::string x;
    Origin xFrom;
    lobType yType;
    std::string y;
    Origin yFrom;
    // The expected answer, which must hold with the two locators in either order.
    int equal;
};

const Origin kPlain{nullptr, nullptr, nullptr, nullptr};
// Used for both sides of a pair it still gives two separate statements and row nodes, so equality
// has to come from the text of the origin.
const Origin kRow{"docs", "body", "(0,1)", "3000000000"};

// Two locators are equal when type, bytes and origin agree. Origins agree when both are plain, or
// when table, column, ctid and xmin match, with table and column names compared without regard to
// case. A fetched locator never equals a plain one in these rows, even with the same bytes.
const EqualCase kEquals[] = {
    {"PlainSameValue", C, "abc", kPlain, C, "abc", kPlain, 1},
    {"PlainEmptyValues", B, "", kPlain, B, "", kPlain, 1},
    {"PlainDifferentBytes", C, "abc", kPlain, C, "abd", kPlain, 0},
    {"PlainDifferentLengths", C, "abc", kPlain, C, "abcd", kPlain, 0},
    {"PlainDifferentTypes", C, "abc", kPlain, B, "abc", kPlain, 0},
    {"SameRowFetchedTwice", C, "abc", kRow, C, "abc", kRow, 1},
    {"SameRowNamesInOtherCase", C, "abc", kRow, C, "abc", {"DOCS", "BODY", "(0,1)", "3000000000"}, 1},
    {"SameValueFromDifferentTables", C, "abc", kRow, C, "abc", {"notes", "body", "(0,1)", "3000000000"}, 0},
    {"SameValueFromDifferentColumns", C, "abc", kRow, C, "abc", {"docs", "title", "(0,1)", "3000000000"}, 0},
    {"SameValueFromDifferentRows", C, "abc", kRow, C, "abc", {"docs", "body", "(0,2)", "3000000000"}, 0},
    {"SameRowDifferentVersions", C, "abc", kRow, C, "abc", {"docs", "body", "(0,1)", "3000000001"}, 0},
    {"OneFetchedOnePlain", C, "abc", kRow, C, "abc", kPlain, 0},
    {"SameRowDifferentValues", C, "abc", kRow, C, "abx", kRow, 0},
};

class LobEqual : public LobEdit, public ::testing::WithParamInterface<EqualCase> {
protected:
    XALLobLocator *From(lobType type, const std::string &value, const Origin &o) {
        XALLobLocator *l = Lob(type, value);
        if (o.table) {
            // Held by pointer so that a FakeStmt, which cannot be copied, keeps its address while
            // the vector grows.
            stmts_.push_back(std::make_unique<FakeStmt>(o.table));
            FakeStmt &s = *stmts_.back();
            s.Fetched(l, s.Row(o.ctid, o.xmin), o.column);
        }
        return l;
    }
    void TearDown() override {
        // The statements must go first: destroying one touches the locators on its list, and the
        // base class frees those.
        stmts_.clear();
        LobEdit::TearDown();
    }

private:
    std::vector<std::unique_ptr<FakeStmt>> stmts_;
};

TEST_P(LobEqual, ComparesValueAndOrigin) {
    const EqualCase &c = GetParam();
    XALLobLocator *x = From(c.xType, c.x, c.xFrom);
    XALLobLocator *y = From(c.yType, c.y, c.yFrom);
    // Starts at a value that is no valid answer, so a call that succeeds without writing the
    // result is noticed.
    int eq = -1;
    ASSERT_EQ(XALLobIsEqual(env, x, y, &eq), 0);
    EXPECT_EQ(eq, c.equal);
    ASSERT_EQ(XALLobIsEqual(env, y, x, &eq), 0);
    EXPECT_EQ(eq, c.equal) << "the order of the two does not matter";
}

INSTANTIATE_TEST_SUITE_P(Pairs, LobEqual, ::testing::ValuesIn(kEquals),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(LobEdit, IsEqualWithAMissingLocatorOrAnswer) {
    XALLobLocator *x = Lob(C, "abc");
    int eq = -1;
    EXPECT_EQ(XALLobIsEqual(env, x, nullptr, &eq), 0);
    EXPECT_EQ(eq, 0);
    eq = -1;
    // Two missing locators are not equal to each other: the answer is 0, and the call still
    // succeeds.
    EXPECT_EQ(XALLobIsEqual(env, nullptr, nullptr, &eq), 0);
    EXPECT_EQ(eq, 0);
    EXPECT_EQ(XALLobIsEqual(env, x, x, nullptr), XAL_ERROR);
    // A missing environment is a bad handle, unlike the missing answer pointer above, which is an
    // ordinary error.
    EXPECT_EQ(XALLobIsEqual(nullptr, x, x, &eq), XAL_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// Open, close, is-open

TEST_F(LobEdit, OpenAndClose) {
    XALLobLocator *l = Lob(C, "abc");
    int open = -1;
    std::string text;

    EXPECT_EQ(XALLobClose(svc, err, l), XAL_ERROR) << "never opened";
    EXPECT_EQ(ErrorCode(&text), 22289);
    EXPECT_EQ(text, "cannot perform %s operation on an unopened file or LOB");
    InternalClearError(err);

    // The refused open must leave the locator closed, which the is-open question below confirms.
    EXPECT_EQ(XALLobOpen(svc, err, l, 3), XAL_ERROR) << "no such mode";
    EXPECT_TRUE(RefusedArgument());
    ASSERT_EQ(XALLobIsOpen(svc, err, l, &open), 0);
    EXPECT_EQ(open, 0);

    // An explicit open sets the manual mark and puts the status offset at 1, in line with offsets
    // that count from 1.
    ASSERT_EQ(XALLobOpen(svc, err, l, XAL_LOB_READONLY), 0);
    EXPECT_EQ(l->mode, XAL_LOB_READONLY);
    EXPECT_EQ(l->open_manually, 1);
    EXPECT_EQ(l->status_offset, 1);
    ASSERT_EQ(XALLobIsOpen(svc, err, l, &open), 0);
    EXPECT_EQ(open, 1);

    EXPECT_EQ(XALLobOpen(svc, err, l, XAL_LOB_READWRITE), XAL_ERROR) << "opened twice";
    EXPECT_EQ(ErrorCode(&text), 22293);
    EXPECT_EQ(text, "LOB already opened in the same transaction");
    // The second open asked for another mode; the refusal must leave the first one in force.
    EXPECT_EQ(l->mode, XAL_LOB_READONLY);

    l->status_piece = 1;  // as a piecewise write left it
    // Puts in the leftovers of an interrupted piecewise transfer, so that closing has something to
    // reset. Without this the checks for -1 below could pass on values that were never touched.
    l->real_wlen = l->need_wlen = l->remain_rlen = 5;
    ASSERT_EQ(XALLobClose(svc, err, l), 0);
    EXPECT_EQ(l->lobj_fd, -1);
    EXPECT_EQ(l->open_manually, 0);
    EXPECT_EQ(l->status_offset, 0);
    EXPECT_EQ(l->status_piece, 0);
    EXPECT_EQ(l->real_wlen, -1);
    EXPECT_EQ(l->need_wlen, -1);
    EXPECT_EQ(l->remain_rlen, -1);
    ASSERT_EQ(XALLobIsOpen(svc, err, l, &open), 0);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(XALLobIsOpen(svc, err, l, nullptr), XAL_ERROR);
}

TEST_F(LobEdit, OpenNeedsALocatorOfALobType) {
    // A locator without a type counts as an invalid handle here and not as an illegal parameter.
    EXPECT_EQ(XALLobOpen(svc, err, Fresh(), XAL_LOB_READONLY), XAL_INVALID_HANDLE);
}

TEST_F(LobEdit, IsOpenDuringAnImplicitSequence) {
    XALLobLocator *l = Lob(B, "abc");
    // Sets the descriptor without calling open, so open_manually is not set. The answer comes from
    // lobj_fd alone and therefore covers implicit sequences too.
    l->lobj_fd = 1;  // a polling read in progress
    int open = 0;
    ASSERT_EQ(XALLobIsOpen(svc, err, l, &open), 0);
    EXPECT_EQ(open, 1);
}

// ---------------------------------------------------------------------------
// Temporary LOBs

TEST_F(LobEdit, TemporaryLobLifecycle) {
    struct Kind {
        ub1 lobtype;
        lobType type;
    };
    for (const Kind k : {Kind{XAL_TEMP_CLOB, C}, Kind{XAL_TEMP_BLOB, B}}) {
        SCOPED_TRACE(int(k.lobtype));
        // Reuses a locator that already has a value and a type, so the checks below show what
        // creation clears and not just how a new locator looks.
        XALLobLocator *l = Lob(C, "previous value");
        l->enable_buffer = l->updated = 1;
        int flag = -1;
        ASSERT_EQ(XALLobCreateTemporary(svc, err, l, 0, 1, k.lobtype, 1, 10), 0);
        EXPECT_EQ(l->type, k.type);
        EXPECT_EQ(l->len, -1);
        EXPECT_EQ(l->len_in_byte, -1);
        EXPECT_EQ(l->allocated, -1);
        EXPECT_EQ(l->buf, nullptr);
        EXPECT_EQ(l->enable_buffer, 0);
        EXPECT_EQ(l->updated, 0);
        EXPECT_EQ(l->pEnv, env);
        ASSERT_EQ(XALLobIsTemporary(env, err, l, &flag), 0);
        EXPECT_EQ(flag, 1);
        // Having a type is enough to count as initialized: the answer is 1 although the length is
        // still -1.
        ASSERT_EQ(XALLobLocatorIsInit(env, err, l, &flag), 0);
        EXPECT_EQ(flag, 1);

        ASSERT_EQ(XALLobFreeTemporary(svc, err, l), 0);
        ASSERT_EQ(XALLobIsTemporary(env, err, l, &flag), 0);
        EXPECT_EQ(flag, 0);
        // Freeing takes the initialized state away as well, while the descriptor itself stays
        // allocated and can be asked about.
        ASSERT_EQ(XALLobLocatorIsInit(env, err, l, &flag), 0);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(l->len, -1);
        EXPECT_EQ(l->buf, nullptr);
        // A freed temporary LOB is left buffering: edits wait for buffering off.
        EXPECT_EQ(l->enable_buffer, 1);
        EXPECT_EQ(XALLobFreeTemporary(svc, err, l), XAL_INVALID_HANDLE) << "no longer temporary";
    }
}

TEST_F(LobEdit, CreateTemporaryRefusals) {
    // Comes from an assignment and is not temporary, so the value must survive the refusals and
    // the free at the end must be rejected.
    XALLobLocator *l = Exact(C, "kept");
    // These are the numbers directly below and above the accepted kinds. The cast to int in the
    // message keeps ub1 from being printed as a character.
    for (ub1 bad : {ub1{0}, ub1{3}}) {
        EXPECT_EQ(XALLobCreateTemporary(svc, err, l, 0, 1, bad, 0, 0), XAL_ERROR) << int(bad);
        EXPECT_TRUE(RefusedArgument());
    }
    std::string text;
    // The form 2 gives a record of its own, 733, where a bad kind gives 24801.
    EXPECT_EQ(XALLobCreateTemporary(svc, err, l, 0, 2, XAL_TEMP_CLOB, 0, 0), XAL_ERROR);
    EXPECT_EQ(ErrorCode(&text), 733);
    EXPECT_EQ(text, "feature not yet implemented. \"SQLCS_NCHAR\" is not supported yet.");
    EXPECT_EQ(Value(l), "kept");
    EXPECT_EQ(XALLobFreeTemporary(svc, err, l), XAL_INVALID_HANDLE);
}

// A temporary LOB made from a locator a FOR UPDATE fetch filled belongs to
// no row any more: its later writes must never reach that row.
TEST_F(LobEdit, TemporaryFromAFetchedLocatorLeavesItsRow) {
    FakeStmt s("docs");
    XALLobLocator *l = Lob(C, "row value");
    // Set by hand so that the reset to 0 below can be seen.
    l->loid = 16390;
    s.Fetched(l, s.Row("(0,1)", "5"), "body");
    ASSERT_EQ(XALLobCreateTemporary(svc, err, l, 0, 1, XAL_TEMP_CLOB, 0, 0), 0);
    // The list entry and the locator's own pointers are checked separately: a leftover entry would
    // let the statement write into the locator, and leftover pointers would send later writes to
    // the row.
    EXPECT_EQ(s.Listed(l), 0);
    EXPECT_EQ(l->stmtp, nullptr);
    EXPECT_EQ(l->pCtidXminListNode, nullptr);
    EXPECT_EQ(l->column_name, nullptr);
    EXPECT_EQ(l->loid, 0u);
}

// ---------------------------------------------------------------------------
// Small questions

struct QueryCase {
    const char *name;
    lobType type;
    int csid;
    int csfrm;
};

const QueryCase kQueries[] = {
    {"Blob", B, 0, 0},
    {"Clob", C, 1, 1},
    {"NoType", N, 1, 1},
};

class LobQuery : public LobEdit, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(LobQuery, CharacterSetIdAndForm) {
    XALLobLocator *l = Fresh();
    // The type is set directly because no helper here makes a locator of each of the three types,
    // and the two questions depend on nothing but the type.
    l->type = GetParam().type;
    // 99 matches no expected answer, so an output left unwritten fails the comparison.
    ub2 csid = 99;
    ub1 csfrm = 99;
    ASSERT_EQ(XALLobCharSetId(env, err, l, &csid), 0);
    ASSERT_EQ(XALLobCharSetForm(env, err, l, &csfrm), 0);
    EXPECT_EQ(csid, GetParam().csid);
    EXPECT_EQ(csfrm, GetParam().csfrm);
}

INSTANTIATE_TEST_SUITE_P(LobTypes, LobQuery, ::testing::ValuesIn(kQueries),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(LobEdit, LocatorIsInitAfterAValue) {
    int init = -1;
    ASSERT_EQ(XALLobLocatorIsInit(env, err, Fresh(), &init), 0);
    EXPECT_EQ(init, 0);
    ASSERT_EQ(XALLobLocatorIsInit(env, err, Lob(C, "abc"), &init), 0);
    EXPECT_EQ(init, 1);
}

// The handles and the locator are valid, so the missing pointer alone causes the error, and it is
// XAL_ERROR rather than XAL_INVALID_HANDLE.
TEST_F(LobEdit, QuestionsWithoutAnAnswerPointerFail) {
    XALLobLocator *l = Lob(C, "abc");
    EXPECT_EQ(XALLobLocatorIsInit(env, err, l, nullptr), XAL_ERROR);
    EXPECT_EQ(XALLobCharSetId(env, err, l, nullptr), XAL_ERROR);
    EXPECT_EQ(XALLobCharSetForm(env, err, l, nullptr), XAL_ERROR);
    EXPECT_EQ(XALLobIsTemporary(env, err, l, nullptr), XAL_ERROR);
}

// ---------------------------------------------------------------------------
// Durations without a logged-on session (the logged-on case is a wire test).

TEST_F(LobEdit, DurationsNeedASessionWithItsConnection) {
    XALDuration d = 0;
    // The service context is a valid handle that was never logged on, so the result is an ordinary
    // error. The output must keep its 0.
    EXPECT_EQ(XALDurationBegin(env, err, svc, 0, &d), XAL_ERROR);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(XALDurationEnd(env, err, svc, 1), XAL_ERROR);
    EXPECT_EQ(XALDurationBegin(env, err, svc, 0, nullptr), XAL_ERROR);
}

// ---------------------------------------------------------------------------
// Handles: a NULL or freed handle or locator, or a handle of another type,
// gives XAL_INVALID_HANDLE and changes nothing.

TEST_F(LobEdit, BadHandlesGiveInvalidHandle) {
    XALLobLocator *l = Lob(C, "abcdef");
    XALLobLocator *gone = Lob(C, "x");
    // Keeps the address of a descriptor about to be freed. The library has to recognize it as dead
    // from its own records, since reading the memory behind it would be undefined.
    void *freed = gone;
    Forget(gone);
    ASSERT_EQ(XALDescriptorFree(gone, XAL_DTYPE_LOB), 0);
    auto *dead = static_cast<XALLobLocator *>(freed);
    XALLobLocator *nullLob = nullptr;
    // These are live handles of the wrong type, so a check that merely asked whether the address
    // is registered would let them through.
    auto *notSvc = reinterpret_cast<XALSvcCtx *>(err);
    auto *notErr = reinterpret_cast<XALError *>(svc);
    auto *notEnv = reinterpret_cast<XALEnv *>(svc);
    auto *notLob = reinterpret_cast<XALLobLocator *>(env);
    ub4 amt = 1;
    int flag = 0;
    ub2 csid = 0;
    ub1 csfrm = 0;
    XALDuration d = 0;
    // The lambdas capture by reference and run in the loop below, so the locals above must stay
    // alive and unchanged until then. Each call has one bad handle among otherwise valid
    // arguments, so the refusal can be traced to it.
    const std::vector<std::pair<const char *, std::function<sword()>>> calls = {
        {"Trim NULL context", [&] { return XALLobTrim(nullptr, err, l, 1); }},
        {"Trim NULL error", [&] { return XALLobTrim(svc, nullptr, l, 1); }},
        {"Trim freed locator", [&] { return XALLobTrim(svc, err, dead, 1); }},
        {"Trim error as context", [&] { return XALLobTrim(notSvc, err, l, 1); }},
        {"Erase NULL locator", [&] { return XALLobErase(svc, err, nullLob, &amt, 1); }},
        {"Erase context as error", [&] { return XALLobErase(svc, notErr, l, &amt, 1); }},
        {"Copy freed source", [&] { return XALLobCopy(svc, err, l, dead, 1, 1, 1); }},
        {"Copy freed destination", [&] { return XALLobCopy(svc, err, dead, l, 1, 1, 1); }},
        {"Append env as locator", [&] { return XALLobAppend(svc, err, l, notLob); }},
        {"Assign NULL destination pointer", [&] { return XALLobAssign(env, err, l, nullptr); }},
        {"Assign NULL destination", [&] { return XALLobAssign(env, err, l, &nullLob); }},
        {"Assign freed destination", [&] { return XALLobAssign(env, err, l, &dead); }},
        {"Assign context as env", [&] { return XALLobAssign(notEnv, err, l, &l); }},
        {"IsEqual freed locator", [&] { return XALLobIsEqual(env, l, dead, &flag); }},
        {"Open freed locator", [&] { return XALLobOpen(svc, err, dead, 1); }},
        {"Close NULL context", [&] { return XALLobClose(nullptr, err, l); }},
        {"IsOpen NULL error", [&] { return XALLobIsOpen(svc, nullptr, l, &flag); }},
        {"CreateTemporary freed locator", [&] { return XALLobCreateTemporary(svc, err, dead, 0, 1, 2, 0, 0); }},
        {"CreateTemporary NULL context", [&] { return XALLobCreateTemporary(nullptr, err, l, 0, 1, 2, 0, 0); }},
        {"FreeTemporary NULL locator", [&] { return XALLobFreeTemporary(svc, err, nullptr); }},
        {"IsTemporary NULL env", [&] { return XALLobIsTemporary(nullptr, err, l, &flag); }},
        {"EnableBuffering NULL error", [&] { return XALLobEnableBuffering(svc, nullptr, l); }},
        {"EnableBuffering freed locator", [&] { return XALLobEnableBuffering(svc, err, dead); }},
        {"EnableBuffering error as context", [&] { return XALLobEnableBuffering(notSvc, err, l); }},
        {"DisableBuffering freed locator", [&] { return XALLobDisableBuffering(svc, err, dead); }},
        {"FlushBuffer NULL locator", [&] { return XALLobFlushBuffer(svc, err, nullptr, 0); }},
        {"LocatorIsInit NULL env", [&] { return XALLobLocatorIsInit(nullptr, err, l, &flag); }},
        {"CharSetId freed locator", [&] { return XALLobCharSetId(env, err, dead, &csid); }},
        {"CharSetForm NULL error", [&] { return XALLobCharSetForm(env, nullptr, l, &csfrm); }},
        {"DurationBegin NULL env", [&] { return XALDurationBegin(nullptr, err, svc, 0, &d); }},
        {"DurationBegin env as context", [&] { return XALDurationBegin(env, err, notSvc, 0, &d); }},
        {"DurationEnd NULL error", [&] { return XALDurationEnd(env, nullptr, svc, 1); }},
    };
    for (const auto &[name, call] : calls) EXPECT_EQ(call(), XAL_INVALID_HANDLE) << name;
    // After the refused calls the one good locator must still have its value and its buffering
    // state.
    EXPECT_EQ(Value(l), "abcdef");
    EXPECT_EQ(l->enable_buffer, 0);
}

// Only a row identity of the server's shapes is put into a write-back's
// UPDATE text: anything else could close its quotes.
TEST(LobRowIdentity, OnlyTheServersShapesAreAccepted) {
    struct Case {
        const char *name;
        const char *ctid, *xmin, *tableoid;
        bool ok;
    };
    // The accepted shape is digits only: a ctid in parentheses with two non-empty numbers and no
    // blank or sign, then two plain numbers. Lengths are bounded as well: a block of 10 digits
    // passes and 11 fails, an xmin of 20 digits passes and 21 fails. A null part is refused like a
    // malformed one.
    const Case cases[] = {
        {"plain", "(0,1)", "742", "16384", true},
        {"largest numbers", "(4294967295,65535)", "18446744073709551615", "18446744073709551615", true},
        {"ctid quote", "(0,1)' or ''='", "742", "16384", false},
        {"ctid without parentheses", "0,1", "742", "16384", false},
        {"ctid blank", "(0, 1)", "742", "16384", false},
        {"ctid sign", "(-1,1)", "742", "16384", false},
        {"ctid empty part", "(,1)", "742", "16384", false},
        {"ctid trailing", "(0,1))", "742", "16384", false},
        {"ctid block too long", "(12345678901,1)", "742", "16384", false},
        {"xmin quote", "(0,1)", "742' or '1'='1", "16384", false},
        {"xmin empty", "(0,1)", "", "16384", false},
        {"xmin too long", "(0,1)", "123456789012345678901", "16384", false},
        {"tableoid sign", "(0,1)", "742", "-1", false},
        {"tableoid quote", "(0,1)", "742", "1'", false},
        {"tableoid missing", "(0,1)", "742", nullptr, false},
        {"ctid missing", nullptr, "742", "16384", false},
    };
    for (const Case &c : cases) EXPECT_EQ(XAL_IsRowIdentityText(c.ctid, c.xmin, c.tableoid), c.ok) << c.name;
}

}  // namespace
