// Every blocking step of the transport ends by its deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "OutgoingMessage.h"
#include "Socket.h"
#include "SystemCalls.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

Deadline in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

TEST(Deadline, ReceiveSendAndConnectEndByIt) {
    UniqueFd serving;
    UniqueFd holding;
    ASSERT_EQ(makeSocketPair(&serving, &holding), 0);
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    ReceivedPacket packet;
    EXPECT_EQ(receivePacketBy(serving.get(), buffer, in(20ms), &packet), -ETIMEDOUT);
    const uint8_t byte[] = {7};
    ASSERT_EQ(sendPacket(holding.get(), {byte, {}, {}}, false), 1);
    EXPECT_EQ(receivePacketBy(serving.get(), buffer, std::nullopt, &packet), 1);

    // A peer that does not read: the send stops part way, and goes on where it stopped.
    std::vector<uint8_t> data(MAX_DATA_SIZE, 0x5A);
    OutgoingMessage message = OutgoingMessage::borrowing(MessageHeader(), data, {});
    EXPECT_EQ(sendMessageBy(holding.get(), message, in(20ms)), -ETIMEDOUT);
    EXPECT_FALSE(message.done());
    size_t received = 0;
    std::thread reader([&] {
        ReceivedPacket part;
        while (received < MessageHeader::SIZE + data.size()) {
            ssize_t n = receivePacketBy(serving.get(), buffer, in(10s), &part);
            if (n <= 0) return;
            received += static_cast<size_t>(n);
        }
    });
    EXPECT_EQ(sendMessageBy(holding.get(), message, in(10s)), 0);
    reader.join();
    EXPECT_EQ(received, MessageHeader::SIZE + data.size());

    // A listener whose backlog is full, and nobody accepts.
    char folder[] = "/tmp/pontrel-deadline-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/full.sock";
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    UniqueFd first;
    EXPECT_EQ(connectToPath(path, &first, in(10s)), 0);
    UniqueFd second;
    EXPECT_EQ(connectToPath(path, &second, in(20ms)), -ETIMEDOUT);
    // Once the deadline has passed, not even a connect that the backlog has room for is made.
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(connectToPath(path, &second, in(-1ms)), -ETIMEDOUT);
    EXPECT_EQ(connectToPath(path, &second, in(10s)), 0);
    ::unlink(path.c_str());
    ::rmdir(folder);
}

// Waits in milliseconds are ints: a far deadline, such as a loop's lone timer of 25 days, is
// waited for in turns of the most an int holds, never as a negative wait that never ends.
TEST(Deadline, AFarOneIsWaitedForInTurns) {
    EXPECT_EQ(millisecondsLeft(std::nullopt), -1);
    EXPECT_EQ(millisecondsLeft(in(-5ms)), 0);
    EXPECT_EQ(millisecondsLeft(in(std::chrono::hours(24 * 25))), INT_MAX);
}

}  // namespace
