#include <cstdio>

#include "Parcel.h"
#include "TextOutput.h"

namespace pontrel {

namespace {

constexpr size_t ROW_BYTES = 16;
// Four words of eight digits with a space between them.
constexpr size_t WORDS_WIDTH = 4 * 8 + 3;

// One row: offset, the little-endian words, then the bytes as text.
void printRow(TextOutput& out, const uint8_t* row, size_t length, size_t offset) {
    char line[128];
    int n = std::snprintf(line, sizeof(line), "\n  0x%08zx: ", offset);
    size_t used = static_cast<size_t>(n);
    size_t wordsStart = used;
    for (size_t i = 0; i < length; i += 4) {
        if (i > 0) line[used++] = ' ';
        size_t wordLength = length - i < 4 ? length - i : 4;
        uint32_t value = 0;
        for (size_t k = 0; k < wordLength; k++) value |= uint32_t{row[i + k]} << (8 * k);
        // A short final word shows only the digits of the bytes it has.
        used += static_cast<size_t>(std::snprintf(line + used, sizeof(line) - used, "%0*x",
                                                  static_cast<int>(wordLength * 2), value));
    }
    while (used - wordsStart < WORDS_WIDTH) line[used++] = ' ';
    line[used++] = ' ';
    line[used++] = '\'';
    for (size_t i = 0; i < length; i++) {
        uint8_t c = row[i];
        line[used++] = c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.';
    }
    line[used++] = '\'';
    out.write(line, used);
}

}  // namespace

void Parcel::print(TextOutput& out, uint32_t /*flags*/) const {
    if (data_.empty()) {
        out << "Parcel()";
        return;
    }
    out << "Parcel(";
    for (size_t offset = 0; offset < data_.size(); offset += ROW_BYTES) {
        size_t length = data_.size() - offset < ROW_BYTES ? data_.size() - offset : ROW_BYTES;
        printRow(out, data_.data() + offset, length, offset);
    }
    out << "\n)";
}

}  // namespace pontrel
