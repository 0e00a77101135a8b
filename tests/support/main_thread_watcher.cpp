// GoogleTest's Windows build keeps each thread's thread-local values (the
// SCOPED_TRACE stack, the result reporter) in a registry, and at a thread's
// first use of them starts a watcher thread that waits for that thread to
// end. For the main thread that first use is usually inside a test, and in a
// short test it falls moments before the process ends. A 32-bit process under
// Wine that ends while one of its threads is still starting can die of a
// segmentation fault in that thread after every test has passed. So before
// any test, a global environment makes the main thread's first use and waits
// until the watcher it starts has been through its start: at exit it is an
// ordinary waiting thread, which the process's end takes down cleanly.
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// How long SetUp waits for the watcher's start (a loaded machine is slow).
constexpr DWORD kStartWaitMs = 30000;

// Threads of this program that have been through their start: the loader
// calls the program's thread callbacks in each new thread before its code.
volatile LONG g_started_threads = 0;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_started_threads);
}

// The number of this process's threads, or -1 when the system cannot list them.
long ThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    long n = 0;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == self) n++;
    CloseHandle(snap);
    return n;
}

class MainThreadWatcher : public ::testing::Environment {
public:
    void SetUp() override {
        const LONG started = g_started_threads;
        const long before = ThreadCount();
        { ::testing::ScopedTrace first_use(__FILE__, __LINE__, "the main thread's first trace"); }
        const long after = ThreadCount();
        // No new thread: an earlier use on this thread started the watcher.
        if (before < 0 || after <= before) return;
        const DWORD t0 = GetTickCount();
        while (g_started_threads - started < after - before) {
            if (GetTickCount() - t0 >= kStartWaitMs) {
                std::fprintf(stderr, "main_thread_watcher: the watcher thread did not start within %lu ms\n",
                             (unsigned long)kStartWaitMs);
                return;
            }
            Sleep(1);
        }
    }
};

[[maybe_unused]] ::testing::Environment *const g_environment =
    ::testing::AddGlobalTestEnvironment(new MainThreadWatcher);

}  // namespace

// The runtime's loader hooks run the callbacks placed between .CRT$XLA and
// .CRT$XLZ for every thread of the program.
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK ombrix_thread_event = OnThreadEvent;
#endif
