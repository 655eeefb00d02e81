// The call command's argument encoder: arguments drawn from the input are written out as the
// words a user would type, encoded, and must read back from the parcel as the arguments given.
// Input: items, each a kind byte and its content: 0 i32 and a 4-byte value; 1 s16, a length
// byte and that many bytes; 2 null; 3 intent, a field count byte and per field a key byte
// (action, data, type, component, launchFlags, categories, other), a length byte and the
// value's bytes (none: the key alone); 4 a word that ends the line in an error (the length
// byte picks which). An intent, or an error, is the last item.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "ArgumentEncoder.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "Parcel.h"

using namespace pontrel;

namespace {

constexpr size_t MAX_ITEMS = 32;

// Text that a word may hold: no 0 byte, and in a key=value word no '='.
std::string text(InputReader& input, bool inValue) {
    std::vector<uint8_t> bytes = input.bytes(input.byte());
    std::string out;
    for (uint8_t b : bytes)
        out.push_back(b == 0 || (inValue && b == '=') ? 'x' : static_cast<char>(b));
    return out;
}

// One value the parcel must hold, in the order the words give them.
struct Value {
    enum Kind { INT, STRING, NULLABLE, NULL_OBJECT } kind;
    int32_t number = 0;
    std::optional<std::string> text;
};

struct Expected {
    std::vector<Value> values;
    bool error = false;
};

void expectIntent(InputReader& input, std::vector<std::string>* words, Expected* expected) {
    static const char* const KEYS[] = {"action",      "data",       "type", "component",
                                       "launchFlags", "categories", "other"};
    std::optional<std::string> action, data, type, component;
    int32_t launchFlags = 0;
    for (int fields = input.byte() % 8; fields > 0; fields--) {
        std::string key = KEYS[input.byte() % 7];
        std::string value = text(input, true);
        std::optional<std::string> given;
        if (!value.empty()) given = value;
        if (key == "launchFlags" && given) {
            launchFlags = static_cast<int32_t>(input.word());
            given = std::to_string(launchFlags);
        } else if (key == "launchFlags") {
            launchFlags = 0;
        }
        words->push_back(given ? key + "=" + *given : key);
        // A key given again keeps the last value.
        if (key == "action") action = given;
        if (key == "data") data = given;
        if (key == "type") type = given;
        if (key == "component") component = given;
    }
    expected->values.insert(expected->values.end(), {{Value::NULLABLE, 0, action},
                                                     {Value::NULLABLE, 0, data},
                                                     {Value::NULLABLE, 0, type},
                                                     {Value::INT, launchFlags, {}},
                                                     {Value::NULLABLE, 0, component},
                                                     {Value::INT, 0, {}},
                                                     {Value::INT, -1, {}}});
    // A word with no key ends the intent, and is then an unknown option.
    if (input.byte() & 1) {
        words->push_back(input.byte() & 1 ? "" : "==");
        expected->error = true;
    }
}

// Appends the words of one item and what it must put in the parcel; false when it was the
// last.
bool takeItem(InputReader& input, std::vector<std::string>* words, Expected* expected) {
    switch (input.byte() % 5) {
        case 0: {
            auto value = static_cast<int32_t>(input.word());
            words->insert(words->end(), {"i32", std::to_string(value)});
            expected->values.push_back({Value::INT, value, {}});
            return true;
        }
        case 1: {
            std::string s = text(input, false);
            words->insert(words->end(), {"s16", s});
            expected->values.push_back({Value::STRING, 0, s});
            return true;
        }
        case 2:
            words->push_back("null");
            expected->values.push_back({Value::NULL_OBJECT, 0, {}});
            return true;
        case 3:
            words->push_back("intent");
            expectIntent(input, words, expected);
            return false;
        default: {
            static const char* const ENDINGS[] = {"i32", "s16", "bogus", "I32", ""};
            words->push_back(ENDINGS[input.byte() % 5]);
            expected->error = true;
            return false;
        }
    }
}

// Reads the value back from the parcel; false when it is not there as given.
bool readsBack(Parcel& parcel, const Value& value) {
    String16 read;
    switch (value.kind) {
        case Value::INT:
            return parcel.readInt32() == value.number;
        case Value::NULL_OBJECT: {
            size_t before = parcel.dataPosition();
            return parcel.readStrongBinder() == nullptr && parcel.dataPosition() == before + 8;
        }
        case Value::NULLABLE:
            if (!value.text)
                return parcel.readString16(&read) != STATUS_OK && parcel.readInt32() == -1;
            [[fallthrough]];
        case Value::STRING:
            return parcel.readString16(&read) == STATUS_OK && read == String16(value.text->c_str());
    }
    return false;
}

}  // namespace

void fuzzOneInput(InputReader& input) {
    std::vector<std::string> words = {"pontrel", "call", "service", "1"};
    const size_t first = words.size();
    Expected expected;
    for (size_t i = 0; i < MAX_ITEMS && !input.empty() && takeItem(input, &words, &expected); i++) {
    }
    const std::vector<std::string> asGiven = words;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    Parcel data;
    RunState state;
    optind = static_cast<int>(first);
    encodeArguments(data, argc, argv.data(), state);

    require((state.status == EXIT_USAGE_ERROR) == expected.error,
            "an error exactly where one is due");
    require(state.usageWanted == expected.error, "an error, and only an error, wants the usage");
    if (!expected.error) require(optind == argc, "success consumes every word");
    for (const Value& value : expected.values) {
        require(readsBack(data, value), "the parcel holds the arguments given, in order");
    }
    require(data.dataPosition() == data.dataSize(), "and nothing after them");
    require(data.descriptorCount() == 0, "no argument carries a descriptor");
    for (size_t i = 0; i < words.size(); i++) {
        require(std::strcmp(argv[i], asGiven[i].c_str()) == 0, "the words stay as typed");
    }
}
