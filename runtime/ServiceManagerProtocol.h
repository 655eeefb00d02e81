// The service manager's transactions: each request and reply written and read here alone,
// for its clients (the platform's proxy, the library, the registrar) and for svcmgr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IBinder.h"
#include "Parcel.h"
#include "String16.h"
#include "UniqueFd.h"

namespace pontrel {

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

// The wire forms. Each writer returns the first failed write's status; each reader returns
// STATUS_OK, or INVALID_VALUE for anything it cannot read.
[[nodiscard]] int32_t writeRegisterRequest(Parcel& data, const String16& name,
                                           const sp<IBinder>& object);
// With a reference made by the caller, whose end it keeps.
[[nodiscard]] int32_t writeRegisterRequest(Parcel& data, const String16& name, UniqueFd reference);
// The object as the descriptor that came, for the registry to keep; never a null one.
[[nodiscard]] int32_t readRegisterRequest(Parcel& data, String16* name, UniqueFd* object);
[[nodiscard]] int32_t writeLookupRequest(Parcel& data, const String16& name);
[[nodiscard]] int32_t readLookupRequest(Parcel& data, String16* name);
[[nodiscard]] int32_t writeLookupReply(Parcel& reply, const sp<IBinder>& object);
// The reference, or null for a null one and for a reply it cannot read.
[[nodiscard]] int32_t readLookupReply(Parcel& reply, sp<IBinder>* object);
// The page after the cursor; without one, the first.
[[nodiscard]] int32_t writeEnumerateRequest(Parcel& data, const String16* after);
[[nodiscard]] int32_t readEnumerateRequest(Parcel& data, std::optional<String16>* after);
[[nodiscard]] int32_t writeEnumerateReply(Parcel& reply, const std::vector<String16>& names,
                                          bool more);
// Refuses a page whose names do not ascend from the cursor, so that paging ends whatever the
// other side sends.
[[nodiscard]] int32_t readEnumerateReply(Parcel& reply, const String16* after,
                                         std::vector<String16>* names, bool* more);

// The client's requests, over a connection to the service manager object.
// A new connection: STATUS_OK, or why none answers (a negated errno, or DEADLINE_PASSED when it
// took no connection in time).
class RemoteObject;
[[nodiscard]] int32_t connectServiceManager(sp<RemoteObject>* out);
// STATUS_OK with the reference or null; otherwise null and the status of a lookup that failed
// (TRY_LATER when the service's host has too many references waiting), or BAD_MESSAGE for a
// reply it cannot read.
[[nodiscard]] int32_t requestLookup(IBinder& manager, const String16& name, sp<IBinder>* out);
// Every name, page by page: STATUS_OK, or the status of the page that failed, with the names
// before it.
[[nodiscard]] int32_t requestNames(IBinder& manager, std::vector<String16>* names);

}  // namespace pontrel
