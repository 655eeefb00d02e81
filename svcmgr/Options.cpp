#include "Options.h"

#include "CommandLine.h"

namespace pontrel {

namespace {

// A positive count for the option; false when the word is none.
bool takeCount(CommandLine& line, const char* name, size_t* count, std::string* error) {
    std::string value;
    if (!line.takeOption(name, &value)) return false;
    if (!line.error().empty()) {
        *error = line.error();
    } else if (value.empty() || value.size() > 12 ||
               value.find_first_not_of("0123456789") != value.npos || std::stoull(value) == 0) {
        *error = std::string(name) + " needs a positive number, not '" + value + "'";
    } else {
        *count = std::stoull(value);
    }
    return true;
}

}  // namespace

ServingLimits Options::defaultLimits() {
    ServingLimits limits;
    // No request to the service manager carries more than one reference, or more data than
    // a name and a few words: a longer one is refused from its header on.
    limits.messageDescriptors = 1;
    limits.messageBytes = 16 * 1024;
    // And none of its replies more than one either: a few for each uid is plenty, as are a
    // few attaches waiting; that keeps what svcmgr needs, with room for 256 newcomers, under
    // a hard limit of 4096 open descriptors.
    limits.quotas.references = 64;
    limits.quotas.attaches = 128;
    // It never sends attach messages to itself.
    limits.refuseOwnAttaches = true;
    return limits;
}

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
    CommandLine line(argc, argv);
    UidQuotas& quotas = options->limits.quotas;
    while (!line.atEnd() && error->empty()) {
        if (line.takeFlag("-h", "--help")) {
            options->help = true;
            return true;
        }
        if (line.takeOption("--socket", &options->socket) ||
            line.takeOption("--policy", &options->policy) ||
            line.takeOption("--check-policy", &options->checkPolicy) ||
            line.takeOption("--user", &options->user)) {
            *error = line.error();
        } else if (!takeCount(line, "--max-connections-per-uid", &quotas.connections, error) &&
                   !takeCount(line, "--max-names-per-uid", &quotas.names, error) &&
                   !takeCount(line, "--max-pending-attach-per-uid", &quotas.attaches, error) &&
                   !takeCount(line, "--max-pending-attach-per-host",
                              &options->limits.pendingAttachesPerHost, error) &&
                   !takeCount(line, "--max-references-per-uid", &quotas.references, error) &&
                   !takeCount(line, "--max-descriptors", &options->limits.capacity.descriptors,
                              error) &&
                   !takeCount(line, "--max-bytes-per-uid", &quotas.bytes, error) &&
                   !takeCount(line, "--max-bytes", &options->limits.capacity.bytes, error)) {
            *error = "unknown option '" + line.takeWord() + "'";
        }
    }
    return error->empty();
}

}  // namespace pontrel
