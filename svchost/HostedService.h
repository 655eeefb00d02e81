// A test and demo service: answers in the way its mode says and logs what it receives.
#pragma once

#include <pontrel/Service.h>

#include "ServiceDefinition.h"
#include "TransactionLog.h"

class HostedService : public pontrel::Service {
public:
    HostedService(const ServiceDefinition& definition, TransactionLog& log);

    [[nodiscard]] int32_t onTransact(uint32_t code, pontrel::Parcel& data, pontrel::Parcel* reply,
                                     uint32_t flags) override;

    const pontrel::String16& name() const { return name_; }

private:
    pontrel::String16 name_;
    ServiceMode mode_;
    TransactionLog& log_;
};
