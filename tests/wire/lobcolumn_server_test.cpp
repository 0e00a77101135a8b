// Large-object columns read through the front, whose BLOB and CLOB columns
// hold the ids of large objects: as a V8R6 server (type ids 90/91, direct
// reads and the length call), a 6.1 server (the catalogue's 11659/11658)
// and a V5R0 server (no direct read, no length call: seek and tell).
// Values come whole into bound columns and in pieces through get-data, in
// every C type a column takes; multibyte characters of the client encoding
// lie across the chunk, staging and buffer boundaries; and the transaction
// a read begins never outlives the value, whichever way it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/fetch.h"
#include "statement/prepare.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

enum class Profile { V8R6, V61, V5R0 };

constexpr SQLLEN kNoTotal = -4;
constexpr SQLUSMALLINT kCommit = 0;

struct ProfileInfo {
    const char *app;
    const char *json;
};

ProfileInfo Info(Profile p) {
    switch (p) {
        case Profile::V8R6: return {"lobcol-v8r6", "{}"};
        case Profile::V61:
            return {"lobcol-v61",
                    R"({"parameters": {"server_version": "V6R1"}, "lob_type_ids": {"blob": 11659, "clob": 11658}})"};
        case Profile::V5R0: return {"lobcol-v5r0", R"({"parameters": {"server_version": "V5R0"}})"};
    }
    return {"", ""};
}

const char *Name(Profile p) { return p == Profile::V8R6 ? "V8R6" : p == Profile::V61 ? "V61" : "V5R0"; }
void PrintTo(Profile p, std::ostream *os) { *os << Name(p); }
std::string ProfileName(const ::testing::TestParamInfo<Profile> &i) { return Name(i.param); }

// A character of a test value: its bytes in the client encoding and its
// UCS-2 unit.
struct Ch {
    std::string bytes;
    char16_t unit;
};
const Ch kA{"a", u'a'};
const Ch kB{"b", u'b'};
const Ch kEuroUtf8{"\xE2\x82\xAC", u'\u20AC'};
const Ch kZhongGbk{"\xD6\xD0", u'\u4E2D'};

// A value made of runs of characters.
struct Value {
    std::string bytes;
    std::u16string units;
    std::vector<size_t> boundaries;  // byte offsets where a character starts
    Value &Add(const Ch &c, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            boundaries.push_back(bytes.size());
            bytes += c.bytes;
            units += c.unit;
        }
        return *this;
    }
    bool IsBoundary(size_t at) const {
        return at == bytes.size() || std::binary_search(boundaries.begin(), boundaries.end(), at);
    }
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * 7 + 3) & 0xff);
    return s;
}
std::string Letters(size_t n) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>('a' + k % 26);
    return s;
}
std::string HexOf(const std::string &bytes, const char *digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string Wide(const std::u16string &u) {
    return std::string(reinterpret_cast<const char *>(u.data()), u.size() * 2);
}
std::u16string WideOf(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// One get-data call: its return code, indicator and the bytes it wrote.
struct Piece {
    RETCODE rc;
    SQLLEN ind;
    std::string data;
};

class LobColumn : public ServerTest, public ::testing::WithParamInterface<Profile> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        for (Profile p : {Profile::V8R6, Profile::V61, Profile::V5R0})
            WriteFrontProfile(Info(p).app, Info(p).json);
    }
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_NE(SharedFrontPort(), 0) << "the front is not running";
        admin_ = DriverConnect(Md5ConnStr());
        ASSERT_EQ(admin_.rc, SQL_SUCCESS) << LastDiag(admin_.conn.get()).message;
    }
    void TearDown() override {
        if (!table_.empty() && admin_.conn) {
            Admin("select lo_unlink(o) from (select b::oid from " + table_ + " union select c::oid from " + table_ +
                  ") as x(o) where o is not null and exists (select 1 from pg_largeobject_metadata m where m.oid = o)");
            Admin("drop table if exists " + table_);
        }
    }

    void Open(const std::string &encoding = "UTF8") {
        setenv("OMBRIX_CLIENTENCODING", encoding.c_str(), 1);
        k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                           ";Server=127.0.0.1;Port=" + std::to_string(SharedFrontPort()) +
                           ";AppName=" + Info(GetParam()).app);
        setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
    }
    // A table of rows (id from 1, a BLOB and a CLOB) holding new objects
    // with the given contents.
    void MakeTable(const std::vector<std::pair<std::string, std::string>> &rows) {
        table_ = "lc_" + std::to_string(conn->be_pid);
        Admin("create table " + table_ + " (id int, b blob, c clob)");
        int id = 1;
        for (const auto &[b, c] : rows)
            Admin("insert into " + table_ + " values (" + std::to_string(id++) + ", lo_from_bytea(0, decode('" +
                  HexOf(b, "0123456789abcdef") + "', 'hex')), lo_from_bytea(0, decode('" +
                  HexOf(c, "0123456789abcdef") + "', 'hex')))");
    }
    std::string Admin(const std::string &sql) {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(admin_.conn.get(), &h), SQL_SUCCESS);
        auto *s = static_cast<StatementClass *>(h);
        EXPECT_EQ(Exec(s, sql), SQL_SUCCESS) << sql << ": " << LastStmtDiag(s).message;
        std::string out;
        if (MY_Fetch(s) == SQL_SUCCESS) {
            char buf[256] = {};
            SQLLEN ind = 0;
            if (MY_GetData(s, 1, SQL_C_CHAR, buf, sizeof buf, &ind) == SQL_SUCCESS && ind >= 0) out = buf;
        }
        MY_FreeStmt(s, SQL_DROP);
        return out;
    }
    // The backend's state in the server's activity view, from a second session.
    std::string BackendState() {
        return Admin("select state from pg_stat_activity where pid = " + std::to_string(conn->be_pid));
    }
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    static RETCODE Exec(StatementClass *s, const std::string &sql) {
        return MY_ExecDirect(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 0);
    }
    // Executes the select and stands on its first row.
    StatementClass *Row(const std::string &sql) {
        StatementClass *s = Alloc();
        EXPECT_EQ(Exec(s, sql), SQL_SUCCESS) << sql << ": " << LastStmtDiag(s).message;
        EXPECT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
        return s;
    }
    std::string Select(const char *column, int row = 1) {
        return "select " + std::string(column) + " from " + table_ + " where id >= " + std::to_string(row) +
               " order by id";
    }
    // Get-data calls until the value ends (SQL_NO_DATA, kept as the last
    // piece) or fails. The bytes a call wrote: a narrow piece ends at its
    // terminator or its indicator, a wide piece that does not end the value
    // fills the buffer but its last unit.
    static std::vector<Piece> ReadPieces(StatementClass *s, int col, SQLSMALLINT ctype, SQLLEN size,
                                         size_t limit = 100000) {
        std::vector<Piece> out;
        std::vector<char> buf(static_cast<size_t>(size) + 8);
        while (out.size() < limit) {
            std::fill(buf.begin(), buf.end(), '\x55');
            SQLLEN ind = 0;
            const RETCODE rc = MY_GetData(s, col, ctype, buf.data(), size, &ind);
            Piece p{rc, ind, ""};
            if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                SQLLEN n;
                if (ctype == SQL_C_WCHAR)
                    n = ind == kNoTotal || ind > size ? (size & ~1) - 2 : ind;
                else
                    n = std::min(ind == kNoTotal ? size : ind, size);
                if (ctype == SQL_C_CHAR) n = static_cast<SQLLEN>(strnlen(buf.data(), static_cast<size_t>(n)));
                p.data.assign(buf.data(), static_cast<size_t>(n));
            }
            out.push_back(p);
            if (rc != SQL_SUCCESS_WITH_INFO && rc != SQL_SUCCESS) break;
        }
        return out;
    }
    static std::string Joined(const std::vector<Piece> &pieces) {
        std::string all;
        for (const Piece &p : pieces) all += p.data;
        return all;
    }

    Connected admin_, k_;
    ConnectionClass *conn = nullptr;
    std::string table_;
};

// ---------------------------------------------------------------------------
// Get-data pieces.

struct PieceCase {
    const char *name;
    bool clob;
    size_t size;  // bytes of the value
    SQLSMALLINT ctype;
    SQLLEN buffer;
    std::vector<std::pair<SQLLEN, SQLLEN>> first;  // (bytes written, indicator) of the first calls
};

class LobColumnPieces : public LobColumn {};

TEST_P(LobColumnPieces, ValueComesInPiecesWithIndicatorsThenNoData) {
    const std::vector<PieceCase> cases = {
        {"blob binary", false, 20000, SQL_C_BINARY, 8000, {{8000, 20000}, {8000, 12000}, {4000, 4000}}},
        {"blob as hexadecimal text", false, 20000, SQL_C_CHAR, 101, {{100, 40000}, {100, 39900}}},
        {"clob narrow text", true, 10000, SQL_C_CHAR, 4096, {{4096, 10000}, {4096, 5904}, {1808, 1808}}},
        {"clob binary", true, 10000, SQL_C_BINARY, 4096, {{4096, 10000}, {4096, 5904}, {1808, 1808}}},
        {"clob wide text", true, 120, SQL_C_WCHAR, 100, {{98, kNoTotal}, {98, kNoTotal}, {44, 44}}},
        {"empty blob", false, 0, SQL_C_BINARY, 100, {{0, 0}}},
        {"empty clob", true, 0, SQL_C_CHAR, 100, {{0, 0}}},
    };
    Open();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const PieceCase &c : cases) rows.push_back({c.clob ? "" : Pattern(c.size), c.clob ? Letters(c.size) : ""});
    MakeTable(rows);
    int row = 1;
    for (const PieceCase &c : cases) {
        SCOPED_TRACE(c.name);
        StatementClass *s = Row(Select(c.clob ? "c" : "b", row++));
        const std::vector<Piece> pieces = ReadPieces(s, 1, c.ctype, c.buffer);
        ASSERT_GE(pieces.size(), c.first.size() + 1);
        for (size_t k = 0; k < c.first.size(); ++k) {
            EXPECT_EQ(static_cast<SQLLEN>(pieces[k].data.size()), c.first[k].first) << "piece " << k;
            EXPECT_EQ(pieces[k].ind, c.first[k].second) << "piece " << k;
        }
        EXPECT_EQ(pieces.back().rc, SQL_NO_DATA) << LastStmtDiag(s).message;
        for (size_t k = 0; k + 2 < pieces.size(); ++k) EXPECT_EQ(pieces[k].rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(pieces[pieces.size() - 2].rc, SQL_SUCCESS);
        const std::string content = c.clob ? Letters(c.size) : Pattern(c.size);
        const std::string want = c.ctype == SQL_C_WCHAR ? Wide(WideOf(content))
                                 : !c.clob && c.ctype == SQL_C_CHAR ? HexOf(content, "0123456789ABCDEF")
                                                                    : content;
        EXPECT_EQ(Joined(pieces), want);
        EXPECT_FALSE(CC_is_in_trans(conn));
        MY_FreeStmt(s, SQL_DROP);
    }
}

// The id itself, without a server call: an id that names no object reads
// as well as one that does.
TEST_P(LobColumnPieces, IdTypesTakeTheIdWithoutReadingTheObject) {
    Open();
    MakeTable({{"x", "y"}});
    const std::string stored = Admin("select b::oid from " + table_);
    struct IdCase {
        const char *name;
        std::string sql;
        uint64_t id;
    };
    const std::vector<IdCase> cases = {
        {"blob column", "select b from " + table_, std::stoull(stored)},
        {"clob of no object", "select 4000000000::oid::clob", 4000000000u},
        {"blob of no object", "select 123456::oid::blob", 123456u},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.name);
        StatementClass *s = Row(c.sql);
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(MY_GetData(s, 1, SQL_C_ULONG, &u32, sizeof u32, &ind), SQL_SUCCESS) << LastStmtDiag(s).message;
        EXPECT_EQ(u32, static_cast<uint32_t>(c.id));
        EXPECT_EQ(ind, 4);
        MY_FreeStmt(s, SQL_DROP);
        s = Row(c.sql);
        EXPECT_EQ(MY_GetData(s, 1, SQL_C_UBIGINT, &u64, sizeof u64, &ind), SQL_SUCCESS) << LastStmtDiag(s).message;
        EXPECT_EQ(u64, c.id);
        EXPECT_EQ(ind, 8);
        EXPECT_FALSE(CC_is_in_trans(conn));
        MY_FreeStmt(s, SQL_DROP);
    }
}

TEST_P(LobColumnPieces, BlobIntoWideTextIsRefusedWithoutOpeningIt) {
    Open();
    // No such object: an open would fail with another reason.
    StatementClass *s = Row("select 123456::oid::blob");
    char16_t buf[16];
    SQLLEN ind = 0;
    EXPECT_EQ(MY_GetData(s, 1, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_ERROR);
    EXPECT_EQ(LastStmtDiag(s).message, "Could not convert lo to the c-type");
    EXPECT_FALSE(CC_is_in_trans(conn));
    MY_FreeStmt(s, SQL_DROP);
}

// ---------------------------------------------------------------------------
// Bound columns: one call, the full length reported when the value is cut.

TEST_P(LobColumnPieces, BoundColumnReportsTheFullLengthOfACutValue) {
    struct BoundCase {
        const char *name;
        bool clob;
        size_t size;
        SQLSMALLINT ctype;
        SQLLEN buffer;
        RETCODE rc;
        SQLLEN ind;
        SQLLEN written;
    };
    const std::vector<BoundCase> cases = {
        {"blob cut", false, 20000, SQL_C_BINARY, 8000, SQL_SUCCESS_WITH_INFO, 20000, 8000},
        {"blob exact fit", false, 20000, SQL_C_BINARY, 20000, SQL_SUCCESS, 20000, 20000},
        {"blob as hexadecimal text cut", false, 300, SQL_C_CHAR, 101, SQL_SUCCESS_WITH_INFO, 600, 100},
        {"empty blob", false, 0, SQL_C_BINARY, 10, SQL_SUCCESS, 0, 0},
        {"clob cut", true, 10000, SQL_C_CHAR, 4096, SQL_SUCCESS_WITH_INFO, 10000, 4096},
        {"clob with room for a terminator", true, 10000, SQL_C_CHAR, 10001, SQL_SUCCESS, 10000, 10000},
        {"clob wide cut", true, 120, SQL_C_WCHAR, 100, SQL_SUCCESS_WITH_INFO, kNoTotal, 98},
        {"clob wide whole", true, 40, SQL_C_WCHAR, 100, SQL_SUCCESS, 80, 80},
    };
    Open();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const BoundCase &c : cases) rows.push_back({c.clob ? "" : Pattern(c.size), c.clob ? Letters(c.size) : ""});
    MakeTable(rows);
    int row = 1;
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        StatementClass *s = Alloc();
        ASSERT_EQ(Exec(s, Select(c.clob ? "c" : "b", row++)), SQL_SUCCESS) << LastStmtDiag(s).message;
        std::vector<char> buf(static_cast<size_t>(c.buffer) + 4, '\x55');
        SQLLEN ind = 0;
        ASSERT_EQ(MY_BindCol(s, 1, c.ctype, buf.data(), c.buffer, &ind), SQL_SUCCESS);
        EXPECT_EQ(MY_Fetch(s), c.rc) << LastStmtDiag(s).message;
        EXPECT_EQ(ind, c.ind);
        const std::string content = c.clob ? Letters(c.size) : Pattern(c.size);
        const std::string want = c.ctype == SQL_C_WCHAR ? Wide(WideOf(content))
                                 : !c.clob && c.ctype == SQL_C_CHAR ? HexOf(content, "0123456789ABCDEF")
                                                                    : content;
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(c.written)), want.substr(0, c.written));
        EXPECT_FALSE(CC_is_in_trans(conn));
        MY_FreeStmt(s, SQL_DROP);
    }
}

// A value begun in one form of text goes on in it: a later piece asked in
// the other form is refused clearly and ends the read, never delivered in
// the wrong form nor left answering "more to come" for ever.
TEST_P(LobColumnPieces, ChangingBetweenNarrowAndWideTextMidValueIsRefused) {
    struct SwitchCase {
        const char *name;
        SQLSMALLINT first;
        SQLLEN first_buffer;
        SQLSMALLINT then;
    };
    const std::vector<SwitchCase> cases = {
        {"narrow then wide, odd rest", SQL_C_CHAR, 5, SQL_C_WCHAR},
        {"narrow then wide, even rest", SQL_C_CHAR, 4, SQL_C_WCHAR},
        {"binary then wide", SQL_C_BINARY, 7, SQL_C_WCHAR},
        {"wide then narrow", SQL_C_WCHAR, 6, SQL_C_CHAR},
        {"wide then binary", SQL_C_WCHAR, 8, SQL_C_BINARY},
    };
    Open();
    MakeTable({{"", Letters(20000)}});
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.name);
        StatementClass *s = Row(Select("c"));
        char buf[100] = {};
        SQLLEN ind = 0;
        ASSERT_EQ(MY_GetData(s, 1, c.first, buf, c.first_buffer, &ind), SQL_SUCCESS_WITH_INFO)
            << LastStmtDiag(s).message;
        EXPECT_EQ(MY_GetData(s, 1, c.then, buf, sizeof buf, &ind), SQL_ERROR);
        EXPECT_NE(LastStmtDiag(s).message.find("C type"), std::string::npos) << LastStmtDiag(s).message;
        EXPECT_FALSE(CC_is_in_trans(conn));
        EXPECT_EQ(s->lobj_fd, -1);
        // The value stays given up: asking again does not resume it.
        EXPECT_NE(MY_GetData(s, 1, c.first, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
        EXPECT_EQ(BackendState(), "idle");
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, LobColumnPieces,
                         ::testing::Values(Profile::V8R6, Profile::V61, Profile::V5R0), ProfileName);

// ---------------------------------------------------------------------------
// Multibyte characters of the client encoding across every boundary.

struct MultibyteCase {
    const char *name;
    const char *encoding;
    Value value;
    SQLSMALLINT ctype;
    SQLLEN buffer;
};

class LobColumnMultibyte : public LobColumn {};

TEST_P(LobColumnMultibyte, PiecesEndOnCharacterBoundaries) {
    const Ch &euro = kEuroUtf8, &zhong = kZhongGbk;
    const std::vector<MultibyteCase> cases = {
        {"utf8 across the chunk, narrow", "UTF8", Value().Add(kA, 8191).Add(euro, 10).Add(kB, 50), SQL_C_CHAR,
         4096},
        {"utf8 across the chunk, wide", "UTF8", Value().Add(kA, 8191).Add(euro, 10).Add(kB, 50), SQL_C_WCHAR,
         4096},
        {"utf8 across the buffer", "UTF8", Value().Add(kA, 9).Add(euro, 30), SQL_C_CHAR, 10},
        {"utf8 past the staging, wide", "UTF8", Value().Add(kA, 100).Add(euro, 12000).Add(kB, 3), SQL_C_WCHAR,
         40000},
        {"utf8 past the staging, narrow", "UTF8", Value().Add(euro, 12000).Add(kB, 3), SQL_C_CHAR, 40000},
        {"gbk across the chunk, narrow", "GBK", Value().Add(kA, 8191).Add(zhong, 10).Add(kB, 50), SQL_C_CHAR,
         4096},
        {"gbk across the chunk, wide", "GBK", Value().Add(kA, 8191).Add(zhong, 10).Add(kB, 50), SQL_C_WCHAR,
         4096},
        {"gbk across the buffer", "GBK", Value().Add(kA, 9).Add(zhong, 30), SQL_C_CHAR, 10},
        {"gbk past the staging, wide", "GBK", Value().Add(kA, 101).Add(zhong, 17000), SQL_C_WCHAR, 40000},
    };
    for (const MultibyteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.encoding);
        MakeTable({{"", c.value.bytes}});
        StatementClass *s = Row(Select("c"));
        const std::vector<Piece> pieces = ReadPieces(s, 1, c.ctype, c.buffer);
        EXPECT_EQ(pieces.back().rc, SQL_NO_DATA) << LastStmtDiag(s).message;
        if (c.ctype == SQL_C_WCHAR) {
            EXPECT_TRUE(Joined(pieces) == Wide(c.value.units));
        } else {
            EXPECT_TRUE(Joined(pieces) == c.value.bytes);
            size_t at = 0;
            for (size_t k = 0; k < pieces.size(); ++k) {
                at += pieces[k].data.size();
                EXPECT_TRUE(c.value.IsBoundary(at)) << "piece " << k << " ends at " << at;
                if (pieces[k].rc == SQL_SUCCESS_WITH_INFO) {
                    EXPECT_EQ(pieces[k].ind, static_cast<SQLLEN>(c.value.bytes.size() - (at - pieces[k].data.size())));
                }
            }
        }
        EXPECT_FALSE(CC_is_in_trans(conn));
        MY_FreeStmt(s, SQL_DROP);
        TearDown();
        table_.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, LobColumnMultibyte, ::testing::Values(Profile::V8R6, Profile::V5R0),
                         ProfileName);

// ---------------------------------------------------------------------------
// The transaction a read begins ends with the value, however it ends.

enum class Ending { Complete, CloseMidValue, FreeMidValue, ReExecuteMidValue, NextRowMidValue, ObjectRemoved };

struct EndingCase {
    const char *name;
    Ending ending;
    bool clob;
};

class LobColumnTransaction : public LobColumn {
protected:
    // *s stands on row 1 of the column and has read the value's first piece
    // of `size` bytes, its descriptor still open. When `own`, the
    // application's transaction was committed first: the read began one of
    // its own.
    void ReadFirstPiece(StatementClass **s, const char *column, SQLSMALLINT ctype, SQLLEN size, bool own) {
        *s = Row(Select(column));
        if (own) {
            ASSERT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS);
        }
        std::vector<Piece> pieces = ReadPieces(*s, 1, ctype, size, 1);
        ASSERT_EQ(pieces[0].rc, SQL_SUCCESS_WITH_INFO) << LastStmtDiag(*s).message;
        ASSERT_GE((*s)->lobj_fd, 0);
    }
    // Another statement closes the value's descriptor behind the read's back.
    void CloseBehindTheReadsBack(StatementClass *s) {
        StatementClass *other = Alloc();
        ASSERT_EQ(Exec(other, "select lo_close(" + std::to_string(s->lobj_fd) + ")"), SQL_SUCCESS)
            << LastStmtDiag(other).message;
        MY_FreeStmt(other, SQL_DROP);
    }
    // After a failed close: the read's own transaction was rolled back; the
    // application's is aborted, as its next statement shows (then rolled back).
    void ExpectTheTransactionAfterAFailedClose(bool own) {
        if (own) {
            EXPECT_FALSE(CC_is_in_trans(conn));
            EXPECT_EQ(BackendState(), "idle");
        } else {
            StatementClass *next = Alloc();
            EXPECT_EQ(Exec(next, "select 1"), SQL_ERROR) << "the aborted transaction is hidden";
            MY_FreeStmt(next, SQL_DROP);
            EXPECT_EQ(MY_Transact(nullptr, conn, 1), SQL_SUCCESS);  // rollback
        }
    }
};

TEST_P(LobColumnTransaction, NoTransactionStaysOpenAfterTheValue) {
    const std::vector<EndingCase> cases = {
        {"blob read whole", Ending::Complete, false},
        {"clob read whole", Ending::Complete, true},
        {"blob closed mid-value", Ending::CloseMidValue, false},
        {"clob closed mid-value", Ending::CloseMidValue, true},
        {"blob freed mid-value", Ending::FreeMidValue, false},
        {"clob freed mid-value", Ending::FreeMidValue, true},
        {"blob re-executed mid-value", Ending::ReExecuteMidValue, false},
        {"clob re-executed mid-value", Ending::ReExecuteMidValue, true},
        {"blob next row mid-value", Ending::NextRowMidValue, false},
        {"clob next row mid-value", Ending::NextRowMidValue, true},
        {"blob removed before the read", Ending::ObjectRemoved, false},
        {"clob removed before the read", Ending::ObjectRemoved, true},
    };
    Open();
    for (bool autocommit : {true, false}) {
        for (const EndingCase &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(autocommit ? "autocommit" : "autocommit off");
            MakeTable({{Pattern(20000), Letters(20000)}, {Pattern(10), Letters(10)}});
            const char *column = c.clob ? "c" : "b";
            if (c.ending == Ending::ObjectRemoved)
                Admin("select lo_unlink(" + std::string(column) + "::oid) from " + table_ + " where id = 1");
            ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit ? 1 : 0), 0),
                      SQL_SUCCESS);
            StatementClass *s = Row(Select(column));
            // Outside autocommit the application ends its transaction before
            // the read, which then begins one of its own.
            if (!autocommit) {
                ASSERT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS);
            }
            char buf[1000];
            SQLLEN ind = 0;
            const RETCODE first = MY_GetData(s, 1, SQL_C_BINARY, buf, sizeof buf, &ind);
            if (c.ending == Ending::ObjectRemoved) {
                EXPECT_EQ(first, SQL_ERROR);
                // A CLOB's length is asked first where the server has the call.
                const std::string want = c.clob && GetParam() != Profile::V5R0
                                             ? "Could not get the length of large object."
                                             : "Could not open large object for reading.";
                EXPECT_EQ(LastStmtDiag(s).message.substr(0, want.size()), want);
                EXPECT_NE(LastStmtDiag(s).message.find("does not exist"), std::string::npos) << LastStmtDiag(s).message;
            } else {
                EXPECT_EQ(first, SQL_SUCCESS_WITH_INFO) << LastStmtDiag(s).message;
                EXPECT_EQ(ind, 20000);
                // Mid-value the read's transaction is open.
                EXPECT_TRUE(CC_is_in_trans(conn));
            }
            switch (c.ending) {
                case Ending::Complete:
                    for (int k = 0; k < 100 && MY_GetData(s, 1, SQL_C_BINARY, buf, sizeof buf, &ind) ==
                                                   SQL_SUCCESS_WITH_INFO;
                         ++k) {
                    }
                    break;
                case Ending::CloseMidValue: EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS); break;
                case Ending::FreeMidValue:
                    EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
                    s = nullptr;
                    break;
                case Ending::ReExecuteMidValue:
                    EXPECT_EQ(Exec(s, "select 1"), SQL_SUCCESS) << LastStmtDiag(s).message;
                    EXPECT_EQ(s->lobj_inline_trans, 0);
                    // Outside autocommit the statement ran in a transaction of
                    // the application's.
                    if (!autocommit) {
                        EXPECT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS);
                    }
                    break;
                case Ending::NextRowMidValue:
                    EXPECT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
                    // Ended by the move itself, before the next row is read.
                    EXPECT_FALSE(CC_is_in_trans(conn));
                    EXPECT_EQ(MY_GetData(s, 1, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS)
                        << LastStmtDiag(s).message;
                    EXPECT_EQ(ind, 10);
                    break;
                case Ending::ObjectRemoved: break;
            }
            EXPECT_FALSE(CC_is_in_trans(conn));
            EXPECT_EQ(BackendState(), "idle");
            // The session goes on: a later read of another value works.
            if (s != nullptr) MY_FreeStmt(s, SQL_DROP);
            s = Row("select " + std::string(column) + " from " + table_ + " where id = 2");
            EXPECT_EQ(MY_GetData(s, 1, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS) << LastStmtDiag(s).message;
            MY_FreeStmt(s, SQL_DROP);
            if (!autocommit) MY_Transact(nullptr, conn, kCommit);
            TearDown();
            table_.clear();
        }
    }
}

// Outside autocommit, a value read after the application ended its
// transaction still leaves none open; inside the application's
// transaction the read begins and ends nothing.
TEST_P(LobColumnTransaction, ApplicationTransactionIsLeftAlone) {
    Open();
    MakeTable({{Pattern(20000), Letters(20000)}});
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    for (bool clob : {false, true}) {
        SCOPED_TRACE(clob ? "clob" : "blob");
        StatementClass *s = Row(Select(clob ? "c" : "b"));
        // The application's transaction: the read runs inside it.
        ASSERT_TRUE(CC_is_in_trans(conn));
        std::vector<Piece> pieces = ReadPieces(s, 1, SQL_C_BINARY, 8000, 1);
        EXPECT_EQ(pieces[0].rc, SQL_SUCCESS_WITH_INFO) << LastStmtDiag(s).message;
        EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
        EXPECT_TRUE(CC_is_in_trans(conn));
        EXPECT_EQ(BackendState(), "idle in transaction");
        // Its rows stay after it ends; a read then begins one of its own,
        // which ends with the value even outside autocommit.
        ASSERT_EQ(Exec(s, Select(clob ? "c" : "b")), SQL_SUCCESS) << LastStmtDiag(s).message;
        ASSERT_EQ(MY_Fetch(s), SQL_SUCCESS) << LastStmtDiag(s).message;
        ASSERT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS);
        ASSERT_FALSE(CC_is_in_trans(conn));
        pieces = ReadPieces(s, 1, SQL_C_BINARY, 8000, 1);
        EXPECT_EQ(pieces[0].rc, SQL_SUCCESS_WITH_INFO) << LastStmtDiag(s).message;
        EXPECT_TRUE(CC_is_in_trans(conn));
        pieces = ReadPieces(s, 1, SQL_C_BINARY, 8000);
        EXPECT_EQ(pieces.back().rc, SQL_NO_DATA) << LastStmtDiag(s).message;
        EXPECT_FALSE(CC_is_in_trans(conn));
        EXPECT_EQ(BackendState(), "idle");
        MY_FreeStmt(s, SQL_DROP);
    }
}

// Outside autocommit the application ends a transaction while a value is
// half read (the read's own, or its own the read ran in), then works in a
// new one. However the half-read value is then given up or read on, the new
// transaction and its work stay as they are until the application ends it.
TEST_P(LobColumnTransaction, ApplicationsNextTransactionSurvivesAHalfReadValue) {
    enum class Then { Close, ReadOn, Free, ReExecute };
    struct Case {
        const char *name;
        bool clob;
        bool read_begins_its_own;  // the application commits before the first piece
        SQLUSMALLINT end;          // how the application ends the transaction mid-value
        Then then;
    };
    constexpr SQLUSMALLINT kRollback = 1;
    const std::vector<Case> cases = {
        {"clob, read's transaction committed, then closed", true, true, kCommit, Then::Close},
        {"clob, read's transaction committed, then freed", true, true, kCommit, Then::Free},
        {"clob, read's transaction committed, then read on", true, true, kCommit, Then::ReadOn},
        {"clob, read's transaction rolled back, then re-executed", true, true, kRollback, Then::ReExecute},
        {"blob, read's transaction committed, then closed", false, true, kCommit, Then::Close},
        {"blob, read's transaction rolled back, then read on", false, true, kRollback, Then::ReadOn},
        {"clob, application's transaction committed, then closed", true, false, kCommit, Then::Close},
        {"blob, application's transaction rolled back, then freed", false, false, kRollback, Then::Free},
    };
    Open();
    MakeTable({{Pattern(20000), Letters(20000)}});
    Admin("create table " + table_ + "_w (n int)");
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatementClass *s = Row(Select(c.clob ? "c" : "b"));
        if (c.read_begins_its_own) {
            ASSERT_EQ(MY_Transact(nullptr, conn, kCommit), SQL_SUCCESS);
        }
        char buf[100];
        SQLLEN ind = 0;
        ASSERT_EQ(MY_GetData(s, 1, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_SUCCESS_WITH_INFO)
            << LastStmtDiag(s).message;
        ASSERT_EQ(MY_Transact(nullptr, conn, c.end), SQL_SUCCESS);
        StatementClass *w = Alloc();
        ASSERT_EQ(Exec(w, "insert into " + table_ + "_w values (1)"), SQL_SUCCESS) << LastStmtDiag(w).message;
        ASSERT_TRUE(CC_is_in_trans(conn));
        switch (c.then) {
            case Then::Close: EXPECT_EQ(MY_FreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << LastStmtDiag(s).message; break;
            case Then::Free:
                EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
                s = nullptr;
                break;
            case Then::ReadOn:
                // The value's transaction has gone: a clear error.
                EXPECT_EQ(MY_GetData(s, 1, SQL_C_BINARY, buf, sizeof buf, &ind), SQL_ERROR);
                EXPECT_NE(LastStmtDiag(s).message.find("transaction"), std::string::npos) << LastStmtDiag(s).message;
                break;
            case Then::ReExecute: EXPECT_EQ(Exec(s, "select 1"), SQL_SUCCESS) << LastStmtDiag(s).message; break;
        }
        EXPECT_TRUE(CC_is_in_trans(conn)) << "the application's transaction was ended for it";
        EXPECT_EQ(BackendState(), "idle in transaction");
        EXPECT_EQ(Admin("select count(*) from " + table_ + "_w"), "0") << "the application's row was committed";
        StatementClass *own = Row("select count(*) from " + table_ + "_w");
        char n[16] = {};
        EXPECT_EQ(MY_GetData(own, 1, SQL_C_CHAR, n, sizeof n, &ind), SQL_SUCCESS) << LastStmtDiag(own).message;
        EXPECT_STREQ(n, "1") << "the application's uncommitted row is gone";
        MY_FreeStmt(own, SQL_DROP);
        ASSERT_EQ(MY_Transact(nullptr, conn, kRollback), SQL_SUCCESS);
        MY_FreeStmt(w, SQL_DROP);
        if (s != nullptr) MY_FreeStmt(s, SQL_DROP);
        MY_Transact(nullptr, conn, kRollback);
    }
    Admin("drop table " + table_ + "_w");
}

// The descriptor of a CLOB value whose last bytes are already staged is
// closed behind the read's back: the piece that ends the value closes it
// and that fails. The failure is the call's, whether the read runs in the
// application's transaction (now aborted, as its next statement shows) or
// in one of its own (rolled back).
TEST_P(LobColumnTransaction, FailedCloseOfTheValueFailsItsLastPiece) {
    Open();
    MakeTable({{Pattern(10), Letters(3000)}});
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the read's own transaction" : "the application's transaction");
        StatementClass *s = nullptr;
        ASSERT_NO_FATAL_FAILURE(ReadFirstPiece(&s, "c", SQL_C_CHAR, 1001, own));
        EXPECT_EQ(s->lobj_inline_trans != 0, own);
        // The whole value is staged: the server is asked nothing more
        // until the close.
        ASSERT_NO_FATAL_FAILURE(CloseBehindTheReadsBack(s));
        const std::vector<Piece> pieces = ReadPieces(s, 1, SQL_C_CHAR, 1001);
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].rc, SQL_SUCCESS_WITH_INFO) << LastStmtDiag(s).message;
        EXPECT_EQ(pieces.back().rc, SQL_ERROR) << "the failed close is reported as a success";
        EXPECT_NE(LastStmtDiag(s).message.find("close"), std::string::npos) << LastStmtDiag(s).message;
        EXPECT_EQ(s->lobj_fd, -1);
        MY_FreeStmt(s, SQL_DROP);
        ExpectTheTransactionAfterAFailedClose(own);
    }
}

// The descriptor of a BLOB value read in part is closed behind the read's
// back; the statement is then closed, freed or moved to its next row, which
// closes it, and that fails: so does the call, naming the close, and the
// statement stays as it was (a second close or free goes through). In a
// transaction of its own the read's work is rolled back; the application's
// transaction is aborted, as its next statement shows.
TEST_P(LobColumnTransaction, FailedCloseOfAValueReadInPartFailsTheCallThatEndsIt) {
    struct Case {
        const char *name;
        std::function<RETCODE(StatementClass *)> end;
    };
    const Case cases[] = {
        {"statement closed", [](StatementClass *s) { return MY_FreeStmt(s, SQL_CLOSE); }},
        {"statement freed", [](StatementClass *s) { return MY_FreeStmt(s, SQL_DROP); }},
        {"next row fetched", [](StatementClass *s) { return MY_Fetch(s); }},
    };
    Open();
    MakeTable({{Pattern(10000), Letters(10)}, {Pattern(10), Letters(10)}});
    ASSERT_EQ(MY_SetConnectAttr(conn, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    for (const Case &c : cases) {
        for (bool own : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(own ? "the read's own transaction" : "the application's transaction");
            StatementClass *s = nullptr;
            ASSERT_NO_FATAL_FAILURE(ReadFirstPiece(&s, "b", SQL_C_BINARY, 1000, own));
            ASSERT_NO_FATAL_FAILURE(CloseBehindTheReadsBack(s));
            EXPECT_EQ(c.end(s), SQL_ERROR) << "the failed close is reported as a success";
            EXPECT_NE(LastStmtDiag(s).message.find("close"), std::string::npos) << LastStmtDiag(s).message;
            EXPECT_EQ(s->lobj_fd, -1);
            EXPECT_EQ(MY_FreeStmt(s, SQL_DROP), SQL_SUCCESS);
            ExpectTheTransactionAfterAFailedClose(own);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, LobColumnTransaction,
                         ::testing::Values(Profile::V8R6, Profile::V61, Profile::V5R0), ProfileName);

// ---------------------------------------------------------------------------
// The call interface's dynamic-fetch define reads a CLOB column in pieces
// with the byte count of each piece.

class LobColumnXalPieces : public XalServerTest {
protected:
    // Fetches the next piece of the dynamic-fetch define, 100 bytes at the
    // most, and appends it to all; *piece and *len tell which piece came
    // and how many bytes it held.
    void NextDefinePiece(XALStmt *st, std::string &all, ub1 *piece, ub4 *len) {
        ASSERT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NEED_DATA) << Error();
        void *h = nullptr;
        ub4 type = 0, iter = 0, idx = 0;
        ub1 inout = 0;
        ASSERT_EQ(XALStmtGetPieceInfo(st, err, &h, &type, &inout, &iter, &idx, piece), 0) << Error();
        char buf[128];
        memset(buf, '#', sizeof buf);
        *len = 100;
        sb2 ind = 0;
        ub2 rcode = 9;
        ASSERT_EQ(XALStmtSetPieceInfo(h, XAL_HTYPE_DEFINE, err, buf, len, XAL_NEXT_PIECE, &ind, &rcode), 0) << Error();
        ASSERT_LE(*len, 100u) << "a piece fits the room it was given";
        EXPECT_EQ(buf[*len], '#') << "a piece is the value's bytes only";
        all.append(buf, *len);
    }
};

TEST_P(LobColumnXalPieces, ClobDefineInPiecesCountsTheBytesOfEachPiece) {
    // 'a' and sixty two-byte characters: the 100th byte is the first half
    // of one, so the first piece ends a byte early.
    std::string accented = "a";
    for (int k = 0; k < 60; ++k) accented += "\xc3\xa9";
    Admin("create table " + table + " (id int, c clob)");
    Admin("insert into " + table + " values (1, lo_from_bytea(0, decode('" + HexOf(Letters(250), "0123456789abcdef") +
          "', 'hex'))), (2, lo_from_bytea(0, '')), (3, lo_from_bytea(0, convert_to('" + accented + "', 'UTF8')))");
    XALStmt *st = Prepared("select c from " + table + " order by id");
    ASSERT_NE(st, nullptr);
    char unused[100];
    XALDefine *d = nullptr;
    ASSERT_EQ(XALDefineByPos(st, &d, err, 1, unused, sizeof unused, SQLT_CHR, nullptr, nullptr, nullptr,
                             XAL_DYNAMIC_FETCH),
              0)
        << Error();
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    struct Row {
        const char *name;
        std::vector<ub4> lengths;
        std::string value;
    };
    const std::vector<Row> rows = {{"250 bytes", {100, 100, 50}, Letters(250)},
                                   {"empty", {0}, ""},
                                   {"a character across a piece's end", {99, 22}, accented}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string all;
        for (size_t k = 0; k < r.lengths.size(); ++k) {
            ub1 piece = 0;
            ub4 len = 0;
            ASSERT_NO_FATAL_FAILURE(NextDefinePiece(st, all, &piece, &len));
            EXPECT_EQ(piece, k == 0 ? XAL_FIRST_PIECE : XAL_NEXT_PIECE);
            EXPECT_EQ(len, r.lengths[k]) << "piece " << k;
        }
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
        EXPECT_EQ(all, r.value);
    }
    EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
    EXPECT_FALSE(CC_is_in_trans(svc->pSession->hdbc));
    Admin("select lo_unlink(c::oid) from " + table);
    XALHandleFree(st, XAL_HTYPE_STMT);
}

TEST_P(LobColumnXalPieces, ZeroBytesInAValueComeWithTheirPiece) {
    // A CLOB, like a BLOB, may hold 0 bytes: a piece is counted by what
    // the engine wrote, never by a terminator.
    const std::string z(1, '\0');
    struct Row {
        const char *name;
        std::string value;
    };
    const std::vector<Row> rows = {
        {"a 0 byte ending a piece", Letters(99) + z + Letters(50)},
        {"a 0 byte beginning a piece", Letters(100) + z + Letters(49)},
        {"0 bytes inside a piece and across its end", "ab" + z + z + "cd" + Letters(92) + z + z + z + "xy" + z},
        {"only 0 bytes", std::string(230, '\0')},
    };
    struct Column {
        const char *name;
        ub2 dty;
    };
    for (const Column &col : {Column{"clob", SQLT_CHR}, Column{"blob", SQLT_BIN}}) {
        SCOPED_TRACE(col.name);
        Admin("create table " + table + " (id int, v " + col.name + ")");
        std::string values;
        for (size_t k = 0; k < rows.size(); ++k)
            values += (k ? ", (" : "(") + std::to_string(k) + ", lo_from_bytea(0, decode('" +
                      HexOf(rows[k].value, "0123456789abcdef") + "', 'hex')))";
        Admin("insert into " + table + " values " + values);
        XALStmt *st = Prepared("select v from " + table + " order by id");
        ASSERT_NE(st, nullptr);
        char unused[100];
        XALDefine *d = nullptr;
        ASSERT_EQ(XALDefineByPos(st, &d, err, 1, unused, sizeof unused, col.dty, nullptr, nullptr, nullptr,
                                 XAL_DYNAMIC_FETCH),
                  0)
            << Error();
        ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            std::string all;
            for (size_t k = 0; k * 100 < r.value.size(); ++k) {
                ub1 piece = 0;
                ub4 len = 0;
                ASSERT_NO_FATAL_FAILURE(NextDefinePiece(st, all, &piece, &len));
                EXPECT_EQ(len, std::min<size_t>(100, r.value.size() - k * 100)) << "piece " << k;
            }
            EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), 0) << Error();
            EXPECT_EQ(HexOf(all, "0123456789abcdef"), HexOf(r.value, "0123456789abcdef"));
        }
        EXPECT_EQ(XALStmtFetch(st, err, 1, XAL_FETCH_NEXT, 0), XAL_NO_DATA);
        XALHandleFree(st, XAL_HTYPE_STMT);
        Admin("select lo_unlink(v::oid) from " + table);
        Admin("drop table " + table);
    }
}

INSTANTIATE_TEST_SUITE_P(Front, LobColumnXalPieces, ::testing::Values(XalRoad::Front), XalRoadName);

}  // namespace
