// What uids without privileges can make svcmgr hold: each attack runs against small limits
// (or svcmgr's defaults, with PONTREL_ATTACKS_AT_DEFAULTS=1, for the reliability report), and
// each ends with root and a newcomer still served and svcmgr back at its descriptors and memory.
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "Errors.h"
#include "Holder.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

// A uid apart from the three holders (65531 to 65533), so its check shows that a uid holding
// nothing is still served.
constexpr uid_t NEWCOMER = 65530;

// Connections that send half a lookup, a full packet at a time, until svcmgr drops them; how
// many it dropped.
size_t droppedOf(const std::string& socket, size_t connections) {
    // Static, so every connection stays open after this returns and svcmgr keeps its end of each
    // in use while the figures are read.
    static std::vector<UniqueFd> kept;
    std::vector<uint8_t> first = firstPacketOf(MAX_DATA_SIZE, 0x41);
    std::vector<uint8_t> more(MAX_PACKET_SIZE, 0x41);
    // Each connection gets the first packet of a MAX_DATA_SIZE request, then up to three full
    // packets, stopping at the first send that fails.
    for (size_t i = 0; i < connections; i++) {
        kept.push_back(connectedTo(socket));
        int fd = kept.back().get();
        bool sent = ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) > 0;
        for (int packet = 0; sent && packet < 3; packet++) {
            sent = ::send(fd, more.data(), more.size(), MSG_NOSIGNAL) > 0;
        }
    }
    size_t dropped = 0;
    // The predicate always returns false, so the count is redone for the whole 500 ms and dropped
    // keeps the result of the last pass.
    eventually(
        [&] {
            dropped = 0;
            for (const UniqueFd& fd : kept) dropped += peerHungUp(fd.get()) != 0;
            return false;
        },
        500ms);
    return dropped;
}

// Lookups of the name until svcmgr has no room for another reference; how many it answered.
size_t lookupsOf(const std::string& name) {
    sp<RemoteObject> manager;
    // Without a connection, nothing was answered: 0.
    if (connectServiceManager(&manager) != STATUS_OK) return 0;
    // Static, like the connections above, so each reference found stays held and svcmgr cannot
    // release it.
    static std::vector<sp<IBinder>> kept;
    // Returns the index of the first refused lookup (0 if the very first one fails), or 100000 if
    // none is refused.
    for (size_t i = 0; i < 100000; i++) {
        sp<IBinder> found;
        if (requestLookup(*manager, String16(name.c_str()), &found) != STATUS_OK) return i;
        kept.push_back(found);
    }
    return 100000;
}

class ResourceTest : public ServiceManagerFixture {
protected:
    // Set in the constructor so the options are in place when ServiceManagerFixture::SetUp starts
    // svcmgr.
    ResourceTest() { serviceManagerOptions = attackManagerOptions(); }
    void SetUp() override {
        // Skips before the fixture starts anything.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the attackers as other uids";
        ServiceManagerFixture::SetUp();
    }
};

TEST_F(ResourceTest, RootAndANewcomerAreServedWhateverOtherUidsHold) {
    pid_t host = platform.startHost({"root.svc=IRoot"});
    ASSERT_GT(host, 0);
    // A second host that the third case stops with SIGSTOP, so lookups of its name reach a process
    // that never answers.
    pid_t stoppedHost = platform.startHost({"root.stopped=IStopped"});
    ASSERT_GT(stoppedHost, 0);
    const std::string socket = platform.socketPath();
    pid_t svcmgr = platform.serviceManagerPid();
    struct Attack {
        const char* what;
        const char* figure;
        std::function<std::vector<Holder*>()> start;
    };
    std::vector<std::unique_ptr<Holder>> holders;
    // Runs take under uid in a Holder and reports its count as a string; holders owns it, so the
    // returned pointer lives until holders.clear().
    auto as = [&](uid_t uid, std::function<size_t()> take) {
        holders.push_back(std::make_unique<Holder>(uid, [take] { return std::to_string(take()); }));
        return holders.back().get();
    };
    const Attack attacks[] = {
        {"three uids take every connection they may", "connections_kept",
         [&] {
             return std::vector<Holder*>{as(65531, [&] { return connectionsServed(socket, 300); }),
                                         as(65532, [&] { return connectionsServed(socket, 300); }),
                                         as(65533, [&] { return connectionsServed(socket, 300); })};
         }},
        {"half messages on many connections", "connections_dropped",
         [&] { return std::vector<Holder*>{as(65532, [&] { return droppedOf(socket, 200); })}; }},
        {"lookups of a stopped root host", "lookups_answered",
         [&] {
             ::kill(stoppedHost, SIGSTOP);
             return std::vector<Holder*>{as(65533, [&] { return lookupsOf("root.stopped"); })};
         }},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        long descriptorsBefore = settledDescriptorCount(svcmgr);
        long memoryBefore = residentKib(svcmgr);
        std::string figures;
        for (Holder* holder : attack.start())
            figures += holder->got().substr(0, holder->got().size() - 1) + " ";
        long descriptorsHeld = openDescriptorCount(svcmgr);
        long memoryHeld = residentKib(svcmgr);
        EXPECT_EQ(platform.pontrel({"check", "root.svc"}).out, "Service root.svc: found\n");
        RunOptions newcomer;
        newcomer.uid = NEWCOMER;
        EXPECT_EQ(platform.pontrel({"check", "root.svc"}, newcomer).out,
                  "Service root.svc: found\n");
        // Both root hosts are still registered while the resources are held.
        EXPECT_EQ(manager->enumerateServices().size(), 2u);
        ::kill(stoppedHost, SIGCONT);
        holders.clear();
        EXPECT_TRUE(eventually([&] { return openDescriptorCount(svcmgr) <= descriptorsBefore; }))
            << openDescriptorCount(svcmgr) << " descriptors, " << descriptorsBefore << " before";
        long memoryAfter = residentKib(svcmgr);
        // Resident memory is compared only where memoryIsReturned() holds, with 2048 KiB of slack.
        if (memoryIsReturned()) {
            EXPECT_LE(memoryAfter, memoryBefore + 2048) << memoryHeld << " KiB while held";
        }
        std::string key = attack.figure;
        RecordProperty(key, figures);
        // Recorded as before/held, e.g. "12/312"; memory is recorded as before/held/after.
        RecordProperty(key + "_descriptors",
                       std::to_string(descriptorsBefore) + "/" + std::to_string(descriptorsHeld));
        RecordProperty(key + "_memory_kib", std::to_string(memoryBefore) + "/" +
                                                std::to_string(memoryHeld) + "/" +
                                                std::to_string(memoryAfter));
    }
}

}  // namespace
