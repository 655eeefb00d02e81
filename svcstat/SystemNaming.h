// Who a uid and a pid are on this system: the account database's name for the uid, and the
// command name of /proc/PID/comm, each asked once per run.
#pragma once

#include "Reports.h"

namespace pontrel {

// Nothing for a uid without an account, or a process that has gone or that /proc does not
// show (another pid namespace, a /proc mounted with hidepid).
Naming systemNaming();

}  // namespace pontrel
