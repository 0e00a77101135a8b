// The LZG block codec of the compressed transport, and the scrambling of its
// frames.
//
// A block is a 16-byte header ("LZG", decoded size, encoded size E, checksum
// of the E bytes after the header, all big-endian, then the method byte)
// followed by E bytes: the data as it is (method 0, stored) or four marker
// bytes and a stream of literals and back-references (method 1).
//
// Scrambling XORs bytes with an 8-byte key derived from the backend process
// id, which the server sent in clear: it hides nothing from anyone who sees
// the connection, and nothing here treats it as protection.
#pragma once

#include <cstdint>
#include <memory>

constexpr uint32_t LZG_HEADER_SIZE = 16;
// Header, the four markers: where the symbol stream of method 1 begins.
constexpr uint32_t LZG_STREAM_START = 20;
constexpr uint8_t LZG_METHOD_STORED = 0;
constexpr uint8_t LZG_METHOD_LZG1 = 1;
// A reference of 2 bytes yields at most 128 bytes: no method-1 stream of E
// bytes can decode to more than this many times E.
constexpr uint32_t LZG_MAX_EXPANSION = 64;
constexpr int32_t LZG_MIN_LEVEL = 1;
constexpr int32_t LZG_MAX_LEVEL = 9;
constexpr int32_t LZG_DEFAULT_LEVEL = 5;

using LZG_ProgressFun = void (*)(int32_t progress_percent, void *userdata);

struct LZG_EncoderConfig {
    int32_t level;    // 1 to 9 (below counts as 1, above as 9)
    int32_t fast;     // nonzero: chains by the next 3 bytes, else by 2
    LZG_ProgressFun progressfun;  // called as the input is worked through; may be null
    void *userdata;
};

// Level 5, fast mode, no progress callback.
void LZG_InitEncoderConfig(LZG_EncoderConfig *config);
// The output room LZG_Encode needs for insize bytes: insize + 16 (saturating).
uint32_t LZG_MaxEncodedSize(uint32_t insize);

// The match tables of the encoder, kept from block to block so that encoding
// a block allocates nothing once they have grown to the blocks' size. One
// user at a time.
struct LZG_Encoder;
struct LZG_EncoderDeleter {
    void operator()(LZG_Encoder *e) const;
};
using LZG_EncoderPtr = std::unique_ptr<LZG_Encoder, LZG_EncoderDeleter>;
// Null when memory runs out.
LZG_EncoderPtr LZG_NewEncoder();

// Encodes insize bytes into one block at out (outsize bytes of room, at least
// LZG_MaxEncodedSize(insize)). A block that would not shrink is stored. The
// total block size, or 0 when an argument is missing, the room is short, or
// the tables cannot be had (then nothing useful is in out). A null config
// means LZG_InitEncoderConfig's.
uint32_t LZG_Encode(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize,
                    const LZG_EncoderConfig *config);
// The same with the caller's tables.
uint32_t LZG_EncodeWith(LZG_Encoder *encoder, const uint8_t *in, uint32_t insize, uint8_t *out,
                        uint32_t outsize, const LZG_EncoderConfig *config);
// A stored block of insize bytes: the header alone (16 bytes into header);
// the data follows it unchanged. Needs no memory.
void LZG_StoredHeader(const uint8_t *in, uint32_t insize, uint8_t *header);

// The decoded size a block's header states; 0 when the block is not longer
// than 6 bytes or does not begin with "LZG".
uint32_t LZG_DecodedSize(const uint8_t *in, uint32_t insize);

// What a block's header says, and whether the header is consistent with a
// block of insize bytes (magic, E + 16 = insize, a known method, a decoded
// size that E bytes of that method can give).
struct LZG_BlockInfo {
    uint32_t decoded_size;
    uint32_t encoded_size;
    uint32_t checksum;
    uint8_t method;
};
bool LZG_ReadHeader(const uint8_t *in, uint32_t insize, LZG_BlockInfo *info);

// Decodes one block of insize bytes into out (outsize bytes of room). true
// with *decoded set when the block is whole and consistent and decodes to
// exactly its stated size; false for anything else (a wrong header or
// checksum, a stated size over outsize, a marker without its bytes, a
// reference before the start of the output or running past its stated size).
// Never writes past out + the stated size.
bool LZG_DecodeBlock(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize,
                     uint32_t *decoded);
// The decoded size, or 0 on failure (an empty block also gives 0).
uint32_t LZG_Decode(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize);

// The checksum of a block's encoded bytes: two 16-bit sums a (from 1) and b
// (from 0), a += x and b += a per byte; b << 16 | a.
uint32_t LZG_Checksum(const uint8_t *data, uint32_t len);

// The wrappers the transport calls.
// LZG_Encode at level in fast mode; 0 on failure.
uint32_t Compress(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize, int32_t level);
// LZG_Decode.
uint32_t Uncompress(const uint8_t *in, uint32_t insize, uint8_t *out, uint32_t outsize);
// LZG_MaxEncodedSize.
uint32_t MaxCompressSize(uint32_t insize);
// LZG_DecodedSize.
uint32_t UncompressSize(const uint8_t *in, uint32_t insize);

// XORs byte i of data with key[i % 8], in place (the same call undoes it). 0,
// or -1 for a missing buffer or key or len <= 0.
int XorEncrypt(uint8_t *data, int32_t len, const char *key);
// The same for bytes that sit at offset `at` of the scrambled run.
void LZG_XorAt(uint8_t *data, uint32_t len, const char *key, uint32_t at);
// The 8-character scrambling key of a session: the backend process id as
// eight lower-case hexadecimal digits, least significant first, no
// terminator. 0, or -1 for a negative id, no buffer or keylen < 8.
int MakeEncryptKey(int32_t sessionid, char *key, int32_t keylen);
