#include "Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ProcessInfo.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int decodeStatus(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        bool overridden = false;
        for (const std::string& x : extra) {
            if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) overridden = true;
        }
        if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// In the child: die with the test process, drop privileges if asked, then exec.
[[noreturn]] void execChild(const std::string& path, std::vector<std::string> argv,
                            std::vector<std::string> env, uid_t uid) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (uid != 0) {
        if (!dropToUid(uid)) _exit(126);
    }
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    ::execve(path.c_str(), args.data(), envp.data());
    _exit(127);
}

bool waitWithTimeout(pid_t pid, int timeoutMs, int* wstatus) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t r = ::waitpid(pid, wstatus, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        if (Clock::now() > deadline) return false;
        ::usleep(2000);
    }
}

}  // namespace

const char PONTREL_USAGE[] =
    "Usage: pontrel [-h|-?]\n"
    "       pontrel list\n"
    "       pontrel check SERVICE\n"
    "       pontrel call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

std::string binaryPath(const std::string& name) {
    return std::string(BINARY_DIR) + "/" + name;
}

RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = mergedEnvironment(options.environment);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!options.outputFile.empty()) {
            int file =
                ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(file, outPipe[1]);
        }
        ::dup2(outPipe[1], 1);
        ::dup2(options.mergeOutput ? outPipe[1] : errPipe[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(devnull, 0);
        execChild(path, argv, env, options.uid);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    result.pid = pid;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int wstatus = 0;
    if (timedOut) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        result.status = -1;
    } else if (waitWithTimeout(pid, options.timeoutMs, &wstatus)) {
        result.status = decodeStatus(wstatus);
    } else {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
    }
    if (!options.outputFile.empty()) result.out = readFile(options.outputFile);
    return result;
}

TestPlatform::TestPlatform() {
    char pattern[] = "/tmp/pontrel-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // Other uids must reach the socket inside for the ownership tests.
    ::chmod(dir_.c_str(), 0711);
    socket_ = dir_ + "/svcmgr.sock";
}

TestPlatform::~TestPlatform() {
    // SIGTERM lets a daemon exit by itself, so that the sanitized build checks it for leaks.
    std::vector<pid_t> running = running_;
    for (auto it = running.rbegin(); it != running.rend(); ++it) stop(*it, SIGTERM);
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) {
        // Leaving a temporary folder behind is no reason to fail a test.
    }
}

pid_t TestPlatform::startDaemon(const std::string& path, const std::vector<std::string>& args,
                                const std::string& errPath, uid_t uid) {
    int readyPipe[2];
    if (::pipe2(readyPipe, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = mergedEnvironment({environmentEntry()});
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(readyPipe[1], 1);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ::dup2(err, 2);
        int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(devnull, 0);
        execChild(path, argv, env, uid);
    }
    ::close(readyPipe[1]);
    running_.push_back(pid);
    // Wait for the "ready" line, or for the daemon to give up.
    std::string seen;
    pollfd p{readyPipe[0], POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (seen.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(readyPipe[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    ::close(readyPipe[0]);
    if (seen != "ready\n") {
        stop(pid, SIGKILL);
        return -1;
    }
    return pid;
}

bool TestPlatform::startServiceManager(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), options.begin(), options.end());
    serviceManager_ = startDaemon(binaryPath("svcmgr"), args, dir_ + "/svcmgr.err", 0);
    return serviceManager_ > 0;
}

pid_t TestPlatform::startHost(const std::vector<std::string>& services, const std::string& logPath,
                              std::string* err, uid_t uid) {
    std::vector<std::string> args;
    if (!logPath.empty()) args = {"--log", logPath};
    args.insert(args.end(), services.begin(), services.end());
    return startServer("svchost", args, err, uid);
}

pid_t TestPlatform::startServer(const std::string& program, const std::vector<std::string>& args,
                                std::string* err, uid_t uid) {
    static int count = 0;
    std::string errPath = dir_ + "/" + program + std::to_string(++count) + ".err";
    pid_t pid = startDaemon(binaryPath(program), args, errPath, uid);
    if (err) *err = readFile(errPath);
    return pid;
}

int TestPlatform::stop(pid_t pid, int signal) {
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (*it == pid) {
            running_.erase(it);
            break;
        }
    }
    // Continued first: a SIGCONT that came after SIGTERM could cancel the stop with which
    // the leak check of a sanitized build suspends the exiting process, and hang it.
    if (signal == SIGTERM) ::kill(pid, SIGCONT);
    ::kill(pid, signal);
    int wstatus = 0;
    if (!waitWithTimeout(pid, 10000, &wstatus)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        return -1;
    }
    return decodeStatus(wstatus);
}

pid_t TestPlatform::spawn(const std::string& path, const std::vector<std::string>& args,
                          const std::string& outPath, uid_t uid) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = mergedEnvironment({environmentEntry()});
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ::dup2(out, 1);
        ::dup2(out, 2);
        int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(devnull, 0);
        execChild(path, argv, env, uid);
    }
    if (pid > 0) running_.push_back(pid);
    return pid;
}

int TestPlatform::wait(pid_t pid, int timeoutMs) {
    int wstatus = 0;
    if (waitWithTimeout(pid, timeoutMs, &wstatus)) {
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            if (*it == pid) {
                running_.erase(it);
                break;
            }
        }
        return decodeStatus(wstatus);
    }
    stop(pid, SIGKILL);
    return -1;
}

RunResult TestPlatform::pontrel(const std::vector<std::string>& args, RunOptions options) {
    options.environment.push_back(environmentEntry());
    return runProgram(binaryPath("pontrel"), args, options);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
