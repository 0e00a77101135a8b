// Singly linked list of pointers.
//
// Cells and headers are small blocks; when one cannot be allocated the list
// could only lose a member silently, so the process stops instead (as a
// failed `new` would).
#include "connection/olist.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "connection/misc.h"

namespace {

// Returns raw, uninitialised memory, so the caller must set every field before the block is used.
// It does not return null, which is why no caller tests the result.
template <typename T>
T *list_alloc() {
    void *p = malloc(sizeof(T));
    if (p == nullptr) {
        MYLOG(FATAL, "list: out of memory\n");
        fputs("out of memory in list allocation\n", stderr);
        abort();
    }
    return static_cast<T *>(p);
}

// Called at the end of each change to a list that still exists. With NDEBUG defined the checks
// vanish, so a broken list then goes unnoticed here.
inline void check_list_invariants(const List *list) {
#ifndef NDEBUG
    if (list == NIL) return;
    assert(list->length > 0);
    assert(list->head != nullptr);
    assert(list->tail != nullptr);
    if (list->length == 1) assert(list->head == list->tail);
    if (list->length == 2) assert(list->head->next == list->tail);
    assert(list->tail->next == nullptr);
#else
    (void)list;
#endif
}

}  // namespace

// Makes a list of one cell holding null, because a list with no cells may not exist. lappend and
// lcons call it for NIL and then fill that cell.
List *new_list() {
    ListCell *cell = list_alloc<ListCell>();
    cell->ptr_value = nullptr;
    cell->next = nullptr;
    List *list = list_alloc<List>();
    list->length = 1;
    list->head = cell;
    list->tail = cell;
    check_list_invariants(list);
    return list;
}

// The caller must keep the returned pointer: for NIL it is a new header. The tail pointer makes
// appending independent of the list's length.
List *lappend(List *list, void *datum) {
    if (list == NIL) {
        list = new_list();
    } else {
        ListCell *cell = list_alloc<ListCell>();
        cell->next = nullptr;
        list->tail->next = cell;
        list->tail = cell;
        list->length++;
    }
    list->tail->ptr_value = datum;
    check_list_invariants(list);
    return list;
}

// On an existing list the tail stays where it is, since the new cell goes in front of the head.
List *lcons(void *datum, List *list) {
    if (list == NIL) {
        list = new_list();
    } else {
        ListCell *cell = list_alloc<ListCell>();
        cell->next = list->head;
        list->head = cell;
        list->length++;
    }
    list->head->ptr_value = datum;
    check_list_invariants(list);
    return list;
}

// prev must be a cell of this list, which is not checked. The header stays the same, so the new
// cell is returned instead.
ListCell *lappend_cell(List *list, ListCell *prev, void *datum) {
    assert(list != NIL && prev != nullptr);
    if (list == NIL || prev == nullptr) return nullptr;
    ListCell *cell = list_alloc<ListCell>();
    cell->ptr_value = datum;
    cell->next = prev->next;
    prev->next = cell;
    if (list->tail == prev) list->tail = cell;
    list->length++;
    check_list_invariants(list);
    return cell;
}

// Compares the pointers themselves, not what they point to, by a linear walk. The set functions
// below inherit both traits.
int list_member(const List *list, const void *datum) {
    foreach (cell, list) {
        if (lfirst(cell) == datum) return 1;
    }
    return 0;
}

List *list_append_unique(List *list, void *datum) {
    if (list_member(list, datum)) return list;
    return lappend(list, datum);
}

ListCell *list_nth_cell(const List *list, int n) {
    assert(list != NIL && n >= 0 && n < list->length);
    if (list == NIL || n < 0 || n >= list->length) return nullptr;
    // The last cell is reached through tail without a walk. Otherwise n counts steps from the
    // head: n = 2 in a list of 5 follows next twice.
    if (n == list->length - 1) return list->tail;
    ListCell *cell = list->head;
    while (n-- > 0) cell = cell->next;
    return cell;
}

// A null result can also be a null pointer stored in the list, so it does not prove that n was out
// of range.
void *list_nth(const List *list, int n) {
    ListCell *cell = list_nth_cell(list, n);
    return cell != nullptr ? lfirst(cell) : nullptr;
}

int length(const List *list) { return list != NIL ? list->length : 0; }

// The cells are new but the data pointers are shared, so list_free_deep may be used on the
// original or on the copy, not on both.
List *list_copy(const List *list) {
    List *copy = NIL;
    foreach (cell, list) copy = lappend(copy, lfirst(cell));
    return copy;
}

List *list_copy_tail(const List *list, int nskip) {
    // A negative count skips nothing. Skipping 2 of 5 members copies the last 3; skipping 5 or
    // more gives NIL.
    if (nskip < 0) nskip = 0;
    if (list == NIL || nskip >= list->length) return NIL;
    ListCell *cell = list->head;
    while (nskip-- > 0) cell = cell->next;
    List *copy = NIL;
    for (; cell != nullptr; cell = cell->next) copy = lappend(copy, lfirst(cell));
    return copy;
}

// Moves list2's cells into list1 without copying them. Afterwards they belong to list1, so list2
// must not be freed or changed through its own header.
List *list_concat(List *list1, List *list2) {
    if (list1 == NIL) return list2;
    if (list2 == NIL) return list1;
    // Joining a list to itself would link its tail to its own head, and every later walk would run
    // forever.
    if (list1 == list2) {
        MYLOG(ERROR, "cannot list_concat() a list to itself\n");
        return list1;
    }
    list1->tail->next = list2->head;
    list1->tail = list2->tail;
    list1->length += list2->length;
    check_list_invariants(list1);
    return list1;
}

List *list_concat_unique(List *list1, List *list2) {
    foreach (cell, list2) {
        // The test runs against the growing list1, so a pointer that occurs twice in list2 is
        // added once. list2 keeps its own cells.
        if (!list_member(list1, lfirst(cell))) list1 = lappend(list1, lfirst(cell));
    }
    return list1;
}

List *list_truncate(List *list, int new_size) {
    if (new_size <= 0) {
        list_free(list);
        return NIL;
    }
    if (list == NIL || new_size >= list->length) return list;
    // The cell at new_size - 1 becomes the tail. Cutting 5 members to 3 keeps cells 0 to 2 and
    // frees two cells, but not the data they point to.
    ListCell *last = list_nth_cell(list, new_size - 1);
    ListCell *rest = last->next;
    last->next = nullptr;
    list->tail = last;
    list->length = new_size;
    while (rest != nullptr) {
        ListCell *next = rest->next;
        free(rest);
        rest = next;
    }
    check_list_invariants(list);
    return list;
}

// Returns a new list in list1's order; a pointer that list1 holds twice and list2 lacks appears
// twice.
List *list_difference(const List *list1, const List *list2) {
    if (list2 == NIL) return list_copy(list1);
    List *result = NIL;
    foreach (cell, list1) {
        if (!list_member(list2, lfirst(cell))) result = lappend(result, lfirst(cell));
    }
    return result;
}

// Order and duplicates come from list1 here too; list2 is only searched.
List *list_intersection(const List *list1, const List *list2) {
    if (list1 == NIL || list2 == NIL) return NIL;
    List *result = NIL;
    foreach (cell, list1) {
        if (list_member(list2, lfirst(cell))) result = lappend(result, lfirst(cell));
    }
    return result;
}

// Duplicates within list1 survive the copy, while members of list2 are added only when the result
// lacks them.
List *list_union(const List *list1, const List *list2) {
    List *result = list_copy(list1);
    foreach (cell, list2) {
        if (!list_member(result, lfirst(cell))) result = lappend(result, lfirst(cell));
    }
    return result;
}

// prev must be the cell before cell, or null when cell is the head; the singly linked cells give
// no way back to find it.
List *list_delete_cell(List *list, ListCell *cell, ListCell *prev) {
    assert(list != NIL && cell != nullptr);
    assert(prev != nullptr ? prev->next == cell : list->head == cell);
    if (list == NIL || cell == nullptr) return list;
    // Removing the last member frees the header too and returns NIL, so the caller must replace
    // its pointer with the result.
    if (list->length == 1) {
        list_free(list);
        return NIL;
    }
    if (prev != nullptr)
        prev->next = cell->next;
    else
        list->head = cell->next;
    if (list->tail == cell) list->tail = prev;
    list->length--;
    free(cell);
    check_list_invariants(list);
    return list;
}

List *list_delete_first(List *list) {
    if (list == NIL) return NIL;
    return list_delete_cell(list, list->head, nullptr);
}

List *list_delete(List *list, void *datum) {
    ListCell *prev = nullptr;
    foreach (cell, list) {
        // Returns at once after removing the first match: the loop would otherwise read next from
        // the freed cell.
        if (lfirst(cell) == datum) return list_delete_cell(list, cell, prev);
        prev = cell;
    }
    return list;
}

static void list_free_private(List *list, bool deep) {
    if (list == NIL) return;
    ListCell *cell = list->head;
    while (cell != nullptr) {
        ListCell *next = cell->next;
        // The deep form passes each datum to free(), so data must come from malloc and no pointer
        // may occur twice in the list.
        if (deep) free(lfirst(cell));
        free(cell);
        cell = next;
    }
    free(list);
}

void list_free(List *list) { list_free_private(list, false); }

void list_free_deep(List *list) { list_free_private(list, true); }
