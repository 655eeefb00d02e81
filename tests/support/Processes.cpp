/*
 * Starts and supervises the programs the tests run: daemons that announce readiness on standard
 * output, clients whose output goes to a file, and one-shot runs whose output is captured through
 * pipes. All three go through launch, which forks, lets a callback wire up descriptors, drops to a
 * uid when asked and execs, with a close-on-exec pipe that carries back why an exec failed. For a
 * uid other than root the program runs from a world-readable copy in a temporary folder that also
 * holds the runtime library. TestPlatform owns a temporary folder with the service manager's
 * socket, tracks the pids it started in running_, and stops those still running, newest first,
 * when destroyed.
 */
#include "Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "ProcessInfo.h"

// The current environment, which mergedEnvironment copies.
extern char** environ;

namespace pontrel {

namespace {

using Clock = std::chrono::steady_clock;

// Anything neither exited nor signalled, such as a stopped child, gives -1.
int decodeStatus(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// The pointers point into the strings' own buffers, so the strings must stay alive and unchanged
// while they are used; the trailing null ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// An inherited entry is dropped when it begins with the same NAME= as an extra one, and the extras
// are appended, so they win. For "SVCMGR_SOCKET=/tmp/x" the compared prefix is "SVCMGR_SOCKET=".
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

// What a child that could not exec tells its parent: the step and its errno.
struct ExecFailure {
    int step;  // 0: dropping to the uid, 1: exec
    // The errno at the failed step, turned into text by the parent.
    int error;
};

// Forks a child that sets up its descriptors with `prepare`, dies with the test process,
// drops to the uid if one is given, and execs the program (a copy the uid can reach, when
// it is not root's). The pid, or -1 with *failure saying why the program did not run.
pid_t launch(const std::string& path, std::vector<std::string> argv, std::vector<std::string> env,
             uid_t uid, const std::function<void()>& prepare, std::string* failure) {
    std::string program = path;
    // Root runs the program where it is; any other uid runs a copy, with an LD_LIBRARY_PATH naming
    // only the copies' folder in place of any inherited one.
    if (uid != 0) {
        program = runnableCopy(path, failure);
        if (program.empty()) return -1;
        std::erase_if(env,
                      [](const std::string& e) { return e.rfind("LD_LIBRARY_PATH=", 0) == 0; });
        env.push_back("LD_LIBRARY_PATH=" + runnableCopyDir());
    }
    // Closed by a successful exec; otherwise the child writes why before it exits.
    int status[2];
    // A successful exec closes the write end, so the parent's read ends with 0 bytes; a whole
    // ExecFailure record means the program never ran.
    if (::pipe2(status, O_CLOEXEC) != 0) {
        *failure = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // Built before fork, so the child allocates nothing for them between fork and execve.
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(status[0]);
        // Runs before the drop, so the files it opens are opened with the test process's rights.
        prepare();
        ExecFailure why{0, 0};
        // why.step stays 0 if the drop fails and becomes 1 just before execve, so the record tells
        // which step failed; exit code 126 or 127 says the same.
        if (uid == 0 || dropToUid(uid)) {
            // After the drop, which clears it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            why.step = 1;
            ::execve(program.c_str(), args.data(), envp.data());
        }
        why.error = errno;
        (void)!::write(status[1], &why, sizeof(why));
        _exit(why.step == 0 ? 126 : 127);
    }
    ::close(status[1]);
    if (pid < 0) {
        ::close(status[0]);
        *failure = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    // The parent has closed its write end, so this read returns at the child's exec or with its
    // failure record; EINTR is retried.
    ExecFailure why;
    ssize_t n;
    do {
        n = ::read(status[0], &why, sizeof(why));
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    // A short read, including 0 after a successful exec, means the program runs; only after a
    // whole record is the child reaped and the failure filled in.
    if (n != sizeof(why)) return pid;
    ::waitpid(pid, nullptr, 0);
    *failure = why.step == 0
                   ? "cannot drop to uid " + std::to_string(uid) + " to run " + path
                   : "cannot run " + program + (uid ? " as uid " + std::to_string(uid) : "");
    *failure += std::string(": ") + std::strerror(why.error);
    return -1;
}

// The last lines of a text, each indented, for a failure message.
std::string lastLines(const std::string& text, size_t count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Example: five lines with count 3 start at index 2; with fewer lines than count all are kept.
    // Each kept line starts on a new line indented by four spaces.
    size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); i++) out += "\n    " + lines[i];
    return out;
}

// The copies of runnableCopy, and the folder that holds them until this process exits.
class ProgramCopies {
public:
    ~ProgramCopies() {
        // Runs at static destruction, when the process exits; removal errors are ignored.
        if (dir_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Under the mutex: makes the folder on first use, then hands back the copy already made for a
    // path or makes one named after the file.
    std::string copyOf(const std::string& path, std::string* failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dir_.empty() && !makeFolder(failure)) return "";
        auto found = copies_.find(path);
        if (found != copies_.end()) return found->second;
        std::string copy = dir_ + "/" + std::filesystem::path(path).filename().string();
        if (!copyFile(path, copy, failure)) return "";
        copies_[path] = copy;
        return copy;
    }

    std::string dir() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dir_;
    }

private:
    bool makeFolder(std::string* failure) {
        // mkdtemp makes the folder 0700; 0755 lets other uids enter it and run the copies.
        char pattern[] = "/tmp/pontrel-programs-XXXXXX";
        if (!::mkdtemp(pattern) || ::chmod(pattern, 0755) != 0) {
            *failure = std::string("cannot make a folder for copies of the programs: ") +
                       std::strerror(errno);
            return false;
        }
        dir_ = pattern;
        // The shared runtime library, under its soname, for the example service.
        return copyFile(RUNTIME_LIBRARY, dir_ + "/" + RUNTIME_LIBRARY_SONAME, failure);
    }

    // Copies get mode 0755 so any uid can read and run them; the result of chmod is not checked.
    static bool copyFile(const std::string& from, const std::string& to, std::string* failure) {
        std::error_code error;
        if (!std::filesystem::copy_file(from, to, error)) {
            *failure = "cannot copy " + from + " to " + to + ": " + error.message();
            return false;
        }
        ::chmod(to.c_str(), 0755);
        return true;
    }

    // Guards dir_ and copies_ for calls from several threads.
    std::mutex mutex_;
    std::string dir_;
    // Path of each original to the path of its copy.
    std::map<std::string, std::string> copies_;
};

ProgramCopies& programCopies() {
    // Made on first use, and its destructor removes the folder at exit.
    static ProgramCopies copies;
    return copies;
}

// Polls every 2 ms with WNOHANG. False on timeout or when waitpid fails, as for a pid that is not
// a child or was already reaped; *wstatus is meaningful only after true.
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

// A failed start prints as "-1 (reason)" in assertion messages.
std::ostream& operator<<(std::ostream& out, const Started& started) {
    out << started.pid;
    if (!started.failure.empty()) out << " (" << started.failure << ")";
    return out;
}

std::string binaryPath(const std::string& name) {
    // BINARY_DIR is fixed at build time.
    return std::string(BINARY_DIR) + "/" + name;
}

std::string runnableCopy(const std::string& path, std::string* failure) {
    return programCopies().copyOf(path, failure);
}

std::string runnableCopyDir() {
    // Empty until the first copy has made the folder.
    return programCopies().dir();
}

// Runs a program to its end, capturing standard output and error through two pipes. status is the
// exit code, 128 plus the signal number, -1 on timeout, or 127 with the reason in err when the
// program could not be started.
RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    // Should a pipe fail, the default result comes back and nothing is run.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = mergedEnvironment(options.environment);
    std::string failure;
    pid_t pid = launch(
        path, argv, env, options.uid,
        [&] {
            // The file replaces the pipe's write end, so standard output goes to the file and the
            // pipe sees only what is merged into it; out is read from the file at the end.
            if (!options.outputFile.empty()) {
                // dup2 clears close-on-exec on the new descriptor, so the O_CLOEXEC originals
                // vanish at exec while descriptors 0, 1 and 2 stay.
                int file = ::open(options.outputFile.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ::dup2(file, outPipe[1]);
            }
            int closed[2];
            // A pipe whose read end is closed at once: writes to standard output fail with EPIPE
            // instead of killing the program, since an ignored SIGPIPE stays ignored across exec.
            if (options.closedPipeOutput && ::pipe(closed) == 0) {
                ::close(closed[0]);
                ::dup2(closed[1], outPipe[1]);
                ::signal(SIGPIPE, SIG_IGN);
            }
            ::dup2(outPipe[1], 1);
            ::dup2(options.mergeOutput ? outPipe[1] : errPipe[1], 2);
            // Standard input is /dev/null, so the program never reads the test's input.
            int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(devnull, 0);
            // Set in the child before exec, so only the program gets the lower limit.
            if (options.descriptorLimit > 0) {
                rlimit limit{static_cast<rlim_t>(options.descriptorLimit),
                             static_cast<rlim_t>(options.descriptorLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (options.handedDescriptor == 3) {
                // dup2 onto itself would leave it closed on exec.
                ::fcntl(3, F_SETFD, 0);
            } else if (options.handedDescriptor >= 0) {
                ::dup2(options.handedDescriptor, 3);
            }
        },
        &failure);
    // The parent's copies of the write ends must go, or the reads would never see end of file
    // after the child exits.
    for (int fd : {outPipe[1], errPipe[1]}) ::close(fd);
    if (pid < 0) {
        for (int fd : {outPipe[0], errPipe[0]}) ::close(fd);
        ADD_FAILURE() << failure;
        result.err = failure + "\n";
        result.status = 127;
        return result;
    }
    result.pid = pid;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    int open = 2;
    bool timedOut = false;
    // Both pipes are drained together, so a program that fills one pipe does not block while the
    // other is being read.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // A failed poll, such as one cut short by a signal, is retried until the deadline.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; i++) {
            // A hang-up without data makes read return 0, which closes that side; a closed side is
            // set to -1, which poll ignores.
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
    // On timeout the child is killed and status is -1. A child that closed its outputs but does
    // not exit within another timeoutMs is killed too, and status is left as it was.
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
    // stat checks for a regular file, so an output path such as /dev/null is not read back.
    struct stat output {};
    if (!options.outputFile.empty() && ::stat(options.outputFile.c_str(), &output) == 0 &&
        S_ISREG(output.st_mode)) {
        result.out = readFile(options.outputFile);
    }
    return result;
}

// Each platform gets its own folder, and the service manager's socket lives inside it.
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
    // Passed to the shell in single quotes; mkdtemp names contain none.
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) {
        // Leaving a temporary folder behind is no reason to fail a test.
    }
}

// The daemon's standard output is the ready pipe: the first line it writes must be exactly
// "ready".
Started TestPlatform::startDaemon(const std::string& path, const std::vector<std::string>& args,
                                  const std::string& errPath, uid_t uid) {
    std::string name = std::filesystem::path(path).filename().string();
    int readyPipe[2];
    if (::pipe2(readyPipe, O_CLOEXEC) != 0) return {-1, "pipe: " + std::string(strerror(errno))};
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = mergedEnvironment({environmentEntry()});
    std::string failure;
    pid_t pid = launch(
        path, argv, env, uid,
        [&] {
            ::dup2(readyPipe[1], 1);
            // Standard error goes to errPath, truncated on each start, for the failure message.
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            ::dup2(err, 2);
            int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(devnull, 0);
        },
        &failure);
    ::close(readyPipe[1]);
    if (pid < 0) {
        ::close(readyPipe[0]);
        ADD_FAILURE() << failure;
        return {-1, failure};
    }
    // Recorded at once; a failed start is taken out again by stop.
    running_.push_back(pid);
    // Wait for the "ready" line, or for the daemon to give up.
    std::string seen;
    bool ended = false;
    pollfd p{readyPipe[0], POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // Reads until a newline, end of file or 20 s; the 100 ms poll timeout lets the deadline be
    // checked. Text after the newline in the same read makes seen differ from "ready\n" and counts
    // as a failure.
    while (seen.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(readyPipe[0], buffer, sizeof(buffer));
        if (n <= 0) {
            ended = true;
            break;
        }
        seen.append(buffer, static_cast<size_t>(n));
    }
    ::close(readyPipe[0]);
    if (seen == "ready\n") return {pid, ""};
    // Killed in every failing case; for a daemon that already exited, the wait still gives its own
    // exit status for the message.
    int status = stop(pid, SIGKILL);
    if (ended) {
        failure = name + " exited with status " + std::to_string(status) + " before it was ready";
    } else if (seen.empty()) {
        failure = name + " was not ready within 20 s and was killed";
    } else {
        failure = name + " wrote '" + seen.substr(0, seen.find('\n')) + "' instead of ready";
    }
    std::string err = readFile(errPath);
    failure += err.empty() ? "; nothing on its standard error"
                           : "; the end of its standard error:" + lastLines(err, 10);
    return {-1, failure};
}

::testing::AssertionResult TestPlatform::startServiceManager(
    const std::vector<std::string>& options) {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), options.begin(), options.end());
    // Always as uid 0, so launch runs the program in place and needs no copy.
    Started started = startDaemon(binaryPath("svcmgr"), args, dir_ + "/svcmgr.err", 0);
    serviceManager_ = started.pid;
    if (started.pid > 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << started.failure;
}

Started TestPlatform::startHost(const std::vector<std::string>& services,
                                const std::string& logPath, std::string* err, uid_t uid) {
    std::vector<std::string> args;
    // The log option comes before the service specs.
    if (!logPath.empty()) args = {"--log", logPath};
    args.insert(args.end(), services.begin(), services.end());
    return startServer("svchost", args, err, uid);
}

Started TestPlatform::startServer(const std::string& program, const std::vector<std::string>& args,
                                  std::string* err, uid_t uid) {
    // Shared by every platform in the process, so each server's error file has a new name, such as
    // svchost1.err then svchost2.err.
    static int count = 0;
    std::string errPath = dir_ + "/" + program + std::to_string(++count) + ".err";
    Started started = startDaemon(binaryPath(program), args, errPath, uid);
    // Holds what the server wrote to standard error by the time it was ready or gave up.
    if (err) *err = readFile(errPath);
    return started;
}

// Removed from running_ first, so the destructor does not stop it again. After 10 s without exit
// it is killed and -1 is returned.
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
    std::string failure;
    pid_t pid = launch(
        path, argv, env, uid,
        [&] {
            // Standard output and error share one open file, so their writes interleave at one
            // offset rather than overwriting each other.
            int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            ::dup2(out, 1);
            ::dup2(out, 2);
            int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(devnull, 0);
        },
        &failure);
    if (pid < 0) {
        ADD_FAILURE() << failure;
        return -1;
    }
    running_.push_back(pid);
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
    // On timeout stop kills it and removes it from running_; the status of that kill is dropped
    // and -1 returned.
    stop(pid, SIGKILL);
    return -1;
}

RunResult TestPlatform::pontrel(const std::vector<std::string>& args, RunOptions options) {
    // options is a copy, so the caller's environment list stays as it was.
    options.environment.push_back(environmentEntry());
    return runProgram(binaryPath("pontrel"), args, options);
}

std::string afterStartupLine(const std::string& text) {
    size_t end = text.find('\n');
    // Only a first line that starts with "svcmgr " and contains ": socket " is removed; any other
    // text, including text with no newline, comes back whole.
    if (text.rfind("svcmgr ", 0) != 0 || end == std::string::npos ||
        text.substr(0, end).find(": socket ") == std::string::npos) {
        return text;
    }
    return text.substr(end + 1);
}

std::string readFile(const std::string& path) {
    // A missing or unreadable file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // Lines come without their newlines, and a final line with no newline is still included.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace pontrel
