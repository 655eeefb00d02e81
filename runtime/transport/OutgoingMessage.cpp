/*
 * Builds outgoing messages, cuts them into packets and sends them. The constructor takes dataSize
 * and descriptorCount from what it is given, encodes the header once and records whether the
 * type's shape accepts the message. nextPacket reads sent_ to find its place, and sendMessage
 * alternates sending and advance until done. OutgoingQueue sends messages strictly in order, and a
 * message left part-sent stays first for the next flush.
 */
#include "OutgoingMessage.h"

#include <cerrno>

#include "SystemCalls.h"
#include "WireLimits.h"

namespace pontrel {

OutgoingMessage::OutgoingMessage(MessageHeader header, std::span<const uint8_t> data,
                                 std::span<const UniqueFd> descriptors)
    : header_(header) {
    // Whatever sizes the caller put in the header are replaced with the real ones.
    header_.dataSize = static_cast<uint32_t>(data.size());
    header_.descriptorCount = static_cast<uint32_t>(descriptors.size());
    header_.encode(encodedHeader_);
    const MessageShape* shape = shapeOf(header.type);
    fitsShape_ = shape && (shape->carriesData || data.empty()) &&
                 descriptors.size() >= shape->minDescriptors &&
                 descriptors.size() <= shape->maxDescriptors && data.size() <= MAX_DATA_SIZE;
}

OutgoingMessage OutgoingMessage::borrowing(MessageHeader header, std::span<const uint8_t> data,
                                           std::span<const UniqueFd> descriptors) {
    OutgoingMessage message(header, data, descriptors);
    message.borrowedData_ = data;
    message.borrowedDescriptors_ = descriptors;
    return message;
}

// The spans are built from the vectors before the move; a moved vector keeps its elements, so the
// encoded sizes still match.
OutgoingMessage OutgoingMessage::owning(MessageHeader header, std::vector<uint8_t> data,
                                        std::vector<UniqueFd> descriptors) {
    OutgoingMessage message(header, data, descriptors);
    message.owns_ = true;
    message.ownedData_ = std::move(data);
    message.ownedDescriptors_ = std::move(descriptors);
    return message;
}

OutgoingMessage OutgoingMessage::attach(UniqueFd descriptor, uint32_t code, uint32_t flags) {
    MessageHeader header;
    header.type = MessageType::ATTACH;
    header.code = code;
    header.flags = flags;
    std::vector<UniqueFd> descriptors;
    descriptors.push_back(std::move(descriptor));
    return owning(header, {}, std::move(descriptors));
}

// sent_ counts header bytes too, so later data starts at sent_ - SIZE. With MAX_PACKET_SIZE bytes
// of data, the first packet carries MAX_PACKET_SIZE-32 of them, then sent_ is MAX_PACKET_SIZE and
// the second packet carries the last 32.
OutgoingPacket OutgoingMessage::nextPacket() const {
    std::span<const uint8_t> rest = data();
    if (sent_ == 0) {
        size_t room = MAX_PACKET_SIZE - MessageHeader::SIZE;
        return {encodedHeader_, rest.first(rest.size() < room ? rest.size() : room), descriptors()};
    }
    rest = rest.subspan(sent_ - MessageHeader::SIZE);
    return {{}, rest.first(rest.size() < MAX_PACKET_SIZE ? rest.size() : MAX_PACKET_SIZE), {}};
}

int sendMessage(int fd, OutgoingMessage& message, bool nonBlocking) {
    // What no receiver would take is not sent at all.
    if (!message.fitsShape()) return -EINVAL;
    while (!message.done()) {
        ssize_t n = sendPacket(fd, message.nextPacket(), nonBlocking);
        // sent_ is left where it was, so a later call resumes with the same packet.
        if (n < 0) return static_cast<int>(n);
        // A SOCK_SEQPACKET send is all or nothing.
        message.advance(static_cast<size_t>(n));
    }
    return 0;
}

int sendMessageBy(int fd, OutgoingMessage& message, const Deadline& deadline, int cancel) {
    for (;;) {
        int status = sendMessage(fd, message, true);
        // Only EAGAIN leads to a wait; success and every other error return at once.
        if (status != -EAGAIN) return status;
        if (int waited = waitForDescriptor(fd, POLLOUT, deadline, cancel); waited != 0)
            return waited;
    }
}

void OutgoingQueue::clear() {
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<OutgoingMessage>().swap(messages_);
    head_ = 0;
}

int OutgoingQueue::flush(int fd, size_t* sent, bool* progressed) {
    *sent = 0;
    *progressed = false;
    while (!empty()) {
        OutgoingMessage& front = messages_[head_];
        size_t before = front.sent();
        int status = sendMessage(fd, front, true);
        if (front.sent() != before) *progressed = true;
        // The front message keeps its sent_ and stays at head_, so the next flush resumes it
        // mid-message.
        if (status != 0) return status;
        head_++;
        (*sent)++;
    }
    // Sent messages are dropped all at once here, not one by one as head_ moves.
    clear();
    return 0;
}

}  // namespace pontrel
