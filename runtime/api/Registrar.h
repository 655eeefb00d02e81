// Keeps a host's services registered while the service manager comes and goes.
#pragma once

#include <pontrel/ServiceHost.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ServiceManagerInterface.h"
#include "UniqueFd.h"

class Registrar {
public:
    Registrar() = default;
    ~Registrar() { stopWatching(); }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // OK, or why no service manager answers.
    [[nodiscard]] int32_t connect();
    // Keeps the service for every registration to come, and registers it now over the
    // connection made by connect(): the service manager's answer, or PEER_GONE without one.
    [[nodiscard]] int32_t add(const String16& name, const sp<pontrel::Service>& service);
    void setListener(pontrel::ServiceHost::RegistrationListener listener) {
        listener_ = std::move(listener);
    }

    // Lets the connection of the first registrations go. From now on a thread of its own
    // watches the service manager; when it hangs up (or was never there), the thread
    // reconnects every 100 ms and registers every service again.
    [[nodiscard]] int32_t startWatching();
    // Ends that thread, once a registration it is making is done.
    void stopWatching();

private:
    struct Entry {
        String16 name;
        sp<pontrel::Service> service;
    };

    // OK, or PEER_GONE when the service manager went before every service was registered.
    int32_t registerAll();
    void watch();
    // Waits as long, unless stopWatching() comes first: true then.
    bool stopRequested(std::chrono::milliseconds wait);

    std::vector<Entry> services_;
    pontrel::ServiceHost::RegistrationListener listener_;
    sp<ServiceManagerInterface> manager_;
    // An idle connection whose hang-up tells that the service manager has gone.
    UniqueFd watch_;
    // A socket pair: stopWatching() closes the first end, and the thread sees the second
    // hang up in whatever it waits for.
    UniqueFd stopSender_;
    UniqueFd stopReceiver_;
    std::thread thread_;
};
