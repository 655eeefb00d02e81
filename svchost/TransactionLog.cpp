#include "TransactionLog.h"

#include <algorithm>
#include <cerrno>

using namespace pontrel;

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
    line += ",\"size\":" + std::to_string(t.dataSize);
    line += ",\"data\":\"";
    size_t logged = std::min(t.dataSize, LOGGED_DATA_BYTES);
    line.reserve(line.size() + logged * 2 + 64);
    for (size_t i = 0; i < logged; i++) {
        line.push_back(hex[t.data[i] >> 4]);
        line.push_back(hex[t.data[i] & 15]);
    }
    line += "\",\"uid\":" + std::to_string(t.uid);
    line += ",\"pid\":" + std::to_string(t.pid);
    line += "}\n";
    return line;
}

int TransactionLog::open(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (!file) return -errno;
    file_.reset(file);
    // Unbuffered: each line goes out in one write, before the reply.
    return std::setvbuf(file, nullptr, _IONBF, 0) == 0 ? 0 : -EINVAL;
}

void TransactionLog::write(const LoggedTransaction& transaction) {
    if (!file_) return;
    std::string line = formatLogLine(transaction);
    // A log that can no longer be written loses lines; the service goes on, and so do the
    // lines after it.
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) {
        std::clearerr(file_.get());
    }
}
