#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pontrel/Client.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "CallContext.h"
#include "Errors.h"
#include "Holder.h"
#include "ObjectConnection.h"
#include "ObjectHost.h"
#include "OutgoingMessage.h"
#include "ParcelDescriptors.h"
#include "ProcessInfo.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "Socket.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

// Echoes data and references back; code 2 answers with status 42; records its callers, and the
// code of the first call.
class EchoObject : public pontrel::Service {
public:
    EchoObject() : Service(String16("test.IEcho")) {}
    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t) override {
        calls++;
        uint32_t none = 0;
        firstCode.compare_exchange_strong(none, code);
        lastPid = callerPid();
        lastUid = callerUid();
        if (code == INTERFACE_QUERY_CODE || code == 3) return NO_SUCH_CODE;
        *reply = std::move(data);
        return code == 2 ? 42 : STATUS_OK;
    }
    std::atomic<size_t> calls{0};
    std::atomic<uint32_t> firstCode{0};
    std::atomic<pid_t> lastPid{0};
    std::atomic<uid_t> lastUid{12345};
};

// Keeps every call, to be answered by the test.
class KeepingObject : public pontrel::Service {
public:
    KeepingObject() : Service(String16("test.IKeeping")) {}
    int32_t onTransact(uint32_t, Parcel&, Parcel*, uint32_t) override {
        std::lock_guard<std::mutex> guard(lock_);
        kept_ = keepReply();
        return STATUS_OK;
    }
    bool keeps() {
        std::lock_guard<std::mutex> guard(lock_);
        return kept_.pending();
    }
    int32_t answer(int32_t status) {
        std::lock_guard<std::mutex> guard(lock_);
        return kept_.answer(status, Parcel());
    }

private:
    std::mutex lock_;
    KeptReply kept_;
};

class HostThread {
public:
    explicit HostThread(ObjectHost& host) : host_(host), thread_([this] { (void)host_.run(); }) {}
    ~HostThread() {
        host_.stop();
        thread_.join();
    }

private:
    ObjectHost& host_;
    std::thread thread_;
};

bool hangsUpWithin(int fd, std::chrono::milliseconds limit) {
    HangUpProbe probe{fd};
    return pollHangUps({&probe, 1}, static_cast<int>(limit.count())) == 1;
}

// A raw connection for sending what no well-behaved client would.
UniqueFd rawReference(ObjectHost& host, const sp<pontrel::Service>& object) {
    UniqueFd fd;
    EXPECT_EQ(host.newReference(object, &fd), STATUS_OK);
    return fd;
}

sp<RemoteObject> referenceTo(ObjectHost& host, const sp<pontrel::Service>& object) {
    return sp<RemoteObject>::make(rawReference(host, object));
}

TEST(ObjectHost, RoundTripCarriesDataStatusAndCaller) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);

    Parcel data;
    ASSERT_EQ(data.writeInt32(77), STATUS_OK);
    ASSERT_EQ(data.writeString16(String16("payload")), STATUS_OK);
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), STATUS_OK);
    EXPECT_EQ(std::vector<uint8_t>(reply.data(), reply.data() + reply.dataSize()),
              std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));
    EXPECT_EQ(echo->lastPid, ::getpid());
    EXPECT_EQ(echo->lastUid, ::getuid());

    EXPECT_EQ(remote->sendTransaction(2, data, &reply, 0), 42);
    EXPECT_EQ(remote->sendTransaction(3, data, &reply, 0), NO_SUCH_CODE);
    EXPECT_EQ(remote->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply, 0), STATUS_OK);
    EXPECT_EQ(reply.readString16(), String16("test.IEcho"));
}

// Replies that carry references stay charged to the caller until it has read them, and a
// caller that does not read them is not read from: what it can make the host send ahead of
// its reading is a few replies, whatever it asks.
TEST(ObjectHost, ACallerThatReadsNoRepliesIsNotReadFrom) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    UniqueFd caller = rawReference(host, echo);
    HostThread running(host);
    MessageHeader header;
    header.type = MessageType::TRANSACTION;
    const size_t followed = ObjectConnection::FOLLOWED_REPLIES;
    const size_t sent = followed + 6;
    for (size_t i = 0; i < sent; i++) {
        std::vector<UniqueFd> descriptor;
        descriptor.emplace_back(::dup(0));
        OutgoingMessage message = OutgoingMessage::owning(header, {}, std::move(descriptor));
        ASSERT_EQ(sendMessage(caller.get(), message, false), 0);
    }
    auto held = [&] {
        std::promise<size_t> references;
        host.post(
            [&] { references.set_value(host.accounts()->held(::getuid(), Resource::REFERENCES)); });
        return references.get_future().get();
    };
    ASSERT_TRUE(eventually([&] { return echo->calls >= followed; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(echo->calls, followed);
    EXPECT_EQ(held(), followed);
    // Read, and the rest is served.
    size_t replies = 0;
    FrameAssembler assembler(Toward::CALLER);
    while (replies < sent) {
        ReceivedPacket packet;
        ASSERT_GT(receivePacketBy(caller.get(), packetBuffer(),
                                  std::chrono::steady_clock::now() + 10s, &packet),
                  0);
        if (assembler.feed({packetBuffer().data(), packet.length}, std::move(packet.descriptors),
                           packet.sender, packet.truncated) == FrameAssembler::Result::COMPLETE) {
            (void)assembler.take();
            replies++;
        }
    }
    EXPECT_EQ(echo->calls, sent);
}

// A call its service keeps stays charged to its caller until it is answered, whether it was
// served on the loop's thread or on another.
TEST(ObjectHost, AKeptCallStaysChargedToItsCallerUntilAnswered) {
    for (size_t threads : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(threads);
        ObjectHost host;
        host.setCallThreads(threads);
        auto keeping = sp<KeepingObject>::make();
        sp<RemoteObject> remote = referenceTo(host, keeping);
        HostThread running(host);
        auto heldBytes = [&] {
            std::promise<size_t> bytes;
            host.post([&] { bytes.set_value(host.accounts()->held(::getuid(), Resource::BYTES)); });
            return bytes.get_future().get();
        };
        std::vector<uint8_t> bytes(4000, 7);
        Parcel data;
        data.setData(bytes.data(), bytes.size());
        std::future<int32_t> call = std::async(std::launch::async, [&] {
            Parcel reply;
            return remote->sendTransaction(1, data, &reply, 0);
        });
        ASSERT_TRUE(eventually([&] { return keeping->keeps(); }));
        EXPECT_GE(heldBytes(), 4000u);
        EXPECT_EQ(keeping->answer(7), STATUS_OK);
        EXPECT_EQ(call.get(), 7);
        EXPECT_TRUE(eventually([&] { return heldBytes() == 0; })) << heldBytes();
    }
}

// A reference the host made is its own until someone writes on it: then it is the writer's
// uid that pays for it, and a writer over its quota of connections is dropped.
TEST(ObjectHost, AReferenceIsChargedToWhoeverFirstWritesOnIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another uid";
    constexpr uid_t WRITER = 65534;
    ObjectHost host;
    ServingLimits limits;
    limits.quotas.connections = 1;
    host.setLimits(limits);
    auto echo = sp<EchoObject>::make();
    UniqueFd first = rawReference(host, echo);
    UniqueFd second = rawReference(host, echo);
    HostThread running(host);
    // The second goes unanswered: this child holds a copy of the host's end too, which keeps
    // it from hanging up.
    Holder writer(WRITER, [&] {
        std::string statuses;
        pontrel::CallTimeout brief(500ms);
        for (UniqueFd* end : {&first, &second}) {
            auto remote = sp<RemoteObject>::make(std::move(*end));
            Parcel reply;
            statuses += std::to_string(remote->sendTransaction(1, Parcel(), &reply, 0)) + " ";
        }
        return statuses;
    });
    ASSERT_EQ(writer.got(), "0 " + std::to_string(DEADLINE_PASSED) + " \n");
    EXPECT_EQ(echo->calls, 1);
    std::promise<size_t> connections;
    host.post([&] { connections.set_value(host.accounts()->held(WRITER, Resource::CONNECTIONS)); });
    EXPECT_EQ(connections.get_future().get(), 1u);
    EXPECT_EQ(echo->lastUid, WRITER);
}

// One message, one writer: a message that another uid goes on writing is garbled, and its
// connection goes.
TEST(ObjectHost, AMessageOfTwoWritersDropsItsConnection) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another uid";
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    UniqueFd end = rawReference(host, echo);
    std::vector<uint8_t> first(MAX_PACKET_SIZE, 0);
    MessageHeader header;
    header.dataSize = MAX_PACKET_SIZE;
    header.encode(first.data());
    ASSERT_EQ(::send(end.get(), first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    HostThread running(host);
    {
        Holder other(65534, [&] {
            std::vector<uint8_t> rest(MessageHeader::SIZE, 0);
            return std::to_string(::send(end.get(), rest.data(), rest.size(), 0));
        });
        ASSERT_EQ(other.got(), std::to_string(MessageHeader::SIZE) + "\n");
    }
    EXPECT_TRUE(hangsUpWithin(end.get(), 5000ms));
    EXPECT_EQ(echo->calls, 0);
}

// A call whose message is more than its sender may hold is answered OVER_QUOTA, and a one-way
// one not at all, so that the next call gets its own answer.
TEST(ObjectHost, AMessageOverItsSendersShareIsAnsweredOverQuotaOrNotAtAll) {
    ObjectHost host;
    // 2000 bytes for everyone, root's reserve and the newcomers' left out: half of them for
    // the first uid that holds some, which is its share.
    ServingLimits limits;
    limits.capacity.bytes = 2000;
    limits.capacity.rootBytes = 0;
    limits.capacity.newcomers = 0;
    host.setLimits(limits);
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);
    pontrel::CallTimeout brief(5s);
    std::vector<uint8_t> bytes(4000, 1);
    Parcel large;
    large.setData(bytes.data(), bytes.size());
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, large, &reply, IBinder::FLAG_NO_REPLY), STATUS_OK);
    EXPECT_EQ(remote->sendTransaction(1, large, &reply, 0), OVER_QUOTA);
    EXPECT_EQ(remote->sendTransaction(2, Parcel(), &reply, 0), 42);
    EXPECT_EQ(echo->calls, 1);
}

// Replies that carry references stay charged until the caller has read them; a caller that
// has, and has no room for the next reply, gets it all the same.
TEST(ObjectHost, RepliesACallerHasReadMakeRoomForTheNext) {
    ObjectHost host;
    ServingLimits limits;
    // Root gets the connection, a request's reference, its reply's and four replies unread;
    // another uid, as its share of them, the connection, the request's and the reply's.
    limits.capacity.descriptors = 7;
    limits.capacity.rootDescriptors = 0;
    limits.capacity.newcomers = 0;
    host.setLimits(limits);
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);
    for (int i = 0; i < 8; i++) {
        Parcel data;
        ASSERT_EQ(ParcelDescriptors::writeReference(data, UniqueFd(::dup(0))), STATUS_OK);
        Parcel reply;
        EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), STATUS_OK) << i;
    }
}

// A connection reads a few packets of a long message per wake-up, so that a short call that
// came meanwhile on another is served first.
TEST(ObjectHost, ALongMessageHoldsUpNoOtherConnection) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    UniqueFd longSender = rawReference(host, echo);
    UniqueFd shortSender = rawReference(host, echo);
    // Five packets, all in the kernel's queue before the host reads any.
    int room = 1 << 20;
    ASSERT_EQ(::setsockopt(longSender.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof(room)), 0);
    socklen_t length = sizeof(room);
    ASSERT_EQ(::getsockopt(longSender.get(), SOL_SOCKET, SO_SNDBUF, &room, &length), 0);
    if (room < (1 << 20)) GTEST_SKIP() << "needs net.core.wmem_max of 512 KiB or more";
    std::vector<uint8_t> bytes(5 * MAX_PACKET_SIZE - MessageHeader::SIZE, 1);
    MessageHeader header;
    header.code = 1;
    OutgoingMessage longMessage = OutgoingMessage::borrowing(header, bytes, {});
    ASSERT_EQ(sendMessage(longSender.get(), longMessage, true), 0);
    header.code = 2;
    OutgoingMessage shortMessage = OutgoingMessage::borrowing(header, {}, {});
    ASSERT_EQ(sendMessage(shortSender.get(), shortMessage, true), 0);
    HostThread running(host);
    ASSERT_TRUE(eventually([&] { return echo->calls == 2; }));
    EXPECT_EQ(echo->firstCode, 2u);
}

// A connected socket attached by anyone but the service manager reports its senders from then
// on, whoever made it: its calls are served.
TEST(ObjectHost, APlainSocketPairAttachedIsServed) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> via = referenceTo(host, echo);
    HostThread running(host);
    int raw[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, raw), 0);
    auto attached = sp<RemoteObject>::make(UniqueFd(raw[0]));
    ASSERT_TRUE(sendAttach(via->fd(), UniqueFd(raw[1])));
    // Answered after the attach, which the host has taken by then.
    Parcel reply;
    ASSERT_EQ(via->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    EXPECT_EQ(attached->sendTransaction(2, Parcel(), &reply, 0), 42);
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
    ASSERT_EQ(remote->sendTransaction(1, data, &reply, 0), STATUS_OK);
    ASSERT_EQ(reply.dataSize(), big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), reply.data()));

    int before = echo->calls;
    big.push_back(0);
    data.setData(big.data(), big.size());
    EXPECT_EQ(remote->sendTransaction(1, data, &reply, 0), TOO_LARGE);
    EXPECT_EQ(reply.dataSize(), 0u);
    EXPECT_EQ(echo->calls, before);
    // The connection is still good.
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
}

TEST(ObjectHost, PassedReferencesReachTheSameObject) {
    ObjectHost& host = ObjectHost::process();
    auto echo = sp<EchoObject>::make();
    auto other = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);

    // A remote reference and a local object, each passed through the echo and used again.
    Parcel data;
    ASSERT_EQ(data.writeStrongBinder(remote), STATUS_OK);
    ASSERT_EQ(data.writeStrongBinder(other), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(remote->sendTransaction(1, data, &reply, 0), STATUS_OK);
    ASSERT_EQ(reply.descriptorCount(), 2u);
    sp<IBinder> again = reply.readStrongBinder();
    sp<IBinder> otherAgain = reply.readStrongBinder();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(otherAgain, nullptr);
    int before = echo->calls;
    EXPECT_EQ(again->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    EXPECT_EQ(echo->calls, before + 1);
    EXPECT_EQ(otherAgain->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    EXPECT_EQ(other->calls, 1);
}

TEST(ObjectHost, OneWayCallsDoNotWait) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> remote = referenceTo(host, echo);
    HostThread running(host);
    Parcel reply;
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, IBinder::FLAG_NO_REPLY), STATUS_OK);
    // The next two-way call is answered after the one-way one was served.
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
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
    EXPECT_EQ(remote->sendTransaction(1, Parcel(), &reply, 0), PEER_GONE);
    EXPECT_FALSE(remote->alive());
}

TEST(ObjectHost, PeersThatStallOrMisbehaveAreDroppedWhileOthersAreServed) {
    ObjectHost host;
    ServingLimits limits;
    limits.stallTimeout = 200ms;
    host.setLimits(limits);
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> good = referenceTo(host, echo);

    // Asks for a 1 MiB echo and never reads it.
    UniqueFd nonReader = rawReference(host, echo);
    // Sends the first packet of a two-packet message and nothing more.
    UniqueFd halfSender = rawReference(host, echo);
    // Sends garbage.
    UniqueFd garbage = rawReference(host, echo);
    HostThread running(host);

    std::vector<uint8_t> bytes(IBinder::MAX_DATA_SIZE, 1);
    OutgoingMessage request = OutgoingMessage::borrowing(MessageHeader(), bytes, {});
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
    EXPECT_EQ(good->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    EXPECT_TRUE(hangsUpWithin(garbage.get(), 2000ms));
    EXPECT_TRUE(hangsUpWithin(halfSender.get(), 5000ms));
    EXPECT_TRUE(hangsUpWithin(nonReader.get(), 5000ms));
    EXPECT_EQ(good->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
}

TEST(ObjectHost, APeerOfAnotherVersionIsAnsweredSoInThisVersionAndDropped) {
    ObjectHost host;
    auto echo = sp<EchoObject>::make();
    sp<RemoteObject> good = referenceTo(host, echo);
    UniqueFd other = rawReference(host, echo);
    HostThread running(host);

    // A transaction as version 2 might write it: its magic and version, then its own words.
    const uint8_t request[] = {0x4E, 0x54, 0x52, 0x4C, 0x02, 0x00, 0x00, 0x00,
                               0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(other.get(), request, sizeof(request), 0),
              static_cast<ssize_t>(sizeof(request)));
    // A reply of version 1 with VERSION_MISMATCH, no data and no descriptors.
    const std::vector<uint8_t> expected = {0x4E, 0x54, 0x52, 0x4C, 0x01, 0x00, 0x00, 0x00,
                                           0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0xDE, 0xD8, 0xFF, 0xFF,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> answer(MAX_PACKET_SIZE);
    ssize_t n = ::recv(other.get(), answer.data(), answer.size(), 0);
    ASSERT_GE(n, 0);
    answer.resize(static_cast<size_t>(n));
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(hangsUpWithin(other.get(), 2000ms));

    Parcel reply;
    EXPECT_EQ(good->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    // Only the call of this version was served.
    EXPECT_EQ(echo->calls, 1);
}

}  // namespace

namespace {

// How many attach messages the kernel holds for a socket pair nobody reads.
int kernelRoomForAttaches() {
    UniqueFd unread;
    UniqueFd sending;
    EXPECT_EQ(makeSocketPair(&unread, &sending), 0);
    int sent = 0;
    for (;;) {
        OutgoingMessage attach = OutgoingMessage::attach(UniqueFd(::dup(0)));
        if (sendMessage(sending.get(), attach, true) != 0) return sent;
        sent++;
    }
}

TEST(ObjectHost, AHostThatTakesNoAttachesIsSlowNotDeadAndTheAskerPaysForWhatItHasNotRead) {
    struct Case {
        const char* what;
        size_t budget;
        size_t hostLimit;
    };
    const Case cases[] = {{"the asker's budget", 3, 1024}, {"the limit per host", 1000, 2}};
    for (const Case& c : cases) {
        ObjectHost host;
        ServingLimits limits;
        limits.pendingAttachesPerHost = c.hostLimit;
        limits.quotas.attaches = c.budget;
        host.setLimits(limits);
        auto waiting = [&] { return host.accounts()->held(4242, Resource::ATTACHES); };
        // The host's end is not read until the end.
        UniqueFd hostEnd;
        UniqueFd holderEnd;
        ASSERT_EQ(makeSocketPair(&hostEnd, &holderEnd), 0);
        auto reference = sp<RemoteObject>::make(std::move(holderEnd));
        std::atomic<bool> died{false};
        ASSERT_EQ(host.watchReference(reference, [&] { died = true; }), STATUS_OK);
        int passed = 0;
        int32_t status = STATUS_OK;
        while (status == STATUS_OK && passed < 1000) {
            UniqueFd out;
            status = reference->newReference(4242, &out);
            passed += status == STATUS_OK;
        }
        EXPECT_EQ(status, TRY_LATER) << c.what;
        // Those in the kernel's queue as well as those that wait, until the host reads them:
        // the budget holds them all, the limit per host only those that wait.
        EXPECT_EQ(waiting(), static_cast<size_t>(passed)) << c.what;
        EXPECT_EQ(static_cast<size_t>(passed),
                  std::min(c.budget, kernelRoomForAttaches() + c.hostLimit))
            << c.what;
        // Once the host reads, what waited goes, and the charges of all with it.
        std::thread reader([&] {
            ReceivedPacket packet;
            while (receivePacket(hostEnd.get(), packetBuffer(), false, &packet) > 0) {
            }
        });
        {
            HostThread running(host);
            // Read on the loop's thread, which changes them.
            auto waitingNow = [&] {
                std::promise<size_t> held;
                host.post([&] { held.set_value(waiting()); });
                return held.get_future().get();
            };
            EXPECT_TRUE(eventually([&] { return waitingNow() == 0; })) << c.what;
            EXPECT_FALSE(died) << c.what;
            ::shutdown(hostEnd.get(), SHUT_RDWR);
            reader.join();
            EXPECT_TRUE(eventually([&] { return died.load(); })) << c.what;
        }
    }
}

TEST(ObjectHost, AReferenceThatOutlivesTheHostWatchingItSendsItsAttachesItself) {
    struct Case {
        const char* what;
        bool unwatched;
    };
    const Case cases[] = {{"the host goes while it watches", false},
                          {"the watch ends before the host goes", true}};
    for (const Case& c : cases) {
        UniqueFd hostEnd;
        UniqueFd holderEnd;
        ASSERT_EQ(makeSocketPair(&hostEnd, &holderEnd), 0);
        auto reference = sp<RemoteObject>::make(std::move(holderEnd));
        {
            ObjectHost host;
            ASSERT_EQ(host.watchReference(reference, [] {}), STATUS_OK);
            if (c.unwatched) host.unwatchReference(reference.get());
        }
        // No host of the gone one routes it any more: it goes out on this thread.
        UniqueFd out;
        EXPECT_EQ(reference->newReference(&out), STATUS_OK) << c.what;
        ReceivedPacket packet;
        EXPECT_GT(receivePacket(hostEnd.get(), packetBuffer(), true, &packet), 0) << c.what;
    }
}

TEST(ObjectHost, AWatchThatOnlySendsGivesWayToOneThatWatchesForDeath) {
    ObjectHost host;
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    ASSERT_EQ(makeSocketPair(&hostEnd, &holderEnd), 0);
    auto reference = sp<RemoteObject>::make(std::move(holderEnd));
    // An attach the host has not read keeps a watch that only sends.
    UniqueFd passed;
    UniqueFd kept;
    ASSERT_EQ(makeSocketPair(&passed, &kept), 0);
    ASSERT_EQ(host.queueAttach(reference, std::move(passed), 4242), STATUS_OK);
    std::atomic<bool> died{false};
    ASSERT_EQ(host.watchReference(reference, [&] { died = true; }), STATUS_OK);
    HostThread running(host);
    hostEnd.reset();
    EXPECT_TRUE(eventually([&] { return died.load(); }));
}

TEST(ObjectHost, WhatAHostHasReadOfItsAttachesIsChargedNoMore) {
    ObjectHost host;
    ServingLimits limits;
    limits.quotas.attaches = 4;
    host.setLimits(limits);
    UniqueFd hostEnd;
    UniqueFd holderEnd;
    ASSERT_EQ(makeSocketPair(&hostEnd, &holderEnd), 0);
    auto reference = sp<RemoteObject>::make(std::move(holderEnd));
    ASSERT_EQ(host.watchReference(reference, [] {}), STATUS_OK);
    HostThread running(host);
    // Made and read on the loop's thread, where the watch takes them.
    auto onLoop = [&](auto work) {
        std::promise<decltype(work())> done;
        host.post([&] { done.set_value(work()); });
        return done.get_future().get();
    };
    auto newReferences = [&](int count) {
        return onLoop([&] {
            int made = 0;
            for (UniqueFd out; made < count && reference->newReference(4242, &out) == STATUS_OK;)
                made++;
            return made;
        });
    };
    auto held = [&] {
        return onLoop([&] { return host.accounts()->held(4242, Resource::ATTACHES); });
    };
    // In the kernel's queue, unread: all four charged, and no fifth.
    EXPECT_EQ(newReferences(5), 4);
    EXPECT_EQ(held(), 4u);
    // The host reads two: they are its own now, and two more may go.
    for (int i = 0; i < 2; i++) {
        ReceivedPacket packet;
        ASSERT_GT(receivePacket(hostEnd.get(), packetBuffer(), false, &packet), 0);
    }
    EXPECT_TRUE(eventually([&] { return held() == 2; })) << held();
    EXPECT_EQ(newReferences(5), 2);
    // Read before the loop hears of it: a reference refused for want of room asks the kernel
    // first.
    EXPECT_EQ(onLoop([&] {
                  ReceivedPacket packet;
                  if (receivePacket(hostEnd.get(), packetBuffer(), false, &packet) <= 0) return 0;
                  UniqueFd out;
                  return reference->newReference(4242, &out) == STATUS_OK ? 1 : 0;
              }),
              1);
}

}  // namespace

TEST(ObjectHost, UnderALowDescriptorLimitRootsReserveLeavesOthersTheirShare) {
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ObjectHost host;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const PoolCapacity& capacity = host.limits().capacity;
    EXPECT_LE(capacity.rootDescriptors, capacity.descriptors / 2);
    EXPECT_GT(capacity.descriptors, 0u);
    EXPECT_TRUE(Charge::take(host.accounts(), 1001, Resource::CONNECTIONS));
}
