#include <pontrel/Client.h>

#include "CallDeadline.h"
#include "ObjectHost.h"
#include "RemoteObject.h"
#include "ServiceManagerInterface.h"
#include "ServiceManagerProtocol.h"

namespace pontrel {

CallTimeout::CallTimeout(std::chrono::milliseconds timeout)
    : saved_(exchangeThreadCallTimeout(timeout)) {}

CallTimeout::~CallTimeout() {
    (void)exchangeThreadCallTimeout(saved_);
}

std::chrono::milliseconds defaultCallTimeout() {
    return processCallTimeout();
}

int32_t lookupService(const String16& name, sp<IBinder>* service) {
    *service = nullptr;
    sp<RemoteObject> manager;
    if (int32_t status = connectServiceManager(&manager); status != STATUS_OK) return status;
    if (int32_t status = requestLookup(*manager, name, service); status != STATUS_OK) {
        // A service manager that failed half-way found nothing; one that says why is passed on.
        return status == PEER_GONE || status == BAD_MESSAGE ? NO_SUCH_NAME : status;
    }
    return *service ? STATUS_OK : NO_SUCH_NAME;
}

int32_t watchDeath(const sp<IBinder>& reference, std::function<void()> onDeath) {
    sp<RemoteObject> remote(dynamic_cast<RemoteObject*>(reference.get()));
    if (!remote || !onDeath) return INVALID_VALUE;
    ObjectHost& host = ObjectHost::process();
    if (host.ownedByThisThread()) return host.watchReference(remote, std::move(onDeath));
    // A task must be copyable, which the callback is.
    host.post([&host, remote, onDeath] { (void)host.watchReference(remote, onDeath); });
    return STATUS_OK;
}

void unwatchDeath(const sp<IBinder>& reference) {
    sp<RemoteObject> remote(dynamic_cast<RemoteObject*>(reference.get()));
    if (!remote) return;
    ObjectHost& host = ObjectHost::process();
    if (host.ownedByThisThread()) return host.unwatchReference(remote.get());
    host.post([&host, remote] { host.unwatchReference(remote.get()); });
}

int32_t serviceNames(std::vector<String16>* names) {
    names->clear();
    sp<RemoteObject> manager;
    if (int32_t status = connectServiceManager(&manager); status != STATUS_OK) return status;
    return requestNames(*manager, names);
}

}  // namespace pontrel
