// Parameter values written by the statement builder: the decimal text of a
// numeric structure. ResolveOneParam itself is declared with the builder
// (convert/builder.h), whose scanner calls it for every marker.
#pragma once

#include "convert/sqltypes.h"

// Room ResolveNumericParam needs in `out`: a sign, 39 digits, a point and
// the zeros of a scale up to 38 fit with room to spare.
#define NUMERIC_TEXT_SIZE 128

// Largest precision (and scale) of a numeric structure.
#define NUMERIC_MAX_PRECISION 38

// Writes the decimal text of the structure into out (NUMERIC_TEXT_SIZE
// bytes) and returns 1. Returns 0 with an empty text when the structure has
// no decimal form: a precision above NUMERIC_MAX_PRECISION, a scale outside
// 0..precision, or value bytes set beyond those that the precision can use
// (a value with more digits than its precision). Only the 16 value bytes are
// ever read.
int ResolveNumericParam(const SQL_NUMERIC_STRUCT *ns, char *out);
