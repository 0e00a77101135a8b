// Row fields built by the library itself.
#include "statement/tuple.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Overwrites the field's pointer without freeing it, so a caller whose field may hold a value must
// free that first. The extra byte holds the NUL, which len does not count.
int set_text(TupleField *field, const char *text, size_t len) {
    auto *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) {
        set_tuplefield_null(field);
        return 0;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    field->value = copy;
    field->len = (int32_t)len;
    return 1;
}

}  // namespace

TupleNode *TL_new_node(int32_t fieldcnt) {
    if (fieldcnt < 0) return nullptr;
    // TupleNode already contains one field: 3 columns add two more, while 0 and 1 both take the
    // bare node.
    const size_t size = sizeof(TupleNode) + sizeof(TupleField) * (size_t)(fieldcnt > 0 ? fieldcnt - 1 : 0);
    // Zeroed memory makes every field NULL, so TL_free_node also works on a half-filled node.
    return static_cast<TupleNode *>(calloc(1, size));
}

void TL_free_node(TupleNode *node, int32_t fieldcnt) {
    if (!node) return;
    for (int32_t i = 0; i < fieldcnt; i++) free(node->tuple[i].value);
    free(node);
}

void set_tuplefield_null(TupleField *field) {
    field->len = 0;
    field->value = nullptr;
}

int set_tuplefield_string(TupleField *field, const char *string) {
    if (!string) {
        set_tuplefield_null(field);
        return 1;
    }
    return set_text(field, string, strlen(string));
}

int set_tuplefield_int2(TupleField *field, int16_t value) {
    // The longest text, "-32768", needs 7 bytes with its NUL.
    char buf[8];
    const int n = snprintf(buf, sizeof buf, "%d", (int)value);
    return set_text(field, buf, (size_t)n);
}

int set_tuplefield_int4(TupleField *field, int32_t value) {
    char buf[16];
    const int n = snprintf(buf, sizeof buf, "%d", (int)value);
    // set_text would overwrite this pointer and leak the old copy.
    free(field->value);
    field->value = nullptr;
    return set_text(field, buf, (size_t)n);
}

int set_tuplefield_oid(TupleField *field, const Oid &value) {
    // The largest 64-bit value has 20 digits, 21 bytes with the NUL.
    char buf[24];
    const int n = snprintf(buf, sizeof buf, "%" PRIu64, OidValue(value));
    free(field->value);
    field->value = nullptr;
    return set_text(field, buf, (size_t)n);
}
