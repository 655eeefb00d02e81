// A table of text with a header row and aligned columns, as svcstat prints its lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pontrel {

class Table {
public:
    explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    // As many cells as the header; their controls escaped already.
    void addRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    // Every row on a line, each column as wide as its widest cell (in code points) and two
    // spaces apart, the last one unpadded.
    std::string render() const;

private:
    std::vector<std::vector<std::string>> rows_;
};

// Code points in UTF-8 text: the bytes that begin one.
size_t textWidth(const std::string& text);

}  // namespace pontrel
