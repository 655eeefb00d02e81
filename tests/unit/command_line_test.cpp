/*
 * Tests CommandLine. scan prepends a program name and, at each step, tries --opt first, then
 * -h/--help, then takes a plain word, recording what each word became. The ordering means a word
 * matched as an option never reaches the later branches. A separate table checks takeCount's range
 * and its error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

// What a daemon would make of the words: "value" for --opt's value, "word" for the others,
// "flag" for -h; "error" for what CommandLine reported.
std::vector<std::string> scan(std::vector<std::string> words) {
    // argv[0] is skipped by CommandLine, since no "word daemon" entry ever appears in the results.
    words.insert(words.begin(), "daemon");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    CommandLine line(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> seen;
    while (!line.atEnd()) {
        std::string value;
        if (line.takeOption("--opt", &value)) {
            // takeOption returns true even when it fails, so error() is what tells a value from a
            // failure.
            seen.push_back(line.error().empty() ? "value " + value : "error " + line.error());
        } else if (line.takeFlag("-h", "--help")) {
            seen.push_back("flag");
        } else {
            seen.push_back("word " + line.takeWord());
        }
    }
    return seen;
}

TEST(CommandLine, OptionsFlagsAndWords) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(scan({"--opt", "a", "--opt=b=c", "--opt="}),
              (Words{"value a", "value b=c", "value "}));
    EXPECT_EQ(scan({"-h", "--help", "-help"}), (Words{"flag", "flag", "word -help"}));
    // Only the whole name counts; the value may look like an option itself.
    EXPECT_EQ(scan({"--option", "--opt", "--opt"}), (Words{"word --option", "value --opt"}));
    // A trailing --opt with no value still consumes its word, so the loop ends.
    EXPECT_EQ(scan({"x", "--opt"}), (Words{"word x", "error --opt needs a value"}));
}

TEST(CommandLine, CountsArePositiveNumbers) {
    struct Case {
        const char* value;
        size_t count;
        const char* error;
    };
    // Counts from 1 to 999999999999 are accepted. Zero, a sign, trailing text, an empty value and
    // 10^12 are rejected, leaving the count 0, yet takeCount still returns true.
    const Case cases[] = {
        {"12", 12, ""},
        {"999999999999", 999999999999, ""},
        {"0", 0, "--n needs a positive number, not '0'"},
        {"-1", 0, "--n needs a positive number, not '-1'"},
        {"1x", 0, "--n needs a positive number, not '1x'"},
        {"", 0, "--n needs a positive number, not ''"},
        {"1000000000000", 0, "--n needs a positive number, not '1000000000000'"},
    };
    for (const Case& c : cases) {
        std::string word = std::string("--n=") + c.value;
        // The argument count is given as 2, so no null terminator is needed.
        char* argv[] = {const_cast<char*>("daemon"), word.data()};
        CommandLine line(2, argv);
        size_t count = 0;
        EXPECT_TRUE(line.takeCount("--n", &count)) << c.value;
        EXPECT_EQ(count, c.count) << c.value;
        EXPECT_EQ(line.error(), c.error) << c.value;
    }
}

}  // namespace
