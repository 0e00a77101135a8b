// Windows connection settings: the checks that the transport and local-server
// settings allow a connect, and the folder and host rules they rely on.
#pragma once

#include <cstddef>

#include "connection/connection.h"

// Transport names of the ConnMode setting (compared without regard to case).
#define CONN_MODE_TCPIP "TCPIP"
#define CONN_MODE_SHARED_MEMORY "SHARED_MEMORY"

// Error number of every failed mode check (SQLSTATE "HY000").
#define MODE_CHECK_ERROR 65000

// 0 when ci allows a connect attempt; -2 for an unknown ConnMode, -1 for any
// other failure. On a failure the message is pushed on conn (when given, ci
// must be &conn->connInfo), ci is reset to unset and, when errMessage is
// given, at most msgLen - 1 characters of the message are copied into it.
signed char CheckModeOptsInConnInfo(ConnInfo *ci, ConnectionClass *conn, char *errMessage, size_t msgLen);

// 1 when host does not designate this machine, 0 when it does: a loopback
// form, this machine's host name (exact case), or one of its IPv4 addresses.
int IsRemoteHost(const char *host);

// Writes the absolute form of path (relative to the folder of the library's
// module, else of the executable) into buffer with forward slashes: 0; -1 when
// it cannot be formed or does not fit, buffer then unchanged.
int MakeAbsolutePath(const char *path, char *buffer, size_t buffer_length);

// True when the settings select the shared-memory transport.
bool CI_is_shared_memory(const ConnInfo *ci);
