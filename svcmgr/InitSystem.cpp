#include "InitSystem.h"

#include <cstdlib>
#include <string>

#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

int takeHandedOverListener(UniqueFd* out) {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::to_string(processPid()) != pid) return 0;
    int count = std::atoi(fds);
    // Not for the programs it starts; none are, but the variables would mislead them.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (count != 1) return -EINVAL;
    constexpr int FIRST_HANDED_OVER_FD = 3;
    return inheritedListener(FIRST_HANDED_OVER_FD, out);
}

int notifyReady(const std::string& status) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (!socket || !*socket) return 0;
    std::string path = socket;
    ::unsetenv("NOTIFY_SOCKET");
    // One line each; a status of more lines would be read as more assignments.
    std::string message = "READY=1\nSTATUS=" + status.substr(0, status.find('\n'));
    return sendDatagram(path, {message.data(), message.size()});
}

}  // namespace pontrel
