/*
 * Checks two helpers. One parses a service definition of the form name=interface@mode, with an
 * optional millisecond delay after some modes. The other formats one logged transaction as a
 * single JSON line.
 */
#include <gtest/gtest.h>

#include "ServiceDefinition.h"
#include "TransactionLog.h"

using namespace pontrel;

namespace {

TEST(ServiceDefinition, NameEndsAtFirstEqualsAndModeFollowsLastAt) {
    std::string error;
    auto plain = parseServiceDefinition("foo=IFoo", &error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "foo");
    EXPECT_EQ(plain->interface, "IFoo");
    EXPECT_EQ(plain->mode, ServiceMode::ECHO);

    // Only the first = ends the name and only the last @ starts the mode, so b=c@x stays whole as
    // the interface.
    auto tricky = parseServiceDefinition("a=b=c@x@fail-call", &error);
    ASSERT_TRUE(tricky);
    EXPECT_EQ(tricky->name, "a");
    EXPECT_EQ(tricky->interface, "b=c@x");
    EXPECT_EQ(tricky->mode, ServiceMode::FAIL_CALL);

    auto empty = parseServiceDefinition("e=", &error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->interface, "");
    auto emptyWithMode = parseServiceDefinition("e=@die", &error);
    ASSERT_TRUE(emptyWithMode);
    EXPECT_EQ(emptyWithMode->interface, "");
    EXPECT_EQ(emptyWithMode->mode, ServiceMode::DIE);

    auto slow = parseServiceDefinition("s=I@slow:250", &error);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->mode, ServiceMode::SLOW);
    EXPECT_EQ(slow->delay.count(), 250);
    auto busy = parseServiceDefinition("b=I@busy:7", &error);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->mode, ServiceMode::BUSY);
    EXPECT_EQ(busy->delay.count(), 7);
    // A delay must be a plain non-negative count of milliseconds. When one is refused, the error
    // names the mode and quotes the whole definition.
    EXPECT_FALSE(parseServiceDefinition("s=I@slow:", &error));
    EXPECT_FALSE(parseServiceDefinition("s=I@slow:1s", &error));
    EXPECT_FALSE(parseServiceDefinition("b=I@busy:-1", &error));
    EXPECT_EQ(error, "busy needs a number of milliseconds: b=I@busy:-1");

    EXPECT_FALSE(parseServiceDefinition("noequals", &error));
    // An unknown mode is refused, and the error mentions the mode's text.
    EXPECT_FALSE(parseServiceDefinition("x=I@nomode", &error));
    EXPECT_NE(error.find("nomode"), std::string::npos);
}

TEST(TransactionLog, OneJsonObjectWithEscapedNameAndHexData) {
    String16 name(u"q\"\\\u00e9\n", 5);
    const uint8_t data[] = {0x00, 0x0f, 0xa0, 0xff};
    std::string line = formatLogLine(LoggedTransaction{&name, 1598968902, 1, data, 4, 0, 123});
    EXPECT_EQ(line,
              "{\"service\":\"q\\\"\\\\\\u00e9\\u000a\",\"code\":1598968902,\"flags\":1,"
              "\"data\":\"000fa0ff\",\"uid\":0,\"pid\":123}\n");
}

}  // namespace
