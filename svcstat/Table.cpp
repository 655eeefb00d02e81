/*
 * Aligns svcstat's tables in two passes: render first finds each column's widest cell by
 * textWidth, then pads every cell but a row's last to that width plus two spaces.
 */
#include "Table.h"

#include <algorithm>

namespace pontrel {

size_t textWidth(const std::string& text) {
    size_t width = 0;
    // Continuation bytes (10xxxxxx) add nothing, so "é", two bytes, counts as 1.
    for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

std::string Table::render() const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); i++) widths[i] = std::max(widths[i], textWidth(row[i]));
    }
    std::string out;
    for (const auto& row : rows_) {
        for (size_t i = 0; i < row.size(); i++) {
            out += row[i];
            if (i + 1 < row.size()) out.append(widths[i] - textWidth(row[i]) + 2, ' ');
        }
        out += '\n';
    }
    return out;
}

}  // namespace pontrel
