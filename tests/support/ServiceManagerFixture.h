// A test with a private svcmgr, and this process's platform layer connected to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Processes.h"
#include "ServiceManagerInterface.h"
#include "Socket.h"

namespace pontrel {

// A raw connection to the socket, invalid when nothing accepts there.
inline UniqueFd connectedTo(const std::string& path) {
    UniqueFd fd;
    return connectToPath(path, &fd) == 0 ? std::move(fd) : UniqueFd();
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
