#include "ServiceManagerProtocol.h"

#include <cstdlib>

std::string serviceManagerSocketPath() {
    const char* path = std::getenv("SVCMGR_SOCKET");
    return path ? path : "/run/svcmgr.sock";
}
