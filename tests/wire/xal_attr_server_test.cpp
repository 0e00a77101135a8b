// Attributes of statements, servers and the column descriptions of an
// executed query, against the test server straight and through the front:
// the row count of queries and changes, the statement type, the column and
// bind counts, XALParamGet over a query's columns (in narrow and UTF-16
// environments), and the server status of a session.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xal_support.h"
#include "interface/oxal_int.h"
#include "xal.h"

using namespace ombrix::test;

namespace {

class XalAttr : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        Admin("create table " + table + " (g int, s varchar(20))");
        Admin("insert into " + table + " select g, 'r' || g from generate_series(1, 6) g");
    }
    ub4 U4(const void *h, ub4 type, ub4 attr) {
        ub4 v = 0xDEADBEEF;
        ub4 size = 0;
        EXPECT_EQ(XALAttrGet(h, type, &v, &size, attr, err), 0) << Error();
        EXPECT_EQ(size, 4u);
        return v;
    }
    sword Exec(XALStmt *st, ub4 iters) { return XALStmtExecute(svc, st, err, iters, 0, nullptr, nullptr, 0); }
};

// The row count of a query is the rows fetched since its execute, over all
// fetch calls (the execute's own first fetch too); of a change the rows it
// processed, every iteration of an array execute counted.
TEST_P(XalAttr, RowCountOfQueriesAndChanges) {
    struct Case {
        const char *what;
        std::string sql;
        ub4 iters;
        std::vector<ub4> fetches;
        ub4 row_count;
        ub4 last_fetched;
    };
    const std::string t = table;
    const std::vector<Case> cases = {
        {"query, nothing fetched", "select g from " + t + " order by g", 0, {}, 0, 0},
        {"query over two fetch calls", "select g from " + t + " order by g", 0, {2, 3}, 5, 3},
        {"query, the execute's rows count", "select g from " + t + " order by g", 2, {3}, 5, 3},
        {"query fetched past its end", "select g from " + t + " order by g", 0, {4, 4, 4}, 6, 0},
        // Updatable: the rows come with their row identities, as a keyset.
        {"query for update over two fetch calls", "select g from " + t + " order by g for update", 0, {2, 3}, 5, 3},
        {"update", "update " + t + " set s = 'u' where g <= 3", 1, {}, 3, 0},
        {"array insert of three rows", "insert into " + t + " values (:1, 'a')", 3, {}, 3, 0},
        {"delete", "delete from " + t + " where g > 4", 1, {}, 5, 0},
        {"merge", "merge into " + t + " d using (select g from generate_series(1, 3) g) m on d.g = m.g " +
                      "when matched then update set s = 'm'", 1, {}, 3, 0},
        {"create", "create table " + t + "_x (a int)", 1, {}, 0, 0},
        {"drop", "drop table " + t + "_x", 1, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XALStmt *st = Prepared(c.sql);
        ASSERT_NE(st, nullptr);
        int ids[8] = {0};
        int bound[3] = {7, 8, 9};
        if (c.sql.rfind("select", 0) == 0) {
            ASSERT_EQ(XALDefineByPos(st, nullptr, err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0), 0);
        }
        if (c.sql.find(":1") != std::string::npos) {
            ASSERT_EQ(XALBindByPos(st, nullptr, err, 1, bound, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
                      0);
        }
        ASSERT_EQ(Exec(st, c.iters), 0) << Error();
        for (ub4 n : c.fetches) {
            const sword rc = XALStmtFetch(st, err, n, XAL_FETCH_NEXT, 0);
            EXPECT_TRUE(rc == 0 || rc == XAL_NO_DATA) << rc;
        }
        EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_ROW_COUNT), c.row_count);
        // A new execute counts afresh.
        if (!c.fetches.empty()) {
            EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_ROWS_FETCHED), c.last_fetched);
            ASSERT_EQ(Exec(st, 1), 0) << Error();
            EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_ROW_COUNT), 1u);
        }
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// An array change counts the rows each iteration processed, which differ
// from iteration to iteration (rows g = 1..6).
TEST_P(XalAttr, RowCountOfAnArrayChangeAddsEveryIterationsRows) {
    struct Case {
        const char *what;
        std::string sql;
        int binds[3];
        ub4 row_count;
    };
    const std::string t = table;
    const Case cases[] = {
        {"update, growing", "update " + t + " set s = 'u' where g <= :1", {1, 2, 3}, 6},
        {"update, shrinking to none", "update " + t + " set s = 'v' where g <= :1", {3, 1, 0}, 4},
        {"delete, a row gone before its second turn", "delete from " + t + " where g = :1", {1, 1, 2}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XALStmt *st = Prepared(c.sql);
        ASSERT_NE(st, nullptr);
        int binds[3] = {c.binds[0], c.binds[1], c.binds[2]};
        ASSERT_EQ(XALBindByPos(st, nullptr, err, 1, binds, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
        ASSERT_EQ(Exec(st, 3), 0) << Error();
        EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_ROW_COUNT), c.row_count);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// The statement type comes from the prepared text, before any execute.
TEST_P(XalAttr, StatementTypeOfThePreparedText) {
    struct Case {
        std::string sql;
        ub2 type;
    };
    const std::string t = table;
    const std::vector<Case> cases = {
        {"select 1", XAL_STMT_SELECT},
        {"with w as (select 1 as a) select a from w", XAL_STMT_SELECT},
        {"update " + t + " set g = 1", XAL_STMT_UPDATE},
        {"delete from " + t, XAL_STMT_DELETE},
        {"insert into " + t + " values (1, 'a')", XAL_STMT_INSERT},
        {"create table " + t + "_y (a int)", XAL_STMT_CREATE},
        {"drop table " + t + "_y", XAL_STMT_DROP},
        {"alter table " + t + " add c int", XAL_STMT_ALTER},
        {"begin null; end;", XAL_STMT_BEGIN},
        {"grant select on " + t + " to public", XAL_STMT_UNKNOWN},
    };
    XALStmt *st = NewStmt();
    ASSERT_NE(st, nullptr);
    ub2 v = 0xBEEF;
    ub4 size = 0;
    ASSERT_EQ(XALAttrGet(st, XAL_HTYPE_STMT, &v, &size, XAL_ATTR_STMT_TYPE, err), 0);
    EXPECT_EQ(v, XAL_STMT_UNKNOWN) << "nothing prepared";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(XALStmtPrepare(st, err, XT(c.sql), static_cast<ub4>(c.sql.size()), 0, 0), 0) << Error();
        v = 0xBEEF;
        ASSERT_EQ(XALAttrGet(st, XAL_HTYPE_STMT, &v, &size, XAL_ATTR_STMT_TYPE, err), 0);
        EXPECT_EQ(v, c.type);
        EXPECT_EQ(size, 2u);
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// The column count is known once the query ran; the hidden row identity
// columns of a FOR UPDATE query are not counted. The bind count is the
// placeholders of the text.
TEST_P(XalAttr, ColumnAndBindCounts) {
    struct Case {
        std::string sql;
        ub4 columns;
        ub4 binds;
    };
    const std::vector<Case> cases = {
        {"select g, s from " + table + " where g = :a or g = :b", 2, 2},
        {"select g, s from " + table + " where g > :a for update", 2, 1},
        {"select 1, 2, 3", 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        XALStmt *st = Prepared(c.sql);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_PARAM_COUNT), 0u) << "not run yet";
        EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_BIND_COUNT), c.binds);
        int v[2] = {1, 2};
        for (ub4 b = 1; b <= c.binds; b++)
            ASSERT_EQ(XALBindByPos(st, nullptr, err, b, &v[b - 1], 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
                      0);
        ASSERT_EQ(Exec(st, 0), 0) << Error();
        EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_PARAM_COUNT), c.columns);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
    // The records on the error handle given.
    XALStmt *st = Prepared("select nothing_here from " + table);
    EXPECT_EQ(Exec(st, 0), XAL_ERROR);
    EXPECT_EQ(U4(st, XAL_HTYPE_STMT, XAL_ATTR_NUM_DML_ERRORS), 1u);
    ub4 none = 7;
    ASSERT_EQ(XALAttrGet(st, XAL_HTYPE_STMT, &none, nullptr, XAL_ATTR_NUM_DML_ERRORS, nullptr), 0);
    EXPECT_EQ(none, 0u);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// The descriptions of an executed query's columns, position by position:
// name (whole: the test server's longest, 63 bytes, fills the record's
// field), type, size, precision, scale.
// Positions 0 and past the last, and a statement not run, are refused; a
// description is the statement's and ends when it is prepared again.
TEST_P(XalAttr, ParamGetWalksTheColumnsOfAnExecutedQuery) {
    const std::string longName(63, 'q');
    const std::string sql = "select g as \"Id\", s, 12.5::numeric(6,2) as amount, 1 as \"" + longName + "\" from " +
                            table + " where g = :k";
    XALStmt *st = Prepared(sql);
    ASSERT_NE(st, nullptr);
    void *col = nullptr;
    EXPECT_EQ(XALParamGet(st, XAL_HTYPE_STMT, err, &col, 1), XAL_ERROR) << "not run yet";
    int k = 2;
    ASSERT_EQ(XALBindByPos(st, nullptr, err, 1, &k, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(Exec(st, 0), 0) << Error();

    struct Col {
        std::string name;
        ub2 data_type;  // 0: not looked at
        sb2 precision;
        sb1 scale;
    };
    const std::vector<Col> cols = {
        {"Id", 0, 0, 0}, {"s", SQLT_CHR, 0, 0}, {"amount", 0, 6, 2}, {longName, 0, 0, 0}};
    for (ub4 pos = 1; pos <= cols.size(); pos++) {
        const Col &c = cols[pos - 1];
        SCOPED_TRACE(c.name);
        col = nullptr;
        ASSERT_EQ(XALParamGet(st, XAL_HTYPE_STMT, err, &col, pos), 0);
        ASSERT_NE(col, nullptr);
        const XalText *name = nullptr;
        ub4 size = 0;
        ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &name, &size, XAL_ATTR_NAME, err), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(name)), c.name);
        EXPECT_EQ(size, c.name.size());
        ub1 ptype = 0;
        ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &ptype, nullptr, XAL_ATTR_PTYPE, err), 0);
        EXPECT_EQ(ptype, XAL_PTYPE_COL);
        if (c.data_type) {
            ub2 type = 0;
            ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &type, nullptr, XAL_ATTR_DATA_TYPE, err), 0);
            EXPECT_EQ(type, c.data_type);
            ub2 dsize = 0;
            ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &dsize, nullptr, XAL_ATTR_DATA_SIZE, err), 0);
            EXPECT_GE(dsize, 20);
        }
        if (c.precision) {
            sb2 prec = 0;
            sb1 scale = 0;
            ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &prec, nullptr, XAL_ATTR_PRECISION, err), 0);
            ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &scale, nullptr, XAL_ATTR_SCALE, err), 0);
            EXPECT_EQ(prec, c.precision);
            EXPECT_EQ(scale, c.scale);
        }
    }
    for (ub4 pos : {0u, 5u}) {
        SCOPED_TRACE(pos);
        col = nullptr;
        EXPECT_EQ(XALParamGet(st, XAL_HTYPE_STMT, err, &col, pos), XAL_ERROR);
        EXPECT_EQ(col, nullptr);
    }
    ASSERT_EQ(XALParamGet(st, XAL_HTYPE_STMT, err, &col, 1), 0);
    const std::string other = "select 1";
    ASSERT_EQ(XALStmtPrepare(st, err, XT(other), static_cast<ub4>(other.size()), 0, 0), 0) << Error();
    ub1 ptype = 0;
    EXPECT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &ptype, nullptr, XAL_ATTR_PTYPE, err), XAL_INVALID_HANDLE)
        << "the description went with the statement's former text";
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// The server status follows the session of the server's own context: 1
// while it is connected, 0 once the session ended.
TEST_P(XalAttr, ServerStatusFollowsItsSession) {
    XALSvcCtx *second = nullptr;
    ASSERT_TRUE(Logon(&second));
    XALServer *srv = svc->pServer;
    EXPECT_EQ(U4(srv, XAL_HTYPE_SERVER, XAL_ATTR_SERVER_STATUS), static_cast<ub4>(XAL_SERVER_NORMAL));
    ASSERT_EQ(XALSessionEnd(svc, err, svc->pSession, 0), 0);
    EXPECT_EQ(U4(srv, XAL_HTYPE_SERVER, XAL_ATTR_SERVER_STATUS), static_cast<ub4>(XAL_SERVER_NOT_CONNECTED));
    EXPECT_EQ(U4(second->pServer, XAL_HTYPE_SERVER, XAL_ATTR_SERVER_STATUS), static_cast<ub4>(XAL_SERVER_NORMAL))
        << "another context's session is not this server's";
    XALLogoff(second, err);
    XALHandleFree(second, XAL_HTYPE_SVCCTX);
}

// The argument list of a procedure or function, read from the catalog on
// the first request only: one description per argument (a function's
// return value first), the name matched exactly (an underscore in it
// matches no other character), an unknown name giving an empty list and a
// name longer than the catalog takes refused, never cut.
TEST_P(XalAttr, ArgumentListsOfProceduresAndFunctions) {
    const std::string schema = "XA" + table.substr(table.find('_'));
    Admin("create schema \"" + schema + "\"");
    const std::string q = "\"" + schema + "\".";
    Admin("create procedure " + q + "\"P_1\"(\"A\" int4, inout \"B\" varchar, out \"C\" numeric(7,2)) "
          "language plpgsql as $$begin null; end$$");
    Admin("create function " + q + "\"PX1\"(\"Z\" int4) returns int4 language sql as 'select 1'");
    Admin("create function " + q + "\"F_2\"(\"A\" int4) returns varchar language sql as 'select null'");
    struct Arg {
        const char *name;
        XALTypeParamMode mode;
    };
    struct Case {
        std::string name;
        ub1 ptype;
        std::vector<Arg> args;
    };
    const std::vector<Case> cases = {
        {"P_1", XAL_PTYPE_PROC, {{"A", XAL_TYPEPARAM_IN}, {"B", XAL_TYPEPARAM_INOUT}, {"C", XAL_TYPEPARAM_OUT}}},
        {"F_2", XAL_PTYPE_FUNC, {{"RETURN_VALUE", XAL_TYPEPARAM_OUT}, {"A", XAL_TYPEPARAM_IN}}},
        {"NO_SUCH_THING", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *d = nullptr;
        ASSERT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr), 0);
        auto *proc = static_cast<XALParam *>(d);
        ASSERT_EQ(XALAttrSet(proc, XAL_DTYPE_PARAM, const_cast<char *>(c.name.c_str()), 0, XAL_ATTR_NAME, err), 0);
        memcpy(proc->schema_name, schema.c_str(), schema.size() + 1);  // as a describe leaves it
        void *list = nullptr;
        ub4 size = 0;
        ASSERT_EQ(XALAttrGet(proc, XAL_DTYPE_PARAM, &list, &size, XAL_ATTR_LIST_ARGUMENTS, err), 0) << Error();
        EXPECT_EQ(list, d);
        EXPECT_EQ(size, sizeof(void *));
        ub2 n = 0;
        ASSERT_EQ(XALAttrGet(proc, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_PARAMS, err), 0);
        ASSERT_EQ(n, c.args.size());
        ub1 ptype = 0;
        ASSERT_EQ(XALAttrGet(proc, XAL_DTYPE_PARAM, &ptype, nullptr, XAL_ATTR_PTYPE, err), 0);
        EXPECT_EQ(ptype, c.ptype);
        for (ub4 pos = 1; pos <= c.args.size(); pos++) {
            SCOPED_TRACE(pos);
            void *arg = nullptr;
            ASSERT_EQ(XALParamGet(proc, XAL_DTYPE_PARAM, err, &arg, pos), 0);
            const char *name = nullptr;
            ASSERT_EQ(XALAttrGet(arg, XAL_DTYPE_PARAM, &name, nullptr, XAL_ATTR_NAME, err), 0);
            EXPECT_STREQ(name, c.args[pos - 1].name);
            EXPECT_EQ(static_cast<XALParam *>(arg)->iomode, c.args[pos - 1].mode);
            ub1 argtype = 0;
            ASSERT_EQ(XALAttrGet(arg, XAL_DTYPE_PARAM, &argtype, nullptr, XAL_ATTR_PTYPE, err), 0);
            EXPECT_EQ(argtype, XAL_PTYPE_ARG);
        }
        XALDescriptorFree(d, XAL_DTYPE_PARAM);
    }

    // Read once: the list stays what it was when the procedure goes.
    void *d = nullptr;
    ASSERT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr), 0);
    ASSERT_EQ(XALAttrSet(d, XAL_DTYPE_PARAM, const_cast<char *>("P_1"), 0, XAL_ATTR_NAME, err), 0);
    memcpy(static_cast<XALParam *>(d)->schema_name, schema.c_str(), schema.size() + 1);
    void *list = nullptr;
    ASSERT_EQ(XALAttrGet(d, XAL_DTYPE_PARAM, &list, nullptr, XAL_ATTR_LIST_ARGUMENTS, err), 0) << Error();
    void *first = nullptr;
    ASSERT_EQ(XALParamGet(d, XAL_DTYPE_PARAM, err, &first, 1), 0);
    Admin("drop procedure " + q + "\"P_1\"");
    ASSERT_EQ(XALAttrGet(d, XAL_DTYPE_PARAM, &list, nullptr, XAL_ATTR_LIST_ARGUMENTS, err), 0) << Error();
    ub2 n = 0;
    ASSERT_EQ(XALAttrGet(d, XAL_DTYPE_PARAM, &n, nullptr, XAL_ATTR_NUM_PARAMS, err), 0);
    EXPECT_EQ(n, 3);
    void *again = nullptr;
    ASSERT_EQ(XALParamGet(d, XAL_DTYPE_PARAM, err, &again, 1), 0);
    EXPECT_EQ(again, first);
    XALDescriptorFree(d, XAL_DTYPE_PARAM);

    // A name beyond the catalog's 128 bytes.
    ASSERT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr), 0);
    const std::string longName(129, 'L');
    ASSERT_EQ(XALAttrSet(d, XAL_DTYPE_PARAM, const_cast<char *>(longName.c_str()), 0, XAL_ATTR_NAME, err), 0);
    EXPECT_EQ(XALAttrGet(d, XAL_DTYPE_PARAM, &list, nullptr, XAL_ATTR_LIST_ARGUMENTS, err), XAL_ERROR);
    EXPECT_EQ(ErrorCode(), 1034);
    EXPECT_EQ(Error(), "SQLProcedureColumns query error.");
    XalText reason[512] = {0};
    EXPECT_EQ(XALErrorGet(err, 2, nullptr, nullptr, reason, sizeof reason, XAL_HTYPE_ERROR), 0);
    EXPECT_NE(std::string(reinterpret_cast<char *>(reason)), "");
    XALDescriptorFree(d, XAL_DTYPE_PARAM);
    Admin("drop schema \"" + schema + "\" cascade");
}

// Straight (3.1.0), as V8R6 and as 6.1.3: the server version picks the
// catalog's query form of an argument list, and whether an updatable query
// that fails is tried again as a plain one.
INSTANTIATE_TEST_SUITE_P(Roads, XalAttr, testing::Values(XalRoad::Direct, XalRoad::Front, XalRoad::Front613),
                         XalRoadName);

// In an environment that takes UTF-16 text, logon's credentials go through
// the session's attributes converted, and a column's name is read as a
// UTF-16 copy the description owns: a pointer is written, never the text
// over the caller's pointer variable.
class XalAttrUtf16 : public ServerTest {};

TEST_F(XalAttrUtf16, ColumnNamesAreUtf16CopiesOwnedByTheDescription) {
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, XAL_UTF16, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    auto wide = [](const std::string &s) {
        std::u16string u;
        for (unsigned char ch : s) u.push_back(ch);
        return u;
    };
    const std::u16string user = wide(env_.user_md5), pwd = wide(env_.password_md5),
                         db = wide("127.0.0.1:" + std::to_string(env_.port) + "/" + env_.db);
    auto W = [](const std::u16string &u) { return reinterpret_cast<const XalText *>(u.c_str()); };
    ASSERT_EQ(XALLogon(env, err, &svc, W(user), 0, W(pwd), 0, W(db), 0), 0) << XalFirstError(err);
    EXPECT_STREQ(reinterpret_cast<const char *>(svc->pSession->User), env_.user_md5.c_str());

    XALStmt *st = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT, 0, nullptr), 0);
    const std::u16string sql = wide("select 1 as \"Alpha\", 2 as \"" + std::string(63, 'b') + "\"");
    ASSERT_EQ(XALStmtPrepare(st, err, W(sql), static_cast<ub4>(2 * sql.size()), 0, 0), 0) << XalFirstError(err);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << XalFirstError(err);
    for (const std::string &expected : {std::string("Alpha"), std::string(63, 'b')}) {
        SCOPED_TRACE(expected);
        void *col = nullptr;
        ASSERT_EQ(XALParamGet(st, XAL_HTYPE_STMT, err, &col, expected == "Alpha" ? 1 : 2), 0);
        struct {
            const char16_t *p;
            unsigned char canary[8];
        } out;
        memset(out.canary, 0x5A, sizeof out.canary);
        ub4 size = 0;
        ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &out.p, &size, XAL_ATTR_NAME, err), 0);
        EXPECT_EQ(std::u16string(out.p), wide(expected));
        EXPECT_EQ(size, 2 * expected.size());
        for (unsigned char b : out.canary) EXPECT_EQ(b, 0x5A);
        const char16_t *again = nullptr;
        ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &again, nullptr, XAL_ATTR_NAME, err), 0);
        EXPECT_EQ(again, out.p) << "one copy, kept by the description";
    }
    XALHandleFree(st, XAL_HTYPE_STMT);
    XALLogoff(svc, err);
    XALHandleFree(svc, XAL_HTYPE_SVCCTX);
    XALHandleFree(err, XAL_HTYPE_ERROR);
    XALHandleFree(env, XAL_HTYPE_ENV);
}

}  // namespace
