#include "CallDeadline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "TextOutput.h"

namespace pontrel {

namespace {

constexpr std::chrono::milliseconds DEFAULT_TIMEOUT = std::chrono::seconds(25);
// More whole seconds than this are taken as no number: they would overflow the clock's range.
constexpr size_t MAX_WHOLE_DIGITS = 9;

thread_local std::optional<std::chrono::milliseconds> threadTimeout;

}  // namespace

std::optional<std::chrono::milliseconds> parseCallTimeout(const char* text) {
    if (!text) return std::nullopt;
    // By hand rather than strtod, so that neither the locale nor "inf", hex or exponents apply.
    long long whole = 0;
    size_t digits = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; p++, digits++) whole = whole * 10 + (*p - '0');
    if (digits > MAX_WHOLE_DIGITS) return std::nullopt;
    long long thousandths = 0;
    size_t fraction = 0;
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++, fraction++) {
            if (fraction < 3) thousandths = thousandths * 10 + (*p - '0');
        }
        for (size_t i = fraction; i < 3; i++) thousandths *= 10;
    }
    if (*p != '\0' || digits + fraction == 0) return std::nullopt;
    long long milliseconds = whole * 1000 + thousandths;
    // Below a millisecond, but not zero: the shortest deadline there is.
    if (milliseconds == 0 && std::strpbrk(text, "123456789")) milliseconds = 1;
    return std::chrono::milliseconds(milliseconds);
}

std::chrono::milliseconds processCallTimeout() {
    static std::once_flag once;
    static std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
    std::call_once(once, [] {
        const char* text = std::getenv("PONTREL_TIMEOUT");
        if (!text) return;
        if (std::optional<std::chrono::milliseconds> parsed = parseCallTimeout(text)) {
            timeout = *parsed;
            return;
        }
        aerr << program_invocation_short_name << ": PONTREL_TIMEOUT='" << text
             << "' is no number of seconds; calls end after 25 s" << endl;
    });
    return timeout;
}

Deadline callDeadline() {
    std::chrono::milliseconds timeout = threadTimeout ? *threadTimeout : processCallTimeout();
    if (timeout.count() == 0) return std::nullopt;
    return std::chrono::steady_clock::now() + timeout;
}

std::optional<std::chrono::milliseconds> exchangeThreadCallTimeout(
    std::optional<std::chrono::milliseconds> timeout) {
    return std::exchange(threadTimeout, timeout);
}

}  // namespace pontrel
