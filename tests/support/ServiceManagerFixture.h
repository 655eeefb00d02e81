// A test with a private svcmgr, and this process's platform layer connected to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "Processes.h"
#include "ServiceManagerInterface.h"

class ServiceManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.startServiceManager());
        ::setenv("SVCMGR_SOCKET", platform.socketPath().c_str(), 1);
        manager = defaultServiceManager();
        ASSERT_NE(manager, nullptr);
    }

    TestPlatform platform;
    sp<ServiceManagerInterface> manager;
};
