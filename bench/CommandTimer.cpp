// command-timer: starts each command afresh many times, interleaved, and reports the median
// wall time and the peak resident memory of every run.
//
//   command-timer RUNS -- CMD [ARG...] [-- CMD [ARG...]]...
//
// Prints one line per command: median wall time in microseconds, fastest run in microseconds
// and the median of the peak resident set sizes in KiB, separated by tabs. Standard input and
// output of each command are /dev/null; standard error is inherited. One warm-up run of every
// command comes first. Each round runs every command once, starting with a different one each
// round, so that noise on the machine falls on all of them alike. A command that exits with a
// non-zero status stops the measurement with status 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Sample {
    long wallMicros = 0;
    long peakKib = 0;
};

struct Command {
    std::vector<char*> argv;
    std::vector<long> walls;
    std::vector<long> peaks;
};

long nowNanos() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Started with fork rather than posix_spawn: a vfork child's peak memory would include this
// whole process, a forked one only the few pages of its own it has written.
bool runOnce(const Command& command, Sample* sample) {
    long start = nowNanos();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
            _exit(126);
        }
        close(in);
        close(out);
        execvp(command.argv[0], command.argv.data());
        std::fprintf(stderr, "command-timer: cannot start %s: %s\n", command.argv[0],
                     std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    long end = nowNanos();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command-timer: %s failed (status %d)\n", command.argv[0], status);
        return false;
    }
    sample->wallMicros = (end - start) / 1000;
    sample->peakKib = usage.ru_maxrss;
    return true;
}

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int usage() {
    std::fprintf(stderr, "usage: command-timer RUNS -- CMD [ARG...] [-- CMD [ARG...]]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) return usage();
    int runs = std::atoi(argv[1]);
    if (runs < 1) return usage();
    std::vector<Command> commands;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else {
            commands.back().argv.push_back(argv[i]);
        }
    }
    for (Command& command : commands) {
        if (command.argv.empty()) return usage();
        command.argv.push_back(nullptr);
    }
    Sample sample;
    for (const Command& command : commands) {
        if (!runOnce(command, &sample)) return 1;
    }
    for (int round = 0; round < runs; round++) {
        for (size_t k = 0; k < commands.size(); k++) {
            Command& command = commands[(k + static_cast<size_t>(round)) % commands.size()];
            if (!runOnce(command, &sample)) return 1;
            command.walls.push_back(sample.wallMicros);
            command.peaks.push_back(sample.peakKib);
        }
    }
    for (const Command& command : commands) {
        long fastest = *std::min_element(command.walls.begin(), command.walls.end());
        std::printf("%ld\t%ld\t%ld\n", median(command.walls), fastest, median(command.peaks));
    }
    return 0;
}
