// The engine log and the call-interface log.
//
// Each line is formatted in full (prefix and message) and handed to an
// unbuffered stream in one fwrite, which is one append write: threads, the
// two logs sharing one file, and other processes logging to the same file
// never interleave within a line, and a forked child inherits no pending
// output. The locks guard only the stream pointers and the write; they are
// leaves in the lock order and live for the whole process, so a late trace
// from another thread during unload finds the log switched off instead of a
// destroyed lock.
#include "connection/misc.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "connection/environ.h"
#include "connection/platform.h"
#include "interface/oxal_conf.h"

#ifdef _WIN32
#include <io.h>

#include "platform/windows/security.h"
#endif

std::atomic<int> mylog_on{0};
std::atomic<int> qlog_on{0};
std::atomic<int> log_level{LOG};
FILE *LOGFP = nullptr;
FILE *QLOGFP = nullptr;

namespace {

std::mutex mylog_cs;
std::mutex qlog_cs;

// Set while LOGFP is the file that InitializeLogging opened for both logs.
bool log_file_shared = false;

struct LevelName {
    int level;
    const char *name;  // written in lines
    const char *word;  // accepted in settings
};

constexpr LevelName kLevels[] = {
    {DEBUG5, "DEBUG5", "debug5"},       {DEBUG4, "DEBUG4", "debug4"},
    {DEBUG3, "DEBUG3", "debug3"},       {DEBUG2, "DEBUG2", "debug2"},
    {DEBUG1, "DEBUG1", "debug1"},       {LOG, "LOG", "log"},
    {COMMERROR, "COMMERROR", "commerror"}, {INFO, "INFO", "info"},
    {NOTICE, "NOTICE", "notice"},       {WARNING, "WARNING", "warning"},
    {ERROR, "ERROR", "error"},          {FATAL, "FATAL", "fatal"},
    {PANIC, "PANIC", "panic"},
};

// The system's thread id (it matches what debuggers and process lists show).
// Not cached: a forked child's thread would inherit its parent's value.
unsigned long log_thread_id() { return PLAT_thread_id(); }

// Opens a log file for appending, unbuffered; a file that does not exist yet
// is created readable by its owner only (a trace can hold statement text and
// data). On Windows the new file's access list names the current user alone
// (a folder's inherited list could let every user read it), the file is
// binary, so lines end in a line feed alone, and no child process inherits it.
FILE *open_log_file(const char *path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
#ifdef _WIN32
    SEC_UserOnlySecurity security;
    if (!security.init()) return nullptr;
    // Append access alone: every write lands at the end of the file.
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           security.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "ab");
#else
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "a");
#endif
    if (fp == nullptr) {
        close(fd);
        return nullptr;
    }
    setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

// Formats prefix and message into one block and writes it under `lock` to
// the stream `*fpp`. Returns false when the stream is not open.
bool write_line(std::mutex &lock, FILE *const *fpp, const char *prefix_format, int level,
                const char *format, va_list ap) {
    char timebuf[SYSTIME_LEN + 8];
    systime(timebuf, sizeof timebuf);

    char stackbuf[2048];
    char *line = stackbuf;
    char *heap = nullptr;
    int plen = snprintf(stackbuf, sizeof stackbuf, prefix_format, log_thread_id(), timebuf,
                        error_severity(level));
    if (plen < 0 || (size_t)plen >= sizeof stackbuf) plen = 0;

    va_list ap2;
    va_copy(ap2, ap);
    int mlen = vsnprintf(stackbuf + plen, sizeof stackbuf - plen, format, ap);
    size_t total;
    if (mlen < 0) {
        total = (size_t)plen;
    } else if ((size_t)plen + (size_t)mlen < sizeof stackbuf) {
        total = (size_t)plen + (size_t)mlen;
    } else {
        size_t want = (size_t)plen + (size_t)mlen;
        bool cut = want > LOG_LINE_MAX;
        if (cut) want = LOG_LINE_MAX;
        heap = (char *)malloc(want + 1);
        if (heap != nullptr) {
            memcpy(heap, stackbuf, (size_t)plen);
            vsnprintf(heap + plen, want + 1 - (size_t)plen, format, ap2);
            line = heap;
            total = want;
        } else {
            total = sizeof stackbuf - 1;
            cut = true;
        }
        if (cut) line[total - 1] = '\n';
    }
    va_end(ap2);

    bool written = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        FILE *fp = *fpp;
        if (fp != nullptr) {
            fwrite(line, 1, total, fp);
            written = true;
        }
    }
    free(heap);
    return written;
}

}  // namespace

void mylog_internal(int level, const char *format, ...) {
    if (!mylog_on.load(std::memory_order_relaxed) ||
        level < log_level.load(std::memory_order_relaxed))
        return;
    int saved_errno = errno;
    va_list ap;
    va_start(ap, format);
    write_line(mylog_cs, &LOGFP, "[%lu][%s]#%s#:", level, format, ap);
    va_end(ap);
    errno = saved_errno;
}

void qlog(int level, const char *format, ...) {
    if (!qlog_on.load(std::memory_order_relaxed) ||
        level < log_level.load(std::memory_order_relaxed))
        return;
    int saved_errno = errno;
    va_list ap;
    va_start(ap, format);
    if (!write_line(qlog_cs, &QLOGFP, "[%lu][%s]%s:", level, format, ap))
        qlog_on.store(0, std::memory_order_relaxed);
    va_end(ap);
    errno = saved_errno;
}

int get_mylog() { return mylog_on.load(std::memory_order_relaxed); }

int get_qlog() { return qlog_on.load(std::memory_order_relaxed); }

int ParseLogLevel(const char *value) {
    if (value == nullptr || value[0] == '\0') return LOG;
    for (const LevelName &l : kLevels) {
        if (strcasecmp(value, l.word) == 0) return l.level;
    }
    return LOG;
}

const char *error_severity(int level) {
    if (level >= DEBUG5 && level <= PANIC) return kLevels[level - DEBUG5].name;
    return "UNKOWN";
}

char *systime(char *buf, size_t size) {
    if (buf == nullptr) return nullptr;
    if (size < SYSTIME_LEN + 1) {
        if (size > 0) buf[0] = '\0';
        return buf;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tmv;
    if (localtime_r(&secs, &tmv) == nullptr ||
        strftime(buf, size, "%Y-%m-%d %H:%M:%S", &tmv) != 19) {
        buf[0] = '\0';
        return buf;
    }
    snprintf(buf + 19, size - 19, ".%03d0", (int)(ts.tv_nsec / 1000000));
    return buf;
}

int logs_on_off(int cnopen, const char *logfile, int level) {
    std::lock_guard<std::mutex> guard(mylog_cs);
    if (cnopen <= 0 || logfile == nullptr) logfile = cnopen <= 0 ? globals.log_file : "";
    if (level > 0) log_level.store(level, std::memory_order_relaxed);
    if (cnopen == 0) {
        mylog_on.store(0, std::memory_order_relaxed);
        return 0;
    }
    if (logfile[0] != '\0') {
        mylog_on.store(1, std::memory_order_relaxed);
    } else if (!mylog_on.load(std::memory_order_relaxed)) {
        return 0;
    }
    if (LOGFP == nullptr) {
        LOGFP = open_log_file(logfile);
        if (LOGFP == nullptr) return -1;
    }
    return 0;
}

void InitializeLogging() {
    char path[XAL_CONFIG_PATH_SIZE];
    char logfile[XAL_LOG_PATH_SIZE] = "";
    char level[XAL_LOG_LEVEL_SIZE] = "";

    if (getConfigFilePath(path) != 0) return;
    if (getLogConf(logfile, sizeof logfile, "XALLog") != 0 || logfile[0] == '\0') return;

    FILE *fp = open_log_file(logfile);
    if (fp == nullptr) {
        printf("Create the XAL Log file '%s' failed.\n", logfile);
        fflush(stdout);
        return;
    }
    getLogConf(level, sizeof level, "XALLogLevel");

    std::scoped_lock guard(mylog_cs, qlog_cs);
    // A second load-time start keeps the file it already has.
    if (QLOGFP != nullptr) {
        fclose(fp);
        return;
    }
    log_level.store(ParseLogLevel(level), std::memory_order_relaxed);
    QLOGFP = fp;
    if (LOGFP == nullptr) {
        LOGFP = fp;
        log_file_shared = true;
    }
    qlog_on.store(1, std::memory_order_relaxed);
    mylog_on.store(1, std::memory_order_relaxed);
}

// Closes every log file: the library is going away, and a trace from a thread
// that outlives it must find the logs off, not a closed stream.
void FinalizeLogging() {
    std::scoped_lock guard(mylog_cs, qlog_cs);
    qlog_on.store(0, std::memory_order_relaxed);
    mylog_on.store(0, std::memory_order_relaxed);
    if (LOGFP != nullptr && !log_file_shared) fclose(LOGFP);
    if (QLOGFP != nullptr) fclose(QLOGFP);
    LOGFP = nullptr;
    QLOGFP = nullptr;
    log_file_shared = false;
}
