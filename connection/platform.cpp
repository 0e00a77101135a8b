/*
 * Asks the operating system for ids, the program's path and, on Windows only, shell folders; the
 * preprocessor picks one set of definitions per system. Functions that fill a buffer empty it
 * before asking, so a failed call leaves an empty string wherever there is room for one. The three
 * folder functions differ only in the folder number they pass to one shared helper.
 */
#include "connection/platform.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

#ifdef _WIN32

unsigned long PLAT_thread_id() { return (unsigned long)GetCurrentThreadId(); }

unsigned long PLAT_process_id() { return (unsigned long)GetCurrentProcessId(); }

int PLAT_executable_path(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return -1;
    buf[0] = '\0';
    // The call takes a 32-bit size, so a larger size_t is capped instead of losing its high bits.
    const DWORD cap = size > 0x7fffffff ? 0x7fffffff : (DWORD)size;
    const DWORD n = GetModuleFileNameA(nullptr, buf, cap);
    // A path that fills the buffer was cut.
    if (n == 0 || n >= cap) {
        buf[0] = '\0';
        return -1;
    }
    return (int)n;
}

namespace {

// A shell folder by its CSIDL number, without creating it.
int shell_folder(int csidl, char *buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    buf[0] = '\0';
    char path[MAX_PATH];
    if (SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return 0;
    const size_t len = strlen(path);
    // The terminator counts: a path of 20 characters needs a buffer of 21.
    if (len == 0 || len + 1 > size) return 0;
    memcpy(buf, path, len + 1);
    return 1;
}

}  // namespace

int PLAT_user_app_data_folder(char *buf, size_t size) { return shell_folder(CSIDL_APPDATA, buf, size); }

int PLAT_common_app_data_folder(char *buf, size_t size) {
    return shell_folder(CSIDL_COMMON_APPDATA, buf, size);
}

int PLAT_user_profile_folder(char *buf, size_t size) { return shell_folder(CSIDL_PROFILE, buf, size); }

#else  // !_WIN32

unsigned long PLAT_thread_id() {
#if defined(__linux__)
    return (unsigned long)(uint64_t)syscall(SYS_gettid);
#else
    return (unsigned long)(uint64_t)(uintptr_t)pthread_self();
#endif
}

unsigned long PLAT_process_id() { return (unsigned long)getpid(); }

int PLAT_executable_path(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return -1;
    buf[0] = '\0';
    // readlink writes no terminator, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return (int)n;
}

#endif  // _WIN32
