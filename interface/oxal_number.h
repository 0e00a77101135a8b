// Conversions of XALNumber that the execute and the fetch use.
#pragma once

#include "xal.h"

// Decimal text of src into dst (at least XAL_NUMBER_TEXT_MAX bytes),
// terminated; NULL arguments do nothing.
#define XAL_NUMBER_TEXT_MAX 170
void XALNumberToString(const XALNumber *src, char *dst);
// Reads decimal text into dst. 0, or an error code of the number calls
// (recorded on errhp when given): the text is not a number, or out of range.
sword StringToXALNumber(XALError *errhp, const char *src, XALNumber *dst);
