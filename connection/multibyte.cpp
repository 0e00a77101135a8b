#include "connection/multibyte.h"

#include <cstdlib>
#include <cstring>

#include "connection/mystring.h"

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

int32_t OB_CS_code(const char *text) {
    if (text == nullptr) return OB_OTHER;
    int32_t code = OB_OTHER;
    size_t best = 0;
    for (const OB_CS &cs : CS_Table) {
        size_t len = strlen(cs.name);
        if (len >= best && strstr(text, cs.name) != nullptr) {
            best = len;
            code = cs.code;
        }
    }
    return code;
}

// Double-byte sets whose lead byte is above 0xA0.
static int32_t euc_stat(int32_t stat, int32_t c) {
    if (stat <= 1 && c > 0xA0) return 2;
    if (stat == 2) return 1;
    return 0;
}

int32_t OB_CS_stat(int32_t stat, int32_t c, int32_t code) {
    if (c == 0) stat = 0;
    switch (code) {
        case OB_EUC_JP:
            if (stat <= 2 && c == 0x8F) return 3;
            if (stat == 2) return 1;
            if (c == 0x8E || c > 0xA0) return 2;
            return 0;
        case OB_EUC_CN:
        case OB_EUC_KR:
        case OB_JOHAB:
        case OB_BIG5:
            return euc_stat(stat, c);
        case OB_EUC_TW:
            if (stat <= 3 && c == 0x8E) return 4;
            if (stat == 4 && c > 0xA0) return 3;
            if (stat == 3) return c > 0xA0 ? 2 : 0;
            return euc_stat(stat, c);
        case OB_UTF8:
            if (stat <= 1) {
                if (c < 0x80) return 0;
                if (c > 0xFB) return 6;
                if (c > 0xF7) return 5;
                if (c > 0xEF) return 4;
                if (c > 0xDF) return 3;
                if (c > 0xBF) return 2;
                return stat;
            }
            if (c < 0x80 || stat == 2) return 0;
            return stat - 1;
        case OB_GBK:
        case OB_UHC:
            if (stat <= 1 && c > 0x7F) return 2;
            if (stat == 2) return 1;
            return 0;
        case OB_GB18030: {
            bool digit = c >= 0x30 && c <= 0x39;
            if (stat <= 1 && c > 0x80) return 2;
            if (stat == 2) return digit ? 3 : 1;
            if (stat == 3) return digit ? 1 : 3;
            return 0;
        }
        case OB_SJIS:
            if (stat <= 1 && c > 0x80 && (c < 0xA0 || c > 0xDF)) return 2;
            if (stat == 2) return 1;
            return 0;
        default:
            return 0;
    }
}

void encoded_str_constr(encoded_str *encstr, int32_t ccsc, const char *str) {
    encstr->ccsc = ccsc;
    encstr->encstr = (const unsigned char *)str;
    encstr->pos = -1;
    encstr->ccst = 0;
}

int encoded_nextchar(encoded_str *encstr) {
    int c = encstr->encstr[++encstr->pos];
    encstr->ccst = OB_CS_stat(encstr->ccst, c, encstr->ccsc);
    return c;
}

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
        if (*p == character && stat == 0) return (char *)p;
    }
    return nullptr;
}

const char *get_env_encoding() {
    const char *value = getenv("OMBRIX_CLIENTENCODING");
    if (value != nullptr) return value;

    value = getenv("LC_ALL");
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
