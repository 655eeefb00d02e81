// The framing, both ways, judged by a model of the wire written here from its description:
// header words read and written by hand, and the rules of packets worked out apart from
// FrameAssembler. First a message that OutgoingMessage cuts into packets must match, packet
// by packet, what the model says it is, and come back whole from FrameAssembler; then
// arbitrary packets, with arbitrary descriptor counts and truncation flags, must get from
// FrameAssembler exactly the model's verdict, never crash it, keep a descriptor open, or be
// taken once it has refused one.
// Input: a selector byte (bit 0 an attach rather than a transaction, bits 1-2 its descriptor
// count, bit 3 a reply toward a caller instead, for both parts), the code and the flags (4
// bytes each), the data's length (4 bytes, taken modulo three packets and a bit), its filler
// byte; then packets, each a flags byte (1 truncated, 2 a full packet, 4 one byte more than a
// full packet, 8 starts with a header built from the next 12 bytes: type, data size and
// descriptor count, 16 the header's version from 4 more bytes instead of 1), a descriptor count
// byte, a length (2 bytes) and that many data bytes, padded with zeros to the packet's length.
#include <algorithm>

#include "Framing.h"
#include "FuzzSupport.h"
#include "OutgoingMessage.h"

using namespace pontrel;

namespace {

constexpr int MAX_PACKETS = 48;

// The wire, as its description gives it.
constexpr size_t PACKET = 65536;
constexpr size_t HEADER = 32;
constexpr size_t DATA_LIMIT = 1 << 20;
constexpr size_t DESCRIPTOR_LIMIT = 253;
constexpr uint32_t MAGIC = 0x4C52544E;  // "NTRL"
constexpr uint32_t VERSION = 1;
enum : uint32_t { TRANSACTION_TYPE = 1, REPLY_TYPE = 2, ATTACH_TYPE = 3 };

constexpr size_t MAX_ROUND_TRIP = 3 * PACKET + 100;

using Result = FrameAssembler::Result;
using Bytes = std::vector<uint8_t>;

uint32_t wordAt(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

void putWord(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A header's words in their order: magic, version, type, code, flags, status, data size,
// descriptor count.
struct Words {
    uint32_t magic, version, type, code, flags, status, dataSize, descriptors;
};

Words wordsOf(const Bytes& bytes) {
    return {wordAt(bytes, 0),  wordAt(bytes, 4),  wordAt(bytes, 8),  wordAt(bytes, 12),
            wordAt(bytes, 16), wordAt(bytes, 20), wordAt(bytes, 24), wordAt(bytes, 28)};
}

// What the framing must answer to each packet that reaches one end, and what a message it
// completes must hold.
class Model {
public:
    explicit Model(bool towardCaller) : towardCaller_(towardCaller) {}

    Result feed(const Bytes& packet, size_t descriptors, bool truncated) {
        if (refused_) return Result::MALFORMED;
        if (!inProgress_) {
            // Another version is told by its first two words alone.
            if (packet.size() >= 8 && wordAt(packet, 0) == MAGIC && wordAt(packet, 4) != VERSION)
                return refuse(Result::OTHER_VERSION);
            if (truncated || packet.size() > PACKET || packet.size() < HEADER)
                return refuse(Result::MALFORMED);
            Words w = wordsOf(packet);
            bool shaped =
                towardCaller_
                    ? w.type == REPLY_TYPE && w.descriptors <= DESCRIPTOR_LIMIT
                    : (w.type == TRANSACTION_TYPE && w.descriptors <= DESCRIPTOR_LIMIT) ||
                          (w.type == ATTACH_TYPE && w.dataSize == 0 && w.descriptors == 1);
            size_t payload = packet.size() - HEADER;
            if (w.magic != MAGIC || !shaped || w.descriptors != descriptors ||
                w.dataSize > DATA_LIMIT || payload > w.dataSize ||
                (payload < w.dataSize && packet.size() != PACKET)) {
                return refuse(Result::MALFORMED);
            }
            words_ = w;
            data_.reserve(w.dataSize);
            data_.assign(packet.begin() + HEADER, packet.end());
            inProgress_ = true;
        } else {
            size_t remaining = words_.dataSize - data_.size();
            if (truncated || descriptors != 0 || packet.empty() || packet.size() > PACKET ||
                packet.size() > remaining || (packet.size() < remaining && packet.size() != PACKET))
                return refuse(Result::MALFORMED);
            data_.insert(data_.end(), packet.begin(), packet.end());
        }
        if (data_.size() < words_.dataSize) return Result::NEED_MORE;
        inProgress_ = false;
        return Result::COMPLETE;
    }

    // The message the framing completed is the one the packets held.
    void check(const Message& message) const {
        const MessageHeader& h = message.header;
        require(static_cast<uint32_t>(h.type) == words_.type && h.code == words_.code &&
                    h.flags == words_.flags && static_cast<uint32_t>(h.status) == words_.status &&
                    h.dataSize == words_.dataSize && h.descriptorCount == words_.descriptors,
                "a message keeps the words of its header");
        require(message.data == data_, "a message keeps the data of its packets");
        require(message.descriptors.size() == words_.descriptors,
                "a message keeps the descriptors of its first packet");
    }

private:
    Result refuse(Result result) {
        refused_ = true;
        return result;
    }

    bool towardCaller_;
    bool refused_ = false;
    bool inProgress_ = false;
    Words words_{};
    Bytes data_;
};

void roundTrip(InputReader& input, bool towardCaller) {
    uint8_t selector = input.byte();
    MessageHeader header;
    header.type = towardCaller   ? MessageType::REPLY
                  : selector & 1 ? MessageType::ATTACH
                                 : MessageType::TRANSACTION;
    header.code = input.word();
    header.flags = input.word();
    header.status = static_cast<int32_t>(header.code ^ header.flags);
    size_t length = input.word() % MAX_ROUND_TRIP;
    uint8_t filler = input.byte();
    size_t descriptorCount = (selector >> 1) % 4;
    if (header.type == MessageType::ATTACH) {
        length = 0;
        descriptorCount = 1;
    }
    Bytes data(length);
    for (size_t i = 0; i < length; i++) data[i] = static_cast<uint8_t>(filler + i * 7);
    std::vector<UniqueFd> descriptors;
    for (size_t d = 0; d < descriptorCount; d++) descriptors.emplace_back(openDevNull());

    OutgoingMessage message = OutgoingMessage::borrowing(header, data, descriptors);
    FrameAssembler assembler(towardCaller ? Toward::CALLER : Toward::HOST);
    Model model(towardCaller);
    Credentials sender{true, 1000, 4321};
    Result result = Result::NEED_MORE;
    size_t carried = 0;
    while (!message.done()) {
        require(result == Result::NEED_MORE, "nothing is complete before the last packet");
        OutgoingPacket next = message.nextPacket();
        Bytes packet(next.head.begin(), next.head.end());
        packet.insert(packet.end(), next.body.begin(), next.body.end());
        // The packet as the wire describes it: a header of the message's words on the first,
        // every packet full but the last, the data in order after the header.
        bool first = message.sent() == 0;
        require(packet.size() <= PACKET, "no packet is larger than a packet");
        size_t at = 0;
        if (first) {
            require(packet.size() >= HEADER, "the first packet holds the header");
            Words w = wordsOf(packet);
            require(w.magic == MAGIC && w.version == VERSION,
                    "the header opens with magic and version");
            require(w.type == static_cast<uint32_t>(header.type) && w.code == header.code &&
                        w.flags == header.flags &&
                        w.status == static_cast<uint32_t>(header.status) && w.dataSize == length &&
                        w.descriptors == descriptorCount,
                    "the header holds the message's words in their places");
            require(next.descriptors.size() == descriptorCount,
                    "the descriptors ride on the first");
            at = HEADER;
        } else {
            require(next.head.empty() && next.descriptors.empty(), "later packets are data alone");
        }
        size_t carries = packet.size() - at;
        require(carried + carries <= length &&
                    std::equal(packet.begin() + at, packet.end(), data.begin() + carried),
                "the packets carry the data in order");
        carried += carries;
        require(carried == length || packet.size() == PACKET, "every packet but the last is full");

        std::vector<UniqueFd> passed;
        for (const UniqueFd& fd : next.descriptors) passed.emplace_back(::dup(fd.get()));
        result = assembler.feed(packet, std::move(passed), sender, false);
        require(result == model.feed(packet, next.descriptors.size(), false),
                "the framing takes each packet as the model does");
        message.advance(packet.size());
    }
    require(carried == length, "the packets carry all of the data");
    require(result == Result::COMPLETE, "a message cut into packets comes back whole");
    Message back = assembler.take();
    model.check(back);
    require(back.sender.pid == 4321, "the message keeps its sender");
}

Bytes nextPacket(InputReader& input, uint8_t flags) {
    bool withHeader = flags & 8;
    uint32_t type = 0, dataSize = 0, descriptors = 0, version = VERSION;
    if (withHeader) {
        type = input.word();
        dataSize = input.word();
        descriptors = input.word();
        if (flags & 16) version = input.word();
    }
    size_t length = input.half();
    Bytes packet = input.bytes(length);
    if (flags & 2) length = PACKET + ((flags & 4) ? 1 : 0);
    if (withHeader && length < HEADER) length = HEADER;
    packet.resize(length, 0);
    if (withHeader) {
        putWord(packet, 0, MAGIC);
        putWord(packet, 4, version);
        putWord(packet, 8, type);
        putWord(packet, 12, 0);
        putWord(packet, 16, 0);
        putWord(packet, 20, 0);
        putWord(packet, 24, dataSize);
        putWord(packet, 28, descriptors);
    }
    return packet;
}

void arbitraryPackets(InputReader& input, bool towardCaller) {
    FrameAssembler assembler(towardCaller ? Toward::CALLER : Toward::HOST);
    Model model(towardCaller);
    for (int i = 0; i < MAX_PACKETS && !input.empty(); i++) {
        uint8_t flags = input.byte();
        uint8_t count = input.byte();
        // Mostly a few; 255 stands for one more than a message may carry.
        size_t descriptors = count == 255 ? DESCRIPTOR_LIMIT + 1 : count % 4;
        Bytes packet = nextPacket(input, flags);
        std::vector<UniqueFd> fds;
        for (size_t d = 0; d < descriptors; d++) fds.emplace_back(openDevNull());
        bool truncated = flags & 1;
        Result got = assembler.feed(packet, std::move(fds), Credentials{true, 0, 1}, truncated);
        require(got == model.feed(packet, descriptors, truncated),
                "the framing takes each packet as the model does");
        require(assembler.inProgress() == (got == Result::NEED_MORE),
                "a message is in progress exactly while more is needed");
        if (got == Result::COMPLETE) model.check(assembler.take());
    }
}

}  // namespace

void fuzzOneInput(InputReader& input) {
    // The selector is read again by the round trip; its bit 3 picks the direction of both.
    InputReader peek = input;
    bool towardCaller = peek.byte() & 8;
    roundTrip(input, towardCaller);
    arbitraryPackets(input, towardCaller);
}
