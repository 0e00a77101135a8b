// Windows test builds: loading a library by path, in Windows terms.
#pragma once

#include <windows.h>

#include <cstdio>

#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_LAZY 1
#define RTLD_GLOBAL 0x100

namespace ombrix_dlfcn {
inline DWORD &last_error() {
    thread_local DWORD code = 0;
    return code;
}
}  // namespace ombrix_dlfcn

inline void *dlopen(const char *path, int) {
    HMODULE m = LoadLibraryA(path);
    if (m == nullptr) ombrix_dlfcn::last_error() = GetLastError();
    return reinterpret_cast<void *>(m);
}

inline void *dlsym(void *lib, const char *name) {
    FARPROC p = GetProcAddress(reinterpret_cast<HMODULE>(lib), name);
    if (p == nullptr) ombrix_dlfcn::last_error() = GetLastError();
    return reinterpret_cast<void *>(p);
}

inline int dlclose(void *lib) {
    if (FreeLibrary(reinterpret_cast<HMODULE>(lib))) return 0;
    ombrix_dlfcn::last_error() = GetLastError();
    return -1;
}

// The last failure's system error code as text, once; NULL when none.
inline char *dlerror() {
    thread_local char text[64];
    DWORD &code = ombrix_dlfcn::last_error();
    if (code == 0) return nullptr;
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(code));
    code = 0;
    return text;
}
