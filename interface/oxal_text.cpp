// Text arguments of the call interface. See oxal_text.h for the contract.
#include "interface/oxal_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "connection/misc.h"
#include "connection/multibyte.h"
#include "convert/o_wchar.h"
#include "interface/oxal_int.h"

namespace {

// ucs2_to_gbk takes a 32-bit unit count.
constexpr size_t kMaxUnits = INT32_MAX / UCS2_CLIENT_BYTES_PER_UNIT;

// True for n of 0, so a NUL in the last position counts as plain padding.
bool AllZero(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// Units before a 0 unit, looking at no more than `max` units. Reads bytes so
// that the argument need not be aligned.
size_t countUnits(const XalText *text, size_t max)
{
    size_t n = 0;
    while (n < max && (text[2 * n] != 0 || text[2 * n + 1] != 0))
        ++n;
    return n;
}

}  // namespace

bool XAL_IsUtf16Env(const XALEnv *env)
{
    return env != nullptr && (env->mode & XAL_UTF16) != 0;
}

// A length holds when the bytes have no NUL, or only zeros from the first NUL on. The four bytes
// a, b, 0, 0 pass; a, 0, b fail, because text follows the NUL.
bool XAL_TextLengthHolds(const void *text, size_t len)
{
    if (text == nullptr || len == 0)
        return true;
    const auto *p = static_cast<const unsigned char *>(text);
    const auto *nul = static_cast<const unsigned char *>(memchr(p, 0, len));
    return nul == nullptr || AllZero(nul, len - static_cast<size_t>(nul - p));
}

void XAL_RecordTextCut(XALError *errhp, const char *what)
{
    // snprintf bounds the message to this buffer, so a long `what` is cut short, not overrun.
    char msg[160];
    snprintf(msg, sizeof msg, "The %s holds a NUL before the end of its given length", what);
    if (errhp != nullptr)
        InternalClearError(errhp);
    InternalSetError(errhp, XAL_ERRSRC_NONE, nullptr, kXalErrTextCut, msg, "HY090");
}

XalTextArg::XalTextArg(const XALEnv *env, const XalText *text, int64_t len)
{
    // A null text leaves the members at their defaults, whatever length came with it.
    if (text == nullptr)
        return;
    if (XAL_IsUtf16Env(env))
        fromUcs2(text, len);
    else
        fromNarrow(text, len);
}

void XalTextArg::fromNarrow(const XalText *text, int64_t len)
{
    const char *s = reinterpret_cast<const char *>(text);
    // A negative length means NUL-terminated text. It is borrowed, not copied, so the caller's
    // memory must outlive this object's use.
    if (len < 0) {
        text_ = s;
        len_ = strlen(s);
        return;
    }
    len_ = strnlen(s, static_cast<size_t>(len));
    // A NUL was found early. With a, b, 0, 0 and a length of 4, len_ is 2 and the two remaining
    // bytes are checked; being zero, they let the text be borrowed as it is.
    if (len_ < static_cast<size_t>(len)) {
        if (!AllZero(reinterpret_cast<const unsigned char *>(s) + len_, static_cast<size_t>(len) - len_)) {
            status_ = Status::CutAtNul;
            len_ = 0;
            return;
        }
        text_ = s;  // already terminated inside the given length
        return;
    }
    // No NUL lies within the given length, and the byte after it may not be readable, so a
    // terminated copy is made. A length of 0 also comes here and yields an owned empty string.
    owned_.reset(new (std::nothrow) char[len_ + 1]);
    if (!owned_) {
        status_ = Status::NoMemory;
        len_ = 0;
        return;
    }
    memcpy(owned_.get(), s, len_);
    owned_[len_] = '\0';
    text_ = owned_.get();
}

void XalTextArg::fromUcs2(const XalText *text, int64_t len)
{
    size_t units;
    if (len < 0) {
        // Looking one unit past the limit is enough to tell text that is too long from text that
        // just fits, without scanning further.
        units = countUnits(text, kMaxUnits + 1);
    } else {
        if (len % 2 != 0) {
            QLOG(ERROR, "XalTextArg: UCS-2 argument of an odd length %lld\n",
                 static_cast<long long>(len));
            status_ = Status::Invalid;
            return;
        }
        uint64_t given = static_cast<uint64_t>(len) / 2;
        const size_t looked = static_cast<size_t>(std::min<uint64_t>(given, kMaxUnits + 1));
        units = countUnits(text, looked);
        // The unit count stopped at a 0 unit, so the rest must be padding. For 8 bytes holding one
        // character, given is 4 and units is 1, and the last 6 bytes must be zero.
        if (units < looked && !AllZero(text + 2 * units, static_cast<size_t>(2 * (given - units)))) {
            status_ = Status::CutAtNul;
            return;
        }
    }
    if (units > kMaxUnits) {
        status_ = Status::Invalid;
        return;
    }
    // Handled apart because a result of 0 from the conversion below is taken as failure.
    if (units == 0) {
        text_ = "";
        return;
    }

    std::unique_ptr<SQLWCHAR[]> aligned;
    const SQLWCHAR *src = reinterpret_cast<const SQLWCHAR *>(text);
    // Reading units through a misaligned pointer is undefined, so such text is first copied
    // bytewise into an aligned array that lives until the conversion ends.
    if (reinterpret_cast<uintptr_t>(text) % alignof(SQLWCHAR) != 0) {
        aligned.reset(new (std::nothrow) SQLWCHAR[units]);
        if (!aligned) {
            status_ = Status::NoMemory;
            return;
        }
        memcpy(aligned.get(), text, units * sizeof(SQLWCHAR));
        src = aligned.get();
    }

    // Arguments are converted to the client encoding the environment gives
    // (GBK unless it says otherwise), which is also what a new connection
    // takes.
    const size_t size = UCS2_CLIENT_BYTES_PER_UNIT * units + 1;
    owned_.reset(new (std::nothrow) char[size]);
    if (!owned_) {
        status_ = Status::NoMemory;
        return;
    }
    const int ccsc = OB_CS_code(get_env_encoding());
    uint32_t n = ucs2_to_client(ccsc, src, static_cast<int32_t>(units), owned_.get(),
                                static_cast<uint32_t>(size));
    if (n == 0) {
        QLOG(ERROR, "XalTextArg: UCS-2 argument not representable in the client encoding\n");
        owned_.reset();
        status_ = Status::Invalid;
        return;
    }
    text_ = owned_.get();
    len_ = n;
}
