// The type functions of the post-connect look-ups, and the look-ups that
// need no server: large-object ids, and the compression request on a
// connection without a socket.
#include <gtest/gtest.h>

#include <cstdint>

#include "connection/connection.h"
#include "connection/postconnect.h"
#include "convert/otypes.h"
#include "convert/sqltypes.h"
#include "statement/statement.h"

namespace {

// Feeds type identifiers and modifiers to ParseSQLType and ParseTypeMod and compares the SQL type,
// precision and scale that come out. The ParseTypeMod tests share a fixture holding a connection
// and a statement allocated on it, with the server version filled in by hand because no server
// reports one. The last tests call look-ups on a bare connection and read back the fields they
// set. Outputs that a call should leave alone are preset to a marker, and the expected value is
// then that marker.
struct SqlTypeCase {
    uint64_t type;
    int16_t chars, bytes, unknown;  // charType 1, 2, 0
};

// The second argument selects the character semantics. Under 1 the type 1043 becomes -9
// (SQL_WVARCHAR), under 2 it becomes 12 (SQL_VARCHAR), and under 0 there is no answer, given as
// -1. Type 25 is -9 under each of them, while types that hold no characters, such as 23, give -1.
TEST(ParseSQLType, CharacterTypesUnderEachSemantics) {
    const SqlTypeCase cases[] = {
        {1042, -8, 1, -1}, {8016, -8, 1, -1}, {8017, -8, 1, -1},
        {1043, -9, 12, -1}, {8018, -9, 12, -1}, {8019, -9, 12, -1},
        {25, -9, -9, -9},   {11658, -9, -9, -9},
        {23, -1, -1, -1},   {1700, -1, -1, -1},
    };
    for (const SqlTypeCase &c : cases) {
        // Both widths hold the same value, so the answers must not depend on the width.
        for (int16_t width : {4, 8}) {
            SCOPED_TRACE(testing::Message() << c.type << " width " << width);
            const Oid t = CreateOid(width, c.type);
            EXPECT_EQ(ParseSQLType(t, 1), c.chars);
            EXPECT_EQ(ParseSQLType(t, 2), c.bytes);
            EXPECT_EQ(ParseSQLType(t, 0), c.unknown);
        }
    }
    // An 8-byte id is read whole: 2^32 + 1043 is no varchar.
    EXPECT_EQ(ParseSQLType(CreateOid(8, (uint64_t(1) << 32) + 1043), 2), -1);
}

class ParseTypeModTest : public testing::Test {
protected:
    void SetUp() override {
        conn_ = DBC_Constructor();
        ASSERT_NE(conn_, nullptr);
        conn_->ob_version_major = 8;
        conn_->ob_version_minor = 6;
        obtype_choose_catalogue(conn_);
        // The handle is the statement object itself under an opaque type, so it can be cast back
        // and passed to ParseTypeMod.
        HSTMT h = nullptr;
        ASSERT_EQ(MY_AllocStmt(conn_, &h), SQL_SUCCESS);
        stmt_ = static_cast<StatementClass *>(h);
    }
    // GoogleTest calls this even when SetUp stopped at an assertion, so each pointer is checked
    // first. The statement goes before the connection it was allocated on.
    void TearDown() override {
        if (stmt_) MY_FreeStmt(stmt_, SQL_DROP);
        if (conn_) DBC_Destructor(conn_);
    }
    ConnectionClass *conn_ = nullptr;
    StatementClass *stmt_ = nullptr;
};

// The value also fits into 16 bits, so the same marker serves for the scale.
constexpr int32_t kUnset = -12345;  // marks an output left alone

struct TypeModCase {
    const char *name;
    uint64_t type;
    int32_t typmod;
    int32_t precision;
    int16_t scale;
};

// Most modifiers include a header of 4, so varchar(20) arrives as 24. Numeric packs two numbers:
// 655366 - 4 = 655362 = 10 * 65536 + 2, hence precision 10 and scale 2. The rows for 1114, 1184,
// 1083, 1266 and 1560 carry no header, and time types without a modifier report 6. For numeric
// without a modifier the outputs are 65535 and -1, which callers must not take for a real size.
TEST_F(ParseTypeModTest, SplitsModifiersByType) {
    const TypeModCase cases[] = {
        {"numeric(10,2)", 1700, 655366, 10, 2},
        {"numeric without modifier", 1700, -1, 65535, -1},
        {"numeric(38,0)", 1700, (38 << 16) + 4, 38, 0},
        {"timestamp(3)", 1114, 3, 3, kUnset},
        {"timestamp", 1114, -1, 6, kUnset},
        {"timestamptz(0)", 1184, 0, 0, kUnset},
        {"time", 1083, -1, 6, kUnset},
        {"timetz(2)", 1266, 2, 2, kUnset},
        // The server's own timestamps count the header like other types.
        {"server timestamp(3)", 8020, 7, 3, kUnset},
        {"server timestamp", 9096, -1, 6, kUnset},
        {"varchar(20)", 1043, 24, 20, kUnset},
        {"varchar", 1043, -1, -1, kUnset},
        {"char(1)", 1042, 5, 1, kUnset},
        {"server char(4)", 8016, 8, 4, kUnset},
        {"server varchar(9)", 8019, 13, 9, kUnset},
        {"bit(5): no header", 1560, 5, 5, kUnset},
        {"varbit", 1562, -1, -1, kUnset},
        {"int4: no modifier keeps precision", 23, -1, kUnset, kUnset},
        {"text: a modifier below the header keeps precision", 25, 2, kUnset, kUnset},
        {"other type with a modifier", 700, 14, 10, kUnset},
        {"the lowest modifier does not overflow", 1043, INT32_MIN, -1, kUnset},
    };
    for (const TypeModCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Oid t = CreateOid(4, c.type);
        int16_t sqltype = 0;
        int32_t precision = kUnset;
        int16_t scale = (int16_t)kUnset;
        ParseTypeMod(conn_, stmt_, t, c.typmod, &sqltype, &precision, &scale);
        EXPECT_EQ(precision, c.precision);
        EXPECT_EQ(scale, (int16_t)c.scale);
        // For these types the modifier has no influence on the SQL type.
        EXPECT_EQ(sqltype, obtype_to_concise_type(conn_, t));
    }
}

TEST_F(ParseTypeModTest, HeaderSizeComesFromTheConnection) {
    // The header size is taken from the connection: 28 - 8 = 20, where the usual 4 would give 24.
    conn_->varhdrsz = 8;
    int16_t sqltype = 0, scale = 0;
    int32_t precision = 0;
    ParseTypeMod(conn_, stmt_, CreateOid(4, 1043), 28, &sqltype, &precision, &scale);
    EXPECT_EQ(precision, 20);
    EXPECT_EQ(sqltype, SQL_VARCHAR);
}

TEST_F(ParseTypeModTest, IntervalGoesToTheIntervalDecoderWithoutHeader) {
    // interval day to second(3): range bits DAY|HOUR|MINUTE|SECOND, precision 3.
    const int32_t typmod = ((8 | 1024 | 2048 | 4096) << 16) | 3;
    int16_t want_type = 0, want_p2 = 0;
    uint32_t want_p1 = 0;
    // Calls the decoder directly to get the values ParseTypeMod should pass on. The low half of
    // the modifier is 3, so taking off a header of 4 would borrow from the range bits above it and
    // spoil both parts.
    getIntervalTypeMod(typmod, &want_type, &want_p1, &want_p2);
    int16_t sqltype = 0, scale = 0;
    int32_t precision = 0;
    ParseTypeMod(conn_, stmt_, CreateOid(4, 1186), typmod, &sqltype, &precision, &scale);
    EXPECT_EQ(sqltype, want_type);
    // Checked against the constant too, since the two calls could agree on a wrong type.
    EXPECT_EQ(sqltype, SQL_INTERVAL_DAY_TO_SECOND);
    EXPECT_EQ(precision, (int32_t)want_p1);
    EXPECT_EQ(scale, want_p2);
}

// Passes one null at a time. Each call must return before it writes any output, so the 7s survive,
// including those whose own pointers were valid.
TEST_F(ParseTypeModTest, NullArgumentsAreRefused) {
    int16_t sqltype = 7, scale = 7;
    int32_t precision = 7;
    const Oid t = CreateOid(4, 1700);
    ParseTypeMod(nullptr, stmt_, t, 655366, &sqltype, &precision, &scale);
    ParseTypeMod(conn_, nullptr, t, 655366, &sqltype, &precision, &scale);
    ParseTypeMod(conn_, stmt_, t, 655366, nullptr, &precision, &scale);
    ParseTypeMod(conn_, stmt_, t, 655366, &sqltype, nullptr, &scale);
    ParseTypeMod(conn_, stmt_, t, 655366, &sqltype, &precision, nullptr);
    EXPECT_EQ(sqltype, 7);
    EXPECT_EQ(precision, 7);
    EXPECT_EQ(scale, 7);
}

TEST(PostConnectLookups, LargeObjectIdsTakeTheObjectIdWidth) {
    ConnectionClass *conn = DBC_Constructor();
    ASSERT_NE(conn, nullptr);
    // The same connection is used twice, so the second pass also shows that the earlier
    // identifiers are replaced: 32 bits give a length of 4, 64 bits a length of 8.
    for (int16_t bits : {32, 64}) {
        conn->oid_bits = bits;
        DBC_lookup_lo(conn);
        EXPECT_EQ(conn->blobj_type.len, bits / 8);
        EXPECT_EQ(OidValue(conn->blobj_type), 90u);
        EXPECT_EQ(conn->clobj_type.len, bits / 8);
        EXPECT_EQ(OidValue(conn->clobj_type), 91u);
    }
    DBC_Destructor(conn);
}

// Without a socket to switch nothing is asked for and the settings end up
// off, as after a refusal. Below 6.1.3, or without UseCompress=1, nothing
// changes at all.
TEST(PostConnectLookups, CompressionWithoutFramingTurnsTheSettingsOff) {
    struct Case {
        int16_t major, minor, patch;
        signed char use_compress, level, use_trans;
        signed char want_compress, want_level, want_trans;
    };
    const Case cases[] = {
        {6, 1, 3, 1, 12, 1, 0, 5, 0},
        {8, 6, 0, 1, 3, 0, 0, 5, 0},
        {6, 1, 2, 1, 3, 1, 1, 3, 1},  // too old: left as configured
        {8, 6, 0, 2, 3, 1, 2, 3, 1},  // UseCompress not exactly 1
    };
    for (const Case &c : cases) {
        // A new connection for each row, because the call may change the settings it reads.
        ConnectionClass *conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ob_version_major = c.major;
        conn->ob_version_minor = c.minor;
        conn->ob_version_patchno = c.patch;
        conn->connInfo.use_compress = c.use_compress;
        conn->connInfo.compress_level = c.level;
        conn->connInfo.use_trans = c.use_trans;
        // The result is 0 in each row, so it can't tell a reset from a call that did nothing; only
        // the fields do. A reset puts the level back to 5, not to 0, so the configured 12 and 3
        // both become 5.
        EXPECT_EQ(DBC_set_communication_compress(conn), 0);
        EXPECT_EQ(conn->connInfo.use_compress, c.want_compress);
        EXPECT_EQ(conn->connInfo.compress_level, c.want_level);
        EXPECT_EQ(conn->connInfo.use_trans, c.want_trans);
        DBC_Destructor(conn);
    }
}

}  // namespace
