// Finding services, as a client. Each call connects to the service manager afresh, at
// $SVCMGR_SOCKET (/run/svcmgr.sock when unset), so that one that restarted is found; the
// references it gives are called with IBinder::sendTransaction.
#pragma once

#include <pontrel/platform/Errors.h>
#include <pontrel/platform/IBinder.h>
#include <pontrel/platform/String16.h>

#include <cstdint>
#include <vector>

namespace pontrel {

// A new reference to the service registered under the name: OK, NO_SUCH_NAME when none is
// (or the service manager failed half-way), TRY_LATER when the service's host has as many
// references waiting to reach it as it may, or the caller has, PEER_GONE when no service
// manager answers.
[[nodiscard]] int32_t lookupService(const String16& name, sp<IBinder>* service);
// The registered names in ascending order of their UTF-16 units: OK, or PEER_GONE when no
// service manager answers.
[[nodiscard]] int32_t listServices(std::vector<String16>* names);

}  // namespace pontrel
