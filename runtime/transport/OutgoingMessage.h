// Messages on their way out: cut into packets, sent as far as the socket takes them, queued
// while a non-blocking socket has no room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Framing.h"
#include "Socket.h"
#include "UniqueFd.h"

namespace pontrel {

class OutgoingMessage {
public:
    // Data and descriptors stay the caller's, who keeps them until the message has gone.
    static OutgoingMessage borrowing(MessageHeader header, std::span<const uint8_t> data,
                                     std::span<const UniqueFd> descriptors);
    // The message keeps them, for sending later.
    static OutgoingMessage owning(MessageHeader header, std::vector<uint8_t> data,
                                  std::vector<UniqueFd> descriptors);
    // One descriptor to join the host as another connection to the same object; the code
    // and flags say on whose behalf (Framing.h).
    static OutgoingMessage attach(UniqueFd descriptor, uint32_t code = 0, uint32_t flags = 0);

    const MessageHeader& header() const { return header_; }
    // False when its type's shape refuses its data or descriptors.
    bool fitsShape() const { return fitsShape_; }
    // Bytes of header and data already sent.
    size_t sent() const { return sent_; }
    bool done() const { return sent_ == MessageHeader::SIZE + data().size(); }

    // The packet that goes next: the header and as much data as fits on the first one, the
    // descriptors with it; only data, a full packet's worth or the rest, after that.
    OutgoingPacket nextPacket() const;
    // The peer took a packet of this many bytes.
    void advance(size_t bytes) { sent_ += bytes; }

private:
    OutgoingMessage(MessageHeader header, std::span<const uint8_t> data,
                    std::span<const UniqueFd> descriptors);
    std::span<const uint8_t> data() const { return owns_ ? ownedData_ : borrowedData_; }
    std::span<const UniqueFd> descriptors() const {
        return owns_ ? ownedDescriptors_ : borrowedDescriptors_;
    }

    MessageHeader header_;
    uint8_t encodedHeader_[MessageHeader::SIZE];
    bool owns_ = false;
    std::span<const uint8_t> borrowedData_;
    std::span<const UniqueFd> borrowedDescriptors_;
    std::vector<uint8_t> ownedData_;
    std::vector<UniqueFd> ownedDescriptors_;
    size_t sent_ = 0;
    bool fitsShape_ = false;
};

// Sends what is left of the message. Returns 0 when all of it has gone, -EAGAIN when a
// non-blocking send would block (call again later), or another negative errno.
[[nodiscard]] int sendMessage(int fd, OutgoingMessage& message, bool nonBlocking);
// The same, waiting for room no later than the deadline: -ETIMEDOUT once it has passed,
// -ECANCELED once `cancel` is readable, and what is left may be sent by a later call.
[[nodiscard]] int sendMessageBy(int fd, OutgoingMessage& message, const Deadline& deadline,
                                int cancel = -1);

// The messages that wait, in order, for room on one non-blocking connection. Empty, it holds
// no memory: a host has one for every connection it serves.
class OutgoingQueue {
public:
    void push(OutgoingMessage message) { messages_.push_back(std::move(message)); }
    bool empty() const { return head_ == messages_.size(); }
    size_t size() const { return messages_.size() - head_; }
    void clear();

    // Sends as much as the socket takes now. Returns 0 when nothing is left, -EAGAIN when the
    // rest waits for room, another negative errno when the peer has failed. *sent says how
    // many messages went whole, *progressed whether any byte went.
    [[nodiscard]] int flush(int fd, size_t* sent, bool* progressed);

private:
    std::vector<OutgoingMessage> messages_;
    // The first that has not gone yet; those before it are dropped once all have gone.
    size_t head_ = 0;
};

}  // namespace pontrel
