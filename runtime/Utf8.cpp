/*
 * Encodes String16 text as UTF-8 one code point at a time, and decodes UTF-8 back through the
 * String16 length constructor.
 */
#include "String16.h"

namespace pontrel {

namespace {

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // 0xE9 takes two bytes: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string toUtf8(const String16& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        String16::CodePoint c = text.codePointAt(i);
        // A position that codePointAt marks invalid is written as U+FFFD, and i still advances by
        // its unit count.
        appendUtf8(out, c.valid ? c.value : 0xFFFD);
        i += c.units;
    }
    return out;
}

String16 fromUtf8(std::string_view text) {
    return String16(text.data(), text.size());
}

}  // namespace pontrel
