// What the fuzz targets share: reading an input front to back, checks that abort with a
// message, and a check that an input leaves the descriptors as it found them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The message goes where the sanitizers report, which stays open when the fuzzer closes the
// target's standard error.
inline void require(bool condition, const char* what) {
    if (!condition) {
        char line[256];
        std::snprintf(line, sizeof(line), "fuzz check failed: %s", what);
        __sanitizer_report_error_summary(line);
        std::abort();
    }
}

// Takes an input apart from the front, so that seeds are easy to write by hand; past the end
// every read gives zeros or nothing.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    uint16_t half() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) value |= uint32_t{byte()} << (8 * i);
        return value;
    }
    std::vector<uint8_t> bytes(size_t length) {
        size_t left = size_ - position_;
        if (length > left) length = left;
        std::vector<uint8_t> out(data_ + position_, data_ + position_ + length);
        position_ += length;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(size_ - position_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Descriptors open in this process (the listing's own included, the same each time).
inline int openDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    ::closedir(dir);
    return count;
}

// Made at the start of one input; checks at its end that the input left no descriptor open
// and closed none that was not its own.
class DescriptorBalance {
public:
    DescriptorBalance() : count_(openDescriptorCount()) {}
    ~DescriptorBalance() {
        require(openDescriptorCount() == count_, "descriptors do not balance after the input");
    }
    DescriptorBalance(const DescriptorBalance&) = delete;
    DescriptorBalance& operator=(const DescriptorBalance&) = delete;

private:
    int count_;
};

inline int openDevNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// What each target does with one input; the entry point below checks, around it, that the
// input leaves the descriptors as it found them.
void fuzzOneInput(InputReader& input);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    DescriptorBalance balance;
    InputReader input(bytes, size);
    fuzzOneInput(input);
    return 0;
}
