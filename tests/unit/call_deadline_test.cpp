/*
 * Checks two things. First, which timeout texts parseCallTimeout accepts: plain decimal seconds
 * only, turned into milliseconds. Second, that nested CallTimeout scopes set the deadline
 * callDeadline reports for the current thread and restore the outer one on exit.
 */
#include <gtest/gtest.h>
#include <pontrel/Client.h>

#include "CallDeadline.h"

using namespace pontrel;

namespace {

using std::chrono::milliseconds;

TEST(CallTimeout, SecondsWithDecimalsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<milliseconds> timeout;
    };
    // Worked values: 1.23456 s is 1234.56 ms and gives 1234, while 0.0001 s gives 1 rather than 0.
    // Any sign, exponent, space, unit, hex or too-large value is rejected.
    const Case cases[] = {
        {"25", milliseconds(25000)},
        {"0.25", milliseconds(250)},
        {"2.", milliseconds(2000)},
        {".5", milliseconds(500)},
        {"0", milliseconds(0)},
        {"0.0001", milliseconds(1)},
        {"1.23456", milliseconds(1234)},
        {"", std::nullopt},
        {".", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"inf", std::nullopt},
        {" 5", std::nullopt},
        {"5s", std::nullopt},
        {"0x10", std::nullopt},
        {"1234567890", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseCallTimeout(c.text), c.timeout) << c.text;
}

TEST(CallTimeout, AScopeSetsTheDeadlineOfThisThreadsCalls) {
    {
        pontrel::CallTimeout none(milliseconds(0));
        // A zero timeout means calls in this scope have no deadline.
        EXPECT_FALSE(callDeadline());
        {
            pontrel::CallTimeout shortOne(milliseconds(100));
            Deadline deadline = callDeadline();
            ASSERT_TRUE(deadline);
            // The deadline was fixed when the scope began, so it cannot lie later than now plus
            // 100 ms.
            EXPECT_LE(*deadline, std::chrono::steady_clock::now() + milliseconds(100));
        }
        EXPECT_FALSE(callDeadline());
    }
    // Outside every scope, the thread still has a deadline.
    EXPECT_TRUE(callDeadline());
}

}  // namespace
