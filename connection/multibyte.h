// Character sets: the table of names and codes, and a byte scanner that
// tells single-byte characters from the bytes of multibyte ones.
#pragma once

#include <cstdint>

struct OB_CS {
    const char *name;
    int32_t code;
};

// Character-set codes, as in CS_Table.
enum o_enc {
    OB_SQL_ASCII = 0,
    OB_EUC_JP = 1,
    OB_EUC_CN = 2,
    OB_EUC_KR = 3,
    OB_EUC_TW = 4,
    OB_JOHAB = 5,
    OB_UTF8 = 6,
    OB_MULE_INTERNAL = 7,
    OB_LATIN1 = 8,
    OB_LATIN2 = 9,
    OB_LATIN3 = 10,
    OB_LATIN4 = 11,
    OB_LATIN5 = 12,
    OB_LATIN6 = 13,
    OB_LATIN7 = 14,
    OB_LATIN8 = 15,
    OB_LATIN9 = 16,
    OB_LATIN10 = 17,
    OB_WIN1256 = 18,
    OB_WIN1258 = 19,
    OB_WIN866 = 20,
    OB_WIN874 = 21,
    OB_KOI8R = 22,
    OB_WIN1251 = 23,
    OB_WIN1252 = 24,
    OB_ISO_8859_5 = 25,
    OB_ISO_8859_6 = 26,
    OB_ISO_8859_7 = 27,
    OB_ISO_8859_8 = 28,
    OB_WIN1250 = 29,
    OB_WIN1253 = 30,
    OB_WIN1254 = 31,
    OB_WIN1255 = 32,
    OB_WIN1257 = 33,
    OB_GBK = 34,
    OB_GB18030 = 35,
    OB_SJIS = 36,
    OB_BIG5 = 37,
    OB_UHC = 38,
    OB_OTHER = 41  // a set the table does not name
};

#define CS_TABLE_SIZE 41
extern const OB_CS CS_Table[CS_TABLE_SIZE];

// Name of the first row with that code; "OTHER" when none.
const char *OB_CS_name(int32_t code);
// Code of the character set the server knows by that name, read as the
// server reads encoding names (letter case and every mark but letters and
// digits ignored; its aliases such as WIN936 or Shift_JIS included);
// OB_OTHER for a name it does not know, or for NULL.
int32_t OB_CS_code(const char *text);
// Scanner state after byte c in a text of set `code`, from the state of the
// byte before it. 0: the byte ends a character (a single-byte one, or the
// last byte of a multibyte one); other values: inside a multibyte character.
int32_t OB_CS_stat(int32_t stat, int32_t c, int32_t code);

struct encoded_str {
    int32_t ccsc;                // character-set code
    const unsigned char *encstr; // the text
    int32_t pos;                 // position of the last byte read; -1 before the first
    int32_t ccst;                // state after that byte
};

#define ENCODE_STATUS(enc) ((enc).ccst)
#define ENCODE_PTR(enc) ((enc).encstr + (enc).pos)

void encoded_str_constr(encoded_str *encstr, int32_t ccsc, const char *str);
// Advances one byte, updates the state, returns the byte (0 to 255).
int encoded_nextchar(encoded_str *encstr);
// Sets the position to abspos and updates the state with the byte there,
// returning it. The state is right only when positions are visited in
// increasing order, one byte at a time.
int encoded_byte_check(encoded_str *encstr, int32_t abspos);

// First occurrence of byte `character` in text that is not part of a
// multibyte character of set ccsc; NULL when there is none. Like strchr, the
// result points into text.
char *OB_mbschr(int32_t ccsc, const char *text, unsigned char character);

struct ConnectionClass;
// The client encoding in force on the connection: its name (a copy) and its
// character-set code, by which text is converted and literals escaped. false,
// with nothing changed, when the copy cannot be made. Both change under the
// connection's lock; the name is read under it too.
bool DBC_set_client_encoding(ConnectionClass *conn, const char *name);
// The character-set code in force on conn, read whole: builds and
// conversions read it outside the connection's lock.
int32_t DBC_client_ccsc(const ConnectionClass *conn);

// Default client encoding: OMBRIX_CLIENTENCODING as it is when set, else the
// table's name found in LC_ALL, LC_CTYPE or LANG, else "GBK". Never touches
// the process locale. The text lives in the environment or in static storage.
// Windows: OMBRIX_CLIENTENCODING when set and not empty, else the encoding of
// the ANSI code page (platform/windows/codepage.h); the variable's value comes
// as a copy the calling thread owns, valid until that thread calls again.
const char *get_env_encoding();
