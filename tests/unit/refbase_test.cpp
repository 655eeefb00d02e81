/*
 * Checks sp's strong counting on RefBase objects. Copies add a reference, moves hand one over and
 * leave the source null, and an object is destroyed once its last strong reference goes, as seen
 * through a counter the test owns.
 */
#include "RefBase.h"

#include <gtest/gtest.h>

using namespace pontrel;

namespace {

struct Counted : RefBase {
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    // Raises the test's counter, so each destruction can be seen.
    ~Counted() override { ++*destroyed_; }
    int* destroyed_;
};

struct Derived : Counted {
    using Counted::Counted;
};

TEST(StrongPointer, LastReferenceDeletesTheObject) {
    int destroyed = 0;
    {
        sp<Counted> a = sp<Counted>::make(&destroyed);
        EXPECT_EQ(a->strongCount(), 1);
        {
            sp<Counted> b = a;
            EXPECT_EQ(a->strongCount(), 2);
            // The move keeps the count at 2 and leaves b null.
            sp<Counted> c = std::move(b);
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(a->strongCount(), 2);
        }
        EXPECT_EQ(a->strongCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(StrongPointer, AssignmentAndConversionKeepCountsRight) {
    int destroyed = 0;
    sp<Counted> a = sp<Counted>::make(&destroyed);
    sp<Counted>& alias = a;
    a = alias;  // self-assignment keeps the object
    EXPECT_EQ(a->strongCount(), 1);
    // An sp<Derived> converts to sp<Counted>. Reassigning base drops the Derived's only reference,
    // so destroyed becomes 1.
    sp<Counted> base = sp<Derived>::make(&destroyed);
    EXPECT_EQ(base->strongCount(), 1);
    base = a;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a->strongCount(), 2);
    // Both ways of letting go are used, and together they drop the last two references to the
    // first object, so destroyed reaches 2.
    a = nullptr;
    base.clear();
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(base);
}

}  // namespace
