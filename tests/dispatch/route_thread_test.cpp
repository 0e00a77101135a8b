// Where the statements of a dispatch session go, seen in each server's own
// log: writes only on the master, reads on the standby, statements that set
// up a session on both, and reads spread by the configured weight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "dispatch_session.h"
#include "pair.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

enum class Goes { Master, Standby, Both };

struct RouteCase {
    const char *name;
    const char *sql;     // holds the case's tag, a text no other statement has
    const char *tag;     // found in the log lines of this statement alone
    Goes goes;
};

// In session order: later statements use what earlier ones made.
const RouteCase kRoutes[] = {
    {"CreateTable", "create table rt_tg_create (id int, tag text)", "create table rt_tg_create", Goes::Master},
    {"CreateSequence", "create sequence rs_tg_seq", "create sequence rs_tg_seq", Goes::Master},
    {"Insert", "insert into rt_tg_create values (1, 'tg_insert')", "tg_insert", Goes::Master},
    {"Update", "update rt_tg_create set tag = 'tg_update' where id = 1", "tg_update", Goes::Master},
    {"InsertSelect", "insert into rt_tg_create select 2, 'tg_inssel'", "tg_inssel", Goes::Master},
    {"Delete", "delete from rt_tg_create where tag = 'tg_delete'", "tg_delete", Goes::Master},
    {"Merge",
     "merge into rt_tg_create r using (select 1 as id) s on r.id = s.id when matched then update set tag = "
     "'tg_merge'",
     "tg_merge", Goes::Master},
    {"WithWritingBody", "with w as (insert into rt_tg_create values (3, 'tg_with') returning id) select id from w",
     "tg_with", Goes::Master},
    {"SelectForUpdate", "select id, 'tg_forupd' from rt_tg_create where id = 1 for update", "tg_forupd",
     Goes::Master},
    {"SelectForShare", "select id, 'tg_forshare' from rt_tg_create where id = 1 for share", "tg_forshare",
     Goes::Master},
    {"Nextval", "select nextval('rs_tg_seq'), 'tg_nextval'", "tg_nextval", Goes::Master},
    {"Currval", "select currval('rs_tg_seq'), 'tg_currval'", "tg_currval", Goes::Master},
    {"Setval", "select setval('rs_tg_seq', 10), 'tg_setval'", "tg_setval", Goes::Master},
    {"Alter", "alter table rt_tg_create add column tg_alter int", "tg_alter", Goes::Master},
    {"Comment", "comment on table rt_tg_create is 'tg_comment'", "tg_comment", Goes::Master},
    {"Grant", "grant select on rt_tg_create to public", "grant select on rt_tg_create", Goes::Master},
    {"Do", "do $$ begin perform 'tg_do'; end $$", "tg_do", Goes::Master},
    {"CreateTruncated", "create table rt_tg_trunc (a int)", "create table rt_tg_trunc", Goes::Master},
    {"Truncate", "truncate rt_tg_trunc", "truncate rt_tg_trunc", Goes::Master},
    {"Drop", "drop table rt_tg_trunc", "drop table rt_tg_trunc", Goes::Master},
    {"Read", "select tag, 'tg_plainread' from rt_tg_create", "tg_plainread", Goes::Standby},
    {"ReadWithWordInLiteral", "select 'update tg_litread'", "tg_litread", Goes::Standby},
    {"ReadInParentheses", "(select 'tg_paren')", "tg_paren", Goes::Standby},
    {"ReadingWith", "with r as (select 'tg_readwith' as t) select t from r", "tg_readwith", Goes::Standby},
    {"Set", "set application_name = 'tg_appname'", "tg_appname", Goes::Both},
    {"SetSearchPath", "SET search_path = \"$user\", \"PUBLIC\", tg_path", "tg_path", Goes::Both},
};

const char *GoesName(Goes g) {
    switch (g) {
        case Goes::Master: return "the master";
        case Goes::Standby: return "the standby";
        case Goes::Both: return "both";
    }
    return "";
}

class DispatchRouteThreadTest : public PairSessionTest {};

// Every statement of the table is run once; then each server's log shows
// it exactly where it belongs. A write that reached the standby would leave
// its refusal there; one that ran on both would be counted twice.
TEST_F(DispatchRouteThreadTest, EachKindOfStatementReachesOnlyItsServers) {
    // HOSTLOADRATE 0: reads never go to the master.
    InChild({{"HOSTLOADRATE", "0"}}, [](DispatchSession &s) -> std::string {
        for (const RouteCase &c : kRoutes) {
            sb4 code = 0;
            if (s.Run(c.sql, &code) != 0) return std::string(c.name) + ": " + s.Error();
        }
        return "";
    });
    for (const RouteCase &c : kRoutes) {
        const int master = c.goes == Goes::Standby ? 0 : 1;
        const int standby = c.goes == Goes::Master ? 0 : 1;
        EXPECT_EQ(WaitLogLines(pair_.primary_log, c.tag, master), master)
            << c.name << " should run on " << GoesName(c.goes);
        EXPECT_EQ(WaitLogLines(pair_.standby_log, c.tag, standby), standby)
            << c.name << " should run on " << GoesName(c.goes);
    }
}

// Outside autocommit a read opens a transaction on the standby; a commit
// typed as a statement must end it there too, also once the transaction
// wrote on the master. Left open, the standby goes on reading that
// transaction's snapshot, blind to everything committed after it.
TEST_F(DispatchRouteThreadTest, CommitStatementAfterAWriteEndsTheStandbysTransactionToo) {
    std::string out, why;
    ASSERT_TRUE(PairQuery(pair_, pair_.primary_host,
                          "create table rt_tg_commit (a int); grant all on rt_tg_commit to \"" + pair_.user + "\"",
                          &out, &why))
        << why;
    InChild({{"HOSTLOADRATE", "0"}, {"AutoCommit", "0"}}, [](DispatchSession &s) -> std::string {
        if (s.Run("set session characteristics as transaction isolation level repeatable read") != 0 ||
            XALTransCommit(s.svc(), s.err(), 0) != 0)
            return "isolation: " + s.Error();
        const char *steps[] = {
            "select count(*) from rt_tg_commit",  // the standby's snapshot
            "insert into rt_tg_commit values (1)",
            "commit",
            "insert into rt_tg_commit values (2)",
            "commit",
        };
        for (const char *sql : steps)
            if (s.Run(sql) != 0) return std::string(sql) + ": " + s.Error();
        std::string v;
        if (s.Run("select count(*) from rt_tg_commit", nullptr, &v) != 0) return "count: " + s.Error();
        if (v != "2") return "a read after the commits sees " + v + " rows, not 2";
        return "";
    });
}

// A direct-path load writes on the master in a transaction (its own until
// XALDirPathFinish): a query the session runs between its streams runs in
// that transaction and sees the rows loaded so far, so it must not go to
// the standby, which has none of them.
TEST_F(DispatchRouteThreadTest, ReadBetweenTheStreamsOfALoadSeesTheLoadedRows) {
    std::string out, why;
    ASSERT_TRUE(PairQuery(pair_, pair_.primary_host,
                          "create table \"RT_TG_LOAD\" (\"A\" int); grant all on \"RT_TG_LOAD\" to \"" +
                              pair_.user + "\"",
                          &out, &why))
        << why;
    InChild({{"HOSTLOADRATE", "0"}}, [](DispatchSession &s) -> std::string {
        XALDirPathCtx *ctx = nullptr;
        XALDirPathColArray *array = nullptr;
        XALDirPathStream *stream = nullptr;
        XALError *err = s.err();
        ub2 ncols = 1;
        ub4 buffer = 4096;
        ub1 input = 1;  // text
        void *list = nullptr, *col = nullptr;
        ub2 type = SQLT_CHR, size = 16;
        char name[] = "RT_TG_LOAD", column[] = "A", value[] = "7";
        if (XALHandleAlloc(s.env(), reinterpret_cast<void **>(&ctx), XAL_HTYPE_DIRPATH_CTX, 0, nullptr) != 0 ||
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, name, 0, XAL_ATTR_NAME, err) != 0 ||
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, err) != 0 ||
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &buffer, 0, XAL_ATTR_BUF_SIZE, err) != 0 ||
            XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &input, 0, XAL_ATTR_DIRPATH_INPUT, err) != 0 ||
            XALAttrGet(ctx, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, err) != 0 ||
            XALParamGet(list, XAL_DTYPE_PARAM, err, &col, 1) != 0 ||
            XALAttrSet(col, XAL_DTYPE_PARAM, column, 0, XAL_ATTR_NAME, err) != 0 ||
            XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err) != 0 ||
            XALAttrSet(col, XAL_DTYPE_PARAM, &size, 0, XAL_ATTR_DATA_SIZE, err) != 0 ||
            XALDirPathPrepare(ctx, s.svc(), err) != 0 ||
            XALHandleAlloc(ctx, reinterpret_cast<void **>(&array), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr) != 0 ||
            XALHandleAlloc(ctx, reinterpret_cast<void **>(&stream), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr) != 0)
            return "prepare: " + s.Error();
        std::string result;
        if (XALDirPathColArrayEntrySet(array, err, 0, 0, reinterpret_cast<ub1 *>(value), 1, 0) != 0 ||
            XALDirPathColArrayToStream(array, ctx, stream, err, 1, 0) != 0 ||
            XALDirPathLoadStream(ctx, stream, err) != 0) {
            result = "load: " + s.Error();
        } else {
            std::string v;
            if (s.Run("select count(*) from \"RT_TG_LOAD\"", nullptr, &v) != 0)
                result = "count: " + s.Error();
            else if (v != "1")
                result = "a read between the streams sees " + v + " rows, not 1";
            if (XALDirPathFinish(ctx, err) != 0 && result.empty()) result = "finish: " + s.Error();
        }
        XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
        XALHandleFree(array, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        XALHandleFree(ctx, XAL_HTYPE_DIRPATH_CTX);
        return result;
    });
}

// With HOSTLOADRATE 30 the master takes 30 of 100 reads and the standby the
// other 70: the weighted round robin is exact over a whole cycle.
TEST_F(DispatchRouteThreadTest, ReadsAreSpreadByWeight) {
    InChild({{"HOSTLOADRATE", "30"}}, [](DispatchSession &s) -> std::string {
        for (int i = 0; i < 100; i++) {
            sb4 code = 0;
            if (s.Run("select 'tg_spread'", &code) != 0) return "read " + std::to_string(i) + ": " + s.Error();
        }
        return "";
    });
    EXPECT_EQ(WaitLogLines(pair_.primary_log, "tg_spread", 30), 30);
    EXPECT_EQ(WaitLogLines(pair_.standby_log, "tg_spread", 70), 70);
}

}  // namespace
}  // namespace ombrix::test
