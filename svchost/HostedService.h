// A test and demo service: answers in the way its mode says and logs what it receives.
#pragma once

#include <pontrel/Service.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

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

    // As given on the command line.
    std::string_view name() const { return name_; }

private:
    // A host may have thousands: each keeps no more than it needs. The name stays where the
    // definition found it.
    std::string_view name_;
    const Scheduler& later_;
    TransactionLog& log_;
    // At most 7 digits.
    uint32_t delayMilliseconds_;
    ServiceMode mode_;
};
