// Library load and unload, and the reading of the service file's log keys.
#include "interface/oxal_conf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection/environ.h"
#include "connection/misc.h"
#include "interface/oxal_monitor.h"

namespace {

// The log comes first so that the engine's start-up can already trace.
int init() {
    InitializeLogging();
    OdbcInit();
    return 1;
}

// The dispatch monitor ends first: it logs and uses the engine until then.
int fini() {
    XAL_StopMonitor();
    FinalizeLogging();
    OdbcUninit();
    return 1;
}

__attribute__((constructor)) void library_load() { init(); }

__attribute__((destructor)) void library_unload() { fini(); }

}  // namespace

int getConfigFilePath(char *filePath) {
    if (filePath == nullptr) return -1;
    const char *dir = getenv("OMBRIX_CONFDIR");
    int n;
    if (dir != nullptr && dir[0] != '\0') {
        size_t len = strlen(dir);
        const char *sep = dir[len - 1] == '/' ? "" : "/";
        n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s%s%s", dir, sep, XAL_CONFIG_FILE_NAME);
    } else {
        n = snprintf(filePath, XAL_CONFIG_PATH_SIZE, "%s/%s", "/etc", XAL_CONFIG_FILE_NAME);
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
