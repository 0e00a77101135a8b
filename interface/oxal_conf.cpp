// Library load and unload, and the reading of the service file's log keys.
#include "interface/oxal_conf.h"

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/environ.h"
#include "connection/misc.h"
#include "connection/platform.h"
#include "interface/oxal_monitor.h"

#ifdef _WIN32
#include "platform/windows/security.h"
#endif

#ifdef _WIN32
// The linker's symbol at the start of the module these objects are linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;
#endif

namespace {

// The log comes first so that the engine's start-up can already trace.
int init() {
    InitializeLogging();
    OdbcInit();
    return 1;
}

// The dispatch monitor ends first: it logs and uses the engine until then.
// When the whole process is ending, Windows has already ended every other
// thread (wherever it stood, its locks included), so there is no monitor
// left to stop.
int fini(bool process_ending = false) {
    if (process_ending) {
        // Their locks may be held by threads that no longer exist: nothing
        // that takes one runs now; the system frees what the process had.
        XAL_ProcessEnding();
        return 1;
    }
    XAL_StopMonitor();
    FinalizeLogging();
    OdbcUninit();
    return 1;
}

#ifdef _WIN32
// In a DLL the entry point below loads and unloads the library; objects
// linked straight into a program (the tests) start with the program instead.
bool linked_into_program() {
    return GetModuleHandleA(nullptr) == reinterpret_cast<HMODULE>(&__ImageBase);
}

__attribute__((constructor)) void library_load() {
    if (linked_into_program()) init();
}

__attribute__((destructor)) void library_unload() {
    if (linked_into_program()) fini();
}
#else
__attribute__((constructor)) void library_load() { init(); }

__attribute__((destructor)) void library_unload() { fini(); }
#endif

}  // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        init();
        break;
    case DLL_PROCESS_DETACH:
        // A reserved pointer that is not null: the process is ending.
        fini(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}
#endif

#ifdef _WIN32
namespace {

// <common application data>/OmbrixDB/sys_service.conf; 0, or -1 with an
// empty path when the folder has no name or the path would be cut.
int machine_service_file_path(char *filePath) {
    char common[XAL_CONFIG_PATH_SIZE];
    int n = -1;
    if (PLAT_common_app_data_folder(common, sizeof common))
        n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s/%s/%s", common, XAL_CONFIG_FOLDER_NAME,
                     XAL_CONFIG_FILE_NAME);
    if (n < 0 || n >= XAL_CONFIG_PATH_SIZE) {
        filePath[0] = '\0';
        return -1;
    }
    return 0;
}

// The same path as Windows reads it: ASCII case and the kind of separator aside.
bool same_path(const char *a, const char *b) {
    for (;; a++, b++) {
        const bool sep_a = *a == '/' || *a == '\\', sep_b = *b == '/' || *b == '\\';
        if (sep_a || sep_b) {
            if (sep_a != sep_b) return false;
            continue;
        }
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return false;
        if (*a == '\0') return true;
    }
}

}  // namespace

const char *XAL_ServiceFileOwnersRefusal(void *file_owner, void *folder_owner, void *me) {
    if (!SEC_owner_is_trusted(file_owner, me)) return "the file is owned by another user";
    if (!SEC_owner_is_trusted(folder_owner, me)) return "its folder is owned by another user";
    return nullptr;
}
#endif

int getConfigFilePath(char *filePath) {
    if (filePath == nullptr) return -1;
    const char *dir = getenv("OMBRIX_CONFDIR");
    if (dir == nullptr || dir[0] == '\0') {
#ifdef _WIN32
        return machine_service_file_path(filePath);
#else
        dir = "/etc";
#endif
    }
    size_t len = strlen(dir);
#ifdef _WIN32
    const char *sep = dir[len - 1] == '/' || dir[len - 1] == '\\' ? "" : "\\";
#else
    const char *sep = dir[len - 1] == '/' ? "" : "/";
#endif
    int n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s%s%s", dir, sep, XAL_CONFIG_FILE_NAME);
    // A cut path would name another file; refuse it instead.
    if (n < 0 || n >= XAL_CONFIG_PATH_SIZE) {
        filePath[0] = '\0';
        return -1;
    }
    return 0;
}

FILE *XAL_OpenServiceFile(const char *path) {
    if (path == nullptr) return nullptr;
    FILE *fp = fopen(path, "r");
#ifdef _WIN32
    char machine[XAL_CONFIG_PATH_SIZE];
    if (fp == nullptr || machine_service_file_path(machine) != 0 || !same_path(path, machine))
        return fp;
    // The file's owner is read on the open file, so that it is the owner of
    // what is read; the folder's by its name.
    char folder[XAL_CONFIG_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", path);
    char *last = nullptr;
    for (char *p = folder; *p; p++)
        if (*p == '/' || *p == '\\') last = p;
    if (last) *last = '\0';
    SEC_Sid me, file_owner, folder_owner;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(fp)));
    const char *why = nullptr;
    if (!SEC_process_user(GetCurrentProcess(), &me))
        why = "the current user cannot be read";
    else if (h == INVALID_HANDLE_VALUE || !SEC_handle_owner(h, &file_owner))
        why = "the file's owner cannot be read";
    else if (!SEC_path_owner(folder, &folder_owner))
        why = "its folder's owner cannot be read";
    else
        why = XAL_ServiceFileOwnersRefusal(SEC_sid_of(file_owner), SEC_sid_of(folder_owner),
                                           SEC_sid_of(me));
    if (why != nullptr) {
        QLOG(ERROR, "%s: ignored the service file %s: %s.\n", "XAL_OpenServiceFile", path, why);
        fclose(fp);
        errno = EACCES;
        return nullptr;
    }
#endif
    return fp;
}

int getLogConf(char *dir, int dirmax, const char *logParam) {
    if (dir == nullptr || dirmax < 1 || logParam == nullptr || logParam[0] == '\0') return -1;

    char path[XAL_CONFIG_PATH_SIZE];
    if (getConfigFilePath(path) != 0) return -1;
    FILE *fp = XAL_OpenServiceFile(path);
    if (fp == nullptr) return -1;

    const size_t keylen = strlen(logParam);
    // Lines are read up to 1023 bytes; the rest of a longer line is skipped.
    char line[1024];
    bool found = false;
    while (!found) {
        size_t len = 0;
        int c;
        while ((c = fgetc(fp)) != EOF && c != '\n' && c != '\r') {
            if (len < sizeof line - 1) line[len++] = (char)c;
        }
        line[len] = '\0';
        if (len > keylen && strncmp(line, logParam, keylen) == 0 && line[keylen] == '=') {
            found = true;
            const char *value = line + keylen + 1;
            size_t vlen = strlen(value);
            if (vlen > (size_t)dirmax - 1) vlen = (size_t)dirmax - 1;
            memcpy(dir, value, vlen);
            dir[vlen] = '\0';
        }
        if (c == EOF) break;
    }
    fclose(fp);
    return 0;
}
