// One service on the svchost command line: NAME=INTERFACE or NAME=INTERFACE@MODE.
#pragma once

#include <optional>
#include <string>

enum class ServiceMode { ECHO, FAIL_QUERY, BAD_QUERY, FAIL_CALL, DIE };

struct ServiceDefinition {
    std::string name;
    std::string interface;
    ServiceMode mode = ServiceMode::ECHO;
};

// NAME ends at the first '=', MODE follows the last '@'. Empty when the word has no '=' or
// names an unknown mode; *error then says why.
std::optional<ServiceDefinition> parseServiceDefinition(const std::string& word,
                                                        std::string* error);
