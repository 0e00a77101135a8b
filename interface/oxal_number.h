// Conversions of XALNumber that the execute and the fetch use.
#pragma once

#include <stddef.h>

#include "xal.h"

// Decimal text of src into dst (at least XAL_NUMBER_TEXT_MAX bytes),
// terminated; NULL arguments do nothing.
#define XAL_NUMBER_TEXT_MAX 170
void XALNumberToString(const XALNumber *src, char *dst);
// Reads decimal text into dst, rounding past the digits the type holds.
// 0 (an empty or blank text leaves dst as it was), or XAL_ERROR with dst
// unchanged and, when errhp is given, 22062 (not a number) or 1426 (beyond
// the type's range) recorded on it. Allocates nothing.
sword StringToXALNumber(XALError *errhp, const char *src, XALNumber *dst);
// The same for the len bytes at src (no terminator needed).
sword StringToXALNumberLen(XALError *errhp, const char *src, size_t len, XALNumber *dst);
// Converts without an error handle: 0, 1426 (outside the type's range) or
// 22018 (not a number).
int StringToXALNumberCode(const char *src, size_t len, XALNumber *dst);
// The same for a number's text that the engine staged in a room of `room`
// bytes, `len` bytes long as the engine tells. The engine hands a number
// text too long for the room in a short form that fits (its leading digits
// and power of ten), so a text that does not fit is no number (22018); the
// room must take that form (FCONV_SHORT_NUMBER_SIZE bytes).
int XAL_StagedNumberCode(const char *staged, long long len, size_t room, XALNumber *dst);
// The message and SQLSTATE recorded for a failure code of the above.
inline const char *XALNumberCodeText(int code) {
    return code == 22018 ? "Invalid character value for cast specification" : "numeric overflow";
}
inline const char *XALNumberCodeState(int code) { return code == 22018 ? "22018" : "22003"; }
