// The shared-memory transport to a server on the same Windows machine.
//
// The server offers a listen area and four events named after its data
// directory. A client takes the listen area in turn, gives its process id,
// learns the server's process id and the id of the server thread that serves
// it; from then on both sides move the protocol's bytes in blocks of at most
// SHM_BLOCK_SIZE bytes through two data areas, in turns kept by four events.
//
// The socket object keeps its buffers and byte-level calls: only where whole
// buffers enter or leave it, and at teardown, does it take these paths.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConnectionClass;
struct SocketClass;

// The largest payload of one data area; a data area holds a length word and
// the payload.
constexpr int32_t SHM_BLOCK_SIZE = 8192;
constexpr int32_t SHM_AREA_SIZE = SHM_BLOCK_SIZE + 4;
// Bound of a data wait when the connection has no response time-out. The
// server process ending always ends the wait at once; this only ends a wait
// on a server that lives on but never answers.
constexpr int32_t SHM_DEFAULT_DATA_WAIT_SECONDS = 24 * 60 * 60;
// Bound of the wait to send Terminate while the socket is torn down.
constexpr int32_t SHM_TEARDOWN_WAIT_SECONDS = 5;
// The image name that the process answering the handshake must carry.
#define SHM_SERVER_IMAGE_NAME "ombrix.exe"

// Connects the socket to the local server of conn's data directory. 0 on
// success (the socket in shared-memory mode, its buffers one block long);
// -1 or -2 on failure, with the error pushed on conn and nothing left open.
int DBC_memory_connect_to(SocketClass *sock, ConnectionClass *conn);
// True when the socket moves its bytes through shared memory.
bool SOCK_is_shared_memory(const SocketClass *sock);
// Waits for the server's next block and puts it into buffer_in (filled,
// read position 0). 0, or -1 with the socket's error set and buffer_in empty.
int SHM_read_block(SocketClass *sock);
// Writes buffer_out (nothing when empty) as blocks of at most SHM_BLOCK_SIZE
// and empties it, whether or not it succeeds. caller names the operation in
// the log. 0, or -1 with the socket's error set.
int SHM_write_block(SocketClass *sock, const char *caller);
// Closes every handle and view of the socket's transport and nulls them.
void SHM_release(SocketClass *sock);

// The object-name prefix of a data directory: the directory (forward
// slashes) cut to 259 characters, its ASCII letters lower-cased. The names
// are fixed byte by byte for every code page, so a byte that reads as an
// ASCII capital is lowered even as the second byte of a double-byte
// character (unlike the folder put on the server's command line, which
// must name the folder itself).
void SHM_name_prefix(const char *data_dir, char *prefix, size_t size);
// The name of a per-connection object: "<prefix>_<thread>_<suffix>".
void SHM_connection_object_name(const char *prefix, long thread, const char *suffix, char *name,
                                size_t size);
