// One value of one row, and the row node of a library-built row list.
#pragma once

#include <cstdint>

#include "connection/oid.h"

// A value: len bytes at value, NUL-terminated. A NULL value has value null
// and len 0; an empty string has len 0 and a value holding only the NUL.
// Whoever fills the field owns the bytes (the row cache's blocks, or the row
// list after TL_add_tuple).
struct TupleField {
    int32_t len;
    void *value;
};

// One row of a TupleListClass: neighbours, then one field per column.
struct TupleNode {
    TupleNode *prev;
    TupleNode *next;
    TupleField tuple[1];
};

// A node for fieldcnt columns, every field NULL; null when memory runs out.
// Freed by the list after TL_add_tuple, else with TL_free_node.
TupleNode *TL_new_node(int32_t fieldcnt);
// Frees a node that was never added, with its values.
void TL_free_node(TupleNode *node, int32_t fieldcnt);

// The setters write a new malloc'd copy; 0 when memory runs out (the field is
// then NULL), 1 otherwise.
void set_tuplefield_null(TupleField *field);
// Expects an empty field (its old value is not freed).
int set_tuplefield_string(TupleField *field, const char *string);
// Expects an empty field.
int set_tuplefield_int2(TupleField *field, int16_t value);
// Frees a value the field already holds.
int set_tuplefield_int4(TupleField *field, int32_t value);
// Unsigned decimal text of a 4- or 8-byte identifier; frees an old value.
int set_tuplefield_oid(TupleField *field, const Oid &value);
