/*
 * Wraps the runtime's non-socket kernel calls (epoll, poll, eventfd counters, signalfd, blocking
 * writes, descriptor flags and limits), each turning failure into a negative errno. Every timed
 * wait goes through waitUntil, which turns the timeout into a steady-clock deadline so an
 * interrupted wait resumes with only the time left. waitForDescriptor builds on pollDescriptors
 * and millisecondsLeft, and writeAll falls back on waitForDescriptor when a non-blocking write has
 * no room.
 */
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

namespace pontrel {

namespace {

// For calls that return -1 with errno set; any non-negative result becomes 0, so it suits no call
// whose count matters.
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

namespace {

// Waits with the time left of the deadline, so that an interrupted wait is no longer than
// the one asked for.
template <typename Wait>
int waitUntil(int timeoutMs, Wait wait) {
    // A negative timeout leaves the deadline empty, and each retry then passes -1: no limit. With
    // 500 ms asked and a signal after 200 ms, the retry waits about 300 ms.
    Deadline deadline;
    if (timeoutMs >= 0)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int n = retryInterrupted([&] { return wait(deadline ? millisecondsLeft(deadline) : -1); });
    return n < 0 ? -errno : n;
}

}  // namespace

int waitEpoll(int epoll, std::span<epoll_event> events, int timeoutMs) {
    return waitUntil(timeoutMs, [&](int left) {
        return ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), left);
    });
}

int pollDescriptors(std::span<pollfd> entries, int timeoutMs) {
    return waitUntil(timeoutMs,
                     [&](int left) { return ::poll(entries.data(), entries.size(), left); });
}

// Rounded up, so 1.2 ms left gives 2 and a wait never ends before the deadline; 0 once it has
// passed, and INT_MAX at most.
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
    // An empty deadline means no limit, so the other one wins; on a tie b is returned.
    return *a < *b ? a : b;
}

int waitForDescriptor(int fd, short events, const Deadline& deadline, int cancel) {
    // The cancel entry is only in the span when cancel is not negative. An empty deadline gives
    // -1, so the poll waits for ever.
    pollfd entries[] = {{fd, events, 0}, {cancel, POLLIN, 0}};
    int n = pollDescriptors({entries, cancel >= 0 ? 2u : 1u}, millisecondsLeft(deadline));
    if (n < 0) return n;
    if (n == 0) return -ETIMEDOUT;
    // Any revents on fd, a hang-up or error included, gives 0, leaving the caller's next call to
    // report it; only cancel being ready gives -ECANCELED.
    return entries[0].revents == 0 ? -ECANCELED : 0;
}

int createWakeCounter(UniqueFd* out) {
    out->reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return out->valid() ? 0 : -errno;
}

int signalWakeCounter(int fd) {
    uint64_t one = 1;
    // Adds one to the counter; EAGAIN comes only when the addition would overflow it.
    ssize_t n = retryInterrupted([&] { return ::write(fd, &one, sizeof(one)); });
    // A counter at its maximum wakes its reader already.
    return n < 0 && errno != EAGAIN ? -errno : 0;
}

int drainWakeCounter(int fd) {
    uint64_t count;
    // A read returns the whole count and sets the counter back to zero, so any number of signals
    // is drained at once.
    ssize_t n = retryInterrupted([&] { return ::read(fd, &count, sizeof(count)); });
    // Nothing to drain is no failure.
    return n < 0 && errno != EAGAIN ? -errno : 0;
}

int createSignalReader(const std::vector<int>& signals, UniqueFd* out) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : signals) {
        if (sigaddset(&mask, signal) != 0) return -errno;
    }
    // pthread_sigmask returns its error instead of setting errno. Blocking first keeps the signals
    // from their default action, so they stay pending for the descriptor.
    if (int error = ::pthread_sigmask(SIG_BLOCK, &mask, nullptr); error != 0) return -error;
    out->reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    return out->valid() ? 0 : -errno;
}

int readSignal(int fd) {
    signalfd_siginfo info;
    ssize_t n = retryInterrupted([&] { return ::read(fd, &info, sizeof(info)); });
    if (n < 0) return errno == EAGAIN ? 0 : -errno;
    // A read shorter than one record is treated as no signal.
    return n == sizeof(info) ? static_cast<int>(info.ssi_signo) : 0;
}

void ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

int writeAll(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            if (int status = waitForDescriptor(fd, POLLOUT, std::nullopt); status != 0)
                return status;
        } else {
            // A write of zero bytes with bytes left would loop for ever, so it ends as -EIO.
            return n < 0 ? -errno : -EIO;
        }
    }
    return 0;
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
    // Raising the hard limit needs privilege; a refusal is ignored and the old limits stay.
    if (wanted > 0 && limit.rlim_max < static_cast<rlim_t>(wanted)) {
        rlimit raised{static_cast<rlim_t>(wanted), static_cast<rlim_t>(wanted)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // rlim_t is unsigned, so RLIM_INFINITY would not fit a long and is clamped to LONG_MAX.
    return limit.rlim_cur > LONG_MAX ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

long openDescriptorLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -errno;
    return limit.rlim_cur > LONG_MAX ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

uid_t processUid() {
    return ::getuid();
}

pid_t processPid() {
    return ::getpid();
}

}  // namespace pontrel
