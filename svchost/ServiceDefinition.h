// One service on the svchost command line: NAME=INTERFACE or NAME=INTERFACE@MODE, where the
// modes slow:MS and busy:MS take a number of milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ServiceMode : uint8_t { ECHO, FAIL_QUERY, BAD_QUERY, FAIL_CALL, DIE, SLOW, BUSY };

struct ServiceDefinition {
    // Part of the word parsed, which must outlive it: svchost's words are its command line's,
    // which last as long as the process.
    std::string_view name;
    std::string interface;
    ServiceMode mode = ServiceMode::ECHO;
    // How long a slow service takes to answer, or a busy one works on a call.
    std::chrono::milliseconds delay{0};
};

// NAME ends at the first '=', MODE follows the last '@'. Empty when the word has no '=' or
// names an unknown mode; *error then says why.
std::optional<ServiceDefinition> parseServiceDefinition(std::string_view word, std::string* error);
