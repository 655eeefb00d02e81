// How messages travel over a SOCK_SEQPACKET connection. A message is a header and its data;
// a message larger than one packet continues in packets of raw data. Descriptors ride on the
// first packet only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "UniqueFd.h"

enum class MessageType : uint32_t {
    TRANSACTION = 1,
    REPLY = 2,
    // One-way: the single descriptor joins the receiving host as another connection to the
    // same object as the connection it arrived on.
    ATTACH = 3,
};

struct MessageHeader {
    static constexpr uint32_t MAGIC = 0x4C52544E;  // "NTRL"
    static constexpr size_t SIZE = 28;

    MessageType type = MessageType::TRANSACTION;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t dataSize = 0;
    uint32_t descriptorCount = 0;

    void encode(uint8_t out[SIZE]) const;
    // False when the bytes are not a header of a known type.
    bool decode(const uint8_t* bytes, size_t length);
};

// The largest packet either side sends or accepts, header included.
constexpr size_t MAX_PACKET_SIZE = 64 * 1024;

struct Sender {
    bool known = false;
    uid_t uid = 0;
    pid_t pid = 0;
};

// One complete message as it arrived.
struct Message {
    MessageHeader header;
    std::vector<uint8_t> data;
    std::vector<UniqueFd> descriptors;
    Sender sender;
};

// Rebuilds messages from packets, checking every limit. Holds at most one message in progress
// and allocates only as data actually arrives.
class FrameAssembler {
public:
    enum class Result { NEED_MORE, COMPLETE, MALFORMED };

    // Feeds one received packet. `truncated` says the kernel cut its data or descriptors.
    // After COMPLETE, take() the message; after MALFORMED the stream cannot be trusted.
    Result feed(const uint8_t* bytes, size_t length, std::vector<UniqueFd> descriptors,
                const Sender& sender, bool truncated);
    Message take();
    bool inProgress() const { return inProgress_; }

private:
    Result fail();

    Message message_;
    bool inProgress_ = false;
    bool complete_ = false;
    bool broken_ = false;
};
