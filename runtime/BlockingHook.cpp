/*
 * Keeps the process-wide hook and stop descriptor in atomics, so any thread may set or read either
 * without a lock.
 */
#include "BlockingHook.h"

#include <atomic>

namespace pontrel {

namespace {

std::atomic<BlockingHook> hook{nullptr};
std::atomic<int> stopFd{-1};

}  // namespace

void setBlockingHook(BlockingHook next) {
    hook = next;
}

void runBlockingHook() {
    if (BlockingHook current = hook.load()) current();
}

void setStopDescriptor(int fd) {
    stopFd = fd;
}

int stopDescriptor() {
    return stopFd.load();
}

}  // namespace pontrel
