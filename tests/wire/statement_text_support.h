// Helpers of the statement-text tests: what the server log says a session
// sent, where the shared server front listens, and parameter values with
// storage of their own for MY_BindParameter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "connection/odbc.h"
#include "convert/sqltypes.h"
#include "testenv.h"

namespace ombrix::test {

// The server log (log_statement = all, line prefix "%m [%p] "): statements a
// backend logged after a mark. The log is shared by every session of the
// cluster, so only lines of the one backend count.
class ServerLogMark {
public:
    ServerLogMark(const std::string &path, int32_t pid) : path_(path), pid_(pid) {
        std::ifstream f(path_, std::ios::binary | std::ios::ate);
        offset_ = f ? static_cast<std::streamoff>(f.tellg()) : 0;
    }
    // Lines "[pid] LOG:  statement: ..." written since the mark: one per
    // simple Query message the backend received.
    int Statements() const { return Count(" LOG:  statement: "); }
    // Lines "[pid] ERROR:  ..." since the mark.
    int Errors() const { return Count(" ERROR:  "); }

    // The text after `what` of each such line since the mark, in order.
    std::vector<std::string> Lines(const char *what) const {
        std::vector<std::string> out;
        std::ifstream f(path_, std::ios::binary);
        if (!f) return out;
        f.seekg(offset_);
        const std::string tag = "[" + std::to_string(pid_) + "]";
        std::string line;
        while (std::getline(f, line)) {
            const size_t at = line.find(tag);
            // The prefix is the time stamp and the pid: the tag must come
            // before the first text of the line, not inside a statement.
            if (at == std::string::npos || at > 40) continue;
            if (line.compare(at + tag.size(), strlen(what), what) == 0)
                out.push_back(line.substr(at + tag.size() + strlen(what)));
        }
        return out;
    }

private:
    int Count(const char *what) const {
        std::ifstream f(path_, std::ios::binary);
        if (!f) return -1;
        return static_cast<int>(Lines(what).size());
    }
    std::string path_;
    int32_t pid_;
    std::streamoff offset_ = 0;
};

// Port of the front started by the CTest fixture beside the cluster
// (<dir of server.env>/front/front.env); 0 when it is not running.
inline int SharedFrontPort() {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    const size_t slash = env.rfind('/');
    if (slash == std::string::npos) return 0;
    const auto vars = parse_env_text(read_file(env.substr(0, slash) + "/front/front.env"));
    auto it = vars.find("OMBRIX_FRONT_PORT");
    return it == vars.end() ? 0 : atoi(it->second.c_str());
}

// ODBC layouts of the C structures a parameter buffer may hold.
struct TestDate {
    int16_t year;
    uint16_t month, day;
};
struct TestTimestamp {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;
};
struct TestNumeric {
    uint8_t precision;
    int8_t scale;
    uint8_t sign;  // 1 positive, 0 negative
    uint8_t val[16];
};

// One bound parameter: C type, SQL type and a value buffer of its own.
struct TestParam {
    SQLSMALLINT ctype = SQL_C_CHAR;
    SQLSMALLINT sqltype = SQL_VARCHAR;
    SQLULEN column_size = 0;
    SQLSMALLINT scale = 0;
    std::vector<char> buffer;  // empty: no value pointer
    SQLLEN length = SQL_NTS;   // the length/indicator word

    template <typename T>
    static TestParam Raw(SQLSMALLINT c, SQLSMALLINT s, const T &v) {
        TestParam p;
        p.ctype = c;
        p.sqltype = s;
        p.buffer.resize(sizeof v);
        memcpy(p.buffer.data(), &v, sizeof v);
        p.length = sizeof v;
        return p;
    }
    // A character value, NUL-terminated (length SQL_NTS) unless a length is given.
    static TestParam Char(const std::string &v, SQLSMALLINT s, SQLLEN length = SQL_NTS) {
        TestParam p;
        p.sqltype = s;
        p.buffer.assign(v.begin(), v.end());
        p.buffer.push_back('\0');
        p.length = length;
        if (s == SQL_NUMERIC || s == SQL_DECIMAL) p.column_size = 38;
        return p;
    }
    static TestParam Null(SQLSMALLINT s) {
        TestParam p = Char("", s);
        p.length = SQL_NULL_DATA;
        return p;
    }
};

// The statements a backend logged since a mark, in order.
class StatementLog {
public:
    StatementLog(const std::string &path, int32_t pid) : mark_(path, pid) {}
    std::vector<std::string> Statements() const { return mark_.Lines(" LOG:  statement: "); }
    // Those holding text somewhere.
    std::vector<std::string> Containing(const std::string &text) const {
        std::vector<std::string> out;
        for (std::string &s : Statements())
            if (s.find(text) != std::string::npos) out.push_back(std::move(s));
        return out;
    }
    // How many are text itself.
    int Count(const std::string &text) const {
        int n = 0;
        for (const std::string &s : Statements()) n += s == text;
        return n;
    }
    // How many begin with prefix.
    int CountStarting(const std::string &prefix) const {
        int n = 0;
        for (const std::string &s : Statements()) n += s.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    ServerLogMark mark_;
};

// A way to the server in a parameterised test: the case's name and, through
// the shared front, the application name whose profile the front serves the
// session with (straight to the server: no application name).
struct FrontRoad {
    const char *name;
    const char *app;
    const char *profile;
};

// Writes a front profile into a front's profile folder: aside first, under
// a name of this process's own (test processes running side by side write
// the same profiles), then renamed, so the front never reads half a file.
inline void WriteProfileInto(const std::string &dir, const std::string &app, const std::string &json) {
    const std::string aside = dir + app + "." + std::to_string(getpid()) + ".tmp";
    { std::ofstream(aside) << json; }
    rename(aside.c_str(), (dir + app + ".json").c_str());
}

// The same for the front started beside the cluster.
inline void WriteFrontProfile(const std::string &app, const std::string &json) {
    const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
    WriteProfileInto(env.substr(0, env.rfind('/')) + "/front/profiles/", app, json);
}

}  // namespace ombrix::test
