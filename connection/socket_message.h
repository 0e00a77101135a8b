// Protocol-3 message framing as pure functions over bytes: no socket, no
// state. A message is a type byte, then a 4-byte big-endian length that counts
// itself and the body (not the type byte), then the body.
#pragma once

#include <cstddef>
#include <cstdint>

// Type byte and length word.
constexpr uint32_t SOCK_MESSAGE_HEADER_SIZE = 5;
// Smallest valid length word: a message with an empty body.
constexpr uint32_t SOCK_MIN_MESSAGE_LENGTH = 4;
// Largest length word the library accepts from the server at all (a 1 GiB
// value plus its framing); callers pass tighter limits for message types
// whose size they know.
constexpr uint32_t SOCK_MAX_MESSAGE_LENGTH = 0x40000000u + 64u;

// One message. body points into the bytes it was parsed from (or into the
// socket's storage, see SOCK_get_message) and holds length bytes.
struct SOCK_Message {
    uint8_t type;
    uint32_t length;
    const uint8_t *body;
};

enum SOCK_ParseResult {
    SOCK_MSG_COMPLETE = 0,
    SOCK_MSG_NEED_MORE = 1,
    SOCK_MSG_BAD_LENGTH = -1  // length word below 4 or above the limit: a protocol error
};

// Parses the message at the start of buf[0..len). max_length bounds the length
// word (it is lowered to SOCK_MAX_MESSAGE_LENGTH). On COMPLETE, *msg describes
// it and *needed is the bytes it takes (header included); on NEED_MORE,
// *needed is the total byte count required to go on (5 while the header is
// incomplete); on BAD_LENGTH nothing is set but *needed (0).
SOCK_ParseResult SOCK_parse_message(const uint8_t *buf, size_t len, uint32_t max_length,
                                    SOCK_Message *msg, size_t *needed);

// Big-endian loads and stores for codecs that build or read message bodies.
inline uint16_t SOCK_load_be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
inline uint32_t SOCK_load_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline uint64_t SOCK_load_be64(const uint8_t *p) {
    return ((uint64_t)SOCK_load_be32(p) << 32) | SOCK_load_be32(p + 4);
}
inline void SOCK_store_be16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline void SOCK_store_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline void SOCK_store_be64(uint8_t *p, uint64_t v) {
    SOCK_store_be32(p, (uint32_t)(v >> 32));
    SOCK_store_be32(p + 4, (uint32_t)v);
}
