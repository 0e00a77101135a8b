// MD5 after RFC 1321, and the SHA-512 password answer through mbed TLS.
#include "connection/md5.h"

#include <mbedtls/sha512.h>

#include <cstring>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes 2n + 1 characters to out, high nibble first: the byte 0x4F becomes "4f". Callers size out
// for the terminator too.
void to_hex(const uint8_t *digest, size_t n, char *out) {
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[2 * n] = '\0';
}

// c must lie between 1 and 31, since a shift by 32 is undefined; the amounts in kShift run from 4
// to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Per-round shift amounts and the integer parts of |sin(i + 1)| * 2^32.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Folds one 64-byte block into the running state h. Padding is the caller's business.
void md5_block(uint32_t h[4], const uint8_t *p) {
    uint32_t m[16];
    // The words are built byte by byte in little-endian order, so neither the host's byte order
    // nor the alignment of p matters: 01 02 03 04 gives 0x04030201.
    for (int i = 0; i < 16; i++)
        m[i] = (uint32_t)p[4 * i] | ((uint32_t)p[4 * i + 1] << 8) | ((uint32_t)p[4 * i + 2] << 16) |
               ((uint32_t)p[4 * i + 3] << 24);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The index walks the 16 words in steps of 5 from word 1: i = 16 gives 1, i = 17 gives
            // 6, i = 18 gives 11.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            // Steps of 3 from word 5: i = 32 gives 5, i = 33 gives 8.
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            // Steps of 7 from word 0: i = 48 gives 0, i = 49 gives 7.
            g = (7 * i) & 15;
        }
        // The order matters: d is saved before it is overwritten, c takes the old b, and a is
        // replaced only after the sum has used it.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// Incremental MD5 so that a password and its salt are hashed without
// joining them in a work buffer.
struct Md5 {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t block[64];
    // Bytes waiting in block; below 64 whenever update returns, because a full block is hashed at
    // once.
    size_t used = 0;
    uint64_t total = 0;

    void update(const uint8_t *p, size_t n) {
        total += n;
        while (n > 0) {
            // Fills up the block first. With used = 60 and n = 10 it takes 4 bytes, hashes the
            // block, then keeps the other 6.
            const size_t take = n < 64 - used ? n : 64 - used;
            memcpy(block + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used == 64) {
                md5_block(h, block);
                used = 0;
            }
        }
    }
    // Ends the hash; the padding goes through update and changes the state, so an Md5 can be
    // finished once only.
    void finish(uint8_t out[16]) {
        // Taken before the padding, which update also adds to total.
        const uint64_t bits = total * 8;
        const uint8_t pad = 0x80;
        update(&pad, 1);
        // Zeros run up to offset 56, leaving 8 bytes for the length. If the 0x80 lands beyond
        // that, as with used = 60, the zeros finish this block and fill 56 bytes of another.
        const uint8_t zero = 0;
        while (used != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; i++) len[i] = (uint8_t)(bits >> (8 * i));
        // These 8 bytes complete the block, so update hashes it and h is final.
        update(len, 8);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) out[4 * i + j] = (uint8_t)(h[i] >> (8 * j));
    }
};

}  // namespace

void md5_digest(const void *buff, size_t len, uint8_t digest[16]) {
    Md5 m;
    if (buff) m.update(static_cast<const uint8_t *>(buff), len);
    m.finish(digest);
}

int md5_hash(const void *buff, size_t len, char *hexsum) {
    if (!hexsum || (!buff && len != 0)) return 0;
    uint8_t digest[16];
    md5_digest(buff, len, digest);
    to_hex(digest, 16, hexsum);
    return 1;
}

int EncryptMD5(const char *passwd, const char *salt, size_t salt_len, char *buf) {
    if (!passwd || !buf || (!salt && salt_len)) return 0;
    Md5 m;
    // The password ends at its terminator, while the salt is taken by count and may contain zero
    // bytes.
    m.update(reinterpret_cast<const uint8_t *>(passwd), strlen(passwd));
    if (salt_len) m.update(reinterpret_cast<const uint8_t *>(salt), salt_len);
    uint8_t digest[16];
    m.finish(digest);
    memcpy(buf, "md5", 3);
    to_hex(digest, 16, buf + 3);
    return 1;
}

int mbedtls_sha512_finish_hex(mbedtls_sha512_context *ctx, char *hexsum) {
    unsigned char digest[64];
    // On an error hexsum is left untouched. The context stays the caller's to free.
    const int rc = mbedtls_sha512_finish_ret(ctx, digest);
    if (rc != 0) return rc;
    to_hex(digest, 64, hexsum);
    return 0;
}

int EncryptSHA512(const char *passwd, const char *salt, size_t salt_len, char *buf) {
    if (!passwd || !buf || (!salt && salt_len)) return -1;
    mbedtls_sha512_context ctx;
    mbedtls_sha512_init(&ctx);
    // The 0 selects SHA-512; 1 would select SHA-384.
    int rc = mbedtls_sha512_starts_ret(&ctx, 0);
    if (rc == 0)
        rc = mbedtls_sha512_update_ret(&ctx, reinterpret_cast<const unsigned char *>(passwd),
                                       strlen(passwd));
    if (rc == 0 && salt_len)
        rc = mbedtls_sha512_update_ret(&ctx, reinterpret_cast<const unsigned char *>(salt), salt_len);
    if (rc == 0) {
        // The prefix goes in before the digest is known, so buf holds a terminated answer only
        // when the result is 0.
        memcpy(buf, "sha512", 6);
        rc = mbedtls_sha512_finish_hex(&ctx, buf + 6);
    }
    // Reached after success and failure alike, so the context is released on each path that
    // initialised it.
    mbedtls_sha512_free(&ctx);
    return rc;
}
