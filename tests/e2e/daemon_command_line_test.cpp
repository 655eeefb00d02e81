// What svcmgr and svchost refuse to start with, and what they say about it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Processes.h"

using namespace pontrel;

namespace {

TEST(DaemonCommandLines, RefusalsEndWithTheirStatusAndSayWhy) {
    TestPlatform platform;
    const std::string socket = platform.socketPath();
    const std::string log = platform.dir() + "/no/such/folder/calls.log";
    struct Refusal {
        const char* program;
        std::vector<std::string> args;
        int status;
        // The beginning of what it writes on standard error.
        std::string err;
    };
    const Refusal refusals[] = {
        {"svcmgr", {"--bogus"}, 2, "svcmgr: unknown option '--bogus'\nusage: svcmgr "},
        {"svcmgr",
         {"--socket", socket, "--max-descriptors", "10"},
         1,
         "svcmgr: --max-descriptors (10) is below the "},
        {"svcmgr",
         {"--socket", socket, "--max-bytes", "1"},
         1,
         "svcmgr: --max-bytes is below twice --max-bytes-per-uid and the 16 MiB kept for root\n"},
        {"svcmgr",
         {"--socket", socket, "--user", "nosuchuser-here"},
         1,
         "svcmgr: unknown user 'nosuchuser-here'\n"},
        {"svchost", {}, 2, "svchost: no services given\nusage: svchost "},
        {"svchost", {"a=I@nope"}, 2, "svchost: unknown mode 'nope' in a=I@nope\nusage: svchost "},
        {"svchost",
         {"a=I@slow:"},
         2,
         "svchost: slow needs a number of milliseconds: a=I@slow:\nusage: svchost "},
        {"svchost", {"--log", log, "a=I"}, 1, "svchost: cannot open log " + log + "\n"},
    };
    for (const Refusal& refusal : refusals) {
        RunOptions options;
        options.environment = {platform.environmentEntry()};
        options.timeoutMs = 5000;
        RunResult r = runProgram(binaryPath(refusal.program), refusal.args, options);
        std::string what = refusal.program;
        for (const std::string& arg : refusal.args) what += " " + arg;
        EXPECT_EQ(r.status, refusal.status) << what;
        EXPECT_EQ(r.err.substr(0, refusal.err.size()), refusal.err) << what;
        EXPECT_EQ(r.out, "") << what;
        // None of them listens, or leaves a socket behind.
        EXPECT_NE(::access(socket.c_str(), F_OK), 0) << what;
    }
}

// Under a hard limit that it may not raise, svcmgr at its defaults starts with 4096
// descriptors, and says so before it serves anything with fewer than its limits need.
TEST(DaemonCommandLines, SvcmgrStartsUnderAHardDescriptorLimitItsLimitsFit) {
    TestPlatform platform;
    RunOptions options;
    std::string folder = platform.dir();
    // Root may raise its own limit: svcmgr runs as another user then, in a folder of its own.
    if (::geteuid() == 0) {
        options.uid = 65534;
        folder += "/nobody";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), options.uid, options.uid), 0);
    }
    const std::vector<std::string> args = {"--socket", folder + "/svcmgr.sock"};
    options.descriptorLimit = 300;
    options.timeoutMs = 5000;
    RunResult refused = runProgram(binaryPath("svcmgr"), args, options);
    EXPECT_EQ(refused.status, 1);
    const std::string refusal = "svcmgr: the descriptor limit (300) is below the ";
    EXPECT_EQ(refused.err.substr(0, refusal.size()), refusal) << refused.err;
    // Served until it is stopped, at the end of the time given.
    options.descriptorLimit = 4096;
    options.timeoutMs = 1000;
    RunResult served = runProgram(binaryPath("svcmgr"), args, options);
    EXPECT_EQ(served.out, "ready\n");
    EXPECT_EQ(served.err, "");
}

}  // namespace
