// Helpers shared by the test executables: the test server's settings, a
// scratch folder, and child processes.
#ifndef OMBRIX_TESTS_SUPPORT_TESTENV_H
#define OMBRIX_TESTS_SUPPORT_TESTENV_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::test {

// Settings of the test server, as written by tests/server/pgserver.sh into
// server.env (the file named by OMBRIX_TEST_SERVER_ENV).
struct ServerEnv {
    std::string host;           // 127.0.0.1: md5, or clear text for user_clear
    std::string trust_host;     // 127.0.0.2: trusted, for a client that binds it
    int port = 0;
    std::string sockdir;        // folder of the server's .s.PGSQL.<port>
    std::string datadir;
    std::string log;            // server log, one line a statement
    std::string db;
    std::string user_md5, password_md5;
    std::string user_clear, password_clear;
    std::string superuser, superuser_password;
    std::string pgbin;          // initdb, pg_ctl, psql ...
    // PostgreSQL's ids of the fixture's large-object column types (the front
    // shows them as the server's BLOB and CLOB ids).
    uint32_t blob_type_oid = 0, clob_type_oid = 0;
    std::map<std::string, std::string> vars;  // every line of the file

    // The library's own name for the server's Unix socket.
    std::string ob_socket() const;
    std::string psql() const { return pgbin + "/psql"; }
};

// Parses KEY=VALUE lines: blank lines and # comments skipped, an optional
// "export " prefix, values optionally in single or double quotes.
std::map<std::string, std::string> parse_env_text(const std::string& text);

// Reads the file named by OMBRIX_TEST_SERVER_ENV. False, with the reason in
// *error, when the variable is unset, the file unreadable or a setting
// missing.
bool load_server_env(ServerEnv* env, std::string* error);

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "ombrix-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessOptions {
    // Changes to the inherited environment: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false;       // start from an empty environment instead
    std::string stdin_data;       // written to the child's standard input
    std::string cwd;              // empty: the current folder
    int timeout_ms = 60000;       // the child is killed after this
    bool merge_stderr = true;     // standard error into output as well
};

struct ProcessResult {
    bool started = false;
    std::string error;            // why the child could not be run
    int exit_code = -1;           // when it exited normally
    int term_signal = 0;          // when a signal ended it
    bool timed_out = false;
    std::string output;

    bool ok() const { return started && !timed_out && term_signal == 0 && exit_code == 0; }
};

// Runs argv[0] (searched in PATH when it has no slash) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const ProcessOptions& options = {});

// The value of environment variable name, or fallback when unset.
std::string getenv_or(const char* name, const std::string& fallback = {});

std::string read_file(const std::string& path);

}  // namespace ombrix::test

#endif
