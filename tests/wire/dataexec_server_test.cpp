// Data at execution on the test server: values supplied in pieces after an
// execution asked for them, collected in memory and sent with the row (text
// and bind builds, straight to PostgreSQL and through the front as V8R6),
// a parameter array whose middle row is ignored, and pieces written
// straight into new large objects, read back with the large-object calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/oid.h"
#include "convert/lobj.h"
#include "convert/sqltypes.h"
#include "statement/attributes.h"
#include "statement/bind.h"
#include "statement/dataexec.h"
#include "statement/descriptor.h"
#include "statement/prepare.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Route { kStraight, kFront };

struct Case {
    const char *name;
    Route route;
    const char *extra;  // connect-string pairs that choose the build
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Text builds substitute the values into the statement; bind builds send
// them in a Bind message (server-side prepare on protocol 3.2).
const Case kCases[] = {
    {"straight_text", Route::kStraight, ";UseServerSidePrepare=0"},
    {"straight_bind", Route::kStraight, ";Protocol=3.2;UseServerSidePrepare=1"},
    {"front_text", Route::kFront, ";UseServerSidePrepare=0"},
    {"front_bind", Route::kFront, ";Protocol=3.2;UseServerSidePrepare=1"},
};

std::string ChainErrors(const QResultClass *res) {
    std::string e;
    for (const QResultClass *r = res; r; r = r->next)
        if (r->status == OBRES_FATAL_ERROR || r->status == OBRES_BAD_RESPONSE)
            e += std::string(r->sqlstate) + " " + (r->message ? r->message : "") + "; ";
    return e;
}

// Rows of the first result with columns, each row's cells joined by '|'.
std::vector<std::string> Rows(const QResultClass *res) {
    std::vector<std::string> rows;
    for (const QResultClass *r = res; r; r = r->next) {
        if (r->num_fields <= 0 || r->status == OBRES_FATAL_ERROR) continue;
        for (int64_t i = 0; i < r->num_total_rows; i++) {
            std::string row;
            for (int c = 0; c < r->num_fields; c++) {
                const TupleField &f = r->backend_tuples[i * r->num_fields + c];
                if (c > 0) row += "|";
                row += f.value ? std::string(static_cast<const char *>(f.value), (size_t)f.len) : "NULL";
            }
            rows.push_back(row);
        }
        break;
    }
    return rows;
}

std::string Wide(const char16_t *s) {
    std::string out;
    for (; *s; s++) {
        const uint16_t u = (uint16_t)*s;
        out.append(reinterpret_cast<const char *>(&u), 2);
    }
    return out;
}

class DataExecServer : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        front_port_ = SharedFrontPort();
    }
    void TearDown() override {
        if (stmt_) MY_FreeStmt(stmt_, SQL_DROP);
        stmt_ = nullptr;
    }

    // A session on the route; false (with a failure) when it cannot open.
    bool Open(Route route, const std::string &extra) {
        if (route == Route::kStraight) {
            k_ = DriverConnect(Md5ConnStr(extra));
        } else {
            if (front_port_ == 0) {
                ADD_FAILURE() << "the server front is not running (no front.env beside server.env)";
                return false;
            }
            k_ = DriverConnect("Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                               ";Server=127.0.0.1;Port=" + std::to_string(front_port_) + extra);
        }
        if (k_.rc != SQL_SUCCESS && k_.rc != SQL_SUCCESS_WITH_INFO) {
            ADD_FAILURE() << "connect: " << (k_.conn ? LastDiag(k_.conn.get()).message : "no connection");
            return false;
        }
        conn_ = k_.conn.get();
        return true;
    }

    void Exec(const std::string &sql) {
        QResultClass *res = DBC_send_query(conn_, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_EQ(ChainErrors(res), "") << sql;
        QR_Destructor(res, false);
    }
    std::vector<std::string> Select(const std::string &sql) {
        QResultClass *res = DBC_send_query(conn_, sql.c_str(), nullptr, 0);
        EXPECT_EQ(ChainErrors(res), "") << sql;
        std::vector<std::string> rows = Rows(res);
        QR_Destructor(res, false);
        return rows;
    }

    // A statement prepared with sql.
    void Prepare(const std::string &sql) {
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn_, &h), SQL_SUCCESS);
        stmt_ = static_cast<StatementClass *>(h);
        const RETCODE rc = MY_Prepare(h, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1);
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << StmtError();
    }

    std::string StmtError() const {
        int32_t number = 0;
        char *message = nullptr, *sqlstate = nullptr;
        if (!stmt_ || !STMT_get_error(stmt_, &number, &message, &sqlstate, 0)) return "";
        return std::to_string(number) + " " + (sqlstate ? sqlstate : "") + " " + (message ? message : "");
    }

    // The large-object type ids of the session. The engine sets them to 90
    // and 91 after connecting; a session opened before that step exists
    // gets them here.
    void KnowLargeObjectTypes() {
        const int16_t width = conn_->oid_bits == 64 ? 8 : 4;
        if (conn_->blobj_type.len != 4 && conn_->blobj_type.len != 8) conn_->blobj_type = CreateOid(width, 90);
        if (conn_->clobj_type.len != 4 && conn_->clobj_type.len != 8) conn_->clobj_type = CreateOid(width, 91);
    }

    // The whole content of large object id, read back in one transaction.
    std::string ReadLargeObject(uint64_t id) {
        Exec("begin");
        std::string out;
        const int32_t fd = lob_open(conn_, CreateOid(conn_->blobj_type.len, id), LO_MODE_READ);
        EXPECT_GE(fd, 0) << LastDiag(conn_).message;
        if (fd >= 0) {
            char buf[256];
            const int32_t n = lo_read_blob(conn_, fd, buf, (int32_t)sizeof buf);
            EXPECT_GE(n, 0) << LastDiag(conn_).message;
            if (n > 0) out.assign(buf, (size_t)n);
            EXPECT_GE(lob_close(conn_, fd), 0);
        }
        Exec("commit");
        return out;
    }

    static inline int front_port_ = 0;
    Connected k_;
    ConnectionClass *conn_ = nullptr;
    StatementClass *stmt_ = nullptr;
};

class DataExecBuilds : public DataExecServer, public ::testing::WithParamInterface<Case> {};

TEST_P(DataExecBuilds, PiecesOfThreeAndFourBytesStoreSeven) {
    const Case &c = GetParam();
    ASSERT_TRUE(Open(c.route, c.extra));
    Exec("create temp table dae_text(v text)");
    Prepare("insert into dae_text values (?)");
    char token[8] = {0};
    SQLLEN word = SQL_DATA_AT_EXEC;
    ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token, sizeof token, &word),
              SQL_SUCCESS);

    ASSERT_EQ(MY_Execute(stmt_, 0), SQL_NEED_DATA) << StmtError();
    SQLPOINTER named = nullptr;
    ASSERT_EQ(MY_ParamData(stmt_, &named), SQL_NEED_DATA) << StmtError();
    EXPECT_EQ(named, token);
    ASSERT_EQ(MY_PutData(stmt_, (SQLPOINTER) "abc", 3), SQL_SUCCESS) << StmtError();
    ASSERT_EQ(MY_PutData(stmt_, (SQLPOINTER) "defg", 4), SQL_SUCCESS) << StmtError();
    const RETCODE rc = MY_ParamData(stmt_, &named);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << StmtError();

    EXPECT_EQ(Select("select v, octet_length(v) from dae_text"), std::vector<std::string>{"abcdefg|7"});
    // The sequence is over.
    EXPECT_EQ(MY_PutData(stmt_, (SQLPOINTER) "x", 1), SQL_ERROR);
}

// Wide pieces are collected as they come and converted once, by the
// length they add up to.
TEST_P(DataExecBuilds, WidePiecesStoreTheirText) {
    const Case &c = GetParam();
    ASSERT_TRUE(Open(c.route, c.extra));
    Exec("create temp table dae_wide(v text)");
    Prepare("insert into dae_wide values (?)");
    char token[8] = {0};
    SQLLEN word = SQL_DATA_AT_EXEC;
    ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, token, sizeof token, &word),
              SQL_SUCCESS);
    ASSERT_EQ(MY_Execute(stmt_, 0), SQL_NEED_DATA) << StmtError();
    ASSERT_EQ(MY_ParamData(stmt_, nullptr), SQL_NEED_DATA) << StmtError();
    for (const std::string &piece : {Wide(u"ab"), Wide(u"cde")}) {
        std::vector<char> block(piece.begin(), piece.end());
        ASSERT_EQ(MY_PutData(stmt_, block.data(), (SQLLEN)block.size()), SQL_SUCCESS) << StmtError();
    }
    const RETCODE rc = MY_ParamData(stmt_, nullptr);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << StmtError();
    EXPECT_EQ(Select("select v, octet_length(v) from dae_wide"), std::vector<std::string>{"abcde|5"});
}

// Three rows, the middle one ignored: each remaining row asks for its own
// value after the one before it ran.
TEST_P(DataExecBuilds, ArrayRowsAskForTheirValuesInTurn) {
    const Case &c = GetParam();
    ASSERT_TRUE(Open(c.route, c.extra));
    Exec("create temp table dae_rows(v text)");
    Prepare("insert into dae_rows values (?)");
    char values[3][8] = {};
    SQLLEN words[3] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    uint16_t operations[3] = {0, 1, 0};
    uint16_t status[3] = {99, 99, 99};
    uint32_t processed = 99;
    ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, SQL_C_CHAR, SQL_VARCHAR, 8, 0, values, 8, words), SQL_SUCCESS);
    stmt_->apd->apdopts.paramset_size = 3;
    stmt_->apd->apdopts.param_operation_ptr = operations;
    stmt_->ipd->ipdopts.param_status_ptr = status;
    stmt_->ipd->ipdopts.param_processed_ptr = &processed;

    ASSERT_EQ(MY_Execute(stmt_, 0), SQL_NEED_DATA) << StmtError();
    ASSERT_EQ(MY_ParamData(stmt_, nullptr), SQL_NEED_DATA) << StmtError();
    ASSERT_EQ(MY_PutData(stmt_, (SQLPOINTER) "row0", SQL_NTS), SQL_SUCCESS) << StmtError();
    ASSERT_EQ(MY_ParamData(stmt_, nullptr), SQL_NEED_DATA) << StmtError();
    EXPECT_EQ(stmt_->exec_current_row, 2);
    ASSERT_EQ(MY_PutData(stmt_, (SQLPOINTER) "row2", SQL_NTS), SQL_SUCCESS) << StmtError();
    const RETCODE rc = MY_ParamData(stmt_, nullptr);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << StmtError();

    EXPECT_EQ(Select("select v from dae_rows order by v"), (std::vector<std::string>{"row0", "row2"}));
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 7);
    EXPECT_EQ(status[2], 0);
    EXPECT_EQ(processed, 2u);
}

INSTANTIATE_TEST_SUITE_P(Builds, DataExecBuilds, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Large-object parameters: the pieces go into a new object by fast-path
// calls; the row names the object. Through the front as V8R6, whose text
// build names the object as an oid.
struct LobCase {
    const char *name;
    bool binary;            // binary object, else character object
    int16_t ctype;
    std::vector<std::string> pieces;
    std::string stored;     // the object's content
};

void PrintTo(const LobCase &c, std::ostream *os) { *os << c.name; }

const LobCase kLobCases[] = {
    {"blob_hex_pieces", true, SQL_C_CHAR, {"0A0B", "0C0D0E"}, std::string("\x0a\x0b\x0c\x0d\x0e", 5)},
    {"blob_binary_pieces", true, SQL_C_BINARY, {std::string("\x00\x01", 2), std::string("\xff", 1)},
     std::string("\x00\x01\xff", 3)},
    {"clob_wide_pieces", false, SQL_C_WCHAR, {Wide(u"ab"), Wide(u"\u4e2d")}, "ab\xd6\xd0"},
};

class DataExecLargeObjects : public DataExecServer, public ::testing::WithParamInterface<LobCase> {};

TEST_P(DataExecLargeObjects, PiecesAreWrittenIntoANewObject) {
    const LobCase &c = GetParam();
    // Wide pieces are written in the client encoding of the session.
    ASSERT_TRUE(Open(Route::kFront, ";UseServerSidePrepare=0;ClientEncoding=GBK"));
    KnowLargeObjectTypes();
    Exec("create temp table dae_lob(o oid)");
    Prepare("insert into dae_lob values (?)");
    char token[8] = {0};
    SQLLEN word = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, c.ctype, c.binary ? SQL_LONGVARBINARY : SQL_LONGVARCHAR, 0, 0, token,
                               sizeof token, &word),
              SQL_SUCCESS);
    // The type catalogue of a server from 6.1 sends long data as its BLOB
    // and CLOB types; the object types are the ones the session names.
    stmt_->ipd->ipdopts.parameters[0].OBType = c.binary ? conn_->blobj_type : conn_->clobj_type;

    ASSERT_EQ(MY_Execute(stmt_, 0), SQL_NEED_DATA) << StmtError();
    ASSERT_EQ(MY_ParamData(stmt_, nullptr), SQL_NEED_DATA) << StmtError();
    for (const std::string &piece : c.pieces) {
        std::vector<char> block(piece.begin(), piece.end());
        ASSERT_EQ(MY_PutData(stmt_, block.data(), (SQLLEN)block.size()), SQL_SUCCESS) << StmtError();
    }
    EXPECT_GE(stmt_->lobj_fd, 0);
    const uint64_t id = OidValue(stmt_->pdata_info.pdata[0].lobj_oid);
    ASSERT_NE(id, 0u);
    const RETCODE rc = MY_ParamData(stmt_, nullptr);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << StmtError();
    // Closed, and committed in autocommit.
    EXPECT_EQ(stmt_->lobj_fd, -1);
    EXPECT_FALSE(CC_is_in_trans(conn_));

    EXPECT_EQ(Select("select o from dae_lob"), std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(ReadLargeObject(id), c.stored);
    Exec("select lo_unlink(" + std::to_string(id) + ")");
}

INSTANTIATE_TEST_SUITE_P(Pieces, DataExecLargeObjects, ::testing::ValuesIn(kLobCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A long value bound whole (not at execution) is stored in a new object by
// the statement build itself, committed in autocommit, and named by its id.
TEST_F(DataExecServer, WholeLongValueIsStoredInANewObject) {
    ASSERT_TRUE(Open(Route::kFront, ";UseServerSidePrepare=0"));
    KnowLargeObjectTypes();
    Exec("create temp table dae_lob(o oid)");
    Prepare("insert into dae_lob values (?)");
    const std::string bytes("\x00\x01'\\\xff", 5);
    std::vector<char> block(bytes.begin(), bytes.end());
    SQLLEN word = (SQLLEN)block.size();
    ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, block.data(),
                               (SQLLEN)block.size(), &word),
              SQL_SUCCESS);
    stmt_->ipd->ipdopts.parameters[0].OBType = conn_->blobj_type;
    ASSERT_EQ(MY_Execute(stmt_, 0), SQL_SUCCESS) << StmtError();
    EXPECT_FALSE(CC_is_in_trans(conn_));
    const std::vector<std::string> ids = Select("select o from dae_lob");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ReadLargeObject(std::stoull(ids[0])), bytes);
    Exec("select lo_unlink(" + ids[0] + ")");
}

// A piece that is not hexadecimal text for a binary object is refused
// before anything is written; the object made for the first piece is
// closed by the next MY_ParamData.
TEST_F(DataExecServer, BadHexPieceForABinaryObjectIsRefused) {
    ASSERT_TRUE(Open(Route::kFront, ";UseServerSidePrepare=0"));
    KnowLargeObjectTypes();
    Exec("create temp table dae_lob(o oid)");
    Prepare("insert into dae_lob values (?)");
    char token[8] = {0};
    SQLLEN word = SQL_DATA_AT_EXEC;
    ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, SQL_C_CHAR, SQL_LONGVARBINARY, 0, 0, token, sizeof token, &word),
              SQL_SUCCESS);
    stmt_->ipd->ipdopts.parameters[0].OBType = conn_->blobj_type;
    ASSERT_EQ(MY_Execute(stmt_, 0), SQL_NEED_DATA) << StmtError();
    ASSERT_EQ(MY_ParamData(stmt_, nullptr), SQL_NEED_DATA) << StmtError();
    ASSERT_EQ(MY_PutData(stmt_, (SQLPOINTER) "0A0B", 4), SQL_SUCCESS) << StmtError();
    EXPECT_EQ(MY_PutData(stmt_, (SQLPOINTER) "0G", 2), SQL_ERROR);
    EXPECT_NE(StmtError().find("hexadecimal"), std::string::npos) << StmtError();
    const uint64_t id = OidValue(stmt_->pdata_info.pdata[0].lobj_oid);
    const RETCODE rc = MY_ParamData(stmt_, nullptr);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << StmtError();
    EXPECT_EQ(stmt_->lobj_fd, -1);
    EXPECT_EQ(ReadLargeObject(id), std::string("\x0a\x0b", 2));
    Exec("select lo_unlink(" + std::to_string(id) + ")");
}

// The object the pieces went into has its descriptor closed behind the
// statement's back: the MY_ParamData that ends the value closes it, that
// fails, and so does the call, naming the close, and the sequence is given
// up. In autocommit the transaction begun for the pieces is rolled back and
// no row names the removed object; in the application's transaction (now
// aborted) nothing runs on in it.
TEST_F(DataExecServer, FailedCloseOfThePiecesObjectFailsTheParamDataThatEndsIt) {
    ASSERT_TRUE(Open(Route::kFront, ";UseServerSidePrepare=0"));
    KnowLargeObjectTypes();
    Exec("create temp table dae_lob(o oid)");
    Prepare("insert into dae_lob values (?)");
    for (const bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit" : "the application's transaction");
        ASSERT_EQ(MY_SetConnectAttr(conn_, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit ? 1 : 0), 0),
                  SQL_SUCCESS);
        char token[8] = {0};
        SQLLEN word = SQL_DATA_AT_EXEC;
        ASSERT_EQ(MY_BindParameter(stmt_, 1, 1, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, token, sizeof token, &word),
                  SQL_SUCCESS);
        stmt_->ipd->ipdopts.parameters[0].OBType = conn_->blobj_type;
        ASSERT_EQ(MY_Execute(stmt_, 0), SQL_NEED_DATA) << StmtError();
        ASSERT_EQ(MY_ParamData(stmt_, nullptr), SQL_NEED_DATA) << StmtError();
        ASSERT_EQ(MY_PutData(stmt_, (SQLPOINTER) "\x01\x02", 2), SQL_SUCCESS) << StmtError();
        ASSERT_GE(stmt_->lobj_fd, 0);
        Exec("select lo_close(" + std::to_string(stmt_->lobj_fd) + ")");
        EXPECT_EQ(MY_ParamData(stmt_, nullptr), SQL_ERROR) << "the failed close is reported as a success";
        EXPECT_NE(StmtError().find("close"), std::string::npos) << StmtError();
        EXPECT_EQ(stmt_->lobj_fd, -1);
        // The sequence is given up: a further call runs no row.
        EXPECT_EQ(MY_ParamData(stmt_, nullptr), SQL_ERROR);
        if (autocommit) {
            EXPECT_FALSE(CC_is_in_trans(conn_));
            EXPECT_EQ(Select("select count(*) from dae_lob"), std::vector<std::string>{"0"})
                << "a row names the rolled-back object";
        } else {
            QResultClass *res = DBC_send_query(conn_, "select 1", nullptr, 0);
            EXPECT_NE(ChainErrors(res), "") << "the aborted transaction is hidden";
            QR_Destructor(res, false);
            ASSERT_EQ(MY_Transact(nullptr, conn_, 1), SQL_SUCCESS);  // rollback
            ASSERT_EQ(MY_SetConnectAttr(conn_, SQL_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
            EXPECT_EQ(Select("select count(*) from dae_lob"), std::vector<std::string>{"0"});
        }
        MY_FreeStmt(stmt_, SQL_CLOSE);
    }
}

}  // namespace
