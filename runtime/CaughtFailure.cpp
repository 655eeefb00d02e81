/*
 * Prefixes each report with the short program name that glibc keeps.
 */
#include "CaughtFailure.h"

#include <cerrno>

#include "TextOutput.h"

namespace pontrel {

void reportCaught(const char* where, const char* what) {
    aerr << program_invocation_short_name << ": " << where << " threw: " << what << endl;
}

}  // namespace pontrel
