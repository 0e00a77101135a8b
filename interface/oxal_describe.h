// Object describe: how a name given to XALDescribeAny becomes the schema and
// object it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest schema or object name, in bytes (the server's identifier limit).
constexpr size_t XAL_MAX_OBJECT_NAME = 128;

// One part of an object name: the name itself (quotes undone, unquoted
// letters folded) and whether it was written in double quotes.
struct XalNamePart {
    std::string text;
    bool quoted = false;
};

// "object" or "schema.object"; has_schema false for the first form.
struct XalObjectName {
    XalNamePart schema;
    XalNamePart object;
    bool has_schema = false;
};

enum class XalNameStatus {
    Ok,
    Empty,         // no name, or an empty part ("", ".t", "s.", "\"\"")
    TooLong,       // a part longer than XAL_MAX_OBJECT_NAME bytes
    BadQuote,      // an unterminated quoted part, or text after its closing quote
    TooManyParts,  // more than schema and object
};

// Reads len bytes of text (a NUL ends it earlier), in client encoding ccsc,
// as "object" or "schema.object". A part written in double quotes keeps its
// letters and may contain dots; two double quotes inside it stand for one.
// A part without quotes ends at the first dot and is upper-cased (ASCII
// letters outside multibyte characters only) unless case_sensitive is set.
// Pure.
XalNameStatus XAL_ParseObjectName(const char *text, size_t len, int ccsc, bool case_sensitive,
                                  XalObjectName *out);

// A name as an SQL identifier: enclosed in double quotes, each double quote
// in it doubled.
std::string XAL_QuoteIdentifier(const std::string &name);

// A name as a LIKE pattern of the catalog's search patterns that matches only
// itself: backslash, percent and underscore each preceded by a backslash
// (outside multibyte characters of ccsc).
std::string XAL_EscapeSearchPattern(const std::string &name, int ccsc);

// The message for a refused name.
const char *XAL_NameStatusText(XalNameStatus st);

// The routines the catalog holds under name (in schema when given; exact:
// the names as stored, else compared upper-cased): every one (found), and
// those an argument look-up by that name describes (described: outside the
// system schemas, and in the connection's SearchPath schema when it has
// one). Runs on stmt, whose result it closes; -1 with the engine's
// diagnostic on stmt when the look-up failed.
struct XalRoutineCount {
    int64_t found = 0;
    int64_t described = 0;
};
struct StatementClass;
int16_t XAL_CountRoutines(StatementClass *stmt, const std::string *schema, const std::string &name, bool exact,
                        XalRoutineCount *out);

struct XALDescribe;
// Takes the describe handle's list off it and frees it with every
// description handed out from it (the handle's release).
void XAL_DescribeRelease(XALDescribe *d);
