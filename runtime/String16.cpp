/*
 * Builds String16 values from UTF-8 or from UTF-16 units. UTF-8 goes through decodeUtf8, which
 * reads one sequence at a time with decodeSequence and turns each code point above U+FFFF into a
 * surrogate pair. A byte that starts no well-formed sequence becomes one U+FFFD, and decoding
 * resumes at the next byte. UTF-16 units are stored as given.
 */
#include "String16.h"

#include <cstdint>
#include <cstring>

namespace pontrel {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at the start of s; returns its length, or 0 when
// the bytes there do not form one (truncated, overlong, surrogate or beyond U+10FFFF).
size_t decodeSequence(const unsigned char* s, size_t available, uint32_t* codePoint) {
    unsigned char lead = s[0];
    size_t length;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off by the end of input never reads past
    // available.
    if (available < length) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    // Catches the overlong forms the lead ranges let through: E0 80 80 builds 0, below the minimum
    // 0x800. Bytes E2 82 AC build 2, then 0x82, then 0x20AC, which passes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

std::u16string decodeUtf8(const char* text, size_t length) {
    std::u16string units;
    units.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        uint32_t codePoint;
        size_t used = decodeSequence(bytes + i, length - i, &codePoint);
        if (used == 0) {
            units.push_back(REPLACEMENT);
            // Only one byte is skipped, so each byte of a broken sequence gets its own
            // replacement, continuation bytes included.
            i++;
            continue;
        }
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(codePoint));
        }
        i += used;
    }
    return units;
}

}  // namespace

String16::String16(const char* utf8) : units_(decodeUtf8(utf8, std::strlen(utf8))) {}

String16::String16(const char* utf8, size_t length) : units_(decodeUtf8(utf8, length)) {}

String16::String16(const char16_t* units, size_t length) : units_(units, length) {}

String16::String16(std::u16string units) : units_(std::move(units)) {}

}  // namespace pontrel
