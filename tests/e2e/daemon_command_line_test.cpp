// What svcmgr and svchost refuse to start with, and what they say about it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Processes.h"
#include "Socket.h"
#include "Version.h"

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
    std::vector<Refusal> refusals = {
        {"svcmgr", {"--bogus"}, 2, "svcmgr: unknown option '--bogus'\nusage: svcmgr "},
        {"svcmgr",
         {"--socket", socket, "--max-descriptors", "10"},
         1,
         "svcmgr: --max-descriptors (10) is below the "},
        // Root's 1024 and twice one uid's 960.
        {"svcmgr",
         {"--socket", socket, "--max-descriptors", "2943"},
         1,
         "svcmgr: --max-descriptors (2943) is below the 2944 these limits need\n"},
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
    // A folder of another user's, which nobody else may write: it could replace the socket.
    if (::geteuid() == 0) {
        const std::string others = platform.dir() + "/others";
        EXPECT_EQ(::mkdir(others.c_str(), 0755), 0);
        EXPECT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        const std::string path = others + "/svcmgr.sock";
        refusals.push_back({"svcmgr",
                            {"--socket", path},
                            1,
                            "svcmgr: cannot listen on " + path + ": " + others +
                                " belongs to uid 65534, neither root nor svcmgr's user\n"});
    }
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
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (::geteuid() != 0 && own.rlim_max < 4096) {
        GTEST_SKIP() << "needs a hard limit of 4096 descriptors or more, to start svcmgr under it";
    }
    options.descriptorLimit = 4096;
    options.timeoutMs = 1000;
    RunResult served = runProgram(binaryPath("svcmgr"), args, options);
    EXPECT_EQ(served.out, "ready\n");
    // Its line at start, and nothing else.
    const std::string start = std::string("svcmgr ") + PONTREL_VERSION + ": socket ";
    EXPECT_EQ(served.err.substr(0, start.size()), start) << served.err;
    EXPECT_EQ(std::count(served.err.begin(), served.err.end(), '\n'), 1) << served.err;
}

// What svcmgr takes from an init system: one listening socket, handed over to it alone.
TEST(DaemonCommandLines, SvcmgrTakesOneListeningSocketHandedToItAlone) {
    TestPlatform platform;
    UniqueFd listener;
    BoundPath bound;
    ASSERT_EQ(listenOnPath(platform.dir() + "/handed.sock", 0666, &listener, &bound), 0);
    UniqueFd connected;
    UniqueFd peer;
    ASSERT_EQ(makeSocketPair(&connected, &peer), 0);
    const std::string own = platform.socketPath();
    const std::string refused =
        "svcmgr: the socket handed over is no listening sequenced-packet socket: Invalid "
        "argument\n";
    struct Case {
        const char* what;
        int handed;
        // For LISTEN_PID: "$$" is the pid svcmgr gets, which sh execs.
        const char* pid;
        const char* count;
        // Empty when svcmgr listens on its own socket instead.
        std::string err;
    };
    const Case cases[] = {
        {"a socket handed to another process", listener.get(), "1", "1", ""},
        {"two sockets", listener.get(), "$$", "2", refused},
        {"a connected socket", connected.get(), "$$", "1", refused},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.handedDescriptor = c.handed;
        options.environment = {std::string("LISTEN_FDS=") + c.count};
        options.timeoutMs = 1000;
        std::string script = std::string("LISTEN_PID=") + c.pid + " exec \"$0\" --socket \"$1\"";
        RunResult r = runProgram("/bin/sh", {"-c", script, binaryPath("svcmgr"), own}, options);
        if (c.err.empty()) {
            EXPECT_EQ(r.out, "ready\n") << c.what;
            EXPECT_EQ(::unlink(own.c_str()), 0) << c.what;
        } else {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.err, c.err) << c.what;
            EXPECT_NE(::access(own.c_str(), F_OK), 0) << c.what;
        }
    }
}

}  // namespace
