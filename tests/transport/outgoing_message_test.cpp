/*
 * Tests that OutgoingMessage cuts a message into packets, the first carrying the encoded header
 * and every descriptor, the rest bare data. It also tests that OutgoingQueue keeps sending queued
 * messages through a socket that fills up, resuming where it stopped. A FrameAssembler on the
 * receiving end rebuilds what was sent, so the test checks that both sides agree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Framing.h"
#include "OutgoingMessage.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

TEST(OutgoingMessage, CutsIntoFullPacketsWithHeaderAndDescriptorsOnTheFirst) {
    const size_t total = 2 * MAX_PACKET_SIZE + 100;
    std::vector<uint8_t> data(total);
    // Taking i * 13 as a byte makes neighbouring bytes differ, so a reordered or shifted packet
    // would not match.
    for (size_t i = 0; i < total; i++) data[i] = static_cast<uint8_t>(i * 13);
    std::vector<UniqueFd> descriptors;
    descriptors.emplace_back(::dup(0));
    MessageHeader header;
    header.code = 9;
    // The header leaves dataSize and descriptorCount unset, and the checks below show borrowing
    // fills them in from the data and the descriptors.
    OutgoingMessage message = OutgoingMessage::borrowing(header, data, descriptors);
    EXPECT_EQ(message.header().dataSize, total);
    EXPECT_EQ(message.header().descriptorCount, 1u);

    std::vector<uint8_t> sent;
    std::vector<size_t> sizes;
    while (!message.done()) {
        OutgoingPacket packet = message.nextPacket();
        EXPECT_EQ(packet.descriptors.size(), sizes.empty() ? 1u : 0u);
        EXPECT_EQ(packet.head.size(), sizes.empty() ? MessageHeader::SIZE : 0u);
        sent.insert(sent.end(), packet.body.begin(), packet.body.end());
        sizes.push_back(packet.head.size() + packet.body.size());
        // advance takes the number of bytes of the packet that went out, here the whole packet.
        message.advance(sizes.back());
    }
    // Worked numbers: header plus data come to 2 * MAX_PACKET_SIZE + 100 + MessageHeader::SIZE
    // bytes. That makes two full packets and a last one of 132 bytes.
    EXPECT_EQ(sizes, (std::vector<size_t>{MAX_PACKET_SIZE, MAX_PACKET_SIZE, 132}));
    EXPECT_EQ(sent, data);

    OutgoingMessage attach = OutgoingMessage::attach(UniqueFd(::dup(0)));
    OutgoingPacket only = attach.nextPacket();
    EXPECT_EQ(only.head.size(), MessageHeader::SIZE);
    EXPECT_TRUE(only.body.empty());
    EXPECT_EQ(only.descriptors.size(), 1u);
    EXPECT_EQ(attach.header().type, MessageType::ATTACH);
}

TEST(OutgoingQueue, WaitsForRoomAndDeliversEveryMessageWhole) {
    UniqueFd receiving;
    UniqueFd sending;
    ASSERT_EQ(makeSocketPair(&receiving, &sending), 0);
    OutgoingQueue queue;
    std::vector<uint8_t> big(MAX_DATA_SIZE, 0x5a);
    MessageHeader header;
    queue.push(OutgoingMessage::owning(header, big, {}));
    header.code = 2;
    queue.push(OutgoingMessage::owning(header, {1, 2, 3}, {}));

    bool progressed = false;
    size_t sent = 0;
    // The big message cannot fit until the receiver reads. Some bytes went out, so progressed is
    // true, but no message finished, so sent is 0.
    ASSERT_EQ(queue.flush(sending.get(), &sent, &progressed), -EAGAIN);
    EXPECT_TRUE(progressed);
    EXPECT_EQ(sent, 0u);
    size_t sentInAll = 0;
    std::vector<Message> received;
    FrameAssembler assembler(Toward::HOST);
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    // rounds bounds the loop in case delivery stalls. An EAGAIN on the receiving side means the
    // socket is drained, so the queue is flushed again. Each flush's sent counts the messages it
    // finished, and those counts are summed.
    for (int rounds = 0; received.size() < 2 && rounds < 10000; rounds++) {
        ReceivedPacket packet;
        ssize_t n = receivePacket(receiving.get(), buffer, true, &packet);
        if (n == -EAGAIN) {
            int status = queue.flush(sending.get(), &sent, &progressed);
            ASSERT_TRUE(status == 0 || status == -EAGAIN) << status;
            sentInAll += sent;
            continue;
        }
        ASSERT_GT(n, 0);
        FrameAssembler::Result result =
            assembler.feed({buffer.data(), packet.length}, std::move(packet.descriptors),
                           packet.sender, packet.truncated);
        ASSERT_NE(result, FrameAssembler::Result::MALFORMED);
        if (result == FrameAssembler::Result::COMPLETE) received.push_back(assembler.take());
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(sentInAll, 2u);
    EXPECT_EQ(received[0].data, big);
    EXPECT_EQ(received[1].header.code, 2u);
    EXPECT_EQ(received[1].data, (std::vector<uint8_t>{1, 2, 3}));
    // The receiver learns the sender's process id from the packet itself.
    EXPECT_EQ(received[1].sender.pid, ::getpid());

    // A peer that has gone fails the flush for good.
    queue.push(OutgoingMessage::owning(header, {}, {}));
    receiving.reset();
    // With the receiving end closed, the flush returns -EPIPE.
    EXPECT_EQ(queue.flush(sending.get(), &sent, &progressed), -EPIPE);
}

}  // namespace
