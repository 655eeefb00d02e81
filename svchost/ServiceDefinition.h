// One service on the svchost command line: NAME=INTERFACE or NAME=INTERFACE@MODE, where the
// modes slow:MS and busy:MS take a number of milliseconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>

enum class ServiceMode { ECHO, FAIL_QUERY, BAD_QUERY, FAIL_CALL, DIE, SLOW, BUSY };

struct ServiceDefinition {
    std::string name;
    std::string interface;
    ServiceMode mode = ServiceMode::ECHO;
    // How long a slow service takes to answer, or a busy one works on a call.
    std::chrono::milliseconds delay{0};
};

// NAME ends at the first '=', MODE follows the last '@'. Empty when the word has no '=' or
// names an unknown mode; *error then says why.
std::optional<ServiceDefinition> parseServiceDefinition(const std::string& word,
                                                        std::string* error);
