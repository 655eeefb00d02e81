#include <gtest/gtest.h>

#include <vector>

#include "Charge.h"
#include "UidAccounts.h"

using namespace pontrel;

namespace {

// 100 descriptors, 10 of them root's: 90 for every other uid together, none kept for
// newcomers.
std::shared_ptr<UidAccounts> small() {
    size_t newcomers = 0;
    UidQuotas quotas;
    quotas.connections = 40;
    PoolCapacity capacity{100, 1 << 20, 10, 0};
    capacity.newcomers = newcomers;
    return std::make_shared<UidAccounts>(quotas, capacity);
}

// Takes one connection at a time until refused; how many it got, held in *held.
size_t takeAll(const std::shared_ptr<UidAccounts>& accounts, uid_t uid, std::vector<Charge>* held) {
    size_t taken = 0;
    while (std::optional<Charge> charge = Charge::take(accounts, uid, Resource::CONNECTIONS)) {
        held->push_back(std::move(*charge));
        taken++;
    }
    return taken;
}

TEST(UidAccounts, EachNewcomerGetsAShareOfWhatRemainsAndRootItsReserve) {
    std::shared_ptr<UidAccounts> accounts = small();
    std::vector<Charge> held;
    // The first is held by its quota; each one after by its share of what the others left.
    struct Step {
        uid_t uid;
        size_t gets;
    };
    const Step steps[] = {{1000, 40}, {1001, 20}, {1002, 8}, {1003, 4}, {1004, 3}, {1005, 3}};
    for (const Step& step : steps) {
        EXPECT_EQ(takeAll(accounts, step.uid, &held), step.gets) << step.uid;
    }
    // Root is held to no quota, only to the capacity, its reserve included.
    std::vector<Charge> roots;
    EXPECT_EQ(takeAll(accounts, 0, &roots), 100u - 78u);
    // What goes is given back, and room comes with it.
    roots.clear();
    held.erase(held.begin(), held.begin() + 40);
    EXPECT_EQ(accounts->held(1000, Resource::CONNECTIONS), 0u);
    EXPECT_GT(takeAll(accounts, 1006, &held), 0u);
}

// A uid takes no more than its share while the others hold less than theirs, and once they
// give everything back, it is alone again.
TEST(UidAccounts, AShareHoldsWhatTheOthersLeaveAndGrowsWhenTheyGo) {
    std::shared_ptr<UidAccounts> accounts = small();
    std::optional<Charge> first = Charge::take(accounts, 1000, Resource::CONNECTIONS);
    ASSERT_TRUE(first);
    std::vector<Charge> second;
    EXPECT_EQ(takeAll(accounts, 1001, &second), 30u);
    first.reset();
    second.clear();
    std::vector<Charge> third;
    EXPECT_EQ(takeAll(accounts, 1002, &third), 40u);
}

// Room for 256 newcomers of 4 is wanted, but only 10 descriptors are left beyond root's reserve
// and twice the quota: the reserve takes those, and the first uid still gets its quota.
TEST(UidAccounts, TheNewcomersReserveTakesOnlyWhatIsLeftOver) {
    PoolCapacity capacity{100, 1 << 20, 10, 0};
    auto accounts = std::make_shared<UidAccounts>(UidQuotas{40, 0, 0, 0, 1 << 10}, capacity);
    std::vector<Charge> held;
    EXPECT_EQ(takeAll(accounts, 1000, &held), 40u);
}

TEST(UidAccounts, ANewcomerGetsItsMinimumWhateverTheOthersHold) {
    // 16 uids take all they may of 1100 descriptors, 100 of them root's; what is left beyond
    // twice one uid's quota is kept for 8 newcomers of 4, or for none.
    UidQuotas quotas{400, 0, 0, 0, 1 << 20};
    for (size_t kept : {size_t{0}, size_t{8}}) {
        PoolCapacity capacity{1100, 1 << 30, 100, 0};
        capacity.newcomerDescriptors = 4;
        capacity.newcomers = kept;
        auto accounts = std::make_shared<UidAccounts>(quotas, capacity);
        std::vector<Charge> held;
        for (uid_t uid = 1000; uid < 1016; uid++) takeAll(accounts, uid, &held);
        // Each took what left a share free; a newcomer would leave none, and gets less than
        // its minimum of it. The last of the others topped theirs up from the reserve.
        size_t served = 0;
        std::vector<Charge> newcomers;
        for (uid_t uid = 5000; uid < 5010; uid++) served += takeAll(accounts, uid, &newcomers) == 4;
        EXPECT_EQ(served > 0, kept > 0) << served << " of " << kept;
        EXPECT_GE(served, kept / 2);
        // What they give back is the reserve's again, for the next newcomers.
        newcomers.clear();
        size_t servedAgain = 0;
        for (uid_t uid = 6000; uid < 6010; uid++) {
            servedAgain += takeAll(accounts, uid, &newcomers) == 4;
        }
        EXPECT_EQ(servedAgain, served) << kept;
        // Root still finds its reserve.
        EXPECT_TRUE(Charge::take(accounts, 0, Resource::CONNECTIONS)) << kept;
    }
}

TEST(UidAccounts, EveryResourceHasItsQuotaAndThePoolsAreApart) {
    UidQuotas quotas;
    quotas.names = 2;
    quotas.bytes = 100;
    auto accounts = std::make_shared<UidAccounts>(quotas, PoolCapacity{1000, 1000, 0, 0});
    std::optional<Charge> names = Charge::take(accounts, 7, Resource::NAMES, 2);
    EXPECT_TRUE(names);
    EXPECT_FALSE(Charge::take(accounts, 7, Resource::NAMES));
    std::optional<Charge> bytes = Charge::take(accounts, 7, Resource::BYTES, 100);
    EXPECT_TRUE(bytes);
    EXPECT_FALSE(bytes->grow(1));
    // A refused charge takes nothing.
    EXPECT_EQ(accounts->held(7, Resource::BYTES), 100u);
    EXPECT_TRUE(Charge::take(accounts, 7, Resource::ATTACHES, 5));
    bytes.reset();
    EXPECT_EQ(accounts->held(7, Resource::BYTES), 0u);
}

TEST(Charge, GivesBackWhatItHoldsWhereverItGoes) {
    auto accounts = std::make_shared<UidAccounts>(UidQuotas{}, PoolCapacity{1000, 1 << 20, 0, 0});
    auto held = [&] { return accounts->held(9, Resource::BYTES); };
    std::optional<Charge> charge = Charge::take(accounts, 9, Resource::BYTES, 10);
    ASSERT_TRUE(charge);
    EXPECT_TRUE(charge->grow(5));
    charge->giveBack(3);
    EXPECT_EQ(held(), 12u);
    // Moved, it is held once; assigned over, the one it replaces goes.
    Charge moved = std::move(*charge);
    charge.reset();
    EXPECT_EQ(held(), 12u);
    moved = std::move(*Charge::take(accounts, 9, Resource::BYTES, 1));
    EXPECT_EQ(held(), 1u);
    // It gives back no more than it holds, and takes over only its own payer's and resource's.
    std::optional<Charge> other = Charge::take(accounts, 9, Resource::BYTES, 4);
    ASSERT_TRUE(other);
    other->giveBack(100);
    EXPECT_EQ(held(), 1u);
    std::optional<Charge> another = Charge::take(accounts, 8, Resource::BYTES, 2);
    std::optional<Charge> names = Charge::take(accounts, 9, Resource::NAMES, 1);
    ASSERT_TRUE(another && names);
    EXPECT_FALSE(moved.absorb(std::move(*another)));
    EXPECT_FALSE(moved.absorb(std::move(*names)));
    EXPECT_EQ(accounts->held(8, Resource::BYTES), 2u);
    EXPECT_TRUE(moved.absorb(*Charge::take(accounts, 9, Resource::BYTES, 2)));
    EXPECT_EQ(moved.amount(), 3u);
    another.reset();
    names.reset();
    // Only uids that hold something are listed.
    std::vector<UidUsage> listed = accounts->usage();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].uid, 9u);
    EXPECT_EQ(listed[0].held[static_cast<size_t>(Resource::BYTES)], 3u);
    // Both or neither.
    UidQuotas few;
    few.references = 1;
    auto limited = std::make_shared<UidAccounts>(few, PoolCapacity{1000, 1 << 20, 0, 0});
    std::optional<MessageCharge> message = MessageCharge::take(limited, 9, 100, 1);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->grow(50, 1));
    EXPECT_EQ(limited->held(9, Resource::BYTES), 100u);
    EXPECT_FALSE(MessageCharge::take(limited, 9, 10, 1));
    EXPECT_EQ(limited->held(9, Resource::BYTES), 100u);
    message.reset();
    EXPECT_EQ(limited->held(9, Resource::BYTES), 0u);
    EXPECT_EQ(limited->held(9, Resource::REFERENCES), 0u);
}

}  // namespace
