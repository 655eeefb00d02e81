// The framing, both ways. First a message that OutgoingMessage builds and cuts into packets
// must come back whole from FrameAssembler, whatever its size, code, flags and descriptors;
// then arbitrary packets, with arbitrary descriptor counts and truncation flags, must never
// crash it, keep a descriptor open, or be taken once it has refused one.
// Input: a selector byte (bit 0 an attach rather than a transaction, bits 1-2 its descriptor
// count), the code and the flags (4 bytes each), the data's length (4 bytes, taken modulo
// three packets and a bit), its filler byte; then packets, each a flags byte (1 truncated,
// 2 a full packet, 4 one byte more than a full packet, 8 starts with a header built from the
// next 12 bytes: type, data size and descriptor count), a descriptor count byte, a length
// (2 bytes) and that many data bytes, padded with zeros to the packet's length.
#include "Framing.h"
#include "FuzzSupport.h"
#include "OutgoingMessage.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

constexpr int MAX_PACKETS = 48;
constexpr size_t MAX_ROUND_TRIP = 3 * MAX_PACKET_SIZE + 100;

using Result = FrameAssembler::Result;

void roundTrip(InputReader& input) {
    uint8_t selector = input.byte();
    MessageHeader header;
    header.type = selector & 1 ? MessageType::ATTACH : MessageType::TRANSACTION;
    header.code = input.word();
    header.flags = input.word();
    size_t length = input.word() % MAX_ROUND_TRIP;
    uint8_t filler = input.byte();
    size_t descriptorCount = (selector >> 1) % 4;
    if (header.type == MessageType::ATTACH) {
        length = 0;
        descriptorCount = 1;
    }
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; i++) data[i] = static_cast<uint8_t>(filler + i * 7);
    std::vector<UniqueFd> descriptors;
    for (size_t d = 0; d < descriptorCount; d++) descriptors.emplace_back(openDevNull());

    OutgoingMessage message = OutgoingMessage::borrowing(header, data, descriptors);
    FrameAssembler assembler(Toward::HOST);
    Credentials sender{true, 1000, 4321};
    Result result = Result::NEED_MORE;
    while (!message.done()) {
        require(result == Result::NEED_MORE, "nothing is complete before the last packet");
        OutgoingPacket next = message.nextPacket();
        std::vector<uint8_t> packet(next.head.begin(), next.head.end());
        packet.insert(packet.end(), next.body.begin(), next.body.end());
        std::vector<UniqueFd> passed;
        for (const UniqueFd& fd : next.descriptors) passed.emplace_back(::dup(fd.get()));
        result = assembler.feed(packet, std::move(passed), sender, false);
        message.advance(packet.size());
    }
    require(result == Result::COMPLETE, "a message cut into packets comes back whole");
    Message back = assembler.take();
    require(back.header.type == header.type && back.header.code == header.code &&
                back.header.flags == header.flags,
            "the message keeps its header");
    require(back.data == data, "the message keeps its data");
    require(back.descriptors.size() == descriptorCount, "the message keeps its descriptors");
    require(back.sender.pid == 4321, "the message keeps its sender");
}

std::vector<uint8_t> nextPacket(InputReader& input, uint8_t flags) {
    MessageHeader header;
    bool withHeader = flags & 8;
    if (withHeader) {
        header.type = static_cast<MessageType>(input.word());
        header.dataSize = input.word();
        header.descriptorCount = input.word();
    }
    size_t length = input.half();
    std::vector<uint8_t> packet = input.bytes(length);
    if (flags & 2) length = MAX_PACKET_SIZE + ((flags & 4) ? 1 : 0);
    if (withHeader && length < MessageHeader::SIZE) length = MessageHeader::SIZE;
    packet.resize(length, 0);
    if (withHeader) header.encode(packet.data());
    return packet;
}

void arbitraryPackets(InputReader& input) {
    FrameAssembler assembler(Toward::HOST);
    bool refused = false;
    for (int i = 0; i < MAX_PACKETS && !input.empty(); i++) {
        uint8_t flags = input.byte();
        uint8_t count = input.byte();
        // Mostly a few; 255 stands for one more than a message may carry.
        size_t descriptors = count == 255 ? MAX_DESCRIPTORS + 1 : count % 4;
        std::vector<uint8_t> packet = nextPacket(input, flags);
        std::vector<UniqueFd> fds;
        for (size_t d = 0; d < descriptors; d++) fds.emplace_back(openDevNull());
        Result got = assembler.feed(packet, std::move(fds), Credentials{true, 0, 1}, flags & 1);
        require(!refused || got == Result::MALFORMED, "nothing is taken after a refusal");
        refused = got == Result::MALFORMED;
        require(assembler.inProgress() == (got == Result::NEED_MORE),
                "a message is in progress exactly while more is needed");
        if (got == Result::COMPLETE) {
            Message message = assembler.take();
            require(message.data.size() == message.header.dataSize &&
                        message.descriptors.size() == message.header.descriptorCount,
                    "a complete message holds what its header announced");
        }
    }
}

}  // namespace

void fuzzOneInput(InputReader& input) {
    roundTrip(input);
    arbitraryPackets(input);
}
