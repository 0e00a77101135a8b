// compress_relay: a native peer for the compressed-transport benchmark. It
// sits between one client at a time and a server (PostgreSQL itself, or the
// server front without compression), relays the bytes both ways, and plays
// the server's part of the compressed framing: it answers the client's
// "set comm_compress_encrypt=N" itself (CommandComplete "SET" and
// ReadyForQuery, the statement never reaching the server), and from the next
// message on both directions to the client travel in LZG frames at level
// N % 10, scrambled when N >= 10 with the key made from the backend process
// id the server sent in BackendKeyData. Its link to the server stays plain.
//
// A measuring tool built with the benchmark, never part of the library: it
// compiles the library's codec source for its frames. The test front stays
// the independent implementation the tests check against.
//
// Messages are parsed only as far as needed (type byte and length). Writes
// block: a client that neither reads nor stops sending while the server does
// the same would stall both, which the benchmark's request-then-result
// traffic never does.
//
//   compress_relay --listen PORT --server HOST:PORT [--server-version TEXT]
//                  [--frame BYTES]
//
// --server-version replaces the value of the server's server_version
// ParameterStatus (PostgreSQL's own value makes the client think the server
// too old to ask for compression). Prints "listening PORT" once it accepts.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "connection/lzg.h"

namespace {

constexpr uint32_t kMaxMessage = 1u << 30;          // larger plain messages end the session
constexpr uint32_t kMaxFrameDecoded = 64u << 20;    // as the client's own limit
constexpr uint32_t kLengthWord = 4;
constexpr uint32_t kSslRequest = 80877103;
constexpr uint32_t kGssRequest = 80877104;
constexpr size_t kReadChunk = 256 * 1024;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool send_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

struct Options {
    int listen_port = 0;
    std::string server_host, server_port;
    std::string server_version;  // empty: passed as the server sends it
    uint32_t frame = 8192;       // message bytes per frame to the client
};

class Session {
public:
    Session(const Options &o, int client, int server) : o_(o), client_(client), server_(server) {}

    // Relays until either side ends the connection or breaks the framing.
    void run() {
        std::vector<uint8_t> chunk(kReadChunk);
        pollfd fds[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) {
                const ssize_t n = recv(client_, chunk.data(), chunk.size(), 0);
                if (n <= 0 || !from_client(chunk.data(), size_t(n))) return;
            }
            if (fds[1].revents) {
                const ssize_t n = recv(server_, chunk.data(), chunk.size(), 0);
                if (n <= 0 || !from_server(chunk.data(), size_t(n))) return;
            }
        }
    }

private:
    // Client to server. Before the switch, whole messages are looked at for
    // the compression request; after it, frames are decoded and their bytes
    // passed on as they are.
    bool from_client(const uint8_t *p, size_t n) {
        cin_.insert(cin_.end(), p, p + n);
        return compressed_ ? client_frames() : client_messages();
    }

    bool client_messages() {
        size_t at = 0;
        bool ok = true;
        while (ok) {
            const size_t have = cin_.size() - at;
            const uint8_t *m = cin_.data() + at;
            const size_t head = startup_ ? 0 : 1;  // start-up packets have no type byte
            if (have < head + 4) break;
            const uint32_t len = be32(m + head);
            if (len < 4 || len > kMaxMessage) return false;
            if (have < head + len) break;
            const size_t whole = head + len;
            if (startup_) {
                const uint32_t code = len >= 8 ? be32(m + 4) : 0;
                // The server answers a TLS or GSS request with one byte, and
                // another start-up packet follows.
                if (code == kSslRequest || code == kGssRequest) server_byte_ = true;
                else startup_ = false;
                ok = send_all(server_, m, whole);
            } else if (m[0] == 'Q' && compression_request(m + 5, len - 4)) {
                at += whole;
                // What follows the request in this read is already framed.
                ok = switch_on();
                if (ok) {
                    cin_.erase(cin_.begin(), cin_.begin() + long(at));
                    return client_frames();
                }
                break;
            } else {
                ok = send_all(server_, m, whole);
            }
            at += whole;
        }
        cin_.erase(cin_.begin(), cin_.begin() + long(at));
        return ok;
    }

    // "set comm_compress_encrypt=N" with a value the server accepts: sets
    // level_ and key_.
    bool compression_request(const uint8_t *body, uint32_t n) {
        static const std::regex set(R"(^\s*set\s+comm_compress_encrypt\s*(?:=|\s+to\s+)\s*(\d{1,3})\s*;?\s*$)",
                                    std::regex::icase);
        if (n == 0 || body[n - 1] != 0) return false;
        std::cmatch m;
        if (!std::regex_match(reinterpret_cast<const char *>(body), m, set)) return false;
        const int v = atoi(m[1].str().c_str());
        if (v % 10 == 0 || v / 10 > 1) return false;
        level_ = v % 10;
        scrambled_ = v >= 10;
        return !scrambled_ || (pid_ >= 0 && MakeEncryptKey(pid_, key_, sizeof key_) == 0);
    }

    // Answers the request as the server does, and frames from here on.
    bool switch_on() {
        static const uint8_t answer[] = {'C', 0, 0, 0, 8, 'S', 'E', 'T', 0, 'Z', 0, 0, 0, 5, 'I'};
        if (!send_all(client_, answer, sizeof answer)) return false;
        compressed_ = true;
        encoder_ = LZG_NewEncoder();
        fprintf(stderr, "compress_relay: level %d%s\n", level_, scrambled_ ? ", scrambled" : "");
        return encoder_ != nullptr;
    }

    bool client_frames() {
        size_t at = 0;
        bool ok = true;
        while (ok && cin_.size() - at >= kLengthWord) {
            const uint32_t n = be32(cin_.data() + at);
            if (n != 0 && (n < LZG_HEADER_SIZE || n > LZG_HEADER_SIZE + kMaxFrameDecoded)) return false;
            if (cin_.size() - at - kLengthWord < n) break;
            uint8_t *block = cin_.data() + at + kLengthWord;
            at += kLengthWord + n;
            if (n == 0) continue;
            if (scrambled_) LZG_XorAt(block, n, key_, 0);
            LZG_BlockInfo info;
            if (!LZG_ReadHeader(block, n, &info) || info.decoded_size > kMaxFrameDecoded) return false;
            if (decoded_.size() < info.decoded_size) decoded_.resize(info.decoded_size);
            uint32_t got = 0;
            if (!LZG_DecodeBlock(block, n, decoded_.data(), uint32_t(decoded_.size()), &got)) return false;
            ok = send_all(server_, decoded_.data(), got);
        }
        cin_.erase(cin_.begin(), cin_.begin() + long(at));
        return ok;
    }

    // Server to client. Before the switch the messages are read for the
    // process id and the version; after it, every read is framed as it comes.
    bool from_server(const uint8_t *p, size_t n) {
        if (compressed_) return send_frames(p, n);
        sin_.insert(sin_.end(), p, p + n);
        size_t at = 0;
        plain_.clear();
        if (server_byte_ && !sin_.empty()) {
            server_byte_ = false;
            plain_.push_back(sin_[0]);
            at = 1;
        }
        for (;;) {
            const size_t have = sin_.size() - at;
            const uint8_t *m = sin_.data() + at;
            if (have < 5) break;
            const uint32_t len = be32(m + 1);
            if (len < 4 || len > kMaxMessage) return false;
            if (have < 1 + size_t(len)) break;
            if (m[0] == 'K' && len >= 12) pid_ = int32_t(be32(m + 5));
            if (m[0] == 'S' && !o_.server_version.empty() && len > 4 &&
                strcmp(reinterpret_cast<const char *>(m + 5), "server_version") == 0) {
                add_parameter("server_version", o_.server_version);
            } else {
                plain_.insert(plain_.end(), m, m + 1 + len);
            }
            at += 1 + size_t(len);
        }
        sin_.erase(sin_.begin(), sin_.begin() + long(at));
        // The whole messages of this read in one send.
        return plain_.empty() || send_all(client_, plain_.data(), plain_.size());
    }

    void add_parameter(const std::string &name, const std::string &value) {
        const size_t start = plain_.size();
        plain_.resize(start + 5);
        plain_[start] = 'S';
        plain_.insert(plain_.end(), name.begin(), name.end());
        plain_.push_back(0);
        plain_.insert(plain_.end(), value.begin(), value.end());
        plain_.push_back(0);
        put_be32(plain_.data() + start + 1, uint32_t(plain_.size() - start - 1));
    }

    // The bytes as frames of at most o_.frame message bytes each, written in
    // one send per read.
    bool send_frames(const uint8_t *p, size_t n) {
        const uint32_t room = LZG_MaxEncodedSize(o_.frame);
        out_.resize(((n + o_.frame - 1) / o_.frame) * (kLengthWord + room));
        size_t filled = 0;
        LZG_EncoderConfig config;
        LZG_InitEncoderConfig(&config);
        config.level = level_;
        for (size_t at = 0; at < n; at += o_.frame) {
            const uint32_t part = uint32_t(std::min<size_t>(o_.frame, n - at));
            uint8_t *block = out_.data() + filled + kLengthWord;
            const uint32_t size = LZG_EncodeWith(encoder_.get(), p + at, part, block, room, &config);
            if (size == 0) return false;
            put_be32(out_.data() + filled, size);
            if (scrambled_) LZG_XorAt(block, size, key_, 0);
            filled += kLengthWord + size;
        }
        return send_all(client_, out_.data(), filled);
    }

    const Options &o_;
    const int client_, server_;
    bool startup_ = true;      // the client has not yet sent its start-up packet
    bool server_byte_ = false; // the server's next byte answers a TLS or GSS request
    bool compressed_ = false;
    int level_ = 0;
    bool scrambled_ = false;
    int32_t pid_ = -1;
    char key_[8] = {};
    LZG_EncoderPtr encoder_;
    std::vector<uint8_t> cin_, sin_, decoded_, out_, plain_;
};

int connect_server(const Options &o) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(o.server_host.c_str(), o.server_port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo *a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    return fd;
}

void no_delay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int usage() {
    fprintf(stderr, "usage: compress_relay --listen PORT --server HOST:PORT [--server-version TEXT] "
                    "[--frame BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--listen") {
            o.listen_port = atoi(v.c_str());
        } else if (a == "--server") {
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos) return usage();
            o.server_host = v.substr(0, colon);
            o.server_port = v.substr(colon + 1);
        } else if (a == "--server-version") {
            o.server_version = v;
        } else if (a == "--frame") {
            const long f = atol(v.c_str());
            if (f < 1 || f > long(kMaxFrameDecoded)) return usage();
            o.frame = uint32_t(f);
        } else {
            return usage();
        }
    }
    if (argc % 2 != 1 || o.listen_port <= 0 || o.listen_port > 65535 || o.server_host.empty()) return usage();
    signal(SIGPIPE, SIG_IGN);

    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(o.listen_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0) {
        perror("compress_relay: listen");
        return 1;
    }
    printf("listening %d\n", o.listen_port);
    fflush(stdout);
    for (;;) {
        const int client = accept(lfd, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR) continue;
            perror("compress_relay: accept");
            return 1;
        }
        const int server = connect_server(o);
        if (server < 0) {
            fprintf(stderr, "compress_relay: cannot reach %s:%s\n", o.server_host.c_str(), o.server_port.c_str());
        } else {
            no_delay(client);
            no_delay(server);
            Session(o, client, server).run();
            close(server);
        }
        close(client);
    }
}
