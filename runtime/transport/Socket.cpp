#include "Socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "SystemCalls.h"
#include "WireLimits.h"

namespace pontrel {

namespace {

// Room for the credentials and the most descriptors a message may carry. A packet with more
// arrives truncated, and the framing refuses it.
constexpr size_t RECEIVE_CONTROL_SIZE =
    CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * MAX_DESCRIPTORS);

int addressOf(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty()) return -EINVAL;
    if (path.size() >= sizeof(address->sun_path)) return -ENAMETOOLONG;
    std::memcpy(address->sun_path, path.data(), path.size());
    return 0;
}

int checkSeqpacketSocket(int fd) {
    int type = 0;
    int domain = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return -errno;
    length = sizeof(domain);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return -errno;
    return type == SOCK_SEQPACKET && domain == AF_UNIX ? 0 : -EPROTOTYPE;
}

// 0 for a local sequenced-packet socket that listens (or, with `listening` false, does not).
int checkSeqpacketSocket(int fd, bool listening) {
    if (int status = checkSeqpacketSocket(fd); status != 0) return status;
    int accepts = 0;
    socklen_t length = sizeof(accepts);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepts, &length) != 0) return -errno;
    return (accepts != 0) == listening ? 0 : -EINVAL;
}

int newSocket(int flags, UniqueFd* out) {
    out->reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0));
    return out->valid() ? 0 : -errno;
}

}  // namespace

ssize_t sendPacket(int fd, const OutgoingPacket& packet, bool nonBlocking) {
    if (packet.descriptors.size() > MAX_DESCRIPTORS) return -EINVAL;
    iovec iov[2];
    size_t iovCount = 0;
    for (std::span<const uint8_t> piece : {packet.head, packet.body}) {
        if (!piece.empty()) {
            iov[iovCount++] = {const_cast<uint8_t*>(piece.data()), piece.size()};
        }
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DESCRIPTORS)];
    if (!packet.descriptors.empty()) {
        size_t bytes = sizeof(int) * packet.descriptors.size();
        // The padding after the descriptors goes to the kernel too: never uninitialised.
        std::memset(control, 0, CMSG_SPACE(bytes));
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(bytes);
        for (size_t i = 0; i < packet.descriptors.size(); i++) {
            int raw = packet.descriptors[i].get();
            if (raw < 0) return -EBADF;
            std::memcpy(CMSG_DATA(cmsg) + i * sizeof(int), &raw, sizeof(int));
        }
    }
    ssize_t n = retryInterrupted(
        [&] { return ::sendmsg(fd, &msg, MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0)); });
    return n >= 0 ? n : -errno;
}

std::span<uint8_t> packetBuffer() {
    thread_local std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    return buffer;
}

ssize_t receivePacket(int fd, std::span<uint8_t> buffer, bool nonBlocking, ReceivedPacket* packet) {
    alignas(cmsghdr) char control[RECEIVE_CONTROL_SIZE];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = retryInterrupted(
        [&] { return ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (nonBlocking ? MSG_DONTWAIT : 0)); });
    if (n < 0) return -errno;
    *packet = ReceivedPacket();
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_len < CMSG_LEN(0)) continue;
        size_t payload = cmsg->cmsg_len - CMSG_LEN(0);
        if (cmsg->cmsg_type == SCM_RIGHTS) {
            for (size_t i = 0; i < payload / sizeof(int); i++) {
                int received;
                std::memcpy(&received, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
                packet->descriptors.emplace_back(received);
            }
        } else if (cmsg->cmsg_type == SCM_CREDENTIALS && payload >= sizeof(ucred)) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(cmsg), sizeof(cred));
            // A packet sent while neither end asked for credentials reports pid 0 and the
            // overflow uid: it has no sender at all.
            if (cred.pid != 0) packet->sender = Credentials{true, cred.uid, cred.pid};
        }
    }
    packet->length = static_cast<size_t>(n);
    packet->truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return n;
}

ssize_t receivePacketBy(int fd, std::span<uint8_t> buffer, const Deadline& deadline,
                        ReceivedPacket* packet, int cancel, bool waitFirst) {
    for (bool wait = waitFirst;; wait = true) {
        if (wait) {
            if (int status = waitForDescriptor(fd, POLLIN, deadline, cancel); status != 0)
                return status;
        }
        ssize_t n = receivePacket(fd, buffer, true, packet);
        if (n != -EAGAIN) return n;
    }
}

int setReceiveTimeout(int fd, std::chrono::microseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) == 0 ? 0 : -errno;
}

int enableCredentials(int fd) {
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0 ? 0 : -errno;
}

int makeSocketPair(UniqueFd* serving, UniqueFd* holding) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -errno;
    UniqueFd first(fds[0]);
    UniqueFd second(fds[1]);
    // Before either is handed out: whoever serves on it, every message that arrives there
    // reports its sender.
    if (int status = enableCredentials(first.get()); status != 0) return status;
    *serving = std::move(first);
    *holding = std::move(second);
    return 0;
}

int peerCredentials(int fd, Credentials* out) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return -errno;
    *out = Credentials{true, cred.uid, cred.pid};
    return 0;
}

namespace {

// How long a blocking connect may wait for room in the backlog; zero for ever.
int setConnectTimeout(int fd, int milliseconds) {
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0 ? 0 : -errno;
}

}  // namespace

int connectToPath(const std::string& path, UniqueFd* out, const Deadline& deadline) {
    sockaddr_un address;
    if (int status = addressOf(path, &address); status != 0) return status;
    UniqueFd fd;
    if (int status = newSocket(0, &fd); status != 0) return status;
    for (;;) {
        if (deadline) {
            int left = millisecondsLeft(deadline);
            if (left == 0) return -ETIMEDOUT;
            if (int status = setConnectTimeout(fd.get(), left); status != 0) return status;
        }
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
        // An interrupted connect goes on in the kernel; a retry then reports it done. This
        // loop also sets the time left again, so it cannot be retryInterrupted.
        if (errno == EISCONN) break;
        // A full backlog for as long as the send timeout allowed.
        if (errno == EAGAIN && deadline) return -ETIMEDOUT;
        if (errno != EINTR) return -errno;
    }
    if (deadline) {
        if (int status = setConnectTimeout(fd.get(), 0); status != 0) return status;
    }
    *out = std::move(fd);
    return 0;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

BoundPath::BoundPath(std::string path) : path_(std::move(path)) {
    if (::lstat(path_.c_str(), &identity_) != 0) path_.clear();
}

int BoundPath::removeIfUnchanged() const {
    struct stat now;
    if (path_.empty() || ::lstat(path_.c_str(), &now) != 0 || !sameFile(now, identity_)) return 0;
    return ::unlink(path_.c_str()) == 0 || errno == ENOENT ? 0 : -errno;
}

int listenOnPath(const std::string& path, mode_t mode, UniqueFd* out, BoundPath* bound) {
    sockaddr_un address;
    if (int status = addressOf(path, &address); status != 0) return status;
    UniqueFd probe;
    if (connectToPath(path, &probe) == 0) return -EADDRINUSE;
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return -EEXIST;
        // Nothing accepts on it: left behind by a process that has gone.
        ::unlink(path.c_str());
    }
    UniqueFd listener;
    if (int status = newSocket(SOCK_NONBLOCK, &listener); status != 0) return status;
    // Accepted connections inherit this, so every request reports who sent it.
    if (int status = enableCredentials(listener.get()); status != 0) return status;
    // The file is made with its mode, never with a wider one changed afterwards: a chmod of
    // the path could reach whatever another user put there meanwhile.
    mode_t previous = ::umask(~mode & 0777);
    int result = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int bindError = errno;
    ::umask(previous);
    if (result != 0) return -bindError;
    if (::listen(listener.get(), SOMAXCONN) != 0) return -errno;
    *bound = BoundPath(path);
    *out = std::move(listener);
    return 0;
}

int inheritedListener(int fd, UniqueFd* out) {
    if (int status = checkSeqpacketSocket(fd, true); status != 0) return status;
    UniqueFd listener(fd);
    if (int status = enableCredentials(fd); status != 0) return status;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -errno;
    *out = std::move(listener);
    return 0;
}

int sendDatagram(const std::string& path, std::span<const char> bytes) {
    sockaddr_un address;
    if (int status = addressOf(path, &address); status != 0) return status;
    if (path[0] == '@') address.sun_path[0] = '\0';
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return -errno;
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    ssize_t n = retryInterrupted([&] {
        return ::sendto(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<sockaddr*>(&address), length);
    });
    return n < 0 ? -errno : 0;
}

int checkConnectedSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return -errno;
    if (type != SOCK_SEQPACKET) return -EPROTOTYPE;
    // A peer there is, so it neither listens nor waits to connect; and its address says the
    // domain.
    sockaddr_un peer{};
    length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -errno;
    return peer.sun_family == AF_UNIX ? 0 : -EPROTOTYPE;
}

int acceptConnection(int listener, UniqueFd* out) {
    for (;;) {
        int fd = retryInterrupted(
            [&] { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
        if (fd >= 0) {
            out->reset(fd);
            return 0;
        }
        // A connection that went before it was taken; the next may still be good.
        if (errno != ECONNABORTED) return -errno;
    }
}

int pollHangUps(std::span<HangUpProbe> probes, int timeoutMs) {
    std::vector<pollfd> polled;
    polled.reserve(probes.size());
    for (const HangUpProbe& probe : probes) polled.push_back(pollfd{probe.fd, POLLRDHUP, 0});
    int n = pollDescriptors(polled, timeoutMs);
    if (n < 0) return n;
    int count = 0;
    for (size_t i = 0; i < polled.size(); i++) {
        // Only the half-close is asked for; a hang-up, an error or a closed descriptor come
        // unasked, and each means the peer is gone just the same.
        if (polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            probes[i].hungUp = true;
            count++;
        }
    }
    return count;
}

int peerHungUp(int fd) {
    HangUpProbe probe{fd};
    return pollHangUps({&probe, 1}, 0);
}

int limitSendBuffer(int fd, int bytes) {
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0 ? 0 : -errno;
}

int unreadByPeer(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -errno;
}

int shutdownSocket(int fd) {
    return ::shutdown(fd, SHUT_RDWR) == 0 ? 0 : -errno;
}

}  // namespace pontrel
