// pontrel call: the send parcel as the service receives it, the reply dump, the diagnostics.
#include <gtest/gtest.h>

#include "Processes.h"
#include "Wire.h"

using namespace pontrel;

namespace {

// Call-log entries with this code are interface queries, which pontrel sends before every call;
// the tests compare against it to tell the query apart from the call itself.
constexpr uint32_t QUERY = 0x5F4E5446;

// Each test gets its own platform, with svcmgr and one host serving five names; the host appends
// every transaction it receives to `log`, and newCalls reads that log.
class PontrelCall : public ::testing::Test {
protected:
    // Only foo and refusing give pontrel an interface name it can use; failing, garbled and
    // anonymous are registered but treated as absent, as
    // ServicesThatCannotNameTheirInterfaceDoNotExist shows.
    void SetUp() override {
        ASSERT_TRUE(platform.startServiceManager());
        ASSERT_GT(
            platform.startHost({"foo=IFoo", "failing=IFail@fail-query", "garbled=IBad@bad-query",
                                "anonymous=", "refusing=IRefuse@fail-call"},
                               log),
            0);
    }

    // The calls logged since the last look, interface queries included.
    std::vector<LoggedCall> newCalls() {
        // The whole log is reread on each look, and `seen` skips what was already returned: with 2
        // seen and 4 logged, entries 2 and 3 come back and seen becomes 4.
        std::vector<LoggedCall> all = readCallLog(log);
        std::vector<LoggedCall> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    // Runs a call of foo and returns the data of the one call transaction it made.
    std::string sentData(const std::vector<std::string>& args, int expectedStatus = 0) {
        // Code 1 is fixed here, and calls[1].code is checked against it below.
        std::vector<std::string> full = {"call", "foo", "1"};
        full.insert(full.end(), args.begin(), args.end());
        RunResult r = platform.pontrel(full);
        EXPECT_EQ(r.status, expectedStatus) << r.err;
        std::vector<LoggedCall> calls = newCalls();
        // A run that reaches the service makes exactly two transactions, the query and then the
        // call; any other count returns an empty string, so the caller's comparison fails as well.
        if (calls.size() != 2) {
            ADD_FAILURE() << "expected the query and one call, got " << calls.size();
            return "";
        }
        EXPECT_EQ(calls[0].code, QUERY);
        EXPECT_EQ(calls[1].code, 1u);
        EXPECT_EQ(calls[1].flags, 0u);
        return calls[1].data;
    }

    // Every parcel pontrel sends to foo starts with this token, so each expected parcel is built
    // on top of it.
    static Wire token() { return Wire().s16(u"IFoo"); }

    TestPlatform platform;
    std::string log = platform.dir() + "/calls.log";
    size_t seen = 0;
};

// With no arguments the parcel sent is just the token, and the dumped reply holds the same bytes:
// length 4, then the UTF-16 units of IFoo, padded to a whole word.
TEST_F(PontrelCall, ResultIsTheDumpOfTheReply) {
    RunResult r = platform.pontrel({"call", "foo", "3"});
    EXPECT_EQ(r.out,
              "Result: Parcel(\n"
              "  0x00000000: 00000004 00460049 006f006f 00000000 '....I.F.o.o.....'\n"
              ")\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<LoggedCall> calls = newCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].code, 3u);
    EXPECT_EQ(calls[1].data, token().hex());
}

// The encoder's cases are its unit tests'; this is the whole road, once, through processes.
TEST_F(PontrelCall, EveryKindOfArgumentReachesTheService) {
    // s16 turns the UTF-8 argument into UTF-16, so the emoji becomes two units. An intent writes
    // its action, two null strings, launchFlags and component, then 0 and -1.
    Wire expected = token().i32(-5).s16(u"\u00e9\U0001F600").nullObject();
    expected.s16(u"VIEW").nullString().nullString().i32(16).s16(u"a/b").i32(0).i32(-1);
    EXPECT_EQ(sentData({"i32", "-5", "s16", "\xc3\xa9\xf0\x9f\x98\x80", "null", "intent",
                        "action=VIEW", "launchFlags=16", "component=a/b"}),
              expected.hex());
}

TEST_F(PontrelCall, CodeIsTakenAsAnInteger) {
    // Text that is not a number gives 0, -1 wraps to 0xFFFFFFFF, and leading spaces, a plus sign
    // and trailing letters are accepted around the digits.
    for (auto [word, code] : std::vector<std::pair<std::string, uint32_t>>{
             {"abc", 0}, {"-1", 0xFFFFFFFFu}, {"  42x", 42}, {"+7", 7}}) {
        EXPECT_EQ(platform.pontrel({"call", "foo", word}).status, 0);
        std::vector<LoggedCall> calls = newCalls();
        ASSERT_EQ(calls.size(), 2u) << word;
        EXPECT_EQ(calls[1].code, code) << word;
    }
}

// Both errors come before any lookup, so the host logs nothing, not even an interface query.
TEST_F(PontrelCall, MissingServiceOrCodeMakesNoLookup) {
    RunResult none = platform.pontrel({"call"});
    EXPECT_EQ(none.err, "pontrel: No service specified for call\n");
    EXPECT_EQ(none.out, PONTREL_USAGE);
    EXPECT_EQ(none.status, 10);
    RunResult noCode = platform.pontrel({"call", "foo"});
    EXPECT_EQ(noCode.err, "pontrel: No code specified for call\n");
    EXPECT_EQ(noCode.out, PONTREL_USAGE);
    EXPECT_EQ(noCode.status, 10);
    EXPECT_TRUE(newCalls().empty());
}

TEST_F(PontrelCall, ServicesThatCannotNameTheirInterfaceDoNotExist) {
    // nothere is missing from svcmgr, while the other three are registered but give no usable
    // interface name. All four get the same message and status 10.
    for (const std::string name : {"nothere", "failing", "garbled", "anonymous"}) {
        RunResult r = platform.pontrel({"call", name, "1", "i32", "5"});
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "pontrel: Service " + name + " does not exist\n");
        EXPECT_EQ(r.status, 10);
        // Only the interface query reached the service.
        for (const LoggedCall& call : newCalls()) EXPECT_EQ(call.code, QUERY) << name;
    }
}

// An argument error stops the parsing, but the parcel built so far is still sent. The merged
// output shows the diagnostic, then the Result dump, then the usage text.
TEST_F(PontrelCall, ArgumentErrorsStillSendWhatCameBefore) {
    RunOptions merged;
    merged.mergeOutput = true;
    RunResult r = platform.pontrel({"call", "foo", "3", "i32"}, merged);
    EXPECT_EQ(r.out,
              "pontrel: no integer supplied for 'i32'\n"
              "Result: Parcel(\n"
              "  0x00000000: 00000004 00460049 006f006f 00000000 '....I.F.o.o.....'\n"
              ")\n" +
                  std::string(PONTREL_USAGE));
    EXPECT_EQ(r.status, 10);
    ASSERT_EQ(newCalls().size(), 2u);

    // "s16" with no value drops only itself; "bogus" ends parsing before "i32 2"; an empty word
    // after an intent closes it with its defaults (flags 0, component null) and drops what
    // follows.
    EXPECT_EQ(sentData({"i32", "1", "s16"}, 10), token().i32(1).hex());
    EXPECT_EQ(sentData({"s16", "a", "bogus", "i32", "2"}, 10), token().s16(u"a").hex());
    Wire intent = token().s16(u"A").nullString().nullString().i32(0).nullString().i32(0).i32(-1);
    EXPECT_EQ(sentData({"intent", "action=A", "", "i32", "2"}, 10), intent.hex());

    // Option words are case-sensitive. The call is still made, so the dump comes before the usage
    // text, and "==" after an intent is likewise an unknown option.
    RunResult unknown = platform.pontrel({"call", "foo", "1", "I32", "2"});
    EXPECT_EQ(unknown.err, "pontrel: unknown option I32\n");
    EXPECT_EQ(unknown.out.rfind("Result: Parcel(", 0), 0u);
    EXPECT_NE(unknown.out.find(PONTREL_USAGE), std::string::npos);
    RunResult empty = platform.pontrel({"call", "foo", "1", "intent", "=="});
    EXPECT_EQ(empty.err, "pontrel: unknown option ==\n");
    EXPECT_EQ(empty.status, 10);
}

// A refusal by the service is not pontrel's failure: status stays 0, and the reply, the token
// IRefuse followed by the 9 that was sent, is dumped as usual.
TEST_F(PontrelCall, FailingCallStillPrintsTheReply) {
    RunResult r = platform.pontrel({"call", "refusing", "2", "i32", "9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Result: Parcel(\n"
              "  0x00000000: 00000007 00520049 00660065 00730075 '....I.R.e.f.u.s.'\n"
              "  0x00000010: 00000065 00000009                   'e.......'\n"
              ")\n");
}

// When the host dies during the call, pontrel prints the empty reply and exits 0, and svcmgr then
// no longer lists the name.
TEST(PontrelCallToDyingHost, PrintsTheEmptyReplyAndExitsZero) {
    TestPlatform platform;
    ASSERT_TRUE(platform.startServiceManager());
    ASSERT_GT(platform.startHost({"doomed=IDoomed@die"}), 0);
    RunResult r = platform.pontrel({"call", "doomed", "1", "i32", "1"});
    EXPECT_EQ(r.out, "Result: Parcel()\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(platform.pontrel({"check", "doomed"}).out, "Service doomed: not found\n");
}

}  // namespace
