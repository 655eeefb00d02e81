/*
 * Encodes and decodes the service manager's requests and replies on parcels, and runs them over a
 * connection to it. Each write function has a read that takes the same fields in the same order.
 * Listing replies are pages: a count, the items, then a more flag. Each next request carries the
 * last item of the previous page as its cursor, and readers reject any item not strictly after it.
 * The request functions send a transaction, turn an unreadable reply into BAD_MESSAGE and bound
 * what paging may collect.
 */
#include "ServiceManagerProtocol.h"

#include <cstdlib>

#include "CallDeadline.h"
#include "Errors.h"
#include "ObjectReference.h"
#include "ParcelDescriptors.h"
#include "RemoteObject.h"
#include "Socket.h"

namespace pontrel {

namespace {

// Far more than any registry holds; a bound on what a broken service manager can make us keep.
constexpr size_t MAX_LISTED_NAMES = 1 << 20;

// The first failure of a run of writes.
int32_t firstFailure(std::initializer_list<int32_t> statuses) {
    // Every status in the list is evaluated before this runs, so a failed write does not stop the
    // writes after it; only the first failure is reported.
    for (int32_t status : statuses) {
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

// Far more changes than a page ever holds.
constexpr size_t MAX_CHANGES_PER_PAGE = 1 << 16;

// Low word first, then high: 0x0000000500000007 goes out as 7, then 5.
int32_t writeInt64(Parcel& parcel, uint64_t value) {
    return firstFailure({parcel.writeInt32(static_cast<int32_t>(value & 0xFFFFFFFF)),
                         parcel.writeInt32(static_cast<int32_t>(value >> 32))});
}

int32_t readInt64(Parcel& parcel, uint64_t* value) {
    int32_t low = 0;
    int32_t high = 0;
    // The position is rewound on failure, so a half-read value leaves the parcel where it was.
    size_t start = parcel.dataPosition();
    if (parcel.readInt32(&low) != STATUS_OK || parcel.readInt32(&high) != STATUS_OK) {
        parcel.setDataPosition(start);
        return INVALID_VALUE;
    }
    *value = uint64_t{static_cast<uint32_t>(low)} | uint64_t{static_cast<uint32_t>(high)} << 32;
    return STATUS_OK;
}

// Reinterprets the bits, so a value of all ones reads as -1.
int32_t readInt64(Parcel& parcel, int64_t* value) {
    uint64_t bits = 0;
    if (readInt64(parcel, &bits) != STATUS_OK) return INVALID_VALUE;
    *value = static_cast<int64_t>(bits);
    return STATUS_OK;
}

// A negative word reads as its unsigned bits: -1 becomes 4294967295.
int32_t readUint32(Parcel& parcel, uint32_t* value) {
    int32_t word = 0;
    if (parcel.readInt32(&word) != STATUS_OK) return INVALID_VALUE;
    *value = static_cast<uint32_t>(word);
    return STATUS_OK;
}

// The count that opens a page, refused when negative.
int32_t readCount(Parcel& parcel, int32_t* count) {
    // The count is checked only for sign here; each caller bounds it separately or by what it
    // collects.
    return parcel.readInt32(count) == STATUS_OK && *count >= 0 ? STATUS_OK : INVALID_VALUE;
}

// Only a flag of exactly 1 means more; any other value, 2 included, ends the paging.
int32_t readMore(Parcel& parcel, int32_t count, bool* more) {
    int32_t hasMore = 0;
    if (parcel.readInt32(&hasMore) != STATUS_OK) return INVALID_VALUE;
    // A page that adds nothing cannot advance the cursor.
    *more = hasMore == 1 && count > 0;
    return STATUS_OK;
}

// Order is name, uid, pid, since, connection, matching readServiceRecord.
int32_t writeServiceRecord(Parcel& parcel, const ServiceRecord& service) {
    return firstFailure(
        {parcel.writeString16(service.name), parcel.writeInt32(static_cast<int32_t>(service.uid)),
         parcel.writeInt32(service.pid), writeInt64(parcel, static_cast<uint64_t>(service.since)),
         writeInt64(parcel, service.connection)});
}

// On failure, name, since and connection may already be partly written into `service`; uid and pid
// are set only once every field is read.
int32_t readServiceRecord(Parcel& parcel, ServiceRecord* service) {
    uint32_t uid = 0;
    int32_t pid = 0;
    if (parcel.readString16(&service->name) != STATUS_OK || readUint32(parcel, &uid) != STATUS_OK ||
        parcel.readInt32(&pid) != STATUS_OK || readInt64(parcel, &service->since) != STATUS_OK ||
        readInt64(parcel, &service->connection) != STATUS_OK) {
        return INVALID_VALUE;
    }
    service->uid = uid;
    service->pid = pid;
    return STATUS_OK;
}

// A cursor of a page: has-cursor (int32), then the cursor.
template <typename Write>
int32_t writeCursor(Parcel& data, bool has, Write write) {
    // No cursor is a single 0; a cursor is 1 followed by whatever `write` puts down.
    if (!has) return data.writeInt32(0);
    if (int32_t status = data.writeInt32(1); status != STATUS_OK) return status;
    return write();
}

}  // namespace

std::string serviceManagerSocketPath() {
    // The environment variable, when set, overrides the default path, even when it is empty.
    const char* path = std::getenv("SVCMGR_SOCKET");
    return path ? path : "/run/svcmgr.sock";
}

int32_t writeRegisterRequest(Parcel& data, const String16& name, const sp<IBinder>& object) {
    if (int32_t status = data.writeString16(name); status != STATUS_OK) return status;
    return data.writeStrongBinder(object);
}

// Same layout as the binder form, with a reference descriptor written directly in place of an
// object.
int32_t writeRegisterRequest(Parcel& data, const String16& name, UniqueFd reference) {
    if (int32_t status = data.writeString16(name); status != STATUS_OK) return status;
    return ParcelDescriptors::writeReference(data, std::move(reference));
}

int32_t readRegisterRequest(Parcel& data, String16* name, UniqueFd* object) {
    if (data.readString16(name) != STATUS_OK) return INVALID_VALUE;
    if (ParcelDescriptors::readReference(data, object) != STATUS_OK) return INVALID_VALUE;
    // A registration must carry a reference: an absent or invalid one is refused, unlike in a
    // lookup reply.
    return object->valid() ? STATUS_OK : INVALID_VALUE;
}

int32_t writeLookupRequest(Parcel& data, const String16& name) {
    return data.writeString16(name);
}

int32_t readLookupRequest(Parcel& data, String16* name) {
    return data.readString16(name) == STATUS_OK ? STATUS_OK : INVALID_VALUE;
}

int32_t writeLookupReply(Parcel& reply, const sp<IBinder>& object) {
    return reply.writeStrongBinder(object);
}

int32_t readLookupReply(Parcel& reply, sp<IBinder>* object) {
    *object = nullptr;
    UniqueFd reference;
    if (ParcelDescriptors::readReference(reply, &reference) != STATUS_OK) return INVALID_VALUE;
    // An absent reference is a null object with STATUS_OK, so a name that resolves to nothing is
    // no failure.
    if (reference) *object = objectFromReference(std::move(reference));
    return STATUS_OK;
}

int32_t writeEnumerateRequest(Parcel& data, const String16* after) {
    // A cursor is 1 followed by the last name seen; no cursor is a single 0.
    if (!after) return data.writeInt32(0);
    return firstFailure({data.writeInt32(1), data.writeString16(*after)});
}

int32_t readEnumerateRequest(Parcel& data, std::optional<String16>* after) {
    int32_t hasCursor = 0;
    // Any nonzero flag means a cursor follows, though writers only put down 1.
    if (data.readInt32(&hasCursor) != STATUS_OK) return INVALID_VALUE;
    // Reset before the cursor is read, so a failure leaves `after` empty.
    after->reset();
    if (!hasCursor) return STATUS_OK;
    String16 cursor;
    if (data.readString16(&cursor) != STATUS_OK) return INVALID_VALUE;
    *after = std::move(cursor);
    return STATUS_OK;
}

int32_t writeEnumerateReply(Parcel& reply, const std::vector<String16>& names, bool more) {
    // After the first failed write each later one is skipped, and that failure is returned.
    int32_t status = reply.writeInt32(static_cast<int32_t>(names.size()));
    for (const String16& name : names) {
        if (status == STATUS_OK) status = reply.writeString16(name);
    }
    if (status == STATUS_OK) status = reply.writeInt32(more ? 1 : 0);
    return status;
}

int32_t readEnumerateReply(Parcel& reply, const String16* after, std::vector<String16>* names,
                           bool* more) {
    int32_t count = 0;
    // The count is not bounded here; requestNames bounds the total it gathers after each page.
    if (reply.readInt32(&count) != STATUS_OK || count < 0) return INVALID_VALUE;
    const String16* last = after;
    for (int32_t i = 0; i < count; i++) {
        String16 name;
        // Names must be strictly ascending and the first must follow `after`: after "b", ["c",
        // "d"] passes, but ["b"] or ["d", "c"] fails.
        if (reply.readString16(&name) != STATUS_OK || (last && !(*last < name)))
            return INVALID_VALUE;
        names->push_back(std::move(name));
        // Names are appended to `names` before a later one fails, so on INVALID_VALUE the vector
        // holds part of the page.
        last = &names->back();
    }
    int32_t hasMore = 0;
    if (reply.readInt32(&hasMore) != STATUS_OK) return INVALID_VALUE;
    // A page that adds nothing cannot advance the cursor.
    *more = hasMore == 1 && count > 0;
    return STATUS_OK;
}

int32_t writeDescribeRequest(Parcel& data, const String16* after) {
    // Describe requests share the enumerate layout: an optional name cursor.
    return writeEnumerateRequest(data, after);
}

int32_t readDescribeRequest(Parcel& data, std::optional<String16>* after) {
    return readEnumerateRequest(data, after);
}

int32_t writeDescribeReply(Parcel& reply, const std::vector<ServiceRecord>& services, bool more) {
    int32_t status = reply.writeInt32(static_cast<int32_t>(services.size()));
    for (const ServiceRecord& service : services) {
        // Same chaining as the enumerate reply: once a record fails, the rest are skipped.
        if (status == STATUS_OK) status = writeServiceRecord(reply, service);
    }
    if (status == STATUS_OK) status = reply.writeInt32(more ? 1 : 0);
    return status;
}

int32_t readDescribeReply(Parcel& reply, const String16* after,
                          std::vector<ServiceRecord>* services, bool* more) {
    int32_t count = 0;
    if (readCount(reply, &count) != STATUS_OK) return INVALID_VALUE;
    const String16* last = after;
    for (int32_t i = 0; i < count; i++) {
        ServiceRecord service;
        // Ordered by service name, just as enumerate pages are ordered by name.
        if (readServiceRecord(reply, &service) != STATUS_OK || (last && !(*last < service.name)))
            return INVALID_VALUE;
        services->push_back(std::move(service));
        last = &services->back().name;
    }
    return readMore(reply, count, more);
}

// The uid cursor goes out as an int32 and reads back as its unsigned bits.
int32_t writeUsageRequest(Parcel& data, const uid_t* after) {
    return writeCursor(data, after != nullptr,
                       [&] { return data.writeInt32(static_cast<int32_t>(*after)); });
}

int32_t readUsageRequest(Parcel& data, std::optional<uid_t>* after) {
    int32_t hasCursor = 0;
    if (data.readInt32(&hasCursor) != STATUS_OK) return INVALID_VALUE;
    after->reset();
    if (!hasCursor) return STATUS_OK;
    uint32_t uid = 0;
    if (readUint32(data, &uid) != STATUS_OK) return INVALID_VALUE;
    *after = uid;
    return STATUS_OK;
}

int32_t writeUsageReply(Parcel& reply, const std::vector<UsageRecord>& uids, bool more) {
    // Per record: uid, then held and quota for each resource, then descriptorShare and byteShare.
    int32_t status = reply.writeInt32(static_cast<int32_t>(uids.size()));
    for (const UsageRecord& usage : uids) {
        if (status == STATUS_OK) status = reply.writeInt32(static_cast<int32_t>(usage.uid));
        for (size_t i = 0; i < USAGE_RESOURCES && status == STATUS_OK; i++) {
            status =
                firstFailure({writeInt64(reply, usage.held[i]), writeInt64(reply, usage.quota[i])});
        }
        if (status == STATUS_OK) {
            status = firstFailure(
                {writeInt64(reply, usage.descriptorShare), writeInt64(reply, usage.byteShare)});
        }
    }
    if (status == STATUS_OK) status = reply.writeInt32(more ? 1 : 0);
    return status;
}

int32_t readUsageReply(Parcel& reply, const uid_t* after, std::vector<UsageRecord>* uids,
                       bool* more) {
    int32_t count = 0;
    if (readCount(reply, &count) != STATUS_OK) return INVALID_VALUE;
    std::optional<uid_t> last;
    if (after) last = *after;
    for (int32_t i = 0; i < count; i++) {
        UsageRecord usage;
        uint32_t uid = 0;
        // Uids must be strictly ascending after the cursor: after uid 100, a page of 101 then 103
        // passes, but 100 or 103 then 101 fails.
        if (readUint32(reply, &uid) != STATUS_OK || (last && uid <= *last)) return INVALID_VALUE;
        usage.uid = uid;
        for (size_t r = 0; r < USAGE_RESOURCES; r++) {
            if (readInt64(reply, &usage.held[r]) != STATUS_OK ||
                readInt64(reply, &usage.quota[r]) != STATUS_OK) {
                return INVALID_VALUE;
            }
        }
        if (readInt64(reply, &usage.descriptorShare) != STATUS_OK ||
            readInt64(reply, &usage.byteShare) != STATUS_OK) {
            return INVALID_VALUE;
        }
        uids->push_back(usage);
        last = uid;
    }
    return readMore(reply, count, more);
}

int32_t writeWatchRequest(Parcel& data, const uint64_t* after, int32_t waitMs) {
    // Layout is an optional 64-bit position, then the wait in milliseconds.
    if (int32_t status =
            writeCursor(data, after != nullptr, [&] { return writeInt64(data, *after); });
        status != STATUS_OK) {
        return status;
    }
    return data.writeInt32(waitMs);
}

int32_t readWatchRequest(Parcel& data, std::optional<uint64_t>* after, int32_t* waitMs) {
    int32_t hasPosition = 0;
    if (data.readInt32(&hasPosition) != STATUS_OK) return INVALID_VALUE;
    after->reset();
    if (hasPosition) {
        uint64_t position = 0;
        if (readInt64(data, &position) != STATUS_OK) return INVALID_VALUE;
        *after = position;
    }
    // A negative wait is refused; zero is allowed and is passed on as given.
    if (data.readInt32(waitMs) != STATUS_OK || *waitMs < 0) return INVALID_VALUE;
    return STATUS_OK;
}

int32_t writeWatchReply(Parcel& reply, uint64_t missed, const std::vector<ChangeRecord>& changes,
                        uint64_t position) {
    // Layout is missed, count, each change as kind, time and service record, then the new
    // position.
    int32_t status = firstFailure(
        {writeInt64(reply, missed), reply.writeInt32(static_cast<int32_t>(changes.size()))});
    for (const ChangeRecord& change : changes) {
        if (status != STATUS_OK) break;
        status = firstFailure({reply.writeInt32(change.kind),
                               writeInt64(reply, static_cast<uint64_t>(change.when)),
                               writeServiceRecord(reply, change.service)});
    }
    if (status == STATUS_OK) status = writeInt64(reply, position);
    return status;
}

int32_t readWatchReply(Parcel& reply, const uint64_t* after, uint64_t* missed,
                       std::vector<ChangeRecord>* changes, uint64_t* position) {
    int32_t count = 0;
    // Unlike the listing replies, the count is capped here, since a watch reply is not gathered
    // across pages.
    if (readInt64(reply, missed) != STATUS_OK || readCount(reply, &count) != STATUS_OK ||
        static_cast<size_t>(count) > MAX_CHANGES_PER_PAGE) {
        return INVALID_VALUE;
    }
    for (int32_t i = 0; i < count; i++) {
        ChangeRecord change;
        int32_t kind = 0;
        // Only the two known change kinds are accepted; any other value rejects the whole reply.
        if (reply.readInt32(&kind) != STATUS_OK ||
            (kind != NAME_REGISTERED && kind != NAME_REMOVED) ||
            readInt64(reply, &change.when) != STATUS_OK ||
            readServiceRecord(reply, &change.service) != STATUS_OK) {
            return INVALID_VALUE;
        }
        change.kind = static_cast<ChangeKind>(kind);
        changes->push_back(std::move(change));
    }
    if (readInt64(reply, position) != STATUS_OK) return INVALID_VALUE;
    // Every change and every one missed moves the position on from where it was asked.
    if (after &&
        (*position < *after || *position - *after < *missed + static_cast<uint64_t>(count)))
        return INVALID_VALUE;
    return STATUS_OK;
}

int32_t connectServiceManager(sp<RemoteObject>* out) {
    UniqueFd connection;
    // A service manager too busy to take a connection is one that does not answer.
    int status = connectToPath(serviceManagerSocketPath(), &connection, callDeadline());
    // ENOTDIR also counts as no service manager, since a path component that is no directory means
    // no socket there.
    switch (status) {
        case 0:
            break;
        case -ETIMEDOUT:
            return DEADLINE_PASSED;
        // No socket there, or nobody listening on it.
        case -ENOENT:
        case -ECONNREFUSED:
        case -ENOTDIR:
            return NO_SERVICE_MANAGER;
        case -EACCES:
        case -EPERM:
            return ACCESS_DENIED;
        default:
            return status;
    }
    *out = sp<RemoteObject>::make(std::move(connection));
    return STATUS_OK;
}

int32_t requestLookup(IBinder& manager, const String16& name, sp<IBinder>* out) {
    *out = nullptr;
    Parcel data;
    Parcel reply;
    if (int32_t status = writeLookupRequest(data, name); status != STATUS_OK) return status;
    if (int32_t status = manager.sendTransaction(LOOKUP_SERVICE, data, &reply, 0);
        status != STATUS_OK) {
        return status;
    }
    // What cannot be read is the service manager's fault, not the name's.
    return readLookupReply(reply, out) == STATUS_OK ? STATUS_OK : BAD_MESSAGE;
}

int32_t requestNames(IBinder& manager, std::vector<String16>* names) {
    // Each round asks for names after the last one collected, until a page says there is no more;
    // on failure the names from earlier pages stay in `names`.
    for (bool more = true; more;) {
        Parcel data;
        Parcel reply;
        // The page is read into its own vector because `after` points into `names`, and inserting
        // there could move it before the reader is done with it.
        const String16* after = names->empty() ? nullptr : &names->back();
        if (int32_t status = writeEnumerateRequest(data, after); status != STATUS_OK) return status;
        int32_t status = manager.sendTransaction(ENUMERATE_SERVICES, data, &reply, 0);
        if (status != STATUS_OK) return status;
        std::vector<String16> page;
        // What cannot be read is the service manager's fault, as for every other request.
        if (readEnumerateReply(reply, after, &page, &more) != STATUS_OK) return BAD_MESSAGE;
        // Checked before the insert, so a reply that would pass the bound adds nothing.
        if (names->size() + page.size() > MAX_LISTED_NAMES) return TOO_LARGE;
        names->insert(names->end(), std::make_move_iterator(page.begin()),
                      std::make_move_iterator(page.end()));
    }
    return STATUS_OK;
}

namespace {

// Pages of the request until one says there is no more: STATUS_OK, or the status of the page
// that failed, with the items of the pages before it. A reply it cannot read is BAD_MESSAGE.
template <typename Item, typename WriteRequest, typename ReadReply>
int32_t requestPages(IBinder& manager, uint32_t code, std::vector<Item>* items,
                     WriteRequest writeRequest, ReadReply readReply) {
    for (bool more = true; more;) {
        Parcel data;
        Parcel reply;
        // `last` points into `items`, so each page goes into its own vector until its reply is
        // read.
        const Item* last = items->empty() ? nullptr : &items->back();
        if (int32_t status = writeRequest(data, last); status != STATUS_OK) return status;
        int32_t status = manager.sendTransaction(code, data, &reply, 0);
        if (status != STATUS_OK) return status;
        std::vector<Item> page;
        if (readReply(reply, last, &page, &more) != STATUS_OK) return BAD_MESSAGE;
        if (items->size() + page.size() > MAX_LISTED_NAMES) return TOO_LARGE;
        items->insert(items->end(), std::make_move_iterator(page.begin()),
                      std::make_move_iterator(page.end()));
    }
    return STATUS_OK;
}

}  // namespace

int32_t requestDescriptions(IBinder& manager, std::vector<ServiceRecord>* services) {
    return requestPages(
        manager, DESCRIBE_SERVICES, services,
        [](Parcel& data, const ServiceRecord* last) {
            // The cursor for descriptions is the last record's name.
            return writeDescribeRequest(data, last ? &last->name : nullptr);
        },
        [](Parcel& reply, const ServiceRecord* last, std::vector<ServiceRecord>* page, bool* more) {
            return readDescribeReply(reply, last ? &last->name : nullptr, page, more);
        });
}

int32_t requestUsage(IBinder& manager, std::vector<UsageRecord>* uids) {
    return requestPages(
        manager, REPORT_USAGE, uids,
        [](Parcel& data, const UsageRecord* last) {
            // The cursor for usage is the last record's uid.
            return writeUsageRequest(data, last ? &last->uid : nullptr);
        },
        [](Parcel& reply, const UsageRecord* last, std::vector<UsageRecord>* page, bool* more) {
            return readUsageReply(reply, last ? &last->uid : nullptr, page, more);
        });
}

int32_t requestChanges(IBinder& manager, const uint64_t* after, int32_t waitMs, uint64_t* missed,
                       std::vector<ChangeRecord>* changes, uint64_t* position) {
    // Nothing is given back from a reply that cannot be read; `after` may be `position`.
    std::optional<uint64_t> from;
    // Copied before any output is written, because the reply is checked against where the request
    // started.
    if (after) from = *after;
    Parcel data;
    Parcel reply;
    if (int32_t status = writeWatchRequest(data, after, waitMs); status != STATUS_OK) return status;
    if (int32_t status = manager.sendTransaction(WATCH_SERVICES, data, &reply, 0);
        status != STATUS_OK) {
        return status;
    }
    uint64_t gone = 0;
    uint64_t next = 0;
    std::vector<ChangeRecord> page;
    if (readWatchReply(reply, from ? &*from : nullptr, &gone, &page, &next) != STATUS_OK) {
        return BAD_MESSAGE;
    }
    *missed = gone;
    *position = next;
    // Changes are appended, so a caller can gather several replies into one vector; missed and
    // position are replaced.
    changes->insert(changes->end(), std::make_move_iterator(page.begin()),
                    std::make_move_iterator(page.end()));
    return STATUS_OK;
}

}  // namespace pontrel
