/*
 * Packs a byte block into a self-describing LZ77-style format, unpacks it again, and offers a
 * repeating 8-byte XOR over a buffer. An encode call picks four rare byte values as markers, then
 * walks the input, emitting either literals or marker-led references to earlier bytes found
 * through hash chains. When the result would not be shorter than the input, the input is stored
 * unchanged behind the same header. Decoding checks header, sizes and checksum before it touches
 * the stream. The chains live in an LZG_Encoder that can serve many blocks one after another, but
 * not two calls at once, since each call rewrites its tables and base.
 */
#include "connection/lzg.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The header is big-endian: magic at 0, decoded size at 3, encoded size at 7, checksum at 11,
// method at 15.
const uint8_t kMagic[3] = {'L', 'Z', 'G'};

// Lengths of the 5-bit length codes.
const uint8_t kLengths[32] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                              18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 35, 48, 72, 128};
constexpr uint32_t kMaxMatch = 128;

// Search effort for one compression level.
struct Tuning {
    // Exclusive limit on match distance. It must stay below what the four-byte reference can code:
    // 3 + 16 bits plus 2056, at most 526343.
    uint32_t window;
    // Chain entries examined per input position before the search settles for its best.
    uint32_t max_tries;
    // A match this long ends the search at once.
    uint32_t good_length;
};
// Indexed by level - 1. In the last row max_tries equals the window, so there the window and
// good_length end a search, not the number of tries.
const Tuning kTuning[9] = {
    {2048, 30, 35},      {4096, 40, 48},       {8192, 50, 72},
    {16384, 60, 72},     {32768, 70, 72},      {65536, 80, 72},
    {131072, 150, 128},  {262144, 250, 128},   {524288, 524288, 128},
};

// The encoder's chains are found through a hash of the next bytes; the
// table grows with the blocks up to this.
constexpr uint32_t kMinHashBits = 10;
constexpr uint32_t kMaxHashBits = 16;
// Positions are kept as base + offset so that a new block needs no clearing:
// an entry below base belongs to an earlier block. 0 is never a position.
constexpr uint32_t kPositionLimit = 0xF0000000u;

// Each byte is widened before the shift, because it would otherwise promote to int, where 0x80 <<
// 24 does not fit.
inline uint32_t load_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Position of the highest set bit, counted from 1: 5000 gives 13, and 0 gives 0.
uint32_t bit_length(uint32_t v) {
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// A match length as the format can code it (rounded down); 0 below 3.
uint32_t codable_length(uint32_t len) {
    // Rounding down leaves the tail to be coded afresh: a 40-byte match is coded as 35 and the
    // next search starts at the remaining 5 bytes.
    if (len < 3) return 0;
    if (len < 30) return len;
    if (len < 35) return 29;
    if (len < 48) return 35;
    if (len < 72) return 48;
    if (len < 128) return 72;
    return 128;
}

// Inverse of kLengths for values that codable_length returns; any other length from 30 up would
// yield a wrong code. Lengths start at 3 here, so the code is at least 1.
uint8_t length_code(uint32_t len) {
    switch (len) {
    case 35: return 28;
    case 48: return 29;
    case 72: return 30;
    case 128: return 31;
    default: return (uint8_t)(len - 2);
    }
}

// Bytes a reference of this length and distance takes.
uint32_t reference_size(uint32_t len, uint32_t dist) {
    // These limits mirror the choice of form in LZG_EncodeWith and must change together with it,
    // or the gain computed for a match is wrong.
    if (dist <= 8 || (len < 7 && dist <= 71)) return 2;
    if (dist <= 2055) return 3;
    return 4;
}

void write_header(uint8_t *out, uint32_t decoded, uint32_t encoded, uint32_t checksum,
                  uint8_t method) {
    memcpy(out, kMagic, sizeof kMagic);
    store_be32(out + 3, decoded);
    store_be32(out + 7, encoded);
    store_be32(out + 11, checksum);
    out[15] = method;
}

// The caller must provide insize + LZG_HEADER_SIZE bytes at out, and in must not overlap out.
// Returns the size of the whole block.
uint32_t store_block(const uint8_t *in, uint32_t insize, uint8_t *out) {
    LZG_StoredHeader(in, insize, out);
    if (insize) memcpy(out + LZG_HEADER_SIZE, in, insize);
    return insize + LZG_HEADER_SIZE;
}

// The four least frequent byte values of the input, least frequent first
// (ties by value).
void choose_markers(const uint8_t *in, uint32_t insize, uint8_t markers[4]) {
    // Rare values make good markers because a literal equal to a marker costs two bytes. The four
    // are always distinct; an empty input yields 0, 1, 2, 3.
    uint32_t count[256] = {};
    for (uint32_t i = 0; i < insize; ++i) ++count[in[i]];
    bool taken[256] = {};
    for (int m = 0; m < 4; ++m) {
        int best = -1;
        for (int v = 0; v < 256; ++v)
            if (!taken[v] && (best < 0 || count[v] < count[best])) best = v;
        taken[best] = true;
        markers[m] = (uint8_t)best;
    }
}

}  // namespace

// Search state kept between blocks so that the tables are allocated and cleared rarely. Positions
// in both tables are base + offset in the block.
struct LZG_Encoder {
    std::unique_ptr<uint32_t[]> head;   // last position per hash
    uint32_t hash_bits = 0;
    std::unique_ptr<uint32_t[]> chain;  // previous position with the same hash
    uint32_t chain_mask = 0;            // chain size - 1 (a power of two)
    // Position of the current block's first byte. It starts at 1 because a cleared head entry is 0
    // and has to compare below it.
    uint32_t base = 1;

    // Makes room for a block of insize bytes searched over window bytes.
    bool prepare(uint32_t insize, uint32_t window) {
        // A 5000-byte block asks for 13 bits, 8192 heads. The table never shrinks, so a smaller
        // block later keeps the larger one.
        const uint32_t want_bits = std::clamp(bit_length(insize), kMinHashBits, kMaxHashBits);
        if (want_bits > hash_bits) {
            // The old table is replaced only once the new one exists, so a failed allocation
            // leaves the encoder usable.
            std::unique_ptr<uint32_t[]> h(new (std::nothrow) uint32_t[size_t{1} << want_bits]);
            if (!h) return false;
            head = std::move(h);
            hash_bits = want_bits;
            memset(head.get(), 0, sizeof(uint32_t) << hash_bits);
            base = 1;
        }
        // The chain is a ring needing one slot per reachable position: 5000 bytes with a 2048
        // window take 2048 slots, with a 524288 window 8192. The size is a power of two so that a
        // mask can replace the modulo.
        uint32_t span = std::min(window, std::max(insize, 1u));
        uint32_t size = 1;
        while (size < span) size <<= 1;
        if (size - 1 > chain_mask || !chain) {
            // The new chain is left uninitialised. The search reads only slots of positions
            // already inserted from the current block, and stale heads fall below base.
            std::unique_ptr<uint32_t[]> c(new (std::nothrow) uint32_t[size]);
            if (!c) return false;
            chain = std::move(c);
            chain_mask = size - 1;
        }
        // Positions must not wrap around 32 bits, or old entries could pass for current ones;
        // clearing the heads allows base to restart.
        if (base > kPositionLimit - insize) {
            memset(head.get(), 0, sizeof(uint32_t) << hash_bits);
            base = 1;
        }
        return true;
    }
};

void LZG_EncoderDeleter::operator()(LZG_Encoder *e) const { delete e; }

// Null when memory is short. The tables are allocated later, by the first prepare.
LZG_EncoderPtr LZG_NewEncoder() { return LZG_EncoderPtr(new (std::nothrow) LZG_Encoder); }

void LZG_InitEncoderConfig(LZG_EncoderConfig *config) {
    if (!config) return;
    config->level = LZG_DEFAULT_LEVEL;
    config->fast = 1;
    config->progressfun = nullptr;
    config->userdata = nullptr;
}

// Stored form is the worst case, so the header is the only overhead. The sum saturates instead of
// wrapping.
uint32_t LZG_MaxEncodedSize(uint32_t insize) {
    return insize > UINT32_MAX - LZG_HEADER_SIZE ? UINT32_MAX : insize + LZG_HEADER_SIZE;
}

// Two running sums as in Adler-32, but modulo 65536. Bytes 1, 2 take a from 1 to 2 to 4 and b from
// 0 to 2 to 6, giving 0x00060004; empty input gives 1.
uint32_t LZG_Checksum(const uint8_t *data, uint32_t len) {
    uint32_t a = 1, b = 0;
    // Sums reduced every few thousand bytes: no overflow before that.
    while (len > 0) {
        const uint32_t k = std::min<uint32_t>(len, 4096);
        for (uint32_t i = 0; i < k; ++i) {
            a += data[i];
            b += a;
        }
        a &= 0xFFFF;
        b &= 0xFFFF;
        data += k;
        len -= k;
    }
    return (b << 16) | a;
}

void LZG_StoredHeader(const uint8_t *in, uint32_t insize, uint8_t *header) {
    write_header(header, insize, insize, LZG_Checksum(in, insize), LZG_METHOD_STORED);
}

uint32_t LZG_Encode(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize,
                    const LZG_EncoderConfig *config) {
    LZG_EncoderPtr encoder = LZG_NewEncoder();
    if (!encoder) return 0;
    return LZG_EncodeWith(encoder.get(), in, insize, out, outsize, config);
}

// Returns the block's total size, or 0 when the arguments are unusable or memory is short. The
// input must not overlap the output: output is written while input is still being read, and the
// fallback copies the input again.
uint32_t LZG_EncodeWith(LZG_Encoder *enc, const uint8_t *in, uint32_t insize, uint8_t *out,
                        uint32_t outsize, const LZG_EncoderConfig *config) {
    if (!enc || (!in && insize) || !out || outsize < LZG_MaxEncodedSize(insize) ||
        insize > UINT32_MAX - LZG_HEADER_SIZE)
        return 0;
    if (!in) in = out;  // empty input: nothing is read from it
    LZG_EncoderConfig defaults;
    LZG_InitEncoderConfig(&defaults);
    if (!config) config = &defaults;
    const Tuning &tune = kTuning[std::clamp(config->level, LZG_MIN_LEVEL, LZG_MAX_LEVEL) - 1];
    // Two key bytes put more positions on the same chain than three, so a search meets more
    // candidates.
    const uint32_t key_bytes = config->fast ? 3 : 2;
    // No room for the four markers, which are written before anything else is known.
    if (outsize < LZG_STREAM_START) return store_block(in, insize, out);
    if (!enc->prepare(insize, tune.window)) return 0;

    uint8_t markers[4];
    choose_markers(in, insize, markers);
    bool is_marker[256] = {};
    for (uint8_t m : markers) is_marker[m] = true;
    memcpy(out + LZG_HEADER_SIZE, markers, 4);

    uint32_t *const head = enc->head.get();
    uint32_t *const chain = enc->chain.get();
    const uint32_t mask = enc->chain_mask;
    const uint32_t shift = 32 - enc->hash_bits;
    const uint32_t base = enc->base;
    auto hash = [&](uint32_t p) {
        uint32_t v = ((uint32_t)in[p] << 16) | ((uint32_t)in[p + 1] << 8);
        if (key_bytes == 3) v |= in[p + 2];
        return (v * 2654435761u) >> shift;
    };
    // Enters position p (its key bytes inside the input) into the chains.
    auto insert = [&](uint32_t p) {
        // The last positions have too few bytes to hash. They are too short for a match as well,
        // so the search is skipped for them.
        if (p + key_bytes > insize) return;
        const uint32_t h = hash(p);
        chain[(base + p) & mask] = head[h];
        head[h] = base + p;
    };

    uint32_t o = LZG_STREAM_START;
    uint32_t p = 0;
    uint32_t next_report = 1u << 16;
    bool abandoned = false;
    while (p < insize) {
        if (config->progressfun && p >= next_report) {
            // The product is formed in 64 bits because p * 100 passes 32 bits from about 43
            // million bytes on.
            config->progressfun((int32_t)((uint64_t)p * 100 / insize), config->userdata);
            next_report = p + (1u << 16);
        }
        // Inserting first leaves the previous position with the same hash in this position's chain
        // slot, which is where the search begins.
        insert(p);
        const uint32_t max_len = std::min(kMaxMatch, insize - p);
        // No candidate can do better than this.
        const uint32_t longest = codable_length(max_len);
        uint32_t best_len = 2, best_dist = 0;
        int32_t best_gain = 0;
        if (longest >= 3) {
            const uint32_t here = base + p;
            uint32_t t = chain[here & mask];
            uint32_t tries = 0;
            // The window test also keeps the ring valid: a slot further back may have been
            // overwritten by a newer position. best_len < longest keeps the probe at p + best_len
            // inside the input.
            while (t >= base && t < here && here - t < tune.window && tries < tune.max_tries &&
                   best_len < longest) {
                ++tries;
                const uint32_t tp = t - base;
                // A candidate that differs at this byte cannot be longer than the best so far, so
                // the full comparison is skipped.
                if (in[tp + best_len] == in[p + best_len]) {
                    uint32_t n = 0;
                    while (n < max_len && in[tp + n] == in[p + n]) ++n;
                    const uint32_t len = codable_length(n);
                    if (len > best_len) {
                        const uint32_t dist = p - tp;
                        // Bytes saved against literals, with one more if the first byte is a
                        // marker and would need escaping. Length 3 at distance 50 saves 3 - 2 = 1;
                        // at distance 3000 it gives 3 - 4 = -1 and is rejected.
                        const int32_t gain = (int32_t)len - (int32_t)reference_size(len, dist) +
                                             (is_marker[in[p]] ? 1 : 0);
                        if (gain > best_gain) {
                            best_gain = gain;
                            best_len = len;
                            best_dist = dist;
                            if (len >= tune.good_length || len >= longest) break;
                        }
                    }
                }
                t = chain[t & mask];
            }
        }
        if (best_gain > 0) {
            const uint32_t len = best_len, dist = best_dist;
            const uint8_t code = length_code(len);
            uint8_t sym[4];
            uint32_t k;
            // The second byte of a reference must never be 0, since that spells a literal marker.
            // The length code is at least 1, and the form without one starts at distance 9, so its
            // low six bits are at least 1.
            if (dist <= 8) {
                sym[0] = markers[3];
                sym[1] = (uint8_t)(code | ((dist - 1) << 5));
                k = 2;
            } else if (len < 7 && dist <= 71) {
                sym[0] = markers[2];
                // Length 5 at distance 20 becomes (2 << 6) | 12 = 140.
                sym[1] = (uint8_t)(((len - 3) << 6) | (dist - 8));
                k = 2;
            } else if (dist <= 2055) {
                sym[0] = markers[1];
                // Length 10 at distance 300 leaves 292 to code: (1 << 5) | 8 = 40, then 36.
                sym[1] = (uint8_t)(code | (((dist - 8) >> 8) << 5));
                sym[2] = (uint8_t)((dist - 8) & 0xFF);
                k = 3;
            } else {
                const uint32_t d = dist - 2056;
                sym[0] = markers[0];
                sym[1] = (uint8_t)(code | ((d >> 16) << 5));
                sym[2] = (uint8_t)((d >> 8) & 0xFF);
                sym[3] = (uint8_t)(d & 0xFF);
                k = 4;
            }
            if (o + k > outsize) {
                abandoned = true;
                break;
            }
            memcpy(out + o, sym, k);
            o += k;
            // Bytes covered by the match enter the chains too, so that later matches can start in
            // the middle of it.
            for (uint32_t i = 1; i < len; ++i) insert(p + i);
            p += len;
        } else {
            const uint8_t b = in[p];
            const uint32_t k = is_marker[b] ? 2 : 1;
            if (o + k > outsize) {
                abandoned = true;
                break;
            }
            out[o++] = b;
            // The zero after a marker value tells the decoder to take it as a literal.
            if (k == 2) out[o++] = 0;
            ++p;
        }
    }
    // Puts every position of this block below the next base, which retires them without clearing.
    // It must also happen when the stream was abandoned.
    enc->base = base + insize + 1;
    if (config->progressfun) config->progressfun(100, config->userdata);
    // A stream no shorter than the data: the data goes as it is. (An empty
    // input keeps its four markers.)
    if (abandoned || (insize > 0 && o - LZG_HEADER_SIZE >= insize))
        return store_block(in, insize, out);
    const uint32_t encoded = o - LZG_HEADER_SIZE;
    // The checksum covers the encoded bytes, markers included, so a decoder can verify them before
    // decoding.
    write_header(out, insize, encoded, LZG_Checksum(out + LZG_HEADER_SIZE, encoded),
                 LZG_METHOD_LZG1);
    return o;
}

// Reads only the first seven bytes and checks nothing but the magic, so the size is merely what
// the header claims. 0 means either no block or an empty one.
uint32_t LZG_DecodedSize(const uint8_t *in, uint32_t insize) {
    if (!in || insize <= 6 || memcmp(in, kMagic, sizeof kMagic) != 0) return 0;
    return load_be32(in + 3);
}

// insize must be the exact block length, with no trailing bytes. info may already be filled in
// when false is returned.
bool LZG_ReadHeader(const uint8_t *in, uint32_t insize, LZG_BlockInfo *info) {
    if (!in || !info || insize < LZG_HEADER_SIZE || memcmp(in, kMagic, sizeof kMagic) != 0)
        return false;
    info->decoded_size = load_be32(in + 3);
    info->encoded_size = load_be32(in + 7);
    info->checksum = load_be32(in + 11);
    info->method = in[15];
    if ((uint64_t)info->encoded_size + LZG_HEADER_SIZE != insize) return false;
    switch (info->method) {
    case LZG_METHOD_STORED:
        return info->decoded_size == info->encoded_size;
    case LZG_METHOD_LZG1:
        // Four bytes are markers; the rest can expand only by a bounded factor, so an implausible
        // decoded size is refused before any decoding.
        return info->encoded_size >= 4 &&
               (uint64_t)info->decoded_size <= (uint64_t)(info->encoded_size - 4) * LZG_MAX_EXPANSION;
    default:
        return false;
    }
}

// On false, *decoded is untouched, but out may hold part of the data if the stream itself was
// malformed.
bool LZG_DecodeBlock(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize,
                     uint32_t *decoded) {
    LZG_BlockInfo info;
    if (!LZG_ReadHeader(in, insize, &info) || info.decoded_size > outsize ||
        (!out && info.decoded_size))
        return false;
    const uint8_t *src = in + LZG_HEADER_SIZE;
    if (LZG_Checksum(src, info.encoded_size) != info.checksum) return false;
    const uint32_t size = info.decoded_size;
    if (info.method == LZG_METHOD_STORED) {
        if (size) memcpy(out, src, size);
        *decoded = size;
        return true;
    }
    const uint8_t m1 = src[0], m2 = src[1], m3 = src[2], m4 = src[3];
    // 0: literal; 1 to 4: the marker's form (the first of equal markers wins).
    uint8_t kind[256] = {};
    kind[m4] = 4;
    kind[m3] = 3;
    kind[m2] = 2;
    kind[m1] = 1;
    const uint8_t *s = src + 4;
    const uint8_t *const end = in + insize;
    uint32_t o = 0;
    while (s < end) {
        const uint8_t sym = *s++;
        const uint8_t k = kind[sym];
        if (k == 0) {
            if (o >= size) return false;
            out[o++] = sym;
            continue;
        }
        if (s >= end) return false;
        const uint8_t b = *s++;
        if (b == 0) {
            if (o >= size) return false;
            out[o++] = sym;
            continue;
        }
        uint32_t length, offset;
        switch (k) {
        case 1:
            if (end - s < 2) return false;
            length = kLengths[b & 0x1F];
            offset = (((uint32_t)(b >> 5) << 16) | ((uint32_t)s[0] << 8) | s[1]) + 2056;
            s += 2;
            break;
        case 2:
            if (s >= end) return false;
            length = kLengths[b & 0x1F];
            offset = (((uint32_t)(b >> 5) << 8) | s[0]) + 8;
            s += 1;
            break;
        case 3:
            length = (uint32_t)(b >> 6) + 3;
            offset = (uint32_t)(b & 0x3F) + 8;
            break;
        default:
            length = kLengths[b & 0x1F];
            offset = (uint32_t)(b >> 5) + 1;
            break;
        }
        // A reference may not reach before the start of the output or run past the declared size.
        // o never exceeds size, so the subtraction cannot wrap.
        if (offset > o || length > size - o) return false;
        uint8_t *dst = out + o;
        const uint8_t *from = dst - offset;
        if (offset >= length) {
            memcpy(dst, from, length);
        } else if (offset == 1) {
            memset(dst, *from, length);
        } else {
            // Source and destination overlap, and the copy must run forward to repeat bytes it has
            // just written: after "ab", offset 2 and length 6 append "ababab". memcpy does not
            // allow such overlap.
            for (uint32_t i = 0; i < length; ++i) dst[i] = from[i];
        }
        o += length;
    }
    // A stream that ends early is a failure, not a short result.
    if (o != size) return false;
    *decoded = size;
    return true;
}

uint32_t LZG_Decode(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize) {
    uint32_t n = 0;
    // Returns 0 for a failure and for an empty block alike; LZG_DecodeBlock tells them apart.
    return LZG_DecodeBlock(in, insize, out, outsize, &n) ? n : 0;
}

uint32_t Compress(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize, int32_t level) {
    LZG_EncoderConfig config;
    LZG_InitEncoderConfig(&config);
    // Out-of-range levels are clamped by LZG_EncodeWith. Each call builds and frees its own
    // encoder.
    config.level = level;
    config.fast = 1;
    return LZG_Encode(in, insize, out, outsize, &config);
}

uint32_t Uncompress(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize) {
    return LZG_Decode(in, insize, out, outsize);
}

uint32_t MaxCompressSize(uint32_t insize) { return LZG_MaxEncodedSize(insize); }

uint32_t UncompressSize(const uint8_t *in, uint32_t insize) { return LZG_DecodedSize(in, insize); }

// at is the offset of data[0] in the whole data, so a buffer processed in pieces gives the same
// bytes as in one go. key must hold 8 bytes. Applying it twice with the same key and offset
// restores the data.
void LZG_XorAt(uint8_t *data, uint32_t len, const char *key, uint32_t at) {
    for (uint32_t i = 0; i < len; ++i) data[i] ^= (uint8_t)key[(at + i) & 7];
}

int XorEncrypt(uint8_t *data, int32_t len, const char *key) {
    if (!data || !key || len <= 0) return -1;
    LZG_XorAt(data, (uint32_t)len, key, 0);
    return 0;
}

// Writes the id as eight hex digits, lowest first: 0x1A2B gives "b2a10000". No terminator is
// written, so the result is not a C string by itself.
int MakeEncryptKey(int32_t sessionid, char *key, int32_t keylen) {
    if (sessionid < 0 || !key || keylen < 8) return -1;
    static const char digits[] = "0123456789abcdef";
    uint32_t v = (uint32_t)sessionid;
    for (int i = 0; i < 8; ++i, v >>= 4) key[i] = digits[v & 0xF];
    return 0;
}
