// The compressed framing of the socket, against a peer end of a socket pair
// that writes and reads canned frames: what the writer sends, how the reader
// takes frames (split, back to back, empty, scrambled), and the frames it
// must refuse as read errors without reading or allocating past them.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/compress.h"
#include "connection/connection.h"
#include "connection/lzg.h"
#include "connection/socket.h"
#include "lzg_frames.h"

namespace {

using namespace ombrix::test::lzg;

constexpr int kPeerGuardMs = 20000;
const char kReadError[] = "Error while reading to the socket.";

// At most three bytes a read: every frame straddles many refills.
int32_t trickle_recv(SocketClass *s, void *buf, int32_t len, SOCK_IoStatus *st) {
    return SOCK_plain_transport.recv(s, buf, std::min<int32_t>(len, 3), st);
}
int32_t plain_send(SocketClass *s, const void *buf, int32_t len, SOCK_IoStatus *st) {
    return SOCK_plain_transport.send(s, buf, len, st);
}
void plain_close(SocketClass *) {}
const SOCK_Transport kTrickle = {"trickle", trickle_recv, plain_send, plain_close};

// A socket switched to compressed framing, and the peer end of its pair.
class LzgSocket : public ::testing::Test {
protected:
    ConnectionClass conn{};
    SocketClass *sock = nullptr;
    int peer = -1;

    void SetUp() override { Open(8192); }
    void TearDown() override { Close(); }

    void Open(int32_t buffer_size, bool scrambled = false) {
        Close();
        conn.connInfo.drivers.socket_buffersize = buffer_size;
        sock = SOCK_Constructor(&conn);
        ASSERT_NE(sock, nullptr);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
        sock->socket = fds[0];
        peer = fds[1];
        // A broken test ends in a time-out instead of a hang.
        sock->sock_wait_response_seconds = kPeerGuardMs / 1000;
        sock->framing = &SOCK_lzg_framing;
        sock->compress_level = 1;
        if (scrambled) {
            sock->use_trans = 1;
            ASSERT_EQ(MakeEncryptKey(4242, sock->transform_key, 8), 0);
        }
    }
    void Close() {
        SOCK_Destructor(sock, nullptr);
        sock = nullptr;
        if (peer >= 0) ::close(peer);
        peer = -1;
    }
    void PeerWrite(const Bytes &b) {
        ASSERT_EQ(::send(peer, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
    }
    // What the socket sent, waiting for at least n bytes.
    Bytes PeerRead(size_t n) {
        Bytes out(n);
        size_t off = 0;
        while (off < n) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, kPeerGuardMs) != 1) break;
            ssize_t k = ::recv(peer, out.data() + off, n - off, 0);
            if (k <= 0) break;
            off += (size_t)k;
        }
        out.resize(off);
        return out;
    }
    bool PeerHasInput() {
        pollfd p{peer, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    Bytes Read(size_t n) {
        Bytes out(n);
        EXPECT_EQ(SOCK_get_n_char(sock, out.data(), (int32_t)n), 1) << sock->errormsg;
        return out;
    }
    // One frame from the peer's side: its block, unscrambled with key.
    Bytes PeerFrame(const char *key = nullptr) {
        const Bytes len = PeerRead(4);
        EXPECT_EQ(len.size(), 4u);
        if (len.size() != 4) return {};
        Bytes blk = PeerRead(SOCK_load_be32(len.data()));
        if (key) XorEncrypt(blk.data(), (int32_t)blk.size(), key);
        return blk;
    }
};

Bytes decoded(const Bytes &blk) {
    Bytes out(UncompressSize(blk.data(), (uint32_t)blk.size()));
    uint32_t n = 0;
    EXPECT_TRUE(LZG_DecodeBlock(blk.data(), (uint32_t)blk.size(), out.data(), (uint32_t)out.size(), &n));
    out.resize(n);
    return out;
}

TEST_F(LzgSocket, MessageFlushedAtOnceTravelsAsOneFrame) {
    const std::string msg = std::string("Q\0\0\0\x1e", 5) + "select 1 from dual where 1=1";
    ASSERT_EQ(SOCK_put_n_char(sock, msg.data(), (int32_t)msg.size()), 1);
    EXPECT_FALSE(PeerHasInput());  // nothing leaves before the flush
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    EXPECT_EQ(decoded(PeerFrame()), bytes(msg));
    EXPECT_FALSE(PeerHasInput());
    // A flush with nothing collected sends nothing.
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    EXPECT_FALSE(PeerHasInput());
}

TEST_F(LzgSocket, LongOutputIsFramedPerBufferSize) {
    const Bytes data = pseudo_random(3 * 8192 + 100, 5);
    ASSERT_EQ(SOCK_put_n_char(sock, data.data(), (int32_t)data.size()), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    Bytes got;
    std::vector<size_t> sizes;
    while (got.size() < data.size()) {
        const Bytes part = decoded(PeerFrame());
        ASSERT_FALSE(part.empty());
        sizes.push_back(part.size());
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(sizes, (std::vector<size_t>{8192, 8192, 8192, 100}));
}

TEST_F(LzgSocket, ScramblingCoversTheBlockNotTheLength) {
    Open(8192, true);
    const std::string msg(300, 'z');
    ASSERT_EQ(SOCK_put_n_char(sock, msg.data(), (int32_t)msg.size()), 1);
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    const Bytes len = PeerRead(4);
    ASSERT_EQ(len.size(), 4u);
    Bytes blk = PeerRead(SOCK_load_be32(len.data()));
    ASSERT_GE(blk.size(), LZG_HEADER_SIZE);
    EXPECT_NE(Bytes(blk.begin(), blk.begin() + 3), bytes("LZG"));
    ASSERT_EQ(XorEncrypt(blk.data(), (int32_t)blk.size(), "29010000"), 0);
    EXPECT_EQ(decoded(blk), bytes(msg));
}

// Frames as the server may send them.
TEST_F(LzgSocket, ReadsFrames) {
    struct Case {
        const char *name;
        Bytes wire;
        std::string want;
        bool scrambled;
        bool trickle;
    };
    const Case cases[] = {
        {"stored", frame(stored("hello")), "hello", false, false},
        {"compressed", frame(compressed(8, {'a', 'b', 4, 0x24})), "abababab", false, false},
        {"two frames in one read", cat({frame(stored("one,")), frame(stored("two"))}), "one,two",
         false, false},
        {"split across reads", cat({frame(stored("split")), frame(compressed(8, {'a', 'b', 4, 0x24}))}),
         "splitabababab", false, true},
        {"empty frame, then data", cat({Bytes{0, 0, 0, 0}, frame(stored("x"))}), "x", false, false},
        {"empty block, then data", cat({frame(compressed(0, {})), frame(stored("")), frame(stored("y"))}),
         "y", false, false},
        {"scrambled", frame(compressed(8, {'a', 'b', 4, 0x24}), "29010000"), "abababab", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open(8192, c.scrambled);
        if (c.trickle) sock->transport = &kTrickle;
        PeerWrite(c.wire);
        const Bytes got = Read(c.want.size());
        EXPECT_EQ(std::string(got.begin(), got.end()), c.want);
        EXPECT_EQ(sock->errornumber, 0);
    }
}

// A block longer than the socket's buffer: the decoded bytes and the frame
// both outgrow the buffer size, and come back to it after.
TEST_F(LzgSocket, BlockLargerThanTheBuffer) {
    Open(256);
    // 'c' then 60 references of 128 bytes at distance 1.
    Bytes syms{'c'};
    for (int i = 0; i < 60; ++i) syms.insert(syms.end(), {4, 31});
    const Bytes rnd = pseudo_random(1000, 9);
    PeerWrite(cat({frame(compressed(1 + 60 * 128, syms)), frame(block(1000, 0, rnd))}));
    EXPECT_EQ(Read(1 + 60 * 128), Bytes(1 + 60 * 128, 'c'));
    EXPECT_EQ(Read(1000), rnd);
}

// Only the frame's own bytes are taken: a frame whose end has not arrived
// does not hold up the one before it, and is whole once the rest comes.
TEST_F(LzgSocket, FrameArrivingInPartsIsReassembled) {
    const Bytes second = frame(stored("second frame"));
    PeerWrite(cat({frame(stored("first")), Bytes(second.begin(), second.begin() + 9)}));
    EXPECT_EQ(Read(5), bytes("first"));
    PeerWrite(Bytes(second.begin() + 9, second.end()));
    EXPECT_EQ(Read(12), bytes("second frame"));
}

// A frame received along with the one before it is input waiting, though
// the socket itself has nothing more to read.
TEST_F(LzgSocket, FrameReadAlreadyIsWaitingInput) {
    PeerWrite(cat({frame(stored("one")), frame(stored("two"))}));
    EXPECT_EQ(Read(3), bytes("one"));
    EXPECT_TRUE(SOCK_input_waiting(sock));
    EXPECT_EQ(Read(3), bytes("two"));
    EXPECT_FALSE(SOCK_input_waiting(sock));
}

// What one socket writes, another reads back, at every level, scrambled or
// not: the writer's encoder keeps its tables from frame to frame.
TEST(LzgSocketPair, RoundTripAtEveryLevel) {
    for (int level = 1; level <= 9; ++level) {
        for (int trans : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " trans " << trans);
            ConnectionClass conn{};
            conn.connInfo.drivers.socket_buffersize = 4096;
            SocketClass *a = SOCK_Constructor(&conn);
            SocketClass *b = SOCK_Constructor(&conn);
            ASSERT_TRUE(a && b);
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            a->socket = fds[0];
            b->socket = fds[1];
            for (SocketClass *s : {a, b}) {
                s->framing = &SOCK_lzg_framing;
                s->compress_level = level;
                s->use_trans = trans;
                MakeEncryptKey(31337, s->transform_key, 8);
                s->sock_wait_response_seconds = kPeerGuardMs / 1000;
            }
            Bytes data;
            for (int i = 0; i < 400; ++i) {
                const std::string row = "row " + std::to_string(i * 7919 % 1000) + " value " +
                                        std::string((size_t)(i % 37), 'v') + ";";
                data.insert(data.end(), row.begin(), row.end());
            }
            const Bytes noise = pseudo_random(5000, (uint32_t)level);
            data.insert(data.end(), noise.begin(), noise.end());
            // Messages of several sizes, each flushed.
            size_t off = 0;
            for (size_t n : {1, 30, 4095, 4096, 4097, 9000}) {
                n = std::min(n, data.size() - off);
                ASSERT_EQ(SOCK_put_n_char(a, data.data() + off, (int32_t)n), 1);
                ASSERT_EQ(SOCK_flush_output(a), 1);
                off += n;
            }
            Bytes got(off);
            ASSERT_EQ(SOCK_get_n_char(b, got.data(), (int32_t)off), 1) << b->errormsg;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
            SOCK_Destructor(a, nullptr);
            SOCK_Destructor(b, nullptr);
        }
    }
}

// Hostile frames: each is a read error (5) with the socket's read text; none
// makes the reader wait for, or allocate room for, bytes a frame only claims.
TEST_F(LzgSocket, RefusesHostileFrames) {
    const Bytes abc = stored("abc");
    // A consistent header of a block over the decoded-size limit.
    constexpr uint32_t kHuge = SOCK_MAX_FRAME_DECODED + 1;
    constexpr uint32_t kHugeEncoded = kHuge / LZG_MAX_EXPANSION + 8;
    Bytes wrong_checksum = abc;
    wrong_checksum[14] ^= 1;
    Bytes not_lzg = abc;
    not_lzg[2] = 'H';
    struct Case {
        const char *name;
        Bytes wire;
        bool scrambled;
    };
    const Case cases[] = {
        {"length below a header", {0, 0, 0, 8, 'L', 'Z', 'G', 0, 0, 0, 0, 0}, false},
        {"length of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"length over the frame limit", be32(SOCK_MAX_FRAME_LENGTH + 1), false},
        {"length says more than the block", cat({be32((uint32_t)abc.size() + 4), abc, {0, 0, 0, 0}}),
         false},
        {"length says less than the block",
         cat({be32((uint32_t)abc.size() - 1), Bytes(abc.begin(), abc.end() - 1)}), false},
        {"decoded size of 4 GiB", frame(compressed(0xFFFFFFFFu, {'a', 4, 31})), false},
        // Only the header is sent: the rest is never waited for.
        {"decoded size over 64 MiB",
         cat({be32(LZG_HEADER_SIZE + kHugeEncoded), header(kHuge, kHugeEncoded, 0, 1)}), false},
        {"decoded size the block cannot give", frame(compressed(5000, {'a', 4, 31})), false},
        {"back-reference before the start", frame(compressed(4, {'a', 4, 0x41})), false},
        {"copy past the end", frame(compressed(5, {'a', 'b', 4, 0x24})), false},
        {"truncated marker", frame(compressed(1, {'a', 1, 0x21})), false},
        {"block shorter than its markers", frame(block(0, 1, {1, 2})), false},
        {"wrong checksum", frame(wrong_checksum), false},
        {"not a block", frame(not_lzg), false},
        {"unknown method", frame(cat({Bytes(abc.begin(), abc.begin() + 15), {7}, bytes("abc")})),
         false},
        {"not scrambled on a scrambled socket", frame(stored("abc")), true},
        {"scrambled with another key", frame(stored("abc"), "12345678"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open(8192, c.scrambled);
        PeerWrite(c.wire);
        uint8_t buf[4];
        EXPECT_EQ(SOCK_get_n_char(sock, buf, 1), 0);
        EXPECT_EQ(sock->errornumber, SOCK_ERR_READ);
        EXPECT_STREQ(sock->errormsg, kReadError);
        EXPECT_EQ(sock->buffer_filled_in_decompress, 0);
        EXPECT_LE(sock->buffer_in_decompress_size, 8192);
    }
}

// A frame cut short by the end of the stream is the peer's close.
TEST_F(LzgSocket, FrameCutByTheEndOfTheStream) {
    const Bytes f = frame(stored("abcdef"));
    PeerWrite(Bytes(f.begin(), f.end() - 2));
    ::shutdown(peer, SHUT_WR);
    uint8_t buf[1];
    EXPECT_EQ(SOCK_get_n_char(sock, buf, 1), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_CLOSED);
}

}  // namespace
