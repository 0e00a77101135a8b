// Library-built row lists.
#include "statement/tuplelist.h"

#include <cstdlib>

namespace {

// The node of row tupleno, or null out of range; the node found becomes the
// last reference so that sequential reading costs one step a row.
TupleNode *TL_find(TupleListClass *self, int64_t tupleno, int32_t fieldno) {
    // Checking fieldno here lets both getters index tuple[] directly.
    if (!self || self->num_tuples <= 0 || tupleno < 0 || tupleno >= self->num_tuples ||
        fieldno < 0 || fieldno >= self->num_fields)
        return nullptr;
    if (tupleno == self->last_indexed) return self->lastref;
    const int64_t delta = tupleno - self->last_indexed;
    const int64_t adelta = delta < 0 ? -delta : delta;
    const int64_t from_end = self->num_tuples - 1 - tupleno;
    TupleNode *node;
    // The end can be nearer than the last lookup only for a later row, the start only for an
    // earlier one, so at most one of these tests holds. With 10 rows and the last lookup at 2, row
    // 8 is 6 steps from there but 1 from the end.
    if (from_end < adelta) {
        node = self->list_end;
        for (int64_t i = 0; i < from_end; i++) node = node->prev;
    } else if (tupleno < adelta) {
        node = self->list_start;
        for (int64_t i = 0; i < tupleno; i++) node = node->next;
    } else {
        node = self->lastref;
        if (delta > 0)
            for (int64_t i = 0; i < delta; i++) node = node->next;
        else
            for (int64_t i = 0; i < adelta; i++) node = node->prev;
    }
    // These two change together: lastref must be the node of row last_indexed, or later relative
    // walks land on the wrong row.
    self->lastref = node;
    self->last_indexed = tupleno;
    return node;
}

}  // namespace

TupleListClass *TL_Constructor(int32_t fieldcnt) {
    if (fieldcnt < 0) return nullptr;
    auto *self = static_cast<TupleListClass *>(calloc(1, sizeof(TupleListClass)));
    if (!self) return nullptr;
    self->num_fields = fieldcnt;
    self->last_indexed = -1;
    return self;
}

void TL_Destructor(TupleListClass *self) {
    if (!self) return;
    TupleNode *node = self->list_start;
    while (node) {
        // Read next before the node is freed.
        TupleNode *next = node->next;
        TL_free_node(node, self->num_fields);
        node = next;
    }
    free(self);
}

int TL_add_tuple(TupleListClass *self, TupleNode *new_field) {
    new_field->next = nullptr;
    new_field->prev = self->list_end;
    if (self->list_end)
        self->list_end->next = new_field;
    else
        self->list_start = new_field;
    self->list_end = new_field;
    // The first row seeds the lookup reference, so TL_find has a node to start from. Later appends
    // leave earlier row numbers unchanged, so the reference stays valid.
    if (self->num_tuples == 0) {
        self->lastref = new_field;
        self->last_indexed = 0;
    }
    self->num_tuples++;
    return 1;
}

void *TL_get_fieldval(TupleListClass *self, int64_t tupleno, int32_t fieldno) {
    TupleNode *node = TL_find(self, tupleno, fieldno);
    // The pointer is the list's own, not a copy, and null also stands for a NULL value.
    return node ? node->tuple[fieldno].value : nullptr;
}

int32_t TL_get_fieldlen(TupleListClass *self, int64_t tupleno, int32_t fieldno) {
    TupleNode *node = TL_find(self, tupleno, fieldno);
    // A 0 can mean NULL, an empty string or out of range.
    return node ? node->tuple[fieldno].len : 0;
}
