#include "ServiceManagerService.h"

#include <chrono>

#include "CallContext.h"
#include "Errors.h"
#include "RegistryReports.h"
#include "RemoteObject.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "SystemCalls.h"

namespace pontrel {

namespace {

// Units of names per enumeration page: well below the transaction limit.
constexpr size_t PAGE_BUDGET_UNITS = 128 * 1024;
// The kernel's queue toward a registered host: some dozens of attach messages.
constexpr int REGISTERED_SEND_BUFFER = 16 * 1024;

}  // namespace

ServiceManagerService::ServiceManagerService(ObjectHost& host)
    : Service(String16(SERVICE_MANAGER_INTERFACE)),
      host_(host),
      registry_(host.accounts()),
      watchers_(host) {
    registry_.setChangeListener(
        [this](bool registered, const String16& name, const ServiceRegistry::Entry& entry) {
            ChangeRecord change{registered ? NAME_REGISTERED : NAME_REMOVED, 0,
                                describeEntry(name, entry)};
            change.when = registered ? change.service.since
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
            watchers_.changed(std::move(change));
        });
}

int32_t ServiceManagerService::onTransact(uint32_t code, Parcel& data, Parcel* reply,
                                          uint32_t /*flags*/) {
    switch (code) {
        case REGISTER_SERVICE:
            return registerService(data);
        case LOOKUP_SERVICE:
            return lookupService(data, reply);
        case ENUMERATE_SERVICES:
            return enumerateServices(data, reply);
        case DESCRIBE_SERVICES:
            sweepDead();
            return describePage(registry_, data, reply);
        case REPORT_USAGE:
            return usagePage(*host_.accounts(), callerUid(), data, reply);
        case WATCH_SERVICES:
            return watchers_.serve(data, reply);
        default:
            return NO_SUCH_CODE;
    }
}

int32_t ServiceManagerService::refuse(int32_t status, const char* what, const String16& name) {
    if (reporter_) reporter_(what, callerUid(), callerPid(), name);
    return status;
}

void ServiceManagerService::forget(const String16& name, const sp<RemoteObject>& object) {
    host_.unwatchReference(object.get());
    registry_.remove(name, object.get());
}

int32_t ServiceManagerService::registerService(Parcel& data) {
    String16 name;
    UniqueFd descriptor;
    if (readRegisterRequest(data, &name, &descriptor) != STATUS_OK ||
        !ServiceRegistry::isValidName(name)) {
        return INVALID_VALUE;
    }
    // It must be a live connection, for the name to go when its host does; and not one that
    // leads back here (a connection to svcmgr's socket, or a pair svcmgr made), which would
    // have svcmgr call itself.
    Credentials maker;
    if (checkConnectedSocket(descriptor.get()) != 0 ||
        peerCredentials(descriptor.get(), &maker) != 0 || maker.pid == processPid()) {
        return INVALID_VALUE;
    }
    // What svcmgr sends its host, attach messages each with a descriptor in flight, stays
    // small in the kernel too; the rest waits here, charged to whoever looked it up.
    if (limitSendBuffer(descriptor.get(), REGISTERED_SEND_BUFFER) != 0) return INVALID_VALUE;
    auto object = sp<RemoteObject>::make(std::move(descriptor));
    if (!object->alive()) return INVALID_VALUE;
    uid_t uid = callerUid();
    if (policy_ && !policy_->mayRegister(name, uid, [&] { return groupSource_(uid); })) {
        return refuse(NOT_PERMITTED, "registration refused: the policy keeps the name for others",
                      name);
    }
    sp<RemoteObject> replaced;
    ServiceRegistry::Registrant registrant{uid, callerPid(), callerConnection(),
                                           std::chrono::system_clock::now()};
    int32_t status = registry_.add(name, object, registrant, &replaced);
    if (status == NAME_TAKEN)
        return refuse(status, "registration refused: the name is taken", name);
    if (status == OVER_QUOTA)
        return refuse(status, "registration refused: over its share of names", name);
    if (status != STATUS_OK) return status;
    if (replaced) host_.unwatchReference(replaced.get());
    // The watch ends before the name can go (forget, or the death it reports), and when
    // another object replaces this one: the binding outlives it, and it holds no copy of the
    // name.
    const ServiceRegistry::Binding* bound = registry_.binding(name);
    status = host_.watchReference(
        object, [this, bound] { registry_.remove(bound->first, bound->second.object.get()); });
    // A name nobody watches could outlive its host.
    if (status != STATUS_OK) registry_.remove(name, object.get());
    return status;
}

int32_t ServiceManagerService::lookupService(Parcel& data, Parcel* reply) {
    String16 name;
    if (readLookupRequest(data, &name) != STATUS_OK) return INVALID_VALUE;
    sp<RemoteObject> object = registry_.find(name);
    // The reference's attach goes to the host at once, and finds out whether it has hung up
    // (or, behind others waiting, asks): one that has no longer has a name. A host that has as
    // many references waiting as it may, or a caller that has, gets no reference now; the
    // name stays.
    int32_t status = writeLookupReply(*reply, object);
    if (status == STATUS_OK) return STATUS_OK;
    reply->freeData();
    if (status == PEER_GONE) {
        forget(name, object);
        return writeLookupReply(*reply, nullptr);
    }
    return refuse(status, "lookup refused: no room for another reference now", name);
}

void ServiceManagerService::sweepDead() {
    std::vector<HangUpProbe> probes;
    probes.reserve(registry_.size());
    for (const auto& [name, entry] : registry_.entries()) probes.push_back({entry.object->fd()});
    if (probes.empty() || pollHangUps(probes, 0) <= 0) return;
    std::vector<std::pair<String16, sp<RemoteObject>>> dead;
    size_t i = 0;
    for (const auto& [name, entry] : registry_.entries()) {
        if (probes[i++].hungUp) dead.emplace_back(name, entry.object);
    }
    for (const auto& [name, object] : dead) forget(name, object);
}

int32_t ServiceManagerService::enumerateServices(Parcel& data, Parcel* reply) {
    std::optional<String16> after;
    if (readEnumerateRequest(data, &after) != STATUS_OK) return INVALID_VALUE;
    sweepDead();
    bool more = false;
    std::vector<String16> names =
        registry_.page(after ? &*after : nullptr, PAGE_BUDGET_UNITS, &more);
    return writeEnumerateReply(*reply, names, more);
}

}  // namespace pontrel
