// The simple query exchange against canned server replies over a socket
// pair: rows, notices and errors among rows, result chains, transaction
// tracking from the tags, protocol 2.0, and hostile or lost answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/extended.h"
#include "connection/query.h"
#include "connection/socket.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "turkish_locale.h"

namespace {

using Bytes = std::string;

// Server messages, protocol 3 unless named otherwise.
struct Msg {
    // Sent as it stands in front of the length word; protocol 2.0 tests don't use Msg, because
    // there a message has no length word and its bytes are put together by hand.
    char type;
    // The payload only: frame() adds the type byte and the length. Embedded NUL bytes are normal
    // here, so the body has to be built from sized strings, never from a plain literal holding a
    // zero.
    Bytes body;
};

// High byte first, keeping only the low 16 bits: be16(513) gives 02 01 and be16(-1) gives ff ff.
// The braces pick the list-of-characters constructor, so zero bytes stay in the string.
Bytes be16(int v) { return Bytes{(char)(v >> 8), (char)v}; }
// Takes 64 bits so that sizes can be passed without a narrowing cast at the call; only the low 32
// bits are written. be32(-1) gives ff ff ff ff, the length that marks a NULL value in a row.
Bytes be32(int64_t v) { return Bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
// The NUL is added as a counted one-character string, since appending the literal "\0" would add
// nothing.
Bytes cstr(const std::string &s) { return s + Bytes(1, '\0'); }

// The length word counts itself but not the type byte, hence the 4: ready() becomes 'Z', 00 00 00
// 05, 'I'.
Bytes frame(const Msg &m) { return Bytes(1, m.type) + be32((int64_t)m.body.size() + 4) + m.body; }
// Joins the messages without any separator, so one write can carry several replies and the reader
// has to find each boundary from the lengths.
Bytes frames(const std::vector<Msg> &ms) {
    Bytes out;
    for (const Msg &m : ms) out += frame(m);
    return out;
}

struct Col {
    std::string name;
    int typid;
    // 0 is text and 1 is binary; the protocol 3.2 test also passes 2. The default lets most tests
    // name just the column and its type id.
    int format = 0;
};
// After each name come table id, column number, type id, type size, modifier and format, 18 bytes
// in all. The ids are four bytes wide, so the test with eight-byte ids has to write its
// description by hand.
Msg row_description(const std::vector<Col> &cols) {
    Bytes b = be16((int)cols.size());
    for (const Col &c : cols)
        b += cstr(c.name) + be32(0) + be16(0) + be32(c.typid) + be16(-1) + be32(-1) + be16(c.format);
    return {'T', b};
}
// Values: nullptr-like marker "\x01NULL" stands for a NULL.
const std::string kNull = "\x01NULL";
// A NULL is the length -1 with no bytes after it, an empty string the length 0. So {"2", kNull}
// becomes the count 2, length 1, "2", length -1.
Msg data_row(const std::vector<std::string> &vals) {
    Bytes b = be16((int)vals.size());
    for (const std::string &v : vals) b += v == kNull ? be32(-1) : be32((int64_t)v.size()) + v;
    return {'D', b};
}
Msg complete(const std::string &tag) { return {'C', cstr(tag)}; }
// The status is 'I' for idle, 'T' inside a transaction and 'E' inside a failed one.
Msg ready(char status = 'I') { return {'Z', Bytes(1, status)}; }
// Each field is a letter followed by a NUL-ended text, and one more zero byte ends the list. S is
// the severity, C the SQLSTATE and M the message.
Msg error(const std::string &code, const std::string &msg, const std::string &sev = "ERROR") {
    return {'E', "S" + cstr(sev) + "C" + cstr(code) + "M" + cstr(msg) + Bytes(1, '\0')};
}
// Same layout as error(); only the message type differs, so a notice must not end or fail the
// result it arrives in.
Msg notice(const std::string &code, const std::string &msg, const std::string &sev = "NOTICE") {
    return {'N', "S" + cstr(sev) + "C" + cstr(code) + "M" + cstr(msg) + Bytes(1, '\0')};
}

// A connection whose socket is one end of a socket pair; the test plays the
// server on the other end.
class Exchange : public ::testing::Test {
protected:
    // Null until Open() has made it. ASSERT_* inside Open() returns early, so TearDown() has to
    // cope with any part of the set-up being absent.
    ConnectionClass *conn = nullptr;
    int server = -1;
    // Joined before it is replaced, before the test reads what the library sent, and in
    // TearDown(): destroying or overwriting a thread that is still joinable would terminate the
    // process.
    std::thread writer;

    // The major version is in the high 16 bits and the minor in the low ones, so this is protocol
    // 3.1.
    void SetUp() override { Open(0x30001); }
    void Open(int32_t protocol) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->connInfo.protocol = protocol;
        conn->ob_version_major = 8;
        conn->ob_version_minor = 6;
        conn->sock = SOCK_Constructor(conn);
        ASSERT_NE(conn->sock, nullptr);
        // Only the library's end is made non-blocking. The test's end stays blocking, so its recv
        // calls with MSG_WAITALL wait for the full count, and would wait for good if the library
        // had sent nothing.
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        conn->sock->socket = fds[0];
        // Bounds the wait for an answer that never comes; tests that check for such a wait lower
        // it to 5.
        conn->sock->sock_wait_response_seconds = 30;
        conn->status = CONN_CONNECTED;
        server = fds[1];
    }
    // The writer is joined first because it still uses the server descriptor. The socket may
    // already be gone, as the library drops it when the connection goes down; the pointer is
    // cleared so that DBC_Destructor does not meet a destroyed socket.
    void TearDown() override {
        if (writer.joinable()) writer.join();
        if (conn) {
            if (conn->sock) {
                SOCK_Destructor(conn->sock, conn);
                conn->sock = nullptr;
            }
            DBC_Destructor(conn);
        }
        if (server >= 0) ::close(server);
    }
    // Plays the reply from a thread, so that replies larger than the socket
    // pair's buffer flow while the library reads.
    void Reply(const Bytes &bytes, bool then_close = false) {
        // Waiting for the previous writer keeps the replies in order on the wire.
        if (writer.joinable()) writer.join();
        // The bytes are captured by value, since the caller's string is often a temporary that is
        // gone before the thread has finished writing.
        writer = std::thread([this, bytes, then_close] {
            size_t off = 0;
            while (off < bytes.size()) {
                // A write may take only part of the bytes, so the loop goes on from the offset
                // reached.
                const ssize_t n = ::write(server, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;
                off += (size_t)n;
            }
            // Closes just the sending direction: the library sees the end of the stream after the
            // last byte, while the test can still read what the library sent.
            if (then_close) ::shutdown(server, SHUT_WR);
        });
    }
    // The type of the next message the library sent (its body is dropped).
    char SentType() {
        if (writer.joinable()) writer.join();
        char head[5];
        if (::recv(server, head, 5, MSG_WAITALL) != 5) return 0;
        // The length word counts its own four bytes. The body is read although it isn't wanted, so
        // that the next read starts at a message boundary.
        std::string body(SOCK_load_be32((const uint8_t *)head + 1) - 4, '\0');
        ::recv(server, body.data(), body.size(), MSG_WAITALL);
        return head[0];
    }
    // The Query message the library sent.
    std::string SentQuery() {
        if (writer.joinable()) writer.join();
        char head[5];
        if (::recv(server, head, 5, MSG_WAITALL) != 5) return "<none>";
        // For "select 1" the length is 13: four for itself, eight characters and the NUL. The body
        // read is then nine bytes, and eight are returned.
        const uint32_t len = SOCK_load_be32((const uint8_t *)head + 1);
        std::string body(len - 4, '\0');
        ::recv(server, body.data(), body.size(), MSG_WAITALL);
        EXPECT_EQ(head[0], 'Q');
        EXPECT_EQ(body.back(), '\0');
        body.pop_back();
        return body;
    }
    // The reply is started before the query is sent, because DBC_send_query returns only after
    // reading its answer. The check of the sent text also takes the Query off the wire. The result
    // may be null for a failed answer; otherwise the caller destroys it.
    QResultClass *Run(const char *sql, const std::vector<Msg> &reply, uint32_t flag = 0) {
        Reply(frames(reply));
        QResultClass *res = DBC_send_query(conn, sql, nullptr, flag);
        EXPECT_EQ(SentQuery(), sql);
        return res;
    }
    std::string Value(QResultClass *res, int64_t row, int col) {
        // The tuples are one flat array, row after row: with two columns, row 2 column 1 is index
        // 2 * 2 + 1 = 5. A null pointer means NULL, while an empty string has a pointer and length
        // 0.
        const TupleField &f = res->backend_tuples[row * res->num_fields + col];
        return f.value ? std::string((const char *)f.value, (size_t)f.len) : kNull;
    }
    // The newest record is the last one; 0 stands for no record at all.
    int32_t LastErrorNumber() { return conn->err_count ? conn->__error_number[conn->err_count - 1] : 0; }
    // Looks through all records, since one failure can leave several and the wanted number need
    // not be the newest.
    bool HasError(int32_t number) {
        for (int i = 0; i < conn->err_count; i++)
            if (conn->__error_number[i] == number) return true;
        return false;
    }
    // Shows that the earlier exchange left nothing behind: a leftover reply would be taken for
    // this answer. Whatever the library sent before must already have been read by the test, or
    // Run() would compare an older message with "select 1".
    void ExpectUsable() {
        QResultClass *res = Run("select 1", {row_description({{"one", 23}}), data_row({"1"}),
                                             complete("SELECT 1"), ready()});
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->num_total_rows, 1);
        EXPECT_EQ(Value(res, 0, 0), "1");
        QR_Destructor(res, false);
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
};

TEST_F(Exchange, RowsKeepNullAndEmptyApart) {
    QResultClass *res = Run("select a, b", {
        {'S', cstr("TimeZone") + cstr("UTC")},
        row_description({{"a", 23}, {"b", 25}}),
        data_row({"1", ""}), data_row({"2", kNull}), data_row({kNull, "x\ty"}),
        complete("SELECT 3"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FIELDS_OK);
    EXPECT_EQ(res->num_total_rows, 3);
    EXPECT_EQ(res->num_fields, 2);
    EXPECT_STREQ(res->command, "SELECT 3");
    EXPECT_EQ(Value(res, 0, 1), "");
    // Index 1 is row 0, column b: the empty string must have a pointer, as only NULL is stored
    // without one.
    EXPECT_NE(res->backend_tuples[1].value, nullptr);
    EXPECT_EQ(Value(res, 1, 1), kNull);
    EXPECT_EQ(Value(res, 2, 0), kNull);
    EXPECT_EQ(res->backend_tuples[2 * 2].len, 0);
    EXPECT_EQ(Value(res, 2, 1), "x\ty");
    // Index 5 is "x\ty" in the last row. The wire carries three bytes for it, and the library puts
    // a NUL after them so that the value can be read as a C string.
    EXPECT_EQ(((const char *)res->backend_tuples[5].value)[3], '\0');
    // The longest value seen in column b is "x\ty" with three bytes; the empty string and the NULL
    // do not widen it.
    EXPECT_EQ(res->fields->display_size[1], 3);
    EXPECT_EQ(res->next, nullptr);
    QR_Destructor(res, false);
}

TEST_F(Exchange, NoRowsStillDescribesTheColumns) {
    QResultClass *res = Run("select a where false",
                            {row_description({{"a", 23}}), complete("SELECT 0"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 0);
    EXPECT_EQ(res->fields->num_fields, 1);
    // -1 is the end of the data, and it is this call that moves the status to OBRES_END_TUPLES.
    EXPECT_EQ(QR_next_tuple(res, false), -1);
    EXPECT_EQ(res->status, OBRES_END_TUPLES);
    QR_Destructor(res, false);
}

// Every seventh value is NULL and the others run from 0 to 299 bytes: row 27 holds 27 times 'b',
// row 300 an empty string. That makes some 2.5 MB, far more than a socket buffer usually holds, so
// the reply has to flow while the library reads.
TEST_F(Exchange, ManyRowsGrowTheCacheAndKeepEveryValue) {
    std::vector<Msg> reply{row_description({{"n", 23}, {"t", 25}})};
    const int rows = 20000;
    for (int i = 0; i < rows; i++)
        reply.push_back(data_row({std::to_string(i), i % 7 ? std::string(i % 300, 'a' + i % 26) : kNull}));
    reply.push_back(complete("SELECT 20000"));
    reply.push_back(ready());
    QResultClass *res = Run("select n, t from big", reply);
    ASSERT_NE(res, nullptr);
    // Stops the test on a wrong count, as the loop below indexes the tuples by row without a check
    // of its own.
    ASSERT_EQ(res->num_total_rows, rows);
    for (int i = 0; i < rows; i++) {
        ASSERT_EQ(Value(res, i, 0), std::to_string(i));
        ASSERT_EQ(Value(res, i, 1), i % 7 ? std::string(i % 300, 'a' + i % 26) : kNull) << i;
    }
    QR_Destructor(res, false);
}

TEST_F(Exchange, NoticeAmongRowsKeepsTheRows) {
    QResultClass *res = Run("select f()", {row_description({{"f", 25}}), data_row({"a"}),
                                           notice("01000", "half way", "WARNING"), data_row({"b"}),
                                           complete("SELECT 2"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 2);
    EXPECT_EQ(Value(res, 1, 0), "b");
    // The notice's text and state are kept on the result, but a warning must not turn its status
    // into a failure.
    EXPECT_EQ(res->status, OBRES_FIELDS_OK);
    EXPECT_STREQ(res->notice, "half way");
    EXPECT_STREQ(res->sqlstate, "01000");
    QR_Destructor(res, false);
}

TEST_F(Exchange, ErrorAtRowKReturnsTheFailedResultAndLeavesTheConnectionUsable) {
    QResultClass *res = Run("select 1/(3-n) from t", {
        row_description({{"q", 23}}), data_row({"0"}), data_row({"1"}),
        error("22012", "division by zero"), ready('E')});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    EXPECT_TRUE(res->aborted);
    EXPECT_STREQ(res->message, "division by zero");
    EXPECT_STREQ(res->sqlstate, "22012");
    // The rows read before the error stay counted, though the result as a whole is failed.
    EXPECT_EQ(res->num_total_rows, 2);
    // An error among rows is recorded under this number; an error that comes before any row
    // description is recorded as DBC_ERR_SERVER_ERROR, as the next test shows.
    EXPECT_TRUE(HasError(DBC_ERR_CREATE_RESULT));
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(Exchange, LongErrorMessageIsCutAndTheConnectionStaysUsable) {
    const std::string msg(10000, 'e');
    QResultClass *res = Run("select boom()", {error("P0001", msg), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    // The text is cut at QR_MAX_TEXT bytes, but the message must still be read from the wire in
    // full, or its tail would be taken for the next message.
    EXPECT_EQ(strlen(res->message), (size_t)QR_MAX_TEXT);
    EXPECT_TRUE(HasError(DBC_ERR_SERVER_ERROR));
    QR_Destructor(res, false);
    ExpectUsable();
}

// Each CommandComplete ends one result, and the results hang together through next in the order of
// the statements. The count is the last number of the tag: "INSERT 0 1" gives 1.
TEST_F(Exchange, CommandThenRowsChainTwoResults) {
    QResultClass *res = Run("insert into t values (1); select * from t", {
        complete("INSERT 0 1"), row_description({{"a", 23}}), data_row({"1"}),
        complete("SELECT 1"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_COMMAND_OK);
    EXPECT_EQ(res->recent_processed_row_count, 1);
    ASSERT_NE(res->next, nullptr);
    EXPECT_EQ(res->next->num_total_rows, 1);
    QR_Destructor(res, false);
}

TEST_F(Exchange, ErrorInTheMiddleReturnsOnlyTheFailingResult) {
    QResultClass *res = Run("insert 1; insert 2; bad", {
        complete("INSERT 0 1"), complete("INSERT 0 1"), error("42601", "syntax error"), ready('E')});
    ASSERT_NE(res, nullptr);
    EXPECT_TRUE(res->aborted);
    // The server's 42601 is reported as the ODBC state 42000. The two finished INSERT results are
    // not handed out, neither before nor after the failing one.
    EXPECT_STREQ(res->sqlstate, "42000");
    EXPECT_EQ(res->next, nullptr);
    QR_Destructor(res, false);
    // Internal queries get no result for a failed answer; the record stays.
    DBC_clear_error(conn);
    // The errors were cleared just before, so the record checked below can only come from this
    // query.
    EXPECT_EQ(Run("bad", {error("42601", "syntax error"), ready('E')}, DBC_QUERY_INTERNAL), nullptr);
    EXPECT_TRUE(HasError(DBC_ERR_SERVER_ERROR));
}

TEST_F(Exchange, EmptyAndCommentOnlyQueries) {
    QResultClass *res = Run(" ", {{'I', ""}, ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_EMPTY_QUERY);
    QR_Destructor(res, false);
    res = Run("-- nothing", {{'I', ""}, ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_EMPTY_QUERY);
    QR_Destructor(res, false);
    // Empty text gets no result and, as no reply is queued for it, must return without waiting for
    // one. A blank or a comment, by contrast, does go to the server.
    EXPECT_EQ(DBC_send_query(conn, "", nullptr, 0), nullptr);
}

// ---- transaction tracking ----

struct TagCase {
    const char *name;
    const char *sql;
    std::vector<std::string> tags;
    // Masks of the CONN_ bits: the state set before the query and the state wanted after it.
    unsigned char before, after;
    bool failed_commit;
    int64_t row_count;  // of the first result when no bits change
};

// Short names to keep the table readable; for example A | T is a transaction opened on a
// connection in autocommit mode.
constexpr unsigned char A = CONN_IN_AUTOCOMMIT, T = CONN_IN_TRANSACTION, S = CONN_SAVEPOINT_ESTABLISHED,
                        B = CONN_TRANSACTION_BEGUN_BY_STMT;

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

class Tags : public Exchange, public ::testing::WithParamInterface<TagCase> {};

TEST_P(Tags, TransactionStateFollowsTheAnswer) {
    const TagCase &c = GetParam();
    conn->transact_status = c.before;
    std::vector<Msg> reply;
    for (const std::string &t : c.tags) reply.push_back(complete(t));
    // The closing message says idle in each case, even where the transaction must go on, as in
    // "savepoint" (T | S to T). The state therefore has to come from the tags and the text of the
    // query.
    reply.push_back(ready());
    QResultClass *res = Run(c.sql, reply);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(conn->transact_status, c.after);
    if (c.failed_commit) {
        EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
        EXPECT_STREQ(res->sqlstate, "25S03");
        EXPECT_STREQ(res->message, "transaction is rolled back");
    } else {
        EXPECT_NE(res->status, OBRES_FATAL_ERROR);
        // -1 means that the count isn't checked. A command whose tag has no number must give -2,
        // which keeps it apart from "UPDATE 0" with its real count of 0.
        if (c.row_count != -1) {
            EXPECT_EQ(res->recent_processed_row_count, c.row_count);
        }
    }
    QR_Destructor(res, false);
}

// The tag ROLLBACK alone does not decide the outcome: for "ROLLBACK TO a" the transaction stays,
// for "abort" it ends, and for "COMMIT" it ends as a failed commit with state 25S03. With several
// statements each tag must meet its own statement, so the semicolons inside the quote and the
// comment of "rollback_to_after_insert" must not count as separators.
INSTANTIATE_TEST_SUITE_P(Cases, Tags, ::testing::Values(
    TagCase{"begin", "BEGIN", {"BEGIN"}, A, A | T, false, -1},
    TagCase{"commit", "COMMIT", {"COMMIT"}, A | T | B | S, A, false, -1},
    TagCase{"end_answered_commit", "end", {"COMMIT"}, T, 0, false, -1},
    TagCase{"rollback", "ROLLBACK", {"ROLLBACK"}, A | T | S, A, false, -1},
    TagCase{"abort", "abort", {"ROLLBACK"}, T, 0, false, -1},
    TagCase{"savepoint", "SAVEPOINT a", {"SAVEPOINT"}, T | S, T, false, -1},
    TagCase{"release", "RELEASE a", {"RELEASE"}, T | S, T, false, -1},
    TagCase{"rollback_to_answered_rollback", "ROLLBACK TO SAVEPOINT a", {"ROLLBACK"}, T | S, T, false, -1},
    TagCase{"rollback_work_to", "  rollback work to a", {"ROLLBACK"}, T | S, T, false, -1},
    TagCase{"rollback_to_tag", "ROLLBACK TO a", {"ROLLBACK TO SAVEPOINT"}, T | S, T, false, -1},
    TagCase{"rollback_to_after_insert", "insert into t values (';'); /* ; */ rollback to a",
            {"INSERT 0 1", "ROLLBACK"}, T | S, T, false, 1},
    TagCase{"commit_of_aborted_transaction", "COMMIT", {"ROLLBACK"}, A | T, A, true, -1},
    TagCase{"commit_work_of_aborted", "commit work", {"ROLLBACK"}, T | S, 0, true, -1},
    TagCase{"update_zero", "UPDATE t SET x = 1", {"UPDATE 0"}, A, A, false, 0},
    TagCase{"delete_some", "delete from t", {"DELETE 12"}, A, A, false, 12},
    TagCase{"create_has_no_count", "create table t (a int)", {"CREATE TABLE"}, A, A, false, -2}),
    [](const auto &info) { return std::string(info.param.name); });

// The first statement is answered with rows and not with a bare tag. It must still be counted, or
// ROLLBACK would be matched with "select 1" and the transaction would be taken as ended.
TEST_F(Exchange, RowsBeforeARollbackToSavepointKeepTheTransaction) {
    conn->transact_status = T | S;
    QResultClass *res = Run("select 1; rollback to savepoint a",
                            {row_description({{"one", 23}}), data_row({"1"}), complete("SELECT 1"),
                             complete("ROLLBACK"), ready('T')});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(conn->transact_status, T);
    ASSERT_NE(res->next, nullptr);
    EXPECT_STREQ(res->next->command, "ROLLBACK");
    QR_Destructor(res, false);
}

// After a rollback to a savepoint the connection asks the server, inside a
// savepoint of its own, whether each cursor declared in the transaction is
// still there. A transaction that failed after the rollback refuses that
// savepoint, which tells nothing: on a server that keeps the transaction
// after a failed statement the next exchange asks again, and a cursor the
// rollback dropped forgets its name (no close would be sent for it).
TEST_F(Exchange, CursorCheckRefusedByAFailedTransactionAsksAgain) {
    conn->transact_status = T;
    StatementClass *stmt = STMT_Constructor();
    ASSERT_NE(stmt, nullptr);
    ASSERT_EQ(DBC_add_statement(conn, stmt), 1);
    stmt->result = QR_Constructor();
    ASSERT_NE(stmt->result, nullptr);
    stmt->result->cursor = strdup("c1");
    // The library names its savepoint after the connection's address; the same format is used here
    // so that the sent texts can be compared.
    char probe[64];
    snprintf(probe, sizeof probe, "CC_%p", (const void *)conn);
    const Msg aborted = error("25P02", "current transaction is aborted, commands ignored until end of transaction block");

    // Two exchanges are queued at once: the answer to the query up to the first ReadyForQuery,
    // then the refusal of the savepoint. The library sends the second request by itself within the
    // one call.
    Reply(frames({complete("ROLLBACK"), error("22012", "division by zero"), ready('E'), aborted, ready('E')}));
    QResultClass *res = DBC_send_query(conn, "rollback to savepoint a; select 1/0", nullptr, 0);
    EXPECT_EQ(SentQuery(), "rollback to savepoint a; select 1/0");
    EXPECT_EQ(SentQuery(), std::string("SAVEPOINT ") + probe);
    QR_Destructor(res, false);
    // A refused savepoint is no proof that the cursor is gone, so the name must stay.
    EXPECT_STREQ(stmt->result->cursor, "c1");

    // Here the savepoint succeeds. The queue holds the answers to the query, SAVEPOINT, MOVE,
    // ROLLBACK TO and RELEASE in that order; only the refused MOVE shows that the cursor is gone.
    Reply(frames({row_description({{"one", 23}}), data_row({"1"}), complete("SELECT 1"), ready('T'),
                  complete("SAVEPOINT"), ready('T'), error("34000", "cursor \"c1\" does not exist"), ready('E'),
                  complete("ROLLBACK"), ready('T'), complete("RELEASE"), ready('T')}));
    res = DBC_send_query(conn, "select 1", nullptr, 0);
    EXPECT_EQ(SentQuery(), "select 1");
    QR_Destructor(res, false);
    EXPECT_EQ(stmt->result->cursor, nullptr) << "the dropped cursor kept its name";
    // The requests are read only if the check took place; otherwise the blocking recv would wait
    // for messages that were never sent.
    if (!stmt->result->cursor) {
        EXPECT_EQ(SentQuery(), std::string("SAVEPOINT ") + probe);
        // Moving by 0 rows asks whether the cursor exists without changing its position.
        EXPECT_EQ(SentQuery(), "MOVE 0 IN c1");
        EXPECT_EQ(SentQuery(), std::string("ROLLBACK TO SAVEPOINT ") + probe);
        EXPECT_EQ(SentQuery(), std::string("RELEASE SAVEPOINT ") + probe);
    }
    // The check's own savepoint must leave the tracked state as it was, with no savepoint bit left
    // over.
    EXPECT_EQ(conn->transact_status, T);

    free(stmt->result->cursor);
    stmt->result->cursor = nullptr;
    DBC_remove_statement(conn, stmt);
    STMT_Destructor(stmt);
}

// Each call moves p past one statement and skips empty ones, so "; ;" yields nothing. Comments are
// not read as words, and semicolons in plain, dollar and escape quotes do not split. PREPARED
// makes a commit or rollback an ordinary statement, as it does not end the current transaction.
TEST(StatementKinds, ClassifiesEachStatementOfAText) {
    const char *text = "select ';' ; ; /* rollback */ ROLLBACK WORK TO sp; commit; End transaction;"
                       " rollback prepared 'x'; abort; $q$;$q$; e'\\';'; commit prepared 'y'";
    const DBC_StatementKind expect[] = {DBC_STMT_OTHER,  DBC_STMT_ROLLBACK_TO, DBC_STMT_COMMIT,
                                        DBC_STMT_COMMIT, DBC_STMT_OTHER,       DBC_STMT_ROLLBACK,
                                        DBC_STMT_OTHER,  DBC_STMT_OTHER,       DBC_STMT_OTHER,
                                        DBC_STMT_NONE};
    const char *p = text;
    for (DBC_StatementKind k : expect) EXPECT_EQ(DBC_next_statement_kind(&p), k) << p;
    // A text that starts inside a quote, and one cut inside a comment.
    const std::string quoted = "'a;b'; commit";
    p = quoted.c_str();
    EXPECT_EQ(DBC_next_statement_kind(&p), DBC_STMT_OTHER);
    EXPECT_EQ(DBC_next_statement_kind(&p), DBC_STMT_COMMIT);
    const std::string open_comment = "rollback /* to";
    p = open_comment.c_str();
    // The word "to" lies inside the unclosed comment, so this is a plain rollback. The comment
    // runs to the end of the text, and nothing is left for the next call.
    EXPECT_EQ(DBC_next_statement_kind(&p), DBC_STMT_ROLLBACK);
    EXPECT_EQ(DBC_next_statement_kind(&p), DBC_STMT_NONE);
}

// The statements of a text are read by their words in ASCII, whatever the
// process locale's case tables: under a Turkish locale (where 'i' does not
// fold to 'I') a commit written in lower case that the server answers with
// ROLLBACK is still the failed commit of an aborted transaction.
TEST_F(Exchange, ACommitInLowerCaseIsReadAsOneUnderATurkishLocale) {
    ombrix::test::TurkishLocale turkish;
    ASSERT_TRUE(turkish.ok()) << turkish.why();
    for (const char *sql : {"commit", "commit work", "Commit Transaction"}) {
        SCOPED_TRACE(sql);
        // Set anew in each round, because the round before has cleared the transaction bit.
        conn->transact_status = T;
        QResultClass *res = Run(sql, {complete("ROLLBACK"), ready()});
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
        EXPECT_STREQ(res->sqlstate, "25S03");
        EXPECT_EQ(conn->transact_status, 0);
        QR_Destructor(res, false);
        const char *p = sql;
        EXPECT_EQ(DBC_next_statement_kind(&p), DBC_STMT_COMMIT);
    }
}

// ---- lost, late and hostile answers ----

TEST_F(Exchange, ServerClosingMidAnswerMarksTheConnectionDown) {
    Reply(frames({row_description({{"a", 23}}), data_row({"1"})}), true);
    EXPECT_EQ(DBC_send_query(conn, "select a from t", nullptr, 0), nullptr);
    EXPECT_EQ(conn->sock, nullptr);
    EXPECT_EQ(conn->status, CONN_DOWN);
    EXPECT_TRUE(HasError(DBC_ERR_CREATE_RESULT));
    // A further query fails at once.
    EXPECT_EQ(DBC_send_query(conn, "select 1", nullptr, 0), nullptr);
    // The socket is already gone, so the failure is one of sending and no reply is needed for it.
    EXPECT_EQ(LastErrorNumber(), DBC_ERR_SEND_QUERY);
}

TEST_F(Exchange, ClosedBeforeAnyReply) {
    Reply("", true);
    EXPECT_EQ(DBC_send_query(conn, "select 1", nullptr, 0), nullptr);
    // With no byte of an answer read, the closed socket is itself the newest error; after a
    // started answer, the test above looks for DBC_ERR_CREATE_RESULT instead.
    EXPECT_EQ(LastErrorNumber(), DBC_ERR_SOCKET_CLOSED);
    EXPECT_STREQ(conn->__error_message[conn->err_count - 1], "Socket has been closed.");
    EXPECT_EQ(conn->status, CONN_DOWN);
}

struct HostileCase {
    const char *name;
    // Raw bytes rather than a Msg, since some cases need a length word that frame() would never
    // write.
    Bytes bytes;
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class Hostile : public Exchange, public ::testing::WithParamInterface<HostileCase> {};

// After a malformed message the next boundary can't be relied on, so the well-formed ReadyForQuery
// that follows must not rescue the exchange: the connection is dropped and an error recorded. The
// test keeps its end open, so a reader waiting for bytes that were only claimed would sit until
// its time-out.
TEST_P(Hostile, IsAProtocolErrorNeverAnOverrun) {
    Reply(GetParam().bytes + frame(ready()));
    EXPECT_EQ(DBC_send_query(conn, "select x", nullptr, 0), nullptr);
    EXPECT_EQ(conn->sock, nullptr);
    EXPECT_EQ(conn->status, CONN_DOWN);
    EXPECT_GT(conn->err_count, 0);
}

const Bytes kDesc = frame(row_description({{"a", 25}, {"b", 25}}));

// No CommandComplete comes between the descriptions, so each one opens another result while the
// earlier is unfinished. The caller asks for two more than the limit.
Bytes nested_descriptions(int n) {
    Bytes out;
    for (int i = 0; i < n; i++) out += frame(row_description({{"a", 25}})) + frame(data_row({"x"}));
    return out;
}
// Each case breaks one rule. In the first, the second value claims 1000 bytes with one left in the
// message; a length of -5 is refused because -1 is the only negative one allowed; a message length
// of 2 cannot even count its own four bytes. Rows must also fill their message exactly, and a
// binary int4 must be four bytes wide.
INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::Values(
    HostileCase{"value_longer_than_message", kDesc + frame({'D', be16(2) + be32(3) + "abc" + be32(1000) + "x"})},
    HostileCase{"value_length_below_null", kDesc + frame({'D', be16(2) + be32(-5) + be32(-1)})},
    HostileCase{"row_shorter_than_description", kDesc + frame({'D', be16(2) + be32(1) + "a"})},
    HostileCase{"row_with_extra_bytes", kDesc + frame({'D', be16(2) + be32(-1) + be32(-1) + "zz"})},
    HostileCase{"description_count_beyond_message", frame({'T', be16(30000) + cstr("a")})},
    HostileCase{"description_negative_count", frame({'T', be16(-3)})},
    HostileCase{"message_length_below_four", Bytes("C") + be32(2)},
    HostileCase{"message_length_huge", Bytes("D") + be32(0x7ffffff0) + "abc"},
    HostileCase{"tag_without_nul", frame({'C', "SELECT 1"})},
    HostileCase{"error_without_terminator", frame({'E', "SERROR"})},
    HostileCase{"notice_cut", frame({'N', "Mhalf"})},
    HostileCase{"ready_with_long_body", frame({'Z', "II"})},
    HostileCase{"unknown_message_type", frame({'X', ""})},
    HostileCase{"descriptions_nested_without_tags", nested_descriptions(QR_MAX_NESTED_DESCRIPTIONS + 2)},
    HostileCase{"binary_int4_of_wrong_width",
                frame(row_description({{"i", 23, 1}})) + frame({'D', be16(1) + be32(2) + "ab"})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Exchange, BinaryValuesAreStoredInHostOrder) {
    QResultClass *res = Run("select i", {row_description({{"i", 23, 1}, {"s", 21, 1}, {"t", 25, 1}}),
                                         data_row({be32(-2), be16(513), "raw"}), complete("SELECT 1"), ready()});
    ASSERT_NE(res, nullptr);
    int32_t i4;
    // Copied out rather than read through a cast pointer, so the check makes no demand on the
    // alignment of the stored bytes. They arrived high byte first and must now read as a native
    // -2.
    memcpy(&i4, res->backend_tuples[0].value, 4);
    EXPECT_EQ(i4, -2);
    int16_t i2;
    memcpy(&i2, res->backend_tuples[1].value, 2);
    EXPECT_EQ(i2, 513);
    EXPECT_EQ(Value(res, 0, 2), "raw");
    QR_Destructor(res, false);
}

TEST_F(Exchange, WideIdentifierServerSendsEightByteIds) {
    conn->oid_bits = 64;
    // Table id and type id take eight bytes each, a zero high word followed by 1234 and by 26; the
    // other fields keep their usual width. A reader using four-byte ids would lose its place from
    // the first id on.
    const Bytes desc = be16(1) + cstr("o") + be32(0) + be32(1234) + be16(3) + be32(0) + be32(26) +
                       be16(8) + be32(-1) + be16(1);
    const Bytes value = be32(0x01020304) + be32(0x05060708);
    QResultClass *res = Run("select oid", {{'T', desc}, data_row({value}), complete("SELECT 1"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->fields->adtid[0].len, 8);
    EXPECT_EQ(OidValue(res->fields->adrelid[0]), 1234u);
    EXPECT_EQ(OidValue(res->fields->adtid[0]), 26u);
    uint64_t v;
    ASSERT_EQ(res->backend_tuples[0].len, 8);
    memcpy(&v, res->backend_tuples[0].value, 8);
    // The two words joined, high one first, in the host's own byte order.
    EXPECT_EQ(v, 0x0102030405060708ull);
    QR_Destructor(res, false);
}

// Both columns are announced with format 2, yet the int4 arrives as four binary bytes and the text
// as plain characters: the type id decides how each value is read.
TEST_F(Exchange, ProtocolThreeTwoTakesEachTypesOwnFormat) {
    conn->connInfo.protocol = 0x30002;
    QResultClass *res = Run("select i, t", {row_description({{"i", 23, 2}, {"t", 25, 2}}),
                                            data_row({be32(7), "txt"}), complete("SELECT 1"), ready()});
    ASSERT_NE(res, nullptr);
    int32_t i4;
    memcpy(&i4, res->backend_tuples[0].value, 4);
    EXPECT_EQ(i4, 7);
    EXPECT_EQ(Value(res, 0, 1), "txt");
    QR_Destructor(res, false);
}

// With this flag the trailing ctid and xmin columns are split off, so num_fields is 1 and Value()
// steps through the tuples one column per row. "(3,12)" becomes block 3 and offset 12. The first
// xmin, 4000000000, is above the signed 32-bit range but must still fit a four-byte id.
TEST_F(Exchange, KeysetColumnsGoToTheKeyset) {
    QResultClass *res = Run("select a, ctid, xmin from t",
                            {row_description({{"a", 23}, {"ctid", 27}, {"xmin", 28}}),
                             data_row({"7", "(3,12)", "4000000000"}), data_row({"8", "(0,1)", "5"}),
                             complete("SELECT 2"), ready()},
                            DBC_QUERY_KEYSET);
    ASSERT_NE(res, nullptr);
    EXPECT_TRUE(res->haskeyset);
    EXPECT_EQ(res->num_fields, 1);
    ASSERT_EQ(res->num_total_rows, 2);
    EXPECT_EQ(Value(res, 1, 0), "8");
    EXPECT_EQ(res->keyset[0].blocknum, 3u);
    EXPECT_EQ(res->keyset[0].offset, 12);
    EXPECT_EQ(res->keyset[0].xmin.len, 4);
    EXPECT_EQ(res->keyset[1].offset, 1);
    EXPECT_EQ(OidValue(res->keyset[1].xmin), 5u);
    QR_Destructor(res, false);
}

TEST_F(Exchange, ReadUntilReadySkipsStatusAndNotices) {
    Reply(frames({{'S', cstr("a") + cstr("b")}, notice("01000", "n"), {'A', be32(1) + cstr("ch") + cstr("")},
                  ready()}));
    QResultClass *res = QR_Constructor();
    conn->sock->replies_due = 1;  // as after a query whose reader stopped early
    EXPECT_EQ(DBC_read_until_ready(conn, res), 1);
    // A notice met on the way is kept on the result passed in, while the parameter status and the
    // notification are read and passed over.
    EXPECT_STREQ(res->notice, "n");
    // Counts the replies whose ReadyForQuery has not been read yet; reading that message brings it
    // from 1 back to 0.
    EXPECT_EQ(conn->sock->replies_due, 0);
    QR_Destructor(res, false);
    ExpectUsable();
}

// The second description comes without a CommandComplete for the first result. The first must
// close with the one row it has, and the two later rows must go to the second.
TEST_F(Exchange, DescriptionAmongRowsStartsTheNextResult) {
    QResultClass *res = Run("select a; select b", {
        row_description({{"a", 23}}), data_row({"1"}),
        row_description({{"b", 25}}), data_row({"x"}), data_row({"y"}), complete("SELECT 2"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 1);
    ASSERT_NE(res->next, nullptr);
    EXPECT_EQ(res->next->num_total_rows, 2);
    EXPECT_EQ(Value(res->next, 1, 0), "y");
    QR_Destructor(res, false);
    ExpectUsable();
}

// A result that reads a server cursor block by block.
TEST_F(Exchange, CursorBlocksAreRefilledWithFetch) {
    conn->connInfo.drivers.fetch_max = 3;
    // The second member is a result to fill, null here so that a new one is made; the third is the
    // cursor name the result keeps for its later fetch and close.
    QueryInfo qi{3, nullptr, "c1"};
    Reply(frames({row_description({{"n", 23}}), data_row({"1"}), data_row({"2"}), data_row({"3"}),
                  complete("FETCH 3"), ready()}));
    QResultClass *res = DBC_send_query(conn, "fetch 3 in c1", &qi, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(SentQuery(), "fetch 3 in c1");
    ASSERT_STREQ(res->cursor, "c1");
    EXPECT_EQ(res->num_backend_rows, 3);
    ASSERT_NE(res->tupleField, nullptr);
    EXPECT_STREQ((const char *)res->tupleField[0].value, "1");
    // The first row is already current after the query, so this call moves to the second.
    EXPECT_EQ(QR_next_tuple(res, false), 1);
    EXPECT_STREQ((const char *)res->tupleField[0].value, "2");
    EXPECT_EQ(QR_next_tuple(res, false), 1);
    EXPECT_STREQ((const char *)res->tupleField[0].value, "3");

    // The cache is used up: the next block replaces it. The refill reads its
    // reply to its ReadyForQuery: nothing is left on the wire.
    QR_inc_base(res, 3);
    Reply(frames({row_description({{"n", 23}}), data_row({"4"}), data_row({"5"}), complete("FETCH 2"),
                  ready()}));
    // 100, not 1, tells that the row came from a newly fetched block. The current row is then the
    // first one of that block.
    EXPECT_EQ(QR_next_tuple(res, false), 100);
    EXPECT_EQ(SentQuery(), "fetch 3 in c1");
    EXPECT_STREQ((const char *)res->tupleField[0].value, "4");
    EXPECT_TRUE(res->ready_seen);
    EXPECT_EQ(conn->sock->replies_due, 0);
    EXPECT_EQ(QR_next_tuple(res, false), 1);
    EXPECT_STREQ((const char *)res->tupleField[0].value, "5");
    // A short block ends the data without another fetch.
    EXPECT_EQ(QR_next_tuple(res, false), -1);
    EXPECT_EQ(res->status, OBRES_END_TUPLES);

    // Closing sends "close c1" and drops the name.
    Reply(frames({complete("CLOSE CURSOR"), ready()}));
    // The reply to the close is queued beforehand, as QR_close waits for it.
    EXPECT_TRUE(QR_close(res));
    EXPECT_EQ(SentQuery(), "close c1");
    EXPECT_EQ(res->cursor, nullptr);
    QR_Destructor(res, true);
}

TEST_F(Exchange, CursorFetchSizeIsAMultipleOfTheRowset) {
    const struct {
        int fetch_max;
        uint64_t rowset;
        const char *sent;
    } cases[] = {{100, 30, "fetch 90 in c2"}, {60, 30, "fetch 60 in c2"}, {20, 30, "fetch 30 in c2"}};
    // The largest multiple of the rowset within fetch_max is asked for, but at least one rowset:
    // 100 with rowsets of 30 gives 3 * 30 = 90, 60 gives 60, and 20 is raised to 30.
    for (const auto &c : cases) {
        conn->connInfo.drivers.fetch_max = c.fetch_max;
        QueryInfo qi{c.fetch_max, nullptr, "c2"};
        Reply(frames({row_description({{"n", 23}}), data_row({"1"}), complete("FETCH 1"), ready()}));
        QResultClass *res = DBC_send_query(conn, "fetch 1 in c2", &qi, 0);
        ASSERT_NE(res, nullptr);
        // Takes the first fetch off the wire, so that the later check sees the refill's text.
        SentQuery();
        // Pretend a full block was read and handed out.
        res->cache_size = 1;
        QR_set_rowset_size(res, c.rowset);
        QR_inc_base(res, 1);
        res->fetch_count = 1;
        Reply(frames({row_description({{"n", 23}}), complete("FETCH 0 0"), ready()}));
        // An empty block ends the data: -1, not an error.
        EXPECT_EQ(QR_next_tuple(res, false), -1);
        EXPECT_EQ(SentQuery(), c.sent);
        EXPECT_EQ(conn->sock->replies_due, 0);
        // With the name gone the destructor has no cursor to close; no reply to a close is queued
        // here.
        free(res->cursor);
        res->cursor = nullptr;
        QR_Destructor(res, false);
    }
}

// ---- every reply is read to its ReadyForQuery ----

// A cursor result holding one full block of three rows, all handed out: the
// next row needs a refill.
class Replies : public Exchange {
protected:
    // Marks the three rows as handed out by moving the base and setting fetch_count, without
    // stepping through them. Returns null if the query gave no result. The caller drops the cursor
    // name before destroying the result.
    QResultClass *UsedUpCursorBlock() {
        conn->connInfo.drivers.fetch_max = 3;
        QueryInfo qi{3, nullptr, "c9"};
        Reply(frames({row_description({{"n", 23}}), data_row({"1"}), data_row({"2"}), data_row({"3"}),
                      complete("FETCH 3"), ready()}));
        QResultClass *res = DBC_send_query(conn, "fetch 3 in c9", &qi, 0);
        EXPECT_EQ(SentQuery(), "fetch 3 in c9");
        if (!res) return nullptr;
        QR_inc_base(res, 3);
        res->fetch_count = 3;
        return res;
    }
};

TEST_F(Replies, ReadyForQueryAloneEndsTheReply) {
    // Waiting on would run into the response time-out.
    conn->sock->sock_wait_response_seconds = 5;
    QResultClass *res = Run("select 1", {ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_EMPTY_QUERY);
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(Replies, RefusedRefillReportsTheServerErrorAtOnce) {
    conn->sock->sock_wait_response_seconds = 5;
    QResultClass *res = UsedUpCursorBlock();
    ASSERT_NE(res, nullptr);
    // The cursor was closed by a commit: the FETCH is refused without rows.
    Reply(frames({error("34000", "cursor \"c9\" does not exist"), ready()}));
    // 0 is a failure, as against -1 for the end of the data.
    EXPECT_EQ(QR_next_tuple(res, false), 0);
    EXPECT_EQ(SentQuery(), "fetch 3 in c9");
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    ASSERT_NE(res->message, nullptr);
    EXPECT_STREQ(res->message, "cursor \"c9\" does not exist");
    EXPECT_STREQ(res->sqlstate, "34000");
    // The used-up block must not remain readable after the failed refill.
    EXPECT_EQ(res->num_backend_rows, 0);
    EXPECT_EQ(conn->sock->replies_due, 0);
    free(res->cursor);
    res->cursor = nullptr;
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(Replies, ErrorAmongRefillRowsReadsTheReplyToItsEnd) {
    conn->sock->sock_wait_response_seconds = 5;
    QResultClass *res = UsedUpCursorBlock();
    ASSERT_NE(res, nullptr);
    Reply(frames({row_description({{"n", 23}}), data_row({"4"}), error("22012", "division by zero"),
                  ready()}));
    // Row 4 did arrive, but the block failed as a whole, so the call reports the failure instead
    // of handing that row out.
    EXPECT_EQ(QR_next_tuple(res, false), 0);
    EXPECT_EQ(SentQuery(), "fetch 3 in c9");
    ASSERT_NE(res->message, nullptr);
    EXPECT_STREQ(res->message, "division by zero");
    EXPECT_EQ(conn->sock->replies_due, 0);
    free(res->cursor);
    res->cursor = nullptr;
    QR_Destructor(res, false);

    // The next call reads its own answer, not the refill's leftovers.
    Reply(frames({{'V', be32(4) + be32(42)}, ready()}));
    int32_t value = 0, len = 0;
    // The reply is a function result of length 4; the 1 asks for it as an integer, so the value is
    // checked in host order. Had the refill left its ReadyForQuery unread, this call would meet it
    // first.
    EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 958), &value, sizeof value, &len, 1, nullptr, 0), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(SentType(), 'F');
    ExpectUsable();
}

TEST_F(Replies, ReplyLeftUnreadIsReadBeforeTheNextExchange) {
    conn->sock->sock_wait_response_seconds = 5;
    // Rows handed to a given result are left for their reader: here none
    // comes, and the next exchange must not take them for its answer.
    QResultClass *given = QR_Constructor();
    // A result made by hand does not belong to a connection yet, so it is set here before rows are
    // read into it.
    given->conn = conn;
    QueryInfo qi{10, given, nullptr};
    Reply(frames({row_description({{"n", 23}}), data_row({"7"}), complete("FETCH 1"), ready(),
                  {'V', be32(4) + be32(5)}, ready()}));
    ASSERT_EQ(DBC_send_query(conn, "fetch 1 in c8", &qi, 0), given);
    // The call returned with the reply's end still unread, and the count records that debt.
    EXPECT_EQ(conn->sock->replies_due, 1);
    int32_t value = 0, len = 0;
    EXPECT_EQ(DBC_send_function(conn, CreateOid(4, 958), &value, sizeof value, &len, 1, nullptr, 0), 1);
    // The function call first reads the old reply up to its ReadyForQuery and only then takes the
    // 'V' message, so it gets 5 and not the row's 7.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(conn->sock->replies_due, 0);
    QR_Destructor(given, false);
    // Both requests are still waiting in the socket in the order they were sent, so they can be
    // checked after the exchange.
    EXPECT_EQ(SentQuery(), "fetch 1 in c8");
    EXPECT_EQ(SentType(), 'F');
}

// The data lines are read and dropped up to the ReadyForQuery, and the library then reports its
// own refusal with 0A000 although the server succeeded.
TEST_F(Replies, CopyOutIsReadToItsEndAndRefused) {
    QResultClass *res = Run("copy t to stdout", {
        {'H', Bytes(1, '\0') + be16(1) + be16(0)}, {'d', "1\n"}, {'d', "2\n"}, {'c', ""},
        complete("COPY 2"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    EXPECT_STREQ(res->sqlstate, "0A000");
    ASSERT_NE(res->message, nullptr);
    EXPECT_NE(strstr(res->message, "COPY TO STDOUT"), nullptr);
    QR_Destructor(res, false);
    ExpectUsable();
}

TEST_F(Replies, CopyInIsCancelledWithCopyFail) {
    QResultClass *res = Run("copy t from stdin", {
        {'G', Bytes(1, '\0') + be16(1) + be16(0)},
        error("57014", "COPY from stdin failed: COPY FROM STDIN is not available"), ready()});
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    // The library's own state is kept; the server's 57014 is merely the echo of the CopyFail.
    EXPECT_STREQ(res->sqlstate, "0A000");
    EXPECT_NE(strstr(res->message, "COPY FROM STDIN"), nullptr);
    QR_Destructor(res, false);
    // After the Query the library sent CopyFail.
    char head[5];
    // Until CopyFail arrives a real server would go on waiting for data. Run() has already taken
    // the Query, so this is the next message, and it must be read before ExpectUsable() compares
    // the one after it.
    ASSERT_EQ(::recv(server, head, 5, MSG_WAITALL), 5);
    EXPECT_EQ(head[0], 'f');
    std::string body(SOCK_load_be32((const uint8_t *)head + 1) - 4, '\0');
    ::recv(server, body.data(), body.size(), MSG_WAITALL);
    EXPECT_NE(body.find("COPY FROM STDIN"), std::string::npos);
    ExpectUsable();
}

// ---- protocol 2.0 ----

class Exchange2 : public Exchange {
protected:
    // Protocol 2.0 has no length words, so replies here are built from raw bytes and the framed
    // helpers such as Run() don't apply.
    void SetUp() override { Open(0x20000); }
    // The protocol-2 Query the library sent: 'Q', the text and its NUL.
    std::string SentQuery2() {
        if (writer.joinable()) writer.join();
        std::string out;
        // Read one byte at a time up to the NUL: with no length to go by, a larger read could
        // swallow what the library sent after the query, such as the end mark of a copy.
        char c = 0;
        if (::recv(server, &c, 1, MSG_WAITALL) != 1 || c != 'Q') return "<none>";
        while (::recv(server, &c, 1, MSG_WAITALL) == 1 && c) out += c;
        return out;
    }
};

TEST_F(Exchange2, RowsNullBitmapAndErrorText) {
    // 'T' count, (label, type id, size, modifier); 'D' bitmap then lengths counting themselves.
    Bytes reply = "T" + be16(3) + cstr("a") + be32(23) + be16(4) + be32(-1) + cstr("b") + be32(25) +
                  be16(-1) + be32(-1) + cstr("c") + be32(25) + be16(-1) + be32(-1);
    // The bitmap runs from the high bit down, a set bit meaning a value is present: 0xA0 is 101,
    // so a and c are there and b has no length word at all. Lengths count their own four bytes: 5
    // is one character, 4 an empty string.
    reply += "D" + Bytes(1, (char)0xA0) + be32(5) + "1" + be32(4);      // a=1, b NULL, c=''
    // 0x60 is 011, so a is NULL; 6 gives the two bytes "xy" and 5 the single "z".
    reply += "D" + Bytes(1, (char)0x60) + be32(6) + "xy" + be32(5) + "z"; // a NULL
    reply += "C" + cstr("SELECT") + "Z";
    Reply(reply);
    QResultClass *res = DBC_send_query(conn, "select a, b, c", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 2);
    EXPECT_EQ(Value(res, 0, 0), "1");
    EXPECT_EQ(Value(res, 0, 1), kNull);
    EXPECT_EQ(Value(res, 0, 2), "");
    EXPECT_EQ(Value(res, 1, 0), kNull);
    EXPECT_EQ(Value(res, 1, 1), "xy");
    EXPECT_EQ(Value(res, 1, 2), "z");
    QR_Destructor(res, false);
    // Protocol 2 sends the text without a length word.
    char q[32] = {};
    // One type byte, 14 characters and the NUL make 16.
    ASSERT_EQ(::recv(server, q, 16, MSG_WAITALL), 16);
    EXPECT_EQ(std::string(q, 16), std::string("Qselect a, b, c") + '\0');

    Reply("E" + cstr("ERROR:  42P01: relation \"t\" does not exist\n") + "Z");
    res = DBC_send_query(conn, "select * from t", nullptr, 0);
    ASSERT_NE(res, nullptr);
    // The error is a single line of text in this protocol, so the state has to be taken out of it:
    // 42P01 is reported as the ODBC state 42S02. The message keeps the whole line apart from the
    // closing line feed.
    EXPECT_STREQ(res->sqlstate, "42S02");
    EXPECT_STREQ(res->message, "ERROR:  42P01: relation \"t\" does not exist");
    QR_Destructor(res, false);
}

TEST_F(Exchange2, LargeValuesArriveWhole) {
    const std::string big(3 * 1024 * 1024 + 17, 'q');
    Bytes reply = "T" + be16(1) + cstr("v") + be32(25) + be16(-1) + be32(-1);
    // Again the length counts itself, so four is added to the 3145745 bytes of the value. The
    // short row after it shows that reading stopped exactly at the end.
    reply += "D" + Bytes(1, (char)0x80) + be32((int64_t)big.size() + 4) + big;
    reply += "D" + Bytes(1, (char)0x80) + be32(6) + "ok";
    reply += "C" + cstr("SELECT") + "Z";
    Reply(reply);
    QResultClass *res = DBC_send_query(conn, "select v", nullptr, 0);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_total_rows, 2);
    EXPECT_EQ(Value(res, 0, 0), big);
    EXPECT_EQ(Value(res, 1, 0), "ok");
    QR_Destructor(res, false);
}

TEST_F(Exchange2, ClaimedHugeValueThatNeverArrives) {
    // The server claims 1 GB and closes: memory follows what arrived.
    Reply("T" + be16(1) + cstr("v") + be32(25) + be16(-1) + be32(-1) + "D" + Bytes(1, (char)0x80) +
              be32(0x3ffffff0) + "abc",
          true);
    // Three bytes came where about a gigabyte was announced, so the end of the stream leaves the
    // value incomplete and the whole answer is given up.
    EXPECT_EQ(DBC_send_query(conn, "select v", nullptr, 0), nullptr);
    EXPECT_EQ(conn->status, CONN_DOWN);
}

TEST_F(Exchange2, CopyIsEndedAndRefused) {
    // Out: the data lines up to "\." are dropped.
    Reply("H" + Bytes("1\n\\.x\n\\.\n") + "C" + cstr("COPY") + "Z");
    // The line "\.x" starts like the end mark but is data: only a line of exactly "\." ends the
    // copy.
    QResultClass *res = DBC_send_query(conn, "copy t to stdout", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    EXPECT_STREQ(res->sqlstate, "0A000");
    QR_Destructor(res, false);
    // Takes the query off the wire, so that the later raw read begins at the end mark.
    SentQuery2();
    // In: ended at once with "\.".
    Reply("G" + Bytes("C") + cstr("COPY") + "Z");
    res = DBC_send_query(conn, "copy t from stdin", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, OBRES_FATAL_ERROR);
    QR_Destructor(res, false);
    SentQuery2();
    char end[3];
    // The end mark travels as plain bytes without a type or length, right behind the second
    // query's NUL.
    ASSERT_EQ(::recv(server, end, 3, MSG_WAITALL), 3);
    EXPECT_EQ(std::string(end, 3), "\\.\n");
    // A normal query afterwards shows that both copies were read to their end.
    Reply("T" + be16(1) + cstr("one") + be32(23) + be16(4) + be32(-1) + "D" + Bytes(1, '\x80') + be32(5) +
          "1" + "C" + cstr("SELECT") + "Z");
    res = DBC_send_query(conn, "select 1", nullptr, 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->num_total_rows, 1);
    QR_Destructor(res, false);
}

TEST_F(Exchange2, OverlongLabelIsAProtocolError) {
    Reply("T" + be16(1) + cstr(std::string(400, 'l')) + be32(23) + be16(4) + be32(-1) + "Z");
    // Without a message length the reader cannot skip the rest of a label it refuses, so the
    // connection is given up.
    EXPECT_EQ(DBC_send_query(conn, "select 1", nullptr, 0), nullptr);
    EXPECT_EQ(conn->status, CONN_DOWN);
}

}  // namespace
