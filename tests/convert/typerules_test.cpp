// Rules between SQL types, application types and descriptor type pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "connection/connection.h"
#include "convert/typerules.h"

namespace {

// Every application type the library accepts, and codes it must refuse.
const std::vector<int16_t> kValidCtypes = {
    1, -8, 2, 4, 5, 7, 8, -2, -6, -7, -15, -16, -17, -18, -25, -26, -27, -28, 9, 10, 11, 91, 92, 93,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 99, 20000, 20001};
// The refused codes sit close beside the accepted ones: 100 and 114 bracket 101 to 113, -19 and
// -24 frame the gap between -18 and -25, and 19999 and 20002 enclose 20000 and 20001. A code must
// stay out of one list when it is in the other, or ValidCtypes contradicts itself.
const std::vector<int16_t> kInvalidCtypes = {0, 3, 6, 12, -1, -3, -4, -5, -9, -10, -11, -14, -19,
                                             -20, -24, -29, 90, 94, 100, 114, 19999, 20002, -32768, 32767};

// Both ends are included, so range(101, 113) holds 13 codes, and a start above the end gives an
// empty list. The counter is an int because an int16_t could not step past an upper bound of
// 32767.
std::vector<int16_t> range(int16_t from, int16_t to) {
    std::vector<int16_t> v;
    for (int t = from; t <= to; t++) v.push_back((int16_t)t);
    return v;
}
// The first list is taken by value and extended, so a shared constant such as kNumericCtypes stays
// as it is. Duplicates are kept, which the std::count look-up tolerates.
std::vector<int16_t> join(std::vector<int16_t> a, const std::vector<int16_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The conversion matrix, row by row: SQL types, then the application types
// they convert to (SQL_C_DEFAULT aside, which goes with every SQL type).
struct MatrixRow {
    const char *name;
    std::vector<int16_t> sqltypes;
    std::vector<int16_t> ctypes;
};

const std::vector<int16_t> kNumericCtypes = {1, -8, 2, 4, 5, 7, 8, -2, -6, -7,
                                             -15, -16, -17, -18, -25, -26, -27, -28};

// Thirteen interval rows are appended to the eight fixed ones, because an interval type has its
// own code as its sole interval target: 103 converts to 103 but not to 104.
std::vector<MatrixRow> matrix() {
    std::vector<MatrixRow> rows = {
        {"character", {1, 12, -1, -8, -9, -10},
         join(join(kNumericCtypes, {9, 10, 11, 91, 92, 93, 20001}), range(101, 113))},
        {"exact numeric", {2, 3, 4, 5, -5, -6}, join(kNumericCtypes, range(101, 106))},
        {"approximate and bit", {6, 7, 8, -7}, kNumericCtypes},
        {"date", {9, 91}, {1, -8, -2, 9, 11, 91, 93}},
        {"time", {10, 92}, {1, -8, -2, 10, 11, 92, 93}},
        {"timestamp", {11, 93}, {1, -8, -2, 9, 10, 11, 91, 92, 93}},
        {"binary", {-2, -3, -4}, {1, -8, -2, -18, -27, 20000}},
        // Types no rule names take SQL_C_DEFAULT alone.
        {"unknown", {0, -11, 13, 90, 94, 100, 114, 1700, -32768}, {}},
    };
    // A single-field interval takes the numeric targets without the floating-point codes 7 and 8.
    for (int16_t t = 101; t <= 106; t++)
        rows.push_back({"single-field interval", {t},
                        {1, -8, 2, 4, 5, -2, -6, -7, -15, -16, -17, -18, -25, -26, -27, -28, t}});
    // A multi-field interval is left with the text codes 1 and -8 and its own code; even the
    // binary code -2 is refused.
    for (int16_t t = 107; t <= 113; t++) rows.push_back({"multi-field interval", {t}, {1, -8, t}});
    return rows;
}

// Refused application codes are crossed with the SQL types too, so a rule that is too generous
// fails as surely as one that is too strict. The two functions take their arguments in opposite
// order and must agree on each pair.
TEST(TypeRules, ConversionMatrixBothDirections) {
    const std::vector<int16_t> all_ctypes = join(kValidCtypes, kInvalidCtypes);
    for (const MatrixRow &row : matrix()) {
        for (int16_t sqltype : row.sqltypes) {
            for (int16_t ctype : all_ctypes) {
                // Code 99 is expected before the row is consulted, which is why the unknown row
                // can have an empty list and still accept it.
                const bool expected = ctype == 99 || std::count(row.ctypes.begin(), row.ctypes.end(), ctype) > 0;
                EXPECT_EQ(validate_sqltype_to_ctype(sqltype, ctype), expected)
                    << row.name << " sqltype " << sqltype << " ctype " << ctype;
                EXPECT_EQ(validate_ctype_to_sqltype(ctype, sqltype), expected)
                    << row.name << " ctype " << ctype << " sqltype " << sqltype;
            }
        }
    }
}

TEST(TypeRules, ValidCtypes) {
    for (int16_t t : kValidCtypes) EXPECT_TRUE(is_valid_ctype(t)) << t;
    for (int16_t t : kInvalidCtypes) EXPECT_FALSE(is_valid_ctype(t)) << t;
}

// The connection matters to the wide character types: -8, -9 and -10 default to -8 without one,
// but to 1 on a connection whose unicode flag is not set.
TEST(TypeRules, DefaultCtype) {
    struct Case {
        int16_t sqltype;
        int16_t without_conn;
        int16_t with_conn;
    };
    const Case cases[] = {
        {4, -16, -16},   {5, -15, -15},   {6, 8, 8},       {8, 8, 8},       {7, 7, 7},
        {9, 9, 9},       {10, 10, 10},    {11, 11, 11},    {91, 91, 91},    {92, 92, 92},
        {93, 93, 93},    {101, 101, 101}, {102, 102, 102}, {103, 103, 103}, {104, 104, 104},
        {105, 105, 105}, {106, 106, 106}, {107, 107, 107}, {110, 110, 110},
        // The other multi-field intervals are read as text.
        {108, 1, 1},     {109, 1, 1},     {111, 1, 1},     {112, 1, 1},     {113, 1, 1},
        {-8, -8, 1},     {-9, -8, 1},     {-10, -8, 1},    {-7, -7, -7},    {-6, -26, -26},
        {-5, -25, -25},  {-4, -2, -2},    {-3, -2, -2},    {-2, -2, -2},    {1, 1, 1},
        {12, 1, 1},      {-1, 1, 1},      {2, 1, 1},       {3, 1, 1},       {-11, 1, 1},
        {0, 1, 1},
    };
    std::unique_ptr<ConnectionClass> conn{new ConnectionClass{}};
    for (const Case &c : cases) {
        EXPECT_EQ(sqltype_to_default_ctype(nullptr, c.sqltype), c.without_conn) << c.sqltype;
        EXPECT_EQ(sqltype_to_default_ctype(conn.get(), c.sqltype), c.with_conn) << c.sqltype;
    }
    // With the flag on, -9 goes back to -8, the answer given without a connection.
    conn->unicode = 1;
    EXPECT_EQ(sqltype_to_default_ctype(conn.get(), -9), -8);
    // Every default is itself an accepted type that converts from its SQL type.
    for (const Case &c : cases) {
        EXPECT_TRUE(is_valid_ctype(c.with_conn));
        // SQL types 0 and -11 default to 1, yet the matrix lets them convert to 99 alone, so the
        // conversion check has to leave them out.
        if (c.sqltype != 0 && c.sqltype != -11) {
            EXPECT_TRUE(validate_sqltype_to_ctype(c.sqltype, c.with_conn)) << c.sqltype;
        }
    }
}

// A length of 0 covers text, binary, numeric, interval and unknown codes alike, so a caller cannot
// tell from it whether the code is valid. The eight-byte integers -25 and -27 also give 0.
TEST(TypeRules, CtypeLength) {
    struct Case {
        int16_t ctype;
        int32_t length;
    };
    const Case cases[] = {
        {4, 4},   {7, 4},   {-16, 4}, {-18, 4},  {5, 2},    {-15, 2},  {-17, 2},   {8, 8},
        {9, 6},   {10, 6},  {91, 6},  {92, 6},   {11, 16},  {93, 16},  {-6, 1},    {-7, 1},
        {-26, 1}, {-28, 1}, {1, 0},   {-8, 0},   {-2, 0},   {2, 0},    {-25, 0},   {-27, 0},
        {101, 0}, {113, 0}, {99, 0},  {20000, 0}, {20001, 0}, {12345, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(ctype_length(c.ctype), c.length) << c.ctype;
}

// Going forward, a concise type splits into a verbose type and a sub-code; a sub-code of -1 means
// there is none and the verbose type equals the concise one. Codes 100 and 114, just outside the
// intervals, pass through unchanged.
TEST(TypeRules, DescriptorTypePairs) {
    struct Case {
        int16_t concise;
        int16_t verbose;
        int16_t sub;
        int16_t back;  // sql_desctype_to_concise_type(verbose, sub)
    };
    const Case cases[] = {
        // ODBC 2 date codes map to the ODBC 3 concise types on the way back.
        {9, 9, 1, 91},       {10, 9, 2, 92},      {11, 9, 3, 93},
        {91, 9, 1, 91},      {92, 9, 2, 92},      {93, 9, 3, 93},
        {101, 10, 1, 101},   {102, 10, 2, 102},   {103, 10, 3, 103},   {104, 10, 4, 104},
        {105, 10, 5, 105},   {106, 10, 6, 106},   {107, 10, 7, 107},   {110, 10, 10, 110},
        // These sub-codes name no concise type on the way back.
        {108, 10, 8, 10},    {109, 10, 9, 10},    {111, 10, 11, 10},   {112, 10, 12, 10},
        {113, 10, 13, 10},
        {1, 1, -1, 1},       {12, 12, -1, 12},    {4, 4, -1, 4},       {-5, -5, -1, -5},
        {-3, -3, -1, -3},    {100, 100, -1, 100}, {114, 114, -1, 114},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sqltype_to_desctype(c.concise), c.verbose) << c.concise;
        EXPECT_EQ(sqltype_to_sub(c.concise), c.sub) << c.concise;
        EXPECT_EQ(sql_desctype_to_concise_type(c.verbose, c.sub), c.back) << c.concise;
    }
    struct Pair {
        int16_t type, sub, concise;
    };
    // A sub-code outside the known range gives the verbose type back, as 9 with 4 gives 9. For
    // types other than 9 and 10 the sub-code is ignored, so 91 with 1 stays 91.
    const Pair odd[] = {{9, 0, 9}, {9, 4, 9}, {9, -1, 9}, {10, 0, 10}, {10, 14, 10},
                        {10, -1, 10}, {4, 1, 4}, {91, 1, 91}};
    for (const Pair &p : odd) EXPECT_EQ(sql_desctype_to_concise_type(p.type, p.sub), p.concise);
}

}  // namespace
