#pragma once

#include "PlatformNames.h"
#include "RunState.h"
#include "ServiceManagerInterface.h"

// call SERVICE CODE [ARG...]: one transaction, and the dump of its reply.
void runCallCommand(const sp<ServiceManagerInterface>& serviceManager, int argc, char* const* argv,
                    RunState& state);
