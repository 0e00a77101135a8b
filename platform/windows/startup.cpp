// Start-up of a local database server: the command line, the process, and
// the trial connections that wait for the new server to accept connections.
#ifndef NOGDI
#define NOGDI  // wingdi.h's ERROR would shadow the log level of the same name
#endif
#include "platform/windows/startup.h"

#include <cstdio>
#include <cstring>
#include <string>

// The connection headers bring in Winsock, which must precede windows.h.
#include "connection/connection.h"
#include "connection/misc.h"

#include <windows.h>

namespace {

constexpr const char *kFunc = "[StartupOmbrix]";

// Characters taken of each folder setting.
constexpr size_t kFolderMax = 259;
// The pause after a refused trial starts short and grows to a second; the
// whole wait is bounded by the TimeOut setting, or this when it is unset,
// and by the caller's login deadline.
constexpr DWORD kFirstPauseMs = 100;
constexpr DWORD kLongestPauseMs = 1000;
constexpr int kDefaultLimitSeconds = 60;

using Clock = std::chrono::steady_clock;

enum class Mode { SharedMemory, Tcpip, Unknown };

Mode mode_of(const char *conn_mode) {
    if (_stricmp(conn_mode, "SHARED_MEMORY") == 0) return Mode::SharedMemory;
    if (_stricmp(conn_mode, "TCPIP") == 0) return Mode::Tcpip;
    return Mode::Unknown;
}

// The folder setting as it goes on the command line: its ASCII letters in
// lower case (the bytes of a double-byte character kept as they are). False,
// with the reason logged, for a value that cannot stand between double
// quotes as one argument: empty, or holding a double quote or a control
// character. *trailing_backslashes counts the single-byte backslashes at its
// end, which the caller doubles before a closing quote so that they do not
// escape it.
bool folder_argument(const char *value, const char *what, std::string *out, size_t *trailing_backslashes) {
    const size_t len = strnlen(value, kFolderMax);
    if (len == 0) {
        MYLOG(ERROR, "%s %s is empty: the server is not started.\n", kFunc, what);
        return false;
    }
    out->clear();
    *trailing_backslashes = 0;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)value[i];
        // The byte after a lead byte is checked too: a quote there is no
        // character's second byte and would close the quoted argument.
        const bool pair = c >= 0x80 && IsDBCSLeadByte(c) && i + 1 < len;
        if (c == '"' || c < 0x20 || c == 0x7f ||
            (pair && ((unsigned char)value[i + 1] == '"' || (unsigned char)value[i + 1] < 0x20 ||
                      (unsigned char)value[i + 1] == 0x7f))) {
            MYLOG(ERROR, "%s %s holds a double quote or a control character: the server is not started.\n",
                  kFunc, what);
            return false;
        }
        if (pair) {
            out->push_back((char)c);
            out->push_back(value[++i]);
            *trailing_backslashes = 0;
            continue;
        }
        out->push_back((char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
        *trailing_backslashes = c == '\\' ? *trailing_backslashes + 1 : 0;
    }
    return true;
}

// A port number for the command line: 1 to 5 digits, 1 to 65535.
bool port_argument(const char *port) {
    const size_t len = strnlen(port, 6);
    if (len == 0 || len > 5) return false;
    long value = 0;
    for (size_t i = 0; i < len; i++) {
        if (port[i] < '0' || port[i] > '9') return false;
        value = value * 10 + (port[i] - '0');
    }
    return value >= 1 && value <= 65535;
}

// Executable path and command line for ci, or false with the reason logged.
bool build_command(const ConnInfo *ci, std::string *exe, std::string *command) {
    const Mode mode = mode_of(ci->conn_mode);
    if (mode == Mode::Unknown) {
        MYLOG(ERROR, "%s unknown communication mode.", kFunc);
        return false;
    }
    std::string bin, data;
    size_t bin_tail = 0, data_tail = 0;
    if (!folder_argument(ci->bin_dir, "BinDir", &bin, &bin_tail) ||
        !folder_argument(ci->data_dir, "DataDir", &data, &data_tail))
        return false;
    if (mode == Mode::Tcpip && !port_argument(ci->port)) {
        MYLOG(ERROR, "%s Port is not a number from 1 to 65535: the server is not started.\n", kFunc);
        return false;
    }
    *exe = bin + "/ombrix.exe";
    data.append(data_tail, '\\');
    *command = "\"" + *exe + "\" -Z -D \"" + data + "\"";
    if (mode == Mode::SharedMemory) {
        *command += " -c enable_shared_memory=true -c enable_tcpip=false";
    } else {
        *command += " -c enable_shared_memory=false -c enable_tcpip=true -p ";
        *command += ci->port;
    }
    return true;
}

// The settings of a trial connection: the caller's, without a further
// start-up or a shut-down request, and with a server list of its own.
void copy_trial_settings(ConnInfo *trial, const ConnInfo *ci) {
    *trial = *ci;
    trial->pServers = nullptr;
    trial->cServers = 0;
    trial->iCurrentServer = 0;
    trial->auto_startup = 0;
    trial->auto_shutdown = 0;
}

// Trial connections until the server accepts one or answers otherwise. Each
// trial, and the pauses between them, end by the polling limit or by the
// login deadline, whichever comes first.
int poll_server(const ConnInfo *ci, HANDLE process, Clock::time_point login_deadline) {
    const int limit_seconds = ci->timeout > 0 ? ci->timeout : kDefaultLimitSeconds;
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(limit_seconds);
    const bool login_first = login_deadline != Clock::time_point{} && login_deadline < limit;
    const Clock::time_point end = login_first ? login_deadline : limit;
    DWORD pause = kFirstPauseMs;
    for (;;) {
        char last_state[6] = "00000";
        ConnectionClass *trial = DBC_Constructor();
        if (!trial) return 0;
        copy_trial_settings(&trial->connInfo, ci);
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            MYLOG(ERROR, "%s OmbrixDB server process have terminated just after created due to unknown reason!",
                  kFunc);
            DBC_Destructor(trial);
            return -1;
        }
        const char connected = DBC_connect_until(trial, 0, nullptr, end);
        if (trial->err_count > 0) memcpy(last_state, trial->sqlstate[trial->err_count - 1], sizeof last_state);
        DBC_Destructor(trial);
        if (connected) {
            MYLOG(INFO, "%s The server is ready to connect!\n", kFunc);
            return 0;
        }
        // Past the end a failed trial may just have been cut short: it tells
        // nothing about the server.
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            if (login_first)
                MYLOG(ERROR, "%s The login time-out passed before the server accepted a connection; it is left "
                             "running.\n",
                      kFunc);
            else
                MYLOG(ERROR, "%s The server did not accept a connection within %d seconds; it is left running.\n",
                      kFunc, limit_seconds);
            return -1;
        }
        if (strcmp(last_state, "08001") != 0 && strcmp(last_state, "00000") != 0) return 0;
        // Waiting on the process ends the pause early when it exits; the
        // next step then reports that.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        WaitForSingleObject(process, left < (long long)pause ? (DWORD)left : pause);
        pause = pause * 2 < kLongestPauseMs ? pause * 2 : kLongestPauseMs;
    }
}

}  // namespace

int StartupOmbrix(ConnInfo *ci, Clock::time_point deadline) {
    if (!ci) return -1;
    if (deadline != Clock::time_point{} && Clock::now() >= deadline) {
        MYLOG(ERROR, "%s The login time-out has passed: the server is not started.\n", kFunc);
        return -1;
    }
    std::string exe, command;
    if (!build_command(ci, &exe, &command)) return -1;
    MYLOG(DEBUG3, "%s starting %s\n", kFunc, command.c_str());

    // The program is named in full, so no search path can substitute another.
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        const DWORD error = GetLastError();
        MYLOG(ERROR, "%s Star up OmbrixDB server Failed: CreateProcess failed (%d).\n", kFunc, (int)error);
        return -1;
    }
    const int result = poll_server(ci, pi.hProcess, deadline);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}
