// Object identifiers of 4 and 8 bytes.
#include <gtest/gtest.h>

#include "connection/oid.h"

// Checks that an identifier made with width 4 keeps just the low 32 bits while width 8 keeps all
// 64, and that identifiers of different widths compare by value.
TEST(Oid, CreateKeepsTheWidthsBits) {
    const uint64_t big = 0x123456789ABCDEF0ull;
    Oid four = CreateOid(4, big);
    EXPECT_EQ(four.len, 4);
    EXPECT_EQ(four.u.u4, 0x9ABCDEF0u);
    EXPECT_EQ(OidValue(four), 0x9ABCDEF0u);
    Oid eight = CreateOid(8, big);
    EXPECT_EQ(eight.len, 8);
    EXPECT_EQ(OidValue(eight), big);
}

// 2^32 + 7 differs from 7 at width 8, but at width 4 it is already cut to 7 when created.
TEST(Oid, EqualityComparesValuesNotWidths) {
    const struct {
        Oid a, b;
        bool equal;
    } cases[] = {
        {CreateOid(4, 7), CreateOid(8, 7), true},
        {CreateOid(8, 7), CreateOid(4, 7), true},
        {CreateOid(4, 0xFFFFFFFFull), CreateOid(8, 0xFFFFFFFFull), true},
        {CreateOid(8, (1ull << 32) | 7), CreateOid(4, 7), false},
        {CreateOid(4, (1ull << 32) | 7), CreateOid(4, 7), true},
        {CreateOid(8, 8), CreateOid(8, 7), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IsEqualOid(c.a, c.b), c.equal)
            << c.a.len << ':' << OidValue(c.a) << " vs " << c.b.len << ':' << OidValue(c.b);
    }
}
