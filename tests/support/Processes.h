// Runs the project's programs as real processes for end-to-end tests: a private svcmgr on a
// socket in a temporary folder, svchost instances, and pontrel runs with captured output.
// Every process started is stopped when the TestPlatform goes, also when a test fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

namespace pontrel {

struct RunResult {
    std::string out;
    std::string err;
    // The exit status, or 128 + the signal that ended the process, or -1 if it timed out.
    int status = -1;
    pid_t pid = -1;
};

struct RunOptions {
    std::vector<std::string> environment;  // extra NAME=VALUE entries
    bool mergeOutput = false;              // standard error into the same pipe as output
    int timeoutMs = 30000;
    // Drop to this uid (and gid) before exec when non-zero; the program runs from a copy
    // that uid can reach (see runnableCopy).
    uid_t uid = 0;
    // Standard output goes to this file instead of a pipe; RunResult::out is read from it
    // when it is a regular file (not /dev/full, say).
    std::string outputFile;
    // Standard output is a pipe nobody may read from any more, with SIGPIPE ignored, so that
    // each write fails with EPIPE.
    bool closedPipeOutput = false;
    // When non-zero, the program starts under this limit (soft and hard) on open descriptors.
    long descriptorLimit = 0;
    // When set, the program gets it as its descriptor 3, as an init system hands over a socket.
    int handedDescriptor = -1;
};

// A daemon a TestPlatform started: its pid once it said "ready", or -1 and why not. It
// converts to the pid, and prints (as gtest does when an assertion on it fails) with the
// reason: ASSERT_GT(platform.startHost(...), 0) shows the exit status and the last lines
// of standard error of a host that did not get ready.
struct Started {
    pid_t pid = -1;
    std::string failure;
    operator pid_t() const { return pid; }
};
std::ostream& operator<<(std::ostream& out, const Started& started);

// The folder of the binaries under test.
std::string binaryPath(const std::string& name);

// A copy of the program that the uid can run, in a folder under /tmp that every uid may
// enter, made once per test process and removed at its exit: the build tree may lie where
// only its owner may go (a home of mode 0700, a mktemp -d folder). The runtime library goes
// along, and a copy finds it through LD_LIBRARY_PATH=runnableCopyDir(). Empty, with
// *failure set, when the copy could not be made. Every function here that runs a program
// as another uid runs such a copy.
std::string runnableCopy(const std::string& path, std::string* failure);
std::string runnableCopyDir();

// The exact usage text of pontrel.
extern const char PONTREL_USAGE[];

// Runs a program to completion, capturing both streams. A program that could not be run
// at all (no copy, no such uid, no exec) is a failure of the test, recorded here, with
// status 127 and the reason in RunResult::err.
RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options = {});

class TestPlatform {
public:
    TestPlatform();
    ~TestPlatform();
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& socketPath() const { return socket_; }
    std::string environmentEntry() const { return "SVCMGR_SOCKET=" + socket_; }

    // Starts svcmgr with the options and waits for "ready"; a failure says why it did not
    // come up, for ASSERT_TRUE. Options such as {"--max-names-per-uid", "1000"} raise the
    // per-uid limits (512 names, 256 connections; root has no name limit) for a test that
    // registers or holds more as one uid.
    ::testing::AssertionResult startServiceManager(const std::vector<std::string>& options = {});
    // Starts svchost with the services; its pid once it is ready, or -1 with the reason, in
    // which case *err (if given) holds what it wrote on standard error. With a uid, svchost
    // runs as that uid (a copy, see runnableCopy).
    Started startHost(const std::vector<std::string>& services, const std::string& logPath = "",
                      std::string* err = nullptr, uid_t uid = 0);
    // Starts another program under test that writes "ready" once it serves, as svchost does.
    Started startServer(const std::string& program, const std::vector<std::string>& args,
                        std::string* err = nullptr, uid_t uid = 0);
    // Sends the signal and reaps the process; returns its wait status as RunResult does.
    // A stopped process is continued after SIGTERM, so that it can exit.
    int stop(pid_t pid, int signal = 15);
    // Starts a program without waiting for it; both its streams go to outPath. Like the
    // daemons, it is stopped with the platform unless waited for. -1, and a failure of the
    // test, when it could not be run at all.
    pid_t spawn(const std::string& path, const std::vector<std::string>& args,
                const std::string& outPath, uid_t uid = 0);
    // Waits for a spawned process to end; its status as RunResult gives it, or -1 when it
    // had to be killed after the timeout.
    int wait(pid_t pid, int timeoutMs = 60000);

    // Runs pontrel against this platform's service manager.
    RunResult pontrel(const std::vector<std::string>& args, RunOptions options = {});

    pid_t serviceManagerPid() const { return serviceManager_; }

private:
    Started startDaemon(const std::string& path, const std::vector<std::string>& args,
                        const std::string& errPath, uid_t uid);

    std::string dir_;
    std::string socket_;
    pid_t serviceManager_ = -1;
    std::vector<pid_t> running_;
};

// What svcmgr wrote after the line it writes at start (socket, policy, limits, user): the text
// as it is when that line does not open it.
std::string afterStartupLine(const std::string& text);

// Lines of a file; empty when it does not exist.
std::vector<std::string> readLines(const std::string& path);
std::string readFile(const std::string& path);

}  // namespace pontrel
