#include "String16.h"

#include <gtest/gtest.h>

using namespace pontrel;

namespace {

std::u16string decode(const char* bytes) {
    return String16(bytes).units();
}

TEST(String16, DecodesValidUtf8) {
    EXPECT_EQ(decode("foo"), u"foo");
    EXPECT_EQ(decode("\xc3\xa9"), u"\u00e9");
    EXPECT_EQ(decode("\xe2\x82\xac"), u"\u20ac");
    EXPECT_EQ(decode("\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(String16("\xf0\x9f\x98\x80").size(), 2u);
    EXPECT_EQ(decode(""), u"");
}

TEST(String16, EveryInvalidByteBecomesOneReplacement) {
    EXPECT_EQ(decode("a\x80z"), u"a\ufffdz");                            // lone continuation
    EXPECT_EQ(decode("\xc0\x80"), u"\ufffd\ufffd");                      // overlong NUL
    EXPECT_EQ(decode("\xe0\x80\xaf"), u"\ufffd\ufffd\ufffd");            // overlong '/'
    EXPECT_EQ(decode("\xf0\x80\x80\xaf"), u"\ufffd\ufffd\ufffd\ufffd");  // overlong '/'
    EXPECT_EQ(decode("\xe2\x82"), u"\ufffd\ufffd");                      // truncated at the end
    EXPECT_EQ(decode("\xe2\x82z"), u"\ufffd\ufffdz");                    // truncated in the middle
    EXPECT_EQ(decode("\xed\xa0\x80"), u"\ufffd\ufffd\ufffd");            // encoded surrogate
    EXPECT_EQ(decode("\xf4\x90\x80\x80"), u"\ufffd\ufffd\ufffd\ufffd");  // past U+10FFFF
    EXPECT_EQ(decode("\xff\xfe"), u"\ufffd\ufffd");
}

TEST(String16, OrdersByUnits) {
    // U+FF5A sorts after a surrogate pair by units, though its code point is smaller.
    EXPECT_LT(String16("\xf0\x9f\x98\x80"), String16("\xef\xbd\x9a"));
    EXPECT_LT(String16("B"), String16("a"));
}

}  // namespace
