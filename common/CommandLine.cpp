/*
 * Walks argv one word at a time from index_, each take method advancing past a word only when it
 * matches, so a caller tries its options in turn and falls back to takeWord. An option whose value
 * is missing or bad is still consumed and returns true, leaving a message in error_ that the
 * caller checks.
 */
#include "CommandLine.h"

#include <cstring>

bool CommandLine::takeOption(const char* name, std::string* value) {
    if (atEnd()) return false;
    const char* word = argv_[index_];
    size_t length = std::strlen(name);
    // A prefix match alone would also take "--namex"; the checks below accept only '=' or the
    // word's end right after the name.
    if (std::strncmp(word, name, length) != 0) return false;
    if (word[length] == '=') {
        *value = word + length + 1;
        index_++;
        return true;
    }
    if (word[length] != '\0') return false;
    index_++;
    // The option was the last word: it is consumed and true is returned with *value untouched, so
    // only error_ tells.
    if (atEnd()) {
        error_ = std::string(name) + " needs a value";
        return true;
    }
    *value = argv_[index_++];
    return true;
}

bool CommandLine::takeCount(const char* name, size_t* count) {
    std::string value;
    if (!takeOption(name, &value)) return false;
    if (!error_.empty()) return true;
    // Twelve digits are more than any limit needs, and far from what overflows.
    if (value.empty() || value.size() > 12 ||
        value.find_first_not_of("0123456789") != std::string::npos || std::stoull(value) == 0) {
        error_ = std::string(name) + " needs a positive number, not '" + value + "'";
    } else {
        *count = std::stoull(value);
    }
    return true;
}

bool CommandLine::takeFlag(const char* name, const char* otherName) {
    if (atEnd()) return false;
    const char* word = argv_[index_];
    if (std::strcmp(word, name) != 0 && !(otherName && std::strcmp(word, otherName) == 0)) {
        return false;
    }
    index_++;
    return true;
}
