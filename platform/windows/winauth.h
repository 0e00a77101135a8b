// Windows integrated authentication: the answer to authentication request 7.
//
// The client proves the identity of the Windows user it runs as through the
// "Negotiate" security package, exchanging token frames with the server over
// the connection's socket until the security context is established. A token
// frame is an int32 big-endian length that counts its own 4 bytes, then the
// token; no message type byte precedes it.
#pragma once

#include <cstdint>

struct ConnectionClass;
struct _SecHandle;  // the security interface's handle (CredHandle, CtxtHandle)

// Context requirements asked for by WindowsAuthenticate: mutual
// authentication, confidentiality, stream.
constexpr unsigned long WINAUTH_REQUIREMENTS = 0x8012;
// A received token larger than this fails the exchange without being read.
constexpr int32_t WINAUTH_MAX_TOKEN_LENGTH = 64 * 1024;

// Answers request 7 for conn (not null): takes the current logon's
// credentials, runs the exchange against conn->connInfo.username as the
// target and releases everything it acquired. 0 when the exchange ended with
// an established context, 1 otherwise with the reason pushed on the
// connection's error stack (number 28000, SQLSTATE "28000").
int WindowsAuthenticate(ConnectionClass *conn);

// The token exchange itself. credentials: outbound credentials of the
// package. requirements: read as the context requirements and written with
// the attributes the package granted. context: set invalid at entry, and to
// the security context once the package has made one; the caller deletes it
// only when it is valid (SecIsValidHandle). username: the target name (not
// null). 0 or 1 as WindowsAuthenticate; the token buffers are released on
// every path.
int WindowsAuthExchange(ConnectionClass *conn, _SecHandle *credentials, unsigned long *requirements,
                        _SecHandle *context, const char *username);
