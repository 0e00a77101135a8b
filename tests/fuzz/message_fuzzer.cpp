// libFuzzer target over the readers of what the server sends: RowDescription,
// DataRow and ErrorResponse/NoticeResponse bodies, LZG blocks and the
// compressed frames of the socket.
//
// Input: a selector byte, a parameter byte, then the body.
//   0: RowDescription; parameter bit 0 picks 8-byte identifiers, the rest the
//      protocol minor version (3.0 to 3.4).
//   1: DataRow; parameter = the description's column count.
//   2: ErrorResponse/NoticeResponse; parameter = the SQLSTATE limit (5 or 6).
//   3: one LZG block; parameter bit 7 set: output room of the stated size (at
//      most 1 MiB), else parameter x 64 bytes. A block that decodes is encoded
//      again at level (parameter % 9) + 1 and must come back the same.
//   4: the bytes a server sends on a compressed connection, read by the
//      socket until the stream ends; parameter bit 0: scrambled.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "connection/compress.h"
#include "connection/connection.h"
#include "connection/lzg.h"
#include "connection/socket.h"
#include "statement/columninfo.h"
#include "statement/qresult.h"

namespace {

void fuzz_block(uint8_t param, const uint8_t *body, size_t len) {
    if (len > UINT32_MAX) return;
    const uint32_t stated = LZG_DecodedSize(body, (uint32_t)len);
    const uint32_t room = (param & 0x80) ? std::min<uint32_t>(stated, 1u << 20) : param * 64u;
    // One byte past the room, set to a known value: a write past the room
    // stays inside the allocation, so it is looked for here.
    constexpr uint8_t kGuard = 0xA5;
    std::vector<uint8_t> out(room + 1);
    out[room] = kGuard;
    uint32_t n = 0;
    const bool decoded = LZG_DecodeBlock(body, (uint32_t)len, out.data(), room, &n);
    if (out[room] != kGuard) __builtin_trap();
    if (!decoded) return;
    if (n > room || n != stated) __builtin_trap();
    std::vector<uint8_t> again(LZG_MaxEncodedSize(n));
    const uint32_t size = Compress(out.data(), n, again.data(), (uint32_t)again.size(), param % 9 + 1);
    std::vector<uint8_t> back(n + 1);
    back[n] = kGuard;
    uint32_t m = 0;
    if (!size || !LZG_DecodeBlock(again.data(), size, back.data(), n, &m) || m != n || back[n] != kGuard ||
        (n && memcmp(back.data(), out.data(), n) != 0))
        __builtin_trap();
}

void fuzz_frames(uint8_t param, const uint8_t *body, size_t len) {
    int fds[2];
    if (len > 65536 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    ConnectionClass conn{};
    conn.connInfo.drivers.socket_buffersize = SOCK_MIN_BUFFER_SIZE;
    SocketClass *sock = SOCK_Constructor(&conn);
    if (!sock) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    sock->socket = fds[0];
    sock->sock_wait_response_seconds = 1;
    sock->framing = &SOCK_lzg_framing;
    sock->compress_level = 1;
    sock->use_trans = param & 1;
    MakeEncryptKey(4242, sock->transform_key, 8);
    size_t off = 0;
    while (off < len) {
        const ssize_t k = send(fds[1], body + off, len - off, MSG_NOSIGNAL);
        if (k <= 0) break;
        off += (size_t)k;
    }
    shutdown(fds[1], SHUT_WR);
    uint8_t buf[97];
    while (SOCK_get_n_char(sock, buf, sizeof buf) == 1) {
    }
    if (sock->errornumber != SOCK_ERR_READ && sock->errornumber != SOCK_ERR_CLOSED) __builtin_trap();
    if (sock->buffer_filled_in_decompress < 0 ||
        sock->buffer_filled_in_decompress > sock->buffer_in_decompress_size)
        __builtin_trap();
    SOCK_Destructor(sock, nullptr);
    close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    const uint8_t param = data[1];
    const uint8_t *body = data + 2;
    const size_t len = size - 2;

    switch (selector % 5) {
    case 0: {
        const int oid_bytes = (param & 1) ? 8 : 4;
        const int32_t protocol = 0x30000 + ((param >> 1) % 5);
        ColumnInfoClass *ci = COL_Constructor();
        if (!ci) return 0;
        COL_parse_row_description(body, len, protocol, oid_bytes, nullptr);
        COL_parse_row_description(body, len, protocol, oid_bytes, ci);
        COL_Destructor(ci);
        break;
    }
    case 1: {
        const int32_t nfields = param;
        std::vector<QR_FieldSpan> spans(nfields ? nfields : 1);
        size_t total = 0;
        if (QR_parse_data_row(body, len, nfields, spans.data(), &total) == QR_PARSE_OK) {
            // Every span must lie inside the body.
            for (int32_t i = 0; i < nfields; i++) {
                const QR_FieldSpan &s = spans[i];
                if (s.len >= 0 && (s.data < body || s.data + s.len > body + len))
                    __builtin_trap();
            }
        }
        break;
    }
    case 2: {
        QR_ErrorFields f;
        if (QR_parse_error_fields(body, len, (param & 1) ? 6 : 5, &f) == QR_PARSE_OK) {
            char text[QR_MAX_TEXT + 1];
            QR_compose_error_text(&f, text);
            if (strlen(text) > QR_MAX_TEXT) __builtin_trap();
        }
        break;
    }
    case 3:
        fuzz_block(param, body, len);
        break;
    case 4:
        fuzz_frames(param, body, len);
        break;
    }
    return 0;
}
