// The call command's argument encoder over arbitrary word vectors. Input: the words after
// CODE, each ended by a 0 byte.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "ArgumentEncoder.h"
#include "FuzzSupport.h"
#include "Parcel.h"

namespace {

constexpr size_t MAX_WORDS = 64;

// A string16 item: its length word, its units and a 0 unit, padded to a word.
size_t stringSize(const std::string& utf8) {
    return 4 + ((String16(utf8.c_str()).size() + 1) * 2 + 3) / 4 * 4;
}

size_t nullableSize(const std::optional<std::string>& text) {
    return text ? stringSize(*text) : 4;
}

// The pieces of a key=value word between runs of '=': the key first.
std::vector<std::string> tokens(const std::string& word) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : word + "=") {
        if (c != '=') {
            piece.push_back(c);
        } else if (!piece.empty()) {
            out.push_back(piece);
            piece.clear();
        }
    }
    return out;
}

struct Expected {
    size_t size = 0;
    size_t end = 0;
    bool ok = true;
};

Expected expectedEncoding(const std::vector<std::string>& words, size_t i) {
    Expected e;
    while (i < words.size()) {
        const std::string& w = words[i];
        if (w == "i32" || w == "s16") {
            if (i + 1 >= words.size()) {
                e.ok = false;
                i++;
                break;
            }
            e.size += w == "i32" ? 4 : stringSize(words[i + 1]);
            i += 2;
        } else if (w == "null") {
            e.size += 8;
            i++;
        } else if (w == "intent") {
            i++;
            std::optional<std::string> action, data, type, component;
            for (; i < words.size(); i++) {
                std::vector<std::string> t = tokens(words[i]);
                if (t.empty()) break;
                std::optional<std::string> value;
                if (t.size() > 1) value = t[1];
                if (t[0] == "action") action = value;
                if (t[0] == "data") data = value;
                if (t[0] == "type") type = value;
                if (t[0] == "component") component = value;
            }
            e.size += nullableSize(action) + nullableSize(data) + nullableSize(type) + 4 +
                      nullableSize(component) + 4 + 4;
        } else {
            e.ok = false;
            break;
        }
    }
    e.end = i;
    return e;
}

}  // namespace

void fuzzOneInput(InputReader& input) {
    std::vector<uint8_t> bytes = input.rest();
    std::vector<std::string> words = {"pontrel", "call", "service", "1"};
    const size_t first = words.size();
    std::string word;
    for (size_t i = 0; i < bytes.size() && words.size() < first + MAX_WORDS; i++) {
        if (bytes[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(bytes[i]));
        }
    }
    if (!word.empty() && words.size() < first + MAX_WORDS) words.push_back(word);
    const std::vector<std::string> asGiven = words;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    Parcel data;
    RunState state;
    optind = static_cast<int>(first);
    encodeArguments(data, argc, argv.data(), state);

    require(optind >= static_cast<int>(first) && optind <= argc, "the cursor stays in the line");
    if (state.status == EXIT_OK) {
        require(optind == argc && !state.usageWanted, "success consumes every word");
    } else {
        require(state.status == EXIT_USAGE_ERROR && state.usageWanted,
                "an argument error is a usage error");
    }
    require(data.dataSize() % 4 == 0, "every item is padded to a word");
    require(data.descriptorCount() == 0, "no argument carries a descriptor");
    for (size_t i = 0; i < words.size(); i++) {
        require(std::strcmp(argv[i], asGiven[i].c_str()) == 0, "the words stay as typed");
    }
    // The size the words should have produced, by the rules as the manual states them.
    Expected expected = expectedEncoding(asGiven, first);
    require(data.dataSize() == expected.size, "the encoding has the size its words imply");
    require(optind == static_cast<int>(expected.end), "the encoder stops where it should");
    require((state.status == EXIT_OK) == expected.ok, "an error exactly where one is due");
}
