// The service configuration file: where it is, and the two log keys that are
// read from it when the library is loaded.
#pragma once

#include <cstdio>

#define XAL_CONFIG_FILE_NAME "sys_service.conf"
// On Windows the file lies in this folder under the machine-wide
// application-data folder.
#define XAL_CONFIG_FOLDER_NAME "OmbrixDB"
// Size of a buffer that holds the path of the service file, terminator included.
#define XAL_CONFIG_PATH_SIZE 1024
// Lines of the service file hold at most this many bytes.
#define XAL_CONFIG_LINE_MAX 255
// Size of the buffers the log keys are read into, terminator included.
#define XAL_LOG_PATH_SIZE 1024
#define XAL_LOG_LEVEL_SIZE 10

// Writes the full path of the service file into filePath, which holds
// XAL_CONFIG_PATH_SIZE bytes: $OMBRIX_CONFDIR/sys_service.conf when the
// variable is set and not empty, else /etc/sys_service.conf. Returns 0; -1
// with an empty path when the path would not fit. On Windows the separator
// after OMBRIX_CONFDIR is a backslash (none when the value ends in one or in
// "/"), and the default is <common application data>/OmbrixDB/sys_service.conf
// (-1 when the system cannot name that folder).
int getConfigFilePath(char *filePath);

// Opens the service file at path for reading; null when it cannot be opened.
// On Windows the machine-wide file (the default path of getConfigFilePath) is
// one any user could have put there: it is opened only when the file and its
// folder are owned by the current user, the local system account or the
// Administrators group; otherwise it is taken as absent (null, errno EACCES)
// and the call-interface log says why.
FILE *XAL_OpenServiceFile(const char *path);

#ifdef _WIN32
// Why a machine-wide service file with these owners (security identifiers;
// me is the current user) is not used, or null when it is.
const char *XAL_ServiceFileOwnersRefusal(void *file_owner, void *folder_owner, void *me);
#endif

// Finds the first line of the service file that begins with logParam followed
// by "=" (case matters) and copies the rest of that line, without its line
// end, into dir (at most dirmax - 1 bytes and a terminator). Returns 0, also
// when no line matches (dir is then untouched); -1 when the file cannot be
// opened or an argument is unusable.
int getLogConf(char *dir, int dirmax, const char *logParam);
