/*
 * Maps encoding names to codes and back, and follows multi-byte text one byte at a time so that a
 * byte inside a character is not taken for an ASCII one. OB_CS_stat is the core: given the state
 * after the previous byte and the next byte, it returns the new state. The encoded_str functions
 * and OB_mbschr carry that state along a string, so bytes must be fed in order from the start of a
 * character. A connection keeps both the name and the code of its client encoding; they are set
 * together under its lock, while the code is read without it.
 */
#include "connection/multibyte.h"

#include <cstdlib>
#include <cstring>

#include "connection/connection.h"
#include "connection/mystring.h"

// Order counts in both searches, which take the first hit: OB_UTF8 is named "UNICODE", the first
// of its three rows. CS_TABLE_SIZE must equal the number of rows, as a larger value would leave
// rows with a null name at the end.
const OB_CS CS_Table[CS_TABLE_SIZE] = {
    {"ASCII", OB_SQL_ASCII},
    {"EUC_JP", OB_EUC_JP},
    {"EUC_CN", OB_EUC_CN},
    {"EUC_KR", OB_EUC_KR},
    {"EUC_TW", OB_EUC_TW},
    {"JOHAB", OB_JOHAB},
    {"UNICODE", OB_UTF8},
    {"UTF-8", OB_UTF8},
    {"UTF8", OB_UTF8},
    {"MULE_INTERNAL", OB_MULE_INTERNAL},
    {"LATIN1", OB_LATIN1},
    {"LATIN2", OB_LATIN2},
    {"LATIN3", OB_LATIN3},
    {"LATIN4", OB_LATIN4},
    {"LATIN5", OB_LATIN5},
    {"LATIN6", OB_LATIN6},
    {"LATIN7", OB_LATIN7},
    {"LATIN8", OB_LATIN8},
    {"LATIN9", OB_LATIN9},
    {"LATIN10", OB_LATIN10},
    {"WIN1256", OB_WIN1256},
    {"WIN1258", OB_WIN1258},
    {"WIN866", OB_WIN866},
    {"WIN874", OB_WIN874},
    {"KOI8", OB_KOI8R},
    {"WIN1251", OB_WIN1251},
    {"WIN1252", OB_WIN1252},
    {"ISO_8859_5", OB_ISO_8859_5},
    {"ISO_8859_6", OB_ISO_8859_6},
    {"ISO_8859_7", OB_ISO_8859_7},
    {"ISO_8859_8", OB_ISO_8859_8},
    {"WIN1250", OB_WIN1250},
    {"WIN1253", OB_WIN1253},
    {"WIN1254", OB_WIN1254},
    {"WIN1255", OB_WIN1255},
    {"WIN1257", OB_WIN1257},
    {"GBK", OB_GBK},
    {"GB18030", OB_GB18030},
    {"SJIS", OB_SJIS},
    {"BIG5", OB_BIG5},
    {"UHC", OB_UHC},
};

const char *OB_CS_name(int32_t code) {
    for (const OB_CS &cs : CS_Table) {
        if (cs.code == code) return cs.name;
    }
    return "OTHER";
}

namespace {

// Every encoding name the server accepts, as it compares them: lower case,
// with everything but letters and digits left out. Client-only sets whose
// bytes are laid out like one of the table's share its code.
const OB_CS kServerNames[] = {
    {"abc", OB_WIN1258},          {"alt", OB_WIN866},           {"ascii", OB_SQL_ASCII},
    {"big5", OB_BIG5},            {"euccn", OB_EUC_CN},         {"eucjis2004", OB_EUC_JP},
    {"eucjp", OB_EUC_JP},         {"euckr", OB_EUC_KR},         {"euctw", OB_EUC_TW},
    {"gb18030", OB_GB18030},      {"gbk", OB_GBK},              {"iso88591", OB_LATIN1},
    {"iso885910", OB_LATIN6},     {"iso885913", OB_LATIN7},     {"iso885914", OB_LATIN8},
    {"iso885915", OB_LATIN9},     {"iso885916", OB_LATIN10},    {"iso88592", OB_LATIN2},
    {"iso88593", OB_LATIN3},      {"iso88594", OB_LATIN4},      {"iso88595", OB_ISO_8859_5},
    {"iso88596", OB_ISO_8859_6},  {"iso88597", OB_ISO_8859_7},  {"iso88598", OB_ISO_8859_8},
    {"iso88599", OB_LATIN5},      {"johab", OB_JOHAB},          {"koi8", OB_KOI8R},
    {"koi8r", OB_KOI8R},          {"latin1", OB_LATIN1},        {"latin10", OB_LATIN10},
    {"latin2", OB_LATIN2},        {"latin3", OB_LATIN3},        {"latin4", OB_LATIN4},
    {"latin5", OB_LATIN5},        {"latin6", OB_LATIN6},        {"latin7", OB_LATIN7},
    {"latin8", OB_LATIN8},        {"latin9", OB_LATIN9},        {"mskanji", OB_SJIS},
    {"muleinternal", OB_MULE_INTERNAL}, {"shiftjis", OB_SJIS},  {"shiftjis2004", OB_SJIS},
    {"sjis", OB_SJIS},            {"sqlascii", OB_SQL_ASCII},   {"tcvn", OB_WIN1258},
    {"tcvn5712", OB_WIN1258},     {"uhc", OB_UHC},              {"unicode", OB_UTF8},
    {"utf8", OB_UTF8},            {"vscii", OB_WIN1258},        {"win", OB_WIN1251},
    {"win1250", OB_WIN1250},      {"win1251", OB_WIN1251},      {"win1252", OB_WIN1252},
    {"win1253", OB_WIN1253},      {"win1254", OB_WIN1254},      {"win1255", OB_WIN1255},
    {"win1256", OB_WIN1256},      {"win1257", OB_WIN1257},      {"win1258", OB_WIN1258},
    {"win866", OB_WIN866},        {"win874", OB_WIN874},        {"win932", OB_SJIS},
    {"win936", OB_GBK},           {"win949", OB_UHC},           {"win950", OB_BIG5},
    {"windows1250", OB_WIN1250},  {"windows1251", OB_WIN1251},  {"windows1252", OB_WIN1252},
    {"windows1253", OB_WIN1253},  {"windows1254", OB_WIN1254},  {"windows1255", OB_WIN1255},
    {"windows1256", OB_WIN1256},  {"windows1257", OB_WIN1257},  {"windows1258", OB_WIN1258},
    {"windows866", OB_WIN866},    {"windows874", OB_WIN874},    {"windows932", OB_SJIS},
    {"windows936", OB_GBK},       {"windows949", OB_UHC},       {"windows950", OB_BIG5},
};

// Longest name worth comparing, cleaned.
constexpr size_t kEncodingNameMax = 32;

}  // namespace

// Cleans the name as kServerNames is written, then looks for an exact match: "UTF-8" becomes
// "utf8" and "ISO_8859_5" becomes "iso88595". Null, an empty name and an unknown one give
// OB_OTHER.
int32_t OB_CS_code(const char *text) {
    if (text == nullptr) return OB_OTHER;
    char clean[kEncodingNameMax + 1];
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
        // Plain ASCII ranges, so the process locale has no influence on which characters count.
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) continue;
        // A 33rd letter or digit ends the search early and keeps clean within its bounds, with
        // room for the terminator.
        if (n == kEncodingNameMax) return OB_OTHER;
        clean[n++] = (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    clean[n] = '\0';
    for (const OB_CS &cs : kServerNames) {
        if (strcmp(cs.name, clean) == 0) return cs.code;
    }
    return OB_OTHER;
}

// Double-byte sets whose lead byte is above 0xA0.
static int32_t euc_stat(int32_t stat, int32_t c) {
    // A lead byte gives 2 and the byte after it 1, whatever its value. State 1 means the character
    // is complete, so the next byte may lead again.
    if (stat <= 1 && c > 0xA0) return 2;
    if (stat == 2) return 1;
    return 0;
}

// Returns the state after byte c. A lead byte generally gives the length of its character, and the
// state then falls to 1 on the last byte; UTF-8 ends on 0 instead. A single-byte character gives
// 0, so a nonzero state marks a byte belonging to a longer character. Codes without a case here
// are treated as single-byte throughout.
int32_t OB_CS_stat(int32_t stat, int32_t c, int32_t code) {
    // The terminator drops an unfinished character, so its state cannot leak into what is read
    // next.
    if (c == 0) stat = 0;
    switch (code) {
        case OB_EUC_JP:
            // 0x8F leads three bytes: 8F A1 A1 gives 3, 2, 1. 0x8E leads two, as does a byte above
            // 0xA0; that last test also takes state 3 down to 2.
            if (stat <= 2 && c == 0x8F) return 3;
            if (stat == 2) return 1;
            if (c == 0x8E || c > 0xA0) return 2;
            return 0;
        case OB_EUC_CN:
        case OB_EUC_KR:
            return euc_stat(stat, c);
        case OB_JOHAB:
            // As the server reads it: any byte above 0x7F leads (the Hangul
            // leads run from 0x84), 0x8F one of three bytes.
            if (stat <= 1 && c == 0x8F) return 3;
            if (stat <= 1 && c > 0x7F) return 2;
            if (stat == 3) return 2;
            if (stat == 2) return 1;
            return 0;
        case OB_EUC_TW:
            // 0x8E leads four bytes: 8E A2 A1 A1 gives 4, 3, 2, 1. Other characters follow the
            // two-byte rule of euc_stat.
            if (stat <= 3 && c == 0x8E) return 4;
            if (stat == 4 && c > 0xA0) return 3;
            if (stat == 3) return c > 0xA0 ? 2 : 0;
            return euc_stat(stat, c);
        case OB_UTF8:
            // The lead byte tells the length: E2 82 AC gives 3, 2, 0. A continuation byte with no
            // lead before it leaves the state as it was.
            if (stat <= 1) {
                if (c < 0x80) return 0;
                if (c > 0xFB) return 6;
                if (c > 0xF7) return 5;
                if (c > 0xEF) return 4;
                if (c > 0xDF) return 3;
                if (c > 0xBF) return 2;
                return stat;
            }
            // An ASCII byte ends a truncated sequence at once and counts as a character of its
            // own, so a search can still find it.
            if (c < 0x80 || stat == 2) return 0;
            return stat - 1;
        case OB_GBK:
        case OB_UHC:
        case OB_BIG5:  // its user-defined leads run from 0x81
            if (stat <= 1 && c > 0x7F) return 2;
            if (stat == 2) return 1;
            return 0;
        case OB_GB18030: {
            bool digit = c >= 0x30 && c <= 0x39;
            if (stat <= 1 && c > 0x80) return 2;
            // The second byte settles the length: a digit means four bytes, anything else two. 81
            // 40 gives 2, 1, while 81 30 81 30 gives 2, 3, 3, 1, where state 3 is held until the
            // closing digit.
            if (stat == 2) return digit ? 3 : 1;
            if (stat == 3) return digit ? 1 : 3;
            return 0;
        }
        case OB_SJIS:
            // Bytes 0xA0 to 0xDF are left out because the half-width katakana there are single
            // bytes. The second byte may look like ASCII: 83 5C gives 2, 1, so that 5C is no
            // backslash.
            if (stat <= 1 && c > 0x80 && (c < 0xA0 || c > 0xDF)) return 2;
            if (stat == 2) return 1;
            return 0;
        default:
            return 0;
    }
}

// Keeps the pointer without copying, so str must outlive encstr. Position -1 makes the first
// encoded_nextchar read byte 0.
void encoded_str_constr(encoded_str *encstr, int32_t ccsc, const char *str) {
    encstr->ccsc = ccsc;
    encstr->encstr = (const unsigned char *)str;
    encstr->pos = -1;
    encstr->ccst = 0;
}

// There is no end check: the caller must stop once 0 is returned, or the next call reads past the
// terminator.
int encoded_nextchar(encoded_str *encstr) {
    int c = encstr->encstr[++encstr->pos];
    encstr->ccst = OB_CS_stat(encstr->ccst, c, encstr->ccsc);
    return c;
}

// The state still comes from the byte checked before, whatever abspos is. It is right only when
// positions are visited one after another, each once.
int encoded_byte_check(encoded_str *encstr, int32_t abspos) {
    int c = encstr->encstr[abspos];
    encstr->pos = abspos;
    encstr->ccst = OB_CS_stat(encstr->ccst, c, encstr->ccsc);
    return c;
}

char *OB_mbschr(int32_t ccsc, const char *text, unsigned char character) {
    if (text == nullptr) return nullptr;
    int32_t stat = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
        stat = OB_CS_stat(stat, *p, ccsc);
        // State 0 is required, so trail bytes are passed over: searching GBK 81 5C 5C for 5C sees
        // states 2, 1, 0 and returns the third byte. A search for 0 gives null, as the loop ends
        // at the terminator.
        if (*p == character && stat == 0) return (char *)p;
    }
    return nullptr;
}

#ifndef _WIN32
// An explicit OMBRIX_CLIENTENCODING is returned as it stands, even if empty or unknown. Otherwise
// the locale is searched for a table name, so "en_US.UTF-8" gives "UTF-8" and "C" gives "GBK". The
// result is never to be freed: it is a constant or belongs to the environment.
const char *get_env_encoding() {
    const char *value = getenv("OMBRIX_CLIENTENCODING");
    if (value != nullptr) return value;

    value = getenv("LC_ALL");
    // An empty LC_ALL or LC_CTYPE counts as unset and passes the choice on, in the usual locale
    // order.
    if (value == nullptr || value[0] == '\0') {
        const char *ctype = getenv("LC_CTYPE");
        value = ctype != nullptr && ctype[0] != '\0' ? ctype : getenv("LANG");
    }
    if (value == nullptr) return "GBK";
    for (const OB_CS &cs : CS_Table) {
        if (ASCIIstristr(value, cs.name) != nullptr) return cs.name;
    }
    return "GBK";
}
#endif

bool DBC_set_client_encoding(ConnectionClass *conn, const char *name) {
    // Copied before anything is changed, so a null name or a lack of memory leaves the
    // connection's encoding as it was.
    char *copy = name != nullptr ? strdup(name) : nullptr;
    if (copy == nullptr) return false;
    DBC_Lock lock(conn);
    free(conn->client_encoding);
    conn->client_encoding = copy;
    // Atomic because DBC_client_ccsc reads it without the lock. Such a reader gets the old code or
    // the new one, but nothing orders it against client_encoding. An unknown name is still stored,
    // with OB_OTHER as its code.
    __atomic_store_n(&conn->ccsc, OB_CS_code(name), __ATOMIC_RELAXED);
    return true;
}

int32_t DBC_client_ccsc(const ConnectionClass *conn) { return __atomic_load_n(&conn->ccsc, __ATOMIC_RELAXED); }
