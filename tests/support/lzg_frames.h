// LZG blocks and compressed frames assembled byte by byte from the format,
// for tests that feed the decoder and the socket's reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "connection/lzg.h"

namespace ombrix::test::lzg {

using Bytes = std::vector<uint8_t>;

inline void put_be32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}

inline Bytes be32(uint32_t v) {
    Bytes b;
    put_be32(b, v);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

inline Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The 16-byte header with the fields as given.
inline Bytes header(uint32_t decoded, uint32_t encoded, uint32_t checksum, uint8_t method) {
    return cat({{'L', 'Z', 'G'}, be32(decoded), be32(encoded), be32(checksum), {method}});
}

// A block around payload (the bytes after the header): encoded size and
// checksum those of the payload unless forced.
inline Bytes block(uint32_t decoded, uint8_t method, const Bytes &payload, int64_t checksum = -1,
                   int64_t encoded = -1) {
    return cat({header(decoded, encoded < 0 ? (uint32_t)payload.size() : (uint32_t)encoded,
                       checksum < 0 ? LZG_Checksum(payload.data(), (uint32_t)payload.size())
                                    : (uint32_t)checksum,
                       method),
                payload});
}

inline Bytes stored(const Bytes &data) { return block((uint32_t)data.size(), 0, data); }
inline Bytes stored(const std::string &s) { return stored(bytes(s)); }

// Method 1 with the markers 01 02 03 04 (M1..M4), then the symbols.
inline Bytes compressed(uint32_t decoded, const Bytes &symbols) {
    return block(decoded, 1, cat({{1, 2, 3, 4}, symbols}));
}

// The 4-byte length in clear, then the block, scrambled with key when given.
inline Bytes frame(const Bytes &blk, const char *key = nullptr) {
    Bytes b = blk;
    if (key && !b.empty()) XorEncrypt(b.data(), (int32_t)b.size(), key);
    return cat({be32((uint32_t)blk.size()), b});
}

inline Bytes pseudo_random(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

inline std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

}  // namespace ombrix::test::lzg
