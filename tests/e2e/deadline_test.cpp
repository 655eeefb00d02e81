// No wait without end: pontrel against a host and a service manager that do not answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "Errors.h"
#include "NamedService.h"
#include "ObjectHost.h"
#include "Processes.h"
#include "ServiceManagerFixture.h"

using namespace pontrel;

namespace {

// Answers its interface query, and a call with code 1 only after a second.
class SlowCalls : public pontrel::Service {
public:
    // "test.ISlow" is the interface the list case expects to see shown for "slow".
    SlowCalls() : Service(String16("test.ISlow")) {}
    // Every code ends with NO_SUCH_CODE; code 1 first sleeps a second, more than three times the
    // 0.3 s timeout most cases run with.
    int32_t onTransact(uint32_t code, Parcel&, Parcel*, uint32_t) override {
        if (code == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
        return NO_SUCH_CODE;
    }
};

// An empty subclass, so the test has its own name under the shared fixture.
class DeadlineTest : public ServiceManagerFixture {};

TEST_F(DeadlineTest, EveryCommandEndsWhenAHostOrTheServiceManagerDoesNotAnswer) {
    ASSERT_GT(platform.startHost({"fast=IFast"}), 0);
    // Its pid is kept so it can be stopped and resumed by signal.
    pid_t stopped = platform.startHost({"stopped=IStopped"});
    ASSERT_GT(stopped, 0);
    // SlowCalls is served from this test process, so it needs the loop thread below to answer
    // calls.
    ASSERT_EQ(manager->registerService(String16("slow"), sp<SlowCalls>::make()), STATUS_OK);
    // The loop runs until stop() is called at the end of the test; its result is ignored.
    std::thread loop([] { (void)ObjectHost::process().run(); });
    // Stopped after it has started, so "stopped" is still registered but answers nothing, not even
    // its interface query.
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);

    // Each command-line run, with what it must write and end with; timeout is the PONTREL_TIMEOUT
    // value, 0.3 s unless a case gives its own.
    struct Case {
        const char* what;
        // How long the run took, for the reliability report.
        const char* figure;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
        std::string timeout = "0.3";
    };
    // The same refusal, with status 20, is expected from every command once the manager is
    // stopped.
    const std::string noManager = "pontrel: Unable to get default service manager!\n";
    // The manager still answers here: list shows all three names but "stopped" with no interface,
    // and a call to it ends with status 10.
    const std::vector<Case> withStoppedHost = {
        {"list",
         "host_stopped_list_ms",
         {"list"},
         "Found 3 services:\n0\tfast: [IFast]\n1\tslow: [test.ISlow]\n2\tstopped: []\n",
         "",
         0},
        {"call of its query",
         "host_stopped_call_ms",
         {"call", "stopped", "1"},
         "",
         "pontrel: Service stopped does not exist\n",
         10},
        {"check", "host_stopped_check_ms", {"check", "stopped"}, "Service stopped: found\n", "", 0},
        {"call that runs out",
         "call_runs_out_ms",
         {"call", "slow", "1"},
         "Result: Parcel()\n",
         "",
         0},
        {"a timeout that cannot be read",
         "unreadable_timeout_ms",
         {"check", "fast"},
         "Service fast: found\n",
         "pontrel: PONTREL_TIMEOUT='soon' is no number of seconds; calls end after 25 s\n",
         0,
         "soon"},
    };
    // Run only after the manager itself is stopped, so each of these needs the deadline to end.
    const std::vector<Case> withStoppedManager = {
        {"list", "manager_stopped_list_ms", {"list"}, "", noManager, 20},
        {"call", "manager_stopped_call_ms", {"call", "fast", "1"}, "", noManager, 20},
        {"check", "manager_stopped_check_ms", {"check", "fast"}, "", noManager, 20},
    };
    // Runs the pontrel command with the case's timeout, records how many milliseconds it took
    // under the case's figure name, then checks output, error and status.
    auto check = [&](const Case& c) {
        RunOptions options;
        options.environment = {"PONTREL_TIMEOUT=" + c.timeout};
        auto start = std::chrono::steady_clock::now();
        RunResult r = platform.pontrel(c.args, options);
        RecordProperty(c.figure,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()));
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    };
    for (const Case& c : withStoppedHost) check(c);
    // Stopped only after the host cases, which need the manager answering.
    ASSERT_EQ(::kill(platform.serviceManagerPid(), SIGSTOP), 0);
    for (const Case& c : withStoppedManager) check(c);
    ::kill(platform.serviceManagerPid(), SIGCONT);
    ::kill(stopped, SIGCONT);
    // Ends the loop so the join below returns.
    ObjectHost::process().stop();
    loop.join();
}

}  // namespace
