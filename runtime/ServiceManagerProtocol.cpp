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
    for (int32_t status : statuses) {
        if (status != STATUS_OK) return status;
    }
    return STATUS_OK;
}

}  // namespace

std::string serviceManagerSocketPath() {
    const char* path = std::getenv("SVCMGR_SOCKET");
    return path ? path : "/run/svcmgr.sock";
}

int32_t writeRegisterRequest(Parcel& data, const String16& name, const sp<IBinder>& object) {
    if (int32_t status = data.writeString16(name); status != STATUS_OK) return status;
    return data.writeStrongBinder(object);
}

int32_t writeRegisterRequest(Parcel& data, const String16& name, UniqueFd reference) {
    if (int32_t status = data.writeString16(name); status != STATUS_OK) return status;
    return ParcelDescriptors::writeReference(data, std::move(reference));
}

int32_t readRegisterRequest(Parcel& data, String16* name, UniqueFd* object) {
    if (data.readString16(name) != STATUS_OK) return INVALID_VALUE;
    if (ParcelDescriptors::readReference(data, object) != STATUS_OK) return INVALID_VALUE;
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
    if (reference) *object = objectFromReference(std::move(reference));
    return STATUS_OK;
}

int32_t writeEnumerateRequest(Parcel& data, const String16* after) {
    if (!after) return data.writeInt32(0);
    return firstFailure({data.writeInt32(1), data.writeString16(*after)});
}

int32_t readEnumerateRequest(Parcel& data, std::optional<String16>* after) {
    int32_t hasCursor = 0;
    if (data.readInt32(&hasCursor) != STATUS_OK) return INVALID_VALUE;
    after->reset();
    if (!hasCursor) return STATUS_OK;
    String16 cursor;
    if (data.readString16(&cursor) != STATUS_OK) return INVALID_VALUE;
    *after = std::move(cursor);
    return STATUS_OK;
}

int32_t writeEnumerateReply(Parcel& reply, const std::vector<String16>& names, bool more) {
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
    if (reply.readInt32(&count) != STATUS_OK || count < 0) return INVALID_VALUE;
    const String16* last = after;
    for (int32_t i = 0; i < count; i++) {
        String16 name;
        if (reply.readString16(&name) != STATUS_OK || (last && !(*last < name)))
            return INVALID_VALUE;
        names->push_back(std::move(name));
        last = &names->back();
    }
    int32_t hasMore = 0;
    if (reply.readInt32(&hasMore) != STATUS_OK) return INVALID_VALUE;
    // A page that adds nothing cannot advance the cursor.
    *more = hasMore == 1 && count > 0;
    return STATUS_OK;
}

int32_t connectServiceManager(sp<RemoteObject>* out) {
    UniqueFd connection;
    // A service manager too busy to take a connection is one that does not answer.
    int status = connectToPath(serviceManagerSocketPath(), &connection, callDeadline());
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
    for (bool more = true; more;) {
        Parcel data;
        Parcel reply;
        const String16* after = names->empty() ? nullptr : &names->back();
        if (int32_t status = writeEnumerateRequest(data, after); status != STATUS_OK) return status;
        int32_t status = manager.sendTransaction(ENUMERATE_SERVICES, data, &reply, 0);
        if (status != STATUS_OK) return status;
        std::vector<String16> page;
        if (int32_t read = readEnumerateReply(reply, after, &page, &more); read != STATUS_OK)
            return read;
        if (names->size() + page.size() > MAX_LISTED_NAMES) return TOO_LARGE;
        names->insert(names->end(), std::make_move_iterator(page.begin()),
                      std::make_move_iterator(page.end()));
    }
    return STATUS_OK;
}

}  // namespace pontrel
