// Statement descriptions from the real server, straight (taken as 3.1.0) and
// through the front as V8R6: Parse, Describe(statement) and Sync of a query
// with parameters of several types, the parameter records and result-column
// fields that come back, a statement without result columns, and a refused
// statement that leaves the connection usable.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/describe.h"
#include "connection/extended.h"
#include "connection/query.h"
#include "statement/descriptor.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

// The value picks the connect string in SetUp, and the Front value also turns on checks that only
// make sense there: the 8.6 version and the recorded message order.
enum class Road { Straight, Front };

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter value.
void PrintTo(Road r, std::ostream *os) { *os << (r == Road::Straight ? "Straight" : "Front"); }

// The result becomes the last part of the test's name, so it must be unique per value and hold
// only letters, digits or underscores.
std::string RoadName(const ::testing::TestParamInfo<Road> &info) {
    return info.param == Road::Straight ? "Straight" : "Front";
}

// Each test gets its own session, statement and temporary table, so nothing a test describes
// carries over to the next one.
class DescribeServer : public ServerTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        std::string connstr = Md5ConnStr();
        if (GetParam() == Road::Front) {
            const int port = SharedFrontPort();
            // A missing front fails the Front tests instead of skipping them.
            ASSERT_NE(port, 0) << "the server front is not running";
            connstr = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                      ";Server=127.0.0.1;Port=" + std::to_string(port);
        }
        k_ = DriverConnect(connstr);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        // Makes sure the session was really taken as V8R6; otherwise the Front run could pass
        // while repeating the Straight one.
        if (GetParam() == Road::Front) {
            ASSERT_EQ(conn->ob_version_major, 8);
            ASSERT_EQ(conn->ob_version_minor, 6);
        }
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        stmt = static_cast<StatementClass *>(h);
        // The double quotes are part of the name. They keep its upper case wherever the name is
        // pasted into SQL, also inside the regclass literal used later.
        table = "\"DESC_" + std::to_string(conn->be_pid) + "\"";
        Exec("create temporary table " + table +
             " (\"ID\" int4 not null, \"NAME\" varchar(20), \"AMOUNT\" numeric(10,2),"
             " \"TS\" timestamp(3), \"NOTE\" text, \"BIG\" int8)");
    }
    // Runs before the fixture's members are destroyed, so the statement is dropped while k_ still
    // holds its connection.
    void TearDown() override {
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
    }
    void Exec(const std::string &sql) {
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    // Gives the first column of a one-row result. No row, several rows and a NULL all come back as
    // an empty string, so an expected value must not be empty.
    std::string Value(const std::string &sql) {
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        std::string v;
        if (res && res->num_total_rows == 1 && res->backend_tuples[0].value)
            v = reinterpret_cast<const char *>(res->backend_tuples[0].value);
        QR_Destructor(res, false);
        return v;
    }
    // Parse (unnamed), Describe(statement), Sync, and the answer.
    RETCODE Describe(const std::string &sql) {
        char plan[DBC_SERVER_NAME_SIZE] = "";
        // Cleared on every call, so that text left by an earlier refused statement can't be taken
        // for this one's.
        sqlstate[0] = '\0';
        errmsg[0] = '\0';
        // The codes -100 and -101 tell which of the two sends failed; neither is an ODBC return
        // code, so a failed assertion shows the step.
        if (DBC_send_parse(conn, stmt, sql.c_str(), plan, sqlstate, errmsg, sizeof errmsg) != 0)
            return -100;
        if (DBC_send_describe(conn, 'S', plan, stmt->ipd, stmt->ird) != 0) return -101;
        return DBC_receive_msg_for_parse_and_describe(conn, ipd(), ird(), sqlstate, errmsg,
                                                      sizeof errmsg);
    }
    // Types of the messages this session sent through the front, in order
    // (the front's record, one JSON object a line).
    std::vector<std::string> FrontRecordTypes() {
        // The front's record lies in a directory beside the settings file, so the file name is cut
        // off at the last slash.
        const std::string env = getenv_or("OMBRIX_TEST_SERVER_ENV");
        std::ifstream f(env.substr(0, env.rfind('/')) + "/front/record.jsonl");
        // The trailing comma ends the number: pid 12 must not match a line with pid 123.
        const std::string pid = "\"pid\":" + std::to_string(conn->be_pid) + ",";
        std::vector<std::string> types;
        std::string line;
        while (std::getline(f, line)) {
            if (line.find(pid) == std::string::npos ||
                line.find("\"from\":\"client\"") == std::string::npos)
                continue;
            const size_t at = line.find("\"type\":\"");
            if (at == std::string::npos) continue;
            // The searched key is 8 characters long, so start is the first character of its value
            // and end the closing quote; a value of Q gives "Q".
            const size_t start = at + 8, end = line.find('"', start);
            types.push_back(line.substr(start, end - start));
        }
        return types;
    }
    IPDFields *ipd() { return SC_get_IPDF(stmt); }
    IRDFields *ird() { return SC_get_IRDF(stmt); }

    // Owns the connection; conn is only a borrowed pointer into it.
    Connected k_;
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    std::string table;
    // Five characters of SQLSTATE and the terminator.
    char sqlstate[6];
    char errmsg[256];
};

TEST_P(DescribeServer, ParametersAndColumnsOfAQuery) {
    // The parameters get their types in different ways: $2 from its cast, $5 from the integer it
    // is added to, the others from the column they are compared with. $5 also comes first in the
    // text, so order of appearance and number differ.
    const std::string sql =
        "select \"ID\", \"NAME\", \"AMOUNT\", \"TS\", \"NOTE\", \"BIG\", 1 + $5 as \"EXPR\" from " +
        table +
        " where \"ID\" = $1 and \"NAME\" = $2::varchar and \"AMOUNT\" > $3 and \"TS\" < $4"
        " and \"NOTE\" = $6 and \"BIG\" = $7";
    ASSERT_EQ(Describe(sql), SQL_SUCCESS) << errmsg;
    if (GetParam() == Road::Front) {
        // One round trip after the set-up's table: Parse, Describe and Sync.
        const std::vector<std::string> sent = FrontRecordTypes();
        // Guards the end() - 4 below. Only the tail is compared, since the session's earlier
        // messages are in the record too.
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
                  (std::vector<std::string>{"Q", "P", "D", "S"}));
    }

    // Rows go by parameter number. A parameter description carries type ids without length or
    // precision, so the declared sizes don't show: $2 is 254 wide although NAME is varchar(20),
    // and $4 has 6 fractional digits although TS is timestamp(3).
    struct Param {
        uint64_t type;
        int16_t sqltype;
        uint64_t column_size;
        int16_t decimal_digits;
    } params[] = {
        {23, 4, 10, 0},
        {1043, 12, 254, 0},
        {1700, 2, 65535, -1},
        {1114, 93, 26, 6},
        {23, 4, 10, 0},
        {25, 12, 8000, 0},
        {20, -5, 19, 0},
    };
    // Must hold before the loop indexes seven records.
    ASSERT_EQ(ipd()->count, 7);
    for (int i = 0; i < 7; i++) {
        const ParameterImplClass &p = ipd()->parameters[i];
        const Param &e = params[i];
        EXPECT_EQ(OidValue(p.OBType), e.type) << "parameter " << i + 1;
        EXPECT_EQ(p.OBType.len, 4);
        EXPECT_EQ(p.SQLType, e.sqltype) << "parameter " << i + 1;
        EXPECT_EQ(p.column_size, e.column_size) << "parameter " << i + 1;
        EXPECT_EQ(p.decimal_digits, e.decimal_digits) << "parameter " << i + 1;
        EXPECT_EQ(p.param_locate, i + 1);
        EXPECT_EQ(p.nullable, 1);
    }
    EXPECT_EQ(ipd()->parameters[2].precision, -1);

    // Unlike parameters, result columns carry their declared modifiers. AMOUNT, numeric(10,2),
    // displays in 12: ten digits, sign and point. TS, timestamp(3), takes 23: 19 up to the
    // seconds, the point and three digits. The colid is the position in the create statement, or 0
    // for the expression.
    struct Column {
        const char *alias;
        uint64_t type;
        int16_t sqltype;
        int32_t column_size;
        int16_t decimal_digits;
        int32_t display_size;
        SQLLEN length;
        int16_t colid;
    } columns[] = {
        {"ID", 23, 4, 10, 0, 11, 4, 1},
        {"NAME", 1043, 12, 20, 0, 20, 20, 2},
        {"AMOUNT", 1700, 2, 10, 2, 12, 12, 3},
        {"TS", 1114, 93, 23, 3, 23, 16, 4},
        {"NOTE", 25, 12, 8000, -1, 8000, 8000, 5},
        {"BIG", 20, -5, 19, 0, 20, 8, 6},
        {"EXPR", 23, 4, 10, 0, 11, 4, 0},
    };
    ASSERT_EQ(ird()->nfields, 7);
    const std::string relid = Value("select '" + table + "'::regclass::oid");
    // Six columns come from the same table, yet they share a single table entry.
    ASSERT_EQ(stmt->ntab, 1);
    EXPECT_EQ(std::to_string(OidValue(stmt->ti[0]->relid)), relid);
    for (int i = 0; i < 7; i++) {
        const FIELD_INFO *f = ird()->fi[i];
        const Column &e = columns[i];
        EXPECT_STREQ(f->alias, e.alias);
        EXPECT_EQ(OidValue(f->type), e.type) << e.alias;
        EXPECT_EQ(f->SQLType, e.sqltype) << e.alias;
        EXPECT_EQ(f->column_size, e.column_size) << e.alias;
        EXPECT_EQ(f->decimal_digits, e.decimal_digits) << e.alias;
        EXPECT_EQ(f->display_size, e.display_size) << e.alias;
        EXPECT_EQ(f->length, e.length) << e.alias;
        EXPECT_EQ(f->colid, e.colid) << e.alias;
        // A row description says nothing of nullability, even for a NOT NULL column.
        EXPECT_EQ(f->nullable, 2) << e.alias;
        // An expression belongs to no table, so EXPR must have no entry.
        EXPECT_EQ(f->ti, e.colid ? stmt->ti[0] : nullptr) << e.alias;
    }
    // Indexes count from zero: these are NAME and TS.
    EXPECT_EQ(ird()->fi[1]->charType, 1);
    EXPECT_EQ(ird()->fi[3]->d_i_code, 3);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
}

TEST_P(DescribeServer, AStatementWithoutResultColumns) {
    // The parameters take the types of the target columns, integer and timestamp.
    ASSERT_EQ(Describe("insert into " + table + " (\"ID\", \"TS\") values ($1, $2)"), SQL_SUCCESS)
        << errmsg;
    ASSERT_EQ(ipd()->count, 2);
    EXPECT_EQ(ipd()->parameters[0].SQLType, 4);
    EXPECT_EQ(ipd()->parameters[1].SQLType, 93);
    EXPECT_EQ(ird()->nfields, 0);
    // A later query on the same statement gets its columns.
    ASSERT_EQ(Describe("select \"NAME\" from " + table), SQL_SUCCESS) << errmsg;
    // The two parameters of the insert must be gone: a new description replaces the old one, even
    // when it is empty.
    EXPECT_EQ(ipd()->count, 0);
    ASSERT_EQ(ird()->nfields, 1);
    EXPECT_STREQ(ird()->fi[0]->alias, "NAME");
}

TEST_P(DescribeServer, ARefusedStatementLeavesTheConnectionUsable) {
    EXPECT_EQ(Describe("select * from no_such_table_for_describe where x = $1"), SQL_ERROR);
    // PostgreSQL's code for an undefined table.
    EXPECT_STREQ(sqlstate, "42P01");
    EXPECT_NE(strstr(errmsg, "no_such_table_for_describe"), nullptr) << errmsg;
    // The newest record sits at err_count - 1.
    EXPECT_EQ(conn->__error_number[conn->err_count - 1], 110);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    ASSERT_EQ(Describe("select $1::int8 as \"N\""), SQL_SUCCESS) << errmsg;
    ASSERT_EQ(ipd()->count, 1);
    EXPECT_EQ(ipd()->parameters[0].SQLType, -5);
    // A simple query after the extended exchanges shows that no unread answer is left over to be
    // mistaken for its own.
    EXPECT_EQ(Value("select 'still here'"), "still here");
}

INSTANTIATE_TEST_SUITE_P(Roads, DescribeServer, ::testing::Values(Road::Straight, Road::Front),
                         RoadName);

}  // namespace
