// The LZG codec from bytes assembled by hand after the block format: the
// checksum, stored and compressed blocks with each reference form, blocks
// the decoder must refuse without writing past its output, round trips of
// the encoder over every size class and level, and the scrambling key.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/lzg.h"
#include "lzg_frames.h"

namespace {

using namespace ombrix::test::lzg;

// Markers 01 02 03 04 (M1..M4), then the symbols: the payload of compressed().
Bytes stream(const Bytes &symbols) { return cat({{1, 2, 3, 4}, symbols}); }

Bytes text(const std::string &s) { return bytes(s); }

// n bytes none of which is a marker of stream(): values 0x10..0xFF.
Bytes unmarked(size_t n, uint32_t seed = 7) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(0x10 + (seed >> 16) % 0xF0);
    }
    return b;
}

// Decodes from a copy of exactly the block's size (a sanitizer build sees
// any read past it) into room bytes followed by guard bytes that must stay
// untouched.
bool decode(const Bytes &blk, Bytes *out, uint32_t room) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[blk.size() + (blk.empty() ? 1 : 0)]);
    if (!blk.empty()) memcpy(in.get(), blk.data(), blk.size());
    Bytes buf(room + 16, 0xEE);
    uint32_t n = 0;
    const bool ok = LZG_DecodeBlock(in.get(), (uint32_t)blk.size(), buf.data(), room, &n);
    for (uint32_t i = room; i < buf.size(); ++i)
        if (buf[i] != 0xEE) ADD_FAILURE() << "decoder wrote past its room at " << i;
    if (ok) out->assign(buf.begin(), buf.begin() + n);
    return ok;
}

TEST(LzgChecksum, SumsOfTheBytes) {
    EXPECT_EQ(LZG_Checksum(reinterpret_cast<const uint8_t *>("abc"), 3), 589u * 65536 + 295);
    EXPECT_EQ(LZG_Checksum(nullptr, 0), 1u);
    // Both sums wrap at 65536: 70000 bytes of FF.
    const Bytes ff(70000, 0xFF);
    uint32_t a = 1, b = 0;
    for (uint8_t x : ff) {
        a = (a + x) % 65536;
        b = (b + a) % 65536;
    }
    EXPECT_EQ(LZG_Checksum(ff.data(), (uint32_t)ff.size()), b * 65536 + a);
}

// Blocks written out from the format: each marker form and the literal
// escape decode to the bytes they describe.
TEST(LzgDecode, HandAssembledBlocks) {
    const Bytes lit300 = unmarked(300, 1);
    const Bytes lit70000 = unmarked(70000, 2);
    auto slice = [](const Bytes &b, size_t from, size_t n) {
        return Bytes(b.begin() + (long)from, b.begin() + (long)(from + n));
    };
    struct Case {
        const char *name;
        Bytes payload;  // after the header
        uint8_t method;
        Bytes want;
    };
    const Case cases[] = {
        {"stored", text("abc"), 0, text("abc")},
        {"stored empty", {}, 0, {}},
        {"markers only", stream({}), 1, {}},
        {"literals", stream(text("hello")), 1, text("hello")},
        {"each marker as a literal", stream({1, 0, 2, 0, 3, 0, 4, 0}), 1, {1, 2, 3, 4}},
        // M4: distance 2, length code 4 (6 bytes), overlapping its source.
        {"M4 overlapping", stream({'a', 'b', 4, 0x24}), 1, text("abababab")},
        // M4 length codes 28..31: 35, 48, 72, 128 bytes at distance 1.
        {"M4 long codes", stream({'x', 4, 28, 4, 29, 4, 30, 4, 31}), 1,
         Bytes(1 + 35 + 48 + 72 + 128, 'x')},
        // M3: length (1 + 3), distance 2 + 8.
        {"M3", stream(cat({text("0123456789"), {3, 0x42}})), 1, text("01234567890123")},
        // M2: distance ((1 << 8) | 0x24) + 8 = 300, length code 8 (10 bytes).
        {"M2", stream(cat({lit300, {2, 0x28, 0x24}})), 1, cat({lit300, slice(lit300, 0, 10)})},
        // M1: distance ((1 << 16) | 0x0968) + 2056 = 70000, length code 31 (128).
        {"M1", stream(cat({lit70000, {1, 0x3F, 0x09, 0x68}})), 1,
         cat({lit70000, slice(lit70000, 0, 128)})},
        // Length code 0 (2 bytes) is valid, though the encoder never uses it.
        {"M4 shortest", stream({'q', 'r', 4, 0x20}), 1, text("qrqr")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes blk = block((uint32_t)c.want.size(), c.method, c.payload);
        Bytes got;
        ASSERT_TRUE(decode(blk, &got, (uint32_t)c.want.size()));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(LZG_DecodedSize(blk.data(), (uint32_t)blk.size()), c.want.size());
        EXPECT_EQ(UncompressSize(blk.data(), (uint32_t)blk.size()), c.want.size());
    }
}

// Blocks that do not hold: refused, and nothing written past the room.
TEST(LzgDecode, RefusesBrokenBlocks) {
    const Bytes abc = text("abc");
    const Bytes good = block(8, 1, stream({'a', 'b', 4, 0x24}));
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    Bytes method2 = good;
    method2[15] = 2;
    struct Case {
        const char *name;
        Bytes blk;
        uint32_t room;
    };
    const Case cases[] = {
        {"shorter than a header", Bytes(good.begin(), good.begin() + 15), 64},
        {"wrong magic", bad_magic, 64},
        {"unknown method", method2, 64},
        {"checksum differs", block(3, 0, abc, 12345), 64},
        {"encoded size says more", block(3, 0, abc, -1, 4), 64},
        {"encoded size says less", block(3, 0, abc, -1, 2), 64},
        {"stored size differs from the decoded size", block(4, 0, abc), 64},
        {"stated size over the room", good, 7},
        {"stated size 4 GiB", block(0xFFFFFFFFu, 1, stream(text("abc"))), 64},
        {"stated size beyond what the stream can give", block(1000, 1, stream({'a', 4, 31})), 2000},
        {"method 1 without its markers", block(0, 1, {1, 2, 3}), 64},
        {"reference before the start", block(4, 1, stream({'a', 4, 0x41})), 64},
        {"reference as the first symbol", block(3, 1, stream({4, 0x01})), 64},
        {"M3 reaching before the start", block(13, 1, stream(Bytes{'a', 'b', 3, 0x3F})), 64},
        {"copy past the stated size", block(5, 1, stream({'a', 'b', 4, 0x24})), 5},
        {"literal past the stated size", block(2, 1, stream(text("abc"))), 2},
        {"stream shorter than stated", block(9, 1, stream({'a', 'b', 4, 0x24})), 64},
        {"marker at the end", block(1, 1, stream({'a', 4})), 64},
        {"M1 missing its last byte", block(1, 1, stream({'a', 1, 0x21, 0})), 64},
        {"M2 missing its last byte", block(1, 1, stream({'a', 2, 0x21})), 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got;
        EXPECT_FALSE(decode(c.blk, &got, c.room));
        Bytes out(c.room + 1);
        EXPECT_EQ(Uncompress(c.blk.data(), (uint32_t)c.blk.size(), out.data(), c.room), 0u);
    }
}

TEST(LzgDecodedSize, NeedsTheMagicAndMoreThanSixBytes) {
    const Bytes blk = block(3, 0, text("abc"));
    EXPECT_EQ(LZG_DecodedSize(blk.data(), 7), 3u);
    EXPECT_EQ(LZG_DecodedSize(blk.data(), 6), 0u);
    EXPECT_EQ(LZG_DecodedSize(text("LZH0000").data(), 7), 0u);
    EXPECT_EQ(LZG_DecodedSize(nullptr, 20), 0u);
}

// The bytes kinds of data a frame carries, at every size class: empty, too
// small for a compressed block's markers, one byte either side of the socket
// buffer, and larger than any level's window.
struct Sample {
    const char *name;
    Bytes data;
};

Bytes repetitive(size_t n) {
    std::string s;
    while (s.size() < n) s += "select * from t where id = " + std::to_string(s.size() % 977) + ";";
    return Bytes(s.begin(), s.begin() + (long)n);
}

Bytes every_value(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + i / 256);
    return b;
}

std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (size_t n : {0, 1, 3, 19, 20, 21, 8191, 8192, 8193, 70000, 600000}) {
        out.push_back({"zeros", Bytes(n, 0)});
        out.push_back({"text", repetitive(n)});
        out.push_back({"random", pseudo_random(n, (uint32_t)n)});
        out.push_back({"all byte values", every_value(n)});
    }
    return out;
}

TEST(LzgEncode, RoundTripsEverySizeAndLevel) {
    const std::vector<Sample> all = samples();
    LZG_EncoderPtr enc = LZG_NewEncoder();  // kept across blocks, as a socket keeps it
    ASSERT_TRUE(enc);
    for (int32_t level : {0, 1, 2, 5, 7, 9, 12}) {
        for (int fast : {1, 0}) {
            for (const Sample &s : all) {
                if (level == 9 && s.data.size() > 70000 && s.name != std::string("zeros")) continue;
                SCOPED_TRACE(testing::Message() << s.name << " size " << s.data.size() << " level "
                                                << level << " fast " << fast);
                const uint32_t n = (uint32_t)s.data.size();
                Bytes out(LZG_MaxEncodedSize(n));
                LZG_EncoderConfig cfg;
                LZG_InitEncoderConfig(&cfg);
                cfg.level = level;
                cfg.fast = fast;
                const uint32_t size =
                    LZG_EncodeWith(enc.get(), s.data.data(), n, out.data(), (uint32_t)out.size(), &cfg);
                ASSERT_GE(size, LZG_HEADER_SIZE);
                ASSERT_LE(size, n + LZG_HEADER_SIZE);
                out.resize(size);
                LZG_BlockInfo info;
                ASSERT_TRUE(LZG_ReadHeader(out.data(), size, &info));
                EXPECT_EQ(info.decoded_size, n);
                Bytes back;
                ASSERT_TRUE(decode(out, &back, n));
                EXPECT_EQ(back, s.data);
            }
        }
    }
}

TEST(LzgEncode, StoresWhatDoesNotShrinkAndCompressesWhatDoes) {
    const Bytes rnd = pseudo_random(8192, 3);
    Bytes out(LZG_MaxEncodedSize(8192));
    uint32_t size = Compress(rnd.data(), 8192, out.data(), (uint32_t)out.size(), 1);
    LZG_BlockInfo info;
    ASSERT_TRUE(LZG_ReadHeader(out.data(), size, &info));
    EXPECT_EQ(info.method, LZG_METHOD_STORED);
    EXPECT_EQ(info.encoded_size, 8192u);
    EXPECT_EQ(0, memcmp(out.data() + LZG_HEADER_SIZE, rnd.data(), 8192));

    const Bytes txt = repetitive(8192);
    size = Compress(txt.data(), 8192, out.data(), (uint32_t)out.size(), 1);
    ASSERT_TRUE(LZG_ReadHeader(out.data(), size, &info));
    EXPECT_EQ(info.method, LZG_METHOD_LZG1);
    EXPECT_LT(size, 8192u / 2);

    // The empty input: a compressed block of its four markers.
    size = Compress(nullptr, 0, out.data(), (uint32_t)out.size(), 5);
    ASSERT_EQ(size, LZG_STREAM_START);
    ASSERT_TRUE(LZG_ReadHeader(out.data(), size, &info));
    EXPECT_EQ(info.method, LZG_METHOD_LZG1);
    EXPECT_EQ(info.decoded_size, 0u);
}

TEST(LzgEncode, RefusesMissingArgumentsAndShortRoom) {
    const Bytes in = repetitive(100);
    Bytes out(200);
    EXPECT_EQ(LZG_Encode(nullptr, 100, out.data(), 200, nullptr), 0u);
    EXPECT_EQ(LZG_Encode(in.data(), 100, nullptr, 200, nullptr), 0u);
    EXPECT_EQ(LZG_Encode(in.data(), 100, out.data(), 115, nullptr), 0u);
    EXPECT_GT(LZG_Encode(in.data(), 100, out.data(), 116, nullptr), 0u);
    EXPECT_EQ(MaxCompressSize(100), 116u);
}

// The least frequent byte values become the markers, least frequent first,
// and a marker occurring in the data survives as a two-byte literal.
TEST(LzgEncode, LeastFrequentValuesAreTheMarkers) {
    Bytes data;
    for (int round = 0; round < 5; ++round)
        for (int v = 0; v < 256; ++v)
            if (v != 0x41 && v != 0x42 && v != 0x43 && v != 0x44) data.push_back((uint8_t)v);
    const uint8_t rare[4] = {0x43, 0x41, 0x44, 0x42};  // occurring 1, 2, 3, 4 times
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k <= i; ++k) data.push_back(rare[i]);
    Bytes out(LZG_MaxEncodedSize((uint32_t)data.size()));
    const uint32_t size =
        Compress(data.data(), (uint32_t)data.size(), out.data(), (uint32_t)out.size(), 5);
    LZG_BlockInfo info;
    ASSERT_TRUE(LZG_ReadHeader(out.data(), size, &info));
    ASSERT_EQ(info.method, LZG_METHOD_LZG1);
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 20), Bytes(rare, rare + 4));
    out.resize(size);
    Bytes back;
    ASSERT_TRUE(decode(out, &back, (uint32_t)data.size()));
    EXPECT_EQ(back, data);
}

// Which reference forms a compressed block uses: walks the symbol stream.
struct Forms {
    int count[5] = {};  // by marker M1..M4
};
Forms forms_of(const Bytes &blk) {
    Forms f;
    const uint8_t *m = blk.data() + 16;
    static const int extra[5] = {0, 3, 2, 1, 1};
    for (size_t i = 20; i < blk.size();) {
        int kind = 0;
        for (int k = 0; k < 4; ++k)
            if (blk[i] == m[k]) kind = k + 1;
        if (kind == 0) {
            ++i;
        } else if (blk[i + 1] == 0) {
            i += 2;
        } else {
            ++f.count[kind];
            i += 1 + (size_t)extra[kind];
        }
    }
    return f;
}

// Data shaped so that the encoder needs each form: a repeat at distance 1 to
// 8 (M4), a short one at 9 to 71 (M3), one up to 2055 (M2), and one beyond
// (M1, within the larger windows).
TEST(LzgEncode, UsesEachReferenceForm) {
    struct Case {
        const char *name;
        size_t distance, length;
        int level;
        int form;
    };
    const Case cases[] = {
        {"M4", 5, 40, 1, 4},
        {"M3", 40, 5, 1, 3},
        {"M2", 1500, 60, 1, 2},
        {"M1", 100000, 128, 7, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = pseudo_random(c.distance + c.length, 11);
        // Bytes at [distance, distance + length) repeat those at [0, length);
        // a run of zeros after them makes the block worth compressing.
        for (size_t i = 0; i < c.length; ++i) data[c.distance + i] = data[i];
        data.resize(data.size() + 2000, 0);
        Bytes out(LZG_MaxEncodedSize((uint32_t)data.size()));
        const uint32_t size =
            Compress(data.data(), (uint32_t)data.size(), out.data(), (uint32_t)out.size(), c.level);
        out.resize(size);
        LZG_BlockInfo info;
        ASSERT_TRUE(LZG_ReadHeader(out.data(), size, &info));
        ASSERT_EQ(info.method, LZG_METHOD_LZG1);
        EXPECT_GE(forms_of(out).count[c.form], 1);
        Bytes back;
        ASSERT_TRUE(decode(out, &back, (uint32_t)data.size()));
        EXPECT_EQ(back, data);
    }
}

TEST(LzgScramble, XorWithTheKeyRestartingEveryEightBytes) {
    const char key[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    Bytes data(20, 0);
    ASSERT_EQ(XorEncrypt(data.data(), 20, key), 0);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], key[i % 8]) << i;
    ASSERT_EQ(XorEncrypt(data.data(), 20, key), 0);
    EXPECT_EQ(data, Bytes(20, 0));
    EXPECT_EQ(XorEncrypt(nullptr, 20, key), -1);
    EXPECT_EQ(XorEncrypt(data.data(), 20, nullptr), -1);
    EXPECT_EQ(XorEncrypt(data.data(), 0, key), -1);
    EXPECT_EQ(XorEncrypt(data.data(), -1, key), -1);
}

TEST(LzgScramble, KeyIsTheProcessIdInHexLeastSignificantFirst) {
    struct Case {
        int32_t pid;
        const char *key;
    } cases[] = {{0x12345678, "87654321"}, {0xABCDEF, "fedcba00"}, {0, "00000000"},
                 {INT32_MAX, "fffffff7"}};
    for (const Case &c : cases) {
        char key[9] = "xxxxxxxx";
        ASSERT_EQ(MakeEncryptKey(c.pid, key, 8), 0);
        EXPECT_STREQ(key, c.key);  // eight characters, no terminator written
    }
    char key[8];
    EXPECT_EQ(MakeEncryptKey(-1, key, 8), -1);
    EXPECT_EQ(MakeEncryptKey(1, nullptr, 8), -1);
    EXPECT_EQ(MakeEncryptKey(1, key, 7), -1);
}

}  // namespace
