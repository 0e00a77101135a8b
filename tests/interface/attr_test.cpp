// Attributes of the handles and descriptors that need no server (error,
// service context, server, session, describe, direct-path context and
// stream, LOB locator, parameter descriptor) read and set through
// XALAttrGet and XALAttrSet, in narrow and UTF-16 environments, the lists
// XALParamGet walks, and the argument checks of the three calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interface/oxal_int.h"
#include "xal.h"

namespace {

// A value large enough for any attribute, filled with a pattern so that
// what a call writes (and what it leaves) shows.
struct Out {
    unsigned char bytes[16];
    Out() { memset(bytes, 0xAB, sizeof bytes); }
    template <class T>
    T As() const {
        T v;
        memcpy(&v, bytes, sizeof v);
        return v;
    }
    bool Untouched() const {
        for (unsigned char b : bytes)
            if (b != 0xAB) return false;
        return true;
    }
    // Bytes written from `from` on, up to the end.
    bool UntouchedFrom(size_t from) const {
        for (size_t i = from; i < sizeof bytes; i++)
            if (bytes[i] != 0xAB) return false;
        return true;
    }
};

std::u16string U(const char *s) {
    std::u16string u;
    while (*s) u.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
    return u;
}

class Attr : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, Wide() ? XAL_UTF16 : XAL_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr),
                  0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    }
    void TearDown() override {
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) {
            EXPECT_EQ(XALHandleFree(env, XAL_HTYPE_ENV), 0);
        }
    }
    bool Wide() const { return GetParam(); }

    // A text argument in the environment's convention (kept alive in texts_).
    void *Text(const char *s) {
        if (!Wide()) {
            texts_.emplace_back(s);
            return const_cast<char *>(texts_.back().c_str());
        }
        wides_.push_back(U(s));
        return const_cast<char16_t *>(wides_.back().c_str());
    }
    // A text attribute as read: the pointer written, and the text it names.
    std::string ReadText(const void *h, ub4 type, ub4 attr, ub4 *size = nullptr) {
        Out out;
        ub4 sz = 0xDEAD;
        EXPECT_EQ(XALAttrGet(h, type, out.bytes, &sz, attr, err), 0);
        EXPECT_TRUE(out.UntouchedFrom(sizeof(void *))) << "more than a pointer written";
        if (size) *size = sz;
        const void *p = out.As<const void *>();
        if (!p) return "(null)";
        if (!Wide()) return static_cast<const char *>(p);
        std::string narrow;
        for (auto *u = static_cast<const char16_t *>(p); *u; u++) narrow.push_back(static_cast<char>(*u));
        return narrow;
    }
    std::string FirstError(sb4 *code = nullptr) {
        XalText msg[512] = {0};
        sb4 c = 0;
        if (XALErrorGet(err, 1, nullptr, &c, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) return "";
        if (code) *code = c;
        return reinterpret_cast<const char *>(msg);
    }
    template <class T>
    T *Alloc(const void *parent, ub4 type) {
        void *h = nullptr;
        EXPECT_EQ(XALHandleAlloc(parent, &h, type, 0, nullptr), 0) << "type " << type;
        return static_cast<T *>(h);
    }
    XALParam *NewParam() {
        void *d = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr), 0);
        return static_cast<XALParam *>(d);
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    std::vector<std::string> texts_;
    std::vector<std::u16string> wides_;
};

std::string WideName(const ::testing::TestParamInfo<bool> &i) { return i.param ? "Utf16" : "Narrow"; }

// Every numeric attribute of a parameter descriptor, set and read back:
// what is written, its size, and the values the read translates.
TEST_P(Attr, ParameterDescriptorNumbersRoundTrip) {
    XALParam *p = NewParam();
    struct Case {
        const char *what;
        ub4 attr;
        bool is_explicit;
        uint64_t set;       // written in the width `size`
        ub4 size;
        uint64_t expected;  // as read, in the width `size`
    };
    const std::vector<Case> cases = {
        {"data size", XAL_ATTR_DATA_SIZE, false, 40, 2, 40},
        {"data size 65534 reads 8000", XAL_ATTR_DATA_SIZE, false, 65534, 2, 8000},
        {"data size 65535", XAL_ATTR_DATA_SIZE, false, 65535, 2, 65535},
        {"data type", XAL_ATTR_DATA_TYPE, false, SQLT_NUM, 2, SQLT_NUM},
        {"data type 9 reads 1", XAL_ATTR_DATA_TYPE, false, SQLT_VCS, 2, SQLT_CHR},
        {"implicit precision is 16-bit", XAL_ATTR_PRECISION, false, 300, 2, 300},
        {"explicit precision is 8-bit", XAL_ATTR_PRECISION, true, 38, 1, 38},
        {"negative scale", XAL_ATTR_SCALE, false, static_cast<uint8_t>(-3), 1, static_cast<uint8_t>(-3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        p->is_explicit = c.is_explicit ? 1 : 0;
        Out in;
        memcpy(in.bytes, &c.set, c.size);
        ASSERT_EQ(XALAttrSet(p, XAL_DTYPE_PARAM, in.bytes, c.size, c.attr, err), 0);
        Out out;
        ub4 size = 0;
        ASSERT_EQ(XALAttrGet(p, XAL_DTYPE_PARAM, out.bytes, &size, c.attr, err), 0);
        EXPECT_EQ(size, c.size);
        uint64_t got = 0;
        memcpy(&got, out.bytes, c.size);
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(out.UntouchedFrom(c.size));
    }
    // Read-only numbers of a description.
    p->isnull = 1;
    p->ptype = XAL_PTYPE_ARG;
    p->count = 70000;
    struct Read {
        ub4 attr;
        ub4 size;
        uint64_t expected;
    };
    for (const Read &r : std::vector<Read>{{XAL_ATTR_IS_NULL, 1, 1},
                                           {XAL_ATTR_PTYPE, 1, XAL_PTYPE_ARG},
                                           {XAL_ATTR_NUM_COLS, 2, 65535},  // saturates
                                           {XAL_ATTR_NUM_PARAMS, 2, 65535}}) {
        SCOPED_TRACE(r.attr);
        Out out;
        ub4 size = 0;
        ASSERT_EQ(XALAttrGet(p, XAL_DTYPE_PARAM, out.bytes, &size, r.attr, err), 0);
        EXPECT_EQ(size, r.size);
        uint64_t got = 0;
        memcpy(&got, out.bytes, r.size);
        EXPECT_EQ(got, r.expected);
    }
    p->count = 0;
    EXPECT_EQ(XALDescriptorFree(p, XAL_DTYPE_PARAM), 0);
}

// The name: any length is kept whole; in a UTF-16 environment it is set as
// UTF-16 and read as a UTF-16 copy the descriptor owns (the same copy on
// every read), its size in bytes, and only a pointer is written.
TEST_P(Attr, ParameterNameIsKeptWholeAndReadInTheEnvironmentsText) {
    XALParam *p = NewParam();
    for (size_t len : {size_t{1}, size_t{63}, size_t{64}, size_t{200}}) {
        SCOPED_TRACE(len);
        std::string name(len, 'N');
        name[0] = 'A';
        name[len - 1] = 'Z';
        ASSERT_EQ(XALAttrSet(p, XAL_DTYPE_PARAM, Text(name.c_str()), 0, XAL_ATTR_NAME, err), 0);
        ub4 size = 0;
        EXPECT_EQ(ReadText(p, XAL_DTYPE_PARAM, XAL_ATTR_NAME, &size), name);
        EXPECT_EQ(size, Wide() ? 2 * len : len);
        Out first, second;
        ASSERT_EQ(XALAttrGet(p, XAL_DTYPE_PARAM, first.bytes, nullptr, XAL_ATTR_NAME, err), 0);
        ASSERT_EQ(XALAttrGet(p, XAL_DTYPE_PARAM, second.bytes, nullptr, XAL_ATTR_NAME, err), 0);
        EXPECT_EQ(first.As<void *>(), second.As<void *>());
    }
    EXPECT_EQ(XALDescriptorFree(p, XAL_DTYPE_PARAM), 0);
}

// Handle kinds x attributes that need no server: the value written and its
// size, or that nothing is written for an attribute the kind does not have.
TEST_P(Attr, HandleKindsReadTheirAttributes) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *trans = Alloc<XALTrans>(env, XAL_HTYPE_TRANS);
    auto *srv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    ub4 buf = 4096;
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &buf, 0, XAL_ATTR_BUF_SIZE, err), 0);
    auto *stream = Alloc<XALDirPathStream>(dp, XAL_HTYPE_DIRPATH_STREAM);
    stream->rowcount = 12;
    ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, trans, 0, XAL_ATTR_TRANS, err), 0);
    EXPECT_EQ(trans->pSveCtx, ctx);
    auto *linked = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, linked, 0, XAL_ATTR_SERVER, err), 0);

    struct Case {
        const char *what;
        const void *h;
        ub4 type;
        ub4 attr;
        ub4 size;           // 0: nothing written
        uint64_t expected;  // in `size` bytes
    };
    const std::vector<Case> cases = {
        {"error, no record", err, XAL_HTYPE_ERROR, XAL_ATTR_DML_ROW_OFFSET, 4, 0},
        {"context env", ctx, XAL_HTYPE_SVCCTX, XAL_ATTR_ENV, sizeof(void *), reinterpret_cast<uintptr_t>(env)},
        {"context trans", ctx, XAL_HTYPE_SVCCTX, XAL_ATTR_TRANS, sizeof(void *), reinterpret_cast<uintptr_t>(trans)},
        {"context server", ctx, XAL_HTYPE_SVCCTX, XAL_ATTR_SERVER, sizeof(void *), reinterpret_cast<uintptr_t>(linked)},
        {"context without a session", ctx, XAL_HTYPE_SVCCTX, XAL_ATTR_SESSION, sizeof(void *), 0},
        {"context attribute it does not have", ctx, XAL_HTYPE_SVCCTX, XAL_ATTR_ROW_COUNT, 0, 0},
        {"server without a context", srv, XAL_HTYPE_SERVER, XAL_ATTR_SERVER_STATUS, 4, XAL_SERVER_NORMAL},
        {"stream row count", stream, XAL_HTYPE_DIRPATH_STREAM, XAL_ATTR_ROW_COUNT, 4, 12},
        {"stream rows", stream, XAL_HTYPE_DIRPATH_STREAM, XAL_ATTR_NUM_ROWS, 4, 0},
        {"environment has none", env, XAL_HTYPE_ENV, XAL_ATTR_ROW_COUNT, 0, 0},
        {"transaction has none", trans, XAL_HTYPE_TRANS, XAL_ATTR_TRANS, 0, 0},
        {"unknown code", srv, XAL_HTYPE_SERVER, 9999, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Out out;
        ub4 size = 0xDEAD;
        ASSERT_EQ(XALAttrGet(c.h, c.type, out.bytes, &size, c.attr, err), 0);
        if (c.size == 0) {
            EXPECT_TRUE(out.Untouched());
            EXPECT_EQ(size, 0xDEADu);
            continue;
        }
        EXPECT_EQ(size, c.size);
        uint64_t got = 0;
        memcpy(&got, out.bytes, c.size);
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(out.UntouchedFrom(c.size));
    }

    // The error handle's flag follows its records.
    InternalSetError(err, XAL_ERRSRC_NONE, nullptr, 1, "x", "00000");
    Out out;
    ASSERT_EQ(XALAttrGet(err, XAL_HTYPE_ERROR, out.bytes, nullptr, XAL_ATTR_DML_ROW_OFFSET, nullptr), 0);
    EXPECT_EQ(out.As<ub4>(), 1u);

    XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
    XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX);
    XALHandleFree(srv, XAL_HTYPE_SERVER);
    XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
    XALHandleFree(linked, XAL_HTYPE_SERVER);
    XALHandleFree(trans, XAL_HTYPE_TRANS);
}

// A session's credentials and a context's server and session are what a
// logon sets; the text arrives in the environment's convention and is kept
// as narrow text, a new value replacing the old.
TEST_P(Attr, ContextAndSessionAreLinkedAndCredentialsCopied) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *srv = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, srv, 0, XAL_ATTR_SERVER, err), 0);
    EXPECT_EQ(ctx->pServer, srv);
    EXPECT_EQ(srv->pSvcCtx, ctx);
    auto *sess = Alloc<XALSession>(env, XAL_HTYPE_SESSION);
    ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, sess, 0, XAL_ATTR_SESSION, err), 0);
    EXPECT_EQ(ctx->pSession, sess);
    EXPECT_EQ(sess->pSvcCtx, ctx);
    for (const char *user : {"scott", "SOMEONE_ELSE"}) {
        ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, Text(user), 0, XAL_ATTR_USERNAME, err), 0);
        ASSERT_EQ(XALAttrSet(sess, XAL_HTYPE_SESSION, Text("tiger"), 0, XAL_ATTR_PASSWORD, err), 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(sess->User), user);
        EXPECT_STREQ(reinterpret_cast<const char *>(sess->Password), "tiger");
    }
    // A session that is not connected: the server reports so.
    Out out;
    ASSERT_EQ(XALAttrGet(srv, XAL_HTYPE_SERVER, out.bytes, nullptr, XAL_ATTR_SERVER_STATUS, err), 0);
    EXPECT_EQ(out.As<ub4>(), static_cast<ub4>(XAL_SERVER_NOT_CONNECTED));

    // A value that is not a handle of the kind the attribute links.
    EXPECT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, sess, 0, XAL_ATTR_SERVER, err), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALAttrSet(ctx, XAL_HTYPE_SVCCTX, err, 0, XAL_ATTR_TRANS, err), XAL_INVALID_HANDLE);
    EXPECT_EQ(ctx->pServer, srv);

    XALHandleFree(sess, XAL_HTYPE_SESSION);
    XALHandleFree(srv, XAL_HTYPE_SERVER);
    XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
}

// The direct-path context's settings, the number of columns only once the
// table is named, and its column list: one description per column, named
// and typed through the list's elements.
TEST_P(Attr, DirectPathContextSettingsAndColumnList) {
    auto *dp = Alloc<XALDirPathCtx>(env, XAL_HTYPE_DIRPATH_CTX);
    ub2 cols = 3;
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &cols, 0, XAL_ATTR_NUM_COLS, err), 0);
    EXPECT_EQ(dp->nCols, 0) << "the number of columns waits for the table's name";
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, Text("EMP"), 0, XAL_ATTR_NAME, err), 0);
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, Text("HR"), 0, XAL_ATTR_SCHEMA_NAME, err), 0);
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, Text("YYYY-MM-DD"), 0, XAL_ATTR_DATEFORMAT, err), 0);
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &cols, 0, XAL_ATTR_NUM_COLS, err), 0);
    ub4 buf = 65536;
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &buf, 0, XAL_ATTR_BUF_SIZE, err), 0);
    ub1 input = 2;
    ASSERT_EQ(XALAttrSet(dp, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, err), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(dp->table_name), "EMP");
    EXPECT_STREQ(reinterpret_cast<const char *>(dp->schema_name), "HR");
    EXPECT_STREQ(reinterpret_cast<const char *>(dp->date_format), "YYYY-MM-DD");
    EXPECT_EQ(dp->nCols, 3);
    EXPECT_EQ(dp->buffer_size, 65536u);
    EXPECT_EQ(dp->input, 2);

    Out out;
    ub4 size = 0;
    ASSERT_EQ(XALAttrGet(dp, XAL_HTYPE_DIRPATH_CTX, out.bytes, &size, XAL_ATTR_LIST_COLUMNS, err), 0);
    EXPECT_EQ(size, sizeof(void *));
    auto *list = out.As<XALParam *>();
    ASSERT_NE(list, nullptr);
    Out again;
    ASSERT_EQ(XALAttrGet(dp, XAL_HTYPE_DIRPATH_CTX, again.bytes, nullptr, XAL_ATTR_LIST_COLUMNS, err), 0);
    EXPECT_EQ(again.As<XALParam *>(), list) << "made once";
    ub2 n = 0;
    ASSERT_EQ(XALAttrGet(list, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_COLS, err), 0);
    EXPECT_EQ(n, 3);
    const char *names[] = {"ID", "NAME", "HIRED"};
    for (ub4 pos = 1; pos <= 3; pos++) {
        void *col = nullptr;
        ASSERT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &col, pos), 0);
        ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, Text(names[pos - 1]), 0, XAL_ATTR_NAME, err), 0);
        ub2 type = SQLT_CHR;
        ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err), 0);
    }
    void *col = nullptr;
    EXPECT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &col, 0), XAL_ERROR);
    EXPECT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &col, 4), XAL_ERROR);
    ASSERT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &col, 2), 0);
    EXPECT_EQ(ReadText(col, XAL_DTYPE_PARAM, XAL_ATTR_NAME), "NAME");
    EXPECT_STREQ(reinterpret_cast<const char *>(dp->pCols->sublist[2].name), "HIRED");
    EXPECT_EQ(dp->pCols->sublist[2].data_type, SQLT_CHR);

    // The list and its elements are the context's: freeing it ends them.
    EXPECT_EQ(XALDescriptorFree(col, XAL_DTYPE_PARAM), 0);
    EXPECT_EQ(XALDescriptorFree(list, XAL_DTYPE_PARAM), 0);
    EXPECT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_COLS, err), 0);
    XALHandleFree(dp, XAL_HTYPE_DIRPATH_CTX);
    EXPECT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_COLS, err), XAL_INVALID_HANDLE);
    EXPECT_EQ(XALAttrGet(list, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_COLS, err), XAL_INVALID_HANDLE);
}

// A describe handle without a list refuses its two attributes with 21560;
// a list positions from 1, a schema's list from 0, and an error handle
// gives itself.
TEST_P(Attr, DescribeListsAndTheirPositions) {
    auto *d = Alloc<XALDescribe>(env, XAL_HTYPE_DESCRIBE);
    struct Refusal {
        const char *what;
        bool set;
        ub4 attr;
        const char *text;
    };
    for (const Refusal &r : std::vector<Refusal>{
             {"get count", false, XAL_ATTR_PARAM_COUNT, "the handle value is null when get XAL_ATTR_PARAM_COUNT"},
             {"get list", false, XAL_ATTR_PARAM, "the handle value is null when get XAL_ATTR_PARAM"},
             {"set count", true, XAL_ATTR_PARAM_COUNT, "the handle value is null when get XAL_ATTR_PARAM"},
             {"set list", true, XAL_ATTR_PARAM, "the handle value is null when get XAL_ATTR_PARAM"}}) {
        SCOPED_TRACE(r.what);
        Out out;
        const sword rc = r.set ? XALAttrSet(d, XAL_HTYPE_DESCRIBE, out.bytes, 0, r.attr, err)
                               : XALAttrGet(d, XAL_HTYPE_DESCRIBE, out.bytes, nullptr, r.attr, err);
        EXPECT_EQ(rc, XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(FirstError(&code), r.text);
        EXPECT_EQ(code, 21560);
        EXPECT_TRUE(out.Untouched());
    }

    // A schema's list of two procedures, as a describe leaves it.
    XALParam *schema = NewParam();
    schema->ptype = XAL_PTYPE_SCHEMA;
    schema->count = 2;
    schema->sublist = static_cast<XALParam *>(calloc(2, sizeof(XALParam)));
    schema->sublist[0].ptype = XAL_PTYPE_PROC;
    XAL_ParamSetName(&schema->sublist[0], "FIRST", 5);
    schema->sublist[1].ptype = XAL_PTYPE_FUNC;
    XAL_ParamSetName(&schema->sublist[1], "SECOND", 6);
    d->handle = schema;
    d->desctype = XAL_DTYPE_PARAM;

    Out out;
    ub4 size = 0;
    ASSERT_EQ(XALAttrGet(d, XAL_HTYPE_DESCRIBE, out.bytes, &size, XAL_ATTR_PARAM_COUNT, err), 0);
    EXPECT_EQ(out.As<ub4>(), 2u);
    EXPECT_EQ(size, 4u);
    Out viaSet;
    ASSERT_EQ(XALAttrSet(d, XAL_HTYPE_DESCRIBE, viaSet.bytes, 0, XAL_ATTR_PARAM, err), 0);
    EXPECT_EQ(viaSet.As<XALParam *>(), schema);
    struct Pos {
        ub4 pos;
        sword rc;
        const char *name;
    };
    for (const Pos &p : std::vector<Pos>{{0, 0, "FIRST"}, {1, 0, "SECOND"}, {2, XAL_ERROR, nullptr}}) {
        SCOPED_TRACE(p.pos);
        void *e = nullptr;
        ASSERT_EQ(XALParamGet(schema, XAL_DTYPE_PARAM, err, &e, p.pos), p.rc);
        if (p.name) {
            EXPECT_EQ(ReadText(e, XAL_DTYPE_PARAM, XAL_ATTR_NAME), p.name);
        }
    }
    // A procedure element has no arguments read yet: no position is valid.
    void *proc = nullptr;
    ASSERT_EQ(XALParamGet(schema, XAL_DTYPE_PARAM, err, &proc, 0), 0);
    void *e = nullptr;
    EXPECT_EQ(XALParamGet(proc, XAL_DTYPE_PARAM, err, &e, 1), XAL_ERROR);
    // Lists of other kinds have no elements to hand out.
    schema->sublist[1].ptype = XAL_PTYPE_ARG;
    void *fn = nullptr;
    ASSERT_EQ(XALParamGet(schema, XAL_DTYPE_PARAM, err, &fn, 1), 0);
    e = reinterpret_cast<void *>(1);
    EXPECT_EQ(XALParamGet(fn, XAL_DTYPE_PARAM, err, &e, 1), 0);
    EXPECT_EQ(e, nullptr);

    // An element is the list's: freeing it frees nothing.
    EXPECT_EQ(XALDescriptorFree(proc, XAL_DTYPE_PARAM), 0);
    EXPECT_EQ(XALAttrGet(proc, XAL_DTYPE_PARAM, out.bytes, nullptr, XAL_ATTR_PTYPE, err), 0);

    void *self = nullptr;
    ASSERT_EQ(XALParamGet(err, XAL_HTYPE_ERROR, err, &self, 7), 0);
    EXPECT_EQ(self, err);

    XALHandleFree(d, XAL_HTYPE_DESCRIBE);  // frees the list with it
    EXPECT_EQ(XALAttrGet(proc, XAL_DTYPE_PARAM, out.bytes, nullptr, XAL_ATTR_PTYPE, err), XAL_INVALID_HANDLE);
}

// A LOB locator's empty attribute marks it initialised.
TEST_P(Attr, LobEmptyInitialisesTheLocator) {
    void *loc = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &loc, XAL_DTYPE_LOB, 0, nullptr), 0);
    int init = -1;
    ASSERT_EQ(XALLobLocatorIsInit(env, err, static_cast<XALLobLocator *>(loc), &init), 0);
    EXPECT_EQ(init, 0);
    ub4 zero = 0;
    ASSERT_EQ(XALAttrSet(loc, XAL_DTYPE_LOB, &zero, 0, XAL_ATTR_LOBEMPTY, err), 0);
    ASSERT_EQ(XALLobLocatorIsInit(env, err, static_cast<XALLobLocator *>(loc), &init), 0);
    EXPECT_EQ(init, 1);
    XALDescriptorFree(loc, XAL_DTYPE_LOB);
}

// The argument checks: a NULL, freed or mistyped handle is -2, a NULL value
// pointer -1 without a record.
TEST_P(Attr, ArgumentChecks) {
    auto *ctx = Alloc<XALSvcCtx>(env, XAL_HTYPE_SVCCTX);
    auto *freed = Alloc<XALServer>(env, XAL_HTYPE_SERVER);
    XALHandleFree(freed, XAL_HTYPE_SERVER);
    XALParam *p = NewParam();
    XALError *otherErr = Alloc<XALError>(env, XAL_HTYPE_ERROR);
    XALHandleFree(otherErr, XAL_HTYPE_ERROR);
    Out out;
    void *pd = nullptr;
    struct Case {
        const char *what;
        std::function<sword()> call;
        sword rc;
        const char *error = "";  // the record a failure leaves
    };
    static const char kNullValue[] = "The attribute value pointer is NULL";
    const std::vector<Case> cases = {
        {"get NULL handle", [&] { return XALAttrGet(nullptr, XAL_HTYPE_SVCCTX, out.bytes, nullptr, XAL_ATTR_ENV, err); }, XAL_INVALID_HANDLE},
        {"set NULL handle", [&] { return XALAttrSet(nullptr, XAL_HTYPE_SVCCTX, out.bytes, 0, XAL_ATTR_ENV, err); }, XAL_INVALID_HANDLE},
        {"get wrong type", [&] { return XALAttrGet(ctx, XAL_HTYPE_STMT, out.bytes, nullptr, XAL_ATTR_ROW_COUNT, err); }, XAL_INVALID_HANDLE},
        {"set wrong type", [&] { return XALAttrSet(p, XAL_HTYPE_SESSION, out.bytes, 0, XAL_ATTR_USERNAME, err); }, XAL_INVALID_HANDLE},
        {"get freed handle", [&] { return XALAttrGet(freed, XAL_HTYPE_SERVER, out.bytes, nullptr, XAL_ATTR_SERVER_STATUS, err); }, XAL_INVALID_HANDLE},
        {"get freed error handle", [&] { return XALAttrGet(ctx, XAL_HTYPE_SVCCTX, out.bytes, nullptr, XAL_ATTR_ENV, otherErr); }, XAL_INVALID_HANDLE},
        {"get NULL value", [&] { return XALAttrGet(ctx, XAL_HTYPE_SVCCTX, nullptr, nullptr, XAL_ATTR_ENV, err); }, XAL_ERROR, kNullValue},
        {"set NULL value", [&] { return XALAttrSet(p, XAL_DTYPE_PARAM, nullptr, 0, XAL_ATTR_NAME, err); }, XAL_ERROR, kNullValue},
        {"param NULL handle", [&] { return XALParamGet(nullptr, XAL_DTYPE_PARAM, err, &pd, 1); }, XAL_INVALID_HANDLE},
        {"param NULL out", [&] { return XALParamGet(p, XAL_DTYPE_PARAM, err, nullptr, 1); }, XAL_INVALID_HANDLE},
        {"param wrong type", [&] { return XALParamGet(p, XAL_HTYPE_STMT, err, &pd, 1); }, XAL_INVALID_HANDLE},
        {"param other kind", [&] { return XALParamGet(ctx, XAL_HTYPE_SVCCTX, err, &pd, 1); }, XAL_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InternalClearError(err);
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_TRUE(out.Untouched());
        EXPECT_EQ(pd, nullptr);
        sb4 code = 0;
        EXPECT_EQ(FirstError(&code), c.error);
        if (c.rc == XAL_ERROR) {
            EXPECT_EQ(code, 21560);
        }
    }
    XALDescriptorFree(p, XAL_DTYPE_PARAM);
    XALHandleFree(ctx, XAL_HTYPE_SVCCTX);
}

INSTANTIATE_TEST_SUITE_P(Text, Attr, ::testing::Values(false, true), WideName);

// Readers on several threads making a description's UTF-16 name at once all
// get the one copy the description keeps.
TEST(AttrThreads, Utf16NameMadeOnceForReadersOnTwoThreads) {
    XALEnv *env = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, XAL_UTF16, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    for (int round = 0; round < 50; round++) {
        void *d = nullptr;
        ASSERT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr), 0);
        const std::u16string name = U("COLUMN_NAME");
        ASSERT_EQ(XALAttrSet(d, XAL_DTYPE_PARAM, const_cast<char16_t *>(name.c_str()), 0, XAL_ATTR_NAME, nullptr), 0);
        const void *got[2] = {nullptr, nullptr};
        std::thread a([&] { XALAttrGet(d, XAL_DTYPE_PARAM, &got[0], nullptr, XAL_ATTR_NAME, nullptr); });
        std::thread b([&] { XALAttrGet(d, XAL_DTYPE_PARAM, &got[1], nullptr, XAL_ATTR_NAME, nullptr); });
        a.join();
        b.join();
        ASSERT_NE(got[0], nullptr);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(std::u16string(static_cast<const char16_t *>(got[0])), name);
        XALDescriptorFree(d, XAL_DTYPE_PARAM);
    }
    XALHandleFree(env, XAL_HTYPE_ENV);
}

}  // namespace
