// Load on one service manager: many clients looking up many names at once, and thousands of
// connections held open together. Every count is bounded; nothing here measures time.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "Errors.h"
#include "OutgoingMessage.h"
#include "Parcel.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

using namespace pontrel;

namespace {

constexpr int CLIENTS = 20;
constexpr int LOOKUPS_PER_CLIENT = 1000;
constexpr int NAMES = 1000;
constexpr int HELD_CONNECTIONS = 5000;
// Growth of the service manager's resident memory that still counts as no growth.
constexpr long RSS_GROWTH_LIMIT_KIB = 4 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the daemons start, so that they inherit room for every connection.
        descriptorLimit = raiseDescriptorLimit(4 * HELD_CONNECTIONS);
        // One uid holds every connection and every name here: more than svcmgr allows one
        // by default (root has no name limit, others 512).
        ASSERT_TRUE(platform.startServiceManager({"--max-connections-per-uid",
                                                  std::to_string(HELD_CONNECTIONS + 100),
                                                  "--max-names-per-uid", std::to_string(NAMES)}));
        ::setenv("SVCMGR_SOCKET", platform.socketPath().c_str(), 1);
    }

    // Runs the clients at once and checks each one's account of itself; adds the lookups
    // they got right answers to to *right.
    void runClients(int count, int lookups, long* right) {
        std::vector<pid_t> pids;
        std::vector<std::string> outputs;
        for (int c = 0; c < count; c++) {
            outputs.push_back(platform.dir() + "/client" + std::to_string(c) + ".out");
            pids.push_back(platform.spawn(
                binaryPath("lookup_client"),
                {std::to_string(lookups), std::to_string(NAMES), std::to_string(c * 37)},
                outputs.back()));
            ASSERT_GT(pids.back(), 0);
        }
        std::string expected = "lookups=" + std::to_string(lookups) +
                               " answered=" + std::to_string(lookups) + " wrong=0\n";
        for (int c = 0; c < count; c++) {
            EXPECT_EQ(platform.wait(pids[c], 300000), 0) << "client " << c;
            std::string out = readFile(outputs[c]);
            EXPECT_EQ(out, expected) << "client " << c;
            long asked = 0, answered = 0, wrong = 0;
            if (std::sscanf(out.c_str(), "lookups=%ld answered=%ld wrong=%ld", &asked, &answered,
                            &wrong) == 3) {
                *right += answered - wrong;
            }
        }
    }

    size_t descriptorLimit = 0;
    TestPlatform platform;
};

TEST_F(LoadTest, TwentyClientsOfAThousandLookupsEach) {
    std::vector<std::string> services;
    for (int i = 0; i < NAMES; i++) {
        services.push_back("svc" + std::to_string(i) + "=IThing" + std::to_string(i));
    }
    Started host = platform.startHost(services);
    ASSERT_GT(host, 0);
    pid_t manager = platform.serviceManagerPid();
    // One client first, so that what grows once to its working size has grown.
    long warmUp = 0;
    runClients(1, LOOKUPS_PER_CLIENT, &warmUp);
    long descriptorsBefore = settledDescriptorCount(manager);
    long hostDescriptorsBefore = settledDescriptorCount(host);
    long rssBefore = residentKib(manager);

    long right = 0;
    runClients(CLIENTS, LOOKUPS_PER_CLIENT, &right);
    EXPECT_EQ(right, CLIENTS * LOOKUPS_PER_CLIENT);

    // Every reference the clients held is gone, in both daemons.
    EXPECT_TRUE(eventually([&] { return openDescriptorCount(manager) == descriptorsBefore; }))
        << openDescriptorCount(manager) << " descriptors, " << descriptorsBefore << " before";
    EXPECT_TRUE(eventually([&] { return openDescriptorCount(host) == hostDescriptorsBefore; }))
        << openDescriptorCount(host) << " descriptors, " << hostDescriptorsBefore << " before";
    long rssAfter = residentKib(manager);
    RecordProperty("clients", CLIENTS);
    RecordProperty("lookups", CLIENTS * LOOKUPS_PER_CLIENT);
    RecordProperty("lookups_right", static_cast<int>(right));
    RecordProperty("descriptors_before", static_cast<int>(descriptorsBefore));
    RecordProperty("descriptors_after", static_cast<int>(openDescriptorCount(manager)));
    RecordProperty("rss_before_kib", static_cast<int>(rssBefore));
    RecordProperty("rss_after_kib", static_cast<int>(rssAfter));
    if (SANITIZED) {
        // The sanitizer's quarantine keeps freed memory resident; its leak check at exit
        // stands in for this bound.
        EXPECT_GT(rssAfter, 0);
    } else {
        EXPECT_LE(rssAfter - rssBefore, RSS_GROWTH_LIMIT_KIB)
            << "resident memory " << rssBefore << " KiB before, " << rssAfter << " after";
    }
    EXPECT_EQ(platform.stop(manager, SIGTERM), 0);
}

TEST_F(LoadTest, FiveThousandConnectionsHeldOpenAreAllServed) {
    if (descriptorLimit < 2 * HELD_CONNECTIONS + 100) {
        GTEST_SKIP() << "the descriptor limit (" << descriptorLimit << ") is too low";
    }
    ASSERT_GT(platform.startHost({"alive=IAlive"}), 0);
    pid_t manager = platform.serviceManagerPid();
    long before = settledDescriptorCount(manager);

    std::vector<UniqueFd> connections;
    for (int i = 0; i < HELD_CONNECTIONS; i++) {
        connections.push_back(connectedTo(platform.socketPath()));
        ASSERT_TRUE(connections.back()) << "connection " << i;
    }
    // Every connection asks before any answer is read, so all are open and waiting at once.
    Parcel request;
    ASSERT_EQ(request.writeInt32(0), STATUS_OK);
    MessageHeader header;
    header.code = ENUMERATE_SERVICES;
    for (int i = 0; i < HELD_CONNECTIONS; i++) {
        OutgoingMessage message =
            OutgoingMessage::borrowing(header, {request.data(), request.dataSize()}, {});
        ASSERT_EQ(sendMessage(connections[i].get(), message, false), 0) << "connection " << i;
    }
    int served = 0;
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    for (int i = 0; i < HELD_CONNECTIONS; i++) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(connections[i].get(), buffer, false, &packet);
        ASSERT_GT(n, 0) << "connection " << i;
        FrameAssembler assembler(Toward::CALLER);
        ASSERT_EQ(assembler.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                                 packet.sender, packet.truncated),
                  FrameAssembler::Result::COMPLETE);
        Message answer = assembler.take();
        ASSERT_EQ(answer.header.type, MessageType::REPLY);
        ASSERT_EQ(answer.header.status, STATUS_OK);
        Parcel reply;
        reply.setData(answer.data.data(), answer.data.size());
        EXPECT_EQ(reply.readInt32(), 1);
        EXPECT_EQ(reply.readString16(), String16("alive"));
        EXPECT_EQ(reply.readInt32(), 0);
        served++;
    }
    EXPECT_GE(openDescriptorCount(manager), before + HELD_CONNECTIONS);
    RecordProperty("connections_held", HELD_CONNECTIONS);
    RecordProperty("connections_served", served);
    EXPECT_EQ(served, HELD_CONNECTIONS);

    connections.clear();
    EXPECT_TRUE(eventually([&] { return openDescriptorCount(manager) == before; }))
        << openDescriptorCount(manager) << " descriptors, " << before << " before";
    EXPECT_EQ(platform.stop(manager, SIGTERM), 0);
}

}  // namespace
