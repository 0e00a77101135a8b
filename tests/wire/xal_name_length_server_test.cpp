// Names at the catalog's limit against the test server, straight and
// through the front: a 128-byte name with "_" in it (a search pattern
// "\_" for each) reaches the server whole on every road that reads the
// catalog by name (column catalog, procedure-parameter catalog, a call
// escape, describe, the argument list of a parameter descriptor); one of
// 129 bytes is refused with the length error before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalog/info.h"
#include "catalog/proccols.h"
#include "statement/prepare.h"
#include "statement/statement.h"
#include "xal_support.h"

using namespace ombrix::test;

namespace {

// "N_" repeated: 128 bytes, 64 of them "_".
const std::string kName128 = [] {
    std::string s;
    while (s.size() < 128) s += "N_";
    return s;
}();
const std::string kName129 = kName128 + "N";

// The search pattern that matches only the name.
std::string Pattern(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (c == '_' || c == '%' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string WithoutBackslashes(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\\'), s.end());
    return s;
}

class XalNameLength : public XalServerTest {
protected:
    void SetUp() override {
        XalServerTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(MY_AllocStmt(svc->pSession->hdbc, &h), SQL_SUCCESS);
    }
    void TearDown() override {
        if (h) MY_FreeStmt(h, SQL_DROP);
        XalServerTest::TearDown();
    }
    // The engine statement's newest message.
    std::string EngineError() const {
        int32_t number = 0;
        char *message = nullptr, *state = nullptr;
        if (!STMT_get_error(static_cast<StatementClass *>(h), &number, &message, &state, 0)) return "";
        return message ? message : "";
    }
    // Every message of the error handle, joined by "; ".
    std::string XalErrors() {
        std::string out;
        for (ub4 rec = 1; rec <= 3; rec++) {
            XalText msg[1024] = {0};
            if (XALErrorGet(err, rec, nullptr, nullptr, msg, sizeof msg, XAL_HTYPE_ERROR) != 0) break;
            out += (out.empty() ? "" : "; ") + std::string(reinterpret_cast<const char *>(msg));
        }
        return out;
    }

    HSTMT h = nullptr;
};

// One road through the catalog: the name given, what comes back (the
// messages of a failure, "" when it succeeded).
struct Road {
    const char *what;
    std::function<std::string(const std::string &)> run;
    const char *too_long;  // the message of a 129-byte name
    bool sent = true;      // a name that is taken reaches the server
};

TEST_P(XalNameLength, TheLongestNameIsSentWholeALongerOneIsRefused) {
    const Road roads[] = {
        {"column catalog",
         [this](const std::string &name) {
             const std::string p = Pattern(name);
             const RETCODE rc = MY_Columns(h, nullptr, 0, nullptr, 0, reinterpret_cast<const SQLCHAR *>(p.c_str()),
                                           SQL_NTS, nullptr, 0, 0);
             return rc == SQL_SUCCESS ? std::string() : EngineError();
         },
         "The table name is longer than 128 bytes"},
        {"column catalog, column name",
         [this](const std::string &name) {
             const std::string p = Pattern(name);
             const RETCODE rc = MY_Columns(h, nullptr, 0, nullptr, 0, reinterpret_cast<const SQLCHAR *>("%"),
                                           SQL_NTS, reinterpret_cast<const SQLCHAR *>(p.c_str()), SQL_NTS, 0);
             return rc == SQL_SUCCESS ? std::string() : EngineError();
         },
         "The column name is longer than 128 bytes", false},
        {"procedure-parameter catalog",
         [this](const std::string &name) {
             const std::string p = Pattern(name);
             const RETCODE rc = MY_ProcedureColumns(h, nullptr, 0, nullptr, 0,
                                                    reinterpret_cast<const SQLCHAR *>(p.c_str()), SQL_NTS, nullptr, 0, 0);
             return rc == SQL_SUCCESS ? std::string() : EngineError();
         },
         "The procedure name is longer than 128 bytes"},
        {"call escape",
         [this](const std::string &name) {
             const std::string sql = "{call " + name + "(?)}";
             const RETCODE rc = MY_Prepare(h, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS, 1);
             return rc == SQL_SUCCESS ? std::string() : EngineError();
         },
         "The called procedure's name is longer than 128 bytes"},
        {"describe",
         [this](const std::string &name) {
             XALDescribe *dsc = nullptr;
             EXPECT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&dsc), XAL_HTYPE_DESCRIBE, 0, nullptr), 0);
             const sword rc = XALDescribeAny(svc, err, const_cast<char *>(name.c_str()),
                                             static_cast<ub4>(name.size()), 0, 0, XAL_PTYPE_PROC, dsc);
             XALHandleFree(dsc, XAL_HTYPE_DESCRIBE);
             return rc == XAL_SUCCESS ? std::string() : XalErrors();
         },
         "The object name has a part longer than 128 bytes"},
        {"argument list of a descriptor",
         [this](const std::string &name) {
             void *d = nullptr;
             EXPECT_EQ(XALDescriptorAlloc(env, &d, XAL_DTYPE_PARAM, 0, nullptr), 0);
             EXPECT_EQ(XALAttrSet(d, XAL_DTYPE_PARAM, const_cast<char *>(name.c_str()), 0, XAL_ATTR_NAME, err), 0);
             void *list = nullptr;
             const sword rc = XALAttrGet(d, XAL_DTYPE_PARAM, &list, nullptr, XAL_ATTR_LIST_ARGUMENTS, err);
             XALDescriptorFree(d, XAL_DTYPE_PARAM);
             return rc == XAL_SUCCESS ? std::string() : XalErrors();
         },
         "SQLProcedureColumns query error.; The procedure name is longer than 128 bytes"},
    };
    for (const Road &r : roads) {
        SCOPED_TRACE(r.what);
        {
            // No object has the name (the test server's names stop at 63
            // bytes): whatever the answer, it is not the length error, and
            // the catalog was asked with the whole name.
            const ServerLogMark mark(env_.log, svc->pSession->hdbc->be_pid);
            const std::string got = r.run(kName128);
            EXPECT_EQ(got.find("longer than"), std::string::npos) << got;
            EXPECT_EQ(got.find("too long"), std::string::npos) << got;
            bool whole = false;
            for (const std::string &line : mark.Lines(" LOG:  "))
                whole = whole || WithoutBackslashes(line).find(kName128) != std::string::npos;
            EXPECT_EQ(whole, r.sent) << "the 128-byte name is sent whole";
        }
        {
            const ServerLogMark mark(env_.log, svc->pSession->hdbc->be_pid);
            const std::string got = r.run(kName129);
            EXPECT_EQ(got.substr(0, strlen(r.too_long)), r.too_long);
            EXPECT_TRUE(mark.Lines(" LOG:  ").empty()) << "nothing is sent for a name that is refused";
        }
    }
}

// The procedure catalog's query form differs between 3.1.0, 6.1.3 and V8R6.
INSTANTIATE_TEST_SUITE_P(Roads, XalNameLength,
                         ::testing::Values(XalRoad::Direct, XalRoad::Front, XalRoad::Front613), XalRoadName);

}  // namespace
