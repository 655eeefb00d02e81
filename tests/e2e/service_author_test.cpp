// What a service author builds on: replies kept and answered later, threads for calls, a
// reference watched for its host's death, and an exception that costs only its own call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pontrel/Client.h>
#include <pontrel/ServiceHost.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "ProcessInfo.h"
#include "Processes.h"
#include "RunningHost.h"
#include "ServiceManagerFixture.h"
#include "Wire.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;

// Throws on code 1; answers any other code with its code.
class Throwing : public Service {
public:
    Throwing() : Service(String16("test.IThrowing")) {}
    int32_t onTransact(uint32_t code, Parcel&, Parcel* reply, uint32_t) override {
        if (code == INTERFACE_QUERY_CODE) return NO_SUCH_CODE;
        if (code == 1) throw std::runtime_error("asked to");
        return reply->writeInt32(static_cast<int32_t>(code));
    }
};

using ServiceAuthorTest = ServiceManagerFixture;

TEST_F(ServiceAuthorTest, SlowCallsAreKeptAndAnsweredLaterWhileOthersAreServed) {
    std::string log = platform.dir() + "/calls.log";
    ASSERT_GT(platform.startHost({"slow=ISlow@slow:2000"}, log), 0);
    auto call = [&] { return platform.pontrel({"call", "slow", "7", "i32", "5"}); };
    std::future<RunResult> first = std::async(std::launch::async, call);
    std::future<RunResult> second = std::async(std::launch::async, call);
    // Both calls reach the service while neither has its answer: the second was served while
    // the first waited.
    auto calls = [&] {
        size_t seen = 0;
        for (const LoggedCall& logged : readCallLog(log)) seen += logged.code == 7;
        return seen;
    };
    EXPECT_TRUE(eventually([&] { return calls() == 2; }));
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
    // The echo of the request: the interface token, then 5.
    const std::string echo =
        "Result: Parcel(\n  0x00000000: 00000005 00530049 006f006c 00000077 '....I.S.l.o.w...'\n"
        "  0x00000010: 00000005                            '....'\n)\n";
    EXPECT_EQ(first.get().out, echo);
    EXPECT_EQ(second.get().out, echo);
}

TEST_F(ServiceAuthorTest, AWatchedReferenceTellsOfItsHostsDeath) {
    pid_t mortal = platform.startHost({"mortal=IMortal"});
    ASSERT_GT(mortal, 0);
    ServiceHost host;
    RunningHost running(host);
    sp<IBinder> reference;
    ASSERT_EQ(lookupService(String16("mortal"), &reference), STATUS_OK);
    std::atomic<int> deaths{0};
    ASSERT_EQ(watchDeath(reference, [&] { deaths++; }), STATUS_OK);
    EXPECT_EQ(watchDeath(sp<Throwing>::make(), [] {}), INVALID_VALUE);
    platform.stop(mortal, SIGKILL);
    EXPECT_TRUE(eventually([&] { return deaths == 1; }));
}

TEST_F(ServiceAuthorTest, AnExceptionInOnTransactFailsOnlyItsOwnCall) {
    ServiceHost host;
    host.setThreads(2);
    ASSERT_EQ(host.connect(), STATUS_OK);
    ASSERT_EQ(host.addService(String16("throwing"), sp<Throwing>::make()), STATUS_OK);
    // What the host writes of it, from a file in place of standard error.
    std::string errors = platform.dir() + "/errors";
    int saved = ::dup(2);
    int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    ::close(file);
    {
        RunningHost running(host);
        sp<IBinder> service;
        ASSERT_EQ(lookupService(String16("throwing"), &service), STATUS_OK);
        Parcel reply;
        EXPECT_EQ(service->sendTransaction(1, Parcel(), &reply), SERVICE_FAILED);
        EXPECT_EQ(service->sendTransaction(2, Parcel(), &reply), STATUS_OK);
        EXPECT_EQ(reply.readInt32(), 2);
    }
    ::dup2(saved, 2);
    ::close(saved);
    host.setThreads(1);
    EXPECT_EQ(readFile(errors),
              std::string(program_invocation_short_name) +
                  ": test.IThrowing threw in a transaction of code 1: asked to\n");
}

TEST_F(ServiceAuthorTest, TheLoopRunsTimersDescriptorsAndPostedWorkOfTheProgramsOwn) {
    ServiceHost host;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::promise<uint32_t> readable;
    ServiceHost::LoopId watch;
    ASSERT_EQ(host.watchDescriptor(
                  pipe[0], ServiceHost::READABLE,
                  [&](uint32_t events) {
                      host.unwatchDescriptor(watch);
                      readable.set_value(events);
                  },
                  &watch),
              STATUS_OK);
    std::promise<void> fired;
    ServiceHost::LoopId cancelled;
    ASSERT_EQ(host.addTimer(10ms, [&] { fired.set_value(); }), STATUS_OK);
    ASSERT_EQ(host.addTimer(
                  10ms, [] { ADD_FAILURE() << "a cancelled timer fired"; }, &cancelled),
              STATUS_OK);
    host.cancelTimer(cancelled);
    // A descriptor's watch is no timer to cancel.
    host.cancelTimer(watch);
    RunningHost running(host);
    std::promise<void> posted;
    host.post([&] { posted.set_value(); });
    EXPECT_EQ(posted.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    std::future<uint32_t> events = readable.get_future();
    ASSERT_EQ(events.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(events.get() & ServiceHost::READABLE, ServiceHost::READABLE);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// Threads of this process, from /proc.
size_t threadCount() {
    size_t count = 0;
    for (const std::string& line : readLines("/proc/self/status")) {
        if (line.rfind("Threads:", 0) == 0) count = std::stoul(line.substr(8));
    }
    return count;
}

// Tells when it goes.
class Mortal : public Service {
public:
    explicit Mortal(std::atomic<bool>* gone) : Service(String16("test.IMortal")), gone_(gone) {}
    ~Mortal() override { *gone_ = true; }
    int32_t onTransact(uint32_t, Parcel&, Parcel*, uint32_t) override { return NO_SUCH_CODE; }

private:
    std::atomic<bool>* gone_;
};

TEST_F(ServiceAuthorTest, AServiceHostThatEndsLetsGoOfItsServicesAndJoinsItsThreads) {
    size_t threadsBefore = threadCount();
    std::atomic<bool> registered{false};
    std::atomic<bool> timed{false};
    {
        ServiceHost host;
        host.setThreads(3);
        ASSERT_EQ(host.connect(), STATUS_OK);
        ASSERT_EQ(host.addService(String16("mortal"), sp<Mortal>::make(&registered)), STATUS_OK);
        // One held only by a timer that never fires.
        sp<Mortal> held = sp<Mortal>::make(&timed);
        ASSERT_EQ(host.addTimer(std::chrono::hours(1), [held] {}), STATUS_OK);
        held.clear();
        {
            RunningHost running(host);
            sp<IBinder> service;
            ASSERT_EQ(lookupService(String16("mortal"), &service), STATUS_OK);
            Parcel reply;
            EXPECT_EQ(service->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply), STATUS_OK);
        }
        EXPECT_GT(threadCount(), threadsBefore);
        EXPECT_FALSE(registered);
    }
    EXPECT_TRUE(registered);
    EXPECT_TRUE(timed);
    EXPECT_EQ(threadCount(), threadsBefore);
    // And the service manager sees it go.
    EXPECT_TRUE(eventually([&] { return manager->lookupService(String16("mortal")) == nullptr; }));
}

// A client that serves a callback of its own blocks SIGINT for its loop; the signal still
// ends the call it waits in, at once, rather than after the call's deadline.
TEST_F(ServiceAuthorTest, SigintEndsTheCallOfAClientThatServesACallback) {
    std::string log = platform.dir() + "/calls.log";
    ASSERT_GT(platform.startHost({"slow=ISlow@slow:60000"}, log), 0);
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    pid_t client = ::fork();
    if (client == 0) {
        ::close(result[0]);
        ServiceHost host;
        RunningHost running(host);
        sp<IBinder> slow;
        if (lookupService(String16("slow"), &slow) != STATUS_OK) _exit(1);
        Parcel data;
        (void)data.writeStrongBinder(sp<Throwing>::make());
        Parcel reply;
        int32_t status = slow->sendTransaction(7, data, &reply);
        (void)!::write(result[1], &status, sizeof(status));
        _exit(0);
    }
    ::close(result[1]);
    // The call has reached the service, and waits for its answer.
    ASSERT_TRUE(eventually([&] {
        for (const LoggedCall& call : readCallLog(log)) {
            if (call.code == 7) return true;
        }
        return false;
    }));
    ::kill(client, SIGINT);
    pollfd answered{result[0], POLLIN, 0};
    // Far below the 25 s a call may wait: the signal ended it, not its deadline.
    EXPECT_EQ(::poll(&answered, 1, 10000), 1);
    int32_t status = 0;
    EXPECT_EQ(::read(result[0], &status, sizeof(status)), static_cast<ssize_t>(sizeof(status)));
    EXPECT_EQ(status, INTERRUPTED);
    ::close(result[0]);
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
}

// A client waits for a service that comes later and calls it, and one that never comes until
// its deadline; a watch tells of the name as it comes and goes, and who registered it.
TEST_F(ServiceAuthorTest, AClientWaitsForAServiceAndWatchesTheNames) {
    {
        pontrel::CallTimeout quick(300ms);
        sp<IBinder> none;
        EXPECT_EQ(waitForService(String16("never"), &none), DEADLINE_PASSED);
        EXPECT_EQ(none, nullptr);
    }
    ServiceWatch watch;
    std::vector<ServiceChange> changes;
    uint64_t missed = 0;
    EXPECT_EQ(watch.next(0ms, &changes, &missed), INVALID_VALUE);
    ASSERT_EQ(watch.start(), STATUS_OK);
    std::future<std::pair<int32_t, sp<IBinder>>> waited = std::async(std::launch::async, [] {
        sp<IBinder> service;
        int32_t status = waitForService(String16("comes.later"), &service);
        return std::make_pair(status, service);
    });
    Started host = platform.startHost({"comes.later=test.ILater"});
    ASSERT_GT(host, 0);
    auto [status, service] = waited.get();
    ASSERT_EQ(status, STATUS_OK);
    Parcel reply;
    ASSERT_EQ(service->sendTransaction(INTERFACE_QUERY_CODE, Parcel(), &reply), STATUS_OK);
    EXPECT_EQ(reply.readString16(), String16("test.ILater"));
    platform.stop(host);
    std::vector<ServiceChange> seen;
    for (int i = 0; i < 20 && seen.size() < 2; i++) {
        ASSERT_EQ(watch.next(1000ms, &changes, &missed), STATUS_OK);
        EXPECT_EQ(missed, 0u);
        seen.insert(seen.end(), changes.begin(), changes.end());
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, ServiceChange::REGISTERED);
    EXPECT_EQ(seen[1].kind, ServiceChange::REMOVED);
    for (const ServiceChange& change : seen) {
        EXPECT_EQ(change.name, String16("comes.later"));
        EXPECT_EQ(change.uid, ::geteuid());
        EXPECT_EQ(change.pid, host.pid);
    }
    EXPECT_LE(seen[0].when, seen[1].when);
}

}  // namespace
