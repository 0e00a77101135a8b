// Client encodings of the Windows ANSI code pages.
#pragma once

// The client encoding of an ANSI code page: "SJIS", "GBK", "UHC", "BIG5",
// "WIN1250" to "WIN1258"; "SQL_ASCII" for any other. Static storage.
const char *OB_encoding_of_code_page(unsigned code_page);
