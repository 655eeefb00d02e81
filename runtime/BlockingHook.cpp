#include "BlockingHook.h"

#include <atomic>

namespace {

std::atomic<BlockingHook> hook{nullptr};

}  // namespace

void setBlockingHook(BlockingHook next) {
    hook = next;
}

void runBlockingHook() {
    if (BlockingHook current = hook.load()) current();
}
