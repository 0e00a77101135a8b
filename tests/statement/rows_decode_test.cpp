// The message decoders of the row path, from canned bytes: row descriptions,
// data rows, error and notice fields, binary values and the SQLSTATE map.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "statement/columninfo.h"
#include "statement/qresult.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes message bodies byte by byte, integers with the high byte first. Each method returns the
// builder, so a chain of calls reads in the order of the bytes. Nothing is checked, which is what
// lets the tests build malformed bodies.
struct Builder {
    Bytes b;
    // Keeps the low 16 bits, so -1 is written as ff ff.
    Builder &i16(int v) {
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)v);
        return *this;
    }
    // Takes 64 bits so that both -1 and an unsigned id above the signed 32-bit range can be
    // passed; the low 32 bits are written, 16384 as 00 00 40 00.
    Builder &i32(int64_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
        return *this;
    }
    Builder &i64(uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
        return *this;
    }
    // Ends the text with a NUL, as names and error texts need it. Use raw for row values, whose
    // length is sent ahead of them, and for strings meant to lack their end.
    Builder &str(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    Builder &raw(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Builder &byte(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Four bytes for width 4 and eight for any other value.
    Builder &oid(int width, uint64_t v) { return width == 4 ? i32((int64_t)v) : i64(v); }
};

// One column of a description body.
void column(Builder &m, int width, const std::string &label, uint64_t relid, int colid,
            uint64_t typid, int typsize, int typmod, int format, bool v34) {
    // The order is that of the message. After the label and its NUL a column takes 18 bytes with
    // four-byte ids (4+2+4+2+4+2) and 26 with eight-byte ids.
    m.str(label).oid(width, relid).i16(colid).oid(width, typid).i16(typsize).i32(typmod).i16(format);
    // The 3.4 layout adds three strings and three one-byte flags. Only the middle flag is 1, so a
    // decoder that mixes them up is noticed in LayoutsFillTheRecord.
    if (v34) m.str("base_" + label).str("tab").str("sch").byte(0).byte(1).byte(0);
}

struct DescCase {
    const char *name;
    int32_t protocol;
    // Width in bytes of the table and type ids the decoder is told to expect; it may differ on
    // purpose from the one the body was built with.
    int width;
    COL_ParseStatus expect;
    int columns;  // on success
    Bytes body;
};

// The second column differs from the first in type size (-1), modifier (36) and format (1), so
// values read from the wrong column or place stand out in the field checks.
Bytes two_columns(int width, bool v34) {
    Builder m;
    m.i16(2);
    column(m, width, "id", 16384, 1, 23, 4, -1, 0, v34);
    column(m, width, "name", 16384, 2, 1043, -1, 36, 1, v34);
    return m.b;
}

// Works on its own copy, so a well-formed body can be damaged in place inside the case table.
Bytes with(Bytes b, const std::function<void(Bytes &)> &f) {
    f(b);
    return b;
}

std::vector<DescCase> desc_cases() {
    // The limit does not count the closing NUL: a label of exactly COL_MAX_NAME_LEN characters is
    // accepted and one more is refused.
    const std::string long_name(COL_MAX_NAME_LEN + 1, 'x');
    const std::string max_name(COL_MAX_NAME_LEN, 'y');
    Builder longer, maxed, huge_count, negative, zero;
    longer.i16(1);
    column(longer, 4, long_name, 0, 0, 25, -1, -1, 0, false);
    maxed.i16(1);
    column(maxed, 4, max_name, 0, 0, 25, -1, -1, 0, false);
    // Announces 32767 columns but carries one. The expected status is a bad count, not a truncated
    // body, so the count is held against the bytes that follow it.
    huge_count.i16(32767);
    column(huge_count, 4, "a", 0, 0, 25, -1, -1, 0, false);
    negative.i16(-1);
    zero.i16(0);
    // The layout mix-ups follow from the sizes. The short body for two columns has 44 bytes after
    // its count (21 for "id", 23 for "name"), but a 3.4 column takes at least 25, so two cannot
    // fit and the count is bad. "label_without_nul" has 3 bytes where a column needs at least 19.
    // With one byte cut off the end, 43 bytes still pass for two columns, and the body is found
    // truncated instead.
    return {
        {"v30_two_columns", 0x30000, 4, COL_PARSE_OK, 2, two_columns(4, false)},
        {"v33_two_columns", 0x30003, 4, COL_PARSE_OK, 2, two_columns(4, false)},
        {"v34_two_columns", 0x30004, 4, COL_PARSE_OK, 2, two_columns(4, true)},
        {"v31_wide_ids", 0x30001, 8, COL_PARSE_OK, 2, two_columns(8, false)},
        {"zero_columns", 0x30001, 4, COL_PARSE_OK, 0, zero.b},
        {"name_at_limit", 0x30001, 4, COL_PARSE_OK, 1, maxed.b},
        {"empty_body", 0x30001, 4, COL_PARSE_TRUNCATED, 0, {}},
        {"one_byte_count", 0x30001, 4, COL_PARSE_TRUNCATED, 0, {0}},
        {"negative_count", 0x30001, 4, COL_PARSE_BAD_COUNT, 0, negative.b},
        {"count_beyond_body", 0x30001, 4, COL_PARSE_BAD_COUNT, 0, huge_count.b},
        {"name_too_long", 0x30001, 4, COL_PARSE_NAME_TOO_LONG, 0, longer.b},
        {"v34_layout_read_as_v31", 0x30001, 4, COL_PARSE_TRAILING, 0, two_columns(4, true)},
        {"v31_layout_read_as_v34", 0x30004, 4, COL_PARSE_BAD_COUNT, 0, two_columns(4, false)},
        {"wide_ids_read_narrow", 0x30001, 4, COL_PARSE_TRAILING, 0, two_columns(8, false)},
        {"cut_in_last_field", 0x30001, 4, COL_PARSE_TRUNCATED, 0,
         with(two_columns(4, false), [](Bytes &b) { b.pop_back(); })},
        {"label_without_nul", 0x30001, 4, COL_PARSE_BAD_COUNT, 0, Builder().i16(1).raw("abc").b},
        {"trailing_byte", 0x30001, 4, COL_PARSE_TRAILING, 0,
         with(two_columns(4, false), [](Bytes &b) { b.push_back(0); })},
        {"bad_width", 0x30001, 6, COL_PARSE_BAD_WIDTH, 0, two_columns(4, false)},
    };
}

// Without this a failing case would be printed as raw bytes, body included.
void PrintTo(const DescCase &c, std::ostream *os) { *os << c.name; }

class RowDescription : public ::testing::TestWithParam<DescCase> {};

TEST_P(RowDescription, DecodesOrRefuses) {
    const DescCase &c = GetParam();
    ColumnInfoClass *col = COL_Constructor();
    ASSERT_NE(col, nullptr);
    // A refused description leaves nothing behind, even over an earlier one.
    ASSERT_EQ(COL_parse_row_description(two_columns(4, false).data(), two_columns(4, false).size(),
                                        0x30001, 4, col),
              COL_PARSE_OK);
    EXPECT_EQ(COL_parse_row_description(c.body.data(), c.body.size(), c.protocol, c.width, col),
              c.expect);
    // Without a record to fill, the decoder still checks the whole body and must return the same
    // status.
    EXPECT_EQ(COL_parse_row_description(c.body.data(), c.body.size(), c.protocol, c.width, nullptr),
              c.expect);
    // On a refusal the count is 0, although the description parsed first had put 2 columns there.
    EXPECT_EQ(col->num_fields, c.expect == COL_PARSE_OK ? c.columns : 0);
    if (c.expect != COL_PARSE_OK) {
        EXPECT_EQ(col->name, nullptr);
    }
    COL_Destructor(col);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowDescription, ::testing::ValuesIn(desc_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RowDescriptionFields, LayoutsFillTheRecord) {
    ColumnInfoClass *col = COL_Constructor();
    const Bytes v31 = two_columns(8, false);
    ASSERT_EQ(COL_parse_row_description(v31.data(), v31.size(), 0x30001, 8, col), COL_PARSE_OK);
    EXPECT_STREQ(col->name[1], "name");
    // The Oid keeps the width it was read with: 8 here, and 4 after the second parse below.
    EXPECT_EQ(col->adtid[1].len, 8);
    EXPECT_EQ(OidValue(col->adtid[1]), 1043u);
    EXPECT_EQ(OidValue(col->adrelid[0]), 16384u);
    EXPECT_EQ(col->colid[1], 2);
    EXPECT_EQ(col->adtsize[1], -1);
    EXPECT_EQ(col->atttypmod[1], 36);
    EXPECT_EQ(col->format_code[1], 1);
    // 255 marks what the short layout does not carry; it is distinct from the 0 and 1 that the
    // flags of the 3.4 layout deliver. Missing names are empty strings, not null pointers.
    EXPECT_EQ(col->typenotnull[0], 255);
    EXPECT_STREQ(col->column_name[0], "");
    EXPECT_EQ(col->hidden_column[0], 255);
    EXPECT_EQ(col->auto_increment[0], 255);
    EXPECT_EQ(col->key_clolumn[0], 255);

    const Bytes v34 = two_columns(4, true);
    // Parsed into the same record, so every value checked below must replace what the first
    // description left.
    ASSERT_EQ(COL_parse_row_description(v34.data(), v34.size(), 0x30004, 4, col), COL_PARSE_OK);
    EXPECT_EQ(col->adtid[0].len, 4);
    EXPECT_STREQ(col->column_name[1], "base_name");
    EXPECT_STREQ(col->table_name[1], "tab");
    EXPECT_STREQ(col->schema_name[1], "sch");
    EXPECT_EQ(col->hidden_column[1], 0);
    EXPECT_EQ(col->auto_increment[1], 1);
    EXPECT_EQ(col->key_clolumn[1], 0);
    COL_Destructor(col);
}

// With two fields the valid indexes are 0 and 1. Index 2, one past the end, and -1 must leave both
// entries unnamed, and index 1 must still work after them.
TEST(ColumnInfo, SetFieldInfoOutOfRangeChangesNothing) {
    ColumnInfoClass *col = COL_Constructor();
    ASSERT_EQ(COL_set_num_fields(col, 2), 1);
    const Oid t = CreateOid(4, 25), r = CreateOid(4, 0);
    COL_set_field_info(col, 2, "x", t, 1, 1, 0, r, 0, 0, "", "", "", 0, 0, 0);
    COL_set_field_info(col, -1, "x", t, 1, 1, 0, r, 0, 0, "", "", "", 0, 0, 0);
    EXPECT_EQ(col->name[0], nullptr);
    EXPECT_EQ(col->name[1], nullptr);
    COL_set_field_info(col, 1, "b", t, 1, 1, 0, r, 0, 0, "c", "t", "s", 0, 0, 0);
    EXPECT_STREQ(col->name[1], "b");
    EXPECT_EQ(col->display_size[1], 0);
    COL_Destructor(col);
}

// ---- DataRow ----

struct RowCase {
    const char *name;
    // The number of columns known from the row description; it is passed to the decoder separately
    // from the count word in the body.
    int32_t nfields;
    QR_ParseStatus expect;
    Bytes body;
    // Expected length of each value, -1 for a null.
    std::vector<int32_t> lens;  // on success
};

std::vector<RowCase> row_cases() {
    // The description's column count decides, not the count word: a word of 7 with one value is
    // fine for one column. What is left over or missing after that many values gives the status,
    // so the second value's length word in "more_values_than_description" is trailing data.
    // 0x7fffffff with one byte left must count as truncated; added to a 32-bit position it would
    // overflow.
    return {
        {"null_empty_value", 3, QR_PARSE_OK, Builder().i16(3).i32(-1).i32(0).i32(3).raw("abc").b, {-1, 0, 3}},
        {"count_word_ignored", 1, QR_PARSE_OK, Builder().i16(7).i32(2).raw("hi").b, {2}},
        {"no_columns", 0, QR_PARSE_OK, Builder().i16(0).b, {}},
        {"length_below_minus_one", 1, QR_PARSE_BAD_LENGTH, Builder().i16(1).i32(-2).b, {}},
        {"length_beyond_body", 1, QR_PARSE_TRUNCATED, Builder().i16(1).i32(5).raw("abc").b, {}},
        {"length_near_int_max", 1, QR_PARSE_TRUNCATED, Builder().i16(1).i32(0x7fffffff).raw("a").b, {}},
        {"length_word_cut", 1, QR_PARSE_TRUNCATED, Builder().i16(1).i16(0).b, {}},
        {"fewer_values_than_description", 3, QR_PARSE_TRUNCATED, Builder().i16(3).i32(1).raw("a").b, {}},
        {"more_values_than_description", 1, QR_PARSE_TRAILING, Builder().i16(2).i32(1).raw("a").i32(-1).b, {}},
        {"no_count_word", 1, QR_PARSE_TRUNCATED, Bytes{0}, {}},
        {"negative_description_count", -1, QR_PARSE_BAD_COUNT, Builder().i16(0).b, {}},
    };
}

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class DataRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(DataRow, DecodesOrRefuses) {
    const RowCase &c = GetParam();
    // At least one entry, so that data() points to real storage for the cases with 0 or -1
    // columns.
    std::vector<QR_FieldSpan> spans(c.nfields > 0 ? (size_t)c.nfields : 1);
    size_t total = 12345;
    EXPECT_EQ(QR_parse_data_row(c.body.data(), c.body.size(), c.nfields, spans.data(), &total), c.expect);
    // After a refusal the spans have no meaning and are not looked at.
    if (c.expect != QR_PARSE_OK) return;
    for (size_t i = 0; i < c.lens.size(); i++) {
        EXPECT_EQ(spans[i].len, c.lens[i]) << i;
        // A null pointer marks a null value. An empty value has length 0 but a pointer, which is
        // how the two are told apart.
        EXPECT_EQ(spans[i].data == nullptr, c.lens[i] < 0) << i;
        if (spans[i].data) {
            // The spans point into the message body and are not copies, so they are valid only as
            // long as the body is.
            EXPECT_GE(spans[i].data, c.body.data());
            EXPECT_LE(spans[i].data + spans[i].len, c.body.data() + c.body.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataRow, ::testing::ValuesIn(row_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- ErrorResponse / NoticeResponse ----

TEST(ErrorFields, KeepsCodeMessageWhereAndSeverity) {
    // Each field is a type byte followed by a string, and a zero byte ends the list. The 'P' field
    // is read over and appears nowhere in the composed text.
    const Bytes b = Builder()
                        .byte('S').str("ERROR").byte('V').str("ERROR").byte('C').str("42P01")
                        .byte('M').str("relation \"x\" does not exist").byte('W').str("SQL function f")
                        .byte('P').str("15").byte(0).b;
    QR_ErrorFields f;
    ASSERT_EQ(QR_parse_error_fields(b.data(), b.size(), 6, &f), QR_PARSE_OK);
    EXPECT_STREQ(f.sqlstate, "42P01");
    EXPECT_STREQ(f.severity, "ERROR");
    // One byte more than the longest text, for the closing NUL.
    char text[QR_MAX_TEXT + 1];
    // The return value tells whether the text had to be cut. Message and where text are joined by
    // a newline.
    EXPECT_FALSE(QR_compose_error_text(&f, text));
    EXPECT_STREQ(text, "relation \"x\" does not exist\nSQL function f");
}

TEST(ErrorFields, RefusesMalformedBodies) {
    // A body needs its terminator and nothing after it, but no particular field: a lone zero byte
    // is accepted.
    const struct {
        const char *name;
        Bytes body;
        QR_ParseStatus expect;
    } cases[] = {
        {"empty", {}, QR_PARSE_TRUNCATED},
        {"no_terminator", Builder().byte('M').str("x").b, QR_PARSE_TRUNCATED},
        {"string_without_nul", Builder().byte('M').raw("xyz").b, QR_PARSE_TRUNCATED},
        {"bytes_after_terminator", Builder().byte('M').str("x").byte(0).byte('C').b, QR_PARSE_TRAILING},
        {"only_terminator", Bytes{0}, QR_PARSE_OK},
    };
    for (const auto &c : cases) {
        QR_ErrorFields f;
        EXPECT_EQ(QR_parse_error_fields(c.body.data(), c.body.size(), 6, &f), c.expect) << c.name;
    }
}

TEST(ErrorFields, LongTextsStayWithinTheirLimit) {
    const std::string msg(10000, 'm'), where(10000, 'w'), sev(300, 'S');
    const Bytes b = Builder().byte('S').str(sev).byte('C').str("1234567890").byte('M').str(msg)
                        .byte('W').str(where).byte(0).b;
    QR_ErrorFields f;
    ASSERT_EQ(QR_parse_error_fields(b.data(), b.size(), 5, &f), QR_PARSE_OK);
    // The code has ten characters and only its first five are kept.
    EXPECT_STREQ(f.sqlstate, "12345");
    EXPECT_EQ(strlen(f.severity), (size_t)QR_MAX_SEVERITY);
    char text[QR_MAX_TEXT + 1];
    // The message alone is longer than the limit, so the result is cut and exactly QR_MAX_TEXT
    // characters long.
    EXPECT_TRUE(QR_compose_error_text(&f, text));
    EXPECT_EQ(strlen(text), (size_t)QR_MAX_TEXT);

    // A message that fits leaves room for part of the where text.
    const Bytes b2 = Builder().byte('M').str(std::string(4000, 'm')).byte('W').str(where).byte(0).b;
    ASSERT_EQ(QR_parse_error_fields(b2.data(), b2.size(), 6, &f), QR_PARSE_OK);
    // The 4000 characters of the message take indexes 0 to 3999, the newline is at 4000 and the
    // where text starts at 4001, cut where the limit is reached.
    EXPECT_TRUE(QR_compose_error_text(&f, text));
    EXPECT_EQ(strlen(text), (size_t)QR_MAX_TEXT);
    EXPECT_EQ(text[4000], '\n');
    EXPECT_EQ(text[4001], 'w');
}

// ---- binary values ----

TEST(BinaryValues, StoredInHostOrderWhenTheWidthMatches) {
    // Eight bytes hold the widest value converted here. The results are copied out with memcpy,
    // since a byte array need not be aligned for an integer.
    uint8_t out[8];
    const uint8_t be8[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ASSERT_TRUE(QR_convert_binary(20, 32, 32, be8, 8, out));
    int64_t v8;
    memcpy(&v8, out, 8);
    EXPECT_EQ(v8, 0x0102030405060708LL);
    const uint8_t be2[2] = {0xff, 0xfe};
    ASSERT_TRUE(QR_convert_binary(21, 32, 32, be2, 2, out));
    int16_t v2;
    memcpy(&v2, out, 2);
    // The bytes ff fe are 0xfffe with the high byte first, which is -2 as a signed 16-bit number.
    EXPECT_EQ(v2, -2);
    const uint8_t be4[4] = {0, 0, 1, 0};
    ASSERT_TRUE(QR_convert_binary(23, 32, 32, be4, 4, out));
    int32_t v4;
    memcpy(&v4, out, 4);
    // 00 00 01 00 is 256 with the high byte first; copied unswapped on a little-endian host it
    // would read as 65536.
    EXPECT_EQ(v4, 256);
    // Object ids follow the connection's width.
    ASSERT_TRUE(QR_convert_binary(26, 64, 32, be8, 8, out));
    EXPECT_FALSE(QR_convert_binary(26, 32, 32, be8, 8, out));
    // Type 28 follows the third argument, as type 26 follows the second: eight bytes are accepted
    // because the third is 64, although the second is 32.
    ASSERT_TRUE(QR_convert_binary(28, 32, 64, be8, 8, out));
    // A width that contradicts the type is refused, never read past.
    EXPECT_FALSE(QR_convert_binary(20, 32, 32, be4, 4, out));
    // Three bytes do not fit the two-byte type 21, while the same three bytes pass for type 25
    // below, which has no fixed width.
    EXPECT_FALSE(QR_convert_binary(21, 32, 32, be4, 3, out));
    // Other types travel as they are.
    ASSERT_TRUE(QR_convert_binary(25, 32, 32, be4, 3, out));
    EXPECT_EQ(memcmp(out, be4, 3), 0);
}

// ---- SQLSTATE map ----

TEST(StateMap, HasEightyEightDistinctServerCodes) {
    // A set, so a code listed twice counts once. The totals below are fixed numbers, and adding or
    // removing a pair in the map means adjusting them.
    std::set<std::string> from;
    int identity = 0;
    for (const QR_StatePair &p : convert_state) {
        EXPECT_EQ(strlen(p.from), 5u);
        // Both sides have five characters, so a converted state fits exactly where the old one
        // stood.
        EXPECT_EQ(strlen(p.to), 5u);
        from.insert(p.from);
        // Counts the pairs that map a code to itself.
        if (strcmp(p.from, p.to) == 0) identity++;
    }
    EXPECT_EQ(from.size(), 88u);
    EXPECT_EQ(identity, 35);
}

TEST(StateMap, ConvertsInPlace) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"42P01", "42S02"}, {"42703", "42S22"}, {"HY092", "42S22"}, {"23505", "23000"},
        {"25P02", "25S03"}, {"25P01", "00000"}, {"25001", "25S02"}, {"22P02", "22018"},
        {"ADV22", "22001"}, {"NS004", "3F000"}, {"42601", "42000"}, {"42P07", "42S01"},
        {"42701", "42S21"}, {"08001", "08001"}, {"XX000", "XX000"}, {"42P10", "42P10"},
    };
    for (const auto &c : cases) {
        // The conversion overwrites its argument, so each code is copied into a writable buffer
        // first; five characters and the NUL fit in eight bytes.
        char s[8];
        snprintf(s, sizeof s, "%s", c.in);
        fn_convert_state(s);
        EXPECT_STREQ(s, c.out) << c.in;
    }
}

TEST(StateMap, ProtocolTwoTextsCarryTheirState) {
    QResultClass *res = QR_Constructor();
    // With label 2 the state is taken from the text and sent through the map, so 42P01 arrives as
    // 42S02. The "ERROR:" prefix may be missing, and so may the colon after the code, as the next
    // message shows.
    QR_set_message(res, "ERROR:  42P01: relation \"t\" does not exist", 2);
    EXPECT_STREQ(res->sqlstate, "42S02");
    QR_set_message(res, "  23505 duplicate key", 2);
    EXPECT_STREQ(res->sqlstate, "23000");
    // A notice sets the state as well, but its text is kept whole, prefix and code included.
    QR_set_notice(res, "NOTICE:  00000: hello");
    EXPECT_STREQ(res->sqlstate, "00000");
    EXPECT_STREQ(res->notice, "NOTICE:  00000: hello");
    // Engine texts (label 1) leave the state alone.
    QR_set_message(res, "ERROR:  42703: x", 1);
    // 42703 would have become 42S22; the state is still the 00000 left by the notice.
    EXPECT_STREQ(res->sqlstate, "00000");
    QR_Destructor(res, false);
}

}  // namespace
