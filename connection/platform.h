// What the library asks of the operating system beyond sockets: ids of the
// running thread and process, the program's file, and the folders where the
// per-user and machine-wide files live. Each operation has a Linux and a
// Windows form behind the same declaration.
#pragma once

#include <cstddef>

// The system's id of the calling thread (what debuggers and process lists
// show), as written in log lines.
unsigned long PLAT_thread_id();
// The id of the running process.
unsigned long PLAT_process_id();

// The full path of the running program's file into buf (always terminated
// when size > 0). Its length, or -1 when it cannot be learnt or does not fit.
int PLAT_executable_path(char *buf, size_t size);

// The path separator of the system's own paths ('/' or '\\').
#ifdef _WIN32
#define PLAT_PATH_SEPARATOR '\\'
#else
#define PLAT_PATH_SEPARATOR '/'
#endif

#ifdef _WIN32
// The calling user's application-data folder (roaming profile) into buf.
// 1, or 0 when the system cannot name it or it does not fit.
int PLAT_user_app_data_folder(char *buf, size_t size);
// The machine-wide application-data folder into buf. 1, or 0 as above.
int PLAT_common_app_data_folder(char *buf, size_t size);
// The calling user's profile folder into buf. 1, or 0 as above.
int PLAT_user_profile_folder(char *buf, size_t size);
#endif
