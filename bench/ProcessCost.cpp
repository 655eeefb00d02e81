// process-cost: what one run of a command costs, in CPU time and in system calls, in the
// command itself and in the running processes that serve it (svcmgr and svchost).
//
//   process-cost RUNS CPU PID[,PID...] CMD [ARG...]
//
// The command runs RUNS times in each of two ways, alternating: once for CPU time, once with a
// counter of system calls on every process. Counting makes each system call a little dearer,
// so the CPU time comes from runs without the counter. CPU is the CPU the command is pinned to,
// or "any"; the script pins the daemons itself.
//
// CPU time: the command's from wait4 (user and system), a daemon's from its process CPU clock
// (clock_getcpuclockid: every thread, in nanoseconds) before the command starts and once the
// daemon has gone back to sleep after the command ended, so that what it does for the
// command's last hang-up counts too. System calls: the kernel's raw_syscalls:sys_enter
// tracepoint, counted by perf_event_open on the command (from its exec on, with its threads)
// and on every thread of each daemon. Without that tracepoint (no tracefs, no permission)
// the counts are "-".
//
// Prints one line per process, the command first, then one for all of them together: its
// name, the median CPU time in microseconds and the median number of system calls, separated
// by tabs. The line "all" holds the medians of the sums of each run. A last line, "wall", has
// the median wall time of the command in the runs for CPU time, in microseconds. Standard
// input and output of the command are /dev/null. A command that exits with a non-zero status stops
// the measurement with status 1.
#include <dirent.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Process {
    pid_t pid = -1;
    std::string name;
    std::vector<long> cpuMicros;
    std::vector<long> calls;
};

std::string readFirstLine(const std::string& path) {
    std::string line;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return line;
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, file) != nullptr) line = buffer;
    std::fclose(file);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

std::vector<pid_t> threadsOf(pid_t pid) {
    std::vector<pid_t> threads;
    std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') threads.push_back(std::atoi(entry->d_name));
    }
    closedir(dir);
    return threads;
}

// The process's CPU time so far, every thread, in nanoseconds; -1 when it has gone.
long cpuNanos(pid_t pid) {
    clockid_t clock;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) return -1;
    return now.tv_sec * 1000000000L + now.tv_nsec;
}

// Whether every thread of the process is asleep: no work is left for it, or it waits for
// another.
bool asleep(pid_t pid) {
    for (pid_t tid : threadsOf(pid)) {
        std::string stat = readFirstLine("/proc/" + std::to_string(pid) + "/task/" +
                                         std::to_string(tid) + "/stat");
        size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size()) return false;
        char state = stat[end + 2];
        if (state != 'S' && state != 'I') return false;
    }
    return true;
}

// Waits until the daemons have done what the command left them: every thread asleep, twice,
// with no CPU time spent in between; at most 2 s.
void waitForDaemons(const std::vector<Process>& daemons) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<long> before;
    while (std::chrono::steady_clock::now() < giveUp) {
        std::vector<long> now;
        bool sleeping = true;
        for (const Process& daemon : daemons) {
            sleeping = sleeping && asleep(daemon.pid);
            now.push_back(cpuNanos(daemon.pid));
        }
        if (sleeping && now == before) return;
        before = sleeping ? now : std::vector<long>{};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The id of the tracepoint at the entry of every system call; -1 without tracefs.
long syscallTracepoint() {
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
        std::string id = readFirstLine(path);
        if (!id.empty()) return std::atol(id.c_str());
    }
    return -1;
}

int openCounter(long tracepoint, pid_t pid, bool onExec) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = static_cast<uint64_t>(tracepoint);
    attr.inherit = 1;
    attr.disabled = onExec ? 1 : 0;
    attr.enable_on_exec = onExec ? 1 : 0;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

long readCounter(int fd) {
    uint64_t value = 0;
    if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return -1;
    return static_cast<long>(value);
}

struct RunResult {
    bool ok = false;
    long cpuMicros = 0;  // of the command, from wait4
};

long nowMicros() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// Starts the command, pinned, held before exec until released through the pipe, so that a
// counter can be opened on it first.
pid_t startHeld(char** argv, int cpu, int* release) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (cpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        close(ends[1]);
        char go;
        if (read(ends[0], &go, 1) != 1) _exit(126);
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
        execvp(argv[0], argv);
        std::fprintf(stderr, "process-cost: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(ends[0]);
    *release = ends[1];
    return pid;
}

RunResult finish(pid_t pid, const char* name) {
    RunResult result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "process-cost: %s failed (status %d)\n", name, status);
        return result;
    }
    result.ok = true;
    result.cpuMicros = usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec +
                       usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec;
    return result;
}

bool release(int fd) {
    bool ok = write(fd, "x", 1) == 1;
    close(fd);
    return ok;
}

// One run for CPU time: appends the command's and each daemon's to theirs.
bool runForCpu(char** argv, int cpu, Process* command, std::vector<Process>* daemons,
               std::vector<long>* walls) {
    int go = -1;
    pid_t pid = startHeld(argv, cpu, &go);
    if (pid < 0) return false;
    std::vector<long> before;
    for (const Process& daemon : *daemons) before.push_back(cpuNanos(daemon.pid));
    long start = nowMicros();
    if (!release(go)) return false;
    RunResult result = finish(pid, argv[0]);
    if (!result.ok) return false;
    walls->push_back(nowMicros() - start);
    waitForDaemons(*daemons);
    command->cpuMicros.push_back(result.cpuMicros);
    for (size_t i = 0; i < daemons->size(); i++) {
        long after = cpuNanos((*daemons)[i].pid);
        if (after < 0 || before[i] < 0) {
            std::fprintf(stderr, "process-cost: %s has gone\n", (*daemons)[i].name.c_str());
            return false;
        }
        (*daemons)[i].cpuMicros.push_back((after - before[i]) / 1000);
    }
    return true;
}

// One run with system calls counted: appends the command's and each daemon's count.
bool runForCalls(long tracepoint, char** argv, int cpu, Process* command,
                 std::vector<Process>* daemons) {
    std::vector<std::vector<int>> counters;
    for (const Process& daemon : *daemons) {
        counters.emplace_back();
        for (pid_t tid : threadsOf(daemon.pid)) {
            int fd = openCounter(tracepoint, tid, false);
            if (fd < 0) {
                std::fprintf(stderr, "process-cost: cannot count the system calls of %s: %s\n",
                             daemon.name.c_str(), std::strerror(errno));
                return false;
            }
            counters.back().push_back(fd);
        }
    }
    int go = -1;
    pid_t pid = startHeld(argv, cpu, &go);
    if (pid < 0) return false;
    int own = openCounter(tracepoint, pid, true);
    if (own < 0) {
        std::fprintf(stderr, "process-cost: cannot count the system calls of %s: %s\n", argv[0],
                     std::strerror(errno));
        kill(pid, SIGKILL);
        close(go);
        finish(pid, argv[0]);
        return false;
    }
    if (!release(go)) return false;
    bool ok = finish(pid, argv[0]).ok;
    waitForDaemons(*daemons);
    command->calls.push_back(readCounter(own));
    close(own);
    for (size_t i = 0; i < daemons->size(); i++) {
        long sum = 0;
        for (int fd : counters[i]) {
            sum += readCounter(fd);
            close(fd);
        }
        (*daemons)[i].calls.push_back(sum);
    }
    return ok;
}

long median(std::vector<long> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The sums over the processes, run by run.
std::vector<long> sums(const std::vector<Process>& processes, std::vector<long> Process::*values) {
    std::vector<long> total((processes.front().*values).size(), 0);
    for (const Process& process : processes) {
        for (size_t i = 0; i < total.size(); i++) total[i] += (process.*values)[i];
    }
    return total;
}

void printLine(const std::string& name, const std::vector<long>& cpu,
               const std::vector<long>& calls) {
    std::string counted = calls.empty() ? "-" : std::to_string(median(calls));
    std::printf("%s\t%ld\t%s\n", name.c_str(), median(cpu), counted.c_str());
}

int usage() {
    std::fprintf(stderr, "usage: process-cost RUNS CPU|any PID[,PID...] CMD [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    int runs = std::atoi(argv[1]);
    int cpu = std::strcmp(argv[2], "any") == 0 ? -1 : std::atoi(argv[2]);
    if (runs < 1) return usage();
    std::vector<Process> daemons;
    for (char* word = std::strtok(argv[3], ","); word != nullptr;
         word = std::strtok(nullptr, ",")) {
        Process daemon;
        daemon.pid = std::atoi(word);
        daemon.name = readFirstLine("/proc/" + std::to_string(daemon.pid) + "/comm");
        if (daemon.pid <= 0 || daemon.name.empty()) {
            std::fprintf(stderr, "process-cost: no process %s\n", word);
            return 2;
        }
        daemons.push_back(daemon);
    }
    char** command = argv + 4;
    Process self;
    self.name = command[0];
    self.name = self.name.substr(self.name.rfind('/') + 1);

    long tracepoint = syscallTracepoint();
    if (tracepoint < 0) {
        std::fprintf(stderr,
                     "process-cost: no raw_syscalls:sys_enter tracepoint (is tracefs "
                     "mounted?); system calls are not counted\n");
    } else if (int probe = openCounter(tracepoint, getpid(), false); probe < 0) {
        std::fprintf(stderr,
                     "process-cost: cannot count system calls (%s); they are not "
                     "counted\n",
                     std::strerror(errno));
        tracepoint = -1;
    } else {
        close(probe);
    }
    // A warm-up run, not kept: the command's pages in the page cache, the daemons' memory
    // grown to what a run needs.
    Process ignored = self;
    std::vector<Process> ignoredDaemons = daemons;
    std::vector<long> walls;
    if (!runForCpu(command, cpu, &ignored, &ignoredDaemons, &walls)) return 1;
    walls.clear();
    for (int run = 0; run < runs; run++) {
        if (!runForCpu(command, cpu, &self, &daemons, &walls)) return 1;
        if (tracepoint >= 0 && !runForCalls(tracepoint, command, cpu, &self, &daemons)) return 1;
    }
    std::vector<Process> all{self};
    all.insert(all.end(), daemons.begin(), daemons.end());
    for (const Process& process : all) printLine(process.name, process.cpuMicros, process.calls);
    printLine("all", sums(all, &Process::cpuMicros),
              tracepoint >= 0 ? sums(all, &Process::calls) : std::vector<long>{});
    std::printf("wall\t%ld\n", median(walls));
    return 0;
}
