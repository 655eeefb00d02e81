// svcmgr: the service manager daemon.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ObjectHost.h"
#include "ProcessLimits.h"
#include "ServiceManagerProtocol.h"
#include "ServiceManagerService.h"
#include "Socket.h"
#include "TextOutput.h"

namespace {

constexpr char USAGE[] = "usage: svcmgr [--socket PATH]\n";

int fail(const std::string& message) {
    aerr << "svcmgr: " << message.c_str() << endl;
    return 1;
}

// Binds a fresh socket at path, replacing a stale one but nothing else.
int listenAt(const std::string& path, UniqueFd* out, struct stat* bound) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return fail("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (connectToPath(path)) return fail("another service manager is running on " + path);
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return fail(path + " exists and is not a socket");
        ::unlink(path.c_str());
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // Accepted connections inherit this, so every request reports who sent it.
    if (!listener || enableCredentials(listener.get()) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listener.get(), SOMAXCONN) != 0 ||
        ::stat(path.c_str(), bound) != 0) {
        return fail("cannot listen on " + path + ": " + std::strerror(errno));
    }
    *out = std::move(listener);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* fromEnvironment = std::getenv(SERVICE_MANAGER_SOCKET_VARIABLE);
    std::string path = fromEnvironment ? fromEnvironment : DEFAULT_SERVICE_MANAGER_SOCKET;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else if (word.rfind("--socket=", 0) == 0) {
            path = word.substr(9);
        } else if (word == "-h" || word == "--help") {
            aout << USAGE;
            return 0;
        } else {
            aerr << "svcmgr: " << USAGE;
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    ObjectHost& host = ObjectHost::process();
    // Blocked before the socket exists, so that a stop request always removes it.
    if (host.stopOnSignals({SIGTERM, SIGINT}) != 0) return fail("cannot watch signals");
    UniqueFd listener;
    struct stat bound;
    if (int status = listenAt(path, &listener, &bound); status != 0) return status;
    host.addListener(std::move(listener), sp<ServiceManagerService>::make(host));

    aout << "ready" << endl;
    aout.flush();
    host.run();

    // Remove the socket only if it is still the one this process made.
    struct stat now;
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino &&
        now.st_dev == bound.st_dev) {
        ::unlink(path.c_str());
    }
    return 0;
}
