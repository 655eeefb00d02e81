// How messages travel over a SOCK_SEQPACKET connection. A message is a header and its data;
// a message larger than one packet continues in packets of raw data. Descriptors ride on the
// first packet only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Socket.h"
#include "UniqueFd.h"
#include "WireLimits.h"

namespace pontrel {

enum class MessageType : uint32_t {
    TRANSACTION = 1,
    REPLY = 2,
    // One-way: the single descriptor joins the receiving host as another connection to the
    // same object as the connection it arrived on. With ATTACH_ON_BEHALF in its flags, its
    // code is the uid it was made for, which the host takes only from its service manager.
    ATTACH = 3,
};

constexpr uint32_t ATTACH_ON_BEHALF = 1;

// Which end of a connection a message goes to: the host that serves the object, or the
// caller that holds the reference.
enum class Toward { HOST, CALLER };

// What each type of message is: the one table that the framing checks every message against
// and that senders build their messages by.
struct MessageShape {
    MessageType type;
    Toward toward;
    bool carriesData;
    uint32_t minDescriptors;
    uint32_t maxDescriptors;
};

// The shape of the type; null for a type that does not exist.
const MessageShape* shapeOf(MessageType type);

// The header that begins every message: 32-bit little-endian words, in the order of the fields
// below. The magic and the version are the first two words in every version to come, so that
// whatever else changes, each end can always tell which version the other speaks.
struct MessageHeader {
    static constexpr uint32_t MAGIC = 0x4C52544E;  // "NTRL"
    // The version this process speaks; a peer of another is refused.
    static constexpr uint32_t VERSION = 1;
    static constexpr size_t SIZE = 32;

    uint32_t version = VERSION;
    MessageType type = MessageType::TRANSACTION;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t dataSize = 0;
    uint32_t descriptorCount = 0;

    enum class Decoded { HEADER, OTHER_VERSION, MALFORMED };

    void encode(uint8_t out[SIZE]) const;
    // HEADER for a header of this version and a known type; OTHER_VERSION, with only the
    // version read, for one of another version, whose other words mean what that version says;
    // MALFORMED for anything else.
    Decoded decode(std::span<const uint8_t> bytes);
};

// One complete message as it arrived.
struct Message {
    MessageHeader header;
    std::vector<uint8_t> data;
    std::vector<UniqueFd> descriptors;
    Credentials sender;
};

// Rebuilds messages from packets, checking every limit. Holds at most one message in progress
// and allocates only as data actually arrives.
class FrameAssembler {
public:
    // OTHER_VERSION: the first packet of a message came from a peer of another version of the
    // protocol; from then on the assembler refuses everything, as after MALFORMED.
    enum class Result { NEED_MORE, COMPLETE, MALFORMED, OTHER_VERSION };

    // Takes only the messages that go toward this end; a receiver that never takes as many
    // refuses more descriptors or data per message, from the header on.
    explicit FrameAssembler(Toward receiving, size_t maxDescriptors = MAX_DESCRIPTORS,
                            size_t maxDataSize = MAX_DATA_SIZE);

    // Feeds one received packet. `truncated` says the kernel cut its data or descriptors.
    // After COMPLETE, take() the message; after MALFORMED the stream cannot be trusted.
    // The descriptors are closed unless they become part of the message.
    Result feed(std::span<const uint8_t> packet, std::vector<UniqueFd> descriptors,
                const Credentials& sender, bool truncated);
    Message take();
    bool inProgress() const { return inProgress_; }

private:
    Result fail();

    Toward receiving_;
    size_t maxDescriptors_;
    size_t maxDataSize_;
    Message message_;
    bool inProgress_ = false;
    bool complete_ = false;
    bool broken_ = false;
};

}  // namespace pontrel
