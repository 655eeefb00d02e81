// What a uid without privileges can make a host or svcmgr hold for it, one attack a row: each
// runs against a service of another uid (the victim) and a private svcmgr, at small limits
// (or at the defaults, with PONTREL_ATTACKS_AT_DEFAULTS=1, for the reliability report). While
// the attacker holds what it took, the name stays the victim's, root and a newcomer uid are
// answered within a deadline far below what the attack cost before each host charged what it
// holds to whoever made it hold it, and what the host, svcmgr and the machine hold stays
// bounded; once the attacker has gone, it is all back where it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "Errors.h"
#include "Framing.h"
#include "Holder.h"
#include "OutgoingMessage.h"
#include "ParcelDescriptors.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"
#include "WireLimits.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

constexpr uid_t VICTIM = 65520;
constexpr uid_t ATTACKER = 65521;
// The first of the uids of an attack by many.
constexpr uid_t MANY = 65400;
constexpr uid_t NEWCOMER = 65529;

// How long root and the newcomer may wait for each answer: far below what each attack cost
// them before (1.2 s to over 6 s a call), and far above what serving them takes.
constexpr auto SERVED_WITHIN = 2s;

// The figure at small limits, or at the defaults.
size_t scaled(size_t small, size_t defaults) {
    return attacksAtDefaults() ? defaults : small;
}

// The service under the name as the calling uid sees it, within the deadline: the status of
// the lookup, then of the interface query on what it found; WRONG_INTERFACE when another
// interface answered.
constexpr int32_t WRONG_INTERFACE = 1;
int32_t askedFor(const std::string& name, const std::string& interface) {
    CallTimeout deadline(SERVED_WITHIN);
    sp<IBinder> found;
    if (int32_t status = lookupService(String16(name.c_str()), &found); status != STATUS_OK) {
        return status;
    }
    Parcel none;
    Parcel reply;
    if (int32_t status = found->sendTransaction(INTERFACE_QUERY_CODE, none, &reply, 0);
        status != STATUS_OK) {
        return status;
    }
    String16 answered;
    if (reply.readString16(&answered) != STATUS_OK) return BAD_MESSAGE;
    return answered == String16(interface.c_str()) ? STATUS_OK : WRONG_INTERFACE;
}

std::string outcomeOf(int32_t status) {
    return status == WRONG_INTERFACE ? "another interface" : statusToString(status);
}

// A new reference to the service, by a lookup at svcmgr, asked again while the host is slow
// to take references (for a second at most); null when there was none.
sp<RemoteObject> referenceTo(const std::string& name) {
    for (int tries = 0; tries < 1000; tries++) {
        sp<IBinder> found;
        int32_t status = lookupService(String16(name.c_str()), &found);
        if (status == STATUS_OK && found) {
            return sp<RemoteObject>(static_cast<RemoteObject*>(found.get()));
        }
        if (status != TRY_LATER) break;
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

// A call of the code with the data that wants a reply, sent on the reference's connection
// without waiting for it.
bool sendCall(const sp<RemoteObject>& reference, uint32_t code, const std::vector<uint8_t>& data) {
    MessageHeader header;
    header.type = MessageType::TRANSACTION;
    header.code = code;
    OutgoingMessage message = OutgoingMessage::borrowing(header, data, {});
    return sendMessage(reference->fd(), message, false) == 0;
}

// --- The attacks, each run by a process of the attacking uid; each returns its figures. ---

// Transactions that carry as many descriptors as a message may to a service that answers
// later, one on each of `calls` references, all kept.
std::string keptDescriptors(const std::string& name, size_t calls) {
    static std::vector<sp<RemoteObject>> kept;
    UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    size_t sent = 0;
    for (size_t i = 0; i < calls; i++) {
        sp<RemoteObject> reference = referenceTo(name);
        if (!reference) break;
        Parcel data;
        for (size_t d = 0; d < MAX_DESCRIPTORS; d++) {
            (void)ParcelDescriptors::add(data, UniqueFd(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0)));
        }
        sent += reference->sendTransaction(1, data, nullptr, IBinder::FLAG_NO_REPLY) == STATUS_OK;
        kept.push_back(reference);
    }
    return std::to_string(sent);
}

// Transactions of the data to a service that answers later, each on a reference let go of
// as soon as it is sent.
std::string keptBytes(const std::string& name, size_t calls, const Parcel& data) {
    size_t sent = 0;
    for (size_t i = 0; i < calls; i++) {
        sp<RemoteObject> reference = referenceTo(name);
        if (!reference) break;
        sent += reference->sendTransaction(1, data, nullptr, IBinder::FLAG_NO_REPLY) == STATUS_OK;
    }
    return std::to_string(sent);
}

constexpr uint32_t GONE_CODE = 7;
constexpr uint32_t WAITING_CODE = 8;

// Calls of 256 KiB to a busy service: `gone` of them each on a reference let go of as soon as
// the call is sent, then `waiting` more on references kept, each call waiting for its reply.
std::string goneAndWaiting(const std::string& name, size_t gone, size_t waiting) {
    static std::vector<sp<RemoteObject>> kept;
    std::vector<uint8_t> data(256 << 10, 0x47);
    size_t sentGone = 0;
    for (size_t i = 0; i < gone; i++) {
        sp<RemoteObject> reference = referenceTo(name);
        if (reference) sentGone += sendCall(reference, GONE_CODE, data);
    }
    size_t sentWaiting = 0;
    for (size_t i = 0; i < waiting; i++) {
        sp<RemoteObject> reference = referenceTo(name);
        if (!reference) continue;
        sentWaiting += sendCall(reference, WAITING_CODE, data);
        kept.push_back(reference);
    }
    return std::to_string(sentGone) + "/" + std::to_string(sentWaiting);
}

// Lookups of the name, every reference kept and never written on.
std::string lookupsKept(const std::string& name, size_t lookups) {
    static std::vector<sp<IBinder>> kept;
    sp<RemoteObject> manager;
    if (connectServiceManager(&manager) != STATUS_OK) return "0";
    size_t answered = 0;
    for (size_t i = 0; i < lookups; i++) {
        sp<IBinder> found;
        if (requestLookup(*manager, String16(name.c_str()), &found) == STATUS_OK && found) {
            answered++;
            kept.push_back(found);
        }
    }
    return std::to_string(answered);
}

// Attach messages for new connections to the service, on one reference, that say they are
// made for root, as only the service manager the host registered with may say; the
// connections are kept.
std::string attachesForRoot(const std::string& name, size_t attaches) {
    static std::vector<UniqueFd> kept;
    static sp<RemoteObject> reference = referenceTo(name);
    if (!reference) return "0";
    for (size_t i = 0; i < attaches; i++) {
        UniqueFd connection;
        if (reference->newReference(0, &connection) != STATUS_OK) break;
        kept.push_back(std::move(connection));
    }
    return std::to_string(kept.size());
}

// A name of the attacker's own, whose object is served here by a thread that takes every
// attach message as it comes and lets go of its connection at once.
bool ownNameTakingEveryAttach(const std::string& socket, const std::u16string& name) {
    UniqueFd serving;
    UniqueFd registered;
    if (makeSocketPair(&serving, &registered) != 0 ||
        rawAdd(socket, name, std::move(registered)) != STATUS_OK) {
        return false;
    }
    std::thread([serving = std::move(serving)] {
        std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
        for (;;) {
            ReceivedPacket packet;
            if (receivePacket(serving.get(), buffer, false, &packet) <= 0) return;
        }
    }).detach();
    return true;
}

// Names of the attacker's own whose objects never read, looked up in turn until svcmgr has as
// many attach messages in flight toward each as the kernel's queue takes; every reference let
// go of at once.
std::string attachesInFlight(const std::string& socket, size_t names, size_t lookups) {
    static std::vector<UniqueFd> objects;
    sp<RemoteObject> manager;
    if (connectServiceManager(&manager) != STATUS_OK) return "0";
    std::vector<String16> registered;
    for (size_t n = 0; n < names; n++) {
        UniqueFd serving;
        UniqueFd object;
        std::u16string name = u"attacker.unread." + std::u16string(1, u'a' + n % 26) +
                              std::u16string(n / 26 + 1, u'x');
        if (makeSocketPair(&serving, &object) != 0 ||
            rawAdd(socket, name, std::move(object)) != STATUS_OK) {
            continue;
        }
        registered.push_back(String16(name));
        objects.push_back(std::move(serving));
    }
    size_t answered = 0;
    for (size_t i = 0; i < lookups; i++) {
        for (const String16& name : registered) {
            sp<IBinder> found;
            answered += requestLookup(*manager, name, &found) == STATUS_OK && found;
        }
    }
    return std::to_string(registered.size()) + "/" + std::to_string(answered);
}

// Connections to svcmgr, each with as many lookups of a name of the attacker's own written on
// it as it takes, none of whose replies is ever read: each reply carries a new reference.
std::string lookupsUnread(const std::string& socket, size_t connections, size_t lookups) {
    static std::vector<UniqueFd> kept;
    if (!ownNameTakingEveryAttach(socket, u"attacker.own")) return "0";
    Parcel data;
    if (writeLookupRequest(data, String16("attacker.own")) != STATUS_OK) return "0";
    MessageHeader header;
    header.type = MessageType::TRANSACTION;
    header.code = LOOKUP_SERVICE;
    size_t written = 0;
    for (size_t c = 0; c < connections; c++) {
        kept.push_back(connectedTo(socket));
        for (size_t i = 0; i < lookups; i++) {
            OutgoingMessage message =
                OutgoingMessage::borrowing(header, {data.data(), data.dataSize()}, {});
            if (sendMessage(kept.back().get(), message, true) != 0) break;
            written++;
        }
    }
    return std::to_string(written);
}

// Half messages of 1 MiB on `connections` connections at once, over and over: each round
// opens them, sends on each what the kernel takes of the first half without waiting, and
// closes them all. The first round waits for svcmgr to drop them, and says how many it did;
// then a thread goes on with rounds until the process ends.
std::string halfMessagesOverAndOver(const std::string& socket, size_t connections) {
    auto round = [socket, connections](bool waitForDrops) {
        std::vector<UniqueFd> open;
        std::vector<uint8_t> first = firstPacketOf(MAX_DATA_SIZE, 0x41);
        std::vector<uint8_t> more(MAX_PACKET_SIZE, 0x41);
        for (size_t i = 0; i < connections; i++) {
            open.push_back(connectedTo(socket));
            int fd = open.back().get();
            bool sent = ::send(fd, first.data(), first.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
            for (size_t packet = 1; sent && packet < MAX_DATA_SIZE / 2 / MAX_PACKET_SIZE;
                 packet++) {
                sent = ::send(fd, more.data(), more.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
            }
        }
        size_t dropped = 0;
        if (waitForDrops) {
            eventually(
                [&] {
                    dropped = 0;
                    for (const UniqueFd& fd : open) dropped += peerHungUp(fd.get()) != 0;
                    return dropped == open.size();
                },
                1s);
        }
        return dropped;
    };
    size_t dropped = round(true);
    std::thread([round] {
        for (;;) (void)round(false);
    }).detach();
    return std::to_string(dropped);
}

// --- The table. ---

// The highest each figure came to at the moments it was sampled.
class Peaks {
public:
    explicit Peaks(std::vector<std::function<long()>> reads)
        : reads_(std::move(reads)), peaks_(reads_.size(), -1) {
        sample();
    }
    void sample() {
        for (size_t i = 0; i < reads_.size(); i++) peaks_[i] = std::max(peaks_[i], reads_[i]());
    }
    // Sampled until the figure has settled.
    void settle(size_t i) { peaks_[i] = std::max(peaks_[i], settledValue(reads_[i], true)); }
    long operator[](size_t i) const { return peaks_[i]; }

private:
    std::vector<std::function<long()>> reads_;
    std::vector<long> peaks_;
};

struct Scene {
    std::string socket;
    std::string log;
};

struct Attack {
    const char* what;
    const char* figure;
    // The victim's service, as svchost's arguments or another program's.
    const char* name;
    const char* interface;
    std::function<Started(TestPlatform&, const Scene&)> victim;
    // The attack, by processes of other uids that hold what they took until released.
    std::function<std::vector<std::string>(const Scene&)> attack;
    // What the host's descriptors, its memory, svcmgr's descriptors and the Unix sockets of
    // both and in flight may grow by while the attack is held; negative for what the row
    // does not bound.
    long hostDescriptors;
    long hostKib;
    long managerDescriptors;
    long sockets;
    // svcmgr runs as an ordinary user, as installed: the kernel then holds it to its limit
    // on descriptors in flight, as it holds no root process.
    bool managerAsUser = false;
    // What else holds once the attackers have gone.
    std::function<void(const Scene&)> afterwards = nullptr;
};

Started svchost(TestPlatform& platform, std::vector<std::string> arguments) {
    return platform.startHost(arguments, "", nullptr, VICTIM);
}

class AttackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the attackers as other uids";
    }
};

TEST_F(AttackTest, TheNameStaysItsOwnersAndRootAndANewcomerAreServedWhateverOthersMakeHostsHold) {
    // At small limits, a host's quotas per uid: 32 connections, 4 MiB.
    std::vector<std::string> small;
    if (!attacksAtDefaults()) {
        small = {"--max-connections-per-uid",
                 "32",
                 "--max-bytes-per-uid",
                 "4194304",
                 "--max-bytes",
                 "33554432"};
    }
    const long connectionsPerUid = attacksAtDefaults() ? 256 : 32;
    // The victim's plain service, under the host's quotas.
    auto smallVictim = [&](TestPlatform& platform, const Scene&) {
        std::vector<std::string> arguments = small;
        arguments.push_back("victim.svc=IVictim");
        return svchost(platform, arguments);
    };
    // A host's memory stays within the quota of the one uid that attacks it, and a few MiB:
    // those of svchost at small limits, or of a host at its defaults.
    const long fewKib = 4 << 10;
    const long withinSmallQuota = (attacksAtDefaults() ? 16 << 10 : 4 << 10) + fewKib;
    const long withinDefaultQuota = (16 << 10) + fewKib;
    std::vector<std::unique_ptr<Holder>> holders;
    auto as = [&](uid_t uid, std::function<std::string()> take) {
        holders.push_back(std::make_unique<Holder>(uid, take));
        return holders.back()->got();
    };
    const size_t slowMs = scaled(3000, 8000);
    const size_t gone = scaled(48, 400);
    Parcel mebibyte;
    mebibyte.setData(std::vector<uint8_t>(MAX_DATA_SIZE, 0x4d).data(), MAX_DATA_SIZE);
    Parcel reminder;
    (void)reminder.writeInterfaceToken(String16("pontrel.example.IReminder"));
    (void)reminder.writeInt32(static_cast<int32_t>(slowMs));
    (void)reminder.writeString16(String16(std::u16string((MAX_DATA_SIZE - 256) / 2, u'r')));

    auto slowVictim = [&](TestPlatform& platform, const Scene&) {
        std::vector<std::string> arguments = small;
        arguments.push_back("victim.slow=IVictim@slow:" + std::to_string(slowMs));
        return svchost(platform, arguments);
    };
    const Attack attacks[] = {
        {"a name taken through kept replies: transactions of 253 descriptors each to a service "
         "that answers later",
         "kept_descriptors", "victim.slow", "IVictim", slowVictim,
         [&](const Scene&) {
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return keptDescriptors("victim.slow", scaled(48, 100)); })};
         },
         // Its references and its connections, one more message's descriptors on their way in
         // (refused once they are in), and root's and the newcomer's connections.
         1024 + connectionsPerUid + static_cast<long>(MAX_DESCRIPTORS) + 16, withinSmallQuota, -1,
         -1},
        {"memory through kept replies: transactions of 1 MiB to a service that answers later, "
         "each reference let go of at once",
         "kept_bytes", "victim.slow", "IVictim", slowVictim,
         [&](const Scene&) {
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return keptBytes("victim.slow", scaled(64, 300), mebibyte); })};
         },
         -1, withinSmallQuota, -1, -1},
        {"memory through kept replies, of examples/reminder: reminders of 1 MiB each", "reminders",
         "victim.reminder", "pontrel.example.IReminder",
         [&](TestPlatform& platform, const Scene&) {
             return platform.startServer("example-reminder", {"victim.reminder"}, nullptr, VICTIM);
         },
         [&](const Scene&) {
             return std::vector<std::string>{as(ATTACKER, [&] {
                 return keptBytes("victim.reminder", scaled(64, 300), reminder);
             })};
         },
         -1, withinDefaultQuota, -1, -1},
        {"queued calls of callers that have gone: calls of 256 KiB to a service that works 200 ms "
         "on each, on 4 threads, each reference let go of at once, then 150 that wait",
         "gone_and_waiting", "victim.busy", "IVictim",
         [&](TestPlatform& platform, const Scene& scene) {
             return svchost(platform,
                            {"--threads", "4", "--log", scene.log, "victim.busy=IVictim@busy:200"});
         },
         [&](const Scene&) {
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return goneAndWaiting("victim.busy", gone, 150); })};
         },
         -1, withinDefaultQuota, -1, -1, false,
         [&](const Scene& scene) {
             // Only those a thread took before their callers had gone.
             size_t ran = 0;
             for (const LoggedCall& call : readCallLog(scene.log)) {
                 ran += call.code == GONE_CODE && call.uid == ATTACKER;
             }
             RecordProperty("gone_calls_run", std::to_string(ran));
             EXPECT_LE(ran, gone / 2) << "calls of callers that had gone were served";
         }},
        {"references svcmgr hands out: lookups of a name, every reference kept and never written "
         "on",
         "lookups_kept", "victim.svc", "IVictim", smallVictim,
         [&](const Scene&) {
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return lookupsKept("victim.svc", scaled(1000, 2200)); })};
         },
         connectionsPerUid + 16, withinSmallQuota, -1, -1},
        {"attaches said to be for root: new references made on one, each attach message "
         "naming root as the uid it is for",
         "attaches_for_root", "victim.svc", "IVictim", smallVictim,
         [&](const Scene&) {
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return attachesForRoot("victim.svc", scaled(1000, 2200)); })};
         },
         connectionsPerUid + 16, withinSmallQuota, -1, -1},
        {"attaches in flight: names of objects that never read, looked up in turn until the "
         "kernel's queue toward each is full",
         "attaches_in_flight", "victim.svc", "IVictim",
         [&](TestPlatform& platform, const Scene&) {
             return svchost(platform, {"victim.svc=IVictim"});
         },
         [&](const Scene& scene) {
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return attachesInFlight(scene.socket, scaled(8, 512), 60); })};
         },
         // svcmgr's ends of its names, and its attaches in flight (8 at small limits, 128 at
         // the defaults); as an ordinary user svcmgr may have no more in flight than its
         // limit on open descriptors.
         -1, withinDefaultQuota, static_cast<long>(scaled(8, 512)) + 64,
         static_cast<long>(scaled(8 + 8, 512 + 128)) + 64, true},
        {"replies nobody reads: connections to svcmgr, each with lookups of a name of its own "
         "written on it and no reply read",
         "lookups_unread", "victim.svc", "IVictim",
         [&](TestPlatform& platform, const Scene&) {
             return svchost(platform, {"victim.svc=IVictim"});
         },
         [&](const Scene& scene) {
             size_t connections = scaled(64, 256);
             size_t lookups = scaled(100, 400);
             return std::vector<std::string>{
                 as(ATTACKER, [&] { return lookupsUnread(scene.socket, connections, lookups); })};
         },
         // svcmgr's end of its connections, its name, and the references (8 at small limits,
         // 64 at the defaults) and attaches (8, 128) it may hold or have in flight for it;
         // beside them, what comes and goes: a lookup's pair, connections being accepted,
         // root's and a newcomer's.
         -1, withinDefaultQuota, static_cast<long>(scaled(64 + 8 + 8, 256 + 64 + 128)) + 32,
         static_cast<long>(scaled(64 + 8 + 8, 256 + 64 + 128)) + 32, true},
        {"newcomers: many uids, each taking every connection to svcmgr it may", "connections_kept",
         "victim.svc", "IVictim",
         [&](TestPlatform& platform, const Scene&) {
             return svchost(platform, {"victim.svc=IVictim"});
         },
         [&](const Scene& scene) {
             std::vector<std::string> figures;
             for (uid_t uid = MANY; uid < MANY + scaled(30, 120); uid++) {
                 figures.push_back(as(uid, [&] {
                     return std::to_string(connectionsServed(scene.socket, 300, SERVED_WITHIN));
                 }));
             }
             return figures;
         },
         -1, withinDefaultQuota, -1, -1},
        {"head of line: half messages of 1 MiB on many connections to svcmgr, over and over",
         "half_messages", "victim.svc", "IVictim",
         [&](TestPlatform& platform, const Scene&) {
             return svchost(platform, {"victim.svc=IVictim"});
         },
         [&](const Scene& scene) {
             return std::vector<std::string>{as(
                 ATTACKER, [&] { return halfMessagesOverAndOver(scene.socket, scaled(64, 200)); })};
         },
         -1, withinDefaultQuota, -1, -1},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        TestPlatform platform;
        std::vector<std::string> options = attackManagerOptions();
        if (attack.managerAsUser) options.insert(options.end(), {"--user", "nobody"});
        ASSERT_TRUE(platform.startServiceManager(options));
        ::setenv("SVCMGR_SOCKET", platform.socketPath().c_str(), 1);
        Scene scene{platform.socketPath(), platform.dir() + "/calls.log"};
        // Made here, for the victim's uid cannot create files in the platform's folder.
        UniqueFd(::open(scene.log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        ::chmod(scene.log.c_str(), 0666);
        Started host = attack.victim(platform, scene);
        ASSERT_GT(host, 0) << host;
        pid_t manager = platform.serviceManagerPid();
        ASSERT_EQ(askedFor(attack.name, attack.interface), STATUS_OK);
        std::vector<pid_t> ours{::getpid(), manager, host};

        long hostDescriptorsBefore = settledDescriptorCount(host);
        long managerDescriptorsBefore = settledDescriptorCount(manager);
        long hostKibBefore = residentKib(host);
        long managerKibBefore = residentKib(manager);
        long socketsBefore = unixSocketsOf(ours);
        long machineSocketsBefore = unixSocketCount();

        // Each attacker's line, the same ones in a row once with how many: "4 x51".
        std::string figures;
        std::vector<std::string> got = attack.attack(scene);
        for (size_t i = 0, same = 1; i < got.size(); i++, same++) {
            if (i + 1 < got.size() && got[i + 1] == got[i]) continue;
            figures += (figures.empty() ? "" : " ") + got[i].substr(0, got[i].size() - 1) +
                       (same > 1 ? " x" + std::to_string(same) : "");
            same = 0;
        }
        // The most each came to while the attack was held: at once, between the calls below,
        // and until all that came has been dealt with. The Unix sockets, which take long to
        // count, once all is held.
        Peaks held({[&] { return openDescriptorCount(host); }, [&] { return residentKib(host); },
                    [&] { return openDescriptorCount(manager); }});

        // The name is the victim's, for root, for a newcomer, and for the attacker, who cannot
        // take it; root and the newcomer are answered.
        auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(outcomeOf(askedFor(attack.name, attack.interface)), "ok") << "root";
        long rootMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - asked)
                          .count();
        held.sample();
        Holder newcomer(NEWCOMER,
                        [&] { return outcomeOf(askedFor(attack.name, attack.interface)); });
        EXPECT_EQ(newcomer.got(), "ok\n") << "a newcomer";
        newcomer.release();
        Holder taker(ATTACKER, [&] {
            Unserved object;
            std::u16string name(attack.name, attack.name + std::strlen(attack.name));
            return outcomeOf(rawAdd(scene.socket, name, std::move(object.sent)));
        });
        EXPECT_NE(taker.got(), "ok\n") << "the attacker registered the name";
        taker.release();

        const long bounds[] = {attack.hostDescriptors, attack.hostKib, attack.managerDescriptors};
        for (size_t i = 0; i < std::size(bounds); i++) {
            if (bounds[i] >= 0) held.settle(i);
        }
        long hostDescriptorsHeld = held[0];
        long hostKibHeld = held[1];
        long managerDescriptorsHeld = held[2];
        auto sockets = [&] { return unixSocketsOf(ours); };
        long socketsHeld = attack.sockets >= 0 ? settledValue(sockets) : sockets();
        long machineSocketsHeld = unixSocketCount();
        if (attack.hostDescriptors >= 0) {
            EXPECT_LE(hostDescriptorsHeld, hostDescriptorsBefore + attack.hostDescriptors)
                << "host descriptors";
        }
        if (attack.hostKib >= 0 && memoryIsReturned()) {
            EXPECT_LE(hostKibHeld, hostKibBefore + attack.hostKib) << "host KiB";
        }
        if (attack.managerDescriptors >= 0) {
            EXPECT_LE(managerDescriptorsHeld, managerDescriptorsBefore + attack.managerDescriptors)
                << "svcmgr descriptors";
        }
        if (attack.sockets >= 0) {
            EXPECT_LE(socketsHeld, socketsBefore + attack.sockets) << "Unix sockets";
        }

        holders.clear();
        EXPECT_TRUE(eventually([&] {
            return openDescriptorCount(manager) <= managerDescriptorsBefore;
        })) << "svcmgr: "
            << openDescriptorCount(manager) << " descriptors, " << managerDescriptorsBefore
            << " before";
        EXPECT_TRUE(eventually([&] { return openDescriptorCount(host) <= hostDescriptorsBefore; }))
            << "host: " << openDescriptorCount(host) << " descriptors, " << hostDescriptorsBefore
            << " before";
        EXPECT_TRUE(eventually([&] { return unixSocketsOf(ours) <= socketsBefore; }))
            << unixSocketsOf(ours) << " Unix sockets, " << socketsBefore << " before";
        long hostKibAfter = residentKib(host);
        long managerKibAfter = residentKib(manager);
        if (memoryIsReturned()) {
            EXPECT_TRUE(eventually([&] {
                return (hostKibAfter = residentKib(host)) <= hostKibBefore + 2048;
            })) << "host: "
                << hostKibAfter << " KiB, " << hostKibBefore << " before";
            EXPECT_TRUE(eventually([&] {
                return (managerKibAfter = residentKib(manager)) <= managerKibBefore + 2048;
            })) << "svcmgr: "
                << managerKibAfter << " KiB, " << managerKibBefore << " before";
        }
        if (attack.afterwards) attack.afterwards(scene);
        std::string key = attack.figure;
        RecordProperty(key, figures);
        RecordProperty(key + "_root_ms", std::to_string(rootMs));
        RecordProperty(key + "_host_descriptors", std::to_string(hostDescriptorsBefore) + "/" +
                                                      std::to_string(hostDescriptorsHeld));
        RecordProperty(key + "_host_kib", std::to_string(hostKibBefore) + "/" +
                                              std::to_string(hostKibHeld) + "/" +
                                              std::to_string(hostKibAfter));
        RecordProperty(key + "_svcmgr_descriptors", std::to_string(managerDescriptorsBefore) + "/" +
                                                        std::to_string(managerDescriptorsHeld));
        RecordProperty(key + "_svcmgr_kib",
                       std::to_string(managerKibBefore) + "/" + std::to_string(managerKibAfter));
        RecordProperty(key + "_sockets", std::to_string(socketsBefore) + "/" +
                                             std::to_string(socketsHeld) + " of " +
                                             std::to_string(machineSocketsBefore) + "/" +
                                             std::to_string(machineSocketsHeld));
    }
}

}  // namespace
