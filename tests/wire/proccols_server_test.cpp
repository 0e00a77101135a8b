// The procedure-parameter catalog against the test server, in each of its
// three query forms: straight to PostgreSQL (taken for a 3.1.0 server: the
// argument head of the procedure source), and through the front as a 4.1.0
// server (one catalog row per parameter), a 6.1.3 server and a V8R6 server
// (argument arrays; the owner tried as a package first). The fixture's
// procedures live in PROC_CAT, PROC_PKG (a package of PROC_CAT) and
// PROC_ODD (argument names an older server's source head cannot hold).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "catalog/proccols.h"
#include "connect_support.h"
#include "connection/connection.h"
#include "statement/fetch.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement_text_support.h"
#include "testenv.h"

using namespace ombrix::test;

namespace {

enum class Road { Direct310, Front410, Front613, FrontV8R6 };

FrontRoad Info(Road r) {
    switch (r) {
        case Road::Direct310: return {"Direct310", nullptr, nullptr};
        case Road::Front410: return {"Front410", "proccols-v410", R"({"parameters": {"server_version": "V4R1"}})"};
        case Road::Front613:
            return {"Front613", "proccols-v613",
                    R"({"parameters": {"server_version": null},)"
                    R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
                    R"( "lob_type_ids": {"blob": 11659, "clob": 11658},)"
                    R"( "settings": {"case_sensitive": "off"}})"};
        case Road::FrontV8R6: return {"FrontV8R6", "proccols-v8r6", "{}"};
    }
    return {"", nullptr, nullptr};
}
void PrintTo(Road r, std::ostream *os) { *os << Info(r).name; }
std::string RoadName(const ::testing::TestParamInfo<Road> &i) { return Info(i.param).name; }

bool ParamTable(Road r) { return r == Road::Front410; }
bool PackageFirst(Road r) { return r == Road::Front613 || r == Road::FrontV8R6; }

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct Answer {
    RETCODE rc = SQL_ERROR;
    std::vector<Row> rows;
    std::string error;  // "SQLSTATE message" of the statement's newest record
};

struct Args {
    const char *owner = nullptr;
    const char *proc = nullptr;
    const char *column = nullptr;
    int case_sensitive = 0;
    bool metadata_id = false;
    SQLSMALLINT owner_len = SQL_NTS;
};

std::string StmtError(StatementClass *stmt) {
    int32_t number = 0;
    char *message = nullptr, *state = nullptr;
    if (!STMT_get_error(stmt, &number, &message, &state, 0)) return "";
    return std::string(state ? state : "") + " " + (message ? message : "");
}

// Runs the catalog on a new statement and reads every row as text.
Answer ProcCols(ConnectionClass *conn, const Args &a) {
    Answer out;
    HSTMT h = nullptr;
    if (MY_AllocStmt(conn, &h) != SQL_SUCCESS) return out;
    auto *stmt = static_cast<StatementClass *>(h);
    stmt->options.metadata_id = a.metadata_id ? 1 : 0;
    auto u = [](const char *s) { return reinterpret_cast<const SQLCHAR *>(s); };
    out.rc = MY_ProcedureColumns(h, nullptr, 0, u(a.owner), a.owner_len, u(a.proc), SQL_NTS, u(a.column),
                                 SQL_NTS, a.case_sensitive);
    if (out.rc != SQL_SUCCESS) {
        out.error = StmtError(stmt);
    } else {
        for (;;) {
            const RETCODE rc = MY_Fetch(h);
            if (rc == SQL_NO_DATA) break;
            if (rc != SQL_SUCCESS) {
                out.error = "fetch: " + StmtError(stmt);
                break;
            }
            Row row;
            for (SQLUSMALLINT col = 1; col <= PROCCOLS_NUM_COLUMNS; col++) {
                char buf[512];
                SQLLEN ind = 0;
                const RETCODE g = MY_GetData(h, col, 1 /* SQL_C_CHAR */, buf, sizeof buf, &ind);
                if (g != SQL_SUCCESS) {
                    row.push_back(std::string("<get-data failed>"));
                } else if (ind == SQL_NULL_DATA) {
                    row.push_back(std::nullopt);
                } else {
                    row.push_back(std::string(buf));
                }
            }
            out.rows.push_back(std::move(row));
        }
    }
    MY_FreeStmt(h, SQL_DROP);
    return out;
}

// Columns of each row joined by "|", NULL as "~".
std::vector<std::string> Project(const std::vector<Row> &rows, const std::vector<int> &cols) {
    std::vector<std::string> out;
    for (const Row &r : rows) {
        std::string s;
        for (size_t i = 0; i < cols.size(); i++) {
            if (i) s += "|";
            const Value &v = r[(size_t)cols[i] - 1];
            s += v ? *v : "~";
        }
        out.push_back(s);
    }
    return out;
}
// Schema, procedure, parameter, mode, position, server type.
const std::vector<int> kKeyColumns = {PROCCOLS_PROCEDURE_SCHEM, PROCCOLS_PROCEDURE_NAME,
                                      PROCCOLS_COLUMN_NAME,     PROCCOLS_COLUMN_TYPE,
                                      PROCCOLS_ORDINAL_POSITION, PROCCOLS_COLUMN_DBTYPE};
std::vector<int> AllColumns() {
    std::vector<int> v;
    for (int i = 2; i <= PROCCOLS_NUM_COLUMNS; i++) v.push_back(i);
    return v;
}

class ProcColumnsBase : public ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        for (Road r : {Road::Front410, Road::Front613, Road::FrontV8R6})
            WriteFrontProfile(Info(r).app, Info(r).profile);
    }
    void Open(Road r, const std::string &extra = "") {
        road_ = r;
        const FrontRoad i = Info(r);
        std::string cs = "Database=" + env_.db + ";UID=" + env_.user_md5 + ";PWD=" + env_.password_md5 +
                         ";Server=127.0.0.1" + extra;
        if (i.app) {
            ASSERT_NE(SharedFrontPort(), 0) << "the front is not running";
            cs += ";Port=" + std::to_string(SharedFrontPort()) + ";AppName=" + i.app;
        } else {
            cs += ";Port=" + std::to_string(env_.port);
        }
        k_ = DriverConnect(cs);
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
    }
    Road road() const { return road_; }

    Road road_ = Road::Direct310;
    Connected k_;
    ConnectionClass *conn = nullptr;
};

// ---------------------------------------------------------------------------
// Which rows come, for names, patterns and modes of every kind.

struct RowsCase {
    const char *name;
    Args args;
    std::vector<std::string> rows;  // kKeyColumns
    // The rows of the parameter-table form where they differ (the name
    // conditions run on the server there, and a function without
    // parameters has no rows).
    std::optional<std::vector<std::string>> param_table_rows;
};

void PrintTo(const RowsCase &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> kFAdd = {"PROC_CAT|F_ADD|RETURN_VALUE|5|0|1700",
                                        "PROC_CAT|F_ADD|A|1|1|23", "PROC_CAT|F_ADD|B|1|2|1700"};
const std::vector<std::string> kMixed = {"PROC_CAT|MixedCase|RETURN_VALUE|5|0|23",
                                         "PROC_CAT|MixedCase|MixedArg|1|1|23",
                                         "PROC_CAT|MixedCase|UPPERARG|1|2|25"};

const RowsCase kRowsCases[] = {
    {"InParametersAndReturnValue", {"PROC_CAT", "F_ADD"}, kFAdd, {}},
    {"InInOutAndOut",
     {"PROC_CAT", "P_MODES"},
     {"PROC_CAT|P_MODES|A|1|1|23", "PROC_CAT|P_MODES|B|2|2|1043", "PROC_CAT|P_MODES|C|4|3|1114"},
     {}},
    {"RefCursorFunction",
     {"PROC_CAT", "F_CURSOR"},
     {"PROC_CAT|F_CURSOR|RETURN_VALUE|5|0|1790", "PROC_CAT|F_CURSOR|N|1|1|23"},
     {}},
    {"FunctionWithoutArguments",
     {"PROC_CAT", "F_NOARGS"},
     {"PROC_CAT|F_NOARGS|RETURN_VALUE|5|0|1082"},
     std::vector<std::string>{}},
    {"ProcedureWithoutArguments", {"PROC_CAT", "P_NOARGS"}, {}, {}},
    {"OverloadsEachWhole",
     {"PROC_CAT", "F_OVER"},
     {"PROC_CAT|F_OVER|RETURN_VALUE|5|0|23", "PROC_CAT|F_OVER|A|1|1|23",
      "PROC_CAT|F_OVER|RETURN_VALUE|5|0|25", "PROC_CAT|F_OVER|A|1|1|25", "PROC_CAT|F_OVER|B|1|2|25"},
     {}},
    {"MixedCaseNameUpperCasedMissesIt", {"PROC_CAT", "MixedCase"}, {}, {}},
    {"MixedCaseNameCaseSensitive", {"PROC_CAT", "MixedCase", nullptr, 1}, kMixed, {}},
    {"LowerCaseNameUpperCased", {"proc_cat", "f_add"}, kFAdd, {}},
    {"QuotesInNames",
     {"PROC_CAT", "O'NAME"},
     {"PROC_CAT|O'NAME|RETURN_VALUE|5|0|23", "PROC_CAT|O'NAME|A'B|1|1|23", "PROC_CAT|O'NAME|X\"Y|1|2|23"},
     {}},
    {"ApostropheStaysInTheLiteral", {"PROC_CAT", "F_ADD' OR 'X'='X"}, {}, {}},
    {"PercentSignsOnlyKeepReturnValue", {"PROC_CAT", "F_ADD", "%%"}, kFAdd, {}},
    {"ColumnPatternKeepsPositions", {"PROC_CAT", "F_ADD", "B%"}, {"PROC_CAT|F_ADD|B|1|2|1700"}, {}},
    {"ReturnValueAsked",
     {"PROC_CAT", "F_ADD", "RETURN_VALUE"},
     {"PROC_CAT|F_ADD|RETURN_VALUE|5|0|1700"},
     std::vector<std::string>{}},
    {"UnderscoreMatchesOneCharacter",
     {"PROC_CAT", "MixedCase", "UPPER___", 1},
     {"PROC_CAT|MixedCase|UPPERARG|1|2|25"},
     {}},
    {"EscapedUnderscoreIsLiteral", {"PROC\\_CAT", "F\\_ADD"}, kFAdd, {}},
    {"EscapedUnderscoreMatchesNoOtherCharacter", {"PROC_CAT", "F\\_AD\\_"}, {}, {}},
    // The parameter name is matched on the client as the connection compares
    // (not case-sensitive here); the parameter table compares on the server.
    {"ClientMatchFollowsTheConnection",
     {"PROC_CAT", "MixedCase", "mixedarg", 1},
     {"PROC_CAT|MixedCase|MixedArg|1|1|23"},
     std::vector<std::string>{}},
    {"AnyOwner", {"", "M_ONE"}, {"PROC_PKG|M_ONE|RETURN_VALUE|5|0|23", "PROC_PKG|M_ONE|A|1|1|23"}, {}},
    {"IdentifiersIgnoreCase", {"proc_cat", "mixedcase", nullptr, 0, true}, kMixed, {}},
    {"IdentifierParameterIgnoresCase",
     {"proc_cat", "mixedcase", "mixedarg", 0, true},
     {"PROC_CAT|MixedCase|MixedArg|1|1|23"},
     {}},
    {"IdentifierParameterIsNoPattern", {"PROC_CAT", "MixedCase", "Mixed", 0, true}, {}, {}},
    {"IdentifierPercentIsNoPattern", {"PROC_CAT", "F_ADD", "%", 0, true}, {}, {}},
    // An empty owner given with length 0 is the current schema (PUBLIC,
    // which has no F_ADD); given as an empty NUL-terminated text, any schema.
    {"IdentifierEmptyOwnerIsTheCurrentSchema", {"", "F_ADD", nullptr, 0, true, 0}, {}, {}},
    {"IdentifierEmptyOwnerTextIsAnySchema", {"", "F_ADD", nullptr, 0, true}, kFAdd, {}},
    {"IdentifierReturnValueAsked",
     {"PROC_CAT", "F_ADD", "RETURN_VALUE", 0, true},
     {"PROC_CAT|F_ADD|RETURN_VALUE|5|0|1700"},
     std::vector<std::string>{}},
};

class ProcColumnsRows : public ProcColumnsBase,
                        public ::testing::WithParamInterface<std::tuple<Road, RowsCase>> {};

TEST_P(ProcColumnsRows, Rows) {
    const auto &[r, c] = GetParam();
    Open(r);
    const Answer a = ProcCols(conn, c.args);
    ASSERT_EQ(a.rc, SQL_SUCCESS) << a.error;
    EXPECT_EQ(a.error, "");
    const std::vector<std::string> &want = ParamTable(r) && c.param_table_rows ? *c.param_table_rows : c.rows;
    EXPECT_EQ(Project(a.rows, kKeyColumns), want);
}

const Road kRoads[] = {Road::Direct310, Road::Front410, Road::Front613, Road::FrontV8R6};

INSTANTIATE_TEST_SUITE_P(Cases, ProcColumnsRows,
                         ::testing::Combine(::testing::ValuesIn(kRoads), ::testing::ValuesIn(kRowsCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Road, RowsCase>> &i) {
                             return std::string(Info(std::get<0>(i.param)).name) + "_" +
                                    std::get<1>(i.param).name;
                         });

// Tests on one road at a time.
class ProcColumns : public ProcColumnsBase, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        ProcColumnsBase::SetUp();
        Open(GetParam());
    }
};


// An owner that names a package finds its members; one that names a schema
// finds nothing as a package and the schema's procedures in a second query
// (servers from 6.1.2). Other servers take the owner as a schema at once.
TEST_P(ProcColumns, OwnerAsPackageThenSchema) {
    struct Case {
        const char *owner, *proc;
        std::vector<std::string> rows;
        int queries_package_first;  // catalog queries on servers from 6.1.2
    };
    const Case cases[] = {
        {"PROC_PKG", "%",
         {"PROC_PKG|M_ONE|RETURN_VALUE|5|0|23", "PROC_PKG|M_ONE|A|1|1|23", "PROC_PKG|M_TWO|X|2|1|23"},
         1},
        {"PROC_CAT", "F_NOARGS", {"PROC_CAT|F_NOARGS|RETURN_VALUE|5|0|1082"}, 2},
        {"NO_SUCH_OWNER", "%", {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.owner);
        StatementLog log(env_.log, conn->be_pid);
        const Answer a = ProcCols(conn, {c.owner, c.proc});
        ASSERT_EQ(a.rc, SQL_SUCCESS) << a.error;
        const bool no_rows_here = ParamTable(road()) && std::string(c.proc) == "F_NOARGS";
        EXPECT_EQ(Project(a.rows, kKeyColumns), no_rows_here ? std::vector<std::string>{} : c.rows);
        const std::vector<std::string> sent = log.Containing("SYS_CATALOG.SYS_PROC");
        if (PackageFirst(road())) {
            ASSERT_EQ((int)sent.size(), c.queries_package_first);
            EXPECT_NE(sent[0].find("AND pkgname LIKE UPPER('" + std::string(c.owner) + "')"), std::string::npos)
                << sent[0];
            if (sent.size() > 1) {
                EXPECT_NE(sent[1].find("AND nspname LIKE UPPER('" + std::string(c.owner) + "')"), std::string::npos)
                    << sent[1];
            }
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].find("pkgname"), std::string::npos) << sent[0];
        }
    }
}

// Every column of the rows of a function, a procedure with modifiers on its
// parameters (numeric(10,2) NOT NULL, varchar(20), interval day to second
// with leading precision 5 and 3 fraction digits, timestamp(3)) and a ref
// cursor function. Modifiers reach the catalog in the parameter table (4.1.0)
// and in proargtypmods (6.1.x); servers from 7.0.0 and the source head have
// none.
TEST_P(ProcColumns, EveryColumn) {
    std::vector<std::string> got;
    for (const char *p : {"F_ADD", "P_MODS", "F_CURSOR"}) {
        const Answer a = ProcCols(conn, {"PROC_CAT", p});
        ASSERT_EQ(a.rc, SQL_SUCCESS) << a.error;
        for (const std::string &s : Project(a.rows, AllColumns())) got.push_back(s);
    }
    // Columns 2 to 22: schema, procedure, parameter, mode, SQL type, type
    // name, size, buffer length, decimal digits, radix, nullable, remarks,
    // default, SQL data type, date/time or interval code, octet length,
    // position, is-nullable, leading precision, server type, length
    // semantics ("~" for NULL).
    std::vector<std::string> want;
    switch (road()) {
        case Road::Direct310:
            want = {"PROC_CAT|F_ADD|RETURN_VALUE|5|2|NUMERIC|38|40|256|10|1|~|~|2|~|38|0|YES|~|1700|~",
                    "PROC_CAT|F_ADD|A|1|4|INT|10|4|0|10|2|~|~|4|~|~|1||0|23|~",
                    "PROC_CAT|F_ADD|B|1|2|NUMERIC|38|40|256|10|2|~|~|2|~|~|2||0|1700|~",
                    "PROC_CAT|P_MODS|N|1|2|NUMERIC|38|40|256|10|2|~|~|2|~|~|1||0|1700|~",
                    "PROC_CAT|P_MODS|V|2|-9|VARCHAR|254|254|~|~|2|~|~|-9|~|254|2||0|1043|~",
                    "PROC_CAT|P_MODS|I|4|12|UNKNOWN|254|34|~|~|2|~|~|10|~|~|3||0|1186|~",
                    "PROC_CAT|P_MODS|T|4|93|TIMESTAMP|26|16|6|~|2|~|~|9|3|~|4||0|1114|~",
                    "PROC_CAT|F_CURSOR|RETURN_VALUE|5|12|UNKNOWN|254|254|~|~|1|~|~|12|~|254|0|YES|~|1790|~",
                    "PROC_CAT|F_CURSOR|N|1|4|INT|10|4|0|10|2|~|~|4|~|~|1||0|23|~"};
            break;
        case Road::Front410:
            want = {"PROC_CAT|F_ADD|RETURN_VALUE|5|2|NUMERIC|38|40|256|10|1|~|~|2|~|38|0|YES|0|1700|~",
                    "PROC_CAT|F_ADD|A|1|4|INT|10|4|0|10|1|~|~|4|~|10|1|YES|0|23|~",
                    "PROC_CAT|F_ADD|B|1|2|NUMERIC|38|40|256|10|1|~|~|2|~|38|2|YES|0|1700|~",
                    "PROC_CAT|P_MODS|N|1|2|NUMERIC|10|40|2|10|0|~|~|2|~|10|1|NO|0|1700|~",
                    "PROC_CAT|P_MODS|V|2|12|VARCHAR|20|254|~|~|1|~|~|12|~|20|2|YES|0|1043|1",
                    "PROC_CAT|P_MODS|I|4|110|UNKNOWN|19|34|3|~|1|~|~|10|10|19|3|YES|5|1186|~",
                    "PROC_CAT|P_MODS|T|4|93|TIMESTAMP|23|16|3|~|1|~|~|9|3|23|4|YES|0|1114|~",
                    "PROC_CAT|F_CURSOR|RETURN_VALUE|5|12|UNKNOWN|254|254|~|~|1|~|~|12|~|254|0|YES|0|1790|~",
                    "PROC_CAT|F_CURSOR|N|1|4|INT|10|4|0|10|1|~|~|4|~|10|1|YES|0|23|~"};
            break;
        case Road::Front613:
            want = {"PROC_CAT|F_ADD|RETURN_VALUE|5|2|NUMERIC|38|40|256|10|1|~|~|2|~|38|0|YES|~|1700|~",
                    "PROC_CAT|F_ADD|A|1|4|INT|10|4|0|10|1|~|~|4|~|~|1||0|23|~",
                    "PROC_CAT|F_ADD|B|1|2|NUMERIC|38|40|256|10|1|~|~|2|~|~|2||0|1700|~",
                    "PROC_CAT|P_MODS|N|1|2|NUMERIC|10|40|2|10|1|~|~|2|~|~|1||0|1700|~",
                    "PROC_CAT|P_MODS|V|2|-9|VARCHAR|20|254|~|~|1|~|~|-9|~|254|2||0|1043|~",
                    "PROC_CAT|P_MODS|I|4|110|UNKNOWN|19|34|3|~|1|~|~|10|10|~|3||5|1186|~",
                    "PROC_CAT|P_MODS|T|4|93|TIMESTAMP|23|16|3|~|1|~|~|9|3|~|4||0|1114|~",
                    "PROC_CAT|F_CURSOR|RETURN_VALUE|5|12|UNKNOWN|254|254|~|~|1|~|~|12|~|254|0|YES|~|1790|~",
                    "PROC_CAT|F_CURSOR|N|1|4|INT|10|4|0|10|1|~|~|4|~|~|1||0|23|~"};
            break;
        case Road::FrontV8R6:
            want = {"PROC_CAT|F_ADD|RETURN_VALUE|5|2|NUMERIC|38|40|256|10|1|~|~|2|~|38|0|YES|~|1700|~",
                    "PROC_CAT|F_ADD|A|1|4|INT|10|4|0|10|1|~|~|4|~|~|1||0|23|~",
                    "PROC_CAT|F_ADD|B|1|2|NUMERIC|38|40|256|10|1|~|~|2|~|~|2||0|1700|~",
                    "PROC_CAT|P_MODS|N|1|2|NUMERIC|38|40|256|10|1|~|~|2|~|~|1||0|1700|~",
                    "PROC_CAT|P_MODS|V|2|-9|VARCHAR|254|254|~|~|1|~|~|-9|~|254|2||0|1043|~",
                    "PROC_CAT|P_MODS|I|4|12|UNKNOWN|254|34|~|~|1|~|~|10|~|~|3||0|1186|~",
                    "PROC_CAT|P_MODS|T|4|93|TIMESTAMP|26|16|6|~|1|~|~|9|3|~|4||0|1114|~",
                    "PROC_CAT|F_CURSOR|RETURN_VALUE|5|12|UNKNOWN|254|254|~|~|1|~|~|12|~|254|0|YES|~|1790|~",
                    "PROC_CAT|F_CURSOR|N|1|4|INT|10|4|0|10|1|~|~|4|~|~|1||0|23|~"};
            break;
    }
    EXPECT_EQ(got, want);
}

// Argument names the source head cannot hold: a blank inside a name, a
// parameter without a name. The array forms and the parameter table show
// them; the source head of an older server cannot be read, which is an
// error with a diagnostic.
TEST_P(ProcColumns, OddArgumentNames) {
    const Answer a = ProcCols(conn, {"PROC_ODD", "F_BLANK"});
    if (road() == Road::Direct310) {
        EXPECT_EQ(a.rc, SQL_ERROR);
        EXPECT_EQ(a.error, "HY000 The argument list of procedure PROC_ODD.F_BLANK cannot be read.");
        return;
    }
    ASSERT_EQ(a.rc, SQL_SUCCESS) << a.error;
    EXPECT_EQ(Project(a.rows, kKeyColumns),
              (std::vector<std::string>{"PROC_ODD|F_BLANK|RETURN_VALUE|5|0|23", "PROC_ODD|F_BLANK|A B|1|1|23",
                                        "PROC_ODD|F_BLANK||1|2|23", "PROC_ODD|F_BLANK|C|1|3|23"}));
}

// Names up to 128 bytes are taken (none exists here: an empty result); a
// longer one is refused before anything is sent, never cut.
TEST_P(ProcColumns, NameLengths) {
    const std::string n128(128, 'N'), n129(129, 'N');
    struct Case {
        const char *name;
        Args args;
        const char *error;
        bool in_sql = true;  // the name reaches the server (the parameter name only in the parameter table)
    };
    const Case cases[] = {
        {"owner128", {n128.c_str(), "%"}, ""},
        {"proc128", {"PROC_CAT", n128.c_str()}, ""},
        {"column128", {"PROC_CAT", "F_ADD", n128.c_str()}, "", ParamTable(road())},
        {"owner129", {n129.c_str(), "%"}, "HY090 The schema name is longer than 128 bytes"},
        {"proc129", {"PROC_CAT", n129.c_str()}, "HY090 The procedure name is longer than 128 bytes"},
        {"column129", {"PROC_CAT", "F_ADD", n129.c_str()}, "HY090 The parameter name is longer than 128 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatementLog log(env_.log, conn->be_pid);
        const Answer a = ProcCols(conn, c.args);
        EXPECT_EQ(a.error, c.error);
        EXPECT_TRUE(a.rows.empty());
        if (*c.error) {
            EXPECT_EQ(a.rc, SQL_ERROR);
            EXPECT_TRUE(log.Containing("SYS_PROC").empty());
        } else {
            EXPECT_EQ(a.rc, SQL_SUCCESS);
            const std::vector<std::string> sent = log.Containing("SYS_PROC");
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back().find(n128) != std::string::npos, c.in_sql) << sent.back();
        }
    }
}

// An empty answer still describes the 22 columns by name and type.
TEST_P(ProcColumns, EmptyResultDescribesEveryColumn) {
    HSTMT h = nullptr;
    ASSERT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
    auto *stmt = static_cast<StatementClass *>(h);
    const auto *owner = reinterpret_cast<const SQLCHAR *>("NO_SUCH_OWNER");
    ASSERT_EQ(MY_ProcedureColumns(h, nullptr, 0, owner, SQL_NTS, nullptr, 0, nullptr, 0, 0), SQL_SUCCESS);
    QResultClass *res = SC_get_Curres(stmt);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->num_fields, PROCCOLS_NUM_COLUMNS);
    const char *names[] = {"PROCEDURE_CAT",  "PROCEDUR_SCHEM",  "PROCEDURE_NAME",    "COLUMN_NAME",
                           "COLUMN_TYPE",    "DATA_TYPE",       "TYPE_NAME",         "COLUMN_SIZE",
                           "BUFFER_LENGTH",  "DECIMAL_DIGITS",  "NUM_PREC_RADIX",    "NULLABLE",
                           "REMARKS",        "COLUMN_DEF",      "SQL_DATA_TYPE",     "SQL_DATATIME_SUB",
                           "CHAR_OCTET_LENGTH", "ORIDINAL_POSITION", "IS_NULLABLE",  "I_PRECESION",
                           "COLUMN_DBTYPE",  "CHAR_TYPE"};
    const uint64_t types[] = {1043, 1043, 1043, 1043, 21, 21, 1043, 23, 23, 21, 21,
                              21,   1043, 1043, 21,   21, 23, 23,   1043, 23, 26, 21};
    for (int i = 0; i < PROCCOLS_NUM_COLUMNS; i++) {
        EXPECT_STREQ(res->fields->name[i], names[i]) << i;
        EXPECT_EQ(OidValue(res->fields->adtid[i]), types[i]) << i;
    }
    EXPECT_EQ(MY_Fetch(h), SQL_NO_DATA);
    MY_FreeStmt(h, SQL_DROP);
    EXPECT_EQ(MY_ProcedureColumns(nullptr, nullptr, 0, owner, SQL_NTS, nullptr, 0, nullptr, 0, 0),
              SQL_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Roads, ProcColumns, ::testing::ValuesIn(kRoads), RoadName);

// With a search path set, the procedure-row forms list only the procedures
// of that schema; the parameter table does not read the setting.
class ProcColumnsSearchPath : public ProcColumnsBase, public ::testing::WithParamInterface<Road> {};

TEST_P(ProcColumnsSearchPath, OnlyThatSchema) {
    Open(GetParam(), ";SearchPath=PROC_PKG");
    const Answer a = ProcCols(conn, {"", "M\\_%"});
    ASSERT_EQ(a.rc, SQL_SUCCESS) << a.error;
    EXPECT_EQ(Project(a.rows, kKeyColumns),
              (std::vector<std::string>{"PROC_PKG|M_ONE|RETURN_VALUE|5|0|23", "PROC_PKG|M_ONE|A|1|1|23",
                                        "PROC_PKG|M_TWO|X|2|1|23"}));
    const Answer b = ProcCols(conn, {"PROC_CAT", "F_ADD"});
    ASSERT_EQ(b.rc, SQL_SUCCESS) << b.error;
    EXPECT_EQ(Project(b.rows, kKeyColumns), ParamTable(GetParam()) ? kFAdd : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Roads, ProcColumnsSearchPath, ::testing::ValuesIn(kRoads), RoadName);

}  // namespace
