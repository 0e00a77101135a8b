// The default client encoding of the Windows builds: the one named by
// OMBRIX_CLIENTENCODING when that is set, else the one of the system's ANSI
// code page.
#include <windows.h>

#include <cstdlib>

#include "connection/multibyte.h"
#include "platform/windows/codepage.h"

namespace {

struct CodePageEncoding {
    UINT code_page;
    const char *encoding;
};

constexpr CodePageEncoding kCodePages[] = {
    {932, "SJIS"},     {936, "GBK"},      {949, "UHC"},      {950, "BIG5"},
    {1250, "WIN1250"}, {1251, "WIN1251"}, {1252, "WIN1252"}, {1253, "WIN1253"},
    {1254, "WIN1254"}, {1255, "WIN1255"}, {1256, "WIN1256"}, {1257, "WIN1257"},
    {1258, "WIN1258"},
};

// Room for any value of an environment variable (32767 characters at most)
// and its terminator.
constexpr size_t kEnvValueSize = 32768;

// Encoding of a code page without a row of its own.
constexpr char kFallbackEncoding[] = "SQL_ASCII";

}  // namespace

const char *OB_encoding_of_code_page(unsigned code_page) {
    for (const CodePageEncoding &row : kCodePages)
        if (row.code_page == code_page) return row.encoding;
    return kFallbackEncoding;
}

const char *get_env_encoding() {
    // The C runtime frees a variable's old text when the variable changes,
    // and a caller keeps the result across a round trip to the server: the
    // value is copied (under the runtime's lock) into this thread's own
    // storage.
    thread_local char value[kEnvValueSize];
    size_t size = 0;
    if (getenv_s(&size, value, sizeof value, "OMBRIX_CLIENTENCODING") == 0 && size > 1)
        return value;
    return OB_encoding_of_code_page(GetACP());
}
