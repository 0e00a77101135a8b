/*
 * Runs a primary and a standby server for tests by calling pgserver.sh, and gives tests the means
 * to query and configure against them. StartPair comes first: it runs the script, then reads
 * pair.env from the pair's directory into the PairEnv that the other pair functions take. The
 * commands that kill, promote or stop servers go back to the script with that directory, while
 * PairQuery runs psql and PairWaitFor repeats it until an answer matches. Failures come back as
 * false with a text in *why.
 */
#include "pair.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testenv.h"

namespace ombrix::test {

namespace {

// Creating a pair copies a cluster, applies the fixture and takes a base
// backup: generous for a loaded machine, bounded all the same.
constexpr int kStartTimeoutMs = 300000;
constexpr int kCommandTimeoutMs = 120000;

std::string script_path() {
    std::string source = getenv_or("OMBRIX_TEST_SOURCE_DIR");
    if (source.empty()) return {};
    return source + "/tests/server/pgserver.sh";
}

bool run_script(const std::string &command, const std::string &dir, int timeout_ms, std::string *why) {
    std::string script = script_path();
    if (script.empty()) {
        if (why) *why = "OMBRIX_TEST_SOURCE_DIR is not set (run the tests through ctest)";
        return false;
    }
    ProcessOptions options;
    options.timeout_ms = timeout_ms;
    ProcessResult r = run_process({"bash", script, command, dir}, options);
    if (r.ok()) return true;
    if (why) {
        *why = "pgserver.sh " + command + " " + dir + ": ";
        // The order decides the wording: a run that both timed out and was ended by a signal is
        // reported as timed out.
        if (!r.started)
            *why += r.error;
        else if (r.timed_out)
            *why += "timed out";
        else if (r.term_signal != 0)
            *why += "killed by signal " + std::to_string(r.term_signal);
        else
            *why += "exit " + std::to_string(r.exit_code);
        *why += "\n" + r.output;
    }
    return false;
}

// Accepts only a whole positive number that fits an int: "5432" gives 5432, while "0", "-1" and
// "54x" fail and leave *out alone. errno is cleared first because strtol sets it on overflow but
// does not reset it on success.
bool to_int(const std::string &text, int *out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v <= 0 || v > 0x7fffffff) return false;
    *out = static_cast<int>(v);
    return true;
}

bool load_pair_env(const std::string &dir, PairEnv *out, std::string *why) {
    const std::string path = dir + "/pair.env";
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const auto vars = parse_env_text(text.str());

    // Filled locally and moved to *out only once every check has passed, so a failure leaves the
    // caller's PairEnv as it was. why must not be null here; StartPair sees to that.
    PairEnv e;
    e.dir = dir;
    std::string missing, port, ppid, spid;
    // Collects every absent or empty key instead of stopping at the first, so one message names
    // them all.
    auto take = [&](const char *key, std::string *field) {
        auto it = vars.find(key);
        if (it == vars.end() || it->second.empty())
            missing += std::string(missing.empty() ? "" : ", ") + key;
        else
            *field = it->second;
    };
    take("OMBRIX_PAIR_PORT", &port);
    take("OMBRIX_PAIR_PRIMARY_HOST", &e.primary_host);
    take("OMBRIX_PAIR_STANDBY_HOST", &e.standby_host);
    take("OMBRIX_PAIR_PRIMARY_DATADIR", &e.primary_datadir);
    take("OMBRIX_PAIR_STANDBY_DATADIR", &e.standby_datadir);
    take("OMBRIX_PAIR_PRIMARY_SOCKDIR", &e.primary_sockdir);
    take("OMBRIX_PAIR_STANDBY_SOCKDIR", &e.standby_sockdir);
    take("OMBRIX_PAIR_PRIMARY_LOG", &e.primary_log);
    take("OMBRIX_PAIR_STANDBY_LOG", &e.standby_log);
    take("OMBRIX_PAIR_PRIMARY_PID", &ppid);
    take("OMBRIX_PAIR_STANDBY_PID", &spid);
    take("OMBRIX_PAIR_PGBIN", &e.pgbin);
    take("OMBRIX_PAIR_SUPERUSER", &e.superuser);
    take("OMBRIX_PAIR_SUPERUSER_PASSWORD", &e.password);
    take("OMBRIX_PAIR_DB", &e.db);
    take("OMBRIX_PAIR_USER", &e.user);
    take("OMBRIX_PAIR_PASSWORD", &e.user_password);
    if (!missing.empty()) {
        *why = path + " lacks " + missing;
        return false;
    }
    if (!to_int(port, &e.port) || e.port > 65535 || !to_int(ppid, &e.primary_pid) ||
        !to_int(spid, &e.standby_pid)) {
        *why = path + ": a bad port or pid";
        return false;
    }
    *out = std::move(e);
    return true;
}

// Folds ASCII letters only and, unlike tolower, does not depend on the process locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_key(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

bool StartPair(const std::string &dir, PairEnv *out, std::string *why) {
    std::string ignored;
    // load_pair_env writes through why without a check, so a null one is pointed at a local
    // string.
    if (why == nullptr) why = &ignored;
    if (!run_script("pair-start", dir, kStartTimeoutMs, why)) return false;
    if (load_pair_env(dir, out, why)) return true;
    // The script has reported a started pair, but the caller gets no PairEnv to stop it with, so
    // it is stopped here. The null why keeps the message about the unreadable pair.env.
    run_script("pair-stop", dir, kCommandTimeoutMs, nullptr);
    return false;
}

bool KillPrimary(const PairEnv &pair, std::string *why) {
    return run_script("pair-kill-primary", pair.dir, kCommandTimeoutMs, why);
}

bool Promote(const PairEnv &pair, std::string *why) {
    return run_script("pair-promote", pair.dir, kCommandTimeoutMs, why);
}

bool StopStandby(const PairEnv &pair, std::string *why) {
    return run_script("pair-stop-standby", pair.dir, kCommandTimeoutMs, why);
}

bool StopPair(const PairEnv &pair, std::string *why) {
    // A PairEnv with no directory has nothing to stop, so cleanup code may call this even when
    // StartPair failed.
    if (pair.dir.empty()) return true;
    return run_script("pair-stop", pair.dir, kCommandTimeoutMs, why);
}

bool PairQuery(const PairEnv &pair, const std::string &host, const std::string &sql, std::string *out,
               std::string *why, const std::string &db) {
    ProcessOptions options;
    options.env["PGPASSWORD"] = pair.password;
    options.env["PGCONNECT_TIMEOUT"] = "10";
    // Notices would mix into the rows.
    options.env["PGOPTIONS"] = "-c client_min_messages=warning";
    options.timeout_ms = kCommandTimeoutMs;
    // -X skips the user's psqlrc, and -q, -A and -t leave bare rows: select 1, 2 prints 1|2.
    // ON_ERROR_STOP is set so that an SQL error shows in the exit code.
    ProcessResult r = run_process({pair.psql(), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", host, "-p",
                                   std::to_string(pair.port), "-U", pair.superuser, "-d",
                                   db.empty() ? pair.db : db, "-c", sql},
                                  options);
    if (!r.ok()) {
        if (why) {
            *why = "psql on " + host + " (" + sql + "): " +
                   (r.timed_out ? std::string("timed out") : "exit " + std::to_string(r.exit_code)) + "\n" +
                   r.output;
        }
        return false;
    }
    std::string text = r.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (out) *out = text;
    return true;
}

// A failed query is retried like a wrong answer, since a server may be unreachable for a while as
// it changes role. The deadline is checked only after a query, so at least one runs even with a
// timeout of 0, and a slow one can overrun the limit. Only the last result is reported.
bool PairWaitFor(const PairEnv &pair, const std::string &host, const std::string &sql,
                 const std::string &expected, int timeout_seconds, std::string *why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    std::string last;
    for (;;) {
        std::string out, failure;
        if (PairQuery(pair, host, sql, &out, &failure)) {
            if (out == expected) return true;
            last = "it gave \"" + out + "\"";
        } else {
            last = failure;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (why) {
        *why = "waited " + std::to_string(timeout_seconds) + " s for \"" + expected + "\" from " + sql + " on " +
               host + ": " + last;
    }
    return false;
}

ServiceKeys PairServiceKeys(const PairEnv &pair) {
    return {
        {"host", "(" + pair.primary_host + "|" + pair.standby_host + ")"},
        {"port", std::to_string(pair.port)},
        {"dbname", pair.db},
        {"UseDispatch", "1"},
        {"MONITORINTERVAL", "1"},
        {"RETRYTIMES", "30"},
        {"RETRYINTERVAL", "1"},
        {"ResponseTimeout", "5"},
        {"ClientEncoding", "UTF8"},
    };
}

bool WriteServiceFile(const std::string &folder, const std::string &section, const PairEnv &pair,
                      const ServiceKeys &extra, std::string *why) {
    ServiceKeys keys = PairServiceKeys(pair);
    // An extra key replaces the default of the same name in any case, keeping the default's
    // spelling: retrytimes with 3 is written as RETRYTIMES=3. An empty value removes the key, and
    // an unknown key is appended.
    for (const auto &[key, value] : extra) {
        bool found = false;
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (!same_key(it->first, key)) continue;
            found = true;
            if (value.empty())
                keys.erase(it);
            else
                it->second = value;
            // Leaving the loop at once matters after erase, which invalidates the iterator.
            break;
        }
        if (!found && !value.empty()) keys.emplace_back(key, value);
    }
    const std::string path = folder + "/sys_service.conf";
    std::ofstream file(path, std::ios::trunc);
    file << "[" << section << "]\n";
    for (const auto &[key, value] : keys) file << key << "=" << value << "\n";
    // Closed before the test so that an error in the final flush is caught too.
    file.close();
    if (!file) {
        if (why) *why = "cannot write " + path;
        return false;
    }
    return true;
}

// Returns -1 when the log cannot be opened, as distinct from 0 for no match. A line counts once
// however often needle occurs in it, and a pid of 0 or less accepts lines of any process.
int CountLogLines(const std::string &log, const std::string &needle, int pid) {
    std::ifstream in(log);
    if (!in) return -1;
    const std::string tag = pid > 0 ? "[" + std::to_string(pid) + "] " : std::string();
    int count = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(needle) == std::string::npos) continue;
        // The pid is the first bracketed field of the line prefix.
        if (!tag.empty()) {
            const size_t at = line.find(tag);
            // A tag later in the line is message text: for pid 42, a line with [77] in its prefix
            // and [42] in its message is skipped.
            if (at == std::string::npos || at != line.find('[')) continue;
        }
        count++;
    }
    return count;
}

}  // namespace ombrix::test
