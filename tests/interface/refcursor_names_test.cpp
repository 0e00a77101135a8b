// The holdable ref-cursor names a statement keeps so that freeing it closes
// the cursors: slots made two at a time, the lower free one of the last two
// taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interface/oxal_execute.h"

namespace {

class RefcursorNames : public ::testing::Test {
protected:
    void TearDown() override {
        for (int i = 0; i < st.total_refcursor_holdable; i++) free(st.pp_refcursor_holdable_name[i]);
        free(st.pp_refcursor_holdable_name);
    }
    // The slots as text: a name, or "-" for an empty slot.
    std::string Slots() const {
        std::string out;
        for (int i = 0; i < st.total_refcursor_holdable; i++) {
            if (i) out += ' ';
            const char *n = st.pp_refcursor_holdable_name[i];
            out += n ? n : "-";
        }
        return out;
    }
    XALStmt st{};
};

TEST_F(RefcursorNames, SlotsGrowByTwoAndTheLowerFreeOfTheLastTwoIsTaken) {
    EXPECT_EQ(record_out_refcursor_name(nullptr, "x"), -1);
    EXPECT_EQ(record_out_refcursor_name(&st, nullptr), -1);
    struct Step {
        const char *name;
        int freeSlot;  // emptied before the name is recorded; -1: none
        const char *slots;
    } steps[] = {
        {"a", -1, "a -"},
        {"b", -1, "a b"},
        {"c", -1, "a b c -"},
        {"d", -1, "a b c d"},
        // A freed slot among the last two is used again.
        {"e", 2, "a b e d"},
        // A freed slot before them is not: the array grows.
        {"f", 0, "- b e d f -"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.freeSlot >= 0) {
            free(st.pp_refcursor_holdable_name[s.freeSlot]);
            st.pp_refcursor_holdable_name[s.freeSlot] = nullptr;
        }
        ASSERT_EQ(record_out_refcursor_name(&st, s.name), 0);
        EXPECT_EQ(Slots(), s.slots);
    }
}

}  // namespace
