#include <gtest/gtest.h>

#include "Errors.h"
#include "LocalObject.h"
#include "ServiceRegistry.h"

namespace {

sp<IBinder> object() {
    return sp<LocalObject>::make(String16("I"));
}

TEST(ServiceRegistry, NamesMustBeOneTo1024UnitsWithoutZeroOrLoneSurrogates) {
    EXPECT_TRUE(ServiceRegistry::isValidName(String16("a")));
    EXPECT_TRUE(ServiceRegistry::isValidName(String16(std::u16string(1024, u'x'))));
    EXPECT_TRUE(ServiceRegistry::isValidName(String16(u"\U0001F600", 2)));
    EXPECT_FALSE(ServiceRegistry::isValidName(String16()));
    EXPECT_FALSE(ServiceRegistry::isValidName(String16(std::u16string(1025, u'x'))));
    EXPECT_FALSE(ServiceRegistry::isValidName(String16(u"a\0b", 3)));
    EXPECT_FALSE(ServiceRegistry::isValidName(String16(u"\xD800", 1)));
    EXPECT_FALSE(ServiceRegistry::isValidName(String16(u"\xDC00x", 2)));
    EXPECT_FALSE(ServiceRegistry::isValidName(String16(u"x\xD83D", 2)));

    ServiceRegistry registry;
    EXPECT_EQ(registry.add(String16(u"a\0b", 3), object(), 0, nullptr), INVALID_VALUE);
    EXPECT_EQ(registry.add(String16("ok"), nullptr, 0, nullptr), INVALID_VALUE);
    EXPECT_EQ(registry.size(), 0u);
}

TEST(ServiceRegistry, OnlyTheOwnerOrRootMayBindATakenName) {
    ServiceRegistry registry;
    sp<IBinder> first = object();
    sp<IBinder> second = object();
    sp<IBinder> third = object();
    ASSERT_EQ(registry.add(String16("svc"), first, 1000, nullptr), OK);

    sp<IBinder> replaced;
    EXPECT_EQ(registry.add(String16("svc"), second, 1001, &replaced), NOT_PERMITTED);
    EXPECT_EQ(replaced, nullptr);
    EXPECT_EQ(registry.find(String16("svc")), first);

    EXPECT_EQ(registry.add(String16("svc"), second, 1000, &replaced), OK);
    EXPECT_EQ(replaced, first);
    EXPECT_EQ(registry.find(String16("svc")), second);

    EXPECT_EQ(registry.add(String16("svc"), third, 0, &replaced), OK);
    EXPECT_EQ(replaced, second);
    // Root now owns it.
    EXPECT_EQ(registry.add(String16("svc"), first, 1000, nullptr), NOT_PERMITTED);
}

TEST(ServiceRegistry, RemoveOnlyDropsTheObjectStillBound) {
    ServiceRegistry registry;
    sp<IBinder> old = object();
    sp<IBinder> current = object();
    registry.add(String16("svc"), old, 0, nullptr);
    registry.add(String16("svc"), current, 0, nullptr);
    registry.remove(String16("svc"), old.get());
    EXPECT_EQ(registry.find(String16("svc")), current);
    registry.remove(String16("svc"), current.get());
    EXPECT_EQ(registry.find(String16("svc")), nullptr);
}

TEST(ServiceRegistry, PagesWalkAllNamesInUnitOrder) {
    ServiceRegistry registry;
    std::vector<String16> added;
    for (int i = 0; i < 50; i++) {
        added.push_back(String16(("name" + std::to_string(i * 37 % 50)).c_str()));
        registry.add(added.back(), object(), 0, nullptr);
    }
    std::sort(added.begin(), added.end());
    std::vector<String16> seen;
    bool more = true;
    const String16* cursor = nullptr;
    int pages = 0;
    while (more) {
        std::vector<String16> page = registry.page(cursor, 40, &more);
        ASSERT_FALSE(page.empty());
        seen.insert(seen.end(), page.begin(), page.end());
        cursor = &seen.back();
        ASSERT_LT(++pages, 100);
    }
    EXPECT_GT(pages, 1);
    EXPECT_EQ(seen, added);
}

}  // namespace
