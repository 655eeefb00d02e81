// UTF-16 text, the form in which names travel between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Visibility.h"

namespace pontrel {

class PONTREL_API String16 {
public:
    // One code point of the text: its value and the units it takes. A surrogate without its
    // partner stands alone, one unit long, and is not valid.
    struct CodePoint {
        uint32_t value;
        size_t units;
        bool valid;
    };

    String16() = default;
    // Decodes UTF-8; every byte that is not part of a valid sequence becomes U+FFFD.
    explicit String16(const char* utf8);
    String16(const char* utf8, size_t length);
    String16(const char16_t* units, size_t length);
    explicit String16(std::u16string units);

    size_t size() const { return units_.size(); }
    bool empty() const { return units_.empty(); }
    char16_t operator[](size_t index) const { return units_[index]; }
    const char16_t* data() const { return units_.data(); }
    const std::u16string& units() const { return units_; }

    // The code point that starts at the index, which must be below size().
    CodePoint codePointAt(size_t index) const {
        char16_t unit = units_[index];
        if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1, true};
        if (unit <= 0xDBFF && index + 1 < units_.size()) {
            char16_t next = units_[index + 1];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                return {0x10000 + ((uint32_t{unit} - 0xD800) << 10 | (uint32_t{next} - 0xDC00)), 2,
                        true};
            }
        }
        return {unit, 1, false};
    }

    bool operator==(const String16& other) const { return units_ == other.units_; }
    // Orders by UTF-16 unit values.
    bool operator<(const String16& other) const { return units_ < other.units_; }

private:
    std::u16string units_;
};

// Every code point as UTF-8, a 0 unit as a 0 byte; an unpaired surrogate as U+FFFD.
PONTREL_API std::string toUtf8(const String16& text);
// The text as UTF-16; bytes that are no UTF-8 become U+FFFD, one for each.
PONTREL_API String16 fromUtf8(std::string_view text);

}  // namespace pontrel
