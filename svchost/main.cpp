// svchost: hosts test and demo services in one process.
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "Errors.h"
#include "HostedService.h"
#include "ObjectHost.h"
#include "ServiceManagerInterface.h"
#include "TextOutput.h"

namespace {

constexpr char USAGE[] = "usage: svchost [--log FILE] NAME=INTERFACE[@MODE]...\n";

int usageError(const std::string& message) {
    aerr << "svchost: " << message.c_str() << endl;
    aerr << USAGE;
    return 2;
}

void raiseDescriptorLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string logPath;
    std::vector<ServiceSpec> specs;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--log") {
            if (i + 1 >= argc) return usageError("--log needs a FILE");
            logPath = argv[++i];
        } else if (word.rfind("--log=", 0) == 0) {
            logPath = word.substr(6);
        } else if (word == "-h" || word == "--help") {
            aout << USAGE;
            return 0;
        } else {
            std::string error;
            std::optional<ServiceSpec> spec = parseServiceSpec(word, &error);
            if (!spec) return usageError(error);
            specs.push_back(*spec);
        }
    }
    if (specs.empty()) return usageError("no services given");
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    TransactionLog log;
    if (!logPath.empty() && !log.open(logPath)) {
        aerr << "svchost: cannot open log " << logPath.c_str() << endl;
        return 1;
    }
    ObjectHost& host = ObjectHost::process();
    if (host.stopOnSignals({SIGTERM, SIGINT}) != OK) return 1;

    sp<ServiceManagerInterface> manager = defaultServiceManager();
    if (!manager) {
        aerr << "svchost: cannot reach the service manager" << endl;
        return 1;
    }
    std::vector<sp<HostedService>> services;
    for (const ServiceSpec& spec : specs) {
        auto service = sp<HostedService>::make(spec, log);
        int32_t status = manager->addService(service->name(), service);
        if (status != OK) {
            aerr << "svchost: cannot register " << spec.name.c_str() << ": "
                 << statusToString(status) << endl;
            return 1;
        }
        services.push_back(service);
    }
    manager.clear();

    aout << "ready" << endl;
    aout.flush();
    host.run();
    return 0;
}
