/*
 * Tests the socket helpers. sendPacket and receivePacket pass bytes and descriptors across a pair
 * from makeSocketPair, with the sender's identity attached. peerHungUp and pollHangUps report
 * peers that have gone. listenOnPath and connectToPath work with sockets bound to a file path, and
 * BoundPath removes that file only while it is still the one that was bound.
 */
#include "Socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "WireLimits.h"

using namespace pontrel;

namespace {

// dup(0) needs descriptor 0 to be open in the test process.
std::vector<UniqueFd> duplicates(size_t count) {
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; i++) fds.emplace_back(::dup(0));
    return fds;
}

TEST(Socket, MostDescriptorsArriveWithTheSender) {
    UniqueFd serving;
    UniqueFd holding;
    ASSERT_EQ(makeSocketPair(&serving, &holding), 0);
    std::vector<UniqueFd> many = duplicates(MAX_DESCRIPTORS);
    const uint8_t bytes[] = {1, 2, 3};
    // Three bytes and MAX_DESCRIPTORS descriptors go out as one packet, and the return value is
    // the byte count.
    ASSERT_EQ(sendPacket(holding.get(), {bytes, {}, many}, false), 3);
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    ReceivedPacket packet;
    ASSERT_EQ(receivePacket(serving.get(), buffer, false, &packet), 3);
    EXPECT_FALSE(packet.truncated);
    EXPECT_EQ(packet.descriptors.size(), MAX_DESCRIPTORS);
    EXPECT_TRUE(packet.sender.known);
    EXPECT_EQ(packet.sender.pid, ::getpid());
    // More than one message may carry is refused before anything goes.
    std::vector<UniqueFd> tooMany = duplicates(MAX_DESCRIPTORS + 1);
    // sendPacket returns -EINVAL for more than MAX_DESCRIPTORS descriptors.
    EXPECT_EQ(sendPacket(holding.get(), {bytes, {}, tooMany}, false), -EINVAL);
}

TEST(Socket, DescriptorsBeyondTheLimitArriveTruncatedAndNoneLeak) {
    UniqueFd serving;
    UniqueFd holding;
    ASSERT_EQ(makeSocketPair(&serving, &holding), 0);
    std::vector<UniqueFd> ten = duplicates(10);
    const uint8_t bytes[] = {1};
    ASSERT_EQ(sendPacket(holding.get(), {bytes, {}, ten}, false), 1);

    // Room for only three more descriptors in this process while receiving.
    int highest = ::dup(0);
    ::close(highest);
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Worked example: if dup returned 5, the lowest free number, a soft limit of 8 leaves only 5,
    // 6 and 7 for the ten descriptors that arrive.
    tight.rlim_cur = static_cast<rlim_t>(highest + 3);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    ReceivedPacket packet;
    // The receive runs under the tight limit, and the limit is restored before any assertion can
    // end the test.
    ssize_t n = receivePacket(serving.get(), buffer, false, &packet);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_GT(n, 0);
    // Descriptors the kernel could not install mark the packet as truncated.
    EXPECT_TRUE(packet.truncated);
    EXPECT_LT(packet.descriptors.size(), 10u);
    std::vector<int> raw;
    for (const UniqueFd& fd : packet.descriptors) raw.push_back(fd.get());
    // Replacing the packet drops the descriptors it held, and each of their numbers is then
    // closed.
    packet = ReceivedPacket();
    for (int fd : raw) EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(Socket, HangUpsAreSeenForEachPeer) {
    UniqueFd a1, a2, b1, b2;
    ASSERT_EQ(makeSocketPair(&a1, &a2), 0);
    ASSERT_EQ(makeSocketPair(&b1, &b2), 0);
    EXPECT_FALSE(peerHungUp(a1.get()));
    b2.reset();
    HangUpProbe probes[] = {{a1.get()}, {b1.get()}};
    // Only b's peer has gone, so pollHangUps returns 1 and marks that probe alone.
    EXPECT_EQ(pollHangUps(probes, 0), 1);
    EXPECT_FALSE(probes[0].hungUp);
    EXPECT_TRUE(probes[1].hungUp);
    EXPECT_TRUE(peerHungUp(b1.get()));
}

// A socket that was never connected and a descriptor that is no longer open have no peer
// either, though neither reports a half-close.
TEST(Socket, ASocketNeverConnectedOrADescriptorClosedHasNoPeer) {
    UniqueFd unconnected(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(unconnected);
    // A socket with no connection counts as having lost its peer.
    EXPECT_TRUE(peerHungUp(unconnected.get()));
    int closed = ::dup(unconnected.get());
    ASSERT_GE(closed, 0);
    ::close(closed);
    // closed names no open descriptor, and it counts as hung up as well.
    EXPECT_TRUE(peerHungUp(closed));
}

class ListenOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, giving each test a directory of its own.
        char pattern[] = "/tmp/pontrel-listen-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/sock";
    }
    // Removes the directory together with any socket file left in it.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string dir;
    std::string path;
};

TEST_F(ListenOnPath, ReplacesAStaleSocketAndRefusesEverythingElse) {
    UniqueFd first;
    BoundPath bound;
    ASSERT_EQ(listenOnPath(path, 0666, &first, &bound), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The socket file carries exactly the mode that was asked for.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    UniqueFd client;
    EXPECT_EQ(connectToPath(path, &client), 0);
    UniqueFd second;
    BoundPath secondBound;
    // A live listener keeps its path; a second one is refused.
    EXPECT_EQ(listenOnPath(path, 0666, &second, &secondBound), -EADDRINUSE);

    // Closed, the socket file stays behind; the next listener takes its place.
    first.reset();
    // The new listener takes the path with a different mode, replacing the stale file.
    ASSERT_EQ(listenOnPath(path, 0600, &second, &secondBound), 0);
    // The first one's identity no longer matches: its removal leaves the new file alone.
    EXPECT_EQ(bound.removeIfUnchanged(), 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(secondBound.removeIfUnchanged(), 0);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);

    // A regular file at the path is no stale socket, so it is left alone and the listen fails with
    // -EEXIST.
    UniqueFd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_EQ(listenOnPath(path, 0666, &second, &secondBound), -EEXIST);
    // The path is longer than a Unix socket address can hold.
    EXPECT_EQ(listenOnPath(dir + "/" + std::string(200, 'x'), 0666, &second, &secondBound),
              -ENAMETOOLONG);
    // Connecting to a path where nothing is bound returns -ENOENT.
    EXPECT_EQ(connectToPath(dir + "/nothing", &client), -ENOENT);
}

}  // namespace
