/*
 * Checks incoming messages against one table of shapes and rebuilds them from packets. The header
 * is eight little-endian words, written by encode and read back by decode. FrameAssembler::feed
 * decodes the first packet's header and checks it against its shape, the receiving end and the
 * assembler's own limits, then appends continuation packets until dataSize bytes are held. Callers
 * must take() each COMPLETE message before feeding again. After fail() sets broken_, every later
 * feed fails, since nothing clears that flag.
 */
#include "Framing.h"

#include <utility>

#include "LittleEndian.h"
#include "WireLimits.h"

namespace pontrel {

namespace {

// As a shape's upper bound, this lets a type pass any count the wire allows; the assembler's own
// maxDescriptors_ still applies.
constexpr uint32_t ANY = MAX_DESCRIPTORS;

// TRANSACTION and REPLY carry data and any number of descriptors, in opposite directions; ATTACH
// carries no data and exactly one descriptor.
constexpr MessageShape SHAPES[] = {
    {MessageType::TRANSACTION, Toward::HOST, true, 0, ANY},
    {MessageType::REPLY, Toward::CALLER, true, 0, ANY},
    {MessageType::ATTACH, Toward::HOST, false, 1, 1},
};

}  // namespace

// Returns null for an unknown type, which decode uses to refuse such headers.
const MessageShape* shapeOf(MessageType type) {
    for (const MessageShape& shape : SHAPES) {
        if (shape.type == type) return &shape;
    }
    return nullptr;
}

void MessageHeader::encode(uint8_t out[SIZE]) const {
    storeWord(out, MAGIC);
    storeWord(out + 4, version);
    storeWord(out + 8, static_cast<uint32_t>(type));
    storeWord(out + 12, code);
    storeWord(out + 16, flags);
    storeWord(out + 20, static_cast<uint32_t>(status));
    storeWord(out + 24, dataSize);
    storeWord(out + 28, descriptorCount);
}

// Magic and version are checked before the full size, so a shorter header from another version
// still reports OTHER_VERSION. Fields are only assigned once every check has passed, so MALFORMED
// leaves the header untouched.
MessageHeader::Decoded MessageHeader::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || loadWord(bytes.data()) != MAGIC) return Decoded::MALFORMED;
    uint32_t decodedVersion = loadWord(bytes.data() + 4);
    if (decodedVersion != VERSION) {
        version = decodedVersion;
        return Decoded::OTHER_VERSION;
    }
    if (bytes.size() < SIZE) return Decoded::MALFORMED;
    MessageType decodedType = static_cast<MessageType>(loadWord(bytes.data() + 8));
    if (!shapeOf(decodedType)) return Decoded::MALFORMED;
    version = decodedVersion;
    type = decodedType;
    code = loadWord(bytes.data() + 12);
    flags = loadWord(bytes.data() + 16);
    // Reverses encode's cast, so -1 travels as 0xFFFFFFFF and comes back as -1.
    status = static_cast<int32_t>(loadWord(bytes.data() + 20));
    dataSize = loadWord(bytes.data() + 24);
    descriptorCount = loadWord(bytes.data() + 28);
    return Decoded::HEADER;
}

// A requested limit above the wire-wide maximum is clamped down, never raised.
FrameAssembler::FrameAssembler(Toward receiving, size_t maxDescriptors, size_t maxDataSize)
    : receiving_(receiving),
      maxDescriptors_(maxDescriptors < MAX_DESCRIPTORS ? maxDescriptors : MAX_DESCRIPTORS),
      maxDataSize_(maxDataSize < MAX_DATA_SIZE ? maxDataSize : MAX_DATA_SIZE) {}

// Drops the message in progress, and with it any descriptors it holds; broken_ is never reset.
FrameAssembler::Result FrameAssembler::fail() {
    broken_ = true;
    inProgress_ = false;
    message_ = Message();
    return Result::MALFORMED;
}

FrameAssembler::Result FrameAssembler::feed(std::span<const uint8_t> packet,
                                            std::vector<UniqueFd> descriptors,
                                            const Credentials& sender, bool truncated) {
    // Feeding again after COMPLETE without take(), or after any failure, breaks the stream.
    if (broken_ || complete_) return fail();
    if (!inProgress_) {
        MessageHeader header;
        MessageHeader::Decoded decoded = header.decode(packet);
        // Its first words say so however the rest of the packet looks, cut short or too long.
        if (decoded == MessageHeader::Decoded::OTHER_VERSION) {
            // Called only for its state change; the caller sees OTHER_VERSION instead of
            // MALFORMED.
            fail();
            return Result::OTHER_VERSION;
        }
        if (decoded != MessageHeader::Decoded::HEADER || truncated ||
            packet.size() > MAX_PACKET_SIZE) {
            return fail();
        }
        // Not null, because decode returns HEADER only for a type that has a shape.
        const MessageShape& shape = *shapeOf(header.type);
        // The descriptors received must match the header's count exactly; an ATTACH arriving with
        // zero or two descriptors fails.
        if (shape.toward != receiving_ || header.dataSize > maxDataSize_ ||
            (!shape.carriesData && header.dataSize != 0) ||
            header.descriptorCount < shape.minDescriptors ||
            header.descriptorCount > shape.maxDescriptors ||
            header.descriptorCount > maxDescriptors_ ||
            header.descriptorCount != descriptors.size()) {
            return fail();
        }
        std::span<const uint8_t> payload = packet.subspan(MessageHeader::SIZE);
        if (payload.size() > header.dataSize) return fail();
        // A message that needs more packets must fill this one.
        if (payload.size() < header.dataSize && packet.size() != MAX_PACKET_SIZE) return fail();
        message_ = Message();
        message_.header = header;
        message_.sender = sender;
        message_.descriptors = std::move(descriptors);
        message_.data.assign(payload.begin(), payload.end());
        inProgress_ = true;
    } else {
        // Cannot underflow, because data never grows past dataSize. With dataSize equal to
        // 2*MAX_PACKET_SIZE, the first packet holds MAX_PACKET_SIZE-32 data bytes, one full
        // continuation packet follows, and a last packet of 32 bytes completes the message.
        size_t remaining = message_.header.dataSize - message_.data.size();
        if (truncated || packet.size() > MAX_PACKET_SIZE || !descriptors.empty() ||
            packet.empty() || packet.size() > remaining) {
            return fail();
        }
        if (packet.size() < remaining && packet.size() != MAX_PACKET_SIZE) return fail();
        message_.data.insert(message_.data.end(), packet.begin(), packet.end());
    }
    // A message with dataSize 0 completes on its first packet.
    if (message_.data.size() < message_.header.dataSize) return Result::NEED_MORE;
    inProgress_ = false;
    complete_ = true;
    return Result::COMPLETE;
}

// Clearing complete_ lets the next feed begin a new message.
Message FrameAssembler::take() {
    complete_ = false;
    return std::exchange(message_, Message());
}

}  // namespace pontrel
