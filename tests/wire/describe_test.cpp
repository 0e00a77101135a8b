// Statement descriptions from canned bytes: the ParameterDescription decoder,
// parameter records and result-column fields, and the whole
// Parse/Describe answer over a socket pair (4- and 8-byte identifiers, no
// data, errors before and after ParseComplete, messages the server may slip
// in anywhere, hostile descriptions and a lost server).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connection/connection.h"
#include "connection/describe.h"
#include "connection/socket.h"
#include "convert/otypes.h"
#include "statement/bind.h"
#include "statement/columninfo.h"
#include "statement/descriptor.h"
#include "statement/statement.h"

namespace {

using Bytes = std::string;

// A message before framing: the type byte and the body. frame() puts the length word between them,
// so a body here never carries its own length.
struct Msg {
    char type;
    Bytes body;
};

// Most significant byte first. The casts keep the low eight bits of each shift, so 0xFFFF becomes
// FF FF, and a length of -1 gives the same two bytes.
Bytes be16(int v) { return Bytes{(char)(v >> 8), (char)v}; }
// The 64-bit argument lets unsigned ids and negative modifiers through the same helper: 23 becomes
// 00 00 00 17 and -1 becomes FF FF FF FF.
Bytes be32(int64_t v) { return Bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
// High half first, so 0x100000017 is sent as 00 00 00 01 00 00 00 17.
Bytes be64(uint64_t v) { return be32((int64_t)(v >> 32)) + be32((int64_t)(v & 0xFFFFFFFFu)); }
// Any width other than 8 gives four bytes and drops the upper half of the value.
Bytes id(uint64_t v, int width) { return width == 8 ? be64(v) : be32((int64_t)v); }
// The terminator is added as a counted one-byte string. Adding the literal "\0" would append
// nothing, because a C string ends at its first zero.
Bytes cstr(const std::string &s) { return s + Bytes(1, '\0'); }

// The length word counts itself and the body but not the type byte, hence the 4: a ParseComplete
// with its empty body goes out as '1' 00 00 00 04.
Bytes frame(const Msg &m) { return Bytes(1, m.type) + be32((int64_t)m.body.size() + 4) + m.body; }

Msg parse_complete() { return {'1', ""}; }
Msg no_data() { return {'n', ""}; }
Msg ready(char status = 'I') { return {'Z', Bytes(1, status)}; }
// Two bytes of count, then one id per parameter in the given width. {23} at width 4 gives 00 01 00
// 00 00 17. The count comes from the vector, so tests that need a wrong count build the body by
// hand.
Msg param_desc(const std::vector<uint64_t> &types, int width = 4) {
    Bytes b = be16((int)types.size());
    for (uint64_t t : types) b += id(t, width);
    return {'t', b};
}
// The defaults describe a column that belongs to no table, has no type modifier and is of variable
// length, so a test names just the values it cares about.
struct Col {
    std::string name;
    uint64_t typid;
    int typmod = -1;
    uint64_t relid = 0;
    int colid = 0;
    int typlen = -1;
};
// Only the table id and the type id change size with the width. A column named "a" takes 2 bytes
// of name and 18 of fixed fields at width 4, or 28 at width 8. The final be16(0) is the format
// code for text.
Msg row_desc(const std::vector<Col> &cols, int width = 4) {
    Bytes b = be16((int)cols.size());
    for (const Col &c : cols)
        b += cstr(c.name) + id(c.relid, width) + be16(c.colid) + id(c.typid, width) +
             be16(c.typlen) + be32(c.typmod) + be16(0);
    return {'T', b};
}
// Each field is a tag letter followed by a zero-terminated text, and one more zero byte ends the
// list. The severity is a parameter because FATAL is handled differently from ERROR.
Msg error(const std::string &code, const std::string &msg, const std::string &sev = "ERROR") {
    return {'E', "S" + cstr(sev) + "C" + cstr(code) + "M" + cstr(msg) + Bytes(1, '\0')};
}
// Same field layout as an error; the type byte 'N' is what makes it a notice.
Msg notice(const std::string &code, const std::string &msg) {
    return {'N', "S" + cstr("NOTICE") + "C" + cstr(code) + "M" + cstr(msg) + Bytes(1, '\0')};
}

// A connection (V8R6 type catalogue, varhdrsz 4) with one statement on it.
class Described : public ::testing::Test {
protected:
    ConnectionClass *conn = nullptr;
    StatementClass *stmt = nullptr;

    // The version is set before the connection is handed to obtype_choose_catalogue. The limits
    // 8000 and 254 come back in the tests as the sizes of a text and of a varchar that have no
    // modifier.
    void SetUp() override {
        conn = DBC_Constructor();
        ASSERT_NE(conn, nullptr);
        conn->ob_version_major = 8;
        conn->ob_version_minor = 6;
        conn->connInfo.drivers.max_text_size = 8000;
        conn->connInfo.drivers.max_varchar_size = 254;
        obtype_choose_catalogue(conn);
        stmt = STMT_Constructor();
        ASSERT_NE(stmt, nullptr);
        stmt->hdbc = conn;
        InitializeStatementOptions(&stmt->options);  // read-only, as a new statement of a connection
    }
    // googletest runs this even after a fatal failure in SetUp, hence the null checks. The
    // statement goes before the connection its hdbc points to.
    void TearDown() override {
        if (stmt) {
            stmt->status = STMT_ALLOCATED;
            STMT_Destructor(stmt);
        }
        if (conn) {
            if (conn->sock) {
                SOCK_Destructor(conn->sock, conn);
                // The pointer is cleared so that DBC_Destructor does not meet a socket that has
                // already been destroyed.
                conn->sock = nullptr;
            }
            DBC_Destructor(conn);
        }
    }
    IPDFields *ipd() { return SC_get_IPDF(stmt); }
    IRDFields *ird() { return SC_get_IRDF(stmt); }
};

// ---- the ParameterDescription body ----

TEST(ParameterDescriptionBody, CountAndLengthMustAgree) {
    // The count column is what n must hold afterwards. n starts at -1, so -1 in a refused row
    // means that no count was handed out. "Claims 3, holds 2" needs 12 bytes and has 8; two 8-byte
    // ids read as 4-byte ones use 8 of 16 bytes and leave 8 over. The 32768 row carries every id
    // it claims and is still refused, so the limit on the count holds whatever the length.
    struct Case {
        const char *what;
        Bytes body;
        int width;
        DESC_ParseStatus expect;
        int32_t count;
    } cases[] = {
        {"none", be16(0), 4, DESC_PARSE_OK, 0},
        {"three 4-byte ids", be16(3) + be32(23) + be32(1043) + be32(1700), 4, DESC_PARSE_OK, 3},
        {"two 8-byte ids", be16(2) + be64(20) + be64(0x100000017ull), 8, DESC_PARSE_OK, 2},
        {"empty body", "", 4, DESC_PARSE_TRUNCATED, -1},
        {"half a count", Bytes(1, '\0'), 4, DESC_PARSE_TRUNCATED, -1},
        {"claims 3, holds 2", be16(3) + be32(23) + be32(25), 4, DESC_PARSE_TRUNCATED, -1},
        {"8-byte ids read as 4", be16(2) + be64(23) + be64(25), 4, DESC_PARSE_TRAILING, -1},
        {"4-byte ids read as 8", be16(2) + be32(23) + be32(25), 8, DESC_PARSE_TRUNCATED, -1},
        {"claims 65535", be16(0xFFFF), 4, DESC_PARSE_BAD_COUNT, -1},
        {"claims 32768", be16(0x8000) + Bytes(0x8000 * 4, 'x'), 4, DESC_PARSE_BAD_COUNT, -1},
        {"width 2", be16(1) + be16(23), 2, DESC_PARSE_BAD_WIDTH, -1},
    };
    for (const Case &c : cases) {
        int32_t n = -1;
        EXPECT_EQ(DBC_parse_parameter_description((const uint8_t *)c.body.data(), c.body.size(),
                                                  c.width, &n),
                  c.expect)
            << c.what;
        EXPECT_EQ(n, c.count) << c.what;
    }
    // The index is zero-based, so 1 is the second id. Its low half is 23, a valid type of its own:
    // a decoder that lost the high half would return a believable but wrong id.
    const Bytes wide = be16(2) + be64(20) + be64(0x100000017ull);
    const Oid second = DBC_parameter_description_type((const uint8_t *)wide.data(), 8, 1);
    EXPECT_EQ(second.len, 8);
    EXPECT_EQ(OidValue(second), 0x100000017ull);
}

// ---- parameter records ----

TEST_F(Described, ParameterRecordsFromTheirServerTypes) {
    // Expected record for each server type when the description brings no type modifier. -1 stands
    // where the record has nothing to tell, as in the digits of a numeric.
    struct Case {
        uint64_t type;
        int16_t sqltype;
        uint64_t column_size;
        int16_t decimal_digits;
        int16_t precision;
        int16_t d_i_code;
    } cases[] = {
        {1700, 2, 65535, -1, -1, -1},  // no modifier: everything unknown
        {1114, 93, 26, 6, 0, 3},       // the catalogue's size, 6 digits
        {1083, 92, 15, 6, 0, 2},
        {25, 12, 8000, 0, 0, -1},      // a fresh record gets the largest text size
        {23, 4, 10, 0, 0, -1},
        {20, -5, 19, 0, 0, -1},
        {1043, 12, 254, 0, 0, -1},
        {1082, 91, 10, 0, 0, 1},
        {91, -1, 1073741823, 0, 0, -1},
        {1186, 12, 3, -1, 0, -1},      // interval without fields: character
    };
    for (const Case &c : cases) {
        // Value initialisation leaves column_size at 0, which is what makes the record a fresh one
        // for the text case.
        ParameterImplClass rec{};
        // The 4 is the parameter's number counted from one; it must come back as param_locate.
        IPD_describe_parameter(conn, stmt, &rec, 4, CreateOid(4, c.type));
        EXPECT_EQ(rec.SQLType, c.sqltype) << c.type;
        EXPECT_EQ(rec.column_size, c.column_size) << c.type;
        EXPECT_EQ(rec.decimal_digits, c.decimal_digits) << c.type;
        EXPECT_EQ(rec.precision, c.precision) << c.type;
        EXPECT_EQ(rec.d_i_code, c.d_i_code) << c.type;
        EXPECT_EQ(rec.param_locate, 4);
        EXPECT_EQ(rec.nullable, 1);
        EXPECT_EQ(OidValue(rec.OBType), c.type);
    }
    // A text parameter keeps the size an earlier binding gave it.
    ParameterImplClass bound{};
    bound.column_size = 12;
    IPD_describe_parameter(conn, stmt, &bound, 1, CreateOid(4, 25));
    EXPECT_EQ(bound.column_size, 12u);
    // Character semantics of a varchar: lengths count characters.
    ParameterImplClass vc{};
    IPD_describe_parameter(conn, stmt, &vc, 1, CreateOid(4, 1043));
    EXPECT_EQ(vc.charType, 1);
}

// ---- result columns into the IRD ----

class ColumnsToIrd : public Described {
protected:
    ColumnInfoClass *ci = nullptr;
    // The base part has to run first: ird() reaches the descriptor through the statement made
    // there.
    void SetUp() override {
        Described::SetUp();
        ci = COL_Constructor();
        ASSERT_NE(ci, nullptr);
    }
    void TearDown() override {
        COL_Destructor(ci);
        Described::TearDown();
    }
    // Columns of two tables (16384: a, b, c; 16390: d, e) and one expression.
    void SixColumns() {
        // The modifiers follow the header size of 4. varchar(20) is 20 + 4 = 24, and -24 is the
        // same length counted in bytes. numeric(10,2) is 10 * 65536 + 2 + 4 = 655366. The
        // timestamp modifier is the plain number of digits, 3.
        ASSERT_EQ(COL_set_num_fields(ci, 6), 1);
        const Oid t1 = CreateOid(4, 16384), t2 = CreateOid(4, 16390), none = CreateOid(4, 0);
        Set(0, "a", 1043, 24, -1, t1, 1);        // varchar(20)
        Set(1, "b", 1114, 3, 8, t1, 2);          // timestamp(3)
        Set(2, "c", 23, -1, 4, t1, 3);           // int4
        Set(3, "d", 1700, 655366, -1, t2, 1);    // numeric(10,2)
        Set(4, "?column?", 25, -1, -1, none, 0); // text expression
        Set(5, "e", 1043, -24, -1, t2, 2);       // varchar(20) in bytes
    }
    // Fills one column as an answer without base names would: empty column, table and schema names
    // and three flags marked as not sent. The default notnull of 255 means unknown and ends up as
    // nullable 2.
    void Set(int i, const char *name, uint64_t type, int32_t typmod, int16_t typlen, Oid relid,
             int16_t colid, uint8_t notnull = 255) {
        ASSERT_EQ(COL_set_field_info(ci, i, name, CreateOid(4, type), typlen, typmod, notnull, relid,
                                     colid, 0, "", "", "", COL_FLAG_NOT_SENT, COL_FLAG_NOT_SENT,
                                     COL_FLAG_NOT_SENT),
                  1);
    }
};

TEST_F(ColumnsToIrd, SizesTypesAndTablesOfEachColumn) {
    SixColumns();
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 6, ird()));
    ASSERT_EQ(ird()->nfields, 6);
    FIELD_INFO **fi = ird()->fi;
    // The array's room is a multiple of 32 entries, the unused ones empty.
    for (int i = 6; i < FI_ALLOC_STEP; i++) EXPECT_EQ(fi[i], nullptr);

    // varchar(20): 24 less the header of 4 gives 20 for each of the sizes, and charType 1 says
    // that they count characters.
    EXPECT_STREQ(fi[0]->alias, "a");
    EXPECT_EQ(fi[0]->SQLType, 12);
    EXPECT_EQ(fi[0]->column_size, 20);
    EXPECT_EQ(fi[0]->length, 20);
    EXPECT_EQ(fi[0]->display_size, 20);
    EXPECT_EQ(fi[0]->charType, 1);
    EXPECT_EQ(fi[0]->nullable, 2);

    // timestamp(3): 19 characters up to the seconds, a point and 3 digits make 23. The length is
    // 16 instead, the size of the binary ODBC timestamp structure.
    EXPECT_EQ(fi[1]->SQLType, 93);
    EXPECT_EQ(fi[1]->column_size, 23);
    EXPECT_EQ(fi[1]->display_size, 23);
    EXPECT_EQ(fi[1]->length, 16);
    EXPECT_EQ(fi[1]->decimal_digits, 3);
    EXPECT_EQ(fi[1]->d_i_code, 3);

    // int4: ten digits, one more character for the sign on display, four bytes of storage.
    EXPECT_EQ(fi[2]->SQLType, 4);
    EXPECT_EQ(fi[2]->column_size, 10);
    EXPECT_EQ(fi[2]->length, 4);
    EXPECT_EQ(fi[2]->display_size, 11);
    EXPECT_EQ(fi[2]->decimal_digits, 0);

    // numeric(10,2): the display size is the 10 digits plus a sign and a decimal point.
    EXPECT_EQ(fi[3]->SQLType, 2);
    EXPECT_EQ(fi[3]->column_size, 10);
    EXPECT_EQ(fi[3]->decimal_digits, 2);
    EXPECT_EQ(fi[3]->display_size, 12);
    EXPECT_EQ(fi[3]->length, 12);

    // A text without modifier takes max_text_size from the connection, and table id 0 gives no
    // table entry.
    EXPECT_EQ(fi[4]->length, 8000);
    EXPECT_EQ(fi[4]->ti, nullptr);

    // The negative modifier gives the same 20 as column "a" but charType 2, byte semantics.
    EXPECT_EQ(fi[5]->column_size, 20);
    EXPECT_EQ(fi[5]->charType, 2);

    // One table entry per table met, shared by its columns.
    ASSERT_EQ(stmt->ntab, 2);
    // Entries stand in the order in which the columns first name their tables, so 16384 comes
    // before 16390.
    EXPECT_EQ(OidValue(stmt->ti[0]->relid), 16384u);
    EXPECT_EQ(OidValue(stmt->ti[1]->relid), 16390u);
    EXPECT_EQ(fi[0]->ti, stmt->ti[0]);
    EXPECT_EQ(fi[2]->ti, stmt->ti[0]);
    EXPECT_EQ(fi[3]->ti, stmt->ti[1]);
    EXPECT_EQ(fi[5]->ti, stmt->ti[1]);
    EXPECT_EQ(fi[2]->colid, 3);
}

// The mark sent says "not null" while the record says "nullable", so the values turn round: 0
// gives 1, 1 gives 0, and 255 gives 2, the ODBC value for unknown.
TEST_F(ColumnsToIrd, NullabilityMarks) {
    ASSERT_EQ(COL_set_num_fields(ci, 3), 1);
    Set(0, "x", 23, -1, 4, CreateOid(4, 0), 0, 0);
    Set(1, "y", 23, -1, 4, CreateOid(4, 0), 0, 1);
    Set(2, "z", 23, -1, 4, CreateOid(4, 0), 0, 255);
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 3, ird()));
    EXPECT_EQ(ird()->fi[0]->nullable, 1);
    EXPECT_EQ(ird()->fi[1]->nullable, 0);
    EXPECT_EQ(ird()->fi[2]->nullable, 2);
}

TEST_F(ColumnsToIrd, ProtocolFourBaseNamesOnlyFillEmptyNames) {
    ASSERT_EQ(COL_set_num_fields(ci, 2), 1);
    const Oid t = CreateOid(4, 16384);
    // The last three arguments are flags. The first and third set hidden_column and key_clolumn,
    // the second sets autoUniq, so the two columns together show that they are not mixed up.
    ASSERT_EQ(COL_set_field_info(ci, 0, "label", CreateOid(4, 23), 4, -1, 255, t, 1, 0, "col",
                                 "tab", "sch", 1, 0, 1),
              1);
    ASSERT_EQ(COL_set_field_info(ci, 1, "other", CreateOid(4, 23), 4, -1, 255, t, 2, 0, "col2",
                                 "tab", "sch", 0, 1, 0),
              1);
    // A statement parse already named the first column.
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 2, ird()));
    // The first copy created the records; this overwrites a name in place before the second copy.
    // The second copy must leave that name alone, while the alias still follows the label of the
    // answer.
    snprintf(ird()->fi[0]->name, FI_NAME_LEN, "%s", "parsed");
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 2, ird()));
    EXPECT_STREQ(ird()->fi[0]->name, "parsed");
    EXPECT_STREQ(ird()->fi[0]->alias, "label");
    EXPECT_STREQ(ird()->fi[0]->table, "tab");
    EXPECT_STREQ(ird()->fi[0]->schema, "sch");
    EXPECT_EQ(ird()->fi[0]->hidden_column, 1);
    EXPECT_EQ(ird()->fi[0]->key_clolumn, 1);
    EXPECT_STREQ(ird()->fi[1]->name, "col2");
    EXPECT_EQ(ird()->fi[1]->autoUniq, 1);
    // Two columns of one table, copied twice, still make a single table entry.
    EXPECT_EQ(stmt->ntab, 1);
}

TEST_F(ColumnsToIrd, ADifferentCountReplacesTheRecordsAndKeepsTheApplicationPointers) {
    SixColumns();
    uint32_t fetched = 0;
    uint16_t status[4] = {};
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 6, ird()));
    // These point at variables of the application, not at memory of the descriptor, so rebuilding
    // the column records must carry them over.
    ird()->rowsFetched = &fetched;
    ird()->rowStatusArray = status;
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 2, ird()));
    EXPECT_EQ(ird()->nfields, 2);
    // This slot held a record after the six-column copy. The null shows that the old records were
    // removed, not just that nfields was lowered.
    EXPECT_EQ(ird()->fi[2], nullptr);
    EXPECT_EQ(ird()->rowsFetched, &fetched);
    EXPECT_EQ(ird()->rowStatusArray, status);
    // Nothing to copy changes nothing; more columns than described is refused.
    EXPECT_TRUE(Copy_colinfo_to_ird(ci, 0, ird()));
    EXPECT_EQ(ird()->nfields, 2);
    // ci describes six columns. Seven or a negative number returns false and leaves the two
    // records of the last good copy in place.
    EXPECT_FALSE(Copy_colinfo_to_ird(ci, 7, ird()));
    EXPECT_FALSE(Copy_colinfo_to_ird(ci, -1, ird()));
    EXPECT_EQ(ird()->nfields, 2);
}

// Reused records never keep a link into a table list that is gone, or to
// the table of an earlier statement.
TEST_F(ColumnsToIrd, StaleTableLinksAreReplaced) {
    SixColumns();
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 6, ird()));
    // The table list goes while the IRD keeps its six records, so their ti pointers now lead to
    // entries that no longer exist. The next copy has to set each of them again, also to null for
    // the expression column.
    STMT_free_ti(stmt);
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 6, ird()));
    ASSERT_EQ(stmt->ntab, 2);
    EXPECT_EQ(ird()->fi[0]->ti, stmt->ti[0]);
    EXPECT_EQ(ird()->fi[4]->ti, nullptr);
    // Column "a" moves to a table not met before. A third entry is appended and "a" is linked to
    // it, while "c" stays with the first entry; entries that are already there are kept.
    Set(0, "a", 1043, 24, -1, CreateOid(4, 16500), 1);
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, 6, ird()));
    ASSERT_EQ(stmt->ntab, 3);
    EXPECT_EQ(ird()->fi[0]->ti, stmt->ti[2]);
    EXPECT_EQ(ird()->fi[2]->ti, stmt->ti[0]);
}

TEST_F(ColumnsToIrd, ManyColumnsAndTables) {
    // 70 columns take three steps of 32, so the array has room for 96 and entries 70 to 95 must be
    // null. Each column has its own table, which makes the table list grow to 70 as well.
    const int n = 70;
    ASSERT_EQ(COL_set_num_fields(ci, n), 1);
    for (int i = 0; i < n; i++)
        Set(i, ("c" + std::to_string(i)).c_str(), 23, -1, 4, CreateOid(4, 20000 + i), 1);
    ASSERT_TRUE(Copy_colinfo_to_ird(ci, n, ird()));
    EXPECT_EQ(stmt->ntab, n);
    for (int i = n; i < 96; i++) EXPECT_EQ(ird()->fi[i], nullptr);
    EXPECT_EQ(OidValue(ird()->fi[n - 1]->ti->relid), 20000u + n - 1);
}

// ---- the whole answer, over a socket pair ----

class DescribeExchange : public Described {
protected:
    // The far end of the socket pair, where the tests play the server. The fixture closes it; the
    // near end is handed to conn->sock.
    int server = -1;
    // The answer is written from a second thread, because a write larger than the socket buffer
    // would block until the code under test reads.
    std::thread writer;

    void SetUp() override {
        Described::SetUp();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The major version is in the upper 16 bits: 0x30001 is 3.1, and 0x20000 in the last test
        // is 2.0.
        conn->connInfo.protocol = 0x30001;
        conn->sock = SOCK_Constructor(conn);
        ASSERT_NE(conn->sock, nullptr);
        // The near end is made non-blocking; reading the flags first keeps those already set.
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        conn->sock->socket = fds[0];
        conn->sock->sock_wait_response_seconds = 30;
        // No login takes place here, so the connected state is set by hand.
        conn->status = CONN_CONNECTED;
        server = fds[1];
    }
    // The thread is joined first: it still uses server, and destroying a std::thread that has not
    // been joined ends the program.
    void TearDown() override {
        if (writer.joinable()) writer.join();
        Described::TearDown();
        if (server >= 0) ::close(server);
    }
    // Frames msgs correctly and sends them in the background. raw_tail follows unframed, for
    // frames that are cut short or lie about their length. then_close ends the stream after the
    // last byte.
    void Reply(const std::vector<Msg> &msgs, const Bytes &raw_tail = "", bool then_close = false) {
        Bytes bytes;
        for (const Msg &m : msgs) bytes += frame(m);
        bytes += raw_tail;
        // Assigning to a std::thread that is still joinable calls std::terminate, so an earlier
        // writer is finished first.
        if (writer.joinable()) writer.join();
        // bytes is captured by copy, since the local string is gone once Reply returns and the
        // thread may still be writing.
        writer = std::thread([this, bytes, then_close] {
            size_t off = 0;
            while (off < bytes.size()) {
                // A write may take just part of the data, so the loop goes on from the offset
                // reached and stops on an error.
                const ssize_t n = ::write(server, bytes.data() + off, bytes.size() - off);
                if (n <= 0) break;
                off += (size_t)n;
            }
            // Closing just the sending direction lets the reader get the bytes already sent and
            // then the end of the stream. The descriptor stays open for TearDown.
            if (then_close) ::shutdown(server, SHUT_WR);
        });
    }
    // Starts the answer, runs the receive call with the statement's own descriptors and waits for
    // the writer. The buffers are emptied first, so what they hold afterwards was written by this
    // call.
    RETCODE Receive(const std::vector<Msg> &msgs, const Bytes &raw_tail = "", bool then_close = false) {
        Reply(msgs, raw_tail, then_close);
        sqlstate[0] = '\0';
        errmsg[0] = '\0';
        const RETCODE rc =
            DBC_receive_msg_for_parse_and_describe(conn, ipd(), ird(), sqlstate, errmsg, sizeof errmsg);
        writer.join();
        return rc;
    }
    // The newest entry of the connection's error list, or 0 when the list is empty. Earlier calls
    // leave their entries there unless a test clears them.
    int32_t LastErrorNumber() const {
        return conn->err_count ? conn->__error_number[conn->err_count - 1] : 0;
    }
    std::string LastMessage() const {
        return conn->err_count && conn->__error_message[conn->err_count - 1]
                   ? conn->__error_message[conn->err_count - 1]
                   : "";
    }
    // The connection reads a further answer correctly: nothing of the last one was left behind.
    void ExpectInStep() {
        // One parameter of type 21, SQLType 5, is unlike the answers sent before it, so old
        // records cannot pass for new ones. A byte left unread would be taken for a message type
        // and upset the framing.
        ASSERT_EQ(Receive({parse_complete(), param_desc({21}), no_data(), ready()}), SQL_SUCCESS);
        EXPECT_EQ(ipd()->count, 1);
        EXPECT_EQ(ipd()->parameters[0].SQLType, 5);
        EXPECT_EQ(conn->status, CONN_CONNECTED);
    }
    char sqlstate[6];
    // Small on purpose of the cut-off test: at most 63 characters and the terminator fit.
    char errmsg[64];
};

TEST_F(DescribeExchange, ParametersAndColumnsWithFourByteIds) {
    ASSERT_EQ(Receive({parse_complete(), param_desc({23, 1043, 1700, 1114}),
                       row_desc({{"id", 23, -1, 16384, 1, 4}, {"name", 1043, 24, 16384, 2}}),
                       ready()}),
              SQL_SUCCESS);
    ASSERT_EQ(ipd()->count, 4);
    const ParameterImplClass *p = ipd()->parameters;
    EXPECT_EQ(p[0].SQLType, 4);
    EXPECT_EQ(p[1].SQLType, 12);
    EXPECT_EQ(p[2].SQLType, 2);
    EXPECT_EQ(p[2].column_size, 65535u);
    EXPECT_EQ(p[3].SQLType, 93);
    EXPECT_EQ(p[3].decimal_digits, 6);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p[i].param_locate, i + 1);
        EXPECT_EQ(p[i].OBType.len, 4);
        EXPECT_EQ(p[i].nullable, 1);
    }
    ASSERT_EQ(ird()->nfields, 2);
    EXPECT_STREQ(ird()->fi[0]->alias, "id");
    EXPECT_STREQ(ird()->fi[1]->alias, "name");
    EXPECT_EQ(ird()->fi[1]->column_size, 20);
    EXPECT_EQ(conn->err_count, 0);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
}

TEST_F(DescribeExchange, EightByteIds) {
    conn->oid_bits = 64;
    // Needs more than 32 bits: cut to four bytes it would read 0x23456789, and the comparison of
    // the table id at the end would fail.
    const uint64_t big_table = 0x123456789ull;
    ASSERT_EQ(Receive({parse_complete(), param_desc({20, 25}, 8),
                       row_desc({{"n", 20, -1, big_table, 1, 8}, {"t", 25, -1, big_table, 2}}, 8),
                       ready()}),
              SQL_SUCCESS);
    ASSERT_EQ(ipd()->count, 2);
    EXPECT_EQ(ipd()->parameters[0].OBType.len, 8);
    EXPECT_EQ(OidValue(ipd()->parameters[0].OBType), 20u);
    EXPECT_EQ(ipd()->parameters[0].SQLType, -5);
    EXPECT_EQ(ipd()->parameters[1].column_size, 8000u);
    ASSERT_EQ(ird()->nfields, 2);
    EXPECT_EQ(ird()->fi[0]->type.len, 8);
    EXPECT_EQ(ird()->fi[0]->length, 8);
    ASSERT_EQ(stmt->ntab, 1);
    EXPECT_EQ(stmt->ti[0]->relid.len, 8);
    EXPECT_EQ(OidValue(stmt->ti[0]->relid), big_table);
}

// Four-byte ids on a connection that expects eight do not fit the message.
TEST_F(DescribeExchange, IdsOfTheWrongWidthAreRefused) {
    conn->oid_bits = 64;
    // Three 4-byte ids are 12 bytes where three 8-byte ids need 24. The mismatch is treated as a
    // broken answer and the connection is given up.
    EXPECT_EQ(Receive({parse_complete(), param_desc({23, 25, 1043}), no_data(), ready()}),
              SQL_ERROR);
    EXPECT_EQ(LastErrorNumber(), DESC_ERR_NO_RESPONSE);
    EXPECT_EQ(conn->status, CONN_DOWN);
}

TEST_F(DescribeExchange, NoDataLeavesNoColumns) {
    ASSERT_EQ(Receive({parse_complete(), param_desc({}), no_data(), ready()}), SQL_SUCCESS);
    EXPECT_EQ(ipd()->count, 0);
    EXPECT_EQ(ird()->nfields, 0);
}

TEST_F(DescribeExchange, WithoutDescriptorsTheAnswerIsCheckedAndDropped) {
    // Reply and join are called directly because Receive always passes the statement's
    // descriptors.
    Reply({parse_complete(), param_desc({23, 25}), row_desc({{"a", 23}}), ready()});
    EXPECT_EQ(DBC_receive_msg_for_parse_and_describe(conn, nullptr, nullptr, sqlstate, errmsg,
                                                     sizeof errmsg),
              SQL_SUCCESS);
    writer.join();
    EXPECT_EQ(ipd()->count, 0);
    EXPECT_EQ(ird()->nfields, 0);
    ExpectInStep();
}

// The description's count wins over records an earlier binding made.
TEST_F(DescribeExchange, TheDescribedCountReplacesABoundCount) {
    // Five records are bound and two are described, so the count falls to 2. Record 0 survives
    // with its size of 33, since a text parameter keeps a bound size. The second answer then
    // raises the count to 3.
    extend_iparameter_bindings(ipd(), 5);
    ipd()->parameters[0].column_size = 33;
    ASSERT_EQ(Receive({parse_complete(), param_desc({25, 23}), no_data(), ready()}), SQL_SUCCESS);
    EXPECT_EQ(ipd()->count, 2);
    EXPECT_EQ(ipd()->parameters[0].column_size, 33u);
    ASSERT_EQ(Receive({parse_complete(), param_desc({23, 23, 23}), no_data(), ready()}), SQL_SUCCESS);
    EXPECT_EQ(ipd()->count, 3);
    EXPECT_EQ(ipd()->parameters[2].SQLType, 4);
}

TEST_F(DescribeExchange, UpdatableStatementsDropTheRowIdentityColumns) {
    const std::vector<Msg> answer{
        parse_complete(), param_desc({}),
        row_desc({{"a", 23}, {"b", 25}, {"ctid", 27}, {"oid", 26}}), ready()};
    // With any concurrency but read-only expected here, the last two of the four columns are left
    // out of the IRD. The same answer gives all four once the option is read-only again.
    stmt->options.scroll_concurrency = 2;
    ASSERT_EQ(Receive(answer), SQL_SUCCESS);
    ASSERT_EQ(ird()->nfields, 2);
    EXPECT_STREQ(ird()->fi[1]->alias, "b");
    stmt->options.scroll_concurrency = SQL_CONCUR_READ_ONLY;
    ASSERT_EQ(Receive(answer), SQL_SUCCESS);
    EXPECT_EQ(ird()->nfields, 4);
}

TEST_F(DescribeExchange, ServerErrorsAreReportedAndTheAnswerReadToItsEnd) {
    struct Case {
        const char *what;
        std::vector<Msg> answer;
        int32_t number;
        const char *state;
    } cases[] = {
        {"before ParseComplete", {error("42601", "syntax error at or near \"selec\""), ready('I')}, 110,
         "42601"},
        {"after ParseComplete",
         {parse_complete(), error("42P18", "could not determine data type of parameter $1"), ready('E')},
         110, "42P18"},
    };
    for (const Case &c : cases) {
        // The list is cleared so that the number checked below comes from this case and not from
        // the one before.
        DBC_clear_error(conn);
        EXPECT_EQ(Receive(c.answer), SQL_ERROR) << c.what;
        EXPECT_EQ(LastErrorNumber(), c.number) << c.what;
        EXPECT_STREQ(sqlstate, c.state) << c.what;
        EXPECT_NE(std::string(errmsg), "") << c.what;
        EXPECT_EQ(conn->status, CONN_CONNECTED) << c.what;
        // The error answer was read up to its ReadyForQuery, also when that reports a failed
        // transaction ('E'), so the next answer starts at a message boundary.
        ExpectInStep();
    }
}

// A FATAL error ends the server's session: it is reported, nothing after it
// is read (a server sends nothing more), and the connection is given up.
TEST_F(DescribeExchange, AFatalErrorEndsTheConnection) {
    EXPECT_EQ(Receive({error("57P01", "terminating connection", "FATAL")}), SQL_ERROR);
    EXPECT_STREQ(sqlstate, "57P01");
    EXPECT_STREQ(errmsg, "terminating connection");
    bool reported = false;
    // The whole list is searched, because giving up the connection may add an entry after the one
    // with number 108.
    for (int i = 0; i < conn->err_count; i++) reported |= conn->__error_number[i] == 108;
    EXPECT_TRUE(reported);
    EXPECT_NE(conn->status, CONN_CONNECTED);
}

TEST_F(DescribeExchange, TheErrorTextIsCutToTheCallersBuffer) {
    const std::string long_text(200, 'x');
    ASSERT_EQ(Receive({error("42601", long_text), error("XX000", "second"), ready()}), SQL_ERROR);
    // The 200 characters are cut to 63, one less than the buffer, to leave room for the
    // terminator.
    EXPECT_EQ(std::string(errmsg), long_text.substr(0, sizeof errmsg - 1));
    EXPECT_STREQ(sqlstate, "42601");  // the first error is the one reported
    // Without buffers only the diagnostics tell.
    Reply({error("42601", "bad"), ready()});
    // Null buffers with size 0 are allowed; the server's text is then still in the connection's
    // error list.
    EXPECT_EQ(DBC_receive_msg_for_parse_and_describe(conn, ipd(), ird(), nullptr, nullptr, 0),
              SQL_ERROR);
    writer.join();
    EXPECT_EQ(LastMessage(), "bad");
}

TEST_F(DescribeExchange, StatusNotificationsAndNoticesAnywhere) {
    // Set to 0 so that the 1 checked below can come only from the status message, whose "off" also
    // sets std_strings to 0.
    conn->std_strings_reported = 0;
    ASSERT_EQ(Receive({{'S', cstr("standard_conforming_strings") + cstr("off")},
                       parse_complete(),
                       {'A', be32(4242) + cstr("chan") + cstr("payload")},
                       notice("01000", "first notice"),
                       param_desc({23}),
                       {'S', cstr("TimeZone") + cstr("UTC")},
                       row_desc({{"a", 23}}),
                       notice("01000", "second notice"),
                       ready()}),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(conn->std_strings_reported, 1);
    EXPECT_EQ(conn->std_strings, 0);
    EXPECT_EQ(ipd()->count, 1);
    EXPECT_EQ(ird()->nfields, 1);
    // Both notices are kept in order of arrival with number -1, and they turn the result into
    // SQL_SUCCESS_WITH_INFO.
    ASSERT_EQ(conn->err_count, 2);
    EXPECT_EQ(conn->__error_number[0], -1);
    EXPECT_STREQ(conn->__error_message[0], "first notice");
    EXPECT_STREQ(conn->sqlstate[0], "01000");
    // A notice never turns a failure into success.
    EXPECT_EQ(Receive({error("42601", "bad"), notice("01000", "later"), ready()}), SQL_ERROR);
}

TEST_F(DescribeExchange, UnexpectedMessagesFailButKeepTheConnectionInStep) {
    // The row and the command tag have no place in a Describe answer, but their frames are well
    // formed. Their lengths let the reader pass over them and go on to ReadyForQuery, so the call
    // fails and the connection stays usable.
    EXPECT_EQ(Receive({parse_complete(), {'D', be16(1) + be32(1) + "1"}, param_desc({23}),
                       {'C', cstr("SELECT 1")}, ready()}),
              SQL_ERROR);
    EXPECT_EQ(LastErrorNumber(), DESC_ERR_PROTOCOL_CHAR);
    EXPECT_EQ(LastMessage(), "Unexpected protocol character from backend (send_parse)");
    EXPECT_EQ(conn->status, CONN_CONNECTED);
    ExpectInStep();
}

TEST_F(DescribeExchange, MalformedAnswersGiveUpTheConnection) {
    // Here the length words are right and the bodies are wrong, unlike the stream cut short in the
    // tests below. Each case must end the connection even where a good ReadyForQuery follows.
    struct Case {
        const char *what;
        std::vector<Msg> answer;
    } cases[] = {
        {"description claims more ids than it holds", {parse_complete(), {'t', be16(3) + be32(23) + be32(25)}, ready()}},
        {"description of one byte", {parse_complete(), {'t', Bytes(1, '\1')}, ready()}},
        {"description claims 65535 ids", {parse_complete(), {'t', be16(0xFFFF)}, ready()}},
        {"bytes after the last id", {parse_complete(), {'t', be16(1) + be32(23) + "x"}, ready()}},
        {"row description claims more columns", {parse_complete(), {'T', be16(9) + cstr("a")}, ready()}},
        {"error without its end", {{'E', "SERROR"}, ready()}},
        {"ParseComplete with a body", {{'1', "x"}, ready()}},
        {"ReadyForQuery without status", {parse_complete(), {'Z', ""}}},
    };
    for (const Case &c : cases) {
        // Each case leaves the connection down and without a socket, so the fixture is rebuilt by
        // hand. The last set is released by the TearDown that googletest calls.
        TearDown();
        SetUp();
        EXPECT_EQ(Receive(c.answer), SQL_ERROR) << c.what;
        EXPECT_EQ(LastErrorNumber(), DESC_ERR_NO_RESPONSE) << c.what;
        EXPECT_EQ(LastMessage(), "No response from backend") << c.what;
        EXPECT_STREQ(conn->sqlstate[conn->err_count - 1], "08S01") << c.what;
        EXPECT_EQ(conn->status, CONN_DOWN) << c.what;
        EXPECT_EQ(conn->sock, nullptr) << c.what;
    }
}

TEST_F(DescribeExchange, ALengthWordBeyondTheLimitIsRefusedWithoutReadingIt) {
    // The length word claims 2147483647 bytes and none follow. The stream is closed after it, so
    // the test cannot hang waiting for a body.
    EXPECT_EQ(Receive({parse_complete()}, Bytes(1, 't') + be32(0x7FFFFFFF), true), SQL_ERROR);
    EXPECT_EQ(LastErrorNumber(), DESC_ERR_NO_RESPONSE);
    EXPECT_EQ(conn->status, CONN_DOWN);
}

TEST_F(DescribeExchange, AServerThatGoesAwayMidAnswer) {
    // Nine bytes are the type, the length word, the column count and the name "a" with its zero.
    // The whole frame has 27, so the stream ends 18 bytes early, inside the column.
    EXPECT_EQ(Receive({parse_complete(), param_desc({23})}, frame(row_desc({{"a", 23}})).substr(0, 9), true),
              SQL_ERROR);
    EXPECT_EQ(LastErrorNumber(), DESC_ERR_NO_RESPONSE);
    EXPECT_EQ(conn->status, CONN_DOWN);
    // Without a socket nothing is read.
    EXPECT_EQ(DBC_receive_msg_for_parse_and_describe(conn, ipd(), ird(), sqlstate, errmsg, sizeof errmsg),
              SQL_ERROR);
    EXPECT_EQ(LastErrorNumber(), DESC_ERR_NO_RESPONSE);
}

TEST_F(DescribeExchange, ProtocolTwoHasNoStatementDescriptions) {
    conn->connInfo.protocol = 0x20000;
    // Nothing is sent, so the version has to be refused before any read. The connection stays
    // connected because no byte of an answer was touched.
    EXPECT_EQ(DBC_receive_msg_for_parse_and_describe(conn, ipd(), ird(), sqlstate, errmsg, sizeof errmsg),
              SQL_ERROR);
    EXPECT_EQ(LastErrorNumber(), DESC_ERR_PROTOCOL_CHAR);
    EXPECT_EQ(conn->status, CONN_CONNECTED);
}

}  // namespace
