// Keeps the hosted services registered while the service manager comes and goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostedService.h"
#include "ServiceManagerInterface.h"
#include "UniqueFd.h"

class Registrar {
public:
    // Each service with the name it was given on the command line, for diagnostics.
    using Services = std::vector<std::pair<std::string, sp<HostedService>>>;

    Registrar(std::string socketPath, Services services);

    // False when no service manager answers.
    bool connect();
    // Registers every service over the connection made by connect(). Returns PEER_GONE
    // when the service manager has gone; otherwise OK, or the first failure with *failed
    // naming its service. A name the policy refuses is reported on aerr and passed over.
    // With keepGoing, every failure is reported on aerr and the other services are still
    // registered.
    int32_t registerAll(bool keepGoing, std::string* failed);
    // How many the last registerAll registered.
    size_t registered() const { return registered_; }

    // From now on a thread of its own, which takes this registrar over, watches the service
    // manager; when it hangs up, the thread reconnects every 100 ms and registers every
    // service again.
    void watchInBackground() &&;

private:
    void watchForever();

    std::string socketPath_;
    Services services_;
    size_t registered_ = 0;
    sp<ServiceManagerInterface> manager_;
    // An idle connection whose hang-up tells that the service manager has gone.
    UniqueFd watch_;
};
