// Driver information on connections made to the test server, straight (the
// library takes PostgreSQL for a 3.1.0 server) and through the front as V8R6
// and as 6.1.3: the answers that come from what the connect learnt (server
// version text and numbers, settings of the connect string, the connect's
// own updatable-cursor mark), and nothing sent to the server for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/getinfo.h"
#include "catalog_support.h"

using namespace ombrix::test;

namespace {

class GetInfoServer : public CatalogServer {
protected:
    std::string Text(SQLUSMALLINT code, ConnectionClass *on = nullptr) {
        char buf[256];
        memset(buf, 'Z', sizeof buf);
        SQLSMALLINT len = -1;
        EXPECT_EQ(MY_GetInfo(on ? on : conn, code, buf, sizeof buf, &len), SQL_SUCCESS) << code;
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(strlen(buf))) << code;
        return buf;
    }
    uint32_t Number(SQLUSMALLINT code) {
        uint32_t v = 0;
        SQLSMALLINT len = -1;
        EXPECT_EQ(MY_GetInfo(conn, code, &v, sizeof v, &len), SQL_SUCCESS) << code;
        if (len == 2) return static_cast<uint16_t>(v);
        return v;
    }
};

// The driver's own version, the start of the server version text.
#ifdef _WIN32
#define DRIVER_VERSION "7.1.9999 Dailybuild"
#else
#define DRIVER_VERSION "7.1.9999 Baseline"
#endif

TEST_P(GetInfoServer, ServerVersionAnswers) {
    const StatementLog log(env_.log, conn->be_pid);
    switch (GetParam()) {
        case CatalogRoad::Straight:
            // PostgreSQL's own version parameter is not one of OmbrixDB's.
            EXPECT_EQ(Text(18), DRIVER_VERSION " Ombrix 3.1.0");
            EXPECT_EQ(Text(14), "\\");
            break;
        case CatalogRoad::V8R6:
            EXPECT_EQ(Text(18), DRIVER_VERSION " V8R6");
            EXPECT_EQ(Text(14), "");
            break;
        case CatalogRoad::V613:
            EXPECT_EQ(Text(18), DRIVER_VERSION " OmbrixDB 6.1.3 on x86_64-pc-linux-gnu");
            EXPECT_EQ(Text(14), "");
            break;
    }
    EXPECT_EQ(Text(17), "OmbrixDB");
#ifndef _WIN32
    EXPECT_EQ(Text(6), "odbodbc7.so");
    EXPECT_EQ(Text(201), "7.1.2.9999 Baseline");
#endif
    EXPECT_TRUE(log.Statements().empty());
}

TEST_P(GetInfoServer, ConnectSettings) {
    EXPECT_EQ(Text(2), "");  // no data source named
    EXPECT_EQ(Text(13), "127.0.0.1");
    EXPECT_EQ(Text(47), env_.user_md5);
    EXPECT_EQ(Text(25), "N");
    EXPECT_EQ(Number(0), 4096u);
    // A connection made is one with updatable cursors.
    EXPECT_EQ(Text(11), "Y");
    EXPECT_EQ(Number(43), 5u);
    EXPECT_EQ(Number(44), 19u);
    EXPECT_EQ(Number(79), 31u);
    EXPECT_EQ(Number(83), 7u);

    Connected ro = Open(";ReadOnly=1");
    ASSERT_EQ(ro.rc, SQL_SUCCESS) << LastDiag(ro.conn.get()).message;
    EXPECT_EQ(Text(25, ro.conn.get()), "Y");
}

TEST_P(GetInfoServer, FunctionsFollowServerPrepare) {
    SQLUSMALLINT exists = 7;
    ASSERT_EQ(MY_GetFunctions(conn, 58, &exists), SQL_SUCCESS);
    EXPECT_EQ(exists, 1);  // UseServerPrepare is on unless turned off
    Connected off = Open(";UseServerPrepare=0");
    ASSERT_EQ(off.rc, SQL_SUCCESS) << LastDiag(off.conn.get()).message;
    ASSERT_EQ(MY_GetFunctions(off.conn.get(), 58, &exists), SQL_SUCCESS);
    EXPECT_EQ(exists, 0);
    SQLUSMALLINT flags[MY_FUNCTIONS_ARRAY_SIZE];
    ASSERT_EQ(MY_GetFunctions(off.conn.get(), 0, flags), SQL_SUCCESS);
    EXPECT_EQ(flags[58], 0);
    EXPECT_EQ(flags[59], 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, GetInfoServer, ::testing::ValuesIn(kCatalogRoads), CatalogRoadName);

}  // namespace
