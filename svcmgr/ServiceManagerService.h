// The service manager object: serves registration, lookup and enumeration.
#pragma once

#include "LocalObject.h"
#include "ObjectHost.h"
#include "ServiceRegistry.h"

class ServiceManagerService : public LocalObject {
public:
    explicit ServiceManagerService(ObjectHost& host);

    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t flags) override;

    const ServiceRegistry& registry() const { return registry_; }

private:
    int32_t registerService(Parcel& data);
    int32_t lookupService(Parcel& data, Parcel* reply);
    int32_t enumerateServices(Parcel& data, Parcel* reply);
    // Drops every name whose host has gone, so that no answer names a dead object.
    void sweepDead();
    void forget(const String16& name, const sp<IBinder>& object);

    ObjectHost& host_;
    ServiceRegistry registry_;
};
