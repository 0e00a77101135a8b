// Driver information and function support on connections that were never
// connected: every information item with its kind and answer, the answers
// that follow the connection's settings and server version, texts cut to the
// caller's buffer, refused codes, and what is written where.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/getinfo.h"
#include "catalog/typeinfo.h"
#include "connection/connection.h"
#include "statement/diagnostics.h"

namespace {

// Pairs the DBC_Constructor call in BaseConn with DBC_Destructor, so the connection is released
// even when a failed ASSERT leaves the test early.
struct ConnDeleter {
    void operator()(ConnectionClass *c) const { DBC_Destructor(c); }
};
using ConnPtr = std::unique_ptr<ConnectionClass, ConnDeleter>;

// A connection that was never connected, with the settings the answers read:
// not updatable, not read-only, a server of 8.6.0.
ConnPtr BaseConn() {
    ConnPtr c(DBC_Constructor());
    strcpy(c->connInfo.dsn, "OmbrixDSN");
    strcpy(c->connInfo.server, "db.example");
    strcpy(c->connInfo.username, "ALICE");
    // This flag is text, unlike the integer settings around it: item 25 answers N for "0" and Y
    // for "1".
    strcpy(c->connInfo.onlyread, "0");
    c->connInfo.updatable_cursors = 0;
    c->connInfo.use_server_side_prepare = 0;
    c->connInfo.drivers.lie = 0;
    // The version is held twice, as numbers and as text. Item 14 follows the numbers and item 18
    // prints the text, so a case that changes one leaves the other at 8.6.0.
    c->ob_version_major = 8;
    c->ob_version_minor = 6;
    c->ob_version_patchno = 0;
    strcpy(c->ob_version, "8.6.0");
    return c;
}

// Newest connection diagnostic number (0 when none), without popping it.
int32_t LastConnError(ConnectionClass *c) {
    // The newest entry sits at err_count - 1, and the zero check keeps that subscript from
    // becoming -1. Since nothing is removed, a test can still read the matching __error_message
    // afterwards.
    return c->err_count > 0 ? c->__error_number[c->err_count - 1] : 0;
}

enum class Kind { Text, U16, U32 };

// One expected answer. T, S and L below build it and fill the member that does not apply with 0 or
// a null pointer; ExpectAnswer then picks the member to compare by kind.
struct InfoCase {
    SQLUSMALLINT code;
    Kind kind;
    const char *text;  // Text
    uint32_t value;    // U16, U32
};

void PrintTo(const InfoCase &c, std::ostream *os) { *os << "code " << c.code; }

// GoogleTest wants names that are unique within a suite and free of punctuation. The code gives
// both as long as kInfoItems lists no code twice; item 17 becomes Code17.
std::string CaseName(const ::testing::TestParamInfo<InfoCase> &i) {
    return "Code" + std::to_string(i.param.code);
}

const char *const kKeywordList =
    "ADD,ALL,ALTER,AND,ANY,AS,ASC,AVG,BETWEEN,BIGINT,BINARY,BIT,BLOB,BOOL,BOOLEAN,BY,CHAR,CHARACTER,"
    "CHECK,CLOB,CLUSTER,COMMIT,CONNECT,CONSTRAINT,CONTENTS,COUNT,DATE,DBA,DEC,DECIMAL,DEFAULT,DELETE,"
    "DESC,DEVICE,DISTINCT,DOUBLE,DROP,EXCEPT,EXCLUSIVE,EXISTS,FLOAT,FOR,FOREIGN,FROM,GRANT,GROUP,"
    "HAVING,IDENTIFIED,IN,INSERT,INT,INTEGER,INTERVAL,IS,KEY,LIKE,LOCK,LONG,longvarbinary,MAX,MIN,"
    "MODE,MODIFY,MOVE,NOT,NOWAIT,NULL,NUMERIC,ON,OPTION,OR,ORDER,OID,PRECISION,PRIMARY,PUBLIC,REAL,"
    "REFERENCES,RENAME,RESOURCE,REVOKE,ROLLBACK,SAVE,SAVEPOINT,SELECT,SET,SHARE,SIZE,SMALLINT,SOME,"
    "SUM,TABLE,TEXT,TIME,TIMESTAMP,TO,UNION,UNIQUE,UPDATE,USER,VALUES,VARYING,VIEW,WHERE,WITH,ZONE";

#ifdef _WIN32
// These must stay string literals, because the tables join them to further literals at compile
// time: DRIVER_VER " 8.6.0" is one string. Both branches have to define the same three names.
#define DRIVER_NAME "odbodbc7.dll"
#define DRIVER_VER "7.1.9999 Dailybuild"
#define DRIVER_FULL_VER "7.1.2.9999 Dailybuild"
#else
#define DRIVER_NAME "odbodbc7.so"
#define DRIVER_VER "7.1.9999 Baseline"
#define DRIVER_FULL_VER "7.1.2.9999 Baseline"
#endif

InfoCase T(SQLUSMALLINT code, const char *text) { return {code, Kind::Text, text, 0}; }
InfoCase S(SQLUSMALLINT code, uint32_t v) { return {code, Kind::U16, nullptr, v}; }
InfoCase L(SQLUSMALLINT code, uint32_t v) { return {code, Kind::U32, nullptr, v}; }

// Every item, answered on BaseConn.
const InfoCase kInfoItems[] = {
    S(0, 4096), S(1, 0), T(2, "OmbrixDSN"), T(6, DRIVER_NAME), T(7, DRIVER_VER), L(8, 191), S(9, 1),
    T(11, "N"), S(12, 0), T(13, "db.example"), T(14, ""), S(15, 1), T(16, ""), T(17, "OmbrixDB"),
    T(18, DRIVER_VER " 8.6.0"), T(19, "N"), T(20, "Y"), T(21, "Y"), S(22, 0), S(23, 1), S(24, 1),
    T(25, "N"), L(26, 2), T(27, "N"), S(28, 1), T(29, "\""), S(30, 63), S(31, 32), S(32, 63),
    S(33, 63), S(34, 63), S(35, 63), T(36, "Y"), T(37, "Y"), T(38, "Y"), T(39, "Schema"),
    T(40, "Procedure"), T(41, "."), T(42, ""), L(43, 1), L(44, 17), T(45, "Table"), S(46, 2),
    T(47, "ALICE"), L(48, 3), L(49, 16777215), L(50, 16711679), L(51, 7), L(52, 106495),
    L(53, 32127), L(54, 290079), L(55, 32127), L(56, 10911615), L(57, 257), L(58, 32127),
    L(59, 29055), L(60, 29055), L(61, 32127), L(62, 15105919), L(63, 32127), L(64, 29055),
    L(65, 32127), L(66, 68865), L(67, 134401), L(68, 32127), L(69, 27935), L(70, 10911615),
    L(71, 290079), L(72, 15), T(73, "N"), S(74, 2), S(75, 1), T(77, "03.00"), L(78, 1), L(79, 3),
    L(80, 0), L(81, 4), L(82, 90), L(83, 0), S(84, 0), S(85, 0), L(86, 490539), T(87, "Y"), S(88, 2),
    T(89, kKeywordList), T(90, "N"), L(91, 29), L(92, 0), S(93, 3), T(94, "_"), L(95, 15), L(96, 3),
    S(97, 0), S(98, 32), S(99, 0), S(100, 0), S(101, 0), L(102, 0), T(103, "N"), L(104, 0), L(105, 0),
    S(106, 0), S(107, 0), L(108, 0), L(109, 511), L(110, 511), T(111, "N"), L(112, 0), T(113, "Y"),
    S(114, 1), L(115, 127), T(201, DRIVER_FULL_VER),
};

// The answer of one item read into an area filled with 0xAB, which shows
// how many bytes were written.
struct Read {
    RETCODE rc;
    SQLSMALLINT len;
    unsigned char bytes[1024];
};

// Keeps the return code, the reported length and the raw bytes of one question together. cbMax is
// passed on unchecked, so it must not exceed the 1024 bytes of the area. A length still at -99
// afterwards was not written.
Read Ask(ConnectionClass *c, SQLUSMALLINT code, SQLSMALLINT cbMax = 1024) {
    Read r;
    r.len = -99;
    memset(r.bytes, 0xAB, sizeof r.bytes);
    r.rc = MY_GetInfo(c, code, r.bytes, cbMax, &r.len);
    return r;
}

// ASSERT_EQ needs a function returning void and leaves just this one: after a wrong return code
// the bytes are not looked at, but the calling test runs on.
void ExpectAnswer(const Read &r, const InfoCase &c) {
    ASSERT_EQ(r.rc, SQL_SUCCESS);
    switch (c.kind) {
        case Kind::Text:
            // The area was filled with non-zero bytes, so the terminator that ends this string has
            // to come from the call.
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.bytes)), c.text);
            EXPECT_EQ(r.len, static_cast<SQLSMALLINT>(strlen(c.text)));
            break;
        case Kind::U16: {
            uint16_t v;
            memcpy(&v, r.bytes, 2);
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(r.len, 2);
            // The value check alone could miss a 32-bit store: on a little-endian machine 63
            // stored in four bytes still reads as 63 in the first two, but the third byte becomes
            // 0.
            EXPECT_EQ(r.bytes[2], 0xAB) << "a 16-bit answer wrote past its 2 bytes";
            break;
        }
        case Kind::U32: {
            uint32_t v;
            memcpy(&v, r.bytes, 4);
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(r.len, 4);
            EXPECT_EQ(r.bytes[4], 0xAB) << "a 32-bit answer wrote past its 4 bytes";
            break;
        }
    }
}

class InfoItem : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoItem, AnswersItsKindAndValue) {
    ConnPtr c = BaseConn();
    ExpectAnswer(Ask(c.get(), GetParam().code), GetParam());
    EXPECT_EQ(c->err_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InfoItem, ::testing::ValuesIn(kInfoItems), CaseName);

// Answers that follow a setting or the server version.
struct VariantCase {
    const char *name;
    std::function<void(ConnectionClass *)> change;
    InfoCase answer;
};

void PrintTo(const VariantCase &c, std::ostream *os) { *os << c.name; }

class InfoVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(InfoVariant, FollowsTheConnection) {
    ConnPtr c = BaseConn();
    GetParam().change(c.get());
    ExpectAnswer(Ask(c.get(), GetParam().answer.code), GetParam().answer);
}

// Switching this on adds bits to the base answers: item 43 goes from 1 to 5, 44 from 17 to 19, 79
// from 3 to 31 and 83 from 0 to 7, while item 11 turns from N to Y.
void Updatable(ConnectionClass *c) { c->connInfo.updatable_cursors = 1; }
void ReadOnly(ConnectionClass *c) { strcpy(c->connInfo.onlyread, "1"); }
// The lambda copies the three numbers because it runs after this function has returned; captured
// by reference, they would be dead parameters by then.
auto Version(int16_t major, int16_t minor, int16_t patch) {
    return [=](ConnectionClass *c) {
        c->ob_version_major = major;
        c->ob_version_minor = minor;
        c->ob_version_patchno = patch;
    };
}

// The escape cases fix the border for item 14 at 4.1: 4.0.9 answers a backslash, 4.1.0 an empty
// text. 3.1.0 shares the minor number of 4.1.0 but must count as older, so the major number has to
// be compared first. An updatable_cursors of -1 must count as off, which a plain non-zero test
// would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoVariant,
    ::testing::Values(
        VariantCase{"UpdatableRowUpdates", Updatable, T(11, "Y")},
        VariantCase{"UpdatableScrollConcurrency", Updatable, L(43, 5)},
        VariantCase{"UpdatableScrollOptions", Updatable, L(44, 19)},
        VariantCase{"UpdatablePosOperations", Updatable, L(79, 31)},
        VariantCase{"UpdatableStaticSensitivity", Updatable, L(83, 7)},
        VariantCase{"UpdatableNotGiven", [](ConnectionClass *c) { c->connInfo.updatable_cursors = -1; },
                    T(11, "N")},
        VariantCase{"ReadOnly", ReadOnly, T(25, "Y")},
        VariantCase{"ReadOnlyOtherText", [](ConnectionClass *c) { strcpy(c->connInfo.onlyread, "0"); },
                    T(25, "N")},
        VariantCase{"PatternEscapeBelow410", Version(4, 0, 9), T(14, "\\")},
        VariantCase{"PatternEscapeFrom410", Version(4, 1, 0), T(14, "")},
        VariantCase{"PatternEscapeOld3", Version(3, 1, 0), T(14, "\\")},
        VariantCase{"ServerVersionText",
                    [](ConnectionClass *c) { strcpy(c->ob_version, "OmbrixDB 6.1.3 on x86_64"); },
                    T(18, DRIVER_VER " OmbrixDB 6.1.3 on x86_64")},
        VariantCase{"EmptyDsn", [](ConnectionClass *c) { c->connInfo.dsn[0] = '\0'; }, T(2, "")}),
    [](const ::testing::TestParamInfo<VariantCase> &i) { return std::string(i.param.name); });

// Filling the version field to its end pushes item 18 over a limit of its own. The caller's 1024
// bytes are ample, so this cut is not reported as one: the code is SQL_SUCCESS and the length is
// the 127 characters kept, not the uncut size.
TEST(Info, ServerVersionTextCutTo127Characters) {
    ConnPtr c = BaseConn();
    memset(c->ob_version, 'v', sizeof c->ob_version - 1);
    c->ob_version[sizeof c->ob_version - 1] = '\0';
    const Read r = Ask(c.get(), 18);
    ASSERT_EQ(r.rc, SQL_SUCCESS);
    const std::string got(reinterpret_cast<const char *>(r.bytes));
    EXPECT_EQ(got.size(), 127u);
    // With a start of 0, rfind can match just at the front, so the driver version must come first
    // and the server's text is what gets cut.
    EXPECT_EQ(got.rfind(DRIVER_VER " vvv", 0), 0u);
    EXPECT_EQ(r.len, 127);
}

TEST(Info, RefusedCodesWriteNothing) {
    // The codes are gaps and edges of kInfoItems: 76 lies between 75 and 77, 116 follows 115, 200
    // and 202 surround 201, and 65535 is the largest code the argument can hold. Each gets a new
    // connection, so an earlier refusal cannot satisfy a later check.
    for (SQLUSMALLINT code : {3, 4, 5, 10, 76, 116, 150, 200, 202, 1000, 65535}) {
        SCOPED_TRACE(code);
        ConnPtr c = BaseConn();
        const Read r = Ask(c.get(), code);
        EXPECT_EQ(r.rc, SQL_ERROR);
        EXPECT_EQ(r.len, -99);
        EXPECT_EQ(r.bytes[0], 0xAB);
        EXPECT_EQ(LastConnError(c.get()), 209);
        EXPECT_STREQ(c->__error_message[c->err_count - 1], "Unrecognized key passed to MY_GetInfo.");
        EXPECT_STREQ(OB_derived_sqlstate(SQL_HANDLE_DBC, 209, false), "HYC00");
    }
}

// A text cut to the buffer: terminated inside it, full length reported,
// 215 on the connection, and not a byte written past cbMax.
TEST(Info, TextCutToTheBuffer) {
    struct Cut {
        SQLSMALLINT cbMax;
        RETCODE rc;
        const char *text;  // NULL: nothing written
    };
    // Item 17 has 8 characters. A cbMax of 8 leaves room for 7 and the terminator, giving
    // "OmbrixD"; 1 holds the terminator alone. At 0 and below not even that fits, so nothing is
    // written, yet the cut is still reported. SQL_NTS gets no special meaning as a size.
    const Cut cuts[] = {
        {9, SQL_SUCCESS, "OmbrixDB"},         // length 8 + terminator fits
        {8, SQL_SUCCESS_WITH_INFO, "OmbrixD"},
        {2, SQL_SUCCESS_WITH_INFO, "O"},
        {1, SQL_SUCCESS_WITH_INFO, ""},
        {0, SQL_SUCCESS_WITH_INFO, nullptr},
        {-1, SQL_SUCCESS_WITH_INFO, nullptr},
        {SQL_NTS, SQL_SUCCESS_WITH_INFO, nullptr},
    };
    for (const Cut &k : cuts) {
        SCOPED_TRACE(k.cbMax);
        ConnPtr c = BaseConn();
        const Read r = Ask(c.get(), 17, k.cbMax);
        EXPECT_EQ(r.rc, k.rc);
        EXPECT_EQ(r.len, 8);
        // Negative sizes become 0 before the cast; as size_t they would be huge and the loop below
        // would check nothing.
        const size_t limit = k.cbMax > 0 ? static_cast<size_t>(k.cbMax) : 0;
        if (k.text) {
            EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes), k.text);
        }
        for (size_t i = limit; i < 16; i++) EXPECT_EQ(r.bytes[i], 0xAB) << "byte " << i;
        if (k.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(LastConnError(c.get()), 215);
            EXPECT_STREQ(c->__error_message[c->err_count - 1], "The buffer was too small for the InfoValue.");
        } else {
            EXPECT_EQ(c->err_count, 0);
        }
    }
    EXPECT_STREQ(OB_derived_sqlstate(SQL_HANDLE_DBC, 215, false), "01004");
}

// The longest answer, the keyword list, cut to a small buffer.
TEST(Info, KeywordListCut) {
    ConnPtr c = BaseConn();
    const Read r = Ask(c.get(), 89, 4);
    EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<const char *>(r.bytes), "ADD");
    EXPECT_EQ(r.len, static_cast<SQLSMALLINT>(strlen(kKeywordList)));
}

// A null buffer asks for the length and succeeds, whereas a real buffer with cbMax 0 in
// TextCutToTheBuffer gets the too-small warning. The items cover all three kinds.
TEST(Info, NullBufferReportsTheLengthOnly) {
    ConnPtr c = BaseConn();
    for (const InfoCase &item : {T(89, kKeywordList), T(17, "OmbrixDB"), S(30, 63), L(8, 191)}) {
        SCOPED_TRACE(item.code);
        SQLSMALLINT len = -99;
        EXPECT_EQ(MY_GetInfo(c.get(), item.code, nullptr, 0, &len), SQL_SUCCESS);
        EXPECT_EQ(len, item.kind == Kind::Text ? static_cast<SQLSMALLINT>(strlen(item.text))
                                               : item.kind == Kind::U16 ? 2 : 4);
    }
    EXPECT_EQ(c->err_count, 0);
    // No length pointer either: answered, nothing written anywhere.
    EXPECT_EQ(MY_GetInfo(c.get(), 17, nullptr, 0, nullptr), SQL_SUCCESS);
    uint32_t v = 0;
    // cbMax is 0, yet this 32-bit number must arrive whole: the size argument does not cut it as
    // it cuts a text.
    EXPECT_EQ(MY_GetInfo(c.get(), 8, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 191u);
}

// Without a connection there is nowhere to record a diagnostic, so the return code is all the
// caller gets. The presets differ from real answers, 7 being neither 0 nor 1, and must come back
// unchanged.
TEST(Info, NullConnection) {
    char buf[16] = "untouched";
    SQLSMALLINT len = -99;
    EXPECT_EQ(MY_GetInfo(nullptr, 17, buf, sizeof buf, &len), SQL_INVALID_HANDLE);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(len, -99);
    SQLUSMALLINT exists = 7;
    EXPECT_EQ(MY_GetFunctions(nullptr, 1, &exists), SQL_INVALID_HANDLE);
    EXPECT_EQ(exists, 7);
    EXPECT_EQ(MY_GetTypeInfo(nullptr, 0), SQL_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// MY_GetFunctions

bool InRanges(unsigned f, std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
    for (const auto &r : ranges)
        if (f >= r.first && f <= r.second) return true;
    return false;
}

// Supported one by one, 58 aside.
bool Supported(unsigned f) {
    return InRanges(f, {{4, 9}, {11, 13}, {16, 21}, {24, 24}, {40, 41}, {43, 45}, {47, 49}, {52, 54},
                        {59, 63}, {65, 68}, {70, 70}, {72, 72}, {1001, 1008}, {1010, 1012},
                        {1014, 1014}, {1016, 1017}, {1019, 1021}});
}
// Marked in the ODBC 2 array, 58 aside.
bool InArray(unsigned f) {
    // Wider than Supported for the low codes: 1, 2, 3, 10, 14, 15, 23, 42, 46, 50, 51, 64 and 69
    // are marked here but not supported one by one, so neither list can be derived from the other.
    return InRanges(f, {{1, 21}, {23, 24}, {40, 54}, {59, 70}, {72, 72}});
}

// The second element is a guard behind the single answer. Do not pass 0 for f: it asks for the
// whole array, which would run past these two elements. The checks are EXPECTs because ASSERT
// cannot be used in a function that returns a value.
SQLUSMALLINT AskFunction(ConnectionClass *c, SQLUSMALLINT f) {
    SQLUSMALLINT out[2] = {0xABAB, 0xABAB};
    EXPECT_EQ(MY_GetFunctions(c, f, out), SQL_SUCCESS);
    EXPECT_EQ(out[1], 0xABAB) << "wrote past the one answer";
    return out[0];
}

struct FunctionSettings {
    const char *name;
    bool lie, server_prepare;
};

void PrintTo(const FunctionSettings &s, std::ostream *os) { *os << s.name; }

class Functions : public ::testing::TestWithParam<FunctionSettings> {};

TEST_P(Functions, OneByOne) {
    ConnPtr c = BaseConn();
    c->connInfo.drivers.lie = GetParam().lie;
    c->connInfo.use_server_side_prepare = GetParam().server_prepare ? 1 : 0;
    // Starts at 1 because 0 selects the array, and runs past 1021, the last supported code, to
    // cover unsupported ones behind it.
    for (unsigned f = 1; f <= 1100; f++) {
        // Code 58 is decided before lie is considered: it follows server_prepare alone, so with
        // lie on and server_prepare off the answer is still 0.
        const bool want = f == 58 ? GetParam().server_prepare : GetParam().lie || Supported(f);
        EXPECT_EQ(AskFunction(c.get(), static_cast<SQLUSMALLINT>(f)), want ? 1 : 0) << "code " << f;
    }
    EXPECT_EQ(AskFunction(c.get(), 65535), GetParam().lie ? 1 : 0);
}

TEST_P(Functions, Odbc2Array) {
    ConnPtr c = BaseConn();
    c->connInfo.drivers.lie = GetParam().lie;
    c->connInfo.use_server_side_prepare = GetParam().server_prepare ? 1 : 0;
    SQLUSMALLINT flags[MY_FUNCTIONS_ARRAY_SIZE + 4];
    for (SQLUSMALLINT &f : flags) f = 0xABAB;
    ASSERT_EQ(MY_GetFunctions(c.get(), 0, flags), SQL_SUCCESS);
    for (unsigned f = 0; f < MY_FUNCTIONS_ARRAY_SIZE; f++) {
        // Here lie plays no part, unlike in OneByOne: the Lie settings must give the same array as
        // the settings without it.
        const bool want = f == 58 ? GetParam().server_prepare : InArray(f);
        EXPECT_EQ(flags[f], want ? 1 : 0) << "index " << f;
    }
    for (unsigned f = MY_FUNCTIONS_ARRAY_SIZE; f < MY_FUNCTIONS_ARRAY_SIZE + 4; f++)
        EXPECT_EQ(flags[f], 0xABAB) << "wrote past the array at " << f;
}

INSTANTIATE_TEST_SUITE_P(Settings, Functions,
                         ::testing::Values(FunctionSettings{"Plain", false, false},
                                           FunctionSettings{"ServerPrepare", false, true},
                                           FunctionSettings{"Lie", true, false},
                                           FunctionSettings{"LieServerPrepare", true, true}),
                         [](const ::testing::TestParamInfo<FunctionSettings> &i) {
                             return std::string(i.param.name);
                         });

TEST(Functions, NamedEdges) {
    ConnPtr c = BaseConn();
    // In the array but not answered one by one.
    EXPECT_EQ(AskFunction(c.get(), 1), 0);
    EXPECT_EQ(AskFunction(c.get(), 23), 0);
    EXPECT_EQ(AskFunction(c.get(), 1005), 1);
    EXPECT_EQ(AskFunction(c.get(), 999), 0);
    // Set on a connection that has already answered, so the flag has to be read again at the next
    // call and not remembered from an earlier one.
    c->connInfo.drivers.lie = 1;
    EXPECT_EQ(AskFunction(c.get(), 999), 1);
    // The setting as the connect string leaves it when not given.
    c->connInfo.use_server_side_prepare = -1;
    EXPECT_EQ(AskFunction(c.get(), 58), 0);
}

// The array form and the single form both need a place to write to. Unlike with a null connection,
// the refusal can be recorded, and 206 must be the newest number after the second call.
TEST(Functions, NullAnswerPlaceRefused) {
    ConnPtr c = BaseConn();
    EXPECT_EQ(MY_GetFunctions(c.get(), 0, nullptr), SQL_ERROR);
    EXPECT_EQ(MY_GetFunctions(c.get(), 5, nullptr), SQL_ERROR);
    EXPECT_EQ(LastConnError(c.get()), 206);
}

}  // namespace
