// Row fields, library-built row lists, and the result chain.
#include <gtest/gtest.h>

#include <cstring>

#include "statement/keyset.h"
#include "statement/qresult.h"
#include "statement/tuplelist.h"

namespace {

// The two columns make each row checkable on its own: column 0 holds the row number as text and
// column 1 holds "odd" for odd rows and an empty string for even ones. Row 3 is therefore {"3",
// "odd"} and row 4 is {"4", ""}. A node is filled before it joins the list, and callers release
// just the list.
TupleListClass *list_of(int rows) {
    TupleListClass *tl = TL_Constructor(2);
    for (int i = 0; i < rows; i++) {
        TupleNode *n = TL_new_node(2);
        set_tuplefield_int4(&n->tuple[0], i);
        set_tuplefield_string(&n->tuple[1], i % 2 ? "odd" : "");
        TL_add_tuple(tl, n);
    }
    return tl;
}

TEST(TupleList, LookupsFindEveryRowFromAnyStart) {
    TupleListClass *tl = list_of(50);
    // Forward, backward and jumping orders all land on the right row.
    const int order[] = {0, 1, 2, 49, 48, 10, 25, 24, 0, 49, 30, 3};
    // The order mixes single steps (0 to 1, 49 to 48) with jumps across the list (2 to 49, 0 to
    // 49). Each successful lookup leaves last_indexed on the row just read, so the next one starts
    // from a different place.
    for (int r : order) {
        ASSERT_STREQ((const char *)TL_get_fieldval(tl, r, 0), std::to_string(r).c_str()) << r;
        EXPECT_EQ(tl->last_indexed, r);
    }
    EXPECT_EQ(TL_get_fieldlen(tl, 1, 1), 3);
    // Row 2 is even, so its length is 0 while its value is still a real empty string. Length alone
    // does not tell an empty field from a null one.
    EXPECT_EQ(TL_get_fieldlen(tl, 2, 1), 0);
    EXPECT_STREQ((const char *)TL_get_fieldval(tl, 2, 1), "");
    TL_Destructor(tl);
}

TEST(TupleList, OutOfRangeLookupsAnswerNothing) {
    TupleListClass *empty = TL_Constructor(2);
    EXPECT_EQ(TL_get_fieldval(empty, 0, 0), nullptr);
    // A failed lookup on an empty list leaves last_indexed at -1, so no row counts as visited.
    EXPECT_EQ(empty->last_indexed, -1);
    TL_Destructor(empty);
    TupleListClass *tl = list_of(3);
    const struct {
        int64_t row;
        int32_t col;
    } bad[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {INT64_MAX, 0}};
    // With three rows and two columns the valid indexes are 0 to 2 and 0 to 1, so {3, 0} and {0,
    // 2} are each one past the end. Length answers 0 here, the same as for an empty field, while
    // the null value marks the miss.
    for (const auto &b : bad) {
        EXPECT_EQ(TL_get_fieldval(tl, b.row, b.col), nullptr);
        EXPECT_EQ(TL_get_fieldlen(tl, b.row, b.col), 0);
    }
    TL_Destructor(tl);
}

TEST(TupleField, SettersKeepNullAndEmptyApartAndReplaceWithoutLeaking) {
    TupleField f{};
    set_tuplefield_null(&f);
    EXPECT_EQ(f.len, 0);
    EXPECT_EQ(f.value, nullptr);
    set_tuplefield_string(&f, "");
    EXPECT_EQ(f.len, 0);
    ASSERT_NE(f.value, nullptr);
    // The pointer must be cleared along with the free, because the next setter replaces whatever
    // value it finds in the field.
    free(f.value);
    f.value = nullptr;
    set_tuplefield_int4(&f, -42);
    set_tuplefield_int4(&f, 2147483647);  // replaces; ASan reports a leak otherwise
    EXPECT_STREQ((const char *)f.value, "2147483647");
    EXPECT_EQ(f.len, 10);
    // This is the largest unsigned 64-bit number. Formatting it as signed would give "-1" instead
    // of the twenty digits expected.
    set_tuplefield_oid(&f, CreateOid(8, 18446744073709551615ull));
    EXPECT_STREQ((const char *)f.value, "18446744073709551615");
    free(f.value);
    TupleField g{};
    set_tuplefield_int2(&g, -32768);
    EXPECT_STREQ((const char *)g.value, "-32768");
    free(g.value);
}

// A destructor that called itself for each link would need 200000 nested frames here. The true
// argument goes with freeing the whole chain from its head.
TEST(ResultChain, LongChainsAreFreedWithoutDeepRecursion) {
    QResultClass *head = QR_Constructor();
    QResultClass *tail = head;
    for (int i = 0; i < 200000; i++) {
        tail->next = QR_Constructor();
        ASSERT_NE(tail->next, nullptr);
        tail = tail->next;
    }
    QR_Destructor(head, true);
}

TEST(ResultSetup, LibraryBuiltResultGetsColumnsAndList) {
    QResultClass *res = QR_Constructor();
    EXPECT_EQ(res->status, OBRES_EMPTY_QUERY);
    EXPECT_STREQ(res->sqlstate, "00000");
    EXPECT_EQ(res->recent_processed_row_count, -1);
    QR_set_num_fields(res, 3);
    EXPECT_EQ(res->fields->num_fields, 3);
    ASSERT_NE(res->manual_tuples, nullptr);
    EXPECT_EQ(res->manual_tuples->num_fields, 3);
    // Setting the column count again must also update the list that the first call created, not
    // leave it at 3.
    QR_set_num_fields(res, 1);
    EXPECT_EQ(res->manual_tuples->num_fields, 1);
    QR_Destructor(res, false);
}

TEST(ResultSetup, TupleMemoryServesLargeAndSmallValues) {
    QResultClass *res = QR_Constructor();
    std::vector<char *> small;
    for (int i = 0; i < 10000; i++) {
        // Since 13 is not a multiple of 8, packing the pieces end to end would break the alignment
        // checked below. The memset then writes each piece to its full length.
        auto *p = static_cast<char *>(QR_get_tuple_memory(res, 13));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 8, 0u);
        memset(p, 'a', 13);
        small.push_back(p);
        if (i == 5000) {
            // One request of three times the block maximum falls between small ones, so small
            // pieces must still be served correctly after it.
            auto *big = static_cast<char *>(QR_get_tuple_memory(res, 3 * QR_MEMORY_BLOCK_MAX));
            ASSERT_NE(big, nullptr);
            memset(big, 'b', 3 * QR_MEMORY_BLOCK_MAX);
        }
    }
    QR_free_tuple_memory(res);
    EXPECT_EQ(res->tuple_memory, nullptr);
    QR_Destructor(res, false);
}

// A result's change and deleted lists hold at most UINT16_MAX entries: at
// the limit they keep every entry recorded so far and refuse the next one
// (they were dropped whole when the next doubling passed the limit).
TEST(ResultLists, FullListsKeepWhatTheyHold) {
    QResultClass *res = QR_Constructor();
    ASSERT_NE(res, nullptr);
    // Both lists are filled to 65535 entries. The deleted list receives even rows, 0 to 131068,
    // which leaves the odd ones free to act as new rows later.
    for (int64_t i = 0; i < UINT16_MAX; i++) {
        ASSERT_TRUE(AddRollback(nullptr, res, i, nullptr)) << i;
        ASSERT_TRUE(AddDeleted(res, 2 * i)) << i;
    }
    EXPECT_FALSE(AddRollback(nullptr, res, UINT16_MAX, nullptr));
    EXPECT_FALSE(AddDeleted(res, 1));
    // Row 6 was recorded when i was 3. A duplicate needs no new entry, so it succeeds even at the
    // limit and the count checked below does not move.
    EXPECT_TRUE(AddDeleted(res, 6)) << "a row already listed is there";
    ASSERT_EQ(res->rb_count, UINT16_MAX);
    ASSERT_EQ(res->dl_count, UINT16_MAX);
    EXPECT_EQ(res->rollback[0].index, 0);
    EXPECT_EQ(res->rollback[UINT16_MAX - 1].index, UINT16_MAX - 1);
    EXPECT_EQ(res->deleted[0], 0u);
    // The last row is 2 * 65534 = 131068, more than 16 bits can hold. The limit applies to the
    // number of entries, not to the row numbers in them.
    EXPECT_EQ(res->deleted[UINT16_MAX - 1], 2u * (UINT16_MAX - 1));
    QR_Destructor(res, false);
}

}  // namespace
