/*
 * Builds the DESCRIBE_SERVICES and REPORT_USAGE replies. Each reads the request's optional cursor,
 * collects one page from the registry or the accounts, and writes it with a flag telling whether
 * more remain. A request that cannot be read returns INVALID_VALUE before anything is written.
 */
#include "RegistryReports.h"

#include <chrono>

#include "Errors.h"

namespace pontrel {

namespace {

// Units of names per page, as for the enumeration: well below the transaction limit.
constexpr size_t PAGE_BUDGET_UNITS = 128 * 1024;
// What a described name takes on the wire beside its units: its string's length, terminator
// and padding, and 24 bytes of numbers.
constexpr size_t UNITS_EACH = 8 + 12;
// Uids per page: 100 bytes each.
constexpr size_t USAGE_PAGE = 1024;

UsageRecord recordOf(const UidAccounts& accounts, const UidUsage& usage) {
    UsageRecord record;
    record.uid = usage.uid;
    // Root shows what it really holds, but NO_LIMIT for every quota and share.
    bool root = UidAccounts::isRoot(usage.uid);
    for (size_t i = 0; i < USAGE_RESOURCES; i++) {
        record.held[i] = usage.held[i];
        record.quota[i] = root ? NO_LIMIT : accounts.quotaOf(static_cast<Resource>(i));
    }
    record.descriptorShare = root ? NO_LIMIT : usage.descriptorShare;
    record.byteShare = root ? NO_LIMIT : usage.byteShare;
    return record;
}

}  // namespace

ServiceRecord describeEntry(const String16& name, const ServiceRegistry::Entry& entry) {
    using namespace std::chrono;
    // since is sent as milliseconds since the clock's epoch.
    return ServiceRecord{name, entry.owner, entry.pid,
                         duration_cast<milliseconds>(entry.since.time_since_epoch()).count(),
                         entry.connection};
}

int32_t describePage(const ServiceRegistry& registry, Parcel& data, Parcel* reply) {
    std::optional<String16> after;
    if (readDescribeRequest(data, &after) != STATUS_OK) return INVALID_VALUE;
    bool more = false;
    std::vector<ServiceRecord> services;
    for (ServiceRegistry::Position position :
         registry.entryPage(after ? &*after : nullptr, PAGE_BUDGET_UNITS, UNITS_EACH, &more)) {
        services.push_back(describeEntry(position->first, position->second));
    }
    return writeDescribeReply(*reply, services, more);
}

int32_t usagePage(const UidAccounts& accounts, uid_t caller, Parcel& data, Parcel* reply) {
    std::optional<uid_t> after;
    if (readUsageRequest(data, &after) != STATUS_OK) return INVALID_VALUE;
    std::vector<UsageRecord> uids;
    bool more = false;
    if (!UidAccounts::isRoot(caller)) {
        // Any other uid gets only its own record, and only when the cursor is absent or below its
        // uid, so asking again after it returns an empty page; more stays false.
        if (!after || *after < caller) uids.push_back(recordOf(accounts, accounts.usageOf(caller)));
        return writeUsageReply(*reply, uids, false);
    }
    for (const UidUsage& usage : accounts.usage()) {
        if (after && usage.uid <= *after) continue;
        // more is set only when a further uid is found, so a last page of exactly 1024 uids says
        // no more.
        if (uids.size() == USAGE_PAGE) {
            more = true;
            break;
        }
        uids.push_back(recordOf(accounts, usage));
    }
    return writeUsageReply(*reply, uids, more);
}

}  // namespace pontrel
