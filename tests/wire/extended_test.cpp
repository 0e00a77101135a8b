// The extended-protocol messages and the fast-path function call without a
// server: the encoders byte for byte, the answers of an execution, a Close
// and a function call played over a socket pair, and, against the scripted
// peer, 8-byte identifiers, errors after ParseComplete, messages arriving in
// the middle of an answer and a function result longer than asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/connect.h"
#include "connection/describe.h"
#include "connection/extended.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "convert/lobj.h"
#include "interface/oxal_lobbind.h"
#include "statement/execute.h"
#include "statement/fetch.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "peer_run.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

using Bytes = std::string;

// The casts to char drop the higher bits, so a negative or large count gives its low 16 bits:
// be16(-1) and be16(65535) are both FF FF.
Bytes be16(int v) { return Bytes{(char)(v >> 8), (char)v}; }
// The parameter is 64 bits wide so that sizes, type ids and signed lengths pass without a
// narrowing conversion at the call; the low 32 bits are written, high byte first. be32(-1) is FF
// FF FF FF, the length word that stands for NULL.
Bytes be32(int64_t v) { return Bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
// The high half goes first: be64(0x100000002) is 00 00 00 01 followed by 00 00 00 02.
Bytes be64(uint64_t v) { return be32((int64_t)(v >> 32)) + be32((int64_t)(v & 0xFFFFFFFFu)); }
// The terminator is added as a counted string of one byte, because appending the literal "\0"
// would append nothing.
Bytes cstr(const std::string &s) { return s + Bytes(1, '\0'); }

// Takes the place of a connection's output so that encoders run without a socket. Whatever an
// encoder puts is kept in order, and an empty out shows that it put nothing.
class StringSink final : public DBC_MessageSink {
public:
    void put(const void *data, size_t len) override { out.append((const char *)data, len); }
    Bytes out;
};

// The value stays in host order here; putting it in network order is the encoder's work. Int4(7)
// is expected on the wire as be32(4) + be32(7). The empty braces zero the fields that are not set.
LO_ARG Int4(int32_t v) {
    LO_ARG a{};
    a.isint = 1;
    a.len = 4;
    a.u.integer = v;
    return a;
}
// Length 8 goes with the u.int8 member and length 4 with u.integer, so the length and the member
// set must be changed together.
LO_ARG Int8(uint64_t v) {
    LO_ARG a{};
    a.isint = 1;
    a.len = 8;
    a.u.int8 = v;
    return a;
}
// With isint left at 0 the argument is a run of bytes. The pointer is borrowed, so the bytes must
// outlive the encoding. Raw(nullptr, -1) stands for NULL and goes out as the length word alone,
// while a null pointer with a length of 0 or more has no such meaning: length 3 is refused below.
LO_ARG Raw(const char *p, int len) {
    LO_ARG a{};
    a.len = len;
    a.u.ptr = p;
    return a;
}

// ---- encoders ----

TEST(ExtendedEncode, MessagesByteForByte) {
    const int32_t types[] = {23, 1043};
    // Values of a bind package: "42", NULL, and one more than the count sends.
    const Bytes values = be32(2) + "42" + be32(-1) + be32(1) + "x";
    // Format codes are handed to the encoder already in network order, two bytes per parameter,
    // and are expected in the message unchanged: here 0 for the first parameter and 1 for the
    // second.
    const Bytes formats = be16(0) + be16(1);
    // Three rows of two values for a row-set Bind.
    const Bytes rows3 = be32(2) + "42" + be32(-1) + be32(1) + "7" + be32(0) + be32(3) + "abc" + be32(-1);
    const char abc[] = "abc";
    const LO_ARG call3[] = {Int4(7), Raw(abc, 3), Raw(nullptr, -1)};
    const LO_ARG call8[] = {Int8(0x0102030405060708ull)};
    // Two integers and a NULL for the 2.0 form, whose message has no format codes and a 4-byte
    // argument count.
    const LO_ARG call2[] = {Int4(0x12345), Int4(0x40000), Raw(nullptr, -1)};

    struct Case {
        const char *name;
        std::function<DBC_EncodeStatus(DBC_MessageSink &)> encode;
        // The length word counts itself and the body but not the type byte. For the first Parse
        // that is 4 + 13 for the name + 14 for the text + 2 for the type count + 8 for two types =
        // 41.
        Bytes expected;
    } cases[] = {
        {"parse with two types",
         [&](DBC_MessageSink &s) { return DBC_encode_parse(s, "_PLAN0X1A2B0", "select $1, $2", types, 2); },
         "P" + be32(41) + cstr("_PLAN0X1A2B0") + cstr("select $1, $2") + be16(2) + be32(23) + be32(1043)},
        {"parse without types",
         [&](DBC_MessageSink &s) { return DBC_encode_parse(s, "_PLAN0X1", "select 1", nullptr, 0); },
         "P" + be32(24) + cstr("_PLAN0X1") + cstr("select 1") + be16(0)},
        {"bind under 3.1",
         [&](DBC_MessageSink &s) {
             // The package holds three values but the count is 2, so "x" must stay out. The length
             // is 4 + 11 + 9 for the names, 2 + 4 for the formats, 2 for the parameter count, 6 +
             // 4 for "42" and NULL, and 2 for the result formats = 44.
             return DBC_encode_bind(s, "_PORTAL0X1", "_PLAN0X1", 2, formats.data(), values.data(),
                                    (int32_t)values.size(), false, 1);
         },
         "B" + be32(44) + cstr("_PORTAL0X1") + cstr("_PLAN0X1") + be16(2) + be16(0) + be16(1) + be16(2) +
             be32(2) + "42" + be32(-1) + be16(0)},
        {"bind under 3.3 carries the row-set count and every row",
         [&](DBC_MessageSink &s) {
             // The row-set count is a 4-byte word between the format codes and the parameter
             // count. It adds 4 bytes to the fixed part, which makes 38, and the six values of
             // three rows add 30, so the length word is 68.
             return DBC_encode_bind(s, "_PORTAL0X1", "_PLAN0X1", 2, formats.data(), rows3.data(),
                                    (int32_t)rows3.size(), true, 3);
         },
         "B" + be32(38 + (int64_t)rows3.size()) + cstr("_PORTAL0X1") + cstr("_PLAN0X1") + be16(2) + be16(0) + be16(1) +
             be32(3) + be16(2) + rows3 + be16(0)},
        {"bind without parameters",
         [&](DBC_MessageSink &s) { return DBC_encode_bind(s, "", "", 0, nullptr, nullptr, 0, false, 1); },
         "B" + be32(12) + cstr("") + cstr("") + be16(0) + be16(0) + be16(0)},
        {"describe statement",
         [&](DBC_MessageSink &s) { return DBC_encode_describe(s, 'S', "_PLAN0X1"); },
         "D" + be32(14) + "S" + cstr("_PLAN0X1")},
        {"describe portal",
         [&](DBC_MessageSink &s) { return DBC_encode_describe(s, 'P', "_PORTAL0X1"); },
         "D" + be32(16) + "P" + cstr("_PORTAL0X1")},
        {"execute", [&](DBC_MessageSink &s) { return DBC_encode_execute(s, "_PORTAL0X1"); },
         "E" + be32(19) + cstr("_PORTAL0X1") + be32(0)},
        {"close portal", [&](DBC_MessageSink &s) { return DBC_encode_close(s, 'P', "_PORTAL0X1"); },
         "C" + be32(16) + "P" + cstr("_PORTAL0X1")},
        {"close statement", [&](DBC_MessageSink &s) { return DBC_encode_close(s, 'S', "_PLAN0X1"); },
         "C" + be32(14) + "S" + cstr("_PLAN0X1")},
        {"sync", [&](DBC_MessageSink &s) { return DBC_encode_sync(s); }, "S" + be32(4)},
        {"function call, 4-byte id, integer, bytes and NULL",
         [&](DBC_MessageSink &s) { return DBC_encode_function_call(s, CreateOid(4, 955), call3, 3, true); },
         "F" + be32(35) + be32(955) + be16(1) + be16(1) + be16(3) + be32(4) + be32(7) + be32(3) + "abc" +
             be32(-1) + be16(1)},
        {"function call, 8-byte id and argument",
         [&](DBC_MessageSink &s) { return DBC_encode_function_call(s, CreateOid(8, 8763), call8, 1, true); },
         "F" + be32(32) + be64(8763) + be16(1) + be16(1) + be16(1) + be32(8) + be64(0x0102030405060708ull) +
             be16(1)},
        {"function call, protocol 2.0",
         [&](DBC_MessageSink &s) { return DBC_encode_function_call(s, CreateOid(4, 952), call2, 3, false); },
         Bytes("F \0", 3) + be32(952) + be32(3) + be32(4) + be32(0x12345) + be32(4) + be32(0x40000) +
             be32(-1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case keeps the bytes of one message out of the comparison of the
        // next.
        StringSink sink;
        ASSERT_EQ(c.encode(sink), DBC_ENC_OK);
        EXPECT_EQ(sink.out, c.expected);
    }
}

// An encoder has to check its whole input before its first put. A message cut off in the middle
// would make the receiver take the bytes of the next message as the rest of this one.
TEST(ExtendedEncode, RefusalsWriteNothing) {
    // Holds exactly two values, "a" and NULL. It is therefore too short for three parameters, and
    // too short for three rows of two, while being well formed in itself.
    const Bytes two = be32(1) + "a" + be32(-1);
    const Bytes bad_len = be32(-2);
    // The length word announces 100 bytes and 3 follow, so an encoder that trusted it would read
    // 97 bytes past the package.
    const Bytes overrun = be32(100) + "abc";
    // Three codes are enough for the three-parameter case, so the refusal there must come from the
    // missing value and not from the formats.
    const Bytes formats = be16(0) + be16(0) + be16(0);
    // The lambda is called on the spot so that one field of an Int4 can be changed inside an array
    // initializer. Integer arguments are taken with lengths 4 and 8 in the cases above; 2 is
    // refused.
    const LO_ARG short_int[] = {[] {
        LO_ARG a = Int4(1);
        a.len = 2;
        return a;
    }()};
    const LO_ARG no_bytes[] = {Raw(nullptr, 3)};
    // One argument above the limit, each valid in itself, so that the count alone is the reason
    // for the refusal.
    std::vector<LO_ARG> too_many(DBC_MAX_FUNCTION_ARGS + 1, Int4(0));
    const int32_t type = 23;
    struct Case {
        const char *name;
        std::function<DBC_EncodeStatus(DBC_MessageSink &)> encode;
    } cases[] = {
        {"bind with fewer values than parameters",
         [&](DBC_MessageSink &s) {
             return DBC_encode_bind(s, "p", "s", 3, formats.data(), two.data(), (int32_t)two.size(), false, 1);
         }},
        {"bind value length below -1",
         [&](DBC_MessageSink &s) {
             return DBC_encode_bind(s, "p", "s", 1, formats.data(), bad_len.data(), 4, false, 1);
         }},
        {"bind value running past the package",
         [&](DBC_MessageSink &s) {
             return DBC_encode_bind(s, "p", "s", 1, formats.data(), overrun.data(), (int32_t)overrun.size(),
                                    false, 1);
         }},
        {"bind without format codes",
         [&](DBC_MessageSink &s) {
             return DBC_encode_bind(s, "p", "s", 2, nullptr, two.data(), (int32_t)two.size(), false, 1);
         }},
        {"bind under 3.3 with fewer rows than its count",
         [&](DBC_MessageSink &s) {
             // The package is one full row of two values while the count says three, so the
             // encoder must check the values of every row against the package length and not stop
             // after the first row.
             return DBC_encode_bind(s, "p", "s", 2, formats.data(), two.data(), (int32_t)two.size(), true, 3);
         }},
        {"bind with a row-set count of 0",
         [&](DBC_MessageSink &s) { return DBC_encode_bind(s, "p", "s", 0, nullptr, nullptr, 0, true, 0); }},
        {"bind with too many parameters",
         [&](DBC_MessageSink &s) {
             // The formats hold three codes and there are no values at all, so the count has to be
             // refused before either buffer is walked.
             return DBC_encode_bind(s, "p", "s", DBC_MAX_PARAMS + 1, formats.data(), nullptr, 0, false, 1);
         }},
        {"parse without text", [&](DBC_MessageSink &s) { return DBC_encode_parse(s, "n", nullptr, nullptr, 0); }},
        {"parse with types missing",
         [&](DBC_MessageSink &s) { return DBC_encode_parse(s, "n", "select", nullptr, 1); }},
        {"parse with a negative type count",
         [&](DBC_MessageSink &s) { return DBC_encode_parse(s, "n", "select", &type, -1); }},
        {"describe of another kind", [&](DBC_MessageSink &s) { return DBC_encode_describe(s, 'X', "n"); }},
        {"close of another kind", [&](DBC_MessageSink &s) { return DBC_encode_close(s, 'Q', "n"); }},
        {"integer argument of 2 bytes",
         [&](DBC_MessageSink &s) { return DBC_encode_function_call(s, CreateOid(4, 1), short_int, 1, true); }},
        {"byte argument without bytes",
         [&](DBC_MessageSink &s) { return DBC_encode_function_call(s, CreateOid(4, 1), no_bytes, 1, true); }},
        {"too many arguments",
         [&](DBC_MessageSink &s) {
             return DBC_encode_function_call(s, CreateOid(4, 1), too_many.data(), (int32_t)too_many.size(),
                                             true);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StringSink sink;
        // Which refusal comes back is left open; the test holds the encoders to a status other
        // than DBC_ENC_OK and to an untouched sink.
        EXPECT_NE(c.encode(sink), DBC_ENC_OK);
        EXPECT_TRUE(sink.out.empty());
    }
}

// The body is a length word and then exactly that many bytes. be32(3) + "abc" fits; 4 is one byte
// short and 2 leaves one byte over, and both are refused. A length of -1 means NULL and allows no
// bytes after it, -2 has no meaning, and a body of two bytes cannot hold the length word.
TEST(ExtendedEncode, FunctionResultLengthMustMatchTheBody) {
    struct Case {
        Bytes body;
        bool ok;
        int32_t len;
    } cases[] = {
        {be32(3) + "abc", true, 3}, {be32(0), true, 0},          {be32(-1), true, -1},
        {be32(4) + "abc", false, 0}, {be32(2) + "abc", false, 0}, {be32(-1) + "x", false, 0},
        {be32(-2), false, 0},        {Bytes("\0\0", 2), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        // Starts at a value that no case expects, so a success that forgets to set the length does
        // not pass by chance.
        int32_t len = 99;
        const uint8_t *data = nullptr;
        EXPECT_EQ(DBC_parse_function_result((const uint8_t *)c.body.data(), c.body.size(), &len, &data), c.ok);
        if (c.ok) {
            EXPECT_EQ(len, c.len);
        }
    }
}

TEST(ExtendedEncode, ServerObjectNamesAreUpperCased) {
    char plan[DBC_SERVER_NAME_SIZE], portal[DBC_SERVER_NAME_SIZE];
    // The address belongs to no statement, so the name functions must work from the pointer's
    // value alone and not read through it. 0x1a2b0 becomes the hexadecimal text 0X1A2B0 after the
    // prefix.
    const auto *stmt = reinterpret_cast<const StatementClass *>(uintptr_t{0x1a2b0});
    DBC_plan_name(stmt, plan, sizeof plan);
    DBC_portal_name(stmt, portal, sizeof portal);
    EXPECT_STREQ(plan, "_PLAN0X1A2B0");
    EXPECT_STREQ(portal, "_PORTAL0X1A2B0");
    // The longest name there can be with 64-bit pointers: 7 characters of prefix, 2 of "0X" and 16
    // digits make 25, so DBC_SERVER_NAME_SIZE has to be at least 26 with the terminator.
    const auto *widest = reinterpret_cast<const StatementClass *>(~uintptr_t{0});
    DBC_portal_name(widest, portal, sizeof portal);
    EXPECT_STREQ(portal, "_PORTAL0XFFFFFFFFFFFFFFFF");
}

// ---- answers over a socket pair ----

struct Msg {
    // Type and body without the length word, which frame() works out. Tests that need a malformed
    // message give a wrong body here and still get a correct frame around it.
    char type;
    Bytes body;
};
// The length counts its own four bytes and the body but not the type: a ReadyForQuery with its one
// status byte has length 5.
Bytes frame(const Msg &m) { return Bytes(1, m.type) + be32((int64_t)m.body.size() + 4) + m.body; }
Bytes frames(const std::vector<Msg> &ms) {
    Bytes out;
    for (const Msg &m : ms) out += frame(m);
    return out;
}
// After the name a column has, in this order, table id, column number, type id, type size, type
// modifier and format. Only the name and the type id vary here; size and modifier are -1 and the
// format is 0, text.
Msg row_description(const std::vector<std::pair<std::string, int>> &cols) {
    Bytes b = be16((int)cols.size());
    for (const auto &c : cols) b += cstr(c.first) + be32(0) + be16(0) + be32(c.second) + be16(-1) + be32(-1) + be16(0);
    return {'T', b};
}
// Values are written with their length and no terminator. An empty string becomes a value of
// length 0, and there is no way to ask for NULL here.
Msg data_row(const std::vector<std::string> &vals) {
    Bytes b = be16((int)vals.size());
    for (const std::string &v : vals) b += be32((int64_t)v.size()) + v;
    return {'D', b};
}
// The tag needs its terminator, which cstr adds; the test of a tag without one builds the message
// by hand.
Msg complete(const std::string &tag) { return {'C', cstr(tag)}; }
// The status byte is 'I' outside a transaction, 'T' inside one and 'E' in one that has failed. The
// tests choose it to match the transaction state they expect the library to hold afterwards.
Msg ready(char status = 'I') { return {'Z', Bytes(1, status)}; }
Msg empty(char type) { return {type, ""}; }
// Each field is a letter and a terminated string, and one more zero byte ends the list. The
// severity can be chosen because FATAL and PANIC must be handled differently from ERROR.
Msg error(const std::string &code, const std::string &msg, const std::string &sev = "ERROR") {
    return {'E', "S" + cstr(sev) + "C" + cstr(code) + "M" + cstr(msg) + Bytes(1, '\0')};
}
Msg notice(const std::string &msg, const std::string &sev = "NOTICE") {
    return {'N', "S" + cstr(sev) + "C" + cstr("01000") + "M" + cstr(msg) + Bytes(1, '\0')};
}
Msg status(const std::string &name, const std::string &value) { return {'S', cstr(name) + cstr(value)}; }
Msg notification() { return {'A', be32(99) + cstr("chan") + cstr("payload")}; }
// The value's own length word is part of the body, so a 4-byte integer travels as type 'V',
// message length 12, value length 4 and the value.
Msg function_result(const Bytes &value) { return {'V', be32((int64_t)value.size()) + value}; }
// NULL is the length -1 with no bytes after it, which is not the same as a result of length 0.
Msg function_null() { return {'V', be32(-1)}; }

// The library gets one end of a socket pair and the test plays the server on the other. No log-in
// takes place, so what a server would have reported is set by hand. A test queues an answer with
// Reply, calls the library, and compares what Sent returns with the expected bytes.
class ExtendedExchange : public ::testing::Test {
protected:
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    int server = -1;
    std::thread writer;

    void SetUp() override { Open(0x30001); }
    // Apart from SetUp so that a test can call TearDown and Open again for another protocol, or
    // for a new connection after a case that loses the old one.
    void Open(int32_t protocol) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        // The major version is in the high 16 bits and the minor in the low ones: 0x30001 is 3.1,
        // 0x30003 is 3.3 and 0x20000 is 2.0.
        conn->connInfo.protocol = protocol;
        conn->ob_version_major = 8;
        conn->ob_version_minor = 6;
        // Object ids are exchanged in 4 bytes with this setting; the 8-byte form is tested against
        // the scripted peer.
        conn->oid_bits = 32;
        conn->sock = SOCK_Constructor(conn);
        ASSERT_NE(conn->sock, nullptr);
        // The library's end alone becomes non-blocking. The test's end stays blocking, so the
        // writer thread can wait for room when an answer is larger than the socket holds.
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        conn->sock->socket = fds[0];
        // Puts a bound on the wait for an answer, so that a missing message ends in an error and
        // not in a hang.
        conn->sock->sock_wait_response_seconds = 30;
        conn->status = CONN_CONNECTED;
        server = fds[1];
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
    }
    // Tests also call this themselves between cases. The pointers are not cleared, so such a call
    // must be followed by Open before the test ends; otherwise the framework's own call would
    // release the same objects again.
    void TearDown() override {
        // The thread uses the server descriptor, so it has to finish before that is closed;
        // destroying a thread that is still joinable would also end the program.
        if (writer.joinable()) writer.join();
        if (stmt) STMT_Destructor(stmt);
        if (conn) {
            if (conn->sock) {
                // The socket is released on its own and the pointer cleared, so that
                // DBC_Destructor finds a connection without one.
                SOCK_Destructor(conn->sock, conn);
                conn->sock = nullptr;
            }
            DBC_Destructor(conn);
        }
        if (server >= 0) ::close(server);
    }
    // The answer is written by a thread because the library sends and reads on the test's own
    // thread: an answer larger than the socket buffer would block here before anyone read it. The
    // bytes are captured by value because the argument may be gone before they are written.
    void Reply(const Bytes &bytes) {
        // Assigning to a thread object that is still joinable ends the program, so the previous
        // writer is joined first. This also keeps two answers from mixing on the stream.
        if (writer.joinable()) writer.join();
        writer = std::thread([this, bytes] {
            size_t off = 0;
            while (off < bytes.size()) {
                const ssize_t n = ::write(server, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;
                off += (size_t)n;
            }
        });
    }
    // Everything the library has sent so far.
    Bytes Sent() {
        // Once the writer has finished, the test's end has no other user. The call takes the bytes
        // away, so a second call returns only what has been sent since.
        if (writer.joinable()) writer.join();
        Bytes out;
        char buf[4096];
        for (;;) {
            // MSG_DONTWAIT ends the loop as soon as nothing is queued. If the library has closed
            // its end, the bytes it sent before are delivered first and then 0 ends the loop,
            // which is how a last Terminate message is seen.
            const ssize_t n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        return out;
    }
    // The name comes from the statement's address and so can change in content and length from run
    // to run; expected messages have to use its size and not fixed numbers.
    std::string Plan() {
        char b[DBC_SERVER_NAME_SIZE];
        DBC_plan_name(stmt, b, sizeof b);
        return b;
    }
    std::string Portal() {
        char b[DBC_SERVER_NAME_SIZE];
        DBC_portal_name(stmt, b, sizeof b);
        return b;
    }
    // The batch DBC_send_execute writes.
    Bytes ExecuteBatch() {
        // For a name of n characters Describe and Close take 4 + 1 + n + 1 = n + 6, and Execute
        // takes 4 + n + 1 + 4 = n + 9 with its row limit of 0. "_PORTAL0X1" gives 16 and 19. The
        // Bind is not part of this batch; DBC_send_bind writes it.
        const std::string p = Portal();
        return "D" + be32((int64_t)p.size() + 6) + "P" + cstr(p) + "E" + be32((int64_t)p.size() + 9) + cstr(p) +
               be32(0) + "C" + be32((int64_t)p.size() + 6) + "P" + cstr(p) + "S" + be32(4);
    }
    // The answer is queued before the request goes out. Replies begin with BindComplete though no
    // Bind was sent, because the library reads the answer of the whole batch. A flag of 1 makes a
    // server error come back as a null result, 0 as a result that carries the error.
    QResultClass *Execute(const std::vector<Msg> &reply, uint32_t flag = 0) {
        Reply(frames(reply));
        QResultClass *res = DBC_send_execute(conn, stmt, flag);
        // A connection given up ends with its Terminate message.
        const Bytes terminate = "X" + be32(4);
        EXPECT_EQ(Sent(), ExecuteBatch() + (conn->sock ? "" : terminate));
        return res;
    }
    // Looks through all stored errors and not just the latest, since further errors may have been
    // recorded after the one a test asks for.
    bool HasError(int32_t number) {
        for (int i = 0; i < conn->err_count; i++)
            if (conn->__error_number[i] == number) return true;
        return false;
    }
    std::string Value(QResultClass *res, int64_t row, int col) {
        // The rows lie one after another in a single array: with two columns, row 1 and column 1
        // is element 3. A null value pointer is shown as "<null>", which keeps it apart from an
        // empty string.
        const TupleField &f = res->backend_tuples[row * res->num_fields + col];
        return f.value ? std::string((const char *)f.value, (size_t)f.len) : "<null>";
    }
    // A function call that answers with a 4-byte 1 works: the stream is in step.
    void ExpectUsable() {
        // If an earlier exchange had left a message unread or taken one too many, this call would
        // read the wrong bytes and fail. The closing Sent() removes the request, so the next
        // comparison starts with an empty stream.
        Reply(frames({function_result(be32(1)), ready()}));
        int32_t v = 0, len = 0;
        const LO_ARG arg = Int4(0);
        EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 953), &v, 4, &len, 1, &arg, 1), 1);
        EXPECT_EQ(v, 1);
        Sent();
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
};

TEST_F(ExtendedExchange, PortalRowsAndTheirTagMakeOneResult) {
    QResultClass *res = Execute({empty('2'), row_description({{"a", 23}, {"b", 25}}), data_row({"1", "x"}),
                                 data_row({"2", "y"}), complete("SELECT 2"), empty('3'), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 2);
    EXPECT_EQ(Value(res, 1, 1), "y");
    EXPECT_STREQ(res->command, "SELECT 2");
    // The row description, the rows and the command tag must end up in one result; a second one
    // linked behind it would mean the tag had been taken for an answer of its own.
    EXPECT_EQ(res->next, nullptr);
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(ExtendedExchange, DataChangingPortalCountsItsRows) {
    // NoData ('n') is the answer to the Describe of a portal that returns no rows, so the count
    // can come only from the number in the tag.
    QResultClass *res = Execute({empty('2'), empty('n'), complete("UPDATE 3"), empty('3'), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_COMMAND_OK);
    EXPECT_EQ(res->recent_processed_row_count, 3);
    EXPECT_STREQ(res->command, "UPDATE 3");
    QR_Destructor(res, false);
}

TEST_F(ExtendedExchange, AQueryEndsABatchLeftWithoutItsSync) {
    // An exchange stopped after writing its Close: the Query that follows
    // first sends the Sync the batch lacks and reads that answer.
    ASSERT_EQ(DBC_send_close(conn, stmt, 'S', 0), 0);
    EXPECT_EQ(conn->sock->unsynced, 1);
    // The answer has two parts, each ending in ReadyForQuery: the first two messages belong to the
    // Close and its late Sync, the rest to the Query. Were the first part not read off, its
    // CloseComplete would be taken as the start of the Query's answer.
    Reply(frames({empty('3'), ready(), {'T', be16(1) + cstr("n") + be32(0) + be16(0) + be32(23) + be16(4) +
                                                  be32(-1) + be16(0)},
                  {'D', be16(1) + be32(1) + "7"}, {'C', cstr("SELECT 1")}, ready()}));
    QResultClass *res = DBC_send_query(conn, "select 7", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_STREQ((const char *)res->backend_tuples[0].value, "7");
    QR_Destructor(res, false);
    EXPECT_EQ(conn->sock->unsynced, 0);
    // Both ReadyForQuery messages have been counted off; a number left here would make a later
    // exchange wait for an answer that is not coming.
    EXPECT_EQ(conn->sock->replies_due, 0);
    const Bytes sent = Sent();
    EXPECT_EQ(sent.substr(0, 1), "C");
    EXPECT_NE(sent.find("S" + be32(4) + "Q"), std::string::npos) << "Sync, then the Query";
}

TEST_F(ExtendedExchange, ValuesOfAnExecutionThatNeverStartedAreDropped) {
    // Outside autocommit a change opens a transaction first; the server
    // refuses the BEGIN, so no Bind goes out.
    conn->transact_status = 0;
    stmt->hdbc = conn;
    stmt->statement_type = STMT_TYPE_INSERT;
    // The package and its buffers are allocated with the C functions and not freed by the test,
    // because they pass to the statement.
    auto *pkg = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
    stmt->bind_package = pkg;
    pkg->param_format = static_cast<char *>(calloc(2, 1));
    const Bytes value = be32(2) + "42";
    pkg->param_value = static_cast<char *>(malloc(value.size()));
    memcpy(pkg->param_value, value.data(), value.size());
    // Six bytes: the length word 2 and "42". The same number is used as the allocated size, so the
    // check below covers the whole buffer.
    pkg->param_value_len = pkg->param_value_allocated = (int32_t)value.size();
    stmt->ipd->ipdopts.count = 1;
    // This is the whole answer, a refused BEGIN. Had a Bind and an execution been sent, nothing
    // would be there to answer them.
    Reply(frames({error("25P02", "no"), ready()}));
    EXPECT_EQ(STMT_execute(stmt), SQL_ERROR);
    EXPECT_EQ(pkg->param_value_len, 0);
    // The length going to 0 is not enough: the bytes themselves must be overwritten, so that
    // parameter values do not stay in memory and a later execution does not start with old ones.
    EXPECT_EQ(std::string(pkg->param_value, value.size()), std::string(value.size(), '\0'));
    EXPECT_EQ(stmt->bind_paramset_size, 0);
}

TEST_F(ExtendedExchange, ServerErrorDuringExecute) {
    for (uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        // Without this the second round could find the error left by the first and pass without
        // recording one of its own.
        DBC_clear_error(conn);
        QResultClass *res = Execute({empty('2'), error("22012", "division by zero"), ready('E')}, flag);
        EXPECT_TRUE(HasError(DBC_ERR_SERVER_ERROR));
        if (flag == 1) {
            EXPECT_EQ(res, nullptr);
        } else {
            ASSERT_NE(res, nullptr);
            EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
            EXPECT_STREQ(res->sqlstate, "22012");
            EXPECT_STREQ(res->message, "division by zero");
            QR_Destructor(res, false);
        }
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
    ExpectUsable();
}

// A FATAL or PANIC error ends the server's session: the exchange ends with
// the server's error and the connection is given up as at the end of the
// stream, even while the peer keeps the stream open. The peer here holds it
// open until the library closes its end; only if that never comes does it
// close after a minute, and the test fails.
TEST_F(ExtendedExchange, FatalErrorEndsTheExchangeWithoutWaitingForTheClose) {
    for (const char *severity : {"FATAL", "PANIC"}) {
        SCOPED_TRACE(severity);
        TearDown();
        writer = std::thread();
        Open(0x30001);
        conn->sock->sock_wait_response_seconds = 0;  // no time-out of its own
        const Bytes bytes = frames({error("57P01", "terminating connection due to administrator command", severity)});
        bool closedByLibrary = false;
        // The thread works on local variables by reference, so it must be joined before the loop
        // body ends. The join also makes closedByLibrary readable without a race.
        writer = std::thread([&] {
            if (::write(server, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
            for (;;) {
                pollfd p{server, POLLIN, 0};
                // Reads on until the library closes its end, passing over whatever it still sends.
                // After 60 seconds without anything the loop ends and the shutdown below lets the
                // library go, so the test fails and does not hang.
                if (::poll(&p, 1, 60000) <= 0) break;
                char buf[256];
                const ssize_t n = ::read(server, buf, sizeof buf);
                // A read of 0 bytes means the other end was closed, which is the event the test
                // waits for.
                if (n == 0) {
                    closedByLibrary = true;
                    return;
                }
                if (n < 0) break;
            }
            ::shutdown(server, SHUT_RDWR);
        });
        // The answer to a Parse, Describe and Sync.
        char sqlstate[8] = {}, message[256] = {};
        // Nothing is sent beforehand; the function just reads the answer. The FATAL error is not
        // followed by a ReadyForQuery, so a reader that waits for one would stay here for good,
        // with the time-out turned off.
        EXPECT_EQ(DBC_receive_msg_for_parse_and_describe(conn, nullptr, nullptr, sqlstate, message, sizeof message),
                  SQL_ERROR);
        EXPECT_STREQ(sqlstate, "57P01");
        EXPECT_NE(conn->status, CONN_CONNECTED);
        writer.join();
        EXPECT_TRUE(closedByLibrary) << "the library waited for the server to close the stream";
    }
}

TEST_F(ExtendedExchange, EmptyQueryEndsAtReadyForQuery) {
    // EmptyQueryResponse ('I') stands where CommandComplete would be. The reader must not wait for
    // a tag, but still has to read on to ReadyForQuery.
    QResultClass *res = Execute({empty('2'), empty('n'), empty('I'), empty('3'), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_EMPTY_QUERY);
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(ExtendedExchange, TransactionTagsOfAPortal) {
    QResultClass *res = Execute({empty('2'), empty('n'), complete("BEGIN"), empty('3'), ready('T')});
    ASSERT_NE(res, nullptr);
    QR_Destructor(res, false);
    EXPECT_TRUE(CC_is_in_trans(conn));
    // A rollback to a savepoint answered "ROLLBACK" keeps the transaction.
    stmt->statement = strdup("rollback to savepoint a");
    res = Execute({empty('2'), empty('n'), complete("ROLLBACK"), empty('3'), ready('T')});
    ASSERT_NE(res, nullptr);
    QR_Destructor(res, false);
    EXPECT_TRUE(CC_is_in_trans(conn));
    free(stmt->statement);
    stmt->statement = strdup("rollback");
    res = Execute({empty('2'), empty('n'), complete("ROLLBACK"), empty('3'), ready()});
    ASSERT_NE(res, nullptr);
    QR_Destructor(res, false);
    EXPECT_FALSE(CC_is_in_trans(conn));
}

// A failed execute whose large-object binds began the transaction (with
// autocommit turned off for it) rolls it back and turns autocommit on
// again. A server that refuses the ROLLBACK and stays in the transaction
// must not see the work committed by autocommit coming back (a COMMIT
// sent, or left for the next statement): the connection is given up, and
// its end takes the work.
TEST_F(ExtendedExchange, ALargeObjectBindsTransactionRefusingItsRollbackIsNeverCommitted) {
    // "ROLLBACK" has 8 characters and a terminator, so the length word is 4 + 9 = 13.
    const Bytes rollback = "Q" + be32(4 + 9) + cstr("ROLLBACK");
    const Bytes terminate = "X" + be32(4);
    const struct {
        const char *name;
        std::vector<Msg> reply;
        bool givenUp;
    } cases[] = {
        {"RolledBack", {complete("ROLLBACK"), ready('I')}, false},
        {"RollbackRefusedInTransaction", {error("XX000", "rollback refused"), ready('T')}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        Open(0x30001);
        conn->transact_status = CONN_IN_TRANSACTION;  // autocommit off for the binds
        // The state a run of large-object binds leaves behind: it began the transaction itself and
        // switched autocommit off. XAL_EndLobBinds has to undo both, and false tells it that the
        // execution failed.
        LobBindRun run{};
        run.conn = conn;
        run.own = true;
        run.switched = true;
        Reply(frames(c.reply));
        XAL_EndLobBinds(run, false);
        // A COMMIT sent when autocommit returns would show up here as extra bytes. In the refused
        // case the Terminate must follow the ROLLBACK directly.
        EXPECT_EQ(Sent(), rollback + (c.givenUp ? terminate : "")) << "nothing but the ROLLBACK is sent";
        EXPECT_FALSE(CC_is_in_trans(conn));
        EXPECT_TRUE(CC_is_in_autocommit(conn));
        EXPECT_EQ(conn->status, c.givenUp ? CONN_DOWN : CONN_CONNECTED);
        EXPECT_EQ(conn->sock == nullptr, c.givenUp);
    }
}

TEST_F(ExtendedExchange, OutOfProtocolAnswersGiveTheConnectionUp) {
    struct Case {
        const char *name;
        std::vector<Msg> reply;
        // A message type that has no place in the answer is reported as 65000, and a known message
        // whose body is malformed as 8931. No further message follows the bad one, so the library
        // has to give up on it at once and not look for the next.
        int32_t number;
    } cases[] = {
        {"unknown type", {empty('2'), {'X', ""}}, 65000},
        {"bind complete with a body", {{'2', "x"}}, 8931},
        {"tag without terminator", {empty('2'), empty('n'), {'C', "UPDATE 1"}}, 8931},
        {"ready without status", {empty('2'), empty('Z')}, 8931},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends its connection, so the next needs a new one; errors of the earlier case
        // go with the old object.
        TearDown();
        Open(0x30001);
        QResultClass *res = Execute(c.reply);
        EXPECT_EQ(res, nullptr);
        EXPECT_TRUE(HasError(c.number));
        EXPECT_EQ(conn->status, CONN_DOWN);
        EXPECT_EQ(conn->sock, nullptr);
    }
}

TEST_F(ExtendedExchange, CloseWithSync) {
    // A notice, a parameter change and a notification can come at this point of an answer. They
    // must be taken in without being mistaken for the CloseComplete and without leaving an error.
    Reply(frames({notice("closing"), status("TimeZone", "UTC"), empty('3'), notification(), ready()}));
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), 0);
    EXPECT_EQ(Sent(), "C" + be32((int64_t)Plan().size() + 6) + "S" + cstr(Plan()) + "S" + be32(4));
    EXPECT_EQ(conn->err_count, 0);

    // A server error makes the Close fail but keeps the stream in step, because ReadyForQuery is
    // still read. The connection therefore stays up.
    Reply(frames({error("26000", "prepared statement does not exist"), ready()}));
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), -1);
    Sent();
    EXPECT_TRUE(HasError(DBC_ERR_SERVER_ERROR));
    EXPECT_EQ(conn->status, CONN_CONNECTED);

    // Without Sync, and for the portal, nothing is flushed or read.
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 0), 0);
    // For a portal the last argument has no effect: even with 1 the message waits in the output
    // buffer, and the empty Sent() below shows it.
    EXPECT_EQ(DBC_send_close(conn, stmt, 'P', 1), 0);
    EXPECT_EQ(Sent(), "");
    // The Sync pushes out both waiting Closes ahead of itself, in the order they were written. It
    // reads nothing, so the answer with two CloseCompletes is collected by DBC_read_until_ready.
    EXPECT_EQ(DBC_send_sync(conn), 0);
    EXPECT_EQ(Sent(), "C" + be32((int64_t)Plan().size() + 6) + "S" + cstr(Plan()) + "C" +
                          be32((int64_t)Portal().size() + 6) + "P" + cstr(Portal()) + "S" + be32(4));
    Reply(frames({empty('3'), empty('3'), ready()}));
    EXPECT_EQ(DBC_read_until_ready(conn, nullptr), 1);

    DBC_clear_error(conn);
    // The kind is checked before anything is written, so a wrong one leaves the stream untouched
    // and the connection usable for the next step.
    EXPECT_EQ(DBC_send_close(conn, stmt, 'X', 1), -1);
    EXPECT_EQ(LastDiag(conn).message, "Unexpected flag character");
    EXPECT_EQ(Sent(), "");

    // ParseComplete is a valid message type, but not one that answers a Close, so it counts as out
    // of protocol and the connection is lost.
    Reply(frames({{'1', ""}}));
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), -1);
    EXPECT_TRUE(HasError(65000));
    EXPECT_EQ(conn->status, CONN_DOWN);
}

TEST_F(ExtendedExchange, BindSendsTheIpdCountAndClearsTheValues) {
    for (int32_t protocol : {0x30001, 0x30003}) {
        SCOPED_TRACE(protocol);
        TearDown();
        Open(protocol);
        // Three parameter records of a RETURNING INTO statement with one INTO
        // target: two are bound.
        stmt->ipd->ipdopts.count = 3;
        stmt->isdmlwith_retuning_into = 1;
        stmt->returning_into_targets = 1;
        auto *pkg = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
        stmt->bind_package = pkg;
        const Bytes formats = be16(0) + be16(0) + be16(0);
        // Three values are in the package, but with one INTO target 3 - 1 = 2 parameters are
        // bound, so "zz" must not be sent.
        const Bytes values = be32(3) + "abc" + be32(-1) + be32(2) + "zz";
        pkg->param_format = static_cast<char *>(malloc(formats.size()));
        memcpy(pkg->param_format, formats.data(), formats.size());
        pkg->param_value = static_cast<char *>(malloc(values.size()));
        memcpy(pkg->param_value, values.data(), values.size());
        pkg->param_value_len = pkg->param_value_allocated = (int32_t)values.size();
        ASSERT_EQ(DBC_send_bind(conn, stmt, 0), 0);
        EXPECT_EQ(pkg->param_value_len, 0);
        // Seven bytes are the first value with its length word, 4 + 3. They are compared with
        // zeros to show that the Bind wipes what it has sent.
        EXPECT_EQ(Bytes(pkg->param_value, 7), Bytes(7, '\0'));
        // The Bind waits in the output buffer; the Sync is what makes it appear on the stream.
        ASSERT_EQ(DBC_send_sync(conn), 0);
        // The two protocols differ in the 4-byte row-set count, here 1, between the format codes
        // and the parameter count. Under 3.1 that word is absent.
        const Bytes body = cstr(Portal()) + cstr(Plan()) + be16(2) + be16(0) + be16(0) +
                           (protocol == 0x30003 ? be32(1) : "") + be16(2) + be32(3) + "abc" + be32(-1) + be16(0);
        EXPECT_EQ(Sent(), "B" + be32((int64_t)body.size() + 4) + body + "S" + be32(4));
    }
}

TEST_F(ExtendedExchange, DeadConnectionRefusesEveryWriter) {
    // A null socket pointer is the mark of a dead connection. Each writer must test it first,
    // since they would otherwise write through it.
    SOCK_Destructor(conn->sock, conn);
    conn->sock = nullptr;
    // An array and not a literal, because DBC_send_parse changes the name in place.
    char name[] = "_plan0x1";
    EXPECT_EQ(DBC_send_parse(conn, stmt, "select 1", name, nullptr, nullptr, 0), -1);
    EXPECT_EQ(LastDiag(conn).message, "Could not send Parse(connection dead)");
    EXPECT_EQ(DBC_send_bind(conn, stmt, 0), -1);
    EXPECT_EQ(LastDiag(conn).message, "Could not send Bind(connection dead)");
    EXPECT_EQ(DBC_send_describe(conn, 'S', name, nullptr, nullptr), -1);
    EXPECT_EQ(LastDiag(conn).message, "Could not send Describe(connection dead)");
    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), -1);
    EXPECT_EQ(LastDiag(conn).message, "Could not send Close(connection dead)");
    EXPECT_EQ(DBC_send_sync(conn), -1);
    EXPECT_EQ(LastDiag(conn).message, "Could not send Sync(connection dead)");
    EXPECT_EQ(DBC_send_execute(conn, stmt, 0), nullptr);
    int32_t v = 0, len = 0;
    // A function call reports failure as 0, where the message writers return -1 and
    // DBC_send_execute returns null.
    EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 953), &v, 4, &len, 1, nullptr, 0), 0);
    const Diag d = LastDiag(conn);
    EXPECT_EQ(d.number, 8911);
    EXPECT_EQ(d.sqlstate, "08S01");
    EXPECT_EQ(d.message, "Could not send function(connection dead)");
}

TEST_F(ExtendedExchange, ParseUpperCasesThePlanName) {
    char name[] = "_plan0x1a2b0";
    const int32_t types[] = {23, 1043};
    // Allocated on the heap because the statement takes the array over; OidtypesLen must agree
    // with the number of entries.
    stmt->preparedOidTypes = static_cast<int32_t *>(malloc(sizeof types));
    memcpy(stmt->preparedOidTypes, types, sizeof types);
    stmt->OidtypesLen = 2;
    conn->oid_bits = 64;  // type ids still go in 4 bytes
    ASSERT_EQ(DBC_send_parse(conn, stmt, "select $1, $2", name, nullptr, nullptr, 0), 0);
    // The caller's buffer is upper-cased, not a copy, so the Describe that follows asks for the
    // same name the Parse used.
    EXPECT_STREQ(name, "_PLAN0X1A2B0");
    // The Describe brings its own Sync, as the last five bytes of the comparison show, so no
    // separate DBC_send_sync is needed here.
    ASSERT_EQ(DBC_send_describe(conn, 'S', name, nullptr, nullptr), 0);
    EXPECT_EQ(Sent(), "P" + be32(41) + cstr("_PLAN0X1A2B0") + cstr("select $1, $2") + be16(2) + be32(23) +
                          be32(1043) + "D" + be32(18) + "S" + cstr("_PLAN0X1A2B0") + "S" + be32(4));
}

TEST_F(ExtendedExchange, FunctionResults) {
    const LO_ARG arg = Int4(5);
    struct Case {
        const char *name;
        std::vector<Msg> reply;
        int is_int;
        int32_t bufsize;
        int ok;
        // Integers are stored in host order, written here as on a little-endian machine: -7
        // arrives as FF FF FF F9 and is stored as F9 FF FF FF. A 2-byte result fills all 4 bytes
        // without a sign, so 65535 becomes FF FF 00 00 and not -1, while its length is reported as
        // 2.
        Bytes stored;
        int32_t len;
    } cases[] = {
        {"4-byte integer", {function_result(be32(-7)), ready()}, 1, 4, 1, Bytes("\xf9\xff\xff\xff", 4), 4},
        {"2-byte integer", {function_result(be16(65535)), ready()}, 1, 4, 1, Bytes("\xff\xff\0\0", 4), 2},
        {"8-byte integer", {function_result(be64(0x100000002ull)), ready()}, 1, 8, 1,
         Bytes("\x02\0\0\0\x01\0\0\0", 8), 8},
        {"8-byte integer into 4 bytes", {function_result(be64(1)), ready()}, 1, 4, 0, "", 8},
        {"3-byte integer", {function_result("abc"), ready()}, 1, 8, 0, "", 3},
        {"bytes", {function_result("hello"), ready()}, 0, 5, 1, "hello", 5},
        {"bytes longer than the buffer", {function_result("hello!"), ready()}, 0, 5, 0, "", 6},
        {"NULL", {function_null(), ready()}, 1, 4, 0, "", -1},
        {"no result", {ready()}, 1, 4, 0, "", 0},
        {"status, notice and notification around the result",
         {status("TimeZone", "UTC"), notice("n1"), function_result(be32(9)), notification(), notice("n2"), ready()},
         1, 4, 1, Bytes("\x09\0\0\0", 4), 4},
        {"server error", {error("42883", "function 8763 does not exist"), ready()}, 1, 4, 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DBC_clear_error(conn);
        Reply(frames(c.reply));
        // Zeroed and larger than most cases need, so that a failed call that had written part of
        // its result would be noticed.
        char buf[8];
        memset(buf, 0, sizeof buf);
        int32_t len = 0;
        EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 954), buf, c.bufsize, &len, c.is_int, &arg, 1), c.ok);
        // The request is the same in each case: 4 for the length, 4 for the id, 2 + 2 for the
        // formats, 2 for the count, 4 + 4 for the argument and 2 for the result format make 24.
        EXPECT_EQ(Sent(), "F" + be32(24) + be32(954) + be16(1) + be16(1) + be16(1) + be32(4) + be32(5) + be16(1));
        if (c.ok) {
            EXPECT_EQ(Bytes(buf, c.stored.size()), c.stored);
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(conn->err_count, 0);
        } else {
            EXPECT_EQ(Bytes(buf, sizeof buf), Bytes(8, '\0'));
            const Diag d = LastDiag(conn);
            // 65002 says the server refused the call and keeps the server's own code. 65001 covers
            // an answer that cannot be used: wrong size, too long, NULL or no result at all.
            EXPECT_EQ(d.number, strcmp(c.name, "server error") == 0 ? 65002 : 65001) << d.message;
            if (strcmp(c.name, "server error") == 0) {
                EXPECT_EQ(d.sqlstate, "42883");
            }
        }
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
    ExpectUsable();
}

TEST_F(ExtendedExchange, ByteResultsLargerThanTheSocketBuffer) {
    // Results that straddle the input buffer's refills land in the caller's
    // buffer straight from the socket; the checks are the same as for small ones.
    const LO_ARG arg = Int4(5);
    const int32_t kSize = 100000;
    const Bytes value = [&] {
        Bytes b;
        // The bytes run through all 256 values before repeating, because 7 is odd. A piece stored
        // a few places off, or a refill taken twice, therefore shows in the comparison.
        for (int32_t i = 0; i < kSize; i++) b += (char)(i * 7 + 3);
        return b;
    }();
    struct Case {
        const char *name;
        std::vector<Msg> reply;
        int32_t bufsize;
        int ok;
        // The message with a wrong length word and the second result cannot be read past, so the
        // connection is lost. A result longer than the buffer is read off and refused, and the
        // connection goes on.
        bool usable;  // the connection stays in step
    } cases[] = {
        {"exact", {function_result(value), ready()}, kSize, 1, true},
        {"shorter than the buffer", {function_result(value), ready()}, kSize + 5, 1, true},
        {"longer than the buffer", {function_result(value), ready()}, kSize - 1, 0, true},
        {"after a notice", {notice("n1"), function_result(value), ready()}, kSize, 1, true},
        {"length word above the message", {{'V', be32(kSize + 1) + value}, ready()}, kSize + 1, 0, false},
        {"two results", {function_result(value), function_result(value), ready()}, kSize, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        Open(0x30001);
        Reply(frames(c.reply));
        // Filled with a mark and five bytes longer than the value, so that a write past the end,
        // or a partial write by a refused call, can be seen.
        Bytes buf((size_t)kSize + 5, '\xEE');
        int32_t len = 0;
        EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 954), buf.data(), c.bufsize, &len, 0, &arg, 1), c.ok);
        Sent();
        if (c.ok) {
            EXPECT_EQ(len, kSize);
            // Compared inside EXPECT_TRUE so that a failure does not print 100000 bytes twice.
            EXPECT_TRUE(buf.substr(0, (size_t)kSize) == value);
            EXPECT_EQ(buf.substr((size_t)kSize), Bytes(5, '\xEE'));
            EXPECT_EQ(conn->err_count, 0);
        } else if (c.usable) {
            // The refusal must come before the first byte is stored. A buffer one byte too small
            // is left wholly untouched and not filled as far as it goes.
            EXPECT_EQ(buf, Bytes(buf.size(), '\xEE'));
            EXPECT_EQ(LastDiag(conn).number, 65001);
        }
        if (c.usable) ExpectUsable();
        else EXPECT_NE(conn->status, CONN_CONNECTED);
    }
}

TEST_F(ExtendedExchange, FunctionCallUnderProtocol2) {
    TearDown();
    Open(0x20000);
    const LO_ARG arg = Int4(3);
    struct Case {
        const char *name;
        // Plain bytes and not Msg values, because messages of protocol 2.0 have no length word. A
        // result is 'V', 'G', a length, the value and '0'; a call without a result answers "V0".
        // The reader has to find the end of each message from its content.
        Bytes reply;
        int is_int;
        int ok;
        int32_t value;
    } cases[] = {
        {"integer", "VG" + be32(4) + be32(42) + "0" + "Z", 1, 1, 42},
        {"notice first", "N" + cstr("NOTICE:  hi\n") + "VG" + be32(4) + be32(1) + "0Z", 1, 1, 1},
        {"void", "V0Z", 1, 0, 0},
        {"error", "E" + cstr("ERROR:  no such function\n") + "Z", 1, 0, 0},
        {"bytes longer than the buffer are read off", "VG" + be32(6) + "abcdef0Z", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DBC_clear_error(conn);
        Reply(c.reply);
        int32_t v = 0, len = 0;
        EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 958), &v, 4, &len, c.is_int, &arg, 1), c.ok);
        // The 2.0 form puts a one-space string after 'F', uses a 4-byte argument count and has no
        // format codes, neither for the arguments nor for the result.
        EXPECT_EQ(Sent(), Bytes("F \0", 3) + be32(958) + be32(1) + be32(4) + be32(3));
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
    // After 'V' neither 'G' nor '0' follows. Without a length word there is no telling where the
    // next message begins, so the connection has to be given up.
    Reply("VX");
    int32_t v = 0, len = 0;
    EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 958), &v, 4, &len, 1, &arg, 1), 0);
    EXPECT_EQ(conn->status, CONN_DOWN);
}

// The FunctionCall a large-object operation sends, by server version and
// setting: the identifier, and each argument as its length and bytes.
TEST_F(ExtendedExchange, LargeObjectCallsByServerVersion) {
    // The 16 fixed bytes are the length word 4, the id 4, the two argument-format words 2 + 2, the
    // count 2 and the result format 2. The arguments come ready with their own length words.
    auto call = [](uint32_t fn, const Bytes &args, int nargs) {
        return "F" + be32((int64_t)(16 + args.size())) + be32(fn) + be16(1) + be16(1) + be16(nargs) + args + be16(1);
    };
    const Bytes oid0 = be32(4) + be32(0);
    struct Case {
        const char *name;
        int major, minor, patch;
        // With the setting on, 6.1.1 is sent the open mode 0x50000 in place of 0x40000. The case
        // for 6.1.2 with the setting and the one for 7.0.0 without it both keep 0x40000.
        int release_lo_lock;
        std::function<int64_t(ConnectionClass *)> op;
        Bytes sent;      // empty: no call at all
        // An answer is queued only for cases that send something. The typed id on 7.1.1 comes back
        // as given and the temporary object as 0, both without a call, while 7.1.2 does ask the
        // server about the id.
        Bytes result;    // the server's answer
        // Widened to 64 bits so that results of different types share one column. The 2-byte
        // answer of the duration case must stay 65000 and not turn into -536.
        int64_t answer;
    } cases[] = {
        {"clob on 6.1", 6, 1, 0, 0, [](ConnectionClass *c) { return (int64_t)OidValue(lo_creat_clob(c, 0x60000)); },
         call(957, oid0 + be32(1) + "c", 2), be32(77), 77},
        {"clob on 5.x", 5, 9, 9, 0, [](ConnectionClass *c) { return (int64_t)OidValue(lo_creat_clob(c, 0x60000)); },
         call(957, be32(4) + be32(0x60000), 1), be32(78), 78},
        {"open on 6.1.1 releasing locks", 6, 1, 1, 1,
         [](ConnectionClass *c) { return (int64_t)lob_open(c, CreateOid(4, 9), LO_MODE_READ); },
         call(952, be32(4) + be32(9) + be32(4) + be32(0x50000), 2), be32(0), 0},
        {"open on 6.1.2 releasing locks", 6, 1, 2, 1,
         [](ConnectionClass *c) { return (int64_t)lob_open(c, CreateOid(4, 9), LO_MODE_READ); },
         call(952, be32(4) + be32(9) + be32(4) + be32(0x40000), 2), be32(0), 0},
        {"open on 7.x without the setting", 7, 0, 0, 0,
         [](ConnectionClass *c) { return (int64_t)lob_open(c, CreateOid(4, 9), LO_MODE_READ); },
         call(952, be32(4) + be32(9) + be32(4) + be32(0x40000), 2), be32(1), 1},
        {"typed id on 7.1.1", 7, 1, 1, 0, [](ConnectionClass *c) { return (int64_t)OidValue(lo_oid_to_lob(c, 55, 1)); },
         "", "", 55},
        {"typed id on 7.1.2", 7, 1, 2, 0, [](ConnectionClass *c) { return (int64_t)OidValue(lo_oid_to_lob(c, 55, 2)); },
         call(8727, be32(4) + be32(55), 1), be32(56), 56},
        {"typed id of another type", 8, 6, 0, 0,
         [](ConnectionClass *c) { return (int64_t)OidValue(lo_oid_to_lob(c, 55, 3)); }, "", "", 55},
        {"temporary object on 7.1.1", 7, 1, 1, 0,
         [](ConnectionClass *c) { return (int64_t)OidValue(lo_creat_blob_temp(c, 0x60000, 10)); }, "", "", 0},
        {"temporary object on 8.6", 8, 6, 0, 0,
         [](ConnectionClass *c) { return (int64_t)OidValue(lo_creat_blob_temp(c, 0x60000, 10)); },
         call(8731, oid0 + be32(1) + "b" + be32(4) + be32(10), 3), be32(90), 90},
        {"remote read", 8, 6, 0, 0,
         [](ConnectionClass *c) {
             char buf[4];
             return (int64_t)lo_read_clob_dblink(c, 3, buf, 4, true);
         },
         call(8821, be32(4) + be32(3) + be32(4) + be32(4), 2), "abcd", 4},
        {"remote seek", 8, 6, 0, 0, [](ConnectionClass *c) { return (int64_t)lo_lseek_clob_dblink(c, 3, 5, 0, true); },
         call(8828, be32(4) + be32(3) + be32(4) + be32(5) + be32(4) + be32(0), 3), be32(5), 5},
        {"remote length", 8, 6, 0, 0,
         [](ConnectionClass *c) { return (int64_t)lo_length_blob_dblink(c, CreateOid(4, 9), true); },
         call(8827, be32(4) + be32(9), 1), be32(123), 123},
        {"write of nothing", 8, 6, 0, 0, [](ConnectionClass *c) { return (int64_t)lo_write_blob(c, 3, "x", 0); }, "",
         "", 0},
        {"write of an empty text", 8, 6, 0, 0,
         [](ConnectionClass *c) { return (int64_t)lo_write_clob(c, 3, "", LO_NTS); }, "", "", 0},
        {"write up to the NUL", 8, 6, 0, 0,
         [](ConnectionClass *c) { return (int64_t)lo_write_clob(c, 3, "hey", LO_NTS); },
         call(955, be32(4) + be32(3) + be32(3) + "hey", 2), be32(3), 3},
        {"duration", 8, 6, 0, 0, [](ConnectionClass *c) { return (int64_t)lo_begin_duration(c, 1); },
         call(8729, be32(4) + be32(1), 1), be16(65000), 65000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The version is set on the one connection that the cases share, so each case must set
        // every field it depends on.
        conn->ob_version_major = (int16_t)c.major;
        conn->ob_version_minor = (int16_t)c.minor;
        conn->ob_version_patchno = (int16_t)c.patch;
        conn->connInfo.release_lo_lock = (signed char)c.release_lo_lock;
        // An answer nobody reads would stay on the stream and be taken by the next case, so cases
        // that make no call must not queue one.
        if (!c.sent.empty()) Reply(frames({function_result(c.result), ready()}));
        EXPECT_EQ(c.op(conn), c.answer);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
}

// Whole values move in slices: a read asks slice after slice until the
// object ends short of one (what was read is then all of it) and fails
// with any failed call; a write fails when the server counts a slice
// otherwise than sent, more or less.
TEST_F(ExtendedExchange, LargeObjectValuesInSlices) {
    auto call = [](uint32_t fn, const Bytes &args, int nargs) {
        return "F" + be32((int64_t)(16 + args.size())) + be32(fn) + be16(1) + be16(1) + be16(nargs) + args + be16(1);
    };
    // The expected request names descriptor 3 and the number of bytes asked for; that number shows
    // how the library divides the value.
    auto read = [&](int32_t ask) { return call(954, be32(4) + be32(3) + be32(4) + be32(ask), 2); };
    auto write = [&](const Bytes &bytes) {
        return call(955, be32(4) + be32(3) + be32((int64_t)bytes.size()) + bytes, 2);
    };
    const Bytes slice(static_cast<size_t>(LO_SLICE), 'x');
    struct Case {
        const char *name;
        // Chooses the function and the meaning of the other columns: LO_SLICE + 3 bytes to read
        // need two requests, one for a full slice and one for 3.
        bool reading;
        int64_t n;             // bytes asked to read, or written from "abcdef"
        std::vector<Msg> reply;
        Bytes sent;
        int64_t answer;        // reads: the count; writes: 1 when all was written
    } cases[] = {
        {"read of a slice and three bytes", true, LO_SLICE + 3,
         {function_result(slice), ready(), function_result("abc"), ready()}, read(LO_SLICE) + read(3), LO_SLICE + 3},
        {"read of an object ending in the first slice", true, LO_SLICE + 3, {function_result("ab"), ready()},
         read(LO_SLICE), 2},
        {"read whose second slice fails", true, LO_SLICE + 3,
         {function_result(slice), ready(), error("42704", "gone"), ready()}, read(LO_SLICE) + read(3), -1},
        {"read of nothing", true, 0, {}, "", 0},
        {"write counted in full", false, 6, {function_result(be32(6)), ready()}, write("abcdef"), 1},
        {"write counted short", false, 6, {function_result(be32(5)), ready()}, write("abcdef"), 0},
        {"write counted beyond what was sent", false, 6, {function_result(be32(7)), ready()}, write("abcdef"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DBC_clear_error(conn);
        if (!c.reply.empty()) Reply(frames(c.reply));
        int64_t got;
        if (c.reading) {
            // One byte more than asked, so that the read of nothing still has a buffer to point
            // at.
            Bytes buf(static_cast<size_t>(c.n) + 1, '\0');
            got = lo_read_all(conn, 3, false, buf.data(), c.n);
            // Just the complete read reaches this count, and there the second slice must lie
            // directly behind the first.
            if (got == LO_SLICE + 3) {
                EXPECT_TRUE(buf.substr(0, static_cast<size_t>(got)) == slice + "abc");
            }
        } else {
            got = lo_write_all(conn, 3, true, "abcdef", c.n) ? 1 : 0;
        }
        EXPECT_EQ(got, c.answer);
        EXPECT_TRUE(Sent() == c.sent);
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
}

// A read by offset whose close the server refuses fails (the close aborted
// a transaction of the application's) instead of giving the bytes read;
// a transaction begun for the read is rolled back.
TEST_F(ExtendedExchange, ReadByOffsetWhoseCloseFailsFails) {
    // One answer for each call of the read, in the order the library makes them. The calls do not
    // wait for the test, so a change in their order or number in the library needs the same change
    // here.
    const std::vector<Msg> read = {function_result(be32(0)), ready('T'),   // open: descriptor 0
                                   function_result(be32(5)), ready('T'),   // length
                                   function_result(be32(0)), ready('T'),   // seek
                                   function_result("hello"), ready('T')};  // read
    const Msg refused = error("42704", "invalid large-object descriptor: 0");
    struct Case {
        const char *name;
        bool own;  // no transaction open: the read begins one
        std::vector<Msg> before, after;
    } cases[] = {
        {"in the application's transaction", false, {}, {}},
        {"in a transaction of its own", true, {complete("BEGIN"), ready('T')}, {complete("ROLLBACK"), ready('I')}},
    };
    stmt->hdbc = conn;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the in-transaction bit is changed and the autocommit bit kept, because the two
        // together decide whether the read begins a transaction.
        if (c.own)
            conn->transact_status &= static_cast<unsigned char>(~CONN_IN_TRANSACTION);
        else
            conn->transact_status |= CONN_IN_TRANSACTION;
        // The answers are put together in the order of the exchange: BEGIN if the read needs one,
        // the four calls, the refused close with status 'E', and then the ROLLBACK. Without the
        // last part the rollback would wait for an answer.
        std::vector<Msg> reply = c.before;
        reply.insert(reply.end(), read.begin(), read.end());
        reply.push_back(refused);
        reply.push_back(ready('E'));
        reply.insert(reply.end(), c.after.begin(), c.after.end());
        Reply(frames(reply));
        char buf[8] = {};
        EXPECT_EQ(ReadBytes_Blob(stmt, 9, buf, 0, 5), -1) << "the failed close is reported as a success";
        int32_t number = 0;
        char *message = nullptr, *state = nullptr;
        ASSERT_TRUE(STMT_get_error(stmt, &number, &message, &state, 0));
        // rfind with position 0 can match at the start alone, so this tests for a prefix; the
        // server's text may follow it.
        EXPECT_EQ(std::string(message).rfind("Could not close large object.", 0), 0u) << message;
        const Bytes sent = Sent();
        EXPECT_EQ(sent.find("ROLLBACK") != Bytes::npos, c.own) << "the read's own transaction is left open";
        if (c.own) {
            EXPECT_FALSE(CC_is_in_trans(conn));
        }
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
    stmt->hdbc = nullptr;
}

// ---- against the scripted peer ----


// A script of one connection: a log-in as V8R6 with the parameters given,
// then steps, then the client's close. The tests open the session by hand
// (start-up message, answer read off) so that the script does not depend on
// the connect's post-connect queries.
std::string PeerScript(const std::string &steps, const std::string &params = R"("oid_bits": "32")",
                       int oid_bytes = 4) {
    // The steps are followed by a comma, so they must not be empty and must not end in one. The id
    // width appears twice and has to agree: oid_bytes is for the peer, and the oid_bits parameter
    // is what the library is told. The 25 seconds are longer than the 20 the client waits, so the
    // client's time-out comes first.
    return R"({"timeout": 25, "oid_bytes": )" + std::to_string(oid_bytes) +
           R"(, "connections": [[
      {"expect": "startup"},
      {"send": [{"auth": "ok"}, {"parameters": {"server_version": "V8R6", )" +
           params + R"(}}, {"key": [4242, 77]}, {"ready": "I"}]},
      )" + steps + R"(,
      {"wait_close": true}]]})";
}

// Closes the socket before the connection object goes, in the same order as the fixture above. The
// peer's last step waits for this close.
struct PeerConnDeleter {
    void operator()(ConnectionClass *c) const {
        if (!c) return;
        if (c->sock) {
            SOCK_Destructor(c->sock, c);
            c->sock = nullptr;
        }
        DBC_Destructor(c);
    }
};
using PeerConn = std::unique_ptr<ConnectionClass, PeerConnDeleter>;

class ExtendedPeer : public ::testing::Test {
protected:
    void SetUp() override { setenv("OMBRIX_CLIENTENCODING", "UTF8", 1); }
    // A session with the peer: start-up sent, its answer (parameters applied) read.
    PeerConn Connect(Peer &peer) {
        // Port 0 means that the peer did not start, which is reported here and not as a failed
        // connect alone.
        EXPECT_NE(peer.port(), 0);
        PeerConn c(DBC_Constructor());
        if (!c) return c;
        c->connInfo.protocol = 0x30001;
        c->sock = SOCK_Constructor(c.get());
        if (!c->sock || !SOCK_connect_to(c->sock, (uint16_t)peer.port(), "127.0.0.1", 10)) {
            ADD_FAILURE() << "no connection to the peer";
            return c;
        }
        c->sock->sock_wait_response_seconds = 20;
        const std::string startup = DBC_build_startup_v3("d", "u", "", "UTF8");
        // This fills the output buffer; the flush after it sends the message.
        SOCK_put_n_char(c->sock, startup.data(), (int32_t)startup.size());
        SOCK_flush_output(c->sock);
        c->status = CONN_CONNECTED;
        // The start-up's answer ends with ReadyForQuery like a reply.
        c->sock->replies_due = 1;
        // Besides checking the answer, this applies the parameters in it, which is how the server
        // version and the id width reach the connection.
        EXPECT_EQ(DBC_read_until_ready(c.get(), nullptr), 1);
        return c;
    }
};

TEST_F(ExtendedPeer, EightByteIdentifiersInFunctionCalls) {
    // With 64-bit ids each id argument is 8 bytes, the zero id of a creation included, while
    // descriptors and modes stay at 4. The second argument of a creation is a letter, "62" for b
    // and "63" for c.
    Peer peer(PeerScript(R"(
      {"expect": "F", "function": 957, "args": ["0000000000000000", "62"]},
      {"send": [{"function_result": {"hex": "0000000100000002"}}, {"ready": "T"}]},
      {"expect": "F", "function": 952, "args": ["0000000100000002", "00070000"]},
      {"send": [{"function_result": {"hex": "00000000"}}, {"ready": "T"}]},
      {"expect": "F", "function": 8763, "args": ["0000000100000002"]},
      {"send": [{"function_result": {"hex": "0000000b"}}, {"ready": "T"}]},
      {"expect": "F", "function": 957, "args": ["0000000000000000", "63"]},
      {"send": [{"function_result": {"hex": "00000005"}}, {"ready": "T"}]})",
                         R"("oid_bits": "64")", 8));
    PeerConn k = Connect(peer);
    ConnectionClass *conn = k.get();
    ASSERT_NE(conn->sock, nullptr);
    // Makes the open send the mode the script expects, 00070000; the peer checks the argument, so
    // leaving this out would fail the script.
    conn->connInfo.release_lo_lock = 1;
    ASSERT_EQ(conn->oid_bits, 64);
    const Oid id = lo_creat_blob(conn, LO_MODE_READ_WRITE);
    EXPECT_EQ(id.len, 8);
    // Both halves of the id are non-zero, so losing the high word or swapping the two would give
    // another number.
    EXPECT_EQ(OidValue(id), 0x100000002ull);
    EXPECT_EQ(lob_open(conn, id, LO_MODE_READ_WRITE), 0);
    EXPECT_EQ(lo_length_blob(conn, id), 11);
    // A 4-byte object id from a server of 8-byte ids is a failure.
    EXPECT_EQ(OidValue(lo_creat_clob(conn, LO_MODE_READ_WRITE)), 0u);
    EXPECT_EQ(LastDiag(conn).number, 65001);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    // The script ends by waiting for the client to close, so the connection has to go before the
    // peer is asked for its verdict. The raw pointer must not be used after this.
    k.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ExtendedPeer, ErrorAfterParseComplete) {
    Peer peer(PeerScript(R"(
      {"expect": "P", "text": "select $1::int4", "param_types": [23]},
      {"expect": "B"}, {"expect": "D"}, {"expect": "E"}, {"expect": "C"}, {"expect": "S"},
      {"send": [{"parse_complete": true},
                {"error": {"S": "ERROR", "C": "22P02", "M": "invalid input syntax for type integer: \"x\""}},
                {"ready": "I"}]},
      {"expect": "B"}, {"expect": "D"}, {"expect": "E"}, {"expect": "C"}, {"expect": "S"},
      {"send": [{"bind_complete": true}, {"row_description": [{"name": "int4", "type_oid": 23}]},
                {"data_row": ["7"]}, {"complete": "SELECT 1"}, {"close_complete": true}, {"ready": "I"}]})"));
    PeerConn k = Connect(peer);
    ConnectionClass *conn = k.get();
    ASSERT_NE(conn->sock, nullptr);
    StatementClass *stmt = STMT_Constructor();
    ASSERT_NE(stmt, nullptr);
    stmt->preparedOidTypes = static_cast<int32_t *>(malloc(sizeof(int32_t)));
    stmt->preparedOidTypes[0] = 23;
    stmt->OidtypesLen = 1;
    stmt->ipd->ipdopts.count = 1;
    auto *pkg = static_cast<BindPackage *>(calloc(1, sizeof(BindPackage)));
    stmt->bind_package = pkg;
    // One format code of zero, two bytes: the value is sent as text.
    pkg->param_format = static_cast<char *>(calloc(2, 1));
    pkg->param_value = static_cast<char *>(malloc(16));
    pkg->param_value_allocated = 16;
    // Has to be called before each Bind, because a Bind wipes the value and sets its length to 0.
    // The buffer holds 16 bytes and there is no check here; a length word and one character take
    // 5.
    auto set_value = [&](const Bytes &v) {
        memcpy(pkg->param_value, v.data(), v.size());
        pkg->param_value_len = (int32_t)v.size();
    };

    // Parse, Bind and the execution in one batch: the Bind fails after ParseComplete.
    char plan[DBC_SERVER_NAME_SIZE];
    DBC_plan_name(stmt, plan, sizeof plan);
    set_value(be32(1) + "x");
    // Parse and Bind are only buffered, and DBC_send_execute completes the batch and sends it. The
    // one answer therefore covers all the messages, and the error arrives while the library is
    // reading the result of the execution.
    ASSERT_EQ(DBC_send_parse(conn, stmt, "select $1::int4", plan, nullptr, nullptr, 0), 0);
    ASSERT_EQ(DBC_send_bind(conn, stmt, 0), 0);
    QResultClass *res = DBC_send_execute(conn, stmt, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    EXPECT_STREQ(res->sqlstate, "22018");  // the interface's code for 22P02
    QR_Destructor(res, false);
    EXPECT_EQ(conn->status, CONN_CONNECTED);

    // The second batch has no Parse: the first one was answered with ParseComplete, and the error
    // came from the Bind. The script would fail on a repeated Parse.
    set_value(be32(1) + "7");
    ASSERT_EQ(DBC_send_bind(conn, stmt, 0), 0);
    // With the flag at 1 a successful execution still returns its result; only a server error
    // would turn it into null.
    res = DBC_send_execute(conn, stmt, 1);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 1);
    EXPECT_STREQ((const char *)res->backend_tuples[0].value, "7");
    QR_Destructor(res, false);
    STMT_Destructor(stmt);
    k.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ExtendedPeer, NoticesAndParameterChangesInTheMiddleOfAnswers) {
    Peer peer(PeerScript(R"(
      {"expect": "B"}, {"expect": "D"}, {"expect": "E"}, {"expect": "C"}, {"expect": "S"},
      {"send": [{"bind_complete": true}, {"parameter": ["standard_conforming_strings", "off"]},
                {"notice": {"S": "WARNING", "C": "01000", "M": "careful"}}, {"notification": [7, "c", "p"]},
                {"row_description": [{"name": "a", "type_oid": 25}]}, {"data_row": ["v"]},
                {"complete": "SELECT 1"}, {"parameter": ["TimeZone", "UTC"]}, {"notification": [7, "c", "q"]},
                {"close_complete": true}, {"ready": "I"}]},
      {"expect": "C"}, {"expect": "S"},
      {"send": [{"notice": {"S": "NOTICE", "C": "00000", "M": "closing"}},
                {"parameter": ["standard_conforming_strings", "on"]}, {"close_complete": true},
                {"notification": [7, "c", "r"]}, {"ready": "I"}]},
      {"expect": "F", "function": 958},
      {"send": [{"parameter": ["TimeZone", "UTC"]}, {"notice": {"S": "NOTICE", "C": "00000", "M": "n"}},
                {"function_result": {"hex": "0000002a"}}, {"notification": [7, "c", "s"]}, {"ready": "I"}]})"));
    PeerConn k = Connect(peer);
    ConnectionClass *conn = k.get();
    ASSERT_NE(conn->sock, nullptr);
    StatementClass *stmt = STMT_Constructor();
    ASSERT_NE(stmt, nullptr);
    ASSERT_EQ(DBC_send_bind(conn, stmt, 0), 0);
    QResultClass *res = DBC_send_execute(conn, stmt, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 1);
    // The warning came before the row description, when no rows had been read yet, and must still
    // end up in the result of this execution.
    EXPECT_STREQ(res->notice, "careful");
    QR_Destructor(res, false);
    EXPECT_EQ(conn->std_strings_reported, 1);
    EXPECT_EQ(conn->std_strings, 0);

    EXPECT_EQ(DBC_send_close(conn, stmt, 'S', 1), 0);
    // The parameter change that arrived among the answers to the Close is applied and not just
    // skipped, so the value goes from 0 back to 1.
    EXPECT_EQ(conn->std_strings, 1);
    // Hexadecimal 2a is 42. The result lies between a parameter change, a notice and a
    // notification, and must be found among them.
    EXPECT_EQ(lo_tell_blob(conn, 3), 42);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    STMT_Destructor(stmt);
    k.reset();
    EXPECT_PEER_OK(peer);
}

TEST_F(ExtendedPeer, FunctionResultLongerThanAskedFor) {
    Peer peer(PeerScript(R"(
      {"expect": "F", "function": 954, "args": ["00000003", "00000004"]},
      {"send": [{"function_result": "0123456789"}, {"ready": "T"}]},
      {"expect": "F", "function": 953, "args": ["00000003"]},
      {"send": [{"function_result": {"hex": "00000000"}}, {"ready": "T"}]})"));
    PeerConn k = Connect(peer);
    ConnectionClass *conn = k.get();
    ASSERT_NE(conn->sock, nullptr);
    // Filled with dashes so that a partial copy would show. The server sends 10 bytes where 4 were
    // asked for, and the answer must be refused and not cut to fit.
    char buf[6] = "-----";
    EXPECT_EQ(lo_read_blob(conn, 3, buf, 4), -1);
    EXPECT_STREQ(buf, "-----");
    EXPECT_EQ(LastDiag(conn).number, 65001);
    // This works only if all 10 bytes and the ReadyForQuery of the refused answer were read off;
    // otherwise the close would read what was left of them.
    EXPECT_EQ(lob_close(conn, 3), 0);
    k.reset();
    EXPECT_PEER_OK(peer);
}

}  // namespace
