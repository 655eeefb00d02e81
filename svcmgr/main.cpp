// svcmgr: the service manager daemon.
#include <signal.h>

#include <cstring>
#include <string>

#include "CommandLine.h"
#include "ObjectHost.h"
#include "ServiceManagerProtocol.h"
#include "ServiceManagerService.h"
#include "Socket.h"
#include "SystemCalls.h"
#include "TextOutput.h"

namespace {

constexpr char USAGE[] = "usage: svcmgr [--socket PATH]\n";

int fail(const std::string& message) {
    aerr << "svcmgr: " << message.c_str() << endl;
    return 1;
}

std::string listenFailure(int status, const std::string& path) {
    switch (status) {
        case -ENAMETOOLONG:
            return "socket path too long: " + path;
        case -EADDRINUSE:
            return "another service manager is running on " + path;
        case -EEXIST:
            return path + " exists and is not a socket";
        default:
            return "cannot listen on " + path + ": " + std::strerror(-status);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = serviceManagerSocketPath();
    CommandLine line(argc, argv);
    while (!line.atEnd()) {
        if (line.takeFlag("-h", "--help")) {
            aout << USAGE;
            return 0;
        }
        if (!line.takeOption("--socket", &path) || !line.error().empty()) {
            aerr << "svcmgr: " << USAGE;
            return 2;
        }
    }
    ignoreBrokenPipes();
    (void)raiseDescriptorLimit();

    ObjectHost& host = ObjectHost::process();
    // Blocked before the socket exists, so that a stop request always removes it.
    if (int status = host.stopOnSignals({SIGTERM, SIGINT}); status != 0) {
        return fail(std::string("cannot watch signals: ") + std::strerror(-status));
    }
    UniqueFd listener;
    BoundPath bound;
    // Open to every user: anyone may look services up.
    if (int status = listenOnPath(path, 0666, &listener, &bound); status != 0) {
        return fail(listenFailure(status, path));
    }
    if (int status = host.addListener(std::move(listener), sp<ServiceManagerService>::make(host));
        status != 0) {
        bound.removeIfUnchanged();
        return fail("cannot serve " + path + ": " + std::strerror(-status));
    }

    aout << "ready" << endl;
    aout.flush();
    int status = host.run();
    // Only if it is still the socket this process made.
    bound.removeIfUnchanged();
    if (status != 0) return fail(std::string("loop failed: ") + std::strerror(-status));
    return 0;
}
