#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "CallContext.h"
#include "Errors.h"
#include "ObjectHost.h"
#include "ParcelDescriptors.h"
#include "RemoteObject.h"
#include "Socket.h"

namespace {

using namespace std::chrono_literals;

// Echoes data and references back; code 2 answers with status 42; records its callers.
class EchoObject : public LocalObject {
public:
    EchoObject() : LocalObject(String16("test.IEcho")) {}
    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t flags) override {
        calls++;
        lastPid = callingPid();
        lastUid = callingUid();
        if (code == INTERFACE_QUERY_CODE || code == 3) {
            return LocalObject::onTransact(code, data, reply, flags);
        }
        ParcelDescriptors::moveFrom(*reply, data);
        return code == 2 ? 42 : OK;
    }
    std::atomic<int> calls{0};
    std::atomic<pid_t> lastPid{0};
    std::atomic<uid_t> lastUid{12345};
};

class HostThread {
public:
    explicit HostThread(ObjectHost& host) : host_(host), thread_([this] { host_.run(); }) {}
    ~HostThread() {
        host_.stop();
        thread_.join();
    }

private:
    ObjectHost& host_;
    std::thread thread_;
};

bool hangsUpWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
           (p.revents & (POLLHUP | POLLRDHUP));
}

// A raw connection for sending what no well-behaved client would.
UniqueFd rawReference(ObjectHost& host, const sp<LocalObject>& object) {
    UniqueFd fd;
    EXPECT_EQ(host.newReference(object, &fd), OK);
    return fd;
}

sp<RemoteObject> referenceTo(ObjectHost& host, const sp<LocalObject>& object) {
    return sp<RemoteObject>::make(rawReference(host, object));
}

TEST(ObjectHost, RoundTripCarriesDataStatusAndCaller) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);

    Parcel data;
    data.writeInt32(77);
    data.writeString16(String16("payload"));
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), OK);
    EXPECT_EQ(std::vector<uint8_t>(reply.data(), reply.data() + reply.dataSize()),
              std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));
    EXPECT_EQ(echo->lastPid, ::getpid());
    EXPECT_EQ(echo->lastUid, ::getuid());

    EXPECT_EQ(remote->sendTransaction(2, data, &reply, 0), 42);
    EXPECT_EQ(remote->sendTransaction(3, data, &reply, 0), UNKNOWN_TRANSACTION);
    EXPECT_EQ(remote->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply, 0), OK);
    EXPECT_EQ(reply.readString16(), String16("test.IEcho"));
}

TEST(ObjectHost, OneMebibyteTravelsAndMoreIsRefusedBeforeSending) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);

    std::vector<uint8_t> big(IBinder::MAX_DATA_SIZE);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
    Parcel data;
    data.setData(big.data(), big.size());
    Parcel reply;
    ASSERT_EQ(remote->sendTransaction(1, data, &reply, 0), OK);
    ASSERT_EQ(reply.dataSize(), big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), reply.data()));

    int before = echo->calls;
    big.push_back(0);
    data.setData(big.data(), big.size());
    EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), TOO_LARGE);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_EQ(echo->calls, before);
    // The connection is still good.
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), OK);
}

TEST(ObjectHost, PassedReferencesReachTheSameObject) {
    ObjectHost& host = ObjectHost::process();
    auto echo = sp<EchoObject>::make();
    auto other = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);

    // A remote reference and a local object, each passed through the echo and used again.
    Parcel data;
    ASSERT_EQ(data.writeStrongBinder(remote), OK);
    ASSERT_EQ(data.writeStrongBinder(other), OK);
    Parcel reply;
    ASSERT_EQ(remote->sendTransaction(1, data, &reply, 0), OK);
    ASSERT_EQ(reply.descriptorCount(), 2u);
    sp<IBinder> again = reply.readStrongBinder();
    sp<IBinder> otherAgain = reply.readStrongBinder();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(otherAgain, nullptr);
    int before = echo->calls;
    EXPECT_EQ(again->sendTransaction(1, Parcel(), &reply, 0), OK);
    EXPECT_EQ(echo->calls, before + 1);
    EXPECT_EQ(otherAgain->sendTransaction(1, Parcel(), &reply, 0), OK);
    EXPECT_EQ(other->calls, 1);
}

TEST(ObjectHost, OneWayCallsDoNotWait) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, IBinder::FLAG_ONEWAY), OK);
    // The next two-way call is answered after the one-way one was served.
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), OK);
    EXPECT_EQ(echo->calls, 2);
}

TEST(ObjectHost, ClosedHostGivesDeadObject) {
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote;
    {
        ObjectHost host;
        remote = referenceTo(host, echo);
    }
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), DEAD_OBJECT);
    EXPECT_FALSE(remote->alive());
}

TEST(ObjectHost, PeersThatStallOrMisbehaveAreDroppedWhileOthersAreServed) {
    ObjectHost host;
    host.setStallTimeout(200ms);
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> good = referenceTo(host, echo);

    // Asks for a 1 MiB echo and never reads it.
    UniqueFd nonReader = rawReference(host, echo);
    // Sends the first packet of a two-packet message and nothing more.
    UniqueFd halfSender = rawReference(host, echo);
    // Sends garbage.
    UniqueFd garbage = rawReference(host, echo);
    HostThread running(host);

    Parcel big;
    std::vector<uint8_t> bytes(IBinder::MAX_DATA_SIZE, 1);
    big.setData(bytes.data(), bytes.size());
    OutgoingMessage request;
    request.header.dataSize = static_cast<uint32_t>(bytes.size());
    request.borrowed = &big;
    ASSERT_EQ(sendMessage(nonReader.get(), request, false), 0);

    std::vector<uint8_t> first(MAX_PACKET_SIZE, 0);
    MessageHeader header;
    header.dataSize = MAX_PACKET_SIZE * 2;
    header.encode(first.data());
    ASSERT_EQ(::send(halfSender.get(), first.data(), first.size(), 0),
              static_cast<ssize_t>(first.size()));

    const char junk[] = "not a message at all";
    ASSERT_GT(::send(garbage.get(), junk, sizeof(junk), 0), 0);

    Parcel reply;
    EXPECT_EQ(good->sendTransaction(1, Parcel(), &reply, 0), OK);
    EXPECT_TRUE(hangsUpWithin(garbage.get(), 2000ms));
    EXPECT_TRUE(hangsUpWithin(halfSender.get(), 5000ms));
    EXPECT_TRUE(hangsUpWithin(nonReader.get(), 5000ms));
    EXPECT_EQ(good->sendTransaction(1, Parcel(), &reply, 0), OK);
}

TEST(Socket, MostDescriptorsArriveWithTheSender) {
    UniqueFd a;
    UniqueFd b;
    ASSERT_EQ(makeReferencePair(&a, &b), 0);
    Parcel many;
    for (size_t i = 0; i < ParcelDescriptors::MAX_DESCRIPTORS; i++) {
        ParcelDescriptors::add(many, UniqueFd(::dup(0)));
    }
    OutgoingMessage message;
    message.header.descriptorCount = static_cast<uint32_t>(many.descriptorCount());
    message.borrowed = &many;
    ASSERT_EQ(sendMessage(b.get(), message, false), 0);
    std::vector<uint8_t> buffer;
    ReceivedPacket packet;
    ASSERT_GT(receivePacket(a.get(), buffer, false, &packet), 0);
    EXPECT_FALSE(packet.truncated);
    EXPECT_EQ(packet.descriptors.size(), ParcelDescriptors::MAX_DESCRIPTORS);
    EXPECT_TRUE(packet.sender.known);
    EXPECT_EQ(packet.sender.pid, ::getpid());
}

TEST(Socket, DescriptorsBeyondTheLimitArriveTruncatedAndNoneLeak) {
    UniqueFd a;
    UniqueFd b;
    ASSERT_EQ(makeReferencePair(&a, &b), 0);
    Parcel ten;
    for (int i = 0; i < 10; i++) ParcelDescriptors::add(ten, UniqueFd(::dup(0)));
    OutgoingMessage message;
    message.header.descriptorCount = 10;
    message.borrowed = &ten;
    ASSERT_EQ(sendMessage(b.get(), message, false), 0);

    // Room for only three more descriptors in this process while receiving.
    int highest = ::dup(0);
    ::close(highest);
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 3);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<uint8_t> buffer;
    ReceivedPacket packet;
    ssize_t n = receivePacket(a.get(), buffer, false, &packet);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(packet.truncated);
    EXPECT_LT(packet.descriptors.size(), 10u);
    std::vector<int> raw;
    for (const UniqueFd& fd : packet.descriptors) raw.push_back(fd.get());
    packet = ReceivedPacket();
    for (int fd : raw) EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
