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

}  // namespace ombrix::test
