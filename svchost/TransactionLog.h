// One JSON line per received transaction, written before the reply goes out.
#pragma once

#include <pontrel/platform/String16.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct LoggedTransaction {
    const pontrel::String16* service = nullptr;
    uint32_t code = 0;
    uint32_t flags = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    uid_t uid = 0;
    pid_t pid = 0;
};

// The bytes of a request's data a line keeps: a caller that sends 1 MiB grows the file by
// a line of bounded length, whose size says how much there was.
constexpr size_t LOGGED_DATA_BYTES = 256;

// {"service":"foo","code":1,"flags":0,"size":300,"data":"<hex of the first 256 bytes>",
//  "uid":0,"pid":123}
std::string formatLogLine(const LoggedTransaction& transaction);

class TransactionLog {
public:
    // Appends to the file, creating it if need be. 0, or a negative errno.
    [[nodiscard]] int open(const std::string& path);
    bool enabled() const { return file_ != nullptr; }
    void write(const LoggedTransaction& transaction);

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};
