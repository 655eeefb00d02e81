// The two text streams: aout (standard output, buffered) and aerr (standard error).
#pragma once

#include <string>

#include "Visibility.h"

namespace pontrel {

class String8;

class PONTREL_API TextOutput {
public:
    // A buffered stream keeps its bytes until flush(), a full buffer or exit.
    TextOutput(int fd, bool buffered);
    ~TextOutput();
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    TextOutput& operator<<(const char* text);
    TextOutput& operator<<(unsigned value);
    TextOutput& operator<<(const String8& text);
    TextOutput& operator<<(TextOutput& (*manipulator)(TextOutput&));

    void write(const char* bytes, size_t length);
    void flush();
    // The first error of a write to the stream, a negated errno; 0 while every byte went
    // out. Bytes that could not be written are dropped, and later writes are still tried.
    int error() const { return -static_cast<int>(error_); }

private:
    void writeOut(const char* bytes, size_t length);

    int fd_;
    bool buffered_;
    // In the padding after buffered_: the object keeps the size and layout it had.
    unsigned short error_ = 0;
    std::string buffer_;
};

// Writes the end of line, "\n".
PONTREL_API TextOutput& endl(TextOutput& out);

extern PONTREL_API TextOutput aout;
extern PONTREL_API TextOutput aerr;

}  // namespace pontrel
