/*
 * Tests how encodeArguments turns the words after a call command into a Parcel. The typed words
 * i32, s16 and null each append one value, while "intent" starts a record that takes every later
 * word as a key=value pair. encode builds a null-terminated argv, runs the encoder and returns
 * three things: the parcel as hex, the RunState, and optind afterwards. Each expected value is
 * written directly through Wire, so the two hex strings must match byte for byte.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ArgumentEncoder.h"
#include "Wire.h"

using namespace pontrel;

namespace {

struct Encoded {
    std::string hex;
    // cursor holds optind after encoding, which is the index of the word where encoding stopped or
    // words.size() when all were taken.
    RunState state;
    int cursor = 0;
};

// Encodes the words as they would follow "call NAME CODE".
Encoded encode(std::vector<std::string> words) {
    // words is taken by value, so the data() pointers stay valid for the whole call; the trailing
    // nullptr mirrors main's argv.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Encoded result;
    Parcel data;
    // The cursor is read back from optind, so it is reset before every call so that one encode
    // does not start where the previous one left off.
    optind = 0;
    encodeArguments(data, static_cast<int>(words.size()), argv.data(), result.state);
    result.hex = toHex({data.data(), data.data() + data.dataSize()});
    result.cursor = optind;
    return result;
}

std::string intentRecord(const char* action, const char* data, const char* type, int flags,
                         const char* component) {
    Wire w;
    auto text = [&w](const char* s) {
        if (s) {
            // Widens byte by byte, one UTF-16 unit per char, which is right only for the ASCII
            // values these tests pass.
            std::string narrow(s);
            w.s16(std::u16string(narrow.begin(), narrow.end()));
        } else {
            w.nullString();
        }
    };
    text(action);
    text(data);
    text(type);
    w.i32(flags);
    text(component);
    // Every expected record ends with these two fixed words, whatever the keys set.
    w.i32(0).i32(-1);
    return w.hex();
}

TEST(ArgumentEncoder, TypedArgumentsInOrder) {
    Encoded e = encode({"i32", "7", "s16", "hi", "null"});
    EXPECT_EQ(e.hex, Wire().i32(7).s16(u"hi").nullObject().hex());
    EXPECT_EQ(e.state.status, 0);
    EXPECT_FALSE(e.state.usageWanted);
    // All five words were consumed, so the cursor equals the word count.
    EXPECT_EQ(e.cursor, 5);
    // "x" encodes as 0, and " 12abc" as 12: the leading space is skipped and the trailing letters
    // are ignored.
    EXPECT_EQ(encode({"i32", "x", "i32", "-5", "i32", " 12abc"}).hex,
              Wire().i32(0).i32(-5).i32(12).hex());
    // UTF-8 input is re-encoded: é becomes one UTF-16 unit and U+1F600 becomes a surrogate pair.
    EXPECT_EQ(encode({"s16", "\xc3\xa9\xf0\x9f\x98\x80"}).hex,
              Wire().s16(u"\u00e9\U0001F600").hex());
    EXPECT_EQ(encode({"s16", ""}).hex, Wire().s16(u"").hex());
}

TEST(ArgumentEncoder, IntentRecords) {
    EXPECT_EQ(encode({"intent"}).hex, intentRecord(nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(encode({"intent", "action=VIEW", "launchFlags=16", "component=a/b"}).hex,
              intentRecord("VIEW", nullptr, nullptr, 16, "a/b"));
    // Every later word is a key=value pair, keywords included.
    Encoded keywords = encode({"intent", "action=X", "i32", "5"});
    EXPECT_EQ(keywords.hex, intentRecord("X", nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(keywords.state.status, 0);
    // Runs of '=' separate once, text after a second '=' is dropped, a bare key clears.
    EXPECT_EQ(encode({"intent", "==data==d1=x", "type=t", "type", "action=a=b"}).hex,
              intentRecord("a", "d1", nullptr, 0, nullptr));
    EXPECT_EQ(encode({"intent", "launchFlags=9", "launchFlags"}).hex,
              intentRecord(nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(encode({"intent", "launchFlags="}).hex,
              intentRecord(nullptr, nullptr, nullptr, 0, nullptr));
}

TEST(ArgumentEncoder, CategoriesOfAnyLengthChangeNothing) {
    std::string names = "categories=";
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of "," + a string.
    for (int i = 0; i < 40; i++) {
        if (i) names += ',';
        names += "cat";
        names += std::to_string(i);
    }
    EXPECT_EQ(encode({"intent", "action=A", names, "categories", "categories=,,,"}).hex,
              intentRecord("A", nullptr, nullptr, 0, nullptr));
}

TEST(ArgumentEncoder, ErrorsKeepWhatWasWrittenAndStop) {
    Encoded missingInt = encode({"s16", "a", "i32"});
    EXPECT_EQ(missingInt.hex, Wire().s16(u"a").hex());
    // The missing value stops encoding with status 10 and a request for usage, and the s16 already
    // written stays in the parcel.
    EXPECT_EQ(missingInt.state.status, 10);
    EXPECT_TRUE(missingInt.state.usageWanted);

    Encoded missingString = encode({"i32", "1", "s16"});
    EXPECT_EQ(missingString.hex, Wire().i32(1).hex());
    EXPECT_EQ(missingString.state.status, 10);

    // The match is case-sensitive, so "I32" is unknown; the cursor stops on it at index 2 and the
    // final i32 is never written.
    Encoded unknown = encode({"i32", "1", "I32", "2", "i32", "3"});
    EXPECT_EQ(unknown.hex, Wire().i32(1).hex());
    EXPECT_EQ(unknown.cursor, 2);
    EXPECT_TRUE(unknown.state.usageWanted);

    Encoded emptyAfterIntent = encode({"intent", "action=A", "", "i32", "1"});
    EXPECT_EQ(emptyAfterIntent.hex, intentRecord("A", nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(emptyAfterIntent.state.status, 10);
    // The empty word stops the intent record with status 10, and the cursor points at that word.
    EXPECT_EQ(emptyAfterIntent.cursor, 2);
}

}  // namespace
