// The bytes of messages as they travel, written out by hand. Each is checked against the
// encoder and against the decoder on its own, so that a change of the wire shows even when
// both sides make it alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>

#include "Framing.h"
#include "OutgoingMessage.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a with b appended; a is taken by value, so the caller's bytes stay as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sets every header field from the arguments; version keeps the value MessageHeader gives it.
MessageHeader headerOf(MessageType type, uint32_t code, uint32_t flags, int32_t status,
                       uint32_t dataSize, uint32_t descriptors) {
    MessageHeader h;
    h.type = type;
    h.code = code;
    h.flags = flags;
    h.status = status;
    h.dataSize = dataSize;
    h.descriptorCount = descriptors;
    return h;
}

// Gathers every header field into a tuple, so two headers compare field by field without an
// equality operator on MessageHeader.
auto fieldsOf(const MessageHeader& h) {
    return std::make_tuple(h.version, static_cast<uint32_t>(h.type), h.code, h.flags, h.status,
                           h.dataSize, h.descriptorCount);
}

// Each descriptor opens /dev/null, just to have a real descriptor to pass.
std::vector<UniqueFd> openDescriptors(size_t count) {
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; i++) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return fds;
}

// Any two fields differ in one of the headers at least, so that two that trade places show.
const MessageHeader TRANSACTION_HEADER =
    headerOf(MessageType::TRANSACTION, 0x0A0B0C0D, 0x00000001, 0, 12, 2);
// Each field is a 32-bit little-endian word, so the code 0x0A0B0C0D is written as 0D 0C 0B 0A.
const Bytes TRANSACTION_BYTES = {
    0x4E, 0x54, 0x52, 0x4C,  // magic "NTRL"
    0x01, 0x00, 0x00, 0x00,  // version 1
    0x01, 0x00, 0x00, 0x00,  // TRANSACTION
    0x0D, 0x0C, 0x0B, 0x0A,  // code
    0x01, 0x00, 0x00, 0x00,  // flags
    0x00, 0x00, 0x00, 0x00,  // status
    0x0C, 0x00, 0x00, 0x00,  // data size
    0x02, 0x00, 0x00, 0x00,  // descriptors
};
// PEER_GONE, -10006.
const MessageHeader REPLY_HEADER = headerOf(MessageType::REPLY, 0, 0, -10006, 4, 0);
// Status -10006 is 0xFFFFD8EA in two's complement, written low byte first as EA D8 FF FF in the
// sixth word. The type word is 2.
const Bytes REPLY_BYTES = {
    0x4E, 0x54, 0x52, 0x4C, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xEA, 0xD8, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
const MessageHeader ATTACH_HEADER = headerOf(MessageType::ATTACH, 0, 0, 0, 0, 1);
// The type word is 3 and the last word is a descriptor count of 1; every other field is zero.
const Bytes ATTACH_BYTES = {
    0x4E, 0x54, 0x52, 0x4C, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
};
// One byte more than the first packet holds: 65505 bytes.
const MessageHeader LONG_HEADER = headerOf(MessageType::TRANSACTION, 3, 0, 0, 0xFFE1, 0);
// The data size 0xFFE1 appears in the seventh word as E1 FF 00 00.
const Bytes LONG_BYTES = {
    0x4E, 0x54, 0x52, 0x4C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE1, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

TEST(WireFormat, Header) {
    const std::pair<MessageHeader, Bytes> cases[] = {
        {TRANSACTION_HEADER, TRANSACTION_BYTES},
        {REPLY_HEADER, REPLY_BYTES},
        {ATTACH_HEADER, ATTACH_BYTES},
    };
    for (const auto& [value, bytes] : cases) {
        Bytes encoded(MessageHeader::SIZE);
        value.encode(encoded.data());
        EXPECT_EQ(encoded, bytes);
        MessageHeader decoded;
        // Version is zeroed first, so the comparison shows decode read the version from the bytes
        // instead of keeping a default.
        decoded.version = 0;
        // decode reports HEADER when the bytes hold a header of this version.
        ASSERT_EQ(decoded.decode(bytes), MessageHeader::Decoded::HEADER);
        EXPECT_EQ(fieldsOf(decoded), fieldsOf(value));
    }
}

TEST(WireFormat, MessageShapes) {
    Bytes longData(0xFFE1);
    // 251 divides no power of two, so the pattern never lines up with a packet boundary, and a
    // byte moved across packets would show.
    for (size_t i = 0; i < longData.size(); i++) longData[i] = static_cast<uint8_t>(i % 251);
    // All the data but its last byte goes in the first packet with the header, and that one byte
    // makes the second packet.
    const Bytes longFirst(longData.begin(), longData.end() - 1);
    struct Case {
        const char* what;
        Toward toward;
        MessageHeader value;
        Bytes data;
        std::vector<Bytes> packets;
    };
    const Case cases[] = {
        {"a transaction",
         Toward::HOST,
         TRANSACTION_HEADER,
         Bytes(12, 0x5A),
         {TRANSACTION_BYTES + Bytes(12, 0x5A)}},
        {"a reply", Toward::CALLER, REPLY_HEADER, {1, 2, 3, 4}, {REPLY_BYTES + Bytes{1, 2, 3, 4}}},
        {"an attach", Toward::HOST, ATTACH_HEADER, {}, {ATTACH_BYTES}},
        {"a message in two packets",
         Toward::HOST,
         LONG_HEADER,
         longData,
         {LONG_BYTES + longFirst, {longData.back()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t descriptors = c.value.descriptorCount;
        // Encoded: the header as given, the data cut into those packets, the descriptors on
        // the first.
        std::vector<UniqueFd> sent = openDescriptors(descriptors);
        OutgoingMessage message = OutgoingMessage::borrowing(c.value, c.data, sent);
        std::vector<Bytes> packets;
        while (!message.done()) {
            OutgoingPacket next = message.nextPacket();
            // Only the first packet carries descriptors.
            EXPECT_EQ(next.descriptors.size(), packets.empty() ? descriptors : 0u);
            packets.push_back(Bytes(next.head.begin(), next.head.end()) +
                              Bytes(next.body.begin(), next.body.end()));
            // The whole packet counts as sent.
            message.advance(packets.back().size());
        }
        EXPECT_EQ(packets, c.packets);

        // Decoded: the same message back from those packets.
        FrameAssembler assembler(c.toward);
        FrameAssembler::Result result = FrameAssembler::Result::NEED_MORE;
        for (size_t i = 0; i < c.packets.size(); i++) {
            // Every packet but the last must leave the assembler wanting more, so a COMPLETE or
            // MALFORMED that comes too early fails here.
            ASSERT_EQ(result, FrameAssembler::Result::NEED_MORE);
            result =
                assembler.feed(c.packets[i], openDescriptors(i == 0 ? descriptors : 0), {}, false);
        }
        ASSERT_EQ(result, FrameAssembler::Result::COMPLETE);
        Message back = assembler.take();
        EXPECT_EQ(fieldsOf(back.header), fieldsOf(c.value));
        EXPECT_EQ(back.data, c.data);
        EXPECT_EQ(back.descriptors.size(), descriptors);
    }
}

}  // namespace
