/*
 * Recognises one message at the start of a byte buffer without copying: the body points into buf.
 */
#include "connection/socket_message.h"

SOCK_ParseResult SOCK_parse_message(const uint8_t *buf, size_t len, uint32_t max_length,
                                    SOCK_Message *msg, size_t *needed) {
    if (max_length > SOCK_MAX_MESSAGE_LENGTH) max_length = SOCK_MAX_MESSAGE_LENGTH;
    if (len < SOCK_MESSAGE_HEADER_SIZE) {
        *needed = SOCK_MESSAGE_HEADER_SIZE;
        return SOCK_MSG_NEED_MORE;
    }
    uint32_t length = SOCK_load_be32(buf + 1);
    // Checked ahead of the subtraction below, which would wrap for a length under the minimum.
    if (length < SOCK_MIN_MESSAGE_LENGTH || length > max_length) {
        *needed = 0;
        return SOCK_MSG_BAD_LENGTH;
    }
    // The length word counts itself but not the type byte: 9 means 10 bytes in all, 5 of body.
    size_t total = 1 + (size_t)length;
    *needed = total;
    if (len < total) return SOCK_MSG_NEED_MORE;
    msg->type = buf[0];
    msg->length = length - SOCK_MIN_MESSAGE_LENGTH;
    msg->body = buf + SOCK_MESSAGE_HEADER_SIZE;
    return SOCK_MSG_COMPLETE;
}
