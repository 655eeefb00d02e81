/*
 * Tests NoticeLog::lines. Each line carries a priority prefix, "svcmgr: uid N pid N: ", the notice
 * text, and the name last with its controls and backslashes escaped. Output is also rate-limited:
 * past LINES_PER_SECOND lines within a second, lines returns empty strings and counts them, then
 * reports the count before the next line a second later.
 */
#include <gtest/gtest.h>

#include "NoticeLog.h"

using namespace pontrel;

namespace {

TEST(NoticeLog, EachLineHasItsPriorityWhoAndTheNameLast) {
    struct Case {
        const char* what;
        std::string name;
        std::string line;
    };
    // An empty name drops the trailing ": name" part altogether.
    const Case cases[] = {
        {"registration refused: the name is taken", "media.x",
         "<5>svcmgr: uid 1000 pid 42: registration refused: the name is taken: media.x\n"},
        {"dropped: it stalled", "", "<4>svcmgr: uid 1000 pid 42: dropped: it stalled\n"},
        // A name is shown as one line, whatever it holds.
        {"lookup refused: no room for another reference now", "a\nb\\",
         "<5>svcmgr: uid 1000 pid 42: lookup refused: no room for another reference now: "
         "a\\x0ab\\\\\n"},
    };
    for (const Case& c : cases) {
        // A fresh log for each case keeps the rate limit from carrying over between cases.
        NoticeLog log;
        EXPECT_EQ(log.lines(c.what, 1000, 42, c.name, NoticeLog::Clock::now()), c.line);
    }
}

TEST(NoticeLog, WritesAFewASecondAndCountsTheRest) {
    NoticeLog log;
    NoticeLog::Clock::time_point start = NoticeLog::Clock::now();
    size_t written = 0;
    for (size_t i = 0; i < NoticeLog::LINES_PER_SECOND + 5; i++) {
        // Every call uses the same instant, so the 5 calls over the limit return empty.
        written += !log.lines("dropped: it stalled", 1, 2, "", start).empty();
    }
    EXPECT_EQ(written, NoticeLog::LINES_PER_SECOND);
    // One second on, the 5 suppressed notices are summed up in one line, written before the new
    // notice.
    EXPECT_EQ(
        log.lines("dropped: it stalled", 1, 2, "", start + std::chrono::seconds(1)),
        "<4>svcmgr: 5 more notices not written\n<4>svcmgr: uid 1 pid 2: dropped: it stalled\n");
}

}  // namespace
