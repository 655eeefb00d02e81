// The host side's message framing: FrameAssembler fed arbitrary packets, with arbitrary
// descriptor counts and truncation flags, checked against the framing rules restated here.
// Input: packets, each a flags byte (1 truncated, 2 a full packet, 4 one byte more than a
// full packet, 8 starts with a header built from the next 12 bytes: type, data size and
// descriptor count), a descriptor count byte, a length (2 bytes) and that many data bytes,
// padded with zeros to the packet's length.
#include "Framing.h"
#include "FuzzSupport.h"
#include "WireLimits.h"

namespace {

constexpr int MAX_PACKETS = 48;

using Result = FrameAssembler::Result;

// The rules, kept apart from FrameAssembler so that the two can disagree.
class Model {
public:
    Result feed(const std::vector<uint8_t>& packet, size_t descriptors, bool truncated) {
        if (broken_ || truncated || packet.size() > MAX_PACKET_SIZE) return fail();
        if (!inProgress_) {
            MessageHeader h;
            if (!h.decode(packet)) return fail();
            if (h.dataSize > MAX_DATA_SIZE || h.descriptorCount > MAX_DESCRIPTORS ||
                h.descriptorCount != descriptors) {
                return fail();
            }
            if (h.type == MessageType::ATTACH && (h.dataSize != 0 || h.descriptorCount != 1)) {
                return fail();
            }
            size_t payload = packet.size() - MessageHeader::SIZE;
            if (payload > h.dataSize) return fail();
            if (payload < h.dataSize && packet.size() != MAX_PACKET_SIZE) return fail();
            header_ = h;
            data_.assign(packet.begin() + MessageHeader::SIZE, packet.end());
            inProgress_ = true;
        } else {
            size_t remaining = header_.dataSize - data_.size();
            if (descriptors != 0 || packet.empty() || packet.size() > remaining) return fail();
            if (packet.size() < remaining && packet.size() != MAX_PACKET_SIZE) return fail();
            data_.insert(data_.end(), packet.begin(), packet.end());
        }
        if (data_.size() < header_.dataSize) return Result::NEED_MORE;
        inProgress_ = false;
        return Result::COMPLETE;
    }
    const MessageHeader& header() const { return header_; }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    Result fail() {
        broken_ = true;
        inProgress_ = false;
        return Result::MALFORMED;
    }

    bool broken_ = false;
    bool inProgress_ = false;
    MessageHeader header_;
    std::vector<uint8_t> data_;
};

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

}  // namespace

void fuzzOneInput(InputReader& input) {
    FrameAssembler assembler;
    Model model;
    for (int i = 0; i < MAX_PACKETS && !input.empty(); i++) {
        uint8_t flags = input.byte();
        uint8_t count = input.byte();
        // Mostly a few; 255 stands for one more than a message may carry.
        size_t descriptors = count == 255 ? MAX_DESCRIPTORS + 1 : count % 4;
        std::vector<uint8_t> packet = nextPacket(input, flags);
        std::vector<UniqueFd> fds;
        for (size_t d = 0; d < descriptors; d++) fds.emplace_back(openDevNull());
        Credentials sender{true, 1000, 4321};
        Result expected = model.feed(packet, descriptors, flags & 1);
        Result got = assembler.feed(packet, std::move(fds), sender, flags & 1);
        require(got == expected, "the assembler follows the framing rules");
        require(assembler.inProgress() == (got == Result::NEED_MORE),
                "a message is in progress exactly while more is needed");
        if (got == Result::COMPLETE) {
            Message message = assembler.take();
            const MessageHeader& h = model.header();
            require(message.header.type == h.type && message.header.code == h.code &&
                        message.header.dataSize == h.dataSize &&
                        message.header.descriptorCount == h.descriptorCount,
                    "the message keeps its header");
            require(message.data == model.data(), "the message holds the data that came");
            require(message.descriptors.size() == message.header.descriptorCount,
                    "the message holds the descriptors that came");
            for (const UniqueFd& fd : message.descriptors) {
                require(::fcntl(fd.get(), F_GETFD) != -1, "a descriptor handed on is open");
            }
            require(message.sender.uid == 1000 && message.sender.pid == 4321,
                    "the message keeps its sender");
        }
    }
}
