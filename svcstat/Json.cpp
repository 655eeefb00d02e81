/*
 * Turns text and counts into JSON tokens for svcstat. The text is walked one UTF-8 sequence at a
 * time, so multi-byte characters are copied whole and their lead byte decides what gets escaped.
 */
#include "Json.h"

#include <cstdio>

#include "ServiceManagerProtocol.h"
#include "TextEscapes.h"

namespace pontrel {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    auto escape = [&](unsigned value) {
        char written[8];
        int n = std::snprintf(written, sizeof(written), "\\u%04x", value);
        out.append(written, static_cast<size_t>(n));
    };
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = utf8SequenceLength(text, at);
        // An invalid byte becomes U+FFFD and the walk moves on by a single byte, so the byte after
        // it is judged afresh.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            length = 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            escape(static_cast<unsigned char>(text[at + 1]));
        } else if (c == 0xE2 && text[at + 1] == '\x80' &&
                   (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
            escape(text[at + 2] == '\xA8' ? 0x2028 : 0x2029);
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out + "\"";
}

std::string jsonStringOrNull(const std::optional<std::string>& text) {
    return text ? jsonString(*text) : "null";
}

std::string jsonCount(uint64_t count) {
    return count == NO_LIMIT ? "null" : std::to_string(count);
}

}  // namespace pontrel
