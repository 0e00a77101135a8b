// Wide text (UCS-2, 2-byte units in the machine's byte order) to and from the
// library's narrow text (GBK) and UTF-8.
//
// The GBK routines convert with iconv and never touch the process locale. On
// Windows the narrow text is that of the ANSI code page and the system's
// code-page conversions take iconv's place.
// A text that cannot be converted whole (invalid input, a character the
// target cannot represent) is a failure; no routine hands out part of a text
// as if it were all of it. Every write stays inside the sizes the caller gives.
#pragma once

#include <cstdint>

#include "connection/odbc.h"

// Units before the first 0 unit; 0 for a NULL text.
uint32_t ucs2strlen(const SQLWCHAR *ucs2str);

// Converts `ilen` units (negative: up to the 0 unit; a 0 unit inside the
// first `ilen` ends the text there) into NUL-terminated GBK in `gbkstr`.
// `outbuflen` must be at least 2 * units + 1. Returns the GBK byte length, or
// 0 when nothing was converted: NULL input or output, buffer too small
// (nothing written), or a unit that GBK cannot represent (an empty text is
// left in `gbkstr`).
uint32_t ucs2_to_gbk(const SQLWCHAR *ucs2str, int32_t ilen, char *gbkstr, uint32_t outbuflen);

// The most bytes one UCS-2 unit takes in any client encoding.
#define UCS2_CLIENT_BYTES_PER_UNIT 4

// iconv's name of a client encoding (OB_*); NULL for those without a
// converter.
const char *ucs2_iconv_name(int ccsc);

#ifdef _WIN32
// The Windows code page of a client encoding (OB_*); 0 for those without
// one. Windows has no code page for EUC-TW, LATIN6, LATIN8 and LATIN10.
unsigned ucs2_code_page(int ccsc);
// Converts all `len` bytes of code page `cp` into UCS-2 at `out` (room for
// `outunits` units; NULL or 0: counting only) and stores the unit count in
// `*units`. No terminator is written. False for input that is not valid in
// the code page, an unknown code page, or output too small for the whole text.
bool ucs2_from_code_page(unsigned cp, const char *src, size_t len, SQLWCHAR *out, size_t outunits,
                         size_t *units);
#endif

// As ucs2_to_gbk, into the client encoding `ccsc`: `outbuflen` must be at
// least UCS2_CLIENT_BYTES_PER_UNIT * units + 1. 0 when nothing was
// converted (also for an encoding without a converter).
uint32_t ucs2_to_client(int ccsc, const SQLWCHAR *ucs2str, int32_t ilen, char *out, uint32_t outbuflen);

// Converts `ilen` bytes of GBK (negative: up to the NUL; a NUL inside the
// first `ilen` ends the text there) into at most `bufcount` units. With
// `lfconv` set a line feed not preceded by a carriage return gains one.
// Returns the number of units of the whole converted text; when that is
// below `bufcount` a 0 unit follows them, when it is not the output holds
// only its first `bufcount` units and callers compare the result with the
// room they gave. A NULL `ucs2` or `bufcount` 0 only counts. Returns 0 for a
// NULL or empty input (an empty text is written when there is room) and for
// input that is not GBK (bytes 0xFF, a lead byte without its trail byte, an
// unassigned pair); UINT32_MAX when a work buffer cannot be allocated.
uint32_t gbk_to_ucs2_lf(const char *gbkstr, int32_t ilen, int lfconv, SQLWCHAR *ucs2,
                        uint32_t bufcount);

// UTF-8 to UCS-2 without validation: 1-, 2- and 3-byte sequences by their
// lead byte (a 4-byte sequence reads as a 3-byte one); a sequence cut off by
// the end of the input is dropped. Line feeds as in gbk_to_ucs2_lf. Writes
// at most `bufcount` units (NULL or 0: counting only) and returns the number
// of units of the whole input; a 0 unit follows when there is room.
uint32_t utf8_to_ucs2_lf(const char *utf8str, int32_t ilen, int lfconv, SQLWCHAR *ucs2str,
                         uint32_t bufcount);

// New NUL-terminated UTF-8 text of the first `ilen` units (negative: up to
// the 0 unit), which the caller releases with free(). With
// `lower_identifier` set, ASCII letters come out in lower case. Stores the
// byte length in `*olen` when given. NULL for a NULL input or when memory
// runs out.
char *ucs2_to_utf8(const SQLWCHAR *ucs2str, int32_t ilen, uint32_t *olen, int lower_identifier);

// Copy steps of connection-string values: the NUL-terminated input,
// terminator included, goes unchanged into `out`, which must hold it.
void decode(const char *in, char *out);
void encode(const char *in, char *out);
