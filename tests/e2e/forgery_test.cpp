// What a hostile process may try on the wire: lend itself another's identity through a socket
// pair it did not make, have descriptors of any kind adopted as connections or objects, have
// svcmgr call itself, and flood a stopped host with lookups until its name goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "Errors.h"
#include "Framing.h"
#include "OutgoingMessage.h"
#include "Parcel.h"
#include "ParcelDescriptors.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

constexpr uid_t ATTACKER_UID = 65533;

sp<RemoteObject> lookUp(const std::string& name) {
    sp<IBinder> found = defaultServiceManager()->lookupService(String16(name.c_str()));
    return sp<RemoteObject>(static_cast<RemoteObject*>(found.get()));
}

// The uid that svchost's log gives for the last call with the code; -1 when there is none.
long loggedUid(const std::string& log, uint32_t code) {
    long uid = -1;
    for (const LoggedCall& call : readCallLog(log)) {
        if (call.code == code) uid = call.uid;
    }
    return uid;
}

class ForgeryTest : public ServiceManagerFixture {
protected:
    std::string log = platform.dir() + "/calls.log";
};

TEST_F(ForgeryTest, APairSvcmgrMadeLendsNobodyItsIdentity) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another uid";
    ASSERT_GT(platform.startHost({"logged=ILogged", "root.owned=IRoot"}, log), 0);
    const std::string socket = platform.socketPath();
    // Both ends of a pair svcmgr (root) made: the holding end is attached where the attacker
    // wants to be served, and the attacker writes on the serving end.
    struct Case {
        const char* what;
        std::function<int(PairMadeBySvcmgr&)> attack;
    };
    const Case cases[] = {
        {"svcmgr: a reserved name taken over",
         [&](PairMadeBySvcmgr& pair) {
             UniqueFd connection = connectedTo(socket);
             if (!sendAttach(connection.get(), std::move(pair.holding))) return 1;
             Unserved object;
             Parcel data;
             Parcel reply;
             (void)data.writeString16(String16("root.owned"));
             (void)ParcelDescriptors::writeReference(data, std::move(object.sent));
             auto forged = sp<RemoteObject>::make(std::move(pair.serving));
             int32_t status = forged->sendTransaction(REGISTER_SERVICE, data, &reply, 0);
             return status == NAME_TAKEN ? 0 : 2;
         }},
        {"a host: a call as root",
         [&](PairMadeBySvcmgr& pair) {
             sp<RemoteObject> host = lookUp("logged");
             if (!host || !sendAttach(host->fd(), std::move(pair.holding))) return 1;
             Parcel reply;
             auto forged = sp<RemoteObject>::make(std::move(pair.serving));
             return forged->sendTransaction(77, Parcel(), &reply, 0) == STATUS_OK ? 0 : 2;
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        std::u16string name = u"user.pair" + std::u16string(1, u'0' + round++);
        EXPECT_EQ(runAsUid(ATTACKER_UID,
                           [&] {
                               PairMadeBySvcmgr pair;
                               if (!pairMadeBySvcmgr(socket, name, &pair)) return 10;
                               return c.attack(pair);
                           }),
                  0)
            << c.what;
    }
    // root's name still leads to root's host.
    EXPECT_EQ(platform.pontrel({"call", "root.owned", "1"}).status, 0);
    EXPECT_EQ(loggedUid(log, 77), static_cast<long>(ATTACKER_UID));
}

TEST_F(ForgeryTest, OnlyConnectedSocketPairsBecomeConnectionsOrObjects) {
    pid_t host = platform.startHost({"target=ITarget"}, log);
    ASSERT_GT(host, 0);
    sp<RemoteObject> target = lookUp("target");
    ASSERT_NE(target, nullptr);
    Parcel reply;
    const std::string socket = platform.socketPath();
    std::string listening = platform.dir() + "/listening.sock";
    struct Case {
        const char* what;
        std::function<UniqueFd()> make;
        // Connected, so a host may serve it; it is no object for svcmgr all the same.
        bool connected = false;
    };
    const Case cases[] = {
        {"a pipe",
         [] {
             int fds[2];
             (void)!::pipe2(fds, O_CLOEXEC);
             ::close(fds[1]);
             return UniqueFd(fds[0]);
         }},
        {"an epoll descriptor", [] { return UniqueFd(::epoll_create1(EPOLL_CLOEXEC)); }},
        {"a listening socket",
         [&] {
             UniqueFd fd;
             BoundPath bound;
             (void)listenOnPath(listening, 0600, &fd, &bound);
             ::unlink(listening.c_str());
             return fd;
         }},
        {"a datagram socket",
         [] {
             int fds[2];
             ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds);
             ::close(fds[1]);
             return UniqueFd(fds[0]);
         }},
        {"an unconnected socket",
         [] { return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)); }},
        {"a connection to svcmgr itself", [&] { return connectedTo(socket); }, true},
    };
    long baseline = settledDescriptorCount(host);
    for (const Case& c : cases) {
        // Refused as a connection, at the cost of that message alone.
        if (!c.connected) {
            EXPECT_TRUE(sendAttach(target->fd(), c.make())) << c.what;
            EXPECT_EQ(target->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK) << c.what;
        }
        // And as an object.
        EXPECT_EQ(rawAdd(socket, u"user.kind", c.make()), INVALID_VALUE) << c.what;
    }
    EXPECT_EQ(settledDescriptorCount(host), baseline);

    // A message sent before its socket was attached carries no sender: the connection goes.
    int raw[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, raw), 0);
    UniqueFd held(raw[0]);
    MessageHeader header;
    header.code = 78;
    OutgoingMessage early = OutgoingMessage::owning(header, {}, {});
    ASSERT_EQ(sendMessage(held.get(), early, false), 0);
    ASSERT_TRUE(sendAttach(target->fd(), UniqueFd(raw[1])));
    HangUpProbe probe{held.get()};
    EXPECT_EQ(pollHangUps({&probe, 1}, 5000), 1);
    EXPECT_EQ(loggedUid(log, 78), -1);

    // A pair svcmgr made, registered back to it.
    PairMadeBySvcmgr pair;
    ASSERT_TRUE(pairMadeBySvcmgr(socket, u"user.made", &pair));
    EXPECT_EQ(rawAdd(socket, u"user.back", std::move(pair.holding)), INVALID_VALUE);
}

TEST_F(ForgeryTest, AnObjectThatLeadsBackMakesSvcmgrConnectToNothing) {
    const std::string socket = platform.socketPath();
    pid_t svcmgr = platform.serviceManagerPid();
    // One end attached to svcmgr as a connection of its own, the other registered: each
    // lookup would have svcmgr attach to itself, on root's account.
    UniqueFd attached;
    UniqueFd registered;
    ASSERT_EQ(makeSocketPair(&attached, &registered), 0);
    UniqueFd connection = connectedTo(socket);
    ASSERT_TRUE(sendAttach(connection.get(), std::move(attached)));
    ASSERT_EQ(rawAdd(socket, u"user.loop", std::move(registered)), STATUS_OK);
    long baseline = settledDescriptorCount(svcmgr);
    std::vector<sp<IBinder>> references;
    for (int i = 0; i < 50; i++)
        references.push_back(manager->lookupService(String16("user.loop")));
    EXPECT_LT(settledDescriptorCount(svcmgr), baseline + 10);
}

// svcmgr takes only one end of a connected socket as another connection to itself, and notes
// each descriptor it refuses.
TEST_F(ForgeryTest, SvcmgrNotesEachAttachOfAnythingButAConnectedSocket) {
    sp<RemoteObject> connection;
    ASSERT_EQ(connectServiceManager(&connection), STATUS_OK);
    const std::function<UniqueFd()> refused[] = {
        [] { return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)); },
        [] { return UniqueFd(::epoll_create1(EPOLL_CLOEXEC)); },
    };
    for (const std::function<UniqueFd()>& make : refused) {
        ASSERT_TRUE(sendAttach(connection->fd(), make()));
    }
    // Answered after the attaches, which it has dealt with by then.
    Parcel reply;
    ASSERT_EQ(connection->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply, 0), STATUS_OK);
    std::string notices = readFile(platform.dir() + "/svcmgr.err");
    size_t count = 0;
    for (size_t at = notices.find("attach refused: no connected socket\n"); at != std::string::npos;
         at = notices.find("attach refused: no connected socket\n", at + 1)) {
        count++;
    }
    EXPECT_EQ(count, std::size(refused)) << notices;
}

class FloodTest : public ServiceManagerFixture {
protected:
    FloodTest() { serviceManagerOptions = {"--max-pending-attach-per-host", "8"}; }
};

TEST_F(FloodTest, LookupsOfAStoppedHostNeverTakeItsName) {
    pid_t host = platform.startHost({"live=ILive"});
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    // What the host does not take waits in svcmgr, where it is counted, beyond the few dozen
    // attaches the kernel's small queue toward the host holds.
    auto flood = [] {
        sp<RemoteObject> manager;
        if (connectServiceManager(&manager) != STATUS_OK) return 1;
        int32_t status = STATUS_OK;
        int lookups = 0;
        for (; lookups < 5000 && status == STATUS_OK; lookups++) {
            sp<IBinder> found;
            status = requestLookup(*manager, String16("live"), &found);
        }
        if (status != TRY_LATER) return 2;
        return lookups <= 8 + 100 ? 0 : 3;
    };
    // Another uid when it can be one: the lookups are charged to whoever makes them.
    EXPECT_EQ(::geteuid() == 0 ? runAsUid(ATTACKER_UID, flood) : flood(), 0);
    EXPECT_EQ(manager->enumerateServices().size(), 1u);
    ASSERT_EQ(::kill(host, SIGCONT), 0);
    EXPECT_TRUE(eventually(
        [&] { return platform.pontrel({"list"}).out == "Found 1 services:\n0\tlive: [ILive]\n"; }));
}

}  // namespace
