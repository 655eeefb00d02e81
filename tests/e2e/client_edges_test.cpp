// A client's runtime at its edges: what its programs inherit, and waits on hosts that do not
// answer, each ended by the call's deadline.
#include <gtest/gtest.h>
#include <pontrel/Client.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "Errors.h"
#include "Parcel.h"
#include "Processes.h"
#include "ServiceManagerFixture.h"

using namespace pontrel;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using ClientEdgesTest = ServiceManagerFixture;

// The connections and references the runtime makes or receives are closed across an exec: a
// program this process runs holds none of them.
TEST_F(ClientEdgesTest, ProgramsThisProcessRunsInheritNoReference) {
    ASSERT_GT(platform.startHost({"held=I"}), 0);
    const std::string before = runProgram("/bin/ls", {"/proc/self/fd"}).out;
    sp<ServiceManagerInterface> another = defaultServiceManager();
    ASSERT_NE(another, nullptr);
    std::vector<sp<IBinder>> held;
    for (int i = 0; i < 3; i++) held.push_back(another->lookupService(String16("held")));
    ASSERT_NE(held.back(), nullptr);
    // And a reference of its own making, waiting in a parcel.
    Parcel passed;
    ASSERT_EQ(passed.writeStrongBinder(held.back()), STATUS_OK);
    EXPECT_EQ(runProgram("/bin/ls", {"/proc/self/fd"}).out, before);
}

// A reference passed to a host that takes nothing: the attach messages fill the queue toward
// the host, and the one that finds no room fails by the deadline.
TEST_F(ClientEdgesTest, PassingAReferenceToAHostThatTakesNothingEndsByTheDeadline) {
    pid_t host = platform.startHost({"stopped=I"});
    ASSERT_GT(host, 0);
    sp<IBinder> stopped = manager->lookupService(String16("stopped"));
    ASSERT_NE(stopped, nullptr);
    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    pontrel::CallTimeout quick(200ms);
    int32_t status = STATUS_OK;
    for (int i = 0; i < 100000 && status == STATUS_OK; i++) {
        Parcel data;
        status = data.writeStrongBinder(stopped);
    }
    EXPECT_EQ(status, DEADLINE_PASSED);
    ASSERT_EQ(::kill(host, SIGCONT), 0);
}

// A call that waits for another on the same reference to end waits no longer than its own
// deadline.
TEST_F(ClientEdgesTest, ACallBehindAnotherEndsByItsOwnDeadline) {
    ASSERT_GT(platform.startHost({"slow=I@slow:3000"}), 0);
    sp<IBinder> slow = manager->lookupService(String16("slow"));
    ASSERT_NE(slow, nullptr);
    std::thread first([&] {
        Parcel reply;
        EXPECT_EQ(slow->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
    });
    // The first call has the reference to itself by now.
    std::this_thread::sleep_for(300ms);
    Clock::time_point start = Clock::now();
    {
        pontrel::CallTimeout quick(100ms);
        Parcel reply;
        EXPECT_EQ(slow->sendTransaction(1, Parcel(), &reply, 0), DEADLINE_PASSED);
    }
    EXPECT_LT(Clock::now() - start, 1500ms);
    first.join();
}

// A deadline further than poll(2) can wait in one go: the call waits for its answer.
TEST_F(ClientEdgesTest, ACallWithADeadlineBeyondOneWaitOfPollWaitsForItsAnswer) {
    ASSERT_GT(platform.startHost({"slow=I@slow:300"}), 0);
    sp<IBinder> slow = manager->lookupService(String16("slow"));
    ASSERT_NE(slow, nullptr);
    // 2^32 ms and a little more, which an int holds only as the little more.
    pontrel::CallTimeout far(std::chrono::milliseconds((int64_t{1} << 32) + 50));
    Parcel reply;
    EXPECT_EQ(slow->sendTransaction(1, Parcel(), &reply, 0), STATUS_OK);
}

// A parcel whose reference was read out of it cannot be sent: the reference is no longer in
// it. The connection it was to go on stays as it was.
TEST_F(ClientEdgesTest, AParcelWhoseReferenceWasReadOutIsNotSent) {
    ASSERT_GT(platform.startHost({"echo=I"}), 0);
    sp<IBinder> echo = manager->lookupService(String16("echo"));
    ASSERT_NE(echo, nullptr);
    Parcel data;
    ASSERT_EQ(data.writeStrongBinder(echo), STATUS_OK);
    Parcel reply;
    ASSERT_EQ(echo->sendTransaction(1, data, &reply, 0), STATUS_OK);
    ASSERT_NE(reply.readStrongBinder(), nullptr);
    Parcel again;
    EXPECT_EQ(echo->sendTransaction(1, reply, &again, 0), INVALID_VALUE);
    EXPECT_EQ(echo->sendTransaction(1, Parcel(), &again, 0), STATUS_OK);
}

}  // namespace
