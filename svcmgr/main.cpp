// svcmgr: the service manager daemon.
#include <malloc.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>

#include "Accounts.h"
#include "InitSystem.h"
#include "NoticeLog.h"
#include "ObjectHost.h"
#include "Options.h"
#include "Policy.h"
#include "ServiceManagerService.h"
#include "Socket.h"
#include "SystemCalls.h"
#include "TextOutput.h"
#include "TrustedFiles.h"
#include "Version.h"

using namespace pontrel;

namespace {

int fail(const std::string& message, int status = 1) {
    aerr << "svcmgr: " << message.c_str() << endl;
    return status;
}

std::string listenFailure(int status, const std::string& path) {
    switch (status) {
        case -ENAMETOOLONG:
            return "socket path too long: " + path;
        case -EADDRINUSE:
            return "another service manager is running on " + path;
        case -EEXIST:
            return path + " exists and is not a socket";
        default:
            return "cannot listen on " + path + ": " + std::strerror(-status);
    }
}

std::shared_ptr<const Policy> loadPolicy(const std::string& path, uid_t user, std::string* error) {
    std::optional<Policy> policy = Policy::load(path, systemAccounts(), user, error);
    return policy ? std::make_shared<const Policy>(std::move(*policy)) : nullptr;
}

// What it serves and under which limits, said once at start, in one line.
std::string startupLine(const Options& options, const PoolCapacity& capacity, bool handedOver,
                        uid_t user) {
    const UidQuotas& quotas = options.limits.quotas;
    std::string name = userNameOf(user);
    return std::string("svcmgr ") + PONTREL_VERSION + ": socket " + options.socket +
           (handedOver ? " (handed over)" : "") + "; policy " +
           (options.policy.empty() ? "none" : options.policy) + "; per uid " +
           std::to_string(quotas.connections) + " connections, " + std::to_string(quotas.names) +
           " names, " + std::to_string(quotas.references) + " references, " +
           std::to_string(quotas.attaches) + " pending attaches, " + std::to_string(quotas.bytes) +
           " bytes; per host " + std::to_string(options.limits.pendingAttachesPerHost) +
           " pending attaches; in all " + std::to_string(capacity.descriptors) + " descriptors, " +
           std::to_string(capacity.bytes) + " bytes; user " + std::to_string(user) +
           (name.empty() ? "" : " (" + name + ")");
}

// The listening socket: handed over by the init system, or made at a path that only root and
// the user may change.
int takeSocket(const Options& options, uid_t user, UniqueFd* listener, BoundPath* bound,
               bool* handedOver) {
    if (int status = takeHandedOverListener(listener); status != 0) {
        return fail(std::string("the socket handed over is no listening sequenced-packet "
                                "socket: ") +
                    std::strerror(-status));
    }
    *handedOver = listener->valid();
    if (*handedOver) return 0;
    std::string problem;
    if (!checkFoldersOf(options.socket, user, LastFolder::STICKY_WILL_DO, &problem)) {
        return fail("cannot listen on " + options.socket + ": " + problem);
    }
    // Open to every user: anyone may look services up.
    if (int status = listenOnPath(options.socket, 0666, listener, bound); status != 0) {
        return fail(listenFailure(status, options.socket));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        fail(error);
        aerr << SVCMGR_USAGE;
        return 2;
    }
    if (options.help) {
        aout << SVCMGR_USAGE;
        return 0;
    }
    if (options.version) {
        aout << "svcmgr " << PONTREL_VERSION << endl;
        return 0;
    }
    // The paths it trusts may be root's or this user's, and nobody else's.
    std::optional<UserAccount> account;
    if (!options.user.empty() && !(account = findUser(options.user, &error))) return fail(error);
    uid_t user = account ? account->uid : ::geteuid();
    if (!options.checkPolicy.empty()) {
        return loadPolicy(options.checkPolicy, user, &error) ? 0 : fail(error, 2);
    }
    std::shared_ptr<const Policy> policy;
    if (!options.policy.empty() && !(policy = loadPolicy(options.policy, user, &error))) {
        return fail(error, 2);
    }
    ignoreBrokenPipes();
    // Buffers of messages go back to the system when they are freed, not to a heap that
    // keeps what one peer once made it hold.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);

    // Enough descriptors that one uid at its quotas, taking its share, gets them all, and
    // root its reserve; checked before anything is served.
    // And, if it may, room for the newcomers' reserve beside.
    size_t needed = options.limits.descriptorsNeeded(false);
    long limit = raiseDescriptorLimit(static_cast<long>(options.limits.descriptorsNeeded(true)));
    if (limit < static_cast<long>(needed)) {
        return fail("the descriptor limit (" + std::to_string(limit) + ") is below the " +
                    std::to_string(needed) + " these limits need");
    }
    ObjectHost& host = ObjectHost::process();
    host.setLimits(options.limits);
    const PoolCapacity& capacity = host.limits().capacity;
    size_t descriptorsWanted = capacity.descriptorsFor(options.limits.quotas, false);
    if (capacity.descriptors < descriptorsWanted) {
        return fail("--max-descriptors (" + std::to_string(capacity.descriptors) +
                    ") is below the " + std::to_string(descriptorsWanted) + " these limits need");
    }
    if (!capacity.holds(options.limits.quotas)) {
        return fail("--max-bytes is below twice --max-bytes-per-uid and the 16 MiB kept for root");
    }
    NoticeLog notices;
    host.setReporter([&](const char* what, uid_t uid, pid_t pid) { notices.note(what, uid, pid); });
    auto service = sp<ServiceManagerService>::make(host);
    service->setPolicy(policy);
    service->setReporter([&](const char* what, uid_t uid, pid_t pid, const String16& name) {
        notices.note(what, uid, pid, toUtf8(name));
    });
    // Blocked before the socket exists, so that a stop request always removes it.
    if (int status = host.stopOnSignals({SIGTERM, SIGINT}); status != 0) {
        return fail(std::string("cannot watch signals: ") + std::strerror(-status));
    }
    int watched = host.watchSignals({SIGHUP}, [&](int) {
        if (options.policy.empty()) return;
        std::string problem;
        if (std::shared_ptr<const Policy> next = loadPolicy(options.policy, user, &problem)) {
            service->setPolicy(next);
            fail(options.policy + ": policy read again");
        } else {
            fail(problem + " (the policy in force stays)");
        }
    });
    if (watched != 0) return fail(std::string("cannot watch signals: ") + std::strerror(-watched));

    UniqueFd listener;
    BoundPath bound;
    bool handedOver = false;
    if (int status = takeSocket(options, user, &listener, &bound, &handedOver); status != 0) {
        return status;
    }
    // Only if it is still the socket this process made. A user it became may no longer
    // remove a file in root's folder: the file stays, and the next start replaces it.
    auto removeSocket = [&] {
        if (int status = bound.removeIfUnchanged(); status != 0) {
            fail("cannot remove " + options.socket + " (" + std::strerror(-status) +
                 "); the next start replaces it");
        }
    };
    // Nothing it serves needs root: from here on the kernel's limits for a user hold for it
    // too, the descriptors it sends in messages among them.
    if (account && !becomeUser(*account, &error)) {
        removeSocket();
        return fail(error);
    }
    if (int status = host.addListener(std::move(listener), service); status != 0) {
        removeSocket();
        return fail("cannot serve " + options.socket + ": " + std::strerror(-status));
    }

    aerr << startupLine(options, capacity, handedOver, ::geteuid()).c_str() << endl;
    aout << "ready" << endl;
    aout.flush();
    // Without waiting: an init system's socket that is full (or anyone's, named in
    // NOTIFY_SOCKET) never holds up serving.
    std::string statusText = "serving " + options.socket;
    if (int notified = notifyReady(statusText); notified == -EAGAIN) {
        fail("the init system's socket is full; it was not told that svcmgr is ready");
    } else if (notified != 0) {
        fail(std::string("cannot tell the init system it is ready: ") + std::strerror(-notified));
    }
    int status = host.run();
    removeSocket();
    if (status != 0) return fail(std::string("loop failed: ") + std::strerror(-status));
    return 0;
}
