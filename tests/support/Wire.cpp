/*
 * Writes wire values byte by byte, without Parcel, to compare against what the code under test
 * sends, and turns bytes into hex. readCallLog scans each line of svchost's log for "key": markers
 * instead of using a full JSON parser.
 */
#include "Wire.h"

#include "Processes.h"

namespace pontrel {

Wire& Wire::i32(int32_t value) {
    auto v = static_cast<uint32_t>(value);
    // Least significant byte first: 1 becomes 01 00 00 00.
    for (int i = 0; i < 4; i++) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Wire& Wire::s16(const std::u16string& units) {
    i32(static_cast<int32_t>(units.size()));
    size_t start = bytes_.size();
    for (char16_t u : units) {
        bytes_.push_back(static_cast<uint8_t>(u));
        bytes_.push_back(static_cast<uint8_t>(u >> 8));
    }
    bytes_.push_back(0);
    bytes_.push_back(0);
    while ((bytes_.size() - start) % 4) bytes_.push_back(0);
    return *this;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High nibble first, lower-case: 0x5A gives "5a".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Wire::hex() const {
    return toHex(bytes_);
}

namespace {

// The text after `"key":` up to the next ',' or '}' outside a string; empty when absent.
std::string field(const std::string& line, const std::string& key) {
    std::string marker = "\"" + key + "\":";
    size_t start = line.find(marker);
    if (start == std::string::npos) return "";
    start += marker.size();
    // Only the first occurrence of the key counts. An unquoted value with no following ',' or '}'
    // runs to the end of the line.
    if (line[start] != '"') return line.substr(start, line.find_first_of(",}", start) - start);
    std::string value;
    for (size_t i = start + 1; i < line.size() && line[i] != '"'; i++) {
        // A backslash keeps the next character as it is, so \" gives " and \n gives n.
        if (line[i] == '\\' && i + 1 < line.size()) i++;
        value.push_back(line[i]);
    }
    return value;
}

long number(const std::string& text) {
    // Digits only, so a sign or an empty field gives -1.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(text);
}

}  // namespace

std::vector<LoggedCall> readCallLog(const std::string& path) {
    std::vector<LoggedCall> calls;
    for (const std::string& line : readLines(path)) {
        LoggedCall call;
        if (line.size() > 2 && line.front() == '{' && line.back() == '}') {
            call.service = field(line, "service");
            // A braced line with no usable code or flags gets 0xFFFFFFFF, from the cast of -1.
            call.code = static_cast<uint32_t>(number(field(line, "code")));
            call.flags = static_cast<uint32_t>(number(field(line, "flags")));
            call.size = number(field(line, "size"));
            call.data = field(line, "data");
            call.uid = number(field(line, "uid"));
            call.pid = number(field(line, "pid"));
        }
        // Every line adds an entry, parsed or not, so entry positions match line positions.
        calls.push_back(call);
    }
    return calls;
}

}  // namespace pontrel
