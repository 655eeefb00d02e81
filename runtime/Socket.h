// The system-call edge of the transport: packets with descriptors and sender credentials over
// SOCK_SEQPACKET Unix sockets.
#pragma once

#include <string>
#include <vector>

#include "Framing.h"
#include "Parcel.h"
#include "UniqueFd.h"

// A message on its way out. Its parcel is either owned (queued replies) or borrowed from a
// caller that waits until it has gone.
struct OutgoingMessage {
    MessageHeader header;
    Parcel owned;
    const Parcel* borrowed = nullptr;
    // Bytes of header and data already sent.
    size_t sent = 0;

    const Parcel& parcel() const { return borrowed ? *borrowed : owned; }
    size_t totalSize() const { return MessageHeader::SIZE + header.dataSize; }
};

// An attach message carrying one descriptor.
OutgoingMessage makeAttachMessage(UniqueFd descriptor);

// Sends what is left of the message. Returns 0 when all of it has gone, -EAGAIN when a
// non-blocking send would block (call again later), or another negative errno.
int sendMessage(int fd, OutgoingMessage& message, bool nonBlocking);

struct ReceivedPacket {
    size_t length = 0;
    std::vector<UniqueFd> descriptors;
    Sender sender;
    bool truncated = false;
};

// Receives one packet into buffer (resized to MAX_PACKET_SIZE). Returns its length, 0 at the
// end of the stream, or a negative errno. Every descriptor is owned by `packet` on return.
ssize_t receivePacket(int fd, std::vector<uint8_t>& buffer, bool nonBlocking,
                      ReceivedPacket* packet);

// A connected pair of SOCK_SEQPACKET sockets; the first end reports each sender's credentials.
int makeReferencePair(UniqueFd* hostEnd, UniqueFd* holderEnd);
int enableCredentials(int fd);
Sender peerCredentials(int fd);
// Connects to a listening socket at path; invalid when nothing accepts there.
UniqueFd connectToPath(const std::string& path);
// False once the peer has gone.
bool peerAlive(int fd);
bool isSeqpacketSocket(int fd);
