// Singly linked list of pointers. The empty list is a NULL pointer; a list
// never has zero cells.
#pragma once

// The cell does not own the datum; only list_free_deep frees it.
struct ListCell {
    void *ptr_value;
    ListCell *next;
};

struct List {
    int length;
    ListCell *head;
    // Points to the last cell, whose next is null. Code that links or unlinks cells must keep it
    // and length in step.
    ListCell *tail;
};

#define NIL ((List *)nullptr)
#define lfirst(lc) ((lc)->ptr_value)
#define lnext(lc) ((lc)->next)
// Accepts NIL, so foreach over an empty list runs no pass. The argument is evaluated twice.
#define list_head(l) ((l) ? (l)->head : nullptr)
// Declares cell itself and reads its next after the body, so the body must not free the current
// cell and then go on.
#define foreach(cell, l) for (ListCell *cell = list_head(l); cell != nullptr; cell = lnext(cell))

List *new_list();
List *lappend(List *list, void *datum);
List *lcons(void *datum, List *list);
ListCell *lappend_cell(List *list, ListCell *prev, void *datum);
List *list_append_unique(List *list, void *datum);
int list_member(const List *list, const void *datum);
ListCell *list_nth_cell(const List *list, int n);
void *list_nth(const List *list, int n);
int length(const List *list);
List *list_copy(const List *list);
List *list_copy_tail(const List *list, int nskip);
List *list_concat(List *list1, List *list2);
List *list_concat_unique(List *list1, List *list2);
List *list_truncate(List *list, int new_size);
List *list_difference(const List *list1, const List *list2);
List *list_intersection(const List *list1, const List *list2);
List *list_union(const List *list1, const List *list2);
List *list_delete_cell(List *list, ListCell *cell, ListCell *prev);
List *list_delete_first(List *list);
List *list_delete(List *list, void *datum);
void list_free(List *list);
void list_free_deep(List *list);
