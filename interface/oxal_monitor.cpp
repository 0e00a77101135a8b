// The dispatch monitor thread, the table of available addresses it
// publishes, and the thread operations.
//
// The table is a fixed array of entries, each one 64-bit word (the address
// number in the high half, the serial number in the low half), allocated once
// per monitor and published through an atomic pointer: readers (every wait of
// a dispatch socket, every routed statement) never take a lock. Only the
// monitor thread writes it.
//
// Everything here that outlives a call is either trivially destructible or
// allocated and never freed while the monitor may use it, so the process's
// exit (static destructors, the library's unload) never pulls anything from
// under a running monitor; XAL_StopMonitor ends the thread first.
#include "interface/oxal_monitor.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "connection/connection.h"
#include "connection/dlg_specific.h"
#include "connection/environ.h"
#include "connection/misc.h"
#include "connection/odbcssl.h"
#include "connection/platform.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "statement/qresult.h"

namespace {

// Hosts of one monitor: the service file's own limit.
constexpr size_t kMaxHosts = 1024;
// How long XAL_StopMonitor waits for the thread: a probe in flight ends by
// its login or answer deadline, then the probe connections are closed.
constexpr int kStopWaitSeconds = 3 * XAL_MONITOR_PROBE_SECONDS;
constexpr char kMasterQuery[] = " select * from sys_is_in_recovery()";

struct AddressTable {
    unsigned length;  // hosts + 1; entry 0 is the master
    std::unique_ptr<std::atomic<uint64_t>[]> entries;
};

inline unsigned entry_ip(uint64_t e) { return (unsigned)(e >> 32); }
inline unsigned entry_serial(uint64_t e) { return (unsigned)(e & 0xFFFFFFFFu); }
inline uint64_t make_entry(unsigned ip, unsigned serial) { return ((uint64_t)ip << 32) | serial; }

std::atomic<AddressTable *> g_table{nullptr};
std::atomic<unsigned> gMonitorThreadId{0};
thread_local bool t_on_monitor = false;

// The monitor's life, under g_lock; g_wake (monotonic clock) signals a
// change of any of them and wakes the monitor's sleep.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake;
pthread_once_t g_wake_once = PTHREAD_ONCE_INIT;
bool g_wake_ready = false;
bool g_started = false;
bool g_stop_requested = false;
bool g_cleaning = false;   // the thread is closing its probes
bool g_finished = false;   // the thread has ended (or is about to return)
bool g_abandoned = false;  // the stop gave up waiting: the thread frees nothing
uint64_t g_passes = 0;
// Mirrors g_stop_requested for the thread's looks between two probes.
std::atomic<bool> g_stop{false};
bool g_exit_hook = false;

// The thread's argument; the thread owns it.
struct MonitorInfos {
    char **connStrs;      // one per host, wiped and freed once the probes exist
    unsigned connLength;  // hosts
    unsigned interval;    // seconds between passes, at least 1
    AddressTable *table;
    ConnectionClass **probes;  // connLength, null where none could be made
    XALMonitorProbe *pass;     // connLength outcomes of the current pass
};

// The clock of g_wake's deadlines. The Windows thread library times its
// waits by the system clock only, whatever the condition's attributes say.
#ifdef _WIN32
constexpr clockid_t kWakeClock = CLOCK_REALTIME;
#else
constexpr clockid_t kWakeClock = CLOCK_MONOTONIC;
#endif

void init_wake() {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return;
#ifdef _WIN32
    g_wake_ready = pthread_cond_init(&g_wake, &attr) == 0;
#else
    g_wake_ready = pthread_condattr_setclock(&attr, kWakeClock) == 0 &&
                   pthread_cond_init(&g_wake, &attr) == 0;
#endif
    pthread_condattr_destroy(&attr);
}

timespec monotonic_after(int seconds) {
    timespec ts{};
    clock_gettime(kWakeClock, &ts);
    ts.tv_sec += seconds > 0 ? seconds : 0;
    return ts;
}

bool passed(const timespec &deadline) {
    timespec now{};
    clock_gettime(kWakeClock, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

void wipe_and_free(char *s) {
    if (!s) return;
    OPENSSL_cleanse(s, strlen(s));
    free(s);
}

void free_infos(MonitorInfos *info) {
    if (!info) return;
    for (unsigned i = 0; info->connStrs && i < info->connLength; i++) wipe_and_free(info->connStrs[i]);
    free(info->connStrs);
    free(info->probes);
    delete[] info->pass;
    delete info;
}

AddressTable *new_table(unsigned hosts) {
    auto *t = new (std::nothrow) AddressTable{};
    if (!t) return nullptr;
    t->length = hosts + 1;
    t->entries.reset(new (std::nothrow) std::atomic<uint64_t>[t->length]());
    if (!t->entries) {
        delete t;
        return nullptr;
    }
    return t;
}

// The entry gets ip; its serial number goes up when the address changes
// (never to 0, which callers read as "not available").
void set_entry(AddressTable *t, unsigned idx, unsigned ip) {
    if (idx >= t->length) return;
    const uint64_t old = t->entries[idx].load(std::memory_order_relaxed);
    if (entry_ip(old) == ip) return;
    unsigned serial = entry_serial(old) + 1;
    if (serial == 0) serial = 1;
    t->entries[idx].store(make_entry(ip, serial), std::memory_order_release);
}

// The entry is unavailable; its serial number stays.
void set_down(AddressTable *t, unsigned idx) {
    if (idx >= t->length) return;
    const uint64_t old = t->entries[idx].load(std::memory_order_relaxed);
    t->entries[idx].store(make_entry(0, entry_serial(old)), std::memory_order_release);
}

// Entry 0 for the master, entries from 1 on for the other hosts in order
// (ip 0 for a host that is down); entries past the last one written keep
// what they hold.
void apply_pass(AddressTable *t, const XALMonitorProbe *pass, unsigned n) {
    unsigned slave = 1;
    bool master = false;
    for (unsigned i = 0; i < n; i++) {
        if (pass[i].up && pass[i].master && !master) {
            set_entry(t, 0, pass[i].ip);
            master = true;
        } else if (pass[i].up) {
            set_entry(t, slave++, pass[i].ip);
        } else {
            set_down(t, slave++);
        }
    }
    if (!master) set_down(t, 0);
}

void mark_pass_complete() {
    __atomic_store_n(&gMonitorCheck, 1, __ATOMIC_RELEASE);
    pthread_mutex_lock(&g_lock);
    g_passes++;
    if (g_wake_ready) pthread_cond_broadcast(&g_wake);
    pthread_mutex_unlock(&g_lock);
}

bool probe_live(const ConnectionClass *c) {
    return c && (c->status == CONN_CONNECTED || c->status == CONN_EXECUTING);
}

// No wait of the probe's exchanges runs past XAL_MONITOR_PROBE_SECONDS from now.
void arm_answer_deadline(ConnectionClass *c) {
    if (c->sock)
        SOCK_set_deadline(c->sock, std::chrono::steady_clock::now() +
                                       std::chrono::seconds(XAL_MONITOR_PROBE_SECONDS));
}

void disarm_answer_deadline(ConnectionClass *c) {
    if (c->sock) SOCK_set_deadline(c->sock, {});
}

// Whether the probe's server is the master: it answers "f" to the recovery
// question, within the answer deadline.
bool probe_is_master(ConnectionClass *c) {
    arm_answer_deadline(c);
    QResultClass *res = DBC_send_query(c, kMasterQuery, nullptr, DBC_QUERY_INTERNAL);
    bool master = false;
    if (res) {
        if (res->num_total_rows == 1 && res->num_backend_rows >= 1 && res->backend_tuples &&
            res->backend_tuples[0].len >= 0 && res->backend_tuples[0].value)
            master = strcasecmp(static_cast<const char *>(res->backend_tuples[0].value), "f") == 0;
        QR_Destructor(res, false);
    }
    disarm_answer_deadline(c);
    return master;
}

// A connect (or reconnect) that gives up after the login deadline; a failed
// one leaves no socket.
void probe_connect(ConnectionClass *c) {
    c->time_limit = XAL_MONITOR_PROBE_SECONDS;
    if (DBC_connect(c, 0, nullptr) <= 0 && c->sock) {
        SOCK_Destructor(c->sock, c);
        c->sock = nullptr;
    }
}

ConnectionClass *open_probe(const char *conn_str) {
    ConnectionClass *c = DBC_Constructor();
    if (!c) {
        MYLOG(ERROR, "monitor Thread: no memory for a probe connection\n");
        return nullptr;
    }
    c->time_limit = XAL_MONITOR_PROBE_SECONDS;
    const RETCODE rc = MY_DriverConnect(c, nullptr, reinterpret_cast<const SQLCHAR *>(conn_str),
                                        SQL_NTS, nullptr, 0, nullptr, 0);
    if (mylog_on.load(std::memory_order_relaxed)) {
        char *hidden = hide_password(conn_str);
        MYLOG(DEBUG3, "monitor Thread: connect '%s' returned %d\n", hidden ? hidden : "", (int)rc);
        free(hidden);
    }
    if (!probe_live(c) && c->sock) {
        SOCK_Destructor(c->sock, c);
        c->sock = nullptr;
    }
    return c;
}

bool stop_asked() { return g_stop.load(std::memory_order_acquire); }

// One pass over the probes; false when a stop cut it short (nothing of it
// is published then).
bool run_pass(MonitorInfos *info) {
    const unsigned n = info->connLength;
    for (unsigned i = 0; i < n; i++) {
        if (stop_asked()) return false;
        ConnectionClass *c = info->probes[i];
        if (c && !probe_live(c)) probe_connect(c);
    }
    bool master = false;
    for (unsigned i = 0; i < n; i++) {
        if (stop_asked()) return false;
        ConnectionClass *c = info->probes[i];
        XALMonitorProbe &o = info->pass[i];
        o.ip = c ? IptoInt(c->connInfo.server) : 0;
        o.master = false;
        o.up = probe_live(c);
        if (o.up && !master) {
            o.master = probe_is_master(c);
            // A server lost during the question is down, not a slave.
            o.up = probe_live(c);
            o.master = o.master && o.up;
            master = o.master;
            if (o.master) MYLOG(DEBUG3, "\t\tmonitor Thread: available master ip=%s\n", c->connInfo.server);
        }
        if (o.up && !o.master) MYLOG(DEBUG3, "\t\tmonitor Thread: available slave ip=%s\n", c->connInfo.server);
    }
    apply_pass(info->table, info->pass, n);
    return true;
}

// Sleeps the interval, or less when a stop is asked.
void sleep_interval(unsigned interval) {
    const timespec deadline = monotonic_after((int)interval);
    pthread_mutex_lock(&g_lock);
    while (!g_stop_requested && !passed(deadline))
        if (pthread_cond_timedwait(&g_wake, &g_lock, &deadline) == ETIMEDOUT) break;
    pthread_mutex_unlock(&g_lock);
}

void *monitor(void *arg) {
    t_on_monitor = true;
    pthread_setname_np(pthread_self(), XAL_MONITOR_THREAD_NAME);
    const unsigned tid = (unsigned)PLAT_thread_id();
    gMonitorThreadId.store(tid, std::memory_order_relaxed);
    MYLOG(DEBUG3, "get gMonitorThreadId: %d\n", (int)tid);
    auto *info = static_cast<MonitorInfos *>(arg);

    for (unsigned i = 0; i < info->connLength; i++) {
        if (!stop_asked()) info->probes[i] = open_probe(info->connStrs[i]);
        wipe_and_free(info->connStrs[i]);
        info->connStrs[i] = nullptr;
    }
    while (!stop_asked()) {
        if (!run_pass(info)) break;
        mark_pass_complete();
        sleep_interval(info->interval);
    }

    pthread_mutex_lock(&g_lock);
    const bool abandoned = g_abandoned;
    g_cleaning = !abandoned;
    pthread_mutex_unlock(&g_lock);
    // A stop that gave up waiting may already be tearing the library down:
    // then everything stays as it is.
    if (!abandoned) {
        for (unsigned i = 0; i < info->connLength; i++) {
            ConnectionClass *c = info->probes[i];
            if (!c) continue;
            // Whatever the close still exchanges ends by the answer deadline.
            arm_answer_deadline(c);
            DBC_Destructor(c);
        }
        free_infos(info);
    }
    pthread_mutex_lock(&g_lock);
    g_cleaning = false;
    g_finished = true;
    pthread_cond_broadcast(&g_wake);
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

bool hook_on_monitor_thread() { return t_on_monitor; }

bool hook_host_unavailable(const char *host) {
    return __atomic_load_n(&gMonitorCheck, __ATOMIC_ACQUIRE) != 0 && getAvailableIPSerialNo(host) == 0;
}

const SOCK_DispatchHooks kHooks = {hook_on_monitor_thread, hook_host_unavailable};

// Set when the whole process is ending: its other threads are gone already,
// wherever they stood, so the monitor's locks may never be released.
std::atomic<bool> g_process_ending{false};

void stop_at_exit() {
    if (!g_process_ending.load(std::memory_order_acquire)) XAL_StopMonitor();
}

int fail(std::string *why, const std::string &text) {
    MYLOG(ERROR, "XAL_StartMonitor: %s\n", text.c_str());
    if (why) *why = text;
    return -1;
}

// The argument of a new monitor, with copies of the strings; null when
// memory runs out.
MonitorInfos *make_infos(const std::vector<std::string> &connStrs, unsigned interval) {
    auto *info = new (std::nothrow) MonitorInfos{};
    if (!info) return nullptr;
    const unsigned n = (unsigned)connStrs.size();
    info->connLength = n;
    info->interval = interval;
    info->connStrs = static_cast<char **>(calloc(n, sizeof(char *)));
    info->probes = static_cast<ConnectionClass **>(calloc(n, sizeof(ConnectionClass *)));
    info->pass = new (std::nothrow) XALMonitorProbe[n]();
    info->table = new_table(n);
    bool ok = info->connStrs && info->probes && info->pass && info->table;
    for (unsigned i = 0; ok && i < n; i++) {
        const std::string &s = connStrs[i];
        info->connStrs[i] = static_cast<char *>(malloc(s.size() + 1));
        ok = info->connStrs[i] != nullptr;
        if (ok) memcpy(info->connStrs[i], s.c_str(), s.size() + 1);
    }
    if (!ok) {
        delete info->table;
        free_infos(info);
        return nullptr;
    }
    return info;
}

}  // namespace

unsigned IptoInt(const char *ip) {
    if (!ip) return 0;
    unsigned result = 0;
    const char *p = ip;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *p++ != '.') return 0;
        unsigned value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (++digits > 3) return 0;
            value = value * 10 + (unsigned)(*p - '0');
        }
        if (digits == 0 || value > 255) return 0;
        result = result * 256 + value;
    }
    return *p == '\0' ? result : 0;
}

unsigned getAvailableIPSerialNo(const char *addr) {
    static const char func[] = "getAvailableIPSerialNo";
    const AddressTable *t = g_table.load(std::memory_order_acquire);
    if (!t) {
        MYLOG(DEBUG3, "%s: the ip is null. \n", func);
        return 0;
    }
    if (entry_ip(t->entries[0].load(std::memory_order_acquire)) == 0) {
        MYLOG(DEBUG3, "%s: the master is not available. \n", func);
        return 0;
    }
    // A down entry holds ip 0: a name (or no address) must not match it.
    const unsigned ip = IptoInt(addr);
    for (unsigned i = 0; ip != 0 && i + 1 < t->length; i++) {
        const uint64_t e = t->entries[i].load(std::memory_order_acquire);
        if (entry_ip(e) == ip) return entry_serial(e);
    }
    MYLOG(DEBUG3, "%s: cannot find ip information. \n", func);
    return 0;
}

bool checkAvailableIP(const char *addr, unsigned serialNo) {
    const AddressTable *t = g_table.load(std::memory_order_acquire);
    if (!t || entry_ip(t->entries[0].load(std::memory_order_acquire)) == 0) return false;
    const unsigned ip = IptoInt(addr);
    for (unsigned i = 1; ip != 0 && i < t->length; i++) {
        const uint64_t e = t->entries[i].load(std::memory_order_acquire);
        if (entry_ip(e) == ip) return entry_serial(e) == serialNo;
    }
    return false;
}

namespace {

// The monitor thread runs this module's code for the rest of the process, so
// on Windows the module stays loaded from before the thread starts: unloading
// it would stop the thread from the entry point, where the thread cannot end
// (an ending thread needs the loader's lock too). False when it cannot be kept.
bool pin_module() {
#ifdef _WIN32
    HMODULE self = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCSTR>(&XAL_StartMonitor), &self) != 0;
#else
    return true;
#endif
}

}  // namespace

int XAL_StartMonitor(const std::vector<std::string> &connStrs, int interval, int wait_seconds,
                     std::string *why) {
    pthread_once(&g_wake_once, init_wake);
    if (!g_wake_ready) return fail(why, "the dispatch monitor cannot be set up (condition variable)");

    pthread_mutex_lock(&g_lock);
    if (g_stop_requested) {
        pthread_mutex_unlock(&g_lock);
        return fail(why, "the dispatch monitor has been stopped");
    }
    if (!g_started) {
        std::string refused;
        ThreadHandle *th = __atomic_load_n(&gThreadhandle, __ATOMIC_ACQUIRE);
        MonitorInfos *info = nullptr;
        if (connStrs.empty() || connStrs.size() > kMaxHosts) {
            refused = "the dispatch monitor takes 1 to " + std::to_string(kMaxHosts) + " hosts";
        } else if (!th) {
            refused = "the dispatch monitor needs an environment first";
        } else if (!pin_module()) {
            refused = "the dispatch monitor cannot keep the library loaded";
        } else if (!(info = make_infos(connStrs, interval < 1 ? 1u : (unsigned)interval))) {
            refused = "no memory for the dispatch monitor";
        } else {
            AddressTable *table = info->table;
            // TLS is set up before the exit hook is registered, so at exit
            // the monitor stops before TLS's own exit handler runs.
            SSL_start_library(0);
            const int rc = createThreadex(th, monitor, info);
            if (rc != 0) {
                delete info->table;
                free_infos(info);
                refused = rc == 1 ? std::string("the monitor record already has a thread")
                                  : std::string("could not create the dispatch monitor thread: ") +
                                        strerror(rc);
            } else {
                g_started = true;
                g_table.store(table, std::memory_order_release);
                SOCK_set_dispatch_hooks(&kHooks);
                if (!g_exit_hook) g_exit_hook = atexit(stop_at_exit) == 0;
            }
        }
        if (!refused.empty()) {
            pthread_mutex_unlock(&g_lock);
            return fail(why, refused);
        }
    }
    const timespec deadline = monotonic_after(wait_seconds);
    while (g_passes == 0 && !g_finished && !passed(deadline))
        if (pthread_cond_timedwait(&g_wake, &g_lock, &deadline) == ETIMEDOUT) break;
    const bool ready = g_passes > 0;
    pthread_mutex_unlock(&g_lock);
    if (!ready)
        return fail(why, "the dispatch monitor did not complete a pass within " +
                             std::to_string(wait_seconds < 0 ? 0 : wait_seconds) + " seconds");
    return 0;
}

void XAL_ProcessEnding() { g_process_ending.store(true, std::memory_order_release); }

void XAL_StopMonitor() {
    pthread_mutex_lock(&g_lock);
    const bool first = !g_stop_requested;
    g_stop_requested = true;
    g_stop.store(true, std::memory_order_release);
    // A started monitor has its condition variable.
    if (!first || !g_started) {
        pthread_mutex_unlock(&g_lock);
        return;
    }
    pthread_cond_broadcast(&g_wake);
    const timespec deadline = monotonic_after(kStopWaitSeconds);
    // Closing the probes is short and must not be abandoned half done.
    while (!g_finished && (g_cleaning || !passed(deadline))) {
        const timespec until = g_cleaning ? monotonic_after(1) : deadline;
        pthread_cond_timedwait(&g_wake, &g_lock, &until);
    }
    const bool finished = g_finished;
    if (!finished) g_abandoned = true;
    pthread_mutex_unlock(&g_lock);

    ThreadHandle *th = __atomic_load_n(&gThreadhandle, __ATOMIC_ACQUIRE);
    if (finished) {
        joinThreadex(th);
    } else {
        MYLOG(WARNING, "XAL_StopMonitor: the monitor is still probing; it is left running\n");
        detachThreadex(th);
    }
}

pthread_t _createThread(XALThreadFunc func, void *arg) {
    pthread_t id{};
    if (!func || pthread_create(&id, nullptr, func, arg) != 0) return 0;
    return id;
}

int _createThreadAndRun(XALThreadFunc func, void *arg) {
    if (!func) return EINVAL;
    pthread_t id{};
    const int rc = pthread_create(&id, nullptr, func, arg);
    if (rc != 0) return rc;
    return pthread_detach(id);
}

int createThreadex(ThreadHandle *handle, XALThreadFunc func, void *arg) {
    if (!handle || !func) return EINVAL;
    pthread_mutex_lock(&handle->cs);
    int rc = 1;
    if (handle->threadId == 0) {
        pthread_t id{};
        rc = pthread_create(&id, nullptr, func, arg);
        if (rc == 0) handle->threadId = id;
    }
    pthread_mutex_unlock(&handle->cs);
    return rc;
}

int _detachThread(pthread_t id) { return id == 0 ? ESRCH : pthread_detach(id); }

int _joinThread(pthread_t id) { return id == 0 ? ESRCH : pthread_join(id, nullptr); }

namespace {

// Runs op on the handle's thread outside the handle's lock (a join may wait
// long); clears threadId when op worked.
int on_handle_thread(ThreadHandle *handle, int (*op)(pthread_t)) {
    if (!handle) return EINVAL;
    pthread_mutex_lock(&handle->cs);
    const pthread_t id = handle->threadId;
    pthread_mutex_unlock(&handle->cs);
    if (id == 0) return ESRCH;
    const int rc = op(id);
    if (rc == 0) {
        pthread_mutex_lock(&handle->cs);
        if (pthread_equal(handle->threadId, id)) handle->threadId = 0;
        pthread_mutex_unlock(&handle->cs);
    }
    return rc;
}

}  // namespace

int detachThreadex(ThreadHandle *handle) { return on_handle_thread(handle, _detachThread); }

int joinThreadex(ThreadHandle *handle) { return on_handle_thread(handle, _joinThread); }

bool XAL_MonitorTestTable(unsigned hosts) {
    pthread_mutex_lock(&g_lock);
    const bool free_to_use = !g_started;
    if (free_to_use) {
        __atomic_store_n(&gMonitorCheck, 0, __ATOMIC_RELEASE);
        // No reader runs beside a test that swaps tables.
        delete g_table.exchange(hosts > 0 && hosts <= kMaxHosts ? new_table(hosts) : nullptr,
                                std::memory_order_acq_rel);
    }
    pthread_mutex_unlock(&g_lock);
    return free_to_use;
}

bool XAL_MonitorTestPass(const XALMonitorProbe *pass, unsigned n) {
    pthread_mutex_lock(&g_lock);
    const bool free_to_use = !g_started;
    AddressTable *t = g_table.load(std::memory_order_acquire);
    if (free_to_use && t && pass) apply_pass(t, pass, n);
    pthread_mutex_unlock(&g_lock);
    if (free_to_use) __atomic_store_n(&gMonitorCheck, 1, __ATOMIC_RELEASE);
    return free_to_use && t && pass;
}

bool XAL_MonitorTestEntry(unsigned idx, unsigned *ip, unsigned *serial) {
    const AddressTable *t = g_table.load(std::memory_order_acquire);
    if (!t || idx >= t->length) return false;
    const uint64_t e = t->entries[idx].load(std::memory_order_acquire);
    if (ip) *ip = entry_ip(e);
    if (serial) *serial = entry_serial(e);
    return true;
}
