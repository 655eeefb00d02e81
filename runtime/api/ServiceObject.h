// What the runtime serves for a public Service: a local object that passes every
// transaction on, and answers the interface query for a service that leaves it.
#pragma once

#include <pontrel/Service.h>

#include "LocalObject.h"

class ServiceObject : public LocalObject {
public:
    explicit ServiceObject(sp<pontrel::Service> service);

    int32_t onTransact(uint32_t code, Parcel& data, Parcel* reply, uint32_t flags) override;

private:
    sp<pontrel::Service> service_;
};
