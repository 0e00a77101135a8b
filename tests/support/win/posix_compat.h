// Windows test builds: the POSIX calls the tests make, in Windows terms. Read
// in first by every test source of a Windows build (the compiler's -include).
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The C run-time's environment is the one getenv reads; _putenv_s keeps the
// process's own environment (what child processes inherit) in step.
inline int setenv(const char *name, const char *value, int overwrite) {
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    // An empty value would remove the variable: Windows keeps no empty ones.
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char *name) {
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing XXXXXX of tmpl and makes that folder (owner only on
// POSIX; Windows folders take their parent's access). tmpl on success, else
// NULL with errno set.
inline char *mkdtemp(char *tmpl) {
    const size_t len = tmpl ? std::strlen(tmpl) : 0;
    if (len < 6 || std::strcmp(tmpl + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned seed = (unsigned)GetTickCount() ^ (unsigned)GetCurrentProcessId() << 16;
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = len - 6; i < len; i++) {
            seed = seed * 1103515245u + 12345u + (unsigned)attempt;
            tmpl[i] = kChars[(seed >> 16) % (sizeof kChars - 1)];
        }
        if (CreateDirectoryA(tmpl, nullptr)) return tmpl;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    errno = EEXIST;
    return nullptr;
}

#endif  // _WIN32
