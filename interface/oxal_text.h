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
// whose length argument is not used. A terminator inside `len` bytes ends
// the text there.
//
// ok() is false when the argument cannot be converted (a character the
// encoding does not have, an encoding without a converter, an odd byte
// length of UCS-2 text) or memory runs out; the caller then fails the call with an error record. A NULL argument is ok() with
// c_str() NULL.
class XalTextArg {
public:
    static constexpr int64_t kNts = -3;

    enum class Status { Ok, Invalid, NoMemory };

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
