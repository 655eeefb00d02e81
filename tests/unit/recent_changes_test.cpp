#include <gtest/gtest.h>

#include "RecentChanges.h"

using namespace pontrel;

namespace {

ChangeRecord changeOf(const std::string& name) {
    ChangeRecord change;
    change.service.name = String16(name.c_str());
    return change;
}

std::string namesOf(const std::vector<ChangeRecord>& changes) {
    std::string out;
    for (const ChangeRecord& change : changes) out += toUtf8(change.service.name) + " ";
    return out;
}

// Three changes kept at most, and names of 6 units in all; a watcher that fell behind is told
// how many went by, and each answer holds at least one change, however small its budget.
TEST(RecentChanges, KeepsTheLastAndCountsWhatAWatcherMissed) {
    RecentChanges recent(3, 6);
    EXPECT_EQ(recent.position(), 0u);
    for (const char* name : {"a", "b", "c", "d"}) recent.add(changeOf(name));
    EXPECT_EQ(recent.position(), 4u);
    struct Case {
        uint64_t after;
        size_t budget;
        std::string changes;
        uint64_t missed;
    };
    const Case cases[] = {
        {0, 1000, "b c d ", 1}, {1, 1000, "b c d ", 0},
        {3, 1000, "d ", 0},     {4, 1000, "", 0},
        {0, 1, "b ", 1},        {1, 2 * (1 + RecentChanges::UNITS_EACH), "b c ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        uint64_t missed = 99;
        EXPECT_EQ(namesOf(recent.after(c.after, c.budget, &missed)), c.changes);
        EXPECT_EQ(missed, c.missed);
    }
    // Long names go first by their units: "eeeee" leaves room for one more unit.
    recent.add(changeOf("eeeee"));
    uint64_t missed = 0;
    EXPECT_EQ(namesOf(recent.after(0, 1000, &missed)), "d eeeee ");
    EXPECT_EQ(missed, 3u);
    recent.add(changeOf("ffffffff"));
    EXPECT_EQ(namesOf(recent.after(0, 1000, &missed)), "ffffffff ");
    EXPECT_EQ(missed, 5u);
}

}  // namespace
