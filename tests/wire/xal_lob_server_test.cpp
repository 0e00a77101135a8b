// LOB locators on rows: a FOR UPDATE fetch fills the application's locators
// with whole values, a write stores the value back into the row it came
// from, and a locator bound to a statement gives it its value. Columns hold
// the value itself (text, bytea) or the id of a large object (the fixture's
// clob and blob types, shown through the front as a V8R6 server shows them,
// 91/90, and as a 6.1 server does, 11658/11659).
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "fault_proxy.h"
#include "interface/oxal_execute.h"
#include "interface/oxal_int.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

enum class Road { Direct, FrontV8R6, FrontV61 };

FrontRoad Info(Road r) {
    switch (r) {
        case Road::Direct: return {"Direct", "", ""};
        case Road::FrontV8R6: return {"FrontV8R6", "xlob-v8r6", "{}"};
        case Road::FrontV61:
            return {"FrontV61", "xlob-v61",
                    R"({"parameters": {"server_version": "V6R1"}, "lob_type_ids": {"blob": 11659, "clob": 11658}})"};
    }
    return {"", "", ""};
}

// A column kind: the server type, the locator type it is fetched as, and
// whether the column holds a large object's id.
struct Column {
    const char *name;
    const char *sqltype;
    ub2 dty;
    bool id;
};
const Column kTextClob{"TextClob", "text", SQLT_CLOB, false};
const Column kByteaBlob{"ByteaBlob", "bytea", SQLT_BLOB, false};
const Column kIdClob{"IdClob", "clob", SQLT_CLOB, true};
const Column kIdBlob{"IdBlob", "blob", SQLT_BLOB, true};

struct Case {
    Road road;
    Column col;
};

std::string CaseName(const ::testing::TestParamInfo<Case> &i) {
    return std::string(Info(i.param.road).name) + "_" + i.param.col.name;
}

// A failure names the case as ctest does.
void PrintTo(const Case &c, std::ostream *os) { *os << Info(c.road).name << "_" << c.col.name; }

std::vector<Case> Cases() {
    std::vector<Case> out;
    for (Road r : {Road::Direct, Road::FrontV8R6, Road::FrontV61})
        for (const Column &c : {kTextClob, kByteaBlob, kIdClob, kIdBlob})
            if (r != Road::Direct || !c.id) out.push_back({r, c});
    return out;
}

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Value(const XALLobLocator *loc) {
    return loc->buf && loc->len > 0 ? std::string(loc->buf, static_cast<size_t>(loc->len)) : std::string();
}

class XalLob : public ServerTest, public ::testing::WithParamInterface<Case> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        for (Road r : {Road::FrontV8R6, Road::FrontV61}) WriteFrontProfile(Info(r).app, Info(r).profile);
    }
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        const bool front = GetParam().road != Road::Direct;
        const int port = front ? SharedFrontPort() : env_.port;
        ASSERT_NE(port, 0) << "the front is not running";
        conf_ = std::make_unique<TempDir>("ombrix-xlob-conf");
        std::ofstream f(conf_->file("sys_service.conf"));
        f << "[xlob]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << port << "\n";
        if (front) f << "ExtendedProperties=\"AppName=" << Info(GetParam().road).app << "\"\n";
        f.close();
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        svc = Logon();
        ASSERT_NE(svc, nullptr);
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS);
        // After the test process too: a backend id is reused once its session ends.
        table = "xlob_" + std::to_string(svc->pSession->hdbc->be_pid) + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        for (XALLobLocator *l : locators_) XALDescriptorFree(l, XAL_DTYPE_LOB);
        // The sessions go first: a transaction left open holds the rows.
        if (svc) {
            XALLogoff(svc, err);
            XALHandleFree(svc, XAL_HTYPE_SVCCTX);
        }
        if (admin_.conn && !table.empty()) {
            if (GetParam().col.id)
                Admin("select lo_unlink(\"V\"::oid) from " + table + " where \"V\"::oid in (select oid from "
                      "pg_largeobject_metadata)");
            Admin("drop table if exists " + table + " cascade");  // with a test's child tables
        }
        unsetenv("OMBRIX_CONFDIR");
        if (err) XALHandleFree(err, XAL_HTYPE_ERROR);
        if (env) XALHandleFree(env, XAL_HTYPE_ENV);
    }

    XALSvcCtx *Logon() {
        XALSvcCtx *s = nullptr;
        EXPECT_EQ(XALLogon(env, err, &s, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("xlob"), 0), 0)
            << XalFirstError(err);
        return s;
    }
    std::string Error(sb4 *code = nullptr) { return XalFirstError(err, code); }

    const Column &Col() const { return GetParam().col; }
    // The SQL of a value of the column: the bytes, or a new object holding them.
    std::string Literal(const std::string &bytes) const {
        const std::string b = "decode('" + Hex(bytes) + "', 'hex')";
        if (Col().id) return "lo_from_bytea(0, " + b + ")";
        return Col().dty == SQLT_BLOB ? b : "convert_from(" + b + ", 'UTF8')";
    }
    // A table (id, "V") of the column's kind, row k holding values[k - 1].
    void MakeTable(const std::vector<std::string> &values) {
        Admin("create table " + table + " (id int primary key, \"V\" " + Col().sqltype + ")");
        for (size_t k = 0; k < values.size(); ++k)
            Admin("insert into " + table + " values (" + std::to_string(k + 1) + ", " + Literal(values[k]) + ")");
    }
    // Row id's value in hex as another session reads it (the column "V" of
    // this test's table, or the one named).
    std::string Stored(int id, const std::string &column = "\"V\"", const std::string &from = "") {
        const std::string v = Col().id                 ? "lo_get(" + column + "::oid)"
                              : Col().dty == SQLT_BLOB ? column
                                                       : "convert_to(" + column + ", 'UTF8')";
        return Rows("select encode(" + v + ", 'hex') from " + (from.empty() ? table : from) +
                    " where id = " + std::to_string(id));
    }
    // Objects of this user holding exactly these bytes (other tests run at
    // the same time: a value of the test's own tells its objects apart).
    std::string ObjectsHolding(const std::string &bytes) {
        return Rows("select count(*) from pg_largeobject_metadata where lomowner = (select oid from pg_roles where "
                    "rolname = current_user) and lo_get(oid) = decode('" + Hex(bytes) + "', 'hex')");
    }
    std::string BackendState(XALSvcCtx *s) {
        return Rows("select state from pg_stat_activity where pid = " + std::to_string(s->pSession->hdbc->be_pid));
    }

    XALLobLocator *NewLocator() {
        XALLobLocator *l = nullptr;
        EXPECT_EQ(XALDescriptorAlloc(env, reinterpret_cast<void **>(&l), XAL_DTYPE_LOB, 0, nullptr), 0);
        locators_.push_back(l);
        return l;
    }
    void Forget(XALLobLocator *l) { std::erase(locators_, l); }

    XALStmt *Prepared(const std::string &sql, XALSvcCtx *s = nullptr) {
        XALStmt *st = nullptr;
        EXPECT_EQ(XAL_AllocInContext(env, s ? s : svc, reinterpret_cast<void **>(&st), XAL_HTYPE_STMT), 0);
        EXPECT_EQ(XALStmtPrepare(st, err, XT(sql), static_cast<ub4>(sql.size()), 1, 0), 0) << sql << ": " << Error();
        return st;
    }
    // Runs the FOR UPDATE select of the rows' values into the locators (one
    // a row, in id order); the statement stays for the write-back, its
    // define on the caller's array.
    XALStmt *FetchForUpdate(std::vector<XALLobLocator *> &locs, std::vector<sb2> *inds = nullptr,
                            const std::string &query = "") {
        XALStmt *st = Prepared(query.empty() ? "select \"V\" from " + table + " order by id for update" : query);
        XALDefine *d = nullptr;
        if (inds) inds->assign(locs.size(), -7);
        EXPECT_EQ(XALDefineByPos(st, &d, err, 1, locs.data(), sizeof(XALLobLocator *), Col().dty,
                                 inds ? inds->data() : nullptr, nullptr, nullptr, XAL_DEFAULT),
                  0)
            << Error();
        EXPECT_EQ(XALStmtExecute(svc, st, err, static_cast<ub4>(locs.size()), 0, nullptr, nullptr, 0), 0)
            << Error();
        return st;
    }
    // Row id alone fetched FOR UPDATE into the locator(s).
    XALStmt *FetchRowForUpdate(std::vector<XALLobLocator *> &locs, int id) {
        return FetchForUpdate(locs, nullptr,
                              "select \"V\" from " + table + " where id = " + std::to_string(id) + " for update");
    }
    // Rows 1 "row-one" and 2 "row-two", the application's transaction begun
    // and row 1 fetched FOR UPDATE into a new locator, one's only element;
    // *st1 is that fetch's statement.
    void RowOneOfTwoForUpdate(std::vector<XALLobLocator *> &one, XALStmt **st1) {
        MakeTable({"row-one", "row-two"});
        ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
        one = {NewLocator()};
        *st1 = FetchRowForUpdate(one, 1);
        ASSERT_EQ(Value(one[0]), "row-one");
    }
    // A new temporary LOB of the column's kind holding the bytes (NULL when
    // it could not be made or written).
    XALLobLocator *TemporaryHolding(const std::string &bytes) {
        XALLobLocator *tmp = NewLocator();
        const sword made = XALLobCreateTemporary(svc, err, tmp, 0, 1,
                                                 Col().dty == SQLT_CLOB ? XAL_TEMP_CLOB : XAL_TEMP_BLOB, 0, 10);
        EXPECT_EQ(made, 0) << Error();
        if (made != 0) return nullptr;
        const sword written = Write(tmp, bytes);
        EXPECT_EQ(written, 0) << Error();
        return written == 0 ? tmp : nullptr;
    }
    // Binds the insert's :1 to the ids and :2 to the locators, one a row.
    void BindIdsAndLocators(XALStmt *ins, int *ids, XALLobLocator **locs) {
        XALBind *b1 = nullptr, *b2 = nullptr;
        ASSERT_EQ(XALBindByPos(ins, &b1, err, 1, ids, sizeof *ids, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
                  0)
            << Error();
        ASSERT_EQ(XALBindByPos(ins, &b2, err, 2, locs, sizeof *locs, Col().dty, nullptr, nullptr, nullptr, 0, nullptr,
                               0),
                  0)
            << Error();
    }
    // Writes the bytes over the locator's value from offset 1.
    sword Write(XALLobLocator *l, const std::string &bytes) {
        ub4 amt = static_cast<ub4>(bytes.size());
        return XALLobWrite(svc, err, l, &amt, 1, const_cast<char *>(bytes.data()), amt, XAL_ONE_PIECE, nullptr,
                           nullptr, 0, 0);
    }

    void Admin(const std::string &sql) { XalAdminRun(admin_.conn.get(), sql); }
    std::string Rows(const std::string &sql) { return XalAdminRows(admin_.conn.get(), sql); }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    std::string table;
    Connected admin_;
    std::unique_ptr<TempDir> conf_;
    std::vector<XALLobLocator *> locators_;
};

// A value with a multibyte character, and one of another length: the row
// takes the whole new value and a second session reads it once committed.
TEST_P(XalLob, ForUpdateFetchWritesTheValueBackIntoItsRow) {
    const std::string before = "caf\xC3\xA9 value";
    const std::string after = "n\xE2\x82\xAC" "w value, longer than before";
    MakeTable({before});
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    EXPECT_EQ(Value(loc), before);
    EXPECT_EQ(loc->type, Col().dty == SQLT_CLOB ? lobType_CLOB : lobType_BLOB);
    EXPECT_EQ(loc->stmtp, st);
    ASSERT_NE(loc->pCtidXminListNode, nullptr);
    EXPECT_EQ(Col().id, loc->loid != 0);
    // Transaction ids of this cluster are past 2^31: the row's xmin is kept
    // as the server wrote it.
    const std::string xmin = loc->pCtidXminListNode->xmin;
    EXPECT_EQ(xmin, Rows("select xmin from " + table + " where id = 1"));

    ASSERT_EQ(Write(loc, after), 0) << Error();
    EXPECT_EQ(Value(loc), after);
    EXPECT_NE(loc->pCtidXminListNode->ctid, std::string("(0,1)")) << "the row's new version is kept";
    EXPECT_EQ(Stored(1), Hex(before)) << "not committed yet";
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex(after));
    // A second write finds the row by its new version.
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    ASSERT_EQ(Write(loc, "N"), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("N" + after.substr(1)));
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A write in pieces (the first announcing the whole amount) stores the
// whole value into the row when its last piece arrives, and the room it
// was given at once holds every piece.
TEST_P(XalLob, APiecewiseWriteStoresItsWholeValueIntoItsRow) {
    MakeTable({"old"});
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    const std::string pieces[] = {"first ", "second ", "last"};
    std::string whole;
    for (const std::string &p : pieces) whole += p;
    ub4 amt = static_cast<ub4>(whole.size());
    const ub1 codes[] = {XAL_FIRST_PIECE, XAL_NEXT_PIECE, XAL_LAST_PIECE};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) amt = static_cast<ub4>(pieces[k].size());
        const sword want = k == 2 ? XAL_SUCCESS : XAL_NEED_DATA;
        ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 1, const_cast<char *>(pieces[k].data()),
                              static_cast<ub4>(pieces[k].size()), codes[k], nullptr, nullptr, 0, 0),
                  want)
            << "piece " << k << ": " << Error();
    }
    EXPECT_EQ(amt, whole.size());
    EXPECT_EQ(Value(loc), whole);
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex(whole));
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// Another session changes the row between the fetch and the write: the
// write fails with its reason, the other session's value stays, the
// locator keeps the new value, and a write after a new fetch succeeds.
TEST_P(XalLob, ARowChangedSinceItsFetchRefusesTheWrite) {
    MakeTable({"first"});
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);  // autocommit: the row lock ends with the statement
    if (Col().id) Admin("select lo_unlink(\"V\"::oid) from " + table);
    Admin("update " + table + " set \"V\" = " + Literal("theirs") + " where id = 1");
    const ub4 id = loc->loid;
    const std::string mine = "mine, " + table;
    sb4 code = 0;
    EXPECT_EQ(Write(loc, mine), XAL_ERROR);
    EXPECT_EQ(Error(&code), "the row was changed or deleted since it was fetched");
    EXPECT_EQ(code, 24801);
    EXPECT_EQ(Stored(1), Hex("theirs"));
    EXPECT_EQ(Value(loc), mine);
    EXPECT_EQ(loc->loid, id);
    if (Col().id) {
        EXPECT_EQ(ObjectsHolding(mine), "0") << "the object made for the write is removed";
    }
    XALHandleFree(st, XAL_HTYPE_STMT);

    st = FetchForUpdate(one);
    EXPECT_EQ(Value(loc), "theirs");
    ASSERT_EQ(Write(loc, mine), 0) << Error();
    EXPECT_EQ(Stored(1), Hex(mine));
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// Rows of one array fetch: each locator knows its own row; a write changes
// that row only.
TEST_P(XalLob, SeveralRowsForUpdateEachWriteReachesItsOwnRow) {
    MakeTable({"one", "two", "three"});
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    std::vector<XALLobLocator *> locs{NewLocator(), NewLocator(), NewLocator()};
    XALStmt *st = FetchForUpdate(locs);
    EXPECT_EQ(st->lobLocatorPtrList.count, 3);
    EXPECT_EQ(st->ctidXminList.count, 3);
    EXPECT_EQ(Value(locs[0]) + Value(locs[1]) + Value(locs[2]), "onetwothree");
    EXPECT_NE(locs[0]->pCtidXminListNode, locs[1]->pCtidXminListNode);
    ASSERT_EQ(Write(locs[1], "TWO"), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1) + Stored(2) + Stored(3), Hex("one") + Hex("TWO") + Hex("three"));
    // Fetched again, a locator is listed once.
    ASSERT_EQ(XALStmtExecute(svc, st, err, 3, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(st->lobLocatorPtrList.count, 3);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A NULL column gives an empty value of the define's type, with and without
// an indicator; the locator is still tied to its row.
TEST_P(XalLob, NullColumnGivesAnEmptyLocator) {
    MakeTable({"x"});
    Admin("update " + table + " set \"V\" = null");
    for (bool indicator : {true, false}) {
        SCOPED_TRACE(indicator ? "with indicator" : "without indicator");
        XALLobLocator *loc = NewLocator();
        std::vector<XALLobLocator *> one{loc};
        std::vector<sb2> inds;
        XALStmt *st = FetchForUpdate(one, indicator ? &inds : nullptr);
        if (indicator) {
            EXPECT_EQ(inds[0], -1);
        }
        EXPECT_EQ(loc->len, 0);
        EXPECT_EQ(loc->is_init, 1);
        EXPECT_EQ(loc->type, Col().dty == SQLT_CLOB ? lobType_CLOB : lobType_BLOB);
        EXPECT_EQ(loc->stmtp, st);
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// Freeing a locator before its statement takes it off the statement's
// list (the statement's free would write into it otherwise: ASan); a
// statement freed first leaves its locators their values, tied to no
// statement.
TEST_P(XalLob, LocatorAndStatementFreedInEitherOrder) {
    MakeTable({"a", "b"});
    std::vector<XALLobLocator *> locs{NewLocator(), NewLocator()};
    XALStmt *st = FetchForUpdate(locs);
    Forget(locs[0]);
    ASSERT_EQ(XALDescriptorFree(locs[0], XAL_DTYPE_LOB), 0);
    EXPECT_EQ(st->lobLocatorPtrList.count, 1);
    ASSERT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
    EXPECT_EQ(locs[1]->stmtp, nullptr);
    EXPECT_EQ(locs[1]->column_name, nullptr);
    EXPECT_EQ(Value(locs[1]), "b");
}

// A locator whose fetching statement was freed, or prepared again with
// another text, no longer knows its row: a write or an edit through it (or
// through a copy assigned from it) fails with the reason and changes
// neither the row nor the locator's value. A new fetch ties it to its row
// again.
TEST_P(XalLob, AWriteAfterItsStatementWasFreedOrPreparedAgainFails) {
    MakeTable({"kept"});
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    for (bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "statement freed" : "statement prepared again");
        XALStmt *st = FetchForUpdate(one);
        if (freed) {
            ASSERT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), 0);
        } else {
            const std::string other = "select 1 from " + table;
            ASSERT_EQ(XALStmtPrepare(st, err, XT(other), static_cast<ub4>(other.size()), 1, 0), 0) << Error();
        }
        sb4 code = 0;
        EXPECT_EQ(Write(loc, "lost"), XAL_ERROR);
        EXPECT_EQ(Error(&code),
                  "the LOB's row is no longer known: the statement that fetched it was freed or prepared again");
        EXPECT_EQ(code, 24801);
        EXPECT_EQ(XALLobTrim(svc, err, loc, 1), XAL_ERROR);
        EXPECT_EQ(Value(loc), "kept");
        XALLobLocator *copy = NewLocator();
        ASSERT_EQ(XALLobAssign(env, err, loc, &copy), 0) << Error();
        EXPECT_EQ(Write(copy, "lost"), XAL_ERROR);
        EXPECT_EQ(Stored(1), Hex("kept"));
        if (!freed) XALHandleFree(st, XAL_HTYPE_STMT);
    }
    XALStmt *st = FetchForUpdate(one);
    ASSERT_EQ(Write(loc, "new"), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("newt"));
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A copy assigned from a FOR UPDATE locator shares its row: once a write
// through one has stored its value, a write through the other would put
// back a value the row no longer holds. It is refused as a write to a row
// changed since its fetch, and the stored value stays. Locators of two
// columns of one row change each their own column.
TEST_P(XalLob, AWriteThroughALocatorWhoseCopyChangedTheRowIsRefused) {
    MakeTable({"original"});
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    XALLobLocator *copy = NewLocator();
    ASSERT_EQ(XALLobAssign(env, err, loc, &copy), 0) << Error();
    ASSERT_EQ(Write(copy, "copy's change"), 0) << Error();
    sb4 code = 0;
    EXPECT_EQ(Write(loc, "mine"), XAL_ERROR);
    EXPECT_EQ(Error(&code), "the row was changed or deleted since it was fetched");
    EXPECT_EQ(code, 24801);
    EXPECT_EQ(XALLobTrim(svc, err, loc, 2), XAL_ERROR);
    // A copy of the refused locator is refused as well; the one that wrote
    // goes on writing.
    XALLobLocator *stale = NewLocator();
    ASSERT_EQ(XALLobAssign(env, err, loc, &stale), 0) << Error();
    EXPECT_EQ(Write(stale, "mine"), XAL_ERROR);
    ASSERT_EQ(Write(copy, "COPY"), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("COPY's change"));
    XALHandleFree(st, XAL_HTYPE_STMT);

    Admin("alter table " + table + " add \"W\" " + Col().sqltype);
    Admin("update " + table + " set \"W\" = " + Literal("w"));
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *v = NewLocator(), *w = NewLocator();
    st = Prepared("select \"V\", \"W\" from " + table + " for update");
    XALDefine *d1 = nullptr, *d2 = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d1, err, 1, &v, sizeof v, Col().dty, nullptr, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(XALDefineByPos(st, &d2, err, 2, &w, sizeof w, Col().dty, nullptr, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(Write(v, "V"), 0) << Error();
    ASSERT_EQ(Write(w, "W"), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("VOPY's change"));
    EXPECT_EQ(Stored(1, "\"W\""), Hex("W"));
    XALHandleFree(st, XAL_HTYPE_STMT);
    if (Col().id) Admin("select lo_unlink(\"W\"::oid) from " + table);
}

// After the session ends, a write through a locator of one of its rows
// fails saying that the session is gone; the row keeps its value.
TEST_P(XalLob, AWriteAfterLogoffSaysTheSessionHasEnded) {
    MakeTable({"kept"});
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    ASSERT_EQ(XALLogoff(svc, err), 0) << Error();
    sb4 code = 0;
    EXPECT_EQ(Write(loc, "lost"), XAL_ERROR);
    EXPECT_EQ(Error(&code), "Not connected to OmbrixDB: the LOB's session has ended");
    EXPECT_EQ(code, 3114);
    EXPECT_EQ(Value(loc), "kept");
    EXPECT_EQ(Stored(1), Hex("kept"));
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A locator that is no one's row (a temporary LOB) bound in an INSERT
// gives the row its value; a filled locator of a fetch does too.
TEST_P(XalLob, LocatorBoundInAnInsertGivesTheRowItsValue) {
    MakeTable({"source"});
    const std::string value = "temporary \xE2\x82\xAC value";
    XALLobLocator *tmp = TemporaryHolding(value);
    ASSERT_NE(tmp, nullptr);
    XALLobLocator *fetched = NewLocator();
    std::vector<XALLobLocator *> one{fetched};
    XALHandleFree(FetchForUpdate(one), XAL_HTYPE_STMT);

    XALStmt *ins = Prepared("insert into " + table + " values (:1, :2)");
    int id = 0;
    XALLobLocator *bound = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, &id, &bound));
    for (auto [row, loc] : {std::pair{2, tmp}, std::pair{3, fetched}}) {
        id = row;
        bound = loc;
        ASSERT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    }
    XALHandleFree(ins, XAL_HTYPE_STMT);
    EXPECT_EQ(Stored(2), Hex(value));
    EXPECT_EQ(Stored(3), Hex("source"));
    if (Col().id) {
        EXPECT_NE(Rows("select \"V\" from " + table + " where id = 3"), Rows("select \"V\" from " + table + " where id = 1"))
            << "a new object for the new row";
    }
    XALLobFreeTemporary(svc, err, tmp);
}

// A locator bound in an INSERT gives the row its whole value whatever its
// length. A locator that holds a value of length 0 (a temporary LOB never
// written, one cut to nothing, one marked empty) gives the empty value, not
// NULL; only a locator never given a value is NULL. psql reads the rows.
TEST_P(XalLob, ALocatorBoundInAnInsertStoresItsValueWholeAndAnEmptyOneIsNoNull) {
    enum class Made { Never, Temporary, EmptyAttribute };
    const struct {
        const char *name;
        Made made;
        size_t length;  // bytes of the pattern written
        bool trimmed;   // then cut to nothing
        bool null;      // the row's value is NULL
    } cases[] = {
        {"a locator never given a value", Made::Never, 0, false, true},
        {"a temporary LOB never written", Made::Temporary, 0, false, false},
        {"a temporary LOB cut to nothing", Made::Temporary, 3, true, false},
        {"a locator marked empty", Made::EmptyAttribute, 0, false, false},
        {"1 byte", Made::Temporary, 1, false, false},
        {"64 KiB and 1 byte", Made::Temporary, 65537, false, false},
        {"5 MiB", Made::Temporary, 5u << 20, false, false},
    };
    static const char kPattern[] = "0123456789abcdef";
    MakeTable({});
    XALStmt *ins = Prepared("insert into " + table + " values (:1, :2)");
    int id = 0;
    XALLobLocator *bound = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, &id, &bound));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        XALLobLocator *loc = NewLocator();
        if (c.made == Made::Temporary) {
            ASSERT_EQ(XALLobCreateTemporary(svc, err, loc, 0, 1,
                                            Col().dty == SQLT_CLOB ? XAL_TEMP_CLOB : XAL_TEMP_BLOB, 0, 10),
                      0)
                << Error();
        } else if (c.made == Made::EmptyAttribute) {
            ub4 zero = 0;
            ASSERT_EQ(XALAttrSet(loc, XAL_DTYPE_LOB, &zero, 0, XAL_ATTR_LOBEMPTY, err), 0) << Error();
        }
        if (c.length > 0) {
            std::string value;
            value.reserve(c.length);
            for (size_t i = 0; i < c.length; ++i) value += kPattern[i % 16];
            ASSERT_EQ(Write(loc, value), 0) << Error();
        }
        if (c.trimmed) {
            ASSERT_EQ(XALLobTrim(svc, err, loc, 0), 0) << Error();
        }
        bound = loc;
        ASSERT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
        const size_t stored = c.trimmed ? 0 : c.length;
        const std::string n = std::to_string(stored);
        const std::string bytes = Col().id                 ? "lo_get(\"V\"::oid)"
                                  : Col().dty == SQLT_BLOB ? "\"V\""
                                                           : "convert_to(\"V\", 'UTF8')";
        ProcessOptions o;
        o.env["PGPASSWORD"] = env_.password_md5;
        o.merge_stderr = false;
        o.timeout_ms = 120000;
        const ProcessResult r = run_process(
            {env_.psql(), "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", std::to_string(env_.port), "-U",
             env_.user_md5, "-d", env_.db, "-c",
             "select \"V\" is null, length(" + bytes + "), md5(" + bytes + ") = md5(convert_to(substr(repeat('" +
                 kPattern + "', " + std::to_string(stored / 16 + 1) + "), 1, " + n + "), 'UTF8')) from " + table +
                 " where id = " + std::to_string(id)},
            o);
        ASSERT_TRUE(r.ok()) << r.error << r.output;
        EXPECT_EQ(r.output, c.null ? "t||\n" : "f|" + n + "|t\n");
    }
    XALHandleFree(ins, XAL_HTYPE_STMT);
}

// Rows copied through locators keep NULL and the empty value apart: a
// locator fetched from a NULL binds NULL, one fetched from an empty value
// binds the empty value, whether or not the fetch had indicators; the
// fetched NULL marked empty binds the empty value. psql reads the copies.
TEST_P(XalLob, RowsCopiedThroughLocatorsKeepNullAndEmptyApart) {
    MakeTable({"", "x"});
    Admin("update " + table + " set \"V\" = null where id = 2");
    const std::string copies = table + "_copy";
    Admin("create table " + copies + " (id int primary key, \"V\" " + Col().sqltype + ")");
    for (const bool indicators : {false, true}) {
        SCOPED_TRACE(indicators ? "with indicators" : "without indicators");
        Admin("delete from " + copies);
        std::vector<XALLobLocator *> locs{NewLocator(), NewLocator()};
        std::vector<sb2> inds;
        XALHandleFree(FetchForUpdate(locs, indicators ? &inds : nullptr), XAL_HTYPE_STMT);
        ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        XALStmt *ins = Prepared("insert into " + copies + " values (:1, :2)");
        int id = 0;
        XALLobLocator *bound = nullptr;
        ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, &id, &bound));
        for (int row : {1, 2}) {
            id = row;
            bound = locs[static_cast<size_t>(row - 1)];
            ASSERT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
        }
        ub4 zero = 0;
        ASSERT_EQ(XALAttrSet(locs[1], XAL_DTYPE_LOB, &zero, 0, XAL_ATTR_LOBEMPTY, err), 0) << Error();
        id = 3;
        ASSERT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
        XALHandleFree(ins, XAL_HTYPE_STMT);
        const std::string bytes = Col().id                 ? "lo_get(\"V\"::oid)"
                                  : Col().dty == SQLT_BLOB ? "\"V\""
                                                           : "convert_to(\"V\", 'UTF8')";
        ProcessOptions o;
        o.env["PGPASSWORD"] = env_.password_md5;
        o.merge_stderr = false;
        const ProcessResult r = run_process(
            {env_.psql(), "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", std::to_string(env_.port), "-U",
             env_.user_md5, "-d", env_.db, "-c",
             "select id, \"V\" is null, length(" + bytes + ") from " + copies + " order by id"},
            o);
        ASSERT_TRUE(r.ok()) << r.error << r.output;
        EXPECT_EQ(r.output, "1|f|0\n2|t|\n3|f|0\n");
        if (Col().id) Admin("select lo_unlink(\"V\"::oid) from " + copies + " where \"V\" is not null");
    }
    Admin("drop table " + copies);
}

// A locator bound while a piecewise write waits on it: its pieces so far
// are not its value yet, so the insert is refused and stores nothing; the
// write goes on, and once it ends the locator's value is stored.
TEST_P(XalLob, ALocatorWithAWaitingWriteIsNoBindValueUntilTheWriteEnds) {
    MakeTable({"source"});
    XALLobLocator *tmp = TemporaryHolding("abcdef");
    ASSERT_NE(tmp, nullptr);
    ub4 amt = 0;
    ASSERT_EQ(XALLobWrite(svc, err, tmp, &amt, 1, const_cast<char *>("XY"), 2, XAL_FIRST_PIECE, nullptr, nullptr,
                          0, 0),
              XAL_NEED_DATA)
        << Error();
    XALStmt *ins = Prepared("insert into " + table + " values (:1, :2)");
    int id = 2;
    XALLobLocator *bound = tmp;
    ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, &id, &bound));
    EXPECT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), XAL_ERROR);
    EXPECT_EQ(Rows("select id from " + table + " where id = 2"), "") << "a row stored the unfinished write";
    amt = 0;
    ASSERT_EQ(XALLobWrite(svc, err, tmp, &amt, 1, const_cast<char *>("Z"), 1, XAL_LAST_PIECE, nullptr, nullptr, 0,
                          0),
              0)
        << Error();
    ASSERT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    XALHandleFree(ins, XAL_HTYPE_STMT);
    EXPECT_EQ(Stored(2), Hex("XYZdef"));
    XALLobFreeTemporary(svc, err, tmp);
}

// The select list names the column under another name, or gives a value
// that is no column of the table: a write goes into the base column (never
// the column the alias names), and a value of no column is refused without
// touching the row.
TEST_P(XalLob, AWriteGoesIntoTheBaseColumnOfWhatTheSelectListShows) {
    MakeTable({"base"});
    Admin("alter table " + table + " add \"W\" " + Col().sqltype);
    const std::string t = table;
    struct Shown {
        const char *name;
        std::string item;  // the select list
        bool writable;
    };
    const Shown cases[] = {
        {"alias naming another column", "\"V\" as \"W\"", true},
        {"alias without as", "\"V\" \"NO_SUCH\"", true},
        {"qualified, aliased", t + ".\"V\" as \"v2\"", true},
        {"scalar subquery", "(select x.\"V\" from " + t + " x where x.id = " + t + ".id) as \"V\"", false},
    };
    int round = 0;
    for (const Shown &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
        XALLobLocator *loc = NewLocator();
        std::vector<XALLobLocator *> one{loc};
        XALStmt *st = FetchForUpdate(one, nullptr, "select " + c.item + " from " + t + " for update");
        const std::string before = Value(loc);
        const std::string mine = "written " + std::to_string(++round);
        sb4 code = 0;
        if (c.writable) {
            ASSERT_EQ(Write(loc, mine), 0) << Error();
        } else {
            EXPECT_EQ(loc->pCtidXminListNode, nullptr) << "a value of no column is tied to no row";
            EXPECT_EQ(Write(loc, mine), XAL_ERROR);
            EXPECT_NE(Error(&code).find("not a column of the table"), std::string::npos) << Error();
            EXPECT_EQ(code, 24801);
        }
        ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Stored(1), Hex(c.writable ? mine : before));
        EXPECT_EQ(Rows("select count(*) from " + t + " where \"W\" is null"), "1") << "the other column stays";
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// A locator written back (its column's name is kept for the next write),
// then filled again from another column: by a fetch of its own table's
// other column, of another table's, or by an assign. The next write goes
// into the new column, and the first column keeps the first write.
TEST_P(XalLob, ALocatorFilledAgainWritesIntoItsNewColumn) {
    MakeTable({"v"});
    Admin("alter table " + table + " add \"W\" " + Col().sqltype);
    Admin("update " + table + " set \"W\" = " + Literal("w"));
    const std::string other = table + "_o";
    Admin("create table " + other + " (id int primary key, \"X\" " + Col().sqltype + ")");
    Admin("insert into " + other + " values (1, " + Literal("x") + ")");
    struct Refill {
        const char *name;
        std::string from, column;
        bool assign;  // assigned from a locator fetched from the column
    };
    const Refill cases[] = {
        {"fetched from another column of its table", table, "\"W\"", false},
        {"fetched from a column of another table", other, "\"X\"", false},
        {"assigned from a locator of another column", table, "\"W\"", true},
    };
    int round = 0;
    for (const Refill &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = "first " + std::to_string(++round), second = "second " + std::to_string(round);
        ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
        XALLobLocator *loc = NewLocator();
        std::vector<XALLobLocator *> one{loc};
        XALStmt *st1 = FetchForUpdate(one, nullptr, "select \"V\" from " + table + " for update");
        ASSERT_EQ(Write(loc, first), 0) << Error();
        XALLobLocator *src = c.assign ? NewLocator() : loc;
        std::vector<XALLobLocator *> into{src};
        XALStmt *st2 = FetchForUpdate(into, nullptr, "select " + c.column + " from " + c.from + " for update");
        if (c.assign) {
            ASSERT_EQ(XALLobAssign(env, err, src, &loc), XAL_SUCCESS) << Error();
        }
        ASSERT_EQ(Write(loc, second), 0) << Error();
        ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
        EXPECT_EQ(Stored(1), Hex(first));
        EXPECT_EQ(Stored(1, c.column, c.from), Hex(second));
        XALHandleFree(st2, XAL_HTYPE_STMT);
        XALHandleFree(st1, XAL_HTYPE_STMT);
    }
    if (Col().id) {
        Admin("select lo_unlink(\"W\"::oid) from " + table);
        Admin("select lo_unlink(\"X\"::oid) from " + other);
    }
    Admin("drop table " + other);
}

// Rows of a parent table live in its child tables, where two rows can
// share a ctid and even an xmin (inserted by one transaction): a write
// changes its own row only.
TEST_P(XalLob, AWriteThroughAParentTableChangesItsOwnChildRowOnly) {
    const std::string t = table;
    Admin("create table " + t + " (id int, \"V\" " + Col().sqltype + ")");
    Admin("create table " + t + "_a () inherits (" + t + ")");
    Admin("create table " + t + "_b () inherits (" + t + ")");
    // One transaction: the two rows have the same ctid and xmin.
    Admin("insert into " + t + "_a values (1, " + Literal("in a") + "); insert into " + t + "_b values (2, " +
          Literal("in b") + ")");
    ASSERT_EQ(Rows("select count(distinct (ctid::text, xmin::text)) from " + t), "1");
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one, nullptr, "select \"V\" from " + t + " where id = 1 for update");
    ASSERT_EQ(Value(loc), "in a");
    ASSERT_NE(loc->pCtidXminListNode, nullptr);
    EXPECT_EQ(std::string(loc->pCtidXminListNode->tableoid), Rows("select '" + t + "_a'::regclass::oid"));
    ASSERT_EQ(Write(loc, "mine"), 0) << Error();
    EXPECT_EQ(std::string(loc->pCtidXminListNode->tableoid), Rows("select '" + t + "_a'::regclass::oid"));
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1) + " " + Stored(2), Hex("mine") + " " + Hex("in b"));
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A row identity of any other shape than the server's (here put into the
// row's record as a hostile server could send it) is never written into
// the UPDATE: the write is refused and the row keeps its value.
TEST_P(XalLob, ARowIdentityOfAnotherShapeIsRefused) {
    MakeTable({"kept", "other"});
    struct Bad {
        const char *name;
        char *CtidXminListNode::*field;
        const char *text;
    };
    const Bad cases[] = {
        {"ctid closing the quote", &CtidXminListNode::ctid, "(0,1)' or ''='"},
        {"xmin closing the quote", &CtidXminListNode::xmin, "1' or xmin <> '1"},
        {"tableoid closing the quote", &CtidXminListNode::tableoid, "1' or tableoid <> '1"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        XALLobLocator *loc = NewLocator();
        std::vector<XALLobLocator *> one{loc};
        XALStmt *st = FetchForUpdate(one);
        ASSERT_NE(loc->pCtidXminListNode, nullptr);
        char *&slot = loc->pCtidXminListNode->*c.field;
        free(slot);
        slot = strdup(c.text);
        sb4 code = 0;
        EXPECT_EQ(Write(loc, "changed"), XAL_ERROR);
        EXPECT_EQ(Error(&code), "the LOB's row identity is malformed");
        EXPECT_EQ(code, 24801);
        EXPECT_EQ(Stored(1) + " " + Stored(2), Hex("kept") + " " + Hex("other"));
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// A piecewise write left waiting on a locator, then another row fetched
// into it: the locator holds the other row's value and is tied to it.
// Closing it gives up the write; a later write then extends that row's
// value, and the first row stays as it was.
TEST_P(XalLob, AnAbandonedWriteDoesNotCarryARowsValueIntoTheNextFetchedRow) {
    std::vector<XALLobLocator *> one;
    XALStmt *st1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(RowOneOfTwoForUpdate(one, &st1));
    XALLobLocator *loc = one[0];
    ub4 amt = 0;
    ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 1, const_cast<char *>("XY"), 2, XAL_FIRST_PIECE, nullptr, nullptr,
                          0, 0),
              XAL_NEED_DATA);
    XALStmt *st2 = FetchRowForUpdate(one, 2);
    ASSERT_EQ(Value(loc), "row-two");
    // The fetch ended the write and the opening it made: the close may find
    // nothing open, and must leave the row's value alone.
    XALLobClose(svc, err, loc);
    EXPECT_EQ(Value(loc), "row-two");
    amt = 1;
    ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 8, const_cast<char *>("Z"), 1, XAL_ONE_PIECE, nullptr, nullptr, 0, 0),
              0)
        << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("row-one"));
    EXPECT_EQ(Stored(2), Hex("row-twoZ")) << "row 2 took row 1's value";
    XALHandleFree(st2, XAL_HTYPE_STMT);
    XALHandleFree(st1, XAL_HTYPE_STMT);
}

// A callback write whose callback fetches another row into the locator
// being written: the write is over with the new value, so the piece given
// after it reaches neither row.
namespace {
struct FetchingWriter {
    std::function<void()> fetch;
    int calls = 0;
};
sb4 FetchThenGiveTheLastPiece(void *ctxp, void *bufp, ub4 *lenp, ub1 *piece) {
    auto *w = static_cast<FetchingWriter *>(ctxp);
    if (w->calls++ == 0) w->fetch();
    memcpy(bufp, "zz", 2);
    *lenp = 2;
    *piece = XAL_LAST_PIECE;
    return XAL_CONTINUE;
}
}  // namespace

TEST_P(XalLob, AWriteCallbackFetchingAnotherRowIntoItsLocatorWritesNeitherRow) {
    std::vector<XALLobLocator *> one;
    XALStmt *st1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(RowOneOfTwoForUpdate(one, &st1));
    XALLobLocator *loc = one[0];
    XALStmt *st2 = nullptr;
    FetchingWriter w;
    w.fetch = [&] { st2 = FetchRowForUpdate(one, 2); };
    char buf[4] = {'X', 'Y', 0, 0};
    ub4 amt = 0;
    EXPECT_EQ(XALLobWrite(svc, err, loc, &amt, 1, buf, 2, XAL_FIRST_PIECE, &w, FetchThenGiveTheLastPiece, 0, 0),
              XAL_ERROR);
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(Value(loc), "row-two");
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("row-one"));
    EXPECT_EQ(Stored(2), Hex("row-two")) << "the rest of row 1's write went into row 2";
    if (st2) XALHandleFree(st2, XAL_HTYPE_STMT);
    XALHandleFree(st1, XAL_HTYPE_STMT);
}

// A write callback that binds the locator it is being asked a piece for: the
// write is under way, so the insert is refused and the write goes on.
TEST_P(XalLob, AWriteCallbackBindingItsOwnLocatorStoresNoUnfinishedValue) {
    MakeTable({"source"});
    XALLobLocator *tmp = TemporaryHolding("abcdef");
    ASSERT_NE(tmp, nullptr);
    XALStmt *ins = Prepared("insert into " + table + " values (:1, :2)");
    int id = 2;
    XALLobLocator *bound = tmp;
    ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, &id, &bound));
    sword inner = 0;
    FetchingWriter w;
    w.fetch = [&] { inner = XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0); };
    char buf[4] = {'X', 'Y', 0, 0};
    ub4 amt = 0;
    EXPECT_EQ(XALLobWrite(svc, err, tmp, &amt, 1, buf, 2, XAL_FIRST_PIECE, &w, FetchThenGiveTheLastPiece, 0, 0), 0)
        << Error();
    EXPECT_EQ(inner, XAL_ERROR) << "the insert took the unfinished value";
    EXPECT_EQ(amt, 4u);
    EXPECT_EQ(Value(tmp), "XYzzef");
    EXPECT_EQ(Rows("select id from " + table + " where id = 2"), "");
    ASSERT_EQ(XALStmtExecute(svc, ins, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(Stored(2), Hex("XYzzef"));
    XALHandleFree(ins, XAL_HTYPE_STMT);
    XALLobFreeTemporary(svc, err, tmp);
}

// An edit made while a piecewise write waits for its next piece.
// The waiting write's first piece is not the value yet (a close gives it
// up); the trim must not store that piece into the row, and the row and the
// locator must agree once the write is given up.
TEST_P(XalLob, ATrimWhileAPiecewiseWriteWaitsStoresNoUnfinishedPiece) {
    MakeTable({"abcdefgh"});
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    ASSERT_EQ(Value(loc), "abcdefgh");
    ub4 amt = 0;
    ASSERT_EQ(XALLobWrite(svc, err, loc, &amt, 1, const_cast<char *>("XY"), 2, XAL_FIRST_PIECE, nullptr, nullptr,
                          0, 0),
              XAL_NEED_DATA);
    const sword trim = XALLobTrim(svc, err, loc, 3);
    XALLobClose(svc, err, loc);  // gives the write up
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_NE(Stored(1), Hex("XYc")) << "the trim (rc " << trim << ") stored the unfinished write's piece";
    EXPECT_EQ(Stored(1), Hex(Value(loc))) << "row and locator disagree";
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// A write-back whose own transaction (autocommit) fails at its
// commit (a deferred check refuses it) leaves the row as it was: the
// locator must still name the row's version, so the same write succeeds
// once the check is gone; autocommit is on again after the failure.
TEST_P(XalLob, AWriteBackWhoseCommitFailsKeepsTheRowsVersion) {
    MakeTable({"first"});
    Admin("create function " + table + "_f() returns trigger language plpgsql as "
          "'begin raise exception ''refused at commit''; end'");
    Admin("create constraint trigger refuse after update on " + table +
          " deferrable initially deferred for each row execute function " + table + "_f()");
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);  // autocommit: the write-back runs in a transaction of its own
    const std::string ctid = loc->pCtidXminListNode->ctid, xmin = loc->pCtidXminListNode->xmin;
    EXPECT_EQ(Write(loc, "second"), XAL_ERROR);
    EXPECT_EQ(Stored(1), Hex("first"));
    EXPECT_EQ(BackendState(svc), "idle") << "no transaction left open";
    EXPECT_TRUE(CC_is_in_autocommit(svc->pSession->hdbc)) << "autocommit back on";
    EXPECT_EQ(std::string(loc->pCtidXminListNode->ctid) + " " + loc->pCtidXminListNode->xmin, ctid + " " + xmin)
        << "the row still has the version the fetch saw";
    Admin("drop trigger refuse on " + table);
    EXPECT_EQ(Write(loc, "third"), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("third"));
    XALHandleFree(st, XAL_HTYPE_STMT);
    Admin("drop function " + table + "_f()");
}

// Edits whose length, amount or offset reach past the largest value (with
// the offset and amount summed past 32 bits) are refused before anything
// changes: each says why on the error handle (an earlier call's record
// gone), the locator keeps its value and row version, and nothing reaches
// the row.
TEST_P(XalLob, EditsPastTheLimitAreRefusedWithTheirRecordBeforeAnythingChanges) {
    MakeTable({"abcdefgh"});
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    ASSERT_EQ(Value(loc), "abcdefgh");
    XALLobLocator *src = TemporaryHolding("source bytes");
    ASSERT_NE(src, nullptr);
    const std::string ctid = loc->pCtidXminListNode->ctid, xmin = loc->pCtidXminListNode->xmin;
    struct Edit {
        const char *name;
        std::function<sword()> call;
    };
    const Edit edits[] = {
        {"trim to 0xFFFFFFFF", [&] { return XALLobTrim(svc, err, loc, 0xFFFFFFFFu); }},
        {"copy of 0xFFFFFFF0 bytes", [&] { return XALLobCopy(svc, err, loc, src, 0xFFFFFFF0u, 1, 1); }},
        {"copy to offset 0xFFFFFFFF", [&] { return XALLobCopy(svc, err, loc, src, 1, 0xFFFFFFFFu, 1); }},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(XALLobClose(svc, err, loc), XAL_ERROR) << "an earlier call's record: the locator is not open";
        EXPECT_EQ(e.call(), XAL_ERROR);
        sb4 code = 0;
        EXPECT_EQ(Error(&code), "illegal parameter value in XAL lob function");
        EXPECT_EQ(code, 24801);
        EXPECT_EQ(err->err_count, 1);
        EXPECT_EQ(Value(loc), "abcdefgh");
        EXPECT_EQ(std::string(loc->pCtidXminListNode->ctid) + " " + loc->pCtidXminListNode->xmin, ctid + " " + xmin)
            << "no write-back ran";
    }
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(Stored(1), Hex("abcdefgh"));
    EXPECT_EQ(Rows("select ctid from " + table + " where id = 1"), ctid) << "the row was not updated";
    XALHandleFree(st, XAL_HTYPE_STMT);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalLob, ::testing::ValuesIn(Cases()), CaseName);

// Large-object id columns only: the whole-object reads.
class XalLobObject : public XalLob {};

// A value over one 16 MiB read slice, a three-byte character across the
// slice boundary: fetched whole, written back whole.
TEST_P(XalLobObject, AValueOverOneSliceComesAndGoesWhole) {
    constexpr size_t kSlice = 16 * 1024 * 1024;
    std::string value(kSlice + 4096, '\0');
    for (size_t k = 0; k < value.size(); ++k) value[k] = static_cast<char>('a' + k % 26);
    value.replace(kSlice - 1, 3, "\xE2\x82\xAC");
    Admin("create table " + table + " (id int primary key, \"V\" " + Col().sqltype + ")");
    // The server builds the value itself: a 16 MiB statement text is no
    // part of this test.
    Admin("insert into " + table + " values (1, lo_from_bytea(0, convert_to(substr(repeat('" +
          "abcdefghijklmnopqrstuvwxyz', " + std::to_string(value.size() / 26 + 1) + "), 1, " +
          std::to_string(value.size()) + "), 'UTF8')))");
    Admin("select lo_put(\"V\"::oid, " + std::to_string(kSlice - 1) + ", '\\xe282ac') from " + table);
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    ASSERT_EQ(static_cast<size_t>(loc->len), value.size());
    EXPECT_TRUE(Value(loc) == value) << "the value read whole";
    const std::string old = std::to_string(loc->loid);
    ASSERT_EQ(Write(loc, "Z"), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    // The row holds a new object: the old one with its first byte changed.
    EXPECT_EQ(Rows("select md5(lo_get(\"V\"::oid)) from " + table),
              Rows("select md5('Z'::bytea || substring(lo_get(" + old + ") from 2))"));
    Admin("select lo_unlink(" + old + ")");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// The read of a whole object outside a transaction runs in one of its own,
// ended whether the read succeeds or fails.
TEST_P(XalLobObject, AWholeObjectReadLeavesNoTransactionOpen) {
    MakeTable({"value"});
    Admin("insert into " + table + " values (2, 4000000000)");  // no such object
    for (int row : {1, 2}) {
        SCOPED_TRACE(row == 1 ? "the object is read" : "the object does not exist");
        XALLobLocator *loc = NewLocator();
        XALStmt *st = Prepared("select \"V\" from " + table + " where id = " + std::to_string(row));
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, 1, &loc, sizeof loc, Col().dty, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(XALStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, 0), row == 1 ? XAL_SUCCESS : XAL_ERROR)
            << Error();
        if (row == 1) {
            EXPECT_EQ(Value(loc), "value");
        } else {
            EXPECT_EQ(Error().rfind("Could not read the large object of a LOB column.", 0), 0u) << Error();
        }
        EXPECT_EQ(BackendState(svc), "idle");
        XALHandleFree(st, XAL_HTYPE_STMT);
    }
}

// A cut costs a logon: the cuts of a whole exchange go one road, one kind.
class XalLobObjectCut : public XalLob {};

// The connection lost while a fetch reads a row's object (cut after any
// byte the server sends for the fetch: its row and the object's reads):
// the fetch fails with a record that says the connection was lost
// (SQLSTATE class 08, an I/O error to the caller), not one of an object
// that could not be read; a fetch that succeeds holds the whole value.
TEST_P(XalLobObjectCut, AConnectionLostWhileAnObjectIsReadSaysTheConnectionWasLost) {
    const std::string value = "value of the object";
    MakeTable({value});
    FaultProxy proxy("127.0.0.1", SharedFrontPort());
    ASSERT_TRUE(proxy.ok()) << proxy.why();
    AppendServiceEntry(*conf_, "xlobcut", env_.db, proxy.port(), Info(GetParam().road).app);
    // One fetch of the row through the relay, cut after `cut` bytes of
    // the server's (-1: not cut): its result, record and the value it gave.
    struct Outcome {
        sword rc = XAL_SUCCESS;
        std::string state, text, value;
        bool io = false;
        int64_t server_bytes = 0;
    };
    auto fetch = [&](int64_t cut) {
        Outcome o;
        XALSvcCtx *s = nullptr;
        EXPECT_EQ(XALLogon(env, err, &s, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("xlobcut"), 0), 0)
            << Error();
        if (!s) return o;
        XALLobLocator *loc = NewLocator();
        XALStmt *st = Prepared("select \"V\" from " + table + " where id = 1", s);
        XALDefine *d = nullptr;
        EXPECT_EQ(XALDefineByPos(st, &d, err, 1, &loc, sizeof loc, Col().dty, nullptr, nullptr, nullptr, 0), 0);
        const FaultProxy::Traffic before = proxy.traffic();
        if (cut >= 0) proxy.CutFromNow(cut, FaultProxy::Side::Server);
        o.rc = XALStmtExecute(s, st, err, 1, 0, nullptr, nullptr, 0);
        o.server_bytes = proxy.traffic().server_bytes - before.server_bytes;
        if (o.rc == XAL_SUCCESS) {
            o.value = Value(loc);
        } else {
            XalText state[6] = {0};
            XalText msg[1024] = {0};
            sb4 code = 0;
            XALErrorGet(err, 1, state, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
            o.state = reinterpret_cast<const char *>(state);
            o.text = std::to_string(code) + " " + reinterpret_cast<const char *>(msg);
            o.io = isIOError(err) == 1;
        }
        XALHandleFree(st, XAL_HTYPE_STMT);
        XALLogoff(s, err);
        XALHandleFree(s, XAL_HTYPE_SVCCTX);
        return o;
    };
    const Outcome whole = fetch(-1);
    ASSERT_EQ(whole.rc, XAL_SUCCESS) << whole.text;
    ASSERT_EQ(whole.value, value);
    ASSERT_GT(whole.server_bytes, 0);
    std::vector<std::string> wrong;
    for (int64_t cut = 0; cut < whole.server_bytes; cut++) {
        const Outcome o = fetch(cut);
        const bool right = o.rc == XAL_SUCCESS ? o.value == value
                                               : o.rc == XAL_ERROR && o.state.compare(0, 2, "08") == 0 && o.io;
        if (!right)
            wrong.push_back("cut after " + std::to_string(cut) + ": rc " + std::to_string(o.rc) + " [" + o.state +
                            "] " + o.text + (o.rc == XAL_SUCCESS ? " value [" + o.value + "]" : ""));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << whole.server_bytes << " cuts reported wrongly:\n"
                               << ::testing::PrintToString(wrong);
}

// A locator bound into an id column puts its value into a new object. When
// the statement fails, that object goes with it and the locator names what
// it named before: in autocommit the object and the rows share the
// statement's transaction; inside the application's transaction (kept
// usable by statement savepoints) the object is unlinked. A success is
// committed at once.
TEST_P(XalLobObject, AFailedInsertLeavesNoObjectForABoundLocator) {
    static const struct {
        const char *name;
        int rows;     // iterations of the insert
        int failing;  // the iteration that meets a duplicate key
        bool appTransaction;
    } cases[] = {{"OneRowInAutocommit", 1, 0, false},
                 {"SecondOfThreeRowsInAutocommit", 3, 1, false},
                 {"OneRowInTheApplicationsTransaction", 1, 0, true}};
    // Values of this test's own, told apart from other tests' objects.
    std::vector<std::string> values;
    for (int k = 0; k < 3; ++k) values.push_back("value " + std::to_string(k) + " of " + table);
    // Row 1 holds the first value; the locator fetched from it names its
    // object. The other two are temporary LOBs.
    MakeTable({values[0]});
    XALLobLocator *fetched = NewLocator();
    std::vector<XALLobLocator *> one{fetched};
    XALHandleFree(FetchForUpdate(one), XAL_HTYPE_STMT);
    ASSERT_NE(fetched->loid, 0u);
    std::vector<XALLobLocator *> locs{fetched};
    for (int k = 1; k < 3; ++k) {
        XALLobLocator *tmp = TemporaryHolding(values[k]);
        ASSERT_NE(tmp, nullptr);
        locs.push_back(tmp);
    }
    XALStmt *ins = Prepared("insert into " + table + " values (:1, :2)");
    int ids[3] = {0, 0, 0};
    ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, ids, locs.data()));
    ConnectionClass *conn = svc->pSession->hdbc;
    int next = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ub4> before;
        for (const XALLobLocator *l : locs) before.push_back(l->loid);
        if (c.appTransaction) {
            ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
            conn->connInfo.rollbackLevel = 1;
            // The transaction holds work already: the object joins it.
            XALStmt *work = Prepared("insert into " + table + " values (" + std::to_string(next++) + ", null)");
            ASSERT_EQ(XALStmtExecute(svc, work, err, 1, 0, nullptr, nullptr, 0), 0) << Error();
            XALHandleFree(work, XAL_HTYPE_STMT);
        }
        for (int k = 0; k < c.rows; ++k) ids[k] = k == c.failing ? 1 : next++;
        EXPECT_EQ(XALStmtExecute(svc, ins, err, static_cast<ub4>(c.rows), 0, nullptr, nullptr, 0), XAL_ERROR);
        if (c.rows == 1) {
            EXPECT_NE(Error().find("duplicate key"), std::string::npos) << Error();
        }
        if (c.appTransaction) {
            XALTransCommit(svc, err, 0);
            conn->connInfo.rollbackLevel = 0;
        }
        for (size_t k = 0; k < locs.size(); ++k) EXPECT_EQ(locs[k]->loid, before[k]) << "locator " << k;
        EXPECT_EQ(ObjectsHolding(values[0]), "1") << "row 1's own object only";
        EXPECT_EQ(ObjectsHolding(values[1]), "0");
        EXPECT_EQ(ObjectsHolding(values[2]), "0");
        EXPECT_EQ(BackendState(svc), "idle");
    }
    // All three rows stored, each with an object of its own, seen at once
    // by another session.
    for (int k = 0; k < 3; ++k) ids[k] = 200 + k;
    ASSERT_EQ(XALStmtExecute(svc, ins, err, 3, 0, nullptr, nullptr, 0), 0) << Error();
    EXPECT_EQ(BackendState(svc), "idle");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Stored(200 + k), Hex(values[k]));
        EXPECT_EQ(Rows("select \"V\"::oid from " + table + " where id = " + std::to_string(200 + k)),
                  std::to_string(locs[k]->loid));
    }
    XALHandleFree(ins, XAL_HTYPE_STMT);
    for (int k = 1; k < 3; ++k) XALLobFreeTemporary(svc, err, locs[k]);
}

// Inside the application's transaction, on a server that keeps the
// transaction after a failed statement (here statement savepoints), a
// failed array insert keeps the rows before the failing one: the objects
// made for their locators stay with them, and no object stays for the
// failing row or the rows after it.
TEST_P(XalLobObject, AFailedArrayInsertKeepsTheObjectsOfTheRowsItStored) {
    std::vector<std::string> values;
    for (int k = 0; k < 3; ++k) values.push_back("kept " + std::to_string(k) + " of " + table);
    MakeTable({});
    std::vector<XALLobLocator *> locs;
    for (int k = 0; k < 3; ++k) {
        XALLobLocator *tmp = TemporaryHolding(values[k]);
        ASSERT_NE(tmp, nullptr);
        locs.push_back(tmp);
    }
    Admin("insert into " + table + " values (2, null)");
    XALStmt *ins = Prepared("insert into " + table + " values (:1, :2)");
    int ids[3] = {1, 2, 3};  // the second meets a duplicate key
    ASSERT_NO_FATAL_FAILURE(BindIdsAndLocators(ins, ids, locs.data()));
    ConnectionClass *conn = svc->pSession->hdbc;
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    conn->connInfo.rollbackLevel = 1;
    EXPECT_EQ(XALStmtExecute(svc, ins, err, 3, 0, nullptr, nullptr, 0), XAL_ERROR);
    // A server that ends the transaction at the failure keeps nothing.
    XALTransCommit(svc, err, 0);
    conn->connInfo.rollbackLevel = 0;
    // Whatever rows the failed insert left, each names an object that holds its value.
    const std::string stored = Rows("select string_agg(id::text, ',' order by id) from " + table);
    for (int k = 0; k < 3; ++k) {
        const bool kept = Rows("select count(*) from " + table + " where id = " + std::to_string(ids[k]) +
                               " and \"V\" is not null") == "1";
        if (kept) {
            EXPECT_EQ(Stored(ids[k]), Hex(values[k])) << "row " << ids[k] << " of " << stored;
        }
        EXPECT_EQ(ObjectsHolding(values[k]), kept ? "1" : "0")
            << "row " << ids[k] << " of " << stored << ": an object without its row, or a row without its object";
    }
    XALHandleFree(ins, XAL_HTYPE_STMT);
    for (XALLobLocator *l : locs) XALLobFreeTemporary(svc, err, l);
}

// Each write-back of an id column stores the value in a new object: the
// one the previous write-back made is removed once the row names the next,
// in the same transaction; the row's original object (which other rows may
// name) stays.
TEST_P(XalLobObject, ARepeatedWriteLeavesNoObjectOfItsOwnBehind) {
    MakeTable({"original"});
    const std::string original = Rows("select \"V\" from " + table);
    // One length: each write covers the whole value before it.
    const std::string first = "one of " + table, second = "two of " + table, third = "six of " + table;
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    ASSERT_EQ(XALTransStart(svc, err, 60, 0), 0) << Error();
    XALStmt *st = FetchForUpdate(one);
    ASSERT_EQ(Write(loc, first), 0) << Error();
    ASSERT_EQ(Write(loc, second), 0) << Error();
    ASSERT_EQ(XALTransCommit(svc, err, 0), 0) << Error();
    EXPECT_EQ(ObjectsHolding(first), "0") << "the first write-back's object is removed";
    EXPECT_EQ(ObjectsHolding(second), "1");
    // Autocommit: the write runs in a transaction of its own.
    ASSERT_EQ(Write(loc, third), 0) << Error();
    EXPECT_EQ(ObjectsHolding(second), "0");
    EXPECT_EQ(Stored(1), Hex(third));
    EXPECT_EQ(Rows("select count(*) from pg_largeobject_metadata where oid = " + original), "1")
        << "the row's original object stays";
    // A write that fails removes its own new object and keeps the last one.
    const ub4 last = loc->loid;
    Admin("update " + table + " set id = 1");  // a new row version
    EXPECT_EQ(Write(loc, "bad of " + table), XAL_ERROR);
    EXPECT_EQ(loc->loid, last);
    EXPECT_EQ(ObjectsHolding("bad of " + table), "0");
    EXPECT_EQ(ObjectsHolding(third), "1");
    Admin("select lo_unlink(" + original + ")");
    XALHandleFree(st, XAL_HTYPE_STMT);
}

// Locators of a FOR UPDATE fetch used on one thread while another frees
// their statement: comparisons, assignments, questions and writes that
// reach the statement from a locator. The release waits for a call that
// holds the statement and is refused to calls after it has begun, so no call
// reads the statement's memory, lock or row texts once freed (the sanitizer
// builds see that); each comparison answers as before or after the release.
class XalLobThread : public XalLob {};

TEST_P(XalLobThread, StatementFreedWhileAnotherThreadUsesItsLocators) {
    constexpr int kRows = 3;
    constexpr int kRounds = 12;
    MakeTable({"r1", "r2", "r3"});
    std::vector<XALLobLocator *> locs;
    for (int k = 0; k < kRows; ++k) locs.push_back(NewLocator());
    XALLobLocator *copy = NewLocator();
    XALError *err2 = nullptr;  // the second thread's own
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr), 0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        XALStmt *st = FetchForUpdate(locs);
        ASSERT_EQ(locs[0]->stmtp, st);
        std::atomic<bool> started{false}, freed{false};
        std::thread user([&] {
            for (int n = 0; !freed.load(); ++n) {
                XALLobLocator *l = locs[n % kRows];
                XALLobLocator *next = locs[(n + 1) % kRows];
                int flag = -1;
                EXPECT_EQ(XALLobIsEqual(env, l, next, &flag), XAL_SUCCESS);
                EXPECT_EQ(flag, 0) << "rows with values of their own";
                EXPECT_EQ(XALLobAssign(env, err2, l, &copy), XAL_SUCCESS) << XalFirstError(err2);
                flag = -1;
                EXPECT_EQ(XALLobIsEqual(env, l, copy, &flag), XAL_SUCCESS);
                EXPECT_EQ(flag, 1) << "a copy names its source's row, or neither names one";
                flag = -1;
                EXPECT_EQ(XALLobLocatorIsInit(env, err2, copy, &flag), XAL_SUCCESS);
                EXPECT_EQ(flag, 1);
                // Stored into the row, kept in memory (no statement), or
                // refused while the statement goes: never a crash.
                const std::string mine = "w" + std::to_string(round) + "." + std::to_string(n % kRows + 1);
                ub4 amt = static_cast<ub4>(mine.size());
                const sword rc = XALLobWrite(svc, err2, l, &amt, 1, const_cast<char *>(mine.data()), amt,
                                             XAL_ONE_PIECE, nullptr, nullptr, 0, 0);
                EXPECT_TRUE(rc == XAL_SUCCESS || rc == XAL_ERROR) << rc;
                started = true;
            }
        });
        while (!started.load()) std::this_thread::yield();
        EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), XAL_SUCCESS);
        freed = true;
        user.join();
        for (XALLobLocator *l : locs) {
            EXPECT_EQ(l->stmtp, nullptr);
            EXPECT_EQ(l->column_name, nullptr);
        }
        EXPECT_EQ(copy->stmtp, nullptr);
    }
    XALHandleFree(err2, XAL_HTYPE_ERROR);
}

// A copy assigned from a locator while another thread frees the locator's
// statement (the release has begun but not yet reached the locators) shares
// the lost row: a write through the copy fails, as one through the source
// does, rather than succeed with the value kept in memory only.
TEST_P(XalLobThread, ACopyAssignedWhileItsStatementIsFreedLosesTheRowToo) {
    MakeTable({"kept"});
    XALLobLocator *loc = NewLocator();
    std::vector<XALLobLocator *> one{loc};
    XALStmt *st = FetchForUpdate(one);
    // A call of this thread holds the statement: the release claims it and
    // waits for the hold before it reaches the locators.
    ASSERT_TRUE(XALTakeHold(st, XAL_HTYPE_STMT));
    std::thread freer([&] { EXPECT_EQ(XALHandleFree(st, XAL_HTYPE_STMT), XAL_SUCCESS); });
    for (;;) {  // until the release has claimed the statement
        if (!XALTakeHold(st, XAL_HTYPE_STMT)) break;
        XALDropHold(st);
        std::this_thread::yield();
    }
    XALLobLocator *copy = NewLocator();
    EXPECT_EQ(XALLobAssign(env, err, loc, &copy), 0) << Error();
    XALDropHold(st);
    freer.join();
    for (XALLobLocator *l : {loc, copy}) {
        sb4 code = 0;
        EXPECT_EQ(Write(l, "lost"), XAL_ERROR) << (l == loc ? "source" : "copy");
        EXPECT_EQ(Error(&code),
                  "the LOB's row is no longer known: the statement that fetched it was freed or prepared again");
        EXPECT_EQ(code, 24801);
    }
    EXPECT_EQ(Stored(1), Hex("kept"));
}

// Runs the calls on threads of their own and waits for all of them. Calls
// that wait for each other's locks never return: the test then fails and
// the process ends at once, as nothing can undo those threads' locks.
void RunRacing(const std::vector<std::function<void()>> &calls) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        size_t done = 0;
    };
    auto shared = std::make_shared<Shared>();
    for (const auto &call : calls) {
        std::thread([shared, call] {
            call();
            std::lock_guard<std::mutex> lock(shared->m);
            ++shared->done;
            shared->cv.notify_all();
        }).detach();
    }
    std::unique_lock<std::mutex> lock(shared->m);
    // Generous: the calls take well under a second when they do not deadlock.
    if (!shared->cv.wait_for(lock, std::chrono::minutes(2), [&] { return shared->done == calls.size(); })) {
        ADD_FAILURE() << "the racing calls did not return: deadlock";
        fflush(stdout);
        std::_Exit(1);
    }
}

// Two statements of one session fetch FOR UPDATE rows into locators the
// other statement filled last (each unlinks them from the other's list), or
// one such fetch runs while another thread compares a locator of each
// statement. Neither call may wait for the other's statement lock while
// holding its own; afterwards each locator is listed by the statement that
// filled it, once.
TEST_P(XalLobThread, FetchesIntoEachOthersLocatorsAndComparesNeverDeadlock) {
    constexpr int kRows = 16;
    constexpr int kRounds = 12;
    struct Race {
        const char *name;
        bool compare;  // the second thread compares rather than fetches
    };
    const Race races[] = {{"fetch against fetch", false}, {"fetch against compare", true}};
    std::vector<std::string> values;
    for (int k = 0; k < kRows; ++k) values.push_back("row " + std::to_string(k + 1));
    MakeTable(values);
    const std::string sql = "select \"V\" from " + table + " order by id for update";
    XALStmt *one = Prepared(sql), *two = Prepared(sql);
    // The comparison locks the lower address first: the fetch that races it
    // runs on the higher one into locators of the lower.
    XALStmt *low = std::less<XALStmt *>()(one, two) ? one : two;
    XALStmt *high = low == one ? two : one;
    std::vector<XALLobLocator *> arrLow(kRows), arrHigh(kRows), x, y;
    for (int k = 0; k < kRows; ++k) {
        x.push_back(NewLocator());
        y.push_back(NewLocator());
    }
    XALLobLocator *w = NewLocator();
    arrLow = x;
    arrHigh = y;
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(low, &d, err, 1, arrLow.data(), sizeof(XALLobLocator *), Col().dty, nullptr, nullptr,
                             nullptr, XAL_DEFAULT),
              0)
        << Error();
    ASSERT_EQ(XALDefineByPos(high, &d, err, 1, arrHigh.data(), sizeof(XALLobLocator *), Col().dty, nullptr,
                             nullptr, nullptr, XAL_DEFAULT),
              0)
        << Error();
    XALError *err2 = nullptr;  // the second thread's own
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr), 0);
    auto fetch = [&](XALStmt *st, XALError *e) {
        EXPECT_EQ(XALStmtExecute(svc, st, e, kRows, 0, nullptr, nullptr, 0), XAL_SUCCESS) << XalFirstError(e);
    };
    for (const Race &race : races) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(race.name) + ", round " + std::to_string(round));
            // x filled by the lower statement, y by the higher, w a copy of x's first.
            arrLow = x;
            fetch(low, err);
            arrHigh = y;
            fetch(high, err);
            ASSERT_EQ(XALLobAssign(env, err, x[0], &w), XAL_SUCCESS) << Error();
            ASSERT_EQ(x[0]->stmtp, low);
            ASSERT_EQ(y[0]->stmtp, high);
            arrHigh = x;
            arrLow = y;
            std::atomic<bool> fetched{false};
            RunRacing({[&] {
                           fetch(high, err);
                           fetched = true;
                       },
                       [&] {
                           if (!race.compare) return fetch(low, err2);
                           while (!fetched.load()) {
                               int flag = -1;
                               EXPECT_EQ(XALLobIsEqual(env, y[0], w, &flag), XAL_SUCCESS);
                               EXPECT_EQ(flag, 1) << "the same row's value through either statement";
                           }
                       }});
            for (int k = 0; k < kRows; ++k) {
                EXPECT_EQ(Value(x[k]), values[k]);
                EXPECT_EQ(x[k]->stmtp, high) << "row " << k + 1;
                EXPECT_EQ(y[k]->stmtp, race.compare ? high : low) << "row " << k + 1;
            }
            EXPECT_EQ(w->stmtp, low);
            // x and y (fetched by it before the race) on the higher; the copy,
            // and y after a racing fetch, on the lower.
            EXPECT_EQ(high->lobLocatorPtrList.count, race.compare ? 2 * kRows : kRows);
            EXPECT_EQ(low->lobLocatorPtrList.count, race.compare ? 1 : kRows + 1);
        }
    }
    XALHandleFree(one, XAL_HTYPE_STMT);
    XALHandleFree(two, XAL_HTYPE_STMT);
    for (XALLobLocator *l : x) EXPECT_EQ(l->stmtp, nullptr);
    EXPECT_EQ(w->stmtp, nullptr);
    XALHandleFree(err2, XAL_HTYPE_ERROR);
}

// A FOR UPDATE statement's locators taken over by another statement's
// fetch on a thread of its own (the fetch unlinks them from the list of the
// statement that filled them, under the link lock alone), while a third
// thread executes the first statement with the contexts of two other
// sessions in turn (asking for no rows, so that nothing of it runs).
// Whether locators still tie the statement to its session is read under
// that lock: it is refused for the rows it holds there until the other
// statement has taken them, and follows the context after that.
TEST_P(XalLobThread, LocatorsTakenOverWhileAnotherThreadExecutesTheirStatementElsewhere) {
    constexpr int kRows = 3;
    constexpr int kRounds = 15;
    MakeTable({"r1", "r2", "r3"});
    std::vector<XALLobLocator *> locs;
    for (int k = 0; k < kRows; ++k) locs.push_back(NewLocator());
    XALSvcCtx *takerCtx = Logon(), *other = Logon();
    ASSERT_TRUE(takerCtx && other);
    const std::string sql = "select \"V\" from " + table + " order by id for update";
    XALStmt *taker = Prepared(sql, takerCtx), *moving = Prepared(sql);
    for (XALStmt *st : {taker, moving}) {
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, 1, locs.data(), sizeof(XALLobLocator *), Col().dty, nullptr, nullptr,
                                 nullptr, XAL_DEFAULT),
                  0)
            << Error();
    }
    XALError *errs[2] = {nullptr, nullptr};  // the threads' own
    for (XALError *&e : errs)
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&e), XAL_HTYPE_ERROR, 0, nullptr), 0);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Back on this session, whichever the last round left it on.
        ASSERT_EQ(XALStmtExecute(svc, moving, err, kRows, 0, nullptr, nullptr, 0), 0) << Error();
        ASSERT_EQ(moving->lobLocatorPtrList.count, kRows);
        std::atomic<bool> taken{false};
        std::string takerFailed;
        std::vector<std::string> refusals;
        RunRacing({[&] {
                       if (XALStmtExecute(takerCtx, taker, errs[0], kRows, 0, nullptr, nullptr, 0) != 0)
                           takerFailed = XalFirstError(errs[0]);
                       taken = true;
                   },
                   [&] {
                       for (int n = 0; !taken.load() || n < 2; ++n) {
                           EXPECT_EQ(XALStmtExecute(n % 2 ? svc : other, moving, errs[1], 0, 1, nullptr, nullptr, 0),
                                     XAL_ERROR);
                           refusals.push_back(XalFirstError(errs[1]));
                       }
                   }});
        EXPECT_EQ(takerFailed, "");
        for (const std::string &why : refusals)
            EXPECT_TRUE(why.find("belongs to another session") != std::string::npos ||
                        why.find("rowoff (1) is greater than iters (0)") != std::string::npos)
                << why;
        EXPECT_EQ(moving->lobLocatorPtrList.count, 0);
    }
    for (XALError *e : errs) XALHandleFree(e, XAL_HTYPE_ERROR);
    XALHandleFree(taker, XAL_HTYPE_STMT);
    XALHandleFree(moving, XAL_HTYPE_STMT);
    for (XALSvcCtx *s : {takerCtx, other}) {
        XALLogoff(s, err);
        XALHandleFree(s, XAL_HTYPE_SVCCTX);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, XalLobThread,
                         ::testing::Values(Case{Road::Direct, kTextClob}, Case{Road::FrontV8R6, kIdBlob}), CaseName);

std::vector<Case> ObjectCases() {
    std::vector<Case> out;
    for (Road r : {Road::FrontV8R6, Road::FrontV61})
        for (const Column &c : {kIdClob, kIdBlob}) out.push_back({r, c});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Roads, XalLobObject, ::testing::ValuesIn(ObjectCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Roads, XalLobObjectCut, ::testing::Values(Case{Road::FrontV8R6, kIdClob}), CaseName);

}  // namespace
