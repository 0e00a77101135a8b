// A TCP relay for tests, between the library and a server that speaks
// protocol 3 (PostgreSQL or the front), that injects faults into what it
// relays: it cuts a connection after a chosen number of bytes of the
// exchange that follows the start-up, or of the whole exchange from its
// first byte, in either direction, or stalls it there (passes nothing more
// that way and keeps the connection open), and it puts a NoticeResponse of
// its own before a chosen server message.
//
// One connection is relayed at a time, on a thread of the relay's own; a
// connection that comes while one is relayed waits for it to end. Meant for
// the small exchanges of a logon or a statement: each side's bytes are
// passed on as they come, the server's whole message by whole message (once
// they stop reading as messages, as compressed frames do, they are passed
// on unread and no fault applies to them). Linux builds only (POSIX sockets
// and poll()).
#ifndef OMBRIX_TESTS_SUPPORT_FAULT_PROXY_H
#define OMBRIX_TESTS_SUPPORT_FAULT_PROXY_H

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::test {

class FaultProxy {
public:
    // Whose bytes a cut counts.
    enum class Side { Server, Client };

    // What a connection gets, taken when it is accepted.
    struct Fault {
        // The start-up ends with the server's first ReadyForQuery: after it,
        // this many bytes of `side` are relayed, and then both connections
        // are closed. -1: no cut.
        int64_t cut_after = -1;
        // As cut_after, but the connections stay open and nothing more of
        // `side` is passed on. -1: no stall.
        int64_t stall_after = -1;
        Side side = Side::Server;
        // cut_after and stall_after count from the connection's first byte,
        // the start-up included.
        bool from_start = false;
        // A notice goes to the client before the server's message of this
        // index (0: the connection's first). -1: none.
        int64_t notice_before = -1;
        std::string severity = "NOTICE";
    };

    // What the current connection (or the last one) has relayed.
    struct Traffic {
        int64_t server_bytes = 0;  // after the start-up (from_start: all of them)
        int64_t client_bytes = 0;  // after the start-up (from_start: all of them)
        // Bytes of the start-up: the server's up to its first ReadyForQuery,
        // the client's before the server's first ReadyForQuery.
        int64_t startup_server_bytes = 0;
        int64_t startup_client_bytes = 0;
        std::string server_types;  // type of every server message, the relay's notices left out
        bool cut = false;          // the connection was cut (or stalled)
    };

    // Listens on a free loopback port and relays to host:port.
    FaultProxy(std::string host, int port);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    // False when the relay could not be set up (why() says why).
    bool ok() const { return listen_fd_ >= 0 && thread_.joinable(); }
    const std::string &why() const { return why_; }
    int port() const { return port_; }

    // The fault of the connections accepted from now on.
    void SetFault(const Fault &fault);
    // On the connection being relayed: a notice before the server message
    // k messages after those already relayed (0: the next one).
    void NoticeFromNow(int64_t k, const std::string &severity = "NOTICE");
    // On the connection being relayed: cut it after n more bytes of `side`
    // (those already relayed not counted).
    void CutFromNow(int64_t n, Side side);
    Traffic traffic() const;

    // The NoticeResponse the relay sends: protocol 3, with severity,
    // SQLSTATE and message fields.
    static std::string NoticeMessage(const std::string &severity);

private:
    struct Connection;
    void Run();
    void Relay(int client, int server);
    bool FromClient(Connection &c);
    bool FromServer(Connection &c);

    std::string host_;
    int server_port_ = 0;
    int port_ = 0;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::string why_;
    std::thread thread_;

    mutable std::mutex mu_;
    Fault fault_;                  // for the next connections
    int64_t notice_at_ = -1;       // index of the current connection's notice
    int64_t cut_at_ = -1;          // the current connection's cut (Fault::cut_after)
    bool stall_ = false;           // the cut is a stall (Fault::stall_after)
    bool from_start_ = false;      // Fault::from_start
    Side cut_side_ = Side::Server;
    std::string severity_;
    Traffic traffic_;
};

}  // namespace ombrix::test

#endif
