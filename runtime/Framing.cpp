/*
 * Writes and reads the fixed message header as little-endian 32-bit words, and reassembles
 * messages that arrive over several packets. FrameAssembler takes packets one by one through
 * feed(). The first packet holds the header, the start of the data and all the descriptors; later
 * ones carry data only, and each but the last must fill MAX_PACKET_SIZE. After COMPLETE, take()
 * must come before the next packet, and a malformed packet breaks the assembler for good.
 */
#include "Framing.h"

#include <utility>

#include "IBinder.h"
#include "ParcelDescriptors.h"

namespace {

// The byte order is fixed whatever the host's: 0x11223344 goes out as 44 33 22 11.
void putWord(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getWord(const uint8_t* in) {
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

}  // namespace

void MessageHeader::encode(uint8_t out[SIZE]) const {
    putWord(out, MAGIC);
    putWord(out + 4, static_cast<uint32_t>(type));
    putWord(out + 8, code);
    putWord(out + 12, flags);
    putWord(out + 16, static_cast<uint32_t>(status));
    putWord(out + 20, dataSize);
    putWord(out + 24, descriptorCount);
}

bool MessageHeader::decode(const uint8_t* bytes, size_t length) {
    if (length < SIZE || getWord(bytes) != MAGIC) return false;
    uint32_t rawType = getWord(bytes + 4);
    // An unknown type is refused before the cast, so type only ever holds 1, 2 or 3.
    if (rawType < 1 || rawType > 3) return false;
    type = static_cast<MessageType>(rawType);
    code = getWord(bytes + 8);
    flags = getWord(bytes + 12);
    // A negative status goes out as its two's complement and comes back unchanged, e.g. -10006.
    status = static_cast<int32_t>(getWord(bytes + 16));
    dataSize = getWord(bytes + 20);
    descriptorCount = getWord(bytes + 24);
    return true;
}

// Resetting message_ drops the partial message and the descriptors it held. broken_ makes every
// later feed fail as well.
FrameAssembler::Result FrameAssembler::fail() {
    broken_ = true;
    inProgress_ = false;
    message_ = Message();
    return Result::MALFORMED;
}

FrameAssembler::Result FrameAssembler::feed(const uint8_t* bytes, size_t length,
                                            std::vector<UniqueFd> descriptors, const Sender& sender,
                                            bool truncated) {
    // Whatever the outcome, the descriptors are owned here and closed unless kept.
    if (broken_ || complete_ || truncated || length > MAX_PACKET_SIZE) return fail();
    if (!inProgress_) {
        MessageHeader header;
        if (!header.decode(bytes, length)) return fail();
        // Descriptors travel only with the first packet, so the announced count must match what
        // came with it exactly.
        if (header.dataSize > IBinder::MAX_DATA_SIZE ||
            header.descriptorCount > ParcelDescriptors::MAX_DESCRIPTORS ||
            header.descriptorCount != descriptors.size()) {
            return fail();
        }
        // An attach message carries its one descriptor and no data.
        if (header.type == MessageType::ATTACH &&
            (header.dataSize != 0 || header.descriptorCount != 1)) {
            return fail();
        }
        size_t payload = length - MessageHeader::SIZE;
        if (payload > header.dataSize) return fail();
        // A message that needs more packets must fill this one.
        if (payload < header.dataSize && length != MAX_PACKET_SIZE) return fail();
        message_ = Message();
        message_.header = header;
        message_.sender = sender;
        message_.descriptors = std::move(descriptors);
        message_.data.assign(bytes + MessageHeader::SIZE, bytes + length);
        inProgress_ = true;
    } else {
        size_t remaining = message_.header.dataSize - message_.data.size();
        // A continuation packet carries no descriptors and at least one byte, and never more than
        // the data still due.
        if (!descriptors.empty() || length == 0 || length > remaining) return fail();
        // Example: with 70000 bytes still due, this packet must be exactly 65536 bytes, and the
        // next one then carries the last 4464.
        if (length < remaining && length != MAX_PACKET_SIZE) return fail();
        message_.data.insert(message_.data.end(), bytes, bytes + length);
    }
    // A message whose data fits in its first packet completes on that same call, an empty one
    // included.
    if (message_.data.size() < message_.header.dataSize) return Result::NEED_MORE;
    inProgress_ = false;
    // Until take() clears complete_, any further feed is malformed.
    complete_ = true;
    return Result::COMPLETE;
}

Message FrameAssembler::take() {
    complete_ = false;
    // Leaves message_ empty, so the caller now owns the data and the descriptors.
    return std::exchange(message_, Message());
}
