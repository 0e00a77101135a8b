// The socket layer against a peer in the test itself: a loopback TCP
// listener, or a local socket at the server's path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/socket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A peer read that has not finished by then means the test is broken.
constexpr int kPeerGuardMs = 20000;

// Nothing is connected here: the object only carries settings for the socket layer to read. A test
// that needs another protocol or a keepalive setting changes connInfo before the step that uses
// it.
std::unique_ptr<ConnectionClass> make_conn(int32_t buffer_size = 8192) {
    auto conn = std::make_unique<ConnectionClass>();
    conn->connInfo.drivers.socket_buffersize = buffer_size;
    conn->connInfo.protocol = 0x30000;
    return conn;
}

// The port is left at 0 for bind, so the system picks a free one and getsockname reads it back.
// Connections complete in the listen backlog, which lets a test connect first and accept
// afterwards on the same thread.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The order matters: the port is known only after bind, and n goes in as the size of the
        // address and comes back as the length written. ADD_FAILURE is used because the fatal
        // ASSERT macros cannot be used in a constructor.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            ADD_FAILURE() << "loopback listener: " << strerror(errno);
        port = ntohs(a.sin_port);
    }
    // Polling first bounds the wait, since a bare accept would hang for good if nobody connected.
    // A time-out or a failed poll gives -1, so callers check the result before using it.
    int accept_one() const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPeerGuardMs) != 1) return -1;
        return ::accept(fd, nullptr, nullptr);
    }
    // Can be called early and again from the destructor, because fd is set to -1 after the first
    // close. Closing early is how a test gets a port with no listener behind it.
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Listener() { close_now(); }
};

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a vanished reader into an
// error return instead of a SIGPIPE. A failed ASSERT leaves this helper only, and the calling test
// carries on.
void peer_write(int fd, const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t k = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(k, 0) << strerror(errno);
        off += (size_t)k;
    }
}

// Returns what arrived, cut to size, when the stream ends, a read fails or a single wait exceeds
// the guard. A caller may therefore ask for more than it expects, and comparing the result also
// shows that no extra bytes followed.
Bytes peer_read(int fd, size_t n) {
    Bytes out(n);
    size_t off = 0;
    while (off < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPeerGuardMs) != 1) break;
        ssize_t k = ::recv(fd, out.data() + off, n - off, 0);
        if (k <= 0) break;
        off += (size_t)k;
    }
    out.resize(off);
    return out;
}

// The length word counts itself and the body but not the type byte. A one-byte body gives length 5
// and six bytes in all: 'Z', 0, 0, 0, 5, 'I'.
Bytes message(uint8_t type, const Bytes &body) {
    Bytes m{type, 0, 0, 0, 0};
    SOCK_store_be32(m.data() + 1, (uint32_t)body.size() + 4);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// A linear congruential generator on wrapping unsigned arithmetic, so the same seed gives the same
// bytes on every run and different seeds tell messages apart. The byte is taken from bits 16 to 23
// because the low bits of such a generator repeat after a short period.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

// A transport that hands over at most three bytes a read, so that every
// value straddles refills of the input buffer.
int32_t trickle_recv(SocketClass *s, void *buf, int32_t len, SOCK_IoStatus *st) {
    // The real transport still does the read, so its results and its status reach the caller
    // unchanged. Only the length is capped, and a four-byte integer then needs at least two reads.
    return SOCK_plain_transport.recv(s, buf, std::min<int32_t>(len, 3), st);
}
int32_t plain_send(SocketClass *s, const void *buf, int32_t len, SOCK_IoStatus *st) {
    return SOCK_plain_transport.send(s, buf, len, st);
}
void plain_close(SocketClass *) {}
// Tests install this by pointer on a socket that is already connected, so the table has to outlive
// every socket. Sending goes straight through, and closing has nothing to do.
const SOCK_Transport kTrickleTransport = {"trickle", trickle_recv, plain_send, plain_close};

// Connecting is left to each test instead of SetUp, so that a test can adjust conn first. A test
// that connects several times in a loop calls TearDown itself and then resets sock and peer,
// because the framework calls TearDown once more at the end.
class SockWire : public ::testing::Test {
protected:
    std::unique_ptr<ConnectionClass> conn = make_conn();
    SocketClass *sock = nullptr;
    int peer = -1;

    void Connect(int32_t buffer_size = 8192) {
        // Has to be stored before the constructor runs, because the constructor sizes the buffers
        // from it.
        conn->connInfo.drivers.socket_buffersize = buffer_size;
        // The listener lives only for this call. The accepted connection is a descriptor of its
        // own and stays open after the listener is closed.
        Listener l;
        sock = SOCK_Constructor(conn.get());
        ASSERT_NE(sock, nullptr);
        ASSERT_EQ(SOCK_connect_to(sock, l.port, "127.0.0.1", 3), 1) << sock->errormsg;
        peer = l.accept_one();
        ASSERT_GE(peer, 0);
    }
    // sock is still null in a test that used a socket of its own, or that destroyed or reset the
    // fixture's one. The members are not reset here, so anyone calling this by hand must do that,
    // or the same socket and descriptor would be released twice.
    void TearDown() override {
        SOCK_Destructor(sock, nullptr);
        if (peer >= 0) ::close(peer);
    }
};

// needed is the whole message size counted from the type byte, or 5 while the header is
// incomplete. Length 5 needs 6 bytes, and the maximum bounds the length word, not the total: with
// a maximum of 100, length 100 is accepted and needs 101, while 101 is refused. A caller's maximum
// of 0xFFFFFFFF does not lift the layer's own limit.
TEST(SockParseMessage, Table) {
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t max;
        SOCK_ParseResult result;
        size_t needed;
        uint8_t type;
        Bytes body;
    };
    const Case cases[] = {
        {"empty", {}, 1000, SOCK_MSG_NEED_MORE, 5, 0, {}},
        {"partial header", {'D', 0, 0}, 1000, SOCK_MSG_NEED_MORE, 5, 0, {}},
        {"header only", {'Z', 0, 0, 0, 5}, 1000, SOCK_MSG_NEED_MORE, 6, 0, {}},
        {"complete", {'Z', 0, 0, 0, 5, 'I'}, 1000, SOCK_MSG_COMPLETE, 6, 'Z', {'I'}},
        {"trailing bytes", {'Z', 0, 0, 0, 5, 'I', 'D'}, 1000, SOCK_MSG_COMPLETE, 6, 'Z', {'I'}},
        {"empty body", {'1', 0, 0, 0, 4}, 1000, SOCK_MSG_COMPLETE, 5, '1', {}},
        {"length 3", {'D', 0, 0, 0, 3, 1, 2, 3}, 1000, SOCK_MSG_BAD_LENGTH, 0, 0, {}},
        {"length 0", {'D', 0, 0, 0, 0}, 1000, SOCK_MSG_BAD_LENGTH, 0, 0, {}},
        {"at limit", {'D', 0, 0, 0, 100}, 100, SOCK_MSG_NEED_MORE, 101, 0, {}},
        {"over limit", {'D', 0, 0, 0, 101}, 100, SOCK_MSG_BAD_LENGTH, 0, 0, {}},
        {"over the absolute limit", {'D', 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu, SOCK_MSG_BAD_LENGTH, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SOCK_Message m{};
        // Starts at a value no case expects, so the bad-length cases prove that the parser writes
        // 0 rather than leaving it alone.
        size_t needed = 99;
        ASSERT_EQ(SOCK_parse_message(c.bytes.data(), c.bytes.size(), c.max, &m, &needed), c.result);
        EXPECT_EQ(needed, c.needed);
        if (c.result == SOCK_MSG_COMPLETE) {
            EXPECT_EQ(m.type, c.type);
            EXPECT_EQ(Bytes(m.body, m.body + m.length), c.body);
        }
    }
}

// Zero and negative settings mean the default, while a positive one is clamped: 10 is raised to
// the minimum, 1 << 30 is lowered to the maximum and 8192 is kept. No connection is made, so the
// descriptor must still be the invalid one.
TEST(SockConstructor, BufferSizeIsBounded) {
    const struct {
        int32_t setting, size;
    } cases[] = {{0, SOCK_DEFAULT_BUFFER_SIZE},
                 {-5, SOCK_DEFAULT_BUFFER_SIZE},
                 {10, SOCK_MIN_BUFFER_SIZE},
                 {8192, 8192},
                 {1 << 30, SOCK_MAX_BUFFER_SIZE}};
    for (const auto &c : cases) {
        auto conn = make_conn(c.setting);
        SocketClass *s = SOCK_Constructor(conn.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->buffer_size, c.size) << c.setting;
        EXPECT_EQ(s->socket, SOCK_SYS_INVALID);
        SOCK_Destructor(s, conn.get());
    }
}

enum Kind { BYTE, INT2, INT4, INT8, OID4, OID8, STRING, NCHAR };
// read_as is compared only for INT2, INT4 and INT8. Bytes and oids are checked against value, and
// the two text kinds use text and ignore both numbers.
struct Typed {
    Kind kind;
    uint64_t value;    // what is written
    int64_t read_as;   // what a read gives back (integers)
    Bytes wire;        // the big-endian bytes on the wire
    std::string text;  // STRING and NCHAR
};

// The order of the entries is also the order of the stream: a test writes them all back to back
// and reads them back by the same list. NCHAR carries no length or terminator on the wire, so the
// reader has to know its size.
const std::vector<Typed> &typed_cases() {
    static const std::vector<Typed> cases = {
        {BYTE, 0xAB, 0xAB, {0xAB}, ""},
        {INT2, 0x1234, 0x1234, {0x12, 0x34}, ""},
        {INT2, 0xFFFE, 65534, {0xFF, 0xFE}, ""},  // zero-extended on reading
        {INT4, 0x01020304, 0x01020304, {1, 2, 3, 4}, ""},
        {INT4, 0xFFFFFFFE, -2, {0xFF, 0xFF, 0xFF, 0xFE}, ""},
        {INT8, 0x0102030405060708, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {INT8, (uint64_t)-3, -3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}, ""},
        {OID4, 0xDEADBEEF, (int64_t)0xDEADBEEF, {0xDE, 0xAD, 0xBE, 0xEF}, ""},
        {OID8, 0x8000000000000001, (int64_t)0x8000000000000001, {0x80, 0, 0, 0, 0, 0, 0, 1}, ""},
        {STRING, 0, 0, {'h', 'e', 'l', 'l', 'o', 0}, "hello"},
        {STRING, 0, 0, {0}, ""},
        {NCHAR, 0, 0, {0, 1, 'x', 0xFF}, std::string("\0\1x\xFF", 4)},
    };
    return cases;
}

// Turns the whole width of an integer around, so 0x1234 becomes 34 12 and an eight-byte value is
// reversed as one unit. Single bytes and text have no byte order and stay as they are.
Bytes wire_of(const Typed &t, bool reverse) {
    Bytes b = t.wire;
    if (reverse && t.kind != BYTE && t.kind != STRING && t.kind != NCHAR)
        std::reverse(b.begin(), b.end());
    return b;
}

// Return values are ignored here; the caller finds a failure through the flush, the bytes at the
// peer and the socket's error number.
void put_typed(SocketClass *s, const Typed &t) {
    switch (t.kind) {
    case BYTE: SOCK_put_next_byte(s, (uint8_t)t.value); break;
    case INT2: SOCK_put_int(s, (int32_t)t.value, 2); break;
    // Goes through uint32_t so that 0xFFFFFFFE becomes the int32_t value -2 with the same bits.
    case INT4: SOCK_put_int(s, (int32_t)(uint32_t)t.value, 4); break;
    case INT8: SOCK_put_int8(s, (int64_t)t.value); break;
    case OID4: { Oid o = CreateOid(4, t.value); SOCK_put_oid(s, &o); break; }
    case OID8: { Oid o = CreateOid(8, t.value); SOCK_put_oid(s, &o); break; }
    case STRING: SOCK_put_string(s, t.text.c_str()); break;
    case NCHAR: SOCK_put_n_char(s, t.text.data(), (int32_t)t.text.size()); break;
    }
}

// The values carry no tags, so reading one with the wrong width would shift all those after it.
// The first failure in a run is the one to look at.
void expect_typed(SocketClass *s, const Typed &t) {
    switch (t.kind) {
    case BYTE: EXPECT_EQ(SOCK_get_next_byte(s), t.value); break;
    case INT2: EXPECT_EQ(SOCK_get_int(s, 2), t.read_as); break;
    case INT4: EXPECT_EQ(SOCK_get_int(s, 4), t.read_as); break;
    case INT8: EXPECT_EQ(SOCK_get_int8(s), t.read_as); break;
    case OID4:
    case OID8: {
        Oid o{};
        // SOCK_get_oid takes no width argument, so len must say four or eight bytes before the
        // call.
        o.len = t.kind == OID4 ? 4 : 8;
        SOCK_get_oid(s, &o);
        EXPECT_EQ(OidValue(o), t.value);
        break;
    }
    case STRING: {
        char buf[32];
        // 0 means that the text and its terminator fitted into the buffer.
        EXPECT_EQ(SOCK_get_string(s, buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), t.text);
        break;
    }
    case NCHAR: {
        std::string got(t.text.size(), '?');
        EXPECT_EQ(SOCK_get_n_char(s, got.data(), (int32_t)got.size()), 1);
        EXPECT_EQ(got, t.text);
        break;
    }
    }
}

// reverse (byte order) x trickling transport.
class SockTyped : public SockWire, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

// Both directions are checked against the table's bytes and not merely against each other, so a
// mistake made alike in writing and reading would still show.
TEST_P(SockTyped, RoundTrip) {
    const auto [reverse, trickle] = GetParam();
    Connect();
    sock->reverse = reverse ? 1 : 0;
    if (trickle) sock->transport = &kTrickleTransport;

    Bytes expected;
    for (const Typed &t : typed_cases()) {
        put_typed(sock, t);
        Bytes w = wire_of(t, reverse);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    // The 52 bytes of the table fit in the 8192-byte output buffer and may stay there until this
    // flush. Without it the peer would wait until its guard runs out.
    ASSERT_EQ(SOCK_flush_output(sock), 1);
    ASSERT_EQ(peer_read(peer, expected.size()), expected);

    peer_write(peer, expected);
    for (const Typed &t : typed_cases()) {
        SCOPED_TRACE(testing::Message() << "kind " << t.kind << " value " << t.value);
        expect_typed(sock, t);
    }
    // Catches an error from any typed read above, since a failed read can return a value that
    // looks ordinary.
    EXPECT_EQ(sock->errornumber, 0) << sock->errormsg;
}

// Combines both switches into four runs. The generated names must be unique and alphanumeric, such
// as ReversedOrderTrickled.
INSTANTIATE_TEST_SUITE_P(ByteOrderAndChunking, SockTyped,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &info) {
                             const bool reverse = std::get<0>(info.param);
                             const bool trickle = std::get<1>(info.param);
                             // NativeOrder stands for reverse switched off, which puts big-endian
                             // bytes on the wire whatever the host's own order is.
                             return std::string(reverse ? "ReversedOrder" : "NativeOrder") +
                                    (trickle ? "Trickled" : "Whole");
                         });

TEST_F(SockWire, IntegerWidthsOtherThanTwoAndFourAreRefused) {
    Connect();
    peer_write(peer, {1, 2, 3, 4});
    EXPECT_EQ(SOCK_get_int(sock, 3), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_GET_INT_LENGTH);
    EXPECT_STREQ(sock->errormsg, "Cannot read ints of that length");
    SOCK_clear_error(sock);
    EXPECT_EQ(SOCK_get_int(sock, 4), 0x01020304);  // nothing was consumed

    // Eight-byte integers have their own call, SOCK_put_int8, so a width of 8 is refused here. The
    // empty output buffer shows that no part of the value was stored before the refusal.
    EXPECT_EQ(SOCK_put_int(sock, 7, 8), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_PUT_INT_LENGTH);
    EXPECT_STREQ(sock->errormsg, "Cannot write ints of that length");
    EXPECT_EQ(sock->buffer_filled_out, 0);
}

// The limit includes the terminator, so a buffer of 4 takes "abc". When "abcdef" meets that limit,
// the plain read reports an error and leaves "def" for the next read, while the cutting read drops
// "def" without an error and the next read gives "xyz". A one-byte buffer receives just the
// terminator and leaves all six letters.
TEST_F(SockWire, StringsAgainstTheirLimit) {
    struct Case {
        const char *name;
        bool trickle;
        int32_t bufsize;
        bool cut;          // SOCK_get_string_cut instead of SOCK_get_string
        int ret;
        const char *got;
        int32_t error;
        const char *next;  // the string read after it (after clearing the error)
    };
    const Case cases[] = {
        {"fits exactly", false, 4, false, 0, "abc", 0, "def"},
        {"longer: error, rest unread", false, 4, false, 1, "abc", SOCK_ERR_READ, "def"},
        {"longer across refills", true, 4, false, 1, "abc", SOCK_ERR_READ, "def"},
        {"cut: rest dropped", false, 4, true, 1, "abc", 0, "xyz"},
        {"cut across refills", true, 4, true, 1, "abc", 0, "xyz"},
        {"one-byte buffer", false, 1, false, 1, "", SOCK_ERR_READ, "abcdef"},
    };
    Connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sock->transport = c.trickle ? &kTrickleTransport : &SOCK_plain_transport;
        // Only this case is sent a string that fits. The others share one stream of "abcdef" and
        // "xyz", each with its terminator.
        const bool exact = std::string(c.name) == "fits exactly";
        peer_write(peer, exact ? Bytes{'a', 'b', 'c', 0, 'd', 'e', 'f', 0}
                               : Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 'x', 'y', 'z', 0});
        char buf[16];
        // The fill makes sure that the terminator found afterwards was written by the call and was
        // not there by chance.
        memset(buf, '#', sizeof buf);
        const int ret = c.cut ? SOCK_get_string_cut(sock, buf, c.bufsize) : SOCK_get_string(sock, buf, c.bufsize);
        EXPECT_EQ(ret, c.ret);
        EXPECT_STREQ(buf, c.got);
        EXPECT_EQ(sock->errornumber, c.error);
        if (c.error) {
            EXPECT_STREQ(sock->errormsg, "String from the server exceeds its limit.");
        }
        SOCK_clear_error(sock);
        // Drain whatever this case left so that the next starts clean.
        EXPECT_EQ(SOCK_get_string(sock, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.next);
        // Unless "xyz" was itself the string just read, it is still waiting and would be taken for
        // the start of the next case.
        if (!exact && std::string(c.next) != "xyz") {
            EXPECT_EQ(SOCK_get_string(sock, buf, sizeof buf), 0);
            EXPECT_STREQ(buf, "xyz");
        }
        // Equal offsets mean that nothing is left in the input buffer. All cases share one
        // connection, so a leftover byte here would spoil every later one.
        ASSERT_EQ(sock->buffer_read_in, sock->buffer_filled_in);
    }
}

// The sizes cover a plain message, an empty body, a body of more than five input buffers and small
// messages right behind it. Each must come out with its exact type and length, whether it arrives
// whole or in threes.
TEST_F(SockWire, WholeMessages) {
    for (bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickle" : "plain");
        // Connects in the first round only. The second round reads on the same stream and would
        // fail if the first had consumed a byte too many or too few.
        if (!sock) Connect(SOCK_MIN_BUFFER_SIZE);
        sock->transport = trickle ? &kTrickleTransport : &SOCK_plain_transport;
        const std::vector<std::pair<uint8_t, Bytes>> msgs = {
            {'T', pattern(40, 1)},
            {'1', {}},
            {'D', pattern(SOCK_MIN_BUFFER_SIZE * 5 + 3, 2)},  // larger than the buffer
            {'D', pattern(7, 3)},
            {'Z', {'I'}},
        };
        Bytes wire;
        for (const auto &[type, body] : msgs) {
            Bytes m = message(type, body);
            wire.insert(wire.end(), m.begin(), m.end());
        }
        peer_write(peer, wire);
        for (const auto &[type, body] : msgs) {
            SOCK_Message m{};
            ASSERT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 1) << sock->errormsg;
            EXPECT_EQ(m.type, type);
            ASSERT_EQ(m.length, body.size());
            EXPECT_EQ(Bytes(m.body, m.body + m.length), body);
        }
    }
}

// The limit applies to the length word: with a limit of 5 the good message, whose length is 5,
// passes and the one claiming 6 fails. In the trickled cases the bad header itself arrives in
// pieces, so the check has to work after a partial header too.
TEST_F(SockWire, MessageLengthOutOfRangeIsAProtocolError) {
    const struct {
        const char *name;
        Bytes bytes;
        uint32_t max;
        bool trickle;
    } cases[] = {
        {"below 4", {'D', 0, 0, 0, 3, 0, 0, 0}, 1000, false},
        {"below 4, split", {'D', 0, 0, 0, 2, 0, 0, 0}, 1000, true},
        {"above the caller's limit", {'Z', 0, 0, 0, 6, 'I', 0}, 5, false},
        {"huge claim, split", {'D', 0x7F, 0xFF, 0xFF, 0xFF, 1, 2}, SOCK_MAX_MESSAGE_LENGTH, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        sock->transport = c.trickle ? &kTrickleTransport : &SOCK_plain_transport;
        // A good message first, so that the bad one is also met inside the buffer.
        Bytes wire = message('Z', {'I'});
        wire.insert(wire.end(), c.bytes.begin(), c.bytes.end());
        peer_write(peer, wire);
        SOCK_Message m{};
        ASSERT_EQ(SOCK_get_message(sock, c.max, &m), 1);
        // Taken between the two reads, so that the later comparison covers the bad message alone.
        const uint32_t capacity = sock->msg_capacity;
        EXPECT_EQ(SOCK_get_message(sock, c.max, &m), 0);
        EXPECT_EQ(sock->errornumber, SOCK_ERR_READ);
        EXPECT_STREQ(sock->errormsg, "Message length from the server is out of range.");
        EXPECT_EQ(sock->msg_capacity, capacity);  // nothing allocated on the claim's word
        // Each case needs a fresh connection, since the bytes after a bad length can no longer be
        // split into messages. The two resets below keep the fixture's final TearDown from
        // releasing the same things again.
        TearDown();
        sock = nullptr;
        peer = -1;
    }
}

TEST_F(SockWire, PeerClosingMidMessageIsSocketClosed) {
    Connect();
    Bytes partial = message('D', pattern(100, 4));
    // Keeps 20 of the 105 bytes: the five-byte header and 15 bytes of the body. The header is
    // valid, so the reader goes on waiting for the rest and meets the end of the stream there.
    partial.resize(20);
    peer_write(peer, partial);
    ::close(peer);
    peer = -1;
    SOCK_Message m{};
    EXPECT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_CLOSED);
    EXPECT_STREQ(sock->errormsg, "Socket has been closed.");
    // The incomplete bytes are dropped and cannot be taken for input by a later read.
    EXPECT_EQ(sock->buffer_filled_in, 0);
}

// The peer stays open but sends nothing, so the read ends by time alone. A returned 0 could
// equally be a real zero byte, so the caller has to look at the error number.
TEST_F(SockWire, SilentPeerGivesTheReadTimeout) {
    Connect();
    sock->sock_wait_response_seconds = 1;
    EXPECT_EQ(SOCK_get_next_byte(sock), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_READ_TIMEOUT);
    EXPECT_STREQ(sock->errormsg, "SOCK_wait_for_ready timeout");
}

TEST_F(SockWire, PeerThatReadsNothingGivesTheWriteTimeout) {
    Connect();
    // Small kernel buffers on both sides, so that they fill long before the 8 MiB are gone. With
    // larger ones the system could take in more of the data before the sender has to wait.
    int small = 4096;
    setsockopt(sock->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sock->sock_wait_response_seconds = 1;
    const Bytes big = pattern(8 << 20, 5);
    // The data is far larger than the output buffer, so this call has to send while it runs and
    // meets the time-out itself, without a flush.
    EXPECT_EQ(SOCK_put_n_char(sock, big.data(), (int32_t)big.size()), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_WRITE_TIMEOUT);
    EXPECT_STREQ(sock->errormsg, "SOCK_wait_for_ready timeout");
}

TEST_F(SockWire, DroppedDispatchHostEndsTheWait) {
    static const SOCK_DispatchHooks hooks = {
        [] { return false; },
        [](const char *host) { return strcmp(host, "127.0.0.1") == 0; },
    };
    Connect();
    sock->dispatch_member = true;
    // Far longer than the test should run. If the dropped host went unnoticed, the wait would end
    // after this time with a time-out error instead of the one expected below.
    sock->sock_wait_response_seconds = 100;
    // The hooks are set for the whole layer and not for one socket, so they are taken away again
    // right after the read and before any check.
    SOCK_set_dispatch_hooks(&hooks);
    const uint8_t b = SOCK_get_next_byte(sock);
    SOCK_set_dispatch_hooks(nullptr);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_READ);  // the reader's own error, not a time-out
}

// A socket of a session that does not dispatch waits out its own time-out,
// whatever the monitor's table says of its host.
TEST_F(SockWire, DroppedDispatchHostLeavesOtherSocketsWaiting) {
    static const SOCK_DispatchHooks hooks = {
        [] { return false; },
        [](const char *) { return true; },
    };
    // dispatch_member is not set in this test. That is the difference from the test above, and
    // here the hook reports every host as dropped.
    Connect();
    sock->sock_wait_response_seconds = 1;
    SOCK_set_dispatch_hooks(&hooks);
    const uint8_t b = SOCK_get_next_byte(sock);
    SOCK_set_dispatch_hooks(nullptr);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_READ_TIMEOUT);
}

TEST_F(SockWire, LargeTransfersMoveIntact) {
    Connect();
    const Bytes out = pattern((3 << 20) + 7, 6);
    Bytes echoed;
    // The peer needs a thread of its own because the data is larger than the socket buffers can be
    // relied on to hold, and a single thread would block in its own write. The thread works on
    // echoed and out by reference, so both must stay alive until it is joined.
    std::thread echo([&] {
        echoed = peer_read(peer, out.size());
        peer_write(peer, echoed);
    });
    // Odd chunk sizes: into the buffer, across it, and straight to the transport.
    const size_t chunks[] = {1, 8191, 8193, 100000};
    size_t off = 0;
    for (size_t c : chunks) {
        ASSERT_EQ(SOCK_put_n_char(sock, out.data() + off, (int32_t)c), 1);
        off += c;
    }
    ASSERT_EQ(SOCK_put_n_char(sock, out.data() + off, (int32_t)(out.size() - off)), 1);
    // Pushes out the tail still in the buffer. The peer answers only after it has read everything,
    // so without this both sides would wait for each other.
    ASSERT_EQ(SOCK_flush_output(sock), 1);

    Bytes in(out.size());
    off = 0;
    for (size_t c : {size_t(3), size_t(8190), size_t(70000)}) {
        ASSERT_EQ(SOCK_get_n_char(sock, in.data() + off, (int32_t)c), 1);
        off += c;
    }
    ASSERT_EQ(SOCK_get_n_char(sock, in.data() + off, (int32_t)(in.size() - off)), 1) << sock->errormsg;
    // Must come before echoed is looked at, because the other thread writes it.
    echo.join();
    EXPECT_TRUE(echoed == out);
    EXPECT_TRUE(in == out);
}

// The terminate message depends on the protocol: a type byte with a length word of 4 for 0x30000,
// a bare 'X' for 0x20000. The destructor is given the connection here, and its status is set to
// connected first. The peer asks for 16 bytes, so anything sent beyond the message would show.
TEST_F(SockWire, DestructorSendsTerminate) {
    const struct {
        int32_t protocol;
        Bytes wire;
    } cases[] = {{0x30000, {'X', 0, 0, 0, 4}}, {0x20000, {'X'}}};
    for (const auto &c : cases) {
        Connect();
        conn->status = CONN_CONNECTED;
        conn->connInfo.protocol = c.protocol;
        SOCK_Destructor(sock, conn.get());
        sock = nullptr;
        EXPECT_EQ(peer_read(peer, 16), c.wire);  // then end of stream
        ::close(peer);
        peer = -1;
    }
}

TEST(SockConnect, Failures) {
    // The system chose this port, and closing the listener leaves nobody behind it, so connecting
    // there is refused at once.
    Listener closed;
    const uint16_t refused_port = closed.port;
    closed.close_now();
    // An unresolvable name of n characters (labels of 63).
    const auto unresolvable = [](size_t n) {
        std::string name(n - 8, 'h');
        for (size_t i = 63; i < name.size(); i += 64) name[i] = '.';
        return name + ".invalid";
    };
    // The longest host a connection's Server setting holds, and one more.
    const size_t server_max = sizeof(ConnInfo::server) - 1;
    // Named variables, because the table below keeps pointers into both strings.
    const std::string longest = unresolvable(server_max), too_long = unresolvable(server_max + 1);
    const struct {
        const char *name;
        const char *host;
        uint16_t port;
        int32_t error;
        const char *text_prefix;
        const char *hostip;  // what the socket keeps
    } cases[] = {
        {"refused port", "127.0.0.1", refused_port, SOCK_ERR_CONNECT, "connect getsockopt val ", "127.0.0.1"},
        {"unresolvable host", "no-such-host.invalid", 5432, SOCK_ERR_HOST_NOT_FOUND,
         "Could not resolve hostname.", "no-such-host.invalid"},
        // Kept whole (the TLS session checks the certificate against it);
        // a longer host is refused, never cut.
        {"longest host", longest.c_str(), 5432, SOCK_ERR_HOST_NOT_FOUND, "Could not resolve hostname.",
         longest.c_str()},
        {"host too long", too_long.c_str(), 5432, SOCK_ERR_HOST_NOT_FOUND, "Host name is too long.", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = make_conn();
        SocketClass *s = SOCK_Constructor(conn.get());
        EXPECT_EQ(SOCK_connect_to(s, c.port, c.host, 3), 0);
        EXPECT_EQ(s->errornumber, c.error);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The connect error goes on with details that vary.
        EXPECT_EQ(std::string(s->errormsg).rfind(c.text_prefix, 0), 0u) << s->errormsg;
        EXPECT_EQ(s->socket, SOCK_SYS_INVALID);
        // The host is kept even when the connection fails, but one that is too long leaves the
        // field empty instead of holding a shortened name.
        EXPECT_STREQ(s->hostip, c.hostip);
        if (c.error == SOCK_ERR_CONNECT) {
            EXPECT_NE(strstr(s->errormsg, "addr=127.0.0.1"), nullptr);
        }
        SOCK_Destructor(s, conn.get());
    }
}

TEST_F(SockWire, ConnectingTwiceIsRefused) {
    Connect();
    const SOCK_sys_fd fd = sock->socket;
    // The refusal has to come before any attempt on port 1. The unchanged descriptor shows that
    // the existing connection was left alone.
    EXPECT_EQ(SOCK_connect_to(sock, 1, "127.0.0.1", 3), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_ALREADY_CONNECTED);
    EXPECT_STREQ(sock->errormsg, "Socket is already connected");
    EXPECT_EQ(sock->socket, fd);
}

// The options are applied while connecting, so the settings have to be in place before Connect.
// The three numbers differ from one another, which would expose two options being swapped.
// TCP_NODELAY is expected although no setting here asks for it.
TEST_F(SockWire, KeepAliveSettingsReachTheSocket) {
    conn->connInfo.use_keepalive_onoff = 1;
    conn->connInfo.keepalive_idle = 31;
    conn->connInfo.keepalive_interval = 7;
    conn->connInfo.keepalive_count = 4;
    Connect();
    const struct {
        int level, name, value;
    } expected[] = {{SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPIDLE, 31},
                    {IPPROTO_TCP, TCP_KEEPINTVL, 7}, {IPPROTO_TCP, TCP_KEEPCNT, 4},
                    {IPPROTO_TCP, TCP_NODELAY, 1}};
    for (const auto &e : expected) {
        int v = -1;
        socklen_t n = sizeof v;
        ASSERT_EQ(getsockopt(sock->socket, e.level, e.name, &v, &n), 0);
        EXPECT_EQ(v, e.value) << e.name;
    }
}

// A zero idle time or interval is refused by the system (Windows refuses it
// too, by hand): the connect fails and leaves no socket open.
TEST_F(SockWire, ZeroKeepAliveTimesAreRefused) {
    const struct {
        const char *name;
        int32_t idle, interval;
        const char *text;
    } cases[] = {{"idle 0", 0, 7, "Could not set socket to KEEPIDLE."},
                 {"interval 0", 31, 0, "Could not set socket to KEEPINTVL."}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A live listener, so the failure comes from the option and not from a missing peer. In
        // each case the other values are valid, which ties the error text to the single zero.
        Listener l;
        conn->connInfo.use_keepalive_onoff = 1;
        conn->connInfo.keepalive_idle = c.idle;
        conn->connInfo.keepalive_interval = c.interval;
        conn->connInfo.keepalive_count = 4;
        // Kept in a local variable, so the fixture's own sock stays null and its TearDown finds
        // nothing to release.
        SocketClass *s = SOCK_Constructor(conn.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(SOCK_connect_to(s, l.port, "127.0.0.1", 3), 0);
        EXPECT_EQ(s->errornumber, SOCK_ERR_KEEPALIVE);
        EXPECT_STREQ(s->errormsg, c.text);
        EXPECT_EQ(s->socket, SOCK_SYS_INVALID);
        SOCK_Destructor(s, nullptr);
    }
}

TEST_F(SockWire, SecondConnectionToTheSavedAddress) {
    Listener l;
    sock = SOCK_Constructor(conn.get());
    ASSERT_EQ(SOCK_connect_to(sock, l.port, "127.0.0.1", 3), 1);
    peer = l.accept_one();
    const Bytes cancel = {0, 0, 0, 16, 0x04, 0xD2, 0x16, 0x2E, 0, 0, 0, 1, 0, 0, 0, 2};
    // Takes neither host nor port: it uses the address stored by the first connect, and the bytes
    // travel over a connection of their own while the first one stays open.
    EXPECT_EQ(SOCK_send_to_saved_address(sock, cancel.data(), (int32_t)cancel.size(), 3), 1);
    const int second = l.accept_one();
    ASSERT_GE(second, 0);
    // Asks for more than the 16 bytes sent, so that anything following them would show in the
    // comparison.
    EXPECT_EQ(peer_read(second, 64), cancel);
    ::close(second);
}

TEST(SockLocal, ConnectsToTheServersSocketPath) {
    // A port number far from the usual ones, moved on while its path is taken.
    uint16_t port = (uint16_t)(47000 + getpid() % 9000);
    std::string path;
    struct stat st;
    for (;; ++port) {
        path = "/tmp/.s.OBSQL." + std::to_string(port);
        // lstat does not follow links, so even a dangling symbolic link counts as taken, and bind
        // would fail on one as well.
        if (lstat(path.c_str(), &st) != 0) break;
    }
    const int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // Binding creates the file at path. It outlives the descriptor, which is why the test unlinks
    // it at the end.
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
    ASSERT_EQ(listen(lfd, 4), 0);

    // An empty host and a null one must both choose the local socket, with the port serving only
    // to form the path.
    for (const char *host : {"", static_cast<const char *>(nullptr)}) {
        auto conn = make_conn();
        SocketClass *s = SOCK_Constructor(conn.get());
        EXPECT_EQ(SOCK_connect_to(s, port, host, 3), 1) << s->errormsg;
        EXPECT_EQ(s->sadr_store.ss_family, AF_UNIX);
        // The layer builds its path from the port by itself, and it must come out the same as the
        // one bound above.
        EXPECT_STREQ(reinterpret_cast<const sockaddr_un *>(&s->sadr_store)->sun_path, path.c_str());
        const int p = ::accept(lfd, nullptr, nullptr);
        ASSERT_GE(p, 0);
        SOCK_put_int(s, 0x0A0B0C0D, 4);
        ASSERT_EQ(SOCK_flush_output(s), 1);
        EXPECT_EQ(peer_read(p, 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
        ::close(p);
        SOCK_Destructor(s, conn.get());
    }
    ::close(lfd);
    unlink(path.c_str());
}

TEST_F(SockWire, WritingToAClosedPeerFailsWithoutSigpipe) {
    // With the default disposition a SIGPIPE would end the test process.
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    // The old disposition is saved here and restored before the checks, since it belongs to the
    // whole process and other tests run in it.
    sigaction(SIGPIPE, &dfl, &old);
    Connect();
    ::close(peer);
    peer = -1;
    const Bytes chunk = pattern(64 * 1024, 7);
    int ok = 1;
    // The first writes after the close may still succeed, because the system accepts data until
    // the peer's reset arrives. Up to 200 chunks of 64 KiB, 12.5 MiB in all, leave ample room for
    // the failure to appear.
    for (int i = 0; i < 200 && ok; ++i) {
        ok = SOCK_put_n_char(sock, chunk.data(), (int32_t)chunk.size()) && SOCK_flush_output(sock);
    }
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_WRITE);
}

// A framing installed on the socket carries the same typed calls: here a
// plain length-prefixed frame, standing in for the compressed one.
int frame_fill(SocketClass *s) {
    uint8_t len[4];
    if (!SOCK_raw_get_n_char(s, len, 4)) return 0;
    const uint32_t n = SOCK_load_be32(len);
    // Checked before anything is read, so a frame larger than the buffer cannot overrun it. It
    // also guarantees that n fits in the int32_t casts below.
    if (n > (uint32_t)s->buffer_in_decompress_size) return 0;
    if (!SOCK_raw_get_n_char(s, s->buffer_in_decompress.get(), (int32_t)n)) return 0;
    s->buffer_filled_in_decompress = (int32_t)n;
    return 1;
}
// Sends what has collected in the buffer as one frame, whose length word does not count itself.
// The raw calls are needed for the same reason as in frame_fill.
int frame_emit(SocketClass *s) {
    uint8_t len[4];
    SOCK_store_be32(len, (uint32_t)s->buffer_filled_out_before_compress);
    const int ok = SOCK_raw_put_n_char(s, len, 4) &&
                   SOCK_raw_put_n_char(s, s->buffer_out_before_compress.get(),
                                       s->buffer_filled_out_before_compress);
    // Emptied even after a failed write, so the next frame starts from nothing and these bytes are
    // not sent again.
    s->buffer_filled_out_before_compress = 0;
    return ok;
}
const SOCK_Framing kLengthFrames = {"length", frame_fill, frame_emit, nullptr};

TEST_F(SockWire, FramingSeamCarriesTypedCalls) {
    Connect(SOCK_MIN_BUFFER_SIZE);
    sock->framing = &kLengthFrames;
    // The integer and the body make 4 + 266 = 270 bytes. With a minimum buffer of 256 that is one
    // full frame and a second of 14.
    const Bytes body = pattern(SOCK_MIN_BUFFER_SIZE + 10, 8);  // spans two frames
    SOCK_put_int(sock, 0x11223344, 4);
    SOCK_put_n_char(sock, body.data(), (int32_t)body.size());
    ASSERT_EQ(SOCK_flush_output(sock), 1);

    const size_t first = SOCK_MIN_BUFFER_SIZE, second = 4 + body.size() - first;
    // The length word 0, 0, 1, 0 is 256, a full buffer. The integer takes the first four of those
    // bytes, so only 252 bytes of the body fit in this frame.
    Bytes expect{0, 0, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44};
    expect.insert(expect.end(), body.begin(), body.begin() + (first - 4));
    Bytes tail{0, 0, 0, (uint8_t)second};
    expect.insert(expect.end(), tail.begin(), tail.end());
    expect.insert(expect.end(), body.begin() + (first - 4), body.end());
    ASSERT_EQ(peer_read(peer, expect.size()), expect);

    // Back: one message split over three frames.
    const Bytes msg = message('D', pattern(300, 9));
    Bytes wire;
    // The message is 305 bytes with its header, so the frames hold 130, 130 and 45. Each length is
    // below 256 and fits in the last byte of the length word.
    for (size_t off = 0; off < msg.size(); off += 130) {
        const size_t n = std::min<size_t>(130, msg.size() - off);
        Bytes f{0, 0, 0, (uint8_t)n};
        wire.insert(wire.end(), f.begin(), f.end());
        wire.insert(wire.end(), msg.begin() + off, msg.begin() + off + n);
    }
    peer_write(peer, wire);
    SOCK_Message m{};
    ASSERT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 1) << sock->errormsg;
    EXPECT_EQ(m.type, 'D');
    EXPECT_EQ(Bytes(m.body, m.body + m.length), Bytes(msg.begin() + 5, msg.end()));
}

}  // namespace

TEST_F(SockWire, FunctionResultIntoTheCallersBuffer) {
    constexpr int32_t kCap = 16;
    // A function result of `n` declared bytes and `payload` actual bytes.
    auto answer = [](int32_t n, const Bytes &payload) {
        Bytes body(4);
        SOCK_store_be32(body.data(), (uint32_t)n);
        body.insert(body.end(), payload.begin(), payload.end());
        return message('V', body);
    };
    // A result lands in the target only if its length word is not negative, agrees with the bytes
    // in the message and fits the capacity. Otherwise the message is delivered whole and landed is
    // -1, which keeps it apart from 0, a landed empty result.
    struct Case {
        const char *name;
        int32_t declared;  // the length word
        size_t sent;       // payload bytes in the message
        int32_t cap;
        int32_t landed;    // -1: read as a plain message
    };
    // Each case runs with a small payload (inside the input buffer) and a
    // large one (straddling refills, read straight into the target), at
    // `scale` times the sizes below.
    const Case cases[] = {
        {"exact", kCap, kCap, kCap, kCap},
        {"short", 5, 5, kCap, 5},
        {"empty", 0, 0, kCap, 0},
        {"longer than asked", kCap + 1, kCap + 1, kCap, -1},
        {"length word above the message", kCap, 6, kCap, -1},
        {"length word below the message", 6, kCap, kCap, -1},
        {"negative length word", -5, 0, kCap, -1},
    };
    for (const bool large : {false, true}) {
        for (const bool trickle : {false, true}) {
            // In the large runs the 16-byte payload becomes 16 times the minimum buffer, so it
            // cannot be held in the input buffer at once.
            const int32_t scale = large ? SOCK_MIN_BUFFER_SIZE : 1;
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + (large ? ", large" : ", small") + (trickle ? ", trickle" : ""));
                Connect(SOCK_MIN_BUFFER_SIZE);
                sock->transport = trickle ? &kTrickleTransport : &SOCK_plain_transport;
                const int32_t cap = c.cap * scale;
                // Zero and negative lengths are not scaled, so -5 stays the same malformed word in
                // both sizes.
                const int32_t declared = c.declared > 0 ? c.declared * scale : c.declared;
                const Bytes payload = pattern(c.sent * (size_t)scale, 7);
                const Bytes second = pattern(8, 8);
                Bytes wire = answer(declared, payload);
                for (const Bytes &m : {answer((int32_t)second.size(), second), message('Z', {'I'})})
                    wire.insert(wire.end(), m.begin(), m.end());
                // Writing from another thread keeps a large message from blocking the test before
                // it starts to read. The thread uses wire and peer by reference, hence the join
                // before TearDown.
                std::thread writer([&] { peer_write(peer, wire); });

                // Four bytes more than the capacity passed on, all filled with one value, so that
                // a write past the end of the target shows.
                Bytes dst((size_t)cap + 4, 0xEE);
                SOCK_set_payload_target(sock, dst.data(), cap);
                SOCK_Message m{};
                ASSERT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 1) << sock->errormsg;
                EXPECT_EQ(m.type, 'V');
                const int32_t landed = c.landed > 0 ? c.landed * scale : c.landed;
                EXPECT_EQ(SOCK_payload_landed(sock), landed);
                if (landed >= 0) {
                    // Only the length word stays in the message.
                    ASSERT_EQ(m.length, 4u);
                    EXPECT_EQ((int32_t)SOCK_load_be32(m.body), landed);
                    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + landed), payload);
                    // Covers the unused part of the target as well as the four extra bytes.
                    EXPECT_EQ(Bytes(dst.begin() + landed, dst.end()), Bytes(dst.size() - (size_t)landed, 0xEE));
                } else {
                    // Read whole as usual; the target is untouched.
                    ASSERT_EQ(m.length, 4 + payload.size());
                    EXPECT_EQ((int32_t)SOCK_load_be32(m.body), declared);
                    EXPECT_EQ(Bytes(m.body + 4, m.body + m.length), payload);
                    EXPECT_EQ(dst, Bytes(dst.size(), 0xEE));
                }
                // The next answer lands only while the target is still armed.
                ASSERT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 1) << sock->errormsg;
                // The second payload is 8 bytes and fits even the small target of 16. A landing
                // uses the target up, so this one lands only if the first did not.
                EXPECT_EQ(SOCK_payload_landed(sock), landed >= 0 ? -1 : (int32_t)second.size());
                if (landed >= 0) EXPECT_EQ(Bytes(m.body + 4, m.body + m.length), second);
                else EXPECT_EQ(Bytes(dst.begin(), dst.begin() + (long)second.size()), second);
                SOCK_clear_payload_target(sock);
                ASSERT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 1) << sock->errormsg;
                EXPECT_EQ(m.type, 'Z');
                // Each message sets this afresh: even where the previous result landed with 8
                // bytes, it must be back at -1 here.
                EXPECT_EQ(SOCK_payload_landed(sock), -1);
                writer.join();
                TearDown();
                sock = nullptr;
                peer = -1;
            }
        }
    }
}

// The body has just the form of a function result that would fit, a length word of 3 and three
// bytes. The type 'D' alone keeps it out of the target.
TEST_F(SockWire, TargetOnlyTakesFunctionResults) {
    Connect(SOCK_MIN_BUFFER_SIZE);
    Bytes body(4);
    SOCK_store_be32(body.data(), 3);
    body.insert(body.end(), {'a', 'b', 'c'});
    const Bytes wire = message('D', body);
    peer_write(peer, wire);
    char dst[8] = "-------";
    // A capacity of 7 leaves the terminator of dst outside the target.
    SOCK_set_payload_target(sock, dst, 7);
    SOCK_Message m{};
    ASSERT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 1) << sock->errormsg;
    EXPECT_EQ(m.type, 'D');
    EXPECT_EQ(Bytes(m.body, m.body + m.length), body);
    EXPECT_EQ(SOCK_payload_landed(sock), -1);
    EXPECT_STREQ(dst, "-------");
}

// All three cases must end in the same error, though the stream stops at different stages: after 2
// of the 4 length bytes, after 50 of 100 payload bytes, and after 5000 of 100000.
TEST_F(SockWire, FunctionResultCutShortIsSocketClosed) {
    // The peer closes inside the result's bytes: inside the length word, and
    // inside a payload small enough for the input buffer or not.
    const struct {
        const char *name;
        int32_t declared;
        size_t sent;  // message bytes sent after the header
    } cases[] = {
        {"inside the length word", 100, 2},
        {"small payload", 100, 4 + 50},
        {"large payload", 100000, 4 + 5000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Connect(SOCK_MIN_BUFFER_SIZE);
        Bytes body(4);
        SOCK_store_be32(body.data(), (uint32_t)c.declared);
        const Bytes payload = pattern((size_t)c.declared, 9);
        body.insert(body.end(), payload.begin(), payload.end());
        Bytes wire = message('V', body);
        // The header still announces the full message, so the reader expects more than the peer
        // will send.
        wire.resize(SOCK_MESSAGE_HEADER_SIZE + c.sent);
        peer_write(peer, wire);
        ::close(peer);
        peer = -1;
        std::vector<uint8_t> dst((size_t)c.declared);
        SOCK_set_payload_target(sock, dst.data(), c.declared);
        SOCK_Message m{};
        EXPECT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 0);
        EXPECT_EQ(sock->errornumber, SOCK_ERR_CLOSED);
        // A result counts as landed only when it is complete. After a failure the contents of the
        // target are not to be used, whatever part had arrived.
        EXPECT_EQ(SOCK_payload_landed(sock), -1);
        TearDown();
        sock = nullptr;
    }
}

TEST_F(SockWire, LongClaimAllocatesOnlyAsBytesArrive) {
    // A length word past the presize limit, then the peer closes: the
    // assembly buffer never outgrows the limit on the word alone.
    Connect();
    Bytes wire{'D', 0, 0, 0, 0};
    // The closed-socket error below, and not the range error, shows that this length is accepted
    // as valid. Only the memory for it is held back until the bytes come.
    SOCK_store_be32(wire.data() + 1, SOCK_MESSAGE_PRESIZE_LIMIT + 1000);
    const Bytes some = pattern(30000, 10);
    wire.insert(wire.end(), some.begin(), some.end());
    peer_write(peer, wire);
    ::close(peer);
    peer = -1;
    SOCK_Message m{};
    EXPECT_EQ(SOCK_get_message(sock, SOCK_MAX_MESSAGE_LENGTH, &m), 0);
    EXPECT_EQ(sock->errornumber, SOCK_ERR_CLOSED);
    EXPECT_LE(sock->msg_capacity, SOCK_MESSAGE_PRESIZE_LIMIT);
}
