// A daemon's command line, read front to back: options with a value ("--name VALUE" or
// "--name=VALUE"), flags, and plain words.
#pragma once

#include <cstddef>
#include <string>

class CommandLine {
public:
    CommandLine(int argc, char** argv) : argc_(argc), argv_(argv) {}

    bool atEnd() const { return index_ >= argc_; }
    // Takes the next word and its value when the word is the option; an option without a
    // value is taken too, and sets error().
    bool takeOption(const char* name, std::string* value);
    // The same for an option whose value is a positive count; one that is not sets error().
    bool takeCount(const char* name, size_t* count);
    // Takes the next word when it is one of the two.
    bool takeFlag(const char* name, const char* otherName = nullptr);
    // Takes the next word, whatever it is.
    std::string takeWord() { return argv_[index_++]; }
    // The same, where argv holds it: as long as argv lasts, which for main's is the process.
    const char* takeWordInPlace() { return argv_[index_++]; }
    // Empty while nothing is wrong: "--NAME needs a value".
    const std::string& error() const { return error_; }

private:
    int argc_;
    char** argv_;
    int index_ = 1;
    std::string error_;
};
