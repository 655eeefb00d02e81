// JSON as svcstat writes it: strings escaped so that the document is valid UTF-8 and shows no
// control on a terminal, and numbers as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pontrel {

// The text as a JSON string, quotes included: '"' and '\' escaped, the controls (C0, DEL, C1)
// and the line and paragraph separators as \u00XX or \u20XX, and each byte that is no part of
// UTF-8 as U+FFFD; everything else as it is.
std::string jsonString(std::string_view text);
// The same, or null.
std::string jsonStringOrNull(const std::optional<std::string>& text);
// A count, or null for none (NO_LIMIT).
std::string jsonCount(uint64_t count);

}  // namespace pontrel
