// TLS against the test server, which serves TLS itself (tests/server/
// pgserver.sh makes its certificates): the server's certificate verified or
// not (trust anchors, the host name or address, expiry, revocation lists),
// client certificates for pg_hba's cert method and the checks of the key
// file, SSLMode=1 refused by a server that answers 'N' (the front) without a
// byte sent in clear text, cancel, two threads making the one context, and
// queries, large objects and COPY over TLS. The front's TLS port presents the
// same certificate: its SHA-512 log-on and its V8R6 road, compressed frames
// too, run over TLS through it.
//
// The library reads its per-user files from the home directory that the user
// database gives the effective user. No real home is used: the suite moves
// this test process into a mount namespace of its own, where a copy of
// /etc/passwd, bind-mounted over it and private to the process, names a
// temporary folder as the effective user's home; nothing outside the process
// sees it. A copy of /etc/hosts, mounted the same way, maps a long host name
// that the server's certificate holds to 127.0.0.1. That needs root, as the
// test server does.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/odbcssl.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/lobj.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;
namespace fs = std::filesystem;

namespace {

// The effective user's home, as the user database gives it, replaced for this
// process only. Empty result on success, else why not.
std::string MovePrivateHome(const std::string &home, const std::string &passwd_copy) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
    // Nothing mounted from here on may reach the namespace this one came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + strerror(errno);
    std::istringstream in(read_file("/etc/passwd"));
    std::ofstream out(passwd_copy);
    const std::string uid = std::to_string(geteuid());
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
        if (f.size() >= 7 && f[2] == uid && !found) {
            f[5] = home;
            line = f[0];
            for (size_t i = 1; i < f.size(); i++) line += ":" + f[i];
            found = true;
        }
        out << line << "\n";
    }
    out.close();
    if (!found) return "the effective user has no line in /etc/passwd";
    if (mount(passwd_copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount: ") + strerror(errno);
    char seen[4096];
    if (!GetHomeDirectory(seen, sizeof seen) || home != seen)
        return "the user database still names another home";
    return "";
}

// A host name longer than 99 characters that the server's certificate also
// names (tests/server/pgserver.sh), resolved to 127.0.0.1 by this process's
// own copy of /etc/hosts.
const std::string kLongHost = std::string(50, 'a') + "." + std::string(50, 'b') + ".localhost";

// Adds "127.0.0.1 name" to a copy of /etc/hosts bind-mounted over it, in the
// namespace MovePrivateHome made. Empty result on success, else why not.
std::string AddPrivateHost(const std::string &name, const std::string &hosts_copy) {
    std::ofstream(hosts_copy) << read_file("/etc/hosts") << "\n127.0.0.1 " << name << "\n";
    if (mount(hosts_copy.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount: ") + strerror(errno);
    return "";
}

// What the per-user folder holds: files of the test server's TLS folder
// under the library's names ("" leaves one out).
struct UserFiles {
    std::string root_crt;
    std::string root_crl;
    std::string client_crt;
    std::string client_key;
    mode_t key_mode = 0600;
    uid_t key_owner = static_cast<uid_t>(-1);  // -1: the effective user
};

UserFiles Trust(const char *root_crt, const char *root_crl = "") {
    UserFiles f;
    f.root_crt = root_crt;
    f.root_crl = root_crl;
    return f;
}

UserFiles Client(const char *crt, const char *key, mode_t mode = 0600, uid_t owner = static_cast<uid_t>(-1)) {
    UserFiles f;
    f.client_crt = crt;
    f.client_key = key;
    f.key_mode = mode;
    f.key_owner = owner;
    return f;
}

class TlsServer : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        tls_dir_ = env_.vars["OMBRIX_TEST_TLS_DIR"];
        user_cert_ = env_.vars["OMBRIX_TEST_USER_CERT"];
        scratch_ = new TempDir("ombrix-tls");
        home_ = scratch_->file("home");
        fs::create_directories(home_);
        home_error_ = MovePrivateHome(home_, scratch_->file("passwd"));
        if (home_error_.empty()) hosts_error_ = AddPrivateHost(kLongHost, scratch_->file("hosts"));
    }
    static void TearDownTestSuite() {
        if (home_error_.empty()) umount2("/etc/passwd", MNT_DETACH);
        if (hosts_error_.empty()) umount2("/etc/hosts", MNT_DETACH);
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_FALSE(tls_dir_.empty()) << "server.env has no OMBRIX_TEST_TLS_DIR";
        ASSERT_EQ(home_error_, "") << "no private home directory for the TLS tests";
        ASSERT_EQ(hosts_error_, "") << "no private /etc/hosts for the TLS tests";
        Put(UserFiles());
    }

    // Replaces the per-user folder's contents.
    static void Put(const UserFiles &files) {
        const fs::path dir = fs::path(home_) / ".ombrix";
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all);
        const auto copy = [&](const std::string &from, const char *to) {
            if (!from.empty()) fs::copy_file(fs::path(tls_dir_) / from, dir / to);
        };
        copy(files.root_crt, "root.crt");
        copy(files.root_crl, "root.crl");
        copy(files.client_crt, "ombrix.crt");
        copy(files.client_key, "ombrix.key");
        if (!files.client_key.empty()) {
            const std::string key = (dir / "ombrix.key").string();
            ASSERT_EQ(chmod(key.c_str(), files.key_mode), 0);
            if (files.key_owner != static_cast<uid_t>(-1)) {
                ASSERT_EQ(chown(key.c_str(), files.key_owner, -1), 0);
            }
        }
    }
    static std::string KeyPath() { return home_ + "/.ombrix/ombrix.key"; }

    static std::string TlsConnStr(const std::string &host, const std::string &user = "") {
        const bool cert = !user.empty();
        return "Database=" + env_.db + ";UID=" + (cert ? user : env_.user_md5) +
               ";PWD=" + (cert ? "" : env_.password_md5) + ";Server=" + host +
               ";Port=" + std::to_string(env_.port) + ";SSLMode=1";
    }

    // Every record of the connection, one a line.
    static std::string Records(ConnectionClass *conn) {
        std::string out;
        for (int32_t i = 1; i <= conn->err_count; i++) {
            int32_t number = 0;
            char *message = nullptr, *state = nullptr;
            if (DBC_get_error(conn, &number, &message, &state, i) == 1)
                out += std::to_string(number) + " " + (message ? message : "") + "\n";
        }
        return out;
    }
    // The first value of a query's first row ("<error> ..." when refused).
    static std::string Value(ConnectionClass *conn, const std::string &sql) {
        const std::string rows = XalAdminRows(conn, sql);
        return rows.substr(0, rows.find(';'));
    }
    // The server's word that this session runs over TLS.
    static std::string ServerSeesTls(ConnectionClass *conn) {
        return Value(conn, "select ssl from pg_stat_ssl where pid = pg_backend_pid()");
    }

    static inline std::string tls_dir_, user_cert_, home_, home_error_, hosts_error_ = "not mounted";
    static inline TempDir *scratch_ = nullptr;
};

struct VerifyCase {
    const char *name;
    const char *root_crt;  // "" none: the server is not verified
    const char *root_crl;
    const char *host;
    bool connects;
};

void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.name; }

class TlsVerify : public TlsServer, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(TlsVerify, ConnectsOnlyWhenTheServerPasses) {
    const VerifyCase &c = GetParam();
    Put(Trust(c.root_crt, c.root_crl));
    Connected k = DriverConnect(TlsConnStr(c.host));
    ConnectionClass *conn = k.conn.get();
    if (!c.connects) {
        EXPECT_EQ(k.rc, SQL_ERROR);
        EXPECT_EQ(Records(conn),
                  "65000 obodbc SSL: SSL error: certificate verify failed\n"
                  "65000 Open SSL connection failed!\n");
        EXPECT_EQ(conn->sock, nullptr);
        return;
    }
    ASSERT_EQ(k.rc, SQL_SUCCESS) << Records(conn);
    EXPECT_EQ(conn->err_count, 0) << Records(conn);
    EXPECT_EQ(conn->sock->transport, &SOCK_tls_transport);
    EXPECT_EQ(ServerSeesTls(conn), "t");
    // The subject whole, its common name cut to 32 characters.
    EXPECT_STREQ(conn->sock->peer_dn, "/O=Ombrix test cluster/CN=ombrix-test-server.localhost.localdomain");
    EXPECT_STREQ(conn->sock->peer_cn, "ombrix-test-server.localhost.loc");
}

// The server's certificate names localhost and 127.0.0.1, not 127.0.0.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsVerify,
    ::testing::Values(VerifyCase{"NotVerifiedWithoutRootCrt", "", "", "127.0.0.2", true},
                      VerifyCase{"VerifiedByAddress", "ca.crt", "", "127.0.0.1", true},
                      VerifyCase{"VerifiedByName", "ca.crt", "", "localhost", true},
                      VerifyCase{"WrongHost", "ca.crt", "", "127.0.0.2", false},
                      VerifyCase{"IssuedByAnotherAuthority", "other-ca.crt", "", "127.0.0.1", false},
                      VerifyCase{"ExpiredAuthority", "ca-expired.crt", "", "127.0.0.1", false},
                      VerifyCase{"RevocationListWithoutTheServer", "ca.crt", "root.crl", "127.0.0.1", true},
                      VerifyCase{"ServerRevoked", "ca.crt", "revoked.crl", "127.0.0.1", false},
                      // Checked whole, not by a cut of it.
                      VerifyCase{"VerifiedByALongName", "ca.crt", "", kLongHost.c_str(), true},
                      // The resolver reads leading zeros as octal, the
                      // certificate's address check as decimal: such text
                      // is compared as a name, and no name matches it.
                      VerifyCase{"AddressWithLeadingZeros", "ca.crt", "", "127.000.000.001", false}),
    [](const ::testing::TestParamInfo<VerifyCase> &i) { return std::string(i.param.name); });

TEST_F(TlsServer, AnUnreadableRootCrtRefusesTheConnect) {
    Put(Trust("client.key"));  // no certificate in it
    Connected k = DriverConnect(TlsConnStr("127.0.0.1"));
    EXPECT_EQ(k.rc, SQL_ERROR);
    EXPECT_NE(Records(k.conn.get()).find("65000 obodbc SSL: could not read root certificate file: "),
              std::string::npos)
        << Records(k.conn.get());
}

struct ClientCertCase {
    const char *name;
    bool cert_user;  // the role that pg_hba lets in with a client certificate only
    UserFiles files;
    std::string record;  // the handshake's record about the certificate ("" none)
    bool connects;
};

void PrintTo(const ClientCertCase &c, std::ostream *os) { *os << c.name; }

class TlsClientCert : public TlsServer, public ::testing::WithParamInterface<ClientCertCase> {};

// A client certificate the library cannot use is not sent; the handshake
// goes on without it and the server decides.
TEST_P(TlsClientCert, SentOnlyWhenUsable) {
    const ClientCertCase &c = GetParam();
    Put(c.files);
    Connected k = DriverConnect(TlsConnStr("127.0.0.1", c.cert_user ? user_cert_ : ""));
    ConnectionClass *conn = k.conn.get();
    const std::string records = Records(conn);
    if (c.connects) {
        ASSERT_EQ(k.rc, SQL_SUCCESS) << records;
        EXPECT_EQ(ServerSeesTls(conn), "t");
        EXPECT_EQ(Value(conn, "select current_user"), c.cert_user ? user_cert_ : env_.user_md5);
        return;
    }
    EXPECT_EQ(k.rc, SQL_ERROR);
    std::string record = c.record;
    const size_t at = record.find("%s");
    if (at != std::string::npos) record.replace(at, 2, KeyPath());
    EXPECT_EQ(records.rfind("65000 " + record + "\n", 0), 0u) << records;
    // Past the handshake: the server's own refusal.
    EXPECT_NE(records.find("connection requires a valid client certificate"), std::string::npos) << records;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsClientCert,
    ::testing::Values(
        ClientCertCase{"CertificateAndKey", true, Client("client.crt", "client.key"), "", true},
        ClientCertCase{"KeyReadableByGroup", true, Client("client.crt", "client.key", 0640),
                       "obodbc SSL: private key file  \"%s\" has wrong permissions", false},
        ClientCertCase{"KeyReadableByOthers", true, Client("client.crt", "client.key", 0604),
                       "obodbc SSL: private key file  \"%s\" has wrong permissions", false},
        ClientCertCase{"KeyOfAnotherUser", true, Client("client.crt", "client.key", 0600, 65534),
                       "obodbc SSL: private key file  \"%s\" has wrong permissions", false},
        ClientCertCase{"NoKey", true, Client("client.crt", ""),
                       "obodbc SSL: certificate present, but not private key file: %s", false},
        ClientCertCase{"KeyOfAnotherCertificate", true, Client("client.crt", "server.key"),
                       "obodbc SSL: certificate does not match private key file: key values mismatch", false},
        ClientCertCase{"NoCertificate", true, UserFiles(), "obodbc SSL: could not open certificate file", false},
        // A role that logs in by password: the handshake went on without the
        // refused key.
        ClientCertCase{"RefusedKeyForAPasswordRole", false, Client("client.crt", "client.key", 0640), "", true}),
    [](const ::testing::TestParamInfo<ClientCertCase> &i) { return std::string(i.param.name); });

// The front answers the TLS request with 'N'. With SSLMode=1 that ends the
// connect: nothing follows the request, the start-up and password least of
// all, as the front's record shows.
TEST_F(TlsServer, ServerWithoutTlsGetsNothingInClearText) {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    const std::string front = env.substr(0, env.rfind('/')) + "/front/";
    const auto vars = parse_env_text(read_file(front + "front.env"));
    const auto port = vars.find("OMBRIX_FRONT_PORT");
    ASSERT_NE(port, vars.end()) << "the front is not running";
    const size_t before = read_file(front + "record.jsonl").size();

    Connected k = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                                ";Server=127.0.0.1;Port=" + port->second + ";SSLMode=1");
    EXPECT_EQ(k.rc, SQL_ERROR);
    EXPECT_EQ(Records(k.conn.get()), "65000 Server does not support SSL\n");

    // This test's connection: the one after `before` that asked for TLS;
    // wait until the front has seen it close.
    std::string conn_tag, lines;
    for (int i = 0; i < 200; i++) {
        const std::string text = read_file(front + "record.jsonl").substr(before);
        std::vector<std::string> all, mine;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        for (const std::string &line : all)
            if (conn_tag.empty() && line.find("\"type\":\"ssl\"") != std::string::npos)
                conn_tag = line.substr(0, line.find(','));  // {"conn":N
        // Its lines from the accept on, the ones before its request too.
        for (const std::string &line : all)
            if (!conn_tag.empty() && line.rfind(conn_tag + ",", 0) == 0) mine.push_back(line);
        if (!mine.empty() && mine.back().find("\"event\":\"close\"") != std::string::npos) {
            for (const std::string &l : mine) lines += l + "\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_FALSE(conn_tag.empty()) << "the front recorded no TLS request";
    ASSERT_FALSE(lines.empty()) << "the front did not see the connection close";
    // The accept, the request, the close: bytes that are no start-up packet
    // would show as a protocol error, a message as one more client line.
    const auto field = [](const std::string &line, const std::string &key) {
        const std::string head = "\"" + key + "\":\"";
        const size_t at = line.find(head);
        if (at == std::string::npos) return std::string();
        const size_t from = at + head.size();
        return line.substr(from, line.find('"', from) - from);
    };
    std::istringstream in(lines);
    std::vector<std::string> seen;  // an event's name, or who sent a message and its type
    for (std::string line; std::getline(in, line);) {
        const std::string event = field(line, "event");
        seen.push_back(!event.empty() ? event : field(line, "from") + " " + field(line, "type"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"accept", "client ssl", "close"})) << lines;
}

// ---- through the front's TLS port ----

struct FrontCase {
    const char *name;
    const char *profile;  // the front's profile for this case's application name ("" the defaults)
    const char *host;
    const char *extra;    // more connect pairs
    bool sha512;          // the front checks a SHA-512 answer (else the server's MD5 passes through)
    int compress_level;   // compressed frames above TLS (0 none)
};

void PrintTo(const FrontCase &c, std::ostream *os) { *os << c.name; }

class TlsFront : public TlsServer, public ::testing::WithParamInterface<FrontCase> {
protected:
    // The front's record lines of the session whose backend is pid, its TLS
    // request and handshake included (they come before the backend is known).
    static std::vector<std::string> SessionRecord(int32_t pid) {
        std::istringstream in(read_file(FrontDir() + "record.jsonl"));
        std::vector<std::string> all;
        std::string conn_tag;
        const std::string backend = "\"pid\":" + std::to_string(pid) + ",";
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"event\":\"backend\"") != std::string::npos && line.find(backend) != std::string::npos)
                conn_tag = line.substr(0, line.find(',') + 1);  // {"conn":N,
            all.push_back(std::move(line));
        }
        std::vector<std::string> mine;
        for (std::string &line : all)
            if (!conn_tag.empty() && line.rfind(conn_tag, 0) == 0) mine.push_back(std::move(line));
        return mine;
    }
    static std::string FrontDir() {
        const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
        return env.substr(0, env.rfind('/')) + "/front/";
    }
};

// Verified against the test authority and the host name, the front serves
// its roads over TLS as it does in clear: the log-on, the post-connect
// settings, a result larger than many TLS records, a server cursor read in
// blocks; its record shows the handshake and the messages it read from it.
TEST_P(TlsFront, ServesTheSessionOverTls) {
    const FrontCase &c = GetParam();
    const auto vars = parse_env_text(read_file(FrontDir() + "front.env"));
    const auto port = vars.find("OMBRIX_FRONT_TLS_PORT");
    ASSERT_TRUE(port != vars.end() && !port->second.empty()) << "the front has no TLS port";
    const std::string app = std::string("tls-") + c.name;
    if (*c.profile) WriteFrontProfile(app, c.profile);
    Put(Trust("ca.crt"));

    Connected k = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                                ";Server=" + c.host + ";Port=" + port->second + ";SSLMode=1;AppName=" + app +
                                ";UseDeclareFetch=1;Fetch=500" + c.extra);
    ASSERT_EQ(k.rc, SQL_SUCCESS) << Records(k.conn.get());
    ConnectionClass *conn = k.conn.get();
    EXPECT_EQ(conn->sock->transport, &SOCK_tls_transport);
    EXPECT_STREQ(conn->sock->peer_cn, "ombrix-test-server.localhost.loc");
    EXPECT_EQ(conn->ob_version_major * 10 + conn->ob_version_minor, 86);
    EXPECT_EQ(conn->sock->compress_level, c.compress_level);
    EXPECT_EQ(Value(conn, "select current_user"), env_.user_md5);

    const char *query = "select i, repeat('x', 200) || i from generate_series(1, 20000) i";
    QResultClass *res = DBC_send_query(conn, query, nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 20000) << (res->message ? res->message : "");
    EXPECT_STREQ(static_cast<const char *>(res->backend_tuples[19999 * 2 + 1].value),
                 (std::string(200, 'x') + "20000").c_str());
    QR_Destructor(res, false);

    conn->stmtOptions.use_server_cursor = 1;
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
    StatementClass *s = static_cast<StatementClass *>(h);
    const char *cursor_query = "select g, repeat('y', 300) from generate_series(1, 3000) g";
    ASSERT_EQ(MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(cursor_query), SQL_NTS, 0), SQL_SUCCESS)
        << LastStmtDiag(s).message;
    int32_t v = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(MY_BindCol(s, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS);
    int64_t rows = 0, sum = 0;
    RETCODE rc;
    while ((rc = MY_Fetch(s)) == SQL_SUCCESS) rows++, sum += v;
    EXPECT_EQ(rc, SQL_NO_DATA) << LastStmtDiag(s).message;
    EXPECT_EQ(rows, 3000);
    EXPECT_EQ(sum, 3000 * 3001 / 2);
    MY_FreeStmt(s, SQL_DROP);

    const std::vector<std::string> record = SessionRecord(conn->be_pid);
    std::vector<std::string> types, texts;
    std::string tls, auth, compress;
    int frames = 0;
    const std::regex type_re(R"re("from":"client","type":"([^"]+)")re");
    const std::regex text_re(R"re("text":"((?:[^"\\]|\\.)*)")re");
    std::smatch m;
    for (const std::string &line : record) {
        if (line.find("\"event\":\"tls\"") != std::string::npos) tls = line;
        if (line.find("\"event\":\"auth\"") != std::string::npos) auth = line;
        if (line.find("\"event\":\"compress\"") != std::string::npos) compress = line;
        frames += line.find("\"event\":\"frame\",\"from\":\"client\"") != std::string::npos;
        if (!std::regex_search(line, m, type_re)) continue;
        types.push_back(m[1]);
        if ((m[1] == "Q" || m[1] == "P") && std::regex_search(line, m, text_re)) texts.push_back(m[1]);
    }
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0] + " " + types[1], "ssl startup");
    EXPECT_NE(tls.find("\"result\":\"ok\",\"version\":\"TLSv1."), std::string::npos) << tls;
    if (c.sha512) {
        EXPECT_NE(auth.find("\"method\":\"sha512\",\"result\":\"ok\""), std::string::npos) << auth;
    } else {
        EXPECT_EQ(auth, "");
        EXPECT_EQ(types[2], "p");  // the server's MD5 exchange, relayed
    }
    if (c.compress_level) {
        const bool scrambled = std::string(c.extra).find("UseTrans=1") != std::string::npos;
        EXPECT_EQ(conn->sock->use_trans, scrambled ? 1 : 0);
        EXPECT_NE(compress.find("\"level\":" + std::to_string(c.compress_level) + ",\"scrambled\":" +
                                (scrambled ? "true" : "false")),
                  std::string::npos)
            << compress;
        EXPECT_GT(frames, 0);
    } else {
        EXPECT_EQ(compress, "");
        EXPECT_EQ(frames, 0);
    }
    // The post-connect settings, the query and the cursor's blocks, read
    // from the TLS session (and the frames above it).
    const auto has = [&](const std::string &prefix) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("set DateStyle to 'ISO'"));
    EXPECT_TRUE(has(query));
    EXPECT_TRUE(has("fetch 500 in "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsFront,
    ::testing::Values(FrontCase{"V8R6Defaults", "", "127.0.0.1", "", false, 0},
                      FrontCase{"Sha512Logon", R"({"auth": "sha512"})", "localhost", "", true, 0},
                      FrontCase{"CompressedLevel1", R"({"compress": true})", "127.0.0.1",
                                ";UseCompress=1;CompressLevel=1", false, 1},
                      FrontCase{"Sha512CompressedLevel9Scrambled", R"({"auth": "sha512", "compress": true})",
                                "localhost", ";UseCompress=1;CompressLevel=9;UseTrans=1", true, 9}),
    [](const ::testing::TestParamInfo<FrontCase> &i) { return std::string(i.param.name); });

TEST_F(TlsServer, CancelOfAQueryOverTls) {
    Connected k = DriverConnect(TlsConnStr("127.0.0.1"));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << Records(k.conn.get());
    Connected admin = DriverConnect(Md5ConnStr());
    ASSERT_EQ(admin.rc, SQL_SUCCESS);
    ConnectionClass *conn = k.conn.get();
    QResultClass *res = nullptr;
    std::thread query([&] { res = DBC_send_query(conn, "select pg_sleep(60)", nullptr, 0); });
    // PostgreSQL ignores a cancel that arrives before the query runs.
    const std::string state = "select state from pg_stat_activity where pid = " + std::to_string(conn->be_pid);
    bool active = false;
    for (int i = 0; i < 400 && !active; i++) {
        active = Value(admin.conn.get(), state) == "active";
        if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(active);
    EXPECT_EQ(DBC_send_cancel_request(conn), 1);
    query.join();
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(res->sqlstate, "57014");
    QR_Destructor(res, false);
    EXPECT_EQ(ServerSeesTls(conn), "t");  // the session goes on
}

// Writes to a session the server has ended, and the shutdown after them,
// fail without a SIGPIPE (whose default disposition ends the process).
TEST_F(TlsServer, WritesToAnEndedSessionRaiseNoSigpipe) {
    struct sigaction dfl {}, old{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    Connected k = DriverConnect(TlsConnStr("127.0.0.1"));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << Records(k.conn.get());
    ConnectionClass *conn = k.conn.get();
    Connected admin = DriverConnect(Md5ConnStr());
    ASSERT_EQ(admin.rc, SQL_SUCCESS);
    const std::string pid = std::to_string(conn->be_pid);
    EXPECT_EQ(Value(admin.conn.get(), "select pg_terminate_backend(" + pid + ")"), "t");
    for (int i = 0; i < 400; i++) {
        if (Value(admin.conn.get(), "select count(*) from pg_stat_activity where pid = " + pid) == "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Far more than the socket takes at once: the writes meet the closed peer.
    const std::string sql = "select '" + std::string(4 << 20, 'z') + "'";
    for (int i = 0; i < 3; i++) {
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        EXPECT_TRUE(!res || res->status == OBRES_FATAL_ERROR || res->status == OBRES_BAD_RESPONSE);
        if (res) QR_Destructor(res, false);
    }
    k.conn.reset();  // Terminate and the TLS shutdown, if anything is left to write on
    sigaction(SIGPIPE, &old, nullptr);
}

// The first TLS connections of the process, made at once, make one context
// between them (the sanitizer build with threads checks its guard).
TEST_F(TlsServer, ThreadsConnectingFirstShareOneContext) {
    constexpr int kThreads = 4;
    std::vector<Connected> made(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) std::this_thread::yield();
            made[t] = DriverConnect(TlsConnStr("127.0.0.1"));
        });
    for (std::thread &t : threads) t.join();
    const SSL_CTX *first = nullptr;
    for (Connected &c : made) {
        ASSERT_EQ(c.rc, SQL_SUCCESS) << Records(c.conn.get());
        ASSERT_NE(c.conn->sock->ssl, nullptr);
        const SSL_CTX *ctx = SSL_get_SSL_CTX(c.conn->sock->ssl);
        if (!first) first = ctx;
        EXPECT_EQ(ctx, first);
        EXPECT_EQ(ServerSeesTls(c.conn.get()), "t");
    }
}

// Many rows (more than a TLS record and the socket's buffer hold), a large
// object written whole and read back in pieces.
TEST_F(TlsServer, QueriesAndLargeObjects) {
    Put(Trust("ca.crt"));
    Connected k = DriverConnect(TlsConnStr("localhost"));
    ASSERT_EQ(k.rc, SQL_SUCCESS) << Records(k.conn.get());
    ConnectionClass *conn = k.conn.get();

    QResultClass *res = DBC_send_query(
        conn, "select i, repeat('x', 200) || i from generate_series(1, 20000) i", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 20000);
    EXPECT_STREQ(static_cast<const char *>(res->backend_tuples[19999 * 2 + 1].value),
                 (std::string(200, 'x') + "20000").c_str());
    QR_Destructor(res, false);

    ASSERT_EQ(DBC_begin(conn), 1);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>((i * 131) >> 3);
    const Oid id = lo_creat_blob(conn, LO_MODE_READ_WRITE);
    ASSERT_NE(OidValue(id), 0u) << LastDiag(conn).message;
    int32_t fd = lob_open(conn, id, LO_MODE_READ_WRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lo_write_blob(conn, fd, data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_EQ(lob_close(conn, fd), 0);
    fd = lob_open(conn, id, LO_MODE_READ_WRITE);
    std::string back;
    std::vector<char> piece(100000);
    for (int32_t n; (n = lo_read_blob(conn, fd, piece.data(), static_cast<int32_t>(piece.size()))) > 0;)
        back.append(piece.data(), static_cast<size_t>(n));
    EXPECT_TRUE(back == data) << "read back " << back.size() << " bytes";
    QR_Destructor(DBC_send_query(conn, "rollback", nullptr, 0), false);
    EXPECT_EQ(ServerSeesTls(conn), "t");
}

// A direct-path load (COPY) on a session of the call interface whose service
// section asks for TLS.
TEST_F(TlsServer, DirectPathLoadOverTls) {
    TempDir conf("ombrix-tls-conf");
    std::ofstream(conf.file("sys_service.conf"))
        << "[tls]\nhost=127.0.0.1\ndbname=" << env_.db << "\nport=" << env_.port
        << "\nExtendedProperties=\"SSLMode=1\"\n";
    setenv("OMBRIX_CONFDIR", conf.path().c_str(), 1);
    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALSvcCtx *svc = nullptr;
    ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
    ASSERT_EQ(XALLogon(env, err, &svc, XT(env_.user_md5), 0, XT(env_.password_md5), 0, XT("tls"), 0), 0)
        << XalFirstError(err);
    ConnectionClass *conn = svc->pSession->hdbc;
    EXPECT_EQ(ServerSeesTls(conn), "t");
    Connected admin = DriverConnect(Md5ConnStr());
    ASSERT_EQ(admin.rc, SQL_SUCCESS);
    const std::string table = "TLS_LOAD_" + std::to_string(conn->be_pid) + "_" + std::to_string(getpid());
    XalAdminRun(admin.conn.get(), "create table \"" + table + "\" (\"ID\" int, \"S\" text)");

    XALDirPathCtx *ctx = nullptr;
    XALDirPathColArray *array = nullptr;
    XALDirPathStream *stream = nullptr;
    const ub2 ncols = 2;
    ASSERT_NO_FATAL_FAILURE(XalPrepareLoad(env, svc, err, table, {{"id", SQLT_INT, 4}, {"s", SQLT_CHR, 300}},
                                           1 << 16, 1 /* text */, &ctx, &array, &stream));
    const ub4 per_fill = array->nCells / ncols;
    constexpr int kRows = 5000;
    const std::string pad(250, 'y');
    std::vector<std::string> ids, texts;
    for (int r = 0; r < kRows; r++) {
        ids.push_back(std::to_string(r));
        texts.push_back(pad + std::to_string(r));
    }
    for (int first = 0; first < kRows; first += static_cast<int>(per_fill)) {
        const ub4 n = std::min<ub4>(per_fill, static_cast<ub4>(kRows - first));
        for (ub4 r = 0; r < n; r++) {
            ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, r, 0, (ub1 *)ids[first + r].data(),
                                                 static_cast<ub4>(ids[first + r].size()), 0),
                      0);
            ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, r, 1, (ub1 *)texts[first + r].data(),
                                                 static_cast<ub4>(texts[first + r].size()), 0),
                      0);
        }
        for (ub4 off = 0; off < n; off += array->rowcount) {
            const sword rc = XALDirPathColArrayToStream(array, ctx, stream, err, n - off, off);
            ASSERT_TRUE(rc == XAL_SUCCESS || rc == XAL_CONTINUE) << XalFirstError(err);
            ASSERT_EQ(XALDirPathLoadStream(ctx, stream, err), 0) << XalFirstError(err);
            XALDirPathStreamReset(stream, err);
        }
        XALDirPathColArrayReset(array, err);
    }
    ASSERT_EQ(XALDirPathFinish(ctx, err), 0) << XalFirstError(err);
    XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
    XALHandleFree(array, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
    XALHandleFree(ctx, XAL_HTYPE_DIRPATH_CTX);
    int64_t length = 0;
    for (const std::string &t : texts) length += static_cast<int64_t>(t.size());
    EXPECT_EQ(XalAdminRows(admin.conn.get(), "select count(*), sum(\"ID\"), sum(length(\"S\")) from \"" + table + "\""),
              std::to_string(kRows) + "|" + std::to_string(kRows * (kRows - 1) / 2) + "|" + std::to_string(length));
    EXPECT_EQ(ServerSeesTls(conn), "t");
    XalAdminRun(admin.conn.get(), "drop table \"" + table + "\"");
    XalEndServiceSession(env, err, svc, nullptr);
}

}  // namespace
