// UCS-2 text conversion. See o_wchar.h for the contracts.
#include "convert/o_wchar.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "connection/misc.h"
#include "connection/multibyte.h"

namespace {

#ifndef _WIN32
constexpr const char *kUcs2Code =
    std::endian::native == std::endian::little ? "UCS-2LE" : "UCS-2BE";
constexpr const char *kGbkCode = "GBK";

#endif

// Inputs are addressed with 32-bit lengths; a longer text is refused.
constexpr size_t kMaxTextLen = INT32_MAX;

#ifndef _WIN32
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One iconv descriptor, opened on first use and closed with the thread.
class IconvConverter {
public:
    IconvConverter(const char *to, const char *from) : to_(to), from_(from) {}
    ~IconvConverter()
    {
        if (cd_ != kNoConverter)
            iconv_close(cd_);
    }
    IconvConverter(const IconvConverter &) = delete;
    IconvConverter &operator=(const IconvConverter &) = delete;

    // The descriptor in its initial state, or kNoConverter when the system
    // has no such conversion.
    iconv_t get()
    {
        if (cd_ == kNoConverter)
            cd_ = iconv_open(to_, from_);
        else
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return cd_;
    }

private:
    const char *to_;
    const char *from_;
    iconv_t cd_ = kNoConverter;
};

struct ThreadConverters {
    IconvConverter ucs2ToGbk{kGbkCode, kUcs2Code};
    IconvConverter gbkToUcs2{kUcs2Code, kGbkCode};
};

// iconv descriptors are not safe to share between threads; each thread keeps
// its own pair so a conversion does not pay for iconv_open.
ThreadConverters &threadConverters()
{
    thread_local ThreadConverters converters;
    return converters;
}

// Descriptors from UCS-2 to each client encoding, per thread.
struct ClientConverters {
    ~ClientConverters()
    {
        for (iconv_t cd : cd_)
            if (cd != kNoConverter && cd != nullptr)
                iconv_close(cd);
    }
    iconv_t get(int ccsc)
    {
        if (ccsc < 0 || ccsc >= kSlots)
            return kNoConverter;
        iconv_t &cd = cd_[ccsc];
        if (cd == nullptr) {
            const char *name = ucs2_iconv_name(ccsc);
            cd = name != nullptr ? iconv_open(name, kUcs2Code) : kNoConverter;
            if (cd == kNoConverter)
                return kNoConverter;
        } else if (cd != kNoConverter) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        return cd;
    }
    static constexpr int kSlots = 64;
    iconv_t cd_[kSlots] = {};
};

// Converts all `inlen` bytes into at most `outlen` bytes. False when the
// input is invalid or incomplete, a character has no equivalent in the
// target, or the output is too small; `*written` is set only on success.
bool convertAll(iconv_t cd, const char *in, size_t inlen, char *out, size_t outlen,
                size_t *written)
{
    char *inp = const_cast<char *>(in);
    size_t inleft = inlen;
    char *outp = out;
    size_t outleft = outlen;
    size_t irreversible = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (irreversible == static_cast<size_t>(-1)) {
        MYLOG(DEBUG3, "iconv failed at byte %zu, errno=%d\n", inlen - inleft, errno);
        return false;
    }
    // A substituted character would make the text differ from its input.
    if (irreversible != 0 || inleft != 0)
        return false;
    if (iconv(cd, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1))
        return false;
    *written = outlen - outleft;
    return true;
}

#else  // _WIN32

// Code pages whose conversions take no flags and no default character.
bool FlaglessCodePage(UINT cp)
{
    return cp == CP_UTF7 || cp == CP_UTF8 || cp == 54936 || cp == 42 || (cp >= 50220 && cp <= 50229) ||
           (cp >= 57002 && cp <= 57011);
}

// WideCharToMultiByte of all `units` into at most `outlen` bytes, strictly:
// false when a unit has no equivalent in the code page (no default character
// is ever put in its place) or the output is too small; `*written` is set
// only on success.
bool WideToCodePage(UINT cp, const SQLWCHAR *in, size_t units, char *out, size_t outlen, size_t *written)
{
    // The ANSI code page by its number: the flags allowed depend on it (a
    // system whose ANSI code page is UTF-8 refuses the best-fit flags).
    if (cp == CP_ACP) cp = GetACP();
    if (units == 0) {
        *written = 0;
        return true;
    }
    if (units > static_cast<size_t>(INT_MAX))
        return false;
    const int room = static_cast<int>(std::min<size_t>(outlen, INT_MAX));
    if (room == 0)
        return false;
    BOOL used_default = FALSE;
    const bool flagless = FlaglessCodePage(cp);
    const DWORD flags = flagless ? (cp == CP_UTF8 || cp == 54936 ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(cp, flags, reinterpret_cast<LPCWCH>(in), static_cast<int>(units), out, room,
                                      nullptr, flagless ? nullptr : &used_default);
    if (n <= 0 || used_default) {
        MYLOG(DEBUG3, "WideCharToMultiByte to code page %u failed, error=%lu\n", cp,
              static_cast<unsigned long>(n <= 0 ? GetLastError() : 0));
        return false;
    }
    *written = static_cast<size_t>(n);
    return true;
}

#endif  // _WIN32

size_t ucs2nlen(const SQLWCHAR *s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

// Byte length of a narrow input: all of a NUL-terminated text when `ilen` is
// negative, else at most `ilen` bytes, ending at a NUL inside them.
size_t narrowInputLen(const char *s, int32_t ilen)
{
    return ilen < 0 ? strlen(s) : strnlen(s, static_cast<size_t>(ilen));
}

}  // namespace

uint32_t ucs2strlen(const SQLWCHAR *ucs2str)
{
    if (ucs2str == nullptr)
        return 0;
    return static_cast<uint32_t>(ucs2nlen(ucs2str, UINT32_MAX));
}

uint32_t ucs2_to_gbk(const SQLWCHAR *ucs2str, int32_t ilen, char *gbkstr, uint32_t outbuflen)
{
    if (ucs2str == nullptr)
        return 0;
    size_t units = ilen < 0 ? ucs2nlen(ucs2str, kMaxTextLen) : ucs2nlen(ucs2str, ilen);
    MYLOG(DEBUG3, "ucs2_to_gbk ilen = %d, outbuflen = %u\n", static_cast<int>(units), outbuflen);
    // Each unit takes at most two GBK bytes; the terminator one more.
    if (gbkstr == nullptr || outbuflen < 2 * static_cast<uint64_t>(units) + 1)
        return 0;

    size_t written = 0;
#ifdef _WIN32
    // The narrow text of a Windows program is in its ANSI code page.
    if (!WideToCodePage(CP_ACP, ucs2str, units, gbkstr, outbuflen - 1, &written)) {
#else
    iconv_t cd = threadConverters().ucs2ToGbk.get();
    if (cd == kNoConverter) {
        MYLOG(ERROR, "ucs2_to_gbk: no conversion from %s to %s\n", kUcs2Code, kGbkCode);
        gbkstr[0] = '\0';
        return 0;
    }
    if (!convertAll(cd, reinterpret_cast<const char *>(ucs2str), units * sizeof(SQLWCHAR), gbkstr,
                    outbuflen - 1, &written)) {
#endif
        MYLOG(DEBUG3, "ucs2_to_gbk: text not representable in GBK\n");
        gbkstr[0] = '\0';
        return 0;
    }
    gbkstr[written] = '\0';
    // The text itself is not logged: user names and passwords pass through here.
    MYLOG(DEBUG3, "wcstombs len=%d\n", static_cast<int>(written));
    return static_cast<uint32_t>(written);
}

uint32_t gbk_to_ucs2_lf(const char *gbkstr, int32_t ilen, int lfconv, SQLWCHAR *ucs2,
                        uint32_t bufcount)
{
    if (gbkstr == nullptr)
        return 0;
    const bool counting = ucs2 == nullptr || bufcount == 0;
    const size_t len = narrowInputLen(gbkstr, ilen);
    if (len == 0 || len > kMaxTextLen) {
        if (!counting)
            ucs2[0] = 0;
        return 0;
    }

    // A line feed byte is always a character of its own in GBK (trail bytes
    // start at 0x40), so carriage returns can be put in byte by byte.
    size_t extra = 0;
    if (lfconv) {
        for (size_t i = 0; i < len; ++i)
            if (gbkstr[i] == '\n' && (i == 0 || gbkstr[i - 1] != '\r'))
                ++extra;
    }
    const char *src = gbkstr;
    const size_t srclen = len + extra;
    std::unique_ptr<char[]> work;
    if (extra != 0) {
        work.reset(new (std::nothrow) char[srclen]);
        if (!work)
            return UINT32_MAX;
        size_t o = 0;
        for (size_t i = 0; i < len; ++i) {
            if (gbkstr[i] == '\n' && (i == 0 || gbkstr[i - 1] != '\r'))
                work[o++] = '\r';
            work[o++] = gbkstr[i];
        }
        src = work.get();
    }

    // Every character takes at least one input byte, so srclen units hold the
    // whole text. Convert straight into the caller's buffer when it is that big.
    SQLWCHAR *dst = ucs2;
    std::unique_ptr<SQLWCHAR[]> whole;
    if (counting || bufcount < srclen) {
        whole.reset(new (std::nothrow) SQLWCHAR[srclen]);
        if (!whole)
            return UINT32_MAX;
        dst = whole.get();
    }

#ifdef _WIN32
    // The narrow text of a Windows program is in its ANSI code page.
    size_t units = 0;
    if (!ucs2_from_code_page(CP_ACP, src, srclen, dst, srclen, &units)) {
        MYLOG(DEBUG3, "gbk_to_ucs2_lf: invalid input in the ANSI code page\n");
        if (!counting)
            ucs2[0] = 0;
        return 0;
    }
#else
    iconv_t cd = threadConverters().gbkToUcs2.get();
    size_t written = 0;
    if (cd == kNoConverter) {
        MYLOG(ERROR, "gbk_to_ucs2_lf: no conversion from %s to %s\n", kGbkCode, kUcs2Code);
        if (!counting)
            ucs2[0] = 0;
        return 0;
    }
    if (!convertAll(cd, src, srclen, reinterpret_cast<char *>(dst), srclen * sizeof(SQLWCHAR),
                    &written)) {
        MYLOG(DEBUG3, "gbk_to_ucs2_lf: invalid GBK input\n");
        if (!counting)
            ucs2[0] = 0;
        return 0;
    }
    const size_t units = written / sizeof(SQLWCHAR);
#endif
    size_t copied = 0;
    if (!counting) {
        copied = std::min<size_t>(units, bufcount);
        if (dst != ucs2)
            memcpy(ucs2, dst, copied * sizeof(SQLWCHAR));
        if (units < bufcount)
            ucs2[units] = 0;
    }
    MYLOG(DEBUG3, "after: i = %d, ocount = %d, bufcount = %u\n", static_cast<int>(copied),
          static_cast<int>(units), bufcount);
    return static_cast<uint32_t>(units);
}

uint32_t utf8_to_ucs2_lf(const char *utf8str, int32_t ilen, int lfconv, SQLWCHAR *ucs2str,
                         uint32_t bufcount)
{
    if (utf8str == nullptr)
        return 0;
    const bool writing = ucs2str != nullptr && bufcount != 0;
    const size_t len = narrowInputLen(utf8str, ilen);
    if (len == 0 || len > kMaxTextLen) {
        if (writing)
            ucs2str[0] = 0;
        return 0;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(utf8str);
    size_t count = 0;
    auto put = [&](unsigned u) {
        if (writing && count < bufcount)
            ucs2str[count] = static_cast<SQLWCHAR>(u);
        ++count;
    };
    for (size_t i = 0; i < len;) {
        const unsigned b0 = s[i];
        if (b0 < 0x80) {
            if (lfconv && b0 == '\n' && (i == 0 || s[i - 1] != '\r'))
                put('\r');
            put(b0);
            i += 1;
        } else if (b0 >= 0xE0) {
            if (len - i < 3)
                break;
            put(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu));
            i += 3;
        } else {
            if (len - i < 2)
                break;
            put(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3Fu));
            i += 2;
        }
    }
    if (writing && count > 0 && count < bufcount)
        ucs2str[count] = 0;
    return static_cast<uint32_t>(count);
}

char *ucs2_to_utf8(const SQLWCHAR *ucs2str, int32_t ilen, uint32_t *olen, int lower_identifier)
{
    if (ucs2str == nullptr)
        return nullptr;
    // Three bytes a unit; the byte length must fit the 32-bit `olen`.
    constexpr size_t kMaxUnits = (UINT32_MAX - 1) / 3;
    const size_t units = ilen < 0 ? ucs2nlen(ucs2str, kMaxUnits + 1) : ucs2nlen(ucs2str, ilen);
    if (units > kMaxUnits)
        return nullptr;
    auto *out = static_cast<unsigned char *>(malloc(3 * units + 1));
    if (out == nullptr)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < units; ++i) {
        const unsigned u = ucs2str[i];
        if (u < 0x80) {
            const bool upper = u >= 'A' && u <= 'Z';
            out[o++] = static_cast<unsigned char>(lower_identifier && upper ? u + ('a' - 'A') : u);
        } else if (u < 0x800) {
            out[o++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            out[o++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            out[o++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    out[o] = '\0';
    if (olen != nullptr)
        *olen = static_cast<uint32_t>(o);
    return reinterpret_cast<char *>(out);
}

void decode(const char *in, char *out)
{
    memmove(out, in, strlen(in) + 1);
}

void encode(const char *in, char *out)
{
    memmove(out, in, strlen(in) + 1);
}

const char *ucs2_iconv_name(int ccsc)
{
    switch (ccsc) {
        case OB_EUC_JP: return "EUC-JP";
        case OB_EUC_CN: return "EUC-CN";
        case OB_EUC_KR: return "EUC-KR";
        case OB_EUC_TW: return "EUC-TW";
        case OB_JOHAB: return "JOHAB";
        case OB_UTF8: return "UTF-8";
        case OB_LATIN1: return "ISO-8859-1";
        case OB_LATIN2: return "ISO-8859-2";
        case OB_LATIN3: return "ISO-8859-3";
        case OB_LATIN4: return "ISO-8859-4";
        case OB_LATIN5: return "ISO-8859-9";
        case OB_LATIN6: return "ISO-8859-10";
        case OB_LATIN7: return "ISO-8859-13";
        case OB_LATIN8: return "ISO-8859-14";
        case OB_LATIN9: return "ISO-8859-15";
        case OB_LATIN10: return "ISO-8859-16";
        case OB_WIN1256: return "CP1256";
        case OB_WIN1258: return "CP1258";
        case OB_WIN866: return "CP866";
        case OB_WIN874: return "CP874";
        case OB_KOI8R: return "KOI8-R";
        case OB_WIN1251: return "CP1251";
        case OB_WIN1252: return "CP1252";
        case OB_ISO_8859_5: return "ISO-8859-5";
        case OB_ISO_8859_6: return "ISO-8859-6";
        case OB_ISO_8859_7: return "ISO-8859-7";
        case OB_ISO_8859_8: return "ISO-8859-8";
        case OB_WIN1250: return "CP1250";
        case OB_WIN1253: return "CP1253";
        case OB_WIN1254: return "CP1254";
        case OB_WIN1255: return "CP1255";
        case OB_WIN1257: return "CP1257";
        case OB_GBK: return "GBK";
        case OB_GB18030: return "GB18030";
        case OB_SJIS: return "SHIFT_JIS";
        case OB_BIG5: return "BIG5";
        case OB_UHC: return "CP949";
        default: return nullptr;
    }
}

uint32_t ucs2_to_client(int ccsc, const SQLWCHAR *ucs2str, int32_t ilen, char *out, uint32_t outbuflen)
{
    if (ucs2str == nullptr || out == nullptr)
        return 0;
    size_t units = ilen < 0 ? ucs2nlen(ucs2str, kMaxTextLen) : ucs2nlen(ucs2str, ilen);
    if (outbuflen < UCS2_CLIENT_BYTES_PER_UNIT * static_cast<uint64_t>(units) + 1)
        return 0;
    size_t written = 0;
#ifdef _WIN32
    const unsigned cp = ucs2_code_page(ccsc);
    if (cp == 0 || !IsValidCodePage(cp)) {
        MYLOG(ERROR, "ucs2_to_client: no conversion to client encoding %d\n", ccsc);
        out[0] = '\0';
        return 0;
    }
    if (!WideToCodePage(cp, ucs2str, units, out, outbuflen - 1, &written)) {
#else
    thread_local ClientConverters converters;
    iconv_t cd = converters.get(ccsc);
    if (cd == kNoConverter) {
        MYLOG(ERROR, "ucs2_to_client: no conversion to client encoding %d\n", ccsc);
        out[0] = '\0';
        return 0;
    }
    if (!convertAll(cd, reinterpret_cast<const char *>(ucs2str), units * sizeof(SQLWCHAR), out,
                    outbuflen - 1, &written)) {
#endif
        out[0] = '\0';
        return 0;
    }
    out[written] = '\0';
    return static_cast<uint32_t>(written);
}

#ifdef _WIN32

unsigned ucs2_code_page(int ccsc)
{
    switch (ccsc) {
        case OB_EUC_JP: return 20932;
        case OB_EUC_CN: return 51936;
        case OB_EUC_KR: return 51949;
        case OB_JOHAB: return 1361;
        case OB_UTF8: return CP_UTF8;
        case OB_LATIN1: return 28591;
        case OB_LATIN2: return 28592;
        case OB_LATIN3: return 28593;
        case OB_LATIN4: return 28594;
        case OB_LATIN5: return 28599;
        case OB_LATIN7: return 28603;
        case OB_LATIN9: return 28605;
        case OB_WIN1256: return 1256;
        case OB_WIN1258: return 1258;
        case OB_WIN866: return 866;
        case OB_WIN874: return 874;
        case OB_KOI8R: return 20866;
        case OB_WIN1251: return 1251;
        case OB_WIN1252: return 1252;
        case OB_ISO_8859_5: return 28595;
        case OB_ISO_8859_6: return 28596;
        case OB_ISO_8859_7: return 28597;
        case OB_ISO_8859_8: return 28598;
        case OB_WIN1250: return 1250;
        case OB_WIN1253: return 1253;
        case OB_WIN1254: return 1254;
        case OB_WIN1255: return 1255;
        case OB_WIN1257: return 1257;
        case OB_GBK: return 936;
        case OB_GB18030: return 54936;
        case OB_SJIS: return 932;
        case OB_BIG5: return 950;
        case OB_UHC: return 949;
        default: return 0;
    }
}

bool ucs2_from_code_page(unsigned cp, const char *src, size_t len, SQLWCHAR *out, size_t outunits,
                         size_t *units)
{
    *units = 0;
    if (src == nullptr || len > static_cast<size_t>(INT_MAX))
        return false;
    if (len == 0)
        return true;
    if (cp == CP_ACP) cp = GetACP();
    const DWORD flags = FlaglessCodePage(cp) && cp != CP_UTF8 && cp != 54936 ? 0 : MB_ERR_INVALID_CHARS;
    const int need = MultiByteToWideChar(cp, flags, src, static_cast<int>(len), nullptr, 0);
    if (need <= 0) {
        MYLOG(DEBUG3, "MultiByteToWideChar from code page %u failed, error=%lu\n", cp,
              static_cast<unsigned long>(GetLastError()));
        return false;
    }
    if (out != nullptr && outunits != 0) {
        if (outunits < static_cast<size_t>(need))
            return false;
        if (MultiByteToWideChar(cp, flags, src, static_cast<int>(len), reinterpret_cast<LPWSTR>(out), need) != need)
            return false;
    }
    *units = static_cast<size_t>(need);
    return true;
}

#endif  // _WIN32
