// The example counter service as a person would try it: started by hand, called with pontrel.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Processes.h"

using namespace pontrel;

namespace {

// The dump pontrel prints of a reply that holds one i32.
std::string resultHolding(const char* word) {
    return std::string("Result: Parcel(\n  0x00000000: ") + word +
           "                            '....'\n)\n";
}

class ExampleCounter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.startServiceManager());
        ASSERT_GT(platform.startServer("example-counter", {"counter"}), 0);
    }

    TestPlatform platform;
};

TEST_F(ExampleCounter, AddsReadsAndResets) {
    EXPECT_EQ(platform.pontrel({"list"}).out,
              "Found 1 services:\n0\tcounter: [pontrel.example.ICounter]\n");
    struct Step {
        std::vector<std::string> call;
        std::string out;
    };
    const Step steps[] = {
        {{"2"}, resultHolding("00000000")},
        {{"1", "i32", "5"}, resultHolding("00000005")},
        {{"1", "i32", "-12"}, resultHolding("fffffff9")},
        // Past the range of an i32: refused, nothing in the reply, the total as it was.
        {{"1", "i32", "-2147483647"}, "Result: Parcel()\n"},
        // An unknown code, and an ADD without its amount.
        {{"9"}, "Result: Parcel()\n"},
        {{"1"}, "Result: Parcel()\n"},
        {{"2"}, resultHolding("fffffff9")},
        {{"3"}, resultHolding("fffffff9")},
        {{"2"}, resultHolding("00000000")},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = {"call", "counter"};
        args.insert(args.end(), step.call.begin(), step.call.end());
        RunResult r = platform.pontrel(args);
        EXPECT_EQ(r.out, step.out) << step.call[0];
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(ExampleCounter, OnlyItsOwnerResetsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another uid";
    ASSERT_EQ(platform.pontrel({"call", "counter", "1", "i32", "7"}).out,
              resultHolding("00000007"));
    RunOptions nobody;
    nobody.uid = 65534;
    EXPECT_EQ(platform.pontrel({"call", "counter", "3"}, nobody).out, "Result: Parcel()\n");
    EXPECT_EQ(platform.pontrel({"call", "counter", "1", "i32", "1"}, nobody).out,
              resultHolding("00000008"));
    EXPECT_EQ(platform.pontrel({"call", "counter", "3"}).out, resultHolding("00000008"));
}

}  // namespace
