// Windows connection settings: mode checks, folder settings made absolute,
// and the test whether a server name designates this machine.
#include "platform/windows/settings.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/misc.h"

namespace {

// The module whose folder anchors relative folder settings when it is loaded
// in the process; otherwise the executable's folder does.
constexpr char kAnchorModule[] = "odbodbc7.dll";
// Longest path (terminator excluded) the folder rule works with.
constexpr size_t kPathMax = MAX_PATH - 1;
// Longest host name asked of the system.
constexpr int kHostNameMax = 256;
// Longest mode-check message (terminator excluded).
constexpr size_t kMessageMax = 255;

// Whether p starts a double-byte character of the ANSI code page (a lead
// byte with a second byte after it).
bool is_pair_start(const char *p) {
    return (unsigned char)*p >= 0x80 && IsDBCSLeadByte((BYTE)*p) && p[1] != '\0';
}

// The last folder separator of a path, either slash, passing over the second
// bytes of double-byte characters; nullptr when there is none.
const char *last_separator(const char *path) {
    const char *last = nullptr;
    for (const char *p = path; *p; p++) {
        if (is_pair_start(p)) {
            p++;
            continue;
        }
        if (*p == '\\' || *p == '/') last = p;
    }
    return last;
}

signed char fail_check(ConnInfo *ci, ConnectionClass *conn, char *errMessage, size_t msgLen,
                       const std::string &message, signed char result) {
    MYLOG(ERROR, "[%s] %s\n", "CheckModeOptsInConnInfo", message.c_str());
    if (conn) DBC_set_fullerror(conn, MODE_CHECK_ERROR, message.c_str(), "HY000");
    DBC_free_server_list(ci);
    DBC_conninfo_init(ci);
    if (errMessage && msgLen > 0) snprintf(errMessage, msgLen, "%s", message.c_str());
    return result;
}

bool path_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// A path is relative unless it starts at a root ("\x", "/x", "\\server") or
// names a drive ("C:", including the drive-relative "C:x").
bool path_is_relative(const char *path) {
    if (path[0] == '\\' || path[0] == '/') return false;
    if (path[0] != '\0' && path[1] == ':') return false;
    return true;
}

// Strict dotted IPv4: four decimal parts 0-255, nothing else.
bool parse_dotted_ipv4(const char *text, uint32_t *address) {
    uint32_t value = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*p != '.') return false;
            p++;
        }
        if (*p < '0' || *p > '9') return false;
        unsigned n = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (unsigned)(*p - '0');
            if (++digits > 3 || n > 255) return false;
            p++;
        }
        value = (value << 8) | n;
    }
    if (*p != '\0') return false;
    *address = htonl(value);
    return true;
}

}  // namespace

bool CI_is_shared_memory(const ConnInfo *ci) {
    return strcasecmp(ci->conn_mode, CONN_MODE_SHARED_MEMORY) == 0;
}

int MakeAbsolutePath(const char *path, char *buffer, size_t buffer_length) {
    if (!path || !buffer || buffer_length == 0) return -1;
    std::string combined;
    if (path_is_relative(path)) {
        char module[MAX_PATH] = {0};
        HMODULE anchor = GetModuleHandleA(kAnchorModule);
        const DWORD n = GetModuleFileNameA(anchor, module, (DWORD)sizeof module);
        if (n == 0 || n > kPathMax) return -1;
        const char *slash = last_separator(module);
        if (!slash) return -1;
        combined.assign(module, (size_t)(slash - module) + 1);
        combined += path;
    } else {
        combined = path;
    }
    if (combined.size() > kPathMax) return -1;

    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(combined.c_str(), (DWORD)sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full || n >= buffer_length) return -1;
    // The second byte of a double-byte character can be a backslash's byte
    // value (0x5C): it belongs to that character and stays.
    for (char *p = full; *p; p++) {
        if (is_pair_start(p)) {
            p++;
            continue;
        }
        if (*p == '\\') *p = '/';
    }
    memcpy(buffer, full, (size_t)n + 1);
    return 0;
}

int IsRemoteHost(const char *host) {
    static const char *const kLoopback[] = {"localhost", "127.0.0.1", "::1", "0:0:0:0:0:0:0:1"};
    for (const char *name : kLoopback)
        if (strcasecmp(host, name) == 0) return 0;

    uint32_t address = 0;
    const bool dotted = parse_dotted_ipv4(host, &address);
    if (!dotted) {
        char own[kHostNameMax + 1] = {0};
        if (gethostname(own, kHostNameMax) != 0) return 1;
        // A name that is neither dotted nor this machine's name is remote.
        return strcmp(host, own) == 0 ? 0 : 1;
    }
    const hostent *self = gethostbyname(nullptr);
    if (!self || self->h_addrtype != AF_INET || self->h_length != (int)sizeof address) return 1;
    for (char **entry = self->h_addr_list; entry && *entry; entry++) {
        uint32_t mine;
        memcpy(&mine, *entry, sizeof mine);
        if (mine == address) return 0;
    }
    return 1;
}

signed char CheckModeOptsInConnInfo(ConnInfo *ci, ConnectionClass *conn, char *errMessage, size_t msgLen) {
    const auto fail = [&](const std::string &message, signed char result = -1) {
        return fail_check(ci, conn, errMessage, msgLen, message, result);
    };
    const bool shared_memory = CI_is_shared_memory(ci);
    const bool tcpip = strcasecmp(ci->conn_mode, CONN_MODE_TCPIP) == 0;
    if (shared_memory) {
        if (!ci->data_dir[0])
            return fail("Missing data directory when using shared memory communication mode.");
        if (ci->timeout <= 0) return fail("timeout should be a positive integer.");
    } else if (tcpip) {
        if (!ci->server[0] || !ci->port[0])
            return fail("Missing Server, Port when using TCPIP communication mode.");
    } else {
        std::string message = std::string(ci->conn_mode) + " is not a valid alternative value for connmode.";
        if (message.size() > kMessageMax) message.resize(kMessageMax);
        return fail(message, -2);
    }
    if (ci->auto_startup == 1) {
        if (!ci->bin_dir[0]) return fail("Missing bin directory when requesting auto startup OmbrixDB.");
        if (!ci->data_dir[0]) return fail("Missing data directory when requesting auto startup OmbrixDB.");
        if (tcpip && IsRemoteHost(ci->server) == 1) return fail("Can't startup OmbrixDB on a remote host.");
        if (!path_exists(ci->bin_dir))
            return fail(std::string("BinDir [") + ci->bin_dir + "] doesn't exist! Please check it!");
        if (!path_exists(ci->data_dir))
            return fail(std::string("DataDir [") + ci->data_dir + "] doesn't exist! Please check it!");
    }
    if (ci->auto_shutdown == 1 && tcpip && IsRemoteHost(ci->server) == 1)
        return fail("Can't shutdown OmbrixDB on a remote host.");
    return 0;
}
