// svcmgr: the service manager daemon.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Accounts.h"
#include "CommandLine.h"
#include "ObjectHost.h"
#include "Policy.h"
#include "ServiceManagerProtocol.h"
#include "ServiceManagerService.h"
#include "Socket.h"
#include "SystemCalls.h"
#include "TextOutput.h"
#include "UidQuotas.h"

namespace {

constexpr char USAGE[] =
    "usage: svcmgr [--socket PATH] [--policy FILE] [--max-connections-per-uid N]\n"
    "              [--max-names-per-uid N] [--max-pending-attach-per-host N]\n"
    "              [--max-pending-attach-per-uid N]\n"
    "       svcmgr --check-policy FILE\n";

struct Options {
    std::string socket = serviceManagerSocketPath();
    std::string policy;
    std::string checkPolicy;
    Quotas quotas;
};

int fail(const std::string& message, int status = 1) {
    aerr << "svcmgr: " << message.c_str() << endl;
    return status;
}

int usageError(const std::string& message) {
    fail(message);
    aerr << USAGE;
    return 2;
}

// A positive count for the option; false when the word is none.
bool takeCount(CommandLine& line, const char* name, size_t* count, std::string* error) {
    std::string value;
    if (!line.takeOption(name, &value)) return false;
    if (!line.error().empty()) {
        *error = line.error();
    } else if (value.empty() || value.size() > 9 ||
               value.find_first_not_of("0123456789") != value.npos || std::stoul(value) == 0) {
        *error = std::string(name) + " needs a positive number, not '" + value + "'";
    } else {
        *count = std::stoul(value);
    }
    return true;
}

// 0 to go on; otherwise the exit status.
int parseOptions(int argc, char** argv, Options* options) {
    CommandLine line(argc, argv);
    std::string error;
    while (!line.atEnd() && error.empty()) {
        if (line.takeFlag("-h", "--help")) {
            aout << USAGE;
            return -1;
        }
        if (line.takeOption("--socket", &options->socket) ||
            line.takeOption("--policy", &options->policy) ||
            line.takeOption("--check-policy", &options->checkPolicy)) {
            error = line.error();
        } else if (!takeCount(line, "--max-connections-per-uid", &options->quotas.connectionsPerUid,
                              &error) &&
                   !takeCount(line, "--max-names-per-uid", &options->quotas.namesPerUid, &error) &&
                   !takeCount(line, "--max-pending-attach-per-host",
                              &options->quotas.pendingAttachesPerHost, &error) &&
                   !takeCount(line, "--max-pending-attach-per-uid",
                              &options->quotas.pendingAttachesPerUid, &error)) {
            error = "unknown option '" + line.takeWord() + "'";
        }
    }
    return error.empty() ? 0 : usageError(error);
}

std::string listenFailure(int status, const std::string& path) {
    switch (status) {
        case -ENAMETOOLONG:
            return "socket path too long: " + path;
        case -EADDRINUSE:
            return "another service manager is running on " + path;
        case -EEXIST:
            return path + " exists and is not a socket";
        case -EPERM:
            return "the folder of " + path +
                   " may be written by other users and is not sticky, or is not root's or ours";
        default:
            return "cannot listen on " + path + ": " + std::strerror(-status);
    }
}

// The listening socket that the init system made and handed over (fd 3, with LISTEN_PID and
// LISTEN_FDS set for this process), so that nobody can listen on the path first. 0 and no
// descriptor when none was handed over.
int takeHandedOverListener(UniqueFd* out) {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::to_string(processPid()) != pid) return 0;
    int count = std::atoi(fds);
    // Not for the programs it starts; none are, but the variables would mislead them.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (count != 1) return -EINVAL;
    constexpr int FIRST_HANDED_OVER_FD = 3;
    return inheritedListener(FIRST_HANDED_OVER_FD, out);
}

std::shared_ptr<const Policy> loadPolicy(const std::string& path, std::string* error) {
    std::optional<Policy> policy = Policy::load(path, systemAccounts(), error);
    return policy ? std::make_shared<const Policy>(std::move(*policy)) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int status = parseOptions(argc, argv, &options); status != 0)
        return status < 0 ? 0 : status;
    std::string error;
    if (!options.checkPolicy.empty()) {
        return loadPolicy(options.checkPolicy, &error) ? 0 : fail(error, 2);
    }
    std::shared_ptr<const Policy> policy;
    if (!options.policy.empty() && !(policy = loadPolicy(options.policy, &error))) {
        return fail(error, 2);
    }
    ignoreBrokenPipes();
    size_t needed = descriptorsNeeded(options.quotas);
    long limit = raiseDescriptorLimit(static_cast<long>(needed));
    if (limit < static_cast<long>(needed)) {
        return fail("the descriptor limit (" + std::to_string(limit) + ") is below the " +
                    std::to_string(needed) + " these quotas need");
    }

    ObjectHost& host = ObjectHost::process();
    UidQuotas quotas(options.quotas);
    host.setConnectionGate(&quotas);
    ServingLimits limits;
    // No request to the service manager carries more than one reference.
    limits.messageDescriptors = 1;
    limits.pendingAttachesPerHost = options.quotas.pendingAttachesPerHost;
    host.setLimits(limits);
    auto service = sp<ServiceManagerService>::make(host, &quotas, options.quotas);
    service->setPolicy(policy);
    // Blocked before the socket exists, so that a stop request always removes it.
    if (int status = host.stopOnSignals({SIGTERM, SIGINT}); status != 0) {
        return fail(std::string("cannot watch signals: ") + std::strerror(-status));
    }
    int watched = host.watchSignals({SIGHUP}, [&](int) {
        if (options.policy.empty()) return;
        std::string problem;
        if (std::shared_ptr<const Policy> next = loadPolicy(options.policy, &problem)) {
            service->setPolicy(next);
            fail(options.policy + ": policy read again");
        } else {
            fail(problem + " (the policy in force stays)");
        }
    });
    if (watched != 0) return fail(std::string("cannot watch signals: ") + std::strerror(-watched));

    UniqueFd listener;
    BoundPath bound;
    if (int status = takeHandedOverListener(&listener); status != 0) {
        return fail(std::string("the socket handed over is no listening sequenced-packet "
                                "socket: ") +
                    std::strerror(-status));
    }
    // Open to every user: anyone may look services up.
    if (!listener) {
        if (int status = listenOnPath(options.socket, 0666, &listener, &bound); status != 0) {
            return fail(listenFailure(status, options.socket));
        }
    }
    if (int status = host.addListener(std::move(listener), service); status != 0) {
        bound.removeIfUnchanged();
        return fail("cannot serve " + options.socket + ": " + std::strerror(-status));
    }

    aout << "ready" << endl;
    aout.flush();
    int status = host.run();
    // Only if it is still the socket this process made.
    bound.removeIfUnchanged();
    if (status != 0) return fail(std::string("loop failed: ") + std::strerror(-status));
    return 0;
}
