#include "ServiceManagerService.h"

#include "CallContext.h"
#include "Errors.h"
#include "RemoteObject.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace {

// Units of names per enumeration page: well below the transaction limit.
constexpr size_t PAGE_BUDGET_UNITS = 128 * 1024;

// Every object read back from a parcel is a reference to a remote one.
RemoteObject* asRemote(const sp<IBinder>& object) {
    return static_cast<RemoteObject*>(object.get());
}

}  // namespace

ServiceManagerService::ServiceManagerService(ObjectHost& host, UidQuotas* quotas,
                                             const Quotas& limits)
    : LocalObject(String16(SERVICE_MANAGER_INTERFACE)), host_(host), quotas_(quotas) {
    registry_.setNameLimit(limits.namesPerUid);
}

int32_t ServiceManagerService::onTransact(uint32_t code, Parcel& data, Parcel* reply,
                                          uint32_t flags) {
    switch (code) {
        case REGISTER_SERVICE:
            return registerService(data);
        case LOOKUP_SERVICE:
            return lookupService(data, reply);
        case ENUMERATE_SERVICES:
            return enumerateServices(data, reply);
        default:
            return LocalObject::onTransact(code, data, reply, flags);
    }
}

void ServiceManagerService::forget(const String16& name, const sp<IBinder>& object) {
    host_.unwatchReference(asRemote(object));
    registry_.remove(name, object.get());
}

int32_t ServiceManagerService::registerService(Parcel& data) {
    String16 name;
    if (data.readString16(&name) != OK || !ServiceRegistry::isValidName(name)) {
        return INVALID_VALUE;
    }
    sp<IBinder> object = data.readStrongBinder();
    // It must be a live connection, for the name to go when its host does; and not one that
    // leads back here (a connection to svcmgr's socket, or a pair svcmgr made), which would
    // have svcmgr call itself.
    auto* remote = asRemote(object);
    if (!remote || checkConnectedSocket(remote->fd()) != 0 || !remote->alive() ||
        peerCredentials(remote->fd()).pid == processPid()) {
        return INVALID_VALUE;
    }
    uid_t uid = callerUid();
    if (policy_ && !policy_->mayRegister(name, uid, [&] { return groupSource_(uid); })) {
        return NOT_PERMITTED;
    }
    sp<IBinder> replaced;
    int32_t status = registry_.add(name, object, uid, &replaced);
    if (status != OK) return status;
    if (replaced) host_.unwatchReference(asRemote(replaced));
    IBinder* raw = object.get();
    status = host_.watchReference(
        sp<RemoteObject>(remote), [this, name, raw] { registry_.remove(name, raw); }, quotas_);
    // A name nobody watches could outlive its host.
    if (status != OK) registry_.remove(name, raw);
    return status;
}

int32_t ServiceManagerService::lookupService(Parcel& data, Parcel* reply) {
    String16 name;
    sp<IBinder> object;
    if (data.readString16(&name) == OK) object = registry_.find(name);
    if (object && !asRemote(object)->alive()) {
        forget(name, object);
        object = nullptr;
    }
    if (!object) return reply->writeStrongBinder(nullptr);
    // A host that has as many references waiting as it may, or a caller that has, gets no
    // reference now; the name stays.
    int32_t status = reply->writeStrongBinder(object);
    if (status != OK) reply->freeData();
    return status;
}

void ServiceManagerService::sweepDead() {
    std::vector<HangUpProbe> probes;
    probes.reserve(registry_.size());
    for (const auto& [name, entry] : registry_.entries()) {
        probes.push_back({asRemote(entry.object)->fd()});
    }
    if (probes.empty() || pollHangUps(probes, 0) <= 0) return;
    std::vector<std::pair<String16, sp<IBinder>>> dead;
    size_t i = 0;
    for (const auto& [name, entry] : registry_.entries()) {
        if (probes[i++].hungUp) dead.emplace_back(name, entry.object);
    }
    for (const auto& [name, object] : dead) forget(name, object);
}

int32_t ServiceManagerService::enumerateServices(Parcel& data, Parcel* reply) {
    int32_t hasCursor = 0;
    String16 cursor;
    if (data.readInt32(&hasCursor) != OK) return INVALID_VALUE;
    if (hasCursor && data.readString16(&cursor) != OK) return INVALID_VALUE;
    sweepDead();
    bool more = false;
    std::vector<String16> names =
        registry_.page(hasCursor ? &cursor : nullptr, PAGE_BUDGET_UNITS, &more);
    int32_t status = reply->writeInt32(static_cast<int32_t>(names.size()));
    for (const String16& name : names) {
        if (status == OK) status = reply->writeString16(name);
    }
    if (status == OK) status = reply->writeInt32(more ? 1 : 0);
    return status;
}
