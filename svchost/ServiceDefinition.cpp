/*
 * Parses one command-line word into a ServiceDefinition. The name is everything before the first
 * '='. The rest is the interface, and a mode may follow its last '@'. A mode is either slow:/busy:
 * with a millisecond delay or one of the names modeNamed knows. The '@' and the mode are then cut
 * off the interface. A word without '@' keeps ECHO and a zero delay.
 */
#include "ServiceDefinition.h"

namespace {

std::optional<ServiceMode> modeNamed(const std::string& name) {
    if (name == "echo") return ServiceMode::ECHO;
    if (name == "fail-query") return ServiceMode::FAIL_QUERY;
    if (name == "bad-query") return ServiceMode::BAD_QUERY;
    if (name == "fail-call") return ServiceMode::FAIL_CALL;
    if (name == "die") return ServiceMode::DIE;
    return std::nullopt;
}

}  // namespace

std::optional<ServiceDefinition> parseServiceDefinition(std::string_view word, std::string* error) {
    size_t equals = word.find('=');
    if (equals == std::string::npos) {
        *error = "expected NAME=INTERFACE[@MODE]: " + std::string(word);
        return std::nullopt;
    }
    ServiceDefinition definition;
    definition.name = word.substr(0, equals);
    definition.interface = word.substr(equals + 1);
    // Searching from the end lets the interface itself hold '@': "a=x@y@echo" gives interface
    // "x@y" and mode echo.
    size_t at = definition.interface.rfind('@');
    if (at != std::string::npos) {
        std::string modeWord = definition.interface.substr(at + 1);
        // rfind from position 0 is a prefix test; both prefixes are five characters long, hence
        // substr(5) below.
        bool slow = modeWord.rfind("slow:", 0) == 0;
        if (slow || modeWord.rfind("busy:", 0) == 0) {
            std::string delay = modeWord.substr(5);
            // Seven digits at most keep std::stol in range: "slow:250" gives 250 ms, while
            // "slow:", "slow:-1" and "busy:12345678" are refused.
            if (delay.empty() || delay.size() > 7 ||
                delay.find_first_not_of("0123456789") != std::string::npos) {
                *error =
                    modeWord.substr(0, 4) + " needs a number of milliseconds: " + std::string(word);
                return std::nullopt;
            }
            definition.mode = slow ? ServiceMode::SLOW : ServiceMode::BUSY;
            definition.delay = std::chrono::milliseconds(std::stol(delay));
            definition.interface.resize(at);
            return definition;
        }
        std::optional<ServiceMode> mode = modeNamed(modeWord);
        // A trailing '@' leaves an empty mode word, which modeNamed does not know either.
        if (!mode) {
            *error = "unknown mode '" + definition.interface.substr(at + 1) + "' in " +
                     std::string(word);
            return std::nullopt;
        }
        definition.mode = *mode;
        definition.interface.resize(at);
    }
    return definition;
}
