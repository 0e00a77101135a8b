#include "connection/odbcssl.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pwd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/platform.h"

namespace {

#ifdef _WIN32
// Under the user's application-data folder.
const char kUserFolder[] = "ombrix";
#else
// Under the home directory.
const char kUserFolder[] = ".ombrix";
#endif
const char kRootCert[] = "root.crt";
const char kRootCrl[] = "root.crl";
const char kClientCert[] = "ombrix.crt";
const char kClientKey[] = "ombrix.key";
// The reason texts of the TLS library are cut to this many characters.
constexpr size_t kErrorTextMax = 127;

// The context and the socket BIO method, made once and shared read-only.
std::mutex g_ctx_lock;
SSL_CTX *g_ctx = nullptr;
BIO_METHOD *g_bio_method = nullptr;
bool g_exit_hook = false;

// The reason of the TLS library's latest error on this thread; the thread's
// error queue is emptied, so that the next call starts clean.
std::string SSLerrmessage() {
    const unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code == 0) {
        text = "No SSL error reported";
    } else if (const char *reason = ERR_reason_error_string(code)) {
        text = reason;
    } else {
        char buf[64];
        snprintf(buf, sizeof buf, "SSL error code %lu", code);
        text = buf;
    }
    ERR_clear_error();
    if (text.size() > kErrorTextMax) text.resize(kErrorTextMax);
    return text;
}

void record(ConnectionClass *conn, const std::string &text) {
    MYLOG(ERROR, "%s\n", text.c_str());
    if (conn) DBC_set_fullerror(conn, SSL_ERROR_NUMBER, text.c_str(), SSL_ERROR_SQLSTATE);
}

void record_with_reason(ConnectionClass *conn, const char *text) {
    record(conn, std::string(text) + SSLerrmessage());
}

// No pass phrase is ever asked for: an encrypted key is not readable.
int no_passphrase(char *, int, int, void *) { return 0; }

// ---- the socket BIO: sends never raise SIGPIPE ----

SOCK_sys_fd bio_fd(BIO *b) { return (SOCK_sys_fd)(intptr_t)BIO_get_data(b); }

bool retry_status(SOCK_IoStatus st) { return st == SOCK_IO_WOULD_BLOCK || st == SOCK_IO_INTERRUPTED; }

int bio_write(BIO *b, const char *buf, int len) {
    BIO_clear_retry_flags(b);
    const int32_t n = SOCK_sys_send(bio_fd(b), buf, len);
    if (n < 0 && retry_status(SOCK_sys_classify(SOCK_sys_last_error()))) BIO_set_retry_write(b);
    return n;
}

int bio_read(BIO *b, char *buf, int len) {
    BIO_clear_retry_flags(b);
    const int32_t n = SOCK_sys_recv(bio_fd(b), buf, len);
    if (n < 0 && retry_status(SOCK_sys_classify(SOCK_sys_last_error()))) BIO_set_retry_read(b);
    return n;
}

long bio_ctrl(BIO *b, int cmd, long num, void *ptr) {
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_C_GET_FD:
        if (ptr) *static_cast<int *>(ptr) = (int)bio_fd(b);
        return (long)bio_fd(b);
    default:
        return 0;
    }
}

int bio_create(BIO *b) {
    BIO_set_init(b, 1);
    return 1;
}

// The descriptor belongs to the socket object.
int bio_destroy(BIO *) { return 1; }

BIO_METHOD *make_bio_method() {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "ombrix socket");
    if (!m) return nullptr;
    if (!BIO_meth_set_write(m, bio_write) || !BIO_meth_set_read(m, bio_read) ||
        !BIO_meth_set_ctrl(m, bio_ctrl) || !BIO_meth_set_create(m, bio_create) ||
        !BIO_meth_set_destroy(m, bio_destroy)) {
        BIO_meth_free(m);
        return nullptr;
    }
    return m;
}

void release_locked() {
    // Nothing is called once released: the TLS library may be gone by then.
    if (!g_ctx) return;
    // Sessions still open hold their own reference to the context.
    SSL_CTX_free(g_ctx);
    g_ctx = nullptr;
    BIO_meth_free(g_bio_method);
    g_bio_method = nullptr;
}

// At process exit this runs before the TLS library's own clean-up (it is
// registered after the library initialised itself), and when the library is
// unloaded it runs with the unload. At exit the other threads may have been
// stopped anywhere, one of them holding the context's lock: then the context
// is left to the process's end rather than waited for.
void release_at_exit() {
    std::unique_lock<std::mutex> guard(g_ctx_lock, std::try_to_lock);
    if (guard.owns_lock()) release_locked();
}

// ---- per-user files ----

// The per-user folder, or false when its parent folder is unknown.
bool user_folder(std::string *dir) {
    std::vector<char> home(4096);
#ifdef _WIN32
    if (!PLAT_user_app_data_folder(home.data(), home.size())) return false;
#else
    if (!GetHomeDirectory(home.data(), home.size())) return false;
#endif
    *dir = std::string(home.data()) + "/" + kUserFolder;
    return true;
}

// True when path names something (a failure other than "no such file" counts
// as present, so that the load reports it instead of going on unverified).
bool present(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

// Trust anchors, revocation lists, peer verification and the expected host,
// all on the session. false with an error recorded.
bool set_session_trust(ConnectionClass *conn, SSL *ssl) {
    std::string dir;
    const std::string root = user_folder(&dir) ? dir + "/" + kRootCert : std::string();
    if (root.empty() || !present(root)) {
        MYLOG(DEBUG1, "no %s: the server's certificate is not verified\n", kRootCert);
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
        return true;
    }
    X509_STORE *store = X509_STORE_new();
    if (!store || X509_STORE_load_file(store, root.c_str()) != 1) {
        X509_STORE_free(store);
        record_with_reason(conn, "obodbc SSL: could not read root certificate file: ");
        return false;
    }
    const std::string crl = dir + "/" + kRootCrl;
    bool crl_loaded = false;
    if (present(crl)) {
        X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
        if (!lookup || X509_load_crl_file(lookup, crl.c_str(), X509_FILETYPE_PEM) <= 0) {
            X509_STORE_free(store);
            record_with_reason(conn, "obodbc SSL: could not read certificate revocation list file: ");
            return false;
        }
        crl_loaded = true;
    }
    // The session owns the store from here.
    if (SSL_set0_verify_cert_store(ssl, store) != 1) {
        X509_STORE_free(store);
        record_with_reason(conn, "obodbc SSL: could not establish SSL connection: ");
        return false;
    }
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (crl_loaded && X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL) != 1) {
        record_with_reason(conn, "obodbc SSL: could not establish SSL connection: ");
        return false;
    }
    const char *host = conn->sock->hostip;
    if (host[0]) {
        // An address is compared with the certificate's addresses only, any
        // other text with its names only. Text the resolver reads as an
        // address in another way (leading zeros read as octal) is a name
        // here: it then matches no address the certificate holds.
        const bool ok = SOCK_sys_is_ip_literal(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                                                     : X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
        if (!ok) {
            ERR_clear_error();
            record(conn, std::string("obodbc SSL: could not establish SSL connection: host name \"") + host +
                             "\" cannot be checked");
            return false;
        }
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, verify_cb);
    return true;
}

// The session for conn's socket, bound to its descriptor through the socket
// BIO. Null with an error recorded.
SSL *new_session(ConnectionClass *conn) {
    SSL *ssl = nullptr;
    BIO *bio = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_ctx_lock);
        if (g_ctx && g_bio_method) {
            ssl = SSL_new(g_ctx);
            bio = BIO_new(g_bio_method);
        }
    }
    if (!ssl || !bio || !SSL_set_app_data(ssl, conn)) {
        BIO_free(bio);
        SSL_free(ssl);
        record_with_reason(conn, "obodbc SSL: could not establish SSL connection: ");
        return nullptr;
    }
    BIO_set_data(bio, (void *)(intptr_t)conn->sock->socket);
    SSL_set_bio(ssl, bio, bio);  // the session owns the BIO
    return ssl;
}

// A fatal error ends the session: nothing more is sent on it, not even the
// close notification.
void session_failed(SSL *ssl) { SSL_set_quiet_shutdown(ssl, 1); }

}  // namespace

const SOCK_Transport SOCK_tls_transport = {"tls", SOCK_SSL_recv, SOCK_SSL_send, close_SSL};

#ifdef _WIN32
int GetHomeDirectory(char *buf, size_t bufsize) {
    if (!buf || bufsize == 0) return 0;
    return PLAT_user_profile_folder(buf, bufsize);
}
#else
int GetHomeDirectory(char *buf, size_t bufsize) {
    if (!buf || bufsize == 0) return 0;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> work(hint > 0 ? (size_t)hint : 16384);
    passwd pw{};
    passwd *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(geteuid(), &pw, work.data(), work.size(), &found)) == ERANGE &&
           work.size() < (1u << 20))
        work.resize(work.size() * 2);
    if (rc != 0 || !found || !found->pw_dir) return 0;
    // A cut path would name another folder.
    const size_t len = strlen(found->pw_dir);
    if (len + 1 > bufsize) return 0;
    memcpy(buf, found->pw_dir, len + 1);
    return 1;
}
#endif

int SSL_start_library(uint64_t opts) {
#ifdef _WIN32
    opts |= OPENSSL_INIT_NO_LOAD_CONFIG;
#endif
    return OPENSSL_init_ssl(opts, nullptr) == 1 ? 1 : 0;
}

int initialize_SSL_CTX(ConnectionClass *conn) {
    std::lock_guard<std::mutex> guard(g_ctx_lock);
    if (g_ctx) return 0;
    if (!SSL_start_library(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS)) {
        record_with_reason(conn, "obodbc SSL: could not create SSL context: ");
        return -1;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    BIO_METHOD *method = ctx ? make_bio_method() : nullptr;
    if (!ctx || !method) {
        SSL_CTX_free(ctx);
        record_with_reason(conn, "obodbc SSL: could not create SSL context: ");
        return -1;
    }
    // The certificate is asked for only when the server wants one; the
    // callback reads the files into that session.
    SSL_CTX_set_client_cert_cb(ctx, client_cert_cb);
    g_ctx = ctx;
    g_bio_method = method;
    if (!g_exit_hook) g_exit_hook = atexit(release_at_exit) == 0;
    return 0;
}

void clean_SSL_CTX() {
    std::lock_guard<std::mutex> guard(g_ctx_lock);
    release_locked();
}

int open_SSL(ConnectionClass *conn) {
    SocketClass *sock = conn->sock;
    if (!sock->ssl) {
        sock->ssl = new_session(conn);
        if (!sock->ssl) return 0;
        if (!set_session_trust(conn, sock->ssl)) {
            close_SSL(sock);
            return 0;
        }
    }
    SSL *ssl = sock->ssl;
    int count = 0;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int r = SSL_connect(ssl);
        if (r == 1) break;
        const int err = SSL_get_error(ssl, r);
        const int sys = SOCK_sys_last_error();
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            const int output = err == SSL_ERROR_WANT_WRITE;
            if (SOCK_wait_for_ready(sock, output, ++count) < 0) {
                session_failed(ssl);
                close_SSL(sock);
                return output ? 2 : 1;
            }
            continue;
        }
        session_failed(ssl);
        // The transport failing under the handshake is the socket's error as
        // well: the connect reports a lost connection, not a TLS refusal.
        switch (err) {
        case SSL_ERROR_SYSCALL:
            if (r == -1 && sys != 0) {
                char text[128];
                MYLOG(ERROR, "SSL SYSCALL error: %s\n", SOCK_sys_strerror(sys, text, sizeof text));
                record(conn, "obodbc SSL: SSL SYSCALL error");
                if (sock->errornumber == 0) SOCK_set_error(sock, SOCK_ERR_READ, "Error while reading to the socket.");
            } else {
                record(conn, "obodbc SSL: SSL SYSCALL error: EOF detected");
                SOCK_set_closed(sock);
            }
            ERR_clear_error();
            break;
        case SSL_ERROR_SSL: {
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
            if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) SOCK_set_closed(sock);
#endif
            const long verdict = SSL_get_verify_result(ssl);
            if (verdict != X509_V_OK)
                MYLOG(ERROR, "server certificate refused: %s\n", X509_verify_cert_error_string(verdict));
            record_with_reason(conn, "obodbc SSL: SSL error: ");
            break;
        }
        default:
            record(conn, "obodbc SSL: SSL error: " + std::to_string(err));
            ERR_clear_error();
            break;
        }
        close_SSL(sock);
        return 0;
    }

    sock->peer = SSL_get1_peer_certificate(ssl);
    if (!sock->peer) {
        record_with_reason(conn, "obodbc SSL: certificate could not be validated: ");
        close_SSL(sock);
        return 0;
    }
    const X509_NAME *subject = X509_get_subject_name(sock->peer);
    sock->peer_dn[0] = '\0';
    sock->peer_cn[0] = '\0';
    X509_NAME_oneline(subject, sock->peer_dn, (int)sizeof sock->peer_dn);
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, sock->peer_cn, (int)sizeof sock->peer_cn) < 0)
        sock->peer_cn[0] = '\0';
    ERR_clear_error();
    MYLOG(DEBUG1, "TLS session with %s (%s), server %s\n", SSL_get_version(ssl), SSL_get_cipher(ssl),
          sock->peer_dn);
    sock->transport = &SOCK_tls_transport;
    return SSL_OPEN_OK;
}

void close_SSL(SocketClass *sock) {
    if (!sock) return;
    if (sock->ssl) {
        // One try, without waiting: the socket closes right after.
        ERR_clear_error();
        if (SSL_is_init_finished(sock->ssl)) SSL_shutdown(sock->ssl);
        ERR_clear_error();
        SSL_free(sock->ssl);
        sock->ssl = nullptr;
    }
    X509_free(sock->peer);
    sock->peer = nullptr;
    if (sock->transport == &SOCK_tls_transport) sock->transport = &SOCK_plain_transport;
}

int client_cert_cb(SSL *ssl, X509 **x509, EVP_PKEY **pkey) {
    auto *conn = static_cast<ConnectionClass *>(SSL_get_app_data(ssl));
    std::string dir;
    if (!user_folder(&dir)) {
        record(conn, "obodbc SSL: could not get user information");
        return 0;
    }
    const std::string crt_path = dir + "/" + kClientCert;
#ifdef _WIN32
    FILE *crt_file = fopen(crt_path.c_str(), "rN");  // N: not inherited by child processes
#else
    FILE *crt_file = fopen(crt_path.c_str(), "re");
#endif
    if (!crt_file) {
        record(conn, "obodbc SSL: could not open certificate file");
        return 0;
    }
    X509 *cert = PEM_read_X509(crt_file, nullptr, no_passphrase, nullptr);
    fclose(crt_file);
    if (!cert) {
        record_with_reason(conn, "obodbc SSL: could not read certificate file: ");
        return 0;
    }
    const std::string key_path = dir + "/" + kClientKey;
    const char *kp = key_path.c_str();
    std::vector<char> text(key_path.size() + 96);
    struct stat checked;
    if (stat(kp, &checked) != 0) {
        snprintf(text.data(), text.size(), "obodbc SSL: certificate present, but not private key file: %s", kp);
        record(conn, text.data());
        X509_free(cert);
        return 0;
    }
#ifdef _WIN32
    // Windows files carry no Unix permission bits; the folder lies in the
    // user's own profile.
    FILE *key_file = fopen(kp, "rN");
    if (!key_file) {
        snprintf(text.data(), text.size(), "obodbc SSL: could not open private key file \"%s\"", kp);
        record(conn, text.data());
        X509_free(cert);
        return 0;
    }
#else
    if (!S_ISREG(checked.st_mode) || (checked.st_mode & (S_IRWXG | S_IRWXO)) != 0 ||
        checked.st_uid != geteuid()) {
        snprintf(text.data(), text.size(), "obodbc SSL: private key file  \"%s\" has wrong permissions", kp);
        record(conn, text.data());
        X509_free(cert);
        return 0;
    }
    const int fd = open(kp, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    FILE *key_file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!key_file) {
        if (fd >= 0) close(fd);
        snprintf(text.data(), text.size(), "obodbc SSL: could not open private key file \"%s\"", kp);
        record(conn, text.data());
        X509_free(cert);
        return 0;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
        fclose(key_file);
        snprintf(text.data(), text.size(), "obodbc SSL: private key file \"%s\" changed during execution", kp);
        record(conn, text.data());
        X509_free(cert);
        return 0;
    }
#endif
    EVP_PKEY *key = PEM_read_PrivateKey(key_file, nullptr, no_passphrase, nullptr);
    fclose(key_file);
    if (!key) {
        record_with_reason(conn, "obodbc SSL: could not read private key file: ");
        X509_free(cert);
        return 0;
    }
    if (X509_check_private_key(cert, key) != 1) {
        record_with_reason(conn, "obodbc SSL: certificate does not match private key file: ");
        EVP_PKEY_free(key);
        X509_free(cert);
        return 0;
    }
    ERR_clear_error();
    *x509 = cert;
    *pkey = key;
    return 1;
}

int verify_cb(int ok, X509_STORE_CTX *store) {
    if (!ok) {
        const int err = X509_STORE_CTX_get_error(store);
        MYLOG(ERROR, "certificate at depth %d refused: %s\n", X509_STORE_CTX_get_error_depth(store),
              X509_verify_cert_error_string(err));
    }
    return ok;
}

// The outcome of SSL_read or SSL_write as the socket layer's status.
static int32_t tls_outcome(SocketClass *self, const char *func, int n, SOCK_IoStatus *status) {
    const int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(self->ssl, n);
    const int sys = SOCK_sys_last_error();
    MYLOG(DEBUG3, "%s: %d get_error=%d Lasterror=%d\n", func, n, err, sys);
    switch (err) {
    case SSL_ERROR_NONE:
        *status = SOCK_IO_OK;
        return n;
    case SSL_ERROR_WANT_READ:
        *status = SOCK_IO_WANT_READ;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        *status = SOCK_IO_WANT_WRITE;
        return -1;
    case SSL_ERROR_SYSCALL:
        session_failed(self->ssl);
        *status = n == -1 && sys != 0 ? SOCK_sys_classify(sys) : SOCK_IO_RESET;
        if (*status == SOCK_IO_WOULD_BLOCK || *status == SOCK_IO_INTERRUPTED || *status == SOCK_IO_OK)
            *status = SOCK_IO_FAILED;
        ERR_clear_error();
        return -1;
    case SSL_ERROR_SSL:
        MYLOG(ERROR, "%s: %s\n", func, SSLerrmessage().c_str());
        session_failed(self->ssl);
        *status = SOCK_IO_RESET;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        // The server closed the session: the connection is over.
        *status = SOCK_IO_RESET;
        return -1;
    default:
        session_failed(self->ssl);
        ERR_clear_error();
        *status = SOCK_IO_FAILED;
        return -1;
    }
}

int32_t SOCK_SSL_recv(SocketClass *self, void *buf, int32_t len, SOCK_IoStatus *status) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(self->ssl, buf, len);
    return tls_outcome(self, "SOCK_SSL_recv", n, status);
}

int32_t SOCK_SSL_send(SocketClass *self, const void *buf, int32_t len, SOCK_IoStatus *status) {
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(self->ssl, buf, len);
    return tls_outcome(self, "SOCK_SSL_send", n, status);
}

int32_t SOCK_SSL_pending(const SocketClass *self) {
    return self->ssl ? SSL_pending(self->ssl) : 0;
}
