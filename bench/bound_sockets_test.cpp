// Bound Unix sockets: a list leaves none behind in svcmgr or svchost. Binding a Unix socket,
// also the kernel's own binding of an unbound one to an abstract name, walks every bound
// socket of the network namespace, so each one left costs every program on the machine.
//
// Shaped as an end-to-end test on the TestPlatform, but built only with the benchmarks
// (bound-sockets-check) and run by nothing yet: it belongs in tests/e2e/ once the runtime
// passes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessInfo.h"
#include "Processes.h"

using namespace pontrel;

namespace {

// Inodes of the Unix sockets of this namespace that have an address: a path, or an abstract
// name (shown with a leading '@'). A connection accepted on a bound socket shows its address
// too.
std::set<unsigned long> boundUnixSockets() {
    std::set<unsigned long> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, path;
        unsigned long inode = 0;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
        if (!path.empty()) inodes.insert(inode);
    }
    return inodes;
}

// How many of the bound sockets the process holds a descriptor of.
size_t boundHeldBy(pid_t pid) {
    std::set<unsigned long> bound = boundUnixSockets();
    size_t held = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        unsigned long inode = 0;
        if (std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1 && bound.count(inode)) {
            held++;
        }
    }
    return held;
}

TEST(BoundSockets, AListLeavesNoneBoundInTheDaemons) {
    TestPlatform platform;
    ASSERT_TRUE(platform.startServiceManager());
    std::vector<std::string> services;
    for (int i = 0; i < 20; i++) services.push_back("s" + std::to_string(i) + "=pkg.IEcho");
    Started host = platform.startHost(services);
    ASSERT_GT(host, 0) << host;
    pid_t manager = platform.serviceManagerPid();
    size_t managerBefore = boundHeldBy(manager);
    size_t hostBefore = boundHeldBy(host);

    RunResult r = platform.pontrel({"list"});
    ASSERT_EQ(r.status, 0) << r.err;

    // svcmgr closes the list's connection, which shows its socket's path, when it sees the
    // hang-up, a moment after pontrel has exited.
    bool settled = eventually(
        [&] { return boundHeldBy(manager) <= managerBefore && boundHeldBy(host) <= hostBefore; },
        std::chrono::seconds(2));
    EXPECT_TRUE(settled);
    EXPECT_EQ(boundHeldBy(manager), managerBefore);
    EXPECT_EQ(boundHeldBy(host), hostBefore);
}

}  // namespace
