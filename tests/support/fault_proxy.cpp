/*
 * Relays one client at a time to a server and damages the exchange on request. The constructor
 * opens the listener and starts a thread on Run, which accepts a client, connects to the server
 * and stays in Relay until that connection ends. Relay copies the fault set for new connections
 * into the current one's state, then polls both sockets and calls FromClient or FromServer, whose
 * false return ends the connection. mu_ guards the fault settings and traffic counts, which the
 * test's thread shares with the relay's.
 */
#include "fault_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ombrix::test {

namespace {

// Writes all of data; false when the peer is gone.
bool SendAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer an error return, where a SIGPIPE could end
        // the test program. A len of 0, which a cut can leave, never gets here and counts as
        // success.
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= (size_t)n;
    }
    return true;
}

uint32_t Be32(const char *p) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | u[3];
}

int ConnectTo(const std::string &host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

}  // namespace

struct FaultProxy::Connection {
    int client = -1;
    int server = -1;
    bool started = false;     // the server's first ReadyForQuery has been relayed
    bool raw = false;         // the server's bytes are no longer read as messages
    bool server_stalled = false;  // nothing more of the server's is passed on
    bool client_stalled = false;  // nothing more of the client's is passed on
    bool server_gone = false;     // the server closed a stalled connection
    std::string pending;      // server bytes of a message not yet whole
};

std::string FaultProxy::NoticeMessage(const std::string &severity) {
    const std::string code = severity == "WARNING" ? "01000" : "00000";
    std::string body;
    for (const auto &[field, value] :
         {std::pair<char, std::string>{'S', severity}, {'V', severity}, {'C', code}, {'M', "a notice from the relay"}}) {
        body += field;
        body += value;
        body += '\0';
    }
    body += '\0';
    // The length counts its own four bytes but not the type byte. For NOTICE the fields take 8 + 8
    // + 7 + 25 bytes and the closing zero one more, 49 in all, so len is 53 and the message 54
    // bytes long.
    const uint32_t len = (uint32_t)body.size() + 4;
    std::string msg = "N";
    for (int shift = 24; shift >= 0; shift -= 8) msg += (char)(len >> shift);
    return msg + body;
}

FaultProxy::FaultProxy(std::string host, int port) : host_(std::move(host)), server_port_(port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        ::pipe(wake_) != 0) {
        // errno is read before close can change it. With listen_fd_ back at -1 and no thread
        // started, ok() is false and the destructor has nothing to join.
        why_ = std::string("cannot listen: ") + strerror(errno);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
}

FaultProxy::~FaultProxy() {
    if (thread_.joinable()) {
        // The byte is never read, so wake_[0] stays readable: Relay returns on it, and Run sees it
        // again at its next poll and ends. The descriptors are closed only after the join, when
        // the thread no longer uses them.
        const char stop = 1;
        (void)!::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void FaultProxy::SetFault(const Fault &fault) {
    std::lock_guard<std::mutex> lock(mu_);
    fault_ = fault;
}

void FaultProxy::NoticeFromNow(int64_t k, const std::string &severity) {
    std::lock_guard<std::mutex> lock(mu_);
    // server_types holds one letter per server message so far, start-up included, so its size is
    // the index of the next one. With 5 relayed and k = 2, the notice goes before index 7.
    notice_at_ = (int64_t)traffic_.server_types.size() + k;
    severity_ = severity;
}

void FaultProxy::CutFromNow(int64_t n, Side side) {
    std::lock_guard<std::mutex> lock(mu_);
    // Kept as an absolute count: 40 bytes relayed and n = 10 give 50. It replaces the cut or stall
    // the connection had, whichever side that was on.
    cut_at_ = (side == Side::Server ? traffic_.server_bytes : traffic_.client_bytes) + n;
    cut_side_ = side;
    stall_ = false;
}

FaultProxy::Traffic FaultProxy::traffic() const {
    std::lock_guard<std::mutex> lock(mu_);
    return traffic_;
}

void FaultProxy::Run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const int client = ::accept(listen_fd_, nullptr, nullptr);
        if (client < 0) continue;
        const int server = ConnectTo(host_, server_port_);
        // Each message goes out as it is passed on: small writes are not
        // held back for the peer's acknowledgement.
        const int on = 1;
        for (int fd : {client, server})
            if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Blocks until the connection ends, which keeps later clients waiting in the listen queue.
        // When the server cannot be reached, the client is simply closed.
        if (server >= 0) Relay(client, server);
        ::close(client);
        if (server >= 0) ::close(server);
    }
}

void FaultProxy::Relay(int client, int server) {
    Connection c;
    c.client = client;
    c.server = server;
    {
        std::lock_guard<std::mutex> lock(mu_);
        notice_at_ = fault_.notice_before;
        severity_ = fault_.severity;
        // A cut wins over a stall, which applies only when cut_after is negative. Both share
        // cut_at_; stall_ tells them apart.
        stall_ = fault_.cut_after < 0 && fault_.stall_after >= 0;
        cut_at_ = stall_ ? fault_.stall_after : fault_.cut_after;
        cut_side_ = fault_.side;
        from_start_ = fault_.from_start;
        traffic_ = Traffic{};
    }
    for (;;) {
        // A stalled connection whose server has gone stays open for the client.
        pollfd fds[3] = {{client, POLLIN, 0}, {c.server_gone ? -1 : server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents) return;
        if (fds[0].revents && !FromClient(c)) return;
        if (fds[1].revents && !FromServer(c)) return;
    }
}

// Passes on what the client sent; false when the connection ends.
bool FaultProxy::FromClient(Connection &c) {
    char buf[16384];
    const ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
    if (n <= 0) return n < 0 && errno == EINTR;
    // During a stall the bytes are still read and dropped, so the client can go on sending and its
    // close is still noticed above.
    if (c.client_stalled) return true;
    size_t pass = (size_t)n;
    bool cut = false, stall = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!c.started) traffic_.startup_client_bytes += n;
        if (c.started || from_start_) {
            // Only a byte beyond the limit triggers the cut; reaching it exactly does not. With
            // cut_at_ 10, 7 bytes counted and 5 read, 12 exceeds 10, so 3 are passed and the count
            // stops at 10.
            if (cut_at_ >= 0 && cut_side_ == Side::Client && traffic_.client_bytes + n > cut_at_) {
                pass = (size_t)(cut_at_ - traffic_.client_bytes);
                cut = traffic_.cut = true;
                stall = stall_;
            }
            traffic_.client_bytes += (int64_t)pass;
        }
    }
    if (!SendAll(c.server, buf, pass)) return false;
    if (stall) c.client_stalled = true;
    return !cut || stall;
}

// Passes on the server's whole messages, with the relay's notice and cut;
// false when the connection ends.
bool FaultProxy::FromServer(Connection &c) {
    char buf[16384];
    const ssize_t n = ::recv(c.server, buf, sizeof buf, 0);
    if (n <= 0) {
        // A server that closes during a stall must not end the client's side. Relay then polls -1
        // in its place, which poll ignores; the closed socket would be reported readable at every
        // turn.
        if (n == 0 && c.server_stalled) {
            c.server_gone = true;
            return true;
        }
        // What is left of a message goes as it is.
        if (n == 0 && !c.pending.empty()) SendAll(c.client, c.pending.data(), c.pending.size());
        return n < 0 && errno == EINTR;
    }
    if (c.server_stalled) return true;
    if (c.raw) return SendAll(c.client, buf, (size_t)n);
    c.pending.append(buf, (size_t)n);
    size_t at = 0;
    // Five bytes, the type and the length, are needed to know a message's size. An incomplete
    // message stays in pending until a later read completes it.
    while (c.pending.size() - at >= 5) {
        const uint32_t len = Be32(c.pending.data() + at + 1);
        if (len < 4) {
            // Not a protocol-3 message (a compressed frame, say): from here
            // on everything is passed on unread.
            c.raw = true;
            const bool sent = SendAll(c.client, c.pending.data() + at, c.pending.size() - at);
            c.pending.clear();
            return sent;
        }
        const size_t whole = (size_t)len + 1;
        if (c.pending.size() - at < whole) break;
        const char type = c.pending[at];
        std::string out;
        size_t pass = whole;
        bool cut = false, stall = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Compared before this message's type is added, while the size is still its index. The
            // notice enters neither server_types nor the byte counts, so it does not shift a cut.
            if (notice_at_ == (int64_t)traffic_.server_types.size()) out = NoticeMessage(severity_);
            traffic_.server_types += type;
            if (!c.started) traffic_.startup_server_bytes += (int64_t)whole;
            if (c.started || from_start_) {
                // A message that ends right at the limit goes through whole. With cut_at_ 20, 15
                // bytes counted and a message of 13, 28 exceeds 20, so only its first 5 bytes are
                // sent.
                if (cut_at_ >= 0 && cut_side_ == Side::Server && traffic_.server_bytes + (int64_t)whole > cut_at_) {
                    pass = (size_t)(cut_at_ - traffic_.server_bytes);
                    cut = traffic_.cut = true;
                    stall = stall_;
                }
                traffic_.server_bytes += (int64_t)pass;
            }
        }
        out.append(c.pending, at, pass);
        // Set before the client can answer the first ReadyForQuery.
        if (type == 'Z') c.started = true;
        at += whole;
        if (!SendAll(c.client, out.data(), out.size())) return false;
        if (stall) {
            c.server_stalled = true;
            c.pending.clear();
            return true;
        }
        if (cut) return false;
    }
    c.pending.erase(0, at);
    return true;
}

}  // namespace ombrix::test
