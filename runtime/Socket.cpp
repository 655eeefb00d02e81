/*
 * Carries framed messages over SOCK_SEQPACKET Unix sockets. sendMessage cuts a message's header
 * and parcel bytes into packets of at most MAX_PACKET_SIZE and sends the parcel's descriptors with
 * the first packet only. receivePacket takes one packet back, with any descriptors and sender
 * credentials the kernel attached. The remaining functions make reference pairs, connect to a
 * path, and check a socket's liveness or type. OutgoingMessage.sent keeps the progress between
 * calls, so a non-blocking send that returned -EAGAIN resumes where it stopped.
 */
#include "Socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "ParcelDescriptors.h"

namespace {

// Room for one credentials block and the most descriptors a message may carry; more
// descriptors than this arrive truncated and the message is refused.
constexpr size_t CONTROL_SIZE =
    CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * (ParcelDescriptors::MAX_DESCRIPTORS + 1));

}  // namespace

OutgoingMessage makeAttachMessage(UniqueFd descriptor) {
    OutgoingMessage message;
    // The descriptor goes into the owned parcel's descriptor list, and sendMessage's first packet
    // takes it from there as SCM_RIGHTS.
    message.header.type = MessageType::ATTACH;
    message.header.descriptorCount = 1;
    (void)ParcelDescriptors::add(message.owned, std::move(descriptor));
    return message;
}

int sendMessage(int fd, OutgoingMessage& message, bool nonBlocking) {
    const Parcel& parcel = message.parcel();
    uint8_t header[MessageHeader::SIZE];
    message.header.encode(header);
    const std::vector<int>& fds = ParcelDescriptors::view(parcel);
    // Each pass sends one packet. The first starts with the header, so it has MAX_PACKET_SIZE
    // minus MessageHeader::SIZE of room for data. Later passes find their data offset as sent
    // minus the header. With header H, packet size P and data 2P, the packets carry P−H, P and H
    // bytes.
    while (message.sent < message.totalSize()) {
        iovec iov[2];
        int iovCount = 0;
        size_t room = MAX_PACKET_SIZE;
        size_t dataOffset = 0;
        if (message.sent == 0) {
            iov[iovCount++] = {header, MessageHeader::SIZE};
            room -= MessageHeader::SIZE;
        } else {
            dataOffset = message.sent - MessageHeader::SIZE;
        }
        size_t chunk = message.header.dataSize - dataOffset;
        if (chunk > room) chunk = room;
        if (chunk > 0) {
            iov[iovCount++] = {const_cast<uint8_t*>(parcel.data()) + dataOffset, chunk};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(iovCount);
        // This buffer is used only on the first packet, so the receiver gets the descriptors in
        // the same packet as the header.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * ParcelDescriptors::MAX_DESCRIPTORS)];
        if (message.sent == 0 && !fds.empty()) {
            size_t bytes = sizeof(int) * fds.size();
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(bytes);
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(bytes);
            std::memcpy(CMSG_DATA(cmsg), fds.data(), bytes);
        }
        // MSG_NOSIGNAL turns a vanished peer into -EPIPE instead of SIGPIPE. With MSG_DONTWAIT, a
        // full socket returns -EAGAIN and leaves sent unchanged for the next call.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // A SOCK_SEQPACKET send is all or nothing.
        message.sent += static_cast<size_t>(n);
    }
    return 0;
}

ssize_t receivePacket(int fd, std::vector<uint8_t>& buffer, bool nonBlocking,
                      ReceivedPacket* packet) {
    // The buffer is resized on every call so that a whole packet fits; a longer one would set
    // MSG_TRUNC.
    buffer.resize(MAX_PACKET_SIZE);
    alignas(cmsghdr) char control[CONTROL_SIZE];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives.
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (nonBlocking ? MSG_DONTWAIT : 0));
    } while (n < 0 && errno == EINTR);
    // On failure the packet is left untouched. On success it is reset below, so nothing from an
    // earlier packet survives.
    if (n < 0) return -errno;
    *packet = ReceivedPacket();
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_len < CMSG_LEN(0)) continue;
        size_t payload = cmsg->cmsg_len - CMSG_LEN(0);
        if (cmsg->cmsg_type == SCM_RIGHTS) {
            size_t count = payload / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int received;
                std::memcpy(&received, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                // Each descriptor is owned at once, so it is closed even if the caller refuses a
                // truncated packet.
                packet->descriptors.emplace_back(received);
            }
        } else if (cmsg->cmsg_type == SCM_CREDENTIALS && payload >= sizeof(ucred)) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(cmsg), sizeof(cred));
            // Credentials come only when the receiving socket has SO_PASSCRED set, as
            // enableCredentials does; otherwise the sender stays default.
            packet->sender = Sender{true, cred.uid, cred.pid};
        }
    }
    packet->length = static_cast<size_t>(n);
    // Covers data past the buffer and descriptors beyond CONTROL_SIZE; either way the message is
    // incomplete.
    packet->truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return n;
}

int enableCredentials(int fd) {
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0 ? 0 : -errno;
}

int makeReferencePair(UniqueFd* hostEnd, UniqueFd* holderEnd) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -errno;
    UniqueFd host(fds[0]);
    UniqueFd holder(fds[1]);
    // Set before anything can be sent, so that every message reports its sender.
    if (int status = enableCredentials(host.get()); status != 0) return status;
    *hostEnd = std::move(host);
    *holderEnd = std::move(holder);
    return 0;
}

Sender peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return Sender();
    return Sender{true, cred.uid, cred.pid};
}

UniqueFd connectToPath(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled, so a path shorter than sun_path keeps its terminating NUL.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return UniqueFd();
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return UniqueFd();
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            return fd;
        }
        // An interrupted connect goes on in the kernel; a retry then reports it done.
        if (errno == EISCONN) return fd;
        if (errno != EINTR) return UniqueFd();
    }
}

bool peerAlive(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    // A failed poll counts as alive, and the zero timeout never blocks. Only a hangup, an error or
    // an invalid descriptor reports the peer gone.
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool isSeqpacketSocket(int fd) {
    int type = 0;
    int domain = 0;
    socklen_t length = sizeof(type);
    // A descriptor that is not a socket fails getsockopt and gives false.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return false;
    length = sizeof(domain);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return false;
    return type == SOCK_SEQPACKET && domain == AF_UNIX;
}
