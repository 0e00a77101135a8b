/*
 * Reads the test server's settings from a KEY=VALUE file, makes and removes scratch folders, and
 * runs child processes while capturing their output. The settings file goes through parse_env_text
 * into a map, from which load_server_env takes each required key, checks the numbers and hands
 * over a finished ServerEnv. There is one run_process for Windows and one for POSIX, and both
 * follow the same path: build the child's environment, make two pipes, start the child, close the
 * child's pipe ends here, feed input while draining output until a deadline, then collect the exit
 * status. Small owner types close the pipe ends, so an early return leaks nothing, and closing one
 * at the right moment is also how end of input or output gets signalled.
 */
#include "testenv.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace ombrix::test {

namespace {

// Text made only of blanks gives an empty string. '\r' counts as a blank, so files with CRLF line
// ends parse the same.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Strips one pair of matching quotes and handles no escapes: 'a b' in single quotes becomes a b,
// while "a' stays as it is. The length test keeps a lone quote character from being taken as both
// ends of a pair.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

#ifndef _WIN32
// Sole owner of a descriptor, with -1 meaning none. It can't be copied, since two owners would
// close the same number twice, and by then that number could belong to another file.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Called without an argument it closes early, which run_process uses to give the child its end
    // of input. The old descriptor is closed before the new one is stored, so never pass the one
    // already held.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool make_pipe(Fd* read_end, Fd* write_end) {
    int fds[2];
    // With O_CLOEXEC the child loses these descriptors at exec and keeps just the dup2 copies on
    // 0, 1 and 2, which don't carry the flag. Otherwise the child would hold the write end of its
    // own standard input and never see it end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end->reset(fds[0]);
    write_end->reset(fds[1]);
    return true;
}

// Writes without letting SIGPIPE end the test process when the child has
// already closed its input; returns what write(2) returns.
ssize_t write_no_sigpipe(int fd, const char* data, size_t len) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // Blocking the signal for this thread makes a SIGPIPE raised by the write stay pending instead
    // of being delivered.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n = ::write(fd, data, len);
    // EPIPE means a SIGPIPE is now pending. It has to be consumed before the old mask returns, or
    // it would be delivered at that moment. The zero timeout keeps sigtimedwait from blocking, and
    // errno is put back because the caller tests it.
    if (n < 0 && errno == EPIPE) {
        int saved = errno;
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return n;
}
#endif

}  // namespace

// A variable that is set but empty gives the empty string, not the fallback.
std::string getenv_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

// A file that can't be opened gives an empty string, just like an empty file. Binary mode keeps
// line ends as they are on Windows.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits at the first '=', so a value may contain more of them: export A = 'x=y' gives A the value
// x=y. Lines without '=' or with nothing before it are skipped, and a later duplicate replaces the
// earlier value.
std::map<std::string, std::string> parse_env_text(const std::string& text) {
    std::map<std::string, std::string> vars;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        vars[trim(line.substr(0, eq))] = unquote(trim(line.substr(eq + 1)));
    }
    return vars;
}

// Depends on the port alone, not on sockdir: port 5432 gives /tmp/.s.OBSQL.5432.
std::string ServerEnv::ob_socket() const {
    return "/tmp/.s.OBSQL." + std::to_string(port);
}

// Everything is gathered in a local ServerEnv and moved to *env at the very end, so a failed call
// leaves the caller's object untouched.
bool load_server_env(ServerEnv* env, std::string* error) {
    std::string path = getenv_or("OMBRIX_TEST_SERVER_ENV");
    if (path.empty()) {
        *error = "OMBRIX_TEST_SERVER_ENV is not set (run the tests through ctest)";
        return false;
    }
    // Opened here rather than through read_file, which couldn't tell an unreadable file from an
    // empty one.
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path + " (did the server_start test run?)";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    ServerEnv e;
    e.vars = parse_env_text(text.str());

    std::string missing;
    // An empty value counts as missing. Absent keys are collected instead of stopping at the
    // first, so one error message names them all.
    auto take = [&](const char* key, std::string* out) {
        auto it = e.vars.find(key);
        if (it == e.vars.end() || it->second.empty())
            missing += std::string(missing.empty() ? "" : ", ") + key;
        else
            *out = it->second;
    };
    std::string port;
    take("OMBRIX_TEST_PORT", &port);
    take("OMBRIX_TEST_HOST", &e.host);
    take("OMBRIX_TEST_TRUST_HOST", &e.trust_host);
    take("OMBRIX_TEST_SOCKDIR", &e.sockdir);
    take("OMBRIX_TEST_DATADIR", &e.datadir);
    take("OMBRIX_TEST_LOG", &e.log);
    take("OMBRIX_TEST_DB", &e.db);
    take("OMBRIX_TEST_USER_MD5", &e.user_md5);
    take("OMBRIX_TEST_PASSWORD_MD5", &e.password_md5);
    take("OMBRIX_TEST_USER_CLEAR", &e.user_clear);
    take("OMBRIX_TEST_PASSWORD_CLEAR", &e.password_clear);
    take("OMBRIX_TEST_SUPERUSER", &e.superuser);
    take("OMBRIX_TEST_SUPERUSER_PASSWORD", &e.superuser_password);
    take("OMBRIX_TEST_PGBIN", &e.pgbin);
    std::string blob_oid, clob_oid;
    take("OMBRIX_TEST_BLOB_TYPE_OID", &blob_oid);
    take("OMBRIX_TEST_CLOB_TYPE_OID", &clob_oid);
    if (!missing.empty()) {
        *error = path + " lacks " + missing;
        return false;
    }
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    // The text isn't empty at this point, so reaching its terminator means that all of it was a
    // number. An overflow needs no errno check, because strtol then returns a limit of long, which
    // is outside 1 to 65535.
    if (*end != '\0' || p <= 0 || p > 65535) {
        *error = path + ": bad OMBRIX_TEST_PORT '" + port + "'";
        return false;
    }
    e.port = static_cast<int>(p);
    for (auto [text, key, out] : {std::tuple{&blob_oid, "OMBRIX_TEST_BLOB_TYPE_OID", &e.blob_type_oid},
                                  std::tuple{&clob_oid, "OMBRIX_TEST_CLOB_TYPE_OID", &e.clob_type_oid}}) {
        // strtoull reports overflow through errno and doesn't clear it on success, so an old value
        // has to be wiped before each call.
        errno = 0;
        unsigned long long v = std::strtoull(text->c_str(), &end, 10);
        // The first character must be a digit because strtoull also takes blanks and signs, and
        // negates in unsigned arithmetic: "-18446744073709551615" would come back as 1 and pass
        // the range test.
        if (*end != '\0' || errno != 0 || v == 0 || v > UINT32_MAX || !std::isdigit((unsigned char)(*text)[0])) {
            *error = path + ": bad " + key + " '" + *text + "'";
            return false;
        }
        *out = static_cast<uint32_t>(v);
    }
    *env = std::move(e);
    return true;
}

TempDir::TempDir(const std::string& prefix) {
#ifdef _WIN32
    char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small. Both
    // cases fall back to the current folder.
    std::string base = getenv_or("TMPDIR", n > 0 && n < sizeof temp ? std::string(temp, n) : ".");
    while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
#else
    std::string base = getenv_or("TMPDIR", "/tmp");
#endif
    std::string templ = base + "/" + prefix + ".XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable, terminated buffer, and the
    // final name is read back from it.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, so
    // whatever can't be deleted stays behind silently.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32

namespace {

// One argument quoted the way the C run-time's command-line parser reads it back.
std::string quote_argument(const std::string& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special just before a quote, so they are counted and written once the
        // next character is known. One backslash before a quote becomes three and the quote;
        // before any other character it stays one.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset(HANDLE n = nullptr) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = n;
    }
};

// A pipe whose `child` end the child inherits and whose other end stays ours.
bool make_pipe(Handle* read_end, Handle* write_end, bool child_reads) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    read_end->reset(r);
    write_end->reset(w);
    // Both ends were created inheritable, so ours is taken out again. If the child inherited the
    // write end of its own input, it would never see that input end.
    return SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + quote_argument(a);

    // Windows names its variables without regard to case.
    auto upper = [](std::string k) {
        for (char& c : k) c = (char)std::toupper((unsigned char)c);
        return k;
    };
    // Keyed by the upper-cased name, with the original spelling kept beside the value. An option
    // named PATH therefore replaces an inherited Path instead of adding a second entry.
    std::map<std::string, std::pair<std::string, std::string>> env_map;
    if (!options.clear_env) {
        if (char* block = GetEnvironmentStringsA()) {
            for (const char* e = block; *e; e += std::strlen(e) + 1) {
                const char* eq = std::strchr(e + 1, '=');  // "=C:=C:\\" entries start with '='
                if (eq) env_map[upper(std::string(e, eq - e))] = {std::string(e, eq - e), eq + 1};
            }
            FreeEnvironmentStringsA(block);
        }
    }
    for (const auto& [key, value] : options.env) {
        if (value)
            env_map[upper(key)] = {key, *value};
        else
            env_map.erase(upper(key));
    }
    // The block is a run of terminated strings closed by one more terminator: A=1, NUL, B=2, NUL,
    // NUL.
    std::string env_block;
    for (const auto& [k, kv] : env_map) env_block += kv.first + "=" + kv.second + '\0';
    env_block += '\0';

    Handle out_r, out_w, in_r, in_w;
    if (!make_pipe(&out_r, &out_w, false) || !make_pipe(&in_r, &in_w, true)) {
        result.error = "CreatePipe failed: " + std::to_string(GetLastError());
        return result;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r.h;
    si.hStdOutput = out_w.h;
    si.hStdError = options.merge_stderr ? out_w.h : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::vector<char> cmdline(command.begin(), command.end());
    cmdline.push_back('\0');
    if (!CreateProcessA(nullptr, cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, env_block.data(),
                        options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi)) {
        result.error = "spawn " + argv[0] + ": error " + std::to_string(GetLastError());
        return result;
    }
    Handle process, thread;
    process.reset(pi.hProcess);
    thread.reset(pi.hThread);
    result.started = true;
    // While our copy of the write end is open, PeekNamedPipe can't report that all writers are
    // gone. Likewise, the input writer gets an error from a vanished child only once our read end
    // is closed.
    out_w.reset();
    in_r.reset();

    // The input goes in from a thread of its own, so a child that writes
    // much before it reads cannot stall us both.
    std::thread writer;
    if (options.stdin_data.empty()) {
        in_w.reset();
    } else {
        writer = std::thread([&in_w, &options] {
            size_t written = 0;
            while (written < options.stdin_data.size()) {
                DWORD n = 0;
                const DWORD chunk = (DWORD)std::min<size_t>(options.stdin_data.size() - written, 1 << 16);
                if (!WriteFile(in_w.h, options.stdin_data.data() + written, chunk, &n, nullptr)) break;
                written += n;
            }
            in_w.reset();
        });
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    char buf[65536];
    bool exited = false;
    // Peeks before reading because ReadFile on an empty pipe would block past the deadline. Once
    // the child has exited, the loop goes round again to drain what is left, then stops even if
    // some other process still holds the pipe open.
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(out_r.h, nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
        if (available > 0) {
            DWORD n = 0;
            if (!ReadFile(out_r.h, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr)) break;
            result.output.append(buf, n);
            continue;
        }
        if (exited) break;  // and nothing more is waiting
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            TerminateProcess(process.h, 1);
            break;
        }
        // The 10 ms wait also paces the polling while there is no output.
        exited = WaitForSingleObject(process.h, 10) == WAIT_OBJECT_0;
    }
    WaitForSingleObject(process.h, INFINITE);
    // The thread refers to in_w and options, so it must finish before this function returns.
    // Joining comes after the child's end, when a write still blocked on the child's input can
    // fail and let the thread go.
    if (writer.joinable()) writer.join();
    DWORD code = 0;
    if (GetExitCodeProcess(process.h, &code)) result.exit_code = (int)code;
    return result;
}

#else

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }

    std::map<std::string, std::string> env_map;
    if (!options.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            if (eq) env_map[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
    }
    for (const auto& [key, value] : options.env) {
        if (value)
            env_map[key] = *value;
        else
            env_map.erase(key);
    }
    std::vector<std::string> env_strings;
    // envp and args hold pointers into these strings, so each vector of strings is filled
    // completely before any pointer is taken; later growth could move them.
    for (const auto& [key, value] : env_map) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    Fd out_r, out_w, in_r, in_w;
    if (!make_pipe(&out_r, &out_w) || !make_pipe(&in_r, &in_w)) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    if (options.merge_stderr) posix_spawn_file_actions_adddup2(&actions, out_w.get(), 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    pid_t pid = -1;
    int rc;
    if (argv[0].find('/') != std::string::npos)
        rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    else
        rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        result.error = "spawn " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    // Our copies of the child's ends must go, or the read loop would never see end of file and a
    // write to a child that has closed its input would never give EPIPE.
    out_w.reset();
    in_r.reset();

    size_t written = 0;
    // With no input, closing at once gives the child end of file. Otherwise the pipe is made
    // non-blocking, because a blocking write could stall on a child that is itself stalled writing
    // output nobody reads.
    if (options.stdin_data.empty()) {
        in_w.reset();
    } else {
        ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    char buf[65536];
    // Runs until the output reaches end of file, the deadline passes or poll fails. The remaining
    // time is worked out anew on each turn, so steady output doesn't extend the deadline.
    while (out_r.get() >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {in_w.get(), POLLOUT, 0}};
        int n = ::poll(fds, in_w.get() >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLOUT: when the child has closed its input, poll reports an
        // error, and the write then fails with EPIPE and closes our end.
        if (in_w.get() >= 0 && fds[1].revents) {
            ssize_t w = write_no_sigpipe(in_w.get(), options.stdin_data.data() + written,
                                         options.stdin_data.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // EAGAIN means the pipe is full, so the rest waits for the next turn. Closing after
            // the last byte is what tells the child its input has ended.
            if ((w < 0 && errno != EAGAIN) || written == options.stdin_data.size())
                in_w.reset();
        }
        // A hang-up may come without POLLIN. The read then returns 0, which closes out_r and ends
        // the loop.
        if (fds[0].revents) {
            ssize_t r = ::read(out_r.get(), buf, sizeof buf);
            if (r > 0)
                result.output.append(buf, static_cast<size_t>(r));
            else if (r == 0 || errno != EINTR)
                out_r.reset();
        }
    }

    int status = 0;
    // Repeated when a signal interrupts it, so that the child is reaped and status is filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps exit_code at -1, so one killed at the deadline shows
    // timed_out together with SIGKILL in term_signal.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.term_signal = WTERMSIG(status);
    return result;
}

#endif

}  // namespace ombrix::test
