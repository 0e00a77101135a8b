// Server object identifiers: 4 or 8 bytes wide, depending on the server.
#pragma once

#include <cstdint>

struct Oid {
    int16_t len;  // 4 or 8
    union {
        uint64_t u8;
        uint32_t u4;
    } u;
};

// len 4 keeps the low 32 bits of value; len 8 keeps it whole.
Oid CreateOid(int16_t len, uint64_t value);
// Compares values (32 bits for a 4-byte identifier), not widths.
bool IsEqualOid(const Oid &oid1, const Oid &oid2);
// The value as an unsigned 64-bit number, whatever the width.
inline uint64_t OidValue(const Oid &o) { return o.len == 4 ? (uint64_t)o.u.u4 : o.u.u8; }
