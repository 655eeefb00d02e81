/*
 * At each position, withControlsEscaped asks utf8SequenceLength how many bytes form a valid
 * sequence there. Valid non-control sequences are copied whole. Anything else is written as one
 * escaped byte, so the walk resumes at the very next byte.
 */
#include "TextEscapes.h"

#include <cstdio>

namespace pontrel {

size_t utf8SequenceLength(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = length > 1 ? byte(at + 1) : 0;
    // These bounds reject overlong three- and four-byte forms, surrogates (ED followed by A0..BF)
    // and values past U+10FFFF (F4 followed by 90 or more); for example E0 80 80 fails here.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

std::string withControlsEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&](const char* form, unsigned value) {
        char written[8];
        int n = std::snprintf(written, sizeof(written), form, value);
        out.append(written, static_cast<size_t>(n));
    };
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = utf8SequenceLength(text, at);
        if (c == '\\') {
            out += "\\\\";
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            escape("\\x%02x", c);
            length = 1;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            // U+0080 to U+009F, CSI (U+009B) among them.
            escape("\\u%04x", static_cast<unsigned char>(text[at + 1]));
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace pontrel
