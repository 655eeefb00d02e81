#include <gtest/gtest.h>

#include "UidAccounts.h"

using namespace pontrel;

namespace {

// 100 descriptors, 10 of them root's: 90 for every other uid together.
UidAccounts small() {
    UidQuotas quotas;
    quotas.connections = 40;
    return UidAccounts(quotas, PoolCapacity{100, 1 << 20, 10, 0});
}

// Takes one connection at a time until refused; how many it got.
size_t takeAll(UidAccounts& accounts, uid_t uid) {
    size_t taken = 0;
    while (accounts.charge(uid, Resource::CONNECTIONS)) taken++;
    return taken;
}

TEST(UidAccounts, EachNewcomerGetsAShareOfWhatRemainsAndRootItsReserve) {
    UidAccounts accounts = small();
    // The first is held by its quota; each one after by its share of what the others left.
    struct Step {
        uid_t uid;
        size_t gets;
    };
    const Step steps[] = {{1000, 40}, {1001, 20}, {1002, 8}, {1003, 4}, {1004, 3}, {1005, 3}};
    for (const Step& step : steps) EXPECT_EQ(takeAll(accounts, step.uid), step.gets) << step.uid;
    // Root is held to no quota, only to the capacity, its reserve included.
    EXPECT_EQ(takeAll(accounts, 0), 100u - 78u);
    // What goes is given back, and room comes with it.
    accounts.release(0, Resource::CONNECTIONS, 22);
    accounts.release(1000, Resource::CONNECTIONS, 40);
    EXPECT_EQ(accounts.held(1000, Resource::CONNECTIONS), 0u);
    EXPECT_GT(takeAll(accounts, 1006), 0u);
}

TEST(UidAccounts, EveryResourceHasItsQuotaAndThePoolsAreApart) {
    UidQuotas quotas;
    quotas.names = 2;
    quotas.bytes = 100;
    UidAccounts accounts(quotas, PoolCapacity{1000, 1000, 0, 0});
    EXPECT_TRUE(accounts.charge(7, Resource::NAMES, 2));
    EXPECT_FALSE(accounts.charge(7, Resource::NAMES));
    EXPECT_TRUE(accounts.charge(7, Resource::BYTES, 100));
    EXPECT_FALSE(accounts.charge(7, Resource::BYTES, 1));
    // A refused charge takes nothing.
    EXPECT_EQ(accounts.held(7, Resource::BYTES), 100u);
    EXPECT_TRUE(accounts.charge(7, Resource::ATTACHES, 5));
    accounts.release(7, Resource::BYTES, 1000);
    EXPECT_EQ(accounts.held(7, Resource::BYTES), 0u);
}

}  // namespace
