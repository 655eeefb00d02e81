// svchost: hosts test and demo services in one process.
#include <pontrel/ServiceHost.h>
#include <pontrel/platform/TextOutput.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "HostedService.h"
#include "Version.h"

using namespace pontrel;

namespace {

constexpr char USAGE[] =
    "usage: svchost [--log FILE] [--threads N] [--max-connections-per-uid N]\n"
    "               [--max-bytes-per-uid N] [--max-bytes N] NAME=INTERFACE[@MODE]...\n"
    "       svchost --version\n";

int usageError(const std::string& message) {
    aerr << "svchost: " << message.c_str() << endl;
    aerr << USAGE;
    return 2;
}

// The name a service was given on the command line.
std::string commandLineName(const sp<pontrel::Service>& service) {
    auto* hosted = dynamic_cast<const HostedService*>(service.get());
    return hosted ? std::string(hosted->name()) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string logPath;
    std::vector<ServiceDefinition> definitions;
    size_t threads = 1;
    pontrel::ServiceLimits limits;
    CommandLine line(argc, argv);
    while (!line.atEnd()) {
        if (line.takeOption("--log", &logPath) || line.takeCount("--threads", &threads) ||
            line.takeCount("--max-connections-per-uid", &limits.connectionsPerUid) ||
            line.takeCount("--max-bytes-per-uid", &limits.bytesPerUid) ||
            line.takeCount("--max-bytes", &limits.bytes)) {
            if (!line.error().empty()) return usageError(line.error());
        } else if (line.takeFlag("-h", "--help")) {
            aout << USAGE;
            return 0;
        } else if (line.takeFlag("--version")) {
            aout << "svchost " << PONTREL_VERSION << endl;
            return 0;
        } else {
            std::string error;
            std::optional<ServiceDefinition> definition =
                parseServiceDefinition(line.takeWordInPlace(), &error);
            if (!definition) return usageError(error);
            definitions.push_back(*definition);
        }
    }
    if (definitions.empty()) return usageError("no services given");
    // What the services refer to outlives the host, whose threads may still be in a call
    // while it ends.
    TransactionLog log;
    HostedService::Scheduler later;
    pontrel::ServiceHost host;
    host.setThreads(threads);
    host.setLimits(limits);

    if (!logPath.empty() && log.open(logPath) != 0) {
        aerr << "svchost: cannot open log " << logPath.c_str() << endl;
        return 1;
    }
    // One for every service, which each keeps a reference to.
    later = [&host](std::chrono::milliseconds delay, std::function<void()> task) {
        (void)host.addTimer(delay, std::move(task));
    };
    host.setRegistrationListener(
        [](const String16&, const sp<pontrel::Service>& service, int32_t status) {
            // Refused this time, perhaps because another process holds the name now; the
            // other services are still registered.
            if (status == STATUS_OK) return;
            aerr << "svchost: cannot register " << commandLineName(service).c_str()
                 << " again: " << statusToString(status) << endl;
        });
    if (host.connect() != STATUS_OK) {
        aerr << "svchost: cannot reach the service manager" << endl;
        return 1;
    }
    // The host keeps each service for as long as it serves it.
    size_t registered = 0;
    for (const ServiceDefinition& definition : definitions) {
        std::string name(definition.name);
        int32_t status = host.addService(String16(name.c_str()),
                                         sp<HostedService>::make(definition, log, later));
        if (status == STATUS_OK) {
            registered++;
        } else if (status == NOT_PERMITTED) {
            // The policy keeps this name from us; the others may still be ours to take.
            aerr << "svchost: " << name.c_str() << ": " << statusToString(status) << endl;
        } else {
            aerr << "svchost: cannot register " << name.c_str() << ": " << statusToString(status)
                 << endl;
            return 1;
        }
    }
    // What each service needs it keeps; the rest of the command line goes.
    std::vector<ServiceDefinition>().swap(definitions);
    // Every one was refused by the policy, and said so.
    if (registered == 0) return 1;

    aout << "ready" << endl;
    aout.flush();
    return host.run() == STATUS_OK ? 0 : 1;
}
