// Text from elsewhere (a process name, a user name, a service name) shown on a line among
// others, in a log or a table: its controls written out, never obeyed, and the line one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pontrel {

// The length of the UTF-8 sequence that begins at text[at], or 0 when none does: a lead byte,
// its continuation bytes, and neither an overlong form nor a surrogate nor past U+10FFFF.
size_t utf8SequenceLength(std::string_view text, size_t at);

// The text with every control visible: a C0 control or DEL as \xHH, a C1 control as \u00HH,
// a byte that is not part of UTF-8 as \xHH, and a backslash as \\, so that none of these can
// be forged; everything else as it is. HH are lower-case hexadecimal digits.
std::string withControlsEscaped(std::string_view text);

}  // namespace pontrel
