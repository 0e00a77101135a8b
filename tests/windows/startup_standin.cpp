// A stand-in for the server executable in the start-up tests, copied into a
// test's bin folder as ombrix.exe. It records how it was started and then,
// as OMBRIX_STANDIN_MODE says:
//   exit  (or unset) ends at once with code 3, like a server that finds no
//         usable data directory;
//   stay  lives while its data directory (the value after -D) exists;
//   relay waits OMBRIX_STANDIN_DELAY_MS milliseconds (a server still starting,
//         refusing connections), then runs the program named by
//         OMBRIX_STANDIN_RELAY with its own arguments and lives as long as it.
// OMBRIX_STANDIN_RECORD names the file each start appends to:
//   start <process id>
//   cmdline <the command line as the process received it>
//   arg <argument as the C runtime split it>       (one line each, from argv[1])
//   end
// and in relay mode, once the relay runs, a line "child <its process id>".
// No test-only process outlives a test by long: every mode but exit ends
// when the data directory is gone, and after two minutes at most.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kLifetimeMs = 120000;
constexpr DWORD kPollMs = 100;

std::string env(const char *name) {
    char buf[4096];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Appends text to the record file in one write, so that starts that overlap
// do not interleave their lines; readers may look meanwhile.
void record(const std::string &text) {
    const std::string path = env("OMBRIX_STANDIN_RECORD");
    if (path.empty()) return;
    for (int attempt = 0; attempt < 50; attempt++) {
        HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(h, text.data(), (DWORD)text.size(), &written, nullptr);
            CloseHandle(h);
            return;
        }
        Sleep(20);
    }
}

bool folder_exists(const std::string &path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The command line without the program's own name, as received.
const char *arguments_of(const char *cmdline) {
    const char *p = cmdline;
    if (*p == '"') {
        p = strchr(p + 1, '"');
        p = p ? p + 1 : cmdline + strlen(cmdline);
    } else {
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    const char *cmdline = GetCommandLineA();
    std::string text = "start " + std::to_string(GetCurrentProcessId()) + "\ncmdline " + cmdline + "\n";
    std::string data_dir;
    for (int i = 1; i < argc; i++) {
        text += std::string("arg ") + argv[i] + "\n";
        if (strcmp(argv[i], "-D") == 0 && i + 1 < argc) data_dir = argv[i + 1];
    }
    record(text + "end\n");
    const std::string mode = env("OMBRIX_STANDIN_MODE");
    if (mode != "relay") {
        if (mode != "stay") return 3;
        const ULONGLONG until = GetTickCount64() + kLifetimeMs;
        while (folder_exists(data_dir) && GetTickCount64() < until) Sleep(kPollMs);
        return 0;
    }

    // Refuses connections for a while (nothing listens yet), then serves.
    Sleep((DWORD)atoi(env("OMBRIX_STANDIN_DELAY_MS").c_str()));
    const std::string relay = env("OMBRIX_STANDIN_RELAY");
    std::string command = "\"" + relay + "\"" + arguments_of(cmdline);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(relay.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        record("error " + std::to_string(GetLastError()) + "\n");
        return 4;
    }
    record("child " + std::to_string(pi.dwProcessId) + "\n");
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, kLifetimeMs) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 5);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}
