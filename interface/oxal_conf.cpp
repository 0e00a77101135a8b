// Library load and unload, and the reading of the service file's log keys.
#include "interface/oxal_conf.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/environ.h"
#include "connection/misc.h"
#include "connection/platform.h"
#include "interface/oxal_monitor.h"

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

int getConfigFilePath(char *filePath) {
    if (filePath == nullptr) return -1;
    const char *dir = getenv("OMBRIX_CONFDIR");
    int n;
    if (dir != nullptr && dir[0] != '\0') {
        size_t len = strlen(dir);
#ifdef _WIN32
        const char *sep = dir[len - 1] == '/' || dir[len - 1] == '\\' ? "" : "\\";
#else
        const char *sep = dir[len - 1] == '/' ? "" : "/";
#endif
        n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s%s%s", dir, sep, XAL_CONFIG_FILE_NAME);
    } else {
#ifdef _WIN32
        // The machine-wide application-data folder.
        char common[XAL_CONFIG_PATH_SIZE];
        if (!PLAT_common_app_data_folder(common, sizeof common)) {
            filePath[0] = '\0';
            return -1;
        }
        n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s/%s/%s", common, XAL_CONFIG_FOLDER_NAME,
                     XAL_CONFIG_FILE_NAME);
#else
        n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s/%s", "/etc", XAL_CONFIG_FILE_NAME);
#endif
    }
    // A cut path would name another file; refuse it instead.
    if (n < 0 || n >= XAL_CONFIG_PATH_SIZE) {
        filePath[0] = '\0';
        return -1;
    }
    return 0;
}

int getLogConf(char *dir, int dirmax, const char *logParam) {
    if (dir == nullptr || dirmax < 1 || logParam == nullptr || logParam[0] == '\0') return -1;

    char path[XAL_CONFIG_PATH_SIZE];
    if (getConfigFilePath(path) != 0) return -1;
    FILE *fp = fopen(path, "r");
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
