// svcmgr's command line and its notices, without a process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "NoticeLog.h"
#include "Options.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

// The error svcmgr's command line gives for the words, or "names N" for a good one.
std::string parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "svcmgr");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    Options options;
    std::string error;
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) return error;
    EXPECT_TRUE(error.empty());
    return "names " + std::to_string(options.limits.quotas.names);
}

TEST(SvcmgrOptions, CountsArePositiveNumbersAndAnythingUnknownIsAnError) {
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    };
    const Case cases[] = {
        {{"--max-names-per-uid", "7"}, "names 7"},
        {{"--max-names-per-uid=999999999999"}, "names 999999999999"},
        {{"--max-names-per-uid", "0"}, "--max-names-per-uid needs a positive number, not '0'"},
        {{"--max-names-per-uid", "7x"}, "--max-names-per-uid needs a positive number, not '7x'"},
        {{"--max-names-per-uid", "x"}, "--max-names-per-uid needs a positive number, not 'x'"},
        {{"--max-names-per-uid", "-1"}, "--max-names-per-uid needs a positive number, not '-1'"},
        {{"--max-names-per-uid", ""}, "--max-names-per-uid needs a positive number, not ''"},
        {{"--max-names-per-uid", "1000000000000"},
         "--max-names-per-uid needs a positive number, not '1000000000000'"},
        {{"--max-names-per-uid"}, "--max-names-per-uid needs a value"},
        {{"--max-names", "7"}, "unknown option '--max-names'"},
        {{"--socket", "/tmp/s", "stray"}, "unknown option 'stray'"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.words), c.expected) << c.words[0];
}

// One line a notice, its priority from what happened, and no more than the limit a second;
// the first line of the next second counts the rest.
TEST(NoticeLog, AFewLinesASecondAndThenHowManyWereLeftOut) {
    NoticeLog log;
    const NoticeLog::Clock::time_point start = NoticeLog::Clock::time_point() + 1h;
    EXPECT_EQ(log.lines("registration refused: the name is taken", 1000, 42, start),
              "<5>svcmgr: uid 1000 pid 42: registration refused: the name is taken\n");
    EXPECT_EQ(log.lines("dropped: stalled", 7, 8, start + 1ms),
              "<4>svcmgr: uid 7 pid 8: dropped: stalled\n");
    for (size_t i = 2; i < NoticeLog::LINES_PER_SECOND; i++) {
        EXPECT_EQ(log.lines("refused", 1, 2, start + 2ms), "<5>svcmgr: uid 1 pid 2: refused\n");
    }
    EXPECT_EQ(log.lines("refused", 1, 2, start + 500ms), "");
    EXPECT_EQ(log.lines("dropped: gone", 1, 2, start + 999ms), "");
    EXPECT_EQ(log.lines("refused", 3, 4, start + 1s),
              "<4>svcmgr: 2 more notices not written\n<5>svcmgr: uid 3 pid 4: refused\n");
    // A second with nothing left out says nothing of it.
    EXPECT_EQ(log.lines("refused", 3, 4, start + 2s), "<5>svcmgr: uid 3 pid 4: refused\n");
}

}  // namespace
