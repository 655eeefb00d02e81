// The service manager object: serves registration, lookup and enumeration, and what it tells
// about itself: the names described, each uid's usage, and the changes as they come.
#pragma once

#include <pontrel/Service.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

#include "ChangeWatchers.h"
#include "ObjectHost.h"
#include "Policy.h"
#include "ServiceRegistry.h"

namespace pontrel {

class ServiceManagerService : public pontrel::Service {
public:
    // Names are charged to the host's accounts, under its limits.
    explicit ServiceManagerService(ObjectHost& host);

    [[nodiscard]] int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply,
                                     uint32_t flags) override;

    // Null: anyone may register any name. Names registered before stay.
    void setPolicy(std::shared_ptr<const Policy> policy) { policy_ = std::move(policy); }
    // How the groups of a caller's uid are found; from the account database unless set.
    using GroupSource = std::function<std::vector<gid_t>(uid_t)>;
    void setGroupSource(GroupSource source) { groupSource_ = std::move(source); }

    const ServiceRegistry& registry() const { return registry_; }
    const ChangeWatchers& watchers() const { return watchers_; }
    // Told of each request refused for want of a permission or of room, with the name it
    // concerns.
    using Reporter =
        std::function<void(const char* what, uid_t uid, pid_t pid, const String16& name)>;
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

private:
    [[nodiscard]] int32_t registerService(Parcel& data);
    [[nodiscard]] int32_t lookupService(Parcel& data, Parcel* reply);
    [[nodiscard]] int32_t enumerateServices(Parcel& data, Parcel* reply);
    // Drops every name whose host has gone, so that no answer names a dead object.
    void sweepDead();
    void forget(const String16& name, const sp<RemoteObject>& object);

    // The refusal of the caller's request, told to the reporter; returns the status.
    [[nodiscard]] int32_t refuse(int32_t status, const char* what, const String16& name);

    ObjectHost& host_;
    ServiceRegistry registry_;
    ChangeWatchers watchers_;
    Reporter reporter_;
    std::shared_ptr<const Policy> policy_;
    GroupSource groupSource_ = accountGroups;
};

}  // namespace pontrel
