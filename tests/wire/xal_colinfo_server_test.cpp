// Column descriptions a statement collects when it executes, against the
// test server straight and through the front: sizes of character columns
// counted in characters are doubled into bytes and saturate at the largest
// 16-bit size.
#include <gtest/gtest.h>

#include <string>

#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalColumnInfo : public XalServerTest {};

TEST_P(XalColumnInfo, CharacterSizesDoubleAndSaturate) {
    const std::string t = "\"" + table + "\"";
    Admin("create table " + t + " (\"SHORT\" varchar(20), \"WIDE\" varchar(40000), \"N\" int4)");
    XALStmt *st = Prepared("select \"SHORT\", \"WIDE\", \"N\" from " + t);
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(st->cCols, 3);
    ASSERT_NE(st->pCols, nullptr);
    EXPECT_EQ(st->pCols->sublist[0].data_size, 40);
    EXPECT_EQ(st->pCols->sublist[1].data_size, 65535);
    EXPECT_EQ(st->pCols->sublist[2].data_size, 4);
    XALHandleFree(st, XAL_HTYPE_STMT);
    Admin("drop table " + t);
}

// The server's description does not say which columns take NULL: a column
// of unknown nullability is described as one that may be NULL (an
// aggregate, an expression, a column without NOT NULL),
// never as NOT NULL.
TEST_P(XalColumnInfo, ColumnsOfUnknownNullabilityMayBeNull) {
    const std::string t = "\"" + table + "\"";
    Admin("create table " + t + " (\"NN\" int4 not null, \"MAYBE\" int4)");
    XALStmt *st = Prepared("select max(\"NN\") over (), \"NN\" + 1, \"MAYBE\" from " + t);
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(XALStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, 0), 0) << Error();
    ASSERT_EQ(st->cCols, 3);
    std::string isnull;
    for (ub4 pos = 1; pos <= 3; pos++) {
        void *col = nullptr;
        ASSERT_EQ(XALParamGet(st, XAL_HTYPE_STMT, err, &col, pos), XAL_SUCCESS) << Error();
        ub1 v = 9;
        ASSERT_EQ(XALAttrGet(col, XAL_DTYPE_PARAM, &v, nullptr, XAL_ATTR_IS_NULL, err), XAL_SUCCESS) << Error();
        isnull += std::to_string(v);
    }
    EXPECT_EQ(isnull, "111");
    XALHandleFree(st, XAL_HTYPE_STMT);
    Admin("drop table " + t);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalColumnInfo, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
