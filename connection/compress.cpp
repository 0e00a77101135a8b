#include "connection/compress.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "connection/postconnect.h"
#include "connection/socket.h"

struct SOCK_FramingState {
    LZG_EncoderPtr encoder;             // null when it could not be had: stored blocks
    std::unique_ptr<uint8_t[]> frame;   // an outgoing frame (at most buffer_size + 20 bytes)
    uint32_t frame_cap = 0;
    std::unique_ptr<uint8_t[]> block;   // an incoming block
    uint32_t block_cap = 0;
};

namespace {

// Work buffers larger than this are not kept between frames.
constexpr uint32_t kKeepLimit = SOCK_MESSAGE_KEEP_LIMIT;
constexpr uint32_t kLengthWord = 4;

SOCK_FramingState *state_of(SocketClass *self) {
    if (!self->framing_state) {
        self->framing_state = new (std::nothrow) SOCK_FramingState;
        if (self->framing_state) self->framing_state->encoder = LZG_NewEncoder();
    }
    return self->framing_state;
}

bool reserve(std::unique_ptr<uint8_t[]> *buf, uint32_t *cap, uint32_t need) {
    if (need <= *cap) return true;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[need]);
    if (!grown) return false;
    *buf = std::move(grown);
    *cap = need;
    return true;
}

// Lets go of a work buffer that a very large frame made larger than both
// the keep limit and what ordinary frames (of floor bytes) need.
void trim(std::unique_ptr<uint8_t[]> *buf, uint32_t *cap, uint32_t floor) {
    if (*cap > std::max(kKeepLimit, floor)) {
        buf->reset();
        *cap = 0;
    }
}

// A stored block straight from the collected bytes: needs no memory. The
// bytes are scrambled in place (they are not needed afterwards).
int emit_stored(SocketClass *self, uint8_t *data, uint32_t n) {
    uint8_t head[kLengthWord + LZG_HEADER_SIZE];
    SOCK_store_be32(head, n + LZG_HEADER_SIZE);
    LZG_StoredHeader(data, n, head + kLengthWord);
    if (self->use_trans) {
        LZG_XorAt(head + kLengthWord, LZG_HEADER_SIZE, self->transform_key, 0);
        LZG_XorAt(data, n, self->transform_key, LZG_HEADER_SIZE);
    }
    return SOCK_raw_put_n_char(self, head, (int32_t)sizeof head) &&
           SOCK_raw_put_n_char(self, data, (int32_t)n);
}

int lzg_emit(SocketClass *self) {
    const uint32_t n = (uint32_t)self->buffer_filled_out_before_compress;
    uint8_t *data = self->buffer_out_before_compress.get();
    self->buffer_filled_out_before_compress = 0;
    if (n == 0) return 1;
    SOCK_FramingState *st = state_of(self);
    const uint32_t room = LZG_MaxEncodedSize(n);
    if (st && st->encoder && reserve(&st->frame, &st->frame_cap, kLengthWord + room)) {
        LZG_EncoderConfig config;
        LZG_InitEncoderConfig(&config);
        config.level = self->compress_level;
        uint8_t *block = st->frame.get() + kLengthWord;
        const uint32_t size = LZG_EncodeWith(st->encoder.get(), data, n, block, room, &config);
        if (size > 0) {
            SOCK_store_be32(st->frame.get(), size);
            if (self->use_trans) LZG_XorAt(block, size, self->transform_key, 0);
            return SOCK_raw_put_n_char(self, st->frame.get(), (int32_t)(kLengthWord + size));
        }
    }
    return emit_stored(self, data, n);
}

// Makes buffer_in_decompress hold at least size bytes (nothing kept: it has
// been read).
bool reserve_decoded(SocketClass *self, uint32_t size) {
    const uint32_t floor = (uint32_t)self->buffer_size;
    const uint32_t cap = (uint32_t)self->buffer_in_decompress_size;
    uint32_t want = 0;
    if (size > cap)
        want = std::max(size, floor);
    else if (cap > std::max(kKeepLimit, floor) && size <= floor)
        want = floor;  // back to the ordinary size after a very large block
    if (want == 0) return true;
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[want]);
    if (!b) return false;
    self->buffer_in_decompress = std::move(b);
    self->buffer_in_decompress_size = (int32_t)want;
    return true;
}

// 1 with the frame's bytes in buffer_in_decompress (none for an empty frame),
// or 0: a read error of the raw input (its error set), or a frame that does
// not hold (the caller records error 5).
int lzg_fill(SocketClass *self) {
    self->buffer_read_in_decompress = 0;
    self->buffer_filled_in_decompress = 0;
    uint8_t word[kLengthWord];
    if (!SOCK_raw_get_n_char(self, word, (int32_t)sizeof word)) return 0;
    const uint32_t n = SOCK_load_be32(word);
    if (n == 0) return 1;
    if (n < LZG_HEADER_SIZE || n > SOCK_MAX_FRAME_LENGTH) return 0;
    // The header first: nothing is allocated for a block it does not describe.
    uint8_t head[LZG_HEADER_SIZE];
    if (!SOCK_raw_get_n_char(self, head, (int32_t)sizeof head)) return 0;
    if (self->use_trans) LZG_XorAt(head, LZG_HEADER_SIZE, self->transform_key, 0);
    LZG_BlockInfo info;
    if (!LZG_ReadHeader(head, n, &info) || info.decoded_size > SOCK_MAX_FRAME_DECODED) return 0;
    SOCK_FramingState *st = state_of(self);
    if (!st || !reserve(&st->block, &st->block_cap,
                        std::max(n, LZG_MaxEncodedSize((uint32_t)self->buffer_size))))
        return 0;
    uint8_t *block = st->block.get();
    memcpy(block, head, sizeof head);
    const uint32_t rest = n - LZG_HEADER_SIZE;
    if (!SOCK_raw_get_n_char(self, block + LZG_HEADER_SIZE, (int32_t)rest)) return 0;
    if (self->use_trans) LZG_XorAt(block + LZG_HEADER_SIZE, rest, self->transform_key, LZG_HEADER_SIZE);
    uint32_t decoded = 0;
    const bool ok = reserve_decoded(self, info.decoded_size) &&
                    LZG_DecodeBlock(block, n, self->buffer_in_decompress.get(),
                                    (uint32_t)self->buffer_in_decompress_size, &decoded);
    trim(&st->block, &st->block_cap, LZG_MaxEncodedSize((uint32_t)self->buffer_size));
    if (!ok) return 0;
    self->buffer_filled_in_decompress = (int32_t)decoded;
    return 1;
}

void lzg_release(SocketClass *self) {
    delete self->framing_state;
    self->framing_state = nullptr;
}

bool make_key(int32_t pid, char *key, int len) { return MakeEncryptKey(pid, key, len) == 0; }

}  // namespace

const SOCK_Framing SOCK_lzg_framing = {"lzg", lzg_fill, lzg_emit, lzg_release};

void SOCK_install_compression() { DBC_set_compress_support(&SOCK_lzg_framing, make_key); }
