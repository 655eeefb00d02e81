// The public interface against a private svcmgr: a ServiceHost in this process, the client
// calls, and svchost's report of a service it could not register again.
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <pontrel/ServiceHost.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ProcessInfo.h"
#include "Processes.h"
#include "RunningHost.h"
#include "ServiceManagerFixture.h"

using namespace pontrel;

namespace {

// Answers code 1 with the pid of its caller.
class PidService : public pontrel::Service {
public:
    PidService() : Service(String16("test.IPid")) {}
    int32_t onTransact(uint32_t code, Parcel&, Parcel* reply, uint32_t) override {
        return code == 1 ? reply->writeInt32(pontrel::callerPid()) : NO_SUCH_CODE;
    }
};

// What the registration listener was told.
class Reports {
public:
    pontrel::ServiceHost::RegistrationListener listener() {
        return [this](const String16& name, const sp<pontrel::Service>&, int32_t status) {
            std::lock_guard<std::mutex> hold(lock_);
            seen_.emplace_back(name.units(), status);
        };
    }
    std::vector<std::pair<std::u16string, int32_t>> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::u16string, int32_t>> seen_;
};

using ServiceHostTest = ServiceManagerFixture;

TEST_F(ServiceHostTest, ServesWhatClientsLookUp) {
    pontrel::ServiceHost host;
    ASSERT_EQ(host.connect(), STATUS_OK);
    auto service = sp<PidService>::make();
    ASSERT_EQ(host.addService(String16("b.pid"), service), STATUS_OK);
    ASSERT_EQ(host.addService(String16("a.pid"), service), STATUS_OK);
    RunningHost running(host);

    std::vector<String16> names;
    ASSERT_EQ(pontrel::serviceNames(&names), STATUS_OK);
    EXPECT_EQ(names, (std::vector<String16>{String16("a.pid"), String16("b.pid")}));
    sp<IBinder> found;
    ASSERT_EQ(pontrel::lookupService(String16("a.pid"), &found), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(found->sendTransaction(1, Parcel(), &reply), STATUS_OK);
    EXPECT_EQ(reply.readInt32(), ::getpid());
    EXPECT_EQ(pontrel::lookupService(String16("c.pid"), &found), NO_SUCH_NAME);
    EXPECT_EQ(found, nullptr);
}

TEST_F(ServiceHostTest, RegistersEveryServiceAgainAfterARestart) {
    pontrel::ServiceHost host;
    Reports reports;
    host.setRegistrationListener(reports.listener());
    ASSERT_EQ(host.connect(), STATUS_OK);
    auto service = sp<PidService>::make();
    ASSERT_EQ(host.addService(String16("kept"), service), STATUS_OK);
    // Refused, and tried again all the same.
    EXPECT_EQ(host.addService(String16(""), service), INVALID_VALUE);
    RunningHost running(host);

    platform.stop(platform.serviceManagerPid(), SIGKILL);
    std::vector<String16> names;
    EXPECT_EQ(pontrel::serviceNames(&names), NO_SERVICE_MANAGER);
    sp<IBinder> found;
    EXPECT_EQ(pontrel::lookupService(String16("kept"), &found), NO_SERVICE_MANAGER);
    // Gone for many of the host's attempts to connect, not just the first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(platform.startServiceManager());
    ASSERT_TRUE(eventually([&] { return reports.seen().size() >= 2; }));
    EXPECT_EQ(reports.seen(), (std::vector<std::pair<std::u16string, int32_t>>{
                                  {u"kept", STATUS_OK}, {u"", INVALID_VALUE}}));
    EXPECT_EQ(pontrel::lookupService(String16("kept"), &found), STATUS_OK);
}

// A service manager that does not answer in time is taken for one that has gone: the host
// connects again and registers what it holds once it answers.
TEST_F(ServiceHostTest, AServiceManagerThatDoesNotAnswerInTimeIsTakenForGone) {
    pontrel::ServiceHost host;
    ASSERT_EQ(host.connect(), STATUS_OK);
    pid_t svcmgr = platform.serviceManagerPid();
    ASSERT_EQ(::kill(svcmgr, SIGSTOP), 0);
    int32_t status;
    {
        pontrel::CallTimeout quick(std::chrono::milliseconds(200));
        status = host.addService(String16("late"), sp<PidService>::make());
    }
    ASSERT_EQ(::kill(svcmgr, SIGCONT), 0);
    EXPECT_EQ(status, PEER_GONE);
    RunningHost running(host);
    sp<IBinder> found;
    EXPECT_TRUE(eventually([&] { return pontrel::lookupService(String16("late"), &found) == 0; }));
}

TEST_F(ServiceHostTest, ServicesAddedUnconnectedAreRegisteredOnceRunning) {
    pontrel::ServiceHost host;
    Reports reports;
    host.setRegistrationListener(reports.listener());
    EXPECT_EQ(host.addService(String16("late"), sp<PidService>::make()), PEER_GONE);
    RunningHost running(host);
    ASSERT_TRUE(eventually([&] { return !reports.seen().empty(); }));
    EXPECT_EQ(reports.seen()[0], std::make_pair(std::u16string(u"late"), int32_t{STATUS_OK}));
    sp<IBinder> found;
    EXPECT_EQ(pontrel::lookupService(String16("late"), &found), STATUS_OK);
}

TEST_F(ServiceHostTest, SvchostReportsANameTakenWhileItWasStoppedAndTakesItBackLater) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run hosts under other uids";
    std::string out = platform.dir() + "/host.out";
    pid_t host = platform.spawn(binaryPath("svchost"), {"shared=IOne", "other=IOther"}, out, 65534);
    ASSERT_TRUE(eventually([&] { return readFile(out) == "ready\n"; }));
    // Stopped, it cannot register again before another uid has taken one of its names.
    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    platform.stop(platform.serviceManagerPid(), SIGKILL);
    ASSERT_TRUE(platform.startServiceManager());
    pid_t taker = platform.startHost({"shared=ITwo"}, "", nullptr, 65533);
    ASSERT_GT(taker, 0);
    ASSERT_EQ(::kill(host, SIGCONT), 0);
    const std::string expected = "Found 2 services:\n0\tother: [IOther]\n1\tshared: [ITwo]\n";
    EXPECT_TRUE(eventually([&] { return platform.pontrel({"list"}).out == expected; }));
    EXPECT_TRUE(eventually([&] {
        return readFile(out) == "ready\nsvchost: cannot register shared again: name taken\n";
    })) << readFile(out);
    // Once the other uid lets go, the name is asked for again, and told once only.
    platform.stop(taker);
    const std::string back = "Found 2 services:\n0\tother: [IOther]\n1\tshared: [IOne]\n";
    EXPECT_TRUE(eventually([&] { return platform.pontrel({"list"}).out == back; }));
    EXPECT_EQ(readFile(out), "ready\nsvchost: cannot register shared again: name taken\n");
}

TEST_F(ServiceHostTest, AHostThatLosesItsNameToOneOfItsOwnUidLetsItBe) {
    std::string first = platform.dir() + "/first.out";
    pid_t host = platform.spawn(binaryPath("svchost"), {"dup=IFirst"}, first);
    ASSERT_TRUE(eventually([&] { return readFile(first) == "ready\n"; }));
    pid_t second = platform.startHost({"dup=ISecond"});
    ASSERT_GT(second, 0);
    EXPECT_TRUE(eventually([&] {
        return readFile(first) == "ready\nsvchost: cannot register dup again: name taken\n";
    })) << readFile(first);
    // Not taken back and forth: the later host keeps it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(platform.pontrel({"list"}).out, "Found 1 services:\n0\tdup: [ISecond]\n");
    // Once the later host has gone, the first asks again within seconds, its waits growing
    // from one second.
    platform.stop(second);
    EXPECT_TRUE(eventually(
        [&] { return platform.pontrel({"list"}).out == "Found 1 services:\n0\tdup: [IFirst]\n"; },
        std::chrono::seconds(10)));
    platform.stop(host);
}

}  // namespace
