// Reading a service section of "sys_service.conf" into a session.
#pragma once

#include "interface/oxal_int.h"

// Most hosts one service may list.
#define SERVICE_MAX_HOSTS 1024

// Reads the first section whose name equals `service` (ignoring case) into
// the session: session options, the host list (pServers/cServers), engine
// settings into usrhp->hdbc->connInfo (skipped when the session has no
// engine connection), HOSTLOADRATE into usrhp->hdbc->weight, and BlackList
// names into gFuncBlacklist. `path` NULL reads the file named by
// getConfigFilePath.
//
// The session's previous host list is released first, so cServers is -1 on
// return when no section matched; a matched section lists at least one host
// ("localhost" when it names none).
// Returns 0 when the file was read (matched or not); -1 when an argument is
// NULL, the file cannot be opened, memory runs out or the section lists more
// than SERVICE_MAX_HOSTS hosts. Texts stored in the session (Port, Database,
// ExendedProperties, the host texts) are malloc'd and replace earlier ones.
int GetConnInfo(XALSession *usrhp, const char *service, const char *path);

// Frees the session's host texts and list; leaves pServers NULL, cServers -1
// and cAllocated 0. Safe on a session without a list.
void XAL_FreeSessionServers(XALSession *usrhp);

// Whether the name (len bytes) is one of gFuncBlacklist, ignoring case. The
// caller holds gFuncBlacklist_cs.
bool inBlacklist(const char *name, size_t len);
