// One line on standard error for what the runtime caught and went on from: what a program's
// callback, or a call on a thread of the host's, let out.
#pragma once

namespace pontrel {

// "PROGRAM: WHERE threw: WHAT"
void reportCaught(const char* where, const char* what);

}  // namespace pontrel
