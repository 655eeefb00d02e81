#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

// What a daemon would make of the words: "value" for --opt's value, "word" for the others,
// "flag" for -h; "error" for what CommandLine reported.
std::vector<std::string> scan(std::vector<std::string> words) {
    words.insert(words.begin(), "daemon");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    CommandLine line(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> seen;
    while (!line.atEnd()) {
        std::string value;
        if (line.takeOption("--opt", &value)) {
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
    EXPECT_EQ(scan({"x", "--opt"}), (Words{"word x", "error --opt needs a value"}));
}

}  // namespace
