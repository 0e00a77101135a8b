// Direct-path streams from canned cells: the text and binary COPY forms,
// escaping, buffer limits, the COPY statement and the replies of the
// exchange; and the index and size checks of the calls that fill and convert
// a column array (no server).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "connection/multibyte.h"
#include "interface/oxal_datetime.h"
#include "interface/oxal_dirpath_codec.h"
#include "interface/oxal_int.h"
#include "xal.h"
#include "xal_dat.h"

namespace {

using Bytes = std::string;
using ombrix::test::XalDat;

ColArray Cell(const char *s) { return ColArray{static_cast<int>(strlen(s)), (unsigned char *)s}; }
ColArray Cell(const void *p, int len) { return ColArray{len, (unsigned char *)p}; }
ColArray Null() { return ColArray{-1, nullptr}; }

struct Encoded {
    DP_EncodeResult r;
    Bytes bytes;
};

Encoded Encode(ub1 input, std::vector<ub2> types, const std::vector<ColArray> &cells, size_t cap = 4096,
               Bytes before = "", int ccsc = OB_UTF8) {
    std::vector<unsigned char> buf(cap);
    if (!before.empty()) memcpy(buf.data(), before.data(), before.size());
    size_t used = before.size();
    const ub4 rows = static_cast<ub4>(types.empty() ? 0 : cells.size() / types.size());
    Encoded e;
    e.r = DP_EncodeRows(input, types.data(), static_cast<ub2>(types.size()), cells.data(), rows, ccsc, buf.data(),
                        cap, &used);
    e.bytes.assign(reinterpret_cast<const char *>(buf.data()), used);
    return e;
}

const Bytes kHeader("OBCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19);
const Bytes kTrailer("\xff\xff", 2);

Bytes Be(uint64_t v, int n) {
    Bytes out;
    for (int i = n - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// The binary field of a timestamp: microseconds since 2000-01-01 (Julian
// day 2451545) of a day given by its Julian day number, and seconds after its
// midnight.
Bytes StampField(int64_t julian_day, int64_t seconds) {
    const int64_t us = (julian_day - 2451545) * 86400000000LL + seconds * 1000000;
    return Be(8, 4) + Be(static_cast<uint64_t>(us), 8);
}

TEST(DirPathText, RowsColumnsAndNulls) {
    const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR, SQLT_CHR}, {Cell("1"), Null(), Cell("2"), Cell("x")});
    EXPECT_EQ(e.r.status, DP_EncodeStatus::Done);
    EXPECT_EQ(e.r.rows, 2u);
    EXPECT_EQ(e.bytes, "1\t\\N\n2\tx\n") << "every row ends with a line feed";
}

// Every byte COPY text gives a meaning to is escaped, so that a value stays
// one value of one row; in a character set whose multibyte characters may
// hold a backslash, that byte is left to its character.
TEST(DirPathText, ValuesAreEscaped) {
    struct Case {
        const char *name;
        Bytes value;
        Bytes written;
        int ccsc;
    } cases[] = {
        {"tab", "a\tb", "a\\tb", OB_UTF8},
        {"line feed", "a\nb", "a\\nb", OB_UTF8},
        {"carriage return", "a\rb", "a\\rb", OB_UTF8},
        {"backslash", "a\\b", "a\\\\b", OB_UTF8},
        {"the NULL marker as text", "\\N", "\\\\N", OB_UTF8},
        {"end-of-data line", "\\.", "\\\\.", OB_UTF8},
        {"end-of-data on a line of its own", "x\n\\.\ny", "x\\n\\\\.\\ny", OB_UTF8},
        {"UTF-8 kept", "\xe4\xb8\xad\\", "\xe4\xb8\xad\\\\", OB_UTF8},
        {"GBK trail byte 0x5C kept", "\x81\x5c\\", "\x81\x5c\\\\", OB_GBK},
        {"GBK tab after a character", "\xb0\xa1\t", "\xb0\xa1\\t", OB_GBK},
        {"JOHAB backslash after a syllable led below 0xA1", "\x89\xa1\\n", "\x89\xa1\\\\n", OB_JOHAB},
        {"JOHAB tab after a syllable led below 0xA1", "\x89\xa1\t", "\x89\xa1\\t", OB_JOHAB},
        {"empty", "", "", OB_UTF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ColArray cell{static_cast<int>(c.value.size()), (unsigned char *)c.value.data()};
        const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR}, {cell}, 64, "", c.ccsc);
        EXPECT_EQ(e.r.status, DP_EncodeStatus::Done);
        EXPECT_EQ(e.bytes, c.written + "\n");
    }
}

// Values of every length up to 24 bytes with one byte COPY text gives a
// meaning to (or a NUL, which ends the value) at each place, or a byte near
// those that needs nothing: each written as escaping byte by byte writes it.
TEST(DirPathText, EveryLengthWithASpecialByteAnywhere) {
    const unsigned char bytes[] = {'\t', '\n', '\r', '\\', 0, 0x01, 0x08, 0x0B, 0x0C, 0x0E,
                                   0x1F, 0x5B, 0x5D, 0x7F, 0x80, 0x8A, 0xDC, 0xFF};
    auto escaped = [](const Bytes &v) {
        Bytes out;
        for (unsigned char c : v) {
            if (c == 0) break;
            if (c == '\t') out += "\\t";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\\') out += "\\\\";
            else out += static_cast<char>(c);
        }
        return out;
    };
    auto check = [&](const Bytes &v) {
        const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR, SQLT_CHR},
                                 {Cell(v.data(), static_cast<int>(v.size())), Cell("x")}, 128);
        ASSERT_EQ(e.r.status, DP_EncodeStatus::Done);
        ASSERT_EQ(e.bytes, escaped(v) + "\tx\n") << "value of " << v.size() << " bytes";
    };
    for (size_t len = 0; len <= 24; len++) {
        Bytes plain;
        for (size_t i = 0; i < len; i++) plain += static_cast<char>('a' + i % 26);
        check(plain);
        for (size_t at = 0; at < len; at++)
            for (unsigned char b : bytes) {
                Bytes v = plain;
                v[at] = static_cast<char>(b);
                check(v);
                if (HasFatalFailure()) return;
            }
    }
}

// In a character set whose characters may hold ASCII bytes, a value that
// ends on the first byte of a character would take the separator after it
// as that character's second byte: such a value is refused, the rows before
// it stay.
TEST(DirPathText, AValueEndingInsideACharacterIsRefused) {
    struct Case {
        const char *name;
        Bytes value;
        int ccsc;
        bool whole;
    } cases[] = {
        {"SJIS lead byte alone", "\x82", OB_SJIS, false},
        {"SJIS character", "\x82\xa0", OB_SJIS, true},
        {"JOHAB syllable led below 0xA1", "\x89\xa1", OB_JOHAB, true},
        {"GBK character then a lead byte", "\xb0\xa1\xb0", OB_GBK, false},
        {"BIG5 lead byte cut by a NUL", Bytes("\xa4\0\x40", 3), OB_BIG5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR},
                                 {Cell("a"), Cell(c.value.data(), static_cast<int>(c.value.size()))}, 64, "", c.ccsc);
        if (c.whole) {
            EXPECT_EQ(e.r.status, DP_EncodeStatus::Done);
            EXPECT_EQ(e.bytes, "a\n" + c.value + "\n");
            continue;
        }
        EXPECT_EQ(e.r.status, DP_EncodeStatus::BadCell);
        EXPECT_EQ(e.r.rows, 1u);
        EXPECT_EQ(e.r.bad_row, 1u);
        EXPECT_STREQ(e.r.why, "a value ending inside a multibyte character");
        EXPECT_EQ(e.bytes, "a\n");
    }
}

// A value is its given length, or less up to a NUL: never a byte past it.
TEST(DirPathText, ValuesAreMeasuredWithinTheirLength) {
    const char unterminated[3] = {'a', 'b', 'c'};
    const char terminated[] = "ab\0cd";
    const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR, SQLT_CHR, SQLT_DAT},
                             {Cell(unterminated, 2), Cell(terminated, 5), Cell("2024-02-29", 11)});
    EXPECT_EQ(e.bytes, "ab\tab\t2024-02-29\n");
}

// The largest length a cell takes, for a value that ends at its NUL long
// before: measured at the NUL, whatever room its length would ask for.
TEST(DirPathText, TheLargestLengthEndsAtTheNul) {
    char value[16] = "abc";
    const Encoded fits = Encode(DP_INPUT_TEXT, {SQLT_STR}, {Cell(value, INT_MAX)}, 8);
    EXPECT_EQ(fits.r.status, DP_EncodeStatus::Done);
    EXPECT_EQ(fits.bytes, "abc\n");
    const Encoded too_large = Encode(DP_INPUT_TEXT, {SQLT_STR}, {Cell(value, INT_MAX)}, 3);
    EXPECT_EQ(too_large.r.status, DP_EncodeStatus::RowTooLarge);
    EXPECT_EQ(too_large.bytes, "");
}

// A last row of one empty value is still a row: its line feed says so.
TEST(DirPathText, AnEmptyLastRowIsARow) {
    const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR}, {Cell("b"), Cell("")}, 64, "a\n");
    EXPECT_EQ(e.r.rows, 2u);
    EXPECT_EQ(e.bytes, "a\nb\n\n");
}

// A row that does not fit stops the conversion; the rows before it stay,
// and a row no empty buffer could hold is an error.
TEST(DirPathText, AFullBufferKeepsWholeRows) {
    struct Case {
        const char *name;
        size_t cap;
        Bytes before;
        DP_EncodeStatus status;
        ub4 rows;
        Bytes bytes;
    } cases[] = {
        {"all fit", 12, "", DP_EncodeStatus::Done, 2, "abc\t1\ndef\t2\n"},
        {"second row one byte short", 11, "", DP_EncodeStatus::Full, 1, "abc\t1\n"},
        {"row with an escape too large", 5, "", DP_EncodeStatus::RowTooLarge, 0, ""},
        {"first row alone too large", 4, "", DP_EncodeStatus::RowTooLarge, 0, ""},
        {"stream already holding rows", 8, "zz\n", DP_EncodeStatus::Full, 0, "zz\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool split = std::string(c.name).find("escape") != std::string::npos;
        const Encoded e = Encode(DP_INPUT_TEXT, {SQLT_CHR, SQLT_CHR},
                                 {Cell(split ? "abc\\" : "abc"), Cell("1"), Cell("def"), Cell("2")}, c.cap, c.before);
        EXPECT_EQ(e.r.status, c.status);
        EXPECT_EQ(e.r.rows, c.rows);
        EXPECT_EQ(e.bytes, c.bytes);
    }
}

TEST(DirPathBinary, OneIntegerRow) {
    const int32_t one = 1;
    const Encoded e = Encode(DP_INPUT_BINARY, {SQLT_INT}, {Cell(&one, 4)});
    EXPECT_EQ(e.r.status, DP_EncodeStatus::Done);
    EXPECT_EQ(e.bytes, kHeader + Bytes("\0\1\0\0\0\4\0\0\0\1", 10) + kTrailer);
}

// Each cell as the binary form carries it: a length word and the value in
// network order.
TEST(DirPathBinary, CellsByType) {
    const int16_t i2 = -2;
    const int32_t i4 = 0x01020304;
    const int64_t i8 = -3;
    const float f4 = 1.5f;
    const double f8 = -0.25;
    const unsigned char d2000[7] = {120, 100, 1, 1, 1, 1, 1};
    const unsigned char d2000b[7] = {120, 100, 1, 2, 1, 1, 2};
    const auto bc45 = XalDat(-45, 3, 15, 10, 20, 30), bc1 = XalDat(-1, 12, 31), bc1leap = XalDat(-1, 2, 29),
               leap = XalDat(2024, 2, 29);
    const unsigned char bytes[3] = {0, 'x', 0xff};
    const char str[10] = "abc";  // a terminated string in a longer buffer
    const char charz[5] = {'a', 'b', 0, 'z', 'z'};
    struct Case {
        const char *name;
        ub2 type;
        ColArray cell;
        Bytes field;
    } cases[] = {
        {"int2", SQLT_INT, Cell(&i2, 2), Be(2, 4) + Be(0xfffe, 2)},
        {"int4", SQLT_INT, Cell(&i4, 4), Be(4, 4) + Be(0x01020304, 4)},
        {"int8", SQLT_INT, Cell(&i8, 8), Be(8, 4) + Be(0xfffffffffffffffdULL, 8)},
        {"float4", SQLT_FLT, Cell(&f4, 4), Be(4, 4) + Be(0x3fc00000, 4)},
        {"float8", SQLT_FLT, Cell(&f8, 8), Be(8, 4) + Be(0xbfd0000000000000ULL, 8)},
        {"date 2000-01-01 00:00:00", SQLT_DAT, Cell(d2000, 7), Be(8, 4) + Be(0, 8)},
        {"date 2000-01-02 00:00:01", SQLT_DAT, Cell(d2000b, 7), Be(8, 4) + Be(86401000000ULL, 8)},
        // The library's year -45 is 45 BC; 1 BC is a leap year (proleptic
        // Gregorian Julian days).
        {"date 45 BC, 10:20:30", SQLT_DAT, Cell(bc45.data(), 7), StampField(1705063, 37230)},
        {"date 31 December 1 BC", SQLT_DAT, Cell(bc1.data(), 7), StampField(1721425, 0)},
        {"date 29 February 1 BC, a leap year", SQLT_DAT, Cell(bc1leap.data(), 7), StampField(1721119, 0)},
        {"date 2024-02-29", SQLT_DAT, Cell(leap.data(), 7), StampField(2460370, 0)},
        {"bytes", SQLT_BIN, Cell(bytes, 3), Be(3, 4) + Bytes("\0x\xff", 3)},
        {"terminated string, buffer length given", SQLT_STR, Cell(str, 10), Be(3, 4) + "abc"},
        {"charz string, bytes after its NUL", SQLT_AVC, Cell(charz, 5), Be(2, 4) + "ab"},
        {"empty string", SQLT_CHR, Cell("", 0), Be(0, 4)},
        {"NULL", SQLT_INT, Null(), Be(0xffffffff, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = Encode(DP_INPUT_BINARY, {c.type}, {c.cell});
        EXPECT_EQ(e.r.status, DP_EncodeStatus::Done);
        EXPECT_EQ(e.bytes, kHeader + Be(1, 2) + c.field + kTrailer);
    }
}

// Cells the binary form cannot carry stop the conversion at that cell; the
// rows before it stay, closed by the trailer.
TEST(DirPathBinary, CellsItCannotCarry) {
    const int32_t ok = 7;
    const unsigned char three[3] = {1, 2, 3};
    const unsigned char no_hour[7] = {120, 100, 1, 1, 0, 1, 1};
    const unsigned char month13[7] = {120, 100, 13, 1, 1, 1, 1};
    const auto year0 = XalDat(0, 1, 1), feb29 = XalDat(2023, 2, 29), feb31 = XalDat(2024, 2, 31),
               apr31 = XalDat(2024, 4, 31), bc2feb29 = XalDat(-2, 2, 29);
    struct Case {
        const char *name;
        ub2 type;
        ColArray cell;
    } cases[] = {
        {"integer of 3 bytes", SQLT_INT, Cell(three, 3)},
        {"float of 2 bytes", SQLT_FLT, Cell(three, 2)},
        {"date of 6 bytes", SQLT_DAT, Cell(no_hour, 6)},
        {"date with hour byte 0", SQLT_DAT, Cell(no_hour, 7)},
        {"date in month 13", SQLT_DAT, Cell(month13, 7)},
        {"date in year 0 (1 BC is year -1)", SQLT_DAT, Cell(year0.data(), 7)},
        {"date 2023-02-29", SQLT_DAT, Cell(feb29.data(), 7)},
        {"date 2024-02-31", SQLT_DAT, Cell(feb31.data(), 7)},
        {"date 2024-04-31", SQLT_DAT, Cell(apr31.data(), 7)},
        {"date 29 February 2 BC", SQLT_DAT, Cell(bc2feb29.data(), 7)},
        {"length -2", SQLT_CHR, ColArray{-2, (unsigned char *)"x"}},
        {"no value", SQLT_CHR, ColArray{3, nullptr}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = Encode(DP_INPUT_BINARY, {SQLT_INT, c.type}, {Cell(&ok, 4), Null(), Cell(&ok, 4), c.cell});
        EXPECT_EQ(e.r.status, DP_EncodeStatus::BadCell);
        EXPECT_EQ(e.r.rows, 1u);
        EXPECT_EQ(e.r.bad_row, 1u);
        EXPECT_EQ(e.r.bad_col, 1u);
        EXPECT_STRNE(e.r.why, "");
        EXPECT_EQ(e.bytes, kHeader + Be(2, 2) + Be(4, 4) + Be(7, 4) + Be(0xffffffff, 4) + kTrailer);
    }
}

// The binary form is one whole COPY file: the trailer always fits, a row
// that does not stays out, and an earlier conversion must be reset first.
TEST(DirPathBinary, BufferLimits) {
    const int32_t v = 5;
    const Bytes row = Be(1, 2) + Be(4, 4) + Be(5, 4);  // 10 bytes
    struct Case {
        const char *name;
        size_t cap;
        Bytes before;
        DP_EncodeStatus status;
        ub4 rows;
        Bytes bytes;
    } cases[] = {
        {"two rows fit", 41, "", DP_EncodeStatus::Done, 2, kHeader + row + row + kTrailer},
        {"second row one byte short", 40, "", DP_EncodeStatus::Full, 1, kHeader + row + kTrailer},
        {"no row fits", 30, "", DP_EncodeStatus::RowTooLarge, 0, ""},
        {"no room for header and trailer", 20, "", DP_EncodeStatus::RowTooLarge, 0, ""},
        {"stream not reset", 100, "x", DP_EncodeStatus::NotReset, 0, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = Encode(DP_INPUT_BINARY, {SQLT_INT}, {Cell(&v, 4), Cell(&v, 4)}, c.cap, c.before);
        EXPECT_EQ(e.r.status, c.status);
        EXPECT_EQ(e.r.rows, c.rows);
        EXPECT_EQ(e.bytes, c.bytes);
    }
}

// Rows of one conversion that share a day, and rows that leave it and come
// back: every instant counted from its own day and time, and a time or day
// out of range refused even on a day met before.
TEST(DirPathBinary, DatesOfRowsSharingADay) {
    const auto a10 = XalDat(2024, 2, 29, 10, 0, 0), a10s = XalDat(2024, 2, 29, 10, 0, 1),
               b0 = XalDat(2024, 3, 1, 0, 0, 0), aLast = XalDat(2024, 2, 29, 23, 59, 59);
    const Encoded good = Encode(DP_INPUT_BINARY, {SQLT_DAT},
                                {Cell(a10.data(), 7), Cell(a10s.data(), 7), Cell(b0.data(), 7), Cell(aLast.data(), 7)});
    EXPECT_EQ(good.r.status, DP_EncodeStatus::Done);
    EXPECT_EQ(good.bytes, kHeader + Be(1, 2) + StampField(2460370, 36000) + Be(1, 2) + StampField(2460370, 36001) +
                              Be(1, 2) + StampField(2460371, 0) + Be(1, 2) + StampField(2460370, 86399) + kTrailer);

    auto hour24 = a10, minute60 = a10, second60 = a10, feb30 = a10;
    hour24[4] = 25;
    minute60[5] = 61;
    second60[6] = 61;
    feb30[3] = 30;
    struct Case {
        const char *name;
        std::array<unsigned char, 7> second_row;
    } cases[] = {{"hour 24", hour24}, {"minute 60", minute60}, {"second 60", second60}, {"30 February", feb30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Encoded e = Encode(DP_INPUT_BINARY, {SQLT_DAT}, {Cell(a10.data(), 7), Cell(c.second_row.data(), 7)});
        EXPECT_EQ(e.r.status, DP_EncodeStatus::BadCell);
        EXPECT_EQ(e.r.bad_row, 1u);
        EXPECT_EQ(e.bytes, kHeader + Be(1, 2) + StampField(2460370, 36000) + kTrailer);
    }
}

// Whatever the buffer's size, a conversion writes what it writes into a
// large buffer, cut after the last whole row that fits (near the end of the
// buffer rows are written cell by cell, elsewhere whole).
TEST(DirPathStreams, AnyBufferHoldsTheSameWholeRows) {
    const int32_t i4 = 77;
    const int64_t i8 = -5;
    const auto day = XalDat(2024, 2, 29, 1, 2, 3);
    const std::vector<ColArray> text_cells = {
        Cell("first value"), Null(),          Cell("a\tb"),          Cell("12345678901234567890"), Cell(""),
        Cell("\\"),          Cell("seven77"), Cell("with\nbreak!"),  Null(),
        Cell("x"),           Cell("yy"),      Cell("zzz")};
    const std::vector<ColArray> binary_cells = {
        Cell(&i4, 4),   Cell("label one"), Cell(day.data(), 7), Null(),        Cell(""),  Cell(day.data(), 7),
        Cell(&i8, 8),   Cell("a longer label than the rest"), Null(), Cell(&i4, 4), Cell("z"), Cell(day.data(), 7)};
    struct Form {
        const char *name;
        ub1 input;
        std::vector<ub2> types;
        const std::vector<ColArray> *cells;
    } forms[] = {
        {"text", DP_INPUT_TEXT, {SQLT_CHR, SQLT_CHR, SQLT_CHR}, &text_cells},
        {"binary", DP_INPUT_BINARY, {SQLT_INT, SQLT_CHR, SQLT_DAT}, &binary_cells},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const size_t ncols = f.types.size(), nrows = f.cells->size() / ncols;
        // The first k rows, converted alone into a large buffer.
        std::vector<Bytes> rows_of(nrows + 1);
        for (size_t k = 0; k <= nrows; k++) {
            const std::vector<ColArray> first(f.cells->begin(), f.cells->begin() + k * ncols);
            rows_of[k] = k ? Encode(f.input, f.types, first).bytes : Bytes();
        }
        for (size_t cap = 0; cap <= rows_of[nrows].size() + 2; cap++) {
            size_t fit = 0;
            while (fit < nrows && rows_of[fit + 1].size() <= cap) fit++;
            const Encoded e = Encode(f.input, f.types, *f.cells, cap);
            const DP_EncodeStatus want = fit == nrows ? DP_EncodeStatus::Done
                                         : fit == 0   ? DP_EncodeStatus::RowTooLarge
                                                      : DP_EncodeStatus::Full;
            ASSERT_EQ(e.r.status, want) << "buffer of " << cap << " bytes";
            ASSERT_EQ(e.r.rows, fit) << "buffer of " << cap << " bytes";
            ASSERT_EQ(e.bytes, rows_of[fit]) << "buffer of " << cap << " bytes";
        }
    }
}

TEST(DirPathDates, JulianDaysAndTimestamps) {
    EXPECT_EQ(date2j(2000, 1, 1), 2451545);
    EXPECT_EQ(date2j(1970, 1, 1), 2440588);
    EXPECT_EQ(date2j(-4713, 11, 24), 0);
    XALDate d{};
    d.XALDateYYYY = 2000;
    d.XALDateMM = 1;
    d.XALDateDD = 2;
    d.XALDateTime.XALTimeSS = 1;
    int64_t us = -1;
    ASSERT_EQ(tm2timestamp(&d, &us), 0);
    EXPECT_EQ(us, 86401000000LL);
    d.XALDateYYYY = 1999;
    d.XALDateMM = 12;
    d.XALDateDD = 31;
    d.XALDateTime.XALTimeHH = 23;
    d.XALDateTime.XALTimeMI = 59;
    d.XALDateTime.XALTimeSS = 59;
    ASSERT_EQ(tm2timestamp(&d, &us), 0);
    EXPECT_EQ(us, -1000000LL);
}

// Names reach the statement only as quoted identifiers: unquoted parts take
// the server's upper case, quoted ones keep their letters, and no name can
// end the identifier it is written in.
TEST(DirPathCopyStatement, NamesAreQuotedIdentifiers) {
    struct Case {
        const char *name;
        const char *table;
        std::vector<const char *> columns;
        bool binary;
        bool case_sensitive;
        DP_NameStatus status;
        std::string sql;
    } cases[] = {
        {"text", "t", {"a", "b"}, false, false, DP_NameStatus::Ok, "COPY \"T\"(\"A\",\"B\") FROM STDIN"},
        {"binary", "t", {"a", "b"}, true, false, DP_NameStatus::Ok, "COPY BINARY \"T\"(\"A\",\"B\") FROM STDIN"},
        {"schema", "hr.emp", {"id"}, false, false, DP_NameStatus::Ok, "COPY \"HR\".\"EMP\"(\"ID\") FROM STDIN"},
        {"quoted keeps letters", "\"Mixed.Name\"", {"\"lower\""}, false, false, DP_NameStatus::Ok,
         "COPY \"Mixed.Name\"(\"lower\") FROM STDIN"},
        {"case-sensitive server", "emp", {"Id"}, false, true, DP_NameStatus::Ok, "COPY \"emp\"(\"Id\") FROM STDIN"},
        {"SQL in a table name", "t(a) from stdin; drop table u; --", {"a"}, false, false, DP_NameStatus::Ok,
         "COPY \"T(A) FROM STDIN; DROP TABLE U; --\"(\"A\") FROM STDIN"},
        {"quote in a quoted column", "t", {"\"a\"\"b\""}, false, false, DP_NameStatus::Ok,
         "COPY \"T\"(\"a\"\"b\") FROM STDIN"},
        {"unterminated quote", "\"t", {"a"}, false, false, DP_NameStatus::BadTable, ""},
        {"three parts", "a.b.c", {"a"}, false, false, DP_NameStatus::BadTable, ""},
        {"no table", nullptr, {"a"}, false, false, DP_NameStatus::BadTable, ""},
        {"qualified column", "t", {"a", "t.b"}, false, false, DP_NameStatus::BadColumn, ""},
        {"empty column", "t", {"a", ""}, false, false, DP_NameStatus::BadColumn, ""},
        {"quote closing early", "t", {"\"a\"b"}, false, false, DP_NameStatus::BadColumn, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string sql;
        size_t bad = 99;
        EXPECT_EQ(DP_CopyStatement(c.table, c.columns, c.binary, OB_UTF8, c.case_sensitive, &sql, &bad), c.status);
        EXPECT_EQ(sql, c.sql);
        if (c.status == DP_NameStatus::BadColumn) {
            EXPECT_EQ(bad, c.columns.size() - 1);
        }
    }
}

TEST(DirPathReplies, CopyTagAndCopyInResponse) {
    struct Tag {
        Bytes body;
        bool ok;
        uint64_t rows;
    } tags[] = {
        {Bytes("COPY 2\0", 7), true, 2},
        {Bytes("COPY 1000000\0", 13), true, 1000000},
        {Bytes("COPY 0\0", 7), true, 0},
        {Bytes("INSERT 0 1\0", 11), false, 0},
        {Bytes("COPY\0", 5), false, 0},
        {Bytes("COPY 2x\0", 8), false, 0},
        {Bytes("COPY 99999999999999999999\0", 26), false, 0},
        {Bytes("COPY 2", 6), false, 0},
    };
    for (const Tag &t : tags) {
        SCOPED_TRACE(t.body);
        uint64_t rows = 0;
        EXPECT_EQ(DP_ParseCopyTag(reinterpret_cast<const uint8_t *>(t.body.data()),
                                  static_cast<uint32_t>(t.body.size()), &rows),
                  t.ok);
        if (t.ok) {
            EXPECT_EQ(rows, t.rows);
        }
    }
    const Bytes two_cols("\0\0\2\0\0\0\0", 7), short_one("\1\0\3\0\1", 5);
    EXPECT_TRUE(DP_ParseCopyInResponse(reinterpret_cast<const uint8_t *>(two_cols.data()), 7));
    EXPECT_FALSE(DP_ParseCopyInResponse(reinterpret_cast<const uint8_t *>(short_one.data()), 5));
    EXPECT_FALSE(DP_ParseCopyInResponse(reinterpret_cast<const uint8_t *>(two_cols.data()), 2));
}

// The calls on a context, a column array and a stream without a session:
// every cell and row checked against the array, no conversion without
// columns or a row size.
class DirPathCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(XALEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err), XAL_HTYPE_ERROR, 0, nullptr), 0);
        ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&ctx), XAL_HTYPE_DIRPATH_CTX, 0, nullptr), 0);
    }
    void TearDown() override {
        if (stream) XALHandleFree(stream, XAL_HTYPE_DIRPATH_STREAM);
        if (array) XALHandleFree(array, XAL_HTYPE_DIRPATH_COLUMN_ARRAY);
        if (ctx) XALHandleFree(ctx, XAL_HTYPE_DIRPATH_CTX);
        XALHandleFree(err, XAL_HTYPE_ERROR);
        XALHandleFree(env, XAL_HTYPE_ENV);
    }
    // A context of `ncols` character columns of 10 bytes and a buffer of
    // `buf` bytes, prepared, with its array and stream.
    void Describe(ub2 ncols, ub4 buf) {
        const char *table = "T";
        ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, (void *)table, 0, XAL_ATTR_NAME, err), 0);
        ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &ncols, 0, XAL_ATTR_NUM_COLS, err), 0);
        ASSERT_EQ(XALAttrSet(ctx, XAL_HTYPE_DIRPATH_CTX, &buf, 0, XAL_ATTR_BUF_SIZE, err), 0);
        void *list = nullptr;
        ASSERT_EQ(XALAttrGet(ctx, XAL_HTYPE_DIRPATH_CTX, &list, nullptr, XAL_ATTR_LIST_COLUMNS, err), 0);
        for (ub4 pos = 1; pos <= ncols; pos++) {
            void *col = nullptr;
            ASSERT_EQ(XALParamGet(list, XAL_DTYPE_PARAM, err, &col, pos), 0);
            const std::string name = "C" + std::to_string(pos);
            ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, (void *)name.c_str(), 0, XAL_ATTR_NAME, err), 0);
            ub2 type = SQLT_CHR, size = 10;
            ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, &type, 0, XAL_ATTR_DATA_TYPE, err), 0);
            ASSERT_EQ(XALAttrSet(col, XAL_DTYPE_PARAM, &size, 0, XAL_ATTR_DATA_SIZE, err), 0);
        }
    }
    void Allocate() {
        ASSERT_EQ(XALHandleAlloc(ctx, reinterpret_cast<void **>(&array), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr),
                  0);
        ASSERT_EQ(XALHandleAlloc(ctx, reinterpret_cast<void **>(&stream), XAL_HTYPE_DIRPATH_STREAM, 0, nullptr), 0);
    }
    sb4 Code() {
        sb4 code = 0;
        XalText msg[512];
        XALErrorGet(err, 1, nullptr, &code, msg, sizeof msg, XAL_HTYPE_ERROR);
        return code;
    }

    XALEnv *env = nullptr;
    XALError *err = nullptr;
    XALDirPathCtx *ctx = nullptr;
    XALDirPathColArray *array = nullptr;
    XALDirPathStream *stream = nullptr;
};

TEST_F(DirPathCalls, NoColumnsIsAnError) {
    EXPECT_EQ(XALDirPathPrepare(ctx, nullptr, err), XAL_ERROR);
    EXPECT_EQ(Code(), 65001);
    EXPECT_EQ(ctx->row_size, 0u);
    void *h = nullptr;
    EXPECT_EQ(XALHandleAlloc(ctx, &h, XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr), XAL_ERROR)
        << "an array needs the row size";
}

TEST_F(DirPathCalls, CellsAndRowsOutsideTheArrayAreRefused) {
    Describe(2, 60);  // row size 2 * (10 + 5) + 23 = 53: one row of cells
    ASSERT_EQ(XALDirPathPrepare(ctx, nullptr, err), 0);
    EXPECT_EQ(ctx->row_size, 53u);
    Allocate();
    ASSERT_EQ(array->nCells, 2u);
    unsigned char v[] = "v";
    struct Case {
        const char *name;
        ub4 row;
        ub2 col;
        sword rc;
    } cells[] = {
        {"last cell", 0, 1, XAL_SUCCESS},
        {"column past the last", 0, 2, XAL_ERROR},
        {"row past the last", 1, 0, XAL_ERROR},
        {"row whose index wraps", 0x80000000u, 0, XAL_ERROR},
    };
    for (const Case &c : cells) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XALDirPathColArrayEntrySet(array, err, c.row, c.col, v, 1, 0), c.rc);
    }
    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, 0, 0, nullptr, 0, 1), 0);
    struct Range {
        const char *name;
        ub4 rowcnt, rowoff;
        sword rc;
    } ranges[] = {
        {"the one row", 1, 0, XAL_SUCCESS},
        {"two rows", 2, 0, XAL_ERROR},
        {"offset past the end", 1, 1, XAL_ERROR},
        {"count that wraps", 0xffffffffu, 1, XAL_ERROR},
        {"no rows at the end", 0, 1, XAL_SUCCESS},
    };
    for (const Range &r : ranges) {
        SCOPED_TRACE(r.name);
        XALDirPathStreamReset(stream, err);
        EXPECT_EQ(XALDirPathColArrayToStream(array, ctx, stream, err, r.rowcnt, r.rowoff), r.rc);
    }
    XALDirPathStreamReset(stream, err);
    ASSERT_EQ(XALDirPathColArrayToStream(array, ctx, stream, err, 1, 0), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(stream->buf), stream->buf_used), "\\N\tv\n");
    EXPECT_EQ(array->rowcount, 1u);
}

// Cells set through an array remember its handles only while none is
// released: an array, an error handle or a context released after cells
// were set through them is noticed by the next cell set.
TEST_F(DirPathCalls, HandlesReleasedBetweenCellSetsAreNoticed) {
    Describe(1, 100);
    ASSERT_EQ(XALDirPathPrepare(ctx, nullptr, err), 0);
    Allocate();
    unsigned char v[] = "v";
    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, 0, 0, v, 1, 0), 0);
    ASSERT_EQ(XALHandleFree(array, XAL_HTYPE_DIRPATH_COLUMN_ARRAY), 0);
    EXPECT_EQ(XALDirPathColArrayEntrySet(array, err, 1, 0, v, 1, 0), XAL_INVALID_HANDLE) << "released array";
    ASSERT_EQ(XALHandleAlloc(ctx, reinterpret_cast<void **>(&array), XAL_HTYPE_DIRPATH_COLUMN_ARRAY, 0, nullptr), 0);

    XALError *err2 = nullptr;
    ASSERT_EQ(XALHandleAlloc(env, reinterpret_cast<void **>(&err2), XAL_HTYPE_ERROR, 0, nullptr), 0);
    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err2, 0, 0, v, 1, 0), 0);
    ASSERT_EQ(XALHandleFree(err2, XAL_HTYPE_ERROR), 0);
    EXPECT_EQ(XALDirPathColArrayEntrySet(array, err2, 1, 0, v, 1, 0), 0) << "a released error handle is not used";
    EXPECT_EQ(XALDirPathColArrayEntrySet(array, err2, 0, 5, v, 1, 0), XAL_ERROR)
        << "refused without the released error handle";

    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, 0, 0, v, 1, 0), 0);
    ASSERT_EQ(XALHandleFree(ctx, XAL_HTYPE_DIRPATH_CTX), 0);
    ctx = nullptr;
    EXPECT_NE(XALDirPathColArrayEntrySet(array, err, 1, 0, v, 1, 0), XAL_SUCCESS) << "the array's context is gone";
}

// A full stream is not an error: the rows converted are counted, and the
// conversion goes on from there into the reset stream.
TEST_F(DirPathCalls, AFullStreamContinuesFromTheRowsConverted) {
    Describe(1, 100);  // row size 38: two rows of cells, 100 bytes of stream
    ASSERT_EQ(XALDirPathPrepare(ctx, nullptr, err), 0);
    Allocate();
    ASSERT_EQ(array->nCells, 2u);
    std::string a(60, 'a'), b(60, 'b');
    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, 0, 0, (ub1 *)a.data(), 60, 0), 0);
    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, 1, 0, (ub1 *)b.data(), 60, 0), 0);
    EXPECT_EQ(XALDirPathColArrayToStream(array, ctx, stream, err, 2, 0), XAL_CONTINUE);
    EXPECT_EQ(array->rowcount, 1u);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(stream->buf), stream->buf_used), a + "\n");
    XALDirPathStreamReset(stream, err);
    EXPECT_EQ(XALDirPathColArrayToStream(array, ctx, stream, err, 1, 1), 0);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(stream->buf), stream->buf_used), b + "\n");
    std::string big(120, 'c');
    ASSERT_EQ(XALDirPathColArrayEntrySet(array, err, 0, 0, (ub1 *)big.data(), 120, 0), 0);
    XALDirPathStreamReset(stream, err);
    EXPECT_EQ(XALDirPathColArrayToStream(array, ctx, stream, err, 1, 0), XAL_ERROR);
    EXPECT_EQ(stream->buf_used, 0u);
}

}  // namespace
