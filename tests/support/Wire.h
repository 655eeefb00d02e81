// Builds expected wire bytes by hand, independently of Parcel, and reads svchost's log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pontrel {

class Wire {
public:
    Wire& i32(int32_t value);
    // A string16 of the given UTF-16 units: length, units, a 0 unit, zero padding.
    Wire& s16(const std::u16string& units);
    Wire& nullString() { return i32(-1); }
    Wire& nullObject() { return i32(0).i32(0); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::string hex() const;

private:
    std::vector<uint8_t> bytes_;
};

struct LoggedCall {
    std::string service;
    uint32_t code = 0;
    uint32_t flags = 0;
    long size = -1;    // of the request's data
    std::string data;  // lower-case hex, of its first bytes
    long uid = -1;
    long pid = -1;
};

// Parses svchost's log lines; a line that does not parse yields a LoggedCall with code 0 and
// an empty service.
std::vector<LoggedCall> readCallLog(const std::string& path);

std::string toHex(const std::vector<uint8_t>& bytes);

}  // namespace pontrel
