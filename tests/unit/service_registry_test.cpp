/*
 * Exercises ServiceRegistry through its add, find, remove, page and change-listener calls, each
 * test on a fresh registry. Every registry draws on the shared pool from accounts() except in the
 * quota test, which builds a limited pool of its own so it can read the counts. add takes a name,
 * an object, an identity braced as {uid, pid, connection} and an optional out pointer for the
 * object it displaced. The tests pin which uid may rebind a taken name, how names count against
 * owners, when the listener is told, and how pages walk the names within a wire budget.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Errors.h"
#include "Parcel.h"
#include "ServiceRegistry.h"

using namespace pontrel;

namespace {

// Room for every name these tests register.
std::shared_ptr<UidAccounts> accounts() {
    // Being static, this one UidAccounts is built once and shared by every test that calls
    // accounts(), outliving each registry that draws on it.
    static auto unlimited = std::make_shared<UidAccounts>(UidQuotas{}, PoolCapacity{1 << 20});
    return unlimited;
}

// A reference whose other end nobody serves: the registry only keeps it.
sp<RemoteObject> object() {
    // dup(0) gives each object a descriptor of its own; nothing is ever read from it.
    return sp<RemoteObject>::make(UniqueFd(::dup(0)));
}

TEST(ServiceRegistry, NamesAreOneTo1024UnitsOfWhatPrintsAsItself) {
    struct Case {
        std::u16string units;
        bool valid;
    };
    // Refused here are a name with a NUL unit, 1025 units, the empty name, lone or reversed
    // surrogate units, and C0 and C1 control units.
    const Case cases[] = {
        {u"a", true},
        {std::u16string(1024, u'x'), true},
        {u"\U0001F600", true},
        {u"user clock", true},
        // Letters of every script, Hangul's among them.
        {u"\u0438\u043C\u044F.\u540D\u524D.\u0627\u0633\u0645.\uD55C\u1100\u3131", true},
        {u"", false},
        {std::u16string(1025, u'x'), false},
        {std::u16string(u"a\0b", 3), false},
        {u"\xD800", false},
        {u"\xDC00x", false},
        {u"\xDC00\xDC00", false},
        {u"x\xD83D", false},
        {u"a\x1B", false},
        {u"a\x85", false},
        // Blank separators other than the plain space.
        {u"a\u00A0", false},
        {u"a\u1680", false},
        {u"a\u2000", false},
        {u"a\u200A", false},
        {u"a\u202F", false},
        {u"a\u205F", false},
        {u"a\u3000", false},
        // Zero-width characters, and the marks, embeddings, overrides and isolates of
        // direction.
        {u"a\u200B", false},
        {u"a\u200F", false},
        {u"a\u202A", false},
        {u"a\u202E", false},
        {u"a\u2060", false},
        {u"a\u2066", false},
        {u"a\u2069", false},
        // Default-ignorable code points.
        {u"a\u00AD", false},
        {u"a\u034F", false},
        {u"a\u061C", false},
        {u"a\u115F", false},
        {u"a\u1160", false},
        {u"a\u17B4", false},
        {u"a\u180B", false},
        {u"a\u180F", false},
        {u"a\u2065", false},
        {u"a\u3164", false},
        {u"a\uFE00", false},
        {u"a\uFE0F", false},
        {u"a\uFFA0", false},
        {u"a\uFFF0", false},
        {u"a\uFFF8", false},
        {u"a\U0001BCA0", false},
        {u"a\U0001D17A", false},
        {u"a\U000E0000", false},
        {u"a\U000E0100", false},
        {u"a\U000E0FFF", false},
        // Just beyond them.
        {u"a\u180A\u2010\u3165\uFE10\uFFA1\U000E1000", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceRegistry::isValidName(String16(c.units)), c.valid)
            << testing::PrintToString(c.units);
    }

    // add refuses an invalid name and a null object alike with INVALID_VALUE, and in both cases
    // the registry keeps nothing.
    ServiceRegistry registry(accounts());
    EXPECT_EQ(registry.add(String16(u"a\0b", 3), object(), {0}, nullptr), INVALID_VALUE);
    EXPECT_EQ(registry.add(String16("ok"), nullptr, {0}, nullptr), INVALID_VALUE);
    EXPECT_EQ(registry.size(), 0u);
}

TEST(ServiceRegistry, OnlyTheOwnerOrRootMayBindATakenName) {
    ServiceRegistry registry(accounts());
    sp<RemoteObject> first = object();
    sp<RemoteObject> second = object();
    sp<RemoteObject> third = object();
    ASSERT_EQ(registry.add(String16("svc"), first, {1000}, nullptr), STATUS_OK);

    sp<RemoteObject> replaced;
    // A refused add leaves replaced null and keeps the first binding in place.
    EXPECT_EQ(registry.add(String16("svc"), second, {1001}, &replaced), NAME_TAKEN);
    EXPECT_EQ(replaced, nullptr);
    EXPECT_EQ(registry.find(String16("svc")), first);

    // The owner may rebind its own name, and replaced hands back the object that was displaced.
    EXPECT_EQ(registry.add(String16("svc"), second, {1000}, &replaced), STATUS_OK);
    EXPECT_EQ(replaced, first);
    EXPECT_EQ(registry.find(String16("svc")), second);

    // uid 0 takes over a name that uid 1000 registered.
    EXPECT_EQ(registry.add(String16("svc"), third, {0}, &replaced), STATUS_OK);
    EXPECT_EQ(replaced, second);
    // Root now owns it.
    EXPECT_EQ(registry.add(String16("svc"), first, {1000}, nullptr), NAME_TAKEN);
}

TEST(ServiceRegistry, NamesAreCountedPerOwnerAndRootIsNotLimited) {
    UidQuotas two;
    two.names = 2;
    // Setting two.names = 2 caps every uid at two names, except root.
    auto limited = std::make_shared<UidAccounts>(two, PoolCapacity{1 << 20});
    ServiceRegistry registry(limited);
    sp<RemoteObject> a = object();
    ASSERT_EQ(registry.add(String16("a"), a, {1000}, nullptr), STATUS_OK);
    ASSERT_EQ(registry.add(String16("b"), object(), {1000}, nullptr), STATUS_OK);
    EXPECT_EQ(registry.add(String16("c"), object(), {1000}, nullptr), OVER_QUOTA);
    // Binding one of its own names again takes nothing more.
    EXPECT_EQ(registry.add(String16("a"), object(), {1000}, nullptr), STATUS_OK);
    // uid 1001 is counted apart from 1000, so the name refused to 1000 is granted here.
    EXPECT_EQ(registry.add(String16("c"), object(), {1001}, nullptr), STATUS_OK);
    // Five names for root go past the cap of two without any refusal.
    for (int i = 0; i < 5; i++) {
        // Not "r" + a string, of which GCC 12 at -O3 warns falsely (-Wrestrict).
        std::string name = "r";
        name += std::to_string(i);
        EXPECT_EQ(registry.add(String16(name.c_str()), object(), {0}, nullptr), STATUS_OK);
    }
    // Root taking a name over frees its place, and so does a name that goes.
    EXPECT_EQ(registry.add(String16("b"), object(), {0}, nullptr), STATUS_OK);
    // With b moved to root, uid 1000 is left holding only a.
    EXPECT_EQ(limited->held(1000, Resource::NAMES), 1u);
    // remove is given the object that is bound now, which find returns.
    registry.remove(String16("a"), registry.find(String16("a")).get());
    EXPECT_EQ(limited->held(1000, Resource::NAMES), 0u);
    EXPECT_EQ(registry.add(String16("d"), object(), {1000}, nullptr), STATUS_OK);
    // Root holds r0 to r4 and b, six names in all; d put uid 1000 back to one.
    EXPECT_EQ(limited->held(0, Resource::NAMES), 6u);
}

TEST(ServiceRegistry, RemoveOnlyDropsTheObjectStillBound) {
    ServiceRegistry registry(accounts());
    sp<RemoteObject> old = object();
    sp<RemoteObject> current = object();
    ASSERT_EQ(registry.add(String16("svc"), old, {0}, nullptr), STATUS_OK);
    ASSERT_EQ(registry.add(String16("svc"), current, {0}, nullptr), STATUS_OK);
    // old is no longer bound, so this remove leaves the name as it is.
    registry.remove(String16("svc"), old.get());
    EXPECT_EQ(registry.find(String16("svc")), current);
    registry.remove(String16("svc"), current.get());
    EXPECT_EQ(registry.find(String16("svc")), nullptr);
}

// What an operator is told: each name bound, again too, and each removed, with who registered
// it on which connection; a refusal, or removing an object no longer bound, tells nothing.
TEST(ServiceRegistry, EveryBindingAndRemovalIsToldWithItsRegistration) {
    ServiceRegistry registry(accounts());
    std::vector<std::string> told;
    registry.setChangeListener(
        [&](bool registered, const String16& name, const ServiceRegistry::Entry& entry) {
            told.push_back(std::string(registered ? "+" : "-") + toUtf8(name) + " uid " +
                           std::to_string(entry.owner) + " pid " + std::to_string(entry.pid) +
                           " connection " + std::to_string(entry.connection));
        });
    sp<RemoteObject> first = object();
    sp<RemoteObject> second = object();
    // The braced triple becomes entry.owner, entry.pid and entry.connection, as the expected lines
    // show.
    ASSERT_EQ(registry.add(String16("svc"), first, {1000, 10, 1}, nullptr), STATUS_OK);
    ASSERT_EQ(registry.add(String16("svc"), second, {1000, 11, 2}, nullptr), STATUS_OK);
    ASSERT_EQ(registry.add(String16("svc"), object(), {1001, 12, 3}, nullptr), NAME_TAKEN);
    // first was already displaced, so only the removal of second is told.
    registry.remove(String16("svc"), first.get());
    registry.remove(String16("svc"), second.get());
    EXPECT_EQ(told, (std::vector<std::string>{"+svc uid 1000 pid 10 connection 1",
                                              "+svc uid 1000 pid 11 connection 2",
                                              "-svc uid 1000 pid 11 connection 2"}));
}

TEST(ServiceRegistry, PagesWalkAllNamesInUnitOrder) {
    ServiceRegistry registry(accounts());
    std::vector<String16> added;
    for (int i = 0; i < 50; i++) {
        // i * 37 % 50 visits each of 0 to 49 exactly once, because 37 and 50 share no factor. The
        // names therefore go in shuffled: i=1 gives name37 and i=2 gives name24.
        added.push_back(String16(("name" + std::to_string(i * 37 % 50)).c_str()));
        ASSERT_EQ(registry.add(added.back(), object(), {0}, nullptr), STATUS_OK);
    }
    // This sorts by String16's order, which the concatenated pages must match.
    std::sort(added.begin(), added.end());
    std::vector<String16> seen;
    bool more = true;
    const String16* cursor = nullptr;
    int pages = 0;
    while (more) {
        // A budget of 40 forces several pages. cursor points at the last name seen, so the next
        // page starts after it.
        std::vector<String16> page = registry.page(cursor, 40, &more);
        ASSERT_FALSE(page.empty());
        seen.insert(seen.end(), page.begin(), page.end());
        cursor = &seen.back();
        // Stops the test if paging fails to end.
        ASSERT_LT(++pages, 100);
    }
    EXPECT_GT(pages, 1);
    EXPECT_EQ(seen, added);
}

// Whatever the budget, a page holds a name, so that paging advances; and the names of a page
// take no more than the budget's units on the wire, each with its length word, terminator
// and padding.
TEST(ServiceRegistry, APageHoldsANameAtLeastAndNoMoreOnTheWireThanItsBudget) {
    ServiceRegistry registry(accounts());
    for (char letter = 'a'; letter <= 'l'; letter++) {
        ASSERT_EQ(registry.add(String16(std::string(1, letter).c_str()), object(), {0}, nullptr),
                  STATUS_OK);
    }
    bool more = false;
    // Even a budget of 0 yields one name and reports more, so a client's paging still advances.
    EXPECT_EQ(registry.page(nullptr, 0, &more), std::vector<String16>{String16("a")});
    EXPECT_TRUE(more);
    for (size_t budget : {8, 20, 40}) {
        Parcel wire;
        for (const String16& name : registry.page(nullptr, budget, &more)) {
            ASSERT_EQ(wire.writeString16(name), STATUS_OK);
        }
        // Each one-letter name takes 8 bytes: a length word, one unit and a terminator unit. A
        // budget of 8 allows 16 bytes, which is two names; budgets of 20 and 40 allow five and
        // ten.
        EXPECT_LE(wire.dataSize(), 2 * budget) << budget;
    }
}

}  // namespace
