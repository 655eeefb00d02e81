// What the programs tell an operator of themselves: their version, and svcmgr's line at start
// and the status it gives the init system with its readiness.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Processes.h"
#include "UniqueFd.h"
#include "Version.h"

using namespace pontrel;

namespace {

// Each of the three programs, run with --version, ends with status 0, writes exactly its own name,
// a space, the project's version and a newline on standard output, and writes nothing on standard
// error.
TEST(DaemonReport, EachProgramTellsTheProjectsVersion) {
    for (const char* program : {"svcmgr", "svchost", "svcstat"}) {
        RunResult result = runProgram(binaryPath(program), {"--version"});
        EXPECT_EQ(result.status, 0) << program;
        EXPECT_EQ(result.out, std::string(program) + " " + PONTREL_VERSION + "\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST(DaemonReport, SvcmgrSaysWhatItServesAndTellsItsStatusWithReadiness) {
    TestPlatform platform;
    // A datagram socket bound at this path stands in for the init system's notification socket, so
    // whatever svcmgr sends with its readiness can be read here.
    std::string notify = platform.dir() + "/notify";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialised, so the byte after the copied path stays zero and ends the
    // path.
    std::memcpy(address.sun_path, notify.c_str(), notify.size());
    UniqueFd told(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Bound before svcmgr starts, so its message has a receiver waiting.
    ASSERT_EQ(::bind(told.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::setenv("NOTIFY_SOCKET", notify.c_str(), 1);
    ::testing::AssertionResult started = platform.startServiceManager({"--max-names-per-uid", "7"});
    ::unsetenv("NOTIFY_SOCKET");
    // Asserted only after NOTIFY_SOCKET is unset, so a failed start still leaves the environment
    // as it was for later tests.
    ASSERT_TRUE(started);
    // Told after its "ready".
    pollfd readable{told.get(), POLLIN, 0};
    // Waits up to ten seconds; 1 means the one descriptor given is readable.
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    char message[512];
    // poll has already reported it readable, so MSG_DONTWAIT does not block; one datagram of up to
    // 512 bytes is read whole.
    ssize_t n = ::recv(told.get(), message, sizeof(message), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(message, static_cast<size_t>(n)),
              "READY=1\nSTATUS=serving " + platform.socketPath());
    // svcmgr's standard error, kept in this file, holds exactly one line once it is ready.
    std::vector<std::string> lines = readLines(platform.dir() + "/svcmgr.err");
    ASSERT_EQ(lines.size(), 1u);
    // The defaults, with the 7 names from the command line; the count of descriptors in all is
    // left out of the prefix and only what follows it is checked below.
    std::string expected = std::string("svcmgr ") + PONTREL_VERSION + ": socket " +
                           platform.socketPath() +
                           "; policy none; per uid 256 connections, 7 names, 64 references, 128 "
                           "pending attaches, 16777216 bytes; per host 1024 pending attaches; in "
                           "all ";
    EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
    EXPECT_NE(lines[0].find(" descriptors, 268435456 bytes; user " + std::to_string(::geteuid())),
              std::string::npos)
        << lines[0];
}

}  // namespace
