// command-timer: starts each command afresh many times, interleaved, and reports the median
// wall time and the peak resident memory of every run.
//
//   command-timer RUNS OUT CMD [ARG...] [OUT CMD [ARG...]]...
//
// where each OUT says where that command's standard output goes: "--" /dev/null,
// "--file=PATH" the regular file PATH (emptied before every run), "--pipe" a pipe read by a
// process of its own that discards what it reads.
//
// Prints one line per command: median wall time in microseconds, fastest run in microseconds
// and the median of the peak resident set sizes in KiB, separated by tabs. Standard input is
// /dev/null and standard error is inherited. One warm-up run of every command comes first.
// Each round runs every command once, starting with a different one each round, so that noise
// on the machine falls on all of them alike. A command that exits with a non-zero status stops
// the measurement with status 1.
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
#include <string>
#include <vector>

namespace {

struct Sample {
    long wallMicros = 0;
    long peakKib = 0;
};

enum class Output { DEV_NULL, REGULAR_FILE, PIPE };

struct Command {
    Output output = Output::DEV_NULL;
    std::string path;
    std::vector<char*> argv;
    std::vector<long> walls;
    std::vector<long> peaks;
};

long nowNanos() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Where the command's standard output goes, opened before the clock starts so that only the
// command's own writes are timed. A pipe gets its reader here too.
struct Sink {
    int fd = -1;
    pid_t reader = -1;
};

bool openSink(const Command& command, Sink* sink) {
    if (command.output == Output::DEV_NULL) {
        sink->fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        return sink->fd >= 0;
    }
    if (command.output == Output::REGULAR_FILE) {
        sink->fd = open(command.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return sink->fd >= 0;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0) return false;
    sink->reader = fork();
    if (sink->reader < 0) return false;
    if (sink->reader == 0) {
        close(ends[1]);
        char buffer[65536];
        while (read(ends[0], buffer, sizeof buffer) > 0) {
        }
        _exit(0);
    }
    close(ends[0]);
    sink->fd = ends[1];
    return true;
}

// Started with fork rather than posix_spawn: a vfork child's peak memory would include this
// whole process, a forked one only the few pages of its own it has written.
bool runOnce(const Command& command, Sample* sample) {
    Sink sink;
    if (!openSink(command, &sink)) {
        std::fprintf(stderr, "command-timer: cannot open the output of %s: %s\n", command.argv[0],
                     std::strerror(errno));
        return false;
    }
    long start = nowNanos();
    pid_t pid = fork();
    if (pid < 0) {
        close(sink.fd);
        return false;
    }
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(sink.fd, STDOUT_FILENO) < 0) {
            _exit(126);
        }
        close(in);
        execvp(command.argv[0], command.argv.data());
        std::fprintf(stderr, "command-timer: cannot start %s: %s\n", command.argv[0],
                     std::strerror(errno));
        _exit(127);
    }
    // The reader sees the end of the pipe once the command has exited.
    close(sink.fd);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    long end = nowNanos();
    if (sink.reader > 0 && waitpid(sink.reader, nullptr, 0) != sink.reader) return false;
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
    std::fprintf(stderr,
                 "usage: command-timer RUNS OUT CMD [ARG...] [OUT CMD [ARG...]]...\n"
                 "  OUT: -- (/dev/null), --file=PATH or --pipe\n");
    return 2;
}

// Whether the word starts a command, and if so where that command's output goes.
bool startsCommand(const char* word, Command* command) {
    constexpr const char* FILE_PREFIX = "--file=";
    if (std::strcmp(word, "--") == 0) {
        command->output = Output::DEV_NULL;
    } else if (std::strcmp(word, "--pipe") == 0) {
        command->output = Output::PIPE;
    } else if (std::strncmp(word, FILE_PREFIX, std::strlen(FILE_PREFIX)) == 0 &&
               word[std::strlen(FILE_PREFIX)] != '\0') {
        command->output = Output::REGULAR_FILE;
        command->path = word + std::strlen(FILE_PREFIX);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    int runs = std::atoi(argv[1]);
    if (runs < 1) return usage();
    std::vector<Command> commands;
    for (int i = 2; i < argc; i++) {
        Command next;
        if (startsCommand(argv[i], &next)) {
            commands.push_back(next);
        } else if (commands.empty()) {
            return usage();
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
