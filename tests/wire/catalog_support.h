// Helpers of the catalog operation tests: a connection to the test server on
// one road (straight, the library then takes PostgreSQL for a 3.1.0 server,
// or through the front as V8R6 or as 6.1.3), objects made for one test and
// dropped after it, and the rows of a catalog result set as texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "connect_support.h"
#include "connection/connection.h"
#include "connection/query.h"
#include "statement/fetch.h"
#include "statement/metadata.h"
#include "statement/qresult.h"
#include "statement/statement.h"
#include "statement/tuplelist.h"
#include "statement_text_support.h"
#include "testenv.h"

namespace ombrix::test {

// Where a catalog test's connection goes and what server it then sees.
enum class CatalogRoad { Straight, V8R6, V613 };

inline const char *CatalogRoadText(CatalogRoad r) {
    switch (r) {
        case CatalogRoad::Straight: return "Straight";
        case CatalogRoad::V8R6: return "V8R6";
        case CatalogRoad::V613: return "V613";
    }
    return "";
}
inline void PrintTo(CatalogRoad r, std::ostream *os) { *os << CatalogRoadText(r); }
inline std::string CatalogRoadName(const ::testing::TestParamInfo<CatalogRoad> &i) {
    return CatalogRoadText(i.param);
}
inline const CatalogRoad kCatalogRoads[] = {CatalogRoad::Straight, CatalogRoad::V8R6, CatalogRoad::V613};

// The front's profile that shows a 6.1.3 server.
inline const char *const kCatalogApp613 = "catalog-v613";

using CatalogRow = std::vector<std::string>;  // one row, NULL as kCatalogNull
inline const std::string kCatalogNull = "<null>";

// The rows one per line, for a failure message.
inline std::string DumpRows(const std::vector<CatalogRow> &rows) {
    std::string s;
    for (const CatalogRow &r : rows) {
        s += "{";
        for (size_t i = 0; i < r.size(); i++) s += (i ? ", \"" : "\"") + r[i] + "\"";
        s += "},\n";
    }
    return s;
}

class CatalogServer : public ServerTest, public ::testing::WithParamInterface<CatalogRoad> {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        WriteFrontProfile(kCatalogApp613, R"({"parameters": {"server_version": null},)"
                                          R"( "version_text": "OmbrixDB 6.1.3 on x86_64-pc-linux-gnu",)"
                                          R"( "lob_type_ids": {"blob": 11659, "clob": 11658}})");
    }
    void SetUp() override {
        ServerTest::SetUp();
        k_ = Open("");
        ASSERT_EQ(k_.rc, SQL_SUCCESS) << LastDiag(k_.conn.get()).message;
        conn = k_.conn.get();
        switch (GetParam()) {
            case CatalogRoad::Straight: ASSERT_EQ(conn->ob_version_major, 3); break;
            case CatalogRoad::V8R6: ASSERT_EQ(conn->ob_version_major, 8); break;
            case CatalogRoad::V613:
                ASSERT_EQ(conn->ob_version_major, 6);
                ASSERT_EQ(conn->ob_version_minor, 1);
                ASSERT_EQ(conn->ob_version_patchno, 3);
                break;
        }
        stmt = Alloc();
        tag = "CAT_" + std::to_string(conn->be_pid) + "_";
    }
    void TearDown() override {
        if (stmt) MY_FreeStmt(stmt, SQL_DROP);
        if (!conn) return;
        for (const std::string &t : dropped_) Exec("drop " + t);
    }

    // A connection on this test's road, with extra connect-string pairs.
    Connected Open(const std::string &extra) {
        if (GetParam() == CatalogRoad::Straight) return DriverConnect(Md5ConnStr(extra));
        const int port = SharedFrontPort();
        EXPECT_NE(port, 0) << "the server front is not running";
        std::string s = Md5ConnStr(extra, port);
        if (GetParam() == CatalogRoad::V613) s += std::string(";AppName=") + kCatalogApp613;
        return DriverConnect(s);
    }
    StatementClass *Alloc() {
        HSTMT h = nullptr;
        EXPECT_EQ(MY_AllocStmt(conn, &h), SQL_SUCCESS);
        return static_cast<StatementClass *>(h);
    }
    void Exec(const std::string &sql) {
        QResultClass *res = DBC_send_query(conn, sql.c_str(), nullptr, 0);
        ASSERT_NE(res, nullptr) << sql;
        EXPECT_NE(res->status, OBRES_FATAL_ERROR) << sql << ": " << (res->message ? res->message : "");
        QR_Destructor(res, false);
    }
    // Creates an object (kind "table", "view", "schema", ...) dropped after
    // the test, newest first; `drop` is what follows "drop KIND if exists
    // NAME" ("cascade" for a schema that will hold objects).
    void Create(const std::string &kind, const std::string &name, const std::string &rest,
                const std::string &drop = "") {
        Exec("create " + kind + " " + name + " " + rest);
        dropped_.insert(dropped_.begin(), kind + " if exists " + name + (drop.empty() ? "" : " " + drop));
    }
    // A quoted identifier.
    static std::string Q(const std::string &name) {
        std::string out = "\"";
        for (char c : name) {
            out += c;
            if (c == '"') out += '"';
        }
        return out + "\"";
    }
    // A name argument: its text, or NULL for nullptr.
    static const SQLCHAR *Arg(const std::string *s) {
        return s ? reinterpret_cast<const SQLCHAR *>(s->c_str()) : nullptr;
    }
    static SQLSMALLINT ArgLen(const std::string *s) { return s ? static_cast<SQLSMALLINT>(s->size()) : 0; }

    // The statement's catalog rows, the given columns of each (from 0).
    std::vector<CatalogRow> Rows(const std::vector<int> &cols, StatementClass *on = nullptr) {
        std::vector<CatalogRow> out;
        QResultClass *res = SC_get_Result(on ? on : stmt);
        if (!res || !res->manual_tuples) return out;
        for (int64_t r = 0; r < res->manual_tuples->num_tuples; r++) {
            CatalogRow row;
            for (int c : cols) {
                const void *v = TL_get_fieldval(res->manual_tuples, r, c);
                row.push_back(v ? static_cast<const char *>(v) : kCatalogNull);
            }
            out.push_back(row);
        }
        return out;
    }
    // The statement's newest diagnostic as "STATE message" ("" when none).
    std::string StmtError(StatementClass *s = nullptr) {
        int32_t number = 0;
        char *message = nullptr, *state = nullptr;
        if (!STMT_get_error(s ? s : stmt, &number, &message, &state, 0)) return "";
        return std::string(state) + " " + message;
    }

    // The result's column names, as the application reads them.
    std::vector<std::string> ColumnNames(StatementClass *on = nullptr) {
        StatementClass *s = on ? on : stmt;
        std::vector<std::string> out;
        SQLSMALLINT n = 0;
        if (MY_NumResultCols(s, &n) != SQL_SUCCESS) return out;
        for (SQLUSMALLINT i = 1; i <= n; i++) {
            SQLCHAR name[256] = "";
            SQLSMALLINT len = 0, type = 0, scale = 0, nullable = 0;
            SQLULEN size = 0;
            MY_DescribeCol(s, i, name, sizeof name, &len, &type, &size, &scale, &nullable);
            out.emplace_back(reinterpret_cast<const char *>(name));
        }
        return out;
    }
    // Every row as the application fetches it (MY_Fetch, then MY_GetData as
    // text of columns 1..ncols), whatever built the result.
    std::vector<CatalogRow> FetchedRows(int ncols, StatementClass *on = nullptr) {
        StatementClass *s = on ? on : stmt;
        std::vector<CatalogRow> out;
        RETCODE rc;
        while ((rc = MY_Fetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            CatalogRow row;
            for (int c = 1; c <= ncols; c++) {
                char buf[512] = "";
                SQLLEN len = 0;
                const RETCODE g = MY_GetData(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &len);
                EXPECT_TRUE(SQL_SUCCEEDED(g)) << "column " << c << ": " << StmtError(s);
                row.push_back(len == SQL_NULL_DATA ? kCatalogNull : std::string(buf));
            }
            out.push_back(row);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << StmtError(s);
        return out;
    }

    Connected k_;
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;
    std::string tag;  // a prefix unique to this connection, for object names
    std::vector<std::string> dropped_;
};

}  // namespace ombrix::test
