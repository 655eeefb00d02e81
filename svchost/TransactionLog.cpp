#include "TransactionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Plain ASCII JSON: every unit outside the printable range is escaped, which keeps any
// name, valid UTF-16 or not, exact and readable.
void appendJsonString(std::string& out, const String16& text) {
    out.push_back('"');
    for (size_t i = 0; i < text.size(); i++) {
        char16_t unit = text[i];
        if (unit == '"' || unit == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(unit));
        } else if (unit >= 0x20 && unit < 0x7f) {
            out.push_back(static_cast<char>(unit));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(unit));
            out.append(escape);
        }
    }
    out.push_back('"');
}

}  // namespace

std::string formatLogLine(const LoggedTransaction& t) {
    static const char hex[] = "0123456789abcdef";
    std::string line = "{\"service\":";
    appendJsonString(line, *t.service);
    line += ",\"code\":" + std::to_string(t.code);
    line += ",\"flags\":" + std::to_string(t.flags);
    line += ",\"data\":\"";
    line.reserve(line.size() + t.dataSize * 2 + 64);
    for (size_t i = 0; i < t.dataSize; i++) {
        line.push_back(hex[t.data[i] >> 4]);
        line.push_back(hex[t.data[i] & 15]);
    }
    line += "\",\"uid\":" + std::to_string(t.uid);
    line += ",\"pid\":" + std::to_string(t.pid);
    line += "}\n";
    return line;
}

bool TransactionLog::open(const std::string& path) {
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return fd_.valid();
}

void TransactionLog::write(const LoggedTransaction& transaction) {
    if (!fd_) return;
    std::string line = formatLogLine(transaction);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}
