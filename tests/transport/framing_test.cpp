/*
 * Tests FrameAssembler, which takes received packets one at a time and answers NEED_MORE,
 * COMPLETE, MALFORMED or OTHER_VERSION. Each packet comes with its bytes, its descriptors, its
 * sender and whether the kernel cut it. A message starts with a packet holding the encoded header
 * and the first of its data, and goes on in packets of bare data. After COMPLETE, take() hands
 * over the rebuilt message with its header, data and descriptors. After MALFORMED or
 * OTHER_VERSION, the descriptors of the refused packet are closed, and a well-formed packet fed
 * next is refused too.
 */
#include "Framing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "WireLimits.h"

using namespace pontrel;

namespace {

// Encodes the header over the first MessageHeader::SIZE bytes and fills the payload after it with
// fill, so a test can tell which packet a byte came from.
std::vector<uint8_t> packet(const MessageHeader& header, size_t payload, uint8_t fill = 0xAB) {
    std::vector<uint8_t> bytes(MessageHeader::SIZE + payload, fill);
    header.encode(bytes.data());
    return bytes;
}

// Code 7 lets a test see that the decoded header is the one that was sent.
MessageHeader transaction(uint32_t dataSize, uint32_t descriptors = 0) {
    MessageHeader h;
    h.type = MessageType::TRANSACTION;
    h.code = 7;
    h.dataSize = dataSize;
    h.descriptorCount = descriptors;
    return h;
}

// The descriptor numbers are copied into raw before ownership moves to the assembler, so a test
// can later check whether each one is still open.
std::vector<UniqueFd> openDescriptors(size_t count, std::vector<int>* raw) {
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; i++) {
        fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw->push_back(fds.back().get());
    }
    return fds;
}

// F_GETFD returns -1 for a number that names no open descriptor.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

using Result = FrameAssembler::Result;

TEST(FrameAssembler, OnePacketMessage) {
    FrameAssembler a(Toward::HOST);
    auto p = packet(transaction(8), 8);
    std::vector<int> raw;
    // Eight bytes are announced and eight are carried, so the message is complete at once, and
    // take() leaves nothing in progress.
    ASSERT_EQ(a.feed(p, openDescriptors(0, &raw), {}, false), Result::COMPLETE);
    Message m = a.take();
    EXPECT_EQ(m.header.code, 7u);
    EXPECT_EQ(m.data.size(), 8u);
    EXPECT_FALSE(a.inProgress());
}

TEST(FrameAssembler, MessageOverSeveralPackets) {
    // Worked sizes: the first packet carries MAX_PACKET_SIZE - MessageHeader::SIZE data bytes and
    // the middle one MAX_PACKET_SIZE. The last carries what remains, 100 + MessageHeader::SIZE
    // bytes.
    const size_t total = 2 * MAX_PACKET_SIZE + 100;
    FrameAssembler a(Toward::HOST);
    size_t first = MAX_PACKET_SIZE - MessageHeader::SIZE;
    auto p = packet(transaction(total, 2), first);
    std::vector<int> raw;
    ASSERT_EQ(a.feed(p, openDescriptors(2, &raw), {}, false), Result::NEED_MORE);
    std::vector<uint8_t> middle(MAX_PACKET_SIZE, 0);
    ASSERT_EQ(a.feed(middle, {}, {}, false), Result::NEED_MORE);
    std::vector<uint8_t> last(total - first - MAX_PACKET_SIZE, 0);
    ASSERT_EQ(a.feed(last, {}, {}, false), Result::COMPLETE);
    Message m = a.take();
    EXPECT_EQ(m.data.size(), total);
    ASSERT_EQ(m.descriptors.size(), 2u);
    // The same descriptor number comes out as went in, so the assembler passes on the descriptors
    // it was given and does not duplicate them.
    EXPECT_EQ(m.descriptors[0].get(), raw[0]);
}

TEST(FrameAssembler, RebuildsTheDataAcrossPackets) {
    const size_t total = MAX_PACKET_SIZE + 100;
    FrameAssembler a(Toward::HOST);
    size_t first = MAX_PACKET_SIZE - MessageHeader::SIZE;
    auto head = packet(transaction(total), first, 1);
    EXPECT_EQ(a.feed(head, {}, {}, false), Result::NEED_MORE);
    EXPECT_TRUE(a.inProgress());
    std::vector<uint8_t> rest(total - first, 2);
    ASSERT_EQ(a.feed(rest, {}, {}, false), Result::COMPLETE);
    Message m = a.take();
    ASSERT_EQ(m.data.size(), total);
    // The first packet is filled with 1 and the rest with 2. The step between indexes first - 1
    // and first shows the parts were joined in order, with nothing lost or doubled.
    EXPECT_EQ(m.data[first - 1], 1);
    EXPECT_EQ(m.data[first], 2);
}

TEST(FrameAssembler, RefusesMalformedFirstPacketsAndClosesTheirDescriptors) {
    MessageHeader badMagic = transaction(0, 1);
    auto withBadMagic = packet(badMagic, 0);
    // Flipping every bit of the first byte spoils the magic while the rest of the header stays
    // valid.
    withBadMagic[0] ^= 0xFF;
    MessageHeader badType = transaction(0, 1);
    // The cases treat 9 as a type value the assembler does not know.
    badType.type = static_cast<MessageType>(9);
    MessageHeader oversized = transaction((1u << 20) + 1, 1);
    // Announces four data bytes under the ATTACH type, which allows none.
    MessageHeader attachWithData = transaction(4, 1);
    attachWithData.type = MessageType::ATTACH;
    MessageHeader reply = transaction(0, 1);
    reply.type = MessageType::REPLY;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t descriptors;
        bool truncated;
    };
    // Each case brings one descriptor, and the assembler must close it whatever the fault. In the
    // short packet case, 100 bytes are announced and a packet that is not full carries only 10.
    // That packet is refused rather than waited on, because only a full packet may be followed by
    // more.
    const Case cases[] = {
        {"bad magic", withBadMagic, 1, false},
        {"unknown type", packet(badType, 0), 1, false},
        {"over the data limit", packet(oversized, MAX_PACKET_SIZE - MessageHeader::SIZE), 1, false},
        {"attach with data", packet(attachWithData, 4), 1, false},
        {"a reply toward a host", packet(reply, 0), 1, false},
        {"descriptor count differs", packet(transaction(0, 2), 0), 1, false},
        {"more data than announced", packet(transaction(4, 1), 8), 1, false},
        {"short packet before the end", packet(transaction(100, 1), 10), 1, false},
        {"header cut short", std::vector<uint8_t>(10, 0), 1, false},
        {"truncated by the kernel", packet(transaction(0, 1), 0), 1, true},
    };
    for (const Case& c : cases) {
        FrameAssembler a(Toward::HOST);
        std::vector<int> raw;
        auto fds = openDescriptors(c.descriptors, &raw);
        EXPECT_EQ(a.feed(c.bytes, std::move(fds), {}, c.truncated), Result::MALFORMED) << c.what;
        for (int fd : raw) EXPECT_FALSE(isOpen(fd)) << c.what << ": descriptor leaked";
        // Nothing is accepted after a malformed packet.
        auto good = packet(transaction(0), 0);
        // A well-formed packet fed right after the refusal is refused as well, so the failure
        // sticks.
        EXPECT_EQ(a.feed(good, {}, {}, false), Result::MALFORMED) << c.what;
    }
}

TEST(FrameAssembler, RefusesDescriptorsOnContinuationPackets) {
    FrameAssembler a(Toward::HOST);
    // The header announces MAX_PACKET_SIZE data bytes, and the first packet carries all but
    // MessageHeader::SIZE of them. A continuation of exactly that size would finish the message,
    // so only its descriptor makes it malformed.
    auto head = packet(transaction(MAX_PACKET_SIZE), MAX_PACKET_SIZE - MessageHeader::SIZE);
    ASSERT_EQ(a.feed(head, {}, {}, false), Result::NEED_MORE);
    std::vector<uint8_t> rest(MessageHeader::SIZE, 0);
    std::vector<int> raw;
    EXPECT_EQ(a.feed(rest, openDescriptors(1, &raw), {}, false), Result::MALFORMED);
    EXPECT_FALSE(isOpen(raw[0]));
}

// Nor a continuation that the kernel cut.
TEST(FrameAssembler, RefusesATruncatedContinuation) {
    FrameAssembler a(Toward::HOST);
    auto head = packet(transaction(MAX_PACKET_SIZE), MAX_PACKET_SIZE - MessageHeader::SIZE);
    ASSERT_EQ(a.feed(head, {}, {}, false), Result::NEED_MORE);
    std::vector<uint8_t> rest(MessageHeader::SIZE, 0);
    // The same continuation, marked as cut by the kernel, is refused even though it carries no
    // descriptor.
    EXPECT_EQ(a.feed(rest, {}, {}, true), Result::MALFORMED);
}

}  // namespace

namespace {

TEST(FrameAssembler, TellsAPeerOfAnotherVersionByItsFirstTwoWords) {
    // The magic, then the version; nothing after them need mean what it does in ours.
    auto ofVersion = [](uint8_t version, size_t size) {
        std::vector<uint8_t> bytes(size, 0xEE);
        const uint8_t first[] = {0x4E, 0x54, 0x52, 0x4C, version, 0, 0, 0};
        std::copy(std::begin(first), std::end(first), bytes.begin());
        return bytes;
    };
    struct Case {
        const char* what;
        Toward toward;
        std::vector<uint8_t> bytes;
        bool truncated;
    };
    // Another version is recognised whatever the size, the kernel's cut or the direction, and
    // version 0 counts as another version too.
    const Case cases[] = {
        {"version 2, the two words alone", Toward::HOST, ofVersion(2, 8), false},
        {"version 2, a longer header", Toward::HOST, ofVersion(2, 48), false},
        {"version 0", Toward::HOST, ofVersion(0, 32), false},
        {"version 2, toward a caller", Toward::CALLER, ofVersion(2, 32), false},
        {"version 2, cut by the kernel", Toward::HOST, ofVersion(2, MAX_PACKET_SIZE), true},
        {"version 2, a larger packet", Toward::HOST, ofVersion(2, MAX_PACKET_SIZE + 1), false},
    };
    for (const Case& c : cases) {
        FrameAssembler a(c.toward);
        std::vector<int> raw;
        EXPECT_EQ(a.feed(c.bytes, openDescriptors(1, &raw), {}, c.truncated), Result::OTHER_VERSION)
            << c.what;
        // The descriptor that came with such a packet is closed too, and the next packet is
        // refused.
        EXPECT_FALSE(isOpen(raw[0])) << c.what << ": descriptor leaked";
        EXPECT_EQ(a.feed(packet(transaction(0), 0), {}, {}, false), Result::MALFORMED) << c.what;
    }
    // Without the magic, or without a whole version word, it is no message of any version.
    FrameAssembler a(Toward::HOST);
    std::vector<uint8_t> sevenBytes = ofVersion(2, 8);
    sevenBytes.pop_back();
    // Seven bytes leave the version word incomplete.
    EXPECT_EQ(a.feed(sevenBytes, {}, {}, false), Result::MALFORMED);
    FrameAssembler b(Toward::HOST);
    std::vector<uint8_t> badMagic = ofVersion(2, 32);
    // Zeroing the first byte breaks the magic, so the version word after it means nothing.
    badMagic[0] = 0;
    EXPECT_EQ(b.feed(badMagic, {}, {}, false), Result::MALFORMED);
}

}  // namespace
