// The 7-byte date the library itself makes of a date and time, for tests
// that hand such dates to the library or compare its output with one.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "interface/oxal_datetime.h"

namespace ombrix::test {

// Year -1 is 1 BC; there is no year 0 (the conversion still writes one, for
// tests of what refuses it).
inline std::array<unsigned char, 7> XalDat(int year, int month, int day, int hour = 0, int minute = 0,
                                           int second = 0) {
    TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<int16_t>(year);
    ts.month = static_cast<uint16_t>(month);
    ts.day = static_cast<uint16_t>(day);
    ts.hour = static_cast<uint16_t>(hour);
    ts.minute = static_cast<uint16_t>(minute);
    ts.second = static_cast<uint16_t>(second);
    std::array<unsigned char, 7> d{};
    EXPECT_TRUE(SQLTimestampToXALDat(&ts, d.data()));
    return d;
}

}  // namespace ombrix::test
