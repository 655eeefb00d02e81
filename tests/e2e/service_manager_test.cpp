// svcmgr and svchost as real processes: registration, lookup, order, death, ownership, limits.
#include <grp.h>
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <pontrel/ServiceHost.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "Errors.h"
#include "Framing.h"
#include "NamedService.h"
#include "Parcel.h"
#include "ProcessInfo.h"
#include "Processes.h"
#include "RawRequests.h"
#include "RemoteObject.h"
#include "ServiceManagerFixture.h"
#include "ServiceManagerInterface.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "Wire.h"

using namespace pontrel;

namespace {

class ServiceManagerTest : public ServiceManagerFixture {
protected:
    // Room for a host of a thousand names, which svcmgr allows only root by default.
    ServiceManagerTest() { serviceManagerOptions = {"--max-names-per-uid", "1000"}; }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const String16& n : manager->enumerateServices())
            out.emplace_back(n.units().begin(), n.units().end());
        return out;
    }
};

TEST_F(ServiceManagerTest, RegistersLooksUpAndListsInUnitOrder) {
    // U+FF5A sorts after the surrogate pair of U+1F600 by units.
    ASSERT_GT(platform.startHost(
                  {"b=I", "B=I", "\xef\xbd\x9a=I", "\xf0\x9f\x98\x80=I", "a=I", "\xc3\xa9=I"}),
              0);
    std::vector<std::u16string> expected = {u"B", u"a", u"b", u"\u00e9", u"\U0001F600", u"\uFF5A"};
    Vector<String16> listed = manager->enumerateServices();
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(listed[i].units(), expected[i]);
    EXPECT_NE(manager->lookupService(String16("a")), nullptr);
    EXPECT_EQ(manager->lookupService(String16("c")), nullptr);
    EXPECT_EQ(manager->lookupService(String16("")), nullptr);
}

TEST_F(ServiceManagerTest, KilledHostLeavesNoNameBehind) {
    Started host = platform.startHost({"gone1=I", "gone2=I"});
    ASSERT_GT(host, 0);
    ASSERT_GT(platform.startHost({"stays=I"}), 0);
    sp<IBinder> held = manager->lookupService(String16("gone1"));
    ASSERT_NE(held, nullptr);
    platform.stop(host, SIGKILL);
    EXPECT_EQ(manager->lookupService(String16("gone1")), nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"stays"});
    Parcel reply;
    EXPECT_EQ(held->sendTransaction(1, Parcel(), &reply, 0), PEER_GONE);
}

// Lookups and listings probe the hosts they name; here nobody asks, and svcmgr lets go of a
// dead host's names all the same, closing each reference.
TEST_F(ServiceManagerTest, ADeadHostsNamesGoWithoutAnyoneAsking) {
    pid_t svcmgr = platform.serviceManagerPid();
    long before = settledDescriptorCount(svcmgr);
    Started host = platform.startHost({"gone1=I", "gone2=I", "gone3=I"});
    ASSERT_GT(host, 0);
    ASSERT_GE(settledDescriptorCount(svcmgr), before + 3);
    platform.stop(host, SIGKILL);
    // A client that asks for no name, and goes, keeps svcmgr's loop turning meanwhile.
    bool letGo = eventually([&] {
        EXPECT_NE(defaultServiceManager(), nullptr);
        return settledDescriptorCount(svcmgr) == before;
    });
    EXPECT_TRUE(letGo) << openDescriptorCount(svcmgr) << " descriptors, " << before << " before";
}

// A host that dies while svcmgr is stopped: as svcmgr goes on, the hang-up and a request that
// names the host reach it at once, and the request is answered as if the name had gone.
TEST_F(ServiceManagerTest, ANameIsNeverAnsweredWithAHostThatHasDied) {
    struct Request {
        const char* what;
        std::function<std::string(RemoteObject&)> ask;
        // The answer while the host lives.
        std::string living;
    };
    const Request requests[] = {
        {"lookup",
         [](RemoteObject& manager) {
             sp<IBinder> found;
             int32_t status = requestLookup(manager, String16("gone"), &found);
             return std::string(statusToString(status)) + (found ? ", found" : "");
         },
         "ok, found"},
        {"listing",
         [](RemoteObject& manager) {
             std::vector<String16> names;
             std::string out = statusToString(requestNames(manager, &names));
             for (const String16& name : names) out += ", " + toUtf8(name);
             return out;
         },
         "ok, gone"},
    };
    for (const Request& request : requests) {
        Started host = platform.startHost({"gone=I"});
        ASSERT_GT(host, 0);
        // A connection svcmgr has taken already, so that the request arrives with the hang-up.
        sp<RemoteObject> connection;
        ASSERT_EQ(connectServiceManager(&connection), STATUS_OK);
        ASSERT_EQ(request.ask(*connection), request.living);
        pid_t svcmgr = platform.serviceManagerPid();
        ASSERT_EQ(::kill(svcmgr, SIGSTOP), 0);
        platform.stop(host, SIGKILL);
        std::string answer;
        std::thread asking([&] { answer = request.ask(*connection); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::kill(svcmgr, SIGCONT), 0);
        asking.join();
        EXPECT_EQ(answer, "ok") << request.what;
    }
}

// A name bound again lets go of the object it was bound to.
TEST_F(ServiceManagerTest, ANameBoundAgainLetsGoOfItsFormerObject) {
    Unserved former;
    ASSERT_EQ(rawAdd(platform.socketPath(), u"again", std::move(former.sent)), STATUS_OK);
    Unserved latter;
    ASSERT_EQ(rawAdd(platform.socketPath(), u"again", std::move(latter.sent)), STATUS_OK);
    EXPECT_TRUE(eventually([&] { return peerHungUp(former.probe.get()) != 0; }));
    EXPECT_EQ(peerHungUp(latter.probe.get()), 0);
}

// More names of the longest kind than one reply could hold: they are listed page by page.
TEST_F(ServiceManagerTest, LongestNamesBeyondWhatOneReplyHoldsAreListedInPages) {
    constexpr size_t COUNT = 520;
    raiseDescriptorLimit(4 * COUNT);
    pontrel::ServiceHost host;
    ASSERT_EQ(host.connect(), STATUS_OK);
    auto service = sp<NamedService>::make("test.ILong");
    for (size_t i = 0; i < COUNT; i++) {
        std::string digits = std::to_string(1000 + i);
        ASSERT_EQ(host.addService(String16((std::string(1020, 'n') + digits).c_str()), service),
                  STATUS_OK);
    }
    std::vector<String16> names;
    EXPECT_EQ(pontrel::serviceNames(&names), STATUS_OK);
    EXPECT_EQ(names.size(), COUNT);
}

// An enumeration request svcmgr cannot read is refused, not answered with the first page.
TEST_F(ServiceManagerTest, AnEnumerationItCannotReadIsRefused) {
    ASSERT_GT(platform.startHost({"listed=I"}), 0);
    sp<RemoteObject> connection;
    ASSERT_EQ(connectServiceManager(&connection), STATUS_OK);
    const std::vector<uint8_t> requests[] = {
        {}, Wire().i32(1).bytes(), Wire().i32(1).nullString().bytes()};
    for (const std::vector<uint8_t>& bytes : requests) {
        Parcel data;
        data.setData(bytes.data(), bytes.size());
        Parcel reply;
        EXPECT_EQ(connection->sendTransaction(ENUMERATE_SERVICES, data, &reply, 0), INVALID_VALUE)
            << toHex(bytes);
        EXPECT_EQ(reply.dataSize(), 0u);
    }
}

TEST_F(ServiceManagerTest, ReRegisteringIsForTheSameUidOrRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run hosts under other uids";
    ASSERT_GT(platform.startHost({"shared=IOne"}, "", nullptr, 65534), 0);
    std::string err;
    // Another uid is refused and the name stays with its owner.
    EXPECT_EQ(platform.startHost({"shared=ITwo"}, "", &err, 65533), -1);
    EXPECT_EQ(err, "svchost: cannot register shared: name taken\n");
    // The same uid may take it over.
    ASSERT_GT(platform.startHost({"shared=IThree"}, "", nullptr, 65534), 0);
    // And so may root.
    ASSERT_GT(platform.startHost({"shared=IFour"}), 0);
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\tshared: [IFour]\n");
}

TEST_F(ServiceManagerTest, InvalidNamesAreRefused) {
    std::string err;
    EXPECT_EQ(platform.startHost({"=IEmpty"}, "", &err), -1);
    EXPECT_EQ(err, "svchost: cannot register : invalid value\n");
    std::string longName(1025, 'n');
    EXPECT_EQ(platform.startHost({longName + "=I"}, "", &err), -1);
    EXPECT_NE(err.find("cannot register"), std::string::npos);
    std::string longest(1024, 'n');
    EXPECT_GT(platform.startHost({longest + "=I"}), 0);
    EXPECT_EQ(names(), std::vector<std::string>{longest});
}

TEST_F(ServiceManagerTest, OneMebibyteCallsWorkAndLargerFailBeforeSending) {
    std::string log = platform.dir() + "/calls.log";
    ASSERT_GT(platform.startHost({"echo=IEcho"}, log), 0);
    sp<IBinder> echo = manager->lookupService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    std::vector<uint8_t> bytes(IBinder::MAX_DATA_SIZE, 0x5a);
    Parcel data;
    data.setData(bytes.data(), bytes.size());
    Parcel reply;
    ASSERT_EQ(echo->sendTransaction(9, data, &reply, 0), STATUS_OK);
    EXPECT_EQ(reply.dataSize(), bytes.size());
    bytes.resize(bytes.size() + 4);
    data.setData(bytes.data(), bytes.size());
    EXPECT_EQ(echo->sendTransaction(9, data, &reply, 0), TOO_LARGE);
    EXPECT_EQ(readCallLog(log).size(), 1u);
}

TEST_F(ServiceManagerTest, HostLogsEveryTransactionWithItsCaller) {
    std::string log = platform.dir() + "/calls.log";
    ASSERT_GT(platform.startHost({"echo=IEcho"}, log), 0);
    RunResult r = platform.pontrel({"call", "echo", "5", "i32", "1"});
    ASSERT_EQ(r.status, 0);
    std::vector<LoggedCall> calls = readCallLog(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].service, "echo");
    EXPECT_EQ(calls[0].code, 0x5F4E5446u);
    EXPECT_EQ(calls[0].data, "");
    EXPECT_EQ(calls[1].code, 5u);
    EXPECT_EQ(calls[1].flags, 0u);
    EXPECT_EQ(calls[1].data, Wire().s16(u"IEcho").i32(1).hex());
    EXPECT_EQ(calls[1].pid, r.pid);
    EXPECT_EQ(calls[1].uid, static_cast<long>(::getuid()));
}

// A one-way call is answered with nothing: the reply that follows on the same connection is
// the next call's own.
TEST_F(ServiceManagerTest, AOneWayCallIsAnsweredWithNothing) {
    ASSERT_GT(platform.startHost({"echo=IEcho"}), 0);
    sp<IBinder> echo = manager->lookupService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    for (int32_t call = 1; call <= 3; call++) {
        Parcel oneWay;
        ASSERT_EQ(oneWay.writeInt32(-call), STATUS_OK);
        Parcel reply;
        ASSERT_EQ(echo->sendTransaction(7, oneWay, &reply, IBinder::FLAG_NO_REPLY), STATUS_OK);
        Parcel data;
        ASSERT_EQ(data.writeInt32(call), STATUS_OK);
        ASSERT_EQ(echo->sendTransaction(7, data, &reply, 0), STATUS_OK);
        EXPECT_EQ(reply.readInt32(), call);
    }
}

// svchost's services answer as their modes say: a call's status and its echo, and the
// status of the interface query.
TEST_F(ServiceManagerTest, EachOfSvchostsModesAnswersAsItSays) {
    ASSERT_GT(platform.startHost(
                  {"echo=I", "failing=I@fail-call", "unnamed=I@fail-query", "dying=I@die"}),
              0);
    struct Mode {
        const char* name;
        int32_t call;
        bool echoed;
        int32_t query;
    };
    const Mode modes[] = {
        {"echo", STATUS_OK, true, STATUS_OK},
        {"failing", -1, true, STATUS_OK},
        {"unnamed", STATUS_OK, true, -1},
        {"dying", PEER_GONE, false, STATUS_OK},
    };
    for (const Mode& mode : modes) {
        sp<IBinder> service = manager->lookupService(String16(mode.name));
        ASSERT_NE(service, nullptr) << mode.name;
        Parcel reply;
        EXPECT_EQ(service->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply, 0), mode.query)
            << mode.name;
        Parcel data;
        ASSERT_EQ(data.writeInt32(42), STATUS_OK);
        EXPECT_EQ(service->sendTransaction(1, data, &reply, 0), mode.call) << mode.name;
        EXPECT_EQ(reply.readInt32(), mode.echoed ? 42 : 0) << mode.name;
    }
}

// Two names for each uid but root.
class NameQuotaTest : public ServiceManagerFixture {
protected:
    NameQuotaTest() { serviceManagerOptions = {"--max-names-per-uid", "2"}; }
};

// The names of a host that died are given back to its uid as it dies: nobody asks svcmgr
// about them, and the uid registers others.
TEST_F(NameQuotaTest, ADeadHostsNamesAreGivenBackToItsUid) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run hosts under another uid";
    Started host = platform.startHost({"first=I", "second=I"}, "", nullptr, 65534);
    ASSERT_GT(host, 0);
    std::string err;
    EXPECT_EQ(platform.startHost({"third=I"}, "", &err, 65534), -1);
    EXPECT_EQ(err, "svchost: cannot register third: over quota\n");
    // svcmgr notes the refusal, and whom it refused.
    std::string notices = readFile(platform.dir() + "/svcmgr.err");
    size_t notice = notices.find("<5>svcmgr: uid 65534 pid ");
    ASSERT_NE(notice, std::string::npos) << notices;
    EXPECT_EQ(notices.substr(notices.find(": ", notice + 25)),
              ": registration refused: over its share of names: third\n");
    platform.stop(host, SIGKILL);
    EXPECT_TRUE(eventually(
        [&] {
            return platform.startHost({"third=I", "fourth=I"}, "", nullptr, 65534) > 0;
        },
        std::chrono::seconds(5)));
}

// svcmgr as an ordinary user, as it runs when installed, or as whoever runs the suite: its
// attaches on a host's registrations must not count as that user's connections in the host.
class UnprivilegedManagerTest : public ServiceManagerTest {
protected:
    UnprivilegedManagerTest() {
        if (::geteuid() == 0)
            serviceManagerOptions.insert(serviceManagerOptions.end(), {"--user", "nobody"});
    }
};

TEST_F(UnprivilegedManagerTest, HostWithAThousandServices) {
    std::vector<std::string> services;
    for (int i = 0; i < 1000; i++) services.push_back("svc" + std::to_string(i) + "=IThing");
    ASSERT_GT(platform.startHost(services), 0);
    EXPECT_EQ(manager->enumerateServices().size(), 1000u);
    RunResult r = platform.pontrel({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1001);
    EXPECT_EQ(r.out.find("[]"), std::string::npos);
}

// What /proc says of a process under the key ("Uid", "Groups"), blanks trimmed.
std::string processStatus(pid_t pid, const std::string& key) {
    for (const std::string& line : readLines("/proc/" + std::to_string(pid) + "/status")) {
        if (line.rfind(key + ":", 0) != 0) continue;
        size_t first = line.find_first_not_of(" \t", key.size() + 1);
        size_t last = line.find_last_not_of(" \t");
        return first == std::string::npos ? "" : line.substr(first, last + 1 - first);
    }
    return "no " + key;
}

// Nothing of root stays with svcmgr once it has become another user: neither root's uid nor
// any group root started it with.
TEST(ServiceManagerUser, KeepsNothingOfRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start svcmgr as root";
    const gid_t rootsGroups[] = {4, 27};
    ASSERT_EQ(::setgroups(2, rootsGroups), 0);
    TestPlatform platform;
    ::testing::AssertionResult started = platform.startServiceManager({"--user", "nobody"});
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_TRUE(started);
    pid_t svcmgr = platform.serviceManagerPid();
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(processStatus(svcmgr, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(processStatus(svcmgr, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(processStatus(svcmgr, "Groups"), "");
}

// Thousands of connections of one uid: far more than svcmgr lets one uid have by default.
class ManyConnectionsTest : public ServiceManagerFixture {
protected:
    ManyConnectionsTest() { serviceManagerOptions = {"--max-connections-per-uid", "3000"}; }
};

TEST_F(ManyConnectionsTest, SurvivesGarbageAndThousandsOfConnections) {
    ASSERT_GT(platform.startHost({"alive=IAlive"}), 0);
    rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 2100u) << "descriptor limit too low for this test";

    const std::vector<std::string> junk = {"", "x", std::string(MessageHeader::SIZE, '\xff'),
                                           std::string(MAX_PACKET_SIZE, 'A')};
    for (const std::string& bytes : junk) {
        UniqueFd fd = connectedTo(platform.socketPath());
        ASSERT_TRUE(fd);
        ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // A well-formed header announcing more data than ever comes, and a vanishing client.
    {
        UniqueFd fd = connectedTo(platform.socketPath());
        std::vector<uint8_t> first(MAX_PACKET_SIZE, 0);
        MessageHeader header;
        header.code = 2;
        header.dataSize = 3 * MAX_PACKET_SIZE;
        header.encode(first.data());
        ::send(fd.get(), first.data(), first.size(), MSG_NOSIGNAL);
    }
    std::vector<UniqueFd> held;
    for (int i = 0; i < 2000; i++) {
        held.push_back(connectedTo(platform.socketPath()));
        ASSERT_TRUE(held.back()) << "connection " << i;
    }
    EXPECT_EQ(platform.pontrel({"check", "alive"}).out, "Service alive: found\n");
    held.clear();
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\talive: [IAlive]\n");
}

class ServiceManagerDaemonTest : public ::testing::Test {
protected:
    TestPlatform platform;
};

TEST_F(ServiceManagerDaemonTest, SocketIsOpenToAllAndRemovedOnStop) {
    ASSERT_TRUE(platform.startServiceManager());
    struct stat st;
    ASSERT_EQ(::stat(platform.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(platform.stop(platform.serviceManagerPid(), SIGTERM), 0);
    EXPECT_NE(::access(platform.socketPath().c_str(), F_OK), 0);
}

TEST_F(ServiceManagerDaemonTest, RefusesASecondInstanceAndReplacesAStaleSocket) {
    ASSERT_TRUE(platform.startServiceManager());
    RunResult second = runProgram(binaryPath("svcmgr"), {"--socket", platform.socketPath()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1);
    EXPECT_EQ(second.err.rfind("svcmgr: ", 0), 0u);

    // Killed, it leaves its socket file; the next one replaces it.
    platform.stop(platform.serviceManagerPid(), SIGKILL);
    ASSERT_EQ(::access(platform.socketPath().c_str(), F_OK), 0);
    ASSERT_TRUE(platform.startServiceManager());
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 0 services:\n");
    EXPECT_EQ(platform.stop(platform.serviceManagerPid(), SIGINT), 0);
}

TEST_F(ServiceManagerDaemonTest, NothingListeningMeansNoServiceManager) {
    ::setenv("SVCMGR_SOCKET", platform.socketPath().c_str(), 1);
    EXPECT_EQ(defaultServiceManager(), nullptr);
    std::string err;
    EXPECT_EQ(platform.startHost({"x=I"}, "", &err), -1);
    EXPECT_EQ(err, "svchost: cannot reach the service manager\n");
}

}  // namespace
