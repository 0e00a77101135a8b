// Data at execution without a server: how pieces are measured, converted
// for large objects and collected in memory (always followed by two zero
// bytes), which parameter MY_ParamData names next, and the errors of calls
// out of sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection/connection.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/bind.h"
#include "statement/dataexec.h"
#include "statement/descriptor.h"
#include "statement/prepare.h"
#include "statement/statement.h"

namespace {

// ---------------------------------------------------------------------------
// Piece lengths

struct LengthCase {
    const char *name;
    int16_t ctype;
    // Points to the arrays below, which have static storage; the table keeps just the address, so
    // the data must outlive it.
    const void *value;
    SQLLEN cbValue;
    SQLLEN expected;
};

// Without this GoogleTest would print the struct as raw bytes, pointers included.
void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.name; }

const char kText[] = "hello";
// "hi" in UCS-2 after one byte, so that the units lie at an odd address.
const unsigned char kOddWide[] = {0xEE, 'h', 0, 'i', 0, 0, 0};
// Eight bytes used as the value for the fixed-size types. Their expected lengths come from the
// type alone, so the content does not matter.
const int64_t kBig = 0;

// SQL_NTS is measured for text alone, and in bytes: two wide characters give 4. Binary data has no
// terminator, so SQL_NTS comes back unchanged, as do SQL_NULL_DATA and -4; it is then up to the
// caller to refuse or store them. A fixed-size type ignores the given length, so 100 or SQL_NTS
// for a C integer both give 4. An unknown type gives 0.
const LengthCase kLengthCases[] = {
    {"char_nts", SQL_C_CHAR, kText, SQL_NTS, 5},
    {"char_given", SQL_C_CHAR, kText, 3, 3},
    {"wide_nts_unaligned", SQL_C_WCHAR, kOddWide + 1, SQL_NTS, 4},
    {"binary_given", SQL_C_BINARY, kText, 2, 2},
    {"binary_nts_stays", SQL_C_BINARY, kText, SQL_NTS, SQL_NTS},
    {"null_stays", SQL_C_CHAR, kText, SQL_NULL_DATA, SQL_NULL_DATA},
    {"other_negative_stays", SQL_C_BINARY, kText, -4, -4},
    {"int_fixed", SQL_C_SLONG, &kBig, 100, 4},
    {"int_nts_fixed", SQL_C_SLONG, &kBig, SQL_NTS, 4},
    {"bigint_fixed", SQL_C_SBIGINT, &kBig, 0, 8},
    {"numeric_fixed", SQL_C_NUMERIC, &kBig, 1, (SQLLEN)sizeof(SQL_NUMERIC_STRUCT)},
    {"interval_fixed", SQL_C_INTERVAL_DAY_TO_SECOND, &kBig, 1, (SQLLEN)sizeof(SQL_INTERVAL_STRUCT)},
    {"timestamp_fixed", SQL_C_TYPE_TIMESTAMP, &kBig, 3, 16},
    {"unknown_type", 555, &kBig, 7, 0},
};

class PieceLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PieceLength, FollowsTheType) {
    const LengthCase &c = GetParam();
    EXPECT_EQ(PD_piece_length(c.ctype, c.value, c.cbValue), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PieceLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Large-object pieces

struct LobCase {
    const char *name;
    PD_LobKind kind;
    int16_t ctype;
    // A std::string built with an explicit length where needed, since a piece may contain zero
    // bytes that would end an ordinary C string.
    std::string input;       // raw bytes of the piece
    PD_PieceStatus status;
    std::string written;     // bytes written when status is OK
};

void PrintTo(const LobCase &c, std::ostream *os) { *os << c.name; }

// Lays out each UTF-16 unit as two bytes in the machine's own order and adds no terminator, so two
// characters give 4 bytes. Callers that need a zero unit append it themselves.
std::string Wide(const char16_t *s) {
    std::string out;
    for (; *s; s++) {
        const uint16_t u = (uint16_t)*s;
        out.append(reinterpret_cast<const char *>(&u), 2);
    }
    return out;
}

// Text sent to a BLOB is read as hex digits, two per byte: 0A0B becomes 2 bytes, while three
// digits or zz are refused. Wide text is first checked for whole units, so 3 bytes give
// PD_PIECE_ODD_WIDE and not a hex error. Wide text for a CLOB is converted to GBK: U+4E2D becomes
// D6 D0, and U+0F00 has no GBK form. Binary input, narrow CLOB text and values that are not large
// objects pass unchanged, even if they look like hex.
const LobCase kLobCases[] = {
    {"blob_hex_text", PD_BLOB, SQL_C_CHAR, "0A0B", PD_PIECE_OK, std::string("\x0a\x0b", 2)},
    {"blob_hex_lower", PD_BLOB, SQL_C_CHAR, "ff00", PD_PIECE_OK, std::string("\xff\x00", 2)},
    {"blob_odd_hex", PD_BLOB, SQL_C_CHAR, "0A0", PD_PIECE_BAD_HEX, ""},
    {"blob_not_hex", PD_BLOB, SQL_C_CHAR, "zz", PD_PIECE_BAD_HEX, ""},
    {"blob_wide_hex", PD_BLOB, SQL_C_WCHAR, Wide(u"0A0B"), PD_PIECE_OK, std::string("\x0a\x0b", 2)},
    {"blob_wide_odd_bytes", PD_BLOB, SQL_C_WCHAR, std::string("0\0A", 3), PD_PIECE_ODD_WIDE, ""},
    {"blob_binary_as_is", PD_BLOB, SQL_C_BINARY, std::string("\x00\x01\x02", 3), PD_PIECE_OK,
     std::string("\x00\x01\x02", 3)},
    {"clob_char_as_is", PD_CLOB, SQL_C_CHAR, "abc", PD_PIECE_OK, "abc"},
    {"clob_wide_to_gbk", PD_CLOB, SQL_C_WCHAR, Wide(u"ab\u4e2d"), PD_PIECE_OK, "ab\xd6\xd0"},
    {"clob_wide_not_gbk", PD_CLOB, SQL_C_WCHAR, Wide(u"\u0f00"), PD_PIECE_BAD_WIDE, ""},
    {"not_lob_as_is", PD_NOT_LOB, SQL_C_CHAR, "0A", PD_PIECE_OK, "0A"},
};

class LobPiece : public ::testing::TestWithParam<LobCase> {};

TEST_P(LobPiece, BecomesTheBytesWritten) {
    const LobCase &c = GetParam();
    // One byte in front puts the piece at an odd address.
    std::string block = "#" + c.input;
    // Three outputs work together: out and outlen describe the bytes to write, and owned takes a
    // block the caller has to free, or stays null.
    const char *out = nullptr;
    SQLLEN outlen = -1;
    char *owned = nullptr;
    const PD_PieceStatus st =
        PD_lob_piece(c.kind, c.ctype, block.data() + 1, (SQLLEN)c.input.size(), &out, &outlen, &owned);
    EXPECT_EQ(st, c.status);
    if (st == PD_PIECE_OK) {
        // Compared by length, not as a C string, because the converted bytes may include a zero,
        // as in ff00.
        EXPECT_EQ(std::string(out, (size_t)outlen), c.written);
    }
    // Comes after the comparison because out may point into this block. When nothing was allocated
    // the pointer is null and free does nothing.
    free(owned);
}

INSTANTIATE_TEST_SUITE_P(Cases, LobPiece, ::testing::ValuesIn(kLobCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Statements in a data-at-execution sequence (no server: the pieces are
// collected in memory).

RETCODE g_queued_retcode = -100;
// Stores the result it is called with. Tests first set the variable to -100, which is no ODBC
// return code, so an unchanged -100 proves the action did not run. The data pointer is left alone
// here.
RETCODE Queued(RETCODE retcode, void *) {
    g_queued_retcode = retcode;
    return retcode;
}

class DataExecFixture : public ::testing::Test {
protected:
    // The connection must exist before NewStmt, which copies its pointer into the statement.
    void SetUp() override {
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ob_version_major = 6;
        conn->ob_version_minor = 1;
        obtype_choose_catalogue(conn);
        stmt = NewStmt();
        ASSERT_NE(stmt, nullptr);
    }
    // Destroys each statement made by NewStmt, delegates included, and the connection last because
    // the statements point to it. The status is reset first, since NeedData leaves it at
    // STMT_FINISHED.
    void TearDown() override {
        for (StatementClass *s : stmts) {
            s->status = STMT_ALLOCATED;
            STMT_Destructor(s);
        }
        DBC_Destructor(conn);
    }
    // Registers the statement for TearDown, so a test must not destroy it itself. A failed
    // construction is returned as null and not registered; callers assert on it.
    StatementClass *NewStmt() {
        StatementClass *s = STMT_Constructor();
        if (s) {
            s->hdbc = conn;
            stmts.push_back(s);
        }
        return s;
    }
    // Parameter ipar supplied at execution (length word -2) or bound to a value.
    void Bind(StatementClass *s, int ipar, int16_t ctype, int16_t sqltype, void *buf, SQLLEN buflen,
              SQLLEN *word) {
        // Column size and digits are 0, which suits the types used here. An ASSERT inside a helper
        // leaves just the helper, so after a failed bind the test itself runs on.
        ASSERT_EQ(MY_BindParameter(s, (SQLUSMALLINT)ipar, 1, ctype, sqltype, 0, 0, buf, buflen, word),
                  SQL_SUCCESS);
    }
    // The state an execution leaves when it needs the data of n parameters
    // of row `row`.
    static void NeedData(StatementClass *s, int n, intptr_t row = 0) {
        // Sets by hand what a real execution would leave behind. -1 means no parameter has been
        // named yet, so the first MY_ParamData starts its search at index 0; put_data at 0 makes
        // the next piece a first piece. Calling it again restarts the sequence, which is how tests
        // imitate a next row or execution.
        s->data_at_exec = n;
        s->save_data_at_exec = n;
        s->current_exec_param = -1;
        s->put_data = 0;
        s->exec_current_row = row;
        s->status = STMT_FINISHED;
    }
    std::string LastState() const {
        return stmt->err_count > 0 ? stmt->sqlstate[stmt->err_count - 1] : "";
    }
    // A record can exist without a text, so the pointer is checked as well as the count.
    std::string LastMessage() const {
        return stmt->err_count > 0 && stmt->__error_message[stmt->err_count - 1]
                   ? stmt->__error_message[stmt->err_count - 1]
                   : "";
    }
    const PutDataClass &Put(int ipar) const { return stmt->pdata_info.pdata[ipar - 1]; }
    // The collected value, with the two bytes after it.
    std::string Collected(int ipar) const {
        // Reads two bytes past the recorded length on purpose: these must exist and be zero. It
        // needs a value that is not null, because with SQL_NULL_DATA the length is -1 and there is
        // no buffer.
        const PutDataClass &p = Put(ipar);
        return std::string(p.EXEC_buffer, (size_t)*p.EXEC_used + 2);
    }

    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    std::vector<StatementClass *> stmts;
    char buf1[32] = {0};
    char buf2[32] = {0};
    char buf3[32] = {0};
    // The length words are members, not locals of a test, because a binding stores their address
    // and the driver can read them again after the bind.
    SQLLEN dae = SQL_DATA_AT_EXEC;
    // The macro gives -100 - 100 = -200, the second form of the mark. The word below holds an
    // ordinary length of 4, so a parameter bound to it does not wait for data.
    SQLLEN dae_len = SQL_LEN_DATA_AT_EXEC(100);
    SQLLEN given = 4;
};

TEST_F(DataExecFixture, PiecesOfThreeAndFourBytesMakeSeven) {
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(MY_ParamData(stmt, &token), SQL_NEED_DATA);
    // The token is the bound address, which is how a program recognises the parameter it is asked
    // for; no data has to be stored there.
    EXPECT_EQ(token, buf1);
    EXPECT_EQ(stmt->current_exec_param, 0);
    // The counter drops when the parameter is named, not when its data arrives, so 0 here means
    // that no further parameter waits.
    EXPECT_EQ(stmt->data_at_exec, 0);

    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "abc", 3), SQL_SUCCESS);
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "defg", 4), SQL_SUCCESS);
    EXPECT_EQ(*Put(1).EXEC_used, 7);
    // The length 9 is 3 + 4 bytes of data and the two zero bytes. It is written out because the
    // text would otherwise end at the first zero.
    EXPECT_EQ(Collected(1), std::string("abcdefg\0\0", 9));
    EXPECT_EQ(stmt->err_count, 0);
}

// Every piece leaves two zero bytes after the collected value, so a wide
// value (read up to its zero unit) never runs past its block.
struct ZeroCase {
    const char *name;
    int16_t ctype;
    std::vector<std::string> pieces;
};

void PrintTo(const ZeroCase &c, std::ostream *os) { *os << c.name; }

// The odd split cuts a wide value after 1 byte and sends the other 3, giving 4 bytes in all.
// Pieces are therefore joined as bytes and need not end at a unit boundary.
const ZeroCase kZeroCases[] = {
    {"char", SQL_C_CHAR, {"ab", "c", "defg"}},
    {"wide", SQL_C_WCHAR, {std::string("a\0b\0", 4), std::string("c\0", 2), std::string("d\0e\0f\0", 6)}},
    {"wide_odd_split", SQL_C_WCHAR, {std::string("a", 1), std::string("\0b\0", 3)}},
    {"binary", SQL_C_BINARY, {std::string("\x01\x02", 2), std::string("\xff", 1)}},
};

class ZeroBytes : public DataExecFixture, public ::testing::WithParamInterface<ZeroCase> {};

// Length and terminator are checked after each piece, not just at the end, because the statement
// could be built after any of them.
TEST_P(ZeroBytes, FollowEveryPiece) {
    const ZeroCase &c = GetParam();
    Bind(stmt, 1, c.ctype, c.ctype == SQL_C_BINARY ? SQL_VARBINARY : SQL_VARCHAR, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    // The token pointer may be null when the caller does not need the address.
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    std::string all;
    for (const std::string &piece : c.pieces) {
        // Each piece from a block of its own, so that ASan sees any read past it.
        std::vector<char> block(piece.begin(), piece.end());
        // The block is destroyed at the end of each round, so the collected value has to be a copy
        // and not a pointer to the piece.
        ASSERT_EQ(MY_PutData(stmt, block.data(), (SQLLEN)block.size()), SQL_SUCCESS) << LastMessage();
        all += piece;
        EXPECT_EQ(*Put(1).EXEC_used, (SQLLEN)all.size());
        EXPECT_EQ(Collected(1), all + std::string("\0\0", 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroBytes, ::testing::ValuesIn(kZeroCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataExecFixture, WideTextWithoutLengthIsMeasuredToItsZeroUnit) {
    Bind(stmt, 1, SQL_C_WCHAR, SQL_WVARCHAR, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    const std::string w = Wide(u"xyz");
    std::vector<char> block(w.begin(), w.end());
    // Two zero bytes make one zero unit. One byte would not end the text, as UCS-2 letters such as
    // x already contain a zero byte.
    block.push_back(0);
    block.push_back(0);
    ASSERT_EQ(MY_PutData(stmt, block.data(), SQL_NTS), SQL_SUCCESS);
    // Three units of 2 bytes; the terminator in the input is not counted, and Collected finds the
    // two zero bytes that the driver adds.
    EXPECT_EQ(*Put(1).EXEC_used, 6);
    EXPECT_EQ(Collected(1), w + std::string("\0\0", 2));
}

// A fixed-size value keeps the whole structure whatever length is given, so
// the value is never read past its block when the statement is built.
TEST_F(DataExecFixture, FixedSizeValueKeepsItsWholeSize) {
    int64_t big = 0;
    Bind(stmt, 1, SQL_C_SBIGINT, SQL_BIGINT, &big, 0, &dae);
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    // Eight different bytes, so a copy that stopped early would show up in the comparison.
    const int64_t value = 0x0102030405060708;
    // The length given is 1, yet 8 bytes are taken, so the pointer must always lead to a whole
    // value of the C type.
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER)&value, 1), SQL_SUCCESS);
    ASSERT_EQ(*Put(1).EXEC_used, 8);
    int64_t stored;
    // Copied out because the buffer is a plain char block and not an int64_t object.
    memcpy(&stored, Put(1).EXEC_buffer, 8);
    EXPECT_EQ(stored, value);
}

TEST_F(DataExecFixture, ParamDataWalksTheMarkedParameters) {
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    // This length word is 4, not a mark, so MY_ParamData must step over parameter 2.
    Bind(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, buf2, sizeof buf2, &given);
    Bind(stmt, 3, SQL_C_CHAR, SQL_VARCHAR, buf3, sizeof buf3, &dae_len);
    // Two is the number of marked parameters, not of bound ones.
    NeedData(stmt, 2);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(MY_ParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, buf1);
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "one", SQL_NTS), SQL_SUCCESS);
    // Moving on closes parameter 1 and searches from the next index: 1 is not marked, 2 is, so the
    // token is the third buffer.
    ASSERT_EQ(MY_ParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, buf3);
    EXPECT_EQ(stmt->current_exec_param, 2);
    // Reset for the new parameter, so that its piece starts a value and is not taken as a
    // continuation.
    EXPECT_EQ(stmt->put_data, 0);
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "three", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Collected(1), std::string("one\0\0", 5));
    EXPECT_EQ(Collected(3), std::string("three\0\0", 7));
    EXPECT_EQ(stmt->data_at_exec, 0);
}

// A statement executed for another hands out the address of the row's
// value in a row-wise array: buffer + offset + row x row size.
TEST_F(DataExecFixture, DelegateNamesTheRowsValue) {
    StatementClass *owner = NewStmt();
    ASSERT_NE(owner, nullptr);
    char rows[3 * 64] = {0};
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, rows, 64, &dae);
    int32_t offset = 16;
    // A value other than 0 selects row-wise binding and is the size of one row, here 64 bytes.
    stmt->apd->apdopts.param_bind_type = 64;
    stmt->apd->apdopts.param_offset_ptr = &offset;
    stmt->apd->apdopts.paramset_size = 3;
    // Rows count from 0, so this is the third and last one.
    NeedData(stmt, 1, 2);
    owner->execute_delegate = stmt;
    SQLPOINTER token = nullptr;
    // The call goes to the owner, but the parameters, the row and the position in the sequence are
    // those of the delegate.
    ASSERT_EQ(MY_ParamData(owner, &token), SQL_NEED_DATA);
    // Offset 16 plus row 2 times 64 bytes, which is 128.
    EXPECT_EQ(token, rows + 16 + 128);

    // Without a delegate the bound buffer itself is the token.
    owner->execute_delegate = nullptr;
    // The call above used up the one waiting parameter, so the state is set again. Offset and row
    // size stay in place, yet the token is now the plain start of the buffer.
    NeedData(stmt, 1, 2);
    ASSERT_EQ(MY_ParamData(stmt, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, rows);
}

// With a delegate, state is the delegate's and errors are the statement's.
TEST_F(DataExecFixture, DelegateErrorsAreRecordedOnTheStatement) {
    StatementClass *owner = NewStmt();
    ASSERT_NE(owner, nullptr);
    owner->execute_delegate = stmt;
    // The delegate has no parameter named, so the piece is refused. The record goes to the owner
    // because that is the handle the program called with and will ask about.
    EXPECT_EQ(MY_PutData(owner, (SQLPOINTER) "x", 1), SQL_ERROR);
    EXPECT_EQ(owner->err_count, 1);
    EXPECT_EQ(stmt->err_count, 0);
}

TEST_F(DataExecFixture, EveryRemainingRowIgnoredEndsTheSequence) {
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    // 1 is SQL_PARAM_IGNORE, here for both rows.
    uint16_t ops[2] = {1, 1};
    stmt->apd->apdopts.param_operation_ptr = ops;
    stmt->apd->apdopts.paramset_size = 2;
    NeedData(stmt, 1);
    // The variable is global and other tests write to it, so each test that queues an action
    // resets it first.
    g_queued_retcode = -100;
    ASSERT_EQ(enqueueNeedDataCallback(stmt, Queued, malloc(4)), 1);
    // A parameter is still marked, but no row is left that would use it, so the call ends the
    // sequence instead of asking for data.
    EXPECT_EQ(MY_ParamData(stmt, nullptr), SQL_SUCCESS);
    // -1 shows that no row is being processed any more.
    EXPECT_EQ(stmt->exec_current_row, -1);
    // The queued action ran with the sequence's result.
    EXPECT_EQ(g_queued_retcode, SQL_SUCCESS);
    EXPECT_EQ(stmt->num_callbacks, 0);
}

// A cancelled sequence is over: its queued actions are dropped without
// running, and further pieces or MY_ParamData calls are out of sequence.
TEST_F(DataExecFixture, CancelAbandonsTheSequence) {
    StatementClass *owner = NewStmt();
    ASSERT_NE(owner, nullptr);
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    // The owner has no waiting parameters of its own; the sequence lives in the delegate, while
    // the queued action belongs to the owner.
    NeedData(owner, 0);
    owner->execute_delegate = stmt;
    g_queued_retcode = -100;
    ASSERT_EQ(enqueueNeedDataCallback(owner, Queued, malloc(16)), 1);
    // The sequence is taken past its first piece, so the cancel has to deal with a partly
    // collected value.
    ASSERT_EQ(MY_ParamData(owner, nullptr), SQL_NEED_DATA);
    ASSERT_EQ(MY_PutData(owner, (SQLPOINTER) "abc", 3), SQL_SUCCESS);

    EXPECT_EQ(MY_Cancel(owner), SQL_SUCCESS);
    // With the link gone, the calls below act on the owner itself, which has no parameter to
    // receive data.
    EXPECT_EQ(owner->execute_delegate, nullptr);
    EXPECT_EQ(owner->num_callbacks, 0);
    EXPECT_EQ(g_queued_retcode, -100);
    EXPECT_EQ(MY_PutData(owner, (SQLPOINTER) "d", 1), SQL_ERROR);
    EXPECT_STREQ(owner->sqlstate[owner->err_count - 1], "HY010");
    EXPECT_EQ(MY_ParamData(owner, nullptr), SQL_ERROR);
    EXPECT_STREQ(owner->__error_message[owner->err_count - 1], "No execution-time parameters for this statement");
}

// ---------------------------------------------------------------------------
// Errors

struct SequenceErrorCase {
    const char *name;
    // This field and the next are written straight into the statement, which allows states that a
    // normal sequence of calls would not reach.
    int32_t data_at_exec;   // state before the call
    int32_t current_exec_param;
    bool param_data;        // MY_ParamData, else MY_PutData of one byte
    int32_t number;
    const char *sqlstate;
    const char *message;
};

void PrintTo(const SequenceErrorCase &c, std::ostream *os) { *os << c.name; }

// The fixture binds one parameter, so 5 waiting ones cannot be found and index 7 lies beyond the
// array. Number and SQLSTATE are the same in each row, so the message is what tells the errors
// apart.
const SequenceErrorCase kSequenceErrors[] = {
    {"paramdata_without_parameters", -1, -1, true, 45010, "HY010",
     "No execution-time parameters for this statement"},
    {"paramdata_more_than_bound", 5, -1, true, 45010, "HY010",
     "Too many execution-time parameters were present"},
    {"putdata_before_paramdata", 1, -1, false, 45010, "HY010",
     "Previous call was not SQLPutData or SQLParamData"},
    {"putdata_beyond_the_bindings", 0, 7, false, 45010, "HY010",
     "Previous call was not SQLPutData or SQLParamData"},
};

class SequenceErrors : public DataExecFixture, public ::testing::WithParamInterface<SequenceErrorCase> {};

TEST_P(SequenceErrors, AreRefused) {
    const SequenceErrorCase &c = GetParam();
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    // NeedData is not used here: the two fields alone decide whether the call is in sequence.
    stmt->data_at_exec = c.data_at_exec;
    stmt->current_exec_param = c.current_exec_param;
    const RETCODE rc = c.param_data ? MY_ParamData(stmt, nullptr) : MY_PutData(stmt, (SQLPOINTER) "x", 1);
    EXPECT_EQ(rc, SQL_ERROR);
    // Exactly one record, so the refusal must not be reported a second time on the way out.
    ASSERT_EQ(stmt->err_count, 1);
    EXPECT_EQ(stmt->__error_number[0], c.number);
    EXPECT_EQ(LastState(), c.sqlstate);
    EXPECT_EQ(LastMessage(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceErrors, ::testing::ValuesIn(kSequenceErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataExecFixture, NullStatementIsAnInvalidHandle) {
    // A null handle is checked before anything is read from the statement.
    EXPECT_EQ(MY_ParamData(nullptr, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(MY_PutData(nullptr, nullptr, 0), SQL_INVALID_HANDLE);
}

// A first piece that is accepted, followed by a second one that is not. The second carries the
// text zz unless second_null_ptr asks for no pointer.
struct PieceErrorCase {
    const char *name;
    int16_t ctype;
    int16_t sqltype;
    std::string first;
    SQLLEN first_len;
    bool second_null_ptr;  // the second piece has no value pointer
    SQLLEN second_len;
    const char *sqlstate;  // "" for -1 without a record
};

void PrintTo(const PieceErrorCase &c, std::ostream *os) { *os << c.name; }

// An empty or null continuation of text fails with no error record, so its state is the empty
// string. A fixed-size value is complete after one piece, hence HY019. Nothing can be added to a
// null value, hence HY020. A length of 2 without a pointer gives HY009.
const PieceErrorCase kPieceErrors[] = {
    {"char_second_piece_empty", SQL_C_CHAR, SQL_VARCHAR, "abc", 3, false, 0, ""},
    {"char_second_piece_null", SQL_C_CHAR, SQL_VARCHAR, "abc", 3, false, SQL_NULL_DATA, ""},
    {"int_second_piece", SQL_C_SLONG, SQL_INTEGER, std::string(4, '\0'), 4, false, 4, "HY019"},
    {"after_null_value", SQL_C_CHAR, SQL_VARCHAR, "", SQL_NULL_DATA, false, 2, "HY020"},
    {"no_value_pointer", SQL_C_CHAR, SQL_VARCHAR, "abc", 3, true, 2, "HY009"},
};

class PieceErrors : public DataExecFixture, public ::testing::WithParamInterface<PieceErrorCase> {};

TEST_P(PieceErrors, LeaveTheCollectedValue) {
    const PieceErrorCase &c = GetParam();
    int64_t value = 0;
    Bind(stmt, 1, c.ctype, c.sqltype, &value, 8, &dae);
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    std::vector<char> first(c.first.begin(), c.first.end());
    // The extra zero also gives the empty first piece of after_null_value a valid pointer, so that
    // the null there comes from the length alone.
    first.push_back(0);
    ASSERT_EQ(MY_PutData(stmt, first.data(), c.first_len), SQL_SUCCESS);
    // 3, 4 or SQL_NULL_DATA, depending on the row. The failed second piece must leave it as it is.
    const SQLLEN before = *Put(1).EXEC_used;
    EXPECT_EQ(MY_PutData(stmt, c.second_null_ptr ? nullptr : (SQLPOINTER) "zz", c.second_len), SQL_ERROR);
    EXPECT_EQ(LastState(), c.sqlstate);
    EXPECT_EQ(*Put(1).EXEC_used, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PieceErrors, ::testing::ValuesIn(kPieceErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataExecFixture, NullFirstPieceIsANullValue) {
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    ASSERT_EQ(MY_PutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
    // The null is stored as the length -1 with no buffer at all, so code must look at the length
    // before it touches EXEC_buffer.
    EXPECT_EQ(*Put(1).EXEC_used, SQL_NULL_DATA);
    EXPECT_EQ(Put(1).EXEC_buffer, nullptr);
}

// A first piece of a length that means nothing is refused and leaves the
// parameter waiting for its first piece.
TEST_F(DataExecFixture, BadFirstLengthLeavesTheParameterUntouched) {
    Bind(stmt, 1, SQL_C_BINARY, SQL_VARBINARY, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    // SQL_NTS means nothing for binary data: PD_piece_length hands it back as a negative number,
    // and MY_PutData refuses it with HY090.
    EXPECT_EQ(MY_PutData(stmt, (SQLPOINTER) "ab", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(LastState(), "HY090");
    EXPECT_EQ(stmt->put_data, 0);
    // Accepted without another MY_ParamData, because the failed call left put_data at 0 and the
    // parameter still current.
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "ab", 2), SQL_SUCCESS);
    EXPECT_EQ(Collected(1), std::string("ab\0\0", 4));
}

// A new first piece (the next row, or the next execution) replaces the
// value collected before.
TEST_F(DataExecFixture, NextFirstPieceReplacesTheValue) {
    Bind(stmt, 1, SQL_C_CHAR, SQL_VARCHAR, buf1, sizeof buf1, &dae);
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "first value", SQL_NTS), SQL_SUCCESS);
    // Restarts the sequence while the 11 bytes of the first value are still held. The next piece
    // has to start afresh; appended to them it would make 14 bytes.
    NeedData(stmt, 1);
    ASSERT_EQ(MY_ParamData(stmt, nullptr), SQL_NEED_DATA);
    ASSERT_EQ(MY_PutData(stmt, (SQLPOINTER) "2nd", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Collected(1), std::string("2nd\0\0", 5));
}

}  // namespace
