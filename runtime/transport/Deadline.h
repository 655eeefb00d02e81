// A moment by which a wait must end; none means it may wait for ever.
#pragma once

#include <chrono>
#include <optional>

namespace pontrel {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left until the deadline, for poll(2): -1 without one, 0 once it has passed.
int millisecondsLeft(const Deadline& deadline);
bool passed(const Deadline& deadline);
// The earlier of the two.
Deadline earlier(const Deadline& a, const Deadline& b);

}  // namespace pontrel
