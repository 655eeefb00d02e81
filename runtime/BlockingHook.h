// Runs before a thread of this process blocks on another process for a reply. Whatever that
// process may be watching of this one, such as its buffered output, is out by then.
#pragma once

namespace pontrel {

using BlockingHook = void (*)();

// Replaces the hook; null for none.
void setBlockingHook(BlockingHook hook);
void runBlockingHook();

}  // namespace pontrel
