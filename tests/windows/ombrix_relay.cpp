// A stand-in for the local OmbrixDB server executable in the Windows tests.
//
//   ombrix.exe -Z -D "<datadir>" -c enable_shared_memory=true|false
//              -c enable_tcpip=true|false [-p PORT]
//
// It plays the server's side of the shared-memory transport for <datadir>
// (listen area and events, one thread pair per client; the handshake answers
// the id of the client's serving thread) and, with TCP on,
// listens on 127.0.0.1:PORT; either way it relays the protocol bytes to the
// server named by OMBRIX_RELAY_TARGET (host:port). It runs until killed, or
// ends when <datadir> disappears.
//
// Knobs for hostile peers (environment):
//   OMBRIX_RELAY_HOLD_START=1     never admits a client (the start event stays taken)
//   OMBRIX_RELAY_SINK=1           takes every block the client writes and answers nothing
//   OMBRIX_RELAY_SILENT=1         answers the handshake, then never signals again
//   OMBRIX_RELAY_EXIT_ON_REQUEST=1 ends the process once the client's first block came
//   OMBRIX_RELAY_BLOCK_LENGTH=N   answers the client's first block with length word N
//   OMBRIX_RELAY_PID=client|N     answers this process id instead of its own
//   OMBRIX_RELAY_THREAD_ID=N      answers this serving-thread id
//   OMBRIX_RELAY_THREAD_ENDS=1    the serving thread ends at once, the process lives on
//   OMBRIX_RELAY_TALK_BACK=1      answers the client's first block with one block of its
//                                 own (a NoticeResponse) and takes no more until that was read
//   OMBRIX_RELAY_SLOT_HOLD_MS=N   waits N ms (default 10000) for a client to give the
//                                 listen slot back
//   OMBRIX_RELAY_CLIENT_CREATES=1 leaves the per-connection objects to the client to create
//   OMBRIX_RELAY_RECORD=path      appends "c2s <length> <first byte>" per block the client wrote
//   OMBRIX_RELAY_READY=path       writes its process id there once it listens
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr LONG kBlock = 8192;
constexpr DWORD kArea = kBlock + 4;
constexpr DWORD kListenSize = 4096;

std::string g_prefix;
std::string g_data_dir;
std::string g_target_host;
std::string g_target_port;
std::mutex g_record_lock;

const char *env(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

bool knob(const char *name) { return env(name) != nullptr; }

void record_block(LONG n, const char *payload) {
    const char *path = env("OMBRIX_RELAY_RECORD");
    if (!path) return;
    std::lock_guard<std::mutex> lock(g_record_lock);
    if (FILE *f = fopen(path, "ab")) {
        fprintf(f, "c2s %ld %c\n", (long)n, n > 0 && payload[0] >= 32 && payload[0] < 127 ? payload[0] : '.');
        fclose(f);
    }
}

// Objects of this program: owned by, and open to, the current user alone.
struct UserOnly {
    std::vector<BYTE> user;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR sd{};
    SECURITY_ATTRIBUTES sa{};
    bool init() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.assign(size ? size : 1, 0);
        const bool got = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        if (!got) return false;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        const DWORD acl_size = (DWORD)(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        acl.assign(acl_size, 0);
        PACL p = reinterpret_cast<PACL>(acl.data());
        if (!InitializeAcl(p, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAce(p, ACL_REVISION, GENERIC_ALL, sid) ||
            !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&sd, sid, FALSE) || !SetSecurityDescriptorDacl(&sd, TRUE, p, FALSE))
            return false;
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
        return true;
    }
};
UserOnly g_security;

HANDLE make_event(const std::string &name, bool signalled) {
    return CreateEventA(&g_security.sa, FALSE, signalled, name.c_str());
}

HANDLE make_mapping(const std::string &name, DWORD size) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, &g_security.sa, PAGE_READWRITE, 0, size, name.c_str());
}

SOCKET connect_target() {
    addrinfo hints{}, *list = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(g_target_host.c_str(), g_target_port.c_str(), &hints, &list) != 0) return INVALID_SOCKET;
    SOCKET s = INVALID_SOCKET;
    for (addrinfo *a = list; a; a = a->ai_next) {
        s = socket(a->ai_family, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) continue;
        if (connect(s, a->ai_addr, (int)a->ai_addrlen) == 0) break;
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(list);
    if (s != INVALID_SOCKET) {
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    }
    return s;
}

bool send_all(SOCKET s, const char *p, int n) {
    while (n > 0) {
        const int k = send(s, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= k;
    }
    return true;
}

// One client over shared memory: its objects, its target connection, two pumps.
struct Connection {
    long thread_id = 0;
    HANDLE client = nullptr;  // the client process
    HANDLE read_mapping = nullptr, write_mapping = nullptr;
    char *read_area = nullptr;   // server to client
    char *write_area = nullptr;  // client to server
    HANDLE client_read = nullptr, client_write = nullptr, server_read = nullptr, server_write = nullptr;
    SOCKET target = INVALID_SOCKET;
    std::atomic<bool> done{false};

    std::string name(const char *suffix) const {
        return g_prefix + "_" + std::to_string(thread_id) + "_" + suffix;
    }
    bool create() {
        client_read = make_event(name("CLIENT_READ"), false);
        client_write = make_event(name("CLIENT_WRITE"), false);
        server_read = make_event(name("SERVER_READ"), false);
        server_write = make_event(name("SERVER_WRITE"), false);
        read_mapping = make_mapping(name("0"), kArea);
        write_mapping = make_mapping(name("1"), kArea);
        if (!client_read || !client_write || !server_read || !server_write || !read_mapping || !write_mapping)
            return false;
        read_area = static_cast<char *>(MapViewOfFile(read_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kArea));
        write_area = static_cast<char *>(MapViewOfFile(write_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kArea));
        return read_area && write_area;
    }
    ~Connection() {
        if (target != INVALID_SOCKET) closesocket(target);
        if (read_area) UnmapViewOfFile(read_area);
        if (write_area) UnmapViewOfFile(write_area);
        for (HANDLE h : {client, read_mapping, write_mapping, client_read, client_write, server_read, server_write})
            if (h) CloseHandle(h);
    }
    // Waits for the event while the client lives and the connection goes on.
    bool wait(HANDLE event, DWORD slice_limit_ms = INFINITE) {
        HANDLE hs[2] = {event, client};
        DWORD waited = 0;
        while (!done) {
            const DWORD r = WaitForMultipleObjects(client ? 2 : 1, hs, FALSE, 500);
            if (r == WAIT_OBJECT_0) return true;
            if (r != WAIT_TIMEOUT) return false;
            waited += 500;
            if (slice_limit_ms != INFINITE && waited >= slice_limit_ms) return false;
        }
        return false;
    }
    void put_block(const char *data, LONG n) {
        if (n > 0) memcpy(read_area + 4, data, (size_t)(n > kBlock ? kBlock : n));
        InterlockedExchange(reinterpret_cast<volatile LONG *>(read_area), n);
        SetEvent(client_read);
    }
    // The client's next block into buf; its length, or -1 when the connection ended.
    LONG take_block(char *buf) {
        if (!wait(server_read)) return -1;
        LONG n = InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(write_area), 0, 0);
        if (n < 0 || n > kBlock) n = 0;
        memcpy(buf, write_area + 4, (size_t)n);
        // A zero length word marks the write area as taken (see wait_write_area_taken).
        InterlockedExchange(reinterpret_cast<volatile LONG *>(write_area), 0);
        record_block(n, buf);
        SetEvent(client_write);
        return n;
    }
    // A client signals its own write turn after every block it reads, so a
    // block it wrote must be taken before it is given one to read: else its
    // next write could land on the block not yet taken.
    void wait_write_area_taken() {
        for (int i = 0; i < 5000 && !done &&
                        InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(write_area), 0, 0) != 0;
             ++i)
            Sleep(1);
    }
};

void hostile_serve(Connection *c) {
    std::vector<char> buf(kBlock);
    if (knob("OMBRIX_RELAY_THREAD_ENDS")) return;
    if (knob("OMBRIX_RELAY_TALK_BACK")) {
        // A server that speaks while the client writes and waits for its
        // block to be read before it reads on. The client signals its own
        // write turn after that read.
        SetEvent(c->client_write);
        if (!c->wait(c->server_read)) return;
        const LONG n = InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(c->write_area), 0, 0);
        record_block(n, c->write_area + 4);
        InterlockedExchange(reinterpret_cast<volatile LONG *>(c->write_area), 0);
        const char notice[] = {'N', 0, 0, 0, 5, 0};
        c->put_block(notice, sizeof notice);
        if (!c->wait(c->server_write)) return;
        while (c->take_block(buf.data()) >= 0) {
        }
        return;
    }
    if (knob("OMBRIX_RELAY_SINK")) {
        SetEvent(c->client_write);
        while (c->take_block(buf.data()) >= 0) {
        }
        return;
    }
    if (knob("OMBRIX_RELAY_SILENT")) {
        while (c->wait(c->server_read)) {
        }
        return;
    }
    SetEvent(c->client_write);
    if (c->take_block(buf.data()) < 0) return;
    if (knob("OMBRIX_RELAY_EXIT_ON_REQUEST")) ExitProcess(3);
    const LONG n = atol(env("OMBRIX_RELAY_BLOCK_LENGTH"));
    std::vector<char> junk(kBlock, 'Z');
    c->put_block(junk.data(), n);
    while (c->wait(c->server_read)) {
    }
}

void serve(Connection *c) {
    if (knob("OMBRIX_RELAY_SINK") || knob("OMBRIX_RELAY_SILENT") || knob("OMBRIX_RELAY_EXIT_ON_REQUEST") ||
        knob("OMBRIX_RELAY_BLOCK_LENGTH") || knob("OMBRIX_RELAY_THREAD_ENDS") || knob("OMBRIX_RELAY_TALK_BACK")) {
        hostile_serve(c);
        delete c;
        return;
    }
    c->target = connect_target();
    std::thread to_client([c] {
        std::vector<char> buf(kBlock);
        bool first = true;
        for (;;) {
            const int n = c->target == INVALID_SOCKET ? 0 : recv(c->target, buf.data(), kBlock, 0);
            if (!first && !c->wait(c->server_write)) break;
            first = false;
            c->wait_write_area_taken();
            if (n <= 0) {
                c->put_block(nullptr, 0);  // the server closed the connection
                break;
            }
            c->put_block(buf.data(), n);
        }
        c->done = true;
    });
    SetEvent(c->client_write);  // the client may write its first block
    std::vector<char> buf(kBlock);
    for (;;) {
        const LONG n = c->take_block(buf.data());
        if (n < 0 || c->target == INVALID_SOCKET || !send_all(c->target, buf.data(), (int)n)) break;
    }
    c->done = true;
    if (c->target != INVALID_SOCKET) shutdown(c->target, SD_BOTH);
    to_client.join();
    delete c;
}

// The serving thread: made before the answer, which gives its id, and let
// run once the client has its answer. A connection whose objects could not
// be made is only let go.
DWORD WINAPI serving_thread(void *arg) {
    auto *c = static_cast<Connection *>(arg);
    if (c->read_area && c->write_area)
        serve(c);
    else
        delete c;
    return 0;
}

DWORD answer_pid(DWORD client_pid) {
    const char *v = env("OMBRIX_RELAY_PID");
    if (!v) return GetCurrentProcessId();
    if (strcmp(v, "client") == 0) return client_pid;
    return (DWORD)strtoul(v, nullptr, 10);
}

bool mapping_exists(const std::string &name) {
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (h) CloseHandle(h);
    return h != nullptr;
}

struct ListenObjects {
    HANDLE mapping, start, request, answer, read_answer;
    volatile LONG *slot;
};

bool create_listen(ListenObjects *l) {
    l->mapping = make_mapping(g_prefix + "_0", kListenSize);
    l->start = make_event(g_prefix + "_CONNECT_START", !knob("OMBRIX_RELAY_HOLD_START"));
    l->request = make_event(g_prefix + "_CONNECT_REQUEST", false);
    l->answer = make_event(g_prefix + "_CONNECT_ANSWER", false);
    l->read_answer = make_event(g_prefix + "_READ_BACKENDPID", false);
    l->slot = l->mapping ? static_cast<volatile LONG *>(
                               MapViewOfFile(l->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 8))
                         : nullptr;
    if (l->slot && l->start && l->request && l->answer && l->read_answer) return true;
    fprintf(stderr, "ombrix relay: cannot create the listen objects for %s (%lu)\n", g_prefix.c_str(),
            (unsigned long)GetLastError());
    return false;
}

int serve_shared_memory(ListenObjects l) {
    HANDLE request = l.request, answer = l.answer, read_answer = l.read_answer, start = l.start;
    volatile LONG *slot = l.slot;
    for (;;) {
        if (WaitForSingleObject(request, INFINITE) != WAIT_OBJECT_0) return 1;
        const DWORD client_pid = (DWORD)slot[0];
        auto *c = new Connection;
        DWORD tid = 0;
        HANDLE thread = CreateThread(nullptr, 0, serving_thread, c, CREATE_SUSPENDED, &tid);
        if (!thread) {
            delete c;
            c = nullptr;
        } else {
            const char *fixed = env("OMBRIX_RELAY_THREAD_ID");
            c->thread_id = fixed ? atol(fixed) : (long)tid;
            c->client = OpenProcess(SYNCHRONIZE, FALSE, client_pid);
        }
        const bool client_creates = knob("OMBRIX_RELAY_CLIENT_CREATES");
        const bool made = c && (client_creates || c->create());
        if (c && !made)
            fprintf(stderr, "ombrix relay: cannot create the objects of thread %ld (%lu)\n", c->thread_id,
                    (unsigned long)GetLastError());
        InterlockedExchange(&slot[0], (LONG)answer_pid(client_pid));
        InterlockedExchange(&slot[1], made ? (LONG)c->thread_id : 0);
        SetEvent(answer);
        // The client gives the slot back; one that never does loses it after a while.
        const char *hold = env("OMBRIX_RELAY_SLOT_HOLD_MS");
        WaitForSingleObject(read_answer, hold ? (DWORD)atol(hold) : 10000);
        SetEvent(start);
        if (made && client_creates) {
            // The client makes the per-connection objects after it gave the slot back.
            for (int i = 0; i < 400 && !mapping_exists(c->name("1")); ++i) Sleep(25);
            c->create();
        }
        if (thread) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
    }
}

void pump(SOCKET from, SOCKET to) {
    char buf[kBlock];
    for (;;) {
        const int n = recv(from, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(to, buf, n)) break;
    }
    shutdown(to, SD_SEND);
}

int serve_tcp(const char *port) {
    SOCKET ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((u_short)atoi(port));
    if (ls == INVALID_SOCKET || bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(ls, 16) != 0) {
        fprintf(stderr, "ombrix relay: cannot listen on 127.0.0.1:%s (%d)\n", port, WSAGetLastError());
        return 1;
    }
    for (;;) {
        SOCKET client = accept(ls, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        std::thread([client] {
            SOCKET target = connect_target();
            if (target != INVALID_SOCKET) {
                std::thread back(pump, target, client);
                pump(client, target);
                back.join();
                closesocket(target);
            }
            closesocket(client);
        }).detach();
    }
}

std::string normalise_dir(const char *dir) {
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(dir, sizeof full, full, nullptr);
    std::string d = n && n < sizeof full ? std::string(full, n) : std::string(dir);
    for (char &c : d)
        if (c == '\\') c = '/';
    return d;
}

}  // namespace

int main(int argc, char **argv) {
    const char *data_dir = nullptr;
    const char *port = nullptr;
    bool shared_memory = false, tcp = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-D" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (a == "-p" && i + 1 < argc) {
            port = argv[++i];
        } else if (a == "-c" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "enable_shared_memory=true") shared_memory = true;
            if (v == "enable_tcpip=true") tcp = true;
        }
    }
    const char *target = env("OMBRIX_RELAY_TARGET");
    if (!data_dir || !target || !strchr(target, ':') || (tcp && !port)) {
        fprintf(stderr,
                "usage: ombrix.exe -Z -D <datadir> -c enable_shared_memory=true|false "
                "-c enable_tcpip=true|false [-p PORT] (OMBRIX_RELAY_TARGET=host:port)\n");
        return 2;
    }
    const std::string t = target;
    g_target_host = t.substr(0, t.rfind(':'));
    g_target_port = t.substr(t.rfind(':') + 1);
    g_data_dir = normalise_dir(data_dir);
    // The client's naming: the directory with forward slashes, cut to 259 characters, lower-cased.
    g_prefix = g_data_dir.substr(0, 259);
    for (char &c : g_prefix)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0 || !g_security.init()) return 1;
    // Ends with its data directory, so that a test's temporary folder takes it along.
    std::thread([] {
        for (;;) {
            if (GetFileAttributesA(g_data_dir.c_str()) == INVALID_FILE_ATTRIBUTES) ExitProcess(0);
            Sleep(300);
        }
    }).detach();
    if (tcp) std::thread([port] { ExitProcess((UINT)serve_tcp(port)); }).detach();
    if (shared_memory) {
        // The listen objects exist before anyone is told the server is up.
        ListenObjects l{};
        if (!create_listen(&l)) return 1;
        std::thread([l] { ExitProcess((UINT)serve_shared_memory(l)); }).detach();
    }
    if (const char *ready = env("OMBRIX_RELAY_READY")) {
        if (FILE *f = fopen(ready, "w")) {
            fprintf(f, "%lu\n", (unsigned long)GetCurrentProcessId());
            fclose(f);
        }
    }
    for (;;) Sleep(INFINITE);
}
