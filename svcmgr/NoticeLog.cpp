/*
 * Rate-limits notices in one-second windows, each opened by the first notice after the previous
 * window ends. lines() updates the counters and returns the text. note() supplies the current time
 * and writes the text to aerr.
 */
#include "NoticeLog.h"

#include <cstring>

#include "TextEscapes.h"
#include "TextOutput.h"

namespace pontrel {

std::string NoticeLog::lines(const char* what, uid_t uid, pid_t pid, std::string_view name,
                             Clock::time_point now) {
    std::string out;
    // The default windowStart_ is the clock's epoch, so the first notice always opens a window.
    if (now - windowStart_ >= std::chrono::seconds(1)) {
        if (suppressed_ > 0) {
            // With 25 notices in one window, 20 are written; the first notice of the next window
            // is preceded by "5 more notices not written".
            out += "<4>svcmgr: " + std::to_string(suppressed_) + " more notices not written\n";
        }
        windowStart_ = now;
        inWindow_ = 0;
        suppressed_ = 0;
    }
    if (inWindow_ >= LINES_PER_SECOND) {
        suppressed_++;
        return out;
    }
    inWindow_++;
    // Compares only the seven characters of "dropped", so any text beginning with it gets priority
    // 4.
    const char* priority = std::strncmp(what, "dropped", 7) == 0 ? "<4>" : "<5>";
    out += std::string(priority) + "svcmgr: uid " + std::to_string(uid) + " pid " +
           std::to_string(pid) + ": " + what;
    if (!name.empty()) out += ": " + withControlsEscaped(name);
    out += "\n";
    return out;
}

void NoticeLog::note(const char* what, uid_t uid, pid_t pid, std::string_view name) {
    std::string text = lines(what, uid, pid, name, Clock::now());
    if (!text.empty()) aerr.write(text.data(), text.size());
}

}  // namespace pontrel
