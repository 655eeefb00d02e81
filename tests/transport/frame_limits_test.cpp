// Where the framing draws its lines: each message that crosses one is refused, and the one
// just short of it taken; and what crosses one is never sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "Framing.h"
#include "OutgoingMessage.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

using Result = FrameAssembler::Result;

// The number of data bytes the first packet can carry once the header has taken its room; more
// data goes on in further packets.
constexpr size_t FIRST = MAX_PACKET_SIZE - MessageHeader::SIZE;

// Sets type, data size and descriptor count; every other field keeps the value a default
// MessageHeader gives it.
MessageHeader header(MessageType type, uint32_t dataSize, uint32_t descriptors) {
    MessageHeader h;
    h.type = type;
    h.dataSize = dataSize;
    h.descriptorCount = descriptors;
    return h;
}

MessageHeader transaction(uint32_t dataSize, uint32_t descriptors = 0) {
    return header(MessageType::TRANSACTION, dataSize, descriptors);
}

// An attach announces no data, so only its descriptor count varies here.
MessageHeader attach(uint32_t descriptors) {
    return header(MessageType::ATTACH, 0, descriptors);
}

TEST(FrameAssembler, TakesWhatStaysWithinEachLineAndRefusesWhatCrossesIt) {
    // Each case tests one boundary on an assembler of its own, so no state carries over from one
    // case to the next.
    struct Case {
        const char* what;
        MessageHeader header;
        size_t descriptors;
        // Of the first packet: data after the header, and bytes cut from its end.
        size_t payload;
        size_t cut;
        // The sizes of the packets that follow, while more is needed.
        std::vector<size_t> continuations;
        // What the receiver takes per message.
        size_t receiverDescriptors;
        Result expected;
    };
    // Worked example, the last case: it announces FIRST + MAX_PACKET_SIZE + 10 data bytes. After
    // the first packet and a continuation of MAX_PACKET_SIZE - 1 bytes, 11 remain, and 11 arrive.
    // The total matches, yet the middle packet was not full, and that alone makes the message
    // malformed.
    const Case cases[] = {
        {"a whole header", transaction(0), 0, 0, 0, {}, MAX_DESCRIPTORS, Result::COMPLETE},
        {"a header a byte short", transaction(0), 0, 0, 1, {}, MAX_DESCRIPTORS, Result::MALFORMED},
        {"an attach and its descriptor", attach(1), 1, 0, 0, {}, 1, Result::COMPLETE},
        {"an attach without one", attach(0), 0, 0, 0, {}, 1, Result::MALFORMED},
        {"an attach with two", attach(2), 2, 0, 0, {}, MAX_DESCRIPTORS, Result::MALFORMED},
        {"as many descriptors as the receiver takes",
         transaction(0, 1),
         1,
         0,
         0,
         {},
         1,
         Result::COMPLETE},
        {"one more", transaction(0, 2), 2, 0, 0, {}, 1, Result::MALFORMED},
        {"the rest in a continuation",
         transaction(FIRST + 10),
         0,
         FIRST,
         0,
         {10},
         MAX_DESCRIPTORS,
         Result::COMPLETE},
        {"a continuation beyond the rest",
         transaction(FIRST + 10),
         0,
         FIRST,
         0,
         {11},
         MAX_DESCRIPTORS,
         Result::MALFORMED},
        {"full continuations before the rest",
         transaction(FIRST + MAX_PACKET_SIZE + 10),
         0,
         FIRST,
         0,
         {MAX_PACKET_SIZE, 10},
         MAX_DESCRIPTORS,
         Result::COMPLETE},
        {"a continuation short of its packet before the rest",
         transaction(FIRST + MAX_PACKET_SIZE + 10),
         0,
         FIRST,
         0,
         {MAX_PACKET_SIZE - 1, 11},
         MAX_DESCRIPTORS,
         Result::MALFORMED},
    };
    for (const Case& c : cases) {
        // The second argument caps the descriptors one message may bring, so the descriptor cases
        // turn on receiverDescriptors rather than on MAX_DESCRIPTORS.
        FrameAssembler assembler(Toward::HOST, c.receiverDescriptors);
        // The payload bytes are zero; only the sizes matter here.
        std::vector<uint8_t> first(MessageHeader::SIZE + c.payload, 0);
        c.header.encode(first.data());
        std::vector<UniqueFd> descriptors;
        for (size_t i = 0; i < c.descriptors; i++) {
            descriptors.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        // The bytes cut off stay in memory behind the packet, where nothing may read them.
        Result result =
            assembler.feed({first.data(), first.size() - c.cut}, std::move(descriptors), {}, false);
        for (size_t size : c.continuations) {
            // Once a packet gives COMPLETE or MALFORMED, the continuations left over are not fed,
            // so the case checks the result of the packet that decided.
            if (result != Result::NEED_MORE) break;
            result = assembler.feed(std::vector<uint8_t>(size, 0), {}, {}, false);
        }
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

// What no receiver would take is never sent, not even in part.
TEST(OutgoingMessage, WhatNoReceiverWouldTakeIsNotSent) {
    const std::vector<uint8_t> larger(MAX_DATA_SIZE + 1, 0);
    const std::vector<uint8_t> word(4, 0);
    struct Case {
        const char* what;
        MessageHeader header;
        const std::vector<uint8_t>& data;
        size_t descriptors;
        int expected;
    };
    // In the first case the header's counts are zero while four bytes and one descriptor go with
    // it, and it is sent. The other three cases are refused with -EINVAL.
    const Case cases[] = {
        {"a transaction", transaction(0), word, 1, 0},
        {"one larger than the data limit", transaction(0), larger, 0, -EINVAL},
        {"an attach with data", attach(0), word, 1, -EINVAL},
        {"an attach without its descriptor", attach(0), {}, 0, -EINVAL},
    };
    for (const Case& c : cases) {
        int pair[2];
        // Each case gets a new socket pair, so a packet let through by one case cannot be taken
        // for another's.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UniqueFd sender(pair[0]);
        UniqueFd receiver(pair[1]);
        std::vector<UniqueFd> descriptors;
        for (size_t i = 0; i < c.descriptors; i++) {
            descriptors.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        OutgoingMessage message = OutgoingMessage::owning(c.header, c.data, std::move(descriptors));
        EXPECT_EQ(sendMessage(sender.get(), message, true), c.expected) << c.what;
        uint8_t byte;
        // MSG_DONTWAIT keeps recv from blocking when nothing came. MSG_TRUNC makes it report a
        // packet of any length even into one byte, so a negative result means nothing arrived.
        bool arrived = ::recv(receiver.get(), &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0;
        EXPECT_EQ(arrived, c.expected == 0) << c.what;
    }
}

}  // namespace
