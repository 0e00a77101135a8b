// The version-7 calls of the OCI flavour against the test server through the
// front: the library is loaded as an application loads it, and the logon and
// cursor data areas are the application's own memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "connect_support.h"
#include "ociodb.h"
#include "statement_text_support.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

std::string OciodbPath() {
#ifdef OMBRIX_OCIODB_PATH
    return OMBRIX_OCIODB_PATH;
#else
    return getenv_or("OMBRIX_TEST_BINARY_DIR", ".") + "/libociodb.so";
#endif
}

// The 13 calls, looked up in the loaded library.
struct V7 {
    decltype(&orlon) rlon;
    decltype(&ologof) logof;
    decltype(&oopen) open;
    decltype(&oclose) close;
    decltype(&oparse) parse;
    decltype(&oexec) exec;
    decltype(&ofetch) fetch;
    decltype(&odefin) defin;
    decltype(&obndrv) bndrv;
    decltype(&odescr) descr;
    decltype(&ocom) com;
    decltype(&oerhms) erhms;
    decltype(&opinit) pinit;
};

text *T(const char *s) { return reinterpret_cast<text *>(const_cast<char *>(s)); }
text *T(std::string &s) { return reinterpret_cast<text *>(s.data()); }

constexpr sword kFailed = 65535;
constexpr sword kNotOpen = 65534;
constexpr sword kNoData = 100;

class OciLegacyServerTest : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        if (!loaded_) return;
        port_ = SharedFrontPort();
        // The library reads its log settings when it is loaded; the service
        // file also names the database a user text without '@' goes to.
        conf_ = std::make_unique<TempDir>("ombrix-oci-v7");
        std::ofstream(conf_->file("sys_service.conf"))
            << "XALLog=" << conf_->file("trace.log") << "\nXALLogLevel=debug2\n"
            << "[OmbrixDB]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << port_ << "\n";
        setenv("OMBRIX_CONFDIR", conf_->path().c_str(), 1);
        lib_ = dlopen(OciodbPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        auto sym = [](const char *name) { return dlsym(lib_, name); };
        v7_ = {reinterpret_cast<decltype(&orlon)>(sym("orlon")),   reinterpret_cast<decltype(&ologof)>(sym("ologof")),
               reinterpret_cast<decltype(&oopen)>(sym("oopen")),   reinterpret_cast<decltype(&oclose)>(sym("oclose")),
               reinterpret_cast<decltype(&oparse)>(sym("oparse")), reinterpret_cast<decltype(&oexec)>(sym("oexec")),
               reinterpret_cast<decltype(&ofetch)>(sym("ofetch")), reinterpret_cast<decltype(&odefin)>(sym("odefin")),
               reinterpret_cast<decltype(&obndrv)>(sym("obndrv")), reinterpret_cast<decltype(&odescr)>(sym("odescr")),
               reinterpret_cast<decltype(&ocom)>(sym("ocom")),     reinterpret_cast<decltype(&oerhms)>(sym("oerhms")),
               reinterpret_cast<decltype(&opinit)>(sym("opinit"))};
    }
    static void TearDownTestSuite() {
        unsetenv("OMBRIX_CONFDIR");
        // The library stays loaded: its log goes on into the folder until
        // the process ends, so the folder stays too.
    }

    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_NE(port_, 0) << "the front is not running";
        ASSERT_NE(lib_, nullptr) << dlerror();
        const V7 &f = v7_;
        ASSERT_TRUE(f.rlon && f.logof && f.open && f.close && f.parse && f.exec && f.fetch && f.defin &&
                    f.bndrv && f.descr && f.com && f.erhms && f.pinit);
        memset(&lda, 0, sizeof lda);
        memset(&cda, 0, sizeof cda);
        table = "v7_" + std::to_string(getpid());
    }
    void TearDown() override {
        if (cda.rcsp) v7_.close(&cda);
        if (lda.rcsp) {
            Cda_Def drop{};
            if (lda.rcsp->svchp && v7_.open(&drop, &lda, nullptr, -1, -1, nullptr, -1) == 0) {
                std::string sql = "drop table if exists " + table;
                if (v7_.parse(&drop, T(sql), -1, 0, 0) == 0) v7_.exec(&drop);
                v7_.close(&drop);
            }
            v7_.logof(&lda);
        }
    }

    std::string UserAtFront() const { return env_.user_md5 + "@" + Identifier(); }
    std::string Identifier() const { return "127.0.0.1:" + std::to_string(port_) + "/" + env_.db; }
    sword Logon(const std::string &uid, const std::string &password) {
        std::string u = uid, p = password;
        return v7_.rlon(&lda, nullptr, T(u), -1, T(p), -1, 0);
    }
    // Parses and executes sql on the open cursor; the first failing result.
    sword Run(const std::string &sql) {
        std::string s = sql;
        sword rc = v7_.parse(&cda, T(s), static_cast<sb4>(s.size()), 0, 0);
        return rc ? rc : v7_.exec(&cda);
    }
    std::string ErrorText(sword bufsiz = 512) {
        std::vector<char> buf(static_cast<size_t>(bufsiz) + 1, '#');
        v7_.erhms(&lda, static_cast<sb2>(lda.rc), reinterpret_cast<text *>(buf.data()), bufsiz);
        return std::string(buf.data());
    }
    static std::string Log() { return read_file(conf_->file("trace.log")); }

    static inline void *lib_ = nullptr;
    static inline V7 v7_{};
    static inline int port_ = 0;
    static inline std::unique_ptr<TempDir> conf_;
    Lda_Def lda;
    Cda_Def cda;
    std::string table;
};

TEST_F(OciLegacyServerTest, LogonParseBindExecuteFetchDescribeAndCommit) {
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_NE(lda.rcsp, nullptr);
    EXPECT_NE(lda.rcsp->envhp, nullptr);
    EXPECT_NE(lda.rcsp->errhp, nullptr);
    EXPECT_NE(lda.rcsp->svchp, nullptr);
    EXPECT_EQ(lda.rcsp->stmtp, nullptr);

    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    ASSERT_NE(cda.rcsp, nullptr);
    EXPECT_NE(cda.rcsp, lda.rcsp);
    EXPECT_EQ(cda.rcsp->envhp, lda.rcsp->envhp);
    EXPECT_EQ(cda.rcsp->errhp, lda.rcsp->errhp);
    EXPECT_EQ(cda.rcsp->svchp, lda.rcsp->svchp);
    EXPECT_NE(cda.rcsp->stmtp, nullptr);

    ASSERT_EQ(Run("create table " + table + " (id integer not null, name varchar(20))"), 0) << ErrorText();
    // Rows inserted through binds by name, the same buffers rebound each time.
    std::string insert = "insert into " + table + " values (:id, :name)";
    ASSERT_EQ(f.parse(&cda, T(insert), -1, 0, 0), 0) << ErrorText();
    const char *names[] = {"one", "two", nullptr};
    for (sb4 i = 0; i < 3; i++) {
        sb4 id = i + 1;
        char name[20] = "";
        sb2 ind = names[i] ? 0 : -1;
        if (names[i]) strcpy(name, names[i]);
        ASSERT_EQ(f.bndrv(&cda, T(":id"), -1, reinterpret_cast<ub1 *>(&id), sizeof id, SQLT_INT, -1, nullptr,
                          nullptr, -1, -1),
                  0)
            << ErrorText();
        ASSERT_EQ(f.bndrv(&cda, T(":name"), 5, reinterpret_cast<ub1 *>(name), sizeof name, SQLT_STR, -1, &ind,
                          nullptr, -1, -1),
                  0)
            << ErrorText();
        ASSERT_EQ(f.exec(&cda), 0) << ErrorText();
    }
    EXPECT_EQ(f.com(&lda), 0) << ErrorText();
    EXPECT_EQ(lda.rc, 0);

    std::string select = "select id, name from " + table + " order by id";
    ASSERT_EQ(f.parse(&cda, T(select), static_cast<sb4>(select.size()), 0, 0), 0) << ErrorText();
    sb4 id = 0;
    char name[20];
    sb2 idInd = 0, nameInd = 0;
    ub2 nameLen = 0, nameCode = 0;
    ASSERT_EQ(f.defin(&cda, 1, reinterpret_cast<ub1 *>(&id), sizeof id, SQLT_INT, -1, &idInd, nullptr, -1, -1,
                      nullptr, nullptr),
              0)
        << ErrorText();
    ASSERT_EQ(f.defin(&cda, 2, reinterpret_cast<ub1 *>(name), sizeof name, SQLT_STR, -1, &nameInd, nullptr, -1, -1,
                      &nameLen, &nameCode),
              0)
        << ErrorText();
    ASSERT_EQ(f.exec(&cda), 0) << ErrorText();

    // The description of the query's columns.
    sb4 dbsize = -1, cbufl = 16, dsize = -1;
    sb2 dbtype = -1, prec = -1, scale = -1, nullok = -1;
    sb1 cbuf[16];
    memset(cbuf, '#', sizeof cbuf);
    ASSERT_EQ(f.descr(&cda, 2, &dbsize, &dbtype, cbuf, &cbufl, &dsize, &prec, &scale, &nullok), 0) << ErrorText();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cbuf), 4), "name");
    EXPECT_EQ(cbufl, 4);
    EXPECT_EQ(dbtype, SQLT_CHR);
    EXPECT_GE(dbsize, 20);  // bytes of the column's characters
    EXPECT_EQ(dsize, dbsize);
    const std::string described = std::to_string(dbsize) + ",1,name,4," + std::to_string(dsize) + ",";
    EXPECT_EQ(nullok, 1);
    cbufl = 16;
    ASSERT_EQ(f.descr(&cda, 1, &dbsize, &dbtype, cbuf, &cbufl, nullptr, nullptr, nullptr, &nullok), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cbuf), 2), "id");
    EXPECT_EQ(dbtype, SQLT_NUM);
    // Past the last column: the call's failure, in rc too.
    EXPECT_EQ(f.descr(&cda, 3, &dbsize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kFailed);
    EXPECT_EQ(cda.rc, kFailed);

    std::vector<std::string> rows;
    sword rc;
    while ((rc = f.fetch(&cda)) == 0)
        rows.push_back(std::to_string(id) + "=" + (nameInd == -1 ? std::string("NULL") : std::string(name)));
    EXPECT_EQ(rc, kNoData);
    EXPECT_EQ(cda.rc, kNoData);
    EXPECT_EQ(rows, (std::vector<std::string>{"1=one", "2=two", "3=NULL"}));

    EXPECT_EQ(f.close(&cda), 0);
    EXPECT_EQ(cda.rcsp, nullptr);
    EXPECT_EQ(cda.rc, 0);

    // Committed: another session sees the rows.
    Lda_Def other{};
    Cda_Def cur{};
    std::string uid = UserAtFront(), pwd = env_.password_md5;
    ASSERT_EQ(f.rlon(&other, nullptr, T(uid), static_cast<sword>(uid.size()), T(pwd), static_cast<sword>(pwd.size()), 0),
              0);
    ASSERT_EQ(f.open(&cur, &other, nullptr, -1, -1, nullptr, -1), 0);
    std::string count = "select count(*) from " + table;
    sb4 n = 0;
    ASSERT_EQ(f.parse(&cur, T(count), -1, 0, 0), 0);
    ASSERT_EQ(f.defin(&cur, 1, reinterpret_cast<ub1 *>(&n), sizeof n, SQLT_INT, -1, nullptr, nullptr, -1, -1, nullptr,
                      nullptr),
              0);
    ASSERT_EQ(f.exec(&cur), 0);
    ASSERT_EQ(f.fetch(&cur), 0);
    EXPECT_EQ(n, 3);
    std::string drop = "drop table " + table;
    EXPECT_EQ(f.parse(&cur, T(drop), -1, 0, 0), 0);
    EXPECT_EQ(f.exec(&cur), 0);
    EXPECT_EQ(f.com(&other), 0);
    EXPECT_EQ(f.close(&cur), 0);
    EXPECT_EQ(f.logof(&other), 0);
    EXPECT_EQ(other.rcsp, nullptr);

    EXPECT_EQ(f.logof(&lda), 0);
    EXPECT_EQ(lda.rcsp, nullptr);
    EXPECT_EQ(lda.rc, 0);

    const std::string log = Log();
    for (const char *call : {"orlon", "oopen", "oparse", "obndrv", "oexec", "odefin", "odescr", "ofetch", "ocom",
                             "oclose", "ologof"}) {
        EXPECT_NE(log.find(std::string(call) + ": entering...\n"), std::string::npos) << call;
        EXPECT_NE(log.find(std::string(call) + ": returning "), std::string::npos) << call;
    }
    EXPECT_NE(log.find("odescr:  " + described), std::string::npos);
    EXPECT_EQ(log.find(env_.password_md5), std::string::npos) << "the password reached the log";
}

TEST_F(OciLegacyServerTest, UserWithoutAtLogsOnToTheDatabaseNamedOmbrixDB) {
    // The service file's [OmbrixDB] section leads to the front.
    ASSERT_EQ(Logon(env_.user_md5, env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(v7_.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    std::string sql = "select current_user";
    char user[64] = "";
    ASSERT_EQ(v7_.parse(&cda, T(sql), -1, 0, 0), 0);
    ASSERT_EQ(v7_.defin(&cda, 1, reinterpret_cast<ub1 *>(user), sizeof user, SQLT_STR, -1, nullptr, nullptr, -1, -1,
                        nullptr, nullptr),
              0);
    ASSERT_EQ(v7_.exec(&cda), 0);
    ASSERT_EQ(v7_.fetch(&cda), 0) << ErrorText();
    EXPECT_EQ(std::string(user), env_.user_md5);
    const std::string log = Log();
    EXPECT_NE(log.find("dbname=\"OmbrixDB\""), std::string::npos);
    EXPECT_EQ(log.find(env_.password_md5), std::string::npos) << "the password reached the log";
}

TEST_F(OciLegacyServerTest, FailingCallsLeave65535InRcAndTheirTextForOerhms) {
    const V7 &f = v7_;
    // A wrong password: the logon fails, the environment and error handle
    // stay for the next try.
    ASSERT_EQ(Logon(UserAtFront(), "not the password"), kFailed);
    EXPECT_EQ(lda.rc, kFailed);
    ASSERT_NE(lda.rcsp, nullptr);
    XALEnv *env = lda.rcsp->envhp;
    EXPECT_NE(env, nullptr);
    EXPECT_EQ(lda.rcsp->svchp, nullptr);
    EXPECT_FALSE(ErrorText().empty());
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    EXPECT_EQ(lda.rcsp->envhp, env);
    // Logged on already: refused, the session kept.
    EXPECT_EQ(Logon(UserAtFront(), env_.password_md5), kFailed);
    EXPECT_NE(lda.rcsp->svchp, nullptr);

    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    EXPECT_EQ(Run("select * from v7_no_such_table"), kFailed);
    EXPECT_EQ(cda.rc, kFailed);
    EXPECT_NE(ErrorText().find("v7_no_such_table"), std::string::npos) << ErrorText();
    EXPECT_EQ(lda.rc, 0);  // oerhms's own result
    // The text is cut to the buffer, and a buffer of one byte gets "" only.
    EXPECT_EQ(ErrorText(8).size(), 7u);
    EXPECT_EQ(ErrorText(1), "");
    char untouched[4] = "abc";
    f.erhms(&lda, 0, reinterpret_cast<text *>(untouched), 0);
    EXPECT_STREQ(untouched, "abc");
    f.erhms(&lda, 0, reinterpret_cast<text *>(untouched), -1);
    EXPECT_STREQ(untouched, "abc");
    f.erhms(&lda, 0, nullptr, 100);

    // The cursor works on after its failure.
    sb4 one = 0;
    std::string sql = "select 1";
    ASSERT_EQ(f.parse(&cda, T(sql), -1, 0, 0), 0) << ErrorText();
    ASSERT_EQ(f.defin(&cda, 1, reinterpret_cast<ub1 *>(&one), sizeof one, SQLT_INT, -1, nullptr, nullptr, -1, -1,
                      nullptr, nullptr),
              0);
    ASSERT_EQ(f.exec(&cda), 0) << ErrorText();
    EXPECT_EQ(f.fetch(&cda), 0);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(f.fetch(&cda), kNoData);
}

// A logon refused because the area is logged on already reports its own
// reason, not the failure of an earlier logon on the same area.
TEST_F(OciLegacyServerTest, ASecondLogonReportsWhyItWasRefused) {
    ASSERT_EQ(Logon(UserAtFront(), "not the password"), kFailed);
    ASSERT_NE(ErrorText().find("password authentication failed"), std::string::npos) << ErrorText();
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();

    EXPECT_EQ(Logon(UserAtFront(), env_.password_md5), kFailed);
    EXPECT_EQ(lda.rc, kFailed);
    const std::string why = ErrorText();
    EXPECT_EQ(why.find("password authentication failed"), std::string::npos) << why;
    EXPECT_NE(why.find("logged on already"), std::string::npos) << why;
    // The session it has goes on.
    ASSERT_EQ(v7_.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    EXPECT_EQ(Run("select 1"), 0) << ErrorText();
}

TEST_F(OciLegacyServerTest, AreasMissingOrNotOpenAreRefusedWithoutACall) {
    const V7 &f = v7_;
    EXPECT_EQ(f.rlon(nullptr, nullptr, T("u"), -1, T("p"), -1, 0), kNotOpen);
    EXPECT_EQ(f.logof(nullptr), kNotOpen);
    EXPECT_EQ(f.com(nullptr), kNotOpen);
    EXPECT_EQ(f.erhms(nullptr, 0, nullptr, 0), kNotOpen);
    EXPECT_EQ(f.open(nullptr, &lda, nullptr, -1, -1, nullptr, -1), kNotOpen);
    EXPECT_EQ(f.close(nullptr), kNotOpen);

    // A logon area never logged on, a cursor never opened.
    EXPECT_EQ(f.logof(&lda), kNotOpen);
    EXPECT_EQ(lda.rc, kNotOpen);
    EXPECT_EQ(f.com(&lda), kNotOpen);
    EXPECT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), kNotOpen);
    EXPECT_EQ(cda.rcsp, nullptr);
    EXPECT_EQ(f.open(&cda, nullptr, nullptr, -1, -1, nullptr, -1), kNotOpen);
    std::string sql = "select 1";
    EXPECT_EQ(f.parse(&cda, T(sql), -1, 0, 0), kNotOpen);
    EXPECT_EQ(f.exec(&cda), kNotOpen);
    EXPECT_EQ(f.fetch(&cda), kNotOpen);
    EXPECT_EQ(f.defin(&cda, 1, nullptr, 0, SQLT_INT, -1, nullptr, nullptr, -1, -1, nullptr, nullptr), kNotOpen);
    EXPECT_EQ(f.bndrv(&cda, T(":a"), -1, nullptr, 0, SQLT_INT, -1, nullptr, nullptr, -1, -1), kNotOpen);
    EXPECT_EQ(f.descr(&cda, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kNotOpen);
    EXPECT_EQ(f.close(&cda), kNotOpen);
    EXPECT_EQ(cda.rc, kNotOpen);

    // opinit works without an area and logs its entry at ERROR.
    EXPECT_EQ(f.pinit(0), 0);
    EXPECT_NE(Log().find("oociapi-opinit: entering...\n"), std::string::npos);
}

// Areas the application allocated without zeroing them (as C programs
// declare them on the stack), whatever bytes they hold: orlon and oopen
// initialise them and follow nothing they held; the other calls refuse an
// area that was never opened, without following its bytes either.
TEST_F(OciLegacyServerTest, AreasThatWereNeverZeroedAreOpenedAsNew) {
    const V7 &f = v7_;
    std::string uid = UserAtFront(), pwd = env_.password_md5, sql = "select 7";
    for (const int fill : {0xAB, 0xFF, 0x01}) {
        SCOPED_TRACE(fill);
        auto logon = std::make_unique<Lda_Def>();
        auto cursor = std::make_unique<Cda_Def>();
        Lda_Def *l = logon.get();
        Cda_Def *c = cursor.get();
        memset(l, fill, sizeof *l);
        memset(c, fill, sizeof *c);
        EXPECT_EQ(f.logof(l), kNotOpen);
        EXPECT_EQ(f.com(l), kNotOpen);
        EXPECT_EQ(f.erhms(l, 0, nullptr, 0), kNotOpen);
        EXPECT_EQ(f.open(c, l, nullptr, -1, -1, nullptr, -1), kNotOpen);
        EXPECT_EQ(f.parse(c, T(sql), -1, 0, 0), kNotOpen);
        EXPECT_EQ(f.exec(c), kNotOpen);
        EXPECT_EQ(f.fetch(c), kNotOpen);
        EXPECT_EQ(f.close(c), kNotOpen);

        memset(l, fill, sizeof *l);
        memset(c, fill, sizeof *c);
        ASSERT_EQ(f.rlon(l, nullptr, T(uid), -1, T(pwd), -1, 0), 0);
        EXPECT_EQ(l->rc, 0);
        ASSERT_NE(l->rcsp, nullptr);
        ASSERT_EQ(f.open(c, l, nullptr, -1, -1, nullptr, -1), 0);
        EXPECT_EQ(c->rc, 0);
        sb4 value = 0;
        ASSERT_EQ(f.parse(c, T(sql), -1, 0, 0), 0);
        ASSERT_EQ(f.defin(c, 1, reinterpret_cast<ub1 *>(&value), sizeof value, SQLT_INT, -1, nullptr, nullptr, -1,
                          -1, nullptr, nullptr),
                  0);
        ASSERT_EQ(f.exec(c), 0);
        EXPECT_EQ(f.fetch(c), 0);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(f.close(c), 0);
        EXPECT_EQ(c->rcsp, nullptr);
        // A logon area is not a cursor area, nor the reverse.
        EXPECT_EQ(f.exec(reinterpret_cast<Cda_Def *>(l)), kNotOpen);
        EXPECT_EQ(f.logof(l), 0);
        EXPECT_EQ(l->rcsp, nullptr);
    }
}

// A position or external type out of range is refused before any call of
// the interface, with a reason oerhms reads (not an earlier call's).
TEST_F(OciLegacyServerTest, ArgumentsOutOfRangeAreRefusedWithTheirReason) {
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    std::string sql = "select 1 from (select 1) t where 1 = :a";
    ASSERT_EQ(f.parse(&cda, T(sql), -1, 0, 0), 0) << ErrorText();
    sb4 value = 0;
    auto *buf = reinterpret_cast<ub1 *>(&value);
    struct Refusal {
        const char *name;
        std::function<sword()> call;
        const char *reason;
    };
    const Refusal refusals[] = {
        {"odefin position -1",
         [&] { return f.defin(&cda, -1, buf, 4, SQLT_INT, -1, nullptr, nullptr, -1, -1, nullptr, nullptr); },
         "variable not in select list: position -1"},
        {"odefin type 70000",
         [&] { return f.defin(&cda, 1, buf, 4, 70000, -1, nullptr, nullptr, -1, -1, nullptr, nullptr); },
         "The external type 70000 is no data type code"},
        {"obndrv type -1", [&] { return f.bndrv(&cda, T(":a"), -1, buf, 4, -1, -1, nullptr, nullptr, -1, -1); },
         "The external type -1 is no data type code"},
        {"odescr position -1",
         [&] { return f.descr(&cda, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         "variable not in select list: position -1"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        std::string bad = "select * from v7_no_such_table";
        ASSERT_EQ(f.parse(&cda, T(bad), -1, 0, 0), 0);
        ASSERT_EQ(f.exec(&cda), kFailed) << "an earlier call's error";
        EXPECT_EQ(r.call(), kFailed);
        EXPECT_EQ(cda.rc, kFailed);
        EXPECT_EQ(ErrorText(), r.reason);
    }
}

TEST_F(OciLegacyServerTest, UserTextsOfAnyLengthAreCopiedNotOverrun) {
    const V7 &f = v7_;
    // Not NUL-terminated: only uidl bytes are read. The user part is cut
    // off at '@' in the copy, never in the application's text.
    std::string uid = UserAtFront();
    std::vector<char> exact(uid.begin(), uid.end());
    std::string pwd = env_.password_md5;
    std::vector<char> exactPwd(pwd.begin(), pwd.end());
    ASSERT_EQ(f.rlon(&lda, nullptr, reinterpret_cast<text *>(exact.data()), static_cast<sword>(exact.size()),
                     reinterpret_cast<text *>(exactPwd.data()), static_cast<sword>(exactPwd.size()), 0),
              0)
        << ErrorText();
    EXPECT_EQ(std::string(exact.begin(), exact.end()), uid);
    EXPECT_EQ(f.logof(&lda), 0);

    // A length that counts the terminator ends the text at it.
    std::string terminated = uid + std::string(1, '\0');
    ASSERT_EQ(f.rlon(&lda, nullptr, T(terminated), static_cast<sword>(terminated.size()), T(pwd), -1, 0), 0)
        << ErrorText();
    EXPECT_EQ(f.logof(&lda), 0);

    // A user text far longer than any name: refused by the server, not overrun.
    std::string huge(1 << 20, 'u');
    huge += "@" + Identifier();
    std::vector<char> hugeNoNul(huge.begin(), huge.end());
    EXPECT_EQ(f.rlon(&lda, nullptr, reinterpret_cast<text *>(hugeNoNul.data()), static_cast<sword>(hugeNoNul.size()),
                     T(pwd), -1, 0),
              kFailed);
    EXPECT_FALSE(ErrorText().empty());
    // No user text at all.
    EXPECT_EQ(f.rlon(&lda, nullptr, nullptr, -1, T(pwd), -1, 0), kFailed);
    EXPECT_EQ(f.logof(&lda), 0);
    EXPECT_EQ(lda.rcsp, nullptr);
}

// A logon text whose NUL comes before the end of its length: no session
// for a user or password that the NUL would have cut short.
TEST_F(OciLegacyServerTest, LogonTextsHoldingANulBeforeTheirEndAreRefused) {
    const V7 &f = v7_;
    const std::string nul(1, '\0');
    std::string uid = UserAtFront(), pwd = env_.password_md5 + nul + "x";
    EXPECT_EQ(f.rlon(&lda, nullptr, T(uid), -1, T(pwd), static_cast<sword>(pwd.size()), 0), kFailed);
    EXPECT_NE(ErrorText().find("The password holds a NUL"), std::string::npos) << ErrorText();
    ASSERT_NE(lda.rcsp, nullptr);
    EXPECT_EQ(lda.rcsp->svchp, nullptr);
    // The database named after the NUL would be lost, not the logon.
    std::string user = env_.user_md5 + nul + "@" + Identifier();
    pwd = env_.password_md5;
    EXPECT_EQ(f.rlon(&lda, nullptr, T(user), static_cast<sword>(user.size()), T(pwd), -1, 0), kFailed);
    EXPECT_NE(ErrorText().find("The user text holds a NUL"), std::string::npos) << ErrorText();
    EXPECT_EQ(lda.rcsp->svchp, nullptr);
}

// A text whose NUL comes before the end of its length, given to a version-7
// call or to an OCI name: refused with its record, and nothing of it runs.
TEST_F(OciLegacyServerTest, TextsHoldingANulBeforeTheirEndAreRefused) {
    const V7 &f = v7_;
    const auto prepare = reinterpret_cast<decltype(&OCIStmtPrepare)>(dlsym(lib_, "OCIStmtPrepare"));
    const auto bind = reinterpret_cast<decltype(&OCIBindByName)>(dlsym(lib_, "OCIBindByName"));
    const auto describe = reinterpret_cast<decltype(&OCIDescribeAny)>(dlsym(lib_, "OCIDescribeAny"));
    const auto alloc = reinterpret_cast<decltype(&OCIHandleAlloc)>(dlsym(lib_, "OCIHandleAlloc"));
    const auto release = reinterpret_cast<decltype(&OCIHandleFree)>(dlsym(lib_, "OCIHandleFree"));
    ASSERT_TRUE(prepare && bind && describe && alloc && release);
    const std::string nul(1, '\0');
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    ASSERT_EQ(Run("create table " + table + " (k integer, v varchar(4))"), 0) << ErrorText();
    ASSERT_EQ(Run("insert into " + table + " values (1, 'a'), (1, 'b')"), 0) << ErrorText();
    ASSERT_EQ(f.com(&lda), 0) << ErrorText();
    XALHandle *h = cda.rcsp;
    void *dsc = nullptr;
    ASSERT_EQ(alloc(h->envhp, &dsc, OCI_HTYPE_DESCRIBE, 0, nullptr), 0);

    std::string remove = "delete from " + table + " where k = 1" + nul + " and v = 'a'";
    std::string name = ":v" + nul + "x", proc = "P" + nul + "X";
    char value[] = "a";
    const struct {
        const char *name;
        const char *what;
        std::function<sword()> call;
    } cases[] = {
        {"oparse", "statement text",
         [&] { return f.parse(&cda, T(remove), static_cast<sb4>(remove.size()), 0, 0); }},
        {"OCIStmtPrepare", "statement text",
         [&] { return prepare(h->stmtp, h->errhp, T(remove), static_cast<ub4>(remove.size()), 0, 0); }},
        {"obndrv", "placeholder name",
         [&] {
             std::string sql = "delete from " + table + " where v = :v";
             EXPECT_EQ(f.parse(&cda, T(sql), -1, 0, 0), 0) << ErrorText();
             return f.bndrv(&cda, T(name), static_cast<sword>(name.size()), reinterpret_cast<ub1 *>(value),
                            sizeof value, SQLT_STR, -1, nullptr, nullptr, -1, -1);
         }},
        {"OCIBindByName", "placeholder name",
         [&] {
             OCIBind *b = nullptr;
             return bind(h->stmtp, &b, h->errhp, T(name), static_cast<sb4>(name.size()), value, sizeof value,
                         SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, 0);
         }},
        {"OCIDescribeAny", "object name",
         [&] {
             return describe(h->svchp, h->errhp, T(proc), static_cast<ub4>(proc.size()), 0, 0, OCI_PTYPE_PROC,
                             static_cast<OCIDescribe *>(dsc));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const sword rc = c.call();
        EXPECT_TRUE(rc == kFailed || rc == OCI_ERROR) << rc;
        EXPECT_NE(ErrorText().find(std::string("The ") + c.what + " holds a NUL"), std::string::npos) << ErrorText();
        // A refused statement text leaves nothing to execute.
        if (strcmp(c.what, "statement text") == 0) {
            EXPECT_EQ(f.exec(&cda), kFailed);
        }
    }
    EXPECT_EQ(release(dsc, OCI_HTYPE_DESCRIBE), 0);
    std::string count = "select count(*) from " + table;
    sb4 n = 0;
    ASSERT_EQ(f.parse(&cda, T(count), -1, 0, 0), 0) << ErrorText();
    ASSERT_EQ(f.defin(&cda, 1, reinterpret_cast<ub1 *>(&n), sizeof n, SQLT_INT, -1, nullptr, nullptr, -1, -1, nullptr,
                      nullptr),
              0);
    ASSERT_EQ(f.exec(&cda), 0) << ErrorText();
    ASSERT_EQ(f.fetch(&cda), 0) << ErrorText();
    EXPECT_EQ(n, 2);
}

TEST_F(OciLegacyServerTest, ACursorLeftOpenAtLogoffIsRefusedAndStillClosed) {
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    ASSERT_EQ(Run("select 1"), 0) << ErrorText();
    ASSERT_EQ(f.logof(&lda), 0);
    EXPECT_EQ(lda.rcsp, nullptr);
    // The cursor's session went with its logon area: refused, and the
    // cursor's own statement and handle set are still freed by oclose.
    EXPECT_EQ(f.fetch(&cda), kNotOpen);
    EXPECT_EQ(f.exec(&cda), kNotOpen);
    const sword closed = f.close(&cda);
    EXPECT_TRUE(closed == 0 || closed == kNotOpen) << closed;
    EXPECT_EQ(cda.rcsp, nullptr);
}

TEST_F(OciLegacyServerTest, DescribeCopiesTheNameIntoItsBufferOnly) {
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    ASSERT_EQ(Run("select 1 as a_rather_long_column_name"), 0) << ErrorText();
    sb1 small[8];
    memset(small, '#', sizeof small);
    sb4 len = 4;
    ASSERT_EQ(f.descr(&cda, 1, nullptr, nullptr, small, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(small), 8), "a_ra####");
    EXPECT_EQ(len, 25);  // the name's own length
    // Without its length the buffer is left as it is.
    ASSERT_EQ(f.descr(&cda, 1, nullptr, nullptr, small, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(small), 8), "a_ra####");
    len = -5;
    ASSERT_EQ(f.descr(&cda, 1, nullptr, nullptr, small, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(small), 8), "a_ra####");
    EXPECT_EQ(f.descr(&cda, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kFailed);
    EXPECT_EQ(f.descr(&cda, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kFailed);
}

// Threads each with a cursor of its own on one logon area run statements,
// one that fails on a table named for the thread and one that reads the
// thread's number, while the main thread commits on the logon area. The
// calls meet on the area's one session (some are refused while another
// thread's statement runs there), but each cursor's failure is its own:
// oerhms on the cursor area reads no other thread's, while oerhms on the
// logon area still reads the last failure of any of its cursors.
TEST_F(OciLegacyServerTest, CursorsOnThreadsOfOneLogonAreaKeepTheirOwnErrors) {
    constexpr int kThreads = 4, kRounds = 25;
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    auto missing = [&](int t) { return table + "_missing_" + std::to_string(t); };
    std::atomic<int> working{kThreads};
    std::mutex lock;
    std::vector<std::string> failures;
    auto fail = [&](int t, const std::string &what) {
        std::lock_guard<std::mutex> g(lock);
        failures.push_back("thread " + std::to_string(t) + ": " + what);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            Cda_Def cur{};
            if (f.open(&cur, &lda, nullptr, -1, -1, nullptr, -1) != 0) {
                fail(t, "oopen");
                working--;
                return;
            }
            std::string bad = "select * from " + missing(t), good = "select " + std::to_string(t);
            sb4 got = -1;
            for (int r = 0; r < kRounds; r++) {
                if (f.parse(&cur, T(bad), -1, 0, 0) != 0 || f.exec(&cur) != kFailed) {
                    fail(t, "the failing statement did not fail");
                    break;
                }
                char buf[512] = "";
                f.erhms(&cur, static_cast<sb2>(cur.rc), reinterpret_cast<text *>(buf), sizeof buf);
                // The failure's own text comes first (the engine adds its
                // session's newest text after it).
                const std::string said = buf, why = said.substr(0, said.find(";\n"));
                for (int other = 0; other < kThreads; other++)
                    if (other != t && why.find(missing(other)) != std::string::npos) fail(t, "read " + said);
                if (why.empty()) fail(t, "no text for its failure");
                if (f.parse(&cur, T(good), -1, 0, 0) != 0 ||
                    f.defin(&cur, 1, reinterpret_cast<ub1 *>(&got), sizeof got, SQLT_INT, -1, nullptr, nullptr, -1,
                            -1, nullptr, nullptr) != 0) {
                    fail(t, "parse or define");
                    break;
                }
                // Refused while another thread's statement runs on the session.
                if (f.exec(&cur) == 0 && (f.fetch(&cur) != 0 || got != t)) fail(t, "read " + std::to_string(got));
            }
            if (f.close(&cur) != 0) fail(t, "oclose");
            working--;
        });
    }
    int commits = 0;
    while (working > 0 || commits == 0) {
        f.com(&lda);
        commits++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread &th : threads) th.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed; the first: " << failures.front();
    EXPECT_FALSE(ErrorText().empty());
}

TEST_F(OciLegacyServerTest, FetchingWithoutDefinesStepsThroughTheRowsAndEnds) {
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    // A loop reading until 100 must end: each fetch takes a row even when
    // nothing receives it.
    ASSERT_EQ(Run("select g from generate_series(1, 3) g"), 0) << ErrorText();
    std::vector<sword> got;
    for (int i = 0; i < 10 && (got.empty() || got.back() == 0); i++) got.push_back(f.fetch(&cda));
    EXPECT_EQ(got, (std::vector<sword>{0, 0, 0, kNoData}));
    EXPECT_EQ(cda.rc, kNoData);

    // A define made after rows went by receives the next row, not the first.
    ASSERT_EQ(Run("select g from generate_series(1, 3) g"), 0) << ErrorText();
    ASSERT_EQ(f.fetch(&cda), 0);
    sb4 value = 0;
    ASSERT_EQ(f.defin(&cda, 1, reinterpret_cast<ub1 *>(&value), sizeof value, SQLT_INT, -1, nullptr, nullptr, -1,
                      -1, nullptr, nullptr),
              0);
    ASSERT_EQ(f.fetch(&cda), 0);
    EXPECT_EQ(value, 2);
}

// The legacy calls go through the same defines and fetch: a value cut to a
// define without indicator comes cut and ofetch answers 1 (success with
// information) in its result and the area's rc; a timestamp define whose
// element is smaller than the pointer it holds is refused at odefin.
TEST_F(OciLegacyServerTest, ACutValueAndAPointerDefineTooSmallThroughTheLegacyCalls) {
    const V7 &f = v7_;
    ASSERT_EQ(Logon(UserAtFront(), env_.password_md5), 0) << ErrorText();
    ASSERT_EQ(f.open(&cda, &lda, nullptr, -1, -1, nullptr, -1), 0);
    ASSERT_EQ(Run("select 'abcdefghij', now()"), 0) << ErrorText();
    char text[5];
    memset(text, 0x55, sizeof text);
    ASSERT_EQ(f.defin(&cda, 1, reinterpret_cast<ub1 *>(text), sizeof text, SQLT_STR, -1, nullptr, nullptr, -1, -1,
                      nullptr, nullptr),
              0);
    auto element = std::make_unique<unsigned char[]>(4);
    memset(element.get(), 0x5A, 4);
    EXPECT_EQ(f.defin(&cda, 2, element.get(), 4, SQLT_TIMESTAMP, -1, nullptr, nullptr, -1, -1, nullptr, nullptr),
              kFailed);
    EXPECT_EQ(f.fetch(&cda), 1);
    EXPECT_EQ(cda.rc, 1);
    EXPECT_EQ(std::string(text, sizeof text), std::string("abcd\0", 5));
    EXPECT_EQ(f.fetch(&cda), kNoData);
}

}  // namespace
}  // namespace ombrix::test
