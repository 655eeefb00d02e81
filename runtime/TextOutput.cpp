#include "TextOutput.h"

#include <unistd.h>

#include <cstring>

#include "BlockingHook.h"
#include "String8.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

constexpr size_t FLUSH_THRESHOLD = 8192;

}  // namespace

static_assert(sizeof(TextOutput) == 2 * sizeof(int) + sizeof(std::string),
              "a TextOutput keeps its layout");

TextOutput aout(STDOUT_FILENO, true);
TextOutput aerr(STDERR_FILENO, false);

namespace {

// A process that another one serves may be watched by it: its output goes first. Set here,
// after aout exists, in every program that writes through aout.
[[maybe_unused]] const bool blockingHookSet = (setBlockingHook([] { aout.flush(); }), true);

}  // namespace

TextOutput::TextOutput(int fd, bool buffered) : fd_(fd), buffered_(buffered) {}

TextOutput::~TextOutput() {
    flush();
}

void TextOutput::write(const char* bytes, size_t length) {
    if (!buffered_) {
        // Whatever is waiting on standard output comes first, so that both streams keep the
        // order of writing when they share a file.
        aout.flush();
        writeOut(bytes, length);
        return;
    }
    buffer_.append(bytes, length);
    if (buffer_.size() >= FLUSH_THRESHOLD) flush();
}

void TextOutput::flush() {
    if (buffer_.empty()) return;
    writeOut(buffer_.data(), buffer_.size());
    buffer_.clear();
}

// A closed or broken stream loses its text and keeps the error; the program goes on.
void TextOutput::writeOut(const char* bytes, size_t length) {
    int status = writeAll(fd_, {bytes, length});
    if (status != 0 && error_ == 0) error_ = static_cast<unsigned short>(-status);
}

TextOutput& TextOutput::operator<<(const char* text) {
    write(text, std::strlen(text));
    return *this;
}

TextOutput& TextOutput::operator<<(unsigned value) {
    char digits[16];
    char* end = digits + sizeof(digits);
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write(p, static_cast<size_t>(end - p));
    return *this;
}

TextOutput& TextOutput::operator<<(const String8& text) {
    write(text.c_str(), text.size());
    return *this;
}

TextOutput& TextOutput::operator<<(TextOutput& (*manipulator)(TextOutput&)) {
    return manipulator(*this);
}

TextOutput& endl(TextOutput& out) {
    out.write("\n", 1);
    return out;
}

}  // namespace pontrel
