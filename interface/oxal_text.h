// Text arguments of the call interface as narrow text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xal.h"

// One text argument of an exported call, readable as NUL-terminated narrow
// text for as long as the object lives.
//
// In an environment created with XAL_UTF16 the argument is UCS-2 and is
// converted to the client encoding the environment gives (GBK by default);
// otherwise it is used as it is (copied only when a length is given, to
// terminate it). `len` is the argument's length in bytes (for
// UCS-2: twice the units); kNts, or any negative value, means the text is
// terminated by a 0 byte (narrow) or a 0 unit (UCS-2) -- pass kNts for calls
// whose length argument is not used. Within `len` bytes a terminator may
// only end the text and pad it to its length (a length that counts the
// terminator, a zero-filled buffer); text after it would be lost by reading
// the argument to its terminator, so such an argument is CutAtNul.
//
// ok() is false when the argument cannot be converted (a character the
// encoding does not have, an encoding without a converter, an odd byte
// length of UCS-2 text), holds a terminator before the end of its length,
// or memory runs out; the caller then fails the call with an error record
// (XAL_RecordTextCut for CutAtNul). A NULL argument is ok() with c_str()
// NULL.
class XalTextArg {
public:
    static constexpr int64_t kNts = -3;

    enum class Status { Ok, Invalid, NoMemory, CutAtNul };

    XalTextArg(const XALEnv *env, const XalText *text, int64_t len = kNts);

    XalTextArg(const XalTextArg &) = delete;
    XalTextArg &operator=(const XalTextArg &) = delete;

    bool ok() const { return status_ == Status::Ok; }
    Status status() const { return status_; }
    bool isNull() const { return text_ == nullptr; }
    // NULL for a NULL argument and when !ok().
    const char *c_str() const { return text_; }
    // Bytes before the terminator.
    size_t length() const { return len_; }

private:
    void fromUcs2(const XalText *text, int64_t len);
    void fromNarrow(const XalText *text, int64_t len);

    const char *text_ = nullptr;
    std::unique_ptr<char[]> owned_;
    size_t len_ = 0;
    Status status_ = Status::Ok;
};

// True when the environment takes text arguments as UCS-2.
bool XAL_IsUtf16Env(const XALEnv *env);

// A narrow text given with its length in bytes: true when NULs among those
// bytes only end it and pad it to the length, the text then being the bytes
// before the first NUL; false when a byte other than NUL follows a NUL, so
// that reading the text to its NUL would drop what the caller gave after it.
// All `len` bytes may be read.
bool XAL_TextLengthHolds(const void *text, size_t len);

// The record of a text argument refused because it holds a NUL before the
// end of its given length: errhp (when given) is cleared and receives
// kXalErrTextCut with SQLSTATE HY090, the message naming the argument
// (`what`, e.g. "statement text"). Nothing of the call has run then.
constexpr int kXalErrTextCut = 21560;
void XAL_RecordTextCut(XALError *errhp, const char *what);
