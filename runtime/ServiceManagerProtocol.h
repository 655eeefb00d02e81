// The transactions of the service manager object, shared by its proxy and svcmgr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IBinder.h"
#include "String16.h"

constexpr char SERVICE_MANAGER_INTERFACE[] = "pontrel.ServiceManager";

enum ServiceManagerCode : uint32_t {
    // name (String16), object (reference) -> status only
    REGISTER_SERVICE = 1,
    // name (String16) -> object (reference, or null)
    LOOKUP_SERVICE = 2,
    // has-cursor (int32), [cursor (String16)] -> count (int32), names (String16)..., more (int32)
    // The names come in ascending order, each page after the cursor, the last name of the page
    // before it; pages keep every reply well below the transaction limit.
    ENUMERATE_SERVICES = 3,
};

constexpr size_t MAX_SERVICE_NAME_UNITS = 1024;

// Where the service manager listens: $SVCMGR_SOCKET, or /run/svcmgr.sock when it is unset.
std::string serviceManagerSocketPath();

// A new connection to the service manager object: OK, or why none answers (a negated errno,
// or DEADLINE_PASSED when it took no connection in time).
[[nodiscard]] int32_t connectServiceManager(sp<IBinder>* out);
// LOOKUP_SERVICE: OK with the reference or null, or the status of a lookup that failed
// (TRY_LATER when the service's host has too many references waiting).
[[nodiscard]] int32_t requestLookup(IBinder& manager, const String16& name, sp<IBinder>* out);
