#include "BlockingHook.h"

#include <atomic>

namespace pontrel {

namespace {

std::atomic<BlockingHook> hook{nullptr};

}  // namespace

void setBlockingHook(BlockingHook next) {
    hook = next;
}

void runBlockingHook() {
    if (BlockingHook current = hook.load()) current();
}

}  // namespace pontrel
