// svchost: hosts test and demo services in one process.
#include <signal.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Errors.h"
#include "HostedService.h"
#include "ObjectHost.h"
#include "Registrar.h"
#include "ServiceManagerProtocol.h"
#include "SystemCalls.h"
#include "TextOutput.h"

namespace {

constexpr char USAGE[] = "usage: svchost [--log FILE] NAME=INTERFACE[@MODE]...\n";

int usageError(const std::string& message) {
    aerr << "svchost: " << message.c_str() << endl;
    aerr << USAGE;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string logPath;
    std::vector<ServiceDefinition> definitions;
    CommandLine line(argc, argv);
    while (!line.atEnd()) {
        if (line.takeOption("--log", &logPath)) {
            if (!line.error().empty()) return usageError(line.error());
        } else if (line.takeFlag("-h", "--help")) {
            aout << USAGE;
            return 0;
        } else {
            std::string error;
            std::optional<ServiceDefinition> definition =
                parseServiceDefinition(line.takeWord(), &error);
            if (!definition) return usageError(error);
            definitions.push_back(*definition);
        }
    }
    if (definitions.empty()) return usageError("no services given");
    ignoreBrokenPipes();
    (void)raiseDescriptorLimit();

    TransactionLog log;
    if (!logPath.empty() && log.open(logPath) != 0) {
        aerr << "svchost: cannot open log " << logPath.c_str() << endl;
        return 1;
    }
    ObjectHost& host = ObjectHost::process();
    if (host.stopOnSignals({SIGTERM, SIGINT}) != OK) return 1;

    Registrar::Services services;
    for (const ServiceDefinition& definition : definitions) {
        services.emplace_back(definition.name, sp<HostedService>::make(definition, log));
    }
    Registrar registrar(serviceManagerSocketPath(), services);
    if (!registrar.connect()) {
        aerr << "svchost: cannot reach the service manager" << endl;
        return 1;
    }
    std::string failed;
    if (int32_t status = registrar.registerAll(false, &failed); status != OK) {
        aerr << "svchost: cannot register " << failed.c_str() << ": " << statusToString(status)
             << endl;
        return 1;
    }
    // Every one was refused by the policy, and said so.
    if (registrar.registered() == 0) return 1;
    // Started after every first registration, before the loop: the thread only adds
    // connections through the host's thread-safe calls.
    std::move(registrar).watchInBackground();

    aout << "ready" << endl;
    aout.flush();
    return host.run() == 0 ? 0 : 1;
}
