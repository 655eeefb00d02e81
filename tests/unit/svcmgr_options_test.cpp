// svcmgr's command line and its notices, without a process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"

using namespace pontrel;

namespace {

// The error svcmgr's command line gives for the words, or "names N" for a good one.
std::string parsed(std::vector<std::string> words) {
    // The program name goes first so the words sit from argv[1] on, as a real command line would.
    words.insert(words.begin(), "svcmgr");
    std::vector<char*> argv;
    // data() of a non-const string gives a writable char*; the pointers stay valid because words
    // is not resized after this.
    for (std::string& word : words) argv.push_back(word.data());
    Options options;
    std::string error;
    // A refusal returns the message itself, so each failing case is checked against its exact
    // text.
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) return error;
    // A success must also leave the error untouched.
    EXPECT_TRUE(error.empty());
    return "names " + std::to_string(options.limits.quotas.names);
}

TEST(SvcmgrOptions, CountsArePositiveNumbersAndAnythingUnknownIsAnError) {
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    };
    // The values 999999999999 and 1000000000000 pin the largest accepted count between them. Zero,
    // a sign, trailing letters and an empty value are refused with the same message. A mere prefix
    // of an option, or a stray word after a good option, is unknown.
    const Case cases[] = {
        {{"--max-names-per-uid", "7"}, "names 7"},
        {{"--max-names-per-uid=999999999999"}, "names 999999999999"},
        {{"--max-names-per-uid", "0"}, "--max-names-per-uid needs a positive number, not '0'"},
        {{"--max-names-per-uid", "7x"}, "--max-names-per-uid needs a positive number, not '7x'"},
        {{"--max-names-per-uid", "x"}, "--max-names-per-uid needs a positive number, not 'x'"},
        {{"--max-names-per-uid", "-1"}, "--max-names-per-uid needs a positive number, not '-1'"},
        {{"--max-names-per-uid", ""}, "--max-names-per-uid needs a positive number, not ''"},
        {{"--max-names-per-uid", "1000000000000"},
         "--max-names-per-uid needs a positive number, not '1000000000000'"},
        {{"--max-names-per-uid"}, "--max-names-per-uid needs a value"},
        {{"--max-names", "7"}, "unknown option '--max-names'"},
        {{"--socket", "/tmp/s", "stray"}, "unknown option 'stray'"},
    };
    // Each failure is labelled with the case's first word.
    for (const Case& c : cases) EXPECT_EQ(parsed(c.words), c.expected) << c.words[0];
}

}  // namespace
