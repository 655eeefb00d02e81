#pragma once

#include <pontrel/ServiceHost.h>

#include <thread>

namespace pontrel {

// A ServiceHost's loop on a thread of its own for the length of the scope.
class RunningHost {
public:
    explicit RunningHost(ServiceHost& host)
        : host_(host), thread_([this] { status = host_.run(); }) {}
    ~RunningHost() {
        host_.stop();
        thread_.join();
    }
    int32_t status = -1;

private:
    ServiceHost& host_;
    std::thread thread_;
};

}  // namespace pontrel
