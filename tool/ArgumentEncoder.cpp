#include "ArgumentEncoder.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "TextOutput.h"

// A write that fails is not reported: only a string of more than a billion units can fail,
// and the call then goes without it.

namespace {

struct Intent {
    std::optional<std::string> action;
    std::optional<std::string> data;
    std::optional<std::string> type;
    int32_t launchFlags = 0;
    std::optional<std::string> component;
};

void reportArgumentError(RunState& state, const char* message, const char* word = "") {
    aerr << message << word << endl;
    state.status = EXIT_USAGE_ERROR;
    state.usageWanted = true;
}

// Reads key=value words until the end, or until a word that yields no key at all (it is
// empty or only '='), which is left for the caller.
Intent parseIntent(int argc, char* const* argv) {
    Intent intent;
    while (optind < argc) {
        // strtok_r writes into the text it splits; the command line stays as typed.
        std::string word = argv[optind];
        char* save = nullptr;
        const char* key = strtok_r(word.data(), "=", &save);
        if (key == nullptr) break;
        const char* token = strtok_r(nullptr, "=", &save);
        std::optional<std::string> value;
        if (token != nullptr) value = token;
        if (std::strcmp(key, "action") == 0) {
            intent.action = value;
        } else if (std::strcmp(key, "data") == 0) {
            intent.data = value;
        } else if (std::strcmp(key, "type") == 0) {
            intent.type = value;
        } else if (std::strcmp(key, "component") == 0) {
            intent.component = value;
        } else if (std::strcmp(key, "launchFlags") == 0) {
            intent.launchFlags = value ? std::atoi(value->c_str()) : 0;
        }
        // "categories" is accepted and, like any other key, leaves the record as it is.
        optind++;
    }
    return intent;
}

void writeIntent(Parcel& data, const Intent& intent) {
    writeNullableString(data, intent.action);
    writeNullableString(data, intent.data);
    writeNullableString(data, intent.type);
    (void)data.writeInt32(intent.launchFlags);
    writeNullableString(data, intent.component);
    (void)data.writeInt32(0);
    (void)data.writeInt32(-1);
}

}  // namespace

void writeNullableString(Parcel& data, const std::optional<std::string>& text) {
    if (text) {
        (void)data.writeString16(String16(text->c_str()));
    } else {
        (void)data.writeInt32(-1);
    }
}

void encodeArguments(Parcel& data, int argc, char* const* argv, RunState& state) {
    while (optind < argc) {
        const char* word = argv[optind];
        if (std::strcmp(word, "i32") == 0) {
            optind++;
            if (optind >= argc) {
                return reportArgumentError(state, "pontrel: no integer supplied for 'i32'");
            }
            (void)data.writeInt32(std::atoi(argv[optind++]));
        } else if (std::strcmp(word, "s16") == 0) {
            optind++;
            if (optind >= argc) {
                return reportArgumentError(state, "pontrel: no string supplied for 's16'");
            }
            (void)data.writeString16(String16(argv[optind++]));
        } else if (std::strcmp(word, "null") == 0) {
            optind++;
            (void)data.writeStrongBinder(nullptr);
        } else if (std::strcmp(word, "intent") == 0) {
            optind++;
            writeIntent(data, parseIntent(argc, argv));
        } else {
            return reportArgumentError(state, "pontrel: unknown option ", word);
        }
    }
}
