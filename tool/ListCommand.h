#pragma once

#include "PlatformNames.h"
#include "ServiceManagerInterface.h"

// Prints every registered service with its index and the interface name it reports.
void runListCommand(const sp<ServiceManagerInterface>& serviceManager);
