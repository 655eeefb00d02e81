// How long a call to another process may take: PONTREL_TIMEOUT for the whole process (25 s
// when it is unset), or what a thread sets for the calls it makes itself.
#pragma once

#include <chrono>
#include <optional>

#include "Deadline.h"

namespace pontrel {

// Seconds, with decimals allowed ("2", "0.25"), as milliseconds; zero for no deadline.
// Nothing when the text is no such number.
std::optional<std::chrono::milliseconds> parseCallTimeout(const char* text);

// The process's timeout, read from the environment once; a value that cannot be read is
// reported on standard error, that once, and the default applies.
std::chrono::milliseconds processCallTimeout();

// The deadline of a call that starts now on this thread: none when calls may wait for ever.
Deadline callDeadline();

// Sets the timeout of the calls this thread makes (zero: no deadline; nothing: the process's
// again) and returns the one it replaces.
[[nodiscard]] std::optional<std::chrono::milliseconds> exchangeThreadCallTimeout(
    std::optional<std::chrono::milliseconds> timeout);

}  // namespace pontrel
