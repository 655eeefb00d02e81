// svcmgr's notices of refusals and dropped peers: one line each on standard error, with the
// priority prefix that the system log reads ("<5>" a refusal, "<4>" a dropped peer), the name
// it concerns last when there is one, and no more than a few a second, so that a peer that
// misbehaves on purpose cannot flood the log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace pontrel {

class NoticeLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t LINES_PER_SECOND = 20;

    // What happened and to whom, and the name it concerns (UTF-8; empty for none, and its
    // controls escaped); the priority follows from "dropped" at its start.
    void note(const char* what, uid_t uid, pid_t pid, std::string_view name = {});
    // The same with the moment given, for tests. Returns the lines it writes.
    std::string lines(const char* what, uid_t uid, pid_t pid, std::string_view name,
                      Clock::time_point now);

private:
    Clock::time_point windowStart_{};
    size_t inWindow_ = 0;
    size_t suppressed_ = 0;
};

}  // namespace pontrel
