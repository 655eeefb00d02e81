// The transport's sockets: SOCK_SEQPACKET Unix sockets whose packets carry descriptors and
// the sender's credentials. Everything here is a thin, checked system call; none of it knows
// what a packet means.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Deadline.h"
#include "UniqueFd.h"

namespace pontrel {

struct Credentials {
    bool known = false;
    uid_t uid = 0;
    pid_t pid = 0;
};

// One packet: two runs of bytes sent as one (a header and data, say), and descriptors.
struct OutgoingPacket {
    std::span<const uint8_t> head;
    std::span<const uint8_t> body;
    std::span<const UniqueFd> descriptors;
};

// Sends the packet, all of it or nothing. Returns its length, -EAGAIN when a non-blocking
// send would block, or another negative errno.
[[nodiscard]] ssize_t sendPacket(int fd, const OutgoingPacket& packet, bool nonBlocking);

struct ReceivedPacket {
    size_t length = 0;
    // Owned from the moment the packet arrived, also when it arrived truncated.
    std::vector<UniqueFd> descriptors;
    Credentials sender;
    // The kernel cut the data or the descriptors to fit.
    bool truncated = false;
};

// MAX_PACKET_SIZE bytes to receive packets into, one buffer per thread: a fresh one per
// receive would be zero-filled each time. What it holds lasts until the thread's next receive.
std::span<uint8_t> packetBuffer();

// Receives one packet into the buffer. Returns its length, 0 at the end of the stream, or a
// negative errno.
[[nodiscard]] ssize_t receivePacket(int fd, std::span<uint8_t> buffer, bool nonBlocking,
                                    ReceivedPacket* packet);
// The same, waiting for a packet no later than the deadline: -ETIMEDOUT once it has passed,
// -ECANCELED once `cancel` is readable. With `waitFirst`, it waits before it receives: for a
// packet that is not likely to be there yet, such as the answer to what was just sent.
[[nodiscard]] ssize_t receivePacketBy(int fd, std::span<uint8_t> buffer, const Deadline& deadline,
                                      ReceivedPacket* packet, int cancel = -1,
                                      bool waitFirst = false);

// A blocking receive on the socket ends after `timeout` with -EAGAIN.
[[nodiscard]] int setReceiveTimeout(int fd, std::chrono::microseconds timeout);

// A connected pair. Every packet that arrives on the serving end reports its sender, whoever
// ends up holding the other; the holding end, which only reads answers, asks for no sender,
// for a socket that asks is given an address by the kernel at its first send.
[[nodiscard]] int makeSocketPair(UniqueFd* serving, UniqueFd* holding);
[[nodiscard]] int enableCredentials(int fd);
// Who made the socket at the other end (on a passed socket pair, not who holds it now).
[[nodiscard]] int peerCredentials(int fd, Credentials* out);
// Connects, waiting for room in the listener's backlog no later than the deadline
// (-ETIMEDOUT then). The socket is blocking.
[[nodiscard]] int connectToPath(const std::string& path, UniqueFd* out,
                                const Deadline& deadline = std::nullopt);

// The file a listening socket was bound to, so that only that file is removed later.
class BoundPath {
public:
    BoundPath() = default;
    explicit BoundPath(std::string path);
    // Removes the file if the path still names the socket this process bound, not a link to
    // it: the same inode, changed at the same moment, for a new file may get the inode of one
    // removed before. 0 when it was removed or is no longer there or no longer this socket;
    // a negative errno when it is, and could not be removed.
    [[nodiscard]] int removeIfUnchanged() const;

private:
    std::string path_;
    struct stat identity_ {};
};

// Binds a non-blocking listening socket at the path, made with the mode (the process's umask
// is changed for the moment of the bind, so call it before other threads start), with
// credentials on for every connection it accepts. A stale socket file is replaced; refuses
// with -EADDRINUSE when something accepts there, -EEXIST when the path is not a socket, and
// -ENAMETOOLONG when it does not fit in an address. Whether others could replace the path's
// folders is the caller's to check first.
[[nodiscard]] int listenOnPath(const std::string& path, mode_t mode, UniqueFd* out,
                               BoundPath* bound);
// Takes a listening socket handed over by whoever started the process (at fd), after checking
// that it is one: -ENOTSOCK, -EPROTOTYPE or -EINVAL when it is not.
[[nodiscard]] int inheritedListener(int fd, UniqueFd* out);
// Sends one datagram to the local socket at the path, without waiting for room; a path that
// begins with '@' names one in the abstract namespace. 0, -EAGAIN when the socket has no room,
// or another negative errno.
[[nodiscard]] int sendDatagram(const std::string& path, std::span<const char> bytes);
// 0 when the descriptor is one end of a connected local SOCK_SEQPACKET socket, the only kind
// that may become a connection or an object; otherwise a negative errno.
[[nodiscard]] int checkConnectedSocket(int fd);
// One waiting connection, non-blocking; -EAGAIN when none waits.
[[nodiscard]] int acceptConnection(int listener, UniqueFd* out);

struct HangUpProbe {
    int fd = -1;
    bool hungUp = false;
};
// Marks which of the sockets' peers have hung up, waiting up to timeoutMs (-1: until one
// has). Returns how many have, or a negative errno.
[[nodiscard]] int pollHangUps(std::span<HangUpProbe> probes, int timeoutMs);
// 1 once the peer has gone (or the descriptor is no longer open), 0 while it is there, or a
// negative errno.
[[nodiscard]] int peerHungUp(int fd);
// Bounds what the kernel queues for sending on the socket.
[[nodiscard]] int limitSendBuffer(int fd, int bytes);
// What the kernel still holds of what was sent on the socket, because the peer has not read
// it yet: 0 once everything has been read, else a positive amount, or a negative errno.
[[nodiscard]] int unreadByPeer(int fd);
// Ends both directions; the peer sees the end of the stream.
[[nodiscard]] int shutdownSocket(int fd);

}  // namespace pontrel
