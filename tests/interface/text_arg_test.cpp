// Text arguments of the call interface, narrow or UCS-2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/oxal_int.h"
#include "interface/oxal_text.h"

namespace {

// Bytes of a UCS-2 text in the machine's byte order, terminator included.
std::vector<unsigned char> ucs2Bytes(std::u16string_view s)
{
    // One extra unit, zero-filled, becomes the two-byte terminator, as the copy below covers just
    // the text. For u"ab" the result is 6 bytes, of which 4 are text.
    std::vector<unsigned char> b((s.size() + 1) * 2, 0);
    memcpy(b.data(), s.data(), s.size() * 2);
    return b;
}

// Takes a view so that NULs inside the text survive. Such cases must give the view an explicit
// length, because one built from a bare literal ends at the first NUL.
std::vector<unsigned char> narrowBytes(std::string_view s)
{
    std::vector<unsigned char> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

using Status = XalTextArg::Status;

struct ArgCase {
    const char *name;
    bool utf16;
    std::vector<unsigned char> bytes;
    // Counted in bytes for both widths, or kNts for text that runs to its terminator.
    int64_t len;
    Status status;
    const char *expected;  // nullptr: no text
};

void PrintTo(const ArgCase &c, std::ostream *os) { *os << c.name; }

class TextArg : public ::testing::TestWithParam<ArgCase> {};

TEST_P(TextArg, YieldsNarrowText)
{
    const ArgCase &c = GetParam();
    // Must be set before the argument is built, since the expected bytes of the wide cases are
    // GBK.
    setenv("OMBRIX_CLIENTENCODING", "GBK", 1);
    XALEnv env{};
    env.head.handle_type = XAL_HTYPE_ENV;
    env.mode = c.utf16 ? XAL_UTF16 : XAL_DEFAULT;
    // Narrow text may be used in place, so the bytes must outlive arg. Here they belong to the
    // test parameter.
    XalTextArg arg(&env, c.bytes.data(), c.len);
    EXPECT_EQ(arg.status(), c.status);
    if (c.expected == nullptr) {
        EXPECT_EQ(arg.c_str(), nullptr);
    } else {
        ASSERT_NE(arg.c_str(), nullptr);
        EXPECT_STREQ(arg.c_str(), c.expected);
        // The length leaves out the terminator even when the caller's length covered it: "ab"
        // passed with 3 has length 2.
        EXPECT_EQ(arg.length(), strlen(c.expected));
    }
}

// Two characters of two bytes each, the GBK form of the wide text in the cases below.
const char kZhongWenGbk[] = "\xD6\xD0\xCE\xC4";

// A NUL is accepted at the end of the given length but not before further text: "ab" with 3 is Ok,
// "ab\0cd" with 5 is CutAtNul. A wide length of 4 bytes takes two units, and 3 is Invalid because
// it splits a unit. Zero length gives an empty text, not null. U+0E01 has no GBK form, so the
// whole argument fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextArg,
    ::testing::Values(
        ArgCase{"narrow_nts", false, narrowBytes("scott"), XalTextArg::kNts, Status::Ok, "scott"},
        ArgCase{"narrow_length_cuts", false, narrowBytes("scott"), 3, Status::Ok, "sco"},
        ArgCase{"narrow_length_past_terminator", false, narrowBytes("ab"), 3, Status::Ok, "ab"},
        ArgCase{"narrow_nul_before_end", false, narrowBytes(std::string_view("ab\0cd", 5)), 5, Status::CutAtNul,
                nullptr},
        ArgCase{"narrow_text_after_nuls", false, narrowBytes(std::string_view("ab\0\0\0c", 6)), 6,
                Status::CutAtNul, nullptr},
        ArgCase{"narrow_gbk_unchanged", false, narrowBytes(kZhongWenGbk), XalTextArg::kNts, Status::Ok,
                kZhongWenGbk},
        ArgCase{"utf16_nts", true, ucs2Bytes(u"中文x"), XalTextArg::kNts, Status::Ok, "\xD6\xD0\xCE\xC4x"},
        ArgCase{"utf16_length_in_bytes", true, ucs2Bytes(u"中文x"), 4, Status::Ok, kZhongWenGbk},
        ArgCase{"utf16_length_past_terminator", true, ucs2Bytes(u"ab"), 6, Status::Ok, "ab"},
        ArgCase{"utf16_nul_unit_before_end", true, ucs2Bytes(std::u16string_view(u"\u4e00\0x", 3)), 6,
                Status::CutAtNul, nullptr},
        ArgCase{"utf16_empty", true, ucs2Bytes(u""), XalTextArg::kNts, Status::Ok, ""},
        ArgCase{"utf16_zero_length", true, ucs2Bytes(u"ab"), 0, Status::Ok, ""},
        ArgCase{"utf16_odd_length", true, ucs2Bytes(u"ab"), 3, Status::Invalid, nullptr},
        ArgCase{"utf16_not_in_gbk", true, ucs2Bytes(u"a\u0E01"), XalTextArg::kNts, Status::Invalid,
                nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextArgNarrow, TerminatedTextIsUsedInPlace)
{
    const XalText user[] = "scott";
    XalTextArg arg(nullptr, user);
    // Comparing addresses proves that no copy was made, so the caller's buffer has to stay valid
    // as long as the argument is used. Narrow text also needs no environment.
    EXPECT_EQ(arg.c_str(), reinterpret_cast<const char *>(user));
}

TEST(TextArgNull, NullArgumentIsNoError)
{
    XALEnv env{};
    env.mode = XAL_UTF16;
    // The length of 10 must not be used when the pointer is null. c_str() is null after an error
    // too, so ok() is what tells the two apart.
    XalTextArg arg(&env, nullptr, 10);
    EXPECT_TRUE(arg.ok());
    EXPECT_TRUE(arg.isNull());
    EXPECT_EQ(arg.c_str(), nullptr);
}

TEST(TextArgUtf16, UnalignedArgumentConverts)
{
    setenv("OMBRIX_CLIENTENCODING", "GBK", 1);
    std::vector<unsigned char> raw = ucs2Bytes(u"中文");
    std::vector<unsigned char> buf(raw.size() + 1);
    // Starting one byte into the buffer puts the units at an odd address, where reading them
    // directly as 16-bit values would be misaligned.
    memcpy(buf.data() + 1, raw.data(), raw.size());
    XALEnv env{};
    // A second flag is set as well, so wide text has to be recognised by its own flag and not by
    // comparing the whole mode.
    env.mode = XAL_UTF16 | XAL_THREADED;
    XalTextArg arg(&env, buf.data() + 1);
    ASSERT_TRUE(arg.ok());
    EXPECT_STREQ(arg.c_str(), kZhongWenGbk);
}

// Wide arguments follow the client encoding the environment gives, not GBK
// whatever it is; an encoding without a converter fails the argument.
TEST(TextArgUtf16, FollowsTheEnvironmentsEncoding)
{
    XALEnv env{};
    env.mode = XAL_UTF16;
    const std::vector<unsigned char> raw = ucs2Bytes(u"中文");
    setenv("OMBRIX_CLIENTENCODING", "UTF8", 1);
    {
        XalTextArg arg(&env, raw.data());
        ASSERT_TRUE(arg.ok());
        EXPECT_STREQ(arg.c_str(), "\xE4\xB8\xAD\xE6\x96\x87");
    }
    setenv("OMBRIX_CLIENTENCODING", "NO_SUCH_ENCODING", 1);
    {
        // The same environment handle served UTF8 just above, so the encoding has to be looked up
        // again for each argument and not kept from the first.
        XalTextArg arg(&env, raw.data());
        EXPECT_EQ(arg.status(), Status::Invalid);
    }
    // Leaves the encoding the other wide tests use, not the unknown one.
    setenv("OMBRIX_CLIENTENCODING", "GBK", 1);
}

}  // namespace
