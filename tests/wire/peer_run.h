// One run of the scripted peer (tests/peer/peer.py), for what no real server
// shows: the script in a folder of its own, the peer in a thread, listening
// on the port it writes once it is ready.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "testenv.h"

namespace ombrix::test {

class Peer {
public:
    explicit Peer(const std::string &script) : dir_("ombrix-peer") {
        std::ofstream(dir_.file("script.json")) << script;
        const std::string src = getenv_or("OMBRIX_TEST_SOURCE_DIR", ".");
        thread_ = std::thread([this, src] {
            ProcessOptions o;
            o.timeout_ms = 60000;
            result_ = run_process({"/usr/bin/python3", src + "/tests/peer/peer.py", "--script",
                                   dir_.file("script.json"), "--port-file", dir_.file("port"), "--record",
                                   dir_.file("record.jsonl"), "--timeout", "30"},
                                  o);
        });
        for (int i = 0; i < 400 && port_ == 0; i++) {
            const std::string p = read_file(dir_.file("port"));
            if (!p.empty())
                port_ = atoi(p.c_str());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Peer() {
        if (thread_.joinable()) thread_.join();
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    int port() const { return port_; }
    // Waits for the peer to end; its verdict.
    const ProcessResult &Finish() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    std::string record() const { return read_file(dir_.file("record.jsonl")); }

private:
    TempDir dir_;
    std::thread thread_;
    ProcessResult result_;
    int port_ = 0;
};

// One statement a script expects, answered with a bare CommandComplete of
// tag and a ReadyForQuery of status: the library's look-ups then find no row
// and keep their defaults.
inline std::string Answered(const std::string &sql, const char *tag = "SET", const char *status = "I") {
    return R"({"expect": "Q", "text": ")" + sql + R"("}, {"send": [{"complete": ")" + tag +
           R"("}, {"ready": ")" + status + R"("}]},)";
}

// The post-connect statements before the client encoding is set; a server
// that reported no server_version is asked for its version first.
inline std::string SettingsSteps(bool asks_version = false) {
    return (asks_version ? Answered("select version()", "SELECT 0") : std::string()) +
           Answered("set DateStyle to 'ISO'") + Answered("set intervalstyle to sql_standard") +
           Answered("set ora_date_style = on") + Answered("show server_encoding", "SHOW") +
           Answered("select setting from SYS_SETTINGS where name = 'enable_out_refcursor_holdable'", "SELECT 0");
}

// The statements after it (a 6.1 server is also asked "show case_sensitive").
inline std::string AfterEncodingSteps(bool v61 = false) {
    return (v61 ? Answered("show case_sensitive", "SHOW") : std::string()) +
           Answered("select setting from SYS_SETTINGS where name = 'server_features'", "SELECT 0") +
           Answered("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ COMMITTED");
}

// From a successful authentication up to the client encoding: authentication
// done, the server's messages given, ReadyForQuery, the empty query and the
// settings (a server that reported no version is asked for it first).
inline std::string LoginUntilEncoding(const std::string &messages, bool asks_version = false) {
    return R"({"send": [{"auth": "ok"}, )" + messages + R"(, {"ready": "I"}]},
      {"expect": "Q", "text": " "},
      {"send": [{"empty_query": true}, {"ready": "I"}]},)" +
           SettingsSteps(asks_version);
}

// The client encoding UTF8 accepted, and the rest of the post-connect sequence.
inline std::string EncodingAndAfter(bool v61 = false) {
    return Answered("set client_encoding to 'UTF8'") + AfterEncodingSteps(v61);
}

}  // namespace ombrix::test

// Waits for the peer to end and checks that it ran its script to the end
// (its output and record shown otherwise).
#define EXPECT_PEER_OK(peer)                                         \
    do {                                                             \
        const ::ombrix::test::ProcessResult &r_ = (peer).Finish();   \
        EXPECT_EQ(r_.exit_code, 0) << r_.output << (peer).record();  \
    } while (0)
