// A test and demo service: answers in the way its mode says and logs what it receives.
#pragma once

#include <pontrel/Service.h>

#include <chrono>
#include <functional>

#include "ServiceDefinition.h"
#include "TransactionLog.h"

class HostedService : public pontrel::Service {
public:
    // Runs a task on the host's loop after a delay: how a slow service answers later.
    // Kept by reference: one for all the services of a host, which outlives them.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    HostedService(const ServiceDefinition& definition, TransactionLog& log, const Scheduler& later);

    [[nodiscard]] int32_t onTransact(uint32_t code, pontrel::Parcel& data, pontrel::Parcel* reply,
                                     uint32_t flags) override;

    const pontrel::String16& name() const { return name_; }

private:
    pontrel::String16 name_;
    ServiceMode mode_;
    std::chrono::milliseconds delay_;
    const Scheduler& later_;
    TransactionLog& log_;
};
