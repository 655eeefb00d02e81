// The service manager's transactions: each request and reply written and read here alone,
// for its clients (the platform's proxy, the library, the registrar) and for svcmgr.
#pragma once

#include <sys/types.h>

#include <array>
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
    // has-cursor (int32), [cursor (String16)] -> count (int32), services..., more (int32)
    // A service: name (String16), owner uid (int32), pid (int32), since (int64), connection
    // (int64). Paged as the enumeration is. Open to everyone, as the names are.
    DESCRIBE_SERVICES = 4,
    // has-cursor (int32), [cursor uid (int32)] -> count (int32), uids..., more (int32)
    // A uid: the uid (int32); for each resource (connections, names, references, attaches,
    // bytes) what it holds (int64) and its quota (int64); its share of the descriptors and of
    // the bytes (int64 each). NO_LIMIT stands for a quota or share that does not apply (root).
    // Root is told of every uid that holds something, in ascending order, a page after the
    // cursor; any other uid of itself alone.
    REPORT_USAGE = 5,
    // has-position (int32), [position (int64)], wait (int32, ms) -> missed (int64),
    // count (int32), changes..., position (int64)
    // A change: kind (int32), when (int64), then the service as DESCRIBE_SERVICES has it.
    // The changes after the position, as far as the service manager still keeps them (it
    // tells how many it no longer has as missed); when there are none yet, the answer waits
    // for one up to the wait. Without a position, the answer is the position now, at once.
    WATCH_SERVICES = 6,
};

// A 64-bit value is written as two int32 words, the low one first.
constexpr uint64_t NO_LIMIT = ~uint64_t(0);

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

// A registered name as the service manager describes it.
struct ServiceRecord {
    String16 name;
    // Its owner.
    uid_t uid = 0;
    // The process that registered it, as the kernel reported it.
    pid_t pid = 0;
    // When, in milliseconds since the epoch.
    int64_t since = 0;
    // The connection it was registered on, numbered by the service manager: names of one
    // host registered on one connection have the same number.
    uint64_t connection = 0;

    bool operator==(const ServiceRecord&) const = default;
};
// The same cursor as the enumeration's.
[[nodiscard]] int32_t writeDescribeRequest(Parcel& data, const String16* after);
[[nodiscard]] int32_t readDescribeRequest(Parcel& data, std::optional<String16>* after);
[[nodiscard]] int32_t writeDescribeReply(Parcel& reply, const std::vector<ServiceRecord>& services,
                                         bool more);
// Refuses a page whose names do not ascend from the cursor.
[[nodiscard]] int32_t readDescribeReply(Parcel& reply, const String16* after,
                                        std::vector<ServiceRecord>* services, bool* more);

// The resources of a uid's account, in the order of UidAccounts' Resource.
constexpr size_t USAGE_RESOURCES = 5;
// What one uid holds in the service manager, against its quotas and its shares.
struct UsageRecord {
    uid_t uid = 0;
    std::array<uint64_t, USAGE_RESOURCES> held{};
    std::array<uint64_t, USAGE_RESOURCES> quota{};
    uint64_t descriptorShare = 0;
    uint64_t byteShare = 0;

    bool operator==(const UsageRecord&) const = default;
};
// The page after the uid; without one, the first.
[[nodiscard]] int32_t writeUsageRequest(Parcel& data, const uid_t* after);
[[nodiscard]] int32_t readUsageRequest(Parcel& data, std::optional<uid_t>* after);
[[nodiscard]] int32_t writeUsageReply(Parcel& reply, const std::vector<UsageRecord>& uids,
                                      bool more);
// Refuses a page whose uids do not ascend from the cursor.
[[nodiscard]] int32_t readUsageReply(Parcel& reply, const uid_t* after,
                                     std::vector<UsageRecord>* uids, bool* more);

enum ChangeKind : int32_t {
    NAME_REGISTERED = 1,
    NAME_REMOVED = 2,
};
// A name registered (or bound again) or removed, numbered in the order they happened.
struct ChangeRecord {
    ChangeKind kind = NAME_REGISTERED;
    // When it happened, in milliseconds since the epoch.
    int64_t when = 0;
    ServiceRecord service;

    bool operator==(const ChangeRecord&) const = default;
};
// Without a position, the service manager's position now.
[[nodiscard]] int32_t writeWatchRequest(Parcel& data, const uint64_t* after, int32_t waitMs);
[[nodiscard]] int32_t readWatchRequest(Parcel& data, std::optional<uint64_t>* after,
                                       int32_t* waitMs);
// `position`: that of the last change written, or the position asked from when none is.
[[nodiscard]] int32_t writeWatchReply(Parcel& reply, uint64_t missed,
                                      const std::vector<ChangeRecord>& changes, uint64_t position);
// Refuses a position that goes backwards from the one asked from.
[[nodiscard]] int32_t readWatchReply(Parcel& reply, const uint64_t* after, uint64_t* missed,
                                     std::vector<ChangeRecord>* changes, uint64_t* position);

// The client's requests, over a connection to the service manager object.
// A new connection: STATUS_OK, or why none answers: NO_SERVICE_MANAGER when nothing accepts,
// ACCESS_DENIED when this process may not open the socket, DEADLINE_PASSED when nothing took
// the connection in time, or another negated errno.
class RemoteObject;
[[nodiscard]] int32_t connectServiceManager(sp<RemoteObject>* out);
// STATUS_OK with the reference or null; otherwise null and the status of a lookup that failed
// (TRY_LATER when the service's host has too many references waiting), or BAD_MESSAGE for a
// reply it cannot read.
[[nodiscard]] int32_t requestLookup(IBinder& manager, const String16& name, sp<IBinder>* out);
// Every name, page by page: STATUS_OK, or the status of the page that failed, with the names
// before it: BAD_MESSAGE for a reply it cannot read, TOO_LARGE past a million names.
[[nodiscard]] int32_t requestNames(IBinder& manager, std::vector<String16>* names);
// Every registered name described, page by page, the same way.
[[nodiscard]] int32_t requestDescriptions(IBinder& manager, std::vector<ServiceRecord>* services);
// Every uid the service manager tells the caller of, page by page.
[[nodiscard]] int32_t requestUsage(IBinder& manager, std::vector<UsageRecord>* uids);
// One page of changes after the position (without one, only the position now), appended to
// *changes, with the position after them; BAD_MESSAGE, and nothing changed, for a reply it
// cannot read. `after` may point to `position`.
[[nodiscard]] int32_t requestChanges(IBinder& manager, const uint64_t* after, int32_t waitMs,
                                     uint64_t* missed, std::vector<ChangeRecord>* changes,
                                     uint64_t* position);

}  // namespace pontrel
