// The test server as the library's tests rely on it: logins and their
// authentication methods, the OmbrixDB-like catalog, and the server log.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "connection/connection.h"
#include "connection/extended.h"
#include "connection/options.h"
#include "connection/query.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "testenv.h"

namespace ombrix::test {
namespace {

// Checks a live test server in two ways: by running psql as a child process, and by opening
// connections with the library's own calls through the front. The base fixture loads the server's
// settings into env_ before each test, and every helper takes its host, port, roles and passwords
// from there. Each psql call is a session of its own, so a temporary table or a SET lasts for one
// call and must be used in the same SQL string. The front tests first write a profile file, then
// connect under the application name that file is called after, and keep that one connection for
// the whole test.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use
        // env_ without checking that it was loaded.
        ASSERT_TRUE(load_server_env(&env_, &error)) << error;
    }

    // Runs one statement through psql; host may be an address or a socket
    // folder. Output is psql's unaligned tuples-only text, trimmed.
    ProcessResult psql(const std::string& host, const std::string& user,
                       const std::string& password, const std::string& db,
                       const std::string& sql) const {
        ProcessOptions options;
        // The environment is pinned so that the settings of whoever runs the tests cannot change
        // an answer. With SSL disabled a hostssl rule cannot match, so TCP logins fall through to
        // the plain host rules, and the timeout keeps a dead server from hanging the run.
        options.env = {{"PGPASSWORD", password}, {"PGCONNECT_TIMEOUT", "10"},
                       {"PGSSLMODE", "disable"}, {"PGOPTIONS", std::nullopt},
                       {"PGSERVICE", std::nullopt}, {"PGPASSFILE", "/dev/null"}};
        // -X skips the user's psqlrc and -q drops command tags such as SET or CREATE TABLE, so a
        // string of several statements yields just the rows. One -c string goes to the server as
        // one request, so its statements share a session and an implicit transaction, and an error
        // stops the rest.
        ProcessResult r = run_process({env_.psql(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                       "-h", host, "-p", std::to_string(env_.port),
                                       "-U", user, "-d", db, "-c", sql},
                                      options);
        // The empty check must come first, as back() on an empty string is undefined. Trailing
        // spaces go too, so an expected text that ends in a blank could never match.
        while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' '))
            r.output.pop_back();
        return r;
    }

    std::string as_alice(const std::string& sql) const {
        ProcessResult r = psql(env_.host, env_.user_md5, env_.password_md5, env_.db, sql);
        // EXPECT is used because ASSERT needs a function that returns void. After a failure the
        // caller still gets whatever was printed, and its own comparison then fails as well.
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.output << r.error;
        return r.output;
    }

    // Same path as as_alice but with the superuser role, which is needed for what ordinary roles
    // may not read, such as pg_authid and pg_hba_file_rules.
    std::string as_superuser(const std::string& sql) const {
        ProcessResult r = psql(env_.host, env_.superuser, env_.superuser_password, env_.db, sql);
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.output << r.error;
        return r.output;
    }

    ServerEnv env_;
};

// --- Logins ---------------------------------------------------------------

struct LoginCase {
    const char* name;
    bool clear_text_user;   // BOB (password method) or ALICE (md5)
    bool over_socket;       // Unix socket or 127.0.0.1
    bool right_password;
};

// gtest finds this by argument type when it prints a parameter; without it a failure message would
// show the struct's raw bytes.
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class Login : public ServerFixture, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, AcceptsOnlyTheRightPassword) {
    const LoginCase& c = GetParam();
    const std::string& user = c.clear_text_user ? env_.user_clear : env_.user_md5;
    std::string password = c.clear_text_user ? env_.password_clear : env_.password_md5;
    // One added character is enough to make the password wrong, whatever it was. This is why
    // password is a copy while user is a reference to the setting.
    if (!c.right_password) password += "x";
    // psql takes a host that begins with a slash as the folder of a Unix socket, so the same
    // helper covers both transports.
    ProcessResult r = psql(c.over_socket ? env_.sockdir : env_.host, user, password, env_.db,
                           "select current_user");
    // Checked first so that a psql that could not be launched is not mistaken for a refused login,
    // since the wrong-password branch expects a failing exit code anyway.
    ASSERT_TRUE(r.started) << r.error;
    if (c.right_password) {
        EXPECT_TRUE(r.ok()) << r.output;
        EXPECT_EQ(r.output, user);
    } else {
        EXPECT_NE(r.exit_code, 0) << r.output;
        // The refusal is looked for in output, so psql's error text has to be gathered there.
        // Matching the server's message with the role name tells a rejected password from other
        // failures, such as a missing database.
        EXPECT_NE(r.output.find("password authentication failed for user \"" + user + "\""),
                  std::string::npos)
            << r.output;
    }
}

// The rows are the eight combinations of the three flags, in the order clear-text user, socket,
// right password. The case name ends the test's name, as in
// Server/Login.AcceptsOnlyTheRightPassword/Md5Tcp, so it must be unique and made of characters
// gtest allows there.
INSTANTIATE_TEST_SUITE_P(
    Server, Login,
    ::testing::Values(LoginCase{"Md5Tcp", false, false, true},
                      LoginCase{"Md5TcpWrongPassword", false, false, false},
                      LoginCase{"Md5Socket", false, true, true},
                      LoginCase{"Md5SocketWrongPassword", false, true, false},
                      LoginCase{"ClearTcp", true, false, true},
                      LoginCase{"ClearTcpWrongPassword", true, false, false},
                      LoginCase{"ClearSocket", true, true, true},
                      LoginCase{"ClearSocketWrongPassword", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerFixture, HbaGivesCertificatesToCarolClearTextToBobAndMd5ToTheRest) {
    EXPECT_EQ(as_superuser("select string_agg(type || ' ' || array_to_string(user_name, ',') || ' ' "
                           "|| coalesce(address, '-') || ' ' || auth_method, '|' order by line_number) "
                           "from pg_hba_file_rules"),
              "hostssl " + env_.vars["OMBRIX_TEST_USER_CERT"] + " 127.0.0.1 cert|"
              "local " + env_.user_clear + " - password|local all - md5|"
              "host " + env_.user_clear + " 127.0.0.1 password|host all 127.0.0.1 md5|"
              "host all 127.0.0.2 trust");
}

// The library answers an MD5 challenge with md5(md5(password + USER) + salt),
// so the stored hash must be salted with the upper-case role name.
TEST_F(ServerFixture, PasswordsAreStoredAsMd5OfPasswordAndRoleName) {
    for (const auto& [user, password] : {std::pair{env_.user_md5, env_.password_md5},
                                         std::pair{env_.user_clear, env_.password_clear}}) {
        // The comparison runs inside the server, which answers just t or f. The role name comes
        // after the password, as it is the salt, and a role without a password gives a null that
        // prints as nothing and fails too.
        EXPECT_EQ(as_superuser("select rolpassword = 'md5' || md5('" + password + user +
                               "') from pg_authid where rolname = '" + user + "'"),
                  "t")
            << user;
    }
}

TEST_F(ServerFixture, LibrarySocketNameReachesTheServer) {
    std::filesystem::path link = env_.ob_socket();
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << link;
    // read_symlink returns the target as it was written, not resolved, so the link must hold this
    // exact path. With port 5432 the last part is .s.PGSQL.5432, the name PostgreSQL gives its
    // socket.
    EXPECT_EQ(std::filesystem::read_symlink(link),
              std::filesystem::path(env_.sockdir) / (".s.PGSQL." + std::to_string(env_.port)));

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = link.string();
    // The path has to be strictly shorter than sun_path to leave room for the ending zero byte.
    // path.copy writes no terminator; the zero comes from the addr{} initialisation above.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    // A successful connect shows that a server listens behind the link; no login is attempted
    // here.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    ::close(fd);
}

// --- Session and catalog, as ALICE in the test database --------------------

struct SqlCase {
    const char* name;
    // May hold several statements separated by semicolons; setup statements print nothing, so the
    // last select gives the answer.
    const char* sql;
    // Compared with the whole trimmed output. A boolean column prints as t or f, but one joined
    // into a text prints as true or false, so both forms appear in the table.
    const char* expected;
};

void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.name; }

class Sql : public ServerFixture, public ::testing::WithParamInterface<SqlCase> {};

TEST_P(Sql, Answers) {
    EXPECT_EQ(as_alice(GetParam().sql), GetParam().expected);
}

// Some expected numbers follow from PostgreSQL's own encodings. In ProcArgumentsAll, 655366 is
// ((10 << 16) | 2) + 4, the modifier of numeric(10,2), and 24 is varchar(20) plus 4. The
// large-object rows use ids such as 3000000001 and 4294967295, which are above 2147483647, so an
// id handled as a signed 32-bit number would come back negative or be refused.
const SqlCase kSqlCases[] = {
    {"Database", "select current_database()", "TESTDB"},
    {"LogStatement", "show log_statement", "all"},
    {"PasswordEncryption", "show password_encryption", "md5"},
    {"SearchPath", "show search_path", "\"$user\", \"PUBLIC\""},
    {"DefaultSchema", "select current_schema()", "PUBLIC"},
    {"WhereInteger", "select 1 where 1 and 2", "1"},
    {"NotInRecovery", "select * from sys_is_in_recovery()", "f"},
    {"CatalogClass", "select count(*) > 100 from sys_catalog.sys_class", "t"},
    {"CatalogUpperCase", "select count(*) from SYS_CATALOG.SYS_CLASS where relname = 'PG_CLASS' "
     "and relnamespace = 'pg_catalog'::regnamespace", "1"},
    {"CatalogNamespaces",
     "select string_agg(nspname, ',' order by nspname) from SYS_CATALOG.SYS_NAMESPACE "
     "where oid in ('pg_catalog'::regnamespace, 'pg_toast'::regnamespace, "
     "'information_schema'::regnamespace, '\"PUBLIC\"'::regnamespace)",
     "INFORMATION_SCHEMA,PUBLIC,SYS_CATALOG,SYS_TOAST"},
    {"FoldsOnlyLowerCaseNames",
     "create temp table fold_probe (\"MixedCase\" int, lower_one int); "
     "select string_agg(attname, ',' order by attnum) from SYS_CATALOG.SYS_ATTRIBUTE "
     "where attrelid = 'fold_probe'::regclass and attnum > 0",
     "MixedCase,LOWER_ONE"},
    {"ClassVendorColumns",
     "select distinct relparttyp::text || relisencrypted::text from SYS_CATALOG.SYS_CLASS", "nn"},
    {"AttributeVendorColumns",
     "select distinct attseqoid || ' ' || attisencrypted from SYS_CATALOG.SYS_ATTRIBUTE "
     "where attrelid = 'pg_catalog.pg_class'::regclass", "0 false"},
    // An identity column names its sequence; a column commented ENCRYPTED is
    // encrypted.
    {"AttributeIdentityAndEncryption",
     "create temp table seq_probe (a int generated always as identity, b text, c int); "
     "comment on column seq_probe.b is 'ENCRYPTED'; "
     "select string_agg((attseqoid = pg_get_serial_sequence('seq_probe', 'a')::regclass)::text "
     "|| ' ' || attisencrypted, ',' order by attnum) from SYS_CATALOG.SYS_ATTRIBUTE "
     "where attrelid = 'seq_probe'::regclass and attnum > 0",
     "true false,false true,false false"},
    {"ProcVendorColumns",
     "select protype::text || ' ' || (prorettypedef = prorettype) || ' ' || proargtypmods::text || ' ' "
     "|| propkgoid from SYS_CATALOG.SYS_PROC where proname = 'LENGTH' and pronargs = 1 "
     "and proargtypes[0] = 'text'::regtype",
     "f true {-1} 0"},
    // The one package, PROC_PKG of PROC_CAT (procedure-parameter section):
    // from 7.0 its own namespace names its parent; before, its members carry
    // its id.
    {"NamespaceParent",
     "select string_agg(n.nspname || '<' || p.nspname, ',' order by n.nspname) from SYS_CATALOG.SYS_NAMESPACE n "
     "join SYS_CATALOG.SYS_NAMESPACE p on p.oid = n.nspparent",
     "PROC_PKG<PROC_CAT"},
    // The library also names the catalog without a schema, whatever the
    // search_path.
    {"WithoutSchema",
     "set search_path = \"PUBLIC\"; select (select count(*) >= 0 from SYS_NAMESPACE) "
     "and (select count(*) >= 0 from SYS_CLASS) and (select count(*) >= 0 from SYS_ATTRIBUTE) "
     "and (select count(*) >= 0 from SYS_TYPE) and (select count(*) >= 0 from SYS_PROC) "
     "and (select count(*) >= 0 from SYS_INDEX) and (select count(*) >= 0 from SYS_CONSTRAINT) "
     "and (select count(*) >= 0 from SYS_DEPEND) and (select count(*) >= 0 from SYS_AM) "
     "and (select count(*) >= 0 from SYS_USER) and (select count(*) >= 0 from SYS_GROUP) "
     "and (select count(*) >= 0 from SYS_ATTRDEF) and (select count(*) >= 0 from SYS_PROCPARAM) "
     "and (select count(*) >= 0 from SYS_PACKAGE) and (select count(*) >= 0 from SYS_SETTINGS) "
     "and (select not sys_is_in_recovery())",
     "t"},
    {"ProcParams",
     "select string_agg(parname || ':' || parmode::text || ':' || partypid::regtype || ':' || parnum, ',' "
     "order by parnum) from SYS_CATALOG.SYS_PROCPARAM where parproid = "
     "'pg_catalog.pg_get_keywords'::regproc",
     "WORD:o:text:1,CATCODE:o:\"char\":2,BARELABEL:o:boolean:3,CATDESC:o:text:4,BAREDESC:o:text:5"},
    {"Packages",
     "select string_agg(pkgname || ' in ' || n.nspname || case when k.oid is null then '' "
     "else ' id ' || (k.oid = n.oid) end, ',' order by k.oid nulls first) from SYS_CATALOG.SYS_PACKAGE k "
     "join SYS_CATALOG.SYS_NAMESPACE n on n.oid = k.pkgnamespace",
     "PROC_PKG in PROC_CAT,PROC_PKG in PROC_PKG id true"},
    {"PackageMembers",
     "select string_agg(proname || ':' || (propkgoid = pronamespace), ',' order by proname) "
     "from SYS_CATALOG.SYS_PROC where propkgoid <> 0",
     "M_ONE:true,M_TWO:true"},
    // Every argument counts, OUT ones too, and older servers' source head
    // names them with their modes.
    {"ProcArgumentsAll",
     "select pronargs || ' ' || proargtypes::text || ' ' || proargtypmods::text || ' ' || "
     "split_part(prosrc, E'\\n', 1) from SYS_CATALOG.SYS_PROC where proname = 'P_MODS'",
     "4 1700 1043 1186 1114 {655366,24,470287619,3} PROCEDURE N 1; V 3; I 2; T 2;"},
    {"SettingsFromPostgres", "select setting from SYS_SETTINGS where name = 'log_statement'", "all"},
    {"VendorSettingAbsent", "select count(*) from SYS_SETTINGS where name = 'server_features'", "0"},
    {"VendorSettingShown",
     "set ombrix.server_features = '3'; select setting from SYS_SETTINGS where name = 'server_features'",
     "3"},
    {"DefaultSource",
     "create temp table defaults_probe (a int default 6 * 7); "
     "select d.adsrc || ' ' || s.adsrc from SYS_CATALOG.pg_attrdef d, SYS_CATALOG.SYS_ATTRDEF s "
     "where d.adrelid = 'defaults_probe'::regclass and s.adrelid = d.adrelid",
     "(6 * 7) (6 * 7)"},
    {"OldServerClassName",
     "select count(*) from SYS_CATALOG.pg_class where relname = 'SYS_CLASS'", "2"},
    // Large-object column types: base types over oid (a domain would show as
    // oid in a row description), found whatever the search_path.
    {"LobTypesAreBaseTypesOverOid",
     "set search_path = \"PUBLIC\"; select string_agg(typname || ' ' || typtype::text || ' ' || typlen || ' ' "
     "|| typbyval || ' ' || typnamespace::regnamespace || ' ' || typinput::text, ',' order by typname) "
     "from pg_type where oid in ('blob'::regtype, 'clob'::regtype)",
     "blob b 4 true pg_catalog blob_in,clob b 4 true pg_catalog clob_in"},
    {"LobColumnsTakeIdsAsTheLibraryBindsThem",
     "create temp table lob_probe (n int, c clob, b blob); "
     "insert into lob_probe values (1, cast('3000000001' as oid), '16543'), (2, 16543, 16543::int8), "
     "(3, 4294967295::int8, 16543::oid); "
     "select string_agg(n || ':' || c || ':' || b, ',' order by n) from lob_probe",
     "1:3000000001:16543,2:16543:16543,3:4294967295:16543"},
    {"LobIdsCompareAsOids",
     "select count(*) from lob_fixture f where f.c = f.c::oid and f.b = f.b::oid::int8 and f.c <> f.b",
     "2"},
    {"LobFixtureRows",
     "select string_agg(id || ':' || coalesce(convert_from(lo_get(c), 'UTF8'), '-') || ':' "
     "|| coalesce(encode(lo_get(b), 'hex'), '-'), ',' order by id) from lob_fixture",
     "1:hello, large world:0001027f80feff,2::,3:-:-"},
};

// Answers runs once for each row of the table, so a new row is a new test with nothing more to
// register.
INSTANTIATE_TEST_SUITE_P(Server, Sql, ::testing::ValuesIn(kSqlCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The front maps the fixture's type ids read from server.env: they must be
// the test database's (it is a copy of template1, where the fixture made them).
TEST_F(ServerFixture, LobTypeIdsInTheSettingsAreTheDatabases) {
    // Both sides are put together as blob, a space, then clob, so a swap of the two settings fails
    // as surely as a wrong id.
    EXPECT_EQ(as_alice("select 'blob'::regtype::oid || ' ' || 'clob'::regtype::oid"),
              std::to_string(env_.blob_type_oid) + " " + std::to_string(env_.clob_type_oid));
}

// Both roles read the fixture's large objects (the clear-text role too).
TEST_F(ServerFixture, BothRolesReadTheLobFixture) {
    for (const auto& [user, password] : {std::pair{env_.user_md5, env_.password_md5},
                                         std::pair{env_.user_clear, env_.password_clear}}) {
        // The lengths are in bytes and match row 1 of the fixture: "hello, large world" is 18
        // bytes, and the blob's hex text 0001027f80feff is 7.
        ProcessResult r = psql(env_.host, user, password, env_.db,
                               "select length(lo_get(c)) || ' ' || length(lo_get(b)) from lob_fixture where id = 1");
        EXPECT_TRUE(r.ok() && r.output == "18 7") << user << ": " << r.output;
    }
}

// Transaction ids run past 2^31 on every test cluster, so a transaction id
// read or written as a signed number shows at once.
TEST_F(ServerFixture, TransactionIdsArePastTwoToThe31) {
    // 2147483648 is 2^31, the first id that turns negative in a signed 32-bit number. xmin goes
    // through text because xid has no direct cast to bigint. The two checks differ: txid_current
    // also counts wraparounds of the counter, while xmin is the bare 32-bit id stored with the
    // row.
    EXPECT_EQ(as_alice("create temp table xid_probe (a int); insert into xid_probe values (1); "
                       "select xmin::text::bigint > 2147483648 and txid_current() > 2147483648 from xid_probe"),
              "t");
    // Every database frozen at the new counter: no anti-wraparound vacuum is due.
    EXPECT_EQ(as_superuser("select bool_and(age(datfrozenxid) < 1000000) from pg_database"), "t");
}

TEST_F(ServerFixture, BothRolesCanCreateTablesInPublic) {
    for (const auto& [user, password] : {std::pair{env_.user_md5, env_.password_md5},
                                         std::pair{env_.user_clear, env_.password_clear}}) {
        // The quotes keep the name in upper case, and the role name inside it keeps the two rounds
        // of the loop from using the same table.
        std::string table = "\"FIXTURE_PROBE_" + user + "\"";
        // The table is dropped in the same string that makes it, so a passing run leaves nothing
        // behind. The final select gives an output to compare, which the other two statements do
        // not.
        ProcessResult r = psql(env_.host, user, password, env_.db,
                               "create table " + table + " (\"A\" int); drop table " + table +
                                   "; select 'ok'");
        EXPECT_TRUE(r.ok() && r.output == "ok") << user << ": " << r.output;
    }
}

TEST_F(ServerFixture, LogShowsEachStatementWithTheBackendPid) {
    // The log keeps growing from run to run and is shared by tests running side by side, so
    // process id and clock together make a text that occurs in no earlier statement.
    std::string marker = "fixture_log_marker_" + std::to_string(::getpid()) + "_" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The marker is selected as a plain constant; that is enough to get it into the log, as
    // log_statement is all.
    std::string pid = as_alice("select pg_backend_pid(), '" + marker + "'");
    // psql joins the columns with a bar, so a row such as 4242|fixture_log_marker_... is cut to
    // 4242.
    pid = pid.substr(0, pid.find('|'));
    ASSERT_FALSE(pid.empty());
    std::string log = read_file(env_.log);
    size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << "marker not in " << env_.log;
    size_t line_start = log.rfind('\n', at);
    // Moves from the line break before the marker to the first character of the marker's line;
    // with no break before it the line starts the file, at 0.
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    // If the marker's line is the last and has no line break yet, find gives npos and substr stops
    // at the end of the text.
    std::string line = log.substr(line_start, log.find('\n', at) - line_start);
    // The process id in brackets must stand right before LOG, so this also pins the log line
    // prefix. Looking in the marker's own line keeps another session's entry from passing for this
    // one.
    EXPECT_NE(line.find(" [" + pid + "] LOG:  statement: select pg_backend_pid()"), std::string::npos)
        << line;
}

// --- Through the server front: large-object column types ------------------

struct FrontProfile {
    const char* name;
    const char* json;  // the front's profile (file <state>/profiles/<app>.json)
    // The type ids a client should see under this profile, blob first. The fixture's queries
    // select the clob column first, so the two are swapped when a row description is compared.
    uint32_t blob, clob;
};

void PrintTo(const FrontProfile& p, std::ostream* os) { *os << p.name; }

// The first profile is empty and so shows the ids the front gives by default. The second sets both
// ids itself, and its JSON text and the two numbers after it have to be changed together.
const FrontProfile kFrontProfiles[] = {
    {"V8R6", "{}", 90, 91},
    {"V61", R"({"parameters": {"server_version": "V6R1"}, "lob_type_ids": {"blob": 11659, "clob": 11658}})",
     11659, 11658},
};

class FrontLobTypes : public ServerFixture, public ::testing::WithParamInterface<FrontProfile> {
protected:
    void SetUp() override {
        // Must come first: the connection string further down is built from env_.
        ServerFixture::SetUp();
        setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
        const std::string env_file = getenv_or("OMBRIX_TEST_SERVER_ENV");
        const std::string state = env_file.substr(0, env_file.rfind('/')) + "/front";
        const auto front = parse_env_text(read_file(state + "/front.env"));
        const auto port = front.find("OMBRIX_FRONT_PORT");
        ASSERT_NE(port, front.end()) << "the front is not running";
        // This name links the two halves of the setup: it names the profile file and is sent as
        // AppName in the connection string. For V61 both are fixture-lob-V61.
        const std::string app = std::string("fixture-lob-") + GetParam().name;
        const std::string profile = state + "/profiles/" + app + ".json";
        // Written aside under a name of this process's own: test processes
        // running side by side write the same profile.
        const std::string aside = profile + "." + std::to_string(getpid()) + ".tmp";
        {
            // The inner block closes the stream, and so flushes it, before the file is renamed.
            std::ofstream out(aside);
            out << GetParam().json;
        }
        // A rename within one folder replaces the target in one step, so a reader finds either the
        // former profile or the new one whole. It has to be done before connecting, or the front
        // could look for a profile that is not there yet.
        std::filesystem::rename(aside, profile);

        conn_ = DBC_Constructor();
        ASSERT_NE(conn_, nullptr);
        const std::string connstr = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" +
                                    env_.password_md5 + ";Server=127.0.0.1;Port=" + port->second +
                                    ";AppName=" + app;
        SQLCHAR out[1024];
        SQLSMALLINT outlen = 0;
        ASSERT_EQ(MY_DriverConnect(conn_, nullptr, reinterpret_cast<const SQLCHAR*>(connstr.c_str()), SQL_NTS,
                                   out, sizeof out, &outlen, 0),
                  SQL_SUCCESS);
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp stopped early, so conn_ may still be null here.
        if (conn_) {
            EXPECT_EQ(DBC_Destructor(conn_), 1);
        }
    }

    // A query's answer; its row description's type ids in *types.
    QResultClass* Query(const std::string& sql, std::vector<uint32_t>* types = nullptr) {
        // The caller owns the result and passes it to QR_Destructor. It must also check for null,
        // because the EXPECT here records a failure without stopping the test.
        QResultClass* res = DBC_send_query(conn_, sql.c_str(), nullptr, 0);
        EXPECT_NE(res, nullptr) << sql;
        if (res && types) {
            // Ids are appended, so the vector should be empty on entry if it is to be compared as
            // a whole.
            for (int i = 0; i < res->fields->num_fields; ++i)
                types->push_back((uint32_t)OidValue(res->fields->adtid[i]));
        }
        return res;
    }
    static std::string Cell(const QResultClass* res, int64_t row, int col) {
        // The tuples lie row after row in one flat array: with 5 columns, row 0 column 3 is entry
        // 3 and row 1 column 1 is entry 6. Nothing checks the range, so callers test
        // num_total_rows first. A null value reads as <null>, which keeps it apart from an empty
        // string.
        const TupleField& f = res->backend_tuples[row * res->num_fields + col];
        return f.value ? std::string(static_cast<const char*>(f.value), (size_t)f.len) : "<null>";
    }

    ConnectionClass* conn_ = nullptr;
};

TEST_P(FrontLobTypes, ColumnsShowTheServersTypeIds) {
    std::vector<uint32_t> types;
    QResultClass* res = Query("select id, c, b, c::oid, b::oid from lob_fixture where id = 1", &types);
    ASSERT_NE(res, nullptr);
    // 23 is int4 and 26 is oid. The two cast columns must stay 26: the large-object columns get
    // the profile's ids, while a real oid column is left alone.
    EXPECT_EQ(types, (std::vector<uint32_t>{23, GetParam().clob, GetParam().blob, 26, 26}));
    ASSERT_EQ(res->num_total_rows, 1);
    // The value is the object's id, as text.
    EXPECT_EQ(Cell(res, 0, 1), Cell(res, 0, 3));
    EXPECT_EQ(Cell(res, 0, 2), Cell(res, 0, 4));
    QR_Destructor(res, false);
}

// The library announces a large-object id parameter with either set of ids,
// whatever the server's own; the id goes as text or as 4 bytes.
TEST_P(FrontLobTypes, AnIdAnnouncedAsALobTypeIsStored) {
    // The temporary table belongs to this connection's session, so the inserts and the checks
    // below have to use conn_ too.
    QR_Destructor(Query("create temp table lob_bind_probe (n int, c clob, b blob)"), false);
    // An id of 0 asks the server to choose a free one; the number it chose is the value of the
    // single cell.
    QResultClass* made = Query("select lo_from_bytea(0, 'x')");
    ASSERT_NE(made, nullptr);
    const uint32_t id = (uint32_t)strtoul(Cell(made, 0, 0).c_str(), nullptr, 10);
    QR_Destructor(made, false);

    const struct {
        const char* name;
        // Each pair is tried under both profiles, so half of the runs announce ids that differ
        // from those the profile shows.
        int32_t clob_type, blob_type;
        bool binary;
    } cases[] = {
        {"V8R6 ids as text", 91, 90, false},
        {"V8R6 ids in binary", 91, 90, true},
        {"catalogue ids as text", 11658, 11659, false},
        {"catalogue ids in binary", 11658, 11659, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        StatementClass* stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        // The blocks hung on the statement come from the C heap and are not freed in this test;
        // they are left to the statement.
        auto* pkg = static_cast<BindPackage*>(calloc(1, sizeof(BindPackage)));
        stmt->bind_package = pkg;
        // The order is that of $1, $2, $3 in the insert: int4, clob, blob. OidtypesLen and the ipd
        // count below must both be 3 to match it.
        const int32_t types[] = {23, c.clob_type, c.blob_type};
        stmt->preparedOidTypes = static_cast<int32_t*>(malloc(sizeof types));
        memcpy(stmt->preparedOidTypes, types, sizeof types);
        stmt->OidtypesLen = 3;

        // Values: n as text, then the id twice.
        std::string formats, values;
        // The Bind message carries its numbers with the high byte first, whatever the machine's
        // own order, so the bytes are put together by hand.
        auto be16 = [](int v) { return std::string{(char)(v >> 8), (char)v}; };
        auto be32 = [](uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; };
        const std::string number = std::to_string(n), text_id = std::to_string(id);
        formats += be16(0);
        values += be32((uint32_t)number.size()) + number;
        for (int k = 0; k < 2; ++k) {
            formats += be16(c.binary ? 1 : 0);
            // Each value is a 4-byte length followed by its bytes. For id 16543 the binary form is
            // 00 00 00 04 00 00 40 9f, and the text form is 00 00 00 05 followed by the five
            // digits.
            values += c.binary ? be32(4) + be32(id) : be32((uint32_t)text_id.size()) + text_id;
        }
        pkg->param_format = static_cast<char*>(malloc(formats.size()));
        // Copied by size and not as a C string, since both buffers are full of zero bytes.
        memcpy(pkg->param_format, formats.data(), formats.size());
        pkg->param_value = static_cast<char*>(malloc(values.size()));
        memcpy(pkg->param_value, values.data(), values.size());
        pkg->param_value_len = pkg->param_value_allocated = (int32_t)values.size();
        stmt->ipd->ipdopts.count = 3;

        char plan[DBC_SERVER_NAME_SIZE];
        // The name is kept in a local buffer because it is needed again for the deallocate, after
        // the statement has been destroyed.
        DBC_plan_name(stmt, plan, sizeof plan);
        // Parse, bind and execute have to run in this order: the bind refers to the plan that the
        // parse named, and the execute runs what was bound.
        ASSERT_EQ(DBC_send_parse(conn_, stmt, "insert into lob_bind_probe values ($1, $2, $3)", plan, nullptr,
                                 nullptr, 0),
                  0);
        ASSERT_EQ(DBC_send_bind(conn_, stmt, 0), 0);
        QResultClass* res = DBC_send_execute(conn_, stmt, 0);
        ASSERT_NE(res, nullptr);
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << (res->message ? res->message : "");
        QR_Destructor(res, false);
        STMT_Destructor(stmt);
        // The next case's statement may be made at this one's address and
        // so get the same plan name.
        QR_Destructor(Query(std::string("deallocate \"") + plan + "\""), false);

        // Reading the row back through a cast to oid compares the stored ids themselves, apart
        // from any type id the front puts on the columns. The row is found by n, which is
        // different for each case.
        res = Query("select c::oid, b::oid from lob_bind_probe where n = " + number);
        ASSERT_NE(res, nullptr);
        ASSERT_EQ(res->num_total_rows, 1);
        EXPECT_EQ(Cell(res, 0, 0), text_id);
        EXPECT_EQ(Cell(res, 0, 1), text_id);
        QR_Destructor(res, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Front, FrontLobTypes, ::testing::ValuesIn(kFrontProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix::test
