#include "SystemCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace {

int statusOf(int result) {
    return result < 0 ? -errno : 0;
}

}  // namespace

int createEpoll(UniqueFd* out) {
    out->reset(::epoll_create1(EPOLL_CLOEXEC));
    return out->valid() ? 0 : -errno;
}

int controlEpoll(int epoll, int operation, int fd, uint32_t events, uint64_t data) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = data;
    return statusOf(::epoll_ctl(epoll, operation, fd, &event));
}

int waitEpoll(int epoll, std::span<epoll_event> events, int timeoutMs) {
    int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : -errno;
    return n;
}

int pollDescriptors(std::span<pollfd> entries, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int n = ::poll(entries.data(), entries.size(), timeoutMs);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
        if (timeoutMs > 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

int millisecondsLeft(const Deadline& deadline) {
    if (!deadline) return -1;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

bool passed(const Deadline& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

Deadline earlier(const Deadline& a, const Deadline& b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

int waitForDescriptor(int fd, short events, const Deadline& deadline) {
    pollfd entry{fd, events, 0};
    int n = pollDescriptors({&entry, 1}, millisecondsLeft(deadline));
    if (n < 0) return n;
    return n == 0 ? -ETIMEDOUT : 0;
}

int createWakeCounter(UniqueFd* out) {
    out->reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return out->valid() ? 0 : -errno;
}

int signalWakeCounter(int fd) {
    uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
    // A counter at its maximum wakes its reader already.
    return n < 0 && errno != EAGAIN ? -errno : 0;
}

void drainWakeCounter(int fd) {
    uint64_t count;
    while (::read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

int createSignalReader(const std::vector<int>& signals, UniqueFd* out) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : signals) {
        if (sigaddset(&mask, signal) != 0) return -errno;
    }
    if (int error = ::pthread_sigmask(SIG_BLOCK, &mask, nullptr); error != 0) return -error;
    out->reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    return out->valid() ? 0 : -errno;
}

int readSignal(int fd) {
    signalfd_siginfo info;
    ssize_t n;
    do {
        n = ::read(fd, &info, sizeof(info));
    } while (n < 0 && errno == EINTR);
    return n == sizeof(info) ? static_cast<int>(info.ssi_signo) : 0;
}

void ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

int writeAll(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -errno;
        } else {
            return n < 0 ? -errno : -EIO;
        }
    }
    return 0;
}

int openForAppend(const std::string& path, UniqueFd* out) {
    out->reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return out->valid() ? 0 : -errno;
}

int openPlaceholder(UniqueFd* out) {
    out->reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return out->valid() ? 0 : -errno;
}

int duplicateDescriptor(int fd, UniqueFd* out) {
    out->reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return out->valid() ? 0 : -errno;
}

int setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -errno;
    return statusOf(::fcntl(fd, F_SETFL, flags | O_NONBLOCK));
}

long raiseDescriptorLimit(long wanted) {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -errno;
    if (wanted > 0 && limit.rlim_max < static_cast<rlim_t>(wanted)) {
        rlimit raised{static_cast<rlim_t>(wanted), static_cast<rlim_t>(wanted)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur > LONG_MAX ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

uid_t processUid() {
    return ::getuid();
}

pid_t processPid() {
    return ::getpid();
}
