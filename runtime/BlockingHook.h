// What a thread of this process looks at when it blocks on another process for a reply. The
// hook runs first, so that whatever that process may be watching of this one, such as its
// buffered output, is out by then. The stop descriptor ends the wait: once a signal that
// stops the process is pending there, no call waits on.
#pragma once

namespace pontrel {

using BlockingHook = void (*)();

// Replaces the hook; null for none.
void setBlockingHook(BlockingHook hook);
void runBlockingHook();

// The descriptor that is readable once the process is asked to stop; -1 for none.
void setStopDescriptor(int fd);
int stopDescriptor();

}  // namespace pontrel
