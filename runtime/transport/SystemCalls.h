// The kernel calls of the runtime that are not about its sockets (those are in Socket.h).
// Each returns 0 (or a count, where it says so) or a negative errno, and retries what a
// signal interrupted.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Deadline.h"
#include "UniqueFd.h"

namespace pontrel {

// Makes the call again for as long as a signal interrupts it, and returns what it returned
// last: the one place that knows of EINTR.
template <typename Call>
auto retryInterrupted(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

[[nodiscard]] int createEpoll(UniqueFd* out);
// EPOLL_CTL_ADD, _MOD or _DEL; `data` comes back with the fd's events.
[[nodiscard]] int controlEpoll(int epoll, int operation, int fd, uint32_t events, uint64_t data);
// The number of events that arrived (0 when the time ran out), or a negative errno. A wait
// that a signal interrupts goes on for the rest of its time.
[[nodiscard]] int waitEpoll(int epoll, std::span<epoll_event> events, int timeoutMs);

// poll(2) with interrupted waits resumed: the number of entries with events, 0 when the time
// ran out, or a negative errno.
[[nodiscard]] int pollDescriptors(std::span<pollfd> entries, int timeoutMs);

// Waits until the descriptor has one of the events (POLLIN, POLLOUT), or anything that ends
// it: 0, -ETIMEDOUT once the deadline has passed, -ECANCELED once `cancel` (if not -1) is
// readable, or another negative errno.
[[nodiscard]] int waitForDescriptor(int fd, short events, const Deadline& deadline,
                                    int cancel = -1);

// A counter that wakes whoever polls it.
[[nodiscard]] int createWakeCounter(UniqueFd* out);
[[nodiscard]] int signalWakeCounter(int fd);
[[nodiscard]] int drainWakeCounter(int fd);

// Blocks the signals for the calling thread and the threads it starts afterwards, and
// delivers them through the descriptor instead.
[[nodiscard]] int createSignalReader(const std::vector<int>& signals, UniqueFd* out);
// The next pending signal, 0 when none is, or a negative errno.
[[nodiscard]] int readSignal(int fd);
// A broken pipe is reported by the write that meets it, not by a signal that kills.
void ignoreBrokenPipes();

// Writes all of the bytes, waiting for room when the descriptor is non-blocking; stops at
// the first other failure.
[[nodiscard]] int writeAll(int fd, std::span<const char> bytes);
// A descriptor held only to be given back when the table is full (see Listener).
[[nodiscard]] int openPlaceholder(UniqueFd* out);
[[nodiscard]] int duplicateDescriptor(int fd, UniqueFd* out);
[[nodiscard]] int setNonBlocking(int fd);

// Raises the soft limit on open descriptors to the hard one, and both to `wanted` when the
// hard one is lower and the process may raise it; returns the limit now in force, or a
// negative errno.
[[nodiscard]] long raiseDescriptorLimit(long wanted = 0);

// The soft limit on open descriptors, or a negative errno.
[[nodiscard]] long openDescriptorLimit();

uid_t processUid();
pid_t processPid();

}  // namespace pontrel
