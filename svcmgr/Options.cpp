#include "Options.h"

#include "CommandLine.h"

namespace pontrel {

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
        if (line.takeFlag("--version")) {
            options->version = true;
            return true;
        }
        if (line.takeOption("--socket", &options->socket) ||
            line.takeOption("--policy", &options->policy) ||
            line.takeOption("--check-policy", &options->checkPolicy) ||
            line.takeOption("--user", &options->user)) {
            *error = line.error();
        } else if (line.takeCount("--max-connections-per-uid", &quotas.connections) ||
                   line.takeCount("--max-names-per-uid", &quotas.names) ||
                   line.takeCount("--max-pending-attach-per-uid", &quotas.attaches) ||
                   line.takeCount("--max-pending-attach-per-host",
                                  &options->limits.pendingAttachesPerHost) ||
                   line.takeCount("--max-references-per-uid", &quotas.references) ||
                   line.takeCount("--max-descriptors", &options->limits.capacity.descriptors) ||
                   line.takeCount("--max-bytes-per-uid", &quotas.bytes) ||
                   line.takeCount("--max-bytes", &options->limits.capacity.bytes)) {
            *error = line.error();
        } else {
            *error = "unknown option '" + line.takeWord() + "'";
        }
    }
    return error->empty();
}

}  // namespace pontrel
