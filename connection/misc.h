// The two trace logs: the engine log (mylog_internal) and the call-interface
// log (qlog). Both are off by default and share one process-wide level.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

// printf checking of format arguments. MinGW's compiler reads "printf" as the
// old Microsoft formats; the library is built with the C99 ones there.
#if defined(__MINGW32__)
#define OMBRIX_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define OMBRIX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

enum LogLevel {
    DEBUG5 = 10,
    DEBUG4 = 11,
    DEBUG3 = 12,
    DEBUG2 = 13,
    DEBUG1 = 14,
    LOG = 15,
    COMMERROR = 16,
    INFO = 17,
    NOTICE = 18,
    WARNING = 19,
    ERROR = 20,
    FATAL = 21,
    PANIC = 22
};

// Switches and level are read without a lock by every trace point, so they
// are atomics; they change only in logs_on_off and at load and unload.
extern std::atomic<int> mylog_on;
extern std::atomic<int> qlog_on;
extern std::atomic<int> log_level;
// The files are read and replaced only under the log locks; use the
// functions below rather than these.
extern FILE *LOGFP;
extern FILE *QLOGFP;

// A line longer than this (prefix included) is cut and ended with a line feed.
#define LOG_LINE_MAX (1024 * 1024)

// Write one line (prefix, then the caller's format, which supplies the "\n").
// Neither changes errno, and neither ever fails the caller.
void mylog_internal(int level, const char *format, ...) OMBRIX_PRINTF_FORMAT(2, 3);
void qlog(int level, const char *format, ...) OMBRIX_PRINTF_FORMAT(2, 3);
int get_mylog();
int get_qlog();

// Level word (case-insensitive) to its number; anything else gives LOG.
int ParseLogLevel(const char *value);
// Level number to the name written in lines; "UNKOWN" for other numbers.
const char *error_severity(int level);
// Local time "%Y-%m-%d %H:%M:%S.mmm0" (24 characters) into buf; returns buf.
// A buffer smaller than SYSTIME_LEN + 1 receives an empty string.
#define SYSTIME_LEN 24
char *systime(char *buf, size_t size);
// Switches the engine log on or off; the file stays open once opened and is
// never replaced. 0, or -1 when the file cannot be opened.
int logs_on_off(int cnopen, const char *logfile, int level);

// Opening and closing of the shared log named by the service file, at load
// and unload. After FinalizeLogging nothing reaches any log file.
void InitializeLogging();
void FinalizeLogging();

// Call sites test the switch before they format anything.
#define MYLOG(level, ...)                                                          \
    do {                                                                           \
        if (mylog_on.load(std::memory_order_relaxed) &&                            \
            (level) >= log_level.load(std::memory_order_relaxed))                  \
            mylog_internal((level), __VA_ARGS__);                                  \
    } while (0)
#define QLOG(level, ...)                                                           \
    do {                                                                           \
        if (qlog_on.load(std::memory_order_relaxed) &&                             \
            (level) >= log_level.load(std::memory_order_relaxed))                  \
            qlog((level), __VA_ARGS__);                                            \
    } while (0)
