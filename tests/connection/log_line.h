// Reading back the lines of a log file in tests.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace ombrix::test {

// One line: "[tid][time]LEVEL:message" (call interface) or
// "[tid][time]#LEVEL#:message" (engine).
struct LogLine {
    std::string tid;
    std::string level;
    bool engine = false;
    std::string message;
};

// "YYYY-MM-DD HH:MM:SS.mmm0": local time, milliseconds and a final zero.
inline bool is_log_time(const std::string &t) {
    // Each 'd' in the shape stands for a digit; the other characters, the closing '0' included,
    // must match as they are. "2024-01-02 03:04:05.6780" passes, the same text ending in 1 fails.
    static const char shape[] = "dddd-dd-dd dd:dd:dd.ddd0";
    // sizeof counts the terminator, hence the minus one. Equal lengths also keep shape[i] in range
    // below.
    if (t.size() != sizeof shape - 1) return false;
    for (size_t i = 0; i < t.size(); i++) {
        if (shape[i] == 'd' ? !isdigit((unsigned char)t[i]) : t[i] != shape[i]) return false;
    }
    return true;
}

// On false, out may already hold some of the fields, so callers must check the result before
// reading it.
inline bool parse_log_line(const std::string &line, LogLine *out) {
    size_t p = 0;
    // Copies the text between the brackets at p and moves p past the ']'; on failure p stays where
    // it was.
    auto bracket = [&](std::string *field) {
        if (p >= line.size() || line[p] != '[') return false;
        size_t close = line.find(']', p);
        if (close == std::string::npos) return false;
        *field = line.substr(p + 1, close - p - 1);
        p = close + 1;
        return true;
    };
    std::string time;
    if (!bracket(&out->tid) || !bracket(&time)) return false;
    if (out->tid.empty() || out->tid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (!is_log_time(time)) return false;
    out->engine = p < line.size() && line[p] == '#';
    const std::string end = out->engine ? "#:" : ":";
    if (out->engine) p++;
    // The first terminator ends the level, so later colons belong to the message: "#LOG#:a:b"
    // gives "LOG" and "a:b".
    size_t stop = line.find(end, p);
    if (stop == std::string::npos || stop == p) return false;
    out->level = line.substr(p, stop - p);
    for (char c : out->level) {
        if (!isupper((unsigned char)c) && !isdigit((unsigned char)c)) return false;
    }
    out->message = line.substr(stop + end.size());
    return true;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace ombrix::test
