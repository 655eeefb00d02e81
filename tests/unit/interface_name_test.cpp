#include <gtest/gtest.h>

#include "Errors.h"
#include "InterfaceName.h"
#include "NamedService.h"
#include "TerminalText.h"

using namespace pontrel;

namespace {

std::string narrow(const std::u16string& units) {
    return narrowString16(String16(units.data(), units.size())).string();
}

TEST(NarrowString16, RendersUtf16AsUtf8) {
    EXPECT_EQ(narrow(u""), "");
    EXPECT_EQ(narrow(u"foo"), "foo");
    EXPECT_EQ(narrow(std::u16string(u"a\0b", 3)), "ab");
    EXPECT_EQ(narrow(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(narrow(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(narrow(u"\u007f\u0080"), "\x7f\xc2\x80");
}

TEST(NarrowString16, LoneSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(narrow(u"\xD800"), "\xef\xbf\xbd");
    EXPECT_EQ(narrow(u"\xDC00"
                     u"a"),
              "\xef\xbf\xbd"
              "a");
    EXPECT_EQ(narrow(u"x\xD83D"), "x\xef\xbf\xbd");
    // A high surrogate followed by another high one: both are lone.
    EXPECT_EQ(narrow(u"\xD83D\xD83D\xDE00"), "\xef\xbf\xbd\xf0\x9f\x98\x80");
}

// What a terminal would obey shows as text; letters of every script stay as they are.
TEST(EscapeControls, WritesEveryControlAsAVisibleEscape) {
    auto escaped = [](const std::string& text) {
        return escapeControls(String8(text.c_str())).string();
    };
    const std::pair<std::string, std::string> cases[] = {
        {"demo.IEcho", "demo.IEcho"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2J\n\r\t", "\\x1b[2J\\x0a\\x0d\\x09"},
        {"a\x7f", "a\\x7f"},
        {"\xc2\x9b"
         "31m\xc2\x85\xc2\x80\xc2\x9f",
         "\\u009b31m\\u0085\\u0080\\u009f"},
        {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // So that an escape cannot be forged, nor a lone byte taken for a C1 control.
        {"\\x1b", "\\\\x1b"},
        {"\x9b\xc2", "\\x9b\\xc2"},
        {"\xe0\x82\x9b\xed\xa0\x80", "\\xe0\\x82\\x9b\\xed\\xa0\\x80"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(escaped(text), shown) << text;
}

// An object whose query answer is set by the test.
class QueryObject : public pontrel::Service {
public:
    QueryObject(int32_t status, bool malformed)
        : Service(String16("q.IName")), status_(status), malformed_(malformed) {}
    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t) override {
        queries += code == INTERFACE_QUERY_CODE;
        requestSize = data.dataSize();
        // A string length that runs past the end of the reply.
        if (malformed_) return reply->writeInt32(100);
        if (code != INTERFACE_QUERY_CODE) return NO_SUCH_CODE;
        int32_t answered = reply->writeString16(interfaceName());
        return answered == STATUS_OK ? status_ : answered;
    }
    int queries = 0;
    size_t requestSize = 99;

private:
    int32_t status_;
    bool malformed_;
};

TEST(QueryInterfaceName, AnswersFailuresAndNull) {
    EXPECT_EQ(queryInterfaceName(nullptr).size(), 0u);
    auto good = sp<QueryObject>::make(STATUS_OK, false);
    EXPECT_EQ(queryInterfaceName(good), String16("q.IName"));
    EXPECT_EQ(good->queries, 1);
    EXPECT_EQ(good->requestSize, 0u);
    // A failed query yields nothing, even though the reply holds a name.
    EXPECT_EQ(queryInterfaceName(sp<QueryObject>::make(-1, false)).size(), 0u);
    EXPECT_EQ(queryInterfaceName(sp<QueryObject>::make(STATUS_OK, true)).size(), 0u);
}

}  // namespace
