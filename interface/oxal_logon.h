// Logon, server attach and sessions: the connect identifier, the engine
// connect string and the engine connection a session is begun on.
#pragma once

#include <string>

#include "interface/oxal_int.h"

// Size of the engine connect string built for one host, terminator included.
#define XAL_CONNSTR_SIZE 8192

// Longest parts of a host:port/database connect identifier, in bytes.
#define XAL_DBLINK_HOST_MAX 256
#define XAL_DBLINK_PORT_MAX 64
#define XAL_DBLINK_DATABASE_MAX 128

// The parts of a host:port/database (or host:port:database) identifier.
struct XALConnectIdentifier {
    std::string host;      // "127.0.0.1" when empty
    std::string port;      // "54321" when empty
    std::string database;  // never empty
};

// True when `dblink` has the host:port/database form (it holds a ':').
bool XAL_IsHostIdentifier(const char *dblink);
// Parses the host:port/database form. False when the host or port is too
// long, the first ':' ends the text, or the database is empty or too long.
bool XAL_ParseHostIdentifier(const char *dblink, XALConnectIdentifier *out);

// Writes the engine connect string for host szServer from the session and
// the settings of hdbc into szConnStrIn (cbConnStrIn bytes). Values from the
// application or the service file that hold ';' or begin with '{' are
// written braced, so they cannot add pairs of their own; ExtendedProperties
// is appended as it is (it is meant to hold pairs). 0, or -1 (nothing
// usable written) for a NULL argument or a string that does not fit.
int getODBCConnStr(XALSession *usrhp, ConnectionClass *hdbc, const char *szServer,
                   char *szConnStrIn, short cbConnStrIn);

// What XALSessionEnd does to a session, under the service context's lock
// that the caller holds: its statement handles give up their engine
// statements and slots (XAL_StmtLeaveSession), its engine connections are
// disconnected and released, its host list and the connect data the begin
// read (port, database, extended properties) freed. The user name and
// password set on the handle stay, so that it can be begun again. When the
// environment is gone, its engine environment has already released the
// connections and only the session's own data is freed. False, with nothing
// changed, while another thread uses one of its connections.
bool XAL_EndSession(XALSession *usrhp);

// Overwrites a secret (the password of a session) and frees it.
void XAL_FreeSecret(XalText *&t);
