// Driver information (MY_GetInfo) and function support (MY_GetFunctions).
#include "catalog/getinfo.h"

#include <cstdint>
#include <cstring>

#include "catalog/info.h"
#include "connection/connection.h"
#include "connection/environ.h"
#include "connection/misc.h"

namespace {

#ifdef _WIN32
// Answers questions about the driver, its limits and its entry points from constants, the
// connection's settings and the server version stored on the connection. For an information item,
// info_answer turns the code into a tagged Answer, and MY_GetInfo then copies that to the caller
// according to its kind and reports the length. Function support goes through MY_GetFunctions,
// which uses one table of ranges for the whole array and a narrower one for a single code. Code 58
// is in neither table and follows a connection setting. Errors are recorded on the connection, so
// a null handle can only be logged and refused.
const char *const kDriverName = "odbodbc7.dll";
// Also the first part of the server version answer (code 18), so a longer text here leaves less
// room there for the server's own version.
const char *const kDriverVersion = "7.1.9999 Dailybuild";
const char *const kDriverFullVersion = "7.1.2.9999 Dailybuild";
#else
const char *const kDriverName = "odbodbc7.so";
const char *const kDriverVersion = "7.1.9999 Baseline";
const char *const kDriverFullVersion = "7.1.2.9999 Baseline";
#endif

// The adjacent literals join into one string, so every line but the last has to end with a comma,
// or two words would merge into one. A caller whose buffer is too short gets the list cut,
// possibly in the middle of a word, with the full length reported.
const char *const kKeywords =
    "ADD,ALL,ALTER,AND,ANY,AS,ASC,AVG,BETWEEN,BIGINT,BINARY,BIT,BLOB,BOOL,BOOLEAN,BY,CHAR,"
    "CHARACTER,CHECK,CLOB,CLUSTER,COMMIT,CONNECT,CONSTRAINT,CONTENTS,COUNT,DATE,DBA,DEC,"
    "DECIMAL,DEFAULT,DELETE,DESC,DEVICE,DISTINCT,DOUBLE,DROP,EXCEPT,EXCLUSIVE,EXISTS,FLOAT,FOR,"
    "FOREIGN,FROM,GRANT,GROUP,HAVING,IDENTIFIED,IN,INSERT,INT,INTEGER,INTERVAL,IS,KEY,LIKE,"
    "LOCK,LONG,longvarbinary,MAX,MIN,MODE,MODIFY,MOVE,NOT,NOWAIT,NULL,NUMERIC,ON,OPTION,OR,"
    "ORDER,OID,PRECISION,PRIMARY,PUBLIC,REAL,REFERENCES,RENAME,RESOURCE,REVOKE,ROLLBACK,SAVE,"
    "SAVEPOINT,SELECT,SET,SHARE,SIZE,SMALLINT,SOME,SUM,TABLE,TEXT,TIME,TIMESTAMP,TO,UNION,"
    "UNIQUE,UPDATE,USER,VALUES,VARYING,VIEW,WHERE,WITH,ZONE";

// Longest server version answer (code 18), terminator included.
constexpr size_t kDbmsVerSize = 128;

// Selects which field of Answer counts and how MY_GetInfo writes it: a terminated string, 2 bytes
// or 4 bytes. ODBC callers pass a variable of the exact width, so a wrong kind would overwrite
// memory beside it or leave half of it unset.
enum class Kind { Text, U16, U32 };

struct Answer {
    Kind kind;
    // Borrowed, never freed here: it points at a constant, into the connection's settings or into
    // the caller's dbms_ver buffer, and must be copied out while that storage is still alive.
    const char *text;  // Text
    // Kept in 32 bits for both integer kinds; a U16 answer is narrowed only when it is written
    // out.
    uint32_t value;    // U16, U32
};

// "driver-version server-version", cut to the buffer.
void dbms_version(const ConnectionClass *conn, char (&out)[kDbmsVerSize]) {
    const size_t driver = strlen(kDriverVersion);
    // The bounded length stops at the end of the array even if the stored version fills it without
    // a terminator.
    const size_t server = strnlen(conn->ob_version, sizeof conn->ob_version);
    size_t n = 0;
    auto put = [&](const char *s, size_t len) {
        // One byte is held back for the terminator, and since n never passes 127 the subtraction
        // cannot wrap. With the 17-byte "7.1.9999 Baseline" and the space, n is 18, so at most 128
        // - 1 - 18 = 109 bytes of the server version are kept.
        const size_t room = sizeof out - 1 - n;
        if (len > room) len = room;
        memcpy(out + n, s, len);
        n += len;
    };
    put(kDriverVersion, driver);
    put(" ", 1);
    put(conn->ob_version, server);
    out[n] = '\0';
}

// These three builders keep the kind and the filled field in step; the field that does not apply
// is set to null or 0.
Answer text(const char *t) { return {Kind::Text, t, 0}; }
Answer u16(uint32_t v) { return {Kind::U16, nullptr, v}; }
Answer u32(uint32_t v) { return {Kind::U32, nullptr, v}; }

// The answer for code; false for a code the library does not know. dbms_ver
// holds the text of code 18.
bool info_answer(const ConnectionClass *conn, SQLUSMALLINT code, char (&dbms_ver)[kDbmsVerSize],
                 Answer *a) {
    const ConnInfo &ci = conn->connInfo;
    // One setting drives codes 11, 43, 44, 79 and 83. They describe the same cursor ability, so
    // they have to change together or an application would see contradictory answers.
    const bool updatable = ci.updatable_cursors > 0;
    switch (code) {
        case 0: *a = u16(static_cast<uint32_t>(globals.max_connectnum)); return true;  // SQL_MAX_DRIVER_CONNECTIONS
        case 1: *a = u16(0); return true;                                 // SQL_MAX_CONCURRENT_ACTIVITIES
        case 2: *a = text(ci.dsn); return true;                           // SQL_DATA_SOURCE_NAME
        case 6: *a = text(kDriverName); return true;                      // SQL_DRIVER_NAME
        case 7: *a = text(kDriverVersion); return true;                   // SQL_DRIVER_VER
        case 8: *a = u32(191); return true;                               // SQL_FETCH_DIRECTION
        case 9: *a = u16(1); return true;                                 // SQL_ODBC_API_CONFORMANCE
        case 11: *a = text(updatable ? "Y" : "N"); return true;           // SQL_ROW_UPDATES
        case 12: *a = u16(0); return true;                                // SQL_ODBC_SAG_CLI_CONFORMANCE
        case 13: *a = text(ci.server); return true;                       // SQL_SERVER_NAME
        // The boundary at 4.1.0 is the one EscapePatternChars uses to decide whether backslashes
        // are doubled again, so a change to either has to consider the other.
        case 14:                                                          // SQL_SEARCH_PATTERN_ESCAPE
            *a = text(CAT_version_ge(conn, 4, 1, 0) ? "" : "\\");
            return true;
        case 15: *a = u16(1); return true;                                // SQL_ODBC_SQL_CONFORMANCE
        case 16: *a = text(""); return true;                              // SQL_DATABASE_NAME
        case 17: *a = text("OmbrixDB"); return true;                      // SQL_DBMS_NAME
        case 18:                                                          // SQL_DBMS_VER
            // The text must be built before a points at it. This is the one case that fills
            // dbms_ver; for other codes the buffer stays uninitialised and must not be read.
            dbms_version(conn, dbms_ver);
            *a = text(dbms_ver);
            return true;
        case 19: *a = text("N"); return true;                             // SQL_ACCESSIBLE_TABLES
        case 20: *a = text("Y"); return true;                             // SQL_ACCESSIBLE_PROCEDURES
        case 21: *a = text("Y"); return true;                             // SQL_PROCEDURES
        case 22: *a = u16(0); return true;                                // SQL_CONCAT_NULL_BEHAVIOR
        case 23: *a = u16(1); return true;                                // SQL_CURSOR_COMMIT_BEHAVIOR
        case 24: *a = u16(1); return true;                                // SQL_CURSOR_ROLLBACK_BEHAVIOR
        // The setting is text, so its first character is compared with '1'; any other content, an
        // empty one included, answers "N".
        case 25: *a = text(ci.onlyread[0] == '1' ? "Y" : "N"); return true;  // SQL_DATA_SOURCE_READ_ONLY
        case 26: *a = u32(2); return true;                                // SQL_DEFAULT_TXN_ISOLATION
        case 27: *a = text("N"); return true;                             // SQL_EXPRESSIONS_IN_ORDERBY
        case 28: *a = u16(1); return true;                                // SQL_IDENTIFIER_CASE
        case 29: *a = text("\""); return true;                            // SQL_IDENTIFIER_QUOTE_CHAR
        // Five name limits share one 16-bit answer. Code 31, the cursor name, falls inside the
        // same range of numbers but has its own limit of 32 below.
        case 30:                                                          // SQL_MAX_COLUMN_NAME_LEN
        case 32:                                                          // SQL_MAX_SCHEMA_NAME_LEN
        case 33:                                                          // SQL_MAX_PROCEDURE_NAME_LEN
        case 34:                                                          // SQL_MAX_CATALOG_NAME_LEN
        case 35:                                                          // SQL_MAX_TABLE_NAME_LEN
            *a = u16(63);
            return true;
        case 31: *a = u16(32); return true;                               // SQL_MAX_CURSOR_NAME_LEN
        case 36: *a = text("Y"); return true;                             // SQL_MULT_RESULT_SETS
        case 37: *a = text("Y"); return true;                             // SQL_MULTIPLE_ACTIVE_TXN
        case 38: *a = text("Y"); return true;                             // SQL_OUTER_JOINS
        case 39: *a = text("Schema"); return true;                        // SQL_SCHEMA_TERM
        case 40: *a = text("Procedure"); return true;                     // SQL_PROCEDURE_TERM
        case 41: *a = text("."); return true;                             // SQL_CATALOG_NAME_SEPARATOR
        case 42: *a = text(""); return true;                              // SQL_CATALOG_TERM
        case 43: *a = u32(updatable ? 5 : 1); return true;                // SQL_SCROLL_CONCURRENCY
        // The updatable form only adds to the mask: 17 is 16 + 1, and 19 is 16 + 2 + 1. Code 79
        // works alike, with 31 containing the 3 of the other case.
        case 44: *a = u32(updatable ? 19 : 17); return true;              // SQL_SCROLL_OPTIONS
        case 45: *a = text("Table"); return true;                         // SQL_TABLE_TERM
        case 46: *a = u16(2); return true;                                // SQL_TXN_CAPABLE
        case 47: *a = text(ci.username); return true;                     // SQL_USER_NAME
        case 48: *a = u32(3); return true;                                // SQL_CONVERT_FUNCTIONS
        case 49: *a = u32(0xFFFFFF); return true;                         // SQL_NUMERIC_FUNCTIONS
        case 50: *a = u32(0xFEFFFF); return true;                         // SQL_STRING_FUNCTIONS
        case 51: *a = u32(7); return true;                                // SQL_SYSTEM_FUNCTIONS
        case 52: *a = u32(0x19FFF); return true;                          // SQL_TIMEDATE_FUNCTIONS
        case 53: case 55: case 58: case 61: case 63: case 65: case 68:    // SQL_CONVERT_ of the exact numbers
            *a = u32(0x7D7F);
            return true;
        case 54: case 71: *a = u32(0x46D1F); return true;                 // SQL_CONVERT_(LONG)BINARY
        case 56: case 70: *a = u32(0xA67F7F); return true;                // SQL_CONVERT_CHAR, _VARCHAR
        case 57: *a = u32(0x101); return true;                            // SQL_CONVERT_DATE
        case 59: case 60: case 64: *a = u32(0x717F); return true;         // SQL_CONVERT_DOUBLE, _FLOAT, _REAL
        case 62: *a = u32(0xE67F7F); return true;                         // SQL_CONVERT_LONGVARCHAR
        case 66: *a = u32(0x10D01); return true;                          // SQL_CONVERT_TIME
        case 67: *a = u32(0x20D01); return true;                          // SQL_CONVERT_TIMESTAMP
        case 69: *a = u32(0x6D1F); return true;                           // SQL_CONVERT_VARBINARY
        case 72: *a = u32(15); return true;                               // SQL_TXN_ISOLATION_OPTION
        case 73: *a = text("N"); return true;                             // SQL_INTEGRITY
        case 74: *a = u16(2); return true;                                // SQL_CORRELATION_NAME
        case 75: *a = u16(1); return true;                                // SQL_NON_NULLABLE_COLUMNS
        case 77: *a = text("03.00"); return true;                         // SQL_DRIVER_ODBC_VER
        case 78: *a = u32(1); return true;                                // SQL_LOCK_TYPES
        case 79: *a = u32(updatable ? 31 : 3); return true;               // SQL_POS_OPERATIONS
        case 80: *a = u32(0); return true;                                // SQL_POSITIONED_STATEMENTS
        case 81: *a = u32(4); return true;                                // SQL_GETDATA_EXTENSIONS
        case 82: *a = u32(90); return true;                               // SQL_BOOKMARK_PERSISTENCE
        case 83: *a = u32(updatable ? 7 : 0); return true;                // SQL_STATIC_SENSITIVITY
        case 84: *a = u16(0); return true;                                // SQL_FILE_USAGE
        case 85: *a = u16(0); return true;                                // SQL_NULL_COLLATION
        case 86: *a = u32(0x77C2B); return true;                          // SQL_ALTER_TABLE
        case 87: *a = text("Y"); return true;                             // SQL_COLUMN_ALIAS
        case 88: *a = u16(2); return true;                                // SQL_GROUP_BY
        case 89: *a = text(kKeywords); return true;                       // SQL_KEYWORDS
        case 90: *a = text("N"); return true;                             // SQL_ORDER_BY_COLUMNS_IN_SELECT
        case 91: *a = u32(29); return true;                               // SQL_SCHEMA_USAGE
        case 92: *a = u32(0); return true;                                // SQL_CATALOG_USAGE
        case 93: *a = u16(3); return true;                                // SQL_QUOTED_IDENTIFIER_CASE
        case 94: *a = text("_"); return true;                             // SQL_SPECIAL_CHARACTERS
        case 95: *a = u32(15); return true;                               // SQL_SUBQUERIES
        case 96: *a = u32(3); return true;                                // SQL_UNION
        case 97: case 99: case 100: case 101: case 106: case 107:        // SQL_MAX_COLUMNS_IN_*, tables, user name
            *a = u16(0);
            return true;
        case 98: *a = u16(32); return true;                               // SQL_MAX_COLUMNS_IN_INDEX
        case 102: case 104: case 108: case 112: *a = u32(0); return true; // SQL_MAX_INDEX_SIZE, _ROW_SIZE, literals
        case 103: *a = text("N"); return true;                            // SQL_MAX_ROW_SIZE_INCLUDES_LONG
        // Taken from the connection at each call instead of a constant, and narrowed to the 4
        // bytes this item has.
        case 105:                                                         // SQL_MAX_STATEMENT_LEN
            *a = u32(static_cast<uint32_t>(DBC_get_max_query_len(conn)));
            return true;
        case 109: case 110: *a = u32(511); return true;                   // SQL_TIMEDATE_ADD/DIFF_INTERVALS
        case 111: *a = text("N"); return true;                            // SQL_NEED_LONG_DATA_LEN
        case 113: *a = text("Y"); return true;                            // SQL_LIKE_ESCAPE_CLAUSE
        case 114: *a = u16(1); return true;                               // SQL_CATALOG_LOCATION
        case 115: *a = u32(127); return true;                             // SQL_OJ_CAPABILITIES
        // Lies outside the 0 to 115 range handled above, so it cannot collide with those cases.
        case MY_INFO_DRIVER_FULL_VER: *a = text(kDriverFullVersion); return true;
        // Gaps in the numbering, such as 3 to 5, 10 and 76, end here too. *a is left as it was,
        // and MY_GetInfo turns the false into error 209.
        default: return false;
    }
}

// Codes answered 1 when asked one by one (without Lie); 58 (SQLPrepare
// through the server) is decided by the connection.
bool function_supported(SQLUSMALLINT f) {
    // The ranges include both ends, and a code in a gap falls through to false: 10 lies between 4
    // to 9 and 11 to 13, so it is answered 0 unless Lie is set.
    if ((f >= 4 && f <= 9) || (f >= 11 && f <= 13) || (f >= 16 && f <= 21) || f == 24) return true;
    if (f == 40 || f == 41 || (f >= 43 && f <= 45) || (f >= 47 && f <= 49)) return true;
    if ((f >= 52 && f <= 54) || (f >= 59 && f <= 63) || (f >= 65 && f <= 68) || f == 70 || f == 72)
        return true;
    // Codes from 1001 up lie beyond the 100 entries of the array form, so an application can learn
    // about them only by asking for each one singly.
    if ((f >= 1001 && f <= 1008) || (f >= 1010 && f <= 1012) || f == 1014 || f == 1016 || f == 1017 ||
        (f >= 1019 && f <= 1021))
        return true;
    return false;
}

// Flag of the ODBC 2 array at index f (below MY_FUNCTIONS_ARRAY_SIZE), 58
// aside.
bool function_in_array(SQLUSMALLINT f) {
    // Wider than function_supported: codes such as 1, 23 and 42 are flagged in the array, yet get
    // 0 when asked singly without Lie. Every code below 100 accepted there is also accepted here,
    // and a code added to one table usually needs a look at the other.
    return (f >= 1 && f <= 21) || f == 23 || f == 24 || (f >= 40 && f <= 54) || (f >= 59 && f <= 70) ||
           f == 72;
}

// Both tables skip this code, so MY_GetFunctions has to test for it before consulting them;
// otherwise the array would show 0 whatever the connection is set to, and Lie would decide the
// single answer.
constexpr SQLUSMALLINT kApiPrepare = 58;

}  // namespace

// Resolves the answer first and touches the caller's memory only afterwards, so a failed call
// leaves both outputs unchanged. The length is reported even without a value buffer, which lets a
// caller ask for the size, allocate length + 1 bytes for a text and call again.
RETCODE MY_GetInfo(HDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                   SQLSMALLINT cbInfoValueMax, SQLSMALLINT *pcbInfoValue) {
    static const char *const func = "MY_GetInfo";
    ConnectionClass *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering...fInfoType=%d\n", func, (int)fInfoType);
    if (conn == nullptr) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    // Declared here and not in info_answer because a.text may point into it until the copy below
    // is done.
    char dbms_ver[kDbmsVerSize];
    Answer a{};
    if (!info_answer(conn, fInfoType, dbms_ver, &a)) {
        DBC_set_error(conn, 209, "Unrecognized key passed to MY_GetInfo.");
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    RETCODE result = SQL_SUCCESS;
    size_t len;
    if (a.kind == Kind::Text) {
        // The uncut length; it is what the caller receives even when the copy is shortened, and
        // how it can tell how much was lost.
        len = strlen(a.text);
        MYLOG(DEBUG3, "%s: p='%s', len = %d, value = %d, cbMax = %d\n", func, a.text, (int)len, 0,
              (int)cbInfoValueMax);
        if (rgbInfoValue != nullptr) {
            char *out = static_cast<char *>(rgbInfoValue);
            // With a size of zero or less not even a terminator is written. The test also keeps a
            // negative size from becoming a huge unsigned one in the casts below.
            if (cbInfoValueMax > 0) {
                // The terminator always gets a byte. For the 8 characters of "OmbrixDB", a size of
                // 9 copies all 8, while a size of 5 copies "Ombr" and the terminator.
                const size_t n = len < static_cast<size_t>(cbInfoValueMax)
                                     ? len
                                     : static_cast<size_t>(cbInfoValueMax) - 1;
                memcpy(out, a.text, n);
                out[n] = '\0';
            }
            // Equality already counts as too small, because the terminator needs a place: 8
            // characters in a buffer of 8 lose the last one. The cut text stays usable, so this is
            // a success with information and not an error.
            if (cbInfoValueMax <= 0 || len >= static_cast<size_t>(cbInfoValueMax)) {
                DBC_set_error(conn, 215, "The buffer was too small for the InfoValue.");
                result = SQL_SUCCESS_WITH_INFO;
            }
        }
    } else {
        // cbInfoValueMax is only logged on this branch, so the caller must provide the full 2 or 4
        // bytes.
        len = a.kind == Kind::U16 ? sizeof(uint16_t) : sizeof(uint32_t);
        MYLOG(DEBUG3, "%s: p='%s', len = %d, value = %d, cbMax = %d\n", func, "<NULL>", (int)len,
              (int)a.value, (int)cbInfoValueMax);
        if (rgbInfoValue != nullptr) {
            if (a.kind == Kind::U16) {
                // Narrowed to a real 16-bit variable before copying, because the first two bytes
                // of the 32-bit value would be the wrong half on a big-endian machine. The memcpy
                // also makes no demand on the alignment of the caller's buffer.
                const uint16_t v = static_cast<uint16_t>(a.value);
                memcpy(rgbInfoValue, &v, sizeof v);
            } else {
                const uint32_t v = a.value;
                memcpy(rgbInfoValue, &v, sizeof v);
            }
        }
    }
    // The output is a signed 16-bit number, so a longer length is reported as 32767 instead of
    // turning negative. This also runs after a cut text, whose result is SQL_SUCCESS_WITH_INFO.
    if (pcbInfoValue != nullptr)
        *pcbInfoValue = static_cast<SQLSMALLINT>(len > INT16_MAX ? INT16_MAX : len);
    return result;
}

// The size of the output depends on fFunction: zero fills MY_FUNCTIONS_ARRAY_SIZE entries and any
// other code just one, so passing zero with a single variable would overrun it. On an error
// nothing is written.
RETCODE MY_GetFunctions(HDBC hdbc, SQLUSMALLINT fFunction, SQLUSMALLINT *pfExists) {
    static const char *const func = "MY_GetFunctions";
    ConnectionClass *conn = static_cast<ConnectionClass *>(hdbc);
    MYLOG(DEBUG2, "%s: entering... %u\n", func, (unsigned)fFunction);
    if (conn == nullptr) {
        DBC_log_error(func, "", nullptr);
        return SQL_INVALID_HANDLE;
    }
    const ConnInfo &ci = conn->connInfo;
    MYLOG(DEBUG2, "ci->drivers.lie = %d\n", (int)ci.drivers.lie);
    // Unlike in MY_GetInfo, a missing output is an error, since there is no second output that
    // could still carry an answer.
    if (pfExists == nullptr) {
        DBC_set_error(conn, 206, "No place was given for the answer of MY_GetFunctions.");
        DBC_log_error(func, "", conn);
        return SQL_ERROR;
    }
    const bool server_prepare = ci.use_server_side_prepare > 0;
    // Lie plays no part in the array form; the table and the server-side prepare setting alone
    // decide.
    if (fFunction == 0) {
        // Every entry is written, zeros included, so the caller need not clear the array first.
        // Index 0 is in no range and gets 0.
        for (SQLUSMALLINT f = 0; f < MY_FUNCTIONS_ARRAY_SIZE; f++)
            pfExists[f] = f == kApiPrepare ? (server_prepare ? 1 : 0) : (function_in_array(f) ? 1 : 0);
        return SQL_SUCCESS;
    }
    // Tested ahead of Lie, so that setting cannot claim server-side prepare when it is off. For
    // other codes a nonzero Lie answers 1 without looking at the table, even for a number that
    // names no function: 42 gives 0 normally and 1 with Lie.
    if (fFunction == kApiPrepare)
        pfExists[0] = server_prepare ? 1 : 0;
    else
        pfExists[0] = ci.drivers.lie != 0 || function_supported(fFunction) ? 1 : 0;
    return SQL_SUCCESS;
}
