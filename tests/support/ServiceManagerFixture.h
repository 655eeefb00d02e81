// A test with a private svcmgr, and this process's platform layer connected to it.
#pragma once

#include <gtest/gtest.h>
#include <pontrel/Client.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Parcel.h"
#include "Processes.h"
#include "RemoteObject.h"
#include "ServiceManagerInterface.h"
#include "Socket.h"

namespace pontrel {

// A raw connection to the socket, invalid when nothing accepts there.
inline UniqueFd connectedTo(const std::string& path) {
    UniqueFd fd;
    return connectToPath(path, &fd) == 0 ? std::move(fd) : UniqueFd();
}

// Opens `tries` connections to svcmgr, kept until the process ends, and says how many of them
// answered the interface query within `within` each.
inline size_t connectionsServed(const std::string& socket, size_t tries,
                                std::chrono::milliseconds within = std::chrono::seconds(2)) {
    static std::vector<sp<RemoteObject>> kept;
    pontrel::CallTimeout quick(within);
    size_t first = kept.size();
    for (size_t i = 0; i < tries; i++) kept.push_back(sp<RemoteObject>::make(connectedTo(socket)));
    size_t served = 0;
    for (size_t i = first; i < kept.size(); i++) {
        Parcel reply;
        served += kept[i]->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply, 0) == STATUS_OK;
    }
    return served;
}

class ServiceManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.startServiceManager(serviceManagerOptions));
        ::setenv("SVCMGR_SOCKET", platform.socketPath().c_str(), 1);
        manager = defaultServiceManager();
        ASSERT_NE(manager, nullptr);
    }

    TestPlatform platform;
    // Set in a test's constructor to start svcmgr with them.
    std::vector<std::string> serviceManagerOptions;
    sp<ServiceManagerInterface> manager;
};

}  // namespace pontrel
