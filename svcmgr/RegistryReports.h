// What svcmgr tells about itself: the registered names described, and what each uid holds
// against its quotas and shares, each a page at a time, written from the registry and the
// accounts as they stand.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "Parcel.h"
#include "ServiceManagerProtocol.h"
#include "ServiceRegistry.h"
#include "UidAccounts.h"

namespace pontrel {

ServiceRecord describeEntry(const String16& name, const ServiceRegistry::Entry& entry);

// DESCRIBE_SERVICES: a page of names after the request's cursor.
[[nodiscard]] int32_t describePage(const ServiceRegistry& registry, Parcel& data, Parcel* reply);
// REPORT_USAGE for the caller: root is told of every uid that holds something, a page after the
// request's cursor; any other uid of itself alone.
[[nodiscard]] int32_t usagePage(const UidAccounts& accounts, uid_t caller, Parcel& data,
                                Parcel* reply);

}  // namespace pontrel
