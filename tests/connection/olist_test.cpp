// The pointer list: structure after every change, and the set operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "connection/olist.h"

namespace {

// Values are small integers disguised as pointers; they are compared as
// pointers and never dereferenced.
void *V(intptr_t i) { return reinterpret_cast<void *>(i); }

// Appends in the order given; an empty set of values gives NIL. The caller owns the list.
List *make(std::initializer_list<intptr_t> values) {
    List *list = NIL;
    // The result must be stored each time, because appending to NIL creates the list.
    for (intptr_t v : values) list = lappend(list, V(v));
    return list;
}

// The values in order, after checking the links against length and tail.
std::vector<intptr_t> values(const List *list) {
    std::vector<intptr_t> out;
    // NIL is the valid empty list and has no header to read.
    if (list == NIL) return out;
    const ListCell *last = nullptr;
    for (const ListCell *c = list->head; c != nullptr; c = c->next) {
        out.push_back(reinterpret_cast<intptr_t>(c->ptr_value));
        last = c;
    }
    // These are EXPECT checks because the ASSERT forms can only be used in functions returning
    // void.
    EXPECT_EQ((int)out.size(), list->length);
    // A tail that is out of date would not show in the values, only in a later append.
    EXPECT_EQ(last, list->tail);
    return out;
}

using Values = std::vector<intptr_t>;

}  // namespace

TEST(List, BuildFromEitherEnd) {
    EXPECT_EQ(length(NIL), 0);
    List *list = lappend(NIL, V(2));
    list = lappend(list, V(3));
    list = lcons(V(1), list);
    EXPECT_EQ(values(list), (Values{1, 2, 3}));
    EXPECT_EQ(length(list), 3);

    ListCell *second = list_nth_cell(list, 1);
    // Inserts behind the given cell and returns the new one: 9 lands between 2 and 3.
    EXPECT_EQ(lappend_cell(list, second, V(9))->ptr_value, V(9));
    ListCell *tail = list->tail;
    ListCell *added = lappend_cell(list, tail, V(10));
    EXPECT_EQ(list->tail, added) << "inserting after the tail moves the tail";
    EXPECT_EQ(values(list), (Values{1, 2, 9, 3, 10}));
    // Appending goes on from the tail, so this shows that the moved tail is also linked correctly.
    list = lappend(list, V(11));
    EXPECT_EQ(values(list), (Values{1, 2, 9, 3, 10, 11}));
    list_free(list);

    List *one = lcons(V(5), NIL);
    EXPECT_EQ(one->head, one->tail);
    list_free(one);
}

TEST(List, NthAndMembership) {
    List *list = make({10, 20, 30});
    EXPECT_EQ(list_nth(list, 0), V(10));
    EXPECT_EQ(list_nth(list, 1), V(20));
    EXPECT_EQ(list_nth(list, 2), V(30));
    EXPECT_EQ(list_nth_cell(list, 2), list->tail);
    EXPECT_TRUE(list_member(list, V(20)));
    EXPECT_FALSE(list_member(list, V(40)));
    EXPECT_FALSE(list_member(NIL, V(10)));
    // 20 is already present and changes nothing; 40 is new and goes to the end.
    list = list_append_unique(list, V(20));
    list = list_append_unique(list, V(40));
    EXPECT_EQ(values(list), (Values{10, 20, 30, 40}));
    list_free(list);
}

TEST(List, Copies) {
    List *list = make({1, 2, 3, 4});
    List *copy = list_copy(list);
    EXPECT_NE(copy, list);
    EXPECT_EQ(values(copy), (Values{1, 2, 3, 4}));
    // The copy has its own header and cells, so the original is still used after this.
    list_free(copy);
    EXPECT_EQ(list_copy(NIL), NIL);

    // A skip of 0 or less copies everything, and a skip of the length (4) or more leaves nothing,
    // which must be NIL.
    const struct {
        int nskip;
        Values expected;
    } tails[] = {{-2, {1, 2, 3, 4}}, {0, {1, 2, 3, 4}}, {1, {2, 3, 4}}, {3, {4}}, {4, {}}, {9, {}}};
    for (const auto &c : tails) {
        List *t = list_copy_tail(list, c.nskip);
        EXPECT_EQ(values(t), c.expected) << c.nskip;
        // values() gives the same empty result for NIL and for a header without cells, so NIL is
        // checked by itself.
        if (c.expected.empty()) {
            EXPECT_EQ(t, NIL);
        }
        list_free(t);
    }
    list_free(list);
}

TEST(List, Concat) {
    List *a = make({1, 2});
    List *b = make({3, 4, 5});
    // The cells of `b` are linked into `a`, not copied, and `a` is returned. From here list_free
    // on `b` would release cells that the joined list still uses.
    List *ab = list_concat(a, b);
    EXPECT_EQ(ab, a);
    EXPECT_EQ(values(ab), (Values{1, 2, 3, 4, 5}));
    free(b);  // the second header is not taken over

    // Linking a list to its own end would make a loop that no walk could leave.
    EXPECT_EQ(list_concat(ab, ab), ab) << "a list is not appended to itself";
    EXPECT_EQ(values(ab), (Values{1, 2, 3, 4, 5}));
    EXPECT_EQ(list_concat(NIL, ab), ab);
    EXPECT_EQ(list_concat(ab, NIL), ab);

    List *c = make({4, 6, 1, 7});
    // From {4, 6, 1, 7} only 6 and 7 are missing, and they are added in that order. `c` keeps its
    // own cells, so both lists are freed.
    ab = list_concat_unique(ab, c);
    EXPECT_EQ(values(ab), (Values{1, 2, 3, 4, 5, 6, 7}));
    list_free(c);
    list_free(ab);
}

// Shortens the list it is given, so only the result is freed. A size of 0 or less empties it, and
// a size past the end leaves it as it was.
TEST(List, Truncate) {
    const struct {
        int new_size;
        Values expected;
    } cases[] = {{-1, {}}, {0, {}}, {1, {1}}, {2, {1, 2}}, {3, {1, 2, 3}}, {5, {1, 2, 3}}};
    for (const auto &c : cases) {
        List *list = list_truncate(make({1, 2, 3}), c.new_size);
        EXPECT_EQ(values(list), c.expected) << c.new_size;
        list_free(list);
    }
}

TEST(List, SetOperations) {
    List *a = make({1, 2, 3, 4});
    List *b = make({3, 5, 1});
    List *r;

    // Results keep the order of the first list: 1 and 3 also occur in `b`, leaving 2 and 4.
    r = list_difference(a, b);
    EXPECT_EQ(values(r), (Values{2, 4}));
    list_free(r);
    r = list_difference(a, NIL);
    EXPECT_EQ(values(r), (Values{1, 2, 3, 4}));
    // Even with nothing to remove the result is a new list, so a caller can free it without
    // harming the input.
    EXPECT_NE(r, a);
    list_free(r);

    r = list_intersection(a, b);
    // The order is that of `a`; following `b` would give {3, 1}.
    EXPECT_EQ(values(r), (Values{1, 3}));
    list_free(r);
    EXPECT_EQ(list_intersection(a, NIL), NIL);
    EXPECT_EQ(list_intersection(NIL, b), NIL);

    r = list_union(a, b);
    // All of `a` comes first, then the values found only in `b`, here just 5.
    EXPECT_EQ(values(r), (Values{1, 2, 3, 4, 5}));
    list_free(r);

    EXPECT_EQ(values(a), (Values{1, 2, 3, 4})) << "inputs unchanged";
    EXPECT_EQ(values(b), (Values{3, 5, 1}));
    list_free(a);
    list_free(b);
}

// Only the first match is removed: deleting 2 from {1, 2, 3, 2} leaves {1, 3, 2}. A value that
// isn't there changes nothing.
TEST(List, Delete) {
    const struct {
        intptr_t datum;
        Values expected;
    } cases[] = {{1, {2, 3, 2}}, {2, {1, 3, 2}}, {3, {1, 2, 2}}, {9, {1, 2, 3, 2}}};
    for (const auto &c : cases) {
        // The result has to replace the old pointer, since deleting the last value releases the
        // list itself.
        List *list = list_delete(make({1, 2, 3, 2}), V(c.datum));
        EXPECT_EQ(values(list), c.expected) << c.datum;
        list_free(list);
    }

    List *tail_case = list_delete(make({1, 2}), V(2));
    EXPECT_EQ(tail_case->tail, tail_case->head) << "deleting the tail moves the tail back";
    // With the old tail this would be linked to a cell that was already freed, and 7 would be
    // lost.
    tail_case = lappend(tail_case, V(7));
    EXPECT_EQ(values(tail_case), (Values{1, 7}));
    list_free(tail_case);

    EXPECT_EQ(list_delete(make({5}), V(5)), NIL) << "deleting the only value frees the list";
    EXPECT_EQ(list_delete(NIL, V(5)), NIL);

    List *list = list_delete_first(make({1, 2, 3}));
    EXPECT_EQ(values(list), (Values{2, 3}));
    // Two more removals take the remaining 2 and 3, which ends in NIL rather than an empty header.
    list = list_delete_first(list_delete_first(list));
    EXPECT_EQ(list, NIL);
    EXPECT_EQ(list_delete_first(NIL), NIL);
}

TEST(List, FreeDeepReleasesValues) {
    List *list = NIL;
    // Each value gets its own heap copy, because list_free_deep releases the values as well as the
    // cells.
    for (const char *s : {"a", "bb", "ccc"}) list = lappend(list, strdup(s));
    int n = 0;
    foreach (cell, list) {
        // The strings have lengths 1, 2 and 3, so comparing with the running count also checks
        // their order.
        EXPECT_EQ(strlen(static_cast<char *>(lfirst(cell))), (size_t)++n);
    }
    list_free_deep(list);  // a leak checker sees anything left
    list_free(NIL);
    list_free_deep(NIL);
}
