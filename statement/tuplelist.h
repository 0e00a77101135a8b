// A doubly linked list of rows that the library builds itself (catalog and
// type-information results). Server rows live in the result's row cache.
#pragma once

#include <cstdint>

#include "statement/tuple.h"

struct TupleListClass {
    int32_t num_fields;  // columns per row, fixed at construction
    int64_t num_tuples;
    TupleNode *list_start;
    TupleNode *list_end;
    TupleNode *lastref;     // node of the most recent lookup
    int64_t last_indexed;   // its row number; -1 while the list is empty
};

// An empty list of fieldcnt columns; null when memory runs out or fieldcnt < 0.
TupleListClass *TL_Constructor(int32_t fieldcnt);
// Frees every row with its values, then the list. Accepts null.
void TL_Destructor(TupleListClass *self);
// Appends the node (made by TL_new_node for num_fields columns); the list
// owns it and its values from now on. Returns 1.
int TL_add_tuple(TupleListClass *self, TupleNode *new_field);
// Value of column fieldno of row tupleno (from 0); null when either index is
// out of range. Walks from the nearest of start, end and the last lookup.
void *TL_get_fieldval(TupleListClass *self, int64_t tupleno, int32_t fieldno);
// The same walk; that value's len, or 0 out of range.
int32_t TL_get_fieldlen(TupleListClass *self, int64_t tupleno, int32_t fieldno);
