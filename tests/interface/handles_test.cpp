// Environments, handles and descriptors: creation, linking into parents,
// release, and the invalid-handle checks of every entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/misc.h"
#include "interface/oxal_int.h"
#include "interface/oxal_stmt_session.h"
#include "rendezvous.h"
#include "testenv.h"

namespace {

// Drives the entry points that make and free handles and descriptors, and checks the return codes
// together with the records behind them: parent links, statement slots, error counts and the
// global connection table. HandleTest makes one environment per test and frees it afterwards; its
// helpers allocate under it, and the tests read fields of the returned records directly. A test
// that frees the environment itself sets env to null so that TearDown leaves it alone. Outputs are
// often preset to this sentinel, which differs from null, so that an output left alone can be told
// from one that was cleared.
void *const kSentinel = reinterpret_cast<void *>(uintptr_t{0x5a5a5a5a});

// Slot of the connection table that holds conn, or -1.
int SlotOf(const ConnectionClass *conn) {
    // The null test on conns keeps the scan off a table that start-up has not made; the result is
    // then -1.
    for (int i = 0; conns && i < globals.max_connectnum; i++)
        if (conns[i] == conn) return i;
    return -1;
}

// The calling thread's current context of env.
XALSvcCtx *Current(XALEnv *env) { return XALCurrentContext(env, false).get(); }

// Tests compare this count before and after a step and do not expect a fixed number, since other
// connections may already hold slots.
int UsedSlots() {
    int n = 0;
    for (int i = 0; conns && i < globals.max_connectnum; i++)
        if (conns[i]) n++;
    return n;
}

// Base of most tests here. The environment is the parent of what the helpers make, and the test
// frees those handles itself unless freeing the environment or a context is what it examines.
class HandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Several tests index conns directly, so a missing table has to stop them here.
        ASSERT_NE(conns, nullptr) << "the library's start-up did not run";
        ASSERT_EQ(XALEnvCreate(&env, XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  XAL_SUCCESS);
    }
    void TearDown() override {
        // Null means that the creation failed or that the test has already freed the environment.
        // A freed pointer left in env would give -2 here and fail the test.
        if (env) {
            EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), XAL_SUCCESS);
        }
    }

    // T and type must name the same kind of handle, because the cast from void * checks nothing. A
    // failure is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the caller then gets whatever the call left in h, which starts as null.
    template <typename T>
    T *Alloc(const void *parent, ub4 type) {
        void *h = nullptr;
        EXPECT_EQ(XALHandleAlloc(parent, &h, type, 0, nullptr), XAL_SUCCESS) << "type " << type;
        return static_cast<T *>(h);
    }
    // Takes no parent, unlike Alloc: descriptors are made under the environment, and a service
    // context as parent is refused.
    template <typename T>
    T *Desc(ub4 type) {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, type, 0, nullptr), XAL_SUCCESS) << "type " << type;
        return static_cast<T *>(d);
    }

    XALEnv *env = nullptr;
};

}  // namespace

// Stands outside HandleTest because the creation of the environment is itself the subject, once
// through XALEnvCreate and once through XALEnvInit.
TEST(EnvCreate, StoresModeAndOwnsAnEngineEnvironment) {
    XALEnv *env = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, XAL_UTF16, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(env->head.handle_type, (ub4)XAL_HTYPE_ENV);
    EXPECT_EQ(env->mode, XAL_UTF16);
    EXPECT_NE(env->henv, nullptr);
    // A new environment starts with no context, session or transaction; later allocations under it
    // fill these fields.
    EXPECT_EQ(env->contexts, nullptr);
    EXPECT_EQ(env->sessions, nullptr);
    EXPECT_EQ(env->pTrans, nullptr);
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);

    // XALEnvInit makes the same environment but keeps mode 0.
    ASSERT_EQ(XALEnvInit(&env, XAL_UTF16, 0, nullptr), 0);
    EXPECT_EQ(env->mode, 0u);
    EXPECT_NE(env->henv, nullptr);
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);

    // Hands out no environment, so there is nothing to free after it.
    EXPECT_EQ(XALInitialize(XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr), 0);
}

// Every entry point checks its handle arguments first: NULL or a type other
// than the one named gives -2 and changes nothing.
TEST_F(HandleTest, InvalidHandlesGiveMinusTwo) {
    // These three are valid. The cases below pass them where another kind is expected, or as the
    // good arguments beside a bad one.
    auto *err = Alloc<XALError>(env, XAL_HTYPE_ERROR);
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *lob = Desc<XALLobLocator>(XAL_DTYPE_LOB);
    // A bare head on the stack that claims to be a statement. If the mismatched free below went
    // through, it would release stack memory, which a sanitizer or the heap would report.
    XALHandleHead fakeStmt{XAL_HTYPE_STMT};
    // The good ROWID: an identifier 4 bytes wide with value 7. The cases use it when another
    // argument is the bad one.
    XALRowid rowid{{XAL_DTYPE_ROWID}, CreateOid(4, 7)};
    XALRowid badWidth{{XAL_DTYPE_ROWID}, CreateOid(4, 7)};
    // Only the width is changed, so the refusal must come from the width check: 4 and 8 are the
    // widths that the ROWID tests further down convert.
    badWidth.rowid.len = 5;
    XALRowid notRowid{{XAL_DTYPE_LOB}, CreateOid(4, 7)};
    XalText text[32];
    ub2 len = sizeof text;
    void *h = kSentinel;
    XALEnv *envOut = nullptr;

    struct Case {
        const char *what;
        std::function<sword()> call;
    };
    // The lambdas capture by reference, so each call sees the values that h and len hold when it
    // runs and not those at the time the table was built.
    const std::vector<Case> cases = {
        {"XALEnvCreate NULL", [&] { return XALEnvCreate(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }},
        {"XALEnvInit NULL", [&] { return XALEnvInit(nullptr, 0, 0, nullptr); }},
        {"XALHandleAlloc NULL parent", [&] { return XALHandleAlloc(nullptr, &h, XAL_HTYPE_ERROR, 0, nullptr); }},
        {"XALHandleAlloc NULL out", [&] { return XALHandleAlloc(env, nullptr, XAL_HTYPE_ERROR, 0, nullptr); }},
        {"XALHandleAlloc context under an error handle", [&] { return XALHandleAlloc(err, &h, XAL_HTYPE_SVCCTX, 0, nullptr); }},
        {"XALHandleAlloc column array under an environment", [&] { return XALHandleAlloc(env, &h, XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr); }},
        {"XALHandleFree NULL", [&] { return XALHandleFree(nullptr, XAL_HTYPE_ENV); }},
        {"XALHandleFree statement as context", [&] { return XALHandleFree(&fakeStmt, XAL_HTYPE_SVCCTX); }},
        {"XALHandleFree error as environment", [&] { return XALHandleFree(err, XAL_HTYPE_ENV); }},
        {"XALHandleFree a descriptor", [&] { return XALHandleFree(lob, XAL_DTYPE_LOB); }},
        {"XALDescriptorAlloc NULL parent", [&] { return XALDescriptorAlloc(nullptr, &h, XAL_DTYPE_LOB, 0, nullptr); }},
        {"XALDescriptorAlloc NULL out", [&] { return XALDescriptorAlloc(env, nullptr, XAL_DTYPE_LOB, 0, nullptr); }},
        {"XALDescriptorAlloc under a context", [&] { return XALDescriptorAlloc(ctx, &h, XAL_DTYPE_LOB, 0, nullptr); }},
        {"XALDescriptorFree NULL", [&] { return XALDescriptorFree(nullptr, XAL_DTYPE_LOB); }},
        {"XALDescriptorFree LOB as parameter", [&] { return XALDescriptorFree(lob, XAL_DTYPE_PARAM); }},
        {"XALDescriptorFree a handle", [&] { return XALDescriptorFree(err, XAL_HTYPE_ERROR); }},
        {"XALErrorGet NULL", [&] { return XALErrorGet(nullptr, 1, nullptr, nullptr, nullptr, 0, XAL_HTYPE_ERROR); }},
        {"XALErrorGet error as environment", [&] { return XALErrorGet(err, 1, nullptr, nullptr, nullptr, 0, XAL_HTYPE_ENV); }},
        {"XALRowidToChar NULL descriptor", [&] { return XALRowidToChar(nullptr, text, &len, err); }},
        {"XALRowidToChar NULL buffer", [&] { return XALRowidToChar(&rowid, nullptr, &len, err); }},
        {"XALRowidToChar NULL length", [&] { return XALRowidToChar(&rowid, text, nullptr, err); }},
        {"XALRowidToChar NULL error", [&] { return XALRowidToChar(&rowid, text, &len, nullptr); }},
        {"XALRowidToChar error handle mistyped", [&] { return XALRowidToChar(&rowid, text, &len, reinterpret_cast<XALError *>(ctx)); }},
        {"XALRowidToChar not a ROWID", [&] { return XALRowidToChar(&notRowid, text, &len, err); }},
        {"XALRowidToChar width 5", [&] { return XALRowidToChar(&badWidth, text, &len, err); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so that one call that writes h cannot make the later cases fail as
        // well.
        h = kSentinel;
        EXPECT_EQ(c.call(), XAL_INVALID_HANDLE);
        EXPECT_EQ(h, kSentinel);
    }
    EXPECT_EQ(envOut, nullptr);
    // The refused calls left the links alone: ctx is still current although it was offered as a
    // parent and as a mistyped error handle.
    EXPECT_EQ(Current(env), ctx);
    EXPECT_EQ(fakeStmt.handle_type, (ub4)XAL_HTYPE_STMT);
    // An answer of -2 writes no record, even in the cases that passed this error handle correctly.
    EXPECT_EQ(err->err_count, 0);

    // These frees succeed only if the refused frees above really released nothing.
    EXPECT_EQ(XALDescriptorFree(lob, XAL_DTYPE_LOB), 0);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
}

TEST_F(HandleTest, HandlesCarryTheirTypeAndLinkIntoTheEnvironment) {
    auto *err = Alloc<XALError>(env, XAL_HTYPE_ERROR);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->head.handle_type, (ub4)XAL_HTYPE_ERROR);
    // Room for 16 records is there from the start, while err_count says that none is in use.
    EXPECT_EQ(err->allocated_count, 16);
    EXPECT_EQ(err->err_count, 0);
    // An error handle does not point back at the environment it was allocated under, unlike the
    // context, server and transaction below.
    EXPECT_EQ(err->pEnv, nullptr);

    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->head.handle_type, (ub4)XAL_HTYPE_SVCCTX);
    EXPECT_EQ(ctx->pEnv, env);
    // The first context made becomes the current one, and the describe and server handles
    // allocated next link to it.
    EXPECT_EQ(Current(env), ctx);

    auto *desc = Alloc<XALDescribe>(env, XAL_HTYPE_DESCRIBE);
    ASSERT_NE(desc, nullptr);
    // Taken from the current context at allocation; no argument of the call names it.
    EXPECT_EQ(desc->pSvcCtx, ctx);
    EXPECT_EQ(desc->handle, nullptr);

    auto *srv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->pEnv, env);
    EXPECT_EQ(srv->dblink, nullptr);
    EXPECT_EQ(srv->pSvcCtx, ctx);
    EXPECT_EQ(ctx->pServer, nullptr);  // linked only by the server attribute

    auto *trans = Alloc<XALTrans>(env, XAL_HTYPE_TRANS);
    ASSERT_NE(trans, nullptr);
    EXPECT_EQ(trans->pEnv, env);
    // The link goes both ways: the environment also remembers the newest transaction handle.
    EXPECT_EQ(env->pTrans, trans);

    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(dp->pEnv, env);
    EXPECT_EQ(dp->input, 1);

    // A second context becomes the current one.
    auto *ctx2 = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    EXPECT_EQ(Current(env), ctx2);

    EXPECT_EQ(XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX), 0);
    EXPECT_EQ(XALHandleFree(trans, XAL_HTYPE_TRANS), 0);
    // Freeing the transaction that the environment remembers clears the link, so the environment
    // is not left with a freed pointer.
    EXPECT_EQ(env->pTrans, nullptr);
    EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(desc, XAL_HTYPE_DESCRIBE), 0);
    // ctx is the older of the two, so ctx2 stays current; once ctx2 goes as well there is no
    // current context.
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(Current(env), ctx2);
    EXPECT_EQ(XALHandleFree(ctx2, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(Current(env), nullptr);
    EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
}

// Codes that name nothing allocatable here make nothing and leave the output alone.
TEST_F(HandleTest, TypesThatMakeNothingLeaveTheOutputUnchanged) {
    // The call reports success although it made nothing. A caller can tell only from its output
    // pointer, which keeps the value it had before.
    for (ub4 type : {5u, 6u, 11u, 12u, 13u, 17u, 50u, 0u, 0xffffffffu}) {
        void *h = kSentinel;
        EXPECT_EQ(XALHandleAlloc(env, &h, type, 0, nullptr), XAL_SUCCESS) << type;
        EXPECT_EQ(h, kSentinel) << type;
    }
    // The same rule for descriptors: an unknown code is not an error, and the output stays as it
    // was.
    for (ub4 type : {54u, 51u, 64u, 71u, 1u, 0u}) {
        void *d = kSentinel;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, type, 0, nullptr), XAL_SUCCESS) << type;
        EXPECT_EQ(d, kSentinel) << type;
    }
}

// Bind and define entries belong to their statement's arrays: freeing one on
// its own is refused and frees nothing.
TEST_F(HandleTest, BindAndDefineEntriesAreNotFreedAlone) {
    // Both entry types get the same treatment. The answer is XAL_ERROR and not -2, because the
    // entry is a live handle of the right type that may not be freed this way.
    for (ub4 type : {(ub4)XAL_HTYPE_BIND, (ub4)XAL_HTYPE_DEFINE}) {
        XALHandleHead entry{type};  // on the stack: a free() would be caught
        ASSERT_TRUE(XALRegisterHandle(&entry));  // as its statement hands it out
        EXPECT_EQ(XALHandleFree(&entry, type), XAL_ERROR);
        EXPECT_EQ(entry.handle_type, type);
        // The entry lives on the stack, so it has to leave the register before the loop body ends;
        // otherwise the library would go on treating a dead address as a live handle.
        XALUnregisterHandle(&entry);
    }
}

// Before there is a session to join, a statement is made under the
// environment alone: no slot, no engine statement. Once the current context
// has a session, a new statement takes that session's first slot with its
// engine statement on the session's connection, and the lone one joins the
// same session when it is given the context.
TEST_F(HandleTest, StatementsJoinTheSessionOfTheCurrentContextWhenThereIsOne) {
    void *alone = kSentinel;
    // Made while the environment has no context, so there is no session it could join. It is kept
    // until the join further down.
    ASSERT_EQ(XALHandleAlloc(env, &alone, XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(static_cast<XALStmt *>(alone)->hstmt, nullptr);
    EXPECT_EQ(static_cast<XALStmt *>(alone)->pSession, nullptr);

    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    void *h = kSentinel;
    ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
    EXPECT_EQ(static_cast<XALStmt *>(h)->hstmt, nullptr) << "the context has no session";
    EXPECT_EQ(XALHandleFree(h, XAL_HTYPE_STMT), 0);
    // Named by the library itself, a context without a session is refused.
    h = kSentinel;
    EXPECT_EQ(XAL_AllocInContext(env, ctx, &h, XAL_HTYPE_STMT), XAL_INVALID_HANDLE);
    // This refusal clears the output, unlike the -2 answers for bad arguments, which leave it
    // alone.
    EXPECT_EQ(h, nullptr);

    // ctx is current and has no session, so the new session becomes its session and the next
    // statement can join it.
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    h = kSentinel;
    ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_STMT, 0, nullptr), XAL_SUCCESS);
    ASSERT_NE(h, nullptr);
    // The session's slots are filled from index 0; the lone statement then takes index 1.
    EXPECT_EQ(sess->pStmt[0], h);
    ASSERT_NE(static_cast<XALStmt *>(h)->hstmt, nullptr);
    EXPECT_EQ(static_cast<XALStmt *>(h)->hstmt->hdbc, sess->hdbc);

    auto *lone = static_cast<XALStmt *>(alone);
    {
        // The join is made with the context's lock held, and the inner block releases the lock
        // before the handles are freed below.
        XALLockGuard lock(&ctx->cs);
        ASSERT_EQ(XAL_StmtJoin(lone, ctx), XAL_SUCCESS);
    }
    EXPECT_EQ(sess->pStmt[1], lone);
    EXPECT_EQ(lone->pSession, sess);
    ASSERT_NE(lone->hstmt, nullptr);
    EXPECT_EQ(lone->hstmt->hdbc, sess->hdbc);

    EXPECT_EQ(XALHandleFree(h, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(XALHandleFree(alone, XAL_HTYPE_STMT), 0);
    // Freeing a statement has to empty its slot. A pointer left behind would lead the session to a
    // freed statement when the session itself is released.
    for (int i = 0; i < sess->xal_num_stmts; i++) EXPECT_EQ(sess->pStmt[i], nullptr);

    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

// Under threads a call's current context is its own thread's: a context
// another thread made since is not it, for a statement (which joins the own
// context's session), a describe or a server handle alike. A thread that
// made none takes the environment's newest; so does this one once its own
// context is gone.
TEST_F(HandleTest, EachThreadsCurrentContextIsItsOwn) {
    // This thread makes a context and then a session, so the session belongs to its own context
    // and not to one from another thread.
    auto *mine = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    ASSERT_EQ(mine->pSession, sess);
    XALSvcCtx *theirs = nullptr;
    // Joining at once fixes the order: theirs is newer than mine before anything else is
    // allocated. If this thread simply took the newest context, the checks below would find
    // theirs.
    std::thread([&] { theirs = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX); }).join();
    ASSERT_NE(theirs, nullptr);

    auto *st = Alloc<XALStmt>(env, XAL_HTYPE_STMT);
    auto *d = Alloc<XALDescribe>(env, XAL_HTYPE_DESCRIBE);
    auto *srv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    EXPECT_EQ(st->pSession, sess);
    EXPECT_EQ(d->pSvcCtx, mine);
    EXPECT_EQ(srv->pSvcCtx, mine);
    XALDescribe *other = nullptr;
    // This is a third thread, which has made no context itself, so it falls back to the newest
    // one.
    std::thread([&] { other = Alloc<XALDescribe>(env, XAL_HTYPE_DESCRIBE); }).join();
    EXPECT_EQ(other->pSvcCtx, theirs) << "a thread that made no context takes the newest";

    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    // With its own context gone, this thread falls back in the same way, and the next describe
    // handle links to theirs.
    EXPECT_EQ(XALHandleFree(mine, XAL_HTYPE_SVCCTX), 0);
    auto *later = Alloc<XALDescribe>(env, XAL_HTYPE_DESCRIBE);
    EXPECT_EQ(later->pSvcCtx, theirs);
    for (XALDescribe *h : {d, other, later}) EXPECT_EQ(XALHandleFree(h, XAL_HTYPE_DESCRIBE), 0);
    EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(theirs, XAL_HTYPE_SVCCTX), 0);
}

// A thread that made no context works with contexts other threads made (a
// pool's workers): a statement or session handle it allocates joins none
// of them, and a statement it prepares reads its text through another
// thread's session without staying in it, so that session's end never
// waits for this thread's calls. The execute then joins the session of the
// context it names.
TEST_F(HandleTest, AThreadWithoutAContextStaysOutOfOtherThreadsSessions) {
    auto *err = Alloc<XALError>(env, XAL_HTYPE_ERROR);
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    ASSERT_EQ(ctx->pSession, sess);
    // This is the newest context and it has no session. If the worker's session handle were joined
    // to the newest context, it would show in bare->pSession.
    auto *bare = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    XALStmt *st = nullptr;
    XALSession *workerSession = nullptr;
    // Starts as a failure, so a worker that never reaches the prepare cannot pass the check.
    sword prepared = XAL_ERROR;
    std::thread([&] {
        st = Alloc<XALStmt>(env, XAL_HTYPE_STMT);
        workerSession = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
        // The length 8 counts the characters of the text without its terminator.
        if (st) prepared = XALStmtPrepare(st, err, reinterpret_cast<const XalText *>("select 1"), 8, 0, 0);
    }).join();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(bare->pSession, nullptr) << "another thread's session handle joined this thread's context";
    EXPECT_EQ(prepared, XAL_SUCCESS);
    // Having no session and no engine statement shows that the prepare left nothing of another
    // thread's session attached to the statement.
    EXPECT_EQ(st->pSession, nullptr);
    EXPECT_EQ(st->hstmt, nullptr);
    // The slots of the one joined session are checked too, in case the statement was entered there
    // without its own link being set.
    for (int i = 0; i < sess->xal_num_stmts; i++) EXPECT_EQ(sess->pStmt[i], nullptr) << "slot " << i;

    // The worker thread has ended, but its handles stay valid and can be freed from this thread.
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(XALHandleFree(workerSession, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(bare, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
}

// A thread with no context of its own allocates under the contexts another
// thread makes and frees all the while: the context it joins, or looks at,
// is never one freed meanwhile.
TEST_F(HandleTest, ContextsFreedOnAnotherThreadWhileThisOneAllocates) {
    // The number of contexts made and freed; more rounds give the two threads more chances to
    // overlap.
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    // Makes and frees contexts without pause. A failed allocation ends the loop, and done is still
    // set, so the loop below cannot wait forever.
    std::thread churn([&] {
        for (int i = 0; i < kRounds; i++) {
            void *ctx = nullptr;
            if (XALHandleAlloc(env, &ctx, XAL_HTYPE_SVCCTX, 0, nullptr) != XAL_SUCCESS) break;
            XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
        }
        done = true;
    });
    int made = 0;
    // The second condition forces at least one pass even if the other thread finishes before this
    // loop starts. One pass adds 3 to made.
    while (!done || made == 0) {
        // These three types look at the environment's current context while they are allocated,
        // which is where a context freed meanwhile would be touched.
        for (ub4 type : {(ub4)XAL_HTYPE_STMT, (ub4)XAL_HTYPE_DESCRIBE, (ub4)XAL_HTYPE_SERVER}) {
            void *h = nullptr;
            ASSERT_EQ(XALHandleAlloc(env, &h, type, 0, nullptr), XAL_SUCCESS) << type;
            EXPECT_EQ(XALHandleFree(h, type), XAL_SUCCESS) << type;
            made++;
        }
    }
    // The thread uses env, so it must end before TearDown frees the environment.
    churn.join();
}

// A session allocated before any service context belongs to none until it
// is set on one; one allocated while the current context has a session
// leaves that session in place.
TEST_F(HandleTest, SessionsAreAllocatedWithoutTakingAContextsSession) {
    void *early = kSentinel;
    ASSERT_EQ(XALHandleAlloc(env, &early, XAL_HTYPE_SESSION, 0, nullptr), XAL_SUCCESS);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(static_cast<XALSession *>(early)->pSvcCtx, nullptr);
    // The session has its engine connection from the start, although it belongs to no context yet.
    EXPECT_NE(static_cast<XALSession *>(early)->hdbc, nullptr);

    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    EXPECT_EQ(ctx->pSession, nullptr);
    // The context has none: the next session is its session.
    auto *first = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    EXPECT_EQ(ctx->pSession, first);
    auto *second = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    EXPECT_EQ(ctx->pSession, first);
    // ctx already has first as its session, so second stays without a context until it is set on
    // one.
    EXPECT_EQ(second->pSvcCtx, nullptr);

    // Setting the attribute replaces first, which was there before, and links both directions. The
    // error handle may be null here.
    ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, early, 0, XAL_ATTR_SESSION, nullptr), XAL_SUCCESS);
    EXPECT_EQ(ctx->pSession, early);
    EXPECT_EQ(static_cast<XALSession *>(early)->pSvcCtx, ctx);

    EXPECT_EQ(XALHandleFree(second, XAL_HTYPE_SESSION), 0);
    // first is no longer the context's session, so freeing it must leave early in place; the field
    // becomes null once early itself is freed.
    EXPECT_EQ(XALHandleFree(first, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(early, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(ctx->pSession, nullptr);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

TEST_F(HandleTest, SessionGetsDefaultsAndAnEngineConnectionInTheTable) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    // Taken before the allocation, so that the check below measures the one slot this session
    // uses.
    const int before = UsedSlots();
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    ASSERT_NE(sess, nullptr);
    EXPECT_EQ(ctx->pSession, sess);
    EXPECT_EQ(sess->pSvcCtx, ctx);
    EXPECT_EQ(sess->pEnv, env);
    // From here to the log level are the values a session has before any attribute is set. A
    // changed default in the library has to be changed here as well.
    EXPECT_EQ(sess->cServers, -1);
    EXPECT_EQ(sess->xal_num_stmts, 16);
    EXPECT_EQ(sess->AutoCommit, 1);
    EXPECT_EQ(sess->AutoCommitDDL, 0);
    EXPECT_EQ(sess->UpperUser, 1);
    EXPECT_EQ(sess->UseHA, 0);
    EXPECT_EQ(sess->RetryN, 10);
    EXPECT_EQ(sess->RetryTimeout, 1);
    EXPECT_EQ(sess->iMonitorInterval, 5);
    EXPECT_EQ(sess->iRetryInterval, 5);
    EXPECT_EQ(sess->iRetryTimes, 5);
    EXPECT_EQ(sess->UseDispatch, 0);
    EXPECT_EQ(sess->LogFile[0], '\0');
    EXPECT_EQ(sess->LogLevel, 0);

    ASSERT_NE(sess->hdbc, nullptr);
    EXPECT_EQ(UsedSlots(), before + 1);
    const int slot = SlotOf(sess->hdbc);
    ASSERT_GE(slot, 0);
    // The connection is named after its slot, so slot 3 gives "connect3".
    EXPECT_EQ(std::string(sess->hdbc->connInfo.connectioname), "connect" + std::to_string(slot));
    EXPECT_EQ(sess->hdbc->henv, env->henv);
    // Allocating a session reserves the engine connection but opens nothing.
    EXPECT_EQ(sess->hdbc->status, CONN_NOT_CONNECTED);

    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    // The slot is empty again as soon as the session is freed, and the context no longer names the
    // session.
    EXPECT_EQ(conns[slot], nullptr);
    EXPECT_EQ(ctx->pSession, nullptr);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

TEST_F(HandleTest, SessionFailsCleanlyWhenTheConnectionTableIsFull) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    // Another engine environment takes every free slot.
    HENV filler = nullptr;
    // A separate engine environment owns the filling connections, so that one MY_FreeEnv can
    // release them together at the end.
    ASSERT_EQ(MY_AllocEnv(&filler), SQL_SUCCESS);
    // Overwritten by each allocation. The earlier connections stay with filler, so their pointers
    // are not needed here.
    HDBC conn = nullptr;
    int taken = 0;
    while (MY_AllocConnect(filler, &conn) == SQL_SUCCESS) taken++;
    // If nothing could be taken, the table was full beforehand, and the test would not show what
    // it is meant to.
    ASSERT_GT(taken, 0);

    void *h = kSentinel;
    EXPECT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_SESSION, 0, nullptr), XAL_ERROR);
    // The failed allocation clears the output, and the context gets no half-made session.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ctx->pSession, nullptr);

    // The engine environment's diagnostic is readable through the environment.
    XalText state[6], msg[128];
    sb4 code = 0;
    EXPECT_EQ(XALErrorGet(env, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ENV), 0);
    EXPECT_EQ(code, 45014);
    EXPECT_STREQ(reinterpret_cast<char *>(msg), "Maximum number of connections exceeded.");
    EXPECT_STREQ(reinterpret_cast<char *>(state), "HY014");

    // Gives the slots back, because the connection table is shared with the tests that run after
    // this one.
    EXPECT_EQ(MY_FreeEnv(filler), SQL_SUCCESS);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

// Freeing a server, session, context or transaction unlinks it only from the
// records that still point at it; with two contexts nothing is left pointing
// at freed memory (checked by AddressSanitizer) and nothing leaks.
TEST_F(HandleTest, TwoServiceContextsUnlinkOnlyTheirOwnHandles) {
    // The order matters: srvA and sessA are made while a is current, and srvB and sessB after b
    // has taken its place. Each pair therefore links to its own context.
    auto *a = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *srvA = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    auto *sessA = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    auto *b = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *srvB = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    auto *sessB = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    a->pServer = srvA;  // as the server attribute sets it
    b->pServer = srvB;
    EXPECT_EQ(srvA->pSvcCtx, a);
    EXPECT_EQ(srvB->pSvcCtx, b);
    EXPECT_EQ(a->pSession, sessA);
    EXPECT_EQ(b->pSession, sessB);
    // Kept aside because sessB->hdbc is null after b is freed, and the slot search needs the old
    // address. The address is only compared.
    ConnectionClass *connB = sessB->hdbc;

    EXPECT_EQ(XALHandleFree(srvA, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(a->pServer, nullptr);
    EXPECT_EQ(b->pServer, srvB);

    EXPECT_EQ(XALHandleFree(sessA, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(a->pSession, nullptr);
    EXPECT_EQ(b->pSession, sessB);
    // Freeing the session of a must not take the connection of b out of the table.
    EXPECT_GE(SlotOf(connB), 0);

    // Freeing the older context leaves the environment's current one alone.
    EXPECT_EQ(XALHandleFree(a, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(Current(env), b);

    // Freeing b releases its session's engine connection and forgets the
    // server's identifier; both handles stay for the application to free.
    srvB->dblink = reinterpret_cast<XalText *>(strdup("db1:5432/sales"));
    EXPECT_EQ(XALHandleFree(b, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(Current(env), nullptr);
    EXPECT_EQ(SlotOf(connB), -1);
    EXPECT_EQ(sessB->hdbc, nullptr);
    EXPECT_EQ(sessB->pSvcCtx, nullptr);
    EXPECT_EQ(srvB->dblink, nullptr);
    EXPECT_EQ(srvB->pSvcCtx, nullptr);

    // The handles themselves are still valid after their context is gone; both had their link to b
    // cleared.
    EXPECT_EQ(XALHandleFree(srvB, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(sessB, XAL_HTYPE_SESSION), 0);
}

// A session or server that was set on one context and later on another is
// freed after the first context without touching it. It is the second
// context's by then: freeing the first one leaves it as it is.
TEST_F(HandleTest, HandlesOutliveTheContextTheyWereFirstSetOn) {
    // The handles are made while a is current, so the session is set on a at allocation. The links
    // to the server and the transaction are written by hand below.
    auto *a = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *srv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    auto *trans = Alloc<XALTrans>(env, XAL_HTYPE_TRANS);
    a->pServer = srv;
    a->pTrans = trans;
    trans->pSveCtx = a;
    auto *b = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    // b takes over the server and the session. Their back pointers now name b, while a still
    // points at both, and that is the state in which a is freed.
    b->pServer = srv;
    b->pSession = sess;
    srv->pSvcCtx = b;
    sess->pSvcCtx = b;

    // a releases its transaction handle; the session, b's now, keeps its
    // connection.
    EXPECT_EQ(XALHandleFree(a, XAL_HTYPE_SVCCTX), 0);
    // The transaction still pointed back at a, so it was released with a. That is why the test
    // does not free trans itself.
    EXPECT_EQ(env->pTrans, nullptr);
    EXPECT_NE(sess->hdbc, nullptr);
    EXPECT_EQ(b->pServer, srv);
    EXPECT_EQ(b->pSession, sess);
    EXPECT_EQ(sess->pSvcCtx, b);
    EXPECT_EQ(srv->pSvcCtx, b);

    // b goes before its session and server, which are then freed without a context.
    EXPECT_EQ(XALHandleFree(b, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
}

// t2 is the environment's transaction because it is the newer one, while ctx is given t1. Freeing
// t1 may therefore clear the link in ctx but not the one in env.
TEST_F(HandleTest, TransactionsUnlinkOnlyWhereTheyAreCurrent) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *t1 = Alloc<XALTrans>(env, XAL_HTYPE_TRANS);
    auto *t2 = Alloc<XALTrans>(env, XAL_HTYPE_TRANS);
    EXPECT_EQ(env->pTrans, t2);
    ctx->pTrans = t1;
    t1->pSveCtx = ctx;

    EXPECT_EQ(XALHandleFree(t1, XAL_HTYPE_TRANS), 0);
    EXPECT_EQ(ctx->pTrans, nullptr);
    EXPECT_EQ(env->pTrans, t2);

    // The environment releases its current context and transaction handle.
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    env = nullptr;
}

// Freeing the environment releases its current context with the context's
// session connection and transaction; a session freed afterwards finds its
// engine connection already gone.
TEST_F(HandleTest, EnvironmentReleasesItsCurrentContext) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    auto *trans = Alloc<XALTrans>(env, XAL_HTYPE_TRANS);
    ctx->pTrans = trans;
    trans->pSveCtx = ctx;
    // The slot number is noted while the connection exists, because the session cannot be asked
    // for it later.
    const int slot = SlotOf(sess->hdbc);
    ASSERT_GE(slot, 0);

    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    env = nullptr;
    // The table is global and outlives the environment, so it can still be read here.
    EXPECT_EQ(conns[slot], nullptr);
    // The session handle itself is not released with the environment and stays for its owner to
    // free; ctx and trans are already gone.
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
}

// A session on a context that is not the current one keeps its connection
// until the environment goes; the engine environment destroys it then, and
// the session and context freed afterwards do not touch it again.
TEST_F(HandleTest, ChildrenFreedAfterTheirEnvironmentStaySafe) {
    // a stops being current when b is made. Freeing the environment releases b, which is why the
    // frees below include a but not b.
    auto *a = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    auto *b = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *srv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    // Belongs to the connection of the session on a, the context that the environment does not
    // release.
    const int slot = SlotOf(sess->hdbc);
    EXPECT_EQ(Current(env), b);

    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    env = nullptr;
    EXPECT_EQ(conns[slot], nullptr);
    // The environment is gone by now, so these frees must not follow the pointers to it that the
    // handles were given when they were made.
    EXPECT_EQ(XALHandleFree(a, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX), 0);
}

// Handles made under an environment that has since been freed: a context
// with a session and a statement, and a second context that became the
// environment's current one. Freeing the environment ends every session
// made under it, so none of them ever reaches a destroyed connection.
class FreedEnvironment : public HandleTest {
protected:
    // The order sets the scene: the session joins a, the statement joins that session, and b then
    // becomes current. The environment's release takes b, so b is only a local here, while a
    // survives for the tests.
    void SetUp() override {
        HandleTest::SetUp();
        a = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
        sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
        stmt = Alloc<XALStmt>(env, XAL_HTYPE_STMT);
        auto *b = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
        ASSERT_EQ(a->pSession, sess);
        ASSERT_EQ(Current(env), b);
        ASSERT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), XAL_SUCCESS);
        // Keeps TearDown of the base class from freeing the environment a second time.
        env = nullptr;
    }

    // These three outlive SetUp, and each test has to free them itself.
    XALSvcCtx *a = nullptr;
    XALSession *sess = nullptr;
    XALStmt *stmt = nullptr;
};

// The statement's engine statement died with its connection: releasing the
// handle afterwards frees only the handle.
TEST_F(FreedEnvironment, StatementReleasedAfterwardsTouchesNothingFreed) {
    // Both links to the engine were cleared when the environment was freed, which is what lets the
    // frees below pass by the destroyed connection.
    EXPECT_EQ(stmt->hstmt, nullptr);
    EXPECT_EQ(sess->hdbc, nullptr);
    EXPECT_EQ(XALHandleFree(stmt, XAL_HTYPE_STMT), XAL_SUCCESS);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), XAL_SUCCESS);
    EXPECT_EQ(XALHandleFree(a, XAL_HTYPE_SVCCTX), XAL_SUCCESS);
}

// Calls on the orphaned context find no connection: they fail, and never
// read the destroyed one.
TEST_F(FreedEnvironment, ContextCallsAfterwardsFindNoConnection) {
    char version[64] = {};
    // With no error handle passed, the return code is the only report. The test asks for a failure
    // without fixing which code it is.
    EXPECT_NE(XALServerVersion(a, nullptr, reinterpret_cast<XalText *>(version), sizeof version,
                               XAL_HTYPE_SVCCTX),
              XAL_SUCCESS);
    EXPECT_NE(XALCloseSvcSocket(a), XAL_SUCCESS);
    // The session handle is still live and still on a, so the call gets past the handle checks and
    // must fail for want of a connection.
    EXPECT_NE(XALSessionBegin(a, nullptr, sess, 0, 0), XAL_SUCCESS);
    EXPECT_EQ(XALHandleFree(stmt, XAL_HTYPE_STMT), XAL_SUCCESS);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), XAL_SUCCESS);
    EXPECT_EQ(XALHandleFree(a, XAL_HTYPE_SVCCTX), XAL_SUCCESS);
}

// Fills the text fields by hand, as attribute calls would, to show that freeing the handle
// releases the fields and the server list.
TEST_F(HandleTest, SessionAndContextReleaseTheirTexts) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    // The texts are heap copies because the session owns them and releases them with the handle; a
    // string literal here would be passed to free().
    sess->Port = reinterpret_cast<XalText *>(strdup("54321"));
    sess->Database = reinterpret_cast<XalText *>(strdup("sales"));
    sess->User = reinterpret_cast<XalText *>(strdup("app"));
    sess->Password = reinterpret_cast<XalText *>(strdup("secret"));
    sess->ExendedProperties = reinterpret_cast<XalText *>(strdup("Fetch=10"));
    // Room for four names with two in use: calloc leaves the last two entries null, and cServers
    // says how many count.
    sess->pServers = static_cast<char **>(calloc(4, sizeof(char *)));
    sess->cAllocated = 4;
    sess->pServers[0] = strdup("db1");
    sess->pServers[1] = strdup("db2");
    sess->cServers = 2;
    // Freed with the handle; LeakSanitizer reports anything left.
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

// The expected number of cells is buffer_size times nCols divided by row_size, rounded down. A
// case with rc XAL_ERROR makes no array, and its cells value is not looked at.
struct ColArrayCase {
    const char *name;
    ub4 buffer_size;
    ub2 nCols;
    ub4 row_size;
    sword rc;
    size_t cells;
};

void PrintTo(const ColArrayCase &c, std::ostream *os) { *os << c.name; }

// HandleTest is not parameterised itself, so the parameter comes in through WithParamInterface and
// the environment through the base.
class ColArrayTest : public HandleTest, public ::testing::WithParamInterface<ColArrayCase> {};

TEST_P(ColArrayTest, SizedByBufferColumnsAndRowSize) {
    const ColArrayCase &c = GetParam();
    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    // The three inputs of the size are written straight into the context, so no column list or
    // table is needed.
    dp->buffer_size = c.buffer_size;
    dp->nCols = c.nCols;
    dp->row_size = c.row_size;
    void *h = kSentinel;
    ASSERT_EQ(XALHandleAlloc(dp, &h, XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr), c.rc);
    // On failure the output is cleared and the context has no array linked, so nothing of the
    // attempt remains.
    if (c.rc != XAL_SUCCESS) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(dp->col_array, nullptr);
    } else {
        auto *ca = static_cast<XALDirPathColArray *>(h);
        EXPECT_EQ(dp->col_array, ca);
        EXPECT_EQ(ca->pDirPathCtx, dp);
        EXPECT_EQ(ca->nCells, c.cells);
        EXPECT_EQ(ca->rowcount, 0u);
        // The cells must start empty. With zero cells the loop does nothing, but the array still
        // exists and has to be freed.
        for (size_t i = 0; i < ca->nCells; i++) {
            EXPECT_EQ(ca->pColArray[i].len, 0);
            EXPECT_EQ(ca->pColArray[i].value, nullptr);
        }
        EXPECT_EQ(XALHandleFree(ca, XAL_HTYPE_DIRPATH_COLUMN_ARRAY), 0);
        // Freeing the array clears the context's link, so the context freed next does not meet it
        // again.
        EXPECT_EQ(dp->col_array, nullptr);
    }
    EXPECT_EQ(XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX), 0);
}

// LargeBuffer is 65536 * 2 / 33 = 3971 with 29 left over. LessThanARow is 10 * 1 / 28, which gives
// 0 cells and still succeeds. A row size of 0 is refused with XAL_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ColArrayTest,
    ::testing::Values(ColArrayCase{"ThreeColumns", 1000, 3, 70, XAL_SUCCESS, 42},  // 3000 / 70
                      ColArrayCase{"LargeBuffer", 65536, 2, 33, XAL_SUCCESS, 3971},
                      ColArrayCase{"LessThanARow", 10, 1, 28, XAL_SUCCESS, 0},
                      ColArrayCase{"NotPreparedYet", 1000, 3, 0, XAL_ERROR, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HandleTest, StreamHasAZeroedBufferOfTheContextsSize) {
    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    // Has to be set before the stream is allocated, because the stream's buffer takes its size
    // from the context at that moment.
    dp->buffer_size = 256;
    auto *st = Alloc<XALDirPathStream>(dp, XAL_HTYPE_DIRPATH_STREAM);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(dp->stream, st);
    EXPECT_EQ(st->pDirPathCtx, dp);
    ASSERT_NE(st->buf, nullptr);
    // ASSERT ends the test at the first byte that is not zero, instead of reporting up to 256
    // failures.
    for (int i = 0; i < 256; i++) ASSERT_EQ(st->buf[i], 0);
    EXPECT_EQ(st->buf_used, 0u);
    // The context goes first; the stream is freed after it without touching it.
    EXPECT_EQ(XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX), 0);
    EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_DIRPATH_STREAM), 0);
}

TEST_F(HandleTest, DirectPathContextReleasesItsColumnListAndNames) {
    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    // Built with calloc because the context owns the list and frees it. The shape is a head with
    // two columns, of which the second has a list of its own with one entry.
    auto *cols = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
    cols->head.handle_type = XAL_DTYPE_PARAM;
    // The count must match the entries in sublist, since the release relies on it to walk the
    // nested lists.
    cols->count = 2;
    cols->sublist = static_cast<XALParam *>(calloc(2, sizeof(XALParam)));
    cols->sublist[1].count = 1;
    cols->sublist[1].sublist = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
    dp->pCols = cols;
    dp->nCols = 2;
    // The three names are heap copies, which the context releases when it is freed.
    dp->schema_name = reinterpret_cast<XalText *>(strdup("public"));
    dp->table_name = reinterpret_cast<XalText *>(strdup("t"));
    dp->date_format = reinterpret_cast<XalText *>(strdup("YYYY-MM-DD"));
    EXPECT_EQ(XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX), 0);
}

TEST_F(HandleTest, UserMemoryBlockIsHandedOut) {
    void *mem = nullptr;
    void *h = nullptr;
    // The extra 64 bytes are a block apart from the handle. The caller owns it and frees it with
    // free(), here even before the handle.
    ASSERT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_ERROR, 64, &mem), 0);
    ASSERT_NE(mem, nullptr);
    memset(mem, 0xab, 64);  // the whole block is the caller's
    free(mem);
    EXPECT_EQ(XALHandleFree(h, XAL_HTYPE_ERROR), 0);

    mem = nullptr;
    void *d = nullptr;
    // Descriptors follow the same rule, with their own allocation call and type.
    ASSERT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_INTERVAL_DS, 16, &mem), 0);
    ASSERT_NE(mem, nullptr);
    memset(mem, 0, 16);
    free(mem);
    EXPECT_EQ(XALDescriptorFree(d, XAL_DTYPE_INTERVAL_DS), 0);

    mem = nullptr;
    XALEnv *env2 = nullptr;
    // The environment call takes the size and the output for the block as its last two arguments.
    ASSERT_EQ(XALEnvCreate(&env2, 0, nullptr, nullptr, nullptr, nullptr, 8, &mem), 0);
    ASSERT_NE(mem, nullptr);
    free(mem);
    EXPECT_EQ(XALHandleFree(env2, XAL_HTYPE_ENV), 0);
}

// When the user block cannot be had the new handle is released and the
// parent keeps what it had.
TEST_F(HandleTest, UserMemoryFailureReleasesTheNewHandle) {
#if defined(__SANITIZE_ADDRESS__)
    // The tests below ask for SIZE_MAX bytes, which malloc can never supply; the sanitizer would
    // stop the process instead of returning null.
    GTEST_SKIP() << "AddressSanitizer aborts on an impossible allocation";
#else
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    const int before = UsedSlots();
    void *mem = kSentinel;
    void *h = kSentinel;
    EXPECT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_SESSION, SIZE_MAX, &mem), XAL_ERROR);
    EXPECT_EQ(h, nullptr);
    // The two outputs differ on failure: the handle is cleared, while the block pointer keeps its
    // old value.
    EXPECT_EQ(mem, kSentinel);
    EXPECT_EQ(ctx->pSession, nullptr);
    // The session had already taken a connection slot when the block failed, so the slot has to be
    // given back.
    EXPECT_EQ(UsedSlots(), before);

    h = kSentinel;
    EXPECT_EQ(XALHandleAlloc(env, &h, XAL_HTYPE_SVCCTX, SIZE_MAX, &mem), XAL_ERROR);
    EXPECT_EQ(h, nullptr);
    // The new context must not stay current after its release; the older one is still the one
    // found.
    EXPECT_EQ(Current(env), ctx);

    XALEnv *env2 = reinterpret_cast<XALEnv *>(kSentinel);
    EXPECT_EQ(XALEnvCreate(&env2, 0, nullptr, nullptr, nullptr, nullptr, SIZE_MAX, &mem),
              XAL_ERROR);
    EXPECT_EQ(env2, nullptr);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
#endif
}

// A handle or descriptor that has been freed is not read again: every entry
// point that takes it answers -2 and leaves its outputs alone.
TEST_F(HandleTest, FreedHandlesAreInvalidEverywhere) {
    // Live partners for the freed handles. In a call that takes several handles only one is stale,
    // so the answer must come from that one.
    auto *liveErr = Alloc<XALError>(env, XAL_HTYPE_ERROR);
    auto *liveCtx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *liveSrv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    auto *liveSess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    // A second environment, so that it can be freed with everything under it while the live
    // handles stay under env.
    XALEnv *env2 = nullptr;
    ASSERT_EQ(XALEnvCreate(&env2, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    void *err = nullptr, *ctx = nullptr, *srv = nullptr, *sess = nullptr, *stmt = nullptr,
         *dp = nullptr, *trans = nullptr, *lob = nullptr, *iv = nullptr, *param = nullptr;
    ASSERT_EQ(XALHandleAlloc(env2, &err, XAL_HTYPE_ERROR, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env2, &ctx, XAL_HTYPE_SVCCTX, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env2, &srv, XAL_HTYPE_SERVER, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env2, &sess, XAL_HTYPE_SESSION, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env2, &stmt, XAL_HTYPE_STMT, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env2, &dp, XAL_HTYPE_DIRPATH_CTX, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env2, &trans, XAL_HTYPE_TRANS, 0, nullptr), 0);
    ASSERT_EQ(XALDescriptorAlloc(env2, &lob, XAL_DTYPE_LOB, 0, nullptr), 0);
    ASSERT_EQ(XALDescriptorAlloc(env2, &iv, XAL_DTYPE_INTERVAL_DS, 0, nullptr), 0);
    ASSERT_EQ(XALDescriptorAlloc(env2, &param, XAL_DTYPE_PARAM, 0, nullptr), 0);
    // The statement goes before its session, the session before its context, and the environment
    // last, so that each free names a handle that is still live.
    EXPECT_EQ(XALHandleFree(stmt, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(srv, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(trans, XAL_HTYPE_TRANS), 0);
    EXPECT_EQ(XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX), 0);
    EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
    EXPECT_EQ(XALDescriptorFree(lob, XAL_DTYPE_LOB), 0);
    EXPECT_EQ(XALDescriptorFree(iv, XAL_DTYPE_INTERVAL_DS), 0);
    EXPECT_EQ(XALDescriptorFree(param, XAL_DTYPE_PARAM), 0);
    EXPECT_EQ(XALHandleFree(env2, XAL_HTYPE_ENV), 0);

    // Typed copies for the entry points that do not take void *. The addresses are passed on but
    // never dereferenced by the test.
    auto *e = static_cast<XALError *>(err);
    auto *c = static_cast<XALSvcCtx *>(ctx);
    auto *sv = static_cast<XALServer *>(srv);
    auto *se = static_cast<XALSession *>(sess);
    XALRowid rowid{{XAL_DTYPE_ROWID}, CreateOid(4, 7)};
    XalText text[64];
    ub2 len = sizeof text;
    sb4 code = 0;
    void *h = kSentinel;
    // Preset so that a logon with a freed handle can be shown to leave its output alone.
    XALSvcCtx *svcOut = reinterpret_cast<XALSvcCtx *>(kSentinel);
    const XalText *word = reinterpret_cast<const XalText *>("x");
    struct Case {
        const char *what;
        std::function<sword()> call;
    };
    // The lambdas run after all the frees above. The first group frees a second time, the next
    // allocates under freed parents, and the rest pass one stale argument to calls that otherwise
    // get live ones or null.
    const std::vector<Case> cases = {
        {"XALHandleFree environment", [&] { return XALHandleFree(env2, XAL_HTYPE_ENV); }},
        {"XALHandleFree error", [&] { return XALHandleFree(err, XAL_HTYPE_ERROR); }},
        {"XALHandleFree context", [&] { return XALHandleFree(ctx, XAL_HTYPE_SVCCTX); }},
        {"XALHandleFree server", [&] { return XALHandleFree(srv, XAL_HTYPE_SERVER); }},
        {"XALHandleFree session", [&] { return XALHandleFree(sess, XAL_HTYPE_SESSION); }},
        {"XALHandleFree statement", [&] { return XALHandleFree(stmt, XAL_HTYPE_STMT); }},
        {"XALHandleFree transaction", [&] { return XALHandleFree(trans, XAL_HTYPE_TRANS); }},
        {"XALHandleFree direct-path context", [&] { return XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX); }},
        {"XALDescriptorFree LOB", [&] { return XALDescriptorFree(lob, XAL_DTYPE_LOB); }},
        {"XALDescriptorFree interval", [&] { return XALDescriptorFree(iv, XAL_DTYPE_INTERVAL_DS); }},
        {"XALDescriptorFree parameter", [&] { return XALDescriptorFree(param, XAL_DTYPE_PARAM); }},
        {"XALHandleAlloc under a freed environment", [&] { return XALHandleAlloc(env2, &h, XAL_HTYPE_SVCCTX, 0, nullptr); }},
        {"XALHandleAlloc error under a freed handle", [&] { return XALHandleAlloc(err, &h, XAL_HTYPE_ERROR, 0, nullptr); }},
        {"XALHandleAlloc stream under a freed context", [&] { return XALHandleAlloc(dp, &h, XAL_HTYPE_DIRPATH_STREAM, 0, nullptr); }},
        {"XALDescriptorAlloc under a freed environment", [&] { return XALDescriptorAlloc(env2, &h, XAL_DTYPE_LOB, 0, nullptr); }},
        {"XALErrorGet freed error", [&] { return XALErrorGet(err, 1, text, &code, text, sizeof text, XAL_HTYPE_ERROR); }},
        {"XALErrorGet freed environment", [&] { return XALErrorGet(env2, 1, text, &code, text, sizeof text, XAL_HTYPE_ENV); }},
        {"XALRowidToChar freed error", [&] { return XALRowidToChar(&rowid, text, &len, e); }},
        {"XALServerAttach freed server", [&] { return XALServerAttach(sv, nullptr, word, -1, 0); }},
        {"XALServerAttach freed error", [&] { return XALServerAttach(liveSrv, e, word, -1, 0); }},
        {"XALServerDetach freed server", [&] { return XALServerDetach(sv, nullptr, 0); }},
        {"XALSessionBegin freed context", [&] { return XALSessionBegin(c, nullptr, liveSess, 1, 0); }},
        {"XALSessionBegin freed session", [&] { return XALSessionBegin(liveCtx, nullptr, se, 1, 0); }},
        {"XALSessionBegin freed error", [&] { return XALSessionBegin(liveCtx, e, liveSess, 1, 0); }},
        {"XALSessionEnd freed context", [&] { return XALSessionEnd(c, nullptr, liveSess, 0); }},
        {"XALSessionEnd freed session", [&] { return XALSessionEnd(liveCtx, nullptr, se, 0); }},
        {"XALLogon freed environment", [&] { return XALLogon(env2, nullptr, &svcOut, word, 1, word, 1, word, 1); }},
        {"XALLogon freed error", [&] { return XALLogon(env, e, &svcOut, word, 1, word, 1, word, 1); }},
        {"XALLogoff freed context", [&] { return XALLogoff(c, nullptr); }},
        {"XALLogoff freed error", [&] { return XALLogoff(liveCtx, e); }},
        {"XALServerVersion freed context", [&] { return XALServerVersion(c, nullptr, text, sizeof text, XAL_HTYPE_SVCCTX); }},
        {"XALCloseSvcSocket freed context", [&] { return XALCloseSvcSocket(c); }},
    };
    // The outputs are checked after each call, so a failure names the case that wrote to them.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), XAL_INVALID_HANDLE);
        EXPECT_EQ(h, kSentinel);
        EXPECT_EQ(svcOut, reinterpret_cast<XALSvcCtx *>(kSentinel));
    }
    // The refused session calls must not have changed the link between the live context and its
    // session.
    EXPECT_EQ(liveCtx->pSession, liveSess);
    EXPECT_EQ(liveErr->err_count, 0);
    EXPECT_EQ(XALHandleFree(liveSess, XAL_HTYPE_SESSION), 0);
    EXPECT_EQ(XALHandleFree(liveSrv, XAL_HTYPE_SERVER), 0);
    EXPECT_EQ(XALHandleFree(liveCtx, XAL_HTYPE_SVCCTX), 0);
    EXPECT_EQ(XALHandleFree(liveErr, XAL_HTYPE_ERROR), 0);
}

// Two threads free the same handle and the same descriptor at once: one
// release frees each, the other is told the handle is invalid.
TEST_F(HandleTest, TwoThreadsFreeTheSameHandle) {
    constexpr int kRounds = 500;
    // Both threads wait for each other before every round, so that the two frees of one handle
    // come as close together as possible.
    Rendezvous sync(2);
    // Filled completely before the second thread starts; after that both threads only read these
    // pointers.
    std::vector<void *> errs(kRounds), lobs(kRounds);
    for (int i = 0; i < kRounds; i++) {
        errs[i] = Alloc<XALError>(env, XAL_HTYPE_ERROR);
        lobs[i] = Desc<XALLobLocator>(XAL_DTYPE_LOB);
    }
    // Each thread writes its own vector, so the results need no lock. Round i uses two places:
    // round 3 puts its error handle at 6 and its locator at 7.
    std::vector<sword> first(2 * kRounds), second(2 * kRounds);
    auto release = [&](std::vector<sword> &rc) {
        for (int i = 0; i < kRounds; i++) {
            sync.arrive_and_wait();
            rc[2 * i] = XALHandleFree(errs[i], XAL_HTYPE_ERROR);
            rc[2 * i + 1] = XALDescriptorFree(lobs[i], XAL_DTYPE_LOB);
        }
    };
    std::thread other([&] { release(second); });
    release(first);
    other.join();
    for (int i = 0; i < 2 * kRounds; i++) {
        SCOPED_TRACE(i);
        // With -2 for an invalid handle and 0 for success, the smaller result must be -2 and the
        // larger 0. Two successes would fail this line, two refusals the next.
        EXPECT_EQ(std::min(first[i], second[i]), XAL_INVALID_HANDLE);
        EXPECT_EQ(std::max(first[i], second[i]), XAL_SUCCESS);
    }
}

// One thread logs a session off while another allocates statements under
// the same service context: session end and statement allocation take turns
// on the context's lock, so a statement either joins the live session or is
// refused with -2, and never touches the freed session's slots.
TEST_F(HandleTest, TwoThreadsAllocateStatementsAndLogOff) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    constexpr int kRounds = 300;
    // A logoff holds every statement's lock at once; ThreadSanitizer's
    // deadlock detector follows at most 64 locks held by one thread.
    constexpr int kStatements = 40;
    Rendezvous sync(2);
    // Written by the allocating thread and read by the one that logs off, hence atomic.
    std::atomic<int> allocating{0};  // the round whose allocations have begun
    std::thread logoff([&] {
        for (int r = 1; r <= kRounds; r++) {
            void *sess = nullptr;
            EXPECT_EQ(XALHandleAlloc(env, &sess, XAL_HTYPE_SESSION, 0, nullptr), 0);
            // Each round has two meetings: this one, once the session exists, and one at the end,
            // once the logoff and the frees are done.
            sync.arrive_and_wait();
            while (allocating.load() < r) std::this_thread::yield();
            // A logoff is refused while a call is inside one of the
            // session's statements (a free in progress too); it is retried.
            sword rc = XAL_ERROR;
            // The number of tries is bounded so that a logoff that never succeeds fails the check
            // below instead of hanging the test.
            for (int tries = 0; tries < 1000000 && rc != XAL_SUCCESS; tries++) {
                rc = XALLogoff(ctx, nullptr);
                if (rc != XAL_SUCCESS) std::this_thread::yield();
            }
            EXPECT_EQ(rc, XAL_SUCCESS);
            sync.arrive_and_wait();
        }
    });
    int joined = 0;
    for (int r = 1; r <= kRounds; r++) {
        sync.arrive_and_wait();
        std::vector<void *> made;
        for (int i = 0; i < kStatements; i++) {
            void *h = kSentinel;
            const sword rc = XALHandleAlloc(env, &h, XAL_HTYPE_STMT, 0, nullptr);
            // Set after the first allocation has returned and before the refusal is looked at. The
            // other thread is therefore released even when that allocation was refused.
            allocating = r;
            // The session is gone, so the round's remaining allocations are left out; the refusal
            // has cleared the output.
            if (rc == XAL_INVALID_HANDLE) {
                EXPECT_EQ(h, nullptr);
                break;
            }
            EXPECT_EQ(rc, XAL_SUCCESS);
            made.push_back(h);
            joined++;
        }
        // Statements made before the logoff are still the application's to free, whether or not
        // their session has ended meanwhile.
        for (void *h : made) EXPECT_EQ(XALHandleFree(h, XAL_HTYPE_STMT), XAL_SUCCESS);
        // The frees come before this meeting, so the next round's session is not made while
        // statements of this round are left.
        sync.arrive_and_wait();
    }
    logoff.join();
    // Without this check the test could pass although every allocation had been refused.
    EXPECT_GT(joined, 0);
    EXPECT_EQ(ctx->pSession, nullptr);
    EXPECT_EQ(XALHandleFree(ctx, XAL_HTYPE_SVCCTX), 0);
}

// ---------------------------------------------------------------------------
// Descriptors

class DescriptorTypeTest : public HandleTest, public ::testing::WithParamInterface<ub4> {};

// Runs once per descriptor type. The record is read through the common head first and then through
// the struct that belongs to the type.
TEST_P(DescriptorTypeTest, AllocatesZeroedRecordAndFreesIt) {
    const ub4 type = GetParam();
    void *d = kSentinel;
    ASSERT_EQ(XALDescriptorAlloc(env, &d, type, 0, nullptr), XAL_SUCCESS);
    // Two separate failures are told apart: a sentinel means that nothing was made despite the
    // success code, a null that no memory was had.
    ASSERT_NE(d, kSentinel);
    ASSERT_NE(d, nullptr);
    // Works for each type because the head is the first member of the descriptor records.
    EXPECT_EQ(static_cast<XALHandleHead *>(d)->handle_type, type);
    if (type == XAL_DTYPE_INTERVAL_YM || type == XAL_DTYPE_INTERVAL_DS) {
        auto *iv = static_cast<XALInterval *>(d);
        // The OR of the fields is 0 only if each of them is 0.
        EXPECT_EQ(iv->year | iv->month | iv->day | iv->hour | iv->minute | iv->second | iv->fsec, 0);
    } else if (type >= XAL_DTYPE_DATE) {
        // The branch relies on the numeric order of the constants: types from XAL_DTYPE_DATE
        // upwards that are not intervals are read as datetimes. LOB and PARAM fall through and
        // have only their head checked.
        auto *dt = static_cast<XALDateTime *>(d);
        EXPECT_EQ(dt->year, 0);
        EXPECT_EQ(dt->fsec, 0u);
        EXPECT_EQ(dt->timezone[0], '\0');
    }
    EXPECT_EQ(XALDescriptorFree(d, type), XAL_SUCCESS);
}

// The case name of a descriptor type: its constant without the prefix.
static std::string DescriptorTypeName(const ::testing::TestParamInfo<ub4> &info) {
    switch (info.param) {
    case XAL_DTYPE_LOB: return "LOB";
    case XAL_DTYPE_PARAM: return "PARAM";
    case XAL_DTYPE_INTERVAL_YM: return "INTERVAL_YM";
    case XAL_DTYPE_INTERVAL_DS: return "INTERVAL_DS";
    case XAL_DTYPE_DATE: return "DATE";
    case XAL_DTYPE_TIME: return "TIME";
    case XAL_DTYPE_TIME_TZ: return "TIME_TZ";
    case XAL_DTYPE_TIMESTAMP: return "TIMESTAMP";
    case XAL_DTYPE_TIMESTAMP_TZ: return "TIMESTAMP_TZ";
    case XAL_DTYPE_TIMESTAMP_LTZ: return "TIMESTAMP_LTZ";
    }
    // A type that is added to the list without a name above still gets a unique test name from its
    // number.
    return "Type" + std::to_string(info.param);
}

// The third argument turns each parameter into the readable part of the test name.
INSTANTIATE_TEST_SUITE_P(EveryType, DescriptorTypeTest,
                         ::testing::Values(XAL_DTYPE_LOB, XAL_DTYPE_PARAM, XAL_DTYPE_INTERVAL_YM,
                                           XAL_DTYPE_INTERVAL_DS, XAL_DTYPE_DATE, XAL_DTYPE_TIME,
                                           XAL_DTYPE_TIME_TZ, XAL_DTYPE_TIMESTAMP,
                                           XAL_DTYPE_TIMESTAMP_TZ, XAL_DTYPE_TIMESTAMP_LTZ),
                         DescriptorTypeName);

TEST_F(HandleTest, LobLocatorStartsWithoutAValue) {
    auto *loc = Desc<XALLobLocator>(XAL_DTYPE_LOB);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->loid, 0u);
    EXPECT_EQ(loc->type, lobType_NONE);
    // These lengths and the descriptor start at -1 and not at 0, so an unknown length differs from
    // an empty value.
    for (int v : {loc->len, loc->lobj_fd, loc->real_wlen, loc->need_wlen, loc->remain_rlen,
                  loc->len_in_byte, loc->allocated, loc->backup_len, loc->backup_len_in_byte})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(loc->pEnv, env);
    EXPECT_EQ(loc->buf, nullptr);
    EXPECT_EQ(loc->cur, nullptr);
    EXPECT_EQ(loc->backup_buf, nullptr);
    EXPECT_EQ(loc->stmtp, nullptr);
    EXPECT_EQ(loc->column_name, nullptr);
    EXPECT_EQ(loc->pCtidXminListNode, nullptr);
    // The flags are combined with OR, so one that is set makes the result nonzero.
    EXPECT_EQ(loc->is_init | loc->open_manually | loc->enable_buffer | loc->is_temporary, 0);

    // A filled locator releases its value, its backup and its column name.
    loc->buf = static_cast<char *>(malloc(100));
    // Allocated with malloc because the locator owns its buffers and releases them when it is
    // freed.
    loc->backup_buf = static_cast<char *>(malloc(100));
    loc->column_name = strdup("doc");
    EXPECT_EQ(XALDescriptorFree(loc, XAL_DTYPE_LOB), 0);
}

TEST_F(HandleTest, ParameterDescriptorsInsideStatementArraysAreLeftAlone) {
    // Made by XALDescriptorAlloc: freed, with or without a sub-list.
    auto *p = Desc<XALParam>(XAL_DTYPE_PARAM);
    EXPECT_EQ(XALDescriptorFree(p, XAL_DTYPE_PARAM), 0);
    p = Desc<XALParam>(XAL_DTYPE_PARAM);
    // The second round gives the descriptor a list of two entries, which must go with it.
    p->count = 2;
    p->sublist = static_cast<XALParam *>(calloc(2, sizeof(XALParam)));
    EXPECT_EQ(XALDescriptorFree(p, XAL_DTYPE_PARAM), 0);

    // A description inside a statement's array is not a separate allocation.
    XALParam inArray[2] = {};
    inArray[1].head.handle_type = XAL_DTYPE_PARAM;
    ASSERT_TRUE(XALRegisterHandle(&inArray[1]));  // as the statement hands it out
    // Returns success yet releases nothing: the element lies inside an array, here even on the
    // stack, so passing it to free() would be an error.
    EXPECT_EQ(XALDescriptorFree(&inArray[1], XAL_DTYPE_PARAM), 0);
    EXPECT_EQ(inArray[1].head.handle_type, (ub4)XAL_DTYPE_PARAM);
    EXPECT_TRUE(XALHandleIsLive(&inArray[1], XAL_DTYPE_PARAM));  // still the statement's
    // The array ends with the test, so its element must not stay in the register of live handles.
    XALUnregisterHandle(&inArray[1]);
}

TEST_F(HandleTest, DescribeHandleReleasesItsDescriptor) {
    auto *d = Alloc<XALDescribe>(env, XAL_HTYPE_DESCRIBE);
    auto *p = Desc<XALParam>(XAL_DTYPE_PARAM);
    p->count = 1;
    p->sublist = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
    // From here on the describe handle owns p, so the test frees d alone; the descriptor and its
    // list go with it.
    d->handle = p;
    d->desctype = XAL_DTYPE_PARAM;
    EXPECT_EQ(XALHandleFree(d, XAL_HTYPE_DESCRIBE), 0);
}

TEST(ParamFree, ReleasesNestedListsAndKeepsTheDescriptor) {
    // The top record lives on the stack, which works because ParamFree releases the lists below a
    // record but not the record itself.
    XALParam top = {};
    top.count = 2;
    top.sublist = static_cast<XALParam *>(calloc(2, sizeof(XALParam)));
    top.sublist[0].count = 3;
    top.sublist[0].sublist = static_cast<XALParam *>(calloc(3, sizeof(XALParam)));
    // The third level hangs from the last entry of the second one, so the release has to visit
    // every entry and not stop at the first without a list.
    top.sublist[0].sublist[2].count = 1;
    top.sublist[0].sublist[2].sublist = static_cast<XALParam *>(calloc(1, sizeof(XALParam)));
    ParamFree(&top);
    // Clearing the pointer is what makes the second call below harmless; otherwise it would free
    // the same list twice.
    EXPECT_EQ(top.sublist, nullptr);
    ParamFree(&top);  // nothing left to release
    ParamFree(nullptr);
}

TEST(LobLocatorPtrList, DeletesTheNodeOfItsLocatorOnly) {
    // The four cases remove the head, the middle, the tail, and a locator that is not in the list.
    // These are the ways in which unlinking a node can differ.
    struct Case {
        int remove;  // index of the locator to remove; 3 = none of the list
        std::vector<int> left;
    };
    for (const Case &c : {Case{0, {1, 2}}, Case{1, {0, 2}}, Case{2, {0, 1}}, Case{3, {0, 1, 2}}}) {
        SCOPED_TRACE(c.remove);
        // Four locators for a list of three: index 3 is the one with no node.
        XALLobLocator locs[4] = {};
        LobLocatorPtrList list = {};
        for (int i = 0; i < 3; i++) {
            auto *n = static_cast<LobLocatorPtrListNode *>(calloc(1, sizeof(LobLocatorPtrListNode)));
            n->pLob = &locs[i];
            // Appends at the tail, so the nodes hold the locators 0, 1, 2 in this order.
            n->prev = list.tail;
            if (list.tail) list.tail->next = n;
            else list.head = n;
            list.tail = n;
            list.count++;
        }
        deleteLobLocatorPtrListNode(&list, &locs[c.remove]);
        EXPECT_EQ(list.count, (int32_t)c.left.size());
        std::vector<int> seen;
        // The distance from the start of the array turns a locator's address back into its index.
        for (LobLocatorPtrListNode *n = list.head; n; n = n->next) seen.push_back(int(n->pLob - locs));
        EXPECT_EQ(seen, c.left);
        std::vector<int> back;
        // Walks the prev links from the tail and inserts at the front, so an intact list gives the
        // same order as the forward walk. A wrong prev or tail shows up only here.
        for (LobLocatorPtrListNode *n = list.tail; n; n = n->prev) back.insert(back.begin(), int(n->pLob - locs));
        EXPECT_EQ(back, c.left);
        for (LobLocatorPtrListNode *n = list.head; n;) {
            // Read before the free, because the node's memory may not be used afterwards.
            LobLocatorPtrListNode *next = n->next;
            free(n);
            n = next;
        }
    }
}

// ---------------------------------------------------------------------------
// ROWID text

struct RowidCase {
    const char *name;
    int16_t width;
    uint64_t value;
    // The buffer size the caller announces in len. The test's own buffer is always 32 bytes, so a
    // call that writes too much still lands in memory the test owns.
    ub2 bufsize;
    sword rc;
    // The number of digits plus one for the terminator: 12345 needs 6. The call stores it in len
    // on success and on failure.
    ub2 needed;
    const char *text;
};

void PrintTo(const RowidCase &c, std::ostream *os) { *os << c.name; }

class RowidToCharTest : public HandleTest, public ::testing::WithParamInterface<RowidCase> {};

// Checks both outcomes with one body: the text on success, and on failure the size needed together
// with the error record.
TEST_P(RowidToCharTest, WritesUnsignedDecimalOrReportsTheSizeNeeded) {
    const RowidCase &c = GetParam();
    auto *err = Alloc<XALError>(env, XAL_HTYPE_ERROR);
    XALRowid rowid{{XAL_DTYPE_ROWID}, CreateOid(c.width, c.value)};
    XalText buf[32];
    // The filler makes a write visible: if the buffer is too small, even the first byte must
    // remain '#'.
    memset(buf, '#', sizeof buf);
    // Goes in as the size available and comes back as the size needed. For BufferLarger it goes in
    // as 30 and comes back as 6.
    ub2 len = c.bufsize;
    EXPECT_EQ(XALRowidToChar(&rowid, buf, &len, err), c.rc);
    EXPECT_EQ(len, c.needed);
    if (c.rc == XAL_SUCCESS) {
        EXPECT_STREQ(reinterpret_cast<char *>(buf), c.text);
        EXPECT_EQ(err->err_count, 0);
    } else {
        // No partial text is written when the buffer is too short.
        EXPECT_EQ(buf[0], '#');
        sb4 code = 0;
        XalText state[6], msg[64];
        ASSERT_EQ(XALErrorGet(err, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR), 0);
        // The short buffer is reported with this code and text, which callers therefore cannot
        // take as proof of a NULL value.
        EXPECT_EQ(code, 773);
        EXPECT_STREQ(reinterpret_cast<char *>(msg), "fetched column value is NULL");
        EXPECT_STREQ(reinterpret_cast<char *>(state), "");
        EXPECT_EQ(err->err_count, 1);
    }
    EXPECT_EQ(XALHandleFree(err, XAL_HTYPE_ERROR), 0);
}

// The cases sit on the edges: one byte short, exact and larger. The high-bit values would come out
// negative if they were formatted as signed. The value 0x1ffffffff at width 4 loses its upper bit
// and gives 4294967295. UINT64_MAX has 20 digits, so 21 bytes are needed.
INSTANTIATE_TEST_SUITE_P(
    Values, RowidToCharTest,
    ::testing::Values(
        RowidCase{"BufferOneShort", 4, 12345, 5, XAL_ERROR, 6, nullptr},
        RowidCase{"BufferExact", 4, 12345, 6, XAL_SUCCESS, 6, "12345"},
        RowidCase{"BufferLarger", 4, 12345, 30, XAL_SUCCESS, 6, "12345"},
        RowidCase{"Zero", 4, 0, 2, XAL_SUCCESS, 2, "0"},
        RowidCase{"ZeroBufferOneShort", 4, 0, 1, XAL_ERROR, 2, nullptr},
        RowidCase{"FourBytesHighBit", 4, 0x80000000u, 11, XAL_SUCCESS, 11, "2147483648"},
        RowidCase{"FourBytesMaximum", 4, 0xffffffffu, 11, XAL_SUCCESS, 11, "4294967295"},
        RowidCase{"FourBytesOfAWiderValue", 4, 0x1ffffffffull, 11, XAL_SUCCESS, 11, "4294967295"},
        RowidCase{"EightBytesHighBit", 8, 0x8000000000000000ull, 20, XAL_SUCCESS, 20,
                  "9223372036854775808"},
        RowidCase{"EightBytesMaximum", 8, UINT64_MAX, 21, XAL_SUCCESS, 21, "18446744073709551615"},
        RowidCase{"EightBytesBufferOneShort", 8, UINT64_MAX, 20, XAL_ERROR, 21, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Trace lines

namespace {

// Switches both logs on at DEBUG5 into a scratch file for the life of the object.
class ScopedTrace {
public:
    // The order is needed: the configuration file and the variable that points to it must be in
    // place before logging starts again and reads them.
    ScopedTrace() {
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before logging reads it.
        std::ofstream(dir_.file("sys_service.conf"))
            << "XALLog=" << dir_.file("trace.log") << "\nXALLogLevel=debug5\n";
        setenv("OMBRIX_CONFDIR", dir_.path().c_str(), 1);
        // Ends the logging that is already running, so that the next call starts afresh with the
        // new settings.
        FinalizeLogging();
        InitializeLogging();
    }
    // Covers a test that leaves early through a failed ASSERT; after an explicit Stop it changes
    // nothing more.
    ~ScopedTrace() { Stop(); }
    // Ends logging before it reads the file, so that the text is complete. A second call skips the
    // shutdown and just reads the file again.
    std::string Stop() {
        if (!stopped_) {
            FinalizeLogging();
            unsetenv("OMBRIX_CONFDIR");
            // Brings the level back from debug5, so that later tests do not go on tracing.
            log_level.store(LOG);
            stopped_ = true;
        }
        return ombrix::test::read_file(dir_.file("trace.log"));
    }

private:
    // As a member it is destroyed after the destructor's body has run, so the directory still
    // exists while logging is being shut down.
    ombrix::test::TempDir dir_;
    bool stopped_ = false;
};

// Only its address matters, as a non-null allocator argument. It returns null, so an environment
// that really used it for its memory could not be made.
void *DummyMalloc(void *, size_t) { return nullptr; }

}  // namespace

// XALEnvCreate gets a context pointer and one allocator, so the log must name these two and not
// the ones left null.
TEST(Trace, ReservedArgumentsAreNamedAndIgnored) {
    ScopedTrace trace;
    XALEnv *env = nullptr;
    int ctx = 0;
    ASSERT_EQ(XALEnvCreate(&env, 0, &ctx, DummyMalloc, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(XALInitialize(0, &ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    // Stop is called before the checks, because the file is complete only once logging has ended.
    const std::string log = trace.Stop();
    EXPECT_NE(log.find("XALEnvCreate: entering..."), std::string::npos);
    EXPECT_NE(log.find("]WARNING:'malocfp' is a reserved and unused argument.\n"),
              std::string::npos);
    EXPECT_NE(log.find("'ctxp' is a reserved and unused argument.\n"), std::string::npos);
    // This argument was null, so it must not be mentioned.
    EXPECT_EQ(log.find("'ralocfp'"), std::string::npos);
    EXPECT_NE(log.find("XALHandleFree: returning 0"), std::string::npos);
    // XALInitialize names no context pointer.
    EXPECT_EQ(log.find("'ctxp'"), log.rfind("'ctxp'"));
}

// Places a password in each of two records, the session and its engine connection, and frees both
// under full tracing.
TEST(Trace, PasswordsNeverReachTheLog) {
    ScopedTrace trace;
    XALEnv *env = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    void *ctx = nullptr, *sess = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, &ctx, XAL_HTYPE_SVCCTX, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, &sess, XAL_HTYPE_SESSION, 0, nullptr), 0);
    auto *s = static_cast<XALSession *>(sess);
    // The two texts differ, so a failure below tells which of the records reached the log.
    s->Password = reinterpret_cast<XalText *>(strdup("Sess1on.Pw"));
    // The connection record holds its password in an array of its own, so the text is copied in
    // and not handed over like the one above.
    strcpy(s->hdbc->connInfo.password, "Conn3ction.Pw");
    // Releases the session and its engine connection while the trace is on, so that any line the
    // release writes is in the file.
    EXPECT_EQ(XALHandleFree(sess, XAL_HTYPE_SESSION), 0);
    // Releases ctx as well, since it is the environment's current context.
    EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
    const std::string log = trace.Stop();
    EXPECT_NE(log.find("MY_FreeConnect"), std::string::npos);  // the trace was on
    EXPECT_EQ(log.find("Sess1on.Pw"), std::string::npos);
    EXPECT_EQ(log.find("Conn3ction.Pw"), std::string::npos);
}
