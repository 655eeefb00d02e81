/*
 * Reads per-process and machine-wide figures from /proc (descriptor counts, resident memory, Unix
 * socket inodes) and offers polling helpers that wait for a figure to settle or a condition to
 * hold. The socket helpers match the inodes that /proc/PID/fd links name as socket:[N] against the
 * inode column of /proc/net/unix. The privilege helpers drop groups, gid and uid in that order and
 * only then arm the parent-death signal. Nothing here keeps state between calls.
 */
#include "ProcessInfo.h"

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>

namespace pontrel {

// Skips names beginning with '.', which are the . and .. entries. The directory opened here is a
// descriptor of this process, so it adds one only when pid is this process.
long openDescriptorCount(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return -1;
    long count = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    ::closedir(dir);
    return count;
}

// Two passes: first the set of socket inodes behind this process's descriptors, then the
// /proc/net/unix rows whose path starts with '@' and whose inode is in that set. A socket reached
// through several descriptors is in the set once.
long autoboundSocketCount(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return -1;
    std::set<std::string> inodes;
    while (dirent* entry = ::readdir(dir)) {
        char target[64];
        std::string link = folder + "/" + entry->d_name;
        // readlink does not terminate the text, so n gives its length; . and .. are not links and
        // give n < 0, so they are skipped.
        ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        // For "socket:[12345]" (14 characters), substr(8, 14 - 9) drops the prefix and the closing
        // bracket and leaves "12345".
        std::string text(target, static_cast<size_t>(n));
        // "socket:[INODE]"
        if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(dir);
    // Num RefCount Protocol Flags Type St Inode Path: an abstract path begins with '@'.
    std::ifstream table("/proc/net/unix");
    long count = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string skip, inode, path;
        // Six skipped fields reach the inode. The header row yields "Inode" and "Path" and is not
        // counted, and a socket with no address leaves path empty.
        for (int i = 0; i < 6; i++) fields >> skip;
        fields >> inode >> path;
        count += !path.empty() && path[0] == '@' && inodes.count(inode) > 0;
    }
    return count;
}

long settledDescriptorCount(pid_t pid) {
    // The last value once settled, not the highest.
    return settledValue([pid] { return openDescriptorCount(pid); });
}

// Each change restarts the 200 ms quiet window, and the 5 s deadline ends the wait regardless.
// Example: a count that drops from 12 to 10 at 50 ms and then holds gives 10 after about 250 ms.
long settledValue(const std::function<long()>& read, bool highest) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    long last = read();
    long top = last;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - since < std::chrono::milliseconds(200)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        long now = read();
        if (now != last) since = std::chrono::steady_clock::now();
        last = now;
        // The first read counts too, so top is never below the starting value.
        top = std::max(top, now);
    }
    return highest ? top : last;
}

long residentKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // std::stol skips the spaces after the colon and stops at the unit, so "VmRSS:     5120
        // kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

namespace {

// Every row after the header adds its inode; a row too short to reach the inode column fails the
// extraction and adds nothing.
std::unordered_set<unsigned long> unixSocketInodes() {
    std::unordered_set<unsigned long> inodes;
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        // Num RefCount Protocol Flags Type St Inode [Path]
        std::istringstream fields(line);
        std::string field;
        // The empty body only consumes the six leading fields.
        for (int i = 0; i < 6 && fields >> field; i++) {
        }
        unsigned long inode = 0;
        if (fields >> inode) inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

long unixSocketCount() {
    return static_cast<long>(unixSocketInodes().size());
}

// Starts from every Unix socket on the machine, erases the ones any process outside the list
// holds, then keeps only those still listed afterwards. A process whose descriptor folder cannot
// be opened is skipped, so its sockets stay in the count.
long unixSocketsOf(const std::vector<pid_t>& processes) {
    std::unordered_set<unsigned long> inodes = unixSocketInodes();
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are wholly a positive number are processes; "self" or "net" stop strtol
        // at once and are skipped.
        if (*end != '\0' || pid <= 0) continue;
        if (std::find(processes.begin(), processes.end(), static_cast<pid_t>(pid)) !=
            processes.end()) {
            continue;
        }
        std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* fd = ::readdir(dir)) {
            if (fd->d_name[0] == '.') continue;
            char target[64];
            // Read relative to the open folder; the target is then terminated at n, which sscanf
            // needs.
            ssize_t n = ::readlinkat(::dirfd(dir), fd->d_name, target, sizeof(target) - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.erase(inode);
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    // Those closed meanwhile were held by whoever closed them.
    std::unordered_set<unsigned long> still = unixSocketInodes();
    return static_cast<long>(std::count_if(
        inodes.begin(), inodes.end(), [&](unsigned long inode) { return still.count(inode); }));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        // One more check after the deadline, so a condition that came true during the last sleep
        // still counts. A zero limit checks at least twice.
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Tries to lift the hard limit when it is below wanted, then sets the soft limit to whatever hard
// limit applies and reads it back. Example: soft 1024, hard 4096, wanted 20000, unprivileged: the
// raise fails and 4096 is returned. 0 only when the first getrlimit fails.
size_t raiseDescriptorLimit(size_t wanted) {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_max < wanted) {
        rlimit higher{wanted, wanted};
        // Only a privileged process may raise its hard limit; otherwise take what there is.
        if (::setrlimit(RLIMIT_NOFILE, &higher) == 0) limit = higher;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

bool dropToUid(uid_t uid, gid_t gid) {
    if (gid == SAME_AS_UID) gid = uid;
    // Groups and gid change first, while the process still has the privilege that setuid gives up.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

int runAsUid(uid_t uid, const std::function<int()>& fn, gid_t gid) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!dropToUid(uid, gid)) _exit(126);
        // After the drop, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(fn());
    }
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms with WNOHANG so that a child still running after 60 s can be killed and
    // reaped.
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    // A child ended by a signal gives 128 plus the signal number, as a shell reports it.
    return 128 + WTERMSIG(wstatus);
}

// Compile-time detection: GCC defines __SANITIZE_ADDRESS__, Clang answers through __has_feature.
// Only AddressSanitizer is looked for.
bool memoryIsReturned() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

bool attacksAtDefaults() {
    const char* defaults = std::getenv("PONTREL_ATTACKS_AT_DEFAULTS");
    // Only the exact text 1 counts; unset or any other value gives false.
    return defaults && std::string(defaults) == "1";
}

std::vector<std::string> attackManagerOptions() {
    if (attacksAtDefaults()) return {};
    // Each option is one argument and its value the next one.
    return {"--max-descriptors",
            "1700",
            "--max-connections-per-uid",
            "200",
            "--max-names-per-uid",
            "8",
            "--max-pending-attach-per-uid",
            "8",
            "--max-references-per-uid",
            "8",
            "--max-pending-attach-per-host",
            "32",
            "--max-bytes-per-uid",
            "1048576",
            "--max-bytes",
            "33554432"};
}

}  // namespace pontrel
