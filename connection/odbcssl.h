// The TLS client of a connection: one process-wide client context, a TLS
// session per socket, and the per-user files of the effective user's home
// directory (".ombrix/root.crt", "root.crl", "ombrix.crt", "ombrix.key").
//
// After the server has accepted the TLS request, the connect calls
// initialize_SSL_CTX and open_SSL; once the handshake is done the socket's
// transport is SOCK_tls_transport, so every read and write of the socket
// layer goes through the session.
//
// Verification: when root.crt exists, its certificates are the only trust
// anchors, the server's certificate must chain to one of them and name the
// host (or IP address) the socket connected to; revocation lists are checked
// when root.crl exists beside it. Without root.crt the server is not
// verified. All of this is set on the session: the shared context never
// reads a per-user file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/socket.h"

struct ConnectionClass;
struct ssl_st;
struct x509_st;
struct evp_pkey_st;
struct x509_store_ctx_st;

// Error number and SQLSTATE of every TLS failure recorded on a connection.
constexpr int32_t SSL_ERROR_NUMBER = 65000;
#define SSL_ERROR_SQLSTATE "HY000"

// open_SSL's result when the handshake succeeded.
constexpr int SSL_OPEN_OK = 3;

// Starts the TLS library with opts (OPENSSL_INIT_* flags): 1, or 0 when it
// cannot start. On Windows no OpenSSL configuration file is read: the
// library's built-in folder for it is a path on the current drive, where any
// local user could put a file that loads code into the process.
int SSL_start_library(uint64_t opts);
// Creates the process-wide client context the first time (guarded: two
// first connections at once make one). 0, or -1 with an error on conn.
int initialize_SSL_CTX(ConnectionClass *conn);
// Runs the handshake on conn's connected socket: SSL_OPEN_OK, 0 with an
// error recorded, 1 or 2 when waiting to read or to write failed (the
// socket's error says why). Any result but SSL_OPEN_OK leaves no session.
int open_SSL(ConnectionClass *conn);
// Shuts the session down (no waiting), frees it and the peer certificate,
// and puts the plain transport back. Accepts a socket without a session.
void close_SSL(SocketClass *sock);
// Releases the context (at unload; also at process exit, before the TLS
// library cleans itself up).
void clean_SSL_CTX();

// The effective user's home directory from the user database, into buf: 1,
// or 0 when there is no entry or it does not fit in bufsize - 1 characters.
int GetHomeDirectory(char *buf, size_t bufsize);

// Callbacks handed to the TLS library.
// The server asks for a client certificate: 1 with ombrix.crt and
// ombrix.key, or 0 (a failure recorded on the connection) to go on without.
int client_cert_cb(ssl_st *ssl, x509_st **x509, evp_pkey_st **pkey);
// Keeps the library's verdict; logs why a certificate was refused.
int verify_cb(int ok, x509_store_ctx_st *store);

// The TLS transport (installed by open_SSL).
int32_t SOCK_SSL_recv(SocketClass *self, void *buf, int32_t len, SOCK_IoStatus *status);
int32_t SOCK_SSL_send(SocketClass *self, const void *buf, int32_t len, SOCK_IoStatus *status);
extern const SOCK_Transport SOCK_tls_transport;
// Bytes the session has decrypted and not yet handed out: a poll of the
// socket does not show them.
int32_t SOCK_SSL_pending(const SocketClass *self);
