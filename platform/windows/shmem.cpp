#include "platform/windows/shmem.h"

// The socket's headers bring winsock2.h, which must come before windows.h.
#include "connection/connection.h"
#include "connection/misc.h"
#include "connection/socket.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/windows/security.h"
#include "platform/windows/startup.h"

namespace {

const char kNotReady[] = "OmbrixDB is not ready yet.";
const char kNoAutoStart[] =
    "OmbrixDB does not start up with shared memory communication mode, and connection does not "
    "allow auto start up.";
const char kStartFailed[] = "Start up OmbrixDB failed.";
const char kStartedButGone[] = "OmbrixDB started up but terminated for unknown reasons.";
const char kNotTheServer[] =
    "The process that answered on shared memory is not the OmbrixDB server of the data directory.";
const char kNameTooLong[] =
    "The data directory is too long for shared memory communication mode: the names of its "
    "shared-memory objects would pass 259 characters.";
const char kState[] = "08001";

const char kReadClosed[] = "Read no bytes from file mapping! Socket has been closed.";
const char kReadBadLength[] = "Block length in file mapping is out of range.";
const char kReadServerGone[] = "Waiting for client read event but server process terminated.";
const char kReadThreadGone[] =
    "Waiting for client read event but the server thread of the connection terminated.";
const char kReadTimeout[] = "Timed out waiting for client read event.";
const char kWriteServerGone[] = "Waiting for client write event but server process terminated.";
const char kWriteThreadGone[] =
    "Waiting for client write event but the server thread of the connection terminated.";
const char kReaderFailed[] = "Reading the server's messages while writing failed.";
const char kRearmClientRead[] = "Error while set clientReadEvent.";
const char kWriteTimeout[] = "Timed out waiting for client write event.";
const char kSetServerWrite[] = "Error while set serverWriteEvent.";
const char kSetClientWrite[] = "Error while set clientWriteEvent.";
const char kSetServerRead[] = "Error while set serverReadEvent.";
const char kNotConnected[] = "Socket has been closed.";

// Access of every handle the client holds: waits and signals on events,
// reading and writing the areas, waiting for and naming the server process.
constexpr DWORD kEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD kMapAccess = FILE_MAP_READ | FILE_MAP_WRITE;
constexpr DWORD kProcessAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kThreadAccess = SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION;
constexpr int kDefaultHandshakeSeconds = 300;
// How long a data wait that saw the serving thread end waits for the server
// process to end as well, to say which of them ended.
constexpr DWORD kProcessEndGraceMs = 1000;

void not_ready(ConnectionClass *conn) { DBC_set_fullerror(conn, 8001, kNotReady, kState); }

using Sid = SEC_Sid;
using UserOnlySecurity = SEC_UserOnlySecurity;

PSID sid_of(Sid &sid) { return SEC_sid_of(sid); }

bool process_user(HANDLE process, Sid *sid) { return SEC_process_user(process, sid); }

// The owner recorded in a kernel object's security descriptor.
bool object_owner(HANDLE object, Sid *sid) { return SEC_handle_owner(object, sid); }

// An owner this client may take a server's objects from: itself, or an
// account that only an administrator can run a program as.
bool trusted_owner(PSID owner, PSID me) {
    return SEC_owner_is_trusted(owner, me) || IsWellKnownSid(owner, WinLocalServiceSid) ||
           IsWellKnownSid(owner, WinNetworkServiceSid);
}

void close_handle(HANDLE *h) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
}

void unmap_view(void **view) {
    if (*view) UnmapViewOfFile(*view);
    *view = nullptr;
}

// Opens the server's listen area; null when no server listens for that data directory.
HANDLE DetectOmbrix(const char *name) {
    HANDLE h = OpenFileMappingA(kMapAccess | READ_CONTROL, FALSE, name);
    if (!h)
        MYLOG(ERROR, "%s Could not open listen file mapping object (%d).\n", "[DetectOmbrix]",
              (int)GetLastError());
    return h;
}

HANDLE InnerOpenEvent(ConnectionClass *conn, const char *name) {
    HANDLE h = OpenEventA(kEventAccess, FALSE, name);
    if (!h) {
        MYLOG(ERROR, "%s Could not open event: %s (LastError = %d).\n", "[InnerOpenEvent]", name,
              (int)GetLastError());
        not_ready(conn);
        return nullptr;
    }
    MYLOG(INFO, "%s Open event %s OK!\n", "[InnerOpenEvent]", name);
    return h;
}

// An object that exists already is taken only from its owner's hands when
// that owner is the server's account or the current user: another user's
// object of the same name could read or feed the connection.
bool existing_object_trusted(HANDLE h, PSID server_owner, PSID me) {
    Sid owner;
    if (!object_owner(h, &owner)) return false;
    return EqualSid(sid_of(owner), server_owner) || EqualSid(sid_of(owner), me);
}

// Opens the named auto-reset event, or creates it unsignalled for the current user only.
HANDLE InnerCreateEvent(ConnectionClass *conn, const char *name, UserOnlySecurity *security,
                        PSID server_owner) {
    HANDLE h = OpenEventA(kEventAccess | READ_CONTROL, FALSE, name);
    if (!h) h = CreateEventExA(security->attributes(), name, 0, kEventAccess | READ_CONTROL);
    if (h && !existing_object_trusted(h, server_owner, security->user())) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        h = nullptr;
    }
    if (!h) {
        MYLOG(ERROR, "%s Could not create event: %s (LastError = %d).\n", "[InnerCreateEvent]", name,
              (int)GetLastError());
        not_ready(conn);
        return nullptr;
    }
    MYLOG(INFO, "%s create event %s OK!\n", "[InnerCreateEvent]", name);
    return h;
}

// Opens the named area, or creates it (paging-file backed, size bytes) for the current user only.
HANDLE InnerCreateFileMapping(ConnectionClass *conn, const char *name, DWORD size,
                              UserOnlySecurity *security, PSID server_owner) {
    HANDLE h = OpenFileMappingA(kMapAccess | READ_CONTROL, FALSE, name);
    if (!h)
        h = CreateFileMappingA(INVALID_HANDLE_VALUE, security->attributes(), PAGE_READWRITE, 0, size,
                               name);
    if (h && !existing_object_trusted(h, server_owner, security->user())) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        h = nullptr;
    }
    if (!h) {
        MYLOG(ERROR, "%s Could not create file mapping object: %s (LastError = %d).\n",
              "[InnerCreateFileMapping]", name, (int)GetLastError());
        not_ready(conn);
        return nullptr;
    }
    MYLOG(INFO, "%s create file mapping %s OK!\n", "[InnerCreateFileMapping]", name);
    return h;
}

// Maps size bytes of the area (0: all of it) and checks that it holds at least need bytes.
void *InnerMapViewOfFile(ConnectionClass *conn, const char *name, HANDLE mapping, SIZE_T size,
                         SIZE_T need) {
    void *view = MapViewOfFile(mapping, kMapAccess, 0, 0, size);
    MEMORY_BASIC_INFORMATION info{};
    if (view && (VirtualQuery(view, &info, sizeof info) == 0 || info.RegionSize < need)) {
        UnmapViewOfFile(view);
        SetLastError(ERROR_INVALID_DATA);
        view = nullptr;
    }
    if (!view) {
        MYLOG(ERROR, "%s Could not map view of file: %s (LastError = %d).\n", "[InnerMapViewOfFile]",
              name, (int)GetLastError());
        not_ready(conn);
        return nullptr;
    }
    MYLOG(INFO, "%s mapping file %s OK!\n", "[InnerMapViewOfFile]", name);
    return view;
}

// Waits at most timeout_ms for the event; 0 (WAIT_OBJECT_0) when it was signalled.
DWORD InnerWaitForEvent(ConnectionClass *conn, const char *name, HANDLE h, DWORD timeout_ms) {
    const DWORD r = WaitForSingleObject(h, timeout_ms);
    switch (r) {
    case WAIT_OBJECT_0:
        MYLOG(DEBUG3, "%s wait event %s signaled!\n", "[InnerWaitForEvent]", name);
        return r;
    case WAIT_ABANDONED:
        MYLOG(ERROR,
              "%s Wait for event %s return error (LastError = %d)! The server thread had terminated "
              "before it released the event!\n",
              "[InnerWaitForEvent]", name, (int)GetLastError());
        break;
    case WAIT_TIMEOUT:
        MYLOG(ERROR, "%s Wait for event %s time out (timeout = %ds)!\n", "[InnerWaitForEvent]", name,
              (int)(timeout_ms / 1000));
        break;
    default:
        MYLOG(ERROR, "%s Wait for event %s return illegal return code (%ld)!", "[InnerWaitForEvent]",
              name, (long)r);
        break;
    }
    not_ready(conn);
    return r;
}

// The file name part of a path of either slash.
const char *base_name(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') b = p + 1;
    return b;
}

// Opens the process that answered the handshake with the access the
// transport needs, and holds it to be the server of the data directory: alive,
// running SHM_SERVER_IMAGE_NAME, as the account that owns the listen area,
// and that account is the current user's or a service account. Null
// (error pushed) when any of it fails; *server_owner receives the owner.
HANDLE open_checked_server(ConnectionClass *conn, DWORD pid, HANDLE listen, PSID me,
                           Sid *server_owner) {
    const char *why = nullptr;
    HANDLE process = pid ? OpenProcess(kProcessAccess, FALSE, pid) : nullptr;
    if (!process) {
        MYLOG(ERROR, "%s Cann't open a handle of OmbrixDB server process object: (%d)!",
              "[DBC_memory_connect_to]", (int)GetLastError());
        not_ready(conn);
        return nullptr;
    }
    char image[MAX_PATH * 2];
    DWORD image_len = sizeof image;
    Sid user;
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT)
        why = "has ended";
    else if (!QueryFullProcessImageNameA(process, 0, image, &image_len))
        why = "has no readable image name";
    else if (_stricmp(base_name(image), SHM_SERVER_IMAGE_NAME) != 0)
        why = "runs another program";
    else if (!object_owner(listen, server_owner))
        why = "is not checkable: the listen area has no readable owner";
    else if (!trusted_owner(sid_of(*server_owner), me))
        why = "listens in a listen area owned by another user";
    else if (!process_user(process, &user))
        why = "runs as an account that cannot be read";
    else if (!EqualSid(sid_of(user), sid_of(*server_owner)))
        why = "runs as another account than the owner of the listen area";
    if (!why) return process;
    MYLOG(ERROR, "%s The process %lu that answered %s.\n", "[DBC_memory_connect_to]",
          (unsigned long)pid, why);
    CloseHandle(process);
    DBC_set_fullerror(conn, 8001, kNotTheServer, kState);
    return nullptr;
}

// The listen objects, held only during the handshake.
struct ListenObjects {
    HANDLE mapping = nullptr;
    void *view = nullptr;
    HANDLE start = nullptr;
    HANDLE request = nullptr;
    HANDLE answer = nullptr;
    HANDLE read_answer = nullptr;
    ~ListenObjects() {
        close_handle(&start);
        close_handle(&request);
        close_handle(&answer);
        close_handle(&read_answer);
        unmap_view(&view);
        close_handle(&mapping);
    }
};

DWORD handshake_wait_ms(const ConnInfo *ci, const SocketClass *sock) {
    const int seconds = ci->timeout >= 0 ? ci->timeout : kDefaultHandshakeSeconds;
    int64_t ms = (int64_t)seconds * 1000;
    if (sock->deadline != std::chrono::steady_clock::time_point{}) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            sock->deadline - std::chrono::steady_clock::now());
        ms = std::min<int64_t>(ms, std::max<int64_t>(left.count(), 0));
    }
    return (DWORD)std::min<int64_t>(ms, INFINITE - 1);
}

// Bound of one data wait: the response time-out or the default, never past the socket's deadline.
DWORD data_wait_ms(const SocketClass *sock) {
    const int64_t seconds = sock->sock_wait_response_seconds > 0 ? sock->sock_wait_response_seconds
                                                                 : SHM_DEFAULT_DATA_WAIT_SECONDS;
    int64_t ms = seconds * 1000;
    if (sock->deadline != std::chrono::steady_clock::time_point{}) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            sock->deadline - std::chrono::steady_clock::now());
        ms = std::min<int64_t>(ms, std::max<int64_t>(left.count(), 0));
    }
    return (DWORD)std::min<int64_t>(ms, INFINITE - 1);
}

enum class DataWait { kEvent, kServerGone, kThreadGone, kTimedOut };

// Waits for the first of count (1 or 2) events, in order of preference, while
// the server lives. The server process comes first, so that its end wins a
// tie; the serving thread, when known, comes last, so that a block it left
// before it ended is still taken. *which: the index of the event that came.
DataWait wait_data(SocketClass *sock, const HANDLE *events, DWORD count, DWORD *which, DWORD *result) {
    HANDLE handles[4];
    DWORD n = 0;
    handles[n++] = sock->server_process;
    for (DWORD i = 0; i < count && i < 2; ++i) handles[n++] = events[i];
    const DWORD events_end = n;
    if (sock->server_thread) handles[n++] = sock->server_thread;
    *result = WaitForMultipleObjects(n, handles, FALSE, data_wait_ms(sock));
    if (*result == WAIT_TIMEOUT) return DataWait::kTimedOut;
    if (*result > WAIT_OBJECT_0 && *result < WAIT_OBJECT_0 + events_end) {
        *which = *result - WAIT_OBJECT_0 - 1;
        return DataWait::kEvent;
    }
    // A process that ends loses its threads a moment before it is seen to end.
    if (sock->server_thread && *result == WAIT_OBJECT_0 + events_end &&
        WaitForSingleObject(sock->server_process, kProcessEndGraceMs) == WAIT_TIMEOUT)
        return DataWait::kThreadGone;
    return DataWait::kServerGone;
}

// The longest names of the data directory's objects fit the ANSI object
// calls, which take at most MAX_PATH - 1 characters (counted in UTF-16) and
// refuse longer names as if nothing of that name existed. The per-connection
// names are measured with the longest thread id the answer can hold.
bool names_fit(const char *prefix) {
    char longest[3][320];
    snprintf(longest[0], sizeof longest[0], "%s_CONNECT_REQUEST", prefix);
    snprintf(longest[1], sizeof longest[1], "%s_READ_BACKENDPID", prefix);
    snprintf(longest[2], sizeof longest[2], "%s_%ld_SERVER_WRITE", prefix, (long)INT32_MIN);
    for (const char *name : longest) {
        const int wide = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        if (wide <= 0 || wide > MAX_PATH) {
            MYLOG(ERROR, "%s the object name %s is too long\n", "[DBC_memory_connect_to]", name);
            return false;
        }
    }
    return true;
}

// Waits at most timeout_ms for the server's answer in the listen slot, which
// holds the client's own process id until the server writes its own there.
// A signal that finds the slot unchanged is an answer the server gave late
// to a client that had left before it came: the wait goes on.
bool wait_for_answer(ConnectionClass *conn, const char *name, HANDLE answer, volatile LONG *slot,
                     LONG own_pid, DWORD timeout_ms) {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < until ? (DWORD)(until - now) : 0;
        if (InnerWaitForEvent(conn, name, answer, left) != WAIT_OBJECT_0) return false;
        if (InterlockedCompareExchange(slot, 0, 0) != own_pid) return true;
        MYLOG(DEBUG1, "%s %s was set before the server answered; waiting on\n", "[DBC_memory_connect_to]",
              name);
        // An answer event that the server resets by hand would wake this loop at once.
        Sleep(1);
    }
}

// The server thread of thread_id when it is a thread of the server process:
// a server may answer an id that names no thread, and a thread id is unique
// only among the threads alive at one time. Null when not.
HANDLE open_serving_thread(long thread_id, HANDLE server_process) {
    if (thread_id == 0) return nullptr;
    HANDLE thread = OpenThread(kThreadAccess, FALSE, (DWORD)thread_id);
    if (!thread) {
        MYLOG(DEBUG1, "%s no thread %ld to watch (%d)\n", "[DBC_memory_connect_to]", thread_id,
              (int)GetLastError());
        return nullptr;
    }
    if (GetProcessIdOfThread(thread) != GetProcessId(server_process)) {
        MYLOG(DEBUG1, "%s thread %ld is not the server's\n", "[DBC_memory_connect_to]", thread_id);
        CloseHandle(thread);
        return nullptr;
    }
    return thread;
}

// The socket's buffers become one block long: a block never overflows the
// input buffer, and a full output buffer is one block.
bool fit_buffers_to_block(SocketClass *sock) {
    if (sock->buffer_size == SHM_BLOCK_SIZE) return true;
    auto alloc = [] { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[SHM_BLOCK_SIZE]); };
    auto in = alloc(), out = alloc(), in_d = alloc(), out_b = alloc();
    if (!in || !out || !in_d || !out_b) return false;
    sock->buffer_in = std::move(in);
    sock->buffer_out = std::move(out);
    sock->buffer_in_decompress = std::move(in_d);
    sock->buffer_out_before_compress = std::move(out_b);
    sock->buffer_in_decompress_size = SHM_BLOCK_SIZE;
    sock->buffer_size = SHM_BLOCK_SIZE;
    sock->buffer_filled_in = sock->buffer_read_in = sock->buffer_filled_out = 0;
    sock->buffer_filled_in_decompress = sock->buffer_read_in_decompress = 0;
    sock->buffer_filled_out_before_compress = 0;
    return true;
}

}  // namespace

void SHM_name_prefix(const char *data_dir, char *prefix, size_t size) {
    if (!size) return;
    const size_t n = std::min({strlen(data_dir), (size_t)259, size - 1});
    for (size_t i = 0; i < n; ++i) {
        const char c = data_dir[i];
        prefix[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    prefix[n] = '\0';
}

void SHM_connection_object_name(const char *prefix, long thread, const char *suffix, char *name,
                                size_t size) {
    snprintf(name, size, "%s_%ld_%s", prefix, thread, suffix);
}

bool SOCK_is_shared_memory(const SocketClass *sock) {
    return sock && _stricmp(sock->conn_mode, "SHARED_MEMORY") == 0;
}

void SHM_release(SocketClass *sock) {
    if (!sock) return;
    close_handle(&sock->server_process);
    unmap_view(&sock->read_view);
    close_handle(&sock->read_mapping);
    unmap_view(&sock->write_view);
    close_handle(&sock->write_mapping);
    close_handle(&sock->clientReadEvent);
    close_handle(&sock->clientWriteEvent);
    close_handle(&sock->serverReadEvent);
    close_handle(&sock->serverWriteEvent);
    close_handle(&sock->server_thread);
}

int DBC_memory_connect_to(SocketClass *sock, ConnectionClass *conn) {
    ConnInfo *ci = &conn->connInfo;
    snprintf(sock->conn_mode, sizeof sock->conn_mode, "%s", ci->conn_mode);
    char prefix[260];
    SHM_name_prefix(ci->data_dir, prefix, sizeof prefix);
    MYLOG(DEBUG3, "dataFullDirName = %s\n", prefix);
    // Checked before anything else: a name the object calls refuse would
    // read as "no server" and have one started.
    if (!names_fit(prefix)) {
        DBC_set_fullerror(conn, 8001, kNameTooLong, kState);
        return -2;
    }

    char listen_name[300], start_name[300], request_name[300], answer_name[300], read_answer_name[300];
    snprintf(listen_name, sizeof listen_name, "%s_0", prefix);
    snprintf(start_name, sizeof start_name, "%s_CONNECT_START", prefix);
    snprintf(request_name, sizeof request_name, "%s_CONNECT_REQUEST", prefix);
    snprintf(answer_name, sizeof answer_name, "%s_CONNECT_ANSWER", prefix);
    snprintf(read_answer_name, sizeof read_answer_name, "%s_READ_BACKENDPID", prefix);

    UserOnlySecurity security;
    if (!security.init()) {
        MYLOG(ERROR, "%s Could not form the security of the client's objects (%d).\n",
              "[DBC_memory_connect_to]", (int)GetLastError());
        not_ready(conn);
        return -2;
    }

    long thread_id = 0;
    Sid server_owner;
    {
        ListenObjects listen;
        listen.mapping = DetectOmbrix(listen_name);
        if (!listen.mapping) {
            MYLOG(ERROR, "%s ombrixDB server doesn't start up! \n", "[DBC_memory_connect_to]");
            if (ci->auto_startup == 0) {
                DBC_set_fullerror(conn, 8001, kNoAutoStart, kState);
                return -1;
            }
            if (StartupOmbrix(ci, sock->deadline) < 0) {
                DBC_set_fullerror(conn, 8001, kStartFailed, kState);
                MYLOG(ERROR, "%s Star up OmbrixDB server failed!\n", "[DBC_memory_connect_to]");
                return -1;
            }
            listen.mapping = DetectOmbrix(listen_name);
            if (!listen.mapping) {
                DBC_set_fullerror(conn, 8001, kStartedButGone, kState);
                return -2;
            }
        }
        listen.view = InnerMapViewOfFile(conn, listen_name, listen.mapping, 0, 8);
        if (!listen.view) return -2;
        if (!(listen.start = InnerOpenEvent(conn, start_name)) ||
            !(listen.request = InnerOpenEvent(conn, request_name)) ||
            !(listen.answer = InnerOpenEvent(conn, answer_name)) ||
            !(listen.read_answer = InnerOpenEvent(conn, read_answer_name)))
            return -2;
        volatile LONG *slot = static_cast<volatile LONG *>(listen.view);
        const DWORD own_pid = GetCurrentProcessId();
        MYLOG(DEBUG3, "%s cpid = %ld\n", "[DBC_memory_connect_to]", (long)own_pid);

        const DWORD wait_ms = handshake_wait_ms(ci, sock);
        if (InnerWaitForEvent(conn, start_name, listen.start, wait_ms) != WAIT_OBJECT_0) return -2;
        // The listen area is this client's until it sets the read-answer event.
        // An answer still set was meant for a client that left before it came.
        ResetEvent(listen.answer);
        InterlockedExchange(&slot[0], (LONG)own_pid);
        if (!SetEvent(listen.request)) {
            MYLOG(ERROR, "%s Set connEvent object error (%d)!", "[DBC_memory_connect_to]",
                  (int)GetLastError());
            not_ready(conn);
            return -2;
        }
        MYLOG(DEBUG3, "%s set event %s\n", "[DBC_memory_connect_to]", request_name);
        const bool answered =
            wait_for_answer(conn, answer_name, listen.answer, &slot[0], (LONG)own_pid, wait_ms);
        const LONG server_pid = answered ? InterlockedCompareExchange(&slot[0], 0, 0) : 0;
        thread_id = answered ? InterlockedCompareExchange(&slot[1], 0, 0) : 0;
        if (answered) {
            MYLOG(DEBUG3, "%s spid = %ld thread_id = %ld\n", "[DBC_memory_connect_to]",
                  (long)server_pid, thread_id);
            sock->server_process =
                open_checked_server(conn, (DWORD)server_pid, listen.mapping, security.user(), &server_owner);
            // Opened while the server still waits for the slot, before the thread may have run and ended.
            if (sock->server_process)
                sock->server_thread = open_serving_thread(thread_id, sock->server_process);
        }
        // Whatever came of the answer, the slot goes back to the next client.
        const bool freed = !answered || SetEvent(listen.read_answer);
        if (!freed) {
            MYLOG(ERROR, "%s Set readEvent error (%d)!", "[DBC_memory_connect_to]", (int)GetLastError());
            not_ready(conn);
        } else if (answered) {
            MYLOG(DEBUG3, "%s set event %s\n", "[DBC_memory_connect_to]", read_answer_name);
        }
        if (!answered || !freed || !sock->server_process) {
            SHM_release(sock);
            return -2;
        }
    }

    char read_name[320], write_name[320], client_read[320], client_write[320], server_read[320],
        server_write[320];
    SHM_connection_object_name(prefix, thread_id, "0", read_name, sizeof read_name);
    SHM_connection_object_name(prefix, thread_id, "1", write_name, sizeof write_name);
    SHM_connection_object_name(prefix, thread_id, "CLIENT_READ", client_read, sizeof client_read);
    SHM_connection_object_name(prefix, thread_id, "CLIENT_WRITE", client_write, sizeof client_write);
    SHM_connection_object_name(prefix, thread_id, "SERVER_READ", server_read, sizeof server_read);
    SHM_connection_object_name(prefix, thread_id, "SERVER_WRITE", server_write, sizeof server_write);
    MYLOG(DEBUG3,
          "%s readFileName = %s, writeFileName = %s, clientReadEvent = %s, clientWriteEvent = %s, "
          "serverReadEvent = %s, serverReadEvent = %s\n",
          "[DBC_memory_connect_to]", read_name, write_name, client_read, client_write, server_read,
          server_write);

    PSID owner = sid_of(server_owner);
    const bool ok =
        (sock->clientReadEvent = InnerCreateEvent(conn, client_read, &security, owner)) &&
        (sock->clientWriteEvent = InnerCreateEvent(conn, client_write, &security, owner)) &&
        (sock->serverReadEvent = InnerCreateEvent(conn, server_read, &security, owner)) &&
        (sock->serverWriteEvent = InnerCreateEvent(conn, server_write, &security, owner)) &&
        (sock->read_mapping = InnerCreateFileMapping(conn, read_name, SHM_AREA_SIZE, &security, owner)) &&
        (sock->read_view = InnerMapViewOfFile(conn, read_name, sock->read_mapping, SHM_AREA_SIZE,
                                              SHM_AREA_SIZE)) &&
        (sock->write_mapping = InnerCreateFileMapping(conn, write_name, SHM_AREA_SIZE, &security, owner)) &&
        (sock->write_view = InnerMapViewOfFile(conn, write_name, sock->write_mapping, SHM_AREA_SIZE,
                                               SHM_AREA_SIZE));
    if (ok && !fit_buffers_to_block(sock)) {
        DBC_set_fullerror(conn, 8001, "Could not open a socket to the server", kState);
        SHM_release(sock);
        return -2;
    }
    if (!ok) {
        SHM_release(sock);
        return -2;
    }
    // No address to send a cancel request to: the server is reached only here.
    sock->sadr_len = 0;
    return 0;
}

int SHM_read_block(SocketClass *sock) {
    sock->buffer_read_in = 0;
    sock->buffer_filled_in = 0;
    if (!sock->read_view || !sock->server_process) {
        SOCK_set_error(sock, SOCK_ERR_CLOSED, kNotConnected);
        return -1;
    }
    DWORD result = 0, which = 0;
    const DataWait w = wait_data(sock, &sock->clientReadEvent, 1, &which, &result);
    if (w != DataWait::kEvent) {
        MYLOG(ERROR, "%s The server thread had terminated for unknown reason (%d %ld)!\n",
              "[SOCK_get_next_byte]", (int)GetLastError(), (long)result);
        SOCK_set_error(sock, SOCK_ERR_READ_TIMEOUT,
                       w == DataWait::kTimedOut     ? kReadTimeout
                       : w == DataWait::kThreadGone ? kReadThreadGone
                                                    : kReadServerGone);
        return -1;
    }
    MYLOG(DEBUG3, "%s Wait event clientReadEvent signaled\n", "[SOCK_get_next_byte]");
    const uint8_t *area = static_cast<const uint8_t *>(sock->read_view);
    const LONG len = InterlockedCompareExchange(
        const_cast<volatile LONG *>(reinterpret_cast<const volatile LONG *>(area)), 0, 0);
    if (len == 0) {
        SOCK_set_error(sock, SOCK_ERR_CLOSED, kReadClosed);
        return -1;
    }
    if (len < 0 || len > SHM_BLOCK_SIZE || len > sock->buffer_size) {
        MYLOG(ERROR, "%s block length %ld out of range\n", "[SOCK_get_next_byte]", (long)len);
        SOCK_set_error(sock, SOCK_ERR_READ, kReadBadLength);
        return -1;
    }
    memcpy(sock->buffer_in.get(), area + 4, (size_t)len);
    if (!SetEvent(sock->serverWriteEvent)) {
        SOCK_set_error(sock, SOCK_ERR_WRITE_TIMEOUT, kSetServerWrite);
        return -1;
    }
    MYLOG(DEBUG3, "%s Set event serverWriteEvent\n", "[SOCK_get_next_byte]");
    if (!SetEvent(sock->clientWriteEvent)) {
        SOCK_set_error(sock, SOCK_ERR_WRITE_TIMEOUT, kSetClientWrite);
        return -1;
    }
    MYLOG(DEBUG3, "%s Set event clientWriteEvent\n", "[SOCK_get_next_byte]");
    sock->buffer_filled_in = len;
    return 0;
}

int SHM_write_block(SocketClass *sock, const char *caller) {
    const int32_t total = sock->buffer_filled_out;
    sock->buffer_filled_out = 0;
    if (total == 0) return 0;
    if (!sock->write_view || !sock->server_process) {
        SOCK_set_error(sock, SOCK_ERR_CLOSED, kNotConnected);
        return -1;
    }
    const bool flush = strcmp(caller, "[SOCK_flush_output_direct]") == 0;
    const uint8_t *src = sock->buffer_out.get();
    // With a blocked reader set, the server's blocks are read while a write
    // waits: a server that writes meanwhile may take no more blocks until
    // its own was read. Such a read gives the client its write turn as every
    // read does (a server answering a block may leave the turn to it): the
    // areas are used in turns, so the server takes the client's block before
    // it writes one of its own.
    bool reading = sock->blocked_reader != nullptr;
    for (int32_t done = 0; done < total;) {
        const int32_t n = std::min(total - done, SHM_BLOCK_SIZE);
        DWORD result = 0, which = 0;
        const HANDLE events[2] = {sock->clientReadEvent, sock->clientWriteEvent};
        const DataWait w = reading ? wait_data(sock, events, 2, &which, &result)
                                   : wait_data(sock, events + 1, 1, &which, &result);
        if (w == DataWait::kEvent && reading && which == 0) {
            // The reader takes the block by the event it waits for itself.
            if (!SetEvent(sock->clientReadEvent)) {
                SOCK_set_error(sock, SOCK_ERR_WRITE_TIMEOUT, kRearmClientRead);
                return -1;
            }
            const int r = sock->blocked_reader(sock, sock->blocked_reader_arg);
            if (r < 0) {
                if (!sock->errornumber) SOCK_set_error(sock, SOCK_ERR_WRITE, kReaderFailed);
                return -1;
            }
            if (r == 0) reading = false;
            continue;
        }
        if (w != DataWait::kEvent) {
            MYLOG(ERROR,
                  flush ? "%s The server process had terminated for unknown reason!\n"
                        : "%s The server thread had terminated for unknown reason!\n",
                  caller);
            if (w == DataWait::kTimedOut)
                SOCK_set_error(sock, SOCK_ERR_WRITE_TIMEOUT, kWriteTimeout);
            else
                SOCK_set_error(sock, SOCK_ERR_READ_TIMEOUT,
                               w == DataWait::kThreadGone ? kWriteThreadGone : kWriteServerGone);
            return -1;
        }
        MYLOG(DEBUG3,
              flush ? "%s Wait event clientWriteEvent signaled\n" : "%s Wait event clientWriteEvent signaled!\n",
              caller);
        uint8_t *area = static_cast<uint8_t *>(sock->write_view);
        memcpy(area + 4, src + done, (size_t)n);
        InterlockedExchange(reinterpret_cast<volatile LONG *>(area), (LONG)n);
        if (!SetEvent(sock->serverReadEvent)) {
            SOCK_set_error(sock, SOCK_ERR_WRITE_TIMEOUT, kSetServerRead);
            return -1;
        }
        if (flush)
            MYLOG(DEBUG3, "Set event serverReadEvent\n");
        else
            MYLOG(DEBUG3, "%s Set event ServerReadEvent\n", caller);
        MYLOG(DEBUG3, "%s self->buffer_filled_out = %d\n", caller, (int)n);
        done += n;
    }
    return 0;
}
