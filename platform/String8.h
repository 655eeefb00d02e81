// 8-bit text, used for printing.
#pragma once

#include <cstddef>
#include <string>

namespace pontrel {

// Owns its own copy of the text; c_str() points into it and may change after any append.
class String8 {
public:
    String8() = default;
    // The text must not be null, since building a std::string from a null pointer is undefined.
    explicit String8(const char* text) : bytes_(text) {}

    void append(const char* text) { bytes_.append(text); }
    // Copies exactly length bytes, zero bytes included.
    void append(const char* bytes, size_t length) { bytes_.append(bytes, length); }

    size_t size() const { return bytes_.size(); }
    const char* c_str() const { return bytes_.c_str(); }
    const std::string& string() const { return bytes_; }

    bool operator==(const String8& other) const { return bytes_ == other.bytes_; }

private:
    std::string bytes_;
};

}  // namespace pontrel
