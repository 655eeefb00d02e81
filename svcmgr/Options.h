// svcmgr's command line, read into named options; every limit starts at its default.
#pragma once

#include <string>

#include "ServiceManagerProtocol.h"
#include "ServingLimits.h"

namespace pontrel {

constexpr char SVCMGR_USAGE[] =
    "usage: svcmgr [--socket PATH] [--policy FILE] [--user NAME]\n"
    "              [--max-connections-per-uid N] [--max-names-per-uid N]\n"
    "              [--max-pending-attach-per-uid N] [--max-pending-attach-per-host N]\n"
    "              [--max-references-per-uid N] [--max-bytes-per-uid N] [--max-bytes N]\n"
    "              [--max-descriptors N]\n"
    "       svcmgr --check-policy FILE\n"
    "       svcmgr --version\n";

struct Options {
    std::string socket = serviceManagerSocketPath();
    std::string policy;
    std::string checkPolicy;
    // Whom to run as once the socket is taken; empty to stay who it was started as.
    std::string user;
    bool help = false;
    bool version = false;
    ServingLimits limits = defaultLimits();

    // What svcmgr serves under when no option changes it.
    static ServingLimits defaultLimits();
};

// Reads the words after the program's name; false with *error set on the first bad one.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

}  // namespace pontrel
